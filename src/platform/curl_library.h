// libcurl, opened while the process runs: the first URL loads the library by its versioned
// name (libcurl.so.4; libcurl-4.dll on Windows), so that a machine with curl's runtime but not
// its development files still reads archives from the web, and a program that never opens a
// URL never maps it. The few functions used are declared here from curl's documented
// interface, with the option and information numbers they take; the library stays loaded
// for the rest of the process.
#pragma once

#include <cstddef>
#include <string>

namespace platform::curl {

using Handle = void;  // CURL
struct StringList;    // struct curl_slist

// The callback types for the body and for each header line.
using WriteFunction = size_t (*)(char *data, size_t size, size_t count, void *user);

// Option numbers (CURLOPTTYPE_LONG 0, _OBJECTPOINT 10000, _FUNCTIONPOINT 20000, plus the
// option's number).
enum Option : int {
    kWriteData = 10001,
    kUrl = 10002,
    kRange = 10007,
    kErrorBuffer = 10010,
    kWriteFunction = 20011,
    kUserAgent = 10018,
    kCaInfo = 10065,              // CURLOPT_CAINFO: a file of CA certificates
    kLowSpeedLimit = 19,
    kLowSpeedTime = 20,
    kHttpHeader = 10023,
    kHeaderData = 10029,
    kNetrc = 51,
    kFollowLocation = 52,
    kMaxRedirects = 68,
    kConnectTimeout = 78,
    kHeaderFunction = 20079,
    kNoSignal = 99,
    kProtocolsText = 10318,       // CURLOPT_PROTOCOLS_STR (7.85 on)
    kRedirectProtocolsText = 10319,
    kProtocols = 181,             // the older bit-mask forms
    kRedirectProtocols = 182,
};

inline constexpr long kNetrcOptional = 1;          // CURL_NETRC_OPTIONAL
inline constexpr long kProtocolHttp = 1 << 0;      // CURLPROTO_HTTP
inline constexpr long kProtocolHttps = 1 << 1;     // CURLPROTO_HTTPS
inline constexpr int kInfoResponseCode = 0x200002; // CURLINFO_RESPONSE_CODE (a long)
inline constexpr size_t kErrorBufferSize = 256;    // CURL_ERROR_SIZE

// Results (CURLcode) that the source tells apart.
enum Code : int {
    kOk = 0,
    kCouldNotResolveHost = 6,
    kCouldNotConnect = 7,
    kPartialFile = 18,
    kWriteError = 23,
    kTimedOut = 28,
    kGotNothing = 52,
    kSendError = 55,
    kReceiveError = 56,
    kHttp2 = 16,
    kHttp2Stream = 92,
};

struct Library {
    int (*globalInit)(long flags) = nullptr;
    Handle *(*easyInit)() = nullptr;
    void (*easyCleanup)(Handle *) = nullptr;
    void (*easyReset)(Handle *) = nullptr;
    int (*easySetopt)(Handle *, int option, ...) = nullptr;
    int (*easyPerform)(Handle *) = nullptr;
    int (*easyGetinfo)(Handle *, int info, ...) = nullptr;
    const char *(*easyStrerror)(int code) = nullptr;
    StringList *(*slistAppend)(StringList *, const char *) = nullptr;
    void (*slistFreeAll)(StringList *) = nullptr;
};

// The loaded library, or null with `reason` saying why it cannot be had. Loaded (and
// curl_global_init called) once per process, on first use; safe from any thread.
const Library *library(std::string &reason);

}  // namespace platform::curl
