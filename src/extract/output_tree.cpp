// The output tree: every path is walked from the destination's open directory one component
// at a time through platform/dest_dir.h, which never follows a link; directories opened on
// the way are kept in a small cache keyed by their relative path (least recently used closed
// first), so that many files in one directory reach it with one lookup. Files are written
// with no name (linked in at their target on commit) or under a temporary name beside their
// target and renamed over it on commit (or swapped with
// the file there, which is then removed on the tree's removal threads); links are made the
// same way. Directory modes and times are recorded and set by finish(), deepest first.
// Directories made ahead of the owner's order are listed by the member they were made for;
// any walk in order that passes one of them (it would have made it) takes it off the list,
// and settling a member that never got that far removes what is left of its own, if empty.
#include "extract/output_tree.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dest_dir.h"
#include "platform/worker_threads.h"

namespace extract {

std::string shownName(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (char c : name) {
        if (c == '\0')
            shown += "\\x00";
        else
            shown += c;
    }
    return shown;
}

std::string quotedName(std::string_view name) { return "'" + shownName(name) + "'"; }

namespace {

using platform::DestStatus;
using DirPtr = std::shared_ptr<platform::DestDir>;

constexpr size_t kMaxOpenDirectories = 64;
constexpr uint32_t kTempFileMode = 0600;  // what createTempFile gives, before the umask
constexpr uint32_t kUnnamedFileMode = 0666;  // what createUnnamedFile gives, before the umask

// The components of a relative path as the tree takes it: '/'-separated, none empty, '.' or
// '..', no NUL. Paths come cleaned by cleanPath; this is the last guard before the system.
bool splitPath(const std::string &path, std::vector<std::string> &parts, std::string &error) {
    parts.clear();
    if (path.find('\0') != std::string::npos) {
        error = quotedName(path) + ": the path holds a NUL character";
        return false;
    }
    size_t start = 0;
    while (true) {
        const size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") {
            error = quotedName(path) + ": not a clean relative path";
            return false;
        }
        parts.push_back(std::move(part));
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// The permission bits to give a file or directory recorded with `mode`.
uint32_t permissionsOf(uint32_t mode, bool keepSetId, uint32_t umask) {
    if (mode == 0) return 0666u & ~umask;
    uint32_t bits = mode & 0777u;
    if (keepSetId) bits |= mode & 07000u;
    return bits & ~umask;
}

TreeResult resultOf(DestStatus status) {
    return status == DestStatus::kNoSpace ? TreeResult::kDiskFull : TreeResult::kRefused;
}

platform::DestSeen destSeenOf(TargetSeen seen) {
    switch (seen) {
    case TargetSeen::kNothing: return platform::DestSeen::kNothing;
    case TargetSeen::kFileOrLink: return platform::DestSeen::kFileOrLink;
    case TargetSeen::kNoneOrFile: return platform::DestSeen::kNoneOrFile;
    case TargetSeen::kUnchecked: break;
    }
    return platform::DestSeen::kUnchecked;
}

bool isDriveLetter(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

}  // namespace

// Files swapped out of their names by the files that replaced them, each under a temporary
// name in its directory, waiting to be removed. Removing a file frees its blocks, which on a
// disk mounted with discard waits for the device: on threads of their own the removals
// overlap with each other and with the owner's work. Any thread may add; `drain` (called by
// the tree's owner) waits for all of them and stops the threads.
class DisplacedFiles {
    static constexpr size_t kRemovalBatch = 16;  // files waiting before a thread is woken

public:
    ~DisplacedFiles() { drain(); }

    void setThreads(unsigned threads) {
        std::lock_guard<std::mutex> guard(lock_);
        wanted_ = threads;
    }

    // Removes `name` from `dir` now (no thread wanted, or none to be had) or on a thread.
    void add(const DirPtr &dir, const std::string &name) {
        try {
            std::lock_guard<std::mutex> guard(lock_);
            if (wanted_ != 0 && !closing_) {
                queue_.emplace_back(dir, name);
                if (threads_.size() < wanted_ && queue_.size() > threads_.size() * 4) {
                    try {
                        const platform::SignalsHeldForNewThreads held;
                        threads_.emplace_back([this] { work(); });
                    } catch (const std::system_error &) {
                        wanted_ = threads_.size();  // no more to be had
                    }
                }
                if (!threads_.empty()) {
                    // A wake costs the waker about what a removal does: a sleeping thread is
                    // woken for a batch.
                    if (idle_ != 0 && queue_.size() >= kRemovalBatch) changed_.notify_one();
                    return;
                }
                queue_.pop_back();  // no thread at all: removed here
            }
        } catch (const std::bad_alloc &) {
            // No room to queue it: removed here.
        }
        remove(*dir, name);
    }

    // Waits until every file added is removed; later ones are removed at once. The first
    // removal that failed, in `error` (false when none did).
    bool drain(std::string &error) {
        drain();
        std::lock_guard<std::mutex> guard(failureLock_);
        if (failure_.empty()) return false;
        error = failure_;
        return true;
    }
    void drain() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(lock_);
            closing_ = true;
            threads.swap(threads_);
        }
        changed_.notify_all();
        for (std::thread &t : threads) t.join();
    }

private:
    // Once woken, a thread removes files until none is left, then sleeps until a batch waits.
    // It takes its share of the queue at a time, so that the others and the owner seldom wait
    // for the lock.
    void work() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (queue_.empty()) {
                if (closing_) return;
                ++idle_;
                changed_.wait(guard, [&] { return closing_ || queue_.size() >= kRemovalBatch; });
                --idle_;
                continue;
            }
            // Its share of what waits, taken at once: one lock for many removals.
            const size_t share = std::max<size_t>(1, queue_.size() / (threads_.size() + 1));
            std::vector<std::pair<DirPtr, std::string>> taken;
            for (size_t i = 0; i < share && !queue_.empty(); ++i) {
                taken.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            guard.unlock();
            for (const auto &[dir, name] : taken) remove(*dir, name);
            taken.clear();
            guard.lock();
        }
    }
    void remove(platform::DestDir &dir, const std::string &name) {
        std::string reason;
        if (platform::removeEntry(dir, name, reason) == DestStatus::kOk) return;
        std::lock_guard<std::mutex> guard(failureLock_);
        if (failure_.empty())
            failure_ = "cannot remove the replaced file now named " + quotedName(name) + ": " + reason;
    }

