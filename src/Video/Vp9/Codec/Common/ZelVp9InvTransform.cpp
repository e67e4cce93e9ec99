#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"

#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"

#include "Video/Common/ZelVideoDspLanes.h"
#include "Video/Common/ZelVideoRotate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <tmmintrin.h>

namespace {

constexpr int Cospi8 = 15137, Cospi16 = 11585, Cospi24 = 6270;

// The small 1-D transforms go inline into every larger one and into the 2-D kernels: a call per
// pass would spill the live rows around it.
#define ZEL_VP9_TRANSFORM_INLINE inline __attribute__((always_inline))

// cospi[k] = 16384 cos(k pi / 64) to the nearest integer, k = 0..32.
struct CospiTable {
    int v[33];
    CospiTable()
    {
        for (int k = 0; k <= 32; ++k) v[k] = int(std::lround(16384.0 * std::cos(k * 3.14159265358979323846 / 64.0)));
    }
};
const CospiTable kCospi;

int Cospi(int k)
{
    return kCospi.v[k];
}
constexpr int Sinpi19 = 5283, Sinpi29 = 9929, Sinpi39 = 13377, Sinpi49 = 15212;

// A plain addition or subtraction between stages: modulo 2^16.
std::int16_t Wrap(int v)
{
    return std::int16_t(std::uint16_t(v));
}

// A rotation result: the sum of products in 32-bit two's complement, rounded by 14 bits,
// saturated to 16 bits.
std::int16_t Rotate(std::int64_t sum)
{
    const std::int32_t rounded = std::int32_t(std::uint32_t(sum) + 8192u) >> 14;
    return std::int16_t(std::clamp(rounded, -32768, 32767));
}

// The DCTs are written once over their arithmetic: `Ops::V` is one 16-bit value (the scalar
// model) or a vector of eight lanes, each lane an independent transform. Add and Sub wrap modulo
// 2^16; R2(a, ca, b, cb) is the sum a ca + b cb in 32 bits, rounded by 14 bits and saturated.
struct ScalarOps {
    using V = std::int16_t;
    static V Add(V a, V b) { return Wrap(a + b); }
    static V Sub(V a, V b) { return Wrap(a - b); }
    static V R2(V a, int ca, V b, int cb) { return Rotate(std::int64_t(a * ca) + std::int64_t(b * cb)); }
    static V R4(V a, int ca, V b, int cb, V c, int cc, V d, int cd)
    {
        return Rotate(std::int64_t(a * ca) + std::int64_t(b * cb) + std::int64_t(c * cc) + std::int64_t(d * cd));
    }
    static V Neg(V a) { return Wrap(-a); }
    template <int S>
    static V Sra(V a)
    {
        return V(a >> S);
    }
};

// A rotation of (a, b) by the angle k: a cos - b sin and a sin + b cos, each rounded once.
template <typename Ops>
void Rotation(typename Ops::V a, typename Ops::V b, int k, typename Ops::V &outCos, typename Ops::V &outSin)
{
    const int c = Cospi(k), sn = Cospi(32 - k);
    outCos = Ops::R2(a, c, b, -sn);
    outSin = Ops::R2(a, sn, b, c);
}

// The last butterfly of every DCT size: the even half's outputs against the odd half's, mirrored.
template <typename Ops, int N>
void MirrorButterfly(const typename Ops::V *even, const typename Ops::V *odd, typename Ops::V *x)
{
    for (int i = 0; i < N / 2; ++i) {
        x[i] = Ops::Add(even[i], odd[N / 2 - 1 - i]);
        x[N - 1 - i] = Ops::Sub(even[i], odd[N / 2 - 1 - i]);
    }
}

// Each size takes its even inputs through the half-size DCT and its odd ones through their own
// rotations and butterflies. A (a + b) cospi16 term is the sum of the two products, never the
// product of a 16-bit sum.
template <typename Ops>
ZEL_VP9_TRANSFORM_INLINE void DctT4(typename Ops::V *x)
{
    using V = typename Ops::V;
    const V s0 = Ops::R2(x[0], Cospi16, x[2], Cospi16);
    const V s1 = Ops::R2(x[0], Cospi16, x[2], -Cospi16);
    const V s2 = Ops::R2(x[1], Cospi24, x[3], -Cospi8);
    const V s3 = Ops::R2(x[1], Cospi8, x[3], Cospi24);
    x[0] = Ops::Add(s0, s3);
    x[1] = Ops::Add(s1, s2);
    x[2] = Ops::Sub(s1, s2);
    x[3] = Ops::Sub(s0, s3);
}

template <typename Ops>
ZEL_VP9_TRANSFORM_INLINE void DctT8(typename Ops::V *x)
{
    using V = typename Ops::V;
    V e[4] = {x[0], x[2], x[4], x[6]};
    DctT4<Ops>(e);
    V s4, s5, s6, s7;
    Rotation<Ops>(x[1], x[7], 28, s4, s7);
    Rotation<Ops>(x[5], x[3], 12, s5, s6);
    const V t4 = Ops::Add(s4, s5), t5 = Ops::Sub(s4, s5), t6 = Ops::Sub(s7, s6), t7 = Ops::Add(s6, s7);
    const V o[4] = {t4, Ops::R2(t6, Cospi16, t5, -Cospi16), Ops::R2(t5, Cospi16, t6, Cospi16), t7};
    MirrorButterfly<Ops, 8>(e, o, x);
}

template <typename Ops>
void DctT16(typename Ops::V *x)
{
    using V = typename Ops::V;
    V e[8] = {x[0], x[2], x[4], x[6], x[8], x[10], x[12], x[14]};
    DctT8<Ops>(e);
    V a[16], b[16], c[16], d[16];
    Rotation<Ops>(x[1], x[15], 30, a[8], a[15]);
    Rotation<Ops>(x[9], x[7], 14, a[9], a[14]);
    Rotation<Ops>(x[5], x[11], 22, a[10], a[13]);
    Rotation<Ops>(x[13], x[3], 6, a[11], a[12]);
    b[8] = Ops::Add(a[8], a[9]), b[9] = Ops::Sub(a[8], a[9]);
    b[10] = Ops::Sub(a[11], a[10]), b[11] = Ops::Add(a[10], a[11]);
    b[12] = Ops::Add(a[12], a[13]), b[13] = Ops::Sub(a[12], a[13]);
    b[14] = Ops::Sub(a[15], a[14]), b[15] = Ops::Add(a[14], a[15]);
    c[8] = b[8], c[11] = b[11], c[12] = b[12], c[15] = b[15];
    c[9] = Ops::R2(b[14], Cospi24, b[9], -Cospi8);
    c[14] = Ops::R2(b[9], Cospi24, b[14], Cospi8);
    c[10] = Ops::R2(b[10], -Cospi24, b[13], -Cospi8);
    c[13] = Ops::R2(b[13], Cospi24, b[10], -Cospi8);
    d[8] = Ops::Add(c[8], c[11]), d[9] = Ops::Add(c[9], c[10]);
    d[10] = Ops::Sub(c[9], c[10]), d[11] = Ops::Sub(c[8], c[11]);
    d[12] = Ops::Sub(c[15], c[12]), d[13] = Ops::Sub(c[14], c[13]);
    d[14] = Ops::Add(c[13], c[14]), d[15] = Ops::Add(c[12], c[15]);
    const V o[8] = {d[8],
                    d[9],
                    Ops::R2(d[13], Cospi16, d[10], -Cospi16),
                    Ops::R2(d[12], Cospi16, d[11], -Cospi16),
                    Ops::R2(d[11], Cospi16, d[12], Cospi16),
                    Ops::R2(d[10], Cospi16, d[13], Cospi16),
                    d[14],
                    d[15]};
    MirrorButterfly<Ops, 16>(e, o, x);
}

template <typename Ops>
void DctT32(typename Ops::V *x)
{
    using V = typename Ops::V;
    V e[16];
    for (int i = 0; i < 16; ++i) e[i] = x[2 * i];
    DctT16<Ops>(e);
    // The odd inputs in bit-reversed order, each rotated first with its mirror.
    static constexpr int kOdd[16] = {1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};
    static constexpr int kAngle[8] = {31, 15, 23, 7, 27, 11, 19, 3};
    V s[32], t[32];
    for (int i = 0; i < 8; ++i) Rotation<Ops>(x[kOdd[i]], x[kOdd[15 - i]], kAngle[i], s[16 + i], s[31 - i]);
    for (int i = 16; i < 32; i += 4) {
        t[i] = Ops::Add(s[i], s[i + 1]), t[i + 1] = Ops::Sub(s[i], s[i + 1]);
        t[i + 2] = Ops::Sub(s[i + 3], s[i + 2]), t[i + 3] = Ops::Add(s[i + 2], s[i + 3]);
    }
    const int c4 = Cospi(4), c28 = Cospi(28), c12 = Cospi(12), c20 = Cospi(20);
    for (int i : {16, 19, 20, 23, 24, 27, 28, 31}) s[i] = t[i];
    s[17] = Ops::R2(t[17], -c4, t[30], c28), s[30] = Ops::R2(t[17], c28, t[30], c4);
    s[18] = Ops::R2(t[18], -c28, t[29], -c4), s[29] = Ops::R2(t[18], -c4, t[29], c28);
    s[21] = Ops::R2(t[21], -c20, t[26], c12), s[26] = Ops::R2(t[21], c12, t[26], c20);
    s[22] = Ops::R2(t[22], -c12, t[25], -c20), s[25] = Ops::R2(t[22], -c20, t[25], c12);
    for (int i = 16; i < 32; i += 8) {
        t[i] = Ops::Add(s[i], s[i + 3]), t[i + 1] = Ops::Add(s[i + 1], s[i + 2]);
        t[i + 2] = Ops::Sub(s[i + 1], s[i + 2]), t[i + 3] = Ops::Sub(s[i], s[i + 3]);
        t[i + 4] = Ops::Sub(s[i + 7], s[i + 4]), t[i + 5] = Ops::Sub(s[i + 6], s[i + 5]);
        t[i + 6] = Ops::Add(s[i + 5], s[i + 6]), t[i + 7] = Ops::Add(s[i + 4], s[i + 7]);
    }
    for (int i : {16, 17, 22, 23, 24, 25, 30, 31}) s[i] = t[i];
    s[18] = Ops::R2(t[18], -Cospi8, t[29], Cospi24), s[29] = Ops::R2(t[18], Cospi24, t[29], Cospi8);
    s[19] = Ops::R2(t[19], -Cospi8, t[28], Cospi24), s[28] = Ops::R2(t[19], Cospi24, t[28], Cospi8);
    s[20] = Ops::R2(t[20], -Cospi24, t[27], -Cospi8), s[27] = Ops::R2(t[20], -Cospi8, t[27], Cospi24);
    s[21] = Ops::R2(t[21], -Cospi24, t[26], -Cospi8), s[26] = Ops::R2(t[21], -Cospi8, t[26], Cospi24);
    for (int i = 0; i < 4; ++i) {
        t[16 + i] = Ops::Add(s[16 + i], s[23 - i]), t[23 - i] = Ops::Sub(s[16 + i], s[23 - i]);
        t[31 - i] = Ops::Add(s[24 + i], s[31 - i]), t[24 + i] = Ops::Sub(s[31 - i], s[24 + i]);
    }
    V o[16];
    for (int i = 0; i < 4; ++i) {
        o[i] = t[16 + i], o[15 - i] = t[31 - i];
        o[4 + i] = Ops::R2(t[20 + i], -Cospi16, t[27 - i], Cospi16);
        o[11 - i] = Ops::R2(t[20 + i], Cospi16, t[27 - i], Cospi16);
    }
    MirrorButterfly<Ops, 32>(e, o, x);
}

// Eight transforms at once, one per 16-bit lane; each rotation is a multiply-add of interleaved
// pairs into 32-bit lanes, rounded and packed back with signed saturation.
struct VectorOps {
    using V = __m128i;
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static __m128i Pair(int ca, int cb) { return _mm_set1_epi32(int(std::uint32_t(cb) << 16 | (std::uint32_t(ca) & 0xffffu))); }
    static V Round(__m128i lo, __m128i hi)
    {
        const __m128i round = _mm_set1_epi32(8192);
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 14), _mm_srai_epi32(_mm_add_epi32(hi, round), 14));
    }
    static V R2(V a, int ca, V b, int cb)
    {
        const __m128i pair = Pair(ca, cb);
        return Round(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair));
    }
    static V R4(V a, int ca, V b, int cb, V c, int cc, V d, int cd)
    {
        const __m128i p = Pair(ca, cb), q = Pair(cc, cd);
        return Round(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), p), _mm_madd_epi16(_mm_unpacklo_epi16(c, d), q)),
                     _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), p), _mm_madd_epi16(_mm_unpackhi_epi16(c, d), q)));
    }
    static V Neg(V a) { return _mm_sub_epi16(_mm_setzero_si128(), a); }
    template <int S>
    static V Sra(V a)
    {
        return _mm_srai_epi16(a, S);
    }
    // R2 with the second input 0: the same 32-bit sum, from a alone.
    static V R1(V a, int ca) { return R2(a, ca, _mm_setzero_si128(), 0); }
};

