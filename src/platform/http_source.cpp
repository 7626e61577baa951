// Ranged requests through libcurl. One request is one Attempt: its headers and body go
// through RangeResponse and RangeBody as they arrive, and the body is refused at its first
// byte when the answer will not do (so an unwanted whole file is never downloaded). The retry
// loop around it resumes after the last byte that arrived, and gives up on answers that
// another try cannot mend (a changed file, a wrong range, 404).
#include "platform/http_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/curl_library.h"

namespace platform {
namespace {

// Caps the idle handles, not the transfers in flight: take() makes a new handle when none is
// spare, and give() cleans up one that comes back to a full pool.
constexpr size_t kSpareHandles = 16;
// The numeric options are long because curl_easy_setopt reads them as long from its variable
// arguments; an int there would be read wrongly on some platforms.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;  // a transfer that moves no byte for this long is dropped
constexpr long kMaxRedirects = 10;
constexpr size_t kBodyBuffer = 4 * 1024 * 1024;  // a body read once: the bytes held ahead

// GETs through libcurl, one easy handle per transfer in flight; handles are kept for the next
// transfer, with their connections.
class CurlTransport final : public HttpTransport {
public:
    CurlTransport(const curl::Library &lib, std::string url, std::string caFile)
        : lib_(lib), url_(std::move(url)), caFile_(std::move(caFile)) {}
    // Takes no lock, so no get() may still be running: a handle in flight is not in spare_ and
    // would not be cleaned up here.
    ~CurlTransport() override {
        for (void *handle : spare_) lib_.easyCleanup(handle);
    }

    // Blocks until the transfer ends, running both callbacks on the calling thread. Several
    // threads may be in here at once, since each call has its own handle and keeps its other state
    // on the stack. `error` is written only on failure.
    int get(const std::vector<std::string> &headers,
            const std::function<void(std::string_view)> &onHeader,
            const std::function<bool(const char *, size_t)> &onBody, std::string &error) override {
        void *handle = take();
        if (handle == nullptr) {
            error = "libcurl could not make a handle";
            return -1;
        }
        // A handle from the pool still has the options of its last transfer, among them pointers
        // to the locals of a call that has returned. The reset drops them but keeps the open
        // connections.
        lib_.easyReset(handle);
        Callbacks callbacks{&onHeader, &onBody};
        char errorText[curl::kErrorBufferSize] = {0};
        curl::StringList *list = nullptr;
        for (const std::string &header : headers) list = lib_.slistAppend(list, header.c_str());
        lib_.easySetopt(handle, curl::kUrl, url_.c_str());
        lib_.easySetopt(handle, curl::kHttpHeader, list);
        lib_.easySetopt(handle, curl::kHeaderFunction, &Callbacks::header);
        lib_.easySetopt(handle, curl::kHeaderData, static_cast<void *>(&callbacks));
        lib_.easySetopt(handle, curl::kWriteFunction, &Callbacks::body);
        lib_.easySetopt(handle, curl::kWriteData, static_cast<void *>(&callbacks));
        lib_.easySetopt(handle, curl::kErrorBuffer, errorText);
        lib_.easySetopt(handle, curl::kFollowLocation, 1L);
        lib_.easySetopt(handle, curl::kMaxRedirects, kMaxRedirects);
        lib_.easySetopt(handle, curl::kNetrc, curl::kNetrcOptional);
        // Keeps libcurl from using signals for its timeouts, which is not sound in a process with
        // several threads.
        lib_.easySetopt(handle, curl::kNoSignal, 1L);
        lib_.easySetopt(handle, curl::kConnectTimeout, kConnectTimeoutSeconds);
        lib_.easySetopt(handle, curl::kLowSpeedLimit, 1L);
        lib_.easySetopt(handle, curl::kLowSpeedTime, kStallSeconds);
        lib_.easySetopt(handle, curl::kUserAgent, "punzip");
        if (!caFile_.empty()) lib_.easySetopt(handle, curl::kCaInfo, caFile_.c_str());
        // Only the web's own protocols, also after a redirect (never file:// or others).
        if (lib_.easySetopt(handle, curl::kProtocolsText, "http,https") != curl::kOk)
            lib_.easySetopt(handle, curl::kProtocols, curl::kProtocolHttp | curl::kProtocolHttps);
        // Redirects have a protocol list of their own. A libcurl too old to know the text option
        // returns an error for it, and the older bit mask then sets the same two protocols.
        if (lib_.easySetopt(handle, curl::kRedirectProtocolsText, "http,https") != curl::kOk)
            lib_.easySetopt(handle, curl::kRedirectProtocols, curl::kProtocolHttp | curl::kProtocolHttps);
        const int code = lib_.easyPerform(handle);
        if (code != curl::kOk)
            error = errorText[0] != '\0' ? std::string(errorText) : lib_.easyStrerror(code);
        // libcurl does not copy the header list, so it can be freed only once the transfer is
        // over.
        lib_.slistFreeAll(list);
        give(handle);
        return code;
    }

private:
    // libcurl takes plain function pointers, so these static functions get back to the caller's
    // std::function objects through the user pointer. The struct holds only pointers, and both
    // objects must outlive easyPerform.
    struct Callbacks {
        const std::function<void(std::string_view)> *onHeader;
        const std::function<bool(const char *, size_t)> *onBody;
        static size_t header(char *data, size_t size, size_t count, void *user) {
            (*static_cast<Callbacks *>(user)->onHeader)(std::string_view(data, size * count));
            return size * count;
        }
        // Returning a count other than the one delivered makes libcurl abort with a write error. A
        // refusal by onBody therefore shows up as a non-zero result of get(), although the network
        // did nothing wrong.
        static size_t body(char *data, size_t size, size_t count, void *user) {
            return (*static_cast<Callbacks *>(user)->onBody)(data, size * count) ? size * count : 0;
        }
    };
    // Takes the handle given back last. A new one is made outside the lock, so other threads need
    // not wait for it; null when libcurl cannot make one.
    void *take() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!spare_.empty()) {
                void *handle = spare_.back();
                spare_.pop_back();
                return handle;
            }
        }
        return lib_.easyInit();
    }
    void give(void *handle) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (spare_.size() < kSpareHandles) {
                spare_.push_back(handle);
                return;
            }
        }
        lib_.easyCleanup(handle);
    }

    const curl::Library &lib_;
    const std::string url_;
    const std::string caFile_;  // empty: the system's certificates
    std::mutex lock_;  // guards spare_
    std::vector<void *> spare_;
};

}  // namespace

