// Opening the decoders' libraries while the process runs: each once per process (a
// function-local static), by the versioned name the build found, through the platform's loader.
// A library stays open for the rest of the process, so the functions handed over stay valid.
#include "extract/method_libraries.h"

#include "codecs/decoders.h"

namespace extract {

OpenedLibrary openDecoderLibrary(const char *name, const char *what,
                                 platform::LibraryHandle &handle,
                                 bool (*use)(codecs::LibraryLookup, std::string &),
                                 codecs::LibraryLookup find) {
    OpenedLibrary library;
    std::string error;
    handle = platform::openLibrary(name, error);
    if (handle == nullptr) {
        library.reason = std::string(what) + " is not available: " + error;
        return library;
    }
    std::string missing;
    if (!use(find, missing)) {
        library.reason = std::string(what) + " is not available: " + name + " has no function " + missing;
        return library;
    }
    library.ready = true;
    return library;
}

namespace {

bool isZstd(uint16_t method) {
    return method == codecs::kMethodZstd || method == codecs::kMethodZstdOld;
}

#if defined(PUNZIP_ZSTD_LOADED)
platform::LibraryHandle zstdLibrary = nullptr;  // set once, before any lookup

codecs::LibraryFunction findZstdFunction(const char *name) {
    return platform::libraryFunction(zstdLibrary, name);
}
#endif

const OpenedLibrary &zstdLibraryOpened() {
#if defined(PUNZIP_ZSTD_LOADED)
    static const OpenedLibrary library =
        openDecoderLibrary(PUNZIP_ZSTD_LIBRARY_NAME, "Zstandard decoding", zstdLibrary,
                           codecs::useZstdLibrary, findZstdFunction);
#else
    static const OpenedLibrary library;  // linked, or not in this build: nothing to open
#endif
    return library;
}

const std::string kNoReason;

}  // namespace

bool decoderAvailable(uint16_t method) {
    if (isZstd(method)) (void)zstdLibraryOpened();
    return codecs::hasDecoder(method);
}

const std::string &decoderUnavailableReason(uint16_t method) {
    return isZstd(method) ? zstdLibraryOpened().reason : kNoReason;
}

}  // namespace extract
