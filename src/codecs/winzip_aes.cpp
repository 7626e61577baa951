// WinZip AES through libcrypto. The keys come from PKCS5_PBKDF2_HMAC with SHA-1. WinZip's
// counter mode counts in little-endian order, which OpenSSL's CTR mode (big-endian) does not
// do, so the key stream is made here: a batch of counter blocks is written out and encrypted
// with AES in ECB mode in one call, and the data is XORed with the result. The HMAC-SHA1 of
// the encrypted bytes is kept alongside (EVP_MAC on OpenSSL 3, HMAC_CTX before it).
// libcrypto is not linked: each function is reached through a table of pointers, typed from
// the public headers' own declarations and filled once, by name, when the library is handed
// over; the table is only read after that (an atomic flag publishes it).
#include "codecs/winzip_aes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#if defined(PUNZIP_HAVE_CRYPTO)
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#include <openssl/core_names.h>
#include <openssl/params.h>
// This choice has to be the same for the list of looked-up functions and for the MAC code in
// State, so both test this one macro.
#define PUNZIP_AES_EVP_MAC 1
#else
#include <openssl/hmac.h>
#endif
#endif

namespace codecs {

namespace {

// These are marked maybe_unused because a build without libcrypto's headers compiles them but has
// no code that reads them.
[[maybe_unused]] constexpr int kPbkdf2Rounds = 1000;
[[maybe_unused]] constexpr size_t kAesBlock = 16;
// 64 blocks of 16 bytes make a batch of 1024 bytes, which is the size of State::keyStream.
[[maybe_unused]] constexpr size_t kKeyStreamBlocks = 64;  // blocks encrypted per library call
[[maybe_unused]] constexpr size_t kSha1Size = 20;

// Shifting, instead of copying the integer's memory, gives the same bytes on a host of either byte
// order: 0x0102 is written as 02 01 00 00 00 00 00 00.
[[maybe_unused]] void storeLittleEndian(uint8_t *to, uint64_t value) {
    for (int i = 0; i < 8; ++i) to[i] = static_cast<uint8_t>(value >> (8 * i));
}

// data ^= key, eight bytes at a time.
[[maybe_unused]] void xorInto(uint8_t *data, const uint8_t *key, size_t n) {
    size_t i = 0;
    // For n = 20 this handles bytes 0 to 15 and the last loop takes the remaining 4. Going through
    // memcpy lets data and key start at any address, and XOR gives the same bytes whatever the
    // host's byte order.
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, key + i, 8);
        a ^= b;
        std::memcpy(data + i, &a, 8);
    }
    for (; i < n; ++i) data[i] ^= key[i];
}

// AES key length in bytes. The 0 for an unknown strength is what begin() tests to refuse it, and
// it also makes aesSaltSize() return 0.
size_t keyLength(uint8_t strength) {
    switch (strength) {
    case 1: return 16;
    case 2: return 24;
    case 3: return 32;
    default: return 0;
    }
}

#if defined(PUNZIP_HAVE_CRYPTO)

// The functions of libcrypto that AES uses.
#define PUNZIP_CRYPTO_COMMON(F)                                                              \
    F(CRYPTO_memcmp) F(OPENSSL_cleanse) F(PKCS5_PBKDF2_HMAC) F(EVP_sha1) F(EVP_aes_128_ecb)  \
    F(EVP_aes_192_ecb) F(EVP_aes_256_ecb) F(EVP_CIPHER_CTX_new) F(EVP_CIPHER_CTX_free)      \
    F(EVP_CIPHER_CTX_set_padding) F(EVP_EncryptInit_ex) F(EVP_EncryptUpdate)
#if defined(PUNZIP_AES_EVP_MAC)
#define PUNZIP_CRYPTO_MAC(F)                                                                 \
    F(EVP_MAC_fetch) F(EVP_MAC_free) F(EVP_MAC_CTX_new) F(EVP_MAC_CTX_free) F(EVP_MAC_init)  \
    F(EVP_MAC_update) F(EVP_MAC_final) F(OSSL_PARAM_construct_utf8_string)                    \
    F(OSSL_PARAM_construct_end)
#else
#define PUNZIP_CRYPTO_MAC(F)                                                                 \
    F(HMAC_CTX_new) F(HMAC_CTX_free) F(HMAC_Init_ex) F(HMAC_Update) F(HMAC_Final)
