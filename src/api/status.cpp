// Placeholder until this module is written; keeps the tree linking.
#include "api/status.h"

namespace api {
StatusState status;
void reportProgress(int32_t) {}
bool reportMajorStatus(const char *, int32_t, int32_t) { return status.cancelFlag; }
}  // namespace api
