// Placeholder until this module is written; keeps the tree linking.
#include "archive/selection.h"

namespace archive {
SelectionState selection;
int32_t findNextMatchingItem(UNZIPCMDSTRUCT &) { return 2; }
std::string fileNamePart(const std::string &) { return std::string(); }
bool matchName83(const std::string &, const std::string &) { return false; }
bool matchNamePart(const std::string &, const std::string &) { return false; }
ItemTimes itemIsNewer(const ZINFOSTRUCT &, const UNZIPCMDSTRUCT &) { return {0, 1}; }
uint32_t parseItemDateText(const std::string &) { return 0; }
uint32_t packDateTime(int, int, int, int, int, int) { return 0; }
}  // namespace archive
