// The output tree: names cleaned into safe relative paths, the lexical link test, and writing
// into a scratch destination: files that appear only on commit and replace (never write
// through) what was there, links and non-directories in the way refused, links made only when
// they stay inside, directory modes and times set last, and no temporary file left behind
// after a discard or a failed write.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "extract/output_tree.h"
#include "extract_fixture.h"
#include "support/test_support.h"

namespace {

using extract::ExistingFile;
using extract::kKeepTime;
using extract::OutputTree;
using extract::TreeResult;
namespace fs = std::filesystem;

// ---- cleanPath -------------------------------------------------------------------------

struct CleanCase {
    const char *name;
    std::string input;
    bool backslash;
    bool junk;
    bool accepted;
    const char *expected;  // the cleaned path, or a word the refusal's reason holds
};

const CleanCase kCleanCases[] = {
    {"PlainPathKept", "dir/sub/file.txt", false, false, true, "dir/sub/file.txt"},
    {"LeadingSlashDropped", "/etc/passwd", false, false, true, "etc/passwd"},
    {"LeadingDoubleSlashDropped", "//server/share/f", false, false, true, "server/share/f"},
    {"DriveLetterDropped", "C:/Windows/x.dll", false, false, true, "Windows/x.dll"},
    {"DriveRelativeLetterDropped", "d:x.txt", false, false, true, "x.txt"},
    {"EmptyAndDotComponentsDropped", "./a//./b/", false, false, true, "a/b"},
    {"BackslashSplitsWhenAsked", "DIR\\SUB\\F.TXT", true, false, true, "DIR/SUB/F.TXT"},
    {"BackslashIsANameCharacterOtherwise", "a\\b", false, false, true, "a\\b"},
    {"DriveAndBackslashesTogether", "C:\\TEMP\\F.TXT", true, false, true, "TEMP/F.TXT"},
    {"JunkPathsKeepsTheLastComponent", "a/b/c.txt", false, true, true, "c.txt"},
    {"JunkPathsOfADirectoryName", "a/b/", false, true, true, "b"},
#if defined(_WIN32)
    {"TrailingDotsAndBlanksDropped", "a./b .. /c", false, false, true, "a/b/c"},
    {"OnlyDotsAndBlanksNameNothing", ".../. ./x", false, false, true, "x"},
    {"ADeviceNameRefused", "dir/CON.txt", false, false, false, "device"},
    {"ADeviceNameRefusedInAnyCase", "nul/x", false, false, false, "device"},
#else
    {"ThreeDotsIsAName", ".../x", false, false, true, ".../x"},
    {"DeviceNamesAreNamesHere", "dir/CON.txt", false, false, true, "dir/CON.txt"},
#endif
    {"DotDotAtTheStartRefused", "../x", false, false, false, ".."},
    {"DotDotInTheMiddleRefused", "a/../../x", false, false, false, ".."},
    {"DotDotAtTheEndRefused", "a/..", false, false, false, ".."},
    {"DotDotBetweenBackslashesRefused", "a\\..\\..\\x", true, false, false, ".."},
    {"DotDotRefusedEvenWithJunkPaths", "../../x", false, true, false, ".."},
    {"EmptyNameRefused", "", false, false, false, "no name"},
    {"OnlySeparatorsRefused", "//./", false, false, false, "no name"},
    {"OnlyADriveRefused", "C:", false, false, false, "no name"},
    // The reason shows the whole name, the NUL escaped, so that a C string keeps all of it.
    {"NulInsideRefused", std::string("a\0b", 3), false, false, false,
     "'a\\x00b': the name holds a NUL"},
};

void PrintTo(const CleanCase &c, std::ostream *os) { *os << c.name; }

struct CleanPathTest : ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, GivesTheSafePathOrRefusesWithAReason) {
    const CleanCase &c = GetParam();
    std::string cleaned = "stale", why;
    const bool accepted = extract::cleanPath(c.input, c.backslash, c.junk, cleaned, why);
    ASSERT_EQ(accepted, c.accepted) << why;
    if (c.accepted) {
        EXPECT_EQ(cleaned, c.expected);
    } else {
        EXPECT_NE(why.find(c.expected), std::string::npos) << why;
        EXPECT_NE(why.find('\''), std::string::npos) << "the reason names the entry: " << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, CleanPathTest, ::testing::ValuesIn(kCleanCases),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

// ---- namesDestination and directoryModeOf ----------------------------------------------

TEST(NamesDestination, OnlySeparatorsAndDotsNameTheDestination) {
    const struct {
        std::string name;
        bool destination;
    } cases[] = {
        {"./", true},  {".", true},      {"/", true},     {".//./", true}, {"C:/", true},
        {"", false},   {"a/", false},    {"./a/", false}, {"../", false},  {"./../", false},
        {std::string("./\0", 3), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(extract::namesDestination(c.name, false), c.destination) << c.name;
    EXPECT_TRUE(extract::namesDestination(".\\", true));
    EXPECT_FALSE(extract::namesDestination(".\\", false));
}

TEST(DirectoryModeOf, TakesOnlyAModeThatSaysDirectory) {
    const struct {
        uint32_t recorded;
        uint32_t made;  // 0: the default, 0777 under the umask
    } cases[] = {
        {0040755, 0755}, {0040700, 0700}, {0041777, 01777}, {0042755, 02755},
        {0000600, 0},    {0000755, 0},    {0100644, 0},     {0120777, 0}, {0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(extract::directoryModeOf(c.recorded), c.made) << std::oct << c.recorded;
}

// ---- linkStaysInside -------------------------------------------------------------------

struct LinkCase {
    const char *name;
    const char *path;
    const char *target;
    bool inside;
};

const LinkCase kLinkCases[] = {
    {"SiblingName", "l", "x", true},
    {"DownIntoASubdirectory", "l", "a/b/c", true},
    {"UpOneFromASubdirectory", "a/l", "../x", true},
    {"UpToTheTopFromTwoDown", "a/b/l", "../../x", true},
    {"DotsAndEmptyComponentsIgnored", "a/l", ".//./x/", true},
    {"UpFromTheTopLeaves", "l", "../x", false},
    {"OneUpTooManyLeaves", "a/b/l", "../../../x", false},
    {"AbsoluteLeaves", "a/l", "/tmp", false},
    {"AbsoluteEvenIfInsideByNameLeaves", "l", "/", false},
    // With d -> ".", "d/d/.." is the destination's parent, though lexically it is inside.
    {"UpAfterANameRefused", "l", "d/d/..", false},
    {"UpAfterANameInASubdirectoryRefused", "a/b/l", "c/../x", false},
    {"EmptyTargetRefused", "l", "", false},
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

struct LinkStaysInsideTest : ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkStaysInsideTest, JudgesTheTargetLexically) {
    const LinkCase &c = GetParam();
    EXPECT_EQ(OutputTree::linkStaysInside(c.path, c.target), c.inside);
}

INSTANTIATE_TEST_SUITE_P(Targets, LinkStaysInsideTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

// ---- the tree in a scratch destination -------------------------------------------------

// Entries of a directory whose names start as the tree's temporary files do.
std::vector<std::string> temporaries(const std::string &directory) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &entry : fs::recursive_directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".pz-", 0) == 0) found.push_back(entry.path().string());
    }
    return found;
}

std::string contents(const std::string &path) {
    const auto bytes = test_support::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

struct OutputTreeTest : ::testing::Test {
    test_support::ScratchDir scratch;
    std::string dest = scratch.file("out");
    OutputTree tree;
    std::string error;

    void SetUp() override {
        ASSERT_TRUE(test_support::makeDirectory(dest));
        ASSERT_EQ(tree.open(dest, error), TreeResult::kOk) << error;
    }
    std::string at(const std::string &relative) const { return dest + "/" + relative; }

    // Writes a whole file through the tree; the commit's result.
    TreeResult put(const std::string &path, const std::string &text, uint32_t mode = 0,
                   int64_t mtime = kKeepTime, uint32_t nanoseconds = 0) {
        TreeResult result = TreeResult::kOk;
        auto file = tree.createFile(path, result, error);
        if (!file) return result;
        if (!file->write(text.data(), text.size())) {
            error = file->error();
            return TreeResult::kDiskFull;
        }
        result = file->commit(mode, mtime, nanoseconds);
        if (result != TreeResult::kOk) error = file->error();
        return result;
    }
};

TEST_F(OutputTreeTest, OpenMakesAMissingDestinationWithItsParents) {
    OutputTree other;
    const std::string deep = scratch.file("new/deeper/dest");
    ASSERT_EQ(other.open(deep, error), TreeResult::kOk) << error;
    EXPECT_TRUE(fs::is_directory(deep));
}

TEST_F(OutputTreeTest, OpenRefusesAFileAsTheDestinationNamingIt) {
    const std::string file = scratch.file("plain");
    test_support::writeFile(file, std::string("x"));
    OutputTree other;
    EXPECT_EQ(other.open(file, error), TreeResult::kRefused);
    EXPECT_NE(error.find(file), std::string::npos) << error;
}

TEST_F(OutputTreeTest, AFileAppearsOnlyWhenCommittedAndLeavesNoTemporary) {
    TreeResult result;
    auto file = tree.createFile("sub/dir/f.txt", result, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->path(), "sub/dir/f.txt");
    ASSERT_TRUE(file->write("hello ", 6));
    ASSERT_TRUE(file->write("world", 5));
    EXPECT_FALSE(test_support::fileExists(at("sub/dir/f.txt")));
    // Beside the target: with no name at all where the system allows, else a temporary one.
    EXPECT_LE(temporaries(dest).size(), 1u);
    ASSERT_EQ(file->commit(0, -1, 0), TreeResult::kOk) << file->error();
    EXPECT_EQ(contents(at("sub/dir/f.txt")), "hello world");
    EXPECT_TRUE(temporaries(dest).empty());
}

TEST_F(OutputTreeTest, DiscardOrDroppingAFileRemovesItAndKeepsTheOldCopy) {
    test_support::writeFile(at("keep.txt"), std::string("old"));
    for (const bool explicitly : {true, false}) {
        SCOPED_TRACE(explicitly ? "discard" : "destroyed without commit");
        TreeResult result;
        auto file = tree.createFile("keep.txt", result, error);
        ASSERT_TRUE(file) << error;
        ASSERT_TRUE(file->write("partial", 7));
        if (explicitly) file->discard();
        file.reset();
        EXPECT_TRUE(temporaries(dest).empty());
        EXPECT_EQ(contents(at("keep.txt")), "old");
    }
    TreeResult result;
    auto file = tree.createFile("gone.txt", result, error);
    ASSERT_TRUE(file) << error;
    file->discard();
    EXPECT_EQ(file->commit(0, -1, 0), TreeResult::kRefused) << "a discarded file stays discarded";
    EXPECT_FALSE(test_support::fileExists(at("gone.txt")));
}

TEST_F(OutputTreeTest, ADirectoryAtTheTargetIsRefusedAndLeftAlone) {
    ASSERT_TRUE(test_support::makeDirectory(at("taken")));
    test_support::writeFile(at("taken/inner"), std::string("inner"));
    EXPECT_EQ(put("taken", "data"), TreeResult::kRefused);
    EXPECT_NE(error.find("'taken'"), std::string::npos) << error;
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
    EXPECT_EQ(contents(at("taken/inner")), "inner");
    EXPECT_TRUE(temporaries(dest).empty());
}

TEST_F(OutputTreeTest, AFileInTheWayOfADirectoryIsRefused) {
    test_support::writeFile(at("sub"), std::string("a file"));
    EXPECT_EQ(put("sub/x", "data"), TreeResult::kRefused);
    EXPECT_NE(error.find("'sub/x': 'sub' is in the way and is not a directory"), std::string::npos)
        << error;
    EXPECT_EQ(tree.makeDirectory("sub/d", 0, kKeepTime, 0, error), TreeResult::kRefused);
    EXPECT_EQ(contents(at("sub")), "a file");
}

TEST_F(OutputTreeTest, PathsThatAreNotCleanAreRefusedBeforeTheSystemSeesThem) {
    for (const char *path : {"../escape", "a/../../escape", "/abs", "a//b", "./x", ""}) {
        SCOPED_TRACE(path);
        TreeResult result;
        EXPECT_FALSE(tree.createFile(path, result, error));
        EXPECT_EQ(result, TreeResult::kRefused);
        EXPECT_EQ(tree.makeDirectory(path, 0, kKeepTime, 0, error), TreeResult::kRefused);
    }
    EXPECT_FALSE(test_support::fileExists(scratch.file("escape")));
}

TEST_F(OutputTreeTest, MakeDirectoryMakesEveryComponentAndAcceptsExistingOnes) {
    ASSERT_EQ(tree.makeDirectory("a/b/c", 0, kKeepTime, 0, error), TreeResult::kOk) << error;
    EXPECT_TRUE(fs::is_directory(at("a/b/c")));
    ASSERT_EQ(tree.makeDirectory("a/b", 0, kKeepTime, 0, error), TreeResult::kOk) << error;
    ASSERT_EQ(put("a/b/c/f", "x"), TreeResult::kOk) << error;
    tree.finish();
    EXPECT_EQ(contents(at("a/b/c/f")), "x");
}

TEST_F(OutputTreeTest, FileTimesAreSetAndLeftWhenAskedOrNotGiven) {
    const int64_t stamp = 1000000000;  // 2001-09-09
    ASSERT_EQ(put("timed", "t", 0, stamp, 0), TreeResult::kOk) << error;
    EXPECT_EQ(test_support::modificationTime(at("timed")), stamp * 1000000000LL);
    ASSERT_EQ(put("untimed", "u", 0, kKeepTime, 0), TreeResult::kOk) << error;
    EXPECT_GT(test_support::modificationTime(at("untimed")), stamp * 1000000000LL * 1.5);
    tree.setTimes(false);
    ASSERT_EQ(put("notimes", "n", 0, stamp, 0), TreeResult::kOk) << error;
    EXPECT_GT(test_support::modificationTime(at("notimes")), stamp * 1000000000LL * 1.5);
}

// Every time is set as it stands, on files and on directories: before 1970 (negative), the
// epoch itself, past 2038 (beyond 32 bits signed) and past 2106 (beyond 32 bits unsigned).
TEST_F(OutputTreeTest, TimesBefore1970AndAfter2038AreSetExactly) {
    const struct {
        const char *name;
        int64_t seconds;
        uint32_t nanoseconds;
    } times[] = {
        {"in1969", -86400 * 365, 250000000},
        {"one_second_before_1970", -1, 0},
        {"the_epoch", 0, 0},
        {"in2040", 2213942400, 0},  // 2040-02-29
        {"in2106", 4294967295, 0},
        {"in2200", 7258118400, 0},
    };
    for (const auto &t : times) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(put(t.name, "x", 0, t.seconds, t.nanoseconds), TreeResult::kOk) << error;
        EXPECT_EQ(test_support::modificationTime(at(t.name)),
                  t.seconds * 1000000000LL + t.nanoseconds);
        ASSERT_EQ(tree.makeDirectory(std::string("dir_") + t.name, 0, t.seconds, t.nanoseconds,
                                     error),
                  TreeResult::kOk)
            << error;
    }
    ASSERT_EQ(tree.finish(error), TreeResult::kOk) << error;
    for (const auto &t : times) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(test_support::modificationTime(at(std::string("dir_") + t.name)),
                  t.seconds * 1000000000LL + t.nanoseconds);
    }
}

TEST_F(OutputTreeTest, DirectoryTimesAreSetAfterTheirContentsAreWritten) {
    const int64_t outer = 1100000000, inner = 1200000000;
    ASSERT_EQ(tree.makeDirectory("d", 0, outer, 0, error), TreeResult::kOk) << error;
    ASSERT_EQ(tree.makeDirectory("d/e", 0, inner, 0, error), TreeResult::kOk) << error;
    // Files written afterwards, as an archive lists directories before their contents.
    ASSERT_EQ(put("d/e/f1", "1"), TreeResult::kOk) << error;
    ASSERT_EQ(put("d/f2", "2"), TreeResult::kOk) << error;
    ASSERT_EQ(put("d/e/new/f3", "3"), TreeResult::kOk) << error;
    EXPECT_EQ(tree.finish(error), TreeResult::kOk) << error;
    EXPECT_EQ(test_support::modificationTime(at("d")), outer * 1000000000LL);
    EXPECT_EQ(test_support::modificationTime(at("d/e")), inner * 1000000000LL);
}

TEST_F(OutputTreeTest, ProbeTellsWhatIsThere) {
    ASSERT_EQ(put("file", "f", 0, 1300000000, 0), TreeResult::kOk) << error;
    ASSERT_EQ(tree.makeDirectory("dir", 0, kKeepTime, 0, error), TreeResult::kOk) << error;
    const ExistingFile file = tree.probe("file");
    EXPECT_EQ(file.kind, ExistingFile::Kind::kFile);
    EXPECT_EQ(file.mtime, 1300000000);
    EXPECT_EQ(tree.probe("dir").kind, ExistingFile::Kind::kDirectory);
    EXPECT_EQ(tree.probe("missing").kind, ExistingFile::Kind::kNone);
    EXPECT_EQ(tree.probe("no/such/dir/f").kind, ExistingFile::Kind::kNone);
    EXPECT_FALSE(test_support::fileExists(at("no"))) << "probing makes nothing";
    EXPECT_EQ(tree.probe("file/below").kind, ExistingFile::Kind::kOther);
#if !defined(_WIN32)
    // A name the file system cannot take is no file there: it says why, naming the path.
    const std::string tooLong(300, 'n');
    const ExistingFile unusable = tree.probe(tooLong);
    EXPECT_EQ(unusable.kind, ExistingFile::Kind::kOther);
    EXPECT_EQ(unusable.failure, "'" + tooLong + "': file name too long");
    EXPECT_TRUE(file.failure.empty());
#endif
}

// In a directory the run made, probe answers a name it never saw without asking the system;
// whatever the run made there, and any name probed once, it looks at like any other.
TEST_F(OutputTreeTest, ProbeInADirectoryTheRunMadeSeesWhatTheRunMadeThere) {
    ASSERT_EQ(tree.makeDirectory("made", 0, kKeepTime, 0, error), TreeResult::kOk) << error;
    ASSERT_EQ(put("made/file", "f"), TreeResult::kOk) << error;
    ASSERT_EQ(tree.makeDirectory("made/sub", 0, kKeepTime, 0, error), TreeResult::kOk) << error;
#if !defined(_WIN32)  // links are POSIX's here
    ASSERT_EQ(tree.makeLink("made/link", "file", error), TreeResult::kOk) << error;
    EXPECT_EQ(tree.probe("made/link").kind, ExistingFile::Kind::kLink);
#endif
    EXPECT_EQ(tree.probe("made/file").kind, ExistingFile::Kind::kFile);
    EXPECT_EQ(tree.probe("made/sub").kind, ExistingFile::Kind::kDirectory);
    EXPECT_EQ(tree.probe("made/new").kind, ExistingFile::Kind::kNone);
    // Something put there behind the run's back after the first look is seen at the next.
    test_support::writeFile(at("made/new"), std::string("outside"));
    EXPECT_EQ(tree.probe("made/new").kind, ExistingFile::Kind::kFile);
    // A file put in place over it all the same replaces it whole.
    ASSERT_EQ(put("made/new", "ours"), TreeResult::kOk) << error;
    EXPECT_EQ(contents(at("made/new")), "ours");
    // Put there before any look, it goes unseen (the run trusts its own directory), and the
    // file put in place still replaces it whole, leaving nothing behind.
    test_support::writeFile(at("made/early"), std::string("outside"));
    EXPECT_EQ(tree.probe("made/early").kind, ExistingFile::Kind::kNone);
    ASSERT_EQ(put("made/early", "ours"), TreeResult::kOk) << error;
    EXPECT_EQ(contents(at("made/early")), "ours");
    tree.finish();
    EXPECT_TRUE(temporaries(dest).empty());
#if !defined(_WIN32)
    const std::string tooLong = "made/" + std::string(300, 'n');
    EXPECT_EQ(tree.probe(tooLong).failure, "'" + tooLong + "': file name too long");
#endif
}

// Parallel extraction writes members on worker threads while the owner goes on making
// directories and other files: each file's bytes stay its own.
TEST_F(OutputTreeTest, FilesWrittenOnWorkerThreadsWhileTheOwnerWorks) {
    constexpr int kWorkers = 4;
    std::vector<std::unique_ptr<extract::OutputFile>> files;
    for (int i = 0; i < kWorkers; ++i) {
        TreeResult result;
        files.push_back(tree.createFile("w/f" + std::to_string(i), result, error));
        ASSERT_TRUE(files.back()) << error;
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&files, i] {
            const std::string block = extract_test::pattern(4096, static_cast<uint32_t>(i + 1));
            for (int n = 0; n < 64; ++n) files[i]->write(block.data(), block.size());
        });
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(tree.makeDirectory("o/d" + std::to_string(i), 0, kKeepTime, 0, error), TreeResult::kOk);
        EXPECT_EQ(put("o/d" + std::to_string(i) + "/f", "owner"), TreeResult::kOk) << error;
    }
    for (std::thread &t : workers) t.join();
    for (int i = 0; i < kWorkers; ++i) {
        ASSERT_EQ(files[i]->commit(0, -1, 0), TreeResult::kOk) << files[i]->error();
        std::string expected;
        const std::string block = extract_test::pattern(4096, static_cast<uint32_t>(i + 1));
        for (int n = 0; n < 64; ++n) expected += block;
        EXPECT_EQ(contents(at("w/f" + std::to_string(i))), expected);
    }
    EXPECT_TRUE(temporaries(dest).empty());
}

