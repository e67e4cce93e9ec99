// Base-layer inter decision and the final sub-sample refinement of its partitions.
#include "Video/H264/Codec/Encoder/ZelH264MeDecision.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "Os/ZelAssert.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"

namespace {

// Label passed as the file name in the asserts of the two final refinement passes.
constexpr const char *kDecisionInlineFile = "Video/H264/Codec/Encoder/ZelH264MotionEstimationInline_";
// Cell of refIdxCache that holds the reference of 8x8 block k. A finished block writes its
// reference here so that later predictors see it; block 2, for example, writes cell 9.
constexpr ZelUint8 kDecisionRefCell[4] = {5, 6, 9, 10};

// The macroblock's corner in the source and in one reference picture, read once for all the
// blocks searched in that picture.
struct Corner {
    const ZelUint8 *src, *ref;
    ZelInt32 srcStride, refStride;
    // Source and reference each have their own pitch and their own offset in the macroblock
    // (srcLumaOffset against lumaOffset), so the two must not be swapped. The current image and
    // refPicList0[r] are dereferenced directly, so both must be set before a Corner is built.
    Corner(const sLyrData *layer, const ZelH264Mb *mb, const ZelFrameList *list, ZelUint32 r)
    {
        const ZelVideoCodecImage &cur = layer->curImage->image;
        const ZelVideoCodecImage &pic = list->refPicList0[r]->image;
        srcStride = ZelInt32(cur.lumaPitch);
        src = cur.lumaOrigin + mb->srcLumaOffset;
        refStride = ZelInt32(pic.lumaPitch);
        ref = pic.lumaOrigin + mb->lumaOffset;
    }
    // Points the context's source and reference at the block (x, y) of the macroblock.
    void Point(ZelH264MeContext *ctx, ZelInt32 x, ZelInt32 y) const
    {
        ctx->srcLumaStride = srcStride;
        // The row offset is widened before the multiplication, so it is formed in pointer width.
        // Block (8, 4) starts at src + 4 * srcStride + 8.
        ctx->srcLuma = src + std::ptrdiff_t(y) * srcStride + x;
        ctx->refLumaStride = refStride;
        ctx->refLuma = ref + std::ptrdiff_t(y) * refStride + x;
    }
};

// Points the context's source and reference at the block (x, y) of the macroblock, in picture r.
void DecisionPointAt(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264Mb *mb, const ZelFrameList *list, ZelUint32 r,
             ZelInt32 x, ZelInt32 y)
{
    Corner(layer, mb, list, r).Point(ctx, x, y);
}

// The 16x16 vector is held four times in consecutive slots. Writing them together keeps readers of
// any of the four slots in agreement.
void SetMv16(ZelH264MeContext *ctx, ZelH264Mv v)
{
    for (int i = 0; i < 4; ++i) ctx->mvByShape[ZEL_H264_ME_MV16x16 + i] = v;
}

// The whole-sample candidate of a quarter-sample vector: clamped to the macroblock's bounds.
ZelH264Mv Candidate(const ZelMEMbLimits &limits, ZelH264Mv v)
{
    // The clamp works in quarter samples, so it has to come before the shift. The shift rounds
    // towards minus infinity: 7 becomes 1 and -5 becomes -2.
    const ZelH264Mv c = ZelMEClampWithin(limits, v);
    return ZelH264Mv{ZelInt16(c.x >> 2), ZelInt16(c.y >> 2)};
}

// A duplicate is dropped, and so is a vector that arrives when the list is full, so earlier
// candidates have priority. The count is not reset here; the 16x16 loop clears it for each
// reference.
void AddCandidate(ZelH264MeContext *ctx, ZelH264Mv c)
{
    for (ZelInt32 i = 0; i < ctx->numCandMvs; ++i)
        if (ZelH264MvSame(ctx->candMvs[i], c)) return;
    if (ctx->numCandMvs < ZEL_H264_ME_MAX_CAND_MVS) ctx->candMvs[ctx->numCandMvs++] = c;
}

// Bounds in whole samples, counted from the start vector and not from the zero vector. A window is
// therefore valid only together with the start it was built for.
struct SearchWindow {
    ZelInt32 xMin, xMax, yMin, yMax;
};

// The full search's window for a block of size at (x, y) in the macroblock, from start s.
SearchWindow FullWindow(const ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice, ZelH264Mv s,
                  ZelInt32 size, ZelInt32 x, ZelInt32 y)
{
    // The ranges are made signed first, so that -rx and -ry are real negative numbers in the
    // comparisons below.
    const ZelInt32 rx = ZelInt32(ctx->searchRangeX), ry = ZelInt32(ctx->searchRangeY);
    // Each side is the tighter of the layer's window at this macroblock position and the search
    // range. With windowMaxX 40, size 8, x 8, s.x 5 and rx 16, the right side is min(40 - 8 - 8 -
    // 5, 16) = 16. One size serves both axes, so the function suits square blocks; the callers
    // pass 16, 8 or 4.
    return SearchWindow{std::max(layer->windowMinX[slice->mbX] - s.x, -rx),
                  std::min(layer->windowMaxX[slice->mbX] - size - x - s.x, rx),
                  std::max(layer->windowMinY[slice->mbY] - s.y, -ry),
                  std::min(layer->windowMaxY[slice->mbY] - size - y - s.y, ry)};
}

// The macroblock's vector limits in whole samples, rounded inwards: the part of every block's
// window limits that is the same for all of the macroblock's blocks.
struct WholeLimits {
    ZelInt32 minX, maxX, minY, maxY;
    // Negating around the shift turns its rounding down into rounding up for the minimum. A minX
    // of -10 quarter samples gives -(10 >> 2) = -2, whereas -10 >> 2 would give -3 and lie outside
    // the limit. The maximum needs no such step, as 10 >> 2 = 2 is already inside.
    explicit WholeLimits(const ZelMEMbLimits &limits)
        : minX(-((-limits.minX) >> 2)), maxX(limits.maxX >> 2), minY(-((-limits.minY) >> 2)), maxY(limits.maxY >> 2)
    {
    }
};

// Keeps a window (offsets from start s) inside the block's vector limits, so that no candidate
// of any search reaches beyond the reference pictures' margin: the macroblock's limits moved by
// the block's offset (x, y) inside it.
// Inlined: every block search asks for it, and out of line its window and limits pass through
// memory.
[[gnu::always_inline]] inline SearchWindow WithinLimits(SearchWindow w, const WholeLimits &whole, ZelH264Mv s, ZelInt32 x,
                                                 ZelInt32 y)
{
    // This only ever narrows the window. With whole.maxX 20, a block at x 8 and s.x 3, the right
    // side is at most 20 - 8 - 3 = 9: the vector 3 + 9 = 12 from offset 8 then just reaches 20.
    return SearchWindow{std::max(w.xMin, whole.minX - x - s.x), std::min(w.xMax, whole.maxX - x - s.x),
                  std::max(w.yMin, whole.minY - y - s.y), std::min(w.yMax, whole.maxY - y - s.y)};
}

// The start candidates of one block, kept as AddCandidate keeps the context's list: no vector
// twice, in the order added.
struct BlockCands {
    // Two entries are enough for the block stages: the 8x8 stage adds at most two candidates per
    // search and the 4x4 stage at most one.
    ZelH264Mv v[2];
    ZelInt32 n = 0;
    void Add(ZelH264Mv c)
    {
        // Two different vectors can become equal after clamping and rounding, so the test is made
        // on the finished candidates.
        for (ZelInt32 i = 0; i < n; ++i)
            if (ZelH264MvSame(v[i], c)) return;
        if (n < 2) v[n++] = c;
    }
};

// One block's search for one reference: start, integer search (or the zero vector when its
// shape is switched off), sub-sample refinement unless the single final pass does it.
struct BlockResult {
    // cost is the final figure, after sub-sample refinement where that ran. sad and mvCost stay
    // those of the whole-sample stage, because the refinement returns only a cost and a vector;
    // their sum can therefore differ from cost.
    ZelUint32 cost, sad, mvCost;
    // In quarter samples, also when only the whole-sample search has run.
    ZelH264Mv mv;
};

// The caller must already have pointed the context at this block, since the searches take their
// samples from there. The result is returned and not stored, so the caller can compare references
// before it keeps one.
__attribute__((always_inline)) inline BlockResult SearchBlock(ZelH264MeContext *ctx, const sLyrData *layer,
                                                              const ZelH264EncSlice *slice, const ZelMEMbLimits &limits,
                                                              const WholeLimits &whole, const SearchWindow &range, ZelH264Mv p,
                                                              const BlockCands &cands,
                                                              ZelH264MeIntegerSearchFn integerSearch, ZelInt32 w,
                                                              ZelInt32 h, ZelInt32 x, ZelInt32 y, ZelUint32 lambda,
                                                              bool shapeOn, bool full, bool singleSubpel,
                                                              bool zeroCostsNothing)
{
    BlockResult r{};
    const ZelMEStart s = ZelMEPickStart(ctx, limits, p, cands.v, cands.n, w, h, lambda);
    ZelH264Mv start = s.start;
    r.sad = s.sad;
    r.mvCost = s.mvCost;
    // A full search replaces the shared symmetric range with a window of its own. Both the
    // replacement and the limits below need the chosen start, so neither can be prepared before it
    // is picked.
    SearchWindow win = range;
    if (full) win = FullWindow(ctx, layer, slice, start, w, x, y);
    win = WithinLimits(win, whole, start, x, y);
    if (shapeOn) {
        ZelH264Mv mv{};
        // The start's cost, SAD and vector cost go in as the values to beat; the last two are
        // passed by address so that the search can update them.
        r.cost = integerSearch(ctx, &p, &mv, w, h, lambda, &start, s.cost, win.xMin, win.xMax, win.yMin, win.yMax,
                               &r.sad, &r.mvCost);
        // Back from whole to quarter samples: 3 becomes 12, and -3 becomes -12.
        r.mv = ZelH264Mv{ZelInt16(mv.x * 4), ZelInt16(mv.y * 4)};
    } else {
        // With the shape off, the start chosen above is discarded. The context's reference pointer
        // already stands at the co-located block, so a plain SAD there is the SAD of the zero
        // vector, and its bits are priced against p.
        r.mv = ZelH264Mv{0, 0};
        r.sad = ZelSadBlock(ctx->srcLuma, ctx->srcLumaStride, ctx->refLuma, ctx->refLumaStride, ZelUint32(w),
                            ZelUint32(h));
        r.mvCost = lambda * ZelH264MvBits(ZelH264Mv{0, 0}, p);
        // When zeroCostsNothing is false the block gets the no-cost marker and drops out of the
        // comparison. The calls in the 8x8 and 4x4 stages pass true, so there a switched-off shape
        // still yields a finite cost.
        r.cost = zeroCostsNothing ? r.sad + r.mvCost : ZEL_H264_ME_NO_COST;
    }
    // The marker is not a real cost and must not be refined as a starting value. With a single
    // final pass the vector stays at whole samples here, and ZelMESubPelSearchAllPartitionMrf_
    // refines the winner later.
    if (!singleSubpel && r.cost != ZEL_H264_ME_NO_COST)
        r.cost = ctx->subPelSearch(ctx, r.mv, &r.mv, r.cost, p.x, p.y, w, h, lambda);
    return r;
}

// 8x8 block k's search result on reference r, with its predictor p, kept as the block's.
[[gnu::always_inline]] inline void Keep8x8(ZelH264MeContext *ctx, int k, const BlockResult &b, ZelUint8 r, ZelH264Mv p)
{
    // Slots are numbered by 4x4 block, so 8x8 block k begins at 4 * k. For block 2 the costs and
    // the predictor go to entry 8 alone, while the vector fills entries 8 to 11.
    ctx->partCost[ZEL_H264_ME_PART8x8 + 4 * k] = b.cost;
    ctx->partSad[ZEL_H264_ME_PART8x8 + 4 * k] = b.sad;
    ctx->partMvCost[ZEL_H264_ME_PART8x8 + 4 * k] = b.mvCost;
    for (int i = 0; i < 4; ++i) ctx->mvByShape[ZEL_H264_ME_MV8x8 + 4 * k + i] = b.mv;
    ctx->refIdxByType[3][k] = r;
    ctx->mvpByShape[ZEL_H264_ME_MVP8x8][4 * k] = p;
}

// 8x8 block k's kept vector and reference into the neighbour cells, for the next block's
// predictor.
[[gnu::always_inline]] inline void Publish8x8(ZelH264MbNeighbours *nbr, const ZelH264MeContext *ctx, int k)
{
    // The vector is read back from the context, so this has to follow Keep8x8 for the same block.
    const ZelH264Mv v8 = ctx->mvByShape[ZEL_H264_ME_MV8x8 + 4 * k];
    for (int i = 0; i < 4; ++i) nbr->mvCache[ZelH264MeBlockCell[4 * k + i]] = v8;
    nbr->refIdxCache[kDecisionRefCell[k]] = ctx->refIdxByType[3][k];
}

// The 8x8 stage: each block's search over the references, the best kept as the block's
// result and its vector in the neighbour cells for the next block's predictor; returns the sum
// of the blocks' costs with their sub-macroblock type bits. Out of line: inside the decision its
// many values would stay in memory.
[[gnu::noinline]] ZelUint32 Search8x8Blocks(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                            const ZelH264Mb *mb, const ZelFrameList *own, const ZelMEMbLimits &limits,
                                            const WholeLimits &whole, const SearchWindow &range, const Corner &corner0,
                                            const ZelH264Mv *perRef, ZelH264MeIntegerSearchFn search8,
                                            ZelUint32 count8, ZelUint32 lambda, bool on8x8, bool hierarchical,
                                            bool full, bool single)
{
    // A reference and not a copy: the cells written for one block have to be visible to the
    // predictor of the next.
    ZelH264MbNeighbours &nbr = slice->nbr;
    ZelUint32 sum8 = 0;
    const ZelUint32 typeBits = lambda * ZelH264SubMbTypeBitsTable[0];
    if (count8 == 1) {
        // One reference, the usual case: the start candidates that are the same for the four
        // blocks are clamped once, each block leaving out those equal to its predictor.
        const ZelH264Mv a = mb->mvL0[0], b = perRef[0];
        // A zero vector adds no candidate. The tests here and against the predictor use the
        // quarter-sample vectors, before the clamp and the rounding.
        const bool useA = hierarchical && !ZelH264MvIsZero(a), useB = !ZelH264MvIsZero(b);
        const ZelH264Mv candA = useA ? Candidate(limits, a) : ZelH264Mv{0, 0};
        const ZelH264Mv candB = useB ? Candidate(limits, b) : ZelH264Mv{0, 0};
        // H.264 sends no reference index when a slice has a single reference, so the index is
        // priced only from two references upwards.
        const ZelUint32 refBits = own->numRefIdx0 >= 2 ? lambda * ZelH264RefIdxBitsTable[0] : 0u;
        for (int k = 0; k < 4; ++k) {
            const int x = 8 * (k & 1), y = 8 * (k >> 1);
            corner0.Point(ctx, x, y);
            ZelH264Mv p;
            // The predictor reads the neighbour cells, so blocks have to run in the order 0 to 3,
            // each after the previous one was published. Block 3, for instance, depends on the
            // results of 0, 1 and 2.
            ZelH264PredictMvBlock_(nbr.mvCache, nbr.refIdxCache, 0, ZelUint32(4 * k), 1, &p);
            BlockCands cands;
            if (useA && !ZelH264MvSame(a, p)) cands.Add(candA);
            if (useB && !ZelH264MvSame(b, p)) cands.Add(candB);
            const BlockResult r = SearchBlock(ctx, layer, slice, limits, whole, range, p, cands, search8, 8, 8, x, y,
                                              lambda, on8x8, full, single, true);
            // The block's best: kept unless even it costs nothing finite.
            const ZelUint32 cost = r.cost + refBits;
            // The stored costs leave out the reference bits, which only take part in the
            // comparison and in the sum.
            if (cost < ZEL_H264_ME_NO_COST) Keep8x8(ctx, k, r, 0, p);
            Publish8x8(&nbr, ctx, k);
            sum8 += cost + typeBits;
        }
        return sum8;
    }
    for (int k = 0; k < 4; ++k) {
        const int x = 8 * (k & 1), y = 8 * (k >> 1);
        ZelUint32 bestK = ZEL_H264_ME_NO_COST;
        for (ZelUint32 r = 0; r < count8; ++r) {
            // The corner of reference 0 was read by the caller and is reused; another reference
            // needs the origin and pitch of its own picture.
            if (r == 0)
                corner0.Point(ctx, x, y);
            else
                Corner(layer, mb, own, r).Point(ctx, x, y);
            ZelH264Mv p;
            ZelH264PredictMvBlock_(nbr.mvCache, nbr.refIdxCache, ZelUint8(r), ZelUint32(4 * k), 1, &p);
            BlockCands cands;
            // The macroblock's stored vector is offered for reference 0 alone. The 16x16 result is
            // offered for whichever reference it was found on, as perRef is indexed by r.
            if (r == 0 && hierarchical && !ZelH264MvIsZero(mb->mvL0[0]) && !ZelH264MvSame(mb->mvL0[0], p))
                cands.Add(Candidate(limits, mb->mvL0[0]));
            if (!ZelH264MvIsZero(perRef[r]) && !ZelH264MvSame(perRef[r], p))
                cands.Add(Candidate(limits, perRef[r]));
            const BlockResult b = SearchBlock(ctx, layer, slice, limits, whole, range, p, cands, search8, 8, 8, x, y,
                                              lambda, on8x8, full, single, true);
            // The mask keeps the index inside sixteen table entries.
            const ZelUint32 cmp = b.cost + (own->numRefIdx0 >= 2 ? lambda * ZelH264RefIdxBitsTable[r & 15] : 0u);
            // The strict comparison leaves a tie with the lower reference index, which was tried
            // first.
            if (cmp < bestK) {
                Keep8x8(ctx, k, b, ZelUint8(r), p);
                bestK = cmp;
            }
        }
        // Published once, after all references were tried, so that the next block predicts from
        // the winner and not from the last reference searched.
        Publish8x8(&nbr, ctx, k);
        sum8 += bestK + typeBits;
    }
    return sum8;
}

// The 4x4 stage: each 8x8 block's four sub-blocks searched on the block's reference and, where
// they cost less than the block, kept as its sub-partitions (merged into 8x4 or 4x8 where their
// vectors allow); the neighbour cells take the winners' vectors. Returns the sum of the blocks'
// costs. Out of line, as the 8x8 stage.
[[gnu::noinline]] ZelUint32 Search4x4Blocks(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                            ZelH264Mb *mb, const ZelFrameList *own, const ZelMEMbLimits &limits,
                                            const WholeLimits &whole, const SearchWindow &range, const Corner &corner0,
                                            ZelH264MeIntegerSearchFn search4, ZelUint32 lambda, bool on4x4, bool full,
                                            bool single)
{
    ZelH264MbNeighbours &nbr = slice->nbr;
    ZelUint32 total4 = 0;
    for (int k = 0; k < 4; ++k) {
        // The sub-blocks are searched on this one reference only: in H.264 the sub-partitions of
        // an 8x8 block share its reference index.
        const ZelUint8 r = ctx->refIdxByType[3][k];
        const ZelH264Mv v8 = ctx->mvByShape[ZEL_H264_ME_MV8x8 + 4 * k];
        ZelUint32 base;
        // Block 0 is predicted from outside the macroblock, so its stored cost still holds. For a
        // later block an earlier one may have been split and changed the neighbour cells, so its
        // predictor is formed anew and the vector priced again: SAD 300 with lambda 4 and 9 bits
        // gives 300 + 36 = 336.
        if (k == 0) {
            base = ctx->partCost[ZEL_H264_ME_PART8x8];
        } else {
            // A reference into the context, so the new predictor also replaces the stored one.
            ZelH264Mv &p8 = ctx->mvpByShape[ZEL_H264_ME_MVP8x8][4 * k];
            ZelH264PredictMvBlock_(nbr.mvCache, nbr.refIdxCache, r, ZelUint32(4 * k), 1, &p8);
            ctx->partMvCost[ZEL_H264_ME_PART8x8 + 4 * k] = lambda * ZelH264MvBits(v8, p8);
            base = ctx->partMvCost[ZEL_H264_ME_PART8x8 + 4 * k] + ctx->partSad[ZEL_H264_ME_PART8x8 + 4 * k];
        }
        ZelUint32 sum4 = 0;
        // The reference is fixed for the whole 8x8 block, so its corner is read once and then only
        // moved for the four sub-blocks.
        const Corner corner = r == 0 ? corner0 : Corner(layer, mb, own, r);
        // The block's vector as the sub-blocks' start candidate, clamped once for the four.
        const bool useV8 = !ZelH264MvIsZero(v8);
        const ZelH264Mv candV8 = useV8 ? Candidate(limits, v8) : ZelH264Mv{0, 0};
        for (int j = 0; j < 4; ++j) {
            // e is the 4x4 index used for slots and cells. For k = 3 and j = 2 the block lies at x
            // = 8, y = 12, and e is 14.
            const int x = 8 * (k & 1) + 4 * (j & 1), y = 8 * (k >> 1) + 4 * (j >> 1), e = 4 * k + j;
            corner.Point(ctx, x, y);
            ZelH264Mv &p = ctx->mvpByShape[ZEL_H264_ME_MVP4x4][e];
            ZelH264PredictMvBlock_(nbr.mvCache, nbr.refIdxCache, r, ZelUint32(e), 0, &p);
            BlockCands cands;
            if (useV8 && !ZelH264MvSame(v8, p)) cands.Add(candV8);
            const BlockResult b = SearchBlock(ctx, layer, slice, limits, whole, range, p, cands, search4, 4, 4, x, y,
                                              lambda, on4x4, full, single, true);
            ctx->partSad[ZEL_H264_ME_PART4x4 + e] = b.sad;
            ctx->partMvCost[ZEL_H264_ME_PART4x4 + e] = b.mvCost;
            ctx->partCost[ZEL_H264_ME_PART4x4 + e] = b.cost;
            sum4 += b.cost;
            ctx->mvByShape[ZEL_H264_ME_MV4x4 + e] = b.mv;
            // Written at once, as the next sub-block is predicted from it. The entry is
            // provisional: once the block is decided, the loop at the end overwrites the four
            // cells with the winner's vectors.
            nbr.mvCache[ZelH264MeBlockCell[e]] = b.mv;
        }
        ZelUint32 costK;
        // A split has to save more than 4 * lambda. With lambda 4 and base 600, sub-blocks that
        // sum to 583 win (599 < 600), while a sum of 584 leaves the block whole.
        if (sum4 + 4 * lambda < base) {
            costK = sum4 + lambda * ZelH264SubMbTypeBitsTable[3];
            mb->sub_mb_type[k] = 3;
            // The cost goes in by address, so a merge can change it as well as the sub-type. The
            // last argument says whether the split won.
            ZelMEMergeSubPartitions_(ctx, mb, &costK, lambda, ZelUint32(k), 1);
        } else {
            // sub_mb_type[k] is not written on this path; the stage relies on the caller having
            // set all four to 0 beforehand.
            costK = base + lambda * ZelH264SubMbTypeBitsTable[0];
            ZelMEMergeSubPartitions_(ctx, mb, &costK, lambda, ZelUint32(k), 0);
        }
        // Added once per 8x8 block, however it was split, because its sub-partitions share the
        // index.
        costK += own->numRefIdx0 > 1 ? lambda * ZelH264RefIdxBitsTable[r & 15] : 0u;
        // The neighbour cells take the vectors of the sub-partition that won.
        static constexpr int kMv[4] = {ZEL_H264_ME_MV8x8, ZEL_H264_ME_MV8x4, ZEL_H264_ME_MV4x8, ZEL_H264_ME_MV4x4};
        const int s = mb->sub_mb_type[k];
        for (int j = 0; j < 4; ++j) {
            // Finds the first sub-block of the partition that covers j. For 8x4 the four cells
            // read entries 0, 0, 2, 2, for 4x8 they read 0, 1, 0, 1, and for 4x4 each reads its
            // own.
            const int first = s == 0 ? 0 : s == 1 ? (j & 2) : s == 2 ? (j & 1) : j;
            nbr.mvCache[ZelH264MeBlockCell[4 * k + j]] = ctx->mvByShape[kMv[s] + 4 * k + first];
        }
        nbr.refIdxCache[kDecisionRefCell[k]] = r;
        total4 += costK;
    }
    return total4;
}

} // namespace

