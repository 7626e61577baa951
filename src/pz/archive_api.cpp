// The modern interface's archive handle: opening from a path or from memory, the entries,
// lookup by name, the comment, and the texts of results and methods.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "extract/stream_walk.h"
#include "platform/worker_threads.h"
#include "pz/handles.h"
#include "pz/results.h"

namespace pzapi {

// Stores `text` for pz_last_error and hands `result` back, so a caller can fail in one return
// statement. A null `archive` is allowed: the text is then dropped and just the code gets through.
// The handle is const here because read-only calls such as pz_entry_at report their failures
// through it too.
int failWith(const pz_archive *archive, int result, std::string text) {
    if (archive != nullptr) archive->error = std::move(text);
    return result;
}

// Unlike failWith, this needs a non-null `archive`, since the text is built from its reader.
// Indexes count from 0, so in an archive of 5 entries index 5 is the first one refused.
int failBadIndex(const pz_archive *archive, uint64_t index) {
    return failWith(archive, PZ_E_BAD_INDEX,
                    "'" + archive->reader.path() + "': entry index " + std::to_string(index) +
                        " is past the last entry (the archive has " +
                        std::to_string(archive->reader.entryCount()) + ")");
}

// `bits` should hold just the unknown bits, already masked by the caller, as they are printed as
// they come. snprintf cuts a text longer than the buffer instead of overrunning it.
int failUnknownFlags(const pz_archive *archive, const char *function, uint32_t bits) {
    char text[96];
    std::snprintf(text, sizeof text, "%s: unknown flag bits 0x%x", function, unsigned(bits));
    return failWith(archive, PZ_E_INVALID, text);
}

// Clears the text as well as returning PZ_OK, so that pz_last_error does not go on giving an
// earlier call's failure.
int succeed(pz_archive *archive) {
    if (archive != nullptr) archive->error.clear();
    return PZ_OK;
}

namespace {
// Upper bound on the idle scratches a handle keeps: with 4 already spare, a fifth given back is
// freed.
constexpr size_t kSpareScratchLimit = 4;
}

// Takes the most recently returned spare, or makes a new one when there is none. The caller owns
// the result and gives it back with giveScratch to have it reused.
std::unique_ptr<extract::DecodeScratch> takeScratch(pz_archive *archive) {
    {
        // The inner block ends the lock before the allocation below, so other threads do not wait
        // for it.
        std::lock_guard<std::mutex> guard(archive->scratchLock);
        if (!archive->spareScratch.empty()) {
            std::unique_ptr<extract::DecodeScratch> spare = std::move(archive->spareScratch.back());
            archive->spareScratch.pop_back();
            return spare;
        }
    }
    return std::make_unique<extract::DecodeScratch>();
}

// The counterpart of takeScratch; null is accepted and ignored. A scratch that finds the list full
// stays in the parameter and is freed with it.
void giveScratch(pz_archive *archive, std::unique_ptr<extract::DecodeScratch> scratch) {
    if (scratch == nullptr) return;
    std::lock_guard<std::mutex> guard(archive->scratchLock);
    if (archive->spareScratch.size() < kSpareScratchLimit)
        archive->spareScratch.push_back(std::move(scratch));
}

// Relaxed order is enough for adding a holder: the caller must already have a hold, so the count
// cannot reach zero meanwhile.
void holdArchive(pz_archive *archive) { archive->holders.fetch_add(1, std::memory_order_relaxed); }

void releaseArchive(pz_archive *archive) {
    // acq_rel: every use by the other holders happens before the one that frees it.
    if (archive->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete archive;
}

// Fills the public record from the reader's entry. The name is borrowed, not copied: it points
// into the entry or into `owner.shownNames`, so it must not be used after the archive is freed.
void fillEntry(const pz_archive &owner, const archive::ZipEntry &entry, pz_entry &out) {
    out = pz_entry{};
    out.struct_size = sizeof(pz_entry);
    out.name = entry.name.c_str();
    // shownNames has an item just for names with a NUL inside (see finishOpen), so for most
    // archives the empty test saves a lookup per entry.
    if (!owner.shownNames.empty()) {
        const auto shown = owner.shownNames.find(size_t(entry.index));
        if (shown != owner.shownNames.end()) out.name = shown->second.c_str();
    }
    out.comment = entry.comment().c_str();
    out.index = entry.index;
    out.size = entry.uncompressedSize;
    out.packed_size = entry.compressedSize;
    out.header_offset = entry.localHeaderOffset;
    out.crc32 = entry.crc32;
    out.method = entry.realMethod();
    out.flags = entry.flags;
    out.mtime = entry.mtime;
    out.mtime_nsec = entry.mtimeNanoseconds;
    out.external_attributes = entry.externalAttributes;
    out.mode = entry.unixMode;
    out.host = entry.host();
    // Keeps the low byte alone: 0x031E gives 0x1E, that is 30. The whole 16-bit value is handed
    // out by pz_entry_stored_at.
    out.version_made_by = uint8_t(entry.versionMadeBy & 0xFF);
    out.version_needed = entry.versionNeeded;
    out.disk = entry.diskStart;
    uint32_t kind = 0;
    if (entry.isDirectory) kind |= PZ_ENTRY_DIRECTORY;
    if (entry.isSymlink) kind |= PZ_ENTRY_SYMLINK;
    // An AES member gets both PZ_ENTRY_ENCRYPTED and PZ_ENTRY_AES, so testing the first is enough
    // to learn that a password is needed.
    if (entry.encrypted || entry.aes) kind |= PZ_ENTRY_ENCRYPTED;
    if (entry.aes) kind |= PZ_ENTRY_AES;
    if (entry.strongEncryption) kind |= PZ_ENTRY_STRONG;
    if (entry.isText) kind |= PZ_ENTRY_TEXT;
    if (entry.mtimeExact) kind |= PZ_ENTRY_UTC_TIME;
    if (entry.isVolumeLabel) kind |= PZ_ENTRY_VOLUME_LABEL;
    if (entry.utf8Name) kind |= PZ_ENTRY_UTF8_NAME;
    // Without PZ_ENTRY_OWNER, uid and gid stay 0 from the reset above, which must not be read as
    // root.
    if (entry.haveOwner) {
        kind |= PZ_ENTRY_OWNER;
        out.uid = entry.uid;
        out.gid = entry.gid;
    }
    out.kind_flags = kind;
    // The order decides when several marks are set: strong encryption wins over AES, and AES over
    // the traditional kind. An aesStrength of 3 gives AES256, 2 gives AES192, and any other value
    // AES128.
    if (entry.strongEncryption) out.encryption = PZ_ENCRYPTION_STRONG;
    else if (entry.aes)
        out.encryption = entry.aesStrength == 3   ? PZ_ENCRYPTION_AES256
                         : entry.aesStrength == 2 ? PZ_ENCRYPTION_AES192
                                                  : PZ_ENCRYPTION_AES128;
    else if (entry.encrypted) out.encryption = PZ_ENCRYPTION_TRADITIONAL;
    else out.encryption = PZ_ENCRYPTION_NONE;
}

namespace {

// Null options, or a record too small for the first version's fields, count as no options: the
// flags are not read and the answer is the default, false.
bool lenient(const pz_open_options *options) {
    return options != nullptr && options->struct_size >= kOpenFirstSize &&
           (options->flags & PZ_OPEN_LENIENT_COUNT) != 0;
}

// Flag bits of `options` that this version does not know (0 for none).
uint32_t unknownOpenFlags(const pz_open_options *options) {
    if (options == nullptr || options->struct_size < kOpenFirstSize) return 0;
    return options->flags & ~uint32_t(PZ_OPEN_LENIENT_COUNT | PZ_OPEN_NO_RECOVER);
}

}  // namespace

// The field is read only when the caller's struct_size covers the whole pointer; a record from
// before the field existed gives an empty string, as does a null pointer.
std::string openCaFile(const pz_open_options *options) {
    if (options == nullptr ||
        options->struct_size < offsetof(pz_open_options, ca_file) + sizeof(const char *) ||
        options->ca_file == nullptr)
        return std::string();
    return options->ca_file;
}

// Recovery is on by default: without usable options the answer is true. The open functions ask
// this before opening, so that the reader keeps its bytes, and recover asks it again afterwards.
bool recovering(const pz_open_options *options) {
    return options == nullptr || options->struct_size < kOpenFirstSize ||
           (options->flags & PZ_OPEN_NO_RECOVER) == 0;
}

namespace {
// With 23 members found, the warning names the first 20 and ends the list with " and 3 more".
constexpr size_t kNamesInWarning = 20;
}  // namespace

// Second chance after a failed open: looks for members by their local headers and, if there are
// some, has the reader adopt them with a warning. In every case where it does not apply, `failed`
// comes back unchanged, so callers can assign the result over their own. The reader must have been
// told to keep its bytes before the open.
archive::ReadResult recover(archive::ZipReader &reader, archive::ReadResult failed,
                            const pz_open_options *options) {
    // Just a missing directory is recovered from; other failures, such as a file that cannot be
    // opened, stand as they are.
    if (!reader.directoryMissing() || !recovering(options)) return failed;
    std::string why;
    uint64_t dataEnd = 0;
    std::vector<archive::ZipEntry> found = extract::scanLocalHeaders(reader, dataEnd, why);
    if (found.empty()) return failed;
    // The open's reason, without the archive's name in front ("'a.zip': ...") or the verdict
    // that the recovery takes back.
    std::string reason = reader.error();
    // The same prefix is cut from the reader's reason and from `why`, then put once at the front
    // of the warning.
    const std::string named = "'" + reader.path() + "': ";
    if (reason.compare(0, named.size(), named) == 0) reason.erase(0, named.size());
    // The verdict is 19 characters long. For "not a ZIP archive (x)", 21 characters, the substr
    // takes 21 - 19 - 1 = 1 character from position 19, leaving "x".
    const std::string verdict = "not a ZIP archive (";
    if (reason.compare(0, verdict.size(), verdict) == 0 && reason.back() == ')')
        reason = reason.substr(verdict.size(), reason.size() - verdict.size() - 1);
    std::string warning = named + "the central directory was not found (" + reason + "); " +
                          std::to_string(found.size()) +
                          (found.size() == 1 ? " member" : " members") +
                          " recovered from the local headers: ";
    for (size_t i = 0; i < found.size() && i < kNamesInWarning; ++i)
        warning += (i == 0 ? "'" : ", '") + found[i].name + "'";
    if (found.size() > kNamesInWarning)
        warning += " and " + std::to_string(found.size() - kNamesInWarning) + " more";
    if (why.compare(0, named.size(), named) == 0) why.erase(0, named.size());
    if (!why.empty()) warning += "; not recovered: " + why;
    return reader.adoptScanned(std::move(found), dataEnd, std::move(warning));
}

namespace {

// Common end of both open functions. `*out` is set on failure too, so the caller can read
// pz_last_error and must still call pz_close.
int finishOpen(pz_archive *archive, archive::ReadResult r, pz_archive **out) {
    *out = archive;
    if (r != archive::ReadResult::kOk) {
        // The reader's text is copied into the handle before the reader is closed.
        const int result = failWith(archive, resultOf(r), archive->reader.error());
        archive->reader.close();  // a reader whose directory was missing still holds the bytes
        return result;
    }
    for (size_t i = 0; i < archive->reader.entryCount(); ++i) {
        const std::string &name = archive->reader.entry(i).name;
        // The interface gives names as C strings, where "a\0b" would read as "a". Such names get a
        // printable form here, kept in the handle so that fillEntry can point to it.
        if (name.find('\0') != std::string::npos)
            archive->shownNames.emplace(i, extract::shownName(name));
    }
    // After a successful open pz_last_error gives the reader's warning, such as the one recover
    // wrote, or an empty text.
    archive->error = archive->reader.warning();
    return PZ_OK;
}

}  // namespace

}  // namespace pzapi

extern "C" {

// The texts are literals, so the pointer stays valid without a handle and must not be freed.
const char *pz_result_text(int result) {
    switch (result) {
    case PZ_OK: return "no error";
    case PZ_E_BAD_DATA: return "bad compressed data";
    case PZ_E_BAD_ARCHIVE: return "not a ZIP archive, or its directory is damaged";
    case PZ_E_NO_MEMORY: return "out of memory";
    case PZ_E_NOT_FOUND: return "not found";
    case PZ_E_NO_MATCH: return "no entry matched";
    case PZ_E_BAD_INDEX: return "entry index out of range";
    case PZ_E_CREATE: return "cannot create output";
    case PZ_E_OPEN: return "cannot open the archive";
    case PZ_E_BAD_CRC: return "bad CRC";
    case PZ_E_CANCELLED: return "cancelled";
    case PZ_E_ENCRYPTED: return "encrypted: password required";
    case PZ_E_UNSUPPORTED: return "unsupported compression method or encryption";
    case PZ_E_BAD_PASSWORD: return "incorrect password";
    case PZ_E_INVALID: return "invalid argument";
    case PZ_E_SKIPPED: return "skipped";
    case PZ_E_DISK_FULL: return "write failed (disk full?)";
    case PZ_E_READ: return "read error";
    default: return "unknown result";
    }
}

// "MAJOR.MINOR.PATCH" from pz.h's numbers.
#define PZ_VERSION_TEXT_OF(major, minor, patch) #major "." #minor "." #patch
// The extra level makes the preprocessor expand the arguments before # turns them into text;
// directly, the result would hold the macros' names instead of their numbers.
#define PZ_VERSION_TEXT(major, minor, patch) PZ_VERSION_TEXT_OF(major, minor, patch)

const char *pz_version(void) {
    return PZ_VERSION_TEXT(PZ_VERSION_MAJOR, PZ_VERSION_MINOR, PZ_VERSION_PATCH);
}

// A null `*out` afterwards means that there is no handle: a null argument, or no memory for the
// handle itself. Any later failure leaves a handle with its text, which the caller must close.
int pz_open_path(const char *path, const pz_open_options *options, pz_archive **out) {
    if (out == nullptr) return PZ_E_INVALID;
    *out = nullptr;
    if (path == nullptr) return PZ_E_INVALID;
    // The nothrow form turns a failed allocation into a result code, as an exception must not
    // reach a C caller.
    pz_archive *archive = new (std::nothrow) pz_archive;
    if (archive == nullptr) return PZ_E_NO_MEMORY;
    if (const uint32_t unknown = pzapi::unknownOpenFlags(options)) {
        *out = archive;
        return pzapi::failUnknownFlags(archive, "pz_open_path", unknown);
    }
    try {
        // Both settings must be made before the open, which acts on them.
        archive->reader.setLenientCount(pzapi::lenient(options));
        archive->reader.setKeepBytesWhenDirectoryMissing(pzapi::recovering(options));
        archive::ReadResult r = archive->reader.openPath(path);
        if (r != archive::ReadResult::kOk) r = pzapi::recover(archive->reader, r, options);
        return pzapi::finishOpen(archive, r, out);
    } catch (const std::bad_alloc &) {
        *out = archive;
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, std::string("'") + path + "': out of memory");
    }
}

int pz_open_memory(const void *data, size_t size, const char *name, const pz_open_options *options,
                   pz_archive **out) {
    if (out == nullptr) return PZ_E_INVALID;
    *out = nullptr;
    // Null data is accepted with a size of 0; the reader then judges the empty input.
    if (data == nullptr && size != 0) return PZ_E_INVALID;
    pz_archive *archive = new (std::nothrow) pz_archive;
    if (archive == nullptr) return PZ_E_NO_MEMORY;
    // Stands in for the path in messages.
    const std::string display = name != nullptr ? name : "(memory)";
    if (const uint32_t unknown = pzapi::unknownOpenFlags(options)) {
        *out = archive;
        return pzapi::failUnknownFlags(archive, "pz_open_memory", unknown);
    }
    try {
        archive->reader.setLenientCount(pzapi::lenient(options));
        archive->reader.setKeepBytesWhenDirectoryMissing(pzapi::recovering(options));
        archive::ReadResult r = archive->reader.openMemory(data, size, display);
        if (r != archive::ReadResult::kOk) r = pzapi::recover(archive->reader, r, options);
        return pzapi::finishOpen(archive, r, out);
    } catch (const std::bad_alloc &) {
        *out = archive;
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, "'" + display + "': out of memory");
    }
}

