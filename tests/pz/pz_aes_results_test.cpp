// The results of WinZip AES members that cannot be read as they stand, through the modern
// interface's every door (a reader, an extraction run, pz_extract_entry_to): a changed byte
// fails the authentication code with PZ_E_BAD_CRC, whether or not the data still decodes; a
// method-99 member without a usable AES field is PZ_E_UNSUPPORTED with a text that says what
// is wrong, and no password is asked for, since none could open it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using test_support::ScratchDir;
using zip_writer::Bytes;

// Doubles as the callbacks' shared state: its address goes in as `user`, so the captureless
// callbacks can count and record without globals.
struct RunResult {
    int result = PZ_OK;
    int questions = 0;              // password questions asked
    std::vector<std::string> ends;  // "result: error" of each member's end
    pz_extract_summary summary{sizeof(pz_extract_summary)};
};

// Extracts every member under PZ_EXTRACT_KEEP_GOING, so that one failing member does not stop the
// run and each leaves its own line in `ends`.
RunResult extractAll(pz_archive *a, const std::string &destination, const char *password) {
    RunResult run;
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = destination.c_str();
    o.password = password;
    o.flags = PZ_EXTRACT_KEEP_GOING;
    o.overwrite = PZ_OVERWRITE_ALWAYS;
    o.user = &run;
    // Gives a wrong password on the first two calls and returns 0 on the third, so a library that
    // keeps asking cannot hang the test. The count shows whether it asked at all.
    o.ask_password = [](const pz_entry *, int, char *buffer, size_t capacity, void *user) {
        ++static_cast<RunResult *>(user)->questions;
        std::snprintf(buffer, capacity, "%s", "another password");
        return static_cast<RunResult *>(user)->questions < 3 ? 1 : 0;
    };
    // Keeps one line per finished member, the numeric result before the text, such as "42: " and
    // the message. A null error becomes an empty text, since appending a null pointer to a
    // std::string is undefined.
    o.progress = [](const pz_event_info *info, void *user) {
        if (info->event == PZ_EVENT_END)
            static_cast<RunResult *>(user)->ends.push_back(
                std::to_string(info->result) + ": " + (info->error ? info->error : ""));
        return 0;
    };
    run.result = pz_extract(a, &o, &run.summary);
    return run;
}

// Reads member `index` to its end; the last result.
int readToEnd(pz_archive *a, uint64_t index, const char *password, std::string &error) {
    // A failed open yields no reader to ask, so that text comes from the archive; a failure while
    // reading comes from the reader.
    pz_reader *r = nullptr;
    int result = pz_reader_open(a, index, password, &r);
    if (result != PZ_OK) {
        error = pz_last_error(a);
        return result;
    }
    std::vector<char> buffer(1 << 16);
    size_t got = 0;
    // PZ_OK with zero bytes is the end of the member. Reading on to that point matters because a
    // fault may be reported only after all the data has been handed out.
    while ((result = pz_read(r, buffer.data(), buffer.size(), &got)) == PZ_OK && got != 0) {
    }
    // Copied into the caller's string before the reader that reported it is closed.
    error = pz_reader_error(r);
    pz_reader_close(r);
    return result;
}

// Builds a WinZip AES extra field: id, data size, then version, "AE", strength and the real
// method, which make the usual 7 data bytes.
Bytes aesField(uint16_t version, uint8_t strength, uint16_t size = 7) {
    Bytes field;
    zip_writer::put16(field, 0x9901);
    zip_writer::put16(field, size);
    zip_writer::put16(field, version);
    field.push_back('A');
    field.push_back('E');
    field.push_back(strength);
    zip_writer::put16(field, 8);
    // Cuts the field to the size it declares. With size 5 the 11 bytes become 9: the method is
    // lost, yet the extra block stays well formed, so only the AES content is damaged.
    field.resize(4 + size);
    return field;
}

