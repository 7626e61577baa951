// Testing a large archive of many members, as `punzip -t` does: time, throughput, the time
// per item, and the peak memory beyond what the process held before the call, set against
// the size of the catalogue. The archives are generated here: a few thousand members of a
// few hundred MB in all (deflated text and stored incompressible data), and a second one of
// many tiny members that shows the fixed cost of an item; both tested and extracted to files,
// with the peak memory of either kind of call. A third holds the large one's members
// encrypted with the traditional cipher, tested with the password: the cost of decryption.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "punzip.h"
#include "record/api/entry.h"
#include "record/catalogue/catalogue.h"
#include "extract/cipher_keys.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

Bytes rawDeflate(const Bytes &data, int level) {
    z_stream z = {};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Text-like content: words from a small vocabulary, so that it deflates about 3 to 1.
Bytes textContent(size_t size, uint32_t seed) {
    static const char *words[] = {"archive", "member", "deflate", "window", "header", "central",
                                  "directory", "extract", "the", "of", "a", "and", "data",
                                  "stream", "block", "code", "length", "distance", "literal"};
    Bytes out;
    out.reserve(size + 16);
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const char *w = words[(x >> 16) % (sizeof words / sizeof words[0])];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back((x >> 8) % 11 == 0 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

Bytes noiseContent(size_t size, uint32_t seed) {
    Bytes out(size);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x);
    }
    return out;
}

struct Member {
    Bytes stored;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint16_t method = 0;
    uint16_t flags = 0;
};

struct Generated {
    std::string path;
    size_t members = 0;
    uint64_t uncompressed = 0;
    uint64_t archiveBytes = 0;
};

// Writes `count` members cycling through `kinds` distinct contents (compressed once each).
Generated writeArchive(const std::string &path, size_t count, const std::vector<Member> &kinds) {
    Generated g;
    g.path = path;
    g.members = count;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Bytes central;
    uint64_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const Member &m = kinds[i % kinds.size()];
        char name[64];
        std::snprintf(name, sizeof name, "dir%03zu/member%06zu.dat", i / 100, i);
        const size_t nameLength = std::strlen(name);
        Bytes local;
        put32(local, 0x04034B50);
        put16(local, 20);
        put16(local, m.flags);
        put16(local, m.method);
        put16(local, 0x6000);
        put16(local, 0x5A21);
        put32(local, m.crc);
        put32(local, uint32_t(m.stored.size()));
        put32(local, m.size);
        put16(local, uint16_t(nameLength));
        put16(local, 0);
        local.insert(local.end(), name, name + nameLength);
        out.write(reinterpret_cast<const char *>(local.data()), std::streamsize(local.size()));
        out.write(reinterpret_cast<const char *>(m.stored.data()), std::streamsize(m.stored.size()));

        put32(central, 0x02014B50);
        put16(central, 20);
        put16(central, 20);
        put16(central, m.flags);
        put16(central, m.method);
        put16(central, 0x6000);
        put16(central, 0x5A21);
        put32(central, m.crc);
        put32(central, uint32_t(m.stored.size()));
        put32(central, m.size);
        put16(central, uint16_t(nameLength));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, uint32_t(offset));
        central.insert(central.end(), name, name + nameLength);
        offset += local.size() + m.stored.size();
        g.uncompressed += m.size;
    }
    Bytes end;
    put32(end, 0x06054B50);
    put16(end, 0);
    put16(end, 0);
    put16(end, uint16_t(count));
    put16(end, uint16_t(count));
    put32(end, uint32_t(central.size()));
    put32(end, uint32_t(offset));
    put16(end, 0);
    out.write(reinterpret_cast<const char *>(central.data()), std::streamsize(central.size()));
    out.write(reinterpret_cast<const char *>(end.data()), std::streamsize(end.size()));
    g.archiveBytes = offset + central.size() + end.size();
    return g;
}

std::string scratchDirectory() {
    const char *tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/punzip-bench";
    std::filesystem::create_directories(base);
    return base;
}

// 4000 members of 64 KiB (256 MiB in all): seven of eight deflated text, one stored noise.
const Generated &largeArchive() {
    static const Generated g = [] {
        std::vector<Member> kinds;
        for (uint32_t k = 0; k < 16; ++k) {
            Member m;
            const bool stored = k % 8 == 7;
            const Bytes content = stored ? noiseContent(65536, k) : textContent(65536, k);
            m.size = uint32_t(content.size());
            m.crc = uint32_t(crc32(0, content.data(), uInt(content.size())));
            m.method = stored ? 0 : 8;
            m.stored = stored ? content : rawDeflate(content, 6);
            kinds.push_back(std::move(m));
        }
        return writeArchive(scratchDirectory() + "/large.zip", 4000, kinds);
    }();
    return g;
}

constexpr const char kPassword[] = "bench password";

