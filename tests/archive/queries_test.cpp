// The query function codes 1 to 7: what each fills in, the walk rules over archiveName, and
// every failure with its report.
#include <cstring>
#include <filesystem>

#include "archive_fixture.h"
#include "record/api/entry.h"
#include "record/report/settings.h"

namespace archive_test {
namespace {

using namespace zip_writer;

// Helpers for the tests that send function codes through the fixture's call(): a command for a
// path, and one sample archive whose item order, dates, attributes and comment the expected values
// below are worked out from.
class QueriesTest : public ArchiveTest {
protected:
    UNZIPCMDSTRUCT command(int32_t function, const std::string &path) {
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(function, path.c_str());
        return cmd;
    }
    // Writes sample.zip with three items in a fixed order: a deflated text in a folder, a stored
    // file at the top level, and a stored file with a 200-character name. The tests count on this
    // order and on the comment's 27 characters, so a change here moves expected values in several
    // of them.
    std::string sample() {
        Archive a;
        Entry text = deflatedEntry("docs/readme.txt", std::string(5000, 'r'));
        text.dosDate = dosDate(2024, 7, 9);
        text.dosTime = dosTime(13, 45, 30);
        // The low 16 bits are zero on purpose of the masking test: any low attribute bit that a
        // query reports for this item must come from somewhere other than this field.
        text.externalAttributes = 0x81A40000;
        // Just the flag bit is set. The walk test expects the compressed size to be exactly that
        // of the raw deflate data, with no room for an encryption header.
        text.flags = 0x0001;  // marked encrypted
        a.entries.push_back(text);
        Entry plain = storedEntry("top.bin", "0123456789");
        // A zero DOS date has month 0, day 0 and year 1980, which the walk must print as 00/00/80
        // instead of refusing it.
        plain.dosDate = 0;
        plain.dosTime = 0;
        plain.externalAttributes = 0x21;
        a.entries.push_back(plain);
        // Longer than the item record can hold, so the walk test sees the name cut to 127
        // characters and still terminated.
        a.entries.push_back(storedEntry(std::string(200, 'L'), "long"));
        a.comment = bytesOf("This is the archive comment");
        return write("sample.zip", a);
    }
};

// Function 1 counts the items and leaves a walk open on the path; the function 2 calls that follow
// step through that walk, one item per call, until they return 2.
TEST_F(QueriesTest, CountAndWalkFillTheItemRecord) {
    std::string path = sample();
    UNZIPCMDSTRUCT cmd = command(1, path);
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 3);

    ZINFOSTRUCT info;
    // A non-zero fill shows which bytes a call writes: the name field must come back zeroed to its
    // end, while the two bytes after the date text must keep 0x55.
    std::memset(&info, 0x55, sizeof info);
    cmd.Function = 2;
    cmd.zInfo = &info;
    cmd.returnCount = 77;
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 77);  // the walk went on: untouched
    EXPECT_EQ(+info.wIndex, 0);
    EXPECT_EQ(+info.dwUncompressedSize, 5000u);
    EXPECT_EQ(+info.dwCompressedSize, rawDeflate(bytesOf(std::string(5000, 'r'))).size());
    EXPECT_EQ(+info.wMethod, 8);
    EXPECT_EQ(+info.wHasPath, 1);
    EXPECT_EQ(+info.dwCrc32, crc32Of(bytesOf(std::string(5000, 'r'))));
    // The date is month/day/year and the 30 seconds are dropped. The text has 15 characters, so
    // its terminator sits at index 15 and indexes 16 and 17 are the untouched ones.
    EXPECT_STREQ(info.szDateTime, "07/09/24  13:45");
    EXPECT_EQ(uint8_t(info.szDateTime[16]), 0x55);  // the last two bytes are not written
    EXPECT_EQ(uint8_t(info.szDateTime[17]), 0x55);
    EXPECT_STREQ(info.szFileName, "docs/readme.txt");
    for (size_t i = std::strlen(info.szFileName); i < sizeof info.szFileName; ++i)
        ASSERT_EQ(info.szFileName[i], 0);
    EXPECT_EQ(+info.dwAttributes, 0x8000u);  // 0x81A40000 masked with 0x7FFF, then encrypted

    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(+info.wIndex, 1);
    EXPECT_STREQ(info.szDateTime, "00/00/80  00:00");
    EXPECT_EQ(+info.wHasPath, 0);
    // 0x21 passes the 0x7FFF mask unchanged, and without the encryption flag 0x8000 is not added.
    EXPECT_EQ(+info.dwAttributes, 0x21u);

    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(std::string(info.szFileName), std::string(127, 'L'));

