// The directional modes of the 4x4 and 8x8 blocks share one evaluation of the standard's
// equations over an edge array (corner, above row, left column); the plane modes form their rows
// in 16-bit vector lanes.
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264ZeroBytes.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr ZelInt32 kUnsupported = ZEL_H264_STATUS_UnsupportedPredictionType;

[[maybe_unused]] inline ZelUint8 Clip1(int v)
{
    return ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The neighbours of an N x N block: top[x] = p[x, -1] for x = -1 .. 2N - 1 (top[-1] the corner),
// left[y] = p[-1, y] for y = -1 .. N - 1 (left[-1] the corner).
template <int N>
struct Edge {
    int topStore[2 * N + 1];
    int leftStore[N + 1];
    int *top = topStore + 1;
    int *left = leftStore + 1;
    Edge() = default;
    Edge(const Edge &o) : Edge() { *this = o; }
    Edge &operator=(const Edge &o)
    {
        std::memcpy(topStore, o.topStore, sizeof topStore);
        std::memcpy(leftStore, o.leftStore, sizeof leftStore);
        return *this;
    }
    int P(int x, int y) const { return y < 0 ? top[x] : left[y]; }
};

// Modes 3 to 8 (the directional ones) of the standard's equations.
template <int N>
void Directional(const Edge<N> &e, int mode, ZelUint8 *out, int pitch)
{
    auto P = [&](int x, int y) { return e.P(x, y); };
    auto f3 = [](int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; };
    auto f2 = [](int a, int b) { return (a + b + 1) >> 1; };
    const int last = 2 * N - 1;
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            int v = 0;
            switch (mode) {
            case 3: // diagonal down left
                v = (x == N - 1 && y == N - 1) ? (P(last - 1, -1) + 3 * P(last, -1) + 2) >> 2
                                               : f3(P(x + y, -1), P(x + y + 1, -1), P(x + y + 2, -1));
                break;
            case 4: // diagonal down right
                if (x > y)
                    v = f3(P(x - y - 2, -1), P(x - y - 1, -1), P(x - y, -1));
                else if (x < y)
                    v = f3(P(-1, y - x - 2), P(-1, y - x - 1), P(-1, y - x));
                else
                    v = f3(P(0, -1), P(-1, -1), P(-1, 0));
                break;
            case 5: { // vertical right
                const int z = 2 * x - y;
                if (z >= 0 && !(z & 1))
                    v = f2(P(x - (y >> 1) - 1, -1), P(x - (y >> 1), -1));
                else if (z > 0)
                    v = f3(P(x - (y >> 1) - 2, -1), P(x - (y >> 1) - 1, -1), P(x - (y >> 1), -1));
                else if (z == -1)
                    v = f3(P(-1, 0), P(-1, -1), P(0, -1));
                else
                    v = f3(P(-1, y - 2 * x - 1), P(-1, y - 2 * x - 2), P(-1, y - 2 * x - 3));
                break;
            }
            case 6: { // horizontal down
                const int z = 2 * y - x;
                if (z >= 0 && !(z & 1))
                    v = f2(P(-1, y - (x >> 1) - 1), P(-1, y - (x >> 1)));
                else if (z > 0)
                    v = f3(P(-1, y - (x >> 1) - 2), P(-1, y - (x >> 1) - 1), P(-1, y - (x >> 1)));
                else if (z == -1)
                    v = f3(P(-1, 0), P(-1, -1), P(0, -1));
                else
                    v = f3(P(x - 2 * y - 1, -1), P(x - 2 * y - 2, -1), P(x - 2 * y - 3, -1));
                break;
            }
            case 7: // vertical left
                v = (y & 1) ? f3(P(x + (y >> 1), -1), P(x + (y >> 1) + 1, -1), P(x + (y >> 1) + 2, -1))
                            : f2(P(x + (y >> 1), -1), P(x + (y >> 1) + 1, -1));
                break;
            default: { // 8, horizontal up
                const int z = x + 2 * y, lastZ = 2 * N - 3;
                if (z > lastZ)
                    v = P(-1, N - 1);
                else if (z == lastZ)
                    v = (P(-1, N - 2) + 3 * P(-1, N - 1) + 2) >> 2;
                else if (z & 1)
                    v = f3(P(-1, y + (x >> 1)), P(-1, y + (x >> 1) + 1), P(-1, y + (x >> 1) + 2));
                else
                    v = f2(P(-1, y + (x >> 1)), P(-1, y + (x >> 1) + 1));
                break;
            }
            }
            out[y * pitch + x] = ZelUint8(v);
        }
    }
}

// The 4x4 edge as one row of sixteen bytes: bytes 0 and 1 p[-1, 3], 2 to 4 p[-1, 2] to p[-1, 0],
// 5 the corner p[-1, -1], 6 to 13 p[0, -1] to p[7, -1], 14 and 15 p[7, -1] again, held as two
// 64-bit words (low, high). Only the samples a mode uses are read: the others may belong to a
// slice another thread is coding, and stay 0. Diagonal down left and vertical left (3, 7) use the
// row above and the above-right samples (repeated from p[3, -1] when they are missing),
// horizontal up (8) only the left column, the other directional modes the row above, the left
// column and the corner.
struct EdgeRow {
    std::uint64_t low, high;
};

inline EdgeRow EdgeRowOf(const ZelUint8 *src, ZelInt32 stride, bool top, bool left, bool corner, bool aboveRight)
{
    std::uint64_t above = 0, l = 0;
    if (top) {
        std::uint32_t t4;
        std::memcpy(&t4, src - stride, 4);
        if (aboveRight) {
            std::uint32_t r4;
            std::memcpy(&r4, src - stride + 4, 4);
            above = t4 | std::uint64_t(r4) << 32;
        } else {
            above = t4 | std::uint64_t((t4 >> 24) * 0x01010101u) << 32;
        }
    }
    if (left) {
        const std::uint64_t l3 = src[3 * stride - 1];
        l = l3 | l3 << 8 | std::uint64_t(src[2 * stride - 1]) << 16 | std::uint64_t(src[stride - 1]) << 24 |
            std::uint64_t(src[-1]) << 32;
    }
    if (corner) l |= std::uint64_t(src[-stride - 1]) << 40;
    return {l | above << 48, above >> 16 | (above >> 56) * 0x0101u << 48};
}

inline EdgeRow Edge4x4Row(const ZelUint8 *src, ZelInt32 stride, ZelUint32 mode, ZelUint32 aboveRight)
{
    const bool top = mode != 8, left = mode != 3 && mode != 7;
    return EdgeRowOf(src, stride, top, left, top && left, aboveRight != 0);
}

// The generic equations over the sixteen-byte edge row.
Edge<4> EdgeFromRow(const ZelUint8 edge[16])
{
    Edge<4> e{};
    e.top[-1] = e.left[-1] = edge[5];
    for (int x = 0; x < 8; ++x) e.top[x] = edge[6 + x];
    for (int y = 0; y < 4; ++y) e.left[y] = edge[4 - y];
    return e;
}

void Fill(ZelUint8 *out, int pitch, int n, int value)
{
    for (int y = 0; y < n; ++y) std::memset(out + y * pitch, value, size_t(n));
}

ZelInt32 Pred4x4Directional(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, int mode)
{
    ZelH264Pred4x4Directional(src, stride, ZelUint32(mode), 0, out);
    return 0;
}

// Modes 3 and 7 read the above-right samples when the flags say they are there.
ZelInt32 Pred4x4AboveRight(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags, int mode)
{
    const int f = modeAndFlags & 0x4F;
    if (f != mode && f != mode + 64) return kUnsupported;
    ZelH264Pred4x4Directional(src, stride, ZelUint32(mode), (f & 64) != 0, out);
    return 0;
}

// The order the 4x4 decision tries the modes other than the predicted one; of equal costs the
// first one tried stays.
constexpr ZelUint8 kPred4x4DecideOrder[9] = {1, 8, 5, 4, 6, 0, 3, 7, 2};

#if defined(__x86_64__)
// The mode bits of the first eight modes of that order, one 16-bit lane each, and the largest
// SAD of a 4x4 block.
alignas(16) constexpr ZelUint16 kPred4x4DecideBits[8] = {1u << 1, 1u << 8, 1u << 5, 1u << 4,
                                                         1u << 6, 1u << 0, 1u << 3, 1u << 7};
constexpr ZelUint32 kMaxSad4x4 = 16 * 255;

// Every directional 4x4 sample is either a three-tap value (a + 2b + c + 2) >> 2 centred on an
// edge byte or a two-tap value (a + b + 1) >> 1 of an edge byte and its right neighbour; these
// tables name, per output sample in raster order, the centre (first row of a mode) or the left
// byte (second row), 128 where the sample comes from the other kind. Two-tap 0 stands for p[-1, 3]
// itself (byte 0 repeats byte 1), three-tap 1 and 13 for the ends whose missing neighbour repeats.
alignas(16) constexpr ZelUint8 kEdgeShuffle[6][2][16] = {
    {{7, 8, 9, 10, 8, 9, 10, 11, 9, 10, 11, 12, 10, 11, 12, 13},
     {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128}},
    {{5, 6, 7, 8, 4, 5, 6, 7, 3, 4, 5, 6, 2, 3, 4, 5},
     {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128}},
    {{128, 128, 128, 128, 5, 6, 7, 8, 4, 128, 128, 128, 3, 5, 6, 7},
     {5, 6, 7, 8, 128, 128, 128, 128, 128, 5, 6, 7, 128, 128, 128, 128}},
    {{128, 5, 6, 7, 128, 4, 128, 5, 128, 3, 128, 4, 128, 2, 128, 3},
     {4, 128, 128, 128, 3, 128, 4, 128, 2, 128, 3, 128, 1, 128, 2, 128}},
    {{128, 128, 128, 128, 7, 8, 9, 10, 128, 128, 128, 128, 8, 9, 10, 11},
     {6, 7, 8, 9, 128, 128, 128, 128, 7, 8, 9, 10, 128, 128, 128, 128}},
    {{128, 3, 128, 2, 128, 2, 128, 1, 128, 1, 128, 128, 128, 128, 128, 128},
     {3, 128, 2, 128, 2, 128, 1, 128, 1, 128, 0, 0, 0, 0, 0, 0}},
};
#endif

#if defined(__x86_64__)
// (a + 2 b + c + 2) >> 2 exactly, bytes lane by lane: avg(a, c) rounds up; taking back the odd
// bit of a + c makes it floor((a + c) / 2), and the second average then rounds as the filter does.
__attribute__((target("ssse3"))) inline __m128i ThreeTap(__m128i a, __m128i b, __m128i c)
{
    const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
    return _mm_avg_epu8(ac, b);
}
#endif

} // namespace

extern "C" {

void ZelH264Pred4x4Directional_C_(const ZelUint8 *src, ZelInt32 stride, ZelUint32 mode, ZelUint32 aboveRight,
                                  ZelUint8 *out)
{
    const EdgeRow row = Edge4x4Row(src, stride, mode, aboveRight);
    ZelUint8 edge[16];
    for (int k = 0; k < 8; ++k) {
        edge[k] = ZelUint8(row.low >> (8 * k));
        edge[8 + k] = ZelUint8(row.high >> (8 * k));
    }
    Directional<4>(EdgeFromRow(edge), int(mode), out, 4);
}

#if defined(__x86_64__)
__attribute__((target("ssse3"))) void ZelH264Pred4x4Directional_Ssse3_(const ZelUint8 *src, ZelInt32 stride,
                                                                       ZelUint32 mode, ZelUint32 aboveRight,
                                                                       ZelUint8 *out)
{
    const EdgeRow row = Edge4x4Row(src, stride, mode, aboveRight);
    const __m128i x = _mm_set_epi64x(ZelInt64(row.high), ZelInt64(row.low));
    const __m128i left = _mm_slli_si128(x, 1), right = _mm_srli_si128(x, 1);
    const __m128i three = ThreeTap(left, x, right);
    const __m128i two = _mm_avg_epu8(x, right);
    const ZelUint8(*t)[16] = kEdgeShuffle[mode - 3];
    const __m128i r = _mm_or_si128(_mm_shuffle_epi8(three, _mm_load_si128(reinterpret_cast<const __m128i *>(t[0]))),
                                   _mm_shuffle_epi8(two, _mm_load_si128(reinterpret_cast<const __m128i *>(t[1]))));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), r);
}
#else
void ZelH264Pred4x4Directional_Ssse3_(const ZelUint8 *src, ZelInt32 stride, ZelUint32 mode, ZelUint32 aboveRight,
                                      ZelUint8 *out)
{
    ZelH264Pred4x4Directional_C_(src, stride, mode, aboveRight, out);
}
#endif