// The large archive's 4000 members, each behind a traditional encryption header.
const Generated &encryptedArchive() {
    static const Generated g = [] {
        std::vector<Member> kinds;
        for (uint32_t k = 0; k < 16; ++k) {
            const bool stored = k % 8 == 7;
            const Bytes content = stored ? noiseContent(65536, k) : textContent(65536, k);
            Member m;
            m.size = uint32_t(content.size());
            m.crc = uint32_t(crc32(0, content.data(), uInt(content.size())));
            m.method = stored ? 0 : 8;
            m.flags = 1;
            Bytes plain = noiseContent(11, k + 100);
            plain.push_back(uint8_t(m.crc >> 24));  // the header's check byte
            const Bytes data = stored ? content : rawDeflate(content, 6);
            plain.insert(plain.end(), data.begin(), data.end());
            extract::CipherKeys keys;
            keys.init(kPassword);
            for (uint8_t &b : plain) {
                const uint8_t p = b;
                b = uint8_t(p ^ keys.keystreamByte());
                keys.update(p);
            }
            m.stored = std::move(plain);
            kinds.push_back(std::move(m));
        }
        return writeArchive(scratchDirectory() + "/encrypted.zip", 4000, kinds);
    }();
    return g;
}

// 20000 stored members of 16 bytes: what an item costs beyond its data.
const Generated &tinyArchive() {
    static const Generated g = [] {
        Member m;
        const Bytes content = textContent(16, 3);
        m.size = 16;
        m.crc = uint32_t(crc32(0, content.data(), uInt(content.size())));
        m.stored = content;
        return writeArchive(scratchDirectory() + "/tiny.zip", 20000, {m});
    }();
    return g;
}

// The process's resident memory now and its peak, in KiB, from /proc.
int64_t statusField(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n + 1);
    return -1;
}
// Lets the peak start again from the current resident size.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Tests every member of the archive at `path`, or with a `destination` extracts them there
// (over what a run before left).
int32_t testArchive(const std::string &path, const std::string &destination = "",
                    const char *password = nullptr) {
    UNZIPCMDSTRUCT cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = UZF_EXTRACT;
    cmd.lpszZIPFile = path.c_str();
    cmd.lpszFilespec = "*.*";
    cmd.testFlag = destination.empty() ? 1 : 0;
    cmd.lpszDestination = destination.empty() ? nullptr : destination.c_str();
    cmd.overWriteFlag = 1;
    cmd.quietFlag = 1;
    cmd.decryptFlag = password != nullptr ? 1 : 0;
    cmd.lpszDecryptCode = password;
    return punzip(&cmd);
}

void runTest(benchmark::State &state, const Generated &g, const char *password = nullptr) {
    // The first call builds the catalogue; later calls reuse it as a caller's would.
    if (testArchive(g.path, "", password) != UZ_OK) {
        state.SkipWithError("the generated archive does not test clean");
        return;
    }
    // The catalogue and the heap are warm here: this peak is what one more call needs.
    int64_t peakAbove = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const int64_t before = statusField("VmRSS:");
        state.ResumeTiming();
        const int32_t result = testArchive(g.path, "", password);
        state.PauseTiming();
        const int64_t peak = statusField("VmHWM:");
        if (peak - before > peakAbove) peakAbove = peak - before;
        if (result != UZ_OK) state.SkipWithError("test failed");
        state.ResumeTiming();
    }
    const double iterations = double(state.iterations());
    state.SetItemsProcessed(int64_t(g.members) * state.iterations());
    state.SetBytesProcessed(int64_t(g.uncompressed) * state.iterations());
    state.counters["members"] = double(g.members);
    state.counters["MB_uncompressed"] = double(g.uncompressed) / 1e6;
    // Seconds per item, shown in microseconds.
    state.counters["us_per_item"] =
        benchmark::Counter(double(g.members) * iterations / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_KiB_above_warm_start"] = double(peakAbove);
    state.counters["catalogue_KiB"] =
        double(api::recordSession().catalogue.catalogueRecords.capacity() +
               api::recordSession().catalogue.catalogueOffsets.capacity() * sizeof(uint32_t)) /
        1024.0;
}

void BM_TestLargeArchive(benchmark::State &state) { runTest(state, largeArchive()); }
void BM_TestManyTinyMembers(benchmark::State &state) { runTest(state, tinyArchive()); }
void BM_TestEncryptedArchive(benchmark::State &state) {
    runTest(state, encryptedArchive(), kPassword);
}

// The same archive with its catalogue built afresh each time (a changed file, or the first
// call on it): the directory read is part of the cost.
void BM_TestLargeArchiveColdCatalogue(benchmark::State &state) {
    const Generated &g = largeArchive();
    for (auto _ : state) {
        state.PauseTiming();
        UNZIPCMDSTRUCT count;
        std::memset(&count, 0, sizeof count);
        count.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
        count.Function = UZF_COUNT_ITEMS;  // drops the cached catalogue and end record
        count.lpszZIPFile = g.path.c_str();
        count.quietFlag = 1;
        punzip(&count);
        state.ResumeTiming();
        if (testArchive(g.path) != UZ_OK) state.SkipWithError("test failed");
    }
    state.SetItemsProcessed(int64_t(g.members) * state.iterations());
    state.SetBytesProcessed(int64_t(g.uncompressed) * state.iterations());
}

