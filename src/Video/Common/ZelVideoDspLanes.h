// Rows of 16-bit lanes in SSE2 registers, as the transform and metric kernels hold blocks of
// residuals and coefficients: loads and stores of four or eight values and the 4x4 and 8x8
// transposes. Internal to the kernels; x86-64 only, where SSE2 is the baseline, so kernels built
// for later instruction sets inline them as well.
#ifndef ZEL_VIDEO_COMMON_VIDEO_DSP_LANES_H
#define ZEL_VIDEO_COMMON_VIDEO_DSP_LANES_H

#if defined(__x86_64__)
#include <immintrin.h>

#include "Utils/ZelTypes.h"

namespace zel::lanes {

inline __m128i Load4(const ZelInt16 *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
inline void Store4(ZelInt16 *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}
inline __m128i Load8(const ZelInt16 *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void Store8(ZelInt16 *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Rows of four values in the low halves of r[0..3] become columns.
inline void Transpose4(__m128i *r)
{
    const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]);
    const __m128i t1 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1);
    const __m128i u1 = _mm_unpackhi_epi32(t0, t1);
    r[0] = u0;
    r[1] = _mm_srli_si128(u0, 8);
    r[2] = u1;
    r[3] = _mm_srli_si128(u1, 8);
}

// Two 4x4 blocks side by side (eight values a row, the left block in the low lanes): each
// block's rows become its columns, both blocks staying in their halves.
inline void TransposePair4(__m128i *r)
{
    const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    r[0] = _mm_unpacklo_epi64(u0, u2);
    r[1] = _mm_unpackhi_epi64(u0, u2);
    r[2] = _mm_unpacklo_epi64(u1, u3);
    r[3] = _mm_unpackhi_epi64(u1, u3);
}

// Rows of eight values in r[0..7] become columns.
inline void Transpose8(__m128i *r)
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

} // namespace zel::lanes

#endif

#endif
