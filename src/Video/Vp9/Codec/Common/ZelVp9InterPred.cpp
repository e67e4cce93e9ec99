#include "Video/Vp9/Codec/Common/ZelVp9InterPred.h"

#include "Video/Common/ZelVideoDsp.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

#define ZEL_SSSE3 __attribute__((target("ssse3")))
#define ZEL_AVX2 __attribute__((target("avx2")))

// The taps of positions 1..15 of each kind, once; position 0 is given by each table.
#define ZEL_VP9_SUBPEL_TAPS(Zero)                                                                                  \
    {                                                                                                              \
        {Zero,                       {-3, -1, 32, 64, 38, 1, -3, 0},  {-2, -2, 29, 63, 41, 2, -3, 0},               \
         {-2, -2, 26, 63, 43, 4, -4, 0},   {-2, -3, 24, 62, 46, 5, -4, 0},   {-2, -3, 21, 60, 49, 7, -4, 0},        \
         {-1, -4, 18, 59, 51, 9, -4, 0},   {-1, -4, 16, 57, 53, 12, -4, -1}, {-1, -4, 14, 55, 55, 14, -4, -1},      \
         {-1, -4, 12, 53, 57, 16, -4, -1}, {0, -4, 9, 51, 59, 18, -4, -1},   {0, -4, 7, 49, 60, 21, -3, -2},        \
         {0, -4, 5, 46, 62, 24, -3, -2},   {0, -4, 4, 43, 63, 26, -2, -2},   {0, -3, 2, 41, 63, 29, -2, -2},        \
         {0, -3, 1, 38, 64, 32, -1, -3}},                                                                           \
        {Zero,                            {0, 1, -5, 126, 8, -3, 1, 0},       {-1, 3, -10, 122, 18, -6, 2, 0},      \
         {-1, 4, -13, 118, 27, -9, 3, -1},  {-1, 4, -16, 112, 37, -11, 4, -1},  {-1, 5, -18, 105, 48, -14, 4, -1},  \
         {-1, 5, -19, 97, 58, -16, 5, -1},  {-1, 6, -19, 88, 68, -18, 5, -1},   {-1, 6, -19, 78, 78, -19, 6, -1},   \
         {-1, 5, -18, 68, 88, -19, 6, -1},  {-1, 5, -16, 58, 97, -19, 5, -1},   {-1, 4, -14, 48, 105, -18, 5, -1},  \
         {-1, 4, -11, 37, 112, -16, 4, -1}, {-1, 3, -9, 27, 118, -13, 4, -1},   {0, 2, -6, 18, 122, -10, 3, -1},    \
         {0, 1, -3, 8, 126, -5, 1, 0}},                                                                             \
        {Zero,                              {-1, 3, -7, 127, 8, -3, 1, 0},       {-2, 5, -13, 125, 17, -6, 3, -1},  \
         {-3, 7, -17, 121, 27, -10, 5, -2},  {-4, 9, -20, 115, 37, -13, 6, -2},   {-4, 10, -23, 108, 48, -16, 8, -3}, \
         {-4, 10, -24, 100, 59, -19, 9, -3}, {-4, 11, -24, 90, 70, -21, 10, -4},  {-4, 11, -23, 80, 80, -23, 11, -4}, \
         {-4, 10, -21, 70, 90, -24, 11, -4}, {-3, 9, -19, 59, 100, -24, 10, -4},  {-3, 8, -16, 48, 108, -23, 10, -4}, \
         {-2, 6, -13, 37, 115, -20, 9, -4},  {-2, 5, -10, 27, 121, -17, 7, -3},   {-1, 3, -6, 17, 125, -13, 5, -2},  \
         {0, 1, -3, 8, 127, -7, 3, -1}},                                                                            \
        {Zero,                    {0, 0, 0, 120, 8, 0, 0, 0}, {0, 0, 0, 112, 16, 0, 0, 0}, {0, 0, 0, 104, 24, 0, 0, 0}, \
         {0, 0, 0, 96, 32, 0, 0, 0}, {0, 0, 0, 88, 40, 0, 0, 0},  {0, 0, 0, 80, 48, 0, 0, 0},  {0, 0, 0, 72, 56, 0, 0, 0}, \
         {0, 0, 0, 64, 64, 0, 0, 0}, {0, 0, 0, 56, 72, 0, 0, 0},  {0, 0, 0, 48, 80, 0, 0, 0},  {0, 0, 0, 40, 88, 0, 0, 0}, \
         {0, 0, 0, 32, 96, 0, 0, 0}, {0, 0, 0, 24, 104, 0, 0, 0}, {0, 0, 0, 16, 112, 0, 0, 0}, {0, 0, 0, 8, 120, 0, 0, 0}} \
    }

#define ZEL_VP9_COPY_ROW16 {0, 0, 0, 128, 0, 0, 0, 0}
// A signed byte cannot hold 128; position 0 is a copy and never filters.
#define ZEL_VP9_COPY_ROW8 {0, 0, 0, 1, 0, 0, 0, 0}
const ZelInt16 ZelVp9SubpelFilters16[4][16][8] = ZEL_VP9_SUBPEL_TAPS(ZEL_VP9_COPY_ROW16);
const ZelInt8 ZelVp9SubpelFilters8[4][16][8] = ZEL_VP9_SUBPEL_TAPS(ZEL_VP9_COPY_ROW8);

