// A status control and a plain window for the Visual Basic bridge tests, hosted in the
// platform's window registry. Both record every message they are sent into a shared log, one
// line each ("ctl GETFLAGS", "ctl SETTEXT Extracting: a", "form 32769"), so that a test can
// compare the exact exchange.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_registry.h"
#include "record/api/vb_bridge.h"

namespace vb_test {

using MessageLog = std::vector<std::string>;

// Messages the tests post between reports, as a form's events would.
inline constexpr uint32_t kTickMessage = 0x0113;   // a timer tick
inline constexpr uint32_t kClickMessage = 0x0201;  // the cancel button pressed
inline constexpr uint32_t kEventMessage = 0x8001;  // an application event

// A window answering the five status-control messages: flags, the cancel button, and the text
// and percentage it shows. Its class name decides whether the bridges treat it as a control.
struct TestWindow {
    std::string name;
    MessageLog &log;
    platform::WindowHandle handle = nullptr;
    intptr_t flags = 0;          // answer to STATCTL_GETFLAGS
    bool cancelPressed = false;  // answer to STATCTL_QUERYCANCEL
    std::string shown;           // the text it shows
    int32_t percent = -1;        // the percentage it shows
    bool fillWholeTextBuffer = false;  // answer GETTEXT with 256 bytes and no terminator
    // Runs after the window has answered a message (the message's line is logged already).
    std::function<void(TestWindow &, uint32_t message, uintptr_t wParam)> onMessage;

    TestWindow(std::string windowName, MessageLog &messageLog,
               const char *className = api::kStatusControlClass)
        : name(std::move(windowName)), log(messageLog) {
        handle = platform::createWindow(className, &TestWindow::procedure, this);
    }
    ~TestWindow() { platform::destroyWindow(handle); }
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    static intptr_t procedure(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                              intptr_t lParam) {
        auto *self = static_cast<TestWindow *>(platform::windowUserData(window));
        if (self == nullptr) return 0;
        intptr_t answer = 0;
        std::string line = self->name + " ";
        switch (message) {
        case api::kStatCtlGetFlags:
            line += "GETFLAGS";
            answer = self->flags;
            break;
        case api::kStatCtlQueryCancel:
            line += "QUERYCANCEL";
            answer = self->cancelPressed ? 1 : 0;
            break;
        case api::kStatCtlGetText: {
            line += "GETTEXT";
            char *buffer = reinterpret_cast<char *>(lParam);
            if (self->fillWholeTextBuffer) {
                std::memset(buffer, 'x', 256);
            } else {
                std::string text = self->shown.substr(0, 255);
                std::memcpy(buffer, text.c_str(), text.size() + 1);
            }
            break;
        }
        case api::kStatCtlSetText:
            self->shown = reinterpret_cast<const char *>(lParam);
            line += "SETTEXT " + self->shown;
            break;
        case api::kStatCtlSetPercent:
            self->percent = static_cast<int32_t>(wParam);
            line += "SETPERCENT " + std::to_string(wParam);
            break;
        case platform::kPaintMessage: line += "PAINT"; break;
        case kClickMessage:
            line += "CLICK";
            self->cancelPressed = true;
            break;
        default: line += std::to_string(message); break;
        }
        self->log.push_back(line);
        if (self->onMessage) self->onMessage(*self, message, wParam);
        return answer;
    }
};

// Whether updateWindow paints the test windows. The registry paints a window at every
// updateWindow. Windows paints only a visible window that has something to repaint, and these
// windows are never shown (without a desktop, as under Wine, they are message-only windows),
// so there the repaint leaves no line in the log.
#if defined(_WIN32)
inline constexpr bool kUpdatePaints = false;
#else
inline constexpr bool kUpdatePaints = true;
#endif

// The lines of one report: `lines`, then the paint line of `window` where the repaint that
// ends every report paints (see kUpdatePaints).
inline MessageLog withRepaint(MessageLog lines, const std::string &window) {
    if (kUpdatePaints) lines.push_back(window + " PAINT");
    return lines;
}

// Empties the calling thread's message queue; the number of messages removed.
inline int drainMessages() {
    int count = 0;
    platform::WindowMessage message;
    while (platform::peekMessage(message)) ++count;
    return count;
}

}  // namespace vb_test
