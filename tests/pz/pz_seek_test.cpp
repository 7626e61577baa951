// Seeking within a member through pz_reader_seek: members held whole, members decoded a
// piece at a time as they are read, stored and deflated, encrypted, and damaged ones, each checked against the
// file it was made from after every move.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

// Each test gets a fresh fixture, so the script in SetUp runs before every one and builds that
// test's archives in its own directory. Content is found twice: inside the archives, and as plain
// files under src that serve as the expected bytes.
class Seeking : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed makes the noise the same on every run. mixed.dat comes to 2,938,839
        // bytes, noise.bin to 2,400,000 and long.txt to 12,055,356. For badcrc.zip the loop finds
        // the central directory record whose name, at offset 46, starts with mixed.dat, then flips
        // the low byte of its CRC-32 at offset 16. The compressed data stays intact, so only the
        // check at the member's end can fail.
        test_support::runPython(
            "import zipfile, os, random, shutil, subprocess\n"
            "d = '" + dir.path() + "'\n"
            "random.seed(5)\n"
            "mixed = b''.join(bytes([i % 251]) * (i % 97 + 1) for i in range(60000))\n"
            "noise = bytes(random.getrandbits(8) for _ in range(300000))\n"
            "files = {'small.txt': b'0123456789' * 3000, 'mixed.dat': mixed,\n"
            "         'noise.bin': noise * 8, 'long.txt': mixed * 4 + noise}\n"
            "os.makedirs(d + '/src')\n"
            "with zipfile.ZipFile(d + '/a.zip', 'w') as z:\n"
            "  for n, b in files.items():\n"
            "    z.writestr(n, b, compress_type=zipfile.ZIP_DEFLATED)\n"
            "    z.writestr('stored-' + n, b, compress_type=zipfile.ZIP_STORED)\n"
            "    open(d + '/src/' + n, 'wb').write(b)\n"
            "seven = shutil.which('7zz')\n"
            "if seven:\n"
            "  subprocess.run([seven, 'a', '-tzip', '-bd', '-bso0', '-mem=ZipCrypto', '-pS3cret',\n"
            "                  d + '/crypt.zip', d + '/src/mixed.dat'], check=True)\n"
            "bad = bytearray(open(d + '/a.zip', 'rb').read())\n"
            "i = bad.index(b'PK\\x01\\x02')\n"
            "while bad[i + 46:i + 46 + 9] != b'mixed.dat': i = bad.index(b'PK\\x01\\x02', i + 1)\n"
            "bad[i + 16] ^= 0xFF\n"
            "open(d + '/badcrc.zip', 'wb').write(bad)\n");
    }
    // Takes the name without the "stored-" prefix, since src holds one copy for both the stored
    // and the deflated member.
    std::string source(const std::string &name) {
        const std::vector<uint8_t> bytes = test_support::readFile(dir.file("src/" + name));
        return std::string(bytes.begin(), bytes.end());
    }
    ScratchDir dir;
};

// Reads `count` bytes (fewer at the end) from where the reader is.
std::string readSome(pz::Reader &reader, size_t count) {
    std::string out(count, '\0');
    size_t have = 0;
    // One read may give fewer bytes than asked for, so the loop goes on until the count is met or
    // a read returns zero, which marks the end.
    while (have < count) {
        const size_t n = reader.read(&out[have], count - have);
        if (n == 0) break;
        have += n;
    }
    // Cuts off the unfilled zeros, so a read cut short by the end compares equal to an equally
    // short substr.
    out.resize(have);
    return out;
}

// Every move in turn, then a read of up to 5000 bytes that must match the source there.
void walk(pz::Reader &reader, const std::string &expected) {
    const uint64_t size = expected.size();
    // The list mixes jumps back and forward. The repeated size / 3 steps back over the 5000 bytes
    // just read, and size + 12345 must stop at the end, with 1 then leading back from there. The
    // content needs at least 100 bytes, or size - 100 would wrap.
    const uint64_t moves[] = {size / 2, 10, size - 100, 0, size / 3, size / 3, size + 12345, 1};
    for (uint64_t to : moves) {
        SCOPED_TRACE("seek to " + std::to_string(to) + " of " + std::to_string(size));
        const uint64_t reached = reader.seek(to);
        EXPECT_EQ(reached, std::min(to, size));
        EXPECT_EQ(reader.tell(), reached);
        const std::string got = readSome(reader, 5000);
        // After the move past the end, reached equals the size; substr accepts that position and
        // gives an empty string, matching the empty read.
        EXPECT_TRUE(got == expected.substr(size_t(reached), 5000));
        EXPECT_EQ(reader.tell(), reached + got.size());
    }
    // From a late point to the end: the member's checks pass.
    reader.seek(size - 3);
    // Asking for 10 bytes with 3 left makes readSome call read once more after the last byte, so
    // the end itself is reached.
    EXPECT_EQ(readSome(reader, 10).size(), 3u);
    EXPECT_EQ(reader.read(nullptr, 0), 0u);
}

