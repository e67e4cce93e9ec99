#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"

#include "Video/Vp9/Codec/Common/ZelVp9InterPred.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZEL_VP9_X86 1
#define ZEL_SSE41 __attribute__((target("sse4.1,ssse3")))
#endif

ZelVp9LoopFilterKernelTable ZelVp9LoopFilterKernels = {nullptr, nullptr, nullptr, nullptr};

namespace {

struct Strength {
    int limit;
    int blimit;
    int thresh;
};

Strength MakeStrength(ZelInt32 limit, ZelInt32 blimit, ZelInt32 thresh)
{
    return {limit & 255, blimit & 255, thresh & 255};
}

int ClampType(ZelInt32 type)
{
    return type >= 3 ? 3 : (type == 2 ? 2 : 1);
}

int SignedByte(int v)
{
    return std::clamp(v, -128, 127);
}

// One position of an edge: x[8 + k] is the sample k steps past the edge (k < 0: before it).
// The wide filter of half-length n replaces the samples k = -n+1 .. n-2 by the rounded mean of
// a window of 2n samples centred on them, the edge samples repeating at the window's ends.
void WideFilter(const int *x, int n, int log2Size, int *out)
{
    for (int i = -n + 1; i <= n - 2; ++i) {
        int t = x[8 + i];
        for (int j = -n + 1; j <= n - 1; ++j) t += x[8 + std::clamp(i + j, -n, n - 1)];
        out[8 + i] = (t + (1 << (log2Size - 1))) >> log2Size;
    }
}

void FilterPosition(ZelUint8 *s, std::ptrdiff_t step, int type, Strength st)
{
    const int reach = type >= 3 ? 8 : 4;
    int x[16] = {0};
    for (int k = -reach; k < reach; ++k) x[8 + k] = s[k * step];
    const auto p = [&x](int i) { return x[7 - i]; };
    const auto q = [&x](int i) { return x[8 + i]; };
    const auto d = [](int a, int b) { return std::abs(a - b); };
    const int interior = std::max({d(p(3), p(2)), d(p(2), p(1)), d(p(1), p(0)), d(q(1), q(0)), d(q(2), q(1)),
                                   d(q(3), q(2))});
    if (interior > st.limit || d(p(0), q(0)) * 2 + d(p(1), q(1)) / 2 > st.blimit) return;
    const auto flatFrom = [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            if (d(p(i), p(0)) > 1 || d(q(i), q(0)) > 1) return false;
        }
        return true;
    };
    const bool flat = type >= 2 && flatFrom(1, 3);
    const bool flat2 = type >= 3 && flat && flatFrom(4, 7);
    if (flat) {
        const int n = flat2 ? 8 : 4;
        int out[16];
        WideFilter(x, n, flat2 ? 4 : 3, out);
        for (int k = -n + 1; k <= n - 2; ++k) s[k * step] = ZelUint8(out[8 + k]);
        return;
    }
    const bool hev = d(p(1), p(0)) > st.thresh || d(q(1), q(0)) > st.thresh;
    const int ps1 = p(1) - 128, ps0 = p(0) - 128, qs0 = q(0) - 128, qs1 = q(1) - 128;
    int filter = hev ? SignedByte(ps1 - qs1) : 0;
    filter = SignedByte(filter + 3 * (qs0 - ps0));
    const int filter1 = SignedByte(filter + 4) >> 3;
    const int filter2 = SignedByte(filter + 3) >> 3;
    s[0] = ZelUint8(SignedByte(qs0 - filter1) + 128);
    s[-step] = ZelUint8(SignedByte(ps0 + filter2) + 128);
    if (!hev) {
        const int outer = (filter1 + 1) >> 1;
        s[step] = ZelUint8(SignedByte(qs1 - outer) + 128);
        s[-2 * step] = ZelUint8(SignedByte(ps1 + outer) + 128);
    }
}

// A run of positions: along (from one position to the next) and across (from p0 to q0).
void FilterRun(ZelUint32 count, ZelUint8 *s, std::ptrdiff_t along, std::ptrdiff_t across, ZelInt32 type, Strength set0,
               Strength set1)
{
    const int t = ClampType(type);
    for (ZelUint32 i = 0; i < count; ++i) {
        FilterPosition(s + std::ptrdiff_t(i) * along, across, t, count == 16 && i >= 8 ? set1 : set0);
    }
}

} // namespace

