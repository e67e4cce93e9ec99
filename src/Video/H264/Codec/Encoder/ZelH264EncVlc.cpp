#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"

#include <cstddef>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "Os/ZelAssert.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncVlc";

using namespace zel::h264;

// The writer's packed entries: {code length << 8 | code value}.
template <std::size_t R, std::size_t C>
constexpr std::array<std::array<std::uint16_t, C>, R> Pack(const std::array<std::array<VlcCode, C>, R> &t)
{
    std::array<std::array<std::uint16_t, C>, R> p{};
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t c = 0; c < C; ++c) p[r][c] = static_cast<std::uint16_t>(t[r][c].length << 8 | t[r][c].value);
    return p;
}

constexpr std::array<std::array<std::array<std::uint16_t, 4>, 17>, 5> PackCoeffToken()
{
    std::array<std::array<std::array<std::uint16_t, 4>, 17>, 5> p{};
    for (int c = 0; c < 5; ++c) p[c] = Pack(kCoeffToken[c]);
    return p;
}

constexpr auto kCoeffTokenPacked = PackCoeffToken();
constexpr auto kTotalZeros4x4Packed = Pack(kTotalZeros4x4);
constexpr auto kTotalZerosDc420Packed = Pack(kTotalZerosChromaDc420);
constexpr auto kTotalZerosDc422Packed = Pack(kTotalZerosChromaDc422);
constexpr auto kRunBeforePacked = Pack(kRunBefore);

// Offsets of the scan positions in a 4x4 block of stride 4, the common case.
constexpr std::array<std::uint8_t, 16> MakeOffsets4x4()
{
    std::array<std::uint8_t, 16> o{};
    for (int p = 0; p < 16; ++p) o[p] = static_cast<std::uint8_t>(kScan4x4[p].x + 4 * kScan4x4[p].y);
    return o;
}
constexpr auto kOffsets4x4 = MakeOffsets4x4();

// The same at stride 8 (a 4x4 part of an 8x8 level array), and scan positions as they are.
constexpr std::array<std::uint8_t, 16> MakeOffsets4x4Stride8()
{
    std::array<std::uint8_t, 16> o{};
    for (int p = 0; p < 16; ++p) o[p] = static_cast<std::uint8_t>(kScan4x4[p].x + 8 * kScan4x4[p].y);
    return o;
}
constexpr auto kOffsets4x4Stride8 = MakeOffsets4x4Stride8();
constexpr std::array<std::uint8_t, 16> MakeIdentity()
{
    std::array<std::uint8_t, 16> o{};
    for (int p = 0; p < 16; ++p) o[p] = static_cast<std::uint8_t>(p);
    return o;
}
constexpr auto kIdentity = MakeIdentity();

// Set bits of a 16-bit mask (the baseline processor has no population count instruction): a
// byte at a time from a table.
constexpr std::array<std::uint8_t, 256> MakeBitCounts()
{
    std::array<std::uint8_t, 256> t{};
    for (int m = 0; m < 256; ++m) t[m] = static_cast<std::uint8_t>((m & 1) + t[m >> 1]);
    return t;
}
constexpr auto kBitCounts = MakeBitCounts();
inline ZelUint PopCount16(std::uint32_t m)
{
    return ZelUint(kBitCounts[m & 0xFFu]) + kBitCounts[(m >> 8) & 0xFFu];
}

// Scan-order bits from raster-order bits of a 4x4 block, a byte (two rows) at a time: entry
// [h][m] has bit p set for each scan position p whose raster position 8h + i has bit i of m.
constexpr std::array<std::array<std::uint16_t, 256>, 2> MakeRasterToScan()
{
    std::array<std::array<std::uint16_t, 256>, 2> t{};
    for (int h = 0; h < 2; ++h)
        for (int m = 0; m < 256; ++m) {
            std::uint16_t bits = 0;
            for (int p = 0; p < 16; ++p) {
                const int raster = kScan4x4[p].x + 4 * kScan4x4[p].y - 8 * h;
                if (raster >= 0 && raster < 8 && (m >> raster & 1)) bits = std::uint16_t(bits | 1u << p);
            }
            t[h][m] = bits;
        }
    return t;
}
constexpr auto kRasterToScan = MakeRasterToScan();

// The non-zero scan positions of a 4x4 block (rows at `stride`) as bits.
inline std::uint32_t NonZeroScanMask4x4(const ZelInt16 *coefs, ZelUint stride)
{
#if defined(__x86_64__)
    const auto row = [coefs, stride](ZelUint r) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(coefs + std::ptrdiff_t(r * stride)));
    };
    // Saturating to bytes keeps zero exactly at zero.
    const __m128i bytes = _mm_packs_epi16(_mm_unpacklo_epi64(row(0), row(1)), _mm_unpacklo_epi64(row(2), row(3)));
    const std::uint32_t raster = ~std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & 0xFFFFu;
