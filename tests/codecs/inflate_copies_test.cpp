// Inflate's and Deflate64's match copies against a byte-at-a-time reference: streams written
// symbol by symbol in fixed-code blocks, so that every short distance meets every length, and
// long matches start just before each piece the decoder hands on and before its history moves
// down. zlib decodes the inflate streams too, as a check on the streams themselves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "support/bit_writer.h"
#include "support/member_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::Decoder;
using test_support::MemberOutcome;
using test_support::MemberRun;

constexpr uint16_t kInflate = 8;
constexpr uint16_t kDeflate64 = 9;

uint32_t windowOf(uint16_t method) { return method == kDeflate64 ? 65536 : 32768; }

// One fixed-code block of literals and matches, and what it decodes to, byte by byte.
struct FixedStream {
    uint16_t method;
    test_support::LsbBitWriter out;
    Bytes expected;

    explicit FixedStream(uint16_t m) : method(m) {
        out.bits(1, 1);  // the last block
        out.bits(1, 2);  // fixed codes
    }
    void code(uint32_t value, int length) {
        for (int k = length - 1; k >= 0; --k) out.bits((value >> k) & 1u, 1);
    }
    void symbol(uint32_t s) {
        if (s < 144) code(0x30 + s, 8);
        else if (s < 256) code(0x190 + (s - 144), 9);
        else if (s < 280) code(s - 256, 7);
        else code(0xC0 + (s - 280), 8);
    }
    void literal(uint8_t byte) {
        symbol(byte);
        expected.push_back(byte);
    }
    // Lengths up to 258, or up to 65538 for Deflate64 (its code 285 with 16 extra bits).
    void match(uint32_t length, uint32_t distance) {
        static const uint16_t lengthBase[28] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                67, 83, 99, 115, 131, 163, 195, 227};
        static const uint8_t lengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
        ASSERT_GE(distance, 1u);
        ASSERT_LE(distance, expected.size());
        if (length == 258 && method == kInflate) {
            symbol(285);
        } else if (length > 257 || (method == kDeflate64 && length == 258)) {
            ASSERT_EQ(method, kDeflate64);
            symbol(285);
            out.bits(length - 3, 16);
        } else {
            int s = 27;
            while (lengthBase[s] > length) --s;
            symbol(257 + uint32_t(s));
            out.bits(length - lengthBase[s], lengthExtra[s]);
        }
        uint32_t d = 0, base = 1;
        while (d < 31) {
            const uint32_t extra = d < 4 ? 0 : d / 2 - 1;
            if (distance < base + (1u << extra)) break;
            base += 1u << extra;
            ++d;
        }
        code(d, 5);
        out.bits(distance - base, d < 4 ? 0 : int(d / 2 - 1));
        for (uint32_t k = 0; k < length; ++k)
            expected.push_back(expected[expected.size() - distance]);
    }
    // The stream with bytes after its end of block (within the member), so that even its
    // last codes are decoded with the input margin the fast path wants.
    Bytes finish() {
        symbol(256);
        Bytes s = out.finish();
        s.insert(s.end(), 64, 0xA5);
        return s;
    }
};

Bytes zlibInflateRaw(const Bytes &stream, size_t expectedSize) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
    Bytes out(expectedSize + 1);
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : Bytes{};
}

// Decodes through the pipeline's member stream, then from memory in small spans on a
// workspace of its own, and checks both against the reference (and zlib for inflate).
void expectAsTheReference(FixedStream &w, const std::string &what) {
    const Bytes stream = w.finish();
    const Bytes &expected = w.expected;
    if (w.method == kInflate) {
        ASSERT_TRUE(zlibInflateRaw(stream, expected.size()) == expected) << what;
    }
    MemberRun run;
    run.data = stream;
    run.uncompressedSize = int64_t(expected.size());
    const MemberOutcome o =
        test_support::runMember(w.method == kDeflate64 ? Decoder::Inflate64 : Decoder::Inflate, run);
    ASSERT_EQ(o.result, 0) << what;
    ASSERT_EQ(o.output.size(), expected.size()) << what;
    ASSERT_TRUE(o.output == expected) << what;
    const uint32_t window = windowOf(w.method);
    for (size_t k = 0; k + 1 < o.handOns.size(); ++k) EXPECT_EQ(o.handOns[k], window) << what;

    const std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    ASSERT_TRUE(workspace);
    for (size_t span : {size_t(7), size_t(4093)}) {
        const test_support::MemoryDecode d =
            test_support::decodeInMemory(*workspace, w.method, stream, expected.size(), 0, span);
        EXPECT_EQ(d.result, codecs::DecodeResult::kDone) << what << " in spans of " << span;
        EXPECT_TRUE(d.output == expected) << what << " in spans of " << span;
    }
}

std::string methodName(uint16_t method) { return method == kDeflate64 ? "Deflate64" : "Inflate"; }

// ---- Every short distance with every length -------------------------------------------------

