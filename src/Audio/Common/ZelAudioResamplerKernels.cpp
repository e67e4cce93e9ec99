/*
 * Computes the inner loops of the audio code: convolutions in float and in 16-bit integers, lag
 * products of a signal with its own past, and a running average of pairwise products. Each kernel
 * has a plain C form that fixes the order of the float additions, and the SSE2 and AVX forms
 * vectorise across outputs instead of within one sum, so that each output still adds its terms in
 * that order. Wider forms take the largest blocks they can and hand the remainder down to narrower
 * ones, ending in scalar code. Callers go through global function pointers, which start at a
 * usable baseline and are raised by ZelAudioResamplerSetSimdFunctions_ when the processor has AVX.
 * On other architectures the same names forward to the plain loops.
 */
#include "Audio/Common/ZelAudioResamplerKernels.h"

#include <algorithm>

#include "Os/ZelProcessor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Doubles as the switch for everything below that needs x86 intrinsics; without it the second half
// of the extern "C" block supplies the same symbols.
#define ZEL_AUDIO_KERNELS_SSE2 1
// AVX only: fused multiply-adds would round the products differently from the plain loop.
#define ZEL_AUDIO_AVX __attribute__((target("avx")))
#endif

namespace {

// Carries on a sum already begun: the vector kernels pass the taps done so far as from and their
// partial sum as sum, so the additions continue in ascending tap order as if one loop had run
// throughout. With from at or past the lane's taps, sum comes back unchanged.
float LaneSum(const ZelAudioConvolveLane &l, ZelUint32 from, float sum)
{
    for (ZelUint32 t = from; t < l.taps; ++t) sum += l.row[t] * l.window[t];
    return sum;
}

#ifdef ZEL_AUDIO_KERNELS_SSE2

// Four lanes' products at taps t..t+3, transposed so that vector i holds tap t+i of every lane.
inline void Products(const ZelAudioConvolveLane *l, ZelUint32 t, __m128 *p0, __m128 *p1, __m128 *p2, __m128 *p3)
{
    // The loads are unaligned because rows and windows may start at any float. Each reads four
    // values from t, so the caller must keep t + 4 within the shortest of the four lanes.
    __m128 a = _mm_mul_ps(_mm_loadu_ps(l[0].row + t), _mm_loadu_ps(l[0].window + t));
    __m128 b = _mm_mul_ps(_mm_loadu_ps(l[1].row + t), _mm_loadu_ps(l[1].window + t));
    __m128 c = _mm_mul_ps(_mm_loadu_ps(l[2].row + t), _mm_loadu_ps(l[2].window + t));
    __m128 d = _mm_mul_ps(_mm_loadu_ps(l[3].row + t), _mm_loadu_ps(l[3].window + t));
    _MM_TRANSPOSE4_PS(a, b, c, d);
    *p0 = a;
    *p1 = b;
    *p2 = c;
    *p3 = d;
}

// The number of taps that all n lanes have, rounded down to whole vectors of four; n must be at
// least 1. Lanes of 21, 18, 30 and 24 taps give 18, then 16, and the taps from 16 on are left to
// each lane's tail.
inline ZelUint32 CommonTaps(const ZelAudioConvolveLane *l, ZelUint32 n)
{
    ZelUint32 m = l[0].taps;
    for (ZelUint32 i = 1; i < n; ++i) m = std::min(m, l[i].taps);
    return m & ~3u;
}

// Eight lanes as two independent chains, so that one chain's additions wait on the other's
// latency rather than on their own.
void Eight(const ZelAudioConvolveLane *l, float *sums)
{
    const ZelUint32 m = CommonTaps(l, 8);
    __m128 accA = _mm_setzero_ps(), accB = _mm_setzero_ps();
    for (ZelUint32 t = 0; t < m; t += 4) {
        __m128 a0, a1, a2, a3, b0, b1, b2, b3;
        Products(l, t, &a0, &a1, &a2, &a3);
        Products(l + 4, t, &b0, &b1, &b2, &b3);
        // Tap t goes in before t + 1 and so on, one addition at a time. Adding a0 + a1 first would
        // save waiting but round differently from LaneSum.
        accA = _mm_add_ps(accA, a0);
        accB = _mm_add_ps(accB, b0);
        accA = _mm_add_ps(accA, a1);
        accB = _mm_add_ps(accB, b1);
        accA = _mm_add_ps(accA, a2);
        accB = _mm_add_ps(accB, b2);
        accA = _mm_add_ps(accA, a3);
        accB = _mm_add_ps(accB, b3);
    }
    alignas(16) float partial[8];
    _mm_store_ps(partial, accA);
    _mm_store_ps(partial + 4, accB);
    // Lanes may differ in length, so each finishes its own remaining taps from m, starting at its
    // partial sum.
    for (int i = 0; i < 8; ++i) sums[i] = LaneSum(l[i], m, partial[i]);
}

// The single-chain form of Eight, for the four lanes left over when fewer than eight remain.
void Four(const ZelAudioConvolveLane *l, float *sums)
{
    // If a lane has fewer than four taps, m is 0, the vector loop is skipped and LaneSum does all
    // the work from a zero partial sum.
    const ZelUint32 m = CommonTaps(l, 4);
    __m128 acc = _mm_setzero_ps();
    for (ZelUint32 t = 0; t < m; t += 4) {
        __m128 p0, p1, p2, p3;
        Products(l, t, &p0, &p1, &p2, &p3);
        acc = _mm_add_ps(acc, p0);
        acc = _mm_add_ps(acc, p1);
        acc = _mm_add_ps(acc, p2);
        acc = _mm_add_ps(acc, p3);
    }
    alignas(16) float partial[4];
    _mm_store_ps(partial, acc);
    for (int i = 0; i < 4; ++i) sums[i] = LaneSum(l[i], m, partial[i]);
}

// Eight lanes' products at taps t..t+7 (r[i] of lane i), transposed (vector i holds tap t + i of
// every lane) and added tap after tap to the lanes' sums.
ZEL_AUDIO_AVX inline __m256 AddTransposed(const __m256 *r, __m256 acc)
{
    // AVX unpacks and shuffles work inside each 128-bit half, so the transposition takes three
    // stages. After the unpacks and shuffles, u0 holds tap t of lanes 0 to 3 in its low half and
    // tap t + 4 of the same lanes in its high half; u4 holds the same for lanes 4 to 7.
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    // Selector 0x20 joins the two low halves, which gives taps t to t + 3; 0x31 joins the high
    // halves, for t + 4 to t + 7. All four low joins must come first to keep the taps ascending.
    acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u0, u4, 0x20));
    acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u1, u5, 0x20));
    acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u2, u6, 0x20));
    acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u3, u7, 0x20));
    acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u0, u4, 0x31));
    acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u1, u5, 0x31));
    acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u2, u6, 0x31));
    return _mm256_add_ps(acc, _mm256_permute2f128_ps(u3, u7, 0x31));
}

