// The traditional ZIP cipher: three 32-bit keys driven by the CRC-32 table. The first key is a
// CRC register over the plain bytes, the second a linear congruential step over the first's
// low byte, the third a CRC register over the second's top byte; the keystream byte is taken
// from the third. Decrypting works on locals and stores the keys back once per block.
#include "extract/cipher_keys.h"

#include "codecs/crc32.h"

namespace extract {

namespace {

constexpr uint32_t kKey0Start = 0x12345678u;
constexpr uint32_t kKey1Start = 0x23456789u;
constexpr uint32_t kKey2Start = 0x34567890u;
constexpr uint32_t kKey1Multiplier = 134775813u;

inline uint32_t crcStep(uint32_t reg, uint8_t byte) {
    return codecs::crc32Table[(reg ^ byte) & 0xFFu] ^ (reg >> 8);
}

inline void stepKeys(uint32_t &k0, uint32_t &k1, uint32_t &k2, uint8_t plain) {
    k0 = crcStep(k0, plain);
    k1 = (k1 + (k0 & 0xFFu)) * kKey1Multiplier + 1u;
    k2 = crcStep(k2, uint8_t(k1 >> 24));
}

inline uint8_t keystream(uint32_t k2) {
    const uint32_t t = (k2 & 0xFFFFu) | 2u;
    return uint8_t(((t * (t ^ 1u)) & 0xFFFFu) >> 8);
}

}  // namespace

// Zeros written through a volatile pointer, so that the stores survive optimisation even
// though nothing reads the memory afterwards.
void wipeSecret(void *memory, size_t size) {
    volatile unsigned char *p = static_cast<volatile unsigned char *>(memory);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void wipeSecret(std::string &text) {
    wipeSecret(text.data(), text.size());
    text.clear();
}

void CipherKeys::init(const char *password) {
    key0 = kKey0Start;
    key1 = kKey1Start;
    key2 = kKey2Start;
    if (password == nullptr) return;
    for (const char *p = password; *p != '\0'; ++p)
        stepKeys(key0, key1, key2, static_cast<uint8_t>(*p));
}

void CipherKeys::decrypt(uint8_t *bytes, size_t count) {
    if (bytes == nullptr || count == 0) return;
    uint32_t k0 = key0;
    uint32_t k1 = key1;
    uint32_t k2 = key2;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t plain = uint8_t(bytes[i] ^ keystream(k2));
        bytes[i] = plain;
        stepKeys(k0, k1, k2, plain);
    }
    key0 = k0;
    key1 = k1;
    key2 = k2;
}

uint8_t CipherKeys::keystreamByte() const { return keystream(key2); }

void CipherKeys::update(uint8_t plainByte) { stepKeys(key0, key1, key2, plainByte); }

void CipherKeys::wipe() { wipeSecret(this, sizeof *this); }

}  // namespace extract