ZelH264Pred4x4DirectionalFn ZelH264Pred4x4Directional = ZelH264Pred4x4Directional_C_;

void ZelH264Pred4x4Candidates_C_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                 const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 (*pred)[16], ZelUint32 *sad)
{
    for (ZelUint32 m = 0; m < 9; ++m) {
        if (!(modes & (1u << m))) continue;
        if (ZelH264IntraPred_(nbr, nbrStride, pred[m], ZelUint8(m | flags)) != 0) {
            sad[m] = ZEL_H264_PRED4x4_REFUSED;
            continue;
        }
        ZelUint32 sum = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int d = int(src[y * srcStride + x]) - int(pred[m][4 * y + x]);
                sum += ZelUint32(d < 0 ? -d : d);
            }
        sad[m] = sum;
    }
}

#if defined(__x86_64__)
// What the vector 4x4 kernels predict from: the edge row holding the samples the modes in
// `modes` read (and nothing more), its three-tap and two-tap filtered values, and the source block.
struct Pred4x4Inputs {
    __m128i x, three, two, block;
};

static __attribute__((target("ssse3"))) inline Pred4x4Inputs Pred4x4InputsOf(const ZelUint8 *nbr, ZelInt32 nbrStride,
                                                                             ZelUint8 flags, ZelUint32 modes,
                                                                             const ZelUint8 *src, ZelInt32 srcStride)
{
    const bool leftFlag = flags & 16, aboveFlag = flags & 32, aboveRightFlag = flags & 64;
    const bool dc = modes & 4u;
    const bool top = (modes & 0xF9u) != 0 || (dc && aboveFlag);
    const bool left = (modes & 0x172u) != 0 || (dc && leftFlag);
    const bool corner = (modes & 0x70u) != 0;
    // The edge row of EdgeRowOf, put together in the register: the left column and the corner in
    // the low half (p[-1, 3] to p[-1, 0], then the corner), the row above with its above-right
    // half in the high half, spread out by one shuffle.
    __m128i above = _mm_setzero_si128();
    if (top) {
        if ((modes & 0x88u) && aboveRightFlag) {
            above = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nbr - nbrStride));
        } else {
            std::int32_t t4;
            std::memcpy(&t4, nbr - nbrStride, 4);
            above = _mm_shuffle_epi8(_mm_cvtsi32_si128(t4), _mm_setr_epi8(0, 1, 2, 3, 3, 3, 3, 3, -1, -1, -1, -1, -1,
                                                                          -1, -1, -1));
        }
    }
    std::uint64_t low = 0;
    if (left)
        low = std::uint64_t(nbr[3 * nbrStride - 1]) | std::uint64_t(nbr[2 * nbrStride - 1]) << 8 |
              std::uint64_t(nbr[nbrStride - 1]) << 16 | std::uint64_t(nbr[-1]) << 24;
    if (corner) low |= std::uint64_t(nbr[-nbrStride - 1]) << 32;
    Pred4x4Inputs in;
    in.x = _mm_shuffle_epi8(_mm_unpacklo_epi64(_mm_cvtsi64_si128(ZelInt64(low)), above),
                            _mm_setr_epi8(0, 0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15));
    const __m128i l = _mm_slli_si128(in.x, 1), r = _mm_srli_si128(in.x, 1);
    in.three = ThreeTap(l, in.x, r);
    in.two = _mm_avg_epu8(in.x, r);
    auto load4 = [](const ZelUint8 *p) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    };
    in.block = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(src), load4(src + srcStride)),
                                  _mm_unpacklo_epi32(load4(src + 2 * srcStride), load4(src + 3 * srcStride)));
    return in;
}

static __attribute__((target("ssse3"))) inline ZelUint32 Sad4x4(__m128i block, __m128i p)
{
    const __m128i d = _mm_sad_epu8(block, p);
    return ZelUint32(_mm_cvtsi128_si32(d) + _mm_cvtsi128_si32(_mm_srli_si128(d, 8)));
}

// The prediction of mode m from the edge row, its three-tap and two-tap values and the DC
// availability.
static __attribute__((target("ssse3"))) inline __m128i Pred4x4Of(ZelUint32 m, const Pred4x4Inputs &in,
                                                                 bool leftFlag, bool aboveFlag)
{
    const __m128i x = in.x;
    if (m == 0) return _mm_shuffle_epi8(x, _mm_setr_epi8(6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9));
    if (m == 1) return _mm_shuffle_epi8(x, _mm_setr_epi8(4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1));
    if (m == 2) {
        // The row above (bytes 6 to 9) gathered to the low half and the left column (1 to 4) to
        // the high half: one sum of absolute values gives both sums.
        const __m128i sums = _mm_sad_epu8(
            _mm_shuffle_epi8(x, _mm_setr_epi8(6, 7, 8, 9, -1, -1, -1, -1, 1, 2, 3, 4, -1, -1, -1, -1)),
            _mm_setzero_si128());
        const int sumTop = _mm_cvtsi128_si32(sums), sumLeft = _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
        const int v = leftFlag && aboveFlag ? (sumLeft + sumTop + 4) >> 3
                      : leftFlag            ? (sumLeft + 2) >> 2
                      : aboveFlag           ? (sumTop + 2) >> 2
                                            : 128;
        return _mm_set1_epi8(char(v));
    }
    const ZelUint8(*t)[16] = kEdgeShuffle[m - 3];
    return _mm_or_si128(_mm_shuffle_epi8(in.three, _mm_load_si128(reinterpret_cast<const __m128i *>(t[0]))),
                        _mm_shuffle_epi8(in.two, _mm_load_si128(reinterpret_cast<const __m128i *>(t[1]))));
}

__attribute__((target("ssse3"))) void ZelH264Pred4x4Candidates_Ssse3_(const ZelUint8 *nbr, ZelInt32 nbrStride,
                                                                      ZelUint8 flags, ZelUint32 modes,
                                                                      const ZelUint8 *src, ZelInt32 srcStride,
                                                                      ZelUint8 (*pred)[16], ZelUint32 *sad)
{
    const bool leftFlag = flags & 16, aboveFlag = flags & 32, aboveRightFlag = flags & 64;
    // The one combination a predictor refuses (DC with above right but not above) goes the plain way.
    if (aboveRightFlag && !aboveFlag) {
        ZelH264Pred4x4Candidates_C_(nbr, nbrStride, flags, modes, src, srcStride, pred, sad);
        return;
    }
    // The union of the samples the asked modes read, and nothing more.
    const Pred4x4Inputs in = Pred4x4InputsOf(nbr, nbrStride, flags, modes, src, srcStride);
    for (ZelUint32 m = 0; m < 9; ++m) {
        if (!(modes & (1u << m))) continue;
        const __m128i p = Pred4x4Of(m, in, leftFlag, aboveFlag);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pred[m]), p);
        sad[m] = Sad4x4(in.block, p);
    }
}
#else
void ZelH264Pred4x4Candidates_Ssse3_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                     const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 (*pred)[16], ZelUint32 *sad)
{
    ZelH264Pred4x4Candidates_C_(nbr, nbrStride, flags, modes, src, srcStride, pred, sad);
}
#endif

ZelH264Pred4x4CandidatesFn ZelH264Pred4x4Candidates = ZelH264Pred4x4Candidates_C_;

void ZelH264Pred4x4Decide_C_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 predicted,
                             ZelUint32 others, ZelUint32 lambda4, const ZelUint8 *src, ZelInt32 srcStride,
                             ZelUint8 *pred, ZelUint32 *cost, ZelUint8 *mode)
{
    ZelUint32 best = 0xFFFFFFFFu;
    ZelUint8 bestMode = 2;
    ZelUint8 trial[9][16];
    ZelUint32 sad[9];
    if (predicted < 9) {
        ZelH264Pred4x4Candidates_C_(nbr, nbrStride, flags, 1u << predicted, src, srcStride, trial, sad);
        if (sad[predicted] != ZEL_H264_PRED4x4_REFUSED) {
            best = sad[predicted];
            bestMode = ZelUint8(predicted);
            std::memcpy(pred, trial[predicted], 16);
            if (lambda4 >= best) {
                *cost = best;
                *mode = bestMode;
                return;
            }
        }
    }
    others &= 0x1FFu;
    if (others != 0) ZelH264Pred4x4Candidates_C_(nbr, nbrStride, flags, others, src, srcStride, trial, sad);
    ZelUint8 chosen = 0xFF;
    for (ZelUint8 m : kPred4x4DecideOrder) {
        if (!(others & (1u << m)) || sad[m] == ZEL_H264_PRED4x4_REFUSED) continue;
        const ZelUint32 c = sad[m] + lambda4;
        if (c < best) {
            best = c;
            bestMode = m;
            chosen = m;
        }
    }
    if (chosen != 0xFF) std::memcpy(pred, trial[chosen], 16);
    *cost = best;
    *mode = bestMode;
}