extern "C" {

// Linkable form of WithinLimits for callers that hold the window as an array in the order xMin,
// xMax, yMin, yMax. It is changed in place, and the limits are worked out on every call.
void ZelMEWindowWithinLimits_(const sLyrData *layer, const ZelH264EncSlice *slice, ZelH264Mv s, ZelInt32 x, ZelInt32 y,
                              ZelInt32 window[4])
{
    const SearchWindow w =
        WithinLimits(SearchWindow{window[0], window[1], window[2], window[3]}, WholeLimits(ZelMELimitsAt(layer, slice)), s, x, y);
    window[0] = w.xMin;
    window[1] = w.xMax;
    window[2] = w.yMin;
    window[3] = w.yMax;
}

// Deferred sub-sample pass for the chosen macroblock type, used when the searches stopped at whole
// samples. It walks the partitions in coding order, forms each predictor again from the neighbour
// cells, refines the vector in place and publishes it, so later partitions are predicted from
// refined vectors. When a 16x16, 16x8 or 8x16 shape is switched off, it returns *costOut and
// changes no vector.
ZelUint32 ZelMESubPelSearchAllPartitionMrf_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                            ZelH264Mb *mb, const ZelFrameList *refList, ZelUint32 lambda,
                                            ZelUint32 *costOut)
{
    ZelH264MbNeighbours &nbr = slice->nbr;
    const auto refBits = [&](ZelUint8 r) {
        return refList->numRefIdx0 >= 2 ? lambda * ZelH264RefIdxBitsTable[r & 15] : 0u;
    };
    // Refines the partition whose vector is v (in place) at (x, y), size w x h, from slot.
    const auto refine = [&](ZelH264Mv &v, ZelH264Mv p, ZelUint8 r, int slot, int x, int y, int w, int h,
                            bool on) -> ZelUint32 {
        // The start is the whole-sample SAD plus the vector's price against the new predictor, as
        // the old price belongs to an older one. SAD 400 with lambda 4 and 7 bits starts at 428.
        const ZelUint32 start = ctx->partSad[slot] + lambda * ZelH264MvBits(v, p);
        ctx->partCost[slot] = start;
        if (!on) return start;
        DecisionPointAt(ctx, layer, mb, refList, r, x, y);
        return ctx->subPelSearch(ctx, v, &v, start, p.x, p.y, w, h, lambda);
    };
    ZelUint32 total = 0;
    switch (mb->mb_type) {
    case 0: {
        if (!ctx->shapeSwitches[ZEL_H264_ME_SHAPE_16x16]) return *costOut;
        const ZelUint8 r = ctx->refIdxByType[0][0];
        ZelH264Mv &p = ctx->mvpByShape[ZEL_H264_ME_MVP16x16][0];
        ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, r, &p);
        ZelH264Mv &v = ctx->mvByShape[ZEL_H264_ME_MV16x16];
        total = refine(v, p, r, ZEL_H264_ME_PART16x16, 0, 0, 16, 16, true) + lambda * ZelH264PMbTypeBitsTable[0] +
                refBits(r);
        break;
    }
    case 1:
    case 2: {
        // Types 1 and 2 share one path. Their second partitions begin at different blocks: for
        // 16x8 at 8x8 block 2, which is 4x4 block 8, and for 8x16 at 8x8 block 1, which is 4x4
        // block 4. Hence the 2 * i and 8 * i against i and 4 * i below.
        const bool is16x8 = mb->mb_type == 1;
        if (!ctx->shapeSwitches[is16x8 ? ZEL_H264_ME_SHAPE_16x8 : ZEL_H264_ME_SHAPE_8x16]) return *costOut;
        total = lambda * ZelH264PMbTypeBitsTable[mb->mb_type];
        for (int i = 0; i < 2; ++i) {
            const ZelUint8 r = is16x8 ? ctx->refIdxByType[1][2 * i] : ctx->refIdxByType[2][i];
            ZelH264Mv &p = is16x8 ? ctx->mvpByShape[ZEL_H264_ME_MVP16x8][8 * i] : ctx->mvpByShape[ZEL_H264_ME_MVP8x16][4 * i];
            ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, is16x8, !is16x8, r, ZelUint32(is16x8 ? 2 * i : i), 0,
                              is16x8 ? 3 : 1, &p);
            ZelH264Mv &v = is16x8 ? ctx->mvByShape[ZEL_H264_ME_MV16x8 + 2 * i] : ctx->mvByShape[ZEL_H264_ME_MV8x16 + i];
            total += refine(v, p, r, (is16x8 ? ZEL_H264_ME_PART16x8 : ZEL_H264_ME_PART8x16) + i, is16x8 ? 0 : 8 * i,
                            is16x8 ? 8 * i : 0, is16x8 ? 16 : 8, is16x8 ? 8 : 16, true) +
                     refBits(r);
            // Only the second partition still needs a predictor, so the first one's refined vector
            // is published and the second's is not.
            if (i == 0) nbr.mvCache[is16x8 ? 13 : 8] = v;
        }
        break;
    }
    case 3:
    case 4: {
        // Type 4 is the 8x8 type whose references are all 0. H.264 sends no index for it, so only
        // type 3 pays for reference bits.
        const bool multiRef = mb->mb_type == 3 && refList->numRefIdx0 > 1;
        total = lambda * ZelH264PMbTypeBitsTable[3];
        for (int k = 0; k < 4; ++k) {
            const ZelUint8 r = ctx->refIdxByType[3][k];
            const ZelUint8 s = mb->sub_mb_type[k];
            // s indexes the four-entry tables below, so it is checked before the first use.
            ZEL_ASSERT_TEXT(s <= 3, "0", "ZelMESubPelSearchAllPartitionMrf_", kDecisionInlineFile);
            const int bx = 8 * (k & 1), by = 8 * (k >> 1);
            static constexpr int kCount[4] = {1, 2, 2, 4};
            // First sub-block of each partition: 8x4 starts at 0 and 2 (upper and lower half), 4x8
            // at 0 and 1 (left and right half).
            static constexpr int kJ[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
            static constexpr int kMv[4] = {ZEL_H264_ME_MV8x8, ZEL_H264_ME_MV8x4, ZEL_H264_ME_MV4x8, ZEL_H264_ME_MV4x4};
            static constexpr int kMvp[4] = {ZEL_H264_ME_MVP8x8, ZEL_H264_ME_MVP8x4, ZEL_H264_ME_MVP4x8,
                                            ZEL_H264_ME_MVP4x4};
            static constexpr int kPart[4] = {ZEL_H264_ME_PART8x8, ZEL_H264_ME_PART8x4, ZEL_H264_ME_PART4x8,
                                             ZEL_H264_ME_PART4x4};
            static constexpr int kW[4] = {8, 8, 4, 4}, kH[4] = {8, 4, 8, 4};
            const bool on = ctx->shapeSwitches[ZEL_H264_ME_SHAPE_8x8 + s] != 0;
            for (int i = 0; i < kCount[s]; ++i) {
                const int j = kJ[s][i], e = 4 * k + j;
                ZelH264Mv &p = ctx->mvpByShape[kMvp[s]][e];
                ZelH264PredictMvBlock_(nbr.mvCache, nbr.refIdxCache, r, ZelUint32(e), s <= 1 ? 1 : 0, &p);
                ZelH264Mv &v = ctx->mvByShape[kMv[s] + e];
                const int slot = kPart[s] + e;
                // refine overwrites the slot with its starting cost even when the shape is off.
                // The earlier cost is saved here, then put back and counted below in that case.
                const ZelUint32 stored = ctx->partCost[slot];
                ZelUint32 refined = refine(v, p, r, slot, bx + 4 * (j & 1), by + 4 * (j >> 1), kW[s], kH[s], on);
                if (!on) {
                    ctx->partCost[slot] = stored;
                    refined = stored;
                }
                total += refined;
                // The 4x4 blocks covered by each partition, padded with -1. Every covered cell
                // takes the vector, since a later predictor may read any of them. For k = 1,
                // sub-type 2 and j = 1, e is 5 and cells 5 and 7 are filled.
                const int blocks[4][4] = {{e, e + 1, e + 2, e + 3}, {e, e + 1, -1, -1}, {e, e + 2, -1, -1},
                                          {e, -1, -1, -1}};
                for (int b : blocks[s])
                    if (b >= 0) nbr.mvCache[ZelH264MeBlockCell[b]] = v;
            }
            total += lambda * ZelH264SubMbTypeBitsTable[s];
            if (multiRef) total += lambda * ZelH264RefIdxBitsTable[r & 15];
        }
        break;
    }
    default:
        ZEL_ASSERT_TEXT(false, "0", "ZelMESubPelSearchAllPartitionMrf_", kDecisionInlineFile);
        break;
    }
    *costOut = total;
    return total;
}

