// The byte and window services the decoders share: the member byte reader over 30000-byte
// input blocks (with decryption and continuation onto the next volume), the bit reader of
// unshrink and unreduce, the output buffer flush with its CRC, and the window hand-on.
#include <algorithm>
#include <climits>
#include <cstring>

#include "api/status.h"
#include "archive/archive_file.h"
#include "codecs/work_area.h"
#include "extract/crc32.h"
#include "extract/decryption.h"
#include "extract/driver.h"
#include "extract/output_file.h"
#include "extract/pipeline.h"
#include "platform/files.h"
#include "volumes/volumes.h"

namespace extract {

std::vector<uint32_t> *windowHandOnLog = nullptr;

namespace {

// compressedLeft keeps falling past zero with every call that finds the member used up,
// down to kLowestCompressedLeft, where it stays.
constexpr int64_t kLowestCompressedLeft = INT32_MIN;

inline void countOneCall() {
    if (pipeline.compressedLeft > kLowestCompressedLeft) --pipeline.compressedLeft;
}

// inputCount after a refill found no byte: the member's input has ended for good. Without
// it every later call of the byte reader would read (or ask for a volume) again, and a
// decoder that runs on to a large uncompressed size after the data ran out (unreduce,
// explode) would make a system call per byte: hours for a small archive that claims
// gigabytes. Every member starts with a fresh inputCount.
constexpr int32_t kInputEnded = -1;

// Reads the next block of the archive into the input buffer. False when no byte came (a
// failed read, the end of a single-volume archive, or a continuation that gave up), and
// from then on for the rest of the member.
bool refillInput() {
    if (pipeline.inputCount == kInputEnded) return false;
    if (pipeline.inputBuffer.size() < kInputBlockSize) return false;
    long got = platform::readHandle(pipeline.archiveHandle, pipeline.inputBuffer.data(),
                                    kInputBlockSize);
    if (got < 0) {
        pipeline.inputCount = kInputEnded;
        return false;
    }
    pipeline.inputCount = static_cast<int32_t>(got);
    while (archive::archiveState.multiVolume && pipeline.inputCount == 0) {
        // The continuation reopens the handle on the next volume and reads its first block
        // into the input buffer, setting inputCount.
        if (!volumes::continueOnNextVolume()) {
            pipeline.inputCount = kInputEnded;
            return false;
        }
    }
    if (pipeline.inputCount <= 0) {
        pipeline.inputCount = kInputEnded;
        return false;
    }
    pipeline.inputPos = 0;
    if (decryption.memberEncrypted) {
        // Only the member's own bytes are decrypted: the block may go on into the next record.
        // compressedLeft was already counted down for the byte being fetched, hence the + 1.
        int64_t memberBytes = pipeline.compressedLeft + 1;
        size_t count = static_cast<size_t>(
            std::max<int64_t>(0, std::min<int64_t>(memberBytes, pipeline.inputCount)));
        decryptBlock(pipeline.inputBuffer.data(), count);
    }
    return true;
}

}  // namespace

int32_t readInputByte(uint16_t &cell) {
    const int64_t noted = pipeline.compressedLeft;
    countOneCall();
    if (noted <= 0) return 0;
    if (pipeline.inputCount <= 0 && !refillInput()) return 0;
    cell = pipeline.inputBuffer[pipeline.inputPos];
    ++pipeline.inputPos;
    --pipeline.inputCount;
    return 8;
}

InputSpan availableInput() {
    if (pipeline.compressedLeft <= 0) return {};
    if (pipeline.inputCount <= 0) {
        // The byte reader counts the call before it refills; the refill's decryption relies
        // on that, so count it here and give it back.
        countOneCall();
        bool refilled = refillInput();
        ++pipeline.compressedLeft;
        if (!refilled) return {};
    }
    size_t size = std::min<size_t>(static_cast<size_t>(pipeline.inputCount),
                                   static_cast<size_t>(pipeline.compressedLeft));
    return {pipeline.inputBuffer.data() + pipeline.inputPos, size};
}

void consumeInput(size_t count) {
    pipeline.inputPos += count;
    pipeline.inputCount -= static_cast<int32_t>(count);
    pipeline.compressedLeft -= static_cast<int64_t>(count);
}

void consumeMissingInput(size_t count) {
    const int64_t left = pipeline.compressedLeft - static_cast<int64_t>(count);
    pipeline.compressedLeft = std::max<int64_t>(left, kLowestCompressedLeft);
}

void fillBitBuffer() {
    pipeline.inputExhausted = 1;
    while (pipeline.bitCount < 25) {
        uint16_t cell = 0;
        if (readInputByte(cell) == 0) break;
        pipeline.bitBuffer |= uint32_t(cell) << pipeline.bitCount;
        pipeline.bitCount += 8;
        pipeline.inputExhausted = 0;
    }
}

int32_t flushOutputBuffer() {
    if (pipeline.outputFailed) {
        pipeline.outputCount = 0;
        pipeline.outputPos = 0;
        return 50;
    }
    if (pipeline.outputCount == 0) return 0;
    size_t count = static_cast<size_t>(pipeline.outputCount);
    crc32Update(pipeline.outputBuffer.data(), count);
    if (!driver.testMode) {
        size_t taken = writeOutputBytes(pipeline.outputBuffer.data(), count);
        if (taken < count) {
            pipeline.outputFailed = true;
            pipeline.outputCount = 0;
            pipeline.outputPos = 0;
            return 50;
        }
    }
    pipeline.outputCount = 0;
    pipeline.outputPos = 0;
    return 0;
}

void flushWindow(uint32_t count) {
    if (windowHandOnLog != nullptr) windowHandOnLog->push_back(count);
    // Never more than the work area holds, whatever a decoder asks for.
    if (count > codecs::kDecodeAreaSize) count = static_cast<uint32_t>(codecs::kDecodeAreaSize);
    const uint8_t *from = codecs::decodeWindow;
    while (count != 0) {
        size_t room = kOutputBlockSize - static_cast<size_t>(pipeline.outputCount);
        size_t piece = std::min<size_t>(count, room);
        std::memcpy(pipeline.outputBuffer.data() + pipeline.outputPos, from, piece);
        pipeline.outputPos += piece;
        pipeline.outputCount += static_cast<int32_t>(piece);
        if (pipeline.outputCount >= static_cast<int32_t>(kOutputBlockSize)) flushOutputBuffer();
        from += piece;
        count -= static_cast<uint32_t>(piece);
        // Wraps like the signed 32-bit count it is, for members of 2 GiB and more.
        pipeline.bytesHandedOn =
            static_cast<int32_t>(static_cast<uint32_t>(pipeline.bytesHandedOn) + piece);
        api::reportProgress(pipeline.bytesHandedOn);
    }
}

}  // namespace extract