#if defined(__x86_64__)
// The vector decision's body, taken whole into each form: built for AVX2 the same steps keep
// their sources in place (three-operand forms) instead of copying registers first.
static __attribute__((target("ssse3"), always_inline)) inline void
Pred4x4DecideVector(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 predicted, ZelUint32 others,
                    ZelUint32 lambda4, const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                    ZelUint8 *mode)
{
    const bool leftFlag = flags & 16, aboveFlag = flags & 32, aboveRightFlag = flags & 64;
    // The combination the DC predictor refuses goes the plain way, as the candidates' kernel does.
    if (aboveRightFlag && !aboveFlag) {
        ZelH264Pred4x4Decide_C_(nbr, nbrStride, flags, predicted, others, lambda4, src, srcStride, pred, cost, mode);
        return;
    }
    others &= 0x1FFu;
    // One edge row for every mode the decision may try: the union of the samples they read.
    const ZelUint32 modes = others | (predicted < 9 ? 1u << predicted : 0u);
    const Pred4x4Inputs in = Pred4x4InputsOf(nbr, nbrStride, flags, modes, src, srcStride);
    ZelUint32 best = 0xFFFFFFFFu;
    ZelUint8 bestMode = 2;
    __m128i bestPred = _mm_setzero_si128();
    bool chosen = false;
    if (predicted < 9) {
        bestPred = Pred4x4Of(predicted, in, leftFlag, aboveFlag);
        best = Sad4x4(in.block, bestPred);
        bestMode = ZelUint8(predicted);
        chosen = true;
        if (lambda4 >= best) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pred), bestPred);
            *cost = best;
            *mode = bestMode;
            return;
        }
    }
    if (others != 0 && lambda4 <= 0xFFFFFFFFu - kMaxSad4x4) {
        // Every other mode pays the same lambda4, and no sum wraps: the loop below ends on the
        // first mode in its order with the lowest SAD, when that beats the best so far. So the
        // first eight of the order have their SADs side by side in one register (those not
        // asked for at 0x7FFF, above any SAD), and one minimum and the first lane holding it
        // give that mode; DC, last in the order, wins only when lower.
        __m128i p[8];
        for (int k = 0; k < 8; ++k) p[k] = Pred4x4Of(kPred4x4DecideOrder[k], in, leftFlag, aboveFlag);
        auto sad = [&](int k) { return _mm_sad_epu8(in.block, p[k]); };
        const __m128i sums = _mm_packs_epi32(
            _mm_hadd_epi32(_mm_hadd_epi32(sad(0), sad(1)), _mm_hadd_epi32(sad(2), sad(3))),
            _mm_hadd_epi32(_mm_hadd_epi32(sad(4), sad(5)), _mm_hadd_epi32(sad(6), sad(7))));
        const __m128i asked = _mm_and_si128(_mm_set1_epi16(short(others)),
                                            _mm_load_si128(reinterpret_cast<const __m128i *>(kPred4x4DecideBits)));
        const __m128i v = _mm_or_si128(sums, _mm_srli_epi16(_mm_cmpeq_epi16(asked, _mm_setzero_si128()), 1));
        __m128i low = _mm_min_epi16(v, _mm_shuffle_epi32(v, 0x4E));
        low = _mm_min_epi16(low, _mm_shuffle_epi32(low, 0xB1));
        low = _mm_min_epi16(low, _mm_shufflehi_epi16(_mm_shufflelo_epi16(low, 0xB1), 0xB1));
        const int k = __builtin_ctz(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, low)))) >> 1;
        ZelUint32 s = ZelUint32(_mm_cvtsi128_si32(low)) & 0xFFFFu;
        ZelUint8 m = kPred4x4DecideOrder[k];
        __m128i mp = p[k];
        if (others & 4u) {
            const __m128i dc = Pred4x4Of(2, in, leftFlag, aboveFlag);
            const ZelUint32 sdc = Sad4x4(in.block, dc);
            if (sdc < s) {
                s = sdc;
                m = 2;
                mp = dc;
            }
        }
        if (s + lambda4 < best) {
            best = s + lambda4;
            bestMode = m;
            bestPred = mp;
            chosen = true;
        }
        others = 0;
    }
    // Only where the sums could wrap are the modes costed one by one; the common case has none
    // left and skips the walk over the order.
    for (ZelUint8 m : kPred4x4DecideOrder) {
        if (others == 0) break;
        if (!(others & (1u << m))) continue;
        others &= ~(1u << m);
        const __m128i p = Pred4x4Of(m, in, leftFlag, aboveFlag);
        const ZelUint32 c = Sad4x4(in.block, p) + lambda4;
        if (c < best) {
            best = c;
            bestMode = m;
            bestPred = p;
            chosen = true;
        }
    }
    if (chosen) _mm_storeu_si128(reinterpret_cast<__m128i *>(pred), bestPred);
    *cost = best;
    *mode = bestMode;
}

__attribute__((target("ssse3"))) void ZelH264Pred4x4Decide_Ssse3_(const ZelUint8 *nbr, ZelInt32 nbrStride,
                                                                  ZelUint8 flags, ZelUint32 predicted,
                                                                  ZelUint32 others, ZelUint32 lambda4,
                                                                  const ZelUint8 *src, ZelInt32 srcStride,
                                                                  ZelUint8 *pred, ZelUint32 *cost, ZelUint8 *mode)
{
    Pred4x4DecideVector(nbr, nbrStride, flags, predicted, others, lambda4, src, srcStride, pred, cost, mode);
}

__attribute__((target("avx2"))) void ZelH264Pred4x4Decide_Avx2_(const ZelUint8 *nbr, ZelInt32 nbrStride,
                                                                ZelUint8 flags, ZelUint32 predicted, ZelUint32 others,
                                                                ZelUint32 lambda4, const ZelUint8 *src,
                                                                ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                                                                ZelUint8 *mode)
{
    Pred4x4DecideVector(nbr, nbrStride, flags, predicted, others, lambda4, src, srcStride, pred, cost, mode);
}
#else
void ZelH264Pred4x4Decide_Avx2_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 predicted,
                                ZelUint32 others, ZelUint32 lambda4, const ZelUint8 *src, ZelInt32 srcStride,
                                ZelUint8 *pred, ZelUint32 *cost, ZelUint8 *mode)
{
    ZelH264Pred4x4Decide_C_(nbr, nbrStride, flags, predicted, others, lambda4, src, srcStride, pred, cost, mode);
}

void ZelH264Pred4x4Decide_Ssse3_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 predicted,
                                 ZelUint32 others, ZelUint32 lambda4, const ZelUint8 *src, ZelInt32 srcStride,
                                 ZelUint8 *pred, ZelUint32 *cost, ZelUint8 *mode)
{
    ZelH264Pred4x4Decide_C_(nbr, nbrStride, flags, predicted, others, lambda4, src, srcStride, pred, cost, mode);
}
#endif

ZelH264Pred4x4DecideFn ZelH264Pred4x4Decide = ZelH264Pred4x4Decide_C_;
ZelH264Pred16x16DecideFn ZelH264Pred16x16Decide = ZelH264Pred16x16Decide_Sse2_;
ZelH264PredChromaDecideFn ZelH264PredChromaDecide = ZelH264PredChromaDecide_Sse2_;

} // extern "C"

namespace {

int SumAbove(const ZelUint8 *src, ZelInt32 stride, int n)
{
    int s = 0;
    for (int x = 0; x < n; ++x) s += src[-stride + x];
    return s;
}

int SumLeft(const ZelUint8 *src, ZelInt32 stride, int n)
{
    int s = 0;
    for (int y = 0; y < n; ++y) s += src[y * stride - 1];
    return s;
}

#if defined(__x86_64__)
// The plane rows: lane x holds a + b (x - centre) + c (y - centre) + 16, advanced by c per row;
// row(y, samples) receives each row's samples x = 0 .. 15 (for n = 8 the first eight count).
template <class Row>
inline void PlaneRowsEach(int a, int b, int c, int n, Row row)
{
    const int centre = n / 2 - 1;
    __m128i row0 = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i row1 = _mm_add_epi16(row0, _mm_set1_epi16(8));
    const __m128i bv = _mm_set1_epi16(ZelInt16(b));
    const __m128i start = _mm_set1_epi16(ZelInt16(a - b * centre - c * centre + 16));
    row0 = _mm_add_epi16(start, _mm_mullo_epi16(row0, bv));
    row1 = _mm_add_epi16(start, _mm_mullo_epi16(row1, bv));
    const __m128i cv = _mm_set1_epi16(ZelInt16(c));
    for (int y = 0; y < n; ++y) {
        row(y, _mm_packus_epi16(_mm_srai_epi16(row0, 5), _mm_srai_epi16(row1, 5)));
        row0 = _mm_add_epi16(row0, cv);
        row1 = _mm_add_epi16(row1, cv);
    }
}
#endif

// The plane rows (n x n samples at out).
void PlaneRows(int a, int b, int c, int n, ZelUint8 *out, ZelInt32 outStride)
{
#if defined(__x86_64__)
    PlaneRowsEach(a, b, c, n, [&](int y, __m128i p) {
        if (n == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + y * outStride), p);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * outStride), p);
    });
#else
    const int centre = n / 2 - 1;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) out[y * outStride + x] = Clip1((a + b * (x - centre) + c * (y - centre) + 16) >> 5);
#endif
}

// The plane mode's parameters a, b and c of an n x n block (16 luma, 8 chroma); it reads the row
// above, the left column and the corner.
struct PlaneParams {
    int a, b, c;
};
inline PlaneParams PlaneParamsOf(const ZelUint8 *src, ZelInt32 stride, int n)
{
    const ZelUint8 *above = src - stride;
    const int half = n / 2;
    int h = 0, v = 0;
    for (int k = 0; k < half; ++k) {
        h += (k + 1) * (above[half + k] - above[half - 2 - k]);
        v += (k + 1) * (src[(half + k) * stride - 1] - src[(half - 2 - k) * stride - 1]);
    }
    const int scale = n == 16 ? 5 : 34;
    return {16 * (src[(n - 1) * stride - 1] + above[n - 1]), (scale * h + 32) >> 6, (scale * v + 32) >> 6};
}

// The chroma DC values of the four 4x4 blocks (raster order) from the sums of the half edges
// (t0, t1 above, l0, l1 left) and which edges there are. Top-left and bottom-right take both
// edges when present; the other two prefer their own.
inline void ChromaDcFromSums(bool left, bool above, int t0, int t1, int l0, int l1, int dc[4])
{
    dc[0] = left && above ? (t0 + l0 + 4) >> 3 : left ? (l0 + 2) >> 2 : above ? (t0 + 2) >> 2 : 128;
    dc[1] = above ? (t1 + 2) >> 2 : left ? (l0 + 2) >> 2 : 128;
    dc[2] = left ? (l1 + 2) >> 2 : above ? (t0 + 2) >> 2 : 128;
    dc[3] = left && above ? (t1 + l1 + 4) >> 3 : left ? (l1 + 2) >> 2 : above ? (t1 + 2) >> 2 : 128;
}

// The chroma DC values of the four 4x4 blocks (raster order) with the predictor flags f (16 left,
// 32 above). An edge that is not available is not read: another slice thread may be writing it.
inline void ChromaDcValues(const ZelUint8 *src, ZelInt32 stride, int f, int dc[4])
{
    const bool left = f & 16, above = f & 32;
    const int t0 = above ? SumAbove(src, stride, 4) : 0, t1 = above ? SumAbove(src + 4, stride, 4) : 0;
    const int l0 = left ? SumLeft(src, stride, 4) : 0, l1 = left ? SumLeft(src + 4 * stride, stride, 4) : 0;
    ChromaDcFromSums(left, above, t0, t1, l0, l1, dc);
}

// Sum of absolute differences of two n x n blocks (pitch of b: n).
ZelUint32 SadOf(const ZelUint8 *a, ZelInt32 aStride, const ZelUint8 *b, int n)
{
    ZelUint32 sum = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int d = int(a[y * aStride + x]) - int(b[n * y + x]);
            sum += ZelUint32(d < 0 ? -d : d);
        }
    return sum;
}

// The filtered reference samples of an 8x8 block.
Edge<8> Filtered8x8(const ZelUint8 *src, ZelInt32 stride, ZelUint8 availability)
{
    const bool left = availability & 8, above = availability & 4, aboveRight = availability & 2,
               corner = availability & 1;
    int p[16];
    int q = corner ? src[-stride - 1] : 0;
    // The edge's samples from zero (sides not there are read as such) through fixed-size
    // stores, where a value-initialised edge was GCC's `rep stos`, once an 8x8 block.
    Edge<8> e;
    ZelH264ZeroBytes<sizeof e.topStore>(e.topStore);
    ZelH264ZeroBytes<sizeof e.leftStore>(e.leftStore);
    if (above) {
        for (int x = 0; x < 8; ++x) p[x] = src[-stride + x];
        for (int x = 8; x < 16; ++x) p[x] = aboveRight ? src[-stride + x] : p[7];
        e.top[0] = corner ? (q + 2 * p[0] + p[1] + 2) >> 2 : (3 * p[0] + p[1] + 2) >> 2;
        for (int x = 1; x < 15; ++x) e.top[x] = (p[x - 1] + 2 * p[x] + p[x + 1] + 2) >> 2;
        e.top[15] = (p[14] + 3 * p[15] + 2) >> 2;
    }
    if (left) ZelH264FilterLeft8x8_(src, stride, availability, e.left);
    if (corner) {
        const int p0 = above ? src[-stride] : 0, l0 = left ? src[-1] : 0;
        if (above && left)
            q = (p0 + 2 * q + l0 + 2) >> 2;
        else if (above)
            q = (3 * q + p0 + 2) >> 2;
        else if (left)
            q = (3 * q + l0 + 2) >> 2;
        e.top[-1] = e.left[-1] = q;
    }
    return e;
}

