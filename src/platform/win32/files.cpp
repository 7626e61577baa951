// Files and directories on Windows, on the kernel's file functions in the system code page.
#include "platform/files.h"

#include "platform/local_time.h"
#include "platform/win32/handles.h"

#include <windows.h>
#include <share.h>

#include <cstdio>
#include <new>
#include <vector>

namespace platform {
namespace win32 {
namespace {

struct Slot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HandleKind kind = HandleKind::File;
};

// The table and its lock: a slot's index is the integer handle.
SRWLOCK tableLock = SRWLOCK_INIT;
std::vector<Slot> &table() {
    static std::vector<Slot> slots;
    return slots;
}

}  // namespace

int addHandle(HANDLE handle, HandleKind kind) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return -1;
    AcquireSRWLockExclusive(&tableLock);
    std::vector<Slot> &slots = table();
    int index = -1;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].handle == INVALID_HANDLE_VALUE) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) {
        try {
            slots.push_back(Slot{});
            index = static_cast<int>(slots.size() - 1);
        } catch (const std::bad_alloc &) {
            index = -1;
        }
    }
    if (index >= 0) slots[static_cast<size_t>(index)] = Slot{handle, kind};
    ReleaseSRWLockExclusive(&tableLock);
    if (index < 0) {
        if (kind == HandleKind::LegacyFile)
            _lclose(static_cast<HFILE>(reinterpret_cast<intptr_t>(handle)));
        else
            CloseHandle(handle);
    }
    return index;
}

HANDLE handleOf(int handle, HandleKind *kind) {
    HANDLE result = INVALID_HANDLE_VALUE;
    AcquireSRWLockShared(&tableLock);
    std::vector<Slot> &slots = table();
    if (handle >= 0 && static_cast<size_t>(handle) < slots.size()) {
        result = slots[static_cast<size_t>(handle)].handle;
        if (kind != nullptr) *kind = slots[static_cast<size_t>(handle)].kind;
    }
    ReleaseSRWLockShared(&tableLock);
    return result;
}

HANDLE takeHandle(int handle, HandleKind *kind) {
    HANDLE result = INVALID_HANDLE_VALUE;
    AcquireSRWLockExclusive(&tableLock);
    std::vector<Slot> &slots = table();
    if (handle >= 0 && static_cast<size_t>(handle) < slots.size()) {
        Slot &slot = slots[static_cast<size_t>(handle)];
        result = slot.handle;
        if (kind != nullptr) *kind = slot.kind;
        slot = Slot{};
    }
    ReleaseSRWLockExclusive(&tableLock);
    return result;
}

bool usablePath(const char *path) { return path != nullptr && path[0] != '\0'; }

}  // namespace win32

namespace {

using win32::HandleKind;

constexpr int64_t kFileTimeOf1970 = 116444736000000000LL;  // 100 ns units since 1601

int64_t fileTimeValue(const FILETIME &ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime);
}

bool validPath(const std::string &path) {
    return !path.empty() && path.find('\0') == std::string::npos;
}

