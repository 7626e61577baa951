// libcrypto opened when the first WinZip AES member is met rather than linked: the platform's
// loader (a library found by its versioned name, its functions by theirs, a missing one
// refused with its name), the AES code's hand-over (a library that lacks a function leaves AES
// unavailable), and the command from end to end: a run over an archive without AES members
// never maps the library, and where the library cannot be loaded an AES member fails with 42
// and a text that names it while the other members are extracted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/winzip_aes.h"
#include "extract/aes_library.h"
#include "methods/method_harness.h"
#include "platform/shared_library.h"
#include "support/test_support.h"

namespace {

using codecs::AesDecryptor;

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(SharedLibrary, ALibraryThatCannotBeFoundIsRefusedWithItsName) {
    std::string error;
    EXPECT_EQ(platform::openLibrary("libpunzip-no-such-library.so.7", error), nullptr);
    EXPECT_TRUE(contains(error, "cannot load libpunzip-no-such-library.so.7 (")) << error;
    EXPECT_EQ(platform::libraryFunction(nullptr, "EVP_sha1"), nullptr);
}

#if defined(PUNZIP_HAVE_CRYPTO)

constexpr const char *kPassword = "SECRET";

using test_support::slurp;

using methods_test::inShell;
using methods_test::Outcome;

TEST(SharedLibrary, FunctionsAreFoundByNameAndAMissingOneIsNull) {
    std::string error;
    const platform::LibraryHandle library = platform::openLibrary(PUNZIP_CRYPTO_LIBRARY, error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(platform::libraryFunction(library, "EVP_sha1"), nullptr);
    EXPECT_NE(platform::libraryFunction(library, "PKCS5_PBKDF2_HMAC"), nullptr);
    EXPECT_EQ(platform::libraryFunction(library, "punzip_no_such_function"), nullptr);
}

// Every function from the real library except one.
platform::LibraryHandle realCrypto = nullptr;
constexpr const char *kLeftOut = "EVP_EncryptUpdate";

codecs::CryptoFunction allButOne(const char *name) {
    if (std::strcmp(name, kLeftOut) == 0) return nullptr;
    return platform::libraryFunction(realCrypto, name);
}

codecs::CryptoFunction everyOne(const char *name) {
    return platform::libraryFunction(realCrypto, name);
}

// In a fresh process (the test program run again for this test alone), so that no AES member
// of an earlier test has handed the library over already.
TEST(AesLibraryDeathTest, ALibraryLackingAFunctionLeavesAesUnavailableUntilOneHasThemAll) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string error;
            realCrypto = platform::openLibrary(PUNZIP_CRYPTO_LIBRARY, error);
            std::string missing;
            const bool took = AesDecryptor::useLibrary(allButOne, missing);
            const uint8_t salt[16] = {};
            const uint8_t verifier[2] = {};
            AesDecryptor aes;
            const bool refused =
                realCrypto != nullptr && !took && missing == kLeftOut &&
                !AesDecryptor::ready() &&
                aes.begin(kPassword, 3, salt, verifier) == AesDecryptor::Result::kUnsupported;
            const bool takenLater =
                AesDecryptor::useLibrary(everyOne, missing) && AesDecryptor::ready() &&
                aes.begin(kPassword, 3, salt, verifier) != AesDecryptor::Result::kUnsupported;
            std::fprintf(stderr, "refused=%d taken later=%d missing=%s\n", refused, takenLater,
                         missing.c_str());
            std::exit(refused && takenLater ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "refused=1 taken later=1 missing=EVP_EncryptUpdate");
}

// An archive with a stored member and a WinZip AES member (7-Zip adds the second with a
// password), and one without any AES member.
class AesCommand : public ::testing::Test {
protected:
    test_support::ScratchDir dir;
    void SetUp() override {
        if (std::system("command -v 7zz > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs 7zz";
        test_support::writeFile(dir.file("plain.txt"), std::string("plain text\n"));
        test_support::writeFile(dir.file("secret.txt"), std::string("the secret\n"));
        const Outcome made = inShell(
            dir, std::string("7zz a -tzip -bso0 -bsp0 -mm=Copy mixed.zip plain.txt && ") +
                     "7zz a -tzip -bso0 -bsp0 -mm=Copy -mem=AES256 -p" + kPassword +
                     " mixed.zip secret.txt && 7zz a -tzip -bso0 -bsp0 plain.zip plain.txt");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    std::string command(const std::string &arguments) const {
        return std::string("'") + PUNZIP_CLI_PATH + "' " + arguments;
    }
};

// The loader's own trace says which libraries the command opened.
TEST_F(AesCommand, OnlyARunThatMeetsAnAesMemberOpensLibcrypto) {
    const struct {
        const char *arguments;
        bool opens;
    } runs[] = {{"-t plain.zip", false}, {"-l mixed.zip", false}, {"-t -P SECRET mixed.zip", true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.arguments);
        const methods_test::Traced t =
            methods_test::underLoaderTrace(dir, command(run.arguments), PUNZIP_CRYPTO_LIBRARY);
        if (!t.traced) GTEST_SKIP() << "no loader trace on this system";
        EXPECT_EQ(t.outcome.status, 0) << t.outcome.output;
        EXPECT_EQ(t.opened, run.opens) << t.outcome.output;
    }
}

// In a mount namespace of its own, the library's file is covered with an empty one (/dev/null
// bound over it), so that the loader finds the library but cannot load it.
TEST_F(AesCommand, AnAesMemberFailsNamingTheLibraryWhenItCannotBeLoaded) {
    if (std::system("unshare -m true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace to be had here (needs root and unshare)";
    test_support::writeFile(
        dir.file("hidden.sh"),
        std::string("name=\"$1\"; shift\n"
                    "found=\n"
                    "for f in $({ ldconfig -p || /sbin/ldconfig -p; } 2>/dev/null |\n"
                    "           awk -v n=\"$name\" '$1 == n {print $NF}'); do\n"
                    "  real=$(readlink -f \"$f\") && mount --bind /dev/null \"$real\" || exit 77\n"
                    "  found=1\n"
                    "done\n"
                    "[ -n \"$found\" ] || exit 77\n"
                    "exec \"$@\"\n"));
    const std::string hidden =
        std::string("unshare -m sh hidden.sh ") + PUNZIP_CRYPTO_LIBRARY + " ";
    const Outcome test =
        inShell(dir, hidden + command(std::string("-t -P ") + kPassword + " mixed.zip"));
    if (test.status == 77) GTEST_SKIP() << "the library's file could not be covered";
    const std::string reason =
        std::string("WinZip AES encryption is not available: cannot load ") + PUNZIP_CRYPTO_LIBRARY;
    EXPECT_EQ(test.status, 42) << test.output;
    EXPECT_TRUE(contains(test.output, "1 member tested OK, 1 failed")) << test.output;
    EXPECT_TRUE(contains(test.output, "secret.txt: " + reason)) << test.output;

    const Outcome extracted = inShell(
        dir, hidden + command(std::string("-o -q -P ") + kPassword + " -d out mixed.zip"));
    EXPECT_EQ(extracted.status, 42) << extracted.output;
    EXPECT_TRUE(contains(extracted.output, reason)) << extracted.output;
    EXPECT_EQ(slurp(dir.file("out/plain.txt")), "plain text\n");
    EXPECT_FALSE(test_support::fileExists(dir.file("out/secret.txt")));

    // Outside the namespace the same command decrypts it.
    const Outcome loaded = inShell(dir, command(std::string("-t -P ") + kPassword + " mixed.zip"));
    EXPECT_EQ(loaded.status, 0) << loaded.output;
}

#endif

}  // namespace