// Reads eight full taps from every lane without a check, so all eight lanes must have at least t +
// 8 taps.
ZEL_AUDIO_AVX inline __m256 AddEightTaps(const ZelAudioConvolveLane *l, ZelUint32 t, __m256 acc)
{
    __m256 r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm256_mul_ps(_mm256_loadu_ps(l[i].row + t), _mm256_loadu_ps(l[i].window + t));
    return AddTransposed(r, acc);
}

// The same for taps from t on that a lane may lack: a lane's taps past its end are not read
// (masked loads) and add -0.0, which leaves every sum as it is (-0.0 included), so the lanes'
// last taps need no scalar tail.
ZEL_AUDIO_AVX inline __m256 AddEightTapsMasked(const ZelAudioConvolveLane *l, ZelUint32 t, __m256 acc)
{
    // Comparing the positions 0 to 7 with the count of taps left builds the mask. With 21 taps and
    // t = 16, left is 5, so positions 0 to 4 are kept and 5 to 7 become -0.0.
    const __m256 index = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7), minusZero = _mm256_set1_ps(-0.0f);
    __m256 r[8];
    for (int i = 0; i < 8; ++i) {
        // A lane that ended earlier contributes only -0.0. Leaving here also keeps the unsigned
        // taps - t below from wrapping round to a huge count.
        if (l[i].taps <= t) {
            r[i] = minusZero;
            continue;
        }
        const float left = float(std::min<ZelUint32>(l[i].taps - t, 8));
        const __m256 keep = _mm256_cmp_ps(index, _mm256_set1_ps(left), _CMP_LT_OQ);
        const __m256i mask = _mm256_castps_si256(keep);
        const __m256 p = _mm256_mul_ps(_mm256_maskload_ps(l[i].row + t, mask), _mm256_maskload_ps(l[i].window + t, mask));
        // Masked-out loads yield +0.0, and so does their product; adding that would turn a sum of
        // -0.0 into +0.0, hence the blend with -0.0.
        r[i] = _mm256_blendv_ps(minusZero, p, keep);
    }
    return AddTransposed(r, acc);
}

