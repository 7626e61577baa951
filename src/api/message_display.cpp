// Placeholder until this module is written; keeps the tree linking.
#include "api/message_display.h"

namespace api {
int32_t displayMessage(int32_t, uint32_t, int32_t, int32_t, const char *) { return 0; }
}  // namespace api