    std::mutex lock_;
    std::condition_variable changed_;  // a file to remove, or closing
    std::deque<std::pair<DirPtr, std::string>> queue_;
    std::vector<std::thread> threads_;
    unsigned wanted_ = 0;
    size_t idle_ = 0;  // threads waiting for a batch
    bool closing_ = false;
    std::mutex failureLock_;
    std::string failure_;  // the first removal that failed
};

struct OutputTree::Impl {
    DirPtr root;
    uint32_t umask = 0;
    std::shared_ptr<DisplacedFiles> displaced = std::make_shared<DisplacedFiles>();

    // Open directories below the root by relative path, and their order of use (the front
    // the most recent). `made` tells that this run made the directory, so that its
    // subdirectories are new too and can be made without first looking for them.
    struct Cached {
        DirPtr dir;
        bool made = false;
        std::list<std::string>::iterator use;
    };
    std::unordered_map<std::string, Cached> cache;
    std::list<std::string> uses;

    // The paths (in ASCII lower case) of what this run made in directories it made, or was
    // about to make when it probed them there: in such a directory, a name not among them
    // holds nothing, and probe says so without asking the system.
    std::unordered_set<std::string> named;
    static std::string keyOf(const std::string &path) {
        std::string key = path;
        for (char &c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return key;
    }

    struct DirectoryRecord {
        uint32_t mode = 0;
        int64_t mtime = kKeepTime;
        uint32_t nanoseconds = 0;
        Owner owner;
    };
    std::map<std::string, DirectoryRecord> records;

    // Directories made ahead of the owner's order, each with the latest member ahead whose
    // way passes it (members are settled in order, so a directory's member is never earlier
    // than those of the directories below it), and each member's directories, parents first.
    // A directory leaves `aheadDirs` when a walk in order passes it, when a member on its way
    // is kept, or when its member is settled without being kept.
    std::unordered_map<std::string, uint64_t> aheadDirs;
    std::unordered_map<uint64_t, std::vector<std::string>> aheadByOwner;

    // A walk in order passes the first `count` components of `parts`: the directories made
    // ahead on that way are now made as the order would have made them.
    void claim(const std::string &path, const std::vector<std::string> &parts, size_t count) {
        size_t length = 0;
        for (size_t i = 0; i < count && !aheadDirs.empty(); ++i) {
            length += (i == 0 ? 0 : 1) + parts[i].size();
            aheadDirs.erase(path.substr(0, length));
        }
    }

    // Removes the directory `relative` when it is empty, forgetting it and what lies below it.
    void removeIfEmpty(const std::string &relative) {
        for (auto it = cache.begin(); it != cache.end();) {
            const std::string &key = it->first;
            if (key == relative ||
                (key.size() > relative.size() && key.compare(0, relative.size(), relative) == 0 &&
                 key[relative.size()] == '/')) {
                uses.erase(it->second.use);
                it = cache.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<std::string> parts;
        std::string error;
        if (!splitPath(relative, parts, error)) return;
        DirPtr parent;
        DestStatus failure;
        if (walk(relative, parts, parts.size() - 1, false, parent, error, failure) != Walk::kOk)
            return;
        std::string reason;
        platform::removeEmptySubdirectory(*parent, parts.back(), reason);
    }

    Cached *lookup(const std::string &relative) {
        auto it = cache.find(relative);
        if (it == cache.end()) return nullptr;
        uses.splice(uses.begin(), uses, it->second.use);
        return &it->second;
    }

    void remember(const std::string &relative, DirPtr dir, bool made) {
        uses.push_front(relative);
        cache[relative] = Cached{std::move(dir), made, uses.begin()};
        while (cache.size() > kMaxOpenDirectories) {
            cache.erase(uses.back());
            uses.pop_back();
        }
    }

    // Outcomes of a walk, for the callers to word and to count.
    enum class Walk { kOk, kMissing, kLink, kNotDirectory, kFailed };

    // Opens the directory made of the first `count` components of `parts`, making missing
    // ones when `create`. On failure `error` names `path` (the whole path asked for) and the
    // component at fault, and `failure` the platform's status.
    // A walk for a member ahead of the order names it in `aheadOwner`; the directories it
    // makes are then held for that member.
    Walk walk(const std::string &path, const std::vector<std::string> &parts, size_t count,
              bool create, DirPtr &out, std::string &error, DestStatus &failure,
              const uint64_t *aheadOwner = nullptr, bool *madeOut = nullptr) {
        failure = DestStatus::kFailed;
        if (create && aheadOwner == nullptr) claim(path, parts, count);
        // The nearest cached directory on the way, and its relative path.
        std::string relative;
        size_t depth = 0;
        DirPtr dir = root;
        bool made = false;
        std::vector<size_t> ends;  // the length of each prefix, for the cache's keys
        {
            size_t length = 0;
            for (size_t i = 0; i < count; ++i) {
                length += (i == 0 ? 0 : 1) + parts[i].size();
                ends.push_back(length);
            }
        }
        const std::string full = count == 0 ? std::string() : path.substr(0, ends[count - 1]);
        for (size_t d = count; d > 0; --d) {
            if (Cached *hit = lookup(full.substr(0, ends[d - 1]))) {
                dir = hit->dir;
                made = hit->made;
                depth = d;
                break;
            }
        }
        for (size_t i = depth; i < count; ++i) {
            relative = full.substr(0, ends[i]);
            const std::string &name = parts[i];
            platform::DestDirHandle next;
            std::string reason;
            DestStatus status = DestStatus::kMissing;
            if (!made || !create) status = platform::openSubdirectory(*dir, name, next, reason);
            bool madeNow = false;
            if (status == DestStatus::kMissing) {
                if (!create) return Walk::kMissing;
                status = platform::makeSubdirectory(*dir, name, reason);
                if (status != DestStatus::kOk && status != DestStatus::kExists) {
                    failure = status;
                    error = quotedName(path) + ": cannot make the directory " + quotedName(relative) +
                            ": " + reason;
                    return Walk::kFailed;
                }
                madeNow = status == DestStatus::kOk;
                if (madeNow) named.insert(keyOf(relative));
                if (madeNow && aheadOwner != nullptr) aheadDirs[relative] = *aheadOwner;
                status = platform::openSubdirectory(*dir, name, next, reason);
            }
            switch (status) {
            case DestStatus::kOk: break;
            case DestStatus::kLink:
                error = quotedName(path) + ": " + quotedName(relative) +
                        " is a symbolic link in the destination; not followed";
                return Walk::kLink;
            case DestStatus::kNotDirectory:
            case DestStatus::kExists:
                error = quotedName(path) + ": " + quotedName(relative) +
                        " is in the way and is not a directory";
                return Walk::kNotDirectory;
            case DestStatus::kMissing:
                if (!create) return Walk::kMissing;
                [[fallthrough]];
            default:
                failure = status;
                error = quotedName(path) + ": cannot open the directory " + quotedName(relative) +
                        ": " + reason;
                return Walk::kFailed;
            }
            dir = DirPtr(next.release(), platform::DestDirCloser());
            made = madeNow;
            remember(relative, dir, made);
        }
        out = std::move(dir);
        if (madeOut != nullptr) *madeOut = made;
        return Walk::kOk;
    }
};

struct OutputFile::Impl {
    DirPtr dir;
    std::shared_ptr<DisplacedFiles> displaced;  // where a file this one replaces goes
    platform::DestFileHandle file;
    std::string tempName;  // empty while the file is unnamed
    std::string targetName;
    bool unnamed = false;  // made without a name: kept open until placed, then named
    bool written = false;  // it holds bytes
    uint32_t umask = 0;
    bool keepSetId = false;
    bool setTimes = true;
    Owner owner;
    TreeResult failed = TreeResult::kOk;  // set by a failed write
};

namespace {

enum class Cleaned { kClean, kNothingLeft, kRefused };

// cleanPath's work, telling a name that leaves nothing (the destination itself) from one
// refused for what it holds.
Cleaned cleanInto(std::string_view name, bool backslashIsSeparator, bool junkPaths,
                  std::string &cleaned, std::string &why) {
    cleaned.clear();
    const std::string shown = quotedName(std::string(name));
    if (name.find('\0') != std::string_view::npos) {
        why = shown + ": the name holds a NUL character";
        return Cleaned::kRefused;
    }
    std::string_view rest = name;
    if (isDriveLetter(rest)) rest.remove_prefix(2);
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && rest[end] != '/' && !(backslashIsSeparator && rest[end] == '\\'))
            ++end;
        std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            why = shown + ": a '..' component would leave the destination";
            return Cleaned::kRefused;
        }
#if defined(_WIN32)
        // Windows' own path functions drop a name's trailing dots and blanks (a name of dots
        // and blanks alone names nothing); the tree takes names literally and would make
        // files that no other program could open or remove.
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
#endif
        if (!part.empty() && part != "." && platform::namesDevice(std::string(part))) {
            why = shown + ": '" + std::string(part) + "' names a device on this system";
            return Cleaned::kRefused;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) {
        why = shown + ": no name is left once its separators and '.' are dropped";
        return Cleaned::kNothingLeft;
    }
    if (junkPaths) parts.erase(parts.begin(), parts.end() - 1);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) cleaned += '/';
        cleaned.append(parts[i]);
    }
    return Cleaned::kClean;
}

}  // namespace

