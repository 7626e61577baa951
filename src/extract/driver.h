// The extract and test operation: the loop over the chosen items and one item's steps.
#pragma once

#include <cstdint>
#include <string>

#include "punzip.h"

namespace extract {

struct DriverState {
    std::string outputPath;
    bool testMode = false;
    bool multiItemMode = false;
    ZINFOSTRUCT itemRecord = {};  // the driver's own item-information record
};
extern DriverState driver;

int32_t extractItems(UNZIPCMDSTRUCT &cmd);
int32_t extractItem(UNZIPCMDSTRUCT &cmd);

// Releases what an operation may still hold when its call ends: the archive stream and read
// handle, an output file still in work (only a member cut short by an exception leaves one:
// its temporary file is removed, and the output path keeps what it held), the call's output
// tree, the pipeline's buffers and the selection loop's mode. A call that returned normally holds none of them any more, so there it changes
// nothing.
void releaseOperation();

}  // namespace extract
