// Inflate throughput: the same deflated members decoded by our inflate and CRC-32 through
// the record interface's pipeline (input blocks from a file, the member stream, output in
// test mode), by zlib's inflate plus crc32, and by libdeflate, in one run; the ratios are
// printed at the end. Then Deflate64 against Deflate on the same data, both made by 7-Zip
// (`7zz`, skipped when it is missing) and decoded by our inflate through the pipeline.
#include <benchmark/benchmark.h>
#include <zlib.h>
#ifdef PUNZIP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "record/api/entry.h"
#include "record/extract/driver.h"
#include "record/extract/pipeline.h"
#include "record/report/status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One set of test data: `original` is what a decoder must reproduce, `crc` is the CRC-32 of it,
// and `deflated` is also written to `path` for the pipeline to read through `handle`. corpora()
// fills the fields by position, so their order matters; `method`, left out there, stays 8. main()
// closes the handle and removes the file.
struct Corpus {
    std::string name;
    Bytes original;
    Bytes deflated;
    uint32_t crc = 0;
    std::string path;  // the member alone, as an archive file the pipeline reads
    int handle = -1;
    uint16_t method = 8;
};

Bytes deflateRaw(const Bytes &data, int level) {
    // The negative window size asks zlib for raw Deflate without header or trailer, as ZIP members
    // hold it. The output is sized by deflateBound, so one Z_FINISH call takes the whole input.
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytes::value_type *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Source text from the system's C++ headers, the nearest thing to a typical archive.
Bytes headerText(size_t size) {
    Bytes out;
    std::error_code ec;
    // When the directory cannot be opened the iterator equals the end iterator, so the loop is
    // skipped and the text is empty.
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
         it != std::filesystem::recursive_directory_iterator() && out.size() < size; it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec)) continue;
        std::ifstream f(it->path(), std::ios::binary);
        Bytes piece((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        out.insert(out.end(), piece.begin(), piece.end());
    }
    // The last file may overshoot `size`, and the tree may hold less than `size`; taking the
    // minimum trims the first case without padding the second with zeros.
    out.resize(std::min(out.size(), size));
    return out;
}

