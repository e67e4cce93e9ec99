// Sub-sample refinement of the motion estimation: the diagonal walk over half and quarter
// samples, the exhaustive grid search and the refinement of inter-layer predicted vectors.
#include <array>
#include <cstddef>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeInterp.h"
#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264SubPelMotionEstimation_";
constexpr const char *kInlineFile = "Video/H264/Codec/Encoder/ZelH264MotionEstimationInline_";

// Direction of point k in steps of the stage (half or quarter samples).
constexpr ZelInt16 kPointDx[9] = {0, -1, 1, 0, 0, -1, 1, -1, 1};
constexpr ZelInt16 kPointDy[9] = {0, 0, 0, -1, 1, -1, -1, 1, 1};

// A sample on the half-sample grid, given in quarter samples (both components even), as a plane
// number and a whole-sample offset from that plane's origin.
constexpr ZelH264HalfPelRef Locate(int qx, int qy)
{
    const int fx = qx & 3, fy = qy & 3;
    const int plane = fx == 0 ? (fy == 0 ? 3 : 1) : (fy == 0 ? 0 : 2);
    return ZelH264HalfPelRef{plane, ZelInt16(qx >> 2), ZelInt16(qy >> 2)};
}

// The two samples that the quarter position (half-sample winner w) + (quarter step k) averages:
// along the odd axis for points on an axis; for diagonal points the pair of half samples that
// lie half a sample off one axis each (the standard's e, g, p, r positions).
constexpr std::array<ZelH264QuarterPoint, 9> MakeQuarterPoints()
{
    std::array<ZelH264QuarterPoint, 9> t{};
    for (int w = 0; w < 9; ++w) {
        ZelH264QuarterPoint &r = t[std::size_t(w)];
        r.dx = kPointDx[w];
        r.dy = kPointDy[w];
        const int hx = 2 * kPointDx[w], hy = 2 * kPointDy[w];
        r.halfPelRef1[0] = r.halfPelRef2[0] = ZelH264HalfPelRef{ZEL_H264_INVALID_PEL, 0, 0};
        const bool winnerOffOneAxis = (w >= 1 && w <= 4);
        for (int k = 1; k < 9; ++k) {
            const int dx = kPointDx[k], dy = kPointDy[k];
            if (dx == 0 || dy == 0 || winnerOffOneAxis) {
                r.halfPelRef1[k] = Locate(hx + 2 * dx, hy + 2 * dy);
                r.halfPelRef2[k] = Locate(hx, hy);
            } else {
                r.halfPelRef1[k] = Locate(hx, hy + 2 * dy);
                r.halfPelRef2[k] = Locate(hx + 2 * dx, hy);
            }
        }
    }
    return t;
}

constexpr std::array<ZelH264QuarterPoint, 9> kQuarterPoints = MakeQuarterPoints();

// The quarter steps around the centre read the whole samples, B half a sample left or right of
// them and H half a sample above or below: what a 16-wide block's neighbours' planes hold.
constexpr bool CentreStepsReadTheNeighboursPlanes()
{
    for (int k = 1; k < 9; ++k)
        for (const ZelH264HalfPelRef &r : {kQuarterPoints[0].halfPelRef1[k], kQuarterPoints[0].halfPelRef2[k]}) {
            const bool whole = r.plane == 3 && r.ox == 0 && r.oy == 0;
            const bool b = r.plane == 0 && r.oy == 0 && (r.ox == -1 || r.ox == 0);
            const bool h = r.plane == 1 && r.ox == 0 && (r.oy == -1 || r.oy == 0);
            if (!whole && !b && !h) return false;
        }
    return true;
}
static_assert(CentreStepsReadTheNeighboursPlanes());
// The axis steps 1 to 4 around the centre average the whole samples with B left, B right, H up
// and H down: the order of the neighbours' kernel's quarter SADs.
constexpr bool AxisStepsInTheNeighboursOrder()
{
    constexpr ZelH264HalfPelRef kHalf[5] = {{}, {0, -1, 0}, {0, 0, 0}, {1, 0, -1}, {1, 0, 0}};
    for (int k = 1; k <= 4; ++k) {
        const ZelH264HalfPelRef a = kQuarterPoints[0].halfPelRef1[k], b = kQuarterPoints[0].halfPelRef2[k];
        const ZelH264HalfPelRef half = a.plane == 3 ? b : a, other = a.plane == 3 ? a : b;
        if (other.plane != 3 || other.ox != 0 || other.oy != 0) return false;
        if (half.plane != kHalf[k].plane || half.ox != kHalf[k].ox || half.oy != kHalf[k].oy) return false;
    }
    return true;
}
static_assert(AxisStepsInTheNeighboursOrder());

