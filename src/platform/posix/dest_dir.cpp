// The destination's directory-relative operations on POSIX: a directory is an open
// descriptor, and every entry is reached with the *at system calls from it, never by a full
// path and never through a link (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW).
#include "platform/dest_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

namespace platform {

// Creates, fills and names output entries beneath a destination directory, holding descriptors in
// handles whose closers release them. openDestination gives the root handle, and openSubdirectory
// steps down from it one name at a time. File data goes into a temporary or unnamed file, which
// linkUnnamedFile or replaceEntry then puts under its name within the same directory.
// linkUnnamedFile reaches the file through its descriptor, so it has to run before closeDestFile.
// System errors mostly pass through fail, which turns errno into a status and a text. The
// directory handle also remembers that unnamed files were refused, so later calls skip the
// attempt.
struct DestDir {
    int fd = -1;
    // Its file system refused a file with no name: named temporary files only.
    std::atomic<bool> noUnnamed{false};
};

struct DestFile {
    int fd = -1;
};

void DestDirCloser::operator()(DestDir *dir) const {
    if (dir == nullptr) return;
    if (dir->fd >= 0) ::close(dir->fd);
    delete dir;
}

void DestFileCloser::operator()(DestFile *file) const {
    if (file == nullptr) return;
    if (file->fd >= 0) ::close(file->fd);
    delete file;
}

namespace {

std::string errnoText(int error) {
    char buffer[256];
    // The GNU strerror_r returns its text (maybe a static one); the XSI one fills the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return ::strerror_r(error, buffer, sizeof buffer);
#else
    if (::strerror_r(error, buffer, sizeof buffer) != 0)
        std::snprintf(buffer, sizeof buffer, "system error %d", error);
    return buffer;
#endif
}

// The error comes in by value because making the text may change errno. Codes without a case of
// their own, such as ENOTDIR, ELOOP and EACCES, end as kFailed, and openSubdirectory relies on
// that to look closer.
DestStatus fail(int error, std::string &reason) {
    reason = errnoText(error);
    switch (error) {
    case ENAMETOOLONG: reason = "file name too long"; return DestStatus::kBadName;
    case ENOENT: return DestStatus::kMissing;
    case EEXIST: return DestStatus::kExists;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return DestStatus::kNoSpace;
    default: return DestStatus::kFailed;
    }
}

DestKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return DestKind::kFile;
    if (S_ISDIR(mode)) return DestKind::kDirectory;
    if (S_ISLNK(mode)) return DestKind::kLink;
    return DestKind::kOther;
}

// Random letters for temporary names, from a generator of the calling thread.
std::string tempName() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no lock, and each is seeded separately so that threads do not
    // walk through the same names.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string name = ".pz-";
    // The array's size counts its terminating NUL, hence the minus one: 62 letters, and 62^10
    // possible names.
    for (int i = 0; i < 10; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
    return name;
}

// Bounds the search for a free name, so that a directory where each try collides ends in an error
// and not in an endless loop.
constexpr int kTempAttempts = 100;

#if defined(__linux__) && defined(SYS_renameat2)
// renameat2's flags (the kernel's values; older C libraries do not name them).
constexpr unsigned kRenameNoReplace = 1u << 0;  // fail with EEXIST when the target exists
constexpr unsigned kRenameExchange = 1u << 1;   // swap the two names at once
#endif

// Opens an existing directory and hands its descriptor to `out`, which stays as it was on failure.
// O_DIRECTORY turns any other kind of entry into an error. The caller's extra flags decide about
// links: the destination itself may be one, a subdirectory may not.
DestStatus openDirectoryAt(int parent, const char *name, int extraFlags, DestDirHandle &out,
                           std::string &reason) {
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno, reason);
    out.reset(new DestDir);
    out->fd = fd;
    return DestStatus::kOk;
}

timespec timeOf(int64_t seconds, uint32_t nanoseconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    // Anything from 1000000000 up becomes 0: futimens would reject it, or take it for UTIME_NOW or
    // UTIME_OMIT, which Linux encodes as nanosecond values above that limit.
    t.tv_nsec = nanoseconds < 1000000000u ? static_cast<long>(nanoseconds) : 0;
    return t;
}

}  // namespace

