// Cost tables, search configuration and the integer-sample searches of the motion estimation.
#include "Video/H264/Codec/Encoder/ZelH264Me.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "Os/ZelProcessor.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"
#include "Video/H264/Codec/Encoder/ZelH264MeSadRows.h"

namespace {

constexpr std::array<ZelUint8, 3072> MakeMvBits()
{
    std::array<ZelUint8, 3072> t{};
    for (int d = -1535; d <= 1535; ++d) {
        const unsigned k = d > 0 ? unsigned(2 * d - 1) : unsigned(-2 * d);
        unsigned n = 0;
        while ((k + 1) >> (n + 1)) ++n; // floor(log2(k + 1))
        t[std::size_t(d + 1535)] = ZelUint8(2 * n + 1);
    }
    return t;
}

constexpr std::array<ZelUint8, 3072> kMvBits = MakeMvBits();
static_assert(kMvBits[1535] == 1 && kMvBits[1536] == 3 && kMvBits[1534] == 3 && kMvBits[1537] == 5 &&
              kMvBits[1538] == 5 && kMvBits[0] == 23 && kMvBits[3070] == 23 && kMvBits[3071] == 0);

constexpr ZelH264MvBitsByPattern MakeMvBitsByPattern()
{
    ZelH264MvBitsByPattern t{};
    for (unsigned u = 0; u < 65536; ++u) t.bits[u] = kMvBits[0]; // beyond +-1535: the clamped length
    for (int d = -1535; d <= 1535; ++d) t.bits[ZelUint16(d)] = kMvBits[std::size_t(d + 1535)];
    return t;
}

// The large diamond's points in the order they are tried, and the masks that let a later
// repetition skip the points the previous diamond already covered.
struct DiamondPoint {
    ZelInt8 dx;
    ZelInt8 dy;
    ZelUint8 test;
};
constexpr DiamondPoint kLarge[8] = {{0, -2, 0x1f}, {-1, -1, 0x0b}, {1, -1, 0x15}, {-2, 0, 0xab},
                                    {2, 0, 0xd5},  {-1, 1, 0xa8},  {1, 1, 0xd0},  {0, 2, 0xf8}};
constexpr DiamondPoint kSmall[4] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
// The points (one bit each) a repetition tries after point w won the last large diamond: those
// whose mask names w (the masks happen to be symmetric: each is point w's own mask).
constexpr ZelUint8 RepeatAfter(int w)
{
    ZelUint8 set = 0;
    for (int i = 0; i < 8; ++i)
        if ((kLarge[i].test >> w) & 1) set = ZelUint8(set | (1u << i));
    return set;
}
static_assert(RepeatAfter(0) == 0x1f && RepeatAfter(1) == 0x0b && RepeatAfter(2) == 0x15 && RepeatAfter(3) == 0xab &&
              RepeatAfter(4) == 0xd5 && RepeatAfter(5) == 0xa8 && RepeatAfter(6) == 0xd0 && RepeatAfter(7) == 0xf8);
constexpr ZelUint8 kRepeatAfter[8] = {RepeatAfter(0), RepeatAfter(1), RepeatAfter(2), RepeatAfter(3),
                                      RepeatAfter(4), RepeatAfter(5), RepeatAfter(6), RepeatAfter(7)};

// Cost of the whole-sample candidate (x, y); true when it is strictly cheaper than the best.
inline bool TryInteger(ZelH264MeContext *ctx, ZelInt32 x, ZelInt32 y, ZelInt32 width, ZelInt32 height,
                       ZelInt16 predX, ZelInt16 predY, ZelUint32 lambda, ZelUint32 *bestCost, ZelUint32 *outSad,
                       ZelUint32 *outMvCost)
{
    const ZelUint8 *ref = ctx->refLuma + std::ptrdiff_t(y) * ctx->refLumaStride + x;
    const ZelUint32 sad = ZelSadBlock(ctx->srcLuma, ctx->srcLumaStride, ref, ctx->refLumaStride, ZelUint32(width),
                                      ZelUint32(height));
    ++ctx->sadCount;
    const ZelUint32 mvCost = lambda * (ZelH264MvDiffBits(4 * x, predX) + ZelH264MvDiffBits(4 * y, predY));
    const ZelUint32 cost = sad + mvCost;
    if (cost >= *bestCost) return false;
    *bestCost = cost;
    *outSad = sad;
    *outMvCost = mvCost;
    return true;
}

// The whole-sample positions (inclusive) a search may visit.
struct Window {
    ZelInt32 minX, maxX, minY, maxY;
};

// The state of one diamond search held in locals: the stores of a point that became the best
// cannot alias the reads of the next point (through the context or the caller's outputs), so
// the points' bookkeeping stays in registers. Offers exactly what one TryInteger call per point
// would offer, in the same order, so the best and its ties come out the same.
struct Diamond {
    const ZelUint8 *src, *ref;
    std::ptrdiff_t refStride;
    ZelInt32 srcStride, width, height;
    ZelInt32 predX, predY;
    ZelUint32 lambda;
    ZelInt32 minX, maxX, minY, maxY;
    ZelUint32 best, sad, mvCost;
    ZelInt32 bx, by;
    ZelUint64 sads = 0; // points evaluated
    std::ptrdiff_t offLarge[8], offSmall[4]; // the points' distances from the centre in the reference

    Diamond(const ZelH264MeContext *ctx, ZelInt32 w, ZelInt32 h, ZelInt16 px, ZelInt16 py, ZelUint32 l,
            ZelUint32 bestCost, ZelUint32 outSad, ZelUint32 outMvCost, ZelInt32 x, ZelInt32 y)
        : Diamond(ctx->srcLuma, ctx->srcLumaStride, ctx->refLuma, ctx->refLumaStride, w, h, px, py, l,
                  Window{ctx->winMinX, ctx->winMaxX, ctx->winMinY, ctx->winMaxY}, bestCost, outSad, outMvCost, x, y)
    {
    }
    Diamond(const ZelUint8 *s, ZelInt32 ss, const ZelUint8 *r, std::ptrdiff_t rs, ZelInt32 w, ZelInt32 h, ZelInt32 px,
            ZelInt32 py, ZelUint32 l, Window win, ZelUint32 bestCost, ZelUint32 outSad, ZelUint32 outMvCost,
            ZelInt32 x, ZelInt32 y)
        : src(s), ref(r), refStride(rs), srcStride(ss), width(w), height(h), predX(px), predY(py), lambda(l),
          minX(win.minX), maxX(win.maxX), minY(win.minY), maxY(win.maxY), best(bestCost), sad(outSad),
          mvCost(outMvCost), bx(x), by(y)
    {
        for (int i = 0; i < 8; ++i) offLarge[i] = kLarge[i].dy * refStride + kLarge[i].dx;
        for (int i = 0; i < 4; ++i) offSmall[i] = kSmall[i].dy * refStride + kSmall[i].dx;
    }

