// Shared pieces of the command-interface tests: a fixture that leaves the process-wide state
// of the entry point as a fresh process has it, a scoped environment variable, the diagnostic
// log file of a test, and a way to run a piece of a test where no terminal can be asked.
#pragma once

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

#include "record/api/entry.h"
#include "record/report/settings.h"
#include "record/report/status.h"
#include "support/fake_drives.h"
#include "support/test_support.h"

namespace api_test {

inline void resetApiState() {
    api::recordSession().entry.busyFlag.clear();
    api::recordSession().settings.interfaceLevel = report::kInterfaceLevelFull;
    api::recordSession().settings.subOptionReadOnly = false;
    api::recordSession().settings.subOptionMinorCancel = false;
    api::recordSession().settings.logEnabled = false;
    api::recordSession().settings.messageDisplay = nullptr;
    api::recordSession().settings.messageDisplayData = 0;
    api::recordSession().entry.callerRecord = nullptr;
    api::recordSession().status = report::StatusState{};
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed drive without label (this also links the fake in place of the real one).
        fake_drives::reset();
        resetApiState();
    }
    void TearDown() override { resetApiState(); }
};

// Sets an environment variable for the scope, restoring the old value afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        test_support::setEnv(name, value);
    }
    ~ScopedEnv() { test_support::setEnv(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The diagnostic log file that the calls of a scope write, empty at the start. On POSIX it is
// PARVEL.LOG in `stateDirectory`, made the state directory ($XDG_STATE_HOME) for the scope; it
// need not exist yet. On Windows the log is PARVEL.LOG in the Windows directory, whatever the
// environment says: a log already there is moved aside for the scope and put back afterwards,
// and `stateDirectory` plays no part.
class ScopedLogFile {
public:
    explicit ScopedLogFile(const std::string &stateDirectory);
    ~ScopedLogFile();
    ScopedLogFile(const ScopedLogFile &) = delete;
    ScopedLogFile &operator=(const ScopedLogFile &) = delete;

    const std::string &path() const { return path_; }
    // The file's bytes; empty when it does not exist.
    std::string text() const;
    bool exists() const;
    // Removes the file (a directory put in its place too), so that the next record creates it.
    void remove() const;

private:
    std::string path_;
#if defined(_WIN32)
    std::string saved_;  // where a log found at the start waits, empty when there was none
#else
    ScopedEnv state_;
#endif
};

// Runs `body` where the fallback question cannot be shown, so that it answers 0 at once
// instead of waiting. On POSIX that is a child process that has left its controlling terminal;
// the child's failed expectations fail the test. On Windows the tests run without a display
// (under Wine), where the message box answers 0 at once, so the body runs in place. Use it
// through RUN_WITHOUT_TERMINAL({ statements; }).
#if defined(_WIN32)
#define RUN_WITHOUT_TERMINAL(...) ([&]() __VA_ARGS__)()
#else
template <typename Body>
void runWithoutTerminalChild(Body body) {
    ::setsid();
    body();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

#define RUN_WITHOUT_TERMINAL(...)                                                        \
    EXPECT_EXIT(::api_test::runWithoutTerminalChild([&]() __VA_ARGS__),                 \
                ::testing::ExitedWithCode(0), "")
#endif

}  // namespace api_test
