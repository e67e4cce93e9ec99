// Inter-layer preparation of a finished reference layer's picture.
#include "Video/H264/Codec/Decoder/ZelH264DecInterLayer.h"

#include "Video/H264/Codec/Common/ZelH264Deblock.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Decoder/ZelH264DecLayer.h"

namespace {

// Prepares a decoded reference layer for the layer above it and derives that layer's inter-layer
// predictions: inherited QPs, intra samples and residual. ZelFinishSLyrPicture has to run first,
// because it sets the intraBlSrc image that ZelH264DecIntraBlPrediction_ later reads. The two
// prediction functions walk down the refLayer links, turning the macroblock position into the
// units of the next layer at each step. Same-resolution steps shift by the layer's offsets, and
// 2:1 steps also halve the result.
bool ConstrainedIntra(const ZelH264DecSLyrData *s) { return s != nullptr && s->pps != nullptr && s->pps->constrained_intra_pred_flag; }

// The reference layer's column or row of a position: before the covered region its first,
// beyond it its last.
ZelInt32 CoLocated(ZelInt32 v, ZelInt32 before, ZelInt32 after, ZelInt32 size)
{
    if (v < before) return 0;
    // With size 6 and offsets of 1 on both sides, last is 3, so positions 1 to 4 map to 0 to 3 and
    // position 5 is held at 3. Offsets that leave no covered region make last negative, and the
    // result is then 0.
    const ZelInt32 last = size - before - after - 1;
    return v - before > last ? (last < 0 ? 0 : last) : v - before;
}

// The 2:1 resampling parameters from layer l to its reference layer: l's offsets, and the chroma
// phases of l's sequence parameter set (those of the reference layer from the current slice's
// header when l is the layer being decoded).
void DyadicParams(const ZelH264DecContext *ctx, const ZelH264DecSLyrData *s, const ZelH264DecSLyrData *l,
                  ZelSvcResampleParams *params)
{
    *params = ZelSvcResampleParams{};
    params->leftOffset = l->scaledRefLayerOffsets[0];
    params->topOffset = l->scaledRefLayerOffsets[1];
    const ZelH264Sps *sps = l->sps;
    // The slice header held in ctx describes the layer being decoded, so its reference phases
    // apply to the first step of a walk. Steps further down take them from the sequence parameter
    // set of their own layer.
    const bool top = l == s && ctx != nullptr;
    // Phases are coded plus one, so a flag of 0 gives -1 and a flag of 1 gives 0. Without a
    // parameter set the horizontal phase is -1 and the vertical one 0.
    params->chromaPhaseX = sps != nullptr ? ZelInt32(sps->chroma_phase_x_plus1_flag) - 1 : -1;
    params->chromaPhaseY = sps != nullptr ? ZelInt32(sps->chroma_phase_y_plus1) - 1 : 0;
    params->refChromaPhaseX = top ? ZelInt32(ctx->ref_layer_chroma_phase_x_plus1_flag) - 1
                                  : (sps != nullptr ? ZelInt32(sps->seq_ref_layer_chroma_phase_x_plus1_flag) - 1 : -1);
    params->refChromaPhaseY = top ? ZelInt32(ctx->ref_layer_chroma_phase_y_plus1) - 1
                                  : (sps != nullptr ? ZelInt32(sps->seq_ref_layer_chroma_phase_y_plus1) - 1 : 0);
    ZelSvcSetResamplePhases_(params, 1);
}

// A matrix flagged in either parameter set is enough; a null set counts as having none.
bool Weighted(const ZelH264DecSLyrData *s)
{
    return (s->sps != nullptr && s->sps->seq_scaling_matrix_present_flag) ||
           (s->pps != nullptr && s->pps->pic_scaling_matrix_present_flag);
}

} // namespace

