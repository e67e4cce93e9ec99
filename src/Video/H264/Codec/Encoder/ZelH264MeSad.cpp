#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "Video/H264/Codec/Encoder/ZelH264MeSadRows.h"

extern "C" {

void ZelH264MeSadN_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                      ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    for (int k = 0; k < n; ++k) {
        ZelUint32 s = 0;
        for (ZelInt32 y = 0; y < height; ++y) {
            const ZelUint8 *a = src + std::ptrdiff_t(y) * srcStride, *b = refs[k] + std::ptrdiff_t(y) * refStride;
            for (ZelInt32 x = 0; x < width; ++x) s += ZelUint32(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
        }
        sads[k] = s;
    }
}

void ZelH264MeSad4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                      ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    ZelH264MeSadN_C_(src, srcStride, refs, 4, refStride, width, height, sads);
}

void ZelH264MeSadAvgN_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a, const ZelInt32 *aStride,
                         const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n, ZelInt32 width,
                         ZelInt32 height, ZelUint32 *sads)
{
    for (int k = 0; k < n; ++k) {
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

void ZelH264MeSadAvg4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4], const ZelInt32 aStride[4],
                         const ZelUint8 *const b[4], const ZelInt32 bStride[4], ZelInt32 width, ZelInt32 height,
                         ZelUint32 sads[4])
{
    ZelH264MeSadAvgN_C_(src, srcStride, a, aStride, b, bStride, 4, width, height, sads);
}

} // extern "C"

#if defined(__x86_64__)

namespace {

using zelme::RowsOf;
using zelme::Total;

// N positions: the source register of a row is shared by all of them; the position loop
// unrolls, so every accumulator and pointer stays in a register.
template <int W, int N>
void SadN(const ZelUint8 *src, std::ptrdiff_t ss, const ZelUint8 *const *refs, std::ptrdiff_t rs, ZelInt32 height,
          ZelUint32 *sads)
{
    const ZelUint8 *r[N];
    __m128i acc[N];
    for (int k = 0; k < N; ++k) {
        r[k] = refs[k];
        acc[k] = _mm_setzero_si128();
    }
    constexpr int step = W == 16 ? 1 : 2;
    const auto load = RowsOf<W>;
    for (ZelInt32 y = 0; y < height; y += step) {
        const __m128i s = load(src, ss);
        for (int k = 0; k < N; ++k) {
            acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(s, load(r[k], rs)));
            r[k] += step * rs;
        }
        src += step * ss;
    }
    for (int k = 0; k < N; ++k) sads[k] = Total(acc[k]);
}

using SadNFn = void (*)(const ZelUint8 *, std::ptrdiff_t, const ZelUint8 *const *, std::ptrdiff_t, ZelInt32,
                        ZelUint32 *);
template <int W, int... N>
constexpr std::array<SadNFn, sizeof...(N)> SadNRow(std::integer_sequence<int, N...>)
{
    return {&SadN<W, N + 1>...};
}
// By width (16, 8, 4) and count - 1.
constexpr std::array<SadNFn, 8> kSadN[3] = {SadNRow<16>(std::make_integer_sequence<int, 8>{}),
                                            SadNRow<8>(std::make_integer_sequence<int, 8>{}),
                                            SadNRow<4>(std::make_integer_sequence<int, 8>{})};

template <int W>
void SadAvgN(const ZelUint8 *src, std::ptrdiff_t ss, const ZelUint8 *const *a, const ZelInt32 *aStride,
             const ZelUint8 *const *b, const ZelInt32 *bStride, int n, ZelInt32 height, ZelUint32 *sads)
{
    constexpr int step = W == 16 ? 1 : 2;
    const auto load = RowsOf<W>;
    __m128i acc[4];
    for (int k = 0; k < n; ++k) {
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
    for (int k = 0; k < n; ++k) sads[k] = Total(acc[k]);
}

} // namespace

extern "C" {

void ZelH264MeSadAvg4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4],
                            const ZelInt32 aStride[4], const ZelUint8 *const b[4], const ZelInt32 bStride[4],
                            ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    ZelH264MeSadAvgN_Sse2_(src, srcStride, a, aStride, b, bStride, 4, width, height, sads);
}

void ZelH264MeSadAvgN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                            const ZelInt32 *aStride, const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n,
                            ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    const bool even = height % 2 == 0;
    if (n < 1 || n > 4)
        ZelH264MeSadAvgN_C_(src, srcStride, a, aStride, b, bStride, n, width, height, sads);
    else if (width == 16)
        SadAvgN<16>(src, srcStride, a, aStride, b, bStride, n, height, sads);
    else if (width == 8 && even)
        SadAvgN<8>(src, srcStride, a, aStride, b, bStride, n, height, sads);
    else if (width == 4 && even)
        SadAvgN<4>(src, srcStride, a, aStride, b, bStride, n, height, sads);
    else
        ZelH264MeSadAvgN_C_(src, srcStride, a, aStride, b, bStride, n, width, height, sads);
}

void ZelH264MeSad4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    const bool even = height % 2 == 0;
    if (width == 16)
        SadN<16, 4>(src, srcStride, refs, refStride, height, sads);
    else if (width == 8 && even)
        SadN<8, 4>(src, srcStride, refs, refStride, height, sads);
    else if (width == 4 && even)
        SadN<4, 4>(src, srcStride, refs, refStride, height, sads);
    else
        ZelH264MeSad4_C_(src, srcStride, refs, refStride, width, height, sads);
}

void ZelH264MeSadN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                         ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    const bool even = height % 2 == 0;
    const int row = width == 16 ? 0 : (width == 8 && even) ? 1 : (width == 4 && even) ? 2 : -1;
    if (row >= 0 && n >= 1 && n <= ZEL_H264_ME_SAD_MAX_POSITIONS)
        kSadN[row][std::size_t(n - 1)](src, srcStride, refs, refStride, height, sads);
    else
        ZelH264MeSadN_C_(src, srcStride, refs, n, refStride, width, height, sads);
}

} // extern "C"

#else

extern "C" {

void ZelH264MeSadN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                         ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    ZelH264MeSadN_C_(src, srcStride, refs, n, refStride, width, height, sads);
}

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

void ZelH264MeSadAvgN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                            const ZelInt32 *aStride, const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n,
                            ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    ZelH264MeSadAvgN_C_(src, srcStride, a, aStride, b, bStride, n, width, height, sads);
}

} // extern "C"

#endif
