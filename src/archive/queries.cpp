// Placeholder until this module is written; keeps the tree linking.
#include "archive/queries.h"

namespace archive {
QueryState queryState;
int32_t countArchiveItems(UNZIPCMDSTRUCT &) { return 3; }
int32_t getNextItemInfo(UNZIPCMDSTRUCT &) { return 3; }
int32_t countMatchingItems(UNZIPCMDSTRUCT &) { return 3; }
int32_t getCommentLength(UNZIPCMDSTRUCT &) { return 3; }
int32_t getComment(UNZIPCMDSTRUCT &) { return 3; }
int32_t getItemInfoByIndex(UNZIPCMDSTRUCT &) { return 3; }
}  // namespace archive
