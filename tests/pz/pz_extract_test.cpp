// The modern interface's extraction: files written whole into the destination with their
// modes and times, the overwrite policies and questions, passwords asked for, failed members
// that leave nothing and do not stop the run, and parallel runs that give what one thread
// gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;
using test_support::slurp;

// What a run reported, event by event.
struct Events {
    std::vector<std::string> log;  // "begin path", "end path result"
    // Answers are used up from the front, so what remains after a run tells how many questions
    // were not asked.
    std::deque<pz_answer> answers;
    std::deque<std::string> renames;
    std::deque<std::string> passwords;
    // The attempt number of each password question, including those answered by giving up.
    std::vector<int> passwordAttempts;
    // How many members may begin before the run is cancelled; -1 means no cancelling. With 5, the
    // count falls to 0 over five begins and the sixth is refused.
    int cancelAfterBegins = -1;

    // Writes the log that tests compare. There is no lock here, so it relies on the library not
    // running two callbacks at once, whatever the number of threads.
    static int progress(const pz_event_info *info, void *user) {
        auto &self = *static_cast<Events *>(user);
        if (info->event == PZ_EVENT_BEGIN) {
            self.log.push_back(std::string("begin ") + info->path);
            // A result other than 0 cancels the run. The member's begin line is already in the log
            // by then.
            if (self.cancelAfterBegins == 0) return 1;
            if (self.cancelAfterBegins > 0) --self.cancelAfterBegins;
        } else if (info->event == PZ_EVENT_END) {
            self.log.push_back(std::string("end ") + info->path + " " + std::to_string(info->result));
        }
        return 0;
    }
    // Plays back the prepared answers one by one. Once they run out it says no, so a question the
    // test did not foresee leaves the file on disk as it was.
    static pz_answer ask(const pz_entry *, const char *, char *rename_to, size_t capacity,
                         void *user) {
        auto &self = *static_cast<Events *>(user);
        if (self.answers.empty()) return PZ_ANSWER_NO;
        const pz_answer a = self.answers.front();
        self.answers.pop_front();
        if (a == PZ_ANSWER_RENAME && !self.renames.empty()) {
            // snprintf cuts a name that is too long and still ends it with a zero, so it stays
            // within the library's buffer.
            snprintf(rename_to, capacity, "%s", self.renames.front().c_str());
            self.renames.pop_front();
        }
        return a;
    }
    // Returning 1 offers the password in the buffer; returning 0 gives up, which happens once the
    // prepared passwords are gone.
    static int password(const pz_entry *, int attempt, char *buffer, size_t capacity, void *user) {
        auto &self = *static_cast<Events *>(user);
        self.passwordAttempts.push_back(attempt);
        if (self.passwords.empty()) return 0;
        snprintf(buffer, capacity, "%s", self.passwords.front().c_str());
        self.passwords.pop_front();
        return 1;
    }
};

// The usual options of these tests, with all three callbacks tied to one Events. The destination
// and events must outlive the run. The overwrite policy stays at its zero value, under which the
// rename test gets its question asked.
pz_extract_options optionsFor(const std::string &destination, Events *events) {
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = destination.c_str();
    o.flags = PZ_EXTRACT_KEEP_GOING;
    o.progress = Events::progress;
    o.ask = Events::ask;
    o.ask_password = Events::password;
    o.user = events;
    return o;
}

