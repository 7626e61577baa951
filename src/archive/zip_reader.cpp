// The reentrant archive reader. Opening goes: the end record, searched back from the file's
// end; the ZIP64 end record through its locator; the bytes in front of the archive, from
// where the directory really lies; the central directory, read in pieces of 64 KiB (never in
// one buffer of its whole size) and parsed header by header into entries (sizes, offsets and
// the disk from the ZIP64 field, names and comments converted to UTF-8, attributes read as the
// host that made the entry writes them, exact times from the extra fields, the WinZip AES
// field); then every entry's local header, read in file order, to learn each entry's byte
// range and refuse entries that overlap one another or the directory. Everything is kept in
// the reader object; reads are positioned, so several threads may locate and read members at
// once.
#include "archive/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "archive/cp437.h"
#include "archive/directory_pieces.h"
#include "archive/numbered_parts.h"
#include "archive/records.h"
#include "codecs/crc32.h"
#include "platform/local_time.h"

namespace archive {
namespace {

constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr size_t kZip64EndSize = 56;      // with its signature, without extensible data
constexpr size_t kZip64LocatorSize = 20;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraNtfs = 0x000A;
constexpr uint16_t kExtraTimestamp = 0x5455;
constexpr uint16_t kExtraUnicodeComment = 0x6375;
constexpr uint16_t kExtraUnicodePath = 0x7075;

constexpr uint16_t kFlagUtf8 = 0x0800;

constexpr uint16_t kNoDisk16 = 0xFFFF;
constexpr uint32_t kNoValue32 = 0xFFFFFFFF;

constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint32_t kUnixSymlink = 0120000;

// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// Bytes read at a time while walking local headers in file order.
constexpr size_t kHeaderWindow = 64 * 1024;

uint64_t readLe64(const uint8_t *p) { return uint64_t(readLe32(p)) | (uint64_t(readLe32(p + 4)) << 32); }

// The hosts whose entries carry MS-DOS attributes and OEM (code page 437) names with '\'
// separators: FAT, OS/2 HPFS, NTFS, 11 and VFAT.
bool isDosLikeHost(uint8_t host) {
    return host == kHostDos || host == 6 || host == kHostNtfs || host == 11 || host == kHostVfat;
}

bool isUnixLikeHost(uint8_t host) { return host == kHostUnix || host == kHostMacOsX; }

bool isUnixFileType(uint32_t mode) {
    switch (mode & kUnixTypeMask) {
    case 0010000: case 0020000: case 0040000: case 0060000:
    case 0100000: case 0120000: case 0140000:
        return true;
    default:
        return false;
    }
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    out.append(text);
    out.push_back('\'');
    return out;
}

// A name or comment as UTF-8: as stored when flag bit 11 says UTF-8 and it is, or when a
// non-DOS host stored valid UTF-8; otherwise read as code page 437.
std::string textAsUtf8(std::string_view raw, bool utf8Flag, bool dosHost, bool &wasUtf8) {
    wasUtf8 = false;
    if (utf8Flag && isValidUtf8(raw)) {
        wasUtf8 = true;
        return std::string(raw);
    }
    if (!dosHost && isValidUtf8(raw)) return std::string(raw);
    return cp437ToUtf8(raw);
}

// The text of an Info-ZIP Unicode path or comment field (version 1, the CRC-32 of the
// header's own bytes, then UTF-8), when it belongs to those bytes.
bool unicodeFieldText(const uint8_t *data, size_t size, std::string_view headerBytes,
                      std::string &text) {
    if (size < 5 || data[0] != 1) return false;
    const uint32_t crc = codecs::crc32Run(
                             0xFFFFFFFFu, reinterpret_cast<const uint8_t *>(headerBytes.data()),
                             headerBytes.size()) ^
                         0xFFFFFFFFu;
    if (crc != readLe32(data + 1)) return false;
    std::string_view utf8(reinterpret_cast<const char *>(data + 5), size - 5);
    if (!isValidUtf8(utf8)) return false;
    text.assign(utf8);
    return true;
}

// What the extra fields of one central header say.
struct ExtraFacts {
    bool zip64Seen = false;  // a header that gives the field twice is read by its first copy
    bool zip64TooShort = false;
    bool haveUnixTime = false;
    uint32_t unixTime = 0;  // the extended timestamp's 32 bits, as stored
    bool haveNtfsTime = false;
    int64_t ntfsSeconds = 0;
    uint32_t ntfsNanoseconds = 0;
    bool haveUnicodePath = false;
    std::string unicodePath;
    bool haveUnicodeComment = false;
    std::string unicodeComment;
    bool haveAes = false;
    uint16_t aesVersion = 0;
    uint8_t aesStrength = 0;
    uint16_t aesMethod = 0;
};

// Reads the extra fields into `facts` and the entry's 64-bit values. The ZIP64 field holds,
// in this order, only the values whose 32-bit fields are all ones: the uncompressed size, the
// compressed size, the local header offset and (4 bytes) the disk number; a second copy of it
// is ignored, as the other readers ignore it. A field that runs past the extra's end ends the
// walk, as zero padding does.
void readExtra(const uint8_t *extra, size_t length, const CentralHeader &h,
               std::string_view rawName, std::string_view rawComment, ZipEntry &e,
               ExtraFacts &facts) {
    size_t at = 0;
    while (length - at >= 4) {
        const uint16_t id = readLe16(extra + at);
        const size_t size = readLe16(extra + at + 2);
        const uint8_t *data = extra + at + 4;
        if (size > length - at - 4) break;
        at += 4 + size;
        switch (id) {
        case kExtraZip64: {
            if (facts.zip64Seen) break;
            facts.zip64Seen = true;
            size_t used = 0;
            auto take64 = [&](uint64_t &value) {
                if (size - used < 8) {
                    facts.zip64TooShort = true;
                    return;
                }
                value = readLe64(data + used);
                used += 8;
            };
            if (h.uncompressedSize == kNoValue32) take64(e.uncompressedSize);
            if (h.compressedSize == kNoValue32) take64(e.compressedSize);
            if (h.localHeaderOffset == kNoValue32) take64(e.localHeaderOffset);
            if (h.diskNumberStart == kNoDisk16) {
                if (size - used < 4)
                    facts.zip64TooShort = true;
                else
                    e.diskStart = readLe32(data + used);
            }
            break;
        }
        case kExtraTimestamp:
            // Flags, then the modification time when bit 0 is set (the central copy carries
            // at most that one).
            if (size >= 5 && (data[0] & 1)) {
                facts.haveUnixTime = true;
                facts.unixTime = readLe32(data + 1);
            }
            break;
        case kExtraNtfs: {
            // Four reserved bytes, then tagged attributes; tag 1 holds the modification, access
            // and creation times in 100 ns steps since 1601.
            size_t tagAt = 4;
            while (size >= tagAt + 4) {
                const uint16_t tag = readLe16(data + tagAt);
                const size_t tagSize = readLe16(data + tagAt + 2);
                if (tagSize > size - tagAt - 4) break;
                if (tag == 1 && tagSize >= 24) {
                    const uint64_t fileTime = readLe64(data + tagAt + 4);
                    if (fileTime != 0) {
                        const int64_t steps = int64_t(fileTime - kFileTimeUnixEpoch);
                        int64_t seconds = steps / 10000000;
                        int64_t rest = steps % 10000000;
                        if (rest < 0) rest += 10000000, seconds -= 1;
                        facts.haveNtfsTime = true;
                        facts.ntfsSeconds = seconds;
                        facts.ntfsNanoseconds = uint32_t(rest * 100);
                    }
                }
                tagAt += 4 + tagSize;
            }
            break;
        }
        case kExtraUnicodePath:
            facts.haveUnicodePath = unicodeFieldText(data, size, rawName, facts.unicodePath);
            break;
        case kExtraUnicodeComment:
            facts.haveUnicodeComment =
                unicodeFieldText(data, size, rawComment, facts.unicodeComment);
            break;
        case kExtraWinZipAes: {
            AesField field;
            if (parseAesField(data, size, field)) {
                facts.haveAes = true;
                facts.aesVersion = field.version;
                facts.aesStrength = field.strength;
                facts.aesMethod = field.method;
            }
            break;
        }
        default:
            break;
        }
    }
}

// The time of an extended timestamp field (0x5455), when it is to be taken over the DOS time
// beside it. Its 32 bits are written unsigned by most writers (bsdtar, Go, 7-Zip: 1970 to
// 2106) and signed by some older ones (1901 to 2038); the two readings differ only where the
// top bit is set, and then the one nearer the DOS time is meant (a DOS time cannot lie before
// 1980, and writers put 1980-01-01 00:00 there for older files). The field is taken only when
// it agrees with the DOS time to within the widest difference of two time zones, as the two
// stamps of one file do, or when there is no DOS time to compare with (a date that is no date,
// or that floor, for a time before it): a field that says something else is not the file's
// time, and the DOS time stands.
bool extendedTimestamp(uint32_t stored, uint16_t dosDate, uint16_t dosTime, int64_t &seconds) {
    constexpr int64_t kZoneSpread = 27 * 3600;  // UTC-12 to UTC+14, and a daylight hour
    const int64_t asUnsigned = stored;
    const int64_t asSigned = int32_t(stored);
    const DosDateTime when = unpackDosDateTime(dosDate, dosTime);
    const bool dosValid = when.month >= 1 && when.month <= 12 && when.day >= 1 &&
                          when.hour < 24 && when.minute < 60 && when.second < 60;
    if (!dosValid) {
        seconds = asUnsigned;
        return true;
    }
    const int64_t dos = dosTimeToUnix(dosDate, dosTime);
    const auto distance = [dos](int64_t t) { return t > dos ? t - dos : dos - t; };
    const int64_t meant = distance(asSigned) < distance(asUnsigned) ? asSigned : asUnsigned;
    const bool dosFloor = dosDate == ((1 << 5) | 1) && dosTime == 0;  // 1980-01-01 00:00:00
    if (distance(meant) > kZoneSpread && !(dosFloor && meant < dos)) return false;
    seconds = meant;
    return true;
}

// One central header (its 46 fixed bytes at `p`, the variable part after them) as an entry,
// the local header offset as recorded. False when its ZIP64 field lacks a value the header
// says it holds.
bool parseEntry(const uint8_t *p, const CentralHeader &h, ZipEntry &e) {
    const char *variable = reinterpret_cast<const char *>(p + kCentralHeaderSize);
    std::string_view rawName(variable, h.nameLength);
    std::string_view rawComment(variable + h.nameLength + h.extraLength, h.commentLength);
    e.compressedSize = h.compressedSize;
    e.uncompressedSize = h.uncompressedSize;
    e.localHeaderOffset = h.localHeaderOffset;
    e.crc32 = h.crc32;
    e.method = h.method;
    e.flags = h.flags;
    e.versionMadeBy = h.versionMadeBy;
    e.versionNeeded = h.versionNeeded;
    e.internalAttributes = h.internalAttributes;
    e.externalAttributes = h.externalAttributes;
    e.diskStart = h.diskNumberStart;
    e.dosTime = h.modTime;
    e.dosDate = h.modDate;

    ExtraFacts facts;
    readExtra(p + kCentralHeaderSize + h.nameLength, h.extraLength, h, rawName, rawComment, e,
              facts);
    OwnerField owner;
    if (findOwnerField(p + kCentralHeaderSize + h.nameLength, h.extraLength, owner)) {
        e.haveOwner = true;
        e.uid = owner.uid;
        e.gid = owner.gid;
    } else {
        e.ownerInLocal = owner.inLocalHeader;
    }

    const uint8_t host = e.host();
    const bool dosHost = isDosLikeHost(host);
    const bool utf8Flag = (h.flags & kFlagUtf8) != 0;
    bool nameUtf8 = false;
    if (facts.haveUnicodePath) {
        e.name = std::move(facts.unicodePath);
        nameUtf8 = true;
    } else {
        e.name = textAsUtf8(rawName, utf8Flag, dosHost, nameUtf8);
    }
    e.utf8Name = nameUtf8;
    if (dosHost) std::replace(e.name.begin(), e.name.end(), '\\', '/');
    if (facts.haveUnicodeComment || !rawComment.empty() || e.name != rawName) {
        auto text = std::make_unique<EntryText>();
        bool commentUtf8 = false;
        if (facts.haveUnicodeComment)
            text->comment = std::move(facts.unicodeComment);
        else if (!rawComment.empty())
            text->comment = textAsUtf8(rawComment, utf8Flag, dosHost, commentUtf8);
        if (e.name != rawName) {
            text->rawName.assign(rawName);
            text->rawNameDiffers = true;
        }
        e.text = std::move(text);
    }
    if (facts.zip64TooShort) return false;

    // Attributes: Unix and macOS hosts keep st_mode in the upper half and, only when that is
    // empty, MS-DOS attributes in the low byte; every other host writes MS-DOS attributes, and
    // some put a Unix mode in the upper half as well.
    const uint32_t upper = h.externalAttributes >> 16;
    const uint32_t low = h.externalAttributes & 0xFF;
    if (isUnixLikeHost(host)) {
        if (upper != 0)
            e.unixMode = upper;
        else
            e.dosAttributes = true;
    } else {
        e.dosAttributes = true;
        if (isUnixFileType(upper)) e.unixMode = upper;
    }
    e.isSymlink = (e.unixMode & kUnixTypeMask) == kUnixSymlink;
    e.isDirectory = (!e.name.empty() && e.name.back() == '/') ||
                    (e.dosAttributes && (low & kAttrDirectory)) ||
                    (e.unixMode & kUnixTypeMask) == kUnixDirectory;
    e.isVolumeLabel = e.dosAttributes && (low & kAttrVolumeLabel);
    e.isText = (h.internalAttributes & 1) != 0;
    e.encrypted = (h.flags & kFlagEncrypted) != 0;
    e.strongEncryption = (h.flags & kFlagStrongEncryption) != 0;

    if (h.method == kMethodWinZipAes && facts.haveAes) {
        e.aes = true;
        e.aesVersion = facts.aesVersion;
        e.aesStrength = facts.aesStrength;
        e.aesMethod = facts.aesMethod;
    }

    if (facts.haveNtfsTime) {
        e.mtime = facts.ntfsSeconds;
        e.mtimeNanoseconds = facts.ntfsNanoseconds;
        e.mtimeExact = true;
    } else if (facts.haveUnixTime &&
               extendedTimestamp(facts.unixTime, h.modDate, h.modTime, e.mtime)) {
        e.mtimeExact = true;
    } else {
        e.mtime = dosTimeToUnix(h.modDate, h.modTime);
    }
    return true;
}


}  // namespace

bool parseCentralEntry(const uint8_t *p, ZipEntry &e) {
    return parseEntry(p, parseCentralHeader(p), e);
}

bool parseLocalEntry(const uint8_t *p, ZipEntry &e) {
    const LocalHeader local = parseLocalHeader(p);
    // The central header that would say the same: the variable part moves up by the 16 bytes
    // the local header lacks, which a copy puts right.
    CentralHeader h;
    h.signature = kCentralHeaderSignature;
    h.versionMadeBy = uint16_t(kHostUnix << 8);
    h.versionNeeded = local.versionNeeded;
    h.flags = local.flags;
    h.method = local.method;
    h.modTime = local.modTime;
    h.modDate = local.modDate;
    h.crc32 = local.crc32;
    h.compressedSize = local.compressedSize;
    h.uncompressedSize = local.uncompressedSize;
    h.nameLength = local.nameLength;
    h.extraLength = local.extraLength;
    std::vector<uint8_t> central(kCentralHeaderSize + local.nameLength + local.extraLength);
    serializeCentralHeader(h, central.data());
    std::memcpy(central.data() + kCentralHeaderSize, p + kLocalHeaderSize,
                size_t(local.nameLength) + local.extraLength);
    const bool ok = parseEntry(central.data(), h, e);
    e.localHeaderOffset = 0;
    return ok;
}

namespace {

uint64_t hashName(std::string_view name) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (char c : name) {
        hash ^= uint8_t(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace

int64_t dosTimeToUnix(uint16_t date, uint16_t time) {
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    int64_t epoch = 0;
    if (platform::zoneLocalToEpoch(year, month, day, hour, minute, second, epoch)) return epoch;
    // No zone to be had: the fields as UTC.
    return platform::daysFromCivil(year, std::clamp(month, 1, 12), day) * 86400 + hour * 3600 +
           minute * 60 + second;
}

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() = default;

void ZipReader::reset() {
    parts_.clear();
    partStarts_.clear();
    spanEnds_.clear();
    slow_ = false;
    totalSize_ = 0;
    error_.clear();
    warning_.clear();
    comment_.clear();
    entries_.clear();
    nameSlots_.clear();
    frontBytes_ = 0;
    cutBytes_ = 0;
    extras_.clear();
    extraStarts_.clear();
    directoryOffset_ = 0;
    directorySize_ = 0;
    directoryMissing_ = false;
}

ReadResult ZipReader::fail(ReadResult result, const std::string &reason) {
    const std::string text = quoted(path_) + ": " + reason;
    reset();  // nothing of the refused archive stays, its files closed
    error_ = text;
    return result;
}

ReadResult ZipReader::failMissing(ReadResult result, const std::string &reason) {
    if (!keepWhenMissing_) {
        fail(result, reason);
        directoryMissing_ = true;
        return result;
    }
    std::vector<std::unique_ptr<platform::ByteSource>> parts = std::move(parts_);
    std::vector<uint64_t> starts = std::move(partStarts_);
    const uint64_t size = totalSize_;
    fail(result, reason);
    parts_ = std::move(parts);
    partStarts_ = std::move(starts);
    totalSize_ = size;
    directoryMissing_ = true;
    return result;
}

ReadResult ZipReader::adoptScanned(std::vector<ZipEntry> entries, uint64_t dataEnd,
                                   std::string warning) {
    if (!directoryMissing_ || parts_.empty()) return ReadResult::kBadArchive;
    try {
        error_.clear();
        entries_ = std::move(entries);
        for (size_t i = 0; i < entries_.size(); ++i) entries_[i].index = i;
        frontBytes_ = 0;
        cutBytes_ = 0;
        extras_.clear();  // entries found by the scan have no central header
        extraStarts_.assign(entries_.size() + 1, 0);
        directoryOffset_ = std::min(dataEnd, totalSize_);
        directorySize_ = 0;
        warning_ = std::move(warning);
        buildNameTable();
    } catch (const std::bad_alloc &) {
        return fail(ReadResult::kNoMemory, "out of memory while keeping the members found");
    }
    directoryMissing_ = false;
    return ReadResult::kOk;
}

ReadResult ZipReader::adoptListing(std::vector<ZipEntry> entries, std::string comment,
                                   const std::string &displayName) {
    reset();
    path_ = displayName;
    try {
        entries_ = std::move(entries);
        for (size_t i = 0; i < entries_.size(); ++i) entries_[i].index = i;
        comment_ = std::move(comment);
        extraStarts_.assign(entries_.size() + 1, 0);
        buildNameTable();
    } catch (const std::bad_alloc &) {
        return fail(ReadResult::kNoMemory, "out of memory while keeping the central directory");
    }
    return ReadResult::kOk;
}

ReadResult ZipReader::openPath(const std::string &path) {
    reset();
    path_ = path;
    byPath_ = true;
    ReadResult numbered = ReadResult::kOk;
    if (openNumberedSet(numbered)) return numbered;
    // An earlier part of a disk-numbered set (x.z01) opens the set from its last part.
    const std::string last = lastPartOf(path);
    if (!last.empty()) path_ = last;
    const ReadResult opened = openFile();
    return opened != ReadResult::kOk ? opened : readDirectory();
}

ReadResult ZipReader::openFile() {
    platform::OpenResult opened;
    std::unique_ptr<platform::ByteSource> file = platform::openFileSource(path_, opened);
    if (!file)
        return fail(opened.status == platform::OpenStatus::kNotFound ? ReadResult::kNotFound
                                                                     : ReadResult::kOpenFailed,
                    opened.reason);
    totalSize_ = file->size();
    parts_.push_back(std::move(file));
    partStarts_.push_back(0);
    return ReadResult::kOk;
}

ReadResult ZipReader::openSource(std::unique_ptr<platform::ByteSource> source,
                                 const std::string &displayName) {
    reset();
    byPath_ = false;
    path_ = displayName;
    totalSize_ = source->size();
    slow_ = source->slow();
    parts_.push_back(std::move(source));
    partStarts_.push_back(0);
    return readDirectory();
}

ReadResult ZipReader::openMemory(const void *data, size_t size, const std::string &displayName) {
    reset();
    byPath_ = false;
    path_ = displayName;
    platform::RandomAccessFile view;
    view.wrap(data, size);
    totalSize_ = view.size();
    parts_.push_back(std::make_unique<platform::FileSource>(std::move(view)));
    partStarts_.push_back(0);
    return readDirectory();
}

int64_t ZipReader::find(std::string_view name) const {
    if (nameSlots_.empty()) return -1;
    const size_t mask = nameSlots_.size() - 1;
    for (size_t slot = size_t(hashName(name)) & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = nameSlots_[slot];
        if (held == 0) return -1;
        if (entries_[held - 1].name == name) return int64_t(held - 1);
    }
}

int64_t ZipReader::readAt(uint64_t offset, void *buffer, size_t count) const {
    if (parts_.size() == 1) return parts_[0]->readAt(offset, buffer, count);
    // The part that holds `offset`, then on into the next ones.
    size_t part = size_t(std::upper_bound(partStarts_.begin(), partStarts_.end(), offset) -
                         partStarts_.begin());
    if (part == 0) return 0;
    --part;
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < count && part < parts_.size()) {
        const uint64_t inPart = offset + done - partStarts_[part];
        const uint64_t partSize = parts_[part]->size();
        if (inPart < partSize) {
            const size_t piece = size_t(std::min<uint64_t>(count - done, partSize - inPart));
            const int64_t got = parts_[part]->readAt(inPart, out + done, piece);
            if (got < 0) return -1;
            done += size_t(got);
            if (size_t(got) < piece) break;  // the part is shorter than it was
        }
        ++part;
    }
    return int64_t(done);
}

ReadResult ZipReader::failSplit(uint64_t disk) {
    const std::string text = quoted(path_) + " is part of a split archive (disk " +
                             std::to_string(disk + 1) +
                             "); join the parts first (for example: zip -s 0 " + path_ +
                             " --out joined.zip)";
    reset();
    error_ = text;
    return ReadResult::kUnsupported;
}

bool ZipReader::openNumberedSet(ReadResult &result) {
    NumberedSet set;
    const NumberedLookup lookup = findNumberedSet(path_, set);
    if (lookup == NumberedLookup::kNone) return false;
    if (lookup == NumberedLookup::kMissing) {
        result = fail(ReadResult::kNotFound,
                      "part " + quoted(set.missing) + " of the split archive is missing");
        return true;
    }
    const std::string lastPart = set.parts.back();
    auto joined = std::make_unique<JoinedSource>(std::move(set));
    totalSize_ = joined->size();
    parts_.push_back(std::move(joined));
    partStarts_.push_back(0);
    result = readDirectory();
    if (result == ReadResult::kBadArchive && error_.find("no end-of-central-directory") != std::string::npos)
        error_ += "; the split set ends with " + quoted(lastPart) + ": is a later part missing?";
    return true;
}

bool ZipReader::openEarlierParts(uint64_t count, std::string &missing) {
    // x.zip is the last part; the ones before are x.z01, x.z02, ... (X.Z01 beside X.ZIP), or
    // x.zx01, x.zx02, ... before WinZip's x.zipx.
    if (count < 2 || count > 100000 || path_.size() < 5 || parts_.size() != 1 || !byPath_)
        return false;
    const bool zipx = path_.size() >= 6 && (path_.compare(path_.size() - 5, 5, ".zipx") == 0 ||
                                            path_.compare(path_.size() - 5, 5, ".ZIPX") == 0);
    const std::string extension = path_.substr(path_.size() - (zipx ? 5 : 4), 4);
    const bool lower = extension == ".zip";
    if (!lower && extension != ".ZIP") return false;
    const std::string stem = path_.substr(0, path_.size() - (zipx ? 4 : 3));
    std::vector<std::unique_ptr<platform::ByteSource>> parts(size_t(count - 1));
    std::vector<uint64_t> starts;
    uint64_t start = 0;
    for (uint64_t disk = 0; disk + 1 < count; ++disk) {
        std::string name = stem;
        name += zipx ? (lower ? "zx" : "ZX") : (lower ? "z" : "Z");
        if (disk + 1 < 10) name += '0';
        name += std::to_string(disk + 1);
        platform::OpenResult opened;
        parts[size_t(disk)] = platform::openFileSource(name, opened);
        if (!parts[size_t(disk)]) {
            if (opened.status == platform::OpenStatus::kNotFound) missing = name;
            return false;
        }
        starts.push_back(start);
        start += parts[size_t(disk)]->size();
    }
    parts.push_back(std::move(parts_[0]));
    starts.push_back(start);
    totalSize_ = start + parts.back()->size();
    parts_ = std::move(parts);
    partStarts_ = std::move(starts);
    return true;
}

uint64_t ZipReader::spanEnd(size_t index) const {
    // The local header's name is the central one but for odd writers, and its extra fields
    // are seldom longer than a few dozen bytes: the slack covers them and a data descriptor.
    constexpr uint64_t kSlack = 4096;
    const ZipEntry &e = entries_[index];
    const uint64_t bound = spanEnds_.empty() ? totalSize_ : spanEnds_[index];
    const uint64_t want = kLocalHeaderSize + e.rawName().size() + kSlack;
    if (e.localHeaderOffset >= bound) return bound;
    if (e.compressedSize > bound - e.localHeaderOffset ||
        want > bound - e.localHeaderOffset - e.compressedSize)
        return bound;
    return e.localHeaderOffset + e.compressedSize + want;
}

void ZipReader::expectMembers(const std::vector<size_t> &indexes) const {
    if (!slow_ || parts_.size() != 1) return;
    std::vector<platform::ByteRange> ranges;
    ranges.reserve(indexes.size());
    for (const size_t index : indexes) {
        if (index >= entries_.size()) continue;
        const uint64_t start = entries_[index].localHeaderOffset;
        const uint64_t end = spanEnd(index);
        if (end > start) ranges.push_back({start, end - start});
    }
    if (!ranges.empty()) parts_[0]->expect(ranges);
}

uint64_t ZipReader::sourceRequests() const {
    uint64_t total = 0;
    for (const auto &part : parts_) total += part->requests();
    return total;
}

uint64_t ZipReader::sourceBytesFetched() const {
    uint64_t total = 0;
    for (const auto &part : parts_) total += part->bytesFetched();
    return total;
}

ReadResult ZipReader::locateData(size_t index, DataRange &range, std::string &errorText) const {
    return locateData(index, nullptr, 0, range, errorText);
}

ReadResult ZipReader::locateData(size_t index, const uint8_t *head, size_t count, DataRange &range,
                                 std::string &errorText) const {
    if (index >= entries_.size()) {
        errorText = quoted(path_) + ": no entry number " + std::to_string(index);
        return ReadResult::kBadArchive;
    }
    const ZipEntry &e = entries_[index];
    if (e.localHeaderOffset == kCutOffHeader) {
        errorText = quoted(path_) + ": the local header of " + quoted(e.name) +
                    " lies in the bytes missing from the archive's start";
        return ReadResult::kBadArchive;
    }
    uint8_t read[kLocalHeaderSize];
    const uint8_t *header = head;
    int64_t got = int64_t(count);
    if (head == nullptr || count < kLocalHeaderSize) {
        if (slow_) expectMembers({index});
        header = read;
        got = readAt(e.localHeaderOffset, read, sizeof read);
    }
    if (got < 0) {
        errorText = quoted(path_) + ": cannot read the local header of " + quoted(e.name) + ": " +
                    platform::readFailure();
        return ReadResult::kReadFailed;
    }
    if (size_t(got) < kLocalHeaderSize) {
        errorText = quoted(path_) + ": the local header of " + quoted(e.name) +
                    " lies past the end of the file";
        return ReadResult::kBadArchive;
    }
    if (readLe32(header) != kLocalHeaderSignature) {
        errorText = quoted(path_) + ": no local header for " + quoted(e.name) + " at offset " +
                    std::to_string(e.localHeaderOffset);
        return ReadResult::kBadArchive;
    }
    const LocalHeader local = parseLocalHeader(header);
    const uint64_t dataOffset =
        e.localHeaderOffset + kLocalHeaderSize + local.nameLength + local.extraLength;
    const bool beforeDirectory = e.localHeaderOffset < directoryOffset_;
    if (!beforeDirectory || e.compressedSize > directoryOffset_ ||
        dataOffset > directoryOffset_ - e.compressedSize) {
        errorText = quoted(path_) + ": the data of " + quoted(e.name) +
                    " runs into the central directory";
        return ReadResult::kBadArchive;
    }
    if (slow_ && dataOffset + e.compressedSize > spanEnds_[index]) {
        errorText = quoted(path_) + ": the data of " + quoted(e.name) +
                    " runs into the next entry's local header";
        return ReadResult::kBadArchive;
    }
    if (dataOffset + e.compressedSize > totalSize_) {
        errorText = quoted(path_) + ": the data of " + quoted(e.name) +
                    " runs past the end of the file";
        return ReadResult::kBadArchive;
    }
    range.offset = dataOffset;
    range.size = e.compressedSize;
    return ReadResult::kOk;
}

bool ZipReader::localOwner(size_t index, uint32_t &uid, uint32_t &gid) const {
    if (index >= entries_.size()) return false;
    const ZipEntry &e = entries_[index];
    uint8_t header[kLocalHeaderSize];
    if (readAt(e.localHeaderOffset, header, sizeof header) != int64_t(sizeof header) ||
        readLe32(header) != kLocalHeaderSignature)
        return false;
    const LocalHeader local = parseLocalHeader(header);
    if (local.extraLength == 0) return false;
    std::vector<uint8_t> extra(local.extraLength);
    if (readAt(e.localHeaderOffset + kLocalHeaderSize + local.nameLength, extra.data(),
               extra.size()) != int64_t(extra.size()))
        return false;
    OwnerField owner;
    if (!findOwnerField(extra.data(), extra.size(), owner)) return false;
    uid = owner.uid;
    gid = owner.gid;
    return true;
}

// What the end records say, gathered by the first steps of readDirectory and read by the
// later ones. Offsets are in the file (in a split set, in the parts' run of bytes) once
// joinSplitSet has run.
struct ZipReader::EndRecords {
    EndOfCentralDir classic;     // the end record's fields as stored
    uint64_t endOffset = 0;      // where the end record starts
    uint64_t recordsStart = 0;   // where the end records start: the ZIP64 one, if any
    // The ZIP64 locator right before the end record (findZip64Locator).
    bool haveLocator = false;
    uint64_t locatorAt = 0;      // where it starts (meaningful only with haveLocator)
    uint32_t locatorDisk = 0;    // the disk of the ZIP64 end record, as it records
    uint64_t recordedZip64 = 0;  // the ZIP64 end record's offset on that disk, as it records
    // A split set (joinSplitSet): its parts are open and lastDisk is the last part's number.
    bool split = false;
    uint64_t lastDisk = 0;
    // The values in force: the ZIP64 end record's where there is one, else the classic ones.
    uint64_t thisDisk = 0;
    uint64_t cdDisk = 0;
    uint64_t totalDisks = 1;
    uint64_t totalEntries = 0;
    uint64_t cdSize = 0;
    uint64_t cdOffset = 0;
    bool zip64 = false;
};

ReadResult ZipReader::readDirectory() {
    try {
        EndRecords end;
        ReadResult result = findEndRecord(end);
        if (result != ReadResult::kOk) return result;
        findZip64Locator(end);
        if ((result = joinSplitSet(end)) != ReadResult::kOk) return result;
        if ((result = readZip64EndRecord(end)) != ReadResult::kOk) return result;
        if ((result = placeDirectory(end)) != ReadResult::kOk) return result;
        if ((result = readCentralHeaders(end)) != ReadResult::kOk) return result;
        const std::vector<Placed> order = fileOrder();
        findSpanEnds(order);
        if ((result = checkEntryRanges(order)) != ReadResult::kOk) return result;
        buildNameTable();
        return ReadResult::kOk;
    } catch (const std::bad_alloc &) {
        return fail(ReadResult::kNoMemory, "out of memory while reading the directory");
    }
}

ReadResult ZipReader::findEndRecord(EndRecords &end) {
    // The end record: in the last 22 + 65535 bytes of the file (the last part).
    const uint64_t fileSize = totalSize_;
    const size_t tailSize = size_t(std::min<uint64_t>(fileSize, kEndRecordTail));
    const uint64_t tailStart = fileSize - tailSize;
    std::vector<uint8_t> tail(tailSize);
    const int64_t gotTail = readAt(tailStart, tail.data(), tailSize);
    if (gotTail < 0)
        return fail(ReadResult::kReadFailed, "cannot read: " + platform::readFailure());
    if (size_t(gotTail) < tailSize) return fail(ReadResult::kReadFailed, "the file ends too soon");
    const int64_t found = chooseEndRecord(tail.data(), tailSize, tailStart, fileSize);
    if (found < 0)
        return failMissing(ReadResult::kBadArchive,
                           "not a ZIP archive (no end-of-central-directory record)");
    end.endOffset = uint64_t(found);
    const uint8_t *record = tail.data() + (end.endOffset - tailStart);
    const EndOfCentralDir &classic = end.classic = parseEndOfCentralDir(record + 4);
    end.thisDisk = classic.thisDisk;
    end.cdDisk = classic.cdDisk;
    end.totalEntries = classic.totalEntries;
    end.cdSize = classic.cdSize;
    end.cdOffset = classic.cdOffset;
    const uint64_t commentStart = end.endOffset + kEndRecordSize;
    const uint64_t available = fileSize - std::min(fileSize, commentStart);
    comment_.assign(reinterpret_cast<const char *>(record + kEndRecordSize),
                    size_t(std::min<uint64_t>(classic.commentLength, available)));
    return ReadResult::kOk;  // the tail's memory goes back before the entries' names come
}

void ZipReader::findZip64Locator(EndRecords &end) const {
    // Its signature right before the end record may as well be the last bytes of a name or
    // comment: it counts only when a ZIP64 end record lies where it points or right before
    // it, or when the end record needs one (a value at its all-ones mark). Otherwise the
    // bytes are not a locator and the end record stands alone.
    const EndOfCentralDir &classic = end.classic;
    const bool classicNeedsZip64 = classic.thisDisk == kNoDisk16 || classic.cdDisk == kNoDisk16 ||
                                   classic.totalEntries == kNoDisk16 ||
                                   classic.cdSize == kNoValue32 || classic.cdOffset == kNoValue32;
    if (end.endOffset < kZip64LocatorSize) return;
    uint8_t locator[kZip64LocatorSize];
    end.locatorAt = end.endOffset - kZip64LocatorSize;
    const uint64_t locatorAt = end.locatorAt;
    if (readAt(locatorAt, locator, sizeof locator) != int64_t(sizeof locator) ||
        readLe32(locator) != kZip64LocatorSignature)
        return;
    auto zip64RecordAt = [&](uint64_t at) {
        uint8_t signature[4];
        return at <= locatorAt && locatorAt - at >= kZip64EndSize &&
               readAt(at, signature, 4) == 4 && readLe32(signature) == kZip64EndSignature;
    };
    const uint64_t pointed = readLe64(locator + 8);
    if (classicNeedsZip64 || zip64RecordAt(pointed) ||
        (locatorAt >= kZip64EndSize && zip64RecordAt(locatorAt - kZip64EndSize))) {
        end.haveLocator = true;
        end.locatorDisk = readLe32(locator + 4);
        end.recordedZip64 = pointed;
        end.totalDisks = readLe32(locator + 16);
    }
}

ReadResult ZipReader::joinSplitSet(EndRecords &end) {
    // The last part of a split set: with the parts before it, offsets count from the start of
    // the part (disk) they name. A set whose parts are not all there, or whose numbers do not
    // fit together, is refused with what to do about it.
    const EndOfCentralDir &classic = end.classic;
    end.lastDisk = classic.thisDisk;
    if (end.lastDisk == kNoDisk16 && end.haveLocator && end.totalDisks > 0)
        end.lastDisk = end.totalDisks - 1;
    end.split = end.lastDisk != 0 || (classic.cdDisk != 0 && classic.cdDisk != kNoDisk16) ||
                end.totalDisks > 1;
    if (end.split) {
        std::string missingPart;
        if (end.lastDisk == 0 || (classic.cdDisk != kNoDisk16 && classic.cdDisk > end.lastDisk) ||
            (end.haveLocator && end.totalDisks != end.lastDisk + 1) ||
            !openEarlierParts(end.lastDisk + 1, missingPart)) {
            if (!missingPart.empty())
                return fail(ReadResult::kNotFound,
                            "part " + quoted(missingPart) + " of the split archive is missing");
            return failSplit(end.lastDisk != 0
                                 ? end.lastDisk
                                 : std::max<uint64_t>(classic.cdDisk, end.totalDisks - 1));
        }
        end.endOffset += partStarts_.back();
        end.locatorAt += partStarts_.back();
    }
    end.recordsStart = end.endOffset;
    return ReadResult::kOk;
}

uint64_t ZipReader::onDisk(const EndRecords &end, uint64_t disk, uint64_t offset) const {
    return end.split && disk < partStarts_.size() ? partStarts_[size_t(disk)] + offset : offset;
}

ReadResult ZipReader::readZip64EndRecord(EndRecords &end) {
    // Where the locator says: at the recorded offset when it ends at the locator; else right
    // before the locator (bytes in front of the archive move it); else at the recorded offset
    // all the same.
    if (!end.haveLocator) return ReadResult::kOk;
    const uint64_t locatorAt = end.locatorAt;
    uint8_t z64[kZip64EndSize];
    auto recordAt = [&](uint64_t at) {
        return at <= locatorAt && locatorAt - at >= kZip64EndSize &&
               readAt(at, z64, sizeof z64) == int64_t(sizeof z64) &&
               readLe32(z64) == kZip64EndSignature;
    };
    const uint64_t recordedAt = onDisk(end, end.locatorDisk, end.recordedZip64);
    uint64_t z64At = recordedAt;
    bool haveRecord = recordAt(recordedAt) && recordedAt + 12 + readLe64(z64 + 4) == locatorAt;
    if (!haveRecord && locatorAt >= kZip64EndSize) {
        z64At = locatorAt - kZip64EndSize;
        haveRecord = recordAt(z64At);
    }
    if (!haveRecord) {
        z64At = recordedAt;
        haveRecord = recordAt(recordedAt);
    }
    if (haveRecord) {
        end.zip64 = true;
        end.recordsStart = z64At;
        end.thisDisk = readLe32(z64 + 16);
        end.cdDisk = readLe32(z64 + 20);
        end.totalEntries = readLe64(z64 + 32);
        end.cdSize = readLe64(z64 + 40);
        end.cdOffset = readLe64(z64 + 48);
        return ReadResult::kOk;
    }
    const EndOfCentralDir &classic = end.classic;
    if (classic.totalEntries == kNoDisk16 || classic.cdSize == kNoValue32 ||
        classic.cdOffset == kNoValue32)
        return failMissing(ReadResult::kBadArchive,
                           "the ZIP64 end record is missing (its locator points at offset " +
                               std::to_string(end.recordedZip64) + ")");
    return ReadResult::kOk;
}

ReadResult ZipReader::placeDirectory(EndRecords &end) {
    if (end.split ? end.thisDisk != end.lastDisk || end.cdDisk > end.lastDisk
                  : end.thisDisk != 0 || end.cdDisk != 0)
        return failSplit(std::max(end.thisDisk, end.cdDisk));
    return end.split ? placeSplitDirectory(end) : placeSingleDirectory(end);
}

ReadResult ZipReader::placeSplitDirectory(const EndRecords &end) {
    // No bytes in front of a split set: the directory is where its disk and offset say.
    directoryOffset_ = onDisk(end, end.cdDisk, end.cdOffset);
    directorySize_ = end.cdSize;
    if (directoryOffset_ > end.recordsStart || end.cdSize > end.recordsStart - directoryOffset_)
        return fail(ReadResult::kBadArchive,
                    "the central directory (" + std::to_string(end.cdSize) + " bytes at offset " +
                        std::to_string(end.cdOffset) + " of disk " +
                        std::to_string(end.cdDisk + 1) + ") does not fit before the end record");
    if (end.cdSize > 0 && !centralHeaderAt(directoryOffset_))
        return fail(ReadResult::kBadArchive,
                    "no central directory at offset " + std::to_string(end.cdOffset) +
                        " of disk " + std::to_string(end.cdDisk + 1));
    return ReadResult::kOk;
}

bool ZipReader::centralHeaderAt(uint64_t offset) const {
    uint8_t signature[4];
    return readAt(offset, signature, 4) == 4 && readLe32(signature) == kCentralHeaderSignature;
}

ReadResult ZipReader::placeSingleDirectory(EndRecords &end) {
    // When the directory is not where the end record says, it ends where the end records
    // start: the difference is the bytes in front of the archive. A slow source fetches the
    // directory, wherever the front bytes (or bytes cut off the start) put it, in one go.
    if (slow_ && end.cdOffset <= end.recordsStart)
        parts_[0]->expect({{end.cdOffset, end.recordsStart - end.cdOffset}});
    else if (slow_ && end.cdSize <= end.recordsStart)
        parts_[0]->expect({{end.recordsStart - end.cdSize, end.cdSize}});
    const bool fits =
        end.cdOffset <= end.recordsStart && end.cdSize <= end.recordsStart - end.cdOffset;
    // A directory recorded past where it can lie, found right before the end records: the
    // archive's first bytes were cut off and every offset is too large by as many.
    const bool empty = end.cdSize == 0 && end.totalEntries == 0;
    if (!fits && !empty && end.cdSize <= end.recordsStart &&
        centralHeaderAt(end.recordsStart - end.cdSize)) {
        cutBytes_ = end.cdOffset - (end.recordsStart - end.cdSize);
        end.cdOffset -= cutBytes_;
    } else if (!fits && !empty) {
        return failMissing(ReadResult::kBadArchive,
                           "the central directory (" + std::to_string(end.cdSize) +
                               " bytes at offset " + std::to_string(end.cdOffset) +
                               ") does not fit before the end record");
    }
    const uint64_t front = fits ? end.recordsStart - (end.cdOffset + end.cdSize) : 0;
    if (end.cdSize == 0) {
        frontBytes_ = end.totalEntries == 0 ? front : 0;
    } else if (centralHeaderAt(end.cdOffset)) {
        frontBytes_ = 0;
    } else if (front != 0 && centralHeaderAt(end.cdOffset + front)) {
        frontBytes_ = front;
    } else {
        return failMissing(ReadResult::kBadArchive,
                           "no central directory at offset " + std::to_string(end.cdOffset));
    }
    directoryOffset_ = end.cdOffset + frontBytes_;
    directorySize_ = end.cdSize;
    return ReadResult::kOk;
}

ReadResult ZipReader::readCentralHeaders(const EndRecords &end) {
    // Read a piece at a time, until the directory's bytes run out. The count reserved is
    // bounded by what the directory's size can hold, so that a count made up in a damaged or
    // hostile end record reserves no more than the directory's own size.
    entries_.reserve(size_t(std::min<uint64_t>(end.totalEntries, end.cdSize / kCentralHeaderSize)));
    DirectoryPieces directory(*this, directoryOffset_, end.cdSize);
    auto pieceFailure = [&](DirectoryPieces::Status status) {
        return status == DirectoryPieces::Status::kReadFailed
                   ? fail(ReadResult::kReadFailed,
                          "cannot read the central directory: " + platform::readFailure())
                   : failMissing(ReadResult::kReadFailed,
                                 "the file ends inside the central directory");
    };
    for (;;) {
        const DirectoryPieces::Status status = directory.ensure(kCentralHeaderSize);
        if (status == DirectoryPieces::Status::kPastEnd) break;
        if (status != DirectoryPieces::Status::kOk) return pieceFailure(status);
        if (readLe32(directory.data()) != kCentralHeaderSignature) break;
        const CentralHeader h = parseCentralHeader(directory.data());
        const size_t headerSize =
            kCentralHeaderSize + size_t(h.nameLength) + h.extraLength + h.commentLength;
        const DirectoryPieces::Status whole = directory.ensure(headerSize);
        if (whole == DirectoryPieces::Status::kPastEnd)
            return fail(ReadResult::kBadArchive,
                        "the central header of entry " + std::to_string(entries_.size() + 1) +
                            " runs past the end of the directory");
        if (whole != DirectoryPieces::Status::kOk) return pieceFailure(whole);
        const ReadResult added = addEntry(directory.data(), h, end.split);
        if (added != ReadResult::kOk) return added;
        directory.skip(headerSize);
    }
    if (entries_.size() != end.totalEntries) {
        const std::string text = "the directory holds " + std::to_string(entries_.size()) +
                                 " entries but the end record counts " +
                                 std::to_string(end.totalEntries);
        if (!lenientCount_) return fail(ReadResult::kBadArchive, text);
        warning_ = quoted(path_) + ": " + text;
    }
    extraStarts_.push_back(extras_.size());
    return ReadResult::kOk;
}

ReadResult ZipReader::addEntry(const uint8_t *p, const CentralHeader &h, bool split) {
    if (entries_.size() >= 0xFFFFFFFEu)
        return fail(ReadResult::kUnsupported, "more than 4294967294 entries");
    ZipEntry &e = entries_.emplace_back();
    e.index = entries_.size() - 1;
    if (!parseEntry(p, h, e)) {
        // The value the field ran out before: the first one still as the 32-bit field left
        // it (the values come in this order).
        const char *missing =
            h.uncompressedSize == kNoValue32 && e.uncompressedSize == kNoValue32 ? "uncompressed size"
            : h.compressedSize == kNoValue32 && e.compressedSize == kNoValue32   ? "compressed size"
            : h.localHeaderOffset == kNoValue32 && e.localHeaderOffset == kNoValue32
                ? "local header offset"
                : "disk number";
        return fail(ReadResult::kBadArchive,
                    "the ZIP64 field of " + quoted(e.name) + " is too short (no " + missing + ")");
    }
    // The local header's place in the file, or in the run of a split set's parts.
    uint64_t base = frontBytes_;
    if (split) {
        if (e.diskStart >= parts_.size())
            return fail(ReadResult::kBadArchive,
                        quoted(e.name) + " starts on disk " +
                            std::to_string(uint64_t(e.diskStart) + 1) + " of a set of " +
                            std::to_string(parts_.size()));
        base = partStarts_[e.diskStart];
    }
    if (e.localHeaderOffset > UINT64_MAX - base)
        return fail(ReadResult::kBadArchive,
                    "the local header offset of " + quoted(e.name) + " is out of range");
    // A header that lay in the bytes cut off is refused when the entry is read.
    e.localHeaderOffset = e.localHeaderOffset < cutBytes_ ? kCutOffHeader
                                                          : e.localHeaderOffset + base - cutBytes_;
    extraStarts_.push_back(extras_.size());
    extras_.append(reinterpret_cast<const char *>(p + kCentralHeaderSize + h.nameLength),
                   h.extraLength);
    return ReadResult::kOk;
}

std::vector<ZipReader::Placed> ZipReader::fileOrder() const {
    std::vector<Placed> order(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        order[i] = {entries_[i].localHeaderOffset, uint32_t(i)};
    std::sort(order.begin(), order.end(), [](const Placed &a, const Placed &b) {
        return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
    });
    return order;
}

void ZipReader::findSpanEnds(const std::vector<Placed> &order) {
    spanEnds_.assign(entries_.size(), directoryOffset_);
    for (size_t k = order.size(), nextStart = 0; k-- > 0;) {
        // nextStart: the first entry in file order past this one's offset.
        if (k + 1 < order.size() && order[k + 1].offset > order[k].offset) nextStart = k + 1;
        if (nextStart != 0 && order[nextStart].offset < directoryOffset_)
            spanEnds_[order[k].index] = order[nextStart].offset;
    }
}

ReadResult ZipReader::checkEntryRanges(const std::vector<Placed> &order) {
    // Each entry's bytes, [local header, end of data), in file order: none may reach into the
    // next one or into the directory. Local headers that cannot be read are left to
    // locateData, which refuses them.
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
    uint64_t reach = 0;     // the furthest end of a range so far
    size_t reachIndex = 0;  // the entry that reaches it
    bool anyRange = false;
    // Entry `index`'s range, from its local header at `offset` (of `headerSize` bytes) to its
    // data's end: it may neither start before an earlier range ends nor reach the central
    // directory. kOk when it does neither.
    const auto takeRange = [&](size_t index, uint64_t offset, uint64_t headerSize) {
        const ZipEntry &e = entries_[index];
        const uint64_t rangeEnd = e.compressedSize > UINT64_MAX - offset - headerSize
                                      ? UINT64_MAX
                                      : offset + headerSize + e.compressedSize;
        if (anyRange && offset < reach)
            return fail(ReadResult::kBadArchive, "overlapping entries " +
                                                     quoted(entries_[reachIndex].name) + " and " +
                                                     quoted(e.name));
        if (rangeEnd > directoryOffset_)
            return fail(ReadResult::kBadArchive,
                        "entry " + quoted(e.name) + " overlaps the central directory");
        if (!anyRange || rangeEnd > reach) reach = rangeEnd, reachIndex = index;
        anyRange = true;
        return ReadResult::kOk;
    };
    for (size_t k = 0; k < order.size(); ++k) {
        const uint64_t offset = order[k].offset;
        if (offset == kCutOffHeader) break;  // sorted last; nothing of them to read
        if (slow_) {
            // No local header is read at open: each entry is taken to span at least a local
            // header's fixed part and its data, and locateData checks the rest.
            const ReadResult taken = takeRange(order[k].index, offset, kLocalHeaderSize);
            if (taken != ReadResult::kOk) return taken;
            continue;
        }
        const bool inWindow = offset >= windowStart && offset - windowStart <= windowLength &&
                              windowLength - (offset - windowStart) >= kLocalHeaderSize;
        if (!inWindow) {
            // Read from this header up to the last following one within the window.
            size_t last = k;
            while (last + 1 < order.size() &&
                   order[last + 1].offset - offset <= kHeaderWindow - kLocalHeaderSize)
                ++last;
            const size_t length = size_t(order[last].offset - offset) + kLocalHeaderSize;
            if (window.size() < length) window.resize(length);
            const int64_t got = readAt(offset, window.data(), length);
            if (got < 0)
                return fail(ReadResult::kReadFailed,
                            "cannot read the local headers: " + platform::readFailure());
            windowStart = offset;
            windowLength = size_t(got);
        }
        const size_t position = size_t(offset - windowStart);
        if (windowLength < position || windowLength - position < kLocalHeaderSize) continue;
        const uint8_t *header = window.data() + position;
        if (readLe32(header) != kLocalHeaderSignature) continue;
        const uint64_t headerSize =
            kLocalHeaderSize + uint64_t(readLe16(header + 26)) + readLe16(header + 28);
        const ReadResult taken = takeRange(order[k].index, offset, headerSize);
        if (taken != ReadResult::kOk) return taken;
    }
    return ReadResult::kOk;
}

// The name table for find(): the first entry of each name.
void ZipReader::buildNameTable() {
    size_t slots = 16;
    while (slots < entries_.size() + entries_.size() / 2) slots *= 2;
    nameSlots_.assign(slots, 0);
    const size_t mask = slots - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        size_t slot = size_t(hashName(entries_[i].name)) & mask;
        bool known = false;
        while (nameSlots_[slot] != 0) {
            if (entries_[nameSlots_[slot] - 1].name == entries_[i].name) {
                known = true;
                break;
            }
            slot = (slot + 1) & mask;
        }
        if (!known) nameSlots_[slot] = uint32_t(i + 1);
    }
}

}  // namespace archive
