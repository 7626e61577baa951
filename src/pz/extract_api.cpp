// Extraction and testing through the modern interface.
//
// A run walks the selected entries in archive order on the calling thread: it works out each
// output path inside the destination, applies the overwrite policy (asking when told to), gets
// a password when an encrypted member needs one, decodes the member into a temporary file that
// the output tree renames into place only after the size, CRC and authentication checks, and
// reports each member's begin, progress and end.
//
// With `threads` above 1, worker threads take members on ahead of the calling thread: a
// worker decodes the member and, when extracting, writes it into its temporary file, sets its
// mode and time and closes it, keeping the progress points it passed. The calling thread makes
// the member's directories when it offers the job (so that the tree has one owner) and later,
// in archive order, asks its questions, replays the progress and renames the file into place:
// questions, progress, results and the files left behind are the same as with one thread.
// Bounds: at most kAheadPerThread jobs per worker. No member's bytes wait in memory (a worker
// writes them to the member's file, or only checks them when testing), so the size of the
// members in flight is not bounded: a few large members go to as many workers at once while
// the others take the small ones. Each worker holds its own decoder scratch and one write
// buffer, so memory grows with the number of threads, not with the archive. A member
// whose directories an earlier member still to come might take as a file, a link, or (when a
// question may rename members) a directory not made yet, is done in order. A cancel or a
// failure that ends the run stops the workers; their files and the directories made for
// members never reached are removed.
#include <algorithm>
#include <cstddef>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "extract/decryption.h"
#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "platform/worker_threads.h"
#include "pz/handles.h"
#include "pz/results.h"
#include "pz/run_choices.h"

namespace {

constexpr uint64_t kProgressStep = 64 * 1024;
// Smaller members are done in order: handing them over costs more than it saves. When
// testing, that is the decoding; when extracting, making a file costs the same system calls
// on either thread, and workers making tiny files in one directory mostly wait for each other
// (the directory's lock): 65535 empty members took 1.44 s ahead against 0.86 s in order.
constexpr uint64_t kAheadTestMinimum = 4u << 10;
constexpr uint64_t kAheadExtractMinimum = 512;
constexpr size_t kWriteBuffer = 64u << 10;  // decoded bytes gathered before each write
constexpr size_t kAheadPerThread = 8;
constexpr size_t kWakeBatch = 8;  // jobs waiting before the calling thread wakes a worker
constexpr uint64_t kWakeAlone = 1u << 20;  // a member this large wakes a worker by itself
constexpr size_t kLinkTargetLimit = 4096;
constexpr size_t kPasswordCapacity = 256;

using extract::wipeSecret;

class Run;

struct AheadJob;

// Where a member's bytes go: the output file (or nothing, when testing), with CR LF turned
// into LF for text members when asked, and progress reported on the way. On the calling
// thread `run` takes the reports and tells a cancel; on a worker the reports go to the `job`
// for the calling thread to give in order, and `stop` or the job's own stop tells it to end.
struct RunSink {
    Run *run = nullptr;
    AheadJob *job = nullptr;
    const std::atomic<bool> *stop = nullptr;
    extract::OutputFile *file = nullptr;  // null when testing
    std::vector<uint8_t> *gather = nullptr;  // a write buffer: small pieces wait here
    size_t gathered = 0;
    std::string *collect = nullptr;       // a link's target is collected instead
    size_t collectLimit = 0;
    bool convertText = false;
    bool pendingCr = false;
    uint64_t done = 0;
    uint64_t nextReport = kProgressStep;
    bool failed = false;
};

bool sinkWrite(void *context, const uint8_t *data, size_t count);
bool sinkCancelled(void *context);
bool finishText(RunSink &s);
bool flushGathered(RunSink &s);

// Decodes member `index` through `sink`, then writes out what the sink still holds (a last
// CR, the gathered bytes): the member's outcome, kOutputFailed when that last write failed.
// The same on the calling thread and on a worker.
extract::MemberOutcome decodeThrough(const archive::ZipReader &reader, size_t index,
                                     const std::string &password,
                                     extract::DecodeScratch &scratch, RunSink &sink) {
    extract::MemberSink memberSink{&sink, sinkWrite, sinkCancelled};
    extract::MemberOutcome outcome = extract::decodeMember(
        reader, index, password.empty() ? nullptr : password.c_str(), scratch, memberSink);
    if (outcome.result == extract::MemberResult::kOk && sink.convertText && !finishText(sink))
        outcome.result = extract::MemberResult::kOutputFailed;
    if (outcome.result == extract::MemberResult::kOk && !flushGathered(sink))
        outcome.result = extract::MemberResult::kOutputFailed;
    return outcome;
}

// A member a worker takes on ahead of the calling thread: decoded and, when extracting,
// written into its temporary file and sealed, so that the calling thread has only to give its
// progress and put the file in place. The offering thread fills the first fields; the worker
// that takes the job writes the others until `done`, then only the calling thread reads them.
// The progress points and `done` are the job's lock's: the calling thread, which reaches the
// job while the worker may still be at it, gives each point as it comes (so that a large
// member's progress shows, and a cancel stops it, as on one thread).
struct AheadJob {
    size_t index = 0;
    extract::FileSpot spot;  // where the file goes; no directory when testing
    bool convertText = false;
    uint32_t mode = 0;
    int64_t mtime = extract::kKeepTime;
    uint32_t mtimeNanoseconds = 0;

