// Flat kernels read one precomputed row per QP and run on whole rows of 16-bit lanes (SSE2, the
// x86-64 baseline); the weighted kernels are plain integer code, reserved for the rare pictures
// with scaling matrices.
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Video/Common/ZelVideoDspLanes.h"

namespace {

// One row for each value of QP % 6. Column 0 serves the positions with both coordinates even,
// column 1 those with both odd and column 2 the rest, the order in which MakeTables picks its
// index c.
constexpr ZelInt16 kNorm4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Again one row for each QP % 6; the column is what Class8 returns for the position, so the two
// must keep the same order.
constexpr ZelInt16 kNorm8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                                   {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// Sorts a position of the 8x8 block into one of six weight classes. The classes are symmetric in i
// and j and repeat every four rows and columns: (0, 1) and (5, 4) are class 3, (2, 0) is class 4.
// What remains for class 5 is one odd coordinate with the other at 2 modulo 4, such as (1, 2).
constexpr int Class8(int i, int j)
{
    if (i % 4 == 0 && j % 4 == 0) return 0;
    if (i % 2 == 1 && j % 2 == 1) return 1;
    if (i % 4 == 2 && j % 4 == 2) return 2;
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
    return 5;
}

// Everything the scaling kernels look up, built once at compile time. The norm tables hold the
// unshifted weights by QP % 6 for the kernels with scaling matrices; the deq tables have the shift
// by QP / 6 already applied, so the flat kernels need one row and one multiplication.
struct Tables {
    ZelInt16 norm4[6][16];
    ZelInt16 norm8[6][64];
    // Only block rows 0 and 1 are stored, four factors each, because the weight depends on the
    // parity of the row: rows 2 and 3 use the same eight values.
    ZelInt16 deq4[52][8];
    // Four rows of eight factors for each QP, since the classes repeat after four rows. Row8
    // chooses among them.
    ZelInt16 deq8[52][4][8];
};

constexpr Tables MakeTables()
{
    Tables t{};
    for (int m = 0; m < 6; ++m) {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // Both coordinates even, both odd, or mixed, matching the columns of kNorm4.
                const int c = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
                t.norm4[m][4 * i + j] = kNorm4[m][c];
            }
        }
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) t.norm8[m][8 * i + j] = kNorm8[m][Class8(i, j)];
        }
    }
    for (int qp = 0; qp < 52; ++qp) {
        const int m = qp % 6, s = qp / 6;
        // QP 28 splits into m = 4 and s = 4, so its first factor is 16 << 4 = 256. QP 51 gives the
        // largest shift, 8, and the largest factor, 23 << 8 = 5888, fits 16 bits.
        for (int j = 0; j < 8; ++j) t.deq4[qp][j] = ZelInt16(t.norm4[m][j] << s);
        for (int r = 0; r < 4; ++r) {
            // The largest factor is 45 << 8 = 11520 at QP 51, so these fit signed 16-bit lanes as
            // well.
            for (int j = 0; j < 8; ++j) t.deq8[qp][r][j] = ZelInt16(t.norm8[m][8 * r + j] << s);
        }
    }
    return t;
}

constexpr Tables kTables = MakeTables();

// The stored row of the 8x8 table for block row i.
constexpr int Row8(int i)
{
    // Rows 0 and 4 share row 0, rows 2 and 6 share row 2, and all odd rows have the same factors,
    // so row 1 serves them.
    return (i % 2) ? 1 : (i % 4 == 0) ? 0 : 2;
}

// Keeps the low 16 bits, as a 16-bit lane does on overflow: 40000 becomes -25536. The plain
// kernels use it so that they wrap where the vector adds and multiplications wrap.
inline ZelInt16 Wrap16(ZelInt32 v)
{
    return ZelInt16(ZelUint16(ZelUint32(v)));
}

inline ZelInt16 Wrap16(ZelInt64 v)
{
    return ZelInt16(ZelUint16(ZelUint64(v)));
}

// The Intra16x16 DC matrix through rows and columns in 32 bits. Only the scaled results are
// bounded to 16 bits: with a small weight at a low QP, f itself may exceed them (weight 1 at QP 0
// scales 40000 to 6250).
void InvHadamard4x4Wide(const ZelInt16 *src, ZelInt32 srcStride, ZelInt32 *f)
{
    ZelInt32 t[16];
    for (int i = 0; i < 4; ++i) {
        const ZelInt32 c0 = src[i * srcStride], c1 = src[i * srcStride + 1], c2 = src[i * srcStride + 2],
                       c3 = src[i * srcStride + 3];
        // The sign patterns are ++++, ++--, +--+ and +-+-, and the column pass below uses the same
        // order. Changing one line alone would swap or negate DC values between blocks.
        t[4 * i + 0] = c0 + c1 + c2 + c3;
        t[4 * i + 1] = c0 + c1 - c2 - c3;
        t[4 * i + 2] = c0 - c1 - c2 + c3;
        t[4 * i + 3] = c0 - c1 + c2 - c3;
    }
    for (int j = 0; j < 4; ++j) {
        const ZelInt32 c0 = t[j], c1 = t[4 + j], c2 = t[8 + j], c3 = t[12 + j];
        f[j] = c0 + c1 + c2 + c3;
        f[4 + j] = c0 + c1 - c2 - c3;
        f[8 + j] = c0 - c1 - c2 + c3;
        f[12 + j] = c0 - c1 + c2 - c3;
    }
}

// The DC scaling of both QP ranges at once: (f x (normAdjust << qp / 6) + 2) >> 2 equals the
// rounded right shift below QP 36 and the left shift above. 64-bit products, as |f| reaches 2^19
// for any 16-bit levels (the results then only wrap).
inline ZelInt16 ScaleLumaDc(ZelInt32 f, ZelInt32 qp)
{
    // At QP 0 the factor is 10, so f = 3 gives (30 + 2) >> 2 = 8. This is the weighted form with
    // the flat weight 16 cancelled out.
    return Wrap16((ZelInt64(f) * kTables.deq4[qp][0] + 2) >> 2);
}

