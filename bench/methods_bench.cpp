// Decoding speed of today's methods through punzip's library decoders (decodeBzip2,
// decodeLzma, decodeXz, decodeZstd, fed 64 KiB spans from memory, output discarded) against
// each library's own command-line tool on the same compressed bytes (`bzip2 -dc`,
// `xz -dc --format=lzma`, `xz -dc`, `zstd -dc` on a file in the temporary directory that the
// first run leaves in the page cache, output to /dev/null, timed end to end), and WinZip AES
// decryption with its HMAC against `openssl enc -aes-256-ctr` (the same cipher without the
// MAC). The data is 16 MiB of generated text with some binary, compressed here by the
// libraries. Every decoder run's output is checked against the data. Google Benchmark's
// bytes_per_second column is the figure: decoded (or decrypted) bytes per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codecs/library_decoders.h"
#include "codecs/winzip_aes.h"

#if defined(PUNZIP_HAVE_BZIP2)
#include <bzlib.h>
#endif
#if defined(PUNZIP_HAVE_LZMA)
#include <lzma.h>
#endif
#if defined(PUNZIP_HAVE_ZSTD)
#include <zstd.h>
#endif
#if defined(PUNZIP_HAVE_CRYPTO)
#include <openssl/evp.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kDataSize = 16u << 20;
// The most that available() offers at once, and the piece size for the AES run, which makes 256
// pieces of the data.
constexpr size_t kSpan = 64 * 1024;

// Built once and then shared as the compressors' input, the reference for decoded output and the
// plain file for openssl. The fixed seed gives the same bytes in every run.
const Bytes &content() {
    static const Bytes data = [] {
        static const char *const words[] = {"archive", "member", "header", "the", "of", "and",
                                            "decoder", "stream", "block", "window", "a", "to",
                                            "frame", "central", "directory", "record", "is"};
        Bytes out;
        out.reserve(kDataSize + 64);
        // The seed must not be 0, since the shifts and XORs below would then yield 0 for ever.
        uint32_t state = 2463534242u;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        while (out.size() < kDataSize) {
            const uint32_t pick = next();
            // The order of the tests matters: 671 is divisible by both 61 and 11 and gives 32
            // binary bytes. A pick of 18 passes both tests by, and 18 % 17 = 1 chooses "member ".
            if (pick % 61 == 0) {
                for (int i = 0; i < 32; ++i) out.push_back(static_cast<uint8_t>(next()));
            } else if (pick % 11 == 0) {
                const std::string n = std::to_string(next() % 1000000) + "\n";
                out.insert(out.end(), n.begin(), n.end());
            } else {
                const std::string w = std::string(words[pick % std::size(words)]) + " ";
                out.insert(out.end(), w.begin(), w.end());
            }
        }
        // The last piece can overshoot by up to 31 bytes, which the spare 64 bytes reserved above
        // absorb; this cuts the data to exactly 16 MiB.
        out.resize(kDataSize);
        return out;
    }();
    return data;
}

// One compressed form of content() for both sides of the comparison: BM_Ours passes member to
// decode, while BM_Tool runs toolCommand on path, where toolFile has been written. The two byte
// strings differ only for LZMA, whose header in ZIP is not that of an .lzma file.
struct Method {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    codecs::DecodeResult (*decode)(const codecs::MemberStream &) = nullptr;
    Bytes member;            // what the decoder gets
    Bytes toolFile;          // what the command gets (the same bytes, as its own file format)
    std::string toolCommand; // the command, with {} for the file
    std::string path;
};

