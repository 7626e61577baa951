// Placeholder until this module is written; keeps the tree linking.
#include "extract/pipeline.h"

namespace extract {
PipelineState pipeline;
int32_t processMember(const std::string &) { return 42; }
int32_t decodeMember() { return 42; }
int32_t readInputByte(uint16_t &) { return 0; }
void fillBitBuffer() { pipeline.inputExhausted = 1; }
int32_t flushOutputBuffer() { return 0; }
void flushWindow(uint32_t) {}
int32_t openArchiveHandle(const std::string &) { return 9; }
int32_t closeArchiveHandle() { return 0; }
InputSpan availableInput() { return {}; }
void consumeInput(size_t) {}
void consumeMissingInput(size_t) {}
}  // namespace extract
