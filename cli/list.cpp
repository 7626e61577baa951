// Placeholder until listing is written.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "punzip.h"

namespace cli {

int runList(const Options &options) {
    UNZIPCMDSTRUCT cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = UZF_COUNT_ITEMS;
    cmd.lpszZIPFile = options.archive.c_str();
    cmd.quietFlag = 1;
    int32_t result = punzip(&cmd);
    std::printf("%s: result %d, %d items\n", options.archive.c_str(), result, cmd.returnCount);
    return result;
}

int runComment(const Options &) { return 2; }

}  // namespace cli