namespace {

// One pass value at s, the other taps step bytes apart.
int PassC(const ZelUint8 *s, std::ptrdiff_t step, int frac, int kind)
{
    const ZelInt16 *taps = ZelVp9SubpelFilters16[kind & 3][frac];
    int sum = 0;
    // The bilinear kind reads only the sample and its neighbour.
    for (int t = (kind & 3) == 3 ? 3 : 0; t <= ((kind & 3) == 3 ? 4 : 7); ++t) sum += taps[t] * s[(t - 3) * step];
    return std::clamp((sum + 64) >> 7, 0, 255);
}

template <bool Average>
void FilterC(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt frac, ZelInt w, ZelInt h, ZelInt kind,
             std::ptrdiff_t step)
{
    frac &= 15;
    for (ZelInt r = 0; r < h; ++r) {
        for (ZelInt c = 0; c < w; ++c) {
            const ZelUint8 *s = src + r * ss + c;
            const int v = frac == 0 ? *s : PassC(s, step, frac, kind);
            ZelUint8 &d = dst[r * ds + c];
            d = ZelUint8(Average ? (d + v + 1) >> 1 : v);
        }
    }
}

// Vector passes: N outputs (2, 4 or 8) at once in 16-bit lanes. Each pair of taps is one
// multiply-add of interleaved sample bytes by tap bytes; the pair sums are added outer pairs
// first, then the smaller and the larger middle pair, so no saturating addition clips a sum that
// a later term would bring back into range.
struct TapPairs {
    __m128i pair[4];
    bool bilinear;
    ZEL_SSSE3 TapPairs(int frac, int kind)
    {
        const ZelInt8 *t = ZelVp9SubpelFilters8[kind & 3][frac & 15];
        for (int j = 0; j < 4; ++j) {
            pair[j] = _mm_set1_epi16(short(ZelUint8(t[2 * j]) | (ZelUint8(t[2 * j + 1]) << 8)));
        }
        bilinear = (kind & 3) == 3;
    }
};

ZEL_SSSE3 inline __m128i Combine(__m128i p01, __m128i p23, __m128i p45, __m128i p67)
{
    __m128i sum = _mm_adds_epi16(p01, p67);
    sum = _mm_adds_epi16(sum, _mm_min_epi16(p23, p45));
    sum = _mm_adds_epi16(sum, _mm_max_epi16(p23, p45));
    sum = _mm_adds_epi16(sum, _mm_set1_epi16(64));
    return _mm_packus_epi16(_mm_srai_epi16(sum, 7), _mm_setzero_si128());
}

// The bytes s[0 .. Count - 1] into the low lanes, the others 0, reading nothing else. Counts of 5
// to 16 take two loads that overlap, the second shifted up to its place (the bytes both hold are
// the same): gathering them on the stack would make the vector load wait for the small stores
// before it.
ZEL_SSSE3 inline __m128i Load4Bytes(const ZelUint8 *s)
{
    ZelInt32 v;
    std::memcpy(&v, s, 4);
    return _mm_cvtsi32_si128(v);
}

template <int Count>
ZEL_SSSE3 inline __m128i LoadBytes(const ZelUint8 *s)
{
    if constexpr (Count == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s));
    if constexpr (Count == 4) return Load4Bytes(s);
    if constexpr (Count > 8 && Count <= 16) {
        return _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s)),
                            _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + Count - 8)), Count - 8));
    }
    if constexpr (Count > 4 && Count < 8) return _mm_or_si128(Load4Bytes(s), _mm_slli_si128(Load4Bytes(s + Count - 4), Count - 4));
    alignas(16) ZelUint8 b[16] = {};
    std::memcpy(b, s, Count);
    return _mm_load_si128(reinterpret_cast<const __m128i *>(b));
}

template <int N>
ZEL_SSSE3 inline void StoreBytes(ZelUint8 *d, __m128i v)
{
    if (N == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d), v);
    } else if (N == 4) {
        const ZelInt32 word = _mm_cvtsi128_si32(v);
        std::memcpy(d, &word, 4);
    } else {
        alignas(16) ZelUint8 b[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(b), v);
        std::memcpy(d, b, N);
    }
}

ZEL_SSSE3 inline __m128i TapPair(__m128i shifted, __m128i taps)
{
    return _mm_maddubs_epi16(_mm_unpacklo_epi8(shifted, _mm_srli_si128(shifted, 1)), taps);
}

// The bilinear kind: one multiply-add of each sample and its neighbour by taps 3 and 4 (the
// high byte of pair 1 and the low byte of pair 2).
ZEL_SSSE3 inline __m128i BilinearPass(__m128i pairs, const TapPairs &k)
{
    const __m128i t34 = _mm_or_si128(_mm_srli_epi16(k.pair[1], 8), _mm_slli_epi16(k.pair[2], 8));
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(pairs, t34), _mm_set1_epi16(64));
    return _mm_packus_epi16(_mm_srai_epi16(sum, 7), _mm_setzero_si128());
}

// The byte order that puts, for outputs 0..7, the samples under taps 2j and 2j + 1 side by side,
// from the 16 bytes of two 8-byte loads at s - 3 and s + 4 (sample m of the window at byte m up to
// 7, at byte m + 1 from 8 on).
ZEL_SSSE3 inline __m128i PairShuffle8(int j)
{
    alignas(16) ZelInt8 b[16];
    for (int k = 0; k < 8; ++k) {
        const int m = k + 2 * j;
        b[2 * k] = ZelInt8(m <= 7 ? m : m + 1);
        b[2 * k + 1] = ZelInt8(m + 1 <= 7 ? m + 1 : m + 2);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i *>(b));
}

// N horizontal pass values from s on, as bytes in the low lanes.
template <int N>
ZEL_SSSE3 __m128i PassH(const ZelUint8 *s, const TapPairs &k)
{
    if (k.bilinear) {
        const __m128i v = LoadBytes<N + 1>(s);
        return BilinearPass(_mm_unpacklo_epi8(v, _mm_srli_si128(v, 1)), k);
    }
    if (N == 8) {
        // The 15 samples from s - 3 as two overlapping 8-byte loads (bytes 7 and 8 hold the same
        // sample): no read past the taps' reach and no store to the stack to gather them.
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s - 3)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + 4)));
        __m128i p[4];
        for (int j = 0; j < 4; ++j) p[j] = _mm_maddubs_epi16(_mm_shuffle_epi8(v, PairShuffle8(j)), k.pair[j]);
        return Combine(p[0], p[1], p[2], p[3]);
    }
    const __m128i v = LoadBytes<N + 7>(s - 3);
    // Pair j of output k is the samples 2j and 2j + 1 of its window: v from byte 2j on.
    __m128i p[4];
    p[0] = TapPair(v, k.pair[0]);
    p[1] = TapPair(_mm_srli_si128(v, 2), k.pair[1]);
    p[2] = TapPair(_mm_srli_si128(v, 4), k.pair[2]);
    p[3] = TapPair(_mm_srli_si128(v, 6), k.pair[3]);
    return Combine(p[0], p[1], p[2], p[3]);
}

// N vertical pass values from s on (rows step bytes apart).
template <int N>
ZEL_SSSE3 __m128i PassV(const ZelUint8 *s, std::ptrdiff_t step, const TapPairs &k)
{
    if (k.bilinear) {
        return BilinearPass(_mm_unpacklo_epi8(LoadBytes<N>(s), LoadBytes<N>(s + step)), k);
    }
    __m128i p[4];
    for (int j = 0; j < 4; ++j) {
        const ZelUint8 *row = s + (2 * j - 3) * step;
        p[j] = _mm_maddubs_epi16(_mm_unpacklo_epi8(LoadBytes<N>(row), LoadBytes<N>(row + step)), k.pair[j]);
    }
    return Combine(p[0], p[1], p[2], p[3]);
}

template <bool Vertical, int N>
ZEL_SSSE3 __m128i Pass(const ZelUint8 *s, std::ptrdiff_t step, const TapPairs &k)
{
    return Vertical ? PassV<N>(s, step, k) : PassH<N>(s, k);
}

