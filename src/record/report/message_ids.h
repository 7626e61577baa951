// The ids of the message table by name: the titles, the disk prompts, the questions, the status
// and log lines and the extra texts that error reports carry. The texts themselves are in
// messages.cpp; result code c has the text of message c + kResultTextOffset (resultText).
#pragma once

#include <cstdint>

namespace report {

inline constexpr int32_t kResultTextOffset = 15;

enum MessageId : int32_t {
    // Disk prompts and the texts of the error kinds of the message display.
    kTextFirstDiskPrompt = 2,
    kTextDiskPrompt = 3,
    kTextDiskOfTotalPrompt = 4,
    kTextInvalidFirstDisk = 6,
    kTextLastDiskPrompt = 7,
    kTextNonRemovable = 8,
    kTextSameVolume = 9,
    kTextOpenError = 10,
    kTextReadError = 11,
    kTextWriteError = 12,

    // Titles.
    kTitleAlert = 13,
    kTitleWarning = 14,
    kTitleError = 66,
    kTitleResponse = 67,
    kTitleRequest = 69,

    // Questions and status texts.
    kTextOverwrite = 68,
    kTextWrongCode = 70,
    kTextItemOf = 71,
    kTextExtracting = 72,
    kTextTesting = 73,
    kTextOverwriteReadOnly = 128,

    // The diagnostic log: the outgoing values, the heading and one line per field of the
    // incoming record, and the log file's name.
    kLogReturnCount = 74,
    kLogReturnString = 75,
    kLogIncomingHeading = 76,
    kLogFunction = 77,
    kLogZipFile = 78,
    kLogItemRecord = 79,
    kLogFilespec = 80,
    kLogIndex = 81,
    kLogDestination = 82,
    kLogFreshenFlag = 83,
    kLogUpdateFlag = 84,
    kLogOverwriteFlag = 85,
    kLogQuietFlag = 86,
    kLogTestFlag = 87,
    kLogNoDirectoryNamesFlag = 88,
    kLogRecurseFlag = 89,
    kLogNoDirectoryItemsFlag = 90,
    kLogMinorStatus = 91,
    kLogMinorUserData = 92,
    kLogMajorStatus = 93,
    kLogMajorUserData = 94,
    kLogIncomingReturnCount = 95,
    kLogIncomingReturnString = 96,
    kLogDecryptFlag = 97,
    kLogDecryptCode = 98,
    kLogMessageDisplay = 99,
    kLogMessageDisplayData = 100,
    kLogSubOptions = 127,
    kTextLogFileName = 101,

    // Extra texts of the error reports.
    kTextNoValidZip = 102,
    kTextProblemReading = 103,
    kTextNameOrSpecMissing = 104,
    kTextNameOrSpecEmpty = 105,
    kTextNoCommandStructure = 106,
    kTextNoMoreItems = 107,
    kTextProblemOpening = 108,
    kTextNeedDestination = 109,
    kTextDestinationIncomplete = 110,
    kTextDestinationNotAbsolute = 111,
    kTextNoLocalMemory = 112,
    kTextNoArchiveName = 113,
    kTextStructureProblem = 114,
    kTextIndexOutOfRange = 115,
    kTextReentry = 116,
    kTextBadSize = 117,
    kTextFreshenAndUpdate = 118,
    kTextBadDecryptCode = 119,
    kTextNoDestination = 120,
    kTextUnknownFunction = 121,
    kTextNoItemList = 122,
    kTextIndexTooHigh = 123,
    kTextProblemExtracting = 124,
    kTextNoMatch = 125,
    kTextSelfOverwrite = 126,
};

}  // namespace report
