#include "Video/Vp9/Codec/Common/ZelVp9IntraPred.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#define ZEL_SSSE3 __attribute__((target("ssse3")))
#define ZEL_AVX2 __attribute__((target("avx2")))

namespace {

int Round2(int x, int n)
{
    return (x + (1 << (n - 1))) >> n;
}

// The edges of one block with the substitutes in place: a[-1..2n-1] (a[-1] the corner) and
// l[0..n-1].
struct Edges {
    int n;
    int aboveStore[65];
    int l[32];
    int *a = aboveStore + 1;

    Edges(int side, const ZelUint8 *above, const ZelUint8 *left, ZelInt32 leftStride, int aboveCount)
        : n(side)
    {
        for (int x = 0; x < 2 * n; ++x) a[x] = above ? above[std::min(x, aboveCount - 1)] : 127;
        for (int y = 0; y < n; ++y) l[y] = left ? left[y * leftStride] : 129;
        a[-1] = !above ? 127 : (left ? above[-1] : 129);
    }
};

void Put(ZelUint8 *dst, ZelInt32 stride, int i, int j, int v)
{
    dst[i * stride + j] = ZelUint8(v);
}

// The portable forms, as the prediction process states each mode.

void DcC(ZelUint8 *dst, ZelInt32 stride, int n, const ZelUint8 *above, const ZelUint8 *left, ZelInt32 leftStride)
{
    int log2 = 2;
    while ((1 << log2) < n) ++log2;
    int sum = 0;
    for (int k = 0; k < n; ++k) sum += (above ? above[k] : 0) + (left ? left[k * leftStride] : 0);
    const int v = above && left ? (sum + n) >> (log2 + 1) : (above || left) ? (sum + n / 2) >> log2 : 128;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) Put(dst, stride, i, j, v);
    }
}

void D45C(ZelUint8 *dst, ZelInt32 stride, const Edges &e)
{
    const int n = e.n;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            Put(dst, stride, i, j,
                i + j + 2 < 2 * n ? Round2(e.a[i + j] + 2 * e.a[i + j + 1] + e.a[i + j + 2], 2) : e.a[2 * n - 1]);
        }
    }
}

void D63C(ZelUint8 *dst, ZelInt32 stride, const Edges &e)
{
    for (int i = 0; i < e.n; ++i) {
        const int i2 = i / 2;
        for (int j = 0; j < e.n; ++j) {
            const int *a = e.a + i2 + j;
            Put(dst, stride, i, j, (i & 1) ? Round2(a[0] + 2 * a[1] + a[2], 2) : Round2(a[0] + a[1], 1));
        }
    }
}

void D117C(ZelUint8 *dst, ZelInt32 stride, const Edges &e)
{
    const int n = e.n;
    const int *a = e.a, *l = e.l;
    int p[32][32];
    for (int x = 0; x < n; ++x) p[0][x] = Round2(a[x - 1] + a[x], 1);
    p[1][0] = Round2(l[0] + 2 * a[-1] + a[0], 2);
    for (int x = 1; x < n; ++x) p[1][x] = Round2(a[x - 2] + 2 * a[x - 1] + a[x], 2);
    p[2][0] = Round2(a[-1] + 2 * l[0] + l[1], 2);
    for (int y = 3; y < n; ++y) p[y][0] = Round2(l[y - 3] + 2 * l[y - 2] + l[y - 1], 2);
    for (int y = 2; y < n; ++y) {
        for (int x = 1; x < n; ++x) p[y][x] = p[y - 2][x - 1];
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) Put(dst, stride, y, x, p[y][x]);
    }
}

void D135C(ZelUint8 *dst, ZelInt32 stride, const Edges &e)
{
    const int n = e.n;
    const int *a = e.a, *l = e.l;
    int p[32][32];
    p[0][0] = Round2(l[0] + 2 * a[-1] + a[0], 2);
    for (int x = 1; x < n; ++x) p[0][x] = Round2(a[x - 2] + 2 * a[x - 1] + a[x], 2);
    p[1][0] = Round2(a[-1] + 2 * l[0] + l[1], 2);
    for (int y = 2; y < n; ++y) p[y][0] = Round2(l[y - 2] + 2 * l[y - 1] + l[y], 2);
    for (int y = 1; y < n; ++y) {
        for (int x = 1; x < n; ++x) p[y][x] = p[y - 1][x - 1];
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) Put(dst, stride, y, x, p[y][x]);
    }
}

void D153C(ZelUint8 *dst, ZelInt32 stride, const Edges &e)
{
    const int n = e.n;
    const int *a = e.a, *l = e.l;
    int p[32][32];
    p[0][0] = Round2(l[0] + a[-1], 1);
    for (int y = 1; y < n; ++y) p[y][0] = Round2(l[y - 1] + l[y], 1);
    p[0][1] = Round2(l[0] + 2 * a[-1] + a[0], 2);
    p[1][1] = Round2(a[-1] + 2 * l[0] + l[1], 2);
    for (int y = 2; y < n; ++y) p[y][1] = Round2(l[y - 2] + 2 * l[y - 1] + l[y], 2);
    for (int x = 2; x < n; ++x) p[0][x] = Round2(a[x - 3] + 2 * a[x - 2] + a[x - 1], 2);
    for (int y = 1; y < n; ++y) {
        for (int x = 2; x < n; ++x) p[y][x] = p[y - 1][x - 2];
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) Put(dst, stride, y, x, p[y][x]);
    }
}

