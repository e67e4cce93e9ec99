#include "Video/Common/ZelVideoDsp.h"

#include "Video/Common/ZelVideoDspLanes.h"
#include "Video/Common/ZelVideoImageKernels.h"
#include "Video/Common/ZelVideoResample.h"
#include "Video/Common/ZelVideoTemporalFilter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZEL_VIDEO_X86 1
#define ZEL_SSE41 __attribute__((target("sse4.1,ssse3")))
#define ZEL_AVX2 __attribute__((target("avx2")))
#endif

namespace {

using Row = const ZelUint8 *;

template <int W, int H>
ZelUint32 SadFixed(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    ZelUint32 sum = 0;
    for (int r = 0; r < H; ++r, a += sa, b += sb) {
        for (int c = 0; c < W; ++c) sum += ZelUint32(std::abs(int(a[c]) - int(b[c])));
    }
    return sum;
}

ZelUint32 SadGeneric(Row a, ZelInt32 sa, Row b, ZelInt32 sb, ZelUint32 width, ZelUint32 height)
{
    if (width == 0) return 0;
    ZelUint32 sum = 0;
    for (ZelUint32 r = 0; r < height; ++r, a += sa, b += sb) {
        ZelUint32 c = 0;
        for (; c + 4 <= width; c += 4) {
            sum += ZelUint32(std::abs(int(a[c]) - int(b[c])) + std::abs(int(a[c + 1]) - int(b[c + 1])) +
                             std::abs(int(a[c + 2]) - int(b[c + 2])) + std::abs(int(a[c + 3]) - int(b[c + 3])));
        }
        for (; c < width; ++c) sum += ZelUint32(std::abs(int(a[c]) - int(b[c])));
    }
    return sum;
}

template <int W, int H>
ZelUint32 SsdFixed(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    ZelUint32 sum = 0;
    for (int r = 0; r < H; ++r, a += sa, b += sb) {
        for (int c = 0; c < W; ++c) {
            const int d = int(a[c]) - int(b[c]);
            sum += ZelUint32(d * d);
        }
    }
    return sum;
}

// One Walsh-Hadamard transform of order N over v[0], v[step], ... (butterflies, +1/-1 only).
template <int N>
void Hadamard(int *v, int step)
{
    for (int len = 1; len < N; len <<= 1) {
        for (int i = 0; i < N; i += 2 * len) {
            for (int j = i; j < i + len; ++j) {
                const int u = v[j * step], w = v[(j + len) * step];
                v[j * step] = u + w;
                v[(j + len) * step] = u - w;
            }
        }
    }
}

template <int N>
ZelUint32 SatdSum(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    int d[N * N];
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) d[r * N + c] = int(a[r * sa + c]) - int(b[r * sb + c]);
    }
    for (int r = 0; r < N; ++r) Hadamard<N>(d + r * N, 1);
    for (int c = 0; c < N; ++c) Hadamard<N>(d + c, N);
    ZelUint32 s = 0;
    for (int v : d) s += ZelUint32(std::abs(v));
    return s;
}

template <int W, int H>
void DiffFixed(Row src, ZelInt32 ss, Row pred, ZelInt32 ps, ZelInt16 *res, ZelInt32 rs)
{
    for (int r = 0; r < H; ++r, src += ss, pred += ps, res += rs) {
        for (int c = 0; c < W; ++c) res[c] = ZelInt16(int(src[c]) - int(pred[c]));
    }
}

// Rows of 16 samples at a time: the low and the high eight widened to 16 bits.
template <int N>
void DiffRows16(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *pred, ZelInt32 ps, ZelInt16 *res, ZelInt32 rs)
{
#ifdef ZEL_VIDEO_X86
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; c += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + r * ss + c));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred + r * ps + c));
            ZelInt16 *out = res + r * rs + c;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                             _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8),
                             _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
        }
    }
#else
    DiffFixed<N, N>(src, ss, pred, ps, res, rs);
#endif
}

void DiffGeneric(Row src, ZelInt32 ss, Row pred, ZelInt32 ps, ZelInt16 *res, ZelInt32 rs, ZelUint32 w, ZelUint32 h)
{
    for (ZelUint32 r = 0; r < h; ++r, src += ss, pred += ps, res += rs) {
        for (ZelUint32 c = 0; c < w; ++c) res[c] = ZelInt16(int(src[c]) - int(pred[c]));
    }
}

// The fixed kernels add in 16 bits and saturate, as their vector forms do.
template <int W, int H>
void AddClipFixed(Row pred, ZelInt32 ps, const ZelInt16 *res, ZelInt32 rs, ZelUint8 *dst, ZelInt32 ds)
{
    for (int r = 0; r < H; ++r, pred += ps, res += rs, dst += ds) {
        for (int c = 0; c < W; ++c) {
            const ZelInt16 sum = ZelInt16(std::uint16_t(pred[c]) + std::uint16_t(res[c]));
            dst[c] = ZelUint8(std::clamp<int>(sum, 0, 255));
        }
    }
}

void AddClipGeneric(Row pred, ZelInt32 ps, const ZelInt16 *res, ZelInt32 rs, ZelUint8 *dst, ZelInt32 ds, ZelUint32 w,
                    ZelUint32 h)
{
    for (ZelUint32 r = 0; r < h; ++r, pred += ps, res += rs, dst += ds) {
        for (ZelUint32 c = 0; c < w; ++c) dst[c] = ZelUint8(std::clamp<int>(int(pred[c]) + int(res[c]), 0, 255));
    }
}

// Copies and clears treat an odd first row alone, then rows in pairs.
template <class T>
void CopyRows(const T *src, ZelInt32 ss, T *dst, ZelInt32 ds, ZelUint32 w, ZelUint32 h)
{
    if (w == 0 || h == 0) return;
    const std::size_t bytes = std::size_t(w) * sizeof(T);
    if (h & 1) {
        std::memmove(dst, src, bytes);
        src += ss;
        dst += ds;
    }
    for (ZelUint32 r = h & 1; r < h; r += 2) {
        std::memmove(dst, src, bytes);
        std::memmove(dst + ds, src + ss, bytes);
        src += 2 * std::ptrdiff_t(ss);
        dst += 2 * std::ptrdiff_t(ds);
    }
}

