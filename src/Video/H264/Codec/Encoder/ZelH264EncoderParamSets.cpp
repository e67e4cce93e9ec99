#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"

#include <cstring>

#include "Os/ZelMutex.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayout.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {


// The bit writers store five bytes at a time without checking (a write of w bits needs
// ceil(w / 8) + 4 bytes), so every NAL unit is first written into a scratch area sized for the
// largest one the encoder's records make, plus those 4 bytes, then copied into the caller's
// buffer once its size is known. The encoder's parameter sets stay far below this: an SPS with
// picture order count type 2, no scaling lists, the SVC extension and a VUI holding at most
// the aspect ratio takes under 64 bytes; a PPS under 16; a prefix NAL unit 6.
constexpr ZelUint kLargestNal = ZEL_H264_ENC_PARAM_SET_BYTES;
constexpr ZelUint kScratchBytes = kLargestNal + 4;

using zel::h264enc::Content;

const ZelVideoEncoderQualityLayerConfigS0Impl *QualityLayerOf(const ZelH264EncoderConfig *cfg, const sLyrData *l)
{
    const auto *dl = ZelVideoEncoderDependencyLayerConfigS0GetImpl_(
        &ZelVideoEncoderDependencyLayerConfigGetImpl_(&Content(cfg)->dependencyLayerConfigs.begin[l->dependencyId])->content);
    return ZelVideoEncoderQualityLayerConfigS0GetImpl_(
        &ZelVideoEncoderQualityLayerConfigGetImpl_(&dl->qualityLayerConfigs.begin[l->qualityId])->content);
}

ZelUint PpsPerLayer(const ZelH264EncoderConfig *cfg)
{
    return Content(cfg)->decodingLoopMode == ZelVideoDecodingLoopModeNonRSingle ? 2 : 1;
}

// constrained_intra_pred_flag of PPS k of SQ layer i. A layer that another layer predicts from
// restricts intra prediction to intra neighbours wherever that layer is to be decoded in a
// single loop: always with AllSingle, above temporal level 0 (the second PPS) with NonRSingle,
// never with AllDouble. The top layer is never predicted from. A layer under a quality layer
// always restricts it: a decoder refines that layer's picture in place and predicts its inter
// macroblocks from the refined pictures, so only intra samples built from intra neighbours are
// the ones the encoder reconstructed, and the quality layer's I_BL macroblocks read them.
ZelUint8 ConstrainedIntra(const ZelH264Encoder *e, ZelUint i, ZelUint k)
{
    if (i + 1 >= e->numSQLyrs) return 0;
    if (e->sqLyrs[i + 1] != nullptr && e->sqLyrs[i + 1]->qualityId > 0) return 1;
    switch (Content(e->config)->decodingLoopMode) {
    case ZelVideoDecodingLoopModeAllSingle:
        return 1;
    case ZelVideoDecodingLoopModeNonRSingle:
        return k > 0 ? 1 : 0;
    default:
        return 0;
    }
}

// The bytes of a finished NAL unit into the caller's buffer, from its start.
ZelUint Deliver(const ZelUint8 *bytes, ZelUint count, ZelDataBuffer *out)
{
    if (count > ZelDataBufferGetCapacity(out)) return ZEL_H264_ENC_STATUS_BUFFER_TOO_SMALL;
    if (!ZelDataBufferIsExclusive(out) && !ZelDataBufferMakeExclusive(out)) return ZEL_H264_STATUS_MemoryAllocationError;
    std::memcpy(out->data, bytes, count);
    out->length = count;
    out->bitPos = 0;
    return 0;
}

// Escapes the NAL unit written into bs (from behind its start code) and delivers it.
ZelUint Finish(ZelBitstream *bs, ZelBool annexB, ZelUint bits, ZelDataBuffer *out)
{
    // A writer that refuses its record leaves nothing usable to deliver.
    if (bits == 0) return ZEL_H264_ENC_STATUS_BUFFER_TOO_SMALL;
    bs->escapePos = annexB ? 4 : 0;
    bs->zeroRun = 0;
    if (ZelH264HighLevelInsertEmulationPrevention(bs) != ZEL_H264_STATUS_Success)
        return ZEL_H264_ENC_STATUS_BUFFER_TOO_SMALL;
    return Deliver(bs->buf, bs->bytePos, out);
}

ZelUint WriteSps(const ZelH264Encoder *e, ZelUint sqLyr, ZelDataBuffer *out)
{
    ZelUint8 scratch[kScratchBytes];
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, scratch, kLargestNal, 0);
    const ZelBool annexB = Content(e->config)->annexB;
    const ZelUint bits = ZelH264HighLevelPutSps(&bs, &e->sps[sqLyr], annexB);
    return Finish(&bs, annexB, bits, out);
}

ZelUint WritePps(const ZelH264Pps *pps, ZelBool annexB, ZelDataBuffer *out)
{
    ZelUint8 scratch[kScratchBytes];
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, scratch, kLargestNal, 0);
    const ZelUint bits = ZelPutPpsRbsp(&bs, pps, annexB);
    return Finish(&bs, annexB, bits, out);
}

} // namespace

