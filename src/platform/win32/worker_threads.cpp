// Windows has no signal masks: console events come on a thread of the system's own, and the
// C run-time's signals on the thread that raises them. Nothing to hold back.
#include "platform/worker_threads.h"

#include <windows.h>

#include <thread>

namespace platform {

SignalsHeldForNewThreads::SignalsHeldForNewThreads() { (void)saved_; (void)held_; }
SignalsHeldForNewThreads::~SignalsHeldForNewThreads() = default;

}  // namespace platform

namespace platform {

// The processors of the process's affinity mask; Windows has no cgroups.
unsigned usableProcessors() {
    DWORD_PTR process = 0, system = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        for (; process != 0; process &= process - 1) ++count;
    }
    if (count == 0) count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

unsigned cgroupCpuLimit(const std::string &, const std::string &) { return 0; }

}  // namespace platform