template <int W, int H, class T>
void CopyFixed(const T *src, ZelInt32 ss, T *dst, ZelInt32 ds)
{
    for (int r = 0; r < H; ++r, src += ss, dst += ds) std::memmove(dst, src, W * sizeof(T));
}

void ClearRows(ZelInt16 *block, ZelInt32 stride, ZelUint32 w, ZelUint32 h)
{
    if (w == 0) return;
    for (ZelUint32 r = 0; r < h; ++r, block += stride) std::memset(block, 0, std::size_t(w) * 2);
}

template <int W, int H>
void ClearFixed(ZelInt16 *block, ZelInt32 stride)
{
    for (int r = 0; r < H; ++r, block += stride) std::memset(block, 0, W * 2);
}

template <int W>
ZelUint32 BiPredRows(Row p, ZelInt32 sp, Row q, ZelInt32 sq, Row r, ZelInt32 sr, ZelUint32 width, ZelUint32 h)
{
    const ZelUint32 w = W != 0 ? ZelUint32(W) : width;
    ZelUint32 sum = 0;
    for (ZelUint32 y = 0; y < h; ++y, p += sp, q += sq, r += sr) {
        for (ZelUint32 c = 0; c < w; ++c) sum += ZelUint32(std::abs(((int(p[c]) + int(q[c]) + 1) >> 1) - int(r[c])));
    }
    return sum;
}

// The integer inverse DCT of one line of eight values, as both passes run it.
void IdctLine(const int *x, int *y)
{
    constexpr int C1 = 251, C2 = 237, C3 = 213, C4 = 181, C5 = 142, C6 = 98, C7 = 50;
    const int e0 = C4 * x[0] + C4 * x[4] + C2 * x[2] + C6 * x[6];
    const int e1 = C4 * x[0] - C4 * x[4] + C6 * x[2] - C2 * x[6];
    const int e2 = C4 * x[0] - C4 * x[4] - C6 * x[2] + C2 * x[6];
    const int e3 = C4 * x[0] + C4 * x[4] - C2 * x[2] - C6 * x[6];
    const int o0 = C1 * x[1] + C3 * x[3] + C5 * x[5] + C7 * x[7];
    const int o1 = C3 * x[1] - C7 * x[3] - C1 * x[5] - C5 * x[7];
    const int o2 = C5 * x[1] - C1 * x[3] + C7 * x[5] + C3 * x[7];
    const int o3 = C7 * x[1] - C5 * x[3] + C3 * x[5] - C1 * x[7];
    const int out[8] = {e0 + o0, e1 + o1, e2 + o2, e3 + o3, e3 - o3, e2 - o2, e1 - o1, e0 - o0};
    // Floor division by 512, kept as a signed 16-bit value.
    for (int i = 0; i < 8; ++i) y[i] = ZelInt16(std::uint16_t(out[i] >> 9));
}

#ifdef ZEL_VIDEO_X86

inline __m128i Load4(const ZelUint8 *p)
{
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline __m128i Load8(const ZelUint8 *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

inline ZelUint32 SadTotal(__m128i s)
{
    return ZelUint32(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

template <int H>
ZelUint32 Sad16Sse2(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < H; ++r, a += sa, b += sb) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
    }
    return SadTotal(acc);
}

// sum of |((p + q + 1) >> 1) - r| over rows of 8 or 16: the byte average rounds up as the
// equation does, so the sums are the plain loop's.
template <int W>
ZelUint32 BiPredSse2(Row p, ZelInt32 sp, Row q, ZelInt32 sq, Row r, ZelInt32 sr, ZelUint32 h)
{
    __m128i acc = _mm_setzero_si128();
    for (ZelUint32 y = 0; y < h; ++y, p += sp, q += sq, r += sr) {
        if (W == 16) {
            const __m128i avg = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(avg, _mm_loadu_si128(reinterpret_cast<const __m128i *>(r))));
        } else {
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_avg_epu8(Load8(p), Load8(q)), Load8(r)));
        }
    }
    return SadTotal(acc);
}

// The large blocks in 16-byte columns.
template <int W, int H>
ZelUint32 SadSse2(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < H; ++r, a += sa, b += sb) {
        for (int c = 0; c < W; c += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + c));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + c));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
        }
    }
    return SadTotal(acc);
}

template <int W, int H>
ZEL_AVX2 ZelUint32 SadAvx2(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < H; ++r, a += sa, b += sb) {
        for (int c = 0; c < W; c += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + c));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + c));
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(x, y));
        }
    }
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return ZelUint32(_mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_srli_si128(s, 8)));
}

// The 16-wide blocks two rows at a time: one row in each 128-bit lane.
template <int H>
ZEL_AVX2 ZelUint32 Sad16Avx2(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < H; r += 2, a += 2 * sa, b += 2 * sb) {
        const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a))),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + sa)), 1);
        const __m256i y = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b))),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + sb)), 1);
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(x, y));
    }
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return ZelUint32(_mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_srli_si128(s, 8)));
}

ZEL_SSE41 inline __m128i Widen8(const ZelUint8 *p)
{
    return _mm_cvtepu8_epi16(Load8(p));
}

// Butterfly stages across registers: the transform of order N down the register index.
template <int N>
ZEL_SSE41 inline void HadamardRegs(__m128i *v)
{
    for (int len = 1; len < N; len <<= 1) {
        for (int i = 0; i < N; i += 2 * len) {
            for (int j = i; j < i + len; ++j) {
                const __m128i u = v[j], w = v[j + len];
                v[j] = _mm_add_epi16(u, w);
                v[j + len] = _mm_sub_epi16(u, w);
            }
        }
    }
}

// The sum of the absolute 16-bit lanes of n registers, in 32 bits.
ZEL_SSE41 inline ZelUint32 AbsSum(const __m128i *v, int n)
{
    const __m128i ones = _mm_set1_epi16(1);
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < n; ++i) acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_abs_epi16(v[i]), ones));
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 4));
    return ZelUint32(_mm_cvtsi128_si32(acc));
}

