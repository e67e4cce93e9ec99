/*
 * Turns a macroblock's source and prediction into quantized levels and rates the result. The slice
 * holds the working state: residuals are written to coefY, coefCb, coefCr and the two DC arrays,
 * and later stages overwrite them in place while cbpY and cbpC record what remains coded.
 * ZelH264FormResidualMb_ therefore comes first, followed either by ZelH264TransformMb_ and then
 * ZelH264QuantMb_, or by ZelH264TransQuantMb_, which joins both steps and ends in
 * ZelH264TransQuantMbFinish_. That last stage may discard cheap inter levels before it settles
 * cbpC. ZelH264ResidualCostMb_ reads the finished levels and cbpY without changing them.
 */
#include "Video/H264/Codec/Encoder/ZelH264ResidualCoding.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "Video/Common/ZelVideoResidual.h"
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

// Calls below pass just coefCb or dcCb and reach the Cr half by offset, so moving these members
// apart would make them work on other fields.
static_assert(offsetof(ZelH264EncSlice, coefCr) == offsetof(ZelH264EncSlice, coefCb) + 64 * sizeof(ZelInt16),
              "the chroma AC area is the two planes' blocks in a row");
static_assert(offsetof(ZelH264EncSlice, dcCr) == offsetof(ZelH264EncSlice, dcCb) + 4 * sizeof(ZelInt16),
              "the chroma DC area is the two planes' values in a row");

namespace {

constexpr int kResidualSub4x4[4] = {0, 4, 32, 36}; // 4x4 blocks inside an 8x8 array of stride 8

#if defined(__x86_64__)
// Zig-zag-order bits from raster-order bits of a 4x4 block, a byte (two rows) at a time: entry
// [h][m] has bit k set for each zig-zag position k whose raster position 8h + i has bit i of m.
constexpr std::uint8_t kZigZagRaster[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Built at compile time. Example: zig-zag position 2 has raster position 4, so entries of table 0
// whose index has bit 4 set get bit 2. Raster position 8 belongs to table 1, as its bit 0.
constexpr std::array<std::array<std::uint16_t, 256>, 2> MakeRasterToZigZag()
{
    std::array<std::array<std::uint16_t, 256>, 2> t{};
    for (int h = 0; h < 2; ++h)
        for (int m = 0; m < 256; ++m)
            for (int k = 0; k < 16; ++k) {
                const int raster = kZigZagRaster[k] - 8 * h;
                if (raster >= 0 && raster < 8 && (m >> raster & 1)) t[h][m] = std::uint16_t(t[h][m] | 1u << k);
            }
    return t;
}
constexpr auto kRasterToZigZag = MakeRasterToZigZag();
#endif

// Cost of one 4x4 block walked in zig-zag order: 255 as soon as a level exceeds one.
int BlockCost(const ZelInt16 *block, int stride)
{
#if defined(__x86_64__)
    // Most blocks hold no level or one beyond one, and neither needs the walk: the cost is 0, or
    // 255 wherever in the order that level stands.
    const auto row = [block, stride](int r) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(block + std::ptrdiff_t(r) * stride));
    };
    // Two rows of four 16-bit levels fill each register, so lo holds raster positions 0 to 7 and
    // hi holds 8 to 15.
    const __m128i lo = _mm_unpacklo_epi64(row(0), row(1)), hi = _mm_unpacklo_epi64(row(2), row(3));
    const __m128i one = _mm_set1_epi16(1), minusOne = _mm_set1_epi16(-1);
    const __m128i beyond = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(lo, one), _mm_cmplt_epi16(lo, minusOne)),
                                        _mm_or_si128(_mm_cmpgt_epi16(hi, one), _mm_cmplt_epi16(hi, minusOne)));
    if (_mm_movemask_epi8(beyond) != 0) return 255;
    // Every level is 0 or +-1 now: their positions in zig-zag order as bits, and each costs by
    // the zeros before it since the one before.
    const __m128i zero = _mm_setzero_si128();
    // The compare marks zero levels, hence the inversion; the mask then drops the upper 16 bits
    // that the inversion set.
    const std::uint32_t raster =
        ~std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(lo, hi), zero))) & 0xFFFFu;
    std::uint32_t scan = std::uint32_t(kRasterToZigZag[0][raster & 0xFFu]) | kRasterToZigZag[1][raster >> 8];
    int cost = 0, previous = -1;
    // Clearing the lowest set bit visits the levels in zig-zag order. With levels at positions 0
    // and 3 the runs are 0 and 2, so the cost is 3 + 2 = 5. Zeros after the last level add
    // nothing.
    for (; scan != 0; scan &= scan - 1) {
        const int k = std::countr_zero(scan);
        cost += ZelH264CoefCost[k - previous - 1];
        previous = k;
    }
    return cost;