// VectorOps on the low four lanes only (the high ones come out 0): a block of four rows in its
// row pass.
struct VectorOps4 {
    using V = __m128i;
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Round(__m128i lo)
    {
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, _mm_set1_epi32(8192)), 14), _mm_setzero_si128());
    }
    static V R2(V a, int ca, V b, int cb) { return Round(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), VectorOps::Pair(ca, cb))); }
    static V R1(V a, int ca) { return R2(a, ca, _mm_setzero_si128(), 0); }
};

// The rounded high multiply (SSSE3) gives (a (2 c) + 2^15) >> 16 = (a c + 2^13) >> 14 per lane,
// the rounding of a rotation with one input 0, in one instruction instead of the widening
// multiply-add, the rounding and the pack. 2 c fits in 16 bits for every factor of the 8-point DCT
// (at most 2 cospi4 = 32138), and one product of a 16-bit value never leaves the 16-bit range, so
// the pack's saturation never acts. The forms for eight lanes and for four (the upper half's lanes
// are then left over and unused).
#define ZEL_VP9_SSSE3 __attribute__((target("ssse3")))
struct HighMulOps : VectorOps {
    ZEL_VP9_SSSE3 static V R1(V a, int ca) { return _mm_mulhrs_epi16(a, _mm_set1_epi16(ZelInt16(2 * ca))); }
};
struct HighMulOps4 : VectorOps4 {
    ZEL_VP9_SSSE3 static V R1(V a, int ca) { return _mm_mulhrs_epi16(a, _mm_set1_epi16(ZelInt16(2 * ca))); }
};

