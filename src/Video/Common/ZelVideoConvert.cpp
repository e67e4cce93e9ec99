#include "Video/Common/ZelVideoConvert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Crypto/ZelRandomSource.h"
#include "Video/Common/ZelVideoRotate.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ZEL_VIDEO_X86 1
#include "Os/ZelProcessor.h"
#include "Video/Common/ZelVideoSimdInternal.h"
#endif

namespace {

using Plane = const ZelUint8 *;

inline int Clamp255(int v)
{
    return std::clamp(v, 0, 255);
}

// Limited-range BT.601 to full-range RGB in integer steps; the shifts drop the fraction.
inline void YuvToRgb(int y, int u, int v, int *r, int *g, int *b)
{
    const int l = (y * 149) >> 7;
    *r = Clamp255(l + ((v * 204) >> 7) - 223);
    *g = Clamp255(l + 135 - ((u * 25 + v * 52) >> 6));
    *b = Clamp255(l + ((u * 129) >> 6) - 277);
}

inline void Store(ZelRgbOrder order, ZelUint8 *p, int r, int g, int b)
{
    switch (order) {
    case ZEL_RGBORDER_Rgba:
        p[0] = ZelUint8(r), p[1] = ZelUint8(g), p[2] = ZelUint8(b), p[3] = 255;
        break;
    case ZEL_RGBORDER_Bgra:
        p[0] = ZelUint8(b), p[1] = ZelUint8(g), p[2] = ZelUint8(r), p[3] = 255;
        break;
    default:
        p[0] = 255, p[1] = ZelUint8(r), p[2] = ZelUint8(g), p[3] = ZelUint8(b);
        break;
    }
}

struct Dither {
    int level = 0; // 0: none
    ZelUint32 oy = 0, ou = 0, ov = 0, w8 = 0, halfWidth = 0;

    int Luma(int y, ZelUint32 x, ZelUint32 row) const
    {
        if (level == 0) return y;
        const int n = ZelDitherNoiseTable[(oy + row * w8 + x) % ZEL_DITHER_NOISE_TABLE_SIZE];
        static constexpr int kH1[4] = {0, 2, 1, 0};
        return Clamp255(y + ((n + kH1[level]) >> (3 - level)));
    }
    int Chroma(int s, ZelUint32 offset, ZelUint32 j, ZelUint32 k) const
    {
        if (level == 0) return s;
        const int n = ZelDitherNoiseTable[(offset + k * halfWidth + j) % ZEL_DITHER_NOISE_TABLE_SIZE];
        static constexpr int kH2[4] = {0, 4, 2, 1};
        return Clamp255(s + ((n + kH2[level]) >> (4 - level)));
    }
};

// One 2x2 block: pixels (2j, 2j+1) of rows (2k, 2k+1).
inline void RgbBlock(ZelRgbOrder order, const Dither &d, Plane y0, Plane y1, int u, int v, ZelUint8 *d0, ZelUint8 *d1,
                     ZelUint32 j, ZelUint32 k)
{
    const ZelUint8 *rows[2] = {y0, y1};
    ZelUint8 *outs[2] = {d0, d1};
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const ZelUint32 x = 2 * j + ZelUint32(dx);
            int r, g, b;
            YuvToRgb(d.Luma(rows[dy][x], x, 2 * k + ZelUint32(dy)), u, v, &r, &g, &b);
            Store(order, outs[dy] + 4 * x, r, g, b);
        }
    }
}

#ifdef ZEL_VIDEO_X86

// Eight pixels of one row from eight luma bytes and the per-pixel chroma (16-bit lanes).
inline __m128i Interleave(ZelRgbOrder order, __m128i r8, __m128i g8, __m128i b8, bool high)
{
    const __m128i a8 = _mm_set1_epi8(char(0xFF));
    __m128i first, second;
    switch (order) {
    case ZEL_RGBORDER_Rgba:
        first = _mm_unpacklo_epi8(r8, g8), second = _mm_unpacklo_epi8(b8, a8);
        break;
    case ZEL_RGBORDER_Bgra:
        first = _mm_unpacklo_epi8(b8, g8), second = _mm_unpacklo_epi8(r8, a8);
        break;
    default:
        first = _mm_unpacklo_epi8(a8, r8), second = _mm_unpacklo_epi8(g8, b8);
        break;
    }
    return high ? _mm_unpackhi_epi16(first, second) : _mm_unpacklo_epi16(first, second);
}

