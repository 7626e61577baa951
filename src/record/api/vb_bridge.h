// The status bridges of the Visual Basic entry point: status callbacks that show the library's
// progress reports in the status controls of a Visual Basic form, through window messages.
//
// Their user data is the address of the caller's VBSTATUSCONTROLS block. A window counts as a
// status control when its class name, upper-cased, contains kStatusControlClass. A report is
// one exchange with the control, always in this order:
//   1. STATCTL_GETFLAGS; the low 16 bits are the control's flags.
//   2. With flag 1: every message waiting for the thread is removed and run (translated and
//      dispatched); the quit message asks for a stop, and with flag 2 the control is asked
//      (STATCTL_QUERYCANCEL) once for each message whether its cancel button was pressed.
//   3. STATCTL_GETTEXT into 256 bytes; when the shown text differs from the report's,
//      STATCTL_SETTEXT with the new text and STATCTL_SETPERCENT with 0.
//   4. STATCTL_SETPERCENT with the percentage (its low 16 bits).
//   5. The window repaints at once.
// A window that is not a status control (or is gone) is left alone: nothing is sent or run.
#pragma once

#include <cstdint>

#include "punzip.h"

namespace api {

inline constexpr const char *kStatusControlClass = "PVL_VBSTATCONTROL";

// The status control's messages.
inline constexpr uint32_t kStatCtlSetText = 1052;      // lParam: the text
inline constexpr uint32_t kStatCtlGetText = 1053;      // lParam: a 256-byte buffer
inline constexpr uint32_t kStatCtlSetPercent = 1054;   // wParam: the percentage
inline constexpr uint32_t kStatCtlGetFlags = 1058;     // answer: the flags
inline constexpr uint32_t kStatCtlQueryCancel = 1060;  // answer: non-zero when cancelled

// Flags of the status control.
inline constexpr uint32_t kStatCtlFlagPumpMessages = 1;
inline constexpr uint32_t kStatCtlFlagQueryCancel = 2;

// Reports to hMinorStatusWnd; a stop request sets report::status.cancelFlag. Returns 0.
int32_t PUNZIP_API vbMinorStatus(const char *text, int32_t percent, uintptr_t userData);
// The same report; returns report::status.cancelFlag afterwards, so that the library also
// stops on it.
int32_t PUNZIP_API vbMinorStatusCancel(const char *text, int32_t percent, uintptr_t userData);
// Reports to hMajorStatusWnd; returns 1 to ask for a stop (also when report::status.cancelFlag
// was already set), else 0. report::status.cancelFlag is not changed.
int32_t PUNZIP_API vbMajorStatus(const char *text, int32_t percent, uintptr_t userData);

}  // namespace api