// Opens the destination, making its missing directories first; an empty path means the current
// directory. Directories already made stay in place when a later one fails.
DestStatus openDestination(const std::string &path, DestDirHandle &out, std::string &reason) {
    const std::string where = path.empty() ? std::string(".") : path;
    // The system calls stop at the first NUL, so a path of "a", NUL, "b" would otherwise open "a"
    // without a word.
    if (where.find('\0') != std::string::npos) {
        reason = "the path holds a NUL character";
        return DestStatus::kBadName;
    }
    DestStatus status = openDirectoryAt(AT_FDCWD, where.c_str(), 0, out, reason);
    if (status != DestStatus::kMissing) return status;
    // Make the missing directories from the top down; one that appears meanwhile is fine.
    for (size_t end = where.find('/', 1);; end = where.find('/', end + 1)) {
        // For "/a/b" the prefixes are "/a" and "/a/b"; the search starts at 1 to pass over the
        // root slash. For "a//b" they are "a", "a/" and "a//b", and the one ending in a slash is
        // skipped because its directory was just made.
        const std::string prefix = where.substr(0, end);
        if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0777) != 0 &&
            errno != EEXIST) {
            // Saved before the strings are built, since their allocations may change errno.
            const int error = errno;
            reason = "'" + prefix + "': " + errnoText(error);
            return error == ENOSPC ? DestStatus::kNoSpace : DestStatus::kFailed;
        }
        if (end == std::string::npos) break;
    }
    // The second open also catches a prefix that exists as something other than a directory: mkdir
    // reports EEXIST for it, which the loop lets pass.
    return openDirectoryAt(AT_FDCWD, where.c_str(), 0, out, reason);
}

// Steps down one level without following a link. A link gives kLink and any other non-directory
// kNotDirectory; in both cases `reason` keeps the text of the failed open.
DestStatus openSubdirectory(DestDir &parent, const std::string &name, DestDirHandle &out,
                            std::string &reason) {
    DestStatus status = openDirectoryAt(parent.fd, name.c_str(), O_NOFOLLOW, out, reason);
    if (status != DestStatus::kFailed) return status;
    // ENOTDIR or ELOOP: say which of the two it is.
    struct stat st;
    if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return DestStatus::kLink;
        if (!S_ISDIR(st.st_mode)) return DestStatus::kNotDirectory;
    }
    // The entry is a directory after all, or cannot be examined: the first error, such as a denied
    // permission, stands.
    return status;
}

DestStatus makeSubdirectory(DestDir &parent, const std::string &name, std::string &reason) {
    // The mode is narrowed by the process's umask. An entry already there, of whatever kind, gives
    // kExists.
    if (::mkdirat(parent.fd, name.c_str(), 0777) != 0) return fail(errno, reason);
    return DestStatus::kOk;
}

// Describes the entry itself, a link as a link. A missing entry is no error: the result is kOk
// with `entry` at its defaults, so callers have to look at the entry and not just at the status.
DestStatus statEntry(DestDir &dir, const std::string &name, DestEntry &entry,
                     std::string &reason) {
    struct stat st;
    entry = DestEntry{};
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return DestStatus::kOk;
        return fail(errno, reason);
    }
    entry.kind = kindOf(st.st_mode);
    entry.mtimeSeconds = st.st_mtim.tv_sec;
    entry.mtimeNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return DestStatus::kOk;
}

// Makes a file under a random name and returns that name in `name`. Only the owner can open it
// until setDestFileMode widens the mode. After a failure `name` holds the last name tried, which
// is not a file of this call.
DestStatus createTempFile(DestDir &dir, std::string &name, DestFileHandle &out,
                          std::string &reason) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        name = tempName();
        // O_EXCL makes creation and the test for an existing entry one step, so a file or link
        // already under that name is refused and not opened.
        const int fd = ::openat(dir.fd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            out.reset(new DestFile{fd});
            return DestStatus::kOk;
        }
        if (errno != EEXIST && errno != EINTR) return fail(errno, reason);
    }
    reason = "no unused temporary name was found";
    return DestStatus::kFailed;
}

