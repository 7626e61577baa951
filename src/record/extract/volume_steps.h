// The extraction's steps across the volumes of a spanned set: the member's data running on to
// the next volume, the local header on another volume and the same-drive guard. Each hands the
// volume operations the archive's set (archive::volumeSet) and, where the member's read handle
// is reopened, the pipeline's own reader; the volume now in the drive goes back to the archive.
#pragma once

#include <cstdint>
#include <string>

namespace extract {

struct ExtractSession;  // extract_session.h

// The member's data ran out on this volume: the next volume is asked for and the pipeline's
// handle reopened on it, with its first block in the input buffer (inputCount set, inputPos
// 0); archive::archiveState.currentDisk then names the new volume. False, with the handle
// closed, when the member gets no further byte (see volumes::continueOnNextVolume).
bool continueOnNextVolume(ExtractSession &session);

// Asks for volume `disk` (counted from 0), which holds the current item's local header, until
// the file at the archive's path holds that header (recognised by the item's name, ignoring
// case) or the user cancels. On success: currentDisk is `disk`, the archive stream is open on
// the volume just past the local header's name, pipeline.localHeader holds the header and
// archive::catalogue.itemName its name. False on Cancel (or any other answer than OK), or when
// volumes::kDiskTries disks in a row did not hold the header; the item then ends with 3.
bool promptForLocalHeaderDisk(ExtractSession &session, int32_t disk);

// The volume-label test and the same-drive guard for the archive's own set.
bool volumeLabelMatches(ExtractSession &session, const std::string &path, int32_t k);
bool sameDriveRefused(ExtractSession &session, const char *destination, const char *archivePath);

}  // namespace extract
