// Zstandard members (method 93) through codecs::decodeZstd, on arbitrary member bytes: the checks of method_fuzz.h (the
// same result and output whatever the span size, bounded hand-ons, a detail text on every
// failure) under AddressSanitizer and UndefinedBehaviorSanitizer.
#include "method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::runMethodTarget(codecs::decodeZstd, codecs::kMethodZstd, data, size);
}
