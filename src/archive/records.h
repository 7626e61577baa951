// The three on-disk records of a ZIP archive as the library keeps them, read from
// little-endian bytes whatever the host, with the flag and attribute bits and the MS-DOS
// date and time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive {

inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr size_t kEndRecordSize = 22;      // with its signature
inline constexpr size_t kEndRecordBodySize = 18;  // the part that is kept
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kLocalHeaderSize = 30;

// General purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagEightKDictionary = 0x0002;  // explode
inline constexpr uint16_t kFlagThreeTrees = 0x0004;        // explode
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;  // PKWARE's, always with bit 0

// WinZip AES: method 99 in the headers, and an extra field that names the real method.
inline constexpr uint16_t kMethodWinZipAes = 99;
inline constexpr uint16_t kExtraWinZipAes = 0x9901;

// Low byte of the external attributes, MS-DOS style.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrVolumeLabel = 0x08;
inline constexpr uint32_t kAttrDirectory = 0x10;

// The 18 bytes after the end record's signature.
struct EndOfCentralDir {
    uint16_t thisDisk = 0;
    uint16_t cdDisk = 0;
    uint16_t entriesOnDisk = 0;
    uint16_t totalEntries = 0;
    uint32_t cdSize = 0;
    uint32_t cdOffset = 0;
    uint16_t commentLength = 0;
};

// The fixed 46 bytes of a central file header.
struct CentralHeader {
    uint32_t signature = 0;
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t modTime = 0;
    uint16_t modDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
};

// The fixed 30 bytes of a local file header.
struct LocalHeader {
    uint32_t signature = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t modTime = 0;
    uint16_t modDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
};

inline uint16_t readLe16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t readLe32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}

// Parse from exactly the record's bytes (18, 46 and 30 of them).
EndOfCentralDir parseEndOfCentralDir(const uint8_t *body18);
CentralHeader parseCentralHeader(const uint8_t *bytes46);
LocalHeader parseLocalHeader(const uint8_t *bytes30);
// The reverse, for tests and for the catalogue, which keeps headers byte for byte.
void serializeCentralHeader(const CentralHeader &header, uint8_t *bytes46);

// What the WinZip AES extra field says of a member.
struct AesField {
    uint16_t version = 0;  // 1 (AE-1) or 2 (AE-2: no CRC, the authentication code stands for it)
    uint8_t strength = 0;  // 1, 2, 3: AES-128, -192, -256
    uint16_t method = 0;   // the compression method of the data under the encryption
};
// One 0x9901 field's `size` bytes of data: vendor version, "AE", strength, method. False
// unless they are all there, the version is 1 or 2 and the strength 1 to 3.
bool parseAesField(const uint8_t *data, size_t size, AesField &field);
// Looks for a usable 0x9901 field among the extra fields of `length` bytes at `extra`. A
// field that runs past the end ends the walk, as zero padding does.
bool findAesField(const uint8_t *extra, size_t length, AesField &field);

// The end record among the last bytes of a file of `fileSize` bytes (`tail`, which starts at
// `tailStart`; the last 22 + 65535 bytes, or the whole file when it is shorter), when more than
// one record's signature is found there (a record's comment or the bytes after the archive may
// hold one): the last one whose comment reaches exactly to the file's end, else the last one
// whose comment fits in the file (bytes follow it), else the last one whose comment is cut
// off; records whose directory could not lie before them come only after all of those. Its
// offset in the file, -1 when there is none. Both the reader and the catalogue choose by it,
// so that the two never see different archives in one file.
int64_t chooseEndRecord(const uint8_t *tail, size_t tailSize, uint64_t tailStart,
                        uint64_t fileSize);
// The bytes searched for it.
inline constexpr size_t kEndRecordTail = kEndRecordSize + 65535;

// The Unix owner fields: Info-ZIP's "new Unix" field (version 1, then a size and a
// little-endian number each for the user and the group, any size up to 4 bytes, or wider
// with the high bytes zero) and its older 16-bit one (user, group; in the local header only
// as Info-ZIP writes it, the central copy being empty).
inline constexpr uint16_t kExtraUnixOwner = 0x7875;
inline constexpr uint16_t kExtraUnixOwner16 = 0x7855;
struct OwnerField {
    uint32_t uid = 0;
    uint32_t gid = 0;
    bool inLocalHeader = false;  // no owner here, but an empty 0x7855 field: a central copy
                                 // whose local header holds the ids
};
// Looks among the extra fields of `length` bytes at `extra` for the owner: the 0x7875 field
// when one is usable, else a 0x7855 field of at least 4 bytes. A field that runs past the
// end ends the walk, as zero padding does.
bool findOwnerField(const uint8_t *extra, size_t length, OwnerField &field);

// MS-DOS date and time.
struct DosDateTime {
    int year = 1980;  // full year
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;  // even
};
DosDateTime unpackDosDateTime(uint16_t date, uint16_t time);
// date << 16 | time, the packing the freshen and update tests compare.
uint32_t packDosDateTime(const DosDateTime &when);

}  // namespace archive
