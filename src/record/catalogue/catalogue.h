// The in-memory copy of the central directory, kept across calls while the archive is
// unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/records.h"
#include "record/catalogue/archive_file.h"

namespace archive {

struct CatalogueSession;  // catalogue_session.h

struct CatalogueState {
    std::vector<uint8_t> catalogueRecords;    // records back to back
    std::vector<uint32_t> catalogueOffsets;   // totalEntries + 1 offsets
    bool recordsAllocated = false;
    bool offsetsAllocated = false;
    int32_t catalogueBytes = 0;
    bool catalogueValid = false;
    // The directory goes on past the headers that the end record counts: another central
    // header follows the last one read. The walk hands out only the counted items; a
    // selection of "every matching item" refuses such an archive rather than leave items out.
    bool headersBeyondCount = false;
    int32_t catalogueCursor = 0;
    std::string catalogueName;
    FileStamp catalogueStat;
    CentralHeader currentHeader;
    // The current item's name in full: a name of any length is kept whole (never cut into
    // another item's name); ZINFOSTRUCT.szFileName holds the 127-character display copy.
    std::string itemName;
    // How often the central directory was read from its first header (a build), and how many
    // central headers were read in all: the cache and the fetch by index are measured by them.
    uint32_t directoryBuilds = 0;
    uint64_t headersRead = 0;
    uint64_t recordsLoaded = 0;  // records copied out by loadItemHeader
    // Where each item's bytes lie, [local header, end of data), sorted by disk and start, with
    // the furthest end among the items up to each place on its disk: made from the records
    // the first time an item's data is about to be read, and kept with them.
    struct ItemSpan {
        uint32_t disk = 0;
        uint64_t start = 0;
        uint64_t end = 0;
        int32_t index = 0;
    };
    struct Reach {
        uint64_t end = 0;
        int32_t index = 0;  // the item that reaches it
    };
    std::vector<ItemSpan> itemSpans;
    std::vector<Reach> reachThrough;  // one per itemSpans place
    std::vector<int32_t> placeOfItem;  // each item's place in itemSpans
    bool spansBuilt = false;
};

bool allocCatalogue(CatalogueSession &session);
bool freeCatalogue(CatalogueSession &session);
// The count of central headers read into the catalogue (0 when none could be), or
// kDirectoryUnreadable when a header's data cannot be read or held.
inline constexpr int32_t kDirectoryUnreadable = -1;
int32_t readCentralDirectory(CatalogueSession &session, bool first);
int32_t nextCatalogueItem(CatalogueSession &session);
bool loadItemHeader(CatalogueSession &session, int32_t index);
void loadItemName(CatalogueSession &session, int32_t index);
// Item `index`'s name as loadItemName gives it, leaving the current item as it is.
std::string itemNameAt(CatalogueSession &session, int32_t index);
// The current item's name from `count` bytes read from the stream, or given, by the rules
// of the catalogue's names.
void readItemName(CatalogueSession &session, uint32_t count);
void setItemName(CatalogueSession &session, const uint8_t *bytes, size_t count);

// What the bytes [start, end) of the current item (the one loadItemHeader read last, whose
// local header starts at `start`) meet besides its own: another item's local header and
// data, or the central directory. Another item is taken to span at least its local header's
// fixed part and its compressed size, so that items laid end to end never meet, whatever
// their local names and extra fields hold; the directory is met only by an item that ends
// within the file. Offsets count on the item's disk in a spanned set.
struct ItemOverlap {
    enum class With : uint8_t { kNothing, kItem, kDirectory };
    With with = With::kNothing;
    int32_t index = -1;  // the other item (kItem)
};
ItemOverlap findItemOverlap(CatalogueSession &session, uint64_t start, uint64_t end);

}  // namespace archive
