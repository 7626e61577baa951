// What the archive knows of the set of volumes it lies on, as it hands it to the volume
// operations (src/volumes) that prompt for disks and follow member data across them.
//
// Every volume of a set is the same path on a drive whose disk the user changes. Volumes are
// numbered from 0 here and in the records, from 1 in prompts and labels.
#pragma once

#include <cstdint>
#include <string>

namespace archive {

// How often in a row a disk is asked for when what the drive then holds will not do (the
// file cannot be opened or read there, or is not that disk) before the step gives up as if
// the user had cancelled. Without a bound, a set whose volumes lie on a fixed drive (where no
// other disk can ever be inserted) or a damaged disk kept a caller that answers every prompt
// with OK in the prompt for good.
inline constexpr int32_t kDiskTries = 3;

struct VolumeSet {
    std::string path;          // every volume's path
    bool multiVolume = false;  // the archive spans volumes
    int32_t lastDisk = -1;     // the last volume (from 0); -1 when the set does not tell
    int32_t currentDisk = 0;   // the volume in the drive (from 0); the operations move it on
};

}  // namespace archive
