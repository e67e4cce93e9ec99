// The loop filter with sixteen lines of one edge in one register, a byte a line: sixteen luma
// lines, or eight Cb and eight Cr lines together. Horizontal edges load the rows as they lie;
// vertical edges transpose the columns around the edge into rows first.
//
// The normal filter (bS below 4 or a mixed macroblock edge) works on the bytes themselves with
// unsigned saturation: every intermediate value is an exact function of the equations' terms
// offset into 0..255 (see P0Q0Step), and the clips to 0..255 and to +-tc fall out of saturating
// adds and min/max. The strong filter's five- and six-term sums are widened to 16-bit lanes; it
// runs only on macroblock edges whose four strengths are all 4.
#include "Video/H264/Codec/Common/ZelH264Deblock.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <cstring>

namespace {

struct Rows {
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

inline __m128i Ones()
{
    return _mm_set1_epi8(-1);
}

inline __m128i AbsDiff(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// 0xff where a >= limit (unsigned bytes).
inline __m128i AtLeast(__m128i a, __m128i limit)
{
    return _mm_cmpeq_epi8(_mm_max_epu8(a, limit), a);
}

// (a + b) >> 1 exactly: the rounding average less the carry of the odd sums.
inline __m128i FloorAverage(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Lines whose edge is filtered: strength not 0 and the three sample differences inside alpha
// and beta.
inline __m128i FilterMask(const Rows &l, __m128i alpha, __m128i beta, __m128i bS)
{
    __m128i off = _mm_cmpeq_epi8(bS, _mm_setzero_si128());
    off = _mm_or_si128(off, AtLeast(AbsDiff(l.p0, l.q0), alpha));
    off = _mm_or_si128(off, AtLeast(AbsDiff(l.p1, l.p0), beta));
    off = _mm_or_si128(off, AtLeast(AbsDiff(l.q1, l.q0), beta));
    return _mm_andnot_si128(off, Ones());
}

// p0 += delta, q0 -= delta with delta = Clip3(-tc, tc, (4 (q0 - p0) + (p1 - q1) + 4) >> 3), tc
// 0 on lines left alone (tc at most 93). With x = q0 - p0 = 2h + b (b its parity) and
// y = p1 - q1, the delta before clipping is h + ((y >> 2) + b + 1) >> 1. The averages give
// (y >> 1) + 128 from p1 and ~q1, then (y >> 2) + 66, then ((y >> 2) + b + 1) >> 1 + 33, and
// h + 128 from ~p0 and q0; their saturating sum is delta + 161 (saturating only above 93).
inline void P0Q0Step(__m128i &p0, __m128i &q0, __m128i p1, __m128i q1, __m128i tc)
{
    const __m128i one = _mm_set1_epi8(1), bias = _mm_set1_epi8(char(161));
    const __m128i parity = _mm_and_si128(_mm_xor_si128(p0, q0), one);
    __m128i t = _mm_avg_epu8(p1, _mm_xor_si128(q1, Ones()));
    t = _mm_avg_epu8(t, _mm_set1_epi8(3));
    t = _mm_avg_epu8(t, parity);
    const __m128i sum = _mm_adds_epu8(t, _mm_avg_epu8(_mm_xor_si128(p0, Ones()), q0));
    const __m128i up = _mm_min_epu8(_mm_subs_epu8(sum, bias), tc);
    const __m128i down = _mm_min_epu8(_mm_subs_epu8(bias, sum), tc);
    p0 = _mm_adds_epu8(_mm_subs_epu8(p0, down), up);
    q0 = _mm_adds_epu8(_mm_subs_epu8(q0, up), down);
}

// p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 p1) >> 1): the floor average of p2 and
// the rounded p0/q0 average, held within tc0 of p1 (tc0 0 leaves p1).
inline __m128i SideStep(__m128i p2, __m128i p1, __m128i p0q0, __m128i tc0)
{
    const __m128i target = FloorAverage(p2, p0q0);
    return _mm_min_epu8(_mm_max_epu8(target, _mm_subs_epu8(p1, tc0)), _mm_adds_epu8(p1, tc0));
}

// (2 p1 + p0 + q1 + 2) >> 2: with u = (p0 + q1) >> 1, it is (p1 + u + 1) >> 1 (the dropped half
// never carries past the final halving).
inline __m128i ThreeTap(__m128i p1, __m128i p0, __m128i q1)
{
    return _mm_avg_epu8(p1, FloorAverage(p0, q1));
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i Round16(__m128i sum, int add, int shift)
{
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(short(add))), shift);
}

// The strong filter of one side, eight lines in 16-bit lanes: a3..a0 the side's samples from the
// outside in, b0 and b1 the other side's nearest two; n0..n2 the side's new samples.
inline void StrongSide16(__m128i a3, __m128i a2, __m128i a1, __m128i a0, __m128i b0, __m128i b1, __m128i &n0,
                         __m128i &n1, __m128i &n2)
{
    const __m128i a0b0 = _mm_add_epi16(a0, b0);
    n0 = Round16(_mm_add_epi16(_mm_add_epi16(a2, b1), _mm_slli_epi16(_mm_add_epi16(a1, a0b0), 1)), 4, 3);
    n1 = Round16(_mm_add_epi16(_mm_add_epi16(a2, a1), a0b0), 2, 2);
    n2 = Round16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(a3, 1), _mm_mullo_epi16(a2, _mm_set1_epi16(3))),
                               _mm_add_epi16(a1, a0b0)),
                 4, 3);
}

#define ZEL_H264_DEBLOCK_INLINE __attribute__((always_inline)) inline
#define ZEL_H264_DEBLOCK_SSSE3 __attribute__((target("ssse3")))
// The VEX encoding of the same operations (three operands: no register copies).
#define ZEL_H264_DEBLOCK_AVX __attribute__((target("avx")))

// The strong filter on sixteen lines: pStrong / qStrong where a side takes the full filter,
// mask where the line is filtered at all (the others take the three-tap p0 / q0).
ZEL_H264_DEBLOCK_INLINE void StrongLumaLines(Rows &l, __m128i mask, __m128i pStrong, __m128i qStrong)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i np[2][3], nq[2][3];
    for (int h = 0; h < 2; ++h) {
        auto widen = [&](__m128i v) { return h ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero); };
        const __m128i p3 = widen(l.p3), p2 = widen(l.p2), p1 = widen(l.p1), p0 = widen(l.p0);
        const __m128i q0 = widen(l.q0), q1 = widen(l.q1), q2 = widen(l.q2), q3 = widen(l.q3);
        StrongSide16(p3, p2, p1, p0, q0, q1, np[h][0], np[h][1], np[h][2]);
        StrongSide16(q3, q2, q1, q0, p0, p1, nq[h][0], nq[h][1], nq[h][2]);
    }
    const __m128i weakP0 = ThreeTap(l.p1, l.p0, l.q1), weakQ0 = ThreeTap(l.q1, l.q0, l.p1);
    const __m128i p0 = _mm_packus_epi16(np[0][0], np[1][0]), p1 = _mm_packus_epi16(np[0][1], np[1][1]);
    const __m128i p2 = _mm_packus_epi16(np[0][2], np[1][2]);
    const __m128i q0 = _mm_packus_epi16(nq[0][0], nq[1][0]), q1 = _mm_packus_epi16(nq[0][1], nq[1][1]);
    const __m128i q2 = _mm_packus_epi16(nq[0][2], nq[1][2]);
    l.p0 = Select(pStrong, p0, Select(mask, weakP0, l.p0));
    l.p1 = Select(pStrong, p1, l.p1);
    l.p2 = Select(pStrong, p2, l.p2);
    l.q0 = Select(qStrong, q0, Select(mask, weakQ0, l.q0));
    l.q1 = Select(qStrong, q1, l.q1);
    l.q2 = Select(qStrong, q2, l.q2);
}

// The strong filter runs on intra edges only: a call, so that the normal filter's lines stay in
// registers. One per instruction encoding.
struct StrongSse {
    __attribute__((noinline)) static void Run(Rows &l, __m128i mask, __m128i pStrong, __m128i qStrong)
    {
        StrongLumaLines(l, mask, pStrong, qStrong);
    }
};
// For the edges that never take it.
struct NoStrong {
    static void Run(Rows &, __m128i, __m128i, __m128i) {}
};
struct StrongAvx {
    ZEL_H264_DEBLOCK_AVX __attribute__((noinline)) static void Run(Rows &l, __m128i mask, __m128i pStrong,
                                                                   __m128i qStrong)
    {
        StrongLumaLines(l, mask, pStrong, qStrong);
    }
};

#define ZEL_H264_DEBLOCK_AVX2 __attribute__((target("avx2")))

// StrongSide16 on sixteen lines in 256-bit registers: the same sums in the same 16-bit lanes.
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i Round16x16(__m256i sum, int add, int shift)
{
    return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(short(add))), shift);
}

// Sixteen 16-bit lanes back into bytes.
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m128i Narrow16x16(__m256i v)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void StrongSide16x16(__m256i a3, __m256i a2, __m256i a1, __m256i a0,
                                                                   __m256i b0, __m256i b1, __m128i &n0, __m128i &n1,
                                                                   __m128i &n2)
{
    const __m256i a0b0 = _mm256_add_epi16(a0, b0);
    n0 = Narrow16x16(Round16x16(
        _mm256_add_epi16(_mm256_add_epi16(a2, b1), _mm256_slli_epi16(_mm256_add_epi16(a1, a0b0), 1)), 4, 3));
    n1 = Narrow16x16(Round16x16(_mm256_add_epi16(_mm256_add_epi16(a2, a1), a0b0), 2, 2));
    n2 = Narrow16x16(Round16x16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(a3, 1),
                                                             _mm256_mullo_epi16(a2, _mm256_set1_epi16(3))),
                                            _mm256_add_epi16(a1, a0b0)),
                           4, 3));
}

