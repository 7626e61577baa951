// Every message and question of the library goes through displayMessage.
#pragma once

#include <cstdint>

namespace api {

// Message kinds, the first argument of displayMessage and of the caller's callback.
enum MessageKind : int32_t {
    kKindDiskPrompt = 0,
    kKindDiskOfTotalPrompt = 1,
    kKindOpenError = 2,
    kKindReadError = 3,
    kKindWriteError = 4,
    kKindNonRemovable = 5,
    kKindSameVolume = 6,
    kKindEmpty = 7,
    kKindOverwriteQuestion = 8,
    kKindWrongCodeQuestion = 9,
    kKindInvalidFirstDisk = 10,
    kKindErrorReport = 11,
    kKindWarning = 12,
};

// Shows the message of `kind` (through the caller's callback, else the fallback prompt) and
// returns the answer: 1 to 7, or 0 when nobody could be asked.
int32_t displayMessage(int32_t kind, uint32_t style, int32_t first, int32_t second,
                       const char *text);

}  // namespace api
