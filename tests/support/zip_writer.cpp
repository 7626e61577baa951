/*
 * Turns Entry and Archive descriptions into ZIP bytes, field by field in little-endian order. A
 * field the caller forces is written as given, and the rest are computed from the content, so one
 * set of header builders serves both sound and contradictory archives. layout places the members,
 * the directory and the end record one after another and notes their offsets as it goes; build and
 * writeZip rest on it. buildSpanned uses the same header builders but spreads the pieces over
 * volumes and tracks a disk number with each offset. Compression and CRCs come from zlib, whose
 * failures are thrown as runtime_error.
 */
#include "support/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace zip_writer {

void put16(Bytes &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(Bytes &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put64(Bytes &out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The two arguments must be different vectors, since inserting a vector's own range into itself is
// undefined.
void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

namespace {

// Forced bytes win over `deflate`, while the CRC and the uncompressed size still come from
// `content`. The bytes are worked out anew on each call, so a deflated entry is compressed once
// for its local header and again for its central one.
Bytes storedBytes(const Entry &e) {
    if (e.stored) return *e.stored;
    if (e.deflate) return rawDeflate(e.content);
    return e.content;
}

// Looks at `deflate` but not at `stored`: an entry with forced bytes is labelled 0 unless
// `deflate` or `method` is set too.
uint16_t methodOf(const Entry &e) { return e.method ? *e.method : uint16_t(e.deflate ? 8 : 0); }
uint32_t crcOf(const Entry &e) { return e.crc ? *e.crc : crc32Of(e.content); }
uint32_t compressedOf(const Entry &e, const Bytes &stored) {
    return e.compressedSize ? *e.compressedSize : uint32_t(stored.size());
}
uint32_t uncompressedOf(const Entry &e) {
    return e.uncompressedSize ? *e.uncompressedSize : uint32_t(e.content.size());
}

// The local header with its name and extra field; the data follows separately.
Bytes localHeaderBytes(const Entry &e, const Bytes &stored) {
    Bytes out;
    // A local field without its own override takes the central value, forced or not:
    // compressedSize = 7000 shows up in both headers unless localCompressedSize is set. The extra
    // field is the exception and does not fall back to the central one.
    const Bytes &name = e.localName ? *e.localName : e.name;
    Bytes extra = e.localExtra ? *e.localExtra : Bytes();
    put32(out, e.localSignature);
    put16(out, e.versionNeeded);
    put16(out, e.localFlags ? *e.localFlags : e.flags);
    put16(out, e.localMethod ? *e.localMethod : methodOf(e));
    put16(out, e.localTime ? *e.localTime : e.dosTime);
    put16(out, e.localDate ? *e.localDate : e.dosDate);
    put32(out, e.localCrc ? *e.localCrc : crcOf(e));
    put32(out, e.localCompressedSize ? *e.localCompressedSize : compressedOf(e, stored));
    put32(out, e.localUncompressedSize ? *e.localUncompressedSize : uncompressedOf(e));
    // The local lengths are taken from the bytes written; nameLengthField and extraLengthField
    // affect the central header only.
    put16(out, uint16_t(name.size()));
    put16(out, uint16_t(extra.size()));
    append(out, name);
    append(out, extra);
    return out;
}

Bytes centralHeaderWithDisk(const Entry &e, uint32_t localOffset, uint16_t disk) {
    Bytes stored = storedBytes(e);
    Bytes out;
    put32(out, e.centralSignature);
    put16(out, e.versionMadeBy);
    put16(out, e.versionNeeded);
    put16(out, e.flags);
    put16(out, methodOf(e));
    put16(out, e.dosTime);
    put16(out, e.dosDate);
    put32(out, crcOf(e));
    put32(out, compressedOf(e, stored));
    put32(out, uncompressedOf(e));
    // A forced length changes just this field, not the bytes appended below, so a reader that
    // trusts it looks for the next record in the wrong place.
    put16(out, e.nameLengthField ? *e.nameLengthField : uint16_t(e.name.size()));
    put16(out, e.extraLengthField ? *e.extraLengthField : uint16_t(e.extra.size()));
    put16(out, e.commentLengthField ? *e.commentLengthField : uint16_t(e.comment.size()));
    put16(out, e.diskNumber ? *e.diskNumber : disk);
    put16(out, e.internalAttributes);
    put32(out, e.externalAttributes);
    put32(out, e.localHeaderOffset ? *e.localHeaderOffset : localOffset);
    append(out, e.name);
    append(out, e.extra);
    append(out, e.comment);
    return out;
}

}  // namespace

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes rawDeflate(const Bytes &data, int level, int memLevel, int strategy) {
    // The zeroed struct leaves zlib's allocator pointers null, which makes deflateInit2 use its
    // default ones.
    z_stream zs{};
    // Negative window bits ask for raw deflate with a 32 KiB window, the form a ZIP member holds,
    // without zlib's header and checksum.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, memLevel, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound depends on the stream's settings, so it is taken after deflateInit2. With that
    // much room a single Z_FINISH call can end the stream, and anything but Z_STREAM_END counts as
    // a failure.
    Bytes out(deflateBound(&zs, uLong(data.size())) + 16);
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // Releases zlib's state before the result is tested, so the throw does not leak it. total_out
    // is a field of zs itself and can still be read afterwards.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(zs.total_out);
    return out;
}

uint32_t crc32Of(const Bytes &data) {
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), data.data(), uInt(data.size())));
}

