// The reader on archives made by other archivers, run as black boxes on files whose times and
// kinds the test set: libarchive's bsdtar (extended timestamps, Unix modes, links) and 7-Zip's
// 7zz (NTFS times to 100 ns, links, WinZip AES at each key strength, the traditional cipher).
// Python prepares the files, runs the tool and records the times the file system gave them.
#include "zip_reader_fixture.h"

namespace reader_test {
namespace {

using archive::ReadResult;
using archive::ZipEntry;
using archive::ZipReader;

// Files with set modification times (to the nanosecond), a directory and a link; then `tool`
// run in their directory. Records whether the tool exists.
std::string prepare(const std::string &command) {
    // `command` is pasted in unquoted as a Python list, so it can mention the script's variable
    // `path`; the script also relies on `os` and `fact` being there already. The times are set
    // after the writes, which would otherwise change them again, and read back with lstat, so that
    // the link gives its own time and mode, not those of text.txt. Expected values therefore
    // follow what the file system kept, even if it rounds. The tool runs inside the directory,
    // which keeps the member names relative, and check=True turns its failure into a Python error.
    return "import shutil, subprocess\n"
           "tool = " + command + "\n"
           "fact('have', int(shutil.which(tool[0]) is not None))\n"
           "if shutil.which(tool[0]):\n"
           "    work = os.path.dirname(path) + '/files'\n"
           "    os.mkdir(work)\n"
           "    open(work + '/text.txt', 'wb').write(b'line of text\\n' * 500)\n"
           "    open(work + '/tool.sh', 'wb').write(b'#!/bin/sh\\n')\n"
           "    os.chmod(work + '/tool.sh', 0o750)\n"
           "    os.mkdir(work + '/dir')\n"
           "    os.symlink('text.txt', work + '/link')\n"
           "    os.utime(work + '/text.txt', ns=(1600000000123456789, 1600000000123456789))\n"
           "    os.utime(work + '/tool.sh', ns=(1234567890000000000, 1234567890000000000))\n"
           "    os.utime(work + '/dir', ns=(1500000000500000000, 1500000000500000000))\n"
           "    for name in ('text.txt', 'tool.sh', 'dir', 'link'):\n"
           "        st = os.lstat(work + '/' + name)\n"
           "        fact(name + '.ns', st.st_mtime_ns)\n"
           "        fact(name + '.mode', st.st_mode)\n"
           "    subprocess.run(tool, cwd=work, check=True, stdout=subprocess.DEVNULL)\n";
}

// A test calls made() first: recordedNs() and recordedMode() look up facts that the script leaves
// behind.
class Tools : public ReaderTest {
protected:
    ZipReader reader;
    // Runs the script; false (the test skipped) when the tool is not installed.
    bool made(const std::string &script) {
#if defined(_WIN32)
        (void)script;
        // On Windows no script runs, and the tests that call this skip themselves.
        return false;
#else
        // The facts are not read after a failed script, because "have" may never have been
        // recorded.
        if (!python(script)) return false;
        return facts().at("have") == "1";
#endif
    }
    // Takes the name as the archive holds it, so a directory needs its trailing slash. A missing
    // name fails the test but still returns an empty entry, as ASSERT_GE cannot be used in a
    // function that returns a value; `none` is static so that the reference outlives the call.
    const ZipEntry &entry(const std::string &name) {
        const int64_t index = reader.find(name);
        EXPECT_GE(index, 0) << name;
        static const ZipEntry none;
        return index >= 0 ? reader.entry(size_t(index)) : none;
    }
    // Facts are text; a value such as 1600000000123456789 needs the 64-bit conversion.
    int64_t recordedNs(const std::string &name) { return std::stoll(facts().at(name + ".ns")); }
    // The whole st_mode with its file type bits: a regular file of mode 0750 is recorded as 33256,
    // which is 0100750 in octal.
    uint32_t recordedMode(const std::string &name) {
        return uint32_t(std::stoul(facts().at(name + ".mode")));
    }
};

TEST_F(Tools, BsdtarExtendedTimestampsModesAndLinks) {
    if (!made(prepare("['bsdtar', '--format', 'zip', '-cf', path, 'text.txt', 'tool.sh', "
                      "'dir', 'link']")))
        GTEST_SKIP() << "bsdtar is not installed";
    ASSERT_EQ(reader.openPath(archivePath()), ReadResult::kOk) << reader.error();
    for (const char *name : {"text.txt", "tool.sh", "dir/", "link"}) {
        SCOPED_TRACE(name);
        std::string file = name;
        // The archive names the directory "dir/", while the script recorded its facts under "dir".
        if (file.back() == '/') file.pop_back();
        const ZipEntry &e = entry(name);
        EXPECT_EQ(e.host(), archive::kHostUnix);
        EXPECT_TRUE(e.mtimeExact);
        EXPECT_EQ(e.mtime, recordedNs(file) / 1000000000);  // whole seconds in this field
        // Comparing the type bits along with the permissions also checks the kind of each member.
        EXPECT_EQ(e.unixMode, recordedMode(file));
    }
    EXPECT_TRUE(entry("dir/").isDirectory);
    EXPECT_TRUE(entry("link").isSymlink);
    EXPECT_FALSE(entry("text.txt").isDirectory);
    // A link's member data is the path it points to.
    EXPECT_EQ(text(memberContent(reader, size_t(reader.find("link")))), "text.txt");
    // The line "line of text" with its newline is 13 bytes, written 500 times: 6500 bytes.
    EXPECT_EQ(memberContent(reader, size_t(reader.find("text.txt"))).size(), 13u * 500);
}

TEST_F(Tools, SevenZipNtfsTimesToAHundredNanoseconds) {
    // With -snl 7-Zip stores the link as a link; without it the target's content would be archived
    // and the link checks below would fail.
    if (!made(prepare("['7zz', 'a', '-tzip', '-snl', path, 'text.txt', 'tool.sh', 'dir', "
                      "'link']")))
        GTEST_SKIP() << "7zz is not installed";
    ASSERT_EQ(reader.openPath(archivePath()), ReadResult::kOk) << reader.error();
    // The link is left out here: its time and mode are not compared, just its kind and target
    // further down.
    for (const char *name : {"text.txt", "tool.sh", "dir/"}) {
        SCOPED_TRACE(name);
        std::string file = name;
        if (file.back() == '/') file.pop_back();
        const ZipEntry &e = entry(name);
        const int64_t ns = recordedNs(file);
        EXPECT_TRUE(e.mtimeExact);
        EXPECT_EQ(e.mtime, ns / 1000000000);
        // NTFS times count steps of 100 ns, so the last two digits are cut off: 123456789 becomes
        // 123456700 for text.txt, while the 500000000 of dir stays as it is.
        EXPECT_EQ(e.mtimeNanoseconds, uint32_t(ns % 1000000000 / 100 * 100));
        EXPECT_EQ(e.unixMode, recordedMode(file));
    }
    EXPECT_TRUE(entry("dir/").isDirectory);
    EXPECT_TRUE(entry("link").isSymlink);
    EXPECT_EQ(text(memberContent(reader, size_t(reader.find("link")))), "text.txt");
    EXPECT_EQ(text(memberContent(reader, size_t(reader.find("text.txt")))).substr(0, 13),
              "line of text\n");
}

struct CipherCase {
    const char *what;
    // Written as quoted Python list items with commas between them, since the test pastes them
    // into the command list.
    const char *options;  // 7zz's switches for the cipher and the level
    bool aes;
    // 1, 2 and 3 stand for 128, 192 and 256 bits; 0 in the row without AES, where it is not
    // compared.
    uint8_t strength;
    // The compression beneath the encryption: 0 for stored, 8 for deflate.
    uint16_t realMethod;
};

// GoogleTest finds this by its name and argument type and prints the label for a parameter, not
// the raw bytes of the struct.
void PrintTo(const CipherCase &c, std::ostream *os) { *os << c.what; }

class SevenZipCiphers : public Tools, public ::testing::WithParamInterface<CipherCase> {};

TEST_P(SevenZipCiphers, AreDescribedByTheAesField) {
    const CipherCase &c = GetParam();
    if (!made(prepare("['7zz', 'a', '-tzip', '-pPASS', " + std::string(c.options) +
                      ", path, 'text.txt']")))
        GTEST_SKIP() << "7zz is not installed";
    ASSERT_EQ(reader.openPath(archivePath()), ReadResult::kOk) << reader.error();
    const ZipEntry &e = entry("text.txt");
    EXPECT_TRUE(e.encrypted);
    EXPECT_FALSE(e.strongEncryption);
    EXPECT_EQ(e.aes, c.aes);
    // WinZip AES puts 99 in the header's method field and moves the true method into an extra
    // field. Aes256Deflated thus has method 99 and realMethod() 8, while TraditionalCipher gives 8
    // for both.
    EXPECT_EQ(e.method, c.aes ? 99 : c.realMethod);
    EXPECT_EQ(e.realMethod(), c.realMethod);
    if (c.aes) {
        // Either version of the AES field is accepted, as the choice is left to 7zz.
        EXPECT_TRUE(e.aesVersion == 1 || e.aesVersion == 2) << e.aesVersion;
        EXPECT_EQ(e.aesStrength, c.strength);
    }
    // The size is that of the plain text, without what the encryption adds.
    EXPECT_EQ(e.uncompressedSize, 13u * 500);
    // Index 0 is text.txt, the sole member; nothing is decrypted here, the stored bytes just have
    // to be reachable.
    EXPECT_FALSE(storedBytes(reader, 0).empty());
}

const CipherCase kCiphers[] = {
    {"Aes256Stored", "'-mem=AES256', '-mx=0'", true, 3, 0},
    {"Aes256Deflated", "'-mem=AES256', '-mx=5'", true, 3, 8},
    {"Aes192Deflated", "'-mem=AES192', '-mx=5'", true, 2, 8},
    {"Aes128Deflated", "'-mem=AES128', '-mx=5'", true, 1, 8},
    {"TraditionalCipher", "'-mem=ZipCrypto', '-mx=5'", false, 0, 8},
};

INSTANTIATE_TEST_SUITE_P(Ciphers, SevenZipCiphers, ::testing::ValuesIn(kCiphers),
                         [](const ::testing::TestParamInfo<CipherCase> &p) {
                             // The label becomes part of the test's name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(p.param.what);
                         });

}  // namespace
}  // namespace reader_test
