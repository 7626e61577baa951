// Explode on crafted streams in its four variants: tree descriptions good and bad, the
// longest match, the largest distances, zeros before the member's start, the window wrap,
// the results for bytes left over, and the wider distance root of large members.
#include <gtest/gtest.h>

#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "codecs/decode_tables.h"
#include "support/bit_writer.h"
#include "support/fault_injection.h"
#include "support/member_harness.h"

namespace {

using test_support::canonicalCodes;

using test_support::Decoder;
using test_support::MemberOutcome;
using test_support::MemberRun;

// Builds imploded members symbol by symbol, runs the decoder on them and compares its output,
// result code and table count with values worked out here. ExplodeWriter holds the code trees and
// the bit stream: its first symbol, or finish(), writes the tree descriptions, so a test that
// wants other trees has to assign them before that. The finished bytes go to explode(), which
// wraps them in a member run with the same flags; the flags given to the writer and to the decoder
// must agree. Tests on bad trees skip the writer and join raw descriptions from describe()
// instead.
constexpr uint16_t kEightK = 2;
// These are bits of the member's flags. The first widens the plain low part of a distance from 6
// to 7 bits; the second adds a literal tree and raises the shortest match from 2 to 3.
constexpr uint16_t kThreeTrees = 4;

// The description bytes of a tree: a count byte, then runs of (count - 1, length - 1).
std::vector<uint8_t> describe(const std::vector<uint32_t> &lengths) {
    // Lengths must be 1 to 16, since length - 1 has to fit the low four bits of a run byte; a
    // length of 0 would spill into the run count. The list must not be empty, or the count byte
    // wraps to 255. Example: 64 lengths of 6 make four runs of 16, each (15 << 4) | 5 = 0xF5,
    // after a count byte of 3.
    std::vector<uint8_t> runs;
    size_t i = 0;
    while (i < lengths.size()) {
        size_t n = 1;
        while (i + n < lengths.size() && lengths[i + n] == lengths[i] && n < 16) ++n;
        runs.push_back(uint8_t(((n - 1) << 4) | (lengths[i] - 1)));
        i += n;
    }
    std::vector<uint8_t> out{uint8_t(runs.size() - 1)};
    out.insert(out.end(), runs.begin(), runs.end());
    return out;
}


// The order of the members matters: codes is initialised from the member lengths, not from the
// parameter, which has been moved from by then. Changing lengths afterwards leaves codes stale, so
// tests build a new Tree instead.
struct Tree {
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> codes;
    explicit Tree(std::vector<uint32_t> l) : lengths(std::move(l)), codes(canonicalCodes(lengths)) {}
};

// The default trees are flat and complete: 256 codes of 8 bits, and 64 of 6 bits for lengths and
// for distances. The symbol calls return the writer, so a stream can be written as one chain.
struct ExplodeWriter {
    uint16_t flags;
    Tree literals{std::vector<uint32_t>(256, 8)};
    Tree lengthTree{std::vector<uint32_t>(64, 6)};
    Tree distanceTree{std::vector<uint32_t>(64, 6)};
    test_support::LsbBitWriter out;
    // Set once the descriptions are out; from then on a replaced tree would no longer match what
    // the decoder reads.
    bool started = false;

    explicit ExplodeWriter(uint16_t f) : flags(f) {}

    bool threeTrees() const { return (flags & kThreeTrees) != 0; }
    int distanceBits() const { return (flags & kEightK) != 0 ? 7 : 6; }

