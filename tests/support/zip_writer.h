// A small ZIP writer for crafted archives: every field of the local header, the central
// header and the end record can be set or forced, so that tests can build broken archives
// as easily as sound ones. It returns the bytes; writeZip puts them into a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip_writer {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string &text);
// Raw deflate (no zlib header) of `data` at `level`, made with zlib; `memLevel` and
// `strategy` as zlib's deflateInit2 takes them (a memLevel of 1 makes blocks of 128 symbols,
// strategy 4, Z_FIXED, fixed blocks only).
Bytes rawDeflate(const Bytes &data, int level = 6, int memLevel = 8, int strategy = 0);
// The ZIP CRC-32 of `data`, computed by zlib.
uint32_t crc32Of(const Bytes &data);
// The CRC-32 of `zeros` zero bytes followed by `tail`, by zlib (whole gibibytes joined with
// crc32_combine, so that a member of 4 GiB and more costs nothing to check).
uint32_t crc32OfZerosThen(uint64_t zeros, const Bytes &tail = {});
// Raw deflate of `zeros` zero bytes (a multiple of 64 MiB) followed by `tail`: one block of
// 64 MiB flushed whole and repeated, so that data of several GiB is made in a moment (about a
// thousandth of its size).
Bytes deflatedZerosThen(uint64_t zeros, const Bytes &tail);
// MS-DOS packed date and time.
uint16_t dosDate(int year, int month, int day);
uint16_t dosTime(int hour, int minute, int second);
// Little-endian fields appended to `out`, and one run of bytes after another, for tests
// that put together headers and extra fields of their own.
void put16(Bytes &out, uint16_t v);
void put32(Bytes &out, uint32_t v);
void put64(Bytes &out, uint64_t v);
void append(Bytes &out, const Bytes &more);

struct Entry {
    Bytes name;                    // raw name bytes, may hold anything (zero bytes too)
    Bytes content;                 // the uncompressed content: CRC and uncompressed size
    std::optional<Bytes> stored;   // the bytes as they stand in the archive; default below
    bool deflate = false;          // stored defaults to rawDeflate(content), method to 8
    std::optional<uint16_t> method;  // default: 8 when deflate, else 0
    uint16_t flags = 0;
    uint16_t versionMadeBy = 20;
    uint16_t versionNeeded = 20;
    uint16_t dosTime = 0x6000;  // 12:00:00
    uint16_t dosDate = 0x5A21;  // 2025-01-01
    std::optional<uint32_t> crc;               // forced CRC, else crc32Of(content)
    std::optional<uint32_t> compressedSize;    // forced, else stored's size
    std::optional<uint32_t> uncompressedSize;  // forced, else content's size
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    Bytes extra;                // central extra field
    Bytes comment;              // file comment (central only)
    std::optional<uint16_t> diskNumber;          // forced disk number start
    std::optional<uint32_t> localHeaderOffset;   // forced relative offset of the local header
    std::optional<uint16_t> nameLengthField;     // forced lengths in the central header
    std::optional<uint16_t> extraLengthField;
    std::optional<uint16_t> commentLengthField;
    uint32_t centralSignature = 0x02014B50;

    // The local header: each field defaults to the central one.
    bool writeLocal = true;  // false: no local header and no data at all
    uint32_t localSignature = 0x04034B50;
    std::optional<Bytes> localName;
    std::optional<Bytes> localExtra;  // default: empty
    std::optional<uint16_t> localFlags;
    std::optional<uint16_t> localMethod;
    std::optional<uint16_t> localTime;
    std::optional<uint16_t> localDate;
    std::optional<uint32_t> localCrc;
    std::optional<uint32_t> localCompressedSize;
    std::optional<uint32_t> localUncompressedSize;
    // Bytes written right after the member data (a data descriptor, say).
    Bytes afterData;
};

// `prefix` followed by `number` in decimal ("f3"), for numbered entry names.
std::string numberedName(const std::string &prefix, int number);