#endif
// Each name listed here becomes both a pointer in CryptoTable and a lookup in useLibrary(), so a
// newly used function needs only to be added to the list. It then becomes required: a library
// without it is refused.
#define PUNZIP_CRYPTO_FUNCTIONS(F) PUNZIP_CRYPTO_COMMON(F) PUNZIP_CRYPTO_MAC(F)

struct CryptoTable {
// The leading :: names the library's own declaration, since the member being declared has the same
// name.
#define PUNZIP_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    PUNZIP_CRYPTO_FUNCTIONS(PUNZIP_CRYPTO_MEMBER)
#undef PUNZIP_CRYPTO_MEMBER
};

CryptoTable crypto;                     // filled once, by useLibrary
std::atomic<bool> cryptoReady{false};   // set after the table is whole
std::mutex cryptoFilling;               // one useLibrary at a time

#endif

}  // namespace

// The salt is half as long as the key: 16, 24 and 32 give 8, 12 and 16.
size_t aesSaltSize(uint8_t strength) { return keyLength(strength) / 2; }

#if defined(PUNZIP_HAVE_CRYPTO)

bool AesDecryptor::built() { return true; }

bool AesDecryptor::useLibrary(CryptoLookup find, std::string &missing) {
    std::lock_guard<std::mutex> filling(cryptoFilling);
    // A caller that waited for the lock while another filled the table returns here without using
    // its own find.
    if (cryptoReady.load(std::memory_order_acquire)) return true;
    if (find == nullptr) {
        missing = "every function";
        return false;
    }
    // The lookups go into a local table, so one that stops halfway leaves the shared table
    // untouched and a later call can try again.
    CryptoTable found;
#define PUNZIP_CRYPTO_FIND(name)                                                             \
    found.name = reinterpret_cast<decltype(&::name)>(find(#name));                           \
    if (found.name == nullptr) {                                                             \
        missing = #name;                                                                     \
        return false;                                                                        \
    }
    PUNZIP_CRYPTO_FUNCTIONS(PUNZIP_CRYPTO_FIND)
#undef PUNZIP_CRYPTO_FIND
    crypto = found;
    // The release store comes after the copy and pairs with the acquire load in ready(): a thread
    // that reads true also sees every pointer, and so needs no lock to use the table.
    cryptoReady.store(true, std::memory_order_release);
    return true;
}

bool AesDecryptor::ready() { return cryptoReady.load(std::memory_order_acquire); }

// The contexts and key stream of one member. begin() creates it only once ready() is true, so the
// destructor can call through the table.
struct AesDecryptor::State {
    EVP_CIPHER_CTX *cipher = nullptr;
#if defined(PUNZIP_AES_EVP_MAC)
    EVP_MAC *macAlgorithm = nullptr;
    EVP_MAC_CTX *mac = nullptr;
#else
    HMAC_CTX *mac = nullptr;
#endif
    bool ready = false;       // begin() succeeded and authenticate() has not run
    uint64_t counterLow = 0;  // the next counter block: a 128-bit number, stored little-endian
    uint64_t counterHigh = 0;
    uint8_t keyStream[kAesBlock * kKeyStreamBlocks] = {};
    // The full size means that nothing is left, which makes the next decryptAhead() call refill()
    // first.
    size_t keyStreamUsed = sizeof keyStream;  // bytes of keyStream already XORed

    State() = default;
    // The contexts are owned through raw pointers, so a copy would free them a second time.
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    ~State() { release(); }

    // Returns the object to its unused state. It may run on a fresh or half-built State and more
    // than once, because the library's free functions accept null and each pointer is reset after
    // its call.
    void release() {
        crypto.EVP_CIPHER_CTX_free(cipher);
        cipher = nullptr;
#if defined(PUNZIP_AES_EVP_MAC)
        crypto.EVP_MAC_CTX_free(mac);
        crypto.EVP_MAC_free(macAlgorithm);
        macAlgorithm = nullptr;
#else
        crypto.HMAC_CTX_free(mac);
#endif
        mac = nullptr;
        crypto.OPENSSL_cleanse(keyStream, sizeof keyStream);
        counterLow = counterHigh = 0;
        keyStreamUsed = sizeof keyStream;
        ready = false;
    }

    bool startMac(const uint8_t *key, size_t length) {
#if defined(PUNZIP_AES_EVP_MAC)
        macAlgorithm = crypto.EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (macAlgorithm == nullptr) return false;
        mac = crypto.EVP_MAC_CTX_new(macAlgorithm);
        if (mac == nullptr) return false;
        // The parameter array refers to this text instead of copying it, so both must last until
        // EVP_MAC_init returns. The length 0 passed below makes the library measure the string
        // itself.
        char digest[] = "SHA1";
        const OSSL_PARAM parameters[] = {
            crypto.OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            crypto.OSSL_PARAM_construct_end()};
        return crypto.EVP_MAC_init(mac, key, length, parameters) == 1;
#else
        mac = crypto.HMAC_CTX_new();
        return mac != nullptr &&
               crypto.HMAC_Init_ex(mac, key, static_cast<int>(length), crypto.EVP_sha1(),
                                   nullptr) == 1;
#endif
    }

    void updateMac(const uint8_t *data, size_t n) {
#if defined(PUNZIP_AES_EVP_MAC)
        crypto.EVP_MAC_update(mac, data, n);
#else
        crypto.HMAC_Update(mac, data, n);
#endif
    }

    bool finishMac(uint8_t out[kSha1Size]) {
#if defined(PUNZIP_AES_EVP_MAC)
        size_t length = 0;
        // The whole 20-byte HMAC is required here; authenticate() then compares only its leading
        // bytes.
        return crypto.EVP_MAC_final(mac, out, &length, kSha1Size) == 1 && length == kSha1Size;
#else
        unsigned int length = 0;
        return crypto.HMAC_Final(mac, out, &length) == 1 && length == kSha1Size;
#endif
    }

    // The next batch of key stream: the counter blocks 1, 2, 3, ... encrypted.
    bool refill() {
        uint8_t blocks[sizeof keyStream];
        for (size_t b = 0; b < kKeyStreamBlocks; ++b) {
            // The low half goes first, so the block for counter 1 is 01 followed by fifteen zero
            // bytes. The first batch holds counters 1 to 64 and leaves 65 for the next one.
            storeLittleEndian(blocks + b * kAesBlock, counterLow);
            storeLittleEndian(blocks + b * kAesBlock + 8, counterHigh);
            // Wrapping to 0 is the carry out of the low 64 bits, which makes the two halves one
            // 128-bit number.
            if (++counterLow == 0) ++counterHigh;
        }
        int length = 0;
        // A short output counts as failure too, as the rest of keyStream would still hold the
        // previous batch.
        const bool ok = crypto.EVP_EncryptUpdate(cipher, keyStream, &length, blocks,
                                          static_cast<int>(sizeof blocks)) == 1 &&
                        length == static_cast<int>(sizeof blocks);
        keyStreamUsed = 0;
        return ok;
    }
};

AesDecryptor::Result AesDecryptor::begin(const char *password, uint8_t strength,
                                         const uint8_t *salt,
                                         const uint8_t verifier[kAesVerifierSize]) {
    const size_t keyBytes = keyLength(strength);
    if (keyBytes == 0 || salt == nullptr || verifier == nullptr || !ready())
        return Result::kUnsupported;
    if (!state_) state_ = std::make_unique<State>();
    State &s = *state_;
    // Drops the contexts of an earlier member, so the pointers assigned below overwrite nothing
    // and a failed begin() leaves the object not ready.
    s.release();

    if (password == nullptr) password = "";
    // Sized for the longest case. With AES-256, bytes 0 to 31 are the AES key, 32 to 63 the HMAC
    // key and 64 to 65 the verifier; AES-128 uses only the first 34 bytes. Each way out below
    // wipes the buffer.
    uint8_t derived[2 * 32 + kAesVerifierSize];
    const size_t derivedBytes = 2 * keyBytes + kAesVerifierSize;
    if (crypto.PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt,
                          static_cast<int>(aesSaltSize(strength)), kPbkdf2Rounds, crypto.EVP_sha1(),
                          static_cast<int>(derivedBytes), derived) != 1) {
        crypto.OPENSSL_cleanse(derived, sizeof derived);
        return Result::kUnsupported;
    }
    // The verifier is compared like the code: its bytes say something of the password.
    if (crypto.CRYPTO_memcmp(derived + 2 * keyBytes, verifier, kAesVerifierSize) != 0) {
        crypto.OPENSSL_cleanse(derived, sizeof derived);
        return Result::kBadPassword;
    }
    // The cipher is set up for encryption although the data is being decrypted: counter mode
    // encrypts the counters and XORs, which is the same operation in both directions.
    const EVP_CIPHER *aes = keyBytes == 16   ? crypto.EVP_aes_128_ecb()
                            : keyBytes == 24 ? crypto.EVP_aes_192_ecb()
                                             : crypto.EVP_aes_256_ecb();
    s.cipher = crypto.EVP_CIPHER_CTX_new();
    // Each step runs only if those before it succeeded. Whatever was created before a failure is
    // freed by the release() below.
    const bool ok = s.cipher != nullptr &&
                    crypto.EVP_EncryptInit_ex(s.cipher, aes, nullptr, derived, nullptr) == 1 &&
                    crypto.EVP_CIPHER_CTX_set_padding(s.cipher, 0) == 1 &&
                    s.startMac(derived + keyBytes, keyBytes);
    crypto.OPENSSL_cleanse(derived, sizeof derived);
    if (!ok) {
        s.release();
        return Result::kUnsupported;
    }
    // release() left the counter at 0, but the first block must be encrypted from 1.
    s.counterLow = 1;
    s.counterHigh = 0;
    s.keyStreamUsed = sizeof s.keyStream;
    s.ready = true;
    return Result::kOk;
}

void AesDecryptor::decrypt(uint8_t *data, size_t n) {
    // This must come first: the HMAC covers the encrypted bytes, and decryptAhead() overwrites
    // them in place.
    countCiphertext(data, n);
    decryptAhead(data, n);
}

void AesDecryptor::countCiphertext(const uint8_t *data, size_t n) {
    if (!state_ || !state_->ready || n == 0) return;
    state_->updateMac(data, n);
}

// A piece may have any length, as the position in the key stream carries over between calls. After
// begin(), 1500 bytes use one whole batch of 1024 and 476 bytes of the second, and the next call
// goes on at offset 476. If the cipher fails, clearing ready stops further work and makes
// authenticate() return false.
void AesDecryptor::decryptAhead(uint8_t *data, size_t n) {
    if (!state_ || !state_->ready || n == 0) return;
    State &s = *state_;
    while (n > 0) {
        if (s.keyStreamUsed == sizeof s.keyStream && !s.refill()) {
            // The cipher failed: leave nothing readable behind, and let the code not match.
            std::memset(data, 0, n);
            s.ready = false;
            return;
        }
        const size_t take = std::min(n, sizeof s.keyStream - s.keyStreamUsed);
        xorInto(data, s.keyStream + s.keyStreamUsed, take);
        s.keyStreamUsed += take;
        data += take;
        n -= take;
    }
}

// Ends the stream whether or not the code matches, so it gives one answer per begin(). A null code
// returns false before anything is finished or released.
bool AesDecryptor::authenticate(const uint8_t code[kAesAuthenticationCodeSize]) {
    if (!state_ || !state_->ready || code == nullptr) return false;
    State &s = *state_;
    s.ready = false;
    uint8_t full[kSha1Size];
    // The comparison runs only when finishMac() has filled the buffer.
    const bool ok = s.finishMac(full) &&
                    crypto.CRYPTO_memcmp(full, code, kAesAuthenticationCodeSize) == 0;
    crypto.OPENSSL_cleanse(full, sizeof full);
    s.release();
    return ok;
}

#else

// Empty, but it must be complete for unique_ptr to destroy it in the members defined at the end.
struct AesDecryptor::State {};

bool AesDecryptor::built() { return false; }

bool AesDecryptor::useLibrary(CryptoLookup, std::string &missing) {
    // An empty name tells the caller that no particular function was lacking; built() tells this
    // case apart.
    missing.clear();
    return false;
}

bool AesDecryptor::ready() { return false; }

AesDecryptor::Result AesDecryptor::begin(const char *, uint8_t, const uint8_t *,
                                         const uint8_t *) {
    return Result::kUnsupported;
}

// The data stays as it was, since begin() never succeeds in this build.
void AesDecryptor::decrypt(uint8_t *, size_t) {}
void AesDecryptor::decryptAhead(uint8_t *, size_t) {}
void AesDecryptor::countCiphertext(const uint8_t *, size_t) {}

bool AesDecryptor::authenticate(const uint8_t *) { return false; }

#endif

// These are defaulted here and not in the header because destroying or replacing state_ needs the
// full definition of State. A moved-from object holds no state, so its calls do nothing until
// begin() makes a new one.
AesDecryptor::AesDecryptor() = default;
AesDecryptor::~AesDecryptor() = default;
AesDecryptor::AesDecryptor(AesDecryptor &&) noexcept = default;
AesDecryptor &AesDecryptor::operator=(AesDecryptor &&) noexcept = default;

}  // namespace codecs
