// Progress reporting through the two status callbacks, and the cancel flag.
#pragma once

#include <cstdint>

#include "punzip.h"

namespace api {

struct StatusState {
    bool cancelFlag = false;
    UnzipStatusCallback minorStatus = nullptr;
    uintptr_t minorUserData = 0;
    UnzipStatusCallback majorStatus = nullptr;
    uintptr_t majorUserData = 0;
    char statusText[256] = {};
    int32_t lastPercent = 0;
};
extern StatusState status;

// Reports `done` decoded bytes of the current member (of extract::pipeline.uncompressedSize)
// to the minor status callback when the percentage changed.
void reportProgress(int32_t done);

// Reports item `position` of `total`; true when the operation is to stop.
bool reportMajorStatus(const char *text, int32_t total, int32_t position);

}  // namespace api
