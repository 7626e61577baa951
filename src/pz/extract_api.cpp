// Extraction and testing through the modern interface.
//
// A run walks the selected entries in archive order on the calling thread: it works out each
// output path inside the destination, applies the overwrite policy (asking when told to), gets
// a password when an encrypted member needs one, decodes the member into a temporary file that
// the output tree renames into place only after the size, CRC and authentication checks, and
// reports each member's begin, progress and end. With `threads` above 1, worker threads decode
// small members ahead of the calling thread into memory (never more than kAheadBytes of
// recorded size, nor more than kAheadPerThread members per worker, in flight); the calling
// thread commits them in archive order, so that questions, progress and results come in the
// same order and with the same content as with one thread. A cancel or a failure that ends
// the run stops the workers and drops what they decoded ahead.
#include <algorithm>
#include <cstddef>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "pz/handles.h"

namespace {

constexpr uint64_t kProgressStep = 64 * 1024;
constexpr uint64_t kAheadMemberLimit = 4u << 20;  // larger members decode on the calling thread
constexpr uint64_t kAheadMemberMinimum = 4u << 10;  // smaller ones too: the hand-over costs more
constexpr size_t kWriteBuffer = 64u << 10;  // decoded bytes gathered before each write
constexpr uint64_t kAheadBytes = 64u << 20;       // recorded bytes decoded ahead, at most
constexpr size_t kAheadPerThread = 8;
constexpr size_t kSpareBuffers = 32;
constexpr size_t kLinkTargetLimit = 4096;
constexpr size_t kPasswordCapacity = 256;
constexpr size_t kRenameCapacity = 4096;

void wipe(void *memory, size_t size) {
    volatile unsigned char *p = static_cast<volatile unsigned char *>(memory);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void wipeString(std::string &s) {
    wipe(s.data(), s.size());
    s.clear();
}

// A member decoded ahead by a worker.
struct AheadJob {
    size_t index = 0;
    bool done = false;
    std::vector<uint8_t> bytes;
    extract::MemberOutcome outcome;
};

class Run;

// The workers that decode ahead. The pool owns the job queue; a job's fields are written by
// the worker that took it until `done`, then only read by the calling thread.
class AheadPool {
public:
    AheadPool(const archive::ZipReader &reader, std::string password, unsigned threads)
        : reader_(reader), password_(std::move(password)) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~AheadPool() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread &t : workers_) t.join();
        wipeString(password_);
    }
    // Queues a member; false when the bounds say wait.
    bool offer(size_t index, uint64_t recorded, size_t limitJobs) {
        std::lock_guard<std::mutex> guard(lock_);
        if (jobs_.size() >= limitJobs) return false;
        if (!jobs_.empty() && aheadBytes_ + recorded > kAheadBytes) return false;
        auto job = std::make_shared<AheadJob>();
        job->index = index;
        jobs_.push_back(job);
        pending_.push_back(job);
        aheadBytes_ += recorded;
        changed_.notify_all();
        return true;
    }
    // Gives a finished job's buffer back for a later job, so that members decoded ahead do
    // not each cost a fresh allocation (and, for large ones, a fresh mapping to fault in).
    void recycle(std::vector<uint8_t> &&bytes) {
        bytes.clear();
        std::lock_guard<std::mutex> guard(lock_);
        if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(bytes));
    }
    // The job for `index` when it was queued (waiting for it to finish), else null.
    std::shared_ptr<AheadJob> take(size_t index) {
        std::unique_lock<std::mutex> guard(lock_);
        if (jobs_.empty() || jobs_.front()->index != index) return nullptr;
        std::shared_ptr<AheadJob> job = jobs_.front();
        changed_.wait(guard, [&] { return job->done; });
        jobs_.pop_front();
        aheadBytes_ -= std::min(aheadBytes_, reader_.entry(index).uncompressedSize);
        return job;
    }

