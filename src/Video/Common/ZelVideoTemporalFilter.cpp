#include "Video/Common/ZelVideoTemporalFilter.h"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cstdlib>

#include "Video/Common/ZelVideoImageKernels.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ZEL_TF_X86 1
#define ZEL_TF_SSE41 __attribute__((target("sse4.1,ssse3")))
#define ZEL_TF_AVX2 __attribute__((target("avx2")))
#endif
// The block templates go whole into each entry point, so that the SSE4.1 entry's rows inline
// under its instruction set (a call per row otherwise).
#define ZEL_TF_INLINE inline __attribute__((always_inline))

namespace {

// The thresholds of one plane's block: filter T and detection Q, as the portable rows compare
// them (full values) and as the vector rows do (low byte, signed).
struct Thresholds {
    ZelUint32 t, q;
};

// What one row of samples adds to its block's statistics.
struct RowStats {
    ZelUint32 sad = 0, changed = 0;
};

// The portable rows: e against the full thresholds, in groups of four samples.
struct PortableRows {
    static constexpr bool kVector = false;
    static ZelUint32 Sum(const ZelUint8 *p, int n)
    {
        ZelUint32 s = 0;
        for (int i = 0; i < n; ++i) s += p[i];
        return s;
    }
    // v = min(offset + x * slope / 128, maxY), then minY when below it.
    static void Adjust(const ZelUint8 *in, ZelUint8 *out, ZelUint32 minY, ZelUint32 maxY, ZelUint32 offset, ZelUint32 slope)
    {
        for (int i = 0; i < 16; ++i) {
            ZelUint32 v = offset + in[i] * slope / 128;
            if (v > maxY) v = maxY;
            if (v < minY) v = minY;
            out[i] = ZelUint8(v);
        }
    }
    static void Filter(const ZelUint8 *c, const ZelUint8 *r, ZelUint8 *out, int n, Thresholds th, RowStats *st)
    {
        for (int i = 0; i < n; i += 4) {
            ZelUint8 o[4];
            for (int k = 0; k < 4; ++k) {
                const int cv = c[i + k], rv = r[i + k];
                const ZelUint32 e = ZelUint32(std::abs(cv - rv));
                o[k] = e > th.t ? ZelUint8(cv) : ZelUint8((7 * cv + 9 * rv + 8) >> 4);
                st->sad += e;
                st->changed += e > th.q;
            }
            for (int k = 0; k < 4; ++k) out[i + k] = o[k];
        }
    }
};

#ifdef ZEL_TF_X86

__m128i Load(const ZelUint8 *p, int n)
{
    return n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(p))
                   : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

void Store(ZelUint8 *p, __m128i v, int n)
{
    if (n == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

ZelUint32 Total(__m128i sad)
{
    return ZelUint32(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

// The per-sample decisions in 8-bit lanes: min(e, 127) against the thresholds' low bytes as
// signed numbers. Gives the mask of samples that pass through and adds the row's statistics.
__m128i Decide(__m128i c, __m128i r, int n, Thresholds th, RowStats *st)
{
    const __m128i e = _mm_or_si128(_mm_subs_epu8(c, r), _mm_subs_epu8(r, c));
    const __m128i e7 = _mm_min_epu8(e, _mm_set1_epi8(127));
    const __m128i pass = _mm_cmpgt_epi8(e7, _mm_set1_epi8(char(th.t & 0xFF)));
    const __m128i changed = _mm_cmpgt_epi8(e7, _mm_set1_epi8(char(th.q & 0xFF)));
    const int lanes = n == 16 ? 0xFFFF : 0xFF;
    st->sad += Total(_mm_sad_epu8(c, r));
    st->changed += ZelUint32(__builtin_popcount(ZelUint32(_mm_movemask_epi8(changed) & lanes)));
    return pass;
}

// (7c + 9r + 8) >> 4 of 8 samples in 16-bit lanes.
__m128i Blend16(__m128i c, __m128i r)
{
    const __m128i seven = _mm_mullo_epi16(c, _mm_set1_epi16(7));
    const __m128i nine = _mm_mullo_epi16(r, _mm_set1_epi16(9));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(seven, nine), _mm_set1_epi16(8)), 4);
}

// v = min(offset + (x * slope) >> 7, maxY), then max with minY, in 16-bit lanes (x * slope fits
// 16 unsigned bits).
__m128i Adjust16(__m128i x, ZelUint32 minY, ZelUint32 maxY, ZelUint32 offset, ZelUint32 slope)
{
    __m128i v = _mm_srli_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(short(slope))), 7);
    v = _mm_add_epi16(v, _mm_set1_epi16(short(offset)));
    v = _mm_min_epi16(v, _mm_set1_epi16(short(maxY)));
    return _mm_max_epi16(v, _mm_set1_epi16(short(minY)));
}

struct Sse2Rows {
    static ZelUint32 Sum(const ZelUint8 *p, int n) { return Total(_mm_sad_epu8(Load(p, n), _mm_setzero_si128())); }
    static void Adjust(const ZelUint8 *in, ZelUint8 *out, ZelUint32 minY, ZelUint32 maxY, ZelUint32 offset, ZelUint32 slope)
    {
        const __m128i x = Load(in, 16), z = _mm_setzero_si128();
        const __m128i lo = Adjust16(_mm_unpacklo_epi8(x, z), minY, maxY, offset, slope);
        const __m128i hi = Adjust16(_mm_unpackhi_epi8(x, z), minY, maxY, offset, slope);
        Store(out, _mm_packus_epi16(lo, hi), 16);
    }
    static void Filter(const ZelUint8 *cp, const ZelUint8 *rp, ZelUint8 *out, int n, Thresholds th, RowStats *st)
    {
        const __m128i c = Load(cp, n), r = Load(rp, n), z = _mm_setzero_si128();
        const __m128i pass = Decide(c, r, n, th, st);
        const __m128i blend = _mm_packus_epi16(Blend16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(r, z)),
                                               Blend16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(r, z)));
        Store(out, _mm_or_si128(_mm_and_si128(pass, c), _mm_andnot_si128(pass, blend)), n);
    }
    // A row's output from its samples and the mask of those that pass through.
    static __m128i Out(__m128i c, __m128i r, __m128i pass)
    {
        const __m128i z = _mm_setzero_si128();
        const __m128i blend = _mm_packus_epi16(Blend16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(r, z)),
                                               Blend16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(r, z)));
        return _mm_or_si128(_mm_and_si128(pass, c), _mm_andnot_si128(pass, blend));
    }
    static constexpr bool kVector = true;
};