void ZelVp9LpfHorEdge_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0, ZelInt32 blimit0,
                       ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1)
{
    FilterRun(count, s, 1, pitch, type, MakeStrength(limit0, blimit0, thresh0), MakeStrength(limit1, blimit1, thresh1));
}

void ZelVp9LpfVerEdge_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0, ZelInt32 blimit0,
                       ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1)
{
    FilterRun(count, s, pitch, 1, type, MakeStrength(limit0, blimit0, thresh0), MakeStrength(limit1, blimit1, thresh1));
}

void ZelVp9LpfHorEdgeChroma_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                             ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    FilterRun(8, su, 1, pitch, type, st, st);
    FilterRun(8, sv, 1, pitch, type, st, st);
}

void ZelVp9LpfVerEdgeChroma_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                             ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    FilterRun(8, su, pitch, 1, type, st, st);
    FilterRun(8, sv, pitch, 1, type, st, st);
}

void ZelVp9SetLoopFilterFunctions_(const ZelProcessorInfo *info)
{
    (void)info;
    ZelVp9LoopFilterKernels.lpfHorEdgeChroma = ZelVp9LpfHorEdgeChroma_;
    ZelVp9LoopFilterKernels.lpfHorEdge = ZelVp9LpfHorEdge_;
    ZelVp9LoopFilterKernels.lpfVerEdgeChroma = ZelVp9LpfVerEdgeChroma_;
    ZelVp9LoopFilterKernels.lpfVerEdge = ZelVp9LpfVerEdge_;
}

void ZelVp9CodecCommonSetSimdFunctions_(const ZelProcessorInfo *info)
{
    ZelVp9SetLoopFilterFunctions_(info);
    ZelVp9SetInterFunctions_(info);
#ifdef ZEL_VP9_X86
    const bool x86 = info->architecture == ZEL_PROCESSOR_ARCH_X86 || info->architecture == ZEL_PROCESSOR_ARCH_X86_64;
    if (x86 && info->hasSse41) {
        ZelVp9LoopFilterKernels.lpfHorEdgeChroma = ZelVp9LoopFilterHorEdgeUvSse41_;
        ZelVp9LoopFilterKernels.lpfHorEdge = ZelVp9LoopFilterHorEdgeSse41_;
        ZelVp9LoopFilterKernels.lpfVerEdgeChroma = ZelVp9LoopFilterVerEdgeUvSse41_;
        ZelVp9LoopFilterKernels.lpfVerEdge = ZelVp9LoopFilterVerEdgeSse41_;
    }
#endif
}

#ifdef ZEL_VP9_X86

namespace {

// A group's lines: L[8 + k] holds, in lane j, the sample k steps past the edge at position j.
struct Lanes {
    __m128i limit;
    __m128i blimit;
    __m128i thresh;
    __m128i valid; // 0xff in the lanes that are positions of the group
};

ZEL_SSE41 inline __m128i ByteSets(int v0, int v1)
{
    return _mm_unpacklo_epi64(_mm_set1_epi8(char(v0 & 255)), _mm_set1_epi8(char(v1 & 255)));
}

ZEL_SSE41 Lanes MakeLanes(int positions, Strength a, Strength b)
{
    Lanes k;
    k.limit = ByteSets(a.limit, b.limit);
    k.blimit = ByteSets(a.blimit, b.blimit);
    k.thresh = ByteSets(a.thresh, b.thresh);
    const __m128i ones = _mm_set1_epi8(-1);
    k.valid = positions >= 16 ? ones
                              : (positions == 8 ? _mm_srli_si128(ones, 8) : _mm_srli_si128(ones, 12));
    return k;
}

ZEL_SSE41 inline __m128i AbsDiff(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// 0xff in the lanes where v <= bound (unsigned).
ZEL_SSE41 inline __m128i NotAbove(__m128i v, __m128i bound)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(v, bound), _mm_setzero_si128());
}

template <int Shift>
ZEL_SSE41 inline __m128i ShiftSignedBytes(__m128i v)
{
    const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8 + Shift);
    const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8 + Shift);
    return _mm_packs_epi16(lo, hi);
}

// 0xff where every line i = first..last lies within 1 of p0 and q0 on its side.
ZEL_SSE41 inline __m128i Flatness(const __m128i *L, int first, int last)
{
    __m128i m = _mm_setzero_si128();
    for (int i = first; i <= last; ++i) {
        m = _mm_max_epu8(m, _mm_max_epu8(AbsDiff(L[7 - i], L[7]), AbsDiff(L[8 + i], L[8])));
    }
    return NotAbove(m, _mm_set1_epi8(1));
}

