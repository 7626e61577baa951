// The decoders the pipeline dispatches to. Each works on the member state that the pipeline
// set up and hands its output on through the pipeline.
#pragma once

#include <cstdint>

namespace codecs {

// 0 done or cancelled; 1 and 2 bad data; 3 no memory.
int32_t inflateData();
// 0 done; 1, 2, 4 bad data; 3 no memory; 5 done but the compressed bytes were not used up
// exactly.
int32_t explodeData();
void unshrinkData();
void unreduceData();

}  // namespace codecs