    bool InWindow(ZelInt32 x, ZelInt32 y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }

    // The points of the large (8) or small (4) diamond around (cx, cy) whose bit is in set (the
    // large diamond's repetitions skip what the last one covered) and that lie in the window,
    // their SADs taken in one pass and offered in their order. Returns the diamond index of the
    // last point that became the best, -1 when none did. Inlined into the search, so that the
    // state stays in registers across its steps.
    //
    // The offers are made without branches on the costs (which the processor cannot foresee):
    // each point replaces the running best when strictly cheaper, exactly as one offer after the
    // other; slots beyond the points tried cost "no result" and so never replace it.
    template <bool Large>
    ZEL_H264_ME_INLINE int Step(ZelInt32 cx, ZelInt32 cy, unsigned set)
    {
        constexpr int count = Large ? 8 : 4;
        constexpr int reach = Large ? 2 : 1;
        const DiamondPoint *points = Large ? kLarge : kSmall;
        // Only a diamond that reaches the window's edge has points to drop.
        if (cx - reach < minX || cx + reach > maxX || cy - reach < minY || cy + reach > maxY) {
            for (int i = 0; i < count; ++i)
                if (!InWindow(cx + points[i].dx, cy + points[i].dy)) set &= ~(1u << i);
        }
        if (set == 0) return -1;
        // The whole diamond (the first large one, every small one away from the edge): the
        // points are known here, so their offsets and vector costs fold into straight code.
        static constexpr int kAll[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        if (set == (1u << count) - 1) return Points<Large>(cx, cy, kAll, count);
        int index[count], n = 0;
        for (unsigned m = set; m != 0; m &= m - 1) index[n++] = __builtin_ctz(m);
        return Points<Large>(cx, cy, index, n);
    }

    // Points index[0..n) of the diamond around (cx, cy): their SADs in one pass, then the offers.
    template <bool Large>
    ZEL_H264_ME_INLINE int Points(ZelInt32 cx, ZelInt32 cy, const int *index, int n)
    {
        constexpr int count = Large ? 8 : 4;
        const DiamondPoint *points = Large ? kLarge : kSmall;
        const ZelUint8 *centre = ref + std::ptrdiff_t(cy) * refStride + cx;
        const std::ptrdiff_t *off = Large ? offLarge : offSmall;
        const ZelUint8 *refs[count];
        for (int k = 0; k < n; ++k) refs[k] = centre + off[index[k]];
        ZelUint32 s[count];
        ZelH264MeSadN(src, srcStride, refs, n, ZelInt32(refStride), width, height, s);
        sads += ZelUint64(n);
        ZelUint32 cost[count], mv[count];
        for (int k = 0; k < count; ++k) cost[k] = ZEL_H264_ME_NO_COST, mv[k] = 0;
        for (int k = 0; k < n; ++k) {
            const DiamondPoint &p = points[index[k]];
            mv[k] = lambda * (ZelH264MvDiffBits(4 * (cx + p.dx), predX) + ZelH264MvDiffBits(4 * (cy + p.dy), predY));
            cost[k] = s[k] + mv[k];
        }
        ZelUint32 b = best;
        int w = -1;
        for (int k = 0; k < count; ++k) {
            const bool cheaper = cost[k] < b;
            b = cheaper ? cost[k] : b;
            w = cheaper ? k : w;
        }
        if (w < 0) return -1;
        const DiamondPoint &p = points[index[w]];
        best = b;
        sad = s[w];
        mvCost = mv[w];
        bx = cx + p.dx;
        by = cy + p.dy;
        return index[w];
    }

    void Finish(ZelH264MeContext *ctx, ZelUint32 *bestCost, ZelUint32 *outSad, ZelUint32 *outMvCost) const
    {
        ctx->sadCount += sads;
        *bestCost = best;
        *outSad = sad;
        *outMvCost = mvCost;
    }

    ZelInt32 BestX() const { return bx; }
    ZelInt32 BestY() const { return by; }

    // The set of points a step tries is a constant of the step in the fused diamond below; here
    // it is a mask like any other.
    template <bool Large, unsigned Set>
    ZEL_H264_ME_INLINE int StepOf(ZelInt32 cx, ZelInt32 cy)
    {
        return Step<Large>(cx, cy, Set);
    }
};

// The repetitions of the large diamond after point `last` won the previous one, each with the
// set it tries as a constant of the step.
template <class D>
ZEL_H264_ME_INLINE inline int Repeat(D &d, int last)
{
    const ZelInt32 cx = d.BestX(), cy = d.BestY();
    switch (last) {
    case 0: return d.template StepOf<true, kRepeatAfter[0]>(cx, cy);
    case 1: return d.template StepOf<true, kRepeatAfter[1]>(cx, cy);
    case 2: return d.template StepOf<true, kRepeatAfter[2]>(cx, cy);
    case 3: return d.template StepOf<true, kRepeatAfter[3]>(cx, cy);
    case 4: return d.template StepOf<true, kRepeatAfter[4]>(cx, cy);
    case 5: return d.template StepOf<true, kRepeatAfter[5]>(cx, cy);
    case 6: return d.template StepOf<true, kRepeatAfter[6]>(cx, cy);
    default: return d.template StepOf<true, kRepeatAfter[7]>(cx, cy);
    }
}

// The search from the start the diamond holds: the large diamond, its repetitions while one of
// them moves (at most n - 1), then the small one.
template <class D>
ZEL_H264_ME_INLINE inline void Walk(D &d, ZelUint32 n, ZelInt32 sx, ZelInt32 sy)
{
    const int first = d.template StepOf<true, 0xffu>(sx, sy);
    if (first >= 0 && n >= 2) {
        int last = first;
        for (ZelUint32 i = 1; i < n; ++i) {
            const int winner = Repeat(d, last);
            if (winner < 0) break; // the centre stays: nothing moves any more
            last = winner;
        }
    }
    d.template StepOf<false, 0xfu>(d.BestX(), d.BestY());
}

#if defined(__x86_64__)
// The points of a step's set, in the order they are offered: their diamond indices and offsets.
template <int N>
struct SetPoints {
    int index[N];
    ZelInt32 dx[N], dy[N];
};
template <bool Large, unsigned Set>
constexpr SetPoints<std::popcount(Set)> PointsOf()
{
    SetPoints<std::popcount(Set)> p{};
    int k = 0;
    for (int i = 0; i < (Large ? 8 : 4); ++i) {
        if (((Set >> i) & 1u) == 0) continue;
        const DiamondPoint &d = Large ? kLarge[i] : kSmall[i];
        p.index[k] = i;
        p.dx[k] = d.dx;
        p.dy[k] = d.dy;
        ++k;
    }
    return p;
}

// Vectors of L 32-bit lanes for the side-by-side vector costs of a step's points.
template <int L>
struct Lanes {
    typedef ZelUint32 U __attribute__((vector_size(4 * L)));
    typedef ZelInt32 I __attribute__((vector_size(4 * L)));
    typedef float F __attribute__((vector_size(4 * L)));
};

// Lambdas below this keep every cost (a SAD of up to 65280 plus lambda times at most 46 bits)
// below 2^29, so that a cost and a point's index share 32 bits.
constexpr ZelUint32 kVectorLambdaLimit = 1u << 23;

// What a step near the window's edge leaves: the diamond index of its new best (-1 when none),
// the best's cost and position, and the points it costed.
struct EdgeStep {
    int winner;
    ZelUint32 best;
    ZelInt32 bx, by;
    ZelUint64 sads;
};

// The general step of a diamond whose set loses points to the window's edge, out of line: it
// is rare, and inlined into every step of the walk it would make the walk's code several times
// larger than what it runs. Its inputs come by value, so that the walk's own state never
// leaves the registers for it.
template <bool Large>
[[gnu::noinline, gnu::cold]] EdgeStep StepNearEdge(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *ref,
                                                   std::ptrdiff_t refStride, ZelInt32 width, ZelInt32 height,
                                                   ZelInt32 predX, ZelInt32 predY, ZelUint32 lambda, ZelInt32 minX,
                                                   ZelInt32 maxX, ZelInt32 minY, ZelInt32 maxY, ZelUint32 best,
                                                   ZelInt32 cx, ZelInt32 cy, unsigned set)
{
    Diamond d(src, srcStride, ref, refStride, width, height, predX, predY, lambda, Window{minX, maxX, minY, maxY},
              best, 0, 0, cx, cy);
    const int winner = d.Step<Large>(cx, cy, set);
    return EdgeStep{winner, d.best, d.bx, d.by, d.sads};
}

// The diamond of a W x H block with the SADs of a step's points taken in the step's own loop:
// the points are constants of the step, so each point's accumulator, reference pointer, sum,
// vector cost and offer stay in registers from the SAD to the choice of the best. A step whose
// diamond reaches past the window drops points at run time and goes the general way. The
// offers are those of the general diamond, point by point in the same order.
//
// Only the best's cost and position are kept from step to step; its SAD and vector cost are
// those of its position (cost = SAD + vector cost), found once at the end when the walk moved.
// With Vec (the AVX2 build) a step forms its points' vector costs and keys side by side.
template <int W, int H, bool Vec>
struct FusedDiamond {
    const ZelUint8 *src, *ref;
    std::ptrdiff_t refStride;
    ZelInt32 srcStride;
    ZelInt32 predX, predY;
    ZelUint32 lambda;
    Window win;
    ZelUint32 best;
    ZelInt32 bx, by;
    bool moved = false;
    ZelUint64 sads = 0; // points evaluated
    // The source block's registers of a block 8 or 4 wide, gathered once for every step (a
    // 16-wide row is a single load, which a SAD takes as it is).
    static constexpr bool kSourceHeld = W < 16;
    __m128i source[kSourceHeld ? H / zelme::kRowsPerRegister<W> : 1];

