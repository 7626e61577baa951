// Extraction on worker threads against extraction on one: for each archive and setting below,
// a run with one thread and a run with eight must report the same events in the same order
// (begin, every progress point, end with its result and text), the same summary and result,
// and leave the same tree behind: the same files with the same bytes and modes, the same
// links, the same directories (none made for members that a stop, a policy or an answer kept
// from being written) and no temporary file.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

// What a tree holds: path -> "file <mode> <bytes>", "link <target>" or "dir <mode>".
std::map<std::string, std::string> snapshot(const std::string &root, const std::string &prefix = "") {
    // Keys are relative to the root, so trees under different destinations compare equal. A
    // directory that cannot be opened adds nothing below its own entry, and a missing root gives
    // an empty map.
    std::map<std::string, std::string> out;
    DIR *d = opendir((root + "/" + prefix).c_str());
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        const std::string full = root + "/" + rel;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The slash at the end tells a directory from a file of the same name. Modes are
            // written in decimal: 0755 appears as "dir 493".
            out[rel + "/"] = "dir " + std::to_string(st.st_mode & 07777);
            const auto below = snapshot(root, rel);
            out.insert(below.begin(), below.end());
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink does not end the target with a NUL, so the string is built from the length
            // it returns; a failure, -1, gives an empty target.
            const ssize_t n = readlink(full.c_str(), target, sizeof target);
            out[rel] = "link " + std::string(target, n > 0 ? size_t(n) : 0);
        } else {
            const std::vector<uint8_t> bytes = test_support::readFile(full);
            // Built from the whole range of bytes, so NULs in the contents are kept and compared
            // too.
            out[rel] = "file " + std::to_string(st.st_mode & 07777) + " " +
                       std::string(bytes.begin(), bytes.end());
        }
    }
    closedir(d);
    return out;
}

// A run's events and answers.
struct Recorder {
    // Events and questions go into one list, so comparing two logs also compares where among the
    // events each question came.
    std::vector<std::string> log;
    // Used from the front, one for each question. Each PZ_ANSWER_RENAME also takes one entry of
    // renames, so there must be at least as many names as rename answers.
    std::deque<pz_answer> answers;
    std::deque<std::string> renames;
    int cancelAtProgress = -1;  // return "stop" at this progress event (counted from 0)
    int progressSeen = 0;

    static int progress(const pz_event_info *info, void *user) {
        auto &self = *static_cast<Recorder *>(user);
        const std::string path = info->path;
        switch (info->event) {
        case PZ_EVENT_BEGIN: self.log.push_back("begin " + path); break;
        case PZ_EVENT_PROGRESS:
            self.log.push_back("progress " + path + " " + std::to_string(info->done) + "/" +
                               std::to_string(info->total));
            // The event is logged before the stop is returned, and begin and end events are not
            // counted. With cancelAtProgress at 20 the 21st progress event stops the run; the
            // default of -1 matches none, as the count starts at 0.
            if (self.progressSeen++ == self.cancelAtProgress) return 1;
            break;
        case PZ_EVENT_END:
            self.log.push_back("end " + path + " " + std::to_string(info->result) + " " +
                               (info->error != nullptr ? info->error : ""));
            break;
        default: break;
        }
        return 0;
    }
    static pz_answer ask(const pz_entry *, const char *path, char *rename_to, size_t capacity,
                         void *user) {
        auto &self = *static_cast<Recorder *>(user);
        self.log.push_back(std::string("ask ") + path);
        // Once the answers are used up, or when a case gives none, the answer is no.
        if (self.answers.empty()) return PZ_ANSWER_NO;
        const pz_answer a = self.answers.front();
        self.answers.pop_front();
        if (a == PZ_ANSWER_RENAME) {
            // snprintf cuts the name to the buffer's capacity and ends it with a NUL.
            snprintf(rename_to, capacity, "%s", self.renames.front().c_str());
            self.renames.pop_front();
        }
        return a;
    }
};

struct Case {
    const char *name;
    // Python lines that add members through add(name, data, mode=0o644, link=False,
    // text=False, method=ZIP_DEFLATED); `bad(name)` then spoils a member's recorded CRC.
    const char *members;
    // Both functions may be null, and runOnce then leaves them out. This one runs on the
    // destination just made, before the archive is opened, and puts in place what the run is to
    // find there.
    std::function<void(const std::string &destination)> prepare;
    // Runs after runOnce has set its defaults, so it can change the overwrite policy and add or
    // clear flags, and can give the recorder its answers. The thread count is set after it.
    std::function<void(pz_extract_options &, Recorder &)> configure;
};

