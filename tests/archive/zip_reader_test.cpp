// The reader on the archive forms that writers make today, each made by Python's zipfile (the
// oracle, which also records what it wrote): stored and deflated members, ZIP64 records and
// fields, data descriptors, bytes in front of the archive, UTF-8 names, Unix modes and links,
// MS-DOS times, empty archives, the longest comment, more than 65535 entries.
#include "zip_reader_fixture.h"

#include <functional>

namespace reader_test {
namespace {

using archive::ReadResult;
using archive::ZipEntry;
using archive::ZipReader;
using Facts = std::map<std::string, std::string>;

// The members most forms below hold: a stored and a deflated one, with contents that the
// check compares byte for byte.
const char *const kTwoMembers =
    "stored_data = b'stored member\\n' * 3\n"
    "deflated_data = bytes(range(256)) * 40 + b'tail'\n"
    "def two_members(zf):\n"
    "    zf.writestr(zipfile.ZipInfo('stored.txt', (2021, 3, 4, 5, 6, 8)), stored_data)\n"
    "    zf.writestr(zipfile.ZipInfo('deep/deflated.bin', (2022, 7, 14, 23, 59, 58)),\n"
    "                deflated_data, compress_type=zipfile.ZIP_DEFLATED)\n"
    "def record(name):\n"
    "    with zipfile.ZipFile(name) as z:\n"
    "        for i, info in enumerate(z.infolist()):\n"
    "            fact('name%d' % i, info.filename)\n"
    "            fact('size%d' % i, info.file_size)\n"
    "            fact('packed%d' % i, info.compress_size)\n"
    "            fact('crc%d' % i, info.CRC)\n"
    "            fact('method%d' % i, info.compress_type)\n"
    "            fact('offset%d' % i, info.header_offset)\n"
    "            fact('mtime%d' % i, int(time.mktime(info.date_time + (0, 0, -1))))\n"
    "            fact('content%d' % i, z.read(info).hex())\n"
    "        fact('count', len(z.infolist()))\n";

// Lower-case digits, two to a byte, to match what Python's bytes.hex() records: 0x4B becomes "4b".
std::string hexOf(const Bytes &data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Every entry agrees with what zipfile recorded; offsets shifted by the front bytes.
void expectAsRecorded(const ZipReader &reader, const Facts &facts, uint64_t front = 0) {
    // Facts are text, so numbers are turned into strings before they are compared. A different
    // count ends this function before entries are matched with facts of other members, but the
    // caller's own checks still run. A fact that the script did not record makes at() throw, which
    // fails the test.
    ASSERT_EQ(std::to_string(reader.entryCount()), facts.at("count"));
    for (size_t i = 0; i < reader.entryCount(); ++i) {
        const ZipEntry &e = reader.entry(i);
        const std::string n = std::to_string(i);
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.index, i);
        EXPECT_EQ(e.name, facts.at("name" + n));
        EXPECT_EQ(std::to_string(e.uncompressedSize), facts.at("size" + n));
        EXPECT_EQ(std::to_string(e.compressedSize), facts.at("packed" + n));
        EXPECT_EQ(std::to_string(e.crc32), facts.at("crc" + n));
        EXPECT_EQ(std::to_string(e.method), facts.at("method" + n));
        // The reader's offsets count from the start of the opened file, the recorded ones from the
        // start of the archive proper. With a stub of 1811 bytes the first member is at 1811 for
        // the reader and at 0 in the facts.
        EXPECT_EQ(std::to_string(e.localHeaderOffset - front), facts.at("offset" + n));
        // zipfile writes only the MS-DOS stamp, which counts in steps of two seconds, so the time
        // is not marked as exact.
        EXPECT_FALSE(e.mtimeExact);
        EXPECT_EQ(std::to_string(e.mtime), facts.at("mtime" + n));
        EXPECT_EQ(hexOf(memberContent(reader, i)), facts.at("content" + n));
        // Holds only while the names within one archive are distinct, which the scripts must see
        // to.
        EXPECT_EQ(reader.find(e.name), int64_t(i));
    }
}

// One archive form. The script runs after kTwoMembers in the same Python program, so it can call
// two_members() and record(). The check gets the opened reader together with the facts the script
// left, and it has to compare them itself, usually through expectAsRecorded.
struct FormCase {
    const char *name;
    std::string script;  // writes `path`, records facts
    std::function<void(const ZipReader &, const Facts &)> check;
};

std::string caseName(const ::testing::TestParamInfo<FormCase> &info) { return info.param.name; }
// Gives GoogleTest a readable name to print for a failed case in place of the object's bytes.
void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

class ArchiveForms : public ReaderTest, public ::testing::WithParamInterface<FormCase> {};

// The order is fixed: Python writes the archive and its facts, the reader opens the result, and
// only then does the case's check run, with the reader still open because the checks read member
// contents. A failed script or a failed opening stops the test before the check.
TEST_P(ArchiveForms, OpenAsZipfileWroteThem) {
    ASSERT_TRUE(python(std::string(kTwoMembers) + GetParam().script));
    ZipReader reader;
    ASSERT_EQ(reader.openPath(archivePath()), ReadResult::kOk) << reader.error();
    EXPECT_TRUE(reader.error().empty());
    // Holds for all forms in the table, those with a stub in front or an end record of all ones
    // among them: they have to open without even a warning.
    EXPECT_TRUE(reader.warning().empty());
    EXPECT_EQ(reader.path(), archivePath());
    GetParam().check(reader, facts());
}

const FormCase kForms[] = {
    {"StoredAndDeflated",
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    two_members(zf)\n"
     "record(path)\n",
     [](const ZipReader &r, const Facts &f) {
         expectAsRecorded(r, f);
         EXPECT_EQ(r.frontBytes(), 0u);
         // A name that is not in the archive gives -1, not an error.
         EXPECT_EQ(r.find("missing.txt"), -1);
     }},
    {"Zip64FieldsAndEndRecordsForEverything",
     // With the limits at zero zipfile writes every size and offset it can through the ZIP64
     // field and the ZIP64 end record and locator.
     "zipfile.ZIP64_LIMIT = 0\n"
     "zipfile.ZIP_FILECOUNT_LIMIT = 0\n"
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    two_members(zf)\n"
     "    zf.writestr('third.txt', b'3' * 1000)\n"
     "record(path)\n"
     "data = open(path, 'rb').read()\n"
     "fact('zip64_end', int(data.find(b'PK\\x06\\x06') >= 0))\n",
     [](const ZipReader &r, const Facts &f) {
         // Makes sure that zipfile really wrote a ZIP64 end record. Without this the case could
         // pass on a plain archive and show nothing about ZIP64.
         ASSERT_EQ(f.at("zip64_end"), "1");
         expectAsRecorded(r, f);
     }},
    {"Zip64WithEveryEndRecordFieldAllOnes",
     // Some writers set every field of the old end record that ZIP64 replaces to all ones,
     // the disk numbers too.
     "zipfile.ZIP64_LIMIT = 0\n"
     "zipfile.ZIP_FILECOUNT_LIMIT = 0\n"
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    two_members(zf)\n"
     "data = bytearray(open(path, 'rb').read())\n"
     "struct.pack_into('<HHHHII', data, len(data) - 18, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,\n"
     "                 0xFFFFFFFF, 0xFFFFFFFF)\n"
     "open(path, 'wb').write(data)\n"
     "record(path)\n",
     [](const ZipReader &r, const Facts &f) {
         expectAsRecorded(r, f);
         // The script overwrites 16 bytes from 18 before the file's end: in the 22-byte end record
         // that is offset 4, just after the signature, up to the comment length at 20. The disk
         // numbers thus read 0xFFFF, which must not be taken for a split set.
         EXPECT_EQ(r.partCount(), 1u);
     }},
    {"Zip64ForcedPerMember",
     // The local header carries a ZIP64 field that the central one lacks, so the data starts
     // later than the central extra suggests.
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    two_members(zf)\n"
     "    with zf.open('forced.txt', 'w', force_zip64=True) as m:\n"
     "        m.write(b'forced zip64 ' * 50)\n"
     "    with zf.open(zipfile.ZipInfo('forced-deflated.txt', (2023, 1, 2, 3, 4, 6)), 'w',\n"
     "                 force_zip64=True) as m:\n"
     "        m.write(b'abc' * 3000)\n"
     "record(path)\n",
     [](const ZipReader &r, const Facts &f) { expectAsRecorded(r, f); }},
    {"DataDescriptorsFromAStreamThatCannotSeek",
     "class Stream:\n"
     "    def __init__(self, f): self.f = f\n"
     "    def write(self, b): return self.f.write(b)\n"
     "    def flush(self): self.f.flush()\n"
     "with open(path, 'wb') as out:\n"
     "    with zipfile.ZipFile(Stream(out), 'w') as zf:\n"
     "        two_members(zf)\n"
     "record(path)\n",
     [](const ZipReader &r, const Facts &f) {
         // Bit 3 of the flags says that the CRC and the sizes follow the data in a descriptor.
         // Checking it proves that the stream without seek did produce that form.
         for (const ZipEntry &e : r.entries())
             EXPECT_TRUE(e.flags & 0x0008) << e.name;
         expectAsRecorded(r, f);
     }},
    {"SelfExtractorStubInFront",
     "with zipfile.ZipFile(path + '.plain', 'w') as zf:\n"
     "    two_members(zf)\n"
     "record(path + '.plain')\n"
     "stub = b'MZ' + bytes(range(256)) * 7 + b'PK no header here'\n"
     "fact('front', len(stub))\n"
     "open(path, 'wb').write(stub + open(path + '.plain', 'rb').read())\n",
     [](const ZipReader &r, const Facts &f) {
         // The stub is 2 + 256 * 7 + 17 = 1811 bytes long. The archive behind it is copied
         // unchanged, so its stored offsets are all too small by that amount and the reader has to
         // work out the difference.
         EXPECT_EQ(std::to_string(r.frontBytes()), f.at("front"));
         expectAsRecorded(r, f, r.frontBytes());
     }},
    {"StubInFrontOfAZip64Archive",
     "zipfile.ZIP64_LIMIT = 0\n"
     "zipfile.ZIP_FILECOUNT_LIMIT = 0\n"
     "with zipfile.ZipFile(path + '.plain', 'w') as zf:\n"
     "    two_members(zf)\n"
     "record(path + '.plain')\n"
     "stub = b'#!/bin/sh\\nexit 0\\n' * 40\n"
     "fact('front', len(stub))\n"
     "open(path, 'wb').write(stub + open(path + '.plain', 'rb').read())\n",
     [](const ZipReader &r, const Facts &f) {
         // Here the stub has 17 * 40 = 680 bytes, and the offset in the ZIP64 locator, which leads
         // to the ZIP64 end record, is short by them as well as the members' offsets.
         EXPECT_EQ(std::to_string(r.frontBytes()), f.at("front"));
         expectAsRecorded(r, f, r.frontBytes());
     }},
    {"Utf8Names",
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    zf.writestr('Grüße/日本語.txt', b'one')\n"
     "    zf.writestr('ascii.txt', b'two')\n"
     "record(path)\n",
     [](const ZipReader &r, const Facts &f) {
         expectAsRecorded(r, f);
         EXPECT_TRUE(r.entry(0).utf8Name);
         // Bit 11 marks a name as UTF-8. zipfile sets it only for names that are not plain ASCII,
         // hence the opposite expectation for entry 1.
         EXPECT_TRUE(r.entry(0).flags & 0x0800);
         EXPECT_EQ(r.entry(0).name, "Grüße/日本語.txt");
         EXPECT_EQ(r.entry(0).rawName(), "Grüße/日本語.txt");
         EXPECT_FALSE(r.entry(1).utf8Name);
     }},
    {"UnixModesLinksAndDirectories",
     "def member(name, mode, data=b''):\n"
     "    info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))\n"
     "    info.create_system = 3\n"
     "    info.external_attr = mode << 16\n"
     "    return info, data\n"
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    zf.writestr(*member('plain.txt', 0o100644, b'text'))\n"
     "    zf.writestr(*member('tool.sh', 0o100755, b'#!/bin/sh'))\n"
     "    zf.writestr(*member('link', 0o120777, b'plain.txt'))\n"
     "    zf.writestr(*member('dir/', 0o40755))\n"
     "    info, data = member('odd', 0)\n"
     "    info.external_attr = 0x81FDFFFF\n"
     "    zf.writestr(info, b'rwxrwxr-x file with every low bit set')\n"
     "record(path)\n",
     [](const ZipReader &r, const Facts &f) {
         expectAsRecorded(r, f);
         // In the order the script adds the members. The last one has 0x81FDFFFF as its
         // attributes: the upper half 0x81FD is 0100775, a regular file, while the lower half has
         // the MS-DOS directory and volume label bits set. For a Unix host those low bits must not
         // count, so the entry is neither.
         const uint32_t modes[] = {0100644, 0100755, 0120777, 040755, 0100775};
         for (size_t i = 0; i < 5; ++i) {
             const ZipEntry &e = r.entry(i);
             SCOPED_TRACE(e.name);
             EXPECT_EQ(e.host(), archive::kHostUnix);
             EXPECT_EQ(e.unixMode, modes[i]);
             EXPECT_FALSE(e.dosAttributes);
             EXPECT_FALSE(e.isVolumeLabel);
             EXPECT_EQ(e.isSymlink, i == 2);
             EXPECT_EQ(e.isDirectory, i == 3);
         }
         // A link's target is stored as the member's content.
         EXPECT_EQ(text(memberContent(r, 2)), "plain.txt");
     }},
    {"LocalTimesAcrossTheYear",
     // The MS-DOS times are local: zipfile's own mktime says what moment each one is, in
     // whatever zone the tests run.
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    for i, when in enumerate([(1980, 1, 1, 0, 0, 0), (1999, 12, 31, 23, 59, 58),\n"
     "                              (2024, 2, 29, 12, 30, 0), (2024, 7, 1, 3, 0, 2),\n"
     "                              (2024, 10, 27, 12, 30, 0), (2107, 12, 31, 23, 59, 58)]):\n"
     "        zf.writestr(zipfile.ZipInfo('t%d' % i, when), b'')\n"
     "record(path)\n",
     [](const ZipReader &r, const Facts &f) {
         expectAsRecorded(r, f);
         // The public conversion, given the entry's raw fields, must agree with the time the
         // reader stored. The script's dates include both ends of the format: the year has seven
         // bits, so 1980 + 127 = 2107 is the last, and 58 is the last even second.
         for (const ZipEntry &e : r.entries())
             EXPECT_EQ(archive::dosTimeToUnix(e.dosDate, e.dosTime), e.mtime) << e.name;
     }},
    {"EmptyArchive",
     "zipfile.ZipFile(path, 'w').close()\n"
     "record(path)\n",
     [](const ZipReader &r, const Facts &f) {
         expectAsRecorded(r, f);
         // An empty archive is nothing but its end record, 22 bytes without a comment. The
         // comparison above then checks only that the count is 0.
         EXPECT_EQ(r.fileSize(), 22u);
         EXPECT_TRUE(r.comment().empty());
         EXPECT_EQ(r.find(""), -1);
     }},
    {"EmptyArchiveWithAComment",
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    zf.comment = b'nothing in here'\n"
     "record(path)\n",
     [](const ZipReader &r, const Facts &f) {
         expectAsRecorded(r, f);
         // The 15 bytes of comment move the end record's start to 37 bytes before the file's end,
         // so it cannot be found at a fixed place.
         EXPECT_EQ(r.comment(), "nothing in here");
     }},
    {"TheLongestComment",
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    two_members(zf)\n"
     "    zf.comment = bytes(range(256)) * 255 + b'x' * 255\n"
     "record(path)\n"
     "fact('comment', zipfile.ZipFile(path).comment.hex())\n",
     [](const ZipReader &r, const Facts &f) {
         expectAsRecorded(r, f);
         // 256 * 255 + 255 = 65535, the most that the 16-bit length field can express. The end
         // record then starts 65557 bytes before the file's end. The text holds all byte values,
         // zero included, so it is compared as hex.
         EXPECT_EQ(r.comment().size(), 65535u);
         EXPECT_EQ(hexOf(bytes(r.comment())), f.at("comment"));
     }},
    {"MoreThan65535Entries",
     "with zipfile.ZipFile(path, 'w') as zf:\n"
     "    for i in range(70000):\n"
     "        zf.writestr('d%03d/f%05d' % (i % 500, i), b'%d' % i)\n"
     "with zipfile.ZipFile(path) as z:\n"
     "    infos = z.infolist()\n"
     "    fact('count', len(infos))\n"
     "    for i in (0, 65535, 65536, 69999):\n"
     "        fact('name%d' % i, infos[i].filename)\n"
     "        fact('offset%d' % i, infos[i].header_offset)\n"
     "data = open(path, 'rb').read()\n"
     "fact('zip64_end', int(data.find(b'PK\\x06\\x06') >= 0))\n",
     [](const ZipReader &r, const Facts &f) {
         ASSERT_EQ(f.at("zip64_end"), "1");
         ASSERT_EQ(std::to_string(r.entryCount()), f.at("count"));
         // Samples both ends and the two indexes around the 16-bit limit, the only ones the script
         // recorded. A count cut to 16 bits would give 70000 - 65536 = 4464 entries. Each member
         // holds its own index as text, so a mix-up of entries shows in the content too.
         for (size_t i : {0u, 65535u, 65536u, 69999u}) {
             const ZipEntry &e = r.entry(i);
             EXPECT_EQ(e.name, f.at("name" + std::to_string(i)));
             EXPECT_EQ(std::to_string(e.localHeaderOffset), f.at("offset" + std::to_string(i)));
             EXPECT_EQ(r.find(e.name), int64_t(i));
             EXPECT_EQ(text(memberContent(r, i)), std::to_string(i));
         }
     }},
};

// The tests get names such as Python/ArchiveForms.OpenAsZipfileWroteThem/EmptyArchive, so a case's
// name must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Python, ArchiveForms, ::testing::ValuesIn(kForms), caseName);

}  // namespace
}  // namespace reader_test
