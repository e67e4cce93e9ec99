#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Os/ZelAssert.h"
#include "Video/CodecCommon/ZelBlkNeighbors.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264MbRecon.h"
#include "Video/H264/Codec/Encoder/ZelH264MeDecision.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Encoder/ZelH264ResidualCoding.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "Video/H264/Common/ZelH264Pps.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncMb";
constexpr ZelUint32 kInfinite = 0xFFFFFFFFu;


// The Intra_4x4 modes (bit m for mode m) whose neighbours are there: DC always, horizontal and
// horizontal up with the left column, vertical and the two left-leaning diagonals with the row
// above, the other three with both and the corner.
// Taken from a table per neighbour byte, as every 4x4 block asks for it.
constexpr std::array<ZelUint16, 256> MakeAllowed4x4Modes()
{
    std::array<ZelUint16, 256> t{};
    for (unsigned a = 0; a < 256; ++a) {
        const bool left = a & ZEL_BLK_NEIGHBOR_LEFT, top = a & ZEL_BLK_NEIGHBOR_ABOVE,
                   topLeft = a & ZEL_BLK_NEIGHBOR_ABOVE_LEFT;
        t[a] = ZelUint16((1u << 2) | (left ? (1u << 1) | (1u << 8) : 0u) | (top ? (1u << 0) | (1u << 3) | (1u << 7) : 0u) |
                         (left && top && topLeft ? (1u << 4) | (1u << 5) | (1u << 6) : 0u));
    }
    return t;
}
constexpr auto kAllowed4x4Modes = MakeAllowed4x4Modes();
inline ZelUint32 Allowed4x4Modes(ZelUint8 a) { return kAllowed4x4Modes[a]; }

// The predictors' neighbour flags. Samples above and to the right are used only with the row
// above: where the row above is missing but the macroblock above right is there (it starts the
// slice, or constrained intra prediction leaves out an inter macroblock above), they are left out
// too, as the predictors refuse that combination.
// Taken from a table per neighbour byte: the conversion is ZelH264ConvertNeighborFlags_'s
// (left 8 -> 16, above 4 -> 32, above right 2 -> 64, the corner dropped), and every 4x4 block
// asks for it.
constexpr std::array<ZelUint8, 256> MakePredFlags()
{
    std::array<ZelUint8, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned a = v;
        if (!(a & ZEL_BLK_NEIGHBOR_ABOVE)) a &= ~unsigned(ZEL_BLK_NEIGHBOR_ABOVE_RIGHT);
        t[v] = ZelUint8(((a & 8) << 1) | ((a & 4) << 3) | ((a & 2) << 5));
    }
    return t;
}
constexpr auto kPredFlags = MakePredFlags();
inline ZelUint8 PredFlags(ZelUint8 a) { return kPredFlags[a]; }

// The 4x4 blocks by z-order index: position in 4x4 units.
struct BlockPlace {
    ZelUint8 x, y;
};
constexpr std::array<BlockPlace, 16> MakeBlockPlaces()
{
    std::array<BlockPlace, 16> t{};
    for (ZelUint b = 0; b < 16; ++b) t[b] = {ZelUint8(ZelH264EncBlkX(b)), ZelUint8(ZelH264EncBlkY(b))};
    return t;
}
constexpr auto kBlockPlaces = MakeBlockPlaces();

// Classes of sample positions (4 y + x) of a 4x4 block that each Intra_4x4 mode predicts alike
// (one value for the whole class, whatever the neighbours), two to four samples each, at most
// eight a mode (unused slots are empty). A mode costs a block at least the sum over its classes
// of each class's samples' distance from the class's median, the least any one value can cost
// them. The diagonals: the samples on one diagonal (the last one of diagonal-down-left has a
// formula of its own); vertical and horizontal: each column's or row's outer and inner pair
// (their whole columns' and rows' distances cost more to form than the decisions they save);
// vertical-right, horizontal-down, vertical-left and horizontal-up: the pairs their formulas
// give one value (horizontal-up also three pairs of the six that repeat the last left sample).
// DC predicts a column and a row alike: its floor is at least vertical's and horizontal's.
struct SampleClass {
    ZelUint8 n;
    ZelUint8 at[4];
};
constexpr ZelUint8 At(int x, int y) { return ZelUint8(4 * y + x); }
constexpr SampleClass Two(int x0, int y0, int x1, int y1) { return SampleClass{2, {At(x0, y0), At(x1, y1), 0, 0}}; }
constexpr SampleClass Three(int x0, int y0, int x1, int y1, int x2, int y2)
{
    return SampleClass{3, {At(x0, y0), At(x1, y1), At(x2, y2), 0}};
}
constexpr SampleClass Four(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3)
{
    return SampleClass{4, {At(x0, y0), At(x1, y1), At(x2, y2), At(x3, y3)}};
}
constexpr SampleClass kAlike[9][8] = {
    {Two(0, 0, 0, 3), Two(0, 1, 0, 2), Two(1, 0, 1, 3), Two(1, 1, 1, 2), Two(2, 0, 2, 3), Two(2, 1, 2, 2),
     Two(3, 0, 3, 3), Two(3, 1, 3, 2)},
    {Two(0, 0, 3, 0), Two(1, 0, 2, 0), Two(0, 1, 3, 1), Two(1, 1, 2, 1), Two(0, 2, 3, 2), Two(1, 2, 2, 2),
     Two(0, 3, 3, 3), Two(1, 3, 2, 3)},
    {},
    {Two(1, 0, 0, 1), Three(2, 0, 1, 1, 0, 2), Four(3, 0, 2, 1, 1, 2, 0, 3), Three(3, 1, 2, 2, 1, 3),
     Two(3, 2, 2, 3)},
    {Three(1, 0, 2, 1, 3, 2), Three(0, 1, 1, 2, 2, 3), Four(0, 0, 1, 1, 2, 2, 3, 3), Two(2, 0, 3, 1),
     Two(0, 2, 1, 3)},
    {Two(0, 0, 1, 2), Two(1, 0, 2, 2), Two(2, 0, 3, 2), Two(1, 1, 2, 3), Two(2, 1, 3, 3), Two(0, 1, 1, 3)},
    {Two(0, 0, 2, 1), Two(0, 1, 2, 2), Two(0, 2, 2, 3), Two(1, 1, 3, 2), Two(1, 2, 3, 3), Two(1, 0, 3, 1)},
    {Two(0, 2, 1, 0), Two(1, 2, 2, 0), Two(2, 2, 3, 0), Two(0, 3, 1, 1), Two(1, 3, 2, 1), Two(2, 3, 3, 1)},
    {Two(2, 0, 0, 1), Two(3, 0, 1, 1), Two(2, 1, 0, 2), Two(3, 1, 1, 2), Two(2, 2, 0, 3), Two(3, 2, 1, 3),
     Two(2, 3, 3, 3)},
};

// Sixteen 16-bit lanes, one a block: the floors' arithmetic in the vector operations the
// caller's processor has (two 128-bit halves without AVX2).
typedef ZelInt16 BlockLanes __attribute__((vector_size(32)));
typedef ZelUint8 BlockBytes __attribute__((vector_size(16)));

