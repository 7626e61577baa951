// Libraries of the decoders that are opened while the process runs rather than linked: libzstd
// in a build made where zstd.h was not installed (a machine with the runtime library only),
// opened by its versioned name when the first Zstandard member is met; libcrypto, for WinZip
// AES members, always (aes_library.h). Every question whether a method can be decoded comes
// here first, so that the library it needs is open before the decoder is asked; the first
// question opens it, every later one gets the same answer. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/library_decoders.h"
#include "platform/shared_library.h"

namespace extract {

// Whether `method` (the real one of an AES member) can be decoded: the decoders' answer, once
// the library the method needs, where it is opened while the process runs, was opened.
bool decoderAvailable(uint16_t method);

// Why `method` cannot be decoded when the library it needs could not be opened or lacks a
// function (the library's name and the reason); empty otherwise.
const std::string &decoderUnavailableReason(uint16_t method);

// A library opened once for the rest of the process, and what became of it.
struct OpenedLibrary {
    bool ready = false;
    std::string reason;  // when not ready: "WHAT is not available: " and why
};

// Opens the library `name` into `handle` and hands its functions over through `use`, which
// finds them with `find` (a lookup in `handle`). `what` names the service in the reason of a
// failure ("WinZip AES encryption").
OpenedLibrary openDecoderLibrary(const char *name, const char *what,
                                 platform::LibraryHandle &handle,
                                 bool (*use)(codecs::LibraryLookup, std::string &),
                                 codecs::LibraryLookup find);

}  // namespace extract
