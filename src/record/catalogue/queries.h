// The query function codes and the item-information record.
#pragma once

#include <cstdint>

#include "punzip.h"

namespace archive {

struct CatalogueSession;  // catalogue_session.h

struct QueryState {
    // The wIndex of the item getNextItemInfo gives next; countArchiveItems sets it back to 0.
    int32_t nextItemNumber = 0;
    // Date and time of the item last put into a record, as month/day/year  hour:minute;
    // fillItemRecord copies it into szDateTime.
    char itemDateText[20] = {};
};

int32_t countArchiveItems(CatalogueSession &session, UNZIPCMDSTRUCT &cmd);
int32_t getNextItemInfo(CatalogueSession &session, UNZIPCMDSTRUCT &cmd);
int32_t countMatchingItems(CatalogueSession &session, UNZIPCMDSTRUCT &cmd);
int32_t getCommentLength(CatalogueSession &session, UNZIPCMDSTRUCT &cmd);
int32_t getComment(CatalogueSession &session, UNZIPCMDSTRUCT &cmd);
int32_t getItemInfoByIndex(CatalogueSession &session, UNZIPCMDSTRUCT &cmd);

}  // namespace archive