struct DistanceCase {
    uint16_t method;
    uint32_t distance;
};

void PrintTo(const DistanceCase &c, std::ostream *os) {
    *os << methodName(c.method) << " distance " << c.distance;
}

class ShortDistanceCopies : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(ShortDistanceCopies, EveryLengthCopiesAsByteByByte) {
    const DistanceCase c = GetParam();
    std::mt19937 rng(c.distance);
    FixedStream w(c.method);
    for (uint32_t k = 0; k < std::max(64u, c.distance); ++k) w.literal(uint8_t(rng()));
    // Each length once, a literal between matches so that each copy's overrun is rewritten.
    for (uint32_t length = 3; length <= 258; ++length) {
        w.match(length, c.distance);
        w.literal(uint8_t(rng()));
    }
    // Matches back to back, so that one copy's overrun lies under the next copy's source.
    for (uint32_t length = 3; length <= 40; ++length) w.match(length, c.distance);
    if (c.method == kDeflate64) w.match(3000, c.distance);
    expectAsTheReference(w, methodName(c.method) + " distance " + std::to_string(c.distance));
}

std::vector<DistanceCase> distanceCases() {
    std::vector<DistanceCase> cases;
    for (uint16_t method : {kInflate, kDeflate64})
        for (uint32_t d = 1; d <= 40; ++d) cases.push_back({method, d});
    for (uint16_t method : {kInflate, kDeflate64})
        for (uint32_t d : {63u, 64u, 65u, 255u, 256u, 257u}) cases.push_back({method, d});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matches, ShortDistanceCopies, ::testing::ValuesIn(distanceCases()),
                         [](const auto &param) {
                             return methodName(param.param.method) + "Distance" +
                                    std::to_string(param.param.distance);
                         });

// ---- Matches across the pieces handed on and the history's moves ----------------------------

struct StraddleCase {
    uint16_t method;
    uint32_t distance;  // of the matches that cross; the farthest the history allows if larger
    uint32_t length;    // of those matches
};

void PrintTo(const StraddleCase &c, std::ostream *os) {
    *os << methodName(c.method) << " distance " << c.distance << " length " << c.length;
}

class MatchesAcrossPieces : public ::testing::TestWithParam<StraddleCase> {};

TEST_P(MatchesAcrossPieces, DecodeAsByteByByte) {
    const StraddleCase c = GetParam();
    const uint32_t window = windowOf(c.method);
    std::mt19937 rng(c.distance * 7 + c.length);
    FixedStream w(c.method);
    for (int k = 0; k < 300; ++k) w.literal(uint8_t(rng()));
    // The piece area holds 262144 bytes after the history: a dozen pieces cross it more than
    // once. Before each piece's end a crossing match starts 1 to 257 bytes short of it.
    static const uint32_t shortOf[] = {1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 100, 257};
    const uint32_t pieces = 2 * 262144 / window + 3;
    for (uint32_t p = 1; p <= pieces; ++p) {
        const size_t target = size_t(p) * window - shortOf[p % std::size(shortOf)];
        while (w.expected.size() < target) {
            const size_t gap = target - w.expected.size();
            if (gap < 3) {
                w.literal(uint8_t(rng()));
            } else {
                // Filler from far back, of varied lengths, never leaving a gap of 1 or 2.
                uint32_t length = uint32_t(std::min<size_t>(gap, 3 + rng() % 256));
                if (gap - length == 1 || gap - length == 2) length -= 3;
                if (length >= 3)
                    w.match(length, std::min<uint32_t>(300 + uint32_t(rng() % 200),
                                                       uint32_t(w.expected.size())));
                else
                    w.literal(uint8_t(rng()));
            }
        }
        w.match(c.length, std::min<uint32_t>(c.distance, uint32_t(w.expected.size())));
        w.literal(uint8_t(rng()));
    }
    expectAsTheReference(w, methodName(c.method) + " distance " + std::to_string(c.distance) +
                                " length " + std::to_string(c.length));
}

std::vector<StraddleCase> straddleCases() {
    std::vector<StraddleCase> cases;
    for (uint16_t method : {kInflate, kDeflate64})
        for (uint32_t d : {1u, 3u, 7u, 8u, 15u, 16u, 31u, 32u, 300u, 32768u})
            cases.push_back({method, d, 258});
    cases.push_back({kInflate, 9, 3});
    cases.push_back({kDeflate64, 65536, 258});
    // Deflate64's longest matches fill more than a piece from just before a piece's end.
    cases.push_back({kDeflate64, 1, 65538});
    cases.push_back({kDeflate64, 20, 40000});
    cases.push_back({kDeflate64, 65536, 65538});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pieces, MatchesAcrossPieces, ::testing::ValuesIn(straddleCases()),
                         [](const auto &param) {
                             return methodName(param.param.method) + "Distance" +
                                    std::to_string(param.param.distance) + "Length" +
                                    std::to_string(param.param.length);
                         });

}  // namespace
