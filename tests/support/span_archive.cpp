/*
 * Cuts a single-volume ZIP archive into a spanned set in memory, writes the volumes out, and plays
 * a drive whose disk changes on request. span() finds the end record, checks and collects the
 * central headers, then copies stub, members, directory and end record through a Writer that opens
 * volumes as they fill. The places noted while members are written are patched into the central
 * headers, so members must go out first and the end record after the directory. The drive's
 * callback logs each message and swaps the file at its path when a scripted reply accepts a disk
 * prompt.
 */
#include "support/span_archive.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "record/api/entry.h"
#include "record/catalogue/archive_file.h"
#include "support/fake_drives.h"

namespace span_archive {

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;

// Puts the value together from single bytes, so the host's byte order does not matter. Nothing
// checks the range here: callers make sure that the field lies inside the buffer.
uint16_t le16(const Bytes &b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t le32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}
void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The volumes being filled, each up to its room.
struct Writer {
    const Options &options;
    // Starts with one empty volume, so current(), disk() and here() are valid before anything is
    // written.
    std::vector<Bytes> volumes{Bytes{}};

    // An empty size list means one volume without limit. A size of 0 counts as 1, because
    // flowing() could otherwise never place a byte and would open volumes for ever.
    size_t room(size_t volume) const {
        const auto &sizes = options.volumeSizes;
        if (sizes.empty()) return SIZE_MAX;
        return std::max<size_t>(1, volume < sizes.size() ? sizes[volume] : sizes.back());
    }
    Bytes &current() { return volumes.back(); }
    uint16_t disk() const { return uint16_t(volumes.size() - 1); }
    Place here() const { return {disk(), uint32_t(volumes.back().size())}; }
    void newVolume() { volumes.emplace_back(); }

    // A record that must not be cut: on the next volume when it does not fit here.
    Place whole(const Bytes &record) {
        // A record larger than a whole volume still goes onto an empty one and overfills it: with
        // room for 20 bytes, a 46-byte header makes a 46-byte volume. Without the test for
        // emptiness it would only leave an empty volume behind.
        if (!current().empty() && current().size() + record.size() > room(disk())) newVolume();
        Place at = here();
        current().insert(current().end(), record.begin(), record.end());
        return at;
    }
    // Data that may run on into the next volume.
    void flowing(const uint8_t *data, size_t size) {
        size_t done = 0;
        while (done < size) {
            // Also catches a volume that whole() overfilled, where the subtraction below would
            // wrap around. A volume is opened only while bytes remain, so data that fits exactly
            // leaves no empty one behind. With room 100 and 90 bytes used, 250 bytes split into
            // 10, 100, 100 and 40.
            if (current().size() >= room(disk())) newVolume();
            const size_t n = std::min(room(disk()) - current().size(), size - done);
            current().insert(current().end(), data + done, data + done + n);
            done += n;
        }
    }
};

struct CentralEntry {
    size_t at;        // offset of the central header in the archive
    size_t length;    // 46 + name + extra + comment
    uint32_t localOffset;
    std::string name;
    uint32_t compressedSize;
};

// The end record's offset: the last signature whose comment reaches the end of the file, else
// the last signature at all.
long findEnd(const Bytes &a) {
    // The size is unsigned, so the subtraction in the loop's start would wrap for a shorter file.
    if (a.size() < kEndSize) return -1;
    long fallback = -1;
    for (long at = long(a.size() - kEndSize); at >= 0; --at) {
        if (le32(a, size_t(at)) != kEndSignature) continue;
        // A signature inside the archive comment rarely passes this test, since its supposed
        // comment length would also have to end exactly at the end of the file.
        if (size_t(at) + kEndSize + le16(a, size_t(at) + 20) == a.size()) return at;
        if (fallback < 0) fallback = at;
    }
    return fallback;
}

}  // namespace