// The inverse DCT of lines in the lanes of V (P: the intrinsics prefix): register k holds input
// k of each line.
#define ZEL_IDCT_LANES_BODY(V, P) \
{ \
    const V k1 = P##_set1_epi32(251), k2 = P##_set1_epi32(237), k3 = P##_set1_epi32(213), \
              k4 = P##_set1_epi32(181), k5 = P##_set1_epi32(142), k6 = P##_set1_epi32(98), \
              k7 = P##_set1_epi32(50); \
    const V a0 = P##_mullo_epi32(k4, x[0]), a4 = P##_mullo_epi32(k4, x[4]); \
    const V e0 = P##_add_epi32(P##_add_epi32(a0, a4), P##_add_epi32(P##_mullo_epi32(k2, x[2]), P##_mullo_epi32(k6, x[6]))); \
    const V e1 = P##_add_epi32(P##_sub_epi32(a0, a4), P##_sub_epi32(P##_mullo_epi32(k6, x[2]), P##_mullo_epi32(k2, x[6]))); \
    const V e2 = P##_sub_epi32(P##_sub_epi32(a0, a4), P##_sub_epi32(P##_mullo_epi32(k6, x[2]), P##_mullo_epi32(k2, x[6]))); \
    const V e3 = P##_sub_epi32(P##_add_epi32(a0, a4), P##_add_epi32(P##_mullo_epi32(k2, x[2]), P##_mullo_epi32(k6, x[6]))); \
    const V o0 = P##_add_epi32(P##_add_epi32(P##_mullo_epi32(k1, x[1]), P##_mullo_epi32(k3, x[3])), \
                                     P##_add_epi32(P##_mullo_epi32(k5, x[5]), P##_mullo_epi32(k7, x[7]))); \
    const V o1 = P##_sub_epi32(P##_sub_epi32(P##_mullo_epi32(k3, x[1]), P##_mullo_epi32(k7, x[3])), \
                                     P##_add_epi32(P##_mullo_epi32(k1, x[5]), P##_mullo_epi32(k5, x[7]))); \
    const V o2 = P##_add_epi32(P##_sub_epi32(P##_mullo_epi32(k5, x[1]), P##_mullo_epi32(k1, x[3])), \
                                     P##_add_epi32(P##_mullo_epi32(k7, x[5]), P##_mullo_epi32(k3, x[7]))); \
    const V o3 = P##_sub_epi32(P##_add_epi32(P##_sub_epi32(P##_mullo_epi32(k7, x[1]), P##_mullo_epi32(k5, x[3])), \
                                                   P##_mullo_epi32(k3, x[5])), \
                                     P##_mullo_epi32(k1, x[7])); \
    y[0] = P##_srai_epi32(P##_add_epi32(e0, o0), 9); \
    y[7] = P##_srai_epi32(P##_sub_epi32(e0, o0), 9); \
    y[1] = P##_srai_epi32(P##_add_epi32(e1, o1), 9); \
    y[6] = P##_srai_epi32(P##_sub_epi32(e1, o1), 9); \
    y[2] = P##_srai_epi32(P##_add_epi32(e2, o2), 9); \
    y[5] = P##_srai_epi32(P##_sub_epi32(e2, o2), 9); \
    y[3] = P##_srai_epi32(P##_add_epi32(e3, o3), 9); \
    y[4] = P##_srai_epi32(P##_sub_epi32(e3, o3), 9); \
}

// The low 16 bits of each 32-bit lane of a, then of b, as eight 16-bit lanes (no saturation).
ZEL_SSE41 inline __m128i PackLow16(__m128i a, __m128i b)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// Four lines at once.
ZEL_SSE41 void IdctLanes(const __m128i *x, __m128i *y) ZEL_IDCT_LANES_BODY(__m128i, _mm)


#undef ZEL_IDCT_LANES_BODY

#endif

// The large SAD sizes, each with a portable (_C), an SSE2 (_Sse_) and an AVX2 (_Avx2) variant
// behind one pointer; X(W, H, S) for each size with the variant's suffix S.
#define ZEL_LARGE_SAD_SIZES(X, S) X(32, 16, S) X(32, 32, S) X(32, 64, S) X(64, 32, S) X(64, 64, S)

#define ZEL_SAD_KERNEL_C SadFixed
#ifdef ZEL_VIDEO_X86
#define ZEL_SAD_KERNEL_Sse_ SadSse2
#define ZEL_SAD_KERNEL_Avx2 SadAvx2
#else
// Without x86 vector units the named variants are the portable kernel.
#define ZEL_SAD_KERNEL_Sse_ SadFixed
#define ZEL_SAD_KERNEL_Avx2 SadFixed
#endif

// The 16-wide SAD: SSE2 where the build has it.
template <int H>
ZelUint32 Sad16(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
#ifdef ZEL_VIDEO_X86
    return Sad16Sse2<H>(a, sa, b, sb);
#else
    return SadFixed<16, H>(a, sa, b, sb);
#endif
}

// The fixed-size block kernels for the square sizes 4 to 64 and those listed here, or the
// any-size one: fixed.template operator()<W, H>() or rows().
#define ZEL_BLOCK_SIZES(X)                                                                                \
    X(4, 8) X(8, 4) X(8, 16) X(16, 8) X(16, 32) X(32, 16) X(32, 64) X(64, 32)

template <class Fixed, class Rows>
inline void ForBlockSize(ZelUint32 width, ZelUint32 height, Fixed fixed, Rows rows)
{
    if (width == height) {
        switch (width) {
        case 4: fixed.template operator()<4, 4>(); return;
        case 8: fixed.template operator()<8, 8>(); return;
        case 16: fixed.template operator()<16, 16>(); return;
        case 32: fixed.template operator()<32, 32>(); return;
        case 64: fixed.template operator()<64, 64>(); return;
        default: break;
        }
    }
    switch (width << 8 | height) {
#define ZEL_CASE(W, H)                                                                                    \
    case W << 8 | H: fixed.template operator()<W, H>(); return;
        ZEL_BLOCK_SIZES(ZEL_CASE)
#undef ZEL_CASE
    default: break;
    }
    rows();
}

template <class T>
void CopyBlockAnySize(const T *src, ZelInt32 ss, T *dst, ZelInt32 ds, ZelUint32 width, ZelUint32 height)
{
    ForBlockSize(
        width, height, [&]<int W, int H>() { CopyFixed<W, H>(src, ss, dst, ds); },
        [&] { CopyRows(src, ss, dst, ds, width, height); });
}

} // namespace

