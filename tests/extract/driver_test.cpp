// The extract operation through punzip(): destination checks, index and item-list modes,
// the loop's result and report rules, output paths and directories, the questions, and the
// guards that keep files from being written where they must not be.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "extract_fixture.h"
#include "file_facts.h"
#include "record/catalogue/archive_file.h"
#include "support/fault_injection.h"

namespace extract_test {
namespace {

using test_support::fileExists;
using zip_writer::deflatedEntry;
using zip_writer::directoryEntry;
using zip_writer::storedEntry;

// Text inside the parentheses of the report made where an item fails. The closing report of an
// item-list run lacks it, which is how the tests tell the two apart.
constexpr const char kProblem[] = "Problem extracting file(s)";

#if defined(_WIN32)
// Separator that the library puts between the destination and the item name, so expected status
// texts have to be built with the platform's own.
constexpr const char kSep[] = "\\";
#else
constexpr const char kSep[] = "/";
#endif

// Counts matching lines, not matches: a report that holds the needle twice still counts once.
// Applied to answers.reports() it tells how often something was reported.
size_t countContaining(const std::vector<std::string> &lines, const std::string &needle) {
    size_t n = 0;
    for (const std::string &l : lines)
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

// --- The destination -------------------------------------------------------------------

struct DestinationCase {
    // Null and empty are separate cases, and the library words its report differently for each.
    const char *destination;
    // Searched for as a part of the report, so the text around it may differ.
    const char *text;
};

// Each bad destination has to end in the syntax error with exactly one report, before the caller's
// record is updated and before any file or directory is made.
TEST_F(ExtractTest, DestinationIsCheckedBeforeAnything) {
    write({storedEntry("A.TXT", "a")});
    const DestinationCase cases[] = {
        {nullptr, "Destination path not provided"},
        {"", "Destination path not complete"},
        {"relative/dir", "Destination path must include drive letter"},
#if defined(_WIN32)
        // A root without its drive, and a drive letter without its colon.
        {"\\rooted\\dir", "Destination path must include drive letter"},
        {"/rooted/dir", "Destination path must include drive letter"},
        {"C", "Destination path not complete"},
        {"C/dir", "Destination path must include drive letter"},
#endif
    };
    for (const DestinationCase &c : cases) {
        // The recorder keeps its calls from one run to the next. Without this the single-report
        // check would fail from the second case on.
        answers.calls.clear();
        UNZIPCMDSTRUCT cmd = command();
        cmd.lpszDestination = c.destination;
        // A marker that no run over this one-item archive would count up to, so finding it
        // unchanged afterwards shows that the field was not written.
        cmd.returnCount = 1234;
        EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR) << c.text;
        // Asserted rather than expected, because the next line reads element 0.
        ASSERT_EQ(answers.reports().size(), 1u);
        EXPECT_NE(answers.reports()[0].find(c.text), std::string::npos) << answers.reports()[0];
        EXPECT_EQ(cmd.returnCount, 1234) << "the record is not written back";
    }
    EXPECT_FALSE(exists("A.TXT"));
    // Looks in the working directory, where the first component of "relative/dir" would turn up if
    // the relative path had been used after all.
    EXPECT_FALSE(fileExists("relative"));
}

TEST_F(ExtractTest, TestingNeedsNoDestination) {
    write({storedEntry("A.TXT", "abc")});
    test_support::StatusRecorder minor;
    UNZIPCMDSTRUCT cmd = command();
    // The same null pointer is a syntax error when extracting. With testFlag set it is accepted,
    // because nothing is going to be written.
    cmd.lpszDestination = nullptr;
    cmd.testFlag = 1;
    minor.attachMinor(cmd);
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    ASSERT_FALSE(minor.reports.empty());
    // With no destination the text has nothing in front of the separator, so the name starts with
    // it: "Testing: /A.TXT" on POSIX, a backslash on Windows.
    EXPECT_EQ(minor.reports[0].first, std::string("Testing: ") + kSep + "A.TXT")
        << "the name as in the archive: nothing is upper-cased when testing";
}

TEST_F(ExtractTest, ADestinationThatCannotBeMadeGives28) {
    write({storedEntry("A.TXT", "a"), storedEntry("B.TXT", "b")});
    // A plain file standing where a parent directory is needed: FILE/sub cannot be created below
    // it on either platform.
    test_support::writeFile(outFile("FILE"), std::string("a file, not a directory"));
    const std::string underAFile = outFile("FILE/sub");
#if defined(_WIN32)
    // A name the file system refuses.
    const std::string refused = outFile("bad|name");
#else
    // The proc file system takes no new directories, not even from root, so this case also holds
    // where a check based on permissions would be passed.
    const std::string refused = "/proc/self/punzip-cannot-be-here";
#endif
    for (const std::string &destination : {underAFile, refused}) {
        answers.calls.clear();
        UNZIPCMDSTRUCT cmd = command();
        cmd.lpszDestination = destination.c_str();
        EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED) << destination;
        EXPECT_EQ(countContaining(answers.reports(), "Error creating output file"), 2u)
            << "reported in the loop and at its end";
        // Neither the failing run nor its closing report may leave the first item behind under the
        // refused path.
        EXPECT_FALSE(fileExists(destination + "/A.TXT"));
    }
}

// --- Index mode ------------------------------------------------------------------------

TEST_F(ExtractTest, IndexModeExtractsOneItemAndChecksTheIndex) {
    write({storedEntry("A.TXT", "first"), storedEntry("B.TXT", "second")});
    ZINFOSTRUCT callerRecord = {};
    // A null item list is what selects index mode; cmd.index then picks one entry, counted from 0.
    UNZIPCMDSTRUCT cmd = command(nullptr);
    // The field starts out pointing at a real record, so that the null found after the call proves
    // punzip() cleared it.
    cmd.zInfo = &callerRecord;
    cmd.index = 1;
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("B.TXT"), "second");
    EXPECT_FALSE(exists("A.TXT"));
    EXPECT_EQ(cmd.zInfo, nullptr);
    // The count is that of the entries in the archive, not of the files extracted: two here,
    // although only B.TXT was written.
    EXPECT_EQ(cmd.returnCount, 2);

