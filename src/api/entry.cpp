// Placeholder until this module is written; keeps the tree linking.
#include "api/entry.h"
#include "api/messages.h"
#include "api/diagnostic_log.h"

namespace api {
EntryState entry;
int32_t copyCommandRecord(UNZIPCMDSTRUCT *, const UNZIPCMDSTRUCT *) { return 3; }
void writeRecordBack(const UNZIPCMDSTRUCT &) {}
void clearBusyFlag() { entry.busyFlag.clear(); }
void processAttach() {}
}  // namespace api
extern "C" PUNZIP_EXPORT int32_t PUNZIP_API punzip(UNZIPCMDSTRUCT *) { return 3; }
