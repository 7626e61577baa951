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
    bool operator==(const FileStamp &) const = default;
};

struct ArchiveState {
    std::string archiveName;  // empty: no current archive
    std::FILE *archiveStream = nullptr;
    int64_t archiveSize = 0;  // 64 bits: a file past 2 GiB must not turn negative
    FileStamp archiveStat;
    EndOfCentralDir endOfCentralDir;
    bool eocdLoaded = false;
    bool multiVolume = false;
    int32_t currentDisk = 0;
};
extern ArchiveState archiveState;

// On POSIX a drive is the device that holds the path (its nearest existing ancestor); 0
// stands for the current drive (the device of the current directory).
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
// The stream's position, -1 when there is no stream.
int64_t tellArchive();
// The file status of `path` as the cache compares it; false when it cannot be had.
bool stampOfPath(const std::string &path, FileStamp &stamp);

// Memory that can run short in this subsystem. Tests make the next allocation of a kind fail
// as if the heap were exhausted, to follow the out-of-memory paths.
enum class Allocation { PipelineBuffers, TailBlock, CatalogueRecords, CatalogueOffsets,
                        CatalogueGrowth, ItemList };
void failNextAllocation(Allocation kind);
// True (once) when a failure of `kind` was asked for; the allocating code then gives up.
bool allocationFails(Allocation kind);

// 0, 4, 9; 47 for a path of kArchiveNameSize characters or more, which is refused rather
// than cut (archiveName is then left empty).
int32_t prepareArchive(const char *path);
// Releases the pipeline's two buffers that prepareArchive allocated.
void freePipelineBuffers();
int64_t findEndOfCentralDir(bool skipStartTest);
int32_t loadEndOfCentralDir(bool skipStartTest);

}  // namespace archive
