// The window registry on Windows: real windows and the calling thread's message queue.
// A window made by createWindow belongs to a window class of the given name, registered on
// first use with a procedure that hands every message to the caller's procedure.
//
// The system's own rules hold where they differ from the registry of the other platforms:
// updateWindow paints only a visible window that has something to repaint (a window made here
// is never shown, and without a desktop it is a message-only window); the quit message is
// handed out only when no other message waits; a destroyed window's posted messages leave the
// queue with it.
#include "platform/window_registry.h"

#include <windows.h>

#include <new>

namespace platform {
namespace {

// The record of a window made by createWindow. The window owns it once createWindow has
// returned the window; a window destroyed while it is still being created (CreateWindowExA
// fails after WM_NCCREATE, as it does without a desktop) leaves the record to createWindow,
// which tries again with it or frees it.
struct WindowRecord {
    WindowProcedure procedure;
    void *userData;
    bool ownedByWindow = false;
};

WindowRecord *recordOf(HWND window) {
    return reinterpret_cast<WindowRecord *>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT CALLBACK forwardingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    WindowRecord *record = recordOf(window);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        if (record != nullptr && record->ownedByWindow) delete record;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (record == nullptr || record->procedure == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    if (message == WM_PAINT) {
        // The caller's procedure paints; the region is validated so that the paint message
        // is not sent again and again.
        LRESULT answer = record->procedure(window, message, wParam, lParam);
        ValidateRect(window, nullptr);
        return answer;
    }
    if (message == WM_CREATE || message == WM_NCCALCSIZE || message == WM_GETMINMAXINFO ||
        message == WM_NCCREATE || message == WM_DESTROY)
        return DefWindowProcA(window, message, wParam, lParam);
    return record->procedure(window, message, wParam, lParam);
}

bool ensureClass(const char *className) {
    WNDCLASSA existing;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (GetClassInfoA(instance, className, &existing)) return existing.lpfnWndProc == forwardingProcedure;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = forwardingProcedure;
    wc.hInstance = instance;
    wc.lpszClassName = className;
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

WindowHandle createWindow(const char *className, WindowProcedure procedure, void *userData) {
    if (className == nullptr || *className == '\0' || procedure == nullptr) return nullptr;
    if (!ensureClass(className)) return nullptr;
    auto *record = new (std::nothrow) WindowRecord{procedure, userData, false};
    if (record == nullptr) return nullptr;
    HWND window = CreateWindowExA(0, className, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), record);
    if (window == nullptr) {
        // Without a desktop a message-only window still takes messages.
        window = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleA(nullptr), record);
    }
    if (window == nullptr) {
        delete record;
        return nullptr;
    }
    record->ownedByWindow = true;
    return window;
}

bool destroyWindow(WindowHandle window) {
    return window != nullptr && DestroyWindow(static_cast<HWND>(window)) != 0;
}

bool isWindow(WindowHandle window) {
    return window != nullptr && IsWindow(static_cast<HWND>(window)) != 0;
}

void *windowUserData(WindowHandle window) {
    if (!isWindow(window)) return nullptr;
    WindowRecord *record = recordOf(static_cast<HWND>(window));
    return record != nullptr ? record->userData : nullptr;
}

size_t getWindowClassName(WindowHandle window, char *buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    buffer[0] = '\0';
    if (window == nullptr) return 0;
    const int limit = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
    const int got = GetClassNameA(static_cast<HWND>(window), buffer, limit);
    if (got <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(got);
}

intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window == nullptr) return 0;
    return SendMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window == nullptr) return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam) != 0;
    return PostMessageA(static_cast<HWND>(window), message, wParam, lParam) != 0;
}

void postQuitMessage(int32_t exitCode) { PostQuitMessage(exitCode); }

bool peekMessage(WindowMessage &message) {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    message.window = msg.hwnd;
    message.message = msg.message;
    message.wParam = msg.wParam;
    message.lParam = msg.lParam;
    return true;
}

namespace {
MSG toMsg(const WindowMessage &message) {
    MSG msg = {};
    msg.hwnd = static_cast<HWND>(message.window);
    msg.message = message.message;
    msg.wParam = message.wParam;
    msg.lParam = message.lParam;
    msg.time = GetMessageTime();
    return msg;
}
}  // namespace

bool translateMessage(const WindowMessage &message) {
    MSG msg = toMsg(message);
    return TranslateMessage(&msg) != 0;
}

intptr_t dispatchMessage(const WindowMessage &message) {
    if (message.window == nullptr) return 0;
    MSG msg = toMsg(message);
    return DispatchMessageA(&msg);
}

bool updateWindow(WindowHandle window) {
    // UpdateWindow answers true for a handle that names no window; the registry's contract
    // is false there.
    if (!isWindow(window)) return false;
    return UpdateWindow(static_cast<HWND>(window)) != 0;
}

}  // namespace platform
