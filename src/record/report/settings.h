// The running call's settings: its interface level, the two sub-options, the diagnostic log
// flag and the message-display callback, which the reporting services follow (and output files
// the read-only retry). The entry point writes them at the start of every call; every other
// layer only reads them.
#pragma once

#include <cstdint>

#include "punzip.h"

namespace report {

// The interface level of a call: 100 for a short command record, 200 for a full one.
inline constexpr int32_t kInterfaceLevelShort = 100;
inline constexpr int32_t kInterfaceLevelFull = 200;

struct CallSettings {
    int32_t interfaceLevel = kInterfaceLevelFull;
    bool subOptionReadOnly = false;
    bool subOptionMinorCancel = false;
    bool logEnabled = false;
    UnzipMessageCallback messageDisplay = nullptr;
    uintptr_t messageDisplayData = 0;
};

}  // namespace report