// The longest lane's taps, unrounded; it bounds the masked loops, which run until no lane has taps
// left. Like CommonTaps, it needs n of at least 1.
inline ZelUint32 MostTaps(const ZelAudioConvolveLane *l, ZelUint32 n)
{
    ZelUint32 m = l[0].taps;
    for (ZelUint32 i = 1; i < n; ++i) m = std::max(m, l[i].taps);
    return m;
}

// Sixteen lanes as two chains of eight: the second chain's additions run while the first's wait.
ZEL_AUDIO_AVX void SixteenAvx(const ZelAudioConvolveLane *l, float *sums)
{
    // Up to m every lane has full vectors of eight taps. If the shortest lane has 21 taps and the
    // longest 30, CommonTaps gives 20, m becomes 16, and the masked loop runs at t = 16 and t =
    // 24.
    const ZelUint32 m = CommonTaps(l, 16) & ~7u, most = MostTaps(l, 16);
    __m256 accA = _mm256_setzero_ps(), accB = _mm256_setzero_ps();
    ZelUint32 t = 0;
    for (; t < m; t += 8) {
        accA = AddEightTaps(l, t, accA);
        accB = AddEightTaps(l + 8, t, accB);
    }
    // The minimum and maximum are taken over all sixteen lanes, so one chain may pass here with
    // nothing left to add; its sums then stay as they are.
    for (; t < most; t += 8) {
        accA = AddEightTapsMasked(l, t, accA);
        accB = AddEightTapsMasked(l + 8, t, accB);
    }
    _mm256_storeu_ps(sums, accA);
    _mm256_storeu_ps(sums + 8, accB);
}

// One chain of eight, with the same split into full and masked steps as SixteenAvx. Since the
// masked steps finish every lane, the sums are stored directly with no scalar tail.
ZEL_AUDIO_AVX void EightAvx(const ZelAudioConvolveLane *l, float *sums)
{
    const ZelUint32 m = CommonTaps(l, 8) & ~7u, most = MostTaps(l, 8);
    __m256 acc = _mm256_setzero_ps();
    ZelUint32 t = 0;
    for (; t < m; t += 8) acc = AddEightTaps(l, t, acc);
    for (; t < most; t += 8) acc = AddEightTapsMasked(l, t, acc);
    _mm256_storeu_ps(sums, acc);
}

// The strided kernel's outputs go 64 at a time: eight chains of eight lanes, so that the
// additions of one tap wait on the chain of the tap before in another vector.
constexpr ZelUint32 kStridedChunk = 64;
// The stride and tap limits size the stack table of copied streams; ZelAudioConvolveStrided_Avx
// sends anything beyond them to the plain loop.
constexpr ZelUint32 kStridedMaxStride = 8;
// With 257 taps and chunks of 64 outputs, kStreamLength comes to 128 + 64 = 192. Stride 2 is the
// worst case, because larger strides spread the taps over more streams and stride 1 is not copied.
constexpr ZelUint32 kStridedMaxTaps = 257;
// A stream's length at stride 2 and more: (taps - 1) / 2 + the chunk's outputs.
constexpr ZelUint32 kStreamLength = (kStridedMaxTaps - 1) / 2 + kStridedChunk;

// V vectors of eight outputs from the streams: tap t of output i is stream[t % stride][t / stride + i].
template <int V>
ZEL_AUDIO_AVX void StridedVectors(const float *row, ZelUint32 taps, const float *const *stream, ZelUint32 stride, float *sums)
{
    // Each output keeps its own accumulator lane, and the outer loop runs over taps, so every
    // output adds its products in tap order.
    __m256 acc[V];
    for (int v = 0; v < V; ++v) acc[v] = _mm256_setzero_ps();
    ZelUint32 c = 0, m = 0;
    for (ZelUint32 t = 0; t < taps; ++t) {
        const __m256 r = _mm256_broadcast_ss(row + t);
        const float *s = stream[c] + m;
        for (int v = 0; v < V; ++v) acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(r, _mm256_loadu_ps(s + 8 * v)));
        // c and m follow t % stride and t / stride without a division. At stride 3, tap 7 has c =
        // 1 and m = 2, so output i reads stream[1][2 + i], which is the window's sample 7 + 3i.
        if (++c == stride) c = 0, ++m;
    }
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(sums + 8 * v, acc[v]);
}