// The first part of the script, to be followed by a case's lines, the path and kWriteArchive.
// add() and bad() just collect; nothing is written yet. The fixed seed gives the same noise in
// each run of the test. text(n) repeats a 14-byte line and cuts it: text(20) takes two lines, 28
// bytes, and keeps 20.
const char kAddMembers[] =
    "import zipfile, random, struct\n"
    "random.seed(7)\n"
    "def noise(n): return bytes(random.getrandbits(8) for _ in range(n))\n"
    "def text(n): return (b'line of text\\r\\n' * (n // 14 + 1))[:n]\n"
    "members = []\n"
    "def add(name, data, mode=0o644, link=False, text=False, method=zipfile.ZIP_DEFLATED):\n"
    "  members.append((name, data, mode, link, text, method))\n"
    "spoiled = set()\n"
    "def bad(name): spoiled.add(name)\n";

// Needs path, members and spoiled to be set by the lines before it. The CRC of a spoiled member is
// changed in the central directory alone: the loop goes from one record's signature to the next,
// reads the name length at offset 28 and the name at 46, and flips the lowest bit of the CRC at
// 16, so that it surely differs. A name that is not found makes index() raise an error. The type
// bits come from the name's last slash or the link argument.
const char kWriteArchive[] =
    "with zipfile.ZipFile(path, 'w') as z:\n"
    "  for name, data, mode, link, istext, method in members:\n"
    "    i = zipfile.ZipInfo(name, (2022, 3, 4, 5, 6, 8))\n"
    "    i.create_system = 3\n"
    "    kind = 0o040000 if name.endswith('/') else (0o120000 if link else 0o100000)\n"
    "    i.external_attr = (kind | mode) << 16\n"
    "    i.internal_attr = 1 if istext else 0\n"
    "    i.compress_type = method\n"
    "    z.writestr(i, data)\n"
    "data = bytearray(open(path, 'rb').read())\n"
    "for name in spoiled:\n"
    "  at = data.index(b'PK\\x01\\x02')\n"
    "  while True:\n"
    "    n = struct.unpack_from('<H', data, at + 28)[0]\n"
    "    if data[at + 46:at + 46 + n] == name.encode(): break\n"
    "    at = data.index(b'PK\\x01\\x02', at + 4)\n"
    "  struct.pack_into('<I', data, at + 16, struct.unpack_from('<I', data, at + 16)[0] ^ 1)\n"
    "open(path, 'wb').write(data)\n";

// Many members spread over directories that do not exist yet, a few large enough to report
// progress on the way.
const char kSpread[] =
    "for k in range(240):\n"
    "  size = 150000 if k % 60 == 7 else k * 37\n"
    "  add('d%02d/s%d/f%03d.dat' % (k % 23, k % 4, k), noise(size) if k % 3 else text(size))\n";

struct RunResult {
    int result = PZ_OK;
    // The first field takes the structure's size; the others start at zero.
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    std::vector<std::string> log;
    std::map<std::string, std::string> tree;
};

// Makes one complete run in a destination of its own: prepares it, extracts, then records the tree
// once pz_extract has returned. The recorder and the opened archive are new for each call, so
// nothing of the first run carries over to the second.
RunResult runOnce(const std::string &archive, const std::string &destination, const Case &c,
                  unsigned threads) {
    // Comes before prepare, which makes its files and directories below it.
    test_support::makeDirectory(destination);
    if (c.prepare) c.prepare(destination);
    Recorder recorder;
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = destination.c_str();
    o.progress = Recorder::progress;
    o.ask = Recorder::ask;
    o.user = &recorder;
    // A default that asks no questions; cases that need another policy replace it in configure.
    o.overwrite = PZ_OVERWRITE_ALWAYS;
    if (c.configure) c.configure(o, recorder);
    // Set after configure, so that no case can alter the one setting in which the two runs differ.
    o.threads = threads;
    pz::Archive zip(archive);
    RunResult r;
    r.result = pz_extract(zip.get(), &o, &r.summary);
    r.log = recorder.log;
    r.tree = snapshot(destination);
    return r;
}

// GoogleTest finds this by the argument's type and prints the case's name in its messages; without
// it the structure would be shown as raw bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class ParallelExtraction : public ::testing::TestWithParam<Case> {};

