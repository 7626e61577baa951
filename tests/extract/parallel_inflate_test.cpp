// The parallel inflate against the sequential decoder: on many streams, cut into small chunks
// so that a few hundred kilobytes cross dozens of chunk edges, the output, the pieces it is
// handed on in, the result and the error text must be the sequential decoder's. The streams:
// zlib's at several levels and strategies (dynamic, fixed and stored blocks), matches at every
// distance class reaching across the edges, Deflate64 from 7-Zip, stored deflate data (whose
// bytes hold block headers that pass the checks: false starts), and damaged and cut streams.
// Then through the member decoder and the command on a member big enough for the default
// chunks.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "codecs/decoders.h"
#include "codecs/fixture_members.h"
#include "codecs/inflate_chunks.h"
#include "extract/member_decoder.h"
#include "extract/parallel_inflate.h"
#include "platform/worker_threads.h"
#include "support/member_decoding.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Decoded = test_support::MemoryDecoded;

Decoded sequentially(const Bytes &compressed, uint16_t method, uint64_t stopAfter = UINT64_MAX) {
    Decoded d;
    test_support::CompressedInMemory m(compressed, method, d, stopAfter);
    auto workspace = codecs::makeWorkspace();
    d.result = codecs::decode(m.stream(), *workspace);
    m.done();
    return d;
}

// `callerDecodes` false leaves every chunk to the workers, so that each chunk's guess is
// tried whatever the timing (with it, the calling thread decodes in order wherever it gets to
// a chunk before a worker could be through with it).
Decoded inParallel(const Bytes &compressed, uint16_t method, uint64_t chunkBytes,
                   unsigned threads = 4, uint64_t stopAfter = UINT64_MAX,
                   bool callerDecodes = true) {
    Decoded d;
    test_support::CompressedInMemory m(compressed, method, d, stopAfter);
    auto workspace = codecs::makeWorkspace();
    d.result = extract::decodeInParallel(m.stream(), *workspace, m.range(), threads, chunkBytes,
                                         callerDecodes);
    m.done();
    return d;
}

// zlib's raw deflate; a low `memLevel` makes small blocks (128 symbols at 1), so that a few
// hundred kilobytes hold hundreds of block boundaries for the chunks to find.
Bytes rawDeflate(const Bytes &data, int level, int strategy = Z_DEFAULT_STRATEGY,
                 int memLevel = 9) {
    return zip_writer::rawDeflate(data, level, memLevel, strategy);
}

// Text of words, with lines that come back from far behind: realistic matches of every length.
Bytes wordsText(size_t size, uint32_t seed) {
    static const char *words[] = {"member ", "window ", "archive ", "\n", "chunk ", "of ",
                                  "marker ", "block ", "boundary ", "the ", "guess ", "zip "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        if (out.size() > 70000 && rng() % 50 == 0) {
            const size_t back = 1 + rng() % 32768, length = 3 + rng() % 300;
            for (size_t k = 0; k < length; ++k) out.push_back(out[out.size() - back]);
            continue;
        }
        const std::string w = words[rng() % 12];
        out.insert(out.end(), w.begin(), w.end());
        if (rng() % 7 == 0) out.push_back(uint8_t('0' + rng() % 10));
    }
    out.resize(size);
    return out;
}

Bytes randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t &b : out) b = uint8_t(rng());
    return out;
}

// Random letters of a 16-letter alphabet: compressible (dynamic blocks, not stored ones), yet
// a long stretch of them matches nowhere but where it was copied from.
Bytes randomLetters(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t &b : out) b = uint8_t('a' + rng() % 16);
    return out;
}

