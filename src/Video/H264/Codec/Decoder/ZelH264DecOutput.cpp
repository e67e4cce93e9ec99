// Picture output: the picture of one layer of the current access unit handed to the caller,
// after the layers that did not arrive completely have been concealed from the layer below, or
// a picture of the frame interpolation's queue.
#include <cstring>
#include <initializer_list>

#include "Os/ZelLog.h"
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecInterLayer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecLayer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Decoder/ZelH264DecOutput";

using Status = ZelH264Status;
constexpr Status kOk = ZEL_H264_STATUS_Success;

ZelH264DecSLyrData **LayersOf(ZelH264Decoder *d, ZelUint32 set) { return set == 0 ? d->sLyrData : d->sLyrDataSibling; }

bool AnyContextBusy(const ZelH264Decoder *d)
{
    for (const ZelH264DecContext *c : d->contexts)
        if (c != nullptr && c->busy) return true;
    return false;
}

bool MultiLoop(const ZelH264Decoder *d) { return d->decLoopMode == 2 || (d->decLoopMode == 1 && d->newPicture); }

// The filter settings and QP that concealed macroblocks of a layer take: those of its latest
// decoded macroblock (of the picture begun, else of its last picture in either record), so that
// a layer coded without the loop filter is not filtered where it is concealed.
struct LayerSettings {
    ZelUint8 idc = 0;
    ZelInt8 offsetA = 0, offsetB = 0;
    ZelUint8 qp = 0;
    bool found = false;
};

LayerSettings LastSettings(const ZelH264DecSLyrData *o)
{
    LayerSettings s;
    for (const ZelH264DecSLyrData *r : {o, static_cast<const ZelH264DecSLyrData *>(o->sibling)}) {
        if (r == nullptr || r->mbs == nullptr || r->numMbs != o->numMbs) continue;
        for (ZelUint32 a = 0; a < r->numMbs && !s.found; ++a) {
            const ZelH264MbRecord &mb = r->mbs[a];
            if (!mb.decoded) continue;
            s.idc = mb.disable_deblocking_filter_idc;
            s.offsetA = mb.filterOffsetA;
            s.offsetB = mb.filterOffsetB;
            s.qp = mb.qp;
            s.found = true;
        }
        if (s.found) break;
    }
    return s;
}

// Whether a layer's frame list holds the counterpart of a reference picture of the layer below:
// the long-term picture of the same LongTermFrameIdx, or a short-term picture of the same
// frame_num that is not one inferred for a gap in frame_num.
bool HasCounterpart(const ZelFrameList *fl, const ZelH264CodecImage *ref)
{
    if (fl == nullptr) return false;
    if (ref->isLongTerm) {
        for (ZelInt32 k = 0; k < fl->numLongTerm && k < ZEL_FRAME_LIST_ENTRIES; ++k)
            if (fl->longTermList[k] != nullptr && fl->longTermList[k]->longTermFrameIdx == ref->longTermFrameIdx)
                return true;
        return false;
    }
    for (ZelInt32 k = 0; k < fl->numShortTerm && k < ZEL_FRAME_LIST_ENTRIES; ++k) {
        const ZelH264CodecImage *p = fl->shortTermList[k];
        if (p != nullptr && p->frameNum == ref->frameNum && !p->nonExisting) return true;
    }
    return false;
}

bool InDecodedPictureBuffer(const ZelFrameList *fl, const ZelH264CodecImage *p)
{
    for (ZelInt32 k = 0; k < fl->numShortTerm && k < ZEL_FRAME_LIST_ENTRIES; ++k)
        if (fl->shortTermList[k] == p) return true;
    for (ZelInt32 k = 0; k < fl->numLongTerm && k < ZEL_FRAME_LIST_ENTRIES; ++k)
        if (fl->longTermList[k] == p) return true;
    return fl->heldTarget == p || fl->heldReference == p;
}

