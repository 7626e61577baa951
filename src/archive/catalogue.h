// The in-memory copy of the central directory, kept across calls while the archive is
// unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/records.h"

namespace archive {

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
};
extern CatalogueState catalogue;

bool allocCatalogue();
bool freeCatalogue();
// The count of central headers read into the catalogue (0 when none could be), or
// kDirectoryUnreadable when a header's data cannot be read or held.
inline constexpr int32_t kDirectoryUnreadable = -1;
int32_t readCentralDirectory(bool first);
int32_t nextCatalogueItem();
bool loadItemHeader(int32_t index);
void loadItemName(int32_t index);
// The current item's name from `count` bytes read from the stream, or given, by the rules
// of the catalogue's names.
void readItemName(uint32_t count);
void setItemName(const uint8_t *bytes, size_t count);

}  // namespace archive