void D207C(ZelUint8 *dst, ZelInt32 stride, const Edges &e)
{
    const int n = e.n;
    const int *l = e.l;
    int p[32][32];
    for (int y = 0; y < n - 1; ++y) p[y][0] = Round2(l[y] + l[y + 1], 1);
    p[n - 1][0] = l[n - 1];
    for (int y = 0; y < n - 2; ++y) p[y][1] = Round2(l[y] + 2 * l[y + 1] + l[y + 2], 2);
    p[n - 2][1] = Round2(l[n - 2] + 3 * l[n - 1], 2);
    p[n - 1][1] = l[n - 1];
    for (int x = 2; x < n; ++x) {
        for (int y = 0; y < n - 1; ++y) p[y][x] = p[y + 1][x - 2];
        p[n - 1][x] = l[n - 1];
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) Put(dst, stride, y, x, p[y][x]);
    }
}

void TmC(ZelUint8 *dst, ZelInt32 stride, const Edges &e)
{
    for (int i = 0; i < e.n; ++i) {
        for (int j = 0; j < e.n; ++j) Put(dst, stride, i, j, std::clamp(e.l[i] + e.a[j] - e.a[-1], 0, 255));
    }
}

// The edge run of a 4x4 block in one register, put together in two 64-bit words: the left column
// from the bottom up (bytes 0 to 3), the corner (4), the above row extended to eight samples (5
// to 12: its right half when `aboveRight`, else its last sample repeated), that sample repeated
// to the end. Bytes stored one by one and read back as a vector would wait for the stores to
// retire. The column, the row and the corner are also given apart.
struct Edge4x4 {
    std::uint64_t column, row;
    int corner;
    __m128i run;
};
ZEL_SSSE3 inline __attribute__((always_inline)) Edge4x4 MakeEdge4x4(const ZelUint8 *above, const ZelUint8 *left, ZelInt32 leftStride, bool aboveRight)
{
    Edge4x4 x;
    x.column = 0x81818181u;
    if (left)
        x.column = std::uint64_t(left[3 * leftStride]) | std::uint64_t(left[2 * leftStride]) << 8 |
                   std::uint64_t(left[leftStride]) << 16 | std::uint64_t(left[0]) << 24;
    x.corner = !above ? 127 : (left ? above[-1] : 129);
    x.row = 0x7f7f7f7f7f7f7f7full;
    if (above) {
        ZelUint32 first, second = ZelUint32(above[3]) * 0x01010101u;
        std::memcpy(&first, above, 4);
        if (aboveRight) std::memcpy(&second, above + 4, 4);
        x.row = std::uint64_t(first) | std::uint64_t(second) << 32;
    }
    const std::uint64_t low = x.column | std::uint64_t(x.corner) << 32 | x.row << 40;
    const std::uint64_t high = x.row >> 24 | (x.row >> 56) * 0x010101u << 40;
    x.run = _mm_set_epi64x(std::int64_t(high), std::int64_t(low));
    return x;
}

// The vector forms. The edges are gathered into one run E: the left column from the bottom up,
// the corner, then the above row extended to 2n samples; the 2-tap and 3-tap averages over the
// whole run are formed 16 at a time, and each predicted sample is one of them.
struct Run {
    int n;
    alignas(16) ZelUint8 e[128 + 16];
    alignas(16) ZelUint8 avg2[128];
    alignas(16) ZelUint8 avg3[128];

    // E index of left sample y, of the corner and of above sample x.
    int L(int y) const { return n - 1 - y; }
    int A(int x) const { return n + 1 + x; }

    ZEL_SSSE3 __attribute__((always_inline)) Run(int side, const ZelUint8 *above, const ZelUint8 *left, ZelInt32 leftStride,
                                                 int aboveCount)
        : n(side)
    {
        // One form per side, so that the run's vectors stay in registers: bytes stored one by one
        // and read back as a vector would wait for the stores to retire.
        switch (side) {
        case 4: Build<4>(above, left, leftStride, aboveCount); break;
        case 8: Build<8>(above, left, leftStride); break;
        case 16: Build<16>(above, left, leftStride); break;
        default: Build<32>(above, left, leftStride); break;
        }
    }

    // The left column from the bottom up: E bytes 8 w to 8 w + 7, as one word.
    template <int S>
    static std::uint64_t LeftWord(const ZelUint8 *left, ZelInt32 leftStride, int w)
    {
        if (!left) return 0x8181818181818181ull;
        std::uint64_t word = 0;
        for (int b = 0; b < 8; ++b) word |= std::uint64_t(left[(S - 1 - 8 * w - b) * leftStride]) << (8 * b);
        return word;
    }

