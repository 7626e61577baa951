// Unshrink: the dynamic LZW of compression method 1. Codes of 9 to 13 bits come from the
// member's bytes, least significant bit first; code 256 escapes to a code-size increase
// (subcode 1) or a partial clear of the leaf strings (subcode 2). Strings are decoded one
// after another into the history and given out in runs of kHandOnBlock bytes (the strings
// are a few bytes each: handed on one by one, the sink's work per call and a CRC over a few
// bytes at a time cost more than the decoding), before the history moves down, and at the
// member's end or a fault.
//
// The state lives in the workspace's UnshrinkState:
//   prefix, suffix  the string table (0xFFFF marks a free code)
//   children        how many assigned codes continue each code
//   freeCodes       the free codes in ascending order: the next code assigned is the lowest
//   seenAt, seenLength, history
//                   where each code's string last came out
// A string is decoded into the history. A code whose string came out whole before (and is
// still in the history) is copied from there; any other is walked back through its prefixes
// on the stack, the way the format defines it. A string goes on record only when the walk
// met no free code, so that the copy gives what the walk would: a record holds until the next
// partial clear, which forgets them all. A new code's string is the previous string and the
// first byte of this one, so it is on record at once when the previous string was.
// Malformed streams (a code size beyond 13, a string longer than the stack, a chain that
// runs through freed codes without end) stop the member with bad data.
#include <cstring>

#include "codecs/decoder_state.h"

namespace codecs {

namespace {

constexpr int32_t kFirstCodeSize = 9;
constexpr int32_t kLargestCodeSize = 13;
constexpr int32_t kEscapeCode = 256;
constexpr int32_t kFirstFreeCode = 257;
constexpr int32_t kTableLimit = UnshrinkState::kTableLimit;
constexpr uint16_t kFreeCode = 0xFFFF;
constexpr uint16_t kMarkBit = 0x8000;
constexpr size_t kStackSize = UnshrinkState::kStackSize;
constexpr size_t kHistorySize = UnshrinkState::kHistorySize;
constexpr size_t kHistoryKept = UnshrinkState::kHistoryKept;
constexpr uint32_t kAssignable = uint32_t(kTableLimit - kFirstFreeCode);
// How many strings go by between two cancel tests: a sink that wants a stop at once answers
// kStop; the test is for callers that only set a flag.
constexpr uint32_t kStringsPerCancelTest = 256;
constexpr size_t kHandOnBlock = 32 * 1024;

struct Unshrinker {
    UnshrinkState &s;
    int32_t codeSize = kFirstCodeSize;
    int32_t nextFreeCode = kFirstFreeCode;  // the lowest free code, kTableLimit when none
    uint32_t freeHead = 0;                  // freeCodes[freeHead..freeCount) are free
    uint32_t freeCount = 0;
    uint32_t assigned = 0;                  // codes from 257 up in use

    void takeNextFree() {
        ++freeHead;
        nextFreeCode = freeHead < freeCount ? s.freeCodes[freeHead] : kTableLimit;
    }

    // Frees every string that is no other string's prefix (the leaves) below the lowest free
    // code, keeping codes 0 to 256, and moves nextFreeCode to the lowest free code. Only the
    // codes below the lowest free code count as anyone's children.
    void partialClear() {
        const int32_t end = nextFreeCode;
        if (assigned == uint32_t(end - kFirstFreeCode)) {
            // Every assigned code lies below the lowest free one, so the children counts say
            // who the leaves are. They go first in the new free list, then the free codes
            // from the old one, all above them.
            uint32_t leaves = 0;
            for (int32_t x = kFirstFreeCode; x < end; ++x)
                if (s.children[x] == 0) s.freeScratch[leaves++] = uint16_t(x);
            for (uint32_t k = 0; k < leaves; ++k) {
                const uint16_t x = s.freeScratch[k];
                const uint16_t parent = s.prefix[x];
                if (parent >= kFirstFreeCode && parent < kTableLimit) --s.children[parent];
                s.prefix[x] = kFreeCode;
            }
            const uint32_t rest = freeCount - freeHead;
            std::memcpy(s.freeScratch + leaves, s.freeCodes + freeHead, rest * sizeof(uint16_t));
            std::memcpy(s.freeCodes, s.freeScratch, (leaves + rest) * sizeof(uint16_t));
            freeHead = 0;
            freeCount = leaves + rest;
            assigned -= leaves;
        } else {
            clearByMarks(end);
            recount();
        }
        nextFreeCode = freeHead < freeCount ? s.freeCodes[freeHead] : kTableLimit;
        // The walks of the strings on record may now meet freed codes.
        std::memset(s.seenLength, 0, sizeof s.seenLength);
    }