// Refinement on picture 0 alone. Unlike the multi-reference pass, it starts from the stored
// partition costs, uses the stored predictors without forming them again, and adds no reference
// bits. *costOut is lowered when the result is better and otherwise kept, while the return value
// is the cost of this pass.
ZelUint32 ZelMESubPelSearchAllPartition_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                         ZelH264Mb *mb, const ZelFrameList *refList, ZelUint32 lambda,
                                         ZelUint32 *costOut)
{
    ZelH264MbNeighbours &nbr = slice->nbr;
    // Refines from the stored cost `slot` with predictor p, centre v, at (x, y); the result
    // vector goes to *out.
    const auto refine = [&](ZelH264Mv v, ZelH264Mv p, int slot, int x, int y, int w, int h, ZelH264Mv *out) {
        DecisionPointAt(ctx, layer, mb, refList, 0, x, y);
        return ctx->subPelSearch(ctx, v, out, ctx->partCost[slot], p.x, p.y, w, h, lambda);
    };
    ZelUint32 total = 0;
    switch (mb->mb_type) {
    case 0: {
        if (!ctx->shapeSwitches[ZEL_H264_ME_SHAPE_16x16]) return ctx->partCost[ZEL_H264_ME_PART16x16];
        ZelH264Mv t;
        const ZelUint32 result = refine(ctx->mvByShape[ZEL_H264_ME_MV16x16], ctx->mvpByShape[ZEL_H264_ME_MVP16x16][0],
                                        ZEL_H264_ME_PART16x16, 0, 0, 16, 16, &t) +
                                 lambda;
        // The refined vector waits in t and replaces the 16x16 one only when the total, including
        // the lambda for the type, beats the cost passed in.
        if (result < *costOut) {
            *costOut = result;
            SetMv16(ctx, t);
        }
        return result;
    }
    case 1:
    case 2: {
        const bool is16x8 = mb->mb_type == 1;
        const int part = is16x8 ? ZEL_H264_ME_PART16x8 : ZEL_H264_ME_PART8x16;
        total = 3 * lambda;
        if (!ctx->shapeSwitches[is16x8 ? ZEL_H264_ME_SHAPE_16x8 : ZEL_H264_ME_SHAPE_8x16]) {
            // Without refinement the two stored costs are used as they stand, and the vectors and
            // neighbour cells stay untouched.
            total += ctx->partCost[part] + ctx->partCost[part + 1];
        } else {
            for (int i = 0; i < 2; ++i) {
                const int mvBase = is16x8 ? ZEL_H264_ME_MV16x8 : ZEL_H264_ME_MV8x16;
                const ZelH264Mv v = ctx->mvByShape[mvBase + (is16x8 ? 2 * i : i)];
                const ZelH264Mv p = is16x8 ? ctx->mvpByShape[ZEL_H264_ME_MVP16x8][8 * i]
                                           : ctx->mvpByShape[ZEL_H264_ME_MVP8x16][4 * i];
                ZelH264Mv t;
                total += refine(v, p, part + i, is16x8 ? 0 : 8 * i, is16x8 ? 8 * i : 0, is16x8 ? 16 : 8,
                                is16x8 ? 8 : 16, &t);
                if (is16x8) {
                    // The four slots stand for the 8x8 quarters. The upper 16x8 partition fills 0
                    // and 1 and the lower 2 and 3; for 8x16 the left fills 0 and 2 and the right 1
                    // and 3.
                    ctx->mvByShape[mvBase + 2 * i] = ctx->mvByShape[mvBase + 2 * i + 1] = t;
                } else {
                    ctx->mvByShape[mvBase + i] = ctx->mvByShape[mvBase + i + 2] = t;
                }
                if (i == 0) nbr.mvCache[is16x8 ? 13 : 8] = t;
            }
        }
        break;
    }
    case 3:
    case 4: {
        total = 5 * lambda;
        // a permits merging 4x4 blocks into 8x4, b into 4x8, and a merge into 8x8 needs both. They
        // carry over between the 8x8 blocks: after an 8x4 merge b is off, so a later block with
        // four equal vectors also becomes 8x4 and not 8x8.
        bool a = true, b = true;
        for (int k = 0; k < 4; ++k) {
            const ZelUint8 s = mb->sub_mb_type[k];
            ZEL_ASSERT_TEXT(s <= 3, "0", "ZelMESubPelSearchAllPartition_", kDecisionInlineFile);
            const int bx = 8 * (k & 1), by = 8 * (k >> 1);
            const bool on = ctx->shapeSwitches[ZEL_H264_ME_SHAPE_8x8 + s] != 0;
            if (s == 1 || s == 2) total += 3 * lambda;
            if (s == 3) total += 5 * lambda;
            static constexpr int kCount[4] = {1, 2, 2, 4};
            static constexpr int kJ[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
            static constexpr int kMv[4] = {ZEL_H264_ME_MV8x8, ZEL_H264_ME_MV8x4, ZEL_H264_ME_MV4x8, ZEL_H264_ME_MV4x4};
            static constexpr int kMvp[4] = {ZEL_H264_ME_MVP8x8, ZEL_H264_ME_MVP8x4, ZEL_H264_ME_MVP4x8,
                                            ZEL_H264_ME_MVP4x4};
            static constexpr int kPart[4] = {ZEL_H264_ME_PART8x8, ZEL_H264_ME_PART8x4, ZEL_H264_ME_PART4x8,
                                             ZEL_H264_ME_PART4x4};
            static constexpr int kW[4] = {8, 8, 4, 4}, kH[4] = {8, 4, 8, 4};
            for (int i = 0; i < kCount[s]; ++i) {
                const int j = kJ[s][i], e = 4 * k + j;
                // A switched-off shape contributes its stored cost and keeps its vector.
                if (!on) {
                    total += ctx->partCost[kPart[s] + e];
                    continue;
                }
                ZelH264Mv t;
                total += refine(ctx->mvByShape[kMv[s] + e], ctx->mvpByShape[kMvp[s]][e], kPart[s] + e,
                                bx + 4 * (j & 1), by + 4 * (j >> 1), kW[s], kH[s], &t);
                // An unsplit block has its vector in all four of its slots and cells.
                if (s == 0) {
                    for (int q = 0; q < 4; ++q) {
                        ctx->mvByShape[ZEL_H264_ME_MV8x8 + e + q] = t;
                        nbr.mvCache[ZelH264MeBlockCell[e + q]] = t;
                    }
                } else {
                    ctx->mvByShape[kMv[s] + e] = t;
                    if (s == 3) nbr.mvCache[ZelH264MeBlockCell[e]] = t;
                }
            }
            // Only 4x4 blocks refined just now can have vectors that newly agree, so the merge
            // test is limited to them.
            if (s != 3 || !on) continue;
            const ZelH264Mv *w = &ctx->mvByShape[ZEL_H264_ME_MV4x4 + 4 * k];
            const ZelH264Mv *q = &ctx->mvpByShape[ZEL_H264_ME_MVP4x4][4 * k];
            const bool t = a && ZelH264MvSame(w[0], w[1]) && ZelH264MvSame(w[2], w[3]);
            const bool l = b && ZelH264MvSame(w[0], w[2]) && ZelH264MvSame(w[1], w[3]);
            // All four vectors agree, so the block becomes 8x8. The reference is copied from row 7
            // to row 4, as rows 4 to 7 follow sub-types 0 to 3. Neither flag changes.
            if (t && l) {
                mb->sub_mb_type[k] = 0;
                ctx->refIdxByType[4][k] = ctx->refIdxByType[7][k];
                ctx->mvByShape[ZEL_H264_ME_MV8x8 + 4 * k] = w[0];
            } else if (t) {
                ZelH264Mv *e = &ctx->mvByShape[ZEL_H264_ME_MV8x4 + 4 * k];
                total -= lambda * (ZelH264MvBits(e[0], q[0]) + ZelH264MvBits(e[2], q[2]));
                mb->sub_mb_type[k] = 1;
                ctx->refIdxByType[5][k] = ctx->refIdxByType[7][k];
                e[0] = w[0];
                e[2] = w[2];
                // The merged halves begin at sub-blocks 0 and 2, so they take over those blocks'
                // 4x4 predictors.
                ctx->mvpByShape[ZEL_H264_ME_MVP8x4][4 * k] = q[0];
                ctx->mvpByShape[ZEL_H264_ME_MVP8x4][4 * k + 2] = q[2];
                a = true;
                b = false;
            } else if (l) {
                ZelH264Mv *e = &ctx->mvByShape[ZEL_H264_ME_MV4x8 + 4 * k];
                total -= lambda * (ZelH264MvBits(e[0], q[0]) + ZelH264MvBits(e[1], q[1]));
                mb->sub_mb_type[k] = 2;
                ctx->refIdxByType[6][k] = ctx->refIdxByType[7][k];
                e[0] = w[0];
                e[1] = w[1];
                ctx->mvpByShape[ZEL_H264_ME_MVP4x8][4 * k] = q[0];
                ctx->mvpByShape[ZEL_H264_ME_MVP4x8][4 * k + 1] = q[1];
                a = false;
            } else {
                // One block that cannot merge ends merging for the blocks after it.
                a = b = false;
            }
        }
        break;
    }
    default:
        ZEL_ASSERT_TEXT(false, "0", "ZelMESubPelSearchAllPartition_", kDecisionInlineFile);
        break;
    }
    // The caller's cost only goes down here, although the refined vectors of the split types have
    // already been stored.
    if (total < *costOut) *costOut = total;
    return total;
}

// Decides the macroblock's inter type from the cheapest test to the dearest: static and early
// P-skip, 16x16 on each reference, 8x8, merging into 16x8 or 8x16, then 4x4. A good enough result
// jumps to completion, which refines if that was deferred and compares with the P-skip vector, or
// directly to final, which fills in the macroblock's references. The return value is always 0; the
// result lies in mb, ctx and *costOut.
ZelInt32 ZelMEInterPredictionBl_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, ZelH264Mb *mb,
                                 ZelH264MeMbInfo *mbInfo, ZelUint32 lambda, ZelUint8 availability,
                                 ZelUint32 *costOut)
{
    const ZelVideoMeConfigS0Impl *me =
        ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(layer->meConfig)->content);
    const ZelFrameList *own = layer->refList;
    // Two lists are in play. The block searches and the final picture ids use the layer's own
    // list, while P-skip, the deferred refinement and the fallback in completion use rl, which is
    // the lower layer's list when that layer exists and sMode is 0.
    const ZelFrameList *rl = (layer->hasLowerLayer && layer->lowerLayer != nullptr && layer->sMode == 0)
                                 ? layer->lowerLayer->refList
                                 : own;
    ZelH264MbNeighbours &nbr = slice->nbr;
    const ZelMEMbLimits limits = ZelMELimitsAt(layer, slice);
    const ZelUint32 addr = slice->mbAddr;
    // qp is held to 51, the H.264 maximum, and q48 lower still. At qp 50 the luma tests read
    // threshold entry 48, while the chroma test reads entry 50.
    const ZelUint32 qp = mb->qp > 51 ? 51 : mb->qp;
    const ZelUint32 q48 = qp > 48 ? 48 : qp;
    // The map is optional: without it no macroblock is barred from skipping.
    const bool noSkip = layer->noSkip != nullptr && layer->noSkip[addr] != 0;
    const bool full = me->method == ZelVideoMeMethodFull;
    const bool single = me->singleSubpelSearch != 0;
    const auto ownRefBits = [&](ZelUint32 r) {
        return own->numRefIdx0 >= 2 ? lambda * ZelH264RefIdxBitsTable[r & 15] : 0u;
    };
    // An alias into the context, so it follows every SetMv16. In the loop over references it
    // therefore holds the best vector found so far.
    ZelH264Mv &mv16 = ctx->mvByShape[ZEL_H264_ME_MV16x16];
    ZelH264Mv &mvp16 = ctx->mvpByShape[ZEL_H264_ME_MVP16x16][0];
    ZelH264Mv &pskip = ctx->mvByShape[ZEL_H264_ME_MVPSKIP];
    ZelUint32 pskipSad = 0, chromaSad = 0, merged = 0;
    // The integer search of each block size, resolved once per macroblock where its stage
    // begins (most macroblocks end before the 4x4 one): the diamond's own build for the size is
    // what its dispatch would pass every call to.
    const bool diamond = ctx->integerSearch == ZelMEDiamondSearch_;
    const auto searchFor = [&](ZelInt32 size) {
        return diamond ? ZelMEDiamondSearchFor_(size, size) : ctx->integerSearch;
    };

    // Start of the decision.
    DecisionPointAt(ctx, layer, mb, rl, 0, 0, 0);
    // The skip vector and the 16x16 predictor are taken while the neighbour cells still describe
    // only the surroundings; the block stages later write this macroblock's own vectors into them.
    ZelH264PredictPSkipMv_(nbr.mvCache, nbr.refIdxCache, availability, &pskip);
    ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, 0, &mvp16);
    std::fill(std::begin(ctx->refIdxByType[0]), std::end(ctx->refIdxByType[0]), ZelUint8(0));
    *costOut = mbInfo->zeroMvSad;
    mb->mb_type = 0;

    // All the flags of the mask have to be set; a single one is not enough.
    const bool isStatic = (mbInfo->mbFlags & ZEL_H264_ME_STATIC_FLAGS) == ZEL_H264_ME_STATIC_FLAGS;
    if (isStatic) {
        // A skipped macroblock carries no vector and the decoder uses the derived skip vector. A
        // skip on the strength of the zero-vector SAD is therefore valid only when that derived
        // vector is zero.
        if (mbInfo->zeroMvSad < ZelH264SkipThresholdTable[q48] && !noSkip && ZelH264MvIsZero(pskip)) {
            mb->mb_type = 9;
            ctx->clampedMvs[0] = ZelH264Mv{0, 0};
            SetMv16(ctx, ZelH264Mv{0, 0});
            goto final;
        }
        *costOut = mbInfo->zeroMvSad + lambda * ZelH264MvBits(ZelH264Mv{0, 0}, mvp16);
        SetMv16(ctx, ZelH264Mv{0, 0});
        mb->mb_type = 0;
        // Without background search a static macroblock ends as 16x16 with the zero vector.
        // Otherwise the search goes on and the cost set above is replaced.
        if (!me->backgroundMe) goto final;
    }

    // P-skip and the early skip. The chroma SADs are read by the early skip alone, after its
    // luma test: they are formed only for the macroblocks that pass it (the prediction buffer
    // they use is scratch that every reader writes first).
    pskipSad = ZelMEPSkipCost_(ctx, layer, slice, mb, rl, 0, &chromaSad);
    *costOut = pskipSad;
    SetMv16(ctx, pskip);
    // Has to come before type 9 is set: the type is still 0 here, so a forced vector leaves as a
    // 16x16 macroblock and not as a skip.
    if (layer->forcePSkipVector) goto final;
    // Provisional: it stands only if the early skip below succeeds, and the 16x16 stage sets the
    // type back to 0.
    mb->mb_type = 9;
    if (me->earlySkip && pskipSad < ZelH264SkipThresholdTable[q48] && !noSkip) {
        chromaSad = ZelMEPSkipChromaSad_(ctx, layer, mb, rl);
        // The added 1 makes the limit inclusive. A threshold of 100 gives 26, so a chroma SAD of
        // 25 still skips, and a threshold below 4 still lets a SAD of 0 through. The block opened
        // after this keeps its variables out of scope at the labels, as C++ forbids a goto past
        // their initialisation.
        if (chromaSad < ZelUint32(ZelH264SkipThresholdTable[qp] >> 2) + 1) goto final;
    }

    {
        // Number of references.
        ZelUint32 numRefs = ZelUint32(std::min<ZelInt32>(own->numRefIdx0, 6));
        // Further references are tried only once a neighbour above or to the left has used one
        // other than 0. The finding is kept in mbInfo, so the test is not repeated for this
        // macroblock. A macroblock barred from skipping keeps its full count.
        if (layer->limitedRefSearch && !mbInfo->multiRefSearched) {
            const bool above = addr > layer->widthInMbs && layer->mbs[addr - layer->widthInMbs].ref_idx_l0[0] != 0;
            if (above) mbInfo->multiRefSearched = 1;
            if (slice->mbX != 0 && layer->mbs[addr - 1].ref_idx_l0[0] != 0) {
                mbInfo->multiRefSearched = 1;
            } else if (!above && !noSkip) {
                numRefs = ZelUint32(std::min<ZelInt32>(rl->numRefIdx0, 1));
            }
        }
        ctx->numRefsToSearch = numRefs;

        // 16x16 over the references.
        const ZelH264MeIntegerSearchFn search16 = searchFor(16);
        ZelUint32 best = ZEL_H264_ME_NO_COST;
        // Best vector of each reference, kept even for those that lose, as start candidates for
        // the 8x8 stage.
        ZelH264Mv perRef[6] = {};
        for (ZelUint32 r = 0; r < numRefs; ++r) {
            if (layer->limitedRefSearch)
                ctx->searchIterations = r == 0 ? ctx->searchIterationsDefault : ctx->searchIterationsOtherRef;
            DecisionPointAt(ctx, layer, mb, own, r, 0, 0);
            ZelH264Mv p;
            ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, ZelUint8(r), &p);
            // Without this reset the candidates of the previous reference would stay in the list.
            ctx->numCandMvs = 0;
            ZelH264Mv start{};
            ZelUint32 sad = 0, mvCost = 0, startCost;
            if (r > 0) {
                // Later references start from the best vector so far, unless it is zero or equals
                // this reference's predictor.
                if (!ZelH264MvIsZero(mv16) && !ZelH264MvSame(mv16, p)) AddCandidate(ctx, Candidate(limits, mv16));
                startCost = ZelMESelectStart_(ctx, layer, slice, &p, &start, 16, 16, lambda, &sad, &mvCost);
            } else if (me->method == ZelVideoMeMethodHierarchical && layer->rcFrameBased) {
                startCost = ZelMESelectStartHme_(ctx, layer, slice, mbInfo, &p, &start, lambda, &sad, &mvCost);
            } else {
                // With hierarchical search, the vectors stored at the first 4x4 block of each 8x8
                // quarter become candidates; other methods start with an empty list here.
                if (me->method == ZelVideoMeMethodHierarchical)
                    for (int e : {0, 4, 8, 12})
                        if (!ZelH264MvIsZero(mb->mvL0[e]) && !ZelH264MvSame(mb->mvL0[e], p))
                            AddCandidate(ctx, Candidate(limits, mb->mvL0[e]));
                // The start chosen in place, from the limits already read.
                const ZelMEStart s = ZelMEPickStart(ctx, limits, p, ctx->candMvs, ctx->numCandMvs, 16, 16, lambda);
                start = s.start;
                sad = s.sad;
                mvCost = s.mvCost;
                startCost = s.cost;
            }
            SearchWindow win{-ZelInt32(ctx->searchRangeX), ZelInt32(ctx->searchRangeX), -ZelInt32(ctx->searchRangeY),
                       ZelInt32(ctx->searchRangeY)};
            // The window is counted from the start vector, so it is built only after the start is
            // known.
            if (full) win = FullWindow(ctx, layer, slice, start, 16, 0, 0);
            win = WithinLimits(win, WholeLimits(limits), start, 0, 0);
            ZelUint32 cost;
            ZelH264Mv mv{};
            if (ctx->shapeSwitches[ZEL_H264_ME_SHAPE_16x16]) {
                ZelH264Mv found{};
                cost = search16(ctx, &p, &found, 16, 16, lambda, &start, startCost, win.xMin, win.xMax, win.yMin,
                                win.yMax, &sad, &mvCost);
                mv = ZelH264Mv{ZelInt16(found.x * 4), ZelInt16(found.y * 4)};
            } else {
                cost = ZEL_H264_ME_NO_COST;
                // With 16x16 switched off, only a static macroblock gets a cost, that of the zero
                // vector. Any other keeps the marker, is not refined, and cannot win below.
                if (isStatic) {
                    sad = ZelSad16x16(ctx->srcLuma, ctx->srcLumaStride, ctx->refLuma, ctx->refLumaStride);
                    mvCost = lambda * ZelH264MvBits(ZelH264Mv{0, 0}, p);
                    cost = sad + mvCost;
                }
            }
            if (!single && cost != ZEL_H264_ME_NO_COST)
                cost = ctx->subPelSearch(ctx, mv, &mv, cost, p.x, p.y, 16, 16, lambda);
            perRef[r] = mv;
            // Reference bits decide between references, but partCost is stored without them.
            const ZelUint32 cmp = cost + ownRefBits(r);
            if (cmp < best) {
                ctx->partCost[ZEL_H264_ME_PART16x16] = cost;
                ctx->partSad[ZEL_H264_ME_PART16x16] = sad;
                ctx->partMvCost[ZEL_H264_ME_PART16x16] = mvCost;
                std::fill(std::begin(ctx->refIdxByType[0]), std::end(ctx->refIdxByType[0]), ZelUint8(r));
                SetMv16(ctx, mv);
                // mvp16 aliases the context's predictor. It changes together with the vector and
                // reference, because the vector was priced against this predictor.
                mvp16 = p;
                best = cmp;
            }
        }
        const ZelUint32 best16 = best + lambda * ZelH264PMbTypeBitsTable[0];
        mb->mb_type = 0;
        *costOut = best16;
        // Switching 8x8 off also removes 16x8 and 8x16: neither has a search of its own here, and
        // both arise only from merging after the 8x8 stage.
        if (best16 < ZelH264SkipThresholdTable[q48] || !ctx->shapeSwitches[ZEL_H264_ME_SHAPE_8x8]) goto completion;

        // 8x8 over the references.
        ZelUint32 count8 = ZelUint32(std::min<ZelInt32>(own->numRefIdx0, 6));
        if (layer->limitedRefSearch) {
            count8 = 1;
            // The mean of the two ranges, rounded up: 16 and 9 give (16 + 9 + 1) >> 1 = 13.
            ctx->searchIterations = (ctx->searchRangeX + ctx->searchRangeY + 1) >> 1;
        }
        // What every block search below reads unchanged: the search range, the shape switches,
        // the method and the first picture's corner.
        const SearchWindow range{-ZelInt32(ctx->searchRangeX), ZelInt32(ctx->searchRangeX), -ZelInt32(ctx->searchRangeY),
                           ZelInt32(ctx->searchRangeY)};
        const bool on8x8 = ctx->shapeSwitches[ZEL_H264_ME_SHAPE_8x8] != 0;
        const bool on4x4 = ctx->shapeSwitches[ZEL_H264_ME_SHAPE_4x4] != 0;
        const bool hierarchical = me->method == ZelVideoMeMethodHierarchical;
        const Corner corner0(layer, mb, own, 0);
        const WholeLimits whole(limits);
        const ZelUint32 sum8 = Search8x8Blocks(ctx, layer, slice, mb, own, limits, whole, range, corner0, perRef,
                                               searchFor(8), count8, lambda, on8x8, hierarchical, full, single);
        const ZelUint32 total8 = sum8 + lambda * ZelH264PMbTypeBitsTable[3];
        const ZelBool multiRef = rl->numRefIdx0 > 1;
        if (total8 < best16) {
            *costOut = total8;
            mb->mb_type = 3;
            // The 4x4 stage writes the sub-type only for blocks it splits, so all four have to
            // start at 0.
            for (ZelUint8 &s : mb->sub_mb_type) s = 0;
            // The merge receives both the 16x16 cost, through merged, and the best cost so far,
            // through costOut. Its last argument tells whether 8x8 beat 16x16.
            merged = best16;
            ZelMEMergePartitions_(ctx, slice, mb, &merged, costOut, lambda, multiRef, 1);
            // Splitting further is worth trying only if a result so far is no dearer than the
            // P-skip SAD, because completion discards anything above that SAD.
            if (!(me->try4x4Me && (total8 <= pskipSad || merged <= pskipSad))) goto completion;
        } else {
            merged = best16;
            ZelMEMergePartitions_(ctx, slice, mb, &merged, costOut, lambda, multiRef, 0);
            goto completion;
        }

        // 4x4 inside each 8x8 block.
        const ZelUint32 total4 =
            Search4x4Blocks(ctx, layer, slice, mb, own, limits, whole, range, corner0, searchFor(4), lambda, on4x4,
                            full, single);
        if (total4 + lambda * ZelH264PMbTypeBitsTable[3] < *costOut) {
            *costOut = total4 + lambda * ZelH264PMbTypeBitsTable[3];
            mb->mb_type = 3;
            // Block 0 belongs to the first partition of both 16x8 and 8x16. Once it is split it no
            // longer has a single vector, so a new merge is tried only while it is whole.
            if (mb->sub_mb_type[0] == 0) ZelMEMergePartitions_(ctx, slice, mb, &merged, costOut, lambda, multiRef, 1);
        }
    }

