#include "support/fake_drives.h"

#include <sys/stat.h>

#include "platform/drives.h"

namespace {
bool fakeRemovable = false;
std::string fakeLabel;
}  // namespace

namespace fake_drives {
void setRemovable(bool removable) { fakeRemovable = removable; }
void setLabel(const std::string &label) { fakeLabel = label; }
void reset() {
    fakeRemovable = false;
    fakeLabel.clear();
}
}  // namespace fake_drives

namespace platform {

uint64_t deviceOfPath(const std::string &path) {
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
