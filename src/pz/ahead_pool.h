// The workers that take members on ahead of an extraction run's calling thread.
//
// The calling thread offers jobs in archive order; a worker takes the oldest job no one has
// started, decodes its member and, when extracting, creates, writes and seals its temporary
// file, keeping the progress points it passed. The calling thread later takes each job back
// in order (`take`), gives its progress and puts its file in place. A job no worker has
// started by then is withdrawn and done in order by the calling thread.
//
// Each worker has its own decoder scratch and write buffer, so a worker holds no more memory
// than a run on one thread; the queue is bounded by the caller (`offer`'s limit).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/zip_reader.h"
#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "pz.h"

namespace pzapi {

// Jobs queued per worker at most.
inline constexpr size_t kAheadPerThread = 8;

// A member a worker takes on ahead. The offering thread fills the first fields; the worker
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
    void report(uint64_t doneBytes);
    void finish();
    // The calling thread's side: stops the worker if it is still at the job, waits for it to
    // let go, and drops the job's file.
    void abandon();

    extract::MemberOutcome outcome;  // the decoding's
    bool outputFailed = false;       // writing the file failed
    int created = PZ_OK;             // making the temporary file: PZ_OK or the tree's result
    int sealed = PZ_OK;              // sealing it: PZ_OK or the tree's result
    std::string error;               // the text of a failed creation, write or seal
    std::unique_ptr<extract::OutputFile> file;  // sealed and ready to place when all went well
};

// The workers and their queue. The pool owns the queue; a job's fields are the worker's
// until `done`.
//
// Waking a sleeping thread costs the waker several microseconds, about what a small member
// costs to put in place, so the calling thread wakes a worker only once per kWakeBatch jobs
// waiting, or for a member of kWakeAlone bytes or more (whose work dwarfs the wake; left
// waiting for company, a large member was often withdrawn and decoded by the calling thread
// itself), and a worker that takes a job wakes the next one while jobs remain.
class AheadPool {
public:
    // Starts up to `threads` workers: as many as the system lets it (see started()). Each
    // worker decodes with `password`, and a large member may take `threads` threads.
    AheadPool(const archive::ZipReader &reader, std::string password, unsigned threads);
    // Stops the workers (a job at hand stops at its next piece) and joins them.
    ~AheadPool();
    AheadPool(const AheadPool &) = delete;
    AheadPool &operator=(const AheadPool &) = delete;

    // Whether any worker started.
    bool started() const { return !workers_.empty(); }
    // Queues `job` (taking it); false, the job untouched, when `limitJobs` are queued already.
    bool offer(std::unique_ptr<AheadJob> &job, size_t limitJobs);
    // The job for `index` when a worker has it (done, or still at it); null when it was
    // never queued, or queued but not started (it is then withdrawn, for the caller to do).
    // Jobs are taken in the order they were offered.
    std::shared_ptr<AheadJob> take(size_t index);

private:
    void work();
    void runJob(AheadJob &job, extract::DecodeScratch &scratch, std::vector<uint8_t> &gather);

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

}  // namespace pzapi
