// Placeholder until this module is written; keeps the tree linking.
#include "volumes/volumes.h"

namespace volumes {
bool volumeLabelMatches(const std::string &, int32_t) { return false; }
bool continueOnNextVolume() { return false; }
bool promptForLocalHeaderDisk(int32_t) { return false; }
bool sameDriveRefused(const char *, const char *) { return false; }
}  // namespace volumes