// The vertical 8-tap strip of N columns keeps its source rows: pairs[i] interleaves rows i and
// i + 1 (from 3 above the first output row), and each output row loads one new row.
template <bool Average, int N>
ZEL_SSSE3 void StripV8Tap(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt h, const TapPairs &k)
{
    const ZelUint8 *s = src - 3 * std::ptrdiff_t(ss);
    __m128i rows[7], pairs[7];
    for (int i = 0; i < 7; ++i) rows[i] = LoadBytes<N>(s + i * std::ptrdiff_t(ss));
    for (int i = 0; i < 6; ++i) pairs[i] = _mm_unpacklo_epi8(rows[i], rows[i + 1]);
    __m128i last = rows[6];
    for (ZelInt r = 0; r < h; ++r) {
        const __m128i next = LoadBytes<N>(s + (r + 7) * std::ptrdiff_t(ss));
        pairs[6] = _mm_unpacklo_epi8(last, next);
        last = next;
        __m128i v = Combine(_mm_maddubs_epi16(pairs[0], k.pair[0]), _mm_maddubs_epi16(pairs[2], k.pair[1]),
                            _mm_maddubs_epi16(pairs[4], k.pair[2]), _mm_maddubs_epi16(pairs[6], k.pair[3]));
        ZelUint8 *d = dst + r * ds;
        if (Average) v = _mm_avg_epu8(v, LoadBytes<N>(d));
        StoreBytes<N>(d, v);
        for (int i = 0; i < 6; ++i) pairs[i] = pairs[i + 1];
    }
}

template <bool Vertical, bool Average, int N>
ZEL_SSSE3 void Strip(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt h, const TapPairs &k)
{
    if (Vertical && !k.bilinear) {
        StripV8Tap<Average, N>(src, ss, dst, ds, h, k);
        return;
    }
    for (ZelInt r = 0; r < h; ++r) {
        __m128i v = Pass<Vertical, N>(src + r * ss, ss, k);
        ZelUint8 *d = dst + r * ds;
        if (Average) v = _mm_avg_epu8(v, LoadBytes<N>(d));
        StoreBytes<N>(d, v);
    }
}

// A whole-sample block (position 0): copied, or averaged into dst ((a + b + 1) >> 1, the compound
// rounding), one fixed-size load and store per row piece at widths 4, 8 and multiples of 16.
template <bool Average, int W>
ZEL_SSSE3 inline void WholeRows(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt w, ZelInt h)
{
    for (ZelInt r = 0; r < h; ++r, src += ss, dst += ds) {
        if (W == 4) {
            __m128i v = LoadBytes<4>(src);
            if (Average) v = _mm_avg_epu8(v, LoadBytes<4>(dst));
            StoreBytes<4>(dst, v);
        } else if (W == 8) {
            __m128i v = LoadBytes<8>(src);
            if (Average) v = _mm_avg_epu8(v, LoadBytes<8>(dst));
            StoreBytes<8>(dst, v);
        } else {
            for (ZelInt c = 0; c < w; c += 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + c));
                if (Average) v = _mm_avg_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + c)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + c), v);
            }
        }
    }
}

template <bool Average>
ZEL_SSSE3 void WholeSamples(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt w, ZelInt h)
{
    if (w == 4) {
        WholeRows<Average, 4>(src, ss, dst, ds, w, h);
    } else if (w == 8) {
        WholeRows<Average, 8>(src, ss, dst, ds, w, h);
    } else if (w > 0 && w % 16 == 0) {
        WholeRows<Average, 16>(src, ss, dst, ds, w, h);
    } else if (Average) {
        ZelAverageBlock(dst, ds, src, ss, dst, ds, ZelUint32(w), ZelUint32(h));
    } else {
        ZelCopyBlock(src, ss, dst, ds, ZelUint32(w), ZelUint32(h));
    }
}

template <bool Vertical, bool Average>
ZEL_SSSE3 void FilterVec(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt frac, ZelInt w, ZelInt h,
                         ZelInt kind)
{
    frac &= 15;
    if (frac == 0) {
        WholeSamples<Average>(src, ss, dst, ds, w, h);
        return;
    }
    const TapPairs k(frac, kind);
    ZelInt c = 0;
    for (; w - c >= 8; c += 8) Strip<Vertical, Average, 8>(src + c, ss, dst + c, ds, h, k);
    if (w - c >= 4) {
        Strip<Vertical, Average, 4>(src + c, ss, dst + c, ds, h, k);
        c += 4;
    }
    if (!Average && c < w) {
        FilterC<false>(src + c, ss, dst + c, ds, frac, w - c, h, kind, Vertical ? ss : 1);
    }
}

// AVX2 passes: 16 outputs at once, columns 0-7 in the low 128-bit lane and 8-15 in the high one,
// with the same multiply-adds and the same order of saturating additions as the SSSE3 passes.
struct TapPairs256 {
    __m256i pair[4];
    __m256i taps34; // the bilinear kind's taps 3 and 4
    bool bilinear;
    ZEL_AVX2 TapPairs256(int frac, int kind)
    {
        const ZelInt8 *t = ZelVp9SubpelFilters8[kind & 3][frac & 15];
        for (int j = 0; j < 4; ++j) {
            pair[j] = _mm256_set1_epi16(short(ZelUint8(t[2 * j]) | (ZelUint8(t[2 * j + 1]) << 8)));
        }
        taps34 = _mm256_set1_epi16(short(ZelUint8(t[3]) | (ZelUint8(t[4]) << 8)));
        bilinear = (kind & 3) == 3;
    }
};

ZEL_AVX2 inline __m256i Combine256(__m256i p01, __m256i p23, __m256i p45, __m256i p67)
{
    __m256i sum = _mm256_adds_epi16(p01, p67);
    sum = _mm256_adds_epi16(sum, _mm256_min_epi16(p23, p45));
    sum = _mm256_adds_epi16(sum, _mm256_max_epi16(p23, p45));
    sum = _mm256_adds_epi16(sum, _mm256_set1_epi16(64));
    return _mm256_srai_epi16(sum, 7);
}

ZEL_AVX2 inline __m256i Bilinear256(__m256i pairs, const TapPairs256 &k)
{
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(pairs, k.taps34), _mm256_set1_epi16(64)), 7);
}

// 16 sums (16-bit, lanes as above) to 16 bytes in order.
ZEL_AVX2 inline __m128i Pack16(__m256i v)
{
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}

// 32 sums of two 16-column halves to 32 bytes in order.
ZEL_AVX2 inline __m256i Pack32(__m256i a, __m256i b)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8);
}