// The wide filter of half-length N on 8 positions in 16-bit lanes, as a running sum: each
// output's window gains the sample that enters and loses the one that leaves.
template <int N, int Log2>
ZEL_SSE41 void WideHalf(const __m128i *w, __m128i *out)
{
    const auto at = [w](int k) { return w[8 + std::clamp(k, -N, N - 1)]; };
    __m128i sum = _mm_set1_epi16(1 << (Log2 - 1));
    for (int j = -N + 1; j <= N - 1; ++j) sum = _mm_add_epi16(sum, at(-N + 1 + j));
    for (int i = -N + 1; i <= N - 2; ++i) {
        out[8 + i] = _mm_srli_epi16(_mm_add_epi16(sum, w[8 + i]), Log2);
        sum = _mm_sub_epi16(_mm_add_epi16(sum, at(i + N)), at(i - N + 1));
    }
}

// The wide filter's outputs for the lines k = -N+1 .. N-2, from the input lines in.
template <int N, int Log2>
ZEL_SSE41 void Wide(const __m128i *in, __m128i *out)
{
    __m128i lo[16], hi[16], outLo[16], outHi[16];
    const __m128i zero = _mm_setzero_si128();
    for (int k = -N; k < N; ++k) {
        lo[8 + k] = _mm_unpacklo_epi8(in[8 + k], zero);
        hi[8 + k] = _mm_unpackhi_epi8(in[8 + k], zero);
    }
    WideHalf<N, Log2>(lo, outLo);
    WideHalf<N, Log2>(hi, outHi);
    for (int k = -N + 1; k <= N - 2; ++k) out[8 + k] = _mm_packus_epi16(outLo[8 + k], outHi[8 + k]);
}

// Filters the lines of one group in place and gives how many lines on each side may have
// changed (0: no position passes the mask, and nothing is to be stored). loadOuter fills the
// lines 4..7 away from the edge on each side; a type-3 group calls it only when it holds a
// flat position that passes the mask.
// Only the lines a type reads are read: the lines 4..11 (and for type 3 all 16 once loadOuter
// has filled them), so callers leave the others unset.
template <int Type, typename LoadOuter>
ZEL_SSE41 int FilterLines(__m128i *L, const Lanes &k, LoadOuter loadOuter)
{
    __m128i in[16];
    for (int i = 4; i < 12; ++i) in[i] = L[i];
    const __m128i p3 = in[4], p2 = in[5], p1 = in[6], p0 = in[7], q0 = in[8], q1 = in[9], q2 = in[10], q3 = in[11];
    const __m128i dp1p0 = AbsDiff(p1, p0), dq1q0 = AbsDiff(q1, q0);
    const __m128i interior = _mm_max_epu8(_mm_max_epu8(_mm_max_epu8(AbsDiff(p3, p2), AbsDiff(p2, p1)), dp1p0),
                                          _mm_max_epu8(_mm_max_epu8(AbsDiff(q3, q2), AbsDiff(q2, q1)), dq1q0));
    __m128i edge = AbsDiff(p0, q0);
    edge = _mm_adds_epu8(edge, edge);
    // Saturation at 255 keeps every sum above the largest edge limit, 254, above it.
    edge = _mm_adds_epu8(edge, _mm_and_si128(_mm_srli_epi16(AbsDiff(p1, q1), 1), _mm_set1_epi8(0x7f)));
    const __m128i mask =
        _mm_and_si128(_mm_and_si128(NotAbove(interior, k.limit), NotAbove(edge, k.blimit)), k.valid);
    if (_mm_testz_si128(mask, mask)) return 0;

    const __m128i hev = _mm_xor_si128(_mm_and_si128(NotAbove(dp1p0, k.thresh), NotAbove(dq1q0, k.thresh)),
                                      _mm_set1_epi8(-1));
    const __m128i sign = _mm_set1_epi8(char(0x80));
    const __m128i ps1 = _mm_xor_si128(p1, sign), ps0 = _mm_xor_si128(p0, sign);
    const __m128i qs0 = _mm_xor_si128(q0, sign), qs1 = _mm_xor_si128(q1, sign);
    __m128i filter = _mm_and_si128(_mm_subs_epi8(ps1, qs1), hev);
    // Three saturating additions give the clamped filter + 3 x (qs0 - ps0): all three move the
    // same way, so once the sum saturates it stays there, as the exact sum would clamp.
    const __m128i step = _mm_subs_epi8(qs0, ps0);
    filter = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(filter, step), step), step);
    filter = _mm_and_si128(filter, mask);
    const __m128i filter1 = ShiftSignedBytes<3>(_mm_adds_epi8(filter, _mm_set1_epi8(4)));
    const __m128i filter2 = ShiftSignedBytes<3>(_mm_adds_epi8(filter, _mm_set1_epi8(3)));
    const __m128i outer = _mm_andnot_si128(hev, ShiftSignedBytes<1>(_mm_add_epi8(filter1, _mm_set1_epi8(1))));
    L[6] = _mm_xor_si128(_mm_adds_epi8(ps1, outer), sign);
    L[7] = _mm_xor_si128(_mm_adds_epi8(ps0, filter2), sign);
    L[8] = _mm_xor_si128(_mm_subs_epi8(qs0, filter1), sign);
    L[9] = _mm_xor_si128(_mm_subs_epi8(qs1, outer), sign);
    if (Type == 1) return 2;

    const __m128i flat = _mm_and_si128(Flatness(in, 1, 3), mask);
    if (_mm_testz_si128(flat, flat)) return 2;
    if (Type == 3) {
        loadOuter(L);
        for (int i = 0; i < 4; ++i) in[i] = L[i], in[12 + i] = L[12 + i];
    }
    __m128i out[16];
    Wide<4, 3>(in, out);
    for (int i = 5; i <= 10; ++i) L[i] = _mm_blendv_epi8(L[i], out[i], flat);
    if (Type == 2) return 3;
    const __m128i flat2 = _mm_and_si128(Flatness(in, 4, 7), flat);
    if (_mm_testz_si128(flat2, flat2)) return 3;
    Wide<8, 4>(in, out);
    for (int i = 1; i <= 14; ++i) L[i] = _mm_blendv_epi8(L[i], out[i], flat2);
    return 7;
}

