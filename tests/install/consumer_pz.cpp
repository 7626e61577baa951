// A C++ user of the installed tree: pz.hpp over pz.h, its names, sizes and one member read
// back, and a failure that comes as pz::Error with the library's result.
#include <pz.hpp>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    try {
        pz::Archive zip(argv[1]);
        uint64_t entries = 0;
        for (const pz_entry &e : zip.entries()) {
            if (e.struct_size != sizeof(pz_entry) || e.name == nullptr) return 1;
            ++entries;
        }
        const pz_entry stored = zip.at(zip.find("docs/STORED.TXT"));
        const std::string text = zip.open(stored).readAll();
        if (text.size() != stored.size || entries != zip.size()) return 1;
        try {
            zip.at(zip.size());
            return 1;
        } catch (const pz::Error &error) {
            if (error.result() != PZ_E_BAD_INDEX) return 1;
        }
        std::printf("pz.hpp read %llu entries as expected\n", static_cast<unsigned long long>(entries));
        return 0;
    } catch (const pz::Error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
