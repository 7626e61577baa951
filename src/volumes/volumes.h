// Removable media and archives spanned over several volumes.
#pragma once

#include <cstdint>
#include <string>

namespace volumes {

// True when the volume holding `path` carries the label of volume `k` (counted from 1).
bool volumeLabelMatches(const std::string &path, int32_t k);

// The archive's data ran out on this volume: asks for the next one, checks its label,
// reopens the archive handle there and reads its first block into the pipeline's input
// buffer. False when the user gives up or no volume follows.
bool continueOnNextVolume();

// Asks for the volume that holds the current item's local header; true when it is in the
// drive and the archive stream is open on it.
bool promptForLocalHeaderDisk(int32_t disk);

// The same-drive guard of extraction: true (after showing the message) when the
// destination lies on the drive that holds a multi-volume archive.
bool sameDriveRefused(const char *destination, const char *archivePath);

}  // namespace volumes
