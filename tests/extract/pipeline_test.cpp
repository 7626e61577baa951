// The member pipeline through punzip(): where the data starts, what each failure leaves
// behind, methods without a decoder, headers that disagree, and the stored copy's bytes and
// progress reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "extract_fixture.h"

namespace extract_test {
namespace {

using zip_writer::storedEntry;

// Runs item `index` alone and returns the result.
int32_t extractIndex(ExtractTest &t, int32_t index, int32_t testFlag = 0) {
    UNZIPCMDSTRUCT cmd = t.command(nullptr);
    cmd.index = index;
    cmd.testFlag = testFlag;
    return punzip(&cmd);
}

TEST_F(ExtractTest, WhereTheDataStarts) {
    // An empty member, one whose data starts on a block boundary, one that crosses several
    // blocks, and one whose sizes and CRC come from the central directory only.
    Entry empty = storedEntry("EMPTY.TXT", "");
    const std::string big = pattern(95000, 7);
    Entry aligned = storedEntry("ALIGNED.TXT", big);
    Entry deferred = storedEntry("DEFERRED.TXT", "sizes in the directory");
    deferred.flags = 0x0008;
    deferred.localCrc = 0;
    deferred.localCompressedSize = 0;
    deferred.localUncompressedSize = 0;
    zip_writer::Archive archive;
    archive.entries = {empty, aligned, deferred};
    // The second member's data begins at exactly 60000.
    const size_t firstLocal = 30 + 9;
    const size_t secondHeader = 30 + 11;
    archive.prefix.assign(60000 - firstLocal - secondHeader, 'P');
    const zip_writer::Layout layout = zip_writer::layout(archive);
    ASSERT_EQ(layout.localOffsets[1] + secondHeader, 60000u);
    write(archive);

    UNZIPCMDSTRUCT cmd = command();
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("EMPTY.TXT"), "");
    EXPECT_EQ(read("ALIGNED.TXT"), big);
    EXPECT_EQ(read("DEFERRED.TXT"), "sizes in the directory");
}

struct FailureCase {
    const char *what;
    std::function<void(Entry &)> breakIt;
    int32_t result;
};

// No failure leaves a file: a member that fails its checks (CRC, size, data) is never put in
// place, nor one that fails before decoding.
TEST_F(ExtractTest, EachFailureLeavesWhatItShould) {
    const FailureCase cases[] = {
        {"wrong CRC", [](Entry &e) { e.crc = 1; }, UZ_BAD_CRC},
        // The stored copy then gives fewer bytes, or more, than the recorded size.
        {"local size short", [](Entry &e) { e.localCompressedSize = 3; }, UZ_UNEXPECTED_END},
        {"data runs past the end of the file",
         [](Entry &e) { e.localCompressedSize = 10000000; }, UZ_UNEXPECTED_END},
        {"bad local signature", [](Entry &e) { e.localSignature = 0x04034B51; },
         UZ_BAD_STRUCTURE},
        {"an offset past the archive", [](Entry &e) { e.localHeaderOffset = 0x80000010u; },
         UZ_BAD_STRUCTURE},
        {"volume label", [](Entry &e) { e.externalAttributes = 0x08; }, UZ_VOLUME_ID_ITEM},
        {"central method 7", [](Entry &e) { e.method = 7; }, UZ_UNKNOWN_METHOD},
        {"central method 0xFFFF", [](Entry &e) { e.method = 0xFFFF; }, UZ_UNKNOWN_METHOD},
        {"local method 10", [](Entry &e) { e.localMethod = 10; }, UZ_UNKNOWN_METHOD},
        {"bad deflate data",
         [](Entry &e) {
             e.method = 8;
             e.stored = zip_writer::Bytes{0xFF, 0xFF, 0xFF, 0xFF};
         },
         UZ_UNEXPECTED_END},
    };
    int round = 0;
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.what);
        Entry e = storedEntry("ITEM.TXT", "the member's content");
        c.breakIt(e);
        // Each case under its own name: an archive rewritten within the same second with
        // the same size may pass for the one before wherever the catalogue cache is keyed on
        // name, size and the modification time's second (Windows).
        zip = dir.file("case" + std::to_string(++round) + ".zip");
        write({e});
        ::unlink(outFile("ITEM.TXT").c_str());
        EXPECT_EQ(extractIndex(*this, 0), c.result);
        EXPECT_FALSE(exists("ITEM.TXT"));

        // An existing file survives every failure, before decoding or after it.
        test_support::writeFile(outFile("ITEM.TXT"), std::string("existing"));
        UNZIPCMDSTRUCT cmd = command(nullptr);
        cmd.overWriteFlag = 1;
        EXPECT_EQ(punzip(&cmd), c.result);
        EXPECT_EQ(read("ITEM.TXT"), "existing");
        ::unlink(outFile("ITEM.TXT").c_str());
        // Testing creates nothing and gives the same result.
        EXPECT_EQ(extractIndex(*this, 0, 1), c.result);
    }
}