// Eight pixels of one row; with dither, the luma noise of the eight is one aligned vector of
// the table (the offset and the rounded width are multiples of 8, so it never wraps).
inline void RgbRow8(ZelRgbOrder order, Plane y, __m128i rv, __m128i gv, __m128i bv, ZelUint8 *out, const Dither &d,
                    ZelUint32 x, ZelUint32 row)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y)), zero);
    if (d.level != 0) {
        static constexpr int kH1[4] = {0, 2, 1, 0};
        const __m128i n = _mm_load_si128(reinterpret_cast<const __m128i *>(
            ZelDitherNoiseTable + (d.oy + row * d.w8 + x) % ZEL_DITHER_NOISE_TABLE_SIZE));
        const __m128i scaled = _mm_sra_epi16(_mm_add_epi16(n, _mm_set1_epi16(short(kH1[d.level]))),
                                             _mm_cvtsi32_si128(3 - d.level));
        y16 = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(y16, scaled), zero), _mm_set1_epi16(255));
    }
    // (y * 149) >> 7 as the high half of (y << 8) * 298.
    const __m128i l = _mm_mulhi_epu16(_mm_slli_epi16(y16, 8), _mm_set1_epi16(298));
    const __m128i r = _mm_add_epi16(l, rv), g = _mm_sub_epi16(l, gv), b = _mm_add_epi16(l, bv);
    const __m128i r8 = _mm_packus_epi16(r, r), g8 = _mm_packus_epi16(g, g), b8 = _mm_packus_epi16(b, b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), Interleave(order, r8, g8, b8, false));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), Interleave(order, r8, g8, b8, true));
}

// Pixels [0, 8 * steps) of row pair k, four chroma samples a step.
void RgbRowPairVector(ZelRgbOrder order, Plane y0, Plane y1, Plane u, Plane v, ZelUint8 *d0, ZelUint8 *d1,
                      ZelUint32 steps, const Dither &d, ZelUint32 k)
{
    const __m128i zero = _mm_setzero_si128();
    for (ZelUint32 s = 0; s < steps; ++s) {
        std::int32_t u4, v4;
        if (d.level == 0) {
            std::memcpy(&u4, u + 4 * s, 4);
            std::memcpy(&v4, v + 4 * s, 4);
        } else {
            ZelUint8 us[4], vs[4];
            for (ZelUint32 i = 0; i < 4; ++i) {
                const ZelUint32 j = 4 * s + i;
                us[i] = ZelUint8(d.Chroma(u[j], d.ou, j, k));
                vs[i] = ZelUint8(d.Chroma(v[j], d.ov, j, k));
            }
            std::memcpy(&u4, us, 4);
            std::memcpy(&v4, vs, 4);
        }
        const __m128i u8 = _mm_cvtsi32_si128(u4), v8 = _mm_cvtsi32_si128(v4);
        // Each chroma sample serves two pixels of the row.
        const __m128i uu = _mm_unpacklo_epi8(_mm_unpacklo_epi8(u8, u8), zero);
        const __m128i vv = _mm_unpacklo_epi8(_mm_unpacklo_epi8(v8, v8), zero);
        const __m128i rv = _mm_sub_epi16(_mm_mulhi_epu16(_mm_slli_epi16(vv, 8), _mm_set1_epi16(408)), _mm_set1_epi16(223));
        const __m128i gv = _mm_sub_epi16(
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(uu, _mm_set1_epi16(25)), _mm_mullo_epi16(vv, _mm_set1_epi16(52))), 6),
            _mm_set1_epi16(135));
        const __m128i bv = _mm_sub_epi16(
            _mm_mulhi_epu16(_mm_slli_epi16(uu, 8), _mm_set1_epi16(short(516))), _mm_set1_epi16(277));
        RgbRow8(order, y0 + 8 * s, rv, gv, bv, d0 + 32 * s, d, 8 * s, 2 * k);
        RgbRow8(order, y1 + 8 * s, rv, gv, bv, d1 + 32 * s, d, 8 * s, 2 * k + 1);
    }
}

#define ZEL_CONVERT_AVX2 __attribute__((target("avx2")))