// Directories made ahead for a member: kept when it is settled as written, removed (when
// empty) when it is not, kept when a walk in order passed them, and removed by dropAhead
// when the member is never reached; a file made there on another thread is put in place.
TEST_F(OutputTreeTest, DirectoriesMadeAheadAreKeptOnlyForMembersThatGetThere) {
    extract::FileSpot kept, dropped, passed, never, shared1, shared2;
    ASSERT_TRUE(tree.locateAhead("k/deep/f", 1, true, kept));
    ASSERT_TRUE(tree.locateAhead("x/deep/f", 2, true, dropped));
    ASSERT_TRUE(tree.locateAhead("p/deep/f", 3, true, passed));
    ASSERT_TRUE(tree.locateAhead("n/deep/f", 4, true, never));
    ASSERT_TRUE(tree.locateAhead("s/a/f", 5, true, shared1));
    ASSERT_TRUE(tree.locateAhead("s/b/f", 6, true, shared2));
    for (const char *d : {"k/deep", "x/deep", "p/deep", "n/deep", "s/a", "s/b"})
        EXPECT_TRUE(fs::is_directory(at(d))) << d;

    TreeResult result;
    std::unique_ptr<extract::OutputFile> file = OutputTree::createFileAt(kept, result, error);
    ASSERT_TRUE(file) << error;
    std::thread writer([&] {
        file->write("ahead", 5);
        EXPECT_EQ(file->seal(0644, -1, 0), TreeResult::kOk) << file->error();
    });
    writer.join();
    EXPECT_FALSE(test_support::fileExists(at("k/deep/f")));
    ASSERT_EQ(file->place(), TreeResult::kOk) << file->error();
    EXPECT_EQ(contents(at("k/deep/f")), "ahead");
    tree.settleAhead(1, true);
    // Whoever settles a member lets go of its spot first: Windows removes no open directory.
    for (extract::FileSpot *spot : {&kept, &dropped, &passed, &never, &shared1, &shared2})
        spot->dir.reset();

    tree.settleAhead(2, false);
    EXPECT_FALSE(fs::exists(at("x"))) << "made for a member that was not written";

    EXPECT_EQ(put("p/deep/g", "in order"), TreeResult::kOk) << error;
    tree.settleAhead(3, false);
    EXPECT_TRUE(fs::is_directory(at("p/deep"))) << "a member in order made it too";

    tree.settleAhead(5, false);
    EXPECT_FALSE(fs::exists(at("s/a")));
    EXPECT_TRUE(fs::is_directory(at("s/b"))) << "still held for a later member";
    tree.dropAhead();
    EXPECT_FALSE(fs::exists(at("s")));
    EXPECT_FALSE(fs::exists(at("n")));
    EXPECT_TRUE(fs::is_directory(at("k/deep")));
}

