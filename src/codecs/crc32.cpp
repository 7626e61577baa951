// CRC-32 of the ZIP format: the reflected IEEE 802.3 polynomial 0xEDB88320. The byte-wise
// table is the standard one (the cipher's key updates use it too); runs of bytes go through
// slicing-by-16, sixteen bytes per step from sixteen derived tables, and long runs on x86-64
// processors with carry-less multiplication fold 64 bytes per step (256 bytes per step where
// AVX-512 multiplies four lanes at once); the processor is asked once, at the first run.
#include "codecs/crc32.h"

#include <array>
#include <cstring>

namespace codecs {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kSlices = 16;

using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr SliceTables makeSliceTables() {
    SliceTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][n] = c;
    }
    for (size_t s = 1; s < kSlices; ++s)
        for (uint32_t n = 0; n < 256; ++n) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
    return t;
}

constexpr SliceTables kSlice = makeSliceTables();

inline uint32_t load32(const uint8_t *p) {
    // Assembled from bytes so the result does not depend on the host's byte order.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}

uint32_t crc32Sliced(uint32_t c, const uint8_t *block, size_t length) {
    while (length >= kSlices) {
        uint32_t a = load32(block) ^ c;
        uint32_t b = load32(block + 4);
        uint32_t d = load32(block + 8);
        uint32_t e = load32(block + 12);
        c = kSlice[15][a & 0xFF] ^ kSlice[14][(a >> 8) & 0xFF] ^ kSlice[13][(a >> 16) & 0xFF] ^
            kSlice[12][a >> 24] ^ kSlice[11][b & 0xFF] ^ kSlice[10][(b >> 8) & 0xFF] ^
            kSlice[9][(b >> 16) & 0xFF] ^ kSlice[8][b >> 24] ^ kSlice[7][d & 0xFF] ^
            kSlice[6][(d >> 8) & 0xFF] ^ kSlice[5][(d >> 16) & 0xFF] ^ kSlice[4][d >> 24] ^
            kSlice[3][e & 0xFF] ^ kSlice[2][(e >> 8) & 0xFF] ^ kSlice[1][(e >> 16) & 0xFF] ^
            kSlice[0][e >> 24];
        block += kSlices;
        length -= kSlices;
    }
    while (length-- != 0) c = kSlice[0][(c ^ *block++) & 0xFF] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PUNZIP_CRC_FOLDING 1

// Folding: the message polynomial keeps its remainder when its leading 128 bits A are
// replaced by A.low * (x^(D+32) mod P) + A.high * (x^(D-32) mod P) added D bits further on
// (constants bit-reflected, as the reflected CRC needs). Four lanes fold by 512 bits, then
// one lane by 128; the last 16 bytes of remainder and the tail go through the tables.
typedef long long Lane __attribute__((vector_size(16)));

__attribute__((target("pclmul,sse2"))) inline Lane foldLane(Lane x, Lane k, Lane next) {
    return __builtin_ia32_pclmulqdq128(x, k, 0x00) ^ __builtin_ia32_pclmulqdq128(x, k, 0x11) ^ next;
}

__attribute__((target("pclmul,sse2"))) inline Lane loadLane(const uint8_t *p) {
    Lane v;
    std::memcpy(&v, p, 16);
    return v;
}

__attribute__((target("pclmul,sse2"))) uint32_t crc32Folded(uint32_t c, const uint8_t *block,
                                                            size_t length) {
    const Lane by512 = {0x154442bd4LL, 0x1c6e41596LL};
    const Lane by128 = {0x1751997d0LL, 0x0ccaa009eLL};
    Lane x0 = loadLane(block) ^ Lane{static_cast<long long>(c), 0};
    Lane x1 = loadLane(block + 16), x2 = loadLane(block + 32), x3 = loadLane(block + 48);
    block += 64;
    length -= 64;
    while (length >= 64) {
        x0 = foldLane(x0, by512, loadLane(block));
        x1 = foldLane(x1, by512, loadLane(block + 16));
        x2 = foldLane(x2, by512, loadLane(block + 32));
        x3 = foldLane(x3, by512, loadLane(block + 48));
        block += 64;
        length -= 64;
    }
    Lane x = foldLane(x0, by128, x1);
    x = foldLane(x, by128, x2);
    x = foldLane(x, by128, x3);
    while (length >= 16) {
        x = foldLane(x, by128, loadLane(block));
        block += 16;
        length -= 16;
    }
    uint8_t rest[16];
    std::memcpy(rest, &x, 16);
    return crc32Sliced(crc32Sliced(0, rest, 16), block, length);
}

// The same folding four 64-byte registers at a time (each four lanes of 128 bits), 256 bytes
// per step, where the processor has AVX-512 and its carry-less multiplication of all lanes at
// once; the four registers then fold into one, and its four lanes into one as above.
typedef long long Wide __attribute__((vector_size(64)));

#define PUNZIP_CRC_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse2")))

PUNZIP_CRC_WIDE_TARGET inline Wide multiplyLanes(Wide x, Wide k, int which) {
#if defined(__clang__)
    return which == 0 ? __builtin_ia32_pclmulqdq512(x, k, 0x00)
                      : __builtin_ia32_pclmulqdq512(x, k, 0x11);
#else
    return which == 0 ? __builtin_ia32_vpclmulqdq_v8di(x, k, 0x00)
                      : __builtin_ia32_vpclmulqdq_v8di(x, k, 0x11);
#endif
}

PUNZIP_CRC_WIDE_TARGET inline Wide foldWide(Wide x, Wide k, Wide next) {
    return multiplyLanes(x, k, 0) ^ multiplyLanes(x, k, 1) ^ next;
}

PUNZIP_CRC_WIDE_TARGET inline Wide loadWide(const uint8_t *p) {
    Wide v;
    std::memcpy(&v, p, 64);
    return v;
}

PUNZIP_CRC_WIDE_TARGET uint32_t crc32FoldedWide(uint32_t c, const uint8_t *block,
                                                size_t length) {
    const Wide by2048 = {0x11542778aLL, 0x1322d1430LL, 0x11542778aLL, 0x1322d1430LL,
                         0x11542778aLL, 0x1322d1430LL, 0x11542778aLL, 0x1322d1430LL};
    const Wide by512 = {0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL,
                        0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL};
    Wide x0 = loadWide(block) ^ Wide{static_cast<long long>(c), 0, 0, 0, 0, 0, 0, 0};
    Wide x1 = loadWide(block + 64), x2 = loadWide(block + 128), x3 = loadWide(block + 192);
    block += 256;
    length -= 256;
    while (length >= 256) {
        x0 = foldWide(x0, by2048, loadWide(block));
        x1 = foldWide(x1, by2048, loadWide(block + 64));
        x2 = foldWide(x2, by2048, loadWide(block + 128));
        x3 = foldWide(x3, by2048, loadWide(block + 192));
        block += 256;
        length -= 256;
    }
    Wide x = foldWide(x0, by512, x1);
    x = foldWide(x, by512, x2);
    x = foldWide(x, by512, x3);
    while (length >= 64) {
        x = foldWide(x, by512, loadWide(block));
        block += 64;
        length -= 64;
    }
    // The four lanes, 64 bytes of message in all, then what is left as the narrow folding
    // takes it.
    uint8_t lanes[64];
    std::memcpy(lanes, &x, 64);
    const Lane by128 = {0x1751997d0LL, 0x0ccaa009eLL};
    Lane y = foldLane(loadLane(lanes), by128, loadLane(lanes + 16));
    y = foldLane(y, by128, loadLane(lanes + 32));
    y = foldLane(y, by128, loadLane(lanes + 48));
    while (length >= 16) {
        y = foldLane(y, by128, loadLane(block));
        block += 16;
        length -= 16;
    }
    uint8_t rest[16];
    std::memcpy(rest, &y, 16);
    return crc32Sliced(crc32Sliced(0, rest, 16), block, length);
}

bool haveCarrylessMultiply() {
    static const bool have = __builtin_cpu_supports("pclmul");
    return have;
}

bool haveWideCarrylessMultiply() {
    static const bool have = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("vpclmulqdq") &&
                             __builtin_cpu_supports("pclmul");
    return have;
}
#endif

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

uint32_t crc32Run(uint32_t crcRegister, const uint8_t *block, size_t length) {
#ifdef PUNZIP_CRC_FOLDING
    if (length >= 1024 && haveWideCarrylessMultiply())
        return crc32FoldedWide(crcRegister, block, length);
    if (length >= 256 && haveCarrylessMultiply()) return crc32Folded(crcRegister, block, length);
#endif
    return crc32Sliced(crcRegister, block, length);
}

bool crc32KernelAvailable(Crc32Kernel kernel) {
    switch (kernel) {
    case Crc32Kernel::kTables: return true;
#ifdef PUNZIP_CRC_FOLDING
    case Crc32Kernel::kFolding: return haveCarrylessMultiply();
    case Crc32Kernel::kWideFolding: return haveWideCarrylessMultiply();
#else
    case Crc32Kernel::kFolding:
    case Crc32Kernel::kWideFolding: return false;
#endif
    }
    return false;
}

uint32_t crc32RunWith(Crc32Kernel kernel, uint32_t crcRegister, const uint8_t *block,
                      size_t length) {
#ifdef PUNZIP_CRC_FOLDING
    // The folding kernels need their first registers' worth: 64 and 256 bytes.
    if (kernel == Crc32Kernel::kWideFolding && length >= 256 && haveWideCarrylessMultiply())
        return crc32FoldedWide(crcRegister, block, length);
    if (kernel == Crc32Kernel::kFolding && length >= 64 && haveCarrylessMultiply())
        return crc32Folded(crcRegister, block, length);
#else
    (void)kernel;
#endif
    return crc32Sliced(crcRegister, block, length);
}

}  // namespace codecs
