// Drives on Windows: drive letters, numbered 1 for A to 26 for Z; removable as the system's
// drive type says, with the label of the volume in the drive.
#include "platform/drives.h"

#include "platform/win32/drive_letter.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

// The drive of the current directory; 0 when it has no drive letter (a network path).
uint64_t currentDrive() {
    char buffer[MAX_PATH + 1];
    DWORD got = GetCurrentDirectoryA(sizeof buffer, buffer);
    if (got < 2 || got >= sizeof buffer || buffer[1] != ':') return 0;
    char letter = buffer[0];
    CharUpperBuffA(&letter, 1);
    const int drive = static_cast<unsigned char>(letter) - 64;
    return (drive >= 1 && drive <= 26) ? static_cast<uint64_t>(drive) : 0;
}

// "A:\" with the drive's letter.
std::string rootOf(uint64_t drive) {
    std::string root = "A:\\";
    root[0] = static_cast<char>('A' + drive - 1);
    return root;
}

}  // namespace

// The drive a path names before its first colon, when a separator follows the colon and
// something precedes it; every other path (C:NAME, a network path, a relative one) is on the
// current drive.
uint64_t deviceOfPath(const std::string &path) {
    const int drive = win32::driveNumberOfPath(path);
    return drive != 0 ? static_cast<uint64_t>(drive) : currentDrive();
}

bool isRemovableDevice(uint64_t device) {
    if (device < 1 || device > 26) return false;
    return GetDriveTypeA(rootOf(device).c_str()) == DRIVE_REMOVABLE;
}

bool volumeLabelOfPath(const std::string &path, std::string &label) {
    const uint64_t drive = deviceOfPath(path);
    if (drive < 1 || drive > 26) return false;
    char name[20] = {};
    if (!GetVolumeInformationA(rootOf(drive).c_str(), name, sizeof name, nullptr, nullptr,
                               nullptr, nullptr, 0))
        return false;
    name[sizeof name - 1] = '\0';
    label = name;
    return !label.empty();
}

}  // namespace platform
