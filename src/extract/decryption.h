// The traditional ZIP cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace extract {

inline constexpr size_t kPasswordSize = 66;  // 65 characters and a zero
inline constexpr size_t kEncryptionHeaderSize = 12;

struct DecryptionState {
    char password[kPasswordSize] = {};
    uint32_t key0 = 0;
    uint32_t key1 = 0;
    uint32_t key2 = 0;
    bool memberEncrypted = false;
};
extern DecryptionState decryption;

// The cipher's three keys as an object of their own, for members decrypted side by side (the
// modern interface); the record interface's single member uses `decryption` below.
struct CipherKeys {
    uint32_t key0 = 0;
    uint32_t key1 = 0;
    uint32_t key2 = 0;
    void init(const char *password);
    // Decrypts `count` bytes in place, updating the keys with each plain byte.
    void decrypt(uint8_t *bytes, size_t count);
    void wipe();
};

void initKeys(const char *password);
void updateKeys(uint8_t plainByte);
uint8_t decryptByte();
// Decrypts `count` bytes in place, updating the keys with each plain byte.
void decryptBlock(uint8_t *bytes, size_t count);
int32_t checkEncryptionHeader();
// Wipes the password and keys; called when a call ends.
void clearPassword();

}  // namespace extract
