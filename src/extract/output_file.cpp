// Placeholder until this module is written; keeps the tree linking. writeOutputBytes is final.
#include "extract/output_file.h"

#include <vector>

#include "platform/files.h"

namespace extract {
OutputState output;
int32_t createOutputFile(const std::string &) { return 28; }
// In text mode every line feed is written as carriage return and line feed; the caller's
// count is of decoded bytes either way. A short write returns fewer than `count`.
size_t writeOutputBytes(const uint8_t *bytes, size_t count) {
    if (output.outputHandle < 0) return 0;
    if (output.openMode == OpenMode::Binary) {
        long written = platform::writeHandle(output.outputHandle, bytes, count);
        return written < 0 ? 0 : static_cast<size_t>(written);
    }
    std::vector<uint8_t> translated;
    translated.reserve(count + count / 8 + 16);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0x0A) translated.push_back(0x0D);
        translated.push_back(bytes[i]);
    }
    long written = platform::writeHandle(output.outputHandle, translated.data(), translated.size());
    return written == static_cast<long>(translated.size()) ? count : 0;
}
void finishOutputFile() {}
void closeOutputFile() {}
int32_t makeWritable(const std::string &) { return 1; }
}  // namespace extract
