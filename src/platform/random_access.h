// Positioned reads of a whole file: a read-only handle opened close-on-exec (or a memory
// buffer the caller keeps) that any number of threads may read at once, each read naming its
// own offset, so no shared file position is ever moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class OpenStatus {
    kOk,
    kNotFound,  // the path names nothing (or a directory on the way does not exist)
    kFailed,    // it exists but cannot be opened for reading (rights, a directory, a device)
};

struct OpenResult {
    OpenStatus status = OpenStatus::kOk;
    std::string reason;  // the system's text for the failure ("No such file or directory")
    bool ok() const { return status == OpenStatus::kOk; }
};

class RandomAccessFile {
public:
    RandomAccessFile() = default;
    ~RandomAccessFile();
    RandomAccessFile(RandomAccessFile &&other) noexcept;
    RandomAccessFile &operator=(RandomAccessFile &&other) noexcept;
    RandomAccessFile(const RandomAccessFile &) = delete;
    RandomAccessFile &operator=(const RandomAccessFile &) = delete;

    // Opens a regular file read-only (POSIX: O_CLOEXEC; Windows: the UTF-8 path as a wide
    // name, shared for reading). Whatever was open before is closed first.
    OpenResult open(const std::string &path);
    // Reads from `data`, which stays the caller's and must outlive this object.
    void wrap(const void *data, size_t size);
    void close();
    bool isOpen() const { return handle_ != kNoHandle || memory_ != nullptr; }

    // Reads up to `count` bytes at `offset`: the count read, short only at the end of the file,
    // -1 on a read error (lastErrorText() then tells why). Safe from several threads at once.
    int64_t readAt(uint64_t offset, void *buffer, size_t count) const;
    // The file's size when it was opened.
    uint64_t size() const { return size_; }

    // The system's text for the last failure on this thread (strerror / FormatMessage).
    static std::string lastErrorText();

private:
    // readAt on an open file handle: the platform's positioned reads (posix/, win32/).
    int64_t readFileAt(uint64_t offset, void *buffer, size_t count) const;

    static constexpr intptr_t kNoHandle = -1;
    intptr_t handle_ = kNoHandle;  // a file descriptor, or a Windows HANDLE
    const uint8_t *memory_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace platform
