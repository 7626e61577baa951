// Linked into every test program: before the first test, the libraries that the library opens
// while the process runs (libzstd in a build made without zstd.h) are opened, as a real
// caller's first question about a method opens them. The decoders' own tests, which ask the
// decoders directly, then run in that build as in one that links the library.
#include <gtest/gtest.h>

#include "codecs/library_decoders.h"
#include "extract/method_libraries.h"

namespace {

class OpenDecoderLibraries : public ::testing::Environment {
public:
    void SetUp() override { (void)extract::decoderAvailable(codecs::kMethodZstd); }
};

::testing::Environment *const kOpenDecoderLibraries =
    ::testing::AddGlobalTestEnvironment(new OpenDecoderLibraries);

}  // namespace
