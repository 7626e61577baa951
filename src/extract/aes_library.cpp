// Opening libcrypto for WinZip AES: once per process (a function-local static), by the name
// the build found (PUNZIP_CRYPTO_LIBRARY, the library's versioned file name), through the
// platform's library loader; its functions are then found by name for codecs::AesDecryptor.
// The library stays open for the rest of the process.
#include "extract/aes_library.h"

#include "codecs/winzip_aes.h"
#include "platform/shared_library.h"

namespace extract {
namespace {

struct AesLibrary {
    bool ready = false;
    std::string reason;
};

#if defined(PUNZIP_HAVE_CRYPTO)
platform::LibraryHandle cryptoLibrary = nullptr;  // set once, before any lookup

codecs::CryptoFunction findCryptoFunction(const char *name) {
    return platform::libraryFunction(cryptoLibrary, name);
}
#endif

AesLibrary openAesLibrary() {
    AesLibrary library;
#if defined(PUNZIP_HAVE_CRYPTO)
    std::string error;
    cryptoLibrary = platform::openLibrary(PUNZIP_CRYPTO_LIBRARY, error);
    if (cryptoLibrary == nullptr) {
        library.reason = "WinZip AES encryption is not available: " + error;
        return library;
    }
    std::string missing;
    if (!codecs::AesDecryptor::useLibrary(findCryptoFunction, missing)) {
        library.reason = "WinZip AES encryption is not available: " +
                         std::string(PUNZIP_CRYPTO_LIBRARY) + " has no function " + missing;
        return library;
    }
    library.ready = true;
#else
    library.reason = "WinZip AES encryption is not supported by this build";
#endif
    return library;
}

const AesLibrary &aesLibrary() {
    static const AesLibrary library = openAesLibrary();
    return library;
}

}  // namespace

bool aesAvailable() { return aesLibrary().ready; }

const std::string &aesUnavailableReason() { return aesLibrary().reason; }

}  // namespace extract
