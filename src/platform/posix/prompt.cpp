// Placeholder until this module is written; keeps the tree linking.
#include "platform/prompt.h"

namespace platform {
int32_t askOnTerminal(const char *, const char *, uint32_t) { return 0; }
}  // namespace platform