// A sample row of a horizontal edge for the lanes of a group: 16, 8 or 4 positions from a, or
// 8 from a and 8 from b (the chroma pair). Plain SSE2, so that the lambdas that call it take it inline.
__attribute__((always_inline)) inline __m128i LoadPixelRow(const ZelUint8 *a, const ZelUint8 *b, int width)
{
    if (b) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)));
    }
    if (width == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
    if (width == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a));
    int word;
    std::memcpy(&word, a, 4);
    return _mm_cvtsi32_si128(word);
}

__attribute__((always_inline)) inline void StorePixelRow(ZelUint8 *a, ZelUint8 *b, int width, __m128i v)
{
    if (b) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(a), v);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(b), _mm_srli_si128(v, 8));
    } else if (width == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a), v);
    } else if (width == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(a), v);
    } else {
        const int word = _mm_cvtsi128_si32(v);
        std::memcpy(a, &word, 4);
    }
}

template <int Type>
ZEL_SSE41 void HorGroup(ZelUint8 *a, ZelUint8 *b, int width, std::ptrdiff_t pitch, const Lanes &k)
{
    __m128i L[16];
    const auto row = [&](int at) {
        L[8 + at] = LoadPixelRow(a + at * pitch, b ? b + at * pitch : nullptr, width);
    };
    for (int at = -4; at < 4; ++at) row(at);
    const int changed = FilterLines<Type>(L, k, [&](__m128i *) {
        for (int at = 4; at < 8; ++at) row(at), row(-at - 1);
    });
    for (int at = -changed; at < changed; ++at) {
        StorePixelRow(a + at * pitch, b ? b + at * pitch : nullptr, width, L[8 + at]);
    }
}

// Byte transposition of 16 vectors: four rounds that each interleave vector i with vector
// i + 8 rotate the 8-bit (vector, byte) index by one bit, so four of them swap its halves.
ZEL_SSE41 void Transpose16(__m128i *v)
{
    for (int round = 0; round < 4; ++round) {
        __m128i t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
            t[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
        }
        for (int i = 0; i < 16; ++i) v[i] = t[i];
    }
}