// StrongLumaLines with all sixteen lines widened at once.
struct StrongAvx2 {
    ZEL_H264_DEBLOCK_AVX2 __attribute__((noinline)) static void Run(Rows &l, __m128i mask, __m128i pStrong,
                                                                    __m128i qStrong)
    {
        const __m256i p3 = _mm256_cvtepu8_epi16(l.p3), p2 = _mm256_cvtepu8_epi16(l.p2);
        const __m256i p1 = _mm256_cvtepu8_epi16(l.p1), p0 = _mm256_cvtepu8_epi16(l.p0);
        const __m256i q0 = _mm256_cvtepu8_epi16(l.q0), q1 = _mm256_cvtepu8_epi16(l.q1);
        const __m256i q2 = _mm256_cvtepu8_epi16(l.q2), q3 = _mm256_cvtepu8_epi16(l.q3);
        __m128i np0, np1, np2, nq0, nq1, nq2;
        StrongSide16x16(p3, p2, p1, p0, q0, q1, np0, np1, np2);
        StrongSide16x16(q3, q2, q1, q0, p0, p1, nq0, nq1, nq2);
        const __m128i weakP0 = ThreeTap(l.p1, l.p0, l.q1), weakQ0 = ThreeTap(l.q1, l.q0, l.p1);
        l.p0 = Select(pStrong, np0, Select(mask, weakP0, l.p0));
        l.p1 = Select(pStrong, np1, l.p1);
        l.p2 = Select(pStrong, np2, l.p2);
        l.q0 = Select(qStrong, nq0, Select(mask, weakQ0, l.q0));
        l.q1 = Select(qStrong, nq1, l.q1);
        l.q2 = Select(qStrong, nq2, l.q2);
    }
};

// Sixteen luma lines of one edge; alpha, beta, tc0 and bS per line. Inlined so that the lines
// stay in registers (the strong filter, on intra edges only, is a call).
template <class Strong>
ZEL_H264_DEBLOCK_INLINE void FilterLuma(Rows &l, __m128i alpha, __m128i beta, __m128i tc0, __m128i bS, bool strong)
{
    const __m128i mask = FilterMask(l, alpha, beta, bS);
    if (_mm_movemask_epi8(mask) == 0) return;
    const __m128i ap = _mm_andnot_si128(AtLeast(AbsDiff(l.p2, l.p0), beta), mask);
    const __m128i aq = _mm_andnot_si128(AtLeast(AbsDiff(l.q2, l.q0), beta), mask);
    if (strong) {
        // |p0 - q0| < (alpha >> 2) + 2.
        const __m128i limit = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(alpha, 2), _mm_set1_epi8(0x3f)),
                                           _mm_set1_epi8(2));
        const __m128i close = _mm_andnot_si128(AtLeast(AbsDiff(l.p0, l.q0), limit), Ones());
        Strong::Run(l, mask, _mm_and_si128(ap, close), _mm_and_si128(aq, close));
        return;
    }
    const __m128i tcLines = _mm_and_si128(mask, tc0);
    // The side masks are 0xff (-1) where smooth: subtracting them adds one each.
    const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tcLines, ap), aq);
    const __m128i p0q0 = _mm_avg_epu8(l.p0, l.q0);
    const __m128i p1 = SideStep(l.p2, l.p1, p0q0, _mm_and_si128(ap, tc0));
    const __m128i q1 = SideStep(l.q2, l.q1, p0q0, _mm_and_si128(aq, tc0));
    P0Q0Step(l.p0, l.q0, l.p1, l.q1, tc);
    l.p1 = p1;
    l.q1 = q1;
}

ZEL_H264_DEBLOCK_INLINE void FilterChroma(Rows &l, __m128i alpha, __m128i beta, __m128i tc0, __m128i bS, bool strong)
{
    const __m128i mask = FilterMask(l, alpha, beta, bS);
    if (_mm_movemask_epi8(mask) == 0) return;
    if (strong) {
        const __m128i p0 = ThreeTap(l.p1, l.p0, l.q1), q0 = ThreeTap(l.q1, l.q0, l.p1);
        l.p0 = Select(mask, p0, l.p0);
        l.q0 = Select(mask, q0, l.q0);
        return;
    }
    P0Q0Step(l.p0, l.q0, l.p1, l.q1, _mm_and_si128(mask, _mm_adds_epu8(tc0, _mm_set1_epi8(1))));
}

inline ZelUint32 Word(const ZelUint8 *p)
{
    ZelUint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

inline bool AllFour(const ZelUint8 *bS, int v)
{
    return Word(bS) == ZelUint32(v) * 0x01010101u;
}

inline __m128i Load4(const ZelUint8 *p)
{
    return _mm_cvtsi32_si128(int(Word(p)));
}

// Four entries, each four times (a luma edge's sixteen lines).
inline __m128i Quads(const ZelUint8 *p)
{
    const __m128i v = Load4(p);
    const __m128i pairs = _mm_unpacklo_epi8(v, v);
    return _mm_unpacklo_epi16(pairs, pairs);
}

// Four entries of a, each twice, then four of b, each twice (eight Cb lines, eight Cr lines).
inline __m128i PlanePairs(const ZelUint8 *a, const ZelUint8 *b)
{
    const __m128i va = Load4(a), vb = Load4(b);
    return _mm_unpacklo_epi64(_mm_unpacklo_epi8(va, va), _mm_unpacklo_epi8(vb, vb));
}

inline __m128i Halves(ZelUint8 a, ZelUint8 b)
{
    return _mm_unpacklo_epi64(_mm_set1_epi8(char(a)), _mm_set1_epi8(char(b)));
}

inline __m128i Load16(const ZelUint8 *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline __m128i Load8(const ZelUint8 *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

inline void Store16(ZelUint8 *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

inline void Store8(ZelUint8 *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// Sixteen rows of eight bytes (columns p3 .. q3) into the eight columns of sixteen bytes, and back.
ZEL_H264_DEBLOCK_INLINE void Transpose16x8(const __m128i in[16], Rows &l)
{
    __m128i a[8], b[8], c[8];
    for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    // b[0], b[1]: rows 0-3, columns 0-3 and 4-7; b[2], b[3]: rows 4-7; b[4..7]: rows 8-15.
    for (int r = 0; r < 2; ++r) {
        c[4 * r + 0] = _mm_unpacklo_epi32(b[4 * r + 0], b[4 * r + 2]);
        c[4 * r + 1] = _mm_unpackhi_epi32(b[4 * r + 0], b[4 * r + 2]);
        c[4 * r + 2] = _mm_unpacklo_epi32(b[4 * r + 1], b[4 * r + 3]);
        c[4 * r + 3] = _mm_unpackhi_epi32(b[4 * r + 1], b[4 * r + 3]);
    }
    // c[j] (j < 4): columns 2j and 2j+1 of rows 0-7; c[4 + j]: of rows 8-15.
    __m128i *out[8] = {&l.p3, &l.p2, &l.p1, &l.p0, &l.q0, &l.q1, &l.q2, &l.q3};
    for (int j = 0; j < 4; ++j) {
        *out[2 * j] = _mm_unpacklo_epi64(c[j], c[4 + j]);
        *out[2 * j + 1] = _mm_unpackhi_epi64(c[j], c[4 + j]);
    }
}

// The eight columns back into sixteen rows of eight bytes: rows 0-7 from top on, rows 8-15 from
// bottom on (p3 and q3 are written back as they were read).
ZEL_H264_DEBLOCK_INLINE void StoreColumns(const Rows &l, ZelUint8 *top, ZelUint8 *bottom, ZelInt32 pitch)
{
    for (int half = 0; half < 2; ++half) {
        auto pairs = [&](__m128i a, __m128i b) { return half ? _mm_unpackhi_epi8(a, b) : _mm_unpacklo_epi8(a, b); };
        const __m128i a = pairs(l.p3, l.p2), b = pairs(l.p1, l.p0), c = pairs(l.q0, l.q1), d = pairs(l.q2, l.q3);
        const __m128i p[2] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
        const __m128i q[2] = {_mm_unpacklo_epi16(c, d), _mm_unpackhi_epi16(c, d)};
        for (int g = 0; g < 2; ++g) {
            ZelUint8 *row = (half ? bottom : top) + 4 * g * pitch;
            const __m128i r01 = _mm_unpacklo_epi32(p[g], q[g]), r23 = _mm_unpackhi_epi32(p[g], q[g]);
            Store8(row, r01);
            _mm_storeh_pd(reinterpret_cast<double *>(row + pitch), _mm_castsi128_pd(r01));
            Store8(row + 2 * pitch, r23);
            _mm_storeh_pd(reinterpret_cast<double *>(row + 3 * pitch), _mm_castsi128_pd(r23));
        }
    }
}

// A 16x16 matrix of bytes transposed (its own inverse): four rounds, each pairing vector i with
// i + 8 byte by byte; a round rotates the eight bits of an element's (vector, byte) address by
// one, so four of them swap the vector and byte halves.
ZEL_H264_DEBLOCK_INLINE void Transpose16x16(const __m128i in[16], __m128i out[16])
{
    __m128i a[16], b[16];
    for (int i = 0; i < 8; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(in[i], in[i + 8]);
        a[2 * i + 1] = _mm_unpackhi_epi8(in[i], in[i + 8]);
    }
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
        b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
    }
    for (int i = 0; i < 8; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(b[i], b[i + 8]);
        a[2 * i + 1] = _mm_unpackhi_epi8(b[i], b[i + 8]);
    }
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
        out[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
    }
}

inline int Clip51(int v)
{
    return v < 0 ? 0 : v > 51 ? 51 : v;
}

// tc0 of sixteen strengths in four groups of four, each group from its own row of the table (bS
// 1 to 3 look up the row; 0, 4 and above give 0, as the row's columns 0 and 4 hold).
inline __m128i Tc0(__m128i bS, const ZelUint8 *g0, const ZelUint8 *g1, const ZelUint8 *g2, const ZelUint8 *g3)
{
    __m128i tc0 = _mm_setzero_si128();
    for (int b = 1; b <= 3; ++b) {
        const __m128i row = _mm_set_epi32(int(g3[b] * 0x01010101u), int(g2[b] * 0x01010101u),
                                          int(g1[b] * 0x01010101u), int(g0[b] * 0x01010101u));
        tc0 = _mm_or_si128(tc0, _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8(char(b))), row));
    }
    return tc0;
}

// The same by one byte shuffle (SSSE3): the four rows' entries 0-3 side by side, each strength
// indexing its group's four (bS 0 and entry 0 give 0; 4 and above index nothing, giving 0).
ZEL_H264_DEBLOCK_SSSE3 inline __m128i Tc0Shuffled(__m128i bS, const ZelUint8 *g0, const ZelUint8 *g1,
                                                  const ZelUint8 *g2, const ZelUint8 *g3)
{
    const __m128i rows = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(g0), Load4(g1)),
                                            _mm_unpacklo_epi32(Load4(g2), Load4(g3)));
    const __m128i index = _mm_or_si128(_mm_add_epi8(bS, _mm_set_epi32(0x0c0c0c0c, 0x08080808, 0x04040404, 0)),
                                       _mm_cmpgt_epi8(bS, _mm_set1_epi8(3)));
    return _mm_shuffle_epi8(rows, index);
}