    bool started = false;  // a worker took it (written under the pool's lock)

    std::mutex lock;
    std::condition_variable changed;  // a point or the end came, while the calling thread waits
    bool watched = false;             // the calling thread waits on `changed`
    bool done = false;
    std::vector<uint64_t> reports;    // progress points (bytes done), as the run reports them
    std::atomic<bool> stop{false};    // the calling thread's cancel: the worker gives up

    // The worker's side: a point, and the end.
    void report(uint64_t doneBytes) {
        bool wake;
        {
            std::lock_guard<std::mutex> guard(lock);
            reports.push_back(doneBytes);
            wake = watched;
        }
        if (wake) changed.notify_one();
    }
    void finish() {
        bool wake;
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            wake = watched;
        }
        if (wake) changed.notify_one();
    }

    extract::MemberOutcome outcome;  // the decoding's
    bool outputFailed = false;       // writing the file failed
    int created = PZ_OK;             // making the temporary file: PZ_OK or the tree's result
    int sealed = PZ_OK;              // sealing it: PZ_OK or the tree's result
    std::string error;               // the text of a failed creation, write or seal
    std::unique_ptr<extract::OutputFile> file;  // sealed and ready to place when all went well
};

// The workers. The pool owns the job queue; a job's fields are written by the worker that
// took it until `done`, then only read by the calling thread. Each worker has its own
// decoder scratch and write buffer, so a worker holds no more memory than a run on one thread.
//
// Waking a sleeping thread costs the waker several microseconds, about what a small member
// costs to put in place, so the calling thread wakes a worker only once per kWakeBatch jobs
// waiting, or for a member of kWakeAlone bytes or more (whose work dwarfs the wake; left
// waiting for company, a large member was often withdrawn and decoded by the calling thread
// itself), and a worker that takes a job wakes the next one while jobs remain; a worker wakes
// the calling thread only when it waits for that job. A job no worker has started by the
// time the calling thread reaches it is taken back and done in order.
class AheadPool {
public:
    // Starts up to `threads` workers: as many as the system lets it (see started()).
    AheadPool(const archive::ZipReader &reader, std::string password, unsigned threads)
        : reader_(reader), password_(std::move(password)), memberThreads_(threads) {
        const platform::SignalsHeldForNewThreads held;  // the program's signals stay its own
        for (unsigned i = 0; i < threads; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                break;  // no more threads to be had: those started do the work
            }
        }
    }
    bool started() const { return !workers_.empty(); }
    ~AheadPool() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread &t : workers_) t.join();
        wipeSecret(password_);
    }
    // Queues a job; false (the job untouched) when the bounds say wait.
    bool offer(std::unique_ptr<AheadJob> &job, size_t limitJobs) {
        const uint64_t recorded = reader_.entry(job->index).uncompressedSize;
        bool wake = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (jobs_.size() >= limitJobs) return false;
            std::shared_ptr<AheadJob> queued(std::move(job));
            jobs_.push_back(queued);
            pending_.push_back(queued);
            wake = idle_ != 0 && (pending_.size() >= kWakeBatch || recorded >= kWakeAlone);
        }
        if (wake) changed_.notify_one();
        return true;
    }
    // The job for `index` when a worker has it (done, or still at it); null when it was
    // never queued, or queued but not started (it is then withdrawn, for the caller to do).
    std::shared_ptr<AheadJob> take(size_t index) {
        std::lock_guard<std::mutex> guard(lock_);
        if (jobs_.empty() || jobs_.front()->index != index) return nullptr;
        std::shared_ptr<AheadJob> job = jobs_.front();
        jobs_.pop_front();
        if (!job->started) {
            pending_.pop_front();  // the oldest job not started is the front of both queues
            return nullptr;
        }
        return job;
    }