    // A 16x16 block keeps the sums of its two whole diamonds (the first large one, the small
    // one): the top eight rows' and all rows' accumulators, each holding the left and the right
    // half apart, for the quarters' SADs (ZelH264MeQuarterSads) when the walk stays at its start.
    static constexpr bool kRecords = W == 16 && H == 16;
    __m128i top[kRecords ? 12 : 1], all[kRecords ? 12 : 1];
    unsigned recorded = 0; // 1: the large diamond's points, 2: the small one's
    // An 8x8 block whose start is the centre of such a record for its quarter: the SADs of its
    // first two diamonds around that centre (null when there is none).
    const ZelUint32 *known = nullptr;
    ZelInt32 sx, sy;
    // The code lengths of the vector components of the first large diamond's points, when it
    // was costed whole around the start (the AVX2 build): the small diamond's are among them.
    typename Lanes<8>::I startCodesX{}, startCodesY{};
    bool codesAtStart = false;

    FusedDiamond(const ZelH264MeContext *ctx, ZelInt32, ZelInt32, ZelInt16 px, ZelInt16 py, ZelUint32 l,
                 ZelUint32 bestCost, ZelUint32, ZelUint32, ZelInt32 x, ZelInt32 y)
        : src(ctx->srcLuma), ref(ctx->refLuma), refStride(ctx->refLumaStride), srcStride(ctx->srcLumaStride),
          predX(px), predY(py), lambda(l), win{ctx->winMinX, ctx->winMaxX, ctx->winMinY, ctx->winMaxY},
          best(bestCost), bx(x), by(y), sx(x), sy(y)
    {
        constexpr int step = zelme::kRowsPerRegister<W>;
        if constexpr (kSourceHeld)
            for (int i = 0; i < H / step; ++i)
                source[i] = zelme::RowsOf<W>(src + std::ptrdiff_t(i) * step * srcStride, srcStride);
        if constexpr (W == 8 && H == 8) known = QuarterOf(ctx->quarterSads, x, y);
    }