// Builds the archive anew for each test, in a directory of its own. The destination is just a name
// at this point; a test that needs it beforehand has to make it.
class ExtractArchive : public ::testing::Test {
protected:
    void SetUp() override {
        // 44 entries with fixed times. 'docs/' has an entry of its own while 'bin' and 'many' do
        // not, f00.dat is empty, and f39.dat has 39 * 997 = 38883 seeded random bytes. big.dat,
        // with 256 * 30000 = 7680000 bytes, comes last; the cancel test depends on that place.
        test_support::runPython(
            "import zipfile, os, random\n"
            "d = '" + dir.path() + "'\n"
            "random.seed(3)\n"
            "with zipfile.ZipFile(d + '/a.zip', 'w') as z:\n"
            "  def add(name, data, mode=0o644, method=zipfile.ZIP_DEFLATED):\n"
            "    i = zipfile.ZipInfo(name, (2021, 6, 15, 12, 30, 10))\n"
            "    i.create_system = 3\n"
            "    i.external_attr = ((0o040000 if name.endswith('/') else 0o100000) | mode) << 16\n"
            "    i.compress_type = method\n"
            "    z.writestr(i, data)\n"
            "  add('docs/', b'', 0o755)\n"
            "  add('docs/readme.txt', b'read me\\r\\nplease\\r\\n')\n"
            "  add('bin/run.sh', b'#!/bin/sh\\necho hi\\n', 0o755)\n"
            "  for k in range(40):\n"
            "    add('many/f%02d.dat' % k, bytes(random.getrandbits(8) for _ in range(k * 997)))\n"
            "  add('big.dat', bytes(range(256)) * 30000)\n");
        archive = dir.file("a.zip");
        destination = dir.file("out");
    }
    ScratchDir dir;
    std::string archive;
    std::string destination;
};

TEST_F(ExtractArchive, WritesEveryMemberWithItsModeAndTime) {
    pz::Archive zip(archive);
    Events events;
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    pz_extract_options o = optionsFor(destination, &events);
    ASSERT_EQ(pz_extract(zip.get(), &o, &summary), PZ_OK) << pz_last_error(zip.get());
    // Directory entries count as extracted too, so the number equals the size of the archive.
    EXPECT_EQ(summary.extracted, zip.size());
    EXPECT_EQ(summary.failed, 0u);
    for (const pz_entry &e : zip.entries()) {
        if ((e.kind_flags & PZ_ENTRY_DIRECTORY) != 0) continue;
        // Checks the file against the bytes a reader gives for the same entry. EXPECT_TRUE around
        // the comparison keeps a mismatch from printing megabytes.
        EXPECT_TRUE(slurp(destination + "/" + e.name) == zip.open(e).readAll()) << e.name;
    }
    struct stat st;
    // The umask is read by setting it to 0 and putting it back straight away.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat((destination + "/bin/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
    ASSERT_EQ(stat((destination + "/docs/readme.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    const pz_entry readme = zip.at(zip.find("docs/readme.txt"));
    // The archive's own reading of the time is the yardstick, so the test does not depend on the
    // time zone.
    EXPECT_EQ(int64_t(st.st_mtime), readme.mtime);
    ASSERT_EQ(stat((destination + "/docs").c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_mtime), zip.at(zip.find("docs/")).mtime);  // set after its contents
    const std::vector<std::string> files = test_support::tree(destination);
    // '.pz-' is the mark by which these tests know an unfinished file, and no name in the tree may
    // still have it.
    for (const std::string &f : files) EXPECT_EQ(f.find(".pz-"), std::string::npos) << f;
}

// Separate destinations and separate handles keep the two runs from helping each other. The logged
// paths are relative to the destination, so the two logs can be compared directly.
TEST_F(ExtractArchive, FourThreadsGiveTheSameFilesEventsAndOrderAsOne) {
    Events one, many;
    const std::string outOne = dir.file("one"), outMany = dir.file("many");
    {
        pz::Archive zip(archive);
        pz_extract_options o = optionsFor(outOne, &one);
        o.threads = 1;
        ASSERT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_OK);
    }
    {
        pz::Archive zip(archive);
        pz_extract_options o = optionsFor(outMany, &many);
        o.threads = 4;
        ASSERT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_OK);
    }
    // The order counts as well as the content: members that finish early on another thread must
    // still be reported in the order of the one-thread run.
    EXPECT_EQ(one.log, many.log);
    const std::vector<std::string> a = test_support::tree(outOne);
    const std::vector<std::string> b = test_support::tree(outMany);
    EXPECT_EQ(a, b);
    for (const std::string &f : a) {
        // Names ending in a slash are directories and have no bytes to compare.
        if (f.back() == '/') continue;
        EXPECT_TRUE(slurp(outOne + "/" + f) == slurp(outMany + "/" + f)) << f;
    }
}

TEST_F(ExtractArchive, TestModeWritesNothing) {
    pz::Archive zip(archive);
    Events events;
    pz_extract_options o = optionsFor(destination, &events);
    o.flags |= PZ_EXTRACT_TEST;
    o.threads = 3;
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    ASSERT_EQ(pz_extract(zip.get(), &o, &summary), PZ_OK);
    EXPECT_EQ(summary.extracted, zip.size());
    // Not even the destination directory is made, though the members are counted as extracted.
    EXPECT_FALSE(test_support::fileExists(destination));
}

TEST_F(ExtractArchive, PatternsSelectAndCountTheirHits) {
    pz::Archive zip(archive);
    Events events;
    pz_extract_options o = optionsFor(destination, &events);
    const char *include[] = {"many/f0?.dat", "*.txt", "nothing-*"};
    const char *exclude[] = {"many/f05.dat"};
    // One counter for each include pattern, in the same order; the array must have at least
    // include_count elements.
    uint64_t hits[3] = {};
    o.include = include;
    o.include_count = 3;
    o.exclude = exclude;
    o.exclude_count = 1;
    o.pattern_hits = hits;
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    ASSERT_EQ(pz_extract(zip.get(), &o, &summary), PZ_OK);
    // The pattern matches f00 to f09, ten names. f05 is counted here although the exclude pattern
    // then removes it, so hits and extracted files can differ.
    EXPECT_EQ(hits[0], 10u);
    // '*.txt' finds 'docs/readme.txt', so a star also matches across a slash.
    EXPECT_EQ(hits[1], 1u);
    EXPECT_EQ(hits[2], 0u);
    EXPECT_EQ(summary.extracted, 10u);  // f00..f09 but f05, and readme.txt
    EXPECT_FALSE(test_support::fileExists(destination + "/many/f05.dat"));
    EXPECT_TRUE(test_support::fileExists(destination + "/many/f04.dat"));
    EXPECT_FALSE(test_support::fileExists(destination + "/big.dat"));

    const char *none[] = {"*.nothing"};
    o.include = none;
    o.include_count = 1;
    o.exclude_count = 0;
    o.pattern_hits = nullptr;
    // A run that selects nothing is an error, where a single idle pattern among others, as above,
    // is not.
    EXPECT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_E_NO_MATCH);
}

