// The whole library through punzip(), as a caller would drive it on an archive a stranger sent:
// the input (after four option bytes) is written as an archive file, then counted, walked
// item by item, counted and walked by pattern, asked for items by index and for its comment,
// and extracted in test mode and into a scratch destination (twice, so that the existing
// files raise the overwrite questions). quietFlag is set; the message callback answers every
// question, affirmatively for the first few and then with Cancel or No, so that no prompt
// loop can run for ever. After extraction nothing may exist outside the destination: the
// directories above it hold exactly what the target put there, and the archive is unchanged;
// and no file descriptor stays open.
//
// Option bytes:
//   [0] bit 0 removable drive; bit 1 the drive carries the first spanned-volume label;
//       bits 2-3 password (none, "open sesame", "Tr1cky!Pass", a wrong one); bit 4 text
//       mode; bit 5 no directory names; bit 6 overwrite without asking; bit 7 leave
//       directory items out
//   [1] bits 0-2 the pattern; bit 3 recurse; bits 4-5 freshen / update; bits 6-7 how many
//       questions get an affirmative answer (0, 2, 8, 32)
//   [2] an item index for the queries by index and the extraction in index mode
//   [3] bit 0 the archive lies inside the destination (the self-overwrite guard);
//       bit 2 the read-only retry sub-option
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "punzip.h"
#include "record/api/entry.h"
#include "record/extract/pipeline.h"
#include "support/fake_drives.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kOptionBytes = 4;

struct Answers {
    int affirmative = 0;  // how many questions still get an affirmative answer
    int asked = 0;
};

int32_t PUNZIP_API answerEverything(int32_t, uint32_t style, int32_t, int32_t, const char *text,
                                    const char *title, uintptr_t userData) {
    auto *answers = reinterpret_cast<Answers *>(userData);
    if (text == nullptr || title == nullptr) std::abort();
    (void)std::strlen(text);
    (void)std::strlen(title);
    ++answers->asked;
    const bool yes = answers->affirmative-- > 0;
    switch (style & 0x0F) {
    case UZ_MB_OK: return UZ_ID_OK;
    case UZ_MB_OKCANCEL: return yes ? UZ_ID_OK : UZ_ID_CANCEL;
    case UZ_MB_ABORTRETRYIGNORE: return yes ? UZ_ID_RETRY : UZ_ID_ABORT;
    case UZ_MB_YESNOCANCEL: return yes ? UZ_ID_YES : UZ_ID_CANCEL;
    case UZ_MB_YESNO: return yes ? UZ_ID_YES : UZ_ID_NO;
    case UZ_MB_RETRYCANCEL: return yes ? UZ_ID_RETRY : UZ_ID_CANCEL;
    default: return UZ_ID_CANCEL;
    }
}

// A member may rightly decode to gigabytes (its header says so, or explode and unreduce run
// on stale bits up to the size the header gives): the minor callback stops every member at
// 64 MiB, as a caller with a limit would. That keeps runs short and walks the cancel paths.
constexpr uint32_t kMemberLimit = 64u << 20;

int32_t PUNZIP_API minorStatus(const char *text, int32_t, uintptr_t) {
    if (text == nullptr) std::abort();
    (void)std::strlen(text);
    return static_cast<uint32_t>(api::recordSession().pipeline.bytesHandedOn) > kMemberLimit ? 1
                                                                                             : 0;
}

int32_t PUNZIP_API majorStatus(const char *text, int32_t, uintptr_t) {
    if (text == nullptr) std::abort();
    (void)std::strlen(text);
    return 0;
}

struct Scratch {
    std::string root;     // the scratch directory
    std::string outside;  // root/a/b: the archive lies here, nothing else may appear
    std::string dest;     // root/a/b/dest
    std::string cwd;      // root/cwd: the working directory during the call, stays empty
};

