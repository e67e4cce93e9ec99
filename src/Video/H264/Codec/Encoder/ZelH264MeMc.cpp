// Macroblock record update and motion compensation after the inter decision.
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"

#include <cstddef>

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"

namespace {

// Named in the assertions of both functions below.
constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264MotionEstimation";
// Cells of the four 8x8 blocks in refIdxCache, whose rows are four cells apart: 5 and 6 are the
// upper pair, 9 and 10 the lower, so cell - 4 is above and cell - 1 is to the left.
constexpr ZelUint8 kMcRefCell[4] = {5, 6, 9, 10};

// Sample offset of the 4x4 block b (block-scan order) inside the macroblock.
constexpr int BlockSampleX(int b)
{
    // Bit 2 picks the right 8x8 column and bit 0 the right 4x4 column inside it: block 6 gives 8 +
    // 0 = 8.
    return 8 * ((b >> 2) & 1) + 4 * (b & 1);
}
constexpr int BlockSampleY(int b)
{
    // Bit 3 picks the lower 8x8 row and bit 1 the lower 4x4 row inside it: block 6 gives 0 + 4 =
    // 4, so it lies at (8, 4).
    return 8 * (b >> 3) + 4 * ((b >> 1) & 1);
}

// Vector limits of one macroblock in quarter samples, both ends included.
struct Bounds {
    ZelInt32 minX, maxX, minY, maxY;
    // ox and oy shift the window for a partition that starts inside the macroblock. One 8 samples
    // to the right passes ox = -32, so it may point 8 samples further left and 8 less to the
    // right, which keeps position plus vector in the same range. The sums are 32-bit and narrowed
    // only after clamping.
    ZelH264Mv Clamp(ZelH264Mv v, ZelInt32 ox, ZelInt32 oy) const
    {
        ZelInt32 x = v.x, y = v.y;
        if (x < minX + ox) x = minX + ox;
        if (x > maxX + ox) x = maxX + ox;
        if (y < minY + oy) y = minY + oy;
        if (y > maxY + oy) y = maxY + oy;
        return ZelH264Mv{ZelInt16(x), ZelInt16(y)};
    }
};

ZelH264Mv Diff(ZelH264Mv a, ZelH264Mv b)
{
    // The difference wraps modulo 65536: 32767 - (-1) is stored as -32768.
    return ZelH264Mv{ZelInt16(ZelUint16(a.x - b.x)), ZelInt16(ZelUint16(a.y - b.y))};
}

// Stores a vector and its difference for one 4x4 block, in the macroblock record and, on request,
// in the neighbour caches that later predictions in this macroblock read.
struct Writer {
    ZelH264Mb *mb;
    ZelH264MbNeighbours *nbr;
    void Fill(int b, ZelH264Mv v, ZelH264Mv d, bool cells)
    {
        mb->mvL0[b] = v;
        mb->mvdL0[b] = d;
        if (cells) {
            nbr->mvCache[ZelH264MeBlockCell[b]] = v;
            nbr->mvdCache[ZelH264MeBlockCell[b]] = d;
        }
    }
};

} // namespace

