// The punzip command: drives the library through punzip() only.
#include <cstdio>
#include <cstring>

#include "punzip.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: punzip ARCHIVE\n");
        return 2;
    }
    UNZIPCMDSTRUCT cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = UZF_COUNT_ITEMS;
    cmd.lpszZIPFile = argv[1];
    cmd.quietFlag = 1;
    int32_t result = punzip(&cmd);
    std::printf("%s: result %d, %d items\n", argv[1], result, cmd.returnCount);
    return result;
}