// Whether the frame list has to give storage that somebody else still holds: no free image is
// exclusively its own, and it cannot grow.
bool OnlySharedImagesFree(const ZelFrameList *fl, const ZelH264CodecImage *exclude)
{
    if (fl->numImages < ZEL_FRAME_LIST_MAX_IMAGES) return false;
    bool sharedFree = false;
    for (ZelUint32 k = 0; k < fl->numImages; ++k) {
        const ZelH264CodecImage *p = fl->images[k];
        if (p == exclude || p->inUse) continue;
        if (ZelH264CodecImageIsExclusive(p)) return false;
        sharedFree = true;
    }
    return sharedFree;
}

// Whether layer o still stands to the layer below in the ratio its last slices were checked for:
// the same size or twice the size, less its scaled reference-layer offsets (in macroblocks, as
// the inter-layer mapping takes them). A layer below that has changed size since (a new sequence
// of another size whose upper layer has not come yet) gives no prediction to conceal from.
bool RatioHolds(const ZelH264DecSLyrData *o, const ZelH264DecSLyrData *b)
{
    const ZelInt64 w = ZelInt64(o->mbWidth) - o->scaledRefLayerOffsets[0] - o->scaledRefLayerOffsets[2];
    const ZelInt64 h = ZelInt64(o->mbHeight) - o->scaledRefLayerOffsets[1] - o->scaledRefLayerOffsets[3];
    const ZelInt64 scale = o->resamplingMode == 0 ? 1 : 2;
    if (o->resamplingMode > 1 || (o->nalHeader.quality_id != 0 && scale != 1)) return false;
    return w == scale * ZelInt64(b->mbWidth) && h == scale * ZelInt64(b->mbHeight);
}

// The reference marking, list modification and picture order count syntax of the picture, as
// the layer below carries them for this access unit.
void CopyPictureSyntax(ZelH264DecSLyrData *o, const ZelH264DecSLyrData *b)
{
    o->frameNum = b->frameNum;
    o->idr_pic_id = b->idr_pic_id;
    o->pic_order_cnt_lsb = b->pic_order_cnt_lsb;
    o->delta_pic_order_cnt_bottom = b->delta_pic_order_cnt_bottom;
    std::memcpy(o->delta_pic_order_cnt, b->delta_pic_order_cnt, sizeof o->delta_pic_order_cnt);
    o->ref_pic_list_modification_flag_l0 = 0;
    zelh264dec::CopyRefPicMarking(o, b);
}

// A layer set up anew predicts from the layer below with the inter-layer parameters of its last
// picture, else with those of its other record; false when neither predicts from the layer below.
bool TakeInterLayerParameters(ZelH264DecSLyrData *o)
{
    const auto predicts = [](const ZelH264DecSLyrData *r) {
        return r != nullptr && r->mbs != nullptr && r->refLayer != nullptr && !r->nalHeader.no_inter_layer_pred_flag;
    };
    if (predicts(o)) return true;
    const ZelH264DecSLyrData *s = o->sibling;
    if (!predicts(s) || s->numMbs != o->numMbs) return false;
    o->nalHeader.no_inter_layer_pred_flag = 0;
    o->resamplingMode = s->resamplingMode;
    std::memcpy(o->scaledRefLayerOffsets, s->scaledRefLayerOffsets, sizeof o->scaledRefLayerOffsets);
    o->tcoeff_level_prediction_flag = s->tcoeff_level_prediction_flag;
    o->constrained_intra_resampling_flag = s->constrained_intra_resampling_flag;
    o->disable_deblocking_filter_idc_inter_layer = s->disable_deblocking_filter_idc_inter_layer;
    o->inter_layer_slice_alpha_c0_offset_div2 = s->inter_layer_slice_alpha_c0_offset_div2;
    o->inter_layer_slice_beta_offset_div2 = s->inter_layer_slice_beta_offset_div2;
    o->ref_layer_dq_id = s->ref_layer_dq_id;
    return true;
}

// One output call.
struct OutputCall {
    ZelH264Decoder *d;
    ZelUint32 set; // the frame set current when the call began
    ZelUint32 layer;
    bool concealing = false;              // a failure from here on gives the picture up
    ZelH264CodecImage *taken = nullptr;   // an image the concealment took from a frame list
    ZelFrameList *takenFrom = nullptr;
};

