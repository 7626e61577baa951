// The terminal prompt that stands in for the message box. Each test runs in a child process
// whose controlling terminal is a pseudo-terminal of the test's own: the answers are typed
// into it before the prompt reads them, and what the prompt wrote is read back from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "api_fixture.h"
#include "platform/prompt.h"
#include "punzip.h"
#include "record/api/entry.h"
#include "record/report/message_display.h"
#include "record/report/settings.h"
#include "support/test_support.h"

using api_test::ApiTest;

namespace {

// A new session whose controlling terminal is a fresh pseudo-terminal, with echo and output
// processing off so that the bytes read back are exactly the prompt's.
struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    bool open() {
        if (::setsid() < 0) return false;
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
        const char *name = ::ptsname(master);
        if (name == nullptr) return false;
        slave = ::open(name, O_RDWR);
        if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) return false;
        termios t;
        if (::tcgetattr(slave, &t) != 0) return false;
        t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        t.c_oflag &= static_cast<tcflag_t>(~OPOST);
        return ::tcsetattr(slave, TCSANOW, &t) == 0;
    }
    void type(const std::string &keys) const {
        ssize_t n = ::write(master, keys.data(), keys.size());
        (void)n;
    }
    std::string output() const {
        std::string out;
        int flags = ::fcntl(master, F_GETFL);
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char buffer[512];
        for (;;) {
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        return out;
    }
};