// Random stretches that come back at a distance of every distance code's range (1, 2, ...,
// 24577 to 32768), so that matches of each class reach back over the chunk edges.
Bytes repeatsAtEveryDistance() {
    static const uint32_t kDistances[] = {1,    2,    3,    4,    6,    8,     12,    16,   24,
                                          32,   48,   64,   96,   128,  192,   256,   384,  512,
                                          768,  1024, 1536, 2048, 3072, 4096,  6144,  8192, 12288,
                                          16384, 24576, 32768};
    Bytes out;
    uint32_t seed = 1;
    for (int round = 0; round < 6; ++round)
        for (uint32_t d : kDistances) {
            const Bytes fresh = randomLetters(d, seed++);
            out.insert(out.end(), fresh.begin(), fresh.end());
            for (int copy = 0; copy < 3; ++copy)
                for (uint32_t k = 0; k < std::min<uint32_t>(d, 400) + 40; ++k)
                    out.push_back(out[out.size() - d]);
        }
    return out;
}

void expectSame(const Decoded &parallel, const Decoded &sequential) {
    EXPECT_EQ(parallel.result, sequential.result);
    EXPECT_EQ(parallel.detail, sequential.detail);
    ASSERT_EQ(parallel.output.size(), sequential.output.size());
    EXPECT_TRUE(parallel.output == sequential.output) << "the output differs";
    EXPECT_EQ(parallel.pieces, sequential.pieces);
}

struct StreamCase {
    const char *name;
    Bytes (*compressed)();
    uint64_t chunkBytes;
    bool guessesTaken;  // most chunks' guesses must be taken (small dynamic blocks to find)
};

// A case is shown by its name.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

const StreamCase kStreams[] = {
    {"TextInSmallBlocks", [] { return rawDeflate(wordsText(600000, 1), 6, Z_DEFAULT_STRATEGY, 2); },
     8192, true},
    {"TextInTinyBlocksAtLevelOne",
     [] { return rawDeflate(wordsText(400000, 2), 1, Z_DEFAULT_STRATEGY, 1); }, 4096, true},
    {"TextInLargeBlocksAtLevelNine", [] { return rawDeflate(wordsText(900000, 3), 9); }, 16384,
     false},
    {"TextInChunksOfOneKibibyte",
     [] { return rawDeflate(wordsText(300000, 4), 6, Z_DEFAULT_STRATEGY, 1); }, 1024, true},
    {"RepeatsAtEveryDistanceClass",
     [] { return rawDeflate(repeatsAtEveryDistance(), 9, Z_DEFAULT_STRATEGY, 3); }, 4096, true},
    {"FixedBlocksOnly", [] { return rawDeflate(wordsText(300000, 5), 6, Z_FIXED, 2); }, 4096,
     false},
    {"StoredBlocksOnly", [] { return rawDeflate(randomBytes(400000, 6), 0); }, 8192, false},
    {"RandomBytesBetweenText",
     [] {
         Bytes data = wordsText(200000, 7);
         const Bytes noise = randomBytes(150000, 8);
         data.insert(data.end(), noise.begin(), noise.end());
         const Bytes more = wordsText(200000, 9);
         data.insert(data.end(), more.begin(), more.end());
         return rawDeflate(data, 6, Z_DEFAULT_STRATEGY, 3);
     },
     8192, false},
    // Deflate data kept in stored blocks: its block headers pass every header check, and
    // decode, but are no block starts of this stream.
    {"StoredDeflateDataWithFalseStarts",
     [] {
         Bytes inner = rawDeflate(wordsText(300000, 10), 6, Z_DEFAULT_STRATEGY, 2);
         const Bytes more = rawDeflate(wordsText(300000, 11), 9, Z_DEFAULT_STRATEGY, 1);
         inner.insert(inner.end(), more.begin(), more.end());
         return rawDeflate(inner, 0);
     },
     4096, false},
    {"LongRunOfOneByte", [] { return rawDeflate(Bytes(3000000, 'a'), 9); }, 1024, false},
    {"TinyStream", [] { return rawDeflate(wordsText(100, 12), 6); }, 1024, false},
};

class ParallelInflateStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ParallelInflateStreams, GiveTheSequentialOutputInItsPieces) {
    const Bytes compressed = GetParam().compressed();
    const Decoded sequential = sequentially(compressed, 8);
    ASSERT_EQ(sequential.result, codecs::DecodeResult::kDone);
    for (unsigned threads : {2u, 5u}) {
        for (bool callerDecodes : {true, false}) {
            SCOPED_TRACE(std::to_string(threads) + (callerDecodes ? " threads, caller decodes"
                                                                  : " threads, workers only"));
            const Decoded parallel = inParallel(compressed, 8, GetParam().chunkBytes, threads,
                                                UINT64_MAX, callerDecodes);
            expectSame(parallel, sequential);
            const extract::ParallelInflateCounts counts = extract::lastParallelInflateCounts();
            EXPECT_FALSE(counts.rerun);
            if (GetParam().guessesTaken && !callerDecodes) {
                EXPECT_GT(counts.guessesTaken, counts.chunks / 2);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, ParallelInflateStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase> &param) {
                             return std::string(param.param.name);
                         });

// Damage at several places of a stream of small blocks: wherever it is, the result and the
// error text are the sequential decoder's, and so is everything handed on before it.
TEST(ParallelInflateDamage, GivesTheSequentialOutcomeWhereverTheDamageIs) {
    const Bytes good = rawDeflate(wordsText(500000, 20), 6, Z_DEFAULT_STRATEGY, 2);
    struct Damage {
        const char *what;
        size_t at;  // per mille of the stream
        uint8_t mask;
    };
    const Damage kDamage[] = {{"early", 50, 0xFF}, {"middle", 500, 0x10}, {"late", 900, 0x81},
                              {"last bytes", 998, 0x3C}};
    size_t failed = 0;
    for (const Damage &d : kDamage) {
        SCOPED_TRACE(d.what);
        // A stretch of the stream's bytes turned over: codes that no table has, and blocks
        // that end elsewhere.
        Bytes bad = good;
        const size_t at = bad.size() * d.at / 1000;
        for (size_t k = at; k < std::min(bad.size(), at + 40); ++k) bad[k] ^= d.mask;
        const Decoded sequential = sequentially(bad, 8);
        const Decoded parallel = inParallel(bad, 8, 4096, 4);
        expectSame(parallel, sequential);
        if (sequential.result != codecs::DecodeResult::kDone) ++failed;
    }
    EXPECT_GE(failed, 1u) << "the damage must break some of these streams";
}

TEST(ParallelInflateDamage, AStreamCutShortEndsAsTheSequentialOneDoes) {
    const Bytes good = rawDeflate(wordsText(400000, 21), 6, Z_DEFAULT_STRATEGY, 2);
    for (size_t keep : {good.size() / 3, good.size() - 1}) {
        SCOPED_TRACE(keep);
        const Bytes cut(good.begin(), good.begin() + long(keep));
        const Decoded sequential = sequentially(cut, 8);
        EXPECT_EQ(sequential.result, codecs::DecodeResult::kBadData);
        expectSame(inParallel(cut, 8, 4096, 4), sequential);
        EXPECT_TRUE(extract::lastParallelInflateCounts().rerun);
    }
}

// A distance that reaches before the member's first byte, past the first chunk: the stream
// was made with a preset dictionary, and its matches into the dictionary come after 6000
// random bytes, so that a later chunk's markers name bytes before the member.
TEST(ParallelInflateDamage, ADistanceBeforeTheMembersStartIsTheSequentialError) {
    const Bytes dictionary = wordsText(20000, 22);
    Bytes data = randomBytes(6000, 23);
    data.insert(data.end(), dictionary.begin(), dictionary.end());
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 1, Z_DEFAULT_STRATEGY);
    deflateSetDictionary(&z, dictionary.data(), uInt(dictionary.size()));
    Bytes compressed(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = data.data();
    z.avail_in = uInt(data.size());
    z.next_out = compressed.data();
    z.avail_out = uInt(compressed.size());
    deflate(&z, Z_FINISH);
    compressed.resize(z.total_out);
    deflateEnd(&z);
    const Decoded sequential = sequentially(compressed, 8);
    ASSERT_EQ(sequential.result, codecs::DecodeResult::kBadData);
    EXPECT_EQ(sequential.detail, "an invalid code, or a distance before the member's start");
    expectSame(inParallel(compressed, 8, 1024, 4), sequential);
    EXPECT_TRUE(extract::lastParallelInflateCounts().rerun);
}

// The sink stops taking bytes part way (a member longer than its recorded size): the same
// pieces reach it as from the sequential decoder, and the decoder ends stopped.
TEST(ParallelInflateStop, StopsWhereTheSinkSaysWithTheSamePieces) {
    const Bytes compressed = rawDeflate(wordsText(600000, 23), 6, Z_DEFAULT_STRATEGY, 2);
    const Decoded sequential = sequentially(compressed, 8, 300000);
    EXPECT_EQ(sequential.result, codecs::DecodeResult::kStopped);
    expectSame(inParallel(compressed, 8, 4096, 4, 300000), sequential);
}

// Deflate64 from 7-Zip, whose matches reach up to 64 KiB back across the chunks' edges.
TEST(ParallelInflateDeflate64, SevenZipsMembersGiveTheSequentialOutput) {
    if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz is not installed";
    test_support::ScratchDir dir;
    Bytes content;
    for (uint32_t seed = 30; content.size() < 3000000; ++seed) {
        const Bytes part = seed % 3 == 0 ? randomBytes(50000, seed) : wordsText(200000, seed);
        content.insert(content.end(), part.begin(), part.end());
        // The same text again, 60000 bytes on: matches of 49153 and more.
        if (seed % 3 == 1) content.insert(content.end(), part.begin(), part.begin() + 60000);
    }
    test_support::writeFile(dir.file("content.bin"), content);
    const std::string command = "cd '" + dir.path() +
                                "' && 7zz a -tzip -bso0 -bsp0 -mm=Deflate64 -mx=5 d64.zip content.bin";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto members = fixture_members::readArchive(dir.file("d64.zip"));
    ASSERT_EQ(members.size(), 1u);
    ASSERT_EQ(members.front().method, 9);
    const Bytes &compressed = members.front().data;
    const Decoded sequential = sequentially(compressed, 9);
    ASSERT_EQ(sequential.result, codecs::DecodeResult::kDone);
    ASSERT_TRUE(sequential.output == content);
    for (uint64_t chunk : {uint64_t(16384), uint64_t(65536)}) {
        SCOPED_TRACE(chunk);
        expectSame(inParallel(compressed, 9, chunk, 4), sequential);
        EXPECT_FALSE(extract::lastParallelInflateCounts().rerun);
    }
    Bytes damaged = compressed;
    damaged[damaged.size() / 2] ^= 0x55;
    expectSame(inParallel(damaged, 9, 16384, 4), sequentially(damaged, 9));
}

// The search for a block start loads whole words ahead of each place it tries: over the
// data's last bytes it must stand in zeros for what lies past them (the sanitized builds catch
// a read past the end), and still find a header that is there.
TEST(BlockStartSearch, TriesTheDataLastBytesWithoutReadingPastThem) {
    const Bytes stream = rawDeflate(wordsText(5000, 30), 6);  // one dynamic block, from bit 0
    ASSERT_EQ(codecs::findBlockStart(stream.data(), stream.size(), 0, 8 * stream.size(), false),
              0u);
    for (size_t n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        const Bytes head(stream.begin(), stream.begin() + std::ptrdiff_t(n));  // n bytes exactly
        for (uint64_t from : {uint64_t(0), uint64_t(8 * n - std::min<size_t>(8 * n, 70))}) {
            const uint64_t found = codecs::findBlockStart(head.data(), n, from, 8 * n, false);
            EXPECT_LE(found, 8 * n);
            EXPECT_GE(found, from);
        }
    }
}

// ---- Through the member decoder and the command -------------------------------------------

// An archive with one deflated member large enough for the default chunks (a few MiB
// compressed), and one with its middle damaged.
struct BigMember {
    Bytes content;
    Bytes archive;
    Bytes damaged;
};

const BigMember &bigMember() {
    static const BigMember big = [] {
        BigMember b;
        for (uint32_t seed = 40; b.content.size() < (24u << 20); ++seed) {
            const Bytes part = seed % 5 == 0 ? randomBytes(300000, seed) : wordsText(1000000, seed);
            b.content.insert(b.content.end(), part.begin(), part.end());
        }
        zip_writer::Entry entry;
        entry.name = zip_writer::bytesOf("big.txt");
        entry.content = b.content;
        entry.stored = rawDeflate(b.content, 6, Z_DEFAULT_STRATEGY, 8);
        entry.method = 8;
        zip_writer::Archive a;
        a.entries = {entry};
        b.archive = zip_writer::build(a);
        entry.stored->at(entry.stored->size() / 2) ^= 0x24;
        a.entries = {entry};
        b.damaged = zip_writer::build(a);
        return b;
    }();
    return big;
}

using MemberRun = test_support::DecodedMember;

MemberRun decodeWithThreads(const Bytes &archive, unsigned threads) {
    extract::DecodeScratch scratch;
    scratch.memberThreads = threads;
    return test_support::decodeArchiveMember(archive, 0, scratch);
}

TEST(ParallelInflateMember, DecodesALargeMemberOnSeveralThreadsAsOnOne) {
    const BigMember &big = bigMember();
    ASSERT_TRUE(extract::parallelInflateWorthwhile(8, big.archive.size(), 8));
    const MemberRun one = decodeWithThreads(big.archive, 1);
    const MemberRun four = decodeWithThreads(big.archive, 8);
    EXPECT_EQ(one.outcome.result, extract::MemberResult::kOk);
    EXPECT_EQ(four.outcome.result, extract::MemberResult::kOk);
    EXPECT_EQ(four.outcome.bytesOut, one.outcome.bytesOut);
    EXPECT_TRUE(four.output == big.content);
    // The process's decoders start one thread per processor it may use at most: with one the
    // member goes to the sequential decoder. (How many chunks the workers' guesses give
    // depends on the timing; the stream tests above try every guess.)
    if (platform::usableProcessors() >= 2) {
        EXPECT_GT(extract::lastParallelInflateCounts().chunks, 1u) << "cut into chunks";
    }
}

TEST(ParallelInflateMember, ADamagedLargeMemberFailsWithTheSameError) {
    const BigMember &big = bigMember();
    const MemberRun one = decodeWithThreads(big.damaged, 1);
    const MemberRun four = decodeWithThreads(big.damaged, 8);
    EXPECT_NE(one.outcome.result, extract::MemberResult::kOk);
    EXPECT_EQ(four.outcome.result, one.outcome.result);
    EXPECT_EQ(four.outcome.error, one.outcome.error);
    EXPECT_EQ(four.outcome.bytesOut, one.outcome.bytesOut);
}

// The command: -t and extraction with every thread count give the same messages, status and
// file as with one.
TEST(ParallelInflateCommand, TestsAndExtractsALargeMemberAsWithOneThread) {
#if defined(_WIN32)
    GTEST_SKIP() << "the command is run through a POSIX shell here";
#endif
    const BigMember &big = bigMember();
    test_support::ScratchDir dir;
    const std::string good = dir.file("big.zip"), bad = dir.file("damaged.zip");
    test_support::writeFile(good, big.archive);
    test_support::writeFile(bad, big.damaged);
    const auto run = [&](const std::string &args) {
        const std::string out = dir.file("out.txt");
        const std::string command = std::string("'") + PUNZIP_CLI_PATH + "' " + args + " >'" +
                                    out + "' 2>&1";
        const int status = std::system(command.c_str());
        return std::make_pair(status, test_support::slurp(out));
    };
    for (const std::string &archive : {good, bad}) {
        SCOPED_TRACE(archive);
        const auto one = run("-t -T 1 '" + archive + "'");
        const auto many = run("-t -T 9 '" + archive + "'");
        EXPECT_EQ(many, one);
    }
    const auto extracted = run("-T 9 -d '" + dir.file("x") + "' '" + good + "'");
    EXPECT_EQ(extracted.first, 0) << extracted.second;
    EXPECT_TRUE(test_support::readFile(dir.file("x/big.txt")) == big.content);
}

}  // namespace
