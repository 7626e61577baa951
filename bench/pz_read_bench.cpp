// Streaming reads through the modern interface, per method: pz_reader_open and pz_read in
// 64 KiB pieces over one member of each method, all made from the same 8 MB of data (half
// text-like, half machine code from the system's libraries), so that the figures compare the
// methods and the reader's own cost (the thread and queue of members past 1 MiB, the CRC and
// size checks) rather than the data. Made once into /tmp/punzip-bench-archives/methods.zip by
// Python's zipfile (stored, deflate, bzip2, LZMA), and methods-deflate64.zip by 7-Zip when it
// is installed.
// A second figure reads the whole member into one buffer at once (decoded straight into it).
// The seek figures move to random places of a 1 GiB deflated member (made once into
// /tmp/punzip-bench-archives/seek-1g.zip) after one read through it, with the reader's index
// points (seek_random) and, for comparison, by reading on from the start as a reader without
// them must (seek_forward_only: each seek a fresh reader).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pz.h"

namespace {

const char *kArchive = "/tmp/punzip-bench-archives/methods.zip";

const char *kMakeScript =
    "import zipfile, glob, os, random, shutil, subprocess, tempfile\n"
    "out = '/tmp/punzip-bench-archives/methods.zip'\n"
    "os.makedirs(os.path.dirname(out), exist_ok=True)\n"
    "random.seed(5)\n"
    "text = b''\n"
    "for p in sorted(glob.glob('/usr/include/**/*.h', recursive=True)):\n"
    "  text += open(p, 'rb').read()\n"
    "  if len(text) > 4 << 20: break\n"
    "code = b''\n"
    "for p in sorted(glob.glob('/usr/lib/x86_64-linux-gnu/*.so*')):\n"
    "  if os.path.isfile(p): code += open(p, 'rb').read(1 << 20)\n"
    "  if len(code) > 4 << 20: break\n"
    "data = text[:4 << 20] + code[:4 << 20]\n"
    "with zipfile.ZipFile(out, 'w') as z:\n"
    "  for name, m in [('stored', zipfile.ZIP_STORED), ('deflate', zipfile.ZIP_DEFLATED),\n"
    "                  ('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)]:\n"
    "    z.writestr(name, data, compress_type=m)\n"
    "seven = shutil.which('7zz')\n"
    "if seven:\n"
    "  d = tempfile.mkdtemp()\n"
    "  open(d + '/deflate64', 'wb').write(data)\n"
    "  subprocess.run([seven, 'a', '-tzip', '-mm=Deflate64', '-bso0', '-bd', d + '/d.zip', d + '/deflate64'], check=True)\n"
    "  shutil.copy(d + '/d.zip', '/tmp/punzip-bench-archives/methods-deflate64.zip')\n";

pz_archive *openArchive(const char *path) {
    pz_archive *a = nullptr;
    if (pz_open_path(path, nullptr, &a) != PZ_OK) {
        std::fprintf(stderr, "pz_read_bench: %s\n", pz_last_error(a));
        pz_close(a);
        return nullptr;
    }
    return a;
}

bool ensureArchives() {
    static bool made = false;
    if (made) return true;
    if (std::FILE *f = std::fopen(kArchive, "rb")) {
        std::fclose(f);
        made = true;
        return true;
    }
    const std::string script = "/tmp/punzip-bench-methods.py";
    if (std::FILE *f = std::fopen(script.c_str(), "w")) {
        std::fputs(kMakeScript, f);
        std::fclose(f);
    }
    std::string command = "python3 ";
    command += script;
    made = std::system(command.c_str()) == 0;
    return made;
}

void readMember(benchmark::State &state, const char *path, const char *name, bool whole) {
    if (!ensureArchives()) {
        state.SkipWithError("cannot make the archives");
        return;
    }
    pz_archive *a = openArchive(path);
    if (a == nullptr) {
        state.SkipWithError("cannot open the archive");
        return;
    }
    uint64_t index = 0;
    if (pz_find(a, name, &index) != PZ_OK) {
        pz_close(a);
        state.SkipWithError("member missing (7zz not installed?)");
        return;
    }
    pz_entry e{sizeof(pz_entry)};
    pz_entry_at(a, index, &e);
    if (!pz_has_method(e.method)) {
        pz_close(a);
        state.SkipWithError("method not in this build");
        return;
    }
    std::vector<char> buffer(whole ? size_t(e.size) + 1 : size_t(64) << 10);
    for (auto _ : state) {
        pz_reader *r = nullptr;
        if (pz_reader_open(a, index, nullptr, &r) != PZ_OK) {
            state.SkipWithError(pz_last_error(a));
            break;
        }
        size_t got = 0, total = 0;
        int result;
        while ((result = pz_read(r, buffer.data(), buffer.size(), &got)) == PZ_OK && got != 0)
            total += got;
        pz_reader_close(r);
        if (result != PZ_OK || total != e.size) {
            state.SkipWithError("member did not read back whole");
            break;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(e.size));
    pz_close(a);
}

const char *kSeekArchive = "/tmp/punzip-bench-archives/seek-1g.zip";
const char *kSeekScript =
    "import zipfile, zlib, os, random\n"
    "out = '/tmp/punzip-bench-archives/seek-1g.zip'\n"
    "os.makedirs(os.path.dirname(out), exist_ok=True)\n"
    "random.seed(9)\n"
    "words = [bytes(random.choice(b'abcdefghijklmnop') for _ in range(random.randint(2, 9))) for _ in range(3000)]\n"
    "block = b' '.join(random.choice(words) for _ in range(1 << 20))[:8 << 20]\n"
    "with zipfile.ZipFile(out + '.part', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
    "  with z.open('big.txt', 'w', force_zip64=True) as f:\n"
    "    for k in range(128): f.write(block[k:] + block[:k])\n"
    "os.replace(out + '.part', out)\n";

bool ensureSeekArchive() {
    if (std::FILE *f = std::fopen(kSeekArchive, "rb")) {
        std::fclose(f);
        return true;
    }
    const std::string script = "/tmp/punzip-bench-seek.py";
    if (std::FILE *f = std::fopen(script.c_str(), "w")) {
        std::fputs(kSeekScript, f);
        std::fclose(f);
    }
    return std::system(("python3 " + script).c_str()) == 0;
}

// Random seeks, each followed by a read of 64 KiB; `indexed`: one reader read through once
// first; otherwise a fresh reader per seek, which reads on from the start.
void seekMember(benchmark::State &state, bool indexed) {
    if (!ensureSeekArchive()) {
        state.SkipWithError("cannot make the archive");
        return;
    }
    pz_archive *a = openArchive(kSeekArchive);
    if (a == nullptr) {
        state.SkipWithError("cannot open the archive");
        return;
    }
    pz_entry e{sizeof(pz_entry)};
    pz_entry_at(a, 0, &e);
    std::vector<char> buffer(size_t(64) << 10);
    pz_reader *r = nullptr;
    pz_reader_open(a, 0, nullptr, &r);
    size_t got = 0;
    if (indexed)
        while (pz_read(r, buffer.data(), buffer.size(), &got) == PZ_OK && got != 0) {
        }
    uint64_t seed = 12345;
    for (auto _ : state) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const uint64_t to = (seed >> 11) % (e.size - buffer.size());
        if (!indexed) {
            pz_reader_close(r);
            pz_reader_open(a, 0, nullptr, &r);
        }
        uint64_t reached = 0;
        if (pz_reader_seek(r, to, &reached) != PZ_OK || reached != to ||
            pz_read(r, buffer.data(), buffer.size(), &got) != PZ_OK) {
            state.SkipWithError(pz_reader_error(r));
            break;
        }
        benchmark::DoNotOptimize(got);
    }
    pz_reader_close(r);
    pz_close(a);
}

}  // namespace

BENCHMARK_CAPTURE(seekMember, seek_random, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(seekMember, seek_forward_only, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(readMember, stored, kArchive, "stored", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readMember, deflate, kArchive, "deflate", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readMember, deflate_whole, kArchive, "deflate", true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readMember, deflate64, "/tmp/punzip-bench-archives/methods-deflate64.zip",
                  "deflate64", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readMember, bzip2, kArchive, "bzip2", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readMember, lzma, kArchive, "lzma", false)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
