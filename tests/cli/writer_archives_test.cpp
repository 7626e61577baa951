// Archives as other writers make them, through the command: times that bsdtar, Go and 7-Zip
// store past 2038 and before 1970 are listed as those times and set on the files written; an
// archive whose last comment ends in locator bytes lists and extracts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli_harness.h"
#include "support/zip_writer.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// The extended timestamp as bsdtar writes it (32 unsigned bits; the DOS time at its 1980
// floor for a time before it), and 7-Zip's NTFS field.
const char kTimedBody[] =
    "import struct\n"
    "def ut(t): return struct.pack('<HHBI', 0x5455, 5, 1, t % 2**32)\n"
    "def ntfs(t):\n"
    "    ft = (t + 11644473600) * 10**7\n"
    "    return struct.pack('<HHIHHQQQ', 0x000A, 32, 0, 1, 24, ft, ft, ft)\n"
    "def add(name, when, extra):\n"
    "    i = zipfile.ZipInfo(name, when)\n"
    "    i.extra = extra\n"
    "    z.writestr(i, name.encode())\n"
    "add('leap2040.txt', (2040, 2, 29, 12, 0, 0), ut(2214129600))\n"
    "add('march1965.txt', (1980, 1, 1, 0, 0, 0), ut(-152640000))\n"
    "add('ntfs1950.txt', (1980, 1, 1, 0, 0, 0), ntfs(-631152000))\n";

// The zone for the listing's local times, for one test.
class InUtc {
public:
    InUtc() {
        const char *zone = std::getenv("TZ");
        had_ = zone != nullptr;
        if (had_) saved_ = zone;
        test_support::setEnv("TZ", "UTC");
    }
    ~InUtc() { test_support::setEnv("TZ", had_ ? saved_.c_str() : nullptr); }

private:
    bool had_ = false;
    std::string saved_;
};

TEST_F(CommandTest, TimesPast2038AndBefore1970AreListedAndSet) {
    const std::string zip = archive("timed.zip", kTimedBody);
    InUtc utc;
    Result r = punzip({"-l", zip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2040-02-29 12:00  leap2040.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1965-03-01 08:00  march1965.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1950-01-01 00:00  ntfs1950.txt\n"), std::string::npos) << r.out;

    r = punzip({"-q", zip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test_support::modificationTime(file("leap2040.txt")), 2214129600LL * 1000000000LL);
    EXPECT_EQ(test_support::modificationTime(file("march1965.txt")), -152640000LL * 1000000000LL);
    EXPECT_EQ(test_support::modificationTime(file("ntfs1950.txt")), -631152000LL * 1000000000LL);
}

TEST_F(CommandTest, LocatorBytesAtTheEndOfTheLastCommentAreNotALocator) {
    // The last central header's comment ends right before the end record: its last 20 bytes
    // hold the locator's signature, naming a set of five disks.
    const std::string zip = archive(
        "commented.zip",
        "z.writestr('first.txt', 'f' * 2000)\n"
        "i = zipfile.ZipInfo('last.txt')\n"
        "i.comment = b'ends in ' + b'PK\\x06\\x07' + struct.pack('<IQI', 0, 0, 5)\n"
        "z.writestr(i, 'the last member')\n");
    Result r = punzip({"-l", zip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("last.txt\n"), std::string::npos) << r.out;
    r = punzip({"-q", zip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents("last.txt"), "the last member");
    EXPECT_EQ(contents("first.txt"), std::string(2000, 'f'));
}

// Two end records in one file: the listing shows the archive that the record interface's
// walk shows, the one whose comment ends the file.
TEST_F(CommandTest, OfTwoEndRecordsTheOneThatEndsTheFileIsListed) {
    zip_writer::writeBytes(file("two.zip"), zip_writer::archiveInItsOwnComment(true));
    Result r = punzip({"-l", file("two.zip")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("           4  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  file\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FILE"), std::string::npos) << r.out;
    r = punzip({"-p", file("two.zip")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "data");
}

// A ZIP64 field given twice: the listing shows the sizes of its first copy.
TEST_F(CommandTest, AZip64FieldGivenTwiceListsItsFirstCopysSizes) {
    zip_writer::writeBytes(file("twice.zip"), zip_writer::archiveWithZip64FieldTwice());
    Result r = punzip({"-v", file("twice.zip")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("twice.txt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("999999"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("          17  "), std::string::npos) << r.out;
    r = punzip({"-p", file("twice.zip")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "seventeen bytes!!");
}

}  // namespace
