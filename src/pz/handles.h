// The objects behind the modern interface's opaque handles. A pz_archive owns its reader and
// its last error text; a pz_reader belongs to one archive and owns its decoding.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/zip_reader.h"
#include "extract/member_decoder.h"
#include "platform/forward_source.h"
#include "pz.h"

namespace pzapi {
// An archive opened from a forward-only source: its bytes can be read once, front to back,
// and the first pz_extract does it (see stream_api.cpp).
struct ForwardArchive {
    std::unique_ptr<platform::ForwardSource> source;
    std::string name;   // for the texts
    bool read = false;  // a run has read the source (a second finds nothing to read)
};
}  // namespace pzapi

struct pz_archive {
    archive::ZipReader reader;  // set up by the open functions, read-only afterwards
    // The last failure's text; written only by calls on this handle. Mutable: the calls that
    // take a const handle (pz_entry_at, pz_find) still report why they failed.
    mutable std::string error;
    // The handle's holders: the caller's handle (until pz_close) and each reader not yet
    // closed. Whoever lets go of the last one frees the archive, so that a pz_close with
    // readers still open leaves them a live archive. Changed only through holdArchive and
    // releaseArchive.
    std::atomic<int> holders{1};
    // Decoder scratch given back by finished readers, for the next reader to take: a member
    // read then costs no allocation. Guarded by scratchLock, since readers run on any thread.
    std::mutex scratchLock;
    std::vector<std::unique_ptr<extract::DecodeScratch>> spareScratch;
    // The names that hold a NUL byte, by entry, as pz_entry gives them (each NUL as \x00: a
    // C string would end at it). Filled by the open functions, read-only afterwards.
    std::unordered_map<size_t, std::string> shownNames;
    // Set for an archive read from a forward-only source; `reader` then has no entries.
    std::unique_ptr<pzapi::ForwardArchive> stream;
};

namespace pzapi {

// Sets the archive's error text and returns `result`, for one-line failure paths.
int failWith(const pz_archive *archive, int result, std::string text);
// PZ_E_BAD_INDEX, with a text naming the archive, the index and how many entries it has.
int failBadIndex(const pz_archive *archive, uint64_t index);
// PZ_E_INVALID for flag `bits` that `function` does not know, with a text naming them.
int failUnknownFlags(const pz_archive *archive, const char *function, uint32_t bits);
// Clears the error text of a successful call.
int succeed(pz_archive *archive);

// A decoder scratch for a reader of `archive`: a spare one when there is one, else a new one.
std::unique_ptr<extract::DecodeScratch> takeScratch(pz_archive *archive);
// Keeps `scratch` for a later reader (up to a few), or frees it.
void giveScratch(pz_archive *archive, std::unique_ptr<extract::DecodeScratch> scratch);

// A new holder of `archive` (a reader opened from it).
void holdArchive(pz_archive *archive);
// Lets go of one hold on `archive` (pz_close, or a reader closed); frees it after the last.
void releaseArchive(pz_archive *archive);

// Fills the public entry record from the reader's entry of `owner`, struct_size set to the
// library's own.
void fillEntry(const pz_archive &owner, const archive::ZipEntry &entry, pz_entry &out);

// The smallest struct_size taken for pz_open_options: its first layout held the flags only.
constexpr size_t kOpenFirstSize = offsetof(pz_open_options, flags) + sizeof(uint32_t);
// The open options' CA file for https:// (empty: the system's certificates).
std::string openCaFile(const pz_open_options *options);

// Whether the open options let an archive whose directory is missing be read from its local
// headers (PZ_OPEN_NO_RECOVER not given).
bool recovering(const pz_open_options *options);
// After a failed open of `reader` (kept with setKeepBytesWhenDirectoryMissing): the archive
// opened from its local headers when its directory is missing and they give any member, with
// a warning naming them; else `failed`, the reader still to be closed.
archive::ReadResult recover(archive::ZipReader &reader, archive::ReadResult failed,
                            const pz_open_options *options);

// pz_open_source for a forward-only source: nothing is read yet; the archive owns the source
// (its close runs when the archive goes, or here when the handle cannot be set up).
int openForwardOnly(pz_archive *archive, const pz_source &source, const std::string &name,
                    pz_archive **out);
// PZ_E_INVALID for a call that needs the data of a forward-only archive whose source was
// read (by a run, or to list it), with the text saying so.
int refuseReadStream(pz_archive *archive);
// pz_extract on an archive opened from a forward-only source (`options` checked already).
int extractStream(pz_archive *archive, const pz_extract_options &options,
                  pz_extract_summary &summary);

// The smallest struct_size taken for the records the library fills: the fields that the first
// sized layout of each had. Fields added later go after these.
constexpr size_t kEntryFirstSize = offsetof(pz_entry, disk) + sizeof(uint32_t);
constexpr size_t kSummaryFirstSize = offsetof(pz_extract_summary, failed) + sizeof(uint64_t);

// Whether a caller's record of the kind `Record` says a size this library can fill.
template <class Record>
bool sizeAccepted(const Record &record, size_t firstSize) {
    return record.struct_size >= firstSize;
}

// Hands the library's full record to the caller's one: no more bytes than the caller's
// struct_size says (it was checked with sizeAccepted), which then tells how many were filled.
template <class Record>
void handOut(const Record &full, Record &out) {
    const size_t filled = std::min(out.struct_size, sizeof(Record));
    std::memcpy(static_cast<void *>(&out), &full, filled);
    out.struct_size = filled;
}

}  // namespace pzapi
