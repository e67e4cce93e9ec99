/*
 * Codes one 64x64 superblock at a time, at the position held in the tile, working in 8x8 units.
 * The Sb path searches vectors into a grid of cells in the tile scratch, merges equal-sized
 * neighbours in place, then walks the surviving blocks in Z order to code them; the Fastest path
 * skips the grid and derives its blocks from a layer of half the size. Both leave their results in
 * the layer's mi and miInter arrays, where later blocks and superblocks read them as neighbours,
 * so coding order matters. For inter pictures the vectors are then exported into the motion field
 * of the layer above, which its own search uses as hints. Tile tasks wrap this in a loop over
 * superblocks and a completion count kept under a mutex.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSb_.h"

#include <cstdlib>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelTime.h"

#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncInter_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncIntra_.h"
#include "Video/Common/ZelDistortion.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"

namespace {

// Borrowed pointers plus the constants of one superblock; it is built on the stack for one call
// and owns nothing.
struct Sb {
    ZelVp9EncSLyrData *l;
    ZelVp9EncTile *tile;
    ZelVp9EncTileScratch *s;
    ZelVideoCodecImage *const *refs;
    // x0 and y0 count 8x8 units from the picture's corner, not samples. stride is the layer's
    // aboveLen, the distance between rows in both mi and miInter.
    ZelUint32 x0, y0, stride, lambda;
    ZelUint8 qIdx;

    ZelVp9Mi *MiAt(ZelUint32 x, ZelUint32 y) const { return l->mi + ZelSizeT(y) * stride + x; }
    ZelVp9MiInter *InterAt(ZelUint32 x, ZelUint32 y) const { return l->miInter[0] + ZelSizeT(y) * stride + x; }
    bool Inside(ZelUint32 x, ZelUint32 y) const { return x < l->miCols && y < l->miRows; }
    // r and c are relative to the superblock and must lie in 0..7; r = 2, c = 3 is cell 19.
    ZelVp9MeCell &Cell(ZelUint32 r, ZelUint32 c) const { return s->cells[r * 8 + c]; }
    // A block's entry is written at its top-left unit and copied over the units it covers. An 8x8
    // block covers a single unit, so there is nothing to copy. fillMi is false when the coding
    // calls have already filled the mi entries.
    void Fill(ZelVp9Mi *mi, ZelVp9MiInter *inter, ZelUint32 log2, bool fillMi) const
    {
        if (log2 <= 3) return;
        if (fillMi) ZelVp9MiFillBlock_(mi, stride, log2, log2);
        ZelVp9MiInterFillBlock_(inter, stride, log2, log2);
    }

    // The predictors of the unit at cell (r, c): inside the superblock the cells above and on the
    // left, on its first row and column the neighbouring inter units (never across the tile).
    const ZelVp9Mv *Above(ZelUint32 r, ZelUint32 c) const
    {
        if (r > 0) return &Cell(r - 1, c).mv;
        const ZelUint32 x = x0 + c, y = y0 + r;
        // Only the picture's top row lacks an upper neighbour: VP9 tile rows are not independent,
        // unlike tile columns, so no tile row start is tested here.
        if (y == 0) return nullptr;
        const ZelVp9MiInter *a = InterAt(x, y - 1);
        // mv[2] is the lower left quarter of the unit above, the one touching this unit's top-left
        // corner. A zero ref_frame[0] marks an intra unit, which has no vector to offer.
        return a->ref_frame[0] != 0 ? &a->mv[2][0] : nullptr;
    }
    const ZelVp9Mv *Left(ZelUint32 r, ZelUint32 c) const
    {
        if (c > 0) return &Cell(r, c - 1).mv;
        const ZelUint32 x = x0 + c, y = y0 + r;
        if (x <= tile->miColStart) return nullptr;
        const ZelVp9MiInter *lf = InterAt(x - 1, y);
        // mv[1] is the upper right quarter of the left unit, again the one next to this unit's
        // top-left corner.
        return lf->ref_frame[0] != 0 ? &lf->mv[1][0] : nullptr;
    }

    void IntraPicture()
    {
        // Has to run before the walk, which reads the block sizes from the scratch's levelMap and
        // splitMap.
        ZelVp9AnalyzeSbPartitionFast_(l, tile, s, qIdx);
        for (ZelUint32 p = 0; p < 64;) {
            const ZelUint32 raster = ZelVp9ZOrder8x8[p], x = x0 + (raster & 7), y = y0 + (raster >> 3);
            const ZelUint32 level = s->levelMap[raster];
            // A block of level L covers 64 >> 2L units: 64, 16, 4 or 1 for levels 0 to 3. Stepping
            // before the Inside test also skips a whole block whose corner is outside, which is
            // right because its other units lie further right or down.
            p += 64u >> (2 * level);
            if (!Inside(x, y)) continue;
            ZelVp9Mi *mi = MiAt(x, y);
            ZelVp9MiInter *inter = InterAt(x, y);
            // Zeroing the entry sets ref_frame[0] to 0, the intra mark that the neighbour lookups
            // test.
            std::memset(static_cast<void *>(inter), 0, sizeof *inter);
            mi->qindex = qIdx;
            mi->depth = ZelUint8(level);
            // Level 3 is an 8x8 block, the smallest that mi describes, so a further division shows
            // up as the partition and not as a greater depth.
            mi->partition = level == 3 && s->splitMap[raster] == 2 ? ZEL_VP9_PART_SPLIT : ZEL_VP9_PART_NONE;
            mi->interp_filter = 3;
            mi->segment_id = l->segmentIdIntra;
            ZelVp9ChooseBestIntraModeAndReconCuWithFixedTuSize_(l, tile, mi, x, y, 6 - level, 6 - level);
            Fill(mi, inter, 6 - level, true);
        }
    }

    // A layer without intra blocks codes its intra pictures from the lower layer, in the largest
    // blocks that fit.
    void LowerLayerPicture()
    {
        for (ZelUint32 p = 0; p < 64;) {
            const ZelUint32 raster = ZelVp9ZOrder8x8[p], x = x0 + (raster & 7), y = y0 + (raster >> 3);
            if (!Inside(x, y)) {
                // Steps by one, since an outside unit says nothing about the next in the walk:
                // with a single column left, unit 1 is outside but unit 2, below unit 0, is
                // inside.
                ++p;
                continue;
            }
            ZelUint32 log2 = 3, advance = 1;
            const ZelUint32 cols = l->miCols, rows = l->miRows;
            // A size needs both a start on its own grid, tested on p, and room in the picture.
            // With 5 columns left and enough rows, p = 0 fails 64x64 but takes 32x32; p = 16, at
            // column 4, then has one column left and takes 8x8.
            if (p % 64 == 0 && y + 7 < rows && x + 7 < cols) log2 = 6, advance = 64;
            else if (p % 16 == 0 && y + 3 < rows && x + 3 < cols) log2 = 5, advance = 16;
            else if (p % 4 == 0 && y + 1 < rows && x + 1 < cols) log2 = 4, advance = 4;
            ZelVp9Mi *mi = MiAt(x, y);
            ZelVp9MiInter *inter = InterAt(x, y);
            ZelVp9EncodeIntraBl_(l, tile, mi, inter, x, y, log2, qIdx, refs);
            Fill(mi, inter, log2, true);
            p += advance;
        }
    }

    // Gives the inside units a vector and cost, or marks them static. The walk must stay in Z
    // order: Above and Left return pointers to cells searched earlier in the same walk.
    void Search()
    {
        for (ZelUint32 p = 0; p < 64;) {
            const ZelUint32 raster = ZelVp9ZOrder8x8[p], r = raster >> 3, c = raster & 7, x = x0 + c, y = y0 + r;
            ZelVp9MeCell &cell = Cell(r, c);
            cell.level = 3;
            if (!Inside(x, y)) {
                ++p;
                continue;
            }
            // The motion field holds one entry per 16x16 block, so four units share an entry:
            // units (4,6), (5,6), (4,7) and (5,7) read entry (2,3).
            const ZelVp9MotionFieldEntry &mf = l->motionField[ZelSizeT(y / 2) * l->mbCols + x / 2];
            // A unit is static when its three low flags are all set or, whatever its flags, when
            // sceneChange is 0. It gets the zero vector at no cost and is not searched.
            if ((mf.bkgFlags & 7) == 7 || l->sceneChange == 0) {
                cell.isStatic = 1;
                cell.mv = ZelVp9Mv{0, 0};
                cell.cost = 0;
                // The four units share one motion field entry, so one test settles them and the
                // 16x16 block is formed here, without a merge. Where the block would cross the
                // picture's edge, its units stay separate 8x8 static cells.
                if (y + 1 < l->miRows && x + 1 < l->miCols && p % 4 == 0) {
                    cell.level = 2;
                    for (ZelUint32 i = 1; i < 4; ++i) {
                        ZelVp9MeCell &o = Cell(r + i / 2, c + i % 2);
                        o.mv = ZelVp9Mv{0, 0};
                        o.isStatic = 1;
                        o.cost = 0;
                        o.level = 3;
                    }
                    p += 4;
                } else {
                    ++p;
                }
                continue;
            }
            cell.isStatic = 0;
            ZelVp9EncodeScuLumaInterIntPelNoRecon_(l, tile, Above(r, c), Left(r, c), &mf.mv, x, y, lambda, refs[0], &cell);
            ++p;
        }
    }

    // Offers one block in place of its four quarters; span is the quarter's side in units (1, 2 or
    // 4). The outcome goes into the top-left cell, whose level the callers read to learn whether
    // the merge was taken.
    void Merge(ZelUint32 r, ZelUint32 c, ZelUint32 span, ZelUint32 sizeLog2)
    {
        ZelVp9MeCell &tl = Cell(r, c), &tr = Cell(r, c + span), &bl = Cell(r + span, c), &br = Cell(r + span, c + span);
        // Keeping four blocks is charged one lambda per block on top of their costs. Costs 100,
        // 120, 90 and 110 with lambda 10 give 420 + 40 = 460, the figure the merged block competes
        // with.
        const ZelUint32 split = tl.cost + tr.cost + bl.cost + br.cost + 4 * lambda;
        ZelVp9TryMergeInterCu_(l, Above(r, c), Left(r, c), tl.mv, tr.mv, bl.mv, br.mv, x0 + c, y0 + r, sizeLog2, lambda, refs[0], split, &tl);
    }

    void InterPicture()
    {
        // Analyse settles sizes and whole vectors for the entire superblock before Code writes an
        // entry, so Code finds the final level in a block's top-left cell.
        Analyse();
        Code();
    }

    // Phases 1 to 4: the 8x8 search and the 16x16, 32x32 and 64x64 merges.
    void Analyse()
    {
        // The scratch is reused between superblocks, so the grid starts over: cost 0, level 3, not
        // static, zero vector.
        for (auto &cell : s->cells) cell = ZelVp9MeCell{0, 3, 0, {0, 0}};
        Search();
        // 16x16
        for (ZelUint32 r = 0; r < 8; r += 2)
            for (ZelUint32 c = 0; c < 8; c += 2) {
                // A static top-left unit stands for its three companions here, since they share
                // one flag word; that block already has level 2.
                if (!(y0 + r + 1 < l->miRows && x0 + c + 1 < l->miCols) || Cell(r, c).isStatic) continue;
                Merge(r, c, 1, 4);
                // Above and Left read cells directly, so the merged vector is copied to the other
                // three. Otherwise a later merge would take the vector of a unit that no longer
                // exists as a block.
                if (Cell(r, c).level == 2)
                    for (ZelUint32 i = 1; i < 4; ++i) Cell(r + i / 2, c + i % 2).mv = Cell(r, c).mv;
            }
        // 32x32
        for (ZelUint32 r = 0; r < 8; r += 4)
            for (ZelUint32 c = 0; c < 8; c += 4) {
                if (!(y0 + r + 3 < l->miRows && x0 + c + 3 < l->miCols)) continue;
                ZelVp9MeCell &tl = Cell(r, c), &tr = Cell(r, c + 2), &bl = Cell(r + 2, c), &br = Cell(r + 2, c + 2);
                // Static and moving quarters are not mixed in one block. Four static ones join
                // without a cost test, as they share the zero vector and cost 0; any other
                // combination with a static quarter stays at 16x16.
                if (tl.isStatic) {
                    if (tr.isStatic && bl.isStatic && br.isStatic) tl.level = 1;
                    continue;
                }
                if (tr.isStatic || bl.isStatic || br.isStatic) continue;
                // Merging goes one size at a time: if a quarter is still split into 8x8 blocks,
                // the 32x32 size is not tried.
                if (tl.level != 2 || tr.level != 2 || bl.level != 2 || br.level != 2) continue;
                Merge(r, c, 2, 5);
                if (tl.level == 1) {
                    // Of a merged 32x32 block, the later merges read just the edges facing the
                    // centre of the superblock: column 3 for a block on the left, row 3 for one at
                    // the top. Only those cells need the new vector.
                    if (c == 0)
                        for (ZelUint32 i = r; i < r + 4; ++i) Cell(i, 3).mv = tl.mv;
                    if (r == 0)
                        for (ZelUint32 i = c; i < c + 4; ++i) Cell(3, i).mv = tl.mv;
                }
            }
        // 64x64
        if (x0 + 7 < l->miCols && y0 + 7 < l->miRows) {
            ZelVp9MeCell &a = Cell(0, 0), &b = Cell(0, 4), &c = Cell(4, 0), &d = Cell(4, 4);
            // As with 32x32, the four quarters must each be whole, and either all static, joined
            // at once, or all moving, joined if the merge wins. A mixture leaves four 32x32
            // blocks.
            if (a.level == 1 && b.level == 1 && c.level == 1 && d.level == 1) {
                if (a.isStatic) {
                    if (b.isStatic && c.isStatic && d.isStatic) a.level = 0;
                } else if (!b.isStatic && !c.isStatic && !d.isStatic) {
                    Merge(0, 0, 4, 6);
                }
            }
        }
    }

    // The hierarchical layer's phase 5: sizes, intra marks and vectors, luma reconstructed.
    void Record()
    {
        // Uses the cells as Analyse left them and a single reference. Compared with Code it takes
        // simpler vector candidates and reconstructs through the luma call alone.
        const ZelVideoCodecImage *ref = refs[0];
        for (ZelUint32 p = 0; p < 64;) {
            const ZelUint32 raster = ZelVp9ZOrder8x8[p], r = raster >> 3, c = raster & 7, x = x0 + c, y = y0 + r;
            if (!Inside(x, y)) {
                ++p;
                continue;
            }
            ZelVp9MeCell &cell = Cell(r, c);
            // The level is copied out before the cell is handed to the refinement, so that the
            // step through the walk and the entry's depth rest on the same size.
            const ZelUint32 level = cell.level, log2 = 6 - level;
            p += 64u >> (2 * level);
            ZelVp9Mi *mi = MiAt(x, y);
            ZelVp9MiInter *inter = InterAt(x, y);
            mi->depth = ZelUint8(level);
            mi->partition = ZEL_VP9_PART_NONE;
            mi->qindex = qIdx;
            mi->interp_filter = 3;
            inter->ref_frame[0] = ZEL_VP9_LAST_FRAME;
            inter->ref_frame[1] = ZEL_VP9_NONE;
            bool intra = false;
            if (cell.isStatic) {
                // A static block starts out marked as skipped when notTl0 is set; a moving one
                // starts unskipped.
                mi->skip = l->notTl0;
            } else {
                mi->skip = 0;
                const ZelUint32 k = l->tId > 0 ? 2u : 1u;
                // One table entry serves four qIdx values. 6 - 2 * level is the base 2 logarithm
                // of the block's unit count, so k = 1 scales the threshold with the area and k = 2
                // with its square: for a 32x32 block a base of 100 becomes 1600 or 25600. Unlike
                // ZelVp9InterRejectThresholdFor, the speed level plays no part.
                const ZelUint32 threshold = ZelVp9InterRejectThreshold[qIdx >> 2] << (k * (6 - 2 * level));
                const ZelVp9MiInter *above = y > 0 ? InterAt(x, y - 1) : nullptr, *left = x > tile->miColStart ? InterAt(x - 1, y) : nullptr;
                const bool haveAbove = above != nullptr && above->ref_frame[0] != 0, haveLeft = left != nullptr && left->ref_frame[0] != 0;
                // The upper neighbour comes first, then the left one, then zero. near gets the
                // left vector only when both exist; with a left neighbour alone, nearest takes it
                // and near stays zero.
                const ZelVp9Mv nearest = haveAbove ? above->mv[2][0] : haveLeft ? left->mv[1][0] : ZelVp9Mv{0, 0};
                const ZelVp9Mv near = haveAbove && haveLeft ? left->mv[1][0] : ZelVp9Mv{0, 0};
                ZelVp9RefineInterCuSubPel_(l, tile, x, y, log2, lambda, ref, nearest, near, nearest, &cell);
                // The threshold is tested first, so the intra quadtree, which writes into mi, runs
                // only for blocks whose refined inter cost is high. On a tie the block stays
                // inter.
                if (cell.cost > threshold && ZelVp9EncodeCuLumaIntraQuadtree_(l, tile, mi, x, y, log2, qIdx) < cell.cost) {
                    // The quadtree left its own sizes in the block's entries: the block keeps its
                    // size for the layer above, marked intra.
                    mi->depth = ZelUint8(level);
                    mi->partition = ZEL_VP9_PART_NONE;
                    // Undoes the LAST_FRAME set above, so that neighbours, the motion export and a
                    // layer built on this one see an intra block.
                    inter->ref_frame[0] = 0;
                    intra = true;
                }
            }
            if (!intra) {
                // ZEROMV is written whatever the vector is. Fastest::Block only asks whether the
                // mode is an inter one and takes the vector itself from inter->mv.
                for (auto &m : mi->y_modes) m = ZEL_VP9_ZEROMV;
                // The four quarters get the same vector because readers pick different ones:
                // neighbours below use mv[2], those on the right mv[1], the export mv[0] and
                // Fastest::Block mv[3].
                for (auto &q : inter->mv) q[0] = q[1] = cell.mv;
                ZelVp9ReconCuLumaInter8x8Tu_(tile, l->tId, mi, inter, x, y, log2, log2, ref, l->srcPic, l->recPic);
            }
            Fill(mi, inter, log2, true);
        }
    }

    // Codes the blocks left by Analyse. A static block is reconstructed at once with its zero
    // vector; a moving one is refined against proper candidates, then may give way to intra or to
    // lower-layer prediction if its cost stays high.
    void Code()
    {
        const ZelVp9Hdr *hdr = &l->hdr;
        for (ZelUint32 p = 0; p < 64;) {
            const ZelUint32 raster = ZelVp9ZOrder8x8[p], r = raster >> 3, c = raster & 7, x = x0 + c, y = y0 + r;
            if (!Inside(x, y)) {
                ++p;
                continue;
            }
            ZelVp9MeCell &cell = Cell(r, c);
            const ZelUint32 level = cell.level, log2 = 6 - level;
            p += 64u >> (2 * level);
            ZelVp9Mi *mi = MiAt(x, y);
            ZelVp9MiInter *inter = InterAt(x, y);
            mi->depth = ZelUint8(level);
            if (cell.isStatic) {
                mi->partition = ZEL_VP9_PART_NONE;
                mi->qindex = qIdx;
                mi->interp_filter = hdr->interpolation_filter;
                for (auto &m : mi->y_modes) m = ZEL_VP9_ZEROMV;
                mi->uv_mode = ZEL_VP9_DC_PRED;
                mi->skip = l->notTl0;
                inter->ref_frame[0] = ZelInt8(l->refIdxState);
                inter->ref_frame[1] = ZEL_VP9_NONE;
                for (auto &q : inter->mv) q[0] = q[1] = cell.mv;
                ZelVp9ReconCuInterWithFixedTuSize_(hdr, tile, l->tId, mi, inter, x, y, log2, log2, l->miCols, l->miRows, refs, l->srcPic,
                                                   l->recPic, 3, l->reconstructPicture);
                // The segment follows mi->skip as it stands after reconstruction, which is given
                // the entry, so this line cannot move above that call.
                mi->segment_id = mi->skip ? l->segmentIdBkg : l->segmentIdInter;
                Fill(mi, inter, log2, true);
                continue;
            }
            const ZelUint32 threshold = ZelVp9InterRejectThresholdFor(qIdx, level, l->speedLevel, l->tId);
            ZelVp9Mv nearest[2] = {}, near[2] = {}, best[2] = {};
            ZelUint8 ctx[2] = {};
            // The reference is set before the candidate search because that call is given this
            // entry.
            inter->ref_frame[0] = ZelInt8(l->refIdxState);
            inter->ref_frame[1] = ZEL_VP9_NONE;
            const ZelInt8 pair[2] = {ZelInt8(l->refIdxState), 0};
            // The previous picture's vectors need both the layer's switch and a stored array;
            // otherwise the candidate search gets null.
            const ZelVp9MiInter *prev =
                l->usePrevFrameMvs && tile->prevMiInter != nullptr ? &tile->prevMiInter[ZelSizeT(y) * stride + x] : nullptr;
            // The last two distances say how many units are available above and to the left,
            // capped at 3. The left one counts from the tile's first column: x = 10 in a tile
            // starting at 8 gives 2. Only element 0 of the results is used, as there is one
            // reference.
            ZelVp9FindBestRefMvs_(hdr, mi, inter, prev, stride, pair, x, y, log2, log2, l->miCols, l->miRows, y < 3 ? y : 3u,
                                  x - tile->miColStart < 3 ? x - tile->miColStart : 3u, nearest, near, best, ctx);
            ZelVp9RefineInterCuSubPel_(l, tile, x, y, log2, lambda, refs[0], nearest[0], near[0], best[0], &cell);
            bool done = false, intra = false;
            if (cell.cost > threshold) {
                // A segment id at or past ZEL_VP9_MAX_SEGMENTS counts as absent and rules the mode
                // out. When intra is available, the lower layer is not tried even if intra loses.
                if (l->intraAllowed && l->segmentIdIntra < ZEL_VP9_MAX_SEGMENTS) {
                    const ZelUint32 intraCost = ZelVp9EncodeCuLumaIntraQuadtree_(l, tile, mi, x, y, log2, qIdx);
                    if (intraCost < cell.cost) {
                        // The quadtree wrote the luma's entries (segment included); chroma
                        // completes them and fills the whole blocks.
                        std::memset(static_cast<void *>(inter), 0, sizeof *inter);
                        ZelVp9EncodeChromaIntraFollowingLuma_(l, tile, mi, x, y, log2);
                        done = intra = true;
                    }
                } else if (l->segmentIdIntraBl < ZEL_VP9_MAX_SEGMENTS && l->refIdxState2 != 0) {
                    // This call gives just a cost; the block is really coded from the lower layer
                    // only once that cost beats the inter one.
                    if (ZelVp9EncodeCuLumaIntraBlNoRecon_(l, tile, x, y, log2, lambda, refs) < cell.cost) {
                        ZelVp9EncodeIntraBl_(l, tile, mi, inter, x, y, log2, qIdx, refs);
                        done = true;
                    }
                }
            }
            if (!done) ZelVp9ReconCuInterFast_(l, tile, &cell, mi, inter, x, y, log2, qIdx, refs, nearest[0], near[0]);
            // Intra and lower-layer blocks differ here: the chroma step has already filled mi over
            // an intra block, while the other kinds still need their entry copied.
            Fill(mi, inter, log2, !intra);
        }
    }
};


// The fastest coder: block sizes and vectors from the half-size reference layer.
struct Fastest {
    ZelVp9EncSLyrData *l;
    // The reference layer is read, not written. Positions in it are this layer's halved, and its
    // vectors are doubled on the way back.
    const ZelVp9EncSLyrData *rl;
    ZelVp9EncTile *tile;
    ZelVideoCodecImage *const *refs;
    ZelUint32 x0, y0, stride, lambda;
    ZelUint8 qIdx;

    ZelVp9Mi *MiAt(ZelUint32 x, ZelUint32 y) const { return l->mi + ZelSizeT(y) * stride + x; }
    ZelVp9MiInter *InterAt(ZelUint32 x, ZelUint32 y) const { return l->miInter[0] + ZelSizeT(y) * stride + x; }
    // sub picks a quarter of the unit, in raster order. Position is not checked, so callers must
    // stay inside the picture and the tile.
    const ZelVp9Mv *InterMv(ZelUint32 x, ZelUint32 y, ZelUint32 sub) const
    {
        const ZelVp9MiInter *e = InterAt(x, y);
        return e->ref_frame[0] != 0 ? &e->mv[sub][0] : nullptr;
    }
    bool Background(ZelUint32 mx, ZelUint32 my) const
    {
        // mx and my count 16x16 blocks and are held to the last one: with mbCols = 10, column 10
        // reads column 9. Block relies on this when it probes just past a block at the picture's
        // edge.
        mx = mx < l->mbCols ? mx : l->mbCols - 1;
        my = my < l->mbRows ? my : l->mbRows - 1;
        return (l->motionField[ZelSizeT(my) * l->mbCols + mx].bkgFlags & 7) == 7;
    }

    // Same candidate search as in Sb::Code, reduced to the first reference. Both callers set the
    // entry's ref_frame beforehand.
    void Candidates(ZelUint32 x, ZelUint32 y, ZelUint32 log2, ZelVp9Mi *mi, ZelVp9MiInter *inter, ZelVp9Mv *nearest, ZelVp9Mv *near,
                    ZelVp9Mv *best) const
    {
        ZelVp9Mv n[2] = {}, r[2] = {}, b[2] = {};
        ZelUint8 ctx[2] = {};
        const ZelInt8 pair[2] = {ZelInt8(l->refIdxState), 0};
        const ZelVp9MiInter *prev = l->usePrevFrameMvs && tile->prevMiInter != nullptr ? &tile->prevMiInter[ZelSizeT(y) * stride + x] : nullptr;
        ZelVp9FindBestRefMvs_(&l->hdr, mi, inter, prev, stride, pair, x, y, log2, log2, l->miCols, l->miRows, y < 3 ? y : 3u,
                              x - tile->miColStart < 3 ? x - tile->miColStart : 3u, n, r, b, ctx);
        *nearest = n[0];
        *near = r[0];
        *best = b[0];
    }

    void InterFromCell(ZelUint32 x, ZelUint32 y, ZelUint32 log2, ZelVp9MeCell *cell)
    {
        ZelVp9Mi *mi = MiAt(x, y);
        ZelVp9MiInter *inter = InterAt(x, y);
        inter->ref_frame[0] = ZelInt8(l->refIdxState);
        inter->ref_frame[1] = ZEL_VP9_NONE;
        ZelVp9Mv nearest, near, best;
        Candidates(x, y, log2, mi, inter, &nearest, &near, &best);
        ZelVp9RefineInterCuSubPel_(l, tile, x, y, log2, lambda, refs[0], nearest, near, best, cell);
        ZelVp9ReconCuInterFast_(l, tile, cell, mi, inter, x, y, log2, qIdx, refs, nearest, near);
    }

    // Whether a 16x16 block's quarters, searched afresh, keep to the inherited vector v; when
    // not, they are coded as four 8x8 blocks.
    bool Split(ZelUint32 x, ZelUint32 y, ZelVp9Mv v)
    {
        ZelVp9MeCell cells[4] = {};
        // v is twice the reference layer's vector, so halving it restores the scale of the motion
        // field vectors that the search gets as hints in Sb::Search. A v.x of -6 gives -3.
        const ZelVp9Mv hint{ZelInt16(v.x >> 1), ZelInt16(v.y >> 1)};
        const ZelVp9Mv *leftOfTl = x > tile->miColStart ? InterMv(x - 1, y, 1) : nullptr;
        const ZelVp9Mv *leftOfTl3 = x > tile->miColStart ? InterMv(x - 1, y, 3) : nullptr;
        // Reads row y - 1 without a test: Block calls Split only when y > 0.
        const ZelVp9Mv *aboveTl = InterMv(x, y - 1, 2), *aboveTl3 = InterMv(x, y - 1, 3);
        ZelVp9EncodeScuLumaInterIntPelNoRecon_(l, tile, aboveTl, leftOfTl, &hint, x, y, lambda, refs[0], &cells[0]);
        // The quarters feed each other, so their order is fixed: quarter 0 is the left neighbour
        // of 1 and the upper neighbour of 2, and 3 uses both 1 and 2.
        ZelVp9EncodeScuLumaInterIntPelNoRecon_(l, tile, aboveTl3, &cells[0].mv, &hint, x + 1, y, lambda, refs[0], &cells[1]);
        ZelVp9EncodeScuLumaInterIntPelNoRecon_(l, tile, &cells[0].mv, leftOfTl3, &hint, x, y + 1, lambda, refs[0], &cells[2]);
        ZelVp9EncodeScuLumaInterIntPelNoRecon_(l, tile, &cells[1].mv, &cells[2].mv, &hint, x + 1, y + 1, lambda, refs[0], &cells[3]);
        bool differs = false;
        // Vectors are in eighths of a sample, so one quarter that moves two samples or more away
        // from v in either direction forces the split. With v.x = 40, a quarter at 55 still agrees
        // and one at 56 does not.
        for (const auto &c : cells) differs = differs || std::abs(c.mv.x - v.x) > 15 || std::abs(c.mv.y - v.y) > 15;
        if (!differs) return false;
        for (ZelUint32 i = 0; i < 4; ++i) {
            ZelVp9MeCell &c = cells[i];
            c.level = 3;
            c.isStatic = 0;
            // Block set the depth of the first unit to 2; each quarter's entry must say 3, since
            // they are coded separately and no fill follows.
            MiAt(x + i % 2, y + i / 2)->depth = 3;
            InterFromCell(x + i % 2, y + i / 2, 3, &c);
        }
        return true;
    }

    void Block(ZelUint32 x, ZelUint32 y, ZelUint32 level, ZelUint32 log2)
    {
        const ZelVp9Hdr *hdr = &l->hdr;
        ZelVp9Mi *mi = MiAt(x, y);
        ZelVp9MiInter *inter = InterAt(x, y);
        // Halving may point past a reference layer that was rounded down, so the position is held
        // to its last unit: x = 44 over 22 reference columns gives 22, read as 21.
        const ZelUint32 rx = x / 2 < rl->miCols ? x / 2 : rl->miCols - 1u, ry = y / 2 < rl->miRows ? y / 2 : rl->miRows - 1u;
        // Rows of the reference layer are aboveLen of that layer apart; this layer's stride would
        // land on the wrong entry.
        const ZelVp9Mi &rmi = rl->mi[ZelSizeT(ry) * rl->aboveLen + rx];
        const ZelVp9MiInter &rin = rl->miInter[0][ZelSizeT(ry) * rl->aboveLen + rx];
        mi->depth = ZelUint8(level);
        mi->partition = ZEL_VP9_PART_NONE;
        // An intra picture of a higher layer takes every block from the lower layer, whatever the
        // lower layer's picture was.
        const bool lowerIntra = l->sId > 0 && l->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
        if (lowerIntra || !(rmi.y_modes[3] >= ZEL_VP9_NEARESTMV && rin.ref_frame[0] == ZEL_VP9_LAST_FRAME)) {
            if (l->sId > 0) {
                ZelVp9EncodeIntraBl_(l, tile, mi, inter, x, y, log2, qIdx, refs);
                ZelVp9MiFillBlock_(mi, stride, log2, log2);
            } else {
                // Order matters: the quadtree decides luma, the cleared inter entry marks the
                // block intra, and the chroma step completes mi and fills it over the block, which
                // is why only the inter entries are filled afterwards.
                ZelVp9EncodeCuLumaIntraQuadtree_(l, tile, mi, x, y, log2, qIdx);
                std::memset(static_cast<void *>(inter), 0, sizeof *inter);
                ZelVp9EncodeChromaIntraFollowingLuma_(l, tile, mi, x, y, log2);
            }
            ZelVp9MiInterFillBlock_(inter, stride, log2, log2);
            return;
        }
        // The reference layer has half the size, so motion there counts double here: (-3, 5)
        // becomes (-6, 10).
        const ZelVp9Mv v{ZelInt16(rin.mv[3][0].x * 2), ZelInt16(rin.mv[3][0].y * 2)};
        inter->ref_frame[0] = ZelInt8(l->refIdxState);
        inter->ref_frame[1] = ZEL_VP9_NONE;
        for (auto &q : inter->mv) q[0] = q[1] = v;
        // A zero inherited vector is taken as it is, with no refinement and no intra trial.
        if (v.x == 0 && v.y == 0) {
            mi->qindex = qIdx;
            mi->interp_filter = hdr->interpolation_filter;
            for (auto &m : mi->y_modes) m = ZEL_VP9_ZEROMV;
            mi->uv_mode = ZEL_VP9_DC_PRED;
            // s is the block's side in units. The lowest layer skips only if two motion field
            // entries are background, the block's first and the one diagonally past it: a 32x32
            // block at x = 8, y = 0 checks (4, 0) and (6, 2). Higher layers copy the reference's
            // decision.
            const ZelUint32 s = 1u << (log2 - 3);
            if (l->sId > 0) mi->skip = rmi.skip;
            else mi->skip = l->notTl0 && Background(x / 2, y / 2) && Background((x + s) / 2, (y + s) / 2);
            ZelVp9ReconCuInterWithFixedTuSize_(hdr, tile, l->tId, mi, inter, x, y, log2, log2, l->miCols, l->miRows, refs, l->srcPic,
                                               l->recPic, 3, l->reconstructPicture);
            mi->segment_id = mi->skip ? l->segmentIdBkg : l->segmentIdInter;
            ZelVp9MiFillBlock_(mi, stride, log2, log2);
            ZelVp9MiInterFillBlock_(inter, stride, log2, log2);
            return;
        }
        // The cheap tests come first, as Split runs four searches. They also keep a row above for
        // it to read and at least one more unit to the right and below the 16x16 block.
        if (level == 2 && x > 0 && y > 0 && x + 2 < l->miCols && y + 2 < l->miRows && l->speedLevel != 3 && Split(x, y, v)) return;
        ZelVp9Mv nearest, near, best;
        Candidates(x, y, log2, mi, inter, &nearest, &near, &best);
        const ZelInt32 px = ZelInt32(x) * 8, py = ZelInt32(y) * 8, S = 1 << log2;
        // refIdxState counts references from 1, hence the subtraction; it must not be 0 here.
        const ZelVideoCodecImage *last = refs[l->refIdxState - 1];
        const ZelInt32 W = ZelInt32(last->width), H = ZelInt32(last->height);
        const auto clamp = [](ZelInt32 a, ZelInt32 lo, ZelInt32 hi) { return a < lo ? lo : a > hi ? hi : a; };
        // Keeps the predicted block within 5 samples of the picture's edges, in eighths of a
        // sample. For px = 16, S = 16 and W = 640, v.x is held to -296..5032. Only this prediction
        // uses the limited vector; the cell below keeps v.
        const ZelVp9Mv pv{ZelInt16(clamp(v.x, -8 * (px + S + 5), 8 * (W - px + 5))), ZelInt16(clamp(v.y, -8 * (py + S + 5), 8 * (H - py + 5)))};
        // The block goes to its own place in a 64x64 buffer of pitch 64: px = 80, py = 32 gives 32
        // * 64 + 16 = 2064.
        ZelUint8 *pred = tile->predScratch + (py & 63) * 64 + (px & 63);
        ZelVp9PredictBlock_(last->lumaOrigin, ZelInt32(last->lumaPitch), reinterpret_cast<ZelUint8 *>(tile->interp), ZelInt32(tile->interpSide),
                            hdr->interpolation_filter, &pv, px, py, S, S, 16384, 16384, 0, 0, pred, 64);
        const ZelVideoCodecImage *src = l->srcPic;
        const ZelUint32 d = ZelDistortionFunctions[l->distortionType][log2][log2](src->lumaOrigin + ZelSizeT(py) * src->lumaPitch + px,
                                                                                   ZelInt32(src->lumaPitch), pred, 64);
        const bool isNearest = v.x == nearest.x && v.y == nearest.y, isNear = v.x == near.x && v.y == near.y;
        // The refinement needs a starting cost in the same terms as a searched cell: distortion
        // plus the vector's price. With d = 500 and lambda = 20, a vector equal to nearest starts
        // at 520 and one equal to near at 540; nearest wins if both match.
        ZelVp9MeCell cell{d + (isNearest ? lambda : isNear ? 2 * lambda : ZelVp9MvCost(v, best, lambda)), ZelUint8(level), 0, v};
        ZelVp9RefineInterCuSubPel_(l, tile, x, y, log2, lambda, refs[0], nearest, near, best, &cell);
        ZelVp9ReconCuInterFast_(l, tile, &cell, mi, inter, x, y, log2, qIdx, refs, nearest, near);
        ZelVp9MiFillBlock_(mi, stride, log2, log2);
        ZelVp9MiInterFillBlock_(inter, stride, log2, log2);
    }

    void Run()
    {
        ZelUint32 step = 1;
        for (ZelUint32 p = 0; p < 64;) {
            const ZelUint32 raster = ZelVp9ZOrder8x8[p], x = x0 + (raster & 7), y = y0 + (raster >> 3);
            if (x >= l->miCols || y >= l->miRows) {
                // step is still that of the last coded block and p is a multiple of it, so the
                // stretch skipped is an aligned block whose top-left unit is outside, and with it
                // the rest.
                p += step;
                continue;
            }
            const ZelUint32 rx = x / 2 < rl->miCols ? x / 2 : rl->miCols - 1u, ry = y / 2 < rl->miRows ? y / 2 : rl->miRows - 1u;
            const ZelUint32 d = rl->mi[ZelSizeT(ry) * rl->aboveLen + rx].depth;
            // One level less is twice the side: an 8x8 reference block (3) gives 16x16 (2). A
            // 64x64 one (0) cannot grow and stays 64x64.
            ZelUint32 level = d > 0 ? d - 1 : 0;
            // Twice the reference block, shrunk while it sticks out of the layer (or would not
            // start on its own grid in the walk).
            while (level < 3 && (x + (8u >> level) > l->miCols || y + (8u >> level) > l->miRows || p % (64u >> (2 * level)) != 0)) ++level;
            // The loop above ends at a fitting size at the latest at level 3, one unit known to be
            // inside. With 6 columns left, a 64x64 choice at p = 0 shrinks to 32x32, rows
            // permitting.
            Block(x, y, level, 6 - level);
            step = 64u >> (2 * level);
            p += step;
        }
    }
};

} // namespace

extern "C" {

// The table value grows with block size, faster for higher temporal layers and fastest at speed
// level 3: for a 16x16 block a base of 10 becomes 40, 160 or 2560. For 8x8 the shift is 0 and they
// agree. level must not exceed 3, or the unsigned shift count wraps.
ZelUint32 ZelVp9InterRejectThresholdFor(ZelUint8 qIdx, ZelUint32 level, ZelUint8 speedLevel, ZelUint8 tId)
{
    const ZelUint32 k = speedLevel == 3 ? 4u : tId > 0 ? 2u : 1u;
    return ZelVp9InterRejectThreshold[qIdx >> 2] << (k * (6 - 2 * level));
}

void ZelVp9EncodeSbFast_(ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9EncTileScratch *scratch,
                         ZelVideoCodecImage *const frameRefs[3])
{
    // lambda is looked up by the layer's qIdx in a table read as 32-bit integers.
    Sb sb{sLyrData, tile, scratch, frameRefs, ZelUint32(tile->sbCol) * 8, ZelUint32(tile->sbRow) * 8, sLyrData->aboveLen,
          ZelUint32(static_cast<const ZelInt32 *>(sLyrData->lambdaTable)[sLyrData->qIdx]), sLyrData->qIdx};
    if (sLyrData->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA) {
        if (sLyrData->intraAllowed) sb.IntraPicture();
        else sb.LowerLayerPicture();
        return;
    }
    sb.InterPicture();
}

void ZelVp9EncodeHierarchicalSbOne_(ZelVp9EncSLyrData *sLyrDataH, ZelVp9EncTile *tile, ZelVp9EncTileScratch *scratch,
                                    ZelVideoCodecImage *hierRefPic)
{
    ZEL_ASSERT_TEXT(sLyrDataH->frameType != ZEL_VP9_ENC_FRAME_TYPE_INTRA, "sLyrData->frameType != ZEL_VIDEOCODECFRAMETYPE_Intra",
                    "ZelVp9EncodeHierarchicalSb_", "Video/Vp9/Codec/Encoder/ZelVp9EncSb_");
    // No previous vectors, 8x8 transforms at most. Written only when they differ, so that a layer
    // the driver set up so before a parallel pass is only read by the tile jobs.
    if (sLyrDataH->usePrevFrameMvs != 0) sLyrDataH->usePrevFrameMvs = 0;
    if (sLyrDataH->hdr.maxTxSize != 1) sLyrDataH->hdr.maxTxSize = 1;
    // Only the first reference is set. Analyse and Record read nothing but refs[0]; Code must not
    // be used with this array, since it hands on the whole of it.
    ZelVideoCodecImage *refs[3] = {hierRefPic, nullptr, nullptr};
    Sb sb{sLyrDataH, tile, scratch, refs, ZelUint32(tile->sbCol) * 8, ZelUint32(tile->sbRow) * 8, sLyrDataH->aboveLen,
          ZelUint32(static_cast<const ZelInt32 *>(sLyrDataH->lambdaTable)[sLyrDataH->qIdx]), sLyrDataH->qIdx};
    sb.Analyse();
    sb.Record();
    // Comes after Record because the export reads the final vectors and intra marks from miInter.
    ZelVp9ExportSbMotion_(sLyrDataH, tile, hierRefPic);
}

void ZelVp9ExportSbMotion_(ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVideoCodecImage *lastRef)
{
    ZelVp9EncSLyrData *up = sLyrData->upper;
    if (up == nullptr) return;
    ZelVideoCodecImage *ref = lastRef->higherLayer;
    ZEL_ASSERT_TEXT(ref != nullptr, "lastRef->higherLayer != 0", "ZelVp9ExportSbMotion_", "Video/Vp9/Codec/Encoder/ZelVp9EncSb_");
    // The prediction below may reach outside the picture, so the border samples must exist first.
    if (!ref->padded) ZelVideoCodecImagePad(ref);
    const ZelInt32 W = ZelInt32(ref->width), H = ZelInt32(ref->height);
    const ZelVideoCodecImage *input = up->srcPic;
    const ZelUint32 x0 = ZelUint32(tile->sbCol) * 8, y0 = ZelUint32(tile->sbRow) * 8;
    const auto clamp = [](ZelInt32 a, ZelInt32 lo, ZelInt32 hi) { return a < lo ? lo : a > hi ? hi : a; };
    // One 8x8 unit here is one 16x16 block of the layer above, so x and y index its motion field
    // directly. Both sizes bound the loops, as rounding can make them differ.
    for (ZelUint32 y = y0; y < y0 + 8 && y < sLyrData->miRows && y < up->mbRows; ++y)
        for (ZelUint32 x = x0; x < x0 + 8 && x < sLyrData->miCols && x < up->mbCols; ++x) {
            const ZelVp9MiInter &in = sLyrData->miInter[0][ZelSizeT(y) * sLyrData->aboveLen + x];
            ZelVp9MotionFieldEntry &e = up->motionField[ZelSizeT(y) * up->mbCols + x];
            e.mv = in.ref_frame[0] != 0 ? in.mv[0][0] : ZelVp9Mv{0, 0};
            // This layer's own field is per 16x16, hence the halved position: four exported
            // entries share one mark.
            e.blockMark = sLyrData->motionField[ZelSizeT(y / 2) * sLyrData->mbCols + x / 2].blockMark;
            const ZelInt32 px = ZelInt32(x) * 16, py = ZelInt32(y) * 16;
            // Twice the vector: eighth samples of the higher layer.
            const ZelVp9Mv v{ZelInt16(clamp(2 * e.mv.x, -8 * (px + 21), 8 * (W - px + 5))), ZelInt16(clamp(2 * e.mv.y, -8 * (py + 21), 8 * (H - py + 5)))};
            // v is limited so that the 16x16 block lies at most 5 samples beyond the edges: at px
            // = 0 a stored -100 doubles to -200 and is predicted at -168. e.mv keeps the
            // undoubled, unlimited value.
            ZelVp9PredictBlock_(ref->lumaOrigin, ZelInt32(ref->lumaPitch), reinterpret_cast<ZelUint8 *>(tile->interp), ZelInt32(tile->interpSide),
                                ZEL_VP9_INTER_FILT_EIGHTTAP, &v, px, py, 16, 16, 16384, 16384, 0, 0, tile->predScratch, 64);
            e.sad = ZelSadBlock(input->lumaOrigin + ZelSizeT(py) * input->lumaPitch + ZelUint32(px), ZelInt32(input->lumaPitch), tile->predScratch,
                                64, 16, 16);
        }
}

void ZelVp9EncodeSbFastest_(ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVideoCodecImage *const frameRefs[3])
{
    ZEL_ASSERT_TEXT(sLyrData->sLyrDataRl != nullptr, "sLyrDataRl != 0", "ZelVp9EncodeSbFastest_", "Video/Vp9/Codec/Encoder/ZelVp9EncSb_");
    // No scratch grid is needed and no split on the picture type is made here; Block decides intra
    // or inter for itself.
    Fastest f{sLyrData, sLyrData->sLyrDataRl, tile, frameRefs, ZelUint32(tile->sbCol) * 8, ZelUint32(tile->sbRow) * 8, sLyrData->aboveLen,
              ZelUint32(static_cast<const ZelInt32 *>(sLyrData->lambdaTable)[sLyrData->qIdx]), sLyrData->qIdx};
    f.Run();
}

void ZelVp9EncTileTaskDone_(ZelVp9EncTileTask *task, ZelUint32 slot)
{
    ZelVp9Encoder *e = task->encoder;
    task->tile->elapsedTime = ZelTimeGetCurrentMonotonicTime() - task->tile->startTime;
    // Counting and comparing under one lock makes exactly one task see the full count. It releases
    // the semaphore as many times as there are tasks, so a waiter can acquire once per task.
    ZelMutexLock(&e->threadMutex);
    if (++e->tasksDone == e->numTiles[slot])
        for (ZelUint32 i = 0; i < e->tasksDone; ++i) ZelSemaphoreRelease_(&e->sem[ZEL_VP9_ENCODER_SEMAPHORES - 1]);
    ZelMutexUnlock(&e->threadMutex);
}

} // extern "C"

namespace {

// Each superblock of the task's tile, rows then columns, with the tile's position kept.
template <typename F> void ForEachSb(ZelVp9EncTileTask *task, F f)
{
    // startTime is taken here and read by ZelVp9EncTileTaskDone_, so a task that reports
    // completion has to come through this loop first.
    ZelVp9EncTile *tile = task->tile;
    tile->startTime = ZelTimeGetCurrentMonotonicTime();
    tile->status = 0;
    for (ZelUint32 r = tile->miRowStart; r < tile->miRowEnd; r += 8) {
        tile->sbRow = ZelUint16(r / 8);
        for (ZelUint32 c = tile->miColStart; c < tile->miColEnd; c += 8) {
            tile->sbCol = ZelUint16(c / 8);
            // The index runs over the picture, not the tile: row 2, column 3 with 10 superblocks
            // per row is 23. f takes no argument and finds its place in these tile fields, so they
            // are set before it is called.
            tile->sbIdx = ZelUint32(tile->sbRow) * task->layer->sb64Cols + tile->sbCol;
            f();
        }
    }
}

} // namespace

extern "C" {

void ZelVp9EncodeTileSb_(ZelVp9EncTileTask *task)
{
    ZelVp9Encoder *e = task->encoder;
    ZelVp9EncSLyrData *l = task->layer;
    const bool intra = l->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    const bool fastest = l->sId == 0 ? e->useHier != 0 && !intra : l->intraCodingMode == 3;
    if (fastest) ZelVp9EncodeSbFastest_(l, task->tile, e->frameRefs);
    else ZelVp9EncodeSbFast_(l, task->tile, task->scratch, e->frameRefs);
    task->tile->status = 0;
    // Runs after the coder, whose vectors it reads, and superblock by superblock. An intra picture
    // has no vectors to hand on and leaves the upper motion field as it was.
    if (!intra) ZelVp9ExportSbMotion_(l, task->tile, e->frameRefs[0]);
}

void ZelVp9EncodeTileSbs_(ZelVp9EncTileTask *task)
{
    ForEachSb(task, [&] { ZelVp9EncodeTileSb_(task); });
}

void ZelVp9EncodeHierarchicalTileSb_(ZelVp9EncTileTask *task)
{
    ZelVp9EncodeHierarchicalSbOne_(task->layer, task->tile, task->scratch, task->encoder->hierRefPic);
}

void ZelVp9EncodeSb_(void *data)
{
    ZelVp9EncTileTask *task = static_cast<ZelVp9EncTileTask *>(data);
    ZelVp9EncodeTileSbs_(task);
    // With the hierarchical layer in use, slot 0 belongs to its pass and the others move up by
    // one: layer 1 reports in slot 2, or in slot 1 without it. The slot must match the one whose
    // tile count the pass was started with.
    ZelVp9EncTileTaskDone_(task, task->layer->sId + (task->encoder->useHier ? 1u : 0u));
}

void ZelVp9EncodeHierarchicalSb_(void *data)
{
    ZelVp9EncTileTask *task = static_cast<ZelVp9EncTileTask *>(data);
    ForEachSb(task, [&] { ZelVp9EncodeHierarchicalTileSb_(task); });
    ZelVp9EncTileTaskDone_(task, 0);
}

} // extern "C"