    // Past the last item: 2, no report, the record untouched.
    ZINFOSTRUCT before = info;
    // Asked twice, because the end must be stable: a further call may not wrap round to item 0.
    EXPECT_EQ(call(cmd), 2);
    EXPECT_EQ(call(cmd), 2);
    EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
    EXPECT_TRUE(prompts.calls.empty());
}

// Function 7 looks an item up by its index and ends any walk in progress, but keeps the cached
// catalogue for the calls after it.
TEST_F(QueriesTest, ItemByIndexGivesTheWholeAttributesAndRestartsTheWalk) {
    std::string path = sample();
    ZINFOSTRUCT info{};
    UNZIPCMDSTRUCT cmd = command(7, path);
    cmd.zInfo = &info;
    cmd.index = 0;
    ASSERT_EQ(call(cmd), 0);
    // Unlike the walk, function 7 does not mask the attributes: 0x81A40000 with the encryption bit
    // 0x8000 added gives 0x81A48000.
    EXPECT_EQ(+info.dwAttributes, 0x81A48000u);
    EXPECT_EQ(+info.wIndex, 0);
    // The cleared name is what restarts the walk: the next function 2 finds no matching
    // archiveName and begins at item 0.
    EXPECT_TRUE(api::recordSession().archiveState.archiveName.empty());
    cmd.index = 2;
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(+info.wIndex, 2);

    // Function 2 after function 7 starts over at item 0 and counts again.
    cmd.Function = 2;
    // A value no count can have, so the 3 expected below must have been written by the new walk.
    cmd.returnCount = -5;
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(+info.wIndex, 0);
    EXPECT_EQ(cmd.returnCount, 3);
    EXPECT_STREQ(info.szFileName, "docs/readme.txt");
    // Two lookups and a new walk have shared one build of the directory.
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, 1u);

    // index equal to the count, and below 0.
    for (int32_t index : {3, -1, 65535}) {
        // Calls are cleared for each index so that the comparison sees one report. With three
        // items the valid indexes are 0 to 2, so 3 is the first one past the end.
        prompts.calls.clear();
        cmd.Function = 7;
        cmd.index = index;
        EXPECT_EQ(call(cmd), 25) << index;
        EXPECT_EQ(prompts.reports(),
                  (std::vector<std::string>{"Parvel UnZIP Error: Index out of bounds (Specified "
                                            "index is out of range)\n"}));
    }
}

// The walk is tied to the name in archiveName, not to the file's contents. Its position and the
// cached catalogue are separate: the position can survive while the catalogue is replaced.
TEST_F(QueriesTest, AWalkGoesOnWhileTheNameIsTheSame) {
    std::string path = sample();
    ZINFOSTRUCT info{};
    UNZIPCMDSTRUCT cmd = command(2, path);
    cmd.zInfo = &info;
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 3);  // a new walk
    // The file replaced in the middle of the walk is not looked at again.
    Archive other;
    other.entries.push_back(storedEntry("other.txt", "o"));
    write("sample.zip", other);
    ASSERT_EQ(call(cmd), 0);
    EXPECT_STREQ(info.szFileName, "top.bin");
    // Function 5 on the same path does not start a new walk either.
    UNZIPCMDSTRUCT five = command(5, path);
    EXPECT_EQ(call(five), 0);
    // The replacement archive has no comment, so 0 shows that function 5 read the new file and not
    // the cached one.
    EXPECT_EQ(five.returnCount, 0);
    // A marker: if the next call started a new walk it would overwrite this with the item count.
    cmd.returnCount = 99;
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 99);
    EXPECT_STREQ(info.szFileName, "other.txt");  // the stale cache was dropped: item 0
    EXPECT_EQ(+info.wIndex, 2);                   // numbering goes on from the walk
}