private:
    void work() {
        // A worker that cannot have its scratch takes no job: the others, or the calling
        // thread, do them.
        std::unique_ptr<extract::DecodeScratch> owned;
        try {
            owned = std::make_unique<extract::DecodeScratch>();
        } catch (const std::bad_alloc &) {
            return;
        }
        extract::DecodeScratch &scratch = *owned;
        scratch.memberThreads = memberThreads_;  // a large member may take every thread
        std::vector<uint8_t> gather;
        for (;;) {
            std::shared_ptr<AheadJob> job;
            bool wakeAnother = false;
            {
                std::unique_lock<std::mutex> guard(lock_);
                if (!stopping_ && pending_.empty()) {
                    ++idle_;
                    changed_.wait(guard, [&] { return stopping_ || !pending_.empty(); });
                    --idle_;
                }
                if (stopping_) return;
                job = pending_.front();
                pending_.pop_front();
                job->started = true;
                wakeAnother = !pending_.empty() && idle_ != 0;
            }
            if (wakeAnother) changed_.notify_one();
            try {
                if (job->spot.dir && gather.size() < kWriteBuffer) gather.resize(kWriteBuffer);
                runJob(*job, scratch, gather);
            } catch (const std::bad_alloc &) {
                job->file.reset();
                job->outcome.result = extract::MemberResult::kNoMemory;
                job->outcome.error =
                    extract::quotedName(reader_.entry(job->index).name) + ": out of memory";
            }
            job->finish();
        }
    }
    void runJob(AheadJob &job, extract::DecodeScratch &scratch, std::vector<uint8_t> &gather) {
        RunSink sink;
        sink.job = &job;
        sink.stop = &stopping_;
        sink.gather = &gather;
        sink.convertText = job.convertText;
        if (job.spot.dir) {
            extract::TreeResult created = extract::TreeResult::kOk;
            job.file = extract::OutputTree::createFileAt(job.spot, created, job.error);
            if (job.file == nullptr) {
                job.created = pzapi::resultOf(created);
                return;
            }
            sink.file = job.file.get();
        }
        job.outcome = decodeThrough(reader_, job.index, password_, scratch, sink);
        job.outputFailed = sink.failed;
        if (job.file == nullptr) return;
        if (job.outcome.result != extract::MemberResult::kOk) {
            if (sink.failed) job.error = job.file->error();
            job.file.reset();  // discards it
            return;
        }
        const extract::TreeResult sealed = job.file->seal(job.mode, job.mtime, job.mtimeNanoseconds);
        if (sealed != extract::TreeResult::kOk) {
            job.sealed = pzapi::resultOf(sealed);
            job.error = job.file->error();
            job.file.reset();
        }
    }

    const archive::ZipReader &reader_;
    std::string password_;
    unsigned memberThreads_;  // threads one large member may be decoded on
    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable changed_;   // jobs wait, or the pool stops
    std::deque<std::shared_ptr<AheadJob>> jobs_;     // queued, in archive order
    std::deque<std::shared_ptr<AheadJob>> pending_;  // not yet taken by a worker
    size_t idle_ = 0;  // workers waiting for jobs
    std::atomic<bool> stopping_{false};
};