    // E as K vectors and the one after them (the run's last sample repeated); the averages of
    // each vector read one and two samples into the next.
    template <int K>
    ZEL_SSSE3 __attribute__((always_inline)) void Store(const __m128i (&v)[K + 1])
    {
        for (int k = 0; k < K; ++k) {
            const __m128i x0 = v[k];
            const __m128i x1 = _mm_alignr_epi8(v[k + 1], v[k], 1);
            const __m128i x2 = _mm_alignr_epi8(v[k + 1], v[k], 2);
            _mm_store_si128(reinterpret_cast<__m128i *>(e + 16 * k), x0);
            _mm_store_si128(reinterpret_cast<__m128i *>(avg2 + 16 * k), _mm_avg_epu8(x0, x1));
            // Round2(x0 + 2 x1 + x2, 2) as the rounded mean of x1 and the truncated mean of x0, x2.
            const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(x0, x2), _mm_and_si128(_mm_xor_si128(x0, x2), _mm_set1_epi8(1)));
            _mm_store_si128(reinterpret_cast<__m128i *>(avg3 + 16 * k), _mm_avg_epu8(outer, x1));
        }
    }

    template <int S>
    ZEL_SSSE3 __attribute__((always_inline)) void Build(const ZelUint8 *above, const ZelUint8 *left, ZelInt32 leftStride,
                                                        int aboveCount = S)
    {
        if constexpr (S == 4) {
            const Edge4x4 x = MakeEdge4x4(above, left, leftStride, aboveCount > 4);
            const __m128i v[2] = {x.run, _mm_set1_epi8(char(x.row >> 56))};
            Store<1>(v);
        } else {
            const int corner = !above ? 127 : (left ? above[-1] : 129);
            // The above row extended to 2 S samples: S read, then the last one repeated.
            const __m128i last = _mm_set1_epi8(char(above ? above[S - 1] : 127));
            __m128i a[2 * S / 16];
            for (int k = 0; k < 2 * S / 16; ++k) a[k] = last;
            if (above) {
                if constexpr (S == 8) {
                    a[0] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(above)), last);
                } else {
                    for (int k = 0; k < S / 16; ++k) a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(above + 16 * k));
                }
            }
            // The corner, then the above row: each vector one sample on from a[k].
            __m128i t[2 * S / 16 + 1];
            __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(corner), 15);
            for (int k = 0; k < 2 * S / 16; ++k) {
                t[k] = _mm_alignr_epi8(a[k], before, 15);
                before = a[k];
            }
            t[2 * S / 16] = last;
            // 3 S + 1 samples, then the last one repeated: K vectors.
            constexpr int K = (3 * S + 1 + 15) / 16;
            __m128i v[K + 1];
            if constexpr (S == 8) {
                v[0] = _mm_unpacklo_epi64(_mm_cvtsi64_si128(std::int64_t(LeftWord<S>(left, leftStride, 0))), t[0]);
                v[1] = _mm_alignr_epi8(t[1], t[0], 8);
                v[2] = last;
            } else {
                for (int k = 0; k < S / 16; ++k)
                    v[k] = _mm_set_epi64x(std::int64_t(LeftWord<S>(left, leftStride, 2 * k + 1)),
                                          std::int64_t(LeftWord<S>(left, leftStride, 2 * k)));
                for (int k = S / 16; k <= K; ++k) v[k] = k - S / 16 <= 2 * S / 16 ? t[k - S / 16] : last;
            }
            Store<K>(v);
        }
    }
    // The 3-tap average centred on E index c, the 2-tap one of E indices c and c + 1.
    ZelUint8 Mean3(int c) const { return avg3[c - 1]; }
    ZelUint8 Mean2(int c) const { return avg2[c]; }
};

// Writes rows that are windows of one array: row i starts at from + i x step.
void Windows(ZelUint8 *dst, ZelInt32 stride, int n, const ZelUint8 *from, int step)
{
    for (int i = 0; i < n; ++i) std::memcpy(dst + i * stride, from + i * step, std::size_t(n));
}

ZEL_SSSE3 void D45Vec(ZelUint8 *dst, ZelInt32 stride, const Run &r)
{
    // Row i is the 3-tap run from above sample i + 1 on; the run's last sample is a[2n - 1].
    alignas(16) ZelUint8 row[80];
    const int n = r.n;
    for (int k = 0; k < 2 * n - 2; ++k) row[k] = r.Mean3(r.A(k + 1));
    std::memset(row + 2 * n - 2, r.e[r.A(2 * n - 1)], 16);
    Windows(dst, stride, n, row, 1);
}

ZEL_SSSE3 void D63Vec(ZelUint8 *dst, ZelInt32 stride, const Run &r)
{
    const int n = r.n;
    for (int i = 0; i < n; ++i) {
        std::memcpy(dst + i * stride, (i & 1) ? &r.avg3[r.A(i / 2)] : &r.avg2[r.A(i / 2)], std::size_t(n));
    }
}

ZEL_SSSE3 void D135Vec(ZelUint8 *dst, ZelInt32 stride, const Run &r)
{
    // Row i is the 3-tap run centred from E index n - i on.
    const int n = r.n;
    for (int i = 0; i < n; ++i) std::memcpy(dst + i * stride, &r.avg3[n - i - 1], std::size_t(n));
}

// D117: even rows shift row 0 right by one sample a row pair, odd rows row 1, each taking the
// 3-tap averages of every second left sample in front; so row 2k is a window of (left averages
// of the even rows from the bottom up, row 0) and row 2k + 1 one of (those of the odd rows, row 1).
ZEL_SSSE3 void D117Vec(ZelUint8 *dst, ZelInt32 stride, const Run &r)
{
    const int n = r.n, lead = n / 2 - 1;
    alignas(16) ZelUint8 even[48], odd[48];
    for (int k = 0; k < lead; ++k) {
        even[k] = r.Mean3(r.L(n - 4 - 2 * k));
        odd[k] = r.Mean3(r.L(n - 3 - 2 * k));
    }
    std::memcpy(even + lead, &r.avg2[r.A(-1)], std::size_t(n));
    std::memcpy(odd + lead, &r.avg3[r.A(-1) - 1], std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const ZelUint8 *from = (i & 1) ? odd : even;
        std::memcpy(dst + i * stride, from + lead - i / 2, std::size_t(n));
    }
}