private:
    static bool append(void *context, const uint8_t *data, size_t count) {
        auto *job = static_cast<AheadJob *>(context);
        job->bytes.insert(job->bytes.end(), data, data + count);
        return true;
    }
    bool stopping() {
        std::lock_guard<std::mutex> guard(lock_);
        return stopping_;
    }
    void work() {
        extract::DecodeScratch scratch;
        for (;;) {
            std::shared_ptr<AheadJob> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait(guard, [&] { return stopping_ || !pending_.empty(); });
                if (stopping_) return;
                job = pending_.front();
                pending_.pop_front();
            }
            try {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    if (!spare_.empty()) {
                        job->bytes = std::move(spare_.back());
                        spare_.pop_back();
                    }
                }
                job->bytes.reserve(size_t(reader_.entry(job->index).uncompressedSize));
                // The writer needs the job, the cancel test the pool.
                struct Shim {
                    AheadPool *pool;
                    AheadJob *job;
                } shim{this, job.get()};
                extract::MemberSink sink;
                sink.context = &shim;
                sink.write = [](void *c, const uint8_t *d, size_t n) {
                    return append(static_cast<Shim *>(c)->job, d, n);
                };
                sink.cancelled = [](void *c) { return static_cast<Shim *>(c)->pool->stopping(); };
                job->outcome = extract::decodeMember(reader_, job->index,
                                                     password_.empty() ? nullptr : password_.c_str(),
                                                     scratch, sink);
            } catch (const std::bad_alloc &) {
                job->bytes.clear();
                job->outcome.result = extract::MemberResult::kNoMemory;
                job->outcome.error = "'" + reader_.entry(job->index).name + "': out of memory";
            }
            if (job->outcome.result != extract::MemberResult::kOk) job->bytes.clear();
            {
                std::lock_guard<std::mutex> guard(lock_);
                job->done = true;
            }
            changed_.notify_all();
        }
    }

    const archive::ZipReader &reader_;
    std::string password_;
    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<AheadJob>> jobs_;     // queued, in archive order
    std::deque<std::shared_ptr<AheadJob>> pending_;  // not yet taken by a worker
    std::vector<std::vector<uint8_t>> spare_;        // buffers of finished jobs, for reuse
    uint64_t aheadBytes_ = 0;
    bool stopping_ = false;
};

// Where a member's bytes go during a run: the output file (or nothing, when testing), with
// CR LF turned into LF for text members when asked, and progress reported on the way.
struct RunSink {
    Run *run = nullptr;
    extract::OutputFile *file = nullptr;  // null when testing
    std::vector<uint8_t> *gather = nullptr;  // the run's write buffer: small pieces wait here
    size_t gathered = 0;
    std::string *collect = nullptr;       // a link's target is collected instead
    size_t collectLimit = 0;
    bool convertText = false;
    bool pendingCr = false;
    uint64_t done = 0;
    uint64_t nextReport = kProgressStep;
    bool failed = false;
};

class Run {
public:
    Run(pz_archive *archive, const pz_extract_options &options)
        : archive_(archive), reader_(archive->reader), options_(options),
          test_((options.flags & PZ_EXTRACT_TEST) != 0) {
        if (options.password != nullptr) password_ = options.password;
    }
    ~Run() { wipeString(password_); }