    // The clear when assigned codes stand above a free one: mark every code below `end`,
    // unmark those another such code continues, free the marked ones.
    void clearByMarks(int32_t end) {
        for (int32_t x = kFirstFreeCode; x < end; ++x) {
            if (s.prefix[x] != kFreeCode) s.prefix[x] = uint16_t(s.prefix[x] | kMarkBit);
        }
        for (int32_t x = kFirstFreeCode; x < end; ++x) {
            const uint16_t prefix = s.prefix[x];
            if (prefix == kFreeCode) continue;  // a free code is nobody's parent
            const int32_t parent = prefix & ~kMarkBit;
            if (parent >= kFirstFreeCode && parent < kTableLimit && s.prefix[parent] != kFreeCode)
                s.prefix[parent] = uint16_t(s.prefix[parent] & ~kMarkBit);
        }
        for (int32_t x = kFirstFreeCode; x < end; ++x) {
            if (s.prefix[x] != kFreeCode && (s.prefix[x] & kMarkBit) != 0) s.prefix[x] = kFreeCode;
        }
    }

    // The children counts, the free list and the count of assigned codes from the table.
    void recount() {
        std::memset(s.children, 0, sizeof s.children);
        freeHead = freeCount = 0;
        assigned = 0;
        for (int32_t x = kFirstFreeCode; x < kTableLimit; ++x) {
            const uint16_t prefix = s.prefix[x];
            if (prefix == kFreeCode) {
                s.freeCodes[freeCount++] = uint16_t(x);
                continue;
            }
            ++assigned;
            if (prefix >= kFirstFreeCode && prefix < kTableLimit) ++s.children[prefix];
        }
    }

    void resetTables() {
        for (int32_t x = kTableLimit; x >= kEscapeCode; --x) s.prefix[x] = kFreeCode;
        // Codes from 256 up get a defined suffix, so that no byte an earlier member left in
        // the table can reach this member's output, whatever the stream says.
        std::memset(s.suffix + kEscapeCode, 0, size_t(kTableLimit + 1 - kEscapeCode));
        for (int32_t x = 255; x >= 0; --x) {
            s.prefix[x] = 0;
            s.suffix[x] = uint8_t(x);
        }
        std::memset(s.children, 0, sizeof s.children);
        std::memset(s.seenLength, 0, sizeof s.seenLength);
        for (uint32_t k = 0; k < kAssignable; ++k) s.freeCodes[k] = uint16_t(kFirstFreeCode + k);
        freeHead = 0;
        freeCount = kAssignable;
        nextFreeCode = kFirstFreeCode;
        assigned = 0;
    }
};

// The decoding, a run of strings at a time: each next() decodes until kHandOnBlock bytes
// wait, or the history must move down, or the member ends, and gives what waits. Its place
// between calls: the bit reader, the table's state, the code read and not yet expanded, the
// string before it, and the stage of the string's turn it stopped in.
struct UnshrinkRun {
    // Where the last call stopped.
    enum class Stage : uint8_t {
        kStart,     // before the first code
        kRoom,      // a code was read and what waited was given: make room for its string
        kMoveDown,  // what waited was given before the history moves down
        kEnded,
    };

