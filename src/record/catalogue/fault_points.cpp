// The library's side of the allocation seam (fault_points.h): no allocation is made to fail.
// This file holds nothing else, so that a test program's own definition takes its place.
#include "record/catalogue/fault_points.h"

namespace archive {

bool allocationFails(Allocation) { return false; }

}  // namespace archive