TEST(ModernAes, AMemberWithoutAUsableAesFieldIsUnsupportedAndNoPasswordIsAsked) {
    struct Case {
        const char *name;
        Bytes central;
        Bytes local;
        uint16_t flags;
        const char *words;
    } cases[] = {
        {"no-field.bin", {}, {}, 1, "without its AES extra field"},
        {"not-flagged.bin", {}, {}, 0, "without its AES extra field"},
        {"version-3.bin", aesField(3, 3), aesField(3, 3), 1, "of version 3, which is not known"},
        {"strength-4.bin", aesField(2, 4), aesField(2, 4), 1, "key strength 4, which is not known"},
        {"damaged.bin", aesField(2, 3, 5), aesField(2, 3, 5), 1, "damaged AES extra field"},
        {"local-only.bin", {}, aesField(2, 3), 1,
         "central directory entry has no usable AES extra field"},
    };
    ScratchDir dir;
    zip_writer::Archive spec;
    for (const Case &c : cases) {
        // The data is 200 plain bytes, never encrypted, so each refusal has to come from the
        // headers. Members are added in the order of `cases`, which lets one index serve both
        // below.
        zip_writer::Entry e = zip_writer::storedEntry(c.name, std::string(200, 'x'));
        e.method = 99;
        e.flags = c.flags;
        e.extra = c.central;
        e.localExtra = c.local;
        spec.entries.push_back(e);
    }
    const std::string path = dir.file("forms.zip");
    zip_writer::writeZip(path, spec);
    pz::Archive zip(path);
    for (uint64_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // The cast gives both list elements the type const char *; a bare nullptr beside a string
        // literal would not deduce.
        for (const char *password : {static_cast<const char *>(nullptr), "S3cret"}) {
            std::string error;
            EXPECT_EQ(readToEnd(zip.get(), i, password, error), PZ_E_UNSUPPORTED);
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
            EXPECT_NE(error.find(c.words), std::string::npos) << error;
            // The message must not hint at a password, whether one was given or not.
            EXPECT_EQ(error.find("password"), std::string::npos) << error;
        }
        const std::string target = dir.file("one.out");
        EXPECT_EQ(pz_extract_entry_to(zip.get(), i, target.c_str(), "S3cret"), PZ_E_UNSUPPORTED);
        EXPECT_NE(std::string(pz_last_error(zip.get())).find(c.words), std::string::npos)
            << pz_last_error(zip.get());
        EXPECT_FALSE(test_support::fileExists(target));
    }
    for (const char *password : {static_cast<const char *>(nullptr), "S3cret"}) {
        SCOPED_TRACE(password ? "a password given" : "no password given");
        ScratchDir out;
        const RunResult run = extractAll(zip.get(), out.path(), password);
        EXPECT_EQ(run.result, PZ_E_UNSUPPORTED);
        EXPECT_EQ(run.questions, 0);
        EXPECT_EQ(run.summary.failed, std::size(cases));
        // Fatal on a mismatch, because the loop below indexes `ends` by case.
        ASSERT_EQ(run.ends.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            // rfind from position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(run.ends[i].rfind("42: ", 0), 0u) << run.ends[i];
            EXPECT_NE(run.ends[i].find(cases[i].words), std::string::npos) << run.ends[i];
        }
        EXPECT_TRUE(test_support::tree(out.path()).empty());
    }
}

