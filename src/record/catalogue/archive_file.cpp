// Opening the archive, noticing a changed one, and locating its end-of-central-directory
// record, on fixed drives through the stream and on removable ones from one read of the tail.
#include "record/catalogue/archive_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/constant_init.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/text.h"
#include "punzip.h"
#include "record/catalogue/catalogue.h"
#include "record/catalogue/fault_points.h"
#include "record/catalogue/volume_set.h"
#include "record/report/message_display.h"

namespace archive {

// Constant-initialised, so that the load-time reset can run before any dynamic initialiser.
PUNZIP_CONSTINIT ArchiveState archiveState;

namespace {

// The end record lies at most 22 + 65535 bytes before the end; the search reads a little
// more so that its windows can overlap.
constexpr int64_t kTailLimit = 65571;

// Whether the cached catalogue was completed for the archive now named and found.
bool cacheIsCurrent() {
    const ArchiveState &a = archiveState;
    const CatalogueState &c = catalogue;
#if defined(_WIN32)
    // File names ignore case here: the name in any letter case, with the same size and the
    // same modification time as the file system keeps it (to 100 ns), so that an archive
    // rewritten within the same second at the same size is not read through the old
    // catalogue's offsets.
    return platform::equalIgnoringCase(c.catalogueName, a.archiveName) &&
           c.catalogueStat.size == a.archiveStat.size &&
           c.catalogueStat.mtimeSeconds == a.archiveStat.mtimeSeconds &&
           c.catalogueStat.mtimeNanoseconds == a.archiveStat.mtimeNanoseconds;
#else
    // The name as spelled (case counts), and the same file: device, inode, size and the
    // modification time to the nanosecond, so that a file rewritten or moved into place
    // within the same second is still noticed.
    return c.catalogueName == a.archiveName && c.catalogueStat == a.archiveStat;
#endif
}

}  // namespace

bool stampOfPath(const std::string &path, FileStamp &stamp) {
    platform::FileInfo info;
    if (!platform::statPath(path, info)) return false;
    stamp.size = info.size;
    stamp.mtimeSeconds = info.mtimeSeconds;
    stamp.mtimeNanoseconds = info.mtimeNanoseconds;
    stamp.device = info.device;
    stamp.inode = info.inode;
    return true;
}

VolumeSet volumeSet() {
    const ArchiveState &a = archiveState;
    VolumeSet set;
    set.path = a.archiveName;
    set.multiVolume = a.multiVolume;
    set.lastDisk = a.endOfCentralDir.thisDisk == kBuiltEndRecordDisk
                       ? -1
                       : int32_t(a.endOfCentralDir.thisDisk);
    set.currentDisk = a.currentDisk;
    return set;
}

int32_t statArchive() {
    ArchiveState &a = archiveState;
    a.archiveSize = 0;
    a.archiveStat = FileStamp{};
    if (!stampOfPath(a.archiveName, a.archiveStat)) return UZ_FILE_NOT_FOUND;
    if (a.archiveStat.size == 0) return UZ_FILE_NOT_FOUND;
    a.archiveSize = static_cast<int64_t>(a.archiveStat.size);
    return UZ_OK;
}

std::FILE *openArchive() {
    closeArchive();
    ArchiveState &a = archiveState;
    a.archiveStream = platform::openReadStream(a.archiveName);
    if (a.archiveStream != nullptr) {
        a.streamName = a.archiveName;
        a.streamStat = a.archiveStat;
    }
    return a.archiveStream;
}

void closeArchive() {
    ArchiveState &a = archiveState;
    if (a.archiveStream != nullptr) {
        std::fclose(a.archiveStream);
        a.archiveStream = nullptr;
    }
    a.streamName.clear();
    a.streamStat = FileStamp{};
}

namespace {

// Whether the stream still open may serve the next step of the call.
bool streamServesStep() {
    const ArchiveState &a = archiveState;
    return a.callInProgress && !a.multiVolume && a.archiveStream != nullptr &&
           !a.archiveName.empty() && a.streamName == a.archiveName && a.streamStat == a.archiveStat;
}

}  // namespace

std::FILE *useArchive() {
    if (!streamServesStep()) return openArchive();
    std::clearerr(archiveState.archiveStream);
    return archiveState.archiveStream;
}

void endArchiveStep() {
    const ArchiveState &a = archiveState;
    if (a.callInProgress && !a.multiVolume && a.archiveStream != nullptr) return;
    closeArchive();
}

int32_t readArchiveByte() {
    if (archiveState.archiveStream == nullptr) return -1;
    int c = std::fgetc(archiveState.archiveStream);
    return c == EOF ? -1 : c;
}

bool seekArchive(int64_t offset) {
    if (archiveState.archiveStream == nullptr || offset < 0) return false;
#if defined(_WIN32)
    // A long has 32 bits there: offsets past 2 GiB need the 64-bit call.
    return _fseeki64(archiveState.archiveStream, offset, SEEK_SET) == 0;
#else
    return std::fseek(archiveState.archiveStream, static_cast<long>(offset), SEEK_SET) == 0;
#endif
}

size_t readArchiveBytes(void *buffer, size_t count) {
    if (archiveState.archiveStream == nullptr || count == 0) return 0;
    return std::fread(buffer, 1, count, archiveState.archiveStream);
}

int64_t tellArchive() {
    if (archiveState.archiveStream == nullptr) return -1;
#if defined(_WIN32)
    return static_cast<int64_t>(_ftelli64(archiveState.archiveStream));
#else
    return static_cast<int64_t>(std::ftell(archiveState.archiveStream));
#endif
}

int32_t prepareArchive(const char *path) {
    ArchiveState &a = archiveState;
    CatalogueState &c = catalogue;
    if (a.archiveHeld) return UZ_OK;
    // A path that does not fit is refused, never cut into the name of another file.
    if (path == nullptr || std::strlen(path) >= kArchiveNameSize) {
        a.archiveName.clear();
        return UZ_SYNTAX_ERROR;
    }
    a.archiveName = path;
    if (statArchive() != UZ_OK) return UZ_FILE_NOT_FOUND;
    // A multi-volume set is the same set whichever of its disks is in the drive.
    if (a.multiVolume) c.catalogueStat = a.archiveStat;
    if (!cacheIsCurrent()) {
        a.eocdLoaded = false;
        freeCatalogue();
        c.catalogueValid = false;
        c.catalogueCursor = 0;
        c.catalogueName.clear();
        c.catalogueStat = FileStamp{};
    }
    return UZ_OK;
}

namespace {

// The end record to take where the search found one at `found`: another may lie in the same
// tail (a comment can hold a record's bytes, and so can bytes after the archive), and then the
// one chosen is the reader's choice (chooseEndRecord), so that both interfaces read the same
// archive from one file. `tail` holds the file's bytes from `tailStart` to its end. Without a
// whole record signature there, `found` stands.
int64_t preferredEndRecord(const uint8_t *tail, size_t length, int64_t tailStart, int64_t found) {
    const size_t searched = std::min(length, kEndRecordTail);
    const int64_t start = tailStart + int64_t(length - searched);
    const int64_t chosen = chooseEndRecord(tail + (length - searched), searched, uint64_t(start),
                                           uint64_t(archiveState.archiveSize));
    return chosen >= 0 ? chosen : found;
}

// The same with the tail read from the stream (once, after the windows found a record).
int64_t preferredThroughStream(int64_t found) {
    const int64_t size = archiveState.archiveSize;
    const int64_t length = std::min<int64_t>(size, int64_t(kEndRecordTail));
    try {
        std::vector<uint8_t> tail(static_cast<size_t>(length));
        if (!seekArchive(size - length) || readArchiveBytes(tail.data(), tail.size()) != tail.size())
            return found;
        return preferredEndRecord(tail.data(), tail.size(), size - length, found);
    } catch (const std::bad_alloc &) {
        return found;
    }
}

// The fixed-drive search: windows of 18 bytes (20 with the overlap) from the end backwards,
// one seek each, through the buffered stream.
int64_t searchThroughStream() {
    const int64_t size = archiveState.archiveSize;
    int64_t step = 18;
    int skip = 2;
    int64_t pos = size - 18;
    while (pos >= 0 && step <= kTailLimit) {
        if (!seekArchive(pos)) return kEndRecordNotFound;
        int32_t b0 = readArchiveByte();
        int32_t b1 = readArchiveByte();
        for (int i = 0; i < 18 - skip; ++i) {
            int32_t b2 = readArchiveByte();
            if (b0 == 0x50 && b1 == 0x4B) {
                if (b2 == 0x01 || b2 == 0x03) return kEndRecordNotFound;
                if (b2 == 0x05) return preferredThroughStream(tellArchive() - 3);
            }
            b0 = b1;
            b1 = b2;
        }
        if (pos <= 0) return kEndRecordNotFound;
        step += 18;
        pos = std::max<int64_t>(size - step, 0);
        skip = 0;
    }
    return kEndRecordNotFound;
}

// The removable-drive search: one read of the tail, then the same windows in memory.
int64_t searchInTail() {
    const int64_t size = archiveState.archiveSize;
    const int64_t len = size < kTailLimit ? size : kTailLimit;
    if (!seekArchive(size - len)) return kEndRecordNotFound;
    std::vector<uint8_t> block;
    try {
        if (allocationFails(Allocation::TailBlock)) throw std::bad_alloc();
        block.resize(static_cast<size_t>(len));
    } catch (const std::bad_alloc &) {
        return kNoMemoryForTail;
    }
    if (readArchiveBytes(block.data(), block.size()) != block.size()) return kEndRecordNotFound;
    int64_t step = size == 22 ? 22 : 18;
    int skip = 2;
    int64_t pos = len - step;
    while (pos >= 0 && step <= len) {
        int32_t b0 = block[size_t(pos)];
        int32_t b1 = block[size_t(pos) + 1];
        size_t at = size_t(pos) + 2;
        for (int i = 0; i < 18 - skip && at < block.size(); ++i, ++at) {
            int32_t b2 = block[at];
            if (b0 == 0x50 && b1 == 0x4B) {
                if (b2 == 0x01 || b2 == 0x03) return kEndRecordNotOnThisDisk;
                if (b2 == 0x05)
                    return preferredEndRecord(block.data(), block.size(), size - len,
                                              (size - len) + int64_t(at) - 2);
            }
            b0 = b1;
            b1 = b2;
        }
        if (pos <= 0) return kEndRecordNotFound;
        step += 18;
        pos = std::max<int64_t>(len - step, 0);
        skip = 0;
    }
    return kEndRecordNotOnThisDisk;
}


// The strategy follows the drive: the tail read into memory on a removable one, the stream
// scanned otherwise.
int64_t searchForEndRecord() {
    if (platform::isRemovableDrive(platform::driveOfPath(archiveState.archiveName.c_str())))
        return searchInTail();
    return searchThroughStream();
}

}  // namespace

int64_t findEndOfCentralDir(bool skipStartTest) {
    if (!skipStartTest) {
        if (!seekArchive(0)) return kEndRecordNotFound;
        int32_t s0 = readArchiveByte();
        int32_t s1 = readArchiveByte();
        int32_t s2 = readArchiveByte();
        int32_t s3 = readArchiveByte();
        if (s0 == 0x50 && s1 == 0x4B && s2 == 0x01 && s3 == 0x02) {
            // A volume that begins with central headers. When it also holds the end record it
            // is the last disk of a set whose directory runs onto it (or starts right at its
            // beginning): its record says where the directory starts, and reading the headers
            // found here as the whole directory would either miss the earlier ones or ask for
            // a disk after the last.
            const int64_t found = searchForEndRecord();
            return found >= 0 ? found : kVolumeStartsWithDirectory;
        }
    }
    return searchForEndRecord();
}

int32_t loadEndOfCentralDir(bool skipStartTest) {
    ArchiveState &a = archiveState;
    if (a.eocdLoaded) return UZ_OK;
    a.multiVolume = false;
    a.currentDisk = 0;
    int64_t found = findEndOfCentralDir(skipStartTest);
    if (found == kVolumeStartsWithDirectory) {
        // The volume begins with central headers: the directory is read from its start and
        // the record stands in for the end record this disk lacks.
        EndOfCentralDir &r = a.endOfCentralDir;
        r.thisDisk = kBuiltEndRecordDisk;
        r.cdDisk = 0;
        r.entriesOnDisk = 0;
        r.totalEntries = kBuiltEndRecordEntries;
        r.cdSize = 0;
        r.cdOffset = 0;
        r.commentLength = 0;
        a.eocdLoaded = true;
        a.multiVolume = true;
        a.currentDisk = 0;
        return nextCatalogueItem();
    }
    // The last disk is asked for again while the disk in the drive is not it, but not
    // without end: after kDiskTries disks in a row the end record counts as not found.
    for (int32_t tries = 0; found == kEndRecordNotOnThisDisk; ++tries) {
        closeArchive();
        if (tries == kDiskTries) return UZ_BAD_STRUCTURE;
        const int32_t answer =
            report::displayMessage(report::kKindDiskPrompt, UZ_MB_OKCANCEL, 0, -1, nullptr);
        if (answer != UZ_ID_OK) return UZ_USER_CANCELLED;
        if (statArchive() == UZ_OK && openArchive() != nullptr)
            found = findEndOfCentralDir(true);
    }
    if (found == kNoMemoryForTail) return UZ_NO_MEMORY2;
    if (found < 0) return UZ_BAD_STRUCTURE;
    uint8_t body[kEndRecordBodySize];
    if (!seekArchive(found + 4) || readArchiveBytes(body, sizeof body) != sizeof body)
        return UZ_BAD_STRUCTURE;
    a.endOfCentralDir = parseEndOfCentralDir(body);
    a.eocdLoaded = true;
    if (a.endOfCentralDir.thisDisk != 0) {
        a.multiVolume = true;
        a.currentDisk = a.endOfCentralDir.thisDisk;
    }
    return UZ_OK;
}

}  // namespace archive
