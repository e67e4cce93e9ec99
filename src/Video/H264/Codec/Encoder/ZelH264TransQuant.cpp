// SSE2 and SSE4.1 forward transform and quantisation kernels and the choice of the slot
// variants. The transforms run on whole rows (16-bit lanes, columns by transposition); the
// quantisation forms |Y| MF + f in 32-bit lanes, packs with signed saturation and puts the sign
// back; non-zero levels are counted from vector compares. The SSE2 code is the x86-64 baseline;
// the SSE4.1 functions carry their own target attribute so the rest of the build stays baseline.
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

#include "Video/H264/Codec/Encoder/ZelH264MeInterp.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "Video/Common/ZelVideoDspLanes.h"

#define ZEL_SSE41 __attribute__((target("sse4.1,ssse3")))

namespace {

const ZelH264QuantTables &T()
{
    static const ZelH264QuantTables &t = *ZelH264GetQuantTables();
    return t;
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

// The same with 32-bit multiplies and the SSSE3 absolute value and sign.
ZEL_SSE41 inline __m128i Quant8Sse41(__m128i y, __m128i mf, __m128i f, __m128i shift)
{
    const __m128i a = _mm_abs_epi16(y);
    const __m128i zero = _mm_setzero_si128();
    const __m128i p0 = _mm_mullo_epi32(_mm_cvtepu16_epi32(a), _mm_cvtepu16_epi32(mf));
    const __m128i p1 = _mm_mullo_epi32(_mm_unpackhi_epi16(a, zero), _mm_unpackhi_epi16(mf, zero));
    const __m128i q = _mm_packs_epi32(_mm_srl_epi32(_mm_add_epi32(p0, f), shift),
                                      _mm_srl_epi32(_mm_add_epi32(p1, f), shift));
    return _mm_sign_epi16(q, y);
}

// Non-zero 16-bit lanes of v.
inline ZelUint32 CountNonZero(__m128i v)
{
    const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128()));
    return 8u - ZelUint32(__builtin_popcount(ZelUint32(zeros))) / 2;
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

// One 4x4 block of coefficients (rows in low halves) quantised and stored; returns the summary.
template <bool Sse41>
inline ZelUint32 QuantStore4x4(const __m128i *y, const QuantParams &q, ZelInt16 *levels, ZelInt32 stride)
{
    const __m128i y01 = _mm_unpacklo_epi64(y[0], y[1]), y23 = _mm_unpacklo_epi64(y[2], y[3]);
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
    return (CountNonZero(l01) + CountNonZero(l23)) | DcBit(l01);
}

template <bool Sse41>
inline ZelUint32 TransQuant8x8(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                               ZelInt32 qp, ZelInt32 intra)
{
    const ZelH264QuantTables &t = T();
    __m128i r[8];
    Forward8x8(src, srcStride, r);
    const __m128i f = _mm_set1_epi32(ZelInt32(t.offset8x8[intra ? 1 : 0][qp]));
    const __m128i shift = _mm_cvtsi32_si128(t.shift8x8[qp]);
    const int m = t.qpMod6[qp];
    ZelUint32 n = 0;
    __m128i first = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        const __m128i mf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.mf8x8[m][i]));
        __m128i l;
        if constexpr (Sse41)
            l = Quant8Sse41(r[i], mf, f, shift);
        else
            l = Quant8Sse2(r[i], mf, f, shift);
        if (i == 0) first = l;
        n += CountNonZero(l);
        Store8(dst + i * dstStride, l);
    }
    return n | DcBit(first);
}