    int go(pz_extract_summary &summary);

    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Reports progress; false when the caller asked to stop.
    bool progress(uint64_t done, uint64_t total) {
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
    uint64_t currentSize() const { return current_.size; }

private:
    bool selected(const archive::ZipEntry &entry, const std::vector<bool> &byIndex);
    int processEntry(size_t index, const std::shared_ptr<AheadJob> &job);
    int processFile(size_t index, const std::string &path, const std::shared_ptr<AheadJob> &job,
                    std::string &error, std::string &note);
    int decide(const archive::ZipEntry &entry, std::string &path, std::string &error);
    int obtainPassword(size_t index, std::string &error);
    int decodeInto(size_t index, RunSink &sink, const std::shared_ptr<AheadJob> &job,
                   std::string &error);
    bool begin(size_t index, const std::string &path);
    bool end(int result, const std::string &error);

    pz_archive *archive_;
    const archive::ZipReader &reader_;
    const pz_extract_options &options_;
    bool test_;
    extract::OutputTree tree_;
    extract::DecodeScratch scratch_;
    std::string password_;
    std::vector<uint8_t> writeBuffer_;  // RunSink's gathering buffer, made once per run
    bool replaceAll_ = false;
    bool keepAll_ = false;
    std::atomic<bool> cancelled_{false};
    pz_entry current_{};
    std::string currentPath_;
    pz_extract_summary summary_{};
    int firstFailure_ = PZ_OK;
};

bool sinkWrite(void *context, const uint8_t *data, size_t count);

bool sinkCancelled(void *context) { return static_cast<RunSink *>(context)->run->cancelled(); }

bool writeOut(RunSink &s, const uint8_t *data, size_t count) {
    if (s.collect != nullptr) {
        if (s.collect->size() + count > s.collectLimit) {
            s.failed = true;
            return false;
        }
        s.collect->append(reinterpret_cast<const char *>(data), count);
        return true;
    }
    if (s.file == nullptr) return true;
    std::vector<uint8_t> &buffer = *s.gather;
    if (s.gathered + count <= buffer.size()) {
        std::memcpy(buffer.data() + s.gathered, data, count);
        s.gathered += count;
        return true;
    }
    if (s.gathered != 0) {
        if (!s.file->write(buffer.data(), s.gathered)) {
            s.failed = true;
            return false;
        }
        s.gathered = 0;
    }
    if (count >= buffer.size()) {
        if (!s.file->write(data, count)) {
            s.failed = true;
            return false;
        }
        return true;
    }
    std::memcpy(buffer.data(), data, count);
    s.gathered = count;
    return true;
}

// Writes what is still gathered; false when the write failed.
bool flushGathered(RunSink &s) {
    if (s.file == nullptr || s.gathered == 0) return true;
    const bool ok = s.file->write(s.gather->data(), s.gathered);
    s.gathered = 0;
    if (!ok) s.failed = true;
    return ok;
}

// CR LF -> LF; a CR at the end of a block waits for the next block's first byte.
bool writeText(RunSink &s, const uint8_t *data, size_t count) {
    uint8_t out[16384];
    size_t used = 0;
    auto flush = [&]() {
        bool ok = writeOut(s, out, used);
        used = 0;
        return ok;
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = data[i];
        if (s.pendingCr) {
            s.pendingCr = false;
            if (c != '\n') out[used++] = '\r';
        }
        if (c == '\r') {
            s.pendingCr = true;
        } else {
            out[used++] = c;
        }
        if (used >= sizeof out - 1 && !flush()) return false;
    }
    return flush();
}

bool sinkWrite(void *context, const uint8_t *data, size_t count) {
    RunSink &s = *static_cast<RunSink *>(context);
    const bool ok = s.convertText ? writeText(s, data, count) : writeOut(s, data, count);
    if (!ok) return false;
    s.done += count;
    if (s.done >= s.nextReport) {
        s.nextReport = s.done + kProgressStep;
        if (!s.run->progress(s.done, s.run->currentSize())) return false;
    }
    return !s.run->cancelled();
}

bool finishText(RunSink &s) {
    if (!s.pendingCr) return true;
    s.pendingCr = false;
    const uint8_t cr = '\r';
    return writeOut(s, &cr, 1);
}

bool Run::selected(const archive::ZipEntry &entry, const std::vector<bool> &byIndex) {
    if (entry.isVolumeLabel) return false;
    // Without their paths, directories have nothing to make.
    if (entry.isDirectory && (options_.flags & PZ_EXTRACT_JUNK_PATHS) != 0) return false;
    if (options_.index_count != 0) return byIndex[size_t(entry.index)];
    if (entry.isDirectory && (options_.flags & PZ_EXTRACT_NO_DIRS) != 0) return false;
    const uint32_t matchFlags = (options_.flags & PZ_EXTRACT_CASELESS) != 0 ? PZ_MATCH_CASELESS : 0;
    if (options_.include_count != 0 && options_.include != nullptr) {
        bool any = false;
        for (size_t p = 0; p < options_.include_count; ++p) {
            if (options_.include[p] == nullptr) continue;
            if (pz_match(options_.include[p], entry.name.c_str(), matchFlags)) {
                any = true;
                if (options_.pattern_hits != nullptr) ++options_.pattern_hits[p];
            }
        }
        if (!any) return false;
    }
    if (options_.exclude != nullptr)
        for (size_t p = 0; p < options_.exclude_count; ++p)
            if (options_.exclude[p] != nullptr &&
                pz_match(options_.exclude[p], entry.name.c_str(), matchFlags))
                return false;
    return true;
}

bool Run::begin(size_t index, const std::string &path) {
    pzapi::fillEntry(reader_.entry(index), current_);
    currentPath_ = path;
    if (options_.progress == nullptr) return !cancelled();
    pz_event_info info{};
    info.event = PZ_EVENT_BEGIN;
    info.entry = &current_;
    info.path = currentPath_.c_str();
    info.total = current_.size;
    if (options_.progress(&info, options_.user) != 0) cancelled_ = true;
    return !cancelled();
}

bool Run::end(int result, const std::string &error) {
    if (options_.progress == nullptr) return !cancelled();
    pz_event_info info{};
    info.event = PZ_EVENT_END;
    info.entry = &current_;
    info.path = currentPath_.c_str();
    info.done = info.total = current_.size;
    info.result = result;
    info.error = error.c_str();
    if (options_.progress(&info, options_.user) != 0) cancelled_ = true;
    return !cancelled();
}

// The overwrite policy for an existing target; PZ_OK to write, PZ_E_SKIPPED to leave it.
int Run::decide(const archive::ZipEntry &entry, std::string &path, std::string &error) {
    for (int round = 0; round < 100; ++round) {
        const extract::ExistingFile existing = tree_.probe(path);
        using Kind = extract::ExistingFile::Kind;
        // Nothing to ask about: the file cannot be made there, and making it says why.
        if (existing.blocked) return PZ_OK;
        if (existing.kind == Kind::kDirectory) {
            error = "'" + path + "': a directory is in the way";
            return PZ_E_CREATE;
        }
        const bool exists = existing.kind != Kind::kNone;
        switch (options_.overwrite) {
        case PZ_OVERWRITE_ALWAYS: return PZ_OK;
        case PZ_OVERWRITE_NEVER: return exists ? PZ_E_SKIPPED : PZ_OK;
        case PZ_OVERWRITE_FRESHEN:
            if (!exists || existing.mtime >= entry.mtime) return PZ_E_SKIPPED;
            return PZ_OK;
        case PZ_OVERWRITE_UPDATE:
            if (exists && existing.mtime >= entry.mtime) return PZ_E_SKIPPED;
            return PZ_OK;
        case PZ_OVERWRITE_ASK:
        default: break;
        }
        if (!exists || replaceAll_) return PZ_OK;
        if (keepAll_ || options_.ask == nullptr) return PZ_E_SKIPPED;
        char renamed[kRenameCapacity] = {};
        const pz_answer answer =
            options_.ask(&current_, path.c_str(), renamed, sizeof renamed, options_.user);
        switch (answer) {
        case PZ_ANSWER_YES: return PZ_OK;
        case PZ_ANSWER_ALL: replaceAll_ = true; return PZ_OK;
        case PZ_ANSWER_NONE: keepAll_ = true; return PZ_E_SKIPPED;
        case PZ_ANSWER_CANCEL: cancelled_ = true; return PZ_E_CANCELLED;
        case PZ_ANSWER_RENAME: {
            renamed[sizeof renamed - 1] = '\0';
            std::string cleaned, why;
            if (!extract::cleanPath(renamed, false, false, cleaned, why)) {
                error = why;
                return PZ_E_SKIPPED;
            }
            path = cleaned;
            currentPath_ = path;
            continue;  // the new name may exist too
        }
        case PZ_ANSWER_NO:
        default: return PZ_E_SKIPPED;
        }
    }
    return PZ_E_SKIPPED;
}

// Makes sure password_ opens member `index`, asking when it does not.
int Run::obtainPassword(size_t index, std::string &error) {
    const char *given = password_.empty() ? nullptr : password_.c_str();
    extract::MemberOutcome check = extract::checkMemberPassword(reader_, index, given);
    if (check.result == extract::MemberResult::kOk) return PZ_OK;
    if (check.result != extract::MemberResult::kEncrypted &&
        check.result != extract::MemberResult::kBadPassword) {
        error = check.error;
        return static_cast<int>(check.result);
    }
    for (int attempt = 1; options_.ask_password != nullptr; ++attempt) {
        char buffer[kPasswordCapacity] = {};
        const int answered =
            options_.ask_password(&current_, attempt, buffer, sizeof buffer, options_.user);
        buffer[sizeof buffer - 1] = '\0';
        if (answered == 0) {
            wipe(buffer, sizeof buffer);
            break;
        }
        check = extract::checkMemberPassword(reader_, index, buffer);
        if (check.result == extract::MemberResult::kOk) {
            wipeString(password_);
            password_ = buffer;
            wipe(buffer, sizeof buffer);
            return PZ_OK;
        }
        wipe(buffer, sizeof buffer);
        if (check.result != extract::MemberResult::kBadPassword) break;
    }
    error = check.error;
    return static_cast<int>(check.result);
}

int Run::decodeInto(size_t index, RunSink &sink, const std::shared_ptr<AheadJob> &job,
                    std::string &error) {
    extract::MemberOutcome outcome;
    if (job != nullptr && job->outcome.result == extract::MemberResult::kOk) {
        // Decoded ahead: hand the bytes on as the decoder would have.
        const uint8_t *p = job->bytes.data();
        size_t left = job->bytes.size();
        while (left != 0) {
            const size_t n = std::min<size_t>(left, 1u << 20);
            if (!sinkWrite(&sink, p, n)) break;
            p += n;
            left -= n;
        }
        if (left != 0) {
            outcome.result = sink.failed ? extract::MemberResult::kOutputFailed
                                         : extract::MemberResult::kCancelled;
        }
    } else if (job != nullptr && job->outcome.result != extract::MemberResult::kBadPassword &&
               job->outcome.result != extract::MemberResult::kEncrypted) {
        outcome = job->outcome;
    } else {
        extract::MemberSink memberSink{&sink, sinkWrite, sinkCancelled};
        outcome = extract::decodeMember(reader_, index,
                                        password_.empty() ? nullptr : password_.c_str(), scratch_,
                                        memberSink);
    }
    if (outcome.result == extract::MemberResult::kOk && sink.convertText && !finishText(sink))
        outcome.result = extract::MemberResult::kOutputFailed;
    if (outcome.result == extract::MemberResult::kOk && !flushGathered(sink))
        outcome.result = extract::MemberResult::kOutputFailed;
    if (outcome.result == extract::MemberResult::kOk) return PZ_OK;
    if (outcome.result == extract::MemberResult::kOutputFailed || sink.failed) {
        if (sink.collect != nullptr) {
            error = "'" + reader_.entry(index).name + "': link target too long";
            return PZ_E_BAD_DATA;
        }
        error = sink.file != nullptr && !sink.file->error().empty() ? sink.file->error()
                                                                    : outcome.error;
        return PZ_E_DISK_FULL;
    }
    if (outcome.result == extract::MemberResult::kCancelled || cancelled()) {
        cancelled_ = true;
        error = "'" + reader_.entry(index).name + "': cancelled";
        return PZ_E_CANCELLED;
    }
    error = outcome.error;
    return static_cast<int>(outcome.result);
}

int Run::processFile(size_t index, const std::string &pathIn, const std::shared_ptr<AheadJob> &job,
                     std::string &error, std::string &note) {
    const archive::ZipEntry &entry = reader_.entry(index);
    std::string path = pathIn;
    if (!test_) {
        const int decision = decide(entry, path, error);
        if (decision != PZ_OK) return decision;
    }
    if (entry.encrypted || entry.aes) {
        const int opened = obtainPassword(index, error);
        if (opened != PZ_OK) return opened;
    }

    RunSink sink;
    sink.run = this;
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
        file = tree_.createFile(path, created, error);
        if (file == nullptr) return static_cast<int>(created);
        sink.file = file.get();
    }
    const int decoded = decodeInto(index, sink, job, error);
    if (decoded != PZ_OK) {
        if (file != nullptr) file->discard();
        return decoded;
    }
    const bool setTimes = (options_.flags & PZ_EXTRACT_NO_TIMES) == 0;
    const int64_t mtime = setTimes ? entry.mtime : -1;
    const uint32_t mode = entry.unixMode & 07777;
    if (asLink) {
        const bool allowed = (options_.flags & PZ_EXTRACT_NO_LINKS) == 0 &&
                             target.find('\0') == std::string::npos &&
                             extract::OutputTree::linkStaysInside(path, target);
        if (allowed) {
            const extract::TreeResult made = tree_.makeLink(path, target, error);
            return static_cast<int>(made);
        }
        // A link that would point outside the destination becomes a file holding its target.
        if ((options_.flags & PZ_EXTRACT_NO_LINKS) == 0)
            note = "'" + entry.name + "': link target '" + target +
                   "' leaves the destination; written as a file holding the target";
        extract::TreeResult created = extract::TreeResult::kOk;
        file = tree_.createFile(path, created, error);
        if (file == nullptr) return static_cast<int>(created);
        if (!file->write(target.data(), target.size())) {
            error = file->error();
            file->discard();
            return PZ_E_DISK_FULL;
        }
        const extract::TreeResult committed = file->commit(0, mtime, entry.mtimeNanoseconds);
        if (committed != extract::TreeResult::kOk) error = file->error();
        return static_cast<int>(committed);
    }
    if (file != nullptr) {
        const extract::TreeResult committed = file->commit(mode, mtime, entry.mtimeNanoseconds);
        if (committed != extract::TreeResult::kOk) {
            error = file->error();
            return static_cast<int>(committed);
        }
        if (!file->warning().empty()) note = file->warning();
    }
    return PZ_OK;
}

