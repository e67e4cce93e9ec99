// Neighbour fills and motion-vector prediction. The fills copy by fixed positions; the
// predictors find their neighbours through constant cell tables built from the block geometry.
#include "Video/H264/Codec/Common/ZelH264Mb.h"

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Common/ZelH264ZeroBytes.h"

namespace {

// Intra tests rest on the order of the mode values: each mode up to this limit counts as intra, so
// a new inter mode has to be numbered above it.
constexpr ZelUint8 kIntraMax = ZEL_H264_MB_INTRA_MAX;

bool IsIntra(const ZelH264Mb &m) { return m.mode <= kIntraMax; }
bool IsSkipped(const ZelH264Mb &m) { return m.mode == ZEL_H264_MB_PSKIP || m.mode == ZEL_H264_MB_BSKIP; }

// Column and row of each 4x4 block in block scan order.
constexpr int kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
// Block 6, for instance, is column 2, row 1. Blocks 5, 7, 13, 15 form the right column from top to
// bottom and blocks 10, 11, 14, 15 the bottom row from left to right; the fills below hard-code
// these numbers when they read a neighbour's edge.
constexpr int kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// The vector cache is 6 cells wide. Column 0 and row 0 hold the left and upper neighbours, column
// 5 lies to the right of the macroblock, and its own 4x4 blocks start at cell 7. Arguments run
// from -1 to 4 for columns and from -1 to 3 for rows.
constexpr int VecCell(int c, int r) { return (r + 1) * 6 + (c + 1); }
// Integer division would turn -1 into 0 and so point at the current macroblock instead of its
// neighbour, hence the separate case.
constexpr int Half(int v) { return v < 0 ? -1 : v / 2; }
// The reference cache has the same layout at 8x8 granularity, 4 cells wide: column 2, row -1 gives
// (−1 + 1) * 4 + (1 + 1) = 2, the right half of the macroblock above.
constexpr int RefCell(int c, int r) { return (Half(r) + 1) * 4 + (Half(c) + 1); }

// Entries are cell numbers, not vectors or references. Each Vec table pairs with the Ref table of
// the same letter, and both must be indexed with the same block, or a vector is judged by another
// block's reference.
struct CellTables {
    std::array<ZelUint8, 16> aVec{}, aRef{}, bVec{}, bRef{}, dVec{}, dRef{};
    std::array<std::array<ZelUint8, 4>, 16> cVec{}, cRef{}; // [first block][widthMinus1]
};

// Runs at compile time because kCells is constexpr, so an index outside one of the arrays stops
// the build.
constexpr CellTables MakeTables()
{
    CellTables t{};
    for (int b = 0; b < 16; ++b) {
        const int x = kBlkX[b], y = kBlkY[b];
        t.aVec[b] = ZelUint8(VecCell(x - 1, y));
        t.aRef[b] = ZelUint8(RefCell(x - 1, y));
        t.bVec[b] = ZelUint8(VecCell(x, y - 1));
        t.bRef[b] = ZelUint8(RefCell(x, y - 1));
        t.dVec[b] = ZelUint8(VecCell(x - 1, y - 1));
        t.dRef[b] = ZelUint8(RefCell(x - 1, y - 1));
        for (int w = 0; w < 4; ++w) {
            // C lies one column past the block's right edge and one row up. Block 1 (column 1, row
            // 0) with width 1 gives column 2, row -1, which is vector cell 3 and reference cell 2.
            // Widths that would pass the right edge are clamped to column 4.
            const int cx = x + w + 1, cy = y - 1;
            // Right of the macroblock below its top row: the empty column 5 and a 192 cell.
            t.cVec[b][w] = ZelUint8(VecCell(cx > 4 ? 4 : cx, cy));
            t.cRef[b][w] = ZelUint8(cx >= 4 && cy >= 0 ? (Half(cy) + 1) * 4 + 3 : RefCell(cx > 4 ? 4 : cx, cy));
        }
    }
    return t;
}

constexpr CellTables kCells = MakeTables();

// A predictor's neighbour cells for a first block and widthMinus1: A, B, C where C is decoded
// before the block (D stands in for a C that comes later in decoding order), and D for a C
// that is not available.
struct PredCells {
    ZelUint8 a, ra, b, rb, c, rc, d, rd;
};

constexpr std::array<std::array<PredCells, 4>, 16> MakePredCells()
{
    std::array<std::array<PredCells, 4>, 16> t{};
    for (int b = 0; b < 16; ++b)
        for (int w = 0; w < 4; ++w) {
            // Cells 9 and 21 are blocks 4 and 12. Blocks 3 and 11 at width 1, and blocks 2 and 10
            // at width 2, have them as C but come earlier in scan order. The reference cache
            // cannot reveal this, since the fill leaves inner cells at 0, which reads as a valid
            // reference index, so D is put in here.
            const bool later = kCells.cVec[b][w] == 9 || kCells.cVec[b][w] == 21;
            t[b][w] = PredCells{kCells.aVec[b], kCells.aRef[b], kCells.bVec[b], kCells.bRef[b],
                                later ? kCells.dVec[b] : kCells.cVec[b][w], later ? kCells.dRef[b] : kCells.cRef[b][w],
                                kCells.dVec[b], kCells.dRef[b]};
        }
    return t;
}

constexpr std::array<std::array<PredCells, 4>, 16> kPredCells = MakePredCells();

// Limits c to the range spanned by a and b, which is the median of three: 3, 9, 12 limits 12 to 9.
ZelInt16 Median(ZelInt16 a, ZelInt16 b, ZelInt16 c)
{
    const ZelInt16 lo = a < b ? a : b;
    const ZelInt16 hi = a < b ? b : a;
    return c < lo ? lo : (c > hi ? hi : c);
}

// The median rule over the cached A, B and C (C already substituted).
ZelH264Mv MedianRule(const ZelH264Mv *mv, const ZelUint8 *ref, int a, int ra, int b, int rb, int c, int rc,
                     ZelUint8 refIdx)
{
    return ZelH264MedianRule_(ref[ra], mv[a], ref[rb], mv[b], ref[rc], mv[c], refIdx);
}

// Copies one neighbour's reference of an 8x8 partition; where it is a reference index, the
// vectors of its blocks follow.
void CopyRef(const ZelH264Mb &n, int part, ZelUint8 *refCell, ZelH264Mv *mvCache, int cell0, int blk0, int cell1,
             int blk1)
{
    // Values from ZEL_H264_NBR_NOREF upwards are markers, not indices. For these the vector cells
    // keep what they held, so the caller must have zeroed mvCache first.
    const ZelUint8 r = n.ref_idx_l0[part];
    *refCell = r;
    if (r < ZEL_H264_NBR_NOREF) {
        mvCache[cell0] = n.mvL0[blk0];
        // A negative cell1 means the neighbour gives a single vector, as the corners C and D do;
        // blk1 is then ignored.
        if (cell1 >= 0) mvCache[cell1] = n.mvL0[blk1];
    }
}

// The CAVLC fill's reference and vector copies; returns nothing, shared by both fills.
void FillMotion(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs, ZelH264MbNeighbours *ctx)
{
    ZelUint8 *ref = ctx->refIdxCache;
    ZelH264Mv *mv = ctx->mvCache;
    // An availability bit may be set only if that macroblock exists in the array, because it is
    // read through an offset from mb. Unavailable and intra neighbours get different markers: only
    // the unavailable one makes the predictors replace C with D.
    if (!(availability & ZEL_H264_AVAIL_A)) {
        ref[4] = ref[8] = ZEL_H264_NBR_NA;
    } else {
        const ZelH264Mb &a = mb[-1];
        if (IsIntra(a)) {
            ref[4] = ref[8] = ZEL_H264_NBR_INTRA;
        } else {
            // The left neighbour touches this macroblock with its right column, so partitions 1
            // and 3 supply the references and blocks 5, 7, 13, 15 go to column 0 of the vector
            // cache.
            CopyRef(a, 1, &ref[4], mv, 6, 5, 12, 7);
            CopyRef(a, 3, &ref[8], mv, 18, 13, 24, 15);
        }
    }
    if (!(availability & ZEL_H264_AVAIL_B)) {
        ref[1] = ref[2] = ZEL_H264_NBR_NA;
    } else {
        // widthInMbs is unsigned; negating it before the cast would wrap to a large positive
        // offset where pointers are 64 bits wide.
        const ZelH264Mb &b = mb[-std::ptrdiff_t(widthInMbs)];
        if (IsIntra(b)) {
            ref[1] = ref[2] = ZEL_H264_NBR_INTRA;
        } else {
            // From above, the bottom row is needed: partitions 2 and 3, blocks 10, 11, 14, 15.
            CopyRef(b, 2, &ref[1], mv, 1, 10, 2, 11);
            CopyRef(b, 3, &ref[2], mv, 3, 14, 4, 15);
        }
    }
    if (!(availability & ZEL_H264_AVAIL_C)) {
        ref[3] = ZEL_H264_NBR_NA;
    } else {
        const ZelH264Mb &c = mb[1 - std::ptrdiff_t(widthInMbs)];
        // Only the bottom left block of the above-right macroblock touches this one, and for D
        // below only the bottom right block, 15.
        if (IsIntra(c)) ref[3] = ZEL_H264_NBR_INTRA;
        else CopyRef(c, 2, &ref[3], mv, 5, 10, -1, 0);
    }
    if (!(availability & ZEL_H264_AVAIL_D)) {
        ref[0] = ZEL_H264_NBR_NA;
    } else {
        const ZelH264Mb &d = mb[-1 - std::ptrdiff_t(widthInMbs)];
        if (IsIntra(d)) ref[0] = ZEL_H264_NBR_INTRA;
        else CopyRef(d, 3, &ref[0], mv, 0, 15, -1, 0);
    }
}

ZelUint8 RefCtx(const ZelH264Mb &n, int part)
{
    // A neighbour whose motion is flagged as predicted counts as reference 0 for the context,
    // whatever index it actually stores.
    return n.base_mode_flag || n.motion_prediction_flag_l0[part] ? 0 : n.ref_idx_l0[part];
}

} // namespace