#else
    std::uint32_t raster = 0;
    for (ZelUint r = 0; r < 4; ++r)
        for (ZelUint c = 0; c < 4; ++c) raster |= std::uint32_t(coefs[r * stride + c] != 0) << (4 * r + c);
#endif
    return std::uint32_t(kRasterToScan[0][raster & 0xFFu]) | kRasterToScan[1][raster >> 8];
}

// The non-zero levels of a 2x2 block (four levels in a row) as bits.
inline std::uint32_t NonZeroMask2x2(const ZelInt16 *coefs)
{
#if defined(__x86_64__)
    const __m128i bytes = _mm_packs_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(coefs)), _mm_setzero_si128());
    return ~std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & 0xFu;
#else
    std::uint32_t m = 0;
    for (ZelUint p = 0; p < 4; ++p) m |= std::uint32_t(coefs[p] != 0) << p;
    return m;
#endif
}

void Check(bool cond, const char *text, const char *function) { ZEL_ASSERT_TEXT(cond, text, function, kFile); }

// The coded pair of a narrowed scan range (the true pair when it already is admissible and
// nothing before it is inadmissible).
void Remap(ZelUint remapNc, ZelUint tcBound, ZelUint t1Bound, ZelUint *tc, ZelUint *t1)
{
    const unsigned o = RemapOrderIndex(remapNc);
    const ZelUint k = *tc == 0 ? 0 : kRemapOrders.rank[o][*tc][*t1];
    ZelUint l = 0;
    for (ZelUint i = 0; i < k; ++i) {
        const std::uint8_t p = kRemapOrders.pairs[o][i];
        if (ZelUint(PairTotalCoeff(p)) < tcBound && ZelUint(PairTrailingOnes(p)) < t1Bound) ++l;
    }
    if (l == 0) {
        *tc = 0;
        *t1 = 0;
    } else {
        const std::uint8_t p = kRemapOrders.pairs[o][l - 1];
        *tc = ZelUint(PairTotalCoeff(p));
        *t1 = ZelUint(PairTrailingOnes(p));
    }
}

// One level with its prefix and suffix, each short code put as one; suffixLength is updated.
ZelUint PutLevel(CavlcBitSink &sink, ZelInt level, ZelInt levelCode, ZelUint *suffixLength)
{
    ZelUint bits = 0;
    ZelUint sl = *suffixLength;
    ZelInt escape = -1; // S of the escape, when one is needed
    // Most levels take a prefix below 14 (without a suffix) or 15 and the suffix: one test, and
    // the form without a suffix is the one with sl = 0 (a single 1 after levelCode zeros).
    if (levelCode < (sl == 0 ? 14 : 15 << sl)) {
        const ZelUint prefix = ZelUint(levelCode) >> sl;
        bits = prefix + 1 + sl;
        sink.Put(1u << sl | (ZelUint(levelCode) & ((1u << sl) - 1u)), bits);
    } else if (sl == 0) {
        if (levelCode < 30) {
            bits = 19;
            sink.Put(1u << 4 | ZelUint(levelCode - 14), bits);
        } else if (levelCode < 4126) {
            bits = 28;
            sink.Put(1u << 12 | ZelUint(levelCode - 30), bits);
        } else {
            escape = levelCode - 30;
        }
    } else {
        const ZelInt s = levelCode - (15 << sl);
        if (s < 4096) {
            bits = 28;
            sink.Put(1u << 12 | ZelUint(s), bits);
        } else {
            escape = s;
        }
    }
    if (escape >= 0) {
        ZelUint p = 16;
        while ((1 << (p - 2)) <= escape + 4096) ++p;
        sink.Put(1, p + 1);
        sink.Put(ZelUint(escape + 4096 - (1 << (p - 3))), p - 3);
        bits = p + 1 + (p - 3);
    }
    if (sl == 0) sl = 1;
    const ZelInt magnitude = level < 0 ? -level : level;
    sl += ZelUint(magnitude > (3 << (sl - 1))) & ZelUint(sl < 6);
    *suffixLength = sl;
    return bits;
}

inline ZelUint PutPacked(CavlcBitSink &sink, std::uint16_t entry)
{
    const ZelUint length = entry >> 8;
    sink.Put(entry & 0xFFu, length);
    return length;
}

} // namespace

