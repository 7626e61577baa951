// The reentrant archive reader: one object per open archive, no process-wide state. It finds
// the end record (and the ZIP64 end record through its locator), works out how many bytes lie
// in front of the archive (self-extractor stubs), reads the whole central directory into
// entries with 64-bit sizes and offsets, full names converted to UTF-8, host-aware attributes,
// Unix modes, exact times from the extra fields and the WinZip AES field, and checks that the
// entries' byte ranges do not overlap each other or the directory. A split set (x.z01, x.z02,
// ..., x.zip, opened by its last part) is read as one run of bytes, the parts one after
// another.
//
// Reads go through a byte source (platform/byte_source.h: a file's `pread`, a memory view, a
// caller's read function, a web server), so one reader can serve members decoded on several
// threads at once: `readAt`, `locateData` and `expectMembers` are safe to call concurrently;
// everything else is set up by `open*` and only read afterwards. On a slow source the local
// headers are not all read at open: each member's is checked when the member is located.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/records.h"
#include "platform/byte_source.h"

namespace archive {

// Results of the reader, named as the public results they become.
enum class ReadResult : int32_t {
    kOk = 0,
    kBadArchive = 3,   // no end record, or a damaged directory
    kNoMemory = 4,
    kNotFound = 9,     // the archive file does not exist
    kOpenFailed = 29,  // it exists but cannot be opened
    kReadFailed = 51,  // a read failed or the file ends too soon
    kUnsupported = 42, // a split set whose parts cannot be had, or another form not taken
};

// Host systems, the upper byte of "version made by".
inline constexpr uint8_t kHostDos = 0;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostNtfs = 10;
inline constexpr uint8_t kHostVfat = 14;
inline constexpr uint8_t kHostMacOsX = 19;

// What few entries carry: a comment, or a name stored in bytes other than its UTF-8 form.
struct EntryText {
    std::string comment;  // UTF-8 (converted like the name)
    std::string rawName;  // the name's bytes as stored, when they differ from the entry's name
    bool rawNameDiffers = false;
};

inline const std::string kNoEntryText;

// ZipEntry::localHeaderOffset of an entry whose local header was cut off with the archive's
// first bytes (see ZipReader::cutBytes).
inline constexpr uint64_t kCutOffHeader = UINT64_MAX;

// One central-directory entry, everything 64-bit. An archive of many thousand entries keeps
// them all, so the entry is kept small: what most entries lack lives apart (EntryText).
struct ZipEntry {
    std::string name;      // UTF-8, separators as stored except '\' of DOS/Windows hosts -> '/'
    std::unique_ptr<const EntryText> text;  // null: no comment, and the name stored as read
    // The name's bytes as stored.
    const std::string &rawName() const {
        return text && text->rawNameDiffers ? text->rawName : name;
    }
    const std::string &comment() const { return text ? text->comment : kNoEntryText; }
    uint64_t index = 0;
    uint64_t compressedSize = 0;    // from the ZIP64 field where the 32-bit one is 0xFFFFFFFF
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0; // absolute offset in the file (front bytes added; in a
                                    // split set, in the parts' run of bytes); kCutOffHeader
                                    // when it lay in bytes cut off the archive's start
    uint32_t crc32 = 0;
    uint16_t method = 0;            // as stored (99 for AES)
    uint16_t flags = 0;
    uint16_t versionMadeBy = 0;     // host << 8 | version
    uint16_t versionNeeded = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t diskStart = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    int64_t mtime = 0;              // seconds since 1970 UTC (from 0x5455/0x000A, else DOS
                                    // time read as local time)
    uint32_t mtimeNanoseconds = 0;
    uint32_t unixMode = 0;          // st_mode bits: the upper half of the external attributes
                                    // of Unix- and macOS-made entries, or of any host's entry
                                    // that holds a file type there (0 otherwise)
    bool mtimeExact = false;        // from an extended timestamp or NTFS field
    bool dosAttributes = false;     // the low byte of the external attributes is MS-DOS style
    bool isDirectory = false;       // trailing '/' (or '\' of DOS hosts), the directory
                                    // attribute, or a Unix directory mode
    bool isSymlink = false;         // Unix mode S_IFLNK
    bool isVolumeLabel = false;     // DOS volume-label attribute, on a host that sets them
    bool utf8Name = false;          // bit 11 or a matching 0x7075 field
    bool isText = false;            // internal attribute bit 0
    bool encrypted = false;         // flag bit 0
    bool strongEncryption = false;  // flag bit 6
    // WinZip AES (method 99 with the 0x9901 field).
    bool aes = false;
    uint8_t aesStrength = 0;        // 1, 2, 3: 128, 192, 256 bits
    uint16_t aesVersion = 0;        // 1 (AE-1) or 2 (AE-2)
    uint16_t aesMethod = 0;         // the real compression method
    // The owner from the central directory's Unix owner field (0x7875, else 0x7855); an
    // Info-ZIP archive keeps its 0x7855 field in the local header only (localOwner).
    bool haveOwner = false;
    bool ownerInLocal = false;      // an empty central 0x7855 field: the local header has it
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint8_t host() const { return uint8_t(versionMadeBy >> 8); }
    // The method that decodes the data: aesMethod for AES members, method otherwise.
    uint16_t realMethod() const { return aes ? aesMethod : method; }
};

// The record reading (ZipReader::openRecordVolume and after): how its end-record search goes,
// which depends on the drive the archive lies on.
enum class EndSearch : uint8_t {
    kFixedDrive,      // a header signature met before an end record ends the search
    kRemovableDrive,  // so does it there, or no record at all: the disk in the drive is not
                      // the last of its set
};

// What the record reading's end-record search found.
enum class RecordEnd : uint8_t {
    kFound,
    kNotFound,
    kNotOnThisDisk,              // removable drive: the set's last disk is to be asked for
    kStartsWithDirectory,        // the file starts with a central header and holds no end
                                 // record: a volume whose directory starts on it
    kNoMemory,                   // the file's tail could not be held
    kCutShort,                   // a record's signature whose record runs past the file's
                                 // end (recordEndOffset() tells where)
};

// What one call of ZipReader::readRecords read.
struct RecordsRead {
    int64_t count = 0;                // headers read by this call; kRecordsUnreadable when
                                      // one's bytes cannot be read or held
    uint64_t headersFound = 0;        // central header signatures met (the unreadable one too)
    uint64_t next = 0;                // the offset after the last record read
    bool endedAtLocalHeader = false;  // the headers ended where a local header starts
};
inline constexpr int64_t kRecordsUnreadable = -1;

// Where a member's data lies, from its local header.
struct DataRange {
    uint64_t offset = 0;  // first byte of the data (after the local header, name and extra)
    uint64_t size = 0;    // compressed size, as the central directory gives it
};

class ZipReader {
public:
    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    // Opens and reads the directory. On failure `error()` names the archive and the reason.
    ReadResult openPath(const std::string &path);
    // `data` stays the caller's and must outlive the reader. `displayName` only names the
    // archive in texts: no file is opened by it (a split set's earlier parts are not looked
    // for beside it).
    ReadResult openMemory(const void *data, size_t size, const std::string &displayName);
    // Reads the archive from `source` (which the reader then owns); `displayName` names it in
    // error texts.
    ReadResult openSource(std::unique_ptr<platform::ByteSource> source,
                          const std::string &displayName);
    // Closes the archive's files and forgets its entries (the destructor does it too; on
    // Windows the file cannot be replaced or removed while a reader holds it).
    void close() { reset(); }
    // Open even when the end record's count disagrees with the headers found.
    void setLenientCount(bool lenient) { lenientCount_ = lenient; }
    // After a failed open: whether it failed because the end record or the central directory
    // is missing or cannot be read (a truncated download), rather than for damage a directory
    // that is there shows. Only then may a scan of the local headers stand in for it.
    bool directoryMissing() const { return directoryMissing_; }
    // Such a failure keeps the archive's bytes open for readAt (until close() or
    // adoptScanned), for that scan; any other failure closes them, as without this.
    void setKeepBytesWhenDirectoryMissing(bool keep) { keepWhenMissing_ = keep; }
    // After such a failure: the archive is open with `entries` in place of the directory,
    // found by a scan of the local headers that ended at `dataEnd` (no entry's data reaches
    // past it). `warning` becomes warning().
    ReadResult adoptScanned(std::vector<ZipEntry> entries, uint64_t dataEnd, std::string warning);
    // Takes `entries` and `comment` (a central directory read as a stream went by, its
    // bytes passed) as the archive's, with no bytes behind them: readAt reads nothing, so
    // the caller answers for their data itself. Replaces whatever was open.
    ReadResult adoptListing(std::vector<ZipEntry> entries, std::string comment,
                            const std::string &displayName);

