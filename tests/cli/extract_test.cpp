// Extraction and testing from end to end: a failed member does not stop the run and leaves
// nothing behind, files appear whole (also under a file-size limit), the exit status is the
// library's result (a table), modes, links, -a, -T, -d, standard input and ARCHIVE.zip.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// Python helpers that damage a member after the archive is written.
const char kPatches[] =
    "def locate(name):\n"
    "    with zipfile.ZipFile(path) as zf:\n"
    "        info = zf.getinfo(name)\n"
    "    data = bytearray(open(path, 'rb').read())\n"
    "    at = info.header_offset\n"
    "    n, e = struct.unpack('<HH', data[at + 26:at + 30])\n"
    "    return data, at, at + 30 + n + e\n"
    "def flip(name):\n"
    "    data, at, start = locate(name)\n"
    "    data[start] ^= 0x55\n"
    "    open(path, 'wb').write(data)\n"
    "def break_deflate(name):\n"
    "    data, at, start = locate(name)\n"
    "    data[start] = 0xFF  # a final block of the reserved type\n"
    "    open(path, 'wb').write(data)\n"
    "def set_method(name, method):\n"
    "    data, at, start = locate(name)\n"
    "    struct.pack_into('<H', data, at + 8, method)\n"
    "    c = data.find(b'PK\\x01\\x02')\n"
    "    while c >= 0:\n"
    "        n = struct.unpack('<H', data[c + 28:c + 30])[0]\n"
    "        if data[c + 46:c + 46 + n] == name.encode():\n"
    "            struct.pack_into('<H', data, c + 10, method)\n"
    "        c = data.find(b'PK\\x01\\x02', c + 4)\n"
    "    open(path, 'wb').write(data)\n";

// The helpers and the calls become one Python script, so the definitions come before their use.
// With empty calls it only defines functions and leaves the archive as written.
std::string patched(const std::string &calls) { return std::string(kPatches) + calls; }

