// Index points of a deflated member: noted while the member decoder goes through it, each one
// a place a later decoding starts from with exactly the member's output from there on and the
// member's own checks at its end; damage after a point fails as it does from the start.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "extract/member_decoder.h"
#include "extract/seek_index.h"
#include "support/member_decoding.h"
#include "support/zip_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lines of words with numbers, and stretches of noise: dynamic blocks and stored ones.
Bytes content(size_t size) {
    static const char *words[] = {"index ", "point ", "window ", "seek ", "block ", "\n"};
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    Bytes out;
    while (out.size() < size) {
        // About one pass in 4000 adds 20000 random bytes, which deflate can hardly shrink; every
        // other pass adds a word and a digit.
        if (rng() % 4000 == 0) {
            for (int k = 0; k < 20000; ++k) out.push_back(uint8_t(rng()));
            continue;
        }
        const std::string w = words[rng() % 6];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(uint8_t('0' + rng() % 10));
    }
    // The last pass may overshoot, by up to 19999 bytes after noise, so the tail is cut to the
    // exact size.
    out.resize(size);
    return out;
}

struct Member {
    Bytes content;
    Bytes archive;      // one deflated member
    Bytes damaged;      // its data changed at three quarters
    Bytes wrongCrc;     // its recorded CRC-32 wrong
};

// Built on the first call and shared, as const, by the tests after it: generating and deflating 21
// MiB (21u << 20 = 22020096 bytes) for each of them would be costly.
const Member &member() {
    static const Member m = [] {
        Member made;
        made.content = content(21u << 20);
        zip_writer::Entry entry;
        entry.name = zip_writer::bytesOf("big.txt");
        entry.content = made.content;
        entry.stored = zip_writer::rawDeflate(made.content, 1, 8, Z_DEFAULT_STRATEGY);
        entry.method = 8;
        zip_writer::Archive a;
        a.entries = {entry};
        made.archive = zip_writer::build(a);
        zip_writer::Entry bad = entry;
        // XOR with a nonzero value changes the byte whatever it was, and the data keeps its
        // length.
        bad.stored->at(bad.stored->size() * 3 / 4) ^= 0x5A;
        a.entries = {bad};
        made.damaged = zip_writer::build(a);
        // Copied from the sound entry, not from the damaged one, so that the CRC is the only thing
        // wrong here.
        zip_writer::Entry crc = entry;
        crc.crc = 0x01020304;
        a.entries = {crc};
        made.wrongCrc = zip_writer::build(a);
        return made;
    }();
    return m;
}

using Decoding = test_support::DecodedMember;

// Each call has its own scratch, so only the index carries anything from one decoding to the next.
// With a null `from` the decoding starts at the member's beginning.
Decoding decode(const Bytes &archive, extract::SeekIndex *index, const extract::SeekPoint *from) {
    extract::DecodeScratch scratch;
    return test_support::decodeArchiveMember(archive, 0, scratch, index, from);
}

TEST(SeekIndexPoints, AreNotedAsTheMemberIsDecodedEachWithItsWindowAndCrc) {
    const Member &m = member();
    extract::SeekIndex index;
    const Decoding whole = decode(m.archive, &index, nullptr);
    ASSERT_EQ(whole.outcome.result, extract::MemberResult::kOk) << whole.outcome.error;
    EXPECT_TRUE(whole.output == m.content);
    ASSERT_GE(index.size(), 4u);
    uint64_t last = 0;
    for (uint64_t offset = 0; offset < m.content.size(); offset += 1u << 20) {
        const extract::SeekPoint *p = index.before(offset);
        if (p == nullptr) {
            EXPECT_LE(offset, extract::SeekIndex::kFirstSpacing);  // the first at a boundary past it
            continue;
        }
        EXPECT_LE(p->output, offset);
        EXPECT_GE(p->output, last);
        last = p->output;
        // A deflate match reaches back at most 32768 bytes, so a decoding that starts here needs
        // no earlier output than this.
        ASSERT_EQ(p->window.size(), 32768u);
        EXPECT_TRUE(std::equal(p->window.begin(), p->window.end(),
                               m.content.begin() + (p->output - 32768)));
        // The point holds the CRC register before its final inversion, while zlib's crc32 returns
        // the inverted value, hence the ~.
        EXPECT_EQ(~p->crc, uint32_t(crc32(0, m.content.data(), uInt(p->output))));
    }
}