bool cleanPath(std::string_view name, bool backslashIsSeparator, bool junkPaths,
               std::string &cleaned, std::string &why) {
    return cleanInto(name, backslashIsSeparator, junkPaths, cleaned, why) == Cleaned::kClean;
}

bool namesDestination(std::string_view name, bool backslashIsSeparator) {
    std::string cleaned, why;
    return !name.empty() &&
           cleanInto(name, backslashIsSeparator, false, cleaned, why) == Cleaned::kNothingLeft;
}

uint32_t directoryModeOf(uint32_t unixMode) {
    constexpr uint32_t kTypeMask = 0170000, kDirectoryType = 0040000;
    return (unixMode & kTypeMask) == kDirectoryType ? unixMode & 07777 : 0;
}

OutputTree::OutputTree() = default;
OutputTree::~OutputTree() = default;

TreeResult OutputTree::open(const std::string &destination, std::string &error) {
    try {
        impl_.reset();
        auto impl = std::make_unique<Impl>();
        platform::DestDirHandle root;
        std::string reason;
        const DestStatus status = platform::openDestination(destination, root, reason);
        if (status != DestStatus::kOk) {
            // The reason names the directory that could not be made; when that is the
            // destination itself, once is enough.
            const std::string named = "'" + destination + "': ";
            if (reason.compare(0, named.size(), named) == 0) reason.erase(0, named.size());
            error = "cannot open or make the destination " + quotedName(destination) + ": " + reason;
            return resultOf(status);
        }
        impl->root = DirPtr(root.release(), platform::DestDirCloser());
        impl->umask = platform::processUmask();
        impl_ = std::move(impl);
        return TreeResult::kOk;
    } catch (const std::bad_alloc &) {
        error = "out of memory opening the destination " + quotedName(destination);
        return TreeResult::kNoMemory;
    }
}