const Scratch &scratch() {
    static const Scratch &s = *[] {
        auto *u = new Scratch;
        Scratch &t = *u;
        std::string base = fs::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        t.root = base + "/punzip-fuzz-archive-" + std::to_string(::getpid());
        t.outside = t.root + "/a/b";
        t.dest = t.outside + "/dest";
        t.cwd = t.root + "/cwd";
        fs::create_directories(t.outside);
        fs::create_directories(t.cwd);
        return u;
    }();
    static const bool cleanup = [] {
        std::atexit([] { std::error_code ec; fs::remove_all(s.root, ec); });
        return true;
    }();
    (void)cleanup;
    return s;
}

std::set<std::string> entriesOf(const std::string &dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename());
    return names;
}

void expectEntries(const std::string &dir, const std::set<std::string> &expected) {
    std::set<std::string> found = entriesOf(dir);
    if (found != expected) {
        std::fprintf(stderr, "unexpected entries in %s:", dir.c_str());
        for (const auto &n : found) std::fprintf(stderr, " '%s'", n.c_str());
        std::fprintf(stderr, "\n");
        std::abort();
    }
}

// Everything extracted lies in the destination as a plain file or directory.
void expectOnlyPlainEntries(const std::string &dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        fs::file_status st = it->symlink_status();
        if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
            std::fprintf(stderr, "extraction made a special file: %s\n", it->path().c_str());
            std::abort();
        }
    }
}

// Open file descriptors of this process: every call must close what it opened.
size_t openDescriptors() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