// Lags lag0 .. lag0 + 4 x W - 1 of the lag kernel as four vectors of W lanes (or lag0 .. lag0 + W
// - 1 as one); lane i of vector b is lag lag0 + W x b + W - 1 - i, so the stores turn the lanes
// back into lag order. One body for both widths, each form under its own target.
#define ZEL_AUDIO_LAG_BLOCK(NAME, ATTR, V, W, BROADCAST, LOAD, MUL, ADD, STORE, ZERO)                   \
    ATTR void NAME(const float *signal, ZelUint32 length, ZelUint32 lag0, int vectors, float *sums)    \
    {                                                                                                  \
        V acc[4] = {ZERO(), ZERO(), ZERO(), ZERO()};                                                   \
        const float *behind[4] = {};                                                                   \
        for (int b = 0; b < vectors; ++b) behind[b] = signal - (lag0 + ZelUint32(W * b + W - 1));      \
        if (vectors == 4) {                                                                            \
            for (ZelUint32 j = 0; j < length; ++j) {                                                   \
                const V s = BROADCAST(signal + j);                                                     \
                acc[0] = ADD(acc[0], MUL(s, LOAD(behind[0] + j)));                                     \
                acc[1] = ADD(acc[1], MUL(s, LOAD(behind[1] + j)));                                     \
                acc[2] = ADD(acc[2], MUL(s, LOAD(behind[2] + j)));                                     \
                acc[3] = ADD(acc[3], MUL(s, LOAD(behind[3] + j)));                                     \
            }                                                                                          \
        } else {                                                                                       \
            for (ZelUint32 j = 0; j < length; ++j) acc[0] = ADD(acc[0], MUL(BROADCAST(signal + j), LOAD(behind[0] + j))); \
        }                                                                                              \
        for (int b = 0; b < vectors; ++b) {                                                            \
            alignas(32) float lanes[W];                                                                \
            STORE(lanes, acc[b]);                                                                      \
            for (int i = 0; i < W; ++i) sums[W * b + i] = lanes[W - 1 - i];                            \
        }                                                                                              \
    }

// The second argument is empty because this width needs no target attribute. With lag0 = 10 and b
// = 0, behind is signal - 13: at sample j lane 0 holds signal[j - 13], lag 13, and lane 3 holds
// signal[j - 10], lag 10. Reversing the lanes puts lag 10 into sums[0].
ZEL_AUDIO_LAG_BLOCK(LagBlock4, , __m128, 4, _mm_load1_ps, _mm_loadu_ps, _mm_mul_ps, _mm_add_ps, _mm_store_ps, _mm_setzero_ps)
ZEL_AUDIO_LAG_BLOCK(LagBlock8, ZEL_AUDIO_AVX, __m256, 8, _mm256_broadcast_ss, _mm256_loadu_ps, _mm256_mul_ps, _mm256_add_ps,
                    _mm256_store_ps, _mm256_setzero_ps)
#undef ZEL_AUDIO_LAG_BLOCK

// Lags lag0 .. lag0 + 63 as eight vectors, laid out as LagBlock8's: enough sums in flight to cover
// the adder's latency on both of its ports, each lane still its own lag's in-order sum.
ZEL_AUDIO_AVX void LagBlock8x8(const float *signal, ZelUint32 length, ZelUint32 lag0, float *sums)
{
    __m256 acc[8];
    const float *behind[8];
    for (int b = 0; b < 8; ++b) {
        acc[b] = _mm256_setzero_ps();
        // Starts at the vector's largest lag, so one ascending load covers eight neighbouring
        // lags. The last vector reaches back to signal - (lag0 + 63), and those earlier samples
        // must exist in front of signal.
        behind[b] = signal - (lag0 + ZelUint32(8 * b + 7));
    }
    for (ZelUint32 j = 0; j < length; ++j) {
        const __m256 s = _mm256_broadcast_ss(signal + j);
        for (int b = 0; b < 8; ++b) acc[b] = _mm256_add_ps(acc[b], _mm256_mul_ps(s, _mm256_loadu_ps(behind[b] + j)));
    }
    // Lane 7 holds the smallest lag of its vector, so the lanes are written back to front to leave
    // sums in ascending lag order.
    for (int b = 0; b < 8; ++b) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, acc[b]);
        for (int i = 0; i < 8; ++i) sums[8 * b + i] = lanes[7 - i];
    }
}

#endif

} // namespace