// HttpSource asks this only when no status line came; once there is one, the verdict decides. The
// write error caused by a refused body is thus not mistaken for a network fault, and it counts as
// permanent here.
bool transientTransferCode(int code) {
    switch (code) {
    case curl::kCouldNotConnect:
    case curl::kPartialFile:
    case curl::kTimedOut:
    case curl::kGotNothing:
    case curl::kSendError:
    case curl::kReceiveError:
    case curl::kHttp2:
    case curl::kHttp2Stream:
        return true;
    default:
        return false;
    }
}

// The state of a single try, made afresh for each one so that no header or byte count carries
// over. The transport's callbacks fill it during perform(), and the retry loops read it
// afterwards.
struct HttpSource::Attempt {
    Attempt(const RangeRequest &r, uint8_t *buffer, size_t capacity)
        : request(r), response(r), body(buffer, capacity) {}
    RangeRequest request;
    RangeResponse response;
    RangeBody body;
    bool judged = false;      // verdict is set (at the first body byte, or at the end)
    Verdict verdict = Verdict::kPending;
    bool overflow = false;    // the body ran past the bytes asked
    std::vector<uint8_t> *whole = nullptr;  // for the first request: where a whole file goes
    uint64_t wholeLimit = 0;                // the largest whole file taken
    bool takingWhole = false;               // the body is the whole file, going into `whole`
    int code = curl::kOk;     // the transfer's result
    std::string transferError;  // the text for it

    bool answered() const { return response.status() != 0; }
    // What went wrong: the answer's fault when there was one, else the transfer's.
    std::string failure() const {
        if (answered() || transferError.empty()) return response.explain(verdict);
        return transferError;
    }

