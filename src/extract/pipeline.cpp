// The member data pipeline's two ends: processMember positions the input at the member's
// data, checks the encryption header and creates the output file; decodeMember runs the
// decoder that the method names through the member's stream (member_io.cpp), holds the
// output to the recorded size, closes and stamps the file and compares the CRC. The
// archive's read handle that feeds them is opened and closed here.
#include "extract/pipeline.h"

#include <cstring>

#include "api/status.h"
#include "archive/catalogue.h"
#include "archive/records.h"
#include "extract/decryption.h"
#include "extract/driver.h"
#include "extract/output_file.h"
#include "platform/files.h"
#include "punzip.h"

namespace extract {

PipelineState pipeline;

namespace {

constexpr uint8_t kOutputFill = 0xAA;

}  // namespace

bool methodHasDecoder(uint16_t method) {
    return method <= 6 || method == 8 || method == 9;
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
        return UZ_NO_MEMORY;
    const int64_t blockStart = dataOffset / int64_t(kInputBlockSize) * int64_t(kInputBlockSize);
    const int32_t withinBlock = static_cast<int32_t>(dataOffset - blockStart);
    if (!platform::seekHandle(pipeline.archiveHandle, blockStart)) return UZ_READ_FAILED;
    const long got =
        platform::readHandle(pipeline.archiveHandle, pipeline.inputBuffer.data(), kInputBlockSize);
    if (got <= 0) return UZ_READ_FAILED;
    pipeline.inputPos = static_cast<size_t>(withinBlock);
    pipeline.inputCount = got > withinBlock ? static_cast<int32_t>(got) - withinBlock : 0;

    // 5. A volume label has no data to extract.
    if ((central.externalAttributes & archive::kAttrVolumeLabel) != 0) return UZ_VOLUME_ID_ITEM;

    // 6. The password check comes before any file is touched.
    if (decryption.memberEncrypted && checkEncryptionHeader() != 0) return UZ_BAD_KEY;

    // A method nothing can decode is refused before an existing file would be truncated.
    if (!methodHasDecoder(local.method)) return UZ_UNKNOWN_METHOD;

    // 7. The output file, under a temporary name until the driver settles it.
    if (!driver.testMode && createOutputFile(outputPath) != 0) return UZ_CREATE_FAILED;

    // 8 to 10. A cancelled member's temporary file is removed by decodeMember's close;
    // whatever stands at the output path is left as it was.
    return decodeMember();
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

    // 3. The decoder. Bad data also where the output does not come to the recorded size:
    // decoding stops as soon as it passes it.
    int32_t result = UZ_OK;
    bool decoded = methodHasDecoder(pipeline.localHeader.method);
    if (!decoded) {
        result = UZ_UNKNOWN_METHOD;
    } else {
        const MemberDecoding decoding =
            decodeOpenMember(pipeline.localHeader.method, RecordedSize::kEnforced);
        switch (decoding.result) {
        case codecs::DecodeResult::kDone:
        case codecs::DecodeResult::kDoneInputLeft:
        case codecs::DecodeResult::kStopped: result = UZ_OK; break;
        case codecs::DecodeResult::kBadData:
        case codecs::DecodeResult::kBadDataOther:
        case codecs::DecodeResult::kBadDescription: result = UZ_UNEXPECTED_END; break;
        case codecs::DecodeResult::kNoMemory: result = UZ_NO_MEMORY2; break;
        case codecs::DecodeResult::kUnsupported:
            result = UZ_UNKNOWN_METHOD;
            decoded = false;
            break;
        }
        if (decoded && (decoding.sizeExceeded || decoding.sizeShort)) result = UZ_UNEXPECTED_END;
    }

    // 4. What is left in the output buffer.
    if (decoded) {
        if (api::status.cancelFlag)
            result = UZ_USER_CANCELLED;
        else if (pipeline.outputFailed)
            result = UZ_DISK_FULL;
        else if (flushOutputBuffer() != 0)
            result = UZ_DISK_FULL;
    }

    // 5. The file is stamped unless it holds nothing it should keep.
    if (result == UZ_USER_CANCELLED || result == UZ_DISK_FULL || result == UZ_UNKNOWN_METHOD) {
        if (!driver.testMode) closeOutputFile();
        return result;
    }
    if (!driver.testMode) finishOutputFile();

    // 6. Bad data and no memory leave the CRC unchecked.
    if (result == UZ_UNEXPECTED_END || result == UZ_NO_MEMORY2) return result;

    // 7.
    pipeline.crcRegister ^= 0xFFFFFFFFu;
    return pipeline.crcRegister == pipeline.memberCrc ? UZ_OK : UZ_BAD_CRC;
}

int32_t openArchiveHandle(const std::string &path) {
    // A handle still open from an earlier item would stay open for good once replaced.
    closeArchiveHandle();
    const int handle = platform::openReadDenyWrite(path);
    if (handle < 0) return UZ_FILE_NOT_FOUND;
    pipeline.archiveHandle = handle;
    return UZ_OK;
}

int32_t closeArchiveHandle() {
    if (pipeline.archiveHandle < 0) return UZ_OK;
    if (!platform::closeHandle(pipeline.archiveHandle)) return UZ_FILE_NOT_FOUND;
    pipeline.archiveHandle = -1;
    return UZ_OK;
}

}  // namespace extract
