// Archives from a forward-only source (standard input, a socket, a download without ranges):
// pz_open_source takes the source and reads nothing; the first pz_extract reads it once,
// front to back, through the stream walk (extract/stream_walk.h), so memory stays one input
// window and one decoder's state however large the archive.
//
// The run meets the members in the order they lie, each described by its local header, and
// does to each what a run over the directory does: the same selection (indexes count the
// members in that order) and overwrite policy (run_choices.h), the file written under a
// temporary name and put in place only after its size and CRC-32 check, the same events.
// What a local header cannot say waits for the central directory: files are written with the
// default mode and a link's member as a file holding its target; when the directory arrives,
// the modes it records are given and those files become links (applyDirectory).
// Members a selection leaves out are passed over, decoded where only that finds their end.
// A test run may hand each member's decoded bytes to the caller (pz_extract_options.data), so
// that the caller reads the members as they come; the end event then carries the CRC-32 and
// sizes that reading found.
// An encrypted member's password is found (findPassword: the run's, then the questions)
// before anything is made for it, checked against the header ahead in the window; the walk
// then decrypts it as it decodes.
//
// When the central directory arrives, every disagreement with what was extracted is
// reported as a failed member (a second end event for it): a member the directory does not
// list, or lists differently, has its file removed; an entry that no member answered is
// reported under its name. A stream that ends without a directory fails the run with that
// reason once its whole members are out.
//
// pz_read_directory reads the source the other way once: every member passed over (by its
// size, or decoded into nothing when its size follows it), the central directory's entries
// and comment are kept and become the handle's, for a listing; the data has gone by.
#include <cstring>
#include <new>
#include <unordered_map>

#if defined(__GLIBC__)
#include <cxxabi.h>
#endif

#include "extract/cipher_keys.h"
#include "extract/output_tree.h"
#include "extract/stream_walk.h"
#include "pz/handles.h"
#include "pz/results.h"
#include "pz/run_choices.h"

namespace pzapi {

namespace {

constexpr uint64_t kProgressStep = 64 * 1024;
constexpr size_t kLinkTargetLimit = 4096;  // as a run over the directory takes a link's target
// Indexes at or past this are taken as past the last member (the map of chosen indexes is a
// bit per member up to the largest asked for: 8 MiB at most).
constexpr uint64_t kIndexLimit = uint64_t(1) << 26;

// The caller's forward-only source, read through its `read`.
class CallerStream final : public platform::ForwardSource {
public:
    explicit CallerStream(const pz_source &source) : source_(source) {}
    ~CallerStream() override {
        if (source_.close != nullptr) source_.close(source_.user);
    }
    int64_t read(void *buffer, size_t count) override {
        const int64_t got = source_.read(source_.user, buffer, count);
        if (got >= 0 && uint64_t(got) <= count) return got;
        const char *reason = source_.error != nullptr ? source_.error(source_.user) : nullptr;
        failure_ = got >= 0 ? "the read function returned more bytes than asked for"
                   : reason != nullptr && *reason != '\0' ? reason
                                                          : "the read function failed";
        return -1;
    }

private:
    const pz_source source_;
};

class StreamRun {
public:
    StreamRun(pz_archive *archive, const pz_extract_options &options)
        : archive_(archive), stream_(*archive->stream), options_(options),
          test_((options.flags & PZ_EXTRACT_TEST) != 0),
          keepGoing_((options.flags & PZ_EXTRACT_KEEP_GOING) != 0),
          walk_(*stream_.source, stream_.name) {
        if (options.password != nullptr) password_ = options.password;
    }
    ~StreamRun() { extract::wipeSecret(password_); }

    int go(pz_extract_summary &summary);

private:
    // What became of a member the run wrote, for the directory's check.
    struct Written {
        std::string path;
        bool file = false;  // a file to remove if the directory disagrees
        int64_t mtime = 0;  // a directory's, for its mode set at the end
        uint32_t mtimeNanoseconds = 0;
    };

