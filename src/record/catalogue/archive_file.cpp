// Opening the archive, noticing a changed one, and locating its end-of-central-directory
// record (the search itself is the reader's record reading, through directory_reading).
#include "record/catalogue/archive_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/text.h"
#include "punzip.h"
#include "record/catalogue/catalogue.h"
#include "record/catalogue/catalogue_session.h"
#include "record/catalogue/directory_reading.h"
#include "record/catalogue/volume_set.h"
#include "record/report/message_display.h"

namespace archive {

// Constant-initialised, so that the load-time reset can run before any dynamic initialiser.

namespace {

// Whether the cached catalogue was completed for the archive now named and found.
bool cacheIsCurrent(CatalogueSession &session) {
    const ArchiveState &a = session.archiveState;
    const CatalogueState &c = session.catalogue;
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

VolumeSet volumeSet(CatalogueSession &session) {
    const ArchiveState &a = session.archiveState;
    VolumeSet set;
    set.path = a.archiveName;
    set.multiVolume = a.multiVolume;
    set.lastDisk = a.endOfCentralDir.thisDisk == kBuiltEndRecordDisk
                       ? -1
                       : int32_t(a.endOfCentralDir.thisDisk);
    set.currentDisk = a.currentDisk;
    return set;
}

int32_t statArchive(CatalogueSession &session) {
    ArchiveState &a = session.archiveState;
    a.archiveSize = 0;
    a.archiveStat = FileStamp{};
    if (!stampOfPath(a.archiveName, a.archiveStat)) return UZ_FILE_NOT_FOUND;
    if (a.archiveStat.size == 0) return UZ_FILE_NOT_FOUND;
    a.archiveSize = static_cast<int64_t>(a.archiveStat.size);
    return UZ_OK;
}

std::FILE *openArchive(CatalogueSession &session) {
    closeArchive(session);
    ArchiveState &a = session.archiveState;
    a.archiveStream = platform::openReadStream(a.archiveName);
    if (a.archiveStream != nullptr) {
        a.streamName = a.archiveName;
        a.streamStat = a.archiveStat;
    }
    return a.archiveStream;
}

void closeArchive(CatalogueSession &session) {
    ArchiveState &a = session.archiveState;
    if (a.archiveStream != nullptr) {
        std::fclose(a.archiveStream);
        a.archiveStream = nullptr;
    }
    a.streamName.clear();
    a.streamStat = FileStamp{};
}

namespace {

// Whether the stream still open may serve the next step of the call.
bool streamServesStep(CatalogueSession &session) {
    const ArchiveState &a = session.archiveState;
    return a.callInProgress && !a.multiVolume && a.archiveStream != nullptr &&
           !a.archiveName.empty() && a.streamName == a.archiveName && a.streamStat == a.archiveStat;
}

}  // namespace

std::FILE *useArchive(CatalogueSession &session) {
    if (!streamServesStep(session)) return openArchive(session);
    std::clearerr(session.archiveState.archiveStream);
    return session.archiveState.archiveStream;
}

void endArchiveStep(CatalogueSession &session) {
    const ArchiveState &a = session.archiveState;
    if (a.callInProgress && !a.multiVolume && a.archiveStream != nullptr) return;
    closeArchive(session);
}

int32_t readArchiveByte(CatalogueSession &session) {
    if (session.archiveState.archiveStream == nullptr) return -1;
    int c = std::fgetc(session.archiveState.archiveStream);
    return c == EOF ? -1 : c;
}

bool seekArchive(CatalogueSession &session, int64_t offset) {
    if (session.archiveState.archiveStream == nullptr || offset < 0) return false;
#if defined(_WIN32)
    // A long has 32 bits there: offsets past 2 GiB need the 64-bit call.
    return _fseeki64(session.archiveState.archiveStream, offset, SEEK_SET) == 0;
#else
    return std::fseek(session.archiveState.archiveStream, static_cast<long>(offset), SEEK_SET) == 0;
#endif
}

size_t readArchiveBytes(CatalogueSession &session, void *buffer, size_t count) {
    if (session.archiveState.archiveStream == nullptr || count == 0) return 0;
    return std::fread(buffer, 1, count, session.archiveState.archiveStream);
}

int64_t tellArchive(CatalogueSession &session) {
    if (session.archiveState.archiveStream == nullptr) return -1;
#if defined(_WIN32)
    return static_cast<int64_t>(_ftelli64(session.archiveState.archiveStream));
#else
    return static_cast<int64_t>(std::ftell(session.archiveState.archiveStream));
#endif
}

int32_t prepareArchive(CatalogueSession &session, const char *path) {
    ArchiveState &a = session.archiveState;
    CatalogueState &c = session.catalogue;
    if (a.archiveHeld) return UZ_OK;
    // A path that does not fit is refused, never cut into the name of another file.
    if (path == nullptr || std::strlen(path) >= kArchiveNameSize) {
        a.archiveName.clear();
        return UZ_SYNTAX_ERROR;
    }
    a.archiveName = path;
    if (statArchive(session) != UZ_OK) return UZ_FILE_NOT_FOUND;
    // A multi-volume set is the same set whichever of its disks is in the drive.
    if (a.multiVolume) c.catalogueStat = a.archiveStat;
    if (!cacheIsCurrent(session)) {
        a.eocdLoaded = false;
        freeCatalogue(session);
        c.catalogueValid = false;
        c.catalogueCursor = 0;
        c.catalogueName.clear();
        c.catalogueStat = FileStamp{};
    }
    return UZ_OK;
}

int64_t findEndOfCentralDir(CatalogueSession &session, bool skipStartTest) {
    // The search follows the drive: the tail read into memory on a removable one, the windows
    // read one by one otherwise (the reader's record reading does both).
    if (session.archiveState.archiveStream == nullptr) return kEndRecordNotFound;
    const bool removable =
        platform::isRemovableDrive(platform::driveOfPath(session.archiveState.archiveName.c_str()));
    return searchEndRecordOf(session.archiveState.archiveName, removable, skipStartTest);
}

int32_t loadEndOfCentralDir(CatalogueSession &session, bool skipStartTest) {
    ArchiveState &a = session.archiveState;
    if (a.eocdLoaded) return UZ_OK;
    a.multiVolume = false;
    a.currentDisk = 0;
    int64_t found = findEndOfCentralDir(session, skipStartTest);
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
        return nextCatalogueItem(session);
    }
    // The last disk is asked for again while the disk in the drive is not it, but not
    // without end: after kDiskTries disks in a row the end record counts as not found.
    for (int32_t tries = 0; found == kEndRecordNotOnThisDisk; ++tries) {
        closeArchive(session);
        if (tries == kDiskTries) return UZ_BAD_STRUCTURE;
        const int32_t answer = report::displayMessage(session, report::kKindDiskPrompt,
                                                      UZ_MB_OKCANCEL, 0, -1, nullptr);
        if (answer != UZ_ID_OK) return UZ_USER_CANCELLED;
        if (statArchive(session) == UZ_OK && openArchive(session) != nullptr)
            found = findEndOfCentralDir(session, true);
    }
    if (found == kNoMemoryForTail) return UZ_NO_MEMORY2;
    if (found < 0) return UZ_BAD_STRUCTURE;
    uint8_t body[kEndRecordBodySize];
    if (!seekArchive(session, found + 4) ||
        readArchiveBytes(session, body, sizeof body) != sizeof body)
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
