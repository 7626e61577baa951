// Inflate over the last bytes of a span, where its fast loop runs on a zero-padded copy and
// keeps the result only when no padding bit was used: small members decode exactly and leave
// the bytes after their stream unread, in spans of every small size; cut short anywhere they
// end with bad data and take no byte past the cut; bad data in the last bytes is found there.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "support/member_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes wordsOf(size_t size, uint32_t seed) {
    static const char *words[] = {"int ", "const ", "struct ", "(", ");\n", "#define ", "x", "_t "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const char *w = words[rng() % 8];
        while (*w) out.push_back(uint8_t(*w++));
    }
    out.resize(size);
    return out;
}

Bytes noiseOf(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out) b = uint8_t(rng() % 7 == 0 ? 0 : rng());
    return out;
}

struct SmallMember {
    std::string name;
    Bytes data;
    int level;
    int strategy;
};

void PrintTo(const SmallMember &m, std::ostream *os) { *os << m.name; }

std::vector<SmallMember> smallMembers() {
    std::vector<SmallMember> members;
    for (size_t size : {size_t(1), size_t(20), size_t(100), size_t(300), size_t(1500)})
        for (int level : {1, 9})
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
                const std::string how = "Level" + std::to_string(level) +
                                        (strategy == Z_FIXED ? "Fixed" : "Dynamic");
                members.push_back({"Text" + std::to_string(size) + how, wordsOf(size, uint32_t(size)),
                                   level, strategy});
                members.push_back({"Binary" + std::to_string(size) + how,
                                   noiseOf(size, uint32_t(size) + 1), level, strategy});
            }
    return members;
}

class SmallMembers : public ::testing::TestWithParam<SmallMember> {
protected:
    std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    Bytes stream = test_support::zlibDeflate(GetParam().data, GetParam().level, GetParam().strategy);
};

TEST_P(SmallMembers, DecodeExactlyInSpansOfEverySmallSize) {
    ASSERT_TRUE(workspace);
    // Bytes after the stream within the member: the decoder stops where the stream does.
    Bytes member = stream;
    member.insert(member.end(), 5, 0xC3);
    for (size_t span = 1; span <= 40; ++span) {
        const test_support::MemoryDecode d = test_support::decodeInMemory(
            *workspace, 8, member, GetParam().data.size(), 0, span);
        ASSERT_EQ(d.result, codecs::DecodeResult::kDone) << "spans of " << span;
        ASSERT_TRUE(d.output == GetParam().data) << "spans of " << span;
        EXPECT_EQ(d.consumed, stream.size()) << "spans of " << span;
    }
}

TEST_P(SmallMembers, CutShortAnywhereEndWithBadDataWithinTheCut) {
    ASSERT_TRUE(workspace);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        const Bytes part(stream.begin(), stream.begin() + cut);
        for (size_t span : {size_t(1), size_t(3), size_t(30000)}) {
            const test_support::MemoryDecode d = test_support::decodeInMemory(
                *workspace, 8, part, GetParam().data.size(), 0, span);
            EXPECT_EQ(d.result, codecs::DecodeResult::kBadData)
                << "cut at " << cut << " of " << stream.size() << ", spans of " << span;
            EXPECT_LE(d.consumed, cut) << "cut at " << cut << ", spans of " << span;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Members, SmallMembers, ::testing::ValuesIn(smallMembers()),
                         [](const auto &param) { return param.param.name; });

// A fixed-code block of literals 'a' and one match, the match's distance given.
Bytes literalsThenMatch(int literals, uint32_t distanceCode) {
    std::vector<int> bits;
    auto put = [&](uint32_t value, int count) {
        for (int k = 0; k < count; ++k) bits.push_back(int(value >> k) & 1);
    };
    auto code = [&](uint32_t value, int length) {
        for (int k = length - 1; k >= 0; --k) bits.push_back(int(value >> k) & 1);
    };
    put(1, 1);
    put(1, 2);
    for (int k = 0; k < literals; ++k) code(0x30 + 'a', 8);
    code(1, 7);  // length 3
    code(distanceCode, 5);
    code(0, 7);  // end of block
    Bytes out((bits.size() + 7) / 8);
    for (size_t k = 0; k < bits.size(); ++k) out[k / 8] |= uint8_t(bits[k] << (k % 8));
    return out;
}

TEST(InflateTail, DistanceBeforeTheMembersStartInTheLastBytesIsBadData) {
    const std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    ASSERT_TRUE(workspace);
    for (int literals : {1, 2, 3, 10}) {
        // Distance code 3 is 4 bytes back: bad after fewer than four literals.
        const Bytes s = literalsThenMatch(literals, 3);
        const test_support::MemoryDecode d =
            test_support::decodeInMemory(*workspace, 8, s, size_t(literals) + 3);
        if (literals < 4) {
            EXPECT_EQ(d.result, codecs::DecodeResult::kBadData) << literals << " literals";
        } else {
            EXPECT_EQ(d.result, codecs::DecodeResult::kDone) << literals << " literals";
            EXPECT_EQ(d.output, Bytes(size_t(literals) + 3, 'a'));
        }
    }
}

}  // namespace
