// POSIX files and directories.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Wraps the system's file calls for paths and plain descriptors, and keeps a process-wide list of
// files held open against writing. openReadDenyWrite adds an entry, closeHandle takes it out, and
// createFileForWrite and isHeldAgainstReplacing ask isDenied before an output file takes a path.
// The list is this layer's own record and not a system lock, so other processes are not held back.
// A handle from openReadDenyWrite must go through closeHandle, or its entry stays and goes on
// blocking the file.
void fillInfo(const struct stat &st, FileInfo &info) {
    info.isRegular = S_ISREG(st.st_mode);
    info.isDirectory = S_ISDIR(st.st_mode);
    // Only lstatPath can yield true here, as stat has already followed the link.
    info.isSymlink = S_ISLNK(st.st_mode);
    info.isReadOnly = (st.st_mode & S_IWUSR) == 0;
    info.size = static_cast<uint64_t>(st.st_size);
    info.mtimeSeconds = st.st_mtim.tv_sec;
    info.mtimeNanoseconds = st.st_mtim.tv_nsec;
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
}

// Files this process holds open with write access denied, by identity, so that no spelling
// of such a file's path can open it for writing.
struct DeniedFile {
    // The key by which closeHandle finds the entry; the device and inode serve the lookup by file.
    int handle;
    uint64_t device;
    uint64_t inode;
};
// Guards deniedFiles. It is not recursive, so isDenied must not be called with it held.
std::mutex deniedMutex;
std::vector<DeniedFile> deniedFiles;

bool isDenied(uint64_t device, uint64_t inode) {
    std::lock_guard<std::mutex> lock(deniedMutex);
    for (const DeniedFile &f : deniedFiles)
        if (f.device == device && f.inode == inode) return true;
    return false;
}

}  // namespace

// On failure `info` keeps its former content.
bool statPath(const std::string &path, FileInfo &info) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    fillInfo(st, info);
    return true;
}

bool lstatPath(const std::string &path, FileInfo &info) {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    fillInfo(st, info);
    return true;
}

std::FILE *openReadStream(const std::string &path) {
    if (path.empty()) return nullptr;
    // "e": close-on-exec, like every descriptor of this layer, so that a program started
    // meanwhile (by a callback, or by another thread of the host) inherits no archive.
    std::FILE *stream = std::fopen(path.c_str(), "rbe");
    if (stream == nullptr) return nullptr;
    // A directory opens on Linux but cannot be read: refuse it here.
    struct stat st;
    if (::fstat(::fileno(stream), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

int openReadDenyWrite(const std::string &path) {
    if (path.empty()) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // The identity comes from the open descriptor and not from the path, so the entry names the
    // very file being read even if the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    std::lock_guard<std::mutex> lock(deniedMutex);
    // A file opened twice gets two entries, and it stays denied until both handles are closed.
    deniedFiles.push_back({fd, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    return fd;
}

bool closeHandle(int handle) {
    if (handle < 0) return false;
    {
        // The entry goes before the descriptor is closed. After close, another thread could get
        // the same number from openReadDenyWrite, and its new entry would be the one erased.
        std::lock_guard<std::mutex> lock(deniedMutex);
        for (size_t i = 0; i < deniedFiles.size(); ++i) {
            if (deniedFiles[i].handle == handle) {
                deniedFiles.erase(deniedFiles.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    return ::close(handle) == 0;
}

// Fewer bytes than asked for do not mean the end; only 0 does.
long readHandle(int handle, void *buffer, size_t count) {
    for (;;) {
        ssize_t n = ::read(handle, buffer, count);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool seekHandle(int handle, int64_t offset) {
    return offset >= 0 && ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) == offset;
}

// Repeats short writes until all is taken. Callers notice trouble by comparing the result with
// `count`: 60 of 100 bytes before the disk fills gives 60.
long writeHandle(int handle, const void *buffer, size_t count) {
    const char *p = static_cast<const char *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(handle, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // disk full or an error: the write fell short
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

int createFileForWrite(const std::string &path, bool &deniedByOpenArchive) {
    deniedByOpenArchive = false;
    if (path.empty()) return -1;
    struct stat st;
    // These checks must come before the open, because O_TRUNC empties the file at once. A path
    // that does not exist passes on and is created.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return -1;  // never write through a link, FIFO or device
        if (isDenied(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))) {
            deniedByOpenArchive = true;
            return -1;
        }
    }
    // Without O_NONBLOCK, opening a FIFO that has no reader would hang the caller.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                    0600);
    if (fd < 0) return -1;
    // The path may have changed since lstat, so the type is checked again on what was really
    // opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted for the open alone.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool isHeldAgainstReplacing(const std::string &path) {
    struct stat st;
    // lstat looks at the entry itself: a link to a held file is not held, since replacing the link
    // leaves the file alone.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    return isDenied(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

int openForAppend(const std::string &path) {
    if (path.empty()) return -1;
    // No O_CREAT, so a missing file is a failure. O_APPEND puts each write at the current end,
    // even when others append too.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool removeFile(const std::string &path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

// Makes one level only; an existing directory also gives false.
bool makeDirectory(const std::string &path) {
    return !path.empty() && ::mkdir(path.c_str(), 0777) == 0;
}

bool setFileTime(const std::string &path, int64_t epochSeconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(epochSeconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // Stamps a link itself and not its target.
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool setReadOnly(const std::string &path, bool readOnly) {
    struct stat st;
    // chmod follows links, so anything but a regular file is turned away first.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Read-only clears all three write bits, but undoing it gives back only the owner's: 0664
    // becomes 0444, then 0644.
    mode_t mode = st.st_mode & 07777;
    if (readOnly)
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR;
    return ::chmod(path.c_str(), mode) == 0;
}

bool localTimeToEpoch(int year, int month, int day, int hour, int minute, int second,
                      int64_t &epochSeconds) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;  // the daylight-saving rule of the stamped date
    // mktime also rolls out-of-range fields over, so month 13 becomes January of the next year.
    time_t value = ::mktime(&t);
    if (value == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31))
        return false;
    epochSeconds = static_cast<int64_t>(value);
    return true;
}

bool epochToLocalTime(int64_t epochSeconds, LocalTime &out) {
    time_t value = static_cast<time_t>(epochSeconds);
    struct tm t;
    // The caller's own struct is filled, so threads do not share a result. On failure `out` is
    // untouched.
    if (::localtime_r(&value, &t) == nullptr) return false;
    out.year = t.tm_year + 1900;
    out.month = t.tm_mon + 1;
    out.day = t.tm_mday;
    out.hour = t.tm_hour;
    out.minute = t.tm_min;
    out.second = t.tm_sec;
    return true;
}

bool isAbsolutePath(const std::string &path) { return !path.empty() && path[0] == '/'; }

std::string currentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    // A path too long for the buffer, or a removed current directory, gives an empty text.
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
    return std::string(buffer.data());
}

}  // namespace platform
