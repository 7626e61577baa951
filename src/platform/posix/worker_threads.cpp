// Holding signals back while threads start: pthread_sigmask with every signal blocked, the
// old mask put back afterwards. The synchronous signals a fault raises (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL) still reach the thread that faults: blocking them does not stop them.
//
// The processors a process may use: its affinity mask first (taskset, a container's cpuset),
// then its cgroup's CPU quota, which lets a process run on every processor but only for so
// much time per period: a quota of 2.5 periods is worth 3 threads, more only queue.
#include "platform/worker_threads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {

static_assert(sizeof(sigset_t) <= 128, "the saved mask must fit its room");

SignalsHeldForNewThreads::SignalsHeldForNewThreads() {
    sigset_t all, old;
    sigfillset(&all);
    if (pthread_sigmask(SIG_BLOCK, &all, &old) == 0) {
        std::memcpy(saved_, &old, sizeof old);
        held_ = true;
    }
}

SignalsHeldForNewThreads::~SignalsHeldForNewThreads() {
    if (!held_) return;
    sigset_t old;
    std::memcpy(&old, saved_, sizeof old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace platform

// ---- Processors the process may use ------------------------------------------------------

namespace platform {
namespace {

// The whole of a small file (a cgroup setting), or "" when it cannot be read.
std::string smallFile(const std::string &path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0 || text.size() > 4096) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Quota over period, rounded up; 0 when either is not a positive number ("max" included).
unsigned limitOf(const std::string &quotaText, const std::string &periodText) {
    char *end = nullptr;
    const long long quota = std::strtoll(quotaText.c_str(), &end, 10);
    if (end == quotaText.c_str() || quota <= 0) return 0;
    const long long period = std::strtoll(periodText.c_str(), &end, 10);
    if (end == periodText.c_str() || period <= 0) return 0;
    const long long cpus = (quota + period - 1) / period;
    return cpus > 4096 ? 4096u : static_cast<unsigned>(cpus);
}

// The smaller of two limits where 0 means none.
unsigned tighter(unsigned a, unsigned b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

}  // namespace

unsigned cgroupCpuLimit(const std::string &root, const std::string &group) {
    unsigned limit = 0;
    std::string path = group;
    for (;;) {
        const std::string dir = root + (path == "/" ? std::string() : path);
        // cgroup v2: "QUOTA PERIOD" or "max PERIOD".
        const std::string max = smallFile(dir + "/cpu.max");
        if (!max.empty()) {
            const size_t space = max.find(' ');
            if (space != std::string::npos)
                limit = tighter(limit, limitOf(max.substr(0, space), max.substr(space + 1)));
        } else {
            // cgroup v1: the quota is -1 when none is set.
            limit = tighter(limit, limitOf(smallFile(dir + "/cpu.cfs_quota_us"),
                                           smallFile(dir + "/cpu.cfs_period_us")));
        }
        if (path.empty() || path == "/") break;
        const size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return limit;
}

unsigned usableProcessors() {
    unsigned count = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
    // The process's groups as /proc/self/cgroup lists them: "0::/path" for v2, and for v1 a
    // line whose controllers include cpu ("4:cpu,cpuacct:/path").
    const std::string groups = smallFile("/proc/self/cgroup");
    size_t start = 0;
    while (start < groups.size()) {
        size_t end = groups.find('\n', start);
        if (end == std::string::npos) end = groups.size();
        const std::string line = groups.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (controllers.empty()) {
            count = tighter(count, cgroupCpuLimit("/sys/fs/cgroup", group));
        } else {
            size_t at = 0;
            bool hasCpu = false;
            while (at <= controllers.size()) {
                size_t comma = controllers.find(',', at);
                if (comma == std::string::npos) comma = controllers.size();
                if (controllers.compare(at, comma - at, "cpu") == 0) hasCpu = true;
                at = comma + 1;
            }
            if (hasCpu)
                count = tighter(count, cgroupCpuLimit("/sys/fs/cgroup/" + controllers, group));
        }
    }
#endif
    if (count == 0) count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace platform
