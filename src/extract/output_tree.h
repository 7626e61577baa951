// Writing into a destination directory without ever leaving it. One OutputTree per
// extraction run, owned by whoever runs it; no process-wide state.
//
// - Paths are relative to the destination, '/'-separated, already cleaned by `cleanPath`.
// - Every directory on the way is opened from the destination's own descriptor one component
//   at a time without following links (openat with O_NOFOLLOW | O_DIRECTORY on POSIX,
//   reparse points refused on Windows); a link or non-directory in the way refuses the path.
//   Directories made or opened are remembered for the rest of the run.
// - A file is written with no name at all (Linux's O_TMPFILE, where the file system has it)
//   or under a temporary name in its target directory, and only `commit` names it or
//   renames it into place, replacing whatever file was there (never writing through it, so a
//   hard link to an outside file is never changed); `discard` removes it. Closing an
//   OutputFile that was neither committed nor discarded discards it. Where the system can
//   swap two names at once, a file replaced is swapped out under the temporary name and
//   removed later (see setRemovalThreads): the target names the old file or the new one,
//   whole, at every moment.
// - Modes are applied under the process umask; set-id and sticky bits only when asked.
// - Directory times are set by `finish`, after everything inside them was written.
// - Work may run ahead of the owner's order: `locateAhead` finds (and makes) a file's
//   directories for a member the owner will reach later, and another thread creates and
//   writes the file there (`createFileAt`, `OutputFile::write`, `OutputFile::seal`). The
//   directories made for such a member stay its own until the owner reaches it and settles
//   them: kept when the member got as far as making them in order would have, else removed
//   when still empty, so that running ahead leaves the same tree behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct DestDir;
}

namespace extract {

enum class TreeResult : int32_t {
    kOk = 0,
    kRefused = 28,   // the path leaves the destination, crosses a link, or is not creatable
    kDiskFull = 50,  // a write or the final rename failed for lack of room or a size limit
    kNoMemory = 4,
};

// A name as texts show it: each NUL byte written as the four characters \x00, so that a text
// handed on as a C string keeps what follows the NUL (the rest of the name, the reason).
// quotedName puts it in single quotes, as every text that names a member or path does.
std::string shownName(std::string_view name);
std::string quotedName(std::string_view name);

// Splits an archive name into a safe relative path: separators '/' (and '\' when
// `backslashIsSeparator`), empty and '.' components dropped, leading '/' and drive letters
// ("C:") dropped. Returns false (with `why` set) when a component is '..' or the result is
// empty. `junkPaths` keeps only the last component. On Windows a component's trailing dots
// and blanks are dropped (as the system's own path functions would), and a component that
// names a device there (CON, NUL, COM1...) refuses the name.
bool cleanPath(std::string_view name, bool backslashIsSeparator, bool junkPaths,
               std::string &cleaned, std::string &why);

// Whether `name` holds nothing but separators, '.' components and a drive letter ("./", as
// `bsdtar -cf x.zip .` writes it): such a directory entry names the destination itself, which
// is there already. An empty name names nothing.
bool namesDestination(std::string_view name, bool backslashIsSeparator);

// The mode to make a directory member with, from the Unix mode its entry records: the
// permission bits when that mode says it is a directory, else 0 (0777 under the umask). A
// mode without a file type is what writers put on names alone (a file's 0600, say); taken for
// a directory it would leave one that its owner can neither enter nor remove.
uint32_t directoryModeOf(uint32_t unixMode);

// What is at a path now (never following a final link).
struct ExistingFile {
    enum class Kind : uint8_t { kNone, kFile, kDirectory, kLink, kOther } kind = Kind::kNone;
    int64_t mtime = 0;  // seconds since 1970 UTC
    // A component on the way is a link or not a directory: nothing can be written at the
    // path (createFile and makeDirectory refuse it and say why); `kind` is then kLink or kOther.
    bool blocked = false;
    // The system would not say what is there ("file name too long", say): why, naming the
    // path; `kind` is then kOther. Nothing can be written at such a path either.
    std::string failure;
};

class OutputFile;
class DisplacedFiles;

// What the owner has just found at a file's target (with probe), so that putting the file in
// place need not look again.
enum class TargetSeen : uint8_t {
    kUnchecked,   // not looked at
    kNothing,     // nothing there
    kFileOrLink,  // a file or a link, which the new file replaces
    kNoneOrFile,  // nothing, a file or a link: not told which
};

// The time given for a file or directory that is to keep the one the system gives it. Any
// other value, before 1970 too, is set as it stands.
inline constexpr int64_t kKeepTime = INT64_MIN;

// An owner and group to give an item (set: the archive recorded one and it was asked for).
struct Owner {
    bool set = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// Where a file is to be written: its directory, open, and the tree's settings the file needs.
// Made by the tree's owner (locate, locateAhead); any thread may then create the file there.
struct FileSpot {
    std::string path;                         // relative to the destination
    std::string name;                         // its last component
    std::shared_ptr<platform::DestDir> dir;   // the directory it goes in
    uint32_t umask = 0;
    bool keepSetId = false;
    bool setTimes = true;
    Owner owner;                              // given to the file when it is sealed
    bool replacing = false;                   // a file or link is there: a named temporary
    std::shared_ptr<DisplacedFiles> displaced;  // the tree's: where replaced files go
};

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
    // Files replaced by later ones are removed on up to `threads` threads of the tree's own
    // (started at the first such file), while the owner goes on; with 0 (the default) each
    // is removed at once. Set it after open; finish (or the tree's end) waits for them.
    void setRemovalThreads(unsigned threads);

