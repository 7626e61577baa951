// The status bridges against a status control hosted in the window registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/window_registry.h"
#include "record/api/entry.h"
#include "record/api/vb_bridge.h"
#include "record/report/status.h"
#include "vb_test_control.h"

namespace {

using vb_test::drainMessages;
using vb_test::MessageLog;
using vb_test::TestWindow;
using vb_test::withRepaint;

// Fixture for calling the bridges directly, with the address of a control block as their user
// data. A test puts window handles into the block, may queue messages, calls a bridge and then
// compares the log that its windows write with the exact sequence expected. The message queue and
// the session's cancel flag outlive a single test, so both are reset before and after each one.
class VbBridge : public ::testing::Test {
protected:
    void SetUp() override {
        drainMessages();
        api::recordSession().status.cancelFlag = false;
    }
    void TearDown() override {
        drainMessages();
        api::recordSession().status.cancelFlag = false;
    }
    // The bridges take their user data as an integer, so the block's address is passed. It stays
    // valid for the whole test because the block is a member of the fixture.
    uintptr_t block() { return reinterpret_cast<uintptr_t>(&controls); }

    // Windows are locals of the test bodies and write here, so the log has to outlive them.
    MessageLog log;
    // Zeroed, so a handle that a test does not set is null and its bridge finds no control.
    VBSTATUSCONTROLS controls{};
};

TEST_F(VbBridge, FirstReportSendsFlagsTextResetPercentageAndPaintInThatOrder) {
    TestWindow control("ctl", log);
    controls.hMinorStatusWnd = control.handle;

    EXPECT_EQ(api::vbMinorStatus("Extracting: /out/a.txt", 37, block()), 0);

    // The control's text is read first because it decides the rest: a differing text is sent and
    // the percentage goes back to 0 before the new value, 37 here.
    EXPECT_EQ(log, withRepaint({"ctl GETFLAGS", "ctl GETTEXT", "ctl SETTEXT Extracting: /out/a.txt",
                                "ctl SETPERCENT 0", "ctl SETPERCENT 37"}, "ctl"));
    EXPECT_EQ(control.shown, "Extracting: /out/a.txt");
    EXPECT_EQ(control.percent, 37);
    EXPECT_FALSE(api::recordSession().status.cancelFlag);
}

// Flag value 1 lets the bridge run queued messages and value 2 makes it ask about the cancel
// button, so 3 does both. The query comes before the dispatch of each message, which gives two
// query and dispatch pairs for the two messages posted, in posting order. Only then is the text
// compared and the percentage sent.
TEST_F(VbBridge, PumpedMessagesRunBetweenFlagsAndTextWithOneCancelQueryEach) {
    TestWindow control("ctl", log);
    TestWindow form("form", log, "ThunderRT6FormDC");
    control.flags = 3;
    controls.hMajorStatusWnd = control.handle;
    ASSERT_TRUE(platform::postMessage(form.handle, vb_test::kEventMessage, 0, 0));
    ASSERT_TRUE(platform::postMessage(form.handle, vb_test::kTickMessage, 0, 0));

    EXPECT_EQ(api::vbMajorStatus("Item 1 of 3", 33, block()), 0);

    EXPECT_EQ(log, withRepaint({"ctl GETFLAGS", "ctl QUERYCANCEL", "form 32769", "ctl QUERYCANCEL",
                                "form 275", "ctl GETTEXT", "ctl SETTEXT Item 1 of 3",
                                "ctl SETPERCENT 0", "ctl SETPERCENT 33"}, "ctl"));
    // Zero left over shows that the pump emptied the queue and did not stop after one message.
    EXPECT_EQ(drainMessages(), 0);
}

TEST_F(VbBridge, TextReportedTwiceIsSentOnceAndThePercentageEachTime) {
    TestWindow control("ctl", log);
    controls.hMinorStatusWnd = control.handle;

    api::vbMinorStatus("Testing: a", 10, block());
    // Drops the first report's entries, so the comparison below covers the second call alone.
    log.clear();
    api::vbMinorStatus("Testing: a", 11, block());
    // The text read back equals the new one, so both SETTEXT and the reset to 0 are left out; the
    // reset belongs to a change of text.
    EXPECT_EQ(log, withRepaint({"ctl GETFLAGS", "ctl GETTEXT", "ctl SETPERCENT 11"}, "ctl"));

    // Case counts: a text that differs only in case is a new text.
    log.clear();
    api::vbMinorStatus("TESTING: A", 12, block());
    EXPECT_EQ(log, withRepaint({"ctl GETFLAGS", "ctl GETTEXT", "ctl SETTEXT TESTING: A",
                                "ctl SETPERCENT 0", "ctl SETPERCENT 12"}, "ctl"));
}

TEST_F(VbBridge, OnlyTheLowSixteenBitsOfFlagsAndPercentageCount) {
    TestWindow control("ctl", log);
    control.flags = 0x10000;  // no flag in the low 16 bits: nothing is pumped
    // Matches the reported text, which keeps SETTEXT and the reset out of the expected log.
    control.shown = "t";
    controls.hMinorStatusWnd = control.handle;
    ASSERT_TRUE(platform::postMessage(nullptr, vb_test::kTickMessage, 0, 0));

    // 0x10005 keeps 5 after the cut to 16 bits, just as the flags 0x10000 become 0.
    api::vbMinorStatus("t", 0x10005, block());
    EXPECT_EQ(log, withRepaint({"ctl GETFLAGS", "ctl GETTEXT", "ctl SETPERCENT 5"}, "ctl"));
    EXPECT_EQ(drainMessages(), 1);

    // Flag 1 alone: messages run, the control is not asked about its button.
    control.flags = 0x10001;
    // Pressed on purpose: with flag value 2 missing, a query would show up in the log and the
    // press would set the cancel flag.
    control.cancelPressed = true;
    log.clear();
    ASSERT_TRUE(platform::postMessage(nullptr, vb_test::kTickMessage, 0, 0));
    api::vbMinorStatus("t", 6, block());
    EXPECT_EQ(log, withRepaint({"ctl GETFLAGS", "ctl GETTEXT", "ctl SETPERCENT 6"}, "ctl"));
    EXPECT_EQ(drainMessages(), 0);
    EXPECT_FALSE(api::recordSession().status.cancelFlag);
}

// The class name is upper-cased and then searched for the control's name, so a prefix or suffix
// does no harm, while a shortened name or a space in place of the underscore fails.
TEST_F(VbBridge, ClassNameMatchesUpperCasedAndContained) {
    struct Case {
        const char *className;
        bool isControl;
    };
    const Case cases[] = {
        {"PVL_VBSTATCONTROL", true},           {"pvl_VbStatControl", true},
        {"ThunderRT6PVL_VBSTATCONTROL2", true}, {"PVL_VBSTAT", false},
        {"PVL VBSTATCONTROL", false},          {"ThunderRT6TextBox", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.className);
        log.clear();
        TestWindow window("w", log, c.className);
        controls.hMinorStatusWnd = window.handle;
        api::vbMinorStatus("x", 1, block());
        // A recognised control gets at least GETFLAGS, so an empty log means that the bridge sent
        // the window nothing.
        EXPECT_EQ(!log.empty(), c.isControl);
    }
}

TEST_F(VbBridge, WindowOfAnotherClassOrGoneIsLeftAloneAndNothingIsPumped) {
    TestWindow other("other", log, "ThunderRT6TextBox");
    // Flags and button are set so that a bridge which wrongly talked to this window would pump the
    // queue and report a stop.
    other.flags = 3;
    other.cancelPressed = true;
    platform::WindowHandle gone = platform::createWindow(api::kStatusControlClass,
                                                         &TestWindow::procedure);
    ASSERT_TRUE(platform::destroyWindow(gone));

    const platform::WindowHandle handles[] = {other.handle, gone, nullptr};
    for (platform::WindowHandle handle : handles) {
        controls.hMinorStatusWnd = handle;
        controls.hMajorStatusWnd = handle;
        // A quit message is the strictest probe: pumping it would both empty the queue and request
        // a stop.
        ASSERT_TRUE(platform::postMessage(nullptr, platform::kQuitMessage, 0, 0));

        api::recordSession().status.cancelFlag = false;
        EXPECT_EQ(api::vbMinorStatusCancel("x", 1, block()), 0);
        api::vbMinorStatus("x", 1, block());
        EXPECT_FALSE(api::recordSession().status.cancelFlag);
        EXPECT_EQ(api::vbMajorStatus("x", 1, block()), 0);

        // The major bridge still answers with the cancel flag; the minor ones leave it set.
        api::recordSession().status.cancelFlag = true;
        EXPECT_EQ(api::vbMajorStatus("x", 1, block()), 1);
        EXPECT_EQ(api::vbMinorStatusCancel("x", 1, block()), 1);
        EXPECT_TRUE(api::recordSession().status.cancelFlag);

        EXPECT_TRUE(log.empty());
        // Counting also removes the message, so the next handle starts with an empty queue.
        EXPECT_EQ(drainMessages(), 1) << "the queued message must stay queued";
    }
}

TEST_F(VbBridge, QuitMessageIsConsumedAndAsksForAStop) {
    TestWindow control("ctl", log);
    // Value 1 alone: messages are pumped without cancel queries, so a stop can come only from the
    // quit message.
    control.flags = 1;
    controls.hMinorStatusWnd = control.handle;
    controls.hMajorStatusWnd = control.handle;

    // The minor bridge puts the stop into the cancel flag.
    platform::postQuitMessage(0);
    // This bridge answers 0 even when a stop was requested; the caller learns of it from the
    // cancel flag alone.
    EXPECT_EQ(api::vbMinorStatus("a", 1, block()), 0);
    EXPECT_TRUE(api::recordSession().status.cancelFlag);
    EXPECT_EQ(drainMessages(), 0);

    api::recordSession().status.cancelFlag = false;
    platform::postQuitMessage(0);
    EXPECT_EQ(api::vbMinorStatusCancel("a", 2, block()), 1);
    EXPECT_TRUE(api::recordSession().status.cancelFlag);

    // The major bridge answers the stop and leaves the flag alone.
    api::recordSession().status.cancelFlag = false;
    platform::postQuitMessage(0);
    EXPECT_EQ(api::vbMajorStatus("Item 1 of 2", 50, block()), 1);
    EXPECT_FALSE(api::recordSession().status.cancelFlag);
    EXPECT_EQ(api::vbMajorStatus("Item 2 of 2", 100, block()), 0) << "the quit was consumed";

    // The quit is no window's message: the control only sees the report.
    EXPECT_EQ(std::count(log.begin(), log.end(), "ctl GETFLAGS"), 4);
    EXPECT_EQ(std::count(log.begin(), log.end(), "ctl QUERYCANCEL"), 0);
}

TEST_F(VbBridge, PressedCancelButtonIsSeenOnlyWhileMessagesRun) {
    TestWindow control("ctl", log);
    control.flags = 3;
    control.cancelPressed = true;
    controls.hMinorStatusWnd = control.handle;
    controls.hMajorStatusWnd = control.handle;

    // No message waiting: the control is not asked.
    EXPECT_EQ(api::vbMinorStatusCancel("a", 1, block()), 0);
    EXPECT_EQ(api::vbMajorStatus("a", 1, block()), 0);
    EXPECT_FALSE(api::recordSession().status.cancelFlag);

    // The message's content does not matter here; its presence in the queue is what triggers the
    // cancel query.
    ASSERT_TRUE(platform::postMessage(control.handle, vb_test::kTickMessage, 0, 0));
    EXPECT_EQ(api::vbMajorStatus("a", 2, block()), 1);
    EXPECT_FALSE(api::recordSession().status.cancelFlag);

    ASSERT_TRUE(platform::postMessage(control.handle, vb_test::kTickMessage, 0, 0));
    EXPECT_EQ(api::vbMinorStatus("a", 3, block()), 0);
    EXPECT_TRUE(api::recordSession().status.cancelFlag);

    // A click dispatched during the pump is seen at the next message, not at its own.
    api::recordSession().status.cancelFlag = false;
    control.cancelPressed = false;
    // The query precedes the dispatch, so the button still reads as unpressed when the click is
    // taken from the queue. The tick posted next brings the query that finds it pressed.
    ASSERT_TRUE(platform::postMessage(control.handle, vb_test::kClickMessage, 0, 0));
    EXPECT_EQ(api::vbMinorStatusCancel("a", 4, block()), 0);
    ASSERT_TRUE(platform::postMessage(control.handle, vb_test::kTickMessage, 0, 0));
    EXPECT_EQ(api::vbMinorStatusCancel("a", 5, block()), 1);
}

// The control leaves no room for a terminator in the buffer it is handed. The missing SETTEXT
// proves that the bridge read exactly 255 characters, since one more or one fewer would count as a
// new text.
TEST_F(VbBridge, ControlFillingTheWholeTextBufferIsReadWithinIt) {
    TestWindow control("ctl", log);
    control.fillWholeTextBuffer = true;
    controls.hMinorStatusWnd = control.handle;
    const std::string shown(255, 'x');

    api::vbMinorStatus(shown.c_str(), 1, block());
    EXPECT_EQ(log, withRepaint({"ctl GETFLAGS", "ctl GETTEXT", "ctl SETPERCENT 1"}, "ctl"));
}

TEST_F(VbBridge, NullBlockIsIgnored) {
    EXPECT_EQ(api::vbMinorStatus("a", 1, 0), 0);
    EXPECT_EQ(api::vbMajorStatus("a", 1, 0), 0);
    api::recordSession().status.cancelFlag = true;
    // Without a block the major bridge still answers with the cancel flag, so a stop requested
    // elsewhere is not lost.
    EXPECT_EQ(api::vbMajorStatus("a", 1, 0), 1);
}

}  // namespace
