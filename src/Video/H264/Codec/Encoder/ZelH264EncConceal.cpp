#include "Video/H264/Codec/Encoder/ZelH264EncConceal.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264Cabac.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Deblock.h"
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbEl.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

const char kFile[] = "Video/H264/Codec/Encoder/ZelH264EncConceal";

#define ZEL_CONCEAL_ERROR(...) ZEL_LOG_ERROR(zelH264EncoderStsLogCategory, kFile, __VA_ARGS__)

// Bytes a skipped slice needs at most: its header, which carries no reference marking beyond the
// picture's, and the writers' slack.
constexpr ZelUint32 kSkippedSliceBytes = ZEL_H264_ENC_WORST_HEADER_BYTES + ZEL_H264_ENC_SLICE_SLACK;

using zel::h264enc::Content;

ZelUint8 *ConcealOutputEnd(const ZelH264EncOutputBuffer *out)
{
    const ZelDataBufferImpl *impl = out->block != nullptr ? out->block->impl : nullptr;
    if (impl == nullptr) return nullptr;
    return ZelDataBufferImplBytes_(const_cast<ZelDataBufferImpl *>(impl)) + impl->capacity;
}

void Escape(ZelBitstream *bs, const char *function)
{
    const ZelH264Status status = ZelH264HighLevelInsertEmulationPrevention(bs);
    ZEL_ASSERT_TEXT(status == ZEL_H264_STATUS_Success, "status == ZEL_H264_STATUS_Success", function, kFile);
    (void)status;
}

// The 4x4 block b of a macroblock in block scan order: its column and row of 4x4 blocks.
ZelInt32 ScanBlkX(ZelUint b)
{
    return ZelInt32((b % 4) % 2 + 2 * ((b / 4) % 2));
}
ZelInt32 ScanBlkY(ZelUint b)
{
    return ZelInt32((b % 4) / 2 + 2 * (b / 8));
}

bool AnyNonZero(const ZelInt16 *p, ZelInt32 stride, ZelInt32 n)
{
    for (ZelInt32 y = 0; y < n; ++y)
        for (ZelInt32 x = 0; x < n; ++x)
            if (p[y * stride + x] != 0) return true;
    return false;
}

// The base's dequantised coefficients of the picture: its inter-layer residual picture when it
// keeps one for a quality layer above, else the copy it keeps for concealment alone.
const ZelVideoCodecImage *BaseCoefficients(const sLyrData *base)
{
    if (base->upperLayer == nullptr || base->upperLayer->sMode != 0) return nullptr;
    return base->ilResidualImage != nullptr ? base->ilResidualImage : base->concealCoefImage;
}

// A layer twice its reference layer's size (each direction).
bool Dyadic(const sLyrData *layer)
{
    return layer->sMode == ZEL_H264_SPATIAL_ONE_TO_TWO;
}

// The residual picture a layer keeps for a larger layer above it, read at the records' offsets:
// only with the geometry of its reconstruction; NULL otherwise.
const ZelVideoCodecImage *BaseResidualPicture(const sLyrData *base)
{
    const ZelVideoCodecImage *r = base->ilResidualImage;
    if (r == nullptr || base->codedImage == nullptr || !ZelSvcIsResidualPicture(r)) return nullptr;
    const ZelVideoCodecImage &rec = base->codedImage->image;
    return r->lumaPitch == rec.lumaPitch && r->chromaPitch == rec.chromaPitch ? r : nullptr;
}

// What concealment of the layer needs from its reference layer: its coefficients for a layer of
// its size, its residual picture for one twice its size.
bool BaseKeepsWhatConcealmentNeeds(const sLyrData *layer, const sLyrData *base)
{
    if (Dyadic(layer)) return BaseResidualPicture(base) != nullptr && !layer->tcoeffLevelPrediction;
    return base->widthInMbs == layer->widthInMbs && base->heightInMbs == layer->heightInMbs &&
           BaseCoefficients(base) != nullptr;
}

// Where a concealed macroblock's samples go in the layer's reconstruction.
struct ConcealedSamples {
    ZelUint8 *y, *cb, *cr;
    ZelInt32 lumaPitch, chromaPitch;
};

