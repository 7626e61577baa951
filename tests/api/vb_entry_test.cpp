// punzipVB: the trimming of the blank-padded texts, the record it prepares, and its call of
// punzip. Every record is quiet: Visual Basic callers get no message display, so an error
// shown would go to a terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "record/api/entry.h"
#include "record/api/vb_bridge.h"
#include "record/report/status.h"
#include "support/fake_drives.h"
#include "support/test_support.h"
#include "vb_test_control.h"

namespace {

using test_support::ScratchDir;

// Drives punzipVB with structures filled the way a Visual Basic caller fills them and compares
// what comes back: the return code, the record's pointers and callbacks, the text bytes and the
// session's cancel flag. The helpers build blank or zeroed structures and a quiet command, and
// setField then lays single values over the blanks. One archive serves the whole suite, but the
// session outlives each test, so SetUp puts the shared state back first. Tests of the prepared
// record pass function 0 and ignore the result; the others count items or fetch the comment.
template <size_t Width>
void setField(char (&field)[Width], const std::string &value) {
    std::memset(field, ' ', Width);
    // Adds no terminator: "x.zip" in a 256-byte field is 5 characters and 251 blanks, and a value
    // of Width bytes or more is cut to fill the field, leaving no blank at its end.
    std::memcpy(field, value.data(), value.size() < Width ? value.size() : Width);
}

UNZIPVBSTRINGS blankTexts() {
    UNZIPVBSTRINGS texts;
    std::memset(&texts, ' ', sizeof texts);
    return texts;
}

// The order matters: zeroing the whole structure first gives the numeric members a defined value,
// then the two text fields alone get their blanks.
ZINFOSTRUCT blankInfo() {
    ZINFOSTRUCT info;
    std::memset(&info, 0, sizeof info);
    std::memset(info.szDateTime, ' ', sizeof info.szDateTime);
    std::memset(info.szFileName, ' ', sizeof info.szFileName);
    return info;
}

// The archive name is left null because punzipVB is expected to take it from the text block.
UNZIPCMDSTRUCT quietCommand(int32_t function) {
    UNZIPCMDSTRUCT cmd = test_support::makeCommand(function, nullptr);
    cmd.quietFlag = 1;
    return cmd;
}

// The two caller callbacks serve as recognisable addresses: the callback test puts them in the
// record and checks whether they are still there after the call.
int32_t PUNZIP_API callerStatus(const char *, int32_t, uintptr_t) { return 0; }
int32_t PUNZIP_API callerDisplay(int32_t, uint32_t, int32_t, int32_t, const char *, const char *,
                                 uintptr_t) {
    return 0;
}

// An archive of two small members with a 3000-byte comment, made by Python's zipfile.
class VbEntry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<ScratchDir>();
        archive = dir->file("two.zip");
        // The comment cycles through A to Z and, at 3000 bytes, is longer than the 2048-byte
        // szReturnString, so fetching it has to cut it. CommentNeverOverrunsTheReturnString
        // rebuilds the same bytes with its own loop; change the formula or the length in both
        // places.
        test_support::runPython("import zipfile\n"
                                "with zipfile.ZipFile(r'" + archive + "', 'w') as z:\n"
                                "    z.writestr('a.txt', b'alpha\\n')\n"
                                "    z.writestr('b.txt', b'beta\\n')\n"
                                "    z.comment = bytes(65 + i % 26 for i in range(3000))\n");
    }
    static void TearDownTestSuite() { dir.reset(); }
    void SetUp() override {
        fake_drives::reset();
        vb_test::drainMessages();
        // Needed between tests, since the null-argument test ends with the flag still set.
        api::recordSession().status.cancelFlag = false;
    }

    static std::unique_ptr<ScratchDir> dir;
    static std::string archive;
};
std::unique_ptr<ScratchDir> VbEntry::dir;
std::string VbEntry::archive;

