// The fallback message box on Windows: a task-modal box owned by the active window, with the
// standard arrow cursor while it waits.
#include "platform/prompt.h"

#include <windows.h>

namespace platform {

int32_t askOnTerminal(const char *title, const char *text, uint32_t style) {
    HCURSOR arrow = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    HCURSOR previous = arrow != nullptr ? SetCursor(arrow) : nullptr;
    const int answer = MessageBoxA(GetActiveWindow(), text != nullptr ? text : "",
                                   title != nullptr ? title : "", style | MB_TASKMODAL);
    if (arrow != nullptr) SetCursor(previous);
    // A box that could not be shown (no desktop) answers with no button: that is 0.
    return (answer >= IDOK && answer <= IDNO) ? answer : 0;
}

}  // namespace platform
