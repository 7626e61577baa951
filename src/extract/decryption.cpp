// The traditional ZIP cipher: three 32-bit keys driven by the CRC-32 table, a 12-byte
// encryption header whose last byte checks the password, and in-place decryption of the
// member's bytes as the byte reader brings them in.
#include "extract/decryption.h"

#include <cstring>

#include "archive/catalogue.h"
#include "archive/records.h"
#include "extract/crc32.h"
#include "extract/pipeline.h"

namespace extract {

DecryptionState decryption;

namespace {

constexpr uint32_t kKey0Start = 0x12345678u;
constexpr uint32_t kKey1Start = 0x23456789u;
constexpr uint32_t kKey2Start = 0x34567890u;
constexpr uint32_t kKey1Multiplier = 134775813u;

inline uint32_t crcStep(uint32_t reg, uint8_t byte) {
    return crc32Table[(reg ^ byte) & 0xFFu] ^ (reg >> 8);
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

// Writes zeros through a volatile pointer so the stores survive optimisation even though
// nothing reads the memory afterwards.
void wipe(void *memory, size_t size) {
    volatile unsigned char *p = static_cast<volatile unsigned char *>(memory);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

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

void CipherKeys::wipe() { extract::wipe(this, sizeof *this); }

void initKeys(const char *password) {
    CipherKeys keys;
    keys.init(password);
    decryption.key0 = keys.key0;
    decryption.key1 = keys.key1;
    decryption.key2 = keys.key2;
}

void updateKeys(uint8_t plainByte) {
    stepKeys(decryption.key0, decryption.key1, decryption.key2, plainByte);
}

uint8_t decryptByte() { return keystream(decryption.key2); }

void decryptBlock(uint8_t *bytes, size_t count) {
    CipherKeys keys{decryption.key0, decryption.key1, decryption.key2};
    keys.decrypt(bytes, count);
    decryption.key0 = keys.key0;
    decryption.key1 = keys.key1;
    decryption.key2 = keys.key2;
}

int32_t checkEncryptionHeader() {
    // Blocks refilled while the header is fetched must stay as stored: the keys are not
    // known yet. What follows the header in the buffer is decrypted below.
    decryption.memberEncrypted = false;

    // A member too short to hold the header cannot be checked; its bytes are not fetched,
    // so nothing past its end is read or consumed.
    if (pipeline.compressedLeft < int64_t(kEncryptionHeaderSize)) {
        decryption.memberEncrypted = true;
        return 44;
    }

    uint8_t header[kEncryptionHeaderSize] = {};
    for (size_t i = 0; i < kEncryptionHeaderSize; ++i) {
        uint16_t cell = 0;
        if (readInputByte(cell) != 0) header[i] = uint8_t(cell);
    }
    decryption.memberEncrypted = true;

    if (decryption.password[0] == '\0') {
        wipe(header, sizeof header);
        return 44;
    }

    initKeys(decryption.password);
    decryptBlock(header, kEncryptionHeaderSize);

    const uint8_t checkByte =
        (pipeline.localHeader.flags & archive::kFlagDataDescriptor) != 0
            ? uint8_t(pipeline.localHeader.modTime >> 8)
            : uint8_t(archive::catalogue.currentHeader.crc32 >> 24);
    const bool passed = header[kEncryptionHeaderSize - 1] == checkByte;
    wipe(header, sizeof header);
    if (!passed) return 44;

    // The rest of the block in hand: the member's bytes only, never what follows them.
    if (pipeline.compressedLeft > 0 && pipeline.inputCount > 0 &&
        pipeline.inputPos < pipeline.inputBuffer.size()) {
        size_t count = size_t(pipeline.compressedLeft);
        if (size_t(pipeline.inputCount) < count) count = size_t(pipeline.inputCount);
        const size_t room = pipeline.inputBuffer.size() - pipeline.inputPos;
        if (room < count) count = room;
        decryptBlock(pipeline.inputBuffer.data() + pipeline.inputPos, count);
    }
    return 0;
}

void clearPassword() {
    wipe(decryption.password, sizeof decryption.password);
    wipe(&decryption.key0, sizeof decryption.key0);
    wipe(&decryption.key1, sizeof decryption.key1);
    wipe(&decryption.key2, sizeof decryption.key2);
}

}  // namespace extract
