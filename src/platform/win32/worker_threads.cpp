// Windows has no signal masks: console events come on a thread of the system's own, and the
// C run-time's signals on the thread that raises them. Nothing to hold back.
#include "platform/worker_threads.h"

namespace platform {

SignalsHeldForNewThreads::SignalsHeldForNewThreads() { (void)saved_; (void)held_; }
SignalsHeldForNewThreads::~SignalsHeldForNewThreads() = default;

}  // namespace platform
