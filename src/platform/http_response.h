// What a web server said to one ranged request, and whether it will do. The HTTP source
// feeds each header line as the transfer delivers it (a redirect or an interim answer
// starts a new set of lines with its own status line), then the body; this class parses the
// few headers that matter (the status, Content-Range, Content-Length, ETag, Last-Modified)
// and judges the answer against the request and the version of the file held so far. It
// does no input or output, so that the fuzzer can drive it with any bytes.
//
// An answer will do when it is 206 Partial Content for exactly the bytes asked (or, for the
// first request, the file's last bytes and its size), from the same version of the file: the
// same ETag when the first answer had one, else the same Last-Modified time, and the same
// total size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The version of the file that every answer must come from.
struct FileVersion {
    std::string etag;          // the first answer's strong ETag, quotes kept ("" if none)
    std::string lastModified;  // its Last-Modified text ("" if none)
    uint64_t size = 0;
    // The If-Range value to send: the ETag, else the date ("" when there is neither).
    const std::string &ifRange() const { return etag.empty() ? lastModified : etag; }
};

struct RangeRequest {
    bool probe = false;     // the first request: the last `length` bytes, size unknown
    uint64_t start = 0;     // the first byte asked (not for a probe)
    uint64_t length = 0;    // bytes asked
    const FileVersion *version = nullptr;  // null for the probe
};

enum class Verdict : uint8_t {
    kPending,      // headers not complete yet
    kPartial,      // 206 for the bytes asked: take the body
    kEmptyFile,    // the probe found a file of 0 bytes (416 with bytes */0)
    kWholeBody,    // 200: the server sends the whole file (no range support, or the probe
                   // of a file it will not cut)
    kChanged,      // the file is not the version held (another ETag, date or size)
    kWrongRange,   // 206, but not for the bytes asked, or a Content-Range that does not parse
    kTransient,    // 5xx, 408, 429: worth another try
    kFailed,       // another status (404, 403, ...)
};

class RangeResponse {
public:
    explicit RangeResponse(const RangeRequest &request) : request_(request) {}

    // One header line as received, line end included or not. A status line ("HTTP/...")
    // forgets what the lines before it said.
    void headerLine(std::string_view line);
    // Judges the headers seen so far (call once the body starts, or the transfer ends).
    Verdict verdict() const;

    int status() const { return status_; }
    const std::string &statusText() const { return statusText_; }  // "404 Not Found"
    uint64_t rangeStart() const { return rangeStart_; }  // Content-Range, when it parsed
    uint64_t rangeEnd() const { return rangeEnd_; }      // the last byte, inclusive
    uint64_t total() const { return total_; }            // the file's size it gives
    bool haveRange() const { return haveRange_; }
    bool haveLength() const { return haveLength_; }
    uint64_t contentLength() const { return contentLength_; }
    // The version this answer describes (for the probe: the one to hold).
    FileVersion version() const;
    // A text for a verdict that will not do, saying what the server sent.
    std::string explain(Verdict verdict) const;

private:
    void parseContentRange(std::string_view value);

    RangeRequest request_;
    int status_ = 0;
    std::string statusText_;
    bool haveRange_ = false;
    bool rangeUnsatisfied_ = false;  // "bytes */N"
    bool rangeMalformed_ = false;
    std::string rangeText_;  // the Content-Range value as sent (for texts)
    uint64_t rangeStart_ = 0, rangeEnd_ = 0, total_ = 0;
    bool haveLength_ = false;
    uint64_t contentLength_ = 0;
    std::string etag_;
    bool weakEtag_ = false;
    std::string lastModified_;
};

// The body of a ranged answer, written into the caller's buffer: no more than the bytes
// asked are taken, and a body that runs past them is refused.
class RangeBody {
public:
    RangeBody(uint8_t *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    // Takes the next `count` bytes; false (nothing taken) when they run past the buffer.
    bool take(const char *data, size_t count);
    size_t received() const { return received_; }
    // Starts over where a broken transfer left off: the next bytes go at `at`.
    void resumeAt(size_t at) { received_ = at; }

private:
    uint8_t *buffer_;
    size_t capacity_;
    size_t received_ = 0;
};

// A URL as shown in texts: no user name or password, no query or fragment (where signed
// URLs keep their keys): "https://host/path/a.zip".
std::string displayUrl(std::string_view url);

}  // namespace platform
