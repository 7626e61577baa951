// The record interface holds every member to its recorded size: output that passes it stops
// the member there with bad data, and nothing past it reaches the file; output that ends
// short of it is bad data too. A member recorded as empty that holds a megabyte still gives
// the status callback a call in which it can cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/fixture_members.h"
#include "punzip.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes wordsText(size_t size) {
    static const char *words[] = {"recorded ", "size ", "of ", "the ", "member ", "\n"};
    Bytes out;
    for (size_t k = 0; out.size() < size; ++k) {
        const std::string w = words[(k * 5 + k / 3) % 6];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

// A member of the fixtures, its bytes and CRC as stored.
fixture_members::Member fixtureMember(const std::string &archive, uint16_t method) {
    for (const fixture_members::Member &m :
         fixture_members::readArchive(fixture_members::fixturePath(archive)))
        if (m.method == method && (m.flags & 1) == 0 && m.uncompressedSize > 2000) return m;
    return {};
}

struct SizeCase {
    const char *name;
    zip_writer::Entry (*entry)();
};

// A case is shown by its name.
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

zip_writer::Entry entryOf(uint16_t method, Bytes stored, uint32_t crc, uint32_t size,
                          uint16_t flags = 0) {
    zip_writer::Entry e;
    e.name = zip_writer::bytesOf("MEMBER.BIN");
    e.stored = std::move(stored);
    e.method = method;
    e.flags = flags;
    e.crc = crc;
    e.uncompressedSize = size;
    return e;
}

zip_writer::Entry fromFixture(const std::string &archive, uint16_t method, int64_t sizeChange) {
    const fixture_members::Member m = fixtureMember(archive, method);
    return entryOf(m.method, m.data, m.crc, uint32_t(int64_t(m.uncompressedSize) + sizeChange),
                   m.flags);
}

const Bytes &text() {
    static const Bytes t = wordsText(100000);
    return t;
}

const SizeCase kCases[] = {
    {"StoredLongerThanRecorded",
     [] { return entryOf(0, text(), zip_writer::crc32Of(text()), 99999); }},
    {"StoredShorterThanRecorded",
     [] { return entryOf(0, text(), zip_writer::crc32Of(text()), 100001); }},
    {"DeflatedLongerThanRecorded",
     [] { return entryOf(8, zip_writer::rawDeflate(text()), zip_writer::crc32Of(text()), 40000); }},
    {"DeflatedShorterThanRecorded",
     [] { return entryOf(8, zip_writer::rawDeflate(text()), zip_writer::crc32Of(text()), 100001); }},
    {"ShrunkLongerThanRecorded", [] { return fromFixture("generated/SHRINK.ZIP", 1, -1); }},
    {"ShrunkShorterThanRecorded", [] { return fromFixture("generated/SHRINK.ZIP", 1, +1); }},
    // Explode and unreduce decode up to the recorded size; past their data they stop short.
    {"ImplodedShorterThanRecorded", [] { return fromFixture("generated/IMPLODE6.ZIP", 6, +5000); }},
    {"ReducedShorterThanRecorded", [] { return fromFixture("generated/REDUCE2.ZIP", 3, +5000); }},
};

class RecordedSize : public ::testing::TestWithParam<SizeCase> {
protected:
    int32_t extract(const zip_writer::Entry &entry, bool test) {
        zip_writer::Archive archive;
        archive.entries = {entry};
        const std::string path = dir.file("size.zip");
        zip_writer::writeZip(path, archive);
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_EXTRACT, path.c_str());
        cmd.lpszFilespec = "*.*";
        cmd.lpszDestination = destination.c_str();
        cmd.testFlag = test ? 1 : 0;
        cmd.quietFlag = 1;
        return punzip(&cmd);
    }
    void SetUp() override {
        destination = dir.file("out") + "/";
        test_support::makeDirectory(destination);
    }
    test_support::ScratchDir dir;
    std::string destination;
};

TEST_P(RecordedSize, OutputThatMissesItIsBadData) {
    const zip_writer::Entry entry = GetParam().entry();
    ASSERT_FALSE(entry.stored->empty()) << "no such fixture member";
    EXPECT_EQ(extract(entry, true), UZ_UNEXPECTED_END);
    EXPECT_EQ(extract(entry, false), UZ_UNEXPECTED_END);
    const Bytes written = test_support::readFile(destination + "MEMBER.BIN");
    EXPECT_LE(written.size(), *entry.uncompressedSize) << "nothing past the recorded size";
}

INSTANTIATE_TEST_SUITE_P(Members, RecordedSize, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return std::string(param.param.name); });

// A member recorded as empty whose data deflates to a megabyte of zeros.
struct EmptyRecorded : public ::testing::Test {
    int32_t extract(test_support::StatusRecorder *calls) {
        zip_writer::Archive archive;
        archive.entries = {entryOf(8, zip_writer::rawDeflate(Bytes(1 << 20, 0), 9), 0, 0)};
        const std::string path = dir.file("empty.zip");
        zip_writer::writeZip(path, archive);
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_EXTRACT, path.c_str());
        cmd.lpszFilespec = "*.*";
        cmd.lpszDestination = destination.c_str();
        cmd.quietFlag = 1;
        if (calls != nullptr) {
            calls->attachMinor(cmd);
            cmd.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
        }
        return punzip(&cmd);
    }
    void SetUp() override {
        destination = dir.file("out") + "/";
        test_support::makeDirectory(destination);
    }
    test_support::ScratchDir dir;
    std::string destination;
};

TEST_F(EmptyRecorded, AMegabyteOfZerosIsBadDataAndLeavesTheFileEmpty) {
    EXPECT_EQ(extract(nullptr), UZ_UNEXPECTED_END);
    EXPECT_TRUE(test_support::readFile(destination + "MEMBER.BIN").empty());
}

TEST_F(EmptyRecorded, TheStatusCallbackIsCalledWhereTheOutputPassesTheSize) {
    // Its percentage stays 0 however much comes out, yet the callback is called once more
    // than for the member's start.
    test_support::StatusRecorder calls;
    EXPECT_EQ(extract(&calls), UZ_UNEXPECTED_END);
    EXPECT_EQ(calls.percents(), (std::vector<int32_t>{0, 0}));
}

TEST_F(EmptyRecorded, TheStatusCallbackCanCancelIt) {
    test_support::StatusRecorder calls;
    calls.answer = 1;  // the member's start ignores the answer; the next call cancels
    EXPECT_EQ(extract(&calls), UZ_USER_CANCELLED);
    EXPECT_EQ(calls.reports.size(), 2u);
    EXPECT_FALSE(test_support::fileExists(destination + "MEMBER.BIN"));
}

}  // namespace
