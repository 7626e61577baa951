// WinZip AES through codecs::AesDecryptor, against archives that 7-Zip and bsdtar encrypt at
// test time (AES-128, -192 and -256, stored and deflated members): the decrypted bytes, once
// inflated where the member is deflated, must equal the file, and the authentication code
// must match. Password verifiers come from Python's hashlib (checked first against RFC
// 6070), for a fixed salt, so that a wrong password is refused for certain.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>

#include "codecs/winzip_aes.h"
#include "extract/aes_library.h"
#include "methods/method_harness.h"

namespace {

using codecs::AesDecryptor;
using methods_test::Bytes;

// Has external archivers encrypt one generated file, cuts the first member of each archive into
// salt, verifier, ciphertext and code, and feeds those pieces to a decryptor. The archives and the
// expected verifiers are each built on first use and then shared as constants, so a test copies
// the ciphertext before decrypting it in place. A decryptor is driven in the order begin, decrypt
// in one or more pieces, authenticate. The tests vary the piece size, damage the input, retry,
// move the object mid-member and leave out the key. Those that need a real key check for libcrypto
// before they touch the archives.
constexpr const char *kPassword = "SECRET";
// Stored members this long run the counter past 65536 blocks, into its third byte.
constexpr size_t kContentSize = 1200 * 1000;

// An AES member split into its pieces.
struct AesMember {
    // 1, 2 or 3 for keys of 16, 24 or 32 bytes; stays 0 when splitMember finds no usable extra
    // field.
    uint8_t strength = 0;
    uint16_t innerMethod = 0;  // the method of the data under the encryption
    Bytes salt;
    Bytes verifier;
    // Counter mode adds no padding, so this is as long as the stored or deflated data.
    Bytes encrypted;
    Bytes code;
};

// The member's data is laid out as salt, 2-byte verifier, ciphertext, 10-byte code. With strength
// 3 that is 16 + 2 + 10 = 28 bytes around the ciphertext. The checks are EXPECT because gtest's
// ASSERT macros return without a value and so need a void function.
AesMember splitMember(const methods_test::ZipMember &m) {
    AesMember a;
    // Method 99 only says that the member is AES encrypted; the real compression method is in the
    // extra field.
    EXPECT_EQ(m.method, 99);
    Bytes field = methods_test::extraBlock(m.extra, 0x9901);
    if (field.empty()) field = methods_test::extraBlock(m.centralExtra, 0x9901);
    EXPECT_EQ(field.size(), 7u) << "the AES extra field";
    // The expectation above records the failure but does not stop; this return keeps the indexing
    // below within the seven bytes.
    if (field.size() != 7) return a;
    a.strength = field[4];
    // Little-endian: the bytes 08 00 give 8, deflate, and 00 00 give 0, stored.
    a.innerMethod = static_cast<uint16_t>(field[5] | (field[6] << 8));
    const size_t saltSize = codecs::aesSaltSize(a.strength);
    // Strictly greater, so that at least one encrypted byte lies between the verifier and the
    // code.
    EXPECT_GT(m.data.size(), saltSize + 2 + 10);
    auto at = m.data.begin();
    a.salt.assign(at, at + saltSize);
    a.verifier.assign(at + saltSize, at + saltSize + 2);
    // The ciphertext has no length of its own here: it is what remains once the salt and verifier
    // are taken from the front and the code from the end.
    a.encrypted.assign(at + saltSize + 2, m.data.end() - 10);
    a.code.assign(m.data.end() - 10, m.data.end());
    return a;
}

Bytes rawInflate(const Bytes &in) {
    // The zeroed structure gives zlib null allocator hooks, which select its default allocator;
    // inflateInit2 reads them.
    z_stream z{};
    // A negative window size means raw deflate with no zlib header or trailer, which is how ZIP
    // stores it; 15 allows the full 32 KB window.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(64 * 1024);
    Bytes result;
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    // The whole input is offered at once and the output drained 64 KB at a time. Truncated input
    // cannot loop for ever: once inflate can make no progress it returns Z_BUF_ERROR, which ends
    // the loop and fails the check below.
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // Only the filled part is kept: with avail_out at 65000 of 65536, that is 536 bytes.
        result.insert(result.end(), out.data(), out.data() + (out.size() - z.avail_out));
    }
    EXPECT_EQ(rc, Z_STREAM_END) << "the decrypted data inflates";
    inflateEnd(&z);
    return result;
}