TEST(SeekIndexPoints, ADecodingFromAnyPointGivesTheRestAndPassesTheChecks) {
    const Member &m = member();
    extract::SeekIndex index;
    ASSERT_EQ(decode(m.archive, &index, nullptr).outcome.result, extract::MemberResult::kOk);
    // Offsets without a point are skipped, so the count shows that at least three of the six
    // offsets (0, 4, ... 20 MiB) really resumed.
    size_t tried = 0;
    for (uint64_t offset = 0; offset < m.content.size(); offset += 4u << 20) {
        const extract::SeekPoint *p = index.before(offset);
        if (p == nullptr) continue;
        SCOPED_TRACE("from the point at " + std::to_string(p->output));
        // The same index is passed in while p is in use, and p is read again afterwards: the
        // decoding must leave that point in place.
        const Decoding rest = decode(m.archive, &index, p);
        EXPECT_EQ(rest.outcome.result, extract::MemberResult::kOk) << rest.outcome.error;
        // bytesOut counts from the member's start, output only from the point: from a point at
        // 5000000 they would be 22020096 and 17020096 bytes.
        EXPECT_EQ(rest.outcome.bytesOut, m.content.size());
        EXPECT_TRUE(rest.output == Bytes(m.content.begin() + p->output, m.content.end()));
        ++tried;
    }
    EXPECT_GE(tried, 3u);
}

TEST(SeekIndexPoints, DamageAfterAPointAndAWrongCrcFailAsFromTheStart) {
    const Member &m = member();
    for (const Bytes *archive : {&m.damaged, &m.wrongCrc}) {
        // The decoding without an index sets the result and error text that the other two must
        // match.
        const Decoding plain = decode(*archive, nullptr, nullptr);
        ASSERT_NE(plain.outcome.result, extract::MemberResult::kOk);
        extract::SeekIndex index;
        const Decoding indexed = decode(*archive, &index, nullptr);
        EXPECT_EQ(indexed.outcome.result, plain.outcome.result);
        EXPECT_EQ(indexed.outcome.error, plain.outcome.error);
        // Points noted before the failure stay in the index. Without one, the decoding below would
        // get null and merely start over.
        ASSERT_GE(index.size(), 2u);
        const Decoding fromPoint = decode(*archive, &index, index.before(m.content.size() / 2));
        EXPECT_EQ(fromPoint.outcome.result, plain.outcome.result);
        EXPECT_EQ(fromPoint.outcome.error, plain.outcome.error);
    }
}

TEST(SeekIndexBound, KeepsAtMostItsPointsAndWidensTheSpacing) {
    extract::SeekIndex index;
    const uint64_t first = index.spacing();
    // Offers three times as many points as the index may hold, each exactly one initial spacing
    // after the last, which forces it to thin them out. Only the output position matters here, so
    // window and CRC stay unset.
    for (uint64_t k = 1; k <= 3 * extract::SeekIndex::kMostPoints; ++k) {
        extract::SeekPoint p;
        p.output = k * first;
        index.add(std::move(p));
        extract::SeekPoint late;
        late.output = k * first - 1;  // behind the last one: not kept
        index.add(std::move(late));
    }
    EXPECT_LT(index.size(), extract::SeekIndex::kMostPoints);
    EXPECT_GE(index.spacing(), 2 * first);
    uint64_t previous = 0;
    for (uint64_t at = 0; at <= 3 * extract::SeekIndex::kMostPoints * first; at += first) {
        const extract::SeekPoint *p = index.before(at);
        // Offsets ahead of the first kept point have nothing to start from.
        if (p == nullptr) continue;
        EXPECT_LE(p->output, at);
        EXPECT_GE(p->output, previous);
        // Measured with the final, widened spacing: had it grown to 4 * first, an offset could lie
        // up to 8 * first past its point.
        EXPECT_LE(at - p->output, 2 * index.spacing());
        previous = p->output;
    }
}

}  // namespace
