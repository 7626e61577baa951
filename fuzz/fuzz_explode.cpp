// Explode in the variant the control byte chooses (general purpose flag bits 1 and 2: two or three trees, 4 or 8 KiB dictionary) on arbitrary member bytes, with a chosen uncompressed size, data offset and
// compressed size: the sanitizers and the table count catch what goes wrong.
#include "member_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::MemberResult result;
    fuzz::runMember(fuzz::Decoder::Explode, data, size, result);
    return 0;
}