    // What is at `path` now (its directories walked safely; a link in the way is kLink). In
    // a directory this run made, a name (of ASCII characters) that the run neither made nor
    // probed before is nothing, and the system is not asked: the owner's probe before each
    // file costs no call in a new tree. Anything else is looked at.
    ExistingFile probe(const std::string &path);
    // Creates the directories of `path` (all its components), records `mode` and `mtime` to
    // apply at `finish` (mode 0 keeps the default; mtime kKeepTime keeps the system's).
    TreeResult makeDirectory(const std::string &path, uint32_t mode, int64_t mtime,
                             uint32_t mtimeNanoseconds, std::string &error);
    // Records the owner to give the directory `path` (made by makeDirectory) at `finish`.
    void setDirectoryOwner(const std::string &path, const Owner &owner);
    // Starts a file at `path`: its parent directories are made, a temporary file is created
    // beside the target. Null with `error` set on failure (`result` says which).
    // `seen`: what the owner's probe just found at `path`; over a file or link, the file is
    // made under a temporary name (it is to be swapped in), never without a name.
    std::unique_ptr<OutputFile> createFile(const std::string &path, TreeResult &result,
                                           std::string &error,
                                           TargetSeen seen = TargetSeen::kUnchecked);
    // The first half of createFile: the parent directories of `path` made, the spot filled.
    TreeResult locate(const std::string &path, FileSpot &spot, std::string &error);
    // The second half, safe on any thread: a temporary file created at `spot`.
    static std::unique_ptr<OutputFile> createFileAt(const FileSpot &spot, TreeResult &result,
                                                    std::string &error);
    // locate for member `owner`, ahead of the owner's order. With `make`, missing directories
    // are made and held for `owner`; without, only directories that exist are taken. False
    // (nothing to report: the member is then done in order) when the way is not clear.
    bool locateAhead(const std::string &path, uint64_t owner, bool make, FileSpot &spot);
    // The owner reached member `owner`: `keep` when the member went as far as making its
    // directories (it was to be written), else the directories made for it alone that are
    // still empty are removed. dropAhead does the latter for every member not yet settled.
    void settleAhead(uint64_t owner, bool keep);
    void dropAhead();
    // Removes the file (or link) at `path` that this run put there, its directories walked as
    // for createFile (never through a link); kRefused with `error` when that cannot be done.
    TreeResult removeFile(const std::string &path, std::string &error);
    // Goes back to the plain file this run put at `path` (its directories walked as for
    // createFile, a link never followed): gives it `mode` when not 0 (as commit would, under
    // the umask and the set-id setting) and, when `contents` is given, reads up to `limit`
    // bytes of it into that (one more, when it is longer, so that the caller can tell).
    // kRefused with `error` when it is not there as a plain file or cannot be read.
    TreeResult revisitFile(const std::string &path, uint32_t mode, std::string *contents,
                           size_t limit, std::string &error);
    // Makes a symbolic link at `path` pointing to `target`, replacing a file there; refused
    // (kRefused) when the target, resolved from the link's directory, would leave the
    // destination. `owner`, when set, is given to the link itself before it is put in place
    // (a refusal is left in `warning`).
    TreeResult makeLink(const std::string &path, const std::string &target, std::string &error,
                        const Owner &owner = Owner(), std::string *warning = nullptr);
    // Whether `target`, read from a link at `path`, stays inside the destination: a lexical
    // test (the file system is not asked). Absolute targets are refused, and so is a '..'
    // after a name ("d/.."), since the system goes back from wherever that name leads, which
    // differs from the lexical parent when the name is a link.
    static bool linkStaysInside(const std::string &path, const std::string &target);
    // Waits for the replaced files still to be removed, then sets the recorded directory
    // owners, modes and times, deepest first. The second form tells the first failure
    // (kRefused and its text: a directory, or a replaced file that could not be removed),
    // after trying every directory.
    void finish();
    TreeResult finish(std::string &error);

