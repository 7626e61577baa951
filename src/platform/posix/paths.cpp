// Output paths on POSIX: case kept, identities compared.
#include "platform/paths.h"

namespace platform {

// Answers path questions by POSIX rules: names keep their case, and two paths are one file when
// device and inode both agree.
std::string outputPathCase(const std::string &path) { return path; }

bool destinationIsComplete(const std::string &destination) { return !destination.empty(); }

bool isArchiveItself(const char *archivePath, const std::string &, const FileInfo &existing) {
    FileInfo archiveFile;
    return archivePath != nullptr && statPath(archivePath, archiveFile) &&
           archiveFile.device == existing.device && archiveFile.inode == existing.inode;
}

// Only bit 0 is acted on; attributes without it, such as 0x20, succeed with nothing changed.
bool applyDosAttributes(const std::string &path, uint32_t attributes) {
    return (attributes & 1u) == 0 || setReadOnly(path, true);
}

}  // namespace platform
