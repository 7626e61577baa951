// The member data pipeline's two ends: processMember positions the input at the member's
// data, checks the encryption header and creates the output file; decodeMember runs the
// decoder that the method names (the stored copy lives here), closes and stamps the file
// and compares the CRC. The archive's read handle that feeds them is opened and closed here.
#include "extract/pipeline.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "api/status.h"
#include "archive/catalogue.h"
#include "archive/records.h"
#include "codecs/decoders.h"
#include "extract/decryption.h"
#include "extract/driver.h"
#include "extract/output_file.h"
#include "platform/files.h"

namespace extract {

PipelineState pipeline;

namespace {

constexpr uint8_t kOutputFill = 0xAA;

// The percentage that progress reporting computes for `done` bytes of a member of `size`
// bytes, for the sizes where the stored copy may move bytes in runs (size 1 to 2^32 - 1;
// `done` not negative).
int64_t progressPercent(int64_t done, int64_t size) {
    if (size > 100000) return done / (size / 100) + 1;
    return done * 100 / size + 1;
}

// How many bytes the stored copy may hand on from here before progress reporting could
// call the minor status callback, which may set the cancel flag. Every byte in the run but
// the last would report a percentage equal to the last one reported, which calls nobody;
// the run ends at the byte whose report may call.
int64_t bytesBeforeNextReport() {
    if (api::status.minorStatus == nullptr) return INT64_MAX;
    const int64_t size = pipeline.uncompressedSize;
    if (size <= 0) return 1;
    // Progress reporting takes the 32-bit count of bytes handed on as signed for a member
    // below 2 GiB and as unsigned for a larger one. A run stops where the count, read so,
    // would wrap: the byte that wraps it is reported on its own.
    const bool unsignedCount = size > INT32_MAX;
    const int64_t done = unsignedCount ? int64_t(static_cast<uint32_t>(pipeline.bytesHandedOn))
                                       : int64_t(pipeline.bytesHandedOn);
    const int64_t wrapsAfter = unsignedCount ? int64_t(UINT32_MAX) : int64_t(INT32_MAX);
    if (done < 0) return 1;
    const int64_t last = api::status.lastPercent;
    if (progressPercent(done + 1, size) != last) return 1;
    // The highest count whose percentage is still `last` (percentages rise with the count).
    int64_t highest;
    if (size > 100000) {
        highest = last * (size / 100) - 1;
    } else {
        highest = (last * size - 1) / 100;
    }
    // One more byte takes the count past it; that byte's report is the one that may call.
    const int64_t run = std::min<int64_t>(highest - done + 1, wrapsAfter - done);
    return run >= 1 ? run : 1;
}

// Method 0: the member's bytes as they are, until compressedLeft runs out. The effect is
// that of fetching one byte at a time with readInputByte and reporting progress after each
// (the same bytes, the same reports, the same cancel points), done in runs: between two
// reports that may call the status callback, nothing can stop the copy.
void copyStored() {
    for (;;) {
        if (api::status.cancelFlag || pipeline.outputFailed) {
            // The byte-at-a-time copy fetches its next byte before it looks at the flags.
            uint16_t cell = 0;
            readInputByte(cell);
            return;
        }
        InputSpan span = availableInput();
        if (span.size == 0) {
            consumeMissingInput(1);  // the fetch that delivered nothing
            return;
        }
        const size_t room = kOutputBlockSize - static_cast<size_t>(pipeline.outputCount);
        int64_t run = std::min<int64_t>(static_cast<int64_t>(span.size), bytesBeforeNextReport());
        size_t count = std::min<size_t>(static_cast<size_t>(run), room);
        std::memcpy(pipeline.outputBuffer.data() + pipeline.outputPos, span.data, count);
        consumeInput(count);
        pipeline.outputPos += count;
        pipeline.outputCount += static_cast<int32_t>(count);
        if (pipeline.outputCount >= static_cast<int32_t>(kOutputBlockSize)) flushOutputBuffer();
        pipeline.bytesHandedOn =
            static_cast<int32_t>(static_cast<uint32_t>(pipeline.bytesHandedOn) + count);
        api::reportProgress(pipeline.bytesHandedOn);
    }
}

}  // namespace

bool methodHasDecoder(uint16_t method) {
    return method <= 6 || method == 8;
}

int32_t processMember(const std::string &outputPath) {
    const archive::LocalHeader &local = pipeline.localHeader;
    const archive::CentralHeader &central = archive::catalogue.currentHeader;

    // 1. Sizes and CRC from the local header, or from the central directory when the local
    // header defers them to a data descriptor.
    // The sizes are unsigned 32-bit values: a member may hold up to 4 GiB - 1 bytes.
    if ((local.flags & archive::kFlagDataDescriptor) != 0) {
        pipeline.compressedLeft = int64_t(central.compressedSize);
        pipeline.uncompressedSize = int64_t(central.uncompressedSize);
        pipeline.memberCrc = central.crc32;
    } else {
        pipeline.compressedLeft = int64_t(local.compressedSize);
        pipeline.uncompressedSize = int64_t(local.uncompressedSize);
        pipeline.memberCrc = local.crc32;
    }

    // 2. Where the data starts. The local header's offset is unsigned too (up to 4 GiB - 1),
    // so the data offset is never negative; one past the archive's end fails the read below.
    const int64_t dataOffset = int64_t(central.localHeaderOffset) +
                               int64_t(archive::kLocalHeaderSize) + local.nameLength +
                               local.extraLength;

    // 3 and 4. The block that holds the first data byte, read from a multiple of the block
    // size so that later reads keep to the same boundaries.
    if (pipeline.inputBuffer.size() < kInputBlockSize ||
        pipeline.outputBuffer.size() < kOutputBlockSize)
        return 4;
    const int64_t blockStart = dataOffset / int64_t(kInputBlockSize) * int64_t(kInputBlockSize);
    const int32_t withinBlock = static_cast<int32_t>(dataOffset - blockStart);
    if (!platform::seekHandle(pipeline.archiveHandle, blockStart)) return 51;
    const long got =
        platform::readHandle(pipeline.archiveHandle, pipeline.inputBuffer.data(), kInputBlockSize);
    if (got <= 0) return 51;
    pipeline.inputPos = static_cast<size_t>(withinBlock);
    pipeline.inputCount = got > withinBlock ? static_cast<int32_t>(got) - withinBlock : 0;

    // 5. A volume label has no data to extract.
    if ((central.externalAttributes & archive::kAttrVolumeLabel) != 0) return 46;

    // 6. The password check comes before any file is touched.
    if (decryption.memberEncrypted && checkEncryptionHeader() != 0) return 44;

    // A method nothing can decode is refused before an existing file would be truncated.
    if (!methodHasDecoder(local.method)) return 42;

    // 7. The output file.
    bool created = false;
    if (!driver.testMode) {
        if (createOutputFile(outputPath) != 0) return 28;
        created = true;
    }

    // 8 to 10.
    const int32_t result = decodeMember();
    if (result == 48 && created) platform::removeFile(outputPath);
    return result;
}

void resetMemberOutput() {
    pipeline.bitBuffer = 0;
    pipeline.bitCount = 0;
    pipeline.outputCount = 0;
    pipeline.bytesHandedOn = 0;
    pipeline.inputExhausted = 0;
    pipeline.outputPos = 0;
    pipeline.crcRegister = 0xFFFFFFFFu;
    if (pipeline.outputBuffer.size() >= kOutputBlockSize)
        std::memset(pipeline.outputBuffer.data(), kOutputFill, kOutputBlockSize);
}

int32_t decodeMember() {
    // 1. A fresh output side, bit reader and CRC.
    resetMemberOutput();

    // 2. The member starts: one report with 0, whatever the callback answers.
    if (api::status.minorStatus != nullptr)
        api::status.minorStatus(api::status.statusText, 0, api::status.minorUserData);

    // 3. The decoder.
    int32_t result = 0;
    bool decoded = true;
    switch (pipeline.localHeader.method) {
    case 0: copyStored(); break;
    case 1: codecs::unshrinkData(); break;
    case 2:
    case 3:
    case 4:
    case 5: codecs::unreduceData(); break;
    case 6: {
        const int32_t r = codecs::explodeData();
        result = (r == 0 || r == 5) ? 0 : (r == 3 ? 5 : 2);
        break;
    }
    case 8: {
        const int32_t r = codecs::inflateData();
        result = r == 0 ? 0 : (r == 3 ? 5 : 2);
        break;
    }
    default:
        result = 42;
        decoded = false;
        break;
    }

    // 4. What is left in the output buffer.
    if (decoded) {
        if (api::status.cancelFlag)
            result = 48;
        else if (pipeline.outputFailed)
            result = 50;
        else if (flushOutputBuffer() != 0)
            result = 50;
    }

    // 5. The file is stamped unless it holds nothing it should keep.
    if (result == 48 || result == 50 || result == 42) {
        if (!driver.testMode) closeOutputFile();
        return result;
    }
    if (!driver.testMode) finishOutputFile();

    // 6. Bad data and no memory leave the CRC unchecked.
    if (result == 2 || result == 5) return result;

    // 7.
    pipeline.crcRegister ^= 0xFFFFFFFFu;
    return pipeline.crcRegister == pipeline.memberCrc ? 0 : 39;
}

int32_t openArchiveHandle(const std::string &path) {
    // A handle still open from an earlier item would stay open for good once replaced.
    closeArchiveHandle();
    const int handle = platform::openReadDenyWrite(path);
    if (handle < 0) return 9;
    pipeline.archiveHandle = handle;
    return 0;
}

int32_t closeArchiveHandle() {
    if (pipeline.archiveHandle < 0) return 0;
    if (!platform::closeHandle(pipeline.archiveHandle)) return 9;
    pipeline.archiveHandle = -1;
    return 0;
}

}  // namespace extract
