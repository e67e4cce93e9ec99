#include "Video/H264/Codec/Encoder/ZelH264EncSlice.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThreadPool.h"
#include "Os/ZelTime.h"
#include "Video/CodecCommon/ZelPreAnalysis.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Deblock.h"
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264ElDecision.h"
#include "Video/H264/Codec/Encoder/ZelH264EncCabac.h"
#include "Video/H264/Codec/Encoder/ZelH264EncConceal.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbEl.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Common/ZelH264MbBoundary.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

const char kFile[] = "Video/H264/Codec/Encoder/ZelH264EncSlice";

#define ZEL_SLICE_ERROR(...) ZEL_LOG_ERROR(zelH264EncoderStsLogCategory, kFile, __VA_ARGS__)
#define ZEL_SLICE_WARNING(...) ZEL_LOG_WARNING(zelH264EncoderStsLogCategory, kFile, __VA_ARGS__)
#define ZEL_SLICE_DEBUG(...) ZEL_LOG_DEBUG(zelH264EncoderStsLogCategory, kFile, __VA_ARGS__)

// Share of the picture the fastest range may grow to, by the number of ranges.
constexpr ZelUint32 kRangePercent[9] = {100, 100, 60, 50, 40, 30, 20, 20, 20};

// Deblocking offsets (alpha and beta, div2) by qp for the layers that adapt them.
ZelInt8 QpDeblockOffset(ZelUint qp)
{
    if (qp < 20) return 0;
    if (qp < 35) return ZelInt8((qp - 20) / 3 + 1);
    if (qp <= 45) return 6;
    return ZelInt8(51 - qp);
}

using zel::h264enc::Content;

ZelUint8 *OutputEnd(const ZelH264EncOutputBuffer *out)
{
    const ZelDataBufferImpl *impl = out->block != nullptr ? out->block->impl : nullptr;
    if (impl == nullptr) return nullptr;
    return ZelDataBufferImplBytes_(const_cast<ZelDataBufferImpl *>(impl)) + impl->capacity;
}

// Graceful degradation keeps its flags per SQ layer (a quality layer has its own row).
bool GdLayerActive(const ZelGd *gd, const sLyrData *layer, ZelUint sLyr)
{
    if (gd == nullptr || !gd->enable) return true;
    const ZelUint d = sLyr < ZEL_GD_MAX_LAYERS ? sLyr : ZEL_GD_MAX_LAYERS - 1;
    return gd->layerFlags[d][layer->temporalLayer & 3] != 0;
}

void Escape(ZelBitstream *bs)
{
    const ZelH264Status status = ZelH264HighLevelInsertEmulationPrevention(bs);
    ZEL_ASSERT_TEXT(status == ZEL_H264_STATUS_Success, "status == ZEL_H264_STATUS_Success", "ZelEncodeSlice_", kFile);
}

// Per-4x4 flags for deblocking from the counts the writer left: twice the count, and with the
// 8x8 transform the quadrant's four blocks share one flag.
void DeblockFlags(ZelH264Mb *mb)
{
    for (ZelUint b = 0; b < 16; ++b) mb->nonZeroCoefs[b] = ZelUint8(2 * mb->totalCoeff[b]);
    if (!mb->transform_size_8x8_flag) return;
    for (ZelUint q = 0; q < 4; ++q) {
        const ZelUint8 any = ZelUint8(2 * (mb->totalCoeff[4 * q] | mb->totalCoeff[4 * q + 1] |
                                           mb->totalCoeff[4 * q + 2] | mb->totalCoeff[4 * q + 3]));
        for (ZelUint k = 0; k < 4; ++k) mb->nonZeroCoefs[4 * q + k] = any;
    }
}

// Takes an undone macroblock back to "not coded": its record cleared except what locates it.
void UndoMb(ZelH264Mb *mb)
{
    const ZelInt32 srcLuma = mb->srcLumaOffset, srcChroma = mb->srcChromaOffset;
    const ZelInt32 luma = mb->lumaOffset, chroma = mb->chromaOffset;
    std::memset(static_cast<void *>(mb), 0, sizeof *mb);
    mb->srcLumaOffset = srcLuma;
    mb->srcChromaOffset = srcChroma;
    mb->lumaOffset = luma;
    mb->chromaOffset = chroma;
    mb->mode = ZEL_H264_MB_INTRA16x16;
    mb->mb_type = 1;
}

const ZelVideoEncoderQualityLayerConfigS0Impl *QualityLayer(const sLyrData *layer)
{
    if (layer->qualityLayerConfig == nullptr) return nullptr;
    return ZelVideoEncoderQualityLayerConfigS0GetImpl_(
        &ZelVideoEncoderQualityLayerConfigGetImpl_(layer->qualityLayerConfig)->content);
}

// The base layer's uncovered macroblocks, from the motion of the picture before (its macroblock
// records still hold it): areas that an inter neighbour's motion leaves behind. Each macroblock's
// mark reads records no thread writes meanwhile, so the threads mark equal runs of them.
struct Uncovered {
    sLyrData *layer;
    ZelUint32 refCount;
    ZelUint threads;
    static void Run(void *data, ZelUint share)
    {
        const auto *u = static_cast<const Uncovered *>(data);
        sLyrData *l = u->layer;
        ZelUint32 first = 0, last = 0;
        if (!ZelH264EncoderEqualShare_(l->numMbs, u->threads, share, &first, &last)) return;
        for (ZelUint32 a = first; a <= last; ++a) {
            const ZelH264MeMbInfo &info = l->meMbInfo[a];
            const ZelUint8 presence = ZelH264MbBoundaryPresence(l->mbAvailability[a], l->edgeAvailability[a], false);
            l->uncoveredMbs[a] = info.zeroMvSad < 500 || (info.mbFlags & 1)
                                     ? 0
                                     : ZelUint8(ZelH264IsUncoveredMb_(&l->mbs[a], l->widthInMbs, presence, u->refCount, 0));
        }
    }
};

void MarkUncovered(ZelH264Encoder *e, sLyrData *layer)
{
    const auto *ql = QualityLayer(layer);
    if (ql == nullptr || layer->uncoveredMbs == nullptr || layer->meMbInfo == nullptr) return;
    const auto *urh = ZelVideoUncoveredRegionHandlerS0GetImpl_(
        &ZelVideoUncoveredRegionHandlerGetImpl_(&ql->uncoveredRegionHandler)->content);
    if (!urh->augmentEmap || layer->refLayerId != 0xFF || (layer->refFlags & 3) != 0) return;
    if (layer->frameCounter == 0 || urh->maxHitCount == 0) {
        std::memset(layer->uncoveredMbs, 0, layer->numMbs);
        return;
    }
    Uncovered uncovered{layer, ZelUint32(urh->numberRefFrames), e->numThreads};
    ZelH264EncoderRunOnThreads_(e, &Uncovered::Run, &uncovered);
}

bool CodedSpatialLayer(const sLyrData *layer);

