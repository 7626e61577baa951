// Directory-relative file operations for writing inside a destination directory without ever
// following a link that lies within it. Every operation names one entry (a single path
// component, never containing a separator) of an already open directory; the directory itself
// was opened the same way from its parent, back to the destination.
//
// POSIX: an open directory is a descriptor, and the operations are the *at system calls on it
// (openat with O_NOFOLLOW | O_DIRECTORY, mkdirat, fstatat with AT_SYMLINK_NOFOLLOW, renameat,
// unlinkat, symlinkat), so nothing is ever looked up by a full path.
// Windows: an open directory is its full path (in the \\?\ form, so that names are taken
// literally) and a handle to it that lets nobody rename or delete it while it is open, so that
// the path keeps naming the same directory; reparse points on the way are refused.
//
// Each failing operation gives a status and the system's reason as text (UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class DestStatus : uint8_t {
    kOk,
    kMissing,        // nothing of that name
    kExists,         // something of that name already exists
    kLink,           // a symbolic link (Windows: any reparse point) where a directory is needed
    kNotDirectory,   // something other than a directory where a directory is needed
    kIsDirectory,    // a directory where a file or link is to be put
    kNotFileOrLink,  // a device, FIFO, socket... where a file or link is to be put
    kBadName,        // a name this system cannot take as one component (Windows: '\' or ':')
    kNoSpace,        // no room, a file size limit or a quota
    kFailed,         // any other failure
};

// An open directory; closed by its handle.
struct DestDir;
struct DestDirCloser {
    void operator()(DestDir *dir) const;
};
using DestDirHandle = std::unique_ptr<DestDir, DestDirCloser>;

// A file open for writing; closed (and on failure left in place: remove it by name) by its
// handle.
struct DestFile;
struct DestFileCloser {
    void operator()(DestFile *file) const;
};
using DestFileHandle = std::unique_ptr<DestFile, DestFileCloser>;

// What an entry of a directory is.
enum class DestKind : uint8_t { kNone, kFile, kDirectory, kLink, kOther };
struct DestEntry {
    DestKind kind = DestKind::kNone;
    int64_t mtimeSeconds = 0;
    uint32_t mtimeNanoseconds = 0;
};

// Opens the destination directory, making it and its missing parents first (like mkdir -p).
// The destination itself may be or pass through a link: that is the caller's own choice.
DestStatus openDestination(const std::string &path, DestDirHandle &out, std::string &reason);

// Opens the directory `name` of `parent` without following a link: kMissing, kLink or
// kNotDirectory when it is not a plain directory.
DestStatus openSubdirectory(DestDir &parent, const std::string &name, DestDirHandle &out,
                            std::string &reason);
// Makes the directory `name` in `parent` (mode 0777 under the umask); kExists when something
// of that name is already there.
DestStatus makeSubdirectory(DestDir &parent, const std::string &name, std::string &reason);

// What `name` in `dir` is, never following a link; kind kNone (and kOk) when it is missing.
DestStatus statEntry(DestDir &dir, const std::string &name, DestEntry &entry,
                     std::string &reason);

// Creates a new file in `dir` under a fresh name ".pz-" and random letters, exclusively
// (never opening anything that was already there), mode 0600. `name` receives its name.
DestStatus createTempFile(DestDir &dir, std::string &name, DestFileHandle &out,
                          std::string &reason);
// Creates a file in `dir` that has no name yet (Linux's O_TMPFILE), mode 0666 under the umask
// (nothing can open it, and it goes when closed, until linkUnnamedFile gives it a name, so it
// can have the mode most files keep from the start). kFailed where the
// system or the file system cannot (the caller then makes a named temporary file); a
// directory whose file system refused once is not asked again.
DestStatus createUnnamedFile(DestDir &dir, DestFileHandle &out, std::string &reason);
// Gives the unnamed `file` (made in `dir`) the name `to` there, when nothing has that name:
// kExists when something has. With `to` empty, a fresh temporary name (as createTempFile
// gives) instead, which `to` then receives.
DestStatus linkUnnamedFile(DestDir &dir, DestFile &file, std::string &to, std::string &reason);
// Writes all `count` bytes (retrying after interruptions and short writes). Touches only the
// file's own handle, so it may run on another thread than the directory operations.
DestStatus writeDestFile(DestFile &file, const void *data, size_t count, std::string &reason);
// Sets the permission bits (POSIX; nothing on Windows) and the modification and access time of
// the open file.
DestStatus setDestFileMode(DestFile &file, uint32_t mode, std::string &reason);
DestStatus setDestFileTime(DestFile &file, int64_t seconds, uint32_t nanoseconds,
                           std::string &reason);