ExistingFile OutputTree::probe(const std::string &path) {
    ExistingFile found;
    std::vector<std::string> parts;
    std::string error;
    if (!impl_ || !splitPath(path, parts, error)) {
        found.kind = ExistingFile::Kind::kOther;
        return found;
    }
    try {
        DirPtr dir;
        DestStatus failure;
        bool made = false;
        switch (impl_->walk(path, parts, parts.size() - 1, false, dir, error, failure, nullptr,
                            &made)) {
        case Impl::Walk::kOk: break;
        case Impl::Walk::kMissing: return found;
        case Impl::Walk::kLink:
            found.kind = ExistingFile::Kind::kLink;
            found.blocked = true;
            return found;
        default:
            found.kind = ExistingFile::Kind::kOther;
            found.blocked = true;
            return found;
        }
        // In a directory this run made, a name it never made nor probed holds nothing (a name
        // outside ASCII is looked at all the same: a file system that folds case may fold it).
        const bool ascii = std::all_of(path.begin(), path.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        constexpr size_t kLongestName = 255;  // past it, the system's own failure is told
        if (made && impl_->named.insert(Impl::keyOf(path)).second && ascii &&
            parts.back().size() <= kLongestName)
            return found;
        platform::DestEntry entry;
        if (platform::statEntry(*dir, parts.back(), entry, error) != DestStatus::kOk) {
            found.kind = ExistingFile::Kind::kOther;
            found.failure = quotedName(path) + ": " + error;
            return found;
        }
        switch (entry.kind) {
        case platform::DestKind::kNone: found.kind = ExistingFile::Kind::kNone; break;
        case platform::DestKind::kFile: found.kind = ExistingFile::Kind::kFile; break;
        case platform::DestKind::kDirectory: found.kind = ExistingFile::Kind::kDirectory; break;
        case platform::DestKind::kLink: found.kind = ExistingFile::Kind::kLink; break;
        case platform::DestKind::kOther: found.kind = ExistingFile::Kind::kOther; break;
        }
        found.mtime = entry.mtimeSeconds;
    } catch (const std::bad_alloc &) {
        found.kind = ExistingFile::Kind::kOther;
    }
    return found;
}

TreeResult OutputTree::makeDirectory(const std::string &path, uint32_t mode, int64_t mtime,
                                     uint32_t mtimeNanoseconds, std::string &error) {
    try {
        std::vector<std::string> parts;
        DirPtr dir;
        const TreeResult reached = reach(path, true, true, parts, dir, error);
        if (reached != TreeResult::kOk) return reached;
        Impl::DirectoryRecord &record = impl_->records[path];
        record.mode = mode;
        record.mtime = mtime;
        record.nanoseconds = mtimeNanoseconds;
        return TreeResult::kOk;
    } catch (const std::bad_alloc &) {
        error = quotedName(path) + ": out of memory";
        return TreeResult::kNoMemory;
    }
}

void OutputTree::setDirectoryOwner(const std::string &path, const Owner &owner) {
    if (!impl_ || !owner.set) return;
    const auto found = impl_->records.find(path);
    if (found != impl_->records.end()) found->second.owner = owner;
}

std::unique_ptr<OutputFile> OutputTree::createFile(const std::string &path, TreeResult &result,
                                                   std::string &error, TargetSeen seen) {
    FileSpot spot;
    result = locate(path, spot, error);
    if (result != TreeResult::kOk) return nullptr;
    spot.replacing = seen == TargetSeen::kFileOrLink;
    return createFileAt(spot, result, error);
}

void OutputTree::fillSpot(FileSpot &spot, const std::string &path, const std::string &name) const {
    spot.path = path;
    spot.name = name;
    spot.umask = impl_->umask;
    spot.keepSetId = keepSetId_;
    spot.setTimes = setTimes_;
    spot.displaced = impl_->displaced;
}

TreeResult OutputTree::reach(const std::string &path, bool wholePath, bool make,
                             std::vector<std::string> &parts, DirPtr &dir, std::string &error, bool *made) {
    if (!impl_) {
        error = quotedName(path) + ": the destination is not open";
        return TreeResult::kRefused;
    }
    if (!splitPath(path, parts, error)) return TreeResult::kRefused;
    DestStatus failure;
    const size_t depth = wholePath ? parts.size() : parts.size() - 1;
    if (impl_->walk(path, parts, depth, make, dir, error, failure, nullptr, made) !=
        Impl::Walk::kOk)
        return resultOf(failure);
    return TreeResult::kOk;
}

TreeResult OutputTree::locate(const std::string &path, FileSpot &spot, std::string &error) {
    try {
        std::vector<std::string> parts;
        bool made = false;
        const TreeResult reached = reach(path, false, true, parts, spot.dir, error, &made);
        if (reached != TreeResult::kOk) return reached;
        fillSpot(spot, path, parts.back());
        if (made) impl_->named.insert(Impl::keyOf(path));
        return TreeResult::kOk;
    } catch (const std::bad_alloc &) {
        error = quotedName(path) + ": out of memory";
        return TreeResult::kNoMemory;
    }
}

TreeResult OutputTree::removeFile(const std::string &path, std::string &error) {
    try {
        std::vector<std::string> parts;
        DirPtr dir;
        const TreeResult reached = reach(path, false, false, parts, dir, error);
        if (reached != TreeResult::kOk) return reached;
        std::string reason;
        if (platform::removeEntry(*dir, parts.back(), reason) != DestStatus::kOk) {
            error = quotedName(path) + ": cannot remove it: " + reason;
            return TreeResult::kRefused;
        }
        return TreeResult::kOk;
    } catch (const std::bad_alloc &) {
        error = quotedName(path) + ": out of memory";
        return TreeResult::kNoMemory;
    }
}

TreeResult OutputTree::revisitFile(const std::string &path, uint32_t mode, std::string *contents,
                                   size_t limit, std::string &error) {
    try {
        std::vector<std::string> parts;
        DirPtr dir;
        const TreeResult reached = reach(path, false, false, parts, dir, error);
        if (reached != TreeResult::kOk) return reached;
        platform::DestFileHandle file;
        std::string reason;
        if (platform::reopenDestFile(*dir, parts.back(), file, reason) != DestStatus::kOk) {
            error = quotedName(path) + ": cannot open it again: " + reason;
            return TreeResult::kRefused;
        }
        if (contents != nullptr) {
            contents->resize(limit + 1);
            size_t got = 0;
            if (platform::readDestFile(*file, &(*contents)[0], contents->size(), got, reason) !=
                DestStatus::kOk) {
                error = quotedName(path) + ": cannot read it again: " + reason;
                return TreeResult::kRefused;
            }
            contents->resize(got);
        }
        if (mode != 0 &&
            platform::setDestFileMode(*file, permissionsOf(mode, keepSetId_, impl_->umask), reason) !=
                DestStatus::kOk) {
            error = quotedName(path) + ": cannot set its mode: " + reason;
            return TreeResult::kRefused;
        }
        platform::closeDestFile(file, reason);
        return TreeResult::kOk;
    } catch (const std::bad_alloc &) {
        error = quotedName(path) + ": out of memory";
        return TreeResult::kNoMemory;
    }
}

bool OutputTree::locateAhead(const std::string &path, uint64_t owner, bool make, FileSpot &spot) {
    if (!impl_) return false;
    try {
        std::vector<std::string> parts;
        std::string error;
        if (!splitPath(path, parts, error)) return false;
        DestStatus failure;
        bool made = false;
        const Impl::Walk walked = impl_->walk(path, parts, parts.size() - 1, make, spot.dir,
                                              error, failure, &owner, &made);
        // The directories made ahead on the way, by this walk or an earlier one, are now held
        // for this member (also when the walk failed after making some of them).
        if (!impl_->aheadDirs.empty()) {
            size_t length = 0;
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                length += (i == 0 ? 0 : 1) + parts[i].size();
                auto held = impl_->aheadDirs.find(path.substr(0, length));
                if (held == impl_->aheadDirs.end()) continue;
                held->second = owner;
                impl_->aheadByOwner[owner].push_back(held->first);
            }
        }
        if (walked != Impl::Walk::kOk) return false;
        fillSpot(spot, path, parts.back());
        if (made) impl_->named.insert(Impl::keyOf(path));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void OutputTree::settleAhead(uint64_t owner, bool keep) {
    if (!impl_) return;
    auto it = impl_->aheadByOwner.find(owner);
    if (it == impl_->aheadByOwner.end()) return;
    const std::vector<std::string> held = std::move(it->second);
    impl_->aheadByOwner.erase(it);
    for (auto name = held.rbegin(); name != held.rend(); ++name) {
        auto found = impl_->aheadDirs.find(*name);
        if (found == impl_->aheadDirs.end()) continue;
        if (keep) {
            impl_->aheadDirs.erase(found);
        } else if (found->second == owner) {
            impl_->aheadDirs.erase(found);
            impl_->removeIfEmpty(*name);
        }
    }
}

void OutputTree::dropAhead() {
    if (!impl_) return;
    std::vector<std::string> left;
    for (const auto &[name, owner] : impl_->aheadDirs) left.push_back(name);
    impl_->aheadDirs.clear();
    impl_->aheadByOwner.clear();
    const auto depth = [](const std::string &p) { return std::count(p.begin(), p.end(), '/'); };
    std::sort(left.begin(), left.end(),
              [&](const std::string &a, const std::string &b) { return depth(a) > depth(b); });
    for (const std::string &name : left) impl_->removeIfEmpty(name);
}

std::unique_ptr<OutputFile> OutputTree::createFileAt(const FileSpot &spot, TreeResult &result,
                                                     std::string &error) {
    try {
        auto impl = std::make_unique<OutputFile::Impl>();
        impl->dir = spot.dir;
        std::string reason;
        // A file with no name where the system makes one (it appears, whole, only when placed,
        // and goes by itself when dropped); else one under a temporary name.
        // A file that is to replace another is named from the start: it would need a
        // temporary name to be swapped in all the same.
        impl->unnamed = !spot.replacing &&
            platform::createUnnamedFile(*impl->dir, impl->file, reason) == DestStatus::kOk;
        const DestStatus status =
            impl->unnamed ? DestStatus::kOk
                          : platform::createTempFile(*impl->dir, impl->tempName, impl->file, reason);
        if (status != DestStatus::kOk) {
            error = quotedName(spot.path) + ": cannot create a temporary file beside it: " + reason;
            result = resultOf(status);
            return nullptr;
        }
        impl->targetName = spot.name;
        impl->umask = spot.umask;
        impl->keepSetId = spot.keepSetId;
        impl->setTimes = spot.setTimes;
        impl->owner = spot.owner;
        impl->displaced = spot.displaced;
        result = TreeResult::kOk;
        return std::make_unique<OutputFile>(std::move(impl), spot.path);
    } catch (const std::bad_alloc &) {
        error = quotedName(spot.path) + ": out of memory";
        result = TreeResult::kNoMemory;
        return nullptr;
    }
}

bool OutputTree::linkStaysInside(const std::string &path, const std::string &target) {
    if (target.empty() || target.find('\0') != std::string::npos) return false;
    if (target.front() == '/') return false;
#if defined(_WIN32)
    if (target.front() == '\\' || isDriveLetter(target)) return false;
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
#else
    const auto isSeparator = [](char c) { return c == '/'; };
#endif
    // The depth below the destination of the link's directory.
    size_t depth = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
    bool named = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = start;
        while (end < target.size() && !isSeparator(target[end])) ++end;
        const std::string_view part(target.data() + start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // After a name, '..' goes back from wherever that name leads, which is the
            // lexical parent only when the name is no link: such a target is not taken.
            if (named || depth == 0) return false;
            --depth;
        } else {
            named = true;
            ++depth;
        }
    }
    return true;
}

TreeResult OutputTree::makeLink(const std::string &path, const std::string &target,
                                std::string &error, const Owner &owner, std::string *warning) {
    if (!impl_) {
        error = quotedName(path) + ": the destination is not open";
        return TreeResult::kRefused;
    }
    try {
        std::vector<std::string> parts;
        if (!splitPath(path, parts, error)) return TreeResult::kRefused;
        if (target.empty() || target.find('\0') != std::string::npos) {
            error = quotedName(path) + ": the link's target is empty or holds a NUL character; not made";
            return TreeResult::kRefused;
        }
        if (!linkStaysInside(path, target)) {
            error = quotedName(path) + ": the link's target " + quotedName(target) +
                    " leads out of the destination; not made";
            return TreeResult::kRefused;
        }
        DirPtr dir;
        DestStatus failure;
        bool made = false;
        if (impl_->walk(path, parts, parts.size() - 1, true, dir, error, failure, nullptr,
                        &made) != Impl::Walk::kOk)
            return resultOf(failure);
        if (made) impl_->named.insert(Impl::keyOf(path));
        std::string tempName;
        std::string reason;
        DestStatus status = platform::makeTempLink(*dir, target, tempName, reason);
        if (status != DestStatus::kOk) {
            error = quotedName(path) + ": cannot make the link: " + reason;
            return resultOf(status);
        }
        // The link itself, under its temporary name in a directory walked without following
        // links: never what it points to.
        if (owner.set &&
            platform::setDestLinkOwner(*dir, tempName, owner.uid, owner.gid, reason) !=
                DestStatus::kOk &&
            warning != nullptr)
            *warning = quotedName(path) + ": cannot set the link's owner: " + reason;
        status = platform::replaceEntry(*dir, tempName, parts.back(), reason);
        if (status != DestStatus::kOk) {
            std::string ignored;
            platform::removeEntry(*dir, tempName, ignored);
            error = quotedName(path) + ": cannot put the link in place: " + reason;
            return resultOf(status);
        }
        return TreeResult::kOk;
    } catch (const std::bad_alloc &) {
        error = quotedName(path) + ": out of memory";
        return TreeResult::kNoMemory;
    }
}

void OutputTree::setRemovalThreads(unsigned threads) {
    if (impl_) impl_->displaced->setThreads(threads);
}

TreeResult OutputTree::finish(std::string &error) {
    if (!impl_) return TreeResult::kOk;
    TreeResult first = TreeResult::kOk;
    // Removals change their directories' times: they come first.
    if (impl_->displaced->drain(error)) first = TreeResult::kRefused;
    try {
        std::vector<std::pair<std::string, Impl::DirectoryRecord>> order(impl_->records.begin(),
                                                                         impl_->records.end());
        impl_->records.clear();
        const auto depth = [](const std::string &p) { return std::count(p.begin(), p.end(), '/'); };
        std::stable_sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
            return depth(a.first) > depth(b.first);
        });
        for (const auto &[path, record] : order) {
            const bool wantMode = record.mode != 0;
            const bool wantTime = setTimes_ && record.mtime != kKeepTime;
            const bool wantOwner = record.owner.set;
            if (!wantMode && !wantTime && !wantOwner) continue;
            std::vector<std::string> parts;
            std::string message;
            DirPtr dir;
            DestStatus failure = DestStatus::kFailed;
            bool ok = splitPath(path, parts, message) &&
                      impl_->walk(path, parts, parts.size(), false, dir, message, failure) ==
                          Impl::Walk::kOk;
            if (ok && !dir) {
                message = quotedName(path) + ": the directory is gone";
                ok = false;
            }
            std::string reason;
            // The owner first: a change of owner may clear the set-id bits the mode sets. An
            // owner the system refuses leaves the directory this process's, as a file's
            // refusal is only a warning.
            if (ok && wantOwner)
                platform::setDestDirOwner(*dir, record.owner.uid, record.owner.gid, reason);
            if (ok && wantMode &&
                platform::setDestDirMode(*dir, permissionsOf(record.mode, keepSetId_, impl_->umask),
                                         reason) != DestStatus::kOk) {
                message = quotedName(path) + ": cannot set the directory's mode: " + reason;
                ok = false;
            }
            if (ok && wantTime &&
                platform::setDestDirTime(*dir, record.mtime, record.nanoseconds, reason) !=
                    DestStatus::kOk) {
                message = quotedName(path) + ": cannot set the directory's time: " + reason;
                ok = false;
            }
            if (!ok && first == TreeResult::kOk) {
                first = TreeResult::kRefused;
                error = message.empty() ? quotedName(path) + ": the directory is gone" : message;
            }
        }
    } catch (const std::bad_alloc &) {
        error = "out of memory setting the directories' modes and times";
        return TreeResult::kNoMemory;
    }
    return first;
}

