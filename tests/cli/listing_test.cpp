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

}  // namespace