// Sets up a layer that holds an older picture (or none) as the picture of this access unit,
// from the layer below: its syntax, a picture to reconstruct into, and the layer below's modes,
// motion and intra-BL source mapped onto its macroblocks.
Status SetUpConcealedPicture(OutputCall &c, ZelH264DecSLyrData *o, ZelH264DecSLyrData *b)
{
    ZelH264Decoder *d = c.d;
    CopyPictureSyntax(o, b);
    o->decodedMbs = 0;
    o->concealed = 0;
    o->finished = 0;
    o->intraCopyDone = o->interLayerDeblockDone = o->secondDeblockDone = 0;
    o->sliceCounter = 0;
    o->prepared = 1;
    o->nalHeader.nal_ref_idc = b->nalHeader.nal_ref_idc;
    o->nalHeader.output_flag = b->nalHeader.output_flag;
    o->intraPicture = b->intraPicture;
    if (!TakeInterLayerParameters(o)) return ZEL_H264_STATUS_CannotConceal;
    ZelFrameList *fl = o->frameList;
    const ZelUint8 quality = o->nalHeader.quality_id;
    ZelH264CodecImage *img = nullptr;
    if (quality == 0 || (quality == 1 && o->store_ref_base_pic_flag)) {
        if (fl == nullptr) return ZEL_H264_STATUS_MissingReferenceFrame;
        const bool withBase = quality != 0;
        if (OnlySharedImagesFree(fl, withBase ? b->curPic : nullptr))
            ZEL_LOG_WARNING(zelH264DecoderLogCategory, kFile,
                            "Image buffer is not exclusive. Memory being reallocated for reconstructed image.");
        const ZelUint32 before = fl->numImages;
        img = ZelFrameListGetNewImageDec(fl, o->frameNum, ZelUint8(o->nalHeader.nal_ref_idc != 0),
                                         quality == 0 ? o->store_ref_base_pic_flag : 0, o->nalHeader.output_flag,
                                         withBase ? b->curPic : nullptr);
        if (img == nullptr) return ZEL_H264_STATUS_MissingReferenceFrame;
        if (fl->numImages != before)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelH264DecoderLogCategory, kFile, "Image buffer size changed from %u to %u",
                    before, fl->numImages);
        // Taken as a decoded picture is: it stays taken only once the buffer stores it as a
        // reference or holds it for late slices; a non-reference picture marked taken here would
        // never go back, as nothing releases a picture outside the buffer.
        c.taken = img;
        c.takenFrom = fl;
        if (withBase) img->baseRepresentation = b->curPic;
    } else {
        img = b->curPic;
    }
    if (img == nullptr) return ZEL_H264_STATUS_MissingReferenceFrame;
    o->curPic = img;
    img->picOrderCnt = b->curPic->picOrderCnt;
    ZelH264DecClearMbRecords_(o);
    // The layer below as the intra-BL source; a picture refined in place reads the copy of its
    // intra macroblocks taken before anything is concealed or filtered in it.
    ZelFinishSLyrPicture(o, b, d->newPicture, d->decLoopMode);
    if (img == b->curPic && b->intraBlImg != nullptr) {
        if (!b->intraCopyDone) ZelH264CopyIntraMbs_(&b->curPic->image, b->intraBlImg, b->mbs, b->numMbs);
        b->intraCopyDone = 1;
        b->intraBlSrc = b->intraBlImg;
    }
    // A concealed layer below takes its late slices still: its intra macroblocks are copied and
    // filtered again once they are decoded.
    if (b->concealed) b->intraCopyDone = b->interLayerDeblockDone = 0;
    bool partCovered = false;
    for (const ZelInt32 offset : o->scaledRefLayerOffsets) partCovered = partCovered || offset > 0;
    const ZelInt32 st = ZelMbPredictFromBl2To3_(0, o->scaledRefLayerOffsets, o->resamplingMode,
                                                o->tcoeff_level_prediction_flag, o->mbs, b->mbs, o->mbWidth,
                                                o->mbHeight, b->mbWidth, b->mbHeight, 0, o->numMbs, partCovered ? 1 : 0);
    if (st != 0) return Status(st);
    if (o->upperLayer != nullptr && o->tcoeffImg != nullptr) {
        const ZelVideoCodecImage &t = *o->tcoeffImg;
        for (ZelUint32 y = 0; y < o->height; ++y) std::memset(t.lumaOriginS16 + y * t.lumaPitch, 0, 2 * ZelSizeT(o->width));
        for (ZelUint32 y = 0; y < o->height / 2; ++y) {
            std::memset(t.uOriginS16 + y * t.chromaPitch, 0, ZelSizeT(o->width));
            std::memset(t.vOriginS16 + y * t.chromaPitch, 0, ZelSizeT(o->width));
        }
    }
    std::memcpy(o->mbAvailMap, o->mbBorderMap, o->numMbs);
    std::memset(o->sliceStartMap, 0, o->numMbs);
    return kOk;
}

