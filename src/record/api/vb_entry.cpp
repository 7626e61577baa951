// The entry point for Visual Basic callers: blank-padded fixed-width texts become
// zero-terminated strings in place, the record points at them, progress goes to the status
// controls of the caller's form, and punzip does the rest.
#include <cstddef>

#include "punzip.h"
#include "record/api/vb_bridge.h"

namespace api {
namespace {

// Ends the field with a zero in its last byte, so that a field full to its last byte still
// holds a terminated text, then turns the trailing blanks into zeros: from the end towards
// the start, up to the first byte that is not a blank. Inner and leading blanks stay.
template <size_t Width>
void trimField(char (&field)[Width]) {
    static_assert(Width >= 2);
    field[Width - 1] = '\0';
    for (size_t i = Width - 1; i-- > 0;) {
        if (field[i] != ' ') break;
        field[i] = '\0';
    }
}

template <size_t Width>
const char *textOrNull(const char (&field)[Width]) {
    return field[0] == '\0' ? nullptr : field;
}

// The characters, without the terminator, that szReturnString can take.
constexpr int32_t kReturnStringCapacity =
    static_cast<int32_t>(sizeof(UNZIPVBSTRINGS::szReturnString)) - 1;

int32_t callVB(UNZIPCMDSTRUCT *cmd, UNZIPVBSTRINGS *texts, ZINFOSTRUCT *info,
               VBSTATUSCONTROLS *controls) {
    if (cmd == nullptr || texts == nullptr || info == nullptr || controls == nullptr) {
        return UZ_BAD_STRUCTURE;
    }

    // The cancel flag is cleared by punzip once the call has passed the busy test. Clearing
    // it here, before that test, could take back a stop that a running operation was asked
    // for: from a window message that a status report let run, or from another thread.

    trimField(texts->szZIPFile);
    trimField(texts->szFilespec);
    trimField(texts->szDestination);
    trimField(texts->szReturnString);
    trimField(texts->szDecryptCode);
    trimField(info->szDateTime);
    trimField(info->szFileName);

    // Only a record of an accepted size is written to: anything else may be shorter than the
    // fields set below, and punzip refuses it without reading further.
    const bool fullRecord = cmd->structSize == UNZIPCMDSTRUCT_SIZE_FULL;
    if (!fullRecord && cmd->structSize != UNZIPCMDSTRUCT_SIZE_SHORT) return punzip(cmd);

    cmd->zInfo = info;
    cmd->lpszZIPFile = textOrNull(texts->szZIPFile);
    cmd->lpszFilespec = textOrNull(texts->szFilespec);
    cmd->lpszDestination = textOrNull(texts->szDestination);
    cmd->lpszDecryptCode = textOrNull(texts->szDecryptCode);
    cmd->lpszReturnString = texts->szReturnString;

    // The comment is written into szReturnString: never more than it holds.
    if (cmd->Function == UZF_GET_COMMENT) {
        if (cmd->returnCount > kReturnStringCapacity) cmd->returnCount = kReturnStringCapacity;
        if (cmd->returnCount < 0) cmd->returnCount = 0;
    }

    const uint16_t subOptions = fullRecord ? cmd->wUnzipSubOptions : 0;
    if (controls->hMinorStatusWnd != nullptr) {
        cmd->lpMinorStatus =
            (subOptions & UZ_SUBOPTION_MINOR_CANCEL) != 0 ? vbMinorStatusCancel : vbMinorStatus;
        cmd->lpMinorUserData = reinterpret_cast<uintptr_t>(controls);
    }
    if (controls->hMajorStatusWnd != nullptr) {
        cmd->lpMajorStatus = vbMajorStatus;
        cmd->lpMajorUserData = reinterpret_cast<uintptr_t>(controls);
    }

    // Visual Basic callers always get the library's own message boxes.
    if (fullRecord) {
        cmd->lpMessageDisplay = nullptr;
        cmd->lpMessageDisplayData = 0;
    }

    return punzip(cmd);
}

}  // namespace
}  // namespace api

extern "C" PUNZIP_EXPORT int32_t PUNZIP_API punzipVB(UNZIPCMDSTRUCT *cmd, UNZIPVBSTRINGS *texts,
                                                   ZINFOSTRUCT *info,
                                                   VBSTATUSCONTROLS *controls) {
    // punzip lets no exception out; the preparation here throws none.
    return api::callVB(cmd, texts, info, controls);
}
