// What every decoder is inside, whichever form drives it: a machine with three calls.
// next(piece) decodes on until the machine holds a piece of output and gives it (true), or
// ends (false); halt() ends it as a sink's kStop would, giving the source back what it
// fetched and did not use; result() tells how it ended. Between two calls the machine keeps
// its place in its own fields and its big memory in the workspace, so that the caller may
// take its time over a piece. The push form hands each piece on (pushAll); a PullDecoder
// holds one machine behind the virtual interface.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "codecs/decoders.h"
#include "codecs/stream.h"

namespace codecs {

// How a machine's run ends, kept the same way by every machine that holds it as its base:
// end(result) makes next() give nothing more and result() tell `result`; it answers false, so
// that next() may `return end(...)`. stopped() ends the run as halt() must, once the machine
// has given its source back what it fetched and did not use.
struct MachineEnd {
    bool over = false;                         // the last piece was given, or the run failed
    DecodeResult ended = DecodeResult::kDone;  // how it ended, once over

    bool end(DecodeResult result) {
        over = true;
        ended = result;
        return false;
    }
    DecodeResult stopped() {
        end(DecodeResult::kStopped);
        return ended;
    }
    DecodeResult result() const { return ended; }
};

struct PullDecoder::Machine {
    virtual ~Machine() = default;
    virtual bool next(OutputPiece &piece) = 0;
    virtual DecodeResult halt() = 0;
    virtual DecodeResult result() const = 0;
};

template <typename Decoder>
struct MachineOf final : PullDecoder::Machine {
    Decoder decoder;
    template <typename... Args>
    explicit MachineOf(Args &&...args) : decoder(std::forward<Args>(args)...) {}
    bool next(OutputPiece &piece) override { return decoder.next(piece); }
    DecodeResult halt() override { return decoder.halt(); }
    DecodeResult result() const override { return decoder.result(); }
};

// A decoder behind the interface, or null when the memory could not be had.
template <typename Decoder, typename... Args>
std::unique_ptr<PullDecoder::Machine> machineOf(Args &&...args) {
    return std::unique_ptr<PullDecoder::Machine>(
        new (std::nothrow) MachineOf<Decoder>(std::forward<Args>(args)...));
}

// The push form of a decoder: every piece it gives handed on, until it ends or the sink
// answers kStop.
template <typename Decoder>
DecodeResult pushAll(const MemberStream &stream, Decoder &decoder) {
    OutputPiece piece;
    while (decoder.next(piece))
        if (stream.handOn(stream.context, piece.data, piece.size) != SinkAnswer::kContinue)
            return decoder.halt();
    return decoder.result();
}

}  // namespace codecs