struct Tc0Compares {
    static __m128i Of(__m128i bS, const ZelUint8 *g0, const ZelUint8 *g1, const ZelUint8 *g2, const ZelUint8 *g3)
    {
        return Tc0(bS, g0, g1, g2, g3);
    }
};
struct Tc0Shuffles {
    ZEL_H264_DEBLOCK_SSSE3 static __m128i Of(__m128i bS, const ZelUint8 *g0, const ZelUint8 *g1, const ZelUint8 *g2,
                                             const ZelUint8 *g3)
    {
        return Tc0Shuffled(bS, g0, g1, g2, g3);
    }
};

// alpha, beta and the tc0 row of one average QP.
struct EdgeLimits {
    ZelUint8 alpha = 0, beta = 0;
    const ZelUint8 *tc0 = ZelH264DeblockTable.tc0[0];
};

inline EdgeLimits Limits(int qpav, int offsetA, int offsetB)
{
    const ZelH264DeblockTables &t = ZelH264DeblockTable;
    const int indexA = Clip51(qpav + offsetA);
    EdgeLimits e;
    e.alpha = t.alpha[indexA];
    e.beta = t.beta[Clip51(qpav + offsetB)];
    e.tc0 = t.tc0[indexA];
    return e;
}

// One luma edge of sixteen rows (q0 the first row below it); the strong filter only where
// strong is set (the macroblock edge with all four strengths 4).
template <class Strong>
ZEL_H264_DEBLOCK_INLINE void LumaRowsEdge(ZelUint8 *q0, ZelInt32 pitch, ZelUint8 alpha, ZelUint8 beta, __m128i tc0,
                                          __m128i bS, bool strong)
{
    Rows l;
    l.p3 = Load16(q0 - 4 * pitch);
    l.p2 = Load16(q0 - 3 * pitch);
    l.p1 = Load16(q0 - 2 * pitch);
    l.p0 = Load16(q0 - pitch);
    l.q0 = Load16(q0);
    l.q1 = Load16(q0 + pitch);
    l.q2 = Load16(q0 + 2 * pitch);
    l.q3 = Load16(q0 + 3 * pitch);
    FilterLuma<Strong>(l, _mm_set1_epi8(char(alpha)), _mm_set1_epi8(char(beta)), tc0, bS, strong);
    Store16(q0 - 3 * pitch, l.p2);
    Store16(q0 - 2 * pitch, l.p1);
    Store16(q0 - pitch, l.p0);
    Store16(q0, l.q0);
    Store16(q0 + pitch, l.q1);
    Store16(q0 + 2 * pitch, l.q2);
}

// One luma edge of sixteen columns (left the fourth column before it), through a transpose.
template <class Strong>
ZEL_H264_DEBLOCK_INLINE void LumaColumnsEdge(ZelUint8 *left, ZelInt32 pitch, ZelUint8 alpha, ZelUint8 beta,
                                             __m128i tc0, __m128i bS, bool strong)
{
    // The rows' addresses from this edge's column on: left is made opaque, so that the four
    // edges do not each keep sixteen row pointers of their own (spilled, then reloaded).
    __asm__("" : "+r"(left));
    __m128i lines[16];
    for (int r = 0; r < 16; ++r) lines[r] = Load8(left + r * pitch);
    Rows l;
    Transpose16x8(lines, l);
    FilterLuma<Strong>(l, _mm_set1_epi8(char(alpha)), _mm_set1_epi8(char(beta)), tc0, bS, strong);
    StoreColumns(l, left, left + 8 * pitch, pitch);
}

// Edge k (0 the macroblock edge) of one direction.
template <class Strong, bool kVertical>
ZEL_H264_DEBLOCK_INLINE void LumaEdge(ZelUint8 *pixels, ZelInt32 pitch, int k, const ZelUint8 *alpha,
                                      const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS, bool strong)
{
    if (kVertical)
        LumaColumnsEdge<Strong>(pixels + 4 * k - 4, pitch, alpha[k ? 1 : 0], beta[k ? 1 : 0], Quads(tc0 + 4 * k),
                                Quads(bS + 4 * k), strong);
    else
        LumaRowsEdge<Strong>(pixels + 4 * k * pitch, pitch, alpha[k ? 1 : 0], beta[k ? 1 : 0], Quads(tc0 + 4 * k),
                             Quads(bS + 4 * k), strong);
}

// The inner vertical edges (x = 4, 8, 12) through one transpose of the macroblock's sixteen
// columns each way: the columns stay transposed from one edge to the next, which reads what the
// one before it wrote, where an edge on its own transposes its eight columns there and back.
ZEL_H264_DEBLOCK_INLINE void LumaInnerColumns(ZelUint8 *pixels, ZelInt32 pitch, ZelUint8 alpha, ZelUint8 beta,
                                              const ZelUint8 *tc0, const ZelUint8 *bS)
{
    __m128i c[16];
    {
        __m128i rows[16];
        for (int r = 0; r < 16; ++r) rows[r] = Load16(pixels + r * pitch);
        Transpose16x16(rows, c);
    }
    const __m128i a = _mm_set1_epi8(char(alpha)), b = _mm_set1_epi8(char(beta));
    for (int k = 1; k < 4; ++k) {
        if (Word(bS + 4 * k) == 0) continue;
        __m128i *at = c + 4 * k - 4;
        Rows l{at[0], at[1], at[2], at[3], at[4], at[5], at[6], at[7]};
        FilterLuma<NoStrong>(l, a, b, Quads(tc0 + 4 * k), Quads(bS + 4 * k), false);
        at[2] = l.p1, at[3] = l.p0, at[4] = l.q0, at[5] = l.q1;
    }
    __m128i rows[16];
    Transpose16x16(c, rows);
    for (int r = 0; r < 16; ++r) Store16(pixels + r * pitch, rows[r]);
}

// The four edges of one direction: the macroblock edge apart, so that the inner edges' code
// holds nothing of the strong filter (whose call would keep their lines in memory).
template <class Strong, bool kVertical>
ZEL_H264_DEBLOCK_INLINE void LumaEdges(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                                       const ZelUint8 *tc0, const ZelUint8 *bS)
{
    if (Word(bS) != 0) {
        if (AllFour(bS, 4))
            LumaEdge<Strong, kVertical>(pixels, pitch, 0, alpha, beta, tc0, bS, true);
        else
            LumaEdge<NoStrong, kVertical>(pixels, pitch, 0, alpha, beta, tc0, bS, false);
    }
    // Two or three inner vertical edges: one transpose of the sixteen columns serves them all.
    if (kVertical && int(Word(bS + 4) != 0) + int(Word(bS + 8) != 0) + int(Word(bS + 12) != 0) >= 2) {
        LumaInnerColumns(pixels, pitch, alpha[1], beta[1], tc0, bS);
        return;
    }
    for (int k = 1; k < 4; ++k)
        if (Word(bS + 4 * k) != 0) LumaEdge<NoStrong, kVertical>(pixels, pitch, k, alpha, beta, tc0, bS, false);
}

template <class Strong>
ZEL_H264_DEBLOCK_INLINE void LumaH(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                                   const ZelUint8 *tc0, const ZelUint8 *bS)
{
    LumaEdges<Strong, false>(pixels, pitch, alpha, beta, tc0, bS);
}

template <class Strong>
ZEL_H264_DEBLOCK_INLINE void LumaV(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                                   const ZelUint8 *tc0, const ZelUint8 *bS)
{
    LumaEdges<Strong, true>(pixels, pitch, alpha, beta, tc0, bS);
}

ZEL_H264_DEBLOCK_INLINE void ChromaPairH(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *alpha,
                                         const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const bool strong = AllFour(bS, 4);
    for (int k = 0; k < 2; ++k) {
        const ZelUint8 *b = bS + 8 * k;
        if (Word(b) == 0) continue;
        ZelUint8 *cbRow = cb + 4 * k * pitch, *crRow = cr + 4 * k * pitch;
        Rows l{};
        l.p1 = _mm_unpacklo_epi64(Load8(cbRow - 2 * pitch), Load8(crRow - 2 * pitch));
        l.p0 = _mm_unpacklo_epi64(Load8(cbRow - pitch), Load8(crRow - pitch));
        l.q0 = _mm_unpacklo_epi64(Load8(cbRow), Load8(crRow));
        l.q1 = _mm_unpacklo_epi64(Load8(cbRow + pitch), Load8(crRow + pitch));
        FilterChroma(l, Halves(alpha[k], alpha[2 + k]), Halves(beta[k], beta[2 + k]),
                     PlanePairs(tc0 + 4 * k, tc0 + 8 + 4 * k), PlanePairs(b, b), k == 0 && strong);
        Store8(cbRow - pitch, l.p0);
        Store8(crRow - pitch, _mm_srli_si128(l.p0, 8));
        Store8(cbRow, l.q0);
        Store8(crRow, _mm_srli_si128(l.q0, 8));
    }
}