// The same scaling with the scaling matrix's DC weight left in, hence six bits of rounding shift
// instead of two. With weight 16 both agree: f = 3 at QP 0 gives (480 + 32) >> 6 = 8.
inline ZelInt16 ScaleLumaDcWeighted(ZelInt32 f, ZelInt32 weight, ZelInt32 qp)
{
    const ZelInt64 v = ZelInt64(f) * kTables.norm4[qp % 6][0] * weight;
    // The left shift is done on the unsigned value because the product can be negative.
    return Wrap16((ZelInt64(ZelUint64(v) << (qp / 6)) + 32) >> 6);
}

#if !defined(__x86_64__)
// Limits a value as the pack from 32 to 16 bits does, for the plain form of the flat 8x8 scaling.
inline ZelInt16 Sat16(ZelInt32 v)
{
    return ZelInt16(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// One four-point pass in place over elements step apart: step 1 runs along a row, step 4 down a
// column of a packed 4x4 block. The halving applies only to stored 16-bit inputs, so doing the
// sums in 32 bits and wrapping at the end gives what 16-bit lanes give.
void InvPass4(ZelInt16 *d, int step)
{
    const ZelInt32 d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
    const ZelInt32 e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
    d[0] = Wrap16(e0 + e3);
    d[step] = Wrap16(e1 + e2);
    d[2 * step] = Wrap16(e1 - e2);
    d[3 * step] = Wrap16(e0 - e3);
}

// One eight-point pass in place, step 1 for a row and 8 for a column. The even inputs make b0, b2,
// b4 and b6, the odd ones b1, b3, b5 and b7, and the last step adds and subtracts the two halves.
// A lone x[0] reaches all eight outputs unchanged.
void InvPass8(ZelInt16 *d, int step)
{
    ZelInt32 x[8];
    // All eight inputs are copied first, because the outputs go back to the same places.
    for (int k = 0; k < 8; ++k) x[k] = d[k * step];
    const ZelInt32 a0 = x[0] + x[4], a4 = x[0] - x[4], a2 = (x[2] >> 1) - x[6], a6 = x[2] + (x[6] >> 1);
    const ZelInt32 b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const ZelInt32 a1 = -x[3] + x[5] - x[7] - (x[7] >> 1), a3 = x[1] + x[7] - x[3] - (x[3] >> 1);
    const ZelInt32 a5 = -x[1] + x[7] + x[5] + (x[5] >> 1), a7 = x[3] + x[5] + x[1] + (x[1] >> 1);
    const ZelInt32 b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    const ZelInt32 o[8] = {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
    for (int k = 0; k < 8; ++k) d[k * step] = Wrap16(o[k]);
}
#else
using zel::lanes::Load4;
using zel::lanes::Load8;
using zel::lanes::Store4;
using zel::lanes::Store8;
using zel::lanes::Transpose4;
using zel::lanes::Transpose8;

// The four-point inverse butterfly across four registers.
inline void InvPass4(__m128i *d)
{
    const __m128i e0 = _mm_add_epi16(d[0], d[2]), e1 = _mm_sub_epi16(d[0], d[2]);
    // The halvings belong to the odd inputs. A lone 64 in d[1] makes e2 = 32 and e3 = 64, and the
    // four outputs become 64, 32, -32 and -64.
    const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(d[1], 1), d[3]);
    const __m128i e3 = _mm_add_epi16(d[1], _mm_srai_epi16(d[3], 1));
    d[0] = _mm_add_epi16(e0, e3);
    d[1] = _mm_add_epi16(e1, e2);
    d[2] = _mm_sub_epi16(e1, e2);
    d[3] = _mm_sub_epi16(e0, e3);
}

// Both passes of the inverse transform over the four registers: transposed first, so that the
// first pass runs along each row, and back. TransposePair4 takes two side-by-side blocks, a row
// of both in each register. The result still wants its rounding.
template <void (*Transpose)(__m128i *)> inline void InvPasses(__m128i *r)
{
    // Rows must come before columns: the halvings inside a pass round down, so the other order can
    // give slightly different residuals. The second transpose also puts the rows back in place, so
    // the caller can store the registers as they are.
    Transpose(r);
    InvPass4(r);
    Transpose(r);
    InvPass4(r);
}

// Register k holds input k of eight independent lines, so one call transforms eight columns, or
// eight rows after Transpose8. All sums stay in 16-bit lanes and wrap there.
inline void InvPass8(__m128i *x)
{
    const __m128i a0 = _mm_add_epi16(x[0], x[4]), a4 = _mm_sub_epi16(x[0], x[4]);
    const __m128i a2 = _mm_sub_epi16(_mm_srai_epi16(x[2], 1), x[6]);
    const __m128i a6 = _mm_add_epi16(x[2], _mm_srai_epi16(x[6], 1));
    const __m128i b0 = _mm_add_epi16(a0, a6), b2 = _mm_add_epi16(a4, a2);
    const __m128i b4 = _mm_sub_epi16(a4, a2), b6 = _mm_sub_epi16(a0, a6);
    // The odd half. Each of a1, a3, a5 and a7 takes one input one and a half times, formed as x
    // plus x >> 1, and the quarter terms below then mix a1 with a7 and a3 with a5.
    const __m128i a1 =
        _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(x[5], x[3]), x[7]), _mm_srai_epi16(x[7], 1));
    const __m128i a3 =
        _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(x[1], x[7]), x[3]), _mm_srai_epi16(x[3], 1));
    const __m128i a5 =
        _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(x[7], x[1]), x[5]), _mm_srai_epi16(x[5], 1));
    const __m128i a7 =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x[3], x[5]), x[1]), _mm_srai_epi16(x[1], 1));
    const __m128i b1 = _mm_add_epi16(a1, _mm_srai_epi16(a7, 2)), b7 = _mm_sub_epi16(a7, _mm_srai_epi16(a1, 2));
    const __m128i b3 = _mm_add_epi16(a3, _mm_srai_epi16(a5, 2)), b5 = _mm_sub_epi16(_mm_srai_epi16(a3, 2), a5);
    // Outputs k and 7 - k are the sum and the difference of the same two terms. The inputs may be
    // overwritten here because only the b values are still needed.
    x[0] = _mm_add_epi16(b0, b7);
    x[1] = _mm_add_epi16(b2, b5);
    x[2] = _mm_add_epi16(b4, b3);
    x[3] = _mm_add_epi16(b6, b1);
    x[4] = _mm_sub_epi16(b6, b1);
    x[5] = _mm_sub_epi16(b4, b3);
    x[6] = _mm_sub_epi16(b2, b5);
    x[7] = _mm_sub_epi16(b0, b7);
}

