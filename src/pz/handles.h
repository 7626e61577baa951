// The objects behind the modern interface's opaque handles. A pz_archive owns its reader and
// its last error text; a pz_reader belongs to one archive and owns its decoding.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "extract/member_decoder.h"
#include "pz.h"

struct pz_archive {
    archive::ZipReader reader;  // set up by the open functions, read-only afterwards
    std::string error;          // the last failure's text; written only by calls on this handle
    std::atomic<int> openReaders{0};  // readers not yet closed (a close must wait for them)
    // Decoder scratch given back by finished readers, for the next reader to take: a member
    // read then costs no allocation. Guarded by scratchLock, since readers run on any thread.
    std::mutex scratchLock;
    std::vector<std::unique_ptr<extract::DecodeScratch>> spareScratch;
};

namespace pzapi {

// Sets the archive's error text and returns `result`, for one-line failure paths.
int failWith(pz_archive *archive, int result, std::string text);
// Clears the error text of a successful call.
int succeed(pz_archive *archive);

// A decoder scratch for a reader of `archive`: a spare one when there is one, else a new one.
std::unique_ptr<extract::DecodeScratch> takeScratch(pz_archive *archive);
// Keeps `scratch` for a later reader (up to a few), or frees it.
void giveScratch(pz_archive *archive, std::unique_ptr<extract::DecodeScratch> scratch);

// Fills the public entry record from the reader's entry.
void fillEntry(const archive::ZipEntry &entry, pz_entry &out);

}  // namespace pzapi