// The prediction both kinds of concealed macroblock start from: an I_BL macroblock's samples are
// its I_BL prediction, written at once (true); any other is motion compensated into the slice's
// prediction area from this layer's own reference pictures, its partitions' picture identifiers
// set for the filter (false).
bool PredictConcealedMb(sLyrData *layer, const sLyrData *base, ZelH264EncSlice *slice, ZelUint32 a,
                        ConcealedSamples *out)
{
    ZelH264Mb *mb = &layer->mbs[a];
    ZelVideoCodecImage &rec = layer->codedImage->image;
    const ZelInt32 mx = ZelInt32(a % layer->widthInMbs), my = ZelInt32(a / layer->widthInMbs);
    const std::ptrdiff_t ly = std::ptrdiff_t(16 * my) * rec.lumaPitch + 16 * mx;
    const std::ptrdiff_t cy = std::ptrdiff_t(8 * my) * rec.chromaPitch + 8 * mx;
    *out = ConcealedSamples{rec.lumaOrigin + ly, rec.uOrigin + cy, rec.vOrigin + cy, ZelInt32(rec.lumaPitch),
                            ZelInt32(rec.chromaPitch)};
    ZelH264SliceSetMb_(slice, a, layer->mbAvailability[a], layer->widthInMbs);
    if (mb->mode == ZEL_H264_MB_INTRABL) {
        const ZelUint built = ZelResampleIntraBLPixels(layer, base, slice, a);
        ZEL_ASSERT_TEXT(built == 0, "ZelResampleIntraBLPixels(...) == 0", "ZelH264ConcealSLyr_", kFile);
        (void)built;
        for (int r = 0; r < 16; ++r) std::memcpy(out->y + r * out->lumaPitch, slice->intraPredY + 16 * r, 16);
        for (int r = 0; r < 8; ++r) {
            std::memcpy(out->cb + r * out->chromaPitch, slice->intraPredCb + 8 * r, 8);
            std::memcpy(out->cr + r * out->chromaPitch, slice->intraPredCr + 8 * r, 8);
        }
        return true;
    }
    ZelMEMotionCompensate_(layer, slice, mb, layer->refList, slice->predY, 16, slice->predCb, slice->predCr, 8, 0);
    for (ZelUint q = 0; q < 4; ++q) {
        const ZelInt32 ref = mb->ref_idx_l0[q] & 63;
        if (ref < layer->refList->numRefIdx0 && layer->refList->refPicList0[ref] != nullptr)
            mb->refPicId[q] = layer->refList->refPicList0[ref]->imageId;
    }
    return false;
}

// The prediction plus the residual (16x16 luma, then the two 8x8 chroma blocks), clipped.
void AddConcealedResidual(const ZelH264EncSlice *slice, const ZelInt16 res[384], const ConcealedSamples &out)
{
    ZelAddResidualClipBlock(slice->predY, 16, res, 16, out.y, out.lumaPitch, 16, 16);
    ZelAddResidualClipBlock(slice->predCb, 8, res + 256, 8, out.cb, out.chromaPitch, 8, 8);
    ZelAddResidualClipBlock(slice->predCr, 8, res + 320, 8, out.cr, out.chromaPitch, 8, 8);
}