// The reference lists of the concealed picture, built as for a P slice of its frame_num; an
// intra picture below needs none.
Status BuildConcealedLists(ZelH264Decoder *d, ZelH264DecSLyrData *o, const ZelH264DecSLyrData *b,
                           ZelH264SliceHeader *sh)
{
    ZelFrameList *fl = o->frameList;
    if (fl == nullptr) return ZEL_H264_STATUS_MissingReferenceFrame;
    if (o->nalHeader.quality_id == 0) {
        sh->frame_num = ZelUint16(o->frameNum);
        sh->ref_pic_list_modification_flag_l0 = 0;
        const Status s = ZelFrameListBuild_(fl, 1, sh, o->curPic, o->frameNum, false, 0, false,
                                            o->sps != nullptr && o->sps->gaps_in_frame_num_value_allowed_flag != 0,
                                            false, o->nalHeader.use_ref_base_pic_flag != 0, 16);
        if (s != kOk) return s;
    }
    (void)d;
    if (b->intraPicture) return kOk;
    if (fl->numRefIdx0 <= 0 || fl->refPicList0[0] == nullptr) return ZEL_H264_STATUS_MissingReferenceFrame;
    const ZelFrameList *bl = b->frameList;
    if (sh->num_ref_idx_l0_active_minus1 > 0 && bl != nullptr && bl->numRefIdx0 > 1 && bl->refPicList0[1] != nullptr &&
        (fl->numRefIdx0 < 2 || fl->refPicList0[1] == nullptr))
        return ZEL_H264_STATUS_MissingReferenceFrame;
    return kOk;
}