// The 8-point DCT of inputs whose last four (x[4..7]) are 0, as DctT8 gives it: every rotation
// with a 0 input is the product of the other alone, the same sum and rounding. Its factors are
// constants here, so that the compiler builds their vectors once.
template <typename Ops>
ZEL_VP9_SSSE3 ZEL_VP9_TRANSFORM_INLINE void DctT8FirstHalf(typename Ops::V *x)
{
    using V = typename Ops::V;
    constexpr int Cospi4 = 16069, Cospi12 = 13623, Cospi20 = 9102, Cospi28 = 3196;
    // The even half, DctT4 of (x0, x2, 0, 0): its first two rotations are the same product.
    const V s0 = Ops::R1(x[0], Cospi16), s2 = Ops::R1(x[2], Cospi24), s3 = Ops::R1(x[2], Cospi8);
    const V e[4] = {Ops::Add(s0, s3), Ops::Add(s0, s2), Ops::Sub(s0, s2), Ops::Sub(s0, s3)};
    // The odd half: Rotation(x1, 0, 28) and Rotation(0, x3, 12).
    const V s4 = Ops::R1(x[1], Cospi28), s7 = Ops::R1(x[1], Cospi4);
    const V s5 = Ops::R1(x[3], -Cospi20), s6 = Ops::R1(x[3], Cospi12);
    const V t4 = Ops::Add(s4, s5), t5 = Ops::Sub(s4, s5), t6 = Ops::Sub(s7, s6), t7 = Ops::Add(s6, s7);
    const V o[4] = {t4, Ops::R2(t6, Cospi16, t5, -Cospi16), Ops::R2(t5, Cospi16, t6, Cospi16), t7};
    MirrorButterfly<Ops, 8>(e, o, x);
}

// The dequantisation folded into a transform's loads: row 0 times `first` (the DC factor in lane
// 0, the AC factor elsewhere), every other row times `other`, products modulo 2^16.
struct RowFactors {
    __m128i first, other;
    RowFactors(ZelInt32 dcIndex, ZelInt32 acIndex)
        : first(_mm_insert_epi16(_mm_set1_epi16(ZelVp9AcQLookup[acIndex & 255]), ZelVp9DcQLookup[dcIndex & 255], 0)),
          other(_mm_set1_epi16(ZelVp9AcQLookup[acIndex & 255]))
    {
    }
};

// Up to eight 16-bit values of a row; a 4-wide block uses the low half, the rest zero.
template <int N>
__m128i LoadRow(const ZelInt16 *p)
{
    if constexpr (N == 4) {
        return zel::lanes::Load4(p);
    } else {
        return zel::lanes::Load8(p);
    }
}

template <int N>
void StoreRow(ZelInt16 *p, __m128i v)
{
    if constexpr (N == 4) {
        zel::lanes::Store4(p, v);
    } else {
        zel::lanes::Store8(p, v);
    }
}

