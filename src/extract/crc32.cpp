// CRC-32 of the ZIP format: the reflected IEEE 802.3 polynomial 0xEDB88320. The byte-wise
// table is the standard one (the cipher's key updates use it too); runs of bytes go through
// slicing-by-16, sixteen bytes per step from sixteen derived tables.
#include "extract/crc32.h"

#include <array>
#include <cstring>

#include "extract/pipeline.h"

namespace extract {

namespace {

// Folds bytes into a CRC register, with lookup tables computed at compile time so that nothing has
// to be set up before the first call. crc32Run keeps no state: it takes a register and returns the
// advanced one, while crc32Update applies it to the register held in the shared pipeline. Both
// work on the raw register, so the starting value and the final inversion are the caller's part. A
// run may be cut into blocks anywhere, as long as the blocks come in order.
constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kSlices = 16;

using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr SliceTables makeSliceTables() {
    SliceTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // One shift per bit, lowest bit first. For n = 128 seven shifts leave 1 and the eighth
        // gives kPolynomial itself, so t[0][128] is 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][n] = c;
    }
    // t[s][n] is the effect of byte n followed by s zero bytes. Each table is made from the one
    // before, so s must rise from 1.
    for (size_t s = 1; s < kSlices; ++s)
        for (uint32_t n = 0; n < 256; ++n) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
    return t;
}

constexpr SliceTables kSlice = makeSliceTables();

// The first byte lands in the low bits, where the reflected CRC takes it: 01 02 03 04 gives
// 0x04030201. No alignment is needed.
inline uint32_t load32(const uint8_t *p) {
    // Assembled from bytes so the result does not depend on the host's byte order.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}

}  // namespace

// The standard table; the same values as slice 0.
const uint32_t crc32Table[256] = {
#define PUNZIP_CRC_ROW(i) kSlice[0][i], kSlice[0][i + 1], kSlice[0][i + 2], kSlice[0][i + 3]
    PUNZIP_CRC_ROW(0),   PUNZIP_CRC_ROW(4),   PUNZIP_CRC_ROW(8),   PUNZIP_CRC_ROW(12),
    PUNZIP_CRC_ROW(16),  PUNZIP_CRC_ROW(20),  PUNZIP_CRC_ROW(24),  PUNZIP_CRC_ROW(28),
    PUNZIP_CRC_ROW(32),  PUNZIP_CRC_ROW(36),  PUNZIP_CRC_ROW(40),  PUNZIP_CRC_ROW(44),
    PUNZIP_CRC_ROW(48),  PUNZIP_CRC_ROW(52),  PUNZIP_CRC_ROW(56),  PUNZIP_CRC_ROW(60),
    PUNZIP_CRC_ROW(64),  PUNZIP_CRC_ROW(68),  PUNZIP_CRC_ROW(72),  PUNZIP_CRC_ROW(76),
    PUNZIP_CRC_ROW(80),  PUNZIP_CRC_ROW(84),  PUNZIP_CRC_ROW(88),  PUNZIP_CRC_ROW(92),
    PUNZIP_CRC_ROW(96),  PUNZIP_CRC_ROW(100), PUNZIP_CRC_ROW(104), PUNZIP_CRC_ROW(108),
    PUNZIP_CRC_ROW(112), PUNZIP_CRC_ROW(116), PUNZIP_CRC_ROW(120), PUNZIP_CRC_ROW(124),
    PUNZIP_CRC_ROW(128), PUNZIP_CRC_ROW(132), PUNZIP_CRC_ROW(136), PUNZIP_CRC_ROW(140),
    PUNZIP_CRC_ROW(144), PUNZIP_CRC_ROW(148), PUNZIP_CRC_ROW(152), PUNZIP_CRC_ROW(156),
    PUNZIP_CRC_ROW(160), PUNZIP_CRC_ROW(164), PUNZIP_CRC_ROW(168), PUNZIP_CRC_ROW(172),
    PUNZIP_CRC_ROW(176), PUNZIP_CRC_ROW(180), PUNZIP_CRC_ROW(184), PUNZIP_CRC_ROW(188),
    PUNZIP_CRC_ROW(192), PUNZIP_CRC_ROW(196), PUNZIP_CRC_ROW(200), PUNZIP_CRC_ROW(204),
    PUNZIP_CRC_ROW(208), PUNZIP_CRC_ROW(212), PUNZIP_CRC_ROW(216), PUNZIP_CRC_ROW(220),
    PUNZIP_CRC_ROW(224), PUNZIP_CRC_ROW(228), PUNZIP_CRC_ROW(232), PUNZIP_CRC_ROW(236),
    PUNZIP_CRC_ROW(240), PUNZIP_CRC_ROW(244), PUNZIP_CRC_ROW(248), PUNZIP_CRC_ROW(252),
#undef PUNZIP_CRC_ROW
};

// With length 0 the register comes back unchanged and `block` is not read.
uint32_t crc32Run(uint32_t crcRegister, const uint8_t *block, size_t length) {
    uint32_t c = crcRegister;
    while (length >= kSlices) {
        // Only the first four bytes meet the old register: it is 32 bits wide and is used up by
        // them.
        uint32_t a = load32(block) ^ c;
        uint32_t b = load32(block + 4);
        uint32_t d = load32(block + 8);
        uint32_t e = load32(block + 12);
        // The slice number is how many bytes of the sixteen still follow: 15 for the first, 0 for
        // the last. These terms are written out for kSlices = 16 and must change with it.
        c = kSlice[15][a & 0xFF] ^ kSlice[14][(a >> 8) & 0xFF] ^ kSlice[13][(a >> 16) & 0xFF] ^
            kSlice[12][a >> 24] ^ kSlice[11][b & 0xFF] ^ kSlice[10][(b >> 8) & 0xFF] ^
            kSlice[9][(b >> 16) & 0xFF] ^ kSlice[8][b >> 24] ^ kSlice[7][d & 0xFF] ^
            kSlice[6][(d >> 8) & 0xFF] ^ kSlice[5][(d >> 16) & 0xFF] ^ kSlice[4][d >> 24] ^
            kSlice[3][e & 0xFF] ^ kSlice[2][(e >> 8) & 0xFF] ^ kSlice[1][(e >> 16) & 0xFF] ^
            kSlice[0][e >> 24];
        // A 35-byte block takes two of these steps and leaves 3 bytes for the loop below.
        block += kSlices;
        length -= kSlices;
    }
    while (length-- != 0) c = kSlice[0][(c ^ *block++) & 0xFF] ^ (c >> 8);
    return c;
}

void crc32Update(const uint8_t *block, size_t length) {
    pipeline.crcRegister = crc32Run(pipeline.crcRegister, block, length);
}

}  // namespace extract