// Decrypts in pieces of `piece` bytes (the last may be shorter).
void decryptInPieces(AesDecryptor &aes, Bytes &data, size_t piece) {
    // 40 bytes in pieces of 17 go as 17, 17 and 6. A piece of SIZE_MAX gives one call for the
    // whole buffer, since `at` goes from 0 to SIZE_MAX without wrapping and the loop ends. The
    // piece must not be 0, or `at` would stand still.
    for (size_t at = 0; at < data.size(); at += piece)
        aes.decrypt(data.data() + at, std::min(piece, data.size() - at));
}

// The plain file and its encrypted members, keyed by the names that the `member` field of
// Decryption uses.
struct Archives {
    Bytes content;
    std::map<std::string, AesMember> members;
};

// A function-local static runs the archivers once per process, at the first call. The members hold
// copies of the bytes, so nothing in the result refers to the scratch files.
const Archives &archives() {
    static const Archives made = [] {
        Archives a;
        // About 1,200,000 bytes make about 75,000 AES blocks of 16 bytes when stored.
        a.content = methods_test::sampleContent(kContentSize);
        test_support::ScratchDir dir;
        test_support::writeFile(dir.file("content.bin"), a.content);
        const std::string cd = "cd " + dir.path() + " && ";
        // Copy stores the data, so the decrypted bytes can be compared with the file directly;
        // Deflate needs rawInflate first.
        const std::pair<const char *, const char *> sevenZip[] = {
            {"Aes128Stored", "-mem=AES128 -mm=Copy"},   {"Aes128Deflated", "-mem=AES128 -mm=Deflate"},
            {"Aes192Stored", "-mem=AES192 -mm=Copy"},   {"Aes192Deflated", "-mem=AES192 -mm=Deflate"},
            {"Aes256Stored", "-mem=AES256 -mm=Copy"},   {"Aes256Deflated", "-mem=AES256 -mm=Deflate"}};
        for (const auto &[name, options] : sevenZip) {
            const std::string zip = std::string(name) + ".zip";
            // Running inside the scratch directory keeps paths out of the member name. The -bso0
            // and -bsp0 switches silence messages and progress.
            methods_test::run(cd + "7zz a -tzip -bso0 -bsp0 " + options + " -p" + kPassword + " " +
                              zip + " content.bin");
            // "Aes128Stored" becomes the key "Aes128StoredFromSevenZip", which the tests look up
            // literally.
            a.members[std::string(name) + "FromSevenZip"] =
                splitMember(methods_test::firstMember(test_support::readFile(dir.file(zip))));
        }
        for (const char *strength : {"aes128", "aes256"}) {
            const std::string zip = std::string(strength) + "-bsdtar.zip";
            methods_test::run(cd + "bsdtar --format zip --options zip:encryption=" + strength +
                              " --passphrase " + kPassword + " -cf " + zip + " content.bin");
            // Comparing with a std::string compares the characters; two `const char *` would
            // compare addresses.
            const std::string name = strength == std::string("aes128") ? "Aes128DeflatedFromBsdtar"
                                                                        : "Aes256DeflatedFromBsdtar";
            a.members[name] = splitMember(methods_test::firstMember(test_support::readFile(dir.file(zip))));
        }
        return a;
    }();
    return made;
}