TEST_P(ParallelExtraction, EightThreadsLeaveWhatOneLeaves) {
    const Case &c = GetParam();
    ScratchDir dir;
    // The order matters: the case's lines call functions defined in the first part, and the last
    // part opens path and writes the members collected.
    test_support::runPython(std::string(kAddMembers) + c.members + "path = '" + dir.file("a.zip") +
                            "'\n" + kWriteArchive);
    // Both runs read the same archive but write to different directories, so the logs can agree
    // only if the reported paths leave the destination out.
    const RunResult one = runOnce(dir.file("a.zip"), dir.file("one"), c, 1);
    const RunResult eight = runOnce(dir.file("a.zip"), dir.file("eight"), c, 8);
    EXPECT_EQ(one.result, eight.result);
    EXPECT_EQ(one.summary.selected, eight.summary.selected);
    EXPECT_EQ(one.summary.extracted, eight.summary.extracted);
    EXPECT_EQ(one.summary.skipped, eight.summary.skipped);
    EXPECT_EQ(one.summary.failed, eight.summary.failed);
    EXPECT_EQ(one.log, eight.log);
    EXPECT_EQ(one.tree, eight.tree);
    // Equal trees could both hold a temporary file left behind, so the names are checked on their
    // own.
    for (const auto &[path, what] : eight.tree) EXPECT_EQ(path.find(".pz-"), std::string::npos) << path;
}