TEST_F(ExtractArchive, IndexesSelectExactlyTheirEntries) {
    pz::Archive zip(archive);
    Events events;
    pz_extract_options o = optionsFor(destination, &events);
    const uint64_t readme = zip.find("docs/readme.txt"), run = zip.find("bin/run.sh");
    // Out of order and with one index twice: the repeat is dropped, which leaves two selected, and
    // the log shows the archive's order, readme before run.sh.
    const uint64_t indexes[] = {run, readme, run};
    const char *include[] = {"many/*"};  // not consulted when indexes are given
    o.include = include;
    o.include_count = 1;
    o.indexes = indexes;
    o.index_count = 3;
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    ASSERT_EQ(pz_extract(zip.get(), &o, &summary), PZ_OK);
    EXPECT_EQ(summary.selected, 2u);
    EXPECT_EQ(events.log, (std::vector<std::string>{"begin docs/readme.txt", "end docs/readme.txt 0",
                                                    "begin bin/run.sh", "end bin/run.sh 0"}));
    // The size of the archive is the first index that names no entry.
    const uint64_t past[] = {zip.size()};
    o.indexes = past;
    o.index_count = 1;
    EXPECT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_E_BAD_INDEX);
}

TEST_F(ExtractArchive, OverwritePoliciesAndAnswers) {
    test_support::makeDirectory(destination);
    test_support::makeDirectory(destination + "/docs");
    const std::string readme = destination + "/docs/readme.txt";
    const std::string run = destination + "/bin/run.sh";
    // The first two policies decide without a question; the rest go through Events::ask, and the
    // last has no answer prepared, which that callback turns into a no.
    struct Case {
        const char *name;
        pz_overwrite policy;
        std::vector<pz_answer> answers;
        bool readmeReplaced;
    } cases[] = {
        {"always", PZ_OVERWRITE_ALWAYS, {}, true},
        {"never", PZ_OVERWRITE_NEVER, {}, false},
        {"ask and yes", PZ_OVERWRITE_ASK, {PZ_ANSWER_YES}, true},
        {"ask and no", PZ_OVERWRITE_ASK, {PZ_ANSWER_NO}, false},
        {"ask and none", PZ_OVERWRITE_ASK, {PZ_ANSWER_NONE}, false},
        {"ask without an answer", PZ_OVERWRITE_ASK, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The old copy is written again for each case, since the case before may have replaced it.
        test_support::writeFile(readme, std::string("old copy"));
        pz::Archive zip(archive);
        Events events;
        events.answers.assign(c.answers.begin(), c.answers.end());
        pz_extract_options o = optionsFor(destination, &events);
        const char *include[] = {"docs/readme.txt"};
        o.include = include;
        o.include_count = 1;
        o.overwrite = c.policy;
        // Keeping the old file is a choice and not a failure, so the result is PZ_OK in each case.
        EXPECT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_OK);
        EXPECT_EQ(slurp(readme) != "old copy", c.readmeReplaced);
    }
    (void)run;
}