extern "C" {

// Leaves refIdxCtxCache and the context increments alone; ZelH264FillMbCabacContexts_ sets those.
// Cells 7 and 11 of refIdxCache become 0 here and get their unavailable marker only from
// ZelH264FillMbNeighbours_, so a fill has to run before prediction.
void ZelH264ResetMbNeighbours_(ZelH264MbNeighbours *ctx)
{
    std::memset(ctx->mvCache, 0, sizeof ctx->mvCache);
    std::memset(ctx->refIdxCache, 0, sizeof ctx->refIdxCache);
    ZelH264ZeroBytes<sizeof ctx->mvdCache>(ctx->mvdCache);
    std::memset(ctx->cbfCacheY, 0, sizeof ctx->cbfCacheY);
    std::memset(ctx->cbfCacheC, 0, sizeof ctx->cbfCacheC);
}

void ZelH264FillMbNeighbours_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                              ZelH264MbNeighbours *ctx)
{
    // The zeroes must be in place before FillMotion, which writes no vectors for intra,
    // unavailable or reference-less neighbours.
    ZelH264ZeroBytes<sizeof ctx->mvCache>(ctx->mvCache);
    std::memset(ctx->refIdxCache, 0, 11);
    // These two cells lie right of the macroblock below its top row. Marked unavailable, they make
    // the predictors fall back to D for blocks on the right edge.
    ctx->refIdxCache[7] = ctx->refIdxCache[11] = ZEL_H264_NBR_NA;
    FillMotion(mb, availability, widthInMbs, ctx);
}

