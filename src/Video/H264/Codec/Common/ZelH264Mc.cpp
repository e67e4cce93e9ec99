// The luma vector paths run eight 16-bit lanes per step and branch once per block on the class of
// fractional position; the centre positions keep both passes in 16-bit lanes: first-pass values
// carry the rounding 16, and the second pass splits the taps so that no lane wraps (the limited
// centre sum decides only values that saturate anyway). The generic routines work at 32 bits.
#include "Video/H264/Codec/Common/ZelH264Mc.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline int Clip255(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

inline int Tap6(int a, int b, int c, int d, int e, int f)
{
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

#if defined(__x86_64__)

inline __m128i Widen(const ZelUint8 *p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

inline __m128i Taps(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    const __m128i outer = _mm_add_epi16(a, f), near = _mm_add_epi16(b, e), centre = _mm_add_epi16(c, d);
    return _mm_sub_epi16(_mm_add_epi16(outer, _mm_mullo_epi16(centre, _mm_set1_epi16(20))),
                         _mm_mullo_epi16(near, _mm_set1_epi16(5)));
}

// b1 of eight columns from p.
inline __m128i Horizontal(const ZelUint8 *p)
{
    return Taps(Widen(p - 2), Widen(p - 1), Widen(p), Widen(p + 1), Widen(p + 2), Widen(p + 3));
}

// h1 of eight columns from p.
inline __m128i Vertical(const ZelUint8 *p, ZelInt32 s)
{
    return Taps(Widen(p - 2 * s), Widen(p - s), Widen(p), Widen(p + s), Widen(p + 2 * s), Widen(p + 3 * s));
}

inline __m128i Round5(__m128i sum)
{
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
}

// The second pass on six first-pass values that carry the 16.
inline __m128i Centre(__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m128i p4, __m128i p5)
{
    const __m128i inner = _mm_add_epi16(p1, p4);
    const __m128i t1 = _mm_sub_epi16(_mm_add_epi16(p0, p5), inner);
    const __m128i centre =
        _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(p2, p3), _mm_set1_epi16(-4686)), _mm_set1_epi16(21069));
    const __m128i t2 = _mm_sub_epi16(_mm_add_epi16(_mm_srai_epi16(t1, 2), centre), inner);
    const __m128i t3 = _mm_add_epi16(centre, _mm_srai_epi16(t2, 2));
    return _mm_srai_epi16(t3, 6);
}

inline __m128i Pack(__m128i v)
{
    return _mm_packus_epi16(v, v);
}