    const std::string &path() const { return path_; }  // as given (or the display name)
    const std::string &error() const { return error_; }
    // A warning found while opening that did not stop it (a count mismatch under lenience).
    const std::string &warning() const { return warning_; }

    size_t entryCount() const { return entries_.size(); }
    const ZipEntry &entry(size_t index) const { return entries_[index]; }
    const std::vector<ZipEntry> &entries() const { return entries_; }
    // The first entry named exactly `name`; -1 when none.
    int64_t find(std::string_view name) const;
    const std::string &comment() const { return comment_; }  // as stored
    uint64_t frontBytes() const { return frontBytes_; }       // bytes in front of the archive
    // Bytes missing from the archive's start (its recorded offsets are that much too large,
    // as when a stub in front of it was cut off); 0 for a whole archive.
    uint64_t cutBytes() const { return cutBytes_; }
    // The extra field of entry `index`'s central header, as stored (empty for an entry that
    // had none, or no central header).
    std::string_view centralExtra(size_t index) const {
        if (index + 1 >= extraStarts_.size()) return {};
        return std::string_view(extras_).substr(size_t(extraStarts_[index]),
                                                size_t(extraStarts_[index + 1] - extraStarts_[index]));
    }
    uint64_t fileSize() const { return totalSize_; }  // all parts of a split set together
    size_t partCount() const { return parts_.size(); }  // 1 unless a split set
    // Where the central directory lies in the file (front bytes added), and its size.
    uint64_t directoryOffset() const { return directoryOffset_; }
    uint64_t directorySize() const { return directorySize_; }

