// Opening the archive, noticing a changed one, and locating its end-of-central-directory
// record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/records.h"
#include "record/catalogue/volume_set.h"

namespace archive {

struct CatalogueSession;  // catalogue_session.h

inline constexpr size_t kArchiveNameSize = 1024;  // holds 1023 characters

// The end record that loading builds for a volume that begins with central headers: the disk
// number of a set that does not tell its size, no comment, and a count that the directory's
// own end settles.
inline constexpr uint16_t kBuiltEndRecordDisk = 0xFFFF;
inline constexpr uint16_t kBuiltEndRecordEntries = 0x7FFF;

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
    // Set while an extraction works through a selection: the archive stays the one the
    // selection was made from, and prepareArchive keeps it.
    bool archiveHeld = false;
    // Set by the entry point for the length of one call. The call's steps then share one
    // stream (useArchive, endArchiveStep) and the extraction keeps its read handle and buffers
    // from item to item; the call's end closes and frees them. A set that spans volumes is
    // opened afresh by every step, as the disk in the drive may change between them.
    bool callInProgress = false;
    // What the stream was opened for: the archive's name and its file status at that time.
    std::string streamName;
    FileStamp streamStat;
};

// The spanned set as the volume operations take it: the archive's path, whether it spans
// volumes, its last volume (from the end record) and the volume in the drive.
VolumeSet volumeSet(CatalogueSession &session);

int32_t statArchive(CatalogueSession &session);
// Opens archiveName afresh (closing any stream open before).
std::FILE *openArchive(CatalogueSession &session);
void closeArchive(CatalogueSession &session);
// The start and end of a step that reads the archive. Within a call the stream that an
// earlier step opened is taken again while it was opened for the same name and file status
// (a step that took the file's status since and found it changed gets a new one) and the
// archive does not span volumes; its error and end-of-file indicators are cleared, its
// position is wherever the last step left it (every reader seeks first). Outside a call, and
// for a spanned set, these are openArchive and closeArchive.
std::FILE *useArchive(CatalogueSession &session);
void endArchiveStep(CatalogueSession &session);
int32_t readArchiveByte(CatalogueSession &session);
// Stream helpers for the readers of the catalogue and the extraction driver.
bool seekArchive(CatalogueSession &session, int64_t offset);
size_t readArchiveBytes(CatalogueSession &session, void *buffer, size_t count);
// The stream's position, -1 when there is no stream.
int64_t tellArchive(CatalogueSession &session);
// The file status of `path` as the cache compares it; false when it cannot be had.
bool stampOfPath(const std::string &path, FileStamp &stamp);

// Names the archive of the operation and drops a catalogue kept for another archive, or for
// this one before it changed: 0, 9 when the file cannot be found or is empty, 47 for a path of
// kArchiveNameSize characters or more, which is refused rather than cut (archiveName is then
// left empty). While archiveHeld is set it keeps the current archive and returns 0.
int32_t prepareArchive(CatalogueSession &session, const char *path);
// The end record's offset, or one of the values below when none is found. A volume that
// begins with central headers gives kVolumeStartsWithDirectory unless it holds the end record
// too; skipStartTest leaves that test out.
inline constexpr int64_t kEndRecordNotFound = -1;
inline constexpr int64_t kEndRecordNotOnThisDisk = -2;  // removable drive: ask for the last disk
inline constexpr int64_t kVolumeStartsWithDirectory = -3;
inline constexpr int64_t kNoMemoryForTail = -4;
int64_t findEndOfCentralDir(CatalogueSession &session, bool skipStartTest);
int32_t loadEndOfCentralDir(CatalogueSession &session, bool skipStartTest);

}  // namespace archive
