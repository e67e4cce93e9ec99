// The loop filter with all lines of one edge in one register: sixteen luma lines or eight chroma
// lines. Horizontal edges load the rows as they lie; vertical edges transpose the eight (luma) or
// four (chroma) columns around the edge into rows first. The arithmetic is done on 16-bit lanes,
// so every intermediate sum of the filter equations is exact, and the final pack clips to 0..255
// as the equations' Clip1 does.
#include "Video/H264/Codec/Common/ZelH264Deblock.h"

#include <emmintrin.h>

#include <cstring>

namespace {

struct Lines {
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// The per-line parameters of one edge, as 16-bit lanes.
struct EdgeParams {
    __m128i alpha, beta, tc0, on;
};

inline __m128i AbsDiff(__m128i a, __m128i b)
{
    return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i Clip(__m128i v, __m128i limit)
{
    return _mm_max_epi16(_mm_min_epi16(v, limit), _mm_sub_epi16(_mm_setzero_si128(), limit));
}

inline __m128i Round(__m128i sum, int add, int shift)
{
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(short(add))), shift);
}

// Lanes whose edge is filtered at all: bS not 0 and the three sample differences inside alpha and beta.
inline __m128i FilterMask(const Lines &l, const EdgeParams &e)
{
    __m128i m = _mm_and_si128(e.on, _mm_cmplt_epi16(AbsDiff(l.p0, l.q0), e.alpha));
    m = _mm_and_si128(m, _mm_cmplt_epi16(AbsDiff(l.p1, l.p0), e.beta));
    return _mm_and_si128(m, _mm_cmplt_epi16(AbsDiff(l.q1, l.q0), e.beta));
}

// The normal filter's p0/q0 step: delta = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3).
inline void NormalP0Q0(Lines &l, __m128i tc, __m128i mask)
{
    const __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(l.q0, l.p0), 2), _mm_sub_epi16(l.p1, l.q1));
    const __m128i delta = Clip(Round(d, 4, 3), tc);
    l.p0 = Select(mask, _mm_add_epi16(l.p0, delta), l.p0);
    l.q0 = Select(mask, _mm_sub_epi16(l.q0, delta), l.q0);
}

void FilterLuma(Lines &l, const EdgeParams &e, bool strong)
{
    const __m128i mask = FilterMask(l, e);
    if (_mm_movemask_epi8(mask) == 0) return;
    const __m128i ap = _mm_cmplt_epi16(AbsDiff(l.p2, l.p0), e.beta);
    const __m128i aq = _mm_cmplt_epi16(AbsDiff(l.q2, l.q0), e.beta);
    const Lines in = l;
    if (strong) {
        const __m128i smallGap =
            _mm_cmplt_epi16(AbsDiff(in.p0, in.q0), _mm_add_epi16(_mm_srai_epi16(e.alpha, 2), _mm_set1_epi16(2)));
        const __m128i p0q0 = _mm_add_epi16(in.p0, in.q0);
        const __m128i pStrong = _mm_and_si128(mask, _mm_and_si128(ap, smallGap));
        const __m128i qStrong = _mm_and_si128(mask, _mm_and_si128(aq, smallGap));
        // p side
        const __m128i p0Strong = Round(_mm_add_epi16(_mm_add_epi16(in.p2, in.q1),
                                                     _mm_slli_epi16(_mm_add_epi16(in.p1, p0q0), 1)),
                                       4, 3);
        const __m128i p1Strong = Round(_mm_add_epi16(_mm_add_epi16(in.p2, in.p1), p0q0), 2, 2);
        const __m128i p2Strong =
            Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(in.p3, 1), _mm_mullo_epi16(in.p2, _mm_set1_epi16(3))),
                                _mm_add_epi16(in.p1, p0q0)),
                  4, 3);
        const __m128i p0Weak = Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(in.p1, 1), in.p0), in.q1), 2, 2);
        l.p0 = Select(pStrong, p0Strong, Select(mask, p0Weak, in.p0));
        l.p1 = Select(pStrong, p1Strong, in.p1);
        l.p2 = Select(pStrong, p2Strong, in.p2);
        // q side
        const __m128i q0Strong = Round(_mm_add_epi16(_mm_add_epi16(in.q2, in.p1),
                                                     _mm_slli_epi16(_mm_add_epi16(in.q1, p0q0), 1)),
                                       4, 3);
        const __m128i q1Strong = Round(_mm_add_epi16(_mm_add_epi16(in.q2, in.q1), p0q0), 2, 2);
        const __m128i q2Strong =
            Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(in.q3, 1), _mm_mullo_epi16(in.q2, _mm_set1_epi16(3))),
                                _mm_add_epi16(in.q1, p0q0)),
                  4, 3);
        const __m128i q0Weak = Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(in.q1, 1), in.q0), in.p1), 2, 2);
        l.q0 = Select(qStrong, q0Strong, Select(mask, q0Weak, in.q0));
        l.q1 = Select(qStrong, q1Strong, in.q1);
        l.q2 = Select(qStrong, q2Strong, in.q2);
        return;
    }
    // The masks are -1 where true: subtracting them adds one for each side that is smooth.
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(e.tc0, ap), aq);
    NormalP0Q0(l, tc, mask);
    const __m128i average = Round(_mm_add_epi16(in.p0, in.q0), 1, 1);
    const __m128i dp1 = Clip(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(in.p2, average), _mm_slli_epi16(in.p1, 1)), 1),
                             e.tc0);
    const __m128i dq1 = Clip(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(in.q2, average), _mm_slli_epi16(in.q1, 1)), 1),
                             e.tc0);
    l.p1 = Select(_mm_and_si128(mask, ap), _mm_add_epi16(in.p1, dp1), in.p1);
    l.q1 = Select(_mm_and_si128(mask, aq), _mm_add_epi16(in.q1, dq1), in.q1);
}

