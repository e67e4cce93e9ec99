// Layer finishing, deblocking and abandoning.
#include "Video/H264/Codec/Decoder/ZelH264DecLayer.h"

#include <cstring>
#include <initializer_list>

#include "Video/H264/Codec/Common/ZelH264Deblock.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Decoder/ZelH264DecInterLayer.h"

namespace {

bool CompleteOrNotBegun(const ZelH264DecSLyrData *s) { return s->decodedMbs == 0 || s->decodedMbs >= s->numMbs; }

// An image of the layer's size whose pitches are those the macroblock records' sample offsets
// were computed with (the layer's width plus the margins on both sides).
bool FitsLayer(const ZelH264DecSLyrData *s, const ZelVideoCodecImage &image)
{
    return image.width == s->width && image.height == s->height &&
           image.lumaPitch == s->width + 2 * ZEL_H264_REF_LUMA_MARGIN &&
           image.chromaPitch == s->width / 2 + 2 * ZEL_H264_REF_CHROMA_MARGIN;
}

} // namespace

namespace {

void PrepareNonZeroFlags(ZelH264DecSLyrData *s, ZelUint32 first, ZelUint32 end)
{
    // (The records' address once: their byte stores could otherwise alias the layer's field.)
    ZelH264MbRecord *const mbs = s->mbs;
    for (ZelUint32 a = first; a < end; ++a) {
        ZelH264MbRecord &mb = mbs[a];
        if (!mb.decoded || mb.deblocked) continue;
        for (ZelUint b = 0; b < 16; ++b) mb.nonZeroCoefs[b] = mb.totalCoeff[b] != 0;
        if (mb.transform_size_8x8_flag)
            for (ZelUint q = 0; q < 4; ++q) {
                const ZelUint8 any = ZelUint8(mb.nonZeroCoefs[4 * q] | mb.nonZeroCoefs[4 * q + 1] |
                                              mb.nonZeroCoefs[4 * q + 2] | mb.nonZeroCoefs[4 * q + 3]);
                for (ZelUint k = 0; k < 4; ++k) mb.nonZeroCoefs[4 * q + k] = any;
            }
    }
}

} // namespace

extern "C" void ZelH264DecPrepareNonZeroFlags_(ZelH264DecSLyrData *s) { PrepareNonZeroFlags(s, 0, s->numMbs); }

extern "C" void ZelH264DecDeblockRow_(ZelH264DecSLyrData *s, ZelUint32 row)
{
    if (s->curPic == nullptr || s->mbs == nullptr || s->refLayer != nullptr || row >= s->mbHeight) return;
    const ZelUint32 first = row * s->mbWidth, end = first + s->mbWidth;
    PrepareNonZeroFlags(s, first, end);
    ZelH264DeblockMbs_(&s->curPic->image, s->mbs, s->mbAvailMap, s->mbWidth, first, end - 1,
                       ZelUint8(s->resamplingMode));
}

