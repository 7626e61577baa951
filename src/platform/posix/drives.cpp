// Placeholder until this module is written; keeps the tree linking.
#include "platform/drives.h"

namespace platform {
uint64_t deviceOfPath(const std::string &) { return 0; }
bool isRemovableDevice(uint64_t) { return false; }
bool volumeLabelOfPath(const std::string &, std::string &) { return false; }
}  // namespace platform
