// Half-sample planes and fused centre-half-sample SAD pairs of the sub-sample motion search.
#include "Video/H264/Codec/Encoder/ZelH264MeInterp.h"

#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"

#include <cstddef>
#include <cstdlib>
#include <initializer_list>

#include <immintrin.h>

namespace {

inline ZelUint8 Clip1(ZelInt32 v)
{
    return ZelUint8(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The six-tap sum of six vertical sums around position 0, rounded and scaled to a sample.
inline ZelUint8 CentreSample(const ZelInt16 *v)
{
    const ZelInt32 s = ZelInt32(v[-2]) - 5 * ZelInt32(v[-1]) + 20 * ZelInt32(v[0]) + 20 * ZelInt32(v[1]) -
                       5 * ZelInt32(v[2]) + ZelInt32(v[3]);
    return Clip1((s + 512) >> 10);
}

// Eight centre half samples from the vertical sums v[-2..10], as 16-bit lanes 0..255.
inline __m128i CentreSamples8(const ZelInt16 *v)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v - 2)); // v-2 .. v5
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v - 1)); // v-1 .. v6
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v));     // v0 .. v7
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + 1)); // v1 .. v8
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + 2)); // v2 .. v9
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + 3)); // v3 .. v10
    const __m128i k15 = _mm_set1_epi32((-5 << 16) | 1);
    const __m128i k20 = _mm_set1_epi32((20 << 16) | 20);
    const __m128i k51 = _mm_set1_epi32((1 << 16) | 0xfffb);
    const __m128i round = _mm_set1_epi32(512);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), k15);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(c, d), k20));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(e, f), k51));
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k15);
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(c, d), k20));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(e, f), k51));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 10);
    // Signed saturation to 16 bits, then unsigned saturation to 8 bits clips to 0..255.
    const __m128i w = _mm_packs_epi32(lo, hi);
    return _mm_unpacklo_epi8(_mm_packus_epi16(w, w), _mm_setzero_si128());
}

inline __m128i Load4(const ZelUint8 *p)
{
    ZelInt32 v;
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline __m128i Load8(const ZelUint8 *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
inline void Store4(ZelUint8 *p, __m128i v)
{
    const ZelInt32 x = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &x, 4);
}
// The sums in the low halves of two SAD accumulators; or (Whole) each accumulator's two halves;
// or (Halves) the two halves of one accumulator.
inline ZelH264SadPair Totals(__m128i first, __m128i second)
{
    return ZelH264SadPair{ZelUint16(_mm_cvtsi128_si32(first)), ZelUint16(_mm_cvtsi128_si32(second))};
}
inline ZelH264SadPair Whole(__m128i first, __m128i second)
{
    return Totals(_mm_add_epi64(first, _mm_srli_si128(first, 8)), _mm_add_epi64(second, _mm_srli_si128(second, 8)));
}
inline ZelH264SadPair Halves(__m128i sums)
{
    return Totals(sums, _mm_srli_si128(sums, 8));
}

// Sixteen samples widened to 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i Load16(const ZelUint8 *x)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x)));
}
// (s + 16) >> 5 of sixteen six-tap sums, clipped to samples, in column order.
__attribute__((target("avx2"))) inline __m128i Samples16(__m256i sums)
{
    const __m256i v = _mm256_srai_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(16)), 5);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xd8));
}

__attribute__((target("avx2"))) inline __m256i LoadSums(const ZelInt16 *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The six-tap filter's rows and columns in AVX2, its constants made once a kernel (the eight-
// column taps are the low halves of the sixteen-column ones).
struct SixTapAvx2 {
    // A row's byte pairs: for sixteen samples from q, the row as two 16-byte halves from q - 2
    // and q + 3; for eight from x, the 8-byte halves from x - 2 and x + 3. Each pair meets the
    // taps (1, -5), (20, 20), (-5, 1).
    __m256i pairsA, pairsB, pairsC, tapsA, tapsB, tapsC, k5, k20;
    __m128i pairsAx, pairsBx, pairsCx, k5x, k20x, k16x;
    __attribute__((target("avx2"))) SixTapAvx2()
        : pairsA(_mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, //
                                  3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11)),
          pairsB(_mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, //
                                  5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13)),
          pairsC(_mm256_setr_epi8(4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, //
                                  7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15)),
          tapsA(_mm256_set1_epi16(ZelInt16(ZelUint16(0xfb01)))), tapsB(_mm256_set1_epi16(ZelInt16(0x1414))),
          tapsC(_mm256_set1_epi16(ZelInt16(0x01fb))), k5(_mm256_set1_epi16(5)), k20(_mm256_set1_epi16(20)),
          pairsAx(_mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11)),
          pairsBx(_mm_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13)),
          pairsCx(_mm_setr_epi8(4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 13, 14, 14, 15)), k5x(_mm_set1_epi16(5)),
          k20x(_mm_set1_epi16(20)), k16x(_mm_set1_epi16(16))
    {
    }
    // The horizontal sums (16-bit) of the sixteen samples from q, reading q[-2..18].
    __attribute__((target("avx2"), always_inline)) __m256i Horizontal16(const ZelUint8 *q) const
    {
        const __m256i row = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q - 2))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 3)), 1);
        __m256i t = _mm256_maddubs_epi16(_mm256_shuffle_epi8(row, pairsA), tapsA);
        t = _mm256_add_epi16(t, _mm256_maddubs_epi16(_mm256_shuffle_epi8(row, pairsB), tapsB));
        return _mm256_add_epi16(t, _mm256_maddubs_epi16(_mm256_shuffle_epi8(row, pairsC), tapsC));
    }
    // The eight horizontal half samples from x as bytes in the low half, reading x[-2..10]: the
    // SSSE3 strip's eight columns, in the VEX encoding.
    __attribute__((target("avx2"), always_inline)) __m128i HorizontalSamples8(const ZelUint8 *x) const
    {
        const __m128i row = _mm_unpacklo_epi64(Load8(x - 2), Load8(x + 3));
        __m128i t = _mm_maddubs_epi16(_mm_shuffle_epi8(row, pairsAx), _mm256_castsi256_si128(tapsA));
        t = _mm_add_epi16(t, _mm_maddubs_epi16(_mm_shuffle_epi8(row, pairsBx), _mm256_castsi256_si128(tapsB)));
        t = _mm_add_epi16(t, _mm_maddubs_epi16(_mm_shuffle_epi8(row, pairsCx), _mm256_castsi256_si128(tapsC)));
        t = _mm_srai_epi16(_mm_add_epi16(t, k16x), 5);
        return _mm_packus_epi16(t, t);
    }
    // The vertical sums (16-bit) of the five rows held and the next, the held rows moved down by
    // one: sixteen columns, and eight.
    __attribute__((target("avx2"), always_inline)) __m256i Vertical16(__m256i &m2, __m256i &m1, __m256i &z0,
                                                                        __m256i &p1, __m256i &p2, __m256i p3) const
    {
        __m256i t = _mm256_add_epi16(m2, p3);
        t = _mm256_sub_epi16(t, _mm256_mullo_epi16(_mm256_add_epi16(m1, p2), k5));
        t = _mm256_add_epi16(t, _mm256_mullo_epi16(_mm256_add_epi16(z0, p1), k20));
        m2 = m1, m1 = z0, z0 = p1, p1 = p2, p2 = p3;
        return t;
    }
    __attribute__((target("avx2"), always_inline)) __m128i Vertical8(__m128i &m2, __m128i &m1, __m128i &z0,
                                                                       __m128i &p1, __m128i &p2, __m128i p3) const
    {
        __m128i t = _mm_add_epi16(m2, p3);
        t = _mm_sub_epi16(t, _mm_mullo_epi16(_mm_add_epi16(m1, p2), k5x));
        t = _mm_add_epi16(t, _mm_mullo_epi16(_mm_add_epi16(z0, p1), k20x));
        m2 = m1, m1 = z0, z0 = p1, p1 = p2, p2 = p3;
        return t;
    }
};

