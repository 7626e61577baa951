// The modern interface's reading side: every shared fixture and Python-made archives opened,
// walked and read back through pz_read and compared with the known contents; errors that name
// the archive; readers and archives on several threads at once.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "codecs/fixture_members.h"
#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using test_support::ScratchDir;

using fixture_members::ManifestRow;

// The exact name has to be tested before the prefix, because it also starts with "encrypted/" and
// would otherwise get the general password. rfind with position 0 matches at the very start or
// nowhere. Null means the member is opened without a password.
const char *passwordFor(const std::string &archive) {
    if (archive == "encrypted/CRYPT7.ZIP") return "Tr1cky!Pass";
    if (archive.rfind("encrypted/", 0) == 0) return "open sesame";
    return nullptr;
}

// Reads a member in pieces of `chunk` bytes; the result of the last call in `result`.
std::string readMember(pz_archive *a, uint64_t index, const char *password, size_t chunk,
                       int &result) {
    pz_reader *r = nullptr;
    // A refused open leaves nothing to close, so the code goes back in `result` with an empty
    // string. An empty member gives the same empty string with PZ_OK, so callers must look at
    // `result` before the bytes.
    result = pz_reader_open(a, index, password, &r);
    if (result != PZ_OK) return {};
    std::string out;
    // `chunk` must be at least 1: with an empty buffer a read of nothing could not be told from
    // the end of the member.
    std::vector<char> buffer(chunk);
    for (;;) {
        size_t got = 0;
        result = pz_read(r, buffer.data(), buffer.size(), &got);
        // PZ_OK with no bytes is the end of the member; a failure ends the loop too, and what that
        // last call delivered is not appended. Going on until one of the two appears matters,
        // since a wrong CRC or size may show up no earlier than the final call.
        if (result != PZ_OK || got == 0) break;
        out.append(buffer.data(), got);
    }
    pz_reader_close(r);
    return out;
}

uint32_t crcOf(const std::string &bytes) {
    // The length is narrowed to zlib's uInt, so this suits strings below 4 GiB. An empty string
    // gives 0, the CRC of no data.
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
}

TEST(ModernRead, EveryFixtureMemberReadsBackWithItsSizeAndCrc) {
    // Holds one handle per archive across all rows, so the members of an archive are read one
    // after another through the same handle instead of reopening it for each row.
    std::map<std::string, pz_archive *> open;
    size_t checked = 0;
    for (const ManifestRow &row : fixture_members::readManifest()) {
        SCOPED_TRACE(row.archive + " " + row.member);
        // A reference into the map: a new archive name makes a null slot, and the open below
        // writes its handle straight into it. Later rows of the same archive find it filled and
        // skip the open.
        pz_archive *&a = open[row.archive];
        if (a == nullptr) {
            ASSERT_EQ(pz_open_path(fixture_members::fixturePath(row.archive).c_str(),
                                   nullptr, &a),
                      PZ_OK)
                << pz_last_error(a);
        }
        uint64_t index = 0;
        ASSERT_EQ(pz_find(a, row.member.c_str(), &index), PZ_OK);
        // Puts the struct's size into its first field and zeroes the rest; the call expects the
        // size to be set beforehand.
        pz_entry e{sizeof(pz_entry)};
        ASSERT_EQ(pz_entry_at(a, index, &e), PZ_OK);
        // The directory's size and CRC are compared with the manifest before the member is
        // decoded, so a failure shows whether the record or the decoding is at fault.
        EXPECT_EQ(e.size, row.size);
        EXPECT_EQ(e.crc32, row.crc);
        int result = 0;
        const std::string bytes = readMember(a, index, passwordFor(row.archive), 4096, result);
        ASSERT_EQ(result, PZ_OK) << pz_last_error(a);
        EXPECT_EQ(bytes.size(), row.size);
        EXPECT_EQ(crcOf(bytes), row.crc);
        ++checked;
    }
    for (auto &kv : open) pz_close(kv.second);
    // Guards against a manifest that is empty or cut short, with which the loop would pass while
    // checking little or nothing.
    EXPECT_GT(checked, 200u);
}

