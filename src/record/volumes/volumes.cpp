// Following an archive across the volumes of a spanned set: drives, the label test, the prompts
// for another disk, the reopening of the member's read handle on each new volume (through the
// reader its caller lends), and the same-drive guard.
#include "record/volumes/volumes.h"

#include <cstdio>

#include "platform/drives.h"
#include "platform/text.h"
#include "punzip.h"
#include "record/report/message_display.h"
#include "record/report/report_session.h"

namespace volumes {

namespace {

std::string labelWith(char separator, int32_t k) {
    char text[32];
    std::snprintf(text, sizeof text, "PKBACK#%c%03d", separator, static_cast<int>(k));
    return text;
}

}  // namespace

std::string volumeLabel(int32_t k) { return labelWith('.', k); }

std::string fatVolumeLabel(int32_t k) { return labelWith(' ', k); }

bool volumeLabelMatches(const VolumeSet &set, const std::string &path, int32_t k) {
    if (path.empty()) return false;
    if (!set.multiVolume) return false;
    if (!isRemovableDrive(driveOfPath(path.c_str()))) return false;
    std::string label;
    if (!platform::volumeLabelOfPath(path, label)) return false;
    // Case counts: the compressors write the label in capitals.
    return label == volumeLabel(k) || label == fatVolumeLabel(k);
}

bool askForVolume(report::ReportSession &session, const VolumeSet &set, int32_t shown) {
    const int32_t answer =
        set.lastDisk != -1
            ? report::displayMessage(session, report::kKindDiskOfTotalPrompt, UZ_MB_OKCANCEL, shown,
                                     set.lastDisk + 1, nullptr)
            : report::displayMessage(session, report::kKindDiskPrompt, UZ_MB_OKCANCEL, shown, 0,
                                     nullptr);
    return answer == UZ_ID_OK;
}

bool continueOnNextVolume(report::ReportSession &session, VolumeSet &set,
                          const VolumeReader &reader) {
    for (int32_t tries = 0; tries < kDiskTries; ++tries) {
        // No volume follows the last one: the member is cut short here, without a prompt.
        if (set.lastDisk != -1 && set.currentDisk >= set.lastDisk) return false;
        reader.closeHandle(reader.context);
        const int32_t next = set.currentDisk + 2;  // shown from 1
        if (!askForVolume(session, set, next)) return false;
        if (!volumeLabelMatches(set, set.path, next)) continue;
        if (!reader.openHandle(reader.context, set.path)) continue;
        const FirstBlock first = reader.readFirstBlock(reader.context);
        if (first == FirstBlock::kNoBuffer) return false;
        if (first == FirstBlock::kNone) continue;
        set.currentDisk += 1;
        return true;
    }
    reader.closeHandle(reader.context);
    return false;
}

bool sameDriveRefused(report::ReportSession &session, const VolumeSet &set, const char *destination,
                      const char *archivePath) {
    if (!set.multiVolume) return false;
    // No destination (only testing, which writes nothing, may have none): no clash.
    if (destination == nullptr || *destination == '\0' || archivePath == nullptr) return false;
    if (driveOfPath(destination) != driveOfPath(archivePath)) return false;
    report::displayMessage(session, report::kKindSameVolume, UZ_MB_OK, 0, 0, nullptr);
    return true;
}

}  // namespace volumes
