// The window registry: windows in one process-wide table, one message queue per thread.
#include "platform/window_registry.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace platform {
namespace {

// Keeps windows as records in one locked table and brings messages to them either at once, by
// calling the window's procedure, or later, through the queue of the thread that created it.
// Posting finds that queue through the table; peekMessage takes messages out on the owning thread,
// and dispatchMessage looks the procedure up again before calling it. The table and each queue
// have a mutex of their own. A procedure is called with neither held, so it may itself create,
// destroy or post to windows.
struct MessageQueue {
    std::mutex lock;
    std::deque<WindowMessage> messages;
};

struct Window {
    std::string className;
    // Not null in a stored record, since createWindow refuses null; procedureOf can therefore
    // return null for an unknown handle.
    WindowProcedure procedure = nullptr;
    void *userData = nullptr;
    std::shared_ptr<MessageQueue> queue;  // the queue of the creating thread
};

struct Registry {
    std::mutex lock;
    std::unordered_map<uintptr_t, Window> windows;
    // Handles count up and are never given out twice; they stay clear of small integers.
    uintptr_t nextHandle = 0x10000;
};

Registry &registry() {
    static Registry instance;
    return instance;
}

// The calling thread's queue, made on first use. It lives as long as a window of the thread or
// the thread itself.
std::shared_ptr<MessageQueue> &threadQueue() {
    thread_local std::shared_ptr<MessageQueue> queue;
    if (!queue) queue = std::make_shared<MessageQueue>();
    return queue;
}

uintptr_t key(WindowHandle window) { return reinterpret_cast<uintptr_t>(window); }

// The procedure of a window, read under the lock so that it can be called without it.
WindowProcedure procedureOf(WindowHandle window) {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.windows.find(key(window));
    return found == r.windows.end() ? nullptr : found->second.procedure;
}

void enqueue(MessageQueue &queue, const WindowMessage &message) {
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.messages.push_back(message);
}

}  // namespace

WindowHandle createWindow(const char *className, WindowProcedure procedure, void *userData) {
    if (className == nullptr || *className == '\0' || procedure == nullptr) return nullptr;
    try {
        Window window;
        window.className = className;
        window.procedure = procedure;
        window.userData = userData;
        // Ties the window to the creating thread: whatever thread posts to it later, the message
        // lands in this queue.
        window.queue = threadQueue();
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        uintptr_t handle = r.nextHandle;
        // The first window gets 0x10000, the second 0x10010.
        r.nextHandle += 0x10;
        r.windows.emplace(handle, std::move(window));
        return reinterpret_cast<WindowHandle>(handle);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

bool destroyWindow(WindowHandle window) {
    std::shared_ptr<MessageQueue> queue;  // released after the lock, with the window record
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.windows.find(key(window));
    if (found == r.windows.end()) return false;
    queue = std::move(found->second.queue);
    // Messages still queued for the window stay in the queue; when dispatched later they find no
    // procedure and yield 0.
    r.windows.erase(found);
    return true;
}

bool isWindow(WindowHandle window) { return procedureOf(window) != nullptr; }

void *windowUserData(WindowHandle window) {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.windows.find(key(window));
    return found == r.windows.end() ? nullptr : found->second.userData;
}

// Copies as much of the name as fits and always ends it with NUL: "Button" with a capacity of 4
// gives "But" and returns 3. An unknown handle gives an empty text and 0.
size_t getWindowClassName(WindowHandle window, char *buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.windows.find(key(window));
    if (found == r.windows.end()) {
        buffer[0] = '\0';
        return 0;
    }
    const std::string &name = found->second.className;
    size_t length = name.size() < capacity - 1 ? name.size() : capacity - 1;
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return length;
}

// Runs the procedure on the calling thread, whichever thread created the window, and returns its
// result; an unknown handle gives 0.
intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    WindowProcedure procedure = procedureOf(window);
    return procedure == nullptr ? 0 : procedure(window, message, wParam, lParam);
}

bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    try {
        std::shared_ptr<MessageQueue> queue;
        // Without a window the message goes to the calling thread's own queue, and dispatchMessage
        // later ignores it.
        if (window == nullptr) {
            queue = threadQueue();
        } else {
            Registry &r = registry();
            std::lock_guard<std::mutex> guard(r.lock);
            auto found = r.windows.find(key(window));
            if (found == r.windows.end()) return false;
            // The copied pointer keeps the queue alive after the registry lock is released, even
            // if the window is destroyed before the message is added.
            queue = found->second.queue;
        }
        enqueue(*queue, WindowMessage{window, message, wParam, lParam});
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The quit message joins the back of the calling thread's queue, so messages posted earlier still
// come out first.
void postQuitMessage(int32_t exitCode) {
    try {
        enqueue(*threadQueue(), WindowMessage{nullptr, kQuitMessage,
                                              static_cast<uintptr_t>(exitCode), 0});
    } catch (const std::bad_alloc &) {
    }
}

// Does not wait: an empty queue gives false at once and leaves `message` as it was.
bool peekMessage(WindowMessage &message) {
    try {
        MessageQueue &queue = *threadQueue();
        std::lock_guard<std::mutex> guard(queue.lock);
        if (queue.messages.empty()) return false;
        message = queue.messages.front();
        queue.messages.pop_front();
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool translateMessage(const WindowMessage &) { return false; }

intptr_t dispatchMessage(const WindowMessage &message) {
    if (message.window == nullptr) return 0;
    return sendMessage(message.window, message.message, message.wParam, message.lParam);
}

// Calls the procedure directly with the paint message, ahead of anything queued; the procedure's
// own result is dropped.
bool updateWindow(WindowHandle window) {
    WindowProcedure procedure = procedureOf(window);
    if (procedure == nullptr) return false;
    procedure(window, kPaintMessage, 0, 0);
    return true;
}

}  // namespace platform
