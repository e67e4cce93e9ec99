// SSE2 and SSE4.1 forward transform and quantisation kernels and the choice of the slot
// variants. The transforms run on whole rows (16-bit lanes, columns by transposition); the
// quantisation forms |Y| MF + f in 32-bit lanes, packs with signed saturation and puts the sign
// back; non-zero levels are counted from vector compares. The SSE2 code is the x86-64 baseline;
// the SSE4.1 functions carry their own target attribute so the rest of the build stays baseline.
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264MeInterp.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "Video/Common/ZelVideoDspLanes.h"

#define ZEL_SSE41 __attribute__((target("sse4.1,ssse3")))
#define ZEL_AVX2 __attribute__((target("avx2")))

namespace {

const ZelH264QuantTables &T()
{
    return ZelH264QuantTableData_;
}

using zel::lanes::Load4;
using zel::lanes::Load8;
using zel::lanes::Store4;
using zel::lanes::Store8;
using zel::lanes::Transpose4;
using zel::lanes::TransposePair4;
using zel::lanes::Transpose8;

// The four-point pass across four registers.
inline void Pass4(__m128i *x)
{
    const __m128i s03 = _mm_add_epi16(x[0], x[3]), d03 = _mm_sub_epi16(x[0], x[3]);
    const __m128i s12 = _mm_add_epi16(x[1], x[2]), d12 = _mm_sub_epi16(x[1], x[2]);
    x[0] = _mm_add_epi16(s03, s12);
    x[1] = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
    x[2] = _mm_sub_epi16(s03, s12);
    x[3] = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

// Y = Cf X Cf^T as four rows (low halves).
inline void Forward4x4(const ZelInt16 *src, ZelInt32 stride, __m128i *r)
{
    for (int i = 0; i < 4; ++i) r[i] = Load4(src + i * stride);
    Pass4(r);
    Transpose4(r);
    Pass4(r);
    Transpose4(r);
}

// Two 4x4 blocks side by side (eight samples a row, the left block in the low lanes), each
// transformed as Forward4x4 transforms it: the transposes keep the blocks in their halves.
inline void Forward4x4Pair(const ZelInt16 *src, ZelInt32 stride, __m128i *r)
{
    for (int i = 0; i < 4; ++i) r[i] = Load8(src + i * stride);
    Pass4(r);
    TransposePair4(r);
    Pass4(r);
    TransposePair4(r);
}

// The same transform of src - pred: two 4x4 blocks side by side, eight samples a row of each
// picture; the differences (within 16 bits) never pass through memory.
inline void ForwardDiffPair(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                            __m128i *r)
{
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + std::ptrdiff_t(i) * srcStride));
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred + std::ptrdiff_t(i) * predStride));
        r[i] = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
    }
    Pass4(r);
    TransposePair4(r);
    Pass4(r);
    TransposePair4(r);
}

// The four-point pass over a block held as two registers of two rows each: a holds rows 0 and 1,
// b rows 3 and 2 (in that order, so that one add and one subtract give all four sums and
// differences); the result holds rows 0 and 1 in y01 and rows 2 and 3 in y23.
inline void PassHalves(__m128i a, __m128i b, __m128i *y01, __m128i *y23)
{
    const __m128i highHalf = _mm_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1);
    const __m128i s = _mm_add_epi16(a, b), d = _mm_sub_epi16(a, b); // s03 s12, d03 d12
    const __m128i t = _mm_unpacklo_epi64(s, d), u = _mm_unpackhi_epi64(s, d); // s03 d03, s12 d12
    *y01 = _mm_add_epi16(_mm_add_epi16(t, _mm_and_si128(t, highHalf)), u);
    *y23 = _mm_sub_epi16(t, _mm_add_epi16(u, _mm_and_si128(u, highHalf)));
}

// The 4x4 transpose of a block held as rows 0 and 1, rows 2 and 3.
inline void TransposeHalves(__m128i *r01, __m128i *r23)
{
    const __m128i lo = _mm_unpacklo_epi16(*r01, *r23), hi = _mm_unpackhi_epi16(*r01, *r23);
    *r01 = _mm_unpacklo_epi16(lo, hi);
    *r23 = _mm_unpackhi_epi16(lo, hi);
}

// Forward4x4 of src - pred with the block in two registers: rows 0 and 1 of the coefficients in
// *y01, rows 2 and 3 in *y23. Half the instructions of the four-register form, which leaves half
// of every register idle.
inline void ForwardDiff4x4Halves(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                 __m128i *y01, __m128i *y23)
{
    const __m128i zero = _mm_setzero_si128();
    auto row = [](const ZelUint8 *p, ZelInt32 stride, int i) {
        std::int32_t v;
        std::memcpy(&v, p + std::ptrdiff_t(i) * stride, 4);
        return _mm_cvtsi32_si128(v);
    };
    const __m128i s01 = _mm_unpacklo_epi32(row(src, srcStride, 0), row(src, srcStride, 1));
    const __m128i s32 = _mm_unpacklo_epi32(row(src, srcStride, 3), row(src, srcStride, 2));
    const __m128i p01 = _mm_unpacklo_epi32(row(pred, predStride, 0), row(pred, predStride, 1));
    const __m128i p32 = _mm_unpacklo_epi32(row(pred, predStride, 3), row(pred, predStride, 2));
    __m128i a, b;
    PassHalves(_mm_sub_epi16(_mm_unpacklo_epi8(s01, zero), _mm_unpacklo_epi8(p01, zero)),
               _mm_sub_epi16(_mm_unpacklo_epi8(s32, zero), _mm_unpacklo_epi8(p32, zero)), &a, &b);
    // Columns 0 and 1, columns 2 and 3; the second pass wants columns 3 and 2.
    TransposeHalves(&a, &b);
    PassHalves(a, _mm_shuffle_epi32(b, 0x4E), y01, y23);
    TransposeHalves(y01, y23);
}

// The eight-point pass across eight registers, flooring shifts on 16-bit lanes.
inline void Pass8(__m128i *p)
{
    const __m128i a0 = _mm_add_epi16(p[0], p[7]), a1 = _mm_add_epi16(p[1], p[6]);
    const __m128i a2 = _mm_add_epi16(p[2], p[5]), a3 = _mm_add_epi16(p[3], p[4]);
    const __m128i a4 = _mm_sub_epi16(p[0], p[7]), a5 = _mm_sub_epi16(p[1], p[6]);
    const __m128i a6 = _mm_sub_epi16(p[2], p[5]), a7 = _mm_sub_epi16(p[3], p[4]);
    const __m128i b0 = _mm_add_epi16(a0, a3), b1 = _mm_add_epi16(a1, a2);
    const __m128i b2 = _mm_sub_epi16(a0, a3), b3 = _mm_sub_epi16(a1, a2);
    const __m128i b4 = _mm_add_epi16(_mm_add_epi16(a5, a6), _mm_add_epi16(a4, _mm_srai_epi16(a4, 1)));
    const __m128i b5 = _mm_sub_epi16(_mm_sub_epi16(a4, a7), _mm_add_epi16(a6, _mm_srai_epi16(a6, 1)));
    const __m128i b6 = _mm_sub_epi16(_mm_add_epi16(a4, a7), _mm_add_epi16(a5, _mm_srai_epi16(a5, 1)));
    const __m128i b7 = _mm_add_epi16(_mm_sub_epi16(a5, a6), _mm_add_epi16(a7, _mm_srai_epi16(a7, 1)));
    p[0] = _mm_add_epi16(b0, b1);
    p[4] = _mm_sub_epi16(b0, b1);
    p[2] = _mm_add_epi16(b2, _mm_srai_epi16(b3, 1));
    p[6] = _mm_sub_epi16(_mm_srai_epi16(b2, 1), b3);
    p[1] = _mm_add_epi16(b4, _mm_srai_epi16(b7, 2));
    p[7] = _mm_sub_epi16(_mm_srai_epi16(b4, 2), b7);
    p[3] = _mm_add_epi16(b5, _mm_srai_epi16(b6, 2));
    p[5] = _mm_sub_epi16(b6, _mm_srai_epi16(b5, 2));
}

// Rows first (transposed so that a register holds one column), then columns.
inline void Forward8x8(const ZelInt16 *src, ZelInt32 stride, __m128i *r)
{
    for (int i = 0; i < 8; ++i) r[i] = Load8(src + i * stride);
    Transpose8(r);
    Pass8(r);
    Transpose8(r);
    Pass8(r);
}

