/*
 * Judges block by block whether a picture shows still background, keeps that verdict over time in
 * one record per block, and smooths the picture to match. Detection fills flags and blockSumDiff;
 * quiet neighbours counted from blockSumDiff feed the state update, which sets stillCount, age and
 * activity; background neighbours counted from the flags go into smoothed. The filter then derives
 * its strength from activity and smoothed, so the records must have passed through the earlier
 * steps first. Neighbour counts read the surrounding records as well, so those need their values
 * beforehand. Block marking and scene change detection work on flags and totals supplied by the
 * caller.
 */
#include "Video/CodecCommon/ZelPreAnalysis.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoImageKernels.h"
#include "Video/Common/ZelVideoResample.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"

namespace {

constexpr const char *kFile = "Video/CodecCommon/ZelPreAnalysis";
// Activity jumps to 60 when a block changes and falls by 1 per still update, so it takes 60
// updates to reach 0, where the extra filter strength ends, and 84 to reach the floor of -24.
constexpr ZelInt16 kActivityChanged = 60;
constexpr ZelInt16 kActivityFloor = -24;

void CopyBlock(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelUint width, ZelUint height)
{
    // y is widened to signed 64 bits before the multiplication; as an unsigned value it would turn
    // a negative stride into a huge offset.
    for (ZelUint y = 0; y < height; ++y) std::memcpy(dst + ZelInt64(y) * dstStride, src + ZelInt64(y) * srcStride, width);
}

ZelInt16 Fade(ZelInt16 activity)
{
    // The floor keeps a long-still block from sinking further: -24 becomes -25 and is set back to
    // -24.
    return ZelInt16(std::max<ZelInt>(activity - 1, kActivityFloor));
}

// Neighbour at (dy, dx) of the block, which the caller says exists.
const ZelPreAnalysisBlock &At(const ZelPreAnalysisBlock *records, ZelUint index, ZelUint mbPerRow, int dy, int dx)
{
    // The signed 64-bit arithmetic keeps dy = -1 from wrapping against the unsigned mbPerRow. With
    // 40 blocks per row, index 45, dy -1 and dx 1 give record 6.
    return records[ZelInt64(index) + ZelInt64(dy) * mbPerRow + dx];
}

// Visits each existing neighbour: the four sides and the diagonals whose two sides exist.
template <class F>
void ForEachNeighbour(ZelBool top, ZelBool bottom, ZelBool left, ZelBool right, F f)
{
    if (top) f(-1, 0);
    if (bottom) f(1, 0);
    if (left) f(0, -1);
    if (right) f(0, 1);
    if (top && left) f(-1, -1);
    if (top && right) f(-1, 1);
    if (bottom && left) f(1, -1);
    if (bottom && right) f(1, 1);
}

const ZelTemporalFilterS0Impl *Settings(const ZelTemporalFilter *tf)
{
    return ZelTemporalFilterS0GetImpl_(&ZelTemporalFilterGetImpl_(tf)->content);
}

const ZelDynamicRangeS0Impl *Range(const ZelDynamicRange *dr)
{
    return ZelDynamicRangeS0GetImpl_(&ZelDynamicRangeGetImpl_(dr)->content);
}

// The count of the eight neighbours of a block away from every edge that pass the test: the
// three rows' records read straight, with no test of which neighbours exist.
template <class F>
ZelUint CountInterior(const ZelPreAnalysisBlock *records, ZelUint index, ZelUint mbPerRow, F test)
{
    const ZelPreAnalysisBlock *above = records + index - mbPerRow, *row = records + index, *below = records + index + mbPerRow;
    // Results are added as they are, so the test must yield 0 or 1 for the sum to be a count of at
    // most 8.
    return ZelUint(test(above[-1])) + ZelUint(test(above[0])) + ZelUint(test(above[1])) + ZelUint(test(row[-1])) +
           ZelUint(test(row[1])) + ZelUint(test(below[-1])) + ZelUint(test(below[0])) + ZelUint(test(below[1]));
}

// Makes up for neighbours outside the picture. A corner has 3 neighbours and gets 4, a side has 5
// and gets 2, so both can reach 7, the count that ZelPreAnalysisUpdateBlockState asks for in its
// relaxed test. Missing both top and bottom still gives 2, not 4.
ZelUint EdgeCredit(ZelBool top, ZelBool bottom, ZelBool left, ZelBool right)
{
    return ((!top || !bottom) ? 2u : 0u) + ((!left || !right) ? 2u : 0u);
}

} // namespace

