// The entry point: its checks and their order, the two record sizes, the write-back, the
// busy guard against re-entry and against another thread, and the load-time reset.
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "punzip.h"
#include "record/api/entry.h"
#include "record/catalogue/archive_file.h"
#include "record/catalogue/catalogue.h"
#include "record/extract/decryption.h"
#include "record/report/settings.h"
#include "record/report/status.h"
#include "support/test_support.h"

using api_test::ApiTest;
using test_support::MessageRecorder;
using test_support::makeCommand;

namespace {

std::string reportLine(const std::string &codeText, const std::string &extra) {
    return "Parvel UnZIP Error: " + codeText + " (" + extra + ")\n";
}

// A command record in a buffer with room behind it, so that what lies past the record's
// size can be filled with a pattern and checked afterwards.
struct RecordBuffer {
    alignas(UNZIPCMDSTRUCT) unsigned char bytes[sizeof(UNZIPCMDSTRUCT) + 64];
    RecordBuffer() { std::memset(bytes, 0xAB, sizeof bytes); }
    UNZIPCMDSTRUCT *record() { return reinterpret_cast<UNZIPCMDSTRUCT *>(bytes); }
    // Copies the first `size` bytes of `cmd` in and leaves the pattern behind them.
    void place(const UNZIPCMDSTRUCT &cmd, int32_t size) {
        std::memcpy(bytes, &cmd, static_cast<size_t>(size));
    }
};

const std::string kCode65(65, 'k');
const std::string kCode66(66, 'k');

struct CheckCase {
    const char *name;
    int32_t function;
    const char *archive;
    int32_t freshen;
    int32_t update;
    int32_t decrypt;
    const char *code;
    int32_t expectedResult;
    const char *expectedExtra;
};

void PrintTo(const CheckCase &c, std::ostream *out) { *out << c.name; }

class EntryChecks : public ApiTest, public ::testing::WithParamInterface<CheckCase> {};

// Each row of the entry point's own refusals, and records with several faults, which report
// only the first in the order name, freshen/update, decryption code, function code.
TEST_P(EntryChecks, RefusesWithTheFirstFaultsReportAndLeavesTheRecordAlone) {
    const CheckCase &c = GetParam();
    UNZIPCMDSTRUCT cmd = makeCommand(c.function, c.archive);
    cmd.freshenFlag = c.freshen;
    cmd.updateFlag = c.update;
    cmd.decryptFlag = c.decrypt;
    cmd.lpszDecryptCode = c.code;
    cmd.returnCount = 1234;
    cmd.index = 77;
    MessageRecorder recorder;
    recorder.defaultAnswer = UZ_ID_OK;
    recorder.attach(cmd);
    const UNZIPCMDSTRUCT before = cmd;

    EXPECT_EQ(punzip(&cmd), c.expectedResult);

    ASSERT_EQ(recorder.calls.size(), 1u);
    const test_support::MessageCall &call = recorder.calls[0];
    EXPECT_EQ(call.kind, 11);
    EXPECT_EQ(call.style, 0u);
    EXPECT_EQ(call.first, c.expectedResult);
    EXPECT_EQ(call.second, 0);
    EXPECT_EQ(call.title, "Parvel UnZIP Error:");
    EXPECT_EQ(call.text, reportLine("Command syntax error", c.expectedExtra));
    EXPECT_EQ(std::memcmp(&before, &cmd, UNZIPCMDSTRUCT_SIZE_FULL), 0)
        << "a refused call writes nothing back";
    EXPECT_FALSE(api::recordSession().entry.busyFlag.test()) << "the busy flag is released";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EntryChecks,
    ::testing::Values(
        CheckCase{"NameAbsent", 1, nullptr, 0, 0, 0, nullptr, 47, "ZIP filename not provided"},
        CheckCase{"NameEmpty", 1, "", 0, 0, 0, nullptr, 47, "ZIP filename not provided"},
        CheckCase{"FreshenAndUpdate", 1, "a.zip", 1, 1, 0, nullptr, 47,
                  "Can't freshen and update at the same time"},
        CheckCase{"CodeAbsent", 1, "a.zip", 0, 0, 1, nullptr, 47,
                  "Decryption key not provided, or too long"},
        CheckCase{"Code66", 1, "a.zip", 0, 0, 1, kCode66.c_str(), 47,
                  "Decryption key not provided, or too long"},
        CheckCase{"Function0", 0, "a.zip", 0, 0, 0, nullptr, 47, "Unknown function requested"},
        CheckCase{"Function9", 9, "a.zip", 0, 0, 0, nullptr, 47, "Unknown function requested"},
        CheckCase{"FunctionNegative", -3, "a.zip", 0, 0, 0, nullptr, 47,
                  "Unknown function requested"},
        // A code of 65 characters passes; the function code is then the fault.
        CheckCase{"Code65Accepted", 0, "a.zip", 0, 0, 1, kCode65.c_str(), 47,
                  "Unknown function requested"},
        // With decryptFlag 0 an over-long code is not looked at.
        CheckCase{"CodeIgnoredWithoutFlag", 0, "a.zip", 0, 0, 0, kCode66.c_str(), 47,
                  "Unknown function requested"},
        CheckCase{"NameBeforeFunction", 9, nullptr, 0, 0, 0, nullptr, 47,
                  "ZIP filename not provided"},
        CheckCase{"NameBeforeAll", 12, "", 1, 1, 1, nullptr, 47, "ZIP filename not provided"},
        CheckCase{"FreshenUpdateBeforeCode", 0, "a.zip", 1, 1, 1, nullptr, 47,
                  "Can't freshen and update at the same time"},
        CheckCase{"CodeBeforeFunction", 0, "a.zip", 0, 0, 1, kCode66.c_str(), 47,
                  "Decryption key not provided, or too long"}),
    [](const ::testing::TestParamInfo<CheckCase> &row) { return std::string(row.param.name); });

// A record size that is neither form is refused before anything else of the record counts,
// and the record is not written back. Quiet, so that the report reaches only the log.
TEST_F(ApiTest, SizeThatIsNeitherFormIsRefusedFirst) {
    test_support::ScratchDir dir;
    api_test::ScopedLogFile log(dir.path());
    const int32_t sizes[] = {0,
                             -1,
                             100,  // the two sizes of a 32-bit record and of an x86-64 one:
                             110,  // those of this ABI pass, the others are refused
                             152,
                             170,
                             UNZIPCMDSTRUCT_SIZE_SHORT + 1,
                             UNZIPCMDSTRUCT_SIZE_SHORT - 4,
                             UNZIPCMDSTRUCT_SIZE_FULL + 10,
                             static_cast<int32_t>(sizeof(UNZIPCMDSTRUCT))};
    for (int32_t size : sizes) {
        if (size == UNZIPCMDSTRUCT_SIZE_SHORT || size == UNZIPCMDSTRUCT_SIZE_FULL) continue;
        SCOPED_TRACE(size);
        log.remove();
        // Every other fault as well: only the size is reported.
        UNZIPCMDSTRUCT cmd = makeCommand(0, nullptr);
        cmd.structSize = size;
        cmd.freshenFlag = cmd.updateFlag = 1;
        cmd.quietFlag = 1;
        cmd.diagnosticLogFlag = 1;
        RecordBuffer buffer;
        buffer.place(cmd, UNZIPCMDSTRUCT_SIZE_SHORT);
        RecordBuffer untouched = buffer;

        EXPECT_EQ(punzip(buffer.record()), UZ_BAD_STRUCTURE);

        EXPECT_EQ(std::memcmp(buffer.bytes, untouched.bytes, sizeof buffer.bytes), 0);
        const std::string text = log.text();
        const std::string line =
            "\r\nParvel UnZIP Error: Zip file structure invalid "
            "(UNZIPCMDSTRUCT Size is incorrect.)\n\r\n";
        ASSERT_GE(text.size(), line.size());
        EXPECT_EQ(text.substr(text.size() - line.size()), line);
        EXPECT_EQ(text.find("Command syntax error"), std::string::npos);
        EXPECT_FALSE(api::recordSession().entry.busyFlag.test());
    }
}

// A null record is refused with 3 and the report "UNZIP command structure not provided";
// the flag is released for the next call.
TEST_F(ApiTest, NullRecordIsRefusedWithoutReadingAnything) {
    RUN_WITHOUT_TERMINAL({
        EXPECT_EQ(punzip(nullptr), UZ_BAD_STRUCTURE);
        EXPECT_FALSE(api::recordSession().entry.busyFlag.test());
        EXPECT_FALSE(api::recordSession().settings.logEnabled);
    });
    // From a callback of a running call, a running call still comes first, and the refusal
    // is seen on the running call's display.
    struct Nest {
        std::vector<std::string> texts;
        int32_t nested = -1;
        static int32_t PUNZIP_API callback(int32_t, uint32_t, int32_t first, int32_t,
                                           const char *text, const char *, uintptr_t data) {
            auto *self = reinterpret_cast<Nest *>(data);
            self->texts.emplace_back(text);
            if (first == UZ_SYNTAX_ERROR) self->nested = punzip(nullptr);
            return UZ_ID_OK;
        }
    } nest;
    UNZIPCMDSTRUCT cmd = makeCommand(0, "a.zip");
    cmd.lpMessageDisplay = &Nest::callback;
    cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&nest);
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    EXPECT_EQ(nest.nested, UZ_BUSY);
    ASSERT_EQ(nest.texts.size(), 2u);
    EXPECT_EQ(nest.texts[1], reportLine("Busy, can't re-enter now", "Re-entry not permitted"));
    EXPECT_FALSE(api::recordSession().entry.busyFlag.test());
}

