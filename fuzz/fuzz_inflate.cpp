// Inflate on arbitrary member bytes. Where zlib decodes the same bytes as a complete raw
// deflate stream, and inflate also finishes without complaint, the two must agree on every
// byte (compared through length and CRC-32); a stream that reaches before the member's first
// byte is refused by both. Then the same bytes go straight through codecs::decode from memory,
// held to the recorded size from the control bytes, once in one span on a fresh workspace and
// once in spans of the size the control byte picks on a workspace filled with junk: the two
// must agree on the result and the output, so that where a span ends (and the fast loop runs
// on a padded copy of its last bytes) nothing changes.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/decoder_state.h"
#include "member_driver.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "inflate check failed: %s\n", what);
    std::abort();
}

struct MemoryRun {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    size_t span = 0;
    uint64_t cap = 0;  // the recorded size
    uint64_t output = 0;
    uLong crc = 0;
};

codecs::InputSpan available(void *context) {
    auto *r = static_cast<MemoryRun *>(context);
    const size_t left = r->size - r->position;
    return {r->data + r->position, left < r->span ? left : r->span};
}

void consume(void *context, size_t count) {
    auto *r = static_cast<MemoryRun *>(context);
    if (count > r->size - r->position) fail("consumed more than the span held");
    r->position += count;
}

codecs::SinkAnswer handOn(void *context, const uint8_t *data, size_t count) {
    auto *r = static_cast<MemoryRun *>(context);
    const uint64_t room = r->cap - r->output;
    const size_t take = count < room ? count : static_cast<size_t>(room);
    r->crc = crc32(r->crc, data, static_cast<uInt>(take));
    r->output += take;
    return take < count ? codecs::SinkAnswer::kStop : codecs::SinkAnswer::kContinue;
}

struct Outcome {
    codecs::DecodeResult result;
    uint64_t output;
    uint32_t crc;
    size_t consumed;
};

Outcome decodeFromMemory(codecs::Workspace &workspace, const uint8_t *data, size_t size,
                         size_t span, uint64_t recordedSize) {
    MemoryRun run;
    run.data = data;
    run.size = size;
    run.span = span;
    run.cap = recordedSize;
    run.crc = crc32(0L, Z_NULL, 0);
    char detail[256] = {};
    codecs::MemberStream stream;
    stream.context = &run;
    stream.available = available;
    stream.consume = consume;
    stream.handOn = handOn;
    stream.method = 8;
    stream.compressedSize = size;
    stream.uncompressedSize = recordedSize;
    stream.detail = detail;
    stream.detailCapacity = sizeof detail;
    const codecs::DecodeResult result = codecs::decode(stream, workspace);
    if ((result == codecs::DecodeResult::kBadData ||
         result == codecs::DecodeResult::kBadDataOther) &&
        detail[0] == '\0')
        fail("bad data without a detail text");
    return {result, run.output, static_cast<uint32_t>(run.crc), run.position};
}

struct ZlibResult {
    bool complete = false;
    uint64_t length = 0;
    uint32_t crc = 0;
};

ZlibResult zlibInflate(const uint8_t *data, size_t size) {
    ZlibResult r;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return r;
    std::vector<uint8_t> out(1 << 16);
    uLong crc = crc32(0L, Z_NULL, 0);
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(size);
    int rc;
    do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        size_t produced = out.size() - z.avail_out;
        crc = crc32(crc, out.data(), static_cast<uInt>(produced));
        r.length += produced;
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    r.complete = rc == Z_STREAM_END;
    r.crc = static_cast<uint32_t>(crc);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::MemberResult ours;
    if (!fuzz::runMember(fuzz::Decoder::Inflate, data, size, ours)) return 0;
    // The member's bytes as the reader hands them out: the compressed size may cut them.
    const uint8_t *member = data + fuzz::kControlBytes;
    size_t memberSize = size - fuzz::kControlBytes;
    if ((data[6] & 3) == 1 && memberSize > 0) memberSize -= 1;
    else if ((data[6] & 3) == 2) memberSize /= 2;
    ZlibResult theirs = zlibInflate(member, memberSize);
    if (theirs.complete && ours.result == 0 && !ours.cancelled &&
        (theirs.length != static_cast<uint64_t>(ours.handedOn) || theirs.crc != ours.crc)) {
        std::fprintf(stderr, "inflate disagrees with zlib: %d bytes crc %08x, zlib %llu crc %08x\n",
                     ours.handedOn, ours.crc, static_cast<unsigned long long>(theirs.length),
                     theirs.crc);
        std::abort();
    }

    const uint64_t recorded = (data[1] | (data[2] << 8) | (data[3] << 16)) & 0xFFFFF;
    static const size_t spans[8] = {1, 2, 3, 7, 16, 23, 511, 4096};
    const std::unique_ptr<codecs::Workspace> fresh = codecs::makeWorkspace();
    const std::unique_ptr<codecs::Workspace> used = codecs::makeWorkspace();
    if (!fresh || !used || used->inflate() == nullptr) fail("no workspace");
    std::memset(used->inflate(), data[0] ^ 0x5A, sizeof(codecs::InflateState));
    const Outcome whole = decodeFromMemory(*fresh, member, memberSize, SIZE_MAX, recorded);
    const Outcome pieces =
        decodeFromMemory(*used, member, memberSize, spans[(data[0] >> 5) & 7], recorded);
    if (whole.result != pieces.result) fail("the spans or the workspace changed the result");
    if (whole.output != pieces.output || whole.crc != pieces.crc)
        fail("the spans or the workspace changed the output");
    if (whole.result == codecs::DecodeResult::kDone && whole.consumed != pieces.consumed)
        fail("the spans changed where the stream ends");
    if (theirs.complete && whole.result == codecs::DecodeResult::kDone &&
        (theirs.length != whole.output || theirs.crc != whole.crc))
        fail("inflate from memory disagrees with zlib");
    return 0;
}