// (h + 32) >> 6 without leaving 16 bits: h + 32 wraps for h of 32736 and above, which a block
// of large levels reaches at low QP; halving first keeps the sum in range and floors the same.
inline __m128i Round6(__m128i v)
{
    // For 32767 the halves are 16383 + 16 = 16399, shifted to 512, the same as (32767 + 32) >> 6
    // in wider arithmetic. The result therefore lies between -512 and 512.
    return _mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(v, 1), _mm_set1_epi16(16)), 5);
}
#endif

} // namespace

// These are references into the compile-time tables, not copies, so users outside see the very
// values the kernels read.
const ZelInt16 (&ZelH264NormAdjust4x4)[6][16] = kTables.norm4;
const ZelInt16 (&ZelH264NormAdjust8x8)[6][64] = kTables.norm8;
const ZelInt16 (&ZelH264DequantTable4x4)[52][8] = kTables.deq4;
const ZelInt16 (&ZelH264DequantTable8x8)[52][4][8] = kTables.deq8;

extern "C" {

// Scales sixteen levels with one weight per position, given in row order. A flat weight of 16
// reproduces the unweighted result: level 5 in the first position at QP 28 gives (5 * 16 * 16 <<
// 4) + 8 >> 4 = 1280, which is 5 * 256.
void ZelH264Dequant4x4Scaled_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                const ZelInt32 *weights, ZelInt32 qp)
{
    const int m = qp % 6, s = qp / 6;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const ZelInt32 v = src[i * srcStride + j] * kTables.norm4[m][4 * i + j] * weights[4 * i + j];
            // The shift goes through unsigned as the product may be negative. The rounding only
            // matters at QPs below 24, where s is less than 4: level 1, weight 17 at QP 0 is (170
            // + 8) >> 4 = 11.
            dst[i * dstStride + j] = Wrap16((ZelInt32(ZelUint32(v) << s) + 8) >> 4);
        }
    }
}

// The 8x8 counterpart has two more bits to remove, so it rounds with 32 and shifts by 6. Level 1
// in the first position with weight 16 at QP 0 gives (320 + 32) >> 6 = 5. Results too large for 16
// bits wrap here, while the flat 8x8 kernel saturates them.
void ZelH264Dequant8x8Scaled_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                const ZelInt32 *weights, ZelInt32 qp)
{
    const int m = qp % 6, s = qp / 6;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const ZelInt32 v = src[i * srcStride + j] * kTables.norm8[m][8 * i + j] * weights[8 * i + j];
            dst[i * dstStride + j] = Wrap16((ZelInt32(ZelUint32(v) << s) + 32) >> 6);
        }
    }
}

// The transform alone, without scaling. All sixteen results are in f before the first store, so
// src and dst may be the same block.
void ZelH264InvHadamard4x4_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    ZelInt32 f[16];
    InvHadamard4x4Wide(src, srcStride, f);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = Wrap16(f[4 * i + j]);
}

// The scaling alone, on values already cut to 16 bits. Running it after ZelH264InvHadamard4x4_C_
// equals ZelH264InvLumaDc_ only while the transform's results fit 16 bits, because the combined
// routine keeps them in 32 bits up to the scaling.
void ZelH264DequantLumaDc_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                             ZelInt32 qp)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = ScaleLumaDc(src[i * srcStride + j], qp);
    }
}

void ZelH264DequantLumaDcScaled_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                   ZelInt32 weight, ZelInt32 qp)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = ScaleLumaDcWeighted(src[i * srcStride + j], weight, qp);
    }
}

// Transform and scaling in one step, with no narrowing in between. The source is read completely
// before dst is written.
void ZelH264InvLumaDc_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, ZelInt32 qp)
{
    ZelInt32 f[16];
    InvHadamard4x4Wide(src, srcStride, f);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = ScaleLumaDc(f[4 * i + j], qp);
}

void ZelH264InvLumaDcScaled_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                             ZelInt32 weight, ZelInt32 qp)
{
    ZelInt32 f[16];
    InvHadamard4x4Wide(src, srcStride, f);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = ScaleLumaDcWeighted(f[4 * i + j], weight, qp);
}

void ZelH264InvChromaDc_(const ZelInt16 *src, ZelInt16 *dst, ZelInt32 qp)
{
    // Transform first, then scale, all in 32 bits: a single product f x d may exceed 16 bits
    // while its half, the value a block receives, still fits (37 x 896 at QPc 39 gives 16576).
    // |f| <= 2^17 and d <= 25 << 8, so f x d stays within 32 bits for any 16-bit levels.
    const ZelInt32 d = kTables.deq4[qp][0];
    // The four values are the 2x2 block in row order and are read before any store, so src and dst
    // may be the same. The outputs are the sum, the left-right difference, the top-bottom
    // difference and the diagonal one.
    const ZelInt32 c0 = src[0], c1 = src[1], c2 = src[2], c3 = src[3];
    dst[0] = Wrap16(((c0 + c1 + c2 + c3) * d) >> 1);
    dst[1] = Wrap16(((c0 - c1 + c2 - c3) * d) >> 1);
    dst[2] = Wrap16(((c0 + c1 - c2 - c3) * d) >> 1);
    dst[3] = Wrap16(((c0 - c1 - c2 + c3) * d) >> 1);
}