template <typename Body>
void runInPseudoTerminalChild(Body body) {
    PseudoTerminal pty;
    if (!pty.open()) std::_Exit(2);
    body(pty);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Runs the statements, which see the terminal as `pty`, in a child process.
#define IN_PSEUDO_TERMINAL(...)                                                          \
    EXPECT_EXIT(runInPseudoTerminalChild([&](PseudoTerminal & pty) __VA_ARGS__),        \
                ::testing::ExitedWithCode(0), "")

TEST(TerminalPrompt, ShowsTitleTextAndButtonsAndReturnsTheChoice) {
    IN_PSEUDO_TERMINAL({
        pty.type("n\n");
        EXPECT_EQ(platform::askOnTerminal("Title", "Line one\nline two", UZ_MB_YESNOCANCEL),
                  UZ_ID_NO);
        EXPECT_EQ(pty.output(), "\nTitle\nLine one\nline two\n[Y]es [N]o [C]ancel? ");
    });
}

TEST(TerminalPrompt, AnswersNameButtonsOfTheStyleOnly) {
    struct Case {
        uint32_t style;
        const char *typed;
        int32_t answer;
    };
    static const Case cases[] = {
        {UZ_MB_OK, "", UZ_ID_OK},  // a single button is also chosen by Enter
        {UZ_MB_OK, "o", UZ_ID_OK},
        {UZ_MB_OK, "c", 0},
        {UZ_MB_OKCANCEL, "OK", UZ_ID_OK},
        {UZ_MB_OKCANCEL, "cancel", UZ_ID_CANCEL},
        {UZ_MB_OKCANCEL, "C", UZ_ID_CANCEL},
        {UZ_MB_OKCANCEL, "y", 0},
        {UZ_MB_OKCANCEL, "", 0},
        {UZ_MB_OKCANCEL, "okay", 0},
        {UZ_MB_ABORTRETRYIGNORE, "a", UZ_ID_ABORT},
        {UZ_MB_ABORTRETRYIGNORE, "Retry", UZ_ID_RETRY},
        {UZ_MB_ABORTRETRYIGNORE, "i", UZ_ID_IGNORE},
        {UZ_MB_YESNOCANCEL, "  y \t", UZ_ID_YES},
        {UZ_MB_YESNOCANCEL, "NO", UZ_ID_NO},
        {UZ_MB_YESNOCANCEL, "c", UZ_ID_CANCEL},
        {UZ_MB_YESNOCANCEL, "o", 0},
        {UZ_MB_YESNO, "yes", UZ_ID_YES},
        {UZ_MB_YESNO, "c", 0},
        {UZ_MB_RETRYCANCEL, "r", UZ_ID_RETRY},
        {UZ_MB_RETRYCANCEL, "cancel", UZ_ID_CANCEL},
        {UZ_MB_RETRYCANCEL, "a", 0},
        {UZ_MB_YESNOCANCEL | 0x2000u, "y", UZ_ID_YES},  // the task-modal flag changes nothing
    };
    IN_PSEUDO_TERMINAL({
        std::string typed;
        for (const Case &c : cases) typed += std::string(c.typed) + "\n";
        pty.type(typed);
        for (const Case &c : cases)
            EXPECT_EQ(platform::askOnTerminal("T", "t", c.style), c.answer)
                << "style " << c.style << " typed '" << c.typed << "'";
    });
}

TEST(TerminalPrompt, EndOfInputAndUnknownStylesGiveZero) {
    IN_PSEUDO_TERMINAL({
        pty.type("\x04");  // end of input
        EXPECT_EQ(platform::askOnTerminal("T", "t", UZ_MB_OKCANCEL), 0);
        pty.output();
        pty.type("o\n");
        EXPECT_EQ(platform::askOnTerminal("T", "t", 6), 0);
        EXPECT_EQ(pty.output(), "") << "a style without buttons asks nothing";
    });
}

// Texts from an archive can hold control characters; they are shown, not obeyed.
TEST(TerminalPrompt, ControlCharactersAreEscaped) {
    IN_PSEUDO_TERMINAL({
        pty.type("y\n");
        EXPECT_EQ(platform::askOnTerminal("T\x1b]0;x\a", "a\x1b[2Jb\r\tc\x7f\nd?", UZ_MB_YESNO),
                  UZ_ID_YES);
        EXPECT_EQ(pty.output(), "\nT\\x1b]0;x\\x07\na\\x1b[2Jb\\r\\tc\\x7f\nd?\n[Y]es [N]o? ");
    });
}

TEST(TerminalPrompt, NoTerminalGivesZero) {
    RUN_WITHOUT_TERMINAL({ EXPECT_EQ(platform::askOnTerminal("T", "t", UZ_MB_OK), 0); });
}

// No callback: the message box (here the prompt) shows the kind's title and text.
TEST_F(ApiTest, MessageWithoutCallbackIsAskedOnTheTerminal) {
    IN_PSEUDO_TERMINAL({
        pty.type("\n");
        EXPECT_EQ(report::displayMessage(api::recordSession(), 6, UZ_MB_OK, 0, 0, nullptr),
                  UZ_ID_OK);
        EXPECT_EQ(pty.output(),
                  "\nParvel UnZIP Error:\nThe same disk volume can not be used as both the "
                  "source and destination\n[O]K? ");
    });
}

// A callback answer that fits no button: the prompt asks the same question instead.
TEST_F(ApiTest, UnfittingCallbackAnswerFallsBackToThePrompt) {
    IN_PSEUDO_TERMINAL({
        test_support::MessageRecorder recorder;
        recorder.defaultAnswer = UZ_ID_OK;  // OK to a Yes/No/Cancel question
        api::recordSession().settings.messageDisplay = &test_support::MessageRecorder::callback;
        api::recordSession().settings.messageDisplayData = reinterpret_cast<uintptr_t>(&recorder);
        pty.type("y\n");
        EXPECT_EQ(report::displayMessage(api::recordSession(), 8, UZ_MB_YESNOCANCEL, 0, 0,
                                         "/out/a.txt exists, do you want to overwrite it?"),
                  UZ_ID_YES);
        EXPECT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(pty.output(), "\nParvel UnZIP Warning\n/out/a.txt exists, do you want to "
                                "overwrite it?\n[Y]es [N]o [C]ancel? ");
    });
}

// A null record has no message display of its own: its report goes to the prompt.
TEST_F(ApiTest, NullRecordReportReachesThePrompt) {
    IN_PSEUDO_TERMINAL({
        pty.type("\n");
        EXPECT_EQ(punzip(nullptr), UZ_BAD_STRUCTURE);
        EXPECT_EQ(pty.output(), "\nParvel UnZIP Error:\nParvel UnZIP Error: Zip file structure "
                                "invalid (UNZIP command structure not provided)\n[O]K? ");
    });
}

}  // namespace
