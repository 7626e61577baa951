// xz members (method 95) through codecs::decodeXz, on arbitrary member bytes: the checks of method_fuzz.h (the
// same result and output whatever the span size, bounded hand-ons, a detail text on every
// failure) under AddressSanitizer and UndefinedBehaviorSanitizer.
#include "method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::runMethodTarget(codecs::decodeXz, codecs::kMethodXz, data, size);
}