#define ZEL_SAD_VARIANT(W, H, S)                                                                          \
    ZelUint32 ZelSad##W##x##H##S(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)          \
    {                                                                                                     \
        return ZEL_SAD_KERNEL##S<W, H>(a, sa, b, sb);                                                     \
    }
#define ZEL_SAD_CHOOSE(W, H, S) ZelSad##W##x##H = ZelSad##W##x##H##S;

extern "C" {

ZelBlockMetricFn ZelSatd4x4 = nullptr;
ZelBlockMetricFn ZelSatd8x8 = nullptr;
ZelJpegDequantIdct8x8Fn ZelJpegDequantIdct8x8 = nullptr;
// The baseline form until the processor's features are known, so that a call before the
// module's initialisation still has a kernel.
ZelBlockMetricFn ZelSad16x16 = ZelSad16x16_Sse_;
ZelBlockMetricFn ZelSad32x16 = nullptr;
ZelBlockMetricFn ZelSad32x32 = nullptr;
ZelBlockMetricFn ZelSad32x64 = nullptr;
ZelBlockMetricFn ZelSad64x32 = nullptr;
ZelBlockMetricFn ZelSad64x64 = nullptr;
ZelTemporalFilterMacroblockFn ZelTemporalFilterMacroblock = nullptr;
ZelHoldStaticPixelsFn ZelHoldStaticPixels = nullptr;
ZelScale8TapFn ZelScaleHorizontal8TapBest = nullptr;
ZelScale8TapFn ZelScaleVertical8TapBest = nullptr;
ZelScaleBoth8TapFn ZelScaleBoth8TapBest = nullptr;
ZelDownscale4to1Fn ZelDownscale4to1Best = ZelDownscale4to1_Sse_;

void ZelVideoCommonSetSimdFunctions_(const ZelProcessorInfo *info)
{
    ZelSatd4x4 = ZelSatd4x4_C;
    ZelSatd8x8 = ZelSatd8x8_C;
    ZelJpegDequantIdct8x8 = ZelJpegDequantIdct8x8_C;
    ZEL_LARGE_SAD_SIZES(ZEL_SAD_CHOOSE, _C)
    ZelSad16x16 = ZelSad16x16_C;
    ZelTemporalFilterMacroblock = ZelTemporalFilterMacroblock_C;
    ZelHoldStaticPixels = ZelHoldStaticPixels_Sse_;
    // The baseline vector passes (the portable ones off x86).
    ZelScaleHorizontal8TapBest = ZelScaleHorizontal8Tap_Sse_;
    ZelScaleVertical8TapBest = ZelScaleVertical8Tap_Sse_;
    ZelScaleBoth8TapBest = nullptr;
    ZelDownscale4to1Best = ZelDownscale4to1_Sse_;
    const bool x86 = info->architecture == ZEL_PROCESSOR_ARCH_X86 || info->architecture == ZEL_PROCESSOR_ARCH_X86_64;
#ifdef ZEL_VIDEO_X86
    if (!x86) return;
    // Each feature is tested on its own: a later one replaces an earlier one's choice.
    if (info->hasSse2) {
        ZEL_LARGE_SAD_SIZES(ZEL_SAD_CHOOSE, _Sse_)
        ZelSad16x16 = ZelSad16x16_Sse_;
        ZelTemporalFilterMacroblock = ZelTemporalFilterMacroblock_Sse2;
    }
    if (info->hasSse41) {
        ZelSatd4x4 = ZelSatd4x4_Sse41;
        ZelSatd8x8 = ZelSatd8x8_Sse41;
        ZelJpegDequantIdct8x8 = ZelJpegDequantIdct8x8_Sse41;
        ZelTemporalFilterMacroblock = ZelTemporalFilterMacroblock_Sse41;
    }
    if (info->hasAvx2) {
        ZEL_LARGE_SAD_SIZES(ZEL_SAD_CHOOSE, _Avx2)
        ZelSad16x16 = ZelSad16x16_Avx2;
        ZelScaleHorizontal8TapBest = ZelScaleHorizontal8Tap_Avx2;
        ZelScaleVertical8TapBest = ZelScaleVertical8Tap_Avx2;
        ZelScaleBoth8TapBest = ZelScaleBoth8TapReducing_Avx2;
        ZelJpegDequantIdct8x8 = ZelJpegDequantIdct8x8_Avx2;
        ZelTemporalFilterMacroblock = ZelTemporalFilterMacroblock_Avx2;
        ZelHoldStaticPixels = ZelHoldStaticPixels_Avx2;
        ZelDownscale4to1Best = ZelDownscale4to1_Avx2_;
    }
#else
    (void)x86;
#endif
}
#undef ZEL_SAD_CHOOSE

ZelUint32 ZelSatd4x4_C(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return (SatdSum<4>(a, sa, b, sb) + 1) >> 1;
}

ZelUint32 ZelSatd8x8_C(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return (SatdSum<8>(a, sa, b, sb) + 2) >> 2;
}

void ZelJpegDequantIdct8x8_C(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant)
{
    int c[64];
    for (int i = 0; i < 64; ++i) c[i] = ZelInt16(std::uint16_t(int(coefficients[i]) * int(quant[i])));
    int rows[64];
    for (int r = 0; r < 8; ++r) IdctLine(c + 8 * r, rows + 8 * r);
    for (int col = 0; col < 8; ++col) {
        int x[8], y[8];
        for (int r = 0; r < 8; ++r) x[r] = rows[8 * r + col];
        IdctLine(x, y);
        for (int r = 0; r < 8; ++r) out[8 * r + col] = ZelUint8(std::clamp(y[r] + 128, 0, 255));
    }
}

ZEL_LARGE_SAD_SIZES(ZEL_SAD_VARIANT, _C)
ZEL_LARGE_SAD_SIZES(ZEL_SAD_VARIANT, _Sse_)
ZEL_LARGE_SAD_SIZES(ZEL_SAD_VARIANT, _Avx2)
#undef ZEL_SAD_VARIANT

#ifdef ZEL_VIDEO_X86

ZEL_SSE41 ZelUint32 ZelSatd4x4_Sse41(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    __m128i r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm_sub_epi16(_mm_cvtepu8_epi16(Load4(a + i * sa)), _mm_cvtepu8_epi16(Load4(b + i * sb)));
    }
    HadamardRegs<4>(r); // down the columns
    // Transpose the 4x4 held in the low halves, then the same down the former rows.
    const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    __m128i c[4] = {u0, _mm_srli_si128(u0, 8), u1, _mm_srli_si128(u1, 8)};
    HadamardRegs<4>(c);
    // Only the low four lanes of each register hold coefficients.
    const __m128i keep = _mm_set_epi32(0, 0, -1, -1);
    for (__m128i &v : c) v = _mm_and_si128(v, keep);
    return (AbsSum(c, 4) + 1) >> 1;
}

