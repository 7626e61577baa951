// The diagnostic log: the incoming values of a call, its error lines and its outgoing values,
// appended to PARVEL.LOG in the platform's state directory. The file is opened and closed for
// every record; any failure drops the record silently. Pointers are written as numbers only,
// so no path and no decryption code ever reaches the file.
#include "api/diagnostic_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "api/entry.h"
#include "api/messages.h"
#include "platform/files.h"
#include "platform/separator.h"
#include "platform/state_dir.h"

namespace api {
namespace {

constexpr size_t kLineSize = 256;
constexpr const char *kLineEnd = "\r\n";

// The log file: the state directory followed by message 101 with the platform separator.
bool logFilePath(std::string &path) {
    std::string directory;
    if (!platform::logDirectory(directory)) return false;
    const char *name = getMessageText(101, 0);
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
    const char *format = getMessageText(127, 0);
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

void logIncomingValues(const UNZIPCMDSTRUCT *record) {
    if (!entry.logEnabled || record == nullptr) return;
    try {
        const UNZIPCMDSTRUCT r = readableFields(record);
        std::string text = kLineEnd;
        const char *heading = getMessageText(76, 0);
        if (heading != nullptr) text += heading;
        appendNumberLine(text, 77, r.Function);
        appendHexLine(text, 78, pointerValue(r.lpszZIPFile));
        appendHexLine(text, 79, pointerValue(r.zInfo));
        appendHexLine(text, 80, pointerValue(r.lpszFilespec));
        appendNumberLine(text, 81, r.index);
        appendHexLine(text, 82, pointerValue(r.lpszDestination));
        appendNumberLine(text, 83, r.freshenFlag);
        appendNumberLine(text, 84, r.updateFlag);
        appendNumberLine(text, 85, r.overWriteFlag);
        appendNumberLine(text, 86, r.quietFlag);
        appendNumberLine(text, 87, r.testFlag);
        appendNumberLine(text, 88, r.noDirectoryNamesFlag);
        appendNumberLine(text, 89, r.recurseFlag);
        appendNumberLine(text, 90, r.noDirectoryItemsFlag);
        appendHexLine(text, 91, callbackValue(r.lpMinorStatus));
        appendHexLine(text, 92, static_cast<unsigned long>(r.lpMinorUserData));
        appendHexLine(text, 93, callbackValue(r.lpMajorStatus));
        appendHexLine(text, 94, static_cast<unsigned long>(r.lpMajorUserData));
        appendNumberLine(text, 95, r.returnCount);
        appendHexLine(text, 96, pointerValue(r.lpszReturnString));
        appendNumberLine(text, 97, r.decryptFlag);
        appendHexLine(text, 98, pointerValue(r.lpszDecryptCode));
        appendHexLine(text, 99, callbackValue(r.lpMessageDisplay));
        appendHexLine(text, 100, static_cast<unsigned long>(r.lpMessageDisplayData));
        appendSubOptionsLine(text, r.wUnzipSubOptions);
        text += kLineEnd;
        appendRecord(text);
    } catch (...) {
        // A record that cannot be formatted is lost, like one that cannot be written.
    }
}

void logErrorLine(const char *line) {
    if (!entry.logEnabled) return;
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

void logOutgoingValues(int32_t result, const UNZIPCMDSTRUCT *record) {
    if (!entry.logEnabled || record == nullptr) return;
    try {
        char line[kLineSize];
        std::string text;
        const char *response = getMessageText(67, 0);
        std::snprintf(line, sizeof line, "%s %d %s \r\n", response != nullptr ? response : "",
                      static_cast<int>(result), resultText(result, 1));
        text += line;
        appendNumberLine(text, 74, record->returnCount);
        text += kLineEnd;
        const char *returnString = getMessageText(75, 0);
        std::snprintf(line, sizeof line, "%s %lx \r\n",
                      returnString != nullptr ? returnString : "",
                      pointerValue(record->lpszReturnString));
        text += line;
        appendRecord(text);
    } catch (...) {
    }
}

}  // namespace api