// The byte order for tap pair j (or, with j = -1, the bilinear taps 3 and 4): the window loaded as
// 16 bytes from s - 3 into the low lane and from s + 4 into the high one, so that output k of the
// high lane (column 8 + k) finds sample m of its window at byte m + 1.
ZEL_AVX2 inline __m256i PairShuffle16(int j)
{
    alignas(32) ZelInt8 b[32];
    const int first = j < 0 ? 3 : 2 * j;
    for (int k = 0; k < 8; ++k) {
        b[2 * k] = ZelInt8(k + first);
        b[2 * k + 1] = ZelInt8(k + first + 1);
        b[16 + 2 * k] = ZelInt8(k + first + 1);
        b[16 + 2 * k + 1] = ZelInt8(k + first + 2);
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(b));
}

struct Shuffles256 {
    __m256i pair[4], bilinear;
    ZEL_AVX2 Shuffles256()
    {
        for (int j = 0; j < 4; ++j) pair[j] = PairShuffle16(j);
        bilinear = PairShuffle16(-1);
    }
};

// 16 horizontal sums from s on (reads s - 3 .. s + 19).
ZEL_AVX2 inline __m256i PassH16(const ZelUint8 *s, const TapPairs256 &k, const Shuffles256 &sh)
{
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s - 3))),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4)), 1);
    if (k.bilinear) return Bilinear256(_mm256_shuffle_epi8(v, sh.bilinear), k);
    return Combine256(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh.pair[0]), k.pair[0]),
                      _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh.pair[1]), k.pair[1]),
                      _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh.pair[2]), k.pair[2]),
                      _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh.pair[3]), k.pair[3]));
}

template <bool Average>
ZEL_AVX2 inline void Store16(ZelUint8 *d, __m128i v)
{
    if (Average) v = _mm_avg_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(d)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
}

template <bool Average>
ZEL_AVX2 inline void Store32(ZelUint8 *d, __m256i v)
{
    if (Average) v = _mm256_avg_epu8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), v);
}

template <bool Average>
ZEL_AVX2 void StripH16(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt w, ZelInt h, const TapPairs256 &k)
{
    const Shuffles256 sh;
    for (ZelInt r = 0; r < h; ++r) {
        const ZelUint8 *s = src + r * std::ptrdiff_t(ss);
        ZelUint8 *d = dst + r * std::ptrdiff_t(ds);
        ZelInt c = 0;
        for (; w - c >= 32; c += 32) Store32<Average>(d + c, Pack32(PassH16(s + c, k, sh), PassH16(s + c + 16, k, sh)));
        if (w - c >= 16) Store16<Average>(d + c, Pack16(PassH16(s + c, k, sh)));
    }
}

// A horizontal strip of 8 columns two rows a step: row r in the low lane and r + 1 in the high
// one, each with the 8-column SSSE3 pass's loads, byte order and sums. An odd last row takes both
// lanes and stores the low one.
template <bool Average>
ZEL_AVX2 void StripH8x2(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt frac, ZelInt h, ZelInt kind)
{
    const TapPairs256 k(frac, kind);
    __m256i order[4];
    for (int j = 0; j < 4; ++j) order[j] = _mm256_broadcastsi128_si256(PairShuffle8(j));
    const auto window = [](const ZelUint8 *s) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s - 3)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + 4)));
    };
    for (ZelInt r = 0; r < h; r += 2) {
        const bool pair = r + 1 < h;
        const ZelUint8 *s = src + r * std::ptrdiff_t(ss);
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(window(s)), window(pair ? s + ss : s), 1);
        const __m256i sums = Combine256(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[0]), k.pair[0]),
                                        _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[1]), k.pair[1]),
                                        _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[2]), k.pair[2]),
                                        _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[3]), k.pair[3]));
        const __m256i bytes = _mm256_packus_epi16(sums, sums);
        __m128i first = _mm256_castsi256_si128(bytes);
        ZelUint8 *d = dst + r * std::ptrdiff_t(ds);
        if (Average) first = _mm_avg_epu8(first, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d), first);
        if (pair) {
            __m128i second = _mm256_extracti128_si256(bytes, 1);
            if (Average) second = _mm_avg_epu8(second, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d + ds)));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d + ds), second);
        }
    }
}

ZEL_AVX2 inline __m256i BothLanes(__m128i lo, __m128i hi)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// A vertical strip of 8 columns and 8 taps two rows a step: output row r in the low lane and r + 1
// in the high one, each with the SSSE3 strip's interleaved row pairs, multiply-adds and sums. The
// pairs slide two rows a step, so each step loads two rows. An odd last row takes the SSSE3 sums
// of the low lane alone (the high lane's row below would read past the taps' reach).
template <bool Average>
ZEL_AVX2 void StripV8x2(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt h, ZelInt frac, ZelInt kind)
{
    const TapPairs256 k(frac, kind);
    const std::ptrdiff_t st = ss;
    const ZelUint8 *s = src - 3 * st;
    const auto row = [&](ZelInt i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + i * st)); };
    // pairs[i] interleaves rows r + i and r + i + 1 of the window (from 3 above output row r).
    __m128i pairs[8], below = row(0);
    for (int i = 0; i < 6; ++i) {
        const __m128i next = row(i + 1);
        pairs[i] = _mm_unpacklo_epi8(below, next);
        below = next;
    }
    ZelInt r = 0;
    for (; r + 1 < h; r += 2) {
        const __m128i r7 = row(r + 7), r8 = row(r + 8);
        pairs[6] = _mm_unpacklo_epi8(below, r7);
        pairs[7] = _mm_unpacklo_epi8(r7, r8);
        below = r8;
        const __m256i sums = Combine256(_mm256_maddubs_epi16(BothLanes(pairs[0], pairs[1]), k.pair[0]),
                                        _mm256_maddubs_epi16(BothLanes(pairs[2], pairs[3]), k.pair[1]),
                                        _mm256_maddubs_epi16(BothLanes(pairs[4], pairs[5]), k.pair[2]),
                                        _mm256_maddubs_epi16(BothLanes(pairs[6], pairs[7]), k.pair[3]));
        const __m256i bytes = _mm256_packus_epi16(sums, sums);
        __m128i first = _mm256_castsi256_si128(bytes), second = _mm256_extracti128_si256(bytes, 1);
        ZelUint8 *d = dst + r * std::ptrdiff_t(ds);
        if (Average) {
            first = _mm_avg_epu8(first, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d)));
            second = _mm_avg_epu8(second, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d + ds)));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d), first);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + ds), second);
        for (int i = 0; i < 6; ++i) pairs[i] = pairs[i + 2];
    }
    if (r < h) {
        pairs[6] = _mm_unpacklo_epi8(below, row(r + 7));
        __m128i v = Combine(_mm_maddubs_epi16(pairs[0], _mm256_castsi256_si128(k.pair[0])),
                            _mm_maddubs_epi16(pairs[2], _mm256_castsi256_si128(k.pair[1])),
                            _mm_maddubs_epi16(pairs[4], _mm256_castsi256_si128(k.pair[2])),
                            _mm_maddubs_epi16(pairs[6], _mm256_castsi256_si128(k.pair[3])));
        ZelUint8 *d = dst + r * std::ptrdiff_t(ds);
        if (Average) v = _mm_avg_epu8(v, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d), v);
    }
}