// Conceals layer o of the current picture from the layer below it, b: every macroblock not
// decoded is inferred from b (base mode, residual prediction over inter macroblocks).
Status ConcealLayer(OutputCall &c, ZelH264DecSLyrData *o)
{
    ZelH264Decoder *d = c.d;
    ZelH264DecSLyrData *b = o->refLayer;
    if (b == nullptr || o->mbs == nullptr || o->numMbs == 0 || b->mbs == nullptr || b->curPic == nullptr)
        return ZEL_H264_STATUS_CannotConceal;
    const bool older = o->decodedMbs >= o->numMbs;
    const bool begun = o->decodedMbs == 0;
    const LayerSettings settings = LastSettings(o);
    if (begun || older) {
        ZelH264SvcNalHeader &h = o->nalHeader;
        h.nal_ref_idc = b->nalHeader.nal_ref_idc;
        h.idr_flag = b->nalHeader.idr_flag;
        h.priority_id = b->nalHeader.priority_id;
        h.temporal_id = b->nalHeader.temporal_id;
        // A quality layer at temporal level 0 keeps the base-representation flags it is coded
        // with; a dependency layer stores its base representation for a quality layer above.
        if (h.quality_id == 0 || h.temporal_id != 0) {
            const bool store = h.temporal_id == 0 && o->upperLayer != nullptr && o->upperLayer->nalHeader.quality_id != 0;
            h.use_ref_base_pic_flag = store ? 1 : 0;
            o->store_ref_base_pic_flag = store ? 1 : 0;
        }
    }
    if (o->numMbs > 4 * b->numMbs || !RatioHolds(o, b)) return ZEL_H264_STATUS_CannotConceal;
    const bool singleLoop = d->decLoopMode == 0 || (d->decLoopMode == 1 && !d->basePictureStarted);
    ZelH264DecContext *ctx = d->contexts[0];
    ZelH264SliceHeader sh = ctx->slice.sh;
    if (begun && !older) {
        const ZelFrameList *bl = b->frameList;
        const ZelH264CodecImage *ref = bl != nullptr && bl->numRefIdx0 > 0 ? bl->refPicList0[0] : nullptr;
        if (!b->intraPicture && (ref == nullptr || !HasCounterpart(o->frameList, ref)))
            return ZEL_H264_STATUS_MissingReferenceFrame;
    } else if (older) {
        const Status s = SetUpConcealedPicture(c, o, b);
        if (s != kOk) return s;
    }
    if (o->curPic == nullptr) return ZEL_H264_STATUS_MissingReferenceFrame;
    // Macroblocks are written where the layer's records say and read where the layer below's
    // say: never in a picture of another size.
    if (!ZelH264DecBuffersFitLayer_(o) || !ZelH264DecBuffersFitLayer_(b)) return ZEL_H264_STATUS_CannotConceal;
    const Status lists = BuildConcealedLists(d, o, b, &sh);
    if (lists != kOk) return lists;
    // The reference information and the picture's orientation, then the macroblocks.
    ZelFrameList *fl = o->frameList;
    ZelH264DecContextTakeReferences(ctx, o, b->intraPicture ? 0 : ZelUint32(fl->numRefIdx0 < 0 ? 0 : fl->numRefIdx0));
    // The concealed macroblocks form a slice of their own for the loop filter.
    const ZelUint8 sliceNum = o->sliceCounter++;
    ctx->codecVersion = d->codecVersion;
    ctx->sliceQpY = settings.found ? settings.qp : b->mbs[0].qp;
    const ZelUint rotation = d->decodedImageInfo.rotation;
    if (o->curPic->image.frame != nullptr && ZelVideoFrameGetRotation(o->curPic->image.frame) != rotation)
        ZelVideoCodecImageSetRotation(&o->curPic->image, rotation);
    // Late slices may still come for a picture that started a reference picture: they must be
    // able to replace the concealed macroblocks, which therefore keep slice edges unfiltered.
    const bool late = d->basePictureStarted != 0;
    ZelUint8 idc = settings.idc;
    if (late && idc != 1) idc = 2;
    Status last = kOk;
    for (ZelUint32 a = 0; a < o->numMbs; ++a) {
        ZelH264MbRecord &mb = o->mbs[a];
        if (mb.decoded) continue;
        ZelH264SliceSetMb_(&ctx->slice, a, o->mbAvailMap[a], o->mbWidth);
        ZelH264DecContextClearCoefficients(ctx);
        mb.coded_block_pattern = 0;
        mb.base_mode_flag = 1;
        mb.residual_prediction_flag = mb.mode >= 16 ? 1 : 0;
        std::memset(mb.nonZeroCoefs, 0, sizeof mb.nonZeroCoefs);
        last = ZelDecodeMB(ctx, o, a, singleLoop);
        ZelH264DecContextClearCoefficients(ctx);
        mb.disable_deblocking_filter_idc = idc;
        mb.filterOffsetA = settings.offsetA;
        mb.filterOffsetB = settings.offsetB;
        mb.sliceNum = sliceNum;
        mb.deblocked = 0;
        if (!late) {
            mb.decoded = 1;
            ++o->decodedMbs;
        }
        if (a > 0 && o->mbs[a - 1].decoded)
            ZelH264UpdateMbAvailability_(o->mbAvailMap, o->sliceStartMap, a, o->mbWidth, o->numMbs);
    }
    o->concealed = 1;
    if (last != kOk) return last;
    // The layer above resamples chroma residuals with one sample beyond every edge.
    if (o->upperLayer != nullptr && o->resReconImg != nullptr) ZelVideoCodecImagePadS16Chroma(o->resReconImg);
    if (late) {
        ZelFrameListHold(fl, o->curPic, fl->numRefIdx0 > 0 ? fl->refPicList0[0] : nullptr);
    } else {
        o->decodedMbs = o->numMbs;
    }
    c.taken = nullptr; // the picture is the layer's now
    return kOk;
}

