// The query function codes and the item-information record.
#pragma once

#include <cstdint>

#include "punzip.h"

namespace archive {

struct QueryState {
    int32_t nextItemNumber = 0;
    char itemDateText[20] = {};
};
extern QueryState queryState;

int32_t countArchiveItems(UNZIPCMDSTRUCT &cmd);
int32_t getNextItemInfo(UNZIPCMDSTRUCT &cmd);
int32_t countMatchingItems(UNZIPCMDSTRUCT &cmd);
int32_t getCommentLength(UNZIPCMDSTRUCT &cmd);
int32_t getComment(UNZIPCMDSTRUCT &cmd);
int32_t getItemInfoByIndex(UNZIPCMDSTRUCT &cmd);

}  // namespace archive