// Every quarter step (1 to 8) around every half-sample winner names two real samples: checked
// here once, so that the walk does not check each point it tries.
constexpr bool EveryStepNamesTwoSamples()
{
    for (const ZelH264QuarterPoint &r : kQuarterPoints)
        for (int k = 1; k < 9; ++k)
            if (r.halfPelRef1[k].plane == ZEL_H264_INVALID_PEL || r.halfPelRef2[k].plane == ZEL_H264_INVALID_PEL)
                return false;
    return true;
}
static_assert(EveryStepNamesTwoSamples());

// The whole blocks of the reference (plane 3) that the quarter steps around half-sample winner w
// average: the block at the centre when w is the centre, that one and the block a sample further
// out along the axis for the four axis winners, none for the diagonal ones. (dx, dy) is that
// further block's offset (0, 0 when there is none), `any` whether a step reads plane 3 at all.
struct WholeBlocks {
    bool any;
    int dx, dy;
};
constexpr std::array<WholeBlocks, 9> MakeWholeBlocks()
{
    std::array<WholeBlocks, 9> t{};
    for (int w = 0; w < 9; ++w)
        for (int k = 1; k < 9; ++k)
            for (const ZelH264HalfPelRef &r : {kQuarterPoints[std::size_t(w)].halfPelRef1[k],
                                               kQuarterPoints[std::size_t(w)].halfPelRef2[k]}) {
                if (r.plane != 3) continue;
                t[std::size_t(w)].any = true;
                if (r.ox != 0 || r.oy != 0) t[std::size_t(w)].dx = r.ox, t[std::size_t(w)].dy = r.oy;
            }
    return t;
}
constexpr std::array<WholeBlocks, 9> kWholeBlocks = MakeWholeBlocks();
// Besides the centre, at most one further block, one sample away along one axis.
constexpr bool WholeBlocksNextToTheCentre()
{
    for (int w = 0; w < 9; ++w) {
        const WholeBlocks &b = kWholeBlocks[std::size_t(w)];
        if ((b.dx != 0 || b.dy != 0) && !b.any) return false;
        if ((b.dx < -1 || b.dx > 1 || b.dy < -1 || b.dy > 1) || (b.dx != 0 && b.dy != 0)) return false;
        for (int k = 1; k < 9; ++k)
            for (const ZelH264HalfPelRef &r : {kQuarterPoints[std::size_t(w)].halfPelRef1[k],
                                               kQuarterPoints[std::size_t(w)].halfPelRef2[k]})
                if (r.plane == 3 && !((r.ox == 0 && r.oy == 0) || (r.ox == b.dx && r.oy == b.dy))) return false;
    }
    return kWholeBlocks[0].any && kWholeBlocks[0].dx == 0 && kWholeBlocks[0].dy == 0 && kWholeBlocks[1].dx == -1 &&
           kWholeBlocks[2].dx == 1 && kWholeBlocks[3].dy == -1 && kWholeBlocks[4].dy == 1 && !kWholeBlocks[5].any &&
           !kWholeBlocks[8].any;
}
static_assert(WholeBlocksNextToTheCentre());

// The whole blocks the quarter steps average (the W x H block at the centre and the one at
// (DX, DY)) copied to a plane of the half-sample planes' row distance, at their origin: every
// block the steps average then lies at that one distance, which the averaged SADs' kernel knows
// in advance. Each row as one or two (overlapping) copies of W samples.
template <int W, int H, int DX, int DY>
void CopyWhole(const ZelUint8 *centre, ZelInt32 refStride, ZelUint8 *plane)
{
    constexpr int top = DY < 0 ? DY : 0, rows = H + (DY != 0 ? 1 : 0);
    const ZelUint8 *from = centre + std::ptrdiff_t(top) * refStride;
    ZelUint8 *to = plane + ZEL_H264_ME_PLANE_ORIGIN + top * ZEL_H264_ME_PLANE_STRIDE;
#pragma GCC unroll 17
    for (int r = 0; r < rows; ++r) {
        std::memcpy(to + r * ZEL_H264_ME_PLANE_STRIDE, from, W);
        if constexpr (DX != 0) std::memcpy(to + r * ZEL_H264_ME_PLANE_STRIDE + DX, from + DX, W);
        from += refStride;
    }
}