ZEL_SSE41 ZelUint32 ZelSatd8x8_Sse41(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_sub_epi16(Widen8(a + i * sa), Widen8(b + i * sb));
    HadamardRegs<8>(r);
    zel::lanes::Transpose8(r);
    HadamardRegs<8>(r);
    return (AbsSum(r, 8) + 2) >> 2;
}

ZEL_SSE41 void ZelJpegDequantIdct8x8_Sse41(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant)
{
    // Dequantise eight lanes at a time (the low 16 bits of each product), then run both passes in
    // 32-bit lanes, four lines a register. Row pass: the block transposed, so that register k
    // holds column k of the eight rows; each half widened to 32 bits goes through the lanes, the
    // results kept as their low 16 bits, as the portable block stores them (saturating here
    // would give other samples on blocks whose row sums pass 16 bits).
    __m128i t[8];
    for (int k = 0; k < 8; ++k)
        t[k] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coefficients + 8 * k)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant + 8 * k)));
    zel::lanes::Transpose8(t);
    __m128i lo[8], hi[8], ylo[8], yhi[8];
    for (int k = 0; k < 8; ++k) {
        lo[k] = _mm_cvtepi16_epi32(t[k]);
        hi[k] = _mm_cvtepi16_epi32(_mm_srli_si128(t[k], 8));
    }
    IdctLanes(lo, ylo);
    IdctLanes(hi, yhi);
    // Register k: row-pass output k of rows 0 .. 7; transposed back, register r is row r.
    for (int k = 0; k < 8; ++k) t[k] = PackLow16(ylo[k], yhi[k]);
    zel::lanes::Transpose8(t);
    // Column pass: register k holds row k of four columns.
    for (int k = 0; k < 8; ++k) {
        lo[k] = _mm_cvtepi16_epi32(t[k]);
        hi[k] = _mm_cvtepi16_epi32(_mm_srli_si128(t[k], 8));
    }
    IdctLanes(lo, ylo);
    IdctLanes(hi, yhi);
    const __m128i bias = _mm_set1_epi32(128);
    for (int k = 0; k < 8; ++k) {
        const __m128i a = _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(ylo[k], 16), 16), bias);
        const __m128i b = _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(yhi[k], 16), 16), bias);
        const __m128i v16 = _mm_packs_epi32(a, b);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 8 * k), _mm_packus_epi16(v16, v16));
    }
}

namespace {

// Each 32-bit lane's pair: a x its first 16-bit lane + b x its second.
ZEL_AVX2 inline __m256i IdctMadd(__m256i pair, int a, int b)
{
    return _mm256_madd_epi16(pair, _mm256_set1_epi32(int(ZelUint32(ZelUint16(ZelInt16(a))) | ZelUint32(ZelUint16(ZelInt16(b))) << 16)));
}

// One pass of the JPEG transform over eight lines, from the pairs of their 16-bit inputs: 32-bit
// lane j of p04 holds inputs 0 and 4 of line j, p26 inputs 2 and 6, p13 1 and 3, p57 5 and 7; y[k]
// gets output k of line j in lane j, as IdctLanes gives it for four lines. Every input is a 16-bit
// value and every weight below 256, so each product and each partial sum is exact in 32 bits, and
// the sums are the single products' sums.
ZEL_AVX2 inline void IdctPairs8(__m256i p04, __m256i p26, __m256i p13, __m256i p57, __m256i *y)
{
    // The even half: 181 (x0 +- x4) and 237 x2 + 98 x6, 98 x2 - 237 x6.
    const __m256i sum04 = IdctMadd(p04, 181, 181), difference04 = IdctMadd(p04, 181, -181);
    const __m256i u = IdctMadd(p26, 237, 98), v = IdctMadd(p26, 98, -237);
    const __m256i e0 = _mm256_add_epi32(sum04, u), e3 = _mm256_sub_epi32(sum04, u);
    const __m256i e1 = _mm256_add_epi32(difference04, v), e2 = _mm256_sub_epi32(difference04, v);
    // The odd half, weights 251, 213, 142, 50 on x1, x3, x5, x7 in each output's order and signs.
    const __m256i o0 = _mm256_add_epi32(IdctMadd(p13, 251, 213), IdctMadd(p57, 142, 50));
    const __m256i o1 = _mm256_add_epi32(IdctMadd(p13, 213, -50), IdctMadd(p57, -251, -142));
    const __m256i o2 = _mm256_add_epi32(IdctMadd(p13, 142, -251), IdctMadd(p57, 50, 213));
    const __m256i o3 = _mm256_add_epi32(IdctMadd(p13, 50, -142), IdctMadd(p57, 213, -251));
    y[0] = _mm256_srai_epi32(_mm256_add_epi32(e0, o0), 9);
    y[7] = _mm256_srai_epi32(_mm256_sub_epi32(e0, o0), 9);
    y[1] = _mm256_srai_epi32(_mm256_add_epi32(e1, o1), 9);
    y[6] = _mm256_srai_epi32(_mm256_sub_epi32(e1, o1), 9);
    y[2] = _mm256_srai_epi32(_mm256_add_epi32(e2, o2), 9);
    y[5] = _mm256_srai_epi32(_mm256_sub_epi32(e2, o2), 9);
    y[3] = _mm256_srai_epi32(_mm256_add_epi32(e3, o3), 9);
    y[4] = _mm256_srai_epi32(_mm256_sub_epi32(e3, o3), 9);
}

// The low 16 bits of the eight 32-bit lanes of v, in order.
ZEL_AVX2 inline __m128i Low16Of8(__m256i v)
{
    const __m256i low = _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4,
                                                                 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(low, 0x08));
}

} // namespace

