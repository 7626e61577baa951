// Progress reporting through the two status callbacks, and the cancel flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "punzip.h"

namespace report {

struct ReportSession;  // report_session.h

// A flag that more than one thread may touch: the decoders read it in their loops while a
// status callback (or a status control's window message) sets it. Relaxed atomic access with
// the syntax of a plain bool; copyable, so that the state stays a plain record.
class SharedFlag {
public:
    constexpr SharedFlag(bool value = false) noexcept : value_(value) {}
    SharedFlag(const SharedFlag &other) noexcept : value_(bool(other)) {}
    SharedFlag &operator=(const SharedFlag &other) noexcept { return *this = bool(other); }
    SharedFlag &operator=(bool value) noexcept {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator bool() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> value_;
};

struct StatusState {
    SharedFlag cancelFlag = false;
    UnzipStatusCallback minorStatus = nullptr;
    uintptr_t minorUserData = 0;
    UnzipStatusCallback majorStatus = nullptr;
    uintptr_t majorUserData = 0;
    char statusText[256] = {};
    int32_t lastPercent = 0;
};

// Reports `done` decoded bytes of the current member, whose recorded size is `memberSize`, to
// the minor status callback when the percentage changed.
void reportProgress(ReportSession &session, int32_t done, int64_t memberSize);

// Reports item `position` of `total`; true when the operation is to stop.
bool reportMajorStatus(ReportSession &session, const char *text, int32_t total, int32_t position);

}  // namespace report
