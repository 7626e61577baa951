// Owners from the archive's Unix owner field (0x7875): given to files, directories and links
// when the command runs as root (the default there) or with -X, never with --no-same-owner;
// a link gets its own owner and what it points to keeps its own, and a link that would leave
// the destination, written as a file, changes nothing outside.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "cli_harness.h"
#include "support/zip_writer.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// Members with owners: plain.txt 1000:100, d/ 2000:200, the link inlink -> plain.txt
// 3000:300, away -> ../outside.txt 4000:400, and big.bin 5000:500, large enough for a worker
// thread to write it ahead.
const char kOwned[] =
    "def owned(name, uid, gid, mode=None):\n"
    "    i = zipfile.ZipInfo(name)\n"
    "    i.create_system = 3\n"
    "    if mode is not None: i.external_attr = mode << 16\n"
    "    i.extra = struct.pack('<HHBBIBI', 0x7875, 11, 1, 4, uid, 4, gid)\n"
    "    return i\n"
    "z.writestr(owned('plain.txt', 1000, 100, 0o100644), 'plain')\n"
    "z.writestr(owned('d/', 2000, 200, 0o40755), '')\n"
    "z.writestr(owned('inlink', 3000, 300, 0o120777), 'plain.txt')\n"
    "z.writestr(owned('away', 4000, 400, 0o120777), '../outside.txt')\n"
    "z.writestr(owned('big.bin', 5000, 500, 0o100600), os.urandom(3 << 20))\n";

std::pair<long, long> ownerOf(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {-1, -1};
    return {long(st.st_uid), long(st.st_gid)};
}

TEST_F(CommandTest, RootGetsTheArchivesOwnersOnFilesDirectoriesAndLinksThemselves) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give files away";
    const std::string zip = archive("owned.zip", kOwned);
    test_support::writeFile(dir.file("outside.txt"), std::string("outside"));
    Result r = punzip({"-T", "4", zip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ownerOf(file("plain.txt")), std::make_pair(1000L, 100L));
    EXPECT_EQ(ownerOf(file("d")), std::make_pair(2000L, 200L));
    EXPECT_EQ(ownerOf(file("big.bin")), std::make_pair(5000L, 500L));
    // The link itself; its target keeps the owner of its own member.
    EXPECT_EQ(ownerOf(file("inlink")), std::make_pair(3000L, 300L));
    struct stat st;
    ASSERT_EQ(::lstat(file("inlink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A link out of the destination is a plain file here; the file outside is untouched.
    ASSERT_EQ(::lstat(file("away").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ownerOf(dir.file("outside.txt")), std::make_pair(0L, 0L));

    // --no-same-owner: everything is root's.
    Result mine = punzip({"--no-same-owner", "-o", "-d", "mine", zip});
    ASSERT_EQ(mine.status, 0) << mine.err;
    for (const char *name : {"mine/plain.txt", "mine/d", "mine/inlink", "mine/away", "mine/big.bin"})
        EXPECT_EQ(ownerOf(file(name)), std::make_pair(0L, 0L)) << name;
    // Info-ZIP's 16-bit field: the central copy empty, the ids in the local header.
    zip_writer::Archive local;
    zip_writer::Entry entry = zip_writer::storedEntry("local.txt", "local");
    entry.versionMadeBy = 3 << 8 | 20;
    entry.extra = {0x55, 0x78, 0, 0};
    entry.localExtra = zip_writer::Bytes{0x55, 0x78, 4, 0, 0x58, 0x02, 60, 0};
    local.entries.push_back(entry);
    zip_writer::writeZip(dir.file("local.zip"), local);
    Result fromLocal = punzip({dir.file("local.zip")});
    ASSERT_EQ(fromLocal.status, 0) << fromLocal.err;
    EXPECT_EQ(ownerOf(file("local.txt")), std::make_pair(600L, 60L));
    // -X and --same-owner ask for what root gets anyway.
    for (const char *option : {"-X", "--same-owner"}) {
        Result asked = punzip({option, "-o", "-d", "asked", zip, "plain.txt"});
        ASSERT_EQ(asked.status, 0) << asked.err;
        EXPECT_EQ(ownerOf(file("asked/plain.txt")), std::make_pair(1000L, 100L)) << option;
    }
}

}  // namespace