// Eight levels from eight coefficients with their multipliers, SSE2.
inline __m128i Quant8Sse2(__m128i y, __m128i mf, __m128i f, __m128i shift)
{
    const __m128i sign = _mm_srai_epi16(y, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(y, sign), sign);
    const __m128i lo = _mm_mullo_epi16(a, mf), hi = _mm_mulhi_epu16(a, mf);
    const __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), f), shift);
    const __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), f), shift);
    const __m128i q = _mm_packs_epi32(p0, p1);
    return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// The same with the SSSE3 absolute value and sign. The 32-bit products come from the 16-bit
// multiplies' low and high halves interleaved, exact for every 16-bit magnitude and multiplier,
// rather than from a 32-bit multiply: that takes two micro-operations and twice the latency,
// and wants the magnitudes and multipliers widened first.
ZEL_SSE41 inline __m128i Quant8Sse41(__m128i y, __m128i mf, __m128i f, __m128i shift)
{
    const __m128i a = _mm_abs_epi16(y);
    const __m128i lo = _mm_mullo_epi16(a, mf), hi = _mm_mulhi_epu16(a, mf);
    const __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
    const __m128i q = _mm_packs_epi32(_mm_srl_epi32(_mm_add_epi32(p0, f), shift),
                                      _mm_srl_epi32(_mm_add_epi32(p1, f), shift));
    return _mm_sign_epi16(q, y);
}

// Counting without a population count instruction (the baseline has none, and its emulation
// was a large part of the small kernels): 1 in each 16-bit lane of v that is zero; lanes of such
// counts (each below 256) added up by one sum of absolute differences.
inline __m128i ZeroLanes(__m128i v)
{
    return _mm_srli_epi16(_mm_cmpeq_epi16(v, _mm_setzero_si128()), 15);
}

inline ZelUint32 SumCounts(__m128i counts)
{
    const __m128i s = _mm_sad_epu8(counts, _mm_setzero_si128());
    return ZelUint32(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

// Non-zero 16-bit lanes of v.
inline ZelUint32 CountNonZero(__m128i v)
{
    return 8u - SumCounts(ZeroLanes(v));
}

inline ZelUint32 DcBit(__m128i first)
{
    return ZelInt16(_mm_cvtsi128_si32(first)) != 0 ? 128u : 0u;
}

struct QuantParams {
    __m128i mfRow01, mfRow23, f, shift;
};

inline QuantParams Params4x4(ZelInt32 qp, ZelInt32 intra)
{
    const ZelH264QuantTables &t = T();
    const ZelUint16 *mf = &t.mf4x4[t.qpMod6[qp]][0][0];
    const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mf));
    return {rows, _mm_loadu_si128(reinterpret_cast<const __m128i *>(mf + 8)),
            _mm_set1_epi32(ZelInt32(t.offset4x4[intra ? 1 : 0][qp])), _mm_cvtsi32_si128(t.shift4x4[qp])};
}

// One 4x4 block of coefficients (rows 0 and 1 in y01, rows 2 and 3 in y23) quantised and stored;
// returns the summary.
template <bool Sse41>
inline ZelUint32 QuantStoreHalves(__m128i y01, __m128i y23, const QuantParams &q, ZelInt16 *levels, ZelInt32 stride)
{
    __m128i l01, l23;
    if constexpr (Sse41) {
        l01 = Quant8Sse41(y01, q.mfRow01, q.f, q.shift);
        l23 = Quant8Sse41(y23, q.mfRow23, q.f, q.shift);
    } else {
        l01 = Quant8Sse2(y01, q.mfRow01, q.f, q.shift);
        l23 = Quant8Sse2(y23, q.mfRow23, q.f, q.shift);
    }
    Store4(levels, l01);
    Store4(levels + stride, _mm_srli_si128(l01, 8));
    Store4(levels + 2 * stride, l23);
    Store4(levels + 3 * stride, _mm_srli_si128(l23, 8));
    return (16u - SumCounts(_mm_add_epi16(ZeroLanes(l01), ZeroLanes(l23)))) | DcBit(l01);
}

// The same with the rows in the low halves of four registers.
template <bool Sse41>
inline ZelUint32 QuantStore4x4(const __m128i *y, const QuantParams &q, ZelInt16 *levels, ZelInt32 stride)
{
    return QuantStoreHalves<Sse41>(_mm_unpacklo_epi64(y[0], y[1]), _mm_unpacklo_epi64(y[2], y[3]), q, levels, stride);
}

// An 8x8 block's coefficients (row i in r[i]) quantised and stored; returns the summary.
template <bool Sse41>
inline ZelUint32 QuantStore8x8(const __m128i *r, ZelInt16 *dst, ZelInt32 dstStride, ZelInt32 qp, ZelInt32 intra)
{
    const ZelH264QuantTables &t = T();
    const __m128i f = _mm_set1_epi32(ZelInt32(t.offset8x8[intra ? 1 : 0][qp]));
    const __m128i shift = _mm_cvtsi32_si128(t.shift8x8[qp]);
    const int m = t.qpMod6[qp];
    __m128i zeros = _mm_setzero_si128(), first = zeros;
    for (int i = 0; i < 8; ++i) {
        const __m128i mf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.mf8x8[m][i]));
        __m128i l;
        if constexpr (Sse41)
            l = Quant8Sse41(r[i], mf, f, shift);
        else
            l = Quant8Sse2(r[i], mf, f, shift);
        if (i == 0) first = l;
        zeros = _mm_add_epi16(zeros, ZeroLanes(l));
        Store8(dst + i * dstStride, l);
    }
    return (64u - SumCounts(zeros)) | DcBit(first);
}

template <bool Sse41>
inline ZelUint32 TransQuant8x8(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                               ZelInt32 qp, ZelInt32 intra)
{
    __m128i r[8];
    Forward8x8(src, srcStride, r);
    return QuantStore8x8<Sse41>(r, dst, dstStride, qp, intra);
}

// The four 8x8 blocks of src - pred, each transformed from the differences in registers.
template <bool Sse41>
inline void DiffTransQuant8x8x4(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    const __m128i zero = _mm_setzero_si128();
    ZelUint8 mask = 0;
    for (int k = 0; k < 4; ++k) {
        const std::ptrdiff_t x = 8 * (k % 2), y = 8 * (k / 2);
        __m128i r[8];
        for (int i = 0; i < 8; ++i) {
            const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + (y + i) * srcStride + x));
            const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred + (y + i) * predStride + x));
            r[i] = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
        }
        Transpose8(r);
        Pass8(r);
        Transpose8(r);
        Pass8(r);
        if (QuantStore8x8<Sse41>(r, blocks + 64 * k, 8, qp, intra) & 127) mask = ZelUint8(mask | (1u << k));
    }
    *cbp = mask;
}

// The multipliers of row i for both blocks of a pair.
struct PairParams {
    QuantParams q;
    __m128i mf[4];
};

inline PairParams ParamsPair(ZelInt32 qp, ZelInt32 intra)
{
    const QuantParams q = Params4x4(qp, intra);
    return {q,
            {_mm_unpacklo_epi64(q.mfRow01, q.mfRow01), _mm_unpackhi_epi64(q.mfRow01, q.mfRow01),
             _mm_unpacklo_epi64(q.mfRow23, q.mfRow23), _mm_unpackhi_epi64(q.mfRow23, q.mfRow23)}};
}

template <bool Sse41>
inline __m128i QuantPairRow(__m128i y, const PairParams &p, int i)
{
    if constexpr (Sse41)
        return Quant8Sse41(y, p.mf[i], p.q.f, p.q.shift);
    else
        return Quant8Sse2(y, p.mf[i], p.q.f, p.q.shift);
}

// Quantises a pair of chroma blocks (blocks 2j and 2j + 1 of a plane, row i of both in y[i]) into
// left and right; returns the OR of its levels other than each block's DC.
template <bool Sse41>
inline __m128i QuantChromaPair(const __m128i *y, const PairParams &p, ZelInt16 *left, ZelInt16 *right)
{
    const __m128i acLanes = _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    __m128i ac = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i l = QuantPairRow<Sse41>(y[i], p, i);
        ac = _mm_or_si128(ac, i == 0 ? _mm_and_si128(l, acLanes) : l);
        Store4(left + 4 * i, l);
        Store4(right + 4 * i, _mm_srli_si128(l, 8));
    }
    return ac;
}

inline bool AnyLane(__m128i v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) != 0xFFFF;
}

