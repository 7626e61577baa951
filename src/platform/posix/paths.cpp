// Output paths on POSIX: case kept, identities compared.
#include "platform/paths.h"

namespace platform {

std::string outputPathCase(const std::string &path) { return path; }

bool destinationIsComplete(const std::string &destination) { return !destination.empty(); }

bool isArchiveItself(const char *archivePath, const std::string &, const FileInfo &existing) {
    FileInfo archiveFile;
    return archivePath != nullptr && statPath(archivePath, archiveFile) &&
           archiveFile.device == existing.device && archiveFile.inode == existing.inode;
}

}  // namespace platform
