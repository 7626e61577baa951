// Placeholder until this module is written; keeps the tree linking.
#include "codecs/decoders.h"

namespace codecs {
void unshrinkData() {}
}  // namespace codecs
