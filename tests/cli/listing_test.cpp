// The listings: -l (64-bit sizes, full names, four-digit years, directories apart from the
// files in the total), -v (method, packed size, ratio, CRC-32, then the comment), -1, -z,
// and --json read back by Python's json module.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli_harness.h"
#include "support/zip_writer.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// Members with known times (local time, as zipfile stores them), one of 5 GiB as the central
// directory records it, a long name, a directory and a comment.
const char kBody[] =
    "i = zipfile.ZipInfo('docs/readme.txt', date_time=(2024, 7, 9, 13, 45, 0))\n"
    "i.compress_type = zipfile.ZIP_DEFLATED\n"
    "z.writestr(i, 'r' * 4000)\n"
    "i = zipfile.ZipInfo('big.bin', date_time=(1999, 12, 31, 23, 58, 0))\n"
    "z.writestr(i, 'tiny')\n"
    "z.writestr(zipfile.ZipInfo('docs/', date_time=(2024, 7, 9, 13, 40, 0)), '')\n"
    "z.writestr('d/' + 'n' * 200 + '.txt', 'long')\n"
    "z.comment = b'the comment\\r\\nsecond line'\n"
    "# The central directory claims 5 GiB for big.bin (written with its ZIP64 field).\n"
    "z.filelist[1].file_size = 5 * 2**30\n";

std::string crcOf(const std::string &text) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", zip_writer::crc32Of(zip_writer::bytesOf(text)));
    return hex;
}

