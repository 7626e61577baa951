// Placeholder until this module is written; keeps the tree linking.
#include "extract/driver.h"

namespace extract {
DriverState driver;
int32_t extractItems(UNZIPCMDSTRUCT &) { return 42; }
int32_t extractItem(UNZIPCMDSTRUCT &) { return 42; }
}  // namespace extract