TEST_F(Seeking, MovesAnywhereInHeldAndThreadDecodedMembersStoredOrDeflated) {
    pz::Archive zip(dir.file("a.zip"));
    for (const char *name : {"small.txt", "mixed.dat", "noise.bin"}) {
        for (const std::string prefix : {"", "stored-"}) {
            SCOPED_TRACE(prefix + name);
            pz::Reader reader = zip.open(zip.find((prefix + name).c_str()));
            walk(reader, source(name));
        }
    }
}

// A member long enough for index points: read through once, then moved about, back and
// forward, from one point to another and within a stretch.
TEST_F(Seeking, ALongMemberMovesByItsIndexPointsOnceReadThrough) {
    pz::Archive zip(dir.file("a.zip"));
    const std::string expected = source("long.txt");
    // Guards the fixed offsets below: the furthest, 9 MiB plus 70000 bytes, must lie inside the
    // content.
    ASSERT_GT(expected.size(), size_t(10) << 20);
    for (const std::string prefix : {"", "stored-"}) {
        SCOPED_TRACE(prefix + "long.txt");
        pz::Reader reader = zip.open(zip.find((prefix + "long.txt").c_str()));
        EXPECT_TRUE(reader.readAll() == expected);
        walk(reader, expected);
        const uint64_t size = expected.size();
        for (uint64_t to : {size - (1u << 20), uint64_t(5) << 20, uint64_t(9) << 20, uint64_t(4) << 20}) {
            SCOPED_TRACE("seek to " + std::to_string(to));
            EXPECT_EQ(reader.seek(to), to);
            EXPECT_TRUE(readSome(reader, 70000) == expected.substr(size_t(to), 70000));
        }
        EXPECT_EQ(reader.seek(size - 10), size - 10);
        // After a seek, readAll returns only what is left, here 10 bytes.
        EXPECT_TRUE(reader.readAll() == expected.substr(size - 10));
    }
}

TEST_F(Seeking, ASeekBeforeTheFirstReadStartsThere) {
    pz::Archive zip(dir.file("a.zip"));
    const std::string expected = source("noise.bin");
    pz::Reader reader = zip.open(zip.find("noise.bin"));
    EXPECT_EQ(reader.tell(), 0u);
    EXPECT_EQ(reader.seek(2000000), 2000000u);
    EXPECT_TRUE(readSome(reader, 4096) == expected.substr(2000000, 4096));
}

TEST_F(Seeking, AMemberReadWholeIntoTheCallersBufferIsReadAgainAfterASeekBack) {
    pz::Archive zip(dir.file("a.zip"));
    const std::string expected = source("small.txt");
    pz::Reader reader = zip.open(zip.find("small.txt"));
    // The 10 spare bytes let a single read call take the whole member, 30000 bytes into room for
    // 30010.
    std::string all(expected.size() + 10, '\0');
    EXPECT_EQ(reader.read(&all[0], all.size()), expected.size());
    EXPECT_EQ(reader.seek(expected.size() - 7), expected.size() - 7);
    EXPECT_TRUE(readSome(reader, 100) == expected.substr(expected.size() - 7));
    EXPECT_EQ(reader.seek(5), 5u);
    EXPECT_TRUE(readSome(reader, 100) == expected.substr(5, 100));
}

TEST_F(Seeking, AnEncryptedMemberDecryptsAgainAfterASeekBack) {
    // The script makes crypt.zip only when it finds 7zz.
    if (!test_support::fileExists(dir.file("crypt.zip"))) GTEST_SKIP() << "7zz is not installed";
    pz::Archive zip(dir.file("crypt.zip"));
    pz::Reader reader = zip.open(0, "S3cret");
    walk(reader, source("mixed.dat"));
}

TEST_F(Seeking, ADamagedMemberFailsAtItsEndAndAgainAfterASeekBack) {
    pz::Archive zip(dir.file("badcrc.zip"));
    const std::string expected = source("mixed.dat");
    pz::Reader reader = zip.open(zip.find("mixed.dat"));
    uint64_t reached = 0;
    // Aims one byte beyond the size, so the seek has to run through the member's end, where the
    // CRC-32 is compared.
    EXPECT_EQ(pz_reader_seek(reader.get(), expected.size() + 1, &reached), PZ_E_BAD_CRC);
    EXPECT_NE(std::string(pz_reader_error(reader.get())).find("mixed.dat"), std::string::npos);
    // Back to the start: the bytes are there again, and so is the failure at the end.
    EXPECT_EQ(reader.seek(0), 0u);
    EXPECT_TRUE(readSome(reader, 1000) == expected.substr(0, 1000));
    // A seek to exactly the size succeeds; the mismatch is reported by the next read instead, even
    // though no bytes are left.
    EXPECT_EQ(pz_reader_seek(reader.get(), expected.size(), &reached), PZ_OK);
    char byte;
    size_t got = 0;
    EXPECT_EQ(pz_read(reader.get(), &byte, 1, &got), PZ_E_BAD_CRC);
}

TEST(SeekingArguments, ANullReaderIsRefused) {
    // Starts at 7 so that the zero checked below shows the refused call wrote to it.
    uint64_t reached = 7;
    EXPECT_EQ(pz_reader_seek(nullptr, 0, &reached), PZ_E_INVALID);
    EXPECT_EQ(reached, 0u);
    EXPECT_EQ(pz_reader_tell(nullptr), 0u);
}

}  // namespace
