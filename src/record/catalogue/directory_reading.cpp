// The catalogue's reading through the core reader: each call opens the archive (the volume in
// the drive, for a set) for the reader's record reading, which reads by position beside the
// catalogue's stream; the catalogue's blocks are lent to the reader for the read and taken
// back, so that they are neither copied nor held twice.
#include "record/catalogue/directory_reading.h"

#include <utility>

#include "archive/records.h"
#include "archive/zip_reader.h"
#include "record/catalogue/archive_file.h"
#include "record/catalogue/catalogue.h"
#include "record/catalogue/fault_points.h"

namespace archive {
namespace {

bool growthAllowed() { return !allocationFails(Allocation::CatalogueGrowth); }

}  // namespace

int64_t searchEndRecordOf(const std::string &path, bool removable, bool skipStartTest) {
    ZipReader reader;
    if (reader.openRecordVolume(path) != ReadResult::kOk) return kEndRecordNotFound;
    if (removable && allocationFails(Allocation::TailBlock)) {
        // The tail block is the removable search's: without it the search gives up, and a
        // volume that begins with central headers is still told.
        uint8_t head[4];
        const bool directoryFirst = !skipStartTest &&
                                    reader.readAt(0, head, sizeof head) == int64_t(sizeof head) &&
                                    readLe32(head) == kCentralHeaderSignature;
        return directoryFirst ? kVolumeStartsWithDirectory : kNoMemoryForTail;
    }
    const RecordEnd end = reader.findRecordEnd(
        removable ? EndSearch::kRemovableDrive : EndSearch::kFixedDrive, skipStartTest);
    switch (end) {
    case RecordEnd::kFound:
    case RecordEnd::kCutShort: return int64_t(reader.recordEndOffset());
    case RecordEnd::kNotOnThisDisk: return kEndRecordNotOnThisDisk;
    case RecordEnd::kStartsWithDirectory: return kVolumeStartsWithDirectory;
    case RecordEnd::kNoMemory: return kNoMemoryForTail;
    case RecordEnd::kNotFound: break;
    }
    return kEndRecordNotFound;
}

DirectoryRecords readDirectoryRecords(const std::string &path, uint64_t offset, uint64_t total,
                                      bool fresh, uint64_t directorySize,
                                      std::vector<uint8_t> &records,
                                      std::vector<uint32_t> &starts) {
    DirectoryRecords out;
    out.next = offset;
    ZipReader reader;
    if (reader.openRecordVolume(path) != ReadResult::kOk) return out;
    reader.adoptRecords(std::move(records), std::move(starts));
    const RecordsRead read = reader.readRecords(offset, total, fresh, directorySize, growthAllowed);
    reader.releaseRecords(records, starts);
    out.count = read.count == kRecordsUnreadable ? kDirectoryUnreadable : int32_t(read.count);
    out.headersFound = read.headersFound;
    out.next = read.next;
    out.endedAtLocalHeader = read.endedAtLocalHeader;
    return out;
}

}  // namespace archive
