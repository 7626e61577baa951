// A minimal window registry: just enough of a windowing system for the status controls that
// the Visual Basic bridges drive, and for a test or a toolkit that hosts such a control.
//
// A window is a record with a class name, a message procedure and a user-data pointer, named
// by a pointer-sized handle. Handles are never reused, so a handle of a destroyed window names
// nothing and every call on it fails quietly (class name 0, send 0).
//
// Messages reach a window in two ways:
// - sendMessage calls the window's procedure at once, on the calling thread, and returns its
//   answer.
// - postMessage appends a message to a queue. Every thread has its own queue; a message posted
//   to a window goes to the queue of the thread that created the window, a message posted to no
//   window (handle null) and the quit message go to the calling thread's queue. peekMessage
//   removes the oldest message of the calling thread's queue, and dispatchMessage hands it to
//   its window's procedure (a message for no window, or for a window that is gone, is dropped).
//
// The registry is safe to use from several threads; no lock is held while a procedure runs, so a
// procedure may send, post, create and destroy windows (itself included).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A window handle: pointer-sized, null for no window.
using WindowHandle = void *;

// A message procedure: window, message number, the two message parameters; its answer.
using WindowProcedure = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam);

// Message numbers the registry itself uses.
inline constexpr uint32_t kPaintMessage = 15;  // sent by updateWindow
inline constexpr uint32_t kQuitMessage = 18;   // posted by postQuitMessage; wParam the exit code
// The first message number free for a window class's own messages.
inline constexpr uint32_t kFirstPrivateMessage = 1024;

struct WindowMessage {
    WindowHandle window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Creates a window of the class with the procedure; the calling thread owns its messages.
// Null when the class name is empty or null, the procedure is null, or memory runs out.
WindowHandle createWindow(const char *className, WindowProcedure procedure,
                          void *userData = nullptr);
// Destroys the window; false when the handle names no window. Messages still queued for it
// are dropped when they are dispatched.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);
// The user-data pointer given at creation; null for no window.
void *windowUserData(WindowHandle window);

// Copies the window's class name into the buffer, at most capacity - 1 characters and a zero,
// and returns the number of characters copied; 0 when the handle names no window or the
// capacity is 0.
size_t getWindowClassName(WindowHandle window, char *buffer, size_t capacity);

// Calls the window's procedure and returns its answer; 0 when the handle names no window.
intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Queues a message (see above); false when the handle is not null and names no window.
bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues the quit message, for no window, on the calling thread's queue.
void postQuitMessage(int32_t exitCode);
// Removes the oldest message of the calling thread's queue into `message`; false when the
// queue is empty.
bool peekMessage(WindowMessage &message);
// Key translation: there is none here; always false.
bool translateMessage(const WindowMessage &message);
// Calls the procedure of the message's window and returns its answer; 0 when the message is
// for no window or for one that is gone.
intptr_t dispatchMessage(const WindowMessage &message);

// Has the window repaint at once: sends it the paint message. False for no window.
bool updateWindow(WindowHandle window);

}  // namespace platform
