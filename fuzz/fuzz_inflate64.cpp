// Deflate64 (method 9) on arbitrary member bytes: once through the pipeline's member stream as
// the other decoder targets run (member_driver.h), held to the recorded size from the control
// bytes; then twice more straight through codecs::decode from memory, under the same rule,
// once in a single span with a fresh workspace and once in spans of the size the control byte
// picks with a workspace whose state was filled with junk first. All three must agree on the
// result, the length and the CRC of the output: a decoder that read a byte of stale state, or
// that behaved differently as its input arrived, would not. Every failure must leave a detail
// text.
#include "member_driver.h"
#include "memory_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::MemberResult ours;
    if (!fuzz::runMember(fuzz::Decoder::Inflate64, data, size, ours, true)) return 0;
    const uint8_t *member;
    size_t memberSize;
    uint64_t recorded;
    fuzz::memberOf(data, size, member, memberSize, recorded);
    static const size_t spans[8] = {1, 2, 3, 7, 64, 511, 4096, 30000};
    const fuzz::MemoryOutcome whole =
        fuzz::decodeBothWays("inflate64", 9, member, memberSize, recorded, data[0], spans, false);
    if (whole.result != ours.decoded)
        fuzz::checkFailed("inflate64", "the pipeline's run gave another result");
    if (whole.output != static_cast<uint32_t>(ours.handedOn) || whole.crc != ours.crc)
        fuzz::checkFailed("inflate64", "the pipeline's run gave other bytes");
    return 0;
}
