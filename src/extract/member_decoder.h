// Decoding one member of an open archive into a sink, with no state outside the objects the
// caller passes: the reader (shared, read with pread), a scratch record (one per thread of
// decoding) and the sink. Several members of one archive can be decoded at once on several
// threads, each with its own scratch.
//
// What it checks, in order: the member's data lies in the file (local header), its encryption
// (traditional: the 12-byte header's check byte; WinZip AES: the password verifier), the
// method has a decoder in this build; while decoding, that the output never passes the
// recorded size (or, where the central directory's 32-bit size is exactly 4 GiB short of
// the size the local header's ZIP64 field or a ZIP64 data descriptor gives, that one, with a
// note); at the end, that the output has exactly that size, the CRC-32
// matches (AE-2 members carry none) and the AES authentication code matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_reader.h"

#include "codecs/decoders.h"

namespace extract {

class SeekIndex;
struct SeekPoint;

enum class MemberResult : int32_t {
    kOk = 0,
    kBadData = 2,       // damaged data, wrong size
    kBadArchive = 3,    // the local header is missing or the data lies outside the file
    kNoMemory = 4,      // no memory, or the member asks for more than the decoder's limit
    kBadCrc = 39,       // the CRC-32 or the AES authentication code does not match
    kCancelled = 40,    // the sink's cancel test said stop
    kEncrypted = 41,    // encrypted, and no password given
    kUnsupported = 42,  // method or encryption this build cannot decode
    kBadPassword = 44,
    kOutputFailed = 50, // the sink refused bytes (its own error text says why)
    kReadFailed = 51,   // reading the archive failed or it ends inside the member
};

// Where decoded bytes go. `write` answers false to stop (the sink then knows why: its output
// failed, or it was cancelled, which `cancelled` reports).
struct MemberSink {
    void *context = nullptr;
    bool (*write)(void *context, const uint8_t *data, size_t count) = nullptr;
    bool (*cancelled)(void *context) = nullptr;  // may be null
};

// Per-thread scratch: the decoders' workspace and the input buffer, made once and reused.
// `memberThreads` above 1 lets one large member be decoded on that many threads
// (parallel_decode.h), with the same output, result and error text.
struct DecodeScratch {
    DecodeScratch();
    ~DecodeScratch();
    std::unique_ptr<codecs::Workspace> workspace;
    std::vector<uint8_t> input;
    unsigned memberThreads = 1;
};

struct MemberOutcome {
    MemberResult result = MemberResult::kOk;
    std::string error;        // names the member and the reason when result is not kOk
    uint64_t bytesOut = 0;    // bytes handed to the sink
    // Set when the member was read all the same though one of its records is wrong (its size
    // recorded 4 GiB short): names the member and says what was taken.
    std::string note;
};

// Checks the password against the member's encryption header without decoding; kOk for a
// member that is not encrypted.
MemberOutcome checkMemberPassword(const archive::ZipReader &reader, size_t index,
                                  const char *password);

// kUnsupported, with the reason, when this build cannot decode member `index` whatever the
// password: method 99 without a usable WinZip AES field, or a compression method without a
// decoder. kOk otherwise (its encryption is for checkMemberPassword to judge).
MemberOutcome checkMemberForm(const archive::ZipReader &reader, size_t index);

// Decodes member `index` into `sink`. `password` may be null.
MemberOutcome decodeMember(const archive::ZipReader &reader, size_t index, const char *password,
                           DecodeScratch &scratch, const MemberSink &sink);

// Member `index` decoded from the caller's side, a piece at a time, on the caller's thread
// (codecs::PullDecoder): the same checks, results and texts as decodeMember, with the output
// given to the caller instead of a sink. The scratch (never decoded on several threads here)
// and the reader must outlive it, and the scratch serves no other decoding meanwhile.
//
// With `seekIndex`, a plain deflated or Deflate64 member is decoded in stretches whose ends
// are noted in the index (extract/seek_index.h), and with `from` (one of its points) the
// decoding starts there: the pieces are then the member's output from `from->output` on, and
// the size and CRC-32 checks still cover the whole member. Other members ignore both.
class MemberReader {
public:
    MemberReader();
    ~MemberReader();
    MemberReader(const MemberReader &) = delete;
    MemberReader &operator=(const MemberReader &) = delete;

    // Finds the member's data, checks the password and the method, and starts the decoder:
    // kOk, or the failure (next() then gives nothing and outcome() repeats it).
    MemberOutcome open(const archive::ZipReader &reader, size_t index, const char *password,
                       DecodeScratch &scratch, SeekIndex *seekIndex = nullptr,
                       const SeekPoint *from = nullptr);
    // True with the next piece of output, never empty, in the decoder's memory (valid until
    // the next call); false once the member has ended, its checks made: outcome() says how.
    // The pieces come in no particular size (up to a window or a library's output block).
    bool next(codecs::OutputPiece &piece);
    const MemberOutcome &outcome() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether the build decodes `method` (the real method of an AES member).
bool memberMethodSupported(uint16_t method);
bool aesSupported();
// A short name of a compression method ("deflate", "shrink", ...), "unknown" otherwise.
const char *methodName(uint16_t method);

}  // namespace extract
