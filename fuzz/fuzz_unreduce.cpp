// Unreduce with the factor (1 to 4) that the control byte chooses on arbitrary member bytes, with a chosen uncompressed size, data offset and
// compressed size: the sanitizers and the table count catch what goes wrong.
#include "member_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::MemberResult result;
    fuzz::runMember(fuzz::Decoder::Unreduce, data, size, result);
    return 0;
}