ZEL_AVX2 void ZelJpegDequantIdct8x8_Avx2(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant)
{
    // The transform of the SSE4.1 block, with all eight lines of a pass in one register and the
    // pass's sums made as multiply-adds of 16-bit input pairs. The lines may sit in any lanes as
    // long as each pair of a line is in the same lane, so the block goes from rows to pairs and
    // from the first pass's outputs to the second pass's pairs by shuffles and 32-bit
    // interleaves instead of whole transposes.
    // Rows 2i and 2i + 1, dequantised (the low 16 bits of each product), each row's samples put
    // in the pair order 0 4, 2 6, 1 3, 5 7.
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 6, 7,
                                           10, 11, 14, 15);
    __m256i r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = _mm256_shuffle_epi8(_mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(coefficients + 16 * i)),
                                                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(quant + 16 * i))),
                                   order);
    // The four pairs of each row across the registers: lanes 0 .. 3 hold rows 0, 2, 4, 6 and
    // lanes 4 .. 7 rows 1, 3, 5, 7.
    const __m256i a = _mm256_unpacklo_epi32(r[0], r[1]), b = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i c = _mm256_unpackhi_epi32(r[0], r[1]), d = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i y[8];
    IdctPairs8(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b), _mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d), y);
    // The second pass's lines are the columns (the first pass's outputs k) and its inputs the
    // rows. Output k's low 16 bits of rows 0 4, 2 6 go to the low half's first eight bytes and
    // those of rows 1 3, 5 7 to the high half's, output k + 1's to the second eight bytes.
    const __m256i first = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13, -1, -1,
                                           -1, -1, -1, -1, -1, -1);
    const __m256i second = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 8, 9, 4, 5, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                            0, 1, 4, 5, 8, 9, 12, 13);
    __m256i m[4];
    for (int k = 0; k < 8; k += 2)
        m[k / 2] = _mm256_or_si256(_mm256_shuffle_epi8(y[k], first), _mm256_shuffle_epi8(y[k + 1], second));
    // Columns 0 .. 3 and 4 .. 7: the pairs 0 4 (low half) with 1 3 (high half), and 2 6 with 5 7.
    const __m256 m0 = _mm256_castsi256_ps(m[0]), m1 = _mm256_castsi256_ps(m[1]), m2 = _mm256_castsi256_ps(m[2]),
                 m3 = _mm256_castsi256_ps(m[3]);
    const __m256i x0 = _mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i x1 = _mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i x2 = _mm256_castps_si256(_mm256_shuffle_ps(m2, m3, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i x3 = _mm256_castps_si256(_mm256_shuffle_ps(m2, m3, _MM_SHUFFLE(3, 1, 3, 1)));
    IdctPairs8(_mm256_permute2x128_si256(x0, x2, 0x20), _mm256_permute2x128_si256(x1, x3, 0x20), _mm256_permute2x128_si256(x0, x2, 0x31),
               _mm256_permute2x128_si256(x1, x3, 0x31), y);
    // Register k: row k's outputs of columns 0 .. 7. Each output's low 16 bits, level-shifted
    // and clamped, two rows a register: the saturating add gives 255 wherever the 32-bit sum of
    // the shift would pass 16 bits, as the SSE4.1 block's saturating pack does.
    const __m128i bias = _mm_set1_epi16(128);
    for (int k = 0; k < 8; k += 2) {
        const __m128i lo = _mm_adds_epi16(Low16Of8(y[k]), bias), hi = _mm_adds_epi16(Low16Of8(y[k + 1]), bias);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * k), _mm_packus_epi16(lo, hi));
    }
}

#else

ZelUint32 ZelSatd4x4_Sse41(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return ZelSatd4x4_C(a, sa, b, sb);
}
ZelUint32 ZelSatd8x8_Sse41(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return ZelSatd8x8_C(a, sa, b, sb);
}
void ZelJpegDequantIdct8x8_Sse41(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant)
{
    ZelJpegDequantIdct8x8_C(out, coefficients, quant);
}
void ZelJpegDequantIdct8x8_Avx2(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant)
{
    ZelJpegDequantIdct8x8_C(out, coefficients, quant);
}
#endif

ZelUint32 ZelSad4x1(const ZelUint8 *a, const ZelUint8 *b)
{
    return SadFixed<4, 1>(a, 0, b, 0);
}

ZelUint32 ZelSad4x4_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
#ifdef ZEL_VIDEO_X86
    const __m128i x = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(a), Load4(a + sa)),
                                         _mm_unpacklo_epi32(Load4(a + 2 * sa), Load4(a + 3 * sa)));
    const __m128i y = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(b), Load4(b + sb)),
                                         _mm_unpacklo_epi32(Load4(b + 2 * sb), Load4(b + 3 * sb)));
    return SadTotal(_mm_sad_epu8(x, y));
#else
    return SadFixed<4, 4>(a, sa, b, sb);
#endif
}

ZelUint32 ZelSad8x8_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
#ifdef ZEL_VIDEO_X86
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 8; r += 2) {
        const __m128i x = _mm_unpacklo_epi64(Load8(a + r * sa), Load8(a + (r + 1) * sa));
        const __m128i y = _mm_unpacklo_epi64(Load8(b + r * sb), Load8(b + (r + 1) * sb));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
    }
    return SadTotal(acc);
#else
    return SadFixed<8, 8>(a, sa, b, sb);
#endif
}

ZelUint32 ZelSad4x8_C(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return SadFixed<4, 8>(a, sa, b, sb);
}
ZelUint32 ZelSad8x4_C(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return SadFixed<8, 4>(a, sa, b, sb);
}
ZelUint32 ZelSad8x16_C(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return SadFixed<8, 16>(a, sa, b, sb);
}

// Four rows of 4 or two rows of 8 per 16-byte register; SSE2 is the x86-64 baseline, so these
// need no choice by processor.
ZelUint32 ZelSad4x8_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
#ifdef ZEL_VIDEO_X86
    return ZelSad4x4_Sse_(a, sa, b, sb) + ZelSad4x4_Sse_(a + 4 * sa, sa, b + 4 * sb, sb);
#else
    return SadFixed<4, 8>(a, sa, b, sb);
