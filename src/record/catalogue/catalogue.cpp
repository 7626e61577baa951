// The catalogue: the central directory held in memory, one record per item back to back,
// found by offset, built once and handed out item by item.
#include "record/catalogue/catalogue.h"
#include "record/catalogue/catalogue_session.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "punzip.h"
#include "record/catalogue/directory_reading.h"
#include "record/catalogue/fault_points.h"
#include "record/catalogue/volume_set.h"
#include "record/report/message_display.h"

namespace archive {

// Constant-initialised, so that the load-time reset can run before any dynamic initialiser.

namespace {

void showReadError(CatalogueSession &session) {
    report::displayMessage(session, report::kKindReadError, UZ_MB_OK, 0, 0, nullptr);
}
void showOpenError(CatalogueSession &session) {
    report::displayMessage(session, report::kKindOpenError, UZ_MB_OK, 0, 0, nullptr);
}

// The catalogue now holds the whole directory of the archive in hand.
void completeCatalogue(CatalogueSession &session) {
    CatalogueState &c = session.catalogue;
    c.catalogueCursor = 0;
    c.catalogueValid = true;
    c.catalogueName = session.archiveState.archiveName;
    c.catalogueStat = FileStamp{};
    stampOfPath(session.archiveState.archiveName, c.catalogueStat);
    // A set keeps the name-only rule: the stamp of whichever disk is in the drive counts.
    if (session.archiveState.multiVolume) c.catalogueStat = session.archiveState.archiveStat;
}

// Appends one name byte by the catalogue's rules: zero bytes add nothing, and the dots of a
// volume label item are left out.
void appendNameByte(std::string &name, uint8_t byte, bool volumeLabel) {
    if (byte == 0) return;
    if (volumeLabel && byte == '.') return;
    name.push_back(static_cast<char>(byte));
}

bool isVolumeLabel(const CentralHeader &h) { return (h.externalAttributes & kAttrVolumeLabel) != 0; }

// Whether the stream, just past the last header read, goes on with another central header.
bool centralHeaderFollows(CatalogueSession &session) {
    uint8_t signature[4];
    if (readArchiveBytes(session, signature, sizeof signature) != sizeof signature) return false;
    const uint32_t value = uint32_t(signature[0]) | uint32_t(signature[1]) << 8 |
                           uint32_t(signature[2]) << 16 | uint32_t(signature[3]) << 24;
    return value == kCentralHeaderSignature;
}

// Volume-by-volume reading: the directory starts on another disk than the one in hand.
int32_t readVolumeByVolume(CatalogueSession &session) {
    ArchiveState &a = session.archiveState;
    CatalogueState &c = session.catalogue;
    EndOfCentralDir &r = a.endOfCentralDir;
    const bool numbered = r.thisDisk != kBuiltEndRecordDisk;
    int32_t disk = r.cdDisk;
    int64_t sum = 0;
    bool first = true;
    c.catalogueCursor = 0;
    int32_t failures = 0;  // in a row, on this disk
    for (;;) {
        closeArchive(session);
        // A disk that cannot be opened or read is not asked for without end.
        if (failures == kDiskTries) return UZ_BAD_STRUCTURE;
        // Without a number of volumes, the first disk is the one in the drive already.
        const bool prompted = numbered || disk != 0;
        if (prompted) {
            // The directory cannot go on past the last disk of a numbered set.
            if (numbered && disk > int32_t(r.thisDisk)) {
                showReadError(session);
                return UZ_BAD_STRUCTURE;
            }
            int32_t answer = numbered
                                 ? report::displayMessage(session, report::kKindDiskOfTotalPrompt,
                                                          UZ_MB_OKCANCEL, disk + 1,
                                                          int32_t(r.thisDisk) + 1, nullptr)
                                 : report::displayMessage(session, report::kKindDiskPrompt,
                                                          UZ_MB_OKCANCEL, disk + 1, 0, nullptr);
            if (answer != UZ_ID_OK) return UZ_BAD_STRUCTURE;
        }
        if (openArchive(session) == nullptr) {
            showOpenError(session);
            if (!prompted) return UZ_BAD_STRUCTURE;
            ++failures;
            continue;
        }
        a.currentDisk = disk;
        int32_t count = readCentralDirectory(session, first);
        if (count < 1) {
            showReadError(session);
            if (!prompted) return UZ_BAD_STRUCTURE;
            ++failures;
            continue;
        }
        sum += count;
        first = false;
        if (sum < int64_t(r.totalEntries)) {
            ++disk;
            failures = 0;
            continue;
        }
        if (!numbered) r.totalEntries = static_cast<uint16_t>(sum);
        completeCatalogue(session);
        return UZ_OK;  // the stream stays open on this disk
    }
}

// The disk an item's offsets count on: its own in a spanned set, the one file's otherwise
// (whatever a single archive's headers say).
uint32_t diskOf(CatalogueSession &session, const CentralHeader &h) {
    return session.archiveState.multiVolume ? uint32_t(h.diskNumberStart) : 0;
}

// The items' spans from the records in hand, sorted, with the reach before each place.
void buildItemSpans(CatalogueSession &session) {
    CatalogueState &c = session.catalogue;
    c.itemSpans.clear();
    c.placeOfItem.clear();
    c.reachThrough.clear();
    const size_t items =
        std::min<size_t>(session.archiveState.endOfCentralDir.totalEntries,
                         c.catalogueOffsets.empty() ? 0 : c.catalogueOffsets.size() - 1);
    c.itemSpans.reserve(items);
    for (size_t i = 0; i < items; ++i) {
        const size_t at = c.catalogueOffsets[i];
        if (at + kCentralHeaderSize > c.catalogueRecords.size()) break;
        const CentralHeader h = parseCentralHeader(c.catalogueRecords.data() + at);
        const uint64_t start = h.localHeaderOffset;
        c.itemSpans.push_back(
            {diskOf(session, h), start, start + kLocalHeaderSize + h.compressedSize, int32_t(i)});
    }
    std::sort(c.itemSpans.begin(), c.itemSpans.end(),
              [](const CatalogueState::ItemSpan &a, const CatalogueState::ItemSpan &b) {
                  if (a.disk != b.disk) return a.disk < b.disk;
                  return a.start != b.start ? a.start < b.start : a.index < b.index;
              });
    c.placeOfItem.assign(items, -1);
    for (size_t k = 0; k < c.itemSpans.size(); ++k)
        c.placeOfItem[size_t(c.itemSpans[k].index)] = int32_t(k);
    c.reachThrough.resize(c.itemSpans.size());
    CatalogueState::Reach reach;
    for (size_t k = 0; k < c.itemSpans.size(); ++k) {
        if (k > 0 && c.itemSpans[k].disk != c.itemSpans[k - 1].disk) reach = {};
        if (c.itemSpans[k].end > reach.end) reach = {c.itemSpans[k].end, c.itemSpans[k].index};
        c.reachThrough[k] = reach;
    }
    c.spansBuilt = true;
}

}  // namespace

ItemOverlap findItemOverlap(CatalogueSession &session, uint64_t start, uint64_t end) {
    CatalogueState &c = session.catalogue;
    if (!c.spansBuilt) buildItemSpans(session);
    const uint32_t disk = diskOf(session, c.currentHeader);
    const int32_t self = c.catalogueCursor - 1;
    using Span = CatalogueState::ItemSpan;
    // The first place at or past this item's start: found from the item's own place, or
    // searched for when the item is not the one the cursor says.
    const auto sameStart = [&](const Span &span) { return span.disk == disk && span.start == start; };
    auto first = c.itemSpans.end();
    if (self >= 0 && size_t(self) < c.placeOfItem.size() && c.placeOfItem[size_t(self)] >= 0 &&
        sameStart(c.itemSpans[size_t(c.placeOfItem[size_t(self)])])) {
        first = c.itemSpans.begin() + c.placeOfItem[size_t(self)];
        // Another item with the same start sorts just before it.
        if (first != c.itemSpans.begin() && sameStart(*(first - 1)))
            return {ItemOverlap::With::kItem, (first - 1)->index};
    } else {
        first = std::lower_bound(
            c.itemSpans.begin(), c.itemSpans.end(), std::make_pair(disk, start),
            [](const Span &span, const std::pair<uint32_t, uint64_t> &place) {
                return span.disk != place.first ? span.disk < place.first
                                                : span.start < place.second;
            });
    }
    // An item that starts before this one on its disk and reaches into it.
    const size_t place = size_t(first - c.itemSpans.begin());
    if (place > 0 && c.itemSpans[place - 1].disk == disk && c.reachThrough[place - 1].end > start)
        return {ItemOverlap::With::kItem, c.reachThrough[place - 1].index};
    // Items that start within it. This item's own entry is among them: a second one meets it
    // (one other alone does too, unless it starts where this one does, which is this item's
    // own entry seen under another cursor).
    size_t within = 0;
    const Span *other = nullptr;
    for (auto it = first; it != c.itemSpans.end() && it->disk == disk && it->start < end; ++it) {
        ++within;
        if (other == nullptr && it->index != self) other = &*it;
        if (within > 1 && other != nullptr) break;
    }
    if (other != nullptr && (within > 1 || other->start != start))
        return {ItemOverlap::With::kItem, other->index};
    // The directory, on the disk where it starts (one read from a volume's start, for want
    // of an end record, has no known place). An item that runs on past the end of the file
    // is one cut short, not one made of the directory's bytes: its decoder tells the bad data.
    const EndOfCentralDir &r = session.archiveState.endOfCentralDir;
    const uint32_t directoryDisk = session.archiveState.multiVolume ? uint32_t(r.cdDisk) : 0;
    if (r.thisDisk != kBuiltEndRecordDisk && disk == directoryDisk &&
        end <= uint64_t(std::max<int64_t>(session.archiveState.archiveSize, 0))) {
        const uint64_t directory = r.cdOffset;
        if (start < directory + uint64_t(c.catalogueBytes) && end > directory)
            return {ItemOverlap::With::kDirectory, -1};
    }
    return {};
}

bool allocCatalogue(CatalogueSession &session) {
    CatalogueState &c = session.catalogue;
    if (c.recordsAllocated || c.offsetsAllocated) {
        freeCatalogue(session);
        if (c.recordsAllocated || c.offsetsAllocated) return false;
    }
    try {
        if (allocationFails(Allocation::CatalogueRecords)) throw std::bad_alloc();
        c.catalogueRecords.clear();
        c.catalogueRecords.reserve(kCentralHeaderSize);
        c.recordsAllocated = true;
        if (allocationFails(Allocation::CatalogueOffsets)) throw std::bad_alloc();
        // The first record's start; the others are added as the records are read.
        c.catalogueOffsets.reserve(size_t(session.archiveState.endOfCentralDir.totalEntries) + 1);
        c.catalogueOffsets.assign(1, 0);
        c.offsetsAllocated = true;
    } catch (const std::bad_alloc &) {
        std::vector<uint8_t>().swap(c.catalogueRecords);
        std::vector<uint32_t>().swap(c.catalogueOffsets);
        c.recordsAllocated = false;
        c.offsetsAllocated = false;
        return false;
    }
    c.catalogueBytes = 0;
    return true;
}

bool freeCatalogue(CatalogueSession &session) {
    CatalogueState &c = session.catalogue;
    std::vector<uint8_t>().swap(c.catalogueRecords);
    std::vector<uint32_t>().swap(c.catalogueOffsets);
    c.recordsAllocated = false;
    c.offsetsAllocated = false;
    c.catalogueBytes = 0;
    c.catalogueValid = false;
    c.headersBeyondCount = false;
    c.catalogueName.clear();
    c.catalogueStat = FileStamp{};
    std::vector<CatalogueState::ItemSpan>().swap(c.itemSpans);
    std::vector<CatalogueState::Reach>().swap(c.reachThrough);
    std::vector<int32_t>().swap(c.placeOfItem);
    c.spansBuilt = false;
    return true;
}

int32_t readCentralDirectory(CatalogueSession &session, bool first) {
    ArchiveState &a = session.archiveState;
    CatalogueState &c = session.catalogue;
    EndOfCentralDir &r = a.endOfCentralDir;
    const uint64_t from = first ? r.cdOffset : 0;
    if (first) {
        if (!seekArchive(session, r.cdOffset)) return 0;
        if (!freeCatalogue(session) || !allocCatalogue(session)) return 0;
        c.catalogueValid = false;
        c.catalogueName.clear();
        c.catalogueStat = FileStamp{};
        c.catalogueCursor = 0;
        ++c.directoryBuilds;
    } else {
        if (!seekArchive(session, 0)) return 0;
    }
    if (!c.recordsAllocated || !c.offsetsAllocated) return 0;
    // The reader reads the headers into the catalogue's blocks; the stream is left just past
    // the last one read, where the check for a header beyond the count looks.
    const DirectoryRecords read =
        readDirectoryRecords(a.archiveName, from, r.totalEntries, first, first ? r.cdSize : 0,
                             c.catalogueRecords, c.catalogueOffsets);
    c.headersRead += read.headersFound;
    c.catalogueBytes = int32_t(c.catalogueRecords.size());
    c.catalogueCursor = int32_t(c.catalogueOffsets.empty() ? 0 : c.catalogueOffsets.size() - 1);
    if (read.count == kDirectoryUnreadable) return kDirectoryUnreadable;
    // A volume that starts with central headers: they end where the members begin.
    if (read.endedAtLocalHeader && r.totalEntries == kBuiltEndRecordEntries) r.totalEntries = 0;
    seekArchive(session, int64_t(read.next));
    return read.count;
}

int32_t nextCatalogueItem(CatalogueSession &session) {
    ArchiveState &a = session.archiveState;
    CatalogueState &c = session.catalogue;
    if (!c.catalogueValid) {
        // Without an end record nothing tells where the directory is.
        if (!a.eocdLoaded) {
            showReadError(session);
            return UZ_BAD_STRUCTURE;
        }
        const EndOfCentralDir &r = a.endOfCentralDir;
        if (r.cdDisk == r.thisDisk) {
            c.catalogueCursor = 0;
            int32_t count = readCentralDirectory(session, true);
            if (count != int32_t(r.totalEntries)) {
                showReadError(session);
                return UZ_BAD_STRUCTURE;
            }
            completeCatalogue(session);
            c.headersBeyondCount = centralHeaderFollows(session);
        } else {
            int32_t result = readVolumeByVolume(session);
            if (result != UZ_OK) return result;
        }
    }
    // Past the last item the walk ends with 2.
    const int32_t index = c.catalogueCursor;
    if (index < 0 || index >= int32_t(a.endOfCentralDir.totalEntries)) return UZ_UNEXPECTED_END;
    if (!loadItemHeader(session, index)) return UZ_BAD_STRUCTURE;
    loadItemName(session, index);
    ++c.catalogueCursor;
    return UZ_OK;
}

bool loadItemHeader(CatalogueSession &session, int32_t index) {
    CatalogueState &c = session.catalogue;
    if (!c.recordsAllocated || !c.offsetsAllocated) return false;
    if (index < 0 || size_t(index) + 1 >= c.catalogueOffsets.size()) return false;
    const size_t start = c.catalogueOffsets[size_t(index)];
    if (start + kCentralHeaderSize > c.catalogueRecords.size()) return false;
    c.currentHeader = parseCentralHeader(c.catalogueRecords.data() + start);
    ++c.recordsLoaded;
    return true;
}

void loadItemName(CatalogueSession &session, int32_t index) {
    CatalogueState &c = session.catalogue;
    c.itemName.clear();
    if (index < 0 || size_t(index) + 1 >= c.catalogueOffsets.size()) return;
    const size_t start = size_t(c.catalogueOffsets[size_t(index)]) + kCentralHeaderSize;
    if (start > c.catalogueRecords.size()) return;
    const size_t length =
        std::min<size_t>(c.currentHeader.nameLength, c.catalogueRecords.size() - start);
    const bool label = isVolumeLabel(c.currentHeader);
    c.itemName.reserve(length);
    for (size_t i = 0; i < length; ++i)
        appendNameByte(c.itemName, c.catalogueRecords[start + i], label);
}

std::string itemNameAt(CatalogueSession &session, int32_t index) {
    const CatalogueState &c = session.catalogue;
    std::string name;
    if (index < 0 || size_t(index) + 1 >= c.catalogueOffsets.size()) return name;
    const size_t at = c.catalogueOffsets[size_t(index)];
    if (at + kCentralHeaderSize > c.catalogueRecords.size()) return name;
    const CentralHeader h = parseCentralHeader(c.catalogueRecords.data() + at);
    const size_t start = at + kCentralHeaderSize;
    const size_t length = std::min<size_t>(h.nameLength, c.catalogueRecords.size() - start);
    const bool label = isVolumeLabel(h);
    for (size_t i = 0; i < length; ++i)
        appendNameByte(name, c.catalogueRecords[start + i], label);
    return name;
}

void setItemName(CatalogueSession &session, const uint8_t *bytes, size_t count) {
    CatalogueState &c = session.catalogue;
    c.itemName.clear();
    const bool label = isVolumeLabel(c.currentHeader);
    for (size_t i = 0; i < count; ++i) appendNameByte(c.itemName, bytes[i], label);
}

void readItemName(CatalogueSession &session, uint32_t count) {
    CatalogueState &c = session.catalogue;
    c.itemName.clear();
    const bool label = isVolumeLabel(c.currentHeader);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t byte = readArchiveByte(session);
        if (byte < 0) break;
        appendNameByte(c.itemName, uint8_t(byte), label);
    }
}

}  // namespace archive
