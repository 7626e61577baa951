// The pull form against the push form: for every plain member of the fixture archives (stored,
// deflated, shrunk, reduced, imploded) and for damaged copies of them, a PullDecoder driven
// from outside gives exactly the pieces that decode() hands on, the same result, detail text
// and input taken, whether the input comes in one span or a few bytes at a time. A caller
// that stops part way gets kStopped and the source learns only what
// was used, as a sink's kStop gives it; a caller that keeps asking after the end gets nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/fixture_members.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compressed bytes as a member stream, `span` bytes at most at a time; what the push form
// hands on is kept piece by piece, and the sink may stop after `stopAfter` pieces.
struct Feed {
    const Bytes &data;
    size_t span;
    size_t position = 0;
    std::vector<Bytes> pieces;
    size_t stopAfter = SIZE_MAX;
    char detail[160] = {};
    codecs::MemberStream stream;

    Feed(const Bytes &d, size_t s, uint16_t method, uint16_t flags, uint64_t size)
        : data(d), span(s) {
        stream.context = this;
        stream.available = [](void *c) {
            auto &f = *static_cast<Feed *>(c);
            const size_t n = std::min(f.span, f.data.size() - f.position);
            return codecs::InputSpan{f.data.data() + f.position, n};
        };
        stream.consume = [](void *c, size_t n) { static_cast<Feed *>(c)->position += n; };
        stream.handOn = [](void *c, const uint8_t *bytes, size_t n) {
            auto &f = *static_cast<Feed *>(c);
            f.pieces.emplace_back(bytes, bytes + n);
            return f.pieces.size() >= f.stopAfter ? codecs::SinkAnswer::kStop
                                                  : codecs::SinkAnswer::kContinue;
        };
        stream.method = method;
        stream.flags = flags;
        stream.compressedSize = d.size();
        stream.uncompressedSize = size;
        stream.detail = detail;
        stream.detailCapacity = sizeof detail;
    }
};

struct Decoded {
    codecs::DecodeResult result = codecs::DecodeResult::kBadDataOther;
    std::vector<Bytes> pieces;
    std::string detail;
    size_t consumed = 0;
};

Decoded pushed(const Bytes &data, size_t span, const fixture_members::ManifestRow &row,
           size_t stopAfter = SIZE_MAX) {
    Feed feed(data, span, row.method, row.flags, row.size);
    feed.stopAfter = stopAfter;
    auto workspace = codecs::makeWorkspace();
    Decoded run;
    run.result = codecs::decode(feed.stream, *workspace);
    run.pieces = feed.pieces;
    run.detail = feed.detail;
    run.consumed = feed.position;
    return run;
}

// The pieces a PullDecoder gives, driven from here; with `stopAfter`, halted after that many.
Decoded pulled(const Bytes &data, size_t span, const fixture_members::ManifestRow &row,
           size_t stopAfter = SIZE_MAX) {
    Feed feed(data, span, row.method, row.flags, row.size);
    auto workspace = codecs::makeWorkspace();
    codecs::PullDecoder decoder;
    Decoded run;
    if (decoder.start(feed.stream, *workspace)) {
        codecs::OutputPiece piece;
        while (decoder.next(piece)) {
            run.pieces.emplace_back(piece.data, piece.data + piece.size);
            if (run.pieces.size() >= stopAfter) {
                EXPECT_EQ(decoder.halt(), codecs::DecodeResult::kStopped);
                break;
            }
        }
        EXPECT_FALSE(decoder.next(piece)) << "a piece after the end";
    }
    run.result = decoder.result();
    run.detail = feed.detail;
    run.consumed = feed.position;
    return run;
}

void expectSame(const Decoded &push, const Decoded &pull) {
    EXPECT_EQ(int(pull.result), int(push.result));
    EXPECT_EQ(pull.detail, push.detail);
    EXPECT_EQ(pull.consumed, push.consumed);
    ASSERT_EQ(pull.pieces.size(), push.pieces.size());
    for (size_t k = 0; k < push.pieces.size(); ++k) EXPECT_TRUE(pull.pieces[k] == push.pieces[k]) << "piece " << k;
}

std::vector<fixture_members::FixtureCase> plainCases() {
    std::vector<fixture_members::FixtureCase> chosen;
    for (fixture_members::FixtureCase &c : fixture_members::loadFixtureCases())
        if ((c.row.flags & 1) == 0) chosen.push_back(std::move(c));
    return chosen;
}

TEST(PullDecoder, GivesThePiecesDecodeHandsOnForEveryFixtureMember) {
    const auto cases = plainCases();
    ASSERT_GT(cases.size(), 50u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row.archive + " " + c.row.member);
        for (size_t span : {size_t(1) << 20, size_t(7)}) {
            SCOPED_TRACE("spans of " + std::to_string(span));
            const Decoded push = pushed(c.member.data, span, c.row);
            EXPECT_TRUE(push.result == codecs::DecodeResult::kDone ||
                        push.result == codecs::DecodeResult::kDoneInputLeft);
            expectSame(push, pulled(c.member.data, span, c.row));
        }
    }
}

TEST(PullDecoder, DamagedAndCutMembersEndAsDecodeEndsThem) {
    for (const auto &c : plainCases()) {
        if (c.member.data.size() < 16) continue;
        SCOPED_TRACE(c.row.archive + " " + c.row.member);
        Bytes cut(c.member.data.begin(), c.member.data.begin() + long(c.member.data.size() / 2));
        Bytes flipped = c.member.data;
        for (size_t at = 5; at < flipped.size(); at += 97) flipped[at] ^= 0x5A;
        for (const Bytes *damaged : {&cut, &flipped}) {
            for (size_t span : {size_t(1) << 20, size_t(13)})
                expectSame(pushed(*damaged, span, c.row), pulled(*damaged, span, c.row));
        }
    }
}

TEST(PullDecoder, ACallerThatStopsPartWayGetsWhatASinkThatStopsGets) {
    size_t tried = 0;
    for (const auto &c : plainCases()) {
        const Decoded whole = pushed(c.member.data, size_t(1) << 20, c.row);
        if (whole.pieces.size() < 3) continue;
        SCOPED_TRACE(c.row.archive + " " + c.row.member);
        ++tried;
        for (size_t stop : {size_t(1), size_t(2)}) {
            const Decoded push = pushed(c.member.data, 64, c.row, stop);
            EXPECT_EQ(int(push.result), int(codecs::DecodeResult::kStopped));
            expectSame(push, pulled(c.member.data, 64, c.row, stop));
        }
    }
    EXPECT_GT(tried, 0u) << "no member long enough to stop part way";
}

TEST(PullDecoder, AMethodWithoutADecoderEndsAtOnceAndSaysSo) {
    const Bytes data(100, 0x42);
    fixture_members::ManifestRow row;
    row.method = 98;  // PPMd
    row.size = 100;
    Feed feed(data, 64, row.method, 0, row.size);
    auto workspace = codecs::makeWorkspace();
    codecs::PullDecoder decoder;
    EXPECT_FALSE(decoder.start(feed.stream, *workspace));
    EXPECT_EQ(int(decoder.result()), int(codecs::DecodeResult::kUnsupported));
    EXPECT_STRNE(feed.detail, "");
    codecs::OutputPiece piece;
    EXPECT_FALSE(decoder.next(piece));
}

}  // namespace
