// punzip -p and -c: the members' bytes on standard output, raw and in archive order; -c with
// the line naming each member; -a on text members; a damaged member reported and the others
// still written.
#include <gtest/gtest.h>

#include <string>

#include "cli_harness.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// The doubled backslashes pass the escapes on to Python, which makes the real bytes. Only
// dir/b.txt has internal_attr 1, the mark for text, so -a can be seen to convert it and leave the
// CR LF of a.txt alone. raw.bin is 16 bytes with control, non-ASCII and NUL bytes.
const char kMembers[] =
    "z.writestr('a.txt', 'first\\r\\n', compress_type=zipfile.ZIP_STORED)\n"
    "z.writestr('dir/', '')\n"
    "t = zipfile.ZipInfo('dir/b.txt')\n"
    "t.internal_attr = 1\n"
    "t.compress_type = zipfile.ZIP_DEFLATED\n"
    "z.writestr(t, 'second\\r\\nline\\r\\n')\n"
    "z.writestr('raw.bin', b'\\x1b]0;title\\x07\\x9b\\xff\\x00end')\n";

TEST_F(CommandTest, PipeWritesTheRawBytesAndNothingElse) {
    const std::string zip = archive("p.zip", kMembers);
    Result r = punzip({"-p", zip});
    EXPECT_EQ(r.status, 0) << r.err;
    // The NUL is appended as a string of its own, because a C string literal would end there and
    // "end" would be lost from the expected text.
    EXPECT_EQ(r.out, std::string("first\r\nsecond\r\nline\r\n\x1b]0;title\x07\x9b\xff") +
                         std::string(1, '\0') + "end");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(written().empty());

    Result one = punzip({"-p", zip, "raw.bin", "a.txt"});
    EXPECT_EQ(one.out.substr(0, 7), "first\r\n");  // archive order, not the patterns'
    // 7 bytes of a.txt and 16 of raw.bin leave no room for a separator or a heading between
    // members.
    EXPECT_EQ(one.out.size(), 7u + 16u);

    Result text = punzip({"-p", "-a", zip, "*.txt"});
    EXPECT_EQ(text.out, "first\r\nsecond\nline\n");  // only the member marked as text
}

TEST_F(CommandTest, PipeWithNamesPutsALineBeforeEachMember) {
    const std::string zip = archive("p.zip", kMembers);
    Result r = punzip({"-c", zip, "*.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The verb follows the method: "extracting" for the stored a.txt, "inflating" for the deflated
    // dir/b.txt. The CR LF endings stay, since -a is not given.
    EXPECT_EQ(r.out, "Archive:  " + zip + "\n extracting: a.txt\nfirst\r\n  inflating: dir/b.txt\n"
                     "second\r\nline\r\n");
}

TEST_F(CommandTest, PipeReportsADamagedMemberAndGoesOn) {
    // The member is stored, so its text stands verbatim in the file and the script can find it.
    // Changing 'd' to 'D' leaves the recorded CRC-32 as it was, which makes the data wrong but the
    // archive structure intact.
    const std::string zip = archive(
        "p.zip",
        "z.writestr('bad.txt', 'damaged', compress_type=zipfile.ZIP_STORED)\n"
        "z.writestr('good.txt', 'fine')\n",
        "data = bytearray(open(path, 'rb').read())\n"
        "at = data.find(b'damaged')\n"
        "data[at] = ord('D')\n"
        "open(path, 'wb').write(data)\n");
    Result r = punzip({"-p", zip});
    EXPECT_EQ(r.status, 39) << r.err;
    EXPECT_NE(r.err.find("bad.txt"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "fine");
}

TEST_F(CommandTest, PipeTakesThePasswordOfP) {
    const std::string fixture = test_support::dataPath("fixtures/encrypted/CRYPTZ0.ZIP");
    Result right = punzip({"-p", "-P", "open sesame", fixture});
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_FALSE(right.out.empty());
    Result wrong = punzip({"-p", "-P", "not it", fixture});
    // A wrong password (44) and a missing one (41) have different statuses, and a wrong one lets
    // no bytes out.
    EXPECT_EQ(wrong.status, 44) << wrong.err;
    EXPECT_EQ(wrong.out, "");
    Result none = punzip({"-p", fixture});
    EXPECT_EQ(none.status, 41) << none.err;
}

}  // namespace
