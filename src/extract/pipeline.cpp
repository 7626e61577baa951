// Placeholder until this module is written; keeps the tree linking.
#include "extract/pipeline.h"

namespace extract {
PipelineState pipeline;
int32_t processMember(const std::string &) { return 42; }
int32_t decodeMember() { return 42; }
int32_t openArchiveHandle(const std::string &) { return 9; }
int32_t closeArchiveHandle() { return 0; }
}  // namespace extract
