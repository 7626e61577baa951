// WinZip AES members through punzip(): AES-128, -192 and -256 archives that 7-Zip (AE-2, no
// CRC) and bsdtar (AE-1 with a data descriptor) encrypt at test time, extracted with the
// command record's password and compared byte for byte; a wrong or missing password takes the
// traditional cipher's way (the question, 44 or 49); a tampered member and a truncated one are
// bad data, found by the authentication code before any CRC; the real method is decoded, and
// one without a decoder is refused as such. PKWARE's strong encryption is refused with a
// report that names it.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/winzip_aes.h"
#include "extract/aes_library.h"
#include "extract_fixture.h"

namespace extract_test {
namespace {

using zip_writer::Bytes;

constexpr const char *kPassword = "SECRET";

Bytes fileBytes(const std::string &path) { return test_support::readFile(path); }

// The archives, made on first use and removed when the program ends. For each, the Python
// script also notes where the member's data starts, how long it is, and the AES field's 7
// bytes, so that tests can damage or rebuild the member.
struct AesFiles {
    AesFiles() {
        const std::string d = dir.path();
        test_support::runPython(
            "import zipfile, random, struct, subprocess, shutil\n"
            "d = '" + d + "'\n"
            "random.seed(5)\n"
            "words = [bytes(random.choice(b'klmnopqrstuvwxyz') for _ in range(random.randint(2, 8))) for _ in range(300)]\n"
            "data = b' '.join(random.choice(words) for _ in range(15000)) + bytes(random.getrandbits(8) for _ in range(50000))\n"
            "open(d + '/source.bin', 'wb').write(data)\n"
            "open(d + '/second.bin', 'wb').write(data[::-1][:40000])\n"
            "def note(name):\n"
            "  with zipfile.ZipFile(d + '/' + name) as z:\n"
            "    i = z.getinfo('source.bin')\n"
            "  raw = open(d + '/' + name, 'rb').read()\n"
            "  n, e = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])\n"
            "  start = i.header_offset + 30 + n + e\n"
            "  at = i.extra.find(b'\\x01\\x99\\x07\\x00')\n"
            "  open(d + '/' + name + '.data', 'wb').write(raw[start:start + i.compress_size])\n"
            "  open(d + '/' + name + '.aes', 'wb').write(i.extra[at + 4:at + 11])\n"
            "  open(d + '/' + name + '.where', 'w').write('%d %d %d' % (start, i.compress_size, i.flag_bits))\n"
            "seven, bsdtar = shutil.which('7zz'), shutil.which('bsdtar')\n"
            "def sevenzip(name, *flags, files=('source.bin',)):\n"
            "  subprocess.run([seven, 'a', '-tzip', '-bso0', '-bsp0', *flags, d + '/' + name] + [d + '/' + f for f in files], check=True)\n"
            "if seven:\n"
            "  for name, flags in [('7z-aes128.zip', ['-mem=AES128']), ('7z-aes192-stored.zip', ['-mem=AES192', '-mx=0']),\n"
            "                      ('7z-aes256.zip', ['-mem=AES256']), ('7z-aes256-bzip2.zip', ['-mem=AES256', '-mm=BZip2']),\n"
            "                      ('7z-aes256-ppmd.zip', ['-mem=AES256', '-mm=PPMd'])]:\n"
            "    sevenzip(name, *flags, '-pSECRET')\n"
            "    note(name)\n"
            "  sevenzip('7z-aes-then-zipcrypto.zip', '-mem=AES256', '-pSECRET')\n"
            "  sevenzip('7z-aes-then-zipcrypto.zip', '-mem=ZipCrypto', '-pSECRET', files=('second.bin',))\n"
            "if bsdtar:\n"
            "  for name, options in [('bsdtar-aes128.zip', 'zip:encryption=aes128'),\n"
            "                        ('bsdtar-aes256-stored.zip', 'zip:encryption=aes256,zip:compression=store')]:\n"
            "    subprocess.run([bsdtar, '--format', 'zip', '--options', options, '--passphrase', 'SECRET',\n"
            "                    '-cf', d + '/' + name, '-C', d, 'source.bin'], check=True)\n"
            "    note(name)\n");
        source = fileBytes(dir.file("source.bin"));
        second = fileBytes(dir.file("second.bin"));
    }
    test_support::ScratchDir dir;
    Bytes source;
    Bytes second;
};

AesFiles &aesFiles() {
    static AesFiles files;
    return files;
}

// Where an archive's member lies, as the script noted it.
struct MemberPlace {
    size_t dataStart = 0;
    size_t dataSize = 0;
    uint16_t flags = 0;
    Bytes aesField;  // version, "AE", strength, method
    uint8_t strength() const { return aesField.size() == 7 ? aesField[4] : 0; }
    uint16_t realMethod() const {
        return aesField.size() == 7 ? uint16_t(aesField[5] | (aesField[6] << 8)) : 0;
    }
};

MemberPlace placeOf(const std::string &archive) {
    MemberPlace place;
    const Bytes where = fileBytes(aesFiles().dir.file(archive + ".where"));
    unsigned long start = 0, size = 0, flags = 0;
    std::sscanf(std::string(where.begin(), where.end()).c_str(), "%lu %lu %lu", &start, &size, &flags);
    place.dataStart = start;
    place.dataSize = size;
    place.flags = uint16_t(flags);
    place.aesField = fileBytes(aesFiles().dir.file(archive + ".aes"));
    return place;
}

struct AesCase {
    const char *name;
    const char *archive;
    uint16_t realMethod;
    uint16_t version;  // AE-1 or AE-2
};

const AesCase kCases[] = {
    {"Aes128DeflatedBy7Zip", "7z-aes128.zip", 8, 2},
    {"Aes192StoredBy7Zip", "7z-aes192-stored.zip", 0, 2},
    {"Aes256DeflatedBy7Zip", "7z-aes256.zip", 8, 2},
    {"Aes256Bzip2By7Zip", "7z-aes256-bzip2.zip", 12, 2},
    {"Ae1Aes128DeflatedByBsdtar", "bsdtar-aes128.zip", 8, 1},
    {"Ae1Aes256StoredByBsdtar", "bsdtar-aes256-stored.zip", 0, 1},
};

std::string caseName(const ::testing::TestParamInfo<AesCase> &info) { return info.param.name; }
// A failing case is named, not dumped as bytes.
void PrintTo(const AesCase &c, std::ostream *os) { *os << c.name; }

class AesMembers : public ExtractTest, public ::testing::WithParamInterface<AesCase> {
public:
    void SetUp() override {
        ExtractTest::SetUp();
        if (!test_support::fileExists(aesFiles().dir.file(GetParam().archive)))
            GTEST_SKIP() << "no tool on this machine makes " << GetParam().archive;
        zip = aesFiles().dir.file(GetParam().archive);
        place = placeOf(GetParam().archive);
    }

