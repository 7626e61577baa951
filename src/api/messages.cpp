// Placeholder until this module is written; keeps the tree linking.
#include "api/messages.h"

namespace api {
const char *getMessageText(int32_t, int32_t) { return nullptr; }
void reportError(int32_t, const char *, int32_t) {}
}  // namespace api