class Run {
public:
    Run(pz_archive *archive, const pz_extract_options &options)
        : archive_(archive), reader_(archive->reader), options_(options),
          test_((options.flags & PZ_EXTRACT_TEST) != 0) {
        if (options.password != nullptr) password_ = options.password;
        scratch_.memberThreads = std::max(options.threads, 1u);
    }
    ~Run() {
        // However the run ends: the workers stop, the files they made ahead go, and so do
        // the directories made for members the run never reached.
        pool_.reset();
        tree_.dropAhead();
        wipeSecret(password_);
    }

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
    int processEntry(size_t index, AheadJob *job);
    int processFile(size_t index, const std::string &path, AheadJob *job, std::string &error,
                    std::string &note, bool &reached);
    int decide(const archive::ZipEntry &entry, std::string &path, std::string &error);
    int obtainPassword(size_t index, std::string &error);
    int decodeInto(size_t index, RunSink &sink, std::string &error, std::string &note);
    int decodedResult(size_t index, const extract::MemberOutcome &outcome, bool outputFailed,
                      bool collecting, const std::string &writeError, std::string &error);
    int finishAhead(size_t index, AheadJob &job, std::string &error, std::string &note);
    void abandon(AheadJob &job);
    bool worthAhead(const archive::ZipEntry &entry) const;
    std::unique_ptr<AheadJob> prepareAhead(size_t index, const std::string &path);
    std::string aheadPath(size_t index) const;
    // The owner to give member `index`'s output: none unless PZ_EXTRACT_OWNERS.
    extract::Owner ownerOf(size_t index) const;
    void enterWindow(const std::string &path);
    void leaveWindow();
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
    pzapi::OverwriteAnswers answers_;  // replace all, keep all: once given, for the run
    // decide() has just probed the member's target and found nothing, a file or a link: the
    // rename into place need not look again.
    bool targetChecked_ = false;
    // A password was asked for and replaced the one the workers were given: an encrypted
    // member they did is done again, and no more go to them.
    bool passwordChanged_ = false;
    std::atomic<bool> cancelled_{false};
    pz_entry current_{};
    std::string currentPath_;
    std::string linkTarget_;  // the member in hand was made as a link to this
    pz_extract_summary summary_{};
    int firstFailure_ = PZ_OK;
    // The cleaned paths (in ASCII lower case) of the selected members from the one in hand to
    // the last one offered ahead, files and links only: a member ahead whose directories
    // would take the place of one of them is done in order instead.
    std::unordered_multiset<std::string> window_;
    std::deque<std::string> windowKeys_;  // each member's key from the one in hand on ("": none)
    // Declared last, so that its workers stop (and its jobs' files go) before the tree does.
    std::unique_ptr<AheadPool> pool_;
};

bool sinkCancelled(void *context) {
    const RunSink &s = *static_cast<RunSink *>(context);
    if (s.run != nullptr) return s.run->cancelled();
    return s.stop->load(std::memory_order_relaxed) || s.job->stop.load(std::memory_order_relaxed);
}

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
        if (s.job != nullptr)
            s.job->report(s.done);
        else if (!s.run->progress(s.done, s.run->currentSize()))
            return false;
    }
    return !sinkCancelled(context);
}