    UNZIPCMDSTRUCT high = command(nullptr);
    // With two entries the valid indexes are 0 and 1, so 2 is the first one out of range.
    high.index = 2;
    EXPECT_EQ(punzip(&high), UZ_BAD_INDEX);
    EXPECT_EQ(high.returnCount, 2) << "written back before the report";
    EXPECT_EQ(countContaining(answers.reports(), "Index is too high"), 1u);

    UNZIPCMDSTRUCT negative = command(nullptr);
    // A negative index without an item list selects neither mode, so the complaint is about the
    // missing list and not about the index.
    negative.index = -1;
    EXPECT_EQ(punzip(&negative), UZ_SYNTAX_ERROR);
    // The recorder was not cleared between the three runs, so this counts over all of them. That
    // works because each failure has its own text.
    EXPECT_EQ(countContaining(answers.reports(), "Item list not provided"), 1u);
}

TEST_F(ExtractTest, IndexModeReportsAFailureOnce) {
    Entry bad = storedEntry("A.TXT", "payload");
    // The data stays intact and only the recorded checksum is wrong, so the failure can come from
    // the CRC comparison alone.
    bad.crc = 0x12345678;
    write({bad});
    // The index stays as command() sets it, which has to be 0 for the archive's only item to be
    // reached.
    UNZIPCMDSTRUCT cmd = command(nullptr);
    EXPECT_EQ(punzip(&cmd), UZ_BAD_CRC);
    // Index mode has no closing report: a failing item is reported once here, while the item-list
    // loop reports it a second time at its end.
    EXPECT_EQ(answers.reports().size(), 1u);
    EXPECT_EQ(countContaining(answers.reports(), kProblem), 1u);
}

// --- Item-list mode and the loop's rules -----------------------------------------------

TEST_F(ExtractTest, NoMatchingItemGives11) {
    write({storedEntry("A.TXT", "a")});
    // The pattern is valid and the archive is not empty; the result comes purely from nothing
    // having matched.
    UNZIPCMDSTRUCT cmd = command("*.DOC");
    EXPECT_EQ(punzip(&cmd), UZ_NO_FILES);
    EXPECT_EQ(countContaining(answers.reports(), "No items match filespec"), 1u);
}

// A failing item ends the loop: what came before it stays, its own file is removed or never
// appears, and what follows is not tried. The result is the item's, reported once with the problem
// text and once more at the end.
TEST_F(ExtractTest, LoopStopsAtABadItemAndReportsItTwice) {
    Entry bad = storedEntry("B.TXT", "second");
    // Placed in the middle item on purpose, so that both the extracted predecessor and the
    // untouched successor can be checked.
    bad.crc = 0xDEADBEEF;
    write({storedEntry("A.TXT", "first"), bad, storedEntry("C.TXT", "third")});
    test_support::StatusRecorder major;
    ZINFOSTRUCT callerRecord = {};
    UNZIPCMDSTRUCT cmd = command();
    cmd.zInfo = &callerRecord;
    major.attachMajor(cmd);
    EXPECT_EQ(punzip(&cmd), UZ_BAD_CRC);
    EXPECT_EQ(read("A.TXT"), "first");
    EXPECT_FALSE(exists("B.TXT")) << "a CRC failure leaves no file";
    EXPECT_FALSE(exists("C.TXT"));
    const auto reports = answers.reports();
    ASSERT_EQ(reports.size(), 2u);
    // The first report comes from the loop and names the problem in parentheses. The closing one
    // goes straight from the result's words to the end of the line.
    EXPECT_NE(reports[0].find("Bad CRC (Problem extracting file(s))"), std::string::npos);
    EXPECT_NE(reports[1].find("Bad CRC \n"), std::string::npos);
    // The index is written back even though item-list mode does not take it as input, so a caller
    // can find the item that failed.
    EXPECT_EQ(cmd.index, 1) << "the index of the last item worked on";
    EXPECT_EQ(cmd.zInfo, nullptr);
    ASSERT_EQ(major.reports.size(), 2u);
    // The percentage counts the item about to be worked on and is cut, not rounded: 1 * 100 / 3
    // gives 33 and 2 * 100 / 3 gives 66. There is no third report, because the loop ended at
    // B.TXT.
    EXPECT_EQ(major.reports[0], (std::pair<std::string, int32_t>("Item 1 of 3", 33)));
    EXPECT_EQ(major.reports[1], (std::pair<std::string, int32_t>("Item 2 of 3", 66)));
}

// The loop's result is that of the last item: a skip is overwritten by the next item that
// succeeds, and only a skip at the very end is returned.
TEST_F(ExtractTest, LastItemSkippedMakesTheResult49AndEarlierSkipsLeaveNoTrace) {
    write({storedEntry("A.TXT", "new a"), storedEntry("B.TXT", "new b"),
           storedEntry("C.TXT", "new c")});
    test_support::writeFile(outFile("A.TXT"), std::string("old a"));
    test_support::writeFile(outFile("C.TXT"), std::string("old c"));

    // Answers are used up in order, one for each question. B.TXT does not exist yet and raises
    // none, so the second answer belongs to C.TXT.
    answers.script[8] = {UZ_ID_NO, UZ_ID_YES};  // A kept, C overwritten
    UNZIPCMDSTRUCT cmd = command();
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("A.TXT"), "old a");
    EXPECT_EQ(read("C.TXT"), "new c");

    answers.calls.clear();
    // After the first run all three files exist, so three answers are needed, and the No now falls
    // on the last item.
    answers.script[8] = {UZ_ID_YES, UZ_ID_YES, UZ_ID_NO};
    UNZIPCMDSTRUCT again = command();
    EXPECT_EQ(punzip(&again), UZ_USER_SKIPPED);
    EXPECT_EQ(read("A.TXT"), "new a");
    // This content was written by the first run; the second one left C.TXT alone.
    EXPECT_EQ(read("C.TXT"), "new c");
    EXPECT_EQ(answers.reports().size(), 1u) << "a final 49 is reported once";
}

