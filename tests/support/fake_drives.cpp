#include "support/fake_drives.h"

#include <sys/stat.h>

#include <map>

#include "platform/drives.h"

namespace {
bool fakeRemovable = false;
std::string fakeLabel;
std::map<std::string, uint64_t> fakeDevices;  // directory -> device
}  // namespace

namespace fake_drives {
void setRemovable(bool removable) { fakeRemovable = removable; }
void setLabel(const std::string &label) { fakeLabel = label; }
void setDevice(const std::string &directory, uint64_t device) {
    std::string key = directory;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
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
    for (const auto &[directory, device] : fakeDevices) {
        if (path == directory ||
            (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
             (directory == "/" || path[directory.size()] == '/')))
            return device;
    }
    std::string p = path.empty() ? std::string(".") : path;
    for (;;) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) return static_cast<uint64_t>(st.st_dev);
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos) p = ".";
        else if (slash == 0) p = "/";
        else p.resize(slash);
    }
}

bool isRemovableDevice(uint64_t) { return fakeRemovable; }

bool volumeLabelOfPath(const std::string &, std::string &label) {
    if (fakeLabel.empty()) return false;
    label = fakeLabel;
    return true;
}

}  // namespace platform