// The four size pairings of copyCommandRecord, and the refusal of every other.
TEST_F(ApiTest, CopyCommandRecordServesTheFourPairings) {
    UNZIPCMDSTRUCT full = makeCommand(3, "x.zip");
    full.returnCount = 9;
    full.lpMessageDisplay = &MessageRecorder::callback;
    full.lpMessageDisplayData = 42;
    full.wUnzipSubOptions = 3;

    {  // full to full: every field
        UNZIPCMDSTRUCT d;
        std::memset(&d, 0, sizeof d);
        d.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
        EXPECT_EQ(api::copyCommandRecord(&d, &full), 0);
        EXPECT_EQ(std::memcmp(&d, &full, UNZIPCMDSTRUCT_SIZE_FULL), 0);
    }
    {  // full to short: the short fields only, nothing past the destination's size
        RecordBuffer d;
        UNZIPCMDSTRUCT head = makeCommand(0, nullptr);
        head.structSize = UNZIPCMDSTRUCT_SIZE_SHORT;
        d.place(head, UNZIPCMDSTRUCT_SIZE_SHORT);
        EXPECT_EQ(api::copyCommandRecord(d.record(), &full), 0);
        EXPECT_EQ(d.record()->structSize, UNZIPCMDSTRUCT_SIZE_SHORT);
        EXPECT_EQ(d.record()->Function, 3);
        EXPECT_EQ(d.record()->returnCount, 9);
        for (size_t i = UNZIPCMDSTRUCT_SIZE_SHORT; i < sizeof d.bytes; ++i)
            ASSERT_EQ(d.bytes[i], 0xAB) << "byte " << i;
    }
    {  // short to full: the last three fields become 0, nothing past the source is read
        RecordBuffer s;
        UNZIPCMDSTRUCT head = full;
        head.structSize = UNZIPCMDSTRUCT_SIZE_SHORT;
        s.place(head, UNZIPCMDSTRUCT_SIZE_SHORT);
        UNZIPCMDSTRUCT d;
        std::memset(&d, 0x5A, sizeof d);
        d.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
        EXPECT_EQ(api::copyCommandRecord(&d, s.record()), 0);
        EXPECT_EQ(d.structSize, UNZIPCMDSTRUCT_SIZE_FULL);
        EXPECT_EQ(d.Function, 3);
        EXPECT_EQ(d.returnCount, 9);
        EXPECT_EQ(d.lpMessageDisplay, nullptr);
        EXPECT_EQ(d.lpMessageDisplayData, 0u);
        EXPECT_EQ(d.wUnzipSubOptions, 0);
    }
    {  // short to short
        UNZIPCMDSTRUCT s = full;
        s.structSize = UNZIPCMDSTRUCT_SIZE_SHORT;
        RecordBuffer d;
        UNZIPCMDSTRUCT head = makeCommand(0, nullptr);
        head.structSize = UNZIPCMDSTRUCT_SIZE_SHORT;
        d.place(head, UNZIPCMDSTRUCT_SIZE_SHORT);
        EXPECT_EQ(api::copyCommandRecord(d.record(), &s), 0);
        EXPECT_EQ(std::memcmp(d.bytes, &s, UNZIPCMDSTRUCT_SIZE_SHORT), 0);
        EXPECT_EQ(d.bytes[UNZIPCMDSTRUCT_SIZE_SHORT], 0xAB);
    }
    // A record laid out for the other ABI (100 is the short size of a 32-bit one, 152 that of
    // x86-64) is as wrong as any other size.
    constexpr int32_t kOtherAbiShortSize = UNZIPCMDSTRUCT_SIZE_SHORT == 100 ? 152 : 100;
    for (int32_t bad : {0, kOtherAbiShortSize, UNZIPCMDSTRUCT_SIZE_FULL + 1,
                        -UNZIPCMDSTRUCT_SIZE_FULL}) {
        UNZIPCMDSTRUCT s = full, d = makeCommand(0, nullptr);
        s.structSize = bad;
        const UNZIPCMDSTRUCT untouched = d;
        EXPECT_EQ(api::copyCommandRecord(&d, &s), UZ_BAD_STRUCTURE);
        EXPECT_EQ(std::memcmp(&d, &untouched, sizeof d), 0) << "nothing copied";
        s.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
        d.structSize = bad;
        EXPECT_EQ(api::copyCommandRecord(&d, &s), UZ_BAD_STRUCTURE);
        EXPECT_EQ(d.Function, 0);
    }
}

