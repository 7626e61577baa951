/*
 * Turns one fuzz input into a member lying in a scratch file and runs a chosen decoder over it
 * through the shared record session. The leading control bytes set test mode, flags, sizes and
 * offset; the bytes after them are the member data. runMember writes the file, fills the session
 * fields the decoder will read, decodes, flushes what is left, and copies the outcome into
 * MemberResult. The session outlives a run, so state is set afresh before decoding, and handles,
 * callback and test mode are put back afterwards. Setup failures and leaked decoding tables abort
 * the process.
 */
#include "member_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "codecs/decode_tables.h"
#include "platform/files.h"
#include "record/api/entry.h"
#include "record/extract/decryption.h"
#include "record/extract/driver.h"
#include "record/extract/output_file.h"
#include "record/extract/pipeline.h"
#include "record/report/settings.h"
#include "record/report/status.h"

namespace fuzz {

namespace {

// One scratch directory per process, in memory when /dev/shm is there, removed at exit (the
// text is never destroyed, so that the exit handler can still read it).
const std::string &scratchDirectory() {
    static const std::string *path = [] {
        std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        // The process id keeps fuzz processes running side by side from overwriting each other's
        // scratch files.
        auto *dir = new std::string(base + "/punzip-fuzz-member-" + std::to_string(::getpid()));
        std::filesystem::create_directories(*dir);
        return dir;
    }();
    static const bool cleanup = [] {
        // The error_code overload reports failure without throwing a filesystem error; an
        // exception leaving an exit handler would end the process through std::terminate.
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(*path, ec); });
        return true;
    }();
    (void)cleanup;
    return *path;
}

// Since subOptionMinorCancel is switched on below, a non-zero answer here would cancel the member;
// 0 lets decoding go on.
int32_t PUNZIP_API ignoreStatus(const char *, int32_t, uintptr_t) { return 0; }

void writeWhole(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    // An empty vector may have a null data(), so fwrite is skipped and an empty file is left.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::abort();
    std::fclose(f);
}

}  // namespace