// Gives up the caller's hold only; the archive is freed once the last holder has released it.
void pz_close(pz_archive *archive) {
    if (archive != nullptr) pzapi::releaseArchive(archive);
}

// The pointer goes into the handle's own string, so a later call that sets or clears the text can
// invalidate it. Callers who need it longer must copy it.
const char *pz_last_error(const pz_archive *archive) {
    if (archive == nullptr) return "no archive handle (out of memory or a null argument)";
    return archive->error.c_str();
}

uint64_t pz_entry_count(const pz_archive *archive) {
    return archive == nullptr ? 0 : archive->reader.entryCount();
}

// The caller sets out->struct_size beforehand; it tells how much of the record may be written.
int pz_entry_at(const pz_archive *archive, uint64_t index, pz_entry *out) {
    if (archive == nullptr || out == nullptr) return PZ_E_INVALID;
    if (!pzapi::sizeAccepted(*out, pzapi::kEntryFirstSize)) {
        return pzapi::failWith(archive, PZ_E_INVALID,
                               "pz_entry_at: struct_size is too small (set it to sizeof(pz_entry))");
    }
    // Compared as 64 bits before the cast to size_t below, so a huge index cannot be cut down to a
    // valid one.
    if (index >= archive->reader.entryCount()) return pzapi::failBadIndex(archive, index);
    pz_entry full;
    pzapi::fillEntry(*archive, archive->reader.entry(size_t(index)), full);
    pzapi::handOut(full, *out);
    return PZ_OK;
}