// The vector form of Transform2d: the row pass runs strips of eight rows, one row a lane (tiles
// transposed in and out of a work array), the column pass strips of eight columns, one column a
// lane, its rounded rows of residuals going to `emit(row, firstColumn, vector)`.
// Shift 0: no final rounding (the lossless transform). With factors, the input is dequantised as
// it is loaded (blocks of 4 and 8).
// The 1-D transforms are template arguments, so that each block size and kind compiles to one
// function with its transforms inline.
template <int N, int Shift, void (*RowTransform)(__m128i *), void (*ColumnTransform)(__m128i *), typename Emit>
void VectorTransform2d(const ZelInt16 *in, ZelInt32 inStride, Emit emit, const RowFactors *factors = nullptr)
{
    constexpr int Lanes = N < 8 ? N : 8;
    alignas(16) ZelInt16 work[N][N];
    for (int r0 = 0; r0 < N; r0 += 8) {
        __m128i x[N];
        for (int c0 = 0; c0 < N; c0 += 8) {
            __m128i tile[8];
            for (int l = 0; l < 8; ++l) {
                tile[l] = l < Lanes ? LoadRow<N>(in + (r0 + l) * inStride + c0) : _mm_setzero_si128();
                if (factors != nullptr) tile[l] = _mm_mullo_epi16(tile[l], r0 + l == 0 && c0 == 0 ? factors->first : factors->other);
            }
            zel::lanes::Transpose8(tile);
            for (int k = 0; k < Lanes; ++k) x[c0 + k] = tile[k];
        }
        RowTransform(x);
        for (int c0 = 0; c0 < N; c0 += 8) {
            __m128i tile[8];
            for (int k = 0; k < 8; ++k) tile[k] = k < Lanes ? x[c0 + k] : _mm_setzero_si128();
            zel::lanes::Transpose8(tile);
            for (int l = 0; l < Lanes; ++l) StoreRow<N>(&work[r0 + l][c0], tile[l]);
        }
    }
    for (int j0 = 0; j0 < N; j0 += 8) {
        __m128i y[N];
        for (int i = 0; i < N; ++i) y[i] = LoadRow<N>(&work[i][j0]);
        ColumnTransform(y);
        for (int i = 0; i < N; ++i) {
            if constexpr (Shift == 0) {
                emit(i, j0, y[i]);
            } else {
                emit(i, j0, _mm_srai_epi16(_mm_add_epi16(y[i], _mm_set1_epi16(ZelInt16(1 << (Shift - 1)))), Shift));
            }
        }
    }
}

// prediction + residual in 16 bits, saturated to 0..255, for a row of 4 or 8 samples.
template <int N>
void VectorAddRow(ZelUint8 *d, __m128i residual)
{
    const __m128i zero = _mm_setzero_si128();
    if constexpr (N == 4) {
        int word;
        std::memcpy(&word, d, 4);
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), residual);
        word = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        std::memcpy(d, &word, 4);
    } else {
        const __m128i prediction = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d));
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(prediction, zero), residual);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(sum, sum));
    }
}

template <int N, int Shift, void (*Rows)(__m128i *), void (*Columns)(__m128i *)>
void VectorAddNxN(const ZelInt16 *in, ZelInt32 inStride, ZelUint8 *dst, ZelInt32 dstStride, const RowFactors *factors = nullptr)
{
    VectorTransform2d<N, Shift, Rows, Columns>(
        in, inStride, [&](int i, int, __m128i residual) { VectorAddRow<N>(dst + i * dstStride, residual); }, factors);
}

template <int N, void (*Rows)(__m128i *), void (*Columns)(__m128i *)>
void VectorIntoResidual(const ZelInt16 *in, ZelInt32 inStride, ZelInt16 *out, ZelInt32 outStride)
{
    VectorTransform2d<N, 6, Rows, Columns>(in, inStride, [&](int i, int j0, __m128i residual) {
        zel::lanes::Store8(out + i * outStride + j0, residual);
    });
}

// The 4-point DCT of four lanes held in half registers: `x02` interleaves inputs 0 and 2 of each
// lane, `x13` inputs 1 and 3. Gives outputs 0 and 1 as [0 | 1] in `first` and outputs 3 and 2 as
// [3 | 2] in `second`, with the products, roundings, saturations and wrapping sums of
// DctT4<VectorOps>, lane for lane.
inline void Dct4Halves(__m128i x02, __m128i x13, __m128i &first, __m128i &second)
{
    const __m128i round = _mm_set1_epi32(8192);
    const auto rounded = [&](__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, round), 14); };
    const __m128i s0 = rounded(_mm_madd_epi16(x02, VectorOps::Pair(Cospi16, Cospi16)));
    const __m128i s1 = rounded(_mm_madd_epi16(x02, VectorOps::Pair(Cospi16, -Cospi16)));
    const __m128i s2 = rounded(_mm_madd_epi16(x13, VectorOps::Pair(Cospi24, -Cospi8)));
    const __m128i s3 = rounded(_mm_madd_epi16(x13, VectorOps::Pair(Cospi8, Cospi24)));
    const __m128i s01 = _mm_packs_epi32(s0, s1), s32 = _mm_packs_epi32(s3, s2);
    first = _mm_add_epi16(s01, s32);
    second = _mm_sub_epi16(s01, s32);
}

// Rows [0 | 1] and [2 | 3] of a 4x4 block to the pairs the 4-point DCT of its columns takes
// (x02: inputs 0 and 2 of each column interleaved, x13: inputs 1 and 3).
inline void Dct4Pairs(__m128i rows01, __m128i rows23, __m128i &x02, __m128i &x13)
{
    const __m128i u0 = _mm_unpacklo_epi16(rows01, rows23), u1 = _mm_unpackhi_epi16(rows01, rows23);
    const __m128i columns01 = _mm_unpacklo_epi16(u0, u1), columns23 = _mm_unpackhi_epi16(u0, u1);
    x02 = _mm_unpacklo_epi16(columns01, columns23);
    x13 = _mm_unpackhi_epi16(columns01, columns23);
}

