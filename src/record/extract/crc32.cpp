// The record interface's pipeline keeps one running CRC-32 register per member.
#include "record/extract/crc32.h"

#include "record/extract/pipeline.h"

namespace extract {

void crc32Update(const uint8_t *block, size_t length) {
    pipeline.crcRegister = crc32Run(pipeline.crcRegister, block, length);
}

}  // namespace extract
