// Opening the archive, the staleness of the cache and both searches for the end record.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "archive_fixture.h"
#include "platform/drives.h"
#include "record/api/entry.h"
#include "record/extract/pipeline.h"
#include "record/report/status.h"
#include "record/volumes/volumes.h"
#if defined(_WIN32)
#include "platform/win32/drive_letter.h"
#endif

namespace archive_test {
namespace {

using namespace zip_writer;

// An archive with one stored item and the given comment.
Archive withComment(const Bytes &comment) {
    Archive a;
    a.entries.push_back(storedEntry("a.txt", "alpha"));
    a.comment = comment;
    return a;
}

class LocateTest : public ArchiveTest {
protected:
    // findEndOfCentralDir on `path` as a step would run it.
    int64_t search(const std::string &path, bool removable, bool skipStartTest = false) {
        fake_drives::setRemovable(removable);
        api::recordSession().archiveState.archiveName = path;
        EXPECT_EQ(archive::statArchive(api::recordSession()), 0);
        EXPECT_NE(archive::openArchive(api::recordSession()), nullptr);
        int64_t found = archive::findEndOfCentralDir(api::recordSession(), skipStartTest);
        archive::closeArchive(api::recordSession());
        return found;
    }
    int32_t load(const std::string &path, bool skipStartTest = false) {
        int32_t r = archive::prepareArchive(api::recordSession(), path.c_str());
        if (r != 0) return r;
        extract::freePipelineBuffers(api::recordSession());
        if (archive::openArchive(api::recordSession()) == nullptr) return 9;
        r = archive::loadEndOfCentralDir(api::recordSession(), skipStartTest);
        archive::closeArchive(api::recordSession());
        return r;
    }
};

struct SearchCase {
    const char *what;
    Bytes bytes;
    int64_t fixedResult;      // -1.. or the offset
    int64_t removableResult;
};

TEST_F(LocateTest, BothStrategiesOverTheWindowEdges) {
    std::vector<SearchCase> cases;
    {
        Layout l = layout(withComment({}));
        cases.push_back({"no comment", l.bytes, l.endOffset, l.endOffset});
    }
    {
        Archive empty;
        Bytes b = build(empty);
        cases.push_back({"the 22-byte archive", b, 0, 0});
    }
    {
        Layout l = layout(withComment(Bytes(65534, 'c')));
        cases.push_back({"comment of 65534 bytes", l.bytes, l.endOffset, l.endOffset});
    }
    {
        Archive empty;
        empty.comment = Bytes(65535, 'c');
        Bytes b = build(empty);  // 65557 bytes: the record starts 65557 bytes before the end
        cases.push_back({"comment of 65535 bytes", b, -1, -2});
    }
    {
        Archive a = withComment(bytesOf("see PK\x03 here"));
        Layout l = layout(a);
        cases.push_back({"comment holding PK 03 nearer the end", l.bytes, -1, -2});
    }
    {
        Archive a = withComment(bytesOf("PK\x01\x02 and some more words"));
        cases.push_back({"comment holding PK 01", build(a), -1, -2});
    }
    {
        // The triple inside the record's own fields lies in the record's window, after it.
        Archive empty;
        empty.prefix = Bytes(100, 'p');
        empty.end.thisDisk = 0x4B50;
        empty.end.cdDisk = 0x0001;
        empty.comment = bytesOf("x");
        Layout l = layout(empty);
        cases.push_back({"record earlier in the same window wins", l.bytes, l.endOffset,
                         l.endOffset});
    }
    {
        Archive a = withComment({});
        a.end.signature = 0x07054B50;
        Layout l = layout(a);
        cases.push_back({"fourth signature byte not 06", l.bytes, l.endOffset, l.endOffset});
    }
    {
        // 32 bytes, 32 mod 18 = 14: a record at offset 0 lies before the removable windows.
        Archive empty;
        empty.comment = bytesOf("ten bytes.");
        cases.push_back({"record within the first size mod 18 bytes", build(empty), 0, -2});
    }
    cases.push_back({"five bytes", bytesOf("hello"), -1, -2});
    cases.push_back({"not a zip", Bytes(5000, 'z'), -1, -2});

    for (const SearchCase &c : cases) {
        std::string path = writeBytes("case.zip", c.bytes);
        EXPECT_EQ(search(path, false), c.fixedResult) << c.what << " (fixed)";
        EXPECT_EQ(search(path, true), c.removableResult) << c.what << " (removable)";
    }
}

TEST_F(LocateTest, ComesFromTheLastWindowThatHoldsATriple) {
    // A record followed by a comment of 65534 bytes is found at the farthest window.
    Archive a = withComment(Bytes(65534, 'c'));
    Layout l = layout(a);
    std::string path = writeBytes("far.zip", l.bytes);
    EXPECT_EQ(load(path), 0);
    EXPECT_EQ(api::recordSession().archiveState.endOfCentralDir.commentLength, 65534);
    EXPECT_EQ(api::recordSession().archiveState.endOfCentralDir.totalEntries, 1);
    EXPECT_EQ(api::recordSession().archiveState.endOfCentralDir.cdOffset, l.centralOffset);
}

// A volume that begins with a central header is taken for one without an end record (-3)
// only when it has none: the last disk of a set can begin with the rest of the directory,
// and then its end record is found, on either kind of drive.
TEST_F(LocateTest, StartTestSeesACentralHeaderAtOffsetZero) {
    const Bytes header = centralHeaderBytes(storedEntry("a.txt", "x"), 0);
    Bytes alone = header;
    alone.insert(alone.end(), 40, 'z');
    Bytes withRecord = header;
    const Bytes tail = build(withComment({}));
    withRecord.insert(withRecord.end(), tail.begin(), tail.end());
    const std::string alonePath = writeBytes("alone.zip", alone);
    const std::string lastPath = writeBytes("last.zip", withRecord);
    const int64_t recordAt = int64_t(withRecord.size()) - 22;
    for (bool removable : {false, true}) {
        EXPECT_EQ(search(alonePath, removable, false), -3) << removable;
        EXPECT_EQ(search(lastPath, removable, false), recordAt) << removable;
        EXPECT_EQ(search(lastPath, removable, true), recordAt) << removable;
    }
    EXPECT_EQ(search(alonePath, false, true), -1);
    EXPECT_EQ(search(alonePath, true, true), -2);
}

TEST_F(LocateTest, ResultsOfLoading) {
    // Not found on a fixed drive: 3.
    EXPECT_EQ(load(writeBytes("junk.zip", Bytes(100, 'j'))), 3);
    EXPECT_FALSE(api::recordSession().archiveState.eocdLoaded);
    // The signature at the very end with no room for the record: a short read, 3.
    Bytes cut = bytesOf("some bytes before PK\x05\x06 and ten");
    EXPECT_EQ(load(writeBytes("cut.zip", cut)), 3);
    EXPECT_FALSE(api::recordSession().archiveState.eocdLoaded);
    // No memory for the tail block: 5.
    fake_drives::setRemovable(true);
    archive::failNextAllocation(archive::Allocation::TailBlock);
    EXPECT_EQ(load(write("ok.zip", withComment({}))), 5);
    // A record on the last disk of a set marks it multi-volume.
    fake_drives::setRemovable(false);
    Archive set = withComment({});
    set.end.thisDisk = 2;
    set.end.cdDisk = 2;
    EXPECT_EQ(load(write("set.zip", set)), 0);
    EXPECT_TRUE(api::recordSession().archiveState.multiVolume);
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 2);
    EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(LocateTest, LastDiskPromptUntilTheLastDiskIsInserted) {
    Archive a;
    for (int i = 0; i < 4; ++i) a.entries.push_back(storedEntry(numberedName("f", i), std::string(200, char('a' + i))));
    std::vector<Bytes> volumes = buildSpanned(a, 400);
    ASSERT_GE(volumes.size(), 3u);
    fake_drives::setRemovable(true);
    std::string path = writeBytes("set.zip", volumes[0]);
    // First answer OK with no file in the drive (asked again), then the last disk.
    int swaps = 0;
    prompts.onDiskPrompt = [&](const MessageCall &) {
        if (swaps++ == 0) std::filesystem::remove(path);
        else writeBytes("set.zip", volumes.back());
    };
    prompts.answers = {1, 1};
    EXPECT_EQ(load(path), 0);
    ASSERT_EQ(prompts.calls.size(), 2u);
    for (const MessageCall &c : prompts.calls) {
        EXPECT_EQ(c.kind, 0);
        EXPECT_EQ(c.style & 15, 1u);
        EXPECT_EQ(c.first, 0);
        EXPECT_EQ(c.second, -1);
        EXPECT_EQ(c.title, "Parvel UnZIP Request:");
        EXPECT_EQ(c.text, "Please insert the last disk of the Multi-Volume set. \nPress OK when "
                          "ready or Cancel to abort.");
    }
    EXPECT_TRUE(api::recordSession().archiveState.multiVolume);
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, int32_t(volumes.size() - 1));
    EXPECT_EQ(api::recordSession().archiveState.archiveSize, int64_t(volumes.back().size()));
    EXPECT_EQ(api::recordSession().archiveState.archiveStream, nullptr);
}

TEST_F(LocateTest, LastDiskPromptCancelledGives48) {
    Archive a;
    a.entries.push_back(storedEntry("f", std::string(300, 'x')));
    std::vector<Bytes> volumes = buildSpanned(a, 200);
    fake_drives::setRemovable(true);
    std::string path = writeBytes("set.zip", volumes[0]);
    prompts.answers = {2};
    EXPECT_EQ(load(path), 48);
    EXPECT_EQ(prompts.ofKind(0).size(), 1u);
    EXPECT_FALSE(api::recordSession().archiveState.eocdLoaded);
}

TEST_F(LocateTest, PrepareClearsTheOperationAndAllocatesThePipelineBuffers) {
    std::string path = write("a.zip", withComment({}));
    api::recordSession().driver.testMode = true;
    api::recordSession().pipeline.inputCount = 7;
    api::recordSession().pipeline.bitCount = 3;
    api::recordSession().pipeline.outputFailed = true;
    api::recordSession().status.lastPercent = 50;
    api::recordSession().status.statusText[0] = 'x';
    ASSERT_EQ(extract::prepareItem(api::recordSession(), path.c_str()), 0);
    EXPECT_FALSE(api::recordSession().driver.testMode);
    EXPECT_EQ(api::recordSession().pipeline.inputCount, 0);
    EXPECT_EQ(api::recordSession().pipeline.bitCount, 0);
    EXPECT_FALSE(api::recordSession().pipeline.outputFailed);
    EXPECT_EQ(api::recordSession().status.lastPercent, 0);
    EXPECT_EQ(api::recordSession().status.statusText[0], '\0');
    EXPECT_EQ(api::recordSession().pipeline.inputBuffer.size(), 30004u);
    EXPECT_EQ(api::recordSession().pipeline.outputBuffer.size(), 30001u);
    EXPECT_EQ(api::recordSession().archiveState.archiveName, path);
    extract::freePipelineBuffers(api::recordSession());
    EXPECT_EQ(api::recordSession().pipeline.inputBuffer.capacity(), 0u);
    EXPECT_EQ(api::recordSession().pipeline.outputBuffer.capacity(), 0u);

    archive::failNextAllocation(archive::Allocation::PipelineBuffers);
    EXPECT_EQ(extract::prepareItem(api::recordSession(), path.c_str()), 4);
    EXPECT_TRUE(api::recordSession().pipeline.inputBuffer.empty());

    // While the extraction loop runs the operation's state is kept.
    api::recordSession().driver.multiItemMode = true;
    api::recordSession().driver.testMode = true;
    EXPECT_EQ(extract::prepareItem(api::recordSession(), "/elsewhere.zip"), 0);
    EXPECT_TRUE(api::recordSession().driver.testMode);
    EXPECT_EQ(api::recordSession().archiveState.archiveName, path);
    extract::freePipelineBuffers(api::recordSession());
}

TEST_F(LocateTest, MissingEmptyAndOverlongArchives) {
    EXPECT_EQ(extract::prepareItem(api::recordSession(), dir.file("missing.zip").c_str()), 9);
    EXPECT_TRUE(api::recordSession().pipeline.inputBuffer.empty());
    std::string empty = writeBytes("empty.zip", {});
    EXPECT_EQ(extract::prepareItem(api::recordSession(), empty.c_str()), 9);
    EXPECT_EQ(api::recordSession().archiveState.archiveSize, 0);
    // 1023 characters fit; 1024 are refused whole, never cut to another file's name.
    std::string fits = "/" + std::string(1022, 'a');
    EXPECT_EQ(extract::prepareItem(api::recordSession(), fits.c_str()), 9);
    EXPECT_EQ(api::recordSession().archiveState.archiveName, fits);
    std::string tooLong = "/" + std::string(1023, 'a');
    EXPECT_EQ(extract::prepareItem(api::recordSession(), tooLong.c_str()), 47);
    EXPECT_TRUE(api::recordSession().archiveState.archiveName.empty());
    std::string veryLong = "/" + std::string(100000, 'a');
    EXPECT_EQ(extract::prepareItem(api::recordSession(), veryLong.c_str()), 47);
}

// An archive of more than 2 GiB (its first gigabytes a hole in a sparse file): the end record,
// the directory and the comment lie past the reach of a signed 32-bit offset, on both kinds
// of drive.
TEST_F(LocateTest, AnArchivePastTwoGigabytesIsRead) {
    const uint32_t start = 0x80001000u;  // where the archive's own bytes begin
    Archive a = withComment(bytesOf("big one"));
    const Layout small = layout(a);
    a.entries[0].localHeaderOffset = start + small.localOffsets[0];
    a.end.cdOffset = start + small.centralOffset;
    const Bytes bytes = build(a);
    const std::string path = dir.file("big.zip");
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(std::streamoff(start));
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(std::filesystem::file_size(path), uint64_t(start) + bytes.size());
    for (bool removable : {false, true}) {
        SCOPED_TRACE(removable ? "removable drive" : "fixed drive");
        resetArchiveState();
        fake_drives::setRemovable(removable);
        EXPECT_EQ(listNames(path), (std::vector<std::string>{"a.txt"}));
        ZINFOSTRUCT info{};
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(7, path.c_str());
        cmd.zInfo = &info;
        ASSERT_EQ(call(cmd), 0);
        EXPECT_EQ(+info.dwUncompressedSize, 5u);
        cmd = test_support::makeCommand(5, path.c_str());
        ASSERT_EQ(call(cmd), 0);
        EXPECT_EQ(cmd.returnCount, 7);
        char comment[16] = {};
        cmd = test_support::makeCommand(6, path.c_str());
        cmd.lpszReturnString = comment;
        cmd.returnCount = 15;
        ASSERT_EQ(call(cmd), 0);
        EXPECT_STREQ(comment, "big one");
        EXPECT_TRUE(prompts.calls.empty());
    }
}

#if !defined(_WIN32)
// POSIX keys the cache on the file's identity and its time to the nanosecond; Windows keeps
// the name, size and time in seconds (the test after this one).
TEST_F(LocateTest, TheCacheFollowsTheFilesIdentitySizeAndTime) {
    Archive a = withComment({});
    std::string path = write("a.zip", a);
    ASSERT_EQ(listNames(path).size(), 1u);
    const uint32_t builds = api::recordSession().catalogue.directoryBuilds;
    auto restartWalk = [&] {
        api::recordSession().archiveState.archiveName.clear();
        ZINFOSTRUCT info{};
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(2, path.c_str());
        cmd.zInfo = &info;
        EXPECT_EQ(call(cmd), 0);
        return std::string(info.szFileName);
    };
    // Unchanged: the walk starts over on the cached catalogue.
    EXPECT_EQ(restartWalk(), "a.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, builds);

    // Same size, same second, another nanosecond: stale.
    Archive b;
    b.entries.push_back(storedEntry("b.txt", "bravo"));
    auto when = std::filesystem::last_write_time(path);
    write("a.zip", b);
    std::filesystem::last_write_time(path, when + std::chrono::nanoseconds(1000));
    EXPECT_EQ(restartWalk(), "b.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, builds + 1);

    // Another file moved into place with the same size and time: stale by identity.
    Archive c;
    c.entries.push_back(storedEntry("c.txt", "charl"));
    std::string other = write("other.zip", c);
    std::filesystem::last_write_time(other, std::filesystem::last_write_time(path));
    std::filesystem::rename(other, path);
    EXPECT_EQ(restartWalk(), "c.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, builds + 2);
}

#else
TEST_F(LocateTest, TheCacheFollowsTheNameInAnyCaseTheSizeAndTheTime) {
    Archive a = withComment({});
    std::string path = write("a.zip", a);
    ASSERT_EQ(listNames(path).size(), 1u);
    const uint32_t builds = api::recordSession().catalogue.directoryBuilds;
    // A new walk of function 2 on `spelling`: its first name, and the count it started with.
    auto restartWalk = [&](const std::string &spelling) {
        api::recordSession().archiveState.archiveName.clear();
        ZINFOSTRUCT info{};
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(2, spelling.c_str());
        cmd.zInfo = &info;
        cmd.returnCount = -1;
        EXPECT_EQ(call(cmd), 0);
        EXPECT_EQ(cmd.returnCount, 1);
        return std::string(info.szFileName);
    };
    std::string upper = path;
    for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, path);
    // The path in other letter case names the same archive: the walk starts over on the
    // cached catalogue.
    EXPECT_EQ(restartWalk(upper), "a.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, builds);
    EXPECT_EQ(restartWalk(path), "a.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, builds);
    // Function 2 after the last item, with the name in other letter case: a new walk (the
    // walk compares the name as spelled), on the same catalogue.
    ZINFOSTRUCT info{};
    UNZIPCMDSTRUCT cmd = test_support::makeCommand(2, path.c_str());
    cmd.zInfo = &info;
    EXPECT_EQ(call(cmd), 2);
    cmd.lpszZIPFile = upper.c_str();
    cmd.returnCount = -1;
    EXPECT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, 1);
    EXPECT_STREQ(info.szFileName, "a.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, builds);

    // Another size: stale.
    Archive b;
    b.entries.push_back(storedEntry("b.txt", "bravo and more"));
    const int64_t when = test_support::modificationTime(path);
    write("a.zip", b);
    ASSERT_TRUE(test_support::setModificationTime(path, when));
    EXPECT_EQ(restartWalk(path), "b.txt");
    EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, builds + 1);

    // The same size with another second, then the same second with a later fraction of it
    // (the file system keeps 100 ns steps): stale both times.
    constexpr int64_t kSecond = 1000000000LL;
    const int64_t later = (when / kSecond + 2) * kSecond + kSecond / 10;
    const struct {
        const char *name;
        const char *content;  // as long as b.txt's
        int64_t time;
    } rewrites[] = {{"c.txt", "charlie and mo", later},
                    {"d.txt", "delta and more", later + 3 * kSecond / 10}};
    uint32_t expectedBuilds = builds + 1;
    for (const auto &r : rewrites) {
        Archive rewritten;
        rewritten.entries.push_back(storedEntry(r.name, r.content));
        write("a.zip", rewritten);
        ASSERT_TRUE(test_support::setModificationTime(path, r.time));
        EXPECT_EQ(restartWalk(path), r.name);
        EXPECT_EQ(api::recordSession().catalogue.directoryBuilds, ++expectedBuilds) << r.name;
    }
}
#endif

#if !defined(_WIN32)
// POSIX: a drive is the device of a path. Windows names drives by letter (the test after this
// one); the suites link the fake drive piece in either case.
TEST_F(LocateTest, DriveOfAPathIsTheDeviceOfItsNearestExistingAncestor) {
    const uint64_t root = platform::deviceOfPath("/");
    EXPECT_NE(root, 0u);
    EXPECT_EQ(volumes::driveOfPath("/no/such/dir/a.zip"), root);
    EXPECT_EQ(volumes::driveOfPath(dir.file("missing/a.zip").c_str()),
              platform::deviceOfPath(dir.path()));
    EXPECT_EQ(volumes::driveOfPath("relative/a.zip"), platform::deviceOfPath("."));
    fake_drives::setDevice(dir.path(), 4242);
    EXPECT_EQ(volumes::driveOfPath(dir.file("a.zip").c_str()), 4242u);
    EXPECT_FALSE(volumes::isRemovableDrive(4242));
    fake_drives::setRemovable(true);
    EXPECT_TRUE(volumes::isRemovableDrive(0));
}
#else
// The rule of the real drive piece: the letter before the first colon, when a separator
// follows that colon; every other path lies on the current drive (0 here).
TEST(DriveLetter, TheLetterBeforeTheFirstColonWhenASeparatorFollows) {
    const std::pair<const char *, int> cases[] = {
        {"C:\\ARCH.ZIP", 3},
        {"c:\\ARCH.ZIP", 3},
        {"c:/ARCH.ZIP", 3},
        {"a:\\", 1},
        {"Z:/work/a.zip", 26},
        {"C:ARCH.ZIP", 0},  // no separator after the colon: the current drive's directory
        {"C:", 0},
        {":\\ARCH.ZIP", 0},
        {"\\\\server\\share\\a.zip", 0},
        {"relative\\a.zip", 0},
        {"\\rooted\\a.zip", 0},
        {"/rooted/a.zip", 0},
        {"1:\\a.zip", 0},
        {"[:\\a.zip", 0},
        {"@:\\a.zip", 0},
        {"C:ARCH\\B:\\A.ZIP", 0},  // the first colon decides
        {"\xe0:\\a.zip", 0},       // a letter of the code page that names no drive
        {"", 0},
    };
    for (const auto &[path, drive] : cases)
        EXPECT_EQ(platform::win32::driveNumberOfPath(path), drive) << path;
}
#endif

}  // namespace
}  // namespace archive_test