std::string scratchDirectory() {
    // The random number is drawn once, so all callers share one directory while another process
    // gets its own. main() removes it at the end.
    static const std::string dir = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("punzip-methods-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return dir;
}

std::vector<Method> makeMethods() {
    std::vector<Method> methods;
    // With none of the libraries compiled in, nothing below reads the data, hence the attribute.
    [[maybe_unused]] const Bytes &data = content();
#if defined(PUNZIP_HAVE_BZIP2)
    {
        Method m{"bzip2 (12)", codecs::kMethodBzip2, 0, codecs::decodeBzip2};
        // bzip2 asks for room of the input plus 1% plus 600 bytes to be sure that the output fits.
        // The variable carries the capacity in and the compressed length out, which the second
        // resize uses.
        unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
        m.member.resize(size);
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(m.member.data()), &size,
                                 const_cast<char *>(reinterpret_cast<const char *>(data.data())),
                                 static_cast<unsigned int>(data.size()), 9, 0, 0);
        m.member.resize(size);
        m.toolFile = m.member;
        m.toolCommand = "bzip2 -dc {} > /dev/null";
        methods.push_back(m);
    }
#endif
#if defined(PUNZIP_HAVE_LZMA)
    {
        // Method 14: ZIP's LZMA header in front of raw LZMA1 with its end marker (liblzma's
        // raw encoder writes one); the tool reads the same stream as an .lzma file.
        Method m{"lzma (14)", codecs::kMethodLzma, 0x0002, codecs::decodeLzma};
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 6);
        // liblzma finds the end of a filter chain by the LZMA_VLI_UNKNOWN entry, so it must stay
        // last.
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        uint8_t properties[5];
        lzma_properties_encode(filters, properties);
        Bytes raw(data.size() + data.size() / 2 + 1024);
        // The encoder writes from this position and moves it on, so it has to start at 0 and ends
        // as the length.
        size_t rawSize = 0;
        lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), raw.data(), &rawSize,
                               raw.size());
        raw.resize(rawSize);
        // Two version bytes, then the length of the properties, 5, low byte first. The five
        // property bytes and the raw stream follow. Flag bit 1, set in the 0x0002 above, tells a
        // ZIP reader that the stream ends with a marker.
        m.member = {0x09, 0x14, 0x05, 0x00};
        m.member.insert(m.member.end(), properties, properties + 5);
        m.member.insert(m.member.end(), raw.begin(), raw.end());
        m.toolFile.assign(properties, properties + 5);
        // An .lzma file has the unpacked size in eight bytes, low byte first, after the
        // properties. For 16777216 they are 00 00 00 01 00 00 00 00.
        for (int i = 0; i < 8; ++i) m.toolFile.push_back(static_cast<uint8_t>(uint64_t(data.size()) >> (8 * i)));
        m.toolFile.insert(m.toolFile.end(), raw.begin(), raw.end());
        m.toolCommand = "xz -dc --format=lzma {} > /dev/null";
        methods.push_back(m);
    }
    {
        Method m{"xz (95)", codecs::kMethodXz, 0, codecs::decodeXz};
        // The bound covers the worst case for a single-call encode; the buffer is cut to the real
        // length afterwards.
        m.member.resize(lzma_stream_buffer_bound(data.size()));
        size_t size = 0;
        lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                m.member.data(), &size, m.member.size());
        m.member.resize(size);
        m.toolFile = m.member;
        m.toolCommand = "xz -dc {} > /dev/null";
        methods.push_back(m);
    }
#endif
#if defined(PUNZIP_HAVE_ZSTD)
    {
        Method m{"zstd (93)", codecs::kMethodZstd, 0, codecs::decodeZstd};
        m.member.resize(ZSTD_compressBound(data.size()));
        ZSTD_CCtx *cctx = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);  // as the zstd command writes
        const size_t size = ZSTD_compress2(cctx, m.member.data(), m.member.size(), data.data(),
                                           data.size());
        ZSTD_freeCCtx(cctx);
        // A failed compression returns its error code as a huge size_t, which resize() could not
        // satisfy, so the member becomes empty instead.
        m.member.resize(ZSTD_isError(size) ? 0 : size);
        m.toolFile = m.member;
        m.toolCommand = "zstd -q -dc {} > /dev/null";
        methods.push_back(m);
    }
#endif
    // Each file is named by its index in the vector. The temporary stream closes at the end of the
    // statement, so the file is complete before a command reads it.
    for (size_t i = 0; i < methods.size(); ++i) {
        methods[i].path = scratchDirectory() + "/data" + std::to_string(i);
        std::ofstream(methods[i].path, std::ios::binary)
            .write(reinterpret_cast<const char *>(methods[i].toolFile.data()),
                   static_cast<std::streamsize>(methods[i].toolFile.size()));
    }
    return methods;
}

// The first call, from main(), does all the compressing, before a benchmark is timed. The vector
// is not resized later, so the references that the benchmarks take stay valid.
std::vector<Method> &methods() {
    static std::vector<Method> all = makeMethods();
    return all;
}

// The context behind the three callbacks below: consume() moves position through the compressed
// data, while handOn() moves produced through the expected output. Once set, mismatch stays set.
struct MemorySource {
    const Bytes *data;
    size_t position = 0;
    const Bytes *expected;
    size_t produced = 0;
    bool mismatch = false;
};

// Only looks ahead: the same bytes are offered again until consume() moves the position. A member
// of 100000 bytes, taken in full spans, is offered as 65536, then 34464, then 0 bytes, which marks
// the end.
codecs::InputSpan available(void *context) {
    auto *s = static_cast<MemorySource *>(context);
    return {s->data->data() + s->position, std::min(kSpan, s->data->size() - s->position)};
}
void consume(void *context, size_t n) { static_cast<MemorySource *>(context)->position += n; }
codecs::SinkAnswer handOn(void *context, const uint8_t *data, size_t n) {
    auto *s = static_cast<MemorySource *>(context);
    // The length is tested first, so memcmp() never reads past the expected data. A mismatch is
    // only recorded and decoding goes on; BM_Ours looks at it afterwards.
    if (s->produced + n > s->expected->size() ||
        std::memcmp(data, s->expected->data() + s->produced, n) != 0)
        s->mismatch = true;
    s->produced += n;
    return codecs::SinkAnswer::kContinue;
}

