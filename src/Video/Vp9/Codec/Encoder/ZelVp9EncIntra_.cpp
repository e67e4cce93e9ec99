/*
 * Chooses intra modes and block sizes for the superblocks of a tile and codes the intra blocks in
 * place in the reconstructed picture, so that a later block predicts from samples already in their
 * coded form. The luma quadtree works bottom-up: it codes the 8x8 units, then tries 16x16 and
 * 32x32 blocks using only the modes their quarters chose. The result passes between stages through
 * the mode-info entries, the reconstructed picture and the tile's coefficient store. Chroma comes
 * in a later walk that reads the depth, tx_size and skip left by luma. A second path takes a
 * partition set beforehand and codes luma and chroma together, and a separate variance pass over
 * the source fills the level maps.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncIntra_.h"

#include <cstdint>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/Vp9/Codec/Common/ZelVp9IntraPred.h"
#include "Video/Common/ZelDistortion.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonIntra_.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncBlockSyntax.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTransQuantRecon.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9EncIntra_";
// Transform sizes as tx_size codes them.
constexpr ZelUint8 kTx4x4 = 0, kTx8x8 = 1, kTx16x16 = 2, kTx32x32 = 3;

// The coefficient store of the tile's current superblock: sbWork holds one run of
// ZEL_VP9_SB_COEF_VALUES values per superblock, picked by sbIdx. The levels and counts of the
// three planes lie at fixed offsets inside that run, so sbIdx must be set before any block is
// coded.
ZelInt16 *Store(const ZelVp9EncTile *tile)
{
    return static_cast<ZelInt16 *>(tile->sbWork) + ZelSizeT(tile->sbIdx) * ZEL_VP9_SB_COEF_VALUES;
}

ZelUint32 Lambda(const ZelVp9EncSLyrData *l, ZelUint8 q) { return ZelUint32(static_cast<const ZelInt32 *>(l->lambdaTable)[q]); }

// Only square sizes are looked up, since the same log2 serves as width and height.
ZelDistortionFn Distortion(const ZelVp9EncSLyrData *l, ZelUint32 log2) { return ZelDistortionFunctions[l->distortionType][log2][log2]; }

ZelUint8 *LumaAt(const ZelVideoCodecImage *p, ZelUint32 x, ZelUint32 y) { return p->lumaOrigin + ZelSizeT(y) * p->lumaPitch + x; }

ZelUint8 *ChromaAt(const ZelVideoCodecImage *p, ZelUint32 plane, ZelUint32 x, ZelUint32 y)
{
    return (plane == 1 ? p->uOrigin : p->vOrigin) + ZelSizeT(y) * p->chromaPitch + x;
}

// Keeps a quantiser index plus its delta within 0..255, so that it can index the quantiser tables:
// 250 + 10 gives 255, and 3 - 8 gives 0.
ZelUint8 ClampIndex(ZelInt32 q) { return ZelUint8(q < 0 ? 0 : q > 255 ? 255 : q); }

// Codes the transform blocks of one plane of the block at (miCol, miRow) of 2^blockLog2 luma
// samples with transforms of 2^txLog2 samples (of the plane), in raster order, each predicted in
// place with the decoder's edges. Only transform blocks that start inside the mode-info grid are
// coded, as a decoder reads only those. modeOf(k4x4 row, column) gives the prediction mode.
template <typename ModeOf>
bool CodePlane(ZelVp9EncTile *tile, ZelUint32 plane, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 blockLog2, ZelUint32 txLog2,
               ZelUint32 miCols, ZelUint32 miRows, const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic, ZelUint8 ac,
               ZelUint8 dc, ModeOf modeOf)
{
    const ZelUint32 ss = plane ? 1 : 0;
    // t is the tx_size code, step the transform's side in 4-sample units and size its side in
    // samples: txLog2 3 gives t 1, step 2 and size 8.
    const ZelUint32 t = txLog2 - 2, step = 1u << t, size = 4u << t;
    const ZelUint32 n4 = (1u << (blockLog2 - 2)) >> ss;
    // Counts the 4-sample units left before the grid's edge, two per mode-info unit in luma and
    // one in chroma. With miCols 9, a 64x64 luma block at miCol 8 has n4 16 but limW 2, so only
    // transforms starting in its first two columns are coded. The subtraction is unsigned, so the
    // block itself must start inside the grid.
    const ZelUint32 limW = (miCols - miCol) * (2u >> ss), limH = (miRows - miRow) * (2u >> ss);
    const ZelUint32 maxW = n4 < limW ? n4 : limW, maxH = n4 < limH ? n4 : limH;
    // The plane's size in samples, taken from the 8-aligned mode-info grid and not from the
    // picture's exact size.
    const ZelUint32 fw = (miCols * 8) >> ss, fh = (miRows * 8) >> ss;
    const ZelInt32 srcStride = ZelInt32(plane ? srcPic->chromaPitch : srcPic->lumaPitch);
    const ZelInt32 recStride = ZelInt32(plane ? recPic->chromaPitch : recPic->lumaPitch);
    ZelInt16 *store = Store(tile);
    // Levels are stored one per sample of the superblock and counts one per 4x4 block, so a chroma
    // plane has half the luma side in both.
    const ZelUint32 levelSide = plane ? 32 : 64, countSide = plane ? 8 : 16;
    ZelInt16 *levels = store + (plane == 0 ? ZEL_VP9_SB_COEF_Y : plane == 1 ? ZEL_VP9_SB_COEF_U : ZEL_VP9_SB_COEF_V);
    ZelInt16 *counts = store + (plane == 0 ? ZEL_VP9_SB_COUNT_Y : plane == 1 ? ZEL_VP9_SB_COUNT_U : ZEL_VP9_SB_COUNT_V);
    bool kept = false;
    for (ZelUint32 r = 0; r < maxH; r += step)
        for (ZelUint32 c = 0; c < maxW; c += step) {
            const ZelUint32 x = miCol * (8u >> ss) + c * 4, y = miRow * (8u >> ss) + r * 4;
            // The left edge ends at the tile's first column, but the row above ends only at the
            // top of the picture, so a tile's first column predicts without left samples even when
            // another tile lies beside it.
            const bool haveAbove = r > 0 || miRow > 0, haveLeft = c > 0 || miCol > tile->miColStart;
            // Above-right samples are used by 4x4 transforms alone, and never by the last column
            // of the block, where they would lie outside it. Below the first row they belong to a
            // transform of the row above, which the raster order has already coded.
            const bool right = t == 0 && haveAbove && c + step < n4;
            const ZelUint32 want = right ? 2 * size : size;
            // Edge samples are counted only as far as the grid reaches: in a plane 72 samples
            // wide, a 32x32 transform at x 64 has 8 of its 32 samples above. Passing the full size
            // would read past what the decoder has there.
            const ZelUint32 aboveCount = haveAbove ? (fw - x < want ? fw - x : want) : 0;
            const ZelUint32 leftCount = haveLeft ? (fh - y < size ? fh - y : size) : 0;
            const ZelUint8 mode = modeOf(r, c);
            ZelUint8 *rec = plane ? ChromaAt(recPic, plane, x, y) : LumaAt(recPic, x, y);
            const ZelUint8 *src = plane ? ChromaAt(srcPic, plane, x, y) : LumaAt(srcPic, x, y);
            // Reads its edges from rec and writes the prediction to rec as well. The edges lie
            // outside the transform block, so they survive the write, and the residual step then
            // turns the prediction into the reconstruction.
            ZelVp9IntraGetPredSamplesDec_(rec, recStride, rec, recStride, t + 2, aboveCount, leftCount, right, mode);
            // Position inside the superblock, which addresses both stores. A luma transform at
            // (72, 4) has bx 8 and by 4: its levels start at 4 * 64 + 8 and its count is in slot 1
            // * 16 + 2 = 18.
            const ZelUint32 bx = x & (levelSide - 1), by = y & (levelSide - 1);
            ZelUint32 count = 0;
            // Luma hands its mode to the transform step, which depends on it, while chroma goes
            // through the plain call that takes none.
            if (plane == 0)
                ZelVp9TransformQuantReconIntraY_(src, srcStride, rec, recStride, tile->block64S16, 64, levels + by * levelSide + bx,
                                                 ZelInt32(levelSide), tile->block64S16b, 64, size, ac, dc, 1, mode, &count);
            else
                ZelVp9TransformQuantRecon_(src, srcStride, rec, recStride, tile->block64S16, 64, levels + by * levelSide + bx,
                                           ZelInt32(levelSide), tile->block64S16b, 64, size, ac, dc, 1, 0, &count);
            // Only the slot of the transform's first 4x4 block is written. The other slots it
            // covers keep older values, so a reader has to step by the transform size.
            counts[(by / 4) * countSide + bx / 4] = ZelInt16(count);
            kept = kept || count != 0;
        }
    return kept;
}

// Both chroma planes of a block with one mode.
bool CodeChroma(const ZelVp9Hdr *hdr, ZelVp9EncTile *tile, const ZelVp9Mi *mi, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 blockLog2,
                ZelUint32 txLog2, ZelUint32 miCols, ZelUint32 miRows, const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic)
{
    const ZelUint8 ac = ClampIndex(mi->qindex + hdr->delta_q_uv_ac), dc = ClampIndex(mi->qindex + hdr->delta_q_uv_dc);
    const ZelUint8 mode = mi->uv_mode;
    const auto modeOf = [mode](ZelUint32, ZelUint32) { return mode; };
    // U and V are both coded before the results are joined. Writing the second call inside the ||
    // would leave V uncoded whenever U kept a level.
    const bool u = CodePlane(tile, 1, miCol, miRow, blockLog2, txLog2, miCols, miRows, srcPic, recPic, ac, dc, modeOf);
    const bool v = CodePlane(tile, 2, miCol, miRow, blockLog2, txLog2, miCols, miRows, srcPic, recPic, ac, dc, modeOf);
    return u || v;
}

// The context mode of a neighbouring entry: DC when it is missing or inter.
ZelUint8 ContextMode(const ZelVp9Mi *entry, ZelUint32 sub)
{
    // sub picks one of the entry's four sub-block modes in raster order. Values from
    // ZEL_VP9_MAX_PRED up are not intra modes, and they count as DC so that the result can index
    // the mode cost table.
    if (entry == nullptr) return ZEL_VP9_DC_PRED;
    const ZelUint8 m = entry->y_modes[sub];
    return m >= ZEL_VP9_MAX_PRED ? ZelUint8(ZEL_VP9_DC_PRED) : m;
}

// The transforms other than the DCT both ways, out of the common path's line.
__attribute__((noinline)) ZelUint32 OtherTransform(ZelVp9EncTile *tile, const ZelUint8 *src, ZelInt32 ss, ZelUint8 *rec, ZelInt32 rs,
                                                   ZelInt16 *levels, ZelUint32 size, ZelUint8 mode, ZelUint8 ac, ZelUint8 dc)
{
    ZelUint32 count = 0;
    ZelVp9TransformQuantReconIntraY_(src, ss, rec, rs, tile->block64S16, 64, levels, 64, tile->block64S16b, 64, size, ac, dc, 1, mode,
                                     &count);
    return count;
}

// One luma transform block of side size, its prediction already in place in rec, coded and
// reconstructed: its levels at levels (64 a row), its count in *countSlot; the count.
inline ZelUint32 CodeLumaResidualAt(ZelVp9EncTile *tile, const ZelUint8 *src, ZelInt32 ss, ZelUint8 *rec, ZelInt32 rs, ZelInt16 *levels,
                                    ZelInt16 *countSlot, ZelUint32 size, ZelUint8 mode, ZelUint8 ac, ZelUint8 dc)
{
    ZelUint32 count = 0;
    // size has to be 4 or 8 here, as anything other than 4 takes the 8x8 kernel.
    if (mode == ZEL_VP9_DC_PRED || mode == ZEL_VP9_D45_PRED) {
        // The DCT both ways (most of the blocks) straight to its fused kernel.
        (size == 4 ? ZelVp9FwdKernels.diffDctQuant4x4 : ZelVp9FwdKernels.diffDctQuant8x8)(src, ss, rec, rs, levels, 64, dc, ac, &count);
        // With no level kept, the prediction already in rec is the reconstruction, so the inverse
        // transform is left out. The two calls take the quantiser indices in opposite orders, dc
        // before ac in the forward kernel and ac before dc in the inverse.
        if (count != 0) ZelVp9InvQuantDctAdd_(levels, 64, rec, rs, tile->block64S16b, 64, ac, dc, ZelInt32(size));
    } else {
        count = OtherTransform(tile, src, ss, rec, rs, levels, size, mode, ac, dc);
    }
    *countSlot = ZelInt16(count);
    return count;
}

// The same for the block at (sx, sy) of the pictures.
inline ZelUint32 CodeLumaResidual(ZelVp9EncTile *tile, const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic, ZelUint32 sx,
                                  ZelUint32 sy, ZelUint32 size, ZelUint8 mode, ZelUint8 ac, ZelUint8 dc)
{
    const ZelUint32 bx = sx & 63, by = sy & 63;
    ZelInt16 *store = Store(tile);
    return CodeLumaResidualAt(tile, LumaAt(srcPic, sx, sy), ZelInt32(srcPic->lumaPitch), LumaAt(recPic, sx, sy), ZelInt32(recPic->lumaPitch),
                              store + ZEL_VP9_SB_COEF_Y + by * 64 + bx, store + ZEL_VP9_SB_COUNT_Y + (by / 4) * 16 + bx / 4, size, mode, ac,
                              dc);
}

// One luma 4x4 sub-block predicted in place with the decoder's edges and coded; its count.
ZelUint32 CodeLuma4x4(ZelVp9EncTile *tile, const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic, ZelUint32 sx, ZelUint32 sy,
                      bool subAbove, bool subLeft, bool right, ZelUint8 mode, ZelUint8 ac, ZelUint8 dc, ZelUint32 miCols,
                      ZelUint32 miRows)
{
    // With above-right the run above is eight samples, four over the block and four beyond it.
    const ZelUint32 fw = miCols * 8, fh = miRows * 8, want = right ? 8 : 4;
    const ZelInt32 rs = ZelInt32(recPic->lumaPitch);
    ZelUint8 *rec = LumaAt(recPic, sx, sy);
    ZelVp9IntraGetPredSamplesDec_(rec, rs, rec, rs, 2, subAbove ? (fw - sx < want ? fw - sx : want) : 0,
                                  subLeft ? (fh - sy < 4 ? fh - sy : 4) : 0, right, mode);
    return CodeLumaResidual(tile, srcPic, recPic, sx, sy, 4, mode, ac, dc);
}

// Whether the luma of the block at (miCol, miRow) of 2^sizeLog2 samples, as the quadtree left it,
// is already its coding with 8x8 transforms all of mode `mode`: every 8x8 unit inside the
// picture last coded so, by its own trial or whole with its 16x16 quarter. Each of those codings
// predicted from the reconstruction beside it as it stands now (the quadtree gives a block its
// last coding only after the blocks left of and above it have had theirs), and an 8x8
// transform's prediction reads only the row above, the column left and the corner: so the
// decoder's order over the block gives the same samples and levels. The entry at first, which
// the block's own choice has written since, is read as firstAsWas. *kept: whether any of those
// transforms kept a level.
bool LumaCodedWith8x8(const ZelVp9EncSLyrData *l, const ZelVp9EncTile *tile, const ZelVp9Mi *mi, ZelUint32 miCol, ZelUint32 miRow,
                      ZelUint32 sizeLog2, ZelUint8 mode, const ZelVp9Mi *first, const ZelVp9Mi *firstAsWas, bool *kept)
{
    // Substitutes the saved copy for the first entry only. That entry now carries the block's own
    // new depth and mode, which would hide how its first quarter was really coded.
    const ZelVp9Mi *e = mi == first ? firstAsWas : mi;
    // The walk ends at an 8x8 unit or at a 16x16 block coded whole, which depth 2 marks. A 32x32
    // block is split into quarters before this test can hold, and a 16x16 block of depth 3 goes on
    // to its four units.
    if (sizeLog2 == 3 || (sizeLog2 == 4 && e->depth == 2)) {
        // A unit coded with 4x4 transforms, or with another mode, means the block has to be coded
        // again. The last sub-block's mode stands for the whole entry, because an 8x8 or larger
        // coding sets all four alike.
        if (e->tx_size != kTx8x8 || e->y_modes[3] != mode) return false;
        // An 8x8 transform keeps its count in the slot of its first 4x4 block, two slots per unit
        // each way: the unit at miRow 9, miCol 10 reads slot (1 * 2) * 16 + 2 * 2 = 36. Units
        // beyond the picture are left out.
        const ZelInt16 *counts = Store(tile) + ZEL_VP9_SB_COUNT_Y;
        const ZelUint32 n = 1u << (sizeLog2 - 3);
        for (ZelUint32 r = 0; r < n; ++r)
            for (ZelUint32 c = 0; c < n; ++c)
                if (miCol + c < l->miCols && miRow + r < l->miRows)
                    *kept = *kept || counts[(((miRow + r) & 7) * 2) * 16 + ((miCol + c) & 7) * 2] != 0;
        return true;
    }
    const ZelUint32 half = 1u << (sizeLog2 - 4), stride = l->aboveLen;
    for (ZelUint32 q = 0; q < 4; ++q) {
        const ZelUint32 dc = (q & 1) * half, dr = (q >> 1) * half;
        // A quarter that starts outside the picture has nothing to compare and does not stand in
        // the way of reuse.
        if (miCol + dc >= l->miCols || miRow + dr >= l->miRows) continue;
        if (!LumaCodedWith8x8(l, tile, mi + dr * stride + dc, miCol + dc, miRow + dr, sizeLog2 - 1, mode, first, firstAsWas, kept))
            return false;
    }
    return true;
}

// The 8x8 DC prediction's value over rec from the edges that are there, as the predictor forms
// it: the rounded mean of the row above and the column left, of the one there, or 128.
inline ZelUint8 DcValue8x8(const ZelUint8 *rec, ZelInt32 rs, bool above, bool left)
{
    ZelUint32 sum = 0;
    if (above) {
        std::uint64_t w;
        std::memcpy(&w, rec - rs, 8);
        // Adds the eight samples without a loop. Neighbouring bytes are summed into four 16-bit
        // lanes of at most 510, and the multiplication gathers the four lanes in the top one. The
        // total is at most 2040, so no lane overflows: eight samples of 100 give lanes of 200 and
        // a sum of 800.
        w = (w & 0x00FF00FF00FF00FFull) + (w >> 8 & 0x00FF00FF00FF00FFull);
        sum += ZelUint32((w * 0x0001000100010001ull) >> 48);
    }
    if (left) {
        const ZelUint8 *column = rec - 1;
        for (ZelUint32 k = 0; k < 8; ++k) sum += column[ZelSizeT(k) * ZelSizeT(rs)];
    }
    // Sixteen samples divide by 16 and eight by 8, both with rounding. A row above of 100s and a
    // left column of 50s give (800 + 400 + 8) >> 4 = 75.
    return ZelUint8(above && left ? (sum + 8) >> 4 : above || left ? (sum + 4) >> 3 : 128);
}

// rows x cols samples from one block to another.
void CopySamples(const ZelUint8 *from, ZelInt32 fromStride, ZelUint8 *to, ZelInt32 toStride, ZelUint32 rows, ZelUint32 cols)
{
    for (ZelUint32 r = 0; r < rows; ++r) std::memcpy(to + ZelSizeT(r) * ZelSizeT(toStride), from + ZelSizeT(r) * ZelSizeT(fromStride), cols);
}

} // namespace

extern "C" {

// Rate of each mode, indexed by mode, in units of lambda. With lambda 100, entry 0 adds 100 to the
// distortion and entry 6 adds 700. The quadtree uses these fixed rates, while
// ZelVp9GetBestIntraModeY_ uses rates that depend on the neighbours' modes.
const ZelUint8 ZelVp9IntraModePenalty[10] = {1, 3, 5, 5, 6, 6, 7, 7, 6, 2};

// A missing edge is passed on as a null pointer, and aboveRight counts only when the row above
// exists. The source is compared with predictions made from rec, which is only read.
void ZelVp9IntraSad4x4AllModes_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *rec, ZelInt32 recStride,
                                ZelBool haveAbove, ZelBool haveLeft, ZelBool aboveRight, ZelUint32 sads[10])
{
    // The ten predictions from the edges read in place at rec, each scored against the source,
    // with the edges gathered once for all of them.
    ZelVp9IntraGetSads4x4_(sads, src, srcStride, haveAbove ? rec - recStride : nullptr, aboveRight && haveAbove,
                           haveLeft ? rec - 1 : nullptr, recStride);
}

// Guesses the superblock's partition from the source alone by comparing the variance of 4x4 means
// with the AC quantiser step of qIdx. A coarser quantiser raises the thresholds and so keeps
// larger blocks. Both maps have eight units a row, and a level is written only at the first unit
// of its block, with 1 for 32x32, 2 for 16x16 and 3 for 8x8.
ZelInt32 ZelVp9AnalyzeSbPartitionFast_(const ZelVp9EncSLyrData *sLyrData, const ZelVp9EncTile *tile,
                                       ZelVp9EncTileScratch *scratch, ZelUint8 qIdx)
{
    const ZelInt32 T = ZelVp9AcQLookup[qIdx];
    const ZelUint32 x0 = ZelUint32(tile->sbCol) * 64, y0 = ZelUint32(tile->sbRow) * 64;
    const ZelUint32 W = sLyrData->frameWidth, H = sLyrData->frameHeight;
    const ZelVideoCodecImage *src = sLyrData->srcPic;
    ZelInt32 m[16][16], m2[16][16];
    for (ZelUint32 i = 0; i < 16; ++i)
        for (ZelUint32 j = 0; j < 16; ++j) {
            const ZelUint32 x = x0 + 4 * j, y = y0 + 4 * i;
            m[i][j] = m2[i][j] = 0;
            // A 4x4 cell that crosses the picture's edge keeps the value 0, which stands for a
            // mean of 128. Such cells reach only the 8x8 test below, because a 16x16 block that
            // holds one is always split.
            if (x + 4 > W || y + 4 > H) continue;
            const ZelUint8 *p = LumaAt(src, x, y);
            ZelInt32 sum = 0;
            for (ZelUint32 r = 0; r < 4; ++r)
                for (ZelUint32 c = 0; c < 4; ++c) sum += p[r * src->lumaPitch + c];
            // The rounded mean is centred on zero, giving -128..127, which keeps the sums of
            // squares small: even 64 cells stay below 2^21.
            m[i][j] = ((sum + 8) >> 4) - 128;
            m2[i][j] = m[i][j] * m[i][j];
        }
    const auto sums = [&](ZelUint32 i0, ZelUint32 j0, ZelUint32 n, ZelInt32 *s1, ZelInt32 *s2) {
        *s1 = *s2 = 0;
        for (ZelUint32 i = i0; i < i0 + n; ++i)
            for (ZelUint32 j = j0; j < j0 + n; ++j) {
                *s1 += m[i][j];
                *s2 += m2[i][j];
            }
    };
    // Squares in unsigned arithmetic. The largest sum comes from 64 cells of -128, and its square,
    // 8192 * 8192 = 2^26, fits easily.
    const auto square = [](ZelInt32 s) { return ZelUint32(s) * ZelUint32(s); };
    bool split[4] = {false, false, false, false};
    for (ZelUint32 bi = 0; bi < 4; ++bi)
        for (ZelUint32 bj = 0; bj < 4; ++bj) {
            ZelInt32 s1, s2;
            sums(4 * bi, 4 * bj, 4, &s1, &s2);
            const bool inside = x0 + 16 * bj + 16 <= W && y0 + 16 * bi + 16 <= H;
            const ZelUint32 unit = 2 * bi * 8 + 2 * bj;
            // s2 - s1 * s1 / 16 is the sum of squared deviations of the sixteen means, which is 16
            // times their variance. With T 40 the limit is 200: s1 0 and s2 12 give 192 and keep
            // the 16x16 block, while s2 16 gives 256 and splits it.
            if (inside && 16 * (s2 - ZelInt32(square(s1) >> 4)) <= 5 * T) {
                scratch->levelMap[unit] = 2;
                continue;
            }
            // One split 16x16 block rules out its whole 32x32 quarter, which the last loop then
            // skips.
            split[(bi / 2) * 2 + bj / 2] = true;
            for (ZelUint32 u = 0; u < 4; ++u) {
                const ZelUint32 ui = 2 * bi + u / 2, uj = 2 * bj + u % 2;
                ZelInt32 t1, t2;
                sums(2 * ui, 2 * uj, 2, &t1, &t2);
                scratch->levelMap[ui * 8 + uj] = 3;
                // The same measure over the four means of an 8x8 unit, against a much higher
                // limit. With T 20 the limit is 1600: means of 0, 0, 20 and 40 give t1 60 and t2
                // 2000, so 4 * (2000 - 900) = 4400 and the unit is marked 2.
                scratch->splitMap[ui * 8 + uj] = 4 * (t2 - ZelInt32(square(t1) >> 2)) > 80 * T ? 2 : 0;
            }
        }
    for (ZelUint32 q = 0; q < 4; ++q) {
        if (split[q]) continue;
        ZelInt32 s1, s2;
        sums(8 * (q / 2), 8 * (q % 2), 8, &s1, &s2);
        // 64 bits: the variance term of a 32x32 quarter times 16384 leaves 32 bits.
        const ZelInt64 v = (ZelInt64(s2) - ZelInt64(square(s1) >> 6)) * 16384;
        // Overwrites the level at the quarter's first unit, which the loop above set to 2; quarter
        // 3 starts at unit 36. The term scaled here is a whole number, so for any T below 3277 a
        // single unit of it already exceeds the limit, and only a quarter whose term is 0 becomes
        // one 32x32 block.
        scratch->levelMap[(q / 2) * 4 * 8 + (q % 2) * 4] = v > 5 * ZelInt64(T) ? 2 : 1;
    }
    return 0;
}

// Picks the cheapest mode by distortion plus a rate taken from the modes above and to the left.
// The neighbouring entries must therefore already hold their final modes. For 4x4 sub-blocks the
// ten modes are tried, and for larger blocks only DC, vertical and horizontal.
ZelInt32 ZelVp9GetBestIntraModeY_(const ZelVp9Mi *mi, const ZelVp9EncSLyrData *sLyrData, ZelUint32 subIdx, ZelUint32 widthLog2,
                                  ZelUint32 heightLog2, const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *rec,
                                  ZelInt32 recStride, ZelUint8 *dst, ZelInt32 dstStride, ZelUint8 haveAbove, ZelUint8 haveLeft,
                                  ZelUint8 haveAboveRight, ZelUint8 qIdx, ZelUint32 *cost, ZelUint8 *mode)
{
    ZEL_ASSERT_TEXT(widthLog2 == heightLog2, "widthLog2 == heightLog2", "ZelVp9GetBestIntraModeY_", kFile);
    *cost = ZelVp9MaxCost;
    // For a 4x4 sub-block, mode must point at element subIdx of the unit's mode array, with the
    // earlier elements already chosen, because the contexts below read them through this pointer.
    const ZelUint8 *chosen = mode - subIdx; // the sub-block modes chosen so far
    *mode = ZEL_VP9_DC_PRED;
    // The neighbour's address is formed only when it exists, and a null entry then counts as DC.
    const ZelVp9Mi *aboveEntry = haveAbove ? mi - sLyrData->aboveLen : nullptr;
    const ZelVp9Mi *leftEntry = haveLeft ? mi - 1 : nullptr;
    ZelUint8 a, l;
    // Sub-blocks are numbered in raster order, so the contexts are the ones that touch. Sub-block
    // 1 has the above unit's sub-block 3 over it and sub-block 0 to its left, and sub-block 2 has
    // sub-block 0 over it and the left unit's sub-block 3 beside it. Whole blocks use the contexts
    // of sub-block 0.
    switch (widthLog2 == 2 ? subIdx : 0) {
    case 1:
        a = ContextMode(aboveEntry, 3);
        l = chosen[0];
        break;
    case 2:
        a = chosen[0];
        l = ContextMode(leftEntry, 3);
        break;
    case 3:
        a = chosen[1];
        l = chosen[2];
        break;
    default:
        a = ContextMode(aboveEntry, 2);
        l = ContextMode(leftEntry, 1);
        break;
    }
    const ZelUint32 lambda = Lambda(sLyrData, qIdx);
    // The cost table is laid out as above mode, left mode, then coded mode, ten of each: above 1
    // and left 2 start at (1 * 10 + 2) * 10 = 120.
    const ZelInt32 *modeCost = sLyrData->kfYModeCost + (ZelSizeT(a) * 10 + l) * 10;
    // The table cost is cut down to whole units of 512 before lambda is applied, so 1300 counts as
    // 2 * lambda.
    const auto rate = [&](ZelUint32 m) { return (ZelUint32(modeCost[m]) >> 9) * lambda; };
    const ZelDistortionFn dist = Distortion(sLyrData, widthLog2);
    if (widthLog2 == 2) {
        ZelUint32 sads[10];
        ZelVp9IntraSad4x4AllModes_(src, srcStride, rec, recStride, haveAbove, haveLeft, haveAboveRight, sads);
        ZelUint32 best = ZelVp9MaxCost;
        ZelUint8 bestMode = ZEL_VP9_DC_PRED;
        // Only a strictly lower cost replaces the best, so the lower mode number wins a tie.
        for (ZelUint32 m = 0; m < 10; ++m) {
            const ZelUint32 c = sads[m] + rate(m);
            if (c < best) {
                best = c;
                bestMode = ZelUint8(m);
            }
        }
        // The scoring pass left no prediction in dst, so the winner is formed here, and the
        // reported cost is measured on it with the layer's own distortion function. dst may be rec
        // itself, since only the block is written and its edges stay as they were.
        ZelVp9IntraGetPredSamples_(dst, dstStride, rec, recStride, 2, haveAbove, haveLeft, haveAboveRight, bestMode);
        *cost = dist(src, srcStride, dst, dstStride) + rate(bestMode);
        *mode = bestMode;
        return 1;
    }
    static const ZelUint8 kWhole[3] = {ZEL_VP9_DC_PRED, ZEL_VP9_V_PRED, ZEL_VP9_H_PRED};
    for (ZelUint8 m : kWhole) {
        // Each trial overwrites dst, so when dst is the reconstructed picture the block's samples
        // there are lost.
        ZelVp9IntraGetPredSamples_(dst, dstStride, rec, recStride, widthLog2, haveAbove, haveLeft, 0, m);
        const ZelUint32 c = dist(src, srcStride, dst, dstStride) + rate(m);
        if (c < *cost) {
            *cost = c;
            *mode = m;
        }
    }
    // Unlike the 4x4 case, dst now holds the horizontal prediction, which was tried last,
    // whichever mode won. The caller has to predict again before coding the residual.
    return 0;
}

// Chooses modes for a block whose partition and qindex are already set in mi, then codes its luma
// and chroma. A split partition is accepted only for an 8x8 unit.
void ZelVp9ChooseBestIntraModeAndReconCuWithFixedTuSize_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi,
                                                         ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                                                         ZelUint32 heightLog2)
{
    static const char *fn = "ZelVp9ChooseBestIntraModeAndReconCuWithFixedTuSize_";
    const ZelVp9Hdr *hdr = &sLyrData->hdr;
    ZEL_ASSERT_TEXT(hdr->delta_q_y_dc == 0 && hdr->delta_q_uv_ac == 0 && hdr->delta_q_uv_dc == 0,
                    "hdr->delta_q_y_dc == 0 && hdr->delta_q_uv_ac == 0 && hdr->delta_q_uv_dc == 0", fn, kFile);
    ZEL_ASSERT_TEXT(widthLog2 >= ZelVp9MiSizeLog2 && heightLog2 >= ZelVp9MiSizeLog2,
                    "widthLog2 >= ZelVp9MiSizeLog2 && heightLog2 >= ZelVp9MiSizeLog2", fn, kFile);
    ZEL_ASSERT_TEXT(widthLog2 == heightLog2, "widthLog2 == heightLog2", fn, kFile);
    const ZelVideoCodecImage *srcPic = sLyrData->srcPic;
    ZelVideoCodecImage *recPic = sLyrData->recPic;
    const ZelUint32 x = miCol * 8, y = miRow * 8;
    const ZelUint8 haveAbove = miRow > 0, haveLeft = miCol > tile->miColStart;
    const ZelInt32 ss = ZelInt32(srcPic->lumaPitch), rs = ZelInt32(recPic->lumaPitch);
    if (mi->partition == ZEL_VP9_PART_SPLIT) {
        ZEL_ASSERT_TEXT(widthLog2 == ZelVp9MiSizeLog2 && heightLog2 == ZelVp9MiSizeLog2,
                        "widthLog2 == ZelVp9MiSizeLog2 && heightLog2 == ZelVp9MiSizeLog2", fn, kFile);
        mi->tx_size = kTx4x4;
        // Each sub-block is coded before the next one predicts from it.
        bool luma = false;
        for (ZelUint32 k = 0; k < 4; ++k) {
            const ZelUint32 sx = x + 4 * (k & 1), sy = y + 4 * (k >> 1);
            const ZelUint8 subAbove = sy > 0, subLeft = (k & 1) != 0 || haveLeft;
            // Only the left sub-blocks have usable samples above and to the right: for sub-block 0
            // they come from the unit above, and for sub-block 2 they are sub-block 1, coded two
            // steps before. For the right-hand ones they would lie outside the unit.
            const ZelUint8 right = subAbove && (k & 1) == 0;
            ZelUint32 cost;
            ZelVp9GetBestIntraModeY_(mi, sLyrData, k, 2, 2, LumaAt(srcPic, sx, sy), ss, LumaAt(recPic, sx, sy), rs,
                                     LumaAt(recPic, sx, sy), rs, subAbove, subLeft, right, mi->qindex, &cost, &mi->y_modes[k]);
            // The coding call stands before || luma so that it runs for each sub-block. The other
            // way round, the first kept level would stop the rest from being coded.
            luma = CodeLuma4x4(tile, srcPic, recPic, sx, sy, subAbove, subLeft, right, mi->y_modes[k], mi->qindex,
                               ClampIndex(mi->qindex + hdr->delta_q_y_dc), sLyrData->miCols, sLyrData->miRows) != 0 || luma;
        }
        mi->uv_mode = ZEL_VP9_DC_PRED;
        const bool chroma = CodeChroma(hdr, tile, mi, miCol, miRow, 3, 2, sLyrData->miCols, sLyrData->miRows, srcPic, recPic);
        mi->skip = !(luma || chroma);
        return;
    }
    ZEL_ASSERT_TEXT(mi->partition == ZEL_VP9_PART_NONE, "mi->partition == ZEL_VP9_PART_NONE", fn, kFile);
    ZelUint32 cost;
    ZelVp9GetBestIntraModeY_(mi, sLyrData, 0, widthLog2, heightLog2, LumaAt(srcPic, x, y), ss, LumaAt(recPic, x, y), rs,
                             LumaAt(recPic, x, y), rs, haveAbove, haveLeft, 0, mi->qindex, &cost, &mi->y_modes[0]);
    // The four entries are kept equal because neighbours read different ones as context and the
    // reconstruction reads the last.
    mi->y_modes[1] = mi->y_modes[2] = mi->y_modes[3] = mi->y_modes[0];
    mi->uv_mode = ZEL_VP9_DC_PRED;
    mi->skip = 0;
    ZelVp9ReconCuIntraWithFixedTuSize_(hdr, tile, mi, miCol, miRow, widthLog2, heightLog2, sLyrData->miCols, sLyrData->miRows, srcPic,
                                       recPic, 3);
}

// Codes a block whose modes and qindex are already set, with luma chosen by bit 0 of flags and
// chroma by bit 1. Only widthLog2 sets the area covered, so the block has to be square. The result
// is 1 when a level was kept.
ZelInt32 ZelVp9ReconCuIntraWithFixedTuSize_(const ZelVp9Hdr *hdr, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                            ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2, ZelUint32 miCols,
                                            ZelUint32 miRows, const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic,
                                            ZelUint32 flags)
{
    // The largest transform that fits both the block and the frame's limit: a 64x64 block with
    // maxTxSize 3 gets t 5, so tx_size 3.
    ZelUint32 t = widthLog2 < heightLog2 ? widthLog2 : heightLog2;
    if (t > ZelUint32(hdr->maxTxSize) + 2) t = ZelUint32(hdr->maxTxSize) + 2;
    mi->tx_size = ZelUint8(t - 2);
    bool kept = false;
    if (flags & 1)
        kept = CodePlane(tile, 0, miCol, miRow, widthLog2, t, miCols, miRows, srcPic, recPic, mi->qindex,
                         ClampIndex(mi->qindex + hdr->delta_q_y_dc),
                         [mi, t](ZelUint32 r, ZelUint32 c) { return t == 2 ? mi->y_modes[(r & 1) * 2 + (c & 1)] : mi->y_modes[3]; });
    if (flags & 2) {
        const ZelUint8 mode = mi->uv_mode;
        ZEL_ASSERT_TEXT(mode < ZEL_VP9_MAX_PRED, "mode < ZEL_VP9_MAX_PRED", "ZelVp9ReconCuIntraWithFixedTuSize_", kFile);
        // Chroma has half the luma side, so its transform is capped there: a 32x32 block with t 5
        // uses 16x16 in chroma, while a 64x64 block can keep 32x32.
        const ZelUint32 tc = t < widthLog2 - 1 ? t : widthLog2 - 1;
        kept = CodeChroma(hdr, tile, mi, miCol, miRow, widthLog2, tc, miCols, miRows, srcPic, recPic) || kept;
    }
    // skip reflects only the planes coded in this call. After a luma-only call, the chroma step
    // has to combine its own result with it, as ZelVp9ReconCuChromaIntraDc_ does.
    mi->skip = !kept;
    return kept ? 1 : 0;
}

// Codes the luma of one 8x8 unit, first as four 4x4 sub-blocks and then, where the frame allows,
// against a whole 8x8 transform using the modes they chose. Returns distortion plus rate, and
// leaves the entry, samples, levels and counts of the winner in place. Chroma is not touched.
ZelUint32 ZelVp9EncodeScuLumaIntra_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                    ZelUint32 miRow, ZelUint8 qIdx)
{
    const ZelVp9Hdr *hdr = &sLyrData->hdr;
    ZEL_ASSERT_TEXT(hdr->delta_q_y_dc == 0, "hdr->delta_q_y_dc == 0", "ZelVp9EncodeScuLumaIntra_", kFile);
    const ZelVideoCodecImage *srcPic = sLyrData->srcPic;
    ZelVideoCodecImage *recPic = sLyrData->recPic;
    const ZelInt32 ss = ZelInt32(srcPic->lumaPitch), rs = ZelInt32(recPic->lumaPitch);
    const ZelUint32 lambda = Lambda(sLyrData, qIdx);
    const bool allow8x8 = hdr->maxTxSize >= kTx8x8;
    const ZelDistortionFn dist = Distortion(sLyrData, 3);
    mi->segment_id = sLyrData->segmentIdIntra;
    mi->depth = 3;
    mi->tx_size = kTx4x4;
    mi->partition = ZEL_VP9_PART_SPLIT;
    mi->qindex = qIdx;
    mi->interp_filter = 3;
    const ZelUint32 x = miCol * 8, y = miRow * 8;
    const bool haveAbove = miRow > 0, haveLeft = miCol > tile->miColStart;
    // The unit's samples, levels and counts, settled once: the stores below (bytes) may alias
    // anything, so nothing is read back from the pictures' or the tile's fields after them.
    const ZelUint8 *const srcUnit = LumaAt(srcPic, x, y);
    ZelUint8 *const recUnit = LumaAt(recPic, x, y);
    ZelInt16 *const store = Store(tile);
    ZelInt16 *const unitLevels = store + ZEL_VP9_SB_COEF_Y + (y & 63) * 64 + (x & 63);
    ZelInt16 *const unitCounts = store + ZEL_VP9_SB_COUNT_Y + ((y & 63) / 4) * 16 + (x & 63) / 4;
    // The split starts with a charge of two lambda, so four sub-blocks must save at least that
    // much over a whole 8x8 block.
    ZelUint32 cost = 2 * lambda;
    bool kept = false;
    // The modes' rates as the 4x4 kernel takes them, where they are small enough for it.
    const bool small = lambda <= 4000;
    const ZelInt32 zeroSad = ZelVp9ZeroLevelsSad4x4_(qIdx, qIdx);
    alignas(16) ZelUint16 modeCosts[10];
    for (ZelUint32 m = 0; m < 10; ++m) modeCosts[m] = ZelUint16(small ? ZelVp9IntraModePenalty[m] * lambda : 0);
    const auto bestMode4x4 = ZelVp9FwdKernels.intraBestMode4x4;
    ZelUint8 modes[4];
    for (ZelUint32 k = 0; k < 4; ++k) {
        const ZelUint32 ox = 4 * (k & 1), oy = 4 * (k >> 1);
        const bool subAbove = haveAbove || oy != 0, subLeft = ox != 0 || haveLeft, right = subAbove && ox == 0;
        // The sub-block's edges are whole inside the picture's 8-aligned size (an above-right
        // run starts a unit), so the predictions scored are the decoder's: the chosen one is
        // written in place as it would predict it.
        ZelUint8 *rec = recUnit + ZelSizeT(oy) * ZelSizeT(rs) + ox;
        const ZelUint8 *src = srcUnit + ZelSizeT(oy) * ZelSizeT(ss) + ox;
        // Both edges are read straight from the picture, so inside the unit they are the
        // reconstruction of the sub-blocks just coded.
        const ZelUint8 *above = subAbove ? rec - rs : nullptr, *left = subLeft ? rec - 1 : nullptr;
        ZelUint8 mode = 0;
        ZelUint32 c = ZelVp9MaxCost;
        if (small) {
            mode = ZelUint8(bestMode4x4(rec, rs, src, ss, above, right, left, rs, modeCosts, &c));
        } else {
            ZelUint32 sads[10];
            alignas(16) ZelUint8 preds[10][16];
            ZelVp9IntraGetSadsPreds4x4_(sads, preds, src, ss, above, right, left, rs);
            for (ZelUint32 m = 0; m < 10; ++m) {
                const ZelUint32 mc = sads[m] + ZelVp9IntraModePenalty[m] * lambda;
                if (mc < c) {
                    c = mc;
                    mode = ZelUint8(m);
                }
            }
            // Brings this branch to the same state as the kernel: the winning prediction is in the
            // picture, ready for the residual.
            CopySamples(preds[mode], 4, rec, rs, 4, 4);
        }
        modes[k] = mode;
        cost += c;
        // The last sub-block's residual waits for the choice of transform: no other sub-block
        // predicts from it, and a whole 8x8 transform replaces it.
        if (k == 3) break;
        ZelInt16 *levels = unitLevels + oy * 64 + ox;
        ZelInt16 *countSlot = unitCounts + (k >> 1) * 16 + (k & 1);
        // Taking the rate off c leaves the bare SAD: with lambda 100 and DC, whose penalty is 1, a
        // cost of 130 means a SAD of 30. The shortcut is limited to the two modes that use the
        // DCT, since the bound is for that transform. The levels and count still have to be
        // cleared, because the store may hold older values.
        if (small && (mode == ZEL_VP9_DC_PRED || mode == ZEL_VP9_D45_PRED) && ZelInt32(c - modeCosts[mode]) <= zeroSad) {
            // Its SAD alone says the DCT keeps no level: the prediction is the reconstruction.
            for (ZelUint32 r = 0; r < 4; ++r) std::memset(levels + r * 64, 0, 4 * sizeof(ZelInt16));
            *countSlot = 0;
        } else {
            kept = CodeLumaResidualAt(tile, src, ss, rec, rs, levels, countSlot, 4, mode, qIdx, qIdx) != 0 || kept;
        }
    }
    std::memcpy(mi->y_modes, modes, 4);
    // Whole 8x8 candidates: the sub-block modes, each once. An 8x8 transform needs a frame that
    // allows it.
    if (allow8x8) {
        ZelUint8 candidates[4];
        ZelUint32 n = 0;
        // Drops repeated modes, so sub-block modes 0, 2, 0, 2 give only two whole-block trials.
        for (ZelUint32 k = 0; k < 4; ++k) {
            bool seen = false;
            for (ZelUint32 i = 0; i < n; ++i) seen = seen || candidates[i] == modes[k];
            if (!seen) candidates[n++] = modes[k];
        }
        // Each candidate's prediction (whole edges: the decoder's) into the slot the best one
        // does not hold.
        alignas(16) ZelUint8 pred8[2][64];
        ZelUint32 bestSlot = 0;
        ZelUint8 kept8 = 0;
        bool whole = false;
        for (ZelUint32 i = 0; i < n; ++i) {
            // The first trial goes to slot 0 and later ones to the slot that is not the best, so a
            // losing trial never overwrites the winner. The edges are still valid although the
            // sub-blocks were reconstructed, since they lie outside the unit.
            ZelUint8 *pred = pred8[bestSlot ^ (i == 0 ? 0u : 1u)];
            if (candidates[i] == ZEL_VP9_DC_PRED) std::memset(pred, DcValue8x8(recUnit, rs, haveAbove, haveLeft), 64);
            else ZelVp9IntraGetPredSamples_(pred, 8, recUnit, rs, 3, haveAbove, haveLeft, 0, candidates[i]);
            const ZelUint32 c = dist(srcUnit, ss, pred, 8) + ZelVp9IntraModePenalty[candidates[i]] * lambda;
            // A tie keeps the split, as does a unit where no candidate is cheaper.
            if (c < cost) {
                whole = true;
                cost = c;
                kept8 = candidates[i];
                bestSlot = ZelUint32(pred - pred8[0]) / 64;
            }
        }
        if (whole) {
            mi->tx_size = kTx8x8;
            mi->partition = ZEL_VP9_PART_NONE;
            std::memset(mi->y_modes, kept8, 4);
            // Replaces the reconstructions of the first three sub-blocks and the bare prediction
            // of the fourth, so that the 8x8 residual is taken against one whole prediction.
            CopySamples(pred8[bestSlot], 8, recUnit, rs, 8, 8);
            // Writes the 8x8 levels over those of the sub-blocks, but only the unit's first count
            // slot. The other three keep what they held, so tx_size decides which slots mean
            // anything.
            mi->skip = CodeLumaResidualAt(tile, srcUnit, ss, recUnit, rs, unitLevels, unitCounts, 8, kept8, qIdx, qIdx) == 0;
            return cost;
        }
    }
    // The split has won, so the fourth sub-block, whose prediction has been waiting in the
    // picture, gets its residual now at row 4, column 4 of the unit.
    const ZelUint32 last = CodeLumaResidualAt(tile, srcUnit + 4 * ZelSizeT(ss) + 4, ss, recUnit + 4 * ZelSizeT(rs) + 4, rs,
                                              unitLevels + 4 * 64 + 4, unitCounts + 16 + 1, 4, modes[3], qIdx, qIdx);
    mi->skip = !(kept || last != 0);
    return cost;
}

// Tries a 16x16 or 32x32 block as a whole against splitCost, the summed cost of its quarters, and
// returns the lower of the two. The quarters must already be coded, because their modes are the
// only candidates. When none is cheaper, the entry and the reconstruction stay as the quarters
// left them.
ZelUint32 ZelVp9EncodeLargerCuLumaIntra_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                         ZelUint32 miRow, ZelUint32 cuSizeLog2, ZelUint32 splitCost)
{
    ZEL_ASSERT_TEXT(cuSizeLog2 >= 4 && cuSizeLog2 <= 5, "cuSizeLog2 >= 4 && cuSizeLog2 <= 5", "ZelVp9EncodeLargerCuLumaIntra_", kFile);
    const ZelVp9Hdr *hdr = &sLyrData->hdr;
    const ZelUint8 largest = cuSizeLog2 == 4 ? kTx16x16 : kTx32x32;
    const ZelUint8 txSize = hdr->maxTxSize < largest ? hdr->maxTxSize : largest;
    const ZelUint32 lambda = Lambda(sLyrData, mi->qindex);
    const ZelUint32 half = 1u << (cuSizeLog2 - 4), stride = sLyrData->aboveLen;
    const ZelVp9Mi *quarters[4] = {mi, mi + half, mi + half * stride, mi + half * stride + half};
    ZelUint8 candidates[4];
    ZelUint32 n = 0;
    for (const ZelVp9Mi *q : quarters) {
        // The last sub-block's mode stands for a quarter, so a unit split into four offers only
        // its bottom-right mode.
        const ZelUint8 m = q->y_modes[3];
        if (m >= ZEL_VP9_MAX_PRED) continue;
        bool seen = false;
        for (ZelUint32 i = 0; i < n; ++i) seen = seen || candidates[i] == m;
        if (!seen) candidates[n++] = m;
    }
    const ZelVideoCodecImage *srcPic = sLyrData->srcPic;
    ZelVideoCodecImage *recPic = sLyrData->recPic;
    const ZelUint32 x = miCol * 8, y = miRow * 8;
    // Predictions go to scratch and not to the picture, where the quarters' reconstruction has to
    // survive in case the split stays cheaper.
    ZelUint8 *pred = tile->predScratch + (y & 63) * 64 + (x & 63);
    const ZelDistortionFn dist = Distortion(sLyrData, cuSizeLog2);
    // Depth counts the splits from 64x64: 2 for a 16x16 block and 1 for a 32x32 block.
    const ZelUint8 depth = ZelUint8(6 - cuSizeLog2);
    const ZelVp9Mi asWas = *mi; // the first unit's entry as the quarters left it
    ZelUint32 best = splitCost;
    ZelUint8 bestMode = 0;
    for (ZelUint32 i = 0; i < n; ++i) {
        ZelVp9IntraGetPredSamples_(pred, 64, LumaAt(recPic, x, y), ZelInt32(recPic->lumaPitch), cuSizeLog2, miRow > 0,
                                   miCol > tile->miColStart, 0, candidates[i]);
        const ZelUint32 c = dist(LumaAt(srcPic, x, y), ZelInt32(srcPic->lumaPitch), pred, 64) + ZelVp9IntraModePenalty[candidates[i]] * lambda;
        if (c < best) {
            mi->skip = 0;
            mi->depth = depth;
            mi->tx_size = txSize;
            mi->partition = ZEL_VP9_PART_NONE;
            best = c;
            bestMode = candidates[i];
        }
    }
    // True only when a candidate won: the quarters leave a greater depth in this entry, 3 under a
    // 16x16 block and 2 or 3 under a 32x32 one.
    if (mi->depth == depth) {
        for (auto &m : mi->y_modes) m = bestMode;
        bool kept = false;
        // Reuse is possible only where the frame's limit makes this block use 8x8 transforms; a
        // larger transform needs its own levels in any case.
        if (txSize == kTx8x8 && LumaCodedWith8x8(sLyrData, tile, mi, miCol, miRow, cuSizeLog2, bestMode, mi, &asWas, &kept)) {
            // What coding the block again would write is in place already.
            mi->tx_size = kTx8x8;
            mi->skip = !kept;
        } else {
            ZelVp9ReconCuIntraWithFixedTuSize_(hdr, tile, mi, miCol, miRow, cuSizeLog2, cuSizeLog2, sLyrData->miCols, sLyrData->miRows,
                                               srcPic, recPic, 1);
        }
    }
    return best;
}

// Codes the luma of a block bottom-up and returns its cost. The four quarters run first, in raster
// order, because the later ones predict from the earlier ones and the whole-block trial needs
// their modes and total cost.
ZelUint32 ZelVp9EncodeCuLumaIntraQuadtree_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                           ZelUint32 miRow, ZelUint32 sizeLog2, ZelUint8 qIdx)
{
    if (sizeLog2 <= 3) return ZelVp9EncodeScuLumaIntra_(sLyrData, tile, mi, miCol, miRow, qIdx);
    // Half the block's side in 8x8 units, 4 for a 64x64 block and 1 for a 16x16 one, which is how
    // far apart the quarters' entries lie.
    const ZelUint32 half = 1u << (sizeLog2 - 4), stride = sLyrData->aboveLen;
    ZelUint32 sum = 0;
    for (ZelUint32 q = 0; q < 4; ++q) {
        const ZelUint32 dc = (q & 1) * half, dr = (q >> 1) * half;
        sum += ZelVp9EncodeCuLumaIntraQuadtree_(sLyrData, tile, mi + dr * stride + dc, miCol + dc, miRow + dr, sizeLog2 - 1, qIdx);
    }
    if (sizeLog2 == 6) return sum; // never tried whole
    return ZelVp9EncodeLargerCuLumaIntra_(sLyrData, tile, mi, miCol, miRow, sizeLog2, sum);
}

// Codes both chroma planes of a block with DC prediction. Luma has to come first, since the
// transform size is derived from its tx_size and its skip is an input.
void ZelVp9ReconCuChromaIntraDc_(const ZelVp9Hdr *hdr, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol, ZelUint32 miRow,
                                 ZelUint32 widthLog2, ZelUint32 heightLog2, const ZelVideoCodecImage *srcPic,
                                 ZelVideoCodecImage *recPic, ZelUint32 miCols, ZelUint32 miRows)
{
    (void)heightLog2;
    mi->uv_mode = ZEL_VP9_DC_PRED;
    const ZelUint32 tc = widthLog2 - 1 < ZelUint32(mi->tx_size) + 2 ? widthLog2 - 1 : ZelUint32(mi->tx_size) + 2;
    const bool kept = CodeChroma(hdr, tile, mi, miCol, miRow, widthLog2, tc, miCols, miRows, srcPic, recPic);
    // The block stays skipped only if luma kept no level and chroma kept none either. Luma alone
    // had set skip up to here.
    mi->skip = mi->skip && !kept;
}

// Walks the partition that luma chose and codes chroma for each block of it. At each size the
// first entry's depth decides: equal to 6 - sizeLog2 it is one block, and otherwise the walk goes
// into the quarters. An entry of depth 1 is thus split at 64x64 and coded whole at 32x32.
void ZelVp9EncodeChromaIntraFollowingLuma_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                           ZelUint32 miRow, ZelUint32 sizeLog2)
{
    static const char *fn = "ZelVp9EncodeChromaIntraFollowingLuma_";
    const ZelUint32 stride = sLyrData->aboveLen;
    const auto whole = [&]() {
        ZelVp9ReconCuChromaIntraDc_(&sLyrData->hdr, tile, mi, miCol, miRow, sizeLog2, sizeLog2, sLyrData->srcPic, sLyrData->recPic,
                                    sLyrData->miCols, sLyrData->miRows);
        // The luma search wrote only the block's first entry, so once skip and uv_mode are final
        // it is spread over the units the block covers. An 8x8 block has a single entry and needs
        // no spreading.
        if (sizeLog2 > 3) ZelVp9MiFillBlock_(mi, stride, sizeLog2, sizeLog2);
    };
    const auto quarters = [&]() {
        const ZelUint32 half = 1u << (sizeLog2 - 4);
        for (ZelUint32 q = 0; q < 4; ++q) {
            const ZelUint32 dc = (q & 1) * half, dr = (q >> 1) * half;
            // Quarters that start outside the picture are passed over, so chroma is coded only for
            // blocks that begin inside it.
            if (miCol + dc >= sLyrData->miCols || miRow + dr >= sLyrData->miRows) continue;
            ZelVp9EncodeChromaIntraFollowingLuma_(sLyrData, tile, mi + dr * stride + dc, miCol + dc, miRow + dr, sizeLog2 - 1);
        }
    };
    switch (sizeLog2) {
    case 6:
        if (mi->depth == 0) whole();
        else quarters();
        return;
    case 5:
        ZEL_ASSERT_TEXT(mi->depth >= 1, "mi->depth >= 2", fn, kFile);
        if (mi->depth == 1) whole();
        else quarters();
        return;
    case 4:
        ZEL_ASSERT_TEXT(mi->depth >= 2, "mi->depth == 3", fn, kFile);
        if (mi->depth == 2) whole();
        else quarters();
        return;
    case 3: whole(); return;
    default: ZEL_ASSERT_TEXT(0, "sizeLog2 == 6", fn, kFile);
    }
}

} // extern "C"
