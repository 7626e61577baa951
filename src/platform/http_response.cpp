// Parsing the headers of a ranged answer and judging it. Header names are matched without
// regard to case; values lose their surrounding blanks; numbers that overflow 64 bits or
// carry anything but digits make the header count as malformed, never as a smaller number.
#include "platform/http_response.h"

#include <cstring>

namespace platform {
namespace {

// Line ends are stripped only at the back, blanks at both ends. The result is a view into the
// caller's text, so it lives no longer than that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// Only `a` is folded, and only for ASCII letters, so `b` must be given in lower case or it can
// never match.
bool sameWord(std::string_view a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Digits only, no overflow.
bool parseNumber(std::string_view text, uint64_t &value) {
    // Empty text fails with value untouched, but a later failure leaves the digits read so far in
    // it, so callers must go by the result.
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, since the product itself would wrap. With value
        // 1844674407370955161, a digit 5 passes and gives exactly UINT64_MAX, while a digit 6
        // lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

std::string range(uint64_t first, uint64_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

// Takes one header line at a time. A status line starts a new answer and discards everything
// gathered before it except the request, so after a redirect or an interim answer only the last
// block of headers counts.
void RangeResponse::headerLine(std::string_view line) {
    line = trim(line);
    if (line.size() >= 5 && (line.substr(0, 5) == "HTTP/" || line.substr(0, 5) == "http/")) {
        *this = RangeResponse(request_);
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) return;
        std::string_view rest = trim(line.substr(space + 1));
        uint64_t code = 0;
        // "HTTP/1.1 206 Partial Content" leaves "206 Partial Content" here, giving status 206 and
        // the text "HTTP 206 Partial Content".
        if (rest.size() >= 3 && parseNumber(rest.substr(0, 3), code)) status_ = int(code);
        statusText_ = "HTTP " + std::string(rest.substr(0, 120));
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (sameWord(name, "content-range")) {
        parseContentRange(value);
    } else if (sameWord(name, "content-length")) {
        // A length that does not parse counts as absent, so verdict() skips its length checks.
        haveLength_ = parseNumber(value, contentLength_);
    } else if (sameWord(name, "etag")) {
        // The W/ prefix marks a weak validator, which does not promise identical bytes; version()
        // therefore leaves such a tag out.
        weakEtag_ = value.size() >= 2 && (value[0] == 'W' || value[0] == 'w') && value[1] == '/';
        etag_ = std::string(value.substr(0, 200));
    } else if (sameWord(name, "last-modified")) {
        lastModified_ = std::string(value.substr(0, 100));
    }
}

void RangeResponse::parseContentRange(std::string_view value) {
    // The header counts as malformed until one of the two complete forms has been read, so each
    // early return below leaves it so. The text is kept for explain() to quote.
    haveRange_ = true;
    rangeMalformed_ = true;
    rangeUnsatisfied_ = false;
    rangeText_ = std::string(value.substr(0, 100));
    if (value.size() < 6 || !sameWord(value.substr(0, 5), "bytes") || value[5] != ' ') return;
    value = trim(value.substr(6));
    const size_t slash = value.find('/');
    if (slash == std::string_view::npos) return;
    if (!parseNumber(value.substr(slash + 1), total_)) return;
    const std::string_view span = value.substr(0, slash);
    if (span == "*") {
        rangeUnsatisfied_ = true;
        rangeMalformed_ = false;
        return;
    }
    const size_t dash = span.find('-');
    if (dash == std::string_view::npos) return;
    if (!parseNumber(span.substr(0, dash), rangeStart_) ||
        !parseNumber(span.substr(dash + 1), rangeEnd_))
        return;
    // Both ends are inclusive, so "bytes 900-999/1000" is the furthest a range of a 1000-byte file
    // can reach. Passing this also keeps the length computed in verdict() from wrapping.
    if (rangeStart_ > rangeEnd_ || rangeEnd_ >= total_) return;
    rangeMalformed_ = false;
}

FileVersion RangeResponse::version() const {
    FileVersion v;
    if (!weakEtag_) v.etag = etag_;
    v.lastModified = lastModified_;
    // In a 206 answer Content-Length covers only the part sent, so the file's size has to come
    // from the Content-Range total.
    v.size = status_ == 206 ? total_ : contentLength_;
    return v;
}

// A request that is not a probe must carry a version, because the branches below read held without
// testing it; a probe may come without one.
Verdict RangeResponse::verdict() const {
    const FileVersion *held = request_.version;
    auto otherVersion = [&]() {
        if (held == nullptr) return false;
        // The ETag decides whenever the held version has one; Last-Modified is compared only when
        // it has none. A validator missing from the answer proves no change.
        if (!held->etag.empty() && !etag_.empty() && etag_ != held->etag) return true;
        if (held->etag.empty() && !held->lastModified.empty() && !lastModified_.empty() &&
            lastModified_ != held->lastModified)
            return true;
        return false;
    };
    switch (status_) {
    case 0:
        return Verdict::kFailed;
    case 206: {
        if (!haveRange_ || rangeMalformed_ || rangeUnsatisfied_) return Verdict::kWrongRange;
        const uint64_t length = rangeEnd_ - rangeStart_ + 1;
        if (haveLength_ && contentLength_ != length) return Verdict::kWrongRange;
        if (request_.probe) {
            // A probe asks for the file's tail, so the range must end at the last byte but may be
            // shorter than asked: a probe for 1000 bytes of a 600-byte file accepts "bytes
            // 0-599/600".
            if (rangeEnd_ + 1 != total_ || length > request_.length) return Verdict::kWrongRange;
            return Verdict::kPartial;
        }
        // Change is tested before position, so that a file whose size has changed is reported as
        // changed and not as a wrong range.
        if (otherVersion() || total_ != held->size) return Verdict::kChanged;
        if (rangeStart_ != request_.start || length != request_.length) return Verdict::kWrongRange;
        return Verdict::kPartial;
    }
    case 200:
        if (request_.probe) return Verdict::kWholeBody;
        if (otherVersion() || (haveLength_ && contentLength_ != held->size)) return Verdict::kChanged;
        // A server that checks If-Range sends the whole file when the version is not the
        // one named: with no validator to compare, that is all it can mean.
        if (!held->ifRange().empty() && etag_.empty() && lastModified_.empty())
            return Verdict::kChanged;
        return Verdict::kWholeBody;
    case 416:
        if (request_.probe && rangeUnsatisfied_ && total_ == 0) return Verdict::kEmptyFile;
        if (!request_.probe && rangeUnsatisfied_ && total_ != held->size) return Verdict::kChanged;
        return Verdict::kFailed;
    case 408:
    case 429:
        return Verdict::kTransient;
    default:
        return status_ >= 500 && status_ <= 599 ? Verdict::kTransient : Verdict::kFailed;
    }
}

// Expects the verdict that verdict() gave for this same answer. The tests for a change follow the
// same precedence: ETag, then Last-Modified, then size.
std::string RangeResponse::explain(Verdict verdict) const {
    const FileVersion *held = request_.version;
    switch (verdict) {
    case Verdict::kChanged: {
        std::string how;
        if (held != nullptr && !held->etag.empty() && !etag_.empty() && etag_ != held->etag)
            how = "its ETag went from " + held->etag + " to " + etag_;
        else if (held != nullptr && held->etag.empty() && !lastModified_.empty() &&
                 lastModified_ != held->lastModified)
            how = "its Last-Modified time went from " + held->lastModified + " to " + lastModified_;
        else if (held != nullptr && (status_ == 206 || status_ == 416) && total_ != held->size)
            how = "its size went from " + std::to_string(held->size) + " to " + std::to_string(total_);
        else
            how = "the server sent another version in place of the bytes asked";
        return "the file changed on the server while it was being read (" + how + ")";
    }
    case Verdict::kWrongRange: {
        // The end shown is inclusive, as in the header: start 100 with length 50 reads "bytes
        // 100-149".
        const std::string asked = request_.probe ? "the last " + std::to_string(request_.length) + " bytes"
                                                 : "bytes " + range(request_.start, request_.start + request_.length - 1);
        std::string got = haveRange_ ? "Content-Range '" + rangeText_ + "'" : "no Content-Range";
        // The range numbers are meaningful only when the header parsed in full, so the length is
        // compared only then.
        if (haveRange_ && !rangeMalformed_ && haveLength_ && contentLength_ != rangeEnd_ - rangeStart_ + 1)
            got += " with Content-Length " + std::to_string(contentLength_);
        return "the server answered with the wrong range (asked for " + asked + ", got " + got + ")";
    }
    case Verdict::kWholeBody:
        return "the server does not answer range requests (it sent the whole file)";
    case Verdict::kEmptyFile:
        return "the file is empty";
    default:
        return status_ == 0 ? std::string("no HTTP answer") : "the server answered " + statusText_;
    }
}

// Refuses a piece that does not fit as a whole, copying none of it. Comparing with the room left,
// rather than adding to received_, cannot overflow, and it keeps received_ within capacity_.
bool RangeBody::take(const char *data, size_t count) {
    if (count > capacity_ - received_) return false;
    if (count != 0) std::memcpy(buffer_ + received_, data, count);
    received_ += count;
    return true;
}

// Cuts out the user information, the query and the fragment, which can carry passwords or tokens,
// and leaves scheme, host, port and path for showing.
std::string displayUrl(std::string_view url) {
    const size_t scheme = url.find("://");
    const size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
    std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // The search stays within the authority, so an '@' in the path is kept. Taking the last one
    // drops the whole user part even when it holds an '@' itself: "user:a@b@host" becomes "host".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    size_t pathEnd = url.find_first_of("?#", authorityEnd);
    if (pathEnd == std::string_view::npos) pathEnd = url.size();
    std::string shown(url.substr(0, authorityStart));
    shown += authority;
    shown += url.substr(authorityEnd, pathEnd - authorityEnd);
    return shown;
}

}  // namespace platform