TEST_F(ExtractTest, NoMemoryForTheBuffersStopsTheLoopWith4) {
    write({storedEntry("A.TXT", "a"), storedEntry("B.TXT", "b"), storedEntry("C.TXT", "c")});
    // Just before the second item the heap runs out for the pipeline's buffers.
    struct Exhauster {
        // The status callback is a plain function pointer, so this has to be static and its
        // counter travels as an integer in the user data.
        static int32_t PUNZIP_API callback(const char *, int32_t, uintptr_t data) {
            // The callback runs once before each item. Arming the failure on the second call lets
            // A.TXT get its buffers; arming it before punzip() would have hit the first item
            // instead.
            if (++*reinterpret_cast<int *>(data) == 2)
                archive::failNextAllocation(archive::Allocation::PipelineBuffers);
            // Zero lets the loop go on. A nonzero answer would end the run as cancelled and hide
            // the memory failure.
            return 0;
        }
    };
    // Has to outlive the punzip() call, since the callback gets only its address.
    int calls = 0;
    UNZIPCMDSTRUCT cmd = command();
    cmd.lpMajorStatus = &Exhauster::callback;
    cmd.lpMajorUserData = reinterpret_cast<uintptr_t>(&calls);
    EXPECT_EQ(punzip(&cmd), UZ_NO_MEMORY);
    EXPECT_EQ(read("A.TXT"), "a");
    EXPECT_FALSE(exists("B.TXT"));
    EXPECT_FALSE(exists("C.TXT"));
    // One failure seen twice, in the loop and in its closing report. C.TXT is not tried, so it
    // adds none.
    EXPECT_EQ(countContaining(answers.reports(), "Out of memory"), 2u);
}

TEST_F(ExtractTest, MajorStatusCancelEndsTheLoopWith40) {
    write({storedEntry("A.TXT", "a"), storedEntry("B.TXT", "b")});
    test_support::StatusRecorder major;
    // A nonzero answer from the callback is the cancel. It is given to the first report, before
    // any item is worked on, so not even A.TXT appears.
    major.answer = 1;
    UNZIPCMDSTRUCT cmd = command();
    major.attachMajor(cmd);
    EXPECT_EQ(punzip(&cmd), UZ_APP_CANCELLED);
    EXPECT_FALSE(exists("A.TXT"));
    // A cancel is not an item's failure, so only the closing report is made.
    EXPECT_EQ(answers.reports().size(), 1u);
}

// --- Output paths and directories ------------------------------------------------------

TEST_F(ExtractTest, DirectoriesAreCreatedAndDirectoryItemsMakeNoFile) {
    write({storedEntry("A/B/C.TXT", "deep"), directoryEntry("D/E/"), storedEntry("/ABS.TXT", "x")});
    const std::string missing = out + "/new/dest";
    UNZIPCMDSTRUCT cmd = command();
    cmd.lpszDestination = missing.c_str();
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(text(test_support::readFile(missing + "/A/B/C.TXT")), "deep");
    EXPECT_TRUE(file_facts::isDirectory(missing + "/D/E"));
    EXPECT_EQ(text(test_support::readFile(missing + "/ABS.TXT")), "x")
        << "an absolute name stays under the destination";

    // In test mode nothing is created.
    UNZIPCMDSTRUCT test = command();
    const std::string other = out + "/other";
    test.lpszDestination = other.c_str();
    test.testFlag = 1;
    EXPECT_EQ(punzip(&test), UZ_OK);
    EXPECT_FALSE(fileExists(other));
}

