// The decoders of every compression method, behind the stream interface of stream.h, in two
// forms over one decoding code. decode() pushes: it reads the member's bytes from the stream
// and hands the whole output on to the stream's sink. A PullDecoder is driven from the
// caller's side: each next() decodes on, on the caller's thread, until the decoder holds a
// piece of output (a window's worth, or a library's output block), and gives that piece;
// the decoder's place (its bit buffer, the block or string it is in, a match half copied)
// waits in the PullDecoder for the next call. decode() is a loop over the same pieces.
// The working memory (windows, code tables, follower sets, string tables) lives in a
// Workspace that the caller owns. Nothing here is shared between decodings on different
// workspaces: two threads with a workspace each decode side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/stream.h"

namespace codecs {

struct InflateState;
struct ExplodeState;
struct UnshrinkState;
struct UnreduceState;

// Reusable decoder state for one member at a time. A caller creates one per thread of
// decoding and reuses it across members: each decoder's part is allocated on its first use
// and kept, and a member clears of it only what its decoder must not find left over.
struct Workspace {
    Workspace();
    ~Workspace();
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    // Each part, allocated on first use; null when memory could not be had.
    InflateState *inflate();
    ExplodeState *explode();
    UnshrinkState *unshrink();
    UnreduceState *unreduce();

private:
    std::unique_ptr<InflateState> inflate_;
    std::unique_ptr<ExplodeState> explode_;
    std::unique_ptr<UnshrinkState> unshrink_;
    std::unique_ptr<UnreduceState> unreduce_;
};

// Null when the memory could not be had.
std::unique_ptr<Workspace> makeWorkspace();

// Decodes one member with the decoder of stream.method: 0 stored, 1 shrunk, 2 to 5 reduced,
// 6 imploded, 8 deflated, 9 Deflate64; 12 bzip2, 14 LZMA, 93 and 20 Zstandard and 95 xz where
// this build has their libraries. Any other method gives kUnsupported. The recorded size is
// the sink's to hold the member to (see stream.h).
DecodeResult decode(const MemberStream &stream, Workspace &workspace);

// Whether decode has a decoder for the method in this build.
bool hasDecoder(uint16_t method);

struct InflateResume;

// A piece of a decoder's output, in the decoder's own memory: valid until its next call.
struct OutputPiece {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// One member decoded a piece at a time from the caller's side, with no thread of its own.
// The pieces are exactly what decode() would hand on for the same stream, in the same
// order, empty ones included; the stream's input side, cancel test and detail text serve as
// they do for decode(), its handOn is not used. The stream and the workspace must outlive the
// decoding, and the workspace serves no other decoding meanwhile. Memory: the workspace's
// part for the method, and for the library methods the library's own state (up to
// kLibraryMemoryLimit) and a 64 KiB output block.
class PullDecoder {
public:
    PullDecoder();
    ~PullDecoder();
    PullDecoder(const PullDecoder &) = delete;
    PullDecoder &operator=(const PullDecoder &) = delete;

    // Starts on a member with the decoder of stream.method (as decode() chooses it). False
    // when it cannot start (no decoder for the method, no memory): result() says why, and
    // next() gives nothing.
    bool start(const MemberStream &stream, Workspace &workspace);
    // Starts a deflate or Deflate64 decoding at a block boundary inside the stream, as
    // inflateFrom does (inflate_chunks.h); `resume` must outlive the decoding, and its endBit
    // and sawLast are set once next() has given the last piece with the result kDone.
    bool startInflateFrom(const MemberStream &stream, Workspace &workspace, bool deflate64,
                          InflateResume &resume);

    // Decodes on: true with the next piece (possibly empty), false once the decoding has
    // ended, with result() telling how.
    bool next(OutputPiece &piece);
    // The caller takes no more output (as a sink that answers kStop): the decoder gives the
    // source back what it fetched but did not use, and the result is kStopped.
    DecodeResult halt();
    // How the decoding ended; kDone while it runs.
    DecodeResult result() const { return result_; }

    // Each decoder's resumable state (decoder_state.h).
    struct Machine;

private:
    std::unique_ptr<Machine> machine_;
    DecodeResult result_ = DecodeResult::kDone;
    bool ended_ = true;
};

}  // namespace codecs