// Two rows of four samples plus a row pair of residuals [upper | lower], saturated to 0..255.
inline void AddRowPair4(ZelUint8 *upper, ZelUint8 *lower, __m128i residual)
{
    int a, b;
    std::memcpy(&a, upper, 4);
    std::memcpy(&b, lower, 4);
    const __m128i prediction = _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
    const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(prediction, _mm_setzero_si128()), residual);
    const __m128i bytes = _mm_packus_epi16(sum, sum);
    a = _mm_cvtsi128_si32(bytes);
    b = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    std::memcpy(upper, &a, 4);
    std::memcpy(lower, &b, 4);
}

// The 4x4 DCT in both directions added to the picture, two rows a register: the same arithmetic
// as VectorAddNxN<4, 4> with DctT4 both ways (and its dequantisation with factors), without the
// eight-row transposes and the work block that form takes for the 8-lane sizes.
void Dct4x4Add(const ZelInt16 *in, ZelInt32 inStride, ZelUint8 *dst, ZelInt32 dstStride, const RowFactors *factors)
{
    __m128i rows01 = _mm_unpacklo_epi64(zel::lanes::Load4(in), zel::lanes::Load4(in + inStride));
    __m128i rows23 = _mm_unpacklo_epi64(zel::lanes::Load4(in + 2 * inStride), zel::lanes::Load4(in + 3 * inStride));
    if (factors != nullptr) {
        rows01 = _mm_mullo_epi16(rows01, _mm_unpacklo_epi64(factors->first, factors->other));
        rows23 = _mm_mullo_epi16(rows23, factors->other);
    }
    // The row pass, a row a lane: its outputs come as [0 | 1] and [3 | 2], a lane a row.
    __m128i x02, x13, out01, out32;
    Dct4Pairs(rows01, rows23, x02, x13);
    Dct4Halves(x02, x13, out01, out32);
    // Its outputs 0..3 are the intermediate block's columns: transposed, the column pass takes
    // them a column a lane, its outputs the residual's rows [0 | 1] and [3 | 2].
    Dct4Pairs(out01, _mm_shuffle_epi32(out32, 0x4e), x02, x13);
    Dct4Halves(x02, x13, out01, out32);
    const __m128i eight = _mm_set1_epi16(8);
    AddRowPair4(dst, dst + dstStride, _mm_srai_epi16(_mm_add_epi16(out01, eight), 4));
    AddRowPair4(dst + 3 * dstStride, dst + 2 * dstStride, _mm_srai_epi16(_mm_add_epi16(out32, eight), 4));
}

// The 8x8 DCT of a block whose coefficients are all in its top-left 4x4, as VectorAddNxN<8, 5> with
// DctT8 both ways gives it: the row pass takes the four rows that are not 0 (its other rows give
// 0), four lanes wide, and the column pass the four rows of its output that are not 0.
ZEL_VP9_SSSE3 void Dct8x8QuarterAdd(const ZelInt16 *in, ZelInt32 inStride, ZelUint8 *dst, ZelInt32 dstStride,
                                    const RowFactors &factors)
{
    __m128i x[8];
    for (int r = 0; r < 4; ++r) x[r] = _mm_mullo_epi16(zel::lanes::Load4(in + r * inStride), r == 0 ? factors.first : factors.other);
    // Rows to columns: x[k] holds input k of rows 0..3.
    zel::lanes::Transpose4(x);
    DctT8FirstHalf<HighMulOps4>(x);
    // Output k of rows 0..3 in x[k]'s low half: the intermediate rows 0..3, eight columns each.
    __m128i y[8] = {_mm_unpacklo_epi64(x[0], x[4]), _mm_unpacklo_epi64(x[1], x[5]), _mm_unpacklo_epi64(x[2], x[6]),
                    _mm_unpacklo_epi64(x[3], x[7])};
    zel::lanes::TransposePair4(y);
    DctT8FirstHalf<HighMulOps>(y);
    const __m128i sixteen = _mm_set1_epi16(16);
    for (int i = 0; i < 8; ++i) VectorAddRow<8>(dst + i * dstStride, _mm_srai_epi16(_mm_add_epi16(y[i], sixteen), 5));
}

// The large blocks go through a residual block that the shared kernel adds to the picture.
template <int N>
void AddThroughResidual(const ZelInt16 *in, ZelInt32 inStride, ZelUint8 *dst, ZelInt32 dstStride,
                        void (*transform)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32))
{
    ZelInt16 residual[N * N];
    transform(in, inStride, residual, N);
    if constexpr (N == 16) {
        ZelAddResidualClip16x16_Sse_(dst, dstStride, residual, N, dst, dstStride);
    } else {
        ZelAddResidualClip32x32_Sse_(dst, dstStride, residual, N, dst, dstStride);
    }
}

