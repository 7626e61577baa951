// POSIX positioned reads: open(2) with O_CLOEXEC, fstat for the size and the kind of file,
// pread(2) looped over short reads and EINTR, so that threads never share a file position.
#include "platform/random_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

OpenResult RandomAccessFile::open(const std::string &path) {
    close();
    OpenResult result;
    if (path.empty() || path.find('\0') != std::string::npos) {
        result.status = OpenStatus::kNotFound;
        result.reason = std::strerror(ENOENT);
        return result;
    }
    // O_NONBLOCK: a FIFO given as the archive must not wait for a writer; regular files
    // ignore it.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        result.status = (error == ENOENT || error == ENOTDIR) ? OpenStatus::kNotFound
                                                              : OpenStatus::kFailed;
        result.reason = std::strerror(error);
        return result;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        result.status = OpenStatus::kFailed;
        result.reason = std::strerror(errno);
        ::close(fd);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = OpenStatus::kFailed;
        result.reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(fd);
        return result;
    }
    handle_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return result;
}

void RandomAccessFile::close() {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
    memory_ = nullptr;
    size_ = 0;
}

int64_t RandomAccessFile::readFileAt(uint64_t offset, void *buffer, size_t count) const {
    if (handle_ == kNoHandle) {
        errno = EBADF;
        return -1;
    }
    const int fd = static_cast<int>(handle_);
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        if (at > static_cast<uint64_t>(INT64_MAX)) break;  // beyond any off_t: the end
        size_t piece = count - done;
        if (piece > (size_t(1) << 30)) piece = size_t(1) << 30;
        const ssize_t got = ::pread(fd, out + done, piece, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;  // the end of the file
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

std::string RandomAccessFile::lastErrorText() { return std::strerror(errno); }

}  // namespace platform