// A build with libcrypto must also be able to load it.
#define SKIP_WITHOUT_CRYPTO()                                                      \
    if (!AesDecryptor::built()) GTEST_SKIP() << "this build has no libcrypto";   \
    ASSERT_TRUE(extract::aesAvailable()) << extract::aesUnavailableReason()

// Holds a member's name, not its data, because the cases are made when the suite is registered,
// and looking up the data there would run the archivers even for tests that are skipped. The
// pointers refer to string literals.
struct Decryption {
    const char *member;
    size_t piece;
    const char *pieceName;
};

// gtest finds this by argument-dependent lookup; without it a failure would print the raw bytes of
// the struct.
void PrintTo(const Decryption &c, std::ostream *os) { *os << c.member << c.pieceName; }

class AesArchive : public ::testing::TestWithParam<Decryption> {};

// The code is checked before inflating, since it covers the ciphertext and not the inflated file.
TEST_P(AesArchive, DecryptsToTheFileAndAuthenticates) {
    // The macro returns from the test body when it skips or fails, so it stands ahead of the first
    // call to archives().
    SKIP_WITHOUT_CRYPTO();
    const AesMember &m = archives().members.at(GetParam().member);
    AesDecryptor aes;
    ASSERT_EQ(aes.begin(kPassword, m.strength, m.salt.data(), m.verifier.data()),
              AesDecryptor::Result::kOk);
    // decrypt works in place and the archives are shared, so each case needs its own copy.
    Bytes data = m.encrypted;
    decryptInPieces(aes, data, GetParam().piece);
    EXPECT_TRUE(aes.authenticate(m.code.data()));
    const Bytes plain = m.innerMethod == 8 ? rawInflate(data) : data;
    EXPECT_EQ(plain.size(), archives().content.size());
    // EXPECT_TRUE on the comparison keeps a mismatch from printing over a megabyte; the size check
    // before it gives the first hint.
    EXPECT_TRUE(plain == archives().content) << "decrypted bytes differ from the file";
}

// Eight members at three piece sizes, and one more case, make 25.
std::vector<Decryption> decryptions() {
    std::vector<Decryption> cases;
    for (const char *member : {"Aes128StoredFromSevenZip", "Aes128DeflatedFromSevenZip",
                               "Aes192StoredFromSevenZip", "Aes192DeflatedFromSevenZip",
                               "Aes256StoredFromSevenZip", "Aes256DeflatedFromSevenZip",
                               "Aes128DeflatedFromBsdtar", "Aes256DeflatedFromBsdtar"}) {
        cases.push_back({member, SIZE_MAX, "InOneCall"});
        // One more than the 16-byte block, so successive calls start at offsets 0, 1, 2 and so on
        // within a block, and unused keystream has to carry over from call to call.
        cases.push_back({member, 17, "InPiecesOf17Bytes"});
        // 256 whole blocks, so each call starts on a block boundary.
        cases.push_back({member, 4096, "InPiecesOf4096Bytes"});
    }
    cases.push_back({"Aes256DeflatedFromSevenZip", 1, "ByteByByte"});
    return cases;
}

// gtest needs unique names of letters, digits and underscores, hence piece sizes spelled as words:
// "Aes128StoredFromSevenZipInPiecesOf17Bytes".
INSTANTIATE_TEST_SUITE_P(Archives, AesArchive, ::testing::ValuesIn(decryptions()),
                         [](const ::testing::TestParamInfo<Decryption> &p) {
                             return std::string(p.param.member) + p.param.pieceName;
                         });