    // The record's SADs of this block's quarter when the block is one of its quarters, in the
    // same pictures, and starts at its centre.
    const ZelUint32 *QuarterOf(const ZelH264MeQuarterSads &q, ZelInt32 x, ZelInt32 y) const
    {
        if (q.src == nullptr || q.x != x || q.y != y || q.srcStride != srcStride || q.refStride != refStride)
            return nullptr;
        for (int k = 0; k < 4; ++k) {
            const ZelInt32 ox = 8 * (k & 1), oy = 8 * (k >> 1);
            if (src == q.src + std::ptrdiff_t(oy) * srcStride + ox &&
                ref == q.ref + std::ptrdiff_t(oy) * refStride + ox)
                return q.sads[k];
        }
        return nullptr;
    }

    ZelInt32 BestX() const { return bx; }
    ZelInt32 BestY() const { return by; }

    // A register of reference rows: the AVX2 build inserts a 4-wide block's rows from memory.
    static ZEL_H264_ME_INLINE __m128i Rows(const ZelUint8 *p, std::ptrdiff_t s)
    {
        if constexpr (Vec && W == 4)
            return zelme::Rows4x4Inserted(p, s);
        else
            return zelme::RowsOf<W>(p, s);
    }

    ZelUint32 MvCostAt(ZelInt32 x, ZelInt32 y) const
    {
        return lambda * (ZelH264MvDiffBits(4 * x, predX) + ZelH264MvDiffBits(4 * y, predY));
    }

    void Finish(ZelH264MeContext *ctx, ZelUint32 *bestCost, ZelUint32 *outSad, ZelUint32 *outMvCost) const
    {
        ctx->sadCount += sads;
        *bestCost = best;
        if (moved) {
            const ZelUint32 m = MvCostAt(bx, by);
            *outMvCost = m;
            *outSad = best - m;
        }
        if constexpr (kRecords) Publish(&ctx->quarterSads);
    }

    // The quarters' SADs of the twelve points around the start, when the walk stayed there and
    // summed both of its diamonds in its own loop; otherwise no record.
    void Publish(ZelH264MeQuarterSads *q) const
    {
        q->src = nullptr;
        if (moved || recorded != 3) return;
        q->src = src;
        q->ref = ref;
        q->srcStride = srcStride;
        q->refStride = ZelInt32(refStride);
        q->x = sx;
        q->y = sy;
        // Four points a turn: the low 32 bits of each accumulator's halves (a sum of at most
        // 8 x 8 x 255) gathered by quarter.
        for (int k = 0; k < 12; k += 4) {
            __m128 t[4], b[4];
            for (int i = 0; i < 4; ++i) {
                t[i] = _mm_castsi128_ps(top[k + i]);
                b[i] = _mm_castsi128_ps(_mm_sub_epi64(all[k + i], top[k + i]));
            }
            const __m128 t01 = _mm_shuffle_ps(t[0], t[1], 0x88), t23 = _mm_shuffle_ps(t[2], t[3], 0x88);
            const __m128 b01 = _mm_shuffle_ps(b[0], b[1], 0x88), b23 = _mm_shuffle_ps(b[2], b[3], 0x88);
            _mm_storeu_ps(reinterpret_cast<float *>(q->sads[0] + k), _mm_shuffle_ps(t01, t23, 0x88));
            _mm_storeu_ps(reinterpret_cast<float *>(q->sads[1] + k), _mm_shuffle_ps(t01, t23, 0xdd));
            _mm_storeu_ps(reinterpret_cast<float *>(q->sads[2] + k), _mm_shuffle_ps(b01, b23, 0x88));
            _mm_storeu_ps(reinterpret_cast<float *>(q->sads[3] + k), _mm_shuffle_ps(b01, b23, 0xdd));
        }
    }

    template <bool Large, unsigned Set>
    ZEL_H264_ME_INLINE int StepOf(ZelInt32 cx, ZelInt32 cy)
    {
        constexpr int reach = Large ? 2 : 1;
        if (cx - reach < win.minX || cx + reach > win.maxX || cy - reach < win.minY || cy + reach > win.maxY)
            [[unlikely]] {
            const EdgeStep e = StepNearEdge<Large>(src, srcStride, ref, refStride, W, H, predX, predY, lambda,
                                                   win.minX, win.maxX, win.minY, win.maxY, best, cx, cy, Set);
            sads += e.sads;
            if (e.winner >= 0) {
                best = e.best;
                bx = e.bx;
                by = e.by;
                moved = true;
            }
            return e.winner;
        }
        if constexpr (W == 8 && H == 8 && (!Large || Set == 0xffu)) {
            // The whole first diamond, or the small one, around the record's centre: its sums
            // are known.
            if (known != nullptr && cx == sx && cy == sy) return Known<Large, Set>(cx, cy, known + (Large ? 0 : 8));
        }
        return Points<Large, Set>(cx, cy);
    }

    // The code lengths of the vector differences in d's lanes, in place: the length for a
    // difference d (its 16 bits, clamped to +-1535) is 2 floor(log2(max(2d, 1 - 2d))) + 1, and
    // the floor of the logarithm is the exponent of that (exactly representable) number as a
    // float.
    template <int L>
    ZEL_H264_ME_INLINE static void CodeLengths(typename Lanes<L>::I &d)
    {
        using I = typename Lanes<L>::I;
        using F = typename Lanes<L>::F;
        I v = (d << 16) >> 16;
        v = v < -1535 ? I{} - 1535 : v;
        v = v > 1535 ? I{} + 1535 : v;
        const I twice = v + v, other = 1 - twice;
        const I k1 = twice > other ? twice : other;
        const F f = __builtin_convertvector(k1, F);
        I e;
        std::memcpy(&e, &f, sizeof e);
        d = (e >> 23) * 2 - (2 * 127 - 1);
    }

