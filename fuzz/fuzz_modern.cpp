// The modern interface on an archive a stranger sent, entirely in memory: open the input with
// pz_open_memory, walk every entry and read every member through pz_read (at most a few MiB
// each, in pieces whose size the first input byte picks). A failed open must say why; no
// member may hand out more bytes than its recorded size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pz.h"

namespace {
constexpr size_t kReadLimit = 4u << 20;
constexpr size_t kPieces[4] = {1, 333, 4096, 65536};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    pz_archive *archive = nullptr;
    if (pz_open_memory(data + 1, size - 1, "fuzz.zip", nullptr, &archive) != PZ_OK) {
        if (std::strlen(pz_last_error(archive)) == 0) abort();  // a failure always says why
        pz_close(archive);
        return 0;
    }
    const char *password = (options & 0x20) != 0 ? "open sesame" : nullptr;
    std::vector<char> buffer(kPieces[options & 3]);
    const uint64_t count = pz_entry_count(archive);
    for (uint64_t i = 0; i < count && i < 64; ++i) {
        pz_entry e{sizeof(pz_entry)};
        if (pz_entry_at(archive, i, &e) != PZ_OK || e.name == nullptr) abort();
        // What is found by a name has that name (a name holding a NUL byte reads, as a C
        // string, like a shorter one, which may be another entry's).
        uint64_t found = 0;
        pz_entry other{sizeof(pz_entry)};
        if (pz_find(archive, e.name, &found) == PZ_OK &&
            (pz_entry_at(archive, found, &other) != PZ_OK || std::strcmp(other.name, e.name) != 0))
            abort();
        pz_reader *reader = nullptr;
        if (pz_reader_open(archive, i, password, &reader) != PZ_OK) continue;
        size_t total = 0, got = 0;
        int result;
        while (total < kReadLimit &&
               (result = pz_read(reader, buffer.data(), buffer.size(), &got)) == PZ_OK && got != 0)
            total += got;
        if (total > e.size) abort();  // never more than the recorded size
        pz_reader_close(reader);
    }
    pz_close(archive);
    return 0;
}