// One source row of 16 columns with its qwords spread so that a per-lane unpack of two rows
// interleaves columns 0-7 in the low lane and 8-15 in the high one.
ZEL_AVX2 inline __m256i SpreadRow(const ZelUint8 *s)
{
    return _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))), 0x50);
}

// The vertical strip of 16 columns keeps its rows as in the SSSE3 strip: pairs[i] interleaves
// rows i and i + 1 from 3 above the first output row; each output row loads one new row.
template <bool Average>
ZEL_AVX2 void StripV16(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt h, const TapPairs256 &k)
{
    const std::ptrdiff_t st = ss;
    if (k.bilinear) {
        __m256i last = SpreadRow(src);
        for (ZelInt r = 0; r < h; ++r) {
            const __m256i next = SpreadRow(src + (r + 1) * st);
            Store16<Average>(dst + r * std::ptrdiff_t(ds), Pack16(Bilinear256(_mm256_unpacklo_epi8(last, next), k)));
            last = next;
        }
        return;
    }
    const ZelUint8 *s = src - 3 * st;
    __m256i rows[7], pairs[7];
    for (int i = 0; i < 7; ++i) rows[i] = SpreadRow(s + i * st);
    for (int i = 0; i < 6; ++i) pairs[i] = _mm256_unpacklo_epi8(rows[i], rows[i + 1]);
    __m256i last = rows[6];
    for (ZelInt r = 0; r < h; ++r) {
        const __m256i next = SpreadRow(s + (r + 7) * st);
        pairs[6] = _mm256_unpacklo_epi8(last, next);
        last = next;
        const __m256i v = Combine256(_mm256_maddubs_epi16(pairs[0], k.pair[0]), _mm256_maddubs_epi16(pairs[2], k.pair[1]),
                                     _mm256_maddubs_epi16(pairs[4], k.pair[2]), _mm256_maddubs_epi16(pairs[6], k.pair[3]));
        Store16<Average>(dst + r * std::ptrdiff_t(ds), Pack16(v));
        for (int i = 0; i < 6; ++i) pairs[i] = pairs[i + 1];
    }
}

// A whole-sample block of a width that is a multiple of 32: copied or averaged 32 samples a step.
template <bool Average>
ZEL_AVX2 void WholeRows32(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt w, ZelInt h)
{
    for (ZelInt r = 0; r < h; ++r, src += ss, dst += ds) {
        for (ZelInt c = 0; c < w; c += 32) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + c));
            if (Average) v = _mm256_avg_epu8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dst + c)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + c), v);
        }
    }
}

// The AVX2 forms: 16-column strips, then what is left to the SSSE3 form (which takes the 8- and
// 4-column strips and the portable tail); an 8-column block of 8 taps two rows a step;
// whole-sample blocks of 32 columns or more 32 a step.
template <bool Vertical, bool Average>
ZEL_AVX2 void FilterAvx2(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt frac, ZelInt w, ZelInt h, ZelInt kind)
{
    frac &= 15;
    if (frac == 0 && w > 0 && w % 32 == 0) {
        WholeRows32<Average>(src, ss, dst, ds, w, h);
        return;
    }
    if (frac != 0 && w == 8 && (kind & 3) != 3) {
        if (Vertical) StripV8x2<Average>(src, ss, dst, ds, h, frac, kind);
        else StripH8x2<Average>(src, ss, dst, ds, frac, h, kind);
        return;
    }
    if (frac == 0 || w < 16) {
        FilterVec<Vertical, Average>(src, ss, dst, ds, frac, w, h, kind);
        return;
    }
    const TapPairs256 k(frac, kind);
    const ZelInt wide = w & ~15;
    if (Vertical) {
        for (ZelInt c = 0; c < wide; c += 16) StripV16<Average>(src + c, ss, dst + c, ds, h, k);
    } else {
        StripH16<Average>(src, ss, dst, ds, wide, h, k);
    }
    if (wide < w) FilterVec<Vertical, Average>(src + wide, ss, dst + wide, ds, frac, w - wide, h, kind);
}

// A whole block by pass kernels in the order the driver used to call them: hOut gives a block
// that filters horizontally or not at all, vPass one that filters vertically only and the
// vertical pass of one filtered both ways, whose horizontal rows hPass writes into a scratch.
// For the portable and SSSE3 forms, and the AVX2 form's cases without a kernel of their own.
using PassFn = void (*)(const ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt, ZelInt, ZelInt, ZelInt);

__attribute__((noinline)) void BlockByPasses(const ZelUint8 *srcA, const ZelUint8 *srcB, ZelInt32 ss, ZelUint8 *dstA,
                                             ZelUint8 *dstB, ZelInt32 ds, ZelInt fx, ZelInt fy, ZelInt w, ZelInt h, ZelInt kind,
                                             PassFn hPass, PassFn vPass, PassFn hOut)
{
    fx &= 15;
    fy &= 15;
    constexpr ZelInt32 kScratchStride = 64;
    alignas(32) ZelUint8 scratch[kScratchStride * (64 + 7)];
    const ZelUint8 *src[2] = {srcA, srcB};
    ZelUint8 *dst[2] = {dstA, dstB};
    for (int i = 0; i < (srcB != nullptr ? 2 : 1); ++i) {
        if (fy == 0) {
            hOut(src[i], ss, dst[i], ds, fx, w, h, kind);
        } else if (fx == 0) {
            vPass(src[i], ss, dst[i], ds, fy, w, h, kind);
        } else {
            // The bilinear kind's vertical pass reads each output row and the one below it only.
            if ((kind & 3) == 3) hPass(src[i], ss, scratch + 3 * kScratchStride, kScratchStride, fx, w, h + 1, kind);
            else hPass(src[i] - 3 * std::ptrdiff_t(ss), ss, scratch, kScratchStride, fx, w, h + 7, kind);
            vPass(scratch + 3 * kScratchStride, kScratchStride, dst[i], ds, fy, w, h, kind);
        }
    }
}

// The rows r of two planes side by side: N (4 or 8) samples of plane A in the low 128-bit lane,
// of plane B in the high one (each lane's low N bytes).
template <int N>
ZEL_AVX2 inline __m256i TwoRows(const ZelUint8 *a, const ZelUint8 *b)
{
    return BothLanes(LoadBytes<N>(a), LoadBytes<N>(b));
}