    // The least (cost, index) key of a step's n points with their vector costs formed side by
    // side. The keys are 32 bits wide, which holds every cost while lambda stays below
    // kVectorLambdaLimit.
    template <bool Large, unsigned Set>
    ZEL_H264_ME_INLINE ZelUint32 LeastKey(const __m128i *acc, ZelInt32 cx, ZelInt32 cy)
    {
        constexpr int n = std::popcount(Set);
        constexpr int L = n <= 4 ? 4 : 8;
        using U = typename Lanes<L>::U;
        using U4 = typename Lanes<4>::U;
        // The SADs: a psadbw accumulator holds two 16-bit sums, in 32-bit lanes 0 and 2.
        U4 part[8];
        for (int k = 0; k < 8; ++k) part[k] = k < n ? U4(acc[k]) : U4{};
        const U4 p01 = __builtin_shufflevector(part[0], part[1], 0, 2, 4, 6);
        const U4 p23 = __builtin_shufflevector(part[2], part[3], 0, 2, 4, 6);
        const U4 s03 = __builtin_shufflevector(p01, p23, 0, 2, 4, 6) + __builtin_shufflevector(p01, p23, 1, 3, 5, 7);
        U sad;
        if constexpr (L == 4) {
            sad = s03;
        } else {
            const U4 p45 = __builtin_shufflevector(part[4], part[5], 0, 2, 4, 6);
            const U4 p67 = __builtin_shufflevector(part[6], part[7], 0, 2, 4, 6);
            const U4 s47 =
                __builtin_shufflevector(p45, p67, 0, 2, 4, 6) + __builtin_shufflevector(p45, p67, 1, 3, 5, 7);
            sad = __builtin_shufflevector(s03, s47, 0, 1, 2, 3, 4, 5, 6, 7);
        }
        return LeastKeyOf<Large, Set>(sad, cx, cy);
    }

    // The same from the points' SADs, one a lane (the lanes beyond the points' count ignored).
    template <bool Large, unsigned Set>
    ZEL_H264_ME_INLINE ZelUint32 LeastKeyOf(typename Lanes<std::popcount(Set) <= 4 ? 4 : 8>::U sad, ZelInt32 cx,
                                            ZelInt32 cy)
    {
        constexpr int n = std::popcount(Set);
        static constexpr SetPoints<n> set = PointsOf<Large, Set>();
        constexpr int L = n <= 4 ? 4 : 8;
        using U = typename Lanes<L>::U;
        using I = typename Lanes<L>::I;
        using U4 = typename Lanes<4>::U;
        I dx{}, dy{};
        U pad{}, index{};
        for (int k = 0; k < L; ++k) {
            dx[k] = k < n ? 4 * set.dx[k] : 0;
            dy[k] = k < n ? 4 * set.dy[k] : 0;
            pad[k] = k < n ? 0u : ~0u;
            index[k] = ZelUint32(k);
        }
        I d[2] = {dx + (4 * cx - predX), dy + (4 * cy - predY)};
        I bits;
        if constexpr (!Large) {
            if (codesAtStart && cx == sx && cy == sy) {
                // The small diamond around the start, whose large diamond was costed whole: the
                // code lengths of its components -1, 0, +1 are among those of the large one's
                // points (x: lanes 1, 2, 0; y: lanes 1, 3, 5).
                bits = __builtin_shufflevector(startCodesX, startCodesX, 1, 2, 0, 0) +
                       __builtin_shufflevector(startCodesY, startCodesY, 3, 3, 1, 5);
            } else {
                // Both components of four points in one vector of eight.
                typename Lanes<8>::I both = __builtin_shufflevector(d[0], d[1], 0, 1, 2, 3, 4, 5, 6, 7);
                CodeLengths<8>(both);
                bits = __builtin_shufflevector(both, both, 0, 1, 2, 3) + __builtin_shufflevector(both, both, 4, 5, 6, 7);
            }
        } else {
            CodeLengths<L>(d[0]);
            CodeLengths<L>(d[1]);
            bits = d[0] + d[1];
            if constexpr (Set == 0xffu) {
                // The first diamond, whose centre is the start.
                startCodesX = d[0];
                startCodesY = d[1];
                codesAtStart = true;
            }
        }
        const U cost = sad + U(bits) * lambda;
        U key = (cost << 3 | index) | pad;
        U4 least;
        if constexpr (L == 8) {
            const U4 lo = __builtin_shufflevector(key, key, 0, 1, 2, 3);
            const U4 hi = __builtin_shufflevector(key, key, 4, 5, 6, 7);
            least = lo < hi ? lo : hi;
        } else {
            least = key;
        }
        U4 t = __builtin_shufflevector(least, least, 2, 3, 0, 1);
        least = least < t ? least : t;
        t = __builtin_shufflevector(least, least, 1, 0, 3, 2);
        least = least < t ? least : t;
        return least[0];
    }