uint32_t crc32OfZerosThen(uint64_t count, const Bytes &tail) {
    const std::vector<Bytef> zeros(1u << 20, 0);
    // Starts from the CRC of 1 MiB of zeros and joins it to itself, doubling the length covered
    // each time: ten rounds lead from 1 MiB to 1 GiB without running over the data.
    uLong gibibyte = ::crc32(0L, zeros.data(), uInt(zeros.size()));
    for (z_off_t length = z_off_t(1) << 20; length < (z_off_t(1) << 30); length *= 2)
        gibibyte = crc32_combine(gibibyte, gibibyte, length);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // For 5 GiB + 3 MiB this loop joins five gibibytes, and the next one reads the remaining 3 MiB
    // in three pieces.
    for (; count >= (uint64_t(1) << 30); count -= uint64_t(1) << 30)
        crc = crc32_combine(crc, gibibyte, z_off_t(1) << 30);
    while (count > 0) {
        const uInt piece = uInt(std::min<uint64_t>(count, zeros.size()));
        crc = ::crc32(crc, zeros.data(), piece);
        count -= piece;
    }
    // (zlib's crc32 of a null buffer is its starting value, not the CRC so far.)
    if (!tail.empty()) crc = ::crc32(crc, tail.data(), uInt(tail.size()));
    return uint32_t(crc);
}