// Extracts `g` into `destination`, emptied before each run.
void runExtract(benchmark::State &state, const Generated &g, const std::string &destination) {
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(destination);
        state.ResumeTiming();
        UNZIPCMDSTRUCT cmd;
        std::memset(&cmd, 0, sizeof cmd);
        cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
        cmd.Function = UZF_EXTRACT;
        cmd.lpszZIPFile = g.path.c_str();
        cmd.lpszFilespec = "*.*";
        cmd.lpszDestination = destination.c_str();
        cmd.overWriteFlag = 1;
        cmd.quietFlag = 1;
        if (punzip(&cmd) != UZ_OK) state.SkipWithError("extraction failed");
    }
    state.SetItemsProcessed(int64_t(g.members) * state.iterations());
    state.SetBytesProcessed(int64_t(g.uncompressed) * state.iterations());
    state.counters["us_per_item"] =
        benchmark::Counter(double(g.members) * double(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::filesystem::remove_all(destination);
}

// Extracting the tiny members (200 directories of 100 files) into a destination emptied
// before each run: what writing one file costs through the record interface, its
// directories walked from the destination, a temporary file written, stamped and renamed
// into place.
void BM_ExtractManyTinyMembers(benchmark::State &state) {
    runExtract(state, tinyArchive(), scratchDirectory() + "/tiny-out");
}

// The 4000 members of 64 KiB extracted the same way: 256 MiB written.
void BM_ExtractLargeArchive(benchmark::State &state) {
    runExtract(state, largeArchive(), scratchDirectory() + "/large-out");
}

// The peak memory of one test of the archive in a fresh process (so that nothing the
// benchmark itself allocated hides in the figures): resident size before the call, its peak
// during the call, and the catalogue the call built.
void measureInThisProcess(const std::string &archivePath, const std::string &resultPath,
                          const std::string &destination) {
    const int64_t before = statusField("VmRSS:");
    const int32_t result = testArchive(archivePath, destination);
    const int64_t peak = statusField("VmHWM:");
    const double catalogue =
        double(api::recordSession().catalogue.catalogueRecords.capacity() +
               api::recordSession().catalogue.catalogueOffsets.capacity() * sizeof(uint32_t)) /
        1024.0;
    std::ofstream out(resultPath);
    out << result << " " << before << " " << peak << " " << catalogue << "\n";
}

// `destination` empty: the archive is tested; else extracted into it, emptied first.
void runPeakMemory(benchmark::State &state, const Generated &g,
                   const std::string &destination = "") {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string resultPath = scratchDirectory() + "/peak.txt";
    double above = 0, catalogue = 0;
    for (auto _ : state) {
        if (!destination.empty()) std::filesystem::remove_all(destination);
        std::string command = "'" + self + "' --peak-memory '" + g.path + "' '" + resultPath + "'";
        if (!destination.empty()) command += " '" + destination + "'";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        std::ifstream in(resultPath);
        int32_t result = -1;
        int64_t before = 0, peak = 0;
        in >> result >> before >> peak >> catalogue;
        if (result != UZ_OK) state.SkipWithError("test failed");
        above = double(peak - before);
    }
    state.counters["members"] = double(g.members);
    state.counters["MB_uncompressed"] = double(g.uncompressed) / 1e6;
    state.counters["peak_KiB_above_start"] = above;
    state.counters["catalogue_KiB"] = catalogue;
    state.counters["KiB_beyond_catalogue"] = above - catalogue;
    if (!destination.empty()) std::filesystem::remove_all(destination);
}

void BM_PeakMemoryLargeArchive(benchmark::State &state) { runPeakMemory(state, largeArchive()); }
void BM_PeakMemoryManyTinyMembers(benchmark::State &state) { runPeakMemory(state, tinyArchive()); }
void BM_PeakMemoryExtractLargeArchive(benchmark::State &state) {
    runPeakMemory(state, largeArchive(), scratchDirectory() + "/peak-out");
}
void BM_PeakMemoryExtractManyTinyMembers(benchmark::State &state) {
    runPeakMemory(state, tinyArchive(), scratchDirectory() + "/peak-out");
}

}  // namespace

BENCHMARK(BM_PeakMemoryLargeArchive)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakMemoryManyTinyMembers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakMemoryExtractLargeArchive)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakMemoryExtractManyTinyMembers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TestLargeArchive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TestLargeArchiveColdCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TestEncryptedArchive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TestManyTinyMembers)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtractManyTinyMembers)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtractLargeArchive)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--peak-memory") == 0) {
        measureInThisProcess(argv[2], argv[3], argc == 5 ? argv[4] : "");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
