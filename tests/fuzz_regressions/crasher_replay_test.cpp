// Every input that fuzzing found to crash, leak, hang or break a check is kept under
// fuzz/crashers/<target>/ and runs here again through the same target code: a fault that
// comes back kills this program (the targets abort on a failed check) or is reported by the
// sanitizers of the suite's sanitized build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

extern "C" int fuzzOne_archive(const uint8_t *data, size_t size);
extern "C" int fuzzOne_inflate(const uint8_t *data, size_t size);
extern "C" int fuzzOne_explode(const uint8_t *data, size_t size);
extern "C" int fuzzOne_unshrink(const uint8_t *data, size_t size);
extern "C" int fuzzOne_unreduce(const uint8_t *data, size_t size);
extern "C" int fuzzOne_stream(const uint8_t *data, size_t size);
extern "C" int fuzzOne_recover(const uint8_t *data, size_t size);
extern "C" int fuzzOne_http(const uint8_t *data, size_t size);

namespace {

struct Target {
    const char *name;
    int (*run)(const uint8_t *, size_t);
};

void PrintTo(const Target &target, std::ostream *out) { *out << target.name; }

class KeptCrashers : public ::testing::TestWithParam<Target> {};

TEST_P(KeptCrashers, RunCleanAgain) {
    const std::filesystem::path dir =
        std::filesystem::path(PUNZIP_FUZZ_CRASHERS_DIR) / GetParam().name;
    std::vector<std::filesystem::path> inputs;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            inputs.push_back(entry.path());
    if (inputs.empty()) GTEST_SKIP() << "no kept crasher for " << GetParam().name;
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.string());
        const std::vector<uint8_t> bytes = test_support::readFile(input.string());
        EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, KeptCrashers,
                         ::testing::Values(Target{"archive", fuzzOne_archive},
                                           Target{"inflate", fuzzOne_inflate},
                                           Target{"explode", fuzzOne_explode},
                                           Target{"unshrink", fuzzOne_unshrink},
                                           Target{"unreduce", fuzzOne_unreduce},
                                           Target{"stream", fuzzOne_stream},
                                           Target{"recover", fuzzOne_recover},
                                           Target{"http", fuzzOne_http}),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
