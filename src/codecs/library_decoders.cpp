// bzip2, LZMA, xz and Zstandard members through libbz2, liblzma and libzstd. Every decoder
// here is one loop: take the span the stream offers, let the library consume what it wants of
// it, give what it produced (at most one 64 KiB block per turn), and look at the cancel test
// before the next turn. The libraries keep their own state between calls, so each loop is a
// machine (pull_machine.h) that returns with each block it produced and goes on from there at
// the next call; the push forms hand each block on. Once the stream offers no more bytes the library is called until
// it produces nothing more; a stream that has not reached its end by then is truncated.
// Formats that allow several streams one after another (bzip2, xz, Zstandard) start the next
// one when the bytes that follow begin with its signature; other bytes after the end are
// reported as left over. The libraries are told the memory limit before they allocate for a
// member (liblzma's memory limit, Zstandard's largest window), so that a small member cannot
// make the process reserve gigabytes.
#include "codecs/library_decoders.h"

#include "codecs/pull_machine.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(PUNZIP_HAVE_BZIP2)
#include <bzlib.h>
#endif
#if defined(PUNZIP_HAVE_LZMA)
#include <lzma.h>
#endif
#if defined(PUNZIP_HAVE_ZSTD)
#include <zstd.h>
#include <zstd_errors.h>
#endif
#if defined(PUNZIP_HAVE_ZSTD) || defined(PUNZIP_ZSTD_LOADED)
#include <atomic>
#include <mutex>
#define PUNZIP_ZSTD_DECODER 1
#endif

