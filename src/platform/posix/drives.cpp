// Drives on POSIX: a drive is the device that holds a path, removable as sysfs tells, with
// the label of the file system mounted from it as udev publishes it.
#include "platform/drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace platform {
namespace {

// The first character of a sysfs attribute file, or 0 when it cannot be read.
char firstCharOf(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    int c = std::fgetc(f);
    std::fclose(f);
    return c == EOF ? 0 : static_cast<char>(c);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// udev writes unsafe characters of a label as \xHH in the link's name.
std::string unescapeLabel(const std::string &name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            int hi = hexValue(name[i + 2]), lo = hexValue(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

}  // namespace

uint64_t deviceOfPath(const std::string &path) {
    std::string p = path.empty() ? std::string(".") : path;
    for (;;) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) return static_cast<uint64_t>(st.st_dev);
        if (p == "/" || p == ".") return 0;
        // Strip trailing separators, then the last component.
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        size_t slash = p.find_last_of('/');
        // (assign of a count and a character: GCC 12 sees a bogus overlap in p = "." here)
        if (slash == std::string::npos) p.assign(1, '.');
        else if (slash == 0) p.assign(1, '/');
        else p.resize(slash);
    }
}

bool isRemovableDevice(uint64_t device) {
    if (device == 0) return false;
    const dev_t dev = static_cast<dev_t>(device);
    const std::string base = "/sys/dev/block/" + std::to_string(major(dev)) + ":" +
                             std::to_string(minor(dev));
    if (firstCharOf(base + "/removable") == '1') return true;
    // A partition has no attribute of its own: its disk, the parent directory, tells.
    return firstCharOf(base + "/../removable") == '1';
}

bool volumeLabelOfPath(const std::string &path, std::string &label) {
    const uint64_t device = deviceOfPath(path);
    if (device == 0) return false;
    const std::string folder = "/dev/disk/by-label";
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (struct dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        if (static_cast<uint64_t>(st.st_rdev) == device) {
            label = unescapeLabel(name);
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace platform
