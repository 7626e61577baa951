// punzipVB driving a whole extraction, with status controls on a form: progress shown, a stop
// through the control's cancel button or the quit message, calls from pumped messages refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "record/api/vb_bridge.h"
#include "record/api/entry.h"
#include "record/report/status.h"
#include "support/fake_drives.h"
#include "support/test_support.h"
#include "vb_test_control.h"

namespace {

using test_support::ScratchDir;
using vb_test::MessageLog;
using vb_test::TestWindow;

template <size_t Width>
void setField(char (&field)[Width], const std::string &value) {
    std::memset(field, ' ', Width);
    std::memcpy(field, value.data(), value.size() < Width ? value.size() : Width);
}

// Two large members of the same bytes, stored and deflated, and a small one.
constexpr const char *kStored = "big_stored.bin";
constexpr const char *kDeflated = "big_deflated.bin";
constexpr const char *kSmall = "small.txt";
constexpr size_t kBigSize = 2'000'000;

std::vector<uint8_t> bigBytes() {
    std::vector<uint8_t> bytes(kBigSize);
    uint32_t x = 12345;
    for (size_t i = 0; i < bytes.size(); ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>("abcdefgh\n 0123"[(x >> 16) % 14]);
    }
    return bytes;
}

// A Visual Basic call: the record, its texts, the item record and the status block.
struct VbCall {
    UNZIPCMDSTRUCT cmd;
    UNZIPVBSTRINGS texts;
    ZINFOSTRUCT info;
    VBSTATUSCONTROLS controls{};

    VbCall(int32_t function, const std::string &archive) {
        cmd = test_support::makeCommand(function, nullptr);
        cmd.quietFlag = 1;  // nothing may be shown: the message display is cleared
        std::memset(&texts, ' ', sizeof texts);
        setField(texts.szZIPFile, archive);
        std::memset(&info, ' ', sizeof info);
    }
    int32_t run() { return punzipVB(&cmd, &texts, &info, &controls); }
};

class VbExtract : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        source = std::make_unique<ScratchDir>();
        archive = source->file("form.zip");
        test_support::writeFile(source->file("big.bin"), bigBytes());
        test_support::runPython(
            "import zipfile\n"
            "data = open(r'" + source->file("big.bin") + "', 'rb').read()\n"
            "with zipfile.ZipFile(r'" + archive + "', 'w') as z:\n"
            "    z.writestr('big_stored.bin', data, compress_type=zipfile.ZIP_STORED)\n"
            "    z.writestr('big_deflated.bin', data, compress_type=zipfile.ZIP_DEFLATED)\n"
            "    z.writestr('small.txt', b'small\\n', compress_type=zipfile.ZIP_STORED)\n");
    }
    static void TearDownTestSuite() { source.reset(); }
    void SetUp() override {
        fake_drives::reset();
        vb_test::drainMessages();
        api::recordSession().status.cancelFlag = false;
    }
    void TearDown() override { vb_test::drainMessages(); }

    // An extraction of the items `filespec` selects into this test's destination.
    VbCall extraction(const std::string &filespec) {
        VbCall call(UZF_EXTRACT, archive);
        setField(call.texts.szFilespec, filespec);
        setField(call.texts.szDestination, destination.path());
        call.cmd.overWriteFlag = 1;
        return call;
    }
    std::string output(const char *name) { return destination.file(name); }
    // The output path as the library spells it in its texts: the destination and the name
    // joined by the platform's separator, on Windows in upper case (file names there ignore
    // case, and the library upper-cases every output path).
    std::string reportedOutput(const char *name) {
#if defined(_WIN32)
        std::string path = destination.path() + "\\" + name;
        for (char &c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return path;
#else
        return destination.file(name);
#endif
    }

    static std::unique_ptr<ScratchDir> source;
    static std::string archive;
    ScratchDir destination;
    MessageLog log;
};
std::unique_ptr<ScratchDir> VbExtract::source;
std::string VbExtract::archive;

