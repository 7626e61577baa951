// Opening the archive, noticing a changed one, and locating its end-of-central-directory
// record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/records.h"

namespace archive {

inline constexpr size_t kArchiveNameSize = 1024;  // holds 1023 characters

struct FileStamp {
    uint64_t size = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

struct ArchiveState {
    std::string archiveName;  // empty: no current archive
    std::FILE *archiveStream = nullptr;
    int32_t archiveSize = 0;
    FileStamp archiveStat;
    EndOfCentralDir endOfCentralDir;
    bool eocdLoaded = false;
    bool multiVolume = false;
    int32_t currentDisk = 0;
};
extern ArchiveState archiveState;

// On POSIX a drive is the device that holds the path (its nearest existing ancestor).
using DriveId = uint64_t;
DriveId driveOfPath(const char *path);
bool isRemovableDrive(DriveId drive);
int32_t statArchive();
std::FILE *openArchive();
void closeArchive();
int32_t readArchiveByte();
// Stream helpers for the readers of the catalogue and the extraction driver.
bool seekArchive(int64_t offset);
size_t readArchiveBytes(void *buffer, size_t count);

int32_t prepareArchive(const char *path);
// Releases the pipeline's two buffers that prepareArchive allocated.
void freePipelineBuffers();
int64_t findEndOfCentralDir(bool skipStartTest);
int32_t loadEndOfCentralDir(bool skipStartTest);

}  // namespace archive