    // Called for each piece of the body. The verdict is formed once, at the first piece, when the
    // headers are complete; later pieces rely on it. False makes the transport stop the transfer.
    bool takeBody(const char *data, size_t n) {
        if (!judged) {
            verdict = response.verdict();
            judged = true;
            // A server that will not cut ranges sends the whole file to the first request:
            // one small enough is taken whole, into a buffer of its size.
            if (verdict == Verdict::kWholeBody && whole != nullptr && response.haveLength() &&
                response.contentLength() <= wholeLimit) {
                // The resize must come before RangeBody is built, as that keeps a raw pointer into
                // the vector. `whole` must not change size again while the transfer runs.
                whole->resize(size_t(response.contentLength()));
                body = RangeBody(whole->data(), whole->size());
                takingWhole = true;
            }
        }
        if (verdict != Verdict::kPartial && !takingWhole) return false;  // stops the transfer
        if (!body.take(data, n)) {
            overflow = true;
            return false;
        }
        return true;
    }
};

HttpSource::HttpSource(std::unique_ptr<HttpTransport> transport, const Settings &settings)
    : transport_(std::move(transport)), settings_(settings) {}

HttpSource::~HttpSource() = default;

// Needs a length of at least 1 for a request that is not a probe, because the last byte in a Range
// header is inclusive: start 1000 and length 500 give "bytes=1000-1499". A probe of 131072 bytes
// gives "bytes=-131072".
void HttpSource::perform(Attempt &a) {
    std::vector<std::string> headers;
    headers.push_back(a.request.probe ? "Range: bytes=-" + std::to_string(a.request.length)
                                      : "Range: bytes=" + std::to_string(a.request.start) + "-" +
                                            std::to_string(a.request.start + a.request.length - 1));
    if (!a.request.probe && !version_.ifRange().empty())
        headers.push_back("If-Range: " + version_.ifRange());
    a.code = transport_->get(
        headers, [&](std::string_view line) { a.response.headerLine(line); },
        [&](const char *data, size_t n) { return a.takeBody(data, n); }, a.transferError);
    // An answer without a body never reaches takeBody, so it is judged here. The same goes for a
    // transfer that broke before its first body byte.
    if (!a.judged) {
        a.verdict = a.response.verdict();
        a.judged = true;
    }
    // Counts failed tries too, and the bytes taken by tries that are later thrown away. Both
    // counters are atomic because reads on several threads come through here.
    ++requests_;
    bytes_ += a.body.received();
}

std::unique_ptr<HttpSource> HttpSource::open(const std::string &url, HttpOpenResult &result,
                                             const Settings &settings) {
    result = HttpOpenResult{};
    std::string reason;
    const curl::Library *lib = curl::library(reason);
    if (lib == nullptr) {
        result.status = HttpOpenStatus::kUnavailable;
        result.reason = reason;
        return nullptr;
    }
    return open(std::make_unique<CurlTransport>(*lib, url, settings.caFile), result, settings);
}

