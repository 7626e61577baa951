// Members and local headers at 2 GiB and beyond: the 32-bit sizes and offsets of an archive
// reach 4 GiB - 1 and are counted as the unsigned values they are. The big archives are
// sparse files (the big member's data is a hole that reads as zeros) and big members are only
// tested, so that nothing large is ever written.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/fixture_members.h"
#include "extract_fixture.h"
#include "record/api/entry.h"
#include "record/extract/pipeline.h"
#include "record/report/settings.h"
#include "record/report/status.h"
#include "support/member_harness.h"

namespace extract_test {
namespace {

using zip_writer::deflatedEntry;
using zip_writer::storedEntry;

constexpr uint32_t kTwoGigabytes = 0x80000000u;
// A little over 2 GiB, and no multiple of the 30000-byte input block.
constexpr uint32_t kBigSize = kTwoGigabytes + 65537u;

uint32_t crcOfZeros(uint64_t count) { return zip_writer::crc32OfZerosThen(count); }

// An archive whose first member, BIG.BIN, stores kBigSize zeros (its CRC theirs, its
// recorded uncompressed size `recordedSize`); the local headers of the members `after` it
// therefore lie past 2 GiB.
bool writeBigArchive(const std::string &path, uint32_t recordedSize,
                     const std::vector<Entry> &after = {}) {
    Entry big = storedEntry("BIG.BIN", "");
    big.compressedSize = kBigSize;
    big.uncompressedSize = recordedSize;
    big.crc = crcOfZeros(kBigSize);

    // The first local header alone; its data is the hole.
    zip_writer::Archive head;
    head.entries = {big};
    head.centralHeaders = 0;
    head.writeEnd = false;
    const Bytes headBytes = zip_writer::build(head);
    const uint64_t tailStart = headBytes.size() + uint64_t(kBigSize);

    // The other members, the central directory and the end record, with the offsets they
    // have in the whole file.
    zip_writer::Archive tail;
    big.writeLocal = false;
    big.localHeaderOffset = 0;
    tail.entries.push_back(big);
    tail.entries.insert(tail.entries.end(), after.begin(), after.end());
    const zip_writer::Layout placed = zip_writer::layout(tail);
    for (size_t i = 1; i < tail.entries.size(); ++i)
        tail.entries[i].localHeaderOffset = uint32_t(tailStart + placed.localOffsets[i]);
    tail.end.cdOffset = uint32_t(tailStart + placed.centralOffset);
    return test_support::writeSparseFile(path, headBytes, tailStart, zip_writer::build(tail));
}

struct LargeMemberTest : ExtractTest {
    test_support::StatusRecorder status;

    UNZIPCMDSTRUCT testCommand(const char *filespec) {
        UNZIPCMDSTRUCT cmd = command(filespec);
        cmd.testFlag = 1;
        status.attachMinor(cmd);
        return cmd;
    }
};

#define WRITE_BIG_ARCHIVE_OR_SKIP(...)                                                       \
    do {                                                                                     \
        if (!writeBigArchive(__VA_ARGS__))                                                   \
            GTEST_SKIP() << "the file system cannot hold a sparse file of over 2 GiB";      \
    } while (0)

struct StoredCase {
    const char *what;
    uint32_t recordedSize;  // the uncompressed size in the headers; the data is kBigSize
    bool everyPercent;      // whether each percentage from 1 to 100 is reported
    int32_t result;
};

// The whole member goes through the CRC, and progress runs from 0 to 100 across the point
// where the 32-bit count of bytes handed on passes 2^31. A recorded size below the data's
// ends the member as bad data where the output passes it, at 100 %.
TEST_F(LargeMemberTest, AStoredMemberPastTwoGigabytesTestsWithItsCrc) {
    const StoredCase cases[] = {
        {"recorded size true", kBigSize, true, UZ_OK},
        {"recorded size 1000000", 1000000u, false, UZ_UNEXPECTED_END},
    };
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.what);
        WRITE_BIG_ARCHIVE_OR_SKIP(zip, c.recordedSize);
        status.reports.clear();
        UNZIPCMDSTRUCT cmd = testCommand("BIG.BIN");
        EXPECT_EQ(punzip(&cmd), c.result);
        EXPECT_FALSE(exists("BIG.BIN"));
        const std::vector<int32_t> percents = status.percents();
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.front(), 0);
        EXPECT_EQ(percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        if (c.everyPercent) {
            std::vector<int32_t> missing;
            for (int32_t p = 1; p <= 100; ++p)
                if (std::find(percents.begin(), percents.end(), p) == percents.end())
                    missing.push_back(p);
            EXPECT_TRUE(missing.empty()) << missing.size() << " percentages never reported";
        }
        std::remove(zip.c_str());
    }
}

