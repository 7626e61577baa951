// Fault injection for the tests: the test programs' side of the library's allocation seams
// (archive/fault_points.h, codecs/decode_tables.h). Linked into every test program in place of
// the library's definitions, which never fail.
#pragma once

#include <cstdint>

#include "record/catalogue/fault_points.h"

namespace archive {

// Makes the next allocation of `kind` fail (once).
void failNextAllocation(Allocation kind);

}  // namespace archive

namespace test_support {

// A countdown of table allocations after which the next one fails (negative: never). Kept per
// thread, so that decoders on other threads never see the failures asked for on this one.
struct TableFaults {
    int32_t failAfter = -1;
};
extern thread_local TableFaults tableFaults;

}  // namespace test_support
