// Selection of items by an item list of wildcard entries, with the freshen and update tests.
#pragma once

#include <cstdint>
#include <string>

#include "punzip.h"

namespace archive {

struct CatalogueSession;  // catalogue_session.h

struct SelectionState {
    // lpszDestination with the platform separator appended.
    std::string destinationDirectory;
};

struct ItemTimes {
    uint32_t existingTime = 0;
    uint32_t itemTime = 0;
};

int32_t findNextMatchingItem(CatalogueSession &session, UNZIPCMDSTRUCT &cmd);
std::string fileNamePart(const std::string &path);
bool matchName83(const std::string &name, const std::string &pattern);
bool matchNamePart(const std::string &part, const std::string &pattern);
ItemTimes itemIsNewer(CatalogueSession &session, const ZINFOSTRUCT &item,
                      const UNZIPCMDSTRUCT &cmd);
uint32_t parseItemDateText(const std::string &digits);
uint32_t packDateTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace archive