// The byte orders of the horizontal pass over the window of N outputs as TwoPassH loads it: for
// 8 outputs the SSSE3 8-column pass's (two 8-byte loads), for 4 the window's sample m at byte m.
template <int N>
ZEL_AVX2 inline void PairOrders(__m256i order[4])
{
    for (int j = 0; j < 4; ++j) {
        if (N == 8) {
            order[j] = _mm256_broadcastsi128_si256(PairShuffle8(j));
            continue;
        }
        alignas(16) ZelInt8 b[16];
        for (int k = 0; k < 8; ++k) {
            b[2 * k] = ZelInt8(k + 2 * j);
            b[2 * k + 1] = ZelInt8(k + 2 * j + 1);
        }
        order[j] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(b)));
    }
}

// N horizontal pass values of plane A's row in the low lane and of plane B's in the high one, as
// bytes in each lane's low N: each lane loads its window (N + 7 samples from 3 before, nothing
// past it) and takes the SSSE3 pass's multiply-adds and sums.
template <int N>
ZEL_AVX2 inline __m256i TwoPassH(const ZelUint8 *a, const ZelUint8 *b, const TapPairs256 &k, const __m256i order[4])
{
    const auto window = [](const ZelUint8 *s) ZEL_AVX2 {
        if (N == 8) {
            return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s - 3)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + 4)));
        }
        return LoadBytes<N + 7>(s - 3);
    };
    const __m256i v = BothLanes(window(a), window(b));
    const __m256i sums = Combine256(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[0]), k.pair[0]),
                                    _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[1]), k.pair[1]),
                                    _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[2]), k.pair[2]),
                                    _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[3]), k.pair[3]));
    return _mm256_packus_epi16(sums, sums);
}

// The low N bytes of each lane to the rows of the two destinations (averaged in when asked).
template <bool Average, int N>
ZEL_AVX2 inline void StoreTwo(ZelUint8 *a, ZelUint8 *b, __m256i v)
{
    __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    if (Average) {
        lo = _mm_avg_epu8(lo, LoadBytes<N>(a));
        hi = _mm_avg_epu8(hi, LoadBytes<N>(b));
    }
    StoreBytes<N>(a, lo);
    StoreBytes<N>(b, hi);
}

// The vertical 8-tap pass over rows held as bytes (each lane's low 8, or the 16 bytes of the
// spread layout): rows[0..6] are the window's first seven rows (3 above the first output row);
// next(r) gives window row r + 7, store(r, bytes) takes output row r. The pairs interleave rows
// i and i + 1 as the vertical strips do.
template <typename Next, typename Store>
ZEL_AVX2 inline void SlideV8Tap(const __m256i rows[7], ZelInt h, const TapPairs256 &k, Next next, Store store)
{
    __m256i pairs[7];
    for (int i = 0; i < 6; ++i) pairs[i] = _mm256_unpacklo_epi8(rows[i], rows[i + 1]);
    __m256i last = rows[6];
    for (ZelInt r = 0; r < h; ++r) {
        const __m256i row = next(r);
        pairs[6] = _mm256_unpacklo_epi8(last, row);
        last = row;
        store(r, Combine256(_mm256_maddubs_epi16(pairs[0], k.pair[0]), _mm256_maddubs_epi16(pairs[2], k.pair[1]),
                            _mm256_maddubs_epi16(pairs[4], k.pair[2]), _mm256_maddubs_epi16(pairs[6], k.pair[3])));
        for (int i = 0; i < 6; ++i) pairs[i] = pairs[i + 1];
    }
}

// Two planes of N columns (4 or 8: the chroma blocks of an 8- or 16-wide block) at once, plane A
// in the low lane and B in the high one, for the 8-tap kinds: the copy, either pass alone, or the
// horizontal pass kept in registers as the vertical pass's rows.
template <bool Average, int N>
ZEL_AVX2 void TwoPlanes(const ZelUint8 *a, const ZelUint8 *b, ZelInt32 ss, ZelUint8 *da, ZelUint8 *db, ZelInt32 ds, ZelInt fx,
                        ZelInt fy, ZelInt h, ZelInt kind)
{
    const std::ptrdiff_t st = ss, dt = ds;
    if (fx == 0 && fy == 0) {
        for (ZelInt r = 0; r < h; ++r) StoreTwo<Average, N>(da + r * dt, db + r * dt, TwoRows<N>(a + r * st, b + r * st));
        return;
    }
    __m256i order[4];
    PairOrders<N>(order);
    const auto store = [&](ZelInt r, __m256i sums) ZEL_AVX2 {
        StoreTwo<Average, N>(da + r * dt, db + r * dt, _mm256_packus_epi16(sums, sums));
    };
    if (fy == 0) {
        const TapPairs256 kx(fx, kind);
        for (ZelInt r = 0; r < h; ++r) StoreTwo<Average, N>(da + r * dt, db + r * dt, TwoPassH<N>(a + r * st, b + r * st, kx, order));
        return;
    }
    const TapPairs256 ky(fy, kind);
    const ZelUint8 *ta = a - 3 * st, *tb = b - 3 * st;
    __m256i rows[7];
    if (fx == 0) {
        for (int i = 0; i < 7; ++i) rows[i] = TwoRows<N>(ta + i * st, tb + i * st);
        SlideV8Tap(rows, h, ky, [&](ZelInt r) ZEL_AVX2 { return TwoRows<N>(ta + (r + 7) * st, tb + (r + 7) * st); }, store);
        return;
    }
    const TapPairs256 kx(fx, kind);
    for (int i = 0; i < 7; ++i) rows[i] = TwoPassH<N>(ta + i * st, tb + i * st, kx, order);
    SlideV8Tap(rows, h, ky, [&](ZelInt r) ZEL_AVX2 { return TwoPassH<N>(ta + (r + 7) * st, tb + (r + 7) * st, kx, order); }, store);
}

// One plane of 8 columns for the 8-tap kinds: the copy, the passes of two rows a step alone, or
// the horizontal one into a stack scratch for the vertical one.
template <bool Average>
ZEL_AVX2 void OnePlane8(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt fx, ZelInt fy, ZelInt h, ZelInt kind)
{
    if (fx == 0 && fy == 0) {
        for (ZelInt r = 0; r < h; ++r) {
            __m128i v = LoadBytes<8>(src + r * std::ptrdiff_t(ss));
            ZelUint8 *d = dst + r * std::ptrdiff_t(ds);
            if (Average) v = _mm_avg_epu8(v, LoadBytes<8>(d));
            StoreBytes<8>(d, v);
        }
    } else if (fy == 0) {
        StripH8x2<Average>(src, ss, dst, ds, fx, h, kind);
    } else if (fx == 0) {
        StripV8x2<Average>(src, ss, dst, ds, h, fy, kind);
    } else {
        alignas(16) ZelUint8 rows[8 * (64 + 7)];
        StripH8x2<false>(src - 3 * std::ptrdiff_t(ss), ss, rows, 8, fx, h + 7, kind);
        StripV8x2<Average>(rows + 3 * 8, 8, dst, ds, h, fy, kind);
    }
}