TEST_F(VbEntry, NullArgumentReturns3AndChangesNothing) {
    // Each pass nulls one argument and keeps the other three valid: 0 the command, 1 the texts, 2
    // the item record, 3 the controls.
    for (int missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        UNZIPCMDSTRUCT cmd = quietCommand(UZF_COUNT_ITEMS);
        UNZIPVBSTRINGS texts = blankTexts();
        setField(texts.szZIPFile, "x.zip");
        ZINFOSTRUCT info = blankInfo();
        VBSTATUSCONTROLS controls{};
        const UNZIPCMDSTRUCT cmdBefore = cmd;
        // The archive name is followed by blanks, so a call that trimmed before checking its
        // arguments would turn them into zeros and fail the comparison below.
        const UNZIPVBSTRINGS textsBefore = texts;
        const ZINFOSTRUCT infoBefore = info;
        // Set beforehand because a call that is accepted clears it; finding it still set shows
        // that the refusal came earlier.
        api::recordSession().status.cancelFlag = true;

        EXPECT_EQ(punzipVB(missing == 0 ? nullptr : &cmd, missing == 1 ? nullptr : &texts,
                           missing == 2 ? nullptr : &info, missing == 3 ? nullptr : &controls),
                  UZ_BAD_STRUCTURE);
        EXPECT_EQ(std::memcmp(&cmd, &cmdBefore, sizeof cmd), 0);
        EXPECT_EQ(std::memcmp(&texts, &textsBefore, sizeof texts), 0);
        EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0);
        EXPECT_TRUE(api::recordSession().status.cancelFlag);
    }
}

// The seven text fields, each with the same cases.
TEST_F(VbEntry, TrailingBlanksOfEveryFieldBecomeZerosAndNothingElseChanges) {
    // `at` returns a bare pointer, which loses the array size, so the width is listed beside it.
    // The copy and the comparison both rely on that number, so it must equal the size declared in
    // the structure.
    struct Field {
        const char *name;
        std::function<char *(UNZIPVBSTRINGS &, ZINFOSTRUCT &)> at;
        size_t width;
    };
    const Field fields[] = {
        {"szZIPFile", [](UNZIPVBSTRINGS &t, ZINFOSTRUCT &) { return t.szZIPFile; }, 256},
        {"szFilespec", [](UNZIPVBSTRINGS &t, ZINFOSTRUCT &) { return t.szFilespec; }, 256},
        {"szDestination", [](UNZIPVBSTRINGS &t, ZINFOSTRUCT &) { return t.szDestination; }, 256},
        {"szReturnString", [](UNZIPVBSTRINGS &t, ZINFOSTRUCT &) { return t.szReturnString; },
         2048},
        {"szDecryptCode", [](UNZIPVBSTRINGS &t, ZINFOSTRUCT &) { return t.szDecryptCode; }, 66},
        {"szDateTime", [](UNZIPVBSTRINGS &, ZINFOSTRUCT &i) { return i.szDateTime; }, 18},
        {"szFileName", [](UNZIPVBSTRINGS &, ZINFOSTRUCT &i) { return i.szFileName; }, 128},
    };
    // Both functions must return exactly `width` bytes. The narrowest field has 18 and the longest
    // sample text 11, so the padding counts such as w - 11 stay positive.
    struct Case {
        const char *name;
        std::string (*fill)(size_t width);     // the field's bytes as the caller passes them
        std::string (*expect)(size_t width);   // the field's bytes afterwards
    };
    // Only the unbroken run of blanks that reaches the last byte is replaced. "ab  " followed by
    // zeros keeps its two blanks, because the last byte is already zero. A field with no room for
    // a terminator loses its last character: 18 times 'q' becomes 17 and a zero.
    const Case cases[] = {
        {"all blanks", [](size_t w) { return std::string(w, ' '); },
         [](size_t w) { return std::string(w, '\0'); }},
        {"eight characters and blanks",
         [](size_t w) { return "C:/OUT/x" + std::string(w - 8, ' '); },
         [](size_t w) { return "C:/OUT/x" + std::string(w - 8, '\0'); }},
        {"inner and leading blanks stay",
         [](size_t w) { return std::string("  two words") + std::string(w - 11, ' '); },
         [](size_t w) { return std::string("  two words") + std::string(w - 11, '\0'); }},
        {"full to its last byte",
         [](size_t w) { return std::string(w, 'q'); },
         [](size_t w) { return std::string(w - 1, 'q') + '\0'; }},
        {"blanks before a zero byte are not trailing",
         [](size_t w) { return std::string("ab  ") + std::string(w - 4, '\0'); },
         [](size_t w) { return std::string("ab  ") + std::string(w - 4, '\0'); }},
        {"blanks after a zero byte",
         [](size_t w) { return std::string("ab") + '\0' + std::string(w - 3, ' '); },
         [](size_t w) { return std::string("ab") + std::string(w - 2, '\0'); }},
    };
    for (const Field &field : fields) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(field.name) + ": " + c.name);
            UNZIPCMDSTRUCT cmd = quietCommand(0);
            UNZIPVBSTRINGS texts = blankTexts();
            ZINFOSTRUCT info = blankInfo();
            VBSTATUSCONTROLS controls{};
            const std::string given = c.fill(field.width);
            std::memcpy(field.at(texts, info), given.data(), field.width);

            punzipVB(&cmd, &texts, &info, &controls);

            // Built with an explicit length so that the bytes after the first zero are compared
            // too.
            EXPECT_EQ(std::string(field.at(texts, info), field.width), c.expect(field.width));
        }
    }
}

