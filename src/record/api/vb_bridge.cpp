// The status bridges: one exchange with a status control per report (see vb_bridge.h).
#include "record/api/vb_bridge.h"

#include <cstring>
#include <type_traits>

#include "platform/text.h"
#include "platform/window_registry.h"
#include "record/api/entry.h"
#include "record/report/status.h"

namespace api {
namespace {

static_assert(std::is_same_v<PUNZIP_HWND, platform::WindowHandle>,
              "the public window handle is the platform's");

bool isStatusControl(platform::WindowHandle window) {
    if (window == nullptr) return false;
    char name[256] = {};
    if (platform::getWindowClassName(window, name, sizeof name) == 0) return false;
    for (char &c : name) c = platform::upperChar(c);
    return std::strstr(name, kStatusControlClass) != nullptr;
}

// One report to the control; true when the user asked for a stop during it (the quit message,
// or the control's cancel button).
bool reportToControl(platform::WindowHandle window, const char *text, int32_t percent) {
    if (!isStatusControl(window)) return false;
    if (text == nullptr) text = "";
    bool stopAsked = false;

    auto flags = static_cast<uint32_t>(platform::sendMessage(window, kStatCtlGetFlags, 0, 0)) &
                 0xFFFFu;

    if ((flags & kStatCtlFlagPumpMessages) != 0) {
        platform::WindowMessage message;
        while (platform::peekMessage(message)) {
            if (message.message == platform::kQuitMessage) {
                stopAsked = true;
            } else if ((flags & kStatCtlFlagQueryCancel) != 0 &&
                       platform::sendMessage(window, kStatCtlQueryCancel, 0, 0) != 0) {
                stopAsked = true;
            }
            platform::translateMessage(message);
            platform::dispatchMessage(message);
        }
    }

    char shown[256] = {};
    platform::sendMessage(window, kStatCtlGetText, 0, reinterpret_cast<intptr_t>(shown));
    shown[sizeof shown - 1] = '\0';  // a control that fills the whole buffer still ends here
    if (std::strcmp(shown, text) != 0) {
        platform::sendMessage(window, kStatCtlSetText, 0, reinterpret_cast<intptr_t>(text));
        platform::sendMessage(window, kStatCtlSetPercent, 0, 0);
    }

    platform::sendMessage(window, kStatCtlSetPercent,
                          static_cast<uintptr_t>(static_cast<uint32_t>(percent) & 0xFFFFu), 0);
    platform::updateWindow(window);
    return stopAsked;
}

const VBSTATUSCONTROLS *controlsOf(uintptr_t userData) {
    return reinterpret_cast<const VBSTATUSCONTROLS *>(userData);
}

}  // namespace

// A status callback is called with the caller's user data alone, never with the session: the
// cancel flag the bridges set is that of the process's session, whose call is the one running.
int32_t PUNZIP_API vbMinorStatus(const char *text, int32_t percent, uintptr_t userData) {
    const VBSTATUSCONTROLS *controls = controlsOf(userData);
    if (controls == nullptr) return 0;
    if (reportToControl(controls->hMinorStatusWnd, text, percent))
        recordSession().status.cancelFlag = true;
    return 0;
}

int32_t PUNZIP_API vbMinorStatusCancel(const char *text, int32_t percent, uintptr_t userData) {
    vbMinorStatus(text, percent, userData);
    return recordSession().status.cancelFlag ? 1 : 0;
}

int32_t PUNZIP_API vbMajorStatus(const char *text, int32_t percent, uintptr_t userData) {
    bool answer = recordSession().status.cancelFlag;
    const VBSTATUSCONTROLS *controls = controlsOf(userData);
    if (controls != nullptr && reportToControl(controls->hMajorStatusWnd, text, percent)) {
        answer = true;
    }
    return answer ? 1 : 0;
}

}  // namespace api
