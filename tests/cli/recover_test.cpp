// An archive cut short, as a stopped download leaves it, through the command: the members
// found whole are tested or extracted after a warning that names them; --no-recover refuses
// the archive as before.
#include <gtest/gtest.h>

#include <string>

#include "cli_harness.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

const char kMembers[] =
    "z.writestr('one.txt', 'first member\\n')\n"
    "z.writestr('two/three.txt', 'second member\\n' * 50)\n"
    "z.writestr('four.bin', bytes(range(256)) * 64)\n";

// Cuts the archive in the last member's data.
const char kCut[] =
    "data = open(path, 'rb').read()\n"
    "at = data.rfind(b'PK\\x03\\x04')\n"
    "open(path, 'wb').write(data[:at + 60])\n";

TEST_F(CommandTest, ACutArchiveIsReadFromItsLocalHeaders) {
    const std::string zip = archive("cut.zip", kMembers, kCut);
    Result tested = punzip({"-t", zip});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_NE(tested.err.find("punzip: warning: '" + zip + "': the central directory was not "
                              "found (no end-of-central-directory record); 2 members recovered "
                              "from the local headers: 'one.txt', 'two/three.txt'; not "
                              "recovered: the archive ends inside 'four.bin'"),
              std::string::npos)
        << tested.err;
    EXPECT_NE(tested.out.find("2 members tested OK"), std::string::npos) << tested.out;

    Result extracted = punzip({zip});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(contents("one.txt"), "first member\n");
    EXPECT_EQ(contents("two/three.txt").size(), 14u * 50u);
    EXPECT_FALSE(exists("four.bin"));

    Result listed = punzip({"-1", zip});
    EXPECT_EQ(listed.out, "one.txt\ntwo/three.txt\n");

    Result refused = punzip({"-t", "--no-recover", zip});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "punzip: '" + zip + "': not a ZIP archive (no end-of-central-directory record)\n");
}

}  // namespace
