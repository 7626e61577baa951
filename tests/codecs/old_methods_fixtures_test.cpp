// The shrunk, reduced and imploded members of the fixture archives, decoded through the real
// pipeline services: each must give its recorded CRC and size. Then the same members cut
// short, with bytes flipped, and random bytes: each run must end with a result, leave no
// decoding table allocated and stay inside its buffers (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/fixture_members.h"
#include "punzip.h"
#include "support/member_harness.h"
#include "support/test_support.h"

namespace {

using fixture_members::FixtureCase;
using test_support::Decoder;
using test_support::MemberOutcome;
using test_support::MemberRun;
using test_support::runMember;

bool isOldMethod(uint16_t method) { return method >= 1 && method <= 6; }

Decoder decoderFor(uint16_t method) {
    if (method == 1) return Decoder::Unshrink;
    if (method == 6) return Decoder::Explode;
    return Decoder::Unreduce;
}

const std::vector<FixtureCase> &oldMethodCases() {
    static const std::vector<FixtureCase> cases = [] {
        std::vector<FixtureCase> chosen;
        for (FixtureCase &c : fixture_members::loadFixtureCases())
            if (isOldMethod(c.row.method) && (c.row.flags & 1) == 0) chosen.push_back(c);
        return chosen;
    }();
    return cases;
}

MemberRun runFor(const FixtureCase &c, std::vector<uint8_t> data, bool testMode) {
    MemberRun run;
    run.data = std::move(data);
    run.uncompressedSize = int32_t(c.member.uncompressedSize);
    run.method = c.member.method;
    run.flags = c.member.flags;
    run.testMode = testMode;
    return run;
}

std::string label(const FixtureCase &c) { return c.row.archive + " " + c.row.member; }

TEST(OldMethodFixtures, EveryShrunkReducedAndImplodedMemberDecodesWithItsCrc) {
    const auto &cases = oldMethodCases();
    // Every archive folder that holds old methods is covered.
    int perMethod[7] = {};
    for (const FixtureCase &c : cases) ++perMethod[c.row.method];
    for (int method = 1; method <= 6; ++method) EXPECT_GT(perMethod[method], 0) << method;

    for (const FixtureCase &c : cases) {
        SCOPED_TRACE(label(c));
        EXPECT_EQ(c.member.method, c.row.method);
        EXPECT_EQ(c.member.uncompressedSize, c.row.size);
        MemberOutcome out = runMember(decoderFor(c.row.method), runFor(c, c.member.data, false));
        if (c.row.method == 6) {
            // 5 (one byte more or fewer fetched than the member holds) counts as success.
            EXPECT_TRUE(out.result == 0 || out.result == 5) << out.result;
        }
        EXPECT_EQ(out.crc, c.row.crc);
        EXPECT_EQ(out.output.size(), c.row.size);
        EXPECT_EQ(test_support::zlibCrc32(out.output), c.row.crc);
        EXPECT_EQ(out.tablesLeft, 0);
    }
}

TEST(OldMethodFixtures, ImplodedMembersUseTheirBytesExactly) {
    // A well-formed imploded stream ends within its last byte or, at most, one byte past it.
    for (const FixtureCase &c : oldMethodCases()) {
        if (c.row.method != 6) continue;
        SCOPED_TRACE(label(c));
        MemberOutcome out = runMember(Decoder::Explode, runFor(c, c.member.data, true));
        EXPECT_TRUE(out.compressedLeft == 0 || out.compressedLeft == -1) << out.compressedLeft;
        EXPECT_EQ(out.result, out.compressedLeft == 0 ? 0 : 5);
    }
}

// What a damaged member may give: a result from the decoder's list, no table left, and no
// more output than the member could describe.
void expectContained(const FixtureCase &c, const MemberOutcome &out) {
    EXPECT_EQ(out.tablesLeft, 0);
    if (c.row.method == 6) {
        EXPECT_GE(out.result, 0);
        EXPECT_LE(out.result, 5);
        EXPECT_NE(out.result, 3);  // no allocation fails here
    }
    if (c.row.method != 1) {
        // Explode and unreduce stop at the uncompressed size; the last match may run past
        // it by less than the longest match.
        EXPECT_LE(int64_t(out.bytesHandedOn), int64_t(c.row.size) + 321);
    }
}

TEST(OldMethodFixtures, MembersCutShortEndWithAResult) {
    for (const FixtureCase &c : oldMethodCases()) {
        const size_t size = c.member.data.size();
        for (size_t keep : {size_t(0), size_t(1), size_t(7), size / 2, size - 1}) {
            if (keep >= size) continue;
            SCOPED_TRACE(label(c) + " cut to " + std::to_string(keep));
            std::vector<uint8_t> cut(c.member.data.begin(), c.member.data.begin() + long(keep));
            MemberOutcome out = runMember(decoderFor(c.row.method), runFor(c, cut, true));
            expectContained(c, out);
            // Unshrink stops where its input ends (the last byte may be only padding).
            if (c.row.method == 1 && keep <= size / 2) {
                EXPECT_NE(out.crc, c.row.crc);
                EXPECT_LT(out.bytesHandedOn, int32_t(c.row.size));
            }
        }
    }
}

TEST(OldMethodFixtures, MembersWithFlippedBytesEndWithAResult) {
    std::mt19937 random(1951);
    for (const FixtureCase &c : oldMethodCases()) {
        for (int round = 0; round < 4; ++round) {
            std::vector<uint8_t> damaged = c.member.data;
            if (damaged.empty()) continue;
            const int flips = 1 + round * 3;
            for (int i = 0; i < flips; ++i) {
                // Early bytes hold the trees and follower sets; hit them as often as the rest.
                const size_t span = (i % 2 == 0) ? std::min<size_t>(damaged.size(), 64)
                                                 : damaged.size();
                damaged[random() % span] ^= uint8_t(1u << (random() % 8));
            }
            SCOPED_TRACE(label(c) + " round " + std::to_string(round));
            MemberOutcome out = runMember(decoderFor(c.row.method), runFor(c, damaged, true));
            expectContained(c, out);
        }
    }
}

TEST(OldMethodFixtures, RandomBytesEndWithAResult) {
    std::mt19937 random(4004);
    const uint16_t methods[] = {1, 2, 3, 4, 5, 6, 6, 6, 6};
    const uint16_t explodeFlags[] = {0, 0, 0, 0, 0, 0, 2, 4, 6};
    for (size_t k = 0; k < std::size(methods); ++k) {
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> bytes(size_t(1 + random() % 3000));
            for (uint8_t &b : bytes) b = uint8_t(random());
            if (methods[k] == 6 && round % 2 == 0) {
                // Plausible description counts, so decoding gets past the trees more often.
                bytes[0] = 0x0F;
            }
            FixtureCase c;
            c.row.method = methods[k];
            c.row.size = uint32_t(random() % 70000);
            c.member.method = methods[k];
            c.member.flags = explodeFlags[k];
            c.member.uncompressedSize = c.row.size;
            SCOPED_TRACE("method " + std::to_string(methods[k]) + " round " +
                         std::to_string(round));
            MemberOutcome out = runMember(decoderFor(methods[k]), runFor(c, bytes, true));
            expectContained(c, out);
        }
    }
}