    template <bool Large, unsigned Set>
    ZEL_H264_ME_INLINE int Points(ZelInt32 cx, ZelInt32 cy)
    {
        constexpr int n = std::popcount(Set);
        static constexpr SetPoints<n> set = PointsOf<Large, Set>();
        constexpr int step = zelme::kRowsPerRegister<W>;
        const ZelUint8 *centre = ref + std::ptrdiff_t(cy) * refStride + cx;
        // The points' rows by their row offset from the centre (-2 to 2), which both loops below
        // address their rows from.
        const ZelUint8 *const line[5] = {centre - 2 * refStride, centre - refStride, centre, centre + refStride,
                                         centre + 2 * refStride};
        __m128i acc[n];
        for (int k = 0; k < n; ++k) acc[k] = _mm_setzero_si128();
        const ZelUint8 *s = src;
#if !defined(__clang__)
        if constexpr (kSourceHeld && H / step <= 4) {
            // A block of at most four register rows (its source already held): every row
            // unrolled and addressed from the centre by the reference row and column it reads,
            // so that no pointer moves per row (the loop below, as this compiler builds it,
            // moves each point's pointer on every row), and so that points of one column whose
            // rows meet read them once: the same address is the same load to the compiler. In
            // the whole large diamond of an 8x8 block, (0, -2) and (0, 2) share two row pairs
            // and each pair at (+-1, -1) and (+-1, 1) three; in the small one (0, -1) and (0, 1)
            // share three.
#pragma GCC unroll 4
            for (int y = 0; y < H; y += step) {
                for (int k = 0; k < n; ++k) {
                    const ZelUint8 *row = line[set.dy[k] + 2] + set.dx[k] + std::ptrdiff_t(y) * refStride;
                    acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(source[y / step], Rows(row, refStride)));
                }
            }
        } else
#endif
        {
            // Four register rows a turn: the rows below the first are addressed from its
            // pointers, which then move once a turn instead of once a row. A whole diamond of a
            // 16x16 block keeps its sums after the top half as well (for the quarters' record).
            constexpr bool record = kRecords && (Large ? Set == 0xffu : Set == 0xfu);
            constexpr int half = record ? H / 2 : H;
            // Each point's column a constant beside its row, and one offset that moves a row for
            // all of them: a register a row offset, not one a point.
            std::ptrdiff_t o = 0;
            const auto rows = [&](int from, int to) ZEL_H264_ME_INLINE {
#if defined(__clang__)
#pragma clang loop unroll_count(4)
#else
                // Four rows a turn here too: this compiler, left to unroll a loop of eight rows
                // whole, moves each point's pointer on every row and runs out of registers.
#pragma GCC unroll 4
#endif
                for (int y = from; y < to; y += step) {
                    const __m128i v = kSourceHeld ? source[y / step] : zelme::RowsOf<W>(s, srcStride);
                    for (int k = 0; k < n; ++k)
                        acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(v, Rows(line[set.dy[k] + 2] + set.dx[k] + o,
                                                                             refStride)));
                    o += step * refStride;
                    s += step * std::ptrdiff_t(srcStride);
                }
            };
            rows(0, half);
            if constexpr (record) {
                constexpr int first = Large ? 0 : 8;
                for (int k = 0; k < n; ++k) top[first + k] = acc[k];
                rows(half, H);
                for (int k = 0; k < n; ++k) all[first + k] = acc[k];
                recorded |= Large ? 1u : 2u;
            }
        }
        sads += ZelUint64(n);
        // The first point of least cost, by a tournament of (cost, index) keys whose ties go to
        // the lower index, so that the choice is that of the offers one after the other; it is
        // the best when cheaper than the running best. The tournament's depth (3 for 8 points)
        // is what the next step waits for, not a chain of one comparison per point.
        if constexpr (Vec) {
            return Choose<Large, Set>(LeastKey<Large, Set>(acc, cx, cy), cx, cy);
        } else {
            ZelUint32 t[n];
            for (int k = 0; k < n; ++k) t[k] = zelme::Total(acc[k]);
            return Choose<Large, Set>(LeastKeyPlain<Large, Set>(t, cx, cy), cx, cy);
        }
    }

    // The plain build's least (cost, index) key of a step's points from their SADs.
    template <bool Large, unsigned Set>
    ZEL_H264_ME_INLINE ZelUint64 LeastKeyPlain(const ZelUint32 *sad, ZelInt32 cx, ZelInt32 cy) const
    {
        constexpr int n = std::popcount(Set);
        static constexpr SetPoints<n> set = PointsOf<Large, Set>();
        ZelUint64 key[n];
        for (int k = 0; k < n; ++k)
            key[k] = ZelUint64(sad[k] + MvCostAt(cx + set.dx[k], cy + set.dy[k])) << 3 | ZelUint64(k);
        for (int span = 1; span < n; span *= 2)
            for (int k = 0; k + span < n; k += 2 * span) key[k] = key[k + span] < key[k] ? key[k + span] : key[k];
        return key[0];
    }

    // The step's new best from the least key: its point when cheaper than the running best.
    template <bool Large, unsigned Set>
    ZEL_H264_ME_INLINE int Choose(ZelUint64 least, ZelInt32 cx, ZelInt32 cy)
    {
        static constexpr SetPoints<std::popcount(Set)> set = PointsOf<Large, Set>();
        const ZelUint32 b = ZelUint32(least >> 3);
        const int w = int(least & 7);
        if (b >= best) return -1;
        best = b;
        bx = cx + set.dx[w];
        by = cy + set.dy[w];
        moved = true;
        return set.index[w];
    }

    // A whole diamond whose points' SADs are known (in the diamond's order): costed and offered
    // as if summed here.
    template <bool Large, unsigned Set>
    ZEL_H264_ME_INLINE int Known(ZelInt32 cx, ZelInt32 cy, const ZelUint32 *sad)
    {
        constexpr int n = std::popcount(Set);
        sads += ZelUint64(n);
        if constexpr (Vec) {
            typename Lanes<n <= 4 ? 4 : 8>::U v;
            std::memcpy(&v, sad, sizeof v);
            return Choose<Large, Set>(LeastKeyOf<Large, Set>(v, cx, cy), cx, cy);
        } else {
            return Choose<Large, Set>(LeastKeyPlain<Large, Set>(sad, cx, cy), cx, cy);
        }
    }
};
#endif

// The window of a search, n, and whether there is one to make: the start alone when n is 0.
ZEL_H264_ME_INLINE inline bool Begin(ZelH264MeContext *ctx, const ZelH264Mv *startMv, ZelH264Mv *mvOut,
                                         ZelInt32 xMin, ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax)
{
    const ZelInt32 sx = startMv->x, sy = startMv->y;
    if (ctx->searchIterations == 0) {
        *mvOut = ZelH264Mv{ZelInt16(sx), ZelInt16(sy)};
        return false;
    }
    ctx->winMinX = sx + xMin;
    ctx->winMaxX = sx + xMax;
    ctx->winMinY = sy + yMin;
    ctx->winMaxY = sy + yMax;
    return true;
}

template <class D>
ZEL_H264_ME_INLINE inline ZelUint32 SearchBody(ZelH264MeContext *ctx, const ZelH264Mv *predMv, ZelH264Mv *mvOut,
                                                   ZelInt32 width, ZelInt32 height, ZelUint32 lambda,
                                                   const ZelH264Mv *startMv, ZelUint32 bestCost, ZelInt32 xMin,
                                                   ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax, ZelUint32 *outSad,
                                                   ZelUint32 *outMvCost)
{
    if (!Begin(ctx, startMv, mvOut, xMin, xMax, yMin, yMax)) return bestCost;
    const ZelInt32 sx = startMv->x, sy = startMv->y;
    D d(ctx, width, height, predMv->x, predMv->y, lambda, bestCost, *outSad, *outMvCost, sx, sy);
    Walk(d, ctx->searchIterations, sx, sy);
    d.Finish(ctx, &bestCost, outSad, outMvCost);
    *mvOut = ZelH264Mv{ZelInt16(d.BestX()), ZelInt16(d.BestY())};
    return bestCost;
}