inline __m128i LoadBytes(const ZelUint8 *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

inline void StoreBytes(ZelUint8 *p, __m128i v, int n)
{
    if (n == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
    } else {
        const ZelInt32 w = _mm_cvtsi128_si32(v);
        std::memcpy(p, &w, 4);
    }
}

// The first-pass filters with 16-bit multiplies (SSE2).
struct Sse2Taps {
    static __m128i H(const ZelUint8 *p) { return Horizontal(p); }
    static __m128i V(const ZelUint8 *p, ZelInt32 s) { return Vertical(p, s); }
};

#define ZEL_H264_SSSE3 __attribute__((target("ssse3")))

// The six taps as three byte pairs, (1, -5), (20, 20), (-5, 1), for pmaddubsw: each pair's sum
// lies in -1275 .. 10200 and the three together in -2550 .. 10710, so no lane saturates and the
// values are those of the multiplies.
ZEL_H264_SSSE3 inline __m128i PairTaps(__m128i ab, __m128i cd, __m128i ef)
{
    const __m128i outer = _mm_maddubs_epi16(ab, _mm_set1_epi16(ZelInt16(0xFB01)));
    const __m128i centre = _mm_maddubs_epi16(cd, _mm_set1_epi16(0x1414));
    const __m128i last = _mm_maddubs_epi16(ef, _mm_set1_epi16(0x01FB));
    return _mm_add_epi16(_mm_add_epi16(outer, centre), last);
}

// The byte pairs (x + k, x + k + 1) of the eight columns x of a horizontal pass, k = 0, 2, 4,
// from a register whose bytes 0-7 hold the samples p - 2 .. p + 5 and 8-15 those of p + 3 .. p +
// 10 (index s + 3 for sample p - 2 + s from s = 8 on): one byte shuffle a pair register.
template <int kFirst>
ZEL_H264_SSSE3 inline __m128i HorizontalPairs()
{
    const auto at = [](int s) { return char(s < 8 ? s : s + 3); };
    return _mm_setr_epi8(at(kFirst), at(kFirst + 1), at(kFirst + 1), at(kFirst + 2), at(kFirst + 2), at(kFirst + 3),
                         at(kFirst + 3), at(kFirst + 4), at(kFirst + 4), at(kFirst + 5), at(kFirst + 5),
                         at(kFirst + 6), at(kFirst + 6), at(kFirst + 7), at(kFirst + 7), at(kFirst + 8));
}

// The three pair registers' taps of such a register, as PairTaps.
ZEL_H264_SSSE3 inline __m128i HorizontalTaps(__m128i v)
{
    return PairTaps(_mm_shuffle_epi8(v, HorizontalPairs<0>()), _mm_shuffle_epi8(v, HorizontalPairs<2>()),
                    _mm_shuffle_epi8(v, HorizontalPairs<4>()));
}

// The first-pass filters on byte pairs (SSSE3). The horizontal one takes the thirteen samples
// p - 2 .. p + 10 from two 8-byte loads, so it reads what the SSE2 filter reads and no more.
struct Ssse3Taps {
    ZEL_H264_SSSE3 static __m128i H(const ZelUint8 *p)
    {
        return HorizontalTaps(_mm_unpacklo_epi64(LoadBytes(p - 2), LoadBytes(p + 3)));
    }
    ZEL_H264_SSSE3 static __m128i V(const ZelUint8 *p, ZelInt32 s)
    {
        return PairTaps(_mm_unpacklo_epi8(LoadBytes(p - 2 * s), LoadBytes(p - s)),
                        _mm_unpacklo_epi8(LoadBytes(p), LoadBytes(p + s)),
                        _mm_unpacklo_epi8(LoadBytes(p + 2 * s), LoadBytes(p + 3 * s)));
    }
};

template <class Taps, int W>
__attribute__((always_inline)) inline void LumaVector(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds,
                                                      int fx, int fy, int height)
{
    constexpr int kStep = W < 8 ? W : 8;
    if (fy == 0) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < W; x += 8) {
                const ZelUint8 *p = src + y * ss + x;
                __m128i v = Pack(Round5(Taps::H(p)));
                if (fx & 1) v = _mm_avg_epu8(v, LoadBytes(p + (fx >> 1)));
                StoreBytes(dst + y * ds + x, v, kStep);
            }
        }
    } else if (fx == 0) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < W; x += 8) {
                const ZelUint8 *p = src + y * ss + x;
                __m128i v = Pack(Round5(Taps::V(p, ss)));
                if (fy & 1) v = _mm_avg_epu8(v, LoadBytes(p + (fy >> 1) * ss));
                StoreBytes(dst + y * ds + x, v, kStep);
            }
        }
    } else if (fy == 2) {
        // V(u, y) = h1 + 16 for the columns u = -2 .. W + 2, at index u + 2.
        constexpr int kCols = ((W + 5 + 7) / 8) * 8;
        alignas(64) ZelInt16 v[16][kCols + 8];
        for (int y = 0; y < height; ++y) {
            for (int u = 0; u < kCols; u += 8)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(&v[y][u]),
                                 _mm_add_epi16(Taps::V(src + y * ss + u - 2, ss), _mm_set1_epi16(16)));
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < W; x += 8) {
                auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&v[y][x + k])); };
                __m128i j = Pack(Centre(at(0), at(1), at(2), at(3), at(4), at(5)));
                if (fx & 1) j = _mm_avg_epu8(j, Pack(_mm_srai_epi16(at(2 + (fx >> 1)), 5)));
                StoreBytes(dst + y * ds + x, j, kStep);
            }
        }
    } else if ((fx & 1) && (fy & 1)) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < W; x += 8) {
                const ZelUint8 *p = src + y * ss + x;
                const __m128i b = Pack(Round5(Taps::H(p + (fy >> 1) * ss)));
                const __m128i h = Pack(Round5(Taps::V(p + (fx >> 1), ss)));
                StoreBytes(dst + y * ds + x, _mm_avg_epu8(b, h), kStep);
            }
        }
    } else {
        // fx == 2, fy odd: H(x, v) = b1 + 16 for the rows v = -2 .. height + 2, at row v + 2.
        alignas(64) ZelInt16 h[21][((W + 7) / 8) * 8];
        for (int r = 0; r < height + 5; ++r) {
            for (int x = 0; x < W; x += 8)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(&h[r][x]),
                                 _mm_add_epi16(Taps::H(src + (r - 2) * ss + x), _mm_set1_epi16(16)));
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < W; x += 8) {
                auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&h[y + k][x])); };
                const __m128i j = Pack(Centre(at(0), at(1), at(2), at(3), at(4), at(5)));
                const __m128i b = Pack(_mm_srai_epi16(at(2 + (fy >> 1)), 5));
                StoreBytes(dst + y * ds + x, _mm_avg_epu8(j, b), kStep);
            }
        }
    }
}

#define ZEL_H264_AVX2 __attribute__((target("avx2")))

