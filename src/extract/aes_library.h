// The library behind WinZip AES members (libcrypto), opened when the first AES member is met
// rather than linked, so that a process that meets none never maps it (its relocations alone
// cost more resident memory than the rest of the program's libraries). Both interfaces ask
// here before they decrypt an AES member; the first question opens the library by its
// versioned name and hands its functions to codecs::AesDecryptor, every later one gets the
// same answer. Safe from any thread.
#pragma once

#include <string>

namespace extract {

// True when AES members can be decrypted: the build has AES and its library is loaded.
bool aesAvailable();

// Why not, for the message of a member that cannot be decrypted: that the build has no AES,
// or which library cannot be loaded and why. Empty when aesAvailable().
const std::string &aesUnavailableReason();

}  // namespace extract