TEST_F(VbEntry, RecordPointsAtTheTrimmedTextsAndBlankTextsBecomeNull) {
    UNZIPCMDSTRUCT cmd = quietCommand(0);
    // Starting values that differ from the expected ones: a null zInfo must become the address of
    // info, and the caller's own filespec must give way to null because the text field is blank.
    cmd.zInfo = nullptr;
    cmd.lpszFilespec = "caller's";
    UNZIPVBSTRINGS texts = blankTexts();
    setField(texts.szZIPFile, "/data/arch.zip");
    setField(texts.szDestination, "/out dir");
    ZINFOSTRUCT info = blankInfo();
    VBSTATUSCONTROLS controls{};

    punzipVB(&cmd, &texts, &info, &controls);
    EXPECT_EQ(cmd.zInfo, &info);
    EXPECT_EQ(cmd.lpszZIPFile, texts.szZIPFile);
    EXPECT_STREQ(cmd.lpszZIPFile, "/data/arch.zip");
    EXPECT_EQ(cmd.lpszFilespec, nullptr);
    EXPECT_EQ(cmd.lpszDestination, texts.szDestination);
    EXPECT_STREQ(cmd.lpszDestination, "/out dir");
    EXPECT_EQ(cmd.lpszDecryptCode, nullptr);
    EXPECT_EQ(cmd.lpszReturnString, texts.szReturnString) << "set even when blank";

    // The second call reuses texts that the first has already trimmed; only these two fields are
    // padded with blanks again.
    setField(texts.szFilespec, "*.txt");
    setField(texts.szDecryptCode, "pass word");
    punzipVB(&cmd, &texts, &info, &controls);
    EXPECT_STREQ(cmd.lpszFilespec, "*.txt");
    EXPECT_EQ(cmd.lpszDecryptCode, texts.szDecryptCode);
    EXPECT_STREQ(cmd.lpszDecryptCode, "pass word");
}