// D153: each row is the one above shifted right by two samples, with the pair (2-tap, 3-tap
// average) of its left sample in front: rows are windows of (pairs from the bottom up, row 0's
// 3-tap averages of the above row).
ZEL_SSSE3 void D153Vec(ZelUint8 *dst, ZelInt32 stride, const Run &r)
{
    const int n = r.n;
    alignas(16) ZelUint8 run[96];
    for (int y = n - 1; y >= 0; --y) {
        run[2 * (n - 1 - y)] = r.Mean2(r.L(y));
        run[2 * (n - 1 - y) + 1] = r.Mean3(r.L(y - 1));
    }
    std::memcpy(run + 2 * n, &r.avg3[r.A(0) - 1], std::size_t(n));
    Windows(dst, stride, n, run + 2 * (n - 1), -2);
}

// D207: each row is the one below shifted left by two samples: rows are windows of the (2-tap,
// 3-tap) pairs of the left column from the top down, the last left sample filling the rest.
ZEL_SSSE3 void D207Vec(ZelUint8 *dst, ZelInt32 stride, const Run &r)
{
    const int n = r.n;
    const ZelUint8 last = r.e[r.L(n - 1)];
    alignas(16) ZelUint8 run[96];
    for (int y = 0; y < n - 2; ++y) {
        run[2 * y] = r.Mean2(r.L(y + 1));
        run[2 * y + 1] = r.Mean3(r.L(y + 1));
    }
    run[2 * (n - 2)] = r.Mean2(r.L(n - 1));
    run[2 * (n - 2) + 1] = ZelUint8(Round2(r.e[r.L(n - 2)] + 3 * last, 2));
    std::memset(run + 2 * (n - 1), last, std::size_t(n + 2));
    Windows(dst, stride, n, run, 2);
}

// TM of a block of side N straight from the edges: it takes no averages, so it builds no run.
template <int N>
ZEL_SSSE3 inline void TmVec(ZelUint8 *dst, ZelInt32 stride, const ZelUint8 *above, const ZelUint8 *left, ZelInt32 leftStride)
{
    const int corner = !above ? 127 : (left ? above[-1] : 129);
    const __m128i zero = _mm_setzero_si128();
    // The above row less the corner, in 16 bits, eight samples a vector.
    constexpr int V = N < 8 ? 1 : N / 8;
    __m128i a[V];
    for (int j = 0; j < V; ++j) {
        __m128i bytes = _mm_set1_epi8(127);
        if (above) {
            if constexpr (N == 4) {
                int word;
                std::memcpy(&word, above, 4);
                bytes = _mm_cvtsi32_si128(word);
            } else {
                bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(above + 8 * j));
            }
        }
        a[j] = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_set1_epi16(short(corner)));
    }
    for (int i = 0; i < N; ++i) {
        const __m128i l = _mm_set1_epi16(short(left ? left[i * leftStride] : 129));
        ZelUint8 *row = dst + i * stride;
        if constexpr (N == 4) {
            const int word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_add_epi16(a[0], l), zero));
            std::memcpy(row, &word, 4);
        } else {
            for (int j = 0; j < V; j += 2) {
                const __m128i lo = _mm_add_epi16(a[j], l);
                if (j + 1 < V)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 8 * j), _mm_packus_epi16(lo, _mm_add_epi16(a[j + 1], l)));
                else
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(row + 8 * j), _mm_packus_epi16(lo, zero));
            }
        }
    }
}

ZEL_SSSE3 int SumBytes(const ZelUint8 *p, int n)
{
    __m128i sum = _mm_setzero_si128();
    for (int k = 0; k < n; k += 16) {
        __m128i v;
        if (n == 4) {
            int word;
            std::memcpy(&word, p, 4);
            v = _mm_cvtsi32_si128(word);
        } else if (n == 8) {
            v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        } else {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
        }
        sum = _mm_add_epi64(sum, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}

// One fixed-size store per row (two at 32) for the block sides 4 to 32.
ZEL_SSSE3 void Fill(ZelUint8 *dst, ZelInt32 stride, int n, ZelUint8 v)
{
    const __m128i all = _mm_set1_epi8(char(v));
    switch (n) {
    case 4: {
        const int word = _mm_cvtsi128_si32(all);
        for (int i = 0; i < 4; ++i) std::memcpy(dst + i * stride, &word, 4);
        break;
    }
    case 8:
        for (int i = 0; i < 8; ++i) _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i * stride), all);
        break;
    case 16:
        for (int i = 0; i < 16; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * stride), all);
        break;
    case 32:
        for (int i = 0; i < 32; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * stride), all);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * stride + 16), all);
        }
        break;
    default:
        for (int i = 0; i < n; ++i) std::memset(dst + i * stride, v, std::size_t(n));
    }
}

// DC of a block of side N: the mean of the edges that are there, 128 without either.
template <int N>
ZEL_SSSE3 inline void DcVec(ZelUint8 *dst, ZelInt32 stride, const ZelUint8 *above, const ZelUint8 *left, ZelInt32 leftStride)
{
    constexpr int log2 = N == 4 ? 2 : N == 8 ? 3 : N == 16 ? 4 : 5;
    int sum = above ? SumBytes(above, N) : 0;
    if (left) {
        // A column is summed as it is read: gathered bytes stored and read back as one vector
        // would wait for the stores to retire.
        if (leftStride == 1) {
            sum += SumBytes(left, N);
        } else {
            int column = 0;
            for (int y = 0; y < N; ++y) column += left[y * leftStride];
            sum += column;
        }
    }
    const int v = above && left ? (sum + N) >> (log2 + 1) : (above || left) ? (sum + N / 2) >> log2 : 128;
    Fill(dst, stride, N, ZelUint8(v));
}

