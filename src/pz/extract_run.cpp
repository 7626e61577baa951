// The run's steps, member by member: the path cleaned, the policy and password settled, the
// member decoded into its file (on this thread, or taken back from a worker that did it
// ahead) and put in place, and the events given; around them the selection, the offers to
// the pool and the summary.
#include "pz/extract_run.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "extract/cipher_keys.h"
#include "pz/results.h"

namespace pzapi {
namespace {

// Smaller members are done in order: handing them over costs more than it saves. When
// testing, that is the decoding; when extracting, making a file costs the same system calls
// on either thread. With named temporary files, workers making tiny files in one directory
// mostly waited for each other (the directory's lock): 65535 empty members took 1.44 s ahead
// against 0.86 s in order. Files made with no name take no such lock, but naming them still
// does, in order: 20,000 files of 100 bytes to ext4 took 0.67-0.72 s all ahead against
// 0.61-0.66 s with this bound.
constexpr uint64_t kAheadTestMinimum = 4u << 10;
constexpr uint64_t kAheadExtractMinimum = 512;
constexpr size_t kLinkTargetLimit = 4096;

using extract::wipeSecret;

}  // namespace

ExtractRun::ExtractRun(pz_archive *archive, const pz_extract_options &options)
    : archive_(archive), reader_(archive->reader), options_(options),
      test_((options.flags & PZ_EXTRACT_TEST) != 0) {
    if (options.password != nullptr) password_ = options.password;
    scratch_.memberThreads = std::max(options.threads, 1u);
}

ExtractRun::~ExtractRun() {
    pool_.reset();
    tree_.dropAhead();
    wipeSecret(password_);
}

bool ExtractRun::progress(uint64_t done, uint64_t total) {
    if (options_.progress == nullptr) return !cancelled();
    pz_event_info info{};
    info.event = PZ_EVENT_PROGRESS;
    info.entry = &current_;
    info.path = currentPath_.c_str();
    info.done = done;
    info.total = total;
    if (options_.progress(&info, options_.user) != 0) cancelled_ = true;
    return !cancelled();
}

bool ExtractRun::selected(const archive::ZipEntry &entry, const std::vector<bool> &byIndex) {
    return selectedByOptions(options_, entry, byIndex);
}

bool ExtractRun::begin(size_t index, const std::string &path) {
    fillEntry(*archive_, reader_.entry(index), current_);
    currentPath_ = path;
    linkTarget_.clear();
    if (options_.progress == nullptr) return !cancelled();
    pz_event_info info{};
    info.event = PZ_EVENT_BEGIN;
    info.entry = &current_;
    info.path = currentPath_.c_str();
    info.total = current_.size;
    if (options_.progress(&info, options_.user) != 0) cancelled_ = true;
    return !cancelled();
}

bool ExtractRun::end(int result, const std::string &error) {
    if (reportEnd(options_, current_, currentPath_, result, error,
                  linkTarget_.empty() ? nullptr : linkTarget_.c_str()))
        cancelled_ = true;
    return !cancelled();
}

// The overwrite policy for an existing target; PZ_OK to write, PZ_E_SKIPPED to leave it.
int ExtractRun::decide(const archive::ZipEntry &entry, std::string &path, std::string &error) {
    const int decided = decideOverwrite(tree_, options_, entry, current_, answers_, path,
                                               targetSeen_, error);
    currentPath_ = path;
    if (decided == PZ_E_CANCELLED) cancelled_ = true;
    return decided;
}

// Makes sure password_ opens member `index`, asking when it does not.
int ExtractRun::obtainPassword(size_t index, std::string &error) {
    return findPassword(
        options_, current_,
        [&](const char *password) { return extract::checkMemberPassword(reader_, index, password); },
        password_, passwordChanged_, error);
}

int ExtractRun::decodeInto(size_t index, RunSink &sink, std::string &error, std::string &note) {
    const extract::MemberOutcome outcome = decodeThrough(reader_, index, password_, scratch_, sink);
    note = outcome.note;
    return decodedResult(index, outcome, sink.failed, sink.collect != nullptr,
                         sink.file != nullptr ? sink.file->error() : std::string(), error);
}

// The run's result for a member's decoding, and its text.
int ExtractRun::decodedResult(size_t index, const extract::MemberOutcome &outcome, bool outputFailed,
                       bool collecting, const std::string &writeError, std::string &error) {
    if (outcome.result == extract::MemberResult::kOk && !outputFailed) return PZ_OK;
    if (outcome.result == extract::MemberResult::kOutputFailed || outputFailed) {
        if (collecting) {
            error = extract::quotedName(reader_.entry(index).name) + ": link target too long";
            return PZ_E_BAD_DATA;
        }
        error = !writeError.empty() ? writeError : outcome.error;
        return PZ_E_DISK_FULL;
    }
    if (outcome.result == extract::MemberResult::kCancelled || cancelled()) {
        cancelled_ = true;
        error = extract::quotedName(reader_.entry(index).name) + ": cancelled";
        return PZ_E_CANCELLED;
    }
    error = outcome.error;
    return resultOf(outcome.result);
}

// A member a worker did or does ahead: its progress given as it comes, then its file put in
// place. A cancel at a point stops the worker, whose file then goes.
int ExtractRun::finishAhead(size_t index, AheadJob &job, std::string &error, std::string &note) {
    size_t given = 0;
    std::vector<uint64_t> fresh;
    for (bool finished = false; !finished;) {
        {
            std::unique_lock<std::mutex> guard(job.lock);
            job.watched = true;
            job.changed.wait(guard, [&] { return job.done || job.reports.size() > given; });
            fresh.assign(job.reports.begin() + std::ptrdiff_t(given), job.reports.end());
            given = job.reports.size();
            finished = job.done;
            job.watched = !finished;
        }
        for (const uint64_t done : fresh) {
            if (progress(done, current_.size)) continue;
            job.abandon();
            cancelled_ = true;
            error = extract::quotedName(reader_.entry(index).name) + ": cancelled";
            return PZ_E_CANCELLED;
        }
    }
    if (job.created != PZ_OK) {
        error = job.error;
        return job.created;
    }
    const int decoded = decodedResult(index, job.outcome, job.outputFailed, false, job.error, error);
    if (decoded != PZ_OK) return decoded;
    note = job.outcome.note;
    if (job.sealed != PZ_OK) {
        error = job.error;
        return job.sealed;
    }
    if (job.file != nullptr) {
        const extract::TreeResult placed = job.file->place(targetSeen_);
        if (placed != extract::TreeResult::kOk) {
            error = job.file->error();
            return resultOf(placed);
        }
        if (!job.file->warning().empty()) note = job.file->warning();
    }
    return PZ_OK;
}

int ExtractRun::processFile(size_t index, const std::string &pathIn, AheadJob *job, std::string &error,
                     std::string &note, bool &reached) {
    const archive::ZipEntry &entry = reader_.entry(index);
    std::string path = pathIn;
    targetSeen_ = extract::TargetSeen::kUnchecked;
    if (!test_) {
        const int decision = decide(entry, path, error);
        if (decision != PZ_OK) return decision;
    }
    if (entry.encrypted || entry.aes) {
        const int opened = obtainPassword(index, error);
        if (opened != PZ_OK) return opened;
    }
    // From here on the member is made: its directories would be made in order too.
    reached = true;
    if (job != nullptr) {
        // A worker's work stands unless the answer renamed the member or a password had to
        // be asked for since the workers were given theirs.
        const bool usable = (test_ || job->spot.path == path) &&
                            (!(entry.encrypted || entry.aes) || !passwordChanged_);
        if (usable) return finishAhead(index, *job, error, note);
        job->abandon();
    }

    RunSink sink;
    sink.listener = this;
    if (writeBuffer_.size() < kWriteBuffer) writeBuffer_.resize(kWriteBuffer);
    sink.gather = &writeBuffer_;
    sink.convertText = !test_ && (options_.flags & PZ_EXTRACT_TEXT) != 0 && entry.isText;
    const bool asLink = entry.isSymlink && !test_;
    std::string target;
    if (asLink) {
        sink.collect = &target;
        sink.collectLimit = kLinkTargetLimit;
    }
    std::unique_ptr<extract::OutputFile> file;
    if (!test_ && !asLink) {
        extract::TreeResult created = extract::TreeResult::kOk;
        file = tree_.createFile(path, created, error, targetSeen_);
        if (file == nullptr) return resultOf(created);
        file->setOwner(ownerOf(index));
        sink.file = file.get();
    }
    const int decoded = decodeInto(index, sink, error, note);
    if (decoded != PZ_OK) {
        if (file != nullptr) file->discard();
        return decoded;
    }
    const bool setTimes = (options_.flags & PZ_EXTRACT_NO_TIMES) == 0;
    const int64_t mtime = setTimes ? entry.mtime : extract::kKeepTime;
    const uint32_t mode = entry.unixMode & 07777;
    if (asLink) {
        const bool allowed = (options_.flags & PZ_EXTRACT_NO_LINKS) == 0 &&
                             target.find('\0') == std::string::npos &&
                             extract::OutputTree::linkStaysInside(path, target);
        if (allowed) {
            const extract::TreeResult made =
                tree_.makeLink(path, target, error, ownerOf(index), &note);
            if (made == extract::TreeResult::kOk) linkTarget_ = target;
            return resultOf(made);
        }
        // A link that would point outside the destination becomes a file holding its target.
        if ((options_.flags & PZ_EXTRACT_NO_LINKS) == 0)
            note = extract::quotedName(entry.name) + ": dangerous link to " +
                   extract::quotedName(target) +
                   " written as a file (the target leaves the destination)";
        extract::TreeResult created = extract::TreeResult::kOk;
        file = tree_.createFile(path, created, error, targetSeen_);
        if (file == nullptr) return resultOf(created);
        file->setOwner(ownerOf(index));
        if (!file->write(target.data(), target.size())) {
            error = file->error();
            file->discard();
            return PZ_E_DISK_FULL;
        }
        const extract::TreeResult committed = file->commit(0, mtime, entry.mtimeNanoseconds);
        if (committed != extract::TreeResult::kOk) error = file->error();
        return resultOf(committed);
    }
    if (file != nullptr) {
        const extract::TreeResult committed =
            file->commit(mode, mtime, entry.mtimeNanoseconds, targetSeen_);
        if (committed != extract::TreeResult::kOk) {
            error = file->error();
            return resultOf(committed);
        }
        if (!file->warning().empty()) note = file->warning();
    }
    return PZ_OK;
}

// Member `index`'s cleaned path when it is a file or a link to extract, else "".
std::string ExtractRun::aheadPath(size_t index) const {
    const archive::ZipEntry &entry = reader_.entry(index);
    std::string path, why;
    if (test_ || entry.isDirectory ||
        !extract::cleanPath(entry.name, false, (options_.flags & PZ_EXTRACT_JUNK_PATHS) != 0, path,
                            why))
        return std::string();
    return path;
}

extract::Owner ExtractRun::ownerOf(size_t index) const {
    extract::Owner owner;
    if ((options_.flags & PZ_EXTRACT_OWNERS) == 0) return owner;
    const archive::ZipEntry &entry = reader_.entry(index);
    if (entry.haveOwner) {
        owner.uid = entry.uid;
        owner.gid = entry.gid;
        owner.set = true;
    } else if (entry.ownerInLocal) {
        // Only then: a look at every local header would cost a read for each member.
        owner.set = reader_.localOwner(index, owner.uid, owner.gid);
    }
    return owner;
}

// Whether a member is of a kind and size that workers take on ahead at all (the first test of
// prepareAhead, which the run also asks of every member before it starts any worker).
bool ExtractRun::worthAhead(const archive::ZipEntry &entry) const {
    if (entry.isDirectory) return false;
    if (test_) return entry.uncompressedSize >= kAheadTestMinimum;
    return !entry.isSymlink && entry.uncompressedSize >= kAheadExtractMinimum;
}

// A job for member `index` when a worker can do it ahead, else null (the member is then done
// in order on the calling thread). When extracting, its directories are made here, in the
// calling thread, unless a question may yet rename a member (then only existing ones serve).
std::unique_ptr<AheadJob> ExtractRun::prepareAhead(size_t index, const std::string &path) {
    const archive::ZipEntry &entry = reader_.entry(index);
    if (!worthAhead(entry)) return nullptr;
    if ((entry.encrypted || entry.aes) && (password_.empty() || passwordChanged_)) return nullptr;
    auto job = std::make_unique<AheadJob>();
    job->index = index;
    if (test_) return job;
    if (path.empty()) return nullptr;
    // A directory of this member that an earlier one, not yet done, is to be made as a file
    // or link: made now, it would change what that member finds.
    if (window_.blocks(path)) return nullptr;
    const bool mayRename = options_.overwrite == PZ_OVERWRITE_ASK && options_.ask != nullptr &&
                           !answers_.replaceAll && !answers_.keepAll;
    if (!tree_.locateAhead(path, index, !mayRename, job->spot)) return nullptr;
    job->convertText = (options_.flags & PZ_EXTRACT_TEXT) != 0 && entry.isText;
    job->mode = entry.unixMode & 07777;
    job->mtime = (options_.flags & PZ_EXTRACT_NO_TIMES) == 0 ? entry.mtime : extract::kKeepTime;
    job->mtimeNanoseconds = entry.mtimeNanoseconds;
    job->spot.owner = ownerOf(index);
    return job;
}

int ExtractRun::processEntry(size_t index, AheadJob *job) {
    const archive::ZipEntry &entry = reader_.entry(index);
    const bool junk = (options_.flags & PZ_EXTRACT_JUNK_PATHS) != 0;
    std::string path, why, error, note;
    const bool clean = extract::cleanPath(entry.name, false, junk, path, why);
    // A directory entry that names the destination itself ("./") has nothing to make.
    const bool destination =
        !clean && entry.isDirectory && extract::namesDestination(entry.name, false);
    // What the events name when there is no output path: the destination, or the name shown.
    if (!clean) path = destination ? "." : extract::shownName(entry.name);
    if (!begin(index, path)) return PZ_E_CANCELLED;
    int result;
    if (!clean && !destination) {
        error = why + "; skipped";
        result = PZ_E_SKIPPED;
        ++summary_.failed;
        if (firstFailure_ == PZ_OK) firstFailure_ = PZ_E_SKIPPED;
        end(result, error);
        return result;
    }
    if (destination) {
        result = PZ_OK;
    } else if (entry.isDirectory) {
        result = PZ_OK;
        if (!test_) {
            const extract::TreeResult made = tree_.makeDirectory(
                path, extract::directoryModeOf(entry.unixMode),
                (options_.flags & PZ_EXTRACT_NO_TIMES) != 0 ? extract::kKeepTime : entry.mtime,
                entry.mtimeNanoseconds, error);
            result = resultOf(made);
            if (made == extract::TreeResult::kOk) tree_.setDirectoryOwner(path, ownerOf(index));
        }
    } else {
        try {
            bool reached = false;
            result = processFile(index, path, job, error, note, reached);
            if (job != nullptr) {
                // A file not put in place goes first, and the job's hold on its directory
                // (Windows removes no directory that is open).
                job->abandon();
                job->spot.dir.reset();
            }
            if (!test_) tree_.settleAhead(index, reached);
        } catch (const std::bad_alloc &) {
            result = PZ_E_NO_MEMORY;
            error = extract::quotedName(entry.name) + ": out of memory";
        }
    }
    if (result == PZ_OK) {
        ++summary_.extracted;
        end(PZ_OK, note);
    } else if (result == PZ_E_SKIPPED && error.empty()) {
        ++summary_.skipped;
        end(result, error);
    } else if (result == PZ_E_CANCELLED) {
        end(result, error);
    } else {
        ++summary_.failed;
        if (firstFailure_ == PZ_OK) firstFailure_ = result;
        end(result, error);
    }
    return result;
}

int ExtractRun::go(pz_extract_summary &summary) {
    {
        std::string error;
        const extract::TreeResult opened = beginRun(options_, test_, tree_, error);
        if (opened != extract::TreeResult::kOk) {
            summary = summary_;
            return failWith(archive_, resultOf(opened), error);
        }
    }

    std::vector<bool> byIndex;
    if (options_.index_count != 0) {
        byIndex.assign(reader_.entryCount(), false);
        for (size_t k = 0; k < options_.index_count; ++k) {
            if (options_.indexes[k] >= reader_.entryCount()) {
                summary = summary_;
                return failBadIndex(archive_, options_.indexes[k]);
            }
            byIndex[size_t(options_.indexes[k])] = true;
        }
    }
    std::vector<size_t> order;
    for (size_t i = 0; i < reader_.entryCount(); ++i)
        if (selected(reader_.entry(i), byIndex)) order.push_back(i);
    summary_.selected = order.size();
    if (order.empty()) {
        summary = summary_;
        return failWith(archive_, PZ_E_NO_MATCH,
                            "'" + reader_.path() + "': no entry matched the selection");
    }
    reader_.expectMembers(order);  // a slow source fetches neighbouring members together

    // No worker when no member would go to one: on archives of tiny or empty members the
    // window's bookkeeping for each member only cost time (9% more instructions for 20000
    // members of 100 bytes).
    const unsigned threads = std::min(options_.threads, PZ_MAX_THREADS);
    // Files replaced go on threads of the tree's own: freeing their blocks waits for the disk.
    if (!test_ && threads > 1) tree_.setRemovalThreads(threads);
    const bool anyAhead = threads > 1 && std::any_of(order.begin(), order.end(), [&](size_t i) {
                              return worthAhead(reader_.entry(i));
                          });
    if (anyAhead) {
        pool_ = std::make_unique<AheadPool>(reader_, password_, threads);
        if (!pool_->started()) pool_.reset();  // no thread to be had: all in order
    }
    size_t offered = 0;  // members of `order` considered for working on ahead
    const bool keepGoing = (options_.flags & PZ_EXTRACT_KEEP_GOING) != 0;
    int stopResult = PZ_OK;
    std::unique_ptr<AheadJob> held;  // prepared for order[offered], waiting for room
    std::string heldPath;            // that member's aheadPath
    for (size_t k = 0; k < order.size(); ++k) {
        if (pool_ != nullptr) {
            if (offered < k + 1) {
                held.reset();  // caught up with: done in order
                offered = k + 1;
                window_.enter(aheadPath(order[k]));
            }
            while (offered < order.size()) {
                if (held == nullptr) {
                    heldPath = aheadPath(order[offered]);
                    held = prepareAhead(order[offered], heldPath);
                }
                if (held != nullptr && !pool_->offer(held, kAheadPerThread * threads)) break;
                held.reset();
                window_.enter(heldPath);
                ++offered;
            }
        }
        std::shared_ptr<AheadJob> job = pool_ != nullptr ? pool_->take(order[k]) : nullptr;
        const int result = processEntry(order[k], job.get());
        job.reset();
        if (pool_ != nullptr) window_.leave();
        if (cancelled() || result == PZ_E_CANCELLED) {
            stopResult = PZ_E_CANCELLED;
            break;
        }
        if (!keepGoing && result != PZ_OK && result != PZ_E_SKIPPED) {
            stopResult = result;
            break;
        }
    }
    held.reset();
    pool_.reset();
    if (!test_) tree_.dropAhead();
    if (!test_) tree_.finish();
    summary = summary_;
    if (stopResult == PZ_E_CANCELLED)
        return failWith(archive_, PZ_E_CANCELLED, "'" + reader_.path() + "': cancelled");
    if (firstFailure_ != PZ_OK) {
        return failWith(archive_, firstFailure_,
                            "'" + reader_.path() + "': " + std::to_string(summary_.failed) +
                                " member(s) failed");
    }
    return succeed(archive_);
}

}  // namespace pzapi