// Binary-like data: records with small numbers, repeats at all distances, some noise.
Bytes binaryLike(size_t size) {
    // The fixed seed gives the same bytes on every run, so figures from different runs compare.
    std::mt19937 rng(42);
    Bytes out;
    while (out.size() < size) {
        uint32_t kind = rng() % 10;
        // Half the draws write a 32-bit little-endian number below 1000, so its upper two bytes
        // are zero: 999 becomes E7 03 00 00.
        if (kind < 5) {
            uint32_t v = rng() % 1000;
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        } else if (kind < 8 && out.size() > 40000) {
            // The distance back is 1 to 32000, within Deflate's 32 KiB window. The 40000-byte
            // minimum above keeps the subtraction from wrapping; until it is passed, these draws
            // fall through to a single noise byte.
            size_t from = out.size() - 1 - rng() % 32000;
            size_t len = 4 + rng() % 60;
            // Copying byte by byte lets the source run into bytes just appended, as in an
            // overlapping Deflate match: at distance 1 the last byte is simply repeated.
            for (size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
        } else {
            out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    out.resize(size);
    return out;
}

// Built on the first call and kept for the whole process, so the references and open handles that
// the benchmarks use stay valid. The order is fixed, 0 for text and 1 for binary, and the
// benchmark arguments index it.
std::vector<Corpus> &corpora() {
    static std::vector<Corpus> all = [] {
        std::vector<Corpus> c;
        c.push_back({"text", headerText(16 << 20), {}, 0, {}, -1});
        c.push_back({"binary", binaryLike(16 << 20), {}, 0, {}, -1});
        std::string dir = std::filesystem::temp_directory_path() / "punzip-inflate-bench";
        std::filesystem::create_directories(dir);
        for (Corpus &k : c) {
            k.deflated = deflateRaw(k.original, 6);
            k.crc = static_cast<uint32_t>(::crc32(0, k.original.data(), static_cast<uInt>(k.original.size())));
            k.path = dir + "/" + k.name + ".member";
            // The stream is a temporary, destroyed at the end of this statement; that flushes and
            // closes the file before it is opened for reading below.
            std::ofstream(k.path, std::ios::binary)
                .write(reinterpret_cast<const char *>(k.deflated.data()),
                       static_cast<std::streamsize>(k.deflated.size()));
            k.handle = platform::openReadDenyWrite(k.path);
            std::printf("corpus %s: %zu bytes, deflated to %zu (level 6)\n", k.name.c_str(),
                        k.original.size(), k.deflated.size());
        }
        return c;
    }();
    return all;
}

// The data of the only member of a ZIP archive made by 7-Zip.
Bytes firstMemberData(const std::string &zipPath) {
    std::ifstream f(zipPath, std::ios::binary);
    Bytes zip((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto le16 = [&](size_t at) { return size_t(zip[at]) | size_t(zip[at + 1]) << 8; };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    // The length is tested first, so the signature and the header fields below are read only when
    // the fixed 30 bytes of a local header are there.
    if (zip.size() < 30 || le32(0) != 0x04034B50) return {};
    // The data follows the fixed header, the name (length at 26) and the extra field (length at
    // 28): a 9-byte name and no extra field put it at offset 39.
    const size_t start = 30 + le16(26) + le16(28);
    // The compressed size comes from the local header, not from the central directory. A size of 0
    // there gives an empty result, which the caller treats as a failure.
    const size_t size = le32(18);
    if (start + size > zip.size()) return {};
    return Bytes(zip.begin() + long(start), zip.begin() + long(start + size));
}

// The same data compressed by 7-Zip as Deflate and as Deflate64 (-mx=5), as members the
// pipeline reads; empty when 7zz is not there.
std::vector<Corpus> &sevenZipCorpora() {
    static std::vector<Corpus> all = [] {
        std::vector<Corpus> c;
        // The shell's lookup fails when 7zz is not on the path. The list then stays empty, and
        // measure() skips the benchmarks that index it.
        if (std::system("command -v 7zz >/dev/null 2>&1") != 0) {
            std::printf("7zz not found: Deflate64 against Deflate left out\n");
            return c;
        }
        const std::string dir = std::filesystem::temp_directory_path() / "punzip-inflate-bench";
        for (const Corpus &base : corpora()) {
            const std::string source = dir + "/" + base.name + ".data";
            std::ofstream(source, std::ios::binary)
                .write(reinterpret_cast<const char *>(base.original.data()),
                       static_cast<std::streamsize>(base.original.size()));
            for (const char *variant : {"Deflate", "Deflate64"}) {
                const std::string zip = dir + "/" + base.name + "-" + variant + ".zip";
                // `7zz a` updates an archive that already exists, so a leftover one is removed to
                // have this one made from nothing.
                std::remove(zip.c_str());
                const std::string command = "7zz a -tzip -mm=" + std::string(variant) +
                                            " -mx=5 " + zip + " " + source + " >/dev/null";
                Corpus k;
                k.name = base.name + "/" + variant;
                k.original = base.original;
                k.crc = base.crc;
                // These are the ZIP method numbers, 9 for Deflate64 and 8 for Deflate;
                // decodeWithPipeline passes them on to choose the decoder.
                k.method = std::string(variant) == "Deflate64" ? 9 : 8;
                if (std::system(command.c_str()) == 0) k.deflated = firstMemberData(zip);
                std::remove(zip.c_str());
                // Empty covers both a failed command and an archive that firstMemberData could not
                // use. Leaving an entry out moves the later ones down an index, but results are
                // filed by name, so they still reach the right row.
                if (k.deflated.empty()) {
                    std::printf("7zz could not make %s\n", k.name.c_str());
                    continue;
                }
                k.path = dir + "/" + base.name + "-" + variant + ".member";
                std::ofstream(k.path, std::ios::binary)
                    .write(reinterpret_cast<const char *>(k.deflated.data()),
                           static_cast<std::streamsize>(k.deflated.size()));
                k.handle = platform::openReadDenyWrite(k.path);
                std::printf("corpus %s: %zu bytes, compressed to %zu by 7-Zip\n", k.name.c_str(),
                            k.original.size(), k.deflated.size());
                c.push_back(std::move(k));
            }
            std::remove(source.c_str());
        }
        return c;
    }();
    return all;
}

// Bytes of output per second, keyed by decoder and corpus name, such as "zlib/text" or
// "punzip/text/Deflate64". measure() writes the entries and main() reads them once the benchmarks
// are done.
std::map<std::string, double> &throughput() {
    static std::map<std::string, double> t;
    return t;
}

// Decodes a member as the record interface's pipeline does in test mode (the recorded size
// held); the complemented CRC.
uint32_t decodeWithPipeline(Corpus &c) {
    // The pipeline belongs to the shared session, so its counters and positions are all set again
    // for each decode. preparePipeline() must have run first, since the block below is read into
    // the buffer it allocates.
    auto &pipeline = api::recordSession().pipeline;
    pipeline.compressedLeft = static_cast<int32_t>(c.deflated.size());
    pipeline.uncompressedSize = static_cast<int32_t>(c.original.size());
    // The handle stays open from one run to the next, so it has to be wound back to the start of
    // the member.
    platform::seekHandle(c.handle, 0);
    long got = platform::readHandle(c.handle, pipeline.inputBuffer.data(), extract::kInputBlockSize);
    pipeline.archiveHandle = c.handle;
    pipeline.inputPos = 0;
    pipeline.inputCount = static_cast<int32_t>(got);
    pipeline.outputCount = 0;
    pipeline.outputPos = 0;
    pipeline.bytesHandedOn = 0;
    // CRC-32 starts from all ones and is complemented at the end, which the return statement does.
    pipeline.crcRegister = 0xFFFFFFFFu;
    const extract::MemberDecoding decoding =
        extract::decodeOpenMember(api::recordSession(), c.method, extract::RecordedSize::kEnforced);
    // A failed decode or a wrong size returns 0, which measure() then reports as a CRC mismatch.
    if (decoding.result != codecs::DecodeResult::kDone || decoding.sizeExceeded ||
        decoding.sizeShort)
        return 0;
    // The flush comes before the register is read, because the last of the output may still be in
    // the buffer.
    extract::flushOutputBuffer(api::recordSession());
    return pipeline.crcRegister ^ 0xFFFFFFFFu;
}

// Runs `decode` on the corpus that the benchmark's argument selects and checks the CRC of each
// run. It keeps its own clock beside the library's, because main() needs the speeds for its ratios
// after the benchmarks finish.
template <typename Decode>
void measure(benchmark::State &state, const std::string &who, Decode decode,
             std::vector<Corpus> &from = corpora()) {
    // Arguments are registered before it is known how many corpora exist, so an index past the end
    // is skipped here, as happens when 7zz is missing.
    if (static_cast<size_t>(state.range(0)) >= from.size()) {
        state.SkipWithError("no such corpus");
        return;
    }
    Corpus &c = from[static_cast<size_t>(state.range(0))];
    auto start = std::chrono::steady_clock::now();
    int64_t runs = 0;
    for (auto _ : state) {
        uint32_t crc = decode(c);
        if (crc != c.crc) {
            state.SkipWithError("wrong CRC");
            return;
        }
        ++runs;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(runs * static_cast<int64_t>(c.original.size()));
    state.SetLabel(c.name);
    // Ten runs over 16777216 bytes in 0.5 s store 335544320, printed later as 335.5 MB/s. The
    // library may call a benchmark several times with growing iteration counts; the latest call
    // replaces the earlier figure.
    if (runs > 0) throughput()[who + "/" + c.name] = double(runs) * double(c.original.size()) / seconds;
}

// Puts the shared session into test mode and allocates the pipeline's buffers. It is called before
// measure(), which keeps the allocation out of the timed loop.
void preparePipeline() {
    api::recordSession().driver.testMode = true;
    api::recordSession().status.minorStatus = nullptr;
    api::recordSession().pipeline.inputBuffer.assign(extract::kInputBufferAllocation, 0);
    api::recordSession().pipeline.outputBuffer.assign(extract::kOutputBufferAllocation, 0);
    api::recordSession().pipeline.outputFailed = false;
}

void BM_PunzipInflate(benchmark::State &state) {
    preparePipeline();
    measure(state, "punzip", decodeWithPipeline);
}

// 7-Zip's Deflate and Deflate64 of the text and the binary corpus, in that order.
void BM_PunzipSevenZip(benchmark::State &state) {
    // The corpus names already carry the variant, so the keys become "punzip/text/Deflate" and the
    // like and do not collide with the "punzip/text" of BM_PunzipInflate.
    preparePipeline();
    measure(state, "punzip", decodeWithPipeline, sevenZipCorpora());
}

void BM_ZlibInflate(benchmark::State &state) {
    static Bytes out(1 << 16);
    measure(state, "zlib", [](Corpus &c) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = c.deflated.data();
        z.avail_in = static_cast<uInt>(c.deflated.size());
        uLong crc = ::crc32(0, nullptr, 0);
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            // Only the part of the buffer filled by this call is added. The call that returns
            // Z_STREAM_END can deliver output too, so the CRC is updated before the loop condition
            // is tested.
            crc = ::crc32(crc, out.data(), static_cast<uInt>(out.size() - z.avail_out));
        } while (rc == Z_OK);
        inflateEnd(&z);
        return rc == Z_STREAM_END ? static_cast<uint32_t>(crc) : 0u;
    });
}

#ifdef PUNZIP_HAVE_LIBDEFLATE
void BM_Libdeflate(benchmark::State &state) {
    static Bytes out;
    static libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    measure(state, "libdeflate", [](Corpus &c) {
        // libdeflate decodes a member in one call and needs room for all of its output, unlike the
        // 64 KiB buffer reused for zlib.
        out.resize(c.original.size());
        size_t actual = 0;
        if (libdeflate_deflate_decompress(d, c.deflated.data(), c.deflated.size(), out.data(),
                                          out.size(), &actual) != LIBDEFLATE_SUCCESS)
            return 0u;
        return libdeflate_crc32(0, out.data(), actual);
    });
}
BENCHMARK(BM_Libdeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_PunzipInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// With all four made, 0 and 1 are the text as Deflate and Deflate64, and 2 and 3 the binary data.
BENCHMARK(BM_PunzipSevenZip)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Both lists are built before the benchmarks run, so that generating, compressing and writing
    // the data does not fall inside a measurement.
    corpora();
    sevenZipCorpora();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto &t = throughput();
    std::printf("\nthroughput (MB/s of decoded output, CRC included) and ratios:\n");
    for (const char *name : {"text", "binary"}) {
        // Looking up a missing key yields 0, so a benchmark that was filtered out or failed prints
        // as 0.0; the ratios are guarded against dividing by it.
        double ours = t["punzip/" + std::string(name)], zlib = t["zlib/" + std::string(name)];
        std::printf("  %-7s punzip %8.1f  zlib %8.1f", name, ours / 1e6, zlib / 1e6);
        if (zlib > 0) std::printf("  punzip/zlib %.2f", ours / zlib);
#ifdef PUNZIP_HAVE_LIBDEFLATE
        double ld = t["libdeflate/" + std::string(name)];
        std::printf("  libdeflate %8.1f  punzip/libdeflate %.2f", ld / 1e6, ld > 0 ? ours / ld : 0.0);
#else
        std::printf("  (libdeflate not found: run bench/setup.sh and configure again)");
#endif
        std::printf("\n");
    }
    if (!sevenZipCorpora().empty())
        std::printf("\nDeflate64 against Deflate, both made by 7-Zip (MB/s of decoded output):\n");
    for (const char *name : {"text", "binary"}) {
        const double deflate = t["punzip/" + std::string(name) + "/Deflate"];
        const double deflate64 = t["punzip/" + std::string(name) + "/Deflate64"];
        if (deflate > 0 && deflate64 > 0)
            std::printf("  %-7s Deflate %8.1f  Deflate64 %8.1f  Deflate64/Deflate %.2f\n", name,
                        deflate / 1e6, deflate64 / 1e6, deflate64 / deflate);
    }
    // The files are released only here, since every benchmark on a corpus shares its one handle.
    for (auto *all : {&corpora(), &sevenZipCorpora()}) {
        for (Corpus &c : *all) {
            platform::closeHandle(c.handle);
            std::remove(c.path.c_str());
        }
    }
    return 0;
}
