// Removable media and archives spanned over several volumes: drives, the volume-label test, the
// disk prompts, the continuation of member data onto the next volume, and the guard that keeps
// the destination off the archive's drive.
//
// Every volume of a set is the same path on a drive whose disk the user changes. Volumes are
// numbered from 0 in the records and in VolumeSet::currentDisk, from 1 in prompts and labels.
// The operations here know the set only through the archive::VolumeSet their caller hands them
// (the archive keeps those facts) and reach the member's read handle only through the reader the
// caller lends them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drives.h"
#include "record/catalogue/volume_set.h"

namespace report {

struct ReportSession;  // report_session.h

}

namespace volumes {

using archive::kDiskTries;
using archive::VolumeSet;
using platform::DriveId;
using platform::driveOfPath;
using platform::isRemovableDrive;

// The label that the spanning compressors give volume `k` (counted from 1): "PKBACK#.001";
// the number has at least three digits, all of them when it is larger.
std::string volumeLabel(int32_t k);
// The same label as a FAT file system holds it, which cannot hold a dot: "PKBACK# 001".
std::string fatVolumeLabel(int32_t k);

// True when `path` lies on a removable drive of a multi-volume set and the disk in that drive
// carries the label of volume `k` (counted from 1), in either of the two forms above.
bool volumeLabelMatches(const VolumeSet &set, const std::string &path, int32_t k);

// Asks for volume `shown` (counted from 1), as "n of total" when the set tells its size. True
// when the user answered OK.
bool askForVolume(report::ReportSession &session, const VolumeSet &set, int32_t shown);

// The member reader's side of a continuation: the continuation closes the reader's handle
// before each prompt (the disk in the drive may then change), reopens it on the file now at the
// set's path, and has the reader read that volume's first block into its input buffer.
enum class FirstBlock : uint8_t {
    kRead,      // bytes came: the block is in the reader's buffer
    kNone,      // no byte came (an empty or unreadable file is not the next volume)
    kNoBuffer,  // the reader has no buffer for a block
};
struct VolumeReader {
    void *context = nullptr;  // handed to each of the three
    void (*closeHandle)(void *context) = nullptr;
    bool (*openHandle)(void *context,
                       const std::string &path) = nullptr;  // false: cannot be opened there
    FirstBlock (*readFirstBlock)(void *context) = nullptr;
};

// The member's data ran out on this volume (the byte reader's refill gave no byte): asks for
// the next volume until the user gives up, checks its label, reopens the reader's handle on it
// and has its first block read; set.currentDisk then names the new volume. False, with the
// handle closed, when the user cancels, when kDiskTries disks in a row would not do, or when
// the last volume of the set is already in the drive: the member gets no further byte.
bool continueOnNextVolume(report::ReportSession &session, VolumeSet &set,
                          const VolumeReader &reader);

// The same-drive guard of extraction: when the set spans volumes and the destination lies on
// the drive that holds it, shows the refusal (kind 6, OK) and returns true; the extract
// operation then ends with 12 before any item is touched. An absent or empty destination
// (only a test may have one, and a test writes nothing) is never refused.
bool sameDriveRefused(report::ReportSession &session, const VolumeSet &set, const char *destination,
                      const char *archivePath);

}  // namespace volumes