// Several cases share kSpread. In it k = 7, 67, 127 and 187 give members of 150000 bytes, while
// the others stay at or below 239 * 37 = 8843. A member's place follows from k: 30 gives
// d07/s2/f030.dat, since 30 % 23 is 7 and 30 % 4 is 2. The prepare functions below rely on these
// paths.
const Case kCases[] = {
    {"ManyMembersInNewDirectories", kSpread, nullptr, nullptr},
    {"AFailureStopsTheRunAndLeavesNoDirectoryForLaterMembers",
     "add('first.txt', b'first')\n"
     "for k in range(30): add('early/e%02d.txt' % k, noise(k * 50))\n"
     "add('early/broken.dat', noise(9000)); bad('early/broken.dat')\n"
     "for k in range(60): add('late%02d/deep/l%02d.txt' % (k % 9, k), noise(k * 70))\n",
     nullptr,
     [](pz_extract_options &o, Recorder &) { o.flags &= ~uint32_t(PZ_EXTRACT_KEEP_GOING); }},
    {"AFailureWithKeepGoingGoesOn",
     "for k in range(50): add('x%02d/m%02d.txt' % (k % 6, k), noise(k * 90))\n"
     "bad('x03/m09.txt'); bad('x01/m31.txt')\n",
     nullptr, [](pz_extract_options &o, Recorder &) { o.flags |= PZ_EXTRACT_KEEP_GOING; }},
    {"FreshenMakesNoDirectoryForMissingFiles", kSpread,
     [](const std::string &d) {
         // k = 5, 97 and 189 all fall in d05/s1. The directory is there for the three of them, but
         // f005.dat is the one file that exists beforehand.
         test_support::makeDirectory(d + "/d05");
         test_support::makeDirectory(d + "/d05/s1");
         test_support::writeFile(d + "/d05/s1/f005.dat", std::string("old"));
     },
     [](pz_extract_options &o, Recorder &) { o.overwrite = PZ_OVERWRITE_FRESHEN; }},
    {"AlwaysReplacesWhatIsThere", kSpread,
     [](const std::string &d) {
         // Old files at a third of the members' paths (their directories made too), and a
         // link where one member goes: each replaced whole, the link itself and not its target.
         for (int k = 0; k < 240; k += 3) {
             // The number is padded by hand to match the script's %02d. Directories come up more
             // than once, d00 at both k = 0 and k = 69, so makeDirectory has to accept one that is
             // already there.
             const std::string top = d + "/d" + (k % 23 < 10 ? "0" : "") + std::to_string(k % 23);
             const std::string dir = top + "/s" + std::to_string(k % 4);
             char name[16];
             snprintf(name, sizeof name, "f%03d.dat", k);
             test_support::makeDirectory(top);
             test_support::makeDirectory(dir);
             // The link is d07/s2/f030.dat, and no member puts an f000.dat in that directory, so
             // its target does not exist. Writing through the link would create a file f000.dat
             // there.
             if (k == 30)
                 ASSERT_EQ(::symlink("f000.dat", (dir + "/" + name).c_str()), 0);
             else
                 test_support::writeFile(dir + "/" + name, std::string("old contents of ") + name);
         }
     },
     nullptr},
    {"NeverKeepsWhatIsThere", kSpread,
     [](const std::string &d) {
         // k = 1, 93 and 185 fall in d01/s1: two of these members meet a file already there, and
         // the third finds its name free.
         test_support::makeDirectory(d + "/d01");
         test_support::makeDirectory(d + "/d01/s1");
         test_support::writeFile(d + "/d01/s1/f001.dat", std::string("kept"));
         test_support::writeFile(d + "/d01/s1/f093.dat", std::string("kept too"));
     },
     [](pz_extract_options &o, Recorder &) { o.overwrite = PZ_OVERWRITE_NEVER; }},
    {"EarlierFilesAndLinksInTheWayOfLaterDirectories",
     "for k in range(20): add('pad/p%02d' % k, noise(k * 40))\n"
     "add('a', b'a file named a')\n"
     "add('a/b.txt', b'under a ' * 100)\n"
     "add('target/t.txt', b'the target')\n"
     "add('l', b'target', mode=0o777, link=True)\n"
     "add('l/x.txt', b'through the link ' * 50)\n"
     "add('e/x.txt', b'in e ' * 200)\n"
     "add('e', b'a file named e')\n"
     "add('A/c.txt', b'capital ' * 100)\n"
     "for k in range(20): add('pad2/q%02d' % k, noise(k * 40))\n",
     nullptr, [](pz_extract_options &o, Recorder &) { o.flags |= PZ_EXTRACT_KEEP_GOING; }},
    {"ACancelAtAProgressPointStopsAtTheSamePlace",
     "for k in range(12): add('big/b%02d.dat' % k, text(300000 + k))\n"
     "for k in range(12): add('after%02d/a.dat' % k, noise(100))\n",
     nullptr, [](pz_extract_options &, Recorder &r) { r.cancelAtProgress = 20; }},
    {"RenameAnswersIntoLaterMembersDirectories",
     "for k in range(30): add('in/f%02d.txt' % k, noise(k * 30))\n"
     "add('later/dir/g.txt', b'g' * 1000)\n"
     "for k in range(30): add('more%02d/h.txt' % k, noise(k * 30))\n",
     [](const std::string &d) {
         // Three of the thirty members of in/ find their file already there, one for each of the
         // answers set below.
         test_support::makeDirectory(d + "/in");
         test_support::writeFile(d + "/in/f03.txt", std::string("there"));
         test_support::writeFile(d + "/in/f04.txt", std::string("there"));
         test_support::writeFile(d + "/in/f05.txt", std::string("there"));
     },
     [](pz_extract_options &o, Recorder &r) {
         // Replaces runOnce's policy of always overwriting, under which the answers would not be
         // used.
         o.overwrite = PZ_OVERWRITE_ASK;
         r.answers = {PZ_ANSWER_RENAME, PZ_ANSWER_RENAME, PZ_ANSWER_NO};
         // Both names get in the way of later members: a file named later/dir stands where
         // later/dir/g.txt needs a directory, and more07/h.txt/x needs a directory where the
         // member more07/h.txt is to be a file.
         r.renames = {"later/dir", "more07/h.txt/x"};
         // Lets the run go on past members that the renamed files block, so the rest is compared
         // too.
         o.flags |= PZ_EXTRACT_KEEP_GOING;
     }},
    {"TextMembersLoseTheirCarriageReturns",
     "for k in range(40): add('t%d/%02d.txt' % (k % 3, k), text(k * 2000 + 1), text=(k % 2 == 0))\n",
     nullptr, [](pz_extract_options &o, Recorder &) { o.flags |= PZ_EXTRACT_TEXT; }},
    {"JunkedPathsWithTheSameNames",
     "for k in range(60): add('dir%02d/same%d.txt' % (k, k % 4), noise(k * 20 + 1))\n", nullptr,
     [](pz_extract_options &o, Recorder &) { o.flags |= PZ_EXTRACT_JUNK_PATHS; }},
    {"EveryMethodPythonWrites",
     "for k in range(40):\n"
     "  m = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA][k % 4]\n"
     "  add('m%d/%02d.dat' % (k % 4, k), text(k * 3001) if k % 2 else noise(k * 1500), method=m)\n"
     "bad('m2/06.dat'); bad('m3/07.dat')\n",
     nullptr, [](pz_extract_options &o, Recorder &) { o.flags |= PZ_EXTRACT_KEEP_GOING; }},
    {"StoredAndEmptyMembersAndDirectoryEntries",
     "add('top/', b'', mode=0o750)\n"
     "for k in range(40): add('top/sub%d/e%02d' % (k % 5, k), b'' if k % 2 else noise(k * 11),"
     " method=zipfile.ZIP_STORED)\n"
     "add('top/sub2/', b'', mode=0o700)\n",
     nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParallelExtraction, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             // The name becomes part of the test's name, so it has to be unique in
                             // the table and made of letters and digits.
                             return std::string(param.param.name);
                         });

