// The message table, its three slots, and the two line forms of the error report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api_fixture.h"
#include "punzip.h"
#include "record/api/entry.h"
#include "record/report/messages.h"
#include "record/report/settings.h"
#include "support/test_support.h"

using api_test::ApiTest;
using test_support::MessageRecorder;

namespace {

std::string text(int32_t id) {
    const char *t = report::getMessageText(id, 0);
    return t != nullptr ? std::string(t) : std::string("<none>");
}

// Id 0 is the closing entry: it gives an empty string, not null, so a caller cannot take it for a
// missing id. Id 1 has no entry, which leaves a gap before the first real text at 2.
TEST(MessageTable, HoldsIdsTwoTo128AndTheClosingEntryOnly) {
    for (int32_t id = 2; id <= 128; ++id) {
        const char *t = report::getMessageText(id, 0);
        // An ASSERT, because the strlen calls below must not be given null.
        ASSERT_NE(t, nullptr) << id;
        EXPECT_GT(std::strlen(t), 0u) << id;
        // With its terminator, a text of 255 characters just fills a 256-byte buffer.
        EXPECT_LE(std::strlen(t), 255u) << id;
    }
    // The gap at 1, the first id past the table, a negative one and both ends of the int32_t range
    // all have to give null.
    for (int32_t id : {1, 129, -1, 1000, INT32_MIN, INT32_MAX})
        EXPECT_EQ(report::getMessageText(id, 0), nullptr) << id;
    ASSERT_NE(report::getMessageText(0, 0), nullptr);
    EXPECT_STREQ(report::getMessageText(0, 0), "");
}

// Checks the set from both sides: every listed id is a placeholder, and the count over 2 to 128
// shows that no unlisted one is. Giving one of these ids a real text means changing both the list
// and the count of 30.
TEST(MessageTable, PlaceholdersStandWhereNoTextIsGiven) {
    const int32_t placeholders[] = {15, 16, 21, 22, 23, 25, 27, 28, 29, 30, 31, 32, 33,
                                    34, 35, 36, 37, 38, 39, 42, 45, 46, 47, 48, 49, 50,
                                    51, 52, 53, 58};
    for (int32_t id : placeholders) EXPECT_EQ(text(id), "-") << id;
    int count = 0;
    // The comparison yields a bool, so each placeholder adds 1 and any other text adds 0.
    for (int32_t id = 2; id <= 128; ++id) count += text(id) == "-";
    EXPECT_EQ(count, 30) << "no other entry is a placeholder";
}

// The text of result code c is message c + 15.
TEST(MessageTable, ResultCodeTexts) {
    // For example, UZ_OK is 0 and lands on message 15, a placeholder, while UZ_READ_FAILED is 51
    // and lands on message 66, which is the error title and not a text written for that code.
    const std::pair<int32_t, const char *> codes[] = {
        {UZ_OK, "-"},
        {UZ_UNEXPECTED_END, "Unexpected end of zip file"},
        {UZ_BAD_STRUCTURE, "Zip file structure invalid"},
        {UZ_NO_MEMORY, "Out of memory"},
        {UZ_NO_MEMORY2, "Out of memory"},
        {UZ_FILE_NOT_FOUND, "File not found"},
        {UZ_NO_FILES, "No files to test, extract, etc."},
        {UZ_SAME_VOLUME, "-"},
        {UZ_BAD_INDEX, "Index out of bounds"},
        {26, "Multi-disk archive, not supported"},
        {UZ_CREATE_FAILED, "Error creating output file"},
        {UZ_OPEN_FAILED, "Error opening archive"},
        {UZ_BAD_CRC, "Bad CRC"},
        {UZ_APP_CANCELLED, "Application cancelled operation"},
        {UZ_SKIPPED_ENCRYPTED, "File skipped, encrypted"},
        {UZ_UNKNOWN_METHOD, "File skipped, unknown compression method"},
        {UZ_BAD_KEY, "Bad or missing decryption key"},
        {UZ_BUSY, "Busy, can't re-enter now"},
        {UZ_VOLUME_ID_ITEM, "Can't extract a Volume ID item"},
        {UZ_SYNTAX_ERROR, "Command syntax error"},
        {UZ_USER_CANCELLED, "User cancelled this operation"},
        {UZ_USER_SKIPPED, "User skipped this operation"},
        {UZ_DISK_FULL, "Disk full"},
        {UZ_READ_FAILED, "Parvel UnZIP Error:"},
    };
    for (const auto &[code, expected] : codes) EXPECT_EQ(text(code + 15), expected) << code;
}

// Texts whose exact bytes matter: blanks before line ends, doubled blanks, escapes.
TEST(MessageTable, TextsKeepTheirExactBytes) {
    EXPECT_EQ(text(2), "Please insert the first disk of the Multi-Volume set. \nPress OK when "
                       "ready or Cancel to abort.\n");
    EXPECT_EQ(text(3), "Please insert Disk Volume %d.  \nPress OK when ready or Cancel to abort.");
    EXPECT_EQ(text(4),
              "Please insert Disk Volume %d of %d. \nPress OK when ready or Cancel to abort.");
    // Unlike message 2, this disk request has no line end after its last sentence.
    EXPECT_EQ(text(7), "Please insert the last disk of the Multi-Volume set. \nPress OK when "
                       "ready or Cancel to abort.");
    EXPECT_EQ(text(13), "Parvel UnZIP Alert");
    EXPECT_EQ(text(14), "Parvel UnZIP Warning");
    EXPECT_EQ(text(66), "Parvel UnZIP Error:");
    EXPECT_EQ(text(69), "Parvel UnZIP Request:");
    EXPECT_EQ(text(70), "%s is encrypted, and you have not provided the correct code. Go to "
                        "next item (if any)?");
    EXPECT_EQ(text(76), "--- UNZIP Command, Incoming Values ---\r\n");
    EXPECT_EQ(text(77), "Function: %d \r\n");
    EXPECT_EQ(text(100), "lpMessageDisplayData: %#08lx \r\n");
    // The escape stands for a single backslash, so the text is 11 characters long.
    EXPECT_EQ(text(101), "\\PARVEL.LOG");
    EXPECT_EQ(text(126), "You are trying to unzip from this ZIP file on top of itself, which is "
                         "not permitted. \nSkipping this item...");
    // The blank before the line end and the line end itself count as one character each; losing
    // either would give 106.
    EXPECT_EQ(text(126).size(), 107u);
    EXPECT_EQ(text(127), "wUnzipSubOptions: %#04x \r\n");
    EXPECT_EQ(text(128), "%s exists and is Read Only, do you want to overwrite it?");
    // The field lines of the incoming-values record, in order.
    const char *fields[] = {"Function: %d",          "lpszZIPFile: %#08lx",
                            "zInfo: %#08lx",         "lpszFilespec: %#08lx",
                            "index: %d",             "lpszDestination: %#08lx",
                            "freshenFlag: %d",       "updateFlag: %d",
                            "overWriteFlag: %d",     "quietFlag: %d",
                            "testFlag: %d",          "noDirectoryNamesFlag: %d",
                            "recurseFlag: %d",       "noDirectoryItemsFlag: %d",
                            "lpMinorStatus: %#08lx", "lpMinorUserData: %#08lx",
                            "lpMajorStatus: %#08lx", "lpMajorUserData: %#08lx",
                            "returnCount: %d",       "lpszReturnString: %#08lx",
                            "decryptFlag: %d",       "lpszDecryptCode: %#08lx",
                            "lpMessageDisplay: %#08lx", "lpMessageDisplayData: %#08lx"};
    // The 24 fields fill ids 77 to 100 without a gap: i = 0 checks "Function" at 77 and i = 23
    // checks "lpMessageDisplayData" at 100. Each line ends in a blank before its CR LF.
    for (int32_t i = 0; i < 24; ++i) EXPECT_EQ(text(77 + i), std::string(fields[i]) + " \r\n");
}

// A returned pointer leads into its slot's buffer, so it stays the same while the text behind it
// changes with the next successful lookup in that slot. EXPECT_EQ on two such pointers compares
// addresses; EXPECT_STREQ compares the texts.
TEST(MessageSlots, ThreeSlotsEachHoldingTheirLastLookup) {
    const char *first = report::getMessageText(13, 0);
    const char *second = report::getMessageText(14, 0);
    EXPECT_EQ(first, second) << "one slot, one buffer";
    EXPECT_STREQ(first, "Parvel UnZIP Warning") << "the earlier text was replaced";

    // Lookups in different slots stay readable side by side, which is how more than one text can
    // be in use at a time.
    const char *a = report::getMessageText(10, 0);
    const char *b = report::getMessageText(11, 1);
    const char *c = report::getMessageText(12, 2);
    EXPECT_STREQ(a, "ZIP File open error!");
    EXPECT_STREQ(b, "ZIP File read error!");
    EXPECT_STREQ(c, "ZIP File write error!");
    // Slot numbers out of range are clamped.
    EXPECT_EQ(report::getMessageText(66, -4), a);
    // Slot 9 is clamped to 2 and slot -4 to 0, so a and c now both read message 66, while b in
    // slot 1 keeps its text.
    EXPECT_EQ(report::getMessageText(66, 9), c);
    EXPECT_STREQ(b, "ZIP File read error!");
    // A failed lookup leaves the slot as it was.
    EXPECT_EQ(report::getMessageText(129, 1), nullptr);
    // The buffer still holds message 11 after the failed lookup, so only the returned null tells a
    // caller that nothing was found.
    EXPECT_STREQ(b, "ZIP File read error!");
}

// Puts the recorder straight into the session's settings, so reportError can be called on its own
// without a punzip command around it.
class ReportError : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // Reports use style 0, the OK button set, which accepts only this answer; any other would
        // send the message on to the terminal prompt.
        recorder.defaultAnswer = UZ_ID_OK;
        api::recordSession().settings.messageDisplay = &MessageRecorder::callback;
        api::recordSession().settings.messageDisplayData = reinterpret_cast<uintptr_t>(&recorder);
    }
    MessageRecorder recorder;
};

