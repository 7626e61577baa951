// The destination's directory-relative operations on Windows, with the wide-character API.
// An open directory is its full path in the \\?\ form (names taken literally: no trailing
// dots or spaces dropped, no device names) and a handle to it opened without delete sharing,
// so that nobody can rename, delete or replace it while it is open and its path keeps naming
// the same directory. Each component is checked on its opened handle: a reparse point
// (symbolic link, junction, mount point) or a non-directory on the way is refused. Names
// arrive as UTF-8 and must be one component: '\', '/' and ':' (a separator, a drive or a
// stream name here) are refused.
#include "platform/dest_dir.h"

#include <windows.h>

#include <cstdio>
#include <random>

namespace platform {

// Turns UTF-8 names into literal wide paths below an open directory and makes, opens, inspects,
// writes, moves and deletes entries there. openDestination gives the first DestDir and
// openSubdirectory the deeper ones; entryPath joins a checked name to the directory's path for the
// calls that work by name. New content starts under a random name from createTempFile or
// makeTempLink, and replaceEntry moves it onto its final name. A temporary file is opened without
// sharing, so closeDestFile has to come before reopenDestFile or replaceEntry. Failed system calls
// mostly go through fail, which fills the reason and picks the status callers branch on.
struct DestDir {
    std::wstring path;  // \\?\ form, without a trailing separator unless it is a drive's root
    HANDLE handle = INVALID_HANDLE_VALUE;
};

struct DestFile {
    // INVALID_HANDLE_VALUE means there is nothing to close; closeDestFile puts it back before
    // freeing the object so that the deleter skips the handle.
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// Accepts null and an object without a handle. Closing the handle also ends the hold on the
// directory, which others may then rename or delete, so the DestDir must outlive the work done
// through its path.
void DestDirCloser::operator()(DestDir *dir) const {
    if (dir == nullptr) return;
    if (dir->handle != INVALID_HANDLE_VALUE) CloseHandle(dir->handle);
    delete dir;
}

// The result of CloseHandle is dropped here. A caller who must know whether closing succeeded uses
// closeDestFile, which leaves this deleter with nothing but the memory to free.
void DestFileCloser::operator()(DestFile *file) const {
    if (file == nullptr) return;
    if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
    delete file;
}

namespace {

// Converts in two passes, the first for the size and the second for the bytes. An empty text
// returns early because the API treats a zero length as an error, and a failed conversion also
// gives an empty string, which destNameFromSystemText relies on.
std::string toUtf8(const std::wstring &wide) {
    if (wide.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], size,
                        nullptr, nullptr);
    return out;
}

std::string errorText(DWORD error) {
    wchar_t *buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `buffer`, hence the cast of a pointer to the pointer; LocalFree must release it.
    // IGNORE_INSERTS keeps placeholders such as %1 from being looked up in arguments that are not
    // passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    // System messages end in a period and a line break: "Access is denied." followed by CR LF
    // becomes "Access is denied", which fits inside a longer sentence.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty()) {
        char fallback[40];
        std::snprintf(fallback, sizeof fallback, "system error %lu",
                      static_cast<unsigned long>(error));
        return fallback;
    }
    return toUtf8(text);
}

// Takes the error code by value, so callers must fetch GetLastError() before any cleanup call that
// could overwrite it. The mapping steers control flow as well as messages: kMissing makes
// openDestination create directories, and codes without a case of their own become kFailed.
DestStatus fail(DWORD error, std::string &reason) {
    reason = errorText(error);
    switch (error) {
    case ERROR_FILENAME_EXCED_RANGE: reason = "file name too long"; return DestStatus::kBadName;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return DestStatus::kMissing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return DestStatus::kExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return DestStatus::kNoSpace;
    default: return DestStatus::kFailed;
    }
}

// Invalid UTF-8 is refused rather than replaced, so two different bad names cannot turn into the
// same file name. The length is passed explicitly, so a NUL inside the text is converted like
// other characters; entryPath and openDestination look for it afterwards. Empty input is kOk with
// an empty result.
DestStatus toWide(const std::string &text, std::wstring &out, std::string &reason) {
    out.clear();
    if (text.empty()) return DestStatus::kOk;
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        reason = "the name is not valid UTF-8";
        return DestStatus::kBadName;
    }
    out.resize(static_cast<size_t>(size));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        &out[0], size);
    return DestStatus::kOk;
}