void ZelH264FillMbNeighboursCabacCtx_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                                      ZelUint8 sliceType, ZelH264MbNeighbours *ctx)
{
    ZelH264FillMbNeighbours_(mb, availability, widthInMbs, ctx);
    ZelH264FillMbCabacContexts_(mb, availability, widthInMbs, sliceType, ctx);
}

// Counts the available neighbours A and B that are not skipped, giving 0 to 2. It matches the
// mbSkipFlagCtxInc of the full fill but needs no cache.
ZelUint8 ZelH264CabacSkipFlagCtxInc_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs)
{
    const bool a = (availability & ZEL_H264_AVAIL_A) && !IsSkipped(mb[-1]);
    const bool b = (availability & ZEL_H264_AVAIL_B) && !IsSkipped(mb[-std::ptrdiff_t(widthInMbs)]);
    return ZelUint8(ZelUint8(a) + ZelUint8(b));
}

// Builds the CABAC context state from the neighbours. Most increments are A + 2 * B, while skip
// flag, macroblock type, intra chroma mode and base mode flag are the plain sum A + B. Everything
// is reset first because the branches below write only what a neighbour contributes. It does not
// touch mvCache or refIdxCache.
void ZelH264FillMbCabacContexts_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                                 ZelUint8 sliceType, ZelH264MbNeighbours *ctx)
{
    ZelH264ZeroBytes<sizeof ctx->mvdCache>(ctx->mvdCache);
    std::memset(ctx->cbfCacheY, 0, sizeof ctx->cbfCacheY);
    std::memset(ctx->cbfCacheC, 0, sizeof ctx->cbfCacheC);
    ZelUint8 *rc = ctx->refIdxCtxCache;
    std::memset(rc, 0, sizeof ctx->refIdxCtxCache);
    // Cells of unavailable and intra neighbours keep this marker, since only inter neighbours
    // overwrite it below.
    rc[1] = rc[2] = rc[4] = rc[8] = ZEL_H264_NBR_NA;
    ctx->mbSkipFlagCtxInc = ctx->mbTypeCtxInc = 0;
    ctx->cbpLumaA[0] = ctx->cbpLumaA[1] = ctx->cbpLumaB[0] = ctx->cbpLumaB[1] = 0;
    ctx->cbpChromaBin0CtxInc = ctx->cbpChromaBin1CtxInc = ctx->intraChromaPredModeCtxInc = 0;
    ctx->cbfDcYCtxInc = ctx->cbfDcCbCtxInc = ctx->cbfDcCrCtxInc = 0;
    ctx->baseModeFlagCtxInc = 0;

    const bool intraSlice = sliceType == ZEL_H264_SLICE_I || sliceType == ZEL_H264_SLICE_EI;
    ZelH264Mv *mvd = ctx->mvdCache;
    ZelUint8 *cy = ctx->cbfCacheY;
    ZelUint8 *cb = ctx->cbfCacheC[0];
    ZelUint8 *cr = ctx->cbfCacheC[1];

    if (availability & ZEL_H264_AVAIL_A) {
        const ZelH264Mb &a = mb[-1];
        if (!IsSkipped(a)) ctx->mbSkipFlagCtxInc = 1;
        if (!IsIntra(a)) {
            mvd[6] = a.mvdL0[5];
            mvd[12] = a.mvdL0[7];
            mvd[18] = a.mvdL0[13];
            mvd[24] = a.mvdL0[15];
            rc[4] = RefCtx(a, 1);
            rc[8] = RefCtx(a, 3);
        }
        if (intraSlice && a.mode > 1) ctx->mbTypeCtxInc = 1;
        if (a.mode == ZEL_H264_MB_IPCM) {
            ctx->cbpChromaBin0CtxInc = 1;
            ctx->cbpChromaBin1CtxInc = 1;
            ctx->cbfDcYCtxInc = ctx->cbfDcCbCtxInc = ctx->cbfDcCrCtxInc = 1;
            // The luma flag cache is 5 cells wide and the chroma ones 3, each with the left
            // neighbour in column 0 and the upper one in row 0. An IPCM neighbour counts as having
            // every block coded; its cbpLumaA entries stay 0, the value for a coded 8x8 block.
            cy[5] = cy[10] = cy[15] = cy[20] = 1;
            cb[3] = cb[6] = cr[3] = cr[6] = 1;
        } else {
            const ZelUint8 cbp = a.coded_block_pattern;
            // Bits 1 and 3 are the neighbour's right-hand 8x8 blocks, and the increment is set
            // when the bit is clear. With cbp 37 (chroma 2, luma 5) both bits are clear, so both
            // entries are 1, and both chroma increments get 1 as well.
            ctx->cbpLumaA[0] = (cbp & 2) == 0;
            ctx->cbpLumaA[1] = (cbp & 8) == 0;
            ctx->cbpChromaBin0CtxInc = cbp > 15;
            ctx->cbpChromaBin1CtxInc = (cbp >> 4) == 2;
            // Modes above IPCM contribute 0 even if intra_chroma_pred_mode holds something else.
            ctx->intraChromaPredModeCtxInc = a.mode <= ZEL_H264_MB_IPCM && a.intra_chroma_pred_mode != 0;
            ctx->cbfDcYCtxInc = a.codedBlockFlagDcY;
            ctx->cbfDcCbCtxInc = a.codedBlockFlagDcCb;
            ctx->cbfDcCrCtxInc = a.codedBlockFlagDcCr;
            cy[5] = a.codedBlockFlagsY[5];
            cy[10] = a.codedBlockFlagsY[7];
            cy[15] = a.codedBlockFlagsY[13];
            cy[20] = a.codedBlockFlagsY[15];
            cb[3] = a.codedBlockFlagsC[1];
            cb[6] = a.codedBlockFlagsC[3];
            // codedBlockFlagsC keeps Cb in entries 0 to 3 and Cr in 4 to 7, so Cr uses the Cb
            // positions plus 4.
            cr[3] = a.codedBlockFlagsC[5];
            cr[6] = a.codedBlockFlagsC[7];
        }
        ctx->baseModeFlagCtxInc = ZelUint8(1 - (a.base_mode_flag ? 1 : 0));
    } else {
        // An unavailable neighbour counts like one without base_mode_flag, so with neither A nor B
        // the increment ends at 2.
        ctx->baseModeFlagCtxInc = 1;
    }

    if (availability & ZEL_H264_AVAIL_B) {
        const ZelH264Mb &b = mb[-std::ptrdiff_t(widthInMbs)];
        if (!IsSkipped(b)) ctx->mbSkipFlagCtxInc = ZelUint8(ctx->mbSkipFlagCtxInc + 1);
        if (!IsIntra(b)) {
            mvd[1] = b.mvdL0[10];
            mvd[2] = b.mvdL0[11];
            mvd[3] = b.mvdL0[14];
            mvd[4] = b.mvdL0[15];
            rc[1] = RefCtx(b, 2);
            rc[2] = RefCtx(b, 3);
        }
        if (intraSlice && b.mode > 1) ctx->mbTypeCtxInc = ZelUint8(ctx->mbTypeCtxInc + 1);
        if (b.mode == ZEL_H264_MB_IPCM) {
            ctx->cbpChromaBin0CtxInc = ZelUint8(ctx->cbpChromaBin0CtxInc + 2);
            ctx->cbpChromaBin1CtxInc = ZelUint8(ctx->cbpChromaBin1CtxInc + 2);
            ctx->cbfDcYCtxInc = ZelUint8(ctx->cbfDcYCtxInc + 2);
            ctx->cbfDcCbCtxInc = ZelUint8(ctx->cbfDcCbCtxInc + 2);
            ctx->cbfDcCrCtxInc = ZelUint8(ctx->cbfDcCrCtxInc + 2);
            cy[1] = cy[2] = cy[3] = cy[4] = 1;
            cb[1] = cb[2] = cr[1] = cr[2] = 1;
        } else {
            const ZelUint8 cbp = b.coded_block_pattern;
            // From above, the bottom 8x8 blocks matter, bits 2 and 3. The value is 2 rather than 1
            // so that it can be added to an A entry without overlap.
            ctx->cbpLumaB[0] = ZelUint8((cbp & 4) == 0 ? 2 : 0);
            ctx->cbpLumaB[1] = ZelUint8((cbp & 8) == 0 ? 2 : 0);
            ctx->cbpChromaBin0CtxInc = ZelUint8(ctx->cbpChromaBin0CtxInc + (cbp > 15 ? 2 : 0));
            ctx->cbpChromaBin1CtxInc = ZelUint8(ctx->cbpChromaBin1CtxInc + ((cbp >> 4) == 2 ? 2 : 0));
            if (b.mode <= ZEL_H264_MB_IPCM && b.intra_chroma_pred_mode != 0)
                ctx->intraChromaPredModeCtxInc = ZelUint8(ctx->intraChromaPredModeCtxInc + 1);
            ctx->cbfDcYCtxInc = ZelUint8(ctx->cbfDcYCtxInc + 2 * b.codedBlockFlagDcY);
            ctx->cbfDcCbCtxInc = ZelUint8(ctx->cbfDcCbCtxInc + 2 * b.codedBlockFlagDcCb);
            ctx->cbfDcCrCtxInc = ZelUint8(ctx->cbfDcCrCtxInc + 2 * b.codedBlockFlagDcCr);
            cy[1] = b.codedBlockFlagsY[10];
            cy[2] = b.codedBlockFlagsY[11];
            cy[3] = b.codedBlockFlagsY[14];
            cy[4] = b.codedBlockFlagsY[15];
            cb[1] = b.codedBlockFlagsC[2];
            cb[2] = b.codedBlockFlagsC[3];
            cr[1] = b.codedBlockFlagsC[6];
            cr[2] = b.codedBlockFlagsC[7];
        }
        ctx->baseModeFlagCtxInc = ZelUint8(ctx->baseModeFlagCtxInc + 1 - (b.base_mode_flag ? 1 : 0));
    } else {
        ctx->baseModeFlagCtxInc = ZelUint8(ctx->baseModeFlagCtxInc + 1);
    }
    // The second chroma bin has its own group of contexts after the first bin's four, so its
    // increment ends between 4 and 7.
    ctx->cbpChromaBin1CtxInc = ZelUint8(ctx->cbpChromaBin1CtxInc + 4);

    if (availability & ZEL_H264_AVAIL_C) {
        const ZelH264Mb &c = mb[1 - std::ptrdiff_t(widthInMbs)];
        if (!IsIntra(c)) mvd[5] = c.mvdL0[10];
    }
    if (availability & ZEL_H264_AVAIL_D) {
        const ZelH264Mb &d = mb[-1 - std::ptrdiff_t(widthInMbs)];
        if (!IsIntra(d)) mvd[0] = d.mvdL0[15];
    }
}