// Sixteen columns a row in one register (AVX2): sixteen 16-bit lanes, columns 0-7 in the low
// half and 8-15 in the high one, each half computed as the SSSE3 filters compute eight columns,
// so every value is theirs.
struct Avx2Row {
    ZEL_H264_AVX2 static __m256i PairTaps(__m256i ab, __m256i cd, __m256i ef)
    {
        const __m256i outer = _mm256_maddubs_epi16(ab, _mm256_set1_epi16(ZelInt16(0xFB01)));
        const __m256i centre = _mm256_maddubs_epi16(cd, _mm256_set1_epi16(0x1414));
        const __m256i last = _mm256_maddubs_epi16(ef, _mm256_set1_epi16(0x01FB));
        return _mm256_add_epi16(_mm256_add_epi16(outer, centre), last);
    }
    // The pairs (x + k, x + k + 1), k = 0, 2, 4, of columns 0-7 from the low half (samples p - 2
    // onwards at bytes 0-15) and of columns 8-15 from the high half (p + 3 onwards: sample p + 6
    // + s at byte s + 3).
    template <int kFirst>
    ZEL_H264_AVX2 static __m256i Pairs()
    {
        const auto pair = [](int s) {
            return _mm_setr_epi8(char(s), char(s + 1), char(s + 1), char(s + 2), char(s + 2), char(s + 3),
                                 char(s + 3), char(s + 4), char(s + 4), char(s + 5), char(s + 5), char(s + 6),
                                 char(s + 6), char(s + 7), char(s + 7), char(s + 8));
        };
        return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(kFirst)), pair(kFirst + 3), 1);
    }
    // b1 of columns 0-15: the halves take the thirteen bytes p - 2 .. p + 10 and p + 6 .. p + 18
    // (the latter from a load at p + 3, so nothing past p + 18 is read, as the SSSE3 filter).
    ZEL_H264_AVX2 static __m256i H(const ZelUint8 *p)
    {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - 2));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 3));
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        return PairTaps(_mm256_shuffle_epi8(v, Pairs<0>()), _mm256_shuffle_epi8(v, Pairs<2>()),
                        _mm256_shuffle_epi8(v, Pairs<4>()));
    }
    ZEL_H264_AVX2 static __m256i Round5(__m256i sum)
    {
        return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(16)), 5);
    }
    ZEL_H264_AVX2 static __m256i Centre(__m256i p0, __m256i p1, __m256i p2, __m256i p3, __m256i p4, __m256i p5)
    {
        const __m256i inner = _mm256_add_epi16(p1, p4);
        const __m256i t1 = _mm256_sub_epi16(_mm256_add_epi16(p0, p5), inner);
        const __m256i centre = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(p2, p3), _mm256_set1_epi16(-4686)),
                                                _mm256_set1_epi16(21069));
        const __m256i t2 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_srai_epi16(t1, 2), centre), inner);
        const __m256i t3 = _mm256_add_epi16(centre, _mm256_srai_epi16(t2, 2));
        return _mm256_srai_epi16(t3, 6);
    }
    // Sixteen lanes to sixteen bytes, limited to 0..255 (each half packed in place, the high
    // one's eight bytes then moved up: no lane-crossing permute).
    ZEL_H264_AVX2 static __m128i Pack(__m256i v)
    {
        const __m256i packed = _mm256_packus_epi16(v, v);
        return _mm_unpacklo_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    }
    ZEL_H264_AVX2 static __m128i Load(const ZelUint8 *p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    ZEL_H264_AVX2 static void Store(ZelUint8 *p, __m128i v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
};

// The six-tap sums of the window a..e and the next row f, 16-bit lanes, the window moved one row
// down.
ZEL_H264_AVX2 inline __m256i SixTapDown(__m256i &a, __m256i &b, __m256i &c, __m256i &d, __m256i &e, __m256i f)
{
    const __m256i outer = _mm256_add_epi16(a, f), near = _mm256_add_epi16(b, e), centre = _mm256_add_epi16(c, d);
    const __m256i sum = _mm256_add_epi16(_mm256_sub_epi16(outer, _mm256_mullo_epi16(near, _mm256_set1_epi16(5))),
                                         _mm256_mullo_epi16(centre, _mm256_set1_epi16(20)));
    a = b, b = c, c = d, d = e, e = f;
    return sum;
}

// The vertical first pass (h1) of sixteen columns, row after row down a block: the six source
// rows slide down with it, so each is loaded and widened to 16-bit lanes once (not six times,
// as a pass a row from scratch does). The sums are exact (-2550 .. 10710), as the SSSE3 byte
// pairs' are. Reads the sixteen columns of rows -2 .. height + 2, as the SSSE3 filter does.
struct VerticalRows16 {
    const ZelUint8 *p;
    ZelInt32 ss;
    __m256i a, b, c, d, e;
    ZEL_H264_AVX2 static __m256i Row(const ZelUint8 *q)
    {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)));
    }
    ZEL_H264_AVX2 VerticalRows16(const ZelUint8 *top, ZelInt32 stride)
        : p(top), ss(stride), a(Row(top - 2 * stride)), b(Row(top - stride)), c(Row(top)), d(Row(top + stride)),
          e(Row(top + 2 * stride))
    {
    }
    // Row y's sums (y the rows taken so far), the window moved one row down.
    ZEL_H264_AVX2 __m256i Next(int y)
    {
        return SixTapDown(a, b, c, d, e, Row(p + (y + 3) * ss));
    }
};

// The same for eight columns in 128-bit registers.
struct VerticalRows8 {
    const ZelUint8 *p;
    ZelInt32 ss;
    __m128i a, b, c, d, e;
    ZEL_H264_AVX2 static __m128i Row(const ZelUint8 *q) { return _mm_cvtepu8_epi16(LoadBytes(q)); }
    ZEL_H264_AVX2 VerticalRows8(const ZelUint8 *top, ZelInt32 stride)
        : p(top), ss(stride), a(Row(top - 2 * stride)), b(Row(top - stride)), c(Row(top)), d(Row(top + stride)),
          e(Row(top + 2 * stride))
    {
    }
    ZEL_H264_AVX2 __m128i Next(int y)
    {
        const __m128i f = Row(p + (y + 3) * ss);
        const __m128i outer = _mm_add_epi16(a, f), near = _mm_add_epi16(b, e), centre = _mm_add_epi16(c, d);
        const __m128i sum = _mm_add_epi16(_mm_sub_epi16(outer, _mm_mullo_epi16(near, _mm_set1_epi16(5))),
                                          _mm_mullo_epi16(centre, _mm_set1_epi16(20)));
        a = b, b = c, c = d, d = e, e = f;
        return sum;
    }
};

// Two rows of eight columns in one 256-bit register, row y in the low half and row y + apart
// (the block's lower half) in the high one: each half computed as the SSSE3 filters compute its
// row, so every value is theirs.
struct Avx2Halves8 {
    ZEL_H264_AVX2 static __m256i Lanes(__m128i low, __m128i high)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    // b1 of the rows at p and q, each from its thirteen samples as Ssse3Taps::H takes them.
    ZEL_H264_AVX2 static __m256i H(const ZelUint8 *p, const ZelUint8 *q)
    {
        const __m256i v = Lanes(_mm_unpacklo_epi64(LoadBytes(p - 2), LoadBytes(p + 3)),
                                _mm_unpacklo_epi64(LoadBytes(q - 2), LoadBytes(q + 3)));
        return Avx2Row::PairTaps(Pairs(v, HorizontalPairs<0>()), Pairs(v, HorizontalPairs<2>()),
                                 Pairs(v, HorizontalPairs<4>()));
    }
    ZEL_H264_AVX2 static __m256i Pairs(__m256i v, __m128i order)
    {
        return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(order));
    }
    // The two rows' eight bytes each: the low row's in bytes 0-7, the high one's in 8-15.
    ZEL_H264_AVX2 static __m128i Pack(__m256i v)
    {
        return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
    ZEL_H264_AVX2 static __m128i Load(const ZelUint8 *p, const ZelUint8 *q)
    {
        return _mm_unpacklo_epi64(LoadBytes(p), LoadBytes(q));
    }
    ZEL_H264_AVX2 static void Store(ZelUint8 *p, ZelUint8 *q, __m128i v)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
        _mm_storeh_pd(reinterpret_cast<double *>(q), _mm_castsi128_pd(v));
    }
};