template <bool Sse41>
inline void ChromaAc(ZelInt16 *blocks, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra, ZelUint8 *acFlagCb,
                     ZelUint8 *acFlagCr)
{
    // Blocks 2j and 2j + 1 (one plane's) side by side: row i of both in register i. A plane's
    // flag says that some level other than a block's DC is non-zero.
    for (int plane = 0; plane < 2; ++plane) {
        const PairParams params = ParamsPair(plane ? qpCr : qpCb, intra);
        __m128i ac = _mm_setzero_si128();
        for (int pair = 0; pair < 2; ++pair) {
            ZelInt16 *left = blocks + 64 * plane + 32 * pair, *right = left + 16;
            __m128i y[4];
            for (int i = 0; i < 4; ++i) y[i] = _mm_unpacklo_epi64(Load4(left + 4 * i), Load4(right + 4 * i));
            Pass4(y);
            TransposePair4(y);
            Pass4(y);
            TransposePair4(y);
            ac = _mm_or_si128(ac, QuantChromaPair<Sse41>(y, params, left, right));
        }
        if (AnyLane(ac)) *(plane ? acFlagCr : acFlagCb) = 2;
    }
}

// The same from the samples: blocks 2j and 2j + 1 of a plane are rows 4j to 4j + 3 of its 8x8
// area, so a pair is four rows of eight differences. A block's DC coefficient is the sum of its
// residual, which the chroma DC transform takes.
template <bool Sse41>
inline void DiffChromaAc(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, const ZelUint8 *predCb,
                         const ZelUint8 *predCr, ZelInt32 predStride, ZelInt16 *blocks, ZelInt16 *dcSums,
                         ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra, ZelUint8 *acFlagCb, ZelUint8 *acFlagCr)
{
    for (int plane = 0; plane < 2; ++plane) {
        const PairParams params = ParamsPair(plane ? qpCr : qpCb, intra);
        const ZelUint8 *src = plane ? srcCr : srcCb, *pred = plane ? predCr : predCb;
        __m128i ac = _mm_setzero_si128();
        for (int pair = 0; pair < 2; ++pair) {
            ZelInt16 *left = blocks + 64 * plane + 32 * pair, *right = left + 16;
            __m128i y[4];
            ForwardDiffPair(src + std::ptrdiff_t(4 * pair) * srcStride, srcStride,
                            pred + std::ptrdiff_t(4 * pair) * predStride, predStride, y);
            dcSums[4 * plane + 2 * pair] = ZelInt16(_mm_extract_epi16(y[0], 0));
            dcSums[4 * plane + 2 * pair + 1] = ZelInt16(_mm_extract_epi16(y[0], 4));
            ac = _mm_or_si128(ac, QuantChromaPair<Sse41>(y, params, left, right));
        }
        *(plane ? acFlagCr : acFlagCb) = AnyLane(ac) ? 2 : 0;
    }
}

// The luma pairs of a quadrant in 16 lanes: the upper pair's row i in the low half of register i,
// the lower pair's in the high half. Every step below works within the halves (the unpacks and
// packs of 256-bit registers stay in their 128-bit lanes), so each half is coded exactly as the
// eight-lane kernels code that pair.
ZEL_AVX2 inline void Pass4x256(__m256i *x)
{
    const __m256i s03 = _mm256_add_epi16(x[0], x[3]), d03 = _mm256_sub_epi16(x[0], x[3]);
    const __m256i s12 = _mm256_add_epi16(x[1], x[2]), d12 = _mm256_sub_epi16(x[1], x[2]);
    x[0] = _mm256_add_epi16(s03, s12);
    x[1] = _mm256_add_epi16(_mm256_add_epi16(d03, d03), d12);
    x[2] = _mm256_sub_epi16(s03, s12);
    x[3] = _mm256_sub_epi16(d03, _mm256_add_epi16(d12, d12));
}

ZEL_AVX2 inline void TransposePair4x256(__m256i *r)
{
    const __m256i t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi16(r[2], r[3]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
    r[0] = _mm256_unpacklo_epi64(u0, u2);
    r[1] = _mm256_unpackhi_epi64(u0, u2);
    r[2] = _mm256_unpacklo_epi64(u1, u3);
    r[3] = _mm256_unpackhi_epi64(u1, u3);
}

// Quant8Sse2 in each half.
// The forward transforms of one 8x8 quadrant's four 4x4 blocks from source less prediction: the
// upper pair in each register's low lane, the lower pair in its high lane.
ZEL_AVX2 inline void ForwardDiffQuadrantAvx2(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                             ZelInt32 predStride, int x, int y, __m256i *r)
{
    const auto rows = [x](const ZelUint8 *p, ZelInt32 stride, int row) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + std::ptrdiff_t(row) * stride + x)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + std::ptrdiff_t(row + 4) * stride + x)));
    };
    for (int i = 0; i < 4; ++i)
        r[i] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(rows(src, srcStride, y + i)), _mm256_cvtepu8_epi16(rows(pred, predStride, y + i)));
    Pass4x256(r);
    TransposePair4x256(r);
    Pass4x256(r);
    TransposePair4x256(r);
}

// The largest sum of absolute differences of a 4x4 block whose levels are then all 0, by qp and
// intra. Row i of the forward transform has coefficients of at most m_i = 1, 2, 1, 2 in size, so
// |Y_ij| <= m_i m_j SAD and |Y_ij| MF_ij + f <= W SAD + f, W the largest m_i m_j MF_ij of the qp;
// a level is 0 exactly when |Y| MF + f < 2^shift, which W SAD + f < 2^shift then guarantees.
struct ZeroBounds {
    ZelUint32 sad[2][52];
};

const ZeroBounds &Bounds()
{
    static const ZeroBounds b = [] {
        const ZelH264QuantTables &t = T();
        ZeroBounds z{};
        for (int intra = 0; intra < 2; ++intra)
            for (int qp = 0; qp < 52; ++qp) {
                const auto &mf = t.mf4x4[t.qpMod6[qp]];
                ZelUint32 w = 0;
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) {
                        const ZelUint32 m = ZelUint32((i & 1) + 1) * ZelUint32((j & 1) + 1);
                        w = m * mf[i][j] > w ? m * mf[i][j] : w;
                    }
                const ZelUint32 room = (1u << t.shift4x4[qp]) - t.offset4x4[intra][qp]; // above 0
                z.sad[intra][qp] = (room - 1) / w;
            }
        return z;
    }();
    return b;
}

// The quadrants of a 16x16 luma area holding a 4x4 block whose SAD exceeds `bound` (bit k for
// quadrant k). Each band of four block rows sums its blocks' row pairs, the four-sample quarters
// of rows r and r + 1 put side by side: blocks 0 and 1 of the band from the low quarters, 2 and 3
// from the high ones.
inline unsigned QuadrantsOver(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                              __m128i bound)
{
    unsigned over = 0;
    for (int band = 0; band < 4; ++band) {
        __m128i left = _mm_setzero_si128(), right = _mm_setzero_si128();
        for (int r = 0; r < 4; r += 2) {
            const ZelUint8 *s = src + std::ptrdiff_t(4 * band + r) * srcStride;
            const ZelUint8 *p = pred + std::ptrdiff_t(4 * band + r) * predStride;
            const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + srcStride));
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + predStride));
            left = _mm_add_epi64(left, _mm_sad_epu8(_mm_unpacklo_epi32(s0, s1), _mm_unpacklo_epi32(p0, p1)));
            right = _mm_add_epi64(right, _mm_sad_epu8(_mm_unpackhi_epi32(s0, s1), _mm_unpackhi_epi32(p0, p1)));
        }
        const unsigned q = 2 * unsigned(band / 2);
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(left, bound)) != 0) over |= 1u << q;
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(right, bound)) != 0) over |= 2u << q;
    }
    return over;
}

