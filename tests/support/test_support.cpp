/*
 * Gives tests their scratch directories, file helpers, Python runner and recording callbacks, with
 * one Windows and one POSIX form of what the systems do differently. A ScratchDir makes its
 * directory on construction and removes the whole tree on destruction, so files made in it last as
 * long as the object. runPython() writes a script into such a directory and runs it; under Wine it
 * goes through a host process and a status file instead of waiting directly. The recorders put
 * their own address into a command, and their static callbacks use it to store each call before
 * answering, so a recorder must outlive the command's use.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#include <direct.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace test_support {

#if defined(_WIN32)
namespace {

// The system's temporary directory with `/` separators and no trailing one.
std::string temporaryDirectory() {
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small, so both
    // ends of the range are tested before the text is used. The loop below stops at three
    // characters to keep a root such as "C:/" whole.
    char buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    std::string path = (n > 0 && n < sizeof buffer) ? std::string(buffer, n) : std::string("C:\\");
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.size() > 3 && path.back() == '/') path.pop_back();
    return path;
}

// A directory of its own under the temporary directory: random names until one is new.
std::string makeScratchDirectory() {
    const std::string base = temporaryDirectory();
    // The counter changes with each attempt, so two attempts within the same clock tick still get
    // different names; the process id keeps parallel test programs apart.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "/punzip-test-%lx-%x", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned>((GetTickCount() * 2654435761u) ^ ++counter));
        const std::string path = base + name;
        // Creation fails when the name exists, so success proves that the directory is new.
        // Testing for existence first would leave a gap in which another process could take the
        // name.
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    }
    return "";
}

// Wine names the host path of a drive path through this kernel32 export; on Windows itself it
// is missing and the script runs as written.
using UnixFileNameFn = char *(__cdecl *)(const wchar_t *);
UnixFileNameFn wineUnixFileName() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel ? reinterpret_cast<UnixFileNameFn>(
                        reinterpret_cast<void *>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                  : nullptr;
}

std::string hostPath(UnixFileNameFn toUnix, const std::string &windowsPath) {
    std::wstring wide(windowsPath.begin(), windowsPath.end());
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    char *unix = toUnix(wide.c_str());
    // Without a host path the Windows path is passed on unchanged.
    if (unix == nullptr) return windowsPath;
    std::string out = unix;
    // Wine allocates the string on the process heap, so it goes back there, after the copy has
    // been made.
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Every drive path X:/ in the script becomes the host's path of that drive's root.
std::string withHostPaths(UnixFileNameFn toUnix, const std::string &script) {
    std::string out;
    for (size_t i = 0; i < script.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(script[i]);
        if (std::isalpha(c) && i + 2 < script.size() && script[i + 1] == ':' &&
            script[i + 2] == '/' &&
            (i == 0 || !std::isalnum(static_cast<unsigned char>(script[i - 1])))) {
            std::string root = hostPath(toUnix, std::string(1, script[i]) + ":\\");
            // The slash of "X:/" is consumed with the drive, so the root must bring its own: a
            // root of "/mnt/c" turns "C:/a" into "/mnt/c/a".
            if (root.empty() || root.back() != '/') root += '/';
            out += root;
            // Together with the loop's own step this passes over the three characters of "X:/".
            i += 2;
            continue;
        }
        out += script[i];
    }
    return out;
}

// Runs the host's Python on `script` under Wine. A host process started from Wine cannot be
// waited for, so a wrapper writes the script's exit status to a file when it ends.
int runHostPython(UnixFileNameFn toUnix, const ScratchDir &dir, const std::string &script) {
    writeFile(dir.file("make.py"), withHostPaths(toUnix, script));
    const std::string status = dir.file("status");
    // The wrapper turns the way the script ends into a number: an integer exit code stays, an exit
    // without a code is 0, an exit with another value or an exception is 1. It writes the number
    // to a ".part" file and renames that, so the waiting loop cannot find a status file that is
    // still half written.
    const std::string wrapper =
        "import os, runpy, sys, traceback\n"
        "code = 0\n"
        "try:\n"
        "    runpy.run_path(" + std::string("'") + hostPath(toUnix, dir.file("make.py")) + "', run_name='__main__')\n"
        "except SystemExit as e:\n"
        "    code = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)\n"
        "except BaseException:\n"
        "    traceback.print_exc()\n"
        "    code = 1\n"
        "status = '" + hostPath(toUnix, status) + "'\n"
        "with open(status + '.part', 'w') as f:\n"
        "    f.write(str(code))\n"
        "os.rename(status + '.part', status)\n";
    writeFile(dir.file("wrapper.py"), wrapper);
    // The command line holds host paths, because the program that reads them runs outside Wine.
    std::string command = std::string(PUNZIP_PYTHON) + " " + hostPath(toUnix, dir.file("wrapper.py"));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    // The handles are of no use for waiting here, so they are closed at once and the status file
    // alone tells the end.
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    // Looks every 10 ms until the sleeps add up to 120 seconds. The -1 after that differs from 0,
    // so runPython() reports a failure.
    for (int waited = 0; waited < 120000; waited += 10) {
        if (fileExists(status)) {
            const std::vector<uint8_t> bytes = readFile(status);
            return std::atoi(std::string(bytes.begin(), bytes.end()).c_str());
        }
        Sleep(10);
    }
    return -1;
}

}  // namespace

ScratchDir::ScratchDir() {
    path_ = makeScratchDirectory();
    // The test is marked as failed but goes on. path_ stays empty, which tells the destructor that
    // there is nothing to remove.
    if (path_.empty()) ADD_FAILURE() << "no scratch directory could be made";
}

bool makeDirectory(const std::string &path) { return _mkdir(path.c_str()) == 0; }

namespace {
// 100 ns steps between 1601 and 1970.
constexpr int64_t kFileTimeOf1970 = 116444736000000000LL;

// Windows opens a directory this way only with FILE_FLAG_BACKUP_SEMANTICS, so the time functions
// work on directories as well as files. The sharing flags let others keep the file open meanwhile.
HANDLE openForTimes(const std::string &path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
}  // namespace

// Nanoseconds since 1970, as in the POSIX form. A failure gives 0, which is also the value for the
// very start of 1970.
int64_t modificationTime(const std::string &path) {
    HANDLE h = openForTimes(path, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return 0;
    FILETIME written;
    const bool ok = GetFileTime(h, nullptr, nullptr, &written) != 0;
    CloseHandle(h);
    if (!ok) return 0;
    // FILETIME holds the count in two 32-bit halves; the high one is widened first so that the
    // shift does not lose it. A count 10,000,000 steps past 1970 comes out as 1,000,000,000 ns,
    // one second.
    const int64_t steps = int64_t((uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    return (steps - kFileTimeOf1970) * 100;
}

bool setModificationTime(const std::string &path, int64_t nanoseconds) {
    HANDLE h = openForTimes(path, FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return false;
    // What is finer than 100 ns is dropped: 250 ns becomes 2 steps and reads back as 200.
    const uint64_t steps = uint64_t(nanoseconds / 100 + kFileTimeOf1970);
    FILETIME written{DWORD(steps & 0xFFFFFFFFu), DWORD(steps >> 32)};
    const bool ok = SetFileTime(h, nullptr, nullptr, &written) != 0;
    CloseHandle(h);
    return ok;
}

// _putenv_s removes a variable when given an empty value, so null and "" both unset it here.
void setEnv(const char *name, const char *value) { _putenv_s(name, value ? value : ""); }

#else

ScratchDir::ScratchDir() {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would land in the file system's
    // root.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/punzip-test-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable buffer with its own terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    // Resolves symbolic links in the temporary path, so that paths built from it match those a
    // program gets by resolving them. It must follow mkdtemp, since canonical() needs an existing
    // path.
    path_ = std::filesystem::canonical(buffer.data()).string();
}

bool makeDirectory(const std::string &path) { return ::mkdir(path.c_str(), 0755) == 0; }

int64_t modificationTime(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool setModificationTime(const std::string &path, int64_t nanoseconds) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is. For the second,
    // 1,500,000,000 ns splits into 1 s and 500,000,000 ns.
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {time_t(nanoseconds / 1000000000LL),
                                       long(nanoseconds % 1000000000LL)}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Null unsets the variable, while "" sets it to an empty value.
void setEnv(const char *name, const char *value) {
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

#endif

ScratchDir::~ScratchDir() {
    if (!path_.empty()) removeTree(path_);
}

void removeTree(const std::string &path) {
    std::error_code ec;
    // Read-only files and directories inside must not keep the tree alive.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before the iterator moves on, because that step is what opens a
        // directory; one without read permission can then be entered. With nofollow a link's
        // target outside the tree keeps its rights.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add |
                                         std::filesystem::perm_options::nofollow,
                                     ec);
        // An entry whose rights cannot be changed must not end the walk, and the loop stops on a
        // set ec.
        ec.clear();
    }
    std::filesystem::remove_all(path, ec);
}

std::string dataPath(const std::string &relative) {
    return std::string(PUNZIP_TEST_DATA_DIR) + "/" + relative;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

std::string slurp(const std::string &path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    // Binary mode keeps Windows from turning a line feed into two bytes. The parent directory must
    // exist, as the stream creates none.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
}

void writeFile(const std::string &path, const std::string &text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool writeSparseFile(const std::string &path, const std::vector<uint8_t> &head,
                     uint64_t tailOffset, const std::vector<uint8_t> &tail) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(head.data()), std::streamsize(head.size()));
        // Seeking past the end and writing there leaves a gap that reads as zeros, and file
        // systems with sparse files give it no disk space. That makes archives of several
        // gigabytes affordable in a test.
        out.seekp(std::streamoff(tailOffset));
        out.write(reinterpret_cast<const char *>(tail.data()), std::streamsize(tail.size()));
        // Closed before the check, so that a failed flush shows in the stream's state and the size
        // covers all bytes. A 22-byte tail at 5,000,000,000 must give a file of 5,000,000,022.
        out.close();
        std::error_code error;
        if (out && std::filesystem::file_size(path, error) == tailOffset + tail.size() && !error)
            return true;
    }
    // A file that came out wrong is removed, so a test that gives up leaves no partial one behind.
    std::remove(path.c_str());
    return false;
}

std::vector<std::string> tree(const std::string &dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().lexically_relative(dir).generic_string();
        std::error_code statusError;
        // Looks at the entry itself, so a link to a directory gets no slash. A directory "a"
        // holding "b.txt" gives "a/" and "a/b.txt".
        if (it->symlink_status(statusError).type() == fs::file_type::directory) name += '/';
        names.push_back(name);
    }
    // Directory iteration has no fixed order, so tests can compare the list only once it is
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

bool fileExists(const std::string &path) {
    std::error_code ec;
    // Does not follow links, so a link counts as existing even when its target is gone.
    // Directories count too, and an error counts as absent.
    return std::filesystem::symlink_status(path, ec).type() !=
               std::filesystem::file_type::not_found &&
           !ec;
}

UNZIPCMDSTRUCT makeCommand(int32_t function, const char *archive) {
    UNZIPCMDSTRUCT cmd;
    // Fields not set below are zero or null, so a test fills in just what it needs, and no
    // callback is installed until a recorder is attached.
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = function;
    cmd.lpszZIPFile = archive;
    return cmd;
}

std::vector<MessageCall> callsOfKind(const std::vector<MessageCall> &calls, int32_t kind) {
    std::vector<MessageCall> out;
    for (const MessageCall &c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

std::vector<std::string> reportLines(const std::vector<MessageCall> &calls) {
    std::vector<std::string> out;
    // Keeps the texts of the messages of kind 11, in the order they came.
    for (const MessageCall &c : callsOfKind(calls, 11)) out.push_back(c.text);
    return out;
}

void MessageRecorder::attach(UNZIPCMDSTRUCT &cmd) {
    cmd.lpMessageDisplay = &MessageRecorder::callback;
    cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(this);
}

int32_t PUNZIP_API MessageRecorder::callback(int32_t kind, uint32_t style, int32_t first,
                                             int32_t second, const char *text,
                                             const char *title, uintptr_t userData) {
    auto *self = reinterpret_cast<MessageRecorder *>(userData);
    self->calls.push_back({kind, style, first, second, text ? text : "", title ? title : ""});
    // Queued answers are used up first, one per message of whatever kind; after that the default
    // answer serves.
    if (!self->answers.empty()) {
        int32_t answer = self->answers.front();
        self->answers.pop_front();
        return answer;
    }
    return self->defaultAnswer;
}

void StatusRecorder::attachMinor(UNZIPCMDSTRUCT &cmd) {
    cmd.lpMinorStatus = &StatusRecorder::callback;
    cmd.lpMinorUserData = reinterpret_cast<uintptr_t>(this);
}

void StatusRecorder::attachMajor(UNZIPCMDSTRUCT &cmd) {
    // The same callback as for the minor status, so a recorder attached to both mixes the two
    // kinds in one list, in order of arrival.
    cmd.lpMajorStatus = &StatusRecorder::callback;
    cmd.lpMajorUserData = reinterpret_cast<uintptr_t>(this);
}

int32_t PUNZIP_API StatusRecorder::callback(const char *text, int32_t percent,
                                            uintptr_t userData) {
    auto *self = reinterpret_cast<StatusRecorder *>(userData);
    self->reports.emplace_back(text ? text : "", percent);
    // A negative cancelFromPercent turns this off. With 50, a report of 49 gets the usual answer
    // and one of 50 or more gets 1.
    if (self->cancelFromPercent >= 0 && percent >= self->cancelFromPercent) return 1;
    return self->answer;
}

std::vector<int32_t> StatusRecorder::percents() const {
    std::vector<int32_t> out;
    out.reserve(reports.size());
    for (const auto &report : reports) out.push_back(report.second);
    return out;
}

void runPython(const std::string &script) {
    // Lives until the function returns, so the script is removed only after Python has ended or
    // the wait was given up.
    ScratchDir dir;
#if defined(_WIN32)
    if (UnixFileNameFn toUnix = wineUnixFileName()) {
        // ASSERT_EQ returns from this function alone, and works only in one that returns void. A
        // caller that must stop after a failed script has to check for the failure itself.
        ASSERT_EQ(runHostPython(toUnix, dir, script), 0) << "python failed: " << script;
        return;
    }
#endif
    std::string file = dir.file("make.py");
    writeFile(file, script);
    std::string command = std::string(PUNZIP_PYTHON) + " " + file;
    int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << "python failed: " << script;
}

}  // namespace test_support
