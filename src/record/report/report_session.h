// The record interface's session as its reporting sees it. The record interface keeps one
// session for the process (the entry point owns it, api::Session); each folder of the record
// room extends the part below it with its own state, and its functions take the session as
// far as they may see it, so that state is reached through the parameter alone, never through
// a process-wide name.
#pragma once

#include "record/report/messages.h"
#include "record/report/settings.h"
#include "record/report/status.h"

namespace report {

struct ReportSession {
    CallSettings settings;      // the running call's; written by the entry point alone
    StatusState status;         // callbacks, cancel flag, progress of the running call
    ResultReason resultReason;  // the item in work's, while a code's text would mislead
};

}  // namespace report