// Whether every 4x4 block of an 8x8 chroma plane has a SAD of at most `bound`; sums receives
// each block's sum of source less prediction (its transformed DC coefficient), raster order.
inline bool ChromaPlaneWithin(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                              __m128i bound, ZelInt16 *sums)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i over = zero;
    for (int half = 0; half < 2; ++half) {
        __m128i sad = zero, srcSum = zero, predSum = zero;
        for (int r = 4 * half; r < 4 * half + 4; r += 2) {
            const ZelUint8 *s = src + std::ptrdiff_t(r) * srcStride, *p = pred + std::ptrdiff_t(r) * predStride;
            const __m128i sr = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + srcStride)));
            const __m128i pr = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + predStride)));
            sad = _mm_add_epi64(sad, _mm_sad_epu8(sr, pr));
            srcSum = _mm_add_epi64(srcSum, _mm_sad_epu8(sr, zero));
            predSum = _mm_add_epi64(predSum, _mm_sad_epu8(pr, zero));
        }
        over = _mm_or_si128(over, _mm_cmpgt_epi32(sad, bound));
        const __m128i dc = _mm_sub_epi32(srcSum, predSum);
        sums[2 * half] = ZelInt16(_mm_cvtsi128_si32(dc));
        sums[2 * half + 1] = ZelInt16(_mm_extract_epi16(dc, 4));
    }
    return _mm_movemask_epi8(over) == 0;
}

ZEL_AVX2 inline __m256i Quant16Avx2(__m256i y, __m256i mf, __m256i f, __m128i shift)
{
    const __m256i sign = _mm256_srai_epi16(y, 15);
    const __m256i a = _mm256_sub_epi16(_mm256_xor_si256(y, sign), sign);
    const __m256i lo = _mm256_mullo_epi16(a, mf), hi = _mm256_mulhi_epu16(a, mf);
    const __m256i p0 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), f), shift);
    const __m256i p1 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), f), shift);
    const __m256i q = _mm256_packs_epi32(p0, p1);
    return _mm256_sub_epi16(_mm256_xor_si256(q, sign), sign);
}

// 2x2 Hadamard of four 32-bit lanes (c00, c01, c10, c11) to (f00, f01, f10, f11).
ZEL_SSE41 inline __m128i Hadamard2x2(__m128i x)
{
    const __m128i t = _mm_add_epi32(_mm_sign_epi32(x, _mm_setr_epi32(1, -1, 1, -1)), _mm_shuffle_epi32(x, 0xB1));
    return _mm_add_epi32(_mm_sign_epi32(t, _mm_setr_epi32(1, 1, -1, -1)), _mm_shuffle_epi32(t, 0x4E));
}

ZEL_SSE41 inline __m128i QuantDc32(__m128i f, ZelInt32 qp, ZelInt32 intra)
{
    const ZelH264QuantTables &t = T();
    const __m128i mf = _mm_set1_epi32(t.mf4x4[t.qpMod6[qp]][0][0]);
    const __m128i off = _mm_set1_epi32(ZelInt32(t.offsetDc[intra ? 1 : 0][qp]));
    const __m128i q = _mm_srl_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_abs_epi32(f), mf), off),
                                    _mm_cvtsi32_si128(t.shiftDc[qp]));
    return _mm_sign_epi32(q, f);
}

// Summary of the four 16-bit lanes in the low half of v.
inline ZelUint32 Summary4(__m128i v)
{
    return (CountNonZero(_mm_unpacklo_epi64(v, v)) / 2) | DcBit(v);
}

} // namespace

extern "C" {

void ZelForwardTransform4x4_Sse2_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    __m128i r[4];
    Forward4x4(src, srcStride, r);
    for (int i = 0; i < 4; ++i) Store4(dst + i * dstStride, r[i]);
}

void ZelForwardTransform8x8_Sse2_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    __m128i r[8];
    Forward8x8(src, srcStride, r);
    for (int i = 0; i < 8; ++i) Store8(dst + i * dstStride, r[i]);
}

void ZelQuant4x4_Sse2_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride,
                       ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary)
{
    __m128i y[4];
    for (int i = 0; i < 4; ++i) y[i] = Load4(coefs + i * coefStride);
    *summary = QuantStore4x4<false>(y, Params4x4(qp, intra), levels, levelStride);
}

void ZelQuant8x8_Sse2_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride,
                       ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary)
{
    const ZelH264QuantTables &t = T();
    const __m128i f = _mm_set1_epi32(ZelInt32(t.offset8x8[intra ? 1 : 0][qp]));
    const __m128i shift = _mm_cvtsi32_si128(t.shift8x8[qp]);
    const int m = t.qpMod6[qp];
    ZelUint32 dc = 0;
    __m128i zeros = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        const __m128i mf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.mf8x8[m][i]));
        const __m128i l = Quant8Sse2(Load8(coefs + i * coefStride), mf, f, shift);
        if (i == 0) dc = DcBit(l);
        zeros = _mm_add_epi16(zeros, ZeroLanes(l));
        Store8(levels + i * levelStride, l);
    }
    *summary = (64u - SumCounts(zeros)) | dc;
}

void ZelQuant2x2Dc_Sse2_(const ZelInt16 *dcCoefs, ZelInt16 *dcLevels, ZelInt32 qp, ZelInt32 intra,
                         ZelUint32 *summary)
{
    const ZelH264QuantTables &t = T();
    const __m128i mf = _mm_set1_epi16(ZelInt16(t.mf4x4[t.qpMod6[qp]][0][0]));
    const __m128i l = Quant8Sse2(Load4(dcCoefs), mf, _mm_set1_epi32(ZelInt32(t.offsetDc[intra ? 1 : 0][qp])),
                                 _mm_cvtsi32_si128(t.shiftDc[qp]));
    Store4(dcLevels, l);
    *summary = Summary4(l);
}

void ZelTransQuant4x4_Sse2_(const ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *levels,
                            ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary)
{
    __m128i y[4];
    Forward4x4(residual, residualStride, y);
    *summary = QuantStore4x4<false>(y, Params4x4(qp, intra), levels, levelStride);
}

ZEL_SSE41 void ZelTransQuant4x4_Sse41_(const ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *levels,
                                       ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary)
{
    __m128i y[4];
    Forward4x4(residual, residualStride, y);
    *summary = QuantStore4x4<true>(y, Params4x4(qp, intra), levels, levelStride);
}

void ZelTransQuantChromaAc_Sse2_(ZelInt16 *blocks, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                 ZelUint8 *acFlagCb, ZelUint8 *acFlagCr)
{
    *acFlagCb = 0;
    *acFlagCr = 0;
    ChromaAc<false>(blocks, qpCb, qpCr, intra, acFlagCb, acFlagCr);
}

ZEL_SSE41 void ZelTransQuantChromaAc_Sse41_(ZelInt16 *blocks, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                            ZelUint8 *acFlagCb, ZelUint8 *acFlagCr)
{
    ChromaAc<true>(blocks, qpCb, qpCr, intra, acFlagCb, acFlagCr);
}

} // extern "C"

namespace {

inline QuantParams ReadyParams(const ZelH264Quant4x4 &quant)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(quant.mf)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant.mf + 8)), _mm_set1_epi32(ZelInt32(quant.offset)),
            _mm_cvtsi32_si128(ZelInt32(quant.shift))};
}

// The levels of a block (rows 0 and 1 in l01, rows 2 and 3 in l23) stored at stride 8; whether
// one of them is not 0.
inline ZelBool StoreLevelsAny(__m128i l01, __m128i l23, ZelInt16 *levels)
{
    Store4(levels, l01);
    Store4(levels + 8, _mm_srli_si128(l01, 8));
    Store4(levels + 16, l23);
    Store4(levels + 24, _mm_srli_si128(l23, 8));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(l01, l23), _mm_setzero_si128())) != 0xFFFF;
}

} // namespace

extern "C" {

ZelBool ZelDiffTransQuant4x4Ready_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt16 *levels,
                                        const ZelH264Quant4x4 *quant)
{
    const QuantParams q = ReadyParams(*quant);
    __m128i y01, y23;
    ForwardDiff4x4Halves(src, srcStride, pred, 4, &y01, &y23);
    return StoreLevelsAny(Quant8Sse2(y01, q.mfRow01, q.f, q.shift), Quant8Sse2(y23, q.mfRow23, q.f, q.shift), levels);
}

ZEL_SSE41 ZelBool ZelDiffTransQuant4x4Ready_Sse41_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                                   ZelInt16 *levels, const ZelH264Quant4x4 *quant)
{
    const QuantParams q = ReadyParams(*quant);
    __m128i y01, y23;
    ForwardDiff4x4Halves(src, srcStride, pred, 4, &y01, &y23);
    return StoreLevelsAny(Quant8Sse41(y01, q.mfRow01, q.f, q.shift), Quant8Sse41(y23, q.mfRow23, q.f, q.shift),
                          levels);
}

