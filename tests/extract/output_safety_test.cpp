// What the record interface's output does to the destination and around it: no symbolic link
// inside the destination is followed (a file, a directory item or an overwrite below one is
// refused with 28 and a report that names the link), a hard link to an outside file is
// replaced and never written through, a member that fails or is cancelled leaves no file (no
// temporary one either) and keeps the file it was to replace, and a replaced file takes the
// item's stamp and attributes, not the old file's.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "extract_fixture.h"
#include "file_facts.h"

namespace extract_test {
namespace {

using zip_writer::directoryEntry;
using zip_writer::storedEntry;

// The names in a directory, sorted; empty when it does not exist.
std::vector<std::string> namesIn(const std::string &directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(directory, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t countContaining(const std::vector<std::string> &lines, const std::string &needle) {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.find(needle) != std::string::npos;
    }));
}

#if !defined(_WIN32)

// --- Symbolic links inside the destination ---------------------------------------------

struct LinkCase {
    const char *name;
    const char *item;
    bool directoryItem;
    const char *link;  // the link inside the destination, pointing at the outside directory
};

// A failure names the case, not the record's bytes.
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

// The destination holds a link to a directory outside it; each item would land there if the
// link were followed.
struct LinkInTheWay : ExtractTest, ::testing::WithParamInterface<LinkCase> {
    std::string outside;
    void SetUp() override {
        ExtractTest::SetUp();
        outside = dir.file("elsewhere");
        ASSERT_TRUE(test_support::makeDirectory(outside));
        test_support::writeFile(outside + "/victim.txt", std::string("precious"));
        ASSERT_TRUE(test_support::makeDirectory(outFile("a")));
    }
};

TEST_P(LinkInTheWay, IsNotFollowedAndTheItemIsRefused) {
    const LinkCase &c = GetParam();
    ASSERT_EQ(::symlink(outside.c_str(), outFile(c.link).c_str()), 0);
    write({c.directoryItem ? directoryEntry(c.item) : storedEntry(c.item, "from the archive")});
    for (const int32_t overwrite : {1, 0}) {
        SCOPED_TRACE(overwrite ? "overwrite on" : "overwrite off");
        answers.calls.clear();
        answers.script[8] = {UZ_ID_YES};
        UNZIPCMDSTRUCT cmd = command(nullptr);
        cmd.index = 0;
        cmd.overWriteFlag = overwrite;
        EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED);
        EXPECT_TRUE(answers.ofKind(8).empty()) << "nobody is asked about a file behind a link";
        const auto reports = answers.reports();
        ASSERT_EQ(countContaining(reports, "symbolic link"), 1u)
            << ::testing::PrintToString(reports);
        for (const std::string &line : reports) {
            if (line.find("symbolic link") == std::string::npos) continue;
            EXPECT_NE(line.find("Error creating output file"), std::string::npos) << line;
            EXPECT_NE(line.find("'" + std::string(c.link) + "'"), std::string::npos)
                << "the report names the link: " << line;
        }
    }
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(text(test_support::readFile(outside + "/victim.txt")), "precious");
    struct stat st;
    ASSERT_EQ(::lstat(outFile(c.link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays as it was";
}

const LinkCase kLinkCases[] = {
    {"AFileBelowTheLink", "sub/x.txt", false, "sub"},
    {"NewDirectoriesBelowTheLink", "sub/new/dir/y.txt", false, "sub"},
    {"ADirectoryItemBelowTheLink", "sub/made/", true, "sub"},
    {"TheLinkItselfAsADirectoryItem", "sub/", true, "sub"},
    {"AnOutsideFileToOverwrite", "sub/victim.txt", false, "sub"},
    {"ALinkDeeperInTheTree", "a/b/victim.txt", false, "a/b"},
};

INSTANTIATE_TEST_SUITE_P(Items, LinkInTheWay, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase> &item) {
                             return std::string(item.param.name);
                         });

// In item-list mode the refusal is a 28 like any other: the items before it are extracted
// and the loop ends there, with the link's report, the loop's and the final one.
TEST_F(ExtractTest, ALinkInTheWayEndsTheItemListLikeAnyCreationFailure) {
    const std::string outside = dir.file("elsewhere");
    ASSERT_TRUE(test_support::makeDirectory(outside));
    ASSERT_EQ(::symlink(outside.c_str(), outFile("sub").c_str()), 0);
    write({storedEntry("first.txt", "1"), storedEntry("sub/x.txt", "2"),
           storedEntry("after.txt", "3")});
    UNZIPCMDSTRUCT cmd = command();
    EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED);
    EXPECT_EQ(read("first.txt"), "1");
    EXPECT_FALSE(exists("after.txt"));
    EXPECT_TRUE(namesIn(outside).empty());
    const auto reports = answers.reports();
    EXPECT_EQ(reports.size(), 3u) << ::testing::PrintToString(reports);
    EXPECT_EQ(countContaining(reports, "symbolic link"), 1u);
}

// The destination itself may be a link: the caller chose it, and the files go where it leads.
TEST_F(ExtractTest, ADestinationThatIsALinkIsTheCallersOwnChoice) {
    const std::string real = dir.file("real");
    ASSERT_TRUE(test_support::makeDirectory(real));
    const std::string linked = dir.file("linked");
    ASSERT_EQ(::symlink(real.c_str(), linked.c_str()), 0);
    write({storedEntry("d/x.txt", "through the destination's link")});
    UNZIPCMDSTRUCT cmd = command();
    cmd.lpszDestination = linked.c_str();
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(text(test_support::readFile(real + "/d/x.txt")), "through the destination's link");
}

// --- Hard links ------------------------------------------------------------------------

// A file of the destination that is a hard link to an outside file is replaced by a file of
// its own; the outside file keeps its content, whether the overwrite was agreed by the flag or
// by a Yes.
TEST_F(ExtractTest, AHardLinkToAnOutsideFileIsReplacedNotWrittenThrough) {
    const std::string outside = dir.file("outside.txt");
    write({storedEntry("victim.txt", "from the archive")});
    for (const int32_t overwrite : {1, 0}) {
        SCOPED_TRACE(overwrite ? "overwrite flag" : "answered Yes");
        test_support::writeFile(outside, std::string("precious"));
        std::remove(outFile("victim.txt").c_str());
        ASSERT_EQ(::link(outside.c_str(), outFile("victim.txt").c_str()), 0);
        answers.calls.clear();
        answers.script[8] = {UZ_ID_YES};
        UNZIPCMDSTRUCT cmd = command();
        cmd.overWriteFlag = overwrite;
        EXPECT_EQ(punzip(&cmd), UZ_OK);
        EXPECT_EQ(answers.ofKind(8).size(), overwrite ? 0u : 1u);
        EXPECT_EQ(text(test_support::readFile(outside)), "precious");
        EXPECT_EQ(read("victim.txt"), "from the archive");
        struct stat inside, away;
        ASSERT_EQ(::stat(outFile("victim.txt").c_str(), &inside), 0);
        ASSERT_EQ(::stat(outside.c_str(), &away), 0);
        EXPECT_NE(inside.st_ino, away.st_ino);
        EXPECT_EQ(away.st_nlink, 1u);
    }
}

#endif  // !_WIN32

// --- Failed members --------------------------------------------------------------------

enum class Failure { kBadCrc, kBadData, kCancel, kDiskFull };

struct FailedMemberCase {
    const char *name;
    Failure failure;
    int32_t result;
};

void PrintTo(const FailedMemberCase &c, std::ostream *os) { *os << c.name; }

// A member that fails after its file was started: nothing appears under its name, no
// temporary file is left, and an existing file it was to replace keeps its content.
struct FailedMember : ExtractTest, ::testing::WithParamInterface<FailedMemberCase> {
    // Extracts ITEM.TXT with the case's failure and returns the call's result.
    int32_t run() {
        const FailedMemberCase &c = GetParam();
        const std::string content = pattern(200000, 3);
        Entry e = storedEntry("ITEM.TXT", content);
        if (c.failure == Failure::kBadCrc)
            e.crc = zip_writer::crc32Of(zip_writer::bytesOf(content)) ^ 1u;
        // The stored copy ends at half the recorded size, its first blocks written.
        if (c.failure == Failure::kBadData) e.localCompressedSize = uint32_t(content.size() / 2);
        write({e});
        UNZIPCMDSTRUCT cmd = command();
        cmd.overWriteFlag = 1;
        if (c.failure == Failure::kCancel) {
            cmd.lpMinorStatus = &cancelAt50;
            cmd.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
        }
#if !defined(_WIN32)
        if (c.failure == Failure::kDiskFull)
            return runInChild([&] { return punzip(&cmd); }, 65536);
#endif
        return punzip(&cmd);
    }
    static int32_t PUNZIP_API cancelAt50(const char *, int32_t percent, uintptr_t) {
        return percent >= 50 ? 1 : 0;
    }
    void SetUp() override {
        ExtractTest::SetUp();
#if defined(_WIN32)
        if (GetParam().failure == Failure::kDiskFull)
            GTEST_SKIP() << "the full disk is made with POSIX's file-size limit";
#endif
    }
};

TEST_P(FailedMember, LeavesNoFileAndKeepsTheOneItWasToReplace) {
    EXPECT_EQ(run(), GetParam().result);
    EXPECT_TRUE(namesIn(out).empty()) << ::testing::PrintToString(namesIn(out));

    test_support::writeFile(outFile("ITEM.TXT"), std::string("the old copy"));
    EXPECT_EQ(run(), GetParam().result);
    const std::string kept = read("ITEM.TXT");
    EXPECT_TRUE(kept == "the old copy") << "the file holds " << kept.size() << " other bytes";
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"ITEM.TXT"});
}