inline void StoreRow8(ZelUint8 *p, std::uint64_t row)
{
    // Little-endian lanes: byte x of the row is bits 8x..8x+7.
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        std::memcpy(p, &row, 8);
    } else {
        for (int x = 0; x < 8; ++x) p[x] = ZelUint8(row >> (8 * x));
    }
}

// The rows of directional mode kMode (3 to 8) from the lines along the edge (see below), one
// instance a mode: its loops hold no switch, which GCC kept inside them for every sample.
template <int kMode>
__attribute__((always_inline)) inline void DirectionalRows8(const int *E, const int *G, const int *H, ZelUint8 *out,
                                                            int pitch)
{
    for (int y = 0; y < 8; ++y) {
        // The row gathered in a register and stored whole: the residual add reads it back as one
        // load, which eight byte stores would stall.
        std::uint64_t row = 0;
        for (int x = 0; x < 8; ++x) {
            int v;
            if constexpr (kMode == 3) {
                v = x + y == 14 ? (E[23] + 3 * E[24] + 2) >> 2 : G[10 + x + y];
            } else if constexpr (kMode == 4) {
                v = G[8 + x - y];
            } else if constexpr (kMode == 5) {
                v = x >= y / 2 ? ((y & 1) ? G[8 + x - y / 2] : H[8 + x - y / 2]) : G[9 - y + 2 * x];
            } else if constexpr (kMode == 6) {
                const int z = 2 * y - x;
                v = z >= -1 ? ((z & 1) ? G[8 - y + (x >> 1)] : H[7 - y + (x >> 1)]) : G[7 + x - 2 * y];
            } else if constexpr (kMode == 7) {
                v = (y & 1) ? G[10 + x + (y >> 1)] : H[9 + x + (y >> 1)];
            } else {
                const int z = x + 2 * y, j = y + (x >> 1);
                v = z > 13 ? E[0] : z == 13 ? (E[1] + 3 * E[0] + 2) >> 2 : (z & 1) ? G[6 - j] : H[6 - j];
            }
            row |= std::uint64_t(ZelUint8(v)) << (8 * x);
        }
        StoreRow8(out + y * pitch, row);
    }
}

// Modes 3 to 8 of an 8x8 block from lines along its edge: every sample of a directional mode is
// one of the two- or three-tap averages of neighbouring edge samples, so the averages are taken
// once along the edge (E: the left column from the bottom up, the corner, the row above with its
// right half) and each sample is a lookup. The same values as the equations, sample by sample.
void DirectionalLines8(const Edge<8> &e, int mode, ZelUint8 *out, int pitch)
{
    int E[25]; // E[7 - k] = p[-1, k] (k 0..7), E[9 + k] = p[k, -1] (k -1..15; E[8] the corner)
    for (int k = 0; k < 8; ++k) E[7 - k] = e.left[k];
    for (int k = -1; k < 16; ++k) E[9 + k] = e.top[k];
    int G[24], H[24]; // G[i]: the three-tap average centred on E[i]; H[i]: the two-tap one of E[i], E[i + 1]
    G[0] = 0;
    for (int i = 1; i < 24; ++i) G[i] = (E[i - 1] + 2 * E[i] + E[i + 1] + 2) >> 2;
    for (int i = 0; i < 24; ++i) H[i] = (E[i] + E[i + 1] + 1) >> 1;
    switch (mode) {
    case 3: DirectionalRows8<3>(E, G, H, out, pitch); break;
    case 4: DirectionalRows8<4>(E, G, H, out, pitch); break;
    case 5: DirectionalRows8<5>(E, G, H, out, pitch); break;
    case 6: DirectionalRows8<6>(E, G, H, out, pitch); break;
    case 7: DirectionalRows8<7>(E, G, H, out, pitch); break;
    default: DirectionalRows8<8>(E, G, H, out, pitch); break;
    }
}

#if defined(__x86_64__)
// Where each sample of the directional modes 3 to 8 of an 8x8 block comes from, as
// DirectionalRows8 takes it: a three-tap average G (source 0), a two-tap one H (source 1), at an
// index along the edge, or E[0] itself (source 2). Its two special samples are G's ends with the
// edge's end samples repeated: (E[23] + 3 E[24] + 2) >> 2 is G[24], (E[1] + 3 E[0] + 2) >> 2 G[0].
struct EdgePick {
    int source, index;
};
constexpr EdgePick PickOf(int mode, int x, int y)
{
    switch (mode) {
    case 3: return {0, x + y == 14 ? 24 : 10 + x + y};
    case 4: return {0, 8 + x - y};
    case 5: return x >= y / 2 ? EdgePick{(y & 1) ? 0 : 1, 8 + x - y / 2} : EdgePick{0, 9 - y + 2 * x};
    case 6: {
        const int z = 2 * y - x;
        return z >= -1 ? ((z & 1) ? EdgePick{0, 8 - y + (x >> 1)} : EdgePick{1, 7 - y + (x >> 1)})
                       : EdgePick{0, 7 + x - 2 * y};
    }
    case 7: return (y & 1) ? EdgePick{0, 10 + x + (y >> 1)} : EdgePick{1, 9 + x + (y >> 1)};
    default: {
        const int z = x + 2 * y, j = y + (x >> 1);
        return z > 13 ? EdgePick{2, 0} : z == 13 ? EdgePick{0, 0} : (z & 1) ? EdgePick{0, 6 - j} : EdgePick{1, 6 - j};
    }
    }
}

// The byte shuffles of each mode's row pairs (rows 2p and 2p + 1 in bytes 0-7 and 8-15) over the
// four registers G[0..15], G[16..31], H[0..15] and H[16..31] (whose unused byte 15, H[31], holds
// E[0]); 0x80 where a sample comes from another register.
struct Shuffles8x8 {
    alignas(16) ZelUint8 at[6][4][4][16];
};
constexpr Shuffles8x8 MakeShuffles8x8()
{
    Shuffles8x8 t{};
    for (int m = 0; m < 6; ++m)
        for (int p = 0; p < 4; ++p)
            for (int b = 0; b < 16; ++b) {
                const EdgePick pick = PickOf(3 + m, b & 7, 2 * p + (b >> 3));
                const int reg = pick.source == 2 ? 3 : 2 * pick.source + (pick.index >= 16 ? 1 : 0);
                const int byte = pick.source == 2 ? 15 : pick.index & 15;
                for (int r = 0; r < 4; ++r) t.at[m][p][r][b] = ZelUint8(r == reg ? byte : 0x80);
            }
    return t;
}
constexpr Shuffles8x8 kShuffles8x8 = MakeShuffles8x8();

__attribute__((target("ssse3"))) inline __m128i Picked(__m128i v, const ZelUint8 *shuffle)
{
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(shuffle)));
}

#endif

// Intra_8x8 with the directional modes from the edge's lines (kLines) or from their equations
// sample by sample (the plain twin).
template <bool kLines>
ZelInt32 Pred8x8(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride, ZelUint8 availability,
                 ZelUint32 mode)
{
    mode &= 0xFF;
    if (mode >= 9) return kUnsupported;
    const Edge<8> e = Filtered8x8(src, stride, availability);
    switch (mode) {
    case 0: {
        std::uint64_t row = 0;
        for (int x = 0; x < 8; ++x) row |= std::uint64_t(ZelUint8(e.top[x])) << (8 * x);
        for (int y = 0; y < 8; ++y) StoreRow8(out + y * outStride, row);
        break;
    }
    case 1:
        for (int y = 0; y < 8; ++y) std::memset(out + y * outStride, e.left[y], 8);
        break;
    case 2: {
        const bool left = availability & 8, above = availability & 4;
        int sumT = 0, sumL = 0;
        for (int k = 0; k < 8; ++k) sumT += e.top[k], sumL += e.left[k];
        const int v = left && above ? (sumT + sumL + 8) >> 4 : left ? (sumL + 4) >> 3 : above ? (sumT + 4) >> 3 : 128;
        for (int y = 0; y < 8; ++y) std::memset(out + y * outStride, v, 8);
        break;
    }
    default:
        if (kLines) DirectionalLines8(e, int(mode), out, outStride);
        else Directional<8>(e, int(mode), out, outStride);
        break;
    }
    return 0;
}

} // namespace

extern "C" {

ZelUint8 ZelH264ConvertNeighborFlags_(ZelUint8 availability)
{
    return ZelUint8(((availability & 8) << 1) | ((availability & 4) << 3) | ((availability & 2) << 5));
}

ZelInt32 ZelH264Pred4x4Vertical_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    for (int y = 0; y < 4; ++y) std::memcpy(out + 4 * y, src - stride, 4);
    return 0;
}

ZelInt32 ZelH264Pred4x4Horizontal_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    for (int y = 0; y < 4; ++y) std::memset(out + 4 * y, src[y * stride - 1], 4);
    return 0;
}

ZelInt32 ZelH264Pred4x4Dc_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags)
{
    // Above-right flagged without the row above cannot come from a picture: refused.
    if ((modeAndFlags & 64) && !(modeAndFlags & 32)) return kUnsupported;
    int v = 0;
    switch (modeAndFlags & 0x3F) {
    case 2: v = 128; break;
    case 2 + 16: v = (SumLeft(src, stride, 4) + 2) >> 2; break;
    case 2 + 32: v = (SumAbove(src, stride, 4) + 2) >> 2; break;
    case 2 + 48: v = (SumLeft(src, stride, 4) + SumAbove(src, stride, 4) + 4) >> 3; break;
    default: return kUnsupported;
    }
    Fill(out, 4, 4, v);
    return 0;
}

ZelInt32 ZelH264Pred4x4DiagDownLeft_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags)
{
    return Pred4x4AboveRight(src, stride, out, modeAndFlags, 3);
}

ZelInt32 ZelH264Pred4x4DiagDownRight_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    return Pred4x4Directional(src, stride, out, 4);
}

ZelInt32 ZelH264Pred4x4VerticalRight_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    return Pred4x4Directional(src, stride, out, 5);
}

ZelInt32 ZelH264Pred4x4HorizontalDown_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    return Pred4x4Directional(src, stride, out, 6);
}

ZelInt32 ZelH264Pred4x4VerticalLeft_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags)
{
    return Pred4x4AboveRight(src, stride, out, modeAndFlags, 7);
}

ZelInt32 ZelH264Pred4x4HorizontalUp_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    return Pred4x4Directional(src, stride, out, 8);
}

ZelInt32 ZelH264Pred16x16Vertical_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    for (int y = 0; y < 16; ++y) std::memcpy(out + 16 * y, src - stride, 16);
    return 0;
}

ZelInt32 ZelH264Pred16x16Horizontal_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    for (int y = 0; y < 16; ++y) std::memset(out + 16 * y, src[y * stride - 1], 16);
    return 0;
}

ZelInt32 ZelH264Pred16x16Dc_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags)
{
    int v = 0;
    switch (modeAndFlags & 0x3F) {
    case 2: v = 128; break;
    case 2 + 16: v = (SumLeft(src, stride, 16) + 8) >> 4; break;
    case 2 + 32: v = (SumAbove(src, stride, 16) + 8) >> 4; break;
    case 2 + 48: v = (SumLeft(src, stride, 16) + SumAbove(src, stride, 16) + 16) >> 5; break;
    default: return kUnsupported;
    }
    Fill(out, 16, 16, v);
    return 0;
}

