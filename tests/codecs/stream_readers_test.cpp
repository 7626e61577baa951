// The readers the decoders share over a member stream: the byte fetcher's accounting across
// spans and past the member's end, and the bit reader of unshrink and unreduce, which fills
// to 25 bits a byte at a time.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/decoder_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Member bytes handed out in spans of a fixed size; counts what the reader told it.
struct CountingSource {
    Bytes data;
    size_t spanSize = 1;
    size_t position = 0;
    // Counts bytes asked for past the member's end, apart from position, so a test can tell real
    // bytes from misses.
    size_t missing = 0;
    size_t availableCalls = 0;

    // The stream keeps a pointer to this object and its callbacks write through it, so the source
    // must stay in place and outlive the stream.
    codecs::MemberStream stream() {
        codecs::MemberStream s;
        s.context = this;
        s.available = [](void *c) {
            auto &self = *static_cast<CountingSource *>(c);
            ++self.availableCalls;
            const size_t left = self.data.size() - self.position;
            // The span shrinks near the end and is empty once all is consumed: 7 bytes in spans of
            // 3 come as 3, 3, 1, then 0.
            return codecs::InputSpan{self.data.data() + self.position, std::min(left, self.spanSize)};
        };
        s.consume = [](void *c, size_t n) { static_cast<CountingSource *>(c)->position += n; };
        s.consumeMissing = [](void *c, size_t n) { static_cast<CountingSource *>(c)->missing += n; };
        s.compressedSize = data.size();
        return s;
    }
};

TEST(ByteFetcher, TakesEveryByteAcrossSpansThenCountsEachMiss) {
    // Size 1 needs a new span for each byte, 3 leaves a short last span, 7 ends exactly with the
    // data and 100 exceeds it.
    for (size_t spanSize : {size_t(1), size_t(3), size_t(7), size_t(100)}) {
        SCOPED_TRACE(spanSize);
        CountingSource source{{10, 11, 12, 13, 14, 15, 16}, spanSize};
        const codecs::MemberStream stream = source.stream();
        codecs::ByteFetcher bytes(stream);
        Bytes got;
        uint8_t byte = 0;
        while (bytes.fetch(byte)) got.push_back(byte);
        EXPECT_EQ(got, source.data);
        EXPECT_EQ(source.missing, 1u) << "the fetch that found the end";
        EXPECT_FALSE(bytes.fetch(byte));
        EXPECT_EQ(source.missing, 2u);
        bytes.commit();
        EXPECT_EQ(source.position, source.data.size()) << "every byte taken is consumed";
        EXPECT_EQ(bytes.consumed, source.data.size());
        EXPECT_EQ(bytes.missing, 2u);
    }
}

TEST(ByteFetcher, CommitHandsBackOnlyWhatWasTaken) {
    // One span covers the whole member, so the 17 bytes taken end inside it and the other 33 must
    // stay unconsumed.
    CountingSource source{Bytes(50, 0x42), 50};
    const codecs::MemberStream stream = source.stream();
    codecs::ByteFetcher bytes(stream);
    uint8_t byte = 0;
    for (int k = 0; k < 17; ++k) ASSERT_TRUE(bytes.fetch(byte));
    bytes.commit();
    EXPECT_EQ(source.position, 17u);
    EXPECT_EQ(source.missing, 0u);
}

TEST(FillingBitReader, FillsToAtLeast25BitsAByteAtATime) {
    CountingSource source{{0x01, 0x02, 0x03, 0x04, 0x05}, 5};
    const codecs::MemberStream stream = source.stream();
    codecs::FillingBitReader bits(stream);
    bits.fill();
    // Three bytes give 24 bits, still under 25, so a fourth is added.
    EXPECT_EQ(bits.count, 32);
    EXPECT_EQ(bits.buffer, 0x04030201u);
    EXPECT_FALSE(bits.exhausted);
    EXPECT_EQ(bits.read(16), 0x0201u);
    EXPECT_EQ(bits.read(4), 0x3u);
    bits.fill();  // one byte left
    EXPECT_EQ(bits.count, 20);
    // The reads took 20 of 32 bits, leaving the 12 bits 0x040; the new byte goes above them at bit
    // 12.
    EXPECT_EQ(bits.buffer, 0x040u | (0x05u << 12));
    EXPECT_FALSE(bits.exhausted);
    bits.fill();
    EXPECT_EQ(bits.count, 20);
    EXPECT_TRUE(bits.exhausted) << "a fill that added no byte";
    // One miss comes from the fill that added the last byte but stayed under 25 bits, the other
    // from the fill that added nothing.
    EXPECT_EQ(source.missing, 2u);
}

TEST(FillingBitReader, BitsPastTheEndReadAsZerosAndAreCounted) {
    CountingSource source{{0xFF}, 1};
    const codecs::MemberStream stream = source.stream();
    codecs::FillingBitReader bits(stream);
    EXPECT_EQ(bits.read(6), 0x3Fu);
    EXPECT_EQ(bits.read(6), 0x03u) << "two real bits, then four zeros";
    EXPECT_EQ(bits.bitsPastEnd, 4);
    EXPECT_EQ(bits.read(8), 0u);
    // The 4 zero bits of the read before plus these 8.
    EXPECT_EQ(bits.bitsPastEnd, 12);
}

}  // namespace