    // Reads the local header of entry `index` and gives the data's range. Safe to call from
    // several threads at once. kBadArchive (with `errorText` set) when the local header is
    // missing or its data would run past the file's end.
    ReadResult locateData(size_t index, DataRange &range, std::string &errorText) const;
    // The same where the caller has already read `count` bytes of the file from the entry's
    // local header on (`head`): they serve when they hold the header's fixed part, else it
    // is read. A small member is so read whole, header and data, in one go.
    ReadResult locateData(size_t index, const uint8_t *head, size_t count, DataRange &range,
                          std::string &errorText) const;
    // The owner that entry `index`'s local header records (0x7875, else 0x7855): for an
    // entry whose central directory gave none but says the local header has it
    // (ownerInLocal). False when there is none or it cannot be read.
    bool localOwner(size_t index, uint32_t &uid, uint32_t &gid) const;
    // Reads up to `count` bytes at `offset`; the count read (short only at the file's end),
    // -1 on a read error. Safe to call from several threads at once.
    int64_t readAt(uint64_t offset, void *buffer, size_t count) const;
    // Tells the source that these entries' bytes (local header, data, descriptor) will be
    // read, in this order, so that a slow source fetches neighbours together.
    void expectMembers(const std::vector<size_t> &indexes) const;
    // The source's counts of requests made and bytes fetched (all parts together).
    uint64_t sourceRequests() const;
    uint64_t sourceBytesFetched() const;