// The same rows with SSE4.1's widening and byte select.
struct Sse41Rows {
    ZEL_TF_SSE41 static ZelUint32 Sum(const ZelUint8 *p, int n) { return Sse2Rows::Sum(p, n); }
    ZEL_TF_SSE41 static void Adjust(const ZelUint8 *in, ZelUint8 *out, ZelUint32 minY, ZelUint32 maxY, ZelUint32 offset,
                                    ZelUint32 slope)
    {
        const __m128i x = Load(in, 16);
        const __m128i lo = Adjust16(_mm_cvtepu8_epi16(x), minY, maxY, offset, slope);
        const __m128i hi = Adjust16(_mm_cvtepu8_epi16(_mm_srli_si128(x, 8)), minY, maxY, offset, slope);
        Store(out, _mm_packus_epi16(lo, hi), 16);
    }
    ZEL_TF_SSE41 static void Filter(const ZelUint8 *cp, const ZelUint8 *rp, ZelUint8 *out, int n, Thresholds th,
                                    RowStats *st)
    {
        const __m128i c = Load(cp, n), r = Load(rp, n);
        const __m128i pass = Decide(c, r, n, th, st);
        const __m128i blend =
            _mm_packus_epi16(Blend16(_mm_cvtepu8_epi16(c), _mm_cvtepu8_epi16(r)),
                             Blend16(_mm_cvtepu8_epi16(_mm_srli_si128(c, 8)), _mm_cvtepu8_epi16(_mm_srli_si128(r, 8))));
        Store(out, _mm_blendv_epi8(blend, c, pass), n);
    }
    // 7c + 9r as one multiply-add of the interleaved samples (unsigned samples times signed
    // weights, at most 4080: no saturation), so the same values as Blend16's.
    ZEL_TF_SSE41 static __m128i Out(__m128i c, __m128i r, __m128i pass)
    {
        const __m128i weights = _mm_set1_epi16(short(9 << 8 | 7)), round = _mm_set1_epi16(8);
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(c, r), weights), round), 4);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(c, r), weights), round), 4);
        return _mm_blendv_epi8(_mm_packus_epi16(lo, hi), c, pass);
    }
    static constexpr bool kVector = true;
};

// Detection without filtering: the decisions of the vector rows, the current samples passed on.
struct DetectRows : Sse2Rows {
    static void Filter(const ZelUint8 *cp, const ZelUint8 *rp, ZelUint8 *out, int n, Thresholds th, RowStats *st)
    {
        const __m128i c = Load(cp, n);
        Decide(c, Load(rp, n), n, th, st);
        Store(out, c, n);
    }
    static __m128i Out(__m128i c, __m128i, __m128i) { return c; }
};

