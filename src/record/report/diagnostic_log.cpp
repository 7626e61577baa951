// The diagnostic log: the incoming values of a call, its error lines and its outgoing values,
// appended to PARVEL.LOG in the platform's state directory. The file is opened and closed for
// every record; any failure drops the record silently. Pointers are written as numbers only,
// so no path and no decryption code ever reaches the file.
#include "record/report/diagnostic_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/separator.h"
#include "platform/state_dir.h"
#include "record/report/messages.h"
#include "record/report/report_session.h"
#include "record/report/settings.h"

namespace report {
namespace {

constexpr size_t kLineSize = 256;
constexpr const char *kLineEnd = "\r\n";

// The log file: the state directory followed by message 101 with the platform separator.
bool logFilePath(std::string &path) {
    std::string directory;
    if (!platform::logDirectory(directory)) return false;
    const char *name = getMessageText(kTextLogFileName, 0);
    if (name == nullptr) return false;
    std::string file(name);
    for (char &c : file)
        if (c == '\\') c = platform::kSeparator;
    path = directory + file;
    return true;
}

void appendRecord(const std::string &record) {
    std::string path;
    if (!logFilePath(path)) return;
    int handle = platform::openLogForAppend(path);
    if (handle < 0) return;
    platform::writeHandle(handle, record.data(), record.size());
    platform::closeHandle(handle);
}

unsigned long pointerValue(const void *pointer) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename Callback>
unsigned long callbackValue(Callback callback) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(callback));
}

void appendNumberLine(std::string &record, int32_t id, int32_t value) {
    char line[kLineSize];
    const char *format = getMessageText(id, 0);
    if (format == nullptr) return;
    std::snprintf(line, sizeof line, format, static_cast<int>(value));
    record += line;
}

void appendHexLine(std::string &record, int32_t id, unsigned long value) {
    char line[kLineSize];
    const char *format = getMessageText(id, 0);
    if (format == nullptr) return;
    std::snprintf(line, sizeof line, format, value);
    record += line;
}

void appendSubOptionsLine(std::string &record, uint16_t value) {
    char line[kLineSize];
    const char *format = getMessageText(kLogSubOptions, 0);
    if (format == nullptr) return;
    std::snprintf(line, sizeof line, format, static_cast<unsigned int>(value));
    record += line;
}

// The caller's fields that lie within its record: all of them for a full record, those of
// the short record for a short one (the rest read as 0), and never more than the short
// record's for a size that is neither.
UNZIPCMDSTRUCT readableFields(const UNZIPCMDSTRUCT *record) {
    UNZIPCMDSTRUCT fields;
    std::memset(&fields, 0, sizeof fields);
    const size_t size = record->structSize == UNZIPCMDSTRUCT_SIZE_FULL
                            ? static_cast<size_t>(UNZIPCMDSTRUCT_SIZE_FULL)
                            : static_cast<size_t>(UNZIPCMDSTRUCT_SIZE_SHORT);
    std::memcpy(&fields, record, size);
    return fields;
}

}  // namespace

void logIncomingValues(ReportSession &session, const UNZIPCMDSTRUCT *record) {
    if (!session.settings.logEnabled || record == nullptr) return;
    try {
        const UNZIPCMDSTRUCT r = readableFields(record);
        std::string text = kLineEnd;
        const char *heading = getMessageText(kLogIncomingHeading, 0);
        if (heading != nullptr) text += heading;
        appendNumberLine(text, kLogFunction, r.Function);
        appendHexLine(text, kLogZipFile, pointerValue(r.lpszZIPFile));
        appendHexLine(text, kLogItemRecord, pointerValue(r.zInfo));
        appendHexLine(text, kLogFilespec, pointerValue(r.lpszFilespec));
        appendNumberLine(text, kLogIndex, r.index);
        appendHexLine(text, kLogDestination, pointerValue(r.lpszDestination));
        appendNumberLine(text, kLogFreshenFlag, r.freshenFlag);
        appendNumberLine(text, kLogUpdateFlag, r.updateFlag);
        appendNumberLine(text, kLogOverwriteFlag, r.overWriteFlag);
        appendNumberLine(text, kLogQuietFlag, r.quietFlag);
        appendNumberLine(text, kLogTestFlag, r.testFlag);
        appendNumberLine(text, kLogNoDirectoryNamesFlag, r.noDirectoryNamesFlag);
        appendNumberLine(text, kLogRecurseFlag, r.recurseFlag);
        appendNumberLine(text, kLogNoDirectoryItemsFlag, r.noDirectoryItemsFlag);
        appendHexLine(text, kLogMinorStatus, callbackValue(r.lpMinorStatus));
        appendHexLine(text, kLogMinorUserData, static_cast<unsigned long>(r.lpMinorUserData));
        appendHexLine(text, kLogMajorStatus, callbackValue(r.lpMajorStatus));
        appendHexLine(text, kLogMajorUserData, static_cast<unsigned long>(r.lpMajorUserData));
        appendNumberLine(text, kLogIncomingReturnCount, r.returnCount);
        appendHexLine(text, kLogIncomingReturnString, pointerValue(r.lpszReturnString));
        appendNumberLine(text, kLogDecryptFlag, r.decryptFlag);
        appendHexLine(text, kLogDecryptCode, pointerValue(r.lpszDecryptCode));
        appendHexLine(text, kLogMessageDisplay, callbackValue(r.lpMessageDisplay));
        appendHexLine(text, kLogMessageDisplayData,
                      static_cast<unsigned long>(r.lpMessageDisplayData));
        appendSubOptionsLine(text, r.wUnzipSubOptions);
        text += kLineEnd;
        appendRecord(text);
    } catch (...) {
        // A record that cannot be formatted is lost, like one that cannot be written.
    }
}

void logErrorLine(ReportSession &session, const char *line) {
    if (!session.settings.logEnabled) return;
    appendErrorLine(line);
}

void appendErrorLine(const char *line) {
    try {
        std::string text = kLineEnd;
        if (line != nullptr) text += line;
        text += kLineEnd;
        appendRecord(text);
    } catch (...) {
    }
}

void logOutgoingValues(ReportSession &session, int32_t result, const UNZIPCMDSTRUCT *record) {
    if (!session.settings.logEnabled || record == nullptr) return;
    try {
        char line[kLineSize];
        std::string text;
        const char *response = getMessageText(kTitleResponse, 0);
        std::snprintf(line, sizeof line, "%s %d %s \r\n", response != nullptr ? response : "",
                      static_cast<int>(result), resultText(result, 1, &session.resultReason));
        text += line;
        appendNumberLine(text, kLogReturnCount, record->returnCount);
        text += kLineEnd;
        const char *returnString = getMessageText(kLogReturnString, 0);
        std::snprintf(line, sizeof line, "%s %lx \r\n",
                      returnString != nullptr ? returnString : "",
                      pointerValue(record->lpszReturnString));
        text += line;
        appendRecord(text);
    } catch (...) {
    }
}

}  // namespace report