// Sixteen centre half samples from the vertical sums v[-2..18], as 16-bit lanes in column
// order (not yet clipped below 0 or above 255): CentreSamples8's sums in 256-bit registers. The
// unpacks and packs work within each 128-bit half, so the first half holds columns 0-7 and the
// second 8-15.
__attribute__((target("avx2"))) inline __m256i CentreSumsOf(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e,
                                                             __m256i f)
{
    const __m256i k15 = _mm256_set1_epi32((-5 << 16) | 1);
    const __m256i k20 = _mm256_set1_epi32((20 << 16) | 20);
    const __m256i k51 = _mm256_set1_epi32((1 << 16) | 0xfffb);
    const __m256i round = _mm256_set1_epi32(512);
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k15);
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), k20));
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(e, f), k51));
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k15);
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), k20));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(e, f), k51));
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 10);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 10);
    return _mm256_packs_epi32(lo, hi);
}
__attribute__((target("avx2"))) inline __m256i CentreSums16(const ZelInt16 *v)
{
    return CentreSumsOf(LoadSums(v - 2), LoadSums(v - 1), LoadSums(v), LoadSums(v + 1), LoadSums(v + 2),
                        LoadSums(v + 3));
}
// Two runs of eight at once: the first half from the sums at first, the second from those at
// second (each run reads what CentreSamples8 reads).
__attribute__((target("avx2"))) inline __m256i CentreSums8x2(const ZelInt16 *first, const ZelInt16 *second)
{
    const auto load = [first, second](int k) __attribute__((target("avx2"), always_inline)) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(second + k),
                                   reinterpret_cast<const __m128i *>(first + k));
    };
    return CentreSumsOf(load(-2), load(-1), load(0), load(1), load(2), load(3));
}

// The sixteen samples clipped to 0..255 as bytes in column order.
__attribute__((target("avx2"))) inline __m128i CentreSamples16(const ZelInt16 *v)
{
    const __m256i w = CentreSums16(v);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0xd8));
}

// The plain forms: the whole planes by the planes kernel, the SADs by the plain kernels, the
// whole samples read in the reference.
void NeighboursByPlanes(ZelH264HalfPelPlanesFn planes, const ZelUint8 *refWindow, ZelInt32 refStride,
                        ZelUint8 *planeB, ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride, ZelInt32 rows,
                        const ZelUint8 *src, ZelInt32 srcStride, ZelUint32 sads[8])
{
    planes(refWindow, refStride, planeB, planeH, planeV, planeStride, 22, rows);
    const ZelUint8 *b0 = planeB + planeStride + 3, *h0 = planeH + planeStride + 3;
    const ZelUint8 *const around[4] = {b0 - 1, b0, h0 - planeStride, h0};
    ZelH264MeSad4_C_(src, srcStride, around, planeStride, 16, rows - 2, sads);
    const ZelUint8 *whole = refWindow + refStride + 3;
    const ZelUint8 *const wholes[4] = {whole, whole, whole, whole};
    const ZelInt32 wholeStrides[4] = {refStride, refStride, refStride, refStride};
    const ZelInt32 strides[4] = {planeStride, planeStride, planeStride, planeStride};
    ZelH264MeSadAvgN_C_(src, srcStride, wholes, wholeStrides, around, strides, 4, 16, rows - 2, sads + 4);
}


} // namespace

