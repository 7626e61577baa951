// The forward sources of every platform: memory and a C stream. None of them holds more than the caller's buffer at a time.
#include "platform/forward_source.h"

#include <cerrno>
#include <cstring>

namespace platform {

int64_t MemoryForwardSource::read(void *buffer, size_t count) {
    const size_t n = count < size_ - at_ ? count : size_ - at_;
    if (n != 0) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return int64_t(n);
}

int64_t StdioSource::read(void *buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const size_t got = std::fread(static_cast<uint8_t *>(buffer) + done, 1, count - done, stream_);
        done += got;
        if (got == 0) {
            if (std::ferror(stream_)) {
                if (errno == EINTR) {
                    std::clearerr(stream_);
                    continue;
                }
                failure_ = std::strerror(errno);
                return -1;
            }
            break;
        }
    }
    return int64_t(done);
}

}  // namespace platform
