// Deflate64 (method 9): members that 7-Zip compresses, decoded byte for byte against their
// source, through the decoder on its own and through the record interface; crafted streams
// for what 7-Zip never writes (length code 285 with its 16 extra bits) and for the farthest
// distances; truncated and damaged members, which end with bad data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codecs/fixture_members.h"
#include "punzip.h"
#include "support/bit_writer.h"
#include "support/member_harness.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::Decoder;
using test_support::MemberOutcome;
using test_support::MemberRun;

Bytes randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t &b : out) b = uint8_t(rng());
    return out;
}

Bytes wordsText(size_t size, uint32_t seed) {
    static const char *words[] = {"member ", "window ", "archive ", "\n", "sixty-four ", "of "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const std::string w = words[rng() % 6];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

// Random bytes that come back `distance` bytes later, so that the matches reach that far.
Bytes repeatsFarBack(size_t distance, uint32_t seed) {
    Bytes first = randomBytes(distance, seed);
    Bytes out = first;
    out.insert(out.end(), first.begin(), first.begin() + long(distance / 2));
    out.insert(out.end(), 3000, 'z');
    out.insert(out.end(), first.begin() + 100, first.begin() + 20000);
    return out;
}

struct SevenZipCase {
    const char *name;
    Bytes (*content)();
    const char *level;
};

// A case is shown by its name.
void PrintTo(const SevenZipCase &c, std::ostream *os) { *os << c.name; }

const SevenZipCase kSevenZipCases[] = {
    {"Text", [] { return wordsText(300000, 1); }, "-mx=5"},
    {"TextBestCompression", [] { return wordsText(300000, 2); }, "-mx=9"},
    // Distances from 32769 to 49152 take code 30, those from 49153 code 31.
    {"RepeatsFortyThousandBack", [] { return repeatsFarBack(40000, 3); }, "-mx=5"},
    {"RepeatsSixtyThousandBack", [] { return repeatsFarBack(60000, 4); }, "-mx=9"},
    {"LongRunsOfZeros", [] { return Bytes(400000, 0); }, "-mx=9"},
    // Random bytes between text: 7-Zip stores them in stored blocks.
    {"RandomBytesBetweenText",
     [] {
         Bytes out = wordsText(100000, 5);
         const Bytes noise = randomBytes(70000, 6);
         out.insert(out.end(), noise.begin(), noise.end());
         const Bytes more = wordsText(100000, 7);
         out.insert(out.end(), more.begin(), more.end());
         return out;
     },
     "-mx=5"},
    {"ShortText", [] { return wordsText(40, 8); }, "-mx=5"},
    // Far matches on both sides of every 256 KiB of output, where the decoder moves its
    // history down.
    {"FarRepeatsOverAMegabyte",
     [] {
         Bytes out;
         for (uint32_t seed = 10; out.size() < (1u << 20); ++seed) {
             const Bytes part = repeatsFarBack(50000 + 1000 * (seed % 7), seed);
             out.insert(out.end(), part.begin(), part.end());
         }
         return out;
     },
     "-mx=5"},
};

class SevenZipDeflate64 : public ::testing::TestWithParam<SevenZipCase> {
protected:
    // The archive 7-Zip makes of the case's content; false when 7zz is not there.
    bool makeArchive() {
        if (std::system("command -v 7zz >/dev/null 2>&1") != 0) return false;
        content = GetParam().content();
        test_support::writeFile(dir.file("content.bin"), content);
        archive = dir.file("deflate64.zip");
        const std::string command = "cd '" + dir.path() + "' && 7zz a -tzip -bso0 -bsp0 -mm=Deflate64 " +
                                    GetParam().level + " deflate64.zip content.bin";
        if (std::system(command.c_str()) != 0) return false;
        const auto members = fixture_members::readArchive(archive);
        if (members.size() != 1) return false;
        member = members.front();
        return true;
    }
    test_support::ScratchDir dir;
    Bytes content;
    std::string archive;
    fixture_members::Member member;
};

TEST_P(SevenZipDeflate64, DecodesToItsSourceByteForByte) {
    if (!makeArchive()) GTEST_SKIP() << "7zz is not installed";
    ASSERT_EQ(member.method, 9) << "7-Zip chose another method";
    MemberRun run;
    run.data = member.data;
    run.uncompressedSize = int64_t(member.uncompressedSize);
    const MemberOutcome out = test_support::runMember(Decoder::Inflate64, run);
    EXPECT_EQ(out.result, 0);
    ASSERT_EQ(out.output.size(), content.size());
    EXPECT_TRUE(out.output == content);
    EXPECT_EQ(out.crc, member.crc);
    EXPECT_LE(out.compressedLeft, 0) << "every byte of the member is used";
    EXPECT_GE(out.compressedLeft, -2);
    // The 64 KiB window is handed on whole each time it fills, then the rest.
    std::vector<uint32_t> pieces(content.size() / 65536, 65536);
    pieces.push_back(uint32_t(content.size() % 65536));
    EXPECT_EQ(out.handOns, pieces);
}

TEST_P(SevenZipDeflate64, ExtractsAndTestsThroughTheRecordInterface) {
    if (!makeArchive()) GTEST_SKIP() << "7zz is not installed";
    UNZIPCMDSTRUCT test = test_support::makeCommand(UZF_EXTRACT, archive.c_str());
    test.lpszFilespec = "*.*";
    test.testFlag = 1;
    test.quietFlag = 1;
    EXPECT_EQ(punzip(&test), UZ_OK);

    const std::string destination = dir.file("out") + "/";
    test_support::makeDirectory(destination);
    UNZIPCMDSTRUCT extract = test_support::makeCommand(UZF_EXTRACT, archive.c_str());
    extract.lpszFilespec = "*.*";
    extract.lpszDestination = destination.c_str();
    extract.quietFlag = 1;
    EXPECT_EQ(punzip(&extract), UZ_OK);
    EXPECT_TRUE(test_support::readFile(destination + "content.bin") == content);
}

TEST_P(SevenZipDeflate64, CutShortEndsWithBadData) {
    if (!makeArchive()) GTEST_SKIP() << "7zz is not installed";
    const size_t size = member.data.size();
    for (size_t keep : {size_t(0), size_t(1), size_t(2), size / 3, size / 2, size - 2, size - 1}) {
        if (keep >= size) continue;
        SCOPED_TRACE("cut to " + std::to_string(keep));
        MemberRun run;
        run.data.assign(member.data.begin(), member.data.begin() + long(keep));
        run.uncompressedSize = int64_t(member.uncompressedSize);
        const MemberOutcome out = test_support::runMember(Decoder::Inflate64, run);
        EXPECT_EQ(out.result, 1);
        EXPECT_LT(out.output.size(), content.size());
        EXPECT_TRUE(std::equal(out.output.begin(), out.output.end(), content.begin()))
            << "what came out before the end is the member's";
    }
}

INSTANTIATE_TEST_SUITE_P(Members, SevenZipDeflate64, ::testing::ValuesIn(kSevenZipCases),
                         [](const auto &param) { return std::string(param.param.name); });

// ---- Crafted streams ----------------------------------------------------------------------

// Fixed-code blocks, written most significant code bit first as the format stores codes.
struct FixedWriter {
    test_support::LsbBitWriter out;

    void code(uint32_t value, int length) {
        for (int k = length - 1; k >= 0; --k) out.bits((value >> k) & 1u, 1);
    }
    FixedWriter &blockHeader(bool last) {
        out.bits(last ? 1 : 0, 1);
        out.bits(1, 2);
        return *this;
    }
    FixedWriter &literal(uint32_t s) {
        if (s < 144) code(0x30 + s, 8);
        else code(0x190 + (s - 144), 9);
        return *this;
    }
    // A length symbol (257 to 285) with its extra bits, then a distance code with its own.
    FixedWriter &match(uint32_t lengthSymbol, uint32_t lengthExtra, int lengthExtraBits,
                       uint32_t distanceCode, uint32_t distanceExtra, int distanceExtraBits) {
        if (lengthSymbol < 280) code(lengthSymbol - 256, 7);
        else code(0xC0 + (lengthSymbol - 280), 8);
        out.bits(lengthExtra, lengthExtraBits);
        code(distanceCode, 5);
        out.bits(distanceExtra, distanceExtraBits);
        return *this;
    }
    Bytes finish() {
        code(0, 7);  // end of block
        return out.finish();
    }
};

// A stored block holding `data` (at most 65535 bytes), not the last.
Bytes storedBlock(const Bytes &data) {
    Bytes out{0x00};
    const uint16_t len = uint16_t(data.size());
    out.push_back(uint8_t(len));
    out.push_back(uint8_t(len >> 8));
    out.push_back(uint8_t(~len));
    out.push_back(uint8_t(~len >> 8));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

struct CraftedCase {
    const char *name;
    Bytes stream;
    Bytes expected;
};

// A case is shown by its name.
void PrintTo(const CraftedCase &c, std::ostream *os) { *os << c.name; }

std::vector<CraftedCase> craftedCases() {
    std::vector<CraftedCase> cases;
    {
        // Length code 285: base 3 and 16 extra bits, up to 65538 bytes from one match.
        FixedWriter w;
        w.blockHeader(true).literal('A').match(285, 0xFFFF, 16, 0, 0, 0);
        cases.push_back({"LongestMatchOfCode285", w.finish(), Bytes(1 + 65538, 'A')});
    }
    {
        FixedWriter w;
        w.blockHeader(true).literal('p').literal('q').match(285, 0, 16, 1, 0, 0);
        cases.push_back({"ShortestMatchOfCode285", w.finish(), Bytes{'p', 'q', 'p', 'q', 'p'}});
    }
    {
        // 65536 bytes of history, then matches from the farthest each distance code reaches.
        const Bytes history = randomBytes(65535, 7);
        Bytes stream = storedBlock(history);
        FixedWriter w;
        w.blockHeader(true).literal('!');
        // Distance code 31 with all 14 extra bits: 49153 + 16383 = 65536, the first byte.
        w.match(264, 0, 0, 31, 16383, 14);
        // Distance code 30: 32769 + 100.
        w.match(260, 0, 0, 30, 100, 14);
        const Bytes tail = w.finish();
        stream.insert(stream.end(), tail.begin(), tail.end());
        Bytes expected = history;
        expected.push_back('!');
        for (int k = 0; k < 10; ++k) expected.push_back(expected[expected.size() - 65536]);
        for (int k = 0; k < 6; ++k) expected.push_back(expected[expected.size() - 32869]);
        cases.push_back({"FarthestDistancesOfCodes30And31", stream, expected});
    }
    {
        // A long match that starts just before a full window is handed on.
        const Bytes history = randomBytes(65530, 8);
        Bytes stream = storedBlock(history);
        FixedWriter w;
        w.blockHeader(true).match(285, 60000, 16, 0, 0, 0);
        const Bytes tail = w.finish();
        stream.insert(stream.end(), tail.begin(), tail.end());
        Bytes expected = history;
        expected.insert(expected.end(), 60003, history.back());
        cases.push_back({"MatchAcrossTheWindowsEnd", stream, expected});
    }
    return cases;
}

class CraftedDeflate64 : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedDeflate64, DecodesAsTheFormatSays) {
    MemberRun run;
    run.data = GetParam().stream;
    run.uncompressedSize = int64_t(GetParam().expected.size());
    const MemberOutcome out = test_support::runMember(Decoder::Inflate64, run);
    EXPECT_EQ(out.result, 0);
    ASSERT_EQ(out.output.size(), GetParam().expected.size());
    EXPECT_TRUE(out.output == GetParam().expected);
    EXPECT_EQ(out.crc, test_support::zlibCrc32(GetParam().expected));
}

TEST_P(CraftedDeflate64, DecodesAlikeInSpansOfEverySizeOnAWorkspaceOfItsOwn) {
    const std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    ASSERT_TRUE(workspace);
    for (size_t span : {size_t(1), size_t(5), size_t(4096)}) {
        SCOPED_TRACE(span);
        const test_support::MemoryDecode d = test_support::decodeInMemory(
            *workspace, 9, GetParam().stream, GetParam().expected.size(), 0, span);
        EXPECT_EQ(d.result, codecs::DecodeResult::kDone);
        EXPECT_TRUE(d.output == GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, CraftedDeflate64, ::testing::ValuesIn(craftedCases()),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(Deflate64AgainstInflate, CodesThatOnlyDeflate64Has) {
    // Length code 285 is 258 with no extra bits to inflate: the 16 bits that follow are read
    // as codes. Distance codes 30 and 31 are invalid there.
    FixedWriter longMatch;
    longMatch.blockHeader(true).literal('A').match(285, 0, 0, 0, 0, 0);
    const Bytes inflated = longMatch.finish();
    EXPECT_EQ(test_support::runInflate(inflated).output, Bytes(1 + 258, 'A'));
    MemberRun run;
    run.data = inflated;
    // Deflate64 reads 16 extra bits, more than the stream has left.
    EXPECT_EQ(test_support::runMember(Decoder::Inflate64, run).result, 1);

    for (uint32_t code : {30u, 31u}) {
        SCOPED_TRACE(code);
        FixedWriter far;
        far.blockHeader(true).literal('a').match(257, 0, 0, code, 0, 14);
        const Bytes stream = far.finish();
        EXPECT_EQ(test_support::runInflate(stream).result, 1);
        run.data = stream;
        // Deflate64 takes the code, but the distance reaches before the member's start.
        EXPECT_EQ(test_support::runMember(Decoder::Inflate64, run).result, 1);
    }
}

TEST(Deflate64Damage, MalformedStreamsEndWithBadData) {
    struct Case {
        const char *what;
        Bytes stream;
        int32_t result;
    };
    FixedWriter beforeStart;
    beforeStart.blockHeader(true).literal('a').literal('b').match(257, 0, 0, 2, 0, 0);
    FixedWriter reserved;
    reserved.out.bits(1, 1);
    reserved.out.bits(3, 2);  // block type 3
    FixedWriter noEnd;
    noEnd.blockHeader(true).literal('a');
    Bytes cutInsideLength = noEnd.out.finish();
    FixedWriter cutExtra;
    cutExtra.blockHeader(true).literal('a').code(0xC5, 8);  // code 285, then nothing
    const std::vector<Case> cases = {
        {"distance before the member's start", beforeStart.finish(), 1},
        {"block type 3", reserved.out.finish(), 2},
        {"no end of block", cutInsideLength, 1},
        {"the 16 extra bits of code 285 missing", cutExtra.out.finish(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemberRun run;
        run.data = c.stream;
        run.uncompressedSize = 100;
        EXPECT_EQ(test_support::runMember(Decoder::Inflate64, run).result, c.result);
    }
}

}  // namespace
