// A decompression bomb: a deflate member of a few megabytes that expands to 2.5 GiB. The
// minor status callback must be able to stop it, and while it runs the library must hold no
// more memory than its fixed buffers (the output goes out block by block, never collected).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "punzip.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using zip_writer::Bytes;

constexpr uint64_t kBlock = 1u << 20;       // one self-contained deflate block: 1 MiB of zeros
constexpr uint64_t kBlocks = 2560;          // 2.5 GiB in all
constexpr uint64_t kExpanded = kBlock * kBlocks;

// Resident set size of this process, in bytes.
int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// Deflate of 1 MiB of zeros ending with a full flush: the block neither refers to anything
// before it nor leaves the bit stream mid-byte, so copies of it may follow one another.
Bytes bombStream() {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> zeros(kBlock, 0);
    Bytes block(64 * 1024);
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    block.resize(block.size() - z.avail_out);
    deflateEnd(&z);
    Bytes stream;
    stream.reserve(block.size() * kBlocks + 2);
    for (uint64_t i = 0; i < kBlocks; ++i) stream.insert(stream.end(), block.begin(), block.end());
    stream.push_back(0x03);  // a last fixed block holding only the end code
    stream.push_back(0x00);
    return stream;
}

struct Watch {
    int64_t baseline = 0;
    int64_t peak = 0;
    int32_t calls = 0;
    int32_t stopAtCall = 0;
    int32_t stopAtPercent = 101;
    int32_t lastPercent = 0;
    int32_t stoppedAtCall = 0;  // the call whose answer asked for the stop
};

int32_t PUNZIP_API watchProgress(const char *, int32_t percent, uintptr_t userData) {
    auto *w = reinterpret_cast<Watch *>(userData);
    ++w->calls;
    w->lastPercent = percent;
    const bool stop =
        (w->stopAtCall > 0 && w->calls >= w->stopAtCall) || percent >= w->stopAtPercent;
    // Sampled, not read on every call: each reading allocates, and under AddressSanitizer
    // freed blocks stay resident in its quarantine, so 30000 readings would themselves grow
    // the resident set by hundreds of megabytes.
    if (w->calls % 256 == 1 || stop) w->peak = std::max(w->peak, residentBytes());
    if (stop && w->stoppedAtCall == 0) w->stoppedAtCall = w->calls;
    return stop;
}

class Bomb : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stream_ = new Bytes(bombStream()); }
    static void TearDownTestSuite() {
        delete stream_;
        stream_ = nullptr;
    }

    // An archive of the bomb, its sizes as given.
    std::string writeBomb(uint32_t declaredSize) {
        zip_writer::Archive archive;
        zip_writer::Entry entry;
        entry.name = zip_writer::bytesOf("BOMB.BIN");
        entry.stored = *stream_;
        entry.method = 8;
        entry.crc = 0;  // never reached: the call is cancelled long before the end
        entry.uncompressedSize = declaredSize;
        archive.entries.push_back(entry);
        const std::string path = scratch_.file("bomb.zip");
        zip_writer::writeZip(path, archive);
        return path;
    }

    int32_t run(const std::string &archive, bool test, Watch &watch) {
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_EXTRACT, archive.c_str());
        const std::string destination = scratch_.path() + "/out/";
        cmd.lpszFilespec = "*.*";
        cmd.lpszDestination = destination.c_str();
        cmd.testFlag = test ? 1 : 0;
        cmd.quietFlag = 1;
        cmd.lpMinorStatus = watchProgress;
        cmd.lpMinorUserData = reinterpret_cast<uintptr_t>(&watch);
        cmd.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
        watch.baseline = residentBytes();
        watch.peak = watch.baseline;
        return punzip(&cmd);
    }

    static Bytes *stream_;
    test_support::ScratchDir scratch_;
};

Bytes *Bomb::stream_ = nullptr;

// Growth of the resident set over the whole run: the pipeline's two 30000-byte buffers,
// the window and the decoding tables are far below this; holding even a tenth of what was
// decoded is far above it.
constexpr int64_t kMemoryBound = 24 * 1024 * 1024;

TEST_F(Bomb, IsSmallAndExpandsToGigabytes) {
    EXPECT_LT(stream_->size(), 3u * 1024 * 1024);
    EXPECT_GT(kExpanded, 2u * 1024 * 1024 * 1024);
}

// With its true size in the header the percentage rises every 25 MiB: the callback stops
// it at 40 % (about 1 GiB decoded).
TEST_F(Bomb, TrueSizeIsCancelledFromTheMinorCallbackWithinFixedMemory) {
    const std::string archive = writeBomb(static_cast<uint32_t>(kExpanded));
    Watch watch;
    watch.stopAtPercent = 40;
    EXPECT_EQ(run(archive, true, watch), 48);
    EXPECT_EQ(watch.lastPercent, 40);
    // After the stop only the bytes still in the window are handed on (in at most two
    // pieces, around a full output buffer).
    EXPECT_LE(watch.calls - watch.stoppedAtCall, 2);
    EXPECT_LT(watch.peak - watch.baseline, kMemoryBound);
    EXPECT_LT(residentBytes() - watch.baseline, kMemoryBound);
}

// A header that claims 1000 bytes: decoding stops in the first window, where the output
// passes them, with bad data, and no file is left for it. The callback, called there with
// 100, can still stop it; extracting, the partial output file is deleted.
TEST_F(Bomb, LyingSizeIsCancelledAndItsOutputDeleted) {
    const std::string archive = writeBomb(1000);
    Watch watch;
    EXPECT_EQ(run(archive, false, watch), UZ_UNEXPECTED_END);
    EXPECT_EQ(watch.calls, 2) << "the member's start, then 100 where it passed its size";
    EXPECT_EQ(watch.lastPercent, 100);
    EXPECT_FALSE(test_support::fileExists(scratch_.path() + "/out/BOMB.BIN"));

    Watch stopping;
    stopping.stopAtCall = 2;
    EXPECT_EQ(run(archive, false, stopping), 48);
    EXPECT_EQ(stopping.stoppedAtCall, 2);
    EXPECT_EQ(stopping.calls, 2);
    EXPECT_EQ(stopping.lastPercent, 100);
    EXPECT_LT(stopping.peak - stopping.baseline, kMemoryBound);
    EXPECT_FALSE(test_support::fileExists(scratch_.path() + "/out/BOMB.BIN"));
}

}  // namespace
