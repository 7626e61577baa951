// Placeholder until this module is written; keeps the tree linking.
#include "archive/archive_file.h"

namespace archive {
// Starts with an empty archiveName, which stands for no current archive.
ArchiveState archiveState;
DriveId driveOfPath(const char *) { return 0; }
bool isRemovableDrive(DriveId) { return false; }
int32_t statArchive() { return 9; }
std::FILE *openArchive() { return nullptr; }
void closeArchive() {}
// The result is wider than a byte, so -1 stays distinct from the byte values 0 to 255.
int32_t readArchiveByte() { return -1; }
bool seekArchive(int64_t) { return false; }
size_t readArchiveBytes(void *, size_t) { return 0; }
int32_t prepareArchive(const char *) { return 9; }
void freePipelineBuffers() {}
// Negative, because 0 is itself a valid offset.
int64_t findEndOfCentralDir(bool) { return -1; }
int32_t loadEndOfCentralDir(bool) { return 3; }
}  // namespace archive