extern "C" {

ZelUint8 ZelPutTe8(ZelBitstream *bs, ZelUint8 val, ZelUint8 range)
{
    if (range == 1) {
        ZEL_ASSERT_TEXT(val <= 1, "val <= 1", "ZelPutTe8", kFile);
        ZelPutBits(bs, val ^ 1u, 1);
        return 1;
    }
    return ZelPutUe8(bs, val);
}

ZelUint8 ZelPutSe32(ZelBitstream *bs, ZelInt32 val)
{
    if (val == 0) {
        ZelPutBits(bs, 1, 1);
        return 1;
    }
    const ZelInt64 v = val;
    return ZelPutUe32(bs, ZelUint(v > 0 ? 2 * v - 1 : -2 * v));
}

ZelUint ZelPutRbspTrailingBits(ZelBitstream *bs)
{
    const ZelUint bits = 8 - bs->lastByteBit;
    ZelPutBits(bs, 1u << (bits - 1), bits);
    return bits;
}

ZelUint ZelPutTotalCoeffandTrailingOnes(ZelBitstream *bs, ZelUint idxNc, ZelUint totCoefsTemp, ZelUint trailingOnes)
{
    ZEL_ASSERT_TEXT(idxNc < 5 && totCoefsTemp < 17 && trailingOnes < 4, "idxNc < 5 && totCoefsTemp < 17 && trailingOnes < 4",
                    "ZelPutTotalCoeffandTrailingOnes", kFile);
    const std::uint16_t entry = kCoeffTokenPacked[idxNc][totCoefsTemp][trailingOnes];
    ZelPutBits(bs, entry & 0xFFu, ZelUint(entry >> 8));
    return ZelUint(entry >> 8);
}

ZelUint ZelPutResidualBlockCavlc(ZelBitstream *bs, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                                 ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                                 ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8)
{
    CavlcBitSink sink(bs);
    const ZelUint bits = PutResidualBlockCavlc(sink, coefs, stride, startIdx, endIdx, maxNumCoeff, idxNc, remapNc,
                                               remapTcBound, remapT1Bound, totalCoeff, is8x8 != 0, part8x8);
    sink.Flush();
    return bits;
}

} // namespace zel::h264

