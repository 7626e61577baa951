// Listing an archive of 65535 items through punzip(): the count reads the end record afresh,
// the first item builds the catalogue, the walk hands the items out from memory. Also the
// item by index on the cached catalogue and a count by pattern. Peak memory is reported as
// counters: the process's resident high-water mark and the catalogue's own blocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "punzip.h"
#include "record/api/entry.h"
#include "record/catalogue/catalogue.h"

namespace {

// The largest count the end record's 16-bit item fields can hold; with 65536 items put16 would
// write 0 there.
constexpr int kItems = 65535;

// Appends the low 16 bits, low byte first, as ZIP fields are stored: 0x1234 goes out as 34 12.
// Higher bits are dropped without notice.
void put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// 65535 empty stored files with names like dir123/file01234.txt.
const std::string &archivePath() {
    // The first call builds the archive and later calls return the same string, so the file is
    // written once per process and the c_str() pointers in the commands stay valid.
    static const std::string path = [] {
        std::string p = "/tmp/punzip-list-bench-" + std::to_string(kItems) + ".zip";
        std::vector<uint8_t> out;
        std::vector<uint32_t> offsets;
        std::vector<std::string> names;
        for (int i = 0; i < kItems; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "dir%03d/file%05d.txt", i / 256, i);
            names.emplace_back(name);
            // Taken before the local header is appended, because the central record must point at
            // that header's first byte. A header has 30 fixed bytes and a name 20 characters, so
            // item 2 starts at offset 100.
            offsets.push_back(uint32_t(out.size()));
            put32(out, 0x04034B50);
            put16(out, 10); put16(out, 0); put16(out, 0); put16(out, 0x6000); put16(out, 0x5A21);
            // An empty item has CRC 0 and both sizes 0, and no data follows its name.
            put32(out, 0); put32(out, 0); put32(out, 0);
            put16(out, uint32_t(names.back().size())); put16(out, 0);
            out.insert(out.end(), names.back().begin(), names.back().end());
        }
        const uint32_t cdOffset = uint32_t(out.size());
        for (int i = 0; i < kItems; ++i) {
            put32(out, 0x02014B50);
            put16(out, 20); put16(out, 10); put16(out, 0); put16(out, 0);
            put16(out, 0x6000); put16(out, 0x5A21);
            put32(out, 0); put32(out, 0); put32(out, 0);
            put16(out, uint32_t(names[size_t(i)].size())); put16(out, 0); put16(out, 0);
            put16(out, 0); put16(out, 0); put32(out, 0x20); put32(out, offsets[size_t(i)]);
            out.insert(out.end(), names[size_t(i)].begin(), names[size_t(i)].end());
        }
        // Measured before the end record is appended, so that it covers the central records alone:
        // 65535 of 46 + 20 bytes, 4325310 in all.
        const uint32_t cdSize = uint32_t(out.size()) - cdOffset;
        put32(out, 0x06054B50);
        put16(out, 0); put16(out, 0); put16(out, kItems); put16(out, kItems);
        put32(out, cdSize); put32(out, cdOffset); put16(out, 0);
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
        return p;
    }();
    return path;
}

UNZIPCMDSTRUCT command(int32_t function) {
    UNZIPCMDSTRUCT cmd;
    // Zeroing comes first, so that fields not set here are zero or null; the benchmarks then add
    // zInfo, index or lpszFilespec as their function needs.
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = function;
    cmd.lpszZIPFile = archivePath().c_str();
    cmd.quietFlag = 1;
    return cmd;
}

// The resident-set high-water mark of the process, in KiB.
double peakResidentKiB() {
    // Linux gives the figure as text in procfs. std::stod skips the blanks after the colon and
    // stops at the unit; without the file or the line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

void reportMemory(benchmark::State &state) {
    const archive::CatalogueState &c = api::recordSession().catalogue;
    // Capacity rather than size, since the vectors' spare room is held memory too; an offset is
    // counted as 4 bytes.
    state.counters["catalogue_KiB"] =
        double(c.catalogueRecords.capacity() + c.catalogueOffsets.capacity() * 4) / 1024.0;
    // The mark does not fall again within a process, so it also covers building the archive and
    // benchmarks that ran earlier.
    state.counters["peak_rss_KiB"] = peakResidentKiB();
    state.counters["items"] = kItems;
}

void BM_ListAllItems(benchmark::State &state) {
    // Makes the archive before the loop, so that writing it is not timed.
    archivePath();
    for (auto _ : state) {
        UNZIPCMDSTRUCT cmd = command(UZF_COUNT_ITEMS);
        if (punzip(&cmd) != 0 || cmd.returnCount != kItems) state.SkipWithError("count failed");
        ZINFOSTRUCT info;
        cmd.Function = UZF_NEXT_ITEM;
        cmd.zInfo = &info;
        int32_t listed = 0;
        while (punzip(&cmd) == 0) ++listed;
        // The walk stops at the first nonzero result, whether that is the end or an error, so only
        // the count tells a full listing from a broken one.
        if (listed != kItems) state.SkipWithError("walk incomplete");
        benchmark::DoNotOptimize(info);
    }
    reportMemory(state);
}
BENCHMARK(BM_ListAllItems)->Unit(benchmark::kMillisecond);

void BM_ItemByIndexCached(benchmark::State &state) {
    UNZIPCMDSTRUCT warm = command(UZF_COUNT_ITEMS);
    punzip(&warm);
    ZINFOSTRUCT info;
    int32_t index = 0;
    for (auto _ : state) {
        UNZIPCMDSTRUCT cmd = command(UZF_ITEM_INFO);
        cmd.zInfo = &info;
        cmd.index = index;
        if (punzip(&cmd) != 0) state.SkipWithError("item failed");
        // A long stride keeps successive lookups apart instead of stepping to the neighbour: 0,
        // 40503, then 81006 - 65535 = 15471.
        index = (index + 40503) % kItems;
        benchmark::DoNotOptimize(info);
    }
    reportMemory(state);
}
BENCHMARK(BM_ItemByIndexCached)->Unit(benchmark::kMicrosecond);

void BM_CountMatchesCached(benchmark::State &state) {
    for (auto _ : state) {
        UNZIPCMDSTRUCT cmd = command(UZF_COUNT_MATCHES);
        // Directory numbers are i / 256, so dir100 holds items 25600 to 25855, which gives the 256
        // matches checked below.
        cmd.lpszFilespec = "dir100/*.txt";
        if (punzip(&cmd) != 0 || cmd.returnCount != 256) state.SkipWithError("count failed");
    }
    reportMemory(state);
}
BENCHMARK(BM_CountMatchesCached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