// The code covers the encrypted bytes: a change in them, or in the code, is found.
TEST(AesAuthentication, AChangedByteOrCodeFailsAuthentication) {
    SKIP_WITHOUT_CRYPTO();
    // A stored member, so offset `at` in the ciphertext is the same offset in the file.
    const AesMember &m = archives().members.at("Aes256StoredFromSevenZip");
    // The first, a middle and the last byte, so that a code computed over only part of the data
    // would be noticed. Each round takes a new decryptor because authenticate ends a run.
    for (size_t at : {size_t{0}, m.encrypted.size() / 2, m.encrypted.size() - 1}) {
        AesDecryptor aes;
        ASSERT_EQ(aes.begin(kPassword, m.strength, m.salt.data(), m.verifier.data()),
                  AesDecryptor::Result::kOk);
        Bytes data = m.encrypted;
        data[at] ^= 0x01;
        aes.decrypt(data.data(), data.size());
        EXPECT_FALSE(aes.authenticate(m.code.data())) << "byte " << at;
        // Counter mode: the change shows in that byte only.
        EXPECT_NE(data[at], archives().content[at]);
    }
    AesDecryptor aes;
    ASSERT_EQ(aes.begin(kPassword, m.strength, m.salt.data(), m.verifier.data()),
              AesDecryptor::Result::kOk);
    Bytes data = m.encrypted;
    aes.decrypt(data.data(), data.size());
    Bytes code = m.code;
    // The last of the ten bytes, so the comparison has to reach the end of the code.
    code[9] ^= 0x80;
    EXPECT_FALSE(aes.authenticate(code.data()));
}

// Verifiers for a fixed salt, computed by Python's hashlib: PBKDF2-HMAC-SHA1, 1000 rounds,
// the two bytes after both keys.
struct Verifiers {
    std::map<std::string, Bytes> bytes;  // "<strength>/<password>" -> verifier
};

// PBKDF2 is asked for 2 * key + 2 bytes: for strength 1 that is 34, a 16-byte AES key, a 16-byte
// HMAC key and the verifier at offset 32. The salt is the first 8, 12 or 16 of the bytes 1 to 16.
// A failed assert stops the script before it writes the file.
const Verifiers &verifiers() {
    static const Verifiers made = [] {
        Verifiers v;
        test_support::ScratchDir dir;
        test_support::runPython(
            "import hashlib\n"
            "# RFC 6070's vectors first: the oracle itself must be right.\n"
            "assert hashlib.pbkdf2_hmac('sha1', b'password', b'salt', 1, 20).hex() == "
            "'0c60c80f961f0e71f3a9b524af6012062fe037a6'\n"
            "assert hashlib.pbkdf2_hmac('sha1', b'password', b'salt', 4096, 20).hex() == "
            "'4b007901b765489abead49d926f721d065a429c1'\n"
            "assert hashlib.pbkdf2_hmac('sha1', b'passwordPASSWORDpassword', "
            "b'saltSALTsaltSALTsaltSALTsaltSALTsalt', 4096, 25).hex() == "
            "'3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038'\n"
            "salt = bytes(range(1, 17))\n"
            "with open('" + dir.file("verifiers.txt") + "', 'w') as f:\n"
            "    for strength, key in ((1, 16), (2, 24), (3, 32)):\n"
            "        for password in ('SECRET', 'secret', ''):\n"
            "            d = hashlib.pbkdf2_hmac('sha1', password.encode(), salt[:key // 2], 1000, 2 * key + 2)\n"
            "            f.write('%d/%s %s\\n' % (strength, password, d[2 * key:].hex()))\n");
        const Bytes text = test_support::readFile(dir.file("verifiers.txt"));
        std::string all(text.begin(), text.end());
        size_t start = 0;
        // Python ends each line with a newline, so the find succeeds for each line and `start`
        // finishes at the end of the text.
        while (start < all.size()) {
            const size_t end = all.find('\n', start);
            const std::string line = all.substr(start, end - start);
            // For the empty password the line starts "1/ ", so the first space is at index 2 and
            // the key is "1/".
            const size_t space = line.find(' ');
            const std::string hex = line.substr(space + 1);
            Bytes verifier = {static_cast<uint8_t>(std::stoi(hex.substr(0, 2), nullptr, 16)),
                              static_cast<uint8_t>(std::stoi(hex.substr(2, 2), nullptr, 16))};
            v.bytes[line.substr(0, space)] = verifier;
            start = end + 1;
        }
        return v;
    }();
    return made;
}

