// Placeholder until this module is written; keeps the tree linking.
#include "extract/crc32.h"
#include "extract/pipeline.h"

namespace extract {
const uint32_t crc32Table[256] = {};
uint32_t crc32Run(uint32_t crcRegister, const uint8_t *, size_t) { return crcRegister; }
void crc32Update(const uint8_t *block, size_t length) {
    pipeline.crcRegister = crc32Run(pipeline.crcRegister, block, length);
}
}  // namespace extract
