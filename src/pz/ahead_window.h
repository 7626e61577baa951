// The members between the one an extraction run has in hand and the last one it offered
// ahead, as far as their paths go: a member ahead whose directories would take the place of
// a file or link among them (made now, the directory would change what that member finds)
// is done in order instead. Paths are compared in ASCII lower case, so that a file system
// that folds case sees the same clash. Owned and used by the run's calling thread alone.
#pragma once

#include <deque>
#include <string>
#include <unordered_set>

namespace pzapi {

class AheadWindow {
public:
    // The next member of the run's order enters the window: `path` is its cleaned path when
    // it is a file or a link to extract, else "" (it takes no place).
    void enter(const std::string &path);
    // The member in hand (the oldest that entered) leaves it; nothing when it is empty.
    void leave();
    // Whether a directory on the way to `path` (a proper prefix of it, at a '/') is the path
    // of a file or link in the window.
    bool blocks(const std::string &path) const;

private:
    std::unordered_multiset<std::string> paths_;  // the keys of the members that have one
    std::deque<std::string> keys_;  // each member's key from the one in hand on ("": none)
};

}  // namespace pzapi
