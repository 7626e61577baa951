// Runs one decoder on given member bytes the way the member pipeline does: the bytes lie in
// a scratch archive file at a chosen offset, the first 30000-byte block is read from the
// block boundary below it, the output side is reset, and the decoder hands its bytes on
// through the pipeline's member stream into a scratch output file (or, in test mode, into
// the CRC only). The recorded size is not enforced here, so that a decoder's own behaviour
// past it shows; the record interface's tests see that rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/decoders.h"

namespace test_support {

enum class Decoder { Stored, Inflate, Inflate64, Explode, Unshrink, Unreduce };

struct MemberRun {
    std::vector<uint8_t> data;        // the member's stored bytes
    size_t dataOffset = 0;            // file offset of the first of them (filler before)
    std::vector<uint8_t> after;       // bytes that follow the member in the file
    int64_t compressedSize = -1;      // compressedLeft to start with; -1: data.size()
    int64_t uncompressedSize = 0;     // up to 4 GiB - 1, as the headers hold it
    uint16_t method = 8;
    uint16_t flags = 0;
    bool testMode = false;            // true: nothing written, only the CRC
    int32_t cancelAtReport = -1;      // the minor callback asks to stop from this report on
                                      // (counted from 1; -1 never)
};

struct MemberOutcome {
    // The decoder's result in the numbers each decoder has always used: inflate 0 done (or
    // stopped), 1 bad data, 2 bad data of the second kind, 3 no memory; explode the same, 4 a
    // bad tree description, 5 done with bytes left over or missing; unshrink 0 done or
    // stopped, 1 bad data; unreduce and the stored copy 0.
    int32_t result = -1;
    codecs::DecodeResult decodeResult = codecs::DecodeResult::kDone;  // as the decoder said
    std::vector<uint8_t> output;      // bytes written to the output file
    uint32_t crc = 0;                 // CRC-32 of the handed-on bytes
    int64_t compressedLeft = 0;       // after the decoder
    int32_t bytesHandedOn = 0;
    bool cancelled = false;           // the cancel flag after the decoder
    bool outputFailed = false;
    std::vector<uint32_t> handOns;    // the count of every hand-on of the decoder, in order
    std::vector<int32_t> percents;    // the minor status callback's percentages
    int64_t tablesLeft = 0;           // decoding tables still allocated afterwards
};

MemberOutcome runMember(Decoder decoder, const MemberRun &run);

// The compression method each decoder is run with (unreduce: the run's own, 2 to 5).
uint16_t methodOf(Decoder decoder, const MemberRun &run);

// The two halves of runMember, for tests of the services themselves: sets the pipeline up
// for the member (archive file and output file in `directory`) as processMember and
// decodeMember would, and closes both files again. The output file's path is returned.
std::string openMember(const MemberRun &run, const std::string &directory);
void closeMember();
// Runs the decoder on the member openMember set up; the decoder's result.
codecs::DecodeResult decodeOpenMember(Decoder decoder, const MemberRun &run);

// The decoders' workspace that the pipeline uses, every part allocated; tests fill it with
// what an earlier member could have left there.
codecs::Workspace &pipelineWorkspace();
// Fills every part of the pipeline's workspace with `value`.
void scribbleOverDecoderState(uint8_t value);

// A decoder on member bytes held in memory, with nothing of the pipeline: the stream hands
// the bytes out in spans of at most `spanSize`, and the sink keeps every byte. For decoders
// side by side on threads, each with its own workspace.
struct MemoryDecode {
    codecs::DecodeResult result = codecs::DecodeResult::kDone;
    std::vector<uint8_t> output;
    uint64_t consumed = 0;  // compressed bytes the decoder took
};
MemoryDecode decodeInMemory(codecs::Workspace &workspace, uint16_t method,
                            const std::vector<uint8_t> &data, uint64_t uncompressedSize,
                            uint16_t flags = 0, size_t spanSize = 30000);

// A convenience for inflate: the raw deflate stream as a whole member.
MemberOutcome runInflate(const std::vector<uint8_t> &stream, int32_t uncompressedSize = 0);

// Raw deflate (no zlib header) of `data` by zlib, with the given level, strategy and memory
// level.
std::vector<uint8_t> zlibDeflate(const std::vector<uint8_t> &data, int level = 6,
                                 int strategy = 0, int windowBits = 15, int memLevel = 8);

// CRC-32 of `data` computed by zlib, the oracle.
uint32_t zlibCrc32(const std::vector<uint8_t> &data);

}  // namespace test_support
