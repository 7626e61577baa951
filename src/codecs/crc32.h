// CRC-32 of the ZIP format (IEEE 802.3, reflected), for every layer that checks or keys on
// it: the decoders' callers, the traditional cipher and the reader's Unicode name fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecs {

// The standard table of 256 entries; it also drives the cipher's key updates.
extern const uint32_t crc32Table[256];

// Runs `crcRegister` (not complemented) over `length` bytes and returns the new register.
uint32_t crc32Run(uint32_t crcRegister, const uint8_t *block, size_t length);

}  // namespace codecs
