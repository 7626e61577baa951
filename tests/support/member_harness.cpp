/*
 * Runs one crafted member through a decoder and gathers what came of it. runMember works through
 * the shared record session: openMember writes a scratch archive and sets up the pipeline as if a
 * header had just been read, decodeOpenMember decodes, and closeMember releases the handles before
 * the output file is read back. decodeInMemory bypasses that session and feeds codecs::decode
 * straight from a vector. The zlib helpers make test streams and reference checksums.
 */
#include "support/member_harness.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codecs/decode_tables.h"
#include "codecs/decoder_state.h"
#include "platform/files.h"
#include "record/api/entry.h"
#include "record/extract/decryption.h"
#include "record/extract/driver.h"
#include "record/extract/output_file.h"
#include "record/extract/pipeline.h"
#include "record/report/settings.h"
#include "record/report/status.h"
#include "support/test_support.h"

namespace test_support {

namespace {

// Reaches recordPercent as the callback's user data. percents points into the outcome being
// filled; a cancelAtReport of 0 or less never cancels.
struct ReportLog {
    std::vector<int32_t> *percents = nullptr;
    int32_t cancelAtReport = -1;
};

int32_t PUNZIP_API recordPercent(const char *, int32_t percent, uintptr_t userData) {
    auto *log = reinterpret_cast<ReportLog *>(userData);
    // The percentage is stored before the count is compared, so reports count from 1: with
    // cancelAtReport 3, the first two calls answer 0, the third and later ones 1.
    log->percents->push_back(percent);
    // The first call of a member (percentage 0) comes from the pipeline itself, not from
    // progress reporting; the harness does not make it, so every call here is a report.
    return (log->cancelAtReport > 0 &&
            static_cast<int32_t>(log->percents->size()) >= log->cancelAtReport)
               ? 1
               : 0;
}

}  // namespace

// Leaves the archive handle, and outside test mode the output handle, open in the session;
// closeMember must follow. Returns the output path even in test mode, when no such file is
// created.
std::string openMember(const MemberRun &run, const std::string &directory) {
    auto &pipeline = api::recordSession().pipeline;
    const std::string archivePath = directory + "/member.bin";
    const std::string outputPath = directory + "/output.bin";

    // Filler ahead of the data puts its first byte at exactly dataOffset, so a test can choose
    // where it falls within an input block.
    std::vector<uint8_t> file(run.dataOffset, 0x5A);
    file.insert(file.end(), run.data.begin(), run.data.end());
    file.insert(file.end(), run.after.begin(), run.after.end());
    writeFile(archivePath, file);

    pipeline.archiveHandle = platform::openReadDenyWrite(archivePath);
    if (pipeline.archiveHandle < 0) throw std::runtime_error("cannot open the scratch archive");
    pipeline.inputBuffer.assign(extract::kInputBufferAllocation, 0);
    pipeline.outputBuffer.assign(extract::kOutputBufferAllocation, 0);
    pipeline.outputFailed = false;
    api::recordSession().decryption.memberEncrypted = false;

    // As processMember: sizes, method, and the first block read from its 30000 boundary.
    int64_t compressed = run.compressedSize >= 0 ? run.compressedSize
                                                 : static_cast<int64_t>(run.data.size());
    // A compressedSize of 0 or more overrides the real length, so a run can claim more or fewer
    // bytes than it has; a negative one takes the length of the data.
    pipeline.compressedLeft = compressed;
    pipeline.uncompressedSize = run.uncompressedSize;
    pipeline.localHeader = {};
    pipeline.localHeader.method = run.method;
    pipeline.localHeader.flags = run.flags;
    pipeline.localHeader.compressedSize = static_cast<uint32_t>(compressed);
    pipeline.localHeader.uncompressedSize = static_cast<uint32_t>(run.uncompressedSize);
    // With blocks of 30000 and a dataOffset of 70000, the read starts at 60000 and inputPos
    // becomes 10000. If the file ends at 75000, the read gets 15000 bytes and inputCount becomes
    // 5000.
    size_t blockStart = run.dataOffset / extract::kInputBlockSize * extract::kInputBlockSize;
    size_t within = run.dataOffset - blockStart;
    platform::seekHandle(pipeline.archiveHandle, static_cast<int64_t>(blockStart));
    long got = platform::readHandle(pipeline.archiveHandle, pipeline.inputBuffer.data(),
                                    extract::kInputBlockSize);
    pipeline.inputPos = within;
    // A read that fails or ends at or before the data's start gives a count of 0, never a negative
    // one.
    pipeline.inputCount =
        got > static_cast<long>(within) ? static_cast<int32_t>(got - static_cast<long>(within)) : 0;

    api::recordSession().driver.testMode = run.testMode;
    api::recordSession().output.openMode = extract::OpenMode::Binary;
    api::recordSession().output.outputHandle = -1;
    if (!run.testMode) {
        bool denied = false;
        api::recordSession().output.outputHandle = platform::createFileForWrite(outputPath, denied);
        if (api::recordSession().output.outputHandle < 0)
            throw std::runtime_error("cannot create the scratch output");
    }

    // As decodeMember: the output side, the bit reader and the CRC start afresh.
    extract::resetMemberOutput(api::recordSession());

    return outputPath;
}

// Puts the handles back to -1 and clears the test mode and encryption flags, because the next run
// uses the same session.
void closeMember() {
    auto &pipeline = api::recordSession().pipeline;
    if (api::recordSession().output.outputHandle >= 0)
        platform::closeHandle(api::recordSession().output.outputHandle);
    api::recordSession().output.outputHandle = -1;
    platform::closeHandle(pipeline.archiveHandle);
    pipeline.archiveHandle = -1;
    api::recordSession().driver.testMode = false;
    api::recordSession().decryption.memberEncrypted = false;
}

// The decoder asked for decides the method, whatever run.method says; the local header still
// carries run.method. Unreduce takes it from the run because ZIP has four reduce methods, 2 to 5.
uint16_t methodOf(Decoder decoder, const MemberRun &run) {
    switch (decoder) {
    case Decoder::Stored: return 0;
    case Decoder::Inflate: return 8;
    case Decoder::Inflate64: return 9;
    case Decoder::Explode: return 6;
    case Decoder::Unshrink: return 1;
    case Decoder::Unreduce: return run.method;
    }
    return run.method;
}

codecs::DecodeResult decodeOpenMember(Decoder decoder, const MemberRun &run) {
    return extract::decodeOpenMember(api::recordSession(), methodOf(decoder, run),
                                     extract::RecordedSize::kUnchecked)
        .result;
}

// Asks for each of the four states up front and throws if one is missing, so
// scribbleOverDecoderState can write through the pointers without checks.
codecs::Workspace &pipelineWorkspace() {
    codecs::Workspace *workspace = extract::decoderWorkspace(api::recordSession());
    if (workspace == nullptr || workspace->inflate() == nullptr ||
        workspace->explode() == nullptr || workspace->unshrink() == nullptr ||
        workspace->unreduce() == nullptr)
        throw std::runtime_error("no memory for the decoders' workspace");
    return *workspace;
}

// Fills the states with a chosen byte, so a decoder that relies on what an earlier member left
// behind gives itself away. memset runs no constructors, so these structs must stay plain data.
void scribbleOverDecoderState(uint8_t value) {
    codecs::Workspace &workspace = pipelineWorkspace();
    std::memset(workspace.inflate(), value, sizeof(codecs::InflateState));
    std::memset(workspace.explode(), value, sizeof(codecs::ExplodeState));
    std::memset(workspace.unshrink(), value, sizeof(codecs::UnshrinkState));
    std::memset(workspace.unreduce(), value, sizeof(codecs::UnreduceState));
}

namespace {

// The numbers each decoder's own result always had (see MemberOutcome).
int32_t ownResult(Decoder decoder, codecs::DecodeResult result) {
    using codecs::DecodeResult;
    // A stopped decode shares 0 with a finished one; outcome.decodeResult keeps them apart. Input
    // left over counts as 5 for Explode alone, and -1 marks a value that no case names.
    switch (result) {
    case DecodeResult::kDone:
    case DecodeResult::kStopped: return 0;
    case DecodeResult::kBadData: return 1;
    case DecodeResult::kBadDataOther: return 2;
    case DecodeResult::kNoMemory: return 3;
    case DecodeResult::kBadDescription: return 4;
    case DecodeResult::kDoneInputLeft: return decoder == Decoder::Explode ? 5 : 0;
    case DecodeResult::kUnsupported: return 42;
    }
    return -1;
}

}  // namespace

MemberOutcome runMember(Decoder decoder, const MemberRun &run) {
    auto &pipeline = api::recordSession().pipeline;
    MemberOutcome outcome;
    ScratchDir scratch;
    const std::string outputPath = openMember(run, scratch.path());

    // The session is given pointers to this local log and to outcome, so they have to be cleared
    // before the function returns.
    ReportLog log{&outcome.percents, run.cancelAtReport};
    api::recordSession().status.cancelFlag = false;
    api::recordSession().status.minorStatus = recordPercent;
    api::recordSession().status.minorUserData = reinterpret_cast<uintptr_t>(&log);
    api::recordSession().status.lastPercent = 0;
    api::recordSession().settings.interfaceLevel = report::kInterfaceLevelFull;
    api::recordSession().settings.subOptionMinorCancel = true;
    api::recordSession().windowHandOnLog = &outcome.handOns;

    outcome.decodeResult = decodeOpenMember(decoder, run);
    outcome.result = ownResult(decoder, outcome.decodeResult);
    api::recordSession().windowHandOnLog = nullptr;
    outcome.compressedLeft = pipeline.compressedLeft;
    outcome.cancelled = api::recordSession().status.cancelFlag;
    // A cancelled or failed member keeps its unflushed bytes out of the file. The fields below are
    // read after the flush so that they include its effects.
    if (!api::recordSession().status.cancelFlag && !pipeline.outputFailed)
        extract::flushOutputBuffer(api::recordSession());
    outcome.outputFailed = pipeline.outputFailed;
    // CRC-32 ends with an inversion, which makes the value comparable with zlibCrc32; a register
    // still at 0xFFFFFFFF gives 0, the checksum of no bytes.
    outcome.crc = pipeline.crcRegister ^ 0xFFFFFFFFu;
    outcome.bytesHandedOn = pipeline.bytesHandedOn;
    outcome.tablesLeft = codecs::decodeTableCounters.liveTables;

    api::recordSession().status.minorStatus = nullptr;
    api::recordSession().status.minorUserData = 0;
    api::recordSession().status.cancelFlag = false;
    closeMember();
    // The file is read only after closeMember has closed its handle; in test mode output stays
    // empty.
    if (!run.testMode) outcome.output = readFile(outputPath);
    return outcome;
}

namespace {

// Borrows the data and the result from decodeInMemory, so it is valid only during that call.
struct MemorySource {
    const std::vector<uint8_t> &data;
    size_t spanSize;
    size_t position = 0;
    MemoryDecode &decoded;
};

codecs::InputSpan memoryAvailable(void *context) {
    auto &source = *static_cast<MemorySource *>(context);
    const size_t left = source.data.size() - source.position;
    // A small spanSize makes the decoder refill often: with 1 it sees a single byte at a time.
    // Once the data is used up the span is empty.
    return {source.data.data() + source.position, std::min(left, source.spanSize)};
}
void memoryConsume(void *context, size_t count) {
    auto &source = *static_cast<MemorySource *>(context);
    source.position += count;
    source.decoded.consumed += count;
}
codecs::SinkAnswer memoryHandOn(void *context, const uint8_t *bytes, size_t count) {
    auto &source = *static_cast<MemorySource *>(context);
    source.decoded.output.insert(source.decoded.output.end(), bytes, bytes + count);
    return codecs::SinkAnswer::kContinue;
}

}  // namespace

MemoryDecode decodeInMemory(codecs::Workspace &workspace, uint16_t method,
                            const std::vector<uint8_t> &data, uint64_t uncompressedSize,
                            uint16_t flags, size_t spanSize) {
    MemoryDecode decoded;
    MemorySource source{data, spanSize, 0, decoded};
    codecs::MemberStream stream;
    stream.context = &source;
    stream.available = memoryAvailable;
    stream.consume = memoryConsume;
    stream.handOn = memoryHandOn;
    stream.method = method;
    stream.flags = flags;
    stream.compressedSize = data.size();
    stream.uncompressedSize = uncompressedSize;
    decoded.result = codecs::decode(stream, workspace);
    return decoded;
}

MemberOutcome runInflate(const std::vector<uint8_t> &stream, int32_t uncompressedSize) {
    MemberRun run;
    run.data = stream;
    run.uncompressedSize = uncompressedSize;
    return runMember(Decoder::Inflate, run);
}

std::vector<uint8_t> zlibDeflate(const std::vector<uint8_t> &data, int level, int strategy,
                                 int windowBits, int memLevel) {
    z_stream z{};
    // Negative window bits ask zlib for a raw deflate stream, without the zlib header and trailer,
    // which is the form ZIP members hold. Callers pass the positive number.
    if (deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The buffer is sized from deflateBound, so one call with Z_FINISH can take all the input and
    // end the stream.
    int rc = deflate(&z, Z_FINISH);
    // Comes before the check so that zlib's state is freed on the throwing path too.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    out.resize(z.total_out);
    return out;
}

uint32_t zlibCrc32(const std::vector<uint8_t> &data) {
    return static_cast<uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace test_support