    void plain(uint32_t value, int count) { out.bits(value, count); }
    // A code is stored from its first bit on, every bit inverted.
    void code(const Tree &tree, uint32_t symbol) {
        // Shifting by length - 1 - k takes the code from its highest bit down, while the writer
        // fills bytes from the lowest bit up. A 3-bit code 101 therefore goes out as the bits 0,
        // 1, 0.
        const uint32_t length = tree.lengths[symbol];
        for (uint32_t k = 0; k < length; ++k)
            plain(((tree.codes[symbol] >> (length - 1 - k)) & 1u) ^ 1u, 1);
    }
    // The descriptions are appended as whole bytes directly to the writer's buffer, so this has to
    // run before the first bit is written. The order is literals (only with three trees), lengths,
    // distances, the order in which the decoder expects them.
    void start() {
        if (started) return;
        started = true;
        if (threeTrees()) {
            auto d = describe(literals.lengths);
            out.bytes.insert(out.bytes.end(), d.begin(), d.end());
        }
        for (const Tree *t : {&lengthTree, &distanceTree}) {
            auto d = describe(t->lengths);
            out.bytes.insert(out.bytes.end(), d.begin(), d.end());
        }
    }
    ExplodeWriter &literal(uint8_t b) {
        start();
        plain(1, 1);
        if (threeTrees()) code(literals, b);
        else plain(b, 8);
        return *this;
    }
    // The length must be at least the base of 2 or 3, or the unsigned subtraction wraps. The
    // distance must be from 1 to 64 << distanceBits(), which is 4096 or 8192; a larger one would
    // index past the 64 distance symbols.
    ExplodeWriter &match(uint32_t length, uint32_t distance) {
        start();
        plain(0, 1);
        // Example with 6 low bits: distance 4096 gives d = 4095, so the low bits are 63 and the
        // distance symbol is 63.
        const uint32_t d = distance - 1;
        plain(d & ((1u << distanceBits()) - 1), distanceBits());
        code(distanceTree, d >> distanceBits());
        const uint32_t base = threeTrees() ? 3 : 2;
        uint32_t symbol = length - base;
        // Symbol 63 is an escape, so a value of exactly 63 needs it too, with an extra byte of 0.
        // With two trees, length 65 gives symbol 63 and extra 0, and length 320 gives 318, stored
        // as 63 and 255.
        if (symbol >= 63) {
            code(lengthTree, 63);
            plain(symbol - 63, 8);
        } else {
            code(lengthTree, symbol);
        }
        return *this;
    }
    std::vector<uint8_t> finish() {
        // A stream without symbols still needs its trees, which is how the random-bits test gets a
        // bare header.
        start();
        return out.finish();
    }
};

// The size is the uncompressed size the member declares; tests pass one that differs from what the
// stream holds to see where decoding stops.
MemberOutcome explode(uint16_t flags, const std::vector<uint8_t> &data, int32_t size) {
    MemberRun run;
    run.data = data;
    run.method = 6;
    run.flags = flags;
    run.uncompressedSize = size;
    return test_support::runMember(Decoder::Explode, run);
}

const uint16_t kVariants[] = {0, kEightK, kThreeTrees, kThreeTrees | kEightK};

std::string variantName(uint16_t flags) {
    return std::string((flags & kThreeTrees) ? "three trees, " : "two trees, ") +
           ((flags & kEightK) ? "8 KiB" : "4 KiB");
}

TEST(Explode, LongestMatchInEveryVariant) {
    // Length symbol 63 with the 8 bits 255: 321 with three trees, 320 with two.
    for (uint16_t flags : kVariants) {
        SCOPED_TRACE(variantName(flags));
        const uint32_t longest = (flags & kThreeTrees) ? 321 : 320;
        ExplodeWriter w(flags);
        w.literal('A').match(longest, 1).literal('B');
        std::vector<uint8_t> expected(1 + longest, 'A');
        expected.push_back('B');
        MemberOutcome out = explode(flags, w.finish(), int32_t(expected.size()));
        EXPECT_EQ(out.output, expected);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.tablesLeft, 0);
    }
}

TEST(Explode, LargestDistanceAfterTheWindowWrapsCopiesRealData) {
    std::mt19937 random(6);
    for (uint16_t flags : kVariants) {
        SCOPED_TRACE(variantName(flags));
        const uint32_t largest = (flags & kEightK) ? 8192 : 4096;
        ExplodeWriter w(flags);
        std::vector<uint8_t> expected;
        // The literals alone fill the 32768-byte window and go 1000 bytes into the next round. A
        // match at distance 4096 then starts at 33768 - 4096 = 29672, before the wrap, so its
        // source is old window content that must still be there.
        for (int i = 0; i < 32768 + 1000; ++i) {
            const uint8_t b = uint8_t(random());
            w.literal(b);
            expected.push_back(b);
        }
        for (uint32_t distance : {largest, largest - 1, 1000u + 1u, 1u}) {
            const uint32_t length = (flags & kThreeTrees) ? 3 + distance % 200 : 2 + distance % 200;
            w.match(length, distance);
            // Fixed before the loop because expected grows inside it. At distance 1 the later
            // reads fetch bytes this same match has just appended.
            const size_t from = expected.size() - distance;
            for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[from + i]);
        }
        MemberOutcome out = explode(flags, w.finish(), int32_t(expected.size()));
        EXPECT_EQ(out.result, 0);
        EXPECT_TRUE(out.output == expected);
        // One full window and one remainder: the total stays below two windows.
        ASSERT_EQ(out.handOns.size(), 2u);
        EXPECT_EQ(out.handOns[0], 32768u);
    }
}