// What a larger layer above reads of a concealed macroblock, kept as a decoder keeps it for that
// layer: an I_BL macroblock's samples (before the loop filter) in the inter-layer intra picture,
// and the residual of any other (the upsampled base residual, none for a skipped or an I_BL
// one) in the residual picture. A layer of its size above reads coefficients, which a concealed
// layer does not have: nothing is kept for it here.
void KeepForLargerLayerAbove(const sLyrData *layer, const ZelH264EncSlice *slice, const ConcealedSamples &out,
                             const ZelInt16 *res)
{
    const sLyrData *upper = layer->upperLayer;
    if (upper == nullptr || upper->sMode == ZEL_H264_SPATIAL_ONE_TO_ONE) return;
    const std::ptrdiff_t mx = slice->mbX, my = slice->mbY;
    if (res == nullptr && layer->ilIntraImage != nullptr) {
        const ZelVideoCodecImage &il = *layer->ilIntraImage;
        ZelUint8 *y = il.lumaOrigin + 16 * my * std::ptrdiff_t(il.lumaPitch) + 16 * mx;
        ZelUint8 *cb = il.uOrigin + 8 * my * std::ptrdiff_t(il.chromaPitch) + 8 * mx;
        ZelUint8 *cr = il.vOrigin + 8 * my * std::ptrdiff_t(il.chromaPitch) + 8 * mx;
        for (int r = 0; r < 16; ++r) std::memcpy(y + r * std::ptrdiff_t(il.lumaPitch), out.y + r * out.lumaPitch, 16);
        for (int r = 0; r < 8; ++r) {
            std::memcpy(cb + r * std::ptrdiff_t(il.chromaPitch), out.cb + r * out.chromaPitch, 8);
            std::memcpy(cr + r * std::ptrdiff_t(il.chromaPitch), out.cr + r * out.chromaPitch, 8);
        }
    }
    const ZelVideoCodecImage *rp = BaseResidualPicture(layer);
    if (rp == nullptr) return;
    const std::ptrdiff_t lp = rp->lumaPitch, cp = rp->chromaPitch;
    ZelInt16 *y = rp->lumaOriginS16 + 16 * my * lp + 16 * mx;
    ZelInt16 *cb = rp->uOriginS16 + 8 * my * cp + 8 * mx;
    ZelInt16 *cr = rp->vOriginS16 + 8 * my * cp + 8 * mx;
    for (int r = 0; r < 16; ++r) {
        if (res != nullptr) std::memcpy(y + r * lp, res + 16 * r, 16 * sizeof(ZelInt16));
        else std::memset(y + r * lp, 0, 16 * sizeof(ZelInt16));
    }
    for (int r = 0; r < 8; ++r) {
        if (res != nullptr) {
            std::memcpy(cb + r * cp, res + 256 + 8 * r, 8 * sizeof(ZelInt16));
            std::memcpy(cr + r * cp, res + 320 + 8 * r, 8 * sizeof(ZelInt16));
        } else {
            std::memset(cb + r * cp, 0, 8 * sizeof(ZelInt16));
            std::memset(cr + r * cp, 0, 8 * sizeof(ZelInt16));
        }
    }
}

// A concealed macroblock of a layer twice its reference layer's size: I_BL from the upsampled
// base intra picture, any other the motion mapped from the base from this layer's own reference
// pictures plus the base's residual upsampled. Nothing is inherited at the base's transform
// size; the filter's non-zero flags are the upsampled residual's (no coefficients of its own).
void ReconstructDyadicMb(sLyrData *layer, const sLyrData *base, ZelH264EncSlice *slice, ZelUint32 a, bool residual8)
{
    ZelH264Mb *mb = &layer->mbs[a];
    ConcealedSamples out;
    if (PredictConcealedMb(layer, base, slice, a, &out)) {
        KeepForLargerLayerAbove(layer, slice, out, nullptr);
        return;
    }
    const bool skipped = mb->mode == ZEL_H264_MB_PSKIP;
    ZelInt16 res[384] = {};
    if (!skipped) {
        ZelSvcResampleParams params{};
        params.chromaPhaseX = layer->chromaPhaseX;
        params.chromaPhaseY = layer->chromaPhaseY;
        params.refChromaPhaseX = layer->refChromaPhaseX;
        params.refChromaPhaseY = layer->refChromaPhaseY;
        ZelSvcSetResamplePhases_(&params, 1);
        if (ZelResampleResidues1To2_(&params, BaseResidualPicture(base), base->mbs, base->widthInMbs, slice) != 0) {
            std::memcpy(res, slice->baseResidualY, sizeof slice->baseResidualY);
            std::memcpy(res + 256, slice->baseResidualCb, sizeof slice->baseResidualCb);
            std::memcpy(res + 320, slice->baseResidualCr, sizeof slice->baseResidualCr);
        }
    }
    AddConcealedResidual(slice, res, out);
    KeepForLargerLayerAbove(layer, slice, out, res);
    std::memset(mb->nonZeroCoefs, 0, sizeof mb->nonZeroCoefs);
    const bool whole = mb->transform_size_8x8_flag != 0 && residual8;
    for (ZelUint b = 0; b < 16 && !skipped; ++b) {
        const ZelInt32 rx = whole ? 8 * ZelInt32(b / 4 % 2) : 4 * ScanBlkX(b);
        const ZelInt32 ry = whole ? 8 * ZelInt32(b / 8) : 4 * ScanBlkY(b);
        mb->nonZeroCoefs[b] = AnyNonZero(res + ry * 16 + rx, 16, whole ? 8 : 4) ? 1 : 0;
    }
}