bool finishText(RunSink &s) {
    if (!s.pendingCr) return true;
    s.pendingCr = false;
    const uint8_t cr = '\r';
    return writeOut(s, &cr, 1);
}

bool Run::selected(const archive::ZipEntry &entry, const std::vector<bool> &byIndex) {
    return pzapi::selectedByOptions(options_, entry, byIndex);
}

bool Run::begin(size_t index, const std::string &path) {
    pzapi::fillEntry(*archive_, reader_.entry(index), current_);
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

bool Run::end(int result, const std::string &error) {
    if (options_.progress == nullptr) return !cancelled();
    pz_event_info info{};
    info.event = PZ_EVENT_END;
    info.entry = &current_;
    info.path = currentPath_.c_str();
    info.done = info.total = current_.size;
    info.result = result;
    info.error = error.c_str();
    info.link_target = linkTarget_.empty() ? nullptr : linkTarget_.c_str();
    if (options_.progress(&info, options_.user) != 0) cancelled_ = true;
    return !cancelled();
}

// The overwrite policy for an existing target; PZ_OK to write, PZ_E_SKIPPED to leave it.
int Run::decide(const archive::ZipEntry &entry, std::string &path, std::string &error) {
    const int decided = pzapi::decideOverwrite(tree_, options_, entry, current_, answers_, path,
                                               targetChecked_, error);
    currentPath_ = path;
    if (decided == PZ_E_CANCELLED) cancelled_ = true;
    return decided;
}

// Makes sure password_ opens member `index`, asking when it does not.
int Run::obtainPassword(size_t index, std::string &error) {
    const char *given = password_.empty() ? nullptr : password_.c_str();
    extract::MemberOutcome check = extract::checkMemberPassword(reader_, index, given);
    if (check.result == extract::MemberResult::kOk) return PZ_OK;
    if (check.result != extract::MemberResult::kEncrypted &&
        check.result != extract::MemberResult::kBadPassword) {
        error = check.error;
        return pzapi::resultOf(check.result);
    }
    for (int attempt = 1; options_.ask_password != nullptr; ++attempt) {
        char buffer[kPasswordCapacity] = {};
        const int answered =
            options_.ask_password(&current_, attempt, buffer, sizeof buffer, options_.user);
        buffer[sizeof buffer - 1] = '\0';
        if (answered == 0) {
            wipeSecret(buffer, sizeof buffer);
            break;
        }
        check = extract::checkMemberPassword(reader_, index, buffer);
        if (check.result == extract::MemberResult::kOk) {
            wipeSecret(password_);
            password_ = buffer;
            passwordChanged_ = true;
            wipeSecret(buffer, sizeof buffer);
            return PZ_OK;
        }
        wipeSecret(buffer, sizeof buffer);
        if (check.result != extract::MemberResult::kBadPassword) break;
    }
    error = check.error;
    return pzapi::resultOf(check.result);
}

int Run::decodeInto(size_t index, RunSink &sink, std::string &error, std::string &note) {
    const extract::MemberOutcome outcome = decodeThrough(reader_, index, password_, scratch_, sink);
    note = outcome.note;
    return decodedResult(index, outcome, sink.failed, sink.collect != nullptr,
                         sink.file != nullptr ? sink.file->error() : std::string(), error);
}

// The run's result for a member's decoding, and its text.
int Run::decodedResult(size_t index, const extract::MemberOutcome &outcome, bool outputFailed,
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
    return pzapi::resultOf(outcome.result);
}

// Stops the worker on `job` if it is still at it and drops its file.
void Run::abandon(AheadJob &job) {
    job.stop = true;
    {
        std::unique_lock<std::mutex> guard(job.lock);
        job.watched = true;
        job.changed.wait(guard, [&] { return job.done; });
        job.watched = false;
    }
    job.file.reset();
}

// A member a worker did or does ahead: its progress given as it comes, then its file put in
// place. A cancel at a point stops the worker, whose file then goes.
int Run::finishAhead(size_t index, AheadJob &job, std::string &error, std::string &note) {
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
            if (progress(done, currentSize())) continue;
            abandon(job);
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
        const extract::TreeResult placed = job.file->place(targetChecked_);
        if (placed != extract::TreeResult::kOk) {
            error = job.file->error();
            return pzapi::resultOf(placed);
        }
        if (!job.file->warning().empty()) note = job.file->warning();
    }
    return PZ_OK;
}