// The full path of the component `name` of `dir`.
DestStatus entryPath(const DestDir &dir, const std::string &name, std::wstring &out,
                     std::string &reason) {
    std::wstring wide;
    const DestStatus status = toWide(name, wide, reason);
    if (status != DestStatus::kOk) return status;
    // A NUL would end the path early at c_str() and address a different entry. A colon would do so
    // too: "a:b" names the stream b of the file a. An empty name would address the directory
    // itself.
    if (wide.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos ||
        wide.find(L'\0') != std::wstring::npos) {
        reason = "the name cannot be one component of a Windows path";
        return DestStatus::kBadName;
    }
    out = dir.path;
    if (out.empty() || out.back() != L'\\') out += L'\\';
    out += wide;
    return DestStatus::kOk;
}

// Opens a directory by its full path; `noFollow` opens a reparse point itself, which is then
// refused. The attributes come from the opened handle, so that what is checked is what is
// kept open.
DestStatus openDirectoryPath(const std::wstring &path, bool noFollow, DestDirHandle &out,
                             std::string &reason) {
    // CreateFileW opens directories only with FILE_FLAG_BACKUP_SEMANTICS. Without the reparse flag
    // a link is followed and the attributes read below are those of its target.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    // FILE_WRITE_ATTRIBUTES is asked for because setDestDirTime later sets the time through this
    // same handle.
    HANDLE handle = CreateFileW(path.c_str(),
                                FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(GetLastError(), reason);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        // Saved before CloseHandle, which may change the thread's last error.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return fail(error, reason);
    }
    // This test has to come before the one for a directory: a junction or directory link carries
    // both attributes and would pass as a plain directory.
    if (noFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        reason = "a reparse point";
        return DestStatus::kLink;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        reason = "not a directory";
        return DestStatus::kNotDirectory;
    }
    // `out` changes here alone, so a failed open leaves the caller's handle as it was.
    out.reset(new DestDir{path, handle});
    return DestStatus::kOk;
}

// Converts Unix time to the Windows count: 0 s and 1500 ns give 116444736000000000 + 15 ticks.
// Nanoseconds of a full second or more count as 0, and a time before 1601 is held at 0 because the
// unsigned halves cannot carry a sign.
FILETIME fileTimeOf(int64_t seconds, uint32_t nanoseconds) {
    // 100 ns steps since 1601.
    const int64_t ticks = (seconds + 11644473600LL) * 10000000LL +
                          (nanoseconds < 1000000000u ? nanoseconds / 100 : 0);
    const uint64_t value = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return ft;
}

// Gives 14 characters, all of which entryPath accepts. The name is merely unlikely to be taken;
// the creating call decides, and its callers try again with a new one.
std::string tempName() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no lock. The process and thread ids in the seed set apart
    // threads and processes that start within the same clock tick.
    thread_local std::mt19937_64 generator{
        (static_cast<uint64_t>(std::random_device{}()) << 32) ^ GetTickCount() ^
        (static_cast<uint64_t>(GetCurrentProcessId()) << 16) ^ GetCurrentThreadId()};
    std::string name = ".pz-";
    // sizeof counts the terminating NUL, so 63 - 1 leaves the 62 letters and digits as possible
    // picks.
    for (int i = 0; i < 10; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
    return name;
}

// Bounds the search for a free name in createTempFile and makeTempLink, so that neither can loop
// without end.
constexpr int kTempAttempts = 100;

// The null argument leaves the creation time alone; last access and last write both get the given
// time. The handle must have been opened with the right to write attributes.
DestStatus setTime(HANDLE handle, int64_t seconds, uint32_t nanoseconds, std::string &reason) {
    const FILETIME ft = fileTimeOf(seconds, nanoseconds);
    if (!SetFileTime(handle, nullptr, &ft, &ft)) return fail(GetLastError(), reason);
    return DestStatus::kOk;
}

}  // namespace

