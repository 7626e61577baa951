// Placeholder until extraction from the shell is written: reports the item count.
#include "commands.h"

namespace cli {

int runExtract(const Options &options) { return runList(options); }

}  // namespace cli
