// The recovery of an archive without a usable directory, in memory: pz_open_memory on the
// input, which scans the local headers when the end record or the directory cannot be had.
// What must hold: a recovered archive says so (its warning names the missing directory), and
// without recovery the same input is refused; the recovered entries lie in file order without
// overlapping, each within the input; every member reads (through pz_read, a few MiB at most)
// no more than its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pz.h"

namespace {
constexpr size_t kReadLimit = 4u << 20;
constexpr uint64_t kEntryLimit = 128;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pz_archive *archive = nullptr;
    if (pz_open_memory(data, size, "fuzz.zip", nullptr, &archive) != PZ_OK) {
        if (std::strlen(pz_last_error(archive)) == 0) abort();
        pz_close(archive);
        return 0;
    }
    const bool recovered =
        std::strstr(pz_last_error(archive), "the central directory was not found") != nullptr;
    if (recovered) {
        pz_open_options strict{};
        strict.struct_size = sizeof strict;
        strict.flags = PZ_OPEN_NO_RECOVER;
        pz_archive *refused = nullptr;
        if (pz_open_memory(data, size, "fuzz.zip", &strict, &refused) == PZ_OK) abort();
        pz_close(refused);
    }
    std::vector<char> buffer(65536);
    uint64_t reach = 0;
    const uint64_t count = pz_entry_count(archive);
    for (uint64_t i = 0; i < count && i < kEntryLimit; ++i) {
        pz_entry e{};
        e.struct_size = sizeof e;
        if (pz_entry_at(archive, i, &e) != PZ_OK) abort();
        if (recovered) {
            if (e.header_offset < reach || e.header_offset >= size) abort();
            if (e.packed_size > size - e.header_offset) abort();
            reach = e.header_offset + 30 + e.packed_size;
        }
        pz_reader *reader = nullptr;
        if (pz_reader_open(archive, i, nullptr, &reader) != PZ_OK) continue;
        size_t total = 0, got = 0;
        while (total < kReadLimit && pz_read(reader, buffer.data(), buffer.size(), &got) == PZ_OK &&
               got != 0)
            total += got;
        if (total > e.size) abort();
        pz_reader_close(reader);
    }
    pz_close(archive);
    return 0;
}
