// The cipher in front of one member's compressed bytes, whichever interface reads the member:
// none, the traditional ZIP cipher (CipherKeys, opened by the 12-byte header whose last byte
// checks the password) or WinZip AES (codecs::AesDecryptor, opened by the salt and the
// password verifier, closed by the authentication code behind the data). A MemberCipher is a
// value of its own: members decrypt side by side, each holder stepping its own keys. How the
// encryption header and the code are fetched is the reader's business (the modern interface
// reads them with pread, the record interface through its byte reader); what they mean is
// decided here once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/winzip_aes.h"
#include "extract/cipher_keys.h"

namespace extract {

inline constexpr size_t kTraditionalHeaderSize = 12;

// The byte that the last byte of a traditionally encrypted member's header decrypts to: the
// high byte of the member's CRC-32, or of its DOS time when a data descriptor follows the
// data (bit 3 of `flags`: the CRC was not known when the header was written).
uint8_t traditionalCheckByte(uint16_t flags, uint16_t dosTime, uint32_t crc32);

struct MemberCipher {
    enum class Kind : uint8_t { kNone, kTraditional, kAes };
    // What decrypt() decrypts with. The opening calls below set it; a holder that keeps one
    // cipher for member after member (the record interface) may set it itself.
    Kind kind = Kind::kNone;
    CipherKeys keys;
    codecs::AesDecryptor aes;

    MemberCipher() = default;
    MemberCipher(const MemberCipher &) = delete;
    MemberCipher &operator=(const MemberCipher &) = delete;
    MemberCipher(MemberCipher &&) = default;
    MemberCipher &operator=(MemberCipher &&) = default;
    ~MemberCipher() { keys.wipe(); }

    // Starts the traditional keys from `password` (null: none) and decrypts the member's
    // 12-byte encryption header with them, in place; the header is wiped before the return.
    // True when its last byte is `checkByte`. Either way the kind is then kTraditional and the
    // keys stand at the first byte after the header.
    bool openTraditional(const char *password, uint8_t *header, uint8_t checkByte);
    // Derives the AES keys from `password`, the member's salt and its 2-byte verifier (key
    // strength 1 to 3); on kOk the kind is kAes, else it is left as it was.
    codecs::AesDecryptor::Result openAes(const char *password, uint8_t strength,
                                         const uint8_t *salt, const uint8_t *verifier);
    // Decrypts `count` bytes in place with the member's cipher; with kNone nothing changes.
    void decrypt(uint8_t *bytes, size_t count);
    // After every byte of an AES member's data went through decrypt(): whether `code` (the
    // 10 bytes behind the data) matches it. False for a cipher that is not AES.
    bool authenticate(const uint8_t *code);
    // Wipes the keys (the AES ones with their old state) and leaves the kind kNone.
    void wipe();
};

}  // namespace extract