void BM_Ours(benchmark::State &state) {
    Method &m = methods()[static_cast<size_t>(state.range(0))];
    for (auto _ : state) {
        // A fresh source for each iteration starts again at the first byte with no output counted.
        // The comparison in handOn() is inside the timed loop, so its cost is part of the figure.
        MemorySource source{&m.member, 0, &content()};
        codecs::MemberStream stream;
        stream.context = &source;
        stream.available = available;
        stream.consume = consume;
        stream.handOn = handOn;
        stream.method = m.method;
        stream.flags = m.flags;
        stream.compressedSize = m.member.size();
        stream.uncompressedSize = content().size();
        const codecs::DecodeResult result = m.decode(stream);
        // The count of produced bytes is needed as well as the mismatch flag, because output that
        // stops short matches as far as it goes.
        if (result != codecs::DecodeResult::kDone || source.mismatch ||
            source.produced != content().size()) {
            state.SkipWithError("the decoded bytes differ from the data");
            return;
        }
    }
    // Counts unpacked bytes, so the rate can be compared between methods that compress
    // differently.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content().size()));
    state.SetLabel(m.name + ", " + std::to_string(m.member.size()) + " bytes compressed");
}

void BM_Tool(benchmark::State &state) {
    Method &m = methods()[static_cast<size_t>(state.range(0))];
    std::string command = m.toolCommand;
    // Every toolCommand must contain {}, since replace() throws if find() comes back with npos.
    command.replace(command.find("{}"), 2, m.path);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The command goes through the shell, which handles the redirection. The call returns when
        // the tool has ended, so the measured time includes starting the shell and the tool. A
        // tool that is not installed also gives a nonzero status.
        const int status = std::system(command.c_str());
        const auto stop = std::chrono::steady_clock::now();
        if (status != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        const double elapsed = std::chrono::duration<double>(stop - start).count();
        state.SetIterationTime(elapsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content().size()));
    state.SetLabel(command);
}

// AES-256 as a WinZip member: decryption with the HMAC, in 64 KiB pieces.
void BM_Aes256(benchmark::State &state) {
#if defined(PUNZIP_HAVE_CRYPTO)
    // A copy, because content() is the reference for the other benchmarks and must keep its bytes.
    Bytes buffer = content();
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The verifier: the two bytes after both 32-byte keys.
    uint8_t derived[66];
    // The key derivation of WinZip AES: PBKDF2 with HMAC-SHA1 and 1000 rounds. The 66 bytes are 32
    // for the cipher key, 32 for the HMAC key and 2 for the verifier, which is why derived + 64 is
    // passed below.
    PKCS5_PBKDF2_HMAC("benchmark", 9, salt, sizeof salt, 1000, EVP_sha1(), sizeof derived, derived);
    codecs::AesDecryptor aes;
    // Strength 3 means AES-256, which goes with a 16-byte salt. The costly derivation happens
    // here, outside the timed loop.
    if (aes.begin("benchmark", 3, salt, derived + 64) != codecs::AesDecryptor::Result::kOk) {
        state.SkipWithError("the verifier was refused");
        return;
    }
    for (auto _ : state) {
        // The pieces follow one another through a single decryptor that is not restarted between
        // iterations. The output is not checked; only the speed matters here.
        for (size_t at = 0; at < buffer.size(); at += kSpan)
            aes.decrypt(buffer.data() + at, std::min(kSpan, buffer.size() - at));
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
#else
    // The benchmark is registered in every build, so without the library it reports itself as
    // skipped.
    state.SkipWithError("no libcrypto in this build");
#endif
}

// Counter mode XORs the same key stream in both directions, so encrypting the plain data costs
// what decrypting would. The input file is written before timing begins.
void BM_OpensslCtr(benchmark::State &state) {
    const std::string path = scratchDirectory() + "/plain";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(content().data()),
               static_cast<std::streamsize>(content().size()));
    const std::string command =
        "openssl enc -aes-256-ctr -K 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
        " -iv 01000000000000000000000000000000 -in " + path + " -out /dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const auto stop = std::chrono::steady_clock::now();
        if (status != 0) {
            state.SkipWithError("openssl failed");
            return;
        }
        const double elapsed = std::chrono::duration<double>(stop - start).count();
        state.SetIterationTime(elapsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content().size()));
}

}  // namespace

int main(int argc, char **argv) {
    // Registration happens at run time because the list depends on the libraries compiled in. The
    // index passed as Arg comes back as state.range(0), by which both functions find their method.
    for (size_t i = 0; i < methods().size(); ++i) {
        benchmark::RegisterBenchmark(("BM_Ours/" + methods()[i].name).c_str(), BM_Ours)
            ->Arg(static_cast<int64_t>(i))
            ->Unit(benchmark::kMillisecond);
        // Manual time makes the library use the values given to SetIterationTime(); the work is
        // done in a child process, whose CPU time this process's own clock would miss.
        benchmark::RegisterBenchmark(("BM_Tool/" + methods()[i].name).c_str(), BM_Tool)
            ->Arg(static_cast<int64_t>(i))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_Aes256", BM_Aes256)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OpensslCtr", BM_OpensslCtr)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code form does not throw, so a failed removal cannot spoil a finished run.
    std::filesystem::remove_all(scratchDirectory(), ec);
    return 0;
}