    int member(const archive::ZipEntry &entry);
    int unlock(std::string &error);
    int writeFile(const archive::ZipEntry &entry, const std::string &path, std::string &error);
    int decodedResult(const extract::MemberOutcome &outcome, const archive::ZipEntry &entry,
                      extract::OutputFile *file, std::string &error);
    bool begin(const archive::ZipEntry &entry, const std::string &path);
    void end(int result, const std::string &error, const char *linkTarget = nullptr);
    bool progress(uint64_t done);
    void count(int result, const std::string &error);
    void checkDirectory();
    void applyDirectory();
    void makeLinkFromFile(const Written &written, size_t member);

    static bool sinkWrite(void *context, const uint8_t *data, size_t n);
    static bool sinkCancelled(void *context);

    pz_archive *archive_;
    ForwardArchive &stream_;
    const pz_extract_options &options_;
    const bool test_;
    const bool keepGoing_;
    extract::StreamWalk walk_;
    extract::OutputTree tree_;
    extract::DecodeScratch scratch_;
    std::vector<bool> byIndex_;
    OverwriteAnswers answers_;
    extract::TargetSeen targetSeen_ = extract::TargetSeen::kUnchecked;
    bool cancelled_ = false;
    pz_entry current_{};
    std::string currentPath_;
    extract::OutputFile *file_ = nullptr;  // the file the member in hand goes into
    uint64_t done_ = 0;
    uint64_t nextReport_ = kProgressStep;
    pz_extract_summary summary_{};
    int firstFailure_ = PZ_OK;
    std::unordered_map<uint64_t, Written> written_;  // by member number
    std::string password_;         // the given one, or the last that opened a member
    bool passwordChanged_ = false;
};

bool StreamRun::sinkWrite(void *context, const uint8_t *data, size_t n) {
    StreamRun &run = *static_cast<StreamRun *>(context);
    if (run.file_ != nullptr && !run.file_->write(data, n)) return false;
    if (run.options_.data != nullptr && run.options_.data(&run.current_, data, n, run.options_.user) != 0) {
        run.cancelled_ = true;
        return false;
    }
    run.done_ += n;
    if (run.done_ >= run.nextReport_) {
        run.nextReport_ = run.done_ + kProgressStep;
        if (!run.progress(run.done_)) return false;
    }
    return true;
}

bool StreamRun::sinkCancelled(void *context) { return static_cast<StreamRun *>(context)->cancelled_; }

bool StreamRun::begin(const archive::ZipEntry &entry, const std::string &path) {
    fillEntry(*archive_, entry, current_);
    currentPath_ = path;
    done_ = 0;
    nextReport_ = kProgressStep;
    if (options_.progress == nullptr) return !cancelled_;
    pz_event_info info{};
    info.event = PZ_EVENT_BEGIN;
    info.entry = &current_;
    info.path = currentPath_.c_str();
    info.total = current_.size;
    if (options_.progress(&info, options_.user) != 0) cancelled_ = true;
    return !cancelled_;
}

bool StreamRun::progress(uint64_t done) {
    if (options_.progress == nullptr) return !cancelled_;
    pz_event_info info{};
    info.event = PZ_EVENT_PROGRESS;
    info.entry = &current_;
    info.path = currentPath_.c_str();
    info.done = done;
    info.total = current_.size > done ? current_.size : done;
    if (options_.progress(&info, options_.user) != 0) cancelled_ = true;
    return !cancelled_;
}

void StreamRun::end(int result, const std::string &error, const char *linkTarget) {
    if (reportEnd(options_, current_, currentPath_, result, error, linkTarget)) cancelled_ = true;
}

void StreamRun::count(int result, const std::string &error) {
    if (result == PZ_OK) {
        ++summary_.extracted;
    } else if (result == PZ_E_SKIPPED && error.empty()) {
        ++summary_.skipped;
    } else if (result != PZ_E_CANCELLED) {
        ++summary_.failed;
        if (firstFailure_ == PZ_OK) firstFailure_ = result;
    }
}

int StreamRun::decodedResult(const extract::MemberOutcome &outcome, const archive::ZipEntry &entry,
                             extract::OutputFile *file, std::string &error) {
    if (outcome.result == extract::MemberResult::kOk) return PZ_OK;
    if (outcome.result == extract::MemberResult::kOutputFailed) {
        error = file != nullptr && !file->error().empty() ? file->error() : outcome.error;
        return PZ_E_DISK_FULL;
    }
    if (outcome.result == extract::MemberResult::kCancelled || cancelled_) {
        cancelled_ = true;
        error = "'" + entry.name + "': cancelled";
        return PZ_E_CANCELLED;
    }
    error = outcome.error;
    return pzapi::resultOf(outcome.result);
}

// The password for the encrypted member in hand, found before anything is made for it.
int StreamRun::unlock(std::string &error) {
    if (!walk_.encrypted()) return PZ_OK;
    const int found = findPassword(
        options_, current_, [&](const char *password) { return walk_.checkPassword(password); },
        password_, passwordChanged_, error);
    if (found != PZ_OK) walk_.skipMember(scratch_);
    return found;
}

int StreamRun::writeFile(const archive::ZipEntry &entry, const std::string &path, std::string &error) {
    extract::MemberSink sink{this, sinkWrite, sinkCancelled};
    const auto password = [&] { return password_.empty() ? nullptr : password_.c_str(); };
    if (test_) {
        file_ = nullptr;
        const int opened = unlock(error);
        if (opened != PZ_OK) return opened;
        const int tested =
            decodedResult(walk_.readMember(scratch_, sink, password()), entry, nullptr, error);
        // Tested, so the directory's word on it counts as for a file written.
        if (tested == PZ_OK) written_[walk_.memberNumber()] = Written{path, false};
        return tested;
    }
    std::string target = path;
    const int decided =
        decideOverwrite(tree_, options_, entry, current_, answers_, target, targetSeen_, error);
    currentPath_ = target;
    if (decided == PZ_E_CANCELLED) cancelled_ = true;
    if (decided != PZ_OK) {
        walk_.skipMember(scratch_);
        return decided;
    }
    const int opened = unlock(error);
    if (opened != PZ_OK) return opened;
    extract::TreeResult created = extract::TreeResult::kOk;
    std::unique_ptr<extract::OutputFile> file = tree_.createFile(target, created, error);
    if (file == nullptr) {
        walk_.skipMember(scratch_);
        return pzapi::resultOf(created);
    }
    file_ = file.get();
    const extract::MemberOutcome outcome = walk_.readMember(scratch_, sink, password());
    file_ = nullptr;
    const int decoded = decodedResult(outcome, entry, file.get(), error);
    if (decoded != PZ_OK) {
        file->discard();
        return decoded;
    }
    const int64_t mtime = (options_.flags & PZ_EXTRACT_NO_TIMES) == 0 ? walk_.member().entry.mtime
                                                                      : extract::kKeepTime;
    const extract::TreeResult committed =
        file->commit(0, mtime, walk_.member().entry.mtimeNanoseconds, targetSeen_);
    if (committed != extract::TreeResult::kOk) {
        error = file->error();
        return pzapi::resultOf(committed);
    }
    written_[walk_.memberNumber()] = Written{target, true};
    return PZ_OK;
}

// One selected member, its data read or passed over whatever becomes of it.
int StreamRun::member(const archive::ZipEntry &entry) {
    const bool junk = (options_.flags & PZ_EXTRACT_JUNK_PATHS) != 0;
    std::string path, why, error;
    const bool clean = extract::cleanPath(entry.name, false, junk, path, why);
    // A directory entry that names the destination itself ("./") has nothing to make.
    const bool destination =
        !clean && entry.isDirectory && extract::namesDestination(entry.name, false);
    if (!begin(entry, clean ? path : destination ? "." : extract::shownName(entry.name))) {
        walk_.skipMember(scratch_);
        return PZ_E_CANCELLED;
    }
    int result = PZ_OK;
    try {
        if (destination) {
            walk_.skipMember(scratch_);
        } else if (!clean) {
            walk_.skipMember(scratch_);
            error = why + "; skipped";
            result = PZ_E_SKIPPED;
        } else if (entry.isDirectory) {
            walk_.skipMember(scratch_);
            if (!test_) {
                const int64_t mtime =
                    (options_.flags & PZ_EXTRACT_NO_TIMES) != 0 ? extract::kKeepTime : entry.mtime;
                result = pzapi::resultOf(
                    tree_.makeDirectory(path, 0, mtime, entry.mtimeNanoseconds, error));
                if (result == PZ_OK)
                    written_[walk_.memberNumber()] =
                        Written{path, false, mtime, entry.mtimeNanoseconds};
            } else {
                written_[walk_.memberNumber()] = Written{path, false};
            }
        } else {
            result = writeFile(entry, path, error);
        }
    } catch (const std::bad_alloc &) {
        result = PZ_E_NO_MEMORY;
        error = "'" + entry.name + "': out of memory";
    }
    // The end event gives what reading found: the data descriptor's CRC-32 and sizes.
    if (walk_.atMemberEnd()) fillEntry(*archive_, entry, current_);
    count(result, error);
    end(result, error);
    return result;
}

// The directory's disagreements, each reported as a failed member; the files of members it
// does not vouch for are removed.
void StreamRun::checkDirectory() {
    for (const extract::Disagreement &d : walk_.disagreements()) {
        std::string error = "'" + d.name + "': " + d.reason;
        archive::ZipEntry shown;
        shown.name = d.name;
        shown.index = d.member == extract::Disagreement::kNoMember ? UINT64_MAX : d.member;
        std::string path = d.name;
        const auto found = written_.find(d.member);
        if (d.member != extract::Disagreement::kNoMember && found == written_.end())
            continue;  // a member the run did not take: nothing of it is here to doubt
        if (found != written_.end()) {
            path = found->second.path;
            if (found->second.file && !test_) {
                std::string why;
                if (tree_.removeFile(path, why) == extract::TreeResult::kOk)
                    error += "; its file was removed";
                else
                    error += "; " + why;
            }
            --summary_.extracted;
        }
        fillEntry(*archive_, shown, current_);
        currentPath_ = path;
        ++summary_.failed;
        if (firstFailure_ == PZ_OK) firstFailure_ = PZ_E_BAD_ARCHIVE;
        end(PZ_E_BAD_ARCHIVE, error);
    }
    applyDirectory();
}

// What the directory says that no local header can, for the members it vouches for and the
// run wrote: a directory's mode and a file's (as a run over the directory gives them), and
// which members are symbolic links. A link's member was written as a file holding its target;
// it now becomes the link, under the rules of any run: a target that would lead out of the
// destination, or a link with PZ_EXTRACT_NO_LINKS, stays a file (the former with a warning).
// Every member is in place by now, so no later one can write through a link made here, and
// a link in the way of another's path is never followed. Each change is a further end event
// of the member (PZ_OK; the warning, or the link's target).
void StreamRun::applyDirectory() {
    if (test_) return;
    std::vector<bool> doubted;
    for (const extract::Disagreement &d : walk_.disagreements()) {
        if (d.member == extract::Disagreement::kNoMember) continue;
        if (doubted.size() <= d.member) doubted.resize(d.member + 1, false);
        doubted[d.member] = true;
    }
    for (const extract::Vouched &v : walk_.vouched()) {
        if (cancelled_) return;
        if (v.member < doubted.size() && doubted[v.member]) continue;
        const auto found = written_.find(v.member);
        if (found == written_.end()) continue;
        const Written &written = found->second;
        std::string error;
        if (!written.file) {
            const uint32_t mode = extract::directoryModeOf(v.unixMode);
            if (mode != 0)
                tree_.makeDirectory(written.path, mode, written.mtime, written.mtimeNanoseconds,
                                    error);
            continue;
        }
        if (v.isSymlink && (options_.flags & PZ_EXTRACT_NO_LINKS) == 0) {
            makeLinkFromFile(written, v.member);
            continue;
        }
        const uint32_t mode = v.unixMode & 07777;
        if (mode == 0 || v.isSymlink) continue;
        if (tree_.revisitFile(written.path, mode, nullptr, 0, error) != extract::TreeResult::kOk) {
            archive::ZipEntry shown;
            shown.name = written.path;
            shown.index = v.member;
            fillEntry(*archive_, shown, current_);
            currentPath_ = written.path;
            end(PZ_OK, error);
        }
    }
}

void StreamRun::makeLinkFromFile(const Written &written, size_t member) {
    archive::ZipEntry shown;
    shown.name = written.path;
    shown.index = member;
    shown.isSymlink = true;
    fillEntry(*archive_, shown, current_);
    currentPath_ = written.path;
    std::string target, error;
    if (tree_.revisitFile(written.path, 0, &target, kLinkTargetLimit, error) !=
        extract::TreeResult::kOk) {
        end(PZ_OK, error);
        return;
    }
    const std::string quotedPath = "'" + written.path + "'";
    if (target.size() > kLinkTargetLimit) {
        end(PZ_OK, quotedPath + ": a link whose target is too long; kept as a file holding it");
        return;
    }
    if (target.empty() || target.find('\0') != std::string::npos ||
        !extract::OutputTree::linkStaysInside(written.path, target)) {
        end(PZ_OK, quotedPath + ": dangerous link to '" + target +
                       "' written as a file (the target leaves the destination)");
        return;
    }
    std::string note;
    if (tree_.makeLink(written.path, target, error, extract::Owner(), &note) !=
        extract::TreeResult::kOk) {
        end(PZ_OK, error + "; kept as a file holding its target");
        return;
    }
    end(PZ_OK, note, target.c_str());
}

int StreamRun::go(pz_extract_summary &summary) {
    const std::string quotedName = "'" + stream_.name + "'";
    if (stream_.read) {
        summary = summary_;
        return refuseReadStream(archive_);
    }
    stream_.read = true;
    for (size_t k = 0; k < options_.index_count; ++k) {
        const uint64_t index = options_.indexes[k];
        if (index >= kIndexLimit) continue;  // past what any stream holds: never met
        if (byIndex_.size() <= index) byIndex_.resize(size_t(index) + 1, false);
        byIndex_[size_t(index)] = true;
    }
    {
        std::string error;
        const extract::TreeResult opened = pzapi::beginRun(options_, test_, tree_, error);
        if (opened != extract::TreeResult::kOk) {
            summary = summary_;
            return failWith(archive_, pzapi::resultOf(opened), error);
        }
    }
    std::string stopped;  // why the walk could not go on
    int stopResult = PZ_OK;
    for (;;) {
        const extract::WalkStep step = walk_.next();
        if (step == extract::WalkStep::kFailed) {
            stopped = walk_.error();
            break;
        }
        if (step == extract::WalkStep::kEnd) break;
        const archive::ZipEntry &entry = walk_.member().entry;
        if (!selectedByOptions(options_, entry, byIndex_)) {
            walk_.skipMember(scratch_);
            continue;
        }
        ++summary_.selected;
        const int result = member(entry);
        if (cancelled_ || result == PZ_E_CANCELLED) {
            stopResult = PZ_E_CANCELLED;
            break;
        }
        if (!keepGoing_ && result != PZ_OK && result != PZ_E_SKIPPED) {
            stopResult = result;
            break;
        }
    }
    if (stopResult == PZ_OK && stopped.empty() && walk_.directoryFound()) checkDirectory();
    if (!test_) tree_.finish();
    summary = summary_;
    if (stopResult == PZ_E_CANCELLED)
        return failWith(archive_, PZ_E_CANCELLED, quotedName + ": cancelled");
    if (!stopped.empty()) {
        // The walk lost its way (a member whose end cannot be found, a read failure): what
        // follows was not read.
        return failWith(archive_, firstFailure_ != PZ_OK ? firstFailure_ : PZ_E_READ, stopped);
    }
    if (firstFailure_ != PZ_OK)
        return failWith(archive_, firstFailure_,
                        quotedName + ": " + std::to_string(summary_.failed) + " member(s) failed");
    if (!walk_.directoryFound()) {
        std::string notes;
        for (const std::string &note : walk_.notes()) notes += (notes.empty() ? "" : "; ") + note;
        if (walk_.membersMet() == 0)
            return failWith(archive_, PZ_E_BAD_ARCHIVE,
                            quotedName + ": not a ZIP archive (no local header found)");
        return failWith(archive_, PZ_E_BAD_ARCHIVE,
                        quotedName + ": " + notes +
                            "; the members read were checked by their own CRC-32 only");
    }
    if (summary_.selected == 0)
        return failWith(archive_, PZ_E_NO_MATCH, quotedName + ": no entry matched the selection");
    return succeed(archive_);
}

}  // namespace

int openForwardOnly(pz_archive *archive, const pz_source &source, const std::string &name,
                    pz_archive **out) {
    *out = archive;
    auto stream = std::make_unique<ForwardArchive>();
    stream->source = std::make_unique<CallerStream>(source);  // its close runs from now on
    stream->name = name;
    archive->stream = std::move(stream);
    return succeed(archive);
}

int refuseReadStream(pz_archive *archive) {
    return failWith(archive, PZ_E_INVALID,
                    "'" + archive->stream->name +
                        "': the source can be read only once, from start to end, and it has "
                        "been read");
}

int extractStream(pz_archive *archive, const pz_extract_options &options,
                  pz_extract_summary &summary) {
    const std::string name = "'" + archive->stream->name + "'";
    try {
        StreamRun run(archive, options);
        return run.go(summary);
    } catch (const std::bad_alloc &) {
        return failWith(archive, PZ_E_NO_MEMORY, name + ": out of memory");
#if defined(__GLIBC__)
    } catch (abi::__forced_unwind &) {
        // The thread is being ended (pthread_exit, as Python does to a daemon thread at its
        // exit, or a cancel): the unwinding must go on, never be taken for a callback's throw.
        throw;
#endif
    } catch (...) {
        return failWith(archive, PZ_E_CANCELLED, name + ": stopped by an exception");
    }
}

namespace {

// The directory of a forward-only archive, its members passed over on the way.
int listStream(pz_archive *archive) {
    ForwardArchive &stream = *archive->stream;
    const std::string quotedName = "'" + stream.name + "'";
    if (stream.read) return refuseReadStream(archive);
    stream.read = true;
    extract::StreamWalk walk(*stream.source, stream.name);
    walk.setKeepDirectory(true);
    extract::DecodeScratch scratch;
    for (;;) {
        const extract::WalkStep step = walk.next();
        if (step == extract::WalkStep::kFailed) return failWith(archive, PZ_E_READ, walk.error());
        if (step == extract::WalkStep::kEnd) break;
        const extract::MemberOutcome passed = walk.skipMember(scratch);
        if (!walk.atMemberEnd())
            return failWith(archive, PZ_E_BAD_ARCHIVE,
                            !walk.error().empty() ? walk.error() : passed.error);
    }
    if (!walk.directoryFound()) {
        std::string notes;
        for (const std::string &note : walk.notes()) notes += (notes.empty() ? "" : "; ") + note;
        return failWith(archive, PZ_E_BAD_ARCHIVE,
                        quotedName + ": " + (walk.membersMet() == 0
                                                 ? std::string("not a ZIP archive (no local header found)")
                                                 : notes + "; nothing to list"));
    }
    const archive::ReadResult kept = archive->reader.adoptListing(
        walk.takeDirectory(), walk.comment(), stream.name);
    if (kept != archive::ReadResult::kOk)
        return failWith(archive, resultOf(kept), archive->reader.error());
    return succeed(archive);
}

}  // namespace
}  // namespace pzapi

extern "C" int pz_is_stream(const pz_archive *archive) {
    return archive != nullptr && archive->stream != nullptr ? 1 : 0;
}

extern "C" int pz_read_directory(pz_archive *archive) {
    if (archive == nullptr) return PZ_E_INVALID;
    if (archive->stream == nullptr) return pzapi::succeed(archive);
    try {
        return pzapi::listStream(archive);
    } catch (const std::bad_alloc &) {
        return pzapi::failWith(archive, PZ_E_NO_MEMORY,
                               "'" + archive->stream->name + "': out of memory");
    }
}