// The searches have the signature of the context's integer search, so that the dispatch
// below passes its call on as it came.
template <class D>
ZelUint32 Search(ZelH264MeContext *ctx, const ZelH264Mv *predMv, ZelH264Mv *mvOut, ZelInt32 width, ZelInt32 height,
                 ZelUint32 lambda, const ZelH264Mv *startMv, ZelUint32 bestCost, ZelInt32 xMin, ZelInt32 xMax,
                 ZelInt32 yMin, ZelInt32 yMax, ZelUint32 *outSad, ZelUint32 *outMvCost)
{
    return SearchBody<D>(ctx, predMv, mvOut, width, height, lambda, startMv, bestCost, xMin, xMax, yMin, yMax, outSad,
                         outMvCost);
}

#if defined(__x86_64__)
// The same walk, every step inlined, built for processors with AVX2: in the VEX encoding a SAD
// reads its row of 16 reference samples straight from memory (no separate unaligned load), so
// each point's row costs an instruction less, and the points' costs are formed side by side.
// The same SSE2 operations on the same samples: the same sums, offers and vectors. A lambda too
// large for the side-by-side keys goes to the plain build.
template <int W, int H>
[[gnu::target("avx2")]] ZelUint32 SearchAvx2(ZelH264MeContext *ctx, const ZelH264Mv *predMv, ZelH264Mv *mvOut,
                                           ZelInt32 width, ZelInt32 height, ZelUint32 lambda,
                                           const ZelH264Mv *startMv, ZelUint32 bestCost, ZelInt32 xMin,
                                           ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax, ZelUint32 *outSad,
                                           ZelUint32 *outMvCost)
{
    if (lambda >= kVectorLambdaLimit) [[unlikely]]
        return Search<FusedDiamond<W, H, false>>(ctx, predMv, mvOut, width, height, lambda, startMv, bestCost, xMin,
                                                 xMax, yMin, yMax, outSad, outMvCost);
    return SearchBody<FusedDiamond<W, H, true>>(ctx, predMv, mvOut, width, height, lambda, startMv, bestCost, xMin,
                                                xMax, yMin, yMax, outSad, outMvCost);
}

// The searches by block size, indexed [width / 4][height / 4]: the partitions' sizes have their
// own diamonds, every other size (null here) the general one.
using SizeTable = ZelH264MeIntegerSearchFn[5][5];
constexpr SizeTable kPlainBySize = {
    {},
    {nullptr, Search<FusedDiamond<4, 4, false>>, Search<FusedDiamond<4, 8, false>>, nullptr, nullptr},
    {nullptr, Search<FusedDiamond<8, 4, false>>, Search<FusedDiamond<8, 8, false>>, nullptr,
     Search<FusedDiamond<8, 16, false>>},
    {},
    {nullptr, nullptr, Search<FusedDiamond<16, 8, false>>, nullptr, Search<FusedDiamond<16, 16, false>>},
};
constexpr SizeTable kAvx2BySize = {
    {},
    {nullptr, SearchAvx2<4, 4>, SearchAvx2<4, 8>, nullptr, nullptr},
    {nullptr, SearchAvx2<8, 4>, SearchAvx2<8, 8>, nullptr, SearchAvx2<8, 16>},
    {},
    {nullptr, nullptr, SearchAvx2<16, 8>, nullptr, SearchAvx2<16, 16>},
};
// The table of the processor's build (chosen with the encoder's kernels).
const SizeTable *gDiamondBySize = &kPlainBySize;
#endif

} // namespace

extern "C" {

const ZelUint8 ZelH264MvBitsTable[3072] = {
#define ZEL_ROW(i) kMvBits[i], kMvBits[i + 1], kMvBits[i + 2], kMvBits[i + 3]
#define ZEL_ROW16(i) ZEL_ROW(i), ZEL_ROW(i + 4), ZEL_ROW(i + 8), ZEL_ROW(i + 12)
#define ZEL_ROW256(i)                                                                                             \
    ZEL_ROW16(i), ZEL_ROW16(i + 16), ZEL_ROW16(i + 32), ZEL_ROW16(i + 48), ZEL_ROW16(i + 64), ZEL_ROW16(i + 80),   \
        ZEL_ROW16(i + 96), ZEL_ROW16(i + 112), ZEL_ROW16(i + 128), ZEL_ROW16(i + 144), ZEL_ROW16(i + 160),        \
        ZEL_ROW16(i + 176), ZEL_ROW16(i + 192), ZEL_ROW16(i + 208), ZEL_ROW16(i + 224), ZEL_ROW16(i + 240)
    ZEL_ROW256(0),    ZEL_ROW256(256),  ZEL_ROW256(512),  ZEL_ROW256(768),  ZEL_ROW256(1024), ZEL_ROW256(1280),
    ZEL_ROW256(1536), ZEL_ROW256(1792), ZEL_ROW256(2048), ZEL_ROW256(2304), ZEL_ROW256(2560), ZEL_ROW256(2816),
#undef ZEL_ROW256
#undef ZEL_ROW16
#undef ZEL_ROW
};

const ZelH264MvBitsByPattern ZelH264MvBitsByPatternTable = MakeMvBitsByPattern();

void ZelH264MeContextInit(ZelH264MeContext *ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    ctx->integerSearch = ZelMEDiamondSearch_;
    ctx->subPelSearch = ZelMESubPelDiagonalSearch_;
    ctx->subPelSearchEl = ZelMESubSearchEl;
    ctx->winMinX = ctx->winMinY = -32768;
    ctx->winMaxX = ctx->winMaxY = 32767;
}

void ZelMEConfigure_(const sLyrData *layer, const ZelVideoMeConfig *config, ZelH264MeContext *ctx)
{
    const ZelVideoMeConfigS0Impl *me = ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(config)->content);
    if (me->method == ZelVideoMeMethodFast || me->method == ZelVideoMeMethodHierarchical) {
        ctx->integerSearch = ZelMEDiamondSearch_;
        ctx->subPelSearch = ZelMESubPelDiagonalSearch_;
    } else {
        ctx->integerSearch = ZelMEFullSearch_;
        ctx->subPelSearch = ZelMESubPelFullSearch_;
    }
    ctx->subPelSearchEl = ZelMESubSearchEl;
    std::memset(ctx->shapeSwitches, 1, sizeof ctx->shapeSwitches);
    ctx->searchRangeX = me->searchRangeX;
    ctx->searchRangeY = me->searchRangeY;
    // The ranges just loaded decide whether sub-sample refinement runs, so the first slice of a
    // new thread context is refined like every other.
    const bool noRange = ctx->searchRangeX == 0 && ctx->searchRangeY == 0;
    ctx->halfPelSearch = !noRange && me->accuracyMode != ZelVideoMeAccuracyModeIntPel ? 1 : 0;
    ctx->quarterPelSearch = !noRange && me->accuracyMode >= ZelVideoMeAccuracyModeQtrPel ? 1 : 0;
    ctx->searchIterationsDefault = (ctx->searchRangeX + ctx->searchRangeY + 1) >> 1;
    ctx->searchIterations = ctx->searchIterationsDefault;
    ctx->searchIterationsOtherRef = 2;
    ctx->quarterSads.src = nullptr;
    if (layer != nullptr && layer->curImage != nullptr)
        ctx->srcLumaStride = ZelInt32(layer->curImage->image.lumaPitch);
    if (layer != nullptr && layer->refList != nullptr && layer->refList->refPicList0[0] != nullptr)
        ctx->refLumaStride = ZelInt32(layer->refList->refPicList0[0]->image.lumaPitch);
}