// The archives kept as fixtures (old methods, old tools' quirks, traditional encryption with
// the right password and a wrong one): one thread and eight leave the same.
struct Fixture {
    const char *name;
    const char *path;  // below the test data's fixtures/
    // Null where the archive needs no password.
    const char *password;
    // Entries that leave this out get true. It is false for the wrong password, where not even a
    // directory may be left.
    bool writesFiles = true;
};

void PrintTo(const Fixture &f, std::ostream *out) { *out << f.name; }

class ParallelFixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(ParallelFixtures, EightThreadsLeaveWhatOneLeaves) {
    const Fixture &f = GetParam();
    ScratchDir dir;
    // The fixture is put into a Case so that runOnce can be used as it is. The member lines stay
    // empty because runOnce does not read them: the archive already exists. The lambda holds a
    // reference to f, the test's parameter, which outlives both runs.
    const Case c{f.name, "", nullptr, [&f](pz_extract_options &o, Recorder &) {
                     // With one failing member the run still goes through the whole archive, so
                     // the comparison covers the members after it.
                     o.flags |= PZ_EXTRACT_KEEP_GOING;
                     o.password = f.password;
                 }};
    const std::string archive = test_support::dataPath(std::string("fixtures/") + f.path);
    const RunResult one = runOnce(archive, dir.file("one"), c, 1);
    const RunResult eight = runOnce(archive, dir.file("eight"), c, 8);
    EXPECT_EQ(one.result, eight.result);
    EXPECT_EQ(one.summary.extracted, eight.summary.extracted);
    EXPECT_EQ(one.summary.failed, eight.summary.failed);
    EXPECT_EQ(one.log, eight.log);
    EXPECT_EQ(one.tree, eight.tree);
    // Two runs that both wrote nothing would pass the checks above, so this also makes sure that
    // files came out, or that none did with the wrong password.
    EXPECT_EQ(one.tree.empty(), !f.writesFiles);
}

// The same encrypted archive is listed twice, with its password and with a wrong one, so both the
// success and the failure are compared between thread counts.
const Fixture kFixtures[] = {
    {"Implode0", "generated/IMPLODE0.ZIP", nullptr},
    {"Implode2", "generated/IMPLODE2.ZIP", nullptr},
    {"Implode4", "generated/IMPLODE4.ZIP", nullptr},
    {"Implode6", "generated/IMPLODE6.ZIP", nullptr},
    {"Reduce1", "generated/REDUCE1.ZIP", nullptr},
    {"Reduce2", "generated/REDUCE2.ZIP", nullptr},
    {"Reduce3", "generated/REDUCE3.ZIP", nullptr},
    {"Reduce4", "generated/REDUCE4.ZIP", nullptr},
    {"Shrink", "generated/SHRINK.ZIP", nullptr},
    {"EncryptedWithDescriptor", "encrypted/CRYPTZ.ZIP", "open sesame"},
    {"EncryptedStored", "encrypted/CRYPTZ0.ZIP", "open sesame"},
    {"EncryptedWithoutDescriptor", "encrypted/CRYPT7.ZIP", "Tr1cky!Pass"},
    {"EncryptedWithAWrongPassword", "encrypted/CRYPT7.ZIP", "not it", false},
    {"HwReduce", "other/HWREDUCE.ZIP", nullptr},
    {"HwImplode", "other/HWIMPODE.ZIP", nullptr},
    {"HwShrink", "other/HWSHRINK.ZIP", nullptr},
    {"ExampleShrunk", "other/EXAMPLE-S.ZIP", nullptr},
    {"ExampleImploded", "other/EXAMPLE-I.ZIP", nullptr},
    {"ExampleReduced", "other/EXAMPLE-R.ZIP", nullptr},
    {"Imploded", "other/IMPLODE.ZIP", nullptr},
    {"Pkzip110", "legacy/PKZ110.ZIP", nullptr},
    {"Pkzip110Shrunk", "legacy/PKZ110ES.ZIP", nullptr},
    {"Pkzip110Imploded", "legacy/PKZ110EI.ZIP", nullptr},
    {"Pkzip110Best", "legacy/PKZ110EX.ZIP", nullptr},
    {"Pkzip204Normal", "legacy/PKZ204EN.ZIP", nullptr},
    {"Pkzip204Fast", "legacy/PKZ204EF.ZIP", nullptr},
    {"Pkzip204Stored", "legacy/PKZ204E0.ZIP", nullptr},
    {"Pkzip204Best", "legacy/PKZ204EX.ZIP", nullptr},
    {"Pkzip204Super", "legacy/PKZ204ES.ZIP", nullptr},
    {"Pkzip080B", "legacy/PKZ80B4.ZIP", nullptr},
    {"Pkzip080A", "legacy/PKZ80A1.ZIP", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, ParallelFixtures, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture> &param) {
                             return std::string(param.param.name);
                         });