// The scaled coefficients pass through dst and are transformed there in place, which works because
// the transform takes in all rows before it stores one.
void ZelH264InvResidual4x4Scaled_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                  const ZelInt32 *weights, ZelInt32 qp)
{
    ZelH264Dequant4x4Scaled_C_(src, srcStride, dst, dstStride, weights, qp);
    ZelH264InvTransform4x4_Sse_(dst, dstStride, dst, dstStride);
}

void ZelH264InvResidual4x4ScaledDc_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                    const ZelInt32 *weights, ZelInt32 qp, ZelInt16 dc)
{
    ZelH264Dequant4x4Scaled_C_(src, srcStride, dst, dstStride, weights, qp);
    // dc comes already scaled from the separate DC path, so it replaces the first coefficient
    // after the scaling and before the transform. Set any earlier, it would be scaled a second
    // time.
    dst[0] = dc;
    ZelH264InvTransform4x4_Sse_(dst, dstStride, dst, dstStride);
}

void ZelH264AddResidual4x4_C_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                              ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The sum wraps to 16 bits before it is limited: 255 + 32700 turns negative and yields
            // 0. The vector form adds in wrapping lanes, so the two agree for every residual.
            const ZelInt32 sum = Wrap16(pred[i * predPitch + j] + residual[i * residualPitch + j]);
            dst[i * dstPitch + j] = ZelUint8(sum < 0 ? 0 : sum > 255 ? 255 : sum);
        }
}

#if defined(__x86_64__)

void ZelH264AddResidual4x4_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    // Goes through memcpy because the pointer may have any alignment, and touches exactly four
    // bytes, so nothing beyond the block's edge is read or written.
    const auto row = [](const ZelUint8 *p) {
        ZelInt32 v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    };
    const auto put = [](ZelUint8 *p, __m128i v) {
        const ZelInt32 w = _mm_cvtsi128_si32(v);
        std::memcpy(p, &w, 4);
    };
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; i += 2) {
        // Two rows are joined to fill eight lanes, so two rounds handle the block.
        const __m128i p = _mm_unpacklo_epi32(row(pred + i * predPitch), row(pred + (i + 1) * predPitch));
        const __m128i r = _mm_unpacklo_epi64(Load4(residual + i * residualPitch), Load4(residual + (i + 1) * residualPitch));
        // The 16-bit sum wraps as the plain one does; the pack holds it within 0..255.
        const __m128i sum = _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, zero), r), zero);
        put(dst + i * dstPitch, sum);
        // After the pack, bytes 0 to 3 are row i and bytes 4 to 7 row i + 1, hence the shift by
        // four bytes.
        put(dst + (i + 1) * dstPitch, _mm_srli_si128(sum, 4));
    }
}

void ZelH264Dequant4x4_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, ZelInt32 qp)
{
    const __m128i t = Load8(kTables.deq4[qp]);
    // The second four factors are moved to the low lanes for rows 1 and 3. The low half of each
    // product is kept, which wraps as the plain form does.
    const __m128i t1 = _mm_srli_si128(t, 8);
    for (int i = 0; i < 4; ++i)
        Store4(dst + i * dstStride, _mm_mullo_epi16(Load4(src + i * srcStride), (i & 1) ? t1 : t));
}

void ZelH264Dequant4x4Pair_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, ZelInt32 qp)
{
    // Rows 0 and 2 take the table's first four factors in both blocks, rows 1 and 3 the next four.
    const __m128i t = Load8(kTables.deq4[qp]);
    const __m128i even = _mm_unpacklo_epi64(t, t), odd = _mm_unpackhi_epi64(t, t);
    for (int i = 0; i < 4; ++i)
        Store8(dst + i * dstStride, _mm_mullo_epi16(Load8(src + i * srcStride), (i & 1) ? odd : even));
}

// Flat 8x8 scaling with two bits of rounding shift, row by row. Level 3 in the first position at
// QP 0 gives (60 + 2) >> 2 = 15.
void ZelH264Dequant8x8_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                            ZelInt32 qp)
{
    const __m128i two = _mm_set1_epi32(2);
    for (int i = 0; i < 8; ++i) {
        const __m128i c = Load8(src + i * srcStride), t = Load8(kTables.deq8[qp][Row8(i)]);
        // The products need 32 bits even where the result fits 16: level 100 times 640 at QP 30 is
        // 64000, a quarter of it 16000. The low and high halves are interleaved into full
        // products, lanes 0 to 3 in p0 and 4 to 7 in p1.
        const __m128i lo = _mm_mullo_epi16(c, t), hi = _mm_mulhi_epi16(c, t);
        const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), two), 2);
        const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), two), 2);
        // The pack puts the columns back in order and saturates what still exceeds 16 bits.
        Store8(dst + i * dstStride, _mm_packs_epi32(p0, p1));
    }
}

void ZelH264InvTransform4x4_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    __m128i r[4];
    // All four rows are in registers before the first store, so callers may pass the same block as
    // source and destination.
    for (int i = 0; i < 4; ++i) r[i] = Load4(src + i * srcStride);
    InvPasses<Transpose4>(r);
    for (int i = 0; i < 4; ++i) Store4(dst + i * dstStride, Round6(r[i]));
}

// Two 4x4 blocks side by side in eight lanes: each register holds a row (or, transposed, a
// column) of both, so every pass and the rounding serve the two blocks at once.
void ZelH264InvTransform4x4Pair_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    __m128i r[4];
    for (int i = 0; i < 4; ++i) r[i] = Load8(src + i * srcStride);
    InvPasses<zel::lanes::TransposePair4>(r);
    for (int i = 0; i < 4; ++i) Store8(dst + i * dstStride, Round6(r[i]));
}