// The ready kernel in AVX2: the source rows gathered into one register in the order the first
// pass wants (0, 1, 3, 2), the prediction (16 bytes at pitch 4) loaded whole and put in that
// order by one shuffle, the differences formed by one multiply-add of each row pair with
// (1, -1); then the same passes in three-operand form and the sixteen coefficients quantised as
// one 256-bit register (rows 0 and 1 in the low half, 2 and 3 in the high one, as the
// multipliers lie). The same levels: every lane takes the SSE4.1 form's steps.
ZEL_AVX2 ZelBool ZelDiffTransQuant4x4Ready_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                                 ZelInt16 *levels, const ZelH264Quant4x4 *quant)
{
    auto row = [src, srcStride](int i) {
        std::int32_t v;
        std::memcpy(&v, src + std::ptrdiff_t(i) * srcStride, 4);
        return v;
    };
    __m128i s = _mm_cvtsi32_si128(row(0));
    s = _mm_insert_epi32(s, row(1), 1);
    s = _mm_insert_epi32(s, row(3), 2);
    s = _mm_insert_epi32(s, row(2), 3);
    const __m128i p =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pred)), _MM_SHUFFLE(2, 3, 1, 0));
    // An unsigned source byte times 1 plus its unsigned prediction byte times -1: s - p, exact.
    const __m128i plusMinus = _mm_set1_epi16(short(0xFF01));
    __m128i a, b, y01, y23;
    PassHalves(_mm_maddubs_epi16(_mm_unpacklo_epi8(s, p), plusMinus),
               _mm_maddubs_epi16(_mm_unpackhi_epi8(s, p), plusMinus), &a, &b);
    TransposeHalves(&a, &b);
    PassHalves(a, _mm_shuffle_epi32(b, 0x4E), &y01, &y23);
    TransposeHalves(&y01, &y23);
    const __m256i y = _mm256_inserti128_si256(_mm256_castsi128_si256(y01), y23, 1);
    const __m256i mf = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(quant->mf));
    const __m256i f = _mm256_set1_epi32(ZelInt32(quant->offset));
    const __m128i shift = _mm_cvtsi32_si128(ZelInt32(quant->shift));
    const __m256i m = _mm256_abs_epi16(y);
    const __m256i lo = _mm256_mullo_epi16(m, mf), hi = _mm256_mulhi_epu16(m, mf);
    const __m256i q = _mm256_packs_epi32(_mm256_srl_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), f), shift),
                                         _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), f), shift));
    const __m256i l = _mm256_sign_epi16(q, y);
    const __m128i l01 = _mm256_castsi256_si128(l), l23 = _mm256_extracti128_si256(l, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(levels), l01);
    _mm_storeh_pd(reinterpret_cast<double *>(levels + 8), _mm_castsi128_pd(l01));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(levels + 16), l23);
    _mm_storeh_pd(reinterpret_cast<double *>(levels + 24), _mm_castsi128_pd(l23));
    return !_mm256_testz_si256(l, l);
}

void ZelDiffTransQuant4x4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra,
                                ZelUint32 *summary)
{
    const QuantParams q = Params4x4(qp, intra);
    __m128i y01, y23;
    ForwardDiff4x4Halves(src, srcStride, pred, predStride, &y01, &y23);
    *summary = QuantStoreHalves<false>(y01, y23, q, levels, levelStride);
}

ZEL_SSE41 void ZelDiffTransQuant4x4_Sse41_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                           ZelInt32 predStride, ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                                           ZelInt32 intra, ZelUint32 *summary)
{
    // The quantisation parameters first: their table's one-time set-up is a call, which the
    // rows' registers would otherwise be spilled around.
    const QuantParams q = Params4x4(qp, intra);
    __m128i y01, y23;
    ForwardDiff4x4Halves(src, srcStride, pred, predStride, &y01, &y23);
    *summary = QuantStoreHalves<true>(y01, y23, q, levels, levelStride);
}

void ZelDiffTransQuantChromaAc_Sse2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                     const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                     ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                     ZelUint8 *acFlagCb, ZelUint8 *acFlagCr)
{
    DiffChromaAc<false>(srcCb, srcCr, srcStride, predCb, predCr, predStride, blocks, dcSums, qpCb, qpCr, intra,
                        acFlagCb, acFlagCr);
}

ZEL_SSE41 void ZelDiffTransQuantChromaAc_Sse41_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                                const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                                ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr,
                                                ZelInt32 intra, ZelUint8 *acFlagCb, ZelUint8 *acFlagCr)
{
    DiffChromaAc<true>(srcCb, srcCr, srcStride, predCb, predCr, predStride, blocks, dcSums, qpCb, qpCr, intra,
                       acFlagCb, acFlagCr);
}

void ZelTransQuant8x8x4_Sse2_(ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    ZelUint8 mask = 0;
    for (int k = 0; k < 4; ++k) {
        if (TransQuant8x8<false>(blocks + 64 * k, 8, blocks + 64 * k, 8, qp, intra) & 127)
            mask = ZelUint8(mask | (1u << k));
    }
    *cbp = mask;
}

ZEL_SSE41 ZelUint32 ZelTransQuant8x8_Sse41_(ZelInt16 *block, ZelInt32 qp, ZelInt32 intra)
{
    return TransQuant8x8<true>(block, 8, block, 8, qp, intra);
}

void ZelDiffTransQuant8x8x4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                  ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    DiffTransQuant8x8x4<false>(src, srcStride, pred, predStride, blocks, qp, intra, cbp);
}

ZEL_SSE41 void ZelDiffTransQuant8x8x4_Sse41_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                             ZelInt32 predStride, ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra,
                                             ZelUint8 *cbp)
{
    DiffTransQuant8x8x4<true>(src, srcStride, pred, predStride, blocks, qp, intra, cbp);
}

void ZelTransQuant8x8x4_Sse41_(ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    ZelUint8 mask = 0;
    for (int k = 0; k < 4; ++k) {
        if (ZelTransQuant8x8_Sse41_(blocks + 64 * k, qp, intra) & 127) mask = ZelUint8(mask | (1u << k));
    }
    *cbp = mask;
}

void ZelTransQuantLuma4x4x16_Sse2_(ZelInt16 *coefs, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    const PairParams params = ParamsPair(qp, intra);
    ZelUint8 mask = 0;
    for (int k = 0; k < 4; ++k) {
        // The quadrant's upper and lower pairs of blocks; its bit says whether any level is
        // non-zero.
        __m128i any = _mm_setzero_si128();
        for (int half = 0; half < 2; ++half) {
            ZelInt16 *pair = coefs + 64 * k + 32 * half;
            __m128i y[4];
            Forward4x4Pair(pair, 8, y);
            for (int i = 0; i < 4; ++i) {
                const __m128i l = QuantPairRow<false>(y[i], params, i);
                any = _mm_or_si128(any, l);
                Store8(pair + i * 8, l);
            }
        }
        if (AnyLane(any)) mask = ZelUint8(mask | (1u << k));
    }
    *cbp = mask;
}

void ZelDiffTransQuantLuma4x4x16_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                       ZelInt32 predStride, ZelInt16 *levels, ZelInt32 qp, ZelInt32 intra,
                                       ZelUint8 *cbp)
{
    const PairParams params = ParamsPair(qp, intra);
    ZelUint8 mask = 0;
    for (int k = 0; k < 4; ++k) {
        const int x = 8 * (k % 2), y0 = 8 * (k / 2);
        __m128i any = _mm_setzero_si128();
        for (int half = 0; half < 2; ++half) {
            const int y = y0 + 4 * half;
            ZelInt16 *pair = levels + 64 * k + 32 * half;
            __m128i c[4];
            ForwardDiffPair(src + std::ptrdiff_t(y) * srcStride + x, srcStride, pred + std::ptrdiff_t(y) * predStride + x,
                            predStride, c);
            for (int i = 0; i < 4; ++i) {
                const __m128i l = QuantPairRow<false>(c[i], params, i);
                any = _mm_or_si128(any, l);
                Store8(pair + i * 8, l);
            }
        }
        if (AnyLane(any)) mask = ZelUint8(mask | (1u << k));
    }
    *cbp = mask;
}