extern "C" {

// Eight columns at a time, down the rows: the six rows of the vertical filter stay in registers
// and move up by one row per step, so a step loads one new row for it besides the horizontal
// filter's row.
void ZelH264InterpolateHalfPelPlanes_Sse_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                          ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride,
                                          ZelInt32 columns, ZelInt32 rows)
{
    const ZelInt32 w8 = (columns + 7) & ~7;
    const __m128i zero = _mm_setzero_si128();
    const __m128i k20 = _mm_set1_epi16(20);
    const __m128i k5 = _mm_set1_epi16(5);
    const __m128i k16 = _mm_set1_epi16(16);
    const std::ptrdiff_t rs = refStride;
    const auto load8 = [&](const ZelUint8 *x) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(x)), zero);
    };
    for (ZelInt32 c = 0; c < w8; c += 8) {
        const ZelUint8 *q = refWindow + c;
        // Rows r - 2 .. r + 2 of the strip.
        __m128i vm2 = load8(q - 2 * rs), vm1 = load8(q - rs), v0 = load8(q), v1 = load8(q + rs), v2 = load8(q + 2 * rs);
        ZelUint8 *b = planeB + c, *h = planeH + c;
        ZelInt16 *v = planeV + c;
        for (ZelInt32 r = 0; r < rows; ++r) {
            const __m128i v3 = load8(q + 3 * rs);
            // Horizontal half samples between q[i] and q[i + 1].
            const __m128i hm2 = load8(q - 2), hm1 = load8(q - 1), h1 = load8(q + 1), h2 = load8(q + 2),
                          h3 = load8(q + 3);
            __m128i s = _mm_add_epi16(hm2, h3);
            s = _mm_sub_epi16(s, _mm_mullo_epi16(_mm_add_epi16(hm1, h2), k5));
            s = _mm_add_epi16(s, _mm_mullo_epi16(_mm_add_epi16(v0, h1), k20));
            s = _mm_srai_epi16(_mm_add_epi16(s, k16), 5);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(b), _mm_packus_epi16(s, s));
            // Vertical sums between rows r and r + 1.
            __m128i t = _mm_add_epi16(vm2, v3);
            t = _mm_sub_epi16(t, _mm_mullo_epi16(_mm_add_epi16(vm1, v2), k5));
            t = _mm_add_epi16(t, _mm_mullo_epi16(_mm_add_epi16(v0, v1), k20));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(v), t);
            const __m128i hv = _mm_srai_epi16(_mm_add_epi16(t, k16), 5);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(h), _mm_packus_epi16(hv, hv));
            vm2 = vm1;
            vm1 = v0;
            v0 = v1;
            v1 = v2;
            v2 = v3;
            q += rs;
            b += planeStride;
            h += planeStride;
            v += planeStride;
        }
    }
}

// The same with the horizontal filter as three byte-pair multiply-adds: (q[i-2], q[i-1]) by
// (1, -5), (q[i], q[i+1]) by (20, 20) and (q[i+2], q[i+3]) by (-5, 1), from one register holding
// q[-2..5] and q[3..10] (exactly the samples the eight outputs need). No pair sum saturates
// (they lie in -1275..10200), so the sums are the plain filter's.
__attribute__((target("ssse3"))) void ZelH264InterpolateHalfPelPlanes_Ssse3_(
    const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB, ZelUint8 *planeH, ZelInt16 *planeV,
    ZelInt32 planeStride, ZelInt32 columns, ZelInt32 rows)
{
    const ZelInt32 w8 = (columns + 7) & ~7;
    const __m128i zero = _mm_setzero_si128();
    const __m128i k20 = _mm_set1_epi16(20);
    const __m128i k5 = _mm_set1_epi16(5);
    const __m128i k16 = _mm_set1_epi16(16);
    // Byte j of the register is q[j - 2] for j < 8 and q[j - 5] for j >= 8.
    const __m128i pairsA = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11);
    const __m128i pairsB = _mm_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13);
    const __m128i pairsC = _mm_setr_epi8(4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 13, 14, 14, 15);
    const __m128i tapsA = _mm_set1_epi16(ZelInt16(ZelUint16(0xfb01))); // 1, -5
    const __m128i tapsB = _mm_set1_epi16(ZelInt16(0x1414));            // 20, 20
    const __m128i tapsC = _mm_set1_epi16(ZelInt16(0x01fb));            // -5, 1
    const std::ptrdiff_t rs = refStride;
    const auto load8 = [&](const ZelUint8 *x) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(x)), zero);
    };
    for (ZelInt32 c = 0; c < w8; c += 8) {
        const ZelUint8 *q = refWindow + c;
        __m128i vm2 = load8(q - 2 * rs), vm1 = load8(q - rs), v0 = load8(q), v1 = load8(q + rs), v2 = load8(q + 2 * rs);
        ZelUint8 *b = planeB + c, *h = planeH + c;
        ZelInt16 *v = planeV + c;
        for (ZelInt32 r = 0; r < rows; ++r) {
            const __m128i v3 = load8(q + 3 * rs);
            const __m128i row = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q - 2)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + 3)));
            __m128i s = _mm_maddubs_epi16(_mm_shuffle_epi8(row, pairsA), tapsA);
            s = _mm_add_epi16(s, _mm_maddubs_epi16(_mm_shuffle_epi8(row, pairsB), tapsB));
            s = _mm_add_epi16(s, _mm_maddubs_epi16(_mm_shuffle_epi8(row, pairsC), tapsC));
            s = _mm_srai_epi16(_mm_add_epi16(s, k16), 5);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(b), _mm_packus_epi16(s, s));
            __m128i t = _mm_add_epi16(vm2, v3);
            t = _mm_sub_epi16(t, _mm_mullo_epi16(_mm_add_epi16(vm1, v2), k5));
            t = _mm_add_epi16(t, _mm_mullo_epi16(_mm_add_epi16(v0, v1), k20));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(v), t);
            const __m128i hv = _mm_srai_epi16(_mm_add_epi16(t, k16), 5);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(h), _mm_packus_epi16(hv, hv));
            vm2 = vm1;
            vm1 = v0;
            v0 = v1;
            v1 = v2;
            v2 = v3;
            q += rs;
            b += planeStride;
            h += planeStride;
            v += planeStride;
        }
    }
}

