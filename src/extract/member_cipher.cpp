// One member's cipher: the traditional header check and the dispatch of each block of data to
// the cipher the member was opened with.
#include "extract/member_cipher.h"

namespace extract {

namespace {

// Opens, applies and closes one member's cipher, with `kind` choosing the keys. An opening call
// comes first, then decrypt on the blocks in stored order, since the traditional keys step with
// each plain byte.
constexpr uint16_t kFlagDataDescriptor = 0x0008;

}  // namespace

// With bit 3 set, a dosTime of 0x7A31 gives 0x7A; without it, a CRC of 0x12345678 gives 0x12.
uint8_t traditionalCheckByte(uint16_t flags, uint16_t dosTime, uint32_t crc32) {
    return (flags & kFlagDataDescriptor) != 0 ? uint8_t(dosTime >> 8) : uint8_t(crc32 >> 24);
}

bool MemberCipher::openTraditional(const char *password, uint8_t *header, uint8_t checkByte) {
    kind = Kind::kTraditional;
    keys.init(password);
    // All 12 bytes go through, though only the last is compared, because the data's keystream
    // continues from them.
    keys.decrypt(header, kTraditionalHeaderSize);
    const bool passed = header[kTraditionalHeaderSize - 1] == checkByte;
    wipeSecret(header, kTraditionalHeaderSize);
    return passed;
}

codecs::AesDecryptor::Result MemberCipher::openAes(const char *password, uint8_t strength,
                                                   const uint8_t *salt, const uint8_t *verifier) {
    const codecs::AesDecryptor::Result begun = aes.begin(password, strength, salt, verifier);
    if (begun == codecs::AesDecryptor::Result::kOk) kind = Kind::kAes;
    return begun;
}

void MemberCipher::decrypt(uint8_t *bytes, size_t count) {
    if (kind == Kind::kTraditional)
        keys.decrypt(bytes, count);
    else if (kind == Kind::kAes)
        aes.decrypt(bytes, count);
}

bool MemberCipher::authenticate(const uint8_t *code) {
    // The kind is tested first, so `code` is not used for other ciphers.
    return kind == Kind::kAes && aes.authenticate(code);
}

void MemberCipher::wipe() {
    keys.wipe();
    aes = codecs::AesDecryptor();
    kind = Kind::kNone;
}

}  // namespace extract