TEST_F(VbExtract, ControlsShowTheProgressOfEveryItem) {
    TestWindow minor("minor", log);
    TestWindow major("major", log);
    VbCall call = extraction(std::string(kSmall) + " " + kStored);
    call.controls = {minor.handle, major.handle};

    ASSERT_EQ(call.run(), UZ_OK);
    EXPECT_EQ(test_support::readFile(output(kStored)), bigBytes());
    // Items come in archive order: the small one last.
    EXPECT_EQ(minor.shown, "Extracting: " + reportedOutput(kSmall));
    EXPECT_EQ(minor.percent, 100);
    EXPECT_EQ(major.shown, "Item 2 of 2");
    EXPECT_EQ(major.percent, 100);
    // Each text is sent once and resets the percentage; the big member sends many.
    EXPECT_EQ(std::count(log.begin(), log.end(), "major SETTEXT Item 1 of 2"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "minor SETTEXT Extracting: " + reportedOutput(kStored)),
              1);
    const auto percentages = std::count_if(log.begin(), log.end(), [](const std::string &line) {
        return line.rfind("minor SETPERCENT ", 0) == 0;
    });
    EXPECT_GT(percentages, 100);
    // Every report ends with a repaint, which paints where updateWindow paints these windows.
    const auto paints = std::count(log.begin(), log.end(), "minor PAINT");
    if (vb_test::kUpdatePaints) {
        EXPECT_GT(paints, 100);
    } else {
        EXPECT_EQ(paints, 0);
    }
}

TEST_F(VbExtract, WindowOfAnotherClassIsLeftAloneAndNothingIsPumped) {
    TestWindow textBox("box", log, "ThunderRT6TextBox");
    textBox.flags = 3;
    textBox.cancelPressed = true;
    VbCall call = extraction(kStored);
    call.controls = {textBox.handle, textBox.handle};
    call.cmd.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
    ASSERT_TRUE(platform::postMessage(textBox.handle, vb_test::kTickMessage, 0, 0));

    ASSERT_EQ(call.run(), UZ_OK);
    EXPECT_EQ(test_support::readFile(output(kStored)), bigBytes());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(vb_test::drainMessages(), 1);
}