// A quality layer (quality_id above 0, its reference layer's size) over the SQ base layer, over
// a coded spatial layer or over a coded quality layer; a quality layer or a spatial layer may
// stand above it (their own layouts are checked when they are coded).
bool CodedQualityLayer(const sLyrData *layer)
{
    const sLyrData *base = layer->lowerLayer;
    return base != nullptr && (base->lowerLayer == nullptr || CodedSpatialLayer(base) || CodedQualityLayer(base)) &&
           layer->qualityId > 0 && layer->sMode == 0 && !layer->tcoeffLevelPrediction &&
           layer->refLayerId == base->layerId && layer->widthInMbs == base->widthInMbs &&
           layer->heightInMbs == base->heightInMbs && layer->pps != nullptr;
}

// The region a half-size reference layer covers, scaled: the whole layer (an odd grid's region
// reaches beyond it, which counts as none).
constexpr ZelInt32 kWholeLayer[4] = {0, 0, 0, 0};

// Whether a grid of n macroblocks lies over one of base macroblocks twice its size: exactly, or
// half a macroblock short of it (an odd grid, whose scaled reference region reaches beyond it).
bool CoveredTwice(ZelUint32 n, ZelUint32 base) { return n == 2 * base || n + 1 == 2 * base; }

// A spatial layer twice the size of the dependency layer below it (the top quality layer of the
// next lower dependency, quality 0 or a quality layer over it), with the intra and residual
// pictures of that layer to predict from.
bool CodedSpatialLayer(const sLyrData *layer)
{
    const sLyrData *base = layer->lowerLayer;
    return base != nullptr && layer->qualityId == 0 &&
           layer->sMode == ZEL_H264_SPATIAL_ONE_TO_TWO && !layer->tcoeffLevelPrediction &&
           layer->refLayerId == base->layerId && CoveredTwice(layer->widthInMbs, base->widthInMbs) &&
           CoveredTwice(layer->heightInMbs, base->heightInMbs) && base->ilIntraImage != nullptr &&
           base->ilResidualImage != nullptr && layer->pps != nullptr;
}

// A layer twice its reference layer's size that a further layer of a larger size predicts from
// is reconstructed whole by its own coder.
bool CodedInFull(const sLyrData *layer)
{
    const sLyrData *upper = layer->upperLayer;
    return layer->dependencyId == 1 && layer->qualityId == 0 && upper != nullptr &&
           upper->sMode != ZEL_H264_SPATIAL_ONE_TO_ONE;
}

// The deblocking filter treats I_BL macroblocks of a layer of another size than its reference
// layer as intra ones.
ZelUint8 IntraBlDeblocking(const sLyrData *layer)
{
    return layer->lowerLayer != nullptr && layer->sMode != ZEL_H264_SPATIAL_ONE_TO_ONE ? 1 : 0;
}

// The record of macroblock a starts as the co-located base macroblock's prediction (I_BL over
// intra, the base's motion over inter), mapped just before the macroblock is coded, since an
// undone macroblock's record is cleared: a layer twice the base's size takes the quadrant of
// the base macroblock it covers, and in an EI slice every macroblock is an I_BL candidate.
void PrefillFromBase(const ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 a)
{
    const sLyrData *base = layer->lowerLayer;
    if (layer->sMode == ZEL_H264_SPATIAL_ONE_TO_ONE) {
        const ZelInt32 mapped = ZelMbPredictFromBl1To2_(0, 0, base->mbs, layer->mbs, layer->widthInMbs, a, a + 1, 0,
                                                        layer->heightInMbs);
        ZEL_ASSERT_TEXT(mapped == 0, "ZelMbPredictFromBl1To2_(...) == 0", "ZelEncodeSlice_", kFile);
        (void)mapped;
        return;
    }
    const ZelInt32 mapped = ZelMbPredictFromBl2To3_(
        slice->sh.slice_type == ZEL_H264_SLICE_EI, kWholeLayer, layer->sMode, layer->tcoeffLevelPrediction, layer->mbs,
        base->mbs, layer->widthInMbs, layer->heightInMbs, base->widthInMbs, base->heightInMbs, a, a + 1, 1);
    ZEL_ASSERT_TEXT(mapped == 0, "ZelMbPredictFromBl2To3_(...) == 0", "ZelEncodeSlice_", kFile);
    (void)mapped;
}

// The slices of a spatial layer (dependency above 0, quality 0) say per partition whether its
// motion vector is predicted from the base's: their macroblocks search motion of their own.
void SpatialSliceHeader(const sLyrData *layer, ZelH264SliceHeader *sh)
{
    if (layer->lowerLayer != nullptr && layer->dependencyId > 0 && layer->qualityId == 0)
        sh->adaptive_motion_prediction_flag = 1;
}

// Before a layer twice the size of its reference layer is coded: every macroblock record takes
// the inter-layer prediction once for the whole picture, whose vectors the inter decision
// compares across macroblocks not coded yet (each record is mapped again just before it is
// coded); and the reference layer's inter-layer intra picture is filtered as a decoder filters
// it for the layer above, its intra macroblocks over the whole picture with this layer's
// inter-layer deblocking settings (the loop filter setting of the layers: off turns it off too).
void PrepareSpatialLayer(ZelH264Encoder *e, sLyrData *layer, ZelUint sLyr)
{
    sLyrData *base = layer->lowerLayer;
    if (base == nullptr || layer->sMode == ZEL_H264_SPATIAL_ONE_TO_ONE) return;
    const ZelInt32 mapped = ZelMbPredictFromBl2To3_(layer->codingType == 3, kWholeLayer, layer->sMode,
                                                    layer->tcoeffLevelPrediction, layer->mbs, base->mbs,
                                                    layer->widthInMbs, layer->heightInMbs, base->widthInMbs,
                                                    base->heightInMbs, 0, layer->numMbs, 1);
    ZEL_ASSERT_TEXT(mapped == 0, "ZelMbPredictFromBl2To3_(...) == 0", "ZelH264EncodeSLyr_", kFile);
    (void)mapped;
    ZelMESnapshotInheritedMvs_(layer, 0, layer->numMbs - 1);
    // The residual is upsampled with one chroma sample beyond every edge of the picture.
    if (base->ilResidualImage != nullptr) ZelVideoCodecImagePadS16Chroma(base->ilResidualImage);
    if (base->ilIntraImage == nullptr) return;
    ZelH264EncLayerSyntax *syntax = &e->syntax[sLyr];
    syntax->disable_inter_layer_deblocking_filter_idc = (syntax->deblocking & 0x7F) == 1 ? 1 : 0;
    syntax->inter_layer_slice_alpha_c0_offset_div2 = 0;
    syntax->inter_layer_slice_beta_offset_div2 = 0;
    if (syntax->disable_inter_layer_deblocking_filter_idc == 1) return;
    ZelH264DeblockMbRange_(base->ilIntraImage, base->mbs, base->mbAvailability, base->widthInMbs, 0,
                           base->numMbs - 1, IntraBlDeblocking(base), syntax->disable_inter_layer_deblocking_filter_idc,
                           ZelInt8(2 * syntax->inter_layer_slice_alpha_c0_offset_div2),
                           ZelInt8(2 * syntax->inter_layer_slice_beta_offset_div2));
}

// The reconstruction is filtered where it is kept: every reconstructed picture whose reference
// use does not ask for it unfiltered.
bool DeblockedInPlace(const sLyrData *layer)
{
    return layer->reconstruct && !(layer->refFlags & 1);
}

