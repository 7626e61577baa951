// Placeholder until this module is written; keeps the tree linking.
#include "codecs/decoders.h"

namespace codecs {
int32_t explodeData() { return 2; }
}  // namespace codecs