// The floors from the blocks' samples, position i of every block in p[i] (block 4 y + x in lane
// 4 y + x), in the lanes' operations ADD, SUB, ABS, MIN and MAX of a vector type V (defined
// before each use). A class's distance from its median: of two samples their difference; of
// three the largest less the least; of four the largest less the least plus the distance
// between the middle two (the least and largest of each pair, then of the pairs' extremes),
// which is the sum of the upper two less the sum of the lower two. Each is the sum of
// |x - median|. The samples are below 256 and a mode's sum below 2^12, so no 16-bit lane
// overflows. DC's floor, at least vertical's and horizontal's, is never the least: it is left
// out. Unrolled whole, so that every class's positions are constants.
#define ZEL_INTRA4x4_LEAST_FLOOR(p, least)                                                                        \
    do {                                                                                                           \
        _Pragma("GCC unroll 9") for (int m = 0; m < 9; ++m)                                                        \
        {                                                                                                          \
            if (m == 2) continue;                                                                                  \
            V sum{};                                                                                               \
            _Pragma("GCC unroll 8") for (const SampleClass &c : kAlike[m])                                         \
            {                                                                                                      \
                if (c.n == 0) continue;                                                                            \
                const V a = p[c.at[0]], b = p[c.at[1]];                                                            \
                V f;                                                                                               \
                if (c.n == 2) {                                                                                    \
                    f = ABS(SUB(a, b));                                                                            \
                } else if (c.n == 3) {                                                                             \
                    const V d = p[c.at[2]];                                                                        \
                    f = SUB(MAX(MAX(a, b), d), MIN(MIN(a, b), d));                                                 \
                } else {                                                                                           \
                    const V d = p[c.at[2]], e = p[c.at[3]];                                                        \
                    const V lo1 = MIN(a, b), hi1 = MAX(a, b), lo2 = MIN(d, e), hi2 = MAX(d, e);                    \
                    f = ADD(SUB(MAX(hi1, hi2), MIN(lo1, lo2)), ABS(SUB(MAX(lo1, lo2), MIN(hi1, hi2))));            \
                }                                                                                                  \
                sum = ADD(sum, f);                                                                                 \
            }                                                                                                      \
            least = m == 0 ? sum : MIN(least, sum);                                                                \
        }                                                                                                          \
    } while (0)

// In the compiler's vector operations (two 128-bit halves without AVX2): the absolute value,
// minimum and maximum formed from the sign of a difference.
[[gnu::always_inline]] inline void FloorsOf(const BlockLanes *p, ZelUint16 floors[16])
{
    using V = BlockLanes;
#define ADD(a, b) ((a) + (b))
#define SUB(a, b) ((a) - (b))
#define ABS(d) ({ const V d_ = (d), s_ = d_ >> 15; (d_ ^ s_) - s_; })
#define MIN(a, b) ({ const V a_ = (a), t_ = (b) - a_; a_ + (t_ & (t_ >> 15)); })
#define MAX(a, b) ({ const V b_ = (b), t_ = b_ - (a); b_ - (t_ & (t_ >> 15)); })
    V least{};
    ZEL_INTRA4x4_LEAST_FLOOR(p, least);
#undef ADD
#undef SUB
#undef ABS
#undef MIN
#undef MAX
    std::memcpy(floors, &least, sizeof least);
}

#if defined(__x86_64__)
// FloorsOf in AVX2 operations (the absolute difference, minimum and maximum one instruction
// each): the same sums and minima.
[[gnu::target("avx2"), gnu::always_inline]] inline void FloorsOfAvx2(const __m256i *p, ZelUint16 floors[16])
{
    using V = __m256i;
#define ADD(a, b) _mm256_add_epi16(a, b)
#define SUB(a, b) _mm256_sub_epi16(a, b)
#define ABS(d) _mm256_abs_epi16(d)
#define MIN(a, b) _mm256_min_epi16(a, b)
#define MAX(a, b) _mm256_max_epi16(a, b)
    V least = _mm256_setzero_si256();
    ZEL_INTRA4x4_LEAST_FLOOR(p, least);
#undef ADD
#undef SUB
#undef ABS
#undef MIN
#undef MAX
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(floors), least);
}
#undef ZEL_INTRA4x4_LEAST_FLOOR

// Row y of all sixteen blocks: out[x] holds position (x, y) of every block, block 4 by + bx in
// byte 4 by + bx.
[[gnu::target("ssse3"), gnu::always_inline]] inline void BlockRows(const ZelUint8 *src, ZelInt32 stride, int y,
                                                                   __m128i out[4])
{
    // Each macroblock row grouped by the column inside its blocks, then the four rows' groups
    // of one column side by side.
    const __m128i byColumn = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i r[4];
    for (int by = 0; by < 4; ++by)
        r[by] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + std::ptrdiff_t(4 * by + y) * stride)), byColumn);
    const __m128i low01 = _mm_unpacklo_epi32(r[0], r[1]), low23 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i high01 = _mm_unpackhi_epi32(r[0], r[1]), high23 = _mm_unpackhi_epi32(r[2], r[3]);
    out[0] = _mm_unpacklo_epi64(low01, low23);
    out[1] = _mm_unpackhi_epi64(low01, low23);
    out[2] = _mm_unpacklo_epi64(high01, high23);
    out[3] = _mm_unpackhi_epi64(high01, high23);
}

#endif

// The Intra_4x4 mode a neighbouring macroblock's block (z-order b) offers for the prediction.
ZelUint NeighbourMode(const ZelH264Mb &n, ZelUint b)
{
    if (n.mode == ZEL_H264_MB_INTRA4x4) return n.intraPredModes[b] & 0x0F;
    if (n.mode == ZEL_H264_MB_INTRA8x8) return n.intraPredModes[b / 4] & 0x0F;
    return 2;
}