// A quality layer's picture as a decoder finishes it. A decoder refines the base's picture in
// place and filters it once, whole, when the quality layer is complete, in raster order (slices
// with disable_deblocking_filter_idc 3 across their edges in a second stage); the layer's own
// slices are therefore left unfiltered and filtered here. Its macroblocks without coded
// coefficients that take the base's samples (I_BL) or refine the base's residual filter with
// the qps the base macroblock filters with (over a quality layer, those it took from its own
// base in turn).
void FinishQualityLayerPicture(sLyrData *layer)
{
    const sLyrData *base = layer->lowerLayer;
    for (ZelUint32 a = 0; a < layer->numMbs; ++a) {
        ZelH264Mb &mb = layer->mbs[a];
        const bool inter = mb.mode > ZEL_H264_MB_INTRA_MAX;
        if (mb.coded_block_pattern != 0 || !(inter ? mb.residual_prediction_flag : mb.base_mode_flag)) continue;
        const ZelH264Mb &b = base->mbs[a];
        mb.deblockQp = b.deblockQp;
        mb.deblockQpCb = b.deblockQpCb;
        mb.deblockQpCr = b.deblockQpCr;
    }
    if (!DeblockedInPlace(layer) || layer->mbs[0].disable_deblocking_filter_idc == 1) return;
    ZelVideoCodecImage *picture = &layer->codedImage->image;
    ZelH264DeblockMbs_(picture, layer->mbs, layer->mbAvailability, layer->widthInMbs, 0, layer->numMbs - 1, 0);
    const ZelUint8 idc = layer->mbs[0].disable_deblocking_filter_idc;
    if (idc == 3 || idc == 6)
        ZelH264DeblockPicture_(picture, layer->mbs, layer->mbAvailability, layer->widthInMbs, layer->numMbs, 0);
}

// Whether the layer's slices leave their deblocking to one pass over the whole picture after
// every range is done: two-stage slices (3) of a layer without a reference layer, which are
// written 0, and slices filtered across every edge (0) when other ranges run beside them, since
// the first slice of a range would filter into the range before while that one is still coded.
bool WholePictureDeblocking(const ZelH264Encoder *e, const sLyrData *layer, ZelUint8 idc)
{
    if (layer->refLayerId != 0xFF) return false;
    // Slices of temporal level 2 and above that the policy allowing a mismatch there writes 0
    // over their 2 (ZelPutSliceHeaderAvc): a decoder filters across every slice edge of them.
    // The mismatch stays where nothing predicts from it; a reference picture among them (level 2
    // of the four-level pattern, which level 3 predicts from) is filtered as a decoder filters it.
    if (idc == 2 && (layer->deblockingControl & 0x80u) && layer->temporalLayer >= 2 && layer->isReference) return true;
    return idc == 3 || (idc == 0 && e->numThreads > 1);
}

// The top layer's per-macroblock static counters, over a finished range: a macroblock is static
// when it is predicted by one zero vector over the whole macroblock (P_L0_16x16 or skipped).
// encoderWord1 counts the static pictures in a row; encoderWord0 those of temporal level above 0
// since the last picture of level 0, which clears it.
void UpdateStaticCounters(ZelH264Encoder *e, const sLyrData *layer, ZelUint32 first, ZelUint32 last)
{
    if (layer->upperLayer != nullptr || e->mbStats == nullptr) return;
    if (last >= e->mbStatsCount) last = e->mbStatsCount - 1;
    for (ZelUint32 a = first; a <= last && a < layer->numMbs; ++a) {
        const ZelH264Mb &mb = layer->mbs[a];
        ZelPreAnalysisBlock &stats = e->mbStats[a];
        if (layer->temporalLayer == 0) stats.encoderWord0 = 0;
        const bool isStatic = (mb.mode == ZEL_H264_MB_PSKIP || (mb.mode == ZEL_H264_MB_INTER && mb.mb_type == 0)) &&
                              mb.mvL0[0].x == 0 && mb.mvL0[0].y == 0;
        if (isStatic) {
            ++stats.encoderWord1;
            if (layer->temporalLayer > 0) ++stats.encoderWord0;
        } else {
            stats.encoderWord1 = 0;
        }
    }
}