void ZelH264Pred16x16PlaneSse_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride)
{
    const PlaneParams p = PlaneParamsOf(src, stride, 16);
    PlaneRows(p.a, p.b, p.c, 16, out, outStride);
}

ZelInt32 ZelH264Pred16x16Plane_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    ZelH264Pred16x16PlaneSse_(src, stride, out, 16);
    return 0;
}

ZelInt32 ZelH264PredChromaDc_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags)
{
    const int f = modeAndFlags & 0x3F;
    if (f != 0 && f != 16 && f != 32 && f != 48) return kUnsupported;
    int dc[4];
    ChromaDcValues(src, stride, f, dc);
    // Each row stored whole: the residual add reads it back as one load, which two half-row
    // stores would stall.
    for (int half = 0; half < 2; ++half) {
        const std::uint64_t row = std::uint64_t(ZelUint8(dc[2 * half])) * 0x01010101u |
                                  (std::uint64_t(ZelUint8(dc[2 * half + 1])) * 0x01010101u) << 32;
        for (int y = 4 * half; y < 4 * half + 4; ++y) StoreRow8(out + 8 * y, row);
    }
    return 0;
}

ZelInt32 ZelH264PredChromaHorizontal_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    for (int y = 0; y < 8; ++y) std::memset(out + 8 * y, src[y * stride - 1], 8);
    return 0;
}

ZelInt32 ZelH264PredChromaVertical_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    for (int y = 0; y < 8; ++y) std::memcpy(out + 8 * y, src - stride, 8);
    return 0;
}

void ZelH264PredChromaPlaneSse_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride)
{
    const PlaneParams p = PlaneParamsOf(src, stride, 8);
    PlaneRows(p.a, p.b, p.c, 8, out, outStride);
}

ZelInt32 ZelH264PredChromaPlane_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8)
{
    ZelH264PredChromaPlaneSse_(src, stride, out, 8);
    return 0;
}

const ZelH264IntraPredictor ZelH264IntraPredictors[17] = {
    ZelH264Pred16x16Vertical_,     ZelH264Pred16x16Horizontal_,   ZelH264Pred16x16Dc_,
    ZelH264Pred16x16Plane_,        ZelH264Pred4x4Vertical_,       ZelH264Pred4x4Horizontal_,
    ZelH264Pred4x4Dc_,             ZelH264Pred4x4DiagDownLeft_,   ZelH264Pred4x4DiagDownRight_,
    ZelH264Pred4x4VerticalRight_,  ZelH264Pred4x4HorizontalDown_, ZelH264Pred4x4VerticalLeft_,
    ZelH264Pred4x4HorizontalUp_,   ZelH264PredChromaDc_,          ZelH264PredChromaHorizontal_,
    ZelH264PredChromaVertical_,    ZelH264PredChromaPlane_,
};

ZelInt32 ZelH264IntraPred16x16_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags)
{
    return ZelH264IntraPredictors[modeAndFlags & 15](src, stride, out, modeAndFlags);
}

ZelInt32 ZelH264IntraPred_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags)
{
    return ZelH264IntraPredictors[4 + (modeAndFlags & 15)](src, stride, out, modeAndFlags);
}

ZelInt32 ZelH264IntraPredChroma_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags)
{
    return ZelH264IntraPredictors[13 + (modeAndFlags & 3)](src, stride, out, modeAndFlags);
}

void ZelH264Pred16x16Decide_C_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                               const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                               ZelUint8 *mode)
{
    const bool left = flags & 16, above = flags & 32;
    // Modes whose edges are missing are passed over.
    modes &= (above ? 1u : 0u) | (left ? 2u : 0u) | (above && left ? 8u : 0u);
    ZelUint32 best = 0xFFFFFFFFu;
    ZelUint8 bestMode = 2;
    ZelUint8 trial[256];
    for (ZelUint8 m : {0, 1, 3, 2}) {
        if (m != 2 && !(modes & (1u << m))) continue;
        ZelH264IntraPred16x16_(nbr, nbrStride, trial, ZelUint8(m | flags));
        const ZelUint32 c = SadOf(src, srcStride, trial, 16);
        if (c < best) {
            best = c;
            bestMode = m;
            std::memcpy(pred, trial, sizeof trial);
        }
    }
    *cost = best;
    *mode = bestMode;
}

void ZelH264PredChromaDecide_C_(const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride, ZelUint8 flags,
                                ZelUint32 modes, ZelUint32 lambda, const ZelUint8 *srcCb, const ZelUint8 *srcCr,
                                ZelInt32 srcStride, ZelUint8 *predCb, ZelUint8 *predCr, ZelUint32 *cost,
                                ZelUint8 *mode)
{
    const bool left = flags & 16, above = flags & 32;
    // Modes whose edges are missing are passed over.
    modes &= (above ? 4u : 0u) | (left ? 2u : 0u) | (above && left ? 8u : 0u);
    ZelUint32 best = 0xFFFFFFFFu;
    ZelUint8 bestMode = 0;
    ZelUint8 cb[64], cr[64];
    for (ZelUint8 m : {0, 2, 1, 3}) {
        if (m != 0 && !(modes & (1u << m))) continue;
        ZelH264IntraPredChroma_(nbrCb, nbrStride, cb, ZelUint8(m | flags));
        ZelH264IntraPredChroma_(nbrCr, nbrStride, cr, ZelUint8(m | flags));
        const ZelUint32 c = SadOf(srcCb, srcStride, cb, 8) + SadOf(srcCr, srcStride, cr, 8) +
                            (m == 0 ? 0u : m == 3 ? 4 * lambda : 2 * lambda);
        if (c < best) {
            best = c;
            bestMode = m;
            std::memcpy(predCb, cb, sizeof cb);
            std::memcpy(predCr, cr, sizeof cr);
        }
    }
    *cost = best;
    *mode = bestMode;
}

#if defined(__x86_64__)
extern "C++" {
namespace {

inline ZelUint32 SadTotal(__m128i sums)
{
    return ZelUint32(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

inline __m128i Load8x2(const ZelUint8 *p, ZelInt32 stride)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + stride)));
}

// The left column's samples p[-1, y], y = 0 .. 7, in the low eight bytes (the rest 0), built in
// the register (byte stores read back as one load would stall): each row's four samples from
// p[-1, y] on (the rest in the block itself, whose samples go unused), interleaved until the
// first of each row stand in order.
inline __m128i LeftColumn8(const ZelUint8 *p, ZelInt32 stride)
{
    const auto four = [&](int y) {
        std::int32_t v;
        std::memcpy(&v, p + std::ptrdiff_t(y) * stride - 1, 4);
        return _mm_cvtsi32_si128(v);
    };
    // Byte k of rows 0 .. 3 (and of rows 4 .. 7) as bytes 4k .. 4k + 3.
    const __m128i rows0to3 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(four(0), four(1)), _mm_unpacklo_epi8(four(2), four(3)));
    const __m128i rows4to7 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(four(4), four(5)), _mm_unpacklo_epi8(four(6), four(7)));
    // Bytes 0 .. 7: byte 0 of rows 0 .. 7.
    return _mm_move_epi64(_mm_unpacklo_epi32(rows0to3, rows4to7));
}

// Sum over the eight 16-bit lanes of a * b.
inline int WeightedSum(__m128i a, __m128i b)
{
    __m128i s = _mm_madd_epi16(a, b);
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

// The plane parameters of PlaneParamsOf from the edge samples as bytes: for n = 16, after[k] =
// e[8 + k] and before[k] = e[k - 1] (k = 0 .. 7) for the row above and for the left column (the
// corner as the first of before); for n = 8 the first four of each, e[4 + k] and e[k - 1].
inline PlaneParams PlaneParamsOfEdges(__m128i aboveAfter, __m128i aboveBefore, __m128i leftAfter,
                                      __m128i leftBefore, int last, int n)
{
    const __m128i zero = _mm_setzero_si128();
    // H = sum (k + 1) (after[k] - before[half - 1 - k]): before[j] weighs half - j.
    const __m128i up = n == 16 ? _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8) : _mm_setr_epi16(1, 2, 3, 4, 0, 0, 0, 0);
    const __m128i down = n == 16 ? _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1) : _mm_setr_epi16(4, 3, 2, 1, 0, 0, 0, 0);
    const auto weighted = [&](__m128i after, __m128i before) {
        return WeightedSum(_mm_unpacklo_epi8(after, zero), up) - WeightedSum(_mm_unpacklo_epi8(before, zero), down);
    };
    const int h = weighted(aboveAfter, aboveBefore), v = weighted(leftAfter, leftBefore);
    const int scale = n == 16 ? 5 : 34;
    return {16 * last, (scale * h + 32) >> 6, (scale * v + 32) >> 6};
}

// What one chroma plane's DC, vertical and horizontal predictions are made of: the DC rows of
// the upper and lower halves, the row above and the left column (the samples read, or zeros).
struct ChromaEdges {
    __m128i dcTop, dcBottom, above, left;
};

// Rows 2k and 2k + 1 of the horizontal prediction from the left column.
inline void HorizontalPairs(__m128i leftAll, __m128i rows[4])
{
    // Each left sample repeated eight times, two rows to a register.
    const __m128i pairs = _mm_unpacklo_epi8(leftAll, leftAll);
    const __m128i quads0 = _mm_unpacklo_epi16(pairs, pairs), quads1 = _mm_unpackhi_epi16(pairs, pairs);
    rows[0] = _mm_unpacklo_epi32(quads0, quads0);
    rows[1] = _mm_unpackhi_epi32(quads0, quads0);
    rows[2] = _mm_unpacklo_epi32(quads1, quads1);
    rows[3] = _mm_unpackhi_epi32(quads1, quads1);
}

// Chroma prediction mode 0, 1 or 2 of one plane from its edges (pitch 8).
inline void StoreChromaPrediction(const ChromaEdges &e, ZelUint8 mode, ZelUint8 *pred)
{
    __m128i rows[4];
    if (mode == 1) {
        HorizontalPairs(e.left, rows);
    } else {
        const __m128i v = _mm_unpacklo_epi64(e.above, e.above);
        for (int k = 0; k < 4; ++k) rows[k] = mode == 2 ? v : k < 2 ? e.dcTop : e.dcBottom;
    }
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i *>(pred + 16 * k), rows[k]);
}

