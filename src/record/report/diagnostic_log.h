// The diagnostic log: appended records of what a call received, its error lines and what it
// returned. Every writer does nothing while the session's settings.logEnabled is clear.
#pragma once

#include <cstdint>

#include "punzip.h"

namespace report {

struct ReportSession;  // report_session.h

void logIncomingValues(ReportSession &session, const UNZIPCMDSTRUCT *record);
void logErrorLine(ReportSession &session, const char *line);
// The error-line record whatever settings.logEnabled says: for a report whose own record asked
// for the log (a call refused on another thread, which must not read the running call's
// setting).
void appendErrorLine(const char *line);
void logOutgoingValues(ReportSession &session, int32_t result, const UNZIPCMDSTRUCT *record);

}  // namespace report