// The control's flags are 3; it posts itself a tick with every percentage, as a timer would,
// and the cancel button is clicked at 30 %. The click is seen at the next waiting message and
// ends the member with 48, whichever bridge the record chose.
TEST_F(VbExtract, PressedCancelButtonStopsALongMemberWith48) {
    struct Case {
        const char *name;
        const char *member;
        int32_t structSize;
        uint16_t subOptions;
    };
    const Case cases[] = {
        {"stored, bit 1 clear", kStored, UNZIPCMDSTRUCT_SIZE_FULL, 0},
        {"stored, bit 1 set", kStored, UNZIPCMDSTRUCT_SIZE_FULL, UZ_SUBOPTION_MINOR_CANCEL},
        {"stored, short record", kStored, UNZIPCMDSTRUCT_SIZE_SHORT, 0},
        {"deflated, bit 1 clear", kDeflated, UNZIPCMDSTRUCT_SIZE_FULL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        vb_test::drainMessages();
        TestWindow control("ctl", log);
        control.flags = 3;
        control.onMessage = [](TestWindow &self, uint32_t message, uintptr_t wParam) {
            if (message != api::kStatCtlSetPercent) return;
            platform::postMessage(self.handle, vb_test::kTickMessage, 0, 0);
            if (wParam == 30) platform::postMessage(self.handle, vb_test::kClickMessage, 0, 0);
        };
        VbCall call = extraction(c.member);
        call.cmd.structSize = c.structSize;
        call.cmd.wUnzipSubOptions = c.subOptions;
        call.controls = {control.handle, nullptr};

        EXPECT_EQ(call.run(), UZ_USER_CANCELLED);
        EXPECT_TRUE(api::recordSession().status.cancelFlag);
        EXPECT_GE(control.percent, 30);
        EXPECT_LT(control.percent, 40);
        EXPECT_FALSE(test_support::fileExists(output(c.member)));
    }
}

TEST_F(VbExtract, QuitMessageDuringAMemberIsConsumedAndStopsIt) {
    TestWindow control("ctl", log);
    control.flags = 1;
    control.onMessage = [](TestWindow &, uint32_t message, uintptr_t wParam) {
        if (message == api::kStatCtlSetPercent && wParam == 20) platform::postQuitMessage(0);
    };
    VbCall call = extraction(kStored);
    call.controls = {control.handle, nullptr};

    EXPECT_EQ(call.run(), UZ_USER_CANCELLED);
    EXPECT_LT(control.percent, 30);
    EXPECT_FALSE(test_support::fileExists(output(kStored)));
    EXPECT_EQ(vb_test::drainMessages(), 0) << "the quit message is consumed";
}

// Through the major bridge the quit stops the selection only where the callback's result
// counts, at interface level 200.
TEST_F(VbExtract, QuitMessageSeenByTheMajorControlStopsTheSelectionAtLevel200Only) {
    struct Case {
        int32_t structSize;
        int32_t expected;
    };
    const Case cases[] = {{UNZIPCMDSTRUCT_SIZE_FULL, UZ_APP_CANCELLED},
                          {UNZIPCMDSTRUCT_SIZE_SHORT, UZ_OK}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.structSize);
        ScratchDir out;
        TestWindow control("major", log);
        control.flags = 1;
        VbCall call = extraction(std::string(kSmall) + " " + kSmall);
        setField(call.texts.szDestination, out.path());
        call.cmd.structSize = c.structSize;
        call.controls = {nullptr, control.handle};
        platform::postQuitMessage(0);

        EXPECT_EQ(call.run(), c.expected);
        EXPECT_EQ(test_support::fileExists(out.file(kSmall)), c.expected == UZ_OK);
        EXPECT_EQ(vb_test::drainMessages(), 0);
    }
}

// A form's event handler, run from a pumped message in the middle of the member, calls the
// library again: both entry points refuse with 45 and the running extraction goes on. A stop
// asked for before the refused call still stops the member.
TEST_F(VbExtract, CallFromAPumpedMessageIsRefusedWith45) {
    struct Case {
        const char *name;
        bool quitFirst;
        int32_t expected;
    };
    const Case cases[] = {{"event only", false, UZ_OK},
                          {"quit, then the event", true, UZ_USER_CANCELLED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ScratchDir out;
        TestWindow control("ctl", log);
        TestWindow form("form", log, "ThunderRT6FormDC");
        control.flags = 1;
        const bool quitFirst = c.quitFirst;
        const platform::WindowHandle formHandle = form.handle;
        control.onMessage = [quitFirst, formHandle](TestWindow &, uint32_t message,
                                                    uintptr_t wParam) {
            if (message != api::kStatCtlSetPercent || wParam != 50) return;
            if (quitFirst) platform::postQuitMessage(0);
            platform::postMessage(formHandle, vb_test::kEventMessage, 0, 0);
        };
        std::vector<int32_t> nestedResults;
        form.onMessage = [&nestedResults](TestWindow &, uint32_t message, uintptr_t) {
            if (message != vb_test::kEventMessage) return;
            VbCall nested(UZF_COUNT_ITEMS, archive);
            nestedResults.push_back(nested.run());
            nestedResults.push_back(punzip(&nested.cmd));
        };
        VbCall call = extraction(kStored);
        setField(call.texts.szDestination, out.path());
        call.controls = {control.handle, nullptr};

        EXPECT_EQ(call.run(), c.expected);
        EXPECT_EQ(nestedResults, (std::vector<int32_t>{UZ_BUSY, UZ_BUSY}));
        if (c.expected == UZ_OK) {
            EXPECT_EQ(test_support::readFile(out.file(kStored)), bigBytes());
            EXPECT_EQ(control.percent, 100);
        } else {
            EXPECT_FALSE(test_support::fileExists(out.file(kStored)));
        }
    }
}

}  // namespace