ZEL_AVX2 void ZelDiffTransQuantLuma4x4x16_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                                ZelInt32 predStride, ZelInt16 *levels, ZelInt32 qp, ZelInt32 intra,
                                                ZelUint8 *cbp)
{
    // A quadrant whose blocks all stay within the zero bound has only 0 levels.
    const unsigned over =
        QuadrantsOver(src, srcStride, pred, predStride, _mm_set1_epi32(ZelInt32(Bounds().sad[intra ? 1 : 0][qp])));
    if (over == 0) {
        for (int i = 0; i < 16; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i *>(levels + 16 * i), _mm256_setzero_si256());
        *cbp = 0;
        return;
    }
    const PairParams params = ParamsPair(qp, intra);
    __m256i mf[4];
    for (int i = 0; i < 4; ++i) mf[i] = _mm256_broadcastsi128_si256(params.mf[i]);
    const __m256i f = _mm256_broadcastsi128_si256(params.q.f);
    ZelUint8 mask = 0;
    for (int k = 0; k < 4; ++k) {
        const int x = 8 * (k % 2), y = 8 * (k / 2);
        ZelInt16 *quadrant = levels + 64 * k;
        if (!(over & (1u << k))) {
            for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i *>(quadrant + 16 * i), _mm256_setzero_si256());
            continue;
        }
        __m256i r[4];
        ForwardDiffQuadrantAvx2(src, srcStride, pred, predStride, x, y, r);
        __m256i any = _mm256_setzero_si256();
        for (int i = 0; i < 4; ++i) {
            const __m256i l = Quant16Avx2(r[i], mf[i], f, params.q.shift);
            any = _mm256_or_si256(any, l);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(quadrant + 8 * i), _mm256_castsi256_si128(l));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(quadrant + 32 + 8 * i), _mm256_extracti128_si256(l, 1));
        }
        if (!_mm256_testz_si256(any, any)) mask = ZelUint8(mask | (1u << k));
    }
    *cbp = mask;
}

void ZelDiffTransQuantLuma16x16_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                      ZelInt32 predStride, ZelInt16 *levels, ZelInt16 *dcCoefs, ZelInt32 qp,
                                      ZelUint8 *acAny)
{
    // As the 4x4x16 kernel; each pair's two DC coefficients are lanes 0 and 4 of its first row,
    // and the AC test leaves those lanes out.
    const PairParams params = ParamsPair(qp, 1);
    const __m128i acLanes = _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    __m128i ac = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const int x = 8 * (k % 2), y0 = 8 * (k / 2);
        for (int half = 0; half < 2; ++half) {
            const int y = y0 + 4 * half;
            ZelInt16 *pair = levels + 64 * k + 32 * half;
            __m128i c[4];
            ForwardDiffPair(src + std::ptrdiff_t(y) * srcStride + x, srcStride, pred + std::ptrdiff_t(y) * predStride + x,
                            predStride, c);
            dcCoefs[y + x / 4] = ZelInt16(_mm_extract_epi16(c[0], 0));
            dcCoefs[y + x / 4 + 1] = ZelInt16(_mm_extract_epi16(c[0], 4));
            for (int i = 0; i < 4; ++i) {
                const __m128i l = QuantPairRow<false>(c[i], params, i);
                ac = _mm_or_si128(ac, i == 0 ? _mm_and_si128(l, acLanes) : l);
                Store8(pair + i * 8, l);
            }
        }
    }
    *acAny = AnyLane(ac) ? 1 : 0;
}

ZEL_AVX2 void ZelDiffTransQuantLuma16x16_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                               ZelInt32 predStride, ZelInt16 *levels, ZelInt16 *dcCoefs, ZelInt32 qp,
                                               ZelUint8 *acAny)
{
    // As the 4x4x16 kernel: the upper pair's DC coefficients are lanes 0 and 4 of the first row,
    // the lower pair's lanes 8 and 12.
    const PairParams params = ParamsPair(qp, 1);
    __m256i mf[4];
    for (int i = 0; i < 4; ++i) mf[i] = _mm256_broadcastsi128_si256(params.mf[i]);
    const __m256i f = _mm256_broadcastsi128_si256(params.q.f);
    const __m256i acLanes = _mm256_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    __m256i ac = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
        const int x = 8 * (k % 2), y = 8 * (k / 2);
        __m256i r[4];
        ForwardDiffQuadrantAvx2(src, srcStride, pred, predStride, x, y, r);
        dcCoefs[y + x / 4] = ZelInt16(_mm256_extract_epi16(r[0], 0));
        dcCoefs[y + x / 4 + 1] = ZelInt16(_mm256_extract_epi16(r[0], 4));
        dcCoefs[y + 4 + x / 4] = ZelInt16(_mm256_extract_epi16(r[0], 8));
        dcCoefs[y + 4 + x / 4 + 1] = ZelInt16(_mm256_extract_epi16(r[0], 12));
        ZelInt16 *quadrant = levels + 64 * k;
        for (int i = 0; i < 4; ++i) {
            const __m256i l = Quant16Avx2(r[i], mf[i], f, params.q.shift);
            ac = _mm256_or_si256(ac, i == 0 ? _mm256_and_si256(l, acLanes) : l);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(quadrant + 8 * i), _mm256_castsi256_si128(l));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(quadrant + 32 + 8 * i), _mm256_extracti128_si256(l, 1));
        }
    }
    *acAny = _mm256_testz_si256(ac, ac) ? 0 : 1;
}

ZEL_AVX2 void ZelDiffTransQuantChromaAc_Avx2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                              const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                              ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr,
                                              ZelInt32 intra, ZelUint8 *acFlagCb, ZelUint8 *acFlagCr)
{
    // Both planes within the zero bound: every level is 0, and the DC sums are the blocks' sums.
    const ZeroBounds &zb = Bounds();
    if (ChromaPlaneWithin(srcCb, srcStride, predCb, predStride, _mm_set1_epi32(ZelInt32(zb.sad[intra ? 1 : 0][qpCb])),
                          dcSums) &&
        ChromaPlaneWithin(srcCr, srcStride, predCr, predStride, _mm_set1_epi32(ZelInt32(zb.sad[intra ? 1 : 0][qpCr])),
                          dcSums + 4)) {
        for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i *>(blocks + 16 * i), _mm256_setzero_si256());
        *acFlagCb = 0;
        *acFlagCr = 0;
        return;
    }
    // Pair j of Cb in the low halves, pair j of Cr in the high halves: each half takes its own
    // plane's multipliers, offset and shift (a shift count per 32-bit lane).
    const PairParams cb = ParamsPair(qpCb, intra), cr = ParamsPair(qpCr, intra);
    __m256i mf[4];
    for (int i = 0; i < 4; ++i) mf[i] = _mm256_set_m128i(cr.mf[i], cb.mf[i]);
    const __m256i f = _mm256_set_m128i(cr.q.f, cb.q.f);
    const __m256i shift = _mm256_set_m128i(_mm_set1_epi32(_mm_cvtsi128_si32(cr.q.shift)),
                                           _mm_set1_epi32(_mm_cvtsi128_si32(cb.q.shift)));
    const __m256i acLanes = _mm256_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    __m256i ac = _mm256_setzero_si256();
    for (int pair = 0; pair < 2; ++pair) {
        __m256i r[4];
        for (int i = 0; i < 4; ++i) {
            const std::ptrdiff_t row = 4 * pair + i;
            const auto both = [row](const ZelUint8 *a, const ZelUint8 *b, ZelInt32 stride) {
                return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + row * stride)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + row * stride)));
            };
            r[i] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(both(srcCb, srcCr, srcStride)),
                                    _mm256_cvtepu8_epi16(both(predCb, predCr, predStride)));
        }
        Pass4x256(r);
        TransposePair4x256(r);
        Pass4x256(r);
        TransposePair4x256(r);
        const __m128i dcCb = _mm256_castsi256_si128(r[0]), dcCr = _mm256_extracti128_si256(r[0], 1);
        dcSums[2 * pair] = ZelInt16(_mm_extract_epi16(dcCb, 0));
        dcSums[2 * pair + 1] = ZelInt16(_mm_extract_epi16(dcCb, 4));
        dcSums[4 + 2 * pair] = ZelInt16(_mm_extract_epi16(dcCr, 0));
        dcSums[4 + 2 * pair + 1] = ZelInt16(_mm_extract_epi16(dcCr, 4));
        ZelInt16 *leftCb = blocks + 32 * pair, *leftCr = blocks + 64 + 32 * pair;
        for (int i = 0; i < 4; ++i) {
            // Quant8Sse2 per half, with the per-lane shift.
            const __m256i y = r[i];
            const __m256i sign = _mm256_srai_epi16(y, 15);
            const __m256i a = _mm256_sub_epi16(_mm256_xor_si256(y, sign), sign);
            const __m256i lo = _mm256_mullo_epi16(a, mf[i]), hi = _mm256_mulhi_epu16(a, mf[i]);
            const __m256i p0 = _mm256_srlv_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), f), shift);
            const __m256i p1 = _mm256_srlv_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), f), shift);
            const __m256i q = _mm256_packs_epi32(p0, p1);
            const __m256i l = _mm256_sub_epi16(_mm256_xor_si256(q, sign), sign);
            ac = _mm256_or_si256(ac, i == 0 ? _mm256_and_si256(l, acLanes) : l);
            const __m128i lCb = _mm256_castsi256_si128(l), lCr = _mm256_extracti128_si256(l, 1);
            Store4(leftCb + 4 * i, lCb);
            Store4(leftCb + 16 + 4 * i, _mm_srli_si128(lCb, 8));
            Store4(leftCr + 4 * i, lCr);
            Store4(leftCr + 16 + 4 * i, _mm_srli_si128(lCr, 8));
        }
    }
    *acFlagCb = AnyLane(_mm256_castsi256_si128(ac)) ? 2 : 0;
    *acFlagCr = AnyLane(_mm256_extracti128_si256(ac, 1)) ? 2 : 0;
}