// Texture analysis of the open-loop mode: each block's candidate modes, and whether the picture
// of flat blocks makes the 4x4 search needless (then the 16x16 mask).
bool AnalyseFlatness(const ZelUint8 *src, ZelInt32 stride, ZelUint32 *masks, ZelUint32 *mask16)
{
    const int t = ZEL_H264_ENC_FLATNESS_THRESHOLD;
    int both = 0, cols = 0, rows = 0;
    for (ZelUint b = 0; b < 16; ++b) {
        const ZelUint8 *p0 = src + 4 * ZelH264EncBlkY(b) * stride + 4 * ZelH264EncBlkX(b);
        auto p = [&](int r, int c) { return int(p0[r * stride + c]); };
        const bool colFlat = std::abs(3 * p(0, 0) - p(1, 0) - p(2, 0) - p(3, 0)) < t &&
                             std::abs(3 * p(0, 2) - p(1, 2) - p(2, 2) - p(3, 2)) < t;
        const bool rowFlat = std::abs(3 * p(0, 0) - p(0, 1) - p(0, 2) - p(0, 3)) < t &&
                             std::abs(3 * p(2, 0) - p(2, 1) - p(2, 2) - p(2, 3)) < t;
        ZelUint32 m = 1u << 2;
        if (colFlat && rowFlat) {
            ++both;
        } else if (colFlat) {
            ++cols;
            m |= 1u << 0;
        } else if (rowFlat) {
            ++rows;
            m |= 1u << 1;
        } else {
            const bool d1 = std::abs(3 * p(0, 0) - p(1, 1) - p(2, 2) - p(3, 3)) < t;
            const bool d2 = std::abs(3 * p(0, 3) - p(1, 2) - p(2, 1) - p(3, 0)) < t;
            if (d1) m |= (1u << 4) | (1u << 5) | (1u << 6);
            if (d2) m |= (1u << 3) | (1u << 7) | (1u << 8);
            if (!d1 && !d2) m = ZEL_H264_INTRA4x4_ALL_MODES;
        }
        masks[b] = m;
    }
    if (both > 11 || cols > 11 || rows > 11) {
        *mask16 = both > 11 ? 4 : cols > 11 ? 5 : 6;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

const ZelUint32 ZelH264EncMbThresholds[7][52] = {
    {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  4,  4,
     5,  5,  6,  6,  7,  8,  8,  9,  10, 12, 14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58},
    {0},
    {307,  319,  332,  346,  360,  374,  389,  405,  421,  438,  456,  474,  494,  513,  534,  556,  578,  601,
     626,  651,  677,  705,  733,  763,  793,  825,  859,  893,  929,  967,  1006, 1047, 1089, 1133, 1178, 1226,
     1276, 1327, 1381, 1436, 1494, 1555, 1617, 1683, 1750, 1821, 1895, 1971, 2051, 2133, 2219, 2309},
    {615,  640,  666,  692,  720,  749,  780,  811,  844,  878,  913,  950,  988,  1028, 1070, 1113, 1158, 1204,
     1253, 1303, 1356, 1411, 1468, 1527, 1588, 1652, 1719, 1788, 1861, 1936, 2014, 2095, 2179, 2267, 2359, 2454,
     2553, 2656, 2763, 2874, 2990, 3111, 3236, 3367, 3502, 3644, 3791, 3943, 4102, 4268, 4440, 4619},
    {1229, 1279, 1330, 1384, 1440, 1498, 1558, 1621, 1686, 1754, 1825, 1899, 1975, 2055, 2138, 2224, 2314, 2407,
     2504, 2606, 2711, 2820, 2934, 3052, 3175, 3303, 3437, 3575, 3719, 3870, 4026, 4188, 4357, 4533, 4716, 4906,
     5104, 5310, 5524, 5747, 5979, 6220, 6471, 6732, 7003, 7286, 7580, 7885, 8204, 8535, 8879, 9237},
    {3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u},
    {1232, 1270, 1310, 1350, 1392, 1436, 1480, 1526, 1574, 1623, 1673, 1725, 1779, 1834, 1891, 1949, 2010, 2073,
     2137, 2203, 2272, 2342, 2415, 2490, 2567, 2647, 2729, 2814, 2902, 2992, 3085, 3181, 3279, 3381, 3486, 3595,
     3706, 3822, 3940, 4063, 4189, 4319, 4453, 4592, 4734, 4881, 5033, 5189, 5351, 5517, 5688, 5865},
};

const ZelUint16 ZelH264EncSecondPassBias[52] = {
    0,   0,   0,   3,   6,   8,   10,  11,  18,  20,  25,   26,   27,   28,   30,   33,   46,   49,
    59,  74,  80,  86,  110, 121, 146, 153, 179, 210, 224,  256,  296,  315,  375,  415,  473,  512,
    578, 620, 740, 778, 892, 1032, 1076, 1126, 1252, 1356, 1487, 1719, 1832, 2350, 3000, 5000};

void ZelEncodeIntra4x4BlockMode_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *target,
                                 ZelInt32 targetStride, ZelUint8 availability, ZelUint32 lambda, ZelUint32 *cost,
                                 ZelUint8 *mode, ZelUint8 *pred, ZelUint8 predictedMode, ZelUint32 candidateMask)
{
    // The predicted mode first: close enough to the source, it is taken without the others.
    const ZelUint32 allowed = Allowed4x4Modes(availability);
    const ZelUint32 predicted = (allowed >> predictedMode) & 1u ? predictedMode : 9u;
    const ZelUint32 others = candidateMask & allowed & ~(1u << predictedMode);
    ZelH264Pred4x4Decide(target, targetStride, PredFlags(availability), predicted, others, 4 * lambda, src, srcStride,
                         pred, cost, mode);
}

void ZelEncodeIntra16x16Mode_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *nbr, ZelInt32 nbrStride,
                              ZelUint8 availability, ZelUint32 lambda, ZelUint32 *cost, ZelUint8 *mode,
                              ZelUint8 *pred, ZelUint32 mask)
{
    (void)lambda; // the 16x16 modes are told apart by distortion alone
    const bool left = availability & ZEL_H264_AVAIL_A, top = availability & ZEL_H264_AVAIL_B,
               topLeft = availability & ZEL_H264_AVAIL_D;
    // Vertical with the row above; horizontal with the left column, unless the mask leaves it
    // out where vertical is there too; plane with both and the corner when the mask has it; DC.
    const ZelUint32 modes = (top ? 1u : 0u) | (left && (!top || (mask & 2)) ? 2u : 0u) |
                            (top && left && topLeft && (mask & 8) ? 8u : 0u);
    ZelH264Pred16x16Decide(nbr, nbrStride, PredFlags(availability), modes, src, srcStride, pred, cost, mode);
}

void ZelEncodeIntraChromaMode_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                               const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride,
                               ZelUint8 availability, ZelUint32 lambda, ZelUint32 *cost, ZelUint8 *mode,
                               ZelUint8 *predCb, ZelUint8 *predCr)
{
    const bool left = availability & ZEL_H264_AVAIL_A, top = availability & ZEL_H264_AVAIL_B,
               topLeft = availability & ZEL_H264_AVAIL_D;
    const ZelUint32 modes = (top ? 4u : 0u) | (left ? 2u : 0u) | (left && top && topLeft ? 8u : 0u);
    ZelH264PredChromaDecide(nbrCb, nbrCr, nbrStride, PredFlags(availability), modes, lambda, srcCb, srcCr, srcStride,
                            predCb, predCr, cost, mode);
}

void ZelH264Intra4x4Floors_C_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint16 floors[16])
{
    for (int b = 0; b < 16; ++b) {
        const ZelUint8 *block = src + std::ptrdiff_t(4 * (b / 4)) * srcStride + 4 * (b % 4);
        int v[16];
        for (int i = 0; i < 16; ++i) v[i] = block[std::ptrdiff_t(i / 4) * srcStride + i % 4];
        ZelUint32 least = 0xFFFFFFFFu;
        for (int m = 0; m < 9; ++m) {
            if (m == 2) continue;
            ZelUint32 sum = 0;
            for (const SampleClass &c : kAlike[m]) {
                // Each class's samples' distance from its median (the lower middle one of four),
                // the samples sorted by insertion.
                int x[4] = {};
                const int n = c.n < 4 ? c.n : 4;
                for (int i = 0; i < n; ++i) {
                    int j = i;
                    for (const int s = v[c.at[i]]; j > 0 && x[j - 1] > s; --j) x[j] = x[j - 1];
                    x[j] = v[c.at[i]];
                }
                for (int i = 0; i < n; ++i) sum += ZelUint32(std::abs(x[i] - x[(n - 1) / 2]));
            }
            least = std::min(least, sum);
        }
        floors[b] = ZelUint16(least);
    }
}

#if defined(__x86_64__)
[[gnu::target("ssse3")]] void ZelH264Intra4x4Floors_Ssse3_(const ZelUint8 *src, ZelInt32 srcStride,
                                                           ZelUint16 floors[16])
{
    BlockLanes p[16];
    for (int y = 0; y < 4; ++y) {
        __m128i row[4];
        BlockRows(src, srcStride, y, row);
        for (int x = 0; x < 4; ++x) p[4 * y + x] = __builtin_convertvector(BlockBytes(row[x]), BlockLanes);
    }
    FloorsOf(p, floors);
}

[[gnu::target("avx2")]] void ZelH264Intra4x4Floors_Avx2_(const ZelUint8 *src, ZelInt32 srcStride,
                                                         ZelUint16 floors[16])
{
    __m256i p[16];
    for (int y = 0; y < 4; ++y) {
        __m128i row[4];
        BlockRows(src, srcStride, y, row);
        for (int x = 0; x < 4; ++x) p[4 * y + x] = _mm256_cvtepu8_epi16(row[x]);
    }
    FloorsOfAvx2(p, floors);
}
#else
void ZelH264Intra4x4Floors_Ssse3_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint16 floors[16])
{
    ZelH264Intra4x4Floors_C_(src, srcStride, floors);
}

