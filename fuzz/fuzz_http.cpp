// The web source's answer handling with the answers a stranger's server might give, entirely
// in memory: the fuzzer's bytes are the server. Each request takes the next answer from the
// input: header lines up to an empty line, a 2-byte body length and the body, and a byte that
// picks how the transfer ends (complete, dropped, reset, or a failure no retry mends). The
// source then opens the archive those answers make up and reads every member's bytes. What
// must hold: a failed open says why, no read hands out more than it was asked for, and
// nothing overruns a buffer whatever the headers claim.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "platform/batched_source.h"
#include "platform/http_source.h"

namespace {

class FuzzTransport final : public platform::HttpTransport {
public:
    FuzzTransport(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int get(const std::vector<std::string> &, const std::function<void(std::string_view)> &onHeader,
            const std::function<bool(const char *, size_t)> &onBody, std::string &error) override {
        if (at_ >= size_ || ++answers_ > 64) {
            error = "no more answers";
            return 6;  // could not resolve: ends the retries
        }
        // Header lines up to an empty one.
        while (at_ < size_) {
            const uint8_t *end = static_cast<const uint8_t *>(std::memchr(data_ + at_, '\n', size_ - at_));
            const size_t length = end != nullptr ? size_t(end - (data_ + at_)) : size_ - at_;
            const std::string_view line(reinterpret_cast<const char *>(data_ + at_), length);
            at_ += length + (end != nullptr ? 1 : 0);
            if (line.empty() || line == "\r") break;
            onHeader(line);
        }
        size_t bodyLength = 0;
        if (at_ + 2 <= size_) {
            bodyLength = size_t(data_[at_]) | size_t(data_[at_ + 1]) << 8;
            at_ += 2;
        }
        bodyLength = std::min(bodyLength, size_ - at_);
        const char *body = reinterpret_cast<const char *>(data_ + at_);
        at_ += bodyLength;
        // Bodies arrive in pieces of up to 1000 bytes, as a network delivers them.
        for (size_t done = 0; done < bodyLength;) {
            const size_t piece = std::min<size_t>(1000, bodyLength - done);
            if (!onBody(body + done, piece)) {
                error = "stopped by the receiver";
                return 23;
            }
            done += piece;
        }
        const uint8_t ending = at_ < size_ ? data_[at_++] : 0;
        static const int kEndings[4] = {0, 18, 56, 6};
        const int code = kEndings[ending & 3];
        if (code != 0) error = "transfer ended with " + std::to_string(code);
        return code;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
    int answers_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    platform::HttpSource::Settings settings;
    settings.attempts = 3;
    settings.firstWaitMs = 0;
    settings.probeBytes = 4096;
    platform::HttpOpenResult opened;
    std::unique_ptr<platform::HttpSource> http =
        platform::HttpSource::open(std::make_unique<FuzzTransport>(data, size), opened, settings);
    if (!http) {
        if (opened.reason.empty()) abort();  // a failure always says why
        return 0;
    }
    // The first answer's bytes: the tail asked for, or a whole file no larger than allowed.
    if (opened.tail.size() > (opened.wholeFile ? settings.wholeFileLimit : settings.probeBytes)) abort();
    auto batched = std::make_unique<platform::BatchedSource>(std::move(http));
    batched->seed(opened.tailOffset, std::move(opened.tail));
    archive::ZipReader reader;
    if (reader.openSource(std::move(batched), "fuzz.zip") != archive::ReadResult::kOk) {
        if (reader.error().empty()) abort();
        return 0;
    }
    std::vector<uint8_t> buffer(4096);
    for (size_t i = 0; i < reader.entryCount() && i < 16; ++i) {
        archive::DataRange range;
        std::string error;
        reader.expectMembers({i});
        if (reader.locateData(i, range, error) != archive::ReadResult::kOk) continue;
        const uint64_t end = range.offset + std::min<uint64_t>(range.size, 1u << 20);
        for (uint64_t at = range.offset; at < end;) {
            const size_t want = size_t(std::min<uint64_t>(buffer.size(), end - at));
            const int64_t got = reader.readAt(at, buffer.data(), want);
            if (got > int64_t(want)) abort();
            if (got <= 0) break;
            at += uint64_t(got);
        }
    }
    return 0;
}