// For function 6 returnCount works both ways: on entry the most characters to copy, on return the
// number copied. It has to be set again before each call.
TEST_F(QueriesTest, CommentLengthAndComment) {
    std::string path = sample();
    UNZIPCMDSTRUCT cmd = command(5, path);
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 27);
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    cmd = command(6, path);
    cmd.lpszReturnString = buffer;
    // The limit leaves out the terminator, so the buffer needs one byte more than returnCount.
    // With 10, the text fills indexes 0 to 9, the zero goes to 10, and index 11 must still hold
    // 'x'.
    cmd.returnCount = 10;
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 10);
    EXPECT_STREQ(buffer, "This is th");
    EXPECT_EQ(buffer[11], 'x');
    // With a limit of 0 the call still succeeds and writes just the terminator.
    cmd.returnCount = 0;
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 0);
    EXPECT_STREQ(buffer, "");
    // 63 is the largest limit a 64-byte buffer allows; the comment is shorter, so the count comes
    // back as 27.
    cmd.returnCount = 63;
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 27);
    EXPECT_STREQ(buffer, "This is the archive comment");
}

// Runs functions 5 and 6 over the same bytes. Both must give the same result code, but the length
// reported and the number of characters copied can differ.
TEST_F(QueriesTest, CommentsAtTheLimitsAndCutShort) {
    char *buffer = new char[70000];
    struct Case {
        const char *what;
        Bytes bytes;
        int32_t lengthResult;
        int32_t length;
        int32_t copied;
    };
    std::vector<Case> cases;
    {
        Archive a;
        // The longest comment the search can get past: the record then starts 22 + 65534 = 65556
        // bytes before the end of the file. One byte more, as in the next case, puts it out of
        // reach.
        a.comment = Bytes(65534, 'c');
        cases.push_back({"65534 bytes", build(a), 0, 65534, 65534});
    }
    {
        Archive a;
        a.comment = Bytes(65535, 'c');
        cases.push_back({"65535 bytes: not found", build(a), 3, 0, 0});
    }
    {
        Archive a;
        a.comment = bytesOf("short");
        // Function 5 reports the length the record states, 500, while function 6 copies what the
        // file holds, 5 bytes.
        a.end.commentLength = 500;  // the file ends first
        cases.push_back({"cut by the end of the file", build(a), 0, 500, 5});
    }
    {
        Archive a;
        a.entries.push_back(storedEntry("a", "b"));
        // The search runs from the end of the file and meets this PK\x03 before the real record,
        // so the record is not found and both functions give 3.
        a.comment = bytesOf("holds PK\x03 in it");
        cases.push_back({"holding PK 03", build(a), 3, 0, 0});
    }
    {
        // A volume that starts with a central header: the comment queries search anyway.
        Bytes v = centralHeaderBytes(storedEntry("a", "b"), 0);
        // An archive without items, so what follows the central header is an end record with a
        // 3-byte comment.
        Archive tail;
        tail.comment = bytesOf("vol");
        Bytes rest = build(tail);
        v.insert(v.end(), rest.begin(), rest.end());
        cases.push_back({"volume starting with a central header", v, 0, 3, 3});
    }
    for (const Case &c : cases) {
        // Each case reuses the name c.zip, so the state left by the previous case has to go before
        // the next file is queried.
        resetArchiveState();
        prompts.calls.clear();
        std::string path = writeBytes("c.zip", c.bytes);
        // Zeroed so that strlen is defined and gives 0 in the cases where function 6 fails.
        std::memset(buffer, 0, 70000);
        UNZIPCMDSTRUCT cmd = command(5, path);
        EXPECT_EQ(call(cmd), c.lengthResult) << c.what;
        EXPECT_EQ(cmd.returnCount, c.length) << c.what;
        if (c.lengthResult != 0) {
            // Checked before function 6 runs, since its failure would add a report of its own to
            // the same list.
            EXPECT_EQ(prompts.reports(),
                      (std::vector<std::string>{"Parvel UnZIP Error: Zip file structure invalid "
                                                "(Can't understand ZIP file, structure problem)\n"}))
                << c.what;
        }
        cmd = command(6, path);
        cmd.lpszReturnString = buffer;
        // One less than the buffer's 70000 bytes, leaving room for the terminator.
        cmd.returnCount = 69999;
        EXPECT_EQ(call(cmd), c.lengthResult) << c.what;
        EXPECT_EQ(cmd.returnCount, c.copied) << c.what;
        EXPECT_EQ(std::strlen(buffer), size_t(c.copied)) << c.what;
    }
    delete[] buffer;
}