TEST(AesPassword, TheVerifierAcceptsThePasswordItWasMadeForAndRefusesOthers) {
    SKIP_WITHOUT_CRYPTO();
    // Must match the script's bytes(range(1, 17)); begin takes as many of them as the strength
    // needs.
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (uint8_t strength : {1, 2, 3}) {
        const std::string s = std::to_string(strength) + "/";
        ASSERT_EQ(verifiers().bytes.count(s + "SECRET"), 1u);
        const Bytes &right = verifiers().bytes.at(s + "SECRET");
        const Bytes &empty = verifiers().bytes.at(s);
        AesDecryptor aes;
        EXPECT_EQ(aes.begin("SECRET", strength, salt, right.data()), AesDecryptor::Result::kOk)
            << int(strength);
        // Two bytes can coincide for different passwords, in which case kOk would be the correct
        // answer, so the refusal is expected only where the verifiers differ.
        if (verifiers().bytes.at(s + "secret") != right) {
            EXPECT_EQ(aes.begin("secret", strength, salt, right.data()),
                      AesDecryptor::Result::kBadPassword) << int(strength);
        }
        // A null password is the empty one.
        EXPECT_EQ(aes.begin(nullptr, strength, salt, empty.data()), AesDecryptor::Result::kOk);
        EXPECT_EQ(aes.begin("", strength, salt, empty.data()), AesDecryptor::Result::kOk);
    }
}

// A wrong password first, then the right one, on the same object: the second begin starts
// over and decrypts the member.
TEST(AesPassword, ARetryWithTheRightPasswordDecrypts) {
    SKIP_WITHOUT_CRYPTO();
    const AesMember &m = archives().members.at("Aes128StoredFromSevenZip");
    AesDecryptor aes;
    // 7-Zip picks a new salt for each archive, so whether this password happens to pass the
    // two-byte verifier can differ between runs; both outcomes are handled.
    const AesDecryptor::Result wrong = aes.begin("not it", m.strength, m.salt.data(), m.verifier.data());
    if (wrong == AesDecryptor::Result::kOk) {
        // One wrong password in 65536 passes the verifier; the code then fails.
        Bytes data = m.encrypted;
        aes.decrypt(data.data(), data.size());
        EXPECT_FALSE(aes.authenticate(m.code.data()));
    } else {
        EXPECT_EQ(wrong, AesDecryptor::Result::kBadPassword);
    }
    // The key, the counter and the authentication state must all start afresh here, or the data
    // and code checks below would fail.
    ASSERT_EQ(aes.begin(kPassword, m.strength, m.salt.data(), m.verifier.data()),
              AesDecryptor::Result::kOk);
    Bytes data = m.encrypted;
    aes.decrypt(data.data(), data.size());
    EXPECT_TRUE(aes.authenticate(m.code.data()));
    EXPECT_TRUE(data == archives().content);
}

// No skip is needed: a build without libcrypto answers kUnsupported as well.
TEST(AesPassword, StrengthsOtherThanOneToThreeAreUnsupported) {
    const uint8_t salt[16] = {};
    const uint8_t verifier[2] = {};
    // The values just outside the range on both sides, and the largest a uint8_t holds.
    for (uint8_t strength : {0, 4, 255}) {
        AesDecryptor aes;
        EXPECT_EQ(aes.begin(kPassword, strength, salt, verifier), AesDecryptor::Result::kUnsupported);
        EXPECT_EQ(codecs::aesSaltSize(strength), 0u);
    }
    // Half the key length: 16, 24 and 32 give 8, 12 and 16.
    EXPECT_EQ(codecs::aesSaltSize(1), 8u);
    EXPECT_EQ(codecs::aesSaltSize(2), 12u);
    EXPECT_EQ(codecs::aesSaltSize(3), 16u);
}

