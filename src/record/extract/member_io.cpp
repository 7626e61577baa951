// The member's two ends as the record interface defines them, and the stream that joins them
// to a decoder: the member byte reader over 30000-byte input blocks (with decryption by the
// member's cipher, traditional or WinZip AES, and continuation onto the next volume), the output buffer flush with its CRC, and the hand-on
// of decoded bytes with its progress reports and cancel points.
//
// Each method's decoder once wrote to this output side in its own way, and the record
// interface's progress reports and cancel points follow those ways; the sink keeps them:
// - window decoders (inflate, explode, unreduce): a hand-on goes into the output buffer in
//   pieces that fill it, with a report after each piece; the decoder makes the cancel test
//   after the hand-on;
// - the stored copy: byte by byte in effect, in runs that end where a report may call the
//   status callback; a cancel or a failed output stops it after such a run;
// - unshrink: a string that fits below a full output buffer goes in as one piece, a longer
//   one byte by byte as the stored copy's bytes do; a cancel stops it after either.
// Output past the recorded size is never written: the hand-on that passes it stops the member
// (as bad data), after giving the status callback a last chance to cancel.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "codecs/decoders.h"
#include "platform/files.h"
#include "punzip.h"
#include "record/catalogue/archive_file.h"
#include "record/extract/crc32.h"
#include "record/extract/decryption.h"
#include "record/extract/driver.h"
#include "record/extract/extract_session.h"
#include "record/extract/output_file.h"
#include "record/extract/pipeline.h"
#include "record/extract/progress.h"
#include "record/extract/volume_steps.h"
#include "record/report/status.h"

