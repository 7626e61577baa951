// Placeholder until this module is written; keeps the tree linking.
#include "platform/state_dir.h"

namespace platform {
bool logDirectory(std::string &) { return false; }
}  // namespace platform