// Sixteen columns at a time in 16-bit lanes of 256-bit registers: the vertical filter on each
// row's samples widened as they are loaded, the horizontal one as the SSSE3 strip's byte-pair
// multiply-adds, columns 0-7 from q[-2..13] in the low half and 8-15 from q[3..18] in the high
// half (the same samples the widened loads read, and the same sums). Twenty-four columns (a
// 16-wide block's) are one strip and an eight-column part beside it on each row. Any other width
// that leaves eight columns over ends with a strip that starts eight columns back: it writes the
// eight columns it shares with the strip before it again, with the same values, and reads only
// columns -2 to w8 + 2, as every strip does. A width of eight is the SSSE3 strip's alone.
__attribute__((target("avx2"))) void ZelH264InterpolateHalfPelPlanes_Avx2_(
    const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB, ZelUint8 *planeH, ZelInt16 *planeV,
    ZelInt32 planeStride, ZelInt32 columns, ZelInt32 rows)
{
    const ZelInt32 w8 = (columns + 7) & ~7;
    if (w8 < 16) {
        ZelH264InterpolateHalfPelPlanes_Ssse3_(refWindow, refStride, planeB, planeH, planeV, planeStride, columns,
                                               rows);
        return;
    }
    const SixTapAvx2 f;
    const std::ptrdiff_t rs = refStride;
    // One row of a 16-column strip: the horizontal half-samples from the row, the vertical ones
    // (and their 16-bit sums, which the centre plane reads) from the five rows held and the next;
    // the held rows move down by one.
    const auto strip16 = [&](const ZelUint8 *q, __m256i &vm2, __m256i &vm1, __m256i &v0, __m256i &v1, __m256i &v2,
                             ZelUint8 *b, ZelUint8 *h, ZelInt16 *v) __attribute__((target("avx2"), always_inline)) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b), Samples16(f.Horizontal16(q)));
        const __m256i t = f.Vertical16(vm2, vm1, v0, v1, v2, Load16(q + 3 * rs));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(v), t);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(h), Samples16(t));
    };
    if (w8 == 24) {
        // A 16-wide block's 24 columns in one pass down the rows: columns 0-15 as below, 16-23
        // as the SSSE3 strip's eight (in the VEX encoding), each row's two parts side by side,
        // so no column is made twice and the rows' loop runs once.
        const __m128i zero = _mm_setzero_si128();
        const auto load8 = [zero](const ZelUint8 *x) { return _mm_unpacklo_epi8(Load8(x), zero); };
        const ZelUint8 *q = refWindow, *e = refWindow + 16;
        __m256i vm2 = Load16(q - 2 * rs), vm1 = Load16(q - rs), v0 = Load16(q), v1 = Load16(q + rs),
                v2 = Load16(q + 2 * rs);
        __m128i xm2 = load8(e - 2 * rs), xm1 = load8(e - rs), x0 = load8(e), x1 = load8(e + rs), x2 = load8(e + 2 * rs);
        ZelUint8 *b = planeB, *h = planeH;
        ZelInt16 *v = planeV;
        for (ZelInt32 r = 0; r < rows; ++r) {
            strip16(q, vm2, vm1, v0, v1, v2, b, h, v);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(b + 16), f.HorizontalSamples8(e));
            const __m128i tx = f.Vertical8(xm2, xm1, x0, x1, x2, load8(e + 3 * rs));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(v + 16), tx);
            const __m128i hx = _mm_srai_epi16(_mm_add_epi16(tx, f.k16x), 5);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(h + 16), _mm_packus_epi16(hx, hx));
            q += rs;
            e += rs;
            b += planeStride;
            h += planeStride;
            v += planeStride;
        }
        return;
    }
    for (ZelInt32 c = 0; c < w8; c += 16) {
        if (c + 16 > w8) c = w8 - 16;
        const ZelUint8 *q = refWindow + c;
        __m256i vm2 = Load16(q - 2 * rs), vm1 = Load16(q - rs), v0 = Load16(q), v1 = Load16(q + rs),
                v2 = Load16(q + 2 * rs);
        ZelUint8 *b = planeB + c, *h = planeH + c;
        ZelInt16 *v = planeV + c;
        for (ZelInt32 r = 0; r < rows; ++r) {
            strip16(q, vm2, vm1, v0, v1, v2, b, h, v);
            q += rs;
            b += planeStride;
            h += planeStride;
            v += planeStride;
        }
    }
}

