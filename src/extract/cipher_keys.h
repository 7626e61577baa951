// The traditional ZIP cipher's keys, and the wiping of secrets. The cipher runs three 32-bit
// keys, started from fixed values and stepped with each byte of the password, then with each
// plain byte of the member; the keystream byte comes from the third key. CipherKeys is a
// value of its own, so members may be decrypted side by side, each with its own keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace extract {

// The cipher's three keys. Nothing is shared: each holder steps its own.
struct CipherKeys {
    uint32_t key0 = 0;
    uint32_t key1 = 0;
    uint32_t key2 = 0;
    // Starts the keys and steps them with each byte of `password` (none when null).
    void init(const char *password);
    // Decrypts `count` bytes in place, updating the keys with each plain byte.
    void decrypt(uint8_t *bytes, size_t count);
    // The keystream byte the next cipher byte is combined with.
    uint8_t keystreamByte() const;
    // Steps the keys with one plain byte.
    void update(uint8_t plainByte);
    void wipe();
};

// Overwrites a secret (a password, keys, a decrypted header) with zeros in a way the compiler
// keeps; the string form then empties the string.
void wipeSecret(void *memory, size_t size);
void wipeSecret(std::string &text);

}  // namespace extract