TEST_F(ExtractArchive, AFileWhereADirectoryGoesFailsWithoutAQuestion) {
    test_support::makeDirectory(destination);
    test_support::writeFile(destination + "/docs", std::string("a file, not a directory"));
    pz::Archive zip(archive);
    Events events;
    // Two answers lie ready that would agree to replace something; if the library asked about the
    // file in the way, the count below would fall.
    events.answers = {PZ_ANSWER_YES, PZ_ANSWER_YES};
    pz_extract_options o = optionsFor(destination, &events);
    const char *include[] = {"docs/readme.txt"};
    o.include = include;
    o.include_count = 1;
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    // The member needs 'docs' as a directory. A file of that name belongs to the user and is not
    // replaced to make room.
    EXPECT_EQ(pz_extract(zip.get(), &o, &summary), PZ_E_CREATE);
    EXPECT_EQ(events.answers.size(), 2u);  // nobody was asked
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(slurp(destination + "/docs"), "a file, not a directory");
}

TEST_F(ExtractArchive, RenameAnswerWritesUnderTheNewName) {
    test_support::makeDirectory(destination);
    test_support::makeDirectory(destination + "/docs");
    test_support::writeFile(destination + "/docs/readme.txt", std::string("old copy"));
    pz::Archive zip(archive);
    Events events;
    // The answer and the new name sit in separate queues; Events::ask takes one from each. The
    // name is relative to the destination, as the two checks on the files show.
    events.answers = {PZ_ANSWER_RENAME};
    events.renames = {"docs/readme-2.txt"};
    pz_extract_options o = optionsFor(destination, &events);
    const char *include[] = {"docs/readme.txt"};
    o.include = include;
    o.include_count = 1;
    ASSERT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_OK);
    EXPECT_EQ(slurp(destination + "/docs/readme.txt"), "old copy");
    EXPECT_EQ(slurp(destination + "/docs/readme-2.txt"), "read me\r\nplease\r\n");
}

TEST_F(ExtractArchive, CancelStopsARunOnTwoThreadsAndLeavesNoPartialFile) {
    pz::Archive zip(archive);
    Events events;
    // The sixth member to begin cancels the run, long before big.dat, the last of the 44.
    events.cancelAfterBegins = 5;
    pz_extract_options o = optionsFor(destination, &events);
    o.threads = 2;
    EXPECT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_E_CANCELLED);
    const std::vector<std::string> files = test_support::tree(destination);
    // Work under way on the other thread must be cleared up too, so no marked name may be left.
    for (const std::string &f : files) EXPECT_EQ(f.find(".pz-"), std::string::npos) << f;
    EXPECT_FALSE(test_support::fileExists(destination + "/big.dat"));
}

