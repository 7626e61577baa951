// Decoders share nothing between workspaces: members of every method decoded on threads side
// by side, each thread with a workspace of its own, give the bytes they give alone; a
// workspace reused from member to member, whatever the one before left in it, gives the bytes
// of a fresh one. And the dispatch: which methods have a decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codecs/decoder_state.h"
#include "codecs/fixture_members.h"
#include "support/member_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes members of several compression methods and compares the bytes with a baseline made on a
// fresh workspace. samples() collects the members, compresses text from wordsText for the deflated
// ones, and fills in the expected bytes last. Two tests decode that list again, one on parallel
// threads and one over workspaces filled with junk; since the baseline comes from the same
// decoders, they show that the surroundings make no difference, not that the baseline bytes are
// right. The remaining tests cover which methods are accepted and the plain copy of stored data.
struct Sample {
    std::string label;
    uint16_t method;
    uint16_t flags;
    Bytes data;
    uint64_t size;
    Bytes expected;  // decoded alone, on a fresh workspace
};

Bytes wordsText(size_t size) {
    static const char *words[] = {"thread ", "workspace ", "window ", "\n", "table ", "of "};
    Bytes out;
    for (size_t k = 0; out.size() < size; ++k) {
        const std::string w = words[(k * 7 + k / 5) % 6];
        out.insert(out.end(), w.begin(), w.end());
    }
    // The loop adds whole words and may run past the size asked for; this cuts the last word. The
    // text depends on nothing but the size, so a failure can be repeated.
    out.resize(size);
    return out;
}

// A member of every method the workspace serves: the fixtures' shrunk, reduced and imploded
// members, and deflated ones.
std::vector<Sample> samples() {
    std::vector<Sample> out;
    for (const fixture_members::FixtureCase &c : fixture_members::loadFixtureCases()) {
        const uint16_t m = c.row.method;
        // Bit 0 of the flags marks an encrypted member, which would need a password. Members under
        // 5000 bytes are passed over as well.
        if (m < 1 || m > 6 || (c.row.flags & 1) != 0 || c.member.uncompressedSize < 5000) continue;
        // One member is kept for each pair of method and flags, the first that the fixtures give.
        // The flags count because they also select variants within a method, such as the window
        // size of an imploded member.
        const bool taken = std::any_of(out.begin(), out.end(), [&](const Sample &s) {
            return s.method == m && s.flags == c.member.flags;
        });
        if (taken) continue;
        out.push_back({c.row.archive + " " + c.row.member, m, c.member.flags, c.member.data,
                       c.member.uncompressedSize, {}});
    }
    const Bytes text = wordsText(400000);
    for (int level : {1, 9}) {
        out.push_back({"deflate level " + std::to_string(level), 8, 0,
                       test_support::zlibDeflate(text, level), text.size(), {}});
    }
    // The baseline for each sample comes from a workspace that has decoded nothing before.
    for (Sample &s : out) {
        const std::unique_ptr<codecs::Workspace> fresh = codecs::makeWorkspace();
        s.expected =
            test_support::decodeInMemory(*fresh, s.method, s.data, s.size, s.flags).output;
    }
    return out;
}

TEST(Workspace, ThreadsWithAWorkspaceEachDecodeSideBySide) {
    const std::vector<Sample> all = samples();
    // Without this check, a fixture missing from the list would go unnoticed and the test would
    // pass on fewer methods.
    for (uint16_t method : {1, 2, 5, 6, 8}) {
        EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                                [&](const Sample &s) { return s.method == method; }))
            << "no member of method " << method;
    }
    // A baseline that stopped short would still match an equally short result below, so its length
    // is held against the size the member declares.
    for (const Sample &s : all) ASSERT_EQ(s.expected.size(), s.size) << s.label;

    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    // Each thread appends only to its own element and the outer vector is never resized, so no
    // lock is needed.
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
            for (int round = 0; round < kRounds; ++round) {
                // Each thread in its own order, and in spans of its own size.
                for (size_t k = 0; k < all.size(); ++k) {
                    // The stride is 1 to 4. With 8 samples, a stride of 2 visits only 0, 2, 4, 6
                    // in round 0 and the odd ones in round 1; six rounds are more than the largest
                    // stride, so every thread still reaches every sample.
                    const Sample &s = all[(k * (t + 1) + round) % all.size()];
                    const test_support::MemoryDecode d = test_support::decodeInMemory(
                        *workspace, s.method, s.data, s.size, s.flags, 997 * size_t(t + 1));
                    if (d.output != s.expected) wrong[size_t(t)].push_back(s.label);
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    // The threads are joined before their lists are read. The message is evaluated only on
    // failure, so front() is not called on an empty list.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(wrong[size_t(t)].empty())
            << "thread " << t << " decoded " << wrong[size_t(t)].size() << " members wrongly, "
            << wrong[size_t(t)].front();
}

TEST(Workspace, LeftoversOfAnEarlierMemberChangeNothing) {
    const std::vector<Sample> all = samples();
    const std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    for (uint8_t junk : {uint8_t(0x00), uint8_t(0xEE), uint8_t(0xFF)}) {
        for (const Sample &s : all) {
            SCOPED_TRACE(s.label + " after junk " + std::to_string(junk));
            // The fill is repeated before every member and covers all four states, whichever
            // method comes next. It writes raw bytes, so these types have to stay trivially
            // copyable.
            std::memset(workspace->inflate(), junk, sizeof(codecs::InflateState));
            std::memset(workspace->explode(), junk, sizeof(codecs::ExplodeState));
            std::memset(workspace->unshrink(), junk, sizeof(codecs::UnshrinkState));
            std::memset(workspace->unreduce(), junk, sizeof(codecs::UnreduceState));
            EXPECT_TRUE(test_support::decodeInMemory(*workspace, s.method, s.data, s.size,
                                                     s.flags)
                            .output == s.expected);
        }
    }
}

TEST(Workspace, MethodsWithADecoder) {
    for (uint16_t method : {0, 1, 2, 3, 4, 5, 6, 8, 9}) EXPECT_TRUE(codecs::hasDecoder(method)) << method;
    for (uint16_t method : {7, 10, 11, 13, 19, 97, 98, 99, 0xFFFF})
        EXPECT_FALSE(codecs::hasDecoder(method)) << method;

    const std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    for (uint16_t method : {7, 10, 0xFFFF}) {
        const test_support::MemoryDecode d =
            test_support::decodeInMemory(*workspace, method, Bytes{1, 2, 3}, 3);
        // A refused method must differ from an empty or failed member: its own result code, no
        // output and no input consumed.
        EXPECT_EQ(d.result, codecs::DecodeResult::kUnsupported) << method;
        EXPECT_TRUE(d.output.empty());
        EXPECT_EQ(d.consumed, 0u) << "nothing of the member is taken";
    }
}

TEST(Workspace, StoredCopyHandsOnEveryByteInTheSpansItIsGiven) {
    const Bytes data = wordsText(70001);
    const std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    // 70001 is a multiple of neither 4096 nor 30000, so those runs end on a partial span (369 and
    // 10001 bytes), while 100000 offers the whole member at once.
    for (size_t span : {size_t(1), size_t(4096), size_t(30000), size_t(100000)}) {
        SCOPED_TRACE(span);
        const test_support::MemoryDecode d =
            test_support::decodeInMemory(*workspace, 0, data, data.size(), 0, span);
        EXPECT_EQ(d.result, codecs::DecodeResult::kDone);
        EXPECT_TRUE(d.output == data);
        EXPECT_EQ(d.consumed, data.size());
    }
}

}  // namespace
