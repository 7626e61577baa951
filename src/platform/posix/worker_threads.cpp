// Holding signals back while threads start: pthread_sigmask with every signal blocked, the
// old mask put back afterwards. The synchronous signals a fault raises (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL) still reach the thread that faults: blocking them does not stop them.
#include "platform/worker_threads.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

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
