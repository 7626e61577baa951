// The record interface's pipeline keeps one running CRC-32 register per member.
#include "record/extract/crc32.h"

#include "record/extract/extract_session.h"
#include "record/extract/pipeline.h"

namespace extract {

void crc32Update(ExtractSession &session, const uint8_t *block, size_t length) {
    session.pipeline.crcRegister = crc32Run(session.pipeline.crcRegister, block, length);
}

}  // namespace extract