ZEL_H264_DEBLOCK_INLINE void ChromaPairV(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *alpha,
                                         const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS)
{
    // The two vertical edges (x = 0 and x = 4) read columns -2..1 and 2..5 and write -1, 0 and
    // 3, 4: independent, so one transpose of eight columns serves both: -2..5 with the
    // macroblock edge, else the macroblock's own 0..7 (nothing left of it is touched).
    const bool edge = Word(bS) != 0, inner = Word(bS + 8) != 0;
    if (!edge && !inner) return;
    const int first = edge ? -2 : 0;
    ZelUint8 *cbLeft = cb + first, *crLeft = cr + first;
    __m128i lines[16];
    for (int r = 0; r < 8; ++r) {
        lines[r] = Load8(cbLeft + r * pitch);
        lines[8 + r] = Load8(crLeft + r * pitch);
    }
    Rows all;
    Transpose16x8(lines, all);
    __m128i *column[8] = {&all.p3, &all.p2, &all.p1, &all.p0, &all.q0, &all.q1, &all.q2, &all.q3};
    // The edge whose p1 is column c.
    auto filter = [&](int c, __m128i a, __m128i b, __m128i t, __m128i strengths, bool strong) {
        Rows l{};
        l.p1 = *column[c], l.p0 = *column[c + 1], l.q0 = *column[c + 2], l.q1 = *column[c + 3];
        FilterChroma(l, a, b, t, strengths, strong);
        *column[c + 1] = l.p0, *column[c + 2] = l.q0;
    };
    if (edge)
        filter(0, Halves(alpha[0], alpha[2]), Halves(beta[0], beta[2]), PlanePairs(tc0, tc0 + 8), PlanePairs(bS, bS),
               AllFour(bS, 4));
    if (inner)
        filter(2 - first, Halves(alpha[1], alpha[3]), Halves(beta[1], beta[3]), PlanePairs(tc0 + 4, tc0 + 12),
               PlanePairs(bS + 8, bS + 8), false);
    StoreColumns(all, cbLeft, crLeft, pitch);
}