// VerticalRows8 on two rows at once, row y and row y + apart: the two windows slide down their
// halves of the block side by side. Reads the eight columns of rows -2 .. apart + height + 2
// as VerticalRows8 down each half.
struct VerticalHalves8 {
    const ZelUint8 *p;
    ZelInt32 ss, apart;
    __m256i a, b, c, d, e;
    ZEL_H264_AVX2 __m256i Row(const ZelUint8 *q) const
    {
        return _mm256_cvtepu8_epi16(Avx2Halves8::Load(q, q + apart));
    }
    ZEL_H264_AVX2 VerticalHalves8(const ZelUint8 *top, ZelInt32 stride, ZelInt32 between)
        : p(top), ss(stride), apart(between), a(Row(top - 2 * stride)), b(Row(top - stride)), c(Row(top)),
          d(Row(top + stride)), e(Row(top + 2 * stride))
    {
    }
    ZEL_H264_AVX2 __m256i Next(int y)
    {
        return SixTapDown(a, b, c, d, e, Row(p + (y + 3) * ss));
    }
};

// Blocks eight samples wide and of an even height, the positions without a centre sample: the
// upper and the lower half of the block a row each a step in one register.
ZEL_H264_AVX2 void LumaAvx2Width8Halves(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, int fx, int fy,
                                        int height)
{
    using R = Avx2Halves8;
    const int rows = height / 2;
    const ZelInt32 apart = rows * ss, dApart = rows * ds;
    if (fy == 0) {
        for (int y = 0; y < rows; ++y) {
            const ZelUint8 *p = src + y * ss;
            __m128i v = R::Pack(Avx2Row::Round5(R::H(p, p + apart)));
            if (fx & 1) v = _mm_avg_epu8(v, R::Load(p + (fx >> 1), p + apart + (fx >> 1)));
            R::Store(dst + y * ds, dst + y * ds + dApart, v);
        }
        return;
    }
    const ZelInt32 half = (fy >> 1) * ss;
    if (fx == 0) {
        VerticalHalves8 window(src, ss, apart);
        for (int y = 0; y < rows; ++y) {
            __m128i v = R::Pack(Avx2Row::Round5(window.Next(y)));
            if (fy & 1) {
                const ZelUint8 *p = src + y * ss + half;
                v = _mm_avg_epu8(v, R::Load(p, p + apart));
            }
            R::Store(dst + y * ds, dst + y * ds + dApart, v);
        }
        return;
    }
    // Both fractions odd.
    VerticalHalves8 window(src + (fx >> 1), ss, apart);
    for (int y = 0; y < rows; ++y) {
        const ZelUint8 *p = src + y * ss + half;
        const __m128i b = R::Pack(Avx2Row::Round5(R::H(p, p + apart)));
        R::Store(dst + y * ds, dst + y * ds + dApart, _mm_avg_epu8(b, R::Pack(Avx2Row::Round5(window.Next(y)))));
    }
}

// Blocks eight samples wide: the positions without a centre sample by halves where the height is
// even (every partition's), else the vertical first pass alone or with a horizontal one on the
// rows sliding down the block; the centre positions as LumaVector's SSSE3 form.
ZEL_H264_AVX2 void LumaAvx2Width8(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, int fx, int fy,
                                  int height)
{
    if ((height & 1) == 0 && (fy == 0 || fx == 0 || ((fx & 1) && (fy & 1))))
        return LumaAvx2Width8Halves(src, ss, dst, ds, fx, fy, height);
    const ZelInt32 half = (fy >> 1) * ss;
    if (fx == 0 && fy != 0) {
        VerticalRows8 rows(src, ss);
        for (int y = 0; y < height; ++y) {
            __m128i v = Pack(Round5(rows.Next(y)));
            if (fy & 1) v = _mm_avg_epu8(v, LoadBytes(src + y * ss + half));
            StoreBytes(dst + y * ds, v, 8);
        }
    } else if ((fx & 1) && (fy & 1)) {
        VerticalRows8 rows(src + (fx >> 1), ss);
        for (int y = 0; y < height; ++y) {
            const __m128i b = Pack(Round5(Ssse3Taps::H(src + y * ss + half)));
            StoreBytes(dst + y * ds, _mm_avg_epu8(b, Pack(Round5(rows.Next(y)))), 8);
        }
    } else {
        LumaVector<Ssse3Taps, 8>(src, ss, dst, ds, fx, fy, height);
    }
}