// A stored entry with a text name and text content.
Entry storedEntry(const std::string &name, const std::string &content);
// A deflated entry (level 6).
Entry deflatedEntry(const std::string &name, const std::string &content);
// A directory item: name ending in '/', no data, attribute 0x10.
Entry directoryEntry(const std::string &name);

struct EndRecord {
    uint32_t signature = 0x06054B50;
    std::optional<uint16_t> thisDisk;       // default 0
    std::optional<uint16_t> cdDisk;         // default 0
    std::optional<uint16_t> entriesOnDisk;  // default: central headers written
    std::optional<uint16_t> totalEntries;   // default: central headers written
    std::optional<uint32_t> cdSize;         // default: bytes of the central directory
    std::optional<uint32_t> cdOffset;       // default: where it starts
    std::optional<uint16_t> commentLength;  // default: the comment's size
};

struct Archive {
    std::vector<Entry> entries;
    Bytes comment;
    EndRecord end;
    Bytes prefix;          // bytes before the first local header (a stub)
    Bytes beforeCentral;   // bytes between the last member and the central directory
    Bytes beforeEnd;       // bytes between the central directory and the end record
    Bytes trailing;        // bytes after the comment
    // Central headers of only the first n entries (fewer than totalEntries).
    std::optional<size_t> centralHeaders;
    // Central headers written after the regular ones, without local headers; they count in
    // the default totalEntries. Set end.totalEntries lower for more headers than it says.
    std::vector<Entry> extraCentral;
    bool writeEnd = true;
};

struct Layout {
    Bytes bytes;
    std::vector<uint32_t> localOffsets;  // where each entry's local header starts
    uint32_t centralOffset = 0;
    uint32_t centralSize = 0;
    uint32_t endOffset = 0;
};

Layout layout(const Archive &archive);
Bytes build(const Archive &archive);
// Builds and writes to `path`; returns the bytes.
Bytes writeZip(const std::string &path, const Archive &archive);
void writeBytes(const std::string &path, const Bytes &bytes);

// One central header's bytes (46 + name + extra + comment) for `entry` at `localOffset`.
Bytes centralHeaderBytes(const Entry &entry, uint32_t localOffset);
// The end record's 22 bytes followed by `comment`, from fully given fields.
Bytes endRecordBytes(uint16_t thisDisk, uint16_t cdDisk, uint16_t entriesOnDisk,
                     uint16_t totalEntries, uint32_t cdSize, uint32_t cdOffset,
                     const Bytes &comment, std::optional<uint16_t> commentLength = {},
                     uint32_t signature = 0x06054B50);
// The ZIP64 end record of a one-disk archive whose directory of `entries` headers (`cdSize`
// bytes at `cdOffset`) it follows directly, and its locator: the 76 bytes that go before the
// end record.
Bytes zip64EndBytes(uint64_t entries, uint64_t cdSize, uint64_t cdOffset);

// Two end records in one file: an archive of "file" ("data") whose comment, reaching exactly
// to the file's end, is a second archive of "FILE" ("X") with offsets counted from the start
// of the file. With `cutInnerComment` the inner end record's comment length says 10 bytes
// that the file does not hold (the outer record is then the one that fits); without it the
// inner record ends the file exactly too.
Bytes archiveInItsOwnComment(bool cutInnerComment);

// One stored member, "twice.txt" ("seventeen bytes!!"), whose central header gives the ZIP64
// field twice: first its true sizes, then nonsense (999999).
Bytes archiveWithZip64FieldTwice();

// A set spanned over volumes of at most `volumeSize` bytes each (the last may be smaller).
// Local headers with their names, central headers and the end record are never cut between
// two volumes; member data runs on from one volume to the next. Disk numbers and offsets
// are those of the volume that holds each record; the end record lies on the last volume,
// with thisDisk its number. `centralOnNewVolume` starts the directory on a fresh volume.
std::vector<Bytes> buildSpanned(const Archive &archive, size_t volumeSize,
                                bool centralOnNewVolume = false);

}  // namespace zip_writer