// Makes a file that has no directory entry, so that it vanishes with its last descriptor unless
// linkUnnamedFile names it. Where this is not possible the result is kFailed with `out` untouched,
// and createTempFile is the way that remains.
DestStatus createUnnamedFile(DestDir &dir, DestFileHandle &out, std::string &reason) {
#if defined(__linux__) && defined(O_TMPFILE)
    // The name is given through /proc/self/fd (linkat with AT_EMPTY_PATH needs a privilege).
    static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
    // Relaxed order is enough because the flag guards no other data: a thread that reads it late
    // merely makes one more refused attempt.
    if (procFds && !dir.noUnnamed.load(std::memory_order_relaxed)) {
        int fd;
        do {
            // O_EXCL is left out on purpose: with O_TMPFILE it would forbid giving the file a name
            // later.
            fd = ::openat(dir.fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            out.reset(new DestFile{fd});
            return DestStatus::kOk;
        }
        // Not on this file system (older kernels say EISDIR): never again for this directory.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            dir.noUnnamed.store(true, std::memory_order_relaxed);
        else
            return fail(errno, reason);
    }
#else
    (void)dir;
    (void)out;
#endif
    reason = "files without a name are not made here";
    return DestStatus::kFailed;
}

// Gives an unnamed file its name. An empty `to` asks for a random temporary name, returned in
// `to`, with a new one tried after each collision. A given name is tried once, and one already
// taken yields kExists, because linkat does not replace entries.
DestStatus linkUnnamedFile(DestDir &dir, DestFile &file, std::string &to, std::string &reason) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file.fd);
    const bool fresh = to.empty();
    for (int attempt = 0; attempt < (fresh ? kTempAttempts : 1); ++attempt) {
        if (fresh) to = tempName();
        // The /proc entry is itself a link to the open file; without AT_SYMLINK_FOLLOW the call
        // would try to link that entry instead of the file.
        if (::linkat(AT_FDCWD, path, dir.fd, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return DestStatus::kOk;
        if (errno != EEXIST || !fresh) return fail(errno, reason);
    }
    reason = "no unused temporary name was found";
    return DestStatus::kFailed;
}

// Writes all `count` bytes or fails. One write may take fewer than asked, so the loop moves on by
// what was taken: of 100 bytes with 60 done, the next call gets the last 40. After a failure the
// earlier part remains in the file.
DestStatus writeDestFile(DestFile &file, const void *data, size_t count, std::string &reason) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (count > 0) {
        const ssize_t done = ::write(file.fd, bytes, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(errno, reason);
        }
        // Without progress the loop would spin for ever, so a write of zero bytes counts as a full
        // disk.
        if (done == 0) return fail(ENOSPC, reason);
        bytes += done;
        count -= static_cast<size_t>(done);
    }
    return DestStatus::kOk;
}

// Opens a finished file for reading, and only a regular one. The type is checked on the open
// descriptor, so the entry cannot be exchanged between check and use.
DestStatus reopenDestFile(DestDir &dir, const std::string &name, DestFileHandle &out,
                          std::string &reason) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name turns out to be a FIFO.
    const int fd = ::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno, reason);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "not a plain file";
        return DestStatus::kNotFileOrLink;
    }
    out.reset(new DestFile{fd});
    return DestStatus::kOk;
}

// Reads until `count` bytes have come or the file ends. With kOk, `got` below `count` therefore
// means the end of the file, not a short read.
DestStatus readDestFile(DestFile &file, void *data, size_t count, size_t &got, std::string &reason) {
    got = 0;
    auto *bytes = static_cast<unsigned char *>(data);
    while (got < count) {
        const ssize_t done = ::read(file.fd, bytes + got, count - got);
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(errno, reason);
        }
        if (done == 0) break;
        got += size_t(done);
    }
    return DestStatus::kOk;
}

DestStatus setDestFileMode(DestFile &file, uint32_t mode, std::string &reason) {
    // Unlike the mode given at creation, this one is not narrowed by the umask.
    if (::fchmod(file.fd, static_cast<mode_t>(mode)) != 0) return fail(errno, reason);
    return DestStatus::kOk;
}

// Sets access and modification time alike. A later write would move the modification time again,
// so this belongs after the last one.
DestStatus setDestFileTime(DestFile &file, int64_t seconds, uint32_t nanoseconds,
                           std::string &reason) {
    const timespec t = timeOf(seconds, nanoseconds);
    const timespec times[2] = {t, t};
    if (::futimens(file.fd, times) != 0) return fail(errno, reason);
    return DestStatus::kOk;
}