// The same formulas as RgbRowPairVector's in 16 lanes: sixteen pixels of each row of the pair a
// step, eight chroma samples, without dither. Returns the pairs done. The rows yAhead bytes after
// the luma rows and cAhead after the chroma ones (0: none) are asked of memory a cache line at a
// time meanwhile: the source then arrives while the work goes on rather than when it is needed.
ZEL_CONVERT_AVX2 ZelUint32 RgbRowPairAvx2(ZelRgbOrder order, Plane y0, Plane y1, Plane u, Plane v, ZelUint8 *d0, ZelUint8 *d1,
                                          ZelUint32 pairs, std::ptrdiff_t yAhead, std::ptrdiff_t cAhead)
{
    const __m256i a8 = _mm256_set1_epi8(char(0xFF));
    ZelUint32 j = 0;
    for (; j + 8 <= pairs; j += 8) {
        if (yAhead != 0 && j % 32 == 0) {
            _mm_prefetch(reinterpret_cast<const char *>(y0 + 2 * j + yAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(y1 + 2 * j + yAhead), _MM_HINT_T0);
        }
        if (yAhead != 0 && j % 64 == 0) {
            _mm_prefetch(reinterpret_cast<const char *>(u + j + cAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(v + j + cAhead), _MM_HINT_T0);
        }
        const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(u + j));
        const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + j));
        // Each chroma sample serves two pixels of the row.
        const __m256i uu = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8)), vv = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8));
        const __m256i rv = _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(vv, 8), _mm256_set1_epi16(408)), _mm256_set1_epi16(223));
        const __m256i gv = _mm256_sub_epi16(
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(uu, _mm256_set1_epi16(25)), _mm256_mullo_epi16(vv, _mm256_set1_epi16(52))), 6),
            _mm256_set1_epi16(135));
        const __m256i bv = _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(uu, 8), _mm256_set1_epi16(short(516))), _mm256_set1_epi16(277));
        for (int row = 0; row < 2; ++row) {
            const __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>((row == 0 ? y0 : y1) + 2 * j)));
            // (y * 149) >> 7 as the high half of (y << 8) * 298.
            const __m256i l = _mm256_mulhi_epu16(_mm256_slli_epi16(y16, 8), _mm256_set1_epi16(298));
            const __m256i r = _mm256_add_epi16(l, rv), g = _mm256_sub_epi16(l, gv), b = _mm256_add_epi16(l, bv);
            // Within each half: pixels 0-7 (8-15) in the low eight bytes.
            const __m256i r8 = _mm256_packus_epi16(r, r), g8 = _mm256_packus_epi16(g, g), b8 = _mm256_packus_epi16(b, b);
            __m256i first, second;
            switch (order) {
            case ZEL_RGBORDER_Rgba: first = _mm256_unpacklo_epi8(r8, g8), second = _mm256_unpacklo_epi8(b8, a8); break;
            case ZEL_RGBORDER_Bgra: first = _mm256_unpacklo_epi8(b8, g8), second = _mm256_unpacklo_epi8(r8, a8); break;
            default: first = _mm256_unpacklo_epi8(a8, r8), second = _mm256_unpacklo_epi8(g8, b8); break;
            }
            // Pixels 0-3 and 8-11, then 4-7 and 12-15.
            const __m256i lo = _mm256_unpacklo_epi16(first, second), hi = _mm256_unpackhi_epi16(first, second);
            ZelUint8 *out = (row == 0 ? d0 : d1) + 8 * j;
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    return j;
}

#endif

void ConvertI420ToRgb(ZelRgbOrder order, bool vector, Plane srcY, ZelInt32 yp, Plane srcU, ZelInt32 up, Plane srcV,
                      ZelInt32 vp, ZelUint8 *dst, ZelInt32 dp, ZelUint32 width, ZelUint32 height, ZelUint32 level,
                      ZelUint32 oy, ZelUint32 ou, ZelUint32 ov)
{
    Dither d;
    d.level = int(std::min<ZelUint32>(level, 3));
    d.oy = oy & 16376;
    d.ou = ou & 16383;
    d.ov = ov & 16383;
    d.w8 = (width + 7) & ~7u;
    d.halfWidth = width / 2;
    const ZelUint32 pairs = width / 2;
    for (ZelUint32 k = 0; k < height / 2; ++k) {
        Plane y0 = srcY + std::ptrdiff_t(2 * k) * yp, y1 = y0 + yp;
        Plane u = srcU + std::ptrdiff_t(k) * up, v = srcV + std::ptrdiff_t(k) * vp;
        ZelUint8 *d0 = dst + std::ptrdiff_t(2 * k) * dp, *d1 = d0 + dp;
        ZelUint32 j = 0;
#ifdef ZEL_VIDEO_X86
        if (vector) {
            static const bool avx2 = ZelProcessorGetInfo()->hasAvx2 != 0;
            // With dither j stays 0, so the noise positions the SSE2 steps count from hold.
            // The source rows two pairs on are asked of memory while this pair is converted.
            const bool ahead = k + 2 < height / 2;
            if (avx2 && d.level == 0)
                j = RgbRowPairAvx2(order, y0, y1, u, v, d0, d1, pairs, ahead ? 4 * std::ptrdiff_t(yp) : 0, ahead ? 2 * std::ptrdiff_t(up) : 0);
            const ZelUint32 steps = (pairs - j) / 4;
            RgbRowPairVector(order, y0 + 2 * j, y1 + 2 * j, u + j, v + j, d0 + 8 * j, d1 + 8 * j, steps, d, k);
            j += steps * 4;
        }
#else
        (void)vector;
#endif
        for (; j < pairs; ++j) {
            RgbBlock(order, d, y0, y1, d.Chroma(u[j], d.ou, j, k), d.Chroma(v[j], d.ov, j, k), d0, d1, j, k);
        }
    }
}

