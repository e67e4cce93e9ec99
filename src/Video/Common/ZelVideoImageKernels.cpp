/*
 * Measures how far apart pixel blocks are: SADs, SSDs and the SAD of an unclipped reconstruction.
 * On x86-64 the templates work in 128-bit vectors and fold their lanes into one number at the end;
 * elsewhere scalar templates of the same names and signatures take their place, so the exported C
 * functions call one name on both. The strided kernels step each plane by its own stride, counted
 * in elements rather than bytes, which matters for the 16-bit residual. No state is kept between
 * calls.
 */
#include "Video/Common/ZelVideoImageKernels.h"

#include <cstdlib>

#if defined(__x86_64__)
#include "Video/Common/ZelVideoSimdInternal.h"
#define ZEL_IK_X86 1
#endif

namespace {

#ifdef ZEL_IK_X86
using zel::video::Load16;
using zel::video::Load8;

// Folds four 32-bit lanes by halves: lanes 2 and 3 are added onto 0 and 1, then lane 1 onto lane
// 0.
ZelUint32 Total32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return ZelUint32(_mm_cvtsi128_si32(v));
}

// _mm_sad_epu8 leaves one sum per 64-bit half, each at most 8 x 255 = 2040, so the low 32 bits of
// each half suffice.
ZelUint32 Total64(__m128i v) { return ZelUint32(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8))); }

// W is 8 or 16 here: anything other than 16 takes the 8-byte load and skips the high half.
template <int W, int H>
ZelUint32 Ssd(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    const __m128i z = _mm_setzero_si128();
    __m128i acc = z;
    for (int r = 0; r < H; ++r, a += sa, b += sb) {
        const __m128i x = W == 16 ? Load16(a) : Load8(a), y = W == 16 ? Load16(b) : Load8(b);
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(x, z), _mm_unpacklo_epi8(y, z));
        // Differences lie in -255..255, so a pair of squares is at most 130050: past 16 bits,
        // hence the 32-bit accumulator.
        acc = _mm_add_epi32(acc, _mm_madd_epi16(lo, lo));
        if (W == 16) {
            const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(x, z), _mm_unpackhi_epi8(y, z));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(hi, hi));
        }
    }
    return Total32(acc);
}

template <int N>
void Candidates(const ZelUint8 *block, const ZelUint8 *candidates, ZelUint32 *sads)
{
    // These loads fault on an address that is not 16-byte aligned, so block and candidates must
    // both be.
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
    for (int i = 0; i < N; ++i)
        sads[i] = Total64(_mm_sad_epu8(b, _mm_load_si128(reinterpret_cast<const __m128i *>(candidates + 16 * i))));
}
#else
template <int W, int H>
ZelUint32 Ssd(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    ZelUint32 s = 0;
    for (int r = 0; r < H; ++r, a += sa, b += sb)
        for (int c = 0; c < W; ++c) s += ZelUint32((a[c] - b[c]) * (a[c] - b[c]));
    return s;
}
template <int N>
void Candidates(const ZelUint8 *block, const ZelUint8 *candidates, ZelUint32 *sads)
{
    for (int i = 0; i < N; ++i) {
        sads[i] = 0;
        for (int k = 0; k < 16; ++k) sads[i] += ZelUint32(std::abs(block[k] - candidates[16 * i + k]));
    }
}
#endif

} // namespace

extern "C" {

ZelUint32 ZelSad16x8_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb) { return ZelSad16x8(a, sa, b, sb); }
ZelUint32 ZelSad16x32_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb) { return ZelSad16x32(a, sa, b, sb); }

ZelUint32 ZelSad4x4Candidates9_Sse_(const ZelUint8 *block, const ZelUint8 *candidates, ZelUint32 *sads)
{
    Candidates<9>(block, candidates, sads);
    return 0;
}

ZelUint32 ZelSad4x4Candidates16_Sse_(const ZelUint8 *block, const ZelUint8 *candidates, ZelUint32 *sads)
{
    Candidates<16>(block, candidates, sads);
    return 0;
}

ZelUint32 ZelSadReconstructed16x16_Sse_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                        ZelInt32 predStride, const ZelInt16 *residual, ZelInt32 residualStride)
{
#ifdef ZEL_IK_X86
    const __m128i z = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    __m128i acc = z;
    for (int r = 0; r < 16; ++r, src += srcStride, pred += predStride, residual += residualStride) {
        const __m128i s = Load16(src), p = Load16(pred);
        for (int half = 0; half < 2; ++half) {
            // Bytes are widened in two halves of eight columns; the residual is already 16-bit and
            // is read at the matching offset 0 or 8.
            const __m128i s16 = half ? _mm_unpackhi_epi8(s, z) : _mm_unpacklo_epi8(s, z);
            const __m128i p16 = half ? _mm_unpackhi_epi8(p, z) : _mm_unpacklo_epi8(p, z);
            const __m128i rec = _mm_add_epi16(p16, _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 8 * half)));
            // Larger minus smaller is the absolute difference, using only SSE2 operations; the
            // multiply by ones then adds neighbours into 32 bits.
            const __m128i d = _mm_sub_epi16(_mm_max_epi16(rec, s16), _mm_min_epi16(rec, s16));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(d, ones));
        }
    }
    return Total32(acc);
#else
    // The cast to 16 bits in the loop wraps prediction plus residual as the vector addition does.
    ZelUint32 sum = 0;
    for (int r = 0; r < 16; ++r, src += srcStride, pred += predStride, residual += residualStride)
        for (int c = 0; c < 16; ++c) sum += ZelUint32(std::abs(int(src[c]) - ZelInt16(pred[c] + residual[c])));
    return sum;
#endif
}

ZelUint32 ZelSsd8x8_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb) { return Ssd<8, 8>(a, sa, b, sb); }
ZelUint32 ZelSsd16x16_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb) { return Ssd<16, 16>(a, sa, b, sb); }

} // extern "C"