TEST_F(CommandTest, AFailedMemberDoesNotStopTheRunAndLeavesNothing) {
    const std::string zip = archive(
        "mixed.zip",
        "z.writestr('a.txt', 'good a')\n"
        "z.writestr('b.txt', 'bad crc', compress_type=zipfile.ZIP_STORED)\n"
        "z.writestr('c.txt', 'good c')\n"
        "z.writestr('d.txt', 'bad data ' * 100)\n",
        patched("flip('b.txt')\nbreak_deflate('d.txt')\n"));
    // The two damaged members fail in different ways: a wrong CRC gives 39 and broken deflate data
    // gives 2, as the table below also shows. b.txt comes before d.txt in the archive, so 39
    // proves that the later failure did not replace the earlier one.
    Result r = punzip({zip});
    EXPECT_EQ(r.status, 39) << r.err;  // the first failure's result
    EXPECT_EQ(contents("a.txt"), "good a");
    EXPECT_EQ(contents("c.txt"), "good c");
    // Neither the damaged members nor any temporary file of theirs remain.
    EXPECT_EQ(written(), (std::vector<std::string>{"a.txt", "c.txt"}));
    // The summary names each failure with its reason, on standard error.
    const size_t b = r.err.find("\n  b.txt: ");
    const size_t d = r.err.find("\n  d.txt: ");
    // These two must stop the test, because substr below throws when its start is npos.
    ASSERT_NE(b, std::string::npos) << r.err;
    ASSERT_NE(d, std::string::npos) << r.err;
    // The match at b begins with the newline before the entry, so the search for the end of the
    // line starts at b + 1. Cutting out that one line keeps a "CRC" printed for another member
    // from passing the check.
    EXPECT_NE(r.err.substr(b, r.err.find('\n', b + 1) - b).find("CRC"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 members extracted, 2 failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // Testing finds the same two and writes nothing.
    test_support::removeTree(work);
    // Emptying the directory removes a.txt and c.txt from the first run, so whatever written()
    // finds afterwards can only come from -t.
    test_support::makeDirectory(work);
    Result t = punzip({"-t", zip});
    EXPECT_EQ(t.status, 39) << t.err;
    EXPECT_NE(t.err.find("2 members tested OK, 2 failed"), std::string::npos) << t.err;
    EXPECT_NE(t.err.find("\n  b.txt: "), std::string::npos) << t.err;
    EXPECT_NE(t.err.find("\n  d.txt: "), std::string::npos) << t.err;
    EXPECT_TRUE(written().empty());
}

TEST_F(CommandTest, AFailedReplacementKeepsTheOldCopy) {
    const std::string zip = archive("bad.zip",
                                    "z.writestr('b.txt', 'bad crc', compress_type=zipfile.ZIP_STORED)",
                                    patched("flip('b.txt')"));
    // The member is stored, so the flip changes one byte of content and keeps the length: 'b' is
    // 0x62, and 0x62 ^ 0x55 is 0x37, which makes the data "7ad crc". Only the CRC can reveal that,
    // after the data has been read, and the old copy must still be there then.
    test_support::writeFile(file("b.txt"), std::string("old b"));
    Result r = punzip({"-o", zip});
    EXPECT_EQ(r.status, 39) << r.err;
    EXPECT_EQ(contents("b.txt"), "old b");
    EXPECT_EQ(written(), std::vector<std::string>{"b.txt"});
}

TEST_F(CommandTest, AFileSizeLimitGivesAWriteFailureNotAKill) {
    const std::string zip = archive("large.zip",
                                    "z.writestr('large.bin', os.urandom(1 << 20))\n"
                                    "z.writestr('small.txt', 'small')\n");
    cli_test::Invocation call;
    call.args = {zip};
    call.cwd = work;
    // The limit is 65536 bytes. large.bin has 1048576 random bytes and must exceed it, while the
    // five bytes of small.txt fit easily.
    call.fileSizeLimit = 64 * 1024;
    Result r = cli_test::run(call);
    // On POSIX systems, writing past the file-size limit raises SIGXFSZ, which ends a process by
    // default. A signal of 0 together with status 50 shows that the command met the limit as an
    // ordinary write error.
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 50) << r.err;
    EXPECT_NE(r.err.find("large.bin"), std::string::npos) << r.err;
    // large.bin comes first in the archive, so small.txt shows that the run went on, and the
    // missing large.bin that its partial data was removed.
    EXPECT_EQ(written(), std::vector<std::string>{"small.txt"});
}

// Each exit status that a user can meet, with what the message must say.
struct StatusCase {
    // Also the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *label;
    const char *body;        // the archive's members (Python), or null for a file named below
    // Null means no patches. It is ignored when body is null, since no Python runs then.
    const char *after;       // patches
    // Must not be empty, because the test looks at args[0].
    std::vector<std::string> args;  // "ARCHIVE" marks the archive's place
    int status;
    // Compared as a substring, so a row may give a short fragment or a whole line. It must not be
    // null.
    const char *message;     // a part of standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.label; }

class ExitStatus : public CommandTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, IsTheLibrarysResult) {
    const StatusCase &c = GetParam();
    std::string zip = dir.file("case.zip");
    if (c.body != nullptr) zip = archive("case.zip", c.body, patched(c.after ? c.after : ""));
    else test_support::writeFile(zip, std::string(300, 'j'));  // no archive at all
    // Made for every row, but only CreateFailed, which needs it as a parent directory, and
    // DestinationIsAFile, which passes it to -d, run into it.
    test_support::writeFile(file("blocker"), std::string("a file where a directory goes"));
    std::vector<std::string> args;
    // Only an argument that is exactly "ARCHIVE" is replaced; "missing.zip" and the fixture's path
    // go through unchanged.
    for (const std::string &a : c.args) args.push_back(a == "ARCHIVE" ? zip : a);
    Result r = punzip(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Messages carry the command's name, never a dialog title; the listing modes aside,
    // nothing goes to standard output when the run went wrong.
    EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
    // The row ModesTogether starts with -l and so skips this check.
    if (c.args[0] != "-l") {
        EXPECT_EQ(r.out, "");
    }
}

// Has to stand above kStatuses: objects in one source file are initialized in order, and two rows
// call c_str() on this string while the table is built.
const std::string kFixture = test_support::dataPath("fixtures/encrypted/CRYPTZ0.ZIP");

// Rows that never name ARCHIVE still carry a small body, because a null body selects the file of
// 300 'j' bytes. Six usage errors share status 10 and two destination errors share 28, so there
// the message is what tells the causes apart.
const StatusCase kStatuses[] = {
    {"MissingArchive", "z.writestr('a', 'a')", nullptr, {"missing.zip"}, 9,
     "punzip: cannot open 'missing.zip': No such file or directory"},
    {"NotAnArchive", nullptr, nullptr, {"ARCHIVE"}, 3, "case.zip"},
    {"NothingMatched", "z.writestr('a', 'a')", nullptr, {"ARCHIVE", "b*"}, 11,
     "caution: filename not matched: b*"},
    {"BadCrc", "z.writestr('a', 'abc', compress_type=zipfile.ZIP_STORED)", "flip('a')",
     {"ARCHIVE"}, 39, "  a: "},
    {"BadData", "z.writestr('a', 'abc' * 50)", "break_deflate('a')", {"ARCHIVE"}, 2, "  a: "},
    {"UnsupportedMethod", "z.writestr('a', 'abc', compress_type=zipfile.ZIP_STORED)",
     "set_method('a', 7)", {"ARCHIVE"}, 42, "  a: "},
    {"CreateFailed", "z.writestr('blocker/x.txt', 'x')", nullptr, {"-o", "ARCHIVE"}, 28,
     "  blocker/x.txt: "},
    {"DestinationIsAFile", "z.writestr('a', 'a')", nullptr, {"-d", "blocker", "ARCHIVE"}, 28,
     "punzip: cannot open or make the destination 'blocker': Not a directory\n"},
    {"ExcludeLeavesOutEverything", "z.writestr('a', 'a')", nullptr, {"ARCHIVE", "a", "-x", "a"},
     11, "-x leaves out every member that the patterns select"},
    {"WrongPassword", "z.writestr('a', 'a')", nullptr, {"-P", "not it", kFixture.c_str()}, 44,
     "password"},
    {"EncryptedWithoutPassword", "z.writestr('a', 'a')", nullptr, {kFixture.c_str()}, 41,
     "encrypted"},
    {"UnknownOption", "z.writestr('a', 'a')", nullptr, {"-Y", "ARCHIVE"}, 10,
     "punzip: unknown option: -Y\nTry 'punzip --help' for help.\n"},
    {"ModesTogether", "z.writestr('a', 'a')", nullptr, {"-l", "-t", "ARCHIVE"}, 10,
     "only one of"},
    {"ValueMissing", "z.writestr('a', 'a')", nullptr, {"ARCHIVE", "-d"}, 10,
     "option -d needs a value"},
    {"ThreadsOutOfRange", "z.writestr('a', 'a')", nullptr, {"-T", "0", "ARCHIVE"}, 10,
     "-T needs a number"},
    {"ArchiveNotGiven", "z.writestr('a', 'a')", nullptr, {"-o"}, 10, "no archive given"},
    {"ExcludeWithoutPattern", "z.writestr('a', 'a')", nullptr, {"ARCHIVE", "-x"}, 10,
     "-x needs a pattern"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExitStatus, ::testing::ValuesIn(kStatuses),
                         [](const ::testing::TestParamInfo<StatusCase> &param) {
                             // The label ends the full test name, as in
                             // Cases/ExitStatus.IsTheLibrarysResult/BadCrc, which lets a filter
                             // run a single row.
                             return std::string(param.param.label);
                         });

TEST_F(CommandTest, ArchiveNameWithoutZipIsFound) {
    archive("names.zip", "z.writestr('a.txt', 'a')");
    cli_test::Invocation call;
    call.args = {"names", "-d", "work"};
    // The run starts in the parent directory, so both "names" and "-d work" are relative to it,
    // and contents() then finds the file in the work directory.
    call.cwd = dir.path();
    Result r = cli_test::run(call);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents("a.txt"), "a");
    call.args = {"other"};
    Result missing = cli_test::run(call);
    EXPECT_EQ(missing.status, 9);
    EXPECT_NE(missing.err.find("'other'"), std::string::npos) << missing.err;
    // When neither spelling exists, the message has to name both, so the user sees which files
    // were tried.
    EXPECT_NE(missing.err.find("'other.zip'"), std::string::npos) << missing.err;
}

TEST_F(CommandTest, StandardInputIsReadAsItComes) {
    const std::string zip = archive("in.zip", "z.writestr('docs/a.txt', 'from a pipe')\n"
                                               "z.writestr('b.txt', 'b')\n");
    const std::string bytes = cli_test::slurp(zip);
    Result r = punzip({"-", "docs/*"}, &bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents("docs/a.txt"), "from a pipe");
    EXPECT_FALSE(exists("b.txt"));
    // The same bytes are fed in again from the start. Without a pattern both members are listed,
    // in archive order.
    Result listed = punzip({"-1", "-"}, &bytes);
    EXPECT_EQ(listed.out, "docs/a.txt\nb.txt\n");
    const std::string junk = "not a zip archive at all";
    Result bad = punzip({"-"}, &junk);
    EXPECT_EQ(bad.status, 3) << bad.err;
    EXPECT_NE(bad.err.find("standard input"), std::string::npos) << bad.err;
}

TEST_F(CommandTest, ModesApplyAndSetIdBitsOnlyWithK) {
    const std::string zip = archive(
        "modes.zip",
        "for name, mode in [('run.sh', 0o100755), ('setuid', 0o104755), ('private', 0o100600)]:\n"
        "    add_unix(z, name, mode, 'data of ' + name)\n"
        "add_unix(z, 'link', 0o120777, 'run.sh')\n");
    // umask() can only be read by setting it, so a value is put in and the old one restored at
    // once.
    const mode_t mask = ::umask(0022);
    ::umask(mask);
    // lstat reports a link itself, not its target. A missing file gives 0, which fails the checks
    // that follow.
    const auto modeOf = [&](const std::string &name) {
        struct stat st;
        return ::lstat(file(name).c_str(), &st) == 0 ? st.st_mode : mode_t(0);
    };
    Result r = punzip({zip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeOf("run.sh") & 07777, 0755 & ~mask);
    // The archive records 04755; without -K the set-user-ID bit must be gone. Under a umask of 022
    // the result is 0755, under 077 it is 0700.
    EXPECT_EQ(modeOf("setuid") & 07777, 0755 & ~mask);
    EXPECT_EQ(modeOf("private") & 07777, 0600 & ~mask);
    ASSERT_TRUE(S_ISLNK(modeOf("link")));
    // readlink writes no terminating NUL, so the zeroed buffer and the size less one keep the
    // string terminated.
    char target[64] = {};
    EXPECT_EQ(::readlink(file("link").c_str(), target, sizeof target - 1), 6);
    EXPECT_STREQ(target, "run.sh");

    // The file exists from the first run, so -o is needed to replace it without a question. The
    // pattern limits the run to that member.
    Result kept = punzip({"-o", "-K", zip, "setuid"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(modeOf("setuid") & 07777, 04755 & ~mask);
}

TEST_F(CommandTest, TextModeConvertsOnlyMembersMarkedAsText) {
    const std::string zip = archive("text.zip",
                                    "t = zipfile.ZipInfo('notes.txt')\n"
                                    "t.internal_attr = 1\n"
                                    "z.writestr(t, 'one\\r\\ntwo\\r\\n')\n"
                                    "z.writestr('data.bin', 'one\\r\\ntwo\\r\\n')\n");
    Result plain = punzip({zip});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(contents("notes.txt"), "one\r\ntwo\r\n");
    // notes.txt has bit 0 of its internal attributes set, the ZIP mark for text, and shrinks from
    // 10 bytes to 8. data.bin has the same content without the mark and must stay as it is.
    Result text = punzip({"-o", "-a", zip});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(contents("notes.txt"), "one\ntwo\n");
    EXPECT_EQ(contents("data.bin"), "one\r\ntwo\r\n");
}

TEST_F(CommandTest, ThreadsGiveTheSameFiles) {
    const std::string zip = archive("many.zip",
                                    "import random\n"
                                    "rng = random.Random(7)\n"
                                    "for i in range(60):\n"
                                    "    size = rng.choice([0, 10, 5000, 200000])\n"
                                    "    z.writestr('d%d/f%02d.bin' % (i % 4, i),\n"
                                    "               bytes(rng.getrandbits(3) for _ in range(size)))\n");
    Result one = punzip({"-T", "1", "-d", "one", zip});
    // The thread count is attached here and a separate argument above, so both spellings are
    // covered.
    Result four = punzip({"-T4", "-d", "four", zip});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    const std::vector<std::string> names = cli_test::tree(file("one"));
    // 60 files plus the directories d0 to d3, which tree() lists with a trailing '/'.
    EXPECT_EQ(names.size(), 64u);
    EXPECT_EQ(cli_test::tree(file("four")), names);
    for (const std::string &n : names)
        if (n.back() != '/') {
            EXPECT_EQ(contents("four/" + n), contents("one/" + n)) << n;
        }
    // The summary of a successful run goes to standard output; with failures it goes to standard
    // error, as the first test checks.
    EXPECT_NE(one.out.find("60 members extracted"), std::string::npos) << one.out;
}

}  // namespace