ZelUint32 Sad4x4C(const ZelUint8 *pred, const ZelUint8 *src, ZelInt32 srcStride)
{
    ZelUint32 sum = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) sum += ZelUint32(std::abs(int(pred[4 * i + j]) - int(src[i * srcStride + j])));
    }
    return sum;
}

// The ten 4x4 predictions of one block into 16-byte rows of pred, through the portable kernels.
void AllModes4x4C(ZelUint8 (*pred)[16], const ZelUint8 *above, bool aboveRight, const ZelUint8 *left, ZelInt32 ls)
{
    ZelVp9IntraPredV_(pred[1], 4, 4, above);
    ZelVp9IntraPredH_(pred[2], 4, 4, left, ls);
    ZelVp9IntraPredDc_C(pred[0], 4, 4, above, left, ls);
    if (aboveRight) ZelVp9IntraPredD45Ext4x4_C(pred[3], 4, above); else ZelVp9IntraPredD45_C(pred[3], 4, 4, above);
    ZelVp9IntraPredD135_C(pred[4], 4, 4, above, left, ls);
    ZelVp9IntraPredD117_C(pred[5], 4, 4, above, left, ls);
    ZelVp9IntraPredD153_C(pred[6], 4, 4, above, left, ls);
    ZelVp9IntraPredD207_C(pred[7], 4, 4, left, ls);
    if (aboveRight) ZelVp9IntraPredD63Ext4x4_C(pred[8], 4, above); else ZelVp9IntraPredD63_C(pred[8], 4, 4, above);
    ZelVp9IntraPredTm_C(pred[9], 4, 4, above, left, ls);
}

} // namespace


namespace {

// The vertical and horizontal modes row by row: with the side N known, each row is one copy or
// fill of that size in place, where a size known only at run time is a library call per row.
template <ZelUint N>
void VerticalRows(ZelUint8 *dst, ZelInt32 dstStride, ZelUint n, const ZelUint8 *above)
{
    for (ZelUint i = 0; i < n; ++i) {
        if (above) {
            std::memcpy(dst + ZelInt32(i) * dstStride, above, N != 0 ? N : n);
        } else {
            std::memset(dst + ZelInt32(i) * dstStride, 127, N != 0 ? N : n);
        }
    }
}

template <ZelUint N>
void HorizontalRows(ZelUint8 *dst, ZelInt32 dstStride, ZelUint n, const ZelUint8 *left, ZelInt32 leftStride)
{
    for (ZelUint i = 0; i < n; ++i)
        std::memset(dst + ZelInt32(i) * dstStride, left ? left[ZelInt32(i) * leftStride] : 129, N != 0 ? N : n);
}

} // namespace

ZEL_VP9_INTRA_ABOVE_ONLY(ZelVp9IntraPredV_)
{
    switch (n) {
    case 4: VerticalRows<4>(dst, dstStride, n, above); break;
    case 8: VerticalRows<8>(dst, dstStride, n, above); break;
    case 16: VerticalRows<16>(dst, dstStride, n, above); break;
    case 32: VerticalRows<32>(dst, dstStride, n, above); break;
    default: VerticalRows<0>(dst, dstStride, n, above); break;
    }
}

ZEL_VP9_INTRA_LEFT_ONLY(ZelVp9IntraPredH_)
{
    switch (n) {
    case 4: HorizontalRows<4>(dst, dstStride, n, left, leftStride); break;
    case 8: HorizontalRows<8>(dst, dstStride, n, left, leftStride); break;
    case 16: HorizontalRows<16>(dst, dstStride, n, left, leftStride); break;
    case 32: HorizontalRows<32>(dst, dstStride, n, left, leftStride); break;
    default: HorizontalRows<0>(dst, dstStride, n, left, leftStride); break;
    }
}

