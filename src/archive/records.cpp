// The on-disk records read from and written to their little-endian bytes, the WinZip AES
// extra field, and the MS-DOS date and time packing.
#include "archive/records.h"

namespace archive {

// The caller passes the address just past the 4-byte signature, so each offset here is 4 less than
// in the full 22-byte record.
EndOfCentralDir parseEndOfCentralDir(const uint8_t *p) {
    EndOfCentralDir r;
    r.thisDisk = readLe16(p + 0);
    r.cdDisk = readLe16(p + 2);
    r.entriesOnDisk = readLe16(p + 4);
    r.totalEntries = readLe16(p + 6);
    r.cdSize = readLe32(p + 8);
    r.cdOffset = readLe32(p + 12);
    r.commentLength = readLe16(p + 16);
    return r;
}

// The signature is stored without being tested; telling a real header from other bytes is left to
// the caller.
CentralHeader parseCentralHeader(const uint8_t *p) {
    CentralHeader h;
    h.signature = readLe32(p + 0);
    h.versionMadeBy = readLe16(p + 4);
    h.versionNeeded = readLe16(p + 6);
    h.flags = readLe16(p + 8);
    h.method = readLe16(p + 10);
    h.modTime = readLe16(p + 12);
    h.modDate = readLe16(p + 14);
    h.crc32 = readLe32(p + 16);
    h.compressedSize = readLe32(p + 20);
    h.uncompressedSize = readLe32(p + 24);
    h.nameLength = readLe16(p + 28);
    h.extraLength = readLe16(p + 30);
    h.commentLength = readLe16(p + 32);
    h.diskNumberStart = readLe16(p + 34);
    h.internalAttributes = readLe16(p + 36);
    h.externalAttributes = readLe32(p + 38);
    h.localHeaderOffset = readLe32(p + 42);
    return h;
}

LocalHeader parseLocalHeader(const uint8_t *p) {
    LocalHeader h;
    h.signature = readLe32(p + 0);
    h.versionNeeded = readLe16(p + 4);
    h.flags = readLe16(p + 6);
    h.method = readLe16(p + 8);
    h.modTime = readLe16(p + 10);
    h.modDate = readLe16(p + 12);
    h.crc32 = readLe32(p + 14);
    h.compressedSize = readLe32(p + 18);
    h.uncompressedSize = readLe32(p + 22);
    h.nameLength = readLe16(p + 26);
    h.extraLength = readLe16(p + 28);
    return h;
}

namespace {
void putLe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Shifting instead of copying memory gives the same bytes on any host: 0x02014B50 is stored as 50
// 4B 01 02.
void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

// Mirrors the offsets of parseCentralHeader; change the two together, or headers will not survive
// the round trip. Writes 46 bytes at `p`.
void serializeCentralHeader(const CentralHeader &h, uint8_t *p) {
    putLe32(p + 0, h.signature);
    putLe16(p + 4, h.versionMadeBy);
    putLe16(p + 6, h.versionNeeded);
    putLe16(p + 8, h.flags);
    putLe16(p + 10, h.method);
    putLe16(p + 12, h.modTime);
    putLe16(p + 14, h.modDate);
    putLe32(p + 16, h.crc32);
    putLe32(p + 20, h.compressedSize);
    putLe32(p + 24, h.uncompressedSize);
    putLe16(p + 28, h.nameLength);
    putLe16(p + 30, h.extraLength);
    putLe16(p + 32, h.commentLength);
    putLe16(p + 34, h.diskNumberStart);
    putLe16(p + 36, h.internalAttributes);
    putLe32(p + 38, h.externalAttributes);
    putLe32(p + 42, h.localHeaderOffset);
}

bool parseAesField(const uint8_t *data, size_t size, AesField &field) {
    // The size test comes first because it guards the reads of data[2] to data[6].
    if (data == nullptr || size < 7 || data[2] != 'A' || data[3] != 'E') return false;
    const uint16_t version = readLe16(data);
    const uint8_t strength = data[4];
    // `field` is written only after this test, so a refused field leaves it as it was. Example: 02
    // 00 41 45 03 08 00 gives version 2, strength 3, method 8.
    if ((version != 1 && version != 2) || strength < 1 || strength > 3) return false;
    field.version = version;
    field.strength = strength;
    field.method = readLe16(data + 5);
    return true;
}

bool findAesField(const uint8_t *extra, size_t length, AesField &field) {
    if (extra == nullptr) return false;
    size_t at = 0;
    // Cannot wrap below zero: the size test in the loop keeps `at` from passing `length`.
    while (length - at >= 4) {
        const uint16_t id = readLe16(extra + at);
        const size_t size = readLe16(extra + at + 2);
        if (size > length - at - 4) return false;
        // An unusable 0x9901 field does not end the search; a later one may still match.
        if (id == kExtraWinZipAes && parseAesField(extra + at + 4, size, field)) return true;
        at += 4 + size;
    }
    return false;
}

// Ranked: where the comment ends (exactly at the file's end 3, before it 2, past it 1), and 3
// more for a directory that could lie before the record (or all-ones values that leave that to
// the ZIP64 end record).
int64_t chooseEndRecord(const uint8_t *tail, size_t tailSize, uint64_t tailStart,
                        uint64_t fileSize) {
    constexpr uint32_t kNoValue32 = 0xFFFFFFFF;
    if (tailSize < kEndRecordSize) return -1;
    int64_t best = -1;
    int bestRank = 0;
    // Runs from the last offset where 22 bytes fit down to 0; the size test above keeps the
    // subtraction from wrapping.
    for (size_t i = tailSize - kEndRecordSize + 1; i-- > 0;) {
        if (tail[i] != 0x50 || readLe32(tail + i) != kEndRecordSignature) continue;
        const uint64_t at = tailStart + i;
        const EndOfCentralDir end = parseEndOfCentralDir(tail + i + 4);
        const bool sentinel = end.cdOffset == kNoValue32 || end.cdSize == kNoValue32;
        // Widened to 64 bits so that the sum cannot wrap. Offset 1000 and size 200 are plausible
        // for a record at 1200, not for one at 1199.
        const bool plausible = sentinel || uint64_t(end.cdOffset) + end.cdSize <= at;
        const uint64_t commentEnd = at + kEndRecordSize + end.commentLength;
        const int reach = commentEnd == fileSize ? 3 : commentEnd < fileSize ? 2 : 1;
        // The 3 outweighs any difference in reach: a plausible record with a cut-off comment (4)
        // beats an implausible one ending exactly at the file's end (3).
        const int rank = reach + (plausible ? 3 : 0);
        // Nothing can outrank 6, and the backward scan makes this the last such record in the
        // file.
        if (rank == 6) return int64_t(at);
        // Strictly greater, so on a tie the record nearer the file's end stays.
        if (rank > bestRank) best = int64_t(at), bestRank = rank;
    }
    return best;
}

namespace {

// A little-endian number of `size` bytes at `data` that fits in 32 bits.
bool ownerNumber(const uint8_t *data, size_t size, uint32_t &value) {
    if (size == 0) return false;
    uint64_t number = 0;
    // Goes from the high byte down, so E8 03 00 00 gives 1000; bytes beyond the fourth must be
    // zero.
    for (size_t k = size; k-- > 0;) {
        if (k >= 4 && data[k] != 0) return false;
        if (k < 4) number = (number << 8) | data[k];
    }
    value = uint32_t(number);
    return true;
}

bool parseUnixOwner(const uint8_t *data, size_t size, OwnerField &field) {
    if (size < 3 || data[0] != 1) return false;
    const size_t uidSize = data[1];
    // The size byte of the group follows the user's number, so it must be known to lie inside the
    // field before it is read. With two 4-byte numbers it is data[6], and the whole field takes 11
    // bytes.
    if (size < 2 + uidSize + 1) return false;
    const size_t gidSize = data[2 + uidSize];
    if (size < 3 + uidSize + gidSize) return false;
    // Filled apart, so that a bad group number does not leave `field` with only the user changed.
    OwnerField read;
    if (!ownerNumber(data + 2, uidSize, read.uid) ||
        !ownerNumber(data + 3 + uidSize, gidSize, read.gid))
        return false;
    field = read;
    return true;
}

}  // namespace

bool findOwnerField(const uint8_t *extra, size_t length, OwnerField &field) {
    if (extra == nullptr) return false;
    bool haveOld = false;
    OwnerField old;
    size_t at = 0;
    while (length - at >= 4) {
        const uint16_t id = readLe16(extra + at);
        const size_t size = readLe16(extra + at + 2);
        // Leaves the loop instead of returning, so that an older field already found still counts.
        if (size > length - at - 4) break;
        const uint8_t *data = extra + at + 4;
        // Wins at once, even after a 0x7855 field, which is only held in `old` until the walk
        // ends.
        if (id == kExtraUnixOwner && parseUnixOwner(data, size, field)) return true;
        if (id == kExtraUnixOwner16 && size >= 4 && !haveOld) {
            old.uid = readLe16(data);
            old.gid = readLe16(data + 2);
            haveOld = true;
        }
        // Set in the caller's record even though the result may be false; that is how the caller
        // learns to look in the local header.
        if (id == kExtraUnixOwner16 && size < 4) field.inLocalHeader = true;
        at += 4 + size;
    }
    // Replaces the whole record, which also clears an inLocalHeader set by a short field.
    if (haveOld) field = old;
    return haveOld;
}

// Values are not range-checked: a zero date gives month 0 and day 0. Example: 0x5A21 and 0x6DAF
// give 2025-01-01 13:45:30.
DosDateTime unpackDosDateTime(uint16_t date, uint16_t time) {
    DosDateTime t;
    t.year = 1980 + (date >> 9);
    t.month = (date >> 5) & 0x0F;
    t.day = date & 0x1F;
    t.hour = time >> 11;
    t.minute = (time >> 5) & 0x3F;
    t.second = (time & 0x1F) * 2;
    return t;
}

uint32_t packDosDateTime(const DosDateTime &t) {
    // Years before 1980 cannot be stored; the result is 1980-01-01 00:00, whose date word is
    // 0x0021.
    if (t.year < 1980) return 0x00210000;
    // Nothing is masked, so each value must fit its bits, the year being at most 2107. With the
    // year highest, packed values compare in time order.
    uint32_t date = uint32_t(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    // Seconds are kept in steps of two: 31 is stored as 15 and unpacks as 30.
    uint32_t time = uint32_t((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    return (date << 16) | time;
}

}  // namespace archive
