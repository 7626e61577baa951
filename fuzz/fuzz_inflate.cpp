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

#include "member_driver.h"
#include "memory_decode.h"

namespace {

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
    const uint8_t *member;
    size_t memberSize;
    uint64_t recorded;
    fuzz::memberOf(data, size, member, memberSize, recorded);
    ZlibResult theirs = zlibInflate(member, memberSize);
    if (theirs.complete && ours.result == 0 && !ours.cancelled &&
        (theirs.length != static_cast<uint64_t>(ours.handedOn) || theirs.crc != ours.crc)) {
        std::fprintf(stderr, "inflate disagrees with zlib: %d bytes crc %08x, zlib %llu crc %08x\n",
                     ours.handedOn, ours.crc, static_cast<unsigned long long>(theirs.length),
                     theirs.crc);
        std::abort();
    }

    static const size_t spans[8] = {1, 2, 3, 7, 16, 23, 511, 4096};
    const fuzz::MemoryOutcome whole =
        fuzz::decodeBothWays("inflate", 8, member, memberSize, recorded, data[0], spans, true);
    if (theirs.complete && whole.result == codecs::DecodeResult::kDone &&
        (theirs.length != whole.output || theirs.crc != whole.crc))
        fuzz::checkFailed("inflate", "inflate from memory disagrees with zlib");
    return 0;
}