// Found, read and extracted for real at their offsets past 2 GiB, whatever their method, and
// across a boundary of the 30000-byte input blocks.
TEST_F(LargeMemberTest, MembersWhoseLocalHeadersLiePastTwoGigabytesExtract) {
    const std::string stored = pattern(45000, 3);
    const std::string packed = pattern(70000, 4);
    WRITE_BIG_ARCHIVE_OR_SKIP(zip, kBigSize,
                              {storedEntry("SMALL.TXT", stored), deflatedEntry("PACKED.TXT", packed),
                               storedEntry("EMPTY.TXT", "")});
    UNZIPCMDSTRUCT cmd = command("*.TXT");
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("SMALL.TXT"), stored);
    EXPECT_EQ(read("PACKED.TXT"), packed);
    EXPECT_EQ(read("EMPTY.TXT"), "");
    EXPECT_FALSE(exists("BIG.BIN"));
    EXPECT_TRUE(answers.reports().empty());

    // Tested, the small ones pass too.
    UNZIPCMDSTRUCT test = testCommand("*.TXT");
    EXPECT_EQ(punzip(&test), UZ_OK);
}

// --- Explode and unreduce, which decode until the recorded size is out ------------------

int32_t PUNZIP_API cancelAtOnce(const char *, int32_t, uintptr_t) { return 1; }

struct PartialDecode {
    std::vector<uint32_t> handOns;  // the count of every window hand-on
    std::vector<uint8_t> output;    // every byte handed on
    bool cancelled = false;
};

// Decodes `member` as though its recorded uncompressed size were `size`, with a status
// callback that asks to stop at its first call, that is at the first hand-on.
PartialDecode decodeUntilCancelled(const fixture_members::Member &member, int64_t size) {
    PartialDecode decoded;
    test_support::ScratchDir scratch;
    test_support::MemberRun run;
    run.data = member.data;
    run.method = member.method;
    run.flags = member.flags;
    run.uncompressedSize = size;
    const std::string outputPath = test_support::openMember(run, scratch.path());

    api::recordSession().status.cancelFlag = false;
    api::recordSession().status.minorStatus = cancelAtOnce;
    api::recordSession().status.lastPercent = 0;
    api::recordSession().settings.interfaceLevel = report::kInterfaceLevelFull;
    api::recordSession().settings.subOptionMinorCancel = true;
    api::recordSession().windowHandOnLog = &decoded.handOns;
    test_support::decodeOpenMember(
        member.method == 6 ? test_support::Decoder::Explode : test_support::Decoder::Unreduce, run);
    api::recordSession().windowHandOnLog = nullptr;
    decoded.cancelled = api::recordSession().status.cancelFlag;
    extract::flushOutputBuffer(
        api::recordSession());  // what waits in the output buffer goes to the file too
    api::recordSession().status.minorStatus = nullptr;
    api::recordSession().status.cancelFlag = false;
    api::recordSession().settings.subOptionMinorCancel = false;
    test_support::closeMember();
    decoded.output = test_support::readFile(outputPath);
    return decoded;
}

struct DecoderCase {
    const char *archive;
    const char *member;
    uint32_t window;  // the decoder's window, handed on whole when full
};

TEST(LargeMemberDecoders, ExplodeAndUnreduceDecodeForSizesOfTwoGigabytesAndMore) {
    const DecoderCase cases[] = {
        {"generated/IMPLODE0.ZIP", "TEXT.TXT", 32768},
        {"generated/IMPLODE6.ZIP", "TEXT.TXT", 32768},
        {"generated/REDUCE1.ZIP", "TEXT.TXT", 16384},
        {"generated/REDUCE4.ZIP", "TEXT.TXT", 16384},
    };
    for (const DecoderCase &c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.member);
        fixture_members::Member member;
        for (const fixture_members::Member &m :
             fixture_members::readArchive(fixture_members::fixturePath(c.archive)))
            if (m.name == c.member) member = m;
        ASSERT_FALSE(member.data.empty());

        // The member as recorded: its content, checked against the recorded CRC.
        test_support::MemberRun whole;
        whole.data = member.data;
        whole.method = member.method;
        whole.flags = member.flags;
        whole.uncompressedSize = member.uncompressedSize;
        const test_support::MemberOutcome full = test_support::runMember(
            member.method == 6 ? test_support::Decoder::Explode : test_support::Decoder::Unreduce,
            whole);
        ASSERT_EQ(full.crc, member.crc);
        ASSERT_EQ(full.output.size(), member.uncompressedSize);

        for (int64_t size : {int64_t(kTwoGigabytes), int64_t(kTwoGigabytes) + member.uncompressedSize,
                             int64_t(0xFFFFFFFFu)}) {
            SCOPED_TRACE(size);
            const PartialDecode part = decodeUntilCancelled(member, size);
            EXPECT_TRUE(part.cancelled);
            ASSERT_FALSE(part.handOns.empty());
            EXPECT_EQ(part.handOns.front(), c.window);
            ASSERT_GE(part.output.size(), c.window);
            ASSERT_LE(part.output.size(), full.output.size());
            EXPECT_TRUE(std::equal(part.output.begin(), part.output.end(), full.output.begin()))
                << "the first bytes are the member's";
        }
    }
}

}  // namespace
}  // namespace extract_test