const FailedMemberCase kFailedMembers[] = {
    {"BadCrc", Failure::kBadCrc, UZ_BAD_CRC},
    {"BadData", Failure::kBadData, UZ_UNEXPECTED_END},
    {"CancelledHalfway", Failure::kCancel, UZ_USER_CANCELLED},
    {"DiskFull", Failure::kDiskFull, UZ_DISK_FULL},
};

INSTANTIATE_TEST_SUITE_P(Members, FailedMember, ::testing::ValuesIn(kFailedMembers),
                         [](const ::testing::TestParamInfo<FailedMemberCase> &item) {
                             return std::string(item.param.name);
                         });

// --- What a replaced file gets ---------------------------------------------------------

// The new file is the item's: its stamp, its read-only attribute, the owner-only permission,
// whatever the file it replaced had; text mode translates on the way.
TEST_F(ExtractTest, AReplacedFileTakesTheItemsStampAndAttributesNotTheOldFiles) {
    Entry e = storedEntry("OLD.TXT", "line\n");
    e.dosDate = zip_writer::dosDate(2024, 1, 15);
    e.dosTime = zip_writer::dosTime(10, 30, 20);
    e.externalAttributes = 0x21;
    write({e});
    test_support::writeFile(outFile("OLD.TXT"), std::string("an old file, writable by its group"));
#if !defined(_WIN32)
    ASSERT_EQ(::chmod(outFile("OLD.TXT").c_str(), 0664), 0);
#endif
    UNZIPCMDSTRUCT cmd = command();
    cmd.overWriteFlag = 1;
    cmd.textModeFlag = 1;
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("OLD.TXT"), "line\r\n");
    file_facts::Times times;
    ASSERT_TRUE(file_facts::fileTimes(outFile("OLD.TXT"), times));
    EXPECT_EQ(times.modified, file_facts::localToEpoch(2024, 1, 15, 10, 30, 20));
    EXPECT_TRUE(file_facts::isReadOnly(outFile("OLD.TXT")));
#if !defined(_WIN32)
    struct stat st;
    ASSERT_EQ(::stat(outFile("OLD.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
#endif
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"OLD.TXT"});

    // Read-only now: replaced again only through the retry, which then keeps it read-only.
    UNZIPCMDSTRUCT again = command();
    again.overWriteFlag = 1;
    EXPECT_EQ(punzip(&again), UZ_CREATE_FAILED);
    EXPECT_EQ(read("OLD.TXT"), "line\r\n");
    again = command();
    again.overWriteFlag = 1;
    again.wUnzipSubOptions = UZ_SUBOPTION_READONLY_RETRY;
    EXPECT_EQ(punzip(&again), UZ_OK);
    EXPECT_EQ(read("OLD.TXT"), "line\n");
    EXPECT_TRUE(file_facts::isReadOnly(outFile("OLD.TXT")));
}

}  // namespace
}  // namespace extract_test
