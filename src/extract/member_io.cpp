// Placeholder until this module is written; keeps the tree linking.
#include "extract/pipeline.h"

namespace extract {
int32_t readInputByte(uint16_t &) { return 0; }
void fillBitBuffer() { pipeline.inputExhausted = 1; }
int32_t flushOutputBuffer() { return 0; }
void flushWindow(uint32_t) {}
InputSpan availableInput() { return {}; }
void consumeInput(size_t) {}
void consumeMissingInput(size_t) {}
}  // namespace extract
