// Unreduce on crafted streams: follower sets, the 0x90 escape states, back-references of
// every factor (zeros before the member's start, overlapping runs, the 16 KiB window wrap).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/bit_writer.h"
#include "support/member_harness.h"

namespace {

using test_support::Decoder;
using test_support::MemberOutcome;
using test_support::MemberRun;

uint32_t indexWidth(size_t n) {
    uint32_t width = 1;
    while ((size_t(1) << width) < n) ++width;
    return width;
}

// Writes the follower sets, then the expanded stream's bytes coded against them.
struct ReduceWriter {
    std::vector<std::vector<uint8_t>> followers = std::vector<std::vector<uint8_t>>(256);
    test_support::LsbBitWriter out;
    uint8_t previous = 0;
    bool started = false;

    void bits(uint32_t value, int count) { out.bits(value, count); }
    void start() {
        if (started) return;
        started = true;
        for (int x = 255; x >= 0; --x) {
            bits(uint32_t(followers[size_t(x)].size()), 6);
            for (uint8_t f : followers[size_t(x)]) bits(f, 8);
        }
    }
    // One byte of the expanded stream, by its follower set when it is in it.
    ReduceWriter &put(uint8_t y) {
        start();
        const std::vector<uint8_t> &set = followers[previous];
        if (set.empty()) {
            bits(y, 8);
        } else {
            size_t i = 0;
            while (i < set.size() && set[i] != y) ++i;
            if (i < set.size()) {
                bits(0, 1);
                bits(uint32_t(i), int(indexWidth(set.size())));
            } else {
                bits(1, 1);
                bits(y, 8);
            }
        }
        previous = y;
        return *this;
    }
    // A follower index given directly, valid or not.
    ReduceWriter &index(uint32_t i, uint8_t decodesTo) {
        start();
        bits(0, 1);
        bits(i, int(indexWidth(followers[previous].size())));
        previous = decodesTo;
        return *this;
    }
    ReduceWriter &text(const std::string &s) {
        for (unsigned char ch : s) put(ch);
        return *this;
    }
    // A back-reference: escape, V (with the length's low bits), the length's extra byte
    // when V's length bits are all ones, then the distance's low byte.
    ReduceWriter &reference(uint8_t v, uint8_t distanceLow, int extra = -1) {
        put(0x90).put(v);
        if (extra >= 0) put(uint8_t(extra));
        return put(distanceLow);
    }
    std::vector<uint8_t> finish() {
        start();
        return out.finish();
    }
};

MemberOutcome unreduce(int factor, const std::vector<uint8_t> &data, int32_t size) {
    MemberRun run;
    run.data = data;
    run.method = uint16_t(factor + 1);
    run.uncompressedSize = size;
    return test_support::runMember(Decoder::Unreduce, run);
}

std::vector<uint8_t> bytesOf(const std::string &s) { return {s.begin(), s.end()}; }

TEST(Unreduce, EscapeStates) {
    struct Case {
        const char *what;
        int factor;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> expected;
    };
    std::vector<uint8_t> tenA(11, 'A');
    std::vector<uint8_t> longRun(1 + 0x7F + 5 + 3, 'A');
    std::vector<uint8_t> factor4Long(1 + 0x0F + 200 + 3, 'B');
    const std::vector<Case> cases = {
        {"0x90 0x00 is the byte 0x90", 1, ReduceWriter().text("A").put(0x90).put(0).text("B").finish(),
         {'A', 0x90, 'B'}},
        // Factor 4: V = 0x07 gives length 7 + 3, distance (0 << 8) + 0 + 1.
        {"distance 1, length 10", 4, ReduceWriter().text("A").reference(0x07, 0).finish(), tenA},
        // Factor 1: V = 0x7F has every length bit set, so the next byte adds to the length.
        {"factor 1, V = 0x7F", 1, ReduceWriter().text("A").reference(0x7F, 0, 5).finish(), longRun},
        {"factor 4, V = 0x0F", 4, ReduceWriter().text("B").reference(0x0F, 0, 200).finish(),
         factor4Long},
        // A reference that reaches before the first byte gives zeros there, then the
        // member's own bytes: "AB" then 4 bytes from 5 back.
        {"reference before the start", 2,
         ReduceWriter().text("AB").reference(0x01, 4).finish(),
         {'A', 'B', 0, 0, 0, 'A'}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Bytes left in the window by an earlier member must not show through.
        test_support::scribbleOverDecoderState(0xEE);
        MemberOutcome out = unreduce(c.factor, c.stream, int32_t(c.expected.size()));
        EXPECT_EQ(out.output, c.expected);
        EXPECT_EQ(out.crc, test_support::zlibCrc32(out.output));
    }
}

TEST(Unreduce, DistancesOfEachFactor) {
    // The largest distance of each factor: V with every distance bit set, low byte 255.
    struct Case {
        int factor;
        uint8_t v;
        uint32_t distance;
        uint32_t length;
    };
    const Case cases[] = {
        {1, 0x80 | 0x05, 512, 5 + 3},
        {2, 0xC0 | 0x02, 1024, 2 + 3},
        {3, 0xE0 | 0x1E, 2048, 0x1E + 3},
        {4, 0xF0 | 0x00, 4096, 0 + 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("factor " + std::to_string(c.factor));
        std::vector<uint8_t> expected;
        ReduceWriter w;
        for (uint32_t i = 0; i < c.distance + 7; ++i) {
            uint8_t b = uint8_t(i * 7 + i / 251);
            if (b == 0x90) b = 0x91;
            w.put(b);
            expected.push_back(b);
        }
        w.reference(c.v, 0xFF);
        const size_t from = expected.size() - c.distance;
        for (uint32_t i = 0; i < c.length; ++i) expected.push_back(expected[from + i]);
        MemberOutcome out = unreduce(c.factor, w.finish(), int32_t(expected.size()));
        EXPECT_EQ(out.output, expected);
    }
}

TEST(Unreduce, FollowerSets) {
    ReduceWriter w;
    w.followers[0] = {'x', 'y', 'z'};        // B(3) = 2 bits
    w.followers['y'] = {'q'};                // B(1) = 1 bit
    w.followers['q'] = std::vector<uint8_t>(40, 'k');
    w.followers['q'][33] = 'm';              // B(40) = 6 bits
    // 'y' by index 1 of set 0, 'q' by index 0, 'm' by index 33; 'm' and 'A' have no set,
    // so 'A' and '!' are plain bytes.
    w.put('y').put('q').put('m').put('A').put('!');
    MemberOutcome out = unreduce(3, w.finish(), 5);
    EXPECT_EQ(out.output, bytesOf("yqmA!"));

    ReduceWriter beyond;
    beyond.followers[0] = {'x', 'y', 'z'};
    beyond.index(3, 0).index(1, 'y');
    test_support::scribbleOverDecoderState(0xEE);
    MemberOutcome zero = unreduce(3, beyond.finish(), 2);
    // Index 3 of a 3-byte set picks 0 (the row is cleared), which starts from set 0 again.
    EXPECT_EQ(zero.output, (std::vector<uint8_t>{0, 'y'}));
}

TEST(Unreduce, WindowWrapsAndReferencesReadThePreviousPass) {
    // 40000 bytes: two full 16 KiB hand-ons and the rest at the end; a reference right
    // after the first wrap reaches back into the first pass.
    std::vector<uint8_t> expected;
    ReduceWriter w;
    auto literal = [&](uint8_t b) {
        if (b == 0x90) b = 0x8F;
        w.put(b);
        expected.push_back(b);
    };
    for (uint32_t i = 0; i < 16384 + 10; ++i) literal(uint8_t(i * 13 + (i >> 9)));
    // Factor 4: V = 0xFF: distance bits 0xF, length 0xF + extra.
    w.reference(0xFF, 0x20, 100);
    const size_t from = expected.size() - (0xF * 256 + 0x20 + 1);
    for (uint32_t i = 0; i < 0xF + 100 + 3; ++i) expected.push_back(expected[from + i]);
    while (expected.size() < 40000) literal(uint8_t(expected.size() * 5));
    MemberOutcome out = unreduce(4, w.finish(), int32_t(expected.size()));
    EXPECT_EQ(out.output, expected);
    EXPECT_EQ(out.handOns, (std::vector<uint32_t>{16384, 16384, uint32_t(40000 - 32768)}));
}

TEST(Unreduce, SizesAndTheLastReference) {
    // Size 0: the follower sets are read, nothing comes out, one hand-on of 0 bytes.
    MemberOutcome empty = unreduce(2, ReduceWriter().text("AB").finish(), 0);
    EXPECT_TRUE(empty.output.empty());
    EXPECT_EQ(empty.handOns, std::vector<uint32_t>{0});

    // The last reference is copied whole even past the size.
    MemberOutcome over = unreduce(4, ReduceWriter().text("A").reference(0x07, 0).finish(), 3);
    EXPECT_EQ(over.output, std::vector<uint8_t>(11, 'A'));

    // Input used up: zero bits go on until the size is produced.
    std::vector<uint8_t> cut = ReduceWriter().text("ABC").finish();
    MemberOutcome padded = unreduce(1, cut, 9);
    ASSERT_EQ(padded.output.size(), 9u);
    EXPECT_EQ(std::string(padded.output.begin(), padded.output.begin() + 3), "ABC");
}

}  // namespace
