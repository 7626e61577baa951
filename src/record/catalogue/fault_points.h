// Where the record interface's memory can run short, and the seam through which tests make an
// allocation of one kind fail as if the heap were exhausted, to follow the out-of-memory paths.
//
// The library's own definition of allocationFails (fault_points.cpp) never fails. The test
// programs link their own (tests/support/fault_injection.cpp), which fails once for each kind
// a test asked for; nothing in the library can ask.
#pragma once

namespace archive {

enum class Allocation { PipelineBuffers, TailBlock, CatalogueRecords, CatalogueOffsets,
                        CatalogueGrowth, ItemList };

// Whether the allocation of `kind` about to be made is to fail; the allocating code then
// gives up as it would on std::bad_alloc.
bool allocationFails(Allocation kind);

}  // namespace archive