void DrawAndConvert(ZelRgbOrder order, bool vector, Plane srcY, ZelInt32 yp, Plane srcU, ZelInt32 up, Plane srcV,
                    ZelInt32 vp, ZelUint8 *dst, ZelInt32 dp, ZelUint32 width, ZelUint32 height, ZelUint32 level)
{
    ZelUint32 offsets[3] = {0, 0, 0};
    if (level != 0) {
        // A failing generator leaves whatever the offsets hold; they are reduced all the same.
        for (ZelUint32 &o : offsets) (void)ZelRandomGetBytes(&o, sizeof o);
    }
    ConvertI420ToRgb(order, vector, srcY, yp, srcU, up, srcV, vp, dst, dp, width, height, level, offsets[0],
                     offsets[1], offsets[2]);
}

// Packed 4:2:2: where the bytes of a pixel pair sit.
struct PackedLayout {
    int y0, u, y1, v;
};
constexpr PackedLayout kYuyv{0, 1, 2, 3};
constexpr PackedLayout kUyvy{1, 0, 3, 2};

// The logical source row r (flipped when asked).
inline Plane SourceRow(Plane src, ZelInt32 pitch, ZelUint32 height, bool flip, ZelUint32 r)
{
    return src + std::ptrdiff_t(flip ? height - 1 - r : r) * pitch;
}

struct I420Out {
    ZelUint8 *y, *u, *v;
    ZelInt32 yp, up, vp;
};

#ifdef ZEL_VIDEO_X86

// 16 pixels of a row pair: luma of both rows and the rounded-up chroma average.
template <bool Uyvy>
void PackedStep16(Plane a, Plane b, ZelUint8 *y0, ZelUint8 *y1, ZelUint8 *u, ZelUint8 *v)
{
    const __m128i mask = _mm_set1_epi16(0x00FF);
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16));
    auto luma = [&](__m128i x) { return Uyvy ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, mask); };
    auto chroma = [&](__m128i x) { return Uyvy ? _mm_and_si128(x, mask) : _mm_srli_epi16(x, 8); };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y0), _mm_packus_epi16(luma(a0), luma(a1)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y1), _mm_packus_epi16(luma(b0), luma(b1)));
    const __m128i uv = _mm_avg_epu8(_mm_packus_epi16(chroma(a0), chroma(a1)), _mm_packus_epi16(chroma(b0), chroma(b1)));
    const __m128i u8 = _mm_packus_epi16(_mm_and_si128(uv, mask), _mm_setzero_si128());
    const __m128i v8 = _mm_packus_epi16(_mm_srli_epi16(uv, 8), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u), u8);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v), v8);
}

#define ZEL_PACKED_AVX2 __attribute__((target("avx2")))

// PackedStep16's arithmetic on 32 pixels of a row pair, the 128-bit lanes put back in order by
// one permute for the luma and one for both chroma planes.
template <bool Uyvy>
ZEL_PACKED_AVX2 inline void PackedHalves32(Plane a, Plane b, __m256i *ya, __m256i *yb, __m256i *uv)
{
    const __m256i mask = _mm256_set1_epi16(0x00FF);
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 32));
    auto luma = [&](__m256i x) ZEL_PACKED_AVX2 { return Uyvy ? _mm256_srli_epi16(x, 8) : _mm256_and_si256(x, mask); };
    auto chroma = [&](__m256i x) ZEL_PACKED_AVX2 { return Uyvy ? _mm256_and_si256(x, mask) : _mm256_srli_epi16(x, 8); };
    // Lane 0: pixels 0-7 and 16-23, lane 1: 8-15 and 24-31 (chroma pairs likewise).
    *ya = _mm256_packus_epi16(luma(a0), luma(a1));
    *yb = _mm256_packus_epi16(luma(b0), luma(b1));
    *uv = _mm256_avg_epu8(_mm256_packus_epi16(chroma(a0), chroma(a1)), _mm256_packus_epi16(chroma(b0), chroma(b1)));
}

