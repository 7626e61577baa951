// Throughput of unshrink, unreduce and explode on the large members of the generated
// fixture archives, decoded through the real pipeline services (input blocks from a file,
// output in test mode, CRC included), and of the cipher's block decryption. Every run's CRC
// is checked. The figures are printed in MB/s of decoded output at the end, member by member
// and for each method over all of its members.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "platform/files.h"
#include "record/api/entry.h"
#include "record/extract/decryption.h"
#include "record/extract/driver.h"
#include "record/extract/pipeline.h"
#include "record/report/status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One compressed member and what is needed to decode it again and again: size and crc describe the
// decoded output, data the compressed input. The handle is a plain number that copies would share;
// it stays -1 until samples() opens the file at path, and main closes it.
struct Sample {
    std::string label;  // archive/member
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint32_t size = 0;
    Bytes data;
    std::string path;
    int handle = -1;
};

// Reads two bytes, low byte first, without a bounds check, so the caller must keep at + 1 inside
// the buffer. The bytes 50 4B give 0x4B50.
uint16_t le16(const Bytes &b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t le32(const Bytes &b, size_t at) { return uint32_t(le16(b, at)) | (uint32_t(le16(b, at + 2)) << 16); }

// Found from the source path fixed at compile time: up from the file to bench, then to the root
// above it. The source tree must therefore still be in place when the benchmark runs.
std::filesystem::path fixtureDir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" /
           "fixtures" / "generated";
}