// The file status through a handle that asks for no access, so that files held open with any
// sharing mode can still be described. `followLinks` false describes a reparse point itself.
bool describe(const std::string &path, bool followLinks, FileInfo &info) {
    if (!validPath(path)) return false;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // lets a directory be opened
    if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Some file systems refuse a handle without access: fall back to the attributes alone.
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
        info = FileInfo{};
        info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        info.isSymlink = !followLinks && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        info.isRegular = !info.isDirectory && !info.isSymlink &&
                         (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
        info.isReadOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        const int64_t t = fileTimeValue(data.ftLastWriteTime) - kFileTimeOf1970;
        info.mtimeSeconds = t >= 0 ? t / 10000000 : -((-t + 9999999) / 10000000);
        info.mtimeNanoseconds = (t - info.mtimeSeconds * 10000000) * 100;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION data;
    const DWORD type = GetFileType(h);
    const bool ok = GetFileInformationByHandle(h, &data) != 0;
    CloseHandle(h);
    if (!ok) return false;
    info = FileInfo{};
    const DWORD a = data.dwFileAttributes;
    info.isDirectory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.isSymlink = !followLinks && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    info.isRegular = !info.isDirectory && !info.isSymlink && type == FILE_TYPE_DISK &&
                     (a & FILE_ATTRIBUTE_DEVICE) == 0;
    info.isReadOnly = (a & FILE_ATTRIBUTE_READONLY) != 0;
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const int64_t t = fileTimeValue(data.ftLastWriteTime) - kFileTimeOf1970;
    info.mtimeSeconds = t >= 0 ? t / 10000000 : -((-t + 9999999) / 10000000);
    info.mtimeNanoseconds = (t - info.mtimeSeconds * 10000000) * 100;
    // The volume's serial number and the file's index name the file whatever the spelling.
    info.device = static_cast<uint64_t>(data.dwVolumeSerialNumber) + 1;
    info.inode = (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    return true;
}

}  // namespace

bool statPath(const std::string &path, FileInfo &info) { return describe(path, true, info); }

bool lstatPath(const std::string &path, FileInfo &info) { return describe(path, false, info); }

std::FILE *openReadStream(const std::string &path) {
    if (!validPath(path)) return nullptr;
    FileInfo info;
    if (!statPath(path, info) || info.isDirectory) return nullptr;
    // Others may read and write the file meanwhile. "N": the handle is not inherited, like
    // every other handle of this layer, by a program started while the stream is open.
    return _fsopen(path.c_str(), "rbN", _SH_DENYNO);
}

int openReadDenyWrite(const std::string &path) {
    if (!validPath(path)) return -1;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return -1;
    }
    return win32::addHandle(h, HandleKind::File);
}

bool closeHandle(int handle) {
    HandleKind kind = HandleKind::File;
    HANDLE h = win32::takeHandle(handle, &kind);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (kind == HandleKind::LegacyFile)
        return _lclose(static_cast<HFILE>(reinterpret_cast<intptr_t>(h))) != HFILE_ERROR;
    return CloseHandle(h) != 0;
}

long readHandle(int handle, void *buffer, size_t count) {
    HANDLE h = win32::handleOf(handle);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
    DWORD got = 0;
    if (!ReadFile(h, buffer, static_cast<DWORD>(count), &got, nullptr)) return -1;
    return static_cast<long>(got);
}

bool seekHandle(int handle, int64_t offset) {
    HANDLE h = win32::handleOf(handle);
    if (h == INVALID_HANDLE_VALUE || offset < 0) return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    LARGE_INTEGER now;
    return SetFilePointerEx(h, to, &now, FILE_BEGIN) != 0 && now.QuadPart == offset;
}

long writeHandle(int handle, const void *buffer, size_t count) {
    HandleKind kind = HandleKind::File;
    HANDLE h = win32::handleOf(handle, &kind);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const char *p = static_cast<const char *>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t step = count - done;
        if (step > 0x10000000u) step = 0x10000000u;
        if (kind == HandleKind::LegacyFile) {
            UINT n = _lwrite(static_cast<HFILE>(reinterpret_cast<intptr_t>(h)), p + done,
                             static_cast<UINT>(step));
            if (n == static_cast<UINT>(HFILE_ERROR)) return done == 0 ? -1 : static_cast<long>(done);
            if (n == 0) break;
            done += n;
        } else {
            DWORD n = 0;
            if (!WriteFile(h, p + done, static_cast<DWORD>(step), &n, nullptr))
                return done == 0 ? -1 : static_cast<long>(done);
            if (n == 0) break;  // disk full: the write fell short
            done += n;
        }
    }
    return static_cast<long>(done);
}

