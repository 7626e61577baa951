// Calls from eight threads at once: one operation runs, the others are refused with 45, and a
// refused call touches nothing of the running one. Its report goes through its own record
// only (its own display with its own user data, on its own thread, its own log flag), the
// running call's display sees only its own messages, and a stop the running call was asked
// for survives a refused Visual Basic call. The suite also runs under ThreadSanitizer, which
// finds a refused call that reads the running call's settings while they are written.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "punzip.h"
#include "record/api/entry.h"
#include "record/report/status.h"
#include "support/test_support.h"

namespace {

using api_test::ApiTest;
using test_support::makeCommand;

constexpr int kThreads = 8;

const std::string kBusyLine =
    "Parvel UnZIP Error: Busy, can't re-enter now (Re-entry not permitted)\n";

// A display of one caller: what reached it, whether each call came on the caller's own
// thread with the caller's own user data.
struct OwnDisplay {
    std::thread::id thread;
    std::vector<int32_t> codes;
    std::vector<std::string> texts;
    int foreignCalls = 0;  // on another thread, or with another caller's user data
    static int32_t PUNZIP_API callback(int32_t, uint32_t, int32_t first, int32_t,
                                       const char *text, const char *, uintptr_t data) {
        auto *self = reinterpret_cast<OwnDisplay *>(data);
        if (self->thread != std::this_thread::get_id()) ++self->foreignCalls;
        self->codes.push_back(first);
        self->texts.emplace_back(text != nullptr ? text : "");
        return UZ_ID_OK;
    }
    void attach(UNZIPCMDSTRUCT &cmd) {
        cmd.lpMessageDisplay = &OwnDisplay::callback;
        cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(this);
    }
};

// Holds the running call inside its error report until the refused calls are done.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool runningInside = false;
    int refusedDone = 0;
    std::thread::id thread;
    std::vector<int32_t> runningCodes;
    int foreignCalls = 0;
    static int32_t PUNZIP_API callback(int32_t, uint32_t, int32_t first, int32_t, const char *,
                                       const char *, uintptr_t data) {
        auto *g = reinterpret_cast<Gate *>(data);
        std::unique_lock<std::mutex> lock(g->mutex);
        if (g->thread != std::this_thread::get_id()) ++g->foreignCalls;
        g->runningCodes.push_back(first);
        if (first == UZ_SYNTAX_ERROR) {
            // As if a status report of this operation had asked it to stop.
            api::recordSession().status.cancelFlag = true;
            g->runningInside = true;
            g->changed.notify_all();
            g->changed.wait(lock, [g] { return g->refusedDone == kThreads - 1; });
        }
        return UZ_ID_OK;
    }
};

// How each refused caller sets up its record.
enum class Caller { OwnDisplay, OwnDisplayQuiet, LogOnly, Silent, VisualBasic };

Caller callerOf(int thread) {
    static const Caller callers[kThreads - 1] = {
        Caller::OwnDisplay, Caller::LogOnly,     Caller::OwnDisplay, Caller::Silent,
        Caller::VisualBasic, Caller::OwnDisplayQuiet, Caller::LogOnly};
    return callers[thread - 1];
}

class BusyThreads : public ApiTest {
protected:
    test_support::ScratchDir dir;
};