// The members of one archive larger than `minimum` bytes, read from the central directory.
std::vector<Sample> largeMembers(const std::string &archive, uint32_t minimum) {
    std::ifstream in(fixtureDir() / archive, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and is caught here too; 22 bytes is the size of
    // an end record without a comment.
    if (b.size() < 22) throw std::runtime_error("missing fixture " + archive);
    // Starts where the end record lies if the archive has no comment, then steps back a byte at a
    // time over a comment until the signature matches.
    size_t end = b.size() - 22;
    while (le32(b, end) != 0x06054B50u) --end;
    size_t at = le32(b, end + 16);
    std::vector<Sample> out;
    for (uint16_t i = 0, n = le16(b, end + 10); i < n; ++i) {
        Sample s;
        s.flags = le16(b, at + 8);
        s.method = le16(b, at + 10);
        s.crc = le32(b, at + 16);
        const uint32_t compressed = le32(b, at + 20);
        s.size = le32(b, at + 24);
        const uint16_t nameLength = le16(b, at + 28);
        const size_t local = le32(b, at + 42);
        s.label = archive + "/" + std::string(b.begin() + long(at + 46), b.begin() + long(at + 46 + nameLength));
        // The name and extra lengths come from the local header, since its extra field may differ
        // in length from the central one. With the header at 0, a name of 8 and no extra field,
        // the data starts at 38.
        const size_t data = local + 30 + le16(b, local + 26) + le16(b, local + 28);
        s.data.assign(b.begin() + long(data), b.begin() + long(data + compressed));
        // Moves past the name, extra field and comment to the next central record, so every read
        // of the current record has to come before this.
        at += 46 + nameLength + le16(b, at + 30) + le16(b, at + 32);
        // Method 1 is shrunk, 2 to 5 are reduced and 6 is imploded; stored and deflated members
        // are left out.
        if (s.method >= 1 && s.method <= 6 && s.size >= minimum) out.push_back(std::move(s));
    }
    return out;
}

const char *const kArchives[] = {"SHRINK.ZIP",   "REDUCE1.ZIP",  "REDUCE2.ZIP",
                                 "REDUCE3.ZIP",  "REDUCE4.ZIP",  "IMPLODE0.ZIP",
                                 "IMPLODE2.ZIP", "IMPLODE4.ZIP", "IMPLODE6.ZIP"};

// Filled on the first call, which main makes before any benchmark runs. The vector does not grow
// afterwards, so references to its elements stay good.
std::vector<Sample> &samples() {
    static std::vector<Sample> all = [] {
        std::vector<Sample> s;
        const std::string dir = std::filesystem::temp_directory_path() / "punzip-old-methods-bench";
        std::filesystem::create_directories(dir);
        for (const char *archive : kArchives) {
            for (Sample &m : largeMembers(archive, 50000)) {
                // Files are named by running number, because member names may repeat between
                // archives or contain slashes.
                m.path = dir + "/" + std::to_string(s.size()) + ".member";
                // The temporary stream is closed at the end of this statement, so the bytes are in
                // the file before it is opened for reading below.
                std::ofstream(m.path, std::ios::binary)
                    .write(reinterpret_cast<const char *>(m.data.data()), std::streamsize(m.data.size()));
                m.handle = platform::openReadDenyWrite(m.path);
                s.push_back(std::move(m));
            }
        }
        return s;
    }();
    return all;
}

// Bytes per second by label. The library may call a benchmark several times while it settles the
// iteration count; each call overwrites the entry, so the last one stands.
std::map<std::string, double> &throughput() {
    static std::map<std::string, double> t;
    return t;
}

// One member through the decoder as the pipeline runs it in test mode; the complemented CRC.
uint32_t decode(Sample &s) {
    // The decoder works on the session's shared pipeline, so each run must reset the positions,
    // counters and CRC that the previous run left behind.
    auto &pipeline = api::recordSession().pipeline;
    pipeline.compressedLeft = int32_t(s.data.size());
    pipeline.uncompressedSize = int32_t(s.size);
    pipeline.localHeader.method = s.method;
    pipeline.localHeader.flags = s.flags;
    platform::seekHandle(s.handle, 0);
    // The first input block is loaded here, after the rewind, and inputCount records how much
    // arrived; compressedLeft still counts the whole member.
    const long got = platform::readHandle(s.handle, pipeline.inputBuffer.data(), extract::kInputBlockSize);
    pipeline.archiveHandle = s.handle;
    pipeline.inputPos = 0;
    pipeline.inputCount = int32_t(got);
    pipeline.outputCount = 0;
    pipeline.outputPos = 0;
    pipeline.bytesHandedOn = 0;
    pipeline.crcRegister = 0xFFFFFFFFu;
    const extract::MemberDecoding decoding =
        extract::decodeOpenMember(api::recordSession(), s.method, extract::RecordedSize::kEnforced);
    // Input left over is accepted, but output longer or shorter than the recorded size is not.
    // Zero reports the failure, which the caller sees as a CRC mismatch.
    if ((decoding.result != codecs::DecodeResult::kDone &&
         decoding.result != codecs::DecodeResult::kDoneInputLeft) ||
        decoding.sizeExceeded || decoding.sizeShort)
        return 0;
    // Hands on what is still in the output buffer before the CRC register is read. The register
    // starts at all ones and is complemented at the end, as CRC-32 requires.
    extract::flushOutputBuffer(api::recordSession());
    return pipeline.crcRegister ^ 0xFFFFFFFFu;
}

void BM_Decode(benchmark::State &state) {
    api::recordSession().driver.testMode = true;
    api::recordSession().status.minorStatus = nullptr;
    api::recordSession().decryption.memberEncrypted = false;
    // The buffers must have their full allocation before decode() reads into them; doing it here
    // keeps the allocation out of the timing.
    api::recordSession().pipeline.inputBuffer.assign(extract::kInputBufferAllocation, 0);
    api::recordSession().pipeline.outputBuffer.assign(extract::kOutputBufferAllocation, 0);
    api::recordSession().pipeline.outputFailed = false;
    Sample &s = samples()[size_t(state.range(0))];
    // Timed separately from the library's own clock, because main needs the figures for its table
    // once the benchmarks are over.
    const auto start = std::chrono::steady_clock::now();
    int64_t runs = 0;
    for (auto _ : state) {
        if (decode(s) != s.crc) {
            state.SkipWithError("wrong CRC");
            return;
        }
        ++runs;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(runs * int64_t(s.size));
    state.SetLabel(s.label);
    // Ten runs of 1000000 bytes in 0.5 s store 20000000, printed as 20.0. A wrong CRC returns
    // earlier and stores nothing for this call.
    if (runs > 0) throughput()[s.label] = double(runs) * double(s.size) / seconds;
}

void BM_DecryptBlock(benchmark::State &state) {
    Bytes block(1 << 20, 0x5A);
    api::recordSession().decryption.keys.init("open sesame");
    for (auto _ : state) {
        // Decrypts in place, so each pass takes the previous pass's output as input; only the
        // speed matters here, not the bytes.
        api::recordSession().decryption.keys.decrypt(block.data(), block.size());
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    extract::clearPassword(api::recordSession());
}
BENCHMARK(BM_DecryptBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // The argument is the member's index in samples(), which BM_Decode reads back through
    // range(0).
    for (size_t i = 0; i < samples().size(); ++i)
        benchmark::RegisterBenchmark("BM_Decode", BM_Decode)->Arg(int64_t(i))->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nthroughput (MB/s of decoded output, CRC included):\n");
    for (const auto &[label, bytesPerSecond] : throughput())
        std::printf("  %-32s %8.1f\n", label.c_str(), bytesPerSecond / 1e6);
    // Each method over all of its members, as if they were decoded one after another.
    std::map<std::string, std::pair<double, double>> perMethod;  // bytes, seconds
    for (const Sample &s : samples()) {
        const auto found = throughput().find(s.label);
        // Members without a figure, such as those excluded by a benchmark filter, add neither
        // bytes nor seconds.
        if (found == throughput().end() || found->second <= 0) continue;
        const char *method = s.method == 1 ? "shrunk" : s.method == 6 ? "imploded" : "reduced";
        perMethod[method].first += s.size;
        // Turns the rate back into seconds, so that slow members weigh by their time: 1 MB at 10
        // MB/s and 1 MB at 40 MB/s take 0.125 s, giving 16 MB/s rather than the mean of 25.
        perMethod[method].second += s.size / found->second;
    }
    for (const auto &[method, total] : perMethod)
        std::printf("  %-32s %8.1f\n", (std::string("all ") + method).c_str(),
                    total.first / total.second / 1e6);
    // The handles stay open until now because every decode rewinds and reuses them; each is closed
    // before its file is removed.
    for (Sample &s : samples()) {
        platform::closeHandle(s.handle);
        std::remove(s.path.c_str());
    }
    return 0;
}