// One concealed macroblock as a decoder makes it: an I_BL macroblock is the base's intra
// samples (before the base's loop filter); any other takes the base's motion from this layer's
// own reference pictures and adds the base's residual, which the base's dequantised coefficients
// give through the inverse transforms the base used. The deblocking inputs (transform size,
// referenced pictures, non-zero flags) are set as a decoder sets them for such a macroblock.
void ReconstructMb(sLyrData *layer, const sLyrData *base, ZelH264EncSlice *slice, ZelUint32 a, bool residual8)
{
    ZelH264Mb *mb = &layer->mbs[a];
    const ZelH264Mb &co = base->mbs[a];
    const ZelInt32 mx = ZelInt32(a % layer->widthInMbs), my = ZelInt32(a / layer->widthInMbs);
    const bool baseBlocks = co.mode == ZEL_H264_MB_INTRA4x4 || co.mode == ZEL_H264_MB_INTRA8x8 ||
                            co.mode == ZEL_H264_MB_INTRABL;
    ConcealedSamples out;
    if (PredictConcealedMb(layer, base, slice, a, &out)) {
        if (baseBlocks) mb->transform_size_8x8_flag = co.transform_size_8x8_flag ? 2 : 0;
        return;
    }
    const bool skipped = mb->mode == ZEL_H264_MB_PSKIP;
    ZelInt16 res[384] = {};
    const ZelVideoCodecImage &k = *BaseCoefficients(base);
    const ZelInt32 kl = ZelInt32(k.lumaPitch), kc = ZelInt32(k.chromaPitch);
    const ZelInt16 *coefY = k.lumaOriginS16 + std::ptrdiff_t(16 * my) * kl + 16 * mx;
    const ZelInt16 *coefC[2] = {k.uOriginS16 + std::ptrdiff_t(8 * my) * kc + 8 * mx,
                                k.vOriginS16 + std::ptrdiff_t(8 * my) * kc + 8 * mx};
    const bool t8 = !skipped && co.transform_size_8x8_flag != 0;
    if (!skipped) {
        if (co.mode > ZEL_H264_MB_INTRA_MAX || baseBlocks) mb->transform_size_8x8_flag = t8 ? 2 : 0;
        if (t8) {
            for (ZelInt32 q = 0; q < 4; ++q)
                ZelH264InvTransform8x8_Sse_(coefY + 8 * (q / 2) * kl + 8 * (q % 2), kl,
                                            res + 8 * (q / 2) * 16 + 8 * (q % 2), 16);
        } else {
            for (ZelUint b = 0; b < 16; ++b)
                ZelH264InvTransform4x4_Sse_(coefY + 4 * ScanBlkY(b) * kl + 4 * ScanBlkX(b), kl,
                                            res + 4 * ScanBlkY(b) * 16 + 4 * ScanBlkX(b), 16);
        }
        // The chroma planes keep the scaled DC levels before their 2x2 transform: each block's
        // DC is that transform's output, as the base's own reconstruction used it.
        for (int c = 0; c < 2; ++c) {
            ZelInt32 dc[4];
            for (ZelInt32 b = 0; b < 4; ++b) dc[b] = coefC[c][4 * (b / 2) * kc + 4 * (b % 2)];
            const ZelInt16 recon[4] = {ZelInt16((dc[0] + dc[1] + dc[2] + dc[3]) >> 1),
                                       ZelInt16((dc[0] - dc[1] + dc[2] - dc[3]) >> 1),
                                       ZelInt16((dc[0] + dc[1] - dc[2] - dc[3]) >> 1),
                                       ZelInt16((dc[0] - dc[1] - dc[2] + dc[3]) >> 1)};
            for (ZelInt32 b = 0; b < 4; ++b) {
                ZelInt16 block[16];
                for (ZelInt32 r = 0; r < 4; ++r)
                    std::memcpy(block + 4 * r, coefC[c] + (4 * (b / 2) + r) * kc + 4 * (b % 2), 4 * sizeof(ZelInt16));
                block[0] = recon[b];
                ZelH264InvTransform4x4_Sse_(block, 4, res + 256 + 64 * c + 4 * (b / 2) * 8 + 4 * (b % 2), 8);
            }
        }
    }
    AddConcealedResidual(slice, res, out);
    // The filter's non-zero flags: the final residual, and twice the same test on the
    // coefficients (per 8x8 block with the 8x8 transform; the residual too from codec version 3).
    std::memset(mb->nonZeroCoefs, 0, sizeof mb->nonZeroCoefs);
    for (ZelUint b = 0; b < 16 && !skipped; ++b) {
        const bool whole = t8 && residual8;
        const ZelInt32 rx = whole ? 8 * ZelInt32(b / 4 % 2) : 4 * ScanBlkX(b);
        const ZelInt32 ry = whole ? 8 * ZelInt32(b / 8) : 4 * ScanBlkY(b);
        const ZelInt32 cx = t8 ? 8 * ZelInt32(b / 4 % 2) : 4 * ScanBlkX(b), cy8 = t8 ? 8 * ZelInt32(b / 8) : 4 * ScanBlkY(b);
        const bool r = AnyNonZero(res + ry * 16 + rx, 16, whole ? 8 : 4);
        const bool c = AnyNonZero(coefY + cy8 * kl + cx, kl, t8 ? 8 : 4);
        mb->nonZeroCoefs[b] = ZelUint8((r ? 1 : 0) | (c ? 2 : 0));
    }
}

