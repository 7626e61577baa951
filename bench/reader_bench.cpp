// Opening a 65535-entry archive with the reentrant reader and walking its entries: the cost of
// the open (the end record, the directory in one read, every header parsed, names converted,
// the local headers read in file order for the overlap check, the name table built) from a
// file and from memory, a walk over the entries, and find() on an open reader. The same open
// on 1,000,000 entries (with the ZIP64 end records such a count needs) shows how it scales.
// The entries' own memory and the process's peak resident size are reported as counters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "archive/zip_reader.h"

namespace {

constexpr int kEntries = 65535;
constexpr int kManyEntries = 1000000;

void put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t> &out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::string entryName(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "dir%03d/file%05d.txt", i / 256, i);
    return name;
}

// `count` stored files of 8 bytes each, made on a Unix host with an extended timestamp, like
// the archives of a source tree; past 65535 entries with the ZIP64 end record and locator.
std::vector<uint8_t> makeArchive(int count) {
    std::vector<uint8_t> out;
    std::vector<uint32_t> offsets;
    for (int i = 0; i < count; ++i) {
        const std::string name = entryName(i);
        offsets.push_back(uint32_t(out.size()));
        put32(out, 0x04034B50);
        put16(out, 10); put16(out, 0); put16(out, 0); put16(out, 0x6000); put16(out, 0x5A21);
        put32(out, 0); put32(out, 8); put32(out, 8);
        put16(out, uint32_t(name.size())); put16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        for (int k = 0; k < 8; ++k) out.push_back(uint8_t('a' + k));
    }
    const uint32_t cdOffset = uint32_t(out.size());
    for (int i = 0; i < count; ++i) {
        const std::string name = entryName(i);
        put32(out, 0x02014B50);
        put16(out, 0x031E); put16(out, 10); put16(out, 0); put16(out, 0);
        put16(out, 0x6000); put16(out, 0x5A21);
        put32(out, 0); put32(out, 8); put32(out, 8);
        put16(out, uint32_t(name.size())); put16(out, 9); put16(out, 0);
        put16(out, 0); put16(out, 0); put32(out, 0100644u << 16); put32(out, offsets[size_t(i)]);
        out.insert(out.end(), name.begin(), name.end());
        put16(out, 0x5455); put16(out, 5); out.push_back(1); put32(out, 1700000000u + uint32_t(i));
    }
    const uint32_t cdSize = uint32_t(out.size()) - cdOffset;
    const uint16_t counted = count > 0xFFFF ? 0xFFFF : uint16_t(count);
    if (count > 0xFFFF) {
        const uint64_t zip64End = out.size();
        put32(out, 0x06064B50); put64(out, 44); put16(out, 45); put16(out, 45);
        put32(out, 0); put32(out, 0); put64(out, uint64_t(count)); put64(out, uint64_t(count));
        put64(out, cdSize); put64(out, cdOffset);
        put32(out, 0x07064B50); put32(out, 0); put64(out, zip64End); put32(out, 1);
    }
    put32(out, 0x06054B50);
    put16(out, 0); put16(out, 0); put16(out, counted); put16(out, counted);
    put32(out, cdSize); put32(out, cdOffset); put16(out, 0);
    return out;
}

const std::vector<uint8_t> &archiveBytes() {
    static const std::vector<uint8_t> bytes = makeArchive(kEntries);
    return bytes;
}

std::string writeArchive(int count, const std::vector<uint8_t> &bytes) {
    const std::string p = "/tmp/punzip-reader-bench-" + std::to_string(count) + ".zip";
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

const std::string &archivePath() {
    static const std::string path = writeArchive(kEntries, archiveBytes());
    return path;
}

// The resident-set high-water mark of the process, in KiB.
double peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

void reportEntries(benchmark::State &state, const archive::ZipReader &reader) {
    size_t bytes = reader.entries().capacity() * sizeof(archive::ZipEntry);
    for (const archive::ZipEntry &e : reader.entries()) {
        // Heap storage of names too long for the strings' own buffers.
        if (e.name.capacity() > 15) bytes += e.name.capacity() + 1;
        if (!e.text) continue;
        bytes += sizeof(archive::EntryText);
        for (const std::string *s : {&e.text->comment, &e.text->rawName})
            if (s->capacity() > 15) bytes += s->capacity() + 1;
    }
    state.counters["entries_KiB"] = double(bytes) / 1024.0;
    state.counters["bytes_per_entry"] = double(bytes) / double(reader.entryCount());
    state.counters["entries"] = double(reader.entryCount());
    state.counters["peak_rss_KiB"] = peakResidentKiB();
}

// Opens and walks: what listing an archive costs.
void BM_OpenPathAndWalk(benchmark::State &state) {
    archivePath();
    archive::ZipReader reader;
    for (auto _ : state) {
        if (reader.openPath(archivePath()) != archive::ReadResult::kOk ||
            reader.entryCount() != size_t(kEntries))
            state.SkipWithError(reader.error().c_str());
        uint64_t total = 0;
        for (const archive::ZipEntry &e : reader.entries())
            total += e.uncompressedSize + e.name.size() + uint64_t(e.mtime);
        benchmark::DoNotOptimize(total);
    }
    reportEntries(state, reader);
}
BENCHMARK(BM_OpenPathAndWalk)->Unit(benchmark::kMillisecond);

void BM_OpenMemoryAndWalk(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = archiveBytes();
    archive::ZipReader reader;
    for (auto _ : state) {
        if (reader.openMemory(bytes.data(), bytes.size(), "bench") != archive::ReadResult::kOk)
            state.SkipWithError(reader.error().c_str());
        uint64_t total = 0;
        for (const archive::ZipEntry &e : reader.entries()) total += e.uncompressedSize;
        benchmark::DoNotOptimize(total);
    }
    reportEntries(state, reader);
}
BENCHMARK(BM_OpenMemoryAndWalk)->Unit(benchmark::kMillisecond);

// A million entries, from a file: the open and the walk, once per iteration.
void BM_OpenPathAndWalkAMillion(benchmark::State &state) {
    static const std::string path = writeArchive(kManyEntries, makeArchive(kManyEntries));
    archive::ZipReader reader;
    for (auto _ : state) {
        if (reader.openPath(path) != archive::ReadResult::kOk ||
            reader.entryCount() != size_t(kManyEntries))
            state.SkipWithError(reader.error().c_str());
        uint64_t total = 0;
        for (const archive::ZipEntry &e : reader.entries()) total += e.uncompressedSize;
        benchmark::DoNotOptimize(total);
    }
    reportEntries(state, reader);
}
BENCHMARK(BM_OpenPathAndWalkAMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindOnAnOpenReader(benchmark::State &state) {
    archive::ZipReader reader;
    if (reader.openPath(archivePath()) != archive::ReadResult::kOk) {
        state.SkipWithError(reader.error().c_str());
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < kEntries; i += 97) names.push_back(entryName(i));
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.find(names[k]));
        k = (k + 1) % names.size();
    }
}
BENCHMARK(BM_FindOnAnOpenReader)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
