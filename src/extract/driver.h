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

}  // namespace extract