// Without leave to make directories only an existing way serves; a file in the way or a path
// that is not clean fails without a word and makes nothing.
TEST_F(OutputTreeTest, LocatingAheadTakesOnlyAClearWay) {
    extract::FileSpot spot;
    EXPECT_FALSE(tree.locateAhead("missing/f", 1, false, spot));
    EXPECT_FALSE(fs::exists(at("missing")));
    ASSERT_TRUE(fs::create_directory(at("there")));
    EXPECT_TRUE(tree.locateAhead("there/f", 2, false, spot));
    EXPECT_EQ(spot.path, "there/f");
    EXPECT_EQ(spot.name, "f");
    test_support::writeFile(at("there/file"), std::string("x"));
    EXPECT_FALSE(tree.locateAhead("new/../x", 3, true, spot));
    EXPECT_FALSE(tree.locateAhead("there/file/f", 4, true, spot));
    tree.dropAhead();
    EXPECT_FALSE(fs::exists(at("new")));
    EXPECT_EQ(contents(at("there/file")), "x");
}

#if defined(_WIN32)

// A '\' or ':' inside one component would be a separator, a drive or a stream name here.
TEST_F(OutputTreeTest, ComponentsThatWindowsWouldSplitAreRefused) {
    for (const char *path : {"a\\..\\..\\escape", "f:stream", "sub/c:x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(put(path, "data"), TreeResult::kRefused);
        EXPECT_NE(error.find(std::string("'") + path + "'"), std::string::npos) << error;
    }
    EXPECT_FALSE(test_support::fileExists(scratch.file("escape")));
    EXPECT_FALSE(test_support::fileExists(at("f")));
}

#endif

#if !defined(_WIN32)

// Sets the process umask for one test and puts the old one back.
struct ScopedUmask {
    mode_t old;
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }
};