int Run::processEntry(size_t index, const std::shared_ptr<AheadJob> &job) {
    const archive::ZipEntry &entry = reader_.entry(index);
    const bool junk = (options_.flags & PZ_EXTRACT_JUNK_PATHS) != 0;
    std::string path, why, error, note;
    const bool clean = extract::cleanPath(entry.name, false, junk, path, why);
    if (!begin(index, clean ? path : entry.name)) return PZ_E_CANCELLED;
    int result;
    if (!clean) {
        error = why + "; skipped";
        result = PZ_E_SKIPPED;
        ++summary_.failed;
        if (firstFailure_ == PZ_OK) firstFailure_ = PZ_E_SKIPPED;
        end(result, error);
        return result;
    }
    if (entry.isDirectory) {
        result = PZ_OK;
        if (!test_) {
            const extract::TreeResult made = tree_.makeDirectory(
                path, entry.unixMode & 07777,
                (options_.flags & PZ_EXTRACT_NO_TIMES) != 0 ? -1 : entry.mtime,
                entry.mtimeNanoseconds, error);
            result = static_cast<int>(made);
        }
    } else {
        try {
            result = processFile(index, path, job, error, note);
        } catch (const std::bad_alloc &) {
            result = PZ_E_NO_MEMORY;
            error = "'" + entry.name + "': out of memory";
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

int Run::go(pz_extract_summary &summary) {
    if (options_.pattern_hits != nullptr)
        for (size_t p = 0; p < options_.include_count; ++p) options_.pattern_hits[p] = 0;
    if (!test_) {
        std::string error;
        const std::string destination =
            options_.destination != nullptr && *options_.destination != '\0' ? options_.destination
                                                                              : ".";
        tree_.setKeepSetId((options_.flags & PZ_EXTRACT_SETID) != 0);
        tree_.setTimes((options_.flags & PZ_EXTRACT_NO_TIMES) == 0);
        const extract::TreeResult opened = tree_.open(destination, error);
        if (opened != extract::TreeResult::kOk) {
            summary = summary_;
            return pzapi::failWith(archive_, static_cast<int>(opened), error);
        }
    }

    std::vector<bool> byIndex;
    if (options_.index_count != 0) {
        byIndex.assign(reader_.entryCount(), false);
        for (size_t k = 0; k < options_.index_count; ++k) {
            if (options_.indexes[k] >= reader_.entryCount()) {
                summary = summary_;
                return pzapi::failWith(archive_, PZ_E_BAD_INDEX,
                                       "entry index " + std::to_string(options_.indexes[k]) +
                                           " is past the last entry");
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
        return pzapi::failWith(archive_, PZ_E_NO_MATCH,
                            "'" + reader_.path() + "': no entry matched the selection");
    }

    std::unique_ptr<AheadPool> pool;
    const unsigned threads = options_.threads;
    if (threads > 1) pool = std::make_unique<AheadPool>(reader_, password_, threads);
    size_t offered = 0;  // members of `order` considered for decoding ahead
    const bool keepGoing = (options_.flags & PZ_EXTRACT_KEEP_GOING) != 0;
    int stopResult = PZ_OK;
    for (size_t k = 0; k < order.size(); ++k) {
        if (pool != nullptr) {
            if (offered < k + 1) offered = k + 1;
            while (offered < order.size()) {
                const archive::ZipEntry &ahead = reader_.entry(order[offered]);
                const bool eligible = !ahead.isDirectory && !ahead.isSymlink &&
                                      ahead.uncompressedSize <= kAheadMemberLimit &&
                                      ahead.uncompressedSize >= kAheadMemberMinimum &&
                                      (!(ahead.encrypted || ahead.aes) || !password_.empty());
                if (eligible && !pool->offer(order[offered], ahead.uncompressedSize,
                                             kAheadPerThread * threads))
                    break;
                ++offered;
            }
        }
        std::shared_ptr<AheadJob> job = pool != nullptr ? pool->take(order[k]) : nullptr;
        const int result = processEntry(order[k], job);
        if (job != nullptr) pool->recycle(std::move(job->bytes));
        if (cancelled() || result == PZ_E_CANCELLED) {
            stopResult = PZ_E_CANCELLED;
            break;
        }
        if (!keepGoing && result != PZ_OK && result != PZ_E_SKIPPED) {
            stopResult = result;
            break;
        }
    }
    pool.reset();
    if (!test_) tree_.finish();
    summary = summary_;
    if (stopResult == PZ_E_CANCELLED)
        return pzapi::failWith(archive_, PZ_E_CANCELLED, "'" + reader_.path() + "': cancelled");
    if (firstFailure_ != PZ_OK) {
        return pzapi::failWith(archive_, firstFailure_,
                            "'" + reader_.path() + "': " + std::to_string(summary_.failed) +
                                " member(s) failed");
    }
    return pzapi::succeed(archive_);
}

}  // namespace

extern "C" {

int pz_extract(pz_archive *archive, const pz_extract_options *options, pz_extract_summary *summary) {
    pz_extract_summary ignored{};
    pz_extract_summary &out = summary != nullptr ? *summary : ignored;
    out = pz_extract_summary{};
    if (archive == nullptr || options == nullptr) return PZ_E_INVALID;
    // An older caller's smaller record: the fields it does not know stay zero.
    constexpr size_t kFirstVersionSize = offsetof(pz_extract_options, pattern_hits) + sizeof(uint64_t *);
    if (options->struct_size < kFirstVersionSize)
        return pzapi::failWith(archive, PZ_E_INVALID, "pz_extract: struct_size is too small");
    pz_extract_options known{};
    std::memcpy(&known, options, std::min(options->struct_size, sizeof known));
    if (known.include_count != 0 && known.include == nullptr)
        return pzapi::failWith(archive, PZ_E_INVALID, "pz_extract: include_count without include");
    if (known.index_count != 0 && known.indexes == nullptr)
        return pzapi::failWith(archive, PZ_E_INVALID, "pz_extract: index_count without indexes");
    try {
        Run run(archive, known);
        return run.go(out);
    } catch (const std::bad_alloc &) {
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, "'" + archive->reader.path() + "': out of memory");
    } catch (...) {
        // A callback threw (or a thread could not be started): the run's objects have
        // already discarded their temporary files and stopped their workers on the way out.
        return pzapi::failWith(archive, PZ_E_CANCELLED,
                               "'" + archive->reader.path() + "': stopped by an exception");
    }
}

int pz_extract_entry_to(pz_archive *archive, uint64_t index, const char *path, const char *password) {
    if (archive == nullptr || path == nullptr) return PZ_E_INVALID;
    if (index >= archive->reader.entryCount()) return PZ_E_BAD_INDEX;
    const std::string full = path;
    const size_t slash = full.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return pzapi::failWith(archive, PZ_E_INVALID, "'" + full + "': not a file path");
    try {
        extract::OutputTree tree;
        std::string error;
        extract::TreeResult r = tree.open(directory, error);
        if (r != extract::TreeResult::kOk) return pzapi::failWith(archive, static_cast<int>(r), error);
        std::unique_ptr<extract::OutputFile> file = tree.createFile(name, r, error);
        if (file == nullptr) return pzapi::failWith(archive, static_cast<int>(r), error);
        extract::DecodeScratch scratch;
        extract::MemberSink sink{file.get(),
                                 [](void *c, const uint8_t *d, size_t n) {
                                     return static_cast<extract::OutputFile *>(c)->write(d, n);
                                 },
                                 nullptr};
        const extract::MemberOutcome outcome =
            extract::decodeMember(archive->reader, size_t(index), password, scratch, sink);
        if (outcome.result != extract::MemberResult::kOk) {
            const std::string text = outcome.result == extract::MemberResult::kOutputFailed
                                         ? file->error()
                                         : outcome.error;
            file->discard();
            return pzapi::failWith(archive, static_cast<int>(outcome.result), text);
        }
        const archive::ZipEntry &entry = archive->reader.entry(size_t(index));
        r = file->commit(entry.unixMode & 0777, entry.mtime, entry.mtimeNanoseconds);
        if (r != extract::TreeResult::kOk) return pzapi::failWith(archive, static_cast<int>(r), file->error());
        return pzapi::succeed(archive);
    } catch (const std::bad_alloc &) {
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, "out of memory");
    }
}

}  // extern "C"
