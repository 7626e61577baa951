// The file and memory source, and the per-thread text of the last failed read.
#include "platform/byte_source.h"

namespace platform {
namespace {
thread_local std::string lastReadFailure;
}

void setReadFailure(std::string text) { lastReadFailure = std::move(text); }

const std::string &readFailure() { return lastReadFailure; }

int64_t FileSource::readAt(uint64_t offset, void *buffer, size_t count) {
    const int64_t got = file_.readAt(offset, buffer, count);
    if (got < 0) setReadFailure(RandomAccessFile::lastErrorText());
    return got;
}

std::unique_ptr<ByteSource> openFileSource(const std::string &path, OpenResult &result) {
    RandomAccessFile file;
    result = file.open(path);
    if (!result.ok()) return nullptr;
    return std::make_unique<FileSource>(std::move(file));
}

}  // namespace platform