TEST_F(ExtractTest, FirstReadPastTheEndGives51) {
    // The local header's name and extra lengths put the data far beyond the file's end.
    Entry e = storedEntry("ITEM.TXT", "content");
    e.localExtra = zip_writer::Bytes(60000, 0);
    e.writeLocal = true;
    zip_writer::Archive archive;
    archive.entries = {e};
    zip_writer::Bytes bytes = zip_writer::build(archive);
    // Keep the extra field's length but drop its bytes: the header now claims 60000 bytes
    // that the file does not have, and the central directory follows right away.
    const size_t extraAt = 30 + 8;
    bytes.erase(bytes.begin() + long(extraAt), bytes.begin() + long(extraAt + 60000 - 10));
    // Fix the directory offset in the end record (its last 6 bytes before the comment
    // length hold size and offset).
    const size_t end = bytes.size() - 22;
    uint32_t offset = (uint32_t(bytes[end + 16]) | uint32_t(bytes[end + 17]) << 8 |
                       uint32_t(bytes[end + 18]) << 16 | uint32_t(bytes[end + 19]) << 24) -
                      (60000 - 10);
    bytes[end + 16] = uint8_t(offset);
    bytes[end + 17] = uint8_t(offset >> 8);
    bytes[end + 18] = uint8_t(offset >> 16);
    bytes[end + 19] = uint8_t(offset >> 24);
    zip_writer::writeBytes(zip, bytes);
    EXPECT_EQ(extractIndex(*this, 0), UZ_READ_FAILED);
    EXPECT_FALSE(exists("ITEM.TXT"));
}

TEST_F(ExtractTest, TheOutputNameComesFromTheCentralDirectory) {
    Entry e = storedEntry("GOOD.TXT", "good");
    e.localName = zip_writer::bytesOf("../../EVIL.TXT");
    write({e});
    EXPECT_EQ(extractIndex(*this, 0), UZ_OK);
    EXPECT_EQ(read("GOOD.TXT"), "good");
    EXPECT_FALSE(test_support::fileExists(dir.file("EVIL.TXT")));
}

TEST_F(ExtractTest, TestModeChecksTheCrcAndWritesNothing) {
    Entry e = storedEntry("ITEM.TXT", pattern(70000));
    e.crc = 0x0BADC0DE;
    write({e});
    EXPECT_EQ(extractIndex(*this, 0, 1), UZ_BAD_CRC);
    EXPECT_FALSE(exists("ITEM.TXT"));
}

// The minor status reports of a stored member are those of one report per byte handed on.
std::vector<int32_t> expectedReports(int64_t size) {
    std::vector<int32_t> calls = {0};
    int32_t last = 0;
    for (int64_t done = 1; done <= size; ++done) {
        const int32_t p = int32_t(size > 100000 ? done / (size / 100) + 1 : done * 100 / size + 1);
        if (p == last) continue;
        last = p;
        calls.push_back(p > 100 ? 100 : p);
    }
    return calls;
}

TEST_F(ExtractTest, StoredProgressIsReportedAsIfByteByByte) {
    for (size_t size : {size_t(0), size_t(1), size_t(57), size_t(200), size_t(100000),
                        size_t(150000), size_t(1234567)}) {
        SCOPED_TRACE(size);
        write({storedEntry("ITEM.TXT", pattern(size))});
        test_support::StatusRecorder minor;
        UNZIPCMDSTRUCT cmd = command(nullptr);
        cmd.overWriteFlag = 1;
        minor.attachMinor(cmd);
        EXPECT_EQ(punzip(&cmd), UZ_OK);
        std::vector<int32_t> seen;
        for (const auto &r : minor.reports) seen.push_back(r.second);
        EXPECT_EQ(seen, expectedReports(int64_t(size)));
        EXPECT_EQ(read("ITEM.TXT").size(), size);
    }
}

TEST_F(ExtractTest, CancelStopsTheStoredCopyAtTheReport) {
    // The callback cancels at 5 %: nothing is left, whatever had been written.
    const size_t size = 400000;
    write({storedEntry("ITEM.TXT", pattern(size))});
    test_support::StatusRecorder stopper;
    stopper.cancelFromPercent = 5;
    UNZIPCMDSTRUCT cmd = command(nullptr);
    stopper.attachMinor(cmd);
    cmd.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
    EXPECT_EQ(punzip(&cmd), UZ_USER_CANCELLED);
    EXPECT_EQ(stopper.percents(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(exists("ITEM.TXT"));
}

}  // namespace
}  // namespace extract_test