// The SADs of one chroma plane's candidate predictions against its source (four row pairs):
// sad[m] for DC and each mode m of `modes`, the plane prediction (when asked for) stored in pred,
// and what the other predictions are made of in edges.
void ChromaPlaneSads(const ZelUint8 *nbr, ZelInt32 nbrStride, int f, ZelUint32 modes, const __m128i block[4],
                     ZelUint32 sad[4], ZelUint8 *pred, ChromaEdges *edges)
{
    const bool left = f & 16, above = f & 32;
    const __m128i zero = _mm_setzero_si128();
    const __m128i t = above ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nbr - nbrStride)) : zero;
    const __m128i leftAll = left ? LeftColumn8(nbr, nbrStride) : zero;
    // The DC values of ChromaDcValues, the sums of each half edge from one sum of absolute values.
    const __m128i topSums = _mm_sad_epu8(_mm_unpacklo_epi32(t, zero), zero);
    const __m128i leftSums = _mm_sad_epu8(_mm_unpacklo_epi32(leftAll, zero), zero);
    const int t0 = _mm_cvtsi128_si32(topSums), t1 = _mm_cvtsi128_si32(_mm_srli_si128(topSums, 8));
    const int l0 = _mm_cvtsi128_si32(leftSums), l1 = _mm_cvtsi128_si32(_mm_srli_si128(leftSums, 8));
    int dc[4];
    ChromaDcFromSums(left, above, t0, t1, l0, l1, dc);
    const int dc0 = dc[0], dc1 = dc[1], dc2 = dc[2], dc3 = dc[3];
    const __m128i dcTop = _mm_set1_epi64x(ZelInt64(std::uint64_t(ZelUint8(dc0)) * 0x01010101u |
                                                   (std::uint64_t(ZelUint8(dc1)) * 0x01010101u) << 32));
    const __m128i dcBottom = _mm_set1_epi64x(ZelInt64(std::uint64_t(ZelUint8(dc2)) * 0x01010101u |
                                                      (std::uint64_t(ZelUint8(dc3)) * 0x01010101u) << 32));
    const __m128i d = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(block[0], dcTop), _mm_sad_epu8(block[1], dcTop)),
                                    _mm_add_epi64(_mm_sad_epu8(block[2], dcBottom), _mm_sad_epu8(block[3], dcBottom)));
    sad[0] = SadTotal(d);
    *edges = {dcTop, dcBottom, t, leftAll};
    if (modes & 4u) {
        const __m128i tt = _mm_unpacklo_epi64(t, t);
        __m128i v = zero;
        for (int k = 0; k < 4; ++k) v = _mm_add_epi64(v, _mm_sad_epu8(block[k], tt));
        sad[2] = SadTotal(v);
    }
    if (modes & 2u) {
        __m128i rows[4];
        HorizontalPairs(leftAll, rows);
        __m128i h = zero;
        for (int k = 0; k < 4; ++k) h = _mm_add_epi64(h, _mm_sad_epu8(block[k], rows[k]));
        sad[1] = SadTotal(h);
    }
    if (modes & 8u) {
        // after: e[4 .. 7]; before: the corner and e[0 .. 2].
        const __m128i leftBefore = _mm_or_si128(_mm_slli_epi64(leftAll, 8), _mm_cvtsi32_si128(nbr[-nbrStride - 1]));
        const __m128i aboveBefore = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nbr - nbrStride - 1));
        const PlaneParams p = PlaneParamsOfEdges(_mm_srli_epi64(t, 32), aboveBefore, _mm_srli_epi64(leftAll, 32),
                                                 leftBefore, nbr[7 * nbrStride - 1] + nbr[-nbrStride + 7], 8);
        __m128i rows[8];
        PlaneRowsEach(p.a, p.b, p.c, 8, [&](int y, __m128i r) {
            rows[y] = r;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(pred + 8 * y), r);
        });
        __m128i s = zero;
        for (int k = 0; k < 4; ++k)
            s = _mm_add_epi64(s, _mm_sad_epu8(block[k], _mm_unpacklo_epi64(rows[2 * k], rows[2 * k + 1])));
        sad[3] = SadTotal(s);
    }
}

// The 16x16 SADs of DC and, as asked, vertical and horizontal: one pass over the source rows.
template <bool kV, bool kH>
void Sads16x16(const ZelUint8 *src, ZelInt32 srcStride, __m128i top, __m128i leftColumn, __m128i dcRow,
               ZelUint32 *sadV, ZelUint32 *sadH, ZelUint32 *sadD)
{
    // Four left samples to a register, each repeated four times: one shuffle makes a row.
    const __m128i pairs0 = _mm_unpacklo_epi8(leftColumn, leftColumn), pairs1 = _mm_unpackhi_epi8(leftColumn, leftColumn);
    const __m128i quads[4] = {_mm_unpacklo_epi16(pairs0, pairs0), _mm_unpackhi_epi16(pairs0, pairs0),
                              _mm_unpacklo_epi16(pairs1, pairs1), _mm_unpackhi_epi16(pairs1, pairs1)};
    __m128i v = _mm_setzero_si128(), h = _mm_setzero_si128(), d = _mm_setzero_si128();
    const auto row = [&](int y, __m128i rowOfLeft) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + y * srcStride));
        d = _mm_add_epi64(d, _mm_sad_epu8(s, dcRow));
        if constexpr (kV) v = _mm_add_epi64(v, _mm_sad_epu8(s, top));
        if constexpr (kH) h = _mm_add_epi64(h, _mm_sad_epu8(s, rowOfLeft));
    };
    for (int q = 0; q < 4; ++q) {
        row(4 * q + 0, _mm_shuffle_epi32(quads[q], _MM_SHUFFLE(0, 0, 0, 0)));
        row(4 * q + 1, _mm_shuffle_epi32(quads[q], _MM_SHUFFLE(1, 1, 1, 1)));
        row(4 * q + 2, _mm_shuffle_epi32(quads[q], _MM_SHUFFLE(2, 2, 2, 2)));
        row(4 * q + 3, _mm_shuffle_epi32(quads[q], _MM_SHUFFLE(3, 3, 3, 3)));
    }
    *sadV = SadTotal(v);
    *sadH = SadTotal(h);
    *sadD = SadTotal(d);
}

__attribute__((target("avx2"))) inline ZelUint32 SadTotal256(__m256i sums)
{
    return SadTotal(_mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
}

// Sads16x16 two rows to a 256-bit register (row y in the low half, y + 1 in the high one): the
// same sums of absolute values, so the same SADs.
template <bool kV, bool kH>
__attribute__((target("avx2"))) inline void Sads16x16Avx2(const ZelUint8 *src, ZelInt32 srcStride, __m128i top,
                                                          __m128i leftColumn, __m128i dcRow, ZelUint32 *sadV,
                                                          ZelUint32 *sadH, ZelUint32 *sadD)
{
    const __m256i top2 = _mm256_broadcastsi128_si256(top), dc2 = _mm256_broadcastsi128_si256(dcRow);
    const __m256i left2 = _mm256_broadcastsi128_si256(leftColumn);
    // The horizontal rows y and y + 1: left sample y over the low half, y + 1 over the high one.
    __m256i pick = _mm256_setr_epi64x(0, 0, 0x0101010101010101, 0x0101010101010101);
    const __m256i two = _mm256_set1_epi8(2);
    __m256i v = _mm256_setzero_si256(), h = _mm256_setzero_si256(), d = _mm256_setzero_si256();
    for (int y = 0; y < 16; y += 2) {
        const ZelUint8 *row = src + std::ptrdiff_t(y) * srcStride;
        const __m256i s = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + srcStride)), 1);
        d = _mm256_add_epi64(d, _mm256_sad_epu8(s, dc2));
        if constexpr (kV) v = _mm256_add_epi64(v, _mm256_sad_epu8(s, top2));
        if constexpr (kH) {
            h = _mm256_add_epi64(h, _mm256_sad_epu8(s, _mm256_shuffle_epi8(left2, pick)));
            pick = _mm256_add_epi8(pick, two);
        }
    }
    *sadV = SadTotal256(v);
    *sadH = SadTotal256(h);
    *sadD = SadTotal256(d);
}

template <bool kAvx2>
__attribute__((always_inline)) inline void Pred16x16DecideWith(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags,
                                                               ZelUint32 modes, const ZelUint8 *src,
                                                               ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                                                               ZelUint8 *mode)
{
    const bool left = flags & 16, above = flags & 32;
    // Modes whose edges are missing are passed over, as by the plain twin.
    const bool tryV = (modes & 1u) && above, tryH = (modes & 2u) && left, tryP = (modes & 8u) && above && left;
    const __m128i zero = _mm_setzero_si128();
    // Only the edges that are there are read.
    const __m128i top = above ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(nbr - nbrStride)) : zero;
    const __m128i leftColumn = left ? _mm_unpacklo_epi64(LeftColumn8(nbr, nbrStride), LeftColumn8(nbr + 8 * nbrStride, nbrStride))
                                    : zero;
    const int sumTop = int(SadTotal(_mm_sad_epu8(top, zero))), sumLeft = int(SadTotal(_mm_sad_epu8(leftColumn, zero)));
    const int dc = left && above ? (sumLeft + sumTop + 16) >> 5 : left ? (sumLeft + 8) >> 4 : above ? (sumTop + 8) >> 4 : 128;
    const __m128i dcRow = _mm_set1_epi8(char(dc));
    ZelUint32 sadV = 0, sadH = 0, sadD = 0;
    if constexpr (kAvx2) {
        if (tryV && tryH)
            Sads16x16Avx2<true, true>(src, srcStride, top, leftColumn, dcRow, &sadV, &sadH, &sadD);
        else if (tryV)
            Sads16x16Avx2<true, false>(src, srcStride, top, leftColumn, dcRow, &sadV, &sadH, &sadD);
        else if (tryH)
            Sads16x16Avx2<false, true>(src, srcStride, top, leftColumn, dcRow, &sadV, &sadH, &sadD);
        else
            Sads16x16Avx2<false, false>(src, srcStride, top, leftColumn, dcRow, &sadV, &sadH, &sadD);
    } else {
        if (tryV && tryH)
            Sads16x16<true, true>(src, srcStride, top, leftColumn, dcRow, &sadV, &sadH, &sadD);
        else if (tryV)
            Sads16x16<true, false>(src, srcStride, top, leftColumn, dcRow, &sadV, &sadH, &sadD);
        else if (tryH)
            Sads16x16<false, true>(src, srcStride, top, leftColumn, dcRow, &sadV, &sadH, &sadD);
        else
            Sads16x16<false, false>(src, srcStride, top, leftColumn, dcRow, &sadV, &sadH, &sadD);
    }
    ZelUint32 best = 0xFFFFFFFFu;
    ZelUint8 bestMode = 2;
    const auto consider = [&](ZelUint8 m, ZelUint32 c) {
        if (c < best) {
            best = c;
            bestMode = m;
        }
    };
    // The order of the plain decision: vertical, horizontal, plane, DC.
    if (tryV) consider(0, sadV);
    if (tryH) consider(1, sadH);
    if (tryP) {
        // The plane prediction goes to pred as it is costed; another choice writes over it.
        const __m128i aboveBefore = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nbr - nbrStride - 1));
        const __m128i leftBefore = _mm_or_si128(_mm_slli_epi64(leftColumn, 8), _mm_cvtsi32_si128(nbr[-nbrStride - 1]));
        const PlaneParams p = PlaneParamsOfEdges(_mm_srli_si128(top, 8), aboveBefore, _mm_srli_si128(leftColumn, 8),
                                                 leftBefore, nbr[15 * nbrStride - 1] + nbr[-nbrStride + 15], 16);
        __m128i sadP = zero;
        PlaneRowsEach(p.a, p.b, p.c, 16, [&](int y, __m128i r) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pred + 16 * y), r);
            sadP = _mm_add_epi64(sadP, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + y * srcStride)), r));
        });
        consider(3, SadTotal(sadP));
    }
    consider(2, sadD);
    // Only the chosen prediction is written, from the registers it was costed from (the plane
    // rows are already there).
    if (bestMode != 3) {
        const __m128i pairs0 = _mm_unpacklo_epi8(leftColumn, leftColumn),
                      pairs1 = _mm_unpackhi_epi8(leftColumn, leftColumn);
        const __m128i quads[4] = {_mm_unpacklo_epi16(pairs0, pairs0), _mm_unpackhi_epi16(pairs0, pairs0),
                                  _mm_unpacklo_epi16(pairs1, pairs1), _mm_unpackhi_epi16(pairs1, pairs1)};
        for (int y = 0; y < 16; ++y) {
            __m128i r = dcRow;
            if (bestMode == 0) r = top;
            if (bestMode == 1) {
                // Row y: lane group y % 4 of quads[y / 4] spread over the row.
                const __m128i q = quads[y / 4];
                r = y % 4 == 0   ? _mm_shuffle_epi32(q, _MM_SHUFFLE(0, 0, 0, 0))
                    : y % 4 == 1 ? _mm_shuffle_epi32(q, _MM_SHUFFLE(1, 1, 1, 1))
                    : y % 4 == 2 ? _mm_shuffle_epi32(q, _MM_SHUFFLE(2, 2, 2, 2))
                                 : _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 3, 3, 3));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pred + 16 * y), r);
        }
    }
    *cost = best;
    *mode = bestMode;
}