// Blocks sixteen samples wide by the same cases as LumaVector: the horizontal first pass and the
// centre positions' second pass a row of sixteen a step; the vertical first pass on the rows
// sliding down the block where it stands alone or with a horizontal one (the centre positions'
// 24 columns stay on the SSSE3 filters). Reads what LumaVector reads.
ZEL_H264_AVX2 void LumaAvx2Width16(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, int fx, int fy,
                                   int height)
{
    using R = Avx2Row;
    if (fy == 0) {
        for (int y = 0; y < height; ++y) {
            const ZelUint8 *p = src + y * ss;
            __m128i v = R::Pack(R::Round5(R::H(p)));
            if (fx & 1) v = _mm_avg_epu8(v, R::Load(p + (fx >> 1)));
            R::Store(dst + y * ds, v);
        }
    } else if (fx == 0) {
        const ZelInt32 half = (fy >> 1) * ss;
        VerticalRows16 rows(src, ss);
        for (int y = 0; y < height; ++y) {
            __m128i v = R::Pack(R::Round5(rows.Next(y)));
            if (fy & 1) v = _mm_avg_epu8(v, R::Load(src + y * ss + half));
            R::Store(dst + y * ds, v);
        }
    } else if (fy == 2) {
        // V(u, y) = h1 + 16 for the columns u = -2 .. 21, at index u + 2, eight at a time.
        // Columns -2 .. 13 and 14 .. 21 each on rows sliding down the block.
        alignas(64) ZelInt16 v[16][32];
        VerticalRows16 left(src - 2, ss);
        VerticalRows8 right(src + 14, ss);
        for (int y = 0; y < height; ++y) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(&v[y][0]),
                                _mm256_add_epi16(left.Next(y), _mm256_set1_epi16(16)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&v[y][16]),
                             _mm_add_epi16(right.Next(y), _mm_set1_epi16(16)));
        }
        for (int y = 0; y < height; ++y) {
            __m256i at[6];
            for (int k = 0; k < 6; ++k) at[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&v[y][k]));
            __m128i j = R::Pack(R::Centre(at[0], at[1], at[2], at[3], at[4], at[5]));
            if (fx & 1) j = _mm_avg_epu8(j, R::Pack(_mm256_srai_epi16(at[2 + (fx >> 1)], 5)));
            R::Store(dst + y * ds, j);
        }
    } else if ((fx & 1) && (fy & 1)) {
        const ZelInt32 half = (fy >> 1) * ss;
        VerticalRows16 rows(src + (fx >> 1), ss);
        for (int y = 0; y < height; ++y) {
            const __m128i b = R::Pack(R::Round5(R::H(src + y * ss + half)));
            R::Store(dst + y * ds, _mm_avg_epu8(b, R::Pack(R::Round5(rows.Next(y)))));
        }
    } else {
        // fx == 2, fy odd: H(x, v) = b1 + 16 for the rows v = -2 .. height + 2, at row v + 2.
        alignas(64) ZelInt16 h[21][16];
        for (int r = 0; r < height + 5; ++r)
            _mm256_store_si256(reinterpret_cast<__m256i *>(&h[r][0]),
                               _mm256_add_epi16(R::H(src + (r - 2) * ss), _mm256_set1_epi16(16)));
        for (int y = 0; y < height; ++y) {
            __m256i at[6];
            for (int k = 0; k < 6; ++k) at[k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(&h[y + k][0]));
            const __m128i j = R::Pack(R::Centre(at[0], at[1], at[2], at[3], at[4], at[5]));
            const __m128i b = R::Pack(_mm256_srai_epi16(at[2 + (fy >> 1)], 5));
            R::Store(dst + y * ds, _mm_avg_epu8(j, b));
        }
    }
}

inline __m128i ChromaRow(const ZelUint8 *p, ZelInt32 ss, __m128i w00, __m128i w10, __m128i w01, __m128i w11,
                         bool four)
{
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](const ZelUint8 *q) {
        if (four) {
            ZelInt32 v;
            std::memcpy(&v, q, 4);
            return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
        }
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)), zero);
    };
    // Weights sum to 64 and samples are at most 255: every sum fits 16 bits.
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(load(p), w00), _mm_mullo_epi16(load(p + 1), w10));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(load(p + ss), w01));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(load(p + ss + 1), w11));
    return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6), zero);
}

// Four or eight bytes at p (four read as four).
inline __m128i LoadRow(const ZelUint8 *p, bool four)
{
    if (four) {
        ZelInt32 v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
    return LoadBytes(p);
}

// Chroma of width 4 or 8 with the weights on byte pairs: (w00, w10) on each sample and its right
// neighbour, (w01, w11) on the row below. Every weight is at most 64 and the four sum to 64, so
// each pmaddubsw lane is at most 64 x 255 and the total too: the sums are the multiplies'. Reads
// what the SSE2 path reads: the right column only with fx, the row below only with fy. A row's
// pairs serve as the lower ones of the row above and then as its own upper ones: each row is
// read once.
ZEL_H264_SSSE3 void ChromaPairs(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, int fx, int fy, int width,
                                int height)
{
    const bool four = width == 4;
    const __m128i round = _mm_set1_epi16(32);
    const auto put = [&](int y, __m128i sum) {
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
        StoreBytes(dst + y * ds, _mm_packus_epi16(v, v), width);
    };
    if (fx == 0 && fy != 0) {
        // Pairs of a sample and the one below: (w00, w01).
        const __m128i w = _mm_set1_epi16(ZelInt16(((8 * fy) << 8) | (8 * (8 - fy))));
        __m128i above = LoadRow(src, four);
        for (int y = 0; y < height; ++y) {
            const __m128i below = LoadRow(src + (y + 1) * ss, four);
            put(y, _mm_maddubs_epi16(_mm_unpacklo_epi8(above, below), w));
            above = below;
        }
        return;
    }
    const auto pairs = [&](const ZelUint8 *p) { return _mm_unpacklo_epi8(LoadRow(p, four), LoadRow(p + 1, four)); };
    const __m128i top = _mm_set1_epi16(ZelInt16(((fx * (8 - fy)) << 8) | ((8 - fx) * (8 - fy))));
    if (fy == 0) {
        for (int y = 0; y < height; ++y) put(y, _mm_maddubs_epi16(pairs(src + y * ss), top));
        return;
    }
    const __m128i bottom = _mm_set1_epi16(ZelInt16(((fx * fy) << 8) | ((8 - fx) * fy)));
    __m128i upper = pairs(src);
    for (int y = 0; y < height; ++y) {
        const __m128i lower = pairs(src + (y + 1) * ss);
        put(y, _mm_add_epi16(_mm_maddubs_epi16(upper, top), _mm_maddubs_epi16(lower, bottom)));
        upper = lower;
    }
}

// A row of Cb in the low 128 bits and the same row of Cr in the high ones: four or eight bytes
// of each (four read as four).
ZEL_H264_AVX2 inline __m256i PlaneRows(const ZelUint8 *cb, const ZelUint8 *cr, bool four)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRow(cb, four)), LoadRow(cr, four), 1);
}

