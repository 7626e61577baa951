// Opening libcrypto for WinZip AES: once per process (a function-local static), by the name
// the build found (PUNZIP_CRYPTO_LIBRARY, the library's versioned file name), through the
// platform's library loader; its functions are then found by name for codecs::AesDecryptor.
// The library stays open for the rest of the process.
#include "extract/aes_library.h"

#include "codecs/winzip_aes.h"
#include "extract/method_libraries.h"
#include "platform/shared_library.h"

namespace extract {
namespace {

using AesLibrary = OpenedLibrary;

#if defined(PUNZIP_HAVE_CRYPTO)
platform::LibraryHandle cryptoLibrary = nullptr;  // set once, before any lookup

codecs::CryptoFunction findCryptoFunction(const char *name) {
    return platform::libraryFunction(cryptoLibrary, name);
}
#endif

AesLibrary openAesLibrary() {
#if defined(PUNZIP_HAVE_CRYPTO)
    return openDecoderLibrary(PUNZIP_CRYPTO_LIBRARY, "WinZip AES encryption", cryptoLibrary,
                              codecs::AesDecryptor::useLibrary, findCryptoFunction);
#else
    AesLibrary library;
    library.reason = "WinZip AES encryption is not supported by this build";
    return library;
#endif
}

const AesLibrary &aesLibrary() {
    static const AesLibrary library = openAesLibrary();
    return library;
}

}  // namespace

bool aesAvailable() { return aesLibrary().ready; }

const std::string &aesUnavailableReason() { return aesLibrary().reason; }

}  // namespace extract