ZEL_SSE41 ZelInt16 ZelTransQuant2x2Dc_Sse41_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qp, ZelInt32 intra,
                                             ZelUint32 *summary)
{
    const __m128i q = QuantDc32(Hadamard2x2(_mm_cvtepi16_epi32(Load4(dcIn))), qp, intra);
    const __m128i l = _mm_packs_epi32(q, q);
    Store4(dcLevels, l);
    *summary = Summary4(l);
    return ZelInt16(_mm_cvtsi128_si32(l));
}

ZEL_SSE41 void ZelTransQuantChromaDc_Sse41_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qpCb, ZelInt32 qpCr,
                                            ZelUint32 *summaryCb, ZelUint32 *summaryCr, ZelInt32 intra)
{
    const __m128i in = Load8(dcIn);
    const __m128i cb = QuantDc32(Hadamard2x2(_mm_cvtepi16_epi32(in)), qpCb, intra);
    const __m128i cr = QuantDc32(Hadamard2x2(_mm_cvtepi16_epi32(_mm_srli_si128(in, 8))), qpCr, intra);
    const __m128i l = _mm_packs_epi32(cb, cr);
    Store8(dcLevels, l);
    *summaryCb = Summary4(l);
    *summaryCr = Summary4(_mm_srli_si128(l, 8));
}

void ZelH264EncoderSelectKernels_(const ZelProcessorInfo *processor)
{
    ZelH264MeSelectKernels_(processor);
    ZelTransQuantChromaDc = ZelTransQuantChromaDc_C_;
    ZelTransQuant4x4 = ZelTransQuant4x4_C_;
    ZelTransQuantChromaAc = ZelTransQuantChromaAc_C_;
    ZelTransQuant8x8x4 = ZelTransQuant8x8x4_C_;
    ZelDiffTransQuant8x8x4 = ZelDiffTransQuant8x8x4_C_;
    ZelDiffTransQuantChromaAc = ZelDiffTransQuantChromaAc_C_;
    ZelDiffTransQuant4x4 = ZelDiffTransQuant4x4_C_;
    ZelDiffTransQuant4x4Ready = ZelDiffTransQuant4x4Ready_C_;
    ZelDiffTransQuantLuma4x4x16 = ZelDiffTransQuantLuma4x4x16_C_;
    ZelDiffTransQuantLuma16x16 = ZelDiffTransQuantLuma16x16_C_;
    ZelH264Intra4x4Floors = ZelH264Intra4x4Floors_C_;
    if (processor->architecture != ZEL_PROCESSOR_ARCH_X86 && processor->architecture != ZEL_PROCESSOR_ARCH_X86_64)
        return;
    if (processor->hasSsse3) ZelH264Intra4x4Floors = ZelH264Intra4x4Floors_Ssse3_;
    if (processor->hasAvx2) ZelH264Intra4x4Floors = ZelH264Intra4x4Floors_Avx2_;
    if (processor->hasSse2) {
        ZelTransQuant4x4 = ZelTransQuant4x4_Sse2_;
        ZelTransQuantChromaAc = ZelTransQuantChromaAc_Sse2_;
        ZelTransQuant8x8x4 = ZelTransQuant8x8x4_Sse2_;
        ZelDiffTransQuant8x8x4 = ZelDiffTransQuant8x8x4_Sse2_;
        ZelDiffTransQuantChromaAc = ZelDiffTransQuantChromaAc_Sse2_;
        ZelDiffTransQuant4x4 = ZelDiffTransQuant4x4_Sse2_;
        ZelDiffTransQuant4x4Ready = ZelDiffTransQuant4x4Ready_Sse2_;
        ZelDiffTransQuantLuma4x4x16 = ZelDiffTransQuantLuma4x4x16_Sse2_;
        ZelDiffTransQuantLuma16x16 = ZelDiffTransQuantLuma16x16_Sse2_;
    }
    // The SSE4.1 variants also use SSSE3 operations; only the SSE4.1 flag is tested.
    if (processor->hasSse41) {
        ZelTransQuantChromaDc = ZelTransQuantChromaDc_Sse41_;
        ZelTransQuant4x4 = ZelTransQuant4x4_Sse41_;
        ZelTransQuantChromaAc = ZelTransQuantChromaAc_Sse41_;
        ZelTransQuant8x8x4 = ZelTransQuant8x8x4_Sse41_;
        ZelDiffTransQuant8x8x4 = ZelDiffTransQuant8x8x4_Sse41_;
        ZelDiffTransQuantChromaAc = ZelDiffTransQuantChromaAc_Sse41_;
        ZelDiffTransQuant4x4 = ZelDiffTransQuant4x4_Sse41_;
        ZelDiffTransQuant4x4Ready = ZelDiffTransQuant4x4Ready_Sse41_;
    }
    if (processor->hasAvx2) {
        ZelDiffTransQuantLuma4x4x16 = ZelDiffTransQuantLuma4x4x16_Avx2_;
        ZelDiffTransQuantLuma16x16 = ZelDiffTransQuantLuma16x16_Avx2_;
        ZelDiffTransQuantChromaAc = ZelDiffTransQuantChromaAc_Avx2_;
        ZelDiffTransQuant4x4Ready = ZelDiffTransQuant4x4Ready_Avx2_;
    }
}

} // extern "C"

#else