// Only what the four half-sample neighbours of a 16-wide block and the quarter steps around
// the centre read: B at columns 2-18 of rows 1 to rows - 2, H at columns 3-18 of rows 0 to
// rows - 2, and the SADs of those eight points against the source, taken from the rows as they
// are made. H is one strip's vertical filter on 16 columns (its six rows loaded for each, not
// held, which leaves the registers to the SADs); B one 16-column strip (columns 2-17) and an
// eight-column part (11-18, writing 11-17 again with the same values) made for two rows at once
// from one 16-sample load of each, in the two halves of a 256-bit register. Rows go in pairs
// after the first (H alone), and so do the block's rows in the SADs: each 256-bit SAD takes a row
// of the block in each half. V is not formed: its only readers are the diagonal half-sample
// steps, which follow a neighbour's win.
__attribute__((target("avx2"))) void ZelH264HalfPelNeighbours16_Avx2_(const ZelUint8 *refWindow, ZelInt32 refStride,
                                                                     ZelUint8 *planeB, ZelUint8 *planeH, ZelInt16 *,
                                                                     ZelInt32 planeStride, ZelInt32 rows,
                                                                     const ZelUint8 *src, ZelInt32 srcStride,
                                                                     ZelUint32 sads[8])
{
    const SixTapAvx2 f;
    const __m256i k16 = _mm256_set1_epi16(16);
    // The part's pairs: in each half, byte j is e[j - 2] of that half's row.
    const __m256i partA = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, //
                                           0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
    const __m256i partB = _mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, //
                                           2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10);
    const __m256i partC = _mm256_setr_epi8(4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, //
                                           4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12);
    const std::ptrdiff_t rs = refStride, ps = planeStride, ss = srcStride;
    const auto six = [&](__m256i x, __m256i a, __m256i b, __m256i c) __attribute__((target("avx2"), always_inline)) {
        __m256i t = _mm256_maddubs_epi16(_mm256_shuffle_epi8(x, a), f.tapsA);
        t = _mm256_add_epi16(t, _mm256_maddubs_epi16(_mm256_shuffle_epi8(x, b), f.tapsB));
        return _mm256_add_epi16(t, _mm256_maddubs_epi16(_mm256_shuffle_epi8(x, c), f.tapsC));
    };
    // H's row whose six rows start two above p.
    const auto vertical = [&](const ZelUint8 *p) __attribute__((target("avx2"), always_inline)) {
        __m256i t = _mm256_add_epi16(Load16(p - 2 * rs), Load16(p + 3 * rs));
        t = _mm256_sub_epi16(t, _mm256_mullo_epi16(_mm256_add_epi16(Load16(p - rs), Load16(p + 2 * rs)), f.k5));
        return Samples16(_mm256_add_epi16(t, _mm256_mullo_epi16(_mm256_add_epi16(Load16(p), Load16(p + rs)), f.k20)));
    };
    const auto strip = [&](const ZelUint8 *s) __attribute__((target("avx2"), always_inline)) {
        return Samples16(f.Horizontal16(s));
    };
    const auto pair = [&](__m128i first, __m128i second) __attribute__((target("avx2"), always_inline)) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    };
    const auto rows2 = [&](const ZelUint8 *p, std::ptrdiff_t stride) __attribute__((target("avx2"), always_inline)) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + stride)), 1);
    };
    // Column 3 (x = 0) of row r, for H and the whole samples; B's strip starts a column left of
    // it, its part 8 right.
    const ZelUint8 *q = refWindow + 3;
    ZelUint8 *b = planeB + ps, *h = planeH + 3;
    __m128i above = vertical(q); // H's row above the block's row
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), above);
    q += rs;
    h += ps;
    // The SADs' sums: B half a sample left and right, H half a sample up and down, then the
    // quarter samples between the whole ones and each of those.
    __m256i acc[8];
    for (__m256i &a : acc) a = _mm256_setzero_si256();
    for (ZelInt32 r = 1; r < rows - 1; r += 2) {
        const __m128i h0 = vertical(q), h1 = vertical(q + rs);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(h), h0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(h + ps), h1);
        const __m128i b0 = strip(q - 1), b1 = strip(q - 1 + rs);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + 2), b0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + ps + 2), b1);
        const __m256i t =
            _mm256_srai_epi16(_mm256_add_epi16(six(rows2(q + 6, rs), partA, partB, partC), k16), 5);
        const __m256i part = _mm256_packus_epi16(t, t);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(b + 11), _mm256_castsi256_si128(part));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(b + ps + 11), _mm256_extracti128_si256(part, 1));
        // The block's rows r - 1 and r: B left (columns 2-17) and right (3-18, the part's column
        // 18 shifted in), H up (the row above) and down, the whole samples and the source.
        const __m256i left = pair(b0, b1);
        const __m256i right = _mm256_alignr_epi8(_mm256_srli_si256(part, 7), left, 1);
        const __m256i up = pair(above, h0), down = pair(h0, h1);
        const __m256i whole = rows2(q, rs);
        const __m256i o = rows2(src, ss);
        acc[0] = _mm256_add_epi64(acc[0], _mm256_sad_epu8(o, left));
        acc[1] = _mm256_add_epi64(acc[1], _mm256_sad_epu8(o, right));
        acc[2] = _mm256_add_epi64(acc[2], _mm256_sad_epu8(o, up));
        acc[3] = _mm256_add_epi64(acc[3], _mm256_sad_epu8(o, down));
        acc[4] = _mm256_add_epi64(acc[4], _mm256_sad_epu8(o, _mm256_avg_epu8(whole, left)));
        acc[5] = _mm256_add_epi64(acc[5], _mm256_sad_epu8(o, _mm256_avg_epu8(whole, right)));
        acc[6] = _mm256_add_epi64(acc[6], _mm256_sad_epu8(o, _mm256_avg_epu8(whole, up)));
        acc[7] = _mm256_add_epi64(acc[7], _mm256_sad_epu8(o, _mm256_avg_epu8(whole, down)));
        above = h1;
        q += 2 * rs;
        src += 2 * ss;
        b += 2 * ps;
        h += 2 * ps;
    }
    for (int k = 0; k < 8; ++k) {
        const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1));
        sads[k] = ZelUint32(_mm_cvtsi128_si32(_mm_add_epi64(s2, _mm_unpackhi_epi64(s2, s2))));
    }
}

// What the diagonal half-sample steps and the quarter steps around any winner read besides the
// neighbours' samples, once one of the neighbours has won: V and H at columns 0-23 of rows 0 to
// rows - 2 (H at columns 3-18 again, with the same values), and B at columns 2-18 of rows 0 and
// rows - 1. The vertical filter as the planes kernel's 24-column pass; row rows - 1's V and H,
// which no step reads, are left out.
__attribute__((target("avx2"))) void ZelH264InterpolateHalfPelRest16_Avx2_(
    const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB, ZelUint8 *planeH, ZelInt16 *planeV,
    ZelInt32 planeStride, ZelInt32, ZelInt32 rows)
{
    const SixTapAvx2 f;
    const __m128i zero = _mm_setzero_si128();
    const auto load8 = [zero](const ZelUint8 *x) { return _mm_unpacklo_epi8(Load8(x), zero); };
    const std::ptrdiff_t rs = refStride, ps = planeStride;
    const ZelUint8 *q = refWindow, *e = refWindow + 16;
    __m256i vm2 = Load16(q - 2 * rs), vm1 = Load16(q - rs), v0 = Load16(q), v1 = Load16(q + rs),
            v2 = Load16(q + 2 * rs);
    __m128i xm2 = load8(e - 2 * rs), xm1 = load8(e - rs), x0 = load8(e), x1 = load8(e + rs), x2 = load8(e + 2 * rs);
    ZelUint8 *h = planeH;
    ZelInt16 *v = planeV;
    for (ZelInt32 r = 0; r < rows - 1; ++r) {
        const __m256i t = f.Vertical16(vm2, vm1, v0, v1, v2, Load16(q + 3 * rs));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(v), t);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(h), Samples16(t));
        const __m128i tx = f.Vertical8(xm2, xm1, x0, x1, x2, load8(e + 3 * rs));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + 16), tx);
        const __m128i hx = _mm_srai_epi16(_mm_add_epi16(tx, f.k16x), 5);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(h + 16), _mm_packus_epi16(hx, hx));
        q += rs;
        e += rs;
        h += ps;
        v += ps;
    }
    // B's first and last rows: its strip at column 2 and its part at 11, as the neighbours'.
    for (const ZelInt32 r : {0, rows - 1}) {
        const ZelUint8 *s = refWindow + std::ptrdiff_t(r) * rs + 2;
        ZelUint8 *b = planeB + std::ptrdiff_t(r) * ps;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + 2), Samples16(f.Horizontal16(s)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(b + 11), f.HorizontalSamples8(s + 9));
    }
}