namespace zel::h264 {

void PutTe(CavlcBitSink &sink, ZelUint8 val, ZelUint8 range)
{
    if (range == 1) {
        ZEL_ASSERT_TEXT(val <= 1, "val <= 1", "ZelPutTe8", kFile);
        sink.Put(val ^ 1u, 1);
    } else {
        sink.PutUe(val);
    }
}

ZelUint PutResidualBlockCavlc(CavlcBitSink &sink, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                              ZelUint endIdx, ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc,
                              ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *totalCoeff, bool is8x8,
                              ZelUint part8x8)
{
    const char *fn = "ZelPutResidualBlockCavlc";
    Check(endIdx < 16, "idxLast < 16", fn);
    Check(maxNumCoeff == 4 || maxNumCoeff == 16, "maxNumCoefs == 4 || maxNumCoefs == 16", fn);

    // The range's non-zero scan positions as bits, and where each position's level lies: in
    // the block itself for the 4x4 strides, or gathered in scan order for the other shapes.
    std::uint32_t mask = 0;
    const ZelInt16 *base = coefs;
    const std::uint8_t *offsets = kIdentity.data();
    ZelInt16 gathered[16];
    const std::uint32_t range = startIdx <= endIdx ? (2u << endIdx) - (1u << startIdx) : 0u;
    if (!is8x8 && maxNumCoeff == 16 && (stride == 4 || stride == 8)) {
        mask = NonZeroScanMask4x4(coefs, stride) & range;
        offsets = stride == 4 ? kOffsets4x4.data() : kOffsets4x4Stride8.data();
    } else if (!is8x8 && maxNumCoeff == 4 && stride == 2 && endIdx < 4) {
        // A 2x2 block in scan order already: its four levels in a row.
        mask = NonZeroMask2x2(coefs) & range;
    } else {
        for (ZelUint p = startIdx; p <= endIdx; ++p) {
            const ScanPos s = is8x8 ? kScan8x8[(4 * p + part8x8) & 63] : maxNumCoeff == 4 ? kScan2x2[p & 3] : kScan4x4[p & 15];
            gathered[p] = coefs[s.x + stride * s.y];
            mask |= std::uint32_t(gathered[p] != 0) << p;
        }
        base = gathered;
    }
    const auto top = [](std::uint32_t m) { return 31u - ZelUint(__builtin_clz(m)); };
    const auto level = [base, offsets](ZelUint p) { return ZelInt(base[offsets[p]]); };
    Check(idxNc < 5, "idxNc < 5", fn);

    // No level: the coeff_token of TotalCoeff 0 alone, which a narrowed range codes as it is
    // (the pair of rank 0).
    if (mask == 0) {
        *totalCoeff = 0;
        return PutPacked(sink, kCoeffTokenPacked[idxNc][0][0]);
    }

    // From the top position down: up to three levels of +-1 are the trailing ones (their signs
    // in `signs`, the first one's highest); the positions left in `rest` are the other levels.
    const ZelUint totCoefsTemp = PopCount16(mask);
    ZelUint trailingOnes = 0, signs = 0;
    std::uint32_t rest = mask;
    while (rest != 0 && trailingOnes < 3) {
        const ZelUint p = top(rest);
        const ZelInt c = level(p);
        if (c != 1 && c != -1) break;
        signs = signs << 1 | (c < 0 ? 1u : 0u);
        ++trailingOnes;
        rest &= ~(1u << p);
    }
    // The zeros below the top coefficient.
    const ZelUint totZeros = mask != 0 ? top(mask) - startIdx + 1 - totCoefsTemp : 0;
    const ZelUint maxCoeff = endIdx - startIdx + 1;
    Check(totCoefsTemp < 17 && trailingOnes < 4, "totCoefsTemp < 17 && trailingOnes < 4", fn);
    Check(totCoefsTemp >= trailingOnes, "totCoefsTemp >= trailingOnes", fn);
    Check(totCoefsTemp <= maxCoeff, "totCoefsTemp <= maxCoeff", fn);

    ZelUint codedTc = totCoefsTemp, codedT1 = trailingOnes;
    if (remapNc != 0 || remapTcBound != 0 || remapT1Bound != 0) Remap(remapNc, remapTcBound, remapT1Bound, &codedTc, &codedT1);
    // The coeff_token with the trailing ones' signs after it, as one code.
    const std::uint16_t token = kCoeffTokenPacked[idxNc][codedTc][codedT1];
    *totalCoeff = static_cast<ZelUint8>(totCoefsTemp);
    ZelUint bits = ZelUint(token >> 8) + trailingOnes;
    sink.Put(ZelUint(token & 0xFFu) << trailingOnes | signs, bits);
    ZelUint suffixLength = totCoefsTemp > 10 && trailingOnes < 3 ? 1 : 0;
    // The first level after fewer than three trailing ones cannot be +-1: its code is 2 less.
    for (ZelInt less = trailingOnes < 3 ? 2 : 0; rest != 0; less = 0) {
        const ZelUint p = top(rest);
        rest &= ~(1u << p);
        const ZelInt c = level(p);
        bits += PutLevel(sink, c, (c > 0 ? 2 * c - 2 : -2 * c - 1) - less, &suffixLength);
    }

    if (totCoefsTemp < maxCoeff) {
        if (maxCoeff >= 15) {
            Check(totZeros < 16, "totZeros < 16", fn);
            bits += PutPacked(sink, kTotalZeros4x4Packed[totCoefsTemp - 1][totZeros]);
        } else {
            const ZelUint tzVlcIndex = maxCoeff >= 9 ? totCoefsTemp + 16 - maxCoeff
                                       : maxCoeff >= 5 ? totCoefsTemp + 8 - maxCoeff
                                                       : totCoefsTemp + 4 - maxCoeff;
            if (tzVlcIndex >= 8) {
                Check(tzVlcIndex < 16 && totZeros < 9, "tzVlcIndex < 16 && totZeros < 9", fn);
            } else {
                Check(totZeros < 16, "totZeros < 16", fn);
            }
            const std::uint16_t e = maxCoeff >= 9 ? kTotalZeros4x4Packed[tzVlcIndex - 1][totZeros]
                                    : maxCoeff >= 5 ? kTotalZerosDc422Packed[tzVlcIndex - 1][totZeros & 7]
                                                    : kTotalZerosDc420Packed[tzVlcIndex - 1][totZeros & 3];
            bits += PutPacked(sink, e);
        }
    }

    // Each coefficient but the lowest: the zeros between it and the next one down, while zeros
    // are left.
    ZelUint zerosLeft = totZeros;
    std::uint32_t below = mask;
    for (ZelUint p = top(below); zerosLeft > 0;) {
        below &= ~(1u << p);
        if (below == 0) break;
        const ZelUint next = top(below);
        const ZelUint run = p - next - 1;
        // Table row zerosLeft - 1, the last row for every zerosLeft above 6; a run never exceeds
        // the zeros left (run < 7 where they are at most 6, run < 15 otherwise).
        Check(run <= zerosLeft, "run <= zerosLeft", fn);
        bits += PutPacked(sink, kRunBeforePacked[(zerosLeft < 7 ? zerosLeft : 7) - 1][run]);
        zerosLeft -= run;
        p = next;
    }
    return bits;
}

} // namespace zel::h264