// Closes explicitly, where the handle's closer would drop the result: some file systems report a
// failed write only at close. The handle is empty afterwards even on failure, and an empty handle
// gives kOk.
DestStatus closeDestFile(DestFileHandle &file, std::string &reason) {
    if (!file) return DestStatus::kOk;
    const int fd = file->fd;
    // Keeps the closer run by reset from closing the descriptor, which is closed below where its
    // result can be checked.
    file->fd = -1;
    file.reset();
    // Linux closes the descriptor even when close is interrupted: never retry.
    if (::close(fd) != 0 && errno != EINTR) return fail(errno, reason);
    return DestStatus::kOk;
}

DestStatus setDestDirMode(DestDir &dir, uint32_t mode, std::string &reason) {
    if (::fchmod(dir.fd, static_cast<mode_t>(mode)) != 0) return fail(errno, reason);
    return DestStatus::kOk;
}

// Changing the owner can clear the set-user-ID and set-group-ID bits, so a mode that holds them
// has to be set after this. An id of 0xFFFFFFFF becomes -1, which leaves that id unchanged.
DestStatus setDestFileOwner(DestFile &file, uint32_t uid, uint32_t gid, std::string &reason) {
    if (::fchown(file.fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
        return fail(errno, reason);
    return DestStatus::kOk;
}

DestStatus setDestDirOwner(DestDir &dir, uint32_t uid, uint32_t gid, std::string &reason) {
    if (::fchown(dir.fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
        return fail(errno, reason);
    return DestStatus::kOk;
}

DestStatus setDestLinkOwner(DestDir &dir, const std::string &name, uint32_t uid, uint32_t gid,
                            std::string &reason) {
    if (::fchownat(dir.fd, name.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                   AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno, reason);
    return DestStatus::kOk;
}

// Adding, renaming or removing an entry updates the directory's modification time, so this has to
// follow the last change inside it.
DestStatus setDestDirTime(DestDir &dir, int64_t seconds, uint32_t nanoseconds,
                          std::string &reason) {
    const timespec t = timeOf(seconds, nanoseconds);
    const timespec times[2] = {t, t};
    if (::futimens(dir.fd, times) != 0) return fail(errno, reason);
    return DestStatus::kOk;
}

// Makes a symbolic link under a random name for replaceEntry to move into place. The target is
// stored as given and need not exist.
DestStatus makeTempLink(DestDir &dir, const std::string &target, std::string &name,
                        std::string &reason) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        name = tempName();
        if (::symlinkat(target.c_str(), dir.fd, name.c_str()) == 0) return DestStatus::kOk;
        if (errno != EEXIST) return fail(errno, reason);
    }
    reason = "no unused temporary name was found";
    return DestStatus::kFailed;
}

// Moves `from` over `to` within one directory. `seen` says what the caller already knows about
// `to`; kUnchecked has it looked up here. With `displaced` given, an old file or link may be
// swapped out instead of dropped: `*displaced` is then true and the old entry lives on under
// `from`, for the caller to deal with. Otherwise the rename removes it.
DestStatus replaceEntry(DestDir &dir, const std::string &from, const std::string &to,
                        std::string &reason, DestSeen seen, bool *displaced) {
    if (displaced != nullptr) *displaced = false;
    struct stat st;
    if (seen != DestSeen::kUnchecked) {
        // renameat itself refuses a directory; what else could be there the caller saw.
    } else if (::fstatat(dir.fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            reason = "a directory of that name is in the way";
            return DestStatus::kIsDirectory;
        }
        // A plain rename would silently replace a FIFO, socket or device node, so these are
        // refused beforehand.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            reason = "something other than a file or link of that name is in the way";
            return DestStatus::kNotFileOrLink;
        }
        seen = DestSeen::kFileOrLink;
    } else if (errno != ENOENT) {
        return fail(errno, reason);
    } else {
        seen = DestSeen::kNothing;
    }
#if defined(__linux__) && defined(SYS_renameat2)
    if (displaced != nullptr) {
        // A new name first (the common case): taken only when nothing is there.
        if (seen != DestSeen::kFileOrLink) {
            // The kernel checks and renames in one step, so an entry that appeared after the look
            // above is not overwritten but reported as EEXIST.
            if (::syscall(SYS_renameat2, dir.fd, from.c_str(), dir.fd, to.c_str(),
                          kRenameNoReplace) == 0)
                return DestStatus::kOk;
            if (errno != EEXIST) {
                if (errno != EINVAL && errno != ENOSYS) return fail(errno, reason);
                seen = DestSeen::kUnchecked;  // no renameat2 here: rename as always below
            } else if (::fstatat(dir.fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
                // Something took the name after all: a file or link goes on to the swap below, as
                // if it had been seen from the start.
                seen = DestSeen::kFileOrLink;
            } else {
                seen = DestSeen::kUnchecked;  // renameat says what is wrong with it
            }
        }
        if (seen == DestSeen::kFileOrLink) {
            // After the swap `to` is the new entry and `from` the old one, with no moment at which
            // `to` is missing.
            if (::syscall(SYS_renameat2, dir.fd, from.c_str(), dir.fd, to.c_str(),
                          kRenameExchange) == 0) {
                // What came out must be a file or link, as a rename would have replaced: a
                // directory or anything else put there meanwhile goes back to its name.
                const bool looked = ::fstatat(dir.fd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                // Kept because the swap back below may overwrite errno.
                const int lookError = errno;
                if (looked && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
                    *displaced = true;
                    return DestStatus::kOk;
                }
                if (::syscall(SYS_renameat2, dir.fd, from.c_str(), dir.fd, to.c_str(),
                              kRenameExchange) != 0)
                    return fail(errno, reason);
                if (!looked) return fail(lookError, reason);
                if (S_ISDIR(st.st_mode)) {
                    reason = "a directory of that name is in the way";
                    return DestStatus::kIsDirectory;
                }
                reason = "something other than a file or link of that name is in the way";
                return DestStatus::kNotFileOrLink;
            }
            // Gone meanwhile, or no swap on this file system: rename as always.
        }
    }
#else
    (void)seen;
#endif
    // Reached when no displaced entry was asked for, or when the flagged renames did not settle
    // the matter. An existing file or link is replaced in one step.
    if (::renameat(dir.fd, from.c_str(), dir.fd, to.c_str()) != 0) {
        const int error = errno;
        if (error == EISDIR || error == ENOTEMPTY) {
            reason = "a directory of that name is in the way";
            return DestStatus::kIsDirectory;
        }
        return fail(error, reason);
    }
    return DestStatus::kOk;
}

DestStatus removeEntry(DestDir &dir, const std::string &name, std::string &reason) {
    // Without AT_REMOVEDIR a directory is refused, and a link is removed itself, not what it
    // points to.
    if (::unlinkat(dir.fd, name.c_str(), 0) != 0) return fail(errno, reason);
    return DestStatus::kOk;
}

DestStatus removeEmptySubdirectory(DestDir &parent, const std::string &name, std::string &reason) {
    if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0) return DestStatus::kOk;
    const int error = errno;
    // POSIX allows either code for a directory that still has entries, so both give kExists.
    if (error == ENOTEMPTY || error == EEXIST) {
        reason = "the directory is not empty";
        return DestStatus::kExists;
    }
    return fail(error, reason);
}

bool destNameFromSystemText(const std::string &text, std::string &name) {
    // File names are plain bytes here, so the text is taken over unconverted and the call cannot
    // refuse it.
    name = text;
    return true;
}

bool namesDevice(const std::string &) { return false; }

// The process's file mode mask, from the kernel's status text where that has it. This way changes
// nothing, whereas umask() can tell the mask only by setting another.
uint32_t processUmask() {
    // Read with plain system calls: a file stream would set up the C++ locale, some 0.5 MB
    // of resident memory for one line of text.
    std::string status;
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char piece[2048];
        ssize_t got = 0;
        while (status.size() < 65536 && (got = ::read(fd, piece, sizeof piece)) > 0)
            status.append(piece, size_t(got));
        ::close(fd);
    }
    // The leading newline ties the match to the start of a line, and the 7 below is the length of
    // this search text. From "Umask:", a tab and "0022", %lo skips the tab and reads octal 22,
    // which is 18.
    const size_t line = status.find("\nUmask:");
    unsigned long value = 0;
    if (line != std::string::npos && std::sscanf(status.c_str() + line + 7, "%lo", &value) == 1)
        return static_cast<uint32_t>(value) & 0777;
    // Measured once and kept, so that the mask is replaced for a moment at most once in the
    // process; a later change of the mask does not show in this value.
    static const uint32_t kept = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<uint32_t>(mask) & 0777;
    }();
    return kept;
}

}  // namespace platform