extern "C" {

// Handles blocks first to last, both included. With filterOn it runs a kernel per block, updates
// the records and returns how many blocks are background in all three planes; otherwise it just
// produces the output picture, leaves records and maxAsd untouched and returns 0.
ZelUint32 ZelPreAnalysisDetectBackground(ZelPreAnalysisBlock *records, const ZelTemporalFilter *tf, const ZelDynamicRange *dr,
                                         const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                                         ZelInt32 curYStride, ZelInt32 curUVStride, const ZelUint8 *refY,
                                         const ZelUint8 *refU, const ZelUint8 *refV, ZelInt32 refYStride,
                                         ZelInt32 refUVStride, ZelUint8 *secondY, ZelInt32 secondYStride, ZelUint8 *scratch,
                                         ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYStride,
                                         ZelInt32 outUVStride, ZelUint first, ZelUint last, ZelUint mbPerRow,
                                         ZelUint log2BlockSize, ZelBool filterOn, ZelBool secondCopy, ZelBool noDispatch,
                                         ZelUint32 *maxAsd, ZelBool useDispatch)
{
    const ZelUint lumaSize = 1u << log2BlockSize, chromaSize = lumaSize / 2;
    const ZelDynamicRangeS0Impl *range = Range(dr);
    const ZelInt minY = ZelInt(range->minY), maxY = ZelInt(range->maxY), offsetY = ZelInt(range->offsetY),
                 slopeY = ZelInt(range->base128SlopeY);
    ZelUint32 background = 0;
    if (filterOn) {
        // Both kernels take the same arguments and return flag bits. The temporal filter needs its
        // setting on and dispatch permitted by both switches; in the other cases the detection
        // kernel runs.
        const ZelTemporalFilterMacroblockFn kernel =
            (Settings(tf)->on && !noDispatch && useDispatch) ? ZelTemporalFilterMacroblock : ZelBackgroundDetectMacroblock_Sse_;
        ZelUint32 largest = 0;
        for (ZelUint mb = first; mb <= last; ++mb) {
            const ZelInt64 row = mb / mbPerRow, col = mb % mbPerRow;
            const ZelInt64 y = row * lumaSize, x = col * lumaSize, cy = row * chromaSize, cx = col * chromaSize;
            ZelPreAnalysisBlock &b = records[mb];
            const ZelInt result = kernel(tf, curY + y * curYStride + x, curU + cy * curUVStride + cx,
                                         curV + cy * curUVStride + cx, curYStride, curUVStride,
                                         refY + y * refYStride + x, refU + cy * refUVStride + cx,
                                         refV + cy * refUVStride + cx, refYStride, refUVStride,
                                         outY + y * outYStride + x, outU + cy * outUVStride + cx,
                                         outV + cy * outUVStride + cx, outYStride, outUVStride, &b.blockSumDiff, minY,
                                         maxY, offsetY, slopeY, scratch);
            // Replaces the low four bits with the three result bits and keeps the high four, which
            // carry over from earlier pictures: 0x1F with result 5 becomes 0x15.
            b.flags = ZelUint8((b.flags & 0xF0u) | (ZelUint(result) & 0x07u));
            // The kernel writes blockSumDiff through the pointer it was given, so the value is
            // valid here and not before the call.
            largest = std::max(largest, b.blockSumDiff);
            background += (result & 0x07) == 0x07;
        }
        *maxAsd = largest;
        return background;
    }
    for (ZelUint mb = first; mb <= last; ++mb) {
        const ZelInt64 row = mb / mbPerRow, col = mb % mbPerRow;
        const ZelInt64 y = row * lumaSize, x = col * lumaSize, cy = row * chromaSize, cx = col * chromaSize;
        ZelUint8 *out = outY + y * outYStride + x;
        ZelApplyDynamicRange16x16_Sse_(curY + y * curYStride + x, curYStride, out, outYStride, minY, maxY, offsetY, slopeY);
        // The second copy is taken after the range mapping, so it holds the mapped luma.
        // ZelPreAnalysisFilter copies it back to the output when filterOn is off and a spatial
        // type is set.
        if (secondCopy) CopyBlock(out, outYStride, secondY + y * secondYStride + x, secondYStride, lumaSize, lumaSize);
        CopyBlock(curU + cy * curUVStride + cx, curUVStride, outU + cy * outUVStride + cx, outUVStride, chromaSize,
                  chromaSize);
        CopyBlock(curV + cy * curUVStride + cx, curUVStride, outV + cy * outUVStride + cx, outUVStride, chromaSize,
                  chromaSize);
    }
    return 0;
}

ZelUint ZelPreAnalysisCountQuietNeighbours(const ZelPreAnalysisBlock *records, ZelUint index, ZelUint mbPerRow,
                                           ZelBool hasTop, ZelBool hasBottom, ZelBool hasLeft, ZelBool hasRight,
                                           ZelUint32 threshold)
{
    // The comparison is strict, so with threshold 0 no block is quiet and a border block keeps
    // just its edge credit.
    const auto quiet = [threshold](const ZelPreAnalysisBlock &b) { return b.blockSumDiff < threshold; };
    if (hasTop && hasBottom && hasLeft && hasRight) return CountInterior(records, index, mbPerRow, quiet);
    ZelUint n = EdgeCredit(hasTop, hasBottom, hasLeft, hasRight);
    ForEachNeighbour(hasTop, hasBottom, hasLeft, hasRight,
                     [&](int dy, int dx) { n += quiet(At(records, index, mbPerRow, dy, dx)); });
    return n;
}

ZelUint ZelPreAnalysisCountBackgroundNeighbours(const ZelPreAnalysisBlock *records, ZelUint index, ZelUint mbPerRow,
                                                ZelBool hasTop, ZelBool hasBottom, ZelBool hasLeft, ZelBool hasRight)
{
    const auto background = [](const ZelPreAnalysisBlock &b) { return ZelUint(b.flags & ZEL_PREANALYSIS_BKG_Y); };
    if (hasTop && hasBottom && hasLeft && hasRight) return CountInterior(records, index, mbPerRow, background);
    ZelUint n = EdgeCredit(hasTop, hasBottom, hasLeft, hasRight);
    ForEachNeighbour(hasTop, hasBottom, hasLeft, hasRight,
                     [&](int dy, int dx) { n += background(At(records, index, mbPerRow, dy, dx)); });
    return n;
}

void ZelPreAnalysisUpdateBlockState(ZelPreAnalysisBlock *records, ZelUint quietNeighbours, ZelUint temporalLayer,
                                    ZelUint index, ZelUint32 threshold, ZelUint holdLimit)
{
    ZelPreAnalysisBlock &b = records[index];
    // Doubled in 64 bits, so a threshold above 2147483647 does not wrap to a small limit.
    const ZelUint64 twice = 2ull * threshold;
    if (temporalLayer == 0) {
        const ZelUint8 f = b.flags;
        b.flags = ZelUint8(f | ZEL_PREANALYSIS_TL0);
        // Three ways to count as still: the luma flag, a difference below the threshold, or one
        // below twice the threshold when at least 7 neighbours are quiet. With threshold 100 a
        // difference of 150 passes through the last way alone.
        if ((f & ZEL_PREANALYSIS_BKG_Y) || b.blockSumDiff < threshold || (quietNeighbours >= 7 && b.blockSumDiff < twice)) {
            b.stillCount = ZelUint16(b.stillCount + (b.encoderWord0 == 3 ? 2 : 1));
        } else if (!(f & ZEL_PREANALYSIS_HELD) && (b.blockSumDiff >= twice || b.encoderWord1 <= 149)) {
            // The count restarts just for blocks that are not held. With threshold 100, a
            // difference of 150 and encoderWord1 at 200, the count neither grows nor restarts, so
            // a borderline picture does not undo the progress made.
            b.stillCount = 0;
        }
        // A hold needs more than holdLimit, so with a limit of 3 it begins at a count of 4. It
        // also ends here when fewer than 4 neighbours are quiet, even if the count is high.
        if (quietNeighbours >= 4 && b.stillCount > holdLimit) {
            b.flags = ZelUint8(f | 0x0Fu | ZEL_PREANALYSIS_HELD);
            b.age = 0;
            b.activity = Fade(b.activity);
        } else {
            b.flags = ZelUint8((f | ZEL_PREANALYSIS_TL0) & ~(ZEL_PREANALYSIS_BKG_Y | ZEL_PREANALYSIS_HELD));
            b.age = ZelUint16(b.age + 1);
            b.activity = kActivityChanged;
        }
    } else if (temporalLayer <= 3) {
        // Layers 1 to 3 can continue a hold but not start one. A failed test clears the luma flag
        // and leaves the held flag, so the block can count as background again at a later picture
        // without a new run of still pictures.
        if ((b.flags & ZEL_PREANALYSIS_HELD) && ((b.flags & ZEL_PREANALYSIS_BKG_Y) || b.blockSumDiff < twice)) {
            b.flags = ZelUint8(b.flags | 0x07u);
            b.age = 0;
            b.activity = Fade(b.activity);
        } else {
            b.flags = ZelUint8(b.flags & ~ZEL_PREANALYSIS_BKG_Y);
            b.age = ZelUint16(b.age + 1);
            b.activity = kActivityChanged;
        }
    } else {
        // Higher layers do not judge the block again: a nonzero age means the last judgement was
        // changed, and activity follows that. Flags and age stay as they are.
        b.activity = b.age != 0 ? kActivityChanged : Fade(b.activity);
    }
}

ZelUint ZelPreAnalysisSmoothBlock(ZelPreAnalysisBlock *records, ZelUint index, ZelUint mbPerRow, ZelBool hasTop,
                                  ZelBool hasBottom, ZelBool hasLeft, ZelBool hasRight, ZelUint picturesAnalysed)
{
    const ZelUint n = ZelPreAnalysisCountBackgroundNeighbours(records, index, mbPerRow, hasTop, hasBottom, hasLeft, hasRight);
    ZelPreAnalysisBlock &b = records[index];
    // Bit 0 of smoothed is cleared here and not set; it decides whether ZelPreAnalysisFilter holds
    // the block's static pixels. The first 5 pictures leave it alone.
    if (n <= 5 && picturesAnalysed > 5) b.smoothed = ZelUint8(b.smoothed & ~1u);
    ZEL_ASSERT_TEXT(n < 0x0F, "bkgDetected < 0x0F", "ZelPreAnalysisSmoothBlock", kFile);
    // Stores the count in the high four bits, which is why it must stay below 15. With n = 7 and a
    // low part of 1 the byte becomes 0x71.
    b.smoothed = ZelUint8((b.smoothed & 0x0Fu) | (n << 4));
    return n;
}

ZelUint ZelPreAnalysisFilterStrength(ZelUint type, const ZelPreAnalysisBlock *block)
{
    const ZelInt f = block->activity;
    switch (type) {
    case 0:
        return 0;
    case 1: {
        // Activity 60 gives 90 / 60 + 2 = 3, 1 to 29 give 2, and 0 or less gives 0.
        ZelUint s = f > 0 ? ZelUint((f + 30) / 60 + 2) : 0u;
        // 111 is 0x6F, so this asks whether fewer than 7 background neighbours were stored. Such a
        // block gets at least strength 2; a still block with 7 or more can keep 0 and stay
        // unfiltered.
        if (s <= 2 && block->smoothed <= 111) s = 2;
        return s;
    }
    case 2:
        // For a block that has just changed, activity 60, this gives 75 / 30 + 2 = 4, and type 3
        // gives 66 / 12 + 2 = 7. The lower bounds of 2 and 4 apply to still blocks.
        return std::max<ZelUint>(2, f > 0 ? ZelUint((f + 15) / 30 + 2) : 0u);
    case 3:
        return std::max<ZelUint>(4, f > 0 ? ZelUint((f + 6) / 12 + 2) : 0u);
    default:
        // From type 4 on the strength no longer depends on the block: type 4 gives 10.
        return type + 6;
    }
}

void ZelPreAnalysisFilter(const ZelPreAnalysisBlock *records, const ZelTemporalFilter *tf, const ZelDynamicRange *dr,
                          const ZelUint8 *refY, ZelInt32 refYStride, ZelUint8 *secondY, ZelInt32 secondYStride,
                          ZelUint8 *outY, ZelInt32 outYStride, ZelUint first, ZelUint last, ZelUint mbPerRow,
                          ZelUint mbRows, ZelUint log2BlockSize, ZelBool filterOn, ZelUint spatialFilterType,
                          ZelBool useDispatch)
{
    const ZelUint size = 1u << log2BlockSize;
    if (filterOn && useDispatch && Settings(tf)->on && Range(dr)->base128SlopeY == 0) {
        const ZelUint32 threshold = Settings(tf)->strongBackgroundTemporalFilterThreshold;
        for (ZelUint mb = first; mb <= last; ++mb) {
            if (!(records[mb].smoothed & 1u)) continue;
            const ZelInt64 y = ZelInt64(mb / mbPerRow) * size, x = ZelInt64(mb % mbPerRow) * size;
            ZelUint8 *out = outY + y * outYStride + x;
            // Works in place on luma, with out as both input and result and no chroma planes. It
            // has to run before the spatial pass, which reads out as its source.
            ZelHoldStaticPixels(threshold, out, nullptr, nullptr, outYStride, 0, refY + y * refYStride + x, nullptr,
                                nullptr, refYStride, 0, out, nullptr, nullptr, outYStride, 0, 1u);
        }
    }
    if (spatialFilterType == 0) return;
    for (ZelUint mb = first; mb <= last; ++mb) {
        const ZelUint row = mb / mbPerRow, col = mb % mbPerRow;
        const ZelInt64 y = ZelInt64(row) * size, x = ZelInt64(col) * size;
        ZelUint8 *out = outY + y * outYStride + x, *second = secondY + y * secondYStride + x;
        // The direction of the copy depends on filterOn: without it the saved luma goes back to
        // the output, with it the output is the source and secondY receives the result.
        if (!filterOn) {
            CopyBlock(second, secondYStride, out, outYStride, size, size);
            continue;
        }
        const ZelUint s = ZelPreAnalysisFilterStrength(spatialFilterType, &records[mb]);
        // Strengths below 2 occur with type 1 alone, for still blocks among background. The four
        // position tests passed to the smoother tell it which sides have a neighbouring block, so
        // the picture border is treated apart.
        if (s < 2)
            CopyBlock(out, outYStride, second, secondYStride, size, size);
        else
            ZelSmooth5x5_Sse_(out, outYStride, size, size, second, secondYStride, col != 0, col + 1 != mbPerRow, row != 0,
                              row + 1 != mbRows, s);
    }
}

void ZelPreAnalysisSmoothPlane(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelUint level,
                               ZelUint width, ZelUint height)
{
    // Levels 1 to 3 give 3, 4 and 7, the same strengths that ZelPreAnalysisFilterStrength returns
    // for activity 60, so the plane is smoothed as if each block had just changed. Level 0 copies.
    static constexpr ZelUint kStrength[4] = {0, 3, 4, 7};
    const ZelUint strength = level < 4 ? kStrength[level] : level + 6;
    for (ZelUint y = 0; y < height; y += 16) {
        for (ZelUint x = 0; x < width; x += 16) {
            // The last column and row of blocks are cut to the picture: a width of 40 gives blocks
            // of 16, 16 and 8.
            const ZelUint w = std::min(16u, width - x), h = std::min(16u, height - y);
            const ZelUint8 *s = src + ZelInt64(y) * srcStride + x;
            ZelUint8 *d = dst + ZelInt64(y) * dstStride + x;
            if (strength == 0)
                CopyBlock(s, srcStride, d, dstStride, w, h);
            else
                ZelSmooth5x5_Sse_(s, srcStride, w, h, d, dstStride, x != 0, false, y != 0, false, strength);
        }
    }
}

void ZelVideoMarkBlocks(const ZelUint8 *flags, ZelSizeT flagStride, ZelUint8 *marks, ZelSizeT markStride, ZelUint first,
                        ZelUint last)
{
    constexpr ZelUint8 all = ZEL_PREANALYSIS_BKG_Y | ZEL_PREANALYSIS_BKG_CB | ZEL_PREANALYSIS_BKG_CR;
    // 0 marks a block that is background in all three planes; one missing bit is enough for 1. The
    // strides step in bytes, so the flags may lie inside larger records. Both first and last are
    // included.
    for (ZelSizeT b = first; b <= last; ++b) marks[b * markStride] = (flags[b * flagStride] & all) == all ? 0 : 1;
}

// The log text shows a as background blocks out of b, and c as a difference sum set against d. The
// tests run from strong to weak, since a strong change would satisfy the normal limits too.
ZelUint ZelVideoSceneChangeDetection(ZelUint32 a, ZelUint32 b, ZelUint32 c, ZelUint32 d, ZelBool lowFrameRate)
{
    // Strong means fewer than a tenth of the blocks are background and c exceeds 8192 times d. For
    // b and d of 3600 that is a below 360 and c above 29491200.
    if (10u * a < b && 8192u * d < c) {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, zelVideoCodecCommonLogCategory, kFile,
                "SCD - Strong Scene Change Detected numBkgPpBlks=%u/%u, sadSum=%u/%u", a, b, c, d);
        return ZEL_SCENE_STRONG_CHANGE;
    }
    // Normal needs a below a fifth and c above 2048 times d. At a low frame rate a below four
    // fifths is enough whatever the sum says: with b = 3600, a below 2880.
    if ((5u * a < b && 2048u * d < c) || (5u * a < 4u * b && lowFrameRate)) {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, zelVideoCodecCommonLogCategory, kFile,
                "SCD - Normal Scene Change Detected numBkgPpBlks=%u/%u, sadSum=%u/%u", a, b, c, d);
        return ZEL_SCENE_NORMAL_CHANGE;
    }
    // Static requires that the two counts are equal, which also covers an empty picture with both
    // at 0.
    return a != b ? ZEL_SCENE_NO_CHANGE : ZEL_SCENE_STATIC;
}

} // extern "C"