// Scales, transforms and stores two 4x4 blocks whose levels may lie apart; their residuals land
// side by side, left in columns 0 to 3. The DC values arrive already scaled. coef may be null;
// otherwise it receives the scaled coefficients with the DC values in place.
void ZelH264DequantIdctPairDc_(const ZelInt16 *left, const ZelInt16 *right, ZelInt32 levelStride, ZelInt32 qp,
                               ZelInt16 dcLeft, ZelInt16 dcRight, ZelInt16 *coef, ZelInt32 coefStride,
                               ZelInt16 *residual, ZelInt32 residualStride)
{
    // The rows of both blocks are joined, scaled and given their DC values in registers, so that
    // nothing is read back from a store narrower than the load (each such read waits for the
    // stores to retire).
    const __m128i t = Load8(kTables.deq4[qp]);
    const __m128i even = _mm_unpacklo_epi64(t, t), odd = _mm_unpackhi_epi64(t, t);
    __m128i r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = _mm_mullo_epi16(_mm_unpacklo_epi64(Load4(left + i * levelStride), Load4(right + i * levelStride)),
                               (i & 1) ? odd : even);
    // Lanes 0 and 4 are the first coefficients of the two blocks. This has to follow the
    // multiplication, which would scale the DC values again.
    r[0] = _mm_insert_epi16(_mm_insert_epi16(r[0], dcLeft, 0), dcRight, 4);
    // The copy is taken here because the passes below overwrite the registers.
    if (coef != nullptr)
        for (int i = 0; i < 4; ++i) Store8(coef + i * coefStride, r[i]);
    InvPasses<zel::lanes::TransposePair4>(r);
    for (int i = 0; i < 4; ++i) Store8(residual + i * residualStride, Round6(r[i]));
}

// Takes one 4x4 block from levels to finished samples, and stores the residual too for callers
// that need it afterwards.
void ZelH264DequantIdctAdd4x4_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, const ZelUint8 *pred,
                               ZelInt32 predStride, ZelInt16 *residual, ZelInt32 residualStride, ZelUint8 *out,
                               ZelInt32 outStride)
{
    // ZelH264Dequant4x4_ and ZelH264InvTransform4x4_Sse_ step for step; the sum saturates at
    // 32767, which packs to 255 as the clip does.
    const __m128i t = Load8(kTables.deq4[qp]);
    const __m128i t1 = _mm_srli_si128(t, 8);
    __m128i r[4];
    for (int i = 0; i < 4; ++i) r[i] = _mm_mullo_epi16(Load4(levels + i * levelStride), (i & 1) ? t1 : t);
    InvPasses<Transpose4>(r);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i res = Round6(r[i]);
        Store4(residual + i * residualStride, res);
        std::int32_t p4;
        // Each row of pred is read just before the same row of out is written, so the two may be
        // the same block. Widening the row index first keeps the offset from overflowing 32 bits.
        std::memcpy(&p4, pred + std::ptrdiff_t(i) * predStride, 4);
        const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(p4), zero), res);
        const std::int32_t o = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        std::memcpy(out + std::ptrdiff_t(i) * outStride, &o, 4);
    }
}

void ZelH264InvTransform8x8_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    __m128i r[8];
    // As in the 4x4 kernel, loading everything first permits work in place.
    for (int i = 0; i < 8; ++i) r[i] = Load8(src + i * srcStride);
    Transpose8(r);
    InvPass8(r);
    Transpose8(r);
    InvPass8(r);
    for (int i = 0; i < 8; ++i) Store8(dst + i * dstStride, Round6(r[i]));
}

// Sets one flag per 4x4 block of a 16x16 macroblock. With transform8x8 set, the four flags of each
// 8x8 block are merged, so each of them tells whether the whole 8x8 block has a coefficient.
void ZelH264GetNonZeroBlocks_Sse_(const ZelInt16 *coefs, ZelInt32 stride, ZelUint8 *flags, ZelUint8 transform8x8)
{
    // The flags are numbered by 8x8 block and then inside it, not row by row. A coefficient in row
    // 5, column 6 belongs to y = 1, second block, which is flag 3.
    static constexpr int kIdx[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 4; ++y) {
        __m128i left = zero, right = zero;
        for (int r = 0; r < 4; ++r) {
            const ZelInt16 *row = coefs + (4 * y + r) * stride;
            // Or-ing the four rows of a band keeps a lane zero only if its column is zero in all
            // of them, so one comparison settles two blocks.
            left = _mm_or_si128(left, Load8(row));
            right = _mm_or_si128(right, Load8(row + 8));
        }
        // The mask has two bits per 16-bit lane: the low byte covers the first block, the high
        // byte the second, and 0xff means that all four lanes are zero.
        const int zl = _mm_movemask_epi8(_mm_cmpeq_epi16(left, zero));
        const int zr = _mm_movemask_epi8(_mm_cmpeq_epi16(right, zero));
        flags[kIdx[y][0]] = (zl & 0xff) != 0xff;
        flags[kIdx[y][1]] = (zl >> 8) != 0xff;
        flags[kIdx[y][2]] = (zr & 0xff) != 0xff;
        flags[kIdx[y][3]] = (zr >> 8) != 0xff;
    }
    if (transform8x8) {
        // The numbering puts the four blocks of an 8x8 block next to each other, so groups of four
        // flags are enough.
        for (int k = 0; k < 16; k += 4) {
            const ZelUint8 any = (flags[k] | flags[k + 1] | flags[k + 2] | flags[k + 3]) != 0;
            flags[k] = flags[k + 1] = flags[k + 2] = flags[k + 3] = any;
        }
    }
}

