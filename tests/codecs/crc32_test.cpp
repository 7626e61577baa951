// CRC-32 by each of its kernels (the tables, 128-bit and 512-bit carry-less folding) against
// zlib's crc32: every length across the kernels' thresholds and steps, at every alignment
// within a 64-byte line, from a running register, and a long run taken in uneven pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codecs/crc32.h"

namespace {

using codecs::Crc32Kernel;
using Bytes = std::vector<uint8_t>;

// The names double as test suffixes in the instantiation below, where GoogleTest allows no spaces
// or dashes.
std::string kernelName(Crc32Kernel k) {
    switch (k) {
    case Crc32Kernel::kTables: return "Tables";
    case Crc32Kernel::kFolding: return "Folding";
    case Crc32Kernel::kWideFolding: return "WideFolding";
    }
    return "Unknown";
}

}  // namespace

namespace codecs {
// It has to live in the namespace of the enum, since GoogleTest finds PrintTo by
// argument-dependent lookup.
void PrintTo(Crc32Kernel k, std::ostream *os) { *os << kernelName(k); }
}  // namespace codecs

namespace {

// The cast narrows the length to zlib's 32-bit type, which is enough here as no run exceeds 1 MiB.
uint32_t zlibCrc(uint32_t crc, const uint8_t *data, size_t length) {
    return uint32_t(::crc32(crc, data, static_cast<uInt>(length)));
}

// The seed is fixed, so a failure repeats with the same bytes.
Bytes randomBytes(size_t size) {
    std::mt19937 rng(1234);
    Bytes out(size);
    for (auto &b : out) b = uint8_t(rng());
    return out;
}

class Crc32Kernels : public ::testing::TestWithParam<Crc32Kernel> {
protected:
    // A skip in SetUp also keeps the test body from running, so an unavailable kernel is not
    // called.
    void SetUp() override {
        if (!codecs::crc32KernelAvailable(GetParam()))
            GTEST_SKIP() << kernelName(GetParam()) << " is not available on this processor";
    }
    // Takes and returns finished CRC values as zlib's crc32 does, so the result of one call can be
    // passed in as the start of the next.
    uint32_t run(uint32_t crc, const uint8_t *data, size_t length) {
        // Complemented on both sides, as the ZIP format keeps it.
        return codecs::crc32RunWith(GetParam(), crc ^ 0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
    }
};

TEST_P(Crc32Kernels, EveryLengthUpTo1300AtEveryAlignmentOfALine) {
    // The 64 spare bytes keep the last run, from 63 to 1363, inside the buffer. Sixty-four
    // consecutive starts meet every alignment wherever the vector's memory begins.
    const Bytes data = randomBytes(1300 + 64);
    for (size_t start = 0; start < 64; ++start)
        for (size_t length = 0; length <= 1300; ++length)
            ASSERT_EQ(run(0, data.data() + start, length), zlibCrc(0, data.data() + start, length))
                << "from " << start << ", " << length << " bytes";
}

TEST_P(Crc32Kernels, LongRunsAndRunsAroundTheirSteps) {
    const Bytes data = randomBytes(1 << 20);
    for (size_t length : {size_t(2047), size_t(2048), size_t(2049), size_t(4096 + 255),
                          size_t(65536), size_t(65537), size_t(100000), size_t(1) << 20}) {
        // Derives a varying start from the length: 2047 starts at 55, 2048 at 1.
        const size_t start = (length * 7) % 61;
        // Only the 1 MiB run is shortened: it starts at 24, which leaves 1048552 bytes.
        length = std::min(length, data.size() - start);
        ASSERT_EQ(run(0, data.data() + start, length), zlibCrc(0, data.data() + start, length))
            << "from " << start << ", " << length << " bytes";
    }
}

TEST_P(Crc32Kernels, RunningOverUnevenPiecesGivesTheWholeRunsValue) {
    const Bytes data = randomBytes(300000);
    std::mt19937 rng(99);
    uint32_t ours = 0;
    size_t at = 0;
    while (at < data.size()) {
        // A draw of 0 gives an empty piece, which must leave the running value as it was.
        const size_t piece = std::min<size_t>(data.size() - at, rng() % 5000);
        ours = run(ours, data.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(ours, zlibCrc(0, data.data(), data.size()));
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The standard CRC-32 check value for these nine digits, a reference that does not depend on
    // zlib.
    EXPECT_EQ(run(0, check, sizeof check), 0xCBF43926u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Crc32Kernels,
                         ::testing::Values(Crc32Kernel::kTables, Crc32Kernel::kFolding,
                                           Crc32Kernel::kWideFolding),
                         [](const auto &param) { return kernelName(param.param); });

TEST(Crc32Choice, TheChosenKernelAgreesWithZlib) {
    const Bytes data = randomBytes(70000);
    // crc32Run works on the raw register, so the complements that run() applies are written out
    // here.
    for (size_t length : {size_t(0), size_t(255), size_t(256), size_t(1023), size_t(1024),
                          size_t(70000)})
        EXPECT_EQ(codecs::crc32Run(0xFFFFFFFFu, data.data(), length) ^ 0xFFFFFFFFu,
                  zlibCrc(0, data.data(), length))
            << length;
}

}  // namespace