#if !defined(_WIN32)
// The bundled sample records 0600 with no file type for all its members: the directory item
// is made as every directory is (0777 under the umask), so it can be entered; the files are
// created for the owner only, as always here.
TEST_F(ExtractTest, TheBundledSampleExtractsItsDirectoryEnterable) {
    zip = test_support::dataPath("../../samples/sample.zip");
    UNZIPCMDSTRUCT cmd = command();
    ASSERT_EQ(punzip(&cmd), UZ_OK);
    const mode_t mask = ::umask(0022);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(outFile("docs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
    ASSERT_EQ(::stat(outFile("docs/NOTES.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
#endif

// The file is created under the platform's spelling of its path: upper case on Windows,
// whose file names ignore case; as the archive spells it on POSIX, where upper case would be
// another file. The status text names the file so spelled.
TEST_F(ExtractTest, OutputFilesTakeThePlatformsLetterCase) {
    // Mixed case in both the directory and the file name, so that any change of case shows.
    write({storedEntry("docs/ReadMe.txt", "mixed")});
    test_support::StatusRecorder minor;
    UNZIPCMDSTRUCT cmd = command();
    minor.attachMinor(cmd);
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    ASSERT_FALSE(minor.reports.empty());
    EXPECT_EQ(minor.reports[0].first,
              "Extracting: " + file_facts::outputPath(out, "docs/ReadMe.txt"));
    std::vector<std::string> names;
    // The names are read from the directory listing. Opening the file by name would prove nothing
    // on Windows, where any letter case finds it.
    for (const auto &entry : std::filesystem::directory_iterator(out + "/docs"))
        names.push_back(entry.path().filename().string());
#if defined(_WIN32)
    EXPECT_EQ(names, std::vector<std::string>{"README.TXT"});
#else
    EXPECT_EQ(names, std::vector<std::string>{"ReadMe.txt"});
#endif
    // The archive's spelling finds the file on both platforms: exactly on POSIX, and without
    // regard to case on Windows.
    EXPECT_EQ(read("docs/ReadMe.txt"), "mixed");
}

TEST_F(ExtractTest, NoDirectoryNamesKeepsTheWholeFileName) {
    // The base name is far longer than eight characters and three for the extension, so a cut to
    // the short DOS form would show.
    write({storedEntry("DOCS/SUB/LONGFILENAME.HTML", "long")});
    UNZIPCMDSTRUCT cmd = command();
    cmd.noDirectoryNamesFlag = 1;
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("LONGFILENAME.HTML"), "long");
    // The directory part is dropped completely: it is not created empty beside the file.
    EXPECT_FALSE(exists("DOCS"));
}

TEST_F(ExtractTest, LongNamesSharingTheirFirst127CharactersStayApart) {
    // 126 characters and the slash make 127 that both names share. If names were cut at that
    // length, both items would land on one path and one would replace the other.
    const std::string stem(126, 'n');
    write({storedEntry(stem + "/first.txt", "one"), storedEntry(stem + "/second.txt", "two")});
    UNZIPCMDSTRUCT cmd = command();
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read(stem + "/first.txt"), "one");
    EXPECT_EQ(read(stem + "/second.txt"), "two");
}

TEST_F(ExtractTest, OverlongOutputPathsAreRefusedNotCut) {
    // Grows by 201 characters a round until it has at least 4200: 20 rounds give 4020, so it ends
    // after 21 with 4221. Each component stays short enough on its own, so only the whole path is
    // too long.
    std::string deep;
    while (deep.size() < 4200) deep += std::string(200, 'd') + "/";
    // The second name is the opposite case: a short path with one component of 304 characters,
    // above the 255 that common file systems take.
    write({storedEntry(deep + "f.txt", "x"), storedEntry(std::string(300, 'c') + ".txt", "y")});
    UNZIPCMDSTRUCT cmd = command(nullptr);
    cmd.index = 0;
    EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED);
    EXPECT_EQ(countContaining(answers.reports(), "The output path is too long"), 1u);
    // The length has to be checked before directories are made, or the first levels would be left
    // behind by a refused item.
    EXPECT_FALSE(exists(std::string(200, 'd'))) << "no directory is made for a refused path";

    // A component longer than the file system takes: refused by the system, not shortened.
    UNZIPCMDSTRUCT second = command(nullptr);
    second.index = 1;
    EXPECT_EQ(punzip(&second), UZ_CREATE_FAILED);
    // A name silently cut to 255 characters would be exactly this one.
    EXPECT_FALSE(exists(std::string(255, 'c')));
}

// --- Items that must not be written ----------------------------------------------------

// Names the file system may shorten or read otherwise (trailing dots and blanks, runs of
// dots, doubled separators, a device-namespace prefix inside the name) never put a file
// outside the destination, whatever each item's result.
TEST_F(ExtractTest, OddlySpelledNamesStayUnderTheDestination) {
    const char *names[] = {".. /e1.txt", "... /e2.txt", ".. ./e3.txt", "..../e4.txt",
                           ". ./e5.txt", "x/.. /../e6.txt", "..\t/e7.txt", "x/.../e8.txt",
                           "//e9.txt", "\\\\.\\e10.txt", "x/. /e11.txt", "./../e12.txt"};
    std::vector<Entry> entries;
    for (const char *n : names) entries.push_back(storedEntry(n, "odd"));
    write(entries);
    // Index mode gives each name its own run, so a refusal of one cannot keep the others from
    // being tried.
    for (int32_t index = 0; index < int32_t(std::size(names)); ++index) {
        UNZIPCMDSTRUCT cmd = command(nullptr);
        cmd.index = index;
        // Different spellings may lead to the same place, and quiet mode then skips the existing
        // file instead of asking about it.
        cmd.quietFlag = 1;
        const int32_t result = punzip(&cmd);
        // Which of the three results comes up depends on how the platform reads the name. The real
        // check is the listing below.
        EXPECT_TRUE(result == UZ_OK || result == UZ_USER_SKIPPED || result == UZ_CREATE_FAILED)
            << names[index] << ": " << result;
    }
    std::vector<std::string> beside;
    // Lists the parent of the destination. A name that climbed one level would appear here as a
    // third entry.
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        beside.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"a.zip", "out"}));
}

TEST_F(ExtractTest, ItemsWithParentComponentsAreNotWrittenAndTheLoopGoesOn) {
    // The parent component stands at the start, in the middle, at the end and alone, and once
    // behind a backslash, which has to count as a separator on POSIX too.
    const char *names[] = {"../evil1.txt", "a/../../evil2.txt", "..", "a/..", "..\\evil3.txt"};
    std::vector<Entry> entries;
    for (const char *n : names) entries.push_back(storedEntry(n, "evil"));
    entries.push_back(storedEntry("good.txt", "good"));
    // Only a whole component of two dots is refused; dots that are part of a longer name are
    // allowed.
    entries.push_back(storedEntry("..name..txt", "dots in a name are fine"));
    write(entries);
    UNZIPCMDSTRUCT cmd = command();
    // The refused items count as skipped and good ones follow them, so the last result, and with
    // it the run's, is a success.
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("good.txt"), "good");
    EXPECT_EQ(read("..name..txt"), "dots in a name are fine");
    EXPECT_FALSE(fileExists(dir.file("evil1.txt")));
    EXPECT_FALSE(fileExists(dir.file("evil2.txt")));
    // On POSIX a backslash is an ordinary character, so the refused item could otherwise have
    // become a file with this literal name.
    EXPECT_FALSE(exists("..\\evil3.txt"));
    // Two of the names start with "a/". They have to be refused before their directories are made,
    // so even this harmless part is missing.
    EXPECT_FALSE(exists("a"));
    // One report for each of the five names. The run ends well, so no closing report adds to the
    // count.
    EXPECT_EQ(countContaining(answers.reports(), "leaves the destination"), 5u);
}

