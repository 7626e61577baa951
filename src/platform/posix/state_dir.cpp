// The directory of the diagnostic log on POSIX: the XDG state directory.
#include "platform/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

bool isDirectory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and its missing ancestors with mode 0700; true when it is a directory.
bool makeDirectories(const std::string &path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    for (size_t next = 1; next <= path.size(); ++next) {
        if (next != path.size() && path[next] != '/') continue;
        std::string prefix = path.substr(0, next);
        if (prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return isDirectory(path);
}

}  // namespace

bool logDirectory(std::string &directory) {
    const char *state = std::getenv("XDG_STATE_HOME");
    std::string candidate;
    if (state != nullptr && state[0] == '/') {
        candidate = state;
    } else {
        // An unset, empty or relative XDG_STATE_HOME means the default under $HOME.
        const char *home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return false;
        candidate = std::string(home) + "/.local/state";
    }
    while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
    if (!makeDirectories(candidate)) return false;
    directory = candidate;
    return true;
}

int openLogForAppend(const std::string &path) {
    if (path.empty()) return -1;
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace platform