// A line is the title, the text of message code + 15, a blank, the extra text in parentheses if
// there is one, and a line end. Code 39 takes message 54, "Bad CRC". A null and an empty extra
// give the same line, and the blank before the line end remains.
TEST_F(ReportError, LineFormsWithAndWithoutExtraText) {
    struct Case {
        int32_t code;
        const char *extra;
        const char *line;
    };
    const Case cases[] = {
        {47, "ZIP filename not provided",
         "Parvel UnZIP Error: Command syntax error (ZIP filename not provided)\n"},
        {39, nullptr, "Parvel UnZIP Error: Bad CRC \n"},
        {39, "", "Parvel UnZIP Error: Bad CRC \n"},
        {3, "UNZIPCMDSTRUCT Size is incorrect.",
         "Parvel UnZIP Error: Zip file structure invalid (UNZIPCMDSTRUCT Size is incorrect.)\n"},
    };
    for (const Case &c : cases) {
        recorder.calls.clear();
        report::reportError(api::recordSession(), c.code, c.extra, 0);
        // Stops here if nothing was recorded, since calls[0] would then be out of range.
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].kind, 11);
        EXPECT_EQ(recorder.calls[0].style, 0u);
        EXPECT_EQ(recorder.calls[0].first, c.code);
        EXPECT_EQ(recorder.calls[0].second, 0);
        EXPECT_EQ(recorder.calls[0].title, "Parvel UnZIP Error:");
        EXPECT_EQ(recorder.calls[0].text, c.line);
    }
}