void FilterChroma(Lines &l, const EdgeParams &e, bool strong)
{
    const __m128i mask = FilterMask(l, e);
    if (_mm_movemask_epi8(mask) == 0) return;
    if (strong) {
        const __m128i p0 = Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l.p1, 1), l.p0), l.q1), 2, 2);
        const __m128i q0 = Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l.q1, 1), l.q0), l.p1), 2, 2);
        l.p0 = Select(mask, p0, l.p0);
        l.q0 = Select(mask, q0, l.q0);
        return;
    }
    NormalP0Q0(l, _mm_add_epi16(e.tc0, _mm_set1_epi16(1)), mask);
}

bool AllFour(const ZelUint8 *bS, int v)
{
    return bS[0] == v && bS[1] == v && bS[2] == v && bS[3] == v;
}

bool AnyOfFour(const ZelUint8 *bS)
{
    return (bS[0] | bS[1] | bS[2] | bS[3]) != 0;
}

inline __m128i Widen(__m128i bytes, bool high)
{
    return high ? _mm_unpackhi_epi8(bytes, _mm_setzero_si128()) : _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

__m128i Load4(const ZelUint8 *p)
{
    ZelInt32 v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Four bytes widened to eight lanes, each twice: e0 e0 e1 e1 e2 e2 e3 e3.
inline __m128i Pairs(const ZelUint8 *p)
{
    const __m128i w = _mm_unpacklo_epi8(Load4(p), _mm_setzero_si128());
    return _mm_unpacklo_epi16(w, w);
}

// Lane i of the eight lanes from lane first + i of sixteen that repeat each of four entries four
// times (group 4, first 0 or 8), or of eight lanes that repeat each twice (group 2, first 0).
inline __m128i Spread(const ZelUint8 *p, int group, int first)
{
    const __m128i pairs = Pairs(p);
    if (group == 2) return pairs;
    return first == 0 ? _mm_unpacklo_epi32(pairs, pairs) : _mm_unpackhi_epi32(pairs, pairs);
}

// Parameters for eight lanes; lane i takes bS and tc0 entry (first + i) / group.
EdgeParams Params(ZelUint8 alpha, ZelUint8 beta, const ZelUint8 *bS, const ZelUint8 *tc0, int group, int first)
{
    if ((group == 4 && (first == 0 || first == 8)) || (group == 2 && first == 0)) {
        EdgeParams e;
        e.alpha = _mm_set1_epi16(alpha);
        e.beta = _mm_set1_epi16(beta);
        e.tc0 = Spread(tc0, group, first);
        e.on = _mm_cmpgt_epi16(Spread(bS, group, first), _mm_setzero_si128());
        return e;
    }
    alignas(16) ZelInt16 on[8], tc[8];
    for (int i = 0; i < 8; ++i) {
        const int entry = (first + i) / group;
        on[i] = bS[entry] ? ZelInt16(-1) : ZelInt16(0);
        tc[i] = tc0[entry];
    }
    EdgeParams e;
    e.alpha = _mm_set1_epi16(alpha);
    e.beta = _mm_set1_epi16(beta);
    e.tc0 = _mm_load_si128(reinterpret_cast<const __m128i *>(tc));
    e.on = _mm_load_si128(reinterpret_cast<const __m128i *>(on));
    return e;
}

// Sixteen luma lines given as eight rows of bytes (p3 .. q3), filtered in two halves of eight.
void FilterLumaRows(__m128i rows[8], ZelUint8 alpha, ZelUint8 beta, const ZelUint8 *bS, const ZelUint8 *tc0,
                    bool strong)
{
    Lines half[2];
    for (int h = 0; h < 2; ++h) {
        Lines &l = half[h];
        l.p3 = Widen(rows[0], h);
        l.p2 = Widen(rows[1], h);
        l.p1 = Widen(rows[2], h);
        l.p0 = Widen(rows[3], h);
        l.q0 = Widen(rows[4], h);
        l.q1 = Widen(rows[5], h);
        l.q2 = Widen(rows[6], h);
        l.q3 = Widen(rows[7], h);
        FilterLuma(l, Params(alpha, beta, bS, tc0, 4, 8 * h), strong);
    }
    rows[1] = _mm_packus_epi16(half[0].p2, half[1].p2);
    rows[2] = _mm_packus_epi16(half[0].p1, half[1].p1);
    rows[3] = _mm_packus_epi16(half[0].p0, half[1].p0);
    rows[4] = _mm_packus_epi16(half[0].q0, half[1].q0);
    rows[5] = _mm_packus_epi16(half[0].q1, half[1].q1);
    rows[6] = _mm_packus_epi16(half[0].q2, half[1].q2);
}

// Sixteen rows of eight bytes into eight registers of sixteen (one per column), and back.
void Transpose16x8(const __m128i in[16], __m128i out[8])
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
    for (int j = 0; j < 4; ++j) {
        out[2 * j] = _mm_unpacklo_epi64(c[j], c[4 + j]);
        out[2 * j + 1] = _mm_unpackhi_epi64(c[j], c[4 + j]);
    }
}

void Transpose8x16(const __m128i in[8], __m128i out[16])
{
    for (int half = 0; half < 2; ++half) {
        __m128i a[4];
        for (int i = 0; i < 4; ++i)
            a[i] = half ? _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]) : _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
        const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
        const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
        const __m128i d[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                              _mm_unpackhi_epi32(b1, b3)};
        for (int i = 0; i < 4; ++i) {
            out[8 * half + 2 * i] = d[i];
            out[8 * half + 2 * i + 1] = _mm_unpackhi_epi64(d[i], d[i]);
        }
    }
}