// Tries to open the path first and creates directories only when the answer is kMissing; other
// failures, such as a file of that name, return at once.
DestStatus openDestination(const std::string &path, DestDirHandle &out, std::string &reason) {
    std::wstring wide;
    DestStatus status = toWide(path.empty() ? std::string(".") : path, wide, reason);
    if (status != DestStatus::kOk) return status;
    if (wide.find(L'\0') != std::wstring::npos) {
        reason = "the path holds a NUL character";
        return DestStatus::kBadName;
    }
    // The first call returns the room needed, with the NUL; the second returns the length without
    // it. A result of `size` or more means the path grew in between, as when another thread
    // changes the current directory, and the buffer does not hold it. This step also resolves "."
    // and ".." and turns '/' into '\', which the literal form would not do.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return fail(GetLastError(), reason);
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size) return fail(GetLastError(), reason);
    full.resize(length);
    std::wstring literal;
    // C:\out becomes \\?\C:\out, \\srv\share\out becomes \\?\UNC\srv\share\out, and a path already
    // in literal form stays as it is.
    if (full.compare(0, 4, L"\\\\?\\") == 0)
        literal = full;
    else if (full.compare(0, 2, L"\\\\") == 0)
        literal = L"\\\\?\\UNC\\" + full.substr(2);
    else
        literal = L"\\\\?\\" + full;
    // A drive's root keeps its separator; any other trailing one goes.
    while (literal.size() > 7 && literal.back() == L'\\') literal.pop_back();

    // Links are followed for the destination itself, unlike in openSubdirectory.
    status = openDirectoryPath(literal, false, out, reason);
    if (status != DestStatus::kMissing) return status;
    // Make each missing directory from the top down; those above the share or drive fail
    // harmlessly, and only the final open tells.
    for (size_t end = literal.find(L'\\', 4);; end = literal.find(L'\\', end + 1)) {
        // The search starts after the four characters of the prefix. For \\?\C:\a\b the prefixes
        // are \\?\C:, then \\?\C:\a, then the whole path, when `end` is npos.
        const std::wstring prefix = literal.substr(0, end);
        if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            // The last directory may have been made by someone else since the first open, so
            // finding it there is no failure. A plain file gives the same error, and the open
            // after the loop tells the two apart.
            if (end == std::wstring::npos && error != ERROR_ALREADY_EXISTS)
                return fail(error, reason);
        }
        // Must leave before the loop's own step: npos + 1 wraps to 0 and the search would start
        // over.
        if (end == std::wstring::npos) break;
    }
    return openDirectoryPath(literal, false, out, reason);
}

// The parent must stay open during the call, since its handle is what keeps parent.path naming the
// same directory. A link under this name gives kLink instead of being entered.
DestStatus openSubdirectory(DestDir &parent, const std::string &name, DestDirHandle &out,
                            std::string &reason) {
    std::wstring path;
    const DestStatus status = entryPath(parent, name, path, reason);
    if (status != DestStatus::kOk) return status;
    return openDirectoryPath(path, true, out, reason);
}

// Anything already under the name gives kExists, whether or not it is a directory;
// openSubdirectory tells which.
DestStatus makeSubdirectory(DestDir &parent, const std::string &name, std::string &reason) {
    std::wstring path;
    const DestStatus status = entryPath(parent, name, path, reason);
    if (status != DestStatus::kOk) return status;
    if (!CreateDirectoryW(path.c_str(), nullptr)) return fail(GetLastError(), reason);
    return DestStatus::kOk;
}

DestStatus statEntry(DestDir &dir, const std::string &name, DestEntry &entry,
                     std::string &reason) {
    // Cleared first, so that no result of an earlier call survives a failure.
    entry = DestEntry{};
    std::wstring path;
    const DestStatus status = entryPath(dir, name, path, reason);
    if (status != DestStatus::kOk) return status;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Describes a link itself and not its target. A missing entry is an answer, not a failure: kOk
    // with `entry` in its default state.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return DestStatus::kOk;
        return fail(error, reason);
    }
    // Reparse points are tested first because a directory link has the directory attribute as
    // well.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        entry.kind = DestKind::kLink;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        entry.kind = DestKind::kDirectory;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        entry.kind = DestKind::kOther;
    else
        entry.kind = DestKind::kFile;
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    // The reverse of fileTimeOf. Before 1970 the seconds are negative and the nanoseconds still
    // count forward: one tick before the epoch gives -1 s and 999999900 ns.
    entry.mtimeSeconds = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
    entry.mtimeNanoseconds = static_cast<uint32_t>(ticks % 10000000u) * 100u;
    return DestStatus::kOk;
}

DestStatus createTempFile(DestDir &dir, std::string &name, DestFileHandle &out,
                          std::string &reason) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        name = tempName();
        std::wstring path;
        const DestStatus status = entryPath(dir, name, path, reason);
        if (status != DestStatus::kOk) return status;
        // CREATE_NEW tests and creates in one step, so a file that opens is new and belongs to
        // this caller. Access is for writing only; reading the content back takes closeDestFile
        // and then reopenDestFile.
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            out.reset(new DestFile{handle});
            return DestStatus::kOk;
        }
        const DWORD error = GetLastError();
        // Only a taken name is worth another try; other errors would come back with the next name
        // too.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return fail(error, reason);
    }
    reason = "no unused temporary name was found";
    return DestStatus::kFailed;
}

