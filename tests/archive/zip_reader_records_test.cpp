// The reader's record reading on small archives made for each case: where its end-record
// search finds a record, stops or sends for another disk on each kind of drive; that it keeps
// the end record's 32-bit values and reads the directory at its recorded offset, no more
// headers than counted, byte for byte; and how a set's disks add up. tests/parsers compares it
// with the catalogue over every corpus input and fixture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/records.h"
#include "archive/zip_reader.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using archive::EndSearch;
using archive::RecordEnd;
using zip_writer::Archive;
using zip_writer::Bytes;

Archive twoFiles() {
    Archive a;
    a.entries.push_back(zip_writer::storedEntry("a.txt", "first"));
    a.entries.push_back(zip_writer::storedEntry("dir/b.txt", "second"));
    return a;
}

// What the search finds in one file, on each kind of drive.
struct SearchCase {
    const char *name;
    Bytes bytes;
    RecordEnd fixed;
    RecordEnd removable;
    bool skipStartTest = false;
};

// A case is shown by its name.
void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

std::vector<SearchCase> searchCases() {
    std::vector<SearchCase> cases;
    cases.push_back({"WholeArchive", zip_writer::build(twoFiles()), RecordEnd::kFound,
                     RecordEnd::kFound});
    {
        // The signature's fourth byte is not looked at.
        Archive a = twoFiles();
        a.end.signature = 0x00054B50;
        cases.push_back({"ThreeByteSignature", zip_writer::build(a), RecordEnd::kFound,
                         RecordEnd::kFound});
    }
    {
        // A central header's signature in the comment, met before the end record.
        Archive a = twoFiles();
        a.comment = zip_writer::bytesOf("PK\x01\x02 in the comment");
        cases.push_back({"HeaderSignatureFirst", zip_writer::build(a), RecordEnd::kNotFound,
                         RecordEnd::kNotOnThisDisk});
    }
    {
        Archive a = twoFiles();
        a.writeEnd = false;
        cases.push_back({"NoEndRecord", zip_writer::build(a), RecordEnd::kNotFound,
                         RecordEnd::kNotOnThisDisk});
    }
    {
        // A volume that begins with the directory: its central headers, then members.
        const Archive a = twoFiles();
        const zip_writer::Layout l = zip_writer::layout(a);
        Bytes volume(l.bytes.begin() + l.centralOffset, l.bytes.begin() + l.endOffset);
        volume.insert(volume.end(), l.bytes.begin(), l.bytes.begin() + l.centralOffset);
        cases.push_back({"VolumeStartsWithDirectory", volume, RecordEnd::kStartsWithDirectory,
                         RecordEnd::kStartsWithDirectory});
        cases.push_back({"VolumeStartsWithDirectoryWithoutTheStartTest", volume,
                         RecordEnd::kNotFound, RecordEnd::kNotOnThisDisk, true});
    }
    cases.push_back({"ShorterThanAWindow", zip_writer::bytesOf("PK\x05\x06"), RecordEnd::kNotFound,
                     RecordEnd::kNotOnThisDisk});
    return cases;
}

class RecordSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(RecordSearch, FindsStopsOrAsksForTheLastDiskAsTheDriveSays) {
    const SearchCase &c = GetParam();
    test_support::ScratchDir dir;
    const std::string path = dir.file("case.zip");
    zip_writer::writeBytes(path, c.bytes);
    for (const EndSearch search : {EndSearch::kFixedDrive, EndSearch::kRemovableDrive}) {
        archive::ZipReader reader;
        ASSERT_EQ(reader.openRecordVolume(path), archive::ReadResult::kOk);
        const RecordEnd want = search == EndSearch::kFixedDrive ? c.fixed : c.removable;
        EXPECT_EQ(reader.findRecordEnd(search, c.skipStartTest), want)
            << (search == EndSearch::kFixedDrive ? "fixed" : "removable");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordSearch, ::testing::ValuesIn(searchCases()),
                         [](const ::testing::TestParamInfo<SearchCase> &info) {
                             return std::string(info.param.name);
                         });

class RecordReading : public ::testing::Test {
protected:
    // Opens `bytes` for the record reading and finds its end record on a fixed drive.
    archive::ZipReader &open(const Bytes &bytes) {
        zip_writer::writeBytes(path_, bytes);
        EXPECT_EQ(reader_.openRecordVolume(path_), archive::ReadResult::kOk);
        EXPECT_EQ(reader_.findRecordEnd(EndSearch::kFixedDrive, false), RecordEnd::kFound);
        return reader_;
    }
    archive::RecordsRead readAll() {
        const archive::EndOfCentralDir &r = reader_.recordEnd();
        return reader_.readRecords(r.cdOffset, r.totalEntries, true, r.cdSize);
    }
    test_support::ScratchDir dir_;
    const std::string path_ = dir_.file("a.zip");
    archive::ZipReader reader_;
};

TEST_F(RecordReading, KeepsEachCentralHeaderByteForByte) {
    const Archive a = twoFiles();
    const zip_writer::Layout l = zip_writer::layout(a);
    archive::ZipReader &reader = open(l.bytes);
    EXPECT_EQ(reader.recordEndOffset(), l.endOffset);
    EXPECT_EQ(reader.recordEnd().totalEntries, 2);
    const archive::RecordsRead read = readAll();
    EXPECT_EQ(read.count, 2);
    ASSERT_EQ(reader.recordCount(), 2u);
    EXPECT_EQ(reader.recordBytes(), l.centralSize);
    const Bytes directory(l.bytes.begin() + l.centralOffset,
                          l.bytes.begin() + l.centralOffset + l.centralSize);
    EXPECT_EQ(Bytes(reader.record(0), reader.record(0) + reader.recordBytes()), directory);
    EXPECT_EQ(reader.recordSize(0), zip_writer::centralHeaderBytes(a.entries[0], 0).size());
    EXPECT_FALSE(reader.recordHeaderFollows());
    EXPECT_EQ(reader.entryCount(), 0u);  // the reader's own entries are not made
}

TEST_F(RecordReading, ReadsNoMoreHeadersThanCountedAndTellsThatMoreFollow) {
    Archive a = twoFiles();
    a.end.totalEntries = 1;
    a.end.entriesOnDisk = 1;
    archive::ZipReader &reader = open(zip_writer::build(a));
    EXPECT_EQ(readAll().count, 1);
    EXPECT_EQ(reader.recordCount(), 1u);
    EXPECT_TRUE(reader.recordHeaderFollows());
}

TEST_F(RecordReading, KeepsTheEndRecordsThirtyTwoBitValuesUnderAZip64EndRecord) {
    Archive a = twoFiles();
    const zip_writer::Layout plain = zip_writer::layout(a);
    a.beforeEnd = zip_writer::zip64EndBytes(2, plain.centralSize, plain.centralOffset);
    a.end.totalEntries = 0xFFFF;
    a.end.cdOffset = 0xFFFFFFFF;
    archive::ZipReader &reader = open(zip_writer::build(a));
    EXPECT_EQ(reader.recordEnd().totalEntries, 0xFFFF);
    EXPECT_EQ(reader.recordEnd().cdOffset, 0xFFFFFFFFu);
    EXPECT_EQ(readAll().count, 0);  // nothing lies at the recorded offset
}

TEST_F(RecordReading, ReadsAtTheRecordedOffsetWhateverLiesInFront) {
    Bytes stubbed(100, 'x');  // a stub the offsets do not count
    zip_writer::append(stubbed, zip_writer::build(twoFiles()));
    archive::ZipReader &reader = open(stubbed);
    const archive::RecordsRead read = readAll();
    EXPECT_EQ(read.count, 0);
    EXPECT_FALSE(read.endedAtLocalHeader);
    EXPECT_EQ(reader.recordCount(), 0u);
}

TEST_F(RecordReading, TellsADirectoryThatEndsAtTheMembersLocalHeaders) {
    const Archive a = twoFiles();
    const zip_writer::Layout l = zip_writer::layout(a);
    Bytes volume(l.bytes.begin() + l.centralOffset, l.bytes.begin() + l.endOffset);
    volume.insert(volume.end(), l.bytes.begin(), l.bytes.begin() + l.centralOffset);
    zip_writer::writeBytes(path_, volume);
    ASSERT_EQ(reader_.openRecordVolume(path_), archive::ReadResult::kOk);
    const archive::RecordsRead read = reader_.readRecords(0, 0x7FFF, true, 0);
    EXPECT_EQ(read.count, 2);
    EXPECT_TRUE(read.endedAtLocalHeader);
}

TEST_F(RecordReading, AHeaderCutOffByTheFilesEndLeavesTheRecordsBeforeIt) {
    const Archive a = twoFiles();
    const zip_writer::Layout l = zip_writer::layout(a);
    // The second header's name runs past the end of the file.
    const size_t second = l.centralOffset + zip_writer::centralHeaderBytes(a.entries[0], 0).size();
    Bytes cut(l.bytes.begin(), l.bytes.begin() + second + archive::kCentralHeaderSize + 2);
    zip_writer::writeBytes(path_, cut);
    ASSERT_EQ(reader_.openRecordVolume(path_), archive::ReadResult::kOk);
    EXPECT_EQ(reader_.readRecords(l.centralOffset, 2, true, l.centralSize).count,
              archive::kRecordsUnreadable);
    EXPECT_EQ(reader_.recordCount(), 1u);
    EXPECT_EQ(reader_.recordBytes(), second - l.centralOffset);
}

TEST_F(RecordReading, ASetsDisksAddTheirRecordsToThoseBefore) {
    // Disk 1 holds the first header, disk 2 the second one from its start.
    const Archive a = twoFiles();
    const zip_writer::Layout l = zip_writer::layout(a);
    const size_t first = zip_writer::centralHeaderBytes(a.entries[0], 0).size();
    const Bytes disk1(l.bytes.begin(), l.bytes.begin() + l.centralOffset + first);
    const Bytes disk2(l.bytes.begin() + l.centralOffset + first, l.bytes.end());
    zip_writer::writeBytes(path_, disk1);
    ASSERT_EQ(reader_.openRecordVolume(path_), archive::ReadResult::kOk);
    EXPECT_EQ(reader_.readRecords(l.centralOffset, 2, true, l.centralSize).count, 1);
    // The next disk in the drive, as a file of its own: a file still open cannot be rewritten
    // on every system.
    const std::string next = path_ + ".next";
    zip_writer::writeBytes(next, disk2);
    ASSERT_EQ(reader_.openRecordVolume(next), archive::ReadResult::kOk);
    EXPECT_EQ(reader_.readRecords(0, 2, false, 0).count, 1);
    ASSERT_EQ(reader_.recordCount(), 2u);
    const Bytes directory(l.bytes.begin() + l.centralOffset,
                          l.bytes.begin() + l.centralOffset + l.centralSize);
    EXPECT_EQ(Bytes(reader_.record(0), reader_.record(0) + reader_.recordBytes()), directory);
    reader_.clearRecords();
    EXPECT_EQ(reader_.recordCount(), 0u);
    EXPECT_EQ(reader_.recordMemory(), 0u);
}

}  // namespace