// Portable forms.

ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredDc_C)
{
    DcC(dst, dstStride, int(n), above, left, leftStride);
}
ZEL_VP9_INTRA_ABOVE_ONLY(ZelVp9IntraPredD45_C)
{
    D45C(dst, dstStride, Edges(int(n), above, nullptr, 0, int(n)));
}
ZEL_VP9_INTRA_EXT4X4(ZelVp9IntraPredD45Ext4x4_C)
{
    D45C(dst, dstStride, Edges(4, above, nullptr, 0, 8));
}
ZEL_VP9_INTRA_ABOVE_ONLY(ZelVp9IntraPredD63_C)
{
    D63C(dst, dstStride, Edges(int(n), above, nullptr, 0, int(n)));
}
ZEL_VP9_INTRA_EXT4X4(ZelVp9IntraPredD63Ext4x4_C)
{
    D63C(dst, dstStride, Edges(4, above, nullptr, 0, 8));
}
ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredD117_C)
{
    D117C(dst, dstStride, Edges(int(n), above, left, leftStride, int(n)));
}
ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredD135_C)
{
    D135C(dst, dstStride, Edges(int(n), above, left, leftStride, int(n)));
}
ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredD153_C)
{
    D153C(dst, dstStride, Edges(int(n), above, left, leftStride, int(n)));
}
ZEL_VP9_INTRA_LEFT_ONLY(ZelVp9IntraPredD207_C)
{
    D207C(dst, dstStride, Edges(int(n), nullptr, left, leftStride, int(n)));
}
ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredTm_C)
{
    TmC(dst, dstStride, Edges(int(n), above, left, leftStride, int(n)));
}
ZEL_VP9_INTRA_SADS(ZelVp9IntraGetSads4x4_C)
{
    ZelUint8 pred[ZEL_VP9_INTRA_MODES][16];
    AllModes4x4C(pred, above, aboveRight && above, left, leftStride);
    for (int m = 0; m < ZEL_VP9_INTRA_MODES; ++m) sads[m] = Sad4x4C(pred[m], src, srcStride);
}
ZEL_VP9_INTRA_SADS_PREDS(ZelVp9IntraGetSadsPreds4x4_C)
{
    AllModes4x4C(preds, above, aboveRight && above, left, leftStride);
    for (int m = 0; m < ZEL_VP9_INTRA_MODES; ++m) sads[m] = Sad4x4C(preds[m], src, srcStride);
}
ZEL_VP9_INTRA_BEST4X4(ZelVp9IntraBestMode4x4_C)
{
    ZelUint8 pred[ZEL_VP9_INTRA_MODES][16];
    AllModes4x4C(pred, above, aboveRight && above, left, leftStride);
    ZelUint32 best = 0, bestCost = 0xFFFFFFFFu;
    for (ZelUint32 m = 0; m < ZEL_VP9_INTRA_MODES; ++m) {
        const ZelUint32 c = Sad4x4C(pred[m], src, srcStride) + modeCosts[m];
        if (c < bestCost) {
            bestCost = c;
            best = m;
        }
    }
    for (int i = 0; i < 4; ++i) std::memcpy(dst + i * dstStride, pred[best] + 4 * i, 4);
    *cost = bestCost;
    return best;
}

// Vector forms.

ZEL_SSSE3 ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredDc_)
{
    // One form per side, so that the gathering, the sums and the stores take fixed sizes.
    switch (n) {
    case 4: DcVec<4>(dst, dstStride, above, left, leftStride); break;
    case 8: DcVec<8>(dst, dstStride, above, left, leftStride); break;
    case 16: DcVec<16>(dst, dstStride, above, left, leftStride); break;
    default: DcVec<32>(dst, dstStride, above, left, leftStride); break;
    }
}
ZEL_SSSE3 ZEL_VP9_INTRA_ABOVE_ONLY(ZelVp9IntraPredD45_)
{
    D45Vec(dst, dstStride, Run(int(n), above, nullptr, 0, int(n)));
}
ZEL_SSSE3 ZEL_VP9_INTRA_EXT4X4(ZelVp9IntraPredD45Ext4x4_)
{
    D45Vec(dst, dstStride, Run(4, above, nullptr, 0, 8));
}
ZEL_SSSE3 ZEL_VP9_INTRA_ABOVE_ONLY(ZelVp9IntraPredD63_)
{
    D63Vec(dst, dstStride, Run(int(n), above, nullptr, 0, int(n)));
}
ZEL_SSSE3 ZEL_VP9_INTRA_EXT4X4(ZelVp9IntraPredD63Ext4x4_)
{
    D63Vec(dst, dstStride, Run(4, above, nullptr, 0, 8));
}
ZEL_SSSE3 ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredD117_)
{
    D117Vec(dst, dstStride, Run(int(n), above, left, leftStride, int(n)));
}
ZEL_SSSE3 ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredD135_)
{
    D135Vec(dst, dstStride, Run(int(n), above, left, leftStride, int(n)));
}
ZEL_SSSE3 ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredD153_)
{
    D153Vec(dst, dstStride, Run(int(n), above, left, leftStride, int(n)));
}
ZEL_SSSE3 ZEL_VP9_INTRA_LEFT_ONLY(ZelVp9IntraPredD207_)
{
    D207Vec(dst, dstStride, Run(int(n), nullptr, left, leftStride, int(n)));
}
ZEL_SSSE3 ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredTm_)
{
    switch (n) {
    case 4: TmVec<4>(dst, dstStride, above, left, leftStride); break;
    case 8: TmVec<8>(dst, dstStride, above, left, leftStride); break;
    case 16: TmVec<16>(dst, dstStride, above, left, leftStride); break;
    default: TmVec<32>(dst, dstStride, above, left, leftStride); break;
    }
}
namespace {

ZEL_SSSE3 inline ZelUint32 Score4x4(__m128i src, __m128i pred)
{
    const __m128i sad = _mm_sad_epu8(src, pred);
    return ZelUint32(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

ZEL_SSSE3 inline __attribute__((always_inline)) __m128i Pick(__m128i v, const ZelInt8 *index)
{
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(index)));
}

// The ten predictions of a 4x4 block, mode by mode, each its 16 samples row by row.
ZEL_SSSE3 inline __attribute__((always_inline)) void Predictions4x4(__m128i *pm, const ZelUint8 *above, ZelInt aboveRight, const ZelUint8 *left, ZelInt32 leftStride)
{
    // The whole block lives in registers: the edges' run E (left column from the bottom up in
    // bytes 0-3, the corner in 4, the above row extended to eight samples in 5-12, the last
    // repeated), its 2-tap averages A2 (A2[k] of E[k] and E[k + 1]) and its 3-tap averages A3
    // centred on each sample (A3[k] of E[k - 1], E[k], E[k + 1], with E[-1] taken as E[0], which
    // makes A3[0] D207's Round2(l[2] + 3 l[3], 2)). Each directional prediction of 4 x 4 samples,
    // row by row, is then a shuffle of those three vectors (mode4x4 below lists, per mode and
    // sample, which vector and which byte), and each mode's score one sum of absolute differences.
    const Edge4x4 edge = MakeEdge4x4(above, left, leftStride, aboveRight && above);
    const __m128i E = edge.run;
    const __m128i next = _mm_srli_si128(E, 1);
    const __m128i prev = _mm_shuffle_epi8(E, _mm_setr_epi8(0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14));
    const __m128i A2 = _mm_avg_epu8(E, next);
    // Round2(x0 + 2 x1 + x2, 2) as the rounded mean of x1 and the truncated mean of x0, x2.
    const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(prev, next), _mm_and_si128(_mm_xor_si128(prev, next), _mm_set1_epi8(1)));
    const __m128i A3 = _mm_avg_epu8(outer, E);