// Elsewhere the vector names stand for the plain kernels and the plain slots stay.
extern "C" {

void ZelForwardTransform4x4_Sse2_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    ZelForwardTransform4x4_C_(src, srcStride, dst, dstStride);
}
void ZelForwardTransform8x8_Sse2_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    ZelForwardTransform8x8_C_(src, srcStride, dst, dstStride);
}
void ZelQuant4x4_Sse2_(const ZelInt16 *c, ZelInt32 cs, ZelInt16 *l, ZelInt32 ls, ZelInt32 qp, ZelInt32 intra,
                       ZelUint32 *summary)
{
    ZelQuant4x4_C_(c, cs, l, ls, qp, intra, summary);
}
void ZelQuant8x8_Sse2_(const ZelInt16 *c, ZelInt32 cs, ZelInt16 *l, ZelInt32 ls, ZelInt32 qp, ZelInt32 intra,
                       ZelUint32 *summary)
{
    ZelQuant8x8_C_(c, cs, l, ls, qp, intra, summary);
}
void ZelQuant2x2Dc_Sse2_(const ZelInt16 *dcCoefs, ZelInt16 *dcLevels, ZelInt32 qp, ZelInt32 intra,
                         ZelUint32 *summary)
{
    const ZelH264QuantTables *t = ZelH264GetQuantTables();
    const ZelUint32 mf = t->mf4x4[t->qpMod6[qp]][0][0], f = t->offsetDc[intra ? 1 : 0][qp];
    ZelUint32 n = 0;
    for (int k = 0; k < 4; ++k) {
        const ZelInt32 y = dcCoefs[k];
        const ZelInt32 q = ZelInt32((ZelUint32(y < 0 ? -y : y) * mf + f) >> t->shiftDc[qp]);
        dcLevels[k] = ZelInt16(y < 0 ? -q : q);
        n += dcLevels[k] != 0;
    }
    *summary = n | (dcLevels[0] != 0 ? 128u : 0u);
}
void ZelTransQuant4x4_Sse2_(const ZelInt16 *r, ZelInt32 rs, ZelInt16 *l, ZelInt32 ls, ZelInt32 qp, ZelInt32 intra,
                            ZelUint32 *summary)
{
    ZelTransQuant4x4_C_(r, rs, l, ls, qp, intra, summary);
}
void ZelTransQuant4x4_Sse41_(const ZelInt16 *r, ZelInt32 rs, ZelInt16 *l, ZelInt32 ls, ZelInt32 qp, ZelInt32 intra,
                             ZelUint32 *summary)
{
    ZelTransQuant4x4_C_(r, rs, l, ls, qp, intra, summary);
}
void ZelTransQuantChromaAc_Sse2_(ZelInt16 *b, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra, ZelUint8 *fCb,
                                 ZelUint8 *fCr)
{
    *fCb = 0;
    *fCr = 0;
    ZelTransQuantChromaAc_C_(b, qpCb, qpCr, intra, fCb, fCr);
}
void ZelTransQuantChromaAc_Sse41_(ZelInt16 *b, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra, ZelUint8 *fCb,
                                  ZelUint8 *fCr)
{
    ZelTransQuantChromaAc_C_(b, qpCb, qpCr, intra, fCb, fCr);
}
void ZelTransQuant8x8x4_Sse2_(ZelInt16 *b, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    ZelTransQuant8x8x4_C_(b, qp, intra, cbp);
}
void ZelTransQuant8x8x4_Sse41_(ZelInt16 *b, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    ZelTransQuant8x8x4_C_(b, qp, intra, cbp);
}
ZelUint32 ZelTransQuant8x8_Sse41_(ZelInt16 *block, ZelInt32 qp, ZelInt32 intra)
{
    ZelInt16 coefs[64];
    ZelUint32 summary = 0;
    ZelForwardTransform8x8_C_(block, 8, coefs, 8);
    ZelQuant8x8_C_(coefs, 8, block, 8, qp, intra, &summary);
    return summary;
}
void ZelTransQuantLuma4x4x16_Sse2_(ZelInt16 *coefs, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    static constexpr int kOffsets[4] = {0, 4, 32, 36};
    *cbp = 0;
    for (int k = 0; k < 4; ++k) {
        for (int b = 0; b < 4; ++b) {
            ZelUint32 summary = 0;
            ZelInt16 *block = coefs + 64 * k + kOffsets[b];
            ZelTransQuant4x4_C_(block, 8, block, 8, qp, intra, &summary);
            if (summary & 31) *cbp = ZelUint8(*cbp | (1u << k));
        }
    }
}
void ZelDiffTransQuantChromaAc_Avx2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                     const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                     ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                     ZelUint8 *acFlagCb, ZelUint8 *acFlagCr)
{
    ZelDiffTransQuantChromaAc_C_(srcCb, srcCr, srcStride, predCb, predCr, predStride, blocks, dcSums, qpCb, qpCr, intra,
                                 acFlagCb, acFlagCr);
}
void ZelDiffTransQuantLuma4x4x16_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                       ZelInt32 predStride, ZelInt16 *levels, ZelInt32 qp, ZelInt32 intra,
                                       ZelUint8 *cbp)
{
    ZelDiffTransQuantLuma4x4x16_C_(src, srcStride, pred, predStride, levels, qp, intra, cbp);
}
void ZelDiffTransQuant4x4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra,
                                ZelUint32 *summary)
{
    ZelDiffTransQuant4x4_C_(src, srcStride, pred, predStride, levels, levelStride, qp, intra, summary);
}
void ZelDiffTransQuant4x4_Sse41_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                 ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra,
                                 ZelUint32 *summary)
{
    ZelDiffTransQuant4x4_C_(src, srcStride, pred, predStride, levels, levelStride, qp, intra, summary);
}
ZelBool ZelDiffTransQuant4x4Ready_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt16 *levels,
                                        const ZelH264Quant4x4 *quant)
{
    return ZelDiffTransQuant4x4Ready_C_(src, srcStride, pred, levels, quant);
}
ZelBool ZelDiffTransQuant4x4Ready_Sse41_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                         ZelInt16 *levels, const ZelH264Quant4x4 *quant)
{
    return ZelDiffTransQuant4x4Ready_C_(src, srcStride, pred, levels, quant);
}
ZelBool ZelDiffTransQuant4x4Ready_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                        ZelInt16 *levels, const ZelH264Quant4x4 *quant)
{
    return ZelDiffTransQuant4x4Ready_C_(src, srcStride, pred, levels, quant);
}
void ZelDiffTransQuantLuma4x4x16_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                       ZelInt32 predStride, ZelInt16 *levels, ZelInt32 qp, ZelInt32 intra,
                                       ZelUint8 *cbp)
{
    ZelDiffTransQuantLuma4x4x16_C_(src, srcStride, pred, predStride, levels, qp, intra, cbp);
}
void ZelDiffTransQuantLuma16x16_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                      ZelInt32 predStride, ZelInt16 *levels, ZelInt16 *dcCoefs, ZelInt32 qp,
                                      ZelUint8 *acAny)
{
    ZelDiffTransQuantLuma16x16_C_(src, srcStride, pred, predStride, levels, dcCoefs, qp, acAny);
}
void ZelDiffTransQuant8x8x4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                  ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    ZelDiffTransQuant8x8x4_C_(src, srcStride, pred, predStride, blocks, qp, intra, cbp);
}
void ZelDiffTransQuant8x8x4_Sse41_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                   ZelInt32 predStride, ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    ZelDiffTransQuant8x8x4_C_(src, srcStride, pred, predStride, blocks, qp, intra, cbp);
}
void ZelDiffTransQuantLuma16x16_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                      ZelInt32 predStride, ZelInt16 *levels, ZelInt16 *dcCoefs, ZelInt32 qp,
                                      ZelUint8 *acAny)
{
    ZelDiffTransQuantLuma16x16_C_(src, srcStride, pred, predStride, levels, dcCoefs, qp, acAny);
}
void ZelDiffTransQuantChromaAc_Sse2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                     const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                     ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                     ZelUint8 *acFlagCb, ZelUint8 *acFlagCr)
{
    ZelDiffTransQuantChromaAc_C_(srcCb, srcCr, srcStride, predCb, predCr, predStride, blocks, dcSums, qpCb, qpCr, intra,
                                 acFlagCb, acFlagCr);
}
void ZelDiffTransQuantChromaAc_Sse41_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                      const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                      ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                      ZelUint8 *acFlagCb, ZelUint8 *acFlagCr)
{
    ZelDiffTransQuantChromaAc_C_(srcCb, srcCr, srcStride, predCb, predCr, predStride, blocks, dcSums, qpCb, qpCr, intra,
                                 acFlagCb, acFlagCr);
}
ZelInt16 ZelTransQuant2x2Dc_Sse41_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qp, ZelInt32 intra,
                                   ZelUint32 *summary)
{
    return ZelTransQuant2x2Dc_C_(dcIn, dcLevels, qp, intra, summary);
}
void ZelTransQuantChromaDc_Sse41_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qpCb, ZelInt32 qpCr,
                                  ZelUint32 *summaryCb, ZelUint32 *summaryCr, ZelInt32 intra)
{
    ZelTransQuantChromaDc_C_(dcIn, dcLevels, qpCb, qpCr, summaryCb, summaryCr, intra);
}
void ZelH264EncoderSelectKernels_(const ZelProcessorInfo *processor)
{
    ZelH264MeSelectKernels_(processor);
    ZelTransQuantChromaDc = ZelTransQuantChromaDc_C_;
    ZelTransQuant4x4 = ZelTransQuant4x4_C_;
    ZelTransQuantChromaAc = ZelTransQuantChromaAc_C_;
    ZelTransQuant8x8x4 = ZelTransQuant8x8x4_C_;
    ZelDiffTransQuant8x8x4 = ZelDiffTransQuant8x8x4_C_;
    ZelDiffTransQuantChromaAc = ZelDiffTransQuantChromaAc_C_;
    ZelDiffTransQuant4x4 = ZelDiffTransQuant4x4_C_;
    ZelDiffTransQuant4x4Ready = ZelDiffTransQuant4x4Ready_C_;
    ZelDiffTransQuantLuma4x4x16 = ZelDiffTransQuantLuma4x4x16_C_;
    ZelDiffTransQuantLuma16x16 = ZelDiffTransQuantLuma16x16_C_;
    ZelH264Intra4x4Floors = ZelH264Intra4x4Floors_C_;
}

} // extern "C"

#endif