void OutputTree::finish() {
    std::string ignored;
    finish(ignored);
}

OutputFile::OutputFile(std::unique_ptr<Impl> impl, std::string path)
    : impl_(std::move(impl)), path_(std::move(path)) {}

OutputFile::~OutputFile() {
    if (!done_) discard();
}

void OutputFile::setOwner(const Owner &owner) { impl_->owner = owner; }

bool OutputFile::write(const void *data, size_t count) {
    if (done_ || sealed_ || impl_->failed != TreeResult::kOk || !impl_->file) return false;
    std::string reason;
    const DestStatus status = platform::writeDestFile(*impl_->file, data, count, reason);
    if (status == DestStatus::kOk) {
        impl_->written = impl_->written || count != 0;
        return true;
    }
    impl_->failed = TreeResult::kDiskFull;
    error_ = quotedName(path_) + ": writing failed: " + reason;
    return false;
}

TreeResult OutputFile::commit(uint32_t mode, int64_t mtime, uint32_t mtimeNanoseconds,
                              TargetSeen seen) {
    const TreeResult sealed = seal(mode, mtime, mtimeNanoseconds);
    return sealed != TreeResult::kOk ? sealed : place(seen);
}

TreeResult OutputFile::seal(uint32_t mode, int64_t mtime, uint32_t mtimeNanoseconds) {
    if (done_ || sealed_) {
        if (error_.empty()) error_ = quotedName(path_) + ": already committed or discarded";
        return TreeResult::kRefused;
    }
    if (impl_->failed != TreeResult::kOk) {
        const TreeResult failed = impl_->failed;
        discard();
        return failed;
    }
    std::string reason;
    // The owner before the mode: a change of owner may clear the set-id bits.
    if (impl_->owner.set &&
        platform::setDestFileOwner(*impl_->file, impl_->owner.uid, impl_->owner.gid, reason) !=
            DestStatus::kOk)
        warning_ = quotedName(path_) + ": cannot set its owner: " + reason;
    // The file was made with 0600 (a named temporary) or 0666 (unnamed) under the umask: a
    // file that is to keep that mode needs no call.
    const uint32_t wanted = permissionsOf(mode, impl_->keepSetId, impl_->umask);
    const uint32_t made = impl_->unnamed ? kUnnamedFileMode : kTempFileMode;
    DestStatus status = wanted == (made & ~impl_->umask)
                            ? DestStatus::kOk
                            : platform::setDestFileMode(*impl_->file, wanted, reason);
    // A mode or time the file system will not take (a FAT drive, say) leaves the file as it
    // was made, mode 0600 and the time of writing: that is a warning, not a lost member.
    if (status != DestStatus::kOk && warning_.empty())
        warning_ = quotedName(path_) + ": cannot set its mode: " + reason;
    if (impl_->setTimes && mtime != kKeepTime) {
        status = platform::setDestFileTime(*impl_->file, mtime, mtimeNanoseconds, reason);
        if (status != DestStatus::kOk && warning_.empty())
            warning_ = quotedName(path_) + ": cannot set its time: " + reason;
    }
    // An unnamed file stays open until place names it (closed, it would be gone).
    status = impl_->unnamed ? DestStatus::kOk : platform::closeDestFile(impl_->file, reason);
    if (status != DestStatus::kOk) {
        error_ = quotedName(path_) + ": writing failed: " + reason;
        discard();
        return TreeResult::kDiskFull;
    }
    sealed_ = true;
    return TreeResult::kOk;
}