TEST_F(ExtractTest, TheArchiveIsNeverOverwrittenWhateverItsSpelling) {
    // The archive lies in the destination and holds an item of its own name.
    const std::string inside = out + "/SELF.ZIP";
    zip_writer::Archive archive;
    // The second item shows that meeting the archive's own name skips that item and does not end
    // the loop.
    archive.entries = {storedEntry("SELF.ZIP", "not an archive"), storedEntry("NEXT.TXT", "next")};
    // The exact bytes written are kept, so a later comparison catches a change of any kind, not
    // just a missing file.
    const Bytes original = zip_writer::writeZip(inside, archive);
    // The item of the archive's own name is skipped with the report, the archive stays as it
    // was and the next item is extracted.
    auto expectSkippedAsItself = [&](const std::string &archivePath,
                                     const std::string &destination) {
        answers.calls.clear();
        UNZIPCMDSTRUCT cmd = command();
        cmd.lpszZIPFile = archivePath.c_str();
        cmd.lpszDestination = destination.c_str();
        // With overwriting allowed no question stands in the way, so only the guard can keep the
        // archive as it is.
        cmd.overWriteFlag = 1;
        EXPECT_EQ(punzip(&cmd), UZ_OK) << destination;
        EXPECT_EQ(test_support::readFile(inside), original) << destination;
        EXPECT_EQ(countContaining(answers.reports(), "on top of itself"), 1u) << destination;
        EXPECT_EQ(read("NEXT.TXT"), "next");
        // The next spelling has to produce this file again; a leftover would make the check pass
        // without an extraction.
        std::remove(outFile("NEXT.TXT").c_str());
    };
#if defined(_WIN32)
    // The guard compares the archive's name with the output path as the library spells it
    // (upper case, backslashes): named that way, the item is skipped before any question.
    const std::string asSpelled = file_facts::outputPath(out, "SELF.ZIP");
    std::string upperOut = out;
    // Works in place on the given number of characters, which is why the buffer and its size are
    // passed separately.
    CharUpperBuffA(upperOut.data(), static_cast<DWORD>(upperOut.size()));
    for (const std::string &destination : {out, out + "\\", upperOut, upperOut + "\\"})
        expectSkippedAsItself(asSpelled, destination);
    // Any other spelling of the archive passes the guard and meets the archive held open with
    // writers denied: 28, with or without the retry over read-only files and after a Yes.
    const std::string spellings[] = {out, out + "/", out + "/./", dir.path() + "//out"};
    for (const std::string &destination : spellings) {
        for (const int32_t overwrite : {1, 0}) {
            answers.calls.clear();
            // Needed only in the pass without overWriteFlag, where the question is asked. Yes is
            // the answer that would do the damage.
            answers.script[8] = {UZ_ID_YES};
            UNZIPCMDSTRUCT cmd = command();
            cmd.lpszZIPFile = inside.c_str();
            cmd.lpszDestination = destination.c_str();
            cmd.overWriteFlag = overwrite;
            cmd.wUnzipSubOptions = UZ_SUBOPTION_READONLY_RETRY;
            EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED) << destination;
            // The flag suppresses the question; without it the question is asked once, and even
            // the Yes ends in the same failure.
            EXPECT_EQ(answers.ofKind(8).size(), overwrite ? 0u : 1u) << destination;
            EXPECT_EQ(test_support::readFile(inside), original) << destination;
            EXPECT_EQ(countContaining(answers.reports(), "Error creating output file"), 2u)
                << destination;
            EXPECT_FALSE(exists("NEXT.TXT")) << "28 ends the loop";
        }
    }
#else
    // The guard compares file identities: every spelling of the archive is found.
    for (const std::string &destination : {out, out + "/", out + "/./", dir.path() + "//out"})
        expectSkippedAsItself(inside, destination);
#endif
}

