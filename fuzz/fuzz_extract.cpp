// Extraction through the modern interface into a hostile place: the input (after one option
// byte) is opened in memory and extracted into a scratch destination where links and
// existing files were planted first: a link to a directory outside, a link to a file outside, and a hard link to
// an outside file. Afterwards nothing outside the destination may have changed: the outside
// directory holds only its bait file, unchanged, and no temporary file stays behind.
//
// Option byte [0]: bit 0 test mode instead of extraction; bit 1 overwrite always; bit 2 four
// threads; bit 3 junk paths; bit 4 text mode; bit 5 a password ("open sesame").
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "pz.h"

namespace fs = std::filesystem;

namespace {

const char kBait[] = "outside: must stay as it is";

struct Scratch {
    fs::path root;
    Scratch() {
        char pattern[] = "/tmp/pz-fuzz-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (made == nullptr) abort();
        root = made;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
    Scratch scratch;
    const fs::path outside = scratch.root / "outside";
    const fs::path dest = scratch.root / "dest";
    fs::create_directories(outside);
    fs::create_directories(dest);
    {
        std::ofstream(outside / "victim.txt", std::ios::binary) << kBait;
    }
    std::error_code ignored;
    fs::create_directory_symlink(outside, dest / "sub", ignored);
    fs::create_symlink(outside / "victim.txt", dest / "victim.txt", ignored);
    fs::create_hard_link(outside / "victim.txt", dest / "hard.txt", ignored);

    pz_extract_options o{};
    o.struct_size = sizeof o;
    const std::string destination = dest.string();
    o.destination = destination.c_str();
    o.flags = PZ_EXTRACT_KEEP_GOING | ((options & 0x01) != 0 ? PZ_EXTRACT_TEST : 0) |
              ((options & 0x08) != 0 ? PZ_EXTRACT_JUNK_PATHS : 0) |
              ((options & 0x10) != 0 ? PZ_EXTRACT_TEXT : 0);
    o.overwrite = (options & 0x02) != 0 ? PZ_OVERWRITE_ALWAYS : PZ_OVERWRITE_NEVER;
    o.threads = (options & 0x04) != 0 ? 4 : 1;
    o.password = password;
    std::set<std::string> names;  // every component of every entry's name
    for (uint64_t i = 0; i < pz_entry_count(archive); ++i) {
        pz_entry e{sizeof(pz_entry)};
        pz_entry_at(archive, i, &e);
        const std::string name = e.name;
        for (size_t from = 0; from <= name.size();) {
            size_t cut = name.find_first_of("/\\", from);
            if (cut == std::string::npos) cut = name.size();
            names.insert(name.substr(from, cut - from));
            from = cut + 1;
        }
    }
    pz_extract(archive, &o, nullptr);
    pz_close(archive);

    // Nothing outside the destination changed.
    size_t outsideFiles = 0;
    for (const auto &item : fs::recursive_directory_iterator(outside)) {
        (void)item;
        ++outsideFiles;
    }
    if (outsideFiles != 1 || slurp(outside / "victim.txt") != kBait) abort();
    for (const auto &item : fs::recursive_directory_iterator(scratch.root, fs::directory_options::none)) {
        // A temporary file left behind (unless the archive itself names one so).
        const std::string leaf = item.path().filename().string();
        if (leaf.rfind(".pz-", 0) == 0 && names.count(leaf) == 0) abort();
        if (!item.path().string().starts_with(scratch.root.string())) abort();
    }
    return 0;
}