// The write-back reaches the caller's record and never goes past the caller's size, which
// keeps its value.
TEST_F(ApiTest, WriteBackStaysWithinTheCallersSize) {
    RecordBuffer caller;
    UNZIPCMDSTRUCT head = makeCommand(7, "a.zip");
    head.structSize = UNZIPCMDSTRUCT_SIZE_SHORT;
    caller.place(head, UNZIPCMDSTRUCT_SIZE_SHORT);

    UNZIPCMDSTRUCT working = makeCommand(7, "a.zip");
    working.returnCount = 31;
    working.index = 5;
    working.zInfo = nullptr;
    working.lpMessageDisplayData = 0x1111;
    api::recordSession().entry.callerRecord = caller.record();
    api::writeRecordBack(working);
    api::recordSession().entry.callerRecord = nullptr;

    EXPECT_EQ(caller.record()->structSize, UNZIPCMDSTRUCT_SIZE_SHORT);
    EXPECT_EQ(caller.record()->returnCount, 31);
    EXPECT_EQ(caller.record()->index, 5);
    for (size_t i = UNZIPCMDSTRUCT_SIZE_SHORT; i < sizeof caller.bytes; ++i)
        ASSERT_EQ(caller.bytes[i], 0xAB) << "byte " << i;
}

// A call that reaches its operation writes the working copy back; for a short record the
// bytes behind it stay as they were. (The operation's own result is not looked at here.)
TEST_F(ApiTest, ShortRecordCallWritesBackOnlyItsOwnBytes) {
    test_support::ScratchDir dir;
    const std::string missing = dir.file("missing.zip");
    RecordBuffer caller;
    UNZIPCMDSTRUCT head = makeCommand(UZF_COUNT_ITEMS, missing.c_str());
    head.structSize = UNZIPCMDSTRUCT_SIZE_SHORT;
    head.quietFlag = 1;
    head.returnCount = -77;
    caller.place(head, UNZIPCMDSTRUCT_SIZE_SHORT);

    punzip(caller.record());

    EXPECT_EQ(caller.record()->structSize, UNZIPCMDSTRUCT_SIZE_SHORT);
    EXPECT_EQ(caller.record()->lpszZIPFile, missing.c_str());
    for (size_t i = UNZIPCMDSTRUCT_SIZE_SHORT; i < sizeof caller.bytes; ++i)
        ASSERT_EQ(caller.bytes[i], 0xAB) << "byte " << i;
    EXPECT_EQ(api::recordSession().settings.interfaceLevel, report::kInterfaceLevelShort);
    EXPECT_FALSE(api::recordSession().entry.busyFlag.test());
}

