// punzip -l and punzip -z end to end: the binary runs in a session of its own, without a
// controlling terminal, so that nothing can wait on one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using namespace zip_writer;

// Runs the punzip binary through the shell on archives in a scratch directory or among the test
// data, and checks its exit status, output and error text. The tests hand an argument string to
// run, which collects the three results in files and reads them back into a CliRun. Names in the
// arguments are relative to the scratch directory, because run changes into it first. Expected
// rows are spelled out with their blanks, so a change of a column's width fails here.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

using test_support::slurp;

class CliListTest : public ::testing::Test {
protected:
    // The arguments are pasted into the command unquoted, so a caller can pass several and must
    // quote whatever the shell would expand. setsid -w waits for the program and hands on its exit
    // status, which the echo then saves. If the cd fails, punzip does not start and rc holds the
    // status of cd.
    CliRun run(const std::string &arguments) {
        const std::string out = dir.file("out"), err = dir.file("err"), rc = dir.file("rc");
        std::string command = "cd '" + dir.path() + "' && setsid -w '" PUNZIP_CLI_PATH "' " +
                              arguments + " </dev/null >'" + out + "' 2>'" + err +
                              "'; echo $? >'" + rc + "'";
        // The last command of the line is the echo, so zero here says only that the shell ran and
        // rc was written. The status of punzip itself comes from rc.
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
    // Only the method number changes; the data stays the single byte y. The item must therefore be
    // listed from its headers, without decoding.
    odd.method = 12;
    a.entries.push_back(odd);
    write("a.zip", a);
    CliRun r = run("-l a.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    // The size is right-aligned in 12 columns, and the time is cut to minutes.
    EXPECT_NE(r.out.find("        4000  2024-07-09 13:45  docs/readme.txt\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("top.bin\n"), std::string::npos);
    // 4000 + 10 + 1 = 4011. The 20 blanks span the date and time with their gaps, which puts the
    // count under the names.
    EXPECT_NE(r.out.find("        4011                    3 files\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;

    // The verbose list adds the method, the packed size and the CRC-32.
    r = run("-v a.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32Of(bytesOf(std::string(4000, 'r'))));
    // The expected packed size is computed by deflating the same text, not written as a number,
    // since it depends on the compressor.
    const size_t packed = rawDeflate(bytesOf(std::string(4000, 'r'))).size();
    char row[200];
    std::snprintf(row, sizeof row, "        4000  deflate   %12zu", packed);
    EXPECT_NE(r.out.find(row), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("2024-07-09 13:45  ") + crc + "  docs/readme.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  stored  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  bzip2  "), std::string::npos) << r.out;
    char total[100];
    // The two stored items are packed at their full size, 10 + 1 = 11 bytes. The 12 blanks are as
    // wide as the method column, so the packed total lands under the packed sizes.
    std::snprintf(total, sizeof total, "%12u            %12zu", 4011u, packed + 11);
    EXPECT_NE(r.out.find(std::string(total)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 files\n"), std::string::npos);
}

TEST_F(CliListTest, PatternsSelectWhatIsListed) {
    Archive a;
    for (const char *name : {"a.txt", "b.doc", "docs/", "docs/c.txt", "docs/sub/d.txt"})
        a.entries.push_back(std::string(name).back() == '/' ? directoryEntry(name)
                                                            : storedEntry(name, name));
    write("p.zip", a);
    // The inner quotes keep the shell from expanding the star, so punzip does the matching.
    CliRun r = run("-l p.zip '*.txt'");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("a.txt\n"), std::string::npos);
    EXPECT_NE(r.out.find("docs/c.txt\n"), std::string::npos);
    EXPECT_EQ(r.out.find("b.doc"), std::string::npos);
    // The star also matches across slashes: a.txt, docs/c.txt and docs/sub/d.txt make three.
    EXPECT_NE(r.out.find("3 files\n"), std::string::npos);
    // A directory pattern selects the directory and its whole tree.
    r = run("-l p.zip docs/");
    EXPECT_NE(r.out.find("2 files, 1 directory\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("docs/sub/d.txt"), std::string::npos);
    // With -D the entry docs/ itself drops out of the list and the total, while the files below it
    // stay.
    r = run("-l -D p.zip docs/");
    EXPECT_NE(r.out.find("2 files\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("docs/sub/d.txt"), std::string::npos);
    r = run("-l p.zip nothing.here");
    // A pattern without a match gives status 11, yet the total line is still printed; the caution
    // goes to the error stream.
    EXPECT_EQ(r.status, 11);
    EXPECT_NE(r.out.find("0 files\n"), std::string::npos);
    EXPECT_NE(r.err.find("caution: filename not matched: nothing.here"), std::string::npos);
}

TEST_F(CliListTest, ArchiveTextsCannotDriveTheTerminal) {
    Archive a;
    a.entries.push_back(storedEntry("evil\x1b[2Jname\ttab", "x"));
    a.comment = bytesOf("line one\r\nline two\n\x1b]0;title\x07 end");
    write("e.zip", a);
    CliRun r = run("-l e.zip");
    EXPECT_EQ(r.status, 0);
    // A control byte in a name is shown as \x and two hex digits, so the tab becomes \x09.
    EXPECT_NE(r.out.find("evil\\x1b[2Jname\\x09tab"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    r = run("-z e.zip");
    EXPECT_EQ(r.status, 0);
    // In a comment line ends survive, with CR LF reduced to a single newline, while ESC and BEL
    // are spelled out. A newline is added after the last line, which had none.
    EXPECT_EQ(r.out, "line one\nline two\n\\x1b]0;title\\x07 end\n");
}

TEST_F(CliListTest, CommentsWholeAndEmpty) {
    Archive a;
    a.entries.push_back(storedEntry("a", "b"));
    // One byte below the limit of the 16-bit length field. With 65535 bytes the end record is no
    // longer found, as locate_test.cpp shows.
    a.comment = bytesOf(std::string(65534, 'c'));
    write("big.zip", a);
    CliRun r = run("-z big.zip");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(65534, 'c') + "\n");
    Archive none;
    write("none.zip", none);
    r = run("-z none.zip");
    EXPECT_EQ(r.status, 0);
    // An archive without a comment prints nothing at all, not even the newline that ends other
    // comments.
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
    // The library's text: the archive's name and the reason, after the command's name.
    const Case cases[] = {
        {"-l missing.zip", 9, "punzip: cannot open 'missing.zip': No such file or directory\n"},
        {"-z missing.zip", 9, "punzip: cannot open 'missing.zip': No such file or directory\n"},
        {"-l empty.zip", 3, "punzip: 'empty.zip': not a ZIP archive"},
        {"-l junk.zip", 3, "punzip: 'junk.zip': not a ZIP archive"},
        {"-z junk.zip", 3, "punzip: 'junk.zip': not a ZIP archive"},
    };
    for (const Case &c : cases) {
        CliRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        // rfind with position 0 matches only at the start, so this tests a prefix and leaves open
        // what follows the reason.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.arguments << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Quiet: the same single line.
    CliRun r = run("-q -l junk.zip");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("punzip: 'junk.zip': not a ZIP archive", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST_F(CliListTest, AFixtureListsLikeItsManifest) {
    const std::string fixture = test_support::dataPath("fixtures/encrypted/CRYPTZ.ZIP");
    CliRun r = run("-l '" + fixture + "'");
    EXPECT_EQ(r.status, 0);
    // The two leading blanks and the newline pin the whole name, so a longer name with the same
    // ending does not count.
    for (const char *member : {"TEXT.TXT", "X.TXT", "NULL.TXT", "lib/LS.BIN"})
        EXPECT_NE(r.out.find(std::string("  ") + member + "\n"), std::string::npos) << member;
    EXPECT_NE(run("-v '" + fixture + "'").out.find("5ab7a313"), std::string::npos);
    EXPECT_NE(r.out.find("4 files\n"), std::string::npos);
}

}  // namespace
