// The method dispatch of both forms, the workspace whose parts are allocated on first use, and
// the stored copy (method 0), which gives the member's input spans as they come.
#include "codecs/decoders.h"
#include "codecs/pull_machine.h"

#include <new>

#include "codecs/decoder_state.h"
#if __has_include("codecs/library_decoders.h")
#include "codecs/library_decoders.h"
// Set by whether the library header is present at compile time. The same switch gates the library
// cases in decode(), start() and hasDecoder(), so the three change together.
#define PUNZIP_LIBRARY_DECODERS 1
#else
#define PUNZIP_LIBRARY_DECODERS 0
#endif

namespace codecs {

namespace {

// Returns the slot's part, made on the first call. A failed allocation leaves the slot empty, so
// the caller gets null and a later call tries again.
template <typename Part>
Part *partOf(std::unique_ptr<Part> &slot) {
    // Default-initialised: a decoder sets up what it reads before it reads it.
    if (!slot) slot.reset(new (std::nothrow) Part);
    return slot.get();
}

// Gives text and result together so that decode() can return it in one expression.
DecodeResult noMemory(const MemberStream &stream) {
    setDetail(stream, "no memory for the decoder's tables and window");
    return DecodeResult::kNoMemory;
}

}  // namespace

// Defined here, where the state types are complete: unique_ptr cannot delete the header's
// forward-declared ones.
Workspace::Workspace() = default;
Workspace::~Workspace() = default;

InflateState *Workspace::inflate() { return partOf(inflate_); }
ExplodeState *Workspace::explode() { return partOf(explode_); }
UnshrinkState *Workspace::unshrink() { return partOf(unshrink_); }
UnreduceState *Workspace::unreduce() { return partOf(unreduce_); }

std::unique_ptr<Workspace> makeWorkspace() {
    return std::unique_ptr<Workspace>(new (std::nothrow) Workspace);
}

namespace {

// Each span, given as it is and consumed once the caller comes back for the next.
struct StoredCopy : MachineEnd {
    const MemberStream &stream;
    size_t given = 0;  // the span given last, not yet consumed

    explicit StoredCopy(const MemberStream &s) : stream(s) {}
    // Zeroing the count makes a second call harmless, so next() and halt() can both call this
    // without consuming a span twice.
    void consumeGiven() {
        if (given != 0) stream.consume(stream.context, given);
        given = 0;
    }
    bool next(OutputPiece &piece) {
        if (over) return false;
        // Consumed only now because the caller was still reading the piece, which points into the
        // stream's own memory. With spans of 100 and 40 bytes, the first call consumes nothing,
        // the second consumes 100, and the third consumes 40 and finds the end.
        consumeGiven();
        if (isCancelled(stream)) return end(DecodeResult::kStopped);
        const InputSpan span = stream.available(stream.context);
        if (span.size == 0) {
            noteMissing(stream, 1);  // the read that found the member's end
            return end(DecodeResult::kDone);
        }
        given = span.size;
        piece = {span.data, span.size};
        return true;
    }
    // The last span given counts as used in full, even though the caller wants no more.
    DecodeResult halt() {
        consumeGiven();
        return stopped();
    }
};

}  // namespace

DecodeResult copyStored(const MemberStream &stream) {
    StoredCopy copy(stream);
    return pushAll(stream, copy);
}

std::unique_ptr<PullDecoder::Machine> pullStored(const MemberStream &stream) {
    return machineOf<StoredCopy>(stream);
}

// A workspace part is requested only inside its own case, so a stored member allocates none of
// them.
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
    // Both methods share one state and one decoder; the flag is true only for 9.
    case 8:
    case 9: {
        InflateState *state = workspace.inflate();
        return state != nullptr ? inflate(stream, *state, stream.method == 9) : noMemory(stream);
    }
#if PUNZIP_LIBRARY_DECODERS
    case kMethodBzip2: return decodeBzip2(stream);
    case kMethodLzma: return decodeLzma(stream);
    case kMethodZstdOld:
    case kMethodZstd: return decodeZstd(stream);
    case kMethodXz: return decodeXz(stream);
#endif
    // Without the library header, the library methods end up here too.
    default:
        setDetail(stream, "no decoder for this compression method");
        return DecodeResult::kUnsupported;
    }
}

