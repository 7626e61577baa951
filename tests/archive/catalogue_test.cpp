// The catalogue: built once and reused, item names by the catalogue's rules, short and long
// directories, volumes that begin with central headers, and the volume-by-volume reading
// with its prompts.
#include <algorithm>
#include <filesystem>

#include "archive_fixture.h"
#include "record/api/entry.h"

namespace archive_test {
namespace {

using namespace zip_writer;

// Tests how the archive's central directory becomes the in-memory catalogue that the item queries
// read. A test builds archive bytes, often damaged or split over volumes, writes them to a scratch
// file and walks them with function 1 or 5 followed by repeated function 2, or fetches one item
// with function 7. It then checks the names, the result code, the recorded prompts and the
// catalogue's own counters, which reveal whether a directory was read again. Changing disks is
// imitated by rewriting the same path from the prompt callback, before the scripted answer is
// returned.
Archive numbered(int n) {
    Archive a;
    for (int i = 0; i < n; ++i)
        a.entries.push_back(storedEntry("item" + std::to_string(i) + ".txt", std::to_string(i)));
    return a;
}

// Adds a fetch by index and a filter for error messages to the archive fixture. The fetched record
// stays in info, so a test reads its fields after the call.
class CatalogueTest : public ArchiveTest {
protected:
    ZINFOSTRUCT info{};
    // Indexes count from zero. Function 7 does not drop the catalogue beforehand as function 1
    // does, which lets the tests see whether a loaded one is reused.
    int32_t itemByIndex(const std::string &path, int32_t index) {
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(7, path.c_str());
        cmd.zInfo = &info;
        cmd.index = index;
        return call(cmd);
    }
    // Kind 2 carries the open error and kind 3 the read error. The result is grouped by kind, so
    // it does not show the order in which they appeared.
    std::vector<MessageCall> errorsShown() const {
        std::vector<MessageCall> out = prompts.ofKind(2);
        for (const MessageCall &c : prompts.ofKind(3)) out.push_back(c);
        return out;
    }
};

TEST_F(CatalogueTest, AWalkReadsTheDirectoryOnceAndAFetchByIndexTouchesOneRecord) {
    const int n = 300;
    std::string path = write("many.zip", numbered(n));
    std::vector<std::string> names = listNames(path);
    ASSERT_EQ(names.size(), size_t(n));
    EXPECT_EQ(names[299], "item299.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, 1u);
    EXPECT_EQ(api::recordSession().catalogue.headersRead, uint64_t(n));
    EXPECT_EQ(api::recordSession().catalogue.recordsLoaded, uint64_t(n));

    const uint64_t loaded = api::recordSession().catalogue.recordsLoaded;
    ASSERT_EQ(itemByIndex(path, 250), 0);
    EXPECT_STREQ(info.szFileName, "item250.txt");
    EXPECT_EQ(+info.wIndex, 250);
    EXPECT_EQ(api::recordSession().catalogue.recordsLoaded, loaded + 1);
    ASSERT_EQ(itemByIndex(path, 3), 0);
    EXPECT_STREQ(info.szFileName, "item3.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, 1u);
    EXPECT_EQ(api::recordSession().catalogue.headersRead, uint64_t(n));
    EXPECT_EQ(api::recordSession().catalogue.recordsLoaded, loaded + 2);
}

// The catalogue's functions keep their state in the session they are given: a session of its
// own reads one archive while the process's session keeps another, its catalogue unbuilt again.
TEST_F(CatalogueTest, ASessionOfItsOwnLeavesTheProcessSessionsArchiveAlone) {
    const std::string first = write("first.zip", numbered(5));
    const std::string second = write("second.zip", numbered(9));
    ASSERT_EQ(listNames(second).size(), 9u);
    const uint64_t builds = api::recordSession().catalogue.directoryBuilds;

    archive::CatalogueSession own;
    const std::vector<std::string> names = listNames(first, nullptr, own);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[4], "item4.txt");
    EXPECT_EQ(own.archiveState.archiveName, first);
    EXPECT_EQ(own.catalogue.directoryBuilds, 1u);

    EXPECT_EQ(api::recordSession().archiveState.archiveName, second);
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, builds);
    ASSERT_EQ(itemByIndex(second, 8), 0);
    EXPECT_STREQ(info.szFileName, "item8.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, builds);
}

TEST_F(CatalogueTest, AnUnchangedFileIsNotReadAgain) {
    Layout l = layout(numbered(3));
    std::string path = writeBytes("a.zip", l.bytes);
    ASSERT_EQ(listNames(path).size(), 3u);
    // Scribble over the directory in place, keeping size, inode and time: the cache holds.
    const int64_t when = test_support::modificationTime(path);
    Bytes scribbled = l.bytes;
    scribbled[l.centralOffset + 46] = 'X';
    writeBytes("a.zip", scribbled);
    ASSERT_TRUE(test_support::setModificationTime(path, when));
    ASSERT_EQ(itemByIndex(path, 0), 0);
    EXPECT_STREQ(info.szFileName, "item0.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, 1u);
    // Function 1 always reads afresh.
    EXPECT_EQ(listNames(path)[0], "Xtem0.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, 2u);
}

TEST_F(CatalogueTest, NamesLoseZeroBytesAndVolumeLabelsTheirDots) {
    Archive a;
    Entry zero = storedEntry("", "z");
    // The name is given as bytes because a string literal with a zero inside would end at the zero
    // when turned into a string.
    zero.name = Bytes{'a', 0, 'b', '.', 't', 'x', 't'};
    a.entries.push_back(zero);
    Entry label = storedEntry("DISK.001", "");
    // Bit 0x08 is the DOS volume label attribute; it is what makes "DISK.001" lose its dot.
    label.externalAttributes = 0x08;
    a.entries.push_back(label);
    // An ordinary item with dots in both directory and file name shows that the dots go from
    // labels only.
    a.entries.push_back(storedEntry("dir.with.dots/file.txt", "f"));
    std::vector<std::string> names = listNames(write("n.zip", a));
    EXPECT_EQ(names, (std::vector<std::string>{"ab.txt", "DISK001", "dir.with.dots/file.txt"}));
}

TEST_F(CatalogueTest, LongNamesAndLengthsOf32768AndMoreAreOrdinary) {
    Archive a;
    const std::string shared(1400, 'n');
    a.entries.push_back(storedEntry(shared + "-first", "1"));
    a.entries.push_back(storedEntry(shared + "-second", "2"));
    Entry big = storedEntry(std::string(40000, 'b'), "3");
    big.extra = Bytes(33000, 'e');
    big.comment = Bytes(32768, 'c');
    a.entries.push_back(big);
    a.entries.push_back(storedEntry("after.txt", "4"));
    std::string path = write("long.zip", a);
    std::vector<std::string> names = listNames(path);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], std::string(127, 'n'));  // the display copy
    EXPECT_EQ(names[3], "after.txt");
    // The full names stay whole and distinct.
    ASSERT_EQ(itemByIndex(path, 0), 0);
    EXPECT_EQ(api::recordSession().catalogue.itemName, shared + "-first");
    ASSERT_EQ(itemByIndex(path, 1), 0);
    EXPECT_EQ(api::recordSession().catalogue.itemName, shared + "-second");
    ASSERT_EQ(itemByIndex(path, 2), 0);
    EXPECT_EQ(api::recordSession().catalogue.itemName.size(), 40000u);
    EXPECT_EQ(api::recordSession().catalogue.currentHeader.extraLength, 33000);
    EXPECT_EQ(api::recordSession().catalogue.currentHeader.commentLength, 32768);
}

TEST_F(CatalogueTest, AnEmptyArchiveGivesAnEmptyValidCatalogue) {
    std::string path = write("empty.zip", Archive{});
    int32_t result = -1;
    EXPECT_TRUE(listNames(path, &result).empty());
    EXPECT_EQ(result, 0);
    api::recordSession().archiveState.archiveName = path;
    ASSERT_NE(archive::openArchive(api::recordSession()), nullptr);
    EXPECT_EQ(archive::nextCatalogueItem(api::recordSession()), 2);
    archive::closeArchive(api::recordSession());
    EXPECT_TRUE(api::recordSession().catalogue.catalogueValid);
    EXPECT_TRUE(errorsShown().empty());
}

TEST_F(CatalogueTest, MoreHeadersThanTotalEntriesAreReadOnlyUpToIt) {
    Archive a = numbered(5);
    // Five headers are written but the end record counts three; the count decides where the
    // reading stops.
    a.end.totalEntries = 3;
    EXPECT_EQ(listNames(write("more.zip", a)),
              (std::vector<std::string>{"item0.txt", "item1.txt", "item2.txt"}));
    EXPECT_TRUE(errorsShown().empty());
}

TEST_F(CatalogueTest, ShortOrBrokenDirectoriesGiveAReadError) {
    struct Case {
        const char *what;
        Archive archive;
    };
    std::vector<Case> cases;
    {
        Archive a = numbered(5);
        a.centralHeaders = 3;  // totalEntries still says 5
        a.end.totalEntries = 5;
        cases.push_back({"fewer headers than totalEntries", a});
    }
    {
        Archive a = numbered(3);
        a.entries[1].centralSignature = 0x02014B51;
        cases.push_back({"a wrong signature in the middle", a});
    }
    {
        Archive a = numbered(3);
        a.entries[2].nameLengthField = 60000;  // runs past the end of the file
        cases.push_back({"a name running past the end", a});
    }
    {
        Archive a = numbered(2);
        a.end.cdOffset = 1;
        cases.push_back({"an offset into nowhere", a});
    }
    {
        Archive a = numbered(2);
        a.end.cdOffset = 0x7FFFFFF0;
        cases.push_back({"an offset past the file", a});
    }
    for (Case &c : cases) {
        resetArchiveState();
        prompts.calls.clear();
        std::string path = write("broken.zip", c.archive);
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(1, path.c_str());
        ASSERT_EQ(call(cmd), 0) << c.what;
        ZINFOSTRUCT record{};
        cmd.Function = 2;
        cmd.zInfo = &record;
        EXPECT_EQ(call(cmd), 3) << c.what;
        ASSERT_EQ(prompts.ofKind(3).size(), 1u) << c.what;
        EXPECT_EQ(prompts.ofKind(3)[0].text, "ZIP File read error!");
        EXPECT_EQ(prompts.ofKind(3)[0].title, "Parvel UnZIP Error:");
        EXPECT_EQ(prompts.ofKind(3)[0].style & 15, 0u);
        EXPECT_FALSE(api::recordSession().catalogue.catalogueValid) << c.what;
    }
}

TEST_F(CatalogueTest, ACentralDirectoryCutInTheMiddleOfAHeader) {
    Layout l = layout(numbered(3));
    // Keep the first two headers and 20 bytes of the third, then the end record.
    Bytes cut(l.bytes.begin(), l.bytes.begin() + l.centralOffset);
    size_t headers = l.endOffset - l.centralOffset;
    // The three names are equally long and so are their headers, which puts the start of the third
    // at two thirds of the directory.
    size_t third = headers / 3 * 2;
    cut.insert(cut.end(), l.bytes.begin() + l.centralOffset,
               l.bytes.begin() + l.centralOffset + long(third) + 20);
    // The end record gives the shortened size and the right offset but still counts three items,
    // leaving the cut header as the only fault.
    Bytes end = endRecordBytes(0, 0, 3, 3, uint32_t(third + 20), l.centralOffset, {});
    cut.insert(cut.end(), end.begin(), end.end());
    int32_t result = -1;
    std::string path = writeBytes("cut.zip", cut);
    // Not even the two whole headers are handed out: the directory must be read completely before
    // the first item is returned.
    EXPECT_EQ(listNames(path, &result).size(), 0u);
    EXPECT_EQ(prompts.ofKind(3).size(), 1u);
}

TEST_F(CatalogueTest, ShortMemoryWhenCreatingOrGrowingTheBlocks) {
    std::string path = write("a.zip", numbered(4));
    for (archive::Allocation kind :
         {archive::Allocation::CatalogueRecords, archive::Allocation::CatalogueOffsets,
          archive::Allocation::CatalogueGrowth}) {
        resetArchiveState();
        prompts.calls.clear();
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(1, path.c_str());
        ASSERT_EQ(call(cmd), 0);
        archive::failNextAllocation(kind);
        ZINFOSTRUCT record{};
        cmd.Function = 2;
        cmd.zInfo = &record;
        EXPECT_EQ(call(cmd), 3);
        EXPECT_EQ(prompts.ofKind(3).size(), 1u);
        if (kind != archive::Allocation::CatalogueGrowth) {
            EXPECT_FALSE(api::recordSession().catalogue.recordsAllocated);
            EXPECT_FALSE(api::recordSession().catalogue.offsetsAllocated);
        }
        // The next attempt builds it.
        EXPECT_EQ(call(cmd), 0);
        EXPECT_STREQ(record.szFileName, "item0.txt");
    }
    EXPECT_TRUE(archive::freeCatalogue(api::recordSession()));
    EXPECT_FALSE(api::recordSession().catalogue.catalogueValid);
    EXPECT_EQ(api::recordSession().catalogue.catalogueBytes, 0);
    EXPECT_TRUE(api::recordSession().catalogue.catalogueName.empty());
}

// A volume that starts with central headers has no end record of its own.
Bytes volumeOfCentralHeaders(int n, const Bytes &after) {
    Bytes v;
    for (int i = 0; i < n; ++i) {
        Bytes h = centralHeaderBytes(storedEntry(numberedName("v", i), "x"), 0);
        v.insert(v.end(), h.begin(), h.end());
    }
    // What follows the headers decides how the run ends: a local header closes the directory,
    // while other bytes leave its end unknown.
    v.insert(v.end(), after.begin(), after.end());
    return v;
}

TEST_F(CatalogueTest, AVolumeStartingWithCentralHeadersEndsAtTheLocalHeader) {
    // A member's local header and data, without a directory or end record after them.
    Bytes local = build(numbered(1));
    const Bytes centralSignature = {0x50, 0x4B, 0x01, 0x02};
    local.erase(std::search(local.begin(), local.end(), centralSignature.begin(),
                            centralSignature.end()),
                local.end());
    local.insert(local.end(), 64, 'd');  // more member data follows on the volume
    std::string path = writeBytes("v.zip", volumeOfCentralHeaders(3, local));
    std::vector<std::string> names = listNames(path);
    EXPECT_EQ(names, (std::vector<std::string>{"v0", "v1", "v2"}));
    EXPECT_EQ(api::recordSession().archiveState.endOfCentralDir.totalEntries, 3);
    EXPECT_EQ(api::recordSession().archiveState.endOfCentralDir.thisDisk, 0xFFFF);
    EXPECT_TRUE(api::recordSession().archiveState.multiVolume);
    EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(CatalogueTest, AVolumeOfCentralHeadersAloneAsksForTheNextVolumeByNumber) {
    std::string first = dir.file("v.zip");
    writeBytes("v.zip", volumeOfCentralHeaders(2, Bytes(10, 'z')));
    Bytes second = volumeOfCentralHeaders(1, build(numbered(1)));
    prompts.onDiskPrompt = [&](const MessageCall &) { writeBytes("v.zip", second); };
    prompts.answers = {1};
    std::vector<std::string> names = listNames(first);
    ASSERT_EQ(prompts.ofKind(0).size(), 1u);
    const MessageCall ask = prompts.ofKind(0)[0];
    EXPECT_EQ(ask.first, 2);
    EXPECT_EQ(ask.text, "Please insert Disk Volume 2.  \nPress OK when ready or Cancel to abort.");
    EXPECT_EQ(names, (std::vector<std::string>{"v0", "v1", "v0"}));
    EXPECT_EQ(api::recordSession().archiveState.endOfCentralDir.totalEntries, 3);
}

// The three volumes stay in memory, and the file at path stands for the drive: whichever volume
// was written there last is the inserted disk.
class SpannedCatalogueTest : public CatalogueTest {
protected:
    // Six items whose directory starts on disk 2 of 3 (numbered 1) and runs on to disk 3.
    void SetUp() override {
        CatalogueTest::SetUp();
        Archive a;
        for (int i = 0; i < 6; ++i) a.entries.push_back(storedEntry(numberedName("f", i), "x"));
        volumes = buildSpanned(a, 200, true);
        // A fatal failure in SetUp keeps the test body from running, so the tests may index
        // volumes 0 to 2 freely.
        ASSERT_EQ(volumes.size(), 3u);
        path = dir.file("set.zip");
        insert(2);  // the last disk is in the drive when the archive is opened
    }
    // Takes an index from zero, while prompts number the disks from one; hence the "c.first - 1"
    // in the callbacks.
    void insert(size_t disk) { writeBytes("set.zip", volumes[disk]); }
    // The comment query loads the end record from the disk in the drive, and the walk of
    // function 2 goes on from there.
    std::vector<std::string> walk(int32_t *result = nullptr) {
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(5, path.c_str());
        EXPECT_EQ(call(cmd), 0);
        std::vector<std::string> names;
        ZINFOSTRUCT record{};
        cmd.Function = 2;
        cmd.zInfo = &record;
        // Keeps the code that ended the walk: 2 when the items ran out, 3 after an error or a
        // cancelled prompt.
        int32_t r;
        while ((r = call(cmd)) == 0) names.emplace_back(record.szFileName);
        if (result) *result = r;
        return names;
    }
    std::vector<Bytes> volumes;
    std::string path;
};

TEST_F(SpannedCatalogueTest, TheDirectoryIsReadVolumeByVolume) {
    prompts.onDiskPrompt = [&](const MessageCall &c) { insert(size_t(c.first - 1)); };
    prompts.answers = {1, 1};
    int32_t result = -1;
    std::vector<std::string> names = walk(&result);
    EXPECT_EQ(names, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"}));
    EXPECT_EQ(result, 2);
    std::vector<MessageCall> asked = prompts.ofKind(1);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, 2);
    EXPECT_EQ(asked[0].second, 3);
    EXPECT_EQ(asked[0].text,
              "Please insert Disk Volume 2 of 3. \nPress OK when ready or Cancel to abort.");
    EXPECT_EQ(asked[0].title, "Parvel UnZIP Request:");
    EXPECT_EQ(asked[0].style & 15, 1u);
    EXPECT_EQ(asked[1].first, 3);
    EXPECT_EQ(asked[1].second, 3);
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 2);
    EXPECT_TRUE(errorsShown().empty());
    // The set keeps its catalogue whichever disk is in the drive.
    insert(0);
    ASSERT_EQ(itemByIndex(path, 4), 0);
    EXPECT_STREQ(info.szFileName, "f4");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, 1u);
}

// The last disk begins with the rest of the directory: the count's start test finds its end
// record, so the whole directory is read from the disk where it starts, not just the headers
// of the disk in the drive followed by a prompt for a disk after the last.
TEST_F(SpannedCatalogueTest, TheCountFromTheLastDiskReadsTheWholeDirectory) {
    ASSERT_EQ(volumes[2][0], 0x50);
    ASSERT_EQ(volumes[2][2], 0x01);  // the last disk begins with a central header
    prompts.onDiskPrompt = [&](const MessageCall &c) { insert(size_t(c.first - 1)); };
    prompts.answers = {1, 1};
    int32_t result = -1;
    EXPECT_EQ(listNames(path, &result),
              (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"}));
    EXPECT_EQ(result, 0);
    ASSERT_EQ(prompts.ofKind(1).size(), 2u);
    EXPECT_EQ(prompts.ofKind(1)[0].text,
              "Please insert Disk Volume 2 of 3. \nPress OK when ready or Cancel to abort.");
    EXPECT_EQ(prompts.ofKind(1)[1].first, 3);
    EXPECT_EQ(api::recordSession().archiveState.endOfCentralDir.thisDisk, 2);
    EXPECT_EQ(api::recordSession().archiveState.endOfCentralDir.totalEntries, 6);
    EXPECT_TRUE(prompts.ofKind(0).empty()) << "no prompt by bare volume number";
    EXPECT_TRUE(errorsShown().empty());
}

TEST_F(SpannedCatalogueTest, AWrongOrMissingDiskIsAskedForAgain) {
    int prompt = 0;
    // The first two prompts lead to failures, so disk 2 is requested three times before the walk
    // moves on to disk 3.
    prompts.onDiskPrompt = [&](const MessageCall &) {
        switch (prompt++) {
        case 0: insert(0); break;                       // the wrong disk
        case 1: std::filesystem::remove(path); break;  // no disk at all
        case 2: insert(1); break;
        default: insert(2); break;
        }
    };
    prompts.answers = {1, 1, 1, 1};
    EXPECT_EQ(walk().size(), 6u);
    std::vector<MessageCall> asked = prompts.ofKind(1);
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].first, 2);
    EXPECT_EQ(asked[1].first, 2);
    EXPECT_EQ(asked[2].first, 2);
    EXPECT_EQ(asked[3].first, 3);
    // The wrong disk opens but does not hold the expected header, giving the read error; the
    // removed file gives the open error.
    ASSERT_EQ(prompts.ofKind(3).size(), 1u);
    ASSERT_EQ(prompts.ofKind(2).size(), 1u);
    EXPECT_EQ(prompts.ofKind(2)[0].text, "ZIP File open error!");
}

TEST_F(SpannedCatalogueTest, CancelGives3) {
    prompts.answers = {2};
    int32_t result = -1;
    EXPECT_TRUE(walk(&result).empty());
    EXPECT_EQ(result, 3);
    EXPECT_EQ(prompts.ofKind(1).size(), 1u);
    EXPECT_FALSE(api::recordSession().catalogue.catalogueValid);
}

TEST_F(SpannedCatalogueTest, ADirectoryClaimingMoreItemsThanTheSetHoldsStopsAtTheLastDisk) {
    // The end record says 9 items; after the last disk nothing is left to ask for.
    Bytes &last = volumes[2];
    // An end record without a comment is 22 bytes long, and the total number of entries is at
    // offset 10 in it. Changing the low byte turns 6 into 9.
    last[last.size() - 22 + 10] = 9;
    // SetUp has already written the unchanged last disk, so the altered copy must be inserted
    // again.
    insert(2);
    prompts.onDiskPrompt = [&](const MessageCall &c) { insert(size_t(c.first - 1)); };
    // More OKs than needed: a surplus prompt would be accepted and show up in the count below
    // instead of being cancelled.
    prompts.answers = {1, 1, 1, 1, 1};
    int32_t result = -1;
    EXPECT_TRUE(walk(&result).empty());
    EXPECT_EQ(result, 3);
    // Disks 2 and 3 are requested as usual. The three missing items then give one read error, not
    // a prompt for a fourth disk.
    EXPECT_EQ(prompts.ofKind(1).size(), 2u);
    EXPECT_EQ(prompts.ofKind(3).size(), 1u);
}

TEST_F(CatalogueTest, AnEndRecordAloneOnTheLastDiskAsksForTheDiskOfTheDirectory) {
    Archive a;
    for (int i = 0; i < 4; ++i) a.entries.push_back(storedEntry(numberedName("f", i), "x"));
    std::vector<Bytes> volumes = buildSpanned(a, 200, true);
    ASSERT_EQ(volumes.size(), 3u);
    ASSERT_EQ(volumes[2].size(), 22u);
    std::string path = writeBytes("set.zip", volumes[2]);
    prompts.onDiskPrompt = [&](const MessageCall &c) {
        writeBytes("set.zip", volumes[size_t(c.first - 1)]);
    };
    prompts.answers = {1};
    EXPECT_EQ(listNames(path), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
    ASSERT_EQ(prompts.ofKind(1).size(), 1u);
    EXPECT_EQ(prompts.ofKind(1)[0].first, 2);
    EXPECT_EQ(prompts.ofKind(1)[0].second, 3);
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 1);
}

TEST_F(CatalogueTest, ADirectoryOnTheLastDiskOfASetIsReadWithoutAPrompt) {
    // The last member's data runs on to the last disk, which also holds the directory.
    Archive a;
    for (int i = 0; i < 3; ++i)
        a.entries.push_back(storedEntry("item" + std::to_string(i) + ".txt", std::string(60, 'd')));
    std::vector<Bytes> volumes = buildSpanned(a, 250);
    ASSERT_EQ(volumes.size(), 2u);
    const Bytes &last = volumes.back();
    ASSERT_EQ(last[last.size() - 22 + 4], last[last.size() - 22 + 6]);  // thisDisk == cdDisk
    std::string path = writeBytes("set.zip", last);
    EXPECT_EQ(listNames(path).size(), 3u);
    EXPECT_TRUE(prompts.calls.empty());
    EXPECT_TRUE(api::recordSession().archiveState.multiVolume);
}

}  // namespace
}  // namespace archive_test