// Gives the fields as the archive stores them. Failures are told by the code alone; pz_last_error
// keeps its earlier text.
int pz_entry_stored_at(const pz_archive *archive, uint64_t index, pz_entry_stored *out) {
    if (archive == nullptr || out == nullptr || out->struct_size < sizeof(size_t)) return PZ_E_INVALID;
    if (index >= archive->reader.entryCount()) return PZ_E_BAD_INDEX;
    const archive::ZipEntry &entry = archive->reader.entry(size_t(index));
    const std::string_view extra = archive->reader.centralExtra(size_t(index));
    pz_entry_stored full{};
    // No more than the caller's record is written, and struct_size comes back as the number of
    // bytes filled. In a larger record the bytes past this version's fields stay untouched.
    full.struct_size = std::min(out->struct_size, sizeof(pz_entry_stored));
    // Use the lengths with these pointers: the bytes may contain NULs, and a terminator is not
    // promised.
    full.raw_name = entry.rawName().data();
    full.raw_name_length = entry.rawName().size();
    full.extra = reinterpret_cast<const uint8_t *>(extra.data());
    full.extra_length = extra.size();
    full.dos_time = entry.dosTime;
    full.dos_date = entry.dosDate;
    full.version_made_by = entry.versionMadeBy;
    full.internal_attributes = entry.internalAttributes;
    std::memcpy(out, &full, full.struct_size);
    return PZ_OK;
}

