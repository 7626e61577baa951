// Threads the library starts for its own work (the workers of an extraction, the decoder
// behind a streaming read) take none of the process's signals: a handler the program set is
// meant for its own threads, and one run on a worker in the middle of the library's work
// would race with them. A thread starts with its creator's signal mask, so the library holds
// every signal back for as long as it starts threads, and the new threads keep them back.
#pragma once

namespace platform {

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