// The 8-point ADST: two rotations summed before their one rounding in the first and second
// stages, plain butterflies between, a cospi16 stage, and outputs reordered with alternate signs.
template <typename Ops>
ZEL_VP9_TRANSFORM_INLINE void AdstT8(typename Ops::V *x)
{
    using V = typename Ops::V;
    const int c2 = Cospi(2), c30 = Cospi(30), c10 = Cospi(10), c22 = Cospi(22);
    const int c18 = Cospi(18), c14 = Cospi(14), c26 = Cospi(26), c6 = Cospi(6);
    const V i0 = x[7], i1 = x[0], i2 = x[5], i3 = x[2], i4 = x[3], i5 = x[4], i6 = x[1], i7 = x[6];
    const V a0 = Ops::R4(i0, c2, i1, c30, i4, c18, i5, c14), a4 = Ops::R4(i0, c2, i1, c30, i4, -c18, i5, -c14);
    const V a1 = Ops::R4(i0, c30, i1, -c2, i4, c14, i5, -c18), a5 = Ops::R4(i0, c30, i1, -c2, i4, -c14, i5, c18);
    const V a2 = Ops::R4(i2, c10, i3, c22, i6, c26, i7, c6), a6 = Ops::R4(i2, c10, i3, c22, i6, -c26, i7, -c6);
    const V a3 = Ops::R4(i2, c22, i3, -c10, i6, c6, i7, -c26), a7 = Ops::R4(i2, c22, i3, -c10, i6, -c6, i7, c26);
    const V b0 = Ops::Add(a0, a2), b1 = Ops::Add(a1, a3), b2 = Ops::Sub(a0, a2), b3 = Ops::Sub(a1, a3);
    const V b4 = Ops::R4(a4, Cospi8, a5, Cospi24, a6, -Cospi24, a7, Cospi8);
    const V b5 = Ops::R4(a4, Cospi24, a5, -Cospi8, a6, Cospi8, a7, Cospi24);
    const V b6 = Ops::R4(a4, Cospi8, a5, Cospi24, a6, Cospi24, a7, -Cospi8);
    const V b7 = Ops::R4(a4, Cospi24, a5, -Cospi8, a6, -Cospi8, a7, -Cospi24);
    const V d2 = Ops::R2(b2, Cospi16, b3, Cospi16), d3 = Ops::R2(b2, Cospi16, b3, -Cospi16);
    const V d6 = Ops::R2(b6, Cospi16, b7, Cospi16), d7 = Ops::R2(b6, Cospi16, b7, -Cospi16);
    x[0] = b0, x[1] = Ops::Neg(b4), x[2] = d6, x[3] = Ops::Neg(d2);
    x[4] = d3, x[5] = Ops::Neg(d7), x[6] = b5, x[7] = Ops::Neg(b1);
}

// One unrounded rotation term a ca + b cb of the ADST16; two of them are summed (or subtracted)
// in 32 bits before their one rounding.
template <typename Ops>
struct Term {
    typename Ops::V a;
    int ca;
    typename Ops::V b;
    int cb;
};

template <typename Ops>
typename Ops::V RoundSum(const Term<Ops> &t, const Term<Ops> &u, int sign)
{
    return Ops::R4(t.a, t.ca, t.b, t.cb, u.a, sign * u.ca, u.b, sign * u.cb);
}

template <typename Ops>
void AdstT16(typename Ops::V *in)
{
    using V = typename Ops::V;
    using T = Term<Ops>;
    static constexpr int kOrder[16] = {15, 0, 13, 2, 11, 4, 9, 6, 7, 8, 5, 10, 3, 12, 1, 14};
    V x[16], y[16];
    for (int k = 0; k < 16; ++k) x[k] = in[kOrder[k]];
    T s[16];
    for (int m = 0; m < 8; ++m) {
        const int a = Cospi(1 + 4 * m), b = Cospi(31 - 4 * m);
        s[2 * m] = T{x[2 * m], a, x[2 * m + 1], b};
        s[2 * m + 1] = T{x[2 * m], b, x[2 * m + 1], -a};
    }
    for (int k = 0; k < 8; ++k) y[k] = RoundSum(s[k], s[k + 8], 1), y[k + 8] = RoundSum(s[k], s[k + 8], -1);
    const int c4 = Cospi(4), c28 = Cospi(28), c12 = Cospi(12), c20 = Cospi(20);
    for (int k = 0; k < 4; ++k) x[k] = Ops::Add(y[k], y[k + 4]), x[k + 4] = Ops::Sub(y[k], y[k + 4]);
    s[8] = T{y[8], c4, y[9], c28}, s[9] = T{y[8], c28, y[9], -c4};
    s[10] = T{y[10], c20, y[11], c12}, s[11] = T{y[10], c12, y[11], -c20};
    s[12] = T{y[12], -c28, y[13], c4}, s[13] = T{y[12], c4, y[13], c28};
    s[14] = T{y[14], -c12, y[15], c20}, s[15] = T{y[14], c20, y[15], c12};
    for (int k = 0; k < 4; ++k) x[8 + k] = RoundSum(s[8 + k], s[12 + k], 1), x[12 + k] = RoundSum(s[8 + k], s[12 + k], -1);
    for (int b : {0, 8}) {
        y[b] = Ops::Add(x[b], x[b + 2]), y[b + 1] = Ops::Add(x[b + 1], x[b + 3]);
        y[b + 2] = Ops::Sub(x[b], x[b + 2]), y[b + 3] = Ops::Sub(x[b + 1], x[b + 3]);
    }
    for (int b : {4, 12}) {
        const T p{x[b], Cospi8, x[b + 1], Cospi24}, q{x[b], Cospi24, x[b + 1], -Cospi8};
        const T r{x[b + 2], -Cospi24, x[b + 3], Cospi8}, t{x[b + 2], Cospi8, x[b + 3], Cospi24};
        y[b] = RoundSum(p, r, 1), y[b + 1] = RoundSum(q, t, 1);
        y[b + 2] = RoundSum(p, r, -1), y[b + 3] = RoundSum(q, t, -1);
    }
    const V x2 = Ops::R2(y[2], -Cospi16, y[3], -Cospi16), x3 = Ops::R2(y[2], Cospi16, y[3], -Cospi16);
    const V x6 = Ops::R2(y[6], Cospi16, y[7], Cospi16), x7 = Ops::R2(y[6], -Cospi16, y[7], Cospi16);
    const V x10 = Ops::R2(y[10], Cospi16, y[11], Cospi16), x11 = Ops::R2(y[10], -Cospi16, y[11], Cospi16);
    const V x14 = Ops::R2(y[14], -Cospi16, y[15], -Cospi16), x15 = Ops::R2(y[14], Cospi16, y[15], -Cospi16);
    const V out[16] = {y[0], Ops::Neg(y[8]), y[12], Ops::Neg(y[4]), x6, x14, x10, x2,
                       x3, x11, x15, x7, y[5], Ops::Neg(y[13]), y[9], Ops::Neg(y[1])};
    for (int k = 0; k < 16; ++k) in[k] = out[k];
}

void Adst16(std::int16_t *x)
{
    AdstT16<ScalarOps>(x);
}

void Adst8(std::int16_t *x)
{
    AdstT8<ScalarOps>(x);
}

