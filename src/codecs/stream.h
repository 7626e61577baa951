// What a decoder sees of the world: a source of compressed bytes, a sink for the decoded
// bytes and a cancel test, all through one record of function pointers that the caller fills.
// A decoder knows nothing of archives, output files, progress reports or the record
// interface; whoever runs it (the record interface's pipeline, the modern interface's member
// reader, a test, a fuzz target) decides what the bytes mean and where they go.
//
// The contract, for every decoder in this folder:
// - input: `available` returns the member's compressed bytes now at hand, never past the
//   member's end; an empty span means no byte is left (the member's data has run out, or its
//   source failed). `consume(n)` takes the first n bytes of the last span. `consumeMissing(n)`
//   tells the source that n reads found no byte; a source that keeps the byte-at-a-time
//   reader's accounting (the record interface) counts them, others may ignore them.
// - output: `handOn(data, n)` passes n decoded bytes on; `data` is the decoder's own memory
//   and is valid only during the call. (A decoder driven in its pull form, decoders.h's
//   PullDecoder, calls no handOn: its caller takes each piece from next() instead, and a
//   halt() stands for kStop.) The sink decides whether decoding goes on: it answers
//   `kContinue`, or `kStop` when the run is cancelled, the output failed or the member passed
//   its recorded size. After `kStop` the decoder returns at once, with `DecodeResult::Stopped`.
// - `cancelled()` is the cancel test between hand-ons (after each hand-on, at block starts and
//   the like); true ends the decoder with `DecodeResult::Stopped` as soon as it is seen. A
//   decoder that keeps decoded bytes in a window first hands on, once, what it holds (the sink
//   may drop them); `kStop` from the sink ends it without that last hand-on.
// - The decoder does not hold the member to its recorded size: the sink sees every byte and
//   answers `kStop` once the output passes that size (explode and unreduce, whose data has
//   no end of its own, stop there by themselves).
// - A decoder reads only what its own state object holds and what the stream gives; two
//   decoders on two threads with two state objects never share a byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecs {

struct InputSpan {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

enum class SinkAnswer : uint8_t { kContinue, kStop };

struct MemberStream {
    void *context = nullptr;  // handed back to every function below
    InputSpan (*available)(void *context) = nullptr;
    void (*consume)(void *context, size_t count) = nullptr;
    void (*consumeMissing)(void *context, size_t count) = nullptr;  // may be null: nothing to count
    SinkAnswer (*handOn)(void *context, const uint8_t *data, size_t count) = nullptr;
    bool (*cancelled)(void *context) = nullptr;  // may be null: never cancelled

    // What the decoders need to know of the member.
    uint16_t method = 0;            // the ZIP compression method
    uint16_t flags = 0;             // the general-purpose flag (explode reads bits 1 and 2)
    uint64_t compressedSize = 0;    // compressed bytes, after any encryption header
    uint64_t uncompressedSize = 0;  // the recorded size (explode and unreduce stop there)

    // Where a decoder may say why it failed, in words the caller can show ("the member asks
    // for a 1 GiB dictionary, more than the limit of 256 MiB"): a zero-terminated text of at
    // most detailCapacity bytes. Null: the caller does not want one.
    char *detail = nullptr;
    size_t detailCapacity = 0;
};

// How a decoder ended. The caller turns these into its own results.
enum class DecodeResult : uint8_t {
    kDone,            // the stream ended where its format says it ends
    kDoneInputLeft,   // ended, but compressed bytes were left over or missing (explode)
    kBadData,         // the data does not follow the format (also: truncated)
    kBadDataOther,    // bad data of a second kind: an over-subscribed code, an unknown block
    kBadDescription,  // explode's tree descriptions do not describe their trees
    kNoMemory,        // a buffer could not be had, or the member asked for more than the limit
    kStopped,         // the sink answered kStop or the cancel test was true
    kUnsupported,     // no decoder for this method in this build
};

}  // namespace codecs