    bool decodable() const {
        return extract::aesAvailable() && codecs::hasDecoder(GetParam().realMethod);
    }

    UNZIPCMDSTRUCT withPassword(const char *password) {
        UNZIPCMDSTRUCT cmd = command();
        cmd.overWriteFlag = 1;
        cmd.decryptFlag = password != nullptr;
        cmd.lpszDecryptCode = password;
        return cmd;
    }

    // A copy of the archive with one byte changed, under a name of its own.
    void writeTampered(const std::string &tag, size_t at) {
        Bytes bytes = fileBytes(aesFiles().dir.file(GetParam().archive));
        bytes.at(at) ^= 0x20;
        zip = dir.file(tag + ".zip");
        zip_writer::writeBytes(zip, bytes);
    }

    MemberPlace place;
};

TEST_P(AesMembers, TheRightPasswordExtractsTheSourceByteForByte) {
    const AesCase &c = GetParam();
    ASSERT_EQ(place.aesField.size(), 7u);
    EXPECT_EQ(place.realMethod(), c.realMethod);
    EXPECT_EQ(place.aesField[0], c.version);

    // The listing gives the method as stored, and the item as encrypted.
    ZINFOSTRUCT info{};
    UNZIPCMDSTRUCT query = test_support::makeCommand(UZF_ITEM_INFO, zip.c_str());
    query.zInfo = &info;
    ASSERT_EQ(punzip(&query), UZ_OK);
    EXPECT_EQ(info.wMethod, 99);
    EXPECT_NE(info.dwAttributes & 0x8000u, 0u);

    UNZIPCMDSTRUCT cmd = withPassword(kPassword);
    if (!decodable()) {
        EXPECT_EQ(punzip(&cmd), UZ_UNKNOWN_METHOD);
        EXPECT_FALSE(exists("source.bin"));
        return;
    }
    test_support::StatusRecorder minor;
    minor.attachMinor(cmd);
    ASSERT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_TRUE(fileBytes(outFile("source.bin")) == aesFiles().source);
    ASSERT_FALSE(minor.reports.empty());
    EXPECT_EQ(minor.reports.back().second, 100);

    UNZIPCMDSTRUCT test = withPassword(kPassword);
    test.testFlag = 1;
    EXPECT_EQ(punzip(&test), UZ_OK);
}

TEST_P(AesMembers, AWrongOrMissingPasswordTakesTheWrongCodeQuestion) {
    if (!extract::aesAvailable()) GTEST_SKIP() << "no libcrypto in this build";
    struct Case {
        const char *what;
        const char *password;  // null: no decryption code
        int32_t quiet;
        int32_t answer;        // to the wrong-code question
        int32_t result;
        size_t questions;
    };
    const Case cases[] = {
        {"wrong, quiet", "SECRET!", 1, 0, UZ_USER_SKIPPED, 0},
        {"missing, quiet", nullptr, 1, 0, UZ_USER_SKIPPED, 0},
        {"wrong, answered OK", "secret", 0, UZ_ID_OK, UZ_USER_SKIPPED, 1},
        {"wrong, answered Cancel", "SECRE", 0, UZ_ID_CANCEL, UZ_BAD_KEY, 1},
        {"missing, answered Cancel", nullptr, 0, UZ_ID_CANCEL, UZ_BAD_KEY, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        answers = Answers{};
        answers.script[9] = {k.answer};
        // An existing file survives: nothing is created before the password checks.
        test_support::writeFile(outFile("source.bin"), std::string("existing"));
        UNZIPCMDSTRUCT cmd = withPassword(k.password);
        cmd.quietFlag = k.quiet;
        EXPECT_EQ(punzip(&cmd), k.result);
        const std::vector<MessageCall> questions = answers.ofKind(9);
        EXPECT_EQ(questions.size(), k.questions);
        for (const MessageCall &q : questions)
            EXPECT_NE(q.text.find(outFile("source.bin")), std::string::npos) << q.text;
        for (const MessageCall &call : answers.calls) {
            EXPECT_EQ(call.text.find("SECRE"), std::string::npos) << "no password is shown";
            EXPECT_EQ(call.text.find("unknown compression method"), std::string::npos);
        }
        EXPECT_EQ(read("source.bin"), "existing");
    }
}

TEST_P(AesMembers, TamperedDataOrCodeIsBadDataBeforeAnyCrc) {
    if (!decodable()) GTEST_SKIP() << "no decoder for this member in this build";
    const size_t header = codecs::aesSaltSize(place.strength()) + codecs::kAesVerifierSize;
    struct Tamper {
        const char *what;
        size_t at;
    };
    const Tamper tampers[] = {
        {"a byte in the middle of the data", place.dataStart + header + place.dataSize / 2},
        {"the last byte of the data", place.dataStart + place.dataSize - 11},
        {"a byte of the authentication code", place.dataStart + place.dataSize - 4},
    };
    int round = 0;
    for (const Tamper &t : tampers) {
        SCOPED_TRACE(t.what);
        writeTampered("tampered" + std::to_string(++round), t.at);
        test_support::writeFile(outFile("source.bin"), std::string("existing"));
        UNZIPCMDSTRUCT cmd = withPassword(kPassword);
        // A stored member decodes the changed byte as it is: only the code can tell, and it
        // is told before the CRC of an AE-1 member could be. The file it was to replace stays.
        EXPECT_EQ(punzip(&cmd), UZ_UNEXPECTED_END);
        EXPECT_EQ(read("source.bin"), "existing");
        UNZIPCMDSTRUCT test = withPassword(kPassword);
        test.testFlag = 1;
        EXPECT_EQ(punzip(&test), UZ_UNEXPECTED_END);
    }
}

TEST_P(AesMembers, TruncatedMemberIsBadData) {
    if (!decodable()) GTEST_SKIP() << "no decoder for this member in this build";
    const Bytes archive = fileBytes(aesFiles().dir.file(GetParam().archive));
    const Bytes data(archive.begin() + long(place.dataStart),
                     archive.begin() + long(place.dataStart + place.dataSize));
    const size_t around = codecs::aesSaltSize(place.strength()) + codecs::kAesVerifierSize +
                          codecs::kAesAuthenticationCodeSize;
    struct Cut {
        const char *what;
        size_t keep;
        uint32_t recordedSize;  // 0: the bytes kept
    };
    const Cut cuts[] = {
        {"too short for its salt, verifier and code", around - 1, 0},
        {"only the salt, verifier and code", around, 0},
        {"half the member", data.size() / 2, 0},
        {"all but the last byte", data.size() - 1, 0},
        // The directory and the end record are read as the member's bytes, and then nothing.
        {"half, recorded as running past the archive's end", data.size() / 2,
         uint32_t(data.size() + 100000)},
    };
    int round = 0;
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.what);
        // The member rebuilt by the test zip writer, its data cut short.
        zip_writer::Entry e;
        e.name = zip_writer::bytesOf("source.bin");
        e.content = aesFiles().source;
        e.stored = Bytes(data.begin(), data.begin() + long(cut.keep));
        e.method = 99;
        e.flags = 1;
        if (GetParam().version == 2) e.crc = 0;
        e.extra = {0x01, 0x99, 0x07, 0x00};
        e.extra.insert(e.extra.end(), place.aesField.begin(), place.aesField.end());
        e.localExtra = e.extra;
        if (cut.recordedSize != 0) e.compressedSize = cut.recordedSize;
        zip = dir.file("cut" + std::to_string(++round) + ".zip");
        write({e});
        UNZIPCMDSTRUCT cmd = withPassword(kPassword);
        EXPECT_EQ(punzip(&cmd), UZ_UNEXPECTED_END);
        EXPECT_FALSE(exists("source.bin"));
    }
}

INSTANTIATE_TEST_SUITE_P(Archivers, AesMembers, ::testing::ValuesIn(kCases), caseName);

using AesArchives = ExtractTest;

TEST_F(AesArchives, AnAesMemberAndATraditionalOneTakeTheSamePassword) {
    if (!extract::aesAvailable()) GTEST_SKIP() << "no libcrypto in this build";
    zip = aesFiles().dir.file("7z-aes-then-zipcrypto.zip");
    if (!test_support::fileExists(zip)) GTEST_SKIP() << "needs 7zz";
    UNZIPCMDSTRUCT cmd = command();
    cmd.decryptFlag = 1;
    cmd.lpszDecryptCode = kPassword;
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_TRUE(fileBytes(outFile("source.bin")) == aesFiles().source);
    EXPECT_TRUE(fileBytes(outFile("second.bin")) == aesFiles().second);
}

TEST_F(AesArchives, ARealMethodWithoutDecoderIsRefusedAfterThePassword) {
    if (!extract::aesAvailable()) GTEST_SKIP() << "no libcrypto in this build";
    zip = aesFiles().dir.file("7z-aes256-ppmd.zip");
    if (!test_support::fileExists(zip)) GTEST_SKIP() << "needs 7zz";
    ASSERT_EQ(placeOf("7z-aes256-ppmd.zip").realMethod(), 98);
    UNZIPCMDSTRUCT cmd = command();
    cmd.decryptFlag = 1;
    cmd.lpszDecryptCode = kPassword;
    EXPECT_EQ(punzip(&cmd), UZ_UNKNOWN_METHOD);
    EXPECT_FALSE(exists("source.bin"));
    const std::vector<std::string> lines = answers.reports();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("unknown compression method"), std::string::npos) << lines.front();
    // A wrong password is still told as such.
    cmd = command();
    cmd.decryptFlag = 1;
    cmd.lpszDecryptCode = "wrong";
    cmd.quietFlag = 1;
    EXPECT_EQ(punzip(&cmd), UZ_USER_SKIPPED);
}

