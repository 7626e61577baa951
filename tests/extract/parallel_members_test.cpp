// bzip2 and xz members on several threads against the sequential decoder, block by block:
// bzip2 (one stream of many blocks, streams one after another, a damaged block, a stream whose
// combined CRC lies, bytes after the end, a stream cut short) and xz (streams of many blocks
// with each check, a single block, streams one after another, padding, damaged blocks, checks
// and indexes, streams cut short; the member decoder and the command). The output, the result
// and the detail text must be the sequential decoder's; the member decoder picks the way by
// the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/library_decoders.h"
#include "extract/member_decoder.h"
#include "extract/parallel_bzip2.h"
#include "extract/parallel_decode.h"
#include "extract/parallel_xz.h"
#include "support/member_decoding.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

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

// xz streams as the xz command writes them, sound and spoilt: each case names whether the
// parallel decoder takes it on (it then never reads the member as a stream) or leaves it to
// the sequential decoder from the start, and how the sequential decoder ends it.
struct XzCase {
    const char *name;
    bool onThreads;  // decoded block by block, the stream untouched
    codecs::DecodeResult result;
};

const XzCase kXzCases[] = {
    {"threaded_crc64", true, codecs::DecodeResult::kDone},
    {"one_thread_blocks_crc32", true, codecs::DecodeResult::kDone},
    {"threaded_sha256", true, codecs::DecodeResult::kDone},
    {"threaded_no_check", true, codecs::DecodeResult::kDone},
    {"single_block", false, codecs::DecodeResult::kDone},
    {"two_streams", false, codecs::DecodeResult::kDone},
    {"padded", false, codecs::DecodeResult::kDone},
    {"badly_padded", false, codecs::DecodeResult::kDoneInputLeft},
    {"bytes_after", false, codecs::DecodeResult::kDoneInputLeft},
    {"damaged_block", false, codecs::DecodeResult::kBadData},
    {"bad_check_of_last_block", false, codecs::DecodeResult::kBadData},
    {"bad_index_crc", false, codecs::DecodeResult::kBadData},
    {"bad_header_of_third_block", false, codecs::DecodeResult::kBadData},
    {"index_lies_about_last_block", false, codecs::DecodeResult::kBadData},
    {"cut_short", false, codecs::DecodeResult::kBadData},
    {"cut_before_footer", false, codecs::DecodeResult::kBadData},
};