void ZelH264FillMbNeighboursCabac_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                                   ZelH264EncSlice *slice)
{
    ZelH264FillMbNeighboursCabacCtx_(mb, availability, widthInMbs, slice->sh.slice_type, &slice->nbr);
}

// Each component is taken separately, so the result need not equal any input: (1,9), (5,2), (3,1)
// gives (3,2).
ZelH264Mv ZelH264MvMedian_C_(ZelH264Mv a, ZelH264Mv b, ZelH264Mv c)
{
    return ZelH264Mv{Median(a.x, b.x, c.x), Median(a.y, b.y, c.y)};
}

#ifdef __SSE2__
ZelH264Mv ZelH264MvMedian_Sse2_(ZelH264Mv a, ZelH264Mv b, ZelH264Mv c)
{
    // Both components in one register: c limited to [min(a, b), max(a, b)], lane by lane.
    ZelInt32 ia, ib, ic;
    // A vector is moved as one 32-bit value, x and y together, so ZelH264Mv must stay exactly two
    // 16-bit components. memcpy does this without breaking the aliasing rules.
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    std::memcpy(&ic, &c, sizeof ic);
    const __m128i va = _mm_cvtsi32_si128(ia), vb = _mm_cvtsi32_si128(ib), vc = _mm_cvtsi32_si128(ic);
    // The 16-bit compares are signed, as vector components are. For 3, 9, 12 this is max(3, min(9,
    // 12)) = 9, the same as the C version.
    const __m128i m = _mm_max_epi16(_mm_min_epi16(va, vb), _mm_min_epi16(_mm_max_epi16(va, vb), vc));
    const ZelInt32 im = _mm_cvtsi128_si32(m);
    ZelH264Mv r;
    std::memcpy(&r, &im, sizeof r);
    return r;
}
#endif