extern "C" {

void ZelH264EncoderInitLayerParamSets_(ZelH264Encoder *e, ZelUint i)
{
    const sLyrData *l = e->sqLyrs[i];
    const ZelH264EncoderConfigS0Impl *x = Content(e->config);
    const ZelVideoEncoderQualityLayerConfigS0Impl *ql = QualityLayerOf(e->config, l);
    const ZelVideoRateControllerS0Impl *rc =
        ZelVideoRateControllerS0GetImpl_(&ZelVideoRateControllerGetImpl_(&ql->rateController)->content);
    const ZelBool cabac = ql->entropyCodingMode == ZelVideoEntropyCodingModeCabac;
    const sLyrData *lower = l->lowerLayer;

    // The picture the SPS shows. Over a half-size layer a grid left odd (no rounding from codec
    // version 3 on) is cropped to twice that layer's picture, so that the two scale exactly.
    ZelUint width = l->picWidth, height = l->picHeight;
    if (lower != nullptr && l->sMode == ZelVideoSpatialModeOneToTwo) {
        if (l->widthInMbs & 1) width = 2 * lower->picWidth;
        if (l->heightInMbs & 1) height = 2 * lower->picHeight;
    }
    // A layer predicting from a layer of its own size keeps one more reference picture; a
    // quality layer predicts from its base's reference pictures, so it keeps the base's count.
    const ZelUint extra = lower != nullptr && l->sMode == ZelVideoSpatialModeOneToOne && l->qualityId == 0 ? 1 : 0;
    ZelH264Sps *sps = &e->sps[i];
    ZelH264HighLevelInitSps(sps, ZelUint8(ql->profileIdc), ZelUint8(i), cabac, width, height, l->widthInMbs,
                            l->heightInMbs, ZelUint8(l->refPictures + extra), e->frameInterval,
                            ZelUint8(ql->constrainedProfile ? 1 : 0));
    // A grid left odd over a half-size layer is half a macroblock row or column short of twice
    // that layer's grid: the region the layer below covers, scaled, reaches beyond the picture,
    // which the sequence's scaled reference layer offsets say (negative, in pairs of samples).
    if (lower != nullptr && l->sMode == ZelVideoSpatialModeOneToTwo &&
        (2u * lower->widthInMbs != l->widthInMbs || 2u * lower->heightInMbs != l->heightInMbs)) {
        sps->extended_spatial_scalability_idc = 1;
        sps->seq_scaled_ref_layer_right_offset =
            ZelInt16(8 * (ZelInt32(l->widthInMbs) - 2 * ZelInt32(lower->widthInMbs)));
        sps->seq_scaled_ref_layer_bottom_offset =
            ZelInt16(8 * (ZelInt32(l->heightInMbs) - 2 * ZelInt32(lower->heightInMbs)));
    }
    if (x->sarWidth != 1 || x->sarHeight != 1) {
        sps->vui_parameters_present_flag = 1;
        sps->vui.aspect_ratio_info_present_flag = 1;
        sps->vui.aspect_ratio_idc = 255; // Extended_SAR
        sps->vui.sar_width = x->sarWidth;
        sps->vui.sar_height = x->sarHeight;
    }
    e->spsId[i] = ZelUint8(i);

    const ZelUint n = PpsPerLayer(e->config), first = i * n;
    for (ZelUint k = 0; k < n; ++k)
        ZelInitPps(&e->pps[first + k], ZelUint8(first + k), ZelUint8(i), cabac, ZelUint8(rc->qpInit),
                   ConstrainedIntra(e, i, k));
    e->lastPpsId[i] = ZelUint8(first + n - 1);

    // The header fields of the layer's first picture: an IDR picture at temporal level 0. The
    // frame driver rewrites them for every picture.
    ZelH264EncLayerSyntax *s = &e->syntax[i];
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->nal.nal_ref_idc = 3;
    s->nal.nal_unit_type = i == 0 ? 5 : 20;
    s->nal.idr_flag = 1;
    s->nal.no_inter_layer_pred_flag = lower == nullptr ? 1 : 0;
    s->nal.dependency_id = l->dependencyId;
    s->nal.quality_id = l->qualityId;
    s->nal.output_flag = 1;
    s->sps = sps;
    s->pps = &e->pps[first];
    s->idr_pic_id = ZelUint16(l->idrPicId);
    s->modification_of_pic_nums_idc[0] = 3;
    s->ref_layer_dq_id = lower == nullptr ? 0xFF : l->refLayerId;
    s->numRefPictures = 0;
}

ZelUint ZelH264EncoderBuildParamSetNals_(ZelH264Encoder *e)
{
    ZelAllocator *a = e->allocator;
    for (ZelUint i = 0; i < e->numSQLyrs; ++i) {
        const sLyrData *l = e->sqLyrs[i];
        if (i > 0) {
            if (l->sMode != ZelVideoSpatialModeOneToOne && l->sMode != ZelVideoSpatialModeOneToTwo)
                return ZEL_H264_ENC_STATUS_UNSUPPORTED_LAYOUT;
            // Nothing of the previous configuration's prediction survives a rebuild.
            std::memset(static_cast<void *>(&e->interLayer[i]), 0, sizeof e->interLayer[i]);
            ZelSvcSetResamplePhases_(&e->interLayer[i], l->sMode == ZelVideoSpatialModeOneToTwo ? 1 : 0);
            e->predecessor[i] = e->sqLyrs[i - 1];
        }
        if (ZelDataBufferConstruct(&e->spsNal[i], ZEL_H264_ENC_PARAM_SET_BYTES, a) == nullptr) return ZEL_H264_STATUS_MemoryAllocationError;
        for (ZelDataBuffer &b : e->ppsNal[i])
            if (ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, a) == nullptr) return ZEL_H264_STATUS_MemoryAllocationError;
        ZelUint status = ZelH264EncoderGetSps(e, i, &e->spsNal[i]);
        ZelUint count = 0;
        if (status == 0) status = ZelH264EncoderGetPpss(e, i, e->ppsNal[i], &count);
        if (status != 0) return status;
        e->numPpsNal[i] = ZelUint8(count);
        e->numPpsNalPlusOne[i] = ZelUint8(count + 1);
    }
    return 0;
}

