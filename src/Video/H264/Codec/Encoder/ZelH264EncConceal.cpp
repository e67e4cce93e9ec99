#include "Video/H264/Codec/Encoder/ZelH264EncConceal.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Cabac.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

const char kFile[] = "Video/H264/Codec/Encoder/ZelH264EncConceal";

#define ZEL_CONCEAL_ERROR(...) ZEL_LOG_ERROR(zelH264EncoderStsLogCategory, kFile, __VA_ARGS__)

// Bytes a skipped slice needs at most: its header, which carries no reference marking beyond the
// picture's, and the writers' slack.
constexpr ZelUint32 kSkippedSliceBytes = ZEL_H264_ENC_WORST_HEADER_BYTES + ZEL_H264_ENC_SLICE_SLACK;

const ZelH264EncoderConfigS0Impl *Content(const ZelH264EncoderConfig *cfg)
{
    return ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(cfg)->content);
}

ZelUint8 *OutputEnd(const ZelH264EncOutputBuffer *out)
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

// Deblocking offsets (alpha and beta, div2) by qp for the layers that adapt them: the slice
// layer's table.
ZelInt8 QpDeblockOffset(ZelUint qp)
{
    if (qp < 20) return 0;
    if (qp < 35) return ZelInt8((qp - 20) / 3 + 1);
    if (qp <= 45) return 6;
    return ZelInt8(51 - qp);
}

void CopyPlane(const ZelUint8 *src, ZelUint32 srcPitch, ZelUint8 *dst, ZelUint32 dstPitch, ZelUint32 width,
               ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; ++y)
        std::memcpy(dst + std::size_t(y) * dstPitch, src + std::size_t(y) * srcPitch, width);
}

// The concealed picture: the reference layer's reconstruction, sample for sample.
void CopyPicture(const ZelVideoCodecImage &src, ZelVideoCodecImage &dst)
{
    const ZelUint32 w = std::min(src.width, dst.width), h = std::min(src.height, dst.height);
    CopyPlane(src.lumaOrigin, src.lumaPitch, dst.lumaOrigin, dst.lumaPitch, w, h);
    CopyPlane(src.uOrigin, src.chromaPitch, dst.uOrigin, dst.chromaPitch, (w + 1) / 2, (h + 1) / 2);
    CopyPlane(src.vOrigin, src.chromaPitch, dst.vOrigin, dst.chromaPitch, (w + 1) / 2, (h + 1) / 2);
}

// One macroblock of a skipped slice: the base's prediction inherited whole.
void SkipMbEl(sLyrData *layer, ZelH264EncSlice *slice, ZelUint32 a)
{
    const sLyrData *base = layer->lowerLayer;
    ZelH264Mb *mb = &layer->mbs[a];
    ZelH264SliceSetMb_(slice, a, layer->mbAvailability[a], layer->widthInMbs);
    // The record starts as the co-located base macroblock's prediction (I_BL over intra, the
    // base's partitions, references and vectors over inter).
    if (base != nullptr) {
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
    mb->transform_size_8x8_flag = 0;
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
    // A decoder filters a macroblock that takes everything from the base with the base's qps.
    const ZelH264Mb *co = base != nullptr ? &base->mbs[a] : mb;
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
    if (base == nullptr || base->widthInMbs != layer->widthInMbs || base->heightInMbs != layer->heightInMbs) {
        ZEL_CONCEAL_ERROR("SQ layer %u: a layer of another size than its reference layer cannot be concealed",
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

    // 2. The header: one EP slice over the whole layer. Its deblocking is the layer's own (a
    // decoder filters the concealed picture as the header says, and the picture taken from the
    // base is already as the base's slices filtered it); a two-stage setting is written 0.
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
    ZelUint8 *end = out != nullptr ? OutputEnd(out) : nullptr;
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
    const ZelInt8 offset = layer->qpDeblockOffsets ? QpDeblockOffset(qp) : 0;
    for (ZelUint32 a = 0; a < layer->numMbs; ++a) {
        ZelH264Mb *mb = &layer->mbs[a];
        mb->sliceNum = sliceNum;
        mb->disable_deblocking_filter_idc = slice->sh.disable_deblocking_filter_idc;
        mb->filterOffsetA = mb->filterOffsetB = ZelInt8(2 * offset);
        mb->decoded = 1;
        mb->deblocked = 1;
    }

    // 5. The reconstruction: the reference layer's picture (see the header), filed and padded
    // when it is a reference.
    if ((layer->reconstruct || layer->isReference) && layer->codedImage != nullptr && base->codedImage != nullptr)
        CopyPicture(base->codedImage->image, layer->codedImage->image);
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
