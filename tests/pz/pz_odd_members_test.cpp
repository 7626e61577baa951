// Members that other writers and hostile archives carry, extracted through the modern
// interface: directories whose mode has no file type, a name holding a NUL byte, the "./"
// entry, a name longer than the file system takes, and the bound on worker threads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

// What a run reported, member by member, and whether it asked anything.
struct Ends {
    struct End {
        std::string path;
        int result;
        std::string error;
    };
    std::vector<End> ends;
    int questions = 0;
    size_t mostThreads = 0;  // the most threads the process had at an event (Linux)

    // Linux shows one numerically named directory in /proc/self/task per thread, so counting the
    // entries counts the threads. Where the directory cannot be opened the count is 0, which no
    // running process can have; the worker-bound test takes that as a reason to skip.
    static size_t threadsNow() {
        DIR *tasks = opendir("/proc/self/task");
        if (tasks == nullptr) return 0;
        size_t count = 0;
        // Leaves out "." and "..", which would add two to the count.
        while (const dirent *entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
        return count;
    }
    static int progress(const pz_event_info *info, void *user) {
        auto &self = *static_cast<Ends *>(user);
        self.mostThreads = std::max(self.mostThreads, threadsNow());
        // A std::string must not be built from a null pointer, so a missing error text is stored
        // as "", the value the "./" test compares with.
        if (info->event == PZ_EVENT_END)
            self.ends.push_back({info->path, info->result, info->error ? info->error : ""});
        return 0;
    }
    // Answers no and counts the call, so a question that should not have been asked shows up in
    // the count while the run still goes on to its end.
    static pz_answer ask(const pz_entry *, const char *, char *, size_t, void *user) {
        ++static_cast<Ends *>(user)->questions;
        return PZ_ANSWER_NO;
    }
};

// Keep-going is set whatever the flags passed, so members after a failing one still report their
// end. The value returned can therefore be an error although a later member came out well.
int extractAll(pz_archive *archive, const std::string &destination, Ends &ends,
               unsigned threads = 1, uint32_t flags = 0) {
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = destination.c_str();
    o.flags = PZ_EXTRACT_KEEP_GOING | flags;
    o.threads = threads;
    o.progress = Ends::progress;
    o.ask = Ends::ask;
    o.user = &ends;
    return pz_extract(archive, &o, nullptr);
}

mode_t modeOf(const std::string &path) {
    struct stat st;
    // lstat looks at the path itself, not at what a link points to. The mask drops the file type
    // bits, and a missing path gives 0, which then fails the comparison with the mode expected.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

mode_t currentUmask() {
    // The mask can only be read by setting it, so it is set and put straight back. It belongs to
    // the whole process: a file made by another thread between the two calls would be made under
    // 0022.
    const mode_t mask = ::umask(0022);
    ::umask(mask);
    return mask;
}

TEST(ModernOddMembers, ADirectoryModeWithoutItsTypeGivesTheDefaultMode) {
    ScratchDir dir;
    // The upper 16 bits of external_attr hold the Unix mode. 'bare/' gets permission bits alone,
    // 'typed/' also has the directory type 0o040000, and 'file.txt' has no type bits either.
    test_support::runPython(
        "import zipfile\n"
        "with zipfile.ZipFile('" + dir.file("d.zip") + "', 'w') as z:\n"
        "  for name, mode in [('bare/', 0o600), ('typed/', 0o040700), ('file.txt', 0o600)]:\n"
        "    i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = mode << 16\n"
        "    z.writestr(i, '' if name.endswith('/') else 'x')\n");
    pz::Archive zip(dir.file("d.zip"));
    Ends ends;
    const std::string out = dir.file("out");
    ASSERT_EQ(extractAll(zip.get(), out, ends), PZ_OK);
    // With a umask of 022 this expects 0777 & ~022 = 0755 and not the recorded 0600, which has no
    // search bit. The typed directory and the plain file keep their own bits, less the umask.
    EXPECT_EQ(modeOf(out + "/bare"), 0777 & ~currentUmask());
    EXPECT_EQ(modeOf(out + "/typed"), 0700 & ~currentUmask());
    EXPECT_EQ(modeOf(out + "/file.txt"), 0600 & ~currentUmask());
}

TEST(ModernOddMembers, ANameHoldingANulIsGivenWholeWithItsNulEscaped) {
    ScratchDir dir;
    // ZipInfo cuts a name at its first NUL, so the byte is patched in afterwards. One byte
    // replaces one byte: the name stays 12 bytes long, the archive's lengths and offsets still
    // hold, and both the local header and the central directory are changed.
    test_support::runPython(
        "import zipfile\n"
        "p = '" + dir.file("n.zip") + "'\n"
        "with zipfile.ZipFile(p, 'w') as z:\n"
        "  z.writestr('goodXbad.txt', 'hello')\n"
        "  z.writestr('ok.txt', 'fine')\n"
        "data = open(p, 'rb').read().replace(b'goodXbad.txt', b'good\\x00bad.txt')\n"
        "open(p, 'wb').write(data)\n");
    pz::Archive zip(dir.file("n.zip"));
    pz_entry entry{};
    entry.struct_size = sizeof entry;
    ASSERT_EQ(pz_entry_at(zip.get(), 0, &entry), PZ_OK);
    EXPECT_STREQ(entry.name, "good\\x00bad.txt");
    for (const uint32_t flags : {0u, unsigned(PZ_EXTRACT_TEST)}) {
        Ends ends;
        EXPECT_EQ(extractAll(zip.get(), dir.file("out"), ends, 1, flags), PZ_E_SKIPPED);
        ASSERT_EQ(ends.ends.size(), 2u);
        EXPECT_EQ(ends.ends[0].path, "good\\x00bad.txt");
        EXPECT_EQ(ends.ends[0].result, PZ_E_SKIPPED);
        EXPECT_EQ(ends.ends[0].error,
                  "'good\\x00bad.txt': the name holds a NUL character; skipped");
        EXPECT_EQ(ends.ends[1].result, PZ_OK);
    }
    // A name cut at its NUL would have left a file "good" here.
    EXPECT_EQ(test_support::tree(dir.file("out")), std::vector<std::string>{"ok.txt"});
}

TEST(ModernOddMembers, ADotSlashEntryIsTheDestinationAndTheRunSucceeds) {
    ScratchDir dir;
    test_support::runPython(
        "import zipfile\n"
        "with zipfile.ZipFile('" + dir.file("dot.zip") + "', 'w') as z:\n"
        "  for name in ('./', './/./', './a.txt', './sub/', './sub/b.txt'):\n"
        "    z.writestr(name, '' if name.endswith('/') else name)\n");
    pz::Archive zip(dir.file("dot.zip"));
    for (const uint32_t flags : {0u, unsigned(PZ_EXTRACT_TEST)}) {
        SCOPED_TRACE(flags);
        Ends ends;
        const std::string out = dir.file("out" + std::to_string(flags));
        ASSERT_EQ(extractAll(zip.get(), out, ends, 1, flags), PZ_OK);
        // Both spellings of the destination, './' and './/./', report an end like the other three,
        // though they add nothing to the tree checked below.
        ASSERT_EQ(ends.ends.size(), 5u);
        EXPECT_EQ(ends.ends[0].path, ".");
        EXPECT_EQ(ends.ends[0].error, "");
    }
    EXPECT_EQ(test_support::tree(dir.file("out0")),
              (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));
}

TEST(ModernOddMembers, ANameTooLongIsAnErrorOfThatMemberWithoutAQuestion) {
    ScratchDir dir;
    // Usual Linux file systems take at most 255 bytes in one name, so 300 cannot be created.
    const std::string tooLong(300, 'n');
    test_support::runPython(
        "import zipfile\n"
        "with zipfile.ZipFile('" + dir.file("long.zip") + "', 'w') as z:\n"
        "  z.writestr('" + tooLong + "', 'x' * 5000)\n"
        "  z.writestr('ok.txt', 'y' * 5000)\n");
    pz::Archive zip(dir.file("long.zip"));
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        Ends ends;
        const std::string out = dir.file("out" + std::to_string(threads));
        // The run returns the failed member's error even though ok.txt is extracted after it.
        EXPECT_EQ(extractAll(zip.get(), out, ends, threads), PZ_E_CREATE);
        EXPECT_EQ(ends.questions, 0);
        ASSERT_EQ(ends.ends.size(), 2u);
        EXPECT_EQ(ends.ends[0].result, PZ_E_CREATE);
        EXPECT_EQ(ends.ends[0].error, "'" + tooLong + "': file name too long");
        EXPECT_EQ(ends.ends[1].result, PZ_OK);
        EXPECT_EQ(test_support::tree(out), std::vector<std::string>{"ok.txt"});
    }
}

TEST(ModernOddMembers, WorkerThreadsAreBoundedWhateverTheCallerAsks) {
    if (Ends::threadsNow() == 0) GTEST_SKIP() << "no /proc/self/task to count threads in";
    ScratchDir dir;
    test_support::runPython(
        "import zipfile\n"
        "with zipfile.ZipFile('" + dir.file("many.zip") + "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "  for i in range(64): z.writestr('f%d' % i, bytes([i]) * 20000)\n");
    pz::Archive zip(dir.file("many.zip"));
    Ends ends;
    // Taken before the run, so threads that already exist are not counted as workers.
    const size_t before = Ends::threadsNow();
    ASSERT_EQ(extractAll(zip.get(), dir.file("out"), ends, 2000), PZ_OK);
    EXPECT_EQ(ends.ends.size(), 64u);
    EXPECT_GT(ends.mostThreads, before);  // workers did run
    // A few threads of the runtime's own may start meanwhile (ThreadSanitizer's background
    // thread does): far from the 2000 asked for.
    EXPECT_LE(ends.mostThreads, before + PZ_MAX_THREADS + 4);
}

}  // namespace