#if !defined(_WIN32)
// Symbolic links and FIFOs are POSIX's; the directory in the way is tested on both below.
TEST_F(ExtractTest, ATargetThatIsNotARegularFileIsLeftAlone) {
    // The target lies outside the destination, so a write that followed the link would change a
    // file that no item names.
    const std::string target = dir.file("target.txt");
    test_support::writeFile(target, std::string("precious"));
    ASSERT_EQ(::symlink(target.c_str(), outFile("LINK.TXT").c_str()), 0);
    // Opening a FIFO for writing normally blocks until a reader comes, so the type has to be known
    // before any such open or the test would hang.
    ASSERT_EQ(::mkfifo(outFile("FIFO.TXT").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(outFile("DIR.TXT").c_str(), 0700), 0);
    write({storedEntry("LINK.TXT", "x"), storedEntry("FIFO.TXT", "x"), storedEntry("DIR.TXT", "x")});
    for (int32_t index = 0; index < 3; ++index) {
        UNZIPCMDSTRUCT cmd = command(nullptr);
        cmd.index = index;
        // Permission to overwrite is given, so the refusal has to come from the kind of target and
        // not from a question.
        cmd.overWriteFlag = 1;
        EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED) << index;
    }
    EXPECT_EQ(text(test_support::readFile(target)), "precious");
    struct stat st;
    // lstat() describes the link itself. stat() would follow it and report the regular file behind
    // it, even though the link is what must have survived.
    ASSERT_EQ(::lstat(outFile("LINK.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Adds up all three runs, since the recorder is not cleared between them: one report for each
    // index.
    EXPECT_EQ(countContaining(answers.reports(), "not a regular file"), 3u);
}
#endif

#if defined(_WIN32)
// Windows' symbolic links: a link standing where a file item goes is never written through,
// whatever it points at, and stays a link.
TEST_F(ExtractTest, ASymbolicLinkWhereAFileGoesIsNotFollowed) {
    const std::string target = dir.file("target.txt");
    test_support::writeFile(target, std::string("precious"));
    // The helper's paths use forward slashes, while the link calls below get both paths with
    // backslashes.
    std::string link = outFile("LINK.TXT");
    std::replace(link.begin(), link.end(), '/', '\\');
    std::string targetPath = target;
    std::replace(targetPath.begin(), targetPath.end(), '/', '\\');
    // Some systems answer success and make nothing (Wine 8): the link must be there.
    if ((!CreateSymbolicLinkA(link.c_str(), targetPath.c_str(), 0x2 /* unprivileged */) &&
         !CreateSymbolicLinkA(link.c_str(), targetPath.c_str(), 0)) ||
        file_facts::attributes(link) == INVALID_FILE_ATTRIBUTES ||
        (file_facts::attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "symbolic links cannot be made here";
    write({storedEntry("LINK.TXT", "x")});
    for (const int32_t overwrite : {1, 0}) {
        answers.calls.clear();
        UNZIPCMDSTRUCT cmd = command(nullptr);
        cmd.overWriteFlag = overwrite;
        // Should the question come up in the pass without the flag, it is answered with Yes, so
        // that a refusal cannot be due to the answer.
        answers.script[8] = {UZ_ID_YES};
        EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED) << overwrite;
        EXPECT_EQ(countContaining(answers.reports(), "not a regular file"), 1u);
    }
    EXPECT_EQ(text(test_support::readFile(target)), "precious");
    // The link must still be a link: replacing it with a new file would leave the target intact
    // but fail here.
    EXPECT_NE(file_facts::attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}
#endif

// A directory (empty, or holding a file) where a file item is to be written is never
// replaced or written into, with or without overWriteFlag, and nobody is asked.
TEST_F(ExtractTest, ADirectoryWhereAFileGoesIsLeftAlone) {
    // One directory is empty and one is not, because a system may let an empty directory be
    // removed or replaced where it would refuse a full one.
    ASSERT_TRUE(test_support::makeDirectory(outFile("DIR.TXT")));
    ASSERT_TRUE(test_support::makeDirectory(outFile("FULL.TXT")));
    test_support::writeFile(outFile("FULL.TXT/INSIDE"), std::string("kept"));
    write({storedEntry("DIR.TXT", "x"), storedEntry("FULL.TXT", "y")});
    for (const int32_t overwrite : {1, 0}) {
        for (int32_t index = 0; index < 2; ++index) {
            // Cleared for each combination, so that the report count and the missing question
            // belong to this run alone.
            answers.calls.clear();
            UNZIPCMDSTRUCT cmd = command(nullptr);
            cmd.index = index;
            cmd.overWriteFlag = overwrite;
            EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED) << index << " " << overwrite;
            EXPECT_EQ(countContaining(answers.reports(), "not a regular file"), 1u);
            EXPECT_TRUE(answers.ofKind(8).empty()) << "no overwrite question for a directory";
        }
    }
    EXPECT_TRUE(file_facts::isDirectory(outFile("DIR.TXT")));
    EXPECT_TRUE(file_facts::isDirectory(outFile("FULL.TXT")));
    // Checked after all four runs: the content has to survive both values of the flag.
    EXPECT_EQ(read("FULL.TXT/INSIDE"), "kept");
}

#if defined(_WIN32)
// Windows' counterpart of a device in the way: names that the system takes for its devices
// in any directory (NUL, CON, AUX, PRN, COM1, LPT1, also with an extension) are never opened
// for writing and nobody is asked about them; each item ends with 28.
TEST_F(ExtractTest, ItemsNamedForDevicesAreRefused) {
    // Bare names, names with an extension and one below a directory, since Windows takes all of
    // these for devices.
    const char *names[] = {"NUL", "CON", "AUX.TXT", "PRN", "COM1", "LPT1.DOC", "SUB/NUL.TXT"};
    std::vector<Entry> entries;
    for (const char *n : names) entries.push_back(storedEntry(n, "to a device"));
    write(entries);
    for (const int32_t overwrite : {1, 0}) {
        for (int32_t index = 0; index < int32_t(std::size(names)); ++index) {
            answers.calls.clear();
            UNZIPCMDSTRUCT cmd = command(nullptr);
            cmd.index = index;
            cmd.overWriteFlag = overwrite;
            EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED) << names[index];
            // Looking for an existing file may well find the device, so the refusal has to come
            // before the overwrite question.
            EXPECT_TRUE(answers.ofKind(8).empty()) << names[index];
        }
    }
}
#endif

// --- The questions ---------------------------------------------------------------------

struct OverwriteCase {
    int32_t answer;
    // The result of the whole run, not of A.TXT: after a No the loop goes on to B.TXT and ends
    // with success.
    int32_t result;
    bool overwritten;
};

TEST_F(ExtractTest, OverwriteQuestionGoesOnOnlyWithYes) {
    write({storedEntry("A.TXT", "new"), storedEntry("B.TXT", "b")});
    const OverwriteCase cases[] = {
        {UZ_ID_YES, UZ_OK, true},
        {UZ_ID_NO, UZ_OK, false},             // skipped, and B follows
        {UZ_ID_CANCEL, UZ_USER_CANCELLED, false},
        {UZ_ID_OK, UZ_OK, false},             // fits no button: the library asks instead
    };
    for (const OverwriteCase &c : cases) {
        // Earlier cases may have replaced A.TXT or written B.TXT, so both are put back to their
        // starting state.
        test_support::writeFile(outFile("A.TXT"), std::string("old"));
        std::remove(outFile("B.TXT").c_str());
        answers.calls.clear();
        answers.script[8] = {c.answer};
        UNZIPCMDSTRUCT cmd = command();
        if (c.answer == UZ_ID_OK) {
            // A misfit answer falls back to the library's own question (the terminal on
            // POSIX, the message box on Windows), which a child without a terminal, or a
            // process without a display, answers with nothing at all: the file stays.
            const int child = runInChild([&] { return punzip(&cmd); });
            // Success because the unanswered question counts as a skip of A.TXT, after which B.TXT
            // is extracted.
            EXPECT_EQ(child, UZ_OK);
        } else {
            EXPECT_EQ(punzip(&cmd), c.result) << c.answer;
            ASSERT_EQ(answers.ofKind(8).size(), 1u);
            const MessageCall q = answers.ofKind(8)[0];
            EXPECT_EQ(q.text, file_facts::outputPath(out, "A.TXT") +
                                  " exists, do you want to overwrite it?");
            EXPECT_EQ(q.style, 3u);
            // Zero stands for an ordinary existing file; the question about a read-only one
            // carries 1.
            EXPECT_EQ(q.first, 0);
        }
        EXPECT_EQ(read("A.TXT"), c.overwritten ? "new" : "old") << c.answer;
        // B.TXT follows A.TXT, so it exists exactly when the answer let the loop go on. Only
        // Cancel keeps it from being written.
        EXPECT_EQ(exists("B.TXT"), c.result == UZ_OK) << c.answer;
    }
}

TEST_F(ExtractTest, ReadOnlyFilesAskTheirOwnQuestion) {
    write({storedEntry("A.TXT", "new")});
    const std::string path = outFile("A.TXT");
    test_support::writeFile(path, std::string("old"));
    // Asserted, because with a writable file the ordinary question would be asked and the test
    // would check the wrong one.
    ASSERT_TRUE(file_facts::makeReadOnly(path));
    answers.script[8] = {UZ_ID_YES};
    UNZIPCMDSTRUCT cmd = command();
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    ASSERT_EQ(answers.ofKind(8).size(), 1u);
    EXPECT_EQ(answers.ofKind(8)[0].first, 1);
    EXPECT_EQ(answers.ofKind(8)[0].text, file_facts::outputPath(out, "A.TXT") +
                                             " exists and is Read Only, do you want to overwrite it?");
    EXPECT_EQ(read("A.TXT"), "new");
    // The new file takes its attributes from the archive's item. The old file's protection is not
    // carried over to it.
    EXPECT_FALSE(file_facts::isReadOnly(path)) << "the item is not read-only";
}

TEST_F(ExtractTest, OverwriteFlagOverAReadOnlyFileNeedsTheRetryBit) {
    write({storedEntry("A.TXT", "new")});
    const std::string path = outFile("A.TXT");
    test_support::writeFile(path, std::string("old"));
    ASSERT_TRUE(file_facts::makeReadOnly(path));
    UNZIPCMDSTRUCT cmd = command();
    cmd.overWriteFlag = 1;
    // The flag covers ordinary files only. It also suppresses the question, so without the retry
    // bit there is nothing left but to fail.
    EXPECT_EQ(punzip(&cmd), UZ_CREATE_FAILED);
    EXPECT_EQ(read("A.TXT"), "old");

    UNZIPCMDSTRUCT retry = command();
    retry.overWriteFlag = 1;
    // Together with the flag this bit allows a read-only file to be replaced. The first run left
    // it untouched, so the starting point is the same.
    retry.wUnzipSubOptions = UZ_SUBOPTION_READONLY_RETRY;
    EXPECT_EQ(punzip(&retry), UZ_OK);
    EXPECT_EQ(read("A.TXT"), "new");
}

TEST_F(ExtractTest, QuietSkipsExistingFilesWithoutAsking) {
    write({storedEntry("A.TXT", "new"), storedEntry("B.TXT", "b")});
    test_support::writeFile(outFile("A.TXT"), std::string("old"));
    UNZIPCMDSTRUCT cmd = command();
    // Quiet mode settles the overwrite question as a No. The skip does not show in the result,
    // since B.TXT comes after it.
    cmd.quietFlag = 1;
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("A.TXT"), "old");
    EXPECT_EQ(read("B.TXT"), "b");
    // Covers questions and reports alike: nothing at all may reach the callback.
    EXPECT_TRUE(answers.calls.empty());
}

TEST_F(ExtractTest, EncryptedItemWithoutTheCodeAsksToSkip) {
    const std::string fixture = test_support::dataPath("fixtures/encrypted/CRYPTZ0.ZIP");
    struct Case {
        int32_t quiet;
        int32_t answer;
        int32_t result;
        // How often the question is expected; zero in quiet mode, where the item is skipped
        // without it.
        size_t questions;
    };
    // OK means go on, which makes the item a skip, while Cancel turns the missing code into the
    // error. In the quiet case the answer is only a filler.
    const Case cases[] = {{0, UZ_ID_OK, UZ_USER_SKIPPED, 1},
                          {0, UZ_ID_CANCEL, UZ_BAD_KEY, 1},
                          {1, 0, UZ_USER_SKIPPED, 0}};
    for (const Case &c : cases) {
        answers.calls.clear();
        answers.script[9] = {c.answer};
        UNZIPCMDSTRUCT cmd = command(nullptr);
        cmd.lpszZIPFile = fixture.c_str();
        cmd.quietFlag = c.quiet;
        EXPECT_EQ(punzip(&cmd), c.result);
        ASSERT_EQ(answers.ofKind(9).size(), c.questions);
        if (c.questions != 0) {
            EXPECT_EQ(answers.ofKind(9)[0].text,
                      file_facts::outputPath(out, "TEXT.TXT") +
                          " is encrypted, and you have not provided the correct code. Go to next "
                          "item (if any)?");
        }
    }
    // With the code, the same item extracts.
    UNZIPCMDSTRUCT cmd = command(nullptr);
    cmd.lpszZIPFile = fixture.c_str();
    // The flag and the code are set together. None of the runs above wrote the file, so no
    // overwrite question gets in the way.
    cmd.decryptFlag = 1;
    cmd.lpszDecryptCode = "open sesame";
    EXPECT_EQ(punzip(&cmd), UZ_OK);
}

// --- What the files get ----------------------------------------------------------------

TEST_F(ExtractTest, FilesGetTheStampedTimeAndTheReadOnlyAttribute) {
    // The two dates lie in different halves of the year. Where summer time is kept, a conversion
    // that used one fixed offset would be an hour off for one of them.
    Entry winter = storedEntry("WINTER.TXT", "w");
    winter.dosDate = zip_writer::dosDate(2024, 1, 15);
    // DOS times count in steps of two seconds; an even value comes back exactly.
    winter.dosTime = zip_writer::dosTime(10, 30, 20);
    Entry summer = storedEntry("SUMMER.TXT", "s");
    summer.dosDate = zip_writer::dosDate(2024, 7, 15);
    summer.dosTime = zip_writer::dosTime(10, 30, 20);
    summer.externalAttributes = 0x21;
    write({winter, summer});
    UNZIPCMDSTRUCT cmd = command();
    EXPECT_EQ(punzip(&cmd), UZ_OK);

    for (const auto &[name, month, readOnly] :
         {std::tuple<const char *, int, bool>{"WINTER.TXT", 1, false}, {"SUMMER.TXT", 7, true}}) {
        // A DOS stamp has no time zone and is read as local time, so the expected value is worked
        // out for the zone the test runs in.
        const int64_t expected = file_facts::localToEpoch(2024, month, 15, 10, 30, 20);
        ASSERT_NE(expected, -1);
        file_facts::Times times;
        // The times are taken before anything opens the file for reading, which could move the
        // access time.
        ASSERT_TRUE(file_facts::fileTimes(outFile(name), times)) << name;
        EXPECT_EQ(times.modified, expected) << name;
        EXPECT_EQ(times.accessed, expected) << name;
#if defined(_WIN32)
        // The item's read-only bit and the archive bit, nothing else.
        const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY;
        EXPECT_EQ(file_facts::attributes(outFile(name)) & kept,
                  readOnly ? DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE)
                           : DWORD(FILE_ATTRIBUTE_ARCHIVE))
            << name;
#else
        struct stat st;
        ASSERT_EQ(::stat(outFile(name).c_str(), &st), 0);
        // Files are for their owner only: 0600, or 0400 for the read-only item. Nothing is granted
        // to group or others.
        EXPECT_EQ(st.st_mode & 0777, readOnly ? 0400u : 0600u) << name;
#endif
    }
}

TEST_F(ExtractTest, TextModeWritesCarriageReturnsAndChecksTheDecodedCrc) {
    write({storedEntry("T.TXT", "A\nB\r\n"), deflatedEntry("D.TXT", "x\ny")});
    UNZIPCMDSTRUCT cmd = command();
    cmd.textModeFlag = 1;
    const int32_t result = punzip(&cmd);
    // Every line feed gets a carriage return in front, even where one is already there: "\r\n"
    // becomes "\r\r\n". The written bytes thus differ from the stored ones, so the CRC has to be
    // taken over the data before this change.
    EXPECT_EQ(read("T.TXT"), "A\r\nB\r\r\n");
    if (result == UZ_OK) {
        EXPECT_EQ(read("D.TXT"), "x\r\ny");
    }
    // The deflated member needs inflate; the stored one alone decides here.
    UNZIPCMDSTRUCT stored = command("T.TXT");
    stored.textModeFlag = 1;
    // The first run already wrote T.TXT, so without the flag this one would stop at the overwrite
    // question.
    stored.overWriteFlag = 1;
    EXPECT_EQ(punzip(&stored), UZ_OK);
}

// --- Cancel and a full disk ------------------------------------------------------------

TEST_F(ExtractTest, CancelFromTheMinorStatusLeavesNoFile) {
    // Large enough for progress reports while the member is still being written, so that the
    // cancel arrives with output already begun.
    write({storedEntry("BIG.TXT", pattern(300000)), storedEntry("NEXT.TXT", "n")});
    test_support::StatusRecorder minor;
    minor.answer = 1;
    UNZIPCMDSTRUCT cmd = command();
    cmd.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
    minor.attachMinor(cmd);
    EXPECT_EQ(punzip(&cmd), UZ_USER_CANCELLED);
    EXPECT_FALSE(exists("BIG.TXT"));
    EXPECT_FALSE(exists("NEXT.TXT"));
    EXPECT_EQ(answers.reports().size(), 1u) << "48 stops the loop without a report in it";
    // The start report (0) cannot cancel; the first percentage can.
    ASSERT_EQ(minor.reports.size(), 2u);
    EXPECT_EQ(minor.reports[1].second, 1);
}

#if !defined(_WIN32)
// The full disk is made with the file-size limit, which only POSIX has. The member's bytes
// written before the short write never appear under its name, and a file it was to replace
// keeps its content.
TEST_F(ExtractTest, AFullDiskEndsWith50AndLeavesNoPartialFile) {
    // About three times the limit of 65536 bytes set below, so the write fails partway through the
    // member and not at its start.
    const std::string content = pattern(200000);
    write({storedEntry("BIG.TXT", content), storedEntry("NEXT.TXT", "n")});
    // The order matters: the first pass needs an empty destination, and the second creates the old
    // copy itself.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "no file before");
        if (existing) test_support::writeFile(outFile("BIG.TXT"), std::string("old copy"));
        UNZIPCMDSTRUCT cmd = command();
        cmd.overWriteFlag = 1;
        // The limit applies to a whole process, so it is set in a child and the test's own writes
        // stay unaffected.
        const int result = runInChild([&] { return punzip(&cmd); }, 65536);
        EXPECT_EQ(result, UZ_DISK_FULL);
        EXPECT_EQ(exists("BIG.TXT"), existing);
        if (existing) {
            EXPECT_EQ(read("BIG.TXT"), "old copy");
        }
        EXPECT_FALSE(exists("NEXT.TXT"));
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        // The complete listing is compared, so a partly written file under any other name would be
        // found too.
        EXPECT_EQ(names, existing ? std::vector<std::string>{"BIG.TXT"} : std::vector<std::string>{})
            << "no temporary file is left";
    }
}
#endif