extern "C" {

// Cell of each 4x4 block, in block-scan order, in mvCache and mvdCache. Rows are six cells apart
// and block 0 sits at 7, which leaves a row above and a column to the left for neighbouring
// macroblocks. Block 6 at (8, 4) is 7 + 6 + 2 = 15.
const ZelUint8 ZelH264MeBlockCell[16] = {7, 8, 13, 14, 9, 10, 15, 16, 19, 20, 25, 26, 21, 22, 27, 28};

// Copies the chosen vectors from the context into the macroblock record, with their differences
// from the predictors. Each partition is clamped first (unless isEl is set), then predicted, then
// subtracted, so the difference belongs to the vector stored. Clamped vectors and new predictors
// are also written back to the context. Partitions must go in coding order, because later ones are
// predicted from earlier ones through the caches.
void ZelMEUpdateMBStruct_(const ZelInt16 *const xBounds[2], const ZelInt16 *const yBounds[2], ZelH264EncSlice *slice,
                          ZelH264MeContext *ctx, ZelH264Mb *mb, ZelBool isEl)
{
    const Bounds bounds{xBounds[0][slice->mbX], xBounds[1][slice->mbX], yBounds[0][slice->mbY],
                        yBounds[1][slice->mbY]};
    ZelH264MbNeighbours &nbr = slice->nbr;
    Writer w{mb, &nbr};
    switch (mb->mb_type) {
    case 0: {
        ZelH264Mv &v = ctx->mvByShape[ZEL_H264_ME_MV16x16];
        ZelH264Mv &p = ctx->mvpByShape[ZEL_H264_ME_MVP16x16][0];
        if (!isEl) v = bounds.Clamp(v, 0, 0);
        else if (!mb->motion_prediction_flag_l0[0]) ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, 0, &p);
        // The vector and its difference read once: the record's stores could otherwise reach the
        // context, and both would be read again for every block.
        const ZelH264Mv v0 = v, d = Diff(v0, p);
        for (int b = 0; b < 16; ++b) w.Fill(b, v0, d, false);
        break;
    }
    case 1:
        for (int k = 0; k <= 2; k += 2) {
            // k is the 8x8 block where the half starts, 0 or 2. For the lower half the y shift is
            // -32, the predictor entry is 8 and the blocks are 8 to 15.
            ZelH264Mv &v = ctx->mvByShape[ZEL_H264_ME_MV16x8 + k];
            ZelH264Mv &p = ctx->mvpByShape[ZEL_H264_ME_MVP16x8][4 * k];
            if (!isEl) v = bounds.Clamp(v, 0, -16 * k);
            // With the flag set, the predictor already in the context is used. The 3 is the
            // partition's width in 4x4 columns less one.
            if (!mb->motion_prediction_flag_l0[k])
                ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, 1, 0, mb->ref_idx_l0[k], ZelUint32(k), 0, 3, &p);
            const ZelH264Mv d = Diff(v, p);
            for (int b = 4 * k; b < 4 * k + 8; ++b) w.Fill(b, v, d, false);
            if (k == 0) {
                // The lower half starts at block 8, cell 19. Its upper neighbour is cell 13 (block
                // 2), so that cell must hold the upper half's motion before the next pass
                // predicts.
                nbr.refIdxCache[5] = mb->ref_idx_l0[0];
                nbr.mvCache[13] = v;
                nbr.mvdCache[13] = d;
            }
        }
        break;
    case 2:
        for (int k = 0; k <= 1; ++k) {
            ZelH264Mv &v = ctx->mvByShape[ZEL_H264_ME_MV8x16 + k];
            ZelH264Mv &p = ctx->mvpByShape[ZEL_H264_ME_MVP8x16][4 * k];
            if (!isEl) v = bounds.Clamp(v, -32 * k, 0);
            if (!mb->motion_prediction_flag_l0[k])
                ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, 0, 1, mb->ref_idx_l0[k], ZelUint32(k), 0, 1, &p);
            const ZelH264Mv d = Diff(v, p);
            // Block-scan order splits an 8-wide column into two runs: the right one covers 4 to 7
            // and 12 to 15.
            for (int b = 4 * k; b < 4 * k + 4; ++b) {
                w.Fill(b, v, d, false);
                w.Fill(b + 8, v, d, false);
            }
            if (k == 0) {
                // Cell 8 (block 1) is the left neighbour of block 4, cell 9, where the right half
                // starts.
                nbr.refIdxCache[5] = mb->ref_idx_l0[0];
                nbr.mvCache[8] = v;
                nbr.mvdCache[8] = d;
            }
        }
        break;
    case 3:
    case 4:
        for (int j = 0; j < 4; ++j) {
            // Stored before predicting, since the sub-partitions of this 8x8 block are neighbours
            // of one another.
            nbr.refIdxCache[kMcRefCell[j]] = mb->ref_idx_l0[j];
            const ZelUint8 sub = mb->sub_mb_type[j];
            ZEL_ASSERT_TEXT(sub <= 3, "0", "ZelMEUpdateMBStruct_", kFile);
            // Per sub_mb_type: the vectors' first entry, predictor row, width minus one, the
            // sub-partitions' block-scan offsets and the blocks each covers.
            static constexpr int kMvBase[4] = {ZEL_H264_ME_MV8x8, ZEL_H264_ME_MV8x4, ZEL_H264_ME_MV4x8,
                                               ZEL_H264_ME_MV4x4};
            static constexpr int kMvpRow[4] = {ZEL_H264_ME_MVP8x8, ZEL_H264_ME_MVP8x4, ZEL_H264_ME_MVP4x8,
                                               ZEL_H264_ME_MVP4x4};
            static constexpr int kCount[4] = {1, 2, 2, 4};
            static constexpr int kOffsets[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
            for (int i = 0; i < kCount[sub]; ++i) {
                const int s = kOffsets[sub][i];
                const int b = 4 * j + s;
                ZelH264Mv &v = ctx->mvByShape[kMvBase[sub] + b];
                ZelH264Mv &p = ctx->mvpByShape[kMvpRow[sub]][b];
                if (!isEl) v = bounds.Clamp(v, -4 * BlockSampleX(b), -4 * BlockSampleY(b));
                if (!mb->motion_prediction_flag_l0[j]) {
                    // The second 8x4 has the 8x8 block to its right as upper-right neighbour, and
                    // that block is not coded yet. Its reference cell is marked unavailable so
                    // that old motion there is not used; the next j stores the real reference. For
                    // j = 1 and 3 that neighbour lies outside the macroblock.
                    if (sub == 1 && s == 2 && (j == 0 || j == 2)) nbr.refIdxCache[j == 0 ? 6 : 10] = ZEL_H264_NBR_NA;
                    ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, 0, 0, mb->ref_idx_l0[j], ZelUint32(j),
                                      ZelUint32(s), sub <= 1 ? 1 : 0, &p);
                }
                const ZelH264Mv d = Diff(v, p);
                switch (sub) {
                case 0:
                    // The top-left cell is left out of the caches: later 8x8 blocks touch this one
                    // only along its right column and bottom row, which are the other three cells.
                    for (int q = 0; q < 4; ++q) w.Fill(4 * j + q, v, d, q != 0);
                    break;
                case 1:
                    w.Fill(b, v, d, true);
                    w.Fill(b + 1, v, d, true);
                    break;
                case 2:
                    w.Fill(b, v, d, true);
                    w.Fill(b + 2, v, d, true);
                    break;
                default:
                    w.Fill(b, v, d, true);
                    break;
                }
            }
        }
        break;
    case 9: {
        // The skip vector is taken unclamped and with a zero difference; ZelMEMotionCompensate_
        // clamps its own copy.
        const ZelH264Mv v = ctx->mvByShape[ZEL_H264_ME_MVPSKIP];
        for (int b = 0; b < 16; ++b) w.Fill(b, v, ZelH264Mv{0, 0}, false);
        break;
    }
    default:
        ZEL_ASSERT_TEXT(false, "0", "ZelMEUpdateMBStruct_", kFile);
        break;
    }
}

