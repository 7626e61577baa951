// displayMessage: the title and text of every kind, the answers a callback may give for each
// button set, and the fallback to the terminal prompt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "punzip.h"
#include "record/api/entry.h"
#include "record/report/message_display.h"
#include "record/report/settings.h"
#include "support/test_support.h"

using api_test::ApiTest;
using test_support::MessageRecorder;

namespace {

class DisplayTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        api::recordSession().settings.messageDisplay = &MessageRecorder::callback;
        api::recordSession().settings.messageDisplayData = reinterpret_cast<uintptr_t>(&recorder);
    }
    MessageRecorder recorder;
};

const char kRequest[] = "Parvel UnZIP Request:";
const char kError[] = "Parvel UnZIP Error:";
const char kWarning[] = "Parvel UnZIP Warning";
const char kAlert[] = "Parvel UnZIP Alert";

struct KindCase {
    int32_t kind;
    int32_t first;
    int32_t second;
    const char *given;
    const char *title;
    const char *text;
};

TEST_F(DisplayTest, EveryKindHasItsTitleAndText) {
    const char *given = "C:\\OUT\\A.TXT exists, do you want to overwrite it?";
    const KindCase cases[] = {
        {0, -1, 4, nullptr, kRequest,
         "Please insert the first disk of the Multi-Volume set. \nPress OK when ready or "
         "Cancel to abort.\n"},
        {0, -1, -1, nullptr, kRequest,
         "Please insert the first disk of the Multi-Volume set. \nPress OK when ready or "
         "Cancel to abort.\n"},
        {0, 0, -1, nullptr, kRequest,
         "Please insert the last disk of the Multi-Volume set. \nPress OK when ready or Cancel "
         "to abort."},
        {0, 3, 7, nullptr, kRequest,
         "Please insert Disk Volume 3.  \nPress OK when ready or Cancel to abort."},
        {0, -5, 2, nullptr, kRequest,
         "Please insert Disk Volume -5.  \nPress OK when ready or Cancel to abort."},
        {1, 2, 5, nullptr, kRequest,
         "Please insert Disk Volume 2 of 5. \nPress OK when ready or Cancel to abort."},
        {2, 0, 0, given, kError, "ZIP File open error!"},
        {3, 0, 0, given, kError, "ZIP File read error!"},
        {4, 0, 0, given, kError, "ZIP File write error!"},
        {5, 0, 0, given, kError,
         "Target Media is NON-Removable and can not be used for a Multi-Volume operation."},
        {6, 0, 0, given, kError,
         "The same disk volume can not be used as both the source and destination"},
        {7, 0, 0, given, kError, ""},
        {8, 0, 0, given, kWarning, given},
        {9, 0, 0, given, kError, given},
        {10, 0, 0, given, kAlert, "Invalid First Disk; Try again."},
        {11, 47, 0, given, kError, given},
        {11, 0, 0, given, kError, given},
        // 51 has no text of its own: the title, and an empty text although a line is given.
        {11, 51, 0, given, kError, ""},
        {11, 1, 0, given, kError, ""},
        {11, 999, 0, given, kError, ""},
        {12, 0, 0, given, kWarning, given},
        {13, 0, 0, given, kError, ""},
        {20, 0, 0, given, kError, ""},
        {-1, 0, 0, given, kError, ""},
        // Absent given texts are empty texts.
        {8, 0, 0, nullptr, kWarning, ""},
        {9, 0, 0, nullptr, kError, ""},
        {11, 47, 0, nullptr, kError, ""},
        {12, 0, 0, nullptr, kWarning, ""},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " first " << c.first);
        recorder.calls.clear();
        recorder.answers = {UZ_ID_OK};
        EXPECT_EQ(report::displayMessage(api::recordSession(), c.kind, UZ_MB_OKCANCEL, c.first,
                                         c.second, c.given),
                  UZ_ID_OK);
        ASSERT_EQ(recorder.calls.size(), 1u);
        const test_support::MessageCall &call = recorder.calls[0];
        EXPECT_EQ(call.kind, c.kind);
        EXPECT_EQ(call.style, static_cast<uint32_t>(UZ_MB_OKCANCEL));
        EXPECT_EQ(call.first, c.first);
        EXPECT_EQ(call.second, c.second);
        EXPECT_EQ(call.title, c.title);
        EXPECT_EQ(call.text, c.text);
    }
}