// Opens the plain file `name` of `dir` again, for reading and for its mode, never following a
// link: kNotFileOrLink when it is anything but a plain file.
DestStatus reopenDestFile(DestDir &dir, const std::string &name, DestFileHandle &out,
                          std::string &reason);
// Reads up to `count` bytes of a file reopened so; `got` the count (short only at its end).
DestStatus readDestFile(DestFile &file, void *data, size_t count, size_t &got, std::string &reason);
// Closes the file, reporting what the close reports (a full disk shows here on some file
// systems). The handle is empty afterwards in any case.
DestStatus closeDestFile(DestFileHandle &file, std::string &reason);

// The same for an open directory.
DestStatus setDestDirMode(DestDir &dir, uint32_t mode, std::string &reason);
DestStatus setDestDirTime(DestDir &dir, int64_t seconds, uint32_t nanoseconds,
                          std::string &reason);

// Gives the open file, the open directory, or the link `name` in `dir` itself (never what it
// points to) the owner `uid` and group `gid` (POSIX, which lets only a privileged process do
// it; nothing on Windows).
DestStatus setDestFileOwner(DestFile &file, uint32_t uid, uint32_t gid, std::string &reason);
DestStatus setDestDirOwner(DestDir &dir, uint32_t uid, uint32_t gid, std::string &reason);
DestStatus setDestLinkOwner(DestDir &dir, const std::string &name, uint32_t uid, uint32_t gid,
                            std::string &reason);

// Makes a symbolic link holding `target` in `dir` under a fresh temporary name (as
// createTempFile names files); `name` receives it.
DestStatus makeTempLink(DestDir &dir, const std::string &target, std::string &name,
                        std::string &reason);

// What a caller has just seen (statEntry) at a name it is about to replace.
enum class DestSeen : uint8_t {
    kUnchecked,   // it did not look
    kNothing,     // nothing there
    kFileOrLink,  // a file or a link
    kNoneOrFile,  // one of the two above, not told which
};

// Renames `from` to `to` within `dir`, atomically replacing a file or link at `to` (a link is
// replaced, not followed); kIsDirectory or kNotFileOrLink when `to` is something else.
// `seen`: what the caller has just found at `to`, so that it is not looked at again (POSIX;
// Windows always looks, for its read-only files).
// `displaced`, when given: where the system can swap two names at once (Linux's renameat2),
// a file or link at `to` is not freed here but left under the name `from`, and *displaced is
// set, for the caller to remove when it suits it (freeing a file's blocks is most of what
// replacing it costs, and ext4 writes the new file's data out before a rename over a file,
// which a swap does not ask for). Elsewhere, and when nothing was at `to`, *displaced is false.
DestStatus replaceEntry(DestDir &dir, const std::string &from, const std::string &to,
                        std::string &reason, DestSeen seen = DestSeen::kUnchecked,
                        bool *displaced = nullptr);
// Removes the file or link `name` from `dir`.
DestStatus removeEntry(DestDir &dir, const std::string &name, std::string &reason);
// Removes the directory `name` from `parent` when it is empty (kExists when it is not). On
// Windows nobody may hold the directory open, this process's own DestDir included.
DestStatus removeEmptySubdirectory(DestDir &parent, const std::string &name, std::string &reason);

// The name these operations take for an 8-bit text in the system's character set (the record
// interface's paths): the text itself on POSIX; on Windows the text converted from the system
// code page to UTF-8, as the system's own 8-bit functions would read it. False when it cannot
// be converted.
bool destNameFromSystemText(const std::string &text, std::string &name);

// Whether the system's own path functions take the name (one component) for a device in any
// directory: on Windows CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ and CONOUT$, in
// any letter case, also with an extension or trailing blanks. Written literally, such a file
// could be opened or removed by no other program. Never on POSIX.
bool namesDevice(const std::string &name);

// The process's file mode creation mask (0 on Windows). POSIX: read from the 'Umask:' line of
// /proc/self/status, which leaves the mask alone and so is safe while other threads create
// files; where that line is missing, umask(2) is called twice (set and restore) once, at the
// first use, and that value is kept.
uint32_t processUmask();

}  // namespace platform
