// The member stream over a buffer, the ZIP member reader and the content maker of
// method_harness.h.
#include "methods/method_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace methods_test {

namespace {

// The state behind one decode: the four callbacks below get it back through their `context`
// pointer. It owns nothing, so the data, feed and result must outlive the decoder call.
// decodeBytes fills it by position, so the order of the fields matters.
struct BufferSource {
    const Bytes *data = nullptr;
    const Feed *feed = nullptr;
    size_t position = 0;
    // What is left of the span last offered; consume may take no more than this.
    size_t lastSpan = 0;
    bool stopped = false;
    Decoded *decoded = nullptr;
};

// Offers at most `span` bytes from the current position without moving it; only consume does that.
// With 10 bytes and a span of 4, a decoder that takes all it gets sees 4, 4, 2 and then 0, which
// is the end of input.
codecs::InputSpan available(void *context) {
    auto *s = static_cast<BufferSource *>(context);
    const size_t left = s->data->size() - s->position;
    s->lastSpan = std::min(left, s->feed->span);
    return {s->data->data() + s->position, s->lastSpan};
}

void consume(void *context, size_t count) {
    auto *s = static_cast<BufferSource *>(context);
    // Taking too much is recorded, then cut to the span. This keeps `position` within the data, so
    // the subtraction in available cannot wrap.
    if (count > s->lastSpan) {
        s->decoded->overConsumed = true;
        count = s->lastSpan;
    }
    s->position += count;
    // Lets a decoder take one span in several steps: after 3 of 4 bytes, just 1 more is allowed.
    s->lastSpan -= count;
    s->decoded->consumed += count;
}

codecs::SinkAnswer handOn(void *context, const uint8_t *data, size_t count) {
    auto *s = static_cast<BufferSource *>(context);
    Decoded &d = *s->decoded;
    // Tested before `stopped` can be set below, so the hand-on that is answered with kStop does
    // not count as one after the stop.
    if (s->stopped) ++d.handOnsAfterStop;
    ++d.handOns;
    d.largestHandOn = std::max(d.largestHandOn, count);
    d.output.insert(d.output.end(), data, data + count);
    // Zero means no stop. With 2, the second hand-on is still added to the output and then
    // answered with kStop, as is any later one.
    if (s->feed->stopAtHandOn != 0 && d.handOns >= s->feed->stopAtHandOn) {
        s->stopped = true;
        return codecs::SinkAnswer::kStop;
    }
    return codecs::SinkAnswer::kContinue;
}

// Zero turns cancelling off; with 1, the answer becomes true once the first hand-on has been made.
bool cancelled(void *context) {
    auto *s = static_cast<BufferSource *>(context);
    return s->feed->cancelAfterHandOns != 0 && s->decoded->handOns >= s->feed->cancelAfterHandOns;
}

// Little-endian: 50 4B 05 06 gives 0x06054B50. `at` throws when the bytes run past the end, and
// the top byte is widened first because shifting 0x80 or more by 24 would overflow an int.
uint32_t le32(const Bytes &b, size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
           (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
uint16_t le16(const Bytes &b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

}  // namespace

Decoded decodeBytes(Decoder decoder, const Bytes &data, const Feed &feed) {
    Decoded decoded;
    BufferSource source{&data, &feed, 0, 0, false, &decoded};
    std::vector<char> detail(feed.detailCapacity + 16, '\x7F');  // beyond the capacity: a guard
    codecs::MemberStream stream;
    stream.context = &source;
    stream.available = available;
    stream.consume = consume;
    stream.handOn = handOn;
    stream.cancelled = cancelled;
    stream.method = feed.method;
    stream.flags = feed.flags;
    stream.compressedSize = data.size();
    stream.uncompressedSize = feed.uncompressedSize;
    stream.detail = feed.detailCapacity > 0 ? detail.data() : nullptr;
    stream.detailCapacity = feed.detailCapacity;
    // A decoder that writes no text then leaves an empty string, not the 0x7F filler.
    if (feed.detailCapacity > 0) detail[0] = '\0';
    decoded.result = decoder(stream);
    if (feed.detailCapacity > 0) {
        // The search ends at the capacity. With a capacity of 8, a terminator must be in bytes 0
        // to 7, and bytes 8 to 23 must still be 0x7F; without a terminator, all 8 bytes become the
        // text.
        const auto end = std::find(detail.begin(), detail.begin() + feed.detailCapacity, '\0');
        decoded.detailTerminated = end != detail.begin() + feed.detailCapacity;
        decoded.detailGuardIntact =
            std::all_of(detail.begin() + feed.detailCapacity, detail.end(),
                        [](char c) { return c == '\x7F'; });
        decoded.detail.assign(detail.begin(), end);
    }
    return decoded;
}

ZipMember firstMember(const Bytes &zip) {
    ZipMember m;
    // The end record: the last signature within the final 64 KiB.
    size_t end = zip.size() >= 22 ? zip.size() - 22 : 0;
    while (end > 0 && le32(zip, end) != 0x06054B50) --end;
    // These signature checks don't end the function; it reads on with whatever offsets it found.
    EXPECT_EQ(le32(zip, end), 0x06054B50u) << "no end record";
    const size_t central = le32(zip, end + 16);
    EXPECT_EQ(le32(zip, central), 0x02014B50u) << "no central header";
    m.flags = le16(zip, central + 8);
    m.method = le16(zip, central + 10);
    m.crc = le32(zip, central + 16);
    // Sizes come from the central header, since a local header may hold zeros when a data
    // descriptor follows the data.
    const uint32_t compressed = le32(zip, central + 20);
    m.uncompressedSize = le32(zip, central + 24);
    // The name follows the 46 fixed bytes, and the extra field follows the name.
    const size_t centralExtraAt = central + 46 + le16(zip, central + 28);
    m.centralExtra.assign(zip.begin() + centralExtraAt,
                          zip.begin() + centralExtraAt + le16(zip, central + 30));
    const size_t local = le32(zip, central + 42);
    EXPECT_EQ(le32(zip, local), 0x04034B50u) << "no local header";
    // The local header's own lengths locate the data, because its extra field may differ in length
    // from the central one.
    const size_t nameLength = le16(zip, local + 26);
    const size_t extraLength = le16(zip, local + 28);
    const size_t extraAt = local + 30 + nameLength;
    m.extra.assign(zip.begin() + extraAt, zip.begin() + extraAt + extraLength);
    const size_t dataAt = extraAt + extraLength;
    m.data.assign(zip.begin() + dataAt, zip.begin() + dataAt + compressed);
    return m;
}

// Walks blocks of a 2-byte id, a 2-byte size and the data: a block of size 5 at 0 puts the next at
// 9. A block that runs past the end stops the walk. An empty result means either no such block or
// one without data.
Bytes extraBlock(const Bytes &extra, uint16_t id) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        const size_t size = le16(extra, at + 2);
        if (at + 4 + size > extra.size()) break;
        if (le16(extra, at) == id) return Bytes(extra.begin() + at + 4, extra.begin() + at + 4 + size);
        at += 4 + size;
    }
    return {};
}

void run(const std::string &command) {
    const int status = std::system(command.c_str());
    // A failed ASSERT returns from this function only, so the calling test continues.
    ASSERT_EQ(status, 0) << "failed: " << command;
}

Outcome inShell(const test_support::ScratchDir &dir, const std::string &command) {
    // The braces make the redirection cover every command in `command`. The final echo saves the
    // exit status and itself succeeds, so the check below is about the shell, not the command.
    const std::string line = "cd '" + dir.path() + "' && { " + command +
                             " ; } > shell-output.txt 2>&1; echo $? > shell-status.txt";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    Outcome out;
    out.status = std::atoi(test_support::slurp(dir.file("shell-status.txt")).c_str());
    out.output = test_support::slurp(dir.file("shell-output.txt"));
    return out;
}

Traced underLoaderTrace(const test_support::ScratchDir &dir, const std::string &command,
                        const std::string &name) {
    Traced t;
    t.outcome = inShell(dir, "LD_DEBUG=files " + command);
    // Shows that the loader printed its trace at all; without it, a false `opened` proves nothing.
    t.traced = t.outcome.output.find("file=") != std::string::npos;
    // Matches by prefix, so "libzstd" also finds "file=libzstd.so.1".
    t.opened = t.outcome.output.find("file=" + name) != std::string::npos;
    return t;
}

Bytes sampleContent(size_t size) {
    static const char *const words[] = {
        "archive", "member", "header", "the", "of", "and", "decoder", "stream", "block",
        "window", "dictionary", "a", "to", "is", "frame", "central", "directory", "record"};
    Bytes out;
    // The loop overshoots by at most 23 bytes, when noise starts one byte short, so the buffer
    // never has to grow.
    out.reserve(size + 32);
    // A fixed seed: the same size gives the same bytes on every run.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so the upper 16 are used; results lie
        // between 0 and 65535.
        return state >> 16;
    };
    while (out.size() < size) {
        const uint32_t pick = next();
        if (pick % 97 == 0) {
            // A little binary noise.
            for (int i = 0; i < 24; ++i) out.push_back(static_cast<uint8_t>(next()));
        } else if (pick % 13 == 0) {
            const std::string number = std::to_string(next() % 100000) + "\n";
            out.insert(out.end(), number.begin(), number.end());
        } else {
            const std::string word = std::string(words[pick % std::size(words)]) + " ";
            out.insert(out.end(), word.begin(), word.end());
        }
    }
    // Cuts the last piece to reach the exact size, perhaps in the middle of a word.
    out.resize(size);
    return out;
}

std::string toText(codecs::DecodeResult result) {
    switch (result) {
    case codecs::DecodeResult::kDone: return "kDone";
    case codecs::DecodeResult::kDoneInputLeft: return "kDoneInputLeft";
    case codecs::DecodeResult::kBadData: return "kBadData";
    case codecs::DecodeResult::kBadDataOther: return "kBadDataOther";
    case codecs::DecodeResult::kNoMemory: return "kNoMemory";
    case codecs::DecodeResult::kStopped: return "kStopped";
    case codecs::DecodeResult::kUnsupported: return "kUnsupported";
    // A value without a name here still shows its number in a failure message.
    default: return "result " + std::to_string(static_cast<int>(result));
    }
}

}  // namespace methods_test