void ZelH264HalfPelNeighbours16_Sse_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB, ZelUint8 *planeH,
                                     ZelInt16 *planeV, ZelInt32 planeStride, ZelInt32 rows, const ZelUint8 *src,
                                     ZelInt32 srcStride, ZelUint32 sads[8])
{
    NeighboursByPlanes(ZelH264InterpolateHalfPelPlanes_Sse_, refWindow, refStride, planeB, planeH, planeV, planeStride,
                       rows, src, srcStride, sads);
}

void ZelH264HalfPelNeighbours16_Ssse3_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                       ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride, ZelInt32 rows,
                                       const ZelUint8 *src, ZelInt32 srcStride, ZelUint32 sads[8])
{
    NeighboursByPlanes(ZelH264InterpolateHalfPelPlanes_Ssse3_, refWindow, refStride, planeB, planeH, planeV,
                       planeStride, rows, src, srcStride, sads);
}

// Nothing: the plain forms of the neighbours' kernel leave the whole planes.
void ZelH264InterpolateHalfPelRestNone_(const ZelUint8 *, ZelInt32, ZelUint8 *, ZelUint8 *, ZelInt16 *, ZelInt32,
                                        ZelInt32, ZelInt32)
{
}

ZelH264HalfPelPlanesFn ZelH264InterpolateHalfPelPlanes = ZelH264InterpolateHalfPelPlanes_Sse_;
ZelH264HalfPelNeighboursFn ZelH264HalfPelNeighbours16 = ZelH264HalfPelNeighbours16_Sse_;
ZelH264HalfPelPlanesFn ZelH264InterpolateHalfPelRest16 = ZelH264InterpolateHalfPelRestNone_;
ZelH264CentrePairFn ZelH264CenterHalfPelSadPairH = ZelH264CenterHalfPelSadPairH_Sse_;
ZelH264CentrePairFn ZelH264CenterHalfPelSadPairV = ZelH264CenterHalfPelSadPairV_Sse_;

void ZelH264MeSelectKernels_(const ZelProcessorInfo *processor)
{
    const bool x86 =
        processor->architecture == ZEL_PROCESSOR_ARCH_X86 || processor->architecture == ZEL_PROCESSOR_ARCH_X86_64;
    ZelH264InterpolateHalfPelPlanes = !x86                 ? ZelH264InterpolateHalfPelPlanes_Sse_
                                      : processor->hasAvx2  ? ZelH264InterpolateHalfPelPlanes_Avx2_
                                      : processor->hasSsse3 ? ZelH264InterpolateHalfPelPlanes_Ssse3_
                                                            : ZelH264InterpolateHalfPelPlanes_Sse_;
    ZelH264HalfPelNeighbours16 = !x86                 ? ZelH264HalfPelNeighbours16_Sse_
                                 : processor->hasAvx2  ? ZelH264HalfPelNeighbours16_Avx2_
                                 : processor->hasSsse3 ? ZelH264HalfPelNeighbours16_Ssse3_
                                                       : ZelH264HalfPelNeighbours16_Sse_;
    ZelH264InterpolateHalfPelRest16 =
        x86 && processor->hasAvx2 ? ZelH264InterpolateHalfPelRest16_Avx2_ : ZelH264InterpolateHalfPelRestNone_;
    const bool avx2 = x86 && processor->hasAvx2;
    ZelH264CenterHalfPelSadPairH = avx2 ? ZelH264CenterHalfPelSadPairH_Avx2_ : ZelH264CenterHalfPelSadPairH_Sse_;
    ZelH264CenterHalfPelSadPairV = avx2 ? ZelH264CenterHalfPelSadPairV_Avx2_ : ZelH264CenterHalfPelSadPairV_Sse_;
    ZelH264MeSelectSearchKernels_(processor);
    ZelH264MeSadSelectKernels_(processor);
}

ZelH264SadPair ZelH264CenterHalfPelSadPairH_C_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                               const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                               ZelInt32 outStride, ZelInt32 width, ZelInt32 height)
{
    ZelUint32 first = 0, second = 0;
    for (ZelInt32 r = 0; r < height; ++r) {
        const ZelInt16 *vr = v + std::ptrdiff_t(r) * vStride;
        ZelUint8 *o = out + std::ptrdiff_t(r) * outStride;
        const ZelUint8 *s = srcBlock + std::ptrdiff_t(r) * srcBlockStride;
        for (ZelInt32 k = 0; k <= width; ++k) o[k] = CentreSample(vr + k);
        for (ZelInt32 k = 0; k < width; ++k) {
            first += ZelUint32(std::abs(ZelInt32(s[k]) - o[k]));
            second += ZelUint32(std::abs(ZelInt32(s[k]) - o[k + 1]));
        }
    }
    return ZelH264SadPair{ZelUint16(first), ZelUint16(second)};
}

ZelH264SadPair ZelH264CenterHalfPelSadPairV_C_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                               const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                               ZelInt32 outStride, ZelInt32 width, ZelInt32 height)
{
    ZelUint32 first = 0, second = 0;
    for (ZelInt32 r = 0; r <= height; ++r) {
        const ZelInt16 *vr = v + std::ptrdiff_t(r) * vStride;
        ZelUint8 *o = out + std::ptrdiff_t(r) * outStride;
        for (ZelInt32 k = 0; k < width; ++k) o[k] = CentreSample(vr + k);
        if (r < height) {
            const ZelUint8 *s = srcBlock + std::ptrdiff_t(r) * srcBlockStride;
            for (ZelInt32 k = 0; k < width; ++k) first += ZelUint32(std::abs(ZelInt32(s[k]) - o[k]));
        }
        if (r > 0) {
            const ZelUint8 *s = srcBlock + std::ptrdiff_t(r - 1) * srcBlockStride;
            for (ZelInt32 k = 0; k < width; ++k) second += ZelUint32(std::abs(ZelInt32(s[k]) - o[k]));
        }
    }
    return ZelH264SadPair{ZelUint16(first), ZelUint16(second)};
}

