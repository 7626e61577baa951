// Following an archive across the volumes of a spanned set: the label test, the prompts for
// another disk, the reopening of the archive on each new volume, and the same-drive guard.
#include "volumes/volumes.h"

#include <cstdio>

#include "archive/archive_file.h"
#include "archive/catalogue.h"
#include "archive/records.h"
#include "extract/pipeline.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/text.h"
#include "report/message_display.h"

namespace volumes {

namespace {

constexpr uint32_t kStyleOk = 0;
constexpr uint32_t kStyleOkCancel = 1;
constexpr int32_t kAnswerOk = 1;
// The end record's number of this disk when the archive does not tell how many volumes it has.
constexpr uint16_t kUnknownDisk = 0xFFFF;

// The last volume's number (from 0), or -1 when the set does not tell it.
int32_t lastDisk() {
    const uint16_t thisDisk = archive::archiveState.endOfCentralDir.thisDisk;
    return thisDisk == kUnknownDisk ? -1 : int32_t(thisDisk);
}

// Asks for volume `shown` (counted from 1): "n of total" when the set tells its size.
bool askForVolume(int32_t shown) {
    const int32_t last = lastDisk();
    const int32_t answer =
        last != -1 ? report::displayMessage(report::kKindDiskOfTotalPrompt, kStyleOkCancel,
                                            shown, last + 1, nullptr)
                   : report::displayMessage(report::kKindDiskPrompt, kStyleOkCancel, shown, 0,
                                            nullptr);
    return answer == kAnswerOk;
}

std::string labelWith(char separator, int32_t k) {
    char text[32];
    std::snprintf(text, sizeof text, "PKBACK#%c%03d", separator, static_cast<int>(k));
    return text;
}

// Whether the file now at the archive's path holds, at the current item's local-header
// offset, a local header whose name is `expectedName`. Leaves the stream open past the name,
// the header in the pipeline and its name in itemName.
bool localHeaderIsThere(const std::string &expectedName) {
    if (archive::statArchive() != 0) return false;
    if (archive::openArchive() == nullptr) return false;
    if (!archive::seekArchive(archive::catalogue.currentHeader.localHeaderOffset)) return false;
    uint8_t raw[archive::kLocalHeaderSize];
    if (archive::readArchiveBytes(raw, sizeof raw) != sizeof raw) return false;
    const archive::LocalHeader header = archive::parseLocalHeader(raw);
    if (header.signature != archive::kLocalHeaderSignature) return false;
    archive::readItemName(header.nameLength);
    if (!platform::equalIgnoringCase(archive::catalogue.itemName, expectedName)) return false;
    extract::pipeline.localHeader = header;
    return true;
}

}  // namespace

std::string volumeLabel(int32_t k) { return labelWith('.', k); }

std::string fatVolumeLabel(int32_t k) { return labelWith(' ', k); }

bool volumeLabelMatches(const std::string &path, int32_t k) {
    if (path.empty()) return false;
    if (!archive::archiveState.multiVolume) return false;
    if (!archive::isRemovableDrive(archive::driveOfPath(path.c_str()))) return false;
    std::string label;
    if (!platform::volumeLabelOfPath(path, label)) return false;
    // Case counts: the compressors write the label in capitals.
    return label == volumeLabel(k) || label == fatVolumeLabel(k);
}

bool continueOnNextVolume() {
    archive::ArchiveState &state = archive::archiveState;
    extract::PipelineState &pipe = extract::pipeline;
    for (int32_t tries = 0; tries < kDiskTries; ++tries) {
        const int32_t last = lastDisk();
        // No volume follows the last one: the member is cut short here, without a prompt.
        if (last != -1 && state.currentDisk >= last) return false;
        extract::closeArchiveHandle();
        const int32_t next = state.currentDisk + 2;  // shown from 1
        if (!askForVolume(next)) return false;
        if (!volumeLabelMatches(state.archiveName, next)) continue;
        if (extract::openArchiveHandle(state.archiveName) != 0) continue;
        if (pipe.inputBuffer.size() < extract::kInputBlockSize) return false;
        const long got = platform::readHandle(pipe.archiveHandle, pipe.inputBuffer.data(),
                                              extract::kInputBlockSize);
        if (got <= 0) continue;  // an empty or unreadable file is not the next volume
        pipe.inputCount = static_cast<int32_t>(got);
        pipe.inputPos = 0;
        state.currentDisk += 1;
        return true;
    }
    extract::closeArchiveHandle();
    return false;
}

bool promptForLocalHeaderDisk(int32_t disk) {
    // The catalogue's name of the item, which the local header on the right disk repeats.
    const std::string expectedName = archive::catalogue.itemName;
    for (int32_t tries = 0; tries < kDiskTries; ++tries) {
        archive::closeArchive();
        if (!askForVolume(disk + 1)) break;
        if (localHeaderIsThere(expectedName)) {
            archive::archiveState.currentDisk = disk;
            return true;
        }
        archive::catalogue.itemName = expectedName;
    }
    archive::closeArchive();
    archive::catalogue.itemName = expectedName;
    return false;
}

bool sameDriveRefused(const char *destination, const char *archivePath) {
    if (!archive::archiveState.multiVolume) return false;
    // No destination (only testing, which writes nothing, may have none): no clash.
    if (destination == nullptr || *destination == '\0' || archivePath == nullptr) return false;
    if (archive::driveOfPath(destination) != archive::driveOfPath(archivePath)) return false;
    report::displayMessage(report::kKindSameVolume, kStyleOk, 0, 0, nullptr);
    return true;
}

}  // namespace volumes