int Run::processFile(size_t index, const std::string &pathIn, AheadJob *job, std::string &error,
                     std::string &note, bool &reached) {
    const archive::ZipEntry &entry = reader_.entry(index);
    std::string path = pathIn;
    targetChecked_ = false;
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
        abandon(*job);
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
        if (file == nullptr) return pzapi::resultOf(created);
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
            return pzapi::resultOf(made);
        }
        // A link that would point outside the destination becomes a file holding its target.
        if ((options_.flags & PZ_EXTRACT_NO_LINKS) == 0)
            note = extract::quotedName(entry.name) + ": dangerous link to " +
                   extract::quotedName(target) +
                   " written as a file (the target leaves the destination)";
        extract::TreeResult created = extract::TreeResult::kOk;
        file = tree_.createFile(path, created, error);
        if (file == nullptr) return pzapi::resultOf(created);
        file->setOwner(ownerOf(index));
        if (!file->write(target.data(), target.size())) {
            error = file->error();
            file->discard();
            return PZ_E_DISK_FULL;
        }
        const extract::TreeResult committed = file->commit(0, mtime, entry.mtimeNanoseconds);
        if (committed != extract::TreeResult::kOk) error = file->error();
        return pzapi::resultOf(committed);
    }
    if (file != nullptr) {
        const extract::TreeResult committed =
            file->commit(mode, mtime, entry.mtimeNanoseconds, targetChecked_);
        if (committed != extract::TreeResult::kOk) {
            error = file->error();
            return pzapi::resultOf(committed);
        }
        if (!file->warning().empty()) note = file->warning();
    }
    return PZ_OK;
}

// Member `index`'s cleaned path when it is a file or a link to extract, else "".
std::string Run::aheadPath(size_t index) const {
    const archive::ZipEntry &entry = reader_.entry(index);
    std::string path, why;
    if (test_ || entry.isDirectory ||
        !extract::cleanPath(entry.name, false, (options_.flags & PZ_EXTRACT_JUNK_PATHS) != 0, path,
                            why))
        return std::string();
    return path;
}

