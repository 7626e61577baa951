// bzip2 and xz members on several threads against the sequential decoder: bzip2 block by block
// (one stream of many blocks, streams one after another, a damaged block, a stream whose
// combined CRC lies, bytes after the end, a stream cut short) and xz through liblzma's
// threaded decoder (a stream of many blocks, damaged). The output, the result and the detail
// text must be the sequential decoder's; the member decoder picks the way by the thread count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/library_decoders.h"
#include "extract/member_decoder.h"
#include "extract/parallel_bzip2.h"
#include "extract/parallel_decode.h"
#include "support/member_decoding.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Decoded = test_support::MemoryDecoded;

// `threads` 1: the sequential decoder; more: the parallel one for the method.
Decoded decodeWith(const Bytes &compressed, uint16_t method, unsigned threads) {
    Decoded d;
    test_support::CompressedInMemory m(compressed, method, d);
    auto workspace = codecs::makeWorkspace();
    if (threads == 1)
        d.result = codecs::decode(m.stream(), *workspace);
    else if (method == codecs::kMethodBzip2)
        d.result = extract::decodeBzip2InParallel(m.stream(), *workspace, m.range(), threads);
    else
        d.result = extract::decodeOnThreads(m.stream(), *workspace, m.range(), threads);
    m.done();
    return d;
}

void expectSame(const Decoded &parallel, const Decoded &sequential) {
    EXPECT_EQ(parallel.result, sequential.result);
    EXPECT_EQ(parallel.detail, sequential.detail);
    ASSERT_EQ(parallel.output.size(), sequential.output.size());
    EXPECT_TRUE(parallel.output == sequential.output) << "the output differs";
}

// Files that a Python script wrote into a scratch directory, read back by name.
class MadeByPython : public ::testing::Test {
protected:
    Bytes made(const std::string &name) { return test_support::readFile(dir.file(name)); }
    void run(const std::string &body) {
        test_support::runPython("import bz2, lzma, random, shutil, subprocess\nd = r'" +
                                dir.path() + "'\n" + body);
    }
    test_support::ScratchDir dir;
};

// Text in words, some runs, some random bytes: 3 MB, so that 100 kB blocks make thirty.
const char *kContent =
    "rng = random.Random(5)\n"
    "words = [b'member ', b'block ', b'stream ', b'\\n', b'thread ', b'of ']\n"
    "parts = []\n"
    "for k in range(3000):\n"
    "    parts.append(b''.join(rng.choice(words) for _ in range(120)))\n"
    "    if k % 100 == 0: parts.append(bytes(rng.randrange(256) for _ in range(2000)))\n"
    "    if k % 333 == 0: parts.append(b'z' * 5000)\n"
    "content = b''.join(parts)\n"
    "open(d + '/content', 'wb').write(content)\n";

class ParallelBzip2 : public MadeByPython {};

TEST_F(ParallelBzip2, BlocksOfOneStreamAndOfStreamsInARowGiveTheSequentialOutput) {
    if (!extract::memberMethodSupported(codecs::kMethodBzip2)) GTEST_SKIP() << "no bzip2 in this build";
    run(std::string(kContent) +
        "one = bz2.compress(content, 1)\n"
        "open(d + '/one', 'wb').write(one)\n"
        "half = len(content) // 2\n"
        "open(d + '/two', 'wb').write(bz2.compress(content[:half], 2) + bz2.compress(content[half:], 9))\n");
    const Bytes content = made("content");
    for (const char *name : {"one", "two"}) {
        SCOPED_TRACE(name);
        const Bytes compressed = made(name);
        const Decoded sequential = decodeWith(compressed, codecs::kMethodBzip2, 1);
        ASSERT_EQ(sequential.result, codecs::DecodeResult::kDone);
        ASSERT_TRUE(sequential.output == content);
        for (unsigned threads : {2u, 7u}) expectSame(decodeWith(compressed, 12, threads), sequential);
    }
}

TEST_F(ParallelBzip2, DamageAndLeftoverBytesEndAsWithTheSequentialDecoder) {
    run(std::string(kContent) +
        "one = bytearray(bz2.compress(content, 1))\n"
        "open(d + '/intact', 'wb').write(one)\n"
        "bad = bytearray(one); bad[len(bad) // 2] ^= 0x40\n"
        "open(d + '/damaged_block', 'wb').write(bad)\n"
        "crc = bytearray(one); crc[-3] ^= 0x01\n"  // within the combined CRC
        "open(d + '/wrong_combined_crc', 'wb').write(crc)\n"
        "open(d + '/bytes_after', 'wb').write(one + b'not bzip2 at all')\n"
        "open(d + '/cut_short', 'wb').write(one[: len(one) * 2 // 3])\n");
    for (const char *name : {"damaged_block", "wrong_combined_crc", "bytes_after", "cut_short"}) {
        SCOPED_TRACE(name);
        const Bytes compressed = made(name);
        const Decoded sequential = decodeWith(compressed, codecs::kMethodBzip2, 1);
        EXPECT_NE(sequential.result, codecs::DecodeResult::kDone);
        expectSame(decodeWith(compressed, codecs::kMethodBzip2, 4), sequential);
    }
}

class ParallelXz : public MadeByPython {};

TEST_F(ParallelXz, AStreamOfManyBlocksGivesTheSequentialOutput) {
    if (std::system("command -v xz >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xz command";
    run(std::string(kContent) +
        "blocks = subprocess.run(['xz', '-T4', '--block-size=262144', '-c', d + '/content'],\n"
        "                        capture_output=True, check=True).stdout\n"
        "open(d + '/blocks', 'wb').write(blocks)\n"
        "bad = bytearray(blocks); bad[len(bad) // 2] ^= 0x10\n"
        "open(d + '/damaged', 'wb').write(bad)\n"
        "open(d + '/cut_short', 'wb').write(blocks[: len(blocks) * 2 // 3])\n");
    const Bytes content = made("content");
    ASSERT_TRUE(extract::decodesOnThreads(codecs::kMethodXz, 4u << 20, 4));
    const Bytes blocks = made("blocks");
    const Decoded sequential = decodeWith(blocks, codecs::kMethodXz, 1);
    ASSERT_EQ(sequential.result, codecs::DecodeResult::kDone);
    ASSERT_TRUE(sequential.output == content);
    expectSame(decodeWith(blocks, codecs::kMethodXz, 6), sequential);
    const Bytes damaged = made("damaged");
    const Decoded broken = decodeWith(damaged, codecs::kMethodXz, 1);
    EXPECT_EQ(broken.result, codecs::DecodeResult::kBadData);
    const Decoded brokenOnThreads = decodeWith(damaged, codecs::kMethodXz, 6);
    EXPECT_EQ(brokenOnThreads.result, broken.result);
    EXPECT_EQ(brokenOnThreads.detail, broken.detail);
    const Bytes cut = made("cut_short");
    const Decoded cutOnOne = decodeWith(cut, codecs::kMethodXz, 1);
    EXPECT_EQ(cutOnOne.detail, "the xz data ends early");
    const Decoded cutOnThreads = decodeWith(cut, codecs::kMethodXz, 6);
    EXPECT_EQ(cutOnThreads.result, cutOnOne.result);
    EXPECT_EQ(cutOnThreads.detail, cutOnOne.detail);
}

}  // namespace
