// A fake of the platform's drive piece: tests say which devices are removable and which
// label the "inserted disk" carries.
#pragma once

#include <cstdint>
#include <string>

namespace fake_drives {

// Every path counts as lying on a removable drive (or not).
void setRemovable(bool removable);
// The label of the disk now in the drive; empty for none.
void setLabel(const std::string &label);
// Paths at or under `directory` (an absolute path) lie on the drive `device`, a device of
// their own, so that a test can keep an archive and a destination on different drives.
void setDevice(const std::string &directory, uint64_t device);
// Back to a fixed drive without label; the device of a path stays its real st_dev.
void reset();

}  // namespace fake_drives
