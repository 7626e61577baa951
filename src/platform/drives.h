// Drives and volumes: which device holds a path, whether it is removable, its label. Tests
// link a fake of this piece instead of the real one.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The device (st_dev) that holds the path, found from its nearest existing ancestor; 0 when
// none can be found.
uint64_t deviceOfPath(const std::string &path);
bool isRemovableDevice(uint64_t device);
// The label of the file system that holds the path; false when it has none or it is unknown.
bool volumeLabelOfPath(const std::string &path, std::string &label);

// A drive is the device that holds a path (its nearest existing ancestor; a null or empty
// path is the current directory); 0 stands for the current drive.
using DriveId = uint64_t;
inline DriveId driveOfPath(const char *path) {
    return deviceOfPath(path != nullptr && *path != '\0' ? std::string(path) : std::string("."));
}
inline bool isRemovableDrive(DriveId drive) {
    if (drive == 0) drive = deviceOfPath(".");
    return drive != 0 && isRemovableDevice(drive);
}

}  // namespace platform
