// Ranged requests through libcurl. One request is one Attempt: its headers and body go
// through RangeResponse and RangeBody as they arrive, and the body is refused at its first
// byte when the answer will not do (so an unwanted whole file is never downloaded). The retry
// loop around it resumes after the last byte that arrived, and gives up on answers that
// another try cannot mend (a changed file, a wrong range, 404).
#include "platform/http_source.h"

#include <chrono>
#include <thread>

#include "platform/curl_library.h"

namespace platform {
namespace {

constexpr size_t kSpareHandles = 16;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;  // a transfer that moves no byte for this long is dropped
constexpr long kMaxRedirects = 10;

bool transientCode(int code) {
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

}  // namespace

struct HttpSource::Attempt {
    Attempt(const RangeRequest &r, uint8_t *buffer, size_t capacity)
        : request(r), response(r), body(buffer, capacity) {}
    RangeRequest request;
    RangeResponse response;
    RangeBody body;
    bool judged = false;      // verdict is set (at the first body byte, or at the end)
    Verdict verdict = Verdict::kPending;
    bool overflow = false;    // the body ran past the bytes asked
    int code = curl::kOk;     // libcurl's result
    std::string transferError;  // libcurl's text for it

    bool answered() const { return response.status() != 0; }

    static size_t onHeader(char *data, size_t size, size_t count, void *user) {
        static_cast<Attempt *>(user)->response.headerLine(std::string_view(data, size * count));
        return size * count;
    }
    static size_t onBody(char *data, size_t size, size_t count, void *user) {
        Attempt &a = *static_cast<Attempt *>(user);
        const size_t n = size * count;
        if (!a.judged) {
            a.verdict = a.response.verdict();
            a.judged = true;
        }
        if (a.verdict != Verdict::kPartial) return 0;  // stops the transfer
        if (!a.body.take(data, n)) {
            a.overflow = true;
            return 0;
        }
        return n;
    }
};

HttpSource::HttpSource(std::string url, const Settings &settings)
    : url_(std::move(url)), settings_(settings) {}

HttpSource::~HttpSource() {
    std::string reason;
    const curl::Library *lib = curl::library(reason);
    if (lib == nullptr) return;
    for (void *handle : spareHandles_) lib->easyCleanup(handle);
}

void *HttpSource::takeHandle() {
    {
        std::lock_guard<std::mutex> guard(handlesLock_);
        if (!spareHandles_.empty()) {
            void *handle = spareHandles_.back();
            spareHandles_.pop_back();
            return handle;
        }
    }
    std::string reason;
    const curl::Library *lib = curl::library(reason);
    return lib != nullptr ? lib->easyInit() : nullptr;
}

void HttpSource::giveHandle(void *handle) {
    std::string reason;
    const curl::Library *lib = curl::library(reason);
    {
        std::lock_guard<std::mutex> guard(handlesLock_);
        if (spareHandles_.size() < kSpareHandles) {
            spareHandles_.push_back(handle);
            return;
        }
    }
    lib->easyCleanup(handle);
}

void HttpSource::perform(Attempt &a) {
    std::string reason;
    const curl::Library *lib = curl::library(reason);
    void *handle = takeHandle();
    if (lib == nullptr || handle == nullptr) {
        a.code = -1;
        a.transferError = lib == nullptr ? reason : "libcurl could not make a handle";
        a.judged = true;
        a.verdict = Verdict::kFailed;
        return;
    }
    lib->easyReset(handle);
    char errorText[curl::kErrorBufferSize] = {0};
    const std::string range =
        a.request.probe ? "Range: bytes=-" + std::to_string(a.request.length)
                        : "Range: bytes=" + std::to_string(a.request.start) + "-" +
                              std::to_string(a.request.start + a.request.length - 1);
    curl::StringList *headers = lib->slistAppend(nullptr, range.c_str());
    if (!a.request.probe && !version_.ifRange().empty()) {
        const std::string ifRange = "If-Range: " + version_.ifRange();
        headers = lib->slistAppend(headers, ifRange.c_str());
    }
    lib->easySetopt(handle, curl::kUrl, url_.c_str());
    lib->easySetopt(handle, curl::kHttpHeader, headers);
    lib->easySetopt(handle, curl::kHeaderFunction, &Attempt::onHeader);
    lib->easySetopt(handle, curl::kHeaderData, static_cast<void *>(&a));
    lib->easySetopt(handle, curl::kWriteFunction, &Attempt::onBody);
    lib->easySetopt(handle, curl::kWriteData, static_cast<void *>(&a));
    lib->easySetopt(handle, curl::kErrorBuffer, errorText);
    lib->easySetopt(handle, curl::kFollowLocation, 1L);
    lib->easySetopt(handle, curl::kMaxRedirects, kMaxRedirects);
    lib->easySetopt(handle, curl::kNetrc, curl::kNetrcOptional);
    lib->easySetopt(handle, curl::kNoSignal, 1L);
    lib->easySetopt(handle, curl::kConnectTimeout, kConnectTimeoutSeconds);
    lib->easySetopt(handle, curl::kLowSpeedLimit, 1L);
    lib->easySetopt(handle, curl::kLowSpeedTime, kStallSeconds);
    lib->easySetopt(handle, curl::kUserAgent, "punzip");
    // Only the web's own protocols, also after a redirect (never file:// or others).
    if (lib->easySetopt(handle, curl::kProtocolsText, "http,https") != curl::kOk)
        lib->easySetopt(handle, curl::kProtocols, curl::kProtocolHttp | curl::kProtocolHttps);
    if (lib->easySetopt(handle, curl::kRedirectProtocolsText, "http,https") != curl::kOk)
        lib->easySetopt(handle, curl::kRedirectProtocols, curl::kProtocolHttp | curl::kProtocolHttps);
    a.code = lib->easyPerform(handle);
    if (!a.judged) {
        a.verdict = a.response.verdict();
        a.judged = true;
    }
    if (a.code != curl::kOk)
        a.transferError = errorText[0] != '\0' ? std::string(errorText) : lib->easyStrerror(a.code);
    lib->slistFreeAll(headers);
    giveHandle(handle);
    ++requests_;
    bytes_ += a.body.received();
}

std::unique_ptr<HttpSource> HttpSource::open(const std::string &url, HttpOpenResult &result,
                                             const Settings &settings) {
    result = HttpOpenResult{};
    std::string reason;
    if (curl::library(reason) == nullptr) {
        result.status = HttpOpenStatus::kUnavailable;
        result.reason = reason;
        return nullptr;
    }
    std::unique_ptr<HttpSource> source(new HttpSource(url, settings));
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
        source->perform(a);
        const RangeResponse &r = a.response;
        if (a.verdict == Verdict::kPartial) {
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
        if (a.answered() && a.verdict != Verdict::kTransient) {
            result.status = a.verdict == Verdict::kWholeBody ? HttpOpenStatus::kNoRanges
                            : (r.status() == 404 || r.status() == 410) ? HttpOpenStatus::kNotFound
                                                                        : HttpOpenStatus::kFailed;
            result.reason = r.explain(a.verdict);
            return nullptr;
        }
        last = a.answered() ? r.explain(a.verdict) : a.transferError;
        if (!a.answered() && !transientCode(a.code)) {
            result.status = HttpOpenStatus::kFailed;
            result.reason = a.transferError;
            return nullptr;
        }
    }
    result.status = HttpOpenStatus::kFailed;
    result.reason = "gave up after " + std::to_string(settings.attempts) + " tries: " + last;
    return nullptr;
}

int64_t HttpSource::readAt(uint64_t offset, void *buffer, size_t count) {
    if (offset >= version_.size) return 0;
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
        request.start = offset + received;
        request.length = count - received;
        request.version = &version_;
        Attempt a(request, out + received, count - received);
        perform(a);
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
                attempt = -1;  // bytes came: resume at once, the tries counted from here
                wait = settings_.firstWaitMs;
            }
            continue;
        }
        if (a.answered() && a.verdict != Verdict::kTransient) {
            setReadFailure(a.response.explain(a.verdict));
            return -1;
        }
        last = a.answered() ? a.response.explain(a.verdict) : a.transferError;
        if (!a.answered() && !transientCode(a.code)) {
            setReadFailure(a.transferError);
            return -1;
        }
    }
    setReadFailure("gave up after " + std::to_string(settings_.attempts) + " tries: " + last);
    return -1;
}

}  // namespace platform
