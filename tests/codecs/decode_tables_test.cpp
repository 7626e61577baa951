/*
 * Builds Huffman decode tables from lists of code lengths and checks their shape, result codes and
 * decoded symbols. Codes are looked up by walking from the root table through its links, with the
 * expected bit patterns taken from canonicalCodes. The live-table counter and the allocation limit
 * in tableFaults are global state shared by the tests. The fixture compares the counter before and
 * after, so a test must free the set it built before it ends.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/decode_tables.h"
#include "support/bit_writer.h"
#include "support/fault_injection.h"

namespace {

using test_support::canonicalCodes;

using codecs::buildDecodeTables;
using codecs::DecodeEntry;
using codecs::decodeTableCounters;
using codecs::freeDecodeTables;
using test_support::tableFaults;

// The tests pin four results: 0 for a complete code, 1 for an incomplete one whose set is still
// usable and must be freed, 2 for an over-subscribed one, 3 for a failed allocation. The last two
// leave set null.
struct Built {
    int32_t result = -1;
    DecodeEntry *set = nullptr;
    int32_t width = 0;
};

Built build(const std::vector<uint32_t> &lengths, int32_t width, uint32_t simple,
            const uint16_t *base = nullptr, const uint16_t *extra = nullptr) {
    Built b;
    // The width goes in as the root index bits asked for and comes back as the bits used, which
    // can be higher or lower.
    b.width = width;
    b.result = buildDecodeTables(lengths.data(), static_cast<uint32_t>(lengths.size()), simple,
                                 base, extra, b.set, b.width);
    return b;
}

// The tables of a set in allocation order, with their sizes taken from the links.
std::vector<DecodeEntry *> chain(DecodeEntry *set) {
    std::vector<DecodeEntry *> out;
    // The entry just before a table's first one holds the link to the next table, so t - 1 is
    // valid for a table pointer from the builder but not for one into the middle of a table.
    for (DecodeEntry *t = set; t != nullptr; t = (t - 1)->child) out.push_back(t);
    return out;
}


// Looks a code up as a decoder does, with the code's bits fed first bit first; the entry
// and the bits it consumed in total.
const DecodeEntry *lookUp(DecodeEntry *set, int32_t width, uint32_t code, uint32_t length,
                          uint32_t &used) {
    uint64_t bits = 0;
    // Reverses the code so that its top bit lands in bit 0: code 110 of length 3 becomes 011,
    // index 3.
    for (uint32_t k = 0; k < length; ++k) bits |= uint64_t((code >> (length - 1 - k)) & 1) << k;
    const DecodeEntry *e = &set[bits & ((1u << width) - 1)];
    used = 0;
    // A tag above 16 is a link, and the excess is the index width of the child table; the invalid
    // tag needs its own test so that it is not followed as one.
    while (e->tag > 16 && e->tag != codecs::kTagInvalid) {
        bits >>= e->width;
        used += e->width;
        uint32_t m = e->tag - 16u;
        e = &e->child[bits & ((1u << m) - 1)];
    }
    used += e->width;
    return e;
}

class DecodeTables : public ::testing::Test {
protected:
    // The baseline is whatever is live now, so the check does not depend on the counter starting
    // at zero.
    void SetUp() override { live = decodeTableCounters.liveTables; }
    void TearDown() override {
        // Lifts the limit even when a test stopped early, so that it cannot fail allocations in
        // the next one.
        tableFaults.failAfter = -1;
        EXPECT_EQ(decodeTableCounters.liveTables, live) << "tables left allocated";
    }
    int64_t live = 0;
};

TEST_F(DecodeTables, FixedLiteralLengthCodeHasTheExpectedShape) {
    std::vector<uint32_t> lengths(288);
    for (int s = 0; s < 144; ++s) lengths[s] = 8;
    for (int s = 144; s < 256; ++s) lengths[s] = 9;
    for (int s = 256; s < 280; ++s) lengths[s] = 7;
    for (int s = 280; s < 288; ++s) lengths[s] = 8;
    uint16_t base[31] = {}, extra[31] = {};
    for (int k = 0; k < 31; ++k) { base[k] = static_cast<uint16_t>(1000 + k); extra[k] = k % 6; }
    // Entries 29 and 30 belong to symbols 286 and 287 (257 + 29 and 257 + 30); an extra count of
    // 99 marks them invalid.
    extra[29] = extra[30] = 99;
    Built b = build(lengths, 7, 257, base, extra);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(b.width, 7);
    auto tables = chain(b.set);
    // The 152 codes of 8 bits share 7-bit prefixes in pairs, giving 76 one-bit tables; the 112
    // codes of 9 bits share them in fours, giving 28 two-bit tables. The 1 is the root.
    ASSERT_EQ(tables.size(), 1u + 76 + 28);
    int two = 0, four = 0;
    for (int i = 0; i < 128; ++i) {
        const DecodeEntry &e = b.set[i];
        if (e.tag == 16 + 1) ++two;
        if (e.tag == 16 + 2) ++four;
    }
    EXPECT_EQ(two, 76);
    EXPECT_EQ(four, 28);
    auto codes = canonicalCodes(lengths);
    for (uint32_t s = 0; s < 288; ++s) {
        uint32_t used = 0;
        const DecodeEntry *e = lookUp(b.set, b.width, codes[s], lengths[s], used);
        EXPECT_EQ(used, lengths[s]) << s;
        if (s < 256) {
            EXPECT_EQ(e->tag, codecs::kTagSymbol) << s;
            EXPECT_EQ(e->value, s);
        } else if (s == 256) {
            EXPECT_EQ(e->tag, codecs::kTagEndOfBlock);
            EXPECT_EQ(e->value, 256);
        } else if (s >= 286) {
            EXPECT_EQ(e->tag, codecs::kTagInvalid) << s;
        } else {
            EXPECT_EQ(e->tag, (s - 257) % 6) << s;
            EXPECT_EQ(e->value, 1000 + (s - 257)) << s;
        }
    }
    freeDecodeTables(b.set);
}

TEST_F(DecodeTables, FixedDistanceCodeIsIncompleteWithTwoInvalidPatterns) {
    std::vector<uint32_t> lengths(30, 5);
    uint16_t base[30], extra[30];
    for (int k = 0; k < 30; ++k) { base[k] = static_cast<uint16_t>(k + 1); extra[k] = 0; }
    Built b = build(lengths, 5, 0, base, extra);
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(b.width, 5);
    EXPECT_EQ(chain(b.set).size(), 1u);
    for (int i = 0; i < 32; ++i) {
        // Codes 30 (11110) and 31 (11111) are unassigned; with the first bit lowest they index
        // entries 15 and 31.
        bool invalid = (i == 15 || i == 31);
        EXPECT_EQ(b.set[i].tag == codecs::kTagInvalid, invalid) << i;
    }
    freeDecodeTables(b.set);
}

TEST_F(DecodeTables, ResultsForTheShapesOfCode) {
    struct Case {
        const char *name;
        std::vector<uint32_t> lengths;
        int32_t askWidth;
        int32_t result;
        int32_t width;
        bool hasSet;
    };
    // A length l takes 1/2^l of the code space: {2,2,2,3,3} sums to 1, {2,2,3} to 5/8, {2,2,2,2,4}
    // to 17/16. A lone 1-bit code counts as complete although half the space is free; a lone 2-bit
    // code does not.
    std::vector<Case> cases = {
        {"complete", {2, 2, 2, 3, 3}, 9, 0, 3, true},
        {"incomplete", {2, 2, 3}, 9, 1, 3, true},
        {"over-subscribed", {1, 1, 1}, 9, 2, 1, false},
        {"over-subscribed long", {2, 2, 2, 2, 4}, 9, 2, 4, false},
        {"all zero", {0, 0, 0, 0}, 7, 0, 0, false},
        {"single 1-bit code", {0, 1, 0}, 6, 0, 1, true},
        {"width raised to shortest", std::vector<uint32_t>(256, 8), 7, 0, 8, true},
        {"width lowered to longest", {1, 2, 3, 4, 5, 6, 7, 7}, 9, 0, 7, true},
        {"single 2-bit code", {0, 2}, 6, 1, 2, true},
    };
    for (const Case &c : cases) {
        Built b = build(c.lengths, c.askWidth, static_cast<uint32_t>(c.lengths.size()));
        EXPECT_EQ(b.result, c.result) << c.name;
        EXPECT_EQ(b.width, c.width) << c.name;
        EXPECT_EQ(b.set != nullptr, c.hasSet) << c.name;
        if (b.result <= 1) freeDecodeTables(b.set);
    }
}

TEST_F(DecodeTables, SingleOneBitCodeDecodesOnOnePatternOnly) {
    Built b = build({0, 0, 1}, 7, 3);
    ASSERT_EQ(b.result, 0);
    ASSERT_EQ(b.width, 1);
    EXPECT_EQ(b.set[0].tag, codecs::kTagSymbol);
    EXPECT_EQ(b.set[0].value, 2);
    EXPECT_EQ(b.set[0].width, 1);
    EXPECT_EQ(b.set[1].tag, codecs::kTagInvalid);
    freeDecodeTables(b.set);
}

TEST_F(DecodeTables, ThreeLevelsWithNarrowLastTable) {
    // The codes are 00, 01, 10, then 1100, 1101, 1110, then 11110 and 11111. Root entry 11 leads
    // to the 4-bit codes' last two bits, and 11 there leads to one more bit for symbols 6 and 7.
    Built b = build({2, 2, 2, 4, 4, 4, 5, 5}, 2, 8);
    ASSERT_EQ(b.result, 0);
    ASSERT_EQ(b.width, 2);
    auto tables = chain(b.set);
    ASSERT_EQ(tables.size(), 3u);
    // Root link to level 1 (4 entries), whose link goes to level 2 (2 entries).
    const DecodeEntry &rootLink = b.set[3];
    ASSERT_EQ(rootLink.tag, 16 + 2);
    EXPECT_EQ(rootLink.width, 2);
    EXPECT_EQ(rootLink.child, tables[1]);
    int links = 0;
    for (int i = 0; i < 4; ++i) {
        const DecodeEntry &e = tables[1][i];
        EXPECT_NE(e.tag, codecs::kTagInvalid);
        if (e.tag > 16) {
            ++links;
            EXPECT_EQ(e.tag, 16 + 1);
            EXPECT_EQ(e.child, tables[2]);
        } else {
            EXPECT_EQ(e.width, 2);
        }
    }
    EXPECT_EQ(links, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(tables[2][i].tag, codecs::kTagSymbol);
        EXPECT_EQ(tables[2][i].width, 1);
        EXPECT_EQ(tables[2][i].value, 6 + i);
    }
    freeDecodeTables(b.set);
}

TEST_F(DecodeTables, RandomCompleteAndIncompleteCodesDecodeEverySymbol) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        // Random lengths made valid by Kraft: draw, then drop codes while over-subscribed.
        uint32_t n = 2 + rng() % 287;
        std::vector<uint32_t> lengths(n);
        for (auto &l : lengths) l = (rng() % 3 == 0) ? 0 : 1 + rng() % 15;
        auto kraft = [&] {
            uint64_t sum = 0;
            // Weights are scaled by 2^16 to stay whole: a 15-bit code adds 2, a 1-bit code 32768,
            // and a complete code sums to 65536.
            for (uint32_t l : lengths) if (l) sum += uint64_t(1) << (16 - l);
            return sum;
        };
        while (kraft() > (uint64_t(1) << 16)) lengths[rng() % n] = 0;
        bool complete = kraft() == (uint64_t(1) << 16);
        int32_t ask = 1 + static_cast<int32_t>(rng() % 10);
        Built b = build(lengths, ask, n);
        uint32_t nonzero = 0, longest = 0;
        for (uint32_t l : lengths) { nonzero += l != 0; longest = std::max(longest, l); }
        // With no codes the builder returns no set, so there is nothing to look up or free.
        if (nonzero == 0) { EXPECT_EQ(b.result, 0); continue; }
        EXPECT_EQ(b.result, (complete || longest == 1) ? 0 : 1);
        ASSERT_NE(b.set, nullptr);
        auto codes = canonicalCodes(lengths);
        for (uint32_t s = 0; s < n; ++s) {
            if (!lengths[s]) continue;
            uint32_t used = 0;
            const DecodeEntry *e = lookUp(b.set, b.width, codes[s], lengths[s], used);
            // All n symbols count as simple here, so those from 256 up, not just 256 itself, carry
            // the end-of-block tag with their own number as value.
            ASSERT_EQ(e->tag, s < 256 ? codecs::kTagSymbol : codecs::kTagEndOfBlock) << round;
            ASSERT_EQ(e->value, s);
            ASSERT_EQ(used, lengths[s]);
        }
        freeDecodeTables(b.set);
    }
}

TEST_F(DecodeTables, AllocationFailureAtEveryTableLeavesNothing) {
    std::vector<uint32_t> lengths(288);
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    // Steps of 13 run from 0, where the root itself fails, to 104, where only the last of the 105
    // tables does.
    for (int32_t failAt = 0; failAt < 105; failAt += 13) {
        tableFaults.failAfter = failAt;
        Built b = build(lengths, 7, 288);
        EXPECT_EQ(b.result, 3) << failAt;
        EXPECT_EQ(b.set, nullptr);
        EXPECT_EQ(decodeTableCounters.liveTables, live) << failAt;
    }
    tableFaults.failAfter = 104;  // exactly enough: the last one succeeds
    Built b = build(lengths, 7, 288);
    EXPECT_EQ(b.result, 3);
    // One allocation for each of the 1 + 76 + 28 tables, the lowest limit that lets the build
    // finish.
    tableFaults.failAfter = 105;
    b = build(lengths, 7, 288);
    EXPECT_EQ(b.result, 0);
    freeDecodeTables(b.set);
    freeDecodeTables(nullptr);
}

}  // namespace