// The 256-bit forms: two independent edges side by side, one in each 128-bit lane (luma: the
// macroblock edge and the middle one where the quarter edges are not filtered, as with the 8x8
// transform; chroma: both edges, Cb and Cr in each lane), each lane with its own limits.
struct Rows2 {
    __m256i p3, p2, p1, p0, q0, q1, q2, q3;
};

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i Ones2()
{
    return _mm256_set1_epi8(-1);
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i AbsDiff2(__m256i a, __m256i b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i AtLeast2(__m256i a, __m256i limit)
{
    return _mm256_cmpeq_epi8(_mm256_max_epu8(a, limit), a);
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i FloorAverage2(__m256i a, __m256i b)
{
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i FilterMask2(const Rows2 &l, __m256i alpha, __m256i beta,
                                                                  __m256i bS)
{
    __m256i off = _mm256_cmpeq_epi8(bS, _mm256_setzero_si256());
    off = _mm256_or_si256(off, AtLeast2(AbsDiff2(l.p0, l.q0), alpha));
    off = _mm256_or_si256(off, AtLeast2(AbsDiff2(l.p1, l.p0), beta));
    off = _mm256_or_si256(off, AtLeast2(AbsDiff2(l.q1, l.q0), beta));
    return _mm256_andnot_si256(off, Ones2());
}

// P0Q0Step's byte arithmetic on 32 lines.
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void P0Q0Step2(__m256i &p0, __m256i &q0, __m256i p1, __m256i q1,
                                                             __m256i tc)
{
    const __m256i one = _mm256_set1_epi8(1), bias = _mm256_set1_epi8(char(161));
    const __m256i parity = _mm256_and_si256(_mm256_xor_si256(p0, q0), one);
    __m256i t = _mm256_avg_epu8(p1, _mm256_xor_si256(q1, Ones2()));
    t = _mm256_avg_epu8(t, _mm256_set1_epi8(3));
    t = _mm256_avg_epu8(t, parity);
    const __m256i sum = _mm256_adds_epu8(t, _mm256_avg_epu8(_mm256_xor_si256(p0, Ones2()), q0));
    const __m256i up = _mm256_min_epu8(_mm256_subs_epu8(sum, bias), tc);
    const __m256i down = _mm256_min_epu8(_mm256_subs_epu8(bias, sum), tc);
    p0 = _mm256_adds_epu8(_mm256_subs_epu8(p0, down), up);
    q0 = _mm256_adds_epu8(_mm256_subs_epu8(q0, up), down);
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i SideStep2(__m256i p2, __m256i p1, __m256i p0q0, __m256i tc0)
{
    const __m256i target = FloorAverage2(p2, p0q0);
    return _mm256_min_epu8(_mm256_max_epu8(target, _mm256_subs_epu8(p1, tc0)), _mm256_adds_epu8(p1, tc0));
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i ThreeTap2(__m256i p1, __m256i p0, __m256i q1)
{
    return _mm256_avg_epu8(p1, FloorAverage2(p0, q1));
}

// The normal luma filter on 32 lines (FilterLuma without the strong filter); false when no line
// is filtered (the rows are then as they were).
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE bool FilterLumaNormal2(Rows2 &l, __m256i alpha, __m256i beta,
                                                                    __m256i tc0, __m256i bS)
{
    const __m256i mask = FilterMask2(l, alpha, beta, bS);
    if (_mm256_testz_si256(mask, mask)) return false;
    const __m256i ap = _mm256_andnot_si256(AtLeast2(AbsDiff2(l.p2, l.p0), beta), mask);
    const __m256i aq = _mm256_andnot_si256(AtLeast2(AbsDiff2(l.q2, l.q0), beta), mask);
    const __m256i tc = _mm256_sub_epi8(_mm256_sub_epi8(_mm256_and_si256(mask, tc0), ap), aq);
    const __m256i p0q0 = _mm256_avg_epu8(l.p0, l.q0);
    const __m256i p1 = SideStep2(l.p2, l.p1, p0q0, _mm256_and_si256(ap, tc0));
    const __m256i q1 = SideStep2(l.q2, l.q1, p0q0, _mm256_and_si256(aq, tc0));
    P0Q0Step2(l.p0, l.q0, l.p1, l.q1, tc);
    l.p1 = p1;
    l.q1 = q1;
    return true;
}

// The chroma filter on 32 lines, strong where strong is 0xff (the three-tap p0 / q0), normal
// elsewhere; false when no line is filtered.
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE bool FilterChroma2(Rows2 &l, __m256i alpha, __m256i beta, __m256i tc0,
                                                                __m256i bS, __m256i strong)
{
    const __m256i mask = FilterMask2(l, alpha, beta, bS);
    if (_mm256_testz_si256(mask, mask)) return false;
    const __m256i threeP0 = ThreeTap2(l.p1, l.p0, l.q1), threeQ0 = ThreeTap2(l.q1, l.q0, l.p1);
    // The normal lines' tc (tc0 + 1), 0 on the strong ones and those left alone.
    const __m256i tc = _mm256_andnot_si256(strong, _mm256_and_si256(mask, _mm256_adds_epu8(tc0, _mm256_set1_epi8(1))));
    __m256i p0 = l.p0, q0 = l.q0;
    P0Q0Step2(p0, q0, l.p1, l.q1, tc);
    const __m256i strongLines = _mm256_and_si256(strong, mask);
    l.p0 = _mm256_blendv_epi8(p0, threeP0, strongLines);
    l.q0 = _mm256_blendv_epi8(q0, threeQ0, strongLines);
    return true;
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i Lanes(__m128i low, __m128i high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m256i LaneBytes(ZelUint8 low, ZelUint8 high)
{
    return Lanes(_mm_set1_epi8(char(low)), _mm_set1_epi8(char(high)));
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void StoreLanes(ZelUint8 *low, ZelUint8 *high, __m256i v)
{
    Store16(low, _mm256_castsi256_si128(v));
    Store16(high, _mm256_extracti128_si256(v, 1));
}

// A 16x16 byte matrix transposed, its vectors held in pairs v[i] = [vector i | vector i + 8]:
// three rounds pair v[i] with v[i + 4] byte by byte in each lane (a round rotates the seven bits
// of an element's (pair, byte) address by one), leaving in each lane the eight rows of that
// lane's half of two columns; the quadword swap then joins each column's halves. The result is
// [column 2j | column 2j + 1] in v[j], or [column j | column j + 8] with kSplit (the columns'
// halves interleaved first, so that the rounds pair column j with j + 8).
template <bool kSplit>
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void TransposePairs(__m256i v[8])
{
    if (kSplit) {
        const __m256i interleave = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
        for (int i = 0; i < 8; ++i) v[i] = _mm256_shuffle_epi8(v[i], interleave);
    }
    for (int round = 0; round < 3; ++round) {
        __m256i t[8];
        for (int i = 0; i < 4; ++i) {
            t[2 * i] = _mm256_unpacklo_epi8(v[i], v[i + 4]);
            t[2 * i + 1] = _mm256_unpackhi_epi8(v[i], v[i + 4]);
        }
        for (int i = 0; i < 8; ++i) v[i] = t[i];
    }
    for (int i = 0; i < 8; ++i) v[i] = _mm256_permute4x64_epi64(v[i], _MM_SHUFFLE(3, 1, 2, 0));
}

// Sixteen rows of sixteen bytes from p as [row i | row i + 8].
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void LoadRowPairs(const ZelUint8 *p, ZelInt32 pitch, __m256i v[8])
{
    for (int i = 0; i < 8; ++i) v[i] = Lanes(Load16(p + i * pitch), Load16(p + (i + 8) * pitch));
}

// The inner vertical edges through the 256-bit transpose each way (LumaInnerColumns' work).
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void LumaInnerColumns2(ZelUint8 *pixels, ZelInt32 pitch,
                                                                    ZelUint8 alpha, ZelUint8 beta,
                                                                    const ZelUint8 *tc0, const ZelUint8 *bS)
{
    __m256i v[8];
    LoadRowPairs(pixels, pitch, v);
    TransposePairs<false>(v);
    __m128i c[16];
    for (int j = 0; j < 8; ++j) {
        c[2 * j] = _mm256_castsi256_si128(v[j]);
        c[2 * j + 1] = _mm256_extracti128_si256(v[j], 1);
    }
    const __m128i a = _mm_set1_epi8(char(alpha)), b = _mm_set1_epi8(char(beta));
    for (int k = 1; k < 4; ++k) {
        if (Word(bS + 4 * k) == 0) continue;
        __m128i *at = c + 4 * k - 4;
        Rows l{at[0], at[1], at[2], at[3], at[4], at[5], at[6], at[7]};
        FilterLuma<NoStrong>(l, a, b, Quads(tc0 + 4 * k), Quads(bS + 4 * k), false);
        at[2] = l.p1, at[3] = l.p0, at[4] = l.q0, at[5] = l.q1;
    }
    for (int i = 0; i < 8; ++i) v[i] = Lanes(c[i], c[i + 8]);
    TransposePairs<false>(v);
    for (int j = 0; j < 8; ++j) StoreLanes(pixels + 2 * j * pitch, pixels + (2 * j + 1) * pitch, v[j]);
}

// The four columns left of the macroblock (x -4..-1) of its sixteen rows, as columns, and back:
// each four rows' four bytes are a 4x4 byte transpose apart from their column order, then the
// four groups' columns are a 4x4 transpose of dwords.
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE __m128i Transpose4x4Order()
{
    return _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void Dwords4x4(__m128i &a, __m128i &b, __m128i &c, __m128i &d)
{
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
    const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t2), b = _mm_unpackhi_epi64(t0, t2);
    c = _mm_unpacklo_epi64(t1, t3), d = _mm_unpackhi_epi64(t1, t3);
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void LoadLeftColumns(const ZelUint8 *left, ZelInt32 pitch, __m128i c[4])
{
    for (int k = 0; k < 4; ++k) {
        const ZelUint8 *row = left + 4 * k * pitch;
        const __m128i g = _mm_setr_epi32(int(Word(row)), int(Word(row + pitch)), int(Word(row + 2 * pitch)),
                                         int(Word(row + 3 * pitch)));
        c[k] = _mm_shuffle_epi8(g, Transpose4x4Order());
    }
    Dwords4x4(c[0], c[1], c[2], c[3]);
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void StoreLeftColumns(ZelUint8 *left, ZelInt32 pitch, __m128i c[4])
{
    Dwords4x4(c[0], c[1], c[2], c[3]);
    for (int k = 0; k < 4; ++k) {
        const __m128i g = _mm_shuffle_epi8(c[k], Transpose4x4Order());
        ZelUint8 *row = left + 4 * k * pitch;
        const ZelUint32 words[4] = {ZelUint32(_mm_cvtsi128_si32(g)), ZelUint32(_mm_extract_epi32(g, 1)),
                                    ZelUint32(_mm_extract_epi32(g, 2)), ZelUint32(_mm_extract_epi32(g, 3))};
        for (int r = 0; r < 4; ++r) std::memcpy(row + r * pitch, &words[r], 4);
    }
}

// All vertical edges with the macroblock edge through one transpose of the macroblock's columns
// each way, the four columns left of it apart: the inner edges read what the macroblock edge
// wrote in the columns themselves, where an edge transposed on its own stores rows of eight
// bytes that the following sixteen-byte loads of the same rows cannot take from the store buffer.
template <class Strong>
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void LumaAllColumns2(ZelUint8 *pixels, ZelInt32 pitch,
                                                                  const ZelUint8 *alpha, const ZelUint8 *beta,
                                                                  const ZelUint8 *tc0, const ZelUint8 *bS)
{
    __m256i v[8];
    LoadRowPairs(pixels, pitch, v);
    TransposePairs<false>(v);
    __m128i c[16], left[4];
    for (int j = 0; j < 8; ++j) {
        c[2 * j] = _mm256_castsi256_si128(v[j]);
        c[2 * j + 1] = _mm256_extracti128_si256(v[j], 1);
    }
    LoadLeftColumns(pixels - 4, pitch, left);
    {
        Rows l{left[0], left[1], left[2], left[3], c[0], c[1], c[2], c[3]};
        const __m128i a = _mm_set1_epi8(char(alpha[0])), b = _mm_set1_epi8(char(beta[0]));
        if (AllFour(bS, 4))
            FilterLuma<Strong>(l, a, b, Quads(tc0), Quads(bS), true);
        else
            FilterLuma<NoStrong>(l, a, b, Quads(tc0), Quads(bS), false);
        left[1] = l.p2, left[2] = l.p1, left[3] = l.p0;
        c[0] = l.q0, c[1] = l.q1, c[2] = l.q2;
    }
    const __m128i a = _mm_set1_epi8(char(alpha[1])), b = _mm_set1_epi8(char(beta[1]));
    for (int k = 1; k < 4; ++k) {
        if (Word(bS + 4 * k) == 0) continue;
        __m128i *at = c + 4 * k - 4;
        Rows l{at[0], at[1], at[2], at[3], at[4], at[5], at[6], at[7]};
        FilterLuma<NoStrong>(l, a, b, Quads(tc0 + 4 * k), Quads(bS + 4 * k), false);
        at[2] = l.p1, at[3] = l.p0, at[4] = l.q0, at[5] = l.q1;
    }
    for (int i = 0; i < 8; ++i) v[i] = Lanes(c[i], c[i + 8]);
    TransposePairs<false>(v);
    for (int j = 0; j < 8; ++j) StoreLanes(pixels + 2 * j * pitch, pixels + (2 * j + 1) * pitch, v[j]);
    StoreLeftColumns(pixels - 4, pitch, left);
}

// The macroblock edge (not all 4) and the middle edge, the quarter edges unfiltered: the first
// writes x -3..2 (y for rows) and the second reads 4..11, so both filter at once, the macroblock
// edge in the low lanes.
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void LumaHalvesRows(ZelUint8 *pixels, ZelInt32 pitch,
                                                                 const ZelUint8 *alpha, const ZelUint8 *beta,
                                                                 const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const ZelUint8 *p = pixels - 4 * pitch;
    Rows2 l;
    __m256i *rows[8] = {&l.p3, &l.p2, &l.p1, &l.p0, &l.q0, &l.q1, &l.q2, &l.q3};
    for (int r = 0; r < 8; ++r) *rows[r] = Lanes(Load16(p + r * pitch), Load16(p + (r + 8) * pitch));
    if (!FilterLumaNormal2(l, LaneBytes(alpha[0], alpha[1]), LaneBytes(beta[0], beta[1]),
                           Lanes(Quads(tc0), Quads(tc0 + 8)), Lanes(Quads(bS), Quads(bS + 8))))
        return;
    for (int r = 2; r < 6; ++r) StoreLanes(pixels + (r - 4) * pitch, pixels + (r + 4) * pitch, *rows[r]);
}

ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void LumaHalvesColumns(ZelUint8 *pixels, ZelInt32 pitch,
                                                                    const ZelUint8 *alpha, const ZelUint8 *beta,
                                                                    const ZelUint8 *tc0, const ZelUint8 *bS)
{
    // Columns -4..11: [x - 4 | x + 4] for x = 0..7, each edge's eight lines in its lane.
    ZelUint8 *left = pixels - 4;
    __m256i v[8];
    LoadRowPairs(left, pitch, v);
    TransposePairs<true>(v);
    Rows2 l{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    if (!FilterLumaNormal2(l, LaneBytes(alpha[0], alpha[1]), LaneBytes(beta[0], beta[1]),
                           Lanes(Quads(tc0), Quads(tc0 + 8)), Lanes(Quads(bS), Quads(bS + 8))))
        return;
    v[2] = l.p1, v[3] = l.p0, v[4] = l.q0, v[5] = l.q1;
    TransposePairs<false>(v);
    for (int j = 0; j < 8; ++j) StoreLanes(left + 2 * j * pitch, left + (2 * j + 1) * pitch, v[j]);
}

// LumaEdges with the 256-bit forms.
template <class Strong, bool kVertical>
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void LumaEdges2(ZelUint8 *pixels, ZelInt32 pitch,
                                                             const ZelUint8 *alpha, const ZelUint8 *beta,
                                                             const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const bool e0 = Word(bS) != 0, e1 = Word(bS + 4) != 0, e2 = Word(bS + 8) != 0, e3 = Word(bS + 12) != 0;
    if (e0 && e2 && !e1 && !e3 && !AllFour(bS, 4)) {
        if (kVertical)
            LumaHalvesColumns(pixels, pitch, alpha, beta, tc0, bS);
        else
            LumaHalvesRows(pixels, pitch, alpha, beta, tc0, bS);
        return;
    }
    if (kVertical && e0 && (e1 || e2 || e3)) {
        LumaAllColumns2<Strong>(pixels, pitch, alpha, beta, tc0, bS);
        return;
    }
    if (e0) {
        if (AllFour(bS, 4))
            LumaEdge<Strong, kVertical>(pixels, pitch, 0, alpha, beta, tc0, bS, true);
        else
            LumaEdge<NoStrong, kVertical>(pixels, pitch, 0, alpha, beta, tc0, bS, false);
    }
    if (kVertical && int(e1) + int(e2) + int(e3) >= 2) {
        LumaInnerColumns2(pixels, pitch, alpha[1], beta[1], tc0, bS);
        return;
    }
    for (int k = 1; k < 4; ++k)
        if (Word(bS + 4 * k) != 0) LumaEdge<NoStrong, kVertical>(pixels, pitch, k, alpha, beta, tc0, bS, false);
}

// Two [Cb row | Cr row] pairs, the low lane's at cb and cr, the high one's apart rows below.
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void StorePlaneRows(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 apart,
                                                                 __m256i v)
{
    const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
    Store8(cb, low);
    _mm_storeh_pd(reinterpret_cast<double *>(cr), _mm_castsi128_pd(low));
    Store8(cb + apart, high);
    _mm_storeh_pd(reinterpret_cast<double *>(cr + apart), _mm_castsi128_pd(high));
}

// Both chroma horizontal edges (rows -2..1 and 2..5, writing -1, 0 and 3, 4: independent) at
// once: Cb's eight lines then Cr's in each lane, the macroblock edge in the low lanes.
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void ChromaPairH2(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch,
                                                               const ZelUint8 *alpha, const ZelUint8 *beta,
                                                               const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const bool edge = Word(bS) != 0, inner = Word(bS + 8) != 0;
    if (!edge || !inner) {
        ChromaPairH(cb, cr, pitch, alpha, beta, tc0, bS);
        return;
    }
    auto row = [&](int r) {
        return _mm_unpacklo_epi64(Load8(cb + r * pitch), Load8(cr + r * pitch));
    };
    Rows2 l;
    l.p1 = Lanes(row(-2), row(2));
    l.p0 = Lanes(row(-1), row(3));
    l.q0 = Lanes(row(0), row(4));
    l.q1 = Lanes(row(1), row(5));
    const __m256i strong = AllFour(bS, 4) ? Lanes(Ones(), _mm_setzero_si128()) : _mm256_setzero_si256();
    if (!FilterChroma2(l, Lanes(Halves(alpha[0], alpha[2]), Halves(alpha[1], alpha[3])),
                       Lanes(Halves(beta[0], beta[2]), Halves(beta[1], beta[3])),
                       Lanes(PlanePairs(tc0, tc0 + 8), PlanePairs(tc0 + 4, tc0 + 12)),
                       Lanes(PlanePairs(bS, bS), PlanePairs(bS + 8, bS + 8)), strong))
        return;
    StorePlaneRows(cb - pitch, cr - pitch, 4 * pitch, l.p0);
    StorePlaneRows(cb, cr, 4 * pitch, l.q0);
}

// Both chroma vertical edges from one transpose (ChromaPairV) filtered at once: the macroblock
// edge's columns in the low lanes, the inner edge's in the high ones.
ZEL_H264_DEBLOCK_AVX2 ZEL_H264_DEBLOCK_INLINE void ChromaPairV2(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch,
                                                               const ZelUint8 *alpha, const ZelUint8 *beta,
                                                               const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const bool edge = Word(bS) != 0, inner = Word(bS + 8) != 0;
    if (!edge || !inner) {
        ChromaPairV(cb, cr, pitch, alpha, beta, tc0, bS);
        return;
    }
    ZelUint8 *cbLeft = cb - 2, *crLeft = cr - 2;
    __m128i lines[16];
    for (int r = 0; r < 8; ++r) {
        lines[r] = Load8(cbLeft + r * pitch);
        lines[8 + r] = Load8(crLeft + r * pitch);
    }
    Rows all;
    Transpose16x8(lines, all);
    Rows2 l;
    l.p1 = Lanes(all.p3, all.q0);
    l.p0 = Lanes(all.p2, all.q1);
    l.q0 = Lanes(all.p1, all.q2);
    l.q1 = Lanes(all.p0, all.q3);
    const __m256i strong = AllFour(bS, 4) ? Lanes(Ones(), _mm_setzero_si128()) : _mm256_setzero_si256();
    if (!FilterChroma2(l, Lanes(Halves(alpha[0], alpha[2]), Halves(alpha[1], alpha[3])),
                       Lanes(Halves(beta[0], beta[2]), Halves(beta[1], beta[3])),
                       Lanes(PlanePairs(tc0, tc0 + 8), PlanePairs(tc0 + 4, tc0 + 12)),
                       Lanes(PlanePairs(bS, bS), PlanePairs(bS + 8, bS + 8)), strong))
        return;
    all.p2 = _mm256_castsi256_si128(l.p0), all.q1 = _mm256_extracti128_si256(l.p0, 1);
    all.p1 = _mm256_castsi256_si128(l.q0), all.q2 = _mm256_extracti128_si256(l.q0, 1);
    StoreColumns(all, cbLeft, crLeft, pitch);
}
} // namespace

void ZelH264DeblockLumaH_Sse_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS)
{
    LumaH<StrongSse>(pixels, pitch, alpha, beta, tc0, bS);
}

void ZelH264DeblockLumaV_Sse_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS)
{
    LumaV<StrongSse>(pixels, pitch, alpha, beta, tc0, bS);
}

void ZelH264DeblockChromaPairH_Sse_(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *alpha,
                                    const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS)
{
    ChromaPairH(cb, cr, pitch, alpha, beta, tc0, bS);
}

void ZelH264DeblockChromaPairV_Sse_(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *alpha,
                                    const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS)
{
    ChromaPairV(cb, cr, pitch, alpha, beta, tc0, bS);
}

ZEL_H264_DEBLOCK_AVX2 void ZelH264DeblockLumaH_Avx2_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha,
                                                     const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS)
{
    LumaEdges2<StrongAvx2, false>(pixels, pitch, alpha, beta, tc0, bS);
}

ZEL_H264_DEBLOCK_AVX2 void ZelH264DeblockLumaV_Avx2_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha,
                                                     const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS)
{
    LumaEdges2<StrongAvx2, true>(pixels, pitch, alpha, beta, tc0, bS);
}

ZEL_H264_DEBLOCK_AVX2 void ZelH264DeblockChromaPairH_Avx2_(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch,
                                                           const ZelUint8 *alpha, const ZelUint8 *beta,
                                                           const ZelUint8 *tc0, const ZelUint8 *bS)
{
    ChromaPairH2(cb, cr, pitch, alpha, beta, tc0, bS);
}

ZEL_H264_DEBLOCK_AVX2 void ZelH264DeblockChromaPairV_Avx2_(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch,
                                                           const ZelUint8 *alpha, const ZelUint8 *beta,
                                                           const ZelUint8 *tc0, const ZelUint8 *bS)
{
    ChromaPairV2(cb, cr, pitch, alpha, beta, tc0, bS);
}

namespace {

// The kernels MbEdges runs: exported ones, called (the SSE2 forms here, the 256-bit ones below), or
// the bodies inlined into it.
template <decltype(&ZelH264DeblockLumaV_Sse_) kLumaV, decltype(&ZelH264DeblockLumaH_Sse_) kLumaH,
          decltype(&ZelH264DeblockChromaPairV_Sse_) kChromaV, decltype(&ZelH264DeblockChromaPairH_Sse_) kChromaH>
struct Calls {
    static void LumaV(ZelUint8 *p, ZelInt32 pitch, const ZelUint8 *a, const ZelUint8 *b, const ZelUint8 *t,
                      const ZelUint8 *s)
    {
        kLumaV(p, pitch, a, b, t, s);
    }
    static void LumaH(ZelUint8 *p, ZelInt32 pitch, const ZelUint8 *a, const ZelUint8 *b, const ZelUint8 *t,
                      const ZelUint8 *s)
    {
        kLumaH(p, pitch, a, b, t, s);
    }
    static void ChromaV(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *a, const ZelUint8 *b,
                        const ZelUint8 *t, const ZelUint8 *s)
    {
        kChromaV(cb, cr, pitch, a, b, t, s);
    }
    static void ChromaH(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *a, const ZelUint8 *b,
                        const ZelUint8 *t, const ZelUint8 *s)
    {
        kChromaH(cb, cr, pitch, a, b, t, s);
    }
};
using CalledKernels = Calls<ZelH264DeblockLumaV_Sse_, ZelH264DeblockLumaH_Sse_, ZelH264DeblockChromaPairV_Sse_,
                            ZelH264DeblockChromaPairH_Sse_>;
// (Inlined into the AVX and AVX2 entries, whose instruction set they take.)
template <class StrongFilter>
struct InlinedKernels {
    ZEL_H264_DEBLOCK_INLINE static void LumaV(ZelUint8 *p, ZelInt32 pitch, const ZelUint8 *a, const ZelUint8 *b,
                                              const ZelUint8 *t, const ZelUint8 *s)
    {
        ::LumaV<StrongFilter>(p, pitch, a, b, t, s);
    }
    ZEL_H264_DEBLOCK_INLINE static void LumaH(ZelUint8 *p, ZelInt32 pitch, const ZelUint8 *a, const ZelUint8 *b,
                                              const ZelUint8 *t, const ZelUint8 *s)
    {
        ::LumaH<StrongFilter>(p, pitch, a, b, t, s);
    }
    ZEL_H264_DEBLOCK_INLINE static void ChromaV(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *a,
                                                const ZelUint8 *b, const ZelUint8 *t, const ZelUint8 *s)
    {
        ChromaPairV(cb, cr, pitch, a, b, t, s);
    }
    ZEL_H264_DEBLOCK_INLINE static void ChromaH(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *a,
                                                const ZelUint8 *b, const ZelUint8 *t, const ZelUint8 *s)
    {
        ChromaPairH(cb, cr, pitch, a, b, t, s);
    }
};

// The 256-bit kernels, called: a function of the AVX2 encoding inlines only into one of its own,
// and the macroblock path's code is shared with the narrower forms.
using WideKernels = Calls<ZelH264DeblockLumaV_Avx2_, ZelH264DeblockLumaH_Avx2_, ZelH264DeblockChromaPairV_Avx2_,
                          ZelH264DeblockChromaPairH_Avx2_>;

// The limits of a macroblock's inner edges, the same in both directions: luma's, Cb's, Cr's.
struct InnerLimits {
    EdgeLimits luma, cb, cr;
};

inline InnerLimits InnerLimitsOf(const ZelUint8 *qps, int offsetA, int offsetB)
{
    return {Limits(qps[0], offsetA, offsetB), Limits(qps[1], offsetA, offsetB), Limits(qps[2], offsetA, offsetB)};
}

// The sixteen strengths of a direction in a register (entries 0-3 the macroblock edge's); in the
// inner edges' limits (read only where an inner edge is filtered).
template <class Tc0Of, class Kernels>
ZEL_H264_DEBLOCK_INLINE void MbEdgesOf(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb,
                                       ZelUint8 *cr, ZelInt32 chromaPitch, const ZelUint8 *qps,
                                       const ZelH264Mb *neighbour, __m128i strengths, const InnerLimits &in,
                                       ZelInt8 filterOffsetA, ZelInt8 filterOffsetB)
{
    const __m128i zero = _mm_setzero_si128();
    // Without a neighbour the macroblock edge is not filtered.
    if (!neighbour) strengths = _mm_and_si128(strengths, _mm_set_epi32(-1, -1, -1, 0));
    const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(strengths, zero));
    if (zeros == 0xffff) return;
    const bool edge = (zeros & 0x000f) != 0x000f, inner = (zeros & 0xfff0) != 0xfff0;
    alignas(16) ZelUint8 lumaBS[16], lumaTc0[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lumaBS), strengths);
    EdgeLimits lumaEdge, lumaInner;
    if (edge) lumaEdge = Limits((qps[0] + neighbour->deblockQp + 1) >> 1, filterOffsetA, filterOffsetB);
    if (inner) lumaInner = in.luma;
    _mm_store_si128(reinterpret_cast<__m128i *>(lumaTc0),
                    Tc0Of::Of(strengths, lumaEdge.tc0, lumaInner.tc0, lumaInner.tc0, lumaInner.tc0));
    const ZelUint8 alpha[2] = {lumaEdge.alpha, lumaInner.alpha}, beta[2] = {lumaEdge.beta, lumaInner.beta};
    if (vertical)
        Kernels::LumaV(luma, lumaPitch, alpha, beta, lumaTc0, lumaBS);
    else
        Kernels::LumaH(luma, lumaPitch, alpha, beta, lumaTc0, lumaBS);
    // Chroma: the macroblock edge and the inner edge at 4 (strengths 8 to 11), Cb's then Cr's.
    const bool chromaInner = (zeros & 0x0f00) != 0x0f00;
    if (!cb || !cr || (!edge && !chromaInner)) return;
    EdgeLimits c[4];
    for (int plane = 0; plane < 2; ++plane) {
        const int own = qps[1 + plane];
        if (edge) {
            const int other = plane ? neighbour->deblockQpCr : neighbour->deblockQpCb;
            c[2 * plane] = Limits((own + other + 1) >> 1, filterOffsetA, filterOffsetB);
        }
        if (chromaInner) c[2 * plane + 1] = plane ? in.cr : in.cb;
    }
    // The chroma edges' strengths for each plane: entries 0-3 and 8-11, twice.
    const __m128i edges = _mm_unpacklo_epi32(strengths, _mm_srli_si128(strengths, 8));
    alignas(16) ZelUint8 chromaTc0[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(chromaTc0),
                    Tc0Of::Of(_mm_unpacklo_epi64(edges, edges), c[0].tc0, c[1].tc0, c[2].tc0, c[3].tc0));
    const ZelUint8 ca[4] = {c[0].alpha, c[1].alpha, c[2].alpha, c[3].alpha};
    const ZelUint8 cbeta[4] = {c[0].beta, c[1].beta, c[2].beta, c[3].beta};
    if (vertical)
        Kernels::ChromaV(cb, cr, chromaPitch, ca, cbeta, chromaTc0, lumaBS);
    else
        Kernels::ChromaH(cb, cr, chromaPitch, ca, cbeta, chromaTc0, lumaBS);
}

template <class Tc0Of, class Kernels>
ZEL_H264_DEBLOCK_INLINE void MbEdges(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb,
                                     ZelUint8 *cr, ZelInt32 chromaPitch, const ZelUint8 *qps,
                                     const ZelH264Mb *neighbour, const ZelUint8 *bS, ZelInt8 filterOffsetA,
                                     ZelInt8 filterOffsetB)
{
    // Four loads of four entries: a caller stores the strengths in such pieces (the edge's four,
    // the inner edges' in up to eight), and a load within one store takes its bytes from it at
    // once, where a 16-byte load across several waits for all of them to be written.
    const __m128i strengths = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(bS), Load4(bS + 4)),
                                                 _mm_unpacklo_epi32(Load4(bS + 8), Load4(bS + 12)));
    MbEdgesOf<Tc0Of, Kernels>(luma, vertical, lumaPitch, cb, cr, chromaPitch, qps, neighbour, strengths,
                              InnerLimitsOf(qps, filterOffsetA, filterOffsetB), filterOffsetA, filterOffsetB);
}

} // namespace

void ZelH264DeblockMbEdges_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb, ZelUint8 *cr,
                            ZelInt32 chromaPitch, const ZelUint8 *qps, const ZelH264Mb *neighbour, const ZelUint8 *bS,
                            ZelInt8 filterOffsetA, ZelInt8 filterOffsetB)
{
    MbEdges<Tc0Compares, CalledKernels>(luma, vertical, lumaPitch, cb, cr, chromaPitch, qps, neighbour, bS,
                                        filterOffsetA, filterOffsetB);
}

ZEL_H264_DEBLOCK_SSSE3 void ZelH264DeblockMbEdges_Ssse3_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch,
                                                         ZelUint8 *cb, ZelUint8 *cr, ZelInt32 chromaPitch,
                                                         const ZelUint8 *qps, const ZelH264Mb *neighbour,
                                                         const ZelUint8 *bS, ZelInt8 filterOffsetA,
                                                         ZelInt8 filterOffsetB)
{
    MbEdges<Tc0Shuffles, CalledKernels>(luma, vertical, lumaPitch, cb, cr, chromaPitch, qps, neighbour, bS,
                                        filterOffsetA, filterOffsetB);
}

ZEL_H264_DEBLOCK_AVX void ZelH264DeblockMbEdges_Avx_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch,
                                                     ZelUint8 *cb, ZelUint8 *cr, ZelInt32 chromaPitch,
                                                     const ZelUint8 *qps, const ZelH264Mb *neighbour,
                                                     const ZelUint8 *bS, ZelInt8 filterOffsetA,
                                                     ZelInt8 filterOffsetB)
{
    MbEdges<Tc0Shuffles, InlinedKernels<StrongAvx>>(luma, vertical, lumaPitch, cb, cr, chromaPitch, qps, neighbour, bS,
                                            filterOffsetA, filterOffsetB);
}

