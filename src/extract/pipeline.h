// The member data pipeline: input blocks from the archive's read handle, the byte and bit
// readers the decoders share, the output buffer with its CRC, and the method dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/records.h"

namespace extract {

inline constexpr size_t kInputBlockSize = 30000;
inline constexpr size_t kInputBufferAllocation = 30004;
inline constexpr size_t kOutputBlockSize = 30000;
inline constexpr size_t kOutputBufferAllocation = 30001;

struct PipelineState {
    std::vector<uint8_t> inputBuffer;   // allocated by prepareArchive for each item
    size_t inputPos = 0;
    int32_t inputCount = 0;
    // The member's sizes as the unsigned 32-bit values the headers hold (up to 4 GiB - 1).
    // compressedLeft counts down with every call of the byte reader, past zero too.
    int64_t compressedLeft = 0;
    int64_t uncompressedSize = 0;
    std::vector<uint8_t> outputBuffer;  // allocated by prepareArchive for each item
    size_t outputPos = 0;
    int32_t outputCount = 0;
    bool outputFailed = false;
    uint32_t crcRegister = 0xFFFFFFFFu;
    uint32_t memberCrc = 0;  // the CRC the final comparison uses
    int32_t bytesHandedOn = 0;
    uint32_t bitBuffer = 0;
    int32_t bitCount = 0;
    uint8_t inputExhausted = 0;
    int archiveHandle = -1;
    archive::LocalHeader localHeader;
};
extern PipelineState pipeline;

int32_t processMember(const std::string &outputPath);
// Whether a decoder exists for the compression method (0 to 6 and 8).
bool methodHasDecoder(uint16_t method);
int32_t decodeMember();
// The start of a member's decoding: a fresh output side, bit reader and CRC.
void resetMemberOutput();
// Puts the next member byte into `cell`; 8 when a byte was delivered, 0 when not.
int32_t readInputByte(uint16_t &cell);
void fillBitBuffer();
int32_t flushOutputBuffer();
void flushWindow(uint32_t count);
int32_t openArchiveHandle(const std::string &path);
int32_t closeArchiveHandle();

// Bulk access to the input for fast decoders, equivalent to calls of readInputByte: the
// member bytes now available (refilling, decrypting and continuing onto the next volume as
// the byte reader does when the buffer is empty), never past the member's end. An empty span
// means the byte reader would deliver no byte.
struct InputSpan {
    const uint8_t *data = nullptr;
    size_t size = 0;
};
InputSpan availableInput();
// Consumes `count` bytes of the last span, as `count` successful readInputByte calls would.
void consumeInput(size_t count);
// Accounts for `count` calls of readInputByte that delivered no byte (compressedLeft keeps
// falling past zero).
void consumeMissingInput(size_t count);

// For tests: when set, flushWindow appends the count of each of its calls.
extern std::vector<uint32_t> *windowHandOnLog;

}  // namespace extract