completion:
    // Runs before the comparison with P-skip, so that the refined cost is the one compared.
    if (single) ZelMESubPelSearchAllPartitionMrf_(ctx, layer, slice, mb, rl, lambda, costOut);
    // The search did no better than the skip vector, so the macroblock becomes 16x16 with that
    // vector. It is type 0 and not 9, so its cost includes type bits and 2 * lambda more.
    if (*costOut > pskipSad) {
        mb->mb_type = 0;
        *costOut = pskipSad + lambda * ZelH264PMbTypeBitsTable[0];
        // With several references the search may have left another index and its predictor behind.
        // The skip vector belongs to reference 0, so both are set back to it.
        if (rl->numRefIdx0 >= 2) {
            ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, 0, &mvp16);
            std::fill(std::begin(ctx->refIdxByType[0]), std::end(ctx->refIdxByType[0]), ZelUint8(0));
        }
        *costOut += 2 * lambda;
        SetMv16(ctx, pskip);
    }

final:
    if (mb->mb_type == 9) {
        // Skip is used only while 16x16 is switched on. Otherwise the macroblock becomes type 0
        // with the median predictor as its vector, and its references are still set to 0 below.
        if (!ctx->shapeSwitches[ZEL_H264_ME_SHAPE_16x16]) {
            mb->mb_type = 0;
            ZelH264Mv p;
            ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, ctx->refIdxByType[0][0], &p);
            SetMv16(ctx, p);
        }
        for (int j = 0; j < 4; ++j) {
            mb->ref_idx_l0[j] = 0;
            mb->refPicId[j] = own->refPicList0[0]->imageId;
        }
    } else {
        // Rows 0 to 3 of refIdxByType match the macroblock types; a higher type reads the 8x8 row.
        const int row = mb->mb_type <= 3 ? mb->mb_type : 3;
        bool allZero = true;
        for (int j = 0; j < 4; ++j) {
            mb->ref_idx_l0[j] = ctx->refIdxByType[row][j];
            mb->refPicId[j] = own->refPicList0[mb->ref_idx_l0[j] & 15]->imageId;
            allZero = allZero && mb->ref_idx_l0[j] == 0;
        }
        // Possible only after all four references were seen. With each of them 0, type 4 says so
        // by itself, and H.264 then leaves out the indices.
        if (mb->mb_type == 3 && allZero) mb->mb_type = 4;
    }
    return 0;
}

} // extern "C"