// Pairs [0, 16 * steps) of a row pair, 32 pixels a step. Returns the pairs done. The rows
// nextA and nextB (null: none) are asked of memory meanwhile, the cache line each step reads.
template <bool Uyvy>
ZEL_PACKED_AVX2 ZelUint32 PackedRowPairAvx2(Plane a, Plane b, ZelUint8 *y0, ZelUint8 *y1, ZelUint8 *u, ZelUint8 *v, ZelUint32 pairs,
                                            Plane nextA, Plane nextB)
{
    const __m256i mask = _mm256_set1_epi16(0x00FF);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    ZelUint32 j = 0;
    for (; j + 16 <= pairs; j += 16) {
        if (nextA != nullptr) {
            _mm_prefetch(reinterpret_cast<const char *>(nextA + 4 * j), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(nextB + 4 * j), _MM_HINT_T0);
        }
        __m256i ya, yb, uv;
        PackedHalves32<Uyvy>(a + 4 * j, b + 4 * j, &ya, &yb, &uv);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y0 + 2 * j), _mm256_permute4x64_epi64(ya, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y1 + 2 * j), _mm256_permute4x64_epi64(yb, 0xD8));
        // Lane 0: U 0-3, 8-11, V 0-3, 8-11; lane 1: U 4-7, 12-15, V 4-7, 12-15.
        const __m256i split = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_and_si256(uv, mask), _mm256_srli_epi16(uv, 8)), order);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(u + j), _mm256_castsi256_si128(split));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + j), _mm256_extracti128_si256(split, 1));
    }
    return j;
}

// HalfTurnRowPair's steps of sixteen pairs: the luma's eight-byte groups reversed in place and
// put in reverse order, both chroma samples split and reversed. Returns the pairs done.
template <bool Uyvy>
ZEL_PACKED_AVX2 ZelUint32 HalfTurnRowPairAvx2(Plane a, Plane b, ZelUint8 *d0, ZelUint8 *d1, ZelUint8 *du, ZelUint8 *dv, ZelUint32 W,
                                              ZelUint32 cellsW, ZelUint32 tileCols)
{
    const __m256i back = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12,
                                          11, 10, 9, 8);
    const __m256i split = _mm256_setr_epi8(14, 12, 10, 8, 6, 4, 2, 0, 15, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 0, 15, 13, 11,
                                           9, 7, 5, 3, 1);
    const __m256i order = _mm256_setr_epi32(4, 0, 5, 1, 6, 2, 7, 3);
    ZelUint32 j = 0;
    for (; j + 16 <= tileCols; j += 16) {
        __m256i ya, yb, uv;
        PackedHalves32<Uyvy>(a + 4 * j, b + 4 * j, &ya, &yb, &uv);
        // After the shuffle the quarters hold pixels 7-0, 23-16, 15-8, 31-24: taken 31-24, 23-16, 15-8, 7-0.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d0 + W - 2 * j - 32), _mm256_permute4x64_epi64(_mm256_shuffle_epi8(ya, back), 0x27));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d1 + W - 2 * j - 32), _mm256_permute4x64_epi64(_mm256_shuffle_epi8(yb, back), 0x27));
        // Lane 0: U 11-8, 3-0, V 11-8, 3-0; lane 1: U 15-12, 7-4, V 15-12, 7-4.
        const __m256i reversed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(uv, split), order);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(du + cellsW - j - 16), _mm256_castsi256_si128(reversed));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dv + cellsW - j - 16), _mm256_extracti128_si256(reversed, 1));
    }
    return j;
}

// A half turn's row pair: each step of eight pairs converted as above and stored backwards in the
// mirrored places, the luma by one byte shuffle, both chroma samples by one that also splits them.
template <bool Uyvy>
__attribute__((target("ssse3"))) void HalfTurnRowPair(Plane a, Plane b, ZelUint8 *d0, ZelUint8 *d1, ZelUint8 *du, ZelUint8 *dv,
                                                      ZelUint32 W, ZelUint32 cellsW, ZelUint32 tileCols, ZelUint32 from)
{
    const __m128i mask = _mm_set1_epi16(0x00FF);
    const __m128i back = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i split = _mm_setr_epi8(14, 12, 10, 8, 6, 4, 2, 0, 15, 13, 11, 9, 7, 5, 3, 1);
    auto luma = [&](__m128i x) { return Uyvy ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, mask); };
    auto chroma = [&](__m128i x) { return Uyvy ? _mm_and_si128(x, mask) : _mm_srli_epi16(x, 8); };
    for (ZelUint32 j = from; j < tileCols; j += 8) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 4 * j));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 4 * j + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 4 * j));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 4 * j + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d0 + W - 2 * j - 16), _mm_shuffle_epi8(_mm_packus_epi16(luma(a0), luma(a1)), back));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d1 + W - 2 * j - 16), _mm_shuffle_epi8(_mm_packus_epi16(luma(b0), luma(b1)), back));
        const __m128i uv = _mm_avg_epu8(_mm_packus_epi16(chroma(a0), chroma(a1)), _mm_packus_epi16(chroma(b0), chroma(b1)));
        const __m128i reversed = _mm_shuffle_epi8(uv, split);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(du + cellsW - j - 8), reversed);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dv + cellsW - j - 8), _mm_srli_si128(reversed, 8));
    }
}