// A short record has no message display: what lies behind it is never taken for one, even
// when it holds a working callback, and the status callbacks' results do not count.
TEST_F(ApiTest, ShortRecordHasNoMessageDisplayAndIgnoredStatusResults) {
    RUN_WITHOUT_TERMINAL({
        MessageRecorder trap;
        trap.defaultAnswer = UZ_ID_OK;
        UNZIPCMDSTRUCT full = makeCommand(0, "a.zip");
        trap.attach(full);
        full.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
        RecordBuffer caller;
        std::memcpy(caller.bytes, &full, UNZIPCMDSTRUCT_SIZE_FULL);
        caller.record()->structSize = UNZIPCMDSTRUCT_SIZE_SHORT;

        EXPECT_EQ(punzip(caller.record()), UZ_SYNTAX_ERROR);
        EXPECT_TRUE(trap.calls.empty());
        EXPECT_EQ(api::recordSession().settings.messageDisplay, nullptr);
        EXPECT_EQ(api::recordSession().settings.interfaceLevel, report::kInterfaceLevelShort);
        EXPECT_FALSE(api::recordSession().settings.subOptionMinorCancel);
    });
}

// The decryption code is in place while the operation runs and wiped when the call ends.
TEST_F(ApiTest, PasswordLivesOnlyDuringTheCall) {
    struct Probe {
        std::string seen;
        static int32_t PUNZIP_API callback(int32_t, uint32_t, int32_t, int32_t, const char *,
                                           const char *, uintptr_t data) {
            reinterpret_cast<Probe *>(data)->seen = api::recordSession().decryption.password;
            return UZ_ID_OK;
        }
    };
    for (int32_t flag : {1, 0}) {
        Probe probe;
        UNZIPCMDSTRUCT cmd = makeCommand(0, "a.zip");  // refused after the password is filled
        cmd.decryptFlag = flag;
        cmd.lpszDecryptCode = kCode65.c_str();
        cmd.lpMessageDisplay = &Probe::callback;
        cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&probe);
        EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
        EXPECT_EQ(probe.seen, flag ? kCode65 : std::string()) << "decryptFlag " << flag;
        for (char c : api::recordSession().decryption.password) ASSERT_EQ(c, '\0');
    }
}