TEST_F(VbEntry, BlankArchiveNameOrBlankCodeWithDecryptFlagIsRefusedWith47) {
    struct Case {
        const char *name;
        const char *zipFile;  // null: the archive of the suite
        const char *code;
        int32_t decryptFlag;
        int32_t expected;
    };
    const Case cases[] = {
        {"archive and no code needed", nullptr, "", 0, UZ_OK},
        {"blank archive name", "", "", 0, UZ_SYNTAX_ERROR},
        {"blank code with decryptFlag", nullptr, "", 1, UZ_SYNTAX_ERROR},
        {"code with decryptFlag", nullptr, "secret", 1, UZ_OK},
        {"code of 65 characters", nullptr, "0123456789012345678901234567890123456789"
                                           "0123456789012345678901234", 1, UZ_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UNZIPCMDSTRUCT cmd = quietCommand(UZF_COUNT_ITEMS);
        cmd.decryptFlag = c.decryptFlag;
        // A value no count can have, so a refused call that still wrote a result would show. The
        // accepted calls replace it with 2, the number of members in the archive.
        cmd.returnCount = -1;
        UNZIPVBSTRINGS texts = blankTexts();
        setField(texts.szZIPFile, c.zipFile != nullptr ? c.zipFile : archive);
        // The 65-character code leaves one byte of the 66-byte field, a blank that trimming turns
        // into the terminator, so a code of that length passes whole.
        setField(texts.szDecryptCode, c.code);
        ZINFOSTRUCT info = blankInfo();
        VBSTATUSCONTROLS controls{};

        EXPECT_EQ(punzipVB(&cmd, &texts, &info, &controls), c.expected);
        EXPECT_EQ(cmd.returnCount, c.expected == UZ_OK ? 2 : -1);
    }
}

TEST_F(VbEntry, StatusCallbacksGoToTheBridgesChosenBySubOptionBit1) {
    vb_test::MessageLog log;
    vb_test::TestWindow minor("minor", log);
    vb_test::TestWindow major("major", log);
    struct Case {
        const char *name;
        int32_t structSize;
        uint16_t subOptions;
        bool minorWindow, majorWindow;
        UnzipStatusCallback expectMinor, expectMajor;
    };
    // Bit 1 has the value 2, so sub-options of 1 set only bit 0 and still select vbMinorStatus.
    // The major bridge is the same either way. A null window leaves the caller's callback and user
    // data for that side in place.
    const Case cases[] = {
        {"full, bit 1 clear", UNZIPCMDSTRUCT_SIZE_FULL, 1, true, true, api::vbMinorStatus,
         api::vbMajorStatus},
        {"full, bit 1 set", UNZIPCMDSTRUCT_SIZE_FULL, 2, true, true, api::vbMinorStatusCancel,
         api::vbMajorStatus},
        // The sub-options lie past a short record: whatever is there counts as 0.
        {"short, bytes of bit 1 past the record", UNZIPCMDSTRUCT_SIZE_SHORT, 2, true, true,
         api::vbMinorStatus, api::vbMajorStatus},
        {"no minor window", UNZIPCMDSTRUCT_SIZE_FULL, 2, false, true, callerStatus,
         api::vbMajorStatus},
        {"no major window", UNZIPCMDSTRUCT_SIZE_FULL, 0, true, false, api::vbMinorStatus,
         callerStatus},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UNZIPCMDSTRUCT cmd = quietCommand(0);
        cmd.structSize = c.structSize;
        cmd.wUnzipSubOptions = c.subOptions;
        cmd.lpMinorStatus = callerStatus;
        // 11, 12 and 13 differ so that a value stored in the wrong member is noticed.
        cmd.lpMinorUserData = 11;
        cmd.lpMajorStatus = callerStatus;
        cmd.lpMajorUserData = 12;
        cmd.lpMessageDisplay = callerDisplay;
        cmd.lpMessageDisplayData = 13;
        UNZIPVBSTRINGS texts = blankTexts();
        ZINFOSTRUCT info = blankInfo();
        VBSTATUSCONTROLS controls{c.minorWindow ? minor.handle : nullptr,
                                  c.majorWindow ? major.handle : nullptr};
        // Both bridges receive the address of the whole controls block as user data, not a window
        // handle, so the block has to stay valid for as long as the callbacks may run.
        const auto block = reinterpret_cast<uintptr_t>(&controls);

        punzipVB(&cmd, &texts, &info, &controls);

        EXPECT_EQ(cmd.lpMinorStatus, c.expectMinor);
        EXPECT_EQ(cmd.lpMinorUserData, c.minorWindow ? block : 11u);
        EXPECT_EQ(cmd.lpMajorStatus, c.expectMajor);
        EXPECT_EQ(cmd.lpMajorUserData, c.majorWindow ? block : 12u);
        // A full record loses its message display; a short one is not touched past its end.
        const bool full = c.structSize == UNZIPCMDSTRUCT_SIZE_FULL;
        // The short case still passes a full-sized structure in memory, so a write past the
        // declared size would be visible here as a lost callerDisplay.
        EXPECT_EQ(cmd.lpMessageDisplay, full ? nullptr : callerDisplay);
        EXPECT_EQ(cmd.lpMessageDisplayData, full ? 0u : 13u);
        EXPECT_EQ(cmd.wUnzipSubOptions, c.subOptions);
    }
    EXPECT_TRUE(log.empty()) << "no report without an extraction";
}

TEST_F(VbEntry, RecordOfAnotherSizeIsNotWrittenAndGets3) {
    UNZIPCMDSTRUCT cmd = quietCommand(UZF_COUNT_ITEMS);
    // Neither of the two accepted sizes. The archive and the windows are valid, so the size is the
    // only ground for refusal, and bridges installed before the size check would change the
    // record.
    cmd.structSize = 20;
    UNZIPVBSTRINGS texts = blankTexts();
    setField(texts.szZIPFile, archive);
    ZINFOSTRUCT info = blankInfo();
    vb_test::MessageLog log;
    vb_test::TestWindow minor("minor", log);
    VBSTATUSCONTROLS controls{minor.handle, minor.handle};
    const UNZIPCMDSTRUCT before = cmd;

    EXPECT_EQ(punzipVB(&cmd, &texts, &info, &controls), UZ_BAD_STRUCTURE);
    EXPECT_EQ(std::memcmp(&cmd, &before, sizeof cmd), 0);
}

TEST_F(VbEntry, CommentNeverOverrunsTheReturnString) {
    const std::string comment = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i) s += static_cast<char>(65 + i % 26);
        return s;
    }();
    struct Case {
        int32_t capacity;
        int32_t copied;
    };
    // returnCount is the capacity on entry and the number of characters copied on return, the
    // terminator not counted: 10 gives 10. The field allows at most 2047 characters plus the zero,
    // so 2048 and 5000 both give 2047, and a negative capacity counts as 0.
    const Case cases[] = {{5000, 2047}, {2048, 2047}, {2047, 2047}, {10, 10}, {0, 0}, {-5, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        UNZIPCMDSTRUCT cmd = quietCommand(UZF_GET_COMMENT);
        cmd.returnCount = c.capacity;
        UNZIPVBSTRINGS texts = blankTexts();
        setField(texts.szZIPFile, archive);
        // A known value in a neighbouring text field, checked afterwards for bytes the comment
        // copy might have spilled into it.
        setField(texts.szDecryptCode, "KEY");
        ZINFOSTRUCT info = blankInfo();
        VBSTATUSCONTROLS controls{};

        EXPECT_EQ(punzipVB(&cmd, &texts, &info, &controls), UZ_OK);
        EXPECT_EQ(cmd.returnCount, c.copied);
        // Reads up to the first zero, so it also proves that the terminator directly follows the
        // copied characters.
        EXPECT_EQ(std::string(texts.szReturnString), comment.substr(0, c.copied));
        EXPECT_EQ(texts.szReturnString[2047], '\0');
        EXPECT_EQ(std::string(texts.szDecryptCode, 4), std::string("KEY\0", 4));
    }
}

