#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"

#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

extern "C" {

void ZelH264MeSad4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                      ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    for (int k = 0; k < 4; ++k) {
        ZelUint32 s = 0;
        for (ZelInt32 y = 0; y < height; ++y) {
            const ZelUint8 *a = src + std::ptrdiff_t(y) * srcStride, *b = refs[k] + std::ptrdiff_t(y) * refStride;
            for (ZelInt32 x = 0; x < width; ++x) s += ZelUint32(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
        }
        sads[k] = s;
    }
}

void ZelH264MeSadAvg4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4], const ZelInt32 aStride[4],
                         const ZelUint8 *const b[4], const ZelInt32 bStride[4], ZelInt32 width, ZelInt32 height,
                         ZelUint32 sads[4])
{
    for (int k = 0; k < 4; ++k) {
        ZelUint32 s = 0;
        for (ZelInt32 y = 0; y < height; ++y) {
            const ZelUint8 *o = src + std::ptrdiff_t(y) * srcStride;
            const ZelUint8 *p = a[k] + std::ptrdiff_t(y) * aStride[k], *q = b[k] + std::ptrdiff_t(y) * bStride[k];
            for (ZelInt32 x = 0; x < width; ++x) {
                const int v = (int(p[x]) + int(q[x]) + 1) >> 1;
                s += ZelUint32(o[x] > v ? o[x] - v : v - o[x]);
            }
        }
        sads[k] = s;
    }
}

} // extern "C"

#if defined(__x86_64__)

namespace {

inline __m128i L16(const ZelUint8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline __m128i L8(const ZelUint8 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline __m128i L4(const ZelUint8 *p)
{
    ZelInt32 v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
// Two rows of 8 (or 4) samples side by side in one register; the lanes above are zero in the
// source and the references alike, so they add nothing to a sum.
inline __m128i Rows8(const ZelUint8 *p, std::ptrdiff_t s) { return _mm_unpacklo_epi64(L8(p), L8(p + s)); }
inline __m128i Rows4(const ZelUint8 *p, std::ptrdiff_t s) { return _mm_unpacklo_epi32(L4(p), L4(p + s)); }

// One register of a block W wide: a row of 16, or two rows of 8 or of 4.
template <int W>
inline __m128i RowsOf(const ZelUint8 *p, std::ptrdiff_t s)
{
    if constexpr (W == 16)
        return L16(p);
    else if constexpr (W == 8)
        return Rows8(p, s);
    else
        return Rows4(p, s);
}
inline ZelUint32 Total(__m128i v) { return ZelUint32(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8))); }

template <int W>
void Sad4(const ZelUint8 *src, std::ptrdiff_t ss, const ZelUint8 *const refs[4], std::ptrdiff_t rs, ZelInt32 height,
          ZelUint32 sads[4])
{
    const ZelUint8 *r0 = refs[0], *r1 = refs[1], *r2 = refs[2], *r3 = refs[3];
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    constexpr int step = W == 16 ? 1 : 2;
    const auto load = RowsOf<W>;
    for (ZelInt32 y = 0; y < height; y += step) {
        const __m128i s = load(src, ss);
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(s, load(r0, rs)));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(s, load(r1, rs)));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(s, load(r2, rs)));
        a3 = _mm_add_epi64(a3, _mm_sad_epu8(s, load(r3, rs)));
        src += step * ss;
        r0 += step * rs;
        r1 += step * rs;
        r2 += step * rs;
        r3 += step * rs;
    }
    sads[0] = Total(a0);
    sads[1] = Total(a1);
    sads[2] = Total(a2);
    sads[3] = Total(a3);
}

template <int W>
void SadAvg4(const ZelUint8 *src, std::ptrdiff_t ss, const ZelUint8 *const a[4], const ZelInt32 aStride[4],
             const ZelUint8 *const b[4], const ZelInt32 bStride[4], ZelInt32 height, ZelUint32 sads[4])
{
    constexpr int step = W == 16 ? 1 : 2;
    const auto load = RowsOf<W>;
    __m128i acc[4];
    for (int k = 0; k < 4; ++k) {
        const ZelUint8 *p = a[k], *q = b[k], *o = src;
        const std::ptrdiff_t sp = aStride[k], sq = bStride[k];
        __m128i sum = _mm_setzero_si128();
        for (ZelInt32 y = 0; y < height; y += step) {
            sum = _mm_add_epi64(sum, _mm_sad_epu8(load(o, ss), _mm_avg_epu8(load(p, sp), load(q, sq))));
            o += step * ss;
            p += step * sp;
            q += step * sq;
        }
        acc[k] = sum;
    }
    for (int k = 0; k < 4; ++k) sads[k] = Total(acc[k]);
}

} // namespace

extern "C" {

void ZelH264MeSadAvg4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4],
                            const ZelInt32 aStride[4], const ZelUint8 *const b[4], const ZelInt32 bStride[4],
                            ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    const bool even = height % 2 == 0;
    if (width == 16)
        SadAvg4<16>(src, srcStride, a, aStride, b, bStride, height, sads);
    else if (width == 8 && even)
        SadAvg4<8>(src, srcStride, a, aStride, b, bStride, height, sads);
    else if (width == 4 && even)
        SadAvg4<4>(src, srcStride, a, aStride, b, bStride, height, sads);
    else
        ZelH264MeSadAvg4_C_(src, srcStride, a, aStride, b, bStride, width, height, sads);
}

void ZelH264MeSad4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    const bool even = height % 2 == 0;
    if (width == 16)
        Sad4<16>(src, srcStride, refs, refStride, height, sads);
    else if (width == 8 && even)
        Sad4<8>(src, srcStride, refs, refStride, height, sads);
    else if (width == 4 && even)
        Sad4<4>(src, srcStride, refs, refStride, height, sads);
    else
        ZelH264MeSad4_C_(src, srcStride, refs, refStride, width, height, sads);
}

} // extern "C"

#else

extern "C" {

void ZelH264MeSad4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    ZelH264MeSad4_C_(src, srcStride, refs, refStride, width, height, sads);
}

void ZelH264MeSadAvg4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4],
                            const ZelInt32 aStride[4], const ZelUint8 *const b[4], const ZelInt32 bStride[4],
                            ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    ZelH264MeSadAvg4_C_(src, srcStride, a, aStride, b, bStride, width, height, sads);
}

} // extern "C"

#endif
