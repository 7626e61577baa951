// WinZip AES decryption (AE-1 and AE-2) through libcrypto. A member's data starts with a salt
// (8, 12 or 16 bytes for AES-128, -192, -256) and a 2-byte password verifier, and ends with a
// 10-byte authentication code; in between lies the encrypted compressed data.
//   begin()        derives the keys from the password and the salt (PBKDF2-HMAC-SHA1, 1000
//                  rounds, 2 * key length + 2 bytes: AES key, HMAC key, verifier) and
//                  compares the verifier;
//   decrypt()      decrypts in place, piece by piece as the data arrives: AES in counter mode
//                  with WinZip's little-endian 128-bit counter starting at 1, while HMAC-SHA1
//                  runs over the encrypted bytes;
//   authenticate() compares the first 10 bytes of that HMAC with the member's code.
// The keys are wiped when the object ends.
// libcrypto is not linked but opened by the layer above when the first AES member is met (so a
// process that meets none never maps it), which hands its functions over through
// useLibrary(); until then, and in a build without libcrypto, begin() answers kUnsupported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace codecs {

// The sizes of the pieces around the encrypted data.
inline constexpr size_t kAesVerifierSize = 2;
inline constexpr size_t kAesAuthenticationCodeSize = 10;
// Salt size for strength 1, 2, 3 (AES-128, -192, -256); 0 for any other strength.
size_t aesSaltSize(uint8_t strength);

// A function of libcrypto, cast to its real type where it is used, and how one is found: by
// its name in the opened library (null when the library has none of that name).
using CryptoFunction = void (*)();
using CryptoLookup = CryptoFunction (*)(const char *name);

class AesDecryptor {
public:
    enum class Result : uint8_t {
        kOk,           // keys derived, verifier matches
        kBadPassword,  // the verifier does not match: a wrong password (1 in 65536 pass anyway)
        kUnsupported,  // no libcrypto in this build or in hand, a strength other than 1 to
                       // 3, or the library failed to set up the cipher
    };

    // Whether this build decrypts AES at all: it was built with libcrypto's headers.
    static bool built();
    // Takes libcrypto's functions, each found by name through `find`; once per process (the
    // first call that finds them all wins, later ones change nothing), safe from any thread.
    // False, with `missing` naming the first function the library lacks, when it lacks one;
    // false in a build without libcrypto.
    static bool useLibrary(CryptoLookup find, std::string &missing);
    // True once useLibrary succeeded: begin() can derive keys.
    static bool ready();

    AesDecryptor();
    ~AesDecryptor();
    AesDecryptor(const AesDecryptor &) = delete;
    AesDecryptor &operator=(const AesDecryptor &) = delete;
    AesDecryptor(AesDecryptor &&) noexcept;
    AesDecryptor &operator=(AesDecryptor &&) noexcept;

    // `salt` holds aesSaltSize(strength) bytes. A null password is the empty one. May be
    // called again to start over (a second password, another member).
    Result begin(const char *password, uint8_t strength, const uint8_t *salt,
                 const uint8_t verifier[kAesVerifierSize]);
    // Decrypts n bytes in place; consecutive calls continue the same stream. Does nothing
    // before a successful begin().
    void decrypt(uint8_t *data, size_t n);
    // decrypt() in its two halves, for a reader that decrypts a copy ahead of the bytes it
    // takes (a stream whose data's end only the decoder finds): decryptAhead decrypts the
    // next n bytes in place without counting them into the code; countCiphertext counts n
    // bytes, as they were before decryption, in order. Over the same bytes, the two together
    // are decrypt().
    void decryptAhead(uint8_t *data, size_t n);
    void countCiphertext(const uint8_t *data, size_t n);
    // True when the first 10 bytes of the HMAC over everything decrypted so far equal
    // `code`; compared in constant time. After this call, decrypt() does nothing more.
    bool authenticate(const uint8_t code[kAesAuthenticationCodeSize]);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace codecs
