// Multi-level lookup tables for canonical prefix codes (inflate's and explode's codes).
// A table is indexed by the next input bits, least significant first, so the first bit of
// a code is the lowest bit of the index.
#pragma once

#include <cstdint>

namespace codecs {

inline constexpr uint8_t kTagEndOfBlock = 15;  // value is the symbol (256 and up)
inline constexpr uint8_t kTagSymbol = 16;      // value is the symbol (below 256)
inline constexpr uint8_t kTagLinkBase = 16;    // 17 to 32: a link, tag - 16 index bits
inline constexpr uint8_t kTagInvalid = 99;     // no code has this bit pattern
inline constexpr uint32_t kMaxCodeLength = 16;
inline constexpr uint32_t kMaxCodeCount = 288;

// What building a set of tables gives.
enum TableBuild : int32_t {
    kCodeComplete = 0,        // also every length 0, or a single 1-bit code
    kCodeIncomplete = 1,      // the set is built and its free patterns are invalid
    kCodeOversubscribed = 2,  // more codes than the lengths leave room for; nothing allocated
    kTablesNoMemory = 3,      // an allocation failed; nothing is left allocated
};

// One slot of a table. tag 0 to 14: a base value with `tag` extra bits; 15 end of block;
// 16 a plain symbol; 17 to 32 a link to `child`; 99 invalid. `width` is the number of input
// bits the entry accounts for, counted from the first bit its table indexes (the root width
// for a link).
struct DecodeEntry {
    uint8_t tag;
    uint8_t width;
    union {
        uint16_t value;
        DecodeEntry *child;
    };
};

// Builds the tables for `count` code lengths (0 no code, 1 to 16) in symbol order. Symbols
// below `simpleCount` are plain (tag 16 below 256, else 15); a symbol v from `simpleCount`
// on takes its tag from extraBits[v - simpleCount] and its value from
// baseValues[v - simpleCount] (both may be null when every symbol is plain). `rootWidth` is
// the width asked for on entry and the width used on return; `set` receives the root table
// (null when every length is 0).
TableBuild buildDecodeTables(const uint32_t *lengths, uint32_t count, uint32_t simpleCount,
                             const uint16_t *baseValues, const uint16_t *extraBits,
                             DecodeEntry *&set, int32_t &rootWidth);

// Releases every table of a set; a null set does nothing.
void freeDecodeTables(DecodeEntry *set);

// For tests: tables now allocated. Kept per thread, so that decoders on other threads never
// touch the count of this one.
struct DecodeTableCounters {
    int64_t liveTables = 0;
};
extern thread_local DecodeTableCounters decodeTableCounters;

// The seam through which tests make a table allocation fail as if the heap were exhausted:
// whether the table about to be allocated is to fail. The library's own definition
// (table_faults.cpp) never fails; the test programs link their own
// (tests/support/fault_injection.cpp).
bool tableAllocationFails();

}  // namespace codecs