namespace {

// With level prediction in a layer of the reference layer's size, a macroblock without coded
// residual that is not of the Intra_16x16 class filters with the QPs of the one before it.
void InheritDeblockQps(ZelH264DecSLyrData *s)
{
    if (s->refLayer == nullptr || s->resamplingMode != 0 || !s->tcoeff_level_prediction_flag) return;
    for (ZelUint32 a = 1; a < s->numMbs; ++a) {
        ZelH264MbRecord &mb = s->mbs[a];
        if (mb.mode % 4 == 2 || mb.dbCbp != 0) continue;
        const ZelH264MbRecord &prev = s->mbs[a - 1];
        mb.deblockQp = prev.deblockQp;
        mb.deblockQpCb = prev.deblockQpCb;
        mb.deblockQpCr = prev.deblockQpCr;
    }
}

// Step 1 for one layer: the intra copy for the layer above of a late-decoded chain, then
// deblocking where the picture is used as decoded, then the margins.
void FinishPicture(ZelH264Decoder *d, ZelH264DecSLyrData *s, bool delayedNonIdr, bool partial, bool tl0)
{
    if (s->curPic == nullptr) return;
    if (delayedNonIdr && s->upperLayer != nullptr && !s->intraCopyDone) {
        if (s->intraBlSrc != nullptr) ZelH264CopyIntraMbs_(&s->curPic->image, s->intraBlSrc, s->mbs, s->numMbs);
        s->intraCopyDone = 1;
    }
    if (s->upperLayer == nullptr || CompleteOrNotBegun(s)) {
        InheritDeblockQps(s);
        ZelDeblockLayer_(d, s, tl0, partial);
    }
    ZelVideoCodecImagePad(&s->curPic->image);
}

// The slice-header view of the layer's reference marking that the buffer insertion reads.
void MarkingHeader(const ZelH264DecSLyrData *s, ZelH264SliceHeader *sh)
{
    std::memset(sh, 0, sizeof *sh);
    sh->frame_num = ZelUint16(s->frameNum);
    zelh264dec::CopyRefPicMarking(sh, s);
}

void ResetPicOrderCount(ZelH264DecSLyrData *s)
{
    for (ZelH264DecSLyrData *r : {s, s->sibling}) {
        if (r == nullptr) continue;
        r->prevPicOrderCntMsb = 0;
        r->prevPicOrderCntLsb = 0;
        r->frameNumOffset = 0;
    }
}

// Stores the layer's picture (or its base representation) in its decoded picture buffer. A
// quality layer's slices carry no reference marking: the dependency's marking is the one its
// quality-0 slices carry, and the picture is stored with that.
ZelH264Status Store(ZelH264DecSLyrData *s, bool base)
{
    const ZelH264DecSLyrData *marking = s;
    while (marking->nalHeader.quality_id != 0 && marking->refLayer != nullptr) marking = marking->refLayer;
    ZelH264SliceHeader sh;
    MarkingHeader(marking, &sh);
    ZelUint8 mmco5 = 0;
    const ZelH264Status st =
        ZelAddFrameToDPBDec(s->frameList, &sh, s->curPic, s->prepared ? 1 : 0, base ? 1 : 0, &mmco5);
    if (st != ZEL_H264_STATUS_Success) return st;
    s->prepared = 0;
    if (mmco5) ResetPicOrderCount(s);
    return ZEL_H264_STATUS_Success;
}

void RemoveFromList(ZelH264CodecImage **list, ZelInt32 *count, const ZelH264CodecImage *image)
{
    ZelInt32 kept = 0;
    for (ZelInt32 i = 0; i < *count && i < ZEL_FRAME_LIST_ENTRIES; ++i)
        if (list[i] != image) list[kept++] = list[i];
    for (ZelInt32 i = kept; i < *count && i < ZEL_FRAME_LIST_ENTRIES; ++i) list[i] = nullptr;
    *count = kept;
}

} // namespace

