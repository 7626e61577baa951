// The record interface's session as its catalogue sees it: the reporting's part, with the
// archive in work, its catalogue, the walk of the item queries and the selection loop's
// destination (report_session.h tells how the parts stack up).
#pragma once

#include "record/catalogue/archive_file.h"
#include "record/catalogue/catalogue.h"
#include "record/catalogue/queries.h"
#include "record/catalogue/selection.h"
#include "record/report/report_session.h"

namespace archive {

struct CatalogueSession : report::ReportSession {
    ArchiveState archiveState;
    CatalogueState catalogue;
    QueryState queryState;
    SelectionState selection;
};

}  // namespace archive