// The workers of a run take none of the program's signals: with the calling thread holding a
// signal back, a signal sent to the process waits for it rather than running its handler on
// a worker, in the middle of the library's work.
std::atomic<bool> handledElsewhere{false};
// Atomic because the handler may run on one thread while the callback reads the count on another.
std::atomic<int> handled{0};
// Set before the run starts, since the handler compares the thread it runs on with this one.
pthread_t callingThread;

// Does no more than compare thread ids and set atomics, as it can interrupt its thread at any
// point.
void onSignal(int) {
    if (!pthread_equal(pthread_self(), callingThread)) handledElsewhere = true;
    ++handled;
}

TEST(ParallelSignals, WorkersLeaveTheProgramsSignalsToItsOwnThreads) {
    ScratchDir dir;
    test_support::runPython(std::string(kAddMembers) + kSpread + "path = '" + dir.file("a.zip") +
                            "'\n" + kWriteArchive);
    struct sigaction action = {}, old = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Installed before a signal is sent: the default action of SIGUSR1 would end the process.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    callingThread = pthread_self();
    handled = 0;
    handledElsewhere = false;

    pz_extract_options o{};
    o.struct_size = sizeof o;
    const std::string out = dir.file("out");
    o.destination = out.c_str();
    o.threads = 4;
    // A lambda without captures, as the option takes a plain function pointer; it shares its state
    // with the handler through the globals above. It acts at the begin of each member, so signals
    // are sent over the whole run.
    o.progress = [](const pz_event_info *info, void *) -> int {
        if (info->event != PZ_EVENT_BEGIN) return 0;
        // Held back here, sent to the process, given back: only a thread that does not hold
        // it back can take it meanwhile.
        sigset_t one, before;
        sigemptyset(&one);
        sigaddset(&one, SIGUSR1);
        // Changes the mask of the thread running the callback and of no other, and keeps the old
        // mask in before.
        pthread_sigmask(SIG_BLOCK, &one, &before);
        // Sent to the process and not to one thread, so the system may give it to any thread that
        // does not block it. That is how a worker with the signal open would come to run the
        // handler.
        kill(getpid(), SIGUSR1);
        // Gives a worker at least 200 * 50 microseconds, about 10 ms, to take the signal. The wait
        // ends as soon as the handler has run; handled is not reset between members, so later ones
        // do not wait again.
        for (int i = 0; i < 200 && handled == 0; ++i) usleep(50);
        // Puts back the whole earlier mask. A signal still pending is then taken by this thread,
        // which raises handled without setting handledElsewhere.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return 0;
    };
    pz::Archive zip(dir.file("a.zip"));
    EXPECT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_OK) << pz_last_error(zip.get());
    // Done once the run is over and the callbacks have given their masks back, so that no signal
    // sent above meets the old action.
    sigaction(SIGUSR1, &old, nullptr);
    // Shows that the handler ran at all; without this the next check would also pass if no signal
    // had arrived.
    EXPECT_GT(handled.load(), 0);
    EXPECT_FALSE(handledElsewhere.load()) << "a worker ran the program's handler";
}

}  // namespace