#endif

template <bool Uyvy>
void PackedToI420(bool vector, const I420Out &o, Plane src, ZelInt32 sp, ZelUint32 width, ZelUint32 height, bool flip)
{
    constexpr PackedLayout L = Uyvy ? kUyvy : kYuyv;
    const ZelUint32 pairs = width / 2;
    for (ZelUint32 k = 0; k < height / 2; ++k) {
        Plane a = SourceRow(src, sp, height, flip, 2 * k), b = SourceRow(src, sp, height, flip, 2 * k + 1);
        ZelUint8 *y0 = o.y + std::ptrdiff_t(2 * k) * o.yp, *y1 = y0 + o.yp;
        ZelUint8 *u = o.u + std::ptrdiff_t(k) * o.up, *v = o.v + std::ptrdiff_t(k) * o.vp;
        ZelUint32 j = 0;
#ifdef ZEL_VIDEO_X86
        if (vector) {
            static const bool avx2 = ZelProcessorGetInfo()->hasAvx2 != 0;
            // The source rows two pairs on are asked of memory while this pair is converted.
            const bool ahead = k + 2 < height / 2;
            if (avx2)
                j = PackedRowPairAvx2<Uyvy>(a, b, y0, y1, u, v, pairs, ahead ? SourceRow(src, sp, height, flip, 2 * k + 4) : nullptr,
                                            ahead ? SourceRow(src, sp, height, flip, 2 * k + 5) : nullptr);
            for (; j + 8 <= pairs; j += 8) PackedStep16<Uyvy>(a + 4 * j, b + 4 * j, y0 + 2 * j, y1 + 2 * j, u + j, v + j);
        }
#else
        (void)vector;
#endif
        for (; j < pairs; ++j) {
            Plane pa = a + 4 * j, pb = b + 4 * j;
            y0[2 * j] = pa[L.y0], y0[2 * j + 1] = pa[L.y1];
            y1[2 * j] = pb[L.y0], y1[2 * j + 1] = pb[L.y1];
            u[j] = ZelUint8((pa[L.u] + pb[L.u] + 1) >> 1);
            v[j] = ZelUint8((pa[L.v] + pb[L.v] + 1) >> 1);
        }
    }
    if (height & 1) {
        const ZelUint32 k = height / 2;
        Plane a = SourceRow(src, sp, height, flip, height - 1);
        ZelUint8 *y0 = o.y + std::ptrdiff_t(height - 1) * o.yp;
        ZelUint8 *u = o.u + std::ptrdiff_t(k) * o.up, *v = o.v + std::ptrdiff_t(k) * o.vp;
        for (ZelUint32 j = 0; j < pairs; ++j) {
            y0[2 * j] = a[4 * j + L.y0], y0[2 * j + 1] = a[4 * j + L.y1];
            u[j] = a[4 * j + L.u];
            v[j] = a[4 * j + L.v];
        }
    }
}