ZEL_H264_DEBLOCK_AVX2 void ZelH264DeblockMbEdges_Avx2_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch,
                                                       ZelUint8 *cb, ZelUint8 *cr, ZelInt32 chromaPitch,
                                                       const ZelUint8 *qps, const ZelH264Mb *neighbour,
                                                       const ZelUint8 *bS, ZelInt8 filterOffsetA,
                                                       ZelInt8 filterOffsetB)
{
    MbEdges<Tc0Shuffles, WideKernels>(luma, vertical, lumaPitch, cb, cr, chromaPitch, qps, neighbour, bS, filterOffsetA,
                                      filterOffsetB);
}

ZelH264DeblockMbEdgesFn ZelH264DeblockMbEdges = ZelH264DeblockMbEdges_;

namespace {

// Sixteen flags in 4x4-block index order (four 8x8 quadrants of 2x2) into raster order: the
// 16-bit pairs of each half reorder as top pairs then bottom pairs.
inline __m128i RasterBytes(const ZelUint8 *byBlock)
{
    const __m128i v = Load16(byBlock);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
}

// A 4x4 matrix of bytes transposed.
inline __m128i Transpose4x4Bytes(__m128i r)
{
    const __m128i r01 = _mm_unpacklo_epi8(r, _mm_srli_si128(r, 4));
    const __m128i r23 = _mm_unpacklo_epi8(_mm_srli_si128(r, 8), _mm_srli_si128(r, 12));
    return _mm_unpacklo_epi16(r01, r23);
}

// 0xffffffff where two vectors are at least four quarter samples apart in x or in y (the
// differences saturate, so far-apart vectors of any 16-bit value stay far apart).
inline __m128i Far(__m128i a, __m128i b)
{
    const __m128i d = _mm_subs_epi16(a, b);
    const __m128i magnitude = _mm_max_epi16(d, _mm_subs_epi16(_mm_setzero_si128(), d));
    const __m128i far = _mm_cmpgt_epi16(magnitude, _mm_set1_epi16(3));
    return _mm_andnot_si128(_mm_cmpeq_epi32(far, _mm_setzero_si128()), _mm_set1_epi32(-1));
}

// Four dword masks (0 or all ones) into sixteen bytes, mask m's dwords at bytes 4m..4m+3.
inline __m128i PackMasks(__m128i m0, __m128i m1, __m128i m2, __m128i m3)
{
    return _mm_packs_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3));
}

} // namespace

