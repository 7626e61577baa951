// The member ciphers of the record interface: the traditional ZIP cipher, and WinZip AES set
// up from the salt and verifier in front of the member's data and checked against the
// authentication code behind it, both the core's MemberCipher fed through the byte reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/aes_library.h"
#include "extract/member_cipher.h"

namespace extract {

struct ExtractSession;  // extract_session.h

inline constexpr size_t kPasswordSize = 66;  // 65 characters and a zero
inline constexpr size_t kEncryptionHeaderSize = kTraditionalHeaderSize;

// The call's password and the cipher of the member in work (the core's MemberCipher, which
// the modern interface's member decoder uses too). Its kind is what the byte reader decrypts
// an encrypted member with: the pipeline makes it traditional at every member's start and
// AES once an AES member's header checks out.
struct DecryptionState : MemberCipher {
    DecryptionState() { kind = Kind::kTraditional; }
    char password[kPasswordSize] = {};
    bool memberEncrypted = false;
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
