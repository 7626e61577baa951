// What the method tests share: a member stream over a byte buffer that hands the bytes out in
// spans of a chosen size and records every hand-on, a reader of the first member of a ZIP
// archive (made by Python's zipfile or 7-Zip), the tools that make the compressed data, and
// the test content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/stream.h"
#include "support/test_support.h"

namespace methods_test {

using Bytes = std::vector<uint8_t>;
using Decoder = codecs::DecodeResult (*)(const codecs::MemberStream &);

// How the buffer is handed to the decoder.
struct Feed {
    size_t span = SIZE_MAX;       // the largest span `available` returns at once
    uint16_t method = 0;
    uint16_t flags = 0;
    uint64_t uncompressedSize = 0;
    size_t stopAtHandOn = 0;      // the sink answers kStop at this hand-on (from 1); 0 never
    size_t cancelAfterHandOns = 0;  // cancelled() is true once this many hand-ons passed; 0 never
    size_t detailCapacity = 256;  // the detail buffer's size; 0: no buffer (a null pointer)
};

struct Decoded {
    codecs::DecodeResult result = codecs::DecodeResult::kBadDataOther;
    Bytes output;
    size_t handOns = 0;
    size_t largestHandOn = 0;
    size_t handOnsAfterStop = 0;  // hand-ons that came after the sink said kStop
    size_t consumed = 0;          // input bytes the decoder took
    bool overConsumed = false;    // consume() asked for more than the last span held
    std::string detail;
    bool detailTerminated = true;   // a zero byte within the capacity
    bool detailGuardIntact = true;  // nothing written past the capacity
};

Decoded decodeBytes(Decoder decoder, const Bytes &data, const Feed &feed = {});

// The first member of a ZIP archive, from its central header and local header.
struct ZipMember {
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint64_t uncompressedSize = 0;
    Bytes data;        // the stored bytes (after the local header)
    Bytes extra;       // the local header's extra field
    Bytes centralExtra;
};
ZipMember firstMember(const Bytes &zip);
// The data of the extra field block with this id in `extra`; empty when there is none.
Bytes extraBlock(const Bytes &extra, uint16_t id);

// Runs a shell command; fails the test when it exits non-zero.
void run(const std::string &command);

// A shell command run in `dir`: its exit status and its standard output and error together.
struct Outcome {
    int status = -1;
    std::string output;
};
Outcome inShell(const test_support::ScratchDir &dir, const std::string &command);

// `command` run in `dir` under the loader's own trace (glibc's LD_DEBUG=files): its outcome,
// whether the system traced it at all, and whether it opened the library `name`.
struct Traced {
    Outcome outcome;
    bool traced = false;
    bool opened = false;
};
Traced underLoaderTrace(const test_support::ScratchDir &dir, const std::string &command,
                        const std::string &name);

// Content that compresses like ordinary files: words, numbers and a little binary, about
// `size` bytes, the same every run.
Bytes sampleContent(size_t size);

std::string toText(codecs::DecodeResult result);

}  // namespace methods_test