// A Python-made archive of the common methods, names beyond ASCII, and the files it holds.
class PythonArchive : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed gives the same contents on each run. Names are sorted and the methods
        // alternate: big/mixed.dat (0) is stored, big/zeros.dat (1) deflated, the non-ASCII name
        // (2) stored, empty (3) deflated, plain.txt (4) stored. Each content is also written under
        // src/ by its member name, as the copy to compare with.
        test_support::runPython(
            "import zipfile, os, random\n"
            "d = '" + dir.path() + "'\n"
            "random.seed(7)\n"
            "files = {\n"
            "  'plain.txt': b'hello world\\n' * 1000,\n"
            "  'empty': b'',\n"
            "  'dir/ünïcødé.bin': bytes(random.getrandbits(8) for _ in range(70000)),\n"
            "  'big/zeros.dat': bytes(3 * 1024 * 1024 + 17),\n"
            "  'big/mixed.dat': b''.join(bytes([i % 251]) * (i % 97 + 1) for i in range(40000)),\n"
            "}\n"
            "os.makedirs(d + '/src', exist_ok=True)\n"
            "with zipfile.ZipFile(d + '/a.zip', 'w') as z:\n"
            "  for i, (n, b) in enumerate(sorted(files.items())):\n"
            "    m = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED][i % 2]\n"
            "    z.writestr(n, b, compress_type=m)\n"
            "    p = d + '/src/' + n\n"
            "    os.makedirs(os.path.dirname(p), exist_ok=True)\n"
            "    open(p, 'wb').write(b)\n");
        archive = dir.file("a.zip");
    }
    std::string source(const std::string &name) {
        // Member names double as paths below src/, so a name taken from an entry can be passed in
        // unchanged.
        const std::vector<uint8_t> bytes = test_support::readFile(dir.file("src/" + name));
        return std::string(bytes.begin(), bytes.end());
    }
    // GoogleTest builds a new fixture object for each test, so each one runs the script again in a
    // directory of its own, which exists before SetUp needs its path.
    ScratchDir dir;
    std::string archive;
};

TEST_F(PythonArchive, MembersReadBackExactlyInAnyChunkSize) {
    pz::Archive zip(archive);
    ASSERT_EQ(zip.size(), 5u);
    // The sizes run from a single byte, through one that fits no block size (7) and one just past
    // 64 KiB (65537), to 4 MiB, which holds the largest member, 3 * 1024 * 1024 + 17 = 3145745
    // bytes, in one buffer. With single bytes the limit of 100000 skips the two big/ members and
    // keeps the one of 70000.
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096), size_t(65537), size_t(1) << 22}) {
        for (const pz_entry &e : zip.entries()) {
            if (chunk == 1 && e.size > 100000) continue;  // a byte at a time: small ones only
            SCOPED_TRACE(std::string(e.name) + " in pieces of " + std::to_string(chunk));
            int result = 0;
            const std::string got = readMember(zip.get(), e.index, nullptr, chunk, result);
            ASSERT_EQ(result, PZ_OK) << pz_last_error(zip.get());
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
            // data.
            EXPECT_TRUE(got == source(e.name));
        }
    }
}

// Small members are read with their local header in one go, on a guess at the header's
// length: local extra fields shorter and longer than the guess, and members that end before
// the read's end or run past it, all read back exactly.
TEST(ModernRead, SmallMembersReadWholeWhateverTheirLocalHeadersHold) {
    ScratchDir dir;
    test_support::runPython(
        "import zipfile, random, struct\n"
        "random.seed(5)\n"
        "with zipfile.ZipFile('" + dir.file("a.zip") + "', 'w') as z:\n"
        "  for extra in (0, 4, 60, 64, 65, 200, 4000):\n"
        "    for size in (0, 1, 700, 60000, 65400, 66000):\n"
        "      for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):\n"
        "        i = zipfile.ZipInfo('x%d/s%d/m%d' % (extra, size, method))\n"
        "        i.compress_type = method\n"
        "        i.extra = struct.pack('<HH', 0xfeca, max(extra - 4, 0)) + bytes(max(extra - 4, 0))"
        " if extra else b''\n"
        "        z.writestr(i, bytes(random.getrandbits(8) for _ in range(size)))\n"
        "  z.writestr('last', b'the end')\n");
    pz::Archive zip(dir.file("a.zip"));
    // 7 extra lengths * 6 sizes * 2 methods = 84, and `last` makes 85. The extra field is a 4-byte
    // header plus padding, so 64 means 4 + 60, 4 a header with no data, and 0 no field at all. The
    // contents are random, so deflating hardly shrinks them, and 65400 and 66000 lie on either
    // side of 64 KiB in both methods.
    ASSERT_EQ(zip.size(), 85u);
    for (const pz_entry &e : zip.entries()) {
        SCOPED_TRACE(e.name);
        int result = 0;
        const std::string got = readMember(zip.get(), e.index, nullptr, 4096, result);
        ASSERT_EQ(result, PZ_OK) << pz_last_error(zip.get());
        EXPECT_EQ(got.size(), e.size);
        EXPECT_EQ(uint32_t(crc32(0, reinterpret_cast<const Bytef *>(got.data()), uInt(got.size()))),
                  e.crc32);
    }
}

