// Selection by item list: the 8.3 matching, every entry form over a tree of items, and the
// freshen and update tests against real files with real times.
#include <filesystem>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "archive_fixture.h"
#include "platform/files.h"
#include "platform/separator.h"

namespace archive_test {
namespace {

using namespace zip_writer;
using Names = std::vector<std::string>;

// The name starts after the last "/", "\" or ":", so "dir/" leaves nothing. What remains is split
// at its last dot, and the base is cut to 8 characters and the extension to 3: "LONGFILENAME.HTML"
// gives "LONGFILE.HTM", while "A.B.TXT" keeps its base "A.B" whole. With an empty base the
// extension is still cut, so ".profile" gives ".pro". Wildcards count as ordinary characters,
// since patterns pass through the same cut.
TEST(FileNamePart, CutsTheFinalComponentTo83) {
    const std::pair<const char *, const char *> cases[] = {
        {"DOCS/README.TXT", "README.TXT"}, {"LONGFILENAME.HTML", "LONGFILE.HTM"},
        {"A.B.TXT", "A.B.TXT"},             {"dir/", ""},
        {"dir\\", ""},                      {"", ""},
        {"C:FILE.TXT", "FILE.TXT"},         {"a\\b.txt", "b.txt"},
        {"NOEXT", "NOEXT"},                 {"VERYLONGNAME", "VERYLONG"},
        {"x/.profile", ".pro"},             {"*.*", "*.*"},
    };
    for (const auto &[path, part] : cases) EXPECT_EQ(archive::fileNamePart(path), part) << path;
}

// Base and extension are matched separately, and here the extension is what follows the first dot,
// up to the next one. That is why "A.B.TXT" matches "*.B" and not "*.TXT", although fileNamePart
// splits it at the last dot. A pattern without an extension takes only names without one, apart
// from "*.*", which takes any name that is not empty. The pattern's base is cut to 8 as well, so
// "LONGFILEXYZ.HTM" matches "LONGFILE.HTM".
TEST(MatchName, PatternsIn83Style) {
    struct Case {
        const char *name;
        const char *pattern;
        bool match;
    };
    // "A*B.TXT" matches "AXY.TXT" because a star ends the comparison of its part and the "B" after
    // it is ignored. A "?" needs a character to stand for, so "AB?.TXT" refuses "AB.TXT". "A."
    // equals "A", both having an empty extension.
    const Case cases[] = {
        {"README.TXT", "*.TXT", true},  {"README", "*", true},
        {"README.TXT", "*", false},     {"README", "README.*", false},
        {"README.TXT", "README.*", true}, {"AXY.TXT", "A*B.TXT", true},
        {"AB.TXT", "AB?.TXT", false},   {"ABC.TXT", "AB?.TXT", true},
        {"A.B.TXT", "*.TXT", false},    {"A.B.TXT", "*.B", true},
        {"LONGFILE.HTM", "LONGFILE.HTM", true}, {"LONGFILE.HTM", "LONGFILEXYZ.HTM", true},
        {"readme.txt", "README.TXT", true}, {"A.TXT", "", false},
        {"", "*.*", false},             {"ANYTHING", "*.*", true},
        {"A.TX", "A.TXT", false},       {"A", "A.", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(archive::matchName83(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
    // One part alone follows the same rules: text after the star is not looked at, and an empty
    // name fails even against "*". This is also why "README" does not match "README.*" above: its
    // extension is empty.
    EXPECT_TRUE(archive::matchNamePart("ANY", "*X"));
    EXPECT_FALSE(archive::matchNamePart("", "*"));
    EXPECT_FALSE(archive::matchNamePart("A", ""));
    EXPECT_TRUE(archive::matchNamePart("abc", "A?C"));
    EXPECT_FALSE(archive::matchNamePart("AB", "A?C"));
}

// The packed value holds the DOS date in the upper 16 bits and the DOS time in the lower 16, so
// two values compare as times do. Years outside 1980 to 2107 are clamped to the first or the last
// moment the format can hold, instead of wrapping into a wrong year.
TEST(DateTimes, PackingAndTheDigitsOfTheDateText) {
    // The lower limit is 1980-01-01 00:00:00: year 0, month 1 shifted left by 5 is 0x20, plus day
    // 1 gives 0x0021 for the date and 0 for the time.
    EXPECT_EQ(archive::packDateTime(1979, 12, 31, 23, 59, 59), 0x00210000u);
    EXPECT_EQ(archive::packDateTime(1980, 1, 1, 0, 0, 0), 0x00210000u);
    // DOS time counts in steps of two seconds, so second 31 is stored as 30.
    EXPECT_EQ(archive::packDateTime(2024, 7, 9, 13, 45, 31),
              (uint32_t(dosDate(2024, 7, 9)) << 16) | dosTime(13, 45, 30));
    // Year 127, month 12 and day 31 give 0xFF9F; 23:59 and 58 / 2 = 29 give 0xBF7D.
    EXPECT_EQ(archive::packDateTime(2107, 12, 31, 23, 59, 58), 0xFF9FBF7Du);
    EXPECT_EQ(archive::packDateTime(2300, 1, 1, 0, 0, 0), 0xFF9FBF7Du);
    // The text is twelve digits in the order month, day, year, hour, minute, second. A two-digit
    // year of 80 or 99 lies in the 1900s, one of 00 or 24 in the 2000s.
    EXPECT_EQ(archive::parseItemDateText("070924134500"), archive::packDateTime(2024, 7, 9, 13, 45, 0));
    EXPECT_EQ(archive::parseItemDateText("010180000000"), archive::packDateTime(1980, 1, 1, 0, 0, 0));
    // Second 60 and, in the next case, hour 24 are still accepted; one more of either is refused
    // below.
    EXPECT_EQ(archive::parseItemDateText("123199235960"), archive::packDateTime(1999, 12, 31, 23, 59, 60));
    EXPECT_EQ(archive::parseItemDateText("010100240000"), archive::packDateTime(2000, 1, 1, 24, 0, 0));
    // Refused in turn: month 13, month 0, day 32, hour 25, minute 60, second 61, ten digits,
    // thirteen digits, twelve characters that are not all digits, and no text. The result 0 cannot
    // be mistaken for a date, because the smallest packed value is 0x00210000.
    for (const char *bad : {"130101000000", "000101000000", "013201000000", "010100250000",
                            "010100006000", "010100000061", "0101000000", "0101000000000",
                            "01/01/00 000", ""})
        EXPECT_EQ(archive::parseItemDateText(bad), 0u) << bad;
}

// Fixture with one archive of items at several depths. A test sets the fields below as needed and
// then calls select, which copies them into the command record on each call; a test that needs
// another archive replaces path.
class SelectionTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        Archive a;
        // These top-level names exercise the 8.3 rule: no extension, two dots, and a base and
        // extension longer than 8 and 3.
        for (const char *name : {"README", "README.TXT", "A.TXT", "AB.TXT", "AXY.TXT", "A.B.TXT",
                                 "LONGFILENAME.HTML"})
            a.entries.push_back(storedEntry(name, name));
        a.entries.push_back(directoryEntry("docs/"));
        a.entries.push_back(storedEntry("docs/a.txt", "a"));
        a.entries.push_back(directoryEntry("docs/sub/"));
        a.entries.push_back(storedEntry("docs/sub/b.txt", "b"));
        // "docs/sub/deep/" has no directory item of its own, so a selection can return this file
        // but not its directory.
        a.entries.push_back(storedEntry("docs/sub/deep/c.txt", "c"));
        a.entries.push_back(storedEntry("other/a.txt", "o"));
        // With attribute 0x08 the item stays out of every selection tested here: neither "*.*" nor
        // its own name brings it back.
        Entry label = storedEntry("DISK.001", "");
        label.externalAttributes = 0x08;
        a.entries.push_back(label);
        Entry notDir = storedEntry("other/big.dir", "d");
        notDir.externalAttributes = 0x10;  // the attribute alone makes no directory item
        a.entries.push_back(notDir);
        path = write("tree.zip", a);
    }

    // Function 3, then function 4 until it ends: the count and the names selected. The list
    // is written with "/" between directories (see itemList).
    Names select(const std::string &list, bool recurse = false, bool noDirectoryItems = false,
                 int32_t *count = nullptr) {
        // The record only points at this text, so the string has to outlive the calls made with
        // it.
        const std::string spelled = itemList(list);
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(3, path.c_str());
        cmd.lpszFilespec = spelled.c_str();
        cmd.recurseFlag = recurse;
        cmd.noDirectoryItemsFlag = noDirectoryItems;
        // An empty destination is passed as a null pointer, meaning none given. The two are
        // different errors, as ErrorsOfTheCommandRecord shows, so the empty string itself cannot
        // be tested through select.
        cmd.lpszDestination = destination.empty() ? nullptr : destination.c_str();
        cmd.freshenFlag = freshen;
        cmd.updateFlag = update;
        cmd.noDirectoryNamesFlag = junkPaths;
        EXPECT_EQ(call(cmd), 0);
        if (count) *count = cmd.returnCount;
        // Function 4 writes each selected item here, one per call. The same record goes on from
        // function 3, so both calls see the same list and flags.
        ZINFOSTRUCT info{};
        cmd.zInfo = &info;
        cmd.Function = 4;
        Names names;
        while (call(cmd) == 0) names.emplace_back(info.szFileName);
        // The loop ends on any result but 0, so the number of names is held against the record's
        // count: a listing that broke off early would otherwise look like a short selection.
        EXPECT_EQ(int32_t(names.size()), cmd.returnCount) << spelled;
        return names;
    }

    // The names as the selection leaves them in the record (see selectedName).
    static Names selected(Names names) {
        for (std::string &name : names) name = selectedName(name);
        return names;
    }

    // The archive that select opens. The fields below start out as a plain selection: no
    // destination, no time test, directory names kept.
    std::string path;
    std::string destination;
    bool freshen = false, update = false, junkPaths = false;
};

// Results come in the order of the archive, not of the list. An entry without a directory matches
// base names at any depth, with or without recursion; recursion matters only to entries that name
// a directory, which otherwise take just what lies directly in it.
TEST_F(SelectionTest, EveryEntryForm) {
    // "A.B.TXT" is missing on purpose: its extension for matching is "B".
    const Names allTxt = {"README.TXT", "A.TXT", "AB.TXT", "AXY.TXT", "docs/a.txt",
                          "docs/sub/b.txt", "docs/sub/deep/c.txt", "other/a.txt"};
    // The directory items and the 0x08 item are left out; "other/big.dir" belongs here as a file,
    // whatever its attribute says.
    const Names allFiles = {"README", "README.TXT", "A.TXT", "AB.TXT", "AXY.TXT", "A.B.TXT",
                            "LONGFILENAME.HTML", "docs/a.txt", "docs/sub/b.txt",
                            "docs/sub/deep/c.txt", "other/a.txt", "other/big.dir"};
    struct Case {
        const char *itemList;
        bool recurse;
        bool noDirectoryItems;
        Names selected;
    };
    // Some pairs differ in one flag only: "docs/" without recursion stops at docs/a.txt and leaves
    // out even the item "docs/sub/", with recursion it goes down to c.txt. Lists of several
    // entries are split at spaces, and a doubled space makes no empty entry.
    const std::vector<Case> cases = {
        {"*.TXT", false, false, allTxt},
        {"*.txt", true, false, allTxt},
        {"*", false, false, {"README"}},
        {"README.*", false, false, {"README.TXT"}},
        {"A*B.TXT", false, false, {"AB.TXT", "AXY.TXT"}},
        {"AB?.TXT", false, false, {}},
        {"*.B", false, false, {"A.B.TXT"}},
        {"LONGFILE.HTM", false, false, {"LONGFILENAME.HTML"}},
        {"LONGFILEXYZ.HTM", false, false, {"LONGFILENAME.HTML"}},
        {"docs/", false, false, {"docs/", "docs/a.txt"}},
        {"DOCS/", true, false,
         {"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt", "docs/sub/deep/c.txt"}},
        {"docs/sub/", false, false, {"docs/sub/", "docs/sub/b.txt"}},
        {"docs/*.*", false, false, {"docs/", "docs/a.txt"}},
        {"docs/*.*", true, false,
         {"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt", "docs/sub/deep/c.txt"}},
        // A pattern after a directory also selects that directory's own item.
        {"docs/sub/*.txt", false, false, {"docs/sub/", "docs/sub/b.txt"}},
        {"docs/sub/*.txt", true, false, {"docs/sub/", "docs/sub/b.txt", "docs/sub/deep/c.txt"}},
        {"docs/*.*", true, true, {"docs/a.txt", "docs/sub/b.txt", "docs/sub/deep/c.txt"}},
        // The other separator is an ordinary character: no base name holds it.
        {"docs\\*.txt", false, false, {}},
        {"*.*", false, true, allFiles},
        {"a.txt b.txt", false, false, {"A.TXT", "docs/a.txt", "docs/sub/b.txt", "other/a.txt"}},
        {"x.txt  a.txt", false, false, {"A.TXT", "docs/a.txt", "other/a.txt"}},
        {"DISK001 DISK.001 DISK*", false, false, {}},
        {"*.DIR", false, false, {"other/big.dir"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(select(c.itemList, c.recurse, c.noDirectoryItems), selected(c.selected))
            << c.itemList << (c.recurse ? " -r" : "") << (c.noDirectoryItems ? " -D" : "");
    // The two more are "docs/" and "docs/sub/". "*.*" selects directory items too unless the flag
    // forbids it, although matchName83 refuses an empty name for that pattern.
    Names everything = select("*.*");
    EXPECT_EQ(everything.size(), allFiles.size() + 2);
}

// Letters outside ASCII: Windows upper-cases and compares them in the system code page (here
// Windows-1252, where E9 is the small e with acute and C9 its capital); POSIX upper-cases ASCII
// letters only, whatever the locale, so there a name matches such a letter only as spelled.
TEST_F(SelectionTest, LettersBeyondAsciiFollowThePlatformsLetterCase) {
#if defined(_WIN32)
    // In another code page the same bytes would be other letters, with other capitals or none.
    if (GetACP() != 1252) GTEST_SKIP() << "the cases are written in Windows-1252";
    const bool folded = true;
#else
    const bool folded = false;
#endif
    Archive a;
    for (const char *name : {"caf\xe9.txt", "docs/na\xefve.txt", "plain.txt"})
        a.entries.push_back(storedEntry(name, name));
    path = write("accents.zip", a);
    // The "CAF?.TXT" case holds on every platform, since "?" takes the byte without regard to
    // letter case. The others in capitals need E9 and C9, or EF and CF, to be folded together.
    const std::pair<const char *, Names> cases[] = {
        {"caf\xe9.txt", {"caf\xe9.txt"}},
        {"CAF\xc9.TXT", folded ? Names{"caf\xe9.txt"} : Names{}},
        {"NA\xcfVE.*", folded ? Names{"docs/na\xefve.txt"} : Names{}},
        {"DOCS/NA\xcfVE.TXT", folded ? Names{"docs/na\xefve.txt"} : Names{}},
        {"CAF?.TXT", {"caf\xe9.txt"}},
    };
    for (const auto &[list, names] : cases) EXPECT_EQ(select(list), selected(names)) << list;
}

// "?" stands for one character. In a double-byte code page (Windows with code page 932, as
// tests/windows/run.sh runs this test a second time) a lead byte and its trail byte are one
// character; everywhere else every byte is one.
TEST_F(SelectionTest, AQuestionMarkStandsForOneCharacterOfTheCodePage) {
#if defined(_WIN32)
    // The lead byte test asks the system code page, the one matching is expected to follow.
    const bool doubleByte = IsDBCSLeadByte(0x82) != 0;
#else
    const bool doubleByte = false;
#endif
    // 82 A0 is one character in code page 932, two bytes in any other.
    const std::string wide = "A\x82\xa0" "C";
    // The literals around this table are split before "C" because C is a hexadecimal digit and
    // would otherwise be read as part of the escape \xa0. "A?" fails either way: after one more
    // character "C" is left over in a double-byte code page, and A0 and "C" in any other.
    const struct {
        const char *pattern;
        bool matchesDoubleByte;
        bool matchesSingleByte;
    } cases[] = {
        {"A?C", true, false},
        {"A??C", false, true},
        {"??C", true, false},
        {"A?", false, false},
        {"A*", true, true},
        {"A\x82\xa0" "C", true, true},
        {"?\x82\xa0" "C", true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(archive::matchNamePart(wide, c.pattern),
                  doubleByte ? c.matchesDoubleByte : c.matchesSingleByte)
            << c.pattern << (doubleByte ? " (double-byte code page)" : "");
    // The same through the 8.3 rule: the base and extension are cut in bytes, as stored.
    EXPECT_EQ(archive::matchName83(wide + ".TXT", "A?C.TXT"), doubleByte);
}

// None of the 400 generated names is in the tree, so getting "README" proves that the entry at the
// very end of the list was still read.
TEST_F(SelectionTest, ALongItemListHasNoLimit) {
    std::string list;
    for (int i = 0; i < 400; ++i) list += numberedName("n", i) + ".txt ";
    list += "readme";
    EXPECT_EQ(select(list), (Names{"README"}));
    // A directory of 600 letters and a base of 300 have to pass through matching without harm;
    // neither finds an item.
    std::string longEntry = "docs/" + std::string(600, 'q') + "/*.txt";
    EXPECT_TRUE(select(longEntry + " " + std::string(300, 'Z') + ".TXT").empty());
}

// These errors are found before any item is returned: each gives one report and result 47, or 4
// when memory runs out.
TEST_F(SelectionTest, ErrorsOfTheCommandRecord) {
    const std::string e = "Parvel UnZIP Error: Command syntax error (";
    struct Case {
        bool freshen, update;
        const char *destination;
        std::string report;
    };
    // The destination is checked in steps: a null pointer, then a text too short to be complete,
    // then one that does not start at a root. Each has its own text, and freshen and update share
    // them.
    const Case cases[] = {
        {true, false, nullptr, e + "Need destination path when updating or freshening)\n"},
        {false, true, "", e + "Destination path not complete)\n"},
        {true, false, "relative/dir", e + "Destination path must include drive letter)\n"},
#if defined(_WIN32)
        // A destination there names its drive: a letter and a colon.
        {true, false, "C", e + "Destination path not complete)\n"},
        {false, true, "/rooted/dir", e + "Destination path must include drive letter)\n"},
        {true, false, "\\\\server\\share", e + "Destination path must include drive letter)\n"},
#endif
    };
    for (const Case &c : cases) {
        // The module keeps state between calls, so each case starts afresh and cannot be answered
        // from the one before.
        resetArchiveState();
        prompts.calls.clear();
        ZINFOSTRUCT info{};
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(4, path.c_str());
        cmd.zInfo = &info;
        cmd.lpszFilespec = "*.*";
        cmd.freshenFlag = c.freshen;
        cmd.updateFlag = c.update;
        cmd.lpszDestination = c.destination;
        EXPECT_EQ(call(cmd), 47);
        EXPECT_EQ(prompts.reports(), (std::vector<std::string>{c.report}));
        // Counting then finds nothing, and succeeds: the error was reported once.
        prompts.calls.clear();
        cmd.Function = 3;
        EXPECT_EQ(call(cmd), 0);
        EXPECT_EQ(cmd.returnCount, 0);
        // The reports were cleared just before this call, so the one counted here was made while
        // counting.
        EXPECT_EQ(prompts.reports().size(), 1u);
    }
    // The remaining errors need no destination: first a record whose list was not set, then one
    // without a place to return the item.
    ZINFOSTRUCT info{};
    UNZIPCMDSTRUCT cmd = test_support::makeCommand(4, path.c_str());
    cmd.zInfo = &info;
    prompts.calls.clear();
    EXPECT_EQ(call(cmd), 47);
    EXPECT_EQ(prompts.reports(), (std::vector<std::string>{e + "ZIP filename or filespec not provided)\n"}));
    cmd.lpszFilespec = "*.*";
    cmd.zInfo = nullptr;
    prompts.calls.clear();
    EXPECT_EQ(call(cmd), 47);
    EXPECT_EQ(prompts.reports(), (std::vector<std::string>{e + "UNZIP command structure not provided)\n"}));
    cmd.zInfo = &info;
    // The record is complete again, so the only thing left to fail is the memory for the item
    // list.
    archive::failNextAllocation(archive::Allocation::ItemList);
    prompts.calls.clear();
    EXPECT_EQ(call(cmd), 4);
    EXPECT_EQ(prompts.reports(),
              (std::vector<std::string>{"Parvel UnZIP Error: Out of memory (Error allocating memory "
                                        "from local heap)\n"}));
}

// Adds a destination directory whose files are older than, newer than or as old as the items. All
// items carry the time 2020-06-01 12:00:00, so the file's time alone decides each case.
class FreshenTest : public SelectionTest {
protected:
    void SetUp() override {
        // Calls the base fixture directly and skips SelectionTest's own SetUp, whose tree of items
        // is not wanted here.
        ArchiveTest::SetUp();
        Archive a;
        for (const char *name : {"old.txt", "new.txt", "same.txt", "absent.txt", "sub/deep.txt",
                                 "Mixed.Case.txt", "fifo.txt"}) {
            Entry e = storedEntry(name, "content");
            e.dosDate = dosDate(2020, 6, 1);
            e.dosTime = dosTime(12, 0, 0);
            a.entries.push_back(e);
        }
        path = write("items.zip", a);
        destination = dir.file("dest");
        // The directories have to exist before touch writes into them. "absent.txt" gets no file,
        // which is its case.
        std::filesystem::create_directories(destination + "/sub");
        touch("old.txt", 2019, 1, 1, 0, 0, 0);
        touch("new.txt", 2022, 1, 1, 0, 0, 0);
        touch("same.txt", 2020, 6, 1, 12, 0, 30);  // the same minute as the item
        touch("sub/deep.txt", 2019, 5, 5, 5, 5, 5);
        touch("Mixed.Case.txt", 2019, 5, 5, 5, 5, 5);
        // No item has this path. It is what "sub/deep.txt" is compared with once directory names
        // are dropped.
        touch("deep.txt", 2021, 1, 1, 0, 0, 0);
#if defined(_WIN32)
        // Windows has no FIFOs: a directory of the item's name is what is in the way there.
        ASSERT_TRUE(test_support::makeDirectory(destination + "/fifo.txt"));
#else
        // A FIFO is never opened (it would block): the item counts as having no file.
        test_support::runPython("import os\nos.mkfifo(r'" + destination + "/fifo.txt')\n");
#endif
    }
    // Writes the file first and sets its time afterwards, because writing would set the time to
    // now. The parts are local time, as DOS times in an archive carry no time zone.
    void touch(const std::string &name, int y, int mo, int d, int h, int mi, int s) {
        std::string file = destination + "/" + name;
        test_support::writeFile(file, std::string("existing"));
        int64_t epoch = 0;
        ASSERT_TRUE(platform::localTimeToEpoch(y, mo, d, h, mi, s, epoch));
        ASSERT_TRUE(platform::setFileTime(file, epoch));
    }
};

// Left out are "new.txt" as newer, "same.txt" as equal to the minute, and "absent.txt" and
// "fifo.txt", which count as having no file to freshen.
TEST_F(FreshenTest, FreshenTakesOnlyOlderExistingFiles) {
    freshen = true;
    EXPECT_EQ(select("*.*"), selected({"old.txt", "sub/deep.txt", "Mixed.Case.txt"}));
    // With the destination written with a trailing separator, the same.
    destination += platform::kSeparator;
    EXPECT_EQ(select("*.*"), selected({"old.txt", "sub/deep.txt", "Mixed.Case.txt"}));
}

// Compared with freshen, this adds just the two items without a file; an existing file still has
// to be older than its item.
TEST_F(FreshenTest, UpdateAlsoTakesMissingOnes) {
    update = true;
    EXPECT_EQ(select("*.*"),
              selected({"old.txt", "absent.txt", "sub/deep.txt", "Mixed.Case.txt", "fifo.txt"}));
}

TEST_F(FreshenTest, WithoutDirectoryNamesTheFileIsLookedForAtTheTop) {
    freshen = true;
    junkPaths = true;
    // sub/deep.txt is compared with dest/deep.txt, which is newer.
    EXPECT_EQ(select("*.*"), (Names{"old.txt", "Mixed.Case.txt"}));
    // The files are looked at again only from a fresh state, so the reset goes with the new time.
    // dest/deep.txt is now from 2018, older than the item, and "sub/deep.txt" joins the selection.
    resetArchiveState();
    touch("deep.txt", 2018, 1, 1, 0, 0, 0);
    EXPECT_EQ(select("*.*"), selected({"old.txt", "sub/deep.txt", "Mixed.Case.txt"}));
}

// The item is from 12:00:00. A file from 11:59:58 is only two seconds older but falls in the
// minute before, so the item counts as newer; a file from 12:00:00 or, as in SetUp, 12:00:30 does
// not.
TEST_F(FreshenTest, ANewerItemIsDecidedToTheMinute) {
    freshen = true;
    touch("same.txt", 2020, 6, 1, 11, 59, 58);
    EXPECT_EQ(select("same.txt"), (Names{"same.txt"}));
    resetArchiveState();
    touch("same.txt", 2020, 6, 1, 12, 0, 0);
    EXPECT_TRUE(select("same.txt").empty());
}

#if defined(_WIN32)
// File names ignore case there, and extraction writes its output in upper case: the existing
// file is found whatever the letter case of its name.
TEST_F(FreshenTest, TheExistingFileIsFoundInAnyLetterCase) {
    freshen = true;
    // Writing to "OLD.TXT" while "old.txt" exists would keep the old spelling, so the file is
    // removed first.
    ASSERT_TRUE(std::filesystem::remove(destination + "/old.txt"));
    touch("OLD.TXT", 2019, 1, 1, 0, 0, 0);
    EXPECT_EQ(select("old.txt"), (Names{"old.txt"}));
    resetArchiveState();
    // With the file now newer the item drops out, so the time compared is that of "OLD.TXT".
    touch("OLD.TXT", 2022, 1, 1, 0, 0, 0);
    EXPECT_TRUE(select("old.txt").empty());
}
#endif

}  // namespace
}  // namespace archive_test