    // The record reading: the directory as the record interface has always read it, a mode
    // of its own beside the reading above and sharing nothing of its results (no entries,
    // no name table). Its end record is searched for in windows of 18 bytes back from the
    // file's end and taken where a three-byte signature 50 4B 05 starts (chooseEndRecord
    // decides among several), its values the 32-bit ones as stored; its central headers are
    // read from the recorded offset on with no bytes in front of the archive worked out, no
    // ZIP64 field read, and no more headers than its caller counts; each is kept byte for
    // byte (fixed part, name, extra field, comment) as a record. A set that spans disks is
    // read a disk at a time, the caller changing the disk between the steps.
    //
    // Opens the volume at `path` for the record reading. The records read so far stay (a
    // later disk of a set goes on where the earlier one ended); nothing else of an earlier
    // open does.
    ReadResult openRecordVolume(const std::string &path);
    // Searches the open volume for its end record, the way `search` says. Unless
    // `skipStartTest`, a volume whose first bytes are a central header's signature and that
    // holds no end record is kStartsWithDirectory. On kFound, recordEnd() and
    // recordEndOffset() tell it.
    RecordEnd findRecordEnd(EndSearch search, bool skipStartTest);
    const EndOfCentralDir &recordEnd() const { return recordEnd_; }
    uint64_t recordEndOffset() const { return recordEndOffset_; }
    // Reads central headers from `offset` of the open volume until `total` records are held
    // (those of earlier disks count), a read comes up short, or the next bytes are no central
    // header (a local header's signature there is told apart).
    // `fresh` forgets the records read before and reserves room for `directorySize` bytes of
    // them (as far as the file holds them; only a hint). A record's bytes that cannot be read
    // or held (records past 2 GiB, or `mayGrow` saying no before the block grows for it) leave
    // the records as they were before it.
    RecordsRead readRecords(uint64_t offset, uint64_t total, bool fresh, uint64_t directorySize,
                            bool (*mayGrow)() = nullptr);
    // After readRecords: whether a central header's signature follows the last record read
    // (or lies at the offset read from, when it read none).
    bool recordHeaderFollows() const;
    size_t recordCount() const { return recordStarts_.empty() ? 0 : recordStarts_.size() - 1; }
    // Record `index`: its 46 fixed bytes, then name, extra field and comment.
    const uint8_t *record(size_t index) const { return records_.data() + recordStarts_[index]; }
    size_t recordSize(size_t index) const {
        return size_t(recordStarts_[index + 1] - recordStarts_[index]);
    }
    size_t recordBytes() const { return records_.size(); }  // all records together
    // The records' memory as allocated (for measurements).
    size_t recordMemory() const {
        return records_.capacity() + recordStarts_.capacity() * sizeof(uint32_t);
    }
    // Forgets the records (and frees their memory).
    void clearRecords();
    // The records' two blocks handed over to the caller (the reader holds none after), and
    // taken back: blocks of records as readRecords leaves them (`starts` empty, or one start
    // more than records), so that a caller that keeps the records between reads neither copies
    // them nor holds them twice.
    void releaseRecords(std::vector<uint8_t> &records, std::vector<uint32_t> &starts);
    void adoptRecords(std::vector<uint8_t> records, std::vector<uint32_t> starts);

private:
    // Opening reads the directory in these steps, in this order. Each one that can fail
    // returns kOk or the failure, with fail() or failMissing() already called; each reads
    // only what the steps before it set.
    struct EndRecords;  // what the end records say (zip_reader.cpp)
    // An entry's local header offset and index, for walking the entries in file order.
    struct Placed {
        uint64_t offset;
        uint32_t index;
    };
    ReadResult readDirectory();
    // Opens the file at path_ as the archive's one part.
    ReadResult openFile();
    // The end record, chosen among the file's last bytes (chooseEndRecord): its fields, and
    // the archive's comment into comment_.
    ReadResult findEndRecord(EndRecords &end);
    // Whether a ZIP64 locator stands right before the end record, and what it records.
    void findZip64Locator(EndRecords &end) const;
    // Whether the archive is the last part of a split set; if so its earlier parts are
    // opened (parts_, partStarts_, totalSize_) and the records' offsets moved into the
    // parts' run of bytes. Sets end.recordsStart to the end record.
    ReadResult joinSplitSet(EndRecords &end);
    // The ZIP64 end record the locator leads to: its values replace the classic ones and
    // end.recordsStart moves to it. Fails only when the end record needs it and it is not
    // there.
    ReadResult readZip64EndRecord(EndRecords &end);
    // `offset` on disk `disk` as an offset in the parts' run of bytes (itself outside a
    // split set).
    uint64_t onDisk(const EndRecords &end, uint64_t disk, uint64_t offset) const;
    // Where the directory lies: its disks checked against the set's, then
    // directoryOffset_, directorySize_ and (outside a split set) frontBytes_ and cutBytes_;
    // end.cdOffset loses the cut bytes.
    ReadResult placeDirectory(EndRecords &end);
    ReadResult placeSplitDirectory(const EndRecords &end);
    ReadResult placeSingleDirectory(EndRecords &end);
    // Whether a central header's signature starts at `offset`.
    bool centralHeaderAt(uint64_t offset) const;
    // Every central header of the directory into entries_, extras_ and extraStarts_, then
    // the count checked against the end record's (a warning under lenientCount_).
    ReadResult readCentralHeaders(const EndRecords &end);
    // One central header (`p`: all of it, `h`: its fixed part) as the next entry, its local
    // header offset made absolute.
    ReadResult addEntry(const uint8_t *p, const CentralHeader &h, bool split);
    // The entries sorted by local header offset (then index); cut-off headers come last.
    std::vector<Placed> fileOrder() const;
    // spanEnds_ from the entries in file order.
    void findSpanEnds(const std::vector<Placed> &order);
    // Refuses entries whose ranges (local header to data's end, the local header read where
    // the source is fast) overlap each other or reach the directory.
    ReadResult checkEntryRanges(const std::vector<Placed> &order);
    ReadResult fail(ReadResult result, const std::string &reason);
    // fail() for a directory that is not there or cannot be read (directoryMissing()): the
    // archive's bytes stay open when the owner asked for it.
    ReadResult failMissing(ReadResult result, const std::string &reason);
    void buildNameTable();
    ReadResult failSplit(uint64_t disk);
    // Opens the parts before the last one of a split set of `count` parts.
    bool openEarlierParts(uint64_t count, std::string &missing);
    // Opens a numbered set (x.zip.001, x.zip.002, ...) named by any of its parts as one
    // source; false when `path_` names no such part. On failure `result` is set and the
    // error text names the part that is missing.
    bool openNumberedSet(ReadResult &result);
    // Where entry `index`'s bytes end at the latest: the next local header or the directory.
    uint64_t spanEnd(size_t index) const;
    void reset();