#endif
}
ZelUint32 ZelSad8x4_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
#ifdef ZEL_VIDEO_X86
    const __m128i x0 = _mm_unpacklo_epi64(Load8(a), Load8(a + sa));
    const __m128i y0 = _mm_unpacklo_epi64(Load8(b), Load8(b + sb));
    const __m128i x1 = _mm_unpacklo_epi64(Load8(a + 2 * sa), Load8(a + 3 * sa));
    const __m128i y1 = _mm_unpacklo_epi64(Load8(b + 2 * sb), Load8(b + 3 * sb));
    return SadTotal(_mm_add_epi64(_mm_sad_epu8(x0, y0), _mm_sad_epu8(x1, y1)));
#else
    return SadFixed<8, 4>(a, sa, b, sb);
#endif
}
ZelUint32 ZelSad8x16_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
#ifdef ZEL_VIDEO_X86
    return ZelSad8x8_Sse_(a, sa, b, sb) + ZelSad8x8_Sse_(a + 8 * sa, sa, b + 8 * sb, sb);
#else
    return SadFixed<8, 16>(a, sa, b, sb);
#endif
}

ZelUint32 ZelSad4x8(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return ZelSad4x8_Sse_(a, sa, b, sb);
}

ZelUint32 ZelSad8x4(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return ZelSad8x4_Sse_(a, sa, b, sb);
}

ZelUint32 ZelSad8x16(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return ZelSad8x16_Sse_(a, sa, b, sb);
}

// One call for the motion searches' commonest measure, the 8 x 4 kernel inlined here.
ZelUint32 ZelSad8x8EvenRows(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return 2 * ZelSad8x4_Sse_(a, 2 * sa, b, 2 * sb);
}

ZelUint32 ZelSad16x8(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return Sad16<8>(a, sa, b, sb);
}
ZelUint32 ZelSad16x16_C(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return SadFixed<16, 16>(a, sa, b, sb);
}
ZelUint32 ZelSad16x16_Sse_(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return Sad16<16>(a, sa, b, sb);
}
ZelUint32 ZelSad16x16_Avx2(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
#ifdef ZEL_VIDEO_X86
    return Sad16Avx2<16>(a, sa, b, sb);
#else
    return SadFixed<16, 16>(a, sa, b, sb);
#endif
}
ZelUint32 ZelSad16x32(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return Sad16<32>(a, sa, b, sb);
}

#define ZEL_SSD(W, H)                                                                                     \
    ZelUint32 ZelSsd##W##x##H(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)             \
    {                                                                                                     \
        return SsdFixed<W, H>(a, sa, b, sb);                                                              \
    }
ZEL_SSD(4, 4)
ZEL_SSD(4, 8)
ZEL_SSD(8, 4)
ZEL_SSD(8, 16)
ZEL_SSD(16, 8)
ZEL_SSD(16, 32)
ZEL_SSD(32, 16)
ZEL_SSD(32, 32)
ZEL_SSD(32, 64)
ZEL_SSD(64, 32)
ZEL_SSD(64, 64)
#undef ZEL_SSD

ZelUint32 ZelSsdBlock(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb, ZelUint32 width,
                      ZelUint32 height)
{
    if (width == 0) return 0;
    ZelUint32 sum = 0;
    for (ZelUint32 r = 0; r < height; ++r, a += sa, b += sb) {
        for (ZelUint32 c = 0; c < width; ++c) {
            const int d = int(a[c]) - int(b[c]);
            sum += ZelUint32(d * d);
        }
    }
    return sum;
}

ZelUint32 ZelSadBlock(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb, ZelUint32 width,
                      ZelUint32 height)
{
    if (width == height) {
        switch (width) {
        case 4: return ZelSad4x4_Sse_(a, sa, b, sb);
        case 8: return ZelSad8x8_Sse_(a, sa, b, sb);
        case 16: return ZelSad16x16(a, sa, b, sb);
        case 32: return ZelSad32x32(a, sa, b, sb);
        case 64: return ZelSad64x64(a, sa, b, sb);
        default: break;
        }
    }
    switch (width << 8 | height) {
    case 4 << 8 | 1: return ZelSad4x1(a, b);
    case 4 << 8 | 8: return ZelSad4x8(a, sa, b, sb);
    case 8 << 8 | 4: return ZelSad8x4(a, sa, b, sb);
    case 8 << 8 | 16: return ZelSad8x16(a, sa, b, sb);
    case 16 << 8 | 8: return ZelSad16x8(a, sa, b, sb);
    case 16 << 8 | 32: return ZelSad16x32(a, sa, b, sb);
    case 32 << 8 | 16: return ZelSad32x16(a, sa, b, sb);
    case 32 << 8 | 64: return ZelSad32x64(a, sa, b, sb);
    case 64 << 8 | 32: return ZelSad64x32(a, sa, b, sb);
    default: break;
    }
    return SadGeneric(a, sa, b, sb, width, height);
}

void ZelDiff4x4_Sse_(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *pred, ZelInt32 ps, ZelInt16 *res, ZelInt32 rs)
{
#ifdef ZEL_VIDEO_X86
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r) {
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load4(src + r * ss), zero),
                                        _mm_unpacklo_epi8(Load4(pred + r * ps), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(res + r * rs), d);
    }
#else
    DiffFixed<4, 4>(src, ss, pred, ps, res, rs);
#endif
}

void ZelDiff8x8_Sse_(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *pred, ZelInt32 ps, ZelInt16 *res, ZelInt32 rs)
{
#ifdef ZEL_VIDEO_X86
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(src + r * ss), zero),
                                        _mm_unpacklo_epi8(Load8(pred + r * ps), zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(res + r * rs), d);
    }
#else
    DiffFixed<8, 8>(src, ss, pred, ps, res, rs);
#endif
}

void ZelDiff16x16_Sse_(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *pred, ZelInt32 ps, ZelInt16 *res, ZelInt32 rs)
{
    DiffRows16<16>(src, ss, pred, ps, res, rs);
}

void ZelDiff32x32_Sse_(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *pred, ZelInt32 ps, ZelInt16 *res, ZelInt32 rs)
{
    DiffRows16<32>(src, ss, pred, ps, res, rs);
}

