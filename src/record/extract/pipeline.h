// The member data pipeline: input blocks from the archive's read handle, the byte reader,
// the output buffer with its CRC, and the stream through which a decoder of src/codecs reads
// the member and hands its output on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/records.h"
#include "codecs/decoders.h"
#include "codecs/stream.h"
#include "record/catalogue/archive_file.h"

namespace extract {

struct ExtractSession;  // extract_session.h

inline constexpr size_t kInputBlockSize = 30000;
inline constexpr size_t kInputBufferAllocation = 30004;
inline constexpr size_t kOutputBlockSize = 30000;
inline constexpr size_t kOutputBufferAllocation = 30001;

// What the pipeline knows of the archive's read handle it opened (while `handle` is
// archiveHandle): the path and the archive's file status it was opened for, where the file
// position stands, and which block of the archive the input buffer holds as stored (not
// decrypted, not another handle's), so that a member starting in the block that the member
// before it, or its local header, was read from needs no second read of it.
struct HandleFacts {
    int handle = -1;
    std::string path;
    archive::FileStamp stamp;
    int64_t position = -1;     // -1: not known
    int64_t blockOffset = -1;  // -1: the buffer holds no block as stored
    int32_t blockBytes = 0;
};

struct PipelineState {
    // Allocated by prepareItem; within a call they serve every item and go with the call.
    std::vector<uint8_t> inputBuffer;
    size_t inputPos = 0;
    int32_t inputCount = 0;
    // The member's sizes as the unsigned 32-bit values the headers hold (up to 4 GiB - 1).
    // compressedLeft counts down with every call of the byte reader, past zero too.
    int64_t compressedLeft = 0;
    int64_t uncompressedSize = 0;
    std::vector<uint8_t> outputBuffer;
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
    HandleFacts handleFacts;
    archive::LocalHeader localHeader;
    // What processMember found the member to be: the method its data is decoded with (a
    // WinZip AES member's real one, from its extra field), whether it is an AES member (its
    // authentication code is checked at the end), and whether its CRC is compared (AE-2
    // members carry none).
    uint16_t memberMethod = 0;
    bool memberAes = false;
    bool memberCrcChecked = true;
    // The reason a member was refused before its data was read, which its reports give.
    std::string refusal;
    // The decoders' workspace, made on first use (decoderWorkspace); the record interface
    // decodes one member at a time, so one serves every member of every call.
    std::unique_ptr<codecs::Workspace> workspace;
};

int32_t processMember(ExtractSession &session, const std::string &outputPath);
// Whether the record interface decodes the compression method as the central header names
// it: 0 to 6, 8 and 9; 12, 14, 20, 93 and 95 where the build has their libraries; 99 (WinZip
// AES) where it has libcrypto, the real method being looked at once the member is opened.
bool methodHasDecoder(uint16_t method);
int32_t decodeMember(ExtractSession &session);

// Whether the output must come to the member's recorded size exactly. The record interface
// holds every member to it; tests and fuzz targets that look at a decoder on its own may not.
enum class RecordedSize : uint8_t { kEnforced, kUnchecked };

struct MemberDecoding {
    codecs::DecodeResult result = codecs::DecodeResult::kDone;
    bool sizeExceeded = false;  // the output passed the recorded size; decoding stopped there
    bool sizeShort = false;     // the decoder ended before the output reached it
};

// Runs the decoder of `method` on the member the pipeline is set up for: its bytes come from
// the byte reader's blocks, its output goes through the output buffer, the CRC and progress
// reporting as the record interface defines them, its cancel test is the cancel flag. The
// decoders' workspace belongs to the pipeline (the record interface decodes one member at a
// time). With kEnforced, output past the recorded size is not written.
MemberDecoding decodeOpenMember(ExtractSession &session, uint16_t method, RecordedSize rule);
// The workspace that decodeOpenMember uses, made on first use; null without memory.
codecs::Workspace *decoderWorkspace(ExtractSession &session);
// The start of a member's decoding: a fresh output side, bit reader and CRC.
void resetMemberOutput(ExtractSession &session);
// Puts the next member byte into `cell`; 8 when a byte was delivered, 0 when not.
int32_t readInputByte(ExtractSession &session, uint16_t &cell);
int32_t flushOutputBuffer(ExtractSession &session);
// Passes `count` decoded bytes to the output buffer in pieces that fill it, flushing each
// full buffer and reporting progress after each piece.
void flushWindow(ExtractSession &session, const uint8_t *data, uint32_t count);
// Opens the archive's read handle afresh on `path` (closing one open before): 0 or 9.
int32_t openArchiveHandle(ExtractSession &session, const std::string &path);
int32_t closeArchiveHandle(ExtractSession &session);
// The handle for the item in work: within a call, the one an earlier item of the call opened
// on the same path while the archive's file status is the one it was opened with and the
// archive does not span volumes; else opened afresh. 0 or 9.
int32_t holdArchiveHandle(ExtractSession &session, const std::string &path);
// The end of an item: the handle is closed unless the call keeps it for its next item.
void releaseItemHandle(ExtractSession &session);
// Puts the archive's block at `blockStart` (a multiple of kInputBlockSize) into the input
// buffer, unless the buffer holds it as stored already, and leaves the handle's position just
// past it, as reading it does. The block's bytes (short at the file's end, 0 past it), or -1
// when the handle could not be positioned or read.
long loadInputBlock(ExtractSession &session, int64_t blockStart);
// Reads `count` bytes of the archive at `offset`: from the block in the input buffer where it
// holds them, the rest through the handle into `into` alone. The count delivered (short at
// the file's end or on a failed read).
size_t readArchiveAt(ExtractSession &session, int64_t offset, uint8_t *into, size_t count);
// The input buffer no longer holds its block as stored (its bytes were decrypted in place,
// or it was read from elsewhere).
void forgetInputBlock(ExtractSession &session);

// Bulk access to the input for the decoders, equivalent to calls of readInputByte: the
// member bytes now available (refilling, decrypting and continuing onto the next volume as
// the byte reader does when the buffer is empty), never past the member's end. An empty span
// means the byte reader would deliver no byte.
using InputSpan = codecs::InputSpan;
InputSpan availableInput(ExtractSession &session);
// Consumes `count` bytes of the last span, as `count` successful readInputByte calls would.
void consumeInput(ExtractSession &session, size_t count);
// Accounts for `count` calls of readInputByte that delivered no byte (compressedLeft keeps
// falling past zero).
void consumeMissingInput(ExtractSession &session, size_t count);

}  // namespace extract