std::vector<uint8_t> readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char *const kPatterns[8] = {"*", "*.TXT", "lib/*", "?*", "*/", "a* b* c*", "NOMATCH", "*.*"};
const char *const kPasswords[4] = {"", "open sesame", "Tr1cky!Pass", "wrong"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kOptionBytes) return 0;
    const Scratch &s = scratch();
    const uint8_t o0 = data[0], o1 = data[1], o2 = data[2], o3 = data[3];
    const bool archiveInDest = (o3 & 1) != 0;

    const size_t descriptorsBefore = openDescriptors();
    // The call runs in an empty working directory of its own, which must stay empty; the
    // caller's is restored afterwards (libFuzzer reads its inputs by relative paths).
    struct WorkingDirectory {
        fs::path saved = fs::current_path();
        explicit WorkingDirectory(const std::string &dir) { fs::current_path(dir); }
        ~WorkingDirectory() { fs::current_path(saved); }
    } workingDirectory(s.cwd);
    std::error_code ec;
    fs::remove_all(s.dest, ec);
    fs::remove(s.outside + "/archive.zip", ec);
    fs::create_directories(s.dest);
    const std::string archive = (archiveInDest ? s.dest : s.outside) + "/archive.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data + kOptionBytes),
                  static_cast<std::streamsize>(size - kOptionBytes));
    }
    const std::vector<uint8_t> archiveBytes(data + kOptionBytes, data + size);

    fake_drives::reset();
    fake_drives::setRemovable((o0 & 1) != 0);
    if (o0 & 2) fake_drives::setLabel("PKBACK# 001");

    static const int kAffirmative[4] = {0, 2, 8, 32};
    Answers answers;
    ZINFOSTRUCT info{};
    std::vector<char> comment;
    const std::string destination = s.dest + "/";

    auto command = [&](int32_t function) {
        UNZIPCMDSTRUCT cmd{};
        // Always the full record: a short one has no message callback, and the library would
        // then ask on the terminal.
        cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
        cmd.Function = function;
        cmd.lpszZIPFile = archive.c_str();
        cmd.zInfo = &info;
        cmd.quietFlag = 1;
        cmd.textModeFlag = (o0 >> 4) & 1;
        cmd.noDirectoryNamesFlag = (o0 >> 5) & 1;
        cmd.overWriteFlag = (o0 >> 6) & 1;
        cmd.noDirectoryItemsFlag = (o0 >> 7) & 1;
        cmd.recurseFlag = (o1 >> 3) & 1;
        cmd.freshenFlag = (o1 >> 4) & 1;
        cmd.updateFlag = ((o1 >> 5) & 1) && !cmd.freshenFlag;
        const int password = (o0 >> 2) & 3;
        if (password != 0) {
            cmd.decryptFlag = 1;
            cmd.lpszDecryptCode = kPasswords[password];
        }
        cmd.lpMinorStatus = minorStatus;
        cmd.lpMajorStatus = majorStatus;
        cmd.wUnzipSubOptions = static_cast<uint16_t>(UZ_SUBOPTION_MINOR_CANCEL |
                                                     ((o3 & 4) ? UZ_SUBOPTION_READONLY_RETRY : 0));
        cmd.lpMessageDisplay = answerEverything;
        cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&answers);
        answers.affirmative = kAffirmative[o1 >> 6];
        return cmd;
    };

    // Counting (always reads the archive afresh), then the walk of every item.
    UNZIPCMDSTRUCT cmd = command(UZF_COUNT_ITEMS);
    const int32_t counted = punzip(&cmd);
    const int32_t items = counted == 0 ? cmd.returnCount : 0;
    for (int i = 0; i < 70000; ++i) {
        cmd = command(UZF_NEXT_ITEM);
        if (punzip(&cmd) != 0) break;
        if (std::memchr(info.szFileName, 0, sizeof info.szFileName) == nullptr) std::abort();
    }

    // By pattern: the count, then the walk of the selection.
    const char *pattern = kPatterns[o1 & 7];
    cmd = command(UZF_COUNT_MATCHES);
    cmd.lpszFilespec = pattern;
    punzip(&cmd);
    for (int i = 0; i < 70000; ++i) {
        cmd = command(UZF_NEXT_MATCH);
        cmd.lpszFilespec = pattern;
        if (punzip(&cmd) != 0) break;
    }

    // By index: the chosen one, the first, the last and one past it.
    for (int32_t index : {static_cast<int32_t>(o2), 0, items - 1, items}) {
        cmd = command(UZF_ITEM_INFO);
        cmd.index = index;
        punzip(&cmd);
    }

    // The comment: its length, then the text into a buffer of exactly that size and into one
    // far too small.
    cmd = command(UZF_COMMENT_LENGTH);
    int32_t length = punzip(&cmd) == 0 ? cmd.returnCount : 0;
    if (length < 0 || length > 65535) std::abort();
    for (int32_t capacity : {length, 3}) {
        comment.assign(static_cast<size_t>(capacity) + 1, '\x7F');
        cmd = command(UZF_GET_COMMENT);
        cmd.lpszReturnString = comment.data();
        cmd.returnCount = capacity;
        if (punzip(&cmd) == 0) {
            if (cmd.returnCount < 0 || cmd.returnCount > capacity) std::abort();
            if (comment[static_cast<size_t>(cmd.returnCount)] != 0) std::abort();
        }
    }

    // Extraction: testing by pattern, extracting by pattern twice, then one item by index.
    cmd = command(UZF_EXTRACT);
    cmd.lpszFilespec = pattern;
    cmd.lpszDestination = destination.c_str();
    cmd.testFlag = 1;
    punzip(&cmd);
    for (int pass = 0; pass < 2; ++pass) {
        cmd = command(UZF_EXTRACT);
        cmd.lpszFilespec = pattern;
        cmd.lpszDestination = destination.c_str();
        punzip(&cmd);
    }
    cmd = command(UZF_EXTRACT);
    cmd.lpszDestination = destination.c_str();
    cmd.index = o2;
    punzip(&cmd);

    // Nothing outside the destination; the archive untouched.
    expectEntries(s.root, {"a", "cwd"});
    expectEntries(s.root + "/a", {"b"});
    if (archiveInDest) expectEntries(s.outside, {"dest"});
    else expectEntries(s.outside, {"dest", "archive.zip"});
    expectEntries(s.cwd, {});
    expectOnlyPlainEntries(s.dest);
    if (readAll(archive) != archiveBytes) {
        std::fprintf(stderr, "the archive was changed by its own extraction\n");
        std::abort();
    }
    fs::remove_all(s.dest, ec);
    if (openDescriptors() != descriptorsBefore) {
        std::fprintf(stderr, "file descriptors left open: %zu before, %zu after\n",
                     descriptorsBefore, openDescriptors());
        std::abort();
    }
    return 0;
}