TEST(ModernExtract, AFailedMemberLeavesNothingAndTheRunGoesOn) {
    ScratchDir dir;
    // The second PK\x01\x02 is the central directory header of 2.txt, and its CRC-32 stands 16
    // bytes in. Only this copy is spoiled; the data and the local header stay right, so the
    // failure shows that the directory's value is the one checked.
    test_support::runPython(
        "import zipfile, struct\n"
        "d = '" + dir.path() + "'\n"
        "with zipfile.ZipFile(d + '/a.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "  z.writestr('1.txt', b'one' * 1000)\n"
        "  z.writestr('2.txt', b'two' * 1000)\n"
        "  z.writestr('3.txt', b'three' * 1000)\n"
        "data = bytearray(open(d + '/a.zip', 'rb').read())\n"
        "i = data.index(b'PK\\x01\\x02')\n"
        "i = data.index(b'PK\\x01\\x02', i + 1)\n"
        "struct.pack_into('<I', data, i + 16, 0xdeadbeef)\n"
        "open(d + '/a.zip', 'wb').write(data)\n");
    const std::string out = dir.file("out");
    test_support::makeDirectory(out);
    test_support::writeFile(out + "/2.txt", std::string("the old copy"));
    pz::Archive zip(dir.file("a.zip"));
    Events events;
    pz_extract_options o = optionsFor(out, &events);
    o.overwrite = PZ_OVERWRITE_ALWAYS;
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    // The run goes on past the damaged member, yet its result still reports that member's error.
    EXPECT_EQ(pz_extract(zip.get(), &o, &summary), PZ_E_BAD_CRC);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.extracted, 2u);
    EXPECT_EQ(slurp(out + "/2.txt"), "the old copy");  // not replaced by the damaged member
    EXPECT_TRUE(test_support::fileExists(out + "/3.txt"));
    // The last event belongs to the member after the damaged one, with result 0.
    EXPECT_EQ(events.log.back(), "end 3.txt 0");

    o.flags &= ~PZ_EXTRACT_KEEP_GOING;
    // The earlier run wrote 3.txt, so it has to go before its absence can show that this run
    // stopped at 2.txt.
    test_support::removeTree(out + "/3.txt");
    EXPECT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_E_BAD_CRC);
    EXPECT_FALSE(test_support::fileExists(out + "/3.txt"));
}

TEST(ModernExtract, UnsafeNamesAreSkippedAndReported) {
    ScratchDir dir;
    // '../escape.txt' would land beside the destination and is left out. '/abs/rooted.txt' loses
    // its leading slash and is written below the destination instead.
    test_support::runPython(
        "import zipfile\n"
        "d = '" + dir.path() + "'\n"
        "with zipfile.ZipFile(d + '/a.zip', 'w') as z:\n"
        "  z.writestr('../escape.txt', b'x')\n"
        "  z.writestr('/abs/rooted.txt', b'y')\n"
        "  z.writestr('ok.txt', b'z')\n");
    const std::string out = dir.file("out");
    pz::Archive zip(dir.file("a.zip"));
    Events events;
    pz_extract_options o = optionsFor(out, &events);
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    // The skipped name counts as failed and gives the run its result, while the other two are
    // written.
    EXPECT_EQ(pz_extract(zip.get(), &o, &summary), PZ_E_SKIPPED);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_FALSE(test_support::fileExists(dir.file("escape.txt")));
    EXPECT_TRUE(test_support::fileExists(out + "/abs/rooted.txt"));
    EXPECT_TRUE(test_support::fileExists(out + "/ok.txt"));
}

TEST(ModernExtract, PasswordIsAskedForUpToTheCallersGivingUp) {
    ScratchDir dir;
    const std::string out = dir.file("out");
    pz::Archive zip(test_support::dataPath("fixtures/encrypted/CRYPT7.ZIP"));
    Events events;
    // Two wrong passwords and then the right one, handed out in this order, one for each question.
    events.passwords = {"nope", "still wrong", "Tr1cky!Pass"};
    pz_extract_options o = optionsFor(out, &events);
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    ASSERT_EQ(pz_extract(zip.get(), &o, &summary), PZ_OK) << pz_last_error(zip.get());
    // Three members but just three questions, all about the first: a password that fits serves the
    // rest of the run.
    EXPECT_EQ(events.passwordAttempts, (std::vector<int>{1, 2, 3}));  // then remembered
    EXPECT_EQ(summary.extracted, 3u);

    Events refusing;
    const std::string out2 = dir.file("out2");
    pz_extract_options r = optionsFor(out2, &refusing);
    // The same handle, whose earlier run found the password, has to ask again, so the password is
    // kept for one run and not with the archive. Giving up fails each of the three members.
    EXPECT_EQ(pz_extract(zip.get(), &r, &summary), PZ_E_ENCRYPTED);
    EXPECT_EQ(summary.failed, 3u);
}