namespace codecs {

namespace {

[[maybe_unused]]
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void setDetail(const MemberStream &stream, const char *format, ...) {
    if (stream.detail == nullptr || stream.detailCapacity == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(stream.detail, stream.detailCapacity, format, args);
    va_end(args);
}

[[maybe_unused]] DecodeResult unsupported(const MemberStream &stream, const char *library) {
    setDetail(stream, "this build of punzip has no %s to decode method %u", library,
              static_cast<unsigned>(stream.method));
    return DecodeResult::kUnsupported;
}

// A byte count as the detail texts show it: whole MiB (rounded up) from 1 MiB on.
struct SizeText {
    char text[32];
};

[[maybe_unused]] SizeText sizeText(uint64_t bytes) {
    SizeText s{};
    if (bytes >= (uint64_t{1} << 20))
        std::snprintf(s.text, sizeof s.text, "%llu MiB",
                      static_cast<unsigned long long>((bytes + (uint64_t{1} << 20) - 1) >> 20));
    else
        std::snprintf(s.text, sizeof s.text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return s;
}

[[maybe_unused]] bool isCancelled(const MemberStream &stream) {
    return stream.cancelled != nullptr && stream.cancelled(stream.context);
}

// Hands `count` bytes on; false when the sink asks to stop.
[[maybe_unused]] bool handOn(const MemberStream &stream, const uint8_t *data, size_t count) {
    return count == 0 || stream.handOn(stream.context, data, count) == SinkAnswer::kContinue;
}

// The output block of one decoder run.
struct OutputBlock {
    std::unique_ptr<uint8_t[]> bytes{new (std::nothrow) uint8_t[kLibraryOutputBlock]};
    explicit operator bool() const { return bytes != nullptr; }
    uint8_t *data() const { return bytes.get(); }
};

[[maybe_unused]] DecodeResult noBlock(const MemberStream &stream) {
    setDetail(stream, "no memory for the output block");
    return DecodeResult::kNoMemory;
}

// A machine that has ended before its first call, with `ended`.
struct EndedAtOnce {
    explicit EndedAtOnce(DecodeResult result) : ended(result) {}
    DecodeResult ended;
    bool next(OutputPiece &) { return false; }
    DecodeResult halt() { return ended; }
    DecodeResult result() const { return ended; }
};

[[maybe_unused]] std::unique_ptr<PullDecoder::Machine> unsupportedMachine(const MemberStream &stream,
                                                                          const char *library) {
    return machineOf<EndedAtOnce>(unsupported(stream, library));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// bzip2
// ---------------------------------------------------------------------------------------

#if defined(PUNZIP_HAVE_BZIP2)

namespace {

// A bzip2 decompressor that ends itself.
struct Bzip2Decoder {
    bz_stream z{};
    bool live = false;
    int start() {
        finish();
        z = bz_stream{};
        int rc = BZ2_bzDecompressInit(&z, 0, 0);
        live = rc == BZ_OK;
        return rc;
    }
    void finish() {
        if (live) BZ2_bzDecompressEnd(&z);
        live = false;
    }
    Bzip2Decoder() = default;
    Bzip2Decoder(const Bzip2Decoder &) = delete;
    Bzip2Decoder &operator=(const Bzip2Decoder &) = delete;
    ~Bzip2Decoder() { finish(); }
};

// The bytes a bzip2 stream starts with ("BZh" and the block size digit).
constexpr uint64_t kBzip2SignatureSize = 4;

// The bzip2 loop, a block of output at a time.
struct Bzip2Pull : MachineEnd {
    const MemberStream &stream;
    OutputBlock out;
    Bzip2Decoder bz;
    uint64_t streamsDone = 0;   // complete streams decoded so far
    uint64_t streamInput = 0;   // bytes the current stream's decoder has taken
    bool begun = false;
    bool streamEndGiven = false;  // the block given last ended a stream

    explicit Bzip2Pull(const MemberStream &s) : stream(s) {}
    DecodeResult halt() {
        return stopped();
    }

    // After a stream's end: the next stream, if the bytes that follow are one. Bytes that
    // plainly are not (a data descriptor, the next header, when the data's size was not
    // known) are left where they stand, for whoever reads on after the data.
    bool nextStream() {
        const InputSpan next = stream.available(stream.context);
        if (next.size >= kBzip2SignatureSize && std::memcmp(next.data, "BZh", 3) != 0) {
            setDetail(stream, "bytes that are no bzip2 stream follow the end of the data");
            return end(DecodeResult::kDoneInputLeft);
        }
        ++streamsDone;
        streamInput = 0;
        if (bz.start() != BZ_OK) {
            setDetail(stream, "no memory for the bzip2 decoder");
            return end(DecodeResult::kNoMemory);
        }
        return true;
    }

    bool next(OutputPiece &piece) {
        if (over) return false;
        if (!begun) {
            begun = true;
            if (!out) return end(noBlock(stream));
            if (bz.start() != BZ_OK) {
                setDetail(stream, "no memory for the bzip2 decoder");
                return end(DecodeResult::kNoMemory);
            }
        }
        if (streamEndGiven) {
            streamEndGiven = false;
            if (!nextStream()) return false;
        }
        for (;;) {
            if (isCancelled(stream)) return end(DecodeResult::kStopped);
            const InputSpan in = stream.available(stream.context);
            const unsigned int offered =
                static_cast<unsigned int>(std::min<size_t>(in.size, UINT_MAX));
            bz.z.next_in = const_cast<char *>(reinterpret_cast<const char *>(in.data));
            bz.z.avail_in = offered;
            bz.z.next_out = reinterpret_cast<char *>(out.data());
            bz.z.avail_out = static_cast<unsigned int>(kLibraryOutputBlock);
            const int rc = BZ2_bzDecompress(&bz.z);
            const size_t taken = offered - bz.z.avail_in;
            const size_t produced = kLibraryOutputBlock - bz.z.avail_out;
            if (taken > 0) stream.consume(stream.context, taken);
            streamInput += taken;

            if (rc == BZ_DATA_ERROR_MAGIC && streamsDone > 0) {
                setDetail(stream, "bytes that are no bzip2 stream follow the end of the data");
                return end(DecodeResult::kDoneInputLeft);
            }
            if (rc == BZ_MEM_ERROR) {
                setDetail(stream, "no memory for the bzip2 decoder");
                return end(DecodeResult::kNoMemory);
            }
            if (rc == BZ_DATA_ERROR || rc == BZ_DATA_ERROR_MAGIC) {
                setDetail(stream, rc == BZ_DATA_ERROR_MAGIC ? "the data is not bzip2 data"
                                                            : "the bzip2 data is corrupt");
                return end(DecodeResult::kBadData);
            }
            if (rc != BZ_OK && rc != BZ_STREAM_END) {
                setDetail(stream, "the bzip2 decoder failed (code %d)", rc);
                return end(DecodeResult::kBadData);
            }
            if (produced > 0) {
                streamEndGiven = rc == BZ_STREAM_END;
                piece = {out.data(), produced};
                return true;
            }
            if (rc == BZ_STREAM_END) {
                if (!nextStream()) return false;
                continue;
            }
            if (in.size == 0) {
                // No byte left and nothing more to come out.
                if (streamsDone > 0 && streamInput == 0) return end(DecodeResult::kDone);
                if (streamsDone > 0 && streamInput < kBzip2SignatureSize) {
                    setDetail(stream, "a few bytes follow the end of the bzip2 data");
                    return end(DecodeResult::kDoneInputLeft);
                }
                setDetail(stream, "the bzip2 data ends early");
                return end(DecodeResult::kBadData);
            }
            if (taken == 0) {
                // The library takes no input and gives no output: it would never end.
                setDetail(stream, "the bzip2 decoder made no progress");
                return end(DecodeResult::kBadData);
            }
        }
    }
};

}  // namespace

DecodeResult decodeBzip2(const MemberStream &stream) {
    Bzip2Pull decoder(stream);
    return pushAll(stream, decoder);
}

std::unique_ptr<PullDecoder::Machine> pullBzip2(const MemberStream &stream) {
    return machineOf<Bzip2Pull>(stream);
}

#else

DecodeResult decodeBzip2(const MemberStream &stream) { return unsupported(stream, "libbz2"); }
std::unique_ptr<PullDecoder::Machine> pullBzip2(const MemberStream &stream) {
    return unsupportedMachine(stream, "libbz2");
}

#endif

// ---------------------------------------------------------------------------------------
// LZMA and xz
// ---------------------------------------------------------------------------------------

#if defined(PUNZIP_HAVE_LZMA)

namespace {

// An lzma_stream that ends itself.
struct LzmaDecoder {
    lzma_stream z = LZMA_STREAM_INIT;
    LzmaDecoder() = default;
    LzmaDecoder(const LzmaDecoder &) = delete;
    LzmaDecoder &operator=(const LzmaDecoder &) = delete;
    ~LzmaDecoder() { lzma_end(&z); }
    void restart() {
        lzma_end(&z);
        z = LZMA_STREAM_INIT;
    }
};

enum class LzmaEnd : uint8_t {
    kStreamEnd,    // the library reached the end of its stream
    kInputEnded,   // no byte left before the end
    kFailed,       // the library reported an error: see `error`
    kStopped,      // the sink or the cancel test stopped the run
};

struct LzmaOutcome {
    LzmaEnd end = LzmaEnd::kFailed;
    lzma_ret error = LZMA_OK;
    size_t heldBack = 0;  // bytes taken from the stream for the joined tail and left unread
};

// The last bytes of an LZMA member without an announced end marker, handed to the library in
// one call. Looking for a marker after the recorded size, liblzma (5.4) calls a marker it is
// given in two pieces corrupt: without this the result would hang on where the member's last
// bytes fall among the input blocks.
constexpr size_t kJoinedTail = 64;

// Runs the decoder until its stream ends, the input runs out or something fails, a block of
// output at a time. `limit` caps the output (the recorded size of an LZMA member without an
// end marker, when the library cannot be told it), UINT64_MAX for none; reaching it counts as
// the stream's end. `inputLeft`, when not 0, is the count of the member's bytes still to
// come, whose last kJoinedTail are then gathered and given to the library together.
struct LzmaRun {
    LzmaDecoder *lz = nullptr;
    uint8_t *out = nullptr;
    uint64_t limit = UINT64_MAX;
    uint64_t inputLeft = 0;
    uint64_t producedTotal = 0;
    int idleFinishes = 0;  // calls with LZMA_FINISH that neither took nor gave a byte
    // Such calls that may come before the data counts as ended.
    static constexpr int kIdleFinishesAllowed = 2;
    uint8_t tail[kJoinedTail];
    size_t tailHeld = 0;     // bytes gathered into `tail`
    size_t tailAt = 0;       // of which the library has taken these
    bool inTail = false;     // the input now comes from `tail`
    bool endGiven = false;   // the block given last ended the stream

    void begin(LzmaDecoder &decoder, uint8_t *block, uint64_t outputLimit = UINT64_MAX,
               uint64_t left = 0) {
        lz = &decoder;
        out = block;
        limit = outputLimit;
        inputLeft = left;
        producedTotal = 0;
        idleFinishes = 0;
        tailHeld = tailAt = 0;
        inTail = endGiven = false;
    }

    // True with a block of output; false when the run has ended, as `outcome` says.
    bool next(const MemberStream &stream, OutputPiece &piece, LzmaOutcome &outcome) {
        if (endGiven) {
            endGiven = false;
            outcome = {LzmaEnd::kStreamEnd, LZMA_OK, tailHeld - tailAt};
            return false;
        }
        for (;;) {
            if (isCancelled(stream)) {
                outcome = {LzmaEnd::kStopped, LZMA_OK, tailHeld - tailAt};
                return false;
            }
            if (producedTotal >= limit) {
                outcome = {LzmaEnd::kStreamEnd, LZMA_OK, tailHeld - tailAt};
                return false;
            }
            InputSpan in = stream.available(stream.context);
            if (inputLeft > kJoinedTail) {
                in.size = static_cast<size_t>(std::min<uint64_t>(in.size, inputLeft - kJoinedTail));
            } else if (inputLeft > 0) {
                while (tailHeld < inputLeft) {
                    const InputSpan span = stream.available(stream.context);
                    if (span.size == 0) break;
                    const size_t n = std::min<size_t>(span.size, size_t(inputLeft) - tailHeld);
                    std::memcpy(tail + tailHeld, span.data, n);
                    stream.consume(stream.context, n);
                    tailHeld += n;
                }
                inputLeft = 0;
                inTail = true;
            }
            if (inTail) in = InputSpan{tail + tailAt, tailHeld - tailAt};
            lz->z.next_in = in.data;
            lz->z.avail_in = in.size;
            lz->z.next_out = out;
            lz->z.avail_out = static_cast<size_t>(std::min<uint64_t>(kLibraryOutputBlock,
                                                                     limit - producedTotal));
            const lzma_ret rc = lzma_code(&lz->z, in.size == 0 ? LZMA_FINISH : LZMA_RUN);
            const size_t taken = in.size - lz->z.avail_in;
            const size_t produced = static_cast<size_t>(lz->z.next_out - out);
            if (inTail) {
                tailAt += taken;
            } else if (taken > 0) {
                stream.consume(stream.context, taken);
                if (inputLeft > 0) inputLeft -= taken;
            }
            producedTotal += produced;
            const size_t heldBack = tailHeld - tailAt;
            if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
                outcome = rc == LZMA_BUF_ERROR ? LzmaOutcome{LzmaEnd::kInputEnded, LZMA_OK, heldBack}
                                               : LzmaOutcome{LzmaEnd::kFailed, rc, heldBack};
                return false;
            }
            if (produced > 0) {
                endGiven = rc == LZMA_STREAM_END;
                piece = {out, produced};
                return true;
            }
            if (rc == LZMA_STREAM_END) {
                outcome = {LzmaEnd::kStreamEnd, LZMA_OK, heldBack};
                return false;
            }
            // Once the input has run out, liblzma may need a further LZMA_FINISH call to see
            // that the data ends there (an LZMA member of known size decides only then that no
            // end marker follows); it answers LZMA_BUF_ERROR when it cannot go on, and the
            // count keeps a library that never says so from looping.
            if (in.size == 0) {
                if (++idleFinishes > kIdleFinishesAllowed) {
                    outcome = {LzmaEnd::kInputEnded, LZMA_OK, heldBack};
                    return false;
                }
                continue;
            }
            if (taken == 0) {
                outcome = {LzmaEnd::kFailed, LZMA_PROG_ERROR, heldBack};
                return false;
            }
        }
    }
};

DecodeResult lzmaFailure(const MemberStream &stream, const LzmaDecoder &lz, lzma_ret rc,
                         const char *format) {
    switch (rc) {
    case LZMA_MEM_ERROR:
        setDetail(stream, "no memory for the %s decoder", format);
        return DecodeResult::kNoMemory;
    case LZMA_MEMLIMIT_ERROR:
        setDetail(stream, "the %s data needs %s of memory to decode, more than the limit of %s",
                  format, sizeText(lzma_memusage(&lz.z)).text, sizeText(kLibraryMemoryLimit).text);
        return DecodeResult::kNoMemory;
    case LZMA_FORMAT_ERROR:
        setDetail(stream, "the data is not %s data", format);
        return DecodeResult::kBadData;
    case LZMA_OPTIONS_ERROR:
        setDetail(stream, "the %s data uses options this build cannot decode", format);
        return DecodeResult::kBadData;
    case LZMA_DATA_ERROR:
        setDetail(stream, "the %s data is corrupt", format);
        return DecodeResult::kBadData;
    default:
        setDetail(stream, "the %s decoder failed (code %d)", format, static_cast<int>(rc));
        return DecodeResult::kBadData;
    }
}

// What ZIP puts before the raw LZMA data: 2 bytes of encoder version, the properties' size
// (2 bytes, little-endian) and the properties themselves.
constexpr size_t kLzmaPropertiesSize = 5;
constexpr size_t kLzmaHeaderSize = 4 + kLzmaPropertiesSize;
constexpr uint16_t kFlagEndMarker = 0x0002;  // general-purpose flag bit 1

// Takes `count` bytes from the stream into `to`; false when the stream runs out first.
bool readExactly(const MemberStream &stream, uint8_t *to, size_t count) {
    while (count > 0) {
        const InputSpan in = stream.available(stream.context);
        if (in.size == 0) return false;
        const size_t n = std::min(in.size, count);
        std::copy(in.data, in.data + n, to);
        stream.consume(stream.context, n);
        to += n;
        count -= n;
    }
    return true;
}

// The options lzma_properties_decode allocates, released with the allocator it used.
struct LzmaOptions {
    void *options = nullptr;
    LzmaOptions() = default;
    LzmaOptions(const LzmaOptions &) = delete;
    LzmaOptions &operator=(const LzmaOptions &) = delete;
    ~LzmaOptions() { std::free(options); }
};

// xz: the size of a stream header (magic, flags, CRC-32).
constexpr uint64_t kXzStreamHeaderSize = 12;

// The LZMA member: its header, then the run, then what follows it.
struct LzmaPull : MachineEnd {
    const MemberStream &stream;
    OutputBlock out;
    LzmaDecoder lz;
    LzmaRun run;
    bool endMarker = false;
    uint64_t limit = UINT64_MAX;
    bool begun = false;

    explicit LzmaPull(const MemberStream &s) : stream(s) {}
    DecodeResult halt() {
        return stopped();
    }

    // Reads the header and starts the library; false when the member cannot be decoded.
    bool begin() {
        if (!out) return end(noBlock(stream));
        uint8_t header[kLzmaHeaderSize];
        if (!readExactly(stream, header, kLzmaHeaderSize)) {
            setDetail(stream, "the LZMA header is cut short");
            return end(DecodeResult::kBadData);
        }
        const unsigned propertiesSize = header[2] | (header[3] << 8);
        if (propertiesSize != kLzmaPropertiesSize) {
            setDetail(stream, "the LZMA header gives %u bytes of properties, not %u",
                      propertiesSize, static_cast<unsigned>(kLzmaPropertiesSize));
            return end(DecodeResult::kBadData);
        }
        lzma_filter filters[2] = {};
        filters[0].id = LZMA_FILTER_LZMA1;
        filters[1].id = LZMA_VLI_UNKNOWN;
        LzmaOptions options;
        if (lzma_properties_decode(&filters[0], nullptr, header + 4, kLzmaPropertiesSize) != LZMA_OK) {
            setDetail(stream, "the LZMA properties are invalid");
            return end(DecodeResult::kBadData);
        }
        options.options = filters[0].options;
        auto *lzmaOptions = static_cast<lzma_options_lzma *>(filters[0].options);

        endMarker = (stream.flags & kFlagEndMarker) != 0;
        if (!endMarker) {
#if defined(LZMA_FILTER_LZMA1EXT)
            // The library stops at the recorded size and checks that the data ends there. An
            // end marker right at that size is taken though the flag does not announce it:
            // some writers end every member with one (an empty member is then nothing else),
            // and the other readers take it. Anywhere else a marker is bad data. Whether the
            // marker's bytes have arrived yet when the size is reached decides only whether
            // they are read or left over (done either way), never the member's result.
            filters[0].id = LZMA_FILTER_LZMA1EXT;
            lzmaOptions->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
            lzmaOptions->ext_size_low = static_cast<uint32_t>(stream.uncompressedSize);
            lzmaOptions->ext_size_high = static_cast<uint32_t>(stream.uncompressedSize >> 32);
#else
            limit = stream.uncompressedSize;
#endif
        }

        const uint64_t needed = lzma_raw_decoder_memusage(filters);
        if (needed == UINT64_MAX || needed > kLibraryMemoryLimit) {
            setDetail(stream,
                      "the LZMA dictionary of %s needs %s of memory, more than the limit of %s",
                      sizeText(lzmaOptions->dict_size).text, sizeText(needed).text,
                      sizeText(kLibraryMemoryLimit).text);
            return end(DecodeResult::kNoMemory);
        }
        const lzma_ret started = lzma_raw_decoder(&lz.z, filters);
        if (started != LZMA_OK) return end(lzmaFailure(stream, lz, started, "LZMA"));

        // Where the library looks for a marker after the recorded size, the member's last
        // bytes reach it together.
        const uint64_t inputLeft =
            !endMarker && limit == UINT64_MAX && stream.compressedSize > kLzmaHeaderSize
                ? stream.compressedSize - kLzmaHeaderSize
                : 0;
        run.begin(lz, out.data(), limit, inputLeft);
        return true;
    }

    DecodeResult finish(const LzmaOutcome &outcome) {
        switch (outcome.end) {
        case LzmaEnd::kStopped: return DecodeResult::kStopped;
        case LzmaEnd::kFailed: return lzmaFailure(stream, lz, outcome.error, "LZMA");
        case LzmaEnd::kInputEnded:
            setDetail(stream, endMarker ? "the LZMA data ends before its end marker"
                                        : "the LZMA data ends before the member's size");
            return DecodeResult::kBadData;
        case LzmaEnd::kStreamEnd: break;
        }
        if (limit != UINT64_MAX) return DecodeResult::kDone;  // the rest may be the coder's flush
        if (outcome.heldBack > 0 || stream.available(stream.context).size > 0) {
            setDetail(stream, "bytes follow the end of the LZMA data");
            return DecodeResult::kDoneInputLeft;
        }
        return DecodeResult::kDone;
    }

    bool next(OutputPiece &piece) {
        if (over) return false;
        if (!begun) {
            begun = true;
            if (!begin()) return false;
        }
        LzmaOutcome outcome;
        if (run.next(stream, piece, outcome)) return true;
        return end(finish(outcome));
    }
};

}  // namespace

DecodeResult decodeLzma(const MemberStream &stream) {
    LzmaPull decoder(stream);
    return pushAll(stream, decoder);
}

std::unique_ptr<PullDecoder::Machine> pullLzma(const MemberStream &stream) {
    return machineOf<LzmaPull>(stream);
}

namespace {

// One xz stream after another, with the padding between them.
struct XzPull : MachineEnd {
    const MemberStream &stream;
    OutputBlock out;
    LzmaDecoder lz;
    LzmaRun run;
    uint64_t streamsDone = 0;
    bool begun = false;
    bool inStream = false;  // a stream's run is under way

    explicit XzPull(const MemberStream &s) : stream(s) {}
    DecodeResult halt() {
        return stopped();
    }

    // Starts the next stream; false when the data ends before it (or fails).
    bool startStream() {
        if (streamsDone > 0) {
            // Stream padding (zero bytes, a multiple of four) may stand between streams and
            // after the last one.
            uint64_t padding = 0;
            for (;;) {
                const InputSpan in = stream.available(stream.context);
                size_t zeros = 0;
                while (zeros < in.size && in.data[zeros] == 0) ++zeros;
                if (zeros > 0) stream.consume(stream.context, zeros);
                padding += zeros;
                if (zeros < in.size || in.size == 0) break;
            }
            const bool more = stream.available(stream.context).size > 0;
            if (padding % 4 != 0) {
                setDetail(stream, "%llu zero bytes follow the end of the xz data, not a multiple "
                          "of four", static_cast<unsigned long long>(padding));
                return end(DecodeResult::kDoneInputLeft);
            }
            if (!more) return end(DecodeResult::kDone);
            // Bytes that plainly are no next stream (a data descriptor, the next header) are
            // left where they stand, for whoever reads on after the data.
            static const uint8_t kXzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
            const InputSpan next = stream.available(stream.context);
            if (next.size >= sizeof kXzMagic && std::memcmp(next.data, kXzMagic, sizeof kXzMagic) != 0) {
                setDetail(stream, "bytes that are no xz stream follow the end of the data");
                return end(DecodeResult::kDoneInputLeft);
            }
            lz.restart();
        }
        const lzma_ret started = lzma_stream_decoder(&lz.z, kLibraryMemoryLimit, 0);
        if (started != LZMA_OK) return end(lzmaFailure(stream, lz, started, "xz"));
        run.begin(lz, out.data());
        inStream = true;
        return true;
    }

    bool next(OutputPiece &piece) {
        if (over) return false;
        if (!begun) {
            begun = true;
            if (!out) return end(noBlock(stream));
        }
        for (;;) {
            if (!inStream && !startStream()) return false;
            LzmaOutcome outcome;
            if (run.next(stream, piece, outcome)) return true;
            inStream = false;
            const bool inHeader = lz.z.total_in < kXzStreamHeaderSize && lz.z.total_out == 0;
            switch (outcome.end) {
            case LzmaEnd::kStopped: return end(DecodeResult::kStopped);
            case LzmaEnd::kStreamEnd: ++streamsDone; continue;
            case LzmaEnd::kInputEnded:
                if (streamsDone > 0 && inHeader) {
                    setDetail(stream, "a few bytes follow the end of the xz data");
                    return end(DecodeResult::kDoneInputLeft);
                }
                setDetail(stream, "the xz data ends early");
                return end(DecodeResult::kBadData);
            case LzmaEnd::kFailed:
                if (streamsDone > 0 && outcome.error == LZMA_FORMAT_ERROR) {
                    setDetail(stream, "bytes that are no xz stream follow the end of the data");
                    return end(DecodeResult::kDoneInputLeft);
                }
                return end(lzmaFailure(stream, lz, outcome.error, "xz"));
            }
        }
    }
};

}  // namespace

DecodeResult decodeXz(const MemberStream &stream) {
    XzPull decoder(stream);
    return pushAll(stream, decoder);
}

std::unique_ptr<PullDecoder::Machine> pullXz(const MemberStream &stream) {
    return machineOf<XzPull>(stream);
}

#else

DecodeResult decodeLzma(const MemberStream &stream) { return unsupported(stream, "liblzma"); }
DecodeResult decodeXz(const MemberStream &stream) { return unsupported(stream, "liblzma"); }
std::unique_ptr<PullDecoder::Machine> pullLzma(const MemberStream &stream) {
    return unsupportedMachine(stream, "liblzma");
}
std::unique_ptr<PullDecoder::Machine> pullXz(const MemberStream &stream) {
    return unsupportedMachine(stream, "liblzma");
}

#endif

// ---------------------------------------------------------------------------------------
// Zstandard
// ---------------------------------------------------------------------------------------

#if defined(PUNZIP_ZSTD_DECODER)

namespace {

// The few functions of libzstd the decoder uses, in one table: filled with the linked library's
// own where the build has zstd.h, else with those of the library opened while the process runs
// (useZstdLibrary), declared here as libzstd's manual gives them (the streaming decompression
// interface and its error functions, stable since libzstd 1.3).
#if defined(PUNZIP_HAVE_ZSTD)
using ZstdContext = ZSTD_DCtx;
using ZstdIn = ZSTD_inBuffer;
using ZstdOut = ZSTD_outBuffer;
constexpr int kZstdWindowLogMaxParameter = ZSTD_d_windowLogMax;
constexpr int kZstdErrorWindowTooLarge = ZSTD_error_frameParameter_windowTooLarge;
constexpr int kZstdErrorMemory = ZSTD_error_memory_allocation;
constexpr unsigned long long kZstdContentSizeUnknown = ZSTD_CONTENTSIZE_UNKNOWN;
constexpr unsigned long long kZstdContentSizeError = ZSTD_CONTENTSIZE_ERROR;
#else
struct ZstdContext;  // ZSTD_DCtx, which is also ZSTD_DStream
struct ZstdIn {      // ZSTD_inBuffer
    const void *src;
    size_t size;
    size_t pos;
};
struct ZstdOut {  // ZSTD_outBuffer
    void *dst;
    size_t size;
    size_t pos;
};
constexpr int kZstdWindowLogMaxParameter = 100;  // ZSTD_d_windowLogMax
constexpr int kZstdErrorWindowTooLarge = 16;     // ZSTD_error_frameParameter_windowTooLarge
constexpr int kZstdErrorMemory = 64;             // ZSTD_error_memory_allocation
constexpr unsigned long long kZstdContentSizeUnknown = 0ULL - 1;
constexpr unsigned long long kZstdContentSizeError = 0ULL - 2;
#endif

struct ZstdFunctions {
    ZstdContext *(*createDCtx)();
    size_t (*freeDCtx)(ZstdContext *);
    size_t (*setParameter)(ZstdContext *, int parameter, int value);  // ZSTD_DCtx_setParameter
    size_t (*decompressStream)(ZstdContext *, ZstdOut *, ZstdIn *);
    unsigned (*isError)(size_t);
    int (*getErrorCode)(size_t);
    const char *(*getErrorName)(size_t);
    unsigned long long (*getFrameContentSize)(const void *, size_t);
};

#if defined(PUNZIP_HAVE_ZSTD)
const ZstdFunctions kLinkedZstd = {
    ZSTD_createDCtx,
    ZSTD_freeDCtx,
    [](ZstdContext *c, int parameter, int value) {
        return ZSTD_DCtx_setParameter(c, static_cast<ZSTD_dParameter>(parameter), value);
    },
    ZSTD_decompressStream,
    ZSTD_isError,
    [](size_t code) { return static_cast<int>(ZSTD_getErrorCode(code)); },
    ZSTD_getErrorName,
    ZSTD_getFrameContentSize,
};

const ZstdFunctions *zstdFunctions() { return &kLinkedZstd; }
#else
ZstdFunctions loadedZstd;                  // filled once, by useZstdLibrary
std::atomic<bool> loadedZstdReady{false};  // set after the table is whole
std::mutex loadedZstdFilling;              // one useZstdLibrary at a time

const ZstdFunctions *zstdFunctions() {
    return loadedZstdReady.load(std::memory_order_acquire) ? &loadedZstd : nullptr;
}

// The function `name` of the opened library into `slot`; false, naming it, when it is missing.
template <typename Function>
bool take(LibraryLookup find, const char *name, Function &slot, std::string &missing) {
    slot = reinterpret_cast<Function>(find(name));
    if (slot != nullptr) return true;
    missing = name;
    return false;
}
#endif

}  // namespace

#if defined(PUNZIP_HAVE_ZSTD)
bool useZstdLibrary(LibraryLookup, std::string &missing) {
    missing.clear();
    return false;
}
#else
bool useZstdLibrary(LibraryLookup find, std::string &missing) {
    std::lock_guard<std::mutex> filling(loadedZstdFilling);
    if (loadedZstdReady.load(std::memory_order_acquire)) return true;
    if (find == nullptr) {
        missing = "every function";
        return false;
    }
    ZstdFunctions found{};
    if (!take(find, "ZSTD_createDCtx", found.createDCtx, missing) ||
        !take(find, "ZSTD_freeDCtx", found.freeDCtx, missing) ||
        !take(find, "ZSTD_DCtx_setParameter", found.setParameter, missing) ||
        !take(find, "ZSTD_decompressStream", found.decompressStream, missing) ||
        !take(find, "ZSTD_isError", found.isError, missing) ||
        !take(find, "ZSTD_getErrorCode", found.getErrorCode, missing) ||
        !take(find, "ZSTD_getErrorName", found.getErrorName, missing) ||
        !take(find, "ZSTD_getFrameContentSize", found.getFrameContentSize, missing))
        return false;
    loadedZstd = found;
    loadedZstdReady.store(true, std::memory_order_release);
    return true;
}
#endif

namespace {

// A frame header's largest size (magic, descriptor, window, dictionary id, content size).
constexpr size_t kZstdFrameHeaderMax = 18;

constexpr size_t kZstdMagicSize = 4;

// A Zstandard frame: magic 0xFD2FB528, little-endian.
bool isZstdFrame(const uint8_t *header) {
    return header[0] == 0x28 && header[1] == 0xB5 && header[2] == 0x2F && header[3] == 0xFD;
}

// Skippable frames: magic 0x184D2A50 to 0x184D2A5F, little-endian.
bool isSkippableFrame(const uint8_t *header, size_t size) {
    return size >= 4 && (header[0] & 0xF0) == 0x50 && header[1] == 0x2A && header[2] == 0x4D &&
           header[3] == 0x18;
}

struct ZstdDecoder {
    const ZstdFunctions &zstd;
    ZstdContext *context = zstd.createDCtx();
    explicit ZstdDecoder(const ZstdFunctions &functions) : zstd(functions) {}
    ZstdDecoder(const ZstdDecoder &) = delete;
    ZstdDecoder &operator=(const ZstdDecoder &) = delete;
    ~ZstdDecoder() {
        if (context != nullptr) zstd.freeDCtx(context);
    }
};

// Zstandard frames one after another, a block of output at a time.
struct ZstdPull : MachineEnd {
    const MemberStream &stream;
    OutputBlock out;
    std::unique_ptr<ZstdDecoder> zd;
    const ZstdFunctions *functions = nullptr;
    uint64_t framesDone = 0;
    uint64_t frameBytes = 0;  // bytes the current frame has produced
    // The current frame's first bytes. Its magic number is checked here before libzstd sees
    // it, so that only Zstandard frames and skippable frames pass (libzstd would also take
    // the formats of its versions before 1.0, and only when they arrive in one piece); the
    // header holds the frame to the content size it declares (libzstd checks that only for a
    // frame it gets whole).
    uint8_t header[kZstdFrameHeaderMax];
    size_t headerSize = 0;
    bool begun = false;
    bool frameEndGiven = false;  // the block given last ended a frame

    explicit ZstdPull(const MemberStream &s) : stream(s) {}
    DecodeResult halt() {
        return stopped();
    }

    bool begin() {
        functions = zstdFunctions();
        if (functions == nullptr) return end(unsupported(stream, "libzstd (not loaded)"));
        if (!out) return end(noBlock(stream));
        zd.reset(new (std::nothrow) ZstdDecoder(*functions));
        if (zd == nullptr || zd->context == nullptr ||
            functions->isError(
                functions->setParameter(zd->context, kZstdWindowLogMaxParameter, kZstdWindowLogMax))) {
            setDetail(stream, "no memory for the Zstandard decoder");
            return end(DecodeResult::kNoMemory);
        }
        return true;
    }

    // A frame is complete and all its bytes are out; another may follow.
    bool frameEnded() {
        const ZstdFunctions &zstd = *functions;
        if (!isSkippableFrame(header, headerSize)) {
            const unsigned long long declared = zstd.getFrameContentSize(header, headerSize);
            if (declared != kZstdContentSizeUnknown && declared != kZstdContentSizeError &&
                declared != frameBytes) {
                setDetail(stream, "a Zstandard frame holds %llu bytes, its header says %llu",
                          static_cast<unsigned long long>(frameBytes), declared);
                return end(DecodeResult::kBadData);
            }
        }
        ++framesDone;
        frameBytes = 0;
        headerSize = 0;
        return true;
    }

    bool next(OutputPiece &piece) {
        if (over) return false;
        if (!begun) {
            begun = true;
            if (!begin()) return false;
        }
        if (frameEndGiven) {
            frameEndGiven = false;
            if (!frameEnded()) return false;
        }
        const ZstdFunctions &zstd = *functions;
        for (;;) {
            if (isCancelled(stream)) return end(DecodeResult::kStopped);
            InputSpan in = stream.available(stream.context);
            if (headerSize < kZstdMagicSize) {
                // Between frames: the next magic number, byte by byte as it comes. Bytes that
                // plainly are none (a data descriptor, the next header) are left where they
                // stand.
                if (framesDone > 0 && headerSize == 0 && in.size >= kZstdMagicSize &&
                    !isZstdFrame(in.data) && !isSkippableFrame(in.data, kZstdMagicSize)) {
                    setDetail(stream, "bytes that are no Zstandard frame follow the end of the data");
                    return end(DecodeResult::kDoneInputLeft);
                }
                if (in.size == 0) {
                    if (framesDone > 0 && headerSize == 0) return end(DecodeResult::kDone);
                    if (framesDone > 0) {
                        setDetail(stream, "a few bytes follow the end of the Zstandard data");
                        return end(DecodeResult::kDoneInputLeft);
                    }
                    setDetail(stream, headerSize == 0 ? "the member holds no Zstandard data"
                                                      : "the Zstandard data ends early");
                    return end(DecodeResult::kBadData);
                }
                const size_t take = std::min(in.size, kZstdMagicSize - headerSize);
                std::copy(in.data, in.data + take, header + headerSize);
                headerSize += take;
                stream.consume(stream.context, take);
                if (headerSize < kZstdMagicSize) continue;
                if (!isZstdFrame(header) && !isSkippableFrame(header, headerSize)) {
                    if (framesDone > 0) {
                        setDetail(stream,
                                  "bytes that are no Zstandard frame follow the end of the data");
                        return end(DecodeResult::kDoneInputLeft);
                    }
                    setDetail(stream, "the data is not Zstandard data");
                    return end(DecodeResult::kBadData);
                }
                // The magic goes to the library first; the span follows on the next turn.
                in = {header, kZstdMagicSize};
            }
            const bool fromHeader = in.data == header;
            ZstdIn input{in.data, in.size, 0};
            ZstdOut output{out.data(), kLibraryOutputBlock, 0};
            const size_t hint = zstd.decompressStream(zd->context, &output, &input);
            if (fromHeader && input.pos != kZstdMagicSize && !zstd.isError(hint)) {
                setDetail(stream, "the Zstandard decoder made no progress");
                return end(DecodeResult::kBadData);
            }
            if (!fromHeader) {
                const size_t keep = std::min(input.pos, kZstdFrameHeaderMax - headerSize);
                std::copy(in.data, in.data + keep, header + headerSize);
                headerSize += keep;
                if (input.pos > 0) stream.consume(stream.context, input.pos);
            }
            if (zstd.isError(hint)) {
                const int code = zstd.getErrorCode(hint);
                if (code == kZstdErrorWindowTooLarge) {
                    setDetail(stream, "the Zstandard frame's window is larger than the limit of %s",
                              sizeText(uint64_t{1} << kZstdWindowLogMax).text);
                    return end(DecodeResult::kNoMemory);
                }
                if (code == kZstdErrorMemory) {
                    setDetail(stream, "no memory for the Zstandard decoder");
                    return end(DecodeResult::kNoMemory);
                }
                setDetail(stream, "the Zstandard data is corrupt (%s)", zstd.getErrorName(hint));
                return end(DecodeResult::kBadData);
            }
            frameBytes += output.pos;
            if (output.pos > 0) {
                frameEndGiven = hint == 0;
                piece = {out.data(), output.pos};
                return true;
            }
            if (hint == 0) {
                if (!frameEnded()) return false;
                continue;
            }
            if (fromHeader) continue;
            if (in.size == 0) {
                setDetail(stream, "the Zstandard data ends early");
                return end(DecodeResult::kBadData);
            }
            if (input.pos == 0) {
                setDetail(stream, "the Zstandard decoder made no progress");
                return end(DecodeResult::kBadData);
            }
        }
    }
};

}  // namespace

DecodeResult decodeZstd(const MemberStream &stream) {
    ZstdPull decoder(stream);
    return pushAll(stream, decoder);
}

std::unique_ptr<PullDecoder::Machine> pullZstd(const MemberStream &stream) {
    return machineOf<ZstdPull>(stream);
}

#else

DecodeResult decodeZstd(const MemberStream &stream) { return unsupported(stream, "libzstd"); }
std::unique_ptr<PullDecoder::Machine> pullZstd(const MemberStream &stream) {
    return unsupportedMachine(stream, "libzstd");
}

bool useZstdLibrary(LibraryLookup, std::string &missing) {
    missing.clear();
    return false;
}

#endif

bool libraryMethodAvailable(uint16_t method) {
    switch (method) {
#if defined(PUNZIP_HAVE_BZIP2)
    case kMethodBzip2: return true;
#endif
#if defined(PUNZIP_HAVE_LZMA)
    case kMethodLzma:
    case kMethodXz: return true;
#endif
#if defined(PUNZIP_ZSTD_DECODER)
    case kMethodZstd:
    case kMethodZstdOld: return zstdFunctions() != nullptr;
#endif
    default: return false;
    }
}

}  // namespace codecs