extern "C" {

const ZelH264MbRecord *ZelH264DecCoLocatedMb_(const ZelH264DecSLyrData *s, ZelUint32 mbIndex)
{
    const ZelH264DecSLyrData *r = s->refLayer;
    if (r == nullptr || r->mbs == nullptr || s->nalHeader.no_inter_layer_pred_flag || s->resamplingMode != 0)
        return nullptr;
    const ZelInt32 *off = s->scaledRefLayerOffsets;
    // In a layer 4 macroblocks wide with a right offset of 2, over a reference 2 wide, macroblock
    // 4 is column 0, row 1 and finds record 2, while column 3 is held at column 1.
    const ZelInt32 x = CoLocated(ZelInt32(mbIndex % s->mbWidth), off[0], off[2], s->mbWidth);
    const ZelInt32 y = CoLocated(ZelInt32(mbIndex / s->mbWidth), off[1], off[3], s->mbHeight);
    // The clamp knows this layer's size and offsets but not the reference's size, so the index is
    // checked here before it reaches r->mbs.
    if (x >= ZelInt32(r->mbWidth) || y >= ZelInt32(r->mbHeight)) return nullptr;
    return &r->mbs[ZelUint32(x) + ZelUint32(y) * r->mbWidth];
}

ZelBool ZelH264DecInheritQps_(const ZelH264DecSLyrData *s, ZelH264MbRecord *mb, ZelUint32 mbIndex)
{
    const ZelH264MbRecord *base = ZelH264DecCoLocatedMb_(s, mbIndex);
    // Returning 0 leaves all three QPs of mb as they were.
    if (base == nullptr || mb->coded_block_pattern != 0) return 0;
    const bool inter = mb->mode > ZEL_H264_MB_INTRA_MAX;
    if (!(inter ? mb->residual_prediction_flag : mb->base_mode_flag)) return 0;
    mb->qp = base->qp;
    mb->qpCb = base->qpCb;
    mb->qpCr = base->qpCr;
    return 1;
}

ZelH264Status ZelH264DecIntraBlPrediction_(const ZelH264DecContext *ctx, ZelH264DecSLyrData *s, ZelUint32 mbIndex,
                                           ZelBool singleLoop, ZelUint8 *predY, ZelUint8 *predCb, ZelUint8 *predCr)
{
    if (s->tcoeff_level_prediction_flag || s->refLayer == nullptr) return ZEL_H264_STATUS_UnsupportedMbMode;
    ZelH264DecSLyrData *l = s;
    ZelInt32 x = ZelInt32(mbIndex % s->mbWidth), y = ZelInt32(mbIndex / s->mbWidth);
    for (;;) {
        const ZelInt32 *off = l->scaledRefLayerOffsets;
        // Positions outside the covered region are refused here, not clamped as in CoLocated:
        // there are no base samples to predict from.
        if (x < off[0] || x >= ZelInt32(l->mbWidth) - off[2] || y < off[1] || y >= ZelInt32(l->mbHeight) - off[3])
            return ZEL_H264_STATUS_InvalidBitstream;
        ZelH264DecSLyrData *b = l->refLayer;
        if (b == nullptr || b->mbs == nullptr) return ZEL_H264_STATUS_UnsupportedMbMode;
        const bool dyadic = l->resamplingMode == 1;
        // Two columns share one base macroblock at 2:1: with no offset, columns 2 and 3 both give
        // bx 1.
        const ZelInt32 bx = dyadic ? (x - off[0]) / 2 : x - off[0], by = dyadic ? (y - off[1]) / 2 : y - off[1];
        if (bx >= ZelInt32(b->mbWidth) || by >= ZelInt32(b->mbHeight)) return ZEL_H264_STATUS_InvalidBitstream;
        const ZelH264MbRecord *baseMb = &b->mbs[ZelUint32(bx) + ZelUint32(by) * b->mbWidth];
        // An intra-BL base at equal size took its own prediction from further down, so the walk
        // goes on from b, with x and y now in b's units. An intra-BL base in a layer without a
        // reference layer ends the walk.
        if (!dyadic && baseMb->mode == ZEL_H264_MB_INTRABL && b->refLayer != nullptr) {
            l = b;
            x = bx;
            y = by;
            continue;
        }
        // A multiple-loop reference under an intra picture is fully reconstructed: its picture
        // serves; otherwise the intra macroblocks prepared for the layer above.
        const bool wholePicture = !singleLoop && b->upperLayer != nullptr && b->pps != nullptr &&
                                  !b->pps->constrained_intra_pred_flag && b->upperLayer->intraPicture &&
                                  !b->intraPicture && baseMb->mode > ZEL_H264_MB_INTRA_MAX;
        const ZelVideoCodecImage *src =
            wholePicture || b->intraBlSrc == nullptr ? (b->curPic != nullptr ? &b->curPic->image : nullptr) : b->intraBlSrc;
        if (src == nullptr) return ZEL_H264_STATUS_InvalidBitstream;
        if (!dyadic) {
            ZelResampleIntraBlCopy_(src, baseMb, predY, predCb, predCr, 16, 8);
            return ZEL_H264_STATUS_Success;
        }
        ZelSvcResampleParams params;
        DyadicParams(ctx, s, l, &params);
        ZelSvcIntraBlWork work;
        // The position is passed in l's macroblock units, without the offset but not halved, since
        // it also has to tell which quarter of the base macroblock is wanted.
        const ZelInt32 st = ZelResampleIntraBl1To2_(&params, src, b->mbs, b->mbWidth, b->mbHeight, ZelUint32(x - off[0]),
                                                    ZelUint32(y - off[1]), &work, l->constrained_intra_resampling_flag,
                                                    predY, predCb, predCr, 16, 8);
        return st == 0 ? ZEL_H264_STATUS_Success : ZEL_H264_STATUS_InvalidBitstream;
    }
}

ZelH264Status ZelH264DecPredictResidual_(ZelH264DecContext *ctx, const ZelH264DecSLyrData *s, ZelUint32 mbIndex,
                                         ZelBool singleLoop, ZelBool *written)
{
    *written = 0;
    ZelSvcResidualRef records[2];
    ZelSvcResampleParams params[2];
    ZelUint count = 0;
    const ZelH264DecSLyrData *l = s;
    ZelInt32 x = ZelInt32(mbIndex % s->mbWidth), y = ZelInt32(mbIndex / s->mbWidth);
    for (;;) {
        const ZelH264DecSLyrData *r = l->refLayer;
        if (r == nullptr || r->mbs == nullptr || l->nalHeader.no_inter_layer_pred_flag) break;
        // The flag is tested in every layer reached, beginning with the macroblock being decoded,
        // so the first one that does not predict its residual ends the walk.
        if (!l->mbs[ZelUint32(x) + ZelUint32(y) * l->mbWidth].residual_prediction_flag) break;
        const ZelInt32 *off = l->scaledRefLayerOffsets;
        const ZelInt32 cx = CoLocated(x, off[0], off[2], l->mbWidth), cy = CoLocated(y, off[1], off[3], l->mbHeight);
        if (l->resamplingMode == 1) {
            // Two records are all the resampling takes: a third 2:1 step is refused.
            if (count == 2) return ZEL_H264_STATUS_InvalidBitstream;
            // Without a kept residual image the walk ends, and the steps recorded so far are still
            // used.
            if (r->resReconImg == nullptr) break;
            ZelSvcResidualRef &rec = records[count];
            DyadicParams(ctx, s, l, &params[count]);
            rec.resReconImgBl = r->resReconImg;
            rec.levelsImgBl = r->tcoeffImg;
            rec.mbs = r->mbs;
            rec.widthInMbs = r->mbWidth;
            rec.heightInMbs = r->mbHeight;
            rec.spatialMode = 1;
            rec.params = &params[count];
            const bool w = Weighted(r);
            // Entries 3 to 5 are the inter matrices for Y, Cb and Cr; residual prediction serves
            // inter macroblocks.
            for (int c = 0; c < 3; ++c) rec.weights[c] = w ? r->weightScale4x4[3 + c] : nullptr;
            ++count;
            x = cx / 2;
            y = cy / 2;
        } else {
            // A step at equal size moves the position but adds no record, so it does not count
            // towards the limit of two.
            x = cx;
            y = cy;
        }
        if (x >= ZelInt32(r->mbWidth) || y >= ZelInt32(r->mbHeight)) break;
        l = r;
    }
    // No 2:1 step was recorded, so nothing is upsampled and *written stays 0.
    if (count == 0) return ZEL_H264_STATUS_Success;
    const ZelSvcResidualRef *list[2] = {&records[0], count > 1 ? &records[1] : nullptr};
    *written = ZelResampleResiduesWithIdct_(list, &ctx->slice, &s->mbs[mbIndex], singleLoop, !singleLoop, 1) != 0;
    return ZEL_H264_STATUS_Success;
}

ZelBool ZelH264DecPredictedFromAbove_(const ZelH264DecSLyrData *s)
{
    return s->upperLayer != nullptr && !s->upperLayer->nalHeader.no_inter_layer_pred_flag;
}

ZelBool ZelH264DecIsSingleLoop(const ZelH264DecSLyrData *upper, const ZelH264DecSLyrData *ref, ZelBool isTl0,
                               ZelUint32 decLoopMode)
{
    const bool loop = decLoopMode == 0 || (decLoopMode == 1 && !isTl0);
    // The PPS of ref decides whenever ref is given, even if that PPS is null, which counts as
    // unconstrained; upper's is not consulted then.
    const bool constrained = ConstrainedIntra(ref != nullptr ? ref : upper);
    return loop && constrained && !upper->store_ref_base_pic_flag;
}

void ZelFinishSLyrPicture(ZelH264DecSLyrData *u, ZelH264DecSLyrData *r, ZelBool isTl0, ZelUint32 decLoopMode)
{
    // The numMbs check also keeps the inclusive range end numMbs - 1 below from wrapping around.
    if (r == nullptr || r->curPic == nullptr || r->mbs == nullptr || r->numMbs == 0) return;
    const bool singleLoop = ZelH264DecIsSingleLoop(u, r, isTl0, decLoopMode);
    const bool ownDeblock =
        r->upperLayer != nullptr && !singleLoop && !ConstrainedIntra(r) && u->intraPicture && !r->intraPicture;
    const bool dyadic = u->resamplingMode == 1;
    // The copy has to come before r's own deblocking further down, so that it takes the samples
    // unfiltered; the inter-layer filter then works on the copy with u's settings. The source
    // pointer is set on every call, the copy made once per picture.
    if (dyadic && r->intraBlImg != nullptr) {
        r->intraBlSrc = r->intraBlImg;
        if (!r->intraCopyDone) {
            ZelH264CopyIntraMbs_(&r->curPic->image, r->intraBlImg, r->mbs, r->numMbs);
            r->intraCopyDone = 1;
        }
    }
    const ZelUint8 intraBl = ZelUint8(r->resamplingMode);
    if (ownDeblock) {
        if (r->refLayer == nullptr) ZelH264DecPrepareNonZeroFlags_(r);
        ZelH264DeblockMbs_(&r->curPic->image, r->mbs, r->mbAvailMap, r->mbWidth, 0, r->numMbs - 1, intraBl);
        // The value in the first macroblock decides for the whole picture. The flag keeps repeated
        // calls for the same picture from running this pass twice.
        if (!r->secondDeblockDone && r->mbs[0].disable_deblocking_filter_idc == 3) {
            ZelH264DeblockPicture_(&r->curPic->image, r->mbs, r->mbAvailMap, r->mbWidth, r->numMbs, intraBl);
            r->secondDeblockDone = 1;
        }
    }
    if (u->resamplingMode == 0) {
        r->intraBlSrc = &r->curPic->image;
    } else if (!r->interLayerDeblockDone && r->intraBlSrc != nullptr) {
        // The offsets are coded halved, so -3 becomes -6. A value of 1 turns the filter off.
        if (u->disable_deblocking_filter_idc_inter_layer != 1)
            ZelH264DeblockMbRange_(r->intraBlSrc, r->mbs, r->mbAvailMap, r->mbWidth, 0, r->numMbs - 1, intraBl,
                                   u->disable_deblocking_filter_idc_inter_layer,
                                   ZelInt8(2 * u->inter_layer_slice_alpha_c0_offset_div2),
                                   ZelInt8(2 * u->inter_layer_slice_beta_offset_div2));
        // Set even when the filter is off, so the settings u has on the first call hold for the
        // whole picture.
        r->interLayerDeblockDone = 1;
    }
}

} // extern "C"
