/*
 * Runs deflate streams through the decoder by way of runInflate and runMember and checks result,
 * output, CRC, bytes left over and the sizes of the pieces handed on. The first tests compress
 * generated data with zlib and expect the exact bytes back; the crafted ones build blocks bit by
 * bit with BitWriter and Dynamic, to reach headers and codes that a normal compressor does not
 * write. A crafted dynamic block must be written in stream order: header, code lengths, then
 * symbols. Result 0 means decoded; the crafted tests expect 2 for over-subscribed codes and block
 * type 3, and 1 for the other refusals. Random data comes from fixed seeds, so a failing case
 * repeats exactly.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/decode_tables.h"
#include "support/member_harness.h"
#include "support/test_support.h"

namespace {

using test_support::Decoder;
using test_support::MemberOutcome;
using test_support::MemberRun;
using test_support::runInflate;
using test_support::runMember;
using test_support::zlibCrc32;
using test_support::zlibDeflate;
using Bytes = std::vector<uint8_t>;

// ---- Corpus -------------------------------------------------------------------------------

Bytes textLike(size_t size, uint32_t seed) {
    static const char *words[] = {"the ", "archive ", "member ", "window ", "inflate ", "of ",
                                  "data ", "\n", "and ", "block ", "code ", "length ", "42 "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        // The modulus is the number of entries in words; a longer list needs a larger modulus, and
        // a shorter one would be read past its end.
        const char *w = words[rng() % 13];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The last word may overshoot, so the text is trimmed to exactly the size asked for. For size
    // 0 the loop never runs and the result is empty.
    out.resize(size);
    return out;
}

Bytes randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Each run is 1 to 2000 copies of a value from 0 to 3. Neighbouring runs can draw the same value
// and merge, so a run in the result may be longer than 2000.
Bytes longRuns(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) out.insert(out.end(), 1 + rng() % 2000, static_cast<uint8_t>(rng() % 4));
    out.resize(size);
    return out;
}

// Text whose repeats lie far back: fills the window many times with distances up to 32768.
Bytes farRepeats(size_t size, uint32_t seed) {
    // The base is random so that it holds few repeats of its own, and at 32000 bytes it is a
    // little shorter than the 32768-byte window.
    Bytes base = randomBytes(32000, seed);
    std::mt19937 rng(seed + 1);
    Bytes out = base;
    while (out.size() < size) {
        // Picks a source 32569 to 32768 bytes back. While out is still shorter than 32768 the
        // unsigned subtraction can wrap, and the next line replaces the value with a position
        // inside the data.
        size_t from = out.size() - 32768 + rng() % 200;
        if (out.size() < 32768) from = rng() % out.size();
        size_t len = 3 + rng() % 300;
        // Copies one byte at a time because the source may overlap the end of out: with from at
        // the last byte, out[from + 1] exists only once the first copy has been appended.
        for (size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
        // About one time in four a fresh byte separates two copies.
        if (rng() % 4 == 0) out.push_back(static_cast<uint8_t>(rng()));
    }
    out.resize(size);
    return out;
}

// Shared check for streams that must decode completely. The function returns void because the
// ASSERT macros need that; a failed one leaves only this function, so the caller's loops go on to
// the next case, and what tells the cases apart.
void expectDecodes(const Bytes &original, const Bytes &stream, const std::string &what) {
    MemberOutcome o = runInflate(stream, static_cast<int32_t>(original.size()));
    ASSERT_EQ(o.result, 0) << what;
    ASSERT_EQ(o.output.size(), original.size()) << what;
    // Compared inside ASSERT_TRUE so that a mismatch does not print two buffers that may be
    // megabytes long.
    ASSERT_TRUE(o.output == original) << what;
    EXPECT_EQ(o.crc, zlibCrc32(original)) << what;
    // Every byte of the member is used; a look-ahead past its end may count one or two
    // reader calls that delivered nothing, as a byte-at-a-time reader would.
    EXPECT_LE(o.compressedLeft, 0) << what;
    EXPECT_GE(o.compressedLeft, -2) << what;
    EXPECT_EQ(o.tablesLeft, 0) << what;
}

// Seven inputs, ten levels and five strategies make 350 streams. Level 0 produces stored blocks,
// and the 70000-byte input needs more than one of them since a stored block holds at most 65535
// bytes.
TEST(InflateAgainstZlib, EveryLevelAndStrategyOnAVariedCorpus) {
    struct Input {
        std::string name;
        Bytes data;
    };
    std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"tiny text", Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'c'}},
        {"text 100k", textLike(100000, 1)},
        {"incompressible 70k", randomBytes(70000, 2)},
        {"long runs 120k", longRuns(120000, 3)},
        {"far repeats 200k", farRepeats(200000, 4)},
    };
    // Z_HUFFMAN_ONLY gives blocks without matches, Z_RLE only matches at distance 1, and Z_FIXED
    // keeps zlib from using dynamic codes, so together they reach different decoding paths.
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const Input &in : inputs)
        for (int level = 0; level <= 9; ++level)
            for (int strategy : strategies)
                expectDecodes(in.data, zlibDeflate(in.data, level, strategy),
                              in.name + " level " + std::to_string(level) + " strategy " +
                                  std::to_string(strategy));
}

TEST(InflateAgainstZlib, MultiMegabyteInputsAndSmallWindows) {
    Bytes big = textLike(3 << 20, 7);
    Bytes mixed = farRepeats(2 << 20, 8);
    Bytes noise = randomBytes(1 << 20, 9);
    // Appending the noise makes one stream change from far repeats to incompressible data part of
    // the way through.
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    for (int level : {1, 6, 9}) {
        expectDecodes(big, zlibDeflate(big, level), "text 3M level " + std::to_string(level));
        expectDecodes(mixed, zlibDeflate(mixed, level, Z_DEFAULT_STRATEGY, 15, 9),
                      "mixed 3M level " + std::to_string(level));
    }
    expectDecodes(big, zlibDeflate(big, 6, Z_RLE), "text 3M RLE");
    Bytes text = textLike(300000, 10);
    // Window bits 9 to 15 stand for windows of 512 to 32768 bytes, which limits how far back the
    // matches reach. Memory level 1 makes zlib end its blocks after few symbols, so many block
    // headers follow each other; level 9 gives long blocks.
    for (int windowBits = 9; windowBits <= 15; ++windowBits)
        for (int memLevel : {1, 9})
            expectDecodes(text, zlibDeflate(text, 9, Z_DEFAULT_STRATEGY, windowBits, memLevel),
                          "window bits " + std::to_string(windowBits));
}

TEST(InflateAgainstZlib, MemberAcrossInputBlockBoundaries) {
    Bytes data = farRepeats(150000, 11);
    Bytes stream = zlibDeflate(data, 6);
    // 0 and 30000 start the member on a multiple of 30000, 29999 leaves one byte before the next
    // multiple and 59990 leaves ten, so a boundary falls within the first bytes of the stream;
    // 12345 starts it well inside a block.
    for (size_t offset : {size_t(0), size_t(29999), size_t(30000), size_t(59990), size_t(12345)}) {
        MemberRun run;
        run.data = stream;
        run.dataOffset = offset;
        run.after = Bytes(100, 0xEE);
        run.uncompressedSize = static_cast<int32_t>(data.size());
        MemberOutcome o = runMember(Decoder::Inflate, run);
        ASSERT_EQ(o.result, 0) << offset;
        EXPECT_TRUE(o.output == data) << offset;
        // Stricter than expectDecodes, which accepts -2 to 0: here the count must come out at
        // exactly zero.
        EXPECT_EQ(o.compressedLeft, 0) << offset;
    }
}

TEST(InflateAgainstZlib, DeflatedMembersOfTheFixtureArchives) {
    // Streams made by PKZIP 2.04 and others: every unencrypted deflated member of the legacy
    // and other fixtures, at its own offset in its own archive file.
    int members = 0;
    for (const char *name : {"legacy/PKZ204EN.ZIP", "legacy/PKZ204E0.ZIP", "legacy/PKZ204EF.ZIP",
                             "legacy/PKZ204ES.ZIP", "legacy/PKZ204EX.ZIP", "other/EXAMPLE-S.ZIP",
                             "other/EXAMPLE-R.ZIP", "other/EXAMPLE-I.ZIP"}) {
        Bytes zip = test_support::readFile(test_support::dataPath(std::string("fixtures/") + name));
        // ZIP fields are little-endian and not aligned, so they are put together from single
        // bytes: 50 4B 05 06 reads as 0x06054B50.
        auto le16 = [&](size_t at) { return uint32_t(zip[at]) | uint32_t(zip[at + 1]) << 8; };
        auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
        // The end of central directory record is 22 bytes long when it has no comment, so the
        // search starts there and moves back over a comment of any length.
        size_t end = zip.size() - 22;
        while (end > 0 && le32(end) != 0x06054B50u) --end;
        // The loop stops at 0 without testing that position, so 0 means that no record was found.
        ASSERT_GT(end, 0u) << name;
        // Within the end record, offset 16 holds the start of the central directory and offset 10
        // the total number of entries.
        size_t at = le32(end + 16);
        for (uint32_t k = 0; k < le16(end + 10); ++k) {
            ASSERT_EQ(le32(at), 0x02014B50u) << name;
            uint32_t flags = le16(at + 8), method = le16(at + 10), crc = le32(at + 16);
            uint32_t packed = le32(at + 20), size = le32(at + 24), local = le32(at + 42);
            // A central entry is 46 fixed bytes followed by name, extra field and comment, whose
            // lengths stand at offsets 28, 30 and 32. The step is taken before the filter below,
            // so that skipped entries are passed over too.
            size_t next = at + 46 + le16(at + 28) + le16(at + 30) + le16(at + 32);
            at = next;
            // Method 8 is deflate and flag bit 0 marks an encrypted member, whose bytes are not a
            // plain deflate stream.
            if (method != 8 || (flags & 1)) continue;
            // The data starts after the local header: 30 fixed bytes, then name and extra field.
            // Their lengths are read from the local header because its extra field may differ from
            // the one in the central directory.
            size_t data = local + 30 + le16(local + 26) + le16(local + 28);
            MemberRun run;
            run.dataOffset = data;
            run.data.assign(zip.begin() + data, zip.begin() + data + packed);
            run.after.assign(zip.begin() + data + packed, zip.end());
            run.uncompressedSize = static_cast<int32_t>(size);
            // No expected output is at hand for these members, so the CRC and size recorded in the
            // archive's directory are what the decode is checked against.
            run.testMode = true;
            MemberOutcome o = runMember(Decoder::Inflate, run);
            EXPECT_EQ(o.result, 0) << name << " member " << k;
            EXPECT_EQ(o.crc, crc) << name << " member " << k;
            EXPECT_EQ(o.bytesHandedOn, static_cast<int32_t>(size)) << name << " member " << k;
            ++members;
        }
    }
    // Keeps the test from passing without having decoded anything, for instance if the filter
    // above skipped every entry.
    EXPECT_GE(members, 8);
}

// ---- Hand-on pieces, progress and cancel --------------------------------------------------

TEST(InflateHandOn, FullPiecesThenTheRest) {
    for (size_t size : {size_t(0), size_t(1), size_t(32767), size_t(32768), size_t(32769),
                        size_t(65536), size_t(100000)}) {
        Bytes data = textLike(size, 12);
        for (int level : {0, 1, 9}) {
            MemberOutcome o = runInflate(zlibDeflate(data, level), static_cast<int32_t>(size));
            ASSERT_EQ(o.result, 0);
            // One entry for each full 32768-byte piece and then the remainder, even when that is
            // zero: 100000 gives 32768 three times and 1696, 65536 gives 32768, 32768, 0, and an
            // empty member gives a single 0.
            std::vector<uint32_t> expected(size / 32768, 32768);
            expected.push_back(static_cast<uint32_t>(size % 32768));
            EXPECT_EQ(o.handOns, expected) << size << " level " << level;
            EXPECT_EQ(o.bytesHandedOn, static_cast<int32_t>(size));
        }
    }
}

TEST(InflateHandOn, ProgressFollowsEveryPieceOfTheOutputBuffer) {
    Bytes data = textLike(200000, 13);
    MemberOutcome o = runInflate(zlibDeflate(data, 6), static_cast<int32_t>(data.size()));
    ASSERT_EQ(o.result, 0);
    // Each hand-on reaches progress in pieces that fill the 30000-byte output buffer; a
    // report comes when the percentage (of 200000: done / 2000 + 1, at most 100) changes.
    std::vector<int32_t> expected;
    // A model of the progress reports: done counts all bytes so far, waiting those in the partly
    // filled output buffer, and last is the percentage most recently computed.
    int32_t done = 0, waiting = 0, last = 0;
    for (uint32_t n : o.handOns) {
        while (n != 0) {
            // A piece ends where the hand-on ends or the buffer fills. The first hand-on of 32768
            // splits into 30000 (16 percent) and 2768 (17 percent); the next one starts with
            // 27232, which fills the buffer and brings done to 60000 (31 percent).
            int32_t piece = std::min<int32_t>(static_cast<int32_t>(n), 30000 - waiting);
            waiting = (waiting + piece) % 30000;
            done += piece;
            n -= static_cast<uint32_t>(piece);
            int32_t p = done / 2000 + 1;
            // At the end, 200000 / 2000 + 1 is 101, so the reported value is capped at 100. The
            // comparison uses the uncapped value.
            if (p != last) expected.push_back(std::min(p, 100));
            last = p;
        }
    }
    EXPECT_EQ(o.percents, expected);
    ASSERT_FALSE(o.percents.empty());
    EXPECT_EQ(o.percents.back(), 100);
    EXPECT_EQ(o.percents.front(), 16);  // 30000 bytes: the first piece of the first hand-on
}

TEST(InflateHandOn, CancelFromProgressStopsAfterTheHandOn) {
    Bytes data = textLike(300000, 14);
    for (int level : {0, 1, 6}) {
        for (int32_t at : {1, 2, 5}) {
            MemberRun run;
            run.data = zlibDeflate(data, level);
            run.uncompressedSize = static_cast<int32_t>(data.size());
            run.cancelAtReport = at;
            MemberOutcome o = runMember(Decoder::Inflate, run);
            // A cancelled decode still returns 0, so the result alone does not show that the
            // output is incomplete; the cancelled flag does.
            EXPECT_EQ(o.result, 0) << level;
            EXPECT_TRUE(o.cancelled);
            ASSERT_GE(o.handOns.size(), 2u) << level;
            // Every hand-on but the last is a full window; the last one carries whatever remained
            // when decoding stopped.
            for (size_t k = 0; k + 1 < o.handOns.size(); ++k) EXPECT_EQ(o.handOns[k], 32768u);
            // Only what the window held when the cancel was seen: the rest of a match that
            // crossed the full window, nothing for literals and stored bytes.
            if (level == 0) {
                EXPECT_EQ(o.handOns.back(), 0u);
            }
            // The longest match is 258 bytes and at least one of them went into the window before
            // it filled, which leaves at most 257.
            EXPECT_LE(o.handOns.back(), 257u) << level;
            EXPECT_LT(o.bytesHandedOn, static_cast<int32_t>(data.size()));
        }
    }
}

// ---- Crafted streams ----------------------------------------------------------------------

struct BitWriter {
    // Bytes already completed; the bits of the unfinished byte stay in acc, with count, 0 to 7
    // between calls, telling how many there are.
    Bytes bytes;
    uint32_t acc = 0, count = 0;
    // Writes the low bits of value, lowest first, filling each byte from its lowest bit as deflate
    // packs its fields. From an empty writer, put(1, 1) and put(2, 2) give the bits 1, 0, 1, which
    // is the byte 0x05.
    void put(uint32_t value, uint32_t bits) {
        for (uint32_t k = 0; k < bits; ++k) {
            acc |= ((value >> k) & 1) << count;
            if (++count == 8) flushByte();
        }
    }
    // A prefix code, most significant bit first.
    void code(uint32_t value, uint32_t length) {
        // Sends single bits because put would reverse their order. A length of 0 writes nothing,
        // so a symbol without a code leaves no trace in the stream.
        for (uint32_t k = length; k-- > 0;) put((value >> k) & 1, 1);
    }
    void flushByte() {
        bytes.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        count = 0;
    }
    // Pads the last byte with zero bits, and adds nothing when the bits already end on a byte
    // boundary.
    Bytes finish() {
        if (count) flushByte();
        return bytes;
    }
};

// Assigns prefix codes from code lengths by deflate's rule: shorter codes come first, and symbols
// of equal length count up in symbol order. Lengths 2, 1, 3, 3 give the codes 10, 0, 110 and 111.
// Lengths may be at most 16, the last index of the arrays.
std::vector<uint32_t> canonical(const std::vector<uint8_t> &lengths) {
    uint32_t count[17] = {}, next[17] = {};
    for (uint8_t l : lengths) ++count[l];
    // Symbols of length 0 have no code; if they were counted, they would shift the first code of
    // every length.
    count[0] = 0;
    uint32_t code = 0;
    // The first code of length b is the code after the last one of length b - 1, with a zero bit
    // appended. For the lengths 2, 1, 3, 3 this gives 0, then (0 + 1) * 2 = 2, then (2 + 1) * 2 =
    // 6.
    for (int b = 1; b <= 16; ++b) next[b] = code = (code + count[b - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// A dynamic block header whose code length code gives symbols 0-12 four bits and 13-18 five.
struct Dynamic {
    // Code lengths by symbol; their counts also set the header fields. At least 257 literal/length
    // entries and one distance entry are needed, or those fields would go negative.
    std::vector<uint8_t> lit, dist;
    std::vector<uint32_t> litCodes, distCodes;
    std::vector<uint8_t> clLengths = std::vector<uint8_t>(19);
    std::vector<uint32_t> clCodes;
    Dynamic(std::vector<uint8_t> l, std::vector<uint8_t> d) : lit(std::move(l)), dist(std::move(d)) {
        // Thirteen codes of four bits and six of five fill the code space exactly: 13/16 + 6/32 =
        // 1. The code length code is therefore complete, and a refusal must come from what is sent
        // with it.
        for (int s = 0; s < 19; ++s) clLengths[s] = s < 13 ? 4 : 5;
        clCodes = canonical(clLengths);
        litCodes = canonical(lit);
        distCodes = canonical(dist);
    }
    // Writes the block header up to and including the code length code. An override of 0 or more
    // replaces the count field computed from the vectors, so that a header can announce counts the
    // vectors do not have; -1 keeps the computed one.
    void header(BitWriter &w, bool last = true, int hlitOverride = -1, int hdistOverride = -1) {
        w.put(last, 1);
        w.put(2, 2);
        w.put(hlitOverride >= 0 ? hlitOverride : static_cast<int>(lit.size()) - 257, 5);
        w.put(hdistOverride >= 0 ? hdistOverride : static_cast<int>(dist.size()) - 1, 5);
        // The field holds the count minus 4, so 15 announces all 19 code length lengths, which
        // follow in the fixed order that deflate prescribes.
        w.put(15, 4);
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int k = 0; k < 19; ++k) w.put(clLengths[order[k]], 3);
    }
    void lengthSymbol(BitWriter &w, uint32_t s) { w.code(clCodes[s], clLengths[s]); }
    // Sends each length as a symbol of its own, literal/length first and distances straight after,
    // without repeat symbols. Lengths must stay at 12 or below to match the four-bit symbols, and
    // from 16 on they would be read as repeats.
    void allLengths(BitWriter &w) {
        for (uint8_t l : lit) lengthSymbol(w, l);
        for (uint8_t l : dist) lengthSymbol(w, l);
    }
    void literal(BitWriter &w, uint32_t s) { w.code(litCodes[s], lit[s]); }
    void distance(BitWriter &w, uint32_t s) { w.code(distCodes[s], dist[s]); }
};

// Lists only the symbols that have a code; the others get length 0. The default of 258 entries
// reaches symbol 257, the match of length 3, and n must be larger than the highest symbol listed.
std::vector<uint8_t> litLengths(std::initializer_list<std::pair<int, int>> symbols, size_t n = 258) {
    std::vector<uint8_t> l(n, 0);
    for (auto [s, len] : symbols) l[s] = static_cast<uint8_t>(len);
    return l;
}

// Fixed-code writers.
void fixedLiteral(BitWriter &w, uint32_t s) {
    // The four ranges of deflate's fixed code. 'q' (113) becomes 0xA1 in eight bits, end of block
    // (256) seven zero bits, and 285 becomes 0xC5. Symbols 286 and 287 also get codes, 0xC6 and
    // 0xC7, which InvalidFixedCodes relies on.
    if (s < 144) w.code(0x30 + s, 8);
    else if (s < 256) w.code(0x190 + (s - 144), 9);
    else if (s < 280) w.code(s - 256, 7);
    else w.code(0xC0 + (s - 280), 8);
}

// Builds a whole stored block that starts on a byte boundary, for at most 65535 bytes of data.
// Bits set in complementXor spoil the check field: for two bytes the complement is FD FF, and with
// 0x0100 it becomes FD FE.
Bytes stored(const Bytes &data, bool last, uint16_t complementXor = 0) {
    BitWriter w;
    w.put(last, 1);
    w.put(0, 2);
    Bytes out = w.finish();
    uint16_t len = static_cast<uint16_t>(data.size());
    uint16_t nlen = static_cast<uint16_t>(~len ^ complementXor);
    out.push_back(len & 0xFF);
    out.push_back(len >> 8);
    out.push_back(nlen & 0xFF);
    out.push_back(nlen >> 8);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(InflateCrafted, HeaderCountsBeyondTheAlphabets) {
    struct Case {
        int hlit, hdist;
    };
    // The fields are offsets: 30 and 31 announce 287 and 288 literal/length codes where deflate
    // allows 286, or 31 and 32 distance codes where it allows 30.
    for (Case c : {Case{30, 0}, Case{31, 0}, Case{0, 30}, Case{0, 31}}) {
        Dynamic d(litLengths({{256, 1}, {'a', 1}}, 257), {1});
        BitWriter w;
        d.header(w, true, c.hlit, c.hdist);
        Bytes s = w.finish();
        // The zero bytes keep the member from ending right behind the header, so that the counts
        // are what gets refused and not a lack of input.
        s.resize(s.size() + 64, 0);
        MemberOutcome o = runInflate(s);
        EXPECT_EQ(o.result, 1) << c.hlit << " " << c.hdist;
        EXPECT_EQ(o.handOns.size(), 0u);
    }
}

TEST(InflateCrafted, SingleOneBitDistanceCodeDecodes) {
    // Literals a, b, end of block and length 3 at two bits each; one distance code of 1 bit.
    Dynamic d(litLengths({{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), {1});
    BitWriter w;
    d.header(w);
    d.allLengths(w);
    d.literal(w, 'a');
    d.literal(w, 'b');
    d.literal(w, 257);
    d.distance(w, 0);  // distance 1: "bbb"
    d.literal(w, 256);
    Bytes out = Bytes{'a', 'b', 'b', 'b', 'b'};
    MemberOutcome o = runInflate(w.finish(), 5);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.output, out);
    EXPECT_EQ(o.crc, zlibCrc32(out));
}

TEST(InflateCrafted, CodeSetsTheDecoderRefuses) {
    struct Case {
        const char *name;
        std::vector<uint8_t> lit, dist;
        int32_t result;
    };
    // Code space decides the results: three 2-bit codes fill 3/4 and are incomplete (1), three
    // 1-bit codes fill 3/2 and are over-subscribed (2). The case with both faults expects 1, so
    // the literal/length set has to be judged before the distance set.
    std::vector<Case> cases = {
        {"incomplete literal/length", litLengths({{'a', 2}, {256, 2}, {257, 2}}), {1}, 1},
        {"over-subscribed literal/length", litLengths({{'a', 1}, {256, 1}, {257, 1}}), {1}, 2},
        {"incomplete distance (two bits)", litLengths({{'a', 1}, {256, 1}}), {2}, 1},
        {"over-subscribed distance", litLengths({{'a', 1}, {256, 1}}), {1, 1, 1}, 2},
        {"incomplete literal/length before over-subscribed distance",
         litLengths({{'a', 2}, {256, 2}, {257, 2}}), {1, 1, 1}, 1},
        {"no literal/length code at all", litLengths({}), {1}, 1},
    };
    for (const Case &c : cases) {
        Dynamic d(c.lit, c.dist);
        BitWriter w;
        d.header(w);
        d.allLengths(w);
        Bytes s = w.finish();
        s.resize(s.size() + 8, 0);
        MemberOutcome o = runInflate(s);
        EXPECT_EQ(o.result, c.result) << c.name;
        EXPECT_EQ(o.tablesLeft, 0) << c.name;
    }
}

TEST(InflateCrafted, CodeLengthCodeShapes) {
    // Over-subscribed (three 1-bit codes), incomplete (one 2-bit code), and empty.
    struct Case {
        std::vector<int> lengths;  // in stored order, 4 or more
        int32_t result;
    };
    // The first four stored lengths belong to symbols 16, 17, 18 and 0, and the lengths not sent
    // count as zero. The three cases fill 3/2, 1/4 and none of the code space.
    for (const Case &c : {Case{{1, 1, 1, 0}, 2}, Case{{2, 0, 0, 0}, 1}, Case{{0, 0, 0, 0}, 1}}) {
        BitWriter w;
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);
        w.put(0, 5);
        w.put(static_cast<uint32_t>(c.lengths.size() - 4), 4);
        for (int l : c.lengths) w.put(l, 3);
        Bytes s = w.finish();
        s.resize(s.size() + 16, 0);
        EXPECT_EQ(runInflate(s).result, c.result);
    }
}

TEST(InflateCrafted, RepeatsOfCodeLengths) {
    // Lengths: 'a'..: 257 literal/length lengths then one distance length. The literal code
    // gives 'a' and end of block one bit each.
    std::vector<uint8_t> lit = litLengths({{'a', 1}, {256, 1}}, 257);
    {
        // 16 first repeats length 0; a repeat of zeros crosses into the distance lengths.
        Dynamic d(litLengths({{'a', 1}, {256, 1}}, 258), {0, 0});
        BitWriter w;
        d.header(w);
        // No length comes before this repeat, and the decoder is expected to take the previous one
        // as 0. zlib's own inflate refuses such a stream, so it cannot serve as the reference
        // here.
        d.lengthSymbol(w, 16);
        w.put(3, 2);  // six zeros: 0 to 5
        for (int s = 6; s < 'a'; ++s) d.lengthSymbol(w, 0);
        d.lengthSymbol(w, 1);  // 'a'
        d.lengthSymbol(w, 18);  // 98 to 235
        // Symbol 18 stands for 11 zeros plus its extra value, so 127 gives 138, the longest run it
        // can express.
        w.put(127, 7);
        d.lengthSymbol(w, 17);  // 236 to 245
        w.put(7, 3);
        d.lengthSymbol(w, 17);  // 246 to 255
        w.put(7, 3);
        d.lengthSymbol(w, 1);   // 256
        d.lengthSymbol(w, 17);  // 257 and both distance lengths
        w.put(0, 3);
        d.literal(w, 'a');
        d.literal(w, 256);
        MemberOutcome o = runInflate(w.finish(), 1);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.output, Bytes{'a'});
    }
    {
        // End of block code first, then a repeat of zeros that crosses into the distances.
        std::vector<uint8_t> l2 = litLengths({{'a', 1}, {256, 1}}, 257);
        // The three zeros only make the header announce three distance lengths; the lengths
        // actually sent are the copies made by the repeat below, and three 1-bit codes fill 3/2 of
        // the space.
        Dynamic d(l2, {0, 0, 0});
        BitWriter w;
        d.header(w);
        for (int s = 0; s < 'a'; ++s) d.lengthSymbol(w, 0);
        d.lengthSymbol(w, 1);
        for (int s = 'a' + 1; s < 256; ++s) d.lengthSymbol(w, 0);
        d.lengthSymbol(w, 1);
        d.lengthSymbol(w, 16);  // three copies of... the previous length 1: over-subscribes
        w.put(0, 2);
        Bytes s = w.finish();
        s.resize(s.size() + 8, 0);
        EXPECT_EQ(runInflate(s).result, 2) << "a repeat into the distances copies the length";
    }
    {
        // A repeat that runs past the last length.
        Dynamic d(lit, {1});
        BitWriter w;
        d.header(w);
        for (int s = 0; s < 250; ++s) d.lengthSymbol(w, 0);
        d.lengthSymbol(w, 18);  // 11 zeros: 250 + 11 > 258
        w.put(0, 7);
        Bytes s = w.finish();
        s.resize(s.size() + 8, 0);
        EXPECT_EQ(runInflate(s).result, 1);
    }
}

TEST(InflateCrafted, InvalidFixedCodes) {
    // These two symbols have a place in the fixed code but no match length, so the decoder can
    // read them and still has to refuse them.
    for (uint32_t bad : {286u, 287u}) {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        fixedLiteral(w, 'q');
        fixedLiteral(w, bad);
        Bytes s = w.finish();
        s.resize(s.size() + 8, 0);
        EXPECT_EQ(runInflate(s).result, 1) << bad;
    }
    // Five-bit distance codes can express 30 and 31, but deflate defines distances only up to code
    // 29.
    for (uint32_t distanceCode : {30u, 31u}) {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        fixedLiteral(w, 'q');
        fixedLiteral(w, 257);
        w.code(distanceCode, 5);
        Bytes s = w.finish();
        s.resize(s.size() + 8, 0);
        EXPECT_EQ(runInflate(s).result, 1) << distanceCode;
    }
}

TEST(InflateCrafted, BlockTypeThreeAndStoredComplement) {
    BitWriter w;
    w.put(1, 1);
    w.put(3, 2);
    Bytes s = w.finish();
    s.resize(8, 0);
    EXPECT_EQ(runInflate(s).result, 2);

    Bytes good = stored(Bytes{'h', 'i'}, true);
    MemberOutcome ok = runInflate(good, 2);
    EXPECT_EQ(ok.result, 0);
    EXPECT_EQ(ok.output, (Bytes{'h', 'i'}));
    // One wrong bit in the complement is enough for a refusal, although the length and the data
    // are intact.
    EXPECT_EQ(runInflate(stored(Bytes{'h', 'i'}, true, 0x0100)).result, 1);

    MemberOutcome empty = runInflate(stored({}, true));
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.handOns, std::vector<uint32_t>{0});
}

TEST(InflateCrafted, DistancesMustStayWithinTheMember) {
    {
        // Nothing produced yet.
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        // A match of length 3 at distance 1, the shortest distance there is, already reaches
        // before the start of an empty output.
        fixedLiteral(w, 257);
        w.code(0, 5);
        Bytes s = w.finish();
        s.resize(s.size() + 8, 0);
        EXPECT_EQ(runInflate(s).result, 1);
    }
    {
        // One byte produced, distance 2.
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        fixedLiteral(w, 'z');
        fixedLiteral(w, 257);
        w.code(1, 5);
        fixedLiteral(w, 256);
        Bytes s = w.finish();
        EXPECT_EQ(runInflate(s).result, 1);
        // Distance 1 is fine.
        BitWriter w2;
        w2.put(1, 1);
        w2.put(1, 2);
        fixedLiteral(w2, 'z');
        fixedLiteral(w2, 257);
        w2.code(0, 5);
        fixedLiteral(w2, 256);
        MemberOutcome o = runInflate(w2.finish(), 4);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.output, Bytes(4, 'z'));
    }
    {
        // After a member that filled the window, a far match of the next member is refused
        // rather than copying the earlier member's bytes.
        Bytes secret = randomBytes(40000, 15);
        // 40000 bytes are more than the window holds, so this run fills all of it before the
        // crafted member is decoded.
        ASSERT_EQ(runInflate(zlibDeflate(secret, 6), 40000).result, 0);
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        fixedLiteral(w, 'a');
        fixedLiteral(w, 285);  // length 258
        // The distance of 24577 lies inside a full window but far beyond the single byte this
        // member has produced, so the check has to count the member's own output.
        w.code(29, 5);         // distance 24577 + 13 extra bits
        w.put(0, 13);
        fixedLiteral(w, 256);
        EXPECT_EQ(runInflate(w.finish()).result, 1);
    }
}

TEST(InflateCrafted, LongestMatchesAndTheFarthestDistance) {
    // 258 copies of the previous byte, then a match at distance 32768 after 32768 bytes.
    Bytes head = randomBytes(32768, 16);
    BitWriter w;
    w.put(0, 1);
    w.put(0, 2);
    Bytes s = w.finish();
    // Length 0x8000 and its complement 0x7FFF, low byte first, as the stored block needs them. The
    // stored data ends on a byte boundary, so the final block can be written by a second BitWriter
    // and appended.
    s.push_back(0x00);
    s.push_back(0x80);
    s.push_back(0xFF);
    s.push_back(0x7F);
    s.insert(s.end(), head.begin(), head.end());
    BitWriter f;
    f.put(1, 1);
    f.put(1, 2);
    fixedLiteral(f, 285);
    f.code(29, 5);
    // Code 29 starts at 24577, and the largest extra value 8191 brings it to 32768, the farthest
    // distance deflate allows. It points at the first byte of head.
    f.put(8191, 13);  // distance 32768
    fixedLiteral(f, 285);
    f.code(0, 5);  // distance 1
    fixedLiteral(f, 256);
    Bytes tail = f.finish();
    s.insert(s.end(), tail.begin(), tail.end());
    Bytes expected = head;
    expected.insert(expected.end(), head.begin(), head.begin() + 258);
    // The second match repeats the last byte of the first one, which is head[257], another 258
    // times.
    expected.insert(expected.end(), 258, head[257]);
    MemberOutcome o = runInflate(s, static_cast<int32_t>(expected.size()));
    ASSERT_EQ(o.result, 0);
    EXPECT_TRUE(o.output == expected);
    // The stored bytes fill one piece exactly, and both matches, 2 * 258 = 516 bytes, go into the
    // last.
    EXPECT_EQ(o.handOns, (std::vector<uint32_t>{32768, 516}));
}

TEST(InflateCrafted, EmptyDistanceCodeServesBlocksWithoutMatches) {
    // A single distance length of 0 means that the block has no distance code, which is valid as
    // long as no match occurs.
    Dynamic d(litLengths({{'a', 1}, {256, 1}}, 257), {0});
    BitWriter w;
    d.header(w);
    d.allLengths(w);
    d.literal(w, 'a');
    d.literal(w, 'a');
    d.literal(w, 256);
    MemberOutcome o = runInflate(w.finish(), 2);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.output, Bytes(2, 'a'));

    // One 1-bit and two 2-bit codes make the literal/length set complete, so the refusal can only
    // come from the match.
    Dynamic m(litLengths({{'a', 1}, {256, 2}, {257, 2}}, 258), {0});
    BitWriter w2;
    m.header(w2);
    m.allLengths(w2);
    m.literal(w2, 'a');
    m.literal(w2, 257);
    Bytes s = w2.finish();
    s.resize(s.size() + 8, 0);
    EXPECT_EQ(runInflate(s).result, 1) << "a match with no distance code";
}

// ---- The member's bounds ------------------------------------------------------------------

TEST(InflateBounds, BytesAfterTheLastBlockAreLeftUnread) {
    Bytes data = textLike(5000, 17);
    for (int level : {0, 1, 9}) {
        MemberRun run;
        run.data = zlibDeflate(data, level);
        size_t streamSize = run.data.size();
        run.data.insert(run.data.end(), 40, 0xEE);  // within the member, after the stream
        run.uncompressedSize = 5000;
        MemberOutcome o = runMember(Decoder::Inflate, run);
        ASSERT_EQ(o.result, 0);
        EXPECT_TRUE(o.output == data);
        // All 40 filler bytes must still be counted as left, so input that the decoder looked at
        // ahead but did not use may not be counted as consumed.
        EXPECT_EQ(o.compressedLeft, static_cast<int32_t>(run.data.size() - streamSize)) << level;
    }
}

TEST(InflateBounds, StreamCutShortAtEveryPositionEnds) {
    Bytes data = textLike(3000, 18);
    // The random bytes add a part that compresses badly, so the cuts also fall among literals and
    // not just among the matches of the text.
    Bytes noise = randomBytes(300, 19);
    data.insert(data.end(), noise.begin(), noise.end());
    for (int level : {0, 1, 6}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
            Bytes stream = zlibDeflate(data, level, strategy);
            for (size_t cut = 0; cut < stream.size(); ++cut) {
                MemberRun run;
                run.data.assign(stream.begin(), stream.begin() + cut);
                // The rest of the stream follows in the file: it must not be used.
                run.after.assign(stream.begin() + cut, stream.end());
                run.uncompressedSize = static_cast<int32_t>(data.size());
                MemberOutcome o = runMember(Decoder::Inflate, run);
                // Either sign of a bad member will do: an error result, or a decode that ends
                // normally with a CRC that does not match.
                EXPECT_TRUE(o.result != 0 || o.crc != zlibCrc32(data))
                    << "cut at " << cut << " of " << stream.size();
                EXPECT_LT(o.output.size(), data.size() + 1);
                EXPECT_EQ(o.tablesLeft, 0);
            }
        }
    }
}

TEST(InflateBounds, GarbageEndsWithAResult) {
    std::mt19937 rng(20);
    for (int round = 0; round < 300; ++round) {
        // Each round has its own seed, 1000 plus its number, and a size of 1 to 2000 bytes. Random
        // bytes may happen to form a valid stream, so any of the three results is accepted.
        Bytes s = randomBytes(1 + rng() % 2000, 1000 + round);
        MemberOutcome o = runInflate(s, 1000);
        EXPECT_GE(o.result, 0);
        EXPECT_LE(o.result, 2);
    }
}

TEST(InflateBounds, DamagedStreamsEndWithAResult) {
    // Valid streams with a few bits flipped: every path through the tables and the checks
    // ends with a result, whatever the damage.
    std::mt19937 rng(21);
    Bytes data = farRepeats(60000, 22);
    std::vector<Bytes> streams = {zlibDeflate(data, 1), zlibDeflate(data, 9),
                                  zlibDeflate(data, 6, Z_FIXED), zlibDeflate(data, 6, Z_HUFFMAN_ONLY)};
    for (int round = 0; round < 400; ++round) {
        Bytes s = streams[round % streams.size()];
        // Flips one to four bits. The same bit can be drawn twice and so be restored, which means
        // that a stream may come through undamaged.
        for (int flips = 1 + rng() % 4; flips > 0; --flips) s[rng() % s.size()] ^= 1u << (rng() % 8);
        MemberOutcome o = runInflate(s, 60000);
        EXPECT_GE(o.result, 0);
        EXPECT_LE(o.result, 2);
        EXPECT_EQ(o.tablesLeft, 0);
        // A flip may also leave the output unchanged, so success is allowed; when the CRC matches
        // as well, the bytes have to be the original ones.
        if (o.result == 0 && o.crc == zlibCrc32(data)) {
            EXPECT_TRUE(o.output == data);
        }
    }
}

}  // namespace
