// The entry point's process-wide state and the services it offers the operations it
// dispatches to (the write-back of the working copy, the busy flag).
#pragma once

#include <atomic>
#include <cstdint>

#include "punzip.h"

namespace api {

// The entry point's own state; the call's settings that the other layers read are
// report::settings, which the entry point writes.
struct EntryState {
    std::atomic_flag busyFlag = ATOMIC_FLAG_INIT;
    // The caller's record of the running call, for the write-back that extraction makes.
    UNZIPCMDSTRUCT *callerRecord = nullptr;
};
extern EntryState entry;

// Copies a command record between the two accepted sizes. 0, or 3 for any other size.
int32_t copyCommandRecord(UNZIPCMDSTRUCT *destination, const UNZIPCMDSTRUCT *source);

// Writes the working copy back into the caller's record of the running call, never past
// the caller's structSize.
void writeRecordBack(const UNZIPCMDSTRUCT &working);

// Ends the running operation: the password is wiped, callerRecord is dropped and the busy
// flag is cleared. Only the thread whose call passed the busy test does so; elsewhere, and
// a second time, it does nothing.
void clearBusyFlag();

// What loading the library into a process does; run once at load time.
void processAttach();

}  // namespace api