// Returns false before `out` is touched; exactly kControlBytes bytes are accepted and give an
// empty member. Runs in one process share the scratch file names, so they must not overlap.
bool runMember(Decoder decoder, const uint8_t *data, size_t size, MemberResult &out,
               bool holdToRecordedSize) {
    auto &pipeline = api::recordSession().pipeline;
    if (size < kControlBytes) return false;
    const bool testMode = (data[0] & 1) != 0;
    const uint16_t flags = static_cast<uint16_t>(data[0] & 0x06);
    // Two bits give a factor from 1 to 4: a first byte of 0x18 yields 3 + 1 = 4, which becomes
    // method 5 for Unreduce below.
    const int factor = ((data[0] >> 3) & 3) + 1;
    // At most 1 MiB, so that one run stays short.
    const int32_t uncompressed = (data[1] | (data[2] << 8) | (data[3] << 16)) & 0xFFFFF;
    // The modulo keeps the member's start inside the first block: 65535 becomes 5535 with
    // 30000-byte blocks.
    const size_t offset = static_cast<size_t>(data[4] | (data[5] << 8)) % extract::kInputBlockSize;
    const uint8_t *member = data + kControlBytes;
    const size_t memberSize = size - kControlBytes;
    int64_t compressed = static_cast<int64_t>(memberSize);
    // For 10 bytes of data the claimed size is 10, 9, 5 or 250010. Case 1 guards the empty member,
    // whose size would otherwise become -1.
    switch (data[6] & 3) {
    case 1: compressed = memberSize > 0 ? static_cast<int64_t>(memberSize) - 1 : 0; break;
    case 2: compressed = static_cast<int64_t>(memberSize / 2); break;
    // Beyond 200000 bytes explode also takes its wider distance table.
    case 3: compressed = static_cast<int64_t>(memberSize) + 250000; break;
    default: break;
    }

    const std::string archivePath = scratchDirectory() + "/member.bin";
    const std::string outputPath = scratchDirectory() + "/output.bin";
    // Filler bytes push the member to `offset`; no ZIP headers are written, as the session's
    // localHeader is filled in directly.
    std::vector<uint8_t> file(offset, 0x5A);
    file.insert(file.end(), member, member + memberSize);
    writeWhole(archivePath, file);

    pipeline.archiveHandle = platform::openReadDenyWrite(archivePath);
    if (pipeline.archiveHandle < 0) std::abort();
    pipeline.inputBuffer.assign(extract::kInputBufferAllocation, 0);
    pipeline.outputBuffer.assign(extract::kOutputBufferAllocation, 0);
    pipeline.outputFailed = false;
    api::recordSession().decryption.memberEncrypted = false;

    // As processMember: sizes, method, and the first block read from its boundary.
    pipeline.compressedLeft = compressed;
    pipeline.uncompressedSize = uncompressed;
    pipeline.localHeader = {};
    switch (decoder) {
    case Decoder::Inflate: pipeline.localHeader.method = 8; break;
    case Decoder::Inflate64: pipeline.localHeader.method = 9; break;
    case Decoder::Explode: pipeline.localHeader.method = 6; break;
    case Decoder::Unshrink: pipeline.localHeader.method = 1; break;
    case Decoder::Unreduce: pipeline.localHeader.method = static_cast<uint16_t>(1 + factor); break;
    }
    pipeline.localHeader.flags = flags;
    pipeline.localHeader.compressedSize = static_cast<uint32_t>(compressed);
    pipeline.localHeader.uncompressedSize = static_cast<uint32_t>(uncompressed);
    platform::seekHandle(pipeline.archiveHandle, 0);
    long got = platform::readHandle(pipeline.archiveHandle, pipeline.inputBuffer.data(),
                                    extract::kInputBlockSize);
    // The block is read from the file's start, so the filler is skipped here and left out of the
    // count. With offset 29990 and 50 member bytes, the read gives 30000 and only 10 count as
    // buffered; the other 40 are still in the file. A failed read, or one ending within the
    // filler, counts as 0.
    pipeline.inputPos = offset;
    pipeline.inputCount = got > static_cast<long>(offset)
                              ? static_cast<int32_t>(got - static_cast<long>(offset))
                              : 0;

    api::recordSession().driver.testMode = testMode;
    api::recordSession().output.openMode = extract::OpenMode::Binary;
    // Test mode keeps this -1, which also makes the cleanup below skip the close.
    api::recordSession().output.outputHandle = -1;
    if (!testMode) {
        bool denied = false;
        api::recordSession().output.outputHandle = platform::createFileForWrite(outputPath, denied);
        if (api::recordSession().output.outputHandle < 0) std::abort();
    }

    // As decodeMember: the output side, the bit reader and the CRC start afresh.
    extract::resetMemberOutput(api::recordSession());

    api::recordSession().status.cancelFlag = false;
    api::recordSession().status.minorStatus = ignoreStatus;
    api::recordSession().status.minorUserData = 0;
    api::recordSession().status.lastPercent = 0;
    api::recordSession().settings.interfaceLevel = report::kInterfaceLevelFull;
    api::recordSession().settings.subOptionMinorCancel = true;

    // Taken before decoding because the check below compares against this count, not against zero.
    const int64_t tablesBefore = codecs::decodeTableCounters.liveTables;
    const codecs::DecodeResult decoded =
        extract::decodeOpenMember(api::recordSession(), pipeline.localHeader.method,
                                  holdToRecordedSize ? extract::RecordedSize::kEnforced
                                                     : extract::RecordedSize::kUnchecked)
            .result;
    out.decoded = decoded;
    // Adding one keeps a failure apart from success even if its enumerator were 0.
    out.result = (decoded == codecs::DecodeResult::kDone ||
                  decoded == codecs::DecodeResult::kDoneInputLeft ||
                  decoded == codecs::DecodeResult::kStopped)
                     ? 0
                     : 1 + static_cast<int32_t>(decoded);
    // Whatever the input, every decoding table a decoder built is released when it returns.
    if (codecs::decodeTableCounters.liveTables != tablesBefore) {
        std::fprintf(stderr, "decoding tables left allocated: %lld\n",
                     static_cast<long long>(codecs::decodeTableCounters.liveTables - tablesBefore));
        std::abort();
    }
    out.cancelled = api::recordSession().status.cancelFlag;
    // Buffered output is flushed only if the run was neither cancelled nor failed in writing; the
    // CRC and byte count are read after this, so they include anything the flush changes.
    if (!api::recordSession().status.cancelFlag && !pipeline.outputFailed)
        extract::flushOutputBuffer(api::recordSession());
    out.crc = pipeline.crcRegister ^ 0xFFFFFFFFu;
    out.handedOn = pipeline.bytesHandedOn;

    api::recordSession().status.minorStatus = nullptr;
    if (api::recordSession().output.outputHandle >= 0)
        platform::closeHandle(api::recordSession().output.outputHandle);
    api::recordSession().output.outputHandle = -1;
    platform::closeHandle(pipeline.archiveHandle);
    pipeline.archiveHandle = -1;
    api::recordSession().driver.testMode = false;
    // The pipeline buffers live for one item.
    pipeline.inputBuffer = {};
    pipeline.outputBuffer = {};
    return true;
}

}  // namespace fuzz