// One macroblock of a skipped slice: the base's prediction inherited whole.
void SkipMbEl(sLyrData *layer, ZelH264EncSlice *slice, ZelUint32 a)
{
    const sLyrData *base = layer->lowerLayer;
    ZelH264Mb *mb = &layer->mbs[a];
    ZelH264SliceSetMb_(slice, a, layer->mbAvailability[a], layer->widthInMbs);
    // The record starts as the co-located base macroblock's prediction (I_BL over intra, the
    // base's partitions, references and vectors over inter).
    static constexpr ZelInt32 kWholeLayer[4] = {0, 0, 0, 0};
    if (base != nullptr && Dyadic(layer)) {
        const ZelInt32 mapped = ZelMbPredictFromBl2To3_(0, kWholeLayer, layer->sMode, layer->tcoeffLevelPrediction,
                                                        layer->mbs, base->mbs, layer->widthInMbs, layer->heightInMbs,
                                                        base->widthInMbs, base->heightInMbs, a, a + 1, 1);
        ZEL_ASSERT_TEXT(mapped == 0, "ZelMbPredictFromBl2To3_(...) == 0", "ZelSkipMbEl_", kFile);
        (void)mapped;
    } else if (base != nullptr) {
        const ZelInt32 mapped = ZelMbPredictFromBl1To2_(0, 0, base->mbs, layer->mbs, layer->widthInMbs, a, a + 1, 0,
                                                        layer->heightInMbs);
        ZEL_ASSERT_TEXT(mapped == 0, "ZelMbPredictFromBl1To2_(...) == 0", "ZelSkipMbEl_", kFile);
        (void)mapped;
    }
    const ZelUint8 qp = slice->sliceQp;
    mb->qp = qp;
    mb->qpCb = ZelH264EncChromaQp(ZelInt32(qp) + layer->pps->chroma_qp_index_offset);
    mb->qpCr = ZelH264EncChromaQp(ZelInt32(qp) + layer->pps->second_chroma_qp_index_offset);
    slice->qpSum += qp;
    mb->base_mode_flag = 1;
    mb->residual_prediction_flag = 1;
    mb->coded_block_pattern = 0;
    std::memset(mb->nonZeroCoefs, 0, sizeof mb->nonZeroCoefs);
    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);
    std::memset(mb->mvdL0, 0, sizeof mb->mvdL0);
    if (mb->mode != ZEL_H264_MB_INTRABL) {
        std::memset(mb->motion_prediction_flag_l0, 1, sizeof mb->motion_prediction_flag_l0);
    } else {
        ZEL_ASSERT_TEXT(!layer->tcoeffLevelPrediction, "!sLyrData->tcoeff_level_prediction_flag", "ZelSkipMbEl_",
                        kFile);
        mb->mb_type = 5;
    }
    // A decoder filters a macroblock that takes everything from a base of its size with the
    // base's qps; over a smaller base with the slice's.
    const ZelH264Mb *co = base != nullptr && !Dyadic(layer) ? &base->mbs[a] : mb;
    mb->deblockQp = co->qp;
    mb->deblockQpCb = co->qpCb;
    mb->deblockQpCr = co->qpCr;
}

} // namespace

