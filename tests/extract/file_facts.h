// What the system says of a file the tests made or the library wrote, each in the platform's
// own terms: the spelling of an output path, the read-only state, the file times, and the
// local time a stamp stands for. Every fact comes from the system's own calls, never from the
// library's platform layer, so that the tests check the library against the system.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <ctime>
#endif

namespace file_facts {

// The path under which the library creates item `name` in `destination`: the destination as
// given, one separator, the item's name with the platform's separators; on Windows the whole
// path in upper case in the system code page.
inline std::string outputPath(const std::string &destination, const std::string &name) {
#if defined(_WIN32)
    std::string path = destination;
    if (path.empty() || path.back() != '\\') path += '\\';
    for (char c : name) path += c == '/' ? '\\' : c;
    CharUpperBuffA(path.data(), static_cast<DWORD>(path.size()));
    return path;
#else
    std::string path = destination;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
#endif
}

inline bool isDirectory(const std::string &path) {
#if defined(_WIN32)
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// Makes an existing file read-only as a user of the platform would: the read-only attribute
// on Windows, the owner's read permission alone (0400) on POSIX.
inline bool makeReadOnly(const std::string &path) {
#if defined(_WIN32)
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES &&
           SetFileAttributesA(path.c_str(), (a & ~DWORD(FILE_ATTRIBUTE_NORMAL)) |
                                                FILE_ATTRIBUTE_READONLY) != 0;
#else
    return ::chmod(path.c_str(), 0400) == 0;
#endif
}

inline bool isReadOnly(const std::string &path) {
#if defined(_WIN32)
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
#else
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0200) == 0;
#endif
}

#if defined(_WIN32)
// The file's attribute bits; INVALID_FILE_ATTRIBUTES when there is no such file.
inline DWORD attributes(const std::string &path) { return GetFileAttributesA(path.c_str()); }
#endif

// The modification and access times in seconds since 1970 (UTC).
struct Times {
    int64_t modified = 0;
    int64_t accessed = 0;
};

#if defined(_WIN32)
inline int64_t epochOf(const FILETIME &ft) {
    const uint64_t value = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (static_cast<int64_t>(value) - 116444736000000000LL) / 10000000LL;
}
#endif

inline bool fileTimes(const std::string &path, Times &times) {
#if defined(_WIN32)
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME accessed, written;
    const bool ok = GetFileTime(h, nullptr, &accessed, &written) != 0;
    CloseHandle(h);
    if (!ok) return false;
    times.modified = epochOf(written);
    times.accessed = epochOf(accessed);
    return true;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    times.modified = st.st_mtime;
    times.accessed = st.st_atime;
    return true;
#endif
}

// A valid local calendar time as seconds since 1970 (UTC), by the system's own rule for that
// date: the time zone's rule through TzSpecificLocalTimeToSystemTime on Windows, mktime with
// the daylight-saving flag left to the date on POSIX. -1 when the system cannot convert it.
inline int64_t localToEpoch(int year, int month, int day, int hour, int minute, int second) {
#if defined(_WIN32)
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    SYSTEMTIME utc;
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft))
        return -1;
    return epochOf(ft);
#else
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<int64_t>(::mktime(&t));
#endif
}

}  // namespace file_facts
