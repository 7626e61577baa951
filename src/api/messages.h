// Result codes' texts, the message table and the error report.
#pragma once

#include <cstdint>

namespace api {

inline constexpr int32_t kMessageSlotCount = 3;
inline constexpr int32_t kMessageSlotSize = 256;

// The text of message `id` copied into slot `slot` (clamped to 0..2), or nullptr when the
// id is not in the table. The text stays valid until the next lookup into the same slot.
const char *getMessageText(int32_t id, int32_t slot);

// Logs the failure `code` (with an optional extra text) and shows it unless `quiet`.
void reportError(int32_t code, const char *extraText, int32_t quiet);

}  // namespace api
