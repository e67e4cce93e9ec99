#include "Video/H264/Codec/Encoder/ZelH264EncMbEl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Video/CodecCommon/ZelBlkNeighbors.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264MbRecon.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Common/ZelH264Pps.h"

namespace {

// An inter macroblock of a quality layer: coded with base_mode_flag, so that its partitions,
// reference indices and vectors are the co-located base macroblock's (a skipped base macroblock
// lends its skip vector as one 16x16 partition), and its residual coded against that motion's
// prediction from the layer's reference pictures. A background macroblock, or one left without
// residual, whose motion P_Skip would describe becomes skipped.
void EncodeInterMbQuality(ZelH264EncSlice *slice, sLyrData *layer, const sLyrData *base, ZelUint32 mbAddr)
{
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    const ZelH264Mb &baseMb = base->mbs[mbAddr];
    const ZelH264Pps *pps = layer->pps;
    const ZelUint8 availability = layer->mbAvailability[mbAddr];
    ZelH264MeMbInfo *mbInfo = layer->meMbInfo != nullptr ? &layer->meMbInfo[mbAddr] : nullptr;
    ZelEncMbSamples samples;
    const ZelInt32 qp = ZelEncodeMbStart_(slice, layer, mbAddr, &samples);
    mb->base_mode_flag = 1;
    mb->residual_prediction_flag = 0;
    std::fill(std::begin(mb->motion_prediction_flag_l0), std::end(mb->motion_prediction_flag_l0), ZelUint8(1));

    // The base's motion, unchanged.
    mb->mode = ZEL_H264_MB_INTER;
    mb->mb_type = baseMb.mode == ZEL_H264_MB_PSKIP ? ZelUint8(0) : baseMb.mb_type;
    std::copy(std::begin(baseMb.sub_mb_type), std::end(baseMb.sub_mb_type), mb->sub_mb_type);
    std::copy(std::begin(baseMb.ref_idx_l0), std::end(baseMb.ref_idx_l0), mb->ref_idx_l0);
    std::copy(std::begin(baseMb.mvL0), std::end(baseMb.mvL0), mb->mvL0);
    // Deblocking compares the pictures the partitions refer to.
    for (ZelUint q = 0; q < 4; ++q) mb->refPicId[q] = layer->refList->refPicList0[mb->ref_idx_l0[q] & 63]->imageId;
    std::fill(std::begin(mb->mvdL0), std::end(mb->mvdL0), ZelH264Mv{0, 0});
    ZelH264FillMbNeighbours_(mb, availability, layer->widthInMbs, &slice->nbr);

    const ZelUint8 *srcY = samples.srcY, *srcCb = samples.srcCb, *srcCr = samples.srcCr;
    ZelUint8 *recY = samples.recY, *recCb = samples.recCb, *recCr = samples.recCr;
    const ZelInt32 srcStride = samples.srcStride, srcStrideC = samples.srcStrideC;
    const ZelInt32 recStride = samples.recStride, recStrideC = samples.recStrideC;
    ZelInt16 coef[384], residual[384];

    ZelMEMotionCompensate_(layer, slice, mb, layer->refList, slice->predY, 16, slice->predCb, slice->predCr, 8, 0);
    const auto skipDescribes = [&] {
        if (mb->mb_type != 0 || mb->ref_idx_l0[0] != 0) return false;
        ZelH264Mv skip{0, 0};
        ZelH264PredictPSkipMv_(slice->nbr.mvCache, slice->nbr.refIdxCache, availability, &skip);
        return mb->mvL0[0].x == skip.x && mb->mvL0[0].y == skip.y;
    };
    if (mbInfo != nullptr && ZelEncodeMbIsBackground_(layer, mbInfo) && skipDescribes()) {
        // Background: the prediction is the picture.
        for (int r = 0; r < 16; ++r) std::memcpy(recY + r * recStride, slice->predY + 16 * r, 16);
        for (int r = 0; r < 8; ++r) {
            std::memcpy(recCb + r * recStrideC, slice->predCb + 8 * r, 8);
            std::memcpy(recCr + r * recStrideC, slice->predCr + 8 * r, 8);
        }
        slice->cbpY = 0;
        slice->cbpC = 0;
        mb->transform_size_8x8_flag = 0;
    } else {
        ZelUint8 transform8x8 =
            ZelUint8(layer->transformSelection != 0 && pps->transform_8x8_mode_flag && ZelEncodeMbPartitionsAllow8x8_(mb));
        ZelH264CodeInterMb_(srcY, srcCb, srcCr, srcStride, srcStrideC, coef, coef + 256, coef + 320, 16, 8, residual,
                            residual + 256, residual + 320, 16, 8, recY, recCb, recCr, recStride, recStrideC,
                            slice->predY, slice->predCb, slice->predCr, slice, qp, mb->qpCb, mb->qpCr, 0, &transform8x8,
                            1, 1, nullptr, 0, 15);
        mb->transform_size_8x8_flag = transform8x8;
        if (slice->cbpY == 0) mb->transform_size_8x8_flag = 0;
    }
    const bool skipped = slice->cbpY == 0 && slice->cbpC == 0 && skipDescribes();
    if (skipped) {
        mb->mode = ZEL_H264_MB_PSKIP;
        mb->mb_type = 9;
        std::fill(std::begin(mb->refPicId), std::end(mb->refPicId), layer->refList->refPicList0[0]->imageId);
    }
    mb->coded_block_pattern = ZelUint8(slice->cbpY | slice->cbpC << 4);
    ZelEncodeMbSetNonZeroFlags_(slice, mb, slice->coefY, false);
}

} // namespace