// The user data of the record reaches the callback, and the style reaches it as given.
TEST_F(DisplayTest, CallbackGetsUserDataAndTheStyleAsGiven) {
    struct Probe {
        uintptr_t data = 0;
        uint32_t style = 0;
        static int32_t PUNZIP_API callback(int32_t, uint32_t style, int32_t, int32_t,
                                           const char *, const char *, uintptr_t data) {
            auto *p = reinterpret_cast<Probe *>(data);
            p->data = data;
            p->style = style;
            return UZ_ID_YES;
        }
    } probe;
    api::recordSession().settings.messageDisplay = &Probe::callback;
    api::recordSession().settings.messageDisplayData = reinterpret_cast<uintptr_t>(&probe);
    EXPECT_EQ(report::displayMessage(api::recordSession(), 8, UZ_MB_YESNOCANCEL, 0, 0, "q?"),
              UZ_ID_YES);
    EXPECT_EQ(probe.data, reinterpret_cast<uintptr_t>(&probe));
    EXPECT_EQ(probe.style, static_cast<uint32_t>(UZ_MB_YESNOCANCEL)) << "no task-modal flag";
}

// A given text longer than the 256-byte buffers reaches the callback whole.
TEST_F(DisplayTest, LongGivenTextIsPassedWhole) {
    std::string longText = "/" + std::string(400, 'd') + "/file.txt exists, do you want to overwrite it?";
    recorder.answers = {UZ_ID_NO};
    EXPECT_EQ(
        report::displayMessage(api::recordSession(), 8, UZ_MB_YESNOCANCEL, 0, 0, longText.c_str()),
        UZ_ID_NO);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].text, longText);
}

// Which answers the callback may give for each button set. An answer that fits is
// returned and nothing else is asked; one that does not leaves the question to the prompt,
// which has no terminal here and answers 0.
TEST_F(DisplayTest, AnswerAcceptanceTable) {
    RUN_WITHOUT_TERMINAL({
        // accepted[style][answer] for answers 0 to 8.
        const bool accepted[6][9] = {
            /* OK */ {0, 1, 0, 0, 0, 0, 0, 0, 0},
            /* OK Cancel */ {0, 1, 1, 0, 0, 0, 0, 0, 0},
            /* Abort Retry Ignore */ {0, 0, 0, 1, 1, 1, 0, 0, 0},
            /* Yes No Cancel */ {0, 0, 1, 0, 0, 0, 1, 1, 0},
            /* Yes No */ {0, 0, 0, 0, 0, 0, 1, 1, 0},
            /* Retry Cancel */ {0, 0, 1, 0, 1, 0, 0, 0, 0},
        };
        for (uint32_t style = 0; style < 6; ++style) {
            for (int32_t answer : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 100}) {
                bool fits = answer >= 0 && answer <= 8 && accepted[style][answer];
                for (uint32_t highBits : {0u, 0x30u}) {  // only the low four bits count
                    recorder.calls.clear();
                    recorder.answers = {answer};
                    int32_t got = report::displayMessage(api::recordSession(), 12, style | highBits,
                                                         0, 0, "t");
                    EXPECT_EQ(got, fits ? answer : 0)
                        << "style " << style << " answer " << answer;
                    EXPECT_EQ(recorder.calls.size(), 1u);
                }
            }
        }
        // Styles without a button set accept nothing.
        recorder.answers = {UZ_ID_OK};
        EXPECT_EQ(report::displayMessage(api::recordSession(), 12, 6, 0, 0, "t"), 0);
    });
}

// Without a callback, and with one that answers 0, every message goes to the prompt; with
// no terminal to ask, the answer is 0.
TEST_F(DisplayTest, FallbackWithoutTerminalAnswersZero) {
    RUN_WITHOUT_TERMINAL({
        api::recordSession().settings.messageDisplay = nullptr;
        for (int32_t kind = 0; kind <= 12; ++kind)
            EXPECT_EQ(report::displayMessage(api::recordSession(), kind, UZ_MB_OK, 1, 2, "x"), 0)
                << kind;
        api::recordSession().settings.messageDisplay = &MessageRecorder::callback;
        recorder.defaultAnswer = 0;
        EXPECT_EQ(report::displayMessage(api::recordSession(), 6, UZ_MB_OK, 0, 0, nullptr), 0);
        EXPECT_EQ(recorder.calls.size(), 1u);
    });
}

}  // namespace