#else

// The vector kernels' reading of thresholds on processors without them: min(e, 127) against the
// low byte taken as a signed number.
bool Exceeds(int e, ZelUint32 threshold) { return std::min(e, 127) > int(ZelInt8(threshold & 0xFF)); }

struct DetectRows : PortableRows {
    static void Filter(const ZelUint8 *c, const ZelUint8 *r, ZelUint8 *out, int n, Thresholds th, RowStats *st)
    {
        for (int i = 0; i < n; ++i) {
            const int e = std::abs(int(c[i]) - int(r[i]));
            st->sad += ZelUint32(e);
            st->changed += Exceeds(e, th.q);
        }
        std::memmove(out, c, ZelSizeT(n));
    }
};

#endif

ZelUint32 AbsDiff(ZelUint32 a, ZelUint32 b) { return a > b ? a - b : b - a; }

#ifdef ZEL_TF_X86
// The blocks to the right are filtered next: their rows are fetched while this one is, the
// output's for writing (the output picture was last touched a whole picture ago, so its rows are
// far from this core otherwise, and every store would wait for its line). A line holds the rows
// of several blocks: in each picture only the block that starts a line asks for the one after
// it, which the next blocks read (judged by the first row: a pitch that is no multiple of a line
// only moves the fetches).
ZEL_TF_INLINE void PrefetchAhead(const ZelUint8 *cur, ZelInt32 cs, const ZelUint8 *ref, ZelInt32 rs, ZelUint8 *out,
                                 ZelInt32 os, int n)
{
    const auto startsLine = [n](const void *p) {
        return (reinterpret_cast<std::uintptr_t>(p) & 63) < std::uintptr_t(n);
    };
    if (startsLine(cur))
        for (int y = 0; y < n; ++y) _mm_prefetch(reinterpret_cast<const char *>(cur + y * cs + 64), _MM_HINT_T0);
    if (startsLine(ref))
        for (int y = 0; y < n; ++y) _mm_prefetch(reinterpret_cast<const char *>(ref + y * rs + 64), _MM_HINT_T0);
    if (startsLine(out))
        for (int y = 0; y < n; ++y) __builtin_prefetch(out + y * os + 64, 1, 3);
}

// One plane's block with the vector rows: the sums, the statistics and the changed-sample counts
// kept in lanes over the block and totalled once (integer sums: the same numbers as the rows'
// own totals; a lane counts at most 16 rows).
template <class Rows>
ZEL_TF_INLINE RowStats FilterPlaneVector(const ZelUint8 *cur, ZelInt32 cs, const ZelUint8 *ref, ZelInt32 rs,
                                         ZelUint8 *out, ZelInt32 os, int n, ZelUint32 blockThreshold,
                                         Thresholds background, Thresholds nonBackground, ZelUint32 *sumDiff)
{
    const __m128i z = _mm_setzero_si128();
    // A chroma block's rows are 8 samples: two of them share a register, so that every lane
    // holds a sample of the block (the sums and counts take both halves).
    const int step = n == 8 ? 2 : 1;
    const auto rows = [n](const ZelUint8 *p, ZelInt32 stride) {
        return n == 8 ? _mm_unpacklo_epi64(Load(p, 8), Load(p + stride, 8)) : Load(p, n);
    };
    PrefetchAhead(cur, cs, ref, rs, out, os, n);
    __m128i sc = z, sr = z;
    for (int y = 0; y < n; y += step) {
        sc = _mm_add_epi64(sc, _mm_sad_epu8(rows(cur + y * cs, cs), z));
        sr = _mm_add_epi64(sr, _mm_sad_epu8(rows(ref + y * rs, rs), z));
    }
    const ZelUint32 d = AbsDiff(Total(sr), Total(sc));
    if (sumDiff != nullptr) *sumDiff = d;
    const Thresholds th = d > blockThreshold ? nonBackground : background;
    const __m128i t = _mm_set1_epi8(char(th.t & 0xFF)), q = _mm_set1_epi8(char(th.q & 0xFF));
    const __m128i limit = _mm_set1_epi8(127);
    __m128i sad = z, changed = z;
    for (int y = 0; y < n; y += step) {
        const __m128i c = rows(cur + y * cs, cs), r = rows(ref + y * rs, rs);
        const __m128i e7 = _mm_min_epu8(_mm_or_si128(_mm_subs_epu8(c, r), _mm_subs_epu8(r, c)), limit);
        changed = _mm_sub_epi8(changed, _mm_cmpgt_epi8(e7, q));
        sad = _mm_add_epi64(sad, _mm_sad_epu8(c, r));
        const __m128i o = Rows::Out(c, r, _mm_cmpgt_epi8(e7, t));
        if (n == 8) {
            Store(out + y * os, o, 8);
            Store(out + (y + 1) * os, _mm_unpackhi_epi64(o, o), 8);
        } else {
            Store(out + y * os, o, n);
        }
    }
    RowStats st;
    st.sad = Total(sad);
    st.changed = Total(_mm_sad_epu8(changed, z));
    return st;
}
#endif