void ZelH264Intra4x4Floors_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint16 floors[16])
{
    ZelH264Intra4x4Floors_C_(src, srcStride, floors);
}
#endif

ZelH264Intra4x4FloorsFn ZelH264Intra4x4Floors = ZelH264Intra4x4Floors_C_;

ZelUint8 ZelEncodeIntraLumaMode_(ZelH264EncSlice *slice, const sLyrData *layer, ZelH264Mb *mb, ZelUint8 availability,
                                 const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *recon, ZelInt32 reconStride,
                                 ZelUint32 *cost)
{
    return ZelEncodeIntraLumaModeBounded_(slice, layer, mb, availability, src, srcStride, recon, reconStride, cost,
                                          nullptr);
}

ZelUint8 ZelEncodeIntraLumaModeBounded_(ZelH264EncSlice *slice, const sLyrData *layer, ZelH264Mb *mb,
                                        ZelUint8 availability, const ZelUint8 *src, ZelInt32 srcStride,
                                        ZelUint8 *recon, ZelInt32 reconStride, ZelUint32 *cost,
                                        const ZelEncIntraBound *bound)
{
    const ZelUint qp = mb->qp;
    const ZelUint32 lambda = ZelH264EncMbThresholds[0][qp];
    const bool fast = layer->intraCodingMode == 1;
    bool try4x4 = layer->intraCodingMode <= 1;
    bool flatSkip = false;
    ZelUint32 masks[16], mask16 = 15;
    std::fill(std::begin(masks), std::end(masks), ZEL_H264_INTRA4x4_ALL_MODES);
    if (fast && AnalyseFlatness(src, srcStride, masks, &mask16)) {
        try4x4 = false;
        flatSkip = true;
    }

    // Intra_16x16 first: it reads only the neighbours outside the macroblock, which the 4x4
    // blocks' coding below never writes, so its choice is the same in either order, and its cost
    // lets the 4x4 search stop once it can no longer change the outcome.
    ZelUint32 cost16 = 0;
    ZelUint8 mode16 = 2;
    ZelEncodeIntra16x16Mode_(src, srcStride, recon, reconStride, availability, lambda, &cost16, &mode16,
                             slice->intraPredY, mask16);
    ZelUint32 final16 = cost16;
    if (flatSkip) final16 -= final16 / 4;
    if (!(availability & (ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B))) final16 -= final16 / 4;
    // Under a bound: whether Intra_16x16, if chosen, would lose to inter.
    const bool lose16 =
        bound != nullptr && ZelEncodeMbIntraCostInP_(ZelUint32(qp), ZEL_H264_MB_INTRA16x16, mode16, final16,
                                                     bound->chromaCost) > bound->interCost;

    ZelUint32 cost4 = kInfinite;
    ZelUint8 modes[16] = {};
    // Why the 4x4 search stopped short: not at all, Intra_16x16 sure to win, intra sure to lose.
    enum { kNone, kSixteen, kLoses } cut = kNone;
    if (try4x4) {
        ZelUint8 mapY[16], mapC[4];
        ZelH264SetMbBlkNeighbors_(mapY, mapC, availability);
        const std::ptrdiff_t w = layer->widthInMbs;
        // The modes the blocks' predicted modes come from, on a grid of 5x5 kept row by row:
        // block (x, y) at (x + 1, y + 1) once decided, the last row of the macroblock above in row
        // 0 and the last column of the one to the left in column 0 (set only when that macroblock
        // is there; otherwise the block's neighbour flags make its predicted mode 2 and the cell
        // goes unused).
        ZelUint8 grid[25];
        std::memset(grid, 2, sizeof grid);
        if (availability & ZEL_H264_AVAIL_B)
            for (ZelUint x = 0; x < 4; ++x) grid[x + 1] = ZelUint8(NeighbourMode(mb[-w], ZelH264EncZIdx(x, 3)));
        if (availability & ZEL_H264_AVAIL_A)
            for (ZelUint y = 0; y < 4; ++y) grid[5 * (y + 1)] = ZelUint8(NeighbourMode(mb[-1], ZelH264EncZIdx(3, y)));
        // Every block adds a cost of at least 0, so `floor` (the blocks so far plus the fixed
        // terms) never exceeds the final 4x4 cost. Once cost16 <= floor, cost16 <= cost4 holds
        // whatever the remaining blocks cost, and the macroblock is Intra_16x16 as after the full
        // search (the blocks' modes and trial coding are then never used: an Intra_16x16
        // macroblock is coded again from intraPredY, and its record reads only
        // intraPredModes[0]). Under a bound, once Intra_16x16 and every 4x4 outcome would cost
        // more than inter, intra loses whatever is left. A block whose search ends the search is
        // not trial-coded either: the 4x4 choice is never taken then.
        ZelUint32 floor = 24 * lambda + (fast ? ZelUint32(ZelH264EncSecondPassBias[qp]) : 0u);
        // The blocks not yet decided add at least their floors (ZelH264Intra4x4Floors): `rest`,
        // their sum, joins `floor` in both tests.
        ZelUint16 floors[16];
        ZelH264Intra4x4Floors(src, srcStride, floors);
        ZelUint32 rest = 0;
        for (const ZelUint16 f : floors) rest += f;
        const auto decide = [&] {
            if (cost16 <= floor + rest)
                cut = kSixteen;
            else if (lose16 && ZelEncodeMbIntraCostInP_(ZelUint32(qp), ZEL_H264_MB_INTRA4x4, 0, floor + rest,
                                                        bound->chromaCost) > bound->interCost)
                cut = kLoses;
            return cut != kNone;
        };
        decide();
        // The kernels stay the same for the whole search: their slots are read once.
        const ZelH264Pred4x4DecideFn decide4x4 = ZelH264Pred4x4Decide;
        const ZelDiffTransQuant4x4ReadyFn diffTransQuant = ZelDiffTransQuant4x4Ready;
        ZelH264Quant4x4 quant;
        ZelH264Quant4x4Of_(ZelInt32(qp), 1, &quant);
        // The open-loop search predicts from the source, the full one from the reconstruction.
        const ZelUint8 *const target = fast ? src : recon;
        const ZelInt32 targetStride = fast ? srcStride : reconStride;
        ZelUint8 cbp = 0;
        // Each decided block's mode and predicted mode, for its record once the search ends.
        alignas(16) ZelUint8 decided[16] = {}, predictedOf[16] = {};
        ZelUint count = 0;
        for (ZelUint b = 0; b < 16 && cut == kNone; ++b) {
            const BlockPlace place = kBlockPlaces[b];
            const ZelUint x = place.x, y = place.y;
            const ZelUint8 a = mapY[b];
            // Both neighbours there: the lower of their modes; otherwise DC.
            const ZelUint cell = 5 * (y + 1) + x + 1;
            const ZelUint l = grid[cell - 1], t = grid[cell - 5];
            const ZelUint predicted = (a & (ZEL_BLK_NEIGHBOR_LEFT | ZEL_BLK_NEIGHBOR_ABOVE)) ==
                                              (ZEL_BLK_NEIGHBOR_LEFT | ZEL_BLK_NEIGHBOR_ABOVE)
                                          ? std::min(l, t)
                                          : 2u;
            const std::ptrdiff_t srcOff = std::ptrdiff_t(4 * y) * srcStride + 4 * x;
            const std::ptrdiff_t recOff = std::ptrdiff_t(4 * y) * reconStride + 4 * x;
            const std::ptrdiff_t targetOff = fast ? srcOff : recOff;
            // ZelEncodeIntra4x4BlockMode_: the predicted mode first, when its neighbours are there.
            const ZelUint32 allowed = Allowed4x4Modes(a);
            ZelUint32 c = 0;
            ZelUint8 m = 2;
            decide4x4(target + targetOff, targetStride, PredFlags(a), (allowed >> predicted) & 1u ? predicted : 9u,
                      masks[b] & allowed & ~(1u << predicted), 4 * lambda, src + srcOff, srcStride,
                      slice->intra4x4Pred[b], &c, &m);
            floor += c;
            rest -= floors[4 * y + x];
            grid[cell] = m;
            decided[b] = m;
            predictedOf[b] = ZelUint8(predicted);
            count = b + 1;
            if (decide()) break;
            if (!fast && ZelH264CodeIntra4x4BlockWith(diffTransQuant, &quant, src + srcOff, srcStride,
                                                      slice->intra4x4Pred[b],
                                                      slice->intraCoefY + ZelH264Intra4x4LevelOffset[b], nullptr, 4,
                                                      recon + recOff, reconStride, ZelInt32(qp)))
                cbp = ZelUint8(cbp | (1u << (b / 4)));
        }
        slice->cbpIntraY = cbp;
        // The decided blocks' records: the mode, and whether it is the predicted one (0x80) or
        // above it (0x40); the others keep theirs.
        {
            typedef ZelUint8 Bytes __attribute__((vector_size(16)));
            Bytes m, p, old;
            std::memcpy(&m, decided, 16);
            std::memcpy(&p, predictedOf, 16);
            std::memcpy(&old, mb->intraPredModes, 16);
            const Bytes index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
            const Bytes flagged = m | (Bytes(m == p) & 0x80) | (Bytes(m > p) & 0x40);
            const Bytes kept = Bytes(index < ZelUint8(count));
            const Bytes out = (flagged & kept) | (old & ~kept);
            std::memcpy(mb->intraPredModes, &out, 16);
        }
        if (cut == kNone) {
            cost4 = floor;
            std::memcpy(modes, decided, sizeof modes);
        }
    }
    if (cut == kLoses) {
        *cost = kInfinite;
        return ZEL_H264_ENC_INTRA_LOSES;
    }

    bool allSame = try4x4 && cut == kNone && modes[0] <= 2;
    for (ZelUint b = 1; b < 16 && allSame; ++b) allSame = modes[b] == modes[0];
    if (!try4x4 || cut == kSixteen || cost16 <= cost4 || allSame) {
        mb->intraPredModes[0] = mode16;
        *cost = final16;
        return ZEL_H264_MB_INTRA16x16;
    }
    *cost = cost4;
    return ZEL_H264_MB_INTRA4x4;
}