void ZelH264MeSelectSearchKernels_(const ZelProcessorInfo *processor)
{
    const bool x86 =
        processor->architecture == ZEL_PROCESSOR_ARCH_X86 || processor->architecture == ZEL_PROCESSOR_ARCH_X86_64;
#if defined(__x86_64__)
    gDiamondBySize = x86 && processor->hasAvx2 ? &kAvx2BySize : &kPlainBySize;
#else
    (void)x86;
#endif
}

ZelUint16 ZelMEDiamondStep_(ZelH264MeContext *ctx, ZelUint32 *bestCost, ZelUint32 *outSad, ZelUint32 *outMvCost,
                            ZelInt32 width, ZelInt32 height, ZelInt16 predX, ZelInt16 predY, ZelInt32 *bestX,
                            ZelInt32 *bestY, ZelInt32 x, ZelInt32 y, ZelUint32 lambda, ZelBool large)
{
    Diamond d(ctx, width, height, predX, predY, lambda, *bestCost, *outSad, *outMvCost, *bestX, *bestY);
    const int winner = large ? d.Step<true>(x, y, 0xff) : d.Step<false>(x, y, 0xf);
    d.Finish(ctx, bestCost, outSad, outMvCost);
    *bestX = d.bx;
    *bestY = d.by;
    return winner < 0 ? ZelUint16(256) : ZelUint16(1u << winner);
}

ZelH264MeIntegerSearchFn ZelMEDiamondSearchFor_(ZelInt32 width, ZelInt32 height)
{
    ZelH264MeIntegerSearchFn search = Search<Diamond>;
#if defined(__x86_64__)
    if (ZelUint32(width) <= 16 && ZelUint32(height) <= 16 && ((width | height) & 3) == 0) {
        const ZelH264MeIntegerSearchFn own = (*gDiamondBySize)[width >> 2][height >> 2];
        if (own != nullptr) search = own;
    }
#endif
    return search;
}

ZelUint32 ZelMEDiamondSearch_(ZelH264MeContext *ctx, const ZelH264Mv *predMv, ZelH264Mv *mvOut, ZelInt32 width,
                              ZelInt32 height, ZelUint32 lambda, const ZelH264Mv *startMv, ZelUint32 bestCost,
                              ZelInt32 xMin, ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax, ZelUint32 *outSad,
                              ZelUint32 *outMvCost)
{
    return ZelMEDiamondSearchFor_(width, height)(ctx, predMv, mvOut, width, height, lambda, startMv, bestCost, xMin,
                                                 xMax, yMin, yMax, outSad, outMvCost);
}

ZelUint32 ZelMEDiamondSearchGeneral_(ZelH264MeContext *ctx, const ZelH264Mv *predMv, ZelH264Mv *mvOut, ZelInt32 width,
                                     ZelInt32 height, ZelUint32 lambda, const ZelH264Mv *startMv, ZelUint32 bestCost,
                                     ZelInt32 xMin, ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax, ZelUint32 *outSad,
                                     ZelUint32 *outMvCost)
{
    return Search<Diamond>(ctx, predMv, mvOut, width, height, lambda, startMv, bestCost, xMin, xMax, yMin, yMax,
                           outSad, outMvCost);
}

ZelUint32 ZelMEFullSearch_(ZelH264MeContext *ctx, const ZelH264Mv *predMv, ZelH264Mv *mvOut, ZelInt32 width,
                           ZelInt32 height, ZelUint32 lambda, const ZelH264Mv *startMv, ZelUint32 bestCost,
                           ZelInt32 xMin, ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax, ZelUint32 *outSad,
                           ZelUint32 *outMvCost)
{
    const ZelInt32 sx = startMv->x, sy = startMv->y;
    ZelInt32 bx = sx, by = sy;
    if (xMin <= xMax && yMin <= yMax) {
        for (ZelInt32 i = xMin; i <= xMax; ++i)
            for (ZelInt32 j = yMin; j <= yMax; ++j)
                if (TryInteger(ctx, sx + i, sy + j, width, height, predMv->x, predMv->y, lambda, &bestCost, outSad,
                               outMvCost)) {
                    bx = sx + i;
                    by = sy + j;
                }
    }
    *mvOut = ZelH264Mv{ZelInt16(bx), ZelInt16(by)};
    return bestCost;
}

} // extern "C"