// One plane's strip of 16 columns filtered in both directions for the 8-tap kinds: each
// horizontal pass row packed to bytes lies as the vertical strip's spread rows (columns 0-7 in
// the low lane, 8-15 in the high one), so it goes to the vertical pass without a store.
template <bool Average>
ZEL_AVX2 void Strip2d16(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt h, const TapPairs256 &kx,
                        const TapPairs256 &ky, const Shuffles256 &sh)
{
    const std::ptrdiff_t st = ss;
    const ZelUint8 *s = src - 3 * st;
    const auto rowH = [&](ZelInt i) ZEL_AVX2 {
        const __m256i v = PassH16(s + i * st, kx, sh);
        return _mm256_packus_epi16(v, v);
    };
    __m256i rows[7];
    for (int i = 0; i < 7; ++i) rows[i] = rowH(i);
    SlideV8Tap(rows, h, ky, [&](ZelInt r) ZEL_AVX2 { return rowH(r + 7); },
               [&](ZelInt r, __m256i sums) ZEL_AVX2 { Store16<Average>(dst + r * std::ptrdiff_t(ds), Pack16(sums)); });
}

// Whole samples of a width that is a multiple of 16, copied or averaged in: 32 columns a step
// where the width allows, else 16.
template <bool Average>
ZEL_AVX2 void CopyRows16(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds, ZelInt w, ZelInt h)
{
    if (w % 32 == 0) {
        WholeRows32<Average>(src, ss, dst, ds, w, h);
        return;
    }
    for (ZelInt r = 0; r < h; ++r)
        for (ZelInt c = 0; c < w; c += 16)
            Store16<Average>(dst + r * std::ptrdiff_t(ds) + c,
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + r * std::ptrdiff_t(ss) + c)));
}

template <bool Average>
ZEL_AVX2 void BlockAvx2(const ZelUint8 *srcA, const ZelUint8 *srcB, ZelInt32 ss, ZelUint8 *dstA, ZelUint8 *dstB, ZelInt32 ds,
                        ZelInt fx, ZelInt fy, ZelInt w, ZelInt h, ZelInt kind)
{
    fx &= 15;
    fy &= 15;
    if (w % 16 == 0) {
        // Copies, and either pass alone, straight to the 16- and 32-column rows and strips.
        if (fx == 0 && fy == 0) {
            CopyRows16<Average>(srcA, ss, dstA, ds, w, h);
            if (srcB != nullptr) CopyRows16<Average>(srcB, ss, dstB, ds, w, h);
            return;
        }
        if (fy == 0 || fx == 0) {
            const TapPairs256 k(fy == 0 ? fx : fy, kind);
            for (int i = 0; i < (srcB != nullptr ? 2 : 1); ++i) {
                const ZelUint8 *s = i == 0 ? srcA : srcB;
                ZelUint8 *d = i == 0 ? dstA : dstB;
                if (fy == 0) StripH16<Average>(s, ss, d, ds, w, h, k);
                else
                    for (ZelInt c = 0; c < w; c += 16) StripV16<Average>(s + c, ss, d + c, ds, h, k);
            }
            return;
        }
    }
    if ((kind & 3) != 3) {
        if (w == 8 && srcB != nullptr) {
            TwoPlanes<Average, 8>(srcA, srcB, ss, dstA, dstB, ds, fx, fy, h, kind);
            return;
        }
        if (w == 4 && srcB != nullptr) {
            TwoPlanes<Average, 4>(srcA, srcB, ss, dstA, dstB, ds, fx, fy, h, kind);
            return;
        }
        if (w == 8) {
            OnePlane8<Average>(srcA, ss, dstA, ds, fx, fy, h, kind);
            return;
        }
        if (w % 16 == 0) {
            const TapPairs256 kx(fx, kind), ky(fy, kind);
            const Shuffles256 sh;
            for (int i = 0; i < (srcB != nullptr ? 2 : 1); ++i) {
                const ZelUint8 *s = i == 0 ? srcA : srcB;
                ZelUint8 *d = i == 0 ? dstA : dstB;
                for (ZelInt c = 0; c < w; c += 16) Strip2d16<Average>(s + c, ss, d + c, ds, h, kx, ky, sh);
            }
            return;
        }
    }
    BlockByPasses(srcA, srcB, ss, dstA, dstB, ds, fx, fy, w, h, kind, FilterAvx2<false, false>, FilterAvx2<true, Average>,
                  FilterAvx2<false, Average>);
}

template <int N>
ZEL_SSSE3 void UpsampleRowH(const ZelUint8 *s, ZelUint8 *d, const TapPairs &k)
{
    const __m128i whole = LoadBytes<N>(s);
    const __m128i half = PassH<N>(s, k);
    const __m128i both = _mm_unpacklo_epi8(whole, half);
    if (N == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), both);
    } else {
        StoreBytes<2 * N>(d, both);
    }
}

} // namespace


ZEL_VP9_INTER_FILTER(ZelVp9InterFilterH_C)
{
    FilterC<false>(src, srcStride, dst, dstStride, frac, width, height, kind, 1);
}
ZEL_VP9_INTER_FILTER(ZelVp9InterFilterV_C)
{
    FilterC<false>(src, srcStride, dst, dstStride, frac, width, height, kind, srcStride);
}
ZEL_VP9_INTER_FILTER(ZelVp9InterFilterHAvg_C)
{
    FilterC<true>(src, srcStride, dst, dstStride, frac, width, height, kind, 1);
}
ZEL_VP9_INTER_FILTER(ZelVp9InterFilterVAvg_C)
{
    FilterC<true>(src, srcStride, dst, dstStride, frac, width, height, kind, srcStride);
}
ZEL_VP9_INTER_UPSAMPLE(ZelVp9InterUpsample2xH_C)
{
    for (ZelInt r = 0; r < height; ++r) {
        for (ZelInt x = 0; x < width / 2; ++x) {
            const ZelUint8 *s = src + r * srcStride + x;
            dst[r * dstStride + 2 * x] = *s;
            dst[r * dstStride + 2 * x + 1] = ZelUint8(PassC(s, 1, 8, kind));
        }
    }
}
ZEL_VP9_INTER_UPSAMPLE(ZelVp9InterUpsample2xV_C)
{
    for (ZelInt y = 0; y < height / 2; ++y) {
        for (ZelInt c = 0; c < width; ++c) {
            const ZelUint8 *s = src + y * srcStride + c;
            dst[2 * y * dstStride + c] = *s;
            dst[(2 * y + 1) * dstStride + c] = ZelUint8(PassC(s, srcStride, 8, kind));
        }
    }
}