using CopyWholeFn = void (*)(const ZelUint8 *, ZelInt32, ZelUint8 *);
template <int W, int H>
constexpr std::array<CopyWholeFn, 5> kCopyWholeOf = {CopyWhole<W, H, 0, 0>, CopyWhole<W, H, -1, 0>,
                                                     CopyWhole<W, H, 1, 0>, CopyWhole<W, H, 0, -1>,
                                                     CopyWhole<W, H, 0, 1>};

// The copy for winner w (0 to 4) of a block of one of the partitions' sizes; null for any other
// size (its blocks then stay in the reference).
CopyWholeFn CopyWholeFor(int w, ZelInt32 width, ZelInt32 height)
{
    const std::array<CopyWholeFn, 5> *t = width == 16 && height == 16 ? &kCopyWholeOf<16, 16>
                                          : width == 16 && height == 8 ? &kCopyWholeOf<16, 8>
                                          : width == 8 && height == 16 ? &kCopyWholeOf<8, 16>
                                          : width == 8 && height == 8  ? &kCopyWholeOf<8, 8>
                                          : width == 8 && height == 4  ? &kCopyWholeOf<8, 4>
                                          : width == 4 && height == 8  ? &kCopyWholeOf<4, 8>
                                          : width == 4 && height == 4  ? &kCopyWholeOf<4, 4>
                                                                       : nullptr;
    return t != nullptr ? (*t)[std::size_t(w)] : nullptr;
}

struct SubPelPlane {
    const ZelUint8 *origin;
    ZelInt32 stride;
};

struct SubPelSearch {
    const ZelUint8 *src;
    ZelInt32 srcStride;
    ZelInt32 px, py;
    ZelUint32 lambda;
    ZelInt32 width, height;
    ZelH264Mv *mvOut;
    ZelUint32 *bestCost;
};

inline bool Offer(const SubPelSearch &s, ZelUint32 sad, ZelUint32 bitsX, ZelUint32 bitsY, ZelInt32 x, ZelInt32 y)
{
    const ZelUint32 cost = sad + s.lambda * (bitsX + bitsY);
    if (cost >= *s.bestCost) return false;
    *s.bestCost = cost;
    *s.mvOut = ZelH264Mv{ZelInt16(x), ZelInt16(y)};
    return true;
}

// Quarter points ks[0..n) (n from 1 to 4) around the half-sample winner w at (centreX, centreY):
// the averaged pairs' SADs in one pass, then offered in their order as one point after the
// other would be. Inlined with its count known, so that its loops unroll around the one call.
template <int n>
[[gnu::always_inline]] inline void TryQuartPelPoints(const SubPelSearch &s, int w, const int *ks, ZelInt32 centreX,
                                                     ZelInt32 centreY, int *bestPoint, const SubPelPlane *planes)
{
    const ZelUint8 *blockA[n], *blockB[n];
    ZelInt32 strideA[n], strideB[n];
    for (int i = 0; i < n; ++i) {
        const int k = ks[i];
        const ZelH264HalfPelRef &a = kQuarterPoints[std::size_t(w)].halfPelRef1[k];
        const ZelH264HalfPelRef &b = kQuarterPoints[std::size_t(w)].halfPelRef2[k];
        const SubPelPlane &pa = planes[a.plane], &pb = planes[b.plane];
        blockA[i] = pa.origin + std::ptrdiff_t(a.oy) * pa.stride + a.ox;
        blockB[i] = pb.origin + std::ptrdiff_t(b.oy) * pb.stride + b.ox;
        strideA[i] = pa.stride;
        strideB[i] = pb.stride;
    }
    ZelUint32 sad[n];
    ZelH264MeSadAvgN(s.src, s.srcStride, blockA, strideA, blockB, strideB, n, s.width, s.height, sad);
    for (int i = 0; i < n; ++i) {
        const int k = ks[i];
        const ZelInt32 x = centreX + kPointDx[k], y = centreY + kPointDy[k];
        if (Offer(s, sad[i], ZelH264MvDiffBits(x, s.px), ZelH264MvDiffBits(y, s.py), x, y)) *bestPoint = k;
    }
}

} // namespace