// Sends the probe until an answer settles the matter. With the default settings the waits between
// the five tries are 100, 200, 400 and 800 ms. Unlike readAt, it never resumes: each try writes
// from the start of the buffer again.
std::unique_ptr<HttpSource> HttpSource::open(std::unique_ptr<HttpTransport> transport,
                                             HttpOpenResult &result, const Settings &settings) {
    // Sets the status to kOk, which the successful returns below rely on, as they do not set it
    // themselves.
    result = HttpOpenResult{};
    std::unique_ptr<HttpSource> source(new HttpSource(std::move(transport), settings));
    std::vector<uint8_t> buffer(size_t(settings.probeBytes));
    int wait = settings.firstWaitMs;
    std::string last;
    for (int attempt = 0; attempt < settings.attempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            wait *= 2;
        }
        RangeRequest probe;
        probe.probe = true;
        probe.length = settings.probeBytes;
        Attempt a(probe, buffer.data(), buffer.size());
        std::vector<uint8_t> whole;
        a.whole = &whole;
        a.wholeLimit = settings.wholeFileLimit;
        source->perform(a);
        const RangeResponse &r = a.response;
        if (a.takingWhole) {
            // A body shorter than its Content-Length is dropped and asked for again from the
            // start: with 600 bytes of 1000 received, none are kept.
            if (a.body.received() != whole.size()) {
                last = a.code != curl::kOk ? a.transferError : "the answer ended early";
                continue;
            }
            source->version_ = r.version();
            // The size held is the number of bytes received, which the check above has matched to
            // the Content-Length.
            source->version_.size = whole.size();
            result.tail = std::move(whole);
            result.tailOffset = 0;
            result.wholeFile = true;
            return source;
        }
        if (a.verdict == Verdict::kPartial) {
            // rangeEnd is inclusive, hence the + 1. For a file of 300000 bytes and a probe of
            // 131072 the range is 168928-299999, which is 131072 bytes, and tailOffset becomes
            // 168928. A file smaller than the probe gives a range from 0 and fewer bytes than the
            // buffer holds, so the buffer is cut to fit below.
            if (a.body.received() != r.rangeEnd() - r.rangeStart() + 1) {
                last = a.code != curl::kOk ? a.transferError : "the answer ended early";
                continue;  // the probe is short: ask again whole
            }
            source->version_ = r.version();
            buffer.resize(a.body.received());
            result.tail = std::move(buffer);
            result.tailOffset = r.rangeStart();
            return source;
        }
        // An empty file opens successfully with an empty tail. Its size of 0 makes readAt return 0
        // without sending a request.
        if (a.verdict == Verdict::kEmptyFile) {
            source->version_ = r.version();
            source->version_.size = 0;
            return source;
        }
        if (a.overflow) {
            result.status = HttpOpenStatus::kFailed;
            result.reason = "the server sent more bytes than asked for";
            return nullptr;
        }
        // Another try would get the same answer, so the open ends here. A whole body gets this far
        // when it was not taken into memory, and kNoRanges lets the caller tell that case from
        // other failures.
        if (a.answered() && a.verdict != Verdict::kTransient) {
            result.status = a.verdict == Verdict::kWholeBody ? HttpOpenStatus::kNoRanges
                            : (r.status() == 404 || r.status() == 410) ? HttpOpenStatus::kNotFound
                                                                        : HttpOpenStatus::kFailed;
            result.reason = r.explain(a.verdict);
            if (a.verdict == Verdict::kWholeBody && r.haveLength())
                result.reason += ", and its " + std::to_string(r.contentLength()) +
                                 " bytes are more than the " + std::to_string(settings.wholeFileLimit) +
                                 " held in memory without ranges";
            return nullptr;
        }
        last = a.failure();
        // With no answer to judge, the transfer code decides: a timeout goes round again, while a
        // code not listed as transient ends the open at once.
        if (!a.answered() && !transientTransferCode(a.code)) {
            result.status = HttpOpenStatus::kFailed;
            result.reason = a.failure();
            return nullptr;
        }
    }
    result.status = HttpOpenStatus::kFailed;
    result.reason = "gave up after " + std::to_string(settings.attempts) + " tries: " + last;
    return nullptr;
}

// Returns the full count, less only where the file ends, or -1 with the reason set. Bytes may
// already be in the buffer when it returns -1. It changes no member but the atomic counters and
// the failure text, and keeps its progress in locals.
int64_t HttpSource::readAt(uint64_t offset, void *buffer, size_t count) {
    if (offset >= version_.size) return 0;
    // Compares by subtraction, as offset + count could overflow; the check above keeps the
    // difference positive. With size 1000, offset 900 and count 200, the count becomes 100.
    if (count > version_.size - offset) count = size_t(version_.size - offset);
    if (count == 0) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    size_t received = 0;
    int wait = settings_.firstWaitMs;
    std::string last;
    for (int attempt = 0; attempt < settings_.attempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            wait *= 2;
        }
        RangeRequest request;
        // Asks only for what is still missing. After 300 of 1000 bytes from offset 5000, the next
        // request starts at 5300 for 700 bytes and writes at out + 300. The length is never 0,
        // since a complete read has returned.
        request.start = offset + received;
        request.length = count - received;
        request.version = &version_;
        Attempt a(request, out + received, count - received);
        perform(a);
        // Must come before the kPartial branch: a body that runs too long still has that verdict,
        // and its earlier pieces would otherwise count as progress.
        if (a.overflow) {
            setReadFailure("the server sent more bytes than asked for");
            return -1;
        }
        if (a.verdict == Verdict::kPartial) {
            received += a.body.received();
            if (received == count) return int64_t(count);
            last = a.code != curl::kOk ? a.transferError
                                       : "the answer ended after " + std::to_string(received) +
                                             " of " + std::to_string(count) + " bytes";
            if (a.body.received() != 0) {
                // The loop's ++ turns this into 0, which skips the sleep and allows the full
                // number of tries again. The limit thus applies to tries in a row that bring no
                // bytes, not to the whole read.
                attempt = -1;  // bytes came: resume at once, the tries counted from here
                wait = settings_.firstWaitMs;
            }
            continue;
        }
        if (a.answered() && a.verdict != Verdict::kTransient) {
            setReadFailure(a.response.explain(a.verdict));
            return -1;
        }
        last = a.failure();
        if (!a.answered() && !transientTransferCode(a.code)) {
            setReadFailure(a.failure());
            return -1;
        }
    }
    setReadFailure("gave up after " + std::to_string(settings_.attempts) + " tries: " + last);
    return -1;
}

