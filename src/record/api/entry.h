// The entry point's process-wide state and the services it offers the operations it
// dispatches to (the write-back of the working copy, the busy flag).
#pragma once

#include <atomic>
#include <cstdint>

#include "punzip.h"
#include "record/extract/extract_session.h"

namespace api {

// The entry point's own state; the call's settings that the other layers read are
// report::settings, which the entry point writes.
struct EntryState {
    std::atomic_flag busyFlag = ATOMIC_FLAG_INIT;
    // The caller's record of the running call, for the write-back that extraction makes.
    UNZIPCMDSTRUCT *callerRecord = nullptr;
};

// The record interface's whole state: every part of the record room's folders (the
// extraction's, which holds the catalogue's, which holds the reporting's) and the entry
// point's own. There is one for the process; the entry point owns it, and passes it down to
// each operation it runs. Only the thread whose call passed the busy test touches it, apart
// from the cancel flag (report::SharedFlag).
struct Session : extract::ExtractSession {
    EntryState entry;
};

// The process's session, for the Visual Basic bridge's status exchange (which sets the
// cancel flag of the running call) and for the tests that look into a call's state.
Session &recordSession();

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