TEST(OldMethodFixtures, EveryFixtureArchiveTestsCleanThroughTheEntryPoint) {
    // Function 8 in test mode, item by item, as an application would call it: every member
    // of every archive (encrypted ones with their password) gives 0.
    std::vector<std::string> archives;
    std::vector<uint32_t> counts;
    for (const fixture_members::ManifestRow &row : fixture_members::readManifest()) {
        if (archives.empty() || archives.back() != row.archive) {
            archives.push_back(row.archive);
            counts.push_back(0);
        }
        ++counts.back();
    }
    for (size_t a = 0; a < archives.size(); ++a) {
        const std::string path = fixture_members::fixturePath(archives[a]);
        const std::string password =
            archives[a] == "encrypted/CRYPT7.ZIP" ? "Tr1cky!Pass" : "open sesame";
        for (uint32_t index = 0; index < counts[a]; ++index) {
            SCOPED_TRACE(archives[a] + " item " + std::to_string(index));
            test_support::MessageRecorder messages;
            UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_EXTRACT, path.c_str());
            cmd.index = int32_t(index);
            cmd.testFlag = 1;
            cmd.decryptFlag = 1;
            cmd.lpszDecryptCode = password.c_str();
            messages.attach(cmd);
            EXPECT_EQ(punzip(&cmd), UZ_OK);
            EXPECT_TRUE(messages.calls.empty());
        }
    }
}

}  // namespace