// Eight chroma lines given as four registers of eight bytes (p1, p0, q0, q1); returns p0 and q0
// filtered, packed in the low eight bytes of each.
void FilterChromaLines(const __m128i rows[4], ZelUint8 alpha, ZelUint8 beta, const ZelUint8 *bS,
                       const ZelUint8 *tc0, bool strong, __m128i &p0, __m128i &q0)
{
    Lines l;
    l.p1 = Widen(rows[0], false);
    l.p0 = Widen(rows[1], false);
    l.q0 = Widen(rows[2], false);
    l.q1 = Widen(rows[3], false);
    l.p3 = l.p2 = l.q2 = l.q3 = _mm_setzero_si128();
    FilterChroma(l, Params(alpha, beta, bS, tc0, 2, 0), strong);
    p0 = _mm_packus_epi16(l.p0, l.p0);
    q0 = _mm_packus_epi16(l.q0, l.q0);
}

} // namespace

void ZelH264DeblockLumaH_Sse_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const bool strong = AllFour(bS, 4);
    for (int k = 0; k < 4; ++k) {
        if (!AnyOfFour(bS + 4 * k)) continue;
        const int e = k ? 1 : 0;
        ZelUint8 *q0 = pixels + 4 * k * pitch;
        __m128i rows[8];
        for (int r = 0; r < 8; ++r) rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q0 + (r - 4) * pitch));
        FilterLumaRows(rows, alpha[e], beta[e], bS + 4 * k, tc0 + 4 * k, k == 0 && strong);
        for (int r = 1; r < 7; ++r) _mm_storeu_si128(reinterpret_cast<__m128i *>(q0 + (r - 4) * pitch), rows[r]);
    }
}