TEST(Explode, MatchBeforeTheStartGivesZeros) {
    for (uint16_t flags : kVariants) {
        SCOPED_TRACE(variantName(flags));
        // Fills the decoder's state with 0xEE first, so that zeros in the output can't come from
        // memory that happened to be clear.
        test_support::scribbleOverDecoderState(0xEE);
        ExplodeWriter w(flags);
        // The copy starts at 2 - 5 = -3: three positions before the start give zeros, and the
        // fourth is position 0, the 'A'.
        w.literal('A').literal('B').match(4, 5);
        MemberOutcome out = explode(flags, w.finish(), 6);
        EXPECT_EQ(out.output, (std::vector<uint8_t>{'A', 'B', 0, 0, 0, 'A'}));
    }
}

TEST(Explode, BadTreesEndWithTheirResultAndReleaseWhatWasBuilt) {
    struct Case {
        const char *what;
        uint16_t flags;
        std::vector<uint8_t> stream;
        int32_t result;
    };
    auto concat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const auto good64 = describe(std::vector<uint32_t>(64, 6));
    const auto good256 = describe(std::vector<uint32_t>(256, 8));
    // Result 4 stands for a description that doesn't give exactly the tree's symbols, 1 for an
    // incomplete code and 2 for an over-subscribed one. 64 codes of 7 bits use half the code
    // space, while 64 of 5 bits need twice as much as there is. The bad tree comes first in some
    // cases and last in others, so that failures with tables already built are covered too.
    const std::vector<Case> cases = {
        {"63 lengths for 64 symbols", 0, concat({describe(std::vector<uint32_t>(63, 6)), good64}), 4},
        // 4 runs of 16 and one more: the fifth run passes symbol 64.
        {"a run past the tree", 0, {0x04, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}, 4},
        {"literal tree one short", kThreeTrees,
         concat({describe(std::vector<uint32_t>(255, 8)), good64, good64}), 4},
        {"distance description past the tree", 0, concat({good64, {0x04, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}}), 4},
        {"incomplete length tree", 0, concat({describe(std::vector<uint32_t>(64, 7)), good64}), 1},
        {"incomplete distance tree", kThreeTrees,
         concat({good256, good64, describe(std::vector<uint32_t>(64, 7))}), 1},
        {"over-subscribed length tree", 0, concat({describe(std::vector<uint32_t>(64, 5)), good64}), 2},
        {"over-subscribed distance tree", kEightK, concat({good64, describe(std::vector<uint32_t>(64, 4))}), 2},
        {"over-subscribed literal tree", kThreeTrees,
         concat({describe(std::vector<uint32_t>(256, 7)), good64, good64}), 2},
        {"no bytes at all", 0, {}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemberOutcome out = explode(c.flags, c.stream, 100);
        EXPECT_EQ(out.result, c.result);
        EXPECT_TRUE(out.output.empty());
        // Matters most where a later tree fails: the tables of the trees before it must have been
        // released.
        EXPECT_EQ(out.tablesLeft, 0);
    }
}

TEST(Explode, ResultTellsWhetherTheBytesWereUsedExactly) {
    ExplodeWriter w(kEightK);
    // Each literal takes 9 bits with two trees, so the two take 18 bits and end in a third byte
    // after the descriptions.
    w.literal('x').literal('y');
    std::vector<uint8_t> exact = w.finish();
    EXPECT_EQ(explode(kEightK, exact, 2).result, 0);

    std::vector<uint8_t> longer = exact;
    longer.push_back(0);
    EXPECT_EQ(explode(kEightK, longer, 2).result, 5);

    // Size 0: the trees are read, nothing is decoded, one hand-on of 0 bytes.
    MemberOutcome none = explode(kEightK, exact, 0);
    // The symbol bytes were left unread, which counts as a mismatch just as an appended byte does.
    EXPECT_EQ(none.result, 5);
    EXPECT_TRUE(none.output.empty());
    EXPECT_EQ(none.handOns, std::vector<uint32_t>{0});

    // Cut short: the last byte is fetched again until the size is produced.
    std::vector<uint8_t> cut(exact.begin(), exact.end() - 1);
    // Only 2 of the 18 bits are lost, but they belong to 'y', so the test checks the size of the
    // output and not its content.
    MemberOutcome shortOut = explode(kEightK, cut, 2);
    EXPECT_EQ(shortOut.result, 5);
    EXPECT_EQ(shortOut.output.size(), 2u);
    // Fetches past the end are still counted, which takes the remaining count below zero.
    EXPECT_LT(shortOut.compressedLeft, 0);
}

TEST(Explode, FinalMatchIsCopiedWhole) {
    ExplodeWriter w(0);
    w.literal('Q').match(50, 1);
    // The declared size of 10 falls inside the match, yet the output holds all 1 + 50 bytes: a
    // match that has begun isn't cut at the size.
    MemberOutcome out = explode(0, w.finish(), 10);
    EXPECT_EQ(out.output, std::vector<uint8_t>(51, 'Q'));
}

TEST(Explode, DistanceRootIsWiderForMembersOverTwoHundredThousandBytes) {
    // A distance tree with two 8-bit codes: a root of 7 bits needs a sub-table for them, a
    // root of 8 bits does not. With the third table allocation made to fail, only the
    // 7-bit root fails.
    std::vector<uint32_t> distance(64, 6);
    // The lengths still form a complete code. In units of 1/256, two 5-bit codes take 16,
    // fifty-nine 6-bit codes 236, the 7-bit code 2 and the two 8-bit codes 2, together 256.
    distance[0] = distance[1] = 5;
    distance[61] = 7;
    distance[62] = distance[63] = 8;
    for (int32_t size : {200000, 200001}) {
        SCOPED_TRACE(size);
        ExplodeWriter w(0);
        w.distanceTree = Tree(distance);
        w.literal('z');
        std::vector<uint8_t> stream = w.finish();
        // The threshold concerns the compressed size, so zeros pad the stream to it while the
        // member still declares a single byte of output.
        stream.resize(size_t(size), 0);
        test_support::tableFaults.failAfter = 2;  // the length root and the distance root
        MemberOutcome out = explode(0, stream, 1);
        // The fault setting is shared, so it is switched off before the checks and before another
        // decode can run into it.
        test_support::tableFaults.failAfter = -1;
        // Result 3 is the failed allocation. With the wider root no third table is asked for, the
        // byte is decoded, and the zero padding left over gives 5.
        EXPECT_EQ(out.result, size > 200000 ? 5 : 3);
        EXPECT_EQ(out.tablesLeft, 0);
    }
}

TEST(Explode, CancelStopsAndHandsOnTheWindow) {
    ExplodeWriter w(kThreeTrees);
    w.literal('c');
    // The 120001 bytes of output fill more than three windows, so an early cancel leaves much of
    // the member undecoded.
    for (int i = 0; i < 400; ++i) w.match(300, 1);
    MemberRun run;
    run.data = w.finish();
    run.method = 6;
    run.flags = kThreeTrees;
    run.uncompressedSize = 1 + 400 * 300;
    run.cancelAtReport = 1;
    MemberOutcome out = test_support::runMember(Decoder::Explode, run);
    EXPECT_TRUE(out.cancelled);
    // Where the cancel falls decides whether input is left over, so both results are accepted.
    EXPECT_TRUE(out.result == 0 || out.result == 5);
    EXPECT_LT(out.bytesHandedOn, run.uncompressedSize);
    EXPECT_EQ(out.tablesLeft, 0);
}

// Huffman code lengths for random weights, no longer than 16: complete codes of varied
// shapes, so that lookups go through sub-tables at every root width.
std::vector<uint32_t> randomCompleteLengths(size_t symbols, std::mt19937 &random) {
    // Draws new weights until the tree fits, as a description can't hold a length above 16. At
    // least two symbols are needed: a lone one has depth 0 and would be redrawn forever.
    for (;;) {
        std::vector<uint64_t> weight(symbols);
        for (uint64_t &w : weight) w = 1 + random() % (1u << (random() % 12));
        using Node = std::pair<uint64_t, size_t>;
        // std::greater puts the lightest node on top; equal weights are ordered by node number,
        // which keeps the merges deterministic.
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
        // Leaves are numbered from 0 to symbols - 1 and merged nodes follow. There are symbols - 1
        // merges, so twice the symbol count is room enough.
        std::vector<size_t> parent(2 * symbols, 0);
        for (size_t i = 0; i < symbols; ++i) queue.push({weight[i], i});
        size_t next = symbols;
        while (queue.size() > 1) {
            Node a = queue.top();
            queue.pop();
            Node b = queue.top();
            queue.pop();
            parent[a.second] = parent[b.second] = next;
            queue.push({a.first + b.first, next++});
        }
        // The last merge makes the root; the steps from a leaf up to it are that leaf's code
        // length.
        const size_t root = next - 1;
        std::vector<uint32_t> lengths(symbols);
        bool fits = true;
        for (size_t i = 0; i < symbols; ++i) {
            uint32_t depth = 0;
            for (size_t n = i; n != root; n = parent[n]) ++depth;
            lengths[i] = depth;
            fits = fits && depth >= 1 && depth <= 16;
        }
        if (fits) return lengths;
    }
}

TEST(Explode, RandomTreesAndMatchesRoundTrip) {
    std::mt19937 random(1989);
    for (int round = 0; round < 24; ++round) {
        const uint16_t flags = kVariants[round % 4];
        SCOPED_TRACE(variantName(flags) + " round " + std::to_string(round));
        ExplodeWriter w(flags);
        w.literals = Tree(randomCompleteLengths(256, random));
        w.lengthTree = Tree(randomCompleteLengths(64, random));
        w.distanceTree = Tree(randomCompleteLengths(64, random));
        const uint32_t largest = (flags & kEightK) ? 8192 : 4096;
        const uint32_t base = (flags & kThreeTrees) ? 3 : 2;
        std::vector<uint8_t> expected;
        test_support::scribbleOverDecoderState(0xEE);
        while (expected.size() < 50000) {
            // The first symbol is forced to be a literal; after that about one in three is a
            // match.
            if (random() % 3 != 0 || expected.empty()) {
                const uint8_t b = uint8_t(random());
                w.literal(b);
                expected.push_back(b);
            } else {
                // The distance isn't limited to what has been written, so early matches may reach
                // before the start.
                const uint32_t distance = 1 + random() % largest;
                // The remainder runs from 0 to 318, which covers the plain symbols and the escape
                // with extra bytes 0 to 255.
                const uint32_t length = base + random() % (63 + 256);
                w.match(length, distance);
                for (uint32_t i = 0; i < length; ++i) {
                    // Tested for each byte, as a match can begin before the start and run into
                    // real data, where zeros give way to copies.
                    expected.push_back(expected.size() >= distance
                                           ? expected[expected.size() - distance]
                                           : 0);
                }
            }
        }
        MemberOutcome out = explode(flags, w.finish(), int32_t(expected.size()));
        EXPECT_EQ(out.result, 0);
        EXPECT_TRUE(out.output == expected);
        EXPECT_EQ(out.tablesLeft, 0);
    }
}

TEST(Explode, RandomBitsAfterGoodTreesStayInsideTheWindow) {
    // Every bit pattern decodes with complete trees: the member ends at its size, whatever
    // the distances say, or soon after its data has run out (then with the input mismatch).
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const uint16_t flags = kVariants[round % 4];
        ExplodeWriter w(flags);
        w.literals = Tree(randomCompleteLengths(256, random));
        w.lengthTree = Tree(randomCompleteLengths(64, random));
        w.distanceTree = Tree(randomCompleteLengths(64, random));
        // No symbol was written, so this is only the descriptions, and the random bytes begin on a
        // byte boundary.
        std::vector<uint8_t> stream = w.finish();
        const size_t tail = 1 + random() % 20000;
        for (size_t i = 0; i < tail; ++i) stream.push_back(uint8_t(random()));
        const int32_t size = int32_t(random() % 100000);
        MemberOutcome out = explode(flags, stream, size);
        SCOPED_TRACE(variantName(flags) + " round " + std::to_string(round));
        EXPECT_TRUE(out.result == 0 || out.result == 5) << out.result;
        if (out.result == 0) {
            EXPECT_GE(out.output.size(), size_t(size));
        }
        // The last match may begin one byte short of the size and be 321 long, so the output can
        // pass the size by 320 at most.
        EXPECT_LE(out.output.size(), size_t(size) + 320);
        EXPECT_EQ(out.tablesLeft, 0);
    }
}

}  // namespace