void Dct4(std::int16_t *x)
{
    DctT4<ScalarOps>(x);
}

void Dct8(std::int16_t *x)
{
    DctT8<ScalarOps>(x);
}

void Dct16(std::int16_t *x)
{
    DctT16<ScalarOps>(x);
}

void Dct32(std::int16_t *x)
{
    DctT32<ScalarOps>(x);
}

void Adst4(std::int16_t *x)
{
    // Every sum of products stays in 32 bits until its one rounding.
    const std::int64_t s0 = Sinpi19 * x[0] + Sinpi49 * x[2] + Sinpi29 * x[3];
    const std::int64_t s1 = Sinpi29 * x[0] - Sinpi19 * x[2] - Sinpi49 * x[3];
    const std::int64_t s2 = Sinpi39 * x[0] - Sinpi39 * x[2] + Sinpi39 * x[3];
    const std::int64_t s3 = Sinpi39 * x[1];
    x[0] = Rotate(s0 + s3);
    x[1] = Rotate(s1 + s3);
    x[2] = Rotate(s2);
    x[3] = Rotate(s0 + s1 - s3);
}

// The vector form of Adst4: each output one sum of four products (the fourth output's constants
// combined from s0 + s1 - s3), rounded once.
template <typename Ops>
ZEL_VP9_TRANSFORM_INLINE void AdstT4(typename Ops::V *x)
{
    using V = typename Ops::V;
    const V x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    x[0] = Ops::R4(x0, Sinpi19, x2, Sinpi49, x3, Sinpi29, x1, Sinpi39);
    x[1] = Ops::R4(x0, Sinpi29, x2, -Sinpi19, x3, -Sinpi49, x1, Sinpi39);
    x[2] = Ops::R4(x0, Sinpi39, x2, -Sinpi39, x3, Sinpi39, x1, 0);
    x[3] = Ops::R4(x0, Sinpi19 + Sinpi29, x2, Sinpi49 - Sinpi19, x3, Sinpi29 - Sinpi49, x1, -Sinpi39);
}

// The vector form of Wht: inputs shifted right by Shift first.
template <typename Ops, int Shift>
void WhtT4(typename Ops::V *x)
{
    using V = typename Ops::V;
    V a = Ops::template Sra<Shift>(x[0]), c = Ops::template Sra<Shift>(x[1]);
    V d = Ops::template Sra<Shift>(x[2]), b = Ops::template Sra<Shift>(x[3]);
    a = Ops::Add(a, c);
    d = Ops::Sub(d, b);
    const V e = Ops::template Sra<1>(Ops::Sub(a, d));
    b = Ops::Sub(e, b);
    c = Ops::Sub(e, c);
    a = Ops::Sub(a, b);
    d = Ops::Add(d, c);
    x[0] = a, x[1] = b, x[2] = c, x[3] = d;
}

using Transform1d = void (*)(std::int16_t *);

// Rows first, then columns, nothing rounded between the passes; the final rounding by `Shift` bits
// adds in 16 bits. The residual goes to `emit(i, j, value)`.
template <int N, int Shift, typename Emit>
void Transform2d(const ZelInt16 *in, ZelInt32 inStride, Transform1d rows, Transform1d columns, Emit emit)
{
    std::int16_t b[N][N];
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) b[i][j] = in[i * inStride + j];
        rows(b[i]);
    }
    for (int j = 0; j < N; ++j) {
        std::int16_t c[N];
        for (int i = 0; i < N; ++i) c[i] = b[i][j];
        columns(c);
        for (int i = 0; i < N; ++i) emit(i, j, std::int16_t(Wrap(c[i] + (1 << (Shift - 1))) >> Shift));
    }
}

template <int N, int Shift>
void AddNxN(const ZelInt16 *in, ZelInt32 inStride, ZelUint8 *dst, ZelInt32 dstStride, Transform1d rows,
            Transform1d columns)
{
    Transform2d<N, Shift>(in, inStride, rows, columns, [&](int i, int j, std::int16_t residual) {
        ZelUint8 &d = dst[i * dstStride + j];
        d = ZelUint8(std::clamp(int(Wrap(d + residual)), 0, 255));
    });
}

void Add4x4(const ZelInt16 *in, ZelInt32 inStride, ZelUint8 *dst, ZelInt32 dstStride, Transform1d rows,
            Transform1d columns)
{
    AddNxN<4, 4>(in, inStride, dst, dstStride, rows, columns);
}

// One row or column of the Walsh-Hadamard transform, all in 16 bits with wrap-around.
void Wht(std::int16_t *v, int shift)
{
    std::int16_t a = std::int16_t(v[0] >> shift), c = std::int16_t(v[1] >> shift);
    std::int16_t d = std::int16_t(v[2] >> shift), b = std::int16_t(v[3] >> shift);
    a = Wrap(a + c);
    d = Wrap(d - b);
    const std::int16_t e = std::int16_t(Wrap(a - d) >> 1);
    b = Wrap(e - b);
    c = Wrap(e - c);
    a = Wrap(a - b);
    d = Wrap(d + c);
    v[0] = a, v[1] = b, v[2] = c, v[3] = d;
}

} // namespace

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstAdd4x4_C)
{
    Add4x4(in, inStride, dst, dstStride, Adst4, Adst4);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstDctAdd4x4_C)
{
    Add4x4(in, inStride, dst, dstStride, Adst4, Dct4);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdstAdd4x4_C)
{
    Add4x4(in, inStride, dst, dstStride, Dct4, Adst4);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstAdd4x4_)
{
    VectorAddNxN<4, 4, AdstT4<VectorOps>, AdstT4<VectorOps>>(in, inStride, dst, dstStride);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstDctAdd4x4_)
{
    VectorAddNxN<4, 4, AdstT4<VectorOps>, DctT4<VectorOps>>(in, inStride, dst, dstStride);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdstAdd4x4_)
{
    VectorAddNxN<4, 4, DctT4<VectorOps>, AdstT4<VectorOps>>(in, inStride, dst, dstStride);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvWhtAdd4x4_)
{
    VectorAddNxN<4, 0, WhtT4<VectorOps, 2>, WhtT4<VectorOps, 0>>(in, inStride, dst, dstStride);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvWhtAdd4x4_C)
{
    std::int16_t b[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) b[i][j] = in[i * inStride + j];
        Wht(b[i], 2);
    }
    for (int j = 0; j < 4; ++j) {
        std::int16_t c[4] = {b[0][j], b[1][j], b[2][j], b[3][j]};
        Wht(c, 0);
        for (int i = 0; i < 4; ++i) {
            ZelUint8 &d = dst[i * dstStride + j];
            d = ZelUint8(std::clamp(int(Wrap(d + c[i])), 0, 255));
        }
    }
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd4x4_C)
{
    Add4x4(in, inStride, dst, dstStride, Dct4, Dct4);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd8x8_C)
{
    AddNxN<8, 5>(in, inStride, dst, dstStride, Dct8, Dct8);
}