SpannedSet span(const Bytes &a, const Options &options) {
    SpannedSet set;
    const long endAt = findEnd(a);
    if (endAt < 0) {
        set.error = "no end record";
        return set;
    }
    const size_t end = size_t(endAt);
    if (le16(a, end + 4) != 0 || le16(a, end + 6) != 0) {
        set.error = "already spanned";
        return set;
    }
    const uint16_t total = le16(a, end + 10);
    const uint32_t cdSize = le32(a, end + 12);
    const uint32_t cdOffset = le32(a, end + 16);
    if (total == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) {
        set.error = "zip64 archives are not handled";
        return set;
    }
    if (size_t(cdOffset) + cdSize > end) {
        set.error = "central directory out of bounds";
        return set;
    }
    // A record found by the fallback may claim a longer comment than the file holds, so the length
    // is cut to the bytes present.
    const size_t commentLength = std::min<size_t>(le16(a, end + 20), a.size() - end - kEndSize);
    set.comment.assign(a.begin() + long(end + kEndSize),
                       a.begin() + long(end + kEndSize + commentLength));

    std::vector<CentralEntry> central;
    size_t at = cdOffset;
    for (uint16_t i = 0; i < total; ++i) {
        if (at + kCentralSize > end || le32(a, at) != kCentralSignature) {
            set.error = "central header " + std::to_string(i) + " unreadable";
            return set;
        }
        CentralEntry e;
        e.at = at;
        const size_t n = le16(a, at + 28), x = le16(a, at + 30), c = le16(a, at + 32);
        e.length = kCentralSize + n + x + c;
        if (at + e.length > end) {
            set.error = "central header " + std::to_string(i) + " runs past the directory";
            return set;
        }
        e.localOffset = le32(a, at + 42);
        e.compressedSize = le32(a, at + 20);
        e.name.assign(a.begin() + long(at + kCentralSize), a.begin() + long(at + kCentralSize + n));
        // The fixed 30 bytes must lie before the directory. This is tested before the signature is
        // read, and it also keeps the later reads of the name and extra lengths in bounds.
        if (size_t(e.localOffset) + kLocalSize > cdOffset ||
            le32(a, e.localOffset) != kLocalSignature) {
            set.error = "no local header for " + e.name;
            return set;
        }
        central.push_back(e);
        at += e.length;
    }

    // Members in the order they lie in the file; each runs to the next one (so a data
    // descriptor or any gap travels with it), the last to the central directory.
    std::vector<uint32_t> starts;
    for (const CentralEntry &e : central) starts.push_back(e.localOffset);
    std::sort(starts.begin(), starts.end());
    // Several central headers may point to one local header; its bytes are then written once and
    // the headers share the same places.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    Writer w{options};
    std::map<uint32_t, Place> headerPlace;
    std::map<uint32_t, Place> dataPlace;
    std::map<uint32_t, uint16_t> lastDisk;
    if (!starts.empty()) w.flowing(a.data(), starts.front());  // a stub before the first member
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t from = starts[i];
        const size_t to = i + 1 < starts.size() ? starts[i + 1] : cdOffset;
        // The header's own lengths may claim more than the member's stretch, so the head is cut
        // there and the data size below cannot wrap.
        const size_t head = std::min(to - from,
                                     kLocalSize + le16(a, from + 26) + le16(a, from + 28));
        headerPlace[starts[i]] =
            w.whole(Bytes(a.begin() + long(from), a.begin() + long(from + head)));
        // When the header has just filled the volume, the data will begin on the next one. Opening
        // it now makes here() name the volume of the first data byte; a member without data stays
        // where it is.
        if (w.current().size() >= w.room(w.disk()) && to > from + head) w.newVolume();
        dataPlace[starts[i]] = w.here();
        w.flowing(a.data() + from + head, to - from - head);
        lastDisk[starts[i]] = w.disk();
    }
    if (options.centralOnNewVolume && !w.current().empty()) w.newVolume();

    // Counts the headers on the volume of the latest header and restarts when that volume changes.
    // With three headers on disk 2 and two on disk 3 it ends at 2, or at 0 if the end record then
    // moves to disk 4.
    uint16_t onEndDisk = 0;
    uint16_t headersDisk = w.disk();
    for (size_t i = 0; i < central.size(); ++i) {
        const CentralEntry &e = central[i];
        Bytes header(a.begin() + long(e.at), a.begin() + long(e.at + e.length));
        const Place local = headerPlace[e.localOffset];
        // Only the disk number and the local offset change, in place. The header keeps its length,
        // so the directory size and total entry count in the end record stay right.
        put16(header, 34, local.disk);
        put32(header, 42, local.offset);
        const Place placed = w.whole(header);
        if (i == 0) set.centralDirectory = placed;
        if (placed.disk != headersDisk) onEndDisk = 0;
        headersDisk = placed.disk;
        ++onEndDisk;
        set.members.push_back(
            {e.name, local, dataPlace[e.localOffset], lastDisk[e.localOffset], e.compressedSize});
    }
    // Anything between the directory and the end record travels along.
    const size_t cdEnd = size_t(cdOffset) + cdSize;
    if (end > cdEnd) w.flowing(a.data() + cdEnd, end - cdEnd);

    Bytes record(a.begin() + long(end), a.begin() + long(end + kEndSize + commentLength));
    // Placed before it is patched, because its own disk number is known only once whole() has
    // chosen the volume.
    const Place endPlace = w.whole(record);
    // Without central headers, the directory start is taken to be the end record itself.
    if (central.empty()) set.centralDirectory = endPlace;
    if (endPlace.disk != headersDisk) onEndDisk = 0;
    // This reference must not be used after the flowing() call below, which may add a volume and
    // move the vector's elements.
    Bytes &last = w.current();
    const size_t r = endPlace.offset;
    put16(last, r + 4, options.unknownVolumeCount ? uint16_t(0xFFFF) : endPlace.disk);
    put16(last, r + 6, set.centralDirectory.disk);
    put16(last, r + 8, onEndDisk);
    put32(last, r + 16, set.centralDirectory.offset);
    // Bytes after the comment, if any, stay after it.
    if (a.size() > end + kEndSize + commentLength)
        w.flowing(a.data() + end + kEndSize + commentLength, a.size() - end - kEndSize - commentLength);

    // Taken from the record's place, not the last volume, since trailing bytes may have run on to
    // further ones.
    set.endDisk = endPlace.disk;
    set.entriesOnEndDisk = onEndDisk;
    set.volumes = std::move(w.volumes);
    return set;
}