void ZelH264DeblockLumaV_Sse_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const bool strong = AllFour(bS, 4);
    for (int k = 0; k < 4; ++k) {
        if (!AnyOfFour(bS + 4 * k)) continue;
        const int e = k ? 1 : 0;
        ZelUint8 *left = pixels + 4 * k - 4;
        __m128i lines[16], rows[8];
        for (int r = 0; r < 16; ++r) lines[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(left + r * pitch));
        Transpose16x8(lines, rows);
        FilterLumaRows(rows, alpha[e], beta[e], bS + 4 * k, tc0 + 4 * k, k == 0 && strong);
        Transpose8x16(rows, lines);
        for (int r = 0; r < 16; ++r) _mm_storel_epi64(reinterpret_cast<__m128i *>(left + r * pitch), lines[r]);
    }
}

void ZelH264DeblockChromaH_Sse_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                                const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const bool strong = AllFour(bS, 4);
    for (int k = 0; k < 2; ++k) {
        const ZelUint8 *b = bS + 8 * k;
        if (!AnyOfFour(b)) continue;
        ZelUint8 *q0Row = pixels + 4 * k * pitch;
        __m128i rows[4];
        for (int r = 0; r < 4; ++r)
            rows[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q0Row + (r - 2) * pitch));
        __m128i p0, q0;
        FilterChromaLines(rows, alpha[k], beta[k], b, tc0 + 4 * k, k == 0 && strong, p0, q0);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(q0Row - pitch), p0);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(q0Row), q0);
    }
}

void ZelH264DeblockChromaV_Sse_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                                const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const bool strong = AllFour(bS, 4);
    for (int k = 0; k < 2; ++k) {
        const ZelUint8 *b = bS + 8 * k;
        if (!AnyOfFour(b)) continue;
        ZelUint8 *left = pixels + 4 * k - 2;
        // Eight rows of four bytes (p1 p0 q0 q1) into four registers of eight lanes.
        __m128i a[4];
        for (int i = 0; i < 4; ++i)
            a[i] = _mm_unpacklo_epi8(Load4(left + 2 * i * pitch), Load4(left + (2 * i + 1) * pitch));
        const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpacklo_epi16(a[2], a[3]);
        const __m128i c0 = _mm_unpacklo_epi32(b0, b1), c1 = _mm_unpackhi_epi32(b0, b1);
        const __m128i rows[4] = {c0, _mm_srli_si128(c0, 8), c1, _mm_srli_si128(c1, 8)};
        __m128i p0, q0;
        FilterChromaLines(rows, alpha[k], beta[k], b, tc0 + 4 * k, k == 0 && strong, p0, q0);
        // Only p0 and q0 change: two bytes per row.
        const __m128i pairs = _mm_unpacklo_epi8(p0, q0);
        alignas(16) ZelUint8 out[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(out), pairs);
        for (int r = 0; r < 8; ++r) std::memcpy(left + r * pitch + 1, out + 2 * r, 2);
    }
}