void ZelH264EncoderReleaseParamSets_(ZelH264Encoder *e)
{
    for (ZelUint i = 0; i < ZEL_H264_ENC_MAX_SQ_LAYERS; ++i) {
        ZelDataBufferDestruct(&e->spsNal[i]);
        for (ZelDataBuffer &b : e->ppsNal[i]) ZelDataBufferDestruct(&b);
    }
    std::memset(static_cast<void *>(e->spsNal), 0, sizeof e->spsNal);
    std::memset(static_cast<void *>(e->ppsNal), 0, sizeof e->ppsNal);
    std::memset(static_cast<void *>(e->sps), 0, sizeof e->sps);
    std::memset(static_cast<void *>(e->pps), 0, sizeof e->pps);
    std::memset(static_cast<void *>(e->syntax), 0, sizeof e->syntax);
    std::memset(static_cast<void *>(e->interLayer), 0, sizeof e->interLayer);
    std::memset(static_cast<void *>(e->predecessor), 0, sizeof e->predecessor);
    std::memset(e->spsId, 0, sizeof e->spsId);
    std::memset(e->lastPpsId, 0, sizeof e->lastPpsId);
    std::memset(e->numPpsNal, 0, sizeof e->numPpsNal);
    std::memset(e->numPpsNalPlusOne, 0, sizeof e->numPpsNalPlusOne);
}

ZelUint ZelH264EncoderGetSps(ZelH264Encoder *e, ZelUint sqLyr, ZelDataBuffer *buffer)
{
    if (e == nullptr) return ZEL_H264_STATUS_InvalidCodec;
    ZelMutexLock(&e->configMutex);
    const ZelUint status = sqLyr >= e->numSQLyrs ? ZEL_H264_ENC_STATUS_BAD_SQ_LAYER : WriteSps(e, sqLyr, buffer);
    ZelMutexUnlock(&e->configMutex);
    return status;
}

ZelUint ZelH264EncoderGetPpss(ZelH264Encoder *e, ZelUint sqLyr, ZelDataBuffer *buffers, ZelUint *count)
{
    if (e == nullptr) return ZEL_H264_STATUS_InvalidCodec;
    ZelMutexLock(&e->configMutex);
    ZelUint status = 0, written = 0;
    if (sqLyr >= e->numSQLyrs) {
        status = ZEL_H264_ENC_STATUS_BAD_SQ_LAYER;
    } else {
        const ZelUint first = sqLyr == 0 ? 0 : ZelUint(e->lastPpsId[sqLyr - 1]) + 1;
        const ZelBool eightByEight =
            QualityLayerOf(e->config, e->sqLyrs[sqLyr])->transformSelection != ZelVideoTransformSelection_4x4Only;
        const ZelBool annexB = Content(e->config)->annexB;
        for (ZelUint id = first; id <= e->lastPpsId[sqLyr] && status == 0; ++id) {
            if (written == ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER) {
                status = ZEL_H264_ENC_STATUS_TOO_MANY_PPS;
                break;
            }
            e->pps[id].transform_8x8_mode_flag = eightByEight ? 1 : 0;
            status = WritePps(&e->pps[id], annexB, &buffers[written]);
            if (status == 0) ++written;
        }
    }
    *count = written;
    ZelMutexUnlock(&e->configMutex);
    return status;
}

ZelUint ZelH264EncoderGetPrefixNal(ZelH264Encoder *e, ZelDataBuffer *buffer)
{
    if (e == nullptr) return ZEL_H264_STATUS_InvalidCodec;
    ZelMutexLock(&e->configMutex);
    ZelUint8 scratch[kScratchBytes];
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, scratch, kLargestNal, 0);
    const ZelBool annexB = Content(e->config)->annexB;
    const ZelUint bits = ZelPutPrefixNalUnitRbsp(&bs, &e->syntax[0], annexB);
    const ZelUint status = Finish(&bs, annexB, bits, buffer);
    ZelMutexUnlock(&e->configMutex);
    return status;
}

} // extern "C"