Bytes deflatedZerosThen(uint64_t zeros, const Bytes &tail) {
    constexpr uint64_t kBlock = uint64_t(64) << 20;
    // Only whole blocks can be repeated; 128 MiB gives two copies of the flushed block, 100 MiB is
    // refused.
    if (zeros % kBlock != 0) throw std::runtime_error("deflatedZerosThen: not a multiple of 64 MiB");
    Bytes out;
    if (zeros > 0) {
        // After a full flush the compressor starts afresh and ends on a byte boundary: the
        // block's bytes decode the same wherever they stand, and may follow one another.
        z_stream zs{};
        if (deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
        const std::vector<Bytef> block(size_t(kBlock), 0);
        Bytes flushed(deflateBound(&zs, uLong(kBlock)) + 64);
        zs.next_in = const_cast<Bytef *>(block.data());
        zs.avail_in = uInt(block.size());
        zs.next_out = flushed.data();
        zs.avail_out = uInt(flushed.size());
        // Unlike Z_FINISH, a full flush does not mark a last block, so a decoder reads on into the
        // next copy. Success is therefore Z_OK with all input consumed, not Z_STREAM_END.
        const int rc = deflate(&zs, Z_FULL_FLUSH);
        flushed.resize(zs.total_out);
        deflateEnd(&zs);
        if (rc != Z_OK || zs.avail_in != 0) throw std::runtime_error("deflate failed");
        for (uint64_t done = 0; done < zeros; done += kBlock) append(out, flushed);
    }
    // This part holds the final block that ends the whole stream, so it is appended even when
    // `tail` is empty.
    append(out, rawDeflate(tail));
    return out;
}

// Seven bits of years since 1980, four of month, five of day: 2025-01-01 gives 45 << 9 | 1 << 5 |
// 1 = 0x5A21. Nothing is masked, so the year must lie in 1980 to 2107 and the other parts in their
// calendar ranges.
uint16_t dosDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are kept in steps of two, so an odd one is rounded down: 59 is stored as 29 and reads
// back as 58.
uint16_t dosTime(int hour, int minute, int second) {
    return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

std::string numberedName(const std::string &prefix, int number) {
    std::string name = prefix;
    name += std::to_string(number);
    return name;
}

Entry storedEntry(const std::string &name, const std::string &content) {
    Entry e;
    e.name = bytesOf(name);
    e.content = bytesOf(content);
    return e;
}

Entry deflatedEntry(const std::string &name, const std::string &content) {
    Entry e = storedEntry(name, content);
    // Just sets the flag; compression happens when the archive's bytes are built, so `content` can
    // still be changed until then.
    e.deflate = true;
    return e;
}

Entry directoryEntry(const std::string &name) {
    Entry e;
    e.name = bytesOf(name);
    e.externalAttributes = 0x10;
    return e;
}

Bytes centralHeaderBytes(const Entry &entry, uint32_t localOffset) {
    return centralHeaderWithDisk(entry, localOffset, 0);
}

Bytes endRecordBytes(uint16_t thisDisk, uint16_t cdDisk, uint16_t entriesOnDisk,
                     uint16_t totalEntries, uint32_t cdSize, uint32_t cdOffset,
                     const Bytes &comment, std::optional<uint16_t> commentLength,
                     uint32_t signature) {
    Bytes out;
    put32(out, signature);
    put16(out, thisDisk);
    put16(out, cdDisk);
    put16(out, entriesOnDisk);
    put16(out, totalEntries);
    put32(out, cdSize);
    put32(out, cdOffset);
    // A forced length leaves the appended comment as it is, which lets the record claim more or
    // fewer bytes than follow.
    put16(out, commentLength ? *commentLength : uint16_t(comment.size()));
    append(out, comment);
    return out;
}

Bytes zip64EndBytes(uint64_t entries, uint64_t cdSize, uint64_t cdOffset) {
    Bytes out;
    put32(out, 0x06064B50);
    // The record's size counts what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44, without the
    // signature and the size field itself.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries);
    put64(out, entries);
    put64(out, cdSize);
    put64(out, cdOffset);
    put32(out, 0x07064B50);
    put32(out, 0);
    // The locator points at the record above, which must start where the directory ends: a
    // directory of 200 bytes at 1000 puts it at 1200. Bytes placed in between would make this
    // offset wrong.
    put64(out, cdOffset + cdSize);
    put32(out, 1);
    return out;
}

Layout layout(const Archive &a) {
    Layout l;
    append(l.bytes, a.prefix);
    for (const Entry &e : a.entries) {
        // Noted before the writeLocal test, so that localOffsets keeps one item per entry and the
        // directory loop can index both alike. An entry without a local header gets the offset
        // where one would have stood.
        l.localOffsets.push_back(uint32_t(l.bytes.size()));
        if (!e.writeLocal) continue;
        Bytes stored = storedBytes(e);
        append(l.bytes, localHeaderBytes(e, stored));
        append(l.bytes, stored);
        append(l.bytes, e.afterData);
    }
    append(l.bytes, a.beforeCentral);
    l.centralOffset = uint32_t(l.bytes.size());
    size_t count = a.centralHeaders ? std::min(*a.centralHeaders, a.entries.size())
                                    : a.entries.size();
    for (size_t i = 0; i < count; ++i)
        append(l.bytes, centralHeaderBytes(a.entries[i], l.localOffsets[i]));
    for (const Entry &e : a.extraCentral) append(l.bytes, centralHeaderBytes(e, 0));
    // Taken before beforeEnd is appended, so those bytes do not count as part of the directory.
    l.centralSize = uint32_t(l.bytes.size() - l.centralOffset);
    uint16_t headers = uint16_t(count + a.extraCentral.size());
    append(l.bytes, a.beforeEnd);
    // Set even when writeEnd is false; it then marks where the record would have started.
    l.endOffset = uint32_t(l.bytes.size());
    if (a.writeEnd) {
        const EndRecord &r = a.end;
        append(l.bytes,
               endRecordBytes(r.thisDisk.value_or(0), r.cdDisk.value_or(0),
                              r.entriesOnDisk.value_or(headers), r.totalEntries.value_or(headers),
                              r.cdSize.value_or(l.centralSize), r.cdOffset.value_or(l.centralOffset),
                              a.comment, r.commentLength, r.signature));
    }
    append(l.bytes, a.trailing);
    return l;
}

Bytes build(const Archive &archive) { return layout(archive).bytes; }

void writeBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open leaves the stream in a failed state and the write does nothing, so this one
    // test catches both errors.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes writeZip(const std::string &path, const Archive &archive) {
    Bytes bytes = build(archive);
    writeBytes(path, bytes);
    return bytes;
}

std::vector<Bytes> buildSpanned(const Archive &a, size_t volumeSize, bool centralOnNewVolume) {
    // The last element is the volume being filled; starting with one keeps back() valid from the
    // first call. Disk numbers are indexes into this vector, counted from 0.
    std::vector<Bytes> volumes(1);
    // A record that must not be cut starts a new volume when it does not fit.
    auto placeWhole = [&](const Bytes &record) {
        // An empty volume takes the record whatever its size, so a record longer than volumeSize
        // stands whole in a volume that exceeds the limit, and no empty volume is left before it.
        if (!volumes.back().empty() && volumes.back().size() + record.size() > volumeSize)
            volumes.emplace_back();
        append(volumes.back(), record);
    };
    // Fills the current volume and opens another only when bytes remain: with volumeSize 100 and
    // 70 bytes used, 150 bytes go in as 30, 100 and 20. volumeSize must be above zero, or the loop
    // would make no progress.
    auto placeFlowing = [&](const Bytes &data) {
        size_t done = 0;
        while (done < data.size()) {
            if (volumes.back().size() >= volumeSize) volumes.emplace_back();
            size_t room = volumeSize - volumes.back().size();
            size_t n = std::min(room, data.size() - done);
            volumes.back().insert(volumes.back().end(), data.begin() + long(done),
                                  data.begin() + long(done + n));
            done += n;
        }
    };
    placeFlowing(a.prefix);
    std::vector<uint32_t> offsets;
    std::vector<uint16_t> disks;
    for (const Entry &e : a.entries) {
        Bytes stored = storedBytes(e);
        Bytes header = localHeaderBytes(e, stored);
        if (!e.writeLocal) header.clear();
        // The same test as in placeWhole, made here because the offset and disk must be read after
        // a move to a new volume but before the header is appended.
        if (!volumes.back().empty() && volumes.back().size() + header.size() > volumeSize)
            volumes.emplace_back();
        offsets.push_back(uint32_t(volumes.back().size()));
        disks.push_back(uint16_t(volumes.size() - 1));
        if (!e.writeLocal) continue;
        append(volumes.back(), header);
        placeFlowing(stored);
        placeFlowing(e.afterData);
    }
    if (centralOnNewVolume && !volumes.back().empty()) volumes.emplace_back();
    uint16_t cdDisk = 0;
    uint32_t cdOffset = 0;
    uint32_t cdSize = 0;
    size_t count = a.centralHeaders ? std::min(*a.centralHeaders, a.entries.size())
                                    : a.entries.size();
    uint16_t onLastDisk = 0;
    for (size_t i = 0; i < count + a.extraCentral.size(); ++i) {
        Bytes header = i < count ? centralHeaderWithDisk(a.entries[i], offsets[i], disks[i])
                                 : centralHeaderBytes(a.extraCentral[i - count], 0);
        size_t before = volumes.size();
        placeWhole(header);
        // Where the directory starts is known only once its first header is placed, since that may
        // have opened a volume; going back by the header's size gives its offset.
        if (i == 0) {
            cdDisk = uint16_t(volumes.size() - 1);
            cdOffset = uint32_t(volumes.back().size() - header.size());
        }
        // A header that opened a volume is the first one there, so the count restarts: if the
        // third of three headers moves on, it goes 1, 2, 1.
        if (volumes.size() != before) onLastDisk = 0;
        ++onLastDisk;
        cdSize += uint32_t(header.size());
    }
    // With no headers at all, the directory's place is the point where its first header would have
    // gone.
    if (count + a.extraCentral.size() == 0) {
        cdDisk = uint16_t(volumes.size() - 1);
        cdOffset = uint32_t(volumes.back().size());
    }
    placeFlowing(a.beforeEnd);
    if (a.writeEnd) {
        const EndRecord &r = a.end;
        // The record holds the number of its own disk, which is not known until it is placed. A
        // draft with zeros settles the volume; the final record has the same length and is copied
        // over it.
        Bytes end = endRecordBytes(0, 0, 0, 0, 0, 0, a.comment, r.commentLength, r.signature);
        size_t before = volumes.size();
        placeWhole(end);
        if (volumes.size() != before) onLastDisk = 0;
        uint16_t headers = uint16_t(count + a.extraCentral.size());
        Bytes fixed = endRecordBytes(
            r.thisDisk.value_or(uint16_t(volumes.size() - 1)), r.cdDisk.value_or(cdDisk),
            r.entriesOnDisk.value_or(onLastDisk), r.totalEntries.value_or(headers),
            r.cdSize.value_or(cdSize), r.cdOffset.value_or(cdOffset), a.comment,
            r.commentLength, r.signature);
        // Counts back from the volume's end, so it must come before the trailing bytes are
        // appended.
        std::copy(fixed.begin(), fixed.end(), volumes.back().end() - long(fixed.size()));
    }
    append(volumes.back(), a.trailing);
    return volumes;
}

Bytes archiveInItsOwnComment(bool cutInnerComment) {
    Archive outer;
    outer.entries.push_back(storedEntry("file", "data"));
    // The comment follows the end record's 22 fixed bytes. Here the local header, name and data
    // take 38 bytes and the central header 50, so the end record is at 88 and the comment at 110.
    // Adding the comment later does not move it.
    const size_t commentStart = layout(outer).endOffset + 22;
    Archive inner;
    inner.prefix = Bytes(commentStart, 'p');  // so that its offsets count from the file's start
    inner.entries.push_back(storedEntry("FILE", "X"));
    if (cutInnerComment) inner.end.commentLength = 10;
    Bytes innerBytes = build(inner);
    // The padding has served to raise the inner offsets by commentStart; once it is cut off, the
    // inner archive fits the comment's place in the outer file.
    innerBytes.erase(innerBytes.begin(), innerBytes.begin() + long(commentStart));
    outer.comment = innerBytes;
    return build(outer);
}

Bytes archiveWithZip64FieldTwice() {
    Entry e = storedEntry("twice.txt", "seventeen bytes!!");
    // All ones in a 32-bit size sends a reader to the ZIP64 extra field. The local header inherits
    // both values, but its own extra field stays empty.
    e.uncompressedSize = 0xFFFFFFFF;
    e.compressedSize = 0xFFFFFFFF;
    for (uint64_t size : {uint64_t(17), uint64_t(999999)}) {
        put16(e.extra, 0x0001);
        // The length of the field's data: two sizes of 8 bytes. With the 4 bytes of id and length,
        // the two fields make an extra of 40 bytes.
        put16(e.extra, 16);
        put64(e.extra, size);
        put64(e.extra, size);
    }
    Archive a;
    a.entries.push_back(e);
    return build(a);
}

}  // namespace zip_writer