// The chroma mode of least cost from both planes' SADs (DC, horizontal, vertical, plane), each
// mode but DC weighed by its bits: DC unless another mode of `modes` costs strictly less, tried
// in the order vertical, horizontal, plane.
ZelUint8 ChromaBestMode(const ZelUint32 sad[4], ZelUint32 modes, ZelUint32 lambda, ZelUint32 *cost)
{
    ZelUint32 best = sad[0];
    ZelUint8 bestMode = 0;
    for (ZelUint8 m : {2, 1, 3}) {
        if (!(modes & (1u << m))) continue;
        const ZelUint32 c = sad[m] + (m == 3 ? 4 * lambda : 2 * lambda);
        if (c < best) {
            best = c;
            bestMode = m;
        }
    }
    *cost = best;
    return bestMode;
}
} // namespace
} // extern "C++"

void ZelH264Pred16x16Decide_Sse2_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                  const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                                  ZelUint8 *mode)
{
    Pred16x16DecideWith<false>(nbr, nbrStride, flags, modes, src, srcStride, pred, cost, mode);
}

__attribute__((target("avx2"))) void ZelH264Pred16x16Decide_Avx2_(const ZelUint8 *nbr, ZelInt32 nbrStride,
                                                                  ZelUint8 flags, ZelUint32 modes, const ZelUint8 *src,
                                                                  ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                                                                  ZelUint8 *mode)
{
    Pred16x16DecideWith<true>(nbr, nbrStride, flags, modes, src, srcStride, pred, cost, mode);
}

void ZelH264PredChromaDecide_Sse2_(const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride, ZelUint8 flags,
                                   ZelUint32 modes, ZelUint32 lambda, const ZelUint8 *srcCb, const ZelUint8 *srcCr,
                                   ZelInt32 srcStride, ZelUint8 *predCb, ZelUint8 *predCr, ZelUint32 *cost,
                                   ZelUint8 *mode)
{
    const int f = flags & 0x30;
    const bool left = f & 16, above = f & 32;
    // Modes whose edges are missing are passed over, as by the plain twin.
    modes &= (above ? 4u : 0u) | (left ? 2u : 0u) | (above && left ? 8u : 0u);
    __m128i blockCb[4], blockCr[4];
    for (int k = 0; k < 4; ++k) {
        blockCb[k] = Load8x2(srcCb + 2 * k * srcStride, srcStride);
        blockCr[k] = Load8x2(srcCr + 2 * k * srcStride, srcStride);
    }
    // The plane predictions go to predCb and predCr as they are costed; another choice writes
    // over them.
    ZelUint32 sadCb[4] = {}, sadCr[4] = {};
    ChromaEdges edgesCb, edgesCr;
    ChromaPlaneSads(nbrCb, nbrStride, f, modes, blockCb, sadCb, predCb, &edgesCb);
    ChromaPlaneSads(nbrCr, nbrStride, f, modes, blockCr, sadCr, predCr, &edgesCr);
    const ZelUint32 sad[4] = {sadCb[0] + sadCr[0], sadCb[1] + sadCr[1], sadCb[2] + sadCr[2], sadCb[3] + sadCr[3]};
    ZelUint32 best;
    const ZelUint8 bestMode = ChromaBestMode(sad, modes, lambda, &best);
    // The chosen prediction from the registers it was costed from (the plane rows are already
    // there).
    if (bestMode != 3) {
        StoreChromaPrediction(edgesCb, bestMode, predCb);
        StoreChromaPrediction(edgesCr, bestMode, predCr);
    }
    *cost = best;
    *mode = bestMode;
}

extern "C++" {
namespace {

// The two chroma planes side by side in 256-bit registers, Cb in the low 128 bits and Cr in the
// high ones: each operation below works within its 128 bits, and does there for its plane what
// ChromaPlaneSads does for one, so every sum, prediction sample and cost is the same.
__attribute__((target("avx2"))) inline __m256i BothPlanes(__m128i cb, __m128i cr)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(cb), cr, 1);
}

// The DC rows of a plane's upper (dcTop) or lower (dcBottom) half, as ChromaPlaneSads forms them.
inline ZelInt64 ChromaDcPair(int left, int right)
{
    return ZelInt64(std::uint64_t(ZelUint8(left)) * 0x01010101u | (std::uint64_t(ZelUint8(right)) * 0x01010101u) << 32);
}

// Rows 2k and 2k + 1 of both planes' horizontal predictions (HorizontalPairs in each half).
__attribute__((target("avx2"))) inline void HorizontalPairsBoth(__m256i leftAll, __m256i rows[4])
{
    const __m256i pairs = _mm256_unpacklo_epi8(leftAll, leftAll);
    const __m256i quads0 = _mm256_unpacklo_epi16(pairs, pairs), quads1 = _mm256_unpackhi_epi16(pairs, pairs);
    rows[0] = _mm256_unpacklo_epi32(quads0, quads0);
    rows[1] = _mm256_unpackhi_epi32(quads0, quads0);
    rows[2] = _mm256_unpacklo_epi32(quads1, quads1);
    rows[3] = _mm256_unpackhi_epi32(quads1, quads1);
}

// The SAD of four row pairs of both planes against the same prediction rows.
__attribute__((target("avx2"))) inline ZelUint32 SadBoth(const __m256i block[4], const __m256i rows[4])
{
    const __m256i s = _mm256_add_epi64(_mm256_add_epi64(_mm256_sad_epu8(block[0], rows[0]), _mm256_sad_epu8(block[1], rows[1])),
                                       _mm256_add_epi64(_mm256_sad_epu8(block[2], rows[2]), _mm256_sad_epu8(block[3], rows[3])));
    return SadTotal256(s);
}

// The plane parameters of one chroma plane, as ChromaPlaneSads finds them.
inline PlaneParams ChromaPlaneParams(const ZelUint8 *nbr, ZelInt32 nbrStride, __m128i above, __m128i leftAll)
{
    const __m128i leftBefore = _mm_or_si128(_mm_slli_epi64(leftAll, 8), _mm_cvtsi32_si128(nbr[-nbrStride - 1]));
    const __m128i aboveBefore = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nbr - nbrStride - 1));
    return PlaneParamsOfEdges(_mm_srli_epi64(above, 32), aboveBefore, _mm_srli_epi64(leftAll, 32), leftBefore,
                              nbr[7 * nbrStride - 1] + nbr[-nbrStride + 7], 8);
}

} // namespace
} // extern "C++"

__attribute__((target("avx2"))) void ZelH264PredChromaDecide_Avx2_(const ZelUint8 *nbrCb, const ZelUint8 *nbrCr,
                                                                   ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                                                   ZelUint32 lambda, const ZelUint8 *srcCb,
                                                                   const ZelUint8 *srcCr, ZelInt32 srcStride,
                                                                   ZelUint8 *predCb, ZelUint8 *predCr, ZelUint32 *cost,
                                                                   ZelUint8 *mode)
{
    const int f = flags & 0x30;
    const bool left = f & 16, above = f & 32;
    // Modes whose edges are missing are passed over, as by the plain twin.
    modes &= (above ? 4u : 0u) | (left ? 2u : 0u) | (above && left ? 8u : 0u);
    __m256i block[4];
    for (int k = 0; k < 4; ++k)
        block[k] = BothPlanes(Load8x2(srcCb + 2 * k * srcStride, srcStride), Load8x2(srcCr + 2 * k * srcStride, srcStride));
    const __m128i zero = _mm_setzero_si128();
    const __m256i zero2 = _mm256_setzero_si256();
    const __m128i tCb = above ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nbrCb - nbrStride)) : zero;
    const __m128i tCr = above ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nbrCr - nbrStride)) : zero;
    const __m128i lCb = left ? LeftColumn8(nbrCb, nbrStride) : zero, lCr = left ? LeftColumn8(nbrCr, nbrStride) : zero;
    const __m256i t = BothPlanes(tCb, tCr), l = BothPlanes(lCb, lCr);
    // The sums of each half edge of both planes from one sum of absolute values each.
    const __m256i topSums = _mm256_sad_epu8(_mm256_unpacklo_epi32(t, zero2), zero2);
    const __m256i leftSums = _mm256_sad_epu8(_mm256_unpacklo_epi32(l, zero2), zero2);
    int dcCb[4], dcCr[4];
    ChromaDcFromSums(left, above, _mm256_extract_epi32(topSums, 0), _mm256_extract_epi32(topSums, 2),
                     _mm256_extract_epi32(leftSums, 0), _mm256_extract_epi32(leftSums, 2), dcCb);
    ChromaDcFromSums(left, above, _mm256_extract_epi32(topSums, 4), _mm256_extract_epi32(topSums, 6),
                     _mm256_extract_epi32(leftSums, 4), _mm256_extract_epi32(leftSums, 6), dcCr);
    const ZelInt64 topCb = ChromaDcPair(dcCb[0], dcCb[1]), topCr = ChromaDcPair(dcCr[0], dcCr[1]);
    const ZelInt64 bottomCb = ChromaDcPair(dcCb[2], dcCb[3]), bottomCr = ChromaDcPair(dcCr[2], dcCr[3]);
    const __m256i dcTop = _mm256_setr_epi64x(topCb, topCb, topCr, topCr);
    const __m256i dcBottom = _mm256_setr_epi64x(bottomCb, bottomCb, bottomCr, bottomCr);
    const __m256i dcRows[4] = {dcTop, dcTop, dcBottom, dcBottom};
    ZelUint32 sad[4] = {SadBoth(block, dcRows), 0, 0, 0};
    const __m256i tt = _mm256_unpacklo_epi64(t, t);
    const __m256i vRows[4] = {tt, tt, tt, tt};
    if (modes & 4u) sad[2] = SadBoth(block, vRows);
    __m256i hRows[4];
    HorizontalPairsBoth(l, hRows);
    if (modes & 2u) sad[1] = SadBoth(block, hRows);
    if (modes & 8u) {
        // The plane predictions go to predCb and predCr as they are costed; another choice
        // writes over them. Rows 2k and 2k + 1 of a plane come out of one pack, as the pair the
        // source block holds: the same 16-bit sums as PlaneRowsEach's (a row is its first row
        // plus y times c, in 16-bit arithmetic either way).
        const PlaneParams pCb = ChromaPlaneParams(nbrCb, nbrStride, tCb, lCb);
        const PlaneParams pCr = ChromaPlaneParams(nbrCr, nbrStride, tCr, lCr);
        constexpr int centre = 3;
        const __m256i start = BothPlanes(_mm_set1_epi16(ZelInt16(pCb.a - pCb.b * centre - pCb.c * centre + 16)),
                                         _mm_set1_epi16(ZelInt16(pCr.a - pCr.b * centre - pCr.c * centre + 16)));
        const __m256i b = BothPlanes(_mm_set1_epi16(ZelInt16(pCb.b)), _mm_set1_epi16(ZelInt16(pCr.b)));
        const __m256i c = BothPlanes(_mm_set1_epi16(ZelInt16(pCb.c)), _mm_set1_epi16(ZelInt16(pCr.c)));
        const __m256i c2 = _mm256_add_epi16(c, c);
        __m256i even = _mm256_add_epi16(start, _mm256_mullo_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4,
                                                                                    5, 6, 7),
                                                                  b));
        __m256i odd = _mm256_add_epi16(even, c);
        __m256i rows[4];
        for (int k = 0; k < 4; ++k) {
            rows[k] = _mm256_packus_epi16(_mm256_srai_epi16(even, 5), _mm256_srai_epi16(odd, 5));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(predCb + 16 * k), _mm256_castsi256_si128(rows[k]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(predCr + 16 * k), _mm256_extracti128_si256(rows[k], 1));
            even = _mm256_add_epi16(even, c2);
            odd = _mm256_add_epi16(odd, c2);
        }
        sad[3] = SadBoth(block, rows);
    }
    ZelUint32 best;
    const ZelUint8 bestMode = ChromaBestMode(sad, modes, lambda, &best);
    // The chosen prediction from the registers it was costed from (the plane rows are already
    // there).
    if (bestMode != 3) {
        const __m256i *rows = bestMode == 1 ? hRows : bestMode == 2 ? vRows : dcRows;
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(predCb + 16 * k), _mm256_castsi256_si128(rows[k]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(predCr + 16 * k), _mm256_extracti128_si256(rows[k], 1));
        }
    }
    *cost = best;
    *mode = bestMode;
}
#else
void ZelH264Pred16x16Decide_Sse2_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                  const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                                  ZelUint8 *mode)
{
    ZelH264Pred16x16Decide_C_(nbr, nbrStride, flags, modes, src, srcStride, pred, cost, mode);
}