namespace {

// The end of a file's placing: an unnamed file's descriptor closed (its name holds it now; a
// failing close is only a warning, as the file is in place), the file done.
TreeResult finishPlaced(OutputFile::Impl &impl, bool &done, std::string &warning,
                        const std::string &path) {
    std::string reason;
    if (impl.unnamed && platform::closeDestFile(impl.file, reason) != DestStatus::kOk &&
        warning.empty())
        warning = quotedName(path) + ": closing it failed: " + reason;
    done = true;
    impl.dir.reset();
    return TreeResult::kOk;
}

}  // namespace

TreeResult OutputFile::place(TargetSeen seen) {
    if (done_ || !sealed_) {
        if (error_.empty()) error_ = quotedName(path_) + ": not sealed, or already committed or discarded";
        return TreeResult::kRefused;
    }
    std::string reason;
    if (impl_->unnamed) {
        // Named at the target at once when nothing is there; else under a temporary name,
        // to replace what is there as a named file would.
        std::string name = impl_->targetName;
        DestStatus status = seen == TargetSeen::kFileOrLink
                                ? DestStatus::kExists
                                : platform::linkUnnamedFile(*impl_->dir, *impl_->file, name, reason);
        if (status == DestStatus::kOk) {
            impl_->tempName.clear();
            return finishPlaced(*impl_, done_, warning_, path_);
        }
        if (status == DestStatus::kExists) {
            name.clear();
            status = platform::linkUnnamedFile(*impl_->dir, *impl_->file, name, reason);
            seen = TargetSeen::kFileOrLink;
        }
        if (status != DestStatus::kOk) {
            error_ = quotedName(path_) + ": cannot put the file in place: " + reason;
            discard();
            return resultOf(status);
        }
        impl_->tempName = name;
    }
    // An empty file is renamed over what is there: with no bytes of its own to write out,
    // the rename costs no more than a swap, and a replaced empty file frees nothing.
    bool displaced = false;
    const bool swap = impl_->displaced != nullptr && impl_->written;
    const DestStatus status =
        platform::replaceEntry(*impl_->dir, impl_->tempName, impl_->targetName, reason,
                               destSeenOf(seen), swap ? &displaced : nullptr);
    if (status != DestStatus::kOk) {
        error_ = quotedName(path_) + ": cannot put the file in place: " + reason;
        discard();
        return resultOf(status);
    }
    // The file replaced now has the temporary name.
    if (displaced) impl_->displaced->add(impl_->dir, impl_->tempName);
    return finishPlaced(*impl_, done_, warning_, path_);
}

void OutputFile::discard() {
    if (done_) return;
    done_ = true;
    std::string reason;
    platform::closeDestFile(impl_->file, reason);
    if (impl_->dir && !impl_->tempName.empty() &&
        platform::removeEntry(*impl_->dir, impl_->tempName, reason) != DestStatus::kOk &&
        error_.empty())
        error_ = quotedName(path_) + ": cannot remove its temporary file " + quotedName(impl_->tempName) +
                 ": " + reason;
    impl_->dir.reset();
}

}  // namespace extract