// Writes every case of kXzCases into `d`, and the content of the sound ones as content.
const char *kXzStreams =
    "def xz(data, *options):\n"
    "    return subprocess.run(['xz', '-c', '-6', *options], input=data, capture_output=True,\n"
    "                          check=True).stdout\n"
    "def vli(b, at):\n"
    "    value, shift = 0, 0\n"
    "    while True:\n"
    "        value |= (b[at] & 0x7F) << shift; shift += 7; at += 1\n"
    "        if b[at - 1] < 0x80: return value, at\n"
    "threaded = xz(content, '-T4', '--block-size=262144')\n"
    "index_size = (int.from_bytes(threaded[-8:-4], 'little') + 1) * 4\n"
    "index_at = len(threaded) - 12 - index_size\n"
    "def spoilt(at, mask=0x10):\n"
    "    b = bytearray(threaded); b[at] ^= mask; return bytes(b)\n"
    "# The last record's uncompressed size one less, the index's CRC made good again.\n"
    "b = bytearray(threaded)\n"
    "count, at = vli(b, index_at + 1)\n"
    "block_at = [12]\n"
    "for k in range(count):\n"
    "    unpadded, at = vli(b, at)\n"
    "    block_at.append(block_at[-1] + (unpadded + 3) // 4 * 4)\n"
    "    last = at\n"
    "    _, at = vli(b, at)\n"
    "b[last] = (b[last] & 0x80) | ((b[last] - 1) & 0x7F) if b[last] & 0x7F else b[last] | 1\n"
    "crc_at = len(b) - 12 - 4\n"
    "b[crc_at:crc_at + 4] = (zlib.crc32(bytes(b[index_at:crc_at])) & 0xFFFFFFFF).to_bytes(4, 'little')\n"
    "cases = {\n"
    "    'threaded_crc64': threaded,\n"
    "    'one_thread_blocks_crc32': xz(content, '-T1', '--block-size=300000', '--check=crc32'),\n"
    "    'threaded_sha256': xz(content, '-T4', '--block-size=400000', '--check=sha256'),\n"
    "    'threaded_no_check': xz(content, '-T4', '--block-size=500000', '--check=none'),\n"
    "    'single_block': xz(content, '-T1'),\n"
    "    'two_streams': xz(content[:1000000], '-T4', '--block-size=200000') +\n"
    "                   xz(content[1000000:], '-T4', '--block-size=300000'),\n"
    "    'padded': threaded + bytes(8),\n"
    "    'badly_padded': threaded + bytes(3),\n"
    "    'bytes_after': threaded + b'PK\\x07\\x08',\n"
    "    'damaged_block': spoilt(len(threaded) // 2),\n"
    "    'bad_check_of_last_block': spoilt(index_at - 1),\n"
    "    'bad_index_crc': spoilt(index_at + 2),\n"
    "    'bad_header_of_third_block': spoilt(block_at[2] + 1),\n"
    "    'index_lies_about_last_block': bytes(b),\n"
    "    'cut_short': threaded[: len(threaded) * 2 // 3],\n"
    "    'cut_before_footer': threaded[:-12],\n"
    "}\n"
    "for name, data in cases.items():\n"
    "    open(d + '/' + name, 'wb').write(data)\n";

bool xzAtHand() {
    return extract::memberMethodSupported(codecs::kMethodXz) &&
           std::system("command -v xz >/dev/null 2>&1") == 0;
}

// The cases' streams are written once for the suite.
class ParallelXz : public MadeByPython {
protected:
    static void SetUpTestSuite() {
        if (!xzAtHand()) return;
        streams_ = new test_support::ScratchDir;
        test_support::runPython("import random, subprocess, zlib\nd = r'" + streams_->path() +
                                "'\n" + kContent + kXzStreams);
    }
    static void TearDownTestSuite() {
        delete streams_;
        streams_ = nullptr;
    }
    void SetUp() override {
        if (!xzAtHand()) GTEST_SKIP() << "no xz decoder in this build or no xz command";
    }
    static Bytes stream(const std::string &name) {
        return test_support::readFile(streams_->file(name));
    }
    static test_support::ScratchDir *streams_;
};

test_support::ScratchDir *ParallelXz::streams_ = nullptr;

// The parallel decoder itself, and whether it read the member as a stream.
Decoded decodeXzBlocks(const Bytes &compressed, unsigned threads, size_t &consumed) {
    Decoded d;
    test_support::CompressedInMemory m(compressed, codecs::kMethodXz, d);
    auto workspace = codecs::makeWorkspace();
    d.result = extract::decodeXzInParallel(m.stream(), *workspace, m.range(), threads);
    m.done();
    consumed = m.consumed();
    return d;
}

TEST_F(ParallelXz, EveryStreamEndsAsWithTheSequentialDecoderWithTheSameBytes) {
    const Bytes content = stream("content");
    for (const XzCase &c : kXzCases) {
        SCOPED_TRACE(c.name);
        const Bytes compressed = stream(c.name);
        const Decoded sequential = decodeWith(compressed, codecs::kMethodXz, 1);
        EXPECT_EQ(sequential.result, c.result) << sequential.detail;
        if (c.result == codecs::DecodeResult::kDone) {
            EXPECT_TRUE(sequential.output == content);
        }
        for (unsigned threads : {2u, 6u}) {
            size_t consumed = 0;
            expectSame(decodeXzBlocks(compressed, threads, consumed), sequential);
            EXPECT_EQ(consumed == 0, c.onThreads) << consumed << " bytes read as a stream";
        }
    }
}