ZelUint32 ZelEncodeMbChromaSad_C_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                  const ZelUint8 *predCb, const ZelUint8 *predCr)
{
    ZelUint32 sum = 0;
    for (const ZelUint8 *s : {srcCb, srcCr}) {
        const ZelUint8 *p = s == srcCb ? predCb : predCr;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) sum += ZelUint32(std::abs(int(s[std::ptrdiff_t(y) * srcStride + x]) - p[8 * y + x]));
    }
    return sum;
}

#if defined(__x86_64__)
ZelUint32 ZelEncodeMbChromaSad_Sse2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                     const ZelUint8 *predCb, const ZelUint8 *predCr)
{
    // Two source rows a register (eight bytes each), against the prediction's two rows, which
    // lie side by side at pitch 8; the sums of both planes in one register's two halves.
    __m128i sum = _mm_setzero_si128();
    for (int plane = 0; plane < 2; ++plane) {
        const ZelUint8 *s = plane == 0 ? srcCb : srcCr, *p = plane == 0 ? predCb : predCr;
        for (int y = 0; y < 8; y += 2) {
            const __m128i rows = _mm_castpd_si128(_mm_loadh_pd(
                _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + std::ptrdiff_t(y) * srcStride))),
                reinterpret_cast<const double *>(s + std::ptrdiff_t(y + 1) * srcStride)));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(rows, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8 * y))));
        }
    }
    return ZelUint32(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}
#else
ZelUint32 ZelEncodeMbChromaSad_Sse2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                     const ZelUint8 *predCb, const ZelUint8 *predCr)
{
    return ZelEncodeMbChromaSad_C_(srcCb, srcCr, srcStride, predCb, predCr);
}
#endif

ZelBool ZelEncodeMbIsBackground_(const sLyrData *layer, const ZelH264MeMbInfo *mbInfo)
{
    if ((mbInfo->mbFlags & ZEL_H264_ME_STATIC_FLAGS) != ZEL_H264_ME_STATIC_FLAGS) return 0;
    if (layer->temporalLayer != 0) return 1;
    return layer->synthetic && !layer->backgroundRefreshOn && mbInfo->staticCount >= 5 &&
           layer->frameQp <= layer->backgroundQpLimit;
}

ZelBool ZelEncodeMbTryIntra_(const sLyrData *layer, const ZelH264MeMbInfo *mbInfo, ZelUint32 qp, ZelUint32 interCost,
                             ZelUint32 interChromaCost)
{
    if ((mbInfo->mbFlags & ZEL_H264_ME_STATIC_FLAGS) == ZEL_H264_ME_STATIC_FLAGS) return 0;
    const ZelUint32 threshold = ZelH264EncMbThresholds[1 + std::min<ZelUint>(layer->intraSkipMode, 4)][qp];
    return interCost > threshold || interChromaCost > threshold / 2;
}

ZelUint32 ZelEncodeMbIntraCostInP_(ZelUint32 qp, ZelUint8 lumaMode, ZelUint8 pred16x16, ZelUint32 lumaCost,
                                   ZelUint32 chromaCost)
{
    const ZelUint32 code = lumaMode == ZEL_H264_MB_INTRA16x16 ? 6u + pred16x16 : 5u;
    const ZelUint32 length = 2 * ZelUint32(std::bit_width(code + 1)) - 1; // ue(v)
    return lumaCost + chromaCost + ZelH264EncMbThresholds[0][qp] * length;
}

ZelUint32 ZelEncodeMbInterCostAgainstIntra_(ZelUint32 qp, ZelUint32 interCost, ZelUint32 interChromaCost,
                                            ZelUint32 intraChromaCost)
{
    if (interCost > ZelH264EncMbThresholds[6][qp] || 4 * intraChromaCost < interChromaCost) return kInfinite;
    return interCost + interChromaCost;
}

ZelUint8 ZelEncodeMbAdaptiveTransform8x8_(const ZelInt16 *levels, ZelUint8 cbpY)
{
    if (cbpY == 0) return 1;
    ZelUint32 high = 0;
    for (int q = 0; q < 4; ++q)
        for (int p = 16; p < 64; ++p) high += ZelUint32(std::abs(levels[64 * q + ZelH264ZigZag8x8[p]]));
    return high > 1 ? 0 : 1;
}

ZelBool ZelEncodeMbConvertToSkip_(const ZelH264EncSlice *slice, ZelH264Mb *mb, ZelUint8 availability)
{
    if (mb->mode != ZEL_H264_MB_INTER || mb->mb_type != 0 || mb->ref_idx_l0[0] != 0) return 0;
    if (slice->cbpY != 0 || slice->cbpC != 0) return 0;
    ZelH264Mv skip{0, 0};
    ZelH264PredictPSkipMv_(slice->nbr.mvCache, slice->nbr.refIdxCache, availability, &skip);
    if (mb->mvL0[0].x != skip.x || mb->mvL0[0].y != skip.y) return 0;
    mb->mode = ZEL_H264_MB_PSKIP;
    mb->mb_type = 9;
    return 1;
}

} // extern "C"