extern "C" {

// For each lag the sum of signal[j] * signal[j - lag] over length samples. The signal pointer must
// have firstLag + count - 1 readable samples before it; a length of 0 gives sums of zero.
void ZelAudioLagProducts_C(const ZelFloat32 *signal, ZelUint32 length, ZelUint32 firstLag, ZelUint32 count, ZelFloat32 *sums)
{
    for (ZelUint32 k = 0; k < count; ++k) {
        const float *behind = signal - (firstLag + k);
        float sum = 0.0f;
        for (ZelUint32 j = 0; j < length; ++j) sum += signal[j] * behind[j];
        sums[k] = sum;
    }
}

// The reference order for the float convolution: each lane by itself, from tap 0 upwards, starting
// at +0.0. Lanes may have different numbers of taps.
void ZelAudioConvolveLanes_C(const ZelAudioConvolveLane *lanes, ZelUint32 count, ZelFloat32 *sums)
{
    for (ZelUint32 i = 0; i < count; ++i) sums[i] = LaneSum(lanes[i], 0, 0.0f);
}

// One row applied at evenly spaced places: output i starts at window[stride * i]. At stride 3,
// output 2 covers window[6] to window[6 + taps - 1]. The product is formed in size_t so that it
// does not wrap at 32 bits on 64-bit targets.
void ZelAudioConvolveStrided_C(const ZelFloat32 *row, const ZelFloat32 *window, ZelUint32 taps, ZelUint32 stride,
                               ZelUint32 count, ZelFloat32 *sums)
{
    for (ZelUint32 i = 0; i < count; ++i) sums[i] = LaneSum({row, window + std::size_t{stride} * i, taps}, 0, 0.0f);
}

// Works on pairs of floats and blends each result into cross, as keep times the old value plus
// fresh times the new. If a byPair pair is (2, 2) and the bySwap pair is (-3, 3), a far pair of
// (1, 4) gives re = 2 - 12 = -10 and im = 8 + 3 = 11, the complex product (2 + 3i)(1 + 4i). An
// unpaired last float is left untouched.
void ZelAudioSmoothProducts_C(const ZelFloat32 *byPair, const ZelFloat32 *bySwap, const ZelFloat32 *far, ZelFloat32 *cross,
                              ZelUint32 floats, ZelFloat32 keep, ZelFloat32 fresh)
{
    for (ZelUint32 i = 0; i + 2 <= floats; i += 2) {
        const float xr = far[i], xi = far[i + 1];
        const float re = byPair[i] * xr + bySwap[i] * xi;
        const float im = byPair[i + 1] * xi + bySwap[i + 1] * xr;
        cross[i] = keep * cross[i] + fresh * re;
        cross[i + 1] = keep * cross[i + 1] + fresh * im;
    }
}

// Accumulates the full products in 64 bits and returns them unscaled, so any rounding or shift
// back to 16 bits is up to the caller. Integer addition is exact, which lets the vector form
// regroup the terms freely, unlike the float kernels.
ZelInt64 ZelAudioConvolveQ15_C(const ZelInt16 *row, const ZelInt16 *window, ZelUint32 taps)
{
    ZelInt64 sum = 0;
    for (ZelUint32 t = 0; t < taps; ++t) sum += ZelInt64{row[t]} * window[t];
    return sum;
}

#ifdef ZEL_AUDIO_KERNELS_SSE2

// Takes lanes in blocks of eight, then four, then singly: 15 lanes run as 8 + 4 + 3. Grouping
// affects only speed, since no lane's sum depends on its neighbours.
void ZelAudioConvolveLanes_Sse2(const ZelAudioConvolveLane *lanes, ZelUint32 count, ZelFloat32 *sums)
{
    ZelUint32 i = 0;
    for (; i + 8 <= count; i += 8) Eight(lanes + i, sums + i);
    for (; i + 4 <= count; i += 4) Four(lanes + i, sums + i);
    for (; i < count; ++i) sums[i] = LaneSum(lanes[i], 0, 0.0f);
}

// Pairs of products summed in 32 bits cannot overflow while a row holds no -32768, which the
// prototype's Q15 taps never reach (their largest magnitude is 0.83 of full scale); the pair
// sums are widened to 64 bits before they accumulate.
ZelInt64 ZelAudioConvolveQ15_Sse2(const ZelInt16 *row, const ZelInt16 *window, ZelUint32 taps)
{
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    ZelUint32 t = 0;
    for (; t + 8 <= taps; t += 8) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + t));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(window + t));
        // Multiplies eight 16-bit pairs and adds neighbouring products, which leaves four 32-bit
        // sums.
        const __m128i p = _mm_madd_epi16(r, w);
        // SSE2 has no widening instruction for signed 32-bit values, so the sign word is built by
        // shifting: -5 gives all ones and 5 gives zero. Interleaving each sum with its sign word
        // makes a correct 64-bit number.
        const __m128i sign = _mm_srai_epi32(p, 31);
        lo = _mm_add_epi64(lo, _mm_unpacklo_epi32(p, sign));
        hi = _mm_add_epi64(hi, _mm_unpackhi_epi32(p, sign));
    }
    alignas(16) ZelInt64 part[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(part), _mm_add_epi64(lo, hi));
    ZelInt64 sum = part[0] + part[1];
    // The up to seven taps left after the last full vector are added in scalar code.
    for (; t < taps; ++t) sum += ZelInt64{row[t]} * window[t];
    return sum;
}

