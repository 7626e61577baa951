// Output files: creation (with the read-only retry), text mode, time stamp and attributes.
#pragma once

#include <cstdint>
#include <string>

namespace extract {

enum class OpenMode { Binary, Text };

struct OutputState {
    int outputHandle = -1;
    OpenMode openMode = OpenMode::Binary;
    uint32_t outputAttributes = 0;
    std::string outputFilePath;  // the file createOutputFile made, for the stamp at the end
};
extern OutputState output;

int32_t createOutputFile(const std::string &path);
// Writes decoded bytes, translating line ends in text mode; the count of decoded bytes
// that were taken.
size_t writeOutputBytes(const uint8_t *bytes, size_t count);
void finishOutputFile();
void closeOutputFile();
int32_t makeWritable(const std::string &path);

}  // namespace extract
