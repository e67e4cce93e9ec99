// Small helpers of the vector plane kernels (C++ only, x86 only): unaligned loads and stores,
// the 16-bit lane shifts that build the neighbour vectors of a row, and byte reversal.
#ifndef ZEL_VIDEO_COMMON_VIDEO_SIMD_INTERNAL_H
#define ZEL_VIDEO_COMMON_VIDEO_SIMD_INTERNAL_H

#if defined(__x86_64__)
#include <immintrin.h>

#include "Utils/ZelTypes.h"

namespace zel::video {

inline __m128i Load16(const ZelUint8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline __m128i Load8(const ZelUint8 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void Store8(ZelUint8 *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

// The 16-bit lanes of v moved down by N, the top N lanes taken from the low lanes of next.
template <int N>
inline __m128i ShiftIn(__m128i v, __m128i next)
{
    return _mm_or_si128(_mm_srli_si128(v, 2 * N), _mm_slli_si128(next, 16 - 2 * N));
}

// The 16 bytes of v in reverse order, with SSE2 alone: bytes within words, words within halves,
// then the halves.
inline __m128i Reverse16(__m128i v)
{
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    return _mm_shuffle_epi32(v, 0x4E);
}

} // namespace zel::video

#endif

#endif