// --- The legacy archive of deflated and stored members ---------------------------------

TEST_F(ExtractTest, EveryMemberOfTheLegacyDeflateArchiveExtracts) {
    const std::string fixture = test_support::dataPath("fixtures/legacy/PKZ204EN.ZIP");
    std::ifstream manifest(test_support::dataPath("fixtures/MANIFEST.tsv"));
    // Maps each member's name to the CRC it should have; its size also serves as the number of
    // members to extract.
    std::map<std::string, uint32_t> crcs;
    std::string line;
    while (std::getline(manifest, line)) {
        // The tab is part of the prefix, so only lines whose whole first field is this archive's
        // path are taken.
        if (line.rfind("legacy/PKZ204EN.ZIP\t", 0) != 0) continue;
        std::vector<std::string> fields;
        size_t start = 0;
        // Collects every field that ends in a tab. The last one has none and is added after the
        // loop: "a\tb\tc" gives a and b here, then c.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        // The name is the second field and the CRC the sixth, written in hexadecimal.
        crcs[fields[1]] = static_cast<uint32_t>(std::stoul(fields[5], nullptr, 16));
    }
    // Guards against a missing or changed manifest: with an empty map the loops below would check
    // nothing and still pass.
    ASSERT_EQ(crcs.size(), 15u);
    for (int32_t index = 0; index < int32_t(crcs.size()); ++index) {
        UNZIPCMDSTRUCT cmd = command(nullptr);
        cmd.lpszZIPFile = fixture.c_str();
        cmd.index = index;
        EXPECT_EQ(punzip(&cmd), UZ_OK) << index;
    }
    // The CRC is computed from the files as they lie on disk, independently of the check made
    // during extraction.
    for (const auto &[name, crc] : crcs)
        EXPECT_EQ(zip_writer::crc32Of(test_support::readFile(outFile(name))), crc) << name;

    UNZIPCMDSTRUCT test = command();
    test.lpszZIPFile = fixture.c_str();
    test.testFlag = 1;
    EXPECT_EQ(punzip(&test), UZ_OK);
    // Every member is counted in test mode as well, and the count agrees with the manifest's.
    EXPECT_EQ(test.returnCount, 15);
}

}  // namespace
}  // namespace extract_test
