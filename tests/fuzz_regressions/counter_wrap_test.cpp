// A member that hands on more than 2 GiB: the count of bytes handed on is 32 bits wide and
// wraps, as the ZIP sizes do. Decoding must go on without overflowing a signed count (the
// sanitized build stops on that), and the minor status callback must only ever see
// percentages from 0 to 100, however far the output runs past the size in the header.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "punzip.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using zip_writer::Bytes;

// Codes of a shrunk member, least significant bit first.
struct BitWriter {
    Bytes bytes;
    uint64_t buffer = 0;
    int count = 0;
    void put(uint32_t value, int bits) {
        buffer |= uint64_t(value) << count;
        count += bits;
        while (count >= 8) {
            bytes.push_back(uint8_t(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    Bytes finish() {
        if (count > 0) bytes.push_back(uint8_t(buffer));
        count = 0;
        return bytes;
    }
};

// 'A', then every new code as soon as it may be used (each is the previous string plus one
// 'A'), raising the code size by escape 256, 1 on the way, until code 8191 holds 7936 bytes
// of 'A'; then that code again and again. Returns the stream and the bytes it expands to.
Bytes shrinkBomb(uint32_t repeats, uint64_t &expanded) {
    BitWriter w;
    int codeSize = 9;
    w.put('A', codeSize);
    expanded = 1;
    for (uint32_t code = 257; code < 8192; ++code) {
        if (code == (1u << codeSize)) {
            w.put(256, codeSize);
            w.put(1, codeSize);
            ++codeSize;
        }
        w.put(code, codeSize);
        expanded += code - 255;
    }
    for (uint32_t i = 0; i < repeats; ++i) {
        w.put(8191, codeSize);
        expanded += 8191 - 255;
    }
    return w.finish();
}

struct PercentRange {
    int32_t lowest = 1000;
    int32_t highest = -1000;
    int32_t calls = 0;
};

int32_t PUNZIP_API recordRange(const char *, int32_t percent, uintptr_t userData) {
    auto *r = reinterpret_cast<PercentRange *>(userData);
    r->lowest = std::min(r->lowest, percent);
    r->highest = std::max(r->highest, percent);
    ++r->calls;
    return 0;
}

// The CRC-32 of `count` bytes of 'A', by zlib.
uint32_t crcOfAs(uint64_t count) {
    std::vector<uint8_t> block(1 << 20, 'A');
    uLong crc = crc32(0L, Z_NULL, 0);
    while (count > 0) {
        const uInt piece = uInt(std::min<uint64_t>(count, block.size()));
        crc = crc32(crc, block.data(), piece);
        count -= piece;
    }
    return uint32_t(crc);
}

TEST(CounterWrap, ShrunkMemberPastTwoGigabytesDecodesWithPercentagesInRange) {
    uint64_t expanded = 0;
    const Bytes stream = shrinkBomb(280000, expanded);  // about 2.2 GB from some 460 KB
    ASSERT_GT(expanded, uint64_t(1) << 31);
    ASSERT_LT(expanded, uint64_t(1) << 32);

    test_support::ScratchDir scratch;
    zip_writer::Archive archive;
    zip_writer::Entry entry;
    entry.name = zip_writer::bytesOf("SHRUNK.BIN");
    entry.stored = stream;
    entry.method = 1;
    entry.crc = crcOfAs(expanded);
    // The true size, past 2^31: the 32-bit count of bytes handed on is taken unsigned.
    entry.uncompressedSize = uint32_t(expanded);
    archive.entries.push_back(entry);
    const std::string path = scratch.file("shrunk.zip");
    zip_writer::writeZip(path, archive);

    UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_EXTRACT, path.c_str());
    const std::string destination = scratch.path() + "/";
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = destination.c_str();
    cmd.testFlag = 1;
    cmd.quietFlag = 1;
    PercentRange range;
    cmd.lpMinorStatus = recordRange;
    cmd.lpMinorUserData = reinterpret_cast<uintptr_t>(&range);
    cmd.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
    EXPECT_EQ(punzip(&cmd), 0);  // every byte decoded: the CRC of all 2.2 GB matches
    EXPECT_GT(range.calls, 100);
    EXPECT_GE(range.lowest, 0);
    EXPECT_LE(range.highest, 100);

    // A header that understates the size: bad data where the output passes it, long before
    // the count could wrap.
    entry.uncompressedSize = 1000000;
    archive.entries = {entry};
    zip_writer::writeZip(path, archive);
    range = PercentRange{};
    EXPECT_EQ(punzip(&cmd), UZ_UNEXPECTED_END);
    EXPECT_GE(range.lowest, 0);
    EXPECT_EQ(range.highest, 100);
}

}  // namespace
