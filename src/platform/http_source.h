// An archive on a web server, read with ranged GET requests through libcurl.
//
// Opening asks once for the file's last bytes (a suffix range: it gives the size, the end
// records and often the whole central directory in one answer, and tells whether the server
// cuts ranges at all, which its Accept-Ranges header may leave unsaid). That first answer's
// ETag (or Last-Modified time) and size are the version of the file held from then on: every
// later request carries If-Range with it, so that a server whose file has changed sends the
// whole new file instead of a piece of it, and every answer is checked against it; a change
// is an error that says so, and no bytes of two versions are ever mixed.
//
// A server that cuts no ranges answers the first request with the whole file: a file of up to
// 64 MiB is then kept whole in memory from that one answer; a larger one is left to
// HttpBodyStream, which walks the body once as it downloads.
//
// Each read is one request for exactly the bytes asked (BatchedSource in front makes them
// few and large). A transient failure (a connection reset or dropped mid-body, a timeout, a
// 5xx, 408 or 429 answer) is tried again, up to five times in all with the wait doubling
// from 100 ms, resuming after the last byte received. Redirects are followed (http and https
// only), proxies come from the environment, certificates are checked, and ~/.netrc is read
// when present, as libcurl does them. Texts never show the URL's user name, password or
// query. Reads may run on several threads at once, each on its own libcurl handle (handles
// are kept for reuse, with their connections).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <functional>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/forward_source.h"
#include "platform/http_response.h"

namespace platform {

enum class HttpOpenStatus : uint8_t {
    kOk,
    kNotFound,     // 404 or 410
    kUnavailable,  // libcurl cannot be loaded
    kNoRanges,     // the server sends the whole file whatever is asked
    kFailed,       // any other failure (the text says which)
};

struct HttpOpenResult {
    HttpOpenStatus status = HttpOpenStatus::kOk;
    std::string reason;         // without the URL
    std::vector<uint8_t> tail;  // the probe's bytes: the file's end
    uint64_t tailOffset = 0;
    bool wholeFile = false;     // the server sent the whole file (no ranges): `tail` holds it
};

// One GET of the source's URL with extra request headers: each response header line goes to
// `onHeader`, the body to `onBody`, which returns false to stop the transfer. The result is
// 0 for a transfer that ran to its end, else libcurl's code for what broke it (`error` its
// text). Made for libcurl (CurlTransport, in http_source.cpp); the fuzzer has its own.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual int get(const std::vector<std::string> &headers,
                    const std::function<void(std::string_view)> &onHeader,
                    const std::function<bool(const char *, size_t)> &onBody,
                    std::string &error) = 0;
};

// libcurl's code for a transfer that the transport can only start again (a connection reset
// or dropped, a timeout): worth another try.
bool transientTransferCode(int code);

class HttpSource final : public ByteSource {
public:
    struct Settings {
        int attempts = 5;           // tries per read, the first included
        int firstWaitMs = 100;      // before the second try; doubles after each
        uint64_t probeBytes = 128 * 1024;  // the suffix asked by the first request
        // A server that sends the whole file in answer to a range: a file up to this size
        // is held in memory whole (and asked for nothing more); a larger one fails the open
        // with kNoRanges.
        uint64_t wholeFileLimit = 64 * 1024 * 1024;
        // PEM certificates that an https:// server's certificate is checked against, in
        // place of the system's; empty: the system's.
        std::string caFile;
    };

    // Loads libcurl and makes the first request. Null on failure, `result` saying why.
    static std::unique_ptr<HttpSource> open(const std::string &url, HttpOpenResult &result,
                                            const Settings &settings);
    // The same through another transport (the fuzzer's), which the source then owns.
    static std::unique_ptr<HttpSource> open(std::unique_ptr<HttpTransport> transport,
                                            HttpOpenResult &result, const Settings &settings);
    static std::unique_ptr<HttpSource> open(const std::string &url, HttpOpenResult &result) {
        return open(url, result, Settings());
    }
    ~HttpSource() override;

    uint64_t size() const override { return version_.size; }
    int64_t readAt(uint64_t offset, void *buffer, size_t count) override;
    bool slow() const override { return true; }
    uint64_t requests() const override { return requests_.load(); }
    uint64_t bytesFetched() const override { return bytes_.load(); }

private:
    HttpSource(std::unique_ptr<HttpTransport> transport, const Settings &settings);
    struct Attempt;
    // One request: performs it and says how it went.
    void perform(Attempt &attempt);

    const std::unique_ptr<HttpTransport> transport_;
    const Settings settings_;
    FileVersion version_;        // set by open, read-only afterwards
    std::atomic<uint64_t> requests_{0};
    std::atomic<uint64_t> bytes_{0};
};

// The whole body of a plain GET, read once from start to end: for a server that cuts no
// ranges, so that the archive is walked as it downloads. The transfer runs on a thread of its
// own from the first read, into a buffer of 4 MiB that it waits on when full (memory stays
// that buffer whatever the file's size); the answer must be 200, and a transfer that breaks
// cannot be resumed without ranges, so it is a failure saying how far it came.
class HttpBodyStream final : public ForwardSource {
public:
    // `caFile` as in HttpSource::Settings.
    HttpBodyStream(const std::string &url, const std::string &caFile);
    ~HttpBodyStream() override;
    int64_t read(void *buffer, size_t count) override;
    uint64_t received() const { return received_.load(); }

private:
    void transfer();

    std::unique_ptr<HttpTransport> transport_;
    std::string startFailure_;     // why no transport could be made ("" when one was)
    std::thread thread_;           // started by the first read
    std::mutex lock_;              // guards everything below
    std::condition_variable changed_;
    std::vector<uint8_t> ring_;
    size_t head_ = 0, held_ = 0;   // the oldest byte's place in ring_, and the bytes held
    bool ended_ = false;           // the transfer is over (failed_ tells how)
    bool failed_ = false;
    bool stopping_ = false;        // the reader went away: the transfer stops
    std::string failureText_;
    std::atomic<uint64_t> received_{0};
};

}  // namespace platform