namespace {

// The four-point butterfly and the rounding of InvPass4 and Round6 on both 128-bit lanes.
__attribute__((target("avx2"))) inline void InvPass4x2(__m256i *d)
{
    const __m256i e0 = _mm256_add_epi16(d[0], d[2]), e1 = _mm256_sub_epi16(d[0], d[2]);
    const __m256i e2 = _mm256_sub_epi16(_mm256_srai_epi16(d[1], 1), d[3]);
    const __m256i e3 = _mm256_add_epi16(d[1], _mm256_srai_epi16(d[3], 1));
    d[0] = _mm256_add_epi16(e0, e3);
    d[1] = _mm256_add_epi16(e1, e2);
    d[2] = _mm256_sub_epi16(e1, e2);
    d[3] = _mm256_sub_epi16(e0, e3);
}

// TransposePair4 in each lane: the unpacks of AVX2 stay within their 128-bit halves.
__attribute__((target("avx2"))) inline void TransposePair4x2(__m256i *r)
{
    const __m256i t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi16(r[2], r[3]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
    // u0 holds columns 0 and 1 of the left block and u2 the same of the right one, so joining
    // their low halves gives column 0 of both. Called twice, the function restores the original
    // order, which QuadResidual relies on.
    r[0] = _mm256_unpacklo_epi64(u0, u2);
    r[1] = _mm256_unpackhi_epi64(u0, u2);
    r[2] = _mm256_unpacklo_epi64(u1, u3);
    r[3] = _mm256_unpackhi_epi64(u1, u3);
}

} // namespace

// The upper pair in the low lanes, the lower pair in the high ones: row i of the square's upper
// half beside row i + 4, so one register per row pair carries all four blocks through the
// paired kernels' steps. Every load comes before the first store (in place is allowed).
namespace {

// The four blocks' scaled rows, row i of the upper pair beside row i + 4; with dc, position
// (0, 0) of each block replaced by its value.
__attribute__((target("avx2"))) inline void QuadRows(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                                                     const ZelInt16 *dc, __m256i *r)
{
    const __m128i t = Load8(kTables.deq4[qp]);
    // The four factors of a row are repeated for all four blocks, as the factors do not depend on
    // the block.
    const __m256i even = _mm256_broadcastq_epi64(t), odd = _mm256_broadcastq_epi64(_mm_srli_si128(t, 8));
    for (int i = 0; i < 4; ++i) {
        // The cast leaves the upper half undefined; the insert fills it with row i + 4.
        const __m256i rows = _mm256_inserti128_si256(_mm256_castsi128_si256(Load8(levels + i * levelStride)),
                                                     Load8(levels + (i + 4) * levelStride), 1);
        r[i] = _mm256_mullo_epi16(rows, (i & 1) ? odd : even);
    }
    if (dc != nullptr) {
        // dc runs upper left, upper right, lower left, lower right: the first two fall in the low
        // lane, the last two in the high one.
        const __m256i values = _mm256_setr_epi16(dc[0], 0, 0, 0, dc[1], 0, 0, 0, dc[2], 0, 0, 0, dc[3], 0, 0, 0);
        // The mask applies to each 128-bit lane alike and takes lanes 0 and 4 from values, the
        // first coefficient of each block. The zeros in values are never selected.
        r[0] = _mm256_blend_epi16(r[0], values, 0x11);
    }
}

// Turns the scaled rows of QuadRows into residuals: row pass, column pass, rounding. It works on
// registers only until the stores, so the caller's levels and residual may share storage.
__attribute__((target("avx2"))) inline void QuadResidual(__m256i *r, ZelInt16 *residual, ZelInt32 residualStride)
{
    TransposePair4x2(r);
    InvPass4x2(r);
    TransposePair4x2(r);
    InvPass4x2(r);
    const __m256i sixteen = _mm256_set1_epi16(16);
    for (int i = 0; i < 4; ++i) {
        // Round6 in 256 bits; halving first keeps the rounding sum from wrapping.
        const __m256i v = _mm256_srai_epi16(_mm256_add_epi16(_mm256_srai_epi16(r[i], 1), sixteen), 5);
        // The low lane goes back to rows 0 to 3 and the high lane to rows 4 to 7, the reverse of
        // how QuadRows joined them.
        Store8(residual + i * residualStride, _mm256_castsi256_si128(v));
        Store8(residual + (i + 4) * residualStride, _mm256_extracti128_si256(v, 1));
    }
}

} // namespace

__attribute__((target("avx2"))) void ZelH264DequantIdctQuad_Avx2_(const ZelInt16 *levels, ZelInt32 levelStride,
                                                                   ZelInt32 qp, ZelInt16 *residual,
                                                                   ZelInt32 residualStride)
{
    __m256i r[4];
    // A null dc keeps the scaled first coefficients from the levels, for blocks whose DC is coded
    // with the rest.
    QuadRows(levels, levelStride, qp, nullptr, r);
    QuadResidual(r, residual, residualStride);
}

__attribute__((target("avx2"))) void ZelH264DequantIdctQuadDc_Avx2_(const ZelInt16 *levels, ZelInt32 levelStride,
                                                                     ZelInt32 qp, const ZelInt16 *dc,
                                                                     ZelInt16 *residual, ZelInt32 residualStride)
{
    __m256i r[4];
    QuadRows(levels, levelStride, qp, dc, r);
    QuadResidual(r, residual, residualStride);
}

namespace {

// Transpose8 in each 128-bit lane: the unpacks of AVX2 stay within their halves, so the left
// block's rows turn in the low lanes and the right block's in the high ones.
__attribute__((target("avx2"))) inline void Transpose8x2(__m256i *r)
{
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    // b0 holds columns 0 and 1 of rows 0 to 3 and b4 the same columns of rows 4 to 7, so their low
    // halves joined are column 0 and their high halves column 1; the other pairs follow alike.
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// InvPass8 on both lanes.
__attribute__((target("avx2"))) inline void InvPass8x2(__m256i *x)
{
    const __m256i a0 = _mm256_add_epi16(x[0], x[4]), a4 = _mm256_sub_epi16(x[0], x[4]);
    const __m256i a2 = _mm256_sub_epi16(_mm256_srai_epi16(x[2], 1), x[6]);
    const __m256i a6 = _mm256_add_epi16(x[2], _mm256_srai_epi16(x[6], 1));
    const __m256i b0 = _mm256_add_epi16(a0, a6), b2 = _mm256_add_epi16(a4, a2);
    const __m256i b4 = _mm256_sub_epi16(a4, a2), b6 = _mm256_sub_epi16(a0, a6);
    const __m256i a1 =
        _mm256_sub_epi16(_mm256_sub_epi16(_mm256_sub_epi16(x[5], x[3]), x[7]), _mm256_srai_epi16(x[7], 1));
    const __m256i a3 =
        _mm256_sub_epi16(_mm256_sub_epi16(_mm256_add_epi16(x[1], x[7]), x[3]), _mm256_srai_epi16(x[3], 1));
    const __m256i a5 =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_sub_epi16(x[7], x[1]), x[5]), _mm256_srai_epi16(x[5], 1));
    const __m256i a7 =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(x[3], x[5]), x[1]), _mm256_srai_epi16(x[1], 1));
    const __m256i b1 = _mm256_add_epi16(a1, _mm256_srai_epi16(a7, 2));
    const __m256i b7 = _mm256_sub_epi16(a7, _mm256_srai_epi16(a1, 2));
    const __m256i b3 = _mm256_add_epi16(a3, _mm256_srai_epi16(a5, 2));
    const __m256i b5 = _mm256_sub_epi16(_mm256_srai_epi16(a3, 2), a5);
    x[0] = _mm256_add_epi16(b0, b7);
    x[1] = _mm256_add_epi16(b2, b5);
    x[2] = _mm256_add_epi16(b4, b3);
    x[3] = _mm256_add_epi16(b6, b1);
    x[4] = _mm256_sub_epi16(b6, b1);
    x[5] = _mm256_sub_epi16(b4, b3);
    x[6] = _mm256_sub_epi16(b2, b5);
    x[7] = _mm256_sub_epi16(b0, b7);
}

} // namespace