// Function 3 counts the matches of a filespec and function 4 then hands them out one by one from
// the first, even though the count has already gone through the directory.
TEST_F(QueriesTest, CountMatchesLeavesNoRecordAndRestartsTheWalk) {
    std::string path = sample();
    ZINFOSTRUCT mine{};
    UNZIPCMDSTRUCT cmd = command(3, path);
    cmd.zInfo = &mine;
    // Two patterns separated by a space, matched without regard to case or to the folder in front
    // of the name. The third item has no extension and matches neither, hence 2.
    cmd.lpszFilespec = "*.TXT *.BIN";
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 2);
    EXPECT_EQ(cmd.zInfo, nullptr);
    // Function 3 has set the pointer to null, so it must be supplied again before function 4 can
    // fill a record.
    cmd.zInfo = &mine;
    cmd.Function = 4;
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(std::string(mine.szFileName), selectedName("docs/readme.txt"));
    ASSERT_EQ(call(cmd), 0);
    EXPECT_STREQ(mine.szFileName, "top.bin");
    EXPECT_EQ(+mine.wIndex, 1);
    EXPECT_EQ(call(cmd), 2);
}

// One row of the failure table. The reports are compared as a whole list, in order, so an empty
// list means that the call must fail silently.
struct FailureCase {
    const char *what;
    int32_t function;
    const char *archive;  // "missing", "junk", "empty", "sample", "nothing" (no items)
    int32_t result;
    std::vector<std::string> reports;
    bool noZInfo = false;
    // Null stands for a filespec that was not given and "" for one given but empty; the two have
    // different result codes, 11 and 47.
    const char *filespec = nullptr;
};