// One plane's block (n x n): the block thresholds chosen from the sums, every sample filtered.
template <class Rows>
ZEL_TF_INLINE RowStats FilterPlane(const ZelUint8 *cur, ZelInt32 cs, const ZelUint8 *ref, ZelInt32 rs, ZelUint8 *out,
                                   ZelInt32 os, int n, ZelUint32 blockThreshold, Thresholds background,
                                   Thresholds nonBackground, ZelUint32 *sumDiff)
{
#ifdef ZEL_TF_X86
    if constexpr (Rows::kVector)
        return FilterPlaneVector<Rows>(cur, cs, ref, rs, out, os, n, blockThreshold, background, nonBackground,
                                       sumDiff);
#endif
    ZelUint32 sumCur = 0, sumRef = 0;
    for (int y = 0; y < n; ++y) {
        sumCur += Rows::Sum(cur + y * cs, n);
        sumRef += Rows::Sum(ref + y * rs, n);
    }
    const ZelUint32 d = AbsDiff(sumRef, sumCur);
    if (sumDiff != nullptr) *sumDiff = d;
    const Thresholds th = d > blockThreshold ? nonBackground : background;
    RowStats st;
    for (int y = 0; y < n; ++y) Rows::Filter(cur + y * cs, ref + y * rs, out + y * os, n, th, &st);
    return st;
}

// The result bits from the three planes' statistics.
ZEL_TF_INLINE ZelInt Classify(const ZelTemporalFilterS0Impl *s, RowStats y, RowStats cb, RowStats cr)
{
    ZelInt flags = 0;
    if (y.changed <= s->maxNonBackgroundPixelsAllowedForBackgroundY && y.sad <= s->sadAllowedForBackgroundY)
        flags |= ZEL_TEMPORAL_FILTER_BackgroundY;
    if (cb.changed <= s->maxNonBackgroundPixelsAllowedForBackgroundCb) flags |= ZEL_TEMPORAL_FILTER_BackgroundCb;
    if (cr.changed <= s->maxNonBackgroundPixelsAllowedForBackgroundCr) flags |= ZEL_TEMPORAL_FILTER_BackgroundCr;
    return flags;
}

// The luma block the filter reads: the source itself, or with a slope its levels stretched into
// the 16x16 scratch (then *stride becomes 16).
template <class Rows>
ZEL_TF_INLINE const ZelUint8 *LumaToFilter(const ZelUint8 *curY, ZelInt32 *stride, ZelInt minY, ZelInt maxY,
                                           ZelInt offsetY, ZelInt slopeY, ZelUint8 *scratch)
{
    const ZelUint32 slope = ZelUint32(slopeY) & 0xFF;
    if (slope == 0) return curY;
    const ZelUint32 lo = ZelUint32(minY) & 0xFF, hi = ZelUint32(maxY) & 0xFF, offset = ZelUint32(offsetY) & 0xFF;
    for (int y = 0; y < 16; ++y) Rows::Adjust(curY + y * *stride, scratch + y * 16, lo, hi, offset, slope);
    *stride = 16;
    return scratch;
}

template <class Rows>
ZEL_TF_INLINE ZelInt FilterMacroblock(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    const ZelTemporalFilterS0Impl *s = ZelTemporalFilterS0GetImpl_(&ZelTemporalFilterGetImpl_(settings)->content);
    ZelInt32 lumaStride = curYStride;
    const ZelUint8 *lumaCur = LumaToFilter<Rows>(curY, &lumaStride, minY, maxY, offsetY, slopeY, scratch);
    const Thresholds detectBackground = {0, s->backgroundDetectionThresholdBackground};
    const Thresholds detectNonBackground = {0, s->backgroundDetectionThresholdNonBackground};
    const RowStats y = FilterPlane<Rows>(lumaCur, lumaStride, refY, refYStride, outY, outYStride, 16, s->lumaBlockThreshold,
                                         {s->lumaThresholdBackground, detectBackground.q},
                                         {s->lumaThresholdNonBackground, detectNonBackground.q}, blockSumDiff);
    const Thresholds chromaBackground = {s->chromaThresholdBackground, detectBackground.q};
    const Thresholds chromaNonBackground = {s->chromaThresholdNonBackground, detectNonBackground.q};
    const RowStats cb = FilterPlane<Rows>(curU, curUVStride, refU, refUVStride, outU, outUVStride, 8,
                                          s->chromaBlockThreshold, chromaBackground, chromaNonBackground, nullptr);
    const RowStats cr = FilterPlane<Rows>(curV, curUVStride, refV, refUVStride, outV, outUVStride, 8,
                                          s->chromaBlockThreshold, chromaBackground, chromaNonBackground, nullptr);
    return Classify(s, y, cb, cr);
}