// 16 rows of 8 samples (the low halves of r) to 8 lines of 16: out[j] holds column j of every row.
ZEL_SSE41 void Transpose16x8(const __m128i *r, __m128i *out)
{
    __m128i a[8], b[8], c[8];
    for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        c[4 * h] = _mm_unpacklo_epi32(b[4 * h], b[4 * h + 2]);
        c[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h], b[4 * h + 2]);
        c[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);
        c[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        out[2 * j] = _mm_unpacklo_epi64(c[j], c[4 + j]);
        out[2 * j + 1] = _mm_unpackhi_epi64(c[j], c[4 + j]);
    }
}

// The inverse: 8 lines of 16 to 16 rows of 8, two rows a vector (row 2n low, 2n + 1 high).
ZEL_SSE41 void Transpose8x16(const __m128i *l, __m128i *rows)
{
    __m128i a[8], b[8];
    for (int m = 0; m < 4; ++m) {
        a[2 * m] = _mm_unpacklo_epi8(l[2 * m], l[2 * m + 1]);
        a[2 * m + 1] = _mm_unpackhi_epi8(l[2 * m], l[2 * m + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        b[4 * h] = _mm_unpacklo_epi16(a[4 * h], a[4 * h + 2]);
        b[4 * h + 1] = _mm_unpackhi_epi16(a[4 * h], a[4 * h + 2]);
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 * h + 1], a[4 * h + 3]);
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 * h + 1], a[4 * h + 3]);
    }
    for (int g = 0; g < 4; ++g) {
        rows[2 * g] = _mm_unpacklo_epi32(b[g], b[g + 4]);
        rows[2 * g + 1] = _mm_unpackhi_epi32(b[g], b[g + 4]);
    }
}

// A vertical edge over rows rows (16, 8 or 4) from a, or 8 from a and 8 from b. Types 1 and 2
// read the 8 samples around the edge in each row, type 3 the 16.
template <int Type>
ZEL_SSE41 void VerGroup(ZelUint8 *a, ZelUint8 *b, int rows, std::ptrdiff_t pitch, const Lanes &k)
{
    constexpr int reach = Type == 3 ? 8 : 4;
    const auto rowAt = [&](int i) { return b && i >= 8 ? b + (i - 8) * pitch : a + i * pitch; };
    if constexpr (Type != 3) {
        // 8 samples a row: the half-size transpositions. Lanes past the group's rows repeat its
        // first row: the mask leaves them unchanged, and they are not stored.
        __m128i r[16];
        for (int i = 0; i < 16; ++i) {
            r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rowAt(i < rows ? i : 0) - 4));
        }
        __m128i L[16];
        Transpose16x8(r, L + 4);
        if (FilterLines<Type>(L, k, [](__m128i *) {}) == 0) return;
        __m128i pairs[8];
        Transpose8x16(L + 4, pairs);
        // Each row's whole read span goes back: the samples past the changed ones are the ones
        // read, so one fixed-size store per row writes what a store of the changed ones would.
        for (int i = 0; i < rows; ++i) {
            __m128i *d = reinterpret_cast<__m128i *>(rowAt(i) - 4);
            if (i & 1) {
                _mm_storeh_pi(reinterpret_cast<__m64 *>(d), _mm_castsi128_ps(pairs[i / 2]));
            } else {
                _mm_storel_epi64(d, pairs[i / 2]);
            }
        }
    } else {
        // 16 samples a row; lanes past the group's rows repeat its first row, as above.
        static_assert(reach == 8);
        __m128i v[16];
        for (int i = 0; i < 16; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rowAt(i < rows ? i : 0) - 8));
        Transpose16(v);
        if (FilterLines<Type>(v, k, [](__m128i *) {}) == 0) return;
        Transpose16(v);
        for (int i = 0; i < rows; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(rowAt(i) - 8), v[i]);
    }
}

template <bool Vertical, int Type>
ZEL_SSE41 void Group(ZelUint8 *a, ZelUint8 *b, int positions, std::ptrdiff_t pitch, const Lanes &k)
{
    if (Vertical) {
        VerGroup<Type>(a, b, positions, pitch, k);
    } else {
        HorGroup<Type>(a, b, positions, pitch, k);
    }
}

template <bool Vertical>
ZEL_SSE41 void GroupOfType(int type, ZelUint8 *a, ZelUint8 *b, int positions, std::ptrdiff_t pitch, const Lanes &k)
{
    switch (type) {
    case 1:
        Group<Vertical, 1>(a, b, positions, pitch, k);
        break;
    case 2:
        Group<Vertical, 2>(a, b, positions, pitch, k);
        break;
    default:
        Group<Vertical, 3>(a, b, positions, pitch, k);
        break;
    }
}

