// Deflate64 (method 9) on arbitrary member bytes: once through the pipeline's member stream as
// the other decoder targets run (member_driver.h), held to the recorded size from the control
// bytes; then twice more straight through codecs::decode from memory, under the same rule,
// once in a single span with a fresh workspace and once in spans of the size the control byte
// picks with a workspace whose state was filled with junk first. All three must agree on the
// result, the length and the CRC of the output: a decoder that read a byte of stale state, or
// that behaved differently as its input arrived, would not. Every failure must leave a detail
// text.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/decoder_state.h"
#include "member_driver.h"

namespace {

struct MemoryRun {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    size_t span = 0;
    uint64_t cap = 0;  // the recorded size
    uint64_t output = 0;
    uLong crc = 0;
};

void fail(const char *what) {
    std::fprintf(stderr, "inflate64 check failed: %s\n", what);
    std::abort();
}

codecs::InputSpan available(void *context) {
    auto *r = static_cast<MemoryRun *>(context);
    const size_t left = r->size - r->position;
    return {r->data + r->position, left < r->span ? left : r->span};
}

void consume(void *context, size_t count) { static_cast<MemoryRun *>(context)->position += count; }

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
    stream.method = 9;
    stream.compressedSize = size;
    stream.uncompressedSize = recordedSize;
    stream.detail = detail;
    stream.detailCapacity = sizeof detail;
    const codecs::DecodeResult result = codecs::decode(stream, workspace);
    if ((result == codecs::DecodeResult::kBadData ||
         result == codecs::DecodeResult::kBadDataOther) &&
        detail[0] == '\0')
        fail("bad data without a detail text");
    return {result, run.output, static_cast<uint32_t>(run.crc)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::MemberResult ours;
    if (!fuzz::runMember(fuzz::Decoder::Inflate64, data, size, ours, true)) return 0;
    // The member's bytes as the reader hands them out: the compressed size may cut them.
    const uint8_t *member = data + fuzz::kControlBytes;
    size_t memberSize = size - fuzz::kControlBytes;
    if ((data[6] & 3) == 1 && memberSize > 0) memberSize -= 1;
    else if ((data[6] & 3) == 2) memberSize /= 2;
    const uint64_t recorded = (data[1] | (data[2] << 8) | (data[3] << 16)) & 0xFFFFF;

    static const size_t spans[8] = {1, 2, 3, 7, 64, 511, 4096, 30000};
    const std::unique_ptr<codecs::Workspace> fresh = codecs::makeWorkspace();
    const std::unique_ptr<codecs::Workspace> used = codecs::makeWorkspace();
    if (!fresh || !used || used->inflate() == nullptr) fail("no workspace");
    std::memset(used->inflate(), data[0] ^ 0xA5, sizeof(codecs::InflateState));

    const Outcome whole = decodeFromMemory(*fresh, member, memberSize, SIZE_MAX, recorded);
    const Outcome pieces =
        decodeFromMemory(*used, member, memberSize, spans[(data[0] >> 5) & 7], recorded);
    if (whole.result != pieces.result) fail("the spans or the workspace changed the result");
    if (whole.output != pieces.output || whole.crc != pieces.crc)
        fail("the spans or the workspace changed the output");
    if (whole.result != ours.decoded) fail("the pipeline's run gave another result");
    if (whole.output != static_cast<uint32_t>(ours.handedOn) || whole.crc != ours.crc)
        fail("the pipeline's run gave other bytes");
    return 0;
}
