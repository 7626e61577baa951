// Every message and question of the library goes through displayMessage.
#pragma once

#include <cstdint>

#include "punzip.h"

namespace report {

struct ReportSession;  // report_session.h

// Message kinds, the first argument of displayMessage and of the caller's callback.
enum MessageKind : int32_t {
    kKindDiskPrompt = 0,
    kKindDiskOfTotalPrompt = 1,
    kKindOpenError = 2,
    kKindReadError = 3,
    kKindWriteError = 4,
    kKindNonRemovable = 5,
    kKindSameVolume = 6,
    kKindEmpty = 7,
    kKindOverwriteQuestion = 8,
    kKindWrongCodeQuestion = 9,
    kKindInvalidFirstDisk = 10,
    kKindErrorReport = 11,
    kKindWarning = 12,
};

// Shows the message of `kind` (through the running call's callback, else the fallback
// prompt) and returns the answer: 1 to 7, or 0 when nobody could be asked.
int32_t displayMessage(ReportSession &session, int32_t kind, uint32_t style, int32_t first,
                       int32_t second, const char *text);

// The same message handed to `callback` alone, with `userData`: no fallback prompt when the
// callback is absent or its answer fits no button. Returns the callback's answer when it fits
// the style, else 0. Reads none of the running call's settings, so any thread may use it.
int32_t sendMessageTo(UnzipMessageCallback callback, uintptr_t userData, int32_t kind,
                      uint32_t style, int32_t first, int32_t second, const char *text);

}  // namespace report