// Goes from sixteen lanes to eight, then to the SSE2 block of four and single lanes: 29 lanes run
// as 16 + 8 + 4 + 1.
ZEL_AUDIO_AVX void ZelAudioConvolveLanes_Avx(const ZelAudioConvolveLane *lanes, ZelUint32 count, ZelFloat32 *sums)
{
    ZelUint32 i = 0;
    for (; i + 16 <= count; i += 16) SixteenAvx(lanes + i, sums + i);
    for (; i + 8 <= count; i += 8) EightAvx(lanes + i, sums + i);
    for (; i + 4 <= count; i += 4) Four(lanes + i, sums + i);
    for (; i < count; ++i) sums[i] = LaneSum(lanes[i], 0, 0.0f);
}

ZEL_AUDIO_AVX void ZelAudioConvolveStrided_Avx(const ZelFloat32 *row, const ZelFloat32 *window, ZelUint32 taps, ZelUint32 stride,
                                               ZelUint32 count, ZelFloat32 *sums)
{
    // A larger stride or more taps would overrun the copies table, and a stride of 0 would leave
    // no stream to read. The plain loop handles all of these, and with no taps it writes zeros.
    if (stride == 0 || stride > kStridedMaxStride || taps == 0 || taps > kStridedMaxTaps) {
        ZelAudioConvolveStrided_C(row, window, taps, stride, count, sums);
        return;
    }
    alignas(32) float copies[kStridedMaxStride][kStreamLength];
    for (ZelUint32 first = 0; first < count; first += kStridedChunk) {
        // n is this chunk's outputs and lanes the part that fills whole vectors. A count of 150
        // splits into 64, 64 and 22, and the last chunk runs 16 outputs as vectors and 6 in the
        // plain loop.
        const ZelUint32 n = std::min(kStridedChunk, count - first), lanes = n & ~7u;
        const float *w = window + std::size_t{stride} * first;
        if (lanes != 0) {
            const float *stream[kStridedMaxStride];
            // At stride 1 neighbouring outputs already read neighbouring samples, so the window
            // serves as the only stream and no copy is made.
            if (stride == 1) {
                stream[0] = w;
            } else {
                // Only the samples the vector lanes read: up to the last lane's last tap.
                const ZelUint32 last = stride * (lanes - 1) + taps - 1;
                // Splits the window so that samples stride apart become adjacent and can be loaded
                // as one vector. With stride 3, 10 taps and 8 lanes, last is 3 * 7 + 9 = 30, and
                // stream 0 takes w[0], w[3] up to w[30]. Stopping at last avoids reading beyond
                // the samples those outputs use.
                for (ZelUint32 c = 0; c < stride; ++c) {
                    for (ZelUint32 m = 0; c + stride * m <= last; ++m) copies[c][m] = w[c + stride * m];
                    stream[c] = copies[c];
                }
            }
            // The vector count is a template argument, so that each size gets loops with a fixed
            // count. lanes / 8 lies between 1 and 8 here, so default means 8.
            switch (lanes / 8) {
            case 1: StridedVectors<1>(row, taps, stream, stride, sums + first); break;
            case 2: StridedVectors<2>(row, taps, stream, stride, sums + first); break;
            case 3: StridedVectors<3>(row, taps, stream, stride, sums + first); break;
            case 4: StridedVectors<4>(row, taps, stream, stride, sums + first); break;
            case 5: StridedVectors<5>(row, taps, stream, stride, sums + first); break;
            case 6: StridedVectors<6>(row, taps, stream, stride, sums + first); break;
            case 7: StridedVectors<7>(row, taps, stream, stride, sums + first); break;
            default: StridedVectors<8>(row, taps, stream, stride, sums + first); break;
            }
        }
        // Finishes the up to seven outputs that do not fill a vector; with none left, the call has
        // a count of 0 and writes nothing.
        ZelAudioConvolveStrided_C(row, w + std::size_t{stride} * lanes, taps, stride, n - lanes, sums + first + lanes);
    }
}

