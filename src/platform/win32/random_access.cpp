// Windows positioned reads: CreateFileW on the UTF-8 path (a path that is not UTF-8 is taken
// in the system code page, as the rest of the library takes paths), shared for reading and not
// inherited by child processes; ReadFile with the offset in an OVERLAPPED record, looped over
// pieces, so that threads never share a file position.
#include "platform/random_access.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace {

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// FormatMessageA allocates the buffer itself and stores its address through the cast pointer, so
// the text is copied and then freed with LocalFree. Inserts are ignored because no arguments are
// passed for them.
std::string systemText(DWORD code) {
    char *text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result;
    if (length > 0 && text) result.assign(text, length);
    if (text) LocalFree(text);
    // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied", ready to stand inside a longer message.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' ||
                               result.back() == '.'))
        result.pop_back();
    if (result.empty()) result = "system error " + std::to_string(code);
    return result;
}

HANDLE openShared(const std::string &path) {
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.bInheritHandle = FALSE;
    // With -1 as the length the count includes the final zero, so "a.zip" gives 6, and 0 can only
    // mean the conversion failed.
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1,
                                               nullptr, 0);
    if (wideLength > 0) {
        std::vector<wchar_t> wide(static_cast<size_t>(wideLength));
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(),
                            wideLength);
        return CreateFileW(wide.data(), GENERIC_READ, FILE_SHARE_READ, &security, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, &security, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

OpenResult RandomAccessFile::open(const std::string &path) {
    // Closing first means a failed open leaves the object empty, not still on the earlier file.
    close();
    OpenResult result;
    // c_str() would end at an inner zero byte and open a file with a shorter name.
    if (path.empty() || path.find('\0') != std::string::npos) {
        result.status = OpenStatus::kNotFound;
        result.reason = systemText(ERROR_FILE_NOT_FOUND);
        return result;
    }
    HANDLE handle = openShared(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        result.status = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH)
                            ? OpenStatus::kNotFound
                            : OpenStatus::kFailed;
        result.reason = systemText(error);
        return result;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        result.status = OpenStatus::kFailed;
        result.reason = "not a regular file";
        return result;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        // The error is saved before CloseHandle, which may replace it.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        result.status = OpenStatus::kFailed;
        result.reason = systemText(error);
        return result;
    }
    // The members are set only after every check has passed; until then each failing path closes
    // the local handle itself.
    handle_ = reinterpret_cast<intptr_t>(handle);
    size_ = static_cast<uint64_t>(size.QuadPart);
    return result;
}

void RandomAccessFile::close() {
    if (handle_ != kNoHandle) CloseHandle(asHandle(handle_));
    handle_ = kNoHandle;
    memory_ = nullptr;
    size_ = 0;
}

// Returns the bytes read, fewer than count when the file ends first, or -1 on an error even if
// earlier pieces succeeded.
int64_t RandomAccessFile::readFileAt(uint64_t offset, void *buffer, size_t count) const {
    if (handle_ == kNoHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        size_t piece = count - done;
        // ReadFile takes a 32-bit count, so 2.5 GiB is read as pieces of 1, 1 and 0.5 GiB.
        if (piece > (size_t(1) << 30)) piece = size_t(1) << 30;
        // The offset is split into 32-bit halves: 5 GiB (0x140000000) gives OffsetHigh 1 and
        // Offset 0x40000000.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(asHandle(handle_), out + done, static_cast<DWORD>(piece), &got, &where)) {
            // With an OVERLAPPED record, a read starting at the end of the file fails with this
            // code; it counts as a short read, not an error.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;  // the end of the file
        done += got;
    }
    return static_cast<int64_t>(done);
}

// The last error belongs to the calling thread and later system calls may change it, so ask
// straight after the failure.
std::string RandomAccessFile::lastErrorText() { return systemText(GetLastError()); }

}  // namespace platform