void ZelH264Pred16x16Decide_Avx2_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                  const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                                  ZelUint8 *mode)
{
    ZelH264Pred16x16Decide_C_(nbr, nbrStride, flags, modes, src, srcStride, pred, cost, mode);
}

void ZelH264PredChromaDecide_Sse2_(const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride, ZelUint8 flags,
                                   ZelUint32 modes, ZelUint32 lambda, const ZelUint8 *srcCb, const ZelUint8 *srcCr,
                                   ZelInt32 srcStride, ZelUint8 *predCb, ZelUint8 *predCr, ZelUint32 *cost,
                                   ZelUint8 *mode)
{
    ZelH264PredChromaDecide_C_(nbrCb, nbrCr, nbrStride, flags, modes, lambda, srcCb, srcCr, srcStride, predCb, predCr,
                               cost, mode);
}
void ZelH264PredChromaDecide_Avx2_(const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride, ZelUint8 flags,
                                   ZelUint32 modes, ZelUint32 lambda, const ZelUint8 *srcCb, const ZelUint8 *srcCr,
                                   ZelInt32 srcStride, ZelUint8 *predCb, ZelUint8 *predCr, ZelUint32 *cost,
                                   ZelUint8 *mode)
{
    ZelH264PredChromaDecide_C_(nbrCb, nbrCr, nbrStride, flags, modes, lambda, srcCb, srcCr, srcStride, predCb, predCr,
                               cost, mode);
}
#endif

void ZelH264FilterLeft8x8_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 availability, ZelInt32 *left)
{
    int l[8];
    for (int y = 0; y < 8; ++y) l[y] = src[y * stride - 1];
    left[0] = (availability & 1) ? (src[-stride - 1] + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2;
    for (int y = 1; y < 7; ++y) left[y] = (l[y - 1] + 2 * l[y] + l[y + 1] + 2) >> 2;
    left[7] = (l[6] + 3 * l[7] + 2) >> 2;
}

#if defined(__x86_64__)
__attribute__((target("ssse3"))) ZelInt32 ZelH264IntraPred8x8_Ssse3_(const ZelUint8 *src, ZelInt32 stride,
                                                                     ZelUint8 *out, ZelInt32 outStride,
                                                                     ZelUint8 availability, ZelUint32 mode)
{
    mode &= 0xFF;
    if (mode >= 9) return kUnsupported;
    const bool left = availability & 8, above = availability & 4, aboveRight = availability & 2,
               corner = availability & 1;
    // The reference samples as bytes a[k] = E[k - 1] in two registers (a[0..15], a[16..31]; E as
    // DirectionalLines8 orders the edge: the left column from the bottom up, the corner, the row
    // above with its right half), a[0] and a[26] the end samples repeated. Sides that are not
    // there are not read.
    __m128i topRow = _mm_setzero_si128();
    if (above) {
        const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src - stride));
        const __m128i right = aboveRight ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src - stride + 8))
                                         : _mm_shuffle_epi8(t, _mm_set1_epi8(7));
        topRow = _mm_unpacklo_epi64(t, right);
    }
    std::uint64_t column = 0; // p[-1, 7] .. p[-1, 0] from byte 0 on
    if (left)
        for (int y = 0; y < 8; ++y) column |= std::uint64_t(src[y * stride - 1]) << (8 * (7 - y));
    const int c = corner ? src[-stride - 1] : 0;
    const __m128i upwards = _mm_setr_epi8(0, 0, 1, 2, 3, 4, 5, 6, 7, -128, -128, -128, -128, -128, -128, -128);
    const __m128i low = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(_mm_cvtsi64_si128(ZelInt64(column)), upwards),
                                                  _mm_slli_si128(_mm_cvtsi32_si128(c), 9)),
                                     _mm_slli_si128(topRow, 10));
    const __m128i high = _mm_shuffle_epi8(_mm_srli_si128(topRow, 6),
                                          _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, -128, -128, -128, -128, -128));
    // The filter: each sample between its two neighbours, the neighbour across the corner taken
    // as the sample itself where the corner (or the side beyond it) is not there: the ends of
    // the left column and the row above, and the corner between them.
    const auto at = [](int k, bool on) { return on ? ZelInt64(0xff) << (8 * (k - 8)) : ZelInt64(0); };
    const __m128i ownBefore = _mm_set_epi64x(at(9, !left) | at(10, !corner), 0);
    const __m128i ownAfter = _mm_set_epi64x(at(8, !corner) | at(9, !above), 0);
    const __m128i before =
        _mm_or_si128(_mm_and_si128(ownBefore, low), _mm_andnot_si128(ownBefore, _mm_slli_si128(low, 1)));
    const __m128i after =
        _mm_or_si128(_mm_and_si128(ownAfter, low), _mm_andnot_si128(ownAfter, _mm_alignr_epi8(high, low, 1)));
    __m128i fLow = ThreeTap(before, low, after);
    __m128i fHigh = ThreeTap(_mm_alignr_epi8(high, low, 15), high, _mm_srli_si128(high, 1));
    // Sides that are not there are 0, as Filtered8x8 leaves them; then the end samples repeated.
    const ZelInt64 leftBytes = left ? ZelInt64(0xffffffffffffff00) : 0, lastLeft = left ? 0xff : 0;
    const ZelInt64 aboveBytes = above ? ZelInt64(0xffffffffffff0000) : 0;
    fLow = _mm_and_si128(fLow, _mm_set_epi64x(aboveBytes | at(9, corner) | lastLeft, leftBytes));
    if (!above) fHigh = _mm_setzero_si128();
    fLow = _mm_shuffle_epi8(fLow, _mm_setr_epi8(1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    fHigh = _mm_shuffle_epi8(fHigh, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, -128, -128, -128, -128, -128));
    switch (mode) {
    case 0: {
        const __m128i row = _mm_alignr_epi8(fHigh, fLow, 10);
        for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * outStride), row);
        break;
    }
    case 1:
        // Row y: p'[-1, y] = a[8 - y].
        for (int y = 0; y < 8; y += 2) {
            const __m128i rows = _mm_shuffle_epi8(
                fLow, _mm_unpacklo_epi64(_mm_set1_epi8(char(8 - y)), _mm_set1_epi8(char(7 - y))));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * outStride), rows);
            _mm_storeh_pd(reinterpret_cast<double *>(out + (y + 1) * outStride), _mm_castsi128_pd(rows));
        }
        break;
    case 2: {
        const __m128i zero = _mm_setzero_si128();
        const int sumT = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_move_epi64(_mm_alignr_epi8(fHigh, fLow, 10)), zero));
        const int sumL = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_move_epi64(_mm_srli_si128(fLow, 1)), zero));
        const int v = left && above ? (sumT + sumL + 8) >> 4 : left ? (sumL + 4) >> 3 : above ? (sumT + 4) >> 3 : 128;
        const __m128i row = _mm_set1_epi8(char(v));
        for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * outStride), row);
        break;
    }
    default: {
        const __m128i low1 = _mm_alignr_epi8(fHigh, fLow, 1), low2 = _mm_alignr_epi8(fHigh, fLow, 2);
        const __m128i high1 = _mm_srli_si128(fHigh, 1), high2 = _mm_srli_si128(fHigh, 2);
        // G[i] = three-tap of a[i], a[i + 1], a[i + 2]; H[i] = avg(a[i + 1], a[i + 2]); H[31] := E[0].
        const __m128i g0 = ThreeTap(fLow, low1, low2), g1 = ThreeTap(fHigh, high1, high2);
        const __m128i h0 = _mm_avg_epu8(low1, low2);
        const __m128i h1 = _mm_or_si128(_mm_srli_si128(_mm_slli_si128(_mm_avg_epu8(high1, high2), 1), 1),
                                        _mm_slli_si128(fLow, 15));
        const ZelUint8(*pairs)[4][16] = kShuffles8x8.at[mode - 3];
        for (int p = 0; p < 4; ++p) {
            const __m128i rows = _mm_or_si128(_mm_or_si128(Picked(g0, pairs[p][0]), Picked(g1, pairs[p][1])),
                                              _mm_or_si128(Picked(h0, pairs[p][2]), Picked(h1, pairs[p][3])));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2 * p * outStride), rows);
            _mm_storeh_pd(reinterpret_cast<double *>(out + (2 * p + 1) * outStride), _mm_castsi128_pd(rows));
        }
        break;
    }
    }
    return 0;
}
#else
ZelInt32 ZelH264IntraPred8x8_Ssse3_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride,
                                    ZelUint8 availability, ZelUint32 mode)
{
    return ZelH264IntraPred8x8_(src, stride, out, outStride, availability, mode);
}
#endif

ZelH264IntraPred8x8Fn ZelH264IntraPred8x8 = ZelH264IntraPred8x8_;

ZelInt32 ZelH264IntraPred8x8_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride,
                              ZelUint8 availability, ZelUint32 mode)
{
    return Pred8x8<true>(src, stride, out, outStride, availability, mode);
}

ZelInt32 ZelH264IntraPred8x8_C_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride,
                                ZelUint8 availability, ZelUint32 mode)
{
    return Pred8x8<false>(src, stride, out, outStride, availability, mode);
}

void ZelH264CopyIntraMbs_(const ZelVideoCodecImage *srcPicture, ZelVideoCodecImage *dstPicture, const ZelH264Mb *mbs,
                          ZelUint32 numMbs)
{
    for (ZelUint32 k = 0; k < numMbs; ++k) {
        const ZelH264Mb &mb = mbs[k];
        if (mb.mode > ZEL_H264_MB_INTRA_MAX) continue;
        ZelCopyBlock16x16_(srcPicture->lumaOrigin + mb.lumaOffset, ZelInt32(srcPicture->lumaPitch),
                           dstPicture->lumaOrigin + mb.lumaOffset, ZelInt32(dstPicture->lumaPitch));
        ZelCopyBlock8x8_(srcPicture->uOrigin + mb.chromaOffset, ZelInt32(srcPicture->chromaPitch),
                         dstPicture->uOrigin + mb.chromaOffset, ZelInt32(dstPicture->chromaPitch));
        ZelCopyBlock8x8_(srcPicture->vOrigin + mb.chromaOffset, ZelInt32(srcPicture->chromaPitch),
                         dstPicture->vOrigin + mb.chromaOffset, ZelInt32(dstPicture->chromaPitch));
    }
}

void ZelH264GatherChromaDc_(ZelInt16 *out, const ZelInt16 *values, ZelInt32 stride)
{
    out[0] = values[0];
    out[1] = values[4];
    out[2] = values[4 * stride];
    out[3] = values[4 * stride + 4];
}

} // extern "C"
