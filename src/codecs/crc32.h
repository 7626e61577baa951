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

// The ways crc32Run may take, for tests that hold each to the others whatever the processor
// would choose: the tables, 128-bit carry-less folding, and the 512-bit folding of AVX-512.
enum class Crc32Kernel : uint8_t { kTables, kFolding, kWideFolding };
// False when this processor (or this build) lacks the kernel.
bool crc32KernelAvailable(Crc32Kernel kernel);
// crc32Run by the given kernel, where it is available; runs too short for it go through the
// tables, as crc32Run does with them.
uint32_t crc32RunWith(Crc32Kernel kernel, uint32_t crcRegister, const uint8_t *block,
                      size_t length);

}  // namespace codecs
