// Placeholder until this module is written; keeps the tree linking.
#include "extract/output_file.h"

namespace extract {
OutputState output;
int32_t createOutputFile(const std::string &) { return 28; }
size_t writeOutputBytes(const uint8_t *, size_t) { return 0; }
void finishOutputFile() {}
void closeOutputFile() {}
int32_t makeWritable(const std::string &) { return 1; }
}  // namespace extract