namespace {

// One macroblock's three 16-bit planes (luma 16x16, two chroma 8x8) with their strides.
struct Planes16 {
    ZelInt16 *y, *cb, *cr;
    ZelInt32 ys, cs;
};

void ClearPlanes(const Planes16 &p)
{
    for (int r = 0; r < 16; ++r) std::memset(p.y + r * p.ys, 0, 16 * sizeof(ZelInt16));
    for (int r = 0; r < 8; ++r) {
        std::memset(p.cb + r * p.cs, 0, 8 * sizeof(ZelInt16));
        std::memset(p.cr + r * p.cs, 0, 8 * sizeof(ZelInt16));
    }
}

ZelUint32 Sad8x8Pair(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 stride, const ZelUint8 *predCb,
                     const ZelUint8 *predCr)
{
#if defined(__x86_64__)
    return ZelEncodeMbChromaSad_Sse2_(srcCb, srcCr, stride, predCb, predCr);
#else
    return ZelEncodeMbChromaSad_C_(srcCb, srcCr, stride, predCb, predCr);
#endif
}

// Copies a 16x16 luma and two 8x8 chroma blocks between pictures of their own pitches.
void CopyMb(const ZelVideoCodecImage &from, ZelInt32 fromLuma, ZelInt32 fromChroma, const ZelVideoCodecImage &to,
            ZelInt32 toLuma, ZelInt32 toChroma)
{
    for (int r = 0; r < 16; ++r)
        std::memcpy(to.lumaOrigin + toLuma + std::ptrdiff_t(r) * to.lumaPitch,
                    from.lumaOrigin + fromLuma + std::ptrdiff_t(r) * from.lumaPitch, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(to.uOrigin + toChroma + std::ptrdiff_t(r) * to.chromaPitch,
                    from.uOrigin + fromChroma + std::ptrdiff_t(r) * from.chromaPitch, 8);
        std::memcpy(to.vOrigin + toChroma + std::ptrdiff_t(r) * to.chromaPitch,
                    from.vOrigin + fromChroma + std::ptrdiff_t(r) * from.chromaPitch, 8);
    }
}


} // namespace