// A callback of the running call that calls punzip gets 45 at once; the refusal is shown
// through the running call's message display unless the nested record is quiet, and the
// running call goes on.
TEST_F(ApiTest, ReentryFromACallbackIsRefused) {
    struct Nesting {
        int32_t nestedQuiet = 0;
        int32_t nestedResult = -1;
        std::vector<std::pair<int32_t, std::string>> reports;
        static int32_t PUNZIP_API callback(int32_t kind, uint32_t, int32_t first, int32_t,
                                           const char *text, const char *, uintptr_t data) {
            auto *self = reinterpret_cast<Nesting *>(data);
            self->reports.emplace_back(first, text);
            if (kind == 11 && first == UZ_SYNTAX_ERROR) {
                UNZIPCMDSTRUCT nested = makeCommand(UZF_COUNT_ITEMS, "other.zip");
                nested.quietFlag = self->nestedQuiet;
                self->nestedResult = punzip(&nested);
            }
            return UZ_ID_OK;
        }
    };
    for (int32_t quiet : {0, 1}) {
        Nesting nesting;
        nesting.nestedQuiet = quiet;
        UNZIPCMDSTRUCT cmd = makeCommand(0, "a.zip");
        cmd.lpMessageDisplay = &Nesting::callback;
        cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&nesting);

        EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
        EXPECT_EQ(nesting.nestedResult, UZ_BUSY);
        ASSERT_EQ(nesting.reports.size(), quiet ? 1u : 2u);
        if (!quiet) {
            EXPECT_EQ(nesting.reports[1].first, UZ_BUSY);
            EXPECT_EQ(nesting.reports[1].second,
                      reportLine("Busy, can't re-enter now", "Re-entry not permitted"));
        }
        EXPECT_FALSE(api::recordSession().entry.busyFlag.test());
    }
}