namespace extract {

namespace {

// compressedLeft keeps falling past zero with every call that finds the member used up,
// down to kLowestCompressedLeft, where it stays.
constexpr int64_t kLowestCompressedLeft = INT32_MIN;

inline void countOneCall(ExtractSession &session) {
    if (session.pipeline.compressedLeft > kLowestCompressedLeft) --session.pipeline.compressedLeft;
}

// inputCount after a refill found no byte: the member's input has ended for good. Without
// it every later call of the byte reader would read (or ask for a volume) again, and a
// decoder that runs on to a large uncompressed size after the data ran out (unreduce,
// explode) would make a system call per byte: hours for a small archive that claims
// gigabytes. Every member starts with a fresh inputCount.
constexpr int32_t kInputEnded = -1;

// Whether the facts the pipeline keeps are about the handle in use.
bool factsAreCurrent(ExtractSession &session) {
    return session.pipeline.archiveHandle >= 0 &&
           session.pipeline.handleFacts.handle == session.pipeline.archiveHandle;
}

// Notes a read of the next block at the handle's position into the input buffer, which gave
// `got` bytes (-1: it failed, and the position is no longer known).
void noteBlockRead(ExtractSession &session, long got) {
    HandleFacts &facts = session.pipeline.handleFacts;
    if (!factsAreCurrent(session) || facts.position < 0 || got <= 0) {
        facts.blockOffset = -1;
        if (got < 0) facts.position = -1;
        return;
    }
    facts.blockOffset = facts.position;
    facts.blockBytes = static_cast<int32_t>(got);
    facts.position += got;
}

// Reads the next block of the archive into the input buffer. False when no byte came (a
// failed read, the end of a single-volume archive, or a continuation that gave up), and
// from then on for the rest of the member.
bool refillInput(ExtractSession &session) {
    if (session.pipeline.inputCount == kInputEnded) return false;
    if (session.pipeline.inputBuffer.size() < kInputBlockSize) return false;
    long got = platform::readHandle(session.pipeline.archiveHandle,
                                    session.pipeline.inputBuffer.data(), kInputBlockSize);
    noteBlockRead(session, got);
    if (got < 0) {
        session.pipeline.inputCount = kInputEnded;
        return false;
    }
    session.pipeline.inputCount = static_cast<int32_t>(got);
    while (session.archiveState.multiVolume && session.pipeline.inputCount == 0) {
        // The continuation reopens the handle on the next volume and reads its first block
        // into the input buffer, setting inputCount.
        if (!continueOnNextVolume(session)) {
            session.pipeline.inputCount = kInputEnded;
            return false;
        }
    }
    if (session.pipeline.inputCount <= 0) {
        session.pipeline.inputCount = kInputEnded;
        return false;
    }
    session.pipeline.inputPos = 0;
    if (session.decryption.memberEncrypted) {
        // Only the member's own bytes are decrypted: the block may go on into the next record.
        // compressedLeft was already counted down for the byte being fetched, hence the + 1.
        int64_t memberBytes = session.pipeline.compressedLeft + 1;
        size_t count = static_cast<size_t>(
            std::max<int64_t>(0, std::min<int64_t>(memberBytes, session.pipeline.inputCount)));
        decryptMemberBytes(session, session.pipeline.inputBuffer.data(), count);
    }
    return true;
}

}  // namespace

void forgetInputBlock(ExtractSession &session) { session.pipeline.handleFacts.blockOffset = -1; }

long loadInputBlock(ExtractSession &session, int64_t blockStart) {
    HandleFacts &facts = session.pipeline.handleFacts;
    if (session.pipeline.inputBuffer.size() < kInputBlockSize) return -1;
    const bool current = factsAreCurrent(session);
    if (current && facts.blockOffset == blockStart && facts.blockBytes > 0) {
        const int64_t end = blockStart + facts.blockBytes;
        if (facts.position != end) {
            if (!platform::seekHandle(session.pipeline.archiveHandle, end)) {
                facts.position = -1;
                return -1;
            }
            facts.position = end;
        }
        return facts.blockBytes;
    }
    if (!current || facts.position != blockStart) {
        if (!platform::seekHandle(session.pipeline.archiveHandle, blockStart)) {
            facts.position = -1;
            facts.blockOffset = -1;
            return -1;
        }
        if (current) facts.position = blockStart;
    }
    const long got = platform::readHandle(session.pipeline.archiveHandle,
                                          session.pipeline.inputBuffer.data(), kInputBlockSize);
    noteBlockRead(session, got);
    return got;
}

size_t readArchiveAt(ExtractSession &session, int64_t offset, uint8_t *into, size_t count) {
    HandleFacts &facts = session.pipeline.handleFacts;
    const bool current = factsAreCurrent(session);
    size_t done = 0;
    if (current && facts.blockOffset >= 0 && offset >= facts.blockOffset &&
        offset < facts.blockOffset + facts.blockBytes) {
        const size_t inBlock = static_cast<size_t>(facts.blockOffset + facts.blockBytes - offset);
        done = std::min(count, inBlock);
        std::memcpy(into, session.pipeline.inputBuffer.data() + (offset - facts.blockOffset), done);
    }
    if (done == count) return done;
    // The rest goes straight into `into`; the block in the buffer stays as it was.
    const int64_t from = offset + static_cast<int64_t>(done);
    if (!current || facts.position != from) {
        if (!platform::seekHandle(session.pipeline.archiveHandle, from)) {
            if (current) facts.position = -1;
            return done;
        }
        if (current) facts.position = from;
    }
    while (done < count) {
        const long got =
            platform::readHandle(session.pipeline.archiveHandle, into + done, count - done);
        if (got <= 0) {
            if (got < 0 && current) facts.position = -1;
            break;
        }
        done += static_cast<size_t>(got);
        if (current) facts.position += got;
    }
    return done;
}

int32_t readInputByte(ExtractSession &session, uint16_t &cell) {
    const int64_t noted = session.pipeline.compressedLeft;
    countOneCall(session);
    if (noted <= 0) return 0;
    if (session.pipeline.inputCount <= 0 && !refillInput(session)) return 0;
    cell = session.pipeline.inputBuffer[session.pipeline.inputPos];
    ++session.pipeline.inputPos;
    --session.pipeline.inputCount;
    return 8;
}

InputSpan availableInput(ExtractSession &session) {
    if (session.pipeline.compressedLeft <= 0) return {};
    if (session.pipeline.inputCount <= 0) {
        // The byte reader counts the call before it refills; the refill's decryption relies
        // on that, so count it here and give it back.
        countOneCall(session);
        bool refilled = refillInput(session);
        ++session.pipeline.compressedLeft;
        if (!refilled) return {};
    }
    size_t size = std::min<size_t>(static_cast<size_t>(session.pipeline.inputCount),
                                   static_cast<size_t>(session.pipeline.compressedLeft));
    return {session.pipeline.inputBuffer.data() + session.pipeline.inputPos, size};
}

void consumeInput(ExtractSession &session, size_t count) {
    session.pipeline.inputPos += count;
    session.pipeline.inputCount -= static_cast<int32_t>(count);
    session.pipeline.compressedLeft -= static_cast<int64_t>(count);
}

void consumeMissingInput(ExtractSession &session, size_t count) {
    const int64_t left = session.pipeline.compressedLeft - static_cast<int64_t>(count);
    session.pipeline.compressedLeft = std::max<int64_t>(left, kLowestCompressedLeft);
}

int32_t flushOutputBuffer(ExtractSession &session) {
    if (session.pipeline.outputFailed) {
        session.pipeline.outputCount = 0;
        session.pipeline.outputPos = 0;
        return UZ_DISK_FULL;
    }
    if (session.pipeline.outputCount == 0) return UZ_OK;
    size_t count = static_cast<size_t>(session.pipeline.outputCount);
    crc32Update(session, session.pipeline.outputBuffer.data(), count);
    if (!session.driver.testMode) {
        size_t taken = writeOutputBytes(session, session.pipeline.outputBuffer.data(), count);
        if (taken < count) {
            session.pipeline.outputFailed = true;
            session.pipeline.outputCount = 0;
            session.pipeline.outputPos = 0;
            return UZ_DISK_FULL;
        }
    }
    session.pipeline.outputCount = 0;
    session.pipeline.outputPos = 0;
    return UZ_OK;
}

void flushWindow(ExtractSession &session, const uint8_t *data, uint32_t count) {
    while (count != 0) {
        size_t room = kOutputBlockSize - static_cast<size_t>(session.pipeline.outputCount);
        size_t piece = std::min<size_t>(count, room);
        std::memcpy(session.pipeline.outputBuffer.data() + session.pipeline.outputPos, data, piece);
        session.pipeline.outputPos += piece;
        session.pipeline.outputCount += static_cast<int32_t>(piece);
        if (session.pipeline.outputCount >= static_cast<int32_t>(kOutputBlockSize))
            flushOutputBuffer(session);
        data += piece;
        count -= static_cast<uint32_t>(piece);
        // Wraps like the signed 32-bit count it is, for members of 2 GiB and more.
        session.pipeline.bytesHandedOn =
            static_cast<int32_t>(static_cast<uint32_t>(session.pipeline.bytesHandedOn) + piece);
        reportProgress(session, session.pipeline.bytesHandedOn);
    }
}

namespace {

// ---- Progress-exact runs -------------------------------------------------------------------

// The percentage that progress reporting computes for `done` bytes of a member of `size`
// bytes, for the sizes where bytes may move in runs (size 1 to 2^32 - 1; `done` not
// negative).
int64_t progressPercent(int64_t done, int64_t size) {
    if (size > 100000) return done / (size / 100) + 1;
    return done * 100 / size + 1;
}

// How many bytes may be handed on from here, as if one at a time with a report after each,
// before progress reporting could call the minor status callback, which may set the cancel
// flag. Every byte in the run but the last would report a percentage equal to the last one
// reported, which calls nobody; the run ends at the byte whose report may call.
int64_t bytesBeforeNextReport(ExtractSession &session) {
    if (session.status.minorStatus == nullptr) return INT64_MAX;
    const int64_t size = session.pipeline.uncompressedSize;
    if (size <= 0) return 1;
    // Progress reporting takes the 32-bit count of bytes handed on as signed for a member
    // below 2 GiB and as unsigned for a larger one. A run stops where the count, read so,
    // would wrap: the byte that wraps it is reported on its own.
    const bool unsignedCount = size > INT32_MAX;
    const int64_t done = unsignedCount
                             ? int64_t(static_cast<uint32_t>(session.pipeline.bytesHandedOn))
                             : int64_t(session.pipeline.bytesHandedOn);
    const int64_t wrapsAfter = unsignedCount ? int64_t(UINT32_MAX) : int64_t(INT32_MAX);
    if (done < 0) return 1;
    const int64_t last = session.status.lastPercent;
    if (progressPercent(done + 1, size) != last) return 1;
    // The highest count whose percentage is still `last` (percentages rise with the count).
    int64_t highest;
    if (size > 100000) {
        highest = last * (size / 100) - 1;
    } else {
        highest = (last * size - 1) / 100;
    }
    // One more byte takes the count past it; that byte's report is the one that may call.
    const int64_t run = std::min<int64_t>(highest - done + 1, wrapsAfter - done);
    return run >= 1 ? run : 1;
}

// ---- The sink ------------------------------------------------------------------------------

enum class HandOnWay : uint8_t {
    kPieces,        // window decoders
    kByteRuns,      // the stored copy
    kStringOrRuns,  // unshrink
};

struct MemberSink {
    HandOnWay way = HandOnWay::kPieces;
    bool checkSize = true;
    uint64_t accepted = 0;            // bytes taken into the output
    bool sizeExceeded = false;
    bool stoppedAtHandOnEnd = false;  // the byte runs stopped after a hand-on's last byte
    uint64_t sizeLeft = UINT64_MAX;   // bytes to the recorded size, when it is checked
    bool stringsStraightIn = false;   // unshrink's short strings take the quick way
    ExtractSession *session = nullptr;  // the session whose pipeline the member goes through
};

// Takes `count` bytes in runs that end where a report may call the callback; stops before a
// run when the cancel flag is set (or, with `outputFailureStops`, the output has failed).
// Returns the bytes taken.
size_t takeByteRuns(ExtractSession &session, const uint8_t *data, size_t count,
                    bool outputFailureStops, bool &stopped) {
    size_t taken = 0;
    for (;;) {
        if (session.status.cancelFlag || (outputFailureStops && session.pipeline.outputFailed)) {
            stopped = true;
            return taken;
        }
        if (taken == count) return taken;
        const size_t room = kOutputBlockSize - static_cast<size_t>(session.pipeline.outputCount);
        const int64_t run =
            std::min<int64_t>(static_cast<int64_t>(count - taken), bytesBeforeNextReport(session));
        const size_t n = std::min<size_t>(static_cast<size_t>(run), room);
        std::memcpy(session.pipeline.outputBuffer.data() + session.pipeline.outputPos, data + taken,
                    n);
        session.pipeline.outputPos += n;
        session.pipeline.outputCount += static_cast<int32_t>(n);
        if (session.pipeline.outputCount >= static_cast<int32_t>(kOutputBlockSize))
            flushOutputBuffer(session);
        session.pipeline.bytesHandedOn =
            static_cast<int32_t>(static_cast<uint32_t>(session.pipeline.bytesHandedOn) + n);
        reportProgress(session, session.pipeline.bytesHandedOn);
        taken += n;
    }
}

// A hand-on that passes the recorded size adds nothing to the percentage (it stays at 100, or
// at 0 for a member recorded as empty), so progress reporting would call nobody for it: the
// callback is called once all the same, so that the caller may cancel a member that goes on
// and on. Progress reporting calls whenever the percentage differs from the last one.
void reportPastRecordedSize(ExtractSession &session, int32_t percentBefore, uint64_t handedOn) {
    if (session.status.minorStatus == nullptr || session.status.cancelFlag) return;
    if (session.status.lastPercent != percentBefore) return;  // it was called for this hand-on
    session.status.lastPercent = INT32_MIN;
    reportProgress(session, static_cast<int32_t>(static_cast<uint32_t>(handedOn)));
}

codecs::SinkAnswer sinkHandOn(void *context, const uint8_t *data, size_t count) {
    MemberSink &sink = *static_cast<MemberSink *>(context);
    ExtractSession &session = *sink.session;
    // Unshrink hands on each string: the common case, a string that fits below a full
    // output buffer and within the recorded size, goes in as one piece straight away.
    if (sink.stringsStraightIn && count <= sink.sizeLeft &&
        count + static_cast<size_t>(session.pipeline.outputCount) < kOutputBlockSize) {
        uint8_t *to = session.pipeline.outputBuffer.data() + session.pipeline.outputPos;
        if (count <= 8) {
            for (size_t k = 0; k < count; ++k) to[k] = data[k];  // most strings are short
        } else {
            std::memcpy(to, data, count);
        }
        session.pipeline.outputPos += count;
        session.pipeline.outputCount += static_cast<int32_t>(count);
        session.pipeline.bytesHandedOn =
            static_cast<int32_t>(static_cast<uint32_t>(session.pipeline.bytesHandedOn) + count);
        sink.accepted += count;
        sink.sizeLeft -= count;
        if (session.status.minorStatus != nullptr)
            reportProgress(session, session.pipeline.bytesHandedOn);
        return session.status.cancelFlag ? codecs::SinkAnswer::kStop
                                         : codecs::SinkAnswer::kContinue;
    }
    if (session.windowHandOnLog != nullptr)
        session.windowHandOnLog->push_back(static_cast<uint32_t>(count));
    size_t take = count;
    if (sink.checkSize) {
        const uint64_t size = static_cast<uint64_t>(session.pipeline.uncompressedSize);
        const uint64_t room = size > sink.accepted ? size - sink.accepted : 0;
        if (count > room) take = static_cast<size_t>(room);
    }
    const int32_t percentBefore = session.status.lastPercent;
    bool stopped = false;
    size_t taken = take;
    switch (sink.way) {
        case HandOnWay::kPieces: flushWindow(session, data, static_cast<uint32_t>(take)); break;
        case HandOnWay::kByteRuns:
            taken = takeByteRuns(session, data, take, true, stopped);
            sink.stoppedAtHandOnEnd = stopped && taken == count;
            break;
        case HandOnWay::kStringOrRuns:
            if (take + static_cast<size_t>(session.pipeline.outputCount) < kOutputBlockSize) {
                flushWindow(session, data, static_cast<uint32_t>(take));
                stopped = session.status.cancelFlag;
            } else {
                taken = takeByteRuns(session, data, take, false, stopped);
            }
            break;
    }
    sink.accepted += taken;
    sink.sizeLeft = sink.sizeLeft > taken ? sink.sizeLeft - taken : 0;
    if (stopped) return codecs::SinkAnswer::kStop;
    if (take < count) {
        sink.sizeExceeded = true;
        reportPastRecordedSize(session, percentBefore, sink.accepted + (count - take));
        return codecs::SinkAnswer::kStop;
    }
    return codecs::SinkAnswer::kContinue;
}

ExtractSession &sessionOf(void *context) { return *static_cast<MemberSink *>(context)->session; }
codecs::InputSpan sinkAvailable(void *context) { return availableInput(sessionOf(context)); }
void sinkConsume(void *context, size_t count) { consumeInput(sessionOf(context), count); }
void sinkConsumeMissing(void *context, size_t count) {
    consumeMissingInput(sessionOf(context), count);
}
bool sinkCancelled(void *context) { return sessionOf(context).status.cancelFlag; }

HandOnWay handOnWayOf(uint16_t method) {
    if (method == 0) return HandOnWay::kByteRuns;
    if (method == 1) return HandOnWay::kStringOrRuns;
    return HandOnWay::kPieces;
}

}  // namespace

codecs::Workspace *decoderWorkspace(ExtractSession &session) {
    if (!session.pipeline.workspace) session.pipeline.workspace = codecs::makeWorkspace();
    return session.pipeline.workspace.get();
}

MemberDecoding decodeOpenMember(ExtractSession &session, uint16_t method, RecordedSize rule) {
    MemberDecoding decoding;
    MemberSink sink;
    sink.session = &session;
    sink.way = handOnWayOf(method);
    sink.checkSize = rule == RecordedSize::kEnforced;
    if (sink.checkSize)
        sink.sizeLeft =
            static_cast<uint64_t>(std::max<int64_t>(session.pipeline.uncompressedSize, 0));
    sink.stringsStraightIn =
        sink.way == HandOnWay::kStringOrRuns && session.windowHandOnLog == nullptr;
    if (decoderWorkspace(session) == nullptr) {
        decoding.result = codecs::DecodeResult::kNoMemory;
        return decoding;
    }

    codecs::MemberStream stream;
    stream.context = &sink;
    stream.available = sinkAvailable;
    stream.consume = sinkConsume;
    stream.consumeMissing = sinkConsumeMissing;
    stream.handOn = sinkHandOn;
    stream.cancelled = sinkCancelled;
    stream.method = method;
    stream.flags = session.pipeline.localHeader.flags;
    stream.compressedSize =
        static_cast<uint64_t>(std::max<int64_t>(session.pipeline.compressedLeft, 0));
    stream.uncompressedSize =
        static_cast<uint64_t>(std::max<int64_t>(session.pipeline.uncompressedSize, 0));
    decoding.result = codecs::decode(stream, *session.pipeline.workspace);

    // The stored copy fetched its next byte before it looked at the flags: where it stopped
    // at the end of what it had, that fetch is the one that may refill the input (and ask for
    // the next volume).
    if (sink.stoppedAtHandOnEnd) {
        uint16_t cell = 0;
        readInputByte(session, cell);
    }
    decoding.sizeExceeded = sink.sizeExceeded;
    const bool ended = decoding.result == codecs::DecodeResult::kDone ||
                       decoding.result == codecs::DecodeResult::kDoneInputLeft;
    decoding.sizeShort = sink.checkSize && ended &&
                         sink.accepted < static_cast<uint64_t>(session.pipeline.uncompressedSize);
    return decoding;
}

}  // namespace extract
