// What the decoders share: one work area (one member at a time), the byte cell of the byte
// reader, and the low-bit masks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecs {

// Inflate and explode use the first 32768 bytes as a circular window; unreduce the first
// 16384 as its window and the next 16384 as follower sets; unshrink keeps its tables here.
inline constexpr size_t kDecodeWindowSize = 32768;
inline constexpr size_t kDecodeAreaSize = 32771 + 5;
extern uint8_t decodeWindow[kDecodeAreaSize];

extern uint16_t inputByteCell;

extern const uint16_t lowBitMasks[17];

}  // namespace codecs