// A row of both blocks a register: the scaling of ZelH264Dequant8x8_Sse_ (its unpacks and packs
// stay within each lane, so each block keeps its column order), then the two passes and the
// rounding of ZelH264InvTransform8x8_Sse_, all eight rows loaded before the first store.
__attribute__((target("avx2"))) void ZelH264DequantIdct8x8Pair_Avx2_(const ZelInt16 *levels, ZelInt32 levelStride,
                                                                      ZelInt32 qp, ZelInt16 *residual,
                                                                      ZelInt32 residualStride)
{
    const __m256i two = _mm256_set1_epi32(2);
    __m256i r[8];
    for (int i = 0; i < 8; ++i) {
        // Sixteen levels at once, one row of both blocks: the left block fills the low lane, the
        // right one the high lane.
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(levels + i * levelStride));
        // Both blocks have the same QP and row, so the eight factors are repeated in both lanes.
        const __m256i t = _mm256_broadcastsi128_si256(Load8(kTables.deq8[qp][Row8(i)]));
        const __m256i lo = _mm256_mullo_epi16(c, t), hi = _mm256_mulhi_epi16(c, t);
        const __m256i p0 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), two), 2);
        const __m256i p1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), two), 2);
        r[i] = _mm256_packs_epi32(p0, p1);
    }
    // Transposed first, so the first pass runs along the rows as in the single-block kernel.
    Transpose8x2(r);
    InvPass8x2(r);
    Transpose8x2(r);
    InvPass8x2(r);
    const __m256i sixteen = _mm256_set1_epi16(16);
    for (int i = 0; i < 8; ++i) {
        const __m256i v = _mm256_srai_epi16(_mm256_add_epi16(_mm256_srai_epi16(r[i], 1), sixteen), 5);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(residual + i * residualStride), v);
    }
}

#else

// From here to the #else's end the same entry points are plain code for processors other than
// x86-64, so callers need no conditions of their own. The suffixes of the names say nothing about
// the instructions used here.
void ZelH264AddResidual4x4_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZelH264AddResidual4x4_C_(pred, predPitch, residual, residualPitch, dst, dstPitch);
}

void ZelH264Dequant4x4_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, ZelInt32 qp)
{
    // The index 4 * (i & 1) + j sends rows 0 and 2 to the first four factors, rows 1 and 3 to the
    // next four.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            dst[i * dstStride + j] = Wrap16(src[i * srcStride + j] * kTables.deq4[qp][4 * (i & 1) + j]);
}

void ZelH264Dequant4x4Pair_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, ZelInt32 qp)
{
    ZelH264Dequant4x4_(src, srcStride, dst, dstStride, qp);
    ZelH264Dequant4x4_(src + 4, srcStride, dst + 4, dstStride, qp);
}

// The 32-bit product cannot overflow, as the factors are at most 11520. Sat16 limits the result
// where the vector form's pack does.
void ZelH264Dequant8x8_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                            ZelInt32 qp)
{
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            dst[i * dstStride + j] = Sat16((src[i * srcStride + j] * kTables.deq8[qp][Row8(i)][j] + 2) >> 2);
}

void ZelH264InvTransform4x4_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    // Works on a copy, so src and dst may be the same block. Rows come first, then columns, as in
    // the vector form. The final sum is done in int, so adding 32 cannot wrap and no halving is
    // needed.
    ZelInt16 t[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) t[4 * i + j] = src[i * srcStride + j];
    for (int i = 0; i < 4; ++i) InvPass4(t + 4 * i, 1);
    for (int j = 0; j < 4; ++j) InvPass4(t + j, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = Wrap16((t[4 * i + j] + 32) >> 6);
}

void ZelH264DequantIdctAdd4x4_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, const ZelUint8 *pred,
                               ZelInt32 predStride, ZelInt16 *residual, ZelInt32 residualStride, ZelUint8 *out,
                               ZelInt32 outStride)
{
    ZelInt16 coefs[16];
    ZelH264Dequant4x4_(levels, levelStride, coefs, 4, qp);
    ZelH264InvTransform4x4_Sse_(coefs, 4, residual, residualStride);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const int v = pred[i * predStride + j] + residual[i * residualStride + j];
            out[i * outStride + j] = ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

void ZelH264InvTransform4x4Pair_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    ZelH264InvTransform4x4_Sse_(src, srcStride, dst, dstStride);
    ZelH264InvTransform4x4_Sse_(src + 4, srcStride, dst + 4, dstStride);
}