TEST_F(QueriesTest, EveryFailureWithItsReport) {
    std::string sampleZip = sample();
    std::string missing = dir.file("missing.zip");
    std::string junk = writeBytes("junk.zip", Bytes(300, 'j'));
    std::string empty = writeBytes("empty.zip", {});
    // A valid archive with no items: it opens and counts without error, so function 2 fails only
    // when it looks for a first item.
    std::string nothing = write("nothing.zip", Archive{});
    // Turns a row's key into a path; a key that is not listed falls through to the sample archive.
    auto pathOf = [&](const std::string &which) {
        if (which == "missing") return missing;
        if (which == "junk") return junk;
        if (which == "empty") return empty;
        if (which == "nothing") return nothing;
        return sampleZip;
    };
    const std::string e = "Parvel UnZIP Error: ";
    // Function 2 on a file that is no archive reports twice where function 1 reports once, and
    // function 7 gives no report for a null zInfo or a missing file. These differences are part of
    // what is tested.
    std::vector<FailureCase> cases = {
        {"1 missing", 1, "missing", 9, {e + "File not found (No valid ZIP file indicated)\n"}},
        {"1 empty file", 1, "empty", 9, {e + "File not found (No valid ZIP file indicated)\n"}},
        {"1 not a zip", 1, "junk", 3, {e + "Zip file structure invalid (Problem reading ZIP file)\n"}},
        {"2 no zInfo", 2, "sample", 47, {e + "Command syntax error (UNZIP command structure not provided)\n"}, true},
        {"2 counting failed", 2, "junk", 3,
         {e + "Zip file structure invalid (Problem reading ZIP file)\n",
          e + "Zip file structure invalid (Problem reading ZIP file)\n"}},
        {"2 no items", 2, "nothing", 2, {e + "Unexpected end of zip file (No more items found)\n"}},
        {"3 no filespec", 3, "sample", 11, {e + "No files to test, extract, etc. (ZIP filename or filespec not provided)\n"}},
        {"3 empty filespec", 3, "sample", 47, {e + "No files to test, extract, etc. (ZIP filename or filespec empty)\n"}, false, ""},
        {"5 missing", 5, "missing", 9, {e + "File not found (Problem opening ZIP file)\n"}},
        {"5 not a zip", 5, "junk", 3, {e + "Zip file structure invalid (Can't understand ZIP file, structure problem)\n"}},
        {"6 missing", 6, "missing", 9, {e + "File not found (Problem opening ZIP file)\n"}},
        {"7 no zInfo", 7, "sample", 47, {}, true},
        {"7 missing", 7, "missing", 9, {}},
        {"7 not a zip", 7, "junk", 3, {e + "Zip file structure invalid (Can't understand ZIP file, structure problem)\n"}},
    };
    for (const FailureCase &c : cases) {
        resetArchiveState();
        prompts.calls.clear();
        std::string path = pathOf(c.archive);
        ZINFOSTRUCT info{};
        char buffer[32] = {};
        UNZIPCMDSTRUCT cmd = command(c.function, path);
        cmd.zInfo = c.noZInfo ? nullptr : &info;
        cmd.lpszFilespec = c.filespec;
        cmd.lpszReturnString = buffer;
        // Non-zero, so that the check for 0 after the call proves the failing function cleared it.
        cmd.returnCount = 31;
        EXPECT_EQ(call(cmd), c.result) << c.what;
        EXPECT_EQ(prompts.reports(), c.reports) << c.what;
        // Functions 1, 5 and 6 must zero the count on failure. Function 2 must as well, except
        // when it is refused with 47 for lack of zInfo, where the count is left unchecked.
        if (c.function == 1 || c.function == 5 || c.function == 6 ||
            (c.function == 2 && c.result != 47)) {
            EXPECT_EQ(cmd.returnCount, 0) << c.what;
        }
    }
}

// The result code is the same 9 as without the flag; quietFlag holds back just the message.
TEST_F(QueriesTest, QuietReportsAreNotShown) {
    const std::string missing = dir.file("missing.zip");
    UNZIPCMDSTRUCT cmd = command(1, missing);
    cmd.quietFlag = 1;
    EXPECT_EQ(call(cmd), 9);
    EXPECT_TRUE(prompts.calls.empty());
}

// No buffer is set on the command. The call is refused with 47 and the count of 100 is cleared, so
// a caller cannot take it for copied characters.
TEST_F(QueriesTest, CommentWithoutABufferIsRefused) {
    std::string path = sample();
    UNZIPCMDSTRUCT cmd = command(6, path);
    cmd.returnCount = 100;
    EXPECT_EQ(call(cmd), 47);
    EXPECT_EQ(cmd.returnCount, 0);
    EXPECT_EQ(prompts.reports(),
              (std::vector<std::string>{"Parvel UnZIP Error: Command syntax error \n"}));
}

TEST_F(QueriesTest, OverlongArchiveNamesAreRefused) {
    // The 1100 letters alone exceed the 1023 characters an archive name may have, so the result is
    // 47 and not the 9 of a missing file.
    std::string name = dir.path() + "/" + std::string(1100, 'a');
    UNZIPCMDSTRUCT cmd = command(1, name);
    EXPECT_EQ(call(cmd), 47);
    EXPECT_EQ(cmd.returnCount, 0);
    EXPECT_EQ(prompts.reports(),
              (std::vector<std::string>{
                  "Parvel UnZIP Error: Command syntax error (No valid ZIP file indicated)\n"}));
}

}  // namespace
}  // namespace archive_test

