// Placeholder until this module is written; keeps the tree linking.
#include "archive/catalogue.h"

namespace archive {
CatalogueState catalogue;
bool allocCatalogue() { return false; }
bool freeCatalogue() { return true; }
int32_t readCentralDirectory(bool) { return -1; }
int32_t nextCatalogueItem() { return 3; }
bool loadItemHeader(int32_t) { return false; }
void loadItemName(int32_t) {}
void readItemName(uint32_t) {}
}  // namespace archive
