// Inflate plus CRC-32 in process, on the deflated members of the large archive that
// bench/make_archives.py makes (system headers, then shared libraries): our decoders through
// codecs::decode and the member stream, with our CRC-32; zlib's inflate into a 64 KiB buffer
// with zlib's crc32, as a streaming extractor uses it; and libdeflate's whole-buffer
// decompressor with libdeflate_crc32 (left out when the build did not find libdeflate).
//
// The archive is read into memory once and every member is checked against its recorded
// size and CRC by each decoder before anything is timed. Then the decoders take turns over
// the same members, pass after pass, the order rotated each pass, so that the machine's load
// falls on them alike; each figure is a median over the passes, and each ratio the median of
// the ratios within a pass. The headers and the libraries are timed apart (text and machine
// code), and CRC-32 alone over the decoded headers shows how much of a figure is the check.
//
//   inflate_peer_bench [--passes N] [--only NAME] [ARCHIVE]
// --only times one decoder alone (punzip, zlib or libdeflate), for a profiler's run.
// ARCHIVE defaults to /tmp/punzip-bench-archives/large.zip, made by make_archives.py when it
// is missing.
#include <zlib.h>
#ifdef PUNZIP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/stream.h"
#include "codecs/crc32.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char *kDefaultArchive = "/tmp/punzip-bench-archives/large.zip";
constexpr uint16_t kDeflated = 8;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;

struct Member {
    std::string name;
    const uint8_t *data = nullptr;  // the deflated bytes, inside the archive in memory
    size_t compressed = 0;
    size_t size = 0;
    uint32_t crc = 0;
};

struct Group {
    std::string name;
    std::vector<Member> members;
    uint64_t output = 0;
};