// Builds the luma and chroma prediction from the vectors and reference indices in the macroblock
// record, one partition at a time. The record must be filled in first.
void ZelMEMotionCompensate_(const sLyrData *layer, ZelH264EncSlice *slice, ZelH264Mb *mb, const ZelFrameList *refList,
                            ZelUint8 *predY, ZelInt32 predYStride, ZelUint8 *predCb, ZelUint8 *predCr,
                            ZelInt32 predCStride, ZelBool isEl)
{
    // This changes the record itself, so the macroblock is predicted as one 16x16 block from the
    // vector of block 0 and keeps type 9 afterwards.
    if (isEl && mb->mode == ZEL_H264_MB_PSKIP && (slice->ownMotion || mb->base_mode_flag)) mb->mb_type = 9;
    // The pitches of the first reference serve for every reference, so all pictures in the list
    // must share them.
    const ZelInt32 lumaStride = ZelInt32(refList->refPicList0[0]->image.lumaPitch);
    const ZelInt32 chromaStride = ZelInt32(refList->refPicList0[0]->image.chromaPitch);
    // Every vector is clamped to the layer's limits: a search vector lies inside them already, but
    // a P_Skip prediction, or motion an enhancement layer takes from the layer below (scaled for a
    // larger layer), can point further out than the padding reaches. Beyond the limits the block
    // lies wholly in repeated edge samples, so clamping gives the prediction a decoder makes.
    const bool clamp = true;
    const Bounds bounds{layer->mvClampMinX[slice->mbX], layer->mvClampMaxX[slice->mbX],
                        layer->mvClampMinY[slice->mbY], layer->mvClampMaxY[slice->mbY]};
    // One partition: its first 4x4 block, size, and the 8x8 block whose reference it uses.
    const auto predict = [&](int b, int width, int height, int refBlock) {
        // The first block's vector stands for the whole partition. Clamping works on a copy, so
        // the vector and difference in the record stay as they were.
        ZelH264Mv v = mb->mvL0[b];
        if (clamp) v = bounds.Clamp(v, 0, 0);
        const ZelH264CodecImage *ref = refList->refPicList0[mb->ref_idx_l0[refBlock] & 63];
        const int px = BlockSampleX(b), py = BlockSampleY(b);
        // The shift rounds down and the low two bits give the fraction: -5 becomes -2 whole
        // samples plus 3/4, that is -1.25.
        const ZelUint8 *src = ref->image.lumaOrigin + mb->lumaOffset + std::ptrdiff_t(py + (v.y >> 2)) * lumaStride +
                              px + (v.x >> 2);
        ZelUint8 *dst = predY + std::ptrdiff_t(py) * predYStride + px;
        if (((v.x | v.y) & 3) != 0)
            ZelH264LumaMc(src, lumaStride, dst, predYStride, v.x & 3, v.y & 3, width, height);
        else
            ZelCopyBlock(src, lumaStride, dst, predYStride, ZelUint32(width), ZelUint32(height));
        // Both chroma planes in one call: the two-plane kernel interpolates them side by side.
        const std::ptrdiff_t from = mb->chromaOffset + std::ptrdiff_t(py / 2 + (v.y >> 3)) * chromaStride + px / 2 +
                                    (v.x >> 3);
        const std::ptrdiff_t to = std::ptrdiff_t(py / 2) * predCStride + px / 2;
        // Chroma has half the luma resolution, so the same vector counts in eighths: -5 becomes -1
        // plus 3/8. A 4x4 luma block gives 2x2 chroma samples.
        ZelH264ChromaMcPair(ref->image.uOrigin + from, ref->image.vOrigin + from, chromaStride, predCb + to,
                            predCr + to, predCStride, v.x & 7, v.y & 7, width / 2, height / 2);
    };
    switch (mb->mb_type) {
    case 0:
    case 9:
        predict(0, 16, 16, 0);
        break;
    case 1:
        predict(0, 16, 8, 0);
        // Block 8 starts the lower half, which uses the reference of 8x8 block 2.
        predict(8, 16, 8, 2);
        break;
    case 2:
        predict(0, 8, 16, 0);
        predict(4, 8, 16, 1);
        break;
    case 3:
    case 4:
        for (int j = 0; j < 4; ++j) {
            const int b = 4 * j;
            switch (mb->sub_mb_type[j]) {
            case 0:
                predict(b, 8, 8, j);
                break;
            case 1:
                predict(b, 8, 4, j);
                // Two blocks on in scan order is the lower half of the 8x8 block; one block on, as
                // for 4x8, is the right half.
                predict(b + 2, 8, 4, j);
                break;
            case 2:
                predict(b, 4, 8, j);
                predict(b + 1, 4, 8, j);
                break;
            case 3:
                for (int s = 0; s < 4; ++s) predict(b + s, 4, 4, j);
                break;
            default:
                ZEL_ASSERT_TEXT(false, "0", "ZelMEMotionCompensate_", kFile);
                break;
            }
        }
        break;
    default:
        ZEL_ASSERT_TEXT(false, "0", "ZelMEMotionCompensate_", kFile);
        break;
    }
}

} // extern "C"