void ZelAudioSmoothProducts_Sse2(const ZelFloat32 *byPair, const ZelFloat32 *bySwap, const ZelFloat32 *far, ZelFloat32 *cross,
                                 ZelUint32 floats, ZelFloat32 keep, ZelFloat32 fresh)
{
    const __m128 k = _mm_set1_ps(keep), n = _mm_set1_ps(fresh);
    ZelUint32 i = 0;
    for (; i + 4 <= floats; i += 4) {
        const __m128 x = _mm_loadu_ps(far + i);
        // Swaps the two floats of each pair, turning (xr0, xi0, xr1, xi1) into (xi0, xr0, xi1,
        // xr1), so one multiplication by bySwap serves both the re and the im formula of the plain
        // form.
        const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 product = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(byPair + i), x), _mm_mul_ps(_mm_loadu_ps(bySwap + i), swapped));
        _mm_storeu_ps(cross + i, _mm_add_ps(_mm_mul_ps(k, _mm_loadu_ps(cross + i)), _mm_mul_ps(n, product)));
    }
    // i is a multiple of four and so falls on a pair boundary, which lets the plain form resume
    // there: 10 floats run as 8 here and one pair there.
    ZelAudioSmoothProducts_C(byPair + i, bySwap + i, far + i, cross + i, floats - i, keep, fresh);
}

ZEL_AUDIO_AVX void ZelAudioSmoothProducts_Avx(const ZelFloat32 *byPair, const ZelFloat32 *bySwap, const ZelFloat32 *far,
                                              ZelFloat32 *cross, ZelUint32 floats, ZelFloat32 keep, ZelFloat32 fresh)
{
    const __m256 k = _mm256_set1_ps(keep), n = _mm256_set1_ps(fresh);
    ZelUint32 i = 0;
    for (; i + 8 <= floats; i += 8) {
        const __m256 x = _mm256_loadu_ps(far + i);
        // This permutation stays within each 128-bit half, which is enough because a pair never
        // straddles the two halves.
        const __m256 swapped = _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1));
        const __m256 product =
            _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(byPair + i), x), _mm256_mul_ps(_mm256_loadu_ps(bySwap + i), swapped));
        _mm256_storeu_ps(cross + i, _mm256_add_ps(_mm256_mul_ps(k, _mm256_loadu_ps(cross + i)), _mm256_mul_ps(n, product)));
    }
    // Up to seven floats remain. With 14 in total, eight are done above, four in the SSE2 form and
    // the last pair in the plain one.
    ZelAudioSmoothProducts_Sse2(byPair + i, bySwap + i, far + i, cross + i, floats - i, keep, fresh);
}

void ZelAudioLagProducts_Sse2(const ZelFloat32 *signal, ZelUint32 length, ZelUint32 firstLag, ZelUint32 count,
                              ZelFloat32 *sums)
{
    ZelUint32 k = 0;
    // Four vectors at once while sixteen lags remain, then single vectors, then the plain loop: 23
    // lags run as 16 + 4 + 3.
    for (; k + 16 <= count; k += 16)
        LagBlock4(signal, length, firstLag + k, 4, sums + k);
    for (; k + 4 <= count; k += 4)
        LagBlock4(signal, length, firstLag + k, 1, sums + k);
    ZelAudioLagProducts_C(signal, length, firstLag + k, count - k, sums + k);
}

ZEL_AUDIO_AVX void ZelAudioLagProducts_Avx(const ZelFloat32 *signal, ZelUint32 length, ZelUint32 firstLag, ZelUint32 count,
                                           ZelFloat32 *sums)
{
    ZelUint32 k = 0;
    // The blocks shrink from 64 lags to 32 and 8 before SSE2 takes over: 110 lags run as 64 + 32 +
    // 8, then 4 and 2 in the narrower forms. Each block advances firstLag and sums together, so
    // sums[k] stays the sum of lag firstLag + k.
    for (; k + 64 <= count; k += 64)
        LagBlock8x8(signal, length, firstLag + k, sums + k);
    for (; k + 32 <= count; k += 32)
        LagBlock8(signal, length, firstLag + k, 4, sums + k);
    for (; k + 8 <= count; k += 8)
        LagBlock8(signal, length, firstLag + k, 1, sums + k);
    ZelAudioLagProducts_Sse2(signal, length, firstLag + k, count - k, sums + k);
}

// These defaults need only SSE2, so the kernels can be called before any processor detection has
// run.
ZelAudioConvolveLanesFunc zelAudioConvolveLanes = ZelAudioConvolveLanes_Sse2;
ZelAudioConvolveQ15Func zelAudioConvolveQ15 = ZelAudioConvolveQ15_Sse2;
ZelAudioLagProductsFunc zelAudioLagProducts = ZelAudioLagProducts_Sse2;
// Null means that there is no fast strided form; a caller must test this pointer before calling
// through it and otherwise run the work as lanes.
ZelAudioConvolveStridedFunc zelAudioConvolveStrided = nullptr;
ZelAudioSmoothProductsFunc zelAudioSmoothProducts = ZelAudioSmoothProducts_Sse2;