#else
    // Must give the same costs as the SSE2 branch, or the coefficients dropped would differ
    // between platforms.
    int cost = 0, run = 0;
    for (int k = 0; k < 16; ++k) {
        const int level = block[ZelH264ZigZag4x4[k][1] * stride + ZelH264ZigZag4x4[k][0]];
        if (level == 0) {
            ++run;
        } else if (level == 1 || level == -1) {
            cost += ZelH264CoefCost[run];
            run = 0;
        } else {
            return 255;
        }
    }
    return cost;
#endif
}

// The chroma pattern from the AC and DC summaries.
void ChromaFromDc(ZelH264EncSlice *slice, ZelUint32 summary)
{
    // Raises the pattern from 0 to 1 and leaves a 2 alone, so the AC decision has to be made
    // before this is called.
    if (slice->cbpC == 0 && (summary & 31)) slice->cbpC = 1;
}

} // namespace

extern "C" {

// Indexed directly by qp, which must lie in 0 to 51.
const ZelUint32 ZelH264MeLambdaTable[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
                                            2,  2,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  8,  8,  9,  10, 12,
                                            14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};
// Indexed by the number of zeros before a level of +-1; from a run of 6 on, such a level costs
// nothing.
const ZelUint8 ZelH264CoefCost[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Each pair is column, then row.
const ZelUint8 ZelH264ZigZag4x4[16][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
                                          {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3}};
// Raster positions inside an 8x8 array of stride 8, in scan order.
const ZelUint8 ZelH264ZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                       12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                       35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                       58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Luma ends up as four consecutive 8x8 blocks and each chroma plane as four consecutive 4x4
// blocks, the layout that the later stages index by 64 * q and 16 * k. With residualPrediction
// set, the base residual is taken into account as well, so the slice's baseResidual arrays must be
// filled beforehand.
void ZelH264FormResidualMb_(const ZelUint8 *srcY, const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 strideY,
                            ZelInt32 strideC, ZelH264EncSlice *slice, ZelUint8 residualPrediction)
{
    if (residualPrediction) {
        ZelResidual16x16To8x8BlocksMinusBase(srcY, strideY, slice->predY, slice->baseResidualY, slice->coefY);
        ZelResidual8x8To4x4BlocksMinusBase(srcCb, strideC, slice->predCb, slice->baseResidualCb, slice->coefCb,
                                           slice->dcCb);
        ZelResidual8x8To4x4BlocksMinusBase(srcCr, strideC, slice->predCr, slice->baseResidualCr, slice->coefCr,
                                           slice->dcCr);
    } else {
        ZelResidual16x16To8x8Blocks(srcY, strideY, slice->predY, slice->coefY);
        ZelResidual8x8To4x4Blocks(srcCb, strideC, slice->predCb, slice->coefCb, slice->dcCb);
        ZelResidual8x8To4x4Blocks(srcCr, strideC, slice->predCr, slice->coefCr, slice->dcCr);
    }
}

void ZelH264TransformMb_(ZelH264EncSlice *slice, ZelUint8 transform8x8)
{
    for (int q = 0; q < 4; ++q) {
        ZelInt16 *quadrant = slice->coefY + 64 * q;
        if (transform8x8) {
            ZelForwardTransform8x8_Sse2_(quadrant, 8, quadrant, 8);
        } else {
            // The 4x4 blocks stay inside their quadrant, so they keep stride 8 instead of being
            // packed like chroma.
            for (int b : kResidualSub4x4) ZelForwardTransform4x4_Sse2_(quadrant + b, 8, quadrant + b, 8);
        }
    }
    for (int k = 0; k < 4; ++k) {
        ZelForwardTransform4x4_Sse2_(slice->coefCb + 16 * k, 4, slice->coefCb + 16 * k, 4);
        ZelForwardTransform4x4_Sse2_(slice->coefCr + 16 * k, 4, slice->coefCr + 16 * k, 4);
    }
    ZelForwardHadamard2x2_C_(slice->dcCb, slice->dcCb);
    ZelForwardHadamard2x2_C_(slice->dcCr, slice->dcCr);
}

// Expects transformed coefficients, and transform8x8 must match the value given to
// ZelH264TransformMb_. A luma bit is set as soon as one block of its quadrant reports levels.
void ZelH264QuantMb_(ZelH264EncSlice *slice, ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                     ZelUint8 transform8x8, ZelInt32, ZelInt32)
{
    ZelUint32 summary = 0;
    slice->cbpY = 0;
    for (int q = 0; q < 4; ++q) {
        ZelInt16 *quadrant = slice->coefY + 64 * q;
        if (transform8x8) {
            ZelQuant8x8_Sse2_(quadrant, 8, quadrant, 8, qp, intra, &summary);
            if (summary & 127) slice->cbpY = ZelUint8(slice->cbpY | (1u << q));
        } else {
            for (int b : kResidualSub4x4) {
                ZelQuant4x4_Sse2_(quadrant + b, 8, quadrant + b, 8, qp, intra, &summary);
                if (summary & 31) slice->cbpY = ZelUint8(slice->cbpY | (1u << q));
            }
        }
    }
    // AC is examined over both planes before DC, because a 2 here must outrank the 1 that DC can
    // set.
    slice->cbpC = 0;
    for (int k = 0; k < 4; ++k) {
        for (int plane = 0; plane < 2; ++plane) {
            ZelInt16 *block = (plane ? slice->coefCr : slice->coefCb) + 16 * k;
            ZelQuant4x4_Sse2_(block, 4, block, 4, plane ? qpCr : qpCb, intra, &summary);
            if ((summary & 31) != (summary >> 7)) slice->cbpC = 2;
        }
    }
    ZelQuant2x2Dc_Sse2_(slice->dcCb, slice->dcCb, qpCb, intra, &summary);
    ChromaFromDc(slice, summary);
    ZelQuant2x2Dc_Sse2_(slice->dcCr, slice->dcCr, qpCr, intra, &summary);
    ChromaFromDc(slice, summary);
    // Thinning is limited to low qp and to chroma that has DC levels but no AC.
    if (qp <= 17 && slice->cbpC == 1) ZelThinChromaDc_Sse2_(slice->dcCb, &slice->cbpC);
}

// Zeroes a plane's four DC levels when their absolute sum is at most 1, and resets cbpC when both
// planes go. Levels {0, 1, 0, 0} and {0, 2, 0, 0} give sums 1 and 2: the first plane is cleared,
// the second stays, and cbpC is kept. The return value is the first plane's sum, taken before
// clearing.
ZelUint32 ZelThinChromaDc_Sse2_(ZelInt16 *dcLevels, ZelUint8 *cbpC)
{
    ZelUint32 sums[2] = {};
    for (int plane = 0; plane < 2; ++plane) {
        for (int k = 0; k < 4; ++k) {
            const ZelUint32 a = ZelUint32(std::abs(ZelInt32(dcLevels[4 * plane + k])));
            sums[plane] += a > 255 ? 255 : a;
        }
    }
    bool cleared[2] = {};
    for (int plane = 0; plane < 2; ++plane) {
        if (sums[plane] <= 1) {
            std::memset(dcLevels + 4 * plane, 0, 4 * sizeof(ZelInt16));
            cleared[plane] = true;
        }
    }
    if (cleared[0] && cleared[1]) *cbpC = 0;
    return sums[0];
}

void ZelH264TransQuantMb_(ZelH264EncSlice *slice, ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                          const ZelUint8 *transform8x8, ZelUint8 eliminate, const ZelUint8 *, ZelInt32 scanStart,
                          ZelInt32 scanEnd)
{
    if (*transform8x8)
        ZelTransQuant8x8x4(slice->coefY, qp, intra, &slice->cbpY);
    else
        ZelTransQuantLuma4x4x16_Sse2_(slice->coefY, qp, intra, &slice->cbpY);
    ZelUint8 acFlag[2] = {0, 0};
    ZelTransQuantChromaAc(slice->coefCb, qpCb, qpCr, intra, &acFlag[0], &acFlag[1]);
    ZelH264TransQuantMbFinish_(slice, qp, qpCb, qpCr, intra, acFlag, eliminate, scanStart, scanEnd);
}

// Works on a copy of the AC flags, since elimination may reset them and the caller's array is
// const. Luma levels and cbpY must already be final apart from that elimination.
void ZelH264TransQuantMbFinish_(ZelH264EncSlice *slice, ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                const ZelUint8 *acFlagIn, ZelUint8 eliminate, ZelInt32 scanStart, ZelInt32 scanEnd)
{
    ZelUint8 acFlag[2] = {acFlagIn[0], acFlagIn[1]};
    ZelUint32 dcSummary[2] = {};
    ZelTransQuantChromaDc(slice->dcCb, slice->dcCb, qpCb, qpCr, &dcSummary[0], &dcSummary[1], intra);
    const bool dcNonZero = ((dcSummary[0] | dcSummary[1]) & 31) != 0;
    // True when the scan range covers all 16 positions; a partial range skips both elimination and
    // DC thinning.
    const bool fullScan = scanEnd - scanStart == 15;

    if (eliminate && !intra && fullScan) {
        int total = 0;
        bool marked[4] = {};
        for (int q = 0; q < 4; ++q) {
            if (!(slice->cbpY & (1u << q))) continue;
            int cost = 0;
            // A level beyond +-1 adds 255, which rules out both the quadrant limit of 4 and the
            // macroblock limit of 6.
            for (int b : kResidualSub4x4) cost += BlockCost(slice->coefY + 64 * q + b, 8);
            marked[q] = cost <= 4;
            total += cost;
        }
        // The total is tested first because it can drop quadrants that are not marked: a single
        // coded quadrant of cost 5 goes here. With costs 5 and 4 the total is 9, so just the
        // second quadrant is cleared below.
        if (total < 6) {
            // Without a coded quadrant every level already is 0.
            if (slice->cbpY != 0) std::memset(slice->coefY, 0, sizeof slice->coefY);
            slice->cbpY = 0;
        } else {
            for (int q = 0; q < 4; ++q) {
                if (!marked[q]) continue;
                std::memset(slice->coefY + 64 * q, 0, 64 * sizeof(ZelInt16));
                slice->cbpY = ZelUint8(slice->cbpY & ~(1u << q));
            }
        }
        // Planes are judged separately, so Cb can lose its AC levels while Cr keeps them. One +-1
        // with no zeros before it costs 3 and is still dropped. DC levels live in their own arrays
        // and survive.
        if (acFlag[0] == 2 || acFlag[1] == 2) {
            for (int plane = 0; plane < 2; ++plane) {
                ZelInt16 *area = plane ? slice->coefCr : slice->coefCb;
                int cost = 0;
                for (int k = 0; k < 4; ++k) cost += BlockCost(area + 16 * k, 4);
                if (cost <= 3) {
                    std::memset(area, 0, 64 * sizeof(ZelInt16));
                    acFlag[plane] = 0;
                }
            }
        }
    }
    // Derived after elimination, so chroma whose AC was dropped falls back to 1 or 0 depending on
    // DC.
    slice->cbpC = (acFlag[0] == 2 || acFlag[1] == 2) ? 2 : dcNonZero ? 1 : 0;
    if (qp <= 17 && fullScan && slice->cbpC == 1) ZelThinChromaDc_Sse2_(slice->dcCb, &slice->cbpC);
}

ZelUint32 ZelH264ResidualCostMb_(const ZelH264EncSlice *slice, ZelUint8, ZelInt32 qp, const ZelUint8 *src,
                                 ZelInt32 srcStride, const ZelUint8 *recon, ZelInt32 reconStride)
{
    // The four 8x8 or sixteen 4x4 SADs cover the same samples: one pass over the macroblock.
    ZelUint32 distortion = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            distortion += ZelUint32(std::abs(int(src[y * srcStride + x]) - int(recon[y * reconStride + x])));
    // With no coded luma there is no rate to add, and coefY is not read.
    if (slice->cbpY == 0) return distortion;
    // Counted over the whole macroblock; the trailing zeros are those of each quadrant's end.
    ZelUint16 nonZero = 0, trailingZeros = 0, sumAbs = 0;
    for (int q = 0; q < 4; ++q) {
        const ZelInt16 *quadrant = slice->coefY + 64 * q;
        bool seen = false;
        // Runs backwards so that zeros met before the first level are the trailing ones.
        for (int k = 63; k >= 0; --k) {
            const int level = quadrant[ZelH264ZigZag8x8[k]];
            if (level) {
                seen = true;
                ++nonZero;
                sumAbs = ZelUint16(sumAbs + std::abs(level));
            } else if (!seen) {
                ++trailingZeros;
            }
        }
    }
    // Example: a single level of 3 at scan position 9 leaves 54 trailing zeros in its quadrant and
    // 192 in the others. The 9 zeros before it give 9 / 8 = 1, so the rate is 3 + 4 + 1 = 8, and
    // at qp 30 the cost grows by 7 * 8 = 56.
    const ZelUint32 rate = ZelUint32(sumAbs) + 4u * nonZero + ZelUint32(256 - nonZero - trailingZeros) / 8u;
    return distortion + ZelH264MeLambdaTable[qp] * rate;
}

} // extern "C"