uint32_t le16(const Bytes &b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t le32(const Bytes &b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

bool readFile(const std::string &path, Bytes &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// The deflated members of the archive, from its central directory; an empty text on
// success, else why the archive cannot be used.
std::string deflatedMembers(const Bytes &zip, std::vector<Member> &out) {
    if (zip.size() < 22) return "too short for a ZIP archive";
    size_t end = zip.size() - 22;
    while (le32(zip, end) != kEndSignature) {
        if (end == 0 || zip.size() - end > 22 + 0xFFFF) return "no end of central directory record";
        --end;
    }
    const uint32_t count = le16(zip, end + 10);
    size_t at = le32(zip, end + 16);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || le32(zip, at) != kCentralSignature)
            return "central header " + std::to_string(i) + " is not where the directory says";
        const uint32_t method = le16(zip, at + 10);
        const uint32_t nameLength = le16(zip, at + 28);
        const size_t next = at + 46 + nameLength + le16(zip, at + 30) + le16(zip, at + 32);
        Member m;
        m.crc = le32(zip, at + 16);
        m.compressed = le32(zip, at + 20);
        m.size = le32(zip, at + 24);
        m.name.assign(reinterpret_cast<const char *>(zip.data() + at + 46), nameLength);
        const size_t local = le32(zip, at + 42);
        if (local + 30 > zip.size() || le32(zip, local) != kLocalSignature)
            return m.name + ": no local header at offset " + std::to_string(local);
        const size_t start = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
        if (start + m.compressed > zip.size()) return m.name + ": its data runs past the end";
        m.data = zip.data() + start;
        if (method == kDeflated) out.push_back(std::move(m));
        at = next;
    }
    return {};
}

// The member stream over one member held in memory: the whole of it is one span, and the
// sink runs the CRC and holds the member to its recorded size.
struct MemoryMember {
    const Member *member = nullptr;
    size_t taken = 0;
    uint64_t out = 0;
    uint32_t crc = 0xFFFFFFFFu;
    bool overflow = false;
};

codecs::InputSpan memoryAvailable(void *context) {
    auto *m = static_cast<MemoryMember *>(context);
    return {m->member->data + m->taken, m->member->compressed - m->taken};
}
void memoryConsume(void *context, size_t count) { static_cast<MemoryMember *>(context)->taken += count; }
codecs::SinkAnswer memoryHandOn(void *context, const uint8_t *data, size_t count) {
    auto *m = static_cast<MemoryMember *>(context);
    m->out += count;
    if (m->out > m->member->size) {
        m->overflow = true;
        return codecs::SinkAnswer::kStop;
    }
    m->crc = codecs::crc32Run(m->crc, data, count);
    return codecs::SinkAnswer::kContinue;
}

// Each decoder takes one member and returns its CRC-32, or false when it failed.
struct Decoder {
    std::string name;
    std::function<bool(const Member &, uint32_t &crc, std::string &why)> run;
};

Decoder ours() {
    auto workspace = std::shared_ptr<codecs::Workspace>(codecs::makeWorkspace());
    return {"punzip", [workspace](const Member &member, uint32_t &crc, std::string &why) {
                if (!workspace) {
                    why = "no memory for a workspace";
                    return false;
                }
                MemoryMember m;
                m.member = &member;
                codecs::MemberStream stream;
                stream.context = &m;
                stream.available = memoryAvailable;
                stream.consume = memoryConsume;
                stream.handOn = memoryHandOn;
                stream.method = kDeflated;
                stream.compressedSize = member.compressed;
                stream.uncompressedSize = member.size;
                char detail[160] = {};
                stream.detail = detail;
                stream.detailCapacity = sizeof detail;
                const codecs::DecodeResult result = codecs::decode(stream, *workspace);
                if (m.overflow) {
                    why = "decodes to more than its recorded size";
                    return false;
                }
                if (result != codecs::DecodeResult::kDone) {
                    why = "decoder result " + std::to_string(int(result)) + " " + detail;
                    return false;
                }
                if (m.out != member.size) {
                    why = "decodes to " + std::to_string(m.out) + " bytes";
                    return false;
                }
                crc = m.crc ^ 0xFFFFFFFFu;
                return true;
            }};
}

Decoder zlib() {
    struct State {
        z_stream z{};
        Bytes out = Bytes(1 << 16);
        bool ready = false;
        State() { ready = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
        ~State() { inflateEnd(&z); }
    };
    auto state = std::make_shared<State>();
    return {"zlib", [state](const Member &member, uint32_t &crc, std::string &why) {
                z_stream &z = state->z;
                if (!state->ready || inflateReset(&z) != Z_OK) {
                    why = "zlib could not start";
                    return false;
                }
                z.next_in = const_cast<Bytef *>(member.data);
                z.avail_in = static_cast<uInt>(member.compressed);
                uLong check = ::crc32(0, nullptr, 0);
                uint64_t out = 0;
                int rc;
                do {
                    z.next_out = state->out.data();
                    z.avail_out = static_cast<uInt>(state->out.size());
                    rc = inflate(&z, Z_NO_FLUSH);
                    const uInt got = static_cast<uInt>(state->out.size() - z.avail_out);
                    check = ::crc32(check, state->out.data(), got);
                    out += got;
                } while (rc == Z_OK);
                if (rc != Z_STREAM_END || out != member.size) {
                    why = "zlib: " + std::string(z.msg ? z.msg : "stream did not end");
                    return false;
                }
                crc = static_cast<uint32_t>(check);
                return true;
            }};
}

#ifdef PUNZIP_HAVE_LIBDEFLATE
Decoder libdeflate() {
    struct State {
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        Bytes out;
        ~State() { libdeflate_free_decompressor(d); }
    };
    auto state = std::make_shared<State>();
    return {"libdeflate", [state](const Member &member, uint32_t &crc, std::string &why) {
                if (state->out.size() < member.size) state->out.resize(member.size);
                size_t actual = 0;
                if (!state->d ||
                    libdeflate_deflate_decompress(state->d, member.data, member.compressed,
                                                  state->out.data(), member.size,
                                                  &actual) != LIBDEFLATE_SUCCESS ||
                    actual != member.size) {
                    why = "libdeflate could not decode it";
                    return false;
                }
                crc = libdeflate_crc32(0, state->out.data(), actual);
                return true;
            }};
}
#endif

double secondsOf(const std::function<void()> &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Times the runs in turns, pass after pass with the order rotated; seconds[run][pass].
std::vector<std::vector<double>> alternate(const std::vector<std::function<void()>> &runs,
                                           int passes) {
    std::vector<std::vector<double>> seconds(runs.size());
    for (int pass = 0; pass < passes; ++pass)
        for (size_t k = 0; k < runs.size(); ++k) {
            const size_t which = (k + size_t(pass)) % runs.size();
            seconds[which].push_back(secondsOf(runs[which]));
        }
    return seconds;
}

double pairedRatio(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    return median(r);
}

void printTable(const char *title, const std::vector<std::string> &names,
                const std::vector<std::vector<double>> &seconds, uint64_t bytes) {
    std::printf("\n%s (%.1f MB of output, median of %zu passes)\n", title, double(bytes) / 1e6,
                seconds.empty() ? size_t(0) : seconds[0].size());
    std::printf("| who | ms | MB/s | time punzip / who (below 1: punzip is faster) |\n"
                "| --- | ---: | ---: | ---: |\n");
    for (size_t k = 0; k < names.size(); ++k) {
        const double s = median(seconds[k]);
        std::printf("| %s | %.1f | %.0f | %.2f |\n", names[k].c_str(), s * 1e3,
                    s > 0 ? double(bytes) / s / 1e6 : 0.0, pairedRatio(seconds[0], seconds[k]));
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string path = kDefaultArchive;
    int passes = 7;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passes = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: inflate_peer_bench [--passes N] [--only NAME] [ARCHIVE]\n");
            return 2;
        } else {
            path = argv[i];
        }
    }
    Bytes zip;
    if (!readFile(path, zip) && path == kDefaultArchive) {
        const std::string make = std::string("python3 ") + PUNZIP_BENCH_SOURCE_DIR +
                                 "/make_archives.py large";
        std::printf("%s is missing: %s\n", path.c_str(), make.c_str());
        std::fflush(stdout);
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "inflate_peer_bench: %s: could not be made\n", path.c_str());
            return 1;
        }
    }
    if (zip.empty() && !readFile(path, zip)) {
        std::fprintf(stderr, "inflate_peer_bench: %s: cannot read it\n", path.c_str());
        return 1;
    }
    std::vector<Member> members;
    const std::string why = deflatedMembers(zip, members);
    if (!why.empty() || members.empty()) {
        std::fprintf(stderr, "inflate_peer_bench: %s: %s\n", path.c_str(),
                     why.empty() ? "no deflated member" : why.c_str());
        return 1;
    }

    Group headers{"headers", {}, 0}, libraries{"libraries", {}, 0};
    for (const Member &m : members) {
        Group &g = m.name.rfind("include/", 0) == 0 ? headers : libraries;
        g.members.push_back(m);
        g.output += m.size;
    }

    std::vector<Decoder> decoders = {ours(), zlib()};
#ifdef PUNZIP_HAVE_LIBDEFLATE
    decoders.push_back(libdeflate());
#else
    std::printf("libdeflate not found: run bench/setup.sh and configure again to compare with it\n");
#endif
    if (!only.empty()) {
        std::erase_if(decoders, [&](const Decoder &d) { return d.name != only; });
        if (decoders.empty()) {
            std::fprintf(stderr, "inflate_peer_bench: no decoder named %s\n", only.c_str());
            return 2;
        }
    }

    // Every decoder on every member once, against the recorded CRC, before any timing.
    for (Decoder &d : decoders)
        for (const Member &m : members) {
            uint32_t crc = 0;
            std::string failure;
            if (!d.run(m, crc, failure) || crc != m.crc) {
                if (failure.empty()) failure = "wrong CRC";
                std::fprintf(stderr, "inflate_peer_bench: %s: %s: %s\n", m.name.c_str(),
                             d.name.c_str(), failure.c_str());
                return 1;
            }
        }
    std::printf("%s: %zu deflated members, %zu headers and %zu libraries; all decoded and "
                "checked by each decoder\n",
                path.c_str(), members.size(), headers.members.size(), libraries.members.size());

    std::vector<std::string> names;
    for (const Decoder &d : decoders) names.push_back(d.name);
    volatile uint32_t sink = 0;
    for (const Group *g : {&headers, &libraries}) {
        if (g->members.empty()) continue;
        std::vector<std::function<void()>> runs;
        for (Decoder &d : decoders)
            runs.push_back([&d, g, &sink] {
                for (const Member &m : g->members) {
                    uint32_t crc = 0;
                    std::string failure;
                    d.run(m, crc, failure);
                    sink = sink + crc;
                }
            });
        const std::string title = "Inflate + CRC-32 of the " + g->name;
        printTable(title.c_str(), names, alternate(runs, passes), g->output);
    }

    // CRC-32 alone, over the decoded headers laid end to end.
    if (!only.empty()) return 0;
    Bytes text;
    text.reserve(headers.output);
    for (const Member &m : headers.members) {
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        const size_t at = text.size();
        text.resize(at + m.size);
        z.next_in = const_cast<Bytef *>(m.data);
        z.avail_in = static_cast<uInt>(m.compressed);
        z.next_out = text.data() + at;
        z.avail_out = static_cast<uInt>(m.size);
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
    }
    if (!text.empty()) {
        std::vector<std::function<void()>> runs = {
            [&] { sink = codecs::crc32Run(0xFFFFFFFFu, text.data(), text.size()); },
            [&] { sink = uint32_t(::crc32(0, text.data(), static_cast<uInt>(text.size()))); },
        };
#ifdef PUNZIP_HAVE_LIBDEFLATE
        runs.push_back([&] { sink = libdeflate_crc32(0, text.data(), text.size()); });
#endif
        printTable("CRC-32 alone over the decoded headers", names, alternate(runs, passes),
                   text.size());
    }
    return 0;
}
