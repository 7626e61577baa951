// Writing into a destination directory without ever leaving it. One OutputTree per
// extraction run, owned by whoever runs it; no process-wide state.
//
// - Paths are relative to the destination, '/'-separated, already cleaned by `cleanPath`.
// - Every directory on the way is opened from the destination's own descriptor one component
//   at a time without following links (openat with O_NOFOLLOW | O_DIRECTORY on POSIX,
//   reparse points refused on Windows); a link or non-directory in the way refuses the path.
//   Directories made or opened are remembered for the rest of the run.
// - A file is written under a temporary name in its target directory and only `commit`
//   renames it into place, replacing whatever file was there (never writing through it, so a
//   hard link to an outside file is never changed); `discard` removes it. Closing an
//   OutputFile that was neither committed nor discarded discards it.
// - Modes are applied under the process umask; set-id and sticky bits only when asked.
// - Directory times are set by `finish`, after everything inside them was written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace extract {

enum class TreeResult : int32_t {
    kOk = 0,
    kRefused = 28,   // the path leaves the destination, crosses a link, or is not creatable
    kDiskFull = 50,  // a write or the final rename failed for lack of room or a size limit
    kNoMemory = 4,
};

// Splits an archive name into a safe relative path: separators '/' (and '\' when
// `backslashIsSeparator`), empty and '.' components dropped, leading '/' and drive letters
// ("C:") dropped. Returns false (with `why` set) when a component is '..' or the result is
// empty. `junkPaths` keeps only the last component.
bool cleanPath(std::string_view name, bool backslashIsSeparator, bool junkPaths,
               std::string &cleaned, std::string &why);

// What is at a path now (never following a final link).
struct ExistingFile {
    enum class Kind : uint8_t { kNone, kFile, kDirectory, kLink, kOther } kind = Kind::kNone;
    int64_t mtime = 0;  // seconds since 1970 UTC
    // A component on the way is a link or not a directory: nothing can be written at the
    // path (createFile and makeDirectory refuse it and say why); `kind` is then kLink or kOther.
    bool blocked = false;
};

class OutputFile;

class OutputTree {
public:
    OutputTree();
    ~OutputTree();
    OutputTree(const OutputTree &) = delete;
    OutputTree &operator=(const OutputTree &) = delete;

    // Opens (creating it and its parents when missing) the destination directory.
    TreeResult open(const std::string &destination, std::string &error);
    void setKeepSetId(bool keep) { keepSetId_ = keep; }
    void setTimes(bool setTimes) { setTimes_ = setTimes; }

    // What is at `path` now (its directories walked safely; a link in the way is kLink).
    ExistingFile probe(const std::string &path);
    // Creates the directories of `path` (all its components), records `mode` and `mtime` to
    // apply at `finish` (mode 0 keeps the default; mtime < 0 keeps the system's).
    TreeResult makeDirectory(const std::string &path, uint32_t mode, int64_t mtime,
                             uint32_t mtimeNanoseconds, std::string &error);
    // Starts a file at `path`: its parent directories are made, a temporary file is created
    // beside the target. Null with `error` set on failure (`result` says which).
    std::unique_ptr<OutputFile> createFile(const std::string &path, TreeResult &result,
                                           std::string &error);
    // Makes a symbolic link at `path` pointing to `target`, replacing a file there; refused
    // (kRefused) when the target, resolved from the link's directory, would leave the
    // destination.
    TreeResult makeLink(const std::string &path, const std::string &target, std::string &error);
    // Whether `target`, read from a link at `path`, stays inside the destination: a lexical
    // test (the file system is not asked). Absolute targets are refused, and so is a '..'
    // after a name ("d/.."), since the system goes back from wherever that name leads, which
    // differs from the lexical parent when the name is a link.
    static bool linkStaysInside(const std::string &path, const std::string &target);
    // Sets the recorded directory modes and times, deepest first. The second form tells the
    // first failure (kRefused and its text), after trying every directory.
    void finish();
    TreeResult finish(std::string &error);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    bool keepSetId_ = false;
    bool setTimes_ = true;
    friend class OutputFile;
};

class OutputFile {
public:
    ~OutputFile();  // discards unless committed
    // Appends bytes; false (the file is then useless: discard it) when the write failed, with
    // `error()` naming the path and the system's reason. It touches only this file's own
    // descriptor, so it may run on a worker thread while the tree's owner goes on.
    bool write(const void *data, size_t count);
    // Renames the temporary file into place with `mode` (0: 0666 under the umask) and the
    // time given (mtime < 0: leave it); a mode or time the system refuses is a warning(), not
    // a failure. The target is replaced if it exists as a file or a link (the link itself, not
    // what it points to); a directory or anything else there is refused. After a failed write
    // it discards the file and returns kDiskFull.
    TreeResult commit(uint32_t mode, int64_t mtime, uint32_t mtimeNanoseconds);
    void discard();
    const std::string &error() const { return error_; }
    // After a successful commit: what could not be applied (the mode or the time), or "".
    const std::string &warning() const { return warning_; }
    const std::string &path() const { return path_; }

    struct Impl;
    OutputFile(OutputTree &tree, std::unique_ptr<Impl> impl, std::string path);

private:
    OutputTree &tree_;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::string error_;
    std::string warning_;
    bool done_ = false;
};

}  // namespace extract