TEST(ModernExtract, TextModeTurnsCrLfIntoLfForTextMembersOnly) {
    ScratchDir dir;
    // Bit 0 of internal_attr marks a member as text. The 40000 short lines make it long enough
    // that a conversion done in pieces may find a CR at the end of one piece and its LF at the
    // start of the next.
    test_support::runPython(
        "import zipfile\n"
        "d = '" + dir.path() + "'\n"
        "with zipfile.ZipFile(d + '/a.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "  t = zipfile.ZipInfo('t.txt'); t.internal_attr = 1\n"
        "  z.writestr(t, b'a\\r\\nb\\r\\r\\nc\\r' + b'x\\r\\n' * 40000)\n"
        "  b = zipfile.ZipInfo('b.bin'); b.internal_attr = 0\n"
        "  z.writestr(b, b'a\\r\\nb')\n");
    const std::string out = dir.file("out");
    pz::Archive zip(dir.file("a.zip"));
    Events events;
    pz_extract_options o = optionsFor(out, &events);
    o.flags |= PZ_EXTRACT_TEXT;
    ASSERT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_OK);
    // Only a CR directly before an LF goes: CR CR LF becomes CR LF, and the CR after 'c', followed
    // by 'x', stays.
    std::string expected = "a\nb\r\nc\r";
    for (int i = 0; i < 40000; ++i) expected += "x\n";
    EXPECT_TRUE(slurp(out + "/t.txt") == expected);
    EXPECT_EQ(slurp(out + "/b.bin"), "a\r\nb");
}

TEST(ModernExtract, SingleEntryToAPathReplacesTheFileThere) {
    ScratchDir dir;
    pz::Archive zip(test_support::dataPath("fixtures/generated/SHRINK.ZIP"));
    const uint64_t index = zip.find("TEXT.TXT");
    const std::string target = dir.file("copy.txt");
    test_support::writeFile(target, std::string("old"));
    // The path is used as given, and the old file is replaced without a policy or a question, as
    // no options are passed.
    ASSERT_EQ(pz_extract_entry_to(zip.get(), index, target.c_str(), nullptr), PZ_OK)
        << pz_last_error(zip.get());
    EXPECT_TRUE(slurp(target) == zip.open(index).readAll());
}

}  // namespace

namespace {

// An exception may not pass through the C interface. The library has to catch it, clear up as for
// a cancelled run and return PZ_E_CANCELLED, on one thread as on three.
TEST_F(ExtractArchive, ACallbackThatThrowsEndsTheRunCleanlyOnOneOrThreeThreads) {
    struct Thrower {
        static int progress(const pz_event_info *info, void *) {
            // Thrown at a progress event, so in the middle of a member, when a partly written file
            // may exist.
            if (info->event == PZ_EVENT_PROGRESS) throw std::runtime_error("from the callback");
            return 0;
        }
    };
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        // Each round starts without the files of the one before, whose last run extracted the
        // archive in full.
        test_support::removeTree(destination);
        pz::Archive zip(archive);
        pz_extract_options o{};
        o.struct_size = sizeof o;
        o.destination = destination.c_str();
        o.progress = Thrower::progress;
        o.threads = threads;
        EXPECT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_E_CANCELLED);
        const std::vector<std::string> files = test_support::tree(destination);
        for (const std::string &f : files) EXPECT_EQ(f.find(".pz-"), std::string::npos) << f;
        // The handle still works afterwards.
        o.progress = nullptr;
        // The stopped run may have left whole files behind, and no ask callback is set here to
        // decide about them.
        o.overwrite = PZ_OVERWRITE_ALWAYS;
        EXPECT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_OK);
    }
}

}  // namespace