template <bool Sse41>
inline void ChromaAc(ZelInt16 *blocks, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra, ZelUint8 *acFlagCb,
                     ZelUint8 *acFlagCr)
{
    // Blocks 2j and 2j + 1 (one plane's) side by side: row i of both in register i. A plane's
    // flag says that some level other than a block's DC is non-zero.
    const __m128i acLanes = _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    for (int plane = 0; plane < 2; ++plane) {
        const QuantParams params = Params4x4(plane ? qpCr : qpCb, intra);
        const __m128i mf[4] = {_mm_unpacklo_epi64(params.mfRow01, params.mfRow01),
                               _mm_unpackhi_epi64(params.mfRow01, params.mfRow01),
                               _mm_unpacklo_epi64(params.mfRow23, params.mfRow23),
                               _mm_unpackhi_epi64(params.mfRow23, params.mfRow23)};
        __m128i ac = _mm_setzero_si128();
        for (int pair = 0; pair < 2; ++pair) {
            ZelInt16 *left = blocks + 64 * plane + 32 * pair, *right = left + 16;
            __m128i y[4];
            for (int i = 0; i < 4; ++i) y[i] = _mm_unpacklo_epi64(Load4(left + 4 * i), Load4(right + 4 * i));
            Pass4(y);
            TransposePair4(y);
            Pass4(y);
            TransposePair4(y);
            for (int i = 0; i < 4; ++i) {
                __m128i l;
                if constexpr (Sse41)
                    l = Quant8Sse41(y[i], mf[i], params.f, params.shift);
                else
                    l = Quant8Sse2(y[i], mf[i], params.f, params.shift);
                ac = _mm_or_si128(ac, i == 0 ? _mm_and_si128(l, acLanes) : l);
                Store4(left + 4 * i, l);
                Store4(right + 4 * i, _mm_srli_si128(l, 8));
            }
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) != 0xFFFF) *(plane ? acFlagCr : acFlagCb) = 2;
    }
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
    ZelUint32 n = 0, dc = 0;
    for (int i = 0; i < 8; ++i) {
        const __m128i mf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.mf8x8[m][i]));
        const __m128i l = Quant8Sse2(Load8(coefs + i * coefStride), mf, f, shift);
        if (i == 0) dc = DcBit(l);
        n += CountNonZero(l);
        Store8(levels + i * levelStride, l);
    }
    *summary = n | dc;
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
    const QuantParams params = Params4x4(qp, intra);
    // The multipliers of row i for both blocks of a pair.
    const __m128i mf[4] = {_mm_unpacklo_epi64(params.mfRow01, params.mfRow01),
                           _mm_unpackhi_epi64(params.mfRow01, params.mfRow01),
                           _mm_unpacklo_epi64(params.mfRow23, params.mfRow23),
                           _mm_unpackhi_epi64(params.mfRow23, params.mfRow23)};
    *cbp = 0;
    for (int k = 0; k < 4; ++k) {
        // The quadrant's upper and lower pairs of blocks; its bit says whether any level is
        // non-zero.
        __m128i any = _mm_setzero_si128();
        for (int half = 0; half < 2; ++half) {
            ZelInt16 *pair = coefs + 64 * k + 32 * half;
            __m128i y[4];
            Forward4x4Pair(pair, 8, y);
            for (int i = 0; i < 4; ++i) {
                const __m128i l = Quant8Sse2(y[i], mf[i], params.f, params.shift);
                any = _mm_or_si128(any, l);
                Store8(pair + i * 8, l);
            }
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF) *cbp = ZelUint8(*cbp | (1u << k));
    }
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
    if (processor->architecture != ZEL_PROCESSOR_ARCH_X86 && processor->architecture != ZEL_PROCESSOR_ARCH_X86_64)
        return;
    if (processor->hasSse2) {
        ZelTransQuant4x4 = ZelTransQuant4x4_Sse2_;
        ZelTransQuantChromaAc = ZelTransQuantChromaAc_Sse2_;
        ZelTransQuant8x8x4 = ZelTransQuant8x8x4_Sse2_;
    }
    // The SSE4.1 variants also use SSSE3 operations; only the SSE4.1 flag is tested.
    if (processor->hasSse41) {
        ZelTransQuantChromaDc = ZelTransQuantChromaDc_Sse41_;
        ZelTransQuant4x4 = ZelTransQuant4x4_Sse41_;
        ZelTransQuantChromaAc = ZelTransQuantChromaAc_Sse41_;
        ZelTransQuant8x8x4 = ZelTransQuant8x8x4_Sse41_;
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
}

} // extern "C"

#endif
