// The message table, its lookup into three text slots, and the error report, under the
// running call's settings or under a target of its own.
#include "record/report/messages.h"

#include <cstdio>
#include <cstring>

#include "record/report/diagnostic_log.h"
#include "record/report/message_display.h"
#include "record/report/report_session.h"

namespace report {
namespace {

struct MessageEntry {
    int32_t id;
    const char *text;
};

// Ids 2 to 128 in ascending order, then the closing entry. The text of result code c is
// message c + kResultTextOffset; "-" marks ids without a text of their own.
constexpr MessageEntry kMessages[] = {
    {2, "Please insert the first disk of the Multi-Volume set. \nPress OK when ready or Cancel "
        "to abort.\n"},
    {3, "Please insert Disk Volume %d.  \nPress OK when ready or Cancel to abort."},
    {4, "Please insert Disk Volume %d of %d. \nPress OK when ready or Cancel to abort."},
    {5, "Volume could not be Wiped or Formatted."},
    {6, "Invalid First Disk; Try again."},
    {7, "Please insert the last disk of the Multi-Volume set. \nPress OK when ready or Cancel to "
        "abort."},
    {8, "Target Media is NON-Removable and can not be used for a Multi-Volume operation."},
    {9, "The same disk volume can not be used as both the source and destination"},
    {10, "ZIP File open error!"},
    {11, "ZIP File read error!"},
    {12, "ZIP File write error!"},
    {13, "Parvel UnZIP Alert"},
    {14, "Parvel UnZIP Warning"},
    {15, "-"},
    {16, "-"},
    {17, "Unexpected end of zip file"},
    {18, "Zip file structure invalid"},
    {19, "Out of memory"},
    {20, "Out of memory"},
    {21, "-"},
    {22, "-"},
    {23, "-"},
    {24, "File not found"},
    {25, "-"},
    {26, "No files to test, extract, etc."},
    {27, "-"},
    {28, "-"},
    {29, "-"},
    {30, "-"},
    {31, "-"},
    {32, "-"},
    {33, "-"},
    {34, "-"},
    {35, "-"},
    {36, "-"},
    {37, "-"},
    {38, "-"},
    {39, "-"},
    {40, "Index out of bounds"},
    {41, "Multi-disk archive, not supported"},
    {42, "-"},
    {43, "Error creating output file"},
    {44, "Error opening archive"},
    {45, "-"},
    {46, "-"},
    {47, "-"},
    {48, "-"},
    {49, "-"},
    {50, "-"},
    {51, "-"},
    {52, "-"},
    {53, "-"},
    {54, "Bad CRC"},
    {55, "Application cancelled operation"},
    {56, "File skipped, encrypted"},
    {57, "File skipped, unknown compression method"},
    {58, "-"},
    {59, "Bad or missing decryption key"},
    {60, "Busy, can't re-enter now"},
    {61, "Can't extract a Volume ID item"},
    {62, "Command syntax error"},
    {63, "User cancelled this operation"},
    {64, "User skipped this operation"},
    {65, "Disk full"},
    {66, "Parvel UnZIP Error:"},
    {67, "Parvel UnZIP Response:"},
    {68, "%s exists, do you want to overwrite it?"},
    {69, "Parvel UnZIP Request:"},
    {70, "%s is encrypted, and you have not provided the correct code. Go to next item (if "
         "any)?"},
    {71, "Item %d of %d"},
    {72, "Extracting: %s"},
    {73, "Testing: %s"},
    {74, "returnCount: %d"},
    {75, "lpszReturnString:"},
    {76, "--- UNZIP Command, Incoming Values ---\r\n"},
    {77, "Function: %d \r\n"},
    {78, "lpszZIPFile: %#08lx \r\n"},
    {79, "zInfo: %#08lx \r\n"},
    {80, "lpszFilespec: %#08lx \r\n"},
    {81, "index: %d \r\n"},
    {82, "lpszDestination: %#08lx \r\n"},
    {83, "freshenFlag: %d \r\n"},
    {84, "updateFlag: %d \r\n"},
    {85, "overWriteFlag: %d \r\n"},
    {86, "quietFlag: %d \r\n"},
    {87, "testFlag: %d \r\n"},
    {88, "noDirectoryNamesFlag: %d \r\n"},
    {89, "recurseFlag: %d \r\n"},
    {90, "noDirectoryItemsFlag: %d \r\n"},
    {91, "lpMinorStatus: %#08lx \r\n"},
    {92, "lpMinorUserData: %#08lx \r\n"},
    {93, "lpMajorStatus: %#08lx \r\n"},
    {94, "lpMajorUserData: %#08lx \r\n"},
    {95, "returnCount: %d \r\n"},
    {96, "lpszReturnString: %#08lx \r\n"},
    {97, "decryptFlag: %d \r\n"},
    {98, "lpszDecryptCode: %#08lx \r\n"},
    {99, "lpMessageDisplay: %#08lx \r\n"},
    {100, "lpMessageDisplayData: %#08lx \r\n"},
    {101, "\\PARVEL.LOG"},
    {102, "No valid ZIP file indicated"},
    {103, "Problem reading ZIP file"},
    {104, "ZIP filename or filespec not provided"},
    {105, "ZIP filename or filespec empty"},
    {106, "UNZIP command structure not provided"},
    {107, "No more items found"},
    {108, "Problem opening ZIP file"},
    {109, "Need destination path when updating or freshening"},
    {110, "Destination path not complete"},
    {111, "Destination path must include drive letter"},
    {112, "Error allocating memory from local heap"},
    {113, "ZIP filename not provided"},
    {114, "Can't understand ZIP file, structure problem"},
    {115, "Specified index is out of range"},
    {116, "Re-entry not permitted"},
    {117, "UNZIPCMDSTRUCT Size is incorrect."},
    {118, "Can't freshen and update at the same time"},
    {119, "Decryption key not provided, or too long"},
    {120, "Destination path not provided"},
    {121, "Unknown function requested"},
    {122, "Item list not provided"},
    {123, "Index is too high"},
    {124, "Problem extracting file(s)"},
    {125, "No items match filespec"},
    {126, "You are trying to unzip from this ZIP file on top of itself, which is not permitted. "
          "\nSkipping this item..."},
    {127, "wUnzipSubOptions: %#04x \r\n"},
    {128, "%s exists and is Read Only, do you want to overwrite it?"},
    {0, ""},
};

static_assert(sizeof kMessages / sizeof kMessages[0] == 128, "ids 2 to 128 and the closing entry");

constexpr bool idsAscendFromTwo() {
    for (int32_t i = 0; i < 127; ++i)
        if (kMessages[i].id != i + 2) return false;
    return kMessages[127].id == 0;
}
static_assert(idsAscendFromTwo(), "the table lists ids 2 to 128 in order");

// The slots belong to the thread that runs the operation: the library uses them only on the
// thread of the call (and of its callbacks), and a call refused by the busy flag on another
// thread must not overwrite the texts of the running one.
thread_local char messageSlots[kMessageSlotCount][kMessageSlotSize];

}  // namespace

void setResultReason(ReportSession &session, int32_t code, const char *reason) {
    session.resultReason.code = code;
    session.resultReason.text = reason;
}

const char *getMessageText(int32_t id, int32_t slot) {
    if (slot < 0) slot = 0;
    if (slot > kMessageSlotCount - 1) slot = kMessageSlotCount - 1;
    for (const MessageEntry &entry : kMessages) {
        if (entry.id == id) {
            char *buffer = messageSlots[slot];
            std::strncpy(buffer, entry.text, kMessageSlotSize - 1);
            buffer[kMessageSlotSize - 1] = '\0';
            return buffer;
        }
        if (entry.id == 0) break;
    }
    return nullptr;
}

const char *resultText(int32_t code, int32_t slot, const ResultReason *reason) {
    // Code 51 (the first read of a member's data gave nothing) has no entry of its own: code
    // + 15 is message 66, the error title, which its report line therefore repeats.
    if (reason != nullptr && reason->text != nullptr && reason->code == code) return reason->text;
    // Codes far outside the table have no text; keep the sum from overflowing.
    const char *text = (code >= -kResultTextOffset && code <= 1000)
                           ? getMessageText(code + kResultTextOffset, slot)
                           : nullptr;
    return text != nullptr ? text : "";
}

namespace {

// The error report's line. Every line the library forms fits in 256 bytes; a longer one is
// cut, never written past the buffer.
// `reason` is the running call's result reason; none for a report outside the call.
void formatReportLine(char (&line)[kMessageSlotSize], int32_t code, const char *extraText,
                      const ResultReason *reason) {
    const char *title = getMessageText(kTitleError, 0);
    const char *codeText = resultText(code, 1, reason);
    int formed;
    if (extraText != nullptr && extraText[0] != '\0')
        formed = std::snprintf(line, sizeof line, "%s %s (%s)\n", title, codeText, extraText);
    else
        formed = std::snprintf(line, sizeof line, "%s %s \n", title, codeText);
    if (formed < 0) line[0] = '\0';
}

}  // namespace

void reportError(ReportSession &session, int32_t code, MessageId textId, int32_t quiet) {
    reportError(session, code, getMessageText(textId, kExtraTextSlot), quiet);
}

void reportError(ReportSession &session, int32_t code, const char *extraText, int32_t quiet) {
    char line[kMessageSlotSize];
    formatReportLine(line, code, extraText, &session.resultReason);
    logErrorLine(session, line);
    if (quiet == 0) displayMessage(session, kKindErrorReport, 0, code, 0, line);
}

void reportErrorTo(const ReportTarget &target, int32_t code, const char *extraText) {
    char line[kMessageSlotSize];
    formatReportLine(line, code, extraText, nullptr);
    if (target.log) appendErrorLine(line);
    if (!target.quiet)
        sendMessageTo(target.callback, target.userData, kKindErrorReport, 0, code, 0, line);
}

}  // namespace report
