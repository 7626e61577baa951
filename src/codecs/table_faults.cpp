// The library's side of the table allocation seam (decode_tables.h): no table allocation is
// made to fail. This file holds nothing else, so that a test program's own definition takes
// its place.
#include "codecs/decode_tables.h"

namespace codecs {

bool tableAllocationFails() { return false; }

}  // namespace codecs