extern "C" {

ZelBool ZelEncodeMbElIntraRefresh_(const sLyrData *el, const sLyrData *base)
{
    (void)el;
    return base->codingType != 3 && base->upperLayer != nullptr && base->upperLayer->codingType == 3;
}

ZelUint ZelResampleIntraBLPixels(const sLyrData *el, const sLyrData *base, ZelH264EncSlice *slice, ZelUint32 mbAddr)
{
    if (el->sMode > 1) return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    ZelUint32 x = mbAddr % el->widthInMbs, y = mbAddr / el->widthInMbs;
    if (el->sMode == 1) {
        // Twice the size: the base quadrant upsampled. The resampler reads the inter-layer intra
        // picture at the base records' offsets, so it must have the reconstruction's geometry.
        const ZelVideoCodecImage &r = base->codedImage->image;
        const ZelVideoCodecImage *il = base->ilIntraImage != nullptr ? base->ilIntraImage : &r;
        const ZelH264Mb &quadrantBase = base->mbs[x / 2 + y / 2 * base->widthInMbs];
        if (ZelEncodeMbElIntraRefresh_(el, base) && quadrantBase.mode > ZEL_H264_MB_INTRA_MAX) il = &r;
        if (il->lumaPitch != r.lumaPitch || il->chromaPitch != r.chromaPitch)
            return ZEL_H264_STATUS_UnsupportedSpatialScalability;
        ZelSvcResampleParams params{};
        params.chromaPhaseX = el->chromaPhaseX;
        params.chromaPhaseY = el->chromaPhaseY;
        params.refChromaPhaseX = el->refChromaPhaseX;
        params.refChromaPhaseY = el->refChromaPhaseY;
        ZelSvcSetResamplePhases_(&params, 1);
        ZelSvcIntraBlWork work;
        const ZelInt32 st = ZelResampleIntraBl1To2_(&params, il, base->mbs, base->widthInMbs, base->heightInMbs, x, y,
                                                    &work, el->constrainedIntraResampling, slice->intraPredY,
                                                    slice->intraPredCb, slice->intraPredCr, 16, 8);
        return st == 0 ? 0u : ZelUint(ZEL_H264_STATUS_UnsupportedSpatialScalability);
    }
    const ZelH264Mb &baseMb = base->mbs[x + y * base->widthInMbs];
    // The inter-layer intra picture holds the base's intra macroblocks at their places; an inter
    // base macroblock under a layer intra refresh predicts from the whole reconstruction.
    const bool whole = base->ilIntraImage == nullptr ||
                       (ZelEncodeMbElIntraRefresh_(el, base) && baseMb.mode > ZEL_H264_MB_INTRA_MAX);
    const ZelVideoCodecImage &pic = whole ? base->codedImage->image : *base->ilIntraImage;
    const std::ptrdiff_t ly = whole ? baseMb.lumaOffset : std::ptrdiff_t(16 * y) * pic.lumaPitch + 16 * x;
    const std::ptrdiff_t cy = whole ? baseMb.chromaOffset : std::ptrdiff_t(8 * y) * pic.chromaPitch + 8 * x;
    for (int r = 0; r < 16; ++r) std::memcpy(slice->intraPredY + 16 * r, pic.lumaOrigin + ly + r * pic.lumaPitch, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(slice->intraPredCb + 8 * r, pic.uOrigin + cy + r * pic.chromaPitch, 8);
        std::memcpy(slice->intraPredCr + 8 * r, pic.vOrigin + cy + r * pic.chromaPitch, 8);
    }
    return 0;
}

ZelUint ZelEncodeMbEl_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr)
{
    const sLyrData *base = layer->lowerLayer;
    // A quality layer over a scalable layer refines the base's coefficients: not built yet.
    if (base == nullptr || layer->sMode > 1 || layer->upperLayer != nullptr || layer->tcoeffLevelPrediction ||
        (layer->sMode == 0 && base->lowerLayer != nullptr))
        return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    // The I_BL prediction is built first: where it cannot be, nothing is touched.
    if (mb->mode == ZEL_H264_MB_INTRABL && ZelResampleIntraBLPixels(layer, base, slice, mbAddr) != 0)
        return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    const bool refresh = ZelEncodeMbElIntraRefresh_(layer, base);
    // A layer intra refresh makes every macroblock that is no I_BL candidate a regular intra one.
    if (refresh && mb->mode != ZEL_H264_MB_INTRABL) {
        mb->mode = ZEL_H264_MB_INTRA4x4;
        mb->mb_type = 0;
    }
    if (!refresh && mb->mode != ZEL_H264_MB_INTRABL) {
        // The inter side: built for a quality layer, whose motion is the co-located base
        // macroblock's, over a predicted base macroblock, in a predicted slice.
        const ZelH264Mb &baseMb = base->mbs[mbAddr];
        if (mb->mode <= ZEL_H264_MB_INTRA_MAX || layer->sMode != 0 || layer->refList == nullptr ||
            slice->sh.slice_type != ZEL_H264_SLICE_EP || baseMb.mode <= ZEL_H264_MB_INTRA_MAX ||
            baseMb.mode == ZEL_H264_MB_INTRABL)
            return ZEL_H264_STATUS_UnsupportedSpatialScalability;
        EncodeInterMbQuality(slice, layer, base, mbAddr);
        return 0;
    }

    const ZelH264Pps *pps = layer->pps;
    const ZelUint8 availability = layer->mbAvailability[mbAddr];
    ZelH264MeMbInfo *mbInfo = layer->meMbInfo != nullptr ? &layer->meMbInfo[mbAddr] : nullptr;
    ZelEncMbSamples samples;
    const ZelInt32 qp = ZelEncodeMbStart_(slice, layer, mbAddr, &samples);
    mb->base_mode_flag = 1;
    mb->residual_prediction_flag = 0;
    mb->transform_size_8x8_flag = ZelUint8(layer->transformSelection != 0 && pps->transform_8x8_mode_flag);
    std::memset(mb->motion_prediction_flag_l0, 0, sizeof mb->motion_prediction_flag_l0);
    const ZelUint32 lambda = ZelH264EncMbThresholds[0][qp];

    const ZelUint8 *srcY = samples.srcY, *srcCb = samples.srcCb, *srcCr = samples.srcCr;
    ZelUint8 *recY = samples.recY, *recCb = samples.recCb, *recCr = samples.recCr;
    const ZelInt32 srcStride = samples.srcStride, srcStrideC = samples.srcStrideC;
    const ZelInt32 recStride = samples.recStride, recStrideC = samples.recStrideC;
    ZelInt16 coef[384], residual[384];
    const bool pSlice = slice->sh.slice_type == ZEL_H264_SLICE_EP;

    bool intraBl = mb->mode == ZEL_H264_MB_INTRABL;
    const ZelUint8 intraAvail = ZelEncodeMbIntraAvailability_(layer, mb, availability);
    ZelUint32 lumaCost = 0, chromaCost = 0;
    ZelUint8 lumaMode = ZEL_H264_MB_INTRA16x16, chromaMode = 0;
    bool searched = false;
    const auto chooseIntra = [&] {
        lumaMode = ZelEncodeIntraLumaMode_(slice, layer, mb, intraAvail, srcY, srcStride, recY, recStride, &lumaCost);
        ZelEncodeIntraChromaMode_(srcCb, srcCr, srcStrideC, recCb, recCr, recStrideC, intraAvail, lambda, &chromaCost,
                                  &chromaMode, slice->intraPredCb, slice->intraPredCr);
        searched = true;
    };
    if (intraBl) {
        // With the synthetic flag, in a predicted slice, regular intra may beat the base's
        // samples; the searches overwrite the prediction, which is built again for I_BL.
        if (layer->synthetic && pSlice && mbInfo != nullptr &&
            (mbInfo->mbFlags & ZEL_H264_ME_STATIC_FLAGS) != ZEL_H264_ME_STATIC_FLAGS) {
            ZelResampleIntraBLPixels(layer, base, slice, mbAddr);
            const ZelUint32 blSad = ZelSad16x16(srcY, srcStride, slice->intraPredY, 16);
            const ZelUint32 blChroma =
                ZelSad8x8_Sse_(srcCb, srcStrideC, slice->intraPredCb, 8) + ZelSad8x8_Sse_(srcCr, srcStrideC, slice->intraPredCr, 8);
            if (blSad > ZelH264EncMbThresholds[1][qp]) {
                chooseIntra();
                if (lumaCost + chromaCost < blSad + blChroma) intraBl = false;
            }
        }
    }

    if (intraBl) {
        // I_BL: the base's samples (upsampled for a spatial layer) as prediction, the residual
        // coded as an inter macroblock's (a non-scalable base has no coefficients to refine).
        mb->mode = ZEL_H264_MB_INTRABL;
        if (pSlice) mb->mb_type = 5;
        ZelResampleIntraBLPixels(layer, base, slice, mbAddr);
        ZelUint8 transform8x8 = mb->transform_size_8x8_flag;
        ZelH264CodeInterMb_(srcY, srcCb, srcCr, srcStride, srcStrideC, coef, coef + 256, coef + 320, 16, 8, residual,
                            residual + 256, residual + 320, 16, 8, recY, recCb, recCr, recStride, recStrideC,
                            slice->intraPredY, slice->intraPredCb, slice->intraPredCr, slice, qp, mb->qpCb, mb->qpCr, 1,
                            &transform8x8, 0, 1, nullptr, 0, 15);
        mb->transform_size_8x8_flag = transform8x8;
    } else {
        // Regular intra, as in a base layer, with base_mode_flag cleared.
        if (!searched) chooseIntra();
        mb->base_mode_flag = 0;
        mb->transform_size_8x8_flag = 0;
        ZelEncodeMbCodeIntra_(slice, layer, mb, lumaMode, chromaMode, intraAvail, &samples, residual, qp, pSlice);
    }
    std::fill(std::begin(mb->ref_idx_l0), std::end(mb->ref_idx_l0), ZelUint8(ZEL_H264_NBR_INTRA));
    std::fill(std::begin(mb->mvL0), std::end(mb->mvL0), ZelH264Mv{0, 0});
    std::fill(std::begin(mb->mvdL0), std::end(mb->mvdL0), ZelH264Mv{0, 0});
    if (mbInfo != nullptr && layer->temporalLayer == 0) mbInfo->staticCount = 0;

    // The coded-block summary and the non-zero flags of the luma blocks.
    if (slice->cbpY == 0) mb->transform_size_8x8_flag = 0;
    mb->coded_block_pattern = ZelUint8(slice->cbpY | slice->cbpC << 4);
    const bool regular = !intraBl;
    const ZelInt16 *levelsY = regular ? slice->intraCoefY : slice->coefY;
    const bool intra16 = regular && lumaMode == ZEL_H264_MB_INTRA16x16;
    ZelEncodeMbSetNonZeroFlags_(slice, mb, levelsY, intra16);
    return 0;
}

} // extern "C"