namespace archive_test {
namespace {

// The same operations through the public entry point, with the caller's own callback.
class EntryPointTest : public ArchiveTest {
protected:
    // Clears the session's own callback after the base set-up, so that messages reach prompts
    // through the callback each command carries.
    void SetUp() override {
        ArchiveTest::SetUp();
        api::recordSession().settings.messageDisplay = nullptr;
        api::recordSession().settings.messageDisplayData = 0;
    }
    UNZIPCMDSTRUCT command(int32_t function, const std::string &path) {
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(function, path.c_str());
        cmd.lpMessageDisplay = &Prompts::callback;
        // The callback gets the fixture's prompts back through this integer, so a command must not
        // be used after the fixture is gone.
        cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&prompts);
        return cmd;
    }
};

// One command structure goes through the seven codes in turn, so fields left by one call are input
// to the next.
TEST_F(EntryPointTest, CodesOneToSevenThroughPunzip) {
    Archive a;
    a.entries.push_back(storedEntry("one.txt", "1"));
    a.entries.push_back(storedEntry("two.dat", "22"));
    a.comment = bytesOf("hello");
    std::string path = write("e.zip", a);
    UNZIPCMDSTRUCT cmd = command(1, path);
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_EQ(cmd.returnCount, 2);
    ZINFOSTRUCT info{};
    cmd.Function = 2;
    cmd.zInfo = &info;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_STREQ(info.szFileName, "one.txt");
    cmd.Function = 3;
    cmd.lpszFilespec = "*.DAT";
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_EQ(cmd.returnCount, 1);
    EXPECT_EQ(cmd.zInfo, nullptr);
    cmd.zInfo = &info;
    cmd.Function = 4;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_STREQ(info.szFileName, "two.dat");
    cmd.Function = 5;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_EQ(cmd.returnCount, 5);
    char text[8] = {};
    cmd.Function = 6;
    // returnCount still holds the 5 from function 5 and now serves as the copy limit: five
    // characters and a terminator fit the 8-byte buffer.
    cmd.lpszReturnString = text;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_STREQ(text, "hello");
    cmd.Function = 7;
    cmd.index = 1;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_STREQ(info.szFileName, "two.dat");
    // The index counts items in the archive: two.dat was the first match of *.DAT, yet it is item
    // 1.
    EXPECT_EQ(+info.wIndex, 1);
    EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(EntryPointTest, TheCallbackInsertsTheLastDiskWhenAsked) {
    Archive a;
    for (int i = 0; i < 3; ++i)
        a.entries.push_back(storedEntry("part" + std::to_string(i), std::string(150, char('a' + i))));
    std::vector<Bytes> volumes = buildSpanned(a, 250);
    ASSERT_GE(volumes.size(), 2u);
    fake_drives::setRemovable(true);
    std::string path = writeBytes("span.zip", volumes[0]);
    // Plays the user changing disks: when the prompt comes, the last volume is written over the
    // path that held the first.
    prompts.onDiskPrompt = [&](const MessageCall &) { writeBytes("span.zip", volumes.back()); };
    prompts.answers = {1};
    UNZIPCMDSTRUCT cmd = command(1, path);
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_EQ(cmd.returnCount, 3);
    ASSERT_EQ(prompts.ofKind(0).size(), 1u);
    // -1 in place of a disk number marks the request for the last disk.
    EXPECT_EQ(prompts.ofKind(0)[0].second, -1);
    ZINFOSTRUCT info{};
    cmd.Function = 2;
    cmd.zInfo = &info;
    // Collects names until punzip returns non-zero. The prompt count checked further down shows
    // that the walk did not ask for a disk.
    std::vector<std::string> names;
    while (punzip(&cmd) == 0) names.emplace_back(info.szFileName);
    EXPECT_EQ(names, (std::vector<std::string>{"part0", "part1", "part2"}));
    // The comment query finds the record on the disk in hand without asking.
    cmd.Function = 5;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_EQ(prompts.ofKind(0).size(), 1u);
    // With the first disk back in the drive, the comment asks for the last one again.
    writeBytes("span.zip", volumes[0]);
    prompts.answers = {2};
    // Filled with 'x' so that the empty string expected below proves a terminator was written.
    char text[4] = {'x', 'x', 'x', 'x'};
    cmd.Function = 6;
    cmd.lpszReturnString = text;
    cmd.returnCount = 3;
    // Makes the session take the first disk for the one in the drive, in line with the file just
    // written back.
    api::recordSession().archiveState.currentDisk = 0;
    // Cancelling the prompt is not an error for function 6: it returns 0 with an empty comment and
    // a count of 0.
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_EQ(cmd.returnCount, 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(prompts.ofKind(0).size(), 2u);
}

// A directory that cannot be read is the archive's fault, whichever call meets it: the
// item by index, the count of matches and the extraction of a selection all give 3 (the count
// used to find "no match", and the extraction then "no items match", 11). And an end record
// that counts fewer items than the directory holds makes a selection of every matching item
// fail with 3 instead of taking the counted ones and succeeding; the walk and the item by
// index still serve the counted items.
TEST_F(EntryPointTest, ADirectoryThatIsNotWhatTheEndRecordSaysFailsTheSelection) {
    const char *const names[] = {"one.txt", "two.txt", "three.txt"};
    Archive unreadable;
    for (const char *n : names) unreadable.entries.push_back(storedEntry(n, n));
    // Two central headers are written while the end record claims three, so reading the directory
    // runs out before the count is reached.
    unreadable.centralHeaders = 2;
    unreadable.end.totalEntries = 3;
    Archive undercounted;
    for (const char *n : names) undercounted.entries.push_back(storedEntry(n, n));
    // The reverse case: three headers are present but one is counted, so index 0 can be served
    // while a selection over the directory must fail.
    undercounted.end.totalEntries = 1;
    undercounted.end.entriesOnDisk = 1;
    struct Case {
        const char *what;
        Archive archive;
        int32_t itemByIndex;  // the result of function 7 for index 0
        std::string extra;    // the report of functions 3 and 8
    };
    const std::string e = "Parvel UnZIP Error: Zip file structure invalid (";
    const Case cases[] = {
        {"two central headers where three are counted", unreadable, 3,
         e + "Can't understand ZIP file, structure problem)\n"},
        {"three central headers where one is counted", undercounted, 0,
         e + "The central directory holds more items than the end record counts)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        resetArchiveState();
        const std::string path = write("directory.zip", c.archive);
        const std::string out = dir.file("out");
        // A fresh, empty folder for each case; otherwise leftovers could spoil the check that
        // nothing was extracted.
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        ZINFOSTRUCT info{};

        UNZIPCMDSTRUCT cmd = command(UZF_ITEM_INFO, path);
        cmd.zInfo = &info;
        EXPECT_EQ(punzip(&cmd), c.itemByIndex);

        for (int32_t function : {UZF_COUNT_MATCHES, UZF_EXTRACT}) {
            SCOPED_TRACE(function);
            // Drops any report from the function 7 call or the previous function, so the last
            // report belongs to this one.
            prompts.calls.clear();
            cmd = command(function, path);
            cmd.lpszFilespec = "*.*";
            cmd.lpszDestination = out.c_str();
            cmd.returnCount = -1;
            EXPECT_EQ(punzip(&cmd), UZ_BAD_STRUCTURE);
            const std::vector<std::string> reports = prompts.reports();
            // Stops the test here if nothing was reported, because back() on an empty vector is
            // undefined.
            ASSERT_FALSE(reports.empty());
            // Just the last report is compared, so earlier ones from the same call are allowed.
            EXPECT_EQ(reports.back(), c.extra);
            EXPECT_TRUE(std::filesystem::is_empty(out)) << "nothing is extracted";
        }
    }
    // The walk hands out the counted item and ends there, as before.
    EXPECT_EQ(listNames(write("counted.zip", undercounted)),
              (std::vector<std::string>{"one.txt"}));
}

}  // namespace
}  // namespace archive_test
