// Result codes' texts, the message table and the error report through which every layer
// reports a failure.
#pragma once

#include <cstdint>

#include "punzip.h"
#include "record/report/message_ids.h"

namespace report {

struct ReportSession;  // report_session.h

inline constexpr int32_t kMessageSlotCount = 3;
inline constexpr int32_t kMessageSlotSize = 256;
// The slot of the extra texts that error reports carry: the report's line takes the title
// from slot 0 and the result code's text from slot 1.
inline constexpr int32_t kExtraTextSlot = 2;

// The text of message `id` copied into slot `slot` (clamped to 0..2), or nullptr when the
// id is not in the table. The text stays valid until the next lookup into the same slot.
const char *getMessageText(int32_t id, int32_t slot);

// The cause of the item in work when its result code's text would name another one (a
// member refused with 42 for its encryption, not for its method): until it is replaced or
// cleared (a null `text`), resultText and the error reports of `code` say `text` in place of
// the code's text. The session holds it (ReportSession::resultReason); it lives no longer
// than the call.
struct ResultReason {
    int32_t code = 0;
    const char *text = nullptr;
};

// The text of result code `code` (message code + 15) in `slot`; for 51, whose table entry is
// the error title, a reason of its own; `reason`'s text where it is given and set for `code`.
// Empty for a code outside the table.
const char *resultText(int32_t code, int32_t slot, const ResultReason *reason = nullptr);

// Sets the session's result reason (ResultReason above); a null `reason` clears it.
void setResultReason(ReportSession &session, int32_t code, const char *reason);

// Logs the failure `code` and shows it unless `quiet`, under the running call's log and display
// settings. Its line carries the text of message `textId` as the reason, or a text of the
// caller's own (none when `extraText` is null or empty).
void reportError(ReportSession &session, int32_t code, MessageId textId, int32_t quiet);
void reportError(ReportSession &session, int32_t code, const char *extraText, int32_t quiet);

// Where a report goes when it must not use the running call's settings: a call refused on
// another thread reports under its own record only.
struct ReportTarget {
    bool log = false;    // append the line to the diagnostic log
    bool quiet = false;  // show nothing
    UnzipMessageCallback callback = nullptr;  // the only display; none: nothing is shown
    uintptr_t userData = 0;
};
void reportErrorTo(const ReportTarget &target, int32_t code, const char *extraText);

}  // namespace report
