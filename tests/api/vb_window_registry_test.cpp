// The platform's window registry that hosts status controls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_registry.h"

namespace {

// Exercises the platform's window registry through its own calls: creating, naming, sending to,
// painting and destroying windows, and the queue of posted messages. The windows, apart from the
// self-destroying one, share a procedure that copies what it receives into a Recorder reached
// through the window's user data, so a test sends or posts and then reads the recorder. A posted
// message gets to a procedure only once the test has peeked and dispatched it. Queues belong to
// threads and outlive a single test, so the queue tests empty theirs first. Expectations split by
// platform where Windows itself behaves differently.
struct Received {
    platform::WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

struct Recorder {
    std::vector<Received> received;
    intptr_t answer = 0;
};

// The user data is used without a null check, so a window made with this procedure needs a
// Recorder that outlives it. The returned answer is what sendMessage hands back to its caller.
intptr_t recordingProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                            intptr_t lParam) {
    auto *recorder = static_cast<Recorder *>(platform::windowUserData(window));
    recorder->received.push_back({window, message, wParam, lParam});
    return recorder->answer;
}

// Messages are thrown away without being dispatched, so leftovers of an earlier test reach no
// procedure and cannot disturb an order comparison.
void drain() {
    platform::WindowMessage message;
    while (platform::peekMessage(message)) {
    }
}

TEST(VbWindowRegistry, WindowNamesItsClassProcedureAndUserData) {
    Recorder recorder;
    recorder.answer = 77;
    platform::WindowHandle window =
        platform::createWindow("PVL_VBStatControl", &recordingProcedure, &recorder);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(platform::isWindow(window));
    EXPECT_EQ(platform::windowUserData(window), &recorder);

    char name[256];
    EXPECT_EQ(platform::getWindowClassName(window, name, sizeof name), 17u);
    EXPECT_STREQ(name, "PVL_VBStatControl");
    char small[4];
    // Four bytes hold three characters and the terminator, so the name is cut to "PVL" and the
    // result is the copied length 3, not the full 17.
    EXPECT_EQ(platform::getWindowClassName(window, small, sizeof small), 3u);
    EXPECT_STREQ(small, "PVL");

    // The negative lParam shows that the sign survives the trip, and 77 can only have come from
    // the recorder.
    EXPECT_EQ(platform::sendMessage(window, 1053, 5, -6), 77);
    ASSERT_EQ(recorder.received.size(), 1u);
    EXPECT_EQ(recorder.received[0].window, window);
    EXPECT_EQ(recorder.received[0].message, 1053u);
    EXPECT_EQ(recorder.received[0].wParam, 5u);
    EXPECT_EQ(recorder.received[0].lParam, -6);

    EXPECT_TRUE(platform::updateWindow(window));
#if defined(_WIN32)
    // Windows paints only a visible window that has something to repaint; this one is never
    // shown.
    EXPECT_EQ(recorder.received.size(), 1u);
#else
    ASSERT_EQ(recorder.received.size(), 2u);
    EXPECT_EQ(recorder.received[1].message, platform::kPaintMessage);
#endif

    ASSERT_TRUE(platform::destroyWindow(window));
    EXPECT_FALSE(platform::destroyWindow(window));
}

TEST(VbWindowRegistry, DestroyedOrUnknownHandleNamesNothing) {
    Recorder recorder;
    platform::WindowHandle window = platform::createWindow("A", &recordingProcedure, &recorder);
    ASSERT_TRUE(platform::destroyWindow(window));
    // Created straight after the destruction, when a registry that reuses slots or addresses would
    // be most likely to repeat the old handle.
    platform::WindowHandle next = platform::createWindow("B", &recordingProcedure, &recorder);
    EXPECT_NE(next, window) << "a handle is never given out twice";

    // One handle that was valid once, the null handle, and a value that was not obtained from
    // createWindow.
    const platform::WindowHandle dead[] = {window, nullptr,
                                           reinterpret_cast<platform::WindowHandle>(1)};
    for (platform::WindowHandle handle : dead) {
        // The buffer starts with text so that the empty string below proves the failed call wrote
        // a terminator.
        char name[16] = "unchanged";
        EXPECT_EQ(platform::getWindowClassName(handle, name, sizeof name), 0u);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(platform::sendMessage(handle, 1058, 0, 0), 0);
        EXPECT_FALSE(platform::updateWindow(handle));
        EXPECT_FALSE(platform::isWindow(handle));
        EXPECT_EQ(platform::windowUserData(handle), nullptr);
    }
    // Only the destroyed handle is tried here, because posting to a null window is legal and
    // queues a message for the thread.
    EXPECT_FALSE(platform::postMessage(window, 1, 0, 0));
    EXPECT_TRUE(recorder.received.empty());

    EXPECT_EQ(platform::createWindow("", &recordingProcedure), nullptr);
    EXPECT_EQ(platform::createWindow(nullptr, &recordingProcedure), nullptr);
    EXPECT_EQ(platform::createWindow("C", nullptr), nullptr);
    platform::destroyWindow(next);
}

TEST(VbWindowRegistry, QueueIsFirstInFirstOutAndDispatchCallsTheTargetWindow) {
    drain();
    Recorder first, second;
    platform::WindowHandle a = platform::createWindow("A", &recordingProcedure, &first);
    platform::WindowHandle b = platform::createWindow("B", &recordingProcedure, &second);
    ASSERT_TRUE(platform::postMessage(a, 100, 1, 0));
    ASSERT_TRUE(platform::postMessage(b, 101, 2, 0));
    ASSERT_TRUE(platform::postMessage(nullptr, 102, 3, 0));
    // Quit is posted before message 103 on purpose: its place in the order is what tells strict
    // first-in, first-out from the Windows rule.
    platform::postQuitMessage(4);
    ASSERT_TRUE(platform::postMessage(a, 103, 5, 0));
    platform::destroyWindow(b);  // its queued message is dropped when dispatched

    std::vector<uint32_t> order;
    platform::WindowMessage message;
    while (platform::peekMessage(message)) {
        order.push_back(message.message);
        if (message.message == platform::kQuitMessage) {
            EXPECT_EQ(message.window, nullptr);
            EXPECT_EQ(message.wParam, 4u);
        }
        // None of these messages is a keystroke, so there is nothing to translate.
        EXPECT_FALSE(platform::translateMessage(message));
        platform::dispatchMessage(message);
    }
#if defined(_WIN32)
    // Windows hands out the quit message only when no other message waits, and a destroyed
    // window's messages leave the queue with it.
    EXPECT_EQ(order, (std::vector<uint32_t>{100, 102, 103, platform::kQuitMessage}));
#else
    EXPECT_EQ(order, (std::vector<uint32_t>{100, 101, 102, platform::kQuitMessage, 103}));
#endif
    ASSERT_EQ(first.received.size(), 2u);
    EXPECT_EQ(first.received[0].message, 100u);
    EXPECT_EQ(first.received[1].message, 103u);
    // Message 101 was posted while the second window still existed, yet its procedure must not run
    // after the destruction.
    EXPECT_TRUE(second.received.empty());
    platform::destroyWindow(a);
}

TEST(VbWindowRegistry, EveryThreadHasItsOwnQueueAndWindowsKeepTheirCreatorsQueue) {
    drain();
    Recorder recorder;
    platform::WindowHandle mine = platform::createWindow("A", &recordingProcedure, &recorder);

    bool otherSawOwnQuit = false;
    // Starts as true so that the check fails unless the thread really gets to its second peek.
    bool otherSawMine = true;
    std::thread other([&] {
        // The thread's own quit message must be the first thing it finds; if message 200 had
        // landed in this queue, the second peek would return it.
        platform::postQuitMessage(1);
        platform::postMessage(mine, 200, 0, 0);  // goes to the creating thread
        platform::WindowMessage message;
        otherSawOwnQuit = platform::peekMessage(message) &&
                          message.message == platform::kQuitMessage;
        otherSawMine = platform::peekMessage(message);
    });
    // Joining first guarantees that message 200 is already posted and that both flags can be read
    // without a race.
    other.join();
    EXPECT_TRUE(otherSawOwnQuit);
    EXPECT_FALSE(otherSawMine);

    platform::WindowMessage message;
    ASSERT_TRUE(platform::peekMessage(message));
    EXPECT_EQ(message.window, mine);
    EXPECT_EQ(message.message, 200u);
    EXPECT_FALSE(platform::peekMessage(message));
    platform::destroyWindow(mine);
}

// A procedure may use the registry: send to another window, destroy itself.
intptr_t selfDestroyingProcedure(platform::WindowHandle window, uint32_t message, uintptr_t,
                                 intptr_t lParam) {
    auto *target = reinterpret_cast<platform::WindowHandle>(lParam);
    intptr_t answer = platform::sendMessage(target, message + 1, 0, 0);
    // The window goes away while its own procedure is still running, and the answer must still
    // reach the sender.
    platform::destroyWindow(window);
    return answer + 1;
}

TEST(VbWindowRegistry, ProcedureMayReenterTheRegistry) {
    Recorder recorder;
    recorder.answer = 10;
    platform::WindowHandle target = platform::createWindow("T", &recordingProcedure, &recorder);
    platform::WindowHandle window = platform::createWindow("S", &selfDestroyingProcedure);
    // Message 300 makes the window send 301 to the target, which answers 10; the window adds 1,
    // giving 11.
    EXPECT_EQ(platform::sendMessage(window, 300, 0, reinterpret_cast<intptr_t>(target)), 11);
    EXPECT_FALSE(platform::isWindow(window));
    ASSERT_EQ(recorder.received.size(), 1u);
    EXPECT_EQ(recorder.received[0].message, 301u);
    platform::destroyWindow(target);
}

}  // namespace