void ZelH264PredictMv_(const ZelH264Mv *mvCache, const ZelUint8 *refIdxCache, ZelBool is16x8, ZelBool is8x16,
                       ZelUint8 refIdx, ZelUint32 mbPartIdx, ZelUint32 subBlk, ZelUint32 widthMinus1,
                       ZelH264Mv *mvp)
{
    // mbPartIdx counts 8x8 quarters even for the large partitions: the right 8x16 half starts at
    // block 4, reached with index 1, and the lower 16x8 half at block 8, reached with index 2.
    const ZelUint32 blk = (4 * mbPartIdx + subBlk) & 15;
    if (!is16x8 && !is8x16) {
        ZelH264PredictMvBlock_(mvCache, refIdxCache, refIdx, blk, widthMinus1, mvp);
        return;
    }
    const PredCells &e = kPredCells[blk][widthMinus1 & 3];
    int c = e.c, rc = e.rc;
    if (is16x8) {
        // The upper 16x8 partition's C is above right of the macroblock; the lower one always
        // takes D.
        c = mbPartIdx == 0 ? 5 : e.d;
        rc = mbPartIdx == 0 ? 3 : e.rd;
    }
    // Must come before the direction tests, because the right 8x16 half compares the reference of
    // the substituted C. Intra and reference-less neighbours do not trigger the swap.
    if (refIdxCache[rc] == ZEL_H264_NBR_NA) {
        c = e.d;
        rc = e.rd;
    }
    // A 16x8 half prefers one neighbour, B for the upper and A for the lower; an 8x16 half prefers
    // A on the left and C on the right. The neighbour's vector is used unchanged if its reference
    // equals refIdx, otherwise the median rule at the end decides.
    if (is16x8) {
        if (mbPartIdx == 0 && refIdxCache[e.rb] == refIdx) {
            *mvp = mvCache[e.b];
            return;
        }
        if (mbPartIdx != 0 && refIdxCache[e.ra] == refIdx) {
            *mvp = mvCache[e.a];
            return;
        }
    } else {
        if (mbPartIdx == 0 && refIdxCache[e.ra] == refIdx) {
            *mvp = mvCache[e.a];
            return;
        }
        if (mbPartIdx != 0 && refIdxCache[rc] == refIdx) {
            *mvp = mvCache[c];
            return;
        }
    }
    *mvp = MedianRule(mvCache, refIdxCache, e.a, e.ra, e.b, e.rb, c, rc, refIdx);
}