// The loop filter of a range's slices, handed between threads. A range's slices are filtered
// in raster order, each after the slices before it in the range, as a decoder filters them;
// filtering a slice writes only the range's samples (its first slice leaves the range's top and
// left edges alone, and a slice filtering across its edges starts a picture width into the
// range) and reads nothing a later slice writes, and the coding of a slice never reads the
// samples of the slices before it (they lie across a slice edge). So any thread may filter a
// range's coded slices while the range's thread codes on, one thread at a time (busy), and the
// picture is the one the range's own thread makes filtering each slice after coding it. The
// threads whose ranges are done filter the slices of those still coding instead of waiting.
ZelUint32 LoadQueue(const ZelUint32 *word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

// Something a thread asleep in WaitForDeblockWork may look for has happened (a slice published,
// a queue let go, a range done): the epoch moves on and the sleepers wake.
void SignalDeblockWork(ZelH264Encoder *e)
{
    ZelMutexLock(&e->threadMutex);
    __atomic_store_n(&e->deblockEpoch, e->deblockEpoch + 1, __ATOMIC_RELEASE);
    if (e->deblockCondition.waiterCount > 0) ZelConditionNotifyAll_(&e->deblockCondition);
    ZelMutexUnlock(&e->threadMutex);
}

// Sleeps until the epoch is no longer seen, read before the caller last looked for work: what
// was signalled after that look wakes it, what came before it the look found.
void WaitForDeblockWork(ZelH264Encoder *e, ZelUint32 seen)
{
    ZelMutexLock(&e->threadMutex);
    while (e->deblockEpoch == seen) ZelConditionWait_(&e->deblockCondition);
    ZelMutexUnlock(&e->threadMutex);
}

ZelUint32 DeblockEpoch(const ZelH264Encoder *e) { return __atomic_load_n(&e->deblockEpoch, __ATOMIC_ACQUIRE); }

// Filters the queue's published macroblocks when no other thread holds it; false when one does.
bool DrainQueue(ZelH264Encoder *e, ZelH264EncDeblockQueue *q, sLyrData *layer)
{
    ZelUint32 idle = 0;
    if (!__atomic_compare_exchange_n(&q->busy, &idle, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return false;
    for (;;) {
        const ZelUint32 done = __atomic_load_n(&q->done, __ATOMIC_RELAXED), ready = LoadQueue(&q->ready);
        if (done >= ready) break;
        ZelH264DeblockMbs_(&layer->codedImage->image, layer->mbs, layer->mbAvailability, layer->widthInMbs, done,
                           ready - 1, IntraBlDeblocking(layer));
        __atomic_store_n(&q->done, ready, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&q->busy, 0u, __ATOMIC_RELEASE);
    // The range's thread may be asleep in DrainOwnQueue for the queue to be let go, with or
    // without anything filtered here.
    SignalDeblockWork(e);
    return true;
}

// The range's thread at the end of its range: every slice it published is filtered, by it or
// by the thread that holds the queue now (which lets it go only once the queue is empty).
void DrainOwnQueue(ZelH264Encoder *e, ZelH264EncDeblockQueue *q, sLyrData *layer)
{
    for (;;) {
        const ZelUint32 seen = DeblockEpoch(e);
        if (LoadQueue(&q->done) >= LoadQueue(&q->ready)) return;
        if (!DrainQueue(e, q, layer)) WaitForDeblockWork(e, seen);
    }
}

// A thread whose range is done: filters the other ranges' published slices until every range
// is coded (each range's thread then filters what is left of its own), asleep while there is
// nothing to filter.
void HelpDeblock(ZelH264Encoder *e, sLyrData *layer, ZelUint32 own)
{
    const ZelUint32 n = e->numThreads;
    for (;;) {
        const ZelUint32 seen = DeblockEpoch(e);
        if (LoadQueue(&e->slicesFinished) >= n) return;
        bool filtered = false;
        for (ZelUint32 i = 0; i < n; ++i) {
            ZelH264EncDeblockQueue *q = &e->deblockQueues[i];
            if (i != own && LoadQueue(&q->done) < LoadQueue(&q->ready)) filtered = DrainQueue(e, q, layer) || filtered;
        }
        if (!filtered) WaitForDeblockWork(e, seen);
    }
}

// The range is done (slicesFinished, which the threads that filter for others also read).
void CountRangeFinished(ZelH264Encoder *e)
{
    ZelMutexLock(&e->threadMutex);
    __atomic_add_fetch(&e->slicesFinished, 1u, __ATOMIC_ACQ_REL);
    ZelMutexUnlock(&e->threadMutex);
}

// The range's thread touches nothing of the layer any more: the last one lets the waiting
// thread go on.
void FinishRange(ZelH264Encoder *e)
{
    // The count is read once: after the first post the waiting thread may go on and set up the
    // next layer's ranges.
    ZelMutexLock(&e->threadMutex);
    const ZelUint32 inFlight = e->slicesInFlight;
    if (++e->rangeThreadsDone == inFlight)
        for (ZelUint32 i = 0; i < inFlight; ++i) ZelSemaphoreRelease_(&e->semaphores[ZEL_H264_ENC_IMAGE_DONE]);
    ZelMutexUnlock(&e->threadMutex);
}

} // namespace

extern "C" {

ZelUint ZelH264EncSliceLayerRefusal_(const ZelH264Encoder *e, const sLyrData *layer, const ZelGd *gd, ZelUint sLyr)
{
    (void)e;
    // The encoder has no enhancement-layer macroblock coders for other layouts and no concealment
    // of a dropped layer: such a layer is refused here, in one place. Coded are: a layer twice the
    // size of the dependency layer below it (of that layer's top quality layer), and a quality
    // layer of its reference layer's size over the base, over such a layer or over another
    // quality layer, with or without a layer above it. A dependency layer of its reference
    // layer's size is not.
    if ((layer->refLayerId != 0xFF || layer->lowerLayer != nullptr) && !CodedQualityLayer(layer) &&
        !CodedSpatialLayer(layer)) {
        ZEL_SLICE_ERROR("SQ layer %u has a reference layer: inter-layer coding is not available", ZelUint(sLyr));
        return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    }
    if (layer->pps == nullptr) {
        ZEL_SLICE_ERROR("SQ layer %u has no picture parameter set", ZelUint(sLyr));
        return ZEL_H264_STATUS_UnsupportedPps;
    }
    // A layer that graceful degradation drops is not refused: the layer encode conceals it.
    (void)gd;
    return 0;
}

void ZelH264EncRestoreWriter_(ZelBitstream *bs, const ZelBitstream *saved, ZelUint8 held)
{
    *bs = *saved;
    // The writer keeps the bits before its position in this byte and writes the rest: an
    // escape at this position left a 0x03 here, which would otherwise end up in the stream.
    if (bs->buf != nullptr) bs->buf[bs->bytePos] = held;
}

ZelBool ZelH264EncRebalanceRanges_(ZelH264EncSlice *s, ZelUint32 count, ZelUint32 step, ZelUint32 limit)
{
    if (count < 2 || step == 0) return false;
    ZelUint32 fast = 1, slow = 0;
    if (s[0].elapsed < s[1].elapsed) {
        fast = 0;
        slow = 1;
    }
    for (ZelUint32 i = 2; i < count; ++i) {
        if (s[i].elapsed < s[fast].elapsed) fast = i;
        else if (s[i].elapsed > s[slow].elapsed) slow = i;
    }
    const ZelUint32 slowMbs = s[slow].lastMb - s[slow].firstMb + 1;
    const ZelUint32 fastMbs = s[fast].lastMb - s[fast].firstMb + 1;
    if (!(s[fast].elapsed < s[slow].elapsed) || slowMbs <= step + 1 || fastMbs >= limit + 1) return false;
    if (fast < slow) {
        // Macroblocks move down the picture: the fastest grows at its end, the ranges between
        // shift, the slowest gives up its first ones.
        s[fast].lastMb += step;
        for (ZelUint32 i = fast + 1; i < slow; ++i) {
            s[i].firstMb += step;
            s[i].lastMb += step;
        }
        s[slow].firstMb += step;
    } else {
        s[fast].firstMb -= step;
        for (ZelUint32 i = slow + 1; i < fast; ++i) {
            s[i].firstMb -= step;
            s[i].lastMb -= step;
        }
        s[slow].lastMb -= step;
    }
    return true;
}

ZelUint32 ZelCalculatePacketOverhead_(ZelH264Encoder *e, sLyrData *layer, ZelUint sLyr)
{
    const ZelUint32 n = e->numThreads;
    ZelH264EncSlice *s = layer->sliceList;
    // An output side without a size limit (0) is legal: its slices are counted one packet each
    // instead of stopping the process.
    ZelUint32 packets = n;
    if (Content(e->config)->tailSliceAggregationOn && s[0].maxSliceSize != 0) {
        ZelUint32 tail = 0;
        for (ZelUint32 i = 0; i < n; ++i) tail += s[i].lastSliceBytes;
        packets = ZelUint8(tail / s[0].maxSliceSize + 1);
    }
    const ZelUint32 perPacket =
        e->packetOverhead[sLyr < ZEL_H264_ENC_MAX_SQ_LAYERS ? sLyr : 0][layer->temporalLayer & 3];
    return (packets - n + layer->nalUnitCount) * perPacket;
}

ZelUint32 ZelEncodeSlice_(ZelH264Encoder *e, sLyrData *layer, ZelH264EncSlice *slice, ZelUint32 *lastMb,
                          ZelUint32 maxSliceSize, ZelBool annexB)
{
    const auto *x = Content(e->config);
    ZelH264EncLayerSyntax *syntax = &e->syntax[slice->sLyr];
    ZelBitstream *bs = &slice->bitstream;
    const bool write = !layer->replayFirstPass;

    // QP and the header's fields.
    const ZelUint8 qp = layer->frameQp;
    slice->sliceQp = slice->qp = qp;
    if (layer->qpDeblockOffsets)
        slice->sh.slice_alpha_c0_offset_div2 = slice->sh.slice_beta_offset_div2 = QpDeblockOffset(qp);
    // (A skipped slice keeps the table's offsets.)
    if (x->tesmoReplayMode && !slice->sh.slice_skip_flag) {
        slice->sh.slice_beta_offset_div2 =
            layer->codingType == 3 ? ZelInt8(-6) : ZelInt8(slice->sh.slice_beta_offset_div2 - 6);
    }
    slice->sh.slice_qp_delta = ZelInt8(ZelInt(qp) - 26 - layer->pps->pic_init_qp_minus26);

    // The header.
    if (write) {
        if (layer->refLayerId != 0xFF) ZelPutSliceHeaderSvc(syntax, slice, annexB);
        else ZelPutSliceHeaderAvc(syntax, slice, annexB);
        Escape(bs);
    }
    // A skipped slice (concealment) carries no macroblock data.
    if (slice->sh.slice_skip_flag) return ZelSkipSliceEl_(e, layer, slice, lastMb);

    // Motion estimation of a P slice starts from the layer's search configuration.
    if (slice->sh.slice_type == ZEL_H264_SLICE_P || slice->sh.slice_type == ZEL_H264_SLICE_EP)
        ZelMEConfigure_(layer, layer->meConfig, slice->meCtx);

    // CABAC slice data starts byte-aligned with its contexts initialised for the slice.
    const bool cabac = layer->pps->entropy_coding_mode_flag != 0;
    ZelCabacEncoder coder{};
    ZelH264CabacContexts savedContexts;
    if (cabac && write) {
        if (bs->lastByteBit != 0) ZelPutBits(bs, (1u << (8 - bs->lastByteBit)) - 1u, 8 - bs->lastByteBit);
        ZelH264CabacInitContexts(&slice->cabacContexts, slice->sh.slice_type, qp, slice->sh.cabac_init_idc);
        ZelCabacEncoderInit(&coder);
    }

    // The macroblocks.
    const bool predicted = slice->sh.slice_type == ZEL_H264_SLICE_P || slice->sh.slice_type == ZEL_H264_SLICE_EP;
    const ZelUint32 first = slice->sh.first_mb_in_slice;
    const ZelUint32 budget = maxSliceSize >= ZEL_H264_ENC_SLICE_SIZE_MARGIN ? maxSliceSize : 0;
    ZelUint32 coded = 0, bitSum = 0;
    ZelUint16 skipRun = 0;
    for (ZelUint32 a = first; a <= slice->lastMb; ++a) {
        // The writers never check their buffer: before every macroblock but the first the slice
        // ends when a worst-case one would not fit.
        if (write && coded > 0 &&
            bs->bufSize - bs->bytePos < ZEL_H264_ENC_WORST_MB_BYTES + ZEL_H264_ENC_SLICE_SLACK)
            break;
        ZelH264Mb *mb = &layer->mbs[a];
        const ZelUint8 avail = layer->mbAvailability[a];
        // The base layer's macroblock coder sets the slice's macroblock state itself as it starts,
        // and in a P slice fills the motion neighbours before its inter decision, from the same
        // records: done here as well, that work is only done twice.
        if (layer->lowerLayer != nullptr) ZelH264SliceSetMb_(slice, a, avail, layer->widthInMbs);
        if (layer->lowerLayer != nullptr || !predicted)
            ZelH264FillMbNeighbours_(mb, avail, layer->widthInMbs, &slice->nbr);
        slice->mbStartFlag = 0;
        std::memset(mb->nonZeroCoefs, 0, sizeof mb->nonZeroCoefs);
        // The macroblock's qp choice steps its motion-estimation record (static count, flags) and
        // motion-boundary flag: an undone macroblock takes them back, so that coding it again at
        // the start of the next slice steps them once.
        const bool undoable = write && budget != 0 && layer->meMbInfo != nullptr;
        ZelH264MeMbInfo savedInfo{};
        ZelUint32 savedBoundary = 0;
        if (undoable) {
            savedInfo = layer->meMbInfo[a];
            if (layer->boundaryFlags != nullptr) savedBoundary = layer->boundaryFlags[a];
        }
        if (layer->lowerLayer != nullptr) {
            // The layer was accepted whole before any thread ran: every macroblock is codable.
            PrefillFromBase(slice, layer, a);
            const ZelUint mbStatus =
                CodedInFull(layer) ? ZelEncodeMbElFull_(slice, layer, a) : ZelEncodeMbEl_(slice, layer, a);
            ZEL_ASSERT_TEXT(mbStatus == 0, "ZelEncodeMbEl_(slice, layer, a) == 0", "ZelEncodeSlice_", kFile);
            (void)mbStatus;
        } else {
            ZelEncodeMbBl_(slice, layer, a);
        }
        ZelUint mbBits = 0;
        ZelBitstream saved = *bs;
        ZelUint8 savedByte = 0;
        // An undone CABAC macroblock also takes back the coder and the contexts it moved.
        ZelCabacEncoder savedCoder = coder;
        if (cabac && write && budget != 0) std::memcpy(&savedContexts, &slice->cabacContexts, sizeof savedContexts);
        if (write && cabac) {
            // end_of_slice_flag 0 of the macroblock before, written once this one is coded.
            if (coded > 0) ZelPutAeTerminate_(&coder, bs, 0);
            ZelUint residual = 0;
            ZelH264FillMbNeighboursCabac_(mb, avail, layer->widthInMbs, slice);
            mbBits = ZelPutMbDataCabac(layer, slice, &coder, avail, a, &residual);
            savedByte = bs->buf[saved.bytePos];
            Escape(bs);
        } else if (write) {
            ZelUint residual = 0;
            mbBits = ZelPutMbDataCavlc(layer, slice, slice->blkNeighborsY, slice->blkNeighborsC, a, &residual, &saved,
                                       &skipRun);
            savedByte = bs->buf[saved.bytePos];
            Escape(bs);
        }
        // An inter macroblock of a layer over a reference layer keeps the flags its coder set.
        if (layer->lowerLayer == nullptr || mb->mode <= ZEL_H264_MB_INTRA_MAX) DeblockFlags(mb);
        const ZelUint bytes = cabac && write ? (ZelCabacEncoderBitPos(&coder, bs) + 7) / 8 : bs->bytePos;
        if (write && budget != 0 && bytes + ZEL_H264_ENC_SLICE_SIZE_MARGIN >= budget) {
            if (coded > 0) {
                // Undone: the next slice starts with it. A skip run before it is already
                // written (the writer saved its state after the run), so none is pending.
                ZelH264EncRestoreWriter_(bs, &saved, savedByte);
                skipRun = 0;
                if (cabac) {
                    coder = savedCoder;
                    std::memcpy(&slice->cabacContexts, &savedContexts, sizeof savedContexts);
                }
                UndoMb(mb);
                if (undoable) {
                    layer->meMbInfo[a] = savedInfo;
                    if (layer->boundaryFlags != nullptr) layer->boundaryFlags[a] = savedBoundary;
                }
                break;
            }
            // Alone over the budget: sent as a slice of its own.
            ++slice->oversizedMbs;
            ZEL_SLICE_WARNING("SQ layer %u: macroblock %u alone takes %u bytes of a %u-byte slice budget; sent as "
                              "an oversized slice",
                              ZelUint(slice->sLyr), ZelUint(a), ZelUint(bs->bytePos), ZelUint(budget));
            slice->qpSum += mb->qp;
            bitSum += mbBits;
            ++coded;
            break;
        }
        slice->qpSum += mb->qp;
        bitSum += mbBits;
        ++coded;
    }

    // The end of the slice.
    if (write && cabac) {
        ZelPutAeTerminate_(&coder, bs, 1);
        ZelCabacEncoderFlush(&coder, bs);
        ZelPutSliceTrailingBits(bs, true);
        Escape(bs);
    } else if (write) {
        if (skipRun != 0) ZelPutUe16(bs, skipRun);
        ZelPutSliceTrailingBits(bs, false);
        Escape(bs);
    }
    // Counts.
    slice->codedMbs += coded;
    slice->rangeBits += bitSum;
    const ZelUint32 last = first + coded - 1;
    if (lastMb != nullptr) *lastMb = last;
    return last;
}

void ZelH264RunSliceThread(void *data)
{
    auto *slice = static_cast<ZelH264EncSlice *>(data);
    ZelH264Encoder *e = slice->encoder;
    sLyrData *layer = slice->layer;
    ZelH264EncLayerSyntax *syntax = &e->syntax[slice->sLyr];
    const bool write = !layer->replayFirstPass;

    // The header's defaults were made before the threads started (making them writes the layer's
    // syntax record); the slice type and deblocking mode come from the layer. Layers above the
    // first SQ layer code scalable slices (EI, EP), as the frame driver set them.
    slice->sh.slice_type = ZelUint8((layer->codingType == 3 ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P) +
                                    (slice->sLyr > 0 ? ZEL_H264_SLICE_SVC_OFFSET : 0u));
    const ZelUint8 idc = ZelUint8(syntax->deblocking & 0x7F);
    slice->sh.disable_deblocking_filter_idc = idc;
    SpatialSliceHeader(layer, &slice->sh);

    // Slices until the range is done. The writer is bound to each output buffer in turn; the
    // record's own buffer is given back to it at the end.
    const ZelBitstream own = slice->bitstream;
    bool timed = true;
    // Deblocking of each slice in place, for every picture that is reconstructed, reference or
    // not (a decoder filters them all); with deblockHelp through the range's queue.
    const bool inPlace = DeblockedInPlace(layer) && !WholePictureDeblocking(e, layer, idc) && !CodedQualityLayer(layer);
    const bool handed = inPlace && e->deblockHelp != 0;
    ZelH264EncDeblockQueue *queue = &e->deblockQueues[slice->rangeIndex];
    while (slice->firstMb + slice->codedMbs <= slice->lastMb) {
        const ZelUint32 first = slice->firstMb + slice->codedMbs;
        slice->sh.first_mb_in_slice = ZelUint16(first);
        // Every neighbour of a slice a picture width into the range lies in the range, so it
        // may filter across its edges: written 0, it never reaches another range.
        if (idc == 2 && first >= slice->firstMb + layer->widthInMbs) slice->sh.disable_deblocking_filter_idc = 0;
        slice->firstSlice = slice->codedMbs == 0;
        if (!slice->firstSlice) {
            // The range's own first macroblock was corrected before the threads started.
            ZelMutexLock(&e->threadMutex);
            ZelH264UpdateMbAvailability_(layer->mbAvailability, layer->sliceStarts, first, layer->widthInMbs,
                                         layer->numMbs);
            ZelMutexUnlock(&e->threadMutex);
        }
        ZelH264EncOutputBuffer *out = nullptr;
        if (write) {
            ZelUint32 maxSize = 0;
            out = slice->getOutputBuffer(slice->rangeIndex, &maxSize, slice->context);
            slice->maxSliceSize = maxSize;
            ZelUint8 *end = out != nullptr ? OutputEnd(out) : nullptr;
            if (out == nullptr || end == nullptr || out->start == nullptr || end < out->start ||
                ZelUint32(end - out->start) < ZEL_H264_ENC_MIN_OUTPUT_BYTES) {
                if (out != nullptr)
                    ZEL_SLICE_ERROR("SQ layer %u range %u: an output buffer of %ld bytes cannot hold a slice (%u "
                                    "needed)",
                                    ZelUint(slice->sLyr), ZelUint(slice->rangeIndex),
                                    long(end != nullptr && out->start != nullptr ? end - out->start : 0),
                                    ZelUint(ZEL_H264_ENC_MIN_OUTPUT_BYTES));
                slice->stopped = 1;
                timed = false;
                break;
            }
            ZelBitstreamConstruct(&slice->bitstream, out->start, ZelUint(end - out->start), 0);
        } else {
            slice->maxSliceSize = 0;
            slice->bitstream = own;
        }
        ZelBitstreamReset(&slice->bitstream);
        if (slice->annexB) slice->bitstream.escapePos = 4;
        ZelUint32 last = 0;
        ZelEncodeSlice_(e, layer, slice, &last, slice->maxSliceSize, slice->annexB);
        const ZelUint32 bytes = (slice->bitstream.bitPos + 7) / 8;
        if (write) {
            slice->rangeBytes += bytes;
            slice->lastSliceBytes = bytes;
            ++slice->slicesCoded;
            if (bytes <= slice->bitstream.bufSize) out->length = bytes;
        }
        // The output side asks ZelH264EncoderIsLastSliceOfThread while it takes the slice.
        if (last >= slice->lastMb) slice->rangeDone = e->tasks[slice->rangeIndex].rangeDone = 1;
        if (write) slice->deliverOutputBuffer(slice->rangeIndex, out, slice->context);

        // Stamp the slice's macroblocks.
        ZelMutexLock(&e->threadMutex);
        const ZelUint8 sliceNum = layer->nalUnitCount++;
        ZelMutexUnlock(&e->threadMutex);
        const ZelUint8 sliceIdc = slice->sh.disable_deblocking_filter_idc;
        for (ZelUint32 a = first; a <= last; ++a) {
            ZelH264Mb *mb = &layer->mbs[a];
            mb->sliceNum = sliceNum;
            mb->disable_deblocking_filter_idc = sliceIdc;
            mb->filterOffsetA = ZelInt8(2 * slice->sh.slice_alpha_c0_offset_div2);
            mb->filterOffsetB = ZelInt8(2 * slice->sh.slice_beta_offset_div2);
            mb->deblockQp = mb->qp;
            mb->deblockQpCb = mb->qpCb;
            mb->deblockQpCr = mb->qpCr;
            mb->decoded = 1;
            mb->deblocked = 0;
        }
        if (handed) {
            // Published (a slice of idc 1 too: the filter passes its macroblocks by). While
            // every range still codes, the range's thread filters the slice itself; once one is
            // done, that range's thread takes it.
            if (last + 1 > queue->ready) __atomic_store_n(&queue->ready, last + 1, __ATOMIC_RELEASE);
            if (LoadQueue(&e->slicesFinished) == 0) (void)DrainQueue(e, queue, layer);
            else SignalDeblockWork(e);
        } else if (inPlace && sliceIdc != 1) {
            ZelH264DeblockMbs_(&layer->codedImage->image, layer->mbs, layer->mbAvailability, layer->widthInMbs, first,
                               last, IntraBlDeblocking(layer));
        }
    }
    if (handed) DrainOwnQueue(e, queue, layer);

    slice->bitstream = own;
    if (slice->codedMbs == slice->lastMb - slice->firstMb + 1)
        UpdateStaticCounters(e, layer, slice->firstMb, slice->lastMb);
    // Time and the count of finished ranges.
    if (timed) slice->elapsed = ZelTimeGetCurrentMonotonicTime() - slice->startTime;
    CountRangeFinished(e);
    if (handed) {
        SignalDeblockWork(e);
        HelpDeblock(e, layer, slice->rangeIndex);
    }
    FinishRange(e);
}

void ZelMEPrepareEnhancementBase_(sLyrData *layer, const ZelH264EncSlice *slice)
{
    const sLyrData *base = layer->lowerLayer;
    if (base == nullptr || layer->refList == nullptr || layer->refList->numRefIdx0 < 1 || slice->meCtx == nullptr) return;
    const ZelUint32 w = layer->widthInMbs, h = layer->heightInMbs;
    // The motion each macroblock over the range inherits, into its record: the coder maps it
    // again just before the macroblock is coded.
    const auto inherit = [&](ZelUint32 a) {
        if (layer->sMode == ZEL_H264_SPATIAL_ONE_TO_ONE)
            (void)ZelMbPredictFromBl1To2_(0, 0, base->mbs, layer->mbs, w, a, a + 1, 0, h);
        else
            (void)ZelMbPredictFromBl2To3_(0, kWholeLayer, layer->sMode, layer->tcoeffLevelPrediction, layer->mbs,
                                          base->mbs, w, h, base->widthInMbs, base->heightInMbs, a, a + 1, 1);
    };
    const ZelUint32 last = std::min<ZelUint32>(slice->lastMb, base->numMbs - 1);
    for (ZelUint32 b = slice->firstMb; b <= last; ++b) {
        if (layer->sMode == ZEL_H264_SPATIAL_ONE_TO_ONE) {
            inherit(b);
            continue;
        }
        const ZelUint32 c = b % base->widthInMbs, r = b / base->widthInMbs;
        for (ZelUint32 dy = 0; dy < 2; ++dy)
            for (ZelUint32 dx = 0; dx < 2; ++dx)
                if (2 * c + dx < w && 2 * r + dy < h) inherit((2 * r + dy) * w + 2 * c + dx);
    }
    ZelMECalculateSadOfHmeMvEnhLyrSlice_(layer, slice->meCtx, slice->firstMb, last);
}

ZelUint ZelH264EncodeSLyr_(ZelH264Encoder *e, sLyrData *layer, ZelGd *gd, ZelH264EncGetOutputBufferFn getOutputBuffer,
                           ZelH264EncDeliverOutputBufferFn deliverOutputBuffer, void *context, ZelUint sLyr,
                           ZelBool annexB, ZelUint32 *bits, ZelUint32 *overheadBits)
{
    const auto *x = Content(e->config);
    const ZelUint32 n = e->numThreads;
    ZelH264EncSlice *s = layer->sliceList;
    *bits = 0;
    if (overheadBits != nullptr) *overheadBits = 0;

    if (!e->threadsBuilt || s == nullptr || n == 0 || n > ZEL_H264_ENC_MAX_THREADS) {
        ZEL_SLICE_ERROR("SQ layer %u has no slice ranges: the encoder's threads are not built", ZelUint(sLyr));
        return ZEL_H264_STATUS_InvalidValue;
    }
    // The one branch point for what is not coded.
    const ZelUint refused = ZelH264EncSliceLayerRefusal_(e, layer, gd, sLyr);
    if (refused != 0) return refused;

    // A P picture needs its search configuration and a reference picture.
    if (layer->codingType != 3 && (layer->meConfig == nullptr || layer->refList == nullptr ||
                                   layer->refList->numRefIdx0 < 1 || layer->refList->refPicList0[0] == nullptr)) {
        ZEL_SLICE_ERROR("SQ layer %u: a P picture without a reference picture or search configuration", ZelUint(sLyr));
        return ZEL_H264_STATUS_MissingReferenceFrame;
    }

    // Layer preparation.
    if (layer->rc != nullptr) {
        ZelH264RcWords replay;
        ZelH264RcLoad(layer->rc, &replay);
        replay.replayMode = x->tesmoReplayMode ? 1 : 0;
        ZelH264RcStore(layer->rc, &replay);
        layer->rc->bitrate = e->targetBitRate[layer->dependencyId % 3][layer->qualityId % ZEL_H264_ENC_MAX_SQ_LAYERS] * 1000u;
        if (layer->rcFrameState != nullptr && GdLayerActive(gd, layer, sLyr)) {
            ZelRCFrameQp_(layer->rc, layer, layer->rcTlStructure, layer->rcFrameState, ZelInt32(sLyr),
                          layer->refFlags);
            layer->frameQp = ZelUint8(layer->rc->frameQp);
        }
        ZelH264RcWords w;
        ZelH264RcLoad(layer->rc, &w);
        w.mbQpSum = 0;
        ZelH264RcStore(layer->rc, &w);
    }
    // Also a concealed layer twice its reference layer's size predicts from the base prepared so.
    PrepareSpatialLayer(e, layer, sLyr);
    if (gd != nullptr && gd->enable) {
        // Asked per SQ layer: only the base layer decides a step, so a quality layer of the base
        // (dependency id 0 too) moves the shared counter without deciding. Above the four
        // threshold entries the last one serves.
        if (layer->rc != nullptr)
            ZelGdCalculateNextLevel_(gd, false, sLyr < ZEL_GD_THRESHOLDS ? sLyr : ZEL_GD_THRESHOLDS - 1, layer->rc);
        // A layer dropped at the picture's level is concealed instead of coded.
        if (!GdLayerActive(gd, layer, sLyr))
            return ZelH264EncConcealDroppedLayer_(e, layer, gd, getOutputBuffer, deliverOutputBuffer, context, sLyr,
                                                  annexB, bits, overheadBits);
    }
    if (const auto *ql = QualityLayer(layer)) layer->qpDeblockOffsets = ql->deblockingOffset ? 1 : 0;
    const ZelUint8 savedIntraMode = layer->intraCodingMode;
    if (layer->codingType == 3) layer->intraCodingMode = 0;

    // Dispatch: the neighbour mask of the whole picture again (the last picture's slice starts
    // corrected it), then every range's first macroblock is marked and corrected before any
    // thread runs.
    layer->nalUnitCount = 0;
    ZelH264EncoderFillNeighbourMask_(layer->mbAvailability, layer->widthInMbs, layer->heightInMbs);
    // The picture's edges, which slice starts never change: the boundary and uncovered-region
    // tests read the right and below neighbours' presence there.
    ZelH264EncoderFillNeighbourMask_(layer->edgeAvailability, layer->widthInMbs, layer->heightInMbs);
    std::memset(layer->sliceStarts, 0, layer->numMbs);
    MarkUncovered(e, layer);
    ZelUint32 firsts[ZEL_H264_ENC_MAX_THREADS];
    for (ZelUint32 i = 0; i < n; ++i) firsts[i] = s[i].firstMb;
    ZelH264UpdateMbAvailabilityForSlices_(layer->mbAvailability, layer->sliceStarts, firsts, n, layer->widthInMbs,
                                          layer->numMbs);
    e->slicesInFlight = n;
    e->slicesFinished = 0;
    // The threads whose ranges are done filter the others' slices only while every range runs
    // on its own processor (the pool's workers and the calling thread).
    e->deblockHelp = n > 1 && e->rangeOrder == 0 && e->poolBuilt && e->spinWaits ? 1 : 0;
    e->rangeThreadsDone = 0;
    for (ZelUint32 i = 0; i < n; ++i) {
        ZelH264EncSlice &r = s[i];
        r.codedMbs = r.rangeBytes = r.rangeBits = r.qpSum = r.lastSliceBytes = r.slicesCoded = r.oversizedMbs = 0;
        r.firstSlice = 1;
        // The defaults, in place: the picture's reference marking that the frame driver put in
        // every slice state stays.
        ZelInitSliceHeader(&e->syntax[sLyr], &r.sh);
        r.rangeDone = r.stopped = 0;
        r.encoder = e;
        r.layer = layer;
        r.sLyr = ZelUint32(sLyr);
        r.rangeIndex = i;
        r.annexB = annexB ? 1 : 0;
        r.getOutputBuffer = getOutputBuffer;
        r.deliverOutputBuffer = deliverOutputBuffer;
        r.context = context;
        r.meCtx = &e->meContexts[i].ctx;
        ZelH264MeContextInit(r.meCtx);
        r.elapsed = 0;
        r.startTime = ZelTimeGetCurrentMonotonicTime();
        e->tasks[i].sLyr = ZelUint32(sLyr);
        e->tasks[i].rangeDone = 0;
        e->deblockQueues[i].ready = e->deblockQueues[i].done = r.firstMb;
        e->deblockQueues[i].busy = 0;
    }
    if (e->rangeOrder == 1) {
        for (ZelUint32 i = 0; i < n; ++i) ZelH264RunSliceThread(&s[i]);
    } else if (e->rangeOrder == 2) {
        for (ZelUint32 i = n; i-- > 0;) ZelH264RunSliceThread(&s[i]);
    } else {
        for (ZelUint32 i = 0; i + 1 < n; ++i) {
            const ZelBool queued = ZelH264EncoderRunOnWorker_(e, i, &ZelH264RunSliceThread, &s[i], false);
            ZEL_ASSERT_TEXT(queued, "ret == 0", "ZelH264EncodeSLyr_", kFile);
        }
        ZelH264RunSliceThread(&s[n - 1]);
    }
    for (ZelUint32 i = 0; i < n; ++i) ZelH264EncoderAwait_(e, &e->semaphores[ZEL_H264_ENC_IMAGE_DONE]);
    layer->intraCodingMode = savedIntraMode;

    // Completion.
    for (ZelUint32 i = 0; i < n; ++i)
        if (s[i].codedMbs != s[i].lastMb - s[i].firstMb + 1) return ZEL_H264_STATUS_OutputBufferCallbackMemoryError;
    const ZelUint32 limit = layer->numMbs * kRangePercent[n < 8 ? n : 8] / 100;
    ZelH264EncRebalanceRanges_(s, n, layer->widthInMbs / 2u, limit);
    ZelUint32 qpSum = 0;
    for (ZelUint32 i = 0; i < n; ++i) qpSum += s[i].qpSum;
    if (layer->rc != nullptr) {
        ZelH264RcWords w;
        ZelH264RcLoad(layer->rc, &w);
        w.mbQpSum += ZelInt32(qpSum);
        ZelH264RcStore(layer->rc, &w);
    }

    // Bits and overhead.
    if (!layer->replayFirstPass) {
        ZelUint32 bytes = 0;
        for (ZelUint32 i = 0; i < n; ++i) bytes += s[i].rangeBytes;
        *bits = 8 * bytes;
        const ZelUint32 overhead =
            e->sentBits != nullptr ? e->sentBits(e->sentBitsData) : ZelCalculatePacketOverhead_(e, layer, sLyr);
        if (overheadBits != nullptr) *overheadBits = overhead;
        if (layer->rc != nullptr && GdLayerActive(gd, layer, sLyr))
            ZelH264RcEndPicture_(layer->rc, layer, ZelInt32(sLyr), layer->refFlags, layer->rcTlStructure,
                                 ZelInt32(*bits), true, ZelInt32(overhead));
        layer->lastBits = *bits;
        layer->lastOverheadBits = overhead;
    }

    // The whole picture's deblocking (WholePictureDeblocking): the slice headers carry 0 (3 is
    // not a value a plain H.264 slice may carry), so a decoder filters every edge in raster
    // order. Slices cannot do that on their threads without reaching into another range, and a
    // second pass over the slice edges alone filters in another order than the decoder; so the
    // whole picture is filtered here, once every range is done, as the decoder does.
    if (WholePictureDeblocking(e, layer, ZelUint8(e->syntax[sLyr].deblocking & 0x7F)) && DeblockedInPlace(layer)) {
        for (ZelUint32 a = 0; a < layer->numMbs; ++a) layer->mbs[a].disable_deblocking_filter_idc = 0;
        ZelH264DeblockMbs_(&layer->codedImage->image, layer->mbs, layer->mbAvailability, layer->widthInMbs, 0,
                           layer->numMbs - 1, 0);
    }

    // Two-stage slices of a layer over a reference layer of half its size (3): the slices
    // filtered every edge but their own borders, which the second stage filters now that every
    // range is done.
    if (IntraBlDeblocking(layer) && (e->syntax[sLyr].deblocking & 0x7F) == 3 && DeblockedInPlace(layer))
        ZelH264DeblockPicture_(&layer->codedImage->image, layer->mbs, layer->mbAvailability, layer->widthInMbs,
                               layer->numMbs, IntraBlDeblocking(layer));
    if (CodedQualityLayer(layer)) FinishQualityLayerPicture(layer);

    // Picture completion: the deblocked reconstruction of a reference picture is filed.
    if (layer->isReference) {
        if (layer->refList != nullptr) {
            const ZelH264Status filed =
                ZelAddFrameToDPBEnc(layer->refList, ZelUint32(x->temporalMode), &s[0].sh, layer->codedImage);
            if (filed != ZEL_H264_STATUS_Success)
                ZEL_SLICE_ERROR("SQ layer %u: the picture could not be filed as a reference (status %d)",
                                ZelUint(sLyr), int(filed));
        }
        if (layer->temporalLayer != 3) ZelVideoCodecImagePad(&layer->codedImage->image);
    }
    if (!layer->replayFirstPass) {
        ++layer->frameCounter;
        if (e->syntax[sLyr].nal.nal_ref_idc != 0) ++layer->refPicCounter;
    }
    if (x->synthetic)
        ZEL_SLICE_DEBUG("Synthetic_%d: rate=%d, qp=%d, unclippedQp=%d, numBits=%d", int(sLyr),
                        int(e->targetBitRate[layer->dependencyId % 3][layer->qualityId % ZEL_H264_ENC_MAX_SQ_LAYERS]),
                        layer->rc != nullptr ? int(layer->rc->frameQp) : int(layer->frameQp),
                        [&] {
                            if (layer->rc == nullptr) return int(layer->frameQp);
                            ZelH264RcWords w;
                            ZelH264RcLoad(layer->rc, &w);
                            return int(w.unclippedQp);
                        }(),
                        int(*bits));
    return 0;
}

} // extern "C"
