// The decoders of every compression method, behind the stream interface of stream.h. Each
// call decodes one member: it reads the member's bytes from the stream, hands the output on
// to the stream's sink and keeps its working memory (windows, code tables, bit buffers,
// follower sets, string tables) in a Workspace that the caller owns. Nothing here is shared
// between calls on different workspaces: two threads with a workspace each decode side by
// side.
#pragma once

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

}  // namespace codecs
