// The catalogue's reading of the archive, done by the core reader's record reading
// (archive::ZipReader::openRecordVolume and after): the end-record search and the central
// headers into the catalogue's blocks. Here the reader's answers become the catalogue's
// numbers, and the catalogue's own seams for short memory are asked where they always were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace archive {

// The end record of the archive at `path`, searched for the way a removable drive or a fixed
// one wants: its offset, or kEndRecordNotFound, kEndRecordNotOnThisDisk,
// kVolumeStartsWithDirectory (unless `skipStartTest`) or kNoMemoryForTail (archive_file.h).
// An offset whose record runs past the file's end is given all the same: reading the record
// then fails.
int64_t searchEndRecordOf(const std::string &path, bool removable, bool skipStartTest);

// What readDirectoryRecords read.
struct DirectoryRecords {
    int32_t count = 0;          // records added; kDirectoryUnreadable (catalogue.h) when one's
                                // bytes cannot be read or held
    uint64_t headersFound = 0;  // central header signatures met
    uint64_t next = 0;          // the offset after the last record read
    bool endedAtLocalHeader = false;
};

// Reads the central headers of the archive at `path` from `offset` on into `records` and
// `starts` (records back to back; record i from starts[i] to starts[i + 1]) until `total`
// records are held, those there before counting. `fresh` empties the blocks first (their
// memory kept) and reserves room for `directorySize` bytes.
DirectoryRecords readDirectoryRecords(const std::string &path, uint64_t offset, uint64_t total,
                                      bool fresh, uint64_t directorySize,
                                      std::vector<uint8_t> &records,
                                      std::vector<uint32_t> &starts);

}  // namespace archive