// Each plane's samples with their right neighbours, as ChromaPairs pairs them.
ZEL_H264_AVX2 inline __m256i PlanePairs(const ZelUint8 *cb, const ZelUint8 *cr, bool four)
{
    return _mm256_unpacklo_epi8(PlaneRows(cb, cr, four), PlaneRows(cb + 1, cr + 1, four));
}

// Rounded, shifted and stored: Cb's half to its row, Cr's to its.
ZEL_H264_AVX2 inline void PutPlanes(ZelUint8 *cb, ZelUint8 *cr, __m256i sum, int width)
{
    const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(32)), 6);
    const __m256i packed = _mm256_packus_epi16(v, v);
    StoreBytes(cb, _mm256_castsi256_si128(packed), width);
    StoreBytes(cr, _mm256_extracti128_si256(packed, 1), width);
}

// The rows of a W-wide block of both planes, as they are (a whole-sample vector): H rows when H
// is not 0, else height rows.
template <int W, int H>
inline void CopyPlanePairRows(const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 ss, ZelUint8 *dcb, ZelUint8 *dcr,
                              ZelInt32 ds, int height)
{
    const int rows = H != 0 ? H : height;
    for (int y = 0; y < rows; ++y) {
        std::memcpy(dcb + std::ptrdiff_t(y) * ds, cb + std::ptrdiff_t(y) * ss, W);
        std::memcpy(dcr + std::ptrdiff_t(y) * ds, cr + std::ptrdiff_t(y) * ss, W);
    }
}

// The block sizes of the partitions (8 or 4 rows) unrolled whole.
template <int W>
inline void CopyPlanePairs(const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 ss, ZelUint8 *dcb, ZelUint8 *dcr,
                           ZelInt32 ds, int height)
{
    if (height == 8)
        CopyPlanePairRows<W, 8>(cb, cr, ss, dcb, dcr, ds, height);
    else if (height == 4)
        CopyPlanePairRows<W, 4>(cb, cr, ss, dcb, dcr, ds, height);
    else
        CopyPlanePairRows<W, 0>(cb, cr, ss, dcb, dcr, ds, height);
}

// Cb and Cr of width 4 or 8 under one vector, a row of both planes a step: each 128-bit half
// takes ChromaPairs' pairs, weights and sums for its plane, so every sample is its, and reads
// what it reads in each plane.
ZEL_H264_AVX2 void ChromaPairsBoth(const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 ss, ZelUint8 *dcb, ZelUint8 *dcr,
                                   ZelInt32 ds, int fx, int fy, int width, int height)
{
    const bool four = width == 4;
    if (fx == 0 && fy != 0) {
        const __m256i w = _mm256_set1_epi16(ZelInt16(((8 * fy) << 8) | (8 * (8 - fy))));
        __m256i above = PlaneRows(cb, cr, four);
        for (int y = 0; y < height; ++y) {
            const ZelInt32 next = (y + 1) * ss;
            const __m256i below = PlaneRows(cb + next, cr + next, four);
            PutPlanes(dcb + y * ds, dcr + y * ds, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(above, below), w), width);
            above = below;
        }
        return;
    }
    const __m256i top = _mm256_set1_epi16(ZelInt16(((fx * (8 - fy)) << 8) | ((8 - fx) * (8 - fy))));
    if (fy == 0) {
        for (int y = 0; y < height; ++y)
            PutPlanes(dcb + y * ds, dcr + y * ds, _mm256_maddubs_epi16(PlanePairs(cb + y * ss, cr + y * ss, four), top),
                      width);
        return;
    }
    const __m256i bottom = _mm256_set1_epi16(ZelInt16(((fx * fy) << 8) | ((8 - fx) * fy)));
    __m256i upper = PlanePairs(cb, cr, four);
    for (int y = 0; y < height; ++y) {
        const ZelInt32 next = (y + 1) * ss;
        const __m256i lower = PlanePairs(cb + next, cr + next, four);
        PutPlanes(dcb + y * ds, dcr + y * ds,
                  _mm256_add_epi16(_mm256_maddubs_epi16(upper, top), _mm256_maddubs_epi16(lower, bottom)), width);
        upper = lower;
    }
}

#endif

} // namespace

extern "C" {

void ZelH264LumaMc_C_(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt32 fx, ZelInt32 fy,
                      ZelInt32 width, ZelInt32 height)
{
    auto R = [&](int u, int v) { return int(src[v * ss + u]); };
    auto b1 = [&](int u, int v) { return Tap6(R(u - 2, v), R(u - 1, v), R(u, v), R(u + 1, v), R(u + 2, v), R(u + 3, v)); };
    auto h1 = [&](int u, int v) { return Tap6(R(u, v - 2), R(u, v - 1), R(u, v), R(u, v + 1), R(u, v + 2), R(u, v + 3)); };
    auto b = [&](int u, int v) { return Clip255((b1(u, v) + 16) >> 5); };
    auto h = [&](int u, int v) { return Clip255((h1(u, v) + 16) >> 5); };
    auto j = [&](int u, int v) {
        return Clip255((Tap6(h1(u - 2, v), h1(u - 1, v), h1(u, v), h1(u + 1, v), h1(u + 2, v), h1(u + 3, v)) + 512) >> 10);
    };
    auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
    const int dx = fx >> 1, dy = fy >> 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int v = 0;
            if (fy == 0)
                v = fx == 2 ? b(x, y) : avg(R(x + dx, y), b(x, y));
            else if (fx == 0)
                v = fy == 2 ? h(x, y) : avg(R(x, y + dy), h(x, y));
            else if (fx == 2 && fy == 2)
                v = j(x, y);
            else if (fy == 2)
                v = avg(h(x + dx, y), j(x, y));
            else if (fx == 2)
                v = avg(b(x, y + dy), j(x, y));
            else
                v = avg(b(x, y + dy), h(x + dx, y));
            dst[y * ds + x] = ZelUint8(v);
        }
    }
}