TEST_F(BusyThreads, EightThreadsAtOnceEachRefusalGoesThroughItsOwnRecordOnly) {
    api_test::ScopedLogFile log(dir.path());
    Gate gate;
    OwnDisplay displays[kThreads];
    int32_t results[kThreads];
    for (int32_t &r : results) r = -1;
    std::mutex startMutex;
    std::condition_variable start;
    bool go = false;

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        gate.thread = std::this_thread::get_id();
        UNZIPCMDSTRUCT cmd = makeCommand(0, "running.zip");
        cmd.diagnosticLogFlag = 1;
        cmd.lpMessageDisplay = &Gate::callback;
        cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&gate);
        results[0] = punzip(&cmd);
    });
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.runningInside; });
    }
    for (int t = 1; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            displays[t].thread = std::this_thread::get_id();
            {
                std::unique_lock<std::mutex> lock(startMutex);
                start.wait(lock, [&] { return go; });
            }
            UNZIPCMDSTRUCT cmd = makeCommand(UZF_COUNT_ITEMS, "refused.zip");
            switch (callerOf(t)) {
            case Caller::OwnDisplay: displays[t].attach(cmd); break;
            case Caller::OwnDisplayQuiet:
                displays[t].attach(cmd);
                cmd.quietFlag = 1;
                break;
            case Caller::LogOnly:
                cmd.diagnosticLogFlag = 1;
                cmd.quietFlag = 1;
                break;
            case Caller::Silent: break;
            case Caller::VisualBasic: break;
            }
            if (callerOf(t) == Caller::VisualBasic) {
                UNZIPVBSTRINGS texts;
                std::memset(&texts, ' ', sizeof texts);
                std::memcpy(texts.szZIPFile, "refused.zip", 11);
                ZINFOSTRUCT info{};
                VBSTATUSCONTROLS controls{};
                displays[t].attach(cmd);  // punzipVB takes the display away
                results[t] = punzipVB(&cmd, &texts, &info, &controls);
            } else {
                results[t] = punzip(&cmd);
            }
            std::lock_guard<std::mutex> lock(gate.mutex);
            ++gate.refusedDone;
            gate.changed.notify_all();
        });
    }
    {
        std::lock_guard<std::mutex> lock(startMutex);
        go = true;
    }
    start.notify_all();
    for (std::thread &t : threads) t.join();

    EXPECT_EQ(results[0], UZ_SYNTAX_ERROR);
    EXPECT_EQ(gate.runningCodes, (std::vector<int32_t>{UZ_SYNTAX_ERROR}))
        << "the running call's display sees its own report only";
    EXPECT_EQ(gate.foreignCalls, 0);
    int logged = 0;
    for (int t = 1; t < kThreads; ++t) {
        SCOPED_TRACE(testing::Message() << "refused thread " << t);
        EXPECT_EQ(results[t], UZ_BUSY);
        EXPECT_EQ(displays[t].foreignCalls, 0);
        if (callerOf(t) == Caller::OwnDisplay)
            EXPECT_EQ(displays[t].texts, std::vector<std::string>{kBusyLine});
        else
            EXPECT_TRUE(displays[t].texts.empty());
        if (callerOf(t) == Caller::LogOnly) ++logged;
    }
    EXPECT_TRUE(api::recordSession().status.cancelFlag)
        << "a refused call takes back no stop of the running one";
    EXPECT_FALSE(api::recordSession().entry.busyFlag.test());

    // The running call's incoming values and its report, then one busy line for each refused
    // record that asked for the log (identical lines: their order does not matter).
    const std::string text = log.text();
    const std::string ownLine =
        "\r\nParvel UnZIP Error: Command syntax error (Unknown function requested)\n\r\n";
    const size_t at = text.find(ownLine);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.rfind("\r\n--- UNZIP Command, Incoming Values ---\r\nFunction: 0 \r\n", 0), 0u);
    std::string busyLines;
    for (int i = 0; i < logged; ++i) busyLines += "\r\n" + kBusyLine + "\r\n";
    EXPECT_EQ(text.substr(at + ownLine.size()), busyLines);
}

// Eight threads calling over and over, each with its own display: every call runs or is
// refused, one at a time, with the result of its own work, and every report reaches the
// display of the call it belongs to.
TEST_F(BusyThreads, EightThreadsCallingOverAndOverGetTheirOwnResultsAndReports) {
    const std::string archive = dir.file("three.zip");
    test_support::runPython("import zipfile\n"
                            "with zipfile.ZipFile(r'" + archive + "', 'w') as z:\n"
                            "    for n in ('a.txt', 'b.txt', 'c.txt'):\n"
                            "        z.writestr(n, n * 100)\n");
    RUN_WITHOUT_TERMINAL({
        constexpr int kRounds = 150;
        struct Tally {
            int ran47 = 0, ranCount = 0, refused = 0, wrong = 0;
        } tallies[kThreads];
        OwnDisplay displays[kThreads];
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                displays[t].thread = std::this_thread::get_id();
                Tally &tally = tallies[t];
                for (int i = 0; i < kRounds; ++i) {
                    const bool count = (i + t) % 2 == 0;
                    UNZIPCMDSTRUCT cmd =
                        makeCommand(count ? UZF_COUNT_ITEMS : 0, count ? archive.c_str() : "a.zip");
                    displays[t].attach(cmd);
                    const int32_t r = punzip(&cmd);
                    if (r == UZ_BUSY)
                        ++tally.refused;
                    else if (count && r == UZ_OK && cmd.returnCount == 3)
                        ++tally.ranCount;
                    else if (!count && r == UZ_SYNTAX_ERROR)
                        ++tally.ran47;
                    else
                        ++tally.wrong;
                }
            });
        }
        for (std::thread &t : threads) t.join();
        int ran = 0;
        for (int t = 0; t < kThreads; ++t) {
            const Tally &tally = tallies[t];
            EXPECT_EQ(tally.wrong, 0) << "thread " << t;
            EXPECT_EQ(displays[t].foreignCalls, 0) << "thread " << t;
            int busyReports = 0, ownReports = 0, otherReports = 0;
            for (int32_t code : displays[t].codes) {
                if (code == UZ_BUSY)
                    ++busyReports;
                else if (code == UZ_SYNTAX_ERROR)
                    ++ownReports;
                else
                    ++otherReports;
            }
            EXPECT_EQ(busyReports, tally.refused) << "thread " << t;
            EXPECT_EQ(ownReports, tally.ran47) << "thread " << t;
            EXPECT_EQ(otherReports, 0) << "thread " << t;
            ran += tally.ran47 + tally.ranCount;
        }
        EXPECT_GT(ran, 0);
        EXPECT_FALSE(api::recordSession().entry.busyFlag.test());
    });
}

}  // namespace