// Conceals what is missing below and at the requested layer, or finishes the complete layers
// for a lower layer's output; the hand-over follows a success.
Status ZelConcealSlice(OutputCall &c)
{
    ZelH264Decoder *d = c.d;
    ZelH264DecSLyrData **layers = LayersOf(d, c.set);
    const ZelUint32 done = d->nextSLyr[c.set];
    if (c.layer >= d->numSLyrsToDecode) return ZEL_H264_STATUS_InvalidDependencyQualityLayer;
    if (c.layer + 1 != d->numSLyrsToDecode && d->decLoopMode < 2 && (d->decLoopMode == 0 || !d->basePictureStarted)) {
        // In a single loop only the top layer is reconstructed.
        d->pictureDone = 1;
        return ZEL_H264_STATUS_NoBaseImageForSingleLoop;
    }
    c.concealing = true;
    if (c.layer < done) {
        if (done == d->numSLyrsToDecode) return kOk;
        const Status s = ZelFinishDecodedLayers_(d, layers[c.layer], MultiLoop(d), 0, 0, d->newPicture);
        if (s != kOk) return s;
        if (d->basePictureStarted) d->currentSet = 1u - d->currentSet;
        return kOk;
    }
    const ZelH264DecSLyrData *base = layers[0];
    if (base->nalHeader.nal_unit_type == 5 || base->nalHeader.idr_flag) return ZEL_H264_STATUS_CannotConcealIdr;
    for (ZelUint32 l = done; l <= c.layer; ++l) {
        ZelH264DecSLyrData *o = layers[l];
        const Status s = ConcealLayer(c, o);
        if (s != kOk) return s;
        if (l == c.layer) {
            const Status f = ZelFinishDecodedLayers_(d, o, MultiLoop(d), 0, d->basePictureStarted, d->newPicture);
            if (f != kOk) return f;
            if (d->basePictureStarted) d->currentSet = 1u - d->currentSet;
        }
    }
    return kOk;
}

// The access unit is done with: the decoded-image info takes the layer's concealed flag and the
// frame interpolation the picture (or forgets its previous one when the picture is not shown).
void HandOver(OutputCall &c)
{
    ZelH264Decoder *d = c.d;
    const ZelH264DecSLyrData *x = LayersOf(d, c.set)[c.layer];
    d->decodedImageInfo.concealed = x->concealed;
    if (d->interpolationType != 0 && d->frameInterpolation == nullptr) {
        auto *fi = static_cast<ZelFrameInterpolation *>(ZelAllocatorAllocate(d->allocator, sizeof(ZelFrameInterpolation)));
        if (fi != nullptr && ZelFrameInterpolationConstruct(fi, ZelH264DecGivenAllocator_(d), 32, 16) == nullptr) {
            ZelAllocatorDeallocate(d->allocator, fi, sizeof *fi);
            fi = nullptr;
        }
        // Without memory for it this picture is handed out as it is; the next one tries again.
        d->frameInterpolation = fi;
    }
    ZelFrameInterpolation *fi = d->frameInterpolation;
    if (fi != nullptr) {
        const bool shown = d->interpolationType != 0 && x->curPic != nullptr && x->curPic->display &&
                           x->curPic->image.frame != nullptr;
        if (shown) ZelFrameInterpolationInterpolate_(fi, x->curPic->image.frame, &d->decodedImageInfo);
        else fi->previous.valid = 0;
    }
    d->pictureDone = 1;
}