std::vector<std::string> writeVolumes(const SpannedSet &set, const std::string &directory,
                                      const std::string &fileName) {
    std::vector<std::string> paths;
    for (size_t k = 1; k <= set.volumes.size(); ++k) {
        const std::string dir = directory + "/vol" + std::to_string(k);
        std::filesystem::create_directories(dir);
        paths.push_back(dir + "/" + fileName);
        test_support::writeFile(paths.back(), set.volumes[k - 1]);
    }
    return paths;
}

void SpannedDrive::insert(int k) {
    inserted = k;
    // Errors are dropped on purpose: there may be no file at the path yet. A k outside the set
    // leaves the drive without a file.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (k >= 1 && size_t(k) <= volumeFiles.size())
        std::filesystem::copy_file(volumeFiles[size_t(k) - 1], path, ec);
    fake_drives::setRemovable(removable);
    if (!labelled || k < 1) {
        fake_drives::setLabel("");
        return;
    }
    char label[32];
    // For k = 3 this gives "PKBACK# 003" or "PKBACK#.003".
    std::snprintf(label, sizeof label, fatLabels ? "PKBACK# %03d" : "PKBACK#.%03d", k);
    fake_drives::setLabel(label);
}

void SpannedDrive::attach(UNZIPCMDSTRUCT &cmd) {
    fake_drives::setRemovable(removable);
    cmd.lpMessageDisplay = &SpannedDrive::callback;
    // The record keeps a raw pointer to this drive, so the drive must neither move nor go away
    // while the record is in use.
    cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(this);
}

int SpannedDrive::requestedVolume(int32_t kind, int32_t first, int32_t second) const {
    if (kind == 0 && first == -1) return 1;
    if (kind == 0 && second == -1) return int(volumeFiles.size());
    return first;
}

int32_t PUNZIP_API SpannedDrive::callback(int32_t kind, uint32_t style, int32_t first,
                                          int32_t second, const char *text, const char *title,
                                          uintptr_t userData) {
    auto *drive = reinterpret_cast<SpannedDrive *>(userData);
    drive->messages.push_back(
        {kind, style, first, second, text ? text : "", title ? title : ""});
    // The low four bits of the style choose the buttons, as in Windows message boxes; 1 is OK and
    // Cancel.
    const bool diskPrompt = (kind == 0 || kind == 1) && (style & 15u) == 1;
    if (!diskPrompt) {
        // Every other message gets an answer that fits its buttons, so that no test ever
        // falls through to the terminal: OK, else No, else Cancel.
        switch (style & 15u) {
        case 0: case 1: return 1;
        // These buttons are Abort, Retry and Ignore, so the answer is Abort.
        case 2: return 3;
        case 3: case 4: return 7;
        default: return 2;
        }
    }
    // Logged before any swap, so the entry shows the disk that was in the drive when the question
    // came.
    drive->prompts.push_back({kind, style, first, second, text ? text : "", title ? title : "",
                              api::recordSession().archiveState.currentDisk, drive->inserted});
    Reply reply = drive->defaultReply;
    if (!drive->replies.empty()) {
        reply = drive->replies.front();
        drive->replies.pop_front();
    }
    // The current prompt is already counted: with a limit of 40 the 41st is the first to be
    // cancelled, whatever its scripted reply, and the disk stays.
    if (drive->prompts.size() > drive->promptLimit) return 2;
    if (reply.answer == 1) {
        if (reply.insert == Reply::kRequested) drive->insert(drive->requestedVolume(kind, first, second));
        else if (reply.insert != Reply::kKeep) drive->insert(reply.insert);
    }
    return reply.answer;
}

}  // namespace span_archive
