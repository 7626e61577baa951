// The two interfaces give the same number for the same failure: each pz_result that has a
// counterpart among the record interface's results is held to it here, at compile time (the
// core's own results are held to the pz_result numbers in pz/results.h). The record
// interface's results that the modern one has no use for (a second kind of memory shortage,
// the volume and busy results, the operator's cancel) have no pz_result and are not listed.
#include "punzip.h"
#include "pz.h"

namespace api {
namespace {

struct SharedNumber {
    int modern;
    int record;
};

constexpr SharedNumber kSharedNumbers[] = {
    {PZ_OK, UZ_OK},
    {PZ_E_BAD_DATA, UZ_UNEXPECTED_END},
    {PZ_E_BAD_ARCHIVE, UZ_BAD_STRUCTURE},
    {PZ_E_NO_MEMORY, UZ_NO_MEMORY},
    {PZ_E_NOT_FOUND, UZ_FILE_NOT_FOUND},
    {PZ_E_NO_MATCH, UZ_NO_FILES},
    {PZ_E_BAD_INDEX, UZ_BAD_INDEX},
    {PZ_E_CREATE, UZ_CREATE_FAILED},
    {PZ_E_OPEN, UZ_OPEN_FAILED},
    {PZ_E_BAD_CRC, UZ_BAD_CRC},
    {PZ_E_CANCELLED, UZ_APP_CANCELLED},
    {PZ_E_ENCRYPTED, UZ_SKIPPED_ENCRYPTED},
    {PZ_E_UNSUPPORTED, UZ_UNKNOWN_METHOD},
    {PZ_E_BAD_PASSWORD, UZ_BAD_KEY},
    {PZ_E_INVALID, UZ_SYNTAX_ERROR},
    {PZ_E_SKIPPED, UZ_USER_SKIPPED},
    {PZ_E_DISK_FULL, UZ_DISK_FULL},
    {PZ_E_READ, UZ_READ_FAILED},
};

constexpr bool allShared() {
    for (const SharedNumber &pair : kSharedNumbers)
        if (pair.modern != pair.record) return false;
    return true;
}

static_assert(allShared(), "a pz_result differs from the record interface's result it matches");

}  // namespace
}  // namespace api
