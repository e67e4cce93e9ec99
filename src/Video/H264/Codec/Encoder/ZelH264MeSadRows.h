// The motion search's SAD rows in SSE2 registers, shared by the position-batch kernels and the
// diamond search that takes its sums in its own loop: one register of a block W wide holds a
// row of 16 samples, two rows of 8 side by side, or four rows of 4 (two in each half, which the
// SAD sums apart and the total adds up: the same sum as row by row).
#ifndef ZEL_H264_ME_SAD_ROWS_H
#define ZEL_H264_ME_SAD_ROWS_H

#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "Utils/ZelTypes.h"

namespace zelme {

inline __m128i L16(const ZelUint8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline __m128i L8(const ZelUint8 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline __m128i L4(const ZelUint8 *p)
{
    ZelInt32 v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
// The second row goes straight into the high half (one load that merges, instead of a load and
// a shuffle): the same bytes in the same lanes.
inline __m128i Rows8(const ZelUint8 *p, std::ptrdiff_t s)
{
    const __m128d low = _mm_castsi128_pd(L8(p));
    return _mm_castpd_si128(_mm_loadh_pd(low, reinterpret_cast<const double *>(p + s)));
}
inline __m128i Rows4(const ZelUint8 *p, std::ptrdiff_t s) { return _mm_unpacklo_epi32(L4(p), L4(p + s)); }
// Four rows of 4: a 4-wide block's whole 4-row band in one SAD instead of two SADs and an add.
inline __m128i Rows4x4(const ZelUint8 *p, std::ptrdiff_t s)
{
    return _mm_unpacklo_epi64(Rows4(p, s), Rows4(p + 2 * s, s));
}

// The same four rows for a build with SSE4.1 or later, whose inserts read their row straight
// from memory: a load and three inserts instead of four loads and three unpacks. Written as the
// vector's elements, which such a build turns into those inserts (the plain SSE2 build would
// not: it keeps Rows4x4).
inline __m128i Rows4x4Inserted(const ZelUint8 *p, std::ptrdiff_t s)
{
    typedef ZelInt32 V4 __attribute__((vector_size(16)));
    ZelInt32 r[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&r[i], p + i * s, 4);
    V4 v = {r[0], 0, 0, 0};
    v[1] = r[1];
    v[2] = r[2];
    v[3] = r[3];
    return __m128i(v);
}

template <int W>
inline __m128i RowsOf(const ZelUint8 *p, std::ptrdiff_t s)
{
    if constexpr (W == 16)
        return L16(p);
    else if constexpr (W == 8)
        return Rows8(p, s);
    else
        return Rows4x4(p, s);
}

// Rows a register of a block W wide holds: a block's height is a multiple of it.
template <int W>
constexpr int kRowsPerRegister = W == 16 ? 1 : W == 8 ? 2 : 4;

// The sum of a psadbw accumulator's two halves.
inline ZelUint32 Total(__m128i v) { return ZelUint32(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8))); }

} // namespace zelme

#endif

#endif