extern "C" {

void ZelEncodeMbBl_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr)
{
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    const ZelH264Pps *pps = layer->pps;
    const ZelUint8 availability = layer->mbAvailability[mbAddr];
    ZelH264MeMbInfo *mbInfo = layer->meMbInfo != nullptr ? &layer->meMbInfo[mbAddr] : nullptr;
    ZelEncMbSamples samples;
    const ZelInt32 qp = ZelEncodeMbStart_(slice, layer, mbAddr, &samples);
    mb->transform_size_8x8_flag = 0;
    mb->base_mode_flag = 0;
    mb->residual_prediction_flag = 0;
    std::memset(mb->motion_prediction_flag_l0, 0, sizeof mb->motion_prediction_flag_l0);
    const ZelUint32 lambda = ZelH264EncMbThresholds[0][qp];

    const ZelVideoCodecImage &rec = layer->codedImage->image;
    const ZelUint8 *srcY = samples.srcY, *srcCb = samples.srcCb, *srcCr = samples.srcCr;
    ZelUint8 *recY = samples.recY, *recCb = samples.recCb, *recCr = samples.recCr;
    const ZelInt32 srcStride = samples.srcStride, srcStrideC = samples.srcStrideC;
    const ZelInt32 recStride = samples.recStride, recStrideC = samples.recStrideC;

    // The residual coders' two outputs: scratch areas, except the one a layer above predicts
    // from, which goes to the co-located block of the residual picture (cleared first: intra
    // and skipped macroblocks leave it zero).
    ZelInt16 coefScratch[384], residualScratch[384];
    Planes16 coef{coefScratch, coefScratch + 256, coefScratch + 320, 16, 8};
    Planes16 residual{residualScratch, residualScratch + 256, residualScratch + 320, 16, 8};
    const sLyrData *upper = layer->upperLayer;
    const ZelVideoCodecImage *kept =
        layer->ilResidualImage != nullptr ? layer->ilResidualImage : layer->concealCoefImage;
    if (upper != nullptr && kept != nullptr) {
        const ZelVideoCodecImage &r = *kept;
        const std::ptrdiff_t ly = std::ptrdiff_t(16 * slice->mbY) * r.lumaPitch + 16 * slice->mbX;
        const std::ptrdiff_t cy = std::ptrdiff_t(8 * slice->mbY) * r.chromaPitch + 8 * slice->mbX;
        const Planes16 picture{r.lumaOriginS16 + ly, r.uOriginS16 + cy, r.vOriginS16 + cy, ZelInt32(r.lumaPitch),
                               ZelInt32(r.chromaPitch)};
        ClearPlanes(picture);
        (upper->sMode == 0 ? coef : residual) = picture;
    }
    // The full-width chroma DC values beside the coefficient planes, cleared like them.
    slice->baseChromaDc = nullptr;
    slice->keptChromaDc = upper != nullptr && kept == layer->ilResidualImage && layer->ilChromaDc != nullptr
                              ? layer->ilChromaDc + 8 * std::size_t(slice->mbAddr)
                              : nullptr;
    if (slice->keptChromaDc != nullptr) std::memset(slice->keptChromaDc, 0, 8 * sizeof(ZelInt32));
    // With both outputs scratch the inter coder keeps only the reconstruction (no coefficient
    // planes), and leaves the scratch alone where nothing is coded.
    const bool keepPlanes = upper != nullptr && kept != nullptr;

    const ZelUint8 intraAvail = ZelEncodeMbIntraAvailability_(layer, mb, availability);
    ZelUint32 lumaCost = 0, chromaCost = 0;
    ZelUint8 lumaMode = ZEL_H264_MB_INTRA16x16, chromaMode = 0;
    // 1. Luma and chroma choices.
    const auto chooseIntra = [&] {
        lumaMode = ZelEncodeIntraLumaMode_(slice, layer, mb, intraAvail, srcY, srcStride, recY, recStride, &lumaCost);
        ZelEncodeIntraChromaMode_(srcCb, srcCr, srcStrideC, recCb, recCr, recStrideC, intraAvail, lambda, &chromaCost,
                                  &chromaMode, slice->intraPredCb, slice->intraPredCr);
    };

    const bool pSlice = slice->sh.slice_type == ZEL_H264_SLICE_P || slice->sh.slice_type == ZEL_H264_SLICE_EP;
    bool intra = true;
    if (!pSlice) {
        chooseIntra();
    } else {
        ZelH264MeContext *ctx = slice->meCtx;
        ZEL_ASSERT_TEXT(ctx != nullptr && mbInfo != nullptr, "slice->meCtx && sLyrData->meMbInfo", "ZelEncodeMbBl_",
                        kFile);
        // 1. The inter decision; its vectors, differences and neighbour cells into the record.
        ZelH264FillMbNeighbours_(mb, availability, layer->widthInMbs, &slice->nbr);
        ZelUint32 interCost = 0;
        ZelMEInterPredictionBl_(ctx, layer, slice, mb, mbInfo, lambda, availability, &interCost);
        mb->mode = mb->mb_type == 9 ? ZEL_H264_MB_PSKIP : ZEL_H264_MB_INTER;
        const ZelInt16 *const xBounds[2] = {layer->mvClampMinX, layer->mvClampMaxX};
        const ZelInt16 *const yBounds[2] = {layer->mvClampMinY, layer->mvClampMaxY};
        ZelMEUpdateMBStruct_(xBounds, yBounds, slice, ctx, mb, 0);
        // The decision of every reference picture is kept: the frame driver marks a picture's
        // reference use by isReference, its reference flags say only how it is deblocked.
        if (layer->isReference) {
            mbInfo->decidedMv = mb->mvL0[0];
            mbInfo->decidedRefIdx = mb->ref_idx_l0[0];
        }

        const auto codeInter = [&](ZelUint8 transform8x8) {
            mb->transform_size_8x8_flag = transform8x8;
            ZelH264CodeInterMb_(srcY, srcCb, srcCr, srcStride, srcStrideC, keepPlanes ? coef.y : nullptr,
                                keepPlanes ? coef.cb : nullptr, keepPlanes ? coef.cr : nullptr, coef.ys, coef.cs,
                                residual.y, residual.cb, residual.cr, residual.ys, residual.cs, recY, recCb, recCr,
                                recStride, recStrideC, slice->predY, slice->predCb, slice->predCr, slice, qp, mb->qpCb,
                                mb->qpCr, 0, &transform8x8, 1, 1, nullptr, 0, 15);
        };

        // 2 and 3. P_Skip candidates and background macroblocks: compensated and coded at once.
        ZelMEMotionCompensate_(layer, slice, mb, layer->refList, slice->predY, 16, slice->predCb, slice->predCr, 8, 0);
        if (mb->mode == ZEL_H264_MB_PSKIP || ZelEncodeMbIsBackground_(layer, mbInfo)) {
            codeInter(0);
            intra = false;
            if (mb->mode == ZEL_H264_MB_PSKIP && (slice->cbpY | slice->cbpC) != 0) {
                // A residual makes the candidate a coded P_L0_16x16 macroblock on its vector.
                mb->mode = ZEL_H264_MB_INTER;
                mb->mb_type = 0;
                ZelH264Mv p{0, 0};
                ZelH264MedianMvPred_(slice->nbr.mvCache, slice->nbr.refIdxCache, 0, &p);
                const ZelH264Mv d{ZelInt16(mb->mvL0[0].x - p.x), ZelInt16(mb->mvL0[0].y - p.y)};
                std::fill(std::begin(mb->mvdL0), std::end(mb->mvdL0), d);
            }
        } else {
            // 4. Other macroblocks: the compensated prediction is in the work area.
            const ZelUint32 interChroma = Sad8x8Pair(srcCb, srcCr, srcStrideC, slice->predCb, slice->predCr);
            // 5 and 6. Intra tried, and winning when not dearer than inter.
            if (ZelEncodeMbTryIntra_(layer, mbInfo, ZelUint32(qp), interCost, interChroma)) {
                // Chroma first (the two choices share nothing): the cost intra must beat is then
                // known, and the luma search stops once intra cannot win.
                ZelEncodeIntraChromaMode_(srcCb, srcCr, srcStrideC, recCb, recCr, recStrideC, intraAvail, lambda,
                                          &chromaCost, &chromaMode, slice->intraPredCb, slice->intraPredCr);
                const ZelUint32 against =
                    ZelEncodeMbInterCostAgainstIntra_(ZelUint32(qp), interCost, interChroma, chromaCost);
                const ZelEncIntraBound bound{chromaCost, against};
                lumaMode = ZelEncodeIntraLumaModeBounded_(slice, layer, mb, intraAvail, srcY, srcStride, recY,
                                                          recStride, &lumaCost, against != kInfinite ? &bound : nullptr);
                intra = lumaMode != ZEL_H264_ENC_INTRA_LOSES &&
                        ZelEncodeMbIntraCostInP_(ZelUint32(qp), lumaMode, mb->intraPredModes[0], lumaCost,
                                                 chromaCost) <= against;
            } else {
                intra = false;
            }
            if (!intra) {
                // 7. The transform size, then the residual of luma and chroma.
                mb->mode = ZEL_H264_MB_INTER;
                const bool allow8x8 =
                    slice->transform8x8Allowed && pps->transform_8x8_mode_flag && ZelEncodeMbPartitionsAllow8x8_(mb);
                slice->transform8x8Allowed = allow8x8 ? 1 : 0;
                if (!allow8x8) {
                    codeInter(0);
                } else {
                    switch (layer->transformSelection) {
                    case 0: codeInter(0); break;
                    case 1: codeInter(1); break;
                    case 2:
                        codeInter(1);
                        if (!ZelEncodeMbAdaptiveTransform8x8_(slice->coefY, slice->cbpY)) codeInter(0);
                        break;
                    case 3: {
                        codeInter(0);
                        const ZelUint32 cost4 = ZelH264ResidualCostMb_(slice, 0, qp, srcY, srcStride, recY, recStride);
                        codeInter(1);
                        const ZelUint32 cost8 = ZelH264ResidualCostMb_(slice, 1, qp, srcY, srcStride, recY, recStride);
                        if (cost8 >= cost4) codeInter(0);
                        break;
                    }
                    default:
                        ZEL_ASSERT_TEXT(false, "0", "ZelEncodeMbBl_", kFile);
                        codeInter(0);
                        break;
                    }
                }
            }
        }
        // The P_Skip test.
        if (!intra && mb->mode == ZEL_H264_MB_INTER) ZelEncodeMbConvertToSkip_(slice, mb, availability);
    }

    if (intra) {
        ZelEncodeMbCodeIntra_(slice, layer, mb, lumaMode, chromaMode, intraAvail, &samples, residualScratch, qp, pSlice);
        std::fill(std::begin(mb->ref_idx_l0), std::end(mb->ref_idx_l0), ZelUint8(ZEL_H264_NBR_INTRA));
        std::fill(std::begin(mb->mvL0), std::end(mb->mvL0), ZelH264Mv{0, 0});
        std::fill(std::begin(mb->mvdL0), std::end(mb->mvdL0), ZelH264Mv{0, 0});
        if (upper != nullptr && layer->ilIntraImage != nullptr) {
            const ZelVideoCodecImage &il = *layer->ilIntraImage;
            CopyMb(rec, mb->lumaOffset, mb->chromaOffset, il,
                   ZelInt32(16 * slice->mbY * il.lumaPitch + 16 * slice->mbX),
                   ZelInt32(8 * slice->mbY * il.chromaPitch + 8 * slice->mbX));
        }
        if (mbInfo != nullptr && layer->temporalLayer == 0) mbInfo->staticCount = 0;
    }

    // End: the coded-block summary, and the non-zero flags of the luma blocks.
    if (mb->mode == ZEL_H264_MB_PSKIP) slice->cbpY = slice->cbpC = 0;
    if (slice->cbpY == 0) mb->transform_size_8x8_flag = 0;
    mb->coded_block_pattern = ZelUint8(slice->cbpY | slice->cbpC << 4);
    ZelEncodeMbSetNonZeroFlags_(slice, mb, intra ? slice->intraCoefY : slice->coefY,
                                intra && lumaMode == ZEL_H264_MB_INTRA16x16);
}