namespace {

// The inner edges' strengths, entries 4-15 of the direction's sixteen; entries 0-3 are 0.
ZEL_H264_DEBLOCK_INLINE __m128i InnerStrengthsOf(const ZelH264Mb *mb, ZelUint8 vertical, ZelUint8 intraBlFlag)
{
    const int mode = mb->mode;
    const __m128i zero = _mm_setzero_si128();
    __m128i out;
    if (mode <= ZEL_H264_MB_INTRA_MAX && !(mode == ZEL_H264_MB_INTRABL && intraBlFlag)) {
        out = _mm_set1_epi8(3);
    } else if (mode == ZEL_H264_MB_PSKIP || mode == ZEL_H264_MB_BSKIP) {
        out = zero;
    } else {
        // Coefficients on either side of each inner edge: position 4k + s against 4(k - 1) + s.
        __m128i flags = RasterBytes(mb->nonZeroCoefs);
        if (vertical) flags = Transpose4x4Bytes(flags);
        const __m128i coefs =
            _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(flags, _mm_slli_si128(flags, 4)), zero), _mm_set1_epi8(-1));
        if (mode == ZEL_H264_MB_INTRABL) {
            out = _mm_and_si128(coefs, _mm_set1_epi8(1));
        } else {
            out = _mm_and_si128(coefs, _mm_set1_epi8(2));
            if (mb->mb_type != 0) {
                // Motion: rows of the raster, each four vectors of one 4-sample row.
                const __m128i *mv = reinterpret_cast<const __m128i *>(mb->mvL0);
                const __m128i q0 = _mm_loadu_si128(mv), q1 = _mm_loadu_si128(mv + 1);
                const __m128i q2 = _mm_loadu_si128(mv + 2), q3 = _mm_loadu_si128(mv + 3);
                const __m128i row[4] = {_mm_unpacklo_epi64(q0, q1), _mm_unpackhi_epi64(q0, q1),
                                        _mm_unpacklo_epi64(q2, q3), _mm_unpackhi_epi64(q2, q3)};
                __m128i motion;
                const ZelUint8 *ref = mb->refPicId;
                // The middle edge's reference flags, entries 8-11 (its two halves' 8x8 pairs),
                // made in a register: byte stores into an array loaded whole would hold the load
                // until they are all written.
                ZelUint32 first, second;
                if (vertical) {
                    // Edge k between columns k - 1 and k, segment s in row s: per row, lane k
                    // against lane k - 1, then the (row, edge) bytes transposed.
                    __m128i m[4];
                    for (int s = 0; s < 4; ++s) m[s] = Far(row[s], _mm_slli_si128(row[s], 4));
                    motion = Transpose4x4Bytes(PackMasks(m[0], m[1], m[2], m[3]));
                    first = ref[0] != ref[1], second = ref[2] != ref[3];
                } else {
                    motion = PackMasks(zero, Far(row[1], row[0]), Far(row[2], row[1]), Far(row[3], row[2]));
                    first = ref[0] != ref[2], second = ref[1] != ref[3];
                }
                const __m128i refs = _mm_slli_si128(_mm_cvtsi32_si128(int(first * 0x0101u | second * 0x01010000u)), 8);
                const __m128i one = _mm_set1_epi8(1);
                motion = _mm_or_si128(_mm_and_si128(motion, one), refs);
                out = _mm_max_epu8(out, motion);
            }
        }
    }
    return _mm_and_si128(out, _mm_set_epi32(-1, -1, -1, 0));
}