void ZelH264LumaMc_Sse_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 fracX,
                        ZelInt32 fracY, ZelInt32 width, ZelInt32 height)
{
#if defined(__x86_64__)
    switch (width) {
    case 16:
        return LumaVector<Sse2Taps, 16>(src, srcStride, dst, dstStride, fracX, fracY, height);
    case 8:
        return LumaVector<Sse2Taps, 8>(src, srcStride, dst, dstStride, fracX, fracY, height);
    case 4:
        return LumaVector<Sse2Taps, 4>(src, srcStride, dst, dstStride, fracX, fracY, height);
    default:
        break;
    }
#endif
    ZelH264LumaMc_C_(src, srcStride, dst, dstStride, fracX, fracY, width, height);
}

#if defined(__x86_64__)
ZEL_H264_SSSE3 void ZelH264LumaMc_Ssse3_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                                         ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height)
{
    switch (width) {
    case 16:
        return LumaVector<Ssse3Taps, 16>(src, srcStride, dst, dstStride, fracX, fracY, height);
    case 8:
        return LumaVector<Ssse3Taps, 8>(src, srcStride, dst, dstStride, fracX, fracY, height);
    case 4:
        return LumaVector<Ssse3Taps, 4>(src, srcStride, dst, dstStride, fracX, fracY, height);
    default:
        break;
    }
    ZelH264LumaMc_C_(src, srcStride, dst, dstStride, fracX, fracY, width, height);
}
ZEL_H264_AVX2 void ZelH264LumaMc_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                                       ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height)
{
    if (width == 16) return LumaAvx2Width16(src, srcStride, dst, dstStride, fracX, fracY, height);
    if (width == 8) return LumaAvx2Width8(src, srcStride, dst, dstStride, fracX, fracY, height);
    ZelH264LumaMc_Ssse3_(src, srcStride, dst, dstStride, fracX, fracY, width, height);
}
#else
void ZelH264LumaMc_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 fracX,
                         ZelInt32 fracY, ZelInt32 width, ZelInt32 height)
{
    ZelH264LumaMc_C_(src, srcStride, dst, dstStride, fracX, fracY, width, height);
}
void ZelH264LumaMc_Ssse3_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 fracX,
                          ZelInt32 fracY, ZelInt32 width, ZelInt32 height)
{
    ZelH264LumaMc_C_(src, srcStride, dst, dstStride, fracX, fracY, width, height);
}
#endif

ZelH264LumaMcFn ZelH264LumaMc = ZelH264LumaMc_Sse_;

void ZelH264ChromaMc_C_(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt32 fx, ZelInt32 fy,
                        ZelInt32 width, ZelInt32 height)
{
    for (int y = 0; y < height; ++y) {
        const ZelUint8 *p = src + y * ss;
        for (int x = 0; x < width; ++x) {
            const int s00 = p[x];
            const int s10 = fx ? p[x + 1] : 0, s01 = fy ? p[x + ss] : 0, s11 = fx && fy ? p[x + ss + 1] : 0;
            const int v = 64 * s00 + fx * (8 * (s10 - s00) + fy * (s00 - s10 - s01 + s11)) + 8 * fy * (s01 - s00) + 32;
            dst[y * ds + x] = ZelUint8(Clip255(v >> 6));
        }
    }
}

void ZelH264ChromaMc_Sse_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                          ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height)
{
#if defined(__x86_64__)
    if (width == 8 || width == 4) {
        if (fracX == 0 && fracY == 0) {
            // Rows of a size known here: single moves rather than a library call per row.
            if (width == 8)
                for (int y = 0; y < height; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 8);
            else
                for (int y = 0; y < height; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 4);
            return;
        }
        // Rows and columns whose weight is 0 are not read.
        const ZelInt32 below = fracY ? srcStride : 0;
        const __m128i w00 = _mm_set1_epi16(ZelInt16((8 - fracX) * (8 - fracY)));
        const __m128i w10 = _mm_set1_epi16(ZelInt16(fracX * (8 - fracY)));
        const __m128i w01 = _mm_set1_epi16(ZelInt16((8 - fracX) * fracY));
        const __m128i w11 = _mm_set1_epi16(ZelInt16(fracX * fracY));
        if (fracX == 0) {
            // One column fewer: the right neighbours carry weight 0, read the same samples again.
            for (int y = 0; y < height; ++y) {
                const ZelUint8 *p = src + y * srcStride;
                const __m128i zero = _mm_setzero_si128();
                __m128i a, c;
                if (width == 4) {
                    ZelInt32 va, vc;
                    std::memcpy(&va, p, 4);
                    std::memcpy(&vc, p + below, 4);
                    a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(va), zero);
                    c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(vc), zero);
                } else {
                    a = Widen(p);
                    c = Widen(p + below);
                }
                const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, w00), _mm_mullo_epi16(c, w01));
                StoreBytes(dst + y * dstStride,
                           _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6), zero), width);
            }
            return;
        }
        for (int y = 0; y < height; ++y)
            StoreBytes(dst + y * dstStride, ChromaRow(src + y * srcStride, below, w00, w10, w01, w11, width == 4),
                       width);
        return;
    }
    if (width == 2) {
        const int w00 = (8 - fracX) * (8 - fracY), w10 = fracX * (8 - fracY), w01 = (8 - fracX) * fracY,
                  w11 = fracX * fracY;
        for (int y = 0; y < height; ++y) {
            const ZelUint8 *p = src + y * srcStride;
            ZelUint8 *d = dst + y * dstStride;
            for (int x = 0; x < 2; ++x) {
                int v = w00 * p[x] + 32;
                if (fracX) v += w10 * p[x + 1];
                if (fracY) v += w01 * p[x + srcStride];
                if (fracX && fracY) v += w11 * p[x + srcStride + 1];
                d[x] = ZelUint8(v >> 6);
            }
        }
        return;
    }