    // Where the decoding stands, kept in a local copy while next() runs (as far as the
    // compiler knows, a byte written to the history could be any field of this object,
    // which would then be read again after every write) and put back before it returns.
    struct Place {
        int32_t oldCode = 0;
        int32_t incoming = 0;       // the code read, to expand
        uint8_t finalChar = 0;
        uint64_t historyStart = 0;  // where history[0] stands in the member's output
        size_t at = 0;              // the next string's place in the history
        size_t handed = 0;          // history[handed..at) is decoded but not yet given
        // The string before this one: where it came out, its length, and whether it is what
        // the walk of its code gives.
        uint64_t previousAt = 0;
        size_t previousLength = 1;
        bool previousOnRecord = false;
        uint32_t untilCancelTest = kStringsPerCancelTest;
    };

    const MemberStream &stream;
    UnshrinkState &state;
    Unshrinker u;
    BulkFillingBitReader bits;
    Stage stage = Stage::kStart;
    Place kept;
    DecodeResult ended = DecodeResult::kDone;

    UnshrinkRun(const MemberStream &s, UnshrinkState &st) : stream(s), state(st), u{st}, bits(s) {}

    DecodeResult halt() {
        bits.bytes.commit();
        stage = Stage::kEnded;
        ended = DecodeResult::kStopped;
        return ended;
    }
    DecodeResult result() const { return ended; }

    bool next(OutputPiece &piece) {
        uint8_t *const suffix = state.suffix;
        uint8_t *const stack = state.stack;
        uint8_t *const history = state.history;
        Place p = kept;
        // What waits, as the next piece.
        const auto giveWaiting = [&] {
            piece = {history + p.handed, p.at - p.handed};
            p.handed = p.at;
            kept = p;
            return true;
        };
        // The ways out: what was decoded is given first.
        const auto end = [&](DecodeResult result) {
            bits.bytes.commit();
            stage = Stage::kEnded;
            ended = result;
            if (p.at != p.handed) return giveWaiting();
            kept = p;
            return false;
        };
        // Back to where the last call stopped: the labels below are the places a call can
        // stop at, and a string's turn runs straight through them when it does not stop.
        switch (stage) {
        case Stage::kEnded: return false;
        case Stage::kStart:
            u.resetTables();
            p.oldCode = int32_t(bits.read(u.codeSize));
            if (bits.exhausted) return end(DecodeResult::kDone);
            p.finalChar = uint8_t(p.oldCode);
            history[p.at] = p.finalChar;
            p.previousOnRecord = p.oldCode < kEscapeCode;
            if (isCancelled(stream)) return end(DecodeResult::kStopped);
            p.at = 1;
            break;
        case Stage::kRoom: goto room;
        case Stage::kMoveDown: goto moveDown;
        }
        for (;;) {
            if (--p.untilCancelTest == 0) {
                if (isCancelled(stream)) return end(DecodeResult::kStopped);
                p.untilCancelTest = kStringsPerCancelTest;
            }
            {
                int32_t code = int32_t(bits.read(u.codeSize));
                if (bits.exhausted) return end(DecodeResult::kDone);
                while (code == kEscapeCode) {
                    const int32_t subcode = int32_t(bits.read(u.codeSize));
                    if (subcode == 1) {
                        if (u.codeSize >= kLargestCodeSize) {
                            setDetail(stream, "a code size beyond 13 bits");
                            return end(DecodeResult::kBadData);
                        }
                        ++u.codeSize;
                    } else if (subcode == 2) {
                        u.partialClear();
                        p.previousOnRecord = false;
                    }
                    code = int32_t(bits.read(u.codeSize));
                    if (bits.exhausted) return end(DecodeResult::kDone);
                }
                p.incoming = code;
            }
            if (p.at - p.handed >= kHandOnBlock) {
                stage = Stage::kRoom;
                return giveWaiting();
            }
        room:
            if (p.at + kStackSize > kHistorySize) {
                if (p.at != p.handed) {
                    stage = Stage::kMoveDown;
                    return giveWaiting();
                }
            moveDown:
                std::memmove(history, history + p.at - kHistoryKept, kHistoryKept);
                p.historyStart += p.at - kHistoryKept;
                p.at = kHistoryKept;
                p.handed = p.at;
            }
            if (!expand(p, suffix, stack, history)) {
                setDetail(stream, "a code whose string runs through freed codes without end");
                return end(DecodeResult::kBadData);
            }
        }
    }