template <bool Vertical>
ZEL_SSE41 void EdgeSse41(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, Strength set0, Strength set1,
                         ZelVp9LoopFilterEdgeFn portable)
{
    const int t = ClampType(type);
    const std::ptrdiff_t along = Vertical ? pitch : 1;
    if (count == 16) {
        // Both halves in one group (a wide vertical edge too: one 16-row transposition instead
        // of two half-used ones); each half keeps its own strengths in its lanes.
        GroupOfType<Vertical>(t, s, nullptr, 16, pitch, MakeLanes(16, set0, set1));
        return;
    }
    ZelUint32 done = 0;
    for (; count - done >= 8; done += 8) {
        if (Vertical && t == 3) {
            ZelVp9LoopFilterVerEdge16Sse41_(pitch, s + done * along, set0.limit, set0.blimit, set0.thresh);
        } else {
            GroupOfType<Vertical>(t, s + done * along, nullptr, 8, pitch, MakeLanes(8, set0, set0));
        }
    }
    if (count - done >= 4) {
        GroupOfType<Vertical>(t, s + done * along, nullptr, 4, pitch, MakeLanes(4, set0, set0));
        done += 4;
    }
    if (done < count) {
        portable(count - done, s + done * along, pitch, type, set0.limit, set0.blimit, set0.thresh, set1.limit,
                 set1.blimit, set1.thresh);
    }
}

} // namespace

ZEL_SSE41 void ZelVp9LoopFilterHorEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type,
                                             ZelInt32 limit0, ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1,
                                             ZelInt32 blimit1, ZelInt32 thresh1)
{
    EdgeSse41<false>(count, s, pitch, type, MakeStrength(limit0, blimit0, thresh0),
                     MakeStrength(limit1, blimit1, thresh1), ZelVp9LpfHorEdge_);
}

ZEL_SSE41 void ZelVp9LoopFilterVerEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type,
                                             ZelInt32 limit0, ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1,
                                             ZelInt32 blimit1, ZelInt32 thresh1)
{
    EdgeSse41<true>(count, s, pitch, type, MakeStrength(limit0, blimit0, thresh0),
                    MakeStrength(limit1, blimit1, thresh1), ZelVp9LpfVerEdge_);
}

ZEL_SSE41 void ZelVp9LoopFilterHorEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch,
                                               ZelInt32 limit, ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    GroupOfType<false>(ClampType(type), su, sv, 8, pitch, MakeLanes(16, st, st));
}

ZEL_SSE41 void ZelVp9LoopFilterVerEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch,
                                               ZelInt32 limit, ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    GroupOfType<true>(ClampType(type), su, sv, 16, pitch, MakeLanes(16, st, st));
}

ZEL_SSE41 void ZelVp9LoopFilterVerEdge16Sse41_(ZelInt32 pitch, ZelUint8 *s, ZelInt32 limit, ZelInt32 blimit,
                                               ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    VerGroup<3>(s, nullptr, 8, pitch, MakeLanes(8, st, st));
}

#else

void ZelVp9LoopFilterHorEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                   ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1,
                                   ZelInt32 thresh1)
{
    ZelVp9LpfHorEdge_(count, s, pitch, type, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}
void ZelVp9LoopFilterVerEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                   ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1,
                                   ZelInt32 thresh1)
{
    ZelVp9LpfVerEdge_(count, s, pitch, type, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}
void ZelVp9LoopFilterHorEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                     ZelInt32 blimit, ZelInt32 thresh)
{
    ZelVp9LpfHorEdgeChroma_(type, su, sv, pitch, limit, blimit, thresh);
}
void ZelVp9LoopFilterVerEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                     ZelInt32 blimit, ZelInt32 thresh)
{
    ZelVp9LpfVerEdgeChroma_(type, su, sv, pitch, limit, blimit, thresh);
}
void ZelVp9LoopFilterVerEdge16Sse41_(ZelInt32 pitch, ZelUint8 *s, ZelInt32 limit, ZelInt32 blimit, ZelInt32 thresh)
{
    ZelVp9LpfVerEdge_(8, s, pitch, 3, limit, blimit, thresh, limit, blimit, thresh);
}
#endif