void ZelH264DequantIdctPairDc_(const ZelInt16 *left, const ZelInt16 *right, ZelInt32 levelStride, ZelInt32 qp,
                               ZelInt16 dcLeft, ZelInt16 dcRight, ZelInt16 *coef, ZelInt32 coefStride,
                               ZelInt16 *residual, ZelInt32 residualStride)
{
    // Scratch rows are eight wide: columns 0 to 3 are the left block, 4 to 7 the right. The DC
    // values are written at 0 and 4 after the scaling, and before coef is copied, so the copy
    // contains them.
    ZelInt16 c[32];
    ZelH264Dequant4x4_(left, levelStride, c, 8, qp);
    ZelH264Dequant4x4_(right, levelStride, c + 4, 8, qp);
    c[0] = dcLeft;
    c[4] = dcRight;
    if (coef != nullptr)
        for (int i = 0; i < 4; ++i) std::memcpy(coef + i * coefStride, c + 8 * i, 8 * sizeof(ZelInt16));
    ZelH264InvTransform4x4Pair_Sse_(c, 8, residual, residualStride);
}

void ZelH264InvTransform8x8_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    ZelInt16 t[64];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) t[8 * i + j] = src[i * srcStride + j];
    // Step 1 with offset 8 * i walks the rows, then step 8 with offset j the columns.
    for (int i = 0; i < 8; ++i) InvPass8(t + 8 * i, 1);
    for (int j = 0; j < 8; ++j) InvPass8(t + j, 8);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) dst[i * dstStride + j] = Wrap16((t[8 * i + j] + 32) >> 6);
}

void ZelH264GetNonZeroBlocks_Sse_(const ZelInt16 *coefs, ZelInt32 stride, ZelUint8 *flags, ZelUint8 transform8x8)
{
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            ZelUint8 any = 0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) any |= coefs[(4 * y + r) * stride + 4 * x + c] != 0;
            // The same numbering as a formula: 8x8 row, 8x8 column, then row and column inside it.
            // Block y = 1, x = 1 gives 2 + 1 = 3, and y = 2, x = 3 gives 8 + 4 + 1 = 13.
            flags[8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + (x % 2)] = any;
        }
    }
    if (transform8x8) {
        for (int k = 0; k < 16; k += 4) {
            const ZelUint8 any = (flags[k] | flags[k + 1] | flags[k + 2] | flags[k + 3]) != 0;
            flags[k] = flags[k + 1] = flags[k + 2] = flags[k + 3] = any;
        }
    }
}

#endif

// The portable form of the four-block kernel, built from two paired calls for rows 0 to 3 and 4 to
// 7. The upper residuals are stored before the lower levels are read, so with shared storage the
// two strides must match.
void ZelH264DequantIdctQuad_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt16 *residual,
                             ZelInt32 residualStride)
{
    for (int half = 0; half < 2; ++half) {
        ZelInt16 c[32];
        ZelH264Dequant4x4Pair_(levels + 4 * half * levelStride, levelStride, c, 8, qp);
        ZelH264InvTransform4x4Pair_Sse_(c, 8, residual + 4 * half * residualStride, residualStride);
    }
}

void ZelH264DequantIdctQuadDc_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, const ZelInt16 *dc,
                               ZelInt16 *residual, ZelInt32 residualStride)
{
    for (int half = 0; half < 2; ++half) {
        ZelInt16 c[32];
        ZelH264Dequant4x4Pair_(levels + 4 * half * levelStride, levelStride, c, 8, qp);
        // dc[0] and dc[1] belong to the upper pair, dc[2] and dc[3] to the lower one, placed after
        // the scaling as they are already scaled.
        c[0] = dc[2 * half];
        c[4] = dc[2 * half + 1];
        ZelH264InvTransform4x4Pair_Sse_(c, 8, residual + 4 * half * residualStride, residualStride);
    }
}

void ZelH264DequantIdct8x8Pair_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt16 *residual,
                                ZelInt32 residualStride)
{
    // The blocks lie side by side, eight columns apart, and each passes through its own scratch
    // block. The left residual is written before the right levels are read, so in-place use again
    // needs equal strides.
    for (int b = 0; b < 2; ++b) {
        ZelInt16 c[64];
        ZelH264Dequant8x8_Sse_(levels + 8 * b, levelStride, c, 8, qp);
        ZelH264InvTransform8x8_Sse_(c, 8, residual + 8 * b, residualStride);
    }
}

#if !defined(__x86_64__)
// On other processors the AVX2 names forward to the portable forms, so code that refers to them
// still links.
void ZelH264DequantIdct8x8Pair_Avx2_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt16 *residual,
                                     ZelInt32 residualStride)
{
    ZelH264DequantIdct8x8Pair_(levels, levelStride, qp, residual, residualStride);
}
void ZelH264DequantIdctQuadDc_Avx2_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, const ZelInt16 *dc,
                                    ZelInt16 *residual, ZelInt32 residualStride)
{
    ZelH264DequantIdctQuadDc_(levels, levelStride, qp, dc, residual, residualStride);
}
void ZelH264DequantIdctQuad_Avx2_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt16 *residual,
                                  ZelInt32 residualStride)
{
    ZelH264DequantIdctQuad_(levels, levelStride, qp, residual, residualStride);
}
#endif

// The pointers start at the portable forms, so a call made before any of them is replaced already
// works on every processor. Whatever is stored here instead has to give the same residuals for the
// same levels.
ZelH264DequantIdctQuadFn ZelH264DequantIdctQuad = ZelH264DequantIdctQuad_;
ZelH264DequantIdctQuadDcFn ZelH264DequantIdctQuadDc = ZelH264DequantIdctQuadDc_;
ZelH264DequantIdct8x8PairFn ZelH264DequantIdct8x8Pair = ZelH264DequantIdct8x8Pair_;

} // extern "C"