    // Expands the code read into the history and adds the new code; false when its chain is
    // broken.
    [[gnu::always_inline]] inline bool expand(Place &p, uint8_t *const suffix,
                                              uint8_t *const stack, uint8_t *const history) {
        const int32_t incoming = p.incoming;
        int32_t code = incoming;
        uint8_t *const string = history + p.at;
        size_t length;
        bool onRecord;
        const size_t known = incoming >= kFirstFreeCode ? state.seenLength[incoming] : 0;
        if (known != 0 && state.seenAt[incoming] >= p.historyStart) {
            // From an earlier part of the history, which ends before the string begins; the
            // overrun lands on history not yet written.
            copyBySixteen(string, history + (state.seenAt[incoming] - p.historyStart), known);
            length = known;
            onRecord = true;
        } else {
            // Walk the chain back to a single byte, pushing the string in reverse.
            size_t top = kStackSize;
            bool broken = false;
            bool metFreeCode = false;
            bool undefinedIncoming = false;
            while (code >= kFirstFreeCode) {
                if (top == 0 || code >= kTableLimit) {
                    broken = true;
                    break;
                }
                const uint16_t prefix = state.prefix[code];
                if (prefix == kFreeCode) {
                    // Not defined yet: the old code's string followed by its own first byte.
                    if (top == kStackSize) undefinedIncoming = true;
                    else metFreeCode = true;
                    stack[--top] = p.finalChar;
                    code = p.oldCode;
                    // An old code that is itself free would loop here; the stack bound ends it.
                } else {
                    stack[--top] = suffix[code];
                    code = prefix;
                }
            }
            if (broken || top == 0) return false;
            stack[--top] = suffix[code];
            length = kStackSize - top;
            std::memcpy(string, stack + top, length);
            // The code not yet defined is the one this string defines (when its first byte
            // is the one the previous string began with), or its string is no walk's.
            onRecord = !metFreeCode &&
                       (!undefinedIncoming ||
                        (incoming == u.nextFreeCode && string[0] == p.finalChar));
        }
        p.finalChar = string[0];

        if (u.nextFreeCode < kTableLimit) {
            const int32_t x = u.nextFreeCode;
            state.prefix[x] = uint16_t(p.oldCode);
            suffix[x] = p.finalChar;
            if (p.oldCode >= kFirstFreeCode) ++state.children[p.oldCode];
            ++u.assigned;
            // The previous string and this one's first byte, where they came out.
            const bool recorded = p.previousOnRecord && p.previousLength < kStackSize;
            state.seenAt[x] = p.previousAt;
            state.seenLength[x] = uint16_t(recorded ? p.previousLength + 1 : 0);
            u.takeNextFree();
        }
        const uint64_t stringAt = p.historyStart + p.at;
        if (onRecord && incoming >= kFirstFreeCode) {
            state.seenAt[incoming] = stringAt;
            state.seenLength[incoming] = uint16_t(length);
        }
        p.previousAt = stringAt;
        p.previousLength = length;
        p.previousOnRecord = onRecord;
        p.at += length;
        p.oldCode = incoming;
        return true;
    }
};

}  // namespace

DecodeResult unshrink(const MemberStream &stream, UnshrinkState &state) {
    UnshrinkRun decoder(stream, state);
    return pushAll(stream, decoder);
}

std::unique_ptr<PullDecoder::Machine> pullUnshrink(const MemberStream &stream, UnshrinkState &state) {
    return machineOf<UnshrinkRun>(stream, state);
}

}  // namespace codecs