// Chooses the kernels for the given processor. The pointers are plain globals without
// synchronisation, so the choice must be finished before other threads call through them.
void ZelAudioResamplerSetSimdFunctions_(const ZelProcessorInfo *info)
{
    // Resetting to the baseline first makes the result depend only on info, not on an earlier
    // call; a null info or a processor without AVX ends here.
    zelAudioConvolveLanes = ZelAudioConvolveLanes_Sse2;
    zelAudioConvolveQ15 = ZelAudioConvolveQ15_Sse2;
    zelAudioLagProducts = ZelAudioLagProducts_Sse2;
    zelAudioConvolveStrided = nullptr;
    zelAudioSmoothProducts = ZelAudioSmoothProducts_Sse2;
    if (info != nullptr && info->hasAvx) {
        // The integer convolution has no AVX form and keeps its SSE2 one.
        zelAudioConvolveLanes = ZelAudioConvolveLanes_Avx;
        zelAudioLagProducts = ZelAudioLagProducts_Avx;
        zelAudioSmoothProducts = ZelAudioSmoothProducts_Avx;
        zelAudioConvolveStrided = ZelAudioConvolveStrided_Avx;
    }
}

#else

// Without x86 intrinsics the SSE2 and AVX names still exist and run the plain loops, so code that
// refers to them by name links on every architecture.
void ZelAudioConvolveLanes_Avx(const ZelAudioConvolveLane *lanes, ZelUint32 count, ZelFloat32 *sums)
{
    ZelAudioConvolveLanes_C(lanes, count, sums);
}

void ZelAudioConvolveLanes_Sse2(const ZelAudioConvolveLane *lanes, ZelUint32 count, ZelFloat32 *sums)
{
    ZelAudioConvolveLanes_C(lanes, count, sums);
}

ZelInt64 ZelAudioConvolveQ15_Sse2(const ZelInt16 *row, const ZelInt16 *window, ZelUint32 taps)
{
    return ZelAudioConvolveQ15_C(row, window, taps);
}

void ZelAudioLagProducts_Sse2(const ZelFloat32 *signal, ZelUint32 length, ZelUint32 firstLag, ZelUint32 count,
                              ZelFloat32 *sums)
{
    ZelAudioLagProducts_C(signal, length, firstLag, count, sums);
}

void ZelAudioLagProducts_Avx(const ZelFloat32 *signal, ZelUint32 length, ZelUint32 firstLag, ZelUint32 count,
                             ZelFloat32 *sums)
{
    ZelAudioLagProducts_C(signal, length, firstLag, count, sums);
}

// Callable by name here, although zelAudioConvolveStrided stays null on this branch.
void ZelAudioConvolveStrided_Avx(const ZelFloat32 *row, const ZelFloat32 *window, ZelUint32 taps, ZelUint32 stride,
                                 ZelUint32 count, ZelFloat32 *sums)
{
    ZelAudioConvolveStrided_C(row, window, taps, stride, count, sums);
}

void ZelAudioSmoothProducts_Sse2(const ZelFloat32 *byPair, const ZelFloat32 *bySwap, const ZelFloat32 *far, ZelFloat32 *cross,
                                 ZelUint32 floats, ZelFloat32 keep, ZelFloat32 fresh)
{
    ZelAudioSmoothProducts_C(byPair, bySwap, far, cross, floats, keep, fresh);
}

void ZelAudioSmoothProducts_Avx(const ZelFloat32 *byPair, const ZelFloat32 *bySwap, const ZelFloat32 *far, ZelFloat32 *cross,
                                ZelUint32 floats, ZelFloat32 keep, ZelFloat32 fresh)
{
    ZelAudioSmoothProducts_C(byPair, bySwap, far, cross, floats, keep, fresh);
}

// The pointers go straight to the plain forms, which spares the extra call through the forwarding
// functions.
ZelAudioSmoothProductsFunc zelAudioSmoothProducts = ZelAudioSmoothProducts_C;
ZelAudioConvolveStridedFunc zelAudioConvolveStrided = nullptr;
ZelAudioConvolveLanesFunc zelAudioConvolveLanes = ZelAudioConvolveLanes_C;
ZelAudioConvolveQ15Func zelAudioConvolveQ15 = ZelAudioConvolveQ15_C;
ZelAudioLagProductsFunc zelAudioLagProducts = ZelAudioLagProducts_C;

// There is nothing to choose between here, so the processor information is ignored and the
// pointers keep their current values.
void ZelAudioResamplerSetSimdFunctions_(const ZelProcessorInfo *) {}

#endif

} // extern "C"