void ZelDiffBlock(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *pred, ZelInt32 ps, ZelInt16 *res, ZelInt32 rs,
                  ZelUint32 width, ZelUint32 height)
{
    if (width == height) {
        switch (width) {
        case 4: ZelDiff4x4_Sse_(src, ss, pred, ps, res, rs); return;
        case 8: ZelDiff8x8_Sse_(src, ss, pred, ps, res, rs); return;
        case 16: ZelDiff16x16_Sse_(src, ss, pred, ps, res, rs); return;
        case 32: ZelDiff32x32_Sse_(src, ss, pred, ps, res, rs); return;
        default: break;
        }
    }
    DiffGeneric(src, ss, pred, ps, res, rs, width, height);
}

void ZelAddResidualClipBlock(const ZelUint8 *pred, ZelInt32 ps, const ZelInt16 *res, ZelInt32 rs, ZelUint8 *dst,
                             ZelInt32 ds, ZelUint32 width, ZelUint32 height)
{
    if (width == height) {
        switch (width) {
        case 4: AddClipFixed<4, 4>(pred, ps, res, rs, dst, ds); return;
        case 8: AddClipFixed<8, 8>(pred, ps, res, rs, dst, ds); return;
        case 16: AddClipFixed<16, 16>(pred, ps, res, rs, dst, ds); return;
        case 32: AddClipFixed<32, 32>(pred, ps, res, rs, dst, ds); return;
        case 64: AddClipFixed<64, 64>(pred, ps, res, rs, dst, ds); return;
        default: break;
        }
    }
    AddClipGeneric(pred, ps, res, rs, dst, ds, width, height);
}

void ZelCopyBlock8x8_(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds)
{
    CopyFixed<8, 8>(src, ss, dst, ds);
}

void ZelCopyBlock16x16_(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds)
{
    CopyFixed<16, 16>(src, ss, dst, ds);
}

void ZelCopyBlock(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelUint32 width, ZelUint32 height)
{
    CopyBlockAnySize(src, ss, dst, ds, width, height);
}

void ZelCopyBlockS16(const ZelInt16 *src, ZelInt32 ss, ZelInt16 *dst, ZelInt32 ds, ZelUint32 width, ZelUint32 height)
{
    CopyBlockAnySize(src, ss, dst, ds, width, height);
}

void ZelClearBlock(ZelInt16 *block, ZelInt32 stride, ZelUint32 width, ZelUint32 height)
{
    ForBlockSize(
        width, height, [&]<int W, int H>() { ClearFixed<W, H>(block, stride); }, [&] { ClearRows(block, stride, width, height); });
}

ZelUint32 ZelSadBiPredBlock(const ZelUint8 *p, ZelInt32 sp, const ZelUint8 *q, ZelInt32 sq, const ZelUint8 *r,
                            ZelInt32 sr, ZelUint32 width, ZelUint32 height)
{
    switch (width) {
    case 4: return BiPredRows<4>(p, sp, q, sq, r, sr, width, height);
#ifdef ZEL_VIDEO_X86
    case 8: return BiPredSse2<8>(p, sp, q, sq, r, sr, height);
    case 16: return BiPredSse2<16>(p, sp, q, sq, r, sr, height);
#else
    case 8: return BiPredRows<8>(p, sp, q, sq, r, sr, width, height);
    case 16: return BiPredRows<16>(p, sp, q, sq, r, sr, width, height);
#endif
    default: return BiPredRows<0>(p, sp, q, sq, r, sr, width, height);
    }
}

void ZelAverageBlock(const ZelUint8 *p, ZelInt32 sp, const ZelUint8 *q, ZelInt32 sq, ZelUint8 *dst, ZelInt32 ds,
                     ZelUint32 width, ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; ++y, p += sp, q += sq, dst += ds) {
        for (ZelUint32 c = 0; c < width; ++c) dst[c] = ZelUint8((int(p[c]) + int(q[c]) + 1) >> 1);
    }
}

void ZelFillBlock8x8(ZelUint8 *dst, ZelInt32 stride, ZelUint32 value)
{
    for (int r = 0; r < 8; ++r, dst += stride) std::memset(dst, int(value & 0xFF), 8);
}

void ZelFillBlock16x16(ZelUint8 *dst, ZelInt32 stride, ZelUint32 value)
{
    for (int r = 0; r < 16; ++r, dst += stride) std::memset(dst, int(value & 0xFF), 16);
}

void ZelFillBlock(ZelUint8 *dst, ZelInt32 stride, ZelUint32 width, ZelUint32 height, ZelUint32 value)
{
    if (width == height && width == 8) {
        ZelFillBlock8x8(dst, stride, value);
        return;
    }
    if (width == height && width == 16) {
        ZelFillBlock16x16(dst, stride, value);
        return;
    }
    if (width == 0) return;
    for (ZelUint32 r = 0; r < height; ++r, dst += stride) std::memset(dst, int(value & 0xFF), width);
}

void ZelMemZero_Sse_(void *buffer, ZelSizeT byteCount)
{
    auto *p = static_cast<ZelUint8 *>(buffer);
#ifdef ZEL_VIDEO_X86
    if (byteCount < 16) {
        std::memset(p, 0, byteCount);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    ZelSizeT i = 0;
    for (; i + 64 <= byteCount; i += 64) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + 16), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + 32), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + 48), zero);
    }
    for (; i + 16 <= byteCount; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), zero);
    // The last 1 to 15 bytes: one store that ends at the buffer's last byte.
    if (i < byteCount) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + byteCount - 16), zero);
#else
    std::memset(p, 0, byteCount);
#endif
}

void ZelMemZeroPair(void *bufferA, void *bufferB, ZelSizeT byteCount)
{
    ZelMemZero_Sse_(bufferA, byteCount);
    ZelMemZero_Sse_(bufferB, byteCount);
}

void ZelPadRowsHorizontal(const ZelUint8 *edge, ZelUint8 *dst, ZelInt32 stride, ZelUint32 width, ZelUint32 height)
{
    if (width == 0) return;
    for (ZelUint32 i = 0; i < height; ++i) std::memset(dst + std::ptrdiff_t(i) * stride, edge[std::ptrdiff_t(i) * stride], width);
}

void ZelPadRowsVertical(const ZelUint8 *row, ZelUint8 *dst, ZelInt32 stride, ZelUint32 width, ZelUint32 count)
{
    if (width == 0) return;
    for (ZelUint32 i = 0; i < count; ++i) std::memcpy(dst + std::ptrdiff_t(i) * stride, row, width);
}

} // extern "C"