extern "C" {

const ZelH264QuarterPoint ZelH264QuarterPointTable[9] = {kQuarterPoints[0], kQuarterPoints[1], kQuarterPoints[2],
                                                         kQuarterPoints[3], kQuarterPoints[4], kQuarterPoints[5],
                                                         kQuarterPoints[6], kQuarterPoints[7], kQuarterPoints[8]};

void ZelH264SubPelMotionEstimationDiagonalSearch(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                                 const ZelUint8 *refBlock, ZelInt32 refStride, ZelUint8 halfPel,
                                                 ZelUint8 quarterPel, ZelH264Mv mvPred, ZelH264Mv mvSearchCenter,
                                                 ZelH264Mv *mvOut, ZelUint32 *bestCost, ZelUint32 lambda,
                                                 ZelInt32 width, ZelInt32 height)
{
    ZEL_ASSERT_TEXT((mvSearchCenter.x & 0x03) == 0 && (mvSearchCenter.y & 0x03) == 0,
                    "( (mvSearchCenter.x & 0x03) == 0 ) && ( (mvSearchCenter.y & 0x03) == 0 )",
                    "ZelH264SubPelMotionEstimationDiagonalSearch", kFile);
    const ZelInt32 cx = mvSearchCenter.x, cy = mvSearchCenter.y;
    const ZelUint8 *centre = refBlock + std::ptrdiff_t(cy >> 2) * refStride + (cx >> 2);
    alignas(16) ZelUint8 planeB[ZEL_H264_ME_PLANE_STRIDE * ZEL_H264_ME_PLANE_ROWS];
    alignas(16) ZelUint8 planeH[ZEL_H264_ME_PLANE_STRIDE * ZEL_H264_ME_PLANE_ROWS];
    alignas(16) ZelUint8 planeJ[ZEL_H264_ME_PLANE_STRIDE * ZEL_H264_ME_PLANE_ROWS];
    alignas(16) ZelInt16 planeV[ZEL_H264_ME_PLANE_STRIDE * ZEL_H264_ME_PLANE_ROWS];
    // The centre mostly stays the best of the half samples: a 16-wide block first gets only
    // what its four neighbours and the quarter steps around the centre read, with those eight
    // points' SADs, and the rest of the planes when a neighbour wins.
    const bool sixteen = width == 16;
    ZelUint32 around[8]; // the neighbours left, right, up, down; then the quarter steps so
    if (sixteen)
        ZelH264HalfPelNeighbours16(centre - refStride - 3, refStride, planeB, planeH, planeV, ZEL_H264_ME_PLANE_STRIDE,
                                   height + 2, srcBlock, srcBlockStride, around);
    else
        ZelH264InterpolateHalfPelPlanes(centre - refStride - 3, refStride, planeB, planeH, planeV,
                                        ZEL_H264_ME_PLANE_STRIDE, width + 6, height + 2);
    const SubPelSearch s{srcBlock, srcBlockStride, mvPred.x, mvPred.y, lambda, width, height, mvOut, bestCost};
    const ZelUint8 *b0 = planeB + ZEL_H264_ME_PLANE_ORIGIN, *h0 = planeH + ZEL_H264_ME_PLANE_ORIGIN;
    const ZelUint8 *j0 = planeJ + ZEL_H264_ME_PLANE_ORIGIN;
    constexpr ZelInt32 ps = ZEL_H264_ME_PLANE_STRIDE;

    int w = 0;
    if (halfPel) {
        ZEL_ASSERT_TEXT((cx & 0x03) == 0 && (cy & 0x03) == 0,
                        "( (mvSearchCenter.x & 0x03) == 0 ) && ( (mvSearchCenter.y & 0x03) == 0 )",
                        "ZelHalfPelDiamondSearch_", kFile);
        const ZelUint32 bxl = ZelH264MvDiffBits(cx - 2, s.px), bxr = ZelH264MvDiffBits(cx + 2, s.px);
        const ZelUint32 byu = ZelH264MvDiffBits(cy - 2, s.py), byd = ZelH264MvDiffBits(cy + 2, s.py);
        const ZelUint32 bx0 = ZelH264MvDiffBits(cx, s.px), by0 = ZelH264MvDiffBits(cy, s.py);
        // The four half-sample neighbours' SADs in one pass, offered in their order.
        ZelUint32 *const sad = around;
        if (!sixteen) {
            const ZelUint8 *const blocks[4] = {b0 - 1, b0, h0 - ps, h0};
            ZelH264MeSad4(srcBlock, srcBlockStride, blocks, ps, width, height, sad);
        }
        int last = 0;
        if (Offer(s, sad[0], bxl, by0, cx - 2, cy)) last = 1;
        if (Offer(s, sad[1], bxr, by0, cx + 2, cy)) last = 2;
        if (Offer(s, sad[2], bx0, byu, cx, cy - 2)) last = 3;
        if (Offer(s, sad[3], bx0, byd, cx, cy + 2)) last = 4;
        w = last;
        if (last != 0 && sixteen)
            ZelH264InterpolateHalfPelRest16(centre - refStride - 3, refStride, planeB, planeH, planeV,
                                            ZEL_H264_ME_PLANE_STRIDE, width + 6, height + 2);
        const ZelInt16 *v0 = planeV + ZEL_H264_ME_PLANE_ORIGIN;
        ZelUint8 *jw = planeJ + ZEL_H264_ME_PLANE_ORIGIN;
        ZelH264SadPair pair;
        switch (last) {
        case 4:
            pair = ZelH264CenterHalfPelSadPairH(srcBlock, srcBlockStride, v0 - 1, ps, jw - 1, ps, width, height);
            if (Offer(s, pair.first, bxl, byd, cx - 2, cy + 2)) w = 7;
            if (Offer(s, pair.second, bxr, byd, cx + 2, cy + 2)) w = 8;
            break;
        case 3:
            pair = ZelH264CenterHalfPelSadPairH(srcBlock, srcBlockStride, v0 - ps - 1, ps, jw - ps - 1, ps,
                                                     width, height);
            if (Offer(s, pair.first, bxl, byu, cx - 2, cy - 2)) w = 5;
            if (Offer(s, pair.second, bxr, byu, cx + 2, cy - 2)) w = 6;
            break;
        case 2:
            pair = ZelH264CenterHalfPelSadPairV(srcBlock, srcBlockStride, v0 - ps, ps, jw - ps, ps, width, height);
            if (Offer(s, pair.second, bxr, byd, cx + 2, cy + 2)) w = 8;
            if (Offer(s, pair.first, bxr, byu, cx + 2, cy - 2)) w = 6;
            break;
        case 1:
            pair = ZelH264CenterHalfPelSadPairV(srcBlock, srcBlockStride, v0 - ps - 1, ps, jw - ps - 1, ps,
                                                     width, height);
            if (Offer(s, pair.second, bxl, byd, cx - 2, cy + 2)) w = 7;
            if (Offer(s, pair.first, bxl, byu, cx - 2, cy - 2)) w = 5;
            break;
        default:
            break;
        }
    }

    if (quarterPel) {
        const ZelInt32 qx = w != 0 ? mvOut->x : cx, qy = w != 0 ? mvOut->y : cy;
        ZEL_ASSERT_TEXT((qx & 0x01) == 0 && (qy & 0x01) == 0,
                        "( (mvSearchCenter.x & 0x01) == 0 ) && ( (mvSearchCenter.y & 0x01) == 0 )",
                        "ZelQuartPelDiamondSearch_", kFile);
        // The axis steps around the centre of a 16-wide block have their SADs already; the
        // diagonal ones read no whole sample.
        const bool axesKnown = sixteen && w == 0;
        // The whole samples at the planes' row distance where a step reads them, so that the
        // averaged SADs take every block at that one distance.
        alignas(16) ZelUint8 planeI[ZEL_H264_ME_PLANE_STRIDE * ZEL_H264_ME_PLANE_ROWS];
        const CopyWholeFn copy =
            kWholeBlocks[std::size_t(w)].any && !axesKnown ? CopyWholeFor(w, width, height) : nullptr;
        if (copy != nullptr) copy(centre, refStride, planeI);
        const bool whole = copy != nullptr;
        const SubPelPlane planes[4] = {{b0, ps}, {h0, ps}, {j0, ps},
                                 whole ? SubPelPlane{planeI + ZEL_H264_ME_PLANE_ORIGIN, ps} : SubPelPlane{centre, refStride}};
        int bestPoint = 0;
        static constexpr int kAxes[4] = {1, 2, 3, 4};
        if (axesKnown) {
            for (int k = 1; k <= 4; ++k) {
                const ZelInt32 x = qx + kPointDx[k], y = qy + kPointDy[k];
                if (Offer(s, around[3 + k], ZelH264MvDiffBits(x, s.px), ZelH264MvDiffBits(y, s.py), x, y))
                    bestPoint = k;
            }
        } else {
            TryQuartPelPoints<4>(s, w, kAxes, qx, qy, &bestPoint, planes);
        }
        static constexpr int kDiagonals[5][2] = {{0, 0}, {7, 5}, {8, 6}, {5, 6}, {7, 8}};
        if (bestPoint != 0) TryQuartPelPoints<2>(s, w, kDiagonals[bestPoint], qx, qy, &bestPoint, planes);
    }
}

ZelUint32 ZelMESubPelDiagonalSearch_(ZelH264MeContext *ctx, ZelH264Mv centre, ZelH264Mv *mvOut, ZelUint32 bestCost,
                                     ZelInt16 predX, ZelInt16 predY, ZelInt32 width, ZelInt32 height,
                                     ZelUint32 lambda)
{
    *mvOut = centre;
    ZelH264SubPelMotionEstimationDiagonalSearch(ctx->srcLuma, ctx->srcLumaStride, ctx->refLuma, ctx->refLumaStride,
                                                ZelUint8(ctx->halfPelSearch), ZelUint8(ctx->quarterPelSearch),
                                                ZelH264Mv{predX, predY}, centre, mvOut, &bestCost, lambda, width,
                                                height);
    ctx->sadCount += 12;
    return bestCost;
}

ZelInt32 ZelMETrySubPelPoint_(ZelH264MeContext *ctx, ZelUint32 *bestCost, ZelInt32 width, ZelInt32 height,
                              ZelUint32 lambda, ZelInt16 predX, ZelInt16 predY, ZelInt32 x, ZelInt32 y,
                              ZelInt32 *bestX, ZelInt32 *bestY)
{
    const ZelUint8 *ref = ctx->refLuma + std::ptrdiff_t(y >> 2) * ctx->refLumaStride + (x >> 2);
    if (((x | y) & 3) != 0)
        ZelH264LumaMc(ref, ctx->refLumaStride, ctx->predBuf, 16, x & 3, y & 3, width, height);
    else
        ZelCopyBlock(ref, ctx->refLumaStride, ctx->predBuf, 16, ZelUint32(width), ZelUint32(height));
    const ZelUint32 sad =
        ZelSadBlock(ctx->srcLuma, ctx->srcLumaStride, ctx->predBuf, 16, ZelUint32(width), ZelUint32(height));
    ++ctx->sadCount;
    const ZelUint32 cost = sad + lambda * (ZelH264MvDiffBits(x, predX) + ZelH264MvDiffBits(y, predY));
    if (cost >= *bestCost) return 0;
    *bestCost = cost;
    *bestX = x;
    *bestY = y;
    return 1;
}

ZelUint32 ZelMESubPelFullSearch_(ZelH264MeContext *ctx, ZelH264Mv centre, ZelH264Mv *mvOut, ZelUint32 bestCost,
                                 ZelInt16 predX, ZelInt16 predY, ZelInt32 width, ZelInt32 height, ZelUint32 lambda)
{
    ZelInt32 bx = centre.x, by = centre.y;
    const ZelInt32 r = ctx->halfPelSearch, q = ctx->quarterPelSearch;
    if (r >= 0) {
        const ZelInt32 cx = centre.x, cy = centre.y;
        for (ZelInt32 i = -2 * r; i <= 2 * r; i += 2)
            for (ZelInt32 j = -2 * r; j <= 2 * r; j += 2)
                ZelMETrySubPelPoint_(ctx, &bestCost, width, height, lambda, predX, predY, cx + i, cy + j, &bx, &by);
    }
    if (q >= 0) {
        const ZelInt32 cx = bx, cy = by;
        for (ZelInt32 i = -q; i <= q; ++i)
            for (ZelInt32 j = -q; j <= q; ++j)
                ZelMETrySubPelPoint_(ctx, &bestCost, width, height, lambda, predX, predY, cx + i, cy + j, &bx, &by);
    }
    *mvOut = ZelH264Mv{ZelInt16(bx), ZelInt16(by)};
    return bestCost;
}

ZelUint32 ZelMESubSearchEl(ZelH264MeContext *ctx, ZelH264Mv *pMV, ZelUint32 bestCost, ZelInt32 width,
                           ZelInt32 height, ZelUint32 lambda)
{
    const ZelInt32 x0 = pMV->x, y0 = pMV->y;
    ZEL_ASSERT_TEXT((x0 & 0x01) == 0 && (y0 & 0x01) == 0, "( (pMV->x & 0x01) == 0 ) && ( (pMV->y & 0x01) == 0 )",
                    "ZelMESubSearchEl", kInlineFile);
    const ZelInt32 h = x0 / 4, l = y0 / 4;
    const ZelInt32 sx = x0 < 0 ? -1 : 1, sy = y0 < 0 ? -1 : 1;
    const int g = ((y0 & 2) ? 2 : 0) + ((x0 & 2) ? 1 : 0);
    ZelInt32 bx = h, by = l;
    ZelUint32 best = g == 0 ? bestCost : ZEL_H264_ME_NO_COST;
    const auto tryAt = [&](ZelInt32 x, ZelInt32 y) {
        const ZelUint8 *ref = ctx->refLuma + std::ptrdiff_t(y) * ctx->refLumaStride + x;
        const ZelUint32 sad = ZelSadBlock(ctx->srcLuma, ctx->srcLumaStride, ref, ctx->refLumaStride,
                                          ZelUint32(width), ZelUint32(height));
        ++ctx->sadCount;
        const ZelUint32 cost = sad + lambda * (ZelH264MvDiffBits(4 * x, x0) + ZelH264MvDiffBits(4 * y, y0));
        if (cost < best) {
            best = cost;
            bx = x;
            by = y;
        }
    };
    switch (g) {
    case 0:
        tryAt(bx + 1, by);
        tryAt(bx - 1, by);
        tryAt(bx, by + 1);
        tryAt(bx, by - 1);
        break;
    case 1:
        tryAt(h, l);
        tryAt(bx + sx, by);
        tryAt(bx, by - 1);
        tryAt(bx + sx, by - 1);
        tryAt(bx, by + 1);
        tryAt(bx + sx, by + 1);
        break;
    case 2:
        tryAt(h, l);
        tryAt(bx, by + sy);
        tryAt(bx - 1, by);
        tryAt(bx - 1, by + sy);
        tryAt(bx + 1, by);
        tryAt(bx + 1, by + sy);
        break;
    default:
        tryAt(h, l);
        tryAt(bx, by + sy);
        tryAt(bx + sx, by);
        tryAt(bx + sx, by + sy);
        break;
    }
    if (best < bestCost) {
        bestCost = best;
        *pMV = ZelH264Mv{ZelInt16(4 * bx), ZelInt16(4 * by)};
    }
    ZelH264SubPelMotionEstimationDiagonalSearch(ctx->srcLuma, ctx->srcLumaStride, ctx->refLuma, ctx->refLumaStride,
                                                ZelUint8(ctx->halfPelSearch), ZelUint8(ctx->quarterPelSearch),
                                                ZelH264Mv{ZelInt16(x0), ZelInt16(y0)},
                                                ZelH264Mv{ZelInt16(4 * bx), ZelInt16(4 * by)}, pMV, &bestCost, lambda,
                                                width, height);
    ctx->sadCount += 12;
    return bestCost;
}

} // extern "C"