TEST_F(VbEntry, CancelFlagIsClearedUnlessTheCallIsRefusedAsBusy) {
    UNZIPCMDSTRUCT cmd = quietCommand(UZF_COUNT_ITEMS);
    UNZIPVBSTRINGS texts = blankTexts();
    setField(texts.szZIPFile, archive);
    ZINFOSTRUCT info = blankInfo();
    VBSTATUSCONTROLS controls{};

    api::recordSession().status.cancelFlag = true;
    EXPECT_EQ(punzipVB(&cmd, &texts, &info, &controls), UZ_OK);
    EXPECT_FALSE(api::recordSession().status.cancelFlag);

    // As if an operation were running and this call came from one of its pumped messages: the
    // running operation's stop request survives the refused call.
    ASSERT_FALSE(api::recordSession().entry.busyFlag.test_and_set());
    api::recordSession().status.cancelFlag = true;
    cmd.returnCount = -1;
    EXPECT_EQ(punzipVB(&cmd, &texts, &info, &controls), UZ_BUSY);
    EXPECT_TRUE(api::recordSession().status.cancelFlag);
    EXPECT_EQ(cmd.returnCount, -1);
    // Must be released here: SetUp does not clear the busy flag, and later calls in this process
    // would be refused with UZ_BUSY.
    api::recordSession().entry.busyFlag.clear();
    api::recordSession().status.cancelFlag = false;
}

}  // namespace
