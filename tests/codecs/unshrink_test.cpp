// Unshrink on crafted code sequences: the undefined-code case, escapes, partial clears, a
// full table, and malformed streams that must stop inside the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/stream.h"
#include "support/bit_writer.h"
#include "support/member_harness.h"

namespace {

using test_support::Decoder;
using test_support::MemberOutcome;
using test_support::MemberRun;

// Codes packed least significant bit first, each in the code size in force.
struct CodeWriter {
    test_support::LsbBitWriter out;
    int codeSize = 9;

    CodeWriter &code(uint32_t value) {
        out.bits(value, codeSize);
        return *this;
    }
    CodeWriter &raiseCodeSize() {
        code(256).code(1);
        ++codeSize;
        return *this;
    }
    CodeWriter &partialClear() { return code(256).code(2); }
    CodeWriter &text(const std::string &s) {
        for (unsigned char ch : s) code(ch);
        return *this;
    }
    std::vector<uint8_t> finish() const { return out.finish(); }
};

MemberOutcome unshrink(const std::vector<uint8_t> &data, int32_t cancelAtReport = -1) {
    MemberRun run;
    run.data = data;
    run.method = 1;
    run.uncompressedSize = 1000;  // unshrink does not look at it; it only scales progress
    run.cancelAtReport = cancelAtReport;
    return test_support::runMember(Decoder::Unshrink, run);
}

std::string text(const MemberOutcome &out) { return std::string(out.output.begin(), out.output.end()); }

TEST(Unshrink, DecodesCraftedSequences) {
    struct Case {
        const char *what;
        std::vector<uint8_t> stream;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a single code", CodeWriter().code('Z').finish(), "Z"},
        // 257 is not defined yet: the old code's string and its own first byte.
        {"65 then 257", CodeWriter().code(65).code(257).finish(), "AAA"},
        // 257 = "AB", 258 = "BA", 259 = "ABA"(from 257 + 'A'), ...
        {"strings built on strings", CodeWriter().text("AB").code(257).code(259).finish(),
         "ABABABA"},
        // Three raises give 12-bit codes; the clear frees the leaves 257 ("AB") and 258
        // ("BC"), so the next string ("CD") takes 257 again.
        {"escapes then partial clear",
         CodeWriter()
             .text("AB")
             .raiseCodeSize()
             .raiseCodeSize()
             .raiseCodeSize()
             .text("C")
             .partialClear()
             .text("D")
             .code(257)
             .finish(),
         "ABCDCD"},
        // A clear keeps a code that another code continues: 257 "AB" is the prefix of 259
        // "ABC", so only the leaves 258 "BA" and 259 go, and "CA" takes 258.
        {"partial clear keeps inner nodes",
         CodeWriter().text("AB").code(257).text("C").partialClear().code(257).code(258).finish(),
         "ABABCABCA"},
        // An unknown subcode is ignored.
        {"subcode 3 ignored", CodeWriter().text("Q").code(256).code(3).text("R").finish(), "QR"},
        // 257 "AB", 258 "BC", 259 "CA", 260 "ABC", 261 "CAD". The first clear keeps the
        // parents 257 and 259 and frees 258, 260 and 261; the second comes while 259 stands
        // above the free 258, and looks only below 258: 257 has no child there and goes,
        // 259 stays. "E" then takes 257 ("DE"), 258 becomes "EC", 260 "CAE".
        {"a second clear while a code stands above a free one",
         CodeWriter()
             .text("ABC")
             .code(257)
             .code(259)
             .text("D")
             .partialClear()
             .partialClear()
             .text("E")
             .code(259)
             .code(258)
             .code(260)
             .finish(),
         "ABCABCADECAECCAE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemberOutcome out = unshrink(c.stream);
        EXPECT_EQ(text(out), c.expected);
        EXPECT_EQ(out.crc, test_support::zlibCrc32(out.output));
        EXPECT_EQ(out.bytesHandedOn, int32_t(c.expected.size()));
    }
}

TEST(Unshrink, FullTableKeepsDecodingWithExistingCodes) {
    // Every code 65 adds a string "AA" until the table is full at 8192.
    CodeWriter w;
    w.code(65);
    const int additions = 8191 - 257 + 1;
    for (int i = 0; i < additions + 50; ++i) w.code(65);
    w.raiseCodeSize().raiseCodeSize().raiseCodeSize().raiseCodeSize();  // 13 bits
    // The last code added is 8191; nothing replaces 257 once the table is full.
    w.code(8191).code(8191).code(257);
    MemberOutcome out = unshrink(w.finish());
    const size_t expected = 1 + size_t(additions + 50) + 2 + 2 + 2;
    EXPECT_EQ(out.output.size(), expected);
    EXPECT_EQ(text(out), std::string(expected, 'A'));
}

// A plain LZW encoder in unshrink's format: codes from 257 up until the table is full, the
// code size raised by an escape just before the first code that needs more bits, no clears.
std::vector<uint8_t> shrinkWithoutClears(const std::string &data) {
    CodeWriter w;
    std::unordered_map<uint32_t, uint32_t> table;  // prefix code * 256 + byte -> code
    uint32_t next = 257;
    const auto emit = [&w](uint32_t code) {
        while (code >= (1u << w.codeSize)) w.raiseCodeSize();
        w.code(code);
    };
    uint32_t prefix = uint8_t(data[0]);
    for (size_t i = 1; i < data.size(); ++i) {
        const uint32_t key = prefix * 256 + uint8_t(data[i]);
        const auto found = table.find(key);
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        emit(prefix);
        if (next < 8192) table[key] = next++;
        prefix = uint8_t(data[i]);
    }
    emit(prefix);
    return w.finish();
}

TEST(Unshrink, LongMemberDecodesToWhatWasShrunk) {
    // 700 KB of words: the table fills early, and the strings of its codes come out again and
    // again, from further back than the decoder keeps of its output as the member goes on.
    static const char *const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo",
                                         "foxtrot", "golf", "hotel", "india", "juliett",
                                         "kilo", "lima", "mike", "november", "oscar"};
    std::string data;
    uint32_t state = 12345;
    while (data.size() < 700000) {
        state = state * 1103515245u + 12345u;
        data += kWords[(state >> 16) % 15];
        data += (state >> 8) % 7 == 0 ? ",\n" : " ";
    }
    const std::vector<uint8_t> member = shrinkWithoutClears(data);
    MemberOutcome out = unshrink(member);
    EXPECT_EQ(out.result, 0);
    ASSERT_EQ(out.output.size(), data.size());
    EXPECT_TRUE(text(out) == data) << "the output differs from what was shrunk";
    for (size_t span : {size_t(1), size_t(7), size_t(4096)}) {
        auto workspace = codecs::makeWorkspace();
        ASSERT_TRUE(workspace);
        const test_support::MemoryDecode d =
            test_support::decodeInMemory(*workspace, 1, member, data.size(), 0, span);
        EXPECT_TRUE(std::string(d.output.begin(), d.output.end()) == data) << "spans of " << span;
        EXPECT_EQ(d.consumed, member.size()) << span;
    }
}

TEST(Unshrink, OutputLargerThanTheOutputBufferGoesOutWhole) {
    // Long strings built by repeating the newest code cross the 30000-byte buffer boundary
    // byte by byte and block by block.
    CodeWriter w;
    w.code('x');
    uint32_t next = 257;
    std::string expected = "x";
    std::string last = "x";
    int size = 9;
    while (expected.size() < 70000) {
        if (next == (1u << size) - 1) {
            w.raiseCodeSize();
            ++size;
        }
        w.code(next);  // the undefined code: last + last[0]
        last = last + last[0];
        expected += last;
        ++next;
    }
    MemberOutcome out = unshrink(w.finish());
    EXPECT_EQ(out.output.size(), expected.size());
    EXPECT_TRUE(text(out) == expected);
    EXPECT_EQ(out.crc, test_support::zlibCrc32(out.output));
}

TEST(Unshrink, MalformedStreamsStopInsideTheTables) {
    struct Case {
        const char *what;
        std::vector<uint8_t> stream;
        std::string expected;  // what comes out before the decoder stops
    };
    CodeWriter tooWide;
    tooWide.text("AB");
    for (int i = 0; i < 4; ++i) tooWide.raiseCodeSize();
    tooWide.code(256).code(1);  // would be 14 bits
    tooWide.text("CD");

    // After a clear the old code may be a freed code: a new undefined code then refers to
    // itself through it without end.
    CodeWriter freedChain;
    freedChain.text("AB").code(257).partialClear().code(300).code(301).text("EF");

    const std::vector<Case> cases = {
        {"code size raised past 13", tooWide.finish(), "AB"},
        {"first code undefined, then another", CodeWriter().code(400).code(401).finish(),
         std::string(1, char(400 & 0xFF))},
        {"chain through a freed old code", freedChain.finish(), "ABAB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemberOutcome out = unshrink(c.stream);
        EXPECT_EQ(text(out), c.expected);
    }
}

TEST(Unshrink, NoByteOfAnEarlierMemberReachesTheOutput) {
    // Code 256 as the first code makes the escape code the old code; a following undefined
    // code then ends its chain at 256, whose suffix must be defined, not left over.
    test_support::scribbleOverDecoderState(0xEE);
    MemberOutcome out = unshrink(CodeWriter().code(256).code(257).finish());
    for (uint8_t b : out.output) EXPECT_NE(b, 0xEE);
}

TEST(Unshrink, EmptyAndOneByteMembers) {
    EXPECT_TRUE(unshrink({}).output.empty());
    // One byte holds fewer than 9 bits: the first code takes what there is, and decoding
    // stops at the next read.
    MemberOutcome one = unshrink({0x41});
    EXPECT_EQ(text(one), "A");
}

TEST(Unshrink, CancelStopsDecoding) {
    CodeWriter w;
    w.code('x');
    for (uint32_t next = 257; next < 511; ++next) w.code(next);
    MemberOutcome whole = unshrink(w.finish());
    MemberOutcome cancelled = unshrink(w.finish(), 1);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_LT(cancelled.bytesHandedOn, whole.bytesHandedOn);
}

// A cancel the decoder sees while it holds decoded bytes not yet handed on: it hands them on
// once, then stops (strings go out in runs, so up to a run's worth is waiting then).
TEST(Unshrink, ACancelSeenHandsOnWhatIsWaitingOnceAndStops) {
    CodeWriter w;
    w.code('x');
    for (uint32_t next = 257; next < 511; ++next) w.code(next);
    for (int i = 0; i < 400; ++i) w.code(510);  // a known string of 255 bytes each time
    const std::vector<uint8_t> data = w.finish();
    struct Run {
        const std::vector<uint8_t> *data;
        size_t position = 0;
        bool cancel = false;      // set by the first hand-on
        bool cancelSeen = false;  // the decoder's cancel test came out true
        int handOnsAfterSeen = 0;
        uint64_t handedOn = 0;
    } run{&data};
    codecs::MemberStream stream;
    stream.context = &run;
    stream.method = 1;
    stream.compressedSize = data.size();
    stream.uncompressedSize = 1u << 20;
    stream.available = [](void *c) {
        auto &r = *static_cast<Run *>(c);
        return codecs::InputSpan{r.data->data() + r.position, r.data->size() - r.position};
    };
    stream.consume = [](void *c, size_t n) { static_cast<Run *>(c)->position += n; };
    stream.handOn = [](void *c, const uint8_t *, size_t n) {
        auto &r = *static_cast<Run *>(c);
        if (r.cancelSeen) ++r.handOnsAfterSeen;
        r.handedOn += n;
        r.cancel = true;
        return codecs::SinkAnswer::kContinue;
    };
    stream.cancelled = [](void *c) {
        auto &r = *static_cast<Run *>(c);
        if (r.cancel) r.cancelSeen = true;
        return r.cancel;
    };
    const std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    ASSERT_TRUE(workspace);
    EXPECT_EQ(codecs::decode(stream, *workspace), codecs::DecodeResult::kStopped);
    EXPECT_TRUE(run.cancelSeen);
    EXPECT_EQ(run.handOnsAfterSeen, 1);
    EXPECT_LT(run.handedOn, uint64_t(32640 + 400 * 255));
}

}  // namespace
