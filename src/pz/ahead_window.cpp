// The window of members in flight: a multiset of their lower-cased paths (two members may
// name the same file) and the order they entered in, so that the oldest can leave.
#include "pz/ahead_window.h"

namespace pzapi {
namespace {

// The window's key of a path: the path in ASCII lower case.
std::string keyOf(const std::string &path) {
    std::string key = path;
    for (char &c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace

void AheadWindow::enter(const std::string &path) {
    keys_.push_back(keyOf(path));
    if (!path.empty()) paths_.insert(keys_.back());
}

void AheadWindow::leave() {
    if (keys_.empty()) return;
    if (!keys_.front().empty()) {
        const auto it = paths_.find(keys_.front());
        if (it != paths_.end()) paths_.erase(it);
    }
    keys_.pop_front();
}

bool AheadWindow::blocks(const std::string &path) const {
    const std::string key = keyOf(path);
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
        if (paths_.count(key.substr(0, slash)) != 0) return true;
    return false;
}

}  // namespace pzapi
