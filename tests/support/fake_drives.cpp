/*
 * Answers the platform's questions about drives from values a test has set, instead of asking real
 * hardware. The setters write three file-level variables that the platform functions read, so a
 * setting lasts from one test to the next until reset() clears it. The device question alone can
 * fall back on the path itself when no registered directory covers it.
 */
#include "support/fake_drives.h"

#include <sys/stat.h>

#include <cctype>
#include <map>

#include "platform/drives.h"

namespace {
bool fakeRemovable = false;
std::string fakeLabel;
std::map<std::string, uint64_t> fakeDevices;  // directory -> device

bool isSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Whether `path` is `directory` or lies under it. On Windows letter case and the two
// separators do not matter, as there (the library upper-cases its output paths).
bool liesUnder(const std::string &path, const std::string &directory) {
    if (path.size() < directory.size()) return false;
    for (size_t i = 0; i < directory.size(); ++i) {
        const char a = path[i], b = directory[i];
#if defined(_WIN32)
        if (isSeparator(a) && isSeparator(b)) continue;
        if (std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b)))
            continue;
        return false;
#else
        if (a != b) return false;
#endif
    }
    // The match must end at a separator: "/a/b" covers "/a/b" and "/a/b/c" but not "/a/bc". A
    // directory that ends in one, such as "/", needs no further check.
    return path.size() == directory.size() || isSeparator(directory.back()) ||
           isSeparator(path[directory.size()]);
}
}  // namespace

namespace fake_drives {
void setRemovable(bool removable) { fakeRemovable = removable; }
void setLabel(const std::string &label) { fakeLabel = label; }
void setDevice(const std::string &directory, uint64_t device) {
    // "/mnt/" and "/mnt" become the same key, so the later call replaces the earlier; the size
    // test keeps "/" whole.
    std::string key = directory;
    while (key.size() > 1 && isSeparator(key.back())) key.pop_back();
    fakeDevices[key] = device;
}
void reset() {
    fakeRemovable = false;
    fakeLabel.clear();
    fakeDevices.clear();
}
}  // namespace fake_drives

namespace platform {

uint64_t deviceOfPath(const std::string &path) {
    // Directories are tried in the map's key order and the first match decides.
    for (const auto &[directory, device] : fakeDevices) {
        if (liesUnder(path, directory)) return device;
    }
#if defined(_WIN32)
    // Windows: the drive letter, numbered 1 for A, as the real piece numbers drives.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1);
#endif
    std::string p = path.empty() ? std::string(".") : path;
    // Climbs to the nearest ancestor that exists, so an output path not yet created still has a
    // device: "/tmp/x/y" tries "/tmp/x", then "/tmp". A successful stat is the sole way out.
    for (;;) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) return static_cast<uint64_t>(st.st_dev);
#if defined(_WIN32)
        size_t slash = p.find_last_of("/\\");
#else
        size_t slash = p.find_last_of('/');
#endif
        if (slash == std::string::npos) p = ".";
        else if (slash == 0) p = "/";
        else p.resize(slash);
    }
}

bool isRemovableDevice(uint64_t) { return fakeRemovable; }

bool volumeLabelOfPath(const std::string &, std::string &label) {
    // An empty label means no label, and the caller's string is left untouched.
    if (fakeLabel.empty()) return false;
    label = fakeLabel;
    return true;
}

}  // namespace platform
