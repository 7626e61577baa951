// displayMessage: composes the title and text of a message kind, hands them to the running
// call's message-display callback and falls back to the platform's message box (the terminal
// prompt) when there is no callback or its answer fits none of the style's buttons.
// sendMessageTo composes the same message for a callback given to it, and asks nobody else.
#include "record/report/message_display.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/prompt.h"
#include "record/report/messages.h"
#include "record/report/report_session.h"
#include "record/report/settings.h"

namespace report {
namespace {

constexpr size_t kBufferSize = 256;
constexpr uint32_t kTaskModal = 0x2000;
// The bits of a style that name its button set.
constexpr uint32_t kButtonsMask = 15u;

// Result codes whose error-report line is shown as the message text: every code the library
// produces but 51, whose text is the error title itself: its display shows the title with an
// empty text (the log still gets its line).
bool reportLineShown(int32_t code) {
    switch (code) {
    case UZ_OK: case UZ_UNEXPECTED_END: case UZ_BAD_STRUCTURE: case UZ_NO_MEMORY:
    case UZ_NO_MEMORY2: case UZ_FILE_NOT_FOUND: case UZ_NO_FILES: case UZ_SAME_VOLUME:
    case UZ_BAD_INDEX: case UZ_CREATE_FAILED: case UZ_OPEN_FAILED: case UZ_BAD_CRC:
    case UZ_APP_CANCELLED: case UZ_SKIPPED_ENCRYPTED: case UZ_UNKNOWN_METHOD: case UZ_BAD_KEY:
    case UZ_BUSY: case UZ_VOLUME_ID_ITEM: case UZ_SYNTAX_ERROR: case UZ_USER_CANCELLED:
    case UZ_USER_SKIPPED: case UZ_DISK_FULL:
        return true;
    default:
        return false;
    }
}

// Whether `answer` names a button of the style's button set.
bool answerFitsStyle(int32_t answer, uint32_t style) {
    const uint32_t buttons = style & kButtonsMask;
    switch (answer) {
    case UZ_ID_OK: return buttons == UZ_MB_OK || buttons == UZ_MB_OKCANCEL;
    case UZ_ID_CANCEL:
        return buttons == UZ_MB_OKCANCEL || buttons == UZ_MB_YESNOCANCEL ||
               buttons == UZ_MB_RETRYCANCEL;
    case UZ_ID_ABORT: case UZ_ID_IGNORE: return buttons == UZ_MB_ABORTRETRYIGNORE;
    case UZ_ID_RETRY: return buttons == UZ_MB_ABORTRETRYIGNORE || buttons == UZ_MB_RETRYCANCEL;
    case UZ_ID_YES: case UZ_ID_NO: return buttons == UZ_MB_YESNOCANCEL || buttons == UZ_MB_YESNO;
    default: return false;
    }
}

void copyMessage(char *buffer, int32_t id) {
    const char *text = getMessageText(id, 0);
    std::snprintf(buffer, kBufferSize, "%s", text != nullptr ? text : "");
}

void formatMessage(char *buffer, int32_t id, int32_t first) {
    const char *format = getMessageText(id, 0);
    if (format == nullptr) { buffer[0] = '\0'; return; }
    std::snprintf(buffer, kBufferSize, format, static_cast<int>(first));
}

void formatMessage(char *buffer, int32_t id, int32_t first, int32_t second) {
    const char *format = getMessageText(id, 0);
    if (format == nullptr) { buffer[0] = '\0'; return; }
    std::snprintf(buffer, kBufferSize, format, static_cast<int>(first), static_cast<int>(second));
}

int32_t showMessageBox(const char *text, const char *title, uint32_t style) {
    int32_t answer = platform::askOnTerminal(title, text, style | kTaskModal);
    return (answer >= UZ_ID_OK && answer <= UZ_ID_NO) ? answer : 0;
}

// The title and the message text of one message, composed by its kind.
struct ComposedMessage {
    char title[kBufferSize];
    char composed[kBufferSize];
    // A given text is passed on whole: cutting an overwrite question's path short could
    // name another file. Only when no memory is left for a copy is it cut to the buffer.
    std::string given;
    bool useGiven = false;
    const char *text() const { return useGiven ? given.c_str() : composed; }
};

void compose(ComposedMessage &m, int32_t kind, int32_t first, int32_t second, const char *text) {
    m.composed[0] = '\0';
    copyMessage(m.title, kTitleAlert);
    auto takeGiven = [&] {
        const char *source = text != nullptr ? text : "";
        if (std::strlen(source) < kBufferSize) {
            std::snprintf(m.composed, kBufferSize, "%s", source);
            return;
        }
        try {
            m.given.assign(source);
            m.useGiven = true;
        } catch (const std::bad_alloc &) {
            std::snprintf(m.composed, kBufferSize, "%s", source);
        }
    };

    auto takeError = [&](MessageId id) {
        copyMessage(m.title, kTitleError);
        copyMessage(m.composed, id);
    };

    switch (kind) {
    case kKindDiskPrompt:
        copyMessage(m.title, kTitleRequest);
        if (first == -1)
            copyMessage(m.composed, kTextFirstDiskPrompt);
        else if (second == -1)
            copyMessage(m.composed, kTextLastDiskPrompt);
        else
            formatMessage(m.composed, kTextDiskPrompt, first);
        break;
    case kKindDiskOfTotalPrompt:
        copyMessage(m.title, kTitleRequest);
        formatMessage(m.composed, kTextDiskOfTotalPrompt, first, second);
        break;
    case kKindOpenError: takeError(kTextOpenError); break;
    case kKindReadError: takeError(kTextReadError); break;
    case kKindWriteError: takeError(kTextWriteError); break;
    case kKindNonRemovable: takeError(kTextNonRemovable); break;
    case kKindSameVolume: takeError(kTextSameVolume); break;
    case kKindEmpty: copyMessage(m.title, kTitleError); break;
    case kKindOverwriteQuestion: copyMessage(m.title, kTitleWarning); takeGiven(); break;
    case kKindWrongCodeQuestion: copyMessage(m.title, kTitleError); takeGiven(); break;
    case kKindInvalidFirstDisk:
        copyMessage(m.title, kTitleAlert);
        copyMessage(m.composed, kTextInvalidFirstDisk);
        break;
    case kKindErrorReport:
        copyMessage(m.title, kTitleError);
        if (reportLineShown(first)) takeGiven();
        break;
    case kKindWarning: copyMessage(m.title, kTitleWarning); takeGiven(); break;
    default: copyMessage(m.title, kTitleError); break;
    }
}

}  // namespace

int32_t displayMessage(ReportSession &session, int32_t kind, uint32_t style, int32_t first,
                       int32_t second, const char *text) {
    ComposedMessage m;
    compose(m, kind, first, second, text);
    UnzipMessageCallback callback = session.settings.messageDisplay;
    if (callback == nullptr) return showMessageBox(m.text(), m.title, style);
    int32_t answer = callback(kind, style, first, second, m.text(), m.title,
                              session.settings.messageDisplayData);
    if (answerFitsStyle(answer, style)) return answer;
    return showMessageBox(m.text(), m.title, style);
}

int32_t sendMessageTo(UnzipMessageCallback callback, uintptr_t userData, int32_t kind,
                      uint32_t style, int32_t first, int32_t second, const char *text) {
    if (callback == nullptr) return 0;
    ComposedMessage m;
    compose(m, kind, first, second, text);
    const int32_t answer = callback(kind, style, first, second, m.text(), m.title, userData);
    return answerFitsStyle(answer, style) ? answer : 0;
}

}  // namespace report
