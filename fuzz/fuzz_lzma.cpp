// LZMA members (method 14, with the ZIP LZMA header) through codecs::decodeLzma, on
// arbitrary member bytes: the checks of method_fuzz.h (the same result and output whatever
// the span size, bounded hand-ons, a detail text on every failure) under AddressSanitizer and
// UndefinedBehaviorSanitizer. Control byte 1 bit 1 is the end-marker flag.
#include "method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::runMethodTarget(codecs::decodeLzma, codecs::kMethodLzma, data, size);
}
