// Removable media and archives spanned over several volumes: the volume-label test, the disk
// prompts for a local header on another volume and for member data that runs on to the next
// volume, and the guard that keeps the destination off the archive's drive.
//
// Every volume of a set is the same path (archive::archiveState.archiveName) on a drive whose
// disk the user changes. Volumes are numbered from 0 in the records and in
// archive::archiveState.currentDisk, from 1 in prompts and labels.
#pragma once

#include <cstdint>
#include <string>

namespace volumes {

// How often in a row a disk is asked for when what the drive then holds will not do (the
// file cannot be opened or read there, or is not that disk) before the step gives up as if
// the user had cancelled. Without a bound, a set whose volumes lie on a fixed drive (where no
// other disk can ever be inserted) or a damaged disk kept a caller that answers every prompt
// with OK in the prompt for good.
inline constexpr int32_t kDiskTries = 3;

// The label that the spanning compressors give volume `k` (counted from 1): "PKBACK#.001";
// the number has at least three digits, all of them when it is larger.
std::string volumeLabel(int32_t k);
// The same label as a FAT file system holds it, which cannot hold a dot: "PKBACK# 001".
std::string fatVolumeLabel(int32_t k);

// True when `path` lies on a removable drive of a multi-volume archive and the disk in that
// drive carries the label of volume `k` (counted from 1), in either of the two forms above.
bool volumeLabelMatches(const std::string &path, int32_t k);

// The member's data ran out on this volume (the byte reader's refill gave no byte): asks for
// the next volume until the user gives up, checks its label, reopens the archive handle on it
// and reads its first block into the pipeline's input buffer (inputCount set, inputPos 0);
// currentDisk then names the new volume. False, with the handle closed, when the user cancels,
// when kDiskTries disks in a row would not do, or when the last volume of the set is already
// in the drive: the member gets no further byte.
bool continueOnNextVolume();

// Asks for volume `disk` (counted from 0), which holds the current item's local header, until
// the file at the archive's path holds that header (recognised by the item's name, ignoring
// case) or the user cancels. On success: currentDisk is `disk`, the archive stream is open on
// the volume just past the local header's name, extract::pipeline.localHeader holds the
// header and archive::catalogue.itemName its name. False on Cancel (or any other answer than
// OK), or when kDiskTries disks in a row did not hold the header; the item then ends with 3.
bool promptForLocalHeaderDisk(int32_t disk);

// The same-drive guard of extraction: when the archive spans volumes and the destination lies
// on the drive that holds it, shows the refusal (kind 6, OK) and returns true; the extract
// operation then ends with 12 before any item is touched. An absent or empty destination
// (only a test may have one, and a test writes nothing) is never refused.
bool sameDriveRefused(const char *destination, const char *archivePath);

}  // namespace volumes