    // Per directional mode (3 to 8): the shuffles of E, A2 and A3 (-1 leaves the byte zero).
    constexpr ZelInt8 X = -1;
    alignas(16) static const ZelInt8 mode4x4[6][3][16] = {
        // D45: A3[6 + i + j] while i + j < 6, else E[12].
        {{X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, 12}, {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X},
         {6, 7, 8, 9, 7, 8, 9, 10, 8, 9, 10, 11, 9, 10, 11, X}},
        // D135: A3[4 - i + j].
        {{X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}, {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X},
         {4, 5, 6, 7, 3, 4, 5, 6, 2, 3, 4, 5, 1, 2, 3, 4}},
        // D117.
        {{X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}, {4, 5, 6, 7, X, X, X, X, X, 4, 5, 6, X, X, X, X},
         {X, X, X, X, 4, 5, 6, 7, 3, X, X, X, 2, 4, 5, 6}},
        // D153.
        {{X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}, {3, X, X, X, 2, X, 3, X, 1, X, 2, X, 0, X, 1, X},
         {X, 4, 5, 6, X, 3, X, 4, X, 2, X, 3, X, 1, X, 2}},
        // D207.
        {{X, X, X, X, X, X, X, X, X, X, 0, 0, 0, 0, 0, 0}, {2, X, 1, X, 1, X, 0, X, 0, X, X, X, X, X, X, X},
         {X, 2, X, 1, X, 1, X, 0, X, 0, X, X, X, X, X, X}},
        // D63: A2[5 + i / 2 + j] on even rows, A3[6 + i / 2 + j] on odd ones.
        {{X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}, {5, 6, 7, 8, X, X, X, X, 6, 7, 8, 9, X, X, X, X},
         {X, X, X, X, 6, 7, 8, 9, X, X, X, X, 7, 8, 9, 10}},
    };
    for (int d = 0; d < 6; ++d) {
        const __m128i p = _mm_or_si128(_mm_or_si128(Pick(E, mode4x4[d][0]), Pick(A2, mode4x4[d][1])), Pick(A3, mode4x4[d][2]));
        pm[3 + d] = p;
    }
    alignas(16) static const ZelInt8 vIndex[16] = {5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 7, 8};
    alignas(16) static const ZelInt8 hIndex[16] = {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0};
    const __m128i V = Pick(E, vIndex), H = Pick(E, hIndex);
    pm[1] = V;
    pm[2] = H;
    // TM: clamp(left + above - corner), in 16 bits.
    const __m128i zero = _mm_setzero_si128(), corner = _mm_set1_epi16(short(edge.corner));
    const __m128i tmLo = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(V, zero), _mm_unpacklo_epi8(H, zero)), corner);
    const __m128i tmHi = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(V, zero), _mm_unpackhi_epi8(H, zero)), corner);
    pm[9] = _mm_packus_epi16(tmLo, tmHi);
    // DC from the edges that are there (not their substitutes).
    // The column's and the row's sums at once: the run's bytes 0-3 and 5-8 apart in its two halves.
    const __m128i sums = _mm_sad_epu8(_mm_shuffle_epi8(E, _mm_setr_epi8(0, 1, 2, 3, X, X, X, X, 5, 6, 7, 8, X, X, X, X)), zero);
    const int sumLeft = _mm_cvtsi128_si32(sums), sumAbove = _mm_extract_epi16(sums, 4);
    const int dc = above && left ? (sumLeft + sumAbove + 4) >> 3 : above ? (sumAbove + 2) >> 2 : left ? (sumLeft + 2) >> 2 : 128;
    pm[0] = _mm_set1_epi8(char(dc));
}

ZEL_SSSE3 inline __attribute__((always_inline)) __m128i Source4x4(const ZelUint8 *src, ZelInt32 srcStride)
{
    int rows[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&rows[i], src + i * srcStride, 4);
    return _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
}

// The ten SADs, and where kPreds the ten predictions into preds.
template <bool kPreds>
ZEL_SSSE3 inline void Sads4x4Vec(ZelUint32 *sads, ZelUint8 (*preds)[16], const ZelUint8 *src, ZelInt32 srcStride,
                                 const ZelUint8 *above, ZelInt aboveRight, const ZelUint8 *left, ZelInt32 leftStride)
{
    __m128i pm[ZEL_VP9_INTRA_MODES];
    Predictions4x4(pm, above, aboveRight, left, leftStride);
    const __m128i S = Source4x4(src, srcStride);
    for (int m = 0; m < ZEL_VP9_INTRA_MODES; ++m) {
        sads[m] = Score4x4(S, pm[m]);
        if constexpr (kPreds) _mm_storeu_si128(reinterpret_cast<__m128i *>(preds[m]), pm[m]);
    }
}

