// Today's compression methods through punzip(): bzip2 and LZMA members that Python's zipfile
// makes, xz members that 7-Zip makes (or the xz command's stream, wrapped by the test zip
// writer), Zstandard frames of the zstd command wrapped as methods 93 and 20. Each archive is
// extracted and compared byte for byte with the file it was made from, with the progress
// reports and the cancel point of the other methods; damaged, truncated and oversized
// members end with a clear result. A build without a method's library answers 42 for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "extract_fixture.h"

namespace extract_test {
namespace {

using zip_writer::Bytes;

struct MethodCase {
    const char *name;     // the case's name in the test's name
    const char *archive;  // in the suite's directory
    const char *data;     // the member's compressed bytes alone, with their flags beside them
    uint16_t method;
};

const MethodCase kCases[] = {
    {"Bzip2ByZipfile", "py-bzip2.zip", "bzip2", 12},
    {"LzmaByZipfile", "py-lzma.zip", "lzma", 14},
    {"XzBySevenZip", "xz.zip", "xz", 95},
    {"ZstdFrameAsMethod93", "zstd93.zip", "zstd", 93},
    {"ZstdFrameAsMethod20", "zstd20.zip", "zstd", 20},
};

std::string caseName(const ::testing::TestParamInfo<MethodCase> &info) { return info.param.name; }
// A failing case is named, not dumped as bytes.
void PrintTo(const MethodCase &c, std::ostream *os) { *os << c.name; }

Bytes fileBytes(const std::string &path) { return test_support::readFile(path); }

// The general-purpose flags that went with the member data of `tag` in `dir`.
uint16_t flagsOf(const test_support::ScratchDir &dir, const std::string &tag) {
    const Bytes text = fileBytes(dir.file(tag + ".flags"));
    return uint16_t(std::atoi(std::string(text.begin(), text.end()).c_str()));
}

// A one-member archive of `stored` under `method`, recorded as holding `content`.
zip_writer::Entry memberOf(const std::string &name, uint16_t method, uint16_t flags,
                           const Bytes &stored, const Bytes &content) {
    zip_writer::Entry e;
    e.name = zip_writer::bytesOf(name);
    e.content = content;
    e.stored = stored;
    e.method = method;
    e.flags = flags;
    return e;
}

// The archives and the raw member data of every method, made on first use and removed when
// the program ends.
struct MethodFiles {
    MethodFiles();
    // The member of `tag`'s stream alone under `method`, by the test zip writer.
    void wrap(const std::string &archive, const std::string &tag, uint16_t method) const {
        zip_writer::Archive wrapped;
        wrapped.entries = {memberOf("source.bin", method, flagsOf(dir, tag),
                                    fileBytes(dir.file(tag + ".data")), source)};
        zip_writer::writeZip(dir.file(archive), wrapped);
    }
    test_support::ScratchDir dir;
    Bytes source;
};

MethodFiles &methodFiles() {
    static MethodFiles files;
    return files;
}

MethodFiles::MethodFiles() {
    const std::string d = dir.path();
    test_support::runPython(
        "import zipfile, random, struct, subprocess, shutil\n"
        "d = '" + d + "'\n"
        "random.seed(7)\n"
        "words = [bytes(random.choice(b'abcdefghijklmnop') for _ in range(random.randint(2, 9))) for _ in range(400)]\n"
        "data = b' '.join(random.choice(words) for _ in range(20000)) + bytes(random.getrandbits(8) for _ in range(40000))\n"
        "open(d + '/source.bin', 'wb').write(data)\n"
        "def dump(path, tag):\n"
        "  with zipfile.ZipFile(path) as z:\n"
        "    i = z.infolist()[0]\n"
        "  raw = open(path, 'rb').read()\n"
        "  n, e = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])\n"
        "  start = i.header_offset + 30 + n + e\n"
        "  open(d + '/' + tag + '.data', 'wb').write(raw[start:start + i.compress_size])\n"
        "  open(d + '/' + tag + '.flags', 'w').write(str(i.flag_bits))\n"
        "for tag, method in [('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)]:\n"
        "  with zipfile.ZipFile(d + '/py-' + tag + '.zip', 'w', method) as z:\n"
        "    z.write(d + '/source.bin', 'source.bin')\n"
        "  dump(d + '/py-' + tag + '.zip', tag)\n"
        "seven, xz, zstd = shutil.which('7zz'), shutil.which('xz'), shutil.which('zstd')\n"
        "if seven:\n"
        "  subprocess.run([seven, 'a', '-tzip', '-bso0', '-bsp0', '-mm=xz', d + '/xz.zip', d + '/source.bin'], check=True)\n"
        "  dump(d + '/xz.zip', 'xz')\n"
        "elif xz:\n"
        "  open(d + '/xz.data', 'wb').write(subprocess.run([xz, '-c', d + '/source.bin'], capture_output=True, check=True).stdout)\n"
        "  open(d + '/xz.flags', 'w').write('0')\n"
        "if zstd:\n"
        "  open(d + '/zstd.data', 'wb').write(subprocess.run([zstd, '-q', '-c', d + '/source.bin'], capture_output=True, check=True).stdout)\n"
        "  open(d + '/zstd.flags', 'w').write('0')\n");
    source = fileBytes(dir.file("source.bin"));
    // The streams that no archiver put into an archive, wrapped by the test zip writer.
    if (!test_support::fileExists(dir.file("xz.zip")) &&
        test_support::fileExists(dir.file("xz.data")))
        wrap("xz.zip", "xz", 95);
    if (test_support::fileExists(dir.file("zstd.data"))) {
        wrap("zstd93.zip", "zstd", 93);
        wrap("zstd20.zip", "zstd", 20);
    }
}

class LibraryMethods : public ExtractTest, public ::testing::WithParamInterface<MethodCase> {
public:
    void SetUp() override {
        ExtractTest::SetUp();
        const MethodCase &c = GetParam();
        if (!test_support::fileExists(methodFiles().dir.file(c.archive)))
            GTEST_SKIP() << "no tool on this machine makes " << c.archive;
        zip = methodFiles().dir.file(c.archive);
        data = fileBytes(methodFiles().dir.file(std::string(c.data) + ".data"));
        flags = flagsOf(methodFiles().dir, c.data);
    }