// Rotations move every pixel alone; a chroma sample lands on the destination chroma cell of
// the top-left of the four destination pixels its source pair and rows map to. For complete
// pairs of pairs that cell is a plain rotation of the source cell: along an axis that the turn
// reverses, source cell i of n complete ones lands on n - 1 - i.
template <bool Uyvy>
void PackedToI420Rotated(bool vector, const I420Out &o, Plane src, ZelInt32 sp, ZelUint32 width, ZelUint32 height,
                         bool flip, ZelUint32 rotation)
{
    constexpr PackedLayout L = Uyvy ? kUyvy : kYuyv;
    const ZelUint32 W = width, H = height;
    auto place = [&](ZelUint32 x, ZelUint32 y, ZelUint32 *dx, ZelUint32 *dy) {
        switch (rotation) {
        case 180: *dx = W - 1 - x, *dy = H - 1 - y; break;
        case 90: *dx = H - 1 - y, *dy = x; break;
        default: *dx = y, *dy = W - 1 - x; break;
        }
    };
    const ZelUint32 pairs = W / 2;
    // Whole tiles inside the complete row and column pairs, converted unrotated into small
    // planes that are then turned into place: 64 x 16 pixels for a quarter turn (transposed in
    // 16 x 16 and 8 x 8 blocks); a half turn stores each step reversed instead. Sizes in pairs
    // and chroma rows.
    ZelUint32 tileRows = 0, tileCols = 0; // the tiled area, in chroma cells
#ifdef ZEL_VIDEO_X86
    if (vector && rotation == 180) {
        // A half turn keeps rows whole: each step of eight pairs of a row pair is converted into
        // registers' worth of samples and stored reversed in the mirrored rows and cells.
        tileRows = H / 2;
        tileCols = pairs / 8 * 8;
        const ZelUint32 cellsW = pairs, cellsH = H / 2;
        static const bool avx2 = ZelProcessorGetInfo()->hasAvx2 != 0;
        for (ZelUint32 k = 0; k < tileRows; ++k) {
            Plane a = SourceRow(src, sp, H, flip, 2 * k), b = SourceRow(src, sp, H, flip, 2 * k + 1);
            ZelUint8 *d0 = o.y + std::ptrdiff_t(H - 1 - 2 * k) * o.yp, *d1 = o.y + std::ptrdiff_t(H - 2 - 2 * k) * o.yp;
            ZelUint8 *du = o.u + std::ptrdiff_t(cellsH - 1 - k) * o.up, *dv = o.v + std::ptrdiff_t(cellsH - 1 - k) * o.vp;
            const ZelUint32 from = avx2 ? HalfTurnRowPairAvx2<Uyvy>(a, b, d0, d1, du, dv, W, cellsW, tileCols) : 0;
            HalfTurnRowPair<Uyvy>(a, b, d0, d1, du, dv, W, cellsW, tileCols, from);
        }
    } else if (vector) {
        constexpr ZelUint32 TJ = 32, TK = 8;
        const ZelUint32 cellsW = pairs, cellsH = H / 2;
        tileRows = cellsH / TK * TK;
        tileCols = cellsW / TJ * TJ;
        const ZelInt32 deg = ZelInt32(rotation);
        for (ZelUint32 k0 = 0; k0 < tileRows; k0 += TK) {
            for (ZelUint32 j0 = 0; j0 < tileCols; j0 += TJ) {
                alignas(16) ZelUint8 ty[64 * 16], tu[32 * 8], tv[32 * 8];
                const ZelInt32 lp = ZelInt32(2 * TJ), cp = ZelInt32(TJ);
                for (ZelUint32 i = 0; i < TK; ++i) {
                    Plane a = SourceRow(src, sp, H, flip, 2 * (k0 + i)) + 4 * j0;
                    Plane b = SourceRow(src, sp, H, flip, 2 * (k0 + i) + 1) + 4 * j0;
                    ZelUint8 *y = ty + 2 * i * lp, *u = tu + i * cp, *v = tv + i * cp;
                    for (ZelUint32 j = 0; j < TJ; j += 8) {
                        PackedStep16<Uyvy>(a + 4 * j, b + 4 * j, y + 2 * j, y + lp + 2 * j, u + j, v + j);
                    }
                }
                const ZelUint32 x0 = 2 * j0, y0 = 2 * k0;
                ZelUint32 lx, ly, cx, cy;
                switch (rotation) {
                case 180: lx = W - 2 * TJ - x0, ly = H - 2 * TK - y0, cx = cellsW - TJ - j0, cy = cellsH - TK - k0; break;
                case 90: lx = H - 2 * TK - y0, ly = x0, cx = cellsH - TK - k0, cy = j0; break;
                default: lx = y0, ly = W - 2 * TJ - x0, cx = k0, cy = cellsW - TJ - j0; break;
                }
                ZelRotatePlane(ty, lp, o.y + std::ptrdiff_t(ly) * o.yp + lx, o.yp, 2 * TJ, 2 * TK, deg);
                ZelRotatePlane(tu, cp, o.u + std::ptrdiff_t(cy) * o.up + cx, o.up, TJ, TK, deg);
                ZelRotatePlane(tv, cp, o.v + std::ptrdiff_t(cy) * o.vp + cx, o.vp, TJ, TK, deg);
            }
        }
    }
#else
    (void)vector;
#endif
    // The rest pair by pair.
    for (ZelUint32 k = 0; k < (H + 1) / 2; ++k) {
        const ZelUint32 r0 = 2 * k, r1 = std::min(2 * k + 1, H - 1);
        Plane a = SourceRow(src, sp, H, flip, r0), b = SourceRow(src, sp, H, flip, r1);
        const bool single = r0 == r1;
        for (ZelUint32 j = k < tileRows ? tileCols : 0; j < pairs; ++j) {
            ZelUint32 minX = ~0u, minY = ~0u;
            for (ZelUint32 r = r0; r <= r1; ++r) {
                Plane row = r == r0 ? a : b;
                for (ZelUint32 i = 0; i < 2; ++i) {
                    ZelUint32 dx, dy;
                    place(2 * j + i, r, &dx, &dy);
                    o.y[std::ptrdiff_t(dy) * o.yp + dx] = row[4 * j + (i == 0 ? L.y0 : L.y1)];
                    minX = std::min(minX, dx);
                    minY = std::min(minY, dy);
                }
            }
            const int uu = single ? a[4 * j + L.u] : (a[4 * j + L.u] + b[4 * j + L.u] + 1) >> 1;
            const int vv = single ? a[4 * j + L.v] : (a[4 * j + L.v] + b[4 * j + L.v] + 1) >> 1;
            o.u[std::ptrdiff_t(minY / 2) * o.up + minX / 2] = ZelUint8(uu);
            o.v[std::ptrdiff_t(minY / 2) * o.vp + minX / 2] = ZelUint8(vv);
        }
    }
}