// Archives that 7-Zip encrypts at test time: a stored member (the changed byte decodes as it
// is, and only the code can tell) and a deflated one (the changed byte also breaks the
// stream, or not).
class ModernAesTampered : public ::testing::Test {
protected:
    // The fixed seed makes the source repeatable. 20000 picks from 300 words give roughly 120000
    // bytes stored, and at about 8 bits a pick deflate cannot go much below 20500, so the offsets
    // used in the test lie inside the data. Without 7zz no archive is written.
    void SetUp() override {
        test_support::runPython(
            "import random, shutil, subprocess, struct\n"
            "d = '" + dir.path() + "'\n"
            "random.seed(5)\n"
            "words = [bytes(random.choice(b'klmnopqrst') for _ in range(random.randint(2, 8))) for _ in range(300)]\n"
            "open(d + '/source.bin', 'wb').write(b' '.join(random.choice(words) for _ in range(20000)))\n"
            "seven = shutil.which('7zz')\n"
            "if seven:\n"
            "  for name, level in [('stored', '-mx0'), ('deflated', '-mx5')]:\n"
            "    subprocess.run([seven, 'a', '-tzip', '-bd', '-bso0', level, '-mem=AES256', '-pS3cret',\n"
            "                    d + '/' + name + '.zip', d + '/source.bin'], check=True)\n");
    }
    // stored.zip exists only if 7zz was found, so its presence stands for the tool.
    bool ready() {
        return test_support::fileExists(dir.file("stored.zip")) && pz_has_aes() != 0;
    }
    // The archive with one byte of the member's stored data changed, `into` its data.
    Bytes tampered(const std::string &name, size_t into) {
        Bytes bytes = test_support::readFile(dir.file(name));
        // Assumes the member's local header is at offset 0: 30 fixed bytes, then the name and
        // extra field, whose little-endian lengths are at 26 and 28. A 10-byte name and an 11-byte
        // extra field would put the data at 51.
        const size_t dataStart = 30 + size_t(bytes[26] | bytes[27] << 8) + size_t(bytes[28] | bytes[29] << 8);
        // AES-256 has a 16-byte salt and a 2-byte verifier. Changing either would look like a
        // wrong password instead of damaged data. The XOR always alters the byte, and in counter
        // mode it flips just that bit of the decrypted data.
        bytes[dataStart + 16 + 2 + into] ^= 0x20;  // past the salt and the password verifier
        return bytes;
    }
    ScratchDir dir;
};

TEST_F(ModernAesTampered, AChangedByteFailsTheAuthenticationCodeWithBadCrc) {
    if (!ready()) GTEST_SKIP() << "needs 7zz and libcrypto";
    // Offset 0 hits the first byte of the deflate stream, where its block header starts; the
    // others fall further into the data.
    struct Case {
        const char *archive;
        size_t into;
    } cases[] = {{"stored.zip", 5000}, {"deflated.zip", 3}, {"deflated.zip", 20000},
                 {"deflated.zip", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.archive) + ", byte " + std::to_string(c.into) + " changed");
        const Bytes bytes = tampered(c.archive, c.into);
        pz::Archive zip(bytes.data(), bytes.size(), c.archive);
        std::string error;
        // The result must be the same whether inflating fails on the changed byte or runs through.
        EXPECT_EQ(readToEnd(zip.get(), 0, "S3cret", error), PZ_E_BAD_CRC);
        EXPECT_NE(error.find("source.bin': bad authentication code"), std::string::npos) << error;

        ScratchDir out;
        const RunResult run = extractAll(zip.get(), out.path(), "S3cret");
        EXPECT_EQ(run.result, PZ_E_BAD_CRC);
        ASSERT_EQ(run.ends.size(), 1u);
        EXPECT_NE(run.ends[0].find("39: 'source.bin': bad authentication code"), std::string::npos)
            << run.ends[0];
        // Nothing may remain on disk, not even a partial file. It also shows that the target used
        // next does not exist beforehand.
        EXPECT_TRUE(test_support::tree(out.path()).empty());

        const std::string target = out.file("source.bin");
        EXPECT_EQ(pz_extract_entry_to(zip.get(), 0, target.c_str(), "S3cret"), PZ_E_BAD_CRC);
        EXPECT_FALSE(test_support::fileExists(target));
    }
    // The untouched archives read back whole.
    for (const char *name : {"stored.zip", "deflated.zip"}) {
        // The control: with the same password and unchanged bytes both archives match the source,
        // so the failures above come from the flipped bit alone.
        pz::Archive zip(dir.file(name));
        EXPECT_EQ(zip.open(0, "S3cret").readAll(), test_support::slurp(dir.file("source.bin")));
    }
}

}  // namespace