// Code 51 has no text of its own in the table: its text is message 66, the error title, so its
// report line repeats the title (in the log), and the display shows the title with an empty
// message text, although the report passes its line.
TEST_F(ReportError, CodeWithoutTextOfItsOwnRepeatsTheTitleAndShowsNoText) {
    // Declared before the log so that it is destroyed after it: the log object uses this
    // directory's path.
    test_support::ScratchDir dir;
    api_test::ScopedLogFile log(dir.path());
    // Without this flag a report leaves no log file at all.
    api::recordSession().settings.logEnabled = true;
    report::reportError(api::recordSession(), UZ_READ_FAILED, nullptr, 0);
    report::reportError(api::recordSession(), UZ_READ_FAILED, "Problem extracting file(s)", 0);
    ASSERT_EQ(recorder.calls.size(), 2u);
    for (const test_support::MessageCall &call : recorder.calls) {
        EXPECT_EQ(call.kind, 11);
        EXPECT_EQ(call.first, UZ_READ_FAILED);
        EXPECT_EQ(call.title, "Parvel UnZIP Error:");
        EXPECT_EQ(call.text, "");
    }
    // The log frames each report with CR LF before and after, and the line keeps its own "\n",
    // hence "\n\r\n" at the end. The first report has no extra text and so ends in a blank.
    EXPECT_EQ(log.text(), "\r\nParvel UnZIP Error: Parvel UnZIP Error: \n\r\n"
                          "\r\nParvel UnZIP Error: Parvel UnZIP Error: (Problem extracting file(s))\n\r\n");
}

// A last argument of 1 keeps the report from the display callback. Whether it is logged depends on
// logEnabled alone, so the same call is made with the flag off and then on.
TEST_F(ReportError, QuietReportsGoOnlyToTheLog) {
    test_support::ScratchDir dir;
    api_test::ScopedLogFile log(dir.path());
    report::reportError(api::recordSession(), 47, "Unknown function requested", 1);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(log.exists()) << "no trace at all";

    api::recordSession().settings.logEnabled = true;
    report::reportError(api::recordSession(), 47, "Unknown function requested", 1);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(log.text(),
              "\r\nParvel UnZIP Error: Command syntax error (Unknown function requested)\n\r\n");
}

// An extra text too long for the line is cut, never written past the line's buffer.
TEST_F(ReportError, OverlongExtraTextIsCut) {
    const std::string extra(600, 'x');
    report::reportError(api::recordSession(), 47, extra.c_str(), 0);
    ASSERT_EQ(recorder.calls.size(), 1u);
    // The title, the code's text and the opening parenthesis take 42 characters, which leaves 213
    // of the 255 for what follows, far fewer than the 600 given.
    EXPECT_EQ(recorder.calls[0].text.size(), 255u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(recorder.calls[0].text.rfind("Parvel UnZIP Error: Command syntax error (x", 0), 0u);
}

}  // namespace