// The vector paths keep a row's centre samples packed as bytes: the second block of a horizontal
// pair is the first one moved by a sample, so a row of 16 needs three runs of eight samples
// (0-7, 8-15 and 9-16), a row of 8 two (0-7, 1-8) and a row of 4 one; a row's sums of both
// blocks come from one SAD where the block is 8 or 4 wide.
ZelH264SadPair ZelH264CenterHalfPelSadPairH_Sse_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                                 const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                                 ZelInt32 outStride, ZelInt32 width, ZelInt32 height)
{
    if (width != 4 && width != 8 && width != 16)
        return ZelH264CenterHalfPelSadPairH_C_(srcBlock, srcBlockStride, v, vStride, out, outStride, width, height);
    __m128i first = _mm_setzero_si128(), second = first;
    const __m128i low4 = _mm_set_epi32(0, -1, 0, -1);
    for (ZelInt32 r = 0; r < height; ++r) {
        const ZelInt16 *vr = v + std::ptrdiff_t(r) * vStride;
        ZelUint8 *o = out + std::ptrdiff_t(r) * outStride;
        const ZelUint8 *s = srcBlock + std::ptrdiff_t(r) * srcBlockStride;
        if (width == 16) {
            const __m128i j0 = _mm_packus_epi16(CentreSamples8(vr), CentreSamples8(vr + 8)); // 0..15
            const __m128i c = CentreSamples8(vr + 9);                                          // 9..16
            const __m128i j9 = _mm_packus_epi16(c, c);
            // 1..16: bytes 8..14 of both terms are the same samples 9..15, so the OR keeps them.
            const __m128i j1 = _mm_or_si128(_mm_srli_si128(j0, 1), _mm_slli_si128(j9, 8));
            const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            first = _mm_add_epi64(first, _mm_sad_epu8(j0, src));
            second = _mm_add_epi64(second, _mm_sad_epu8(j1, src));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), j0);
            o[16] = ZelUint8(_mm_cvtsi128_si32(_mm_srli_si128(j9, 7)));
        } else if (width == 8) {
            const __m128i j = _mm_packus_epi16(CentreSamples8(vr), CentreSamples8(vr + 1)); // 0..7, 1..8
            const __m128i src = Load8(s);
            first = _mm_add_epi64(first, _mm_sad_epu8(j, _mm_unpacklo_epi64(src, src)));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), j);
            o[8] = ZelUint8(_mm_cvtsi128_si32(_mm_srli_si128(j, 15)));
        } else {
            const __m128i c = CentreSamples8(vr);
            const __m128i j = _mm_packus_epi16(c, c);                                                  // 0..7
            const __m128i both = _mm_and_si128(_mm_unpacklo_epi64(j, _mm_srli_si128(j, 1)), low4); // 0..3, 1..4
            const __m128i src = Load4(s);
            first = _mm_add_epi64(first, _mm_sad_epu8(both, _mm_unpacklo_epi64(src, src)));
            Store4(o, j);
            o[4] = ZelUint8(_mm_cvtsi128_si32(_mm_srli_si128(j, 4)));
        }
    }
    if (width == 16) return Whole(first, second);
    return Halves(first);
}

ZelH264SadPair ZelH264CenterHalfPelSadPairV_Sse_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                                 const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                                 ZelInt32 outStride, ZelInt32 width, ZelInt32 height)
{
    if (width != 4 && width != 8 && width != 16)
        return ZelH264CenterHalfPelSadPairV_C_(srcBlock, srcBlockStride, v, vStride, out, outStride, width, height);
    // Row r of samples is the first block's row r and the second block's row r - 1: it is compared
    // with source rows r and r - 1 where they exist (in one SAD of two halves below 16 wide).
    __m128i first = _mm_setzero_si128(), second = first;
    const __m128i low4 = _mm_set_epi32(0, -1, 0, -1);
    for (ZelInt32 r = 0; r <= height; ++r) {
        const ZelInt16 *vr = v + std::ptrdiff_t(r) * vStride;
        ZelUint8 *o = out + std::ptrdiff_t(r) * outStride;
        const ZelUint8 *below = srcBlock + std::ptrdiff_t(r) * srcBlockStride; // row r
        const ZelUint8 *above = below - srcBlockStride;                        // row r - 1
        if (width == 16) {
            const __m128i j = _mm_packus_epi16(CentreSamples8(vr), CentreSamples8(vr + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), j);
            const auto sad = [&](const ZelUint8 *p) {
                return _mm_sad_epu8(j, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
            };
            if (r < height) first = _mm_add_epi64(first, sad(below));
            if (r > 0) second = _mm_add_epi64(second, sad(above));
        } else {
            const __m128i c = CentreSamples8(vr);
            __m128i j = _mm_packus_epi16(c, c); // 0..7 in both halves
            if (width == 8)
                _mm_storel_epi64(reinterpret_cast<__m128i *>(o), j);
            else
                Store4(o, j);
            if (width == 4) j = _mm_and_si128(j, low4);
            const auto load = [&](const ZelUint8 *p) { return width == 8 ? Load8(p) : Load4(p); };
            // Source row r in the low half, row r - 1 in the high half; an absent row's half is
            // zero and its sum is not kept.
            const __m128i lo = r < height ? load(below) : _mm_setzero_si128();
            const __m128i hi = r > 0 ? load(above) : _mm_setzero_si128();
            const __m128i sums = _mm_sad_epu8(j, _mm_unpacklo_epi64(lo, hi));
            if (r < height) first = _mm_add_epi64(first, sums);
            if (r > 0) second = _mm_add_epi64(second, _mm_srli_si128(sums, 8));
        }
    }
    if (width == 16) return Whole(first, second);
    return Totals(first, second);
}

// A row of 16 in one pass of sixteen centre samples per block: the horizontal pair's second
// block is the run starting one sample right (columns 1-16), the vertical pair's rows are
// shared as in the SSE2 path. A block of 8 takes two runs of eight in one pass: a row's two
// runs (horizontal), or two rows (vertical). Other widths go the SSE2 way.
__attribute__((target("avx2"))) ZelH264SadPair ZelH264CenterHalfPelSadPairH_Avx2_(
    const ZelUint8 *srcBlock, ZelInt32 srcBlockStride, const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
    ZelInt32 outStride, ZelInt32 width, ZelInt32 height)
{
    if (width == 8) {
        // A row's runs 0-7 and 1-8 in the two halves of one pass; the source row in both, so
        // that each half's first 64 bits hold its block's sum.
        __m256i sums = _mm256_setzero_si256();
        for (ZelInt32 r = 0; r < height; ++r) {
            const ZelInt16 *vr = v + std::ptrdiff_t(r) * vStride;
            ZelUint8 *o = out + std::ptrdiff_t(r) * outStride;
            const __m256i w = CentreSums8x2(vr, vr + 1);
            const __m256i j = _mm256_packus_epi16(w, w);
            const __m256i src = _mm256_broadcastq_epi64(Load8(srcBlock + std::ptrdiff_t(r) * srcBlockStride));
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(j, src));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(j));
            o[8] = ZelUint8(_mm_extract_epi8(_mm256_extracti128_si256(j, 1), 7));
        }
        return Totals(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    }
    if (width != 16)
        return ZelH264CenterHalfPelSadPairH_Sse_(srcBlock, srcBlockStride, v, vStride, out, outStride, width, height);
    __m128i first = _mm_setzero_si128(), second = first;
    for (ZelInt32 r = 0; r < height; ++r) {
        const ZelInt16 *vr = v + std::ptrdiff_t(r) * vStride;
        ZelUint8 *o = out + std::ptrdiff_t(r) * outStride;
        const ZelUint8 *s = srcBlock + std::ptrdiff_t(r) * srcBlockStride;
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i j0 = CentreSamples16(vr);     // 0..15
        const __m128i j1 = CentreSamples16(vr + 1); // 1..16
        first = _mm_add_epi64(first, _mm_sad_epu8(j0, src));
        second = _mm_add_epi64(second, _mm_sad_epu8(j1, src));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), j0);
        o[16] = ZelUint8(_mm_extract_epi8(j1, 15));
    }
    return Whole(first, second);
}