extern "C" {

ZelUint32 ZelSkipSliceEl_(ZelH264Encoder *e, sLyrData *layer, ZelH264EncSlice *slice, ZelUint32 *lastMb)
{
    (void)e;
    const ZelUint32 first = slice->sh.first_mb_in_slice;
    const ZelUint32 last = layer->numMbs - 1;
    slice->qpSum = 0;
    slice->mbStartFlag = 0;
    slice->sh.num_mbs_in_slice_minus1 = ZelUint16(last - first);
    ZEL_ASSERT_TEXT(layer->temporalLayer != 0, "!ZEL_ME_IsRFrame", "ZelSkipSliceEl_", kFile);
    ZEL_ASSERT_TEXT(slice->sh.slice_type == ZEL_H264_SLICE_EP, "sh->slice_type == ZEL_H264_SLICE_EP",
                    "ZelSkipSliceEl_", kFile);
    for (ZelUint32 a = first; a <= last; ++a) SkipMbEl(layer, slice, a);
    slice->codedMbs += last - first + 1;
    if (!layer->replayFirstPass) {
        ZelPutSliceTrailingBits(&slice->bitstream, false);
        Escape(&slice->bitstream, "ZelSkipSliceEl_");
    }
    if (lastMb != nullptr) *lastMb = last;
    return last;
}

ZelUint ZelH264ConcealSLyr_(ZelH264Encoder *e, sLyrData *layer, ZelH264EncGetOutputBufferFn getOutputBuffer,
                            ZelH264EncDeliverOutputBufferFn deliverOutputBuffer, void *context, ZelUint sLyr,
                            ZelBool annexB)
{
    ZEL_ASSERT_TEXT(sLyr != 0, "sLyr", "ZelH264ConcealSLyr_", kFile);
    const sLyrData *base = layer->lowerLayer;
    if (base == nullptr || layer->sMode > ZEL_H264_SPATIAL_ONE_TO_TWO || !BaseKeepsWhatConcealmentNeeds(layer, base) ||
        layer->refList == nullptr) {
        ZEL_CONCEAL_ERROR("SQ layer %u: a layer neither of its reference layer's size nor twice it, or without "
                          "what the reference layer keeps for it or its own reference pictures, cannot be "
                          "concealed",
                          ZelUint(sLyr));
        return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    }
    const auto *x = Content(e->config);
    ZelH264EncSlice *slice = &layer->sliceList[0];
    ZelH264EncLayerSyntax *syntax = &e->syntax[sLyr];

    // 1. The qp and the first task.
    const ZelUint8 qp =
        layer->rc != nullptr ? ZelUint8(std::clamp<ZelInt32>(layer->rc->frameQp, 0, 51)) : layer->frameQp;
    layer->frameQp = slice->qp = slice->sliceQp = qp;
    e->tasks[0].rangeDone = 1;
    e->tasks[0].sLyr = ZelUint32(sLyr);
    slice->firstSlice = 1;
    slice->rangeDone = 1;
    slice->stopped = 0;
    slice->encoder = e;
    slice->layer = layer;
    slice->sLyr = ZelUint32(sLyr);
    slice->rangeIndex = 0;
    slice->annexB = annexB ? 1 : 0;
    slice->getOutputBuffer = getOutputBuffer;
    slice->deliverOutputBuffer = deliverOutputBuffer;
    slice->context = context;
    slice->codedMbs = slice->rangeBytes = slice->rangeBits = slice->qpSum = 0;
    slice->lastSliceBytes = slice->slicesCoded = slice->oversizedMbs = 0;

    // 2. The header: one EP slice over the whole layer, deblocked as the layer's own slices are
    // (a decoder filters the concealed picture as the header says, and so does the encoder
    // below); a two-stage setting, which a plain slice cannot carry, is written 0.
    ZelInitSliceHeader(syntax, &slice->sh);
    slice->sh.slice_type = ZelUint8(ZEL_H264_SLICE_EP);
    const ZelUint8 idc = ZelUint8(syntax->deblocking & 0x7F);
    slice->sh.disable_deblocking_filter_idc = idc == 3 ? 0 : idc;
    slice->sh.slice_alpha_c0_offset_div2 = slice->sh.slice_beta_offset_div2 = 0;
    slice->sh.first_mb_in_slice = 0;
    slice->sh.slice_qp_delta = ZelInt8(ZelInt(qp) - 26 - layer->pps->pic_init_qp_minus26);
    slice->sh.slice_skip_flag = 1;
    slice->sh.num_mbs_in_slice_minus1 = ZelUint16(layer->numMbs - 1);

    // 3. The output buffer.
    ZelUint32 maxSize = 0;
    ZelH264EncOutputBuffer *out = getOutputBuffer(0, &maxSize, context);
    slice->maxSliceSize = maxSize;
    ZelUint8 *end = out != nullptr ? ConcealOutputEnd(out) : nullptr;
    if (out == nullptr || end == nullptr || out->start == nullptr || end < out->start ||
        ZelUint32(end - out->start) < kSkippedSliceBytes) {
        if (out != nullptr)
            ZEL_CONCEAL_ERROR("SQ layer %u: an output buffer of %ld bytes cannot hold a skipped slice (%u needed)",
                              ZelUint(sLyr), long(end != nullptr && out->start != nullptr ? end - out->start : 0),
                              ZelUint(kSkippedSliceBytes));
        slice->stopped = 1;
        slice->sh.slice_skip_flag = 0;
        return ZEL_H264_STATUS_OutputBufferCallbackMemoryError;
    }
    const ZelBitstream own = slice->bitstream;
    ZelBitstreamConstruct(&slice->bitstream, out->start, ZelUint(end - out->start), 0);
    ZelBitstreamReset(&slice->bitstream);
    if (annexB) slice->bitstream.escapePos = 4;

    // 4. Every macroblock stamped with the slice, then the slice coded.
    layer->nalUnitCount = 0;
    std::memset(layer->sliceStarts, 0, layer->numMbs);
    ZelH264EncoderFillNeighbourMask_(layer->mbAvailability, layer->widthInMbs, layer->heightInMbs);
    ZelUint32 last = 0;
    ZelEncodeSlice_(e, layer, slice, &last, maxSize, annexB);
    slice->sh.slice_skip_flag = 0;
    Escape(&slice->bitstream, "ZelH264ConcealSLyr_");
    const ZelUint32 bytes = (slice->bitstream.bitPos + 7) / 8;
    slice->rangeBytes = bytes;
    slice->lastSliceBytes = bytes;
    slice->slicesCoded = 1;
    slice->codedMbs = layer->numMbs;
    slice->rangeBits = 0;
    if (bytes <= slice->bitstream.bufSize) out->length = bytes;
    slice->bitstream = own;
    deliverOutputBuffer(0, out, context);
    const ZelUint8 sliceNum = layer->nalUnitCount++;
    for (ZelUint32 a = 0; a < layer->numMbs; ++a) {
        ZelH264Mb *mb = &layer->mbs[a];
        mb->sliceNum = sliceNum;
        mb->disable_deblocking_filter_idc = slice->sh.disable_deblocking_filter_idc;
        mb->filterOffsetA = ZelInt8(2 * slice->sh.slice_alpha_c0_offset_div2);
        mb->filterOffsetB = ZelInt8(2 * slice->sh.slice_beta_offset_div2);
        mb->decoded = 1;
        mb->deblocked = 0;
    }

    // 5. The reconstruction, as a decoder makes it (see the header), deblocked as the slice
    // says; filed and padded when it is a reference.
    if (layer->codedImage != nullptr) {
        const bool residual8 = x->activeCodecVersion > 2;
        for (ZelUint32 a = 0; a < layer->numMbs; ++a) {
            if (Dyadic(layer)) ReconstructDyadicMb(layer, base, slice, a, residual8);
            else ReconstructMb(layer, base, slice, a, residual8);
        }
        // Over a smaller base the filter takes I_BL macroblocks for intra ones.
        if (!(layer->refFlags & 1) && slice->sh.disable_deblocking_filter_idc != 1)
            ZelH264DeblockMbs_(&layer->codedImage->image, layer->mbs, layer->mbAvailability, layer->widthInMbs, 0,
                               layer->numMbs - 1, Dyadic(layer) ? 1 : 0);
    }
    if (layer->rc != nullptr) {
        ZelH264RcWords w;
        ZelH264RcLoad(layer->rc, &w);
        w.mbQpSum += ZelInt32(slice->qpSum);
        ZelH264RcStore(layer->rc, &w);
    }
    if (layer->isReference) {
        if (layer->refList != nullptr) {
            const ZelH264Status filed =
                ZelAddFrameToDPBEnc(layer->refList, ZelUint32(x->temporalMode), &slice->sh, layer->codedImage);
            if (filed != ZEL_H264_STATUS_Success)
                ZEL_CONCEAL_ERROR("SQ layer %u: the concealed picture could not be filed as a reference (status %d)",
                                  ZelUint(sLyr), int(filed));
        }
        if (!(layer->refFlags & 1)) ZelVideoCodecImagePad(&layer->codedImage->image);
    }
    ++layer->frameCounter;
    if (syntax->nal.nal_ref_idc != 0) ++layer->refPicCounter;
    return 0;
}

ZelBool ZelH264EncConcealNeedsBaseCoefficients_(const sLyrData *layer)
{
    if (layer->upperLayer == nullptr || layer->upperLayer->sMode != 0 || layer->config == nullptr) return false;
    const auto *g = ZelVideoGracefulDegradationConfigS0GetImpl_(
        &ZelVideoGracefulDegradationConfigGetImpl_(&Content(layer->config)->gracefulDegradation)->content);
    return g->enable;
}

void ZelH264EncAccountSkippedLayer_(ZelH264Encoder *e, sLyrData *layer, ZelGd *gd, ZelUint sLyr, ZelUint32 bits)
{
    ZelRC *rc = layer->rc;
    if (rc == nullptr) return;
    if (rc->method == ZelInt32(ZelVideoRateControllerMethodFrameBased2)) {
        ZelH264RcCountSkippedFrame_(rc, ZelInt32(bits));
        return;
    }
    const ZelInt32 tls = layer->rcTlStructure >= 1 && layer->rcTlStructure <= 4 ? layer->rcTlStructure : 1;
    ZelRCCalculateTargetFrameBits_(rc, tls, ZelInt32(sLyr), tls == 2 || tls == 4);
    if (gd == nullptr) return;
    // The rate controllers of every SQ layer, the dropped one among them.
    ZelRC *layers[ZEL_H264_ENC_MAX_SQ_LAYERS] = {};
    ZelUint count = 0, row = 0;
    for (ZelUint i = 0; i < e->numSQLyrs && i < ZEL_H264_ENC_MAX_SQ_LAYERS; ++i) {
        if (e->rcs[i] == nullptr) continue;
        if (e->rcs[i] == rc) row = count;
        layers[count++] = e->rcs[i];
    }
    if (count == 0) return;
    ZelGdDrainTargetBits(gd, layers, count, row, layer->temporalLayer & 3);
}

ZelUint ZelH264EncConcealDroppedLayer_(ZelH264Encoder *e, sLyrData *layer, ZelGd *gd,
                                       ZelH264EncGetOutputBufferFn getOutputBuffer,
                                       ZelH264EncDeliverOutputBufferFn deliverOutputBuffer, void *context,
                                       ZelUint sLyr, ZelBool annexB, ZelUint32 *bits, ZelUint32 *overheadBits)
{
    ZEL_ASSERT_TEXT(sLyr != 0, "sLyr", "ZelH264EncodeSLyr_", kFile);
    *bits = 0;
    if (overheadBits != nullptr) *overheadBits = 0;
    // A skipped slice is an EP slice of a picture above temporal level 0: an intra picture or
    // one of level 0, which every later picture may predict from, is not concealed.
    if (layer->codingType == 3 || layer->temporalLayer == 0) {
        ZEL_CONCEAL_ERROR("SQ layer %u dropped by graceful degradation on an %s picture: it cannot be concealed",
                          ZelUint(sLyr), layer->codingType == 3 ? "intra" : "temporal-level-0");
        return ZEL_H264_STATUS_CannotConceal;
    }
    ZelH264EncSlice *s = layer->sliceList;
    for (ZelUint32 i = 1; i < e->numThreads; ++i) s[i].codedMbs = s[i].rangeBytes = 0;
    e->slicesInFlight = 1;
    const ZelUint status = ZelH264ConcealSLyr_(e, layer, getOutputBuffer, deliverOutputBuffer, context, sLyr, annexB);
    if (status != 0) return status;
    *bits = 8 * s[0].rangeBytes;
    layer->lastBits = *bits;
    layer->lastOverheadBits = 0;
    ZelH264EncAccountSkippedLayer_(e, layer, gd, sLyr, *bits);
    return 0;
}

} // extern "C"