// The picture handed to the caller: the next interpolated one, the one the interpolation holds,
// or the layer's own.
Status ZelDecoderGetImageInline(OutputCall &c, ZelVideoFrame *frame, ZelDecodedImageInfo *info, ZelBool *interpolated)
{
    ZelH264Decoder *d = c.d;
    ZelFrameInterpolation *fi = d->frameInterpolation;
    if (d->interpolationType != 0 && fi != nullptr) {
        if (ZelFrameInterpolationGetNumFrames(fi) > 0) {
            ZelFrameInterpolationGetFrame(fi, frame, info);
            info->concealed = d->decodedImageInfo.concealed;
            info->display = 1;
            d->interpolatedPending = 1;
            *interpolated = 1;
            return kOk;
        }
        if (fi->previous.valid) {
            if (ZelVideoFrameAssign(frame, &fi->previous.frame) == nullptr) return ZEL_H264_STATUS_MemoryAllocationError;
            *info = fi->previous.info;
            info->display = 1;
            d->interpolatedPending = 0;
            if (fi->previous.info.timestamp != d->decodedImageInfo.timestamp)
                ZEL_LOG_WARNING(zelH264DecoderLogCategory, kFile, "Output prev image x->di ts = %d, x->fi->prevFrame ts = %d",
                                int(d->decodedImageInfo.timestamp), int(fi->previous.info.timestamp));
            return kOk;
        }
    }
    const ZelH264DecSLyrData *x = LayersOf(d, c.set)[c.layer];
    const ZelH264CodecImage *img = x != nullptr ? x->curPic : nullptr;
    if (img == nullptr || img->image.frame == nullptr) return ZEL_H264_STATUS_DecodedImageBufferReset;
    if (ZelVideoFrameAssign(frame, img->image.frame) == nullptr) return ZEL_H264_STATUS_MemoryAllocationError;
    *info = d->decodedImageInfo;
    info->display = img->display;
    d->interpolatedPending = 0;
    return kOk;
}

} // namespace

extern "C" ZelH264Status ZelH264DecoderGetVideoFrame(ZelH264Decoder *d, ZelUint32 layer, ZelVideoFrame *frame,
                                                     ZelDecodedImageInfo *info, ZelBool *interpolated)
{
    ZelBool ignored = 0;
    if (interpolated == nullptr) interpolated = &ignored;
    ZelMutexLock(&d->mutex);
    if (AnyContextBusy(d)) {
        ZelMutexUnlock(&d->mutex);
        return ZEL_H264_STATUS_DecoderThreadsBusy;
    }
    *interpolated = 0;
    const bool doneBefore = d->pictureDone != 0;
    OutputCall c{d, d->currentSet, layer};
    const bool pending = d->nextSLyr[c.set] == 0 || d->pictureDone;
    Status st = kOk;
    bool handedOver = false;
    if (pending) {
        st = ZEL_H264_STATUS_NoDecodedImage;
        if (d->interpolatedPending) st = ZelDecoderGetImageInline(c, frame, info, interpolated);
    } else {
        st = ZelConcealSlice(c);
        if (st == kOk) {
            HandOver(c);
            handedOver = true;
            st = ZelDecoderGetImageInline(c, frame, info, interpolated);
        }
    }
    if (st != kOk && st != ZEL_H264_STATUS_NoBaseImageForSingleLoop) {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelH264DecoderLogCategory, kFile, "%s", ZelH264GetErrorString(st));
        // Only a picture that could not be completed is given up: a refusal with nothing to show
        // or a request the complete picture cannot serve leaves the decoded picture buffer alone.
        if (c.concealing && !handedOver) {
            if (c.taken != nullptr && !InDecodedPictureBuffer(c.takenFrom, c.taken)) ZelH264CodecImageResetPadding(c.taken);
            ZelAbandonCurrentLayers_(d, 0);
            d->pictureDone = 1;
        }
    }
    // A display orientation for one picture only is done with once its picture is.
    if ((handedOver || (!doneBefore && d->pictureDone)) && d->decodedImageInfo.rotationFlag) {
        d->decodedImageInfo.rotationFlag = 0;
        d->decodedImageInfo.rotation = 0;
    }
    ZelMutexUnlock(&d->mutex);
    return st;
}