__attribute__((target("avx2"))) ZelH264SadPair ZelH264CenterHalfPelSadPairV_Avx2_(
    const ZelUint8 *srcBlock, ZelInt32 srcBlockStride, const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
    ZelInt32 outStride, ZelInt32 width, ZelInt32 height)
{
    if (width == 8) {
        // Rows r and r + 1 in the two halves of one pass. As in the SSE2 path each row's samples
        // meet source rows r and r - 1 in one SAD of two halves: here the first half's row r
        // against source rows r and r - 1, the second's row r + 1 against r + 1 and r. A half
        // whose source row is absent is not read and its sum is left out.
        __m256i first = _mm256_setzero_si256(), second = first;
        const auto row = [srcBlock, srcBlockStride, height](ZelInt32 k) __attribute__((target("avx2"), always_inline)) {
            return k >= 0 && k < height ? Load8(srcBlock + std::ptrdiff_t(k) * srcBlockStride) : _mm_setzero_si128();
        };
        ZelInt32 r = 0;
        for (; r + 1 <= height; r += 2) {
            const ZelInt16 *vr = v + std::ptrdiff_t(r) * vStride;
            const __m256i w = CentreSums8x2(vr, vr + vStride);
            const __m256i j = _mm256_packus_epi16(w, w);
            ZelUint8 *o = out + std::ptrdiff_t(r) * outStride;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(j));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o + outStride), _mm256_extracti128_si256(j, 1));
            const __m128i below = row(r), above = row(r - 1), next = row(r + 1);
            const __m256i src =
                _mm256_set_m128i(_mm_unpacklo_epi64(next, below), _mm_unpacklo_epi64(below, above));
            // Its 64-bit lanes: row r against source r (first) and r - 1 (second), row r + 1
            // against r + 1 (first) and r (second).
            const __m256i kept = _mm256_and_si256(_mm256_sad_epu8(j, src),
                                                  _mm256_set_epi64x(-1, r + 1 < height ? -1 : 0, r > 0 ? -1 : 0, -1));
            first = _mm256_add_epi64(first, _mm256_unpacklo_epi64(kept, _mm256_setzero_si256()));
            second = _mm256_add_epi64(second, _mm256_unpackhi_epi64(kept, _mm256_setzero_si256()));
        }
        __m128i f = _mm_add_epi64(_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1));
        __m128i g = _mm_add_epi64(_mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1));
        if (r == height) {
            // The last row alone (height + 1 rows): the second block's row height - 1.
            const __m128i c = CentreSamples8(v + std::ptrdiff_t(r) * vStride);
            const __m128i j = _mm_packus_epi16(c, c);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + std::ptrdiff_t(r) * outStride), j);
            if (r > 0) g = _mm_add_epi64(g, _mm_sad_epu8(j, row(r - 1)));
        }
        return Totals(f, g);
    }
    if (width != 16)
        return ZelH264CenterHalfPelSadPairV_Sse_(srcBlock, srcBlockStride, v, vStride, out, outStride, width, height);
    __m128i first = _mm_setzero_si128(), second = first;
    for (ZelInt32 r = 0; r <= height; ++r) {
        const __m128i j = CentreSamples16(v + std::ptrdiff_t(r) * vStride);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + std::ptrdiff_t(r) * outStride), j);
        const ZelUint8 *below = srcBlock + std::ptrdiff_t(r) * srcBlockStride; // row r
        const auto sad = [&](const ZelUint8 *p) {
            return _mm_sad_epu8(j, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        };
        if (r < height) first = _mm_add_epi64(first, sad(below));
        if (r > 0) second = _mm_add_epi64(second, sad(below - srcBlockStride));
    }
    return Whole(first, second);
}

} // extern "C"