TEST_F(ParallelXz, TheMemberDecoderTakesLargeStreamsOfBlocksToThreads) {
    ASSERT_TRUE(extract::decodesOnThreads(codecs::kMethodXz, 4u << 20, 4));
    EXPECT_FALSE(extract::decodesOnThreads(codecs::kMethodXz, 4u << 20, 1));
    EXPECT_FALSE(extract::decodesOnThreads(codecs::kMethodXz, 100000, 4));
    const Bytes blocks = stream("threaded_crc64");
    const Decoded sequential = decodeWith(blocks, codecs::kMethodXz, 1);
    expectSame(decodeWith(blocks, codecs::kMethodXz, 6), sequential);
}

TEST_F(ParallelXz, TheSinkStopsItPartWay) {
    const Bytes blocks = stream("threaded_crc64");
    Decoded d;
    test_support::CompressedInMemory m(blocks, codecs::kMethodXz, d, 300000);
    auto workspace = codecs::makeWorkspace();
    d.result = extract::decodeXzInParallel(m.stream(), *workspace, m.range(), 4);
    EXPECT_EQ(d.result, codecs::DecodeResult::kStopped);
    const Bytes content = stream("content");
    ASSERT_GE(d.output.size(), 300000u);
    EXPECT_LT(d.output.size(), content.size());
    EXPECT_TRUE(std::equal(d.output.begin(), d.output.end(), content.begin()));
}

// The command, on an archive of one large xz member of many blocks and on the same member
// damaged: -t and extraction on nine threads say and write what they do on one.
TEST_F(ParallelXz, TheCommandTestsAndExtractsAsWithOneThread) {
#if defined(_WIN32)
    GTEST_SKIP() << "the command is run through a POSIX shell here";
#endif
    run("rng = random.Random(11)\n"
        "content = rng.randbytes(3 << 20) + bytes(range(256)) * 4000\n"
        "open(d + '/big', 'wb').write(content)\n"
        "packed = subprocess.run(['xz', '-c', '-T4', '-1', '--block-size=400000'], input=content,\n"
        "                        capture_output=True, check=True).stdout\n"
        "open(d + '/big.xz', 'wb').write(packed)\n");
    const Bytes content = made("big");
    Bytes packed = made("big.xz");
    ASSERT_TRUE(extract::decodesOnThreads(codecs::kMethodXz, packed.size(), 9));
    zip_writer::Entry entry;
    entry.name = zip_writer::bytesOf("big.bin");
    entry.content = content;
    entry.method = codecs::kMethodXz;
    entry.versionNeeded = 63;
    entry.stored = packed;
    zip_writer::Archive a;
    a.entries = {entry};
    const std::string good = dir.file("big.zip"), bad = dir.file("damaged.zip");
    zip_writer::writeZip(good, a);
    packed[packed.size() * 3 / 4] ^= 0x04;
    a.entries[0].stored = packed;
    zip_writer::writeZip(bad, a);
    const auto punzip = [&](const std::string &args) {
        const std::string out = dir.file("out.txt");
        const std::string command =
            std::string("'") + PUNZIP_CLI_PATH + "' " + args + " >'" + out + "' 2>&1";
        const int status = std::system(command.c_str());
        return std::make_pair(status, test_support::slurp(out));
    };
    for (const std::string &archive : {good, bad}) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(punzip("-t -T 9 '" + archive + "'"), punzip("-t -T 1 '" + archive + "'"));
    }
    const auto extracted = punzip("-T 9 -d '" + dir.file("x") + "' '" + good + "'");
    EXPECT_EQ(extracted.first, 0) << extracted.second;
    EXPECT_TRUE(test_support::readFile(dir.file("x/big.bin")) == content);
}

}  // namespace