extract::Owner Run::ownerOf(size_t index) const {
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

// The window's key of a path: the path in ASCII lower case.
std::string windowKeyOf(const std::string &path) {
    std::string key = path;
    for (char &c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// The next member of the order enters the window (`path` from aheadPath); the member in hand
// leaves it.
void Run::enterWindow(const std::string &path) {
    windowKeys_.push_back(windowKeyOf(path));
    if (!path.empty()) window_.insert(windowKeys_.back());
}

void Run::leaveWindow() {
    if (windowKeys_.empty()) return;
    if (!windowKeys_.front().empty()) {
        const auto it = window_.find(windowKeys_.front());
        if (it != window_.end()) window_.erase(it);
    }
    windowKeys_.pop_front();
}

// Whether a member is of a kind and size that workers take on ahead at all (the first test of
// prepareAhead, which the run also asks of every member before it starts any worker).
bool Run::worthAhead(const archive::ZipEntry &entry) const {
    if (entry.isDirectory) return false;
    if (test_) return entry.uncompressedSize >= kAheadTestMinimum;
    return !entry.isSymlink && entry.uncompressedSize >= kAheadExtractMinimum;
}

// A job for member `index` when a worker can do it ahead, else null (the member is then done
// in order on the calling thread). When extracting, its directories are made here, in the
// calling thread, unless a question may yet rename a member (then only existing ones serve).
std::unique_ptr<AheadJob> Run::prepareAhead(size_t index, const std::string &path) {
    const archive::ZipEntry &entry = reader_.entry(index);
    if (!worthAhead(entry)) return nullptr;
    if ((entry.encrypted || entry.aes) && (password_.empty() || passwordChanged_)) return nullptr;
    auto job = std::make_unique<AheadJob>();
    job->index = index;
    if (test_) return job;
    if (path.empty()) return nullptr;
    // A directory of this member that an earlier one, not yet done, is to be made as a file
    // or link: made now, it would change what that member finds.
    const std::string key = windowKeyOf(path);
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
        if (window_.count(key.substr(0, slash)) != 0) return nullptr;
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

int Run::processEntry(size_t index, AheadJob *job) {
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
            result = pzapi::resultOf(made);
            if (made == extract::TreeResult::kOk) tree_.setDirectoryOwner(path, ownerOf(index));
        }
    } else {
        try {
            bool reached = false;
            result = processFile(index, path, job, error, note, reached);
            if (job != nullptr) {
                // A file not put in place goes first, and the job's hold on its directory
                // (Windows removes no directory that is open).
                abandon(*job);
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

int Run::go(pz_extract_summary &summary) {
    {
        std::string error;
        const extract::TreeResult opened = pzapi::beginRun(options_, test_, tree_, error);
        if (opened != extract::TreeResult::kOk) {
            summary = summary_;
            return pzapi::failWith(archive_, pzapi::resultOf(opened), error);
        }
    }

    std::vector<bool> byIndex;
    if (options_.index_count != 0) {
        byIndex.assign(reader_.entryCount(), false);
        for (size_t k = 0; k < options_.index_count; ++k) {
            if (options_.indexes[k] >= reader_.entryCount()) {
                summary = summary_;
                return pzapi::failBadIndex(archive_, options_.indexes[k]);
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
    reader_.expectMembers(order);  // a slow source fetches neighbouring members together

    // No worker when no member would go to one: on archives of tiny or empty members the
    // window's bookkeeping for each member only cost time (9% more instructions for 20000
    // members of 100 bytes).
    const unsigned threads = std::min(options_.threads, PZ_MAX_THREADS);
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
                enterWindow(aheadPath(order[k]));
            }
            while (offered < order.size()) {
                if (held == nullptr) {
                    heldPath = aheadPath(order[offered]);
                    held = prepareAhead(order[offered], heldPath);
                }
                if (held != nullptr && !pool_->offer(held, kAheadPerThread * threads)) break;
                held.reset();
                enterWindow(heldPath);
                ++offered;
            }
        }
        std::shared_ptr<AheadJob> job = pool_ != nullptr ? pool_->take(order[k]) : nullptr;
        const int result = processEntry(order[k], job.get());
        job.reset();
        if (pool_ != nullptr) leaveWindow();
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
        return pzapi::failWith(archive_, PZ_E_CANCELLED, "'" + reader_.path() + "': cancelled");
    if (firstFailure_ != PZ_OK) {
        return pzapi::failWith(archive_, firstFailure_,
                            "'" + reader_.path() + "': " + std::to_string(summary_.failed) +
                                " member(s) failed");
    }
    return pzapi::succeed(archive_);
}

// pz_extract after its record checks: runs the extraction, its counts in `out`.
int extractWith(pz_archive *archive, const pz_extract_options *options, pz_extract_summary &out) {
    // An older caller's smaller record: the fields it does not know stay zero.
    constexpr size_t kFirstVersionSize = offsetof(pz_extract_options, pattern_hits) + sizeof(uint64_t *);
    if (options->struct_size < kFirstVersionSize)
        return pzapi::failWith(archive, PZ_E_INVALID, "pz_extract: struct_size is too small");
    pz_extract_options known{};
    std::memcpy(&known, options, std::min(options->struct_size, sizeof known));
    // Every flag this version knows: a bit past them is a caller's mistake or a newer
    // caller's wish that would be dropped unseen.
    constexpr uint32_t kKnownFlags = PZ_EXTRACT_TEST | PZ_EXTRACT_JUNK_PATHS | PZ_EXTRACT_NO_DIRS |
                                     PZ_EXTRACT_TEXT | PZ_EXTRACT_SETID | PZ_EXTRACT_NO_LINKS |
                                     PZ_EXTRACT_CASELESS | PZ_EXTRACT_KEEP_GOING |
                                     PZ_EXTRACT_NO_TIMES | PZ_EXTRACT_OWNERS;
    if ((known.flags & ~kKnownFlags) != 0)
        return pzapi::failUnknownFlags(archive, "pz_extract", known.flags & ~kKnownFlags);
    // The policy as the int a C caller stored: a value past the enumerators is no value of the
    // enum type here, so it is looked at before it is taken as one.
    static_assert(sizeof(pz_overwrite) == sizeof(int), "a C enum is an int");
    int policy = 0;
    std::memcpy(&policy, &known.overwrite, sizeof policy);
    switch (policy) {
    case PZ_OVERWRITE_ASK: case PZ_OVERWRITE_ALWAYS: case PZ_OVERWRITE_NEVER:
    case PZ_OVERWRITE_FRESHEN: case PZ_OVERWRITE_UPDATE:
        break;
    default:
        return pzapi::failWith(archive, PZ_E_INVALID,
                               "pz_extract: unknown overwrite policy " + std::to_string(policy));
    }
    if (known.include_count != 0 && known.include == nullptr)
        return pzapi::failWith(archive, PZ_E_INVALID, "pz_extract: include_count without include");
    if (known.index_count != 0 && known.indexes == nullptr)
        return pzapi::failWith(archive, PZ_E_INVALID, "pz_extract: index_count without indexes");
    // An archive that can only be read once, front to back, is extracted as it comes.
    if (archive->stream != nullptr) return pzapi::extractStream(archive, known, out);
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

}  // namespace

extern "C" {

int pz_extract(pz_archive *archive, const pz_extract_options *options, pz_extract_summary *summary) {
    if (archive == nullptr || options == nullptr) return PZ_E_INVALID;
    if (summary != nullptr && !pzapi::sizeAccepted(*summary, pzapi::kSummaryFirstSize)) {
        return pzapi::failWith(archive, PZ_E_INVALID,
                               "pz_extract: the summary's struct_size is too small (set it to "
                               "sizeof(pz_extract_summary))");
    }
    pz_extract_summary out{};
    out.struct_size = sizeof out;
    const int result = extractWith(archive, options, out);
    out.struct_size = sizeof out;
    if (summary != nullptr) pzapi::handOut(out, *summary);
    return result;
}

int pz_extract_entry_to(pz_archive *archive, uint64_t index, const char *path, const char *password) {
    if (archive == nullptr || path == nullptr) return PZ_E_INVALID;
    if (index >= archive->reader.entryCount()) return pzapi::failBadIndex(archive, index);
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
        if (r != extract::TreeResult::kOk) return pzapi::failWith(archive, pzapi::resultOf(r), error);
        std::unique_ptr<extract::OutputFile> file = tree.createFile(name, r, error);
        if (file == nullptr) return pzapi::failWith(archive, pzapi::resultOf(r), error);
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
            return pzapi::failWith(archive, pzapi::resultOf(outcome.result), text);
        }
        const archive::ZipEntry &entry = archive->reader.entry(size_t(index));
        r = file->commit(entry.unixMode & 0777, entry.mtime, entry.mtimeNanoseconds);
        if (r != extract::TreeResult::kOk) return pzapi::failWith(archive, pzapi::resultOf(r), file->error());
        return pzapi::succeed(archive);
    } catch (const std::bad_alloc &) {
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, "out of memory");
    }
}

}  // extern "C"