#ifdef ZEL_TF_X86
// The same macroblock with 256-bit registers: two luma rows a register, and the two chroma
// planes side by side (Cb's block in the low half, Cr's in the high one, two 8-sample rows a
// half), each half with its own plane's thresholds. Every lane does the SSE4.1 rows' operations
// on the same samples, so the output and the statistics are theirs.
ZEL_TF_AVX2 ZEL_TF_INLINE __m256i LumaPair(const ZelUint8 *p, ZelInt32 stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(p, 16)), Load(p + stride, 16), 1);
}

// Rows y and y + 1 of an 8-wide block, the second one into the high half by one load.
ZEL_TF_AVX2 ZEL_TF_INLINE __m128i RowPair8(const ZelUint8 *p, ZelInt32 stride)
{
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(Load(p, 8)), reinterpret_cast<const double *>(p + stride)));
}

ZEL_TF_AVX2 ZEL_TF_INLINE void StorePair8(ZelUint8 *p, ZelInt32 stride, __m128i v)
{
    Store(p, v, 8);
    _mm_storeh_pd(reinterpret_cast<double *>(p + stride), _mm_castsi128_pd(v));
}

ZEL_TF_AVX2 ZEL_TF_INLINE __m256i ChromaRows(const ZelUint8 *u, const ZelUint8 *v, ZelInt32 stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(RowPair8(u, stride)), RowPair8(v, stride), 1);
}

ZEL_TF_AVX2 ZEL_TF_INLINE __m128i Low(__m256i v) { return _mm256_castsi256_si128(v); }
ZEL_TF_AVX2 ZEL_TF_INLINE __m128i High(__m256i v) { return _mm256_extracti128_si256(v, 1); }

// Sse41Rows::Out in both halves, the blend by byte averages: with s0 = (c + r) >> 1,
// s1 = (c + s0) >> 1 and s2 = (c + s1) >> 1, (r + s2 + 1) >> 1 equals (7c + 9r + 8) >> 4 for
// every pair of bytes (the tests compare every pair the filter blends). The floor averages are
// rounding averages of the complements, complemented: (x + y) >> 1 = ~avg(~x, ~y).
ZEL_TF_AVX2 ZEL_TF_INLINE __m256i Out256(__m256i c, __m256i r, __m256i pass)
{
    const __m256i ones = _mm256_set1_epi8(-1), notC = _mm256_xor_si256(c, ones);
    __m256i notS = _mm256_avg_epu8(notC, _mm256_xor_si256(r, ones));
    notS = _mm256_avg_epu8(notC, notS);
    notS = _mm256_avg_epu8(notC, notS);
    const __m256i blend = _mm256_avg_epu8(r, _mm256_xor_si256(notS, ones));
    return _mm256_blendv_epi8(blend, c, pass);
}

// The filter and detection thresholds of both halves, each as the vector rows read them.
struct Thresholds256 {
    __m256i t, q;
};

ZEL_TF_AVX2 ZEL_TF_INLINE __m256i Halves(ZelUint32 low, ZelUint32 high)
{
    return _mm256_inserti128_si256(_mm256_set1_epi8(char(low & 0xFF)), _mm_set1_epi8(char(high & 0xFF)), 1);
}

ZEL_TF_AVX2 ZEL_TF_INLINE Thresholds256 Split(Thresholds low, Thresholds high)
{
    return {Halves(low.t, high.t), Halves(low.q, high.q)};
}

// One step of the filter over a register of rows: the output, and the SAD and changed-sample
// count added to the lanes' totals.
ZEL_TF_AVX2 ZEL_TF_INLINE __m256i FilterStep(__m256i c, __m256i r, Thresholds256 th, __m256i *sad, __m256i *changed)
{
    const __m256i e7 =
        _mm256_min_epu8(_mm256_or_si256(_mm256_subs_epu8(c, r), _mm256_subs_epu8(r, c)), _mm256_set1_epi8(127));
    *changed = _mm256_sub_epi8(*changed, _mm256_cmpgt_epi8(e7, th.q));
    *sad = _mm256_add_epi64(*sad, _mm256_sad_epu8(c, r));
    return Out256(c, r, _mm256_cmpgt_epi8(e7, th.t));
}