TEST_F(CommandTest, ListShowsWholeSizesNamesAndFourDigitYears) {
    const std::string zip = archive("list.zip", kBody);
    Result r = punzip({"-l", zip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("        4000  2024-07-09 13:45  docs/readme.txt\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  5368709120  1999-12-31 23:58  big.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2024-07-09 13:40  docs/\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  d/" + std::string(200, 'n') + ".txt\n"), std::string::npos);
    // The total: every size added in 64 bits, the directory not counted as a file.
    EXPECT_NE(r.out.find("  5368713124                    3 files, 1 directory\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("the comment"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, VerboseListShowsMethodRatioCrcAndTheComment) {
    const std::string zip = archive("list.zip", kBody);
    Result r = punzip({"-v", zip});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string row = r.out.substr(r.out.find("docs/readme.txt") - 80, 80);
    EXPECT_NE(row.find("  4000  deflate"), std::string::npos) << row;
    EXPECT_NE(row.find("%  2024-07-09 13:45  " + crcOf(std::string(4000, 'r')) + "  "),
              std::string::npos)
        << row;
    EXPECT_NE(r.out.find("  5368709120  stored"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("100%  1999-12-31 23:58  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 files, 1 directory\n\nthe comment\nsecond line\n"), std::string::npos)
        << r.out;
    // -l with -v is the verbose list too.
    EXPECT_EQ(punzip({"-lv", zip}).out, r.out);
}

TEST_F(CommandTest, NamesOnlyOnePerLine) {
    const std::string zip = archive("list.zip", kBody);
    Result r = punzip({"-1", zip, "docs/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "docs/readme.txt\ndocs/\n");
}

TEST_F(CommandTest, CommentAlone) {
    const std::string zip = archive("list.zip", kBody);
    Result r = punzip({"-z", zip});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "the comment\nsecond line\n");
    const std::string bare = archive("bare.zip", "z.writestr('a', 'b')");
    Result none = punzip({"-z", bare});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

TEST_F(CommandTest, JsonListIsValidAndComplete) {
    // Names that JSON must escape: a quote, a backslash, a control character, and C1.
    const std::string zip = archive(
        "json.zip",
        std::string(kBody) + "z.writestr('q\"uote\\\\back\\x01ctl\\u009bc1', 'x')\n"
                             "i = zipfile.ZipInfo('run.sh')\n"
                             "i.external_attr = 0o100755 << 16\n"
                             "i.create_system = 3\n"
                             "z.writestr(i, '#!/bin/sh')\n");
    Result r = punzip({"--json", zip});
    ASSERT_EQ(r.status, 0) << r.err;
    test_support::writeFile(dir.file("list.json"), r.out);
    // Python reads it back and checks every field of every member.
    test_support::runPython(
        "import json, sys, calendar, time\n"
        "items = json.load(open('" + dir.file("list.json") + "', encoding='utf-8'))\n"
        "names = [i['name'] for i in items]\n"
        "assert names == ['docs/readme.txt', 'big.bin', 'docs/', 'd/' + 'n' * 200 + '.txt',\n"
        "                 'q\"uote\\\\back\\x01ctl\\u009bc1', 'run.sh'], names\n"
        "r = items[0]\n"
        "assert r['size'] == 4000 and r['packed_size'] < 4000 and r['method'] == 'deflate', r\n"
        "assert r['method_id'] == 8 and len(r['crc32']) == 8, r\n"
        "assert int(r['crc32'], 16) == __import__('zlib').crc32(b'r' * 4000), r\n"
        "local = time.mktime((2024, 7, 9, 13, 45, 0, 0, 0, -1))\n"
        "assert r['mtime'] == time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(local)), r\n"
        "assert r['is_dir'] is False and r['encrypted'] is False, r\n"
        "assert items[1]['size'] == 5 * 2**30, items[1]\n"
        "assert items[2]['is_dir'] is True, items[2]\n"
        "assert items[5]['mode'] == 0o100755, items[5]\n");
    // The output itself holds no raw control character.
    for (char c : r.out) EXPECT_FALSE((unsigned char)c < 0x20 && c != '\n') << int(c);
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);

    Result none = punzip({"--json", zip, "nothing"});
    EXPECT_EQ(none.out, "[]\n");
}

TEST_F(CommandTest, OutputThatCannotBeWrittenIsAFailure) {
    const std::string zip = archive("list.zip", kBody);
    for (const char *mode : {"-l", "-v", "-1", "--json", "-z", "-p"}) {
        cli_test::Invocation call;
        call.args = {mode, zip};
        call.cwd = work;
        call.outputPath = "/dev/full";
        Result r = cli_test::run(call);
        EXPECT_EQ(r.status, 50) << mode << ": " << r.err;
        EXPECT_NE(r.err.find("punzip: cannot write to standard output: No space left on device"),
                  std::string::npos)
            << mode << ": " << r.err;
    }
}

// Encrypted members of each kind, a link, and an owner, written byte by byte (the data need
// not be encrypted for a listing): traditional (flag bit 0), WinZip AES-128 as AE-1 with its
// CRC-32 and AES-256 as AE-2 without, a symbolic link to plain.txt, and plain.txt owned by
// 1000:100 through the 0x7875 field.
std::string markedArchive(const std::string &path) {
    using zip_writer::Bytes;
    using zip_writer::put16;
    const auto aes = [](uint8_t strength, uint16_t version, uint16_t method) {
        Bytes field;
        put16(field, 0x9901);
        put16(field, 7);
        put16(field, version);
        field.push_back('A');
        field.push_back('E');
        field.push_back(strength);
        put16(field, method);
        return field;
    };
    zip_writer::Archive a;
    zip_writer::Entry plain = zip_writer::storedEntry("plain.txt", "plain");
    plain.versionMadeBy = 3 << 8 | 20;
    plain.externalAttributes = 0100644u << 16;
    plain.extra = {0x75, 0x78, 11, 0, 1, 4, 0xE8, 0x03, 0, 0, 4, 100, 0, 0, 0};
    a.entries.push_back(plain);
    zip_writer::Entry traditional = zip_writer::storedEntry("trad.txt", "twelve bytes");
    traditional.flags = 1;
    a.entries.push_back(traditional);
    zip_writer::Entry aes128 = zip_writer::storedEntry("aes128.bin", "sixteen bytes...");
    aes128.flags = 1;
    aes128.method = 99;
    aes128.extra = aes(1, 1, 8);
    a.entries.push_back(aes128);
    zip_writer::Entry aes256 = zip_writer::storedEntry("aes256.bin", "data");
    aes256.flags = 1;
    aes256.method = 99;
    aes256.crc = 0;
    aes256.extra = aes(3, 2, 0);
    a.entries.push_back(aes256);
    zip_writer::Entry link = zip_writer::storedEntry("link", "plain.txt");
    link.versionMadeBy = 3 << 8 | 20;
    link.externalAttributes = 0120777u << 16;
    a.entries.push_back(link);
    zip_writer::writeZip(path, a);
    return path;
}

TEST_F(CommandTest, ListingsMarkEncryptionAndShowLinkTargets) {
    const std::string zip = markedArchive(dir.file("marked.zip"));
    Result l = punzip({"-l", zip});
    ASSERT_EQ(l.status, 0) << l.err;
    // -l: a star after the size of each encrypted member, and a line that says what it means.
    EXPECT_NE(l.out.find("           5  2025-01-01 12:00  plain.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("          12* 2025-01-01 12:00  trad.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("          16* 2025-01-01 12:00  aes128.bin\n"), std::string::npos)
        << l.out;
    EXPECT_NE(l.out.find("           4* 2025-01-01 12:00  aes256.bin\n"), std::string::npos)
        << l.out;
    EXPECT_NE(l.out.find("5 files\n* encrypted\n"), std::string::npos) << l.out;
    // -v: the kind after the name, the link's target, and dashes for AE-2's missing CRC-32.
    Result v = punzip({"-v", zip});
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find("  plain.txt\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("  trad.txt  (encrypted: traditional)\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find(crcOf("sixteen bytes...") + "  aes128.bin  (encrypted: AES-128)\n"),
              std::string::npos)
        << v.out;
    EXPECT_NE(v.out.find("  deflate "), std::string::npos) << "the method under AES\n" << v.out;
    EXPECT_NE(v.out.find("  --------  aes256.bin  (encrypted: AES-256)\n"), std::string::npos)
        << v.out;
    EXPECT_NE(v.out.find("  link -> plain.txt\n"), std::string::npos) << v.out;
}

TEST_F(CommandTest, JsonListCarriesItsVersionEncryptionLinksAndOwners) {
    const std::string zip = markedArchive(dir.file("marked.zip"));
    Result r = punzip({"--json", zip});
    ASSERT_EQ(r.status, 0) << r.err;
    test_support::writeFile(dir.file("marked.json"), r.out);
    test_support::runPython(
        "import json\n"
        "items = json.load(open('" + dir.file("marked.json") + "', encoding='utf-8'))\n"
        "assert all(i['version'] == 1 for i in items), items\n"
        "kinds = [(i['name'], i['encrypted'], i['encryption']) for i in items]\n"
        "assert kinds == [('plain.txt', False, 'none'), ('trad.txt', True, 'traditional'),\n"
        "                 ('aes128.bin', True, 'aes-128'), ('aes256.bin', True, 'aes-256'),\n"
        "                 ('link', False, 'none')], kinds\n"
        "assert items[2]['method'] == 'deflate', items[2]\n"
        "links = [(i['is_link'], i['link_target']) for i in items]\n"
        "assert links == [(False, None)] * 4 + [(True, 'plain.txt')], links\n"
        "assert (items[0]['uid'], items[0]['gid']) == (1000, 100), items[0]\n"
        "assert all(i['uid'] is None and i['gid'] is None for i in items[1:]), items\n");
}

}  // namespace
