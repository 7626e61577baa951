// The method dispatch, the workspace whose parts are allocated on first use, and the stored
// copy (method 0), which hands on the member's input spans as they come.
#include "codecs/decoders.h"

#include <new>

#include "codecs/decoder_state.h"
#if __has_include("codecs/library_decoders.h")
#include "codecs/library_decoders.h"
// Whether the header is found at compile time decides this; decode and hasDecoder both test the
// macro, so their method lists change together.
#define PUNZIP_LIBRARY_DECODERS 1
#else
#define PUNZIP_LIBRARY_DECODERS 0
#endif

namespace codecs {

namespace {

// A failed allocation leaves the slot empty, so the caller gets null and the next call for the
// same part tries again.
template <typename Part>
Part *partOf(std::unique_ptr<Part> &slot) {
    // Default-initialised: a decoder sets up what it reads before it reads it.
    if (!slot) slot.reset(new (std::nothrow) Part);
    return slot.get();
}

DecodeResult noMemory(const MemberStream &stream) {
    setDetail(stream, "no memory for the decoder's tables and window");
    return DecodeResult::kNoMemory;
}

}  // namespace

// Defined here, not in the header, because destroying the unique_ptr members needs the complete
// state types, which the header only forward-declares.
Workspace::Workspace() = default;
Workspace::~Workspace() = default;

InflateState *Workspace::inflate() { return partOf(inflate_); }
ExplodeState *Workspace::explode() { return partOf(explode_); }
UnshrinkState *Workspace::unshrink() { return partOf(unshrink_); }
UnreduceState *Workspace::unreduce() { return partOf(unreduce_); }

std::unique_ptr<Workspace> makeWorkspace() {
    // A plain new would throw on failure; nothrow yields the empty pointer that callers test for.
    // The four parts are still null at this point.
    return std::unique_ptr<Workspace>(new (std::nothrow) Workspace);
}

// The recorded size is not looked at: the first empty span ends the copy, so an empty member gives
// kDone without a hand-on.
DecodeResult copyStored(const MemberStream &stream) {
    for (;;) {
        if (isCancelled(stream)) return DecodeResult::kStopped;
        const InputSpan span = stream.available(stream.context);
        if (span.size == 0) {
            noteMissing(stream, 1);  // the read that found the member's end
            return DecodeResult::kDone;
        }
        const bool goOn = handOn(stream, span.data, span.size);
        // Comes after the hand-on, which still reads the span, and before the stop test, so a span
        // the sink stopped on counts as consumed too.
        stream.consume(stream.context, span.size);
        if (!goOn) return DecodeResult::kStopped;
    }
}

DecodeResult decode(const MemberStream &stream, Workspace &workspace) {
    switch (stream.method) {
    case 0: return copyStored(stream);
    case 1: {
        UnshrinkState *state = workspace.unshrink();
        return state != nullptr ? unshrink(stream, *state) : noMemory(stream);
    }
    case 2:
    case 3:
    case 4:
    case 5: {
        UnreduceState *state = workspace.unreduce();
        return state != nullptr ? unreduce(stream, *state) : noMemory(stream);
    }
    case 6: {
        ExplodeState *state = workspace.explode();
        return state != nullptr ? explode(stream, *state) : noMemory(stream);
    }
    case 8:
    case 9: {
        InflateState *state = workspace.inflate();
        // Both methods share one state; the last argument is true for 9 (Deflate64) and false for
        // 8.
        return state != nullptr ? inflate(stream, *state, stream.method == 9) : noMemory(stream);
    }
#if PUNZIP_LIBRARY_DECODERS
    case kMethodBzip2: return decodeBzip2(stream);
    case kMethodLzma: return decodeLzma(stream);
    case kMethodZstdOld:
    case kMethodZstd: return decodeZstd(stream);
    case kMethodXz: return decodeXz(stream);
#endif
    default:
        setDetail(stream, "no decoder for this compression method");
        return DecodeResult::kUnsupported;
    }
}

bool hasDecoder(uint16_t method) {
    // Must match the cases of decode: 0 to 6, 8 and 9. Method 7 falls through to the answer below.
    if (method <= 6 || method == 8 || method == 9) return true;
#if PUNZIP_LIBRARY_DECODERS
    return libraryMethodAvailable(method);
#else
    return false;
#endif
}

}  // namespace codecs
