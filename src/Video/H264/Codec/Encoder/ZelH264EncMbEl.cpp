#include "Video/H264/Codec/Encoder/ZelH264EncMbEl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Video/CodecCommon/ZelBlkNeighbors.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264MbRecon.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Common/ZelH264Pps.h"

namespace {

constexpr ZelUint BlkX(ZelUint b) { return (b & 1) | ((b >> 1) & 2); }
constexpr ZelUint BlkY(ZelUint b) { return ((b >> 1) & 1) | ((b >> 2) & 2); }
constexpr int kSub4x4[4] = {0, 4, 32, 36}; // 4x4 blocks inside an 8x8 level array of stride 8

ZelUint32 Sad(const ZelUint8 *a, ZelInt32 aStride, const ZelUint8 *b, ZelInt32 bStride, int w, int h)
{
    ZelUint32 s = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s += ZelUint32(std::abs(int(a[y * aStride + x]) - int(b[y * bStride + x])));
    return s;
}

// The predictors' neighbour flags: samples above right only with the row above.
ZelUint8 PredFlags(ZelUint8 a)
{
    if (!(a & ZEL_BLK_NEIGHBOR_ABOVE)) a = ZelUint8(a & ~ZEL_BLK_NEIGHBOR_ABOVE_RIGHT);
    return ZelH264ConvertNeighborFlags_(a);
}

// The macroblock's availability less the neighbours that constrained intra prediction excludes
// (inter and I_BL macroblocks).
ZelUint8 IntraAvailability(const sLyrData *layer, const ZelH264Mb *mb, ZelUint8 availability)
{
    if (!layer->pps || !layer->pps->constrained_intra_pred_flag) return availability;
    const std::ptrdiff_t w = layer->widthInMbs;
    ZelUint8 a = availability;
    if ((a & ZEL_H264_AVAIL_A) && mb[-1].mode >= ZEL_H264_MB_INTRABL) a = ZelUint8(a & ~ZEL_H264_AVAIL_A);
    if ((a & ZEL_H264_AVAIL_B) && mb[-w].mode >= ZEL_H264_MB_INTRABL) a = ZelUint8(a & ~ZEL_H264_AVAIL_B);
    if ((a & ZEL_H264_AVAIL_C) && mb[-w + 1].mode >= ZEL_H264_MB_INTRABL) a = ZelUint8(a & ~ZEL_H264_AVAIL_C);
    if ((a & ZEL_H264_AVAIL_D) && mb[-w - 1].mode >= ZEL_H264_MB_INTRABL) a = ZelUint8(a & ~ZEL_H264_AVAIL_D);
    return a;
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
    if (!refresh && mb->mode != ZEL_H264_MB_INTRABL) return ZEL_H264_STATUS_UnsupportedSpatialScalability;

    const ZelH264Pps *pps = layer->pps;
    const ZelUint8 availability = layer->mbAvailability[mbAddr];
    ZelH264SliceSetMb_(slice, mbAddr, availability, layer->widthInMbs);
    ZelH264MeMbInfo *mbInfo = layer->meMbInfo != nullptr ? &layer->meMbInfo[mbAddr] : nullptr;
    const ZelInt32 qp = layer->rc != nullptr ? ZelH264RcMbQp_(layer->rc, layer, mbAddr, mb, mbInfo) : layer->frameQp;
    mb->qp = ZelUint8(qp);
    mb->qpCb = ZelH264EncChromaQp(qp + pps->chroma_qp_index_offset);
    mb->qpCr = ZelH264EncChromaQp(qp + pps->second_chroma_qp_index_offset);
    mb->base_mode_flag = 1;
    mb->residual_prediction_flag = 0;
    mb->transform_size_8x8_flag = ZelUint8(layer->transformSelection != 0 && pps->transform_8x8_mode_flag);
    std::memset(mb->motion_prediction_flag_l0, 0, sizeof mb->motion_prediction_flag_l0);
    std::memset(mb->nonZeroCoefs, 0, sizeof mb->nonZeroCoefs);
    const ZelUint32 lambda = ZelH264EncMbThresholds[0][qp];

    const ZelVideoCodecImage &cur = layer->curImage->image;
    const ZelVideoCodecImage &rec = layer->codedImage->image;
    const ZelInt32 srcStride = ZelInt32(cur.lumaPitch), srcStrideC = ZelInt32(cur.chromaPitch);
    const ZelInt32 recStride = ZelInt32(rec.lumaPitch), recStrideC = ZelInt32(rec.chromaPitch);
    const ZelUint8 *srcY = cur.lumaOrigin + mb->srcLumaOffset;
    const ZelUint8 *srcCb = cur.uOrigin + mb->srcChromaOffset, *srcCr = cur.vOrigin + mb->srcChromaOffset;
    ZelUint8 *recY = rec.lumaOrigin + mb->lumaOffset;
    ZelUint8 *recCb = rec.uOrigin + mb->chromaOffset, *recCr = rec.vOrigin + mb->chromaOffset;
    ZelInt16 coef[384], residual[384];
    const bool pSlice = slice->sh.slice_type == ZEL_H264_SLICE_EP;

    bool intraBl = mb->mode == ZEL_H264_MB_INTRABL;
    const ZelUint8 intraAvail = IntraAvailability(layer, mb, availability);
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
            const ZelUint32 blSad = Sad(srcY, srcStride, slice->intraPredY, 16, 16, 16);
            const ZelUint32 blChroma =
                Sad(srcCb, srcStrideC, slice->intraPredCb, 8, 8, 8) + Sad(srcCr, srcStrideC, slice->intraPredCr, 8, 8, 8);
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
        mb->intra_chroma_pred_mode = chromaMode;
        ZelH264CodeIntraChroma_(srcCb, srcCr, srcStrideC, residual + 256, residual + 320, 8, recCb, recCr, recStrideC,
                                slice, mb->qpCb, mb->qpCr);
        mb->mode = lumaMode;
        if (lumaMode == ZEL_H264_MB_INTRA4x4) {
            mb->mb_type = 0;
            if (layer->intraCodingMode == 1) {
                // The open-loop search predicted from the source: each block is coded now from
                // the reconstruction with its decided mode.
                ZelUint8 mapY[16], mapC[4];
                ZelBlkNeighborsSetLcuBlkNeighborsDual(mapY, 4, mapC, 2, intraAvail);
                slice->cbpIntraY = 0;
                for (ZelUint b = 0; b < 16; ++b) {
                    const std::ptrdiff_t srcOff = std::ptrdiff_t(4 * BlkY(b)) * srcStride + 4 * BlkX(b);
                    const std::ptrdiff_t recOff = std::ptrdiff_t(4 * BlkY(b)) * recStride + 4 * BlkX(b);
                    ZelH264IntraPred_(recY + recOff, recStride, slice->intra4x4Pred[b],
                                      ZelUint8((mb->intraPredModes[b] & 0x0F) | PredFlags(mapY[b])));
                    ZelH264CodeIntra4x4Block_(srcY + srcOff, srcStride, residual, 4, recY + recOff, recStride, slice,
                                              qp, ZelInt32(b));
                }
            }
        } else {
            ZelH264CodeIntra16x16Mb_(srcY, srcStride, residual, 16, recY, recStride, slice, qp);
            mb->mb_type =
                ZelUint8(1 + mb->intraPredModes[0] + 4 * slice->cbpIntraC + (slice->cbpIntraY == 15 ? 12 : 0));
        }
        if (pSlice) mb->mb_type += 5;
        slice->cbpY = slice->cbpIntraY;
        slice->cbpC = slice->cbpIntraC;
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
    const bool t8 = mb->transform_size_8x8_flag != 0;
    for (ZelUint b = 0; b < 16; ++b) {
        if (!(slice->cbpY & (1u << (b / 4)))) continue;
        const ZelInt16 *levels = levelsY + 64 * (b / 4) + (t8 ? 0 : kSub4x4[b % 4]);
        const int side = t8 ? 8 : 4;
        for (int y = 0; y < side && !mb->nonZeroCoefs[b]; ++y)
            for (int x = 0; x < side; ++x)
                if (levels[8 * y + x] != 0 && (!intra16 || x + y != 0)) mb->nonZeroCoefs[b] = 1;
    }
    return 0;
}

} // extern "C"
