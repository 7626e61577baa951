/*
 * Checks the byte-level input and output beneath extraction: reading a member through a block
 * buffer, decrypting refills, flushing output with a running CRC, handing on a decoder's window,
 * and the CRC routine itself. The fixture lays a member out in a scratch archive, and open() has
 * to run before a test touches the pipeline. The functions under test share one session object, so
 * the tests set its fields directly, call a function and read the counters back. Output files are
 * compared only after closeMember().
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "record/api/entry.h"
#include "record/extract/crc32.h"
#include "record/extract/decryption.h"
#include "record/extract/driver.h"
#include "record/extract/output_file.h"
#include "record/extract/pipeline.h"
#include "record/report/status.h"
#include "support/member_harness.h"
#include "support/test_support.h"

namespace {

// A reference into the session rather than a copy, so checks made through it see what the extract
// functions changed in the session passed to them.
auto &pipeline = api::recordSession().pipeline;
using test_support::MemberRun;
using Bytes = std::vector<uint8_t>;

// The standard fixes mt19937's sequence, so a size and seed give the same bytes on every platform
// and a failure can be repeated.
Bytes pattern(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// A member laid out in a scratch archive with the pipeline set up for it.
class MemberIo : public ::testing::Test {
protected:
    void open(const MemberRun &run) { outputPath = test_support::openMember(run, scratch.path()); }
    // The session outlives each test. The callback has to be unhooked here because its user data
    // can point at a local of the finished test body.
    void TearDown() override {
        test_support::closeMember();
        api::recordSession().status.minorStatus = nullptr;
        api::recordSession().status.cancelFlag = false;
        api::recordSession().windowHandOnLog = nullptr;
    }
    test_support::ScratchDir scratch;
    std::string outputPath;
};

TEST_F(MemberIo, ByteReaderStopsAtTheMembersEndAcrossBlocks) {
    // The member starts 10 bytes before a block boundary and ends inside the third block;
    // the next record's bytes follow in the same block.
    MemberRun run;
    run.data = pattern(40000, 1);
    run.dataOffset = 29990;
    run.after = Bytes(500, 0xEE);
    open(run);
    Bytes got;
    std::vector<int32_t> countsAfterRefill;
    for (size_t k = 0; k < run.data.size(); ++k) {
        uint16_t cell = 0xFFFF;
        ASSERT_EQ(extract::readInputByte(api::recordSession(), cell), 8) << k;
        got.push_back(static_cast<uint8_t>(cell));
        // The member starts at 29990, so k = 10 is the byte at 30000 and k = 30010 the one at
        // 60000. Each is the first byte taken from a new block, hence the 1 subtracted in the
        // expected counts.
        if (k == 10 || k == 30010) countsAfterRefill.push_back(pipeline.inputCount);
    }
    EXPECT_EQ(got, run.data);
    // Refills read whole blocks from the multiples of 30000: 30000 bytes, then the rest.
    EXPECT_EQ(countsAfterRefill, (std::vector<int32_t>{30000 - 1, 70490 - 60000 - 1}));
    // Each read past the end returns 0 bits and still takes one off compressedLeft, so its
    // negative value tells how many bytes were asked for in vain.
    for (int extra = 1; extra <= 3; ++extra) {
        uint16_t cell = 0x1234;
        EXPECT_EQ(extract::readInputByte(api::recordSession(), cell), 0);
        EXPECT_EQ(cell, 0x1234) << "the cell is left as it was";
        EXPECT_EQ(pipeline.compressedLeft, -extra);
    }
}

TEST_F(MemberIo, BulkInputMatchesTheByteReader) {
    MemberRun run;
    run.data = pattern(70000, 2);
    run.dataOffset = 25000;
    run.after = Bytes(100, 0xEE);
    open(run);
    Bytes got;
    for (;;) {
        extract::InputSpan span = extract::availableInput(api::recordSession());
        if (span.size == 0) break;
        ASSERT_LE(got.size() + span.size, run.data.size()) << "a span reaches past the member";
        // Capping the take at 7777 leaves most spans partly used, so the next availableInput() has
        // to resume exactly where consumeInput() stopped.
        size_t take = std::min<size_t>(span.size, 7777);
        got.insert(got.end(), span.data, span.data + take);
        extract::consumeInput(api::recordSession(), take);
    }
    EXPECT_EQ(got, run.data);
    EXPECT_EQ(pipeline.compressedLeft, 0);
    uint16_t cell = 7;
    EXPECT_EQ(extract::readInputByte(api::recordSession(), cell), 0);
    // The failed read above brought compressedLeft from 0 to -1, and four more missing bytes make
    // it -5, so both paths keep the same count.
    extract::consumeMissingInput(api::recordSession(), 4);
    EXPECT_EQ(pipeline.compressedLeft, -5);
}

TEST_F(MemberIo, DecryptionCoversOnlyTheMembersBytesOfARefill) {
    MemberRun run;
    run.data = pattern(35000, 3);
    run.dataOffset = 20000;  // the refill at 30000 holds 25000 member bytes, then others
    run.after = Bytes(1000, 0xEE);
    open(run);
    // Read the first block's bytes in the clear (as after the header check), then turn the
    // cipher on for the refills.
    for (int k = 0; k < 10000; ++k) {
        uint16_t cell;
        ASSERT_EQ(extract::readInputByte(api::recordSession(), cell), 8);
    }
    // The first 10000 bytes end exactly at offset 30000, so the block is used up and the next read
    // must refill. Keys set now therefore start with member byte 10000.
    api::recordSession().decryption.keys.init("secret");
    api::recordSession().decryption.memberEncrypted = true;
    Bytes got;
    for (int k = 0; k < 25000; ++k) {
        uint16_t cell;
        ASSERT_EQ(extract::readInputByte(api::recordSession(), cell), 8);
        got.push_back(static_cast<uint8_t>(cell));
    }
    Bytes expected(run.data.begin() + 10000, run.data.end());
    // Decrypting the refill advanced the key state, so the keys are set up afresh before the same
    // bytes are decrypted in a single run for comparison.
    api::recordSession().decryption.keys.init("secret");
    api::recordSession().decryption.keys.decrypt(expected.data(), expected.size());
    EXPECT_EQ(got, expected);
    // The next record's bytes in the same block stay as stored.
    EXPECT_EQ(pipeline.inputCount, 1000);
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(pipeline.inputBuffer[pipeline.inputPos + k], 0xEE);
}

TEST_F(MemberIo, OutputBufferFlushKeepsTheCrcAndWrites) {
    MemberRun run;
    open(run);
    Bytes data = pattern(1000, 4);
    std::copy(data.begin(), data.end(), pipeline.outputBuffer.begin());
    pipeline.outputCount = 1000;
    pipeline.outputPos = 1000;
    EXPECT_EQ(extract::flushOutputBuffer(api::recordSession()), 0);
    EXPECT_EQ(pipeline.outputCount, 0);
    EXPECT_EQ(pipeline.outputPos, 0u);
    // The register holds the CRC before its final inversion, so it can run on over later flushes;
    // the XOR gives the value zlib reports.
    EXPECT_EQ(pipeline.crcRegister ^ 0xFFFFFFFFu, test_support::zlibCrc32(data));
    EXPECT_EQ(extract::flushOutputBuffer(api::recordSession()), 0) << "nothing waiting";
    test_support::closeMember();
    EXPECT_EQ(test_support::readFile(outputPath), data);
}

TEST_F(MemberIo, TestModeComputesTheCrcWithoutWriting) {
    MemberRun run;
    run.testMode = true;
    open(run);
    Bytes data = pattern(30000, 5);
    std::copy(data.begin(), data.end(), pipeline.outputBuffer.begin());
    // Only the count is set here; the flush takes the number of waiting bytes from it.
    pipeline.outputCount = 30000;
    EXPECT_EQ(extract::flushOutputBuffer(api::recordSession()), 0);
    EXPECT_EQ(pipeline.crcRegister ^ 0xFFFFFFFFu, test_support::zlibCrc32(data));
    EXPECT_FALSE(test_support::fileExists(outputPath));
}

TEST_F(MemberIo, ShortWriteFailsTheOutputFromThenOn) {
    MemberRun run;
    open(run);
    // The real handle is closed before its number is overwritten, since nothing could close it
    // afterwards.
    platform::closeHandle(api::recordSession().output.outputHandle);
    api::recordSession().output.outputHandle = -1;  // every write now takes nothing
    pipeline.outputCount = 10;
    EXPECT_EQ(extract::flushOutputBuffer(api::recordSession()), 50);
    EXPECT_TRUE(pipeline.outputFailed);
    EXPECT_EQ(pipeline.outputCount, 0);
    // A second flush shows that the failure lasts: it returns 50 again and empties the buffer, so
    // a decoder that carries on does not find it full.
    pipeline.outputCount = 5;
    pipeline.outputPos = 5;
    EXPECT_EQ(extract::flushOutputBuffer(api::recordSession()), 50);
    EXPECT_EQ(pipeline.outputCount, 0) << "waiting bytes are discarded";
    EXPECT_EQ(pipeline.outputPos, 0u);
}

// The user data carries the address of the test's vector, which has to outlive the calls.
int32_t PUNZIP_API recordReport(const char *, int32_t percent, uintptr_t userData) {
    reinterpret_cast<std::vector<int32_t> *>(userData)->push_back(percent);
    return 0;
}

TEST_F(MemberIo, WindowHandOnFillsTheOutputBufferInPieces) {
    MemberRun run;
    run.uncompressedSize = 1000000;
    open(run);
    std::vector<int32_t> reports;
    api::recordSession().status.minorStatus = recordReport;
    api::recordSession().status.minorUserData = reinterpret_cast<uintptr_t>(&reports);
    // A report is made only when the percentage differs from the last one, so the starting value
    // is fixed here.
    api::recordSession().status.lastPercent = 0;
    Bytes window = pattern(32768, 6);
    Bytes before = pattern(29000, 7);
    std::copy(before.begin(), before.end(), pipeline.outputBuffer.begin());
    pipeline.outputCount = 29000;
    pipeline.outputPos = 29000;
    // The 29000 bytes were put into the buffer by hand, so the running total behind the
    // percentages has to be set to match.
    pipeline.bytesHandedOn = 29000;

    // An empty hand-on must neither move the total nor cause a report.
    extract::flushWindow(api::recordSession(), window.data(), 0);
    EXPECT_EQ(pipeline.bytesHandedOn, 29000);
    EXPECT_TRUE(reports.empty());
    extract::flushWindow(api::recordSession(), window.data(), 32768);
    // Pieces of 1000 (filling the buffer), 30000 (filling it again) and 1768.
    EXPECT_EQ(pipeline.outputCount, 1768);
    EXPECT_EQ(pipeline.bytesHandedOn, 29000 + 32768);
    // One report per piece, each at its count: 30000 -> 4, 60000 -> 7, 61768 -> 7 (no call).
    EXPECT_EQ(reports, (std::vector<int32_t>{4, 7}));
    // The last 1768 bytes are still waiting in the buffer and reach the file only through this
    // flush.
    EXPECT_EQ(extract::flushOutputBuffer(api::recordSession()), 0);
    test_support::closeMember();
    Bytes expected = before;
    expected.insert(expected.end(), window.begin(), window.end());
    EXPECT_EQ(test_support::readFile(outputPath), expected);
}

TEST(Crc32, MatchesZlibOnEveryLengthAndAlignment) {
    EXPECT_EQ(extract::crc32Table[0], 0u);
    EXPECT_EQ(extract::crc32Table[1], 0x77073096u);
    EXPECT_EQ(extract::crc32Table[255], 0x2D02EF8Du);
    Bytes data = pattern(1 << 20, 8);
    // Nine starts cover every alignment to 8 bytes and one beyond, and the lengths 15, 16 and 17
    // lie on either side of a 16-byte step.
    for (size_t start = 0; start < 9; ++start)
        for (size_t length : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17),
                              size_t(100), size_t(4095), size_t(65537)}) {
            Bytes piece(data.begin() + start, data.begin() + start + length);
            uint32_t ours = extract::crc32Run(0xFFFFFFFFu, data.data() + start, length) ^ 0xFFFFFFFFu;
            ASSERT_EQ(ours, test_support::zlibCrc32(piece)) << start << " " << length;
        }
    // Running in pieces gives the same as at once.
    uint32_t reg = 0xFFFFFFFFu;
    // The register is passed on uninverted between pieces. The 1048576 bytes make 34 pieces of
    // 30000 and a last one of 28576, which the min() keeps within the data.
    for (size_t at = 0; at < data.size(); at += 30000)
        reg = extract::crc32Run(reg, data.data() + at, std::min<size_t>(30000, data.size() - at));
    EXPECT_EQ(reg ^ 0xFFFFFFFFu, test_support::zlibCrc32(data));
    // The CRC-32 of the digits 1 to 9 is the algorithm's customary check value, which tests the
    // routine independently of zlib.
    EXPECT_EQ(extract::crc32Run(0xFFFFFFFFu, reinterpret_cast<const uint8_t *>("123456789"), 9) ^
                  0xFFFFFFFFu,
              0xCBF43926u);
}

}  // namespace