ZEL_TF_AVX2 ZEL_TF_INLINE RowStats LumaAvx2(const ZelUint8 *cur, ZelInt32 cs, const ZelUint8 *ref, ZelInt32 rs,
                                            ZelUint8 *out, ZelInt32 os, ZelUint32 blockThreshold,
                                            Thresholds background, Thresholds nonBackground, ZelUint32 *sumDiff)
{
    PrefetchAhead(cur, cs, ref, rs, out, os, 16);
    // Read once for the sums and the filter, as the chroma blocks are.
    const __m256i z = _mm256_setzero_si256();
    __m256i c[8], r[8];
    for (int y = 0; y < 8; ++y) {
        c[y] = LumaPair(cur + 2 * y * cs, cs);
        r[y] = LumaPair(ref + 2 * y * rs, rs);
    }
    __m256i sc = z, sr = z;
    for (int y = 0; y < 8; ++y) {
        sc = _mm256_add_epi64(sc, _mm256_sad_epu8(c[y], z));
        sr = _mm256_add_epi64(sr, _mm256_sad_epu8(r[y], z));
    }
    const ZelUint32 d = AbsDiff(Total(Low(sr)) + Total(High(sr)), Total(Low(sc)) + Total(High(sc)));
    if (sumDiff != nullptr) *sumDiff = d;
    const Thresholds th = d > blockThreshold ? nonBackground : background;
    const Thresholds256 t = Split(th, th);
    __m256i sad = z, changed = z;
    for (int y = 0; y < 8; ++y) {
        const __m256i o = FilterStep(c[y], r[y], t, &sad, &changed);
        Store(out + 2 * y * os, Low(o), 16);
        Store(out + (2 * y + 1) * os, High(o), 16);
    }
    const __m256i counts = _mm256_sad_epu8(changed, z);
    RowStats st;
    st.sad = Total(Low(sad)) + Total(High(sad));
    st.changed = Total(Low(counts)) + Total(High(counts));
    return st;
}

// Both chroma blocks; the statistics of Cb in cb, of Cr in cr.
ZEL_TF_AVX2 ZEL_TF_INLINE void ChromaAvx2(const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 cs, const ZelUint8 *refU,
                                          const ZelUint8 *refV, ZelInt32 rs, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 os,
                                          ZelUint32 blockThreshold, Thresholds background, Thresholds nonBackground,
                                          RowStats *cb, RowStats *cr)
{
    PrefetchAhead(curU, cs, refU, rs, outU, os, 8);
    PrefetchAhead(curV, cs, refV, rs, outV, os, 8);
    // The block's eight registers are read once for the sums and the filter (each row is read
    // before any output row is written: the output may be the current picture).
    const __m256i z = _mm256_setzero_si256();
    __m256i c[4], r[4];
    for (int y = 0; y < 4; ++y) {
        c[y] = ChromaRows(curU + 2 * y * cs, curV + 2 * y * cs, cs);
        r[y] = ChromaRows(refU + 2 * y * rs, refV + 2 * y * rs, rs);
    }
    __m256i sc = z, sr = z;
    for (int y = 0; y < 4; ++y) {
        sc = _mm256_add_epi64(sc, _mm256_sad_epu8(c[y], z));
        sr = _mm256_add_epi64(sr, _mm256_sad_epu8(r[y], z));
    }
    const ZelUint32 du = AbsDiff(Total(Low(sr)), Total(Low(sc))), dv = AbsDiff(Total(High(sr)), Total(High(sc)));
    const Thresholds256 t = Split(du > blockThreshold ? nonBackground : background,
                                  dv > blockThreshold ? nonBackground : background);
    __m256i sad = z, changed = z;
    for (int y = 0; y < 4; ++y) {
        const __m256i o = FilterStep(c[y], r[y], t, &sad, &changed);
        StorePair8(outU + 2 * y * os, os, Low(o));
        StorePair8(outV + 2 * y * os, os, High(o));
    }
    const __m256i counts = _mm256_sad_epu8(changed, z);
    cb->sad = Total(Low(sad));
    cb->changed = Total(Low(counts));
    cr->sad = Total(High(sad));
    cr->changed = Total(High(counts));
}