template <bool Uyvy>
void Rotated(bool vector, const I420Out &o, Plane src, ZelInt32 sp, ZelUint32 width, ZelUint32 height, bool flip,
             ZelUint32 rotation)
{
    if (rotation == 0) {
        PackedToI420<Uyvy>(vector, o, src, sp, width, height, flip);
        return;
    }
    if (rotation != 90 && rotation != 180) rotation = 270;
    PackedToI420Rotated<Uyvy>(vector, o, src, sp, width, height, flip, rotation);
}

} // namespace

extern "C" {

void ZelConvertI420ToRgbAt_(ZelRgbOrder order, ZelBool vector, const ZelUint8 *srcY, ZelInt32 srcYPitch,
                            const ZelUint8 *srcU, ZelInt32 srcUPitch, const ZelUint8 *srcV, ZelInt32 srcVPitch,
                            ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,
                            ZelUint32 ditherLevel, ZelUint32 offsetY, ZelUint32 offsetU, ZelUint32 offsetV)
{
    ConvertI420ToRgb(order, vector, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height,
                     ditherLevel, offsetY, offsetU, offsetV);
}

#define ZEL_RGB_KERNEL(name, order, vector)                                                                \
    void name(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,            \
              const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,     \
              ZelUint32 height, ZelUint32 ditherLevel)                                                       \
    {                                                                                                      \
        DrawAndConvert(order, vector, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, \
                       height, ditherLevel);                                                               \
    }
ZEL_RGB_KERNEL(ZelConvertI420ToRgba_Sse_, ZEL_RGBORDER_Rgba, true)
ZEL_RGB_KERNEL(ZelConvertI420ToBgra_Sse_, ZEL_RGBORDER_Bgra, true)
ZEL_RGB_KERNEL(ZelConvertI420ToArgb_Sse_, ZEL_RGBORDER_Argb, true)
ZEL_RGB_KERNEL(ZelConvertI420ToRgba_C, ZEL_RGBORDER_Rgba, false)
ZEL_RGB_KERNEL(ZelConvertI420ToBgra_C, ZEL_RGBORDER_Bgra, false)
ZEL_RGB_KERNEL(ZelConvertI420ToArgb_C, ZEL_RGBORDER_Argb, false)
#undef ZEL_RGB_KERNEL

#define ZEL_PACKED_KERNEL(name, uyvy, vector)                                                              \
    void name(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,         \
              ZelInt32 dstVPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,   \
              ZelUint32 flip)                                                                                \
    {                                                                                                      \
        const I420Out o{dstY, dstU, dstV, dstYPitch, dstUPitch, dstVPitch};                                  \
        PackedToI420<uyvy>(vector, o, src, srcPitch, width, height, (flip & 0xFF) != 0);                     \
    }
ZEL_PACKED_KERNEL(ZelConvertYuyvToI420_Sse_, false, true)
ZEL_PACKED_KERNEL(ZelConvertUyvyToI420_Sse_, true, true)
ZEL_PACKED_KERNEL(ZelConvertYuyvToI420_C, false, false)
ZEL_PACKED_KERNEL(ZelConvertUyvyToI420_C, true, false)
#undef ZEL_PACKED_KERNEL

#define ZEL_ROTATED_KERNEL(name, uyvy, vector)                                                             \
    void name(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,         \
              ZelInt32 dstVPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,   \
              ZelUint32 flip, ZelUint32 rotation)                                                            \
    {                                                                                                      \
        const I420Out o{dstY, dstU, dstV, dstYPitch, dstUPitch, dstVPitch};                                  \
        Rotated<uyvy>(vector, o, src, srcPitch, width, height, (flip & 0xFF) != 0, rotation);                \
    }
ZEL_ROTATED_KERNEL(ZelConvertYuyvToI420Rotated_Sse_, false, true)
ZEL_ROTATED_KERNEL(ZelConvertUyvyToI420Rotated_Sse_, true, true)
ZEL_ROTATED_KERNEL(ZelConvertYuyvToI420Rotated_C, false, false)
ZEL_ROTATED_KERNEL(ZelConvertUyvyToI420Rotated_C, true, false)
#undef ZEL_ROTATED_KERNEL

} // extern "C"