void ZelH264PredictMvBlock_(const ZelH264Mv *mvCache, const ZelUint8 *refIdxCache, ZelUint8 refIdx, ZelUint32 blk,
                            ZelUint32 widthMinus1, ZelH264Mv *mvp)
{
    const PredCells &e = kPredCells[blk & 15][widthMinus1 & 3];
    // The table has already dealt with a C that comes later in decoding order; this covers a C
    // that the fill marked unavailable.
    const bool noC = refIdxCache[e.rc] == ZEL_H264_NBR_NA;
    *mvp = MedianRule(mvCache, refIdxCache, e.a, e.ra, e.b, e.rb, noC ? e.d : e.c, noC ? e.rd : e.rc, refIdx);
}

// The whole-macroblock case with its cells written out: A is vector cell 6 with reference 4, B is
// 1 with 1, C is 5 with 3, and D is 0 with 0. These equal the table entries for block 0 at full
// width and must change with the cache layout.
void ZelH264MedianMvPred_(const ZelH264Mv *mvCache, const ZelUint8 *refIdxCache, ZelUint8 refIdx, ZelH264Mv *mvp)
{
    int c = 5, rc = 3;
    if (refIdxCache[rc] == ZEL_H264_NBR_NA) {
        c = 0;
        rc = 0;
    }
    *mvp = MedianRule(mvCache, refIdxCache, 6, 4, 1, 1, c, rc, refIdx);
}

void ZelH264PredictPSkipMv_(const ZelH264Mv *mvCache, const ZelUint8 *refIdxCache, ZelUint8 availability,
                            ZelH264Mv *mvp)
{
    const auto zero = [](ZelH264Mv v) { return v.x == 0 && v.y == 0; };
    // The vector is zero if A or B is unavailable, or if either uses reference 0 with a zero
    // vector. The reference test is essential: an intra neighbour also has a zero vector in the
    // cache, but its marker is not 0, so it does not force the result.
    if ((availability & (ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B)) != (ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B) ||
        (refIdxCache[4] == 0 && zero(mvCache[6])) || (refIdxCache[1] == 0 && zero(mvCache[1]))) {
        *mvp = ZelH264Mv{0, 0};
        return;
    }
    ZelH264MedianMvPred_(mvCache, refIdxCache, 0, mvp);
}

} // extern "C"