DestStatus writeDestFile(DestFile &file, const void *data, size_t count, std::string &reason) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (count > 0) {
        // WriteFile counts in 32 bits, so larger buffers go out in pieces: 2.5 GiB is written as
        // 1, 1 and 0.5 GiB. After a failure the earlier pieces remain in the file.
        const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD done = 0;
        if (!WriteFile(file.handle, bytes, chunk, &done, nullptr)) return fail(GetLastError(), reason);
        // A success that wrote nothing would repeat for ever, so it is reported as a full disk.
        if (done == 0) return fail(ERROR_DISK_FULL, reason);
        bytes += done;
        count -= done;
    }
    return DestStatus::kOk;
}

DestStatus reopenDestFile(DestDir &dir, const std::string &name, DestFileHandle &out,
                          std::string &reason) {
    std::wstring path;
    const DestStatus status = entryPath(dir, name, path, reason);
    if (status != DestStatus::kOk) return status;
    // Sharing for reading alone makes this fail while the file is still open for writing, and
    // keeps writers out as long as the handle lives.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(GetLastError(), reason);
    BY_HANDLE_FILE_INFORMATION info;
    // Checked on the opened handle, so the answer holds for the very file that is read later. A
    // failed query is refused in the same way as a wrong kind.
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                                  FILE_ATTRIBUTE_DEVICE)) != 0) {
        CloseHandle(handle);
        reason = "not a plain file";
        return DestStatus::kNotFileOrLink;
    }
    out.reset(new DestFile{handle});
    return DestStatus::kOk;
}

// kOk with `got` below `count` means the end of the file. On an error `got` still tells how many
// bytes arrived before it.
DestStatus readDestFile(DestFile &file, void *data, size_t count, size_t &got, std::string &reason) {
    got = 0;
    auto *bytes = static_cast<unsigned char *>(data);
    while (got < count) {
        const size_t left = count - got;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!ReadFile(file.handle, bytes + got, chunk, &done, nullptr)) return fail(GetLastError(), reason);
        if (done == 0) break;
        got += done;
    }
    return DestStatus::kOk;
}

// The mode is ignored and kOk returned, so callers need no separate case for Windows; the
// read-only attribute is not derived from it.
DestStatus setDestFileMode(DestFile &, uint32_t, std::string &) { return DestStatus::kOk; }

// Works on a file from createTempFile. One from reopenDestFile is open for reading only and lacks
// the right to change times.
DestStatus setDestFileTime(DestFile &file, int64_t seconds, uint32_t nanoseconds,
                           std::string &reason) {
    return setTime(file.handle, seconds, nanoseconds, reason);
}

DestStatus closeDestFile(DestFileHandle &file, std::string &reason) {
    if (!file) return DestStatus::kOk;
    HANDLE handle = file->handle;
    // Cleared before reset() so that the deleter does not close the same handle a second time.
    // `file` is empty afterwards even when closing fails, and calling again is then kOk.
    file->handle = INVALID_HANDLE_VALUE;
    file.reset();
    if (!CloseHandle(handle)) return fail(GetLastError(), reason);
    return DestStatus::kOk;
}

DestStatus setDestDirMode(DestDir &, uint32_t, std::string &) { return DestStatus::kOk; }

// Windows keeps owners as security identifiers, which a Unix id does not name.
DestStatus setDestFileOwner(DestFile &, uint32_t, uint32_t, std::string &) {
    return DestStatus::kOk;
}
DestStatus setDestDirOwner(DestDir &, uint32_t, uint32_t, std::string &) {
    return DestStatus::kOk;
}
DestStatus setDestLinkOwner(DestDir &, const std::string &, uint32_t, uint32_t, std::string &) {
    return DestStatus::kOk;
}

// Entries made, moved or removed in the directory later change its last write time again, so this
// belongs after them.
DestStatus setDestDirTime(DestDir &dir, int64_t seconds, uint32_t nanoseconds,
                          std::string &reason) {
    return setTime(dir.handle, seconds, nanoseconds, reason);
}