int createFileForWrite(const std::string &path, bool &deniedByOpenArchive) {
    deniedByOpenArchive = false;
    if (!validPath(path)) return -1;
    FileInfo info;
    if (lstatPath(path, info) && !info.isRegular) return -1;  // never write through a link
    // An existing hidden or system file can only be replaced by naming those attributes; the
    // item's own attributes are applied when the file is finished.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    const DWORD existing = GetFileAttributesA(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES &&
        (existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
        attributes = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // Readers may share the file; a file that someone holds open with writers denied (the
    // archive being read) refuses this opening.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) deniedByOpenArchive = true;
        return -1;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return -1;
    }
    return win32::addHandle(h, HandleKind::File);
}

bool isHeldAgainstReplacing(const std::string &path) {
    if (!validPath(path)) return false;
    // Asking for the right to delete meets every opening that does not share it, the archive
    // being read among them; nothing is written or truncated.
    HANDLE h = CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
}

int openForAppend(const std::string &path) {
    if (!validPath(path)) return -1;
    FileInfo info;
    if (!lstatPath(path, info) || !info.isRegular) return -1;
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    return win32::addHandle(h, HandleKind::File);
}

bool removeFile(const std::string &path) {
    return validPath(path) && DeleteFileA(path.c_str()) != 0;
}

bool makeDirectory(const std::string &path) {
    return validPath(path) && CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool setFileTime(const std::string &path, int64_t epochSeconds) {
    if (!validPath(path)) return false;
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const uint64_t value = static_cast<uint64_t>(epochSeconds * 10000000LL + kFileTimeOf1970);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
    const bool ok = ::SetFileTime(h, nullptr, &ft, &ft) != 0;
    CloseHandle(h);
    return ok;
}

bool setReadOnly(const std::string &path, bool readOnly) {
    if (!validPath(path)) return false;
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    DWORD wanted = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesA(path.c_str(), wanted) != 0;
}

namespace {

bool fileTimeOfEpoch(int64_t epochSeconds, FILETIME &ft) {
    if (epochSeconds < -kFileTimeOf1970 / 10000000) return false;  // before 1601
    if (epochSeconds > (INT64_MAX - kFileTimeOf1970) / 10000000) return false;
    const uint64_t value = static_cast<uint64_t>(epochSeconds * 10000000LL + kFileTimeOf1970);
    ft.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return true;
}

int64_t epochOfFileTime(const FILETIME &ft) {
    const int64_t t = fileTimeValue(ft) - kFileTimeOf1970;
    return t >= 0 ? t / 10000000 : -((-t + 9999999) / 10000000);
}

}  // namespace

// Local time is the system's time zone, with the daylight-saving rule that the zone gives the
// date in question; the run-time library's TZ variable plays no part, so that every stamp and
// every comparison agrees with the times the system itself shows for the file.
bool localTimeToEpoch(int year, int month, int day, int hour, int minute, int second,
                      int64_t &epochSeconds) {
    // Out-of-range fields are first rolled into a valid calendar time, counted as if the local
    // time were UTC; the zone then turns that calendar time into the real UTC moment.
    const int64_t asUtc = calendarSeconds(year, month, day, hour, minute, second);
    FILETIME ft;
    SYSTEMTIME local, utc;
    if (!fileTimeOfEpoch(asUtc, ft) || !FileTimeToSystemTime(&ft, &local)) return false;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft))
        return false;
    epochSeconds = epochOfFileTime(ft);
    return true;
}

bool epochToLocalTime(int64_t epochSeconds, LocalTime &out) {
    FILETIME ft;
    SYSTEMTIME utc, local;
    if (!fileTimeOfEpoch(epochSeconds, ft) || !FileTimeToSystemTime(&ft, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return false;
    out.year = local.wYear;
    out.month = local.wMonth;
    out.day = local.wDay;
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    return true;
}

// A complete destination names its drive: a letter and a colon.
bool isAbsolutePath(const std::string &path) { return path.size() >= 2 && path[1] == ':'; }

std::string currentDirectory() {
    DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return std::string();
    std::vector<char> buffer(needed + 1);
    DWORD got = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (got == 0 || got >= buffer.size()) return std::string();
    return std::string(buffer.data(), got);
}

}  // namespace platform
