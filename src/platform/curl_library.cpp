// Loading libcurl: once per process (a function-local static), by the platform's library
// loader; then each function by name, and curl_global_init before any other call.
#include "platform/curl_library.h"

#include "platform/shared_library.h"

namespace platform::curl {
namespace {

#if defined(_WIN32)
// Tried in order by load, and the first name that opens is the one used.
constexpr const char *kLibraryNames[] = {"libcurl-4.dll", "libcurl.dll"};
#elif defined(__APPLE__)
constexpr const char *kLibraryNames[] = {"libcurl.4.dylib"};
#else
constexpr const char *kLibraryNames[] = {"libcurl.so.4"};
#endif

constexpr long kGlobalDefault = 3;  // CURL_GLOBAL_DEFAULT (SSL | WIN32)

// The pointers in functions may be called only when ready is true; otherwise reason holds the text
// that library() hands to its caller.
struct Loaded {
    Library functions;
    bool ready = false;
    std::string reason;
};

// Stores the address even when it is null, and records only the first absent name, so the message
// built from it names one function.
template <typename Function>
bool find(LibraryHandle handle, const char *name, Function &out, std::string &missing) {
    out = reinterpret_cast<Function>(libraryFunction(handle, name));
    if (out == nullptr && missing.empty()) missing = name;
    return out != nullptr;
}

Loaded load() {
    Loaded loaded;
    LibraryHandle handle = nullptr;
    std::string error;
    for (const char *name : kLibraryNames) {
        handle = openLibrary(name, error);
        if (handle != nullptr) break;
    }
    if (handle == nullptr) {
        loaded.reason = "URLs cannot be read: " + error;
        return loaded;
    }
    Library &f = loaded.functions;
    std::string missing;
    // Every lookup runs before missing is tested, and nothing in the library is called until all
    // ten pointers are known to be set.
    find(handle, "curl_global_init", f.globalInit, missing);
    find(handle, "curl_easy_init", f.easyInit, missing);
    find(handle, "curl_easy_cleanup", f.easyCleanup, missing);
    find(handle, "curl_easy_reset", f.easyReset, missing);
    find(handle, "curl_easy_setopt", f.easySetopt, missing);
    find(handle, "curl_easy_perform", f.easyPerform, missing);
    find(handle, "curl_easy_getinfo", f.easyGetinfo, missing);
    find(handle, "curl_easy_strerror", f.easyStrerror, missing);
    find(handle, "curl_slist_append", f.slistAppend, missing);
    find(handle, "curl_slist_free_all", f.slistFreeAll, missing);
    if (!missing.empty()) {
        loaded.reason = "URLs cannot be read: libcurl has no function " + missing;
        return loaded;
    }
    // This runs inside the initializer of the static in library(), so no caller can hold the
    // function table before the global set-up has succeeded.
    if (f.globalInit(kGlobalDefault) != kOk) {
        loaded.reason = "URLs cannot be read: libcurl could not be initialised";
        return loaded;
    }
    loaded.ready = true;
    return loaded;
}

}  // namespace

const Library *library(std::string &reason) {
    // Threads that arrive together wait here for a single load. A failure is kept as well: later
    // calls give the same reason and do not try again.
    static const Loaded loaded = load();
    if (!loaded.ready) {
        reason = loaded.reason;
        return nullptr;
    }
    return &loaded.functions;
}

}  // namespace platform::curl