// Nothing is changed, and nothing authenticates, without a key; authenticate ends the run.
TEST(AesState, WithoutASuccessfulBeginNothingIsDecryptedOrAuthenticated) {
    SKIP_WITHOUT_CRYPTO();
    const AesMember &m = archives().members.at("Aes128StoredFromSevenZip");
    AesDecryptor fresh;
    Bytes data = m.encrypted;
    fresh.decrypt(data.data(), data.size());
    EXPECT_TRUE(data == m.encrypted);
    EXPECT_FALSE(fresh.authenticate(m.code.data()));

    AesDecryptor refused;
    Bytes badVerifier = m.verifier;
    // Inverting a byte makes the verifier differ for certain, unlike a wrong password, which could
    // match by chance.
    badVerifier[0] ^= 0xFF;
    EXPECT_EQ(refused.begin(kPassword, m.strength, m.salt.data(), badVerifier.data()),
              AesDecryptor::Result::kBadPassword);
    refused.decrypt(data.data(), data.size());
    EXPECT_TRUE(data == m.encrypted);

    AesDecryptor done;
    ASSERT_EQ(done.begin(kPassword, m.strength, m.salt.data(), m.verifier.data()),
              AesDecryptor::Result::kOk);
    // `data` is still the original ciphertext, as the two comparisons above showed, so this run
    // can succeed.
    done.decrypt(data.data(), data.size());
    EXPECT_TRUE(done.authenticate(m.code.data()));
    EXPECT_FALSE(done.authenticate(m.code.data())) << "a second call has no run to check";
}

// A decryptor moved mid-member goes on where the first one stopped.
TEST(AesState, AMovedDecryptorContinuesTheStream) {
    SKIP_WITHOUT_CRYPTO();
    const AesMember &m = archives().members.at("Aes192StoredFromSevenZip");
    AesDecryptor first;
    ASSERT_EQ(first.begin(kPassword, m.strength, m.salt.data(), m.verifier.data()),
              AesDecryptor::Result::kOk);
    Bytes data = m.encrypted;
    // The 3 moves the cut off an even split: a member of exactly 1,200,000 bytes is cut at
    // 600,003, three bytes into a block.
    const size_t half = data.size() / 2 + 3;
    first.decrypt(data.data(), half);
    // The key, the counter, the rest of the current keystream block and the running authentication
    // state all have to move; losing one would spoil the data or the code.
    AesDecryptor second = std::move(first);
    second.decrypt(data.data() + half, data.size() - half);
    EXPECT_TRUE(second.authenticate(m.code.data()));
    EXPECT_TRUE(data == archives().content);
}

// Runs in both kinds of build and so does not use the skip macro; the preprocessor picks the
// expectations.
TEST(AesAvailability, AvailableExactlyWhenTheBuildHasLibcryptoAndItLoads) {
#if defined(PUNZIP_HAVE_CRYPTO)
    EXPECT_TRUE(AesDecryptor::built());
    EXPECT_TRUE(extract::aesAvailable()) << extract::aesUnavailableReason();
    EXPECT_TRUE(AesDecryptor::ready());
    EXPECT_EQ(extract::aesUnavailableReason(), "");
#else
    EXPECT_FALSE(AesDecryptor::built());
    EXPECT_FALSE(extract::aesAvailable());
    EXPECT_FALSE(AesDecryptor::ready());
    EXPECT_EQ(extract::aesUnavailableReason(),
              "WinZip AES encryption is not supported by this build");
    const uint8_t salt[16] = {};
    const uint8_t verifier[2] = {};
    AesDecryptor aes;
    // Strength 3 is valid, so the refusal comes from the build and not from the strength.
    EXPECT_EQ(aes.begin(kPassword, 3, salt, verifier), AesDecryptor::Result::kUnsupported);
#endif
}

}  // namespace