// Thread A's call is held inside the message display of its own error report; thread B's
// call meanwhile is refused with 45. B's refusal reaches B's own display, on B's thread with
// B's user data, and never A's; a B without a display of its own is refused in silence. A
// then finishes.
TEST_F(ApiTest, SecondThreadIsRefusedWhileACallRuns) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool aInside = false;
        bool bDone = false;
        std::vector<int32_t> reportedCodes;
        static int32_t PUNZIP_API callback(int32_t, uint32_t, int32_t first, int32_t,
                                           const char *, const char *, uintptr_t data) {
            auto *g = reinterpret_cast<Gate *>(data);
            std::unique_lock<std::mutex> lock(g->mutex);
            g->reportedCodes.push_back(first);
            if (first == UZ_SYNTAX_ERROR) {
                g->aInside = true;
                g->changed.notify_all();
                g->changed.wait(lock, [g] { return g->bDone; });
            }
            return UZ_ID_OK;
        }
    };
    struct Own {
        std::vector<std::string> texts;
        std::thread::id thread;
        static int32_t PUNZIP_API callback(int32_t, uint32_t, int32_t, int32_t, const char *text,
                                           const char *, uintptr_t data) {
            auto *self = reinterpret_cast<Own *>(data);
            self->texts.emplace_back(text);
            self->thread = std::this_thread::get_id();
            return UZ_ID_OK;
        }
    };
    for (bool bHasDisplay : {true, false}) {
        SCOPED_TRACE(bHasDisplay ? "B with a display of its own" : "B without a display");
        Gate gate;
        Own own;
        std::thread::id bThread;
        int32_t resultA = -1, resultB = -1;
        std::thread a([&] {
            UNZIPCMDSTRUCT cmd = makeCommand(0, "a.zip");
            cmd.lpMessageDisplay = &Gate::callback;
            cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&gate);
            resultA = punzip(&cmd);
        });
        {
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.changed.wait(lock, [&] { return gate.aInside; });
        }
        std::thread b([&] {
            bThread = std::this_thread::get_id();
            UNZIPCMDSTRUCT cmd = makeCommand(UZF_COUNT_ITEMS, "b.zip");
            if (bHasDisplay) {
                cmd.lpMessageDisplay = &Own::callback;
                cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&own);
            }
            resultB = punzip(&cmd);
            std::lock_guard<std::mutex> lock(gate.mutex);
            gate.bDone = true;
            gate.changed.notify_all();
        });
        b.join();
        a.join();
        EXPECT_EQ(resultB, UZ_BUSY);
        EXPECT_EQ(resultA, UZ_SYNTAX_ERROR);
        EXPECT_EQ(gate.reportedCodes, (std::vector<int32_t>{UZ_SYNTAX_ERROR}));
        if (bHasDisplay) {
            EXPECT_EQ(own.texts, (std::vector<std::string>{reportLine(
                                     "Busy, can't re-enter now", "Re-entry not permitted")}));
            EXPECT_EQ(own.thread, bThread);
        } else {
            EXPECT_TRUE(own.texts.empty());
        }
        EXPECT_FALSE(api::recordSession().entry.busyFlag.test());
    }
}

// Many threads calling at once: never two operations inside at the same time, and every
// call either runs or is refused with 45. (In a child without a terminal: a refused call that
// meets a running one between its start and its taking of the message display would fall
// back to the prompt.)
std::atomic<int> holderInside{0};
std::atomic<int> holderMaxInside{0};
std::atomic<int> holderRan{0};

int32_t PUNZIP_API holdingCallback(int32_t, uint32_t, int32_t first, int32_t, const char *,
                                   const char *, uintptr_t) {
    if (first != UZ_SYNTAX_ERROR) return UZ_ID_OK;  // a refused call's report
    int now = ++holderInside;
    int seen = holderMaxInside.load();
    while (now > seen && !holderMaxInside.compare_exchange_weak(seen, now)) {
    }
    ++holderRan;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    --holderInside;
    return UZ_ID_OK;
}

