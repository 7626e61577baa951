// Zstandard wherever libzstd's run-time library is installed, also in a build made without its
// headers (libzstd1 without libzstd-dev), which opens the library by its versioned name when
// the first Zstandard member is met (PUNZIP_ZSTD_LOADED; the CMake option of that name forces
// the form where the headers are there too). Every interface answers that it decodes methods
// 93 and 20 and does; a run over an archive without Zstandard members never maps the library;
// a library that cannot be opened, or lacks a function, is refused with its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "extract/method_libraries.h"
#include "methods/method_harness.h"
#include "platform/shared_library.h"
#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The run-time library's versioned name on this system.
#if defined(__APPLE__)
constexpr const char *kZstdRuntime = "libzstd.1.dylib";
#else
constexpr const char *kZstdRuntime = "libzstd.so.1";
#endif

bool zstdRuntimeInstalled() {
    std::string error;
    return platform::openLibrary(kZstdRuntime, error) != nullptr;
}

using methods_test::inShell;
using methods_test::Outcome;

// An archive with a deflated member and a Zstandard one (the zstd command's frame as method
// 93), and one with the deflated member alone.
class ZstdArchives : public ::testing::Test {
protected:
    test_support::ScratchDir dir;
    void SetUp() override {
        if (!zstdRuntimeInstalled()) GTEST_SKIP() << "no " << kZstdRuntime << " on this machine";
        if (std::system("command -v zstd > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs zstd";
        std::string text;
        for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 97) + " of the text\n";
        test_support::writeFile(dir.file("packed.txt"), text + text);
        const Outcome made = inShell(dir, "zstd -q -c packed.txt > packed.zst");
        ASSERT_EQ(made.status, 0) << made.output;
        zip_writer::Entry packed;
        packed.name = zip_writer::bytesOf("packed.txt");
        packed.content = zip_writer::bytesOf(text + text);
        packed.stored = test_support::readFile(dir.file("packed.zst"));
        packed.method = 93;
        zip_writer::Archive mixed;
        mixed.entries = {zip_writer::deflatedEntry("plain.txt", text), packed};
        zip_writer::writeZip(dir.file("mixed.zip"), mixed);
        zip_writer::Archive plain;
        plain.entries = {zip_writer::deflatedEntry("plain.txt", text)};
        zip_writer::writeZip(dir.file("plain.zip"), plain);
    }
    std::string command(const std::string &arguments) const {
        return std::string("'") + PUNZIP_CLI_PATH + "' " + arguments;
    }
};

TEST_F(ZstdArchives, EveryInterfaceDecodesZstandardWhereTheRuntimeLibraryIsInstalled) {
    EXPECT_EQ(pz_has_method(93), 1);
    EXPECT_EQ(pz_has_method(20), 1);
    EXPECT_TRUE(extract::decoderAvailable(93));
    EXPECT_EQ(extract::decoderUnavailableReason(93), "");
    pz::Archive zip(dir.file("mixed.zip"));
    const pz_entry packed = zip.at(zip.find("packed.txt"));
    ASSERT_EQ(packed.method, 93u);
    EXPECT_EQ(zip.open(packed).readAll(), test_support::slurp(dir.file("packed.txt")));
    const Outcome extracted = inShell(dir, "mkdir out && " + command("-d out mixed.zip"));
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(test_support::slurp(dir.file("out/packed.txt")), test_support::slurp(dir.file("packed.txt")));
}

#if defined(PUNZIP_ZSTD_LOADED)
// The loader's own trace says which libraries the command opened.
TEST_F(ZstdArchives, OnlyARunThatMeetsAZstandardMemberOpensTheLibrary) {
    const struct {
        const char *arguments;
        bool opens;
    } runs[] = {{"-t plain.zip", false}, {"-l mixed.zip", false}, {"-t mixed.zip", true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.arguments);
        const methods_test::Traced t =
            methods_test::underLoaderTrace(dir, command(run.arguments), PUNZIP_ZSTD_LIBRARY_NAME);
        if (!t.traced) GTEST_SKIP() << "no loader trace on this system";
        EXPECT_EQ(t.outcome.status, 0) << t.outcome.output;
        EXPECT_EQ(t.opened, run.opens) << t.outcome.output;
    }
}
#endif

// The hand-over that every library opened while running goes through.
TEST(DecoderLibraries, ALibraryThatCannotBeOpenedOrLacksAFunctionIsRefusedWithItsName) {
    platform::LibraryHandle handle = nullptr;
    const auto neverAsked = [](codecs::LibraryLookup, std::string &) { return true; };
    const extract::OpenedLibrary absent = extract::openDecoderLibrary(
        "libpunzip-no-such-library.so.4", "Zstandard decoding", handle, neverAsked, nullptr);
    EXPECT_FALSE(absent.ready);
    EXPECT_TRUE(contains(absent.reason,
                         "Zstandard decoding is not available: cannot load libpunzip-no-such-library.so.4 ("))
        << absent.reason;

    if (!zstdRuntimeInstalled()) GTEST_SKIP() << "no " << kZstdRuntime << " on this machine";
    const auto lacking = [](codecs::LibraryLookup, std::string &missing) {
        missing = "ZSTD_decompressStream";
        return false;
    };
    const extract::OpenedLibrary partial = extract::openDecoderLibrary(
        kZstdRuntime, "Zstandard decoding", handle, lacking, nullptr);
    EXPECT_FALSE(partial.ready);
    EXPECT_EQ(partial.reason, std::string("Zstandard decoding is not available: ") + kZstdRuntime +
                                  " has no function ZSTD_decompressStream");
}

}  // namespace