    struct Impl;

private:
    // A spot's fields for `path` (its last component `name`) from the tree's settings.
    void fillSpot(FileSpot &spot, const std::string &path, const std::string &name) const;
    // The directory `path` names (`wholePath`) or the one it lies in, reached from the
    // destination through `parts` (its components), made on the way when `make`: kOk, or
    // the failure with `error` set (the tree not open, a name refused, a step that failed).
    // `made`, when given, tells whether this run made that directory.
    TreeResult reach(const std::string &path, bool wholePath, bool make,
                     std::vector<std::string> &parts, std::shared_ptr<platform::DestDir> &dir,
                     std::string &error, bool *made = nullptr);

    std::unique_ptr<Impl> impl_;
    bool keepSetId_ = false;
    bool setTimes_ = true;
    friend class OutputFile;
};

class OutputFile {
public:
    ~OutputFile();  // discards unless committed
    // Appends bytes; false (the file is then useless: discard it) when the write failed, with
    // `error()` naming the path and the system's reason. Like seal, discard and place, it
    // touches only this file and its own directory, so one thread may work on the file while
    // the tree's owner goes on.
    bool write(const void *data, size_t count);
    // The owner seal gives the file (before its mode, which a change of owner may clear the
    // set-id bits of); a refusal is a warning().
    void setOwner(const Owner &owner);
    // Renames the temporary file into place with `mode` (0: 0666 under the umask) and the
    // time given (kKeepTime: leave it); a mode or time the system refuses is a warning(), not
    // a failure. The target is replaced if it exists as a file or a link (the link itself, not
    // what it points to); a directory or anything else there is refused. After a failed write
    // it discards the file and returns kDiskFull.
    TreeResult commit(uint32_t mode, int64_t mtime, uint32_t mtimeNanoseconds,
                      TargetSeen seen = TargetSeen::kUnchecked);
    // commit in two steps: seal applies the mode and time and closes the file (a failure
    // discards it: kDiskFull); place then renames it into place. commit is seal + place.
    // `seen`: what the owner's probe just before found at the target (no second look is
    // then taken).
    TreeResult seal(uint32_t mode, int64_t mtime, uint32_t mtimeNanoseconds);
    TreeResult place(TargetSeen seen = TargetSeen::kUnchecked);
    // The same, `targetChecked` telling kNoneOrFile (else kUnchecked).
    TreeResult commit(uint32_t mode, int64_t mtime, uint32_t mtimeNanoseconds, bool targetChecked) {
        return commit(mode, mtime, mtimeNanoseconds,
                      targetChecked ? TargetSeen::kNoneOrFile : TargetSeen::kUnchecked);
    }
    void discard();
    const std::string &error() const { return error_; }
    // After a successful commit: what could not be applied (the mode or the time), or "".
    const std::string &warning() const { return warning_; }
    const std::string &path() const { return path_; }

    struct Impl;
    OutputFile(std::unique_ptr<Impl> impl, std::string path);

private:
    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::string error_;
    std::string warning_;
    bool done_ = false;
    bool sealed_ = false;
};

}  // namespace extract
