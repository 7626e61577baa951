// Placeholder until this module is written; keeps the tree linking.
#include "codecs/decoders.h"

namespace codecs {
int32_t inflateData() { return 2; }
}  // namespace codecs