    bool decodable() const { return codecs::hasDecoder(GetParam().method); }

    // A one-member archive of its own (each under a name of its own, so that no cached
    // catalogue of an earlier one is taken for it).
    void writeOwn(const std::string &tag, const zip_writer::Entry &e) {
        zip = dir.file(tag + ".zip");
        write({e});
    }

    Bytes data;
    uint16_t flags = 0;
};

TEST_P(LibraryMethods, ExtractsTheSourceByteForByte) {
    const MethodCase &c = GetParam();
    // The listing names the method as stored.
    ZINFOSTRUCT info{};
    UNZIPCMDSTRUCT query = test_support::makeCommand(UZF_ITEM_INFO, zip.c_str());
    query.zInfo = &info;
    ASSERT_EQ(punzip(&query), UZ_OK);
    EXPECT_EQ(info.wMethod, c.method);

    test_support::StatusRecorder minor;
    UNZIPCMDSTRUCT cmd = command();
    minor.attachMinor(cmd);
    if (!decodable()) {
        EXPECT_EQ(punzip(&cmd), UZ_UNKNOWN_METHOD);
        EXPECT_FALSE(exists("source.bin"));
        return;
    }
    ASSERT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_TRUE(test_support::readFile(outFile("source.bin")) == methodFiles().source);

    // Progress as for the other methods: 0 at the start, rising, 100 at the end.
    ASSERT_GE(minor.reports.size(), 3u);
    EXPECT_EQ(minor.reports.front().second, 0);
    EXPECT_EQ(minor.reports.back().second, 100);
    for (size_t i = 1; i < minor.reports.size(); ++i)
        EXPECT_LT(minor.reports[i - 1].second, minor.reports[i].second);

    // Testing decodes it all again and writes nothing.
    UNZIPCMDSTRUCT test = command();
    test.testFlag = 1;
    test.lpszDestination = nullptr;
    EXPECT_EQ(punzip(&test), UZ_OK);
}

TEST_P(LibraryMethods, CancelAtAProgressReportLeavesNoFile) {
    if (!decodable()) GTEST_SKIP() << "no decoder in this build";
    test_support::StatusRecorder stopper;
    stopper.cancelFromPercent = 5;
    UNZIPCMDSTRUCT cmd = command();
    stopper.attachMinor(cmd);
    cmd.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
    EXPECT_EQ(punzip(&cmd), UZ_USER_CANCELLED);
    EXPECT_FALSE(exists("source.bin"));
    // Decoding stopped after the hand-on whose report asked, well before the end.
    const std::vector<int32_t> seen = stopper.percents();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_GE(seen.back(), 5);
    EXPECT_LT(seen.back(), 100);
}

TEST_P(LibraryMethods, TruncatedDataEndsAsBadData) {
    if (!decodable()) GTEST_SKIP() << "no decoder in this build";
    const MethodCase &c = GetParam();
    struct Cut {
        const char *what;
        size_t keep;          // compressed bytes kept
        bool sizeKeepsWhole;  // the recorded compressed size still claims them all
    };
    const Cut cuts[] = {
        {"only the first bytes", 6, false},
        {"half the data", data.size() / 2, false},
        {"all but the last byte", data.size() - 1, false},
        {"half, the size claiming the whole (the directory read as data)", data.size() / 2, true},
    };
    int round = 0;
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.what);
        zip_writer::Entry e = memberOf("source.bin", c.method, flags,
                                       Bytes(data.begin(), data.begin() + long(cut.keep)),
                                       methodFiles().source);
        if (cut.sizeKeepsWhole) e.compressedSize = uint32_t(data.size());
        writeOwn("cut" + std::to_string(++round), e);
        UNZIPCMDSTRUCT cmd = command();
        cmd.overWriteFlag = 1;
        EXPECT_EQ(punzip(&cmd), UZ_UNEXPECTED_END);
        EXPECT_FALSE(exists("source.bin"));
        // Testing gives the same result.
        UNZIPCMDSTRUCT test = command();
        test.testFlag = 1;
        EXPECT_EQ(punzip(&test), UZ_UNEXPECTED_END);
    }
}

