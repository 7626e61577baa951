// Placeholder until this module is written; keeps the tree linking.
#include "api/diagnostic_log.h"

namespace api {
void logIncomingValues(const UNZIPCMDSTRUCT *) {}
void logErrorLine(const char *) {}
void logOutgoingValues(int32_t, const UNZIPCMDSTRUCT *) {}
}  // namespace api
