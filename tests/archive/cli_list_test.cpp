// punzip -l and punzip -z end to end: the binary runs in a session of its own, without a
// controlling terminal, so that nothing can wait on one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using namespace zip_writer;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CliListTest : public ::testing::Test {
protected:
    CliRun run(const std::string &arguments) {
        const std::string out = dir.file("out"), err = dir.file("err"), rc = dir.file("rc");
        std::string command = "cd '" + dir.path() + "' && setsid -w '" PUNZIP_CLI_PATH "' " +
                              arguments + " </dev/null >'" + out + "' 2>'" + err +
                              "'; echo $? >'" + rc + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        CliRun r;
        r.status = std::atoi(slurp(rc).c_str());
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    std::string write(const std::string &name, const Archive &a) {
        std::string path = dir.file(name);
        writeZip(path, a);
        return path;
    }
    test_support::ScratchDir dir;
};

TEST_F(CliListTest, ListsEveryItemWithATotalLine) {
    Archive a;
    Entry text = deflatedEntry("docs/readme.txt", std::string(4000, 'r'));
    text.dosDate = dosDate(2024, 7, 9);
    text.dosTime = dosTime(13, 45, 0);
    a.entries.push_back(text);
    a.entries.push_back(storedEntry("top.bin", "0123456789"));
    Entry odd = storedEntry("x", "y");
    odd.method = 12;
    a.entries.push_back(odd);
    write("a.zip", a);
    CliRun r = run("-l a.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32Of(bytesOf(std::string(4000, 'r'))));
    const size_t packed = rawDeflate(bytesOf(std::string(4000, 'r'))).size();
    char row[200];
    std::snprintf(row, sizeof row, "      4000 %10zu Deflate  07/09/24  13:45  %s  docs/readme.txt\n",
                  packed, crc);
    EXPECT_NE(r.out.find(row), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Stored "), std::string::npos);
    EXPECT_NE(r.out.find(" BZip2 "), std::string::npos);
    EXPECT_NE(r.out.find("top.bin\n"), std::string::npos);
    char total[100];
    std::snprintf(total, sizeof total, "%10u %10zu", 4011u, packed + 11);
    EXPECT_NE(r.out.find(std::string(total)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 files\n"), std::string::npos);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(CliListTest, PatternsSelectWhatIsListed) {
    Archive a;
    for (const char *name : {"a.txt", "b.doc", "docs/", "docs/c.txt", "docs/sub/d.txt"})
        a.entries.push_back(std::string(name).back() == '/' ? directoryEntry(name)
                                                            : storedEntry(name, name));
    write("p.zip", a);
    CliRun r = run("-l p.zip '*.txt'");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("a.txt\n"), std::string::npos);
    EXPECT_NE(r.out.find("docs/c.txt\n"), std::string::npos);
    EXPECT_EQ(r.out.find("b.doc"), std::string::npos);
    EXPECT_NE(r.out.find("3 files\n"), std::string::npos);
    r = run("-l p.zip docs/");
    EXPECT_NE(r.out.find("2 files\n"), std::string::npos) << r.out;
    r = run("-l -r -D p.zip docs/");
    EXPECT_NE(r.out.find("2 files\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("docs/sub/d.txt"), std::string::npos);
    r = run("-l p.zip nothing.here");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("0 files\n"), std::string::npos);
}

TEST_F(CliListTest, ArchiveTextsCannotDriveTheTerminal) {
    Archive a;
    a.entries.push_back(storedEntry("evil\x1b[2Jname\ttab", "x"));
    a.comment = bytesOf("line one\r\nline two\n\x1b]0;title\x07 end");
    write("e.zip", a);
    CliRun r = run("-l e.zip");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("evil\\x1B[2Jname\\x09tab"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    r = run("-z e.zip");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "line one\nline two\n\\x1B]0;title\\x07 end\n");
}

TEST_F(CliListTest, CommentsWholeAndEmpty) {
    Archive a;
    a.entries.push_back(storedEntry("a", "b"));
    a.comment = bytesOf(std::string(65534, 'c'));
    write("big.zip", a);
    CliRun r = run("-z big.zip");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(65534, 'c') + "\n");
    Archive none;
    write("none.zip", none);
    r = run("-z none.zip");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.empty());
}

TEST_F(CliListTest, FailuresGiveTheLibrarysResult) {
    test_support::writeFile(dir.file("junk.zip"), std::string(500, 'j'));
    test_support::writeFile(dir.file("empty.zip"), std::string());
    struct Case {
        const char *arguments;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"-l missing.zip", 9, "File not found"},
        {"-z missing.zip", 9, "File not found"},
        {"-l empty.zip", 9, "File not found"},
        {"-l junk.zip", 3, "Zip file structure invalid"},
        {"-z junk.zip", 3, "Zip file structure invalid"},
    };
    for (const Case &c : cases) {
        CliRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
        EXPECT_NE(r.err.find("result " + std::to_string(c.status)), std::string::npos) << r.err;
    }
    // Quiet: only the command's own line.
    CliRun r = run("-q -l junk.zip");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "punzip: junk.zip: listing failed (result 3)\n");
}

TEST_F(CliListTest, AFixtureListsLikeItsManifest) {
    const std::string fixture = test_support::dataPath("fixtures/encrypted/CRYPTZ.ZIP");
    CliRun r = run("-l '" + fixture + "'");
    EXPECT_EQ(r.status, 0);
    for (const char *member : {"TEXT.TXT", "X.TXT", "NULL.TXT", "lib/LS.BIN"})
        EXPECT_NE(r.out.find(std::string("  ") + member + "\n"), std::string::npos) << member;
    EXPECT_NE(r.out.find("5ab7a313"), std::string::npos);
    EXPECT_NE(r.out.find("4 files\n"), std::string::npos);
}

}  // namespace