TEST_P(LibraryMethods, DamagedDataIsBadDataOrABadCrc) {
    if (!decodable()) GTEST_SKIP() << "no decoder in this build";
    const MethodCase &c = GetParam();
    int round = 0;
    // A byte in the middle of the data, and the recorded CRC wrong on sound data.
    for (size_t at : {data.size() / 2, data.size() / 3}) {
        SCOPED_TRACE(at);
        Bytes damaged = data;
        damaged[at] ^= 0x55;
        writeOwn("damaged" + std::to_string(++round),
                 memberOf("source.bin", c.method, flags, damaged, methodFiles().source));
        UNZIPCMDSTRUCT cmd = command();
        cmd.overWriteFlag = 1;
        const int32_t result = punzip(&cmd);
        EXPECT_TRUE(result == UZ_UNEXPECTED_END || result == UZ_BAD_CRC) << result;
        EXPECT_FALSE(exists("source.bin"));
    }
    zip_writer::Entry wrongCrc = memberOf("source.bin", c.method, flags, data, methodFiles().source);
    wrongCrc.crc = zip_writer::crc32Of(methodFiles().source) ^ 1u;
    writeOwn("wrongcrc", wrongCrc);
    UNZIPCMDSTRUCT cmd = command();
    cmd.overWriteFlag = 1;
    EXPECT_EQ(punzip(&cmd), UZ_BAD_CRC);
    // As after a bad CRC of any method, no file is put in place.
    EXPECT_FALSE(exists("source.bin"));
}

TEST_P(LibraryMethods, OutputPastTheRecordedSizeIsBadData) {
    if (!decodable()) GTEST_SKIP() << "no decoder in this build";
    const MethodCase &c = GetParam();
    zip_writer::Entry e = memberOf("source.bin", c.method, flags, data, methodFiles().source);
    e.uncompressedSize = uint32_t(methodFiles().source.size() - 1000);
    writeOwn("oversize", e);
    UNZIPCMDSTRUCT cmd = command();
    EXPECT_EQ(punzip(&cmd), UZ_UNEXPECTED_END);
    EXPECT_FALSE(exists("source.bin"));
}

INSTANTIATE_TEST_SUITE_P(Methods, LibraryMethods, ::testing::ValuesIn(kCases), caseName);

using LibraryMethodMembers = ExtractTest;

// Members of every method in one archive, taken one after the other by an item list: no
// decoder's state is left to the next member.
TEST_F(LibraryMethodMembers, MembersOfEveryMethodInOneArchive) {
    const Bytes &source = methodFiles().source;
    std::vector<zip_writer::Entry> entries;
    std::vector<std::string> names;
    for (const MethodCase &c : kCases) {
        const std::string data = methodFiles().dir.file(std::string(c.data) + ".data");
        if (!test_support::fileExists(data) || !codecs::hasDecoder(c.method)) continue;
        names.push_back(std::string(c.name) + ".bin");
        entries.push_back(memberOf(names.back(), c.method, flagsOf(methodFiles().dir, c.data),
                                   fileBytes(data), source));
        // A deflated member between them.
        zip_writer::Entry deflated = memberOf(names.back() + ".deflated", 8, 0,
                                              zip_writer::rawDeflate(source), source);
        names.push_back(names.back() + ".deflated");
        entries.push_back(deflated);
    }
    if (entries.empty()) GTEST_SKIP() << "no library method in this build";
    write(entries);
    UNZIPCMDSTRUCT cmd = command();
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(test_support::readFile(outFile(name)) == source);
    }
}

// Members whose decoder would ask for more memory than the limit end with the decoder's
// out-of-memory result, before anything is allocated for them.
TEST_F(LibraryMethodMembers, DictionaryOverTheLimitIsOutOfMemory) {
    struct Case {
        const char *what;
        uint16_t method;
        uint16_t flags;
        Bytes stored;
    };
    const Case cases[] = {
        // ZIP's LZMA header (version 9.20, 5 bytes of properties): lc 3, lp 0, pb 2, a
        // 1 GiB dictionary; then the start of a stream.
        {"LZMA with a 1 GiB dictionary", 14, 0x0002,
         Bytes{0x09, 0x14, 0x05, 0x00, 0x5D, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00}},
        // A Zstandard frame header with a window of 2^30 bytes.
        {"Zstandard with a 1 GiB window", 93, 0,
         Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xA0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!codecs::hasDecoder(c.method)) continue;
        zip = dir.file("limit" + std::to_string(++round) + ".zip");
        write({memberOf("big.bin", c.method, c.flags, c.stored, Bytes(4096, 'x'))});
        UNZIPCMDSTRUCT cmd = command();
        cmd.overWriteFlag = 1;
        EXPECT_EQ(punzip(&cmd), UZ_NO_MEMORY2);
        const std::vector<std::string> lines = answers.reports();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.front().find("Out of memory"), std::string::npos) << lines.front();
        answers.calls.clear();
    }
}

}  // namespace
}  // namespace extract_test