TEST_F(PythonArchive, EntriesCarryFullUtf8NamesAndSizes) {
    pz::Archive zip(archive);
    const uint64_t index = zip.find("dir/ünïcødé.bin");
    const pz_entry e = zip.at(index);
    EXPECT_EQ(e.size, 70000u);
    EXPECT_NE(e.kind_flags & PZ_ENTRY_UTF8_NAME, 0u);
    EXPECT_EQ(e.crc32, crcOf(source("dir/ünïcødé.bin")));
    // Lookup must not fold accents: the plain ASCII spelling is a different name, and the C++
    // wrapper reports the miss by throwing.
    EXPECT_THROW(zip.find("dir/unicode.bin"), pz::Error);
}

TEST_F(PythonArchive, TwoMembersOfOneArchiveReadOnTwoThreadsAtOnce) {
    pz::Archive zip(archive);
    const uint64_t first = zip.find("big/zeros.dat");
    const uint64_t second = zip.find("big/mixed.dat");
    // Both readers are opened here, before any thread starts, so what runs at once is the decoding
    // of two members that share one archive handle.
    pz::Reader a = zip.open(first);
    pz::Reader b = zip.open(second);
    // Each thread writes to its own string, and neither is looked at until both threads are
    // joined, so the test itself needs no lock.
    std::string gotA, gotB;
    std::thread ta([&] { gotA = a.readAll(); });
    std::thread tb([&] { gotB = b.readAll(); });
    ta.join();
    tb.join();
    EXPECT_TRUE(gotA == source("big/zeros.dat"));
    EXPECT_TRUE(gotB == source("big/mixed.dat"));
}