ZEL_H264_DEBLOCK_INLINE void InnerStrengths(const ZelH264Mb *mb, ZelUint8 vertical, ZelUint8 intraBlFlag, ZelUint8 *bS)
{
    alignas(16) ZelUint8 all[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(all), InnerStrengthsOf(mb, vertical, intraBlFlag));
    std::memcpy(bS + 4, all + 4, 12);
}

ZEL_H264_DEBLOCK_INLINE void EdgeStrengths(const ZelH264Mb *mb, ZelUint8 vertical, const ZelH264Mb *n,
                                           ZelUint8 intraBlFlag, ZelUint8 *bS)
{
    const ZelH264DeblockTables &t = ZelH264DeblockTable;
    const ZelH264DeblockOrder &o = vertical ? t.vertical : t.horizontal;
    const auto motionCompared = [](int mode) { return mode == 31 || mode == 47 || mode == 159; };
    if (!intraBlFlag && (mb->mode <= ZEL_H264_MB_INTRA_MAX || n->mode <= ZEL_H264_MB_INTRA_MAX)) {
        // Intra on either side without the intra-BL rules: 4 throughout, as one store (the plain
        // rules' byte stores would hold the caller's four-byte load until they are all written).
        const ZelUint32 four = 0x04040404u;
        std::memcpy(bS, &four, 4);
        return;
    }
    if (mb->mode <= ZEL_H264_MB_INTRA_MAX || n->mode <= ZEL_H264_MB_INTRA_MAX || !motionCompared(mb->mode) ||
        !motionCompared(n->mode)) {
        // Intra on either side, or motion not compared: the plain rules (coefficients at most).
        ZelH264DeblockEdgeStrength_(mb, vertical, n, o.block, o.partition, o.sub, intraBlFlag, bS);
        return;
    }
    // Both sides inter with their motion compared: the current macroblock's first row (column)
    // of blocks against the neighbour's last, flags and vectors four at a time.
    __m128i own = RasterBytes(mb->nonZeroCoefs), other = RasterBytes(n->nonZeroCoefs);
    if (vertical) own = Transpose4x4Bytes(own), other = Transpose4x4Bytes(other);
    const __m128i zero = _mm_setzero_si128();
    const __m128i flags = _mm_or_si128(own, _mm_srli_si128(other, 12));
    const __m128i coefs = _mm_andnot_si128(_mm_cmpeq_epi8(flags, zero), _mm_set1_epi8(2));
    const ZelH264Mv *a = mb->mvL0, *b = n->mvL0;
    const bool single = (mb->mode == ZEL_H264_MB_PSKIP || mb->mb_type == 0) &&
                        (n->mode == ZEL_H264_MB_PSKIP || n->mb_type == 0);
    __m128i motion;
    if (single) {
        const bool differ = _mm_movemask_epi8(Far(_mm_cvtsi32_si128(int(Word(reinterpret_cast<const ZelUint8 *>(a)))),
                                                  _mm_cvtsi32_si128(int(Word(reinterpret_cast<const ZelUint8 *>(b)))))) &
                                0xf ||
                            mb->refPicId[0] != n->refPicId[0];
        motion = differ ? _mm_set1_epi8(1) : zero;
    } else {
        // The edge's four blocks on each side (vectors in 4x4-block index order, four to a
        // quadrant): the current one's first column 0, 2, 8, 10 or row 0, 1, 4, 5 against the
        // neighbour's last column 5, 7, 13, 15 or row 10, 11, 14, 15; their 8x8 partitions pair
        // as 0/1 and 2/3 (columns) or 0/2 and 1/3 (rows), each for two of the blocks.
        const auto quad = [](const ZelH264Mv *mv, int q) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(mv + 4 * q));
        };
        __m128i own, other;
        if (vertical) {
            own = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(quad(a, 0)), _mm_castsi128_ps(quad(a, 2)),
                                                  _MM_SHUFFLE(2, 0, 2, 0)));
            other = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(quad(b, 1)), _mm_castsi128_ps(quad(b, 3)),
                                                    _MM_SHUFFLE(3, 1, 3, 1)));
        } else {
            own = _mm_unpacklo_epi64(quad(a, 0), quad(a, 1));
            other = _mm_unpackhi_epi64(quad(b, 2), quad(b, 3));
        }
        const ZelUint8 *ra = mb->refPicId, *rb = n->refPicId;
        const ZelUint32 first = ra[0] != rb[vertical ? 1 : 2], second = ra[vertical ? 2 : 1] != rb[3];
        const __m128i refs = _mm_cvtsi32_si128(int(first * 0x0101u | second * 0x01010000u));
        motion = _mm_or_si128(_mm_and_si128(PackMasks(Far(own, other), zero, zero, zero), _mm_set1_epi8(1)), refs);
    }
    const int strengths = _mm_cvtsi128_si32(_mm_max_epu8(coefs, motion));
    std::memcpy(bS, &strengths, 4);
}

// Both directions of a macroblock: each direction's strengths straight into its filtering.
template <class Tc0Of, class Kernels>
ZEL_H264_DEBLOCK_INLINE void MbDirections(ZelVideoCodecImage *image, ZelH264Mb *mb, const ZelH264Mb *left,
                                          const ZelH264Mb *top, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                                          ZelUint8 intraBlFlag, ZelUint8 chroma)
{
    const ZelUint8 qps[3] = {mb->deblockQp, mb->deblockQpCb, mb->deblockQpCr};
    ZelUint8 *luma = image->lumaOrigin + mb->lumaOffset;
    ZelUint8 *cb = chroma ? image->uOrigin + mb->chromaOffset : nullptr;
    ZelUint8 *cr = chroma ? image->vOrigin + mb->chromaOffset : nullptr;
    // The strengths stay in a register from their making to the filters (through memory, the
    // pieces stored and then loaded whole would wait for the store buffer).
    const __m128i kept = mb->transform_size_8x8_flag ? _mm_set_epi32(0, -1, 0, -1) : _mm_set1_epi32(-1);
    // The inner edges' limits once for both directions; a skipped macroblock filters no inner
    // edge (its inner strengths are 0).
    InnerLimits in;
    if (mb->mode != ZEL_H264_MB_PSKIP && mb->mode != ZEL_H264_MB_BSKIP)
        in = InnerLimitsOf(qps, filterOffsetA, filterOffsetB);
    for (int dir = 0; dir < 2; ++dir) {
        const ZelUint8 vertical = dir == 0;
        const ZelH264Mb *n = vertical ? left : top;
        int edge = 0;
        if (n) {
            ZelUint8 four[4] = {};
            EdgeStrengths(mb, vertical, n, intraBlFlag, four);
            std::memcpy(&edge, four, 4);
        }
        const __m128i strengths =
            _mm_and_si128(_mm_or_si128(InnerStrengthsOf(mb, vertical, intraBlFlag), _mm_cvtsi32_si128(edge)), kept);
        MbEdgesOf<Tc0Of, Kernels>(luma, vertical, ZelInt32(image->lumaPitch), cb, cr, ZelInt32(image->chromaPitch),
                                  qps, n, strengths, in, filterOffsetA, filterOffsetB);
    }
}

} // namespace

void ZelH264DeblockInnerStrength_Sse_(const ZelH264Mb *mb, ZelUint8 vertical, ZelUint8 intraBlFlag, ZelUint8 *bS)
{
    InnerStrengths(mb, vertical, intraBlFlag, bS);
}

void ZelH264DeblockEdgeStrength_Sse_(const ZelH264Mb *mb, ZelUint8 vertical, const ZelH264Mb *n, ZelUint8 intraBlFlag,
                                     ZelUint8 *bS)
{
    EdgeStrengths(mb, vertical, n, intraBlFlag, bS);
}

ZEL_H264_DEBLOCK_AVX void ZelH264DeblockMbDirections_Avx_(ZelVideoCodecImage *image, ZelH264Mb *mb,
                                                          const ZelH264Mb *left, const ZelH264Mb *top,
                                                          ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                                                          ZelUint8 intraBlFlag, ZelUint8 chroma)
{
    MbDirections<Tc0Shuffles, InlinedKernels<StrongAvx>>(image, mb, left, top, filterOffsetA, filterOffsetB,
                                                         intraBlFlag, chroma);
}

ZEL_H264_DEBLOCK_AVX2 void ZelH264DeblockMbDirections_Avx2_(ZelVideoCodecImage *image, ZelH264Mb *mb,
                                                            const ZelH264Mb *left, const ZelH264Mb *top,
                                                            ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                                                            ZelUint8 intraBlFlag, ZelUint8 chroma)
{
    MbDirections<Tc0Shuffles, WideKernels>(image, mb, left, top, filterOffsetA, filterOffsetB, intraBlFlag, chroma);
}

ZelH264DeblockMbDirectionsFn ZelH264DeblockMbDirections = ZelH264DeblockMbDirections_;
