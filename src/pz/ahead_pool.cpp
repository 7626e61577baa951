// The ahead pool's workers: each waits for a job, takes the oldest not started, and does it
// whole (the file created at the job's spot, the member decoded into it, the file sealed),
// giving its progress points to the job for the calling thread to report in order.
#include "pz/ahead_pool.h"

#include <new>
#include <system_error>

#include "extract/cipher_keys.h"
#include "platform/worker_threads.h"
#include "pz/results.h"
#include "pz/run_sink.h"

namespace pzapi {
namespace {

constexpr size_t kWakeBatch = 8;  // jobs waiting before the calling thread wakes a worker
constexpr uint64_t kWakeAlone = 1u << 20;  // a member this large wakes a worker by itself

// A worker's listener: progress goes to the job; the pool's stop or the job's own ends it.
class JobListener final : public SinkListener {
public:
    JobListener(AheadJob &job, const std::atomic<bool> &stopping) : job_(job), stopping_(stopping) {}
    bool reached(uint64_t done) override {
        job_.report(done);
        return true;
    }
    bool stopped() const override {
        return stopping_.load(std::memory_order_relaxed) ||
               job_.stop.load(std::memory_order_relaxed);
    }

private:
    AheadJob &job_;
    const std::atomic<bool> &stopping_;
};

}  // namespace

void AheadJob::report(uint64_t doneBytes) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(doneBytes);
        wake = watched;
    }
    if (wake) changed.notify_one();
}

void AheadJob::finish() {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        wake = watched;
    }
    if (wake) changed.notify_one();
}

void AheadJob::abandon() {
    stop = true;
    {
        std::unique_lock<std::mutex> guard(lock);
        watched = true;
        changed.wait(guard, [&] { return done; });
        watched = false;
    }
    file.reset();
}

AheadPool::AheadPool(const archive::ZipReader &reader, std::string password, unsigned threads)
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

AheadPool::~AheadPool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : workers_) t.join();
    extract::wipeSecret(password_);
}

bool AheadPool::offer(std::unique_ptr<AheadJob> &job, size_t limitJobs) {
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

std::shared_ptr<AheadJob> AheadPool::take(size_t index) {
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

void AheadPool::work() {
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

void AheadPool::runJob(AheadJob &job, extract::DecodeScratch &scratch, std::vector<uint8_t> &gather) {
    RunSink sink;
    JobListener listener(job, stopping_);
    sink.listener = &listener;
    sink.gather = &gather;
    sink.convertText = job.convertText;
    if (job.spot.dir) {
        extract::TreeResult created = extract::TreeResult::kOk;
        job.file = extract::OutputTree::createFileAt(job.spot, created, job.error);
        if (job.file == nullptr) {
            job.created = resultOf(created);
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
        job.sealed = resultOf(sealed);
        job.error = job.file->error();
        job.file.reset();
    }
}

}  // namespace pzapi