TEST_F(AesArchives, Method99WithoutItsFieldIsAnUnknownMethod) {
    zip_writer::Entry e = zip_writer::storedEntry("source.bin", "not really encrypted at all");
    e.method = 99;
    e.flags = 1;
    write({e});
    UNZIPCMDSTRUCT cmd = command();
    cmd.decryptFlag = 1;
    cmd.lpszDecryptCode = kPassword;
    EXPECT_EQ(punzip(&cmd), UZ_UNKNOWN_METHOD);
    EXPECT_FALSE(exists("source.bin"));
}

TEST_F(AesArchives, StrongEncryptionIsRefusedByName) {
    // Flag bits 0 and 6: PKWARE's strong encryption, whose decryption header is not read.
    zip_writer::Entry strong = zip_writer::deflatedEntry("STRONG.TXT", pattern(5000));
    strong.flags = 0x0041;
    write({strong});
    for (int32_t testFlag : {0, 1}) {
        SCOPED_TRACE(testFlag ? "testing" : "extracting");
        answers = Answers{};
        UNZIPCMDSTRUCT cmd = command();
        cmd.testFlag = testFlag;
        cmd.decryptFlag = 1;
        cmd.lpszDecryptCode = kPassword;
        EXPECT_EQ(punzip(&cmd), UZ_UNKNOWN_METHOD);
        EXPECT_FALSE(exists("STRONG.TXT"));
        EXPECT_TRUE(answers.ofKind(9).empty()) << "not a wrong password";
        const std::vector<std::string> lines = answers.reports();
        ASSERT_FALSE(lines.empty());
        for (const std::string &line : lines) {
            EXPECT_NE(line.find("strong encryption is not supported"), std::string::npos) << line;
            EXPECT_EQ(line.find("unknown compression method"), std::string::npos) << line;
        }
    }

    // The reason goes with that item only: the next call's unknown method says so again.
    zip = dir.file("method7.zip");
    zip_writer::Entry seven = zip_writer::storedEntry("SEVEN.TXT", "tokenized");
    seven.method = 7;
    write({seven});
    answers = Answers{};
    UNZIPCMDSTRUCT cmd = command();
    EXPECT_EQ(punzip(&cmd), UZ_UNKNOWN_METHOD);
    const std::vector<std::string> lines = answers.reports();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("unknown compression method"), std::string::npos) << lines.front();
}

}  // namespace
}  // namespace extract_test