// The ten SADs in 16-bit lanes (modes 0-7 in s07, 8 and 9 in the first two lanes of s89, the
// others zero): each mode's two half sums (psadbw's two 64-bit lanes) packed four a lane and added.
ZEL_SSSE3 inline __attribute__((always_inline)) void PackedSads4x4(__m128i S, const __m128i *pm, __m128i *s07, __m128i *s89)
{
    __m128i r[ZEL_VP9_INTRA_MODES];
    for (int m = 0; m < ZEL_VP9_INTRA_MODES; ++m) r[m] = _mm_sad_epu8(S, pm[m]);
    const auto pack4 = [](__m128i a, __m128i b, __m128i c, __m128i d) {
        return _mm_or_si128(_mm_or_si128(a, _mm_slli_epi64(b, 16)), _mm_or_si128(_mm_slli_epi64(c, 32), _mm_slli_epi64(d, 48)));
    };
    const __m128i lo = pack4(r[0], r[1], r[2], r[3]), mid = pack4(r[4], r[5], r[6], r[7]);
    const __m128i hi = _mm_or_si128(r[8], _mm_slli_epi64(r[9], 16));
    *s07 = _mm_add_epi16(_mm_unpacklo_epi64(lo, mid), _mm_unpackhi_epi64(lo, mid));
    *s89 = _mm_add_epi16(_mm_move_epi64(hi), _mm_srli_si128(hi, 8));
}

} // namespace

ZEL_SSSE3 ZEL_VP9_INTRA_SADS(ZelVp9IntraGetSads4x4_) { Sads4x4Vec<false>(sads, nullptr, src, srcStride, above, aboveRight, left, leftStride); }

ZEL_SSSE3 ZEL_VP9_INTRA_SADS_PREDS(ZelVp9IntraGetSadsPreds4x4_)
{
    Sads4x4Vec<true>(sads, preds, src, srcStride, above, aboveRight, left, leftStride);
}

namespace {

ZEL_SSSE3 inline __attribute__((always_inline)) ZelUint32 BestMode4x4Vec(ZelUint8 *dst, ZelInt32 dstStride, const ZelUint8 *src, ZelInt32 srcStride,
                                          const ZelUint8 *above, ZelInt aboveRight, const ZelUint8 *left, ZelInt32 leftStride,
                                          const ZelUint16 *modeCosts, ZelUint32 *cost)
{
    // Every cost fits a signed 16-bit lane (a SAD is at most 4080): the ten in two vectors, the
    // unused lanes at the largest value, the smallest found across the lanes, and the first lane
    // holding it.
    __m128i pm[ZEL_VP9_INTRA_MODES];
    Predictions4x4(pm, above, aboveRight, left, leftStride);
    __m128i s07, s89;
    PackedSads4x4(Source4x4(src, srcStride), pm, &s07, &s89);
    const __m128i c07 = _mm_add_epi16(s07, _mm_loadu_si128(reinterpret_cast<const __m128i *>(modeCosts)));
    ZelUint32 c89;
    std::memcpy(&c89, modeCosts + 8, 4);
    const __m128i c8 = _mm_add_epi16(s89, _mm_or_si128(_mm_cvtsi32_si128(int(c89)), _mm_setr_epi16(0, 0, 32767, 32767, 32767, 32767, 32767, 32767)));
    __m128i m = _mm_min_epi16(c07, c8);
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0xB1));
    m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, 0xB1));
    const __m128i all = _mm_shuffle_epi32(_mm_shufflelo_epi16(m, 0), 0);
    const unsigned first = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(c07, all)));
    const unsigned second = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(c8, all)));
    const ZelUint32 best = first != 0 ? ZelUint32(__builtin_ctz(first)) / 2 : 8 + ZelUint32(__builtin_ctz(second)) / 2;
    *cost = ZelUint32(_mm_cvtsi128_si32(m)) & 0xFFFFu;
    const __m128i p = pm[best];
    const ZelUint32 r0 = ZelUint32(_mm_cvtsi128_si32(p)), r1 = ZelUint32(_mm_cvtsi128_si32(_mm_srli_si128(p, 4)));
    const ZelUint32 r2 = ZelUint32(_mm_cvtsi128_si32(_mm_srli_si128(p, 8))), r3 = ZelUint32(_mm_cvtsi128_si32(_mm_srli_si128(p, 12)));
    std::memcpy(dst, &r0, 4);
    std::memcpy(dst + dstStride, &r1, 4);
    std::memcpy(dst + 2 * dstStride, &r2, 4);
    std::memcpy(dst + 3 * dstStride, &r3, 4);
    return best;
}

} // namespace

ZEL_SSSE3 ZEL_VP9_INTRA_BEST4X4(ZelVp9IntraBestMode4x4_)
{
    return BestMode4x4Vec(dst, dstStride, src, srcStride, above, aboveRight, left, leftStride, modeCosts, cost);
}

// The same operations in the three-operand encoding: no copies of registers between them.
ZEL_AVX2 ZEL_VP9_INTRA_BEST4X4(ZelVp9IntraBestMode4x4_Avx2)
{
    return BestMode4x4Vec(dst, dstStride, src, srcStride, above, aboveRight, left, leftStride, modeCosts, cost);
}
