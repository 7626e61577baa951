// Progress within the current member (minor status) and over the selected items (major
// status), and the cancel flag through which a stop request reaches the decoders.
#include "record/report/status.h"

#include "record/report/report_session.h"
#include "record/report/settings.h"

namespace report {

void reportProgress(ReportSession &session, int32_t done, int64_t memberSize) {
    UnzipStatusCallback callback = session.status.minorStatus;
    if (callback == nullptr) return;
    // The recorded size as the signed 32-bit count the percentages are defined on; sizes of
    // 2 GiB or more come out negative and are taken unsigned below.
    const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(memberSize));
    int32_t percent;
    if (size == 0) {
        percent = 0;
    } else if (size > 100000) {
        percent = done / (size / 100) + 1;
    } else if (size > 0) {
        // 64 bits: a corrupt member may hand on far more bytes than its size.
        percent = static_cast<int32_t>(static_cast<int64_t>(done) * 100 / size + 1);
    } else {
        // A size of 2 GiB or more: both counts as the unsigned 32-bit values they are.
        const uint32_t unsignedSize = static_cast<uint32_t>(size);
        percent = static_cast<int32_t>(static_cast<uint32_t>(done) / (unsignedSize / 100) + 1);
    }
    if (percent == session.status.lastPercent) return;
    session.status.lastPercent = percent;
    // A member that hands on 2 GiB or more beyond its recorded size wraps the 32-bit count
    // (or the percentage computed from it) to a negative value: that is still "past the
    // end", so the caller sees 100, never a negative percentage.
    if (percent > 100 || percent < 0) percent = 100;
    const int32_t answer =
        callback(session.status.statusText, percent, session.status.minorUserData);
    if (answer != 0 && session.settings.interfaceLevel == kInterfaceLevelFull &&
        session.settings.subOptionMinorCancel)
        session.status.cancelFlag = true;
}

bool reportMajorStatus(ReportSession &session, const char *text, int32_t total, int32_t position) {
    UnzipStatusCallback callback = session.status.majorStatus;
    if (callback == nullptr) return false;
    int32_t percent;
    if (total == 0)
        percent = 0;
    else if (total > 100000)
        percent = position / (total / 100);
    else
        percent = static_cast<int32_t>(static_cast<int64_t>(position) * 100 / total);
    bool stop = session.status.cancelFlag;
    const int32_t answer = callback(text, percent, session.status.majorUserData);
    if (answer != 0 && session.settings.interfaceLevel == kInterfaceLevelFull) stop = true;
    return stop;
}

}  // namespace report