PullDecoder::PullDecoder() = default;
PullDecoder::~PullDecoder() = default;

// Failure is assumed first: ended_ stays true on every early return, so next() never touches a
// missing machine.
bool PullDecoder::start(const MemberStream &stream, Workspace &workspace) {
    // The old machine goes first, since it may still refer to the workspace part that the new one
    // takes over.
    machine_.reset();
    ended_ = true;
    result_ = DecodeResult::kNoMemory;
    bool room = true;  // the workspace's part could be had
    switch (stream.method) {
    case 0: machine_ = pullStored(stream); break;
    case 1:
        if (UnshrinkState *state = workspace.unshrink()) machine_ = pullUnshrink(stream, *state);
        else room = false;
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        if (UnreduceState *state = workspace.unreduce()) machine_ = pullUnreduce(stream, *state);
        else room = false;
        break;
    case 6:
        if (ExplodeState *state = workspace.explode()) machine_ = pullExplode(stream, *state);
        else room = false;
        break;
    case 8:
    case 9:
        // The null last argument means no resume point, unlike startInflateFrom().
        if (InflateState *state = workspace.inflate())
            machine_ = pullInflate(stream, *state, stream.method == 9, nullptr);
        else room = false;
        break;
#if PUNZIP_LIBRARY_DECODERS
    case kMethodBzip2: machine_ = pullBzip2(stream); break;
    case kMethodLzma: machine_ = pullLzma(stream); break;
    case kMethodZstdOld:
    case kMethodZstd: machine_ = pullZstd(stream); break;
    case kMethodXz: machine_ = pullXz(stream); break;
#endif
    default:
        setDetail(stream, "no decoder for this compression method");
        result_ = DecodeResult::kUnsupported;
        return false;
    }
    // Two allocations can fail: the workspace's part (room is false) or the machine itself. Both
    // leave kNoMemory; only the text differs.
    if (machine_ == nullptr) {
        if (!room) noMemory(stream);
        else setDetail(stream, "no memory for the decoder's state");
        return false;
    }
    ended_ = false;
    result_ = DecodeResult::kDone;
    return true;
}

// The variant comes from deflate64; stream.method is not consulted here.
bool PullDecoder::startInflateFrom(const MemberStream &stream, Workspace &workspace,
                                   bool deflate64, InflateResume &resume) {
    machine_.reset();
    ended_ = true;
    InflateState *state = workspace.inflate();
    if (state != nullptr) machine_ = pullInflate(stream, *state, deflate64, &resume);
    if (machine_ == nullptr) {
        result_ = noMemory(stream);
        return false;
    }
    ended_ = false;
    result_ = DecodeResult::kDone;
    return true;
}

// The machine's result is read once, at its first false; after that ended_ answers without calling
// it. An empty piece still returns true, so callers must test the return value, not the size.
bool PullDecoder::next(OutputPiece &piece) {
    if (ended_) return false;
    if (machine_->next(piece)) return true;
    ended_ = true;
    result_ = machine_->result();
    return false;
}

// A decoding that has already ended keeps its result, so halting after kDone does not turn it into
// kStopped.
DecodeResult PullDecoder::halt() {
    if (!ended_) {
        result_ = machine_->halt();
        ended_ = true;
    }
    return result_;
}

// Keep in step with the cases of decode(): 0 to 6, 8 and 9 are built in, while 7 fails this test.
bool hasDecoder(uint16_t method) {
    if (method <= 6 || method == 8 || method == 9) return true;
#if PUNZIP_LIBRARY_DECODERS
    return libraryMethodAvailable(method);
#else
    return false;
#endif
}

}  // namespace codecs