ZEL_TF_AVX2 ZEL_TF_INLINE ZelInt FilterMacroblockAvx2(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    const ZelTemporalFilterS0Impl *s = ZelTemporalFilterS0GetImpl_(&ZelTemporalFilterGetImpl_(settings)->content);
    ZelInt32 lumaStride = curYStride;
    const ZelUint8 *lumaCur = LumaToFilter<Sse41Rows>(curY, &lumaStride, minY, maxY, offsetY, slopeY, scratch);
    const ZelUint32 qb = s->backgroundDetectionThresholdBackground, qn = s->backgroundDetectionThresholdNonBackground;
    const RowStats y = LumaAvx2(lumaCur, lumaStride, refY, refYStride, outY, outYStride, s->lumaBlockThreshold,
                                {s->lumaThresholdBackground, qb}, {s->lumaThresholdNonBackground, qn}, blockSumDiff);
    RowStats cb, cr;
    ChromaAvx2(curU, curV, curUVStride, refU, refV, refUVStride, outU, outV, outUVStride, s->chromaBlockThreshold,
               {s->chromaThresholdBackground, qb}, {s->chromaThresholdNonBackground, qn}, &cb, &cr);
    return Classify(s, y, cb, cr);
}
#endif

} // namespace

extern "C" {

ZelInt ZelTemporalFilterMacroblock_C(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    return FilterMacroblock<PortableRows>(settings, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                                          refUVStride, outY, outU, outV, outYStride, outUVStride, blockSumDiff, minY, maxY,
                                          offsetY, slopeY, scratch);
}

#ifdef ZEL_TF_X86
ZelInt ZelTemporalFilterMacroblock_Sse2(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    return FilterMacroblock<Sse2Rows>(settings, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                                      refUVStride, outY, outU, outV, outYStride, outUVStride, blockSumDiff, minY, maxY,
                                      offsetY, slopeY, scratch);
}
ZEL_TF_SSE41 ZelInt ZelTemporalFilterMacroblock_Sse41(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    return FilterMacroblock<Sse41Rows>(settings, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                                       refUVStride, outY, outU, outV, outYStride, outUVStride, blockSumDiff, minY, maxY,
                                       offsetY, slopeY, scratch);
}
ZEL_TF_AVX2 ZelInt ZelTemporalFilterMacroblock_Avx2(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    return FilterMacroblockAvx2(settings, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                                refUVStride, outY, outU, outV, outYStride, outUVStride, blockSumDiff, minY, maxY, offsetY,
                                slopeY, scratch);
}
#else
ZelInt ZelTemporalFilterMacroblock_Avx2(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    return ZelTemporalFilterMacroblock_C(settings, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                                         refUVStride, outY, outU, outV, outYStride, outUVStride, blockSumDiff, minY, maxY,
                                         offsetY, slopeY, scratch);
}
ZelInt ZelTemporalFilterMacroblock_Sse2(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    return ZelTemporalFilterMacroblock_C(settings, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                                         refUVStride, outY, outU, outV, outYStride, outUVStride, blockSumDiff, minY, maxY,
                                         offsetY, slopeY, scratch);
}
ZelInt ZelTemporalFilterMacroblock_Sse41(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    return ZelTemporalFilterMacroblock_C(settings, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                                         refUVStride, outY, outU, outV, outYStride, outUVStride, blockSumDiff, minY, maxY,
                                         offsetY, slopeY, scratch);
}
#endif

ZelInt ZelBackgroundDetectMacroblock_Sse_(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS)
{
    return FilterMacroblock<DetectRows>(settings, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                                        refUVStride, outY, outU, outV, outYStride, outUVStride, blockSumDiff, minY, maxY,
                                        offsetY, slopeY, scratch);
}

void ZelApplyDynamicRange16x16_Sse_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt minY,
                                    ZelInt maxY, ZelInt offsetY, ZelInt slopeY)
{
    const ZelUint32 slope = ZelUint32(slopeY) & 0xFF;
    if (slope == 0) {
        ZelCopyBlock16x16_(src, srcStride, dst, dstStride);
        return;
    }
    for (int y = 0; y < 16; ++y)
        DetectRows::Adjust(src + ZelInt64(y) * srcStride, dst + ZelInt64(y) * dstStride, ZelUint32(minY) & 0xFF,
                           ZelUint32(maxY) & 0xFF, ZelUint32(offsetY) & 0xFF, slope);
}

} // extern "C"