TEST_F(ApiTest, BusyFlagAdmitsOneCallAtATime) {
    RUN_WITHOUT_TERMINAL({
        std::atomic<int> busy{0};
        std::atomic<int> other{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 300; ++i) {
                    UNZIPCMDSTRUCT cmd = makeCommand(0, "a.zip");
                    cmd.lpMessageDisplay = &holdingCallback;
                    int32_t r = punzip(&cmd);
                    if (r == UZ_BUSY)
                        ++busy;
                    else if (r != UZ_SYNTAX_ERROR)
                        ++other;
                }
            });
        }
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(holderMaxInside.load(), 1);
        EXPECT_EQ(other.load(), 0);
        EXPECT_EQ(holderRan.load() + busy.load(), 4 * 300);
        EXPECT_GT(holderRan.load(), 0);
        EXPECT_FALSE(api::recordSession().entry.busyFlag.test());
    });
}

// Loading the library resets the archive, catalogue, cancel and sub-option state.
TEST_F(ApiTest, ProcessAttachClearsTheSharedState) {
    api::recordSession().archiveState.eocdLoaded = true;
    api::recordSession().archiveState.multiVolume = true;
    api::recordSession().archiveState.currentDisk = 3;
    api::recordSession().archiveState.archiveName = "old.zip";
    api::recordSession().catalogue.catalogueValid = true;
    api::recordSession().catalogue.catalogueCursor = 5;
    api::recordSession().catalogue.catalogueBytes = 99;
    api::recordSession().catalogue.catalogueName = "old.zip";
    api::recordSession().catalogue.catalogueStat.size = 12;
    api::recordSession().catalogue.catalogueStat.inode = 8;
    api::recordSession().status.cancelFlag = true;
    api::recordSession().settings.subOptionReadOnly = true;
    api::recordSession().settings.subOptionMinorCancel = true;

    api::processAttach();

    EXPECT_FALSE(api::recordSession().archiveState.eocdLoaded);
    EXPECT_FALSE(api::recordSession().archiveState.multiVolume);
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 0);
    EXPECT_TRUE(api::recordSession().archiveState.archiveName.empty());
    EXPECT_FALSE(api::recordSession().catalogue.catalogueValid);
    EXPECT_EQ(api::recordSession().catalogue.catalogueCursor, 0);
    EXPECT_EQ(api::recordSession().catalogue.catalogueBytes, 0);
    EXPECT_TRUE(api::recordSession().catalogue.catalogueName.empty());
    EXPECT_EQ(api::recordSession().catalogue.catalogueStat.size, 0u);
    EXPECT_EQ(api::recordSession().catalogue.catalogueStat.inode, 0u);
    EXPECT_FALSE(api::recordSession().status.cancelFlag);
    EXPECT_FALSE(api::recordSession().settings.subOptionReadOnly);
    EXPECT_FALSE(api::recordSession().settings.subOptionMinorCancel);
}

// Every call that passes the busy test starts with a clear cancel flag and takes the
// sub-option bits of its own record.
TEST_F(ApiTest, EachCallStartsFromItsOwnSettings) {
    struct Probe {
        bool cancel = true;
        bool readOnly = false, minorCancel = false;
        static int32_t PUNZIP_API callback(int32_t, uint32_t, int32_t, int32_t, const char *,
                                           const char *, uintptr_t data) {
            auto *p = reinterpret_cast<Probe *>(data);
            p->cancel = api::recordSession().status.cancelFlag;
            p->readOnly = api::recordSession().settings.subOptionReadOnly;
            p->minorCancel = api::recordSession().settings.subOptionMinorCancel;
            return UZ_ID_OK;
        }
    } probe;
    api::recordSession().status.cancelFlag = true;
    UNZIPCMDSTRUCT cmd = makeCommand(0, "a.zip");
    cmd.wUnzipSubOptions = UZ_SUBOPTION_READONLY_RETRY | UZ_SUBOPTION_MINOR_CANCEL | 0x80;
    cmd.lpMessageDisplay = &Probe::callback;
    cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&probe);
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    EXPECT_FALSE(probe.cancel);
    // The sub-options are taken after the checks of the record, before the dispatch.
    EXPECT_TRUE(probe.readOnly);
    EXPECT_TRUE(probe.minorCancel);
    EXPECT_EQ(api::recordSession().settings.interfaceLevel, report::kInterfaceLevelFull);
}

}  // namespace