ZelInt32 ZelEncodeMbStart_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr, ZelEncMbSamples *samples)
{
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    const ZelH264Pps *pps = layer->pps;
    ZelH264SliceSetMb_(slice, mbAddr, layer->mbAvailability[mbAddr], layer->widthInMbs);
    ZelH264MeMbInfo *mbInfo = layer->meMbInfo != nullptr ? &layer->meMbInfo[mbAddr] : nullptr;
    const ZelInt32 qp = layer->rc != nullptr ? ZelH264RcMbQp_(layer->rc, layer, mbAddr, mb, mbInfo) : layer->frameQp;
    mb->qp = ZelUint8(qp);
    mb->qpCb = ZelH264EncChromaQp(qp + pps->chroma_qp_index_offset);
    mb->qpCr = ZelH264EncChromaQp(qp + pps->second_chroma_qp_index_offset);
    std::memset(mb->nonZeroCoefs, 0, sizeof mb->nonZeroCoefs);
    const ZelVideoCodecImage &cur = layer->curImage->image;
    const ZelVideoCodecImage &rec = layer->codedImage->image;
    *samples = ZelEncMbSamples{cur.lumaOrigin + mb->srcLumaOffset, cur.uOrigin + mb->srcChromaOffset,
                               cur.vOrigin + mb->srcChromaOffset, ZelInt32(cur.lumaPitch), ZelInt32(cur.chromaPitch),
                               rec.lumaOrigin + mb->lumaOffset, rec.uOrigin + mb->chromaOffset,
                               rec.vOrigin + mb->chromaOffset, ZelInt32(rec.lumaPitch), ZelInt32(rec.chromaPitch)};
    return qp;
}

ZelUint8 ZelEncodeMbIntraAvailability_(const sLyrData *layer, const ZelH264Mb *mb, ZelUint8 availability)
{
    if (!layer->pps || !layer->pps->constrained_intra_pred_flag) return availability;
    const std::ptrdiff_t w = layer->widthInMbs;
    ZelUint8 a = availability;
    if ((a & ZEL_H264_AVAIL_A) && mb[-1].mode >= ZEL_H264_MB_INTRABL) a = ZelUint8(a & ~ZEL_H264_AVAIL_A);
    if ((a & ZEL_H264_AVAIL_B) && mb[-w].mode >= ZEL_H264_MB_INTRABL) a = ZelUint8(a & ~ZEL_H264_AVAIL_B);
    if ((a & ZEL_H264_AVAIL_C) && mb[-w + 1].mode >= ZEL_H264_MB_INTRABL) a = ZelUint8(a & ~ZEL_H264_AVAIL_C);
    if ((a & ZEL_H264_AVAIL_D) && mb[-w - 1].mode >= ZEL_H264_MB_INTRABL) a = ZelUint8(a & ~ZEL_H264_AVAIL_D);
    return a;
}

ZelBool ZelEncodeMbPartitionsAllow8x8_(const ZelH264Mb *mb)
{
    if (mb->mb_type < 3) return true;
    for (ZelUint8 s : mb->sub_mb_type)
        if (s != 0) return false;
    return true;
}

void ZelEncodeMbCodeIntra_(ZelH264EncSlice *slice, const sLyrData *layer, ZelH264Mb *mb, ZelUint8 lumaMode,
                           ZelUint8 chromaMode, ZelUint8 intraAvail, const ZelEncMbSamples *samples,
                           ZelInt16 *residual, ZelInt32 qp, ZelBool pSlice)
{
    const ZelEncMbSamples &x = *samples;
    mb->intra_chroma_pred_mode = chromaMode;
    // Chroma residual first, then luma.
    ZelH264CodeIntraChroma_(x.srcCb, x.srcCr, x.srcStrideC, residual + 256, residual + 320, 8, x.recCb, x.recCr,
                            x.recStrideC, slice, mb->qpCb, mb->qpCr);
    mb->mode = lumaMode;
    if (lumaMode == ZEL_H264_MB_INTRA4x4) {
        mb->mb_type = 0;
        if (layer->intraCodingMode == 1) {
            // The open-loop search predicted from the source: code each block now from the
            // reconstruction, in block order, with its decided mode.
            ZelUint8 mapY[16], mapC[4];
            ZelH264SetMbBlkNeighbors_(mapY, mapC, intraAvail);
            slice->cbpIntraY = 0;
            for (ZelUint b = 0; b < 16; ++b) {
                const std::ptrdiff_t srcOff = std::ptrdiff_t(4 * ZelH264EncBlkY(b)) * x.srcStride + 4 * ZelH264EncBlkX(b);
                const std::ptrdiff_t recOff = std::ptrdiff_t(4 * ZelH264EncBlkY(b)) * x.recStride + 4 * ZelH264EncBlkX(b);
                ZelH264IntraPred_(x.recY + recOff, x.recStride, slice->intra4x4Pred[b],
                                  ZelUint8((mb->intraPredModes[b] & 0x0F) | PredFlags(mapY[b])));
                ZelH264CodeIntra4x4Block_(x.srcY + srcOff, x.srcStride, residual, 4, x.recY + recOff, x.recStride,
                                          slice, qp, ZelInt32(b));
            }
        }
    } else {
        ZEL_ASSERT_TEXT(mb->mode == ZEL_H264_MB_INTRA16x16, "mb->mode == ZEL_H264_MB_INTRA16x16", "ZelEncodeMbCodeIntra_",
                        kFile);
        ZelH264CodeIntra16x16Mb_(x.srcY, x.srcStride, residual, 16, x.recY, x.recStride, slice, qp);
        ZEL_ASSERT_TEXT((slice->cbpIntraY == 0 || slice->cbpIntraY == 15) && slice->cbpIntraC < 3,
                        "(slice->cbpIntraY == 0 || slice->cbpIntraY == 15) && slice->cbpIntraC < 3",
                        "ZelEncodeMbCodeIntra_", kFile);
        mb->mb_type = ZelUint8(1 + mb->intraPredModes[0] + 4 * slice->cbpIntraC + (slice->cbpIntraY == 15 ? 12 : 0));
    }
    // P slices number intra types after the inter ones.
    if (pSlice) mb->mb_type += 5;
    slice->cbpY = slice->cbpIntraY;
    slice->cbpC = slice->cbpIntraC;
}

void ZelEncodeMbSetNonZeroFlags_(const ZelH264EncSlice *slice, ZelH264Mb *mb, const ZelInt16 *levelsY, ZelBool intra16)
{
    // A block's flag is set when any of its levels (its DC left out with Intra_16x16) is
    // non-zero: one OR of its rows. With the 8x8 transform the four blocks of a quadrant share
    // the quadrant's levels.
    const bool t8 = mb->transform_size_8x8_flag != 0;
    const auto row = [](const ZelInt16 *p, bool eight) {
        std::uint64_t lo = 0, hi = 0;
        std::memcpy(&lo, p, sizeof lo);
        if (eight) std::memcpy(&hi, p + 4, sizeof hi);
        return lo | hi;
    };
    // The first row of a block, its DC level cleared with Intra_16x16.
    const auto firstRow = [intra16](const ZelInt16 *p) {
        ZelInt16 r[4];
        std::memcpy(r, p, sizeof r);
        if (intra16) r[0] = 0;
        std::uint64_t v = 0;
        std::memcpy(&v, r, sizeof v);
        return v;
    };
    for (ZelUint q = 0; q < 4; ++q) {
        if (!(slice->cbpY & (1u << q))) continue;
        const ZelInt16 *quadrant = levelsY + 64 * q;
        if (t8) {
            std::uint64_t any = firstRow(quadrant) | row(quadrant + 4, false);
            for (int y = 1; y < 8; ++y) any |= row(quadrant + 8 * y, true);
            if (any != 0)
                for (ZelUint b = 4 * q; b < 4 * q + 4; ++b) mb->nonZeroCoefs[b] = 1;
            continue;
        }
        for (ZelUint k = 0; k < 4; ++k) {
            const ZelInt16 *levels = quadrant + kZelH264EncSub4x4[k];
            const std::uint64_t any =
                firstRow(levels) | row(levels + 8, false) | row(levels + 16, false) | row(levels + 24, false);
            if (any != 0) mb->nonZeroCoefs[4 * q + k] = 1;
        }
    }
}

} // extern "C"