#endif
    ZelH264ChromaMc_C_(src, srcStride, dst, dstStride, fracX, fracY, width, height);
}

void ZelH264ChromaMc_Ssse3_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                            ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height)
{
#if defined(__x86_64__)
    if ((width == 8 || width == 4) && (fracX != 0 || fracY != 0))
        return ChromaPairs(src, srcStride, dst, dstStride, fracX, fracY, width, height);
#endif
    ZelH264ChromaMc_Sse_(src, srcStride, dst, dstStride, fracX, fracY, width, height);
}

ZelH264ChromaMcFn ZelH264ChromaMc = ZelH264ChromaMc_Sse_;

void ZelH264ChromaMcPair_C_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelUint8 *dstCb,
                            ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width,
                            ZelInt32 height)
{
    ZelH264ChromaMc_C_(srcCb, srcStride, dstCb, dstStride, fracX, fracY, width, height);
    ZelH264ChromaMc_C_(srcCr, srcStride, dstCr, dstStride, fracX, fracY, width, height);
}

void ZelH264ChromaMcPair_Sse_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelUint8 *dstCb,
                              ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width,
                              ZelInt32 height)
{
    ZelH264ChromaMc_Sse_(srcCb, srcStride, dstCb, dstStride, fracX, fracY, width, height);
    ZelH264ChromaMc_Sse_(srcCr, srcStride, dstCr, dstStride, fracX, fracY, width, height);
}

void ZelH264ChromaMcPair_Ssse3_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelUint8 *dstCb,
                                ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width,
                                ZelInt32 height)
{
    ZelH264ChromaMc_Ssse3_(srcCb, srcStride, dstCb, dstStride, fracX, fracY, width, height);
    ZelH264ChromaMc_Ssse3_(srcCr, srcStride, dstCr, dstStride, fracX, fracY, width, height);
}

// The other sizes, plane by plane, out of line: inlined, its calls would make the vector paths
// above save and restore registers they do not use.
[[gnu::noinline]] static void ChromaPairsSingly(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                                ZelUint8 *dstCb, ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX,
                                                ZelInt32 fracY, ZelInt32 width, ZelInt32 height)
{
    ZelH264ChromaMcPair_Ssse3_(srcCb, srcCr, srcStride, dstCb, dstCr, dstStride, fracX, fracY, width, height);
}

void ZelH264ChromaMcPair_Avx2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelUint8 *dstCb,
                               ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width,
                               ZelInt32 height)
{
#if defined(__x86_64__)
    if (width == 8 || width == 4) {
        if (fracX != 0 || fracY != 0)
            return ChromaPairsBoth(srcCb, srcCr, srcStride, dstCb, dstCr, dstStride, fracX, fracY, width, height);
        // A whole-sample vector (most of them where the picture stands still): both planes' rows
        // copied here, rather than through a single-plane kernel per plane that does the same.
        if (width == 8)
            CopyPlanePairs<8>(srcCb, srcCr, srcStride, dstCb, dstCr, dstStride, height);
        else
            CopyPlanePairs<4>(srcCb, srcCr, srcStride, dstCb, dstCr, dstStride, height);
        return;
    }
#endif
    ChromaPairsSingly(srcCb, srcCr, srcStride, dstCb, dstCr, dstStride, fracX, fracY, width, height);
}

ZelH264ChromaMcPairFn ZelH264ChromaMcPair = ZelH264ChromaMcPair_Sse_;

void ZelH264WeightedPred_Sse_(ZelUint16 logWD, ZelInt16 weight, ZelInt16 offset, ZelUint8 *block, ZelInt32 stride,
                              ZelInt32 width, ZelInt32 height)
{
#if defined(__x86_64__)
    const __m128i w = _mm_set1_epi16(weight), o = _mm_set1_epi16(offset);
    // The rounding 2^(logWD - 1) added with saturation; from 2^15 on it goes in two saturating
    // halves, which saturate exactly as one wide addition would.
    const int big = logWD >= 16;
    const __m128i r = _mm_set1_epi16(ZelInt16(big ? 16384 : logWD >= 1 ? 1 << (logWD - 1) : 0));
    const __m128i r2 = _mm_set1_epi16(ZelInt16(big ? 16384 : 0));
    const __m128i shift = _mm_cvtsi32_si128(logWD);
    const __m128i zero = _mm_setzero_si128();
    auto apply = [&](__m128i p) {
        const __m128i rounded = _mm_adds_epi16(_mm_adds_epi16(_mm_mullo_epi16(p, w), r), r2);
        return _mm_adds_epi16(_mm_sra_epi16(rounded, shift), o);
    };
    for (int y = 0; y < height; ++y) {
        ZelUint8 *row = block + y * stride;
        if (width == 16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
            const __m128i lo = apply(_mm_unpacklo_epi8(p, zero)), hi = apply(_mm_unpackhi_epi8(p, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row), _mm_packus_epi16(lo, hi));
        } else if (width == 8) {
            const __m128i v = apply(_mm_unpacklo_epi8(LoadBytes(row), zero));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(row), _mm_packus_epi16(v, v));
        } else {
            ZelUint8 bytes[4] = {};
            std::memcpy(bytes, row, size_t(width));
            ZelInt32 packed;
            std::memcpy(&packed, bytes, 4);
            const __m128i v = apply(_mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero));
            packed = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
            std::memcpy(row, &packed, size_t(width));
        }
    }
#else
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ZelUint8 &s = block[y * stride + x];
            const ZelInt64 product = ZelInt16(ZelUint16(s * weight));
            ZelInt64 rounded = product + (logWD >= 1 ? ZelInt64(1) << (logWD - 1) : 0);
            rounded = rounded > 32767 ? 32767 : rounded;
            const ZelInt64 shifted = rounded >> (logWD < 15 ? logWD : 15);
            ZelInt64 value = shifted + offset;
            value = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
            s = ZelUint8(Clip255(int(value)));
        }
    }
#endif
}

} // extern "C"