    // The archive's bytes: one file (or memory), or the parts of a split set in order, each
    // starting in the run of bytes where the one before it ends.
    std::vector<std::unique_ptr<platform::ByteSource>> parts_;
    std::vector<uint64_t> partStarts_;
    bool slow_ = false;  // the source pays a round trip per request
    bool byPath_ = false;  // opened by a path (so a split set's other parts can be looked for)
    // For each entry, the offset where its bytes end at the latest (the next entry's local
    // header in file order, or the directory); set at open.
    std::vector<uint64_t> spanEnds_;
    uint64_t totalSize_ = 0;
    std::string path_;
    std::string error_;
    std::string warning_;
    std::string comment_;
    std::vector<ZipEntry> entries_;
    uint64_t frontBytes_ = 0;
    uint64_t cutBytes_ = 0;
    // The central headers' extra fields one after another; entry i's runs from
    // extraStarts_[i] to extraStarts_[i + 1].
    std::string extras_;
    std::vector<uint64_t> extraStarts_;
    uint64_t directoryOffset_ = 0;
    uint64_t directorySize_ = 0;
    // An open-addressed table for find(): entry index + 1 per slot, 0 for an empty slot; a
    // power of two in size, at most two thirds full.
    std::vector<uint32_t> nameSlots_;
    bool lenientCount_ = false;
    bool directoryMissing_ = false;
    bool keepWhenMissing_ = false;

    // The record reading's state, written by its own functions alone (reset() leaves the
    // records to clearRecords, so that a set's disks add up).
    EndOfCentralDir recordEnd_;      // the end record found last, as stored
    uint64_t recordEndOffset_ = 0;   // where it starts
    std::vector<uint8_t> records_;   // the records back to back
    std::vector<uint32_t> recordStarts_;  // record i runs from [i] to [i + 1]; empty: none
    uint64_t recordsFrom_ = 0;       // where the last readRecords began
    uint64_t recordsNext_ = 0;       // the offset after the last record it read
};

// One central header (its 46 fixed bytes at `p`, then its name, extra field and comment, all
// there) as an entry, the local header offset as recorded. False when its ZIP64 field lacks
// a value the header says it holds.
bool parseCentralEntry(const uint8_t *p, ZipEntry &e);
// What a local header (its 30 fixed bytes at `p`, then its name and extra field) says of its
// member, as an entry: name, method, flags, time, CRC and sizes (as recorded: zero when a data
// descriptor follows the data), AES. The host is taken as Unix (a local header names none) and
// nothing of the attributes is known. False when its ZIP64 field lacks a value.
bool parseLocalEntry(const uint8_t *p, ZipEntry &e);

// MS-DOS date and time (local time) as seconds since 1970 UTC, through the platform's time
// zone (read once per process).
int64_t dosTimeToUnix(uint16_t date, uint16_t time);

}  // namespace archive
