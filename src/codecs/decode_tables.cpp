// Builds canonical prefix-code tables level by level: a root table of the requested width,
// and sub-tables no wider than the codes that fall into them need. Free bit patterns of an
// incomplete code are filled with invalid entries, so a lookup never leaves the tables.
#include "codecs/decode_tables.h"

#include <new>

namespace codecs {

thread_local DecodeTableCounters decodeTableCounters;

namespace {

constexpr int kMaxLevels = static_cast<int>(kMaxCodeLength) + 1;

// One table with its leading slot; null when the allocation failed.
DecodeEntry *allocateTable(uint32_t entries) {
    if (tableAllocationFails()) return nullptr;
    DecodeEntry *block = new (std::nothrow) DecodeEntry[entries + 1];
    if (block == nullptr) return nullptr;
    for (uint32_t k = 0; k <= entries; ++k) {
        block[k].tag = kTagInvalid;
        block[k].width = 0;
        block[k].child = nullptr;
    }
    ++decodeTableCounters.liveTables;
    return block + 1;
}

}  // namespace

void freeDecodeTables(DecodeEntry *set) {
    DecodeEntry *table = set;
    while (table != nullptr) {
        DecodeEntry *block = table - 1;
        DecodeEntry *next = block->child;
        delete[] block;
        --decodeTableCounters.liveTables;
        table = next;
    }
}

TableBuild buildDecodeTables(const uint32_t *lengths, uint32_t count, uint32_t simpleCount,
                             const uint16_t *baseValues, const uint16_t *extraBits,
                             DecodeEntry *&set, int32_t &rootWidth) {
    set = nullptr;
    if (count > kMaxCodeCount) count = kMaxCodeCount;

    // 1. Codes per length.
    uint32_t perLength[kMaxCodeLength + 1] = {};
    for (uint32_t v = 0; v < count; ++v) {
        uint32_t len = lengths[v];
        // Never from our callers; refused rather than overrun.
        if (len > kMaxCodeLength) return kCodeOversubscribed;
        ++perLength[len];
    }

    // 2. No codes at all.
    if (perLength[0] == count) {
        rootWidth = 0;
        return kCodeComplete;
    }

    // 3. Root width within the shortest and longest lengths.
    uint32_t shortest = 1;
    while (perLength[shortest] == 0) ++shortest;
    uint32_t longest = kMaxCodeLength;
    while (perLength[longest] == 0) --longest;
    int32_t l = rootWidth;
    if (l < static_cast<int32_t>(shortest)) l = static_cast<int32_t>(shortest);
    if (l > static_cast<int32_t>(longest)) l = static_cast<int32_t>(longest);
    rootWidth = l;

    // 4. Over-subscription; the free patterns at the longest length become dummy codes.
    int64_t free = int64_t(1) << shortest;
    for (uint32_t len = shortest; len < longest; ++len) {
        free -= perLength[len];
        if (free < 0) return kCodeOversubscribed;
        free <<= 1;
    }
    free -= perLength[longest];
    if (free < 0) return kCodeOversubscribed;
    const uint32_t dummies = static_cast<uint32_t>(free);
    uint32_t codesOfLength[kMaxCodeLength + 1];
    for (uint32_t len = 0; len <= kMaxCodeLength; ++len) codesOfLength[len] = perLength[len];
    codesOfLength[longest] += dummies;

    // 5. Symbols by length, then by symbol.
    uint32_t offsets[kMaxCodeLength + 2] = {};
    for (uint32_t len = 1; len <= kMaxCodeLength; ++len)
        offsets[len + 1] = offsets[len] + perLength[len];
    uint16_t sorted[kMaxCodeCount];
    for (uint32_t v = 0; v < count; ++v)
        if (lengths[v] != 0) sorted[offsets[lengths[v]]++] = static_cast<uint16_t>(v);
    const uint32_t realCodes = count - perLength[0];

    // 6. Walk the codes, opening tables as the codes grow longer than the levels so far.
    DecodeEntry *tables[kMaxLevels] = {};
    uint32_t openingValue[kMaxLevels] = {};
    DecodeEntry *lastAllocated = nullptr;
    int level = -1;
    int32_t w = -l;           // code bits consumed by the tables above the current one
    uint32_t tableSizes[kMaxLevels] = {};
    uint32_t code = 0;        // the current code, bits reversed
    uint32_t next = 0;        // position in `sorted`

    for (uint32_t k = shortest; k <= longest; ++k) {
        uint32_t left = codesOfLength[k];
        while (left != 0) {
            while (static_cast<int32_t>(k) > w + l) {
                // 7. Open a table one level further down.
                ++level;
                w += l;
                uint32_t limit = static_cast<uint32_t>(l);
                if (longest - static_cast<uint32_t>(w) < limit)
                    limit = longest - static_cast<uint32_t>(w);
                uint32_t j = k - static_cast<uint32_t>(w);
                if (j > limit) j = limit;
                if (j < limit && (uint32_t(1) << j) > left) {
                    uint32_t spare = (uint32_t(1) << j) - left;
                    while (++j < limit) {
                        spare <<= 1;
                        uint32_t there = codesOfLength[static_cast<uint32_t>(w) + j];
                        if (spare <= there) break;
                        spare -= there;
                    }
                }
                tableSizes[level] = uint32_t(1) << j;
                DecodeEntry *table = allocateTable(tableSizes[level]);
                if (table == nullptr) {
                    freeDecodeTables(set);
                    set = nullptr;
                    return kTablesNoMemory;
                }
                if (lastAllocated == nullptr)
                    set = table;
                else
                    (lastAllocated - 1)->child = table;
                lastAllocated = table;
                tables[level] = table;
                if (level > 0) {
                    openingValue[level] = code & ((uint32_t(1) << w) - 1);
                    DecodeEntry &link = tables[level - 1][code >> (w - l)];
                    link.tag = static_cast<uint8_t>(kTagLinkBase + j);
                    link.width = static_cast<uint8_t>(l);
                    link.child = table;
                }
            }

            DecodeEntry entry;
            entry.width = static_cast<uint8_t>(k - static_cast<uint32_t>(w));
            entry.child = nullptr;
            if (next >= realCodes) {
                entry.tag = kTagInvalid;
                entry.value = 0;
            } else {
                uint32_t symbol = sorted[next];
                if (symbol < simpleCount) {
                    entry.tag = symbol < 256 ? kTagSymbol : kTagEndOfBlock;
                    entry.value = static_cast<uint16_t>(symbol);
                } else {
                    entry.tag = static_cast<uint8_t>(extraBits[symbol - simpleCount] & 0xFF);
                    entry.value = baseValues[symbol - simpleCount];
                }
            }
            ++next;
            DecodeEntry *table = tables[level];
            for (uint32_t at = code >> w; at < tableSizes[level]; at += uint32_t(1) << (k - w))
                table[at] = entry;

            // The next code of this length, in reversed bit order.
            uint32_t bit = uint32_t(1) << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code |= bit;

            // Back up while the code has left the current table's prefix.
            while (level > 0 && (code & ((uint32_t(1) << w) - 1)) != openingValue[level]) {
                --level;
                w -= l;
            }
            --left;
        }
    }

    // 8. Incomplete unless a single 1-bit code.
    return (dummies != 0 && longest != 1) ? kCodeIncomplete : kCodeComplete;
}

}  // namespace codecs
