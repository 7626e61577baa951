// `punzip -` on a real pipe: each common writer's archive sent straight into the command
// (Python's zipfile writing into the pipe, so with data descriptors; bsdtar writing to its
// standard output; a jar made by Java's jar tool, then sent by cat), the extracted tree
// compared with the files that went in; and the command's resident memory, measured by the
// test, for an archive of more than a GiB that never touches the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli_harness.h"
#include "support/test_support.h"

namespace {

using cli_test::CommandTest;
using test_support::ScratchDir;

bool onPath(const std::string &tool) {
    const std::string command = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Python that defines `punzip` (the command's path), `root` (a scratch directory) and
// `same(a, b)`, which fails unless the trees at a and b hold the same files and bytes.
std::string prelude(const ScratchDir &dir) {
    return std::string("import filecmp, os, subprocess, sys, zipfile, io, resource\n") +
           "punzip = '" + PUNZIP_CLI_PATH + "'\n"
           "root = '" + dir.path() + "'\n"
           "def files(top):\n"
           "    out = set()\n"
           "    for base, dirs, names in os.walk(top):\n"
           "        for n in names: out.add(os.path.relpath(os.path.join(base, n), top))\n"
           "    return out\n"
           "def same(a, b):\n"
           "    assert files(a) <= files(b), (files(a) - files(b))\n"
           "    for name in files(a):\n"
           "        assert filecmp.cmp(os.path.join(a, name), os.path.join(b, name), shallow=False), name\n"
           "os.makedirs(root + '/tree/sub', exist_ok=True)\n"
           "open(root + '/tree/text.txt', 'w').write(''.join('line %d\\n' % i for i in range(50000)))\n"
           "open(root + '/tree/sub/noise.bin', 'wb').write(os.urandom(300000))\n"
           "open(root + '/tree/sub/empty', 'wb').close()\n"
           "open(root + '/tree/looks.bin', 'wb').write(b'PK\\x07\\x08' + bytes(12) + b'PK\\x03\\x04' * 4)\n";
}

TEST(StreamPipe, EveryWritersArchiveExtractsFromAPipe) {
    ScratchDir dir;
    std::string script = prelude(dir);
    // Python's zipfile writing into the command's standard input.
    script +=
        "p = subprocess.Popen([punzip, '-q', '-d', root + '/py', '-'], stdin=subprocess.PIPE)\n"
        "with zipfile.ZipFile(p.stdin, 'w') as z:\n"
        "    for name in sorted(files(root + '/tree')):\n"
        "        method = zipfile.ZIP_STORED if name.endswith('.bin') else zipfile.ZIP_DEFLATED\n"
        "        z.write(root + '/tree/' + name, name, compress_type=method)\n"
        "p.stdin.close()\n"
        "assert p.wait() == 0\n"
        "same(root + '/tree', root + '/py')\n";
    if (onPath("bsdtar")) {
        for (const char *method : {"deflate", "store"}) {
            script += std::string("out = root + '/bsdtar-") + method + "'\n" +
                      "w = subprocess.Popen(['bsdtar', '-cf', '-', '--format', 'zip', '--options',"
                      " 'zip:compression=" + method + "', '-C', root + '/tree', '.'], stdout=subprocess.PIPE)\n"
                      "r = subprocess.run([punzip, '-q', '-d', out, '-'], stdin=w.stdout)\n"
                      "assert w.wait() == 0 and r.returncode == 0\n"
                      "same(root + '/tree', out)\n";
        }
    } else {
        std::printf("note: bsdtar is not installed; its archives are not tried\n");
    }
    if (onPath("jar")) {
        script +=
            "subprocess.check_call(['jar', 'cf', root + '/t.jar', '-C', root + '/tree', '.'])\n"
            "cat = subprocess.Popen(['cat', root + '/t.jar'], stdout=subprocess.PIPE)\n"
            "r = subprocess.run([punzip, '-q', '-d', root + '/jar', '-'], stdin=cat.stdout)\n"
            "assert cat.wait() == 0 and r.returncode == 0\n"
            "same(root + '/tree', root + '/jar')\n";
    } else {
        std::printf("note: jar is not installed; its archives are not tried\n");
    }
    if (!onPath("go")) std::printf("note: Go is not installed; its archive/zip is not tried\n");
    test_support::runPython(script);
}

// An archive of 1.1 GiB written by Python's zipfile straight into the pipe (a deflated member
// of 400 MiB, a stored one of 700 MiB found by its descriptor), tested by the command: its
// peak resident memory stays under 16 MB. The peak is the kernel's high-water mark of the
// command's own image (VmHWM), read while it runs: its rusage would also count the pages of
// the process it was forked from.
// Under the sanitizers (whose shadow memory the command then carries) the bound is 64 MB:
// still far below the archive, which is what a whole-archive buffer would take.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kPeakBoundMb = 64;
#else
constexpr int kPeakBoundMb = 16;
#endif

TEST(StreamPipe, ALargeArchiveFromAPipeTakesLittleMemory) {
    ScratchDir dir;
    std::string script = prelude(dir) + "bound = " + std::to_string(kPeakBoundMb) + "\n";
    script +=
        "import threading, time\n"
        "p = subprocess.Popen([punzip, '-t', '-'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)\n"
        "peaks = []\n"
        "def watch():\n"
        "    while p.poll() is None:\n"
        "        try:\n"
        "            if open('/proc/%d/cmdline' % p.pid, 'rb').read().split(b'\\0')[0] == punzip.encode():\n"
        "                for line in open('/proc/%d/status' % p.pid):\n"
        "                    if line.startswith('VmHWM:'): peaks.append(int(line.split()[1]) * 1024)\n"
        "        except OSError:\n"
        "            pass\n"
        "        time.sleep(0.005)\n"
        "watcher = threading.Thread(target=watch)\n"
        "watcher.start()\n"
        "with zipfile.ZipFile(p.stdin, 'w') as z:\n"
        "    info = zipfile.ZipInfo('big.txt')\n"
        "    info.compress_type = zipfile.ZIP_DEFLATED\n"
        "    with z.open(info, 'w', force_zip64=True) as m:\n"
        "        piece = (b'all work and no play ' * 50000)[:1 << 20]\n"
        "        for _ in range(400): m.write(piece)\n"
        "    info = zipfile.ZipInfo('raw.bin')\n"
        "    with z.open(info, 'w', force_zip64=True) as m:\n"
        "        block = os.urandom(1 << 16) + bytes(1 << 16)\n"
        "        for _ in range(700 * 8): m.write(block)\n"
        "p.stdin.close()\n"
        "out = p.stdout.read()\n"
        "assert p.wait() == 0, out\n"
        "watcher.join()\n"
        "assert b'2 members tested OK' in out, out\n"
        "assert len(peaks) >= 3, peaks\n"
        "print('punzip -t - of 1.1 GiB: peak resident memory %.1f MB' % (max(peaks) / 1e6))\n"
        "assert max(peaks) < bound * 1000 * 1000, max(peaks)\n";
    test_support::runPython(script);
}


// What the command says of a stream that the directory contradicts, that is cut inside a
// member, or that ends before its directory.
TEST_F(CommandTest, AStreamsTroublesAreNamed) {
    const std::string zip = archive("s.zip", "z.writestr('a.txt', 'first')\n"
                                             "z.writestr('b.txt', 'second' * 1000)\n"
                                             "z.writestr('c.txt', 'third')\n");
    const std::string bytes = cli_test::slurp(zip);
    std::string renamed = bytes;
    renamed[renamed.find("c.txt")] = 'x';  // the local header says x.txt, the directory c.txt
    cli_test::Result r = punzip({"-"}, &renamed);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("x.txt: the central directory names it 'c.txt'; its file was removed"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists("x.txt"));
    // The member whose file was removed is not counted among those extracted.
    EXPECT_NE(r.err.find("punzip: standard input: 2 members extracted, 1 failed:"), std::string::npos)
        << r.err;
    EXPECT_EQ(contents("b.txt"), [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) s += "second";
        return s;
    }());

    const std::string cut = bytes.substr(0, bytes.find("b.txt") + 20);
    cli_test::Result c = punzip({"-t", "-"}, &cut);
    EXPECT_EQ(c.status, 51) << c.err;
    EXPECT_NE(c.err.find("b.txt: the archive ends inside it"), std::string::npos) << c.err;

    const std::string noDirectory = bytes.substr(0, bytes.find("PK\x01\x02"));
    cli_test::Result d = punzip({"-t", "-"}, &noDirectory);
    EXPECT_EQ(d.status, 3) << d.err;
    EXPECT_NE(d.out.find("3 members tested OK"), std::string::npos) << d.out;
    EXPECT_NE(d.err.find("'standard input': the archive ends without a central directory"),
              std::string::npos)
        << d.err;
}

// A stream's members get what only the central directory records when it arrives, by the
// rules of a run over the directory: the tree from the pipe is the tree from the file (modes
// of files and directories, a link made, a dangerous link kept as a file with the warning, a
// member under a link's path never written through it).
TEST_F(CommandTest, AStreamGetsTheDirectorysModesAndLinks) {
    const std::string zip = archive("m.zip",
                                    "add_unix(z, 'run.sh', 0o100750, '#!/bin/sh\\n')\n"
                                    "add_unix(z, 'data/', 0o40700, '')\n"
                                    "add_unix(z, 'data/x.txt', 0o100600, 'x')\n"
                                    "add_unix(z, 'link', 0o120777, 'data/x.txt')\n"
                                    "add_unix(z, 'escape', 0o120777, '../../etc/passwd')\n"
                                    "add_unix(z, 'dirlink', 0o120777, 'data')\n"
                                    "add_unix(z, 'dirlink/y.txt', 0o100644, 'through')\n");
    const std::string bytes = cli_test::slurp(zip);
    cli_test::Result fromFile = punzip({"-d", "file", zip});
    cli_test::Result fromPipe = punzip({"-d", "pipe", "-"}, &bytes);
    EXPECT_NE(fromPipe.status, 0);  // dirlink/y.txt lies behind a link
    EXPECT_EQ(fromPipe.status, fromFile.status) << fromFile.err << fromPipe.err;
    EXPECT_NE(fromPipe.err.find("escape: dangerous link to '../../etc/passwd' written as a file"),
              std::string::npos)
        << fromPipe.err;
    EXPECT_NE(fromPipe.err.find("dirlink/y.txt"), std::string::npos) << fromPipe.err;
    EXPECT_FALSE(exists("pipe/data/y.txt"));
    const auto facts = [&](const std::string &path) {
        struct stat st {};
        if (lstat(file(path).c_str(), &st) != 0) return std::string("missing");
        std::string shown = std::to_string(st.st_mode & 0170777);
        if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            const ssize_t n = readlink(file(path).c_str(), target, sizeof target - 1);
            shown += " -> " + std::string(target, n > 0 ? size_t(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            shown += " " + contents(path);
        }
        return shown;
    };
    for (const char *name : {"run.sh", "data", "data/x.txt", "link", "escape", "dirlink"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(facts(std::string("pipe/") + name), facts(std::string("file/") + name));
    }
    EXPECT_EQ(facts("pipe/link"), std::to_string(0120777) + " -> data/x.txt");
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(facts("pipe/run.sh"), std::to_string(0100750 & ~mask) + " #!/bin/sh\n");
    EXPECT_EQ(facts("pipe/data"), std::to_string(040700 & ~mask));
}

// An encrypted archive (7-Zip's traditional encryption) through the pipe: -P's password opens
// its members as they come; without one, each is named with the reason.
TEST_F(CommandTest, DecryptsAStreamWithThePassword) {
    if (!onPath("7zz")) GTEST_SKIP() << "no 7zz";
    test_support::writeFile(dir.file("a.txt"), std::string(3000, 'a'));
    test_support::writeFile(dir.file("b.txt"), std::string("bee"));
    const std::string make = "cd '" + dir.path() +
                             "' && 7zz a -tzip -mem=ZipCrypto -pS3cret enc.zip a.txt b.txt >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string bytes = cli_test::slurp(dir.file("enc.zip"));
    cli_test::Result opened = punzip({"-P", "S3cret", "-"}, &bytes);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(contents("a.txt"), std::string(3000, 'a'));
    EXPECT_EQ(contents("b.txt"), "bee");
    cli_test::Result refused = punzip({"-t", "-"}, &bytes);
    EXPECT_EQ(refused.status, 41) << refused.err;
    EXPECT_NE(refused.err.find("a.txt: encrypted, password required"), std::string::npos)
        << refused.err;
}

// -p and -c of standard input, read as it comes: the selected members' bytes as each is
// checked, -c with its line before each; a stream without its directory says so.
TEST_F(CommandTest, PipesMembersOfStandardInputAsTheyCome) {
    const std::string zip = archive("p.zip", "z.writestr('a.txt', 'first\\r\\nline\\r\\n')\n"
                                             "z.writestr('dir/', '')\n"
                                             "z.writestr('b.txt', 'second' * 1000)\n");
    const std::string bytes = cli_test::slurp(zip);
    cli_test::Result raw = punzip({"-p", "-", "a.txt"}, &bytes);
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, "first\r\nline\r\n");
    cli_test::Result named = punzip({"-c", "-"}, &bytes);
    EXPECT_EQ(named.status, 0) << named.err;
    std::string second;
    for (int i = 0; i < 1000; ++i) second += "second";
    EXPECT_EQ(named.out, "Archive:  standard input\n"
                         "  inflating: a.txt\nfirst\r\nline\r\n"
                         "  inflating: b.txt\n" + second);
    cli_test::Result none = punzip({"-p", "-", "nothing*"}, &bytes);
    EXPECT_EQ(none.status, 11) << none.err;
    EXPECT_EQ(none.out, "");

    const std::string cut = bytes.substr(0, bytes.find("PK\x01\x02"));
    cli_test::Result c = punzip({"-p", "-"}, &cut);
    EXPECT_EQ(c.status, 3);
    EXPECT_EQ(c.out, "first\r\nline\r\n" + second);
    EXPECT_NE(c.err.find("'standard input': the archive ends without a central directory"),
              std::string::npos)
        << c.err;
}

// The listings of standard input, read as it comes through to the central directory: the
// table, the names, the comment; a stream that ends before its directory says so.
TEST_F(CommandTest, ListsStandardInputFromItsDirectory) {
    const std::string zip = archive("l.zip", "z.writestr('a.txt', 'first')\n"
                                             "z.writestr('sub/b.txt', 'second' * 1000)\n"
                                             "z.comment = b'said at the end'\n");
    const std::string bytes = cli_test::slurp(zip);
    cli_test::Result list = punzip({"-l", "-"}, &bytes);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("sub/b.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("6005"), std::string::npos) << list.out;  // the two sizes' sum
    EXPECT_NE(list.out.find("2 files"), std::string::npos) << list.out;
    cli_test::Result names = punzip({"-1", "-"}, &bytes);
    EXPECT_EQ(names.out, "a.txt\nsub/b.txt\n") << names.err;
    cli_test::Result comment = punzip({"-z", "-"}, &bytes);
    EXPECT_NE(comment.out.find("said at the end"), std::string::npos) << comment.err;

    const std::string cut = bytes.substr(0, bytes.find("PK\x01\x02"));
    cli_test::Result c = punzip({"-l", "-"}, &cut);
    EXPECT_EQ(c.status, 3) << c.err;
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "punzip: 'standard input': the archive ends without a central directory; "
                     "nothing to list\n");
}

}  // namespace
