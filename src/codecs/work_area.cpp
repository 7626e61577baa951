/*
 * Gives the decoders' shared global state, and a read-only mask table, their single definition.
 */
#include "codecs/work_area.h"

namespace codecs {

uint8_t decodeWindow[kDecodeAreaSize];
uint16_t inputByteCell = 0;

// Entry n has its low n bits set: ANDing with entry 3, 0x0007, keeps three bits.
const uint16_t lowBitMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                  0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                  0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

}  // namespace codecs