ZEL_SSSE3 ZEL_VP9_INTER_FILTER(ZelVp9InterFilterH_Ssse3)
{
    FilterVec<false, false>(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_SSSE3 ZEL_VP9_INTER_FILTER(ZelVp9InterFilterV_Ssse3)
{
    FilterVec<true, false>(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_SSSE3 ZEL_VP9_INTER_FILTER(ZelVp9InterFilterHAvg_Ssse3)
{
    FilterVec<false, true>(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_SSSE3 ZEL_VP9_INTER_FILTER(ZelVp9InterFilterVAvg_Ssse3)
{
    FilterVec<true, true>(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_AVX2 ZEL_VP9_INTER_FILTER(ZelVp9InterFilterH_Avx2)
{
    FilterAvx2<false, false>(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_AVX2 ZEL_VP9_INTER_FILTER(ZelVp9InterFilterV_Avx2)
{
    FilterAvx2<true, false>(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_AVX2 ZEL_VP9_INTER_FILTER(ZelVp9InterFilterHAvg_Avx2)
{
    FilterAvx2<false, true>(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_AVX2 ZEL_VP9_INTER_FILTER(ZelVp9InterFilterVAvg_Avx2)
{
    FilterAvx2<true, true>(src, srcStride, dst, dstStride, frac, width, height, kind);
}

// The portable and SSSE3 block kernels run the passes in the order the decoder always ran them.
#define ZEL_VP9_INTER_BLOCKS_BY_PASSES(Suffix)                                                                              \
    ZEL_VP9_INTER_BLOCK(ZelVp9InterBlock_##Suffix)                                                                          \
    {                                                                                                                       \
        BlockByPasses(srcA, srcB, srcStride, dstA, dstB, dstStride, fracX, fracY, width, height, kind,                      \
                      ZelVp9InterFilterH_##Suffix, ZelVp9InterFilterV_##Suffix, ZelVp9InterFilterH_##Suffix);               \
    }                                                                                                                       \
    ZEL_VP9_INTER_BLOCK(ZelVp9InterBlockAvg_##Suffix)                                                                       \
    {                                                                                                                       \
        BlockByPasses(srcA, srcB, srcStride, dstA, dstB, dstStride, fracX, fracY, width, height, kind,                      \
                      ZelVp9InterFilterH_##Suffix, ZelVp9InterFilterVAvg_##Suffix, ZelVp9InterFilterHAvg_##Suffix);         \
    }

ZEL_VP9_INTER_BLOCKS_BY_PASSES(C)
ZEL_VP9_INTER_BLOCKS_BY_PASSES(Ssse3)

ZEL_AVX2 ZEL_VP9_INTER_BLOCK(ZelVp9InterBlock_Avx2)
{
    BlockAvx2<false>(srcA, srcB, srcStride, dstA, dstB, dstStride, fracX, fracY, width, height, kind);
}
ZEL_AVX2 ZEL_VP9_INTER_BLOCK(ZelVp9InterBlockAvg_Avx2)
{
    BlockAvx2<true>(srcA, srcB, srcStride, dstA, dstB, dstStride, fracX, fracY, width, height, kind);
}

ZelVp9InterKernelTable ZelVp9InterKernels = {ZelVp9InterFilterH_Ssse3, ZelVp9InterFilterV_Ssse3, ZelVp9InterFilterHAvg_Ssse3,
                                             ZelVp9InterFilterVAvg_Ssse3, ZelVp9InterBlock_Ssse3,  ZelVp9InterBlockAvg_Ssse3};

void ZelVp9SetInterFunctions_(const ZelProcessorInfo *info)
{
    const bool x86 = info->architecture == ZEL_PROCESSOR_ARCH_X86 || info->architecture == ZEL_PROCESSOR_ARCH_X86_64;
    if (x86 && info->hasAvx2) {
        ZelVp9InterKernels = {ZelVp9InterFilterH_Avx2,    ZelVp9InterFilterV_Avx2,  ZelVp9InterFilterHAvg_Avx2,
                              ZelVp9InterFilterVAvg_Avx2, ZelVp9InterBlock_Avx2,    ZelVp9InterBlockAvg_Avx2};
    } else if (x86 && info->hasSsse3) {
        ZelVp9InterKernels = {ZelVp9InterFilterH_Ssse3,    ZelVp9InterFilterV_Ssse3, ZelVp9InterFilterHAvg_Ssse3,
                              ZelVp9InterFilterVAvg_Ssse3, ZelVp9InterBlock_Ssse3,   ZelVp9InterBlockAvg_Ssse3};
    } else {
        ZelVp9InterKernels = {ZelVp9InterFilterH_C,    ZelVp9InterFilterV_C, ZelVp9InterFilterHAvg_C,
                              ZelVp9InterFilterVAvg_C, ZelVp9InterBlock_C,   ZelVp9InterBlockAvg_C};
    }
}

ZEL_VP9_INTER_FILTER(ZelVp9InterFilterH_)
{
    ZelVp9InterKernels.filterH(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_VP9_INTER_FILTER(ZelVp9InterFilterV_)
{
    ZelVp9InterKernels.filterV(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_VP9_INTER_FILTER(ZelVp9InterFilterHAvg_)
{
    ZelVp9InterKernels.filterHAvg(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_VP9_INTER_FILTER(ZelVp9InterFilterVAvg_)
{
    ZelVp9InterKernels.filterVAvg(src, srcStride, dst, dstStride, frac, width, height, kind);
}
ZEL_SSSE3 ZEL_VP9_INTER_UPSAMPLE(ZelVp9InterUpsample2xH_)
{
    const TapPairs k(8, kind);
    for (ZelInt r = 0; r < height; ++r) {
        const ZelUint8 *s = src + r * srcStride;
        ZelUint8 *d = dst + r * dstStride;
        if (width == 4) {
            UpsampleRowH<2>(s, d, k);
            continue;
        }
        ZelInt x = 0;
        for (; width - 2 * x >= 16; x += 8) UpsampleRowH<8>(s + x, d + 2 * x, k);
        if (width - 2 * x >= 8) UpsampleRowH<4>(s + x, d + 2 * x, k);
    }
}
ZEL_SSSE3 ZEL_VP9_INTER_UPSAMPLE(ZelVp9InterUpsample2xV_)
{
    // Even output rows copy the source rows; odd ones are the half-sample pass between them.
    ZelCopyBlock(src, srcStride, dst, 2 * dstStride, ZelUint32(width), ZelUint32(height / 2));
    FilterVec<true, false>(src, srcStride, dst + dstStride, 2 * dstStride, 8, width, height / 2, kind);
}
