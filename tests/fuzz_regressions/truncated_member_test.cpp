// A member whose header claims far more compressed bytes than the archive holds, and a large
// uncompressed size. Once the archive's end has been met, the byte reader must not go back to
// the file for every byte (a read system call per output byte turned a 1 KiB archive claiming
// gigabytes into hours of work), and the decoders stop soon after the data ends instead of
// producing bytes from the last input bits up to that size. Counted with the process's
// read-call counter and the bytes handed on, not timed.
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <string>
#include <vector>

#include "support/member_harness.h"

namespace {

using test_support::Decoder;

// read-type system calls made by this process so far.
int64_t readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

struct Case {
    const char *name;
    Decoder decoder;
    uint16_t method;
    uint16_t flags;
    std::vector<uint8_t> data;
};

const std::vector<uint8_t> kSomeBytes = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23};

// Explode's tree descriptions (a full code of 64 six-bit codes for lengths and distances,
// 256 eight-bit codes for literals) and a few data bytes: decoding then runs on to the size.
std::vector<uint8_t> explodeData(bool literalTree) {
    std::vector<uint8_t> d;
    if (literalTree) {
        d.push_back(15);
        d.insert(d.end(), 16, 0xF7);
    }
    for (int tree = 0; tree < 2; ++tree) {
        d.push_back(3);
        d.insert(d.end(), 4, 0xF5);
    }
    d.insert(d.end(), kSomeBytes.begin(), kSomeBytes.end());
    return d;
}

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class TruncatedMember : public ::testing::TestWithParam<Case> {};

TEST_P(TruncatedMember, MeetsTheArchiveEndOnce) {
    if (readCalls() < 0) GTEST_SKIP() << "no /proc/self/io here";
    test_support::MemberRun run;
    // A few bytes of member data, then the end of the file; the header says a megabyte more.
    run.data = GetParam().data;
    run.compressedSize = int64_t(run.data.size()) + 1000000;
    run.uncompressedSize = 4 * 1024 * 1024;
    run.method = GetParam().method;
    run.flags = GetParam().flags;
    run.testMode = true;
    const int64_t before = readCalls();
    const test_support::MemberOutcome outcome = test_support::runMember(GetParam().decoder, run);
    const int64_t reads = readCalls() - before;
    // Whether the decoder stopped at the data's end or on a bad code, the file was read a
    // handful of times, not once per byte.
    EXPECT_LT(reads, 200) << "bytes handed on: " << outcome.bytesHandedOn;
    // And it stopped near where the data ended, far short of the recorded 4 MiB: a member of a
    // few bytes that claims gigabytes must not make that much output from nothing. (A window's
    // worth at most: what the data and one last code past its end can give.)
    EXPECT_LE(outcome.bytesHandedOn, 32768) << "the decoder ran on past the member's data";
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, TruncatedMember,
    ::testing::Values(Case{"Unreduce1", Decoder::Unreduce, 2, 0, kSomeBytes},
                      Case{"Unreduce4", Decoder::Unreduce, 5, 0, kSomeBytes},
                      Case{"ExplodeTwoTrees4K", Decoder::Explode, 6, 0, explodeData(false)},
                      Case{"ExplodeThreeTrees8K", Decoder::Explode, 6, 6, explodeData(true)},
                      Case{"Unshrink", Decoder::Unshrink, 1, 0, kSomeBytes},
                      Case{"Inflate", Decoder::Inflate, 8, 0, kSomeBytes}),
    [](const auto &param) { return std::string(param.param.name); });

}  // namespace
