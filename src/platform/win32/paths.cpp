// Output paths on Windows: upper case in the system code page, a drive letter required, the
// archive recognised by its spelling (its sharing mode guards every other spelling).
#include "platform/paths.h"

#include <windows.h>

#include <cstring>

namespace platform {

std::string outputPathCase(const std::string &path) {
    std::string upper = path;
    if (!upper.empty()) CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    return upper;
}

bool destinationIsComplete(const std::string &destination) { return destination.size() >= 2; }

bool isArchiveItself(const char *archivePath, const std::string &outputPath, const FileInfo &) {
    return archivePath != nullptr && std::strcmp(archivePath, outputPath.c_str()) == 0;
}

bool applyDosAttributes(const std::string &path, uint32_t attributes) {
    const DWORD wanted = (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_SYSTEM)) |
                         FILE_ATTRIBUTE_ARCHIVE;
    return !path.empty() && SetFileAttributesA(path.c_str(), wanted) != 0;
}

}  // namespace platform