// Fills `count` records from entry `first` on. The first record's struct_size is the distance
// between records for the whole array; the later ones' sizes are not read.
int pz_entries_stored(const pz_archive *archive, uint64_t first, uint64_t count,
                      pz_entry_stored *out) {
    if (archive == nullptr || (out == nullptr && count != 0)) return PZ_E_INVALID;
    const uint64_t entries = archive->reader.entryCount();
    // Written as a subtraction because first + count could wrap around. With 10 entries and first
    // 8, a count of 2 passes and 3 is refused.
    if (first > entries || count > entries - first) return PZ_E_BAD_INDEX;
    // Must come before the size is read, as `out` may be null when nothing is asked for.
    if (count == 0) return PZ_OK;
    // Kept in a local because filling the first record overwrites its struct_size, perhaps with a
    // smaller value.
    const size_t size = out->struct_size;
    if (size < sizeof(size_t)) return PZ_E_INVALID;
    // Each record through a local copy, so that a caller's size need not keep the array
    // aligned for the fields.
    auto *record = reinterpret_cast<unsigned char *>(out);
    const size_t filled = std::min(size, sizeof(pz_entry_stored));
    for (uint64_t i = 0; i < count; ++i, record += size) {
        pz_entry_stored one{};
        one.struct_size = filled;
        // The result needs no check: the range was tested above, and `filled` is at least
        // sizeof(size_t).
        pz_entry_stored_at(archive, first + i, &one);
        std::memcpy(record, &one, filled);
    }
    return PZ_OK;
}

// When the name is not found, `*index` is left as it was and no error text is set.
int pz_find(const pz_archive *archive, const char *name, uint64_t *index) {
    if (archive == nullptr || name == nullptr || index == nullptr) return PZ_E_INVALID;
    const int64_t found = archive->reader.find(name);
    if (found < 0) return PZ_E_NOT_FOUND;
    *index = uint64_t(found);
    return PZ_OK;
}

// The length is handed out because a comment may contain NULs, where the C string would seem to
// end early.
const char *pz_comment(const pz_archive *archive, size_t *length) {
    if (archive == nullptr) {
        if (length != nullptr) *length = 0;
        return "";
    }
    if (length != nullptr) *length = archive->reader.comment().size();
    return archive->reader.comment().c_str();
}

const char *pz_method_name(uint16_t method) { return extract::methodName(method); }

int pz_has_method(uint16_t method) { return extract::memberMethodSupported(method) ? 1 : 0; }

unsigned pz_default_threads(void) { return platform::usableProcessors(); }

int pz_has_aes(void) { return extract::aesSupported() ? 1 : 0; }

}  // extern "C"
