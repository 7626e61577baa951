// CRC-32 for the record interface's pipeline: the checksum itself lives in codecs/crc32.h;
// here the pipeline's running register is updated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/crc32.h"

namespace extract {

struct ExtractSession;  // extract_session.h

using codecs::crc32Run;
using codecs::crc32Table;

// Updates pipeline.crcRegister over a block.
void crc32Update(ExtractSession &session, const uint8_t *block, size_t length);

}  // namespace extract