namespace {

void HoldPlane(ZelUint32 threshold, const ZelUint8 *cur, ZelInt32 cs, const ZelUint8 *ref, ZelInt32 rs, ZelUint8 *out,
               ZelInt32 os, int n)
{
#ifdef ZEL_TF_X86
    // The pass mask of the filter's decisions alone: the statistics are not wanted here.
    const __m128i t = _mm_set1_epi8(char(threshold & 0xFF)), limit = _mm_set1_epi8(127);
#endif
    for (int y = 0; y < n; ++y, cur += cs, ref += rs, out += os) {
#ifdef ZEL_TF_X86
        const __m128i c = Load(cur, n), r = Load(ref, n);
        const __m128i e7 = _mm_min_epu8(_mm_or_si128(_mm_subs_epu8(c, r), _mm_subs_epu8(r, c)), limit);
        const __m128i pass = _mm_cmpgt_epi8(e7, t);
        Store(out, _mm_or_si128(_mm_and_si128(pass, c), _mm_andnot_si128(pass, r)), n);
#else
        for (int x = 0; x < n; ++x) out[x] = Exceeds(std::abs(int(cur[x]) - int(ref[x])), threshold) ? cur[x] : ref[x];
#endif
    }
}

#ifdef ZEL_TF_X86
// HoldPlane's luma block two rows a step.
ZEL_TF_AVX2 ZEL_TF_INLINE void HoldLumaAvx2(ZelUint32 threshold, const ZelUint8 *cur, ZelInt32 cs, const ZelUint8 *ref,
                                            ZelInt32 rs, ZelUint8 *out, ZelInt32 os)
{
    const __m256i t = _mm256_set1_epi8(char(threshold & 0xFF)), limit = _mm256_set1_epi8(127);
    for (int y = 0; y < 16; y += 2) {
        const __m256i c = LumaPair(cur + y * cs, cs), r = LumaPair(ref + y * rs, rs);
        const __m256i e7 = _mm256_min_epu8(_mm256_or_si256(_mm256_subs_epu8(c, r), _mm256_subs_epu8(r, c)), limit);
        const __m256i o = _mm256_blendv_epi8(r, c, _mm256_cmpgt_epi8(e7, t));
        Store(out + y * os, Low(o), 16);
        Store(out + (y + 1) * os, High(o), 16);
    }
}
#endif

} // namespace

extern "C" {

#ifdef ZEL_TF_X86
ZEL_TF_AVX2 void ZelHoldStaticPixels_Avx2(ZelUint32 threshold, const ZelUint8 *curY, const ZelUint8 *curU,
                                          const ZelUint8 *curV, ZelInt32 curYStride, ZelInt32 curUVStride,
                                          const ZelUint8 *refY, const ZelUint8 *refU, const ZelUint8 *refV,
                                          ZelInt32 refYStride, ZelInt32 refUVStride, ZelUint8 *outY, ZelUint8 *outU,
                                          ZelUint8 *outV, ZelInt32 outYStride, ZelInt32 outUVStride, ZelUint32 planes)
{
    if (planes & 1) HoldLumaAvx2(threshold, curY, curYStride, refY, refYStride, outY, outYStride);
    // The chroma blocks (8-sample rows) as before; most callers hold the luma alone.
    if (planes & 6u)
        ZelHoldStaticPixels_Sse_(threshold, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                                 refUVStride, outY, outU, outV, outYStride, outUVStride, planes & 6u);
}
#else
void ZelHoldStaticPixels_Avx2(ZelUint32 threshold, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                              ZelInt32 curYStride, ZelInt32 curUVStride, const ZelUint8 *refY, const ZelUint8 *refU,
                              const ZelUint8 *refV, ZelInt32 refYStride, ZelInt32 refUVStride, ZelUint8 *outY,
                              ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYStride, ZelInt32 outUVStride, ZelUint32 planes)
{
    ZelHoldStaticPixels_Sse_(threshold, curY, curU, curV, curYStride, curUVStride, refY, refU, refV, refYStride,
                             refUVStride, outY, outU, outV, outYStride, outUVStride, planes);
}
#endif

void ZelHoldStaticPixels_Sse_(ZelUint32 threshold, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                              ZelInt32 curYStride, ZelInt32 curUVStride, const ZelUint8 *refY, const ZelUint8 *refU,
                              const ZelUint8 *refV, ZelInt32 refYStride, ZelInt32 refUVStride, ZelUint8 *outY,
                              ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYStride, ZelInt32 outUVStride, ZelUint32 planes)
{
    if (planes & 1) HoldPlane(threshold, curY, curYStride, refY, refYStride, outY, outYStride, 16);
    if (planes & 2) HoldPlane(threshold, curU, curUVStride, refU, refUVStride, outU, outUVStride, 8);
    if (planes & 4) HoldPlane(threshold, curV, curUVStride, refV, refUVStride, outV, outUVStride, 8);
}

} // extern "C"