DestStatus makeTempLink(DestDir &dir, const std::string &target, std::string &name,
                        std::string &reason) {
    using CreateLink = BOOLEAN(WINAPI *)(LPCWSTR, LPCWSTR, DWORD);
    // Looked up at run time, so the program still loads where kernel32 has no such function.
    // GetModuleHandleW takes no reference, so there is nothing to release.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto create = kernel == nullptr ? nullptr
                                          : reinterpret_cast<CreateLink>(reinterpret_cast<void *>(
                                                GetProcAddress(kernel, "CreateSymbolicLinkW")));
    if (create == nullptr) {
        reason = "this system makes no symbolic links";
        return DestStatus::kFailed;
    }
    std::wstring wideTarget;
    DestStatus status = toWide(target, wideTarget, reason);
    if (status != DestStatus::kOk) return status;
    // Link targets are stored as given and resolved with backslashes: "../lib/a" is stored as
    // "..\lib\a". The target is not one component, so it does not go through entryPath.
    for (wchar_t &c : wideTarget)
        if (c == L'/') c = L'\\';
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        name = tempName();
        std::wstring path;
        status = entryPath(dir, name, path, reason);
        if (status != DestStatus::kOk) return status;
        if (create(path.c_str(), wideTarget.c_str(), kUnprivileged)) return DestStatus::kOk;
        DWORD error = GetLastError();
        // Systems before developer mode do not know the flag.
        if (error == ERROR_INVALID_PARAMETER) {
            if (create(path.c_str(), wideTarget.c_str(), 0)) return DestStatus::kOk;
            // The second try's error replaces the first, so that the test below still recognises a
            // taken name.
            error = GetLastError();
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return fail(error, reason);
    }
    reason = "no unused temporary name was found";
    return DestStatus::kFailed;
}

// Reports failure without touching the handle; a caller has to fall back on createTempFile.
DestStatus createUnnamedFile(DestDir &, DestFileHandle &, std::string &reason) {
    reason = "files without a name are not made here";
    return DestStatus::kFailed;
}

DestStatus linkUnnamedFile(DestDir &, DestFile &, std::string &, std::string &reason) {
    reason = "files without a name are not made here";
    return DestStatus::kFailed;
}

// Both names lie in the same directory, so the move is a rename within it and the target gets the
// finished file without copying.
DestStatus replaceEntry(DestDir &dir, const std::string &from, const std::string &to,
                        std::string &reason, DestSeen, bool *displaced) {
    if (displaced != nullptr) *displaced = false;  // MoveFileEx frees what it replaces
    std::wstring source, target;
    DestStatus status = entryPath(dir, from, source, reason);
    if (status == DestStatus::kOk) status = entryPath(dir, to, target, reason);
    if (status != DestStatus::kOk) return status;
    // Looked up before the move to give a precise status for a directory or device in the way.
    // When nothing can be read here, the move itself decides.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            reason = "a directory of that name is in the way";
            return DestStatus::kIsDirectory;
        }
        if (attributes & FILE_ATTRIBUTE_DEVICE) {
            reason = "something other than a file or link of that name is in the way";
            return DestStatus::kNotFileOrLink;
        }
    }
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return DestStatus::kOk;
    DWORD error = GetLastError();
    // A read-only file is not replaced as it is: lift the attribute for the move, and put it
    // back when the move fails all the same.
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            return DestStatus::kOk;
        // Taken before the attributes are put back, since that call may overwrite it.
        error = GetLastError();
        SetFileAttributesW(target.c_str(), attributes);
    }
    return fail(error, reason);
}

// Removes a file, or a link without its target. Directories fail here and go through
// removeEmptySubdirectory.
DestStatus removeEntry(DestDir &dir, const std::string &name, std::string &reason) {
    std::wstring path;
    const DestStatus status = entryPath(dir, name, path, reason);
    if (status != DestStatus::kOk) return status;
    if (!DeleteFileW(path.c_str())) return fail(GetLastError(), reason);
    return DestStatus::kOk;
}

// Any DestDir open on this directory must be closed first, because its handle does not share
// deletion.
DestStatus removeEmptySubdirectory(DestDir &parent, const std::string &name, std::string &reason) {
    std::wstring path;
    const DestStatus status = entryPath(parent, name, path, reason);
    if (status != DestStatus::kOk) return status;
    if (RemoveDirectoryW(path.c_str())) return DestStatus::kOk;
    const DWORD error = GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY) {
        reason = "the directory is not empty";
        return DestStatus::kExists;
    }
    return fail(error, reason);
}

// Goes from the system code page through UTF-16 to UTF-8: the byte E9 in code page 1252 becomes C3
// A9. Bytes the code page does not define give false and an empty name; an empty text is valid.
bool destNameFromSystemText(const std::string &text, std::string &name) {
    name.clear();
    if (text.empty()) return true;
    const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return false;
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        &wide[0], size);
    name = toUtf8(wide);
    return !name.empty();
}

// Tests the part before the first dot, without trailing spaces or regard to case: "nul.txt" and
// "con .log" are devices. entryPath does not call this, so refusing such names is up to the
// caller.
bool namesDevice(const std::string &name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char &c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    // Exactly one digit from 1 to 9 counts: "lpt1.dat" matches, "COM0" and "COM10" do not.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// Windows has no such mask; 0 takes no permission bits away.
uint32_t processUmask() { return 0; }

}  // namespace platform