// A constructor cannot return the failure, so it is kept, and each read() reports it. No request
// is sent here.
HttpBodyStream::HttpBodyStream(const std::string &url, const std::string &caFile) {
    std::string reason;
    const curl::Library *lib = curl::library(reason);
    if (lib == nullptr) {
        startFailure_ = reason;
        return;
    }
    transport_ = std::make_unique<CurlTransport>(*lib, url, caFile);
    ring_.resize(kBodyBuffer);
}

// The flag is set under the lock so that a transfer about to wait on a full ring cannot miss the
// wake-up. The join must finish before the members go, because the thread uses them.
HttpBodyStream::~HttpBodyStream() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Runs on thread_ as the ring's only writer, with read() as its reader. The lock is held while a
// piece is copied and released while waiting for room, and between calls of the callback.
void HttpBodyStream::transfer() {
    RangeResponse response{RangeRequest{}};
    bool judged = false;
    std::string error;
    const int code = transport_->get(
        {}, [&](std::string_view line) { response.headerLine(line); },
        [&](const char *data, size_t n) {
            std::unique_lock<std::mutex> lock(lock_);
            if (!judged) {
                judged = true;
                if (response.status() != 200) {
                    failureText_ = response.explain(Verdict::kFailed);
                    return false;
                }
            }
            while (n > 0) {
                changed_.wait(lock, [&] { return stopping_ || held_ < ring_.size(); });
                if (stopping_) return false;
                const size_t tail = (head_ + held_) % ring_.size();
                // Limited by the bytes left, the free room and the distance to the ring's end. In
                // a ring of 10 with head_ 7 and held_ 2, tail is 9: one byte goes there, and the
                // next round goes on at 0.
                const size_t piece = std::min({n, ring_.size() - held_, ring_.size() - tail});
                std::memcpy(ring_.data() + tail, data, piece);
                held_ += piece;
                data += piece;
                n -= piece;
                received_ += piece;
                changed_.notify_all();
            }
            return true;
        },
        error);
    std::lock_guard<std::mutex> guard(lock_);
    // Covers an error answer without a body, for which the callback never ran. The order of these
    // checks matters: a refused answer also leaves a non-zero code, and its status explains more
    // than a broken download would.
    if (failureText_.empty() && !judged && response.status() != 200 && response.status() != 0)
        failureText_ = response.explain(Verdict::kFailed);
    if (failureText_.empty() && code != curl::kOk)
        failureText_ = "the download broke after " + std::to_string(received_.load()) +
                       " bytes (" + error + "), and a server without ranges cannot resume it";
    if (failureText_.empty() && response.status() == 0) failureText_ = "no HTTP answer";
    failed_ = !failureText_.empty();
    ended_ = true;
    changed_.notify_all();
}

// Blocks until `count` bytes are copied or the transfer is over. A short count, or 0, means that
// the body ended well.
int64_t HttpBodyStream::read(void *buffer, size_t count) {
    if (!transport_) {
        failure_ = startFailure_;
        return -1;
    }
    std::unique_lock<std::mutex> lock(lock_);
    // The thread stays joinable until the destructor joins it, so later reads do not start a
    // second transfer. It can begin while this lock is held, and its callback gets the lock once
    // the wait below releases it.
    if (!thread_.joinable() && !ended_) thread_ = std::thread([this] { transfer(); });
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < count) {
        changed_.wait(lock, [&] { return held_ > 0 || ended_; });
        if (held_ == 0) break;  // ended
        const size_t piece = std::min({count - done, held_, ring_.size() - head_});
        std::memcpy(out + done, ring_.data() + head_, piece);
        head_ = (head_ + piece) % ring_.size();
        held_ -= piece;
        done += piece;
        changed_.notify_all();
    }
    // Bytes that arrived before a break are still delivered by reads they can fill. The read that
    // runs out of them returns -1, even if it has copied some bytes already.
    if (done < count && failed_) {
        failure_ = failureText_;
        return -1;
    }
    return int64_t(done);
}

}  // namespace platform
