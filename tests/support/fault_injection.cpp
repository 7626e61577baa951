// The test programs' definitions of the library's allocation seams (fault_injection.h). Built
// as object files linked into each test program, so that they, and not the library's own,
// resolve the library's calls whatever the link order.
#include "support/fault_injection.h"

#include "codecs/decode_tables.h"

namespace archive {
namespace {

// The kinds asked to fail, one bit each; each is cleared by the failure it causes.
uint32_t pendingFailures = 0;

constexpr uint32_t bitOf(Allocation kind) { return 1u << static_cast<unsigned>(kind); }

}  // namespace

void failNextAllocation(Allocation kind) { pendingFailures |= bitOf(kind); }

bool allocationFails(Allocation kind) {
    if ((pendingFailures & bitOf(kind)) == 0) return false;
    pendingFailures &= ~bitOf(kind);
    return true;
}

}  // namespace archive

namespace test_support {

thread_local TableFaults tableFaults;

}  // namespace test_support

namespace codecs {

bool tableAllocationFails() {
    int32_t &left = test_support::tableFaults.failAfter;
    if (left == 0) return true;
    if (left > 0) --left;
    return false;
}

}  // namespace codecs
