// Threads the library starts for its own work (the workers of an extraction, the decoder
// behind a streaming read) take none of the process's signals: a handler the program set is
// meant for its own threads, and one run on a worker in the middle of the library's work
// would race with them. A thread starts with its creator's signal mask, so the library holds
// every signal back for as long as it starts threads, and the new threads keep them back.
#pragma once

#include <string>

namespace platform {

// How many processors this process may run on at once: the processors its CPU affinity allows
// (POSIX sched_getaffinity, Windows' process affinity mask), and no more than its cgroup's
// CPU quota rounds up to (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us / cpu.cfs_period_us, of
// the process's own group and its ancestors). At least 1. A machine with 15 processors that
// lets the process use 2 answers 2, so that the default number of workers does not crowd
// two processors with 15 threads.
unsigned usableProcessors();

// The CPU limit a cgroup file system mounted at `root` sets for the group `group` (a path as
// /proc/self/cgroup gives it, "/" for the root group) and its ancestors: the smallest quota
// over period rounded up, or 0 when none is set. POSIX only; `root` is a parameter so that
// tests can plant a tree ("/sys/fs/cgroup" in use).
unsigned cgroupCpuLimit(const std::string &root, const std::string &group);

// While one lives on a thread, that thread holds back every asynchronous signal (POSIX;
// nothing on Windows, whose console events come on a thread of their own). Threads started
// meanwhile keep the mask.
class SignalsHeldForNewThreads {
public:
    SignalsHeldForNewThreads();
    ~SignalsHeldForNewThreads();
    SignalsHeldForNewThreads(const SignalsHeldForNewThreads &) = delete;
    SignalsHeldForNewThreads &operator=(const SignalsHeldForNewThreads &) = delete;

private:
    alignas(8) unsigned char saved_[128];  // the thread's mask before (POSIX sigset_t)
    bool held_ = false;
};

}  // namespace platform