extern "C" {

void ZelDeblockLayer_(ZelH264Decoder *, ZelH264DecSLyrData *s, ZelBool, ZelBool partial)
{
    if (s->curPic == nullptr || s->mbs == nullptr || s->numMbs == 0) return;
    // The layer above's inter-layer preparation and concealment filter such a layer themselves
    // where they need it.
    if (ZelH264DecPredictedFromAbove_(s) && s->pps != nullptr && !s->pps->constrained_intra_pred_flag &&
        s->upperLayer->intraPicture && !s->intraPicture)
        return;
    const ZelUint8 intraBl = ZelUint8(s->resamplingMode);
    if (s->refLayer == nullptr) {
        // Most rows were filtered behind the decoding: one walk over the records finds the runs
        // left (the last row, as a rule), each prepared and filtered while it is in the cache,
        // where two walks over the whole picture's records took the flags and then the filter.
        // Both steps pass over filtered records, a record's flags come from its own fields, and
        // a macroblock's filter reads the flags of those before it (left and above) only: run
        // by run gives what the two walks gave.
        const ZelH264MbRecord *mbs = s->mbs;
        for (ZelUint32 a = 0, n = s->numMbs; a < n;) {
            if (mbs[a].deblocked) {
                ++a;
                continue;
            }
            ZelUint32 end = a + 1;
            while (end < n && !mbs[end].deblocked) ++end;
            PrepareNonZeroFlags(s, a, end);
            ZelH264DeblockMbs_(&s->curPic->image, s->mbs, s->mbAvailMap, s->mbWidth, a, end - 1, intraBl);
            a = end;
        }
    } else {
        ZelH264DeblockMbs_(&s->curPic->image, s->mbs, s->mbAvailMap, s->mbWidth, 0, s->numMbs - 1, intraBl);
    }
    const ZelUint8 idc = s->mbs[0].disable_deblocking_filter_idc;
    if (!partial && !s->secondDeblockDone && (idc == 3 || idc == 6)) {
        ZelH264DeblockPicture_(&s->curPic->image, s->mbs, s->mbAvailMap, s->mbWidth, s->numMbs, intraBl);
        s->secondDeblockDone = 1;
    }
}

ZelH264Status ZelFinishDecodedLayers_(ZelH264Decoder *d, ZelH264DecSLyrData *s, ZelBool multiLoop,
                                      ZelBool delayedNonIdr, ZelBool partial, ZelBool tl0)
{
    for (ZelH264DecSLyrData *layer = s; layer != nullptr;) {
        if (multiLoop || !ZelH264DecPredictedFromAbove_(layer)) FinishPicture(d, layer, delayedNonIdr, partial, tl0);
        ZelH264DecSLyrData *base = layer;
        while (base->nalHeader.quality_id != 0 && base->refLayer != nullptr) base = base->refLayer;
        const bool storeBase = layer->store_ref_base_pic_flag && base != layer && base->curPic != layer->curPic;
        if (storeBase) FinishPicture(d, base, delayedNonIdr, partial, tl0);
        if (!delayedNonIdr && layer->curPic != nullptr && layer->curPic->isReference) {
            if (storeBase) {
                const ZelH264Status st = Store(base, true);
                if (st != ZEL_H264_STATUS_Success) return st;
            }
            const ZelH264Status st = Store(layer, false);
            if (st != ZEL_H264_STATUS_Success) return st;
        }
        if (!partial) layer->finished = 1;
        ZelH264DecSLyrData *next = base->refLayer;
        if (next == nullptr || next->finished) break;
        layer = next;
    }
    return ZEL_H264_STATUS_Success;
}

ZelBool ZelH264DecBuffersFitLayer_(const ZelH264DecSLyrData *s)
{
    if (s->curPic == nullptr || !FitsLayer(s, s->curPic->image)) return 0;
    for (const ZelVideoCodecImage *image : {s->tcoeffImg, s->resReconImg, s->intraBlImg})
        if (image != nullptr && !FitsLayer(s, *image)) return 0;
    return 1;
}

ZelBool ZelH264DecFrameListFitsLayer_(const ZelFrameList *fl, const ZelH264DecSLyrData *s)
{
    for (ZelUint32 k = 0; k < fl->numImages; ++k)
        if (fl->images[k] != nullptr && !FitsLayer(s, fl->images[k]->image)) return 0;
    return 1;
}

void ZelAbandonCurrentLayers_(ZelH264Decoder *d, ZelBool delayed)
{
    const ZelUint32 set = delayed ? 1u - d->currentSet : d->currentSet;
    ZelH264DecSLyrData **layers = set == 0 ? d->sLyrData : d->sLyrDataSibling;
    const ZelUint32 next = d->nextSLyr[set];
    const ZelUint32 first = next < d->maxSLyrs ? next : 0, last = next < d->maxSLyrs ? next : d->maxSLyrs - 1;
    for (ZelUint32 l = first; l <= last; ++l) {
        ZelH264DecSLyrData *s = layers[l];
        if (s == nullptr) continue;
        s->decodedMbs = s->numMbs;
        s->store_ref_base_pic_flag = 0;
        if (s->curPic == nullptr || s->frameList == nullptr) continue;
        RemoveFromList(s->frameList->shortTermList, &s->frameList->numShortTerm, s->curPic);
        RemoveFromList(s->frameList->longTermList, &s->frameList->numLongTerm, s->curPic);
    }
}

} // extern "C"