ZEL_VP9_INV_TRANSFORM(ZelVp9InvDct16x16_C)
{
    Transform2d<16, 6>(in, inStride, Dct16, Dct16,
                       [&](int i, int j, std::int16_t residual) { out[i * outStride + j] = residual; });
}

ZEL_VP9_INV_TRANSFORM(ZelVp9InvDct32x32_C)
{
    Transform2d<32, 6>(in, inStride, Dct32, Dct32,
                       [&](int i, int j, std::int16_t residual) { out[i * outStride + j] = residual; });
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd32x32_C)
{
    AddThroughResidual<32>(in, inStride, dst, dstStride, ZelVp9InvDct32x32_C);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd16x16_C)
{
    AddThroughResidual<16>(in, inStride, dst, dstStride, ZelVp9InvDct16x16_C);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd4x4_)
{
    Dct4x4Add(in, inStride, dst, dstStride, nullptr);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd8x8_)
{
    VectorAddNxN<8, 5, DctT8<VectorOps>, DctT8<VectorOps>>(in, inStride, dst, dstStride);
}

// The commonest blocks dequantise as the transform loads them; no scratch block.
ZEL_VP9_INV_QUANT_ADD(ZelVp9InvQuantDctAdd4x4_)
{
    const RowFactors factors(dcIndex, acIndex);
    Dct4x4Add(in, inStride, dst, dstStride, &factors);
}

ZEL_VP9_INV_QUANT_ADD(ZelVp9InvQuantDctAdd8x8Quarter_)
{
    Dct8x8QuarterAdd(in, inStride, dst, dstStride, RowFactors(dcIndex, acIndex));
}

ZEL_VP9_INV_QUANT_ADD(ZelVp9InvQuantDctAdd8x8_)
{
    const RowFactors factors(dcIndex, acIndex);
    VectorAddNxN<8, 5, DctT8<VectorOps>, DctT8<VectorOps>>(in, inStride, dst, dstStride, &factors);
}

ZEL_VP9_INV_TRANSFORM(ZelVp9InvDct16x16_)
{
    VectorIntoResidual<16, DctT16<VectorOps>, DctT16<VectorOps>>(in, inStride, out, outStride);
}

ZEL_VP9_INV_TRANSFORM(ZelVp9InvDct32x32_)
{
    VectorIntoResidual<32, DctT32<VectorOps>, DctT32<VectorOps>>(in, inStride, out, outStride);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd16x16_)
{
    AddThroughResidual<16>(in, inStride, dst, dstStride, ZelVp9InvDct16x16_);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd32x32_)
{
    AddThroughResidual<32>(in, inStride, dst, dstStride, ZelVp9InvDct32x32_);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstAdd8x8_C)
{
    AddNxN<8, 5>(in, inStride, dst, dstStride, Adst8, Adst8);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstDctAdd8x8_C)
{
    AddNxN<8, 5>(in, inStride, dst, dstStride, Adst8, Dct8);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdstAdd8x8_C)
{
    AddNxN<8, 5>(in, inStride, dst, dstStride, Dct8, Adst8);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstAdd8x8_)
{
    VectorAddNxN<8, 5, AdstT8<VectorOps>, AdstT8<VectorOps>>(in, inStride, dst, dstStride);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstDctAdd8x8_)
{
    VectorAddNxN<8, 5, AdstT8<VectorOps>, DctT8<VectorOps>>(in, inStride, dst, dstStride);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdstAdd8x8_)
{
    VectorAddNxN<8, 5, DctT8<VectorOps>, AdstT8<VectorOps>>(in, inStride, dst, dstStride);
}

// The 16x16 ADST combinations: portable models, vector forms, and both added to the picture.
#define ZEL_VP9_ADST16(Name, Rows, Columns)                                                              \
    ZEL_VP9_INV_TRANSFORM(ZelVp9Inv##Name##16x16_C)                                                      \
    {                                                                                                    \
        Transform2d<16, 6>(in, inStride, Rows##16, Columns##16,                                               \
                           [&](int i, int j, std::int16_t residual) { out[i * outStride + j] = residual; }); \
    }                                                                                                    \
    ZEL_VP9_INV_TRANSFORM(ZelVp9Inv##Name##16x16_)                                                       \
    {                                                                                                    \
        VectorIntoResidual<16, Rows##T16<VectorOps>, Columns##T16<VectorOps>>(in, inStride, out, outStride);\
    }                                                                                                    \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9Inv##Name##Add16x16_C)                                               \
    {                                                                                                    \
        AddThroughResidual<16>(in, inStride, dst, dstStride, ZelVp9Inv##Name##16x16_C);                  \
    }                                                                                                    \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9Inv##Name##Add16x16_)                                                \
    {                                                                                                    \
        AddThroughResidual<16>(in, inStride, dst, dstStride, ZelVp9Inv##Name##16x16_);                   \
    }

ZEL_VP9_ADST16(Adst, Adst, Adst)
ZEL_VP9_ADST16(AdstDct, Adst, Dct)
ZEL_VP9_ADST16(DctAdst, Dct, Adst)