mode_t modeOf(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

TEST_F(OutputTreeTest, AHardLinkToAnOutsideFileIsReplacedNotWrittenThrough) {
    const std::string outside = scratch.file("outside.txt");
    test_support::writeFile(outside, std::string("precious"));
    ASSERT_EQ(::link(outside.c_str(), at("f").c_str()), 0);
    ASSERT_EQ(put("f", "from the archive"), TreeResult::kOk) << error;
    EXPECT_EQ(contents(at("f")), "from the archive");
    EXPECT_EQ(contents(outside), "precious");
}

TEST_F(OutputTreeTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    const std::string outside = scratch.file("outside.txt");
    test_support::writeFile(outside, std::string("precious"));
    ASSERT_EQ(::symlink(outside.c_str(), at("f").c_str()), 0);
    ASSERT_EQ(put("f", "from the archive"), TreeResult::kOk) << error;
    struct stat st;
    ASSERT_EQ(::lstat(at("f").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(contents(at("f")), "from the archive");
    EXPECT_EQ(contents(outside), "precious");
}

// Whatever the owner says it saw at the target (rightly or not), the file goes in place over
// nothing, a file, a hard link to an outside file or a link, and what was there is gone
// without being written through; a directory there is still refused.
TEST_F(OutputTreeTest, PuttingInPlaceHoldsWhateverTheProbeSaid) {
    using extract::TargetSeen;
    const std::string outside = scratch.file("outside.txt");
    test_support::writeFile(outside, std::string("precious"));
    const struct {
        const char *there;
        std::function<void(const std::string &)> make;
    } kTargets[] = {
        {"nothing", [](const std::string &) {}},
        {"a file", [](const std::string &p) { test_support::writeFile(p, std::string("old")); }},
        {"a hard link", [&](const std::string &p) { ASSERT_EQ(::link(outside.c_str(), p.c_str()), 0); }},
        {"a link", [&](const std::string &p) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }},
    };
    const TargetSeen kSeen[] = {TargetSeen::kUnchecked, TargetSeen::kNothing,
                                TargetSeen::kFileOrLink, TargetSeen::kNoneOrFile};
    int n = 0;
    for (const auto &target : kTargets) {
        for (const TargetSeen seen : kSeen) {
            SCOPED_TRACE(std::string(target.there) + ", seen " + std::to_string(int(seen)));
            const std::string name = "t" + std::to_string(n++);
            target.make(at(name));
            TreeResult result;
            auto file = tree.createFile(name, result, error);
            ASSERT_TRUE(file) << error;
            ASSERT_TRUE(file->write("new", 3));
            ASSERT_EQ(file->commit(0644, kKeepTime, 0, seen), TreeResult::kOk) << file->error();
            struct stat st;
            ASSERT_EQ(::lstat(at(name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(contents(at(name)), "new");
        }
    }
    test_support::makeDirectory(at("dir"));
    for (const TargetSeen seen : kSeen) {
        TreeResult result;
        auto file = tree.createFile("dir", result, error);
        ASSERT_TRUE(file) << error;
        EXPECT_NE(file->commit(0644, kKeepTime, 0, seen), TreeResult::kOk);
        EXPECT_TRUE(fs::is_directory(at("dir")));
    }
    tree.finish();
    EXPECT_EQ(contents(outside), "precious");
    EXPECT_TRUE(temporaries(dest).empty());
}

// Files replaced while the tree removes them on threads of its own: every target holds its
// new bytes at once, an outside file linked to one is untouched, and once finish returns
// no replaced file is left under a temporary name, also in directories whose times finish
// then sets.
TEST_F(OutputTreeTest, ReplacedFilesGoOnRemovalThreadsBeforeFinishReturns) {
    const std::string outside = scratch.file("outside.txt");
    test_support::writeFile(outside, std::string("precious"));
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        ASSERT_EQ(put(name, "old " + std::to_string(i)), TreeResult::kOk) << error;
    }
    ASSERT_EQ(::unlink(at("d3/f3").c_str()), 0);
    ASSERT_EQ(::link(outside.c_str(), at("d3/f3").c_str()), 0);
    tree.setRemovalThreads(4);
    for (int d = 0; d < 7; ++d)
        ASSERT_EQ(tree.makeDirectory("d" + std::to_string(d), 0755, 86400, 0, error), TreeResult::kOk);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        ASSERT_EQ(put(name, "new " + std::to_string(i)), TreeResult::kOk) << error;
        EXPECT_EQ(contents(at(name)), "new " + std::to_string(i));
    }
    ASSERT_EQ(tree.finish(error), TreeResult::kOk) << error;
    EXPECT_TRUE(temporaries(dest).empty());
    EXPECT_EQ(contents(outside), "precious");
    for (int d = 0; d < 7; ++d) {
        struct stat st;
        ASSERT_EQ(::stat(at("d" + std::to_string(d)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 86400) << "a removal after finish set the time would change it";
    }
}

TEST_F(OutputTreeTest, AFifoAtTheTargetIsRefused) {
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    EXPECT_EQ(put("pipe", "data"), TreeResult::kRefused);
    EXPECT_NE(error.find("'pipe'"), std::string::npos) << error;
    struct stat st;
    ASSERT_EQ(::lstat(at("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(temporaries(dest).empty());
}

// Every operation that walks a path refuses a link on the way, even one that points inside.
TEST_F(OutputTreeTest, ALinkOnTheWayIsNeverFollowed) {
    ASSERT_TRUE(test_support::makeDirectory(at("real")));
    const std::string outside = scratch.file("elsewhere");
    ASSERT_TRUE(test_support::makeDirectory(outside));
    ASSERT_EQ(::symlink("real", at("inside").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), at("outward").c_str()), 0);
    for (const char *linkName : {"inside", "outward"}) {
        const std::string path = std::string(linkName) + "/x";
        SCOPED_TRACE(path);
        const std::string expected = "'" + path + "': '" + linkName +
                                     "' is a symbolic link in the destination; not followed";
        EXPECT_EQ(put(path, "data"), TreeResult::kRefused);
        EXPECT_NE(error.find(expected), std::string::npos) << error;
        EXPECT_EQ(tree.makeDirectory(path, 0, kKeepTime, 0, error), TreeResult::kRefused);
        EXPECT_NE(error.find(expected), std::string::npos) << error;
        EXPECT_EQ(tree.makeLink(path, "y", error), TreeResult::kRefused);
        EXPECT_NE(error.find(expected), std::string::npos) << error;
        EXPECT_EQ(tree.probe(path).kind, ExistingFile::Kind::kLink);
        EXPECT_EQ(tree.probe(linkName).kind, ExistingFile::Kind::kLink);
    }
    EXPECT_TRUE(fs::is_empty(at("real")));
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(OutputTreeTest, ALinkStayingInsideIsMadeAndReplacesAFile) {
    test_support::writeFile(at("a/old"), std::string("old"));
    ASSERT_EQ(tree.makeLink("a/old", "../target", error), TreeResult::kOk) << error;
    ASSERT_EQ(tree.makeLink("a/b/new", "../../target", error), TreeResult::kOk) << error;
    EXPECT_EQ(fs::read_symlink(at("a/old")).string(), "../target");
    EXPECT_EQ(fs::read_symlink(at("a/b/new")).string(), "../../target");
    // Made again over itself: the old link is replaced.
    ASSERT_EQ(tree.makeLink("a/old", "other", error), TreeResult::kOk) << error;
    EXPECT_EQ(fs::read_symlink(at("a/old")).string(), "other");
    EXPECT_TRUE(temporaries(dest).empty());
}

TEST_F(OutputTreeTest, ALinkLeavingTheDestinationOrOverADirectoryIsRefused) {
    struct Refusal {
        const char *path;
        const char *target;
    };
    ASSERT_TRUE(test_support::makeDirectory(at("dir")));
    for (const Refusal r : {Refusal{"l1", "/etc/passwd"}, Refusal{"a/l2", "../../x"},
                            Refusal{"l3", "d/d/../.."}, Refusal{"dir", "elsewhere"}}) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(tree.makeLink(r.path, r.target, error), TreeResult::kRefused);
        EXPECT_NE(error.find(std::string("'") + r.path + "'"), std::string::npos) << error;
        EXPECT_NE(tree.probe(r.path).kind, ExistingFile::Kind::kLink);
    }
    EXPECT_TRUE(fs::is_directory(at("dir")));
    EXPECT_TRUE(temporaries(dest).empty());
}

// The classic two-entry escape: a link entry, then an entry below the link's name.
TEST_F(OutputTreeTest, AnEntryBelowAnEarlierLinkEntryIsNotWrittenThroughIt) {
    const std::string outside = scratch.file("outside");
    ASSERT_TRUE(test_support::makeDirectory(outside));
    // Pointing out: refused, so the later entry makes a real directory of that name.
    EXPECT_EQ(tree.makeLink("a", outside, error), TreeResult::kRefused);
    ASSERT_EQ(put("a/x", "one"), TreeResult::kOk) << error;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(at("a"))));
    // Pointing inside: made, and the later entry is refused rather than written through it.
    ASSERT_TRUE(test_support::makeDirectory(at("b")));
    ASSERT_EQ(tree.makeLink("c", "b", error), TreeResult::kOk) << error;
    EXPECT_EQ(put("c/x", "two"), TreeResult::kRefused);
    EXPECT_NE(error.find("'c/x': 'c' is a symbolic link in the destination; not followed"),
              std::string::npos)
        << error;
    EXPECT_TRUE(fs::is_empty(at("b")));
    EXPECT_TRUE(fs::is_empty(outside));
}

struct ModeCase {
    const char *name;
    mode_t umask;
    uint32_t mode;
    bool keepSetId;
    mode_t expected;
};

const ModeCase kModeCases[] = {
    {"RecordedModeKept", 022, 0100644, false, 0644},
    {"NoModeMeansReadWriteUnderTheUmask", 022, 0, false, 0644},
    {"UmaskTakesBitsAway", 027, 0100777, false, 0750},
    {"PrivateUmask", 077, 0100666, false, 0600},
    {"SetIdBitsDroppedByDefault", 022, 0106755, false, 0755},
    {"SetIdBitsKeptWhenAsked", 022, 0106755, true, 06755},
    {"StickyBitKeptWhenAsked", 0, 0101777, true, 01777},
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

struct ModeTest : OutputTreeTest, ::testing::WithParamInterface<ModeCase> {
    void SetUp() override {}  // each case opens its tree under its own umask
};

TEST_P(ModeTest, FileAndDirectoryModesApplyUnderTheUmask) {
    const ModeCase &c = GetParam();
    ASSERT_TRUE(test_support::makeDirectory(dest));
    ScopedUmask mask(c.umask);
    ASSERT_EQ(tree.open(dest, error), TreeResult::kOk) << error;
    tree.setKeepSetId(c.keepSetId);
    ASSERT_EQ(put("file", "x", c.mode), TreeResult::kOk) << error;
    EXPECT_EQ(modeOf(at("file")), c.expected);
    // Directories get the same bits (040000 for the type), at finish.
    const uint32_t dirMode = c.mode == 0 ? 0 : ((c.mode & 07777) | 040000);
    ASSERT_EQ(tree.makeDirectory("dir", dirMode, kKeepTime, 0, error), TreeResult::kOk) << error;
    if (c.mode != 0) {
        ASSERT_EQ(tree.finish(error), TreeResult::kOk) << error;
        EXPECT_EQ(modeOf(at("dir")), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

// While written, a file has no name anyone could open it by (Linux) or a temporary one for
// its owner only.
TEST_F(OutputTreeTest, ATemporaryFileIsForTheOwnerOnlyWhileWritten) {
    TreeResult result;
    auto file = tree.createFile("f", result, error);
    ASSERT_TRUE(file) << error;
    const auto found = temporaries(dest);
    ASSERT_LE(found.size(), 1u);
    if (!found.empty()) EXPECT_EQ(modeOf(found[0]), 0600u);
#if defined(__linux__)
    EXPECT_TRUE(found.empty()) << "this system makes files with no name";
#endif
}

// A write past the file size limit fails (EFBIG with SIGXFSZ ignored) in a child process:
// the failure names the path and the reason, the commit reports a full disk, no temporary
// file stays and the old copy is kept.
TEST_F(OutputTreeTest, AFailedWriteGivesDiskFullAndLeavesNoTemporary) {
    test_support::writeFile(at("big"), std::string("old copy"));
    const std::string report = scratch.file("report.txt");
    const int status = extract_test::runInChild(
        [&]() {
            std::string childError;
            OutputTree child;
            if (child.open(dest, childError) != TreeResult::kOk) return 10;
            TreeResult result;
            auto file = child.createFile("big", result, childError);
            if (!file) return 11;
            const std::string block(64 * 1024, 'z');
            if (file->write(block.data(), block.size())) return 12;
            test_support::writeFile(report, file->error());
            if (file->commit(0, -1, 0) != TreeResult::kDiskFull) return 13;
            return 0;
        },
        4096);
    ASSERT_EQ(status, 0);
    const std::string text = contents(report);
    EXPECT_NE(text.find("'big'"), std::string::npos) << text;
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_TRUE(temporaries(dest).empty());
    EXPECT_EQ(contents(at("big")), "old copy");
}

// Far more directories than the tree keeps open: all reachable, the descriptors bounded.
TEST_F(OutputTreeTest, OpenDirectoriesStayBoundedOverManyDirectories) {
    const auto openDescriptors = [] {
        size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::end(it);
             it.increment(ec))
            ++n;
        return n;
    };
    const size_t before = openDescriptors();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 300; ++i) {
            const std::string path = "d" + std::to_string(i) + "/sub/f" + std::to_string(round);
            ASSERT_EQ(put(path, path), TreeResult::kOk) << error;
        }
    EXPECT_LE(openDescriptors(), before + 70);
    for (int i = 0; i < 300; i += 37) {
        const std::string path = "d" + std::to_string(i) + "/sub/f1";
        EXPECT_EQ(contents(at(path)), path);
    }
}

#endif  // !_WIN32

}  // namespace
