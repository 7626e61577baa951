/* A program of a library user of the modern interface, built against the installed tree
 * only: it checks that the header and the library it loads are of one version, lists the
 * sample archive given as its argument, reads a member and tests the whole archive. */
#include <pz.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    char built[32];
    pz_archive *zip = NULL;
    pz_entry entry = {.struct_size = sizeof entry};
    pz_reader *reader = NULL;
    pz_extract_options options = {.struct_size = sizeof options};
    pz_extract_summary summary = {.struct_size = sizeof summary};
    uint64_t index = 0;
    char buffer[4096];
    size_t got = 0, total = 0;
    int r;

    snprintf(built, sizeof built, "%d.%d.%d", PZ_VERSION_MAJOR, PZ_VERSION_MINOR,
             PZ_VERSION_PATCH);
    if (strcmp(built, pz_version()) != 0) {
        fprintf(stderr, "header %s, library %s\n", built, pz_version());
        return 1;
    }
    if (argc != 2) return 2;
    r = pz_open_path(argv[1], NULL, &zip);
    if (r != PZ_OK) {
        fprintf(stderr, "%s: %s\n", pz_result_text(r), pz_last_error(zip));
        pz_close(zip);
        return 1;
    }
    if (pz_find(zip, "README.TXT", &index) != PZ_OK || pz_entry_at(zip, index, &entry) != PZ_OK ||
        entry.struct_size != sizeof entry || pz_reader_open(zip, index, NULL, &reader) != PZ_OK) {
        fprintf(stderr, "README.TXT: %s\n", pz_last_error(zip));
        pz_close(zip);
        return 1;
    }
    while ((r = pz_read(reader, buffer, sizeof buffer, &got)) == PZ_OK && got != 0) total += got;
    pz_reader_close(reader);
    if (r != PZ_OK || total != entry.size) {
        fprintf(stderr, "README.TXT: read %zu of %llu bytes: %s\n", total,
                (unsigned long long)entry.size, pz_result_text(r));
        pz_close(zip);
        return 1;
    }
    options.flags = PZ_EXTRACT_TEST;
    r = pz_extract(zip, &options, &summary);
    if (r != PZ_OK || summary.extracted != pz_entry_count(zip)) {
        fprintf(stderr, "test: %s: %s\n", pz_result_text(r), pz_last_error(zip));
        pz_close(zip);
        return 1;
    }
    printf("pz %s read %llu entries as expected\n", pz_version(),
           (unsigned long long)pz_entry_count(zip));
    pz_close(zip);
    return 0;
}
