// Shared pieces of the command-interface tests: a fixture that leaves the process-wide state
// of the entry point as a fresh process has it, a scoped environment variable, and a way to
// run a piece of a test where no terminal can be asked.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "api/entry.h"
#include "api/status.h"
#include "support/fake_drives.h"
#include "support/test_support.h"

namespace api_test {

inline void resetApiState() {
    api::entry.busyFlag.clear();
    api::entry.interfaceLevel = api::kInterfaceLevelFull;
    api::entry.subOptionReadOnly = false;
    api::entry.subOptionMinorCancel = false;
    api::entry.logEnabled = false;
    api::entry.messageDisplay = nullptr;
    api::entry.messageDisplayData = 0;
    api::entry.callerRecord = nullptr;
    api::status = api::StatusState{};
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
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs `body` in a child process that has left its controlling terminal, so that the
// fallback prompt answers 0 at once instead of waiting; the child's failed expectations fail
// the test. Use it through RUN_WITHOUT_TERMINAL({ statements; }).
template <typename Body>
void runWithoutTerminalChild(Body body) {
    ::setsid();
    body();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

#define RUN_WITHOUT_TERMINAL(...)                                                        \
    EXPECT_EXIT(::api_test::runWithoutTerminalChild([&]() __VA_ARGS__),                 \
                ::testing::ExitedWithCode(0), "")

}  // namespace api_test