TEST_F(PythonArchive, TwoArchivesOpenAtOnceOnSeparateThreads) {
    test_support::runPython("import shutil; shutil.copy('" + archive + "', '" + dir.file("b.zip") +
                            "')\n");
    std::string results[2];
    // Opens the archive anew in each of five rounds and appends the CRC of each member as decimal
    // text, so opening and closing overlap between the threads as well as reading. Both files hold
    // the same bytes, so the two texts must be equal.
    auto walk = [&](const std::string &path, std::string &out) {
        for (int round = 0; round < 5; ++round) {
            pz::Archive zip(path);
            for (const pz_entry &e : zip.entries()) out += std::to_string(crcOf(zip.open(e).readAll()));
        }
    };
    // std::thread copies its arguments; std::ref is what lets `walk` append to this slot of
    // `results`.
    std::thread t0(walk, archive, std::ref(results[0]));
    std::thread t1(walk, dir.file("b.zip"), std::ref(results[1]));
    t0.join();
    t1.join();
    // Two walks that found no entries would also compare equal, so emptiness is ruled out first.
    EXPECT_FALSE(results[0].empty());
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(PythonArchive, ClosingAReaderHalfWayStopsItsDecoding) {
    pz::Archive zip(archive);
    for (int i = 0; i < 20; ++i) {
        // The reader is declared inside the loop and `zip` outside it, so each reader goes before
        // its archive does, with 100 of 3145745 bytes taken. The next round then uses the same
        // archive again.
        pz::Reader r = zip.open(zip.find("big/zeros.dat"));
        char buffer[100];
        EXPECT_EQ(r.read(buffer, sizeof buffer), sizeof buffer);
    }  // each destructor ends its decoding where it stands; a hang or a leak is the failure
}

TEST_F(PythonArchive, OpensFromMemoryLikeFromAFile) {
    // Declared before `zip` and so destroyed after it: the buffer stays valid for as long as the
    // archive could be reading from it.
    const std::vector<uint8_t> bytes = test_support::readFile(archive);
    pz::Archive zip(bytes.data(), bytes.size(), "in-memory.zip");
    EXPECT_TRUE(zip.open(zip.find("plain.txt")).readAll() == source("plain.txt"));
}

TEST(ModernErrors, OpenFailuresNameTheArchiveAndTheReason) {
    ScratchDir dir;
    test_support::writeFile(dir.file("not.zip"), std::string("this is not an archive at all"));
    struct Case {
        std::string path;
        int result;
        std::string words;
    } cases[] = {
        {dir.file("missing.zip"), PZ_E_NOT_FOUND, "No such file"},
        {dir.file("not.zip"), PZ_E_BAD_ARCHIVE, "not.zip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        pz_archive *a = nullptr;
        EXPECT_EQ(pz_open_path(c.path.c_str(), nullptr, &a), c.result);
        // The reason is asked for through the handle of the failed open, so it has to be copied
        // out before pz_close. The close is made even though the open failed.
        const std::string text = pz_last_error(a);
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        // Looks for the last part of the path alone: "/some/dir/missing.zip" gives "missing.zip".
        // Without a slash, npos + 1 wraps to 0 and the whole path is used.
        EXPECT_NE(text.find(c.path.substr(c.path.rfind('/') + 1)), std::string::npos) << text;
        pz_close(a);
    }
}

TEST(ModernErrors, NullArgumentsAreRefusedNotFollowed) {
    pz_archive *a = nullptr;
    EXPECT_EQ(pz_open_path(nullptr, nullptr, &a), PZ_E_INVALID);
    EXPECT_EQ(pz_open_path("x.zip", nullptr, nullptr), PZ_E_INVALID);
    EXPECT_EQ(pz_entry_count(nullptr), 0u);
    EXPECT_EQ(pz_entry_at(nullptr, 0, nullptr), PZ_E_INVALID);
    // Starts at 1 so that the 0 expected below proves the refused call wrote to it, and a loop
    // that watches `got` would stop.
    size_t got = 1;
    EXPECT_EQ(pz_read(nullptr, nullptr, 0, &got), PZ_E_INVALID);
    EXPECT_EQ(got, 0u);
    pz_close(nullptr);
    pz_reader_close(nullptr);
    // Even without a handle there is a text to print, so callers can report an error without
    // checking for null first.
    EXPECT_STRNE(pz_last_error(nullptr), "");
}

TEST(ModernErrors, EveryResultHasItsOwnText) {
    // Listed by hand: a new result code must be added here to be covered.
    const int results[] = {PZ_OK,        PZ_E_BAD_DATA,   PZ_E_BAD_ARCHIVE, PZ_E_NO_MEMORY,
                           PZ_E_NOT_FOUND, PZ_E_NO_MATCH, PZ_E_BAD_INDEX,   PZ_E_CREATE,
                           PZ_E_OPEN,    PZ_E_BAD_CRC,    PZ_E_CANCELLED,   PZ_E_ENCRYPTED,
                           PZ_E_UNSUPPORTED, PZ_E_BAD_PASSWORD, PZ_E_INVALID, PZ_E_SKIPPED,
                           PZ_E_DISK_FULL, PZ_E_READ};
    std::map<std::string, int> seen;
    for (int r : results) {
        const std::string text = pz_result_text(r);
        EXPECT_NE(text, "unknown result") << r;
        // emplace refuses a text that is already a key, and seen[text] then names the code that
        // used it first, so a failure shows both codes of the pair.
        EXPECT_TRUE(seen.emplace(text, r).second) << text << " for " << r << " and " << seen[text];
    }
    EXPECT_STREQ(pz_result_text(12345), "unknown result");
}

// Members whose data disagrees with their records, written by Python and then patched.
TEST(ModernErrors, DamagedMembersFailTheirCheckAtTheEnd) {
    ScratchDir dir;
    // The patches touch the central headers and leave the local ones and the data as written.
    // crc.txt still inflates to 5000 bytes, but with another CRC than recorded; long.txt yields
    // 5000 bytes where 10 are recorded; short.txt holds 5000 stored bytes where 6000 are recorded.
    // The search compares the name at +46, with its length at +28, so each patch lands in the
    // right header.
    test_support::runPython(
        "import zipfile, struct\n"
        "d = '" + dir.path() + "'\n"
        "with zipfile.ZipFile(d + '/a.zip', 'w') as z:\n"
        "  z.writestr('crc.txt', b'A' * 5000, compress_type=zipfile.ZIP_DEFLATED)\n"
        "  z.writestr('long.txt', b'B' * 5000, compress_type=zipfile.ZIP_DEFLATED)\n"
        "  z.writestr('short.txt', b'C' * 5000, compress_type=zipfile.ZIP_STORED)\n"
        "data = bytearray(open(d + '/a.zip', 'rb').read())\n"
        "def patch(name, field_offset, value):\n"
        "  # the central header of `name`: CRC at +16, sizes at +20 and +24\n"
        "  i = data.index(b'PK\\x01\\x02')\n"
        "  while True:\n"
        "    n = struct.unpack_from('<H', data, i + 28)[0]\n"
        "    if data[i + 46:i + 46 + n] == name: break\n"
        "    i = data.index(b'PK\\x01\\x02', i + 1)\n"
        "  struct.pack_into('<I', data, i + field_offset, value)\n"
        "patch(b'crc.txt', 16, 0x12345678)\n"
        "patch(b'long.txt', 24, 10)\n"
        "patch(b'short.txt', 24, 6000)\n"
        "open(d + '/a.zip', 'wb').write(data)\n");
    pz::Archive zip(dir.file("a.zip"));
    struct Case {
        const char *name;
        int result;
    } cases[] = {{"crc.txt", PZ_E_BAD_CRC}, {"long.txt", PZ_E_BAD_DATA}, {"short.txt", PZ_E_BAD_DATA}};
    for (const Case &c : cases) {
        // In pieces, and into one buffer that holds the whole member at once.
        for (size_t chunk : {size_t(1000), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(chunk));
            int result = 0;
            // The bytes are dropped, as the result code is what counts; readMember reports a
            // refused open and a failed read through the same variable.
            readMember(zip.get(), zip.find(c.name), nullptr, chunk, result);
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST(ModernErrors, EncryptedMembersNeedTheRightPassword) {
    pz::Archive zip(test_support::dataPath("fixtures/encrypted/CRYPT7.ZIP"));
    const uint64_t index = zip.find("TEXT.TXT");
    // Starts null and must still be null after both refusals, so a caller has no reader to close
    // when an open fails.
    pz_reader *r = nullptr;
    EXPECT_EQ(pz_reader_open(zip.get(), index, nullptr, &r), PZ_E_ENCRYPTED);
    EXPECT_EQ(pz_reader_open(zip.get(), index, "wrong", &r), PZ_E_BAD_PASSWORD);
    EXPECT_NE(std::string(pz_last_error(zip.get())).find("TEXT.TXT"), std::string::npos);
    EXPECT_EQ(r, nullptr);
    // The same archive handle is used after two refused opens, which shows that a wrong password
    // does not spoil it for a later right one.
    EXPECT_EQ(zip.open(index, "Tr1cky!Pass").readAll().size(), 197790u);
}

}  // namespace

namespace {

// Archives of today's methods and of WinZip AES, made by Python's zipfile and by 7-Zip, each
// read back through the modern interface against the file they were made from.
class ModernMethods : public ::testing::Test {
protected:
    void SetUp() override {
        // The source is 60000 words drawn from a list of 500, which compress well, followed by
        // 70000 random bytes, which do not. The 7-Zip archives are made if 7zz is on the path;
        // without it the script still succeeds, so tests have to look for those files. check=True
        // turns a failing 7zz run into an error of the script.
        test_support::runPython(
            "import zipfile, random, os, subprocess, shutil\n"
            "d = '" + dir.path() + "'\n"
            "random.seed(11)\n"
            "words = [bytes(random.choice(b'abcdefghij') for _ in range(random.randint(2, 9))) for _ in range(500)]\n"
            "data = b' '.join(random.choice(words) for _ in range(60000)) + bytes(random.getrandbits(8) for _ in range(70000))\n"
            "open(d + '/source.bin', 'wb').write(data)\n"
            "for name, method in [('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA), ('deflate', zipfile.ZIP_DEFLATED)]:\n"
            "  with zipfile.ZipFile(d + '/py-' + name + '.zip', 'w', method) as z:\n"
            "    z.write(d + '/source.bin', 'source.bin')\n"
            "seven = shutil.which('7zz')\n"
            "if seven:\n"
            "  for name, flags in [('deflate64', ['-mm=Deflate64']), ('aes128', ['-mem=AES128', '-pS3cret']),\n"
            "                      ('aes256', ['-mem=AES256', '-pS3cret']), ('ppmd', ['-mm=PPMd'])]:\n"
            "    subprocess.run([seven, 'a', '-tzip', '-bd', '-bso0', *flags, d + '/7z-' + name + '.zip', d + '/source.bin'], check=True)\n");
        const std::vector<uint8_t> bytes = test_support::readFile(dir.file("source.bin"));
        source.assign(bytes.begin(), bytes.end());
    }
    // One of the archives that 7zz makes stands for its presence, since the script writes them
    // together or not at all.
    bool haveSevenZip() { return test_support::fileExists(dir.file("7z-aes256.zip")); }
    ScratchDir dir;
    std::string source;
};

TEST_F(ModernMethods, EachMethodReadsBackItsSource) {
    // `method` is what the entry must report. For the two AES archives that is 8, the deflate
    // beneath the encryption, and not the 99 that WinZip AES puts in the header's method field.
    struct Case {
        const char *archive;
        uint16_t method;
        const char *password;
    } cases[] = {
        {"py-bzip2.zip", 12, nullptr},     {"py-lzma.zip", 14, nullptr},
        {"py-deflate.zip", 8, nullptr},    {"7z-deflate64.zip", 9, nullptr},
        {"7z-aes128.zip", 8, "S3cret"},    {"7z-aes256.zip", 8, "S3cret"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        if (!test_support::fileExists(dir.file(c.archive))) continue;  // no 7zz on this machine
        pz::Archive zip(dir.file(c.archive));
        const pz_entry e = zip.at(zip.find("source.bin"));
        EXPECT_EQ(e.method, c.method);
        // Comes after the method comparison, so the directory's record is checked even where the
        // member cannot be decoded.
        if (!pz_has_method(e.method)) continue;  // a build without the library
        EXPECT_TRUE(zip.open(e, c.password).readAll() == source);
    }
}

TEST_F(ModernMethods, AesRefusesAWrongPasswordAndATamperedMember) {
    if (!haveSevenZip() || !pz_has_aes()) GTEST_SKIP() << "needs 7zz and libcrypto";
    {
        pz::Archive zip(dir.file("7z-aes256.zip"));
        pz_reader *r = nullptr;
        EXPECT_EQ(pz_reader_open(zip.get(), 0, "wrong", &r), PZ_E_BAD_PASSWORD);
        EXPECT_EQ(pz_reader_open(zip.get(), 0, nullptr, &r), PZ_E_ENCRYPTED);
    }
    // One byte of the encrypted data changed: the authentication code no longer matches.
    std::vector<uint8_t> bytes = test_support::readFile(dir.file("7z-aes256.zip"));
    // 30 bytes of fixed header, 10 for the name "source.bin", 11 for the AES extra field, 16 of
    // salt and 2 of password verification value reach offset 69; 5000 more land well inside the
    // encrypted data. Salt and verification value stay intact, so the open below still accepts the
    // password and the damage shows up while reading.
    bytes[30 + 10 + 11 + 16 + 2 + 5000] ^= 0x01;  // past the local header, name, extra, salt
    pz::Archive zip(bytes.data(), bytes.size(), "tampered.zip");
    pz_reader *r = nullptr;
    ASSERT_EQ(pz_reader_open(zip.get(), 0, "S3cret", &r), PZ_OK);
    std::vector<char> buffer(1 << 16);
    size_t got = 0;
    int result;
    // The data is thrown away; the loop reads on because the verdict comes with a later call. If
    // the end were reached without an error, `result` would be PZ_OK and the check below would
    // fail.
    while ((result = pz_read(r, buffer.data(), buffer.size(), &got)) == PZ_OK && got != 0) {
    }
    EXPECT_EQ(result, PZ_E_BAD_CRC);  // the authentication code tells it, before the CRC would
    pz_reader_close(r);
}

TEST_F(ModernMethods, PpmdIsRefusedWithATextThatNamesTheMethod) {
    if (!test_support::fileExists(dir.file("7z-ppmd.zip"))) GTEST_SKIP() << "needs 7zz";
    pz::Archive zip(dir.file("7z-ppmd.zip"));
    pz_reader *r = nullptr;
    // The refusal comes from the open itself, before any read. Index 0 is the archive's single
    // member.
    EXPECT_EQ(pz_reader_open(zip.get(), 0, nullptr, &r), PZ_E_UNSUPPORTED);
    EXPECT_NE(std::string(pz_last_error(zip.get())).find("ppmd"), std::string::npos);
}

}  // namespace

namespace {

// The central headers' stored fields, one entry at a time and all at once: a CP437 name kept
// as its bytes, the extra field, the DOS time and date, the whole "version made by" and the
// internal attributes; a range past the end is refused whole.
TEST(ModernRead, StoredFieldsAreTheCentralHeadersOwn) {
    zip_writer::Archive built;
    zip_writer::Entry plain = zip_writer::storedEntry("plain.txt", "plain");
    zip_writer::Entry odd = zip_writer::storedEntry("x", "odd");
    // Given as single bytes because 0x82 on its own is not valid UTF-8; a reader that converted or
    // replaced it would not return the same 8 bytes.
    odd.name = zip_writer::Bytes{'c', 'a', 'f', 0x82, '.', 't', 'x', 't'};  // "café" in CP437
    // Two bytes of id, the length 2 in little-endian order, then two bytes of data: 6 in all,
    // which is the length expected further down.
    odd.extra = zip_writer::Bytes{0xCA, 0xFE, 2, 0, 'h', 'i'};
    odd.dosTime = 0x7A3C;
    odd.dosDate = 0x5B45;
    // Both bytes are nonzero and different, so the loss or swap of either half would show.
    odd.versionMadeBy = 0x0314;
    odd.internalAttributes = 0x0003;
    // The order here sets the indexes: `plain` is 0 and `odd` is 1.
    built.entries = {plain, odd};
    const zip_writer::Bytes bytes = zip_writer::layout(built).bytes;
    pz_archive *archive = nullptr;
    ASSERT_EQ(pz_open_memory(bytes.data(), bytes.size(), "stored.zip", nullptr, &archive), PZ_OK)
        << pz_last_error(archive);
    pz_entry_stored one{};
    one.struct_size = sizeof one;
    ASSERT_EQ(pz_entry_stored_at(archive, 1, &one), PZ_OK);
    EXPECT_EQ(std::string(one.raw_name, one.raw_name_length), "caf\x82.txt");
    // The expected string is given its length, 6, because the zero byte in the middle would
    // otherwise end it after three characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(one.extra), one.extra_length),
              std::string("\xCA\xFE\x02\x00hi", 6));
    EXPECT_EQ(one.dos_time, 0x7A3C);
    EXPECT_EQ(one.dos_date, 0x5B45);
    EXPECT_EQ(one.version_made_by, 0x0314);
    EXPECT_EQ(one.internal_attributes, 0x0003);

    pz_entry_stored all[2]{};
    // The size is set in the first element alone, and that has to be enough for the whole array.
    all[0].struct_size = sizeof all[0];
    ASSERT_EQ(pz_entries_stored(archive, 0, 2, all), PZ_OK);
    EXPECT_EQ(all[0].extra_length, 0u);
    EXPECT_EQ(std::string(all[0].raw_name, all[0].raw_name_length), "plain.txt");
    // Compares the structs byte for byte, pointers and struct_size included. Both calls must
    // therefore point at the same stored name and extra field, and the range call must fill in the
    // size of the second element, which was left at zero.
    EXPECT_EQ(std::memcmp(&all[1], &one, sizeof one), 0);
    // Entries 1 and 2 are asked for and the archive ends at 1, so the call fails although the
    // first of them exists. The next line tries index 2, equal to the count and thus the first one
    // that is out of range.
    EXPECT_EQ(pz_entries_stored(archive, 1, 2, all), PZ_E_BAD_INDEX);
    EXPECT_EQ(pz_entry_stored_at(archive, 2, &one), PZ_E_BAD_INDEX);
    pz_close(archive);
}

}  // namespace
