// The member ciphers of the record interface: the traditional ZIP cipher, and WinZip AES
// (codecs::AesDecryptor) set up from the salt and verifier in front of the member's data and
// checked against the authentication code behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/winzip_aes.h"
#include "extract/aes_library.h"
#include "extract/cipher_keys.h"

namespace extract {

struct ExtractSession;  // extract_session.h

inline constexpr size_t kPasswordSize = 66;  // 65 characters and a zero
inline constexpr size_t kEncryptionHeaderSize = 12;

enum class MemberCipher : uint8_t { kTraditional, kWinZipAes };

struct DecryptionState {
    char password[kPasswordSize] = {};
    CipherKeys keys;  // the traditional cipher's, for the member in work
    bool memberEncrypted = false;
    // Which cipher the byte reader decrypts an encrypted member with; the pipeline sets it
    // for every member.
    MemberCipher cipher = MemberCipher::kTraditional;
    codecs::AesDecryptor aes;
};

int32_t checkEncryptionHeader(ExtractSession &session);
// Decrypts `count` of the member's bytes in place with the member's cipher.
void decryptMemberBytes(ExtractSession &session, uint8_t *bytes, size_t count);

// WinZip AES, for a member of key strength `strength` (1 to 3) whose byte reader stands at
// the start of its data: fetches the salt and the password verifier and checks the password
// (0; 44 when it is wrong or missing; 42 when this build cannot decrypt the member; 2 when the
// member is too short to hold its salt, verifier and authentication code, or the archive ends
// before them). On success the 10-byte authentication code is no longer counted in the
// member's bytes, so the decoder never sees it, and the cipher is the AES one.
int32_t checkAesHeader(ExtractSession &session, uint8_t strength);
// After the decoder: decrypts what it left of the data (the code covers every byte), then
// fetches the authentication code behind the data and compares it. False when the code does
// not match or cannot be read.
bool checkAesAuthentication(ExtractSession &session);
// Wipes the password and keys; called when a call ends.
void clearPassword(ExtractSession &session);

}  // namespace extract
