#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelProperties.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderImage.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncFrame";

#define ZEL_FRAME_ERROR(...) ZEL_LOG_ERROR(zelH264EncoderStsLogCategory, kFile, __VA_ARGS__)
#define ZEL_FRAME_WARNING(...) ZEL_LOG_WARNING(zelH264EncoderStsLogCategory, kFile, __VA_ARGS__)
#define ZEL_FRAME_INFO(...) ZEL_LOG_INFO(zelH264EncoderStsLogCategory, kFile, __VA_ARGS__)
#define ZEL_FRAME_DEBUG(...) ZEL_LOG_DEBUG(zelH264EncoderStsLogCategory, kFile, __VA_ARGS__)

// What a configuration handle holds, or NULL for a handle without content.
template <class S0Impl, class Impl, class H>
const S0Impl *FrameRead(const H *h)
{
    if (h == nullptr || ZelSharedPtrGet(&h->sp) == nullptr) return nullptr;
    return static_cast<const S0Impl *>(ZelSharedPtrGet(&static_cast<const Impl *>(ZelSharedPtrGet(&h->sp))->content.sp));
}
#define ZEL_FRAME_READ(T, h) FrameRead<T##S0Impl, T##Impl, T>(h)

// The field record of a handle made private to it (copy on write); nullptr when memory fails.
template <class S0Impl, class Impl, class H>
S0Impl *FrameWritable(H *h, ZelBool (*detach)(H *), ZelBool (*implDetach)(Impl *))
{
    if (!detach(h)) return nullptr;
    auto *impl = static_cast<Impl *>(ZelSharedPtrGet(&h->sp));
    if (!implDetach(impl)) return nullptr;
    return static_cast<S0Impl *>(ZelSharedPtrGet(&impl->content.sp));
}

template <typename V>
ZelUint FrameCount(const V &v)
{
    return v.begin == nullptr ? 0 : ZelUint(v.end - v.begin);
}

const ZelH264EncoderConfigS0Impl *FrameConfig(const ZelH264Encoder *e) { return ZEL_FRAME_READ(ZelH264EncoderConfig, e->config); }

const ZelVideoRateControllerS0Impl *LayerRc(const sLyrData *l) { return ZEL_FRAME_READ(ZelVideoRateController, l->rateController); }

const ZelVideoEncoderQualityLayerConfigS0Impl *LayerQuality(const sLyrData *l)
{
    return ZEL_FRAME_READ(ZelVideoEncoderQualityLayerConfig, l->qualityLayerConfig);
}

const ZelVideoGracefulDegradationConfigS0Impl *FrameGd(const ZelH264EncoderConfigS0Impl *x)
{
    return ZEL_FRAME_READ(ZelVideoGracefulDegradationConfig, &x->gracefulDegradation);
}

// A layer's ratio, with the default share where none is set.
ZelUint32 Ratio(const sLyrData *l)
{
    const auto *rc = LayerRc(l);
    const ZelUint32 r = rc == nullptr ? 0 : rc->bitRateRatio;
    if (r != 0) return r;
    return l->dependencyId > 0 && l->qualityId == 0 ? 200 : 100;
}

ZelUint32 &LayerRate(ZelH264Encoder *e, const sLyrData *l) { return e->targetBitRate[l->dependencyId][l->qualityId]; }

bool InRun(const sLyrData *l, ZelUint sFrom, ZelUint qFrom, ZelUint sTo, ZelUint qTo)
{
    const ZelUint d = l->dependencyId, q = l->qualityId;
    if (d < sFrom || d > sTo) return false;
    if (d == sFrom && q < qFrom) return false;
    if (d == sTo && q > qTo) return false;
    return true;
}

// Entry i of a threshold table; a shorter table repeats its last entry, an empty one gives 0
// (as the degradation state's construction reads them).
ZelUint32 ListAt(const ZelVector_ZelUint &v, ZelUint i)
{
    const ZelUint n = FrameCount(v);
    return n == 0 ? 0 : ZelUint32(v.begin[i < n ? i : n - 1]);
}

// A percentage in Q20 (100 % = 2^20).
ZelInt32 PercentQ20(ZelUint32 percent) { return ZelInt32(std::min<ZelInt64>(ZelInt64(percent) * (1 << 20) / 100, INT32_MAX)); }

// The background detection of the next image passes takes the threshold the activity histogram
// gave. The write may give the configuration records of its own, so the layers are pointed at
// them again; when memory fails the previous threshold stays in force.
void SetBackgroundThreshold(ZelH264Encoder *e, ZelUint16 threshold)
{
    const auto *tf = ZEL_FRAME_READ(ZelTemporalFilter, &FrameConfig(e)->temporalFilter);
    if (tf != nullptr && tf->backgroundDetectionLumaBlockThreshold == threshold) return;
    auto *x = FrameWritable<ZelH264EncoderConfigS0Impl>(e->config, ZelH264EncoderConfigDetach_,
                                                        ZelH264EncoderConfigImplDetach_);
    if (x == nullptr || ZelTemporalFilterSetBackgroundDetectionLumaBlockThreshold(&x->temporalFilter, threshold) == nullptr)
        ZEL_FRAME_WARNING("Encoder kept the background detection threshold: out of memory");
    for (ZelUint i = 0; i < e->numSQLyrs; ++i) ZelH264EncoderPointLayerAtConfig_(e->sqLyrs[i], e->config);
}

// A synthetic source is coded without graceful degradation and with the same QP on every
// temporal level: the encoder's configuration says so from the first such frame on (the first
// four temporal levels of every dependency layer). Written only where it differs; when memory
// fails the configuration stays as it was and the next frame tries again.
void ApplySyntheticSettings(ZelH264Encoder *e)
{
    const auto *read = FrameConfig(e);
    const auto *gd = ZEL_FRAME_READ(ZelVideoGracefulDegradationConfig, &read->gracefulDegradation);
    bool needed = gd != nullptr && gd->enable;
    const ZelUint layers = FrameCount(read->dependencyLayerConfigs);
    for (ZelUint d = 0; d < layers && !needed; ++d) {
        const auto *dl = ZEL_FRAME_READ(ZelVideoEncoderDependencyLayerConfig, &read->dependencyLayerConfigs.begin[d]);
        const ZelUint tls = dl == nullptr ? 0 : std::min<ZelUint>(FrameCount(dl->temporalLayerConfigs), 4);
        for (ZelUint t = 0; t < tls && !needed; ++t) {
            const auto *tl = ZEL_FRAME_READ(ZelVideoEncoderTemporalLayerConfig, &dl->temporalLayerConfigs.begin[t]);
            needed = tl != nullptr && tl->qpDelta != 0;
        }
    }
    if (!needed) return;
    bool written = false;
    auto *x = FrameWritable<ZelH264EncoderConfigS0Impl>(e->config, ZelH264EncoderConfigDetach_,
                                                        ZelH264EncoderConfigImplDetach_);
    if (x != nullptr && ZelVideoGracefulDegradationConfigSetEnable(&x->gracefulDegradation, false) != nullptr) {
        written = true;
        for (ZelUint d = 0; d < layers && written; ++d) {
            auto *dl = FrameWritable<ZelVideoEncoderDependencyLayerConfigS0Impl>(
                &x->dependencyLayerConfigs.begin[d], ZelVideoEncoderDependencyLayerConfigDetach_,
                ZelVideoEncoderDependencyLayerConfigImplDetach_);
            written = dl != nullptr;
            const ZelUint tls = dl == nullptr ? 0 : std::min<ZelUint>(FrameCount(dl->temporalLayerConfigs), 4);
            for (ZelUint t = 0; t < tls && written; ++t)
                written = ZelVideoEncoderTemporalLayerConfigSetQpDelta(&dl->temporalLayerConfigs.begin[t], 0) != nullptr;
        }
    }
    if (!written) ZEL_FRAME_WARNING("Encoder kept graceful degradation and the temporal QP steps: out of memory");
    for (ZelUint i = 0; i < e->numSQLyrs; ++i) ZelH264EncoderPointLayerAtConfig_(e->sqLyrs[i], e->config);
}

ZelInt32 Clamp(ZelInt64 v, ZelInt32 lo, ZelInt32 hi) { return ZelInt32(std::min<ZelInt64>(std::max<ZelInt64>(v, lo), hi)); }

// The macroblock records of a layer's slice ranges made clean for a new picture (step 16 of the
// layer set-up), one range per thread.
struct CleanRecords {
    sLyrData *layer;
    const ZelVideoCodecImage *source;
    const ZelVideoCodecImage *picture;
    static void Run(void *data, ZelUint thread)
    {
        const auto *c = static_cast<const CleanRecords *>(data);
        sLyrData *l = c->layer;
        const ZelH264EncSlice &range = l->sliceList[thread];
        for (ZelUint32 m = range.firstMb; m <= range.lastMb && m < l->numMbs; ++m) {
            ZelH264Mb *mb = &l->mbs[m];
            std::memset(static_cast<void *>(mb), 0, sizeof *mb);
            mb->mode = ZEL_H264_MB_INTRA16x16;
            mb->mb_type = 1;
            const ZelInt32 mx = ZelInt32(m % l->widthInMbs), my = ZelInt32(m / l->widthInMbs);
            mb->srcLumaOffset = 16 * my * ZelInt32(c->source->lumaPitch) + 16 * mx;
            mb->srcChromaOffset = 8 * my * ZelInt32(c->source->chromaPitch) + 8 * mx;
            mb->lumaOffset = 16 * my * ZelInt32(c->picture->lumaPitch) + 16 * mx;
            mb->chromaOffset = 8 * my * ZelInt32(c->picture->chromaPitch) + 8 * mx;
        }
    }
};

// The base layer's zero-vector SADs against its first reference and, with a hierarchical search,
// its coarse vectors measured (and refined) at full size. Every macroblock's measurement reads
// only its own records and its refinement the neighbours' coarse vectors, so the refinement
// starts once every share is measured, and neither depends on how the picture is shared: each
// share takes an equal run of macroblocks (the slice ranges, which follow the coding time, may
// differ in length by half; the cost here is the same for every macroblock).
struct MeasureCoarse {
    sLyrData *layer;
    ZelH264Encoder *encoder;
    bool hierarchical;
    static void Measure(void *data, ZelUint share)
    {
        const auto *c = static_cast<const MeasureCoarse *>(data);
        sLyrData *l = c->layer;
        ZelUint32 first = 0, last = 0;
        if (!ZelH264EncoderEqualShare_(l->numMbs, c->encoder->numThreads, share, &first, &last)) return;
        ZelMEPropagateStaticMbs_(l, 0, &first, &last);
        if (!c->hierarchical) return;
        ZelH264MeContext *ctx = &c->encoder->meContexts[share].ctx;
        ZelH264MeContextInit(ctx);
        ZelMEConfigure_(l, l->meConfig, ctx);
        ZelMEEvaluateHmeMv_(l, ctx, first, last);
    }
    static void Refine(void *data, ZelUint share)
    {
        const auto *c = static_cast<const MeasureCoarse *>(data);
        sLyrData *l = c->layer;
        ZelUint32 first = 0, last = 0;
        if (ZelH264EncoderEqualShare_(l->numMbs, c->encoder->numThreads, share, &first, &last))
            ZelMERefineHmeMv_(l, &c->encoder->meContexts[share].ctx, first, last);
    }
};

// The motion-estimation base data of an enhancement layer, whose frame-based rate control sums
// its complexity from it: over each finished range of the layer below, on that range's thread
// (each covers its own macroblocks of the layer). Left out for an intra picture, and where
// graceful degradation's first method leaves the top layer's level-3 pictures out.
struct PrepareEnhancement {
    sLyrData *layer;
    ZelH264Encoder *encoder;
    static void Run(void *data, ZelUint share)
    {
        const auto *c = static_cast<const PrepareEnhancement *>(data);
        const sLyrData *base = c->layer->lowerLayer;
        if (base == nullptr || base->sliceList == nullptr) return;
        // The range record keeps the bounds and the thread's motion-estimation context it coded with.
        if (share < c->encoder->numThreads) ZelMEPrepareEnhancementBase_(c->layer, &base->sliceList[share]);
    }
    static bool Wanted(const ZelH264Encoder *e, const sLyrData *l, ZelUint i, ZelUint n,
                       const ZelH264EncoderConfigS0Impl *x)
    {
        if (l->lowerLayer == nullptr || l->codingType == 3 || l->rc == nullptr || (l->rc->method != 2 && l->rc->method != 3))
            return false;
        return !(e->gd->enable && x->efficientEnhancementLayerEncoding == ZelVideoEfficientEnhancementLayerEncodingMethodMethod1 &&
                 i == n - 1 && l->lowerLayer->temporalLayer == 3);
    }
};

// The marking a new picture wrote into the scratch header, taken over by the layer's header
// fields that the slice writers read.
void TakeMarking(ZelH264EncLayerSyntax *s, const ZelH264SliceHeader &sh)
{
    s->no_output_of_prior_pics_flag = sh.no_output_of_prior_pics_flag;
    s->long_term_reference_flag = sh.long_term_reference_flag;
    s->adaptive_ref_pic_marking_mode_flag = sh.adaptive_ref_pic_marking_mode_flag;
    for (ZelUint k = 0; k < ZEL_H264_MAX_LIST_COMMANDS; ++k) {
        s->memory_management_control_operation[k] = sh.memory_management_control_operation[k];
        s->difference_of_pic_nums_minus1[k] = sh.difference_of_pic_nums_minus1[k];
        s->mmco_long_term_pic_num[k] = sh.mmco_long_term_pic_num[k];
        s->long_term_frame_idx[k] = sh.long_term_frame_idx[k];
        s->max_long_term_frame_idx_plus1[k] = sh.max_long_term_frame_idx_plus1[k];
    }
    s->memory_management_control_operation[ZEL_H264_MAX_LIST_COMMANDS] = 0;
    s->ref_pic_list_modification_flag_l0 = sh.ref_pic_list_modification_flag_l0;
    for (ZelUint k = 0; k < ZEL_H264_MAX_LIST_COMMANDS; ++k) {
        s->modification_of_pic_nums_idc[k] = sh.modification_of_pic_nums_idc[0][k];
        s->abs_diff_pic_num_minus1[k] = sh.abs_diff_pic_num_minus1[0][k];
        s->long_term_pic_num[k] = sh.long_term_pic_num[0][k];
    }
    s->modification_of_pic_nums_idc[ZEL_H264_MAX_LIST_COMMANDS] = 3;
}

ZelUint8 TemporalIdOf(ZelUint temporalMode, ZelUint p)
{
    if (p == 0) return 0;
    if (temporalMode <= 2) return 2;
    switch (p % 4) {
    case 0: return 1;
    case 2: return 2;
    default: return 3;
    }
}

// The layer's PPS for its temporal level: with NonRSingle the second one above level 0.
void ChoosePps(ZelH264Encoder *e, ZelUint i, ZelUint decodingLoopMode)
{
    const sLyrData *l = e->sqLyrs[i];
    const ZelUint first = ZelUint(e->lastPpsId[i]) + 1u - (decodingLoopMode == ZelVideoDecodingLoopModeNonRSingle ? 2u : 1u);
    const ZelUint which = decodingLoopMode == ZelVideoDecodingLoopModeNonRSingle && l->temporalLayer != 0 ? 1u : 0u;
    e->syntax[i].pps = &e->pps[first + which];
}

// The layer's temporal layer changed: its configuration records follow.
void SetTemporalLayer(ZelH264Encoder *e, sLyrData *l, ZelUint8 tId)
{
    l->temporalLayer = tId;
    ZelH264EncoderPointLayerAtConfig_(l, e->config);
    if (const auto *tl = ZEL_FRAME_READ(ZelVideoEncoderTemporalLayerConfig, l->temporalLayerConfig)) {
        l->intraCodingMode = ZelUint8(tl->intraCodingMode);
        l->intraSkipMode = ZelUint8(tl->intraSkipMode);
    }
    if (const auto *ql = ZEL_FRAME_READ(ZelVideoEncoderQualityLayerConfig, l->qualityLayerConfig))
        l->transformSelection = ZelUint8(ql->transformSelection);
}

// The picture the layer codes into: the frame list's new picture, also the current picture
// until the image pass has made its quarter-size companion.
void TakePicture(sLyrData *l, ZelH264CodecImage *picture)
{
    l->curImage = picture;
    l->codedImage = picture;
    l->isReference = picture->isReference;
}

void BuildReferenceList(ZelH264Encoder *e, ZelUint i, ZelUint temporalMode, ZelBool allRef)
{
    sLyrData *l = e->sqLyrs[i];
    ZelH264SliceHeader sh{};
    const ZelUint32 count = std::min<ZelUint32>(l->countedFrames, l->numRefFrames);
    ZelFrameListBuild_(l->refList, std::max<ZelUint>(temporalMode, 2u), &sh, l->curImage, l->framesSinceIdr, false, 0,
                       false, false, allRef, false, count == 0 ? 1 : count);
    ZelH264EncLayerSyntax *s = &e->syntax[i];
    s->ref_pic_list_modification_flag_l0 = sh.ref_pic_list_modification_flag_l0;
    for (ZelUint k = 0; k < ZEL_H264_MAX_LIST_COMMANDS; ++k) {
        s->modification_of_pic_nums_idc[k] = sh.modification_of_pic_nums_idc[0][k];
        s->abs_diff_pic_num_minus1[k] = sh.abs_diff_pic_num_minus1[0][k];
        s->long_term_pic_num[k] = sh.long_term_pic_num[0][k];
    }
    s->modification_of_pic_nums_idc[ZEL_H264_MAX_LIST_COMMANDS] = 3;
    s->numRefPictures = ZelUint32(std::max<ZelInt32>(l->refList->numRefIdx0, 0));
}

void SetSliceTypes(sLyrData *l, ZelUint numSlices, ZelUint8 sliceType)
{
    l->sliceType = sliceType;
    if (l->sliceList == nullptr) return;
    for (ZelUint k = 0; k < numSlices; ++k) l->sliceList[k].sh.slice_type = sliceType;
}

ZelUint8 IntraSliceType(ZelUint i) { return i == 0 ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_EI; }
ZelUint8 PredictedSliceType(ZelUint i) { return i == 0 ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_EP; }

// The visible part of an I420 frame copied into another, each thread a band of the rows of
// every plane.
struct CopyPlanes {
    const ZelVideoFrameImpl *src;
    const ZelVideoFrameImpl *dst;
    ZelUint threads;
    static void Run(void *data, ZelUint thread)
    {
        const auto *c = static_cast<const CopyPlanes *>(data);
        for (int p = 0; p < 3; ++p) {
            const ZelVideoPlane &s = c->src->planes[p], &d = c->dst->planes[p];
            const ZelUint32 cw = std::min(s.width, d.width), ch = std::min(s.height, d.height);
            const ZelUint32 from = ZelUint32(ZelUint64(ch) * thread / c->threads);
            const ZelUint32 to = ZelUint32(ZelUint64(ch) * (thread + 1) / c->threads);
            for (ZelUint32 y = from; y < to; ++y)
                std::memcpy(d.buffer + d.offset + std::size_t(y) * d.pitch, s.buffer + s.offset + std::size_t(y) * s.pitch,
                            cw);
        }
    }
};

// Copies the visible part of an I420 frame into the encoder's frame of the coded size, which is
// made at the first frame that needs it and kept for the next ones of that size: making and
// freeing a picture's worth of memory for every frame cost more than the copy (fresh pages
// fault in, and giving them back stops every thread of the process). The copy, bound by memory
// bandwidth, is shared by the encoder's threads. NULL when the frame cannot be made.
const ZelVideoFrame *CopyToCodedSize(ZelH264Encoder *e, const ZelVideoFrame *in, ZelUint32 w, ZelUint32 h)
{
    ZelVideoFrame *out = &e->codedInput;
    if (e->codedInputBuilt) {
        const ZelVideoFrameImpl *kept = ZelVideoFrameGetImpl(out);
        if (kept->width != w || kept->height != h) {
            ZelVideoFrameDestruct(out);
            e->codedInputBuilt = 0;
        }
    }
    if (!e->codedInputBuilt) {
        ZelMediaFormat format;
        ZelMediaFormatConstructFromString(&format, "I420");
        if (ZelVideoFrameConstructWithFormat(out, &format, w, h, nullptr, 0, nullptr, e->allocator) == nullptr)
            return nullptr;
        e->codedInputBuilt = 1;
    }
    CopyPlanes copy{ZelVideoFrameGetImpl(in), ZelVideoFrameGetImpl(out), e->numThreads};
    ZelH264EncoderRunOnThreads_(e, &CopyPlanes::Run, &copy);
    return out;
}

} // namespace

extern "C" {

void ZelH264EncoderDistributeRate_(ZelH264Encoder *e, ZelUint sFrom, ZelUint qFrom, ZelUint sTo, ZelUint qTo,
                                   ZelUint32 total)
{
    ZelUint64 weights[ZEL_H264_ENC_MAX_SQ_LAYERS] = {};
    ZelUint64 sum = 0, w = 0;
    bool first = true;
    for (ZelUint i = 0; i < e->numSQLyrs; ++i) {
        const sLyrData *l = e->sqLyrs[i];
        if (!InRun(l, sFrom, qFrom, sTo, qTo)) continue;
        w = first ? Ratio(l) : w * Ratio(l) / 100;
        first = false;
        weights[i] = w;
        sum += w;
    }
    if (sum == 0) return;
    for (ZelUint i = 0; i < e->numSQLyrs; ++i) {
        const sLyrData *l = e->sqLyrs[i];
        if (InRun(l, sFrom, qFrom, sTo, qTo)) LayerRate(e, l) = ZelUint32(ZelUint64(total) * weights[i] / sum);
    }
}

void ZelH264EncoderCalculateBitrate_(ZelH264Encoder *e)
{
    const ZelUint n = e->numSQLyrs;
    if (n == 0) return;
    const auto *x = FrameConfig(e);
    const auto *gd = x == nullptr ? nullptr : FrameGd(x);
    // Value 1 of the preference keeps the nominal rate as the model gives it.
    const bool keepNominal = gd != nullptr && gd->frameRatePreference == ZelVideoFrameRatePreferenceHigh;
    const ZelUint32 total = e->totalTargetBitRate;

    ZelUint64 weights[ZEL_H264_ENC_MAX_SQ_LAYERS] = {};
    ZelUint64 sum = 0;
    for (ZelUint i = 0; i < n; ++i) {
        weights[i] = i == 0 ? Ratio(e->sqLyrs[0]) : weights[i - 1] * Ratio(e->sqLyrs[i]) / 100;
        sum += weights[i];
    }
    for (ZelUint i = 0; i < n; ++i)
        LayerRate(e, e->sqLyrs[i]) = sum == 0 ? 0 : ZelUint32(ZelUint64(total) * weights[i] / sum);

    ZelUint64 cumulative = 0;
    ZelUint start = 0;
    bool limited = false;
    ZelUint32 remaining = 0;
    for (ZelUint i = 0; i < n; ++i) {
        sLyrData *l = e->sqLyrs[i];
        ZelUint32 nominal = ZelVideoCodecCommonGetBitRate(0, 0, l->width, l->height, e->frameInterval, 1, 0);
        const ZelUint32 maximum = ZelVideoCodecCommonGetBitRate(0, 1, l->width, l->height, e->frameInterval, 1, 150);
        if (!keepNominal) nominal += (3 * nominal + 5) / 10;
        l->nominalRate = nominal;
        l->maximumRate = maximum;
        l->rateConstrained = 0;
        const auto *rc = LayerRc(l);
        ZelUint32 limit = rc == nullptr ? 0 : rc->maxTargetLayerRate;
        const ZelUint32 rate = LayerRate(e, l);
        if (limit == 0) {
            if (i == n - 1 && limited) {
                const sLyrData *s = e->sqLyrs[start];
                ZelH264EncoderDistributeRate_(e, s->dependencyId, s->qualityId, l->dependencyId, l->qualityId, remaining);
            } else {
                cumulative += rate;
            }
            continue;
        }
        if (limit < nominal) {
            ZEL_FRAME_INFO("Target layer (sLyr %d) rate being limited to (%dkbps), lower than nominal rate (%dkbps), "
                           "limit being increased to nominal rate",
                           int(l->dependencyId), int(limit), int(nominal));
            limit = nominal;
        }
        cumulative += rate;
        if (cumulative > limit) {
            ZEL_FRAME_DEBUG("Base Layer Bitstrate constrained to %u from %u", unsigned(limit), unsigned(rate));
            const sLyrData *s = e->sqLyrs[start];
            ZelH264EncoderDistributeRate_(e, s->dependencyId, s->qualityId, l->dependencyId, l->qualityId, limit);
            remaining = total > limit ? total - limit : 0;
            l->rateConstrained = 1;
            cumulative = limit;
            start = i + 1 < n ? i + 1 : i;
            limited = true;
        }
    }
}

ZelBool ZelH264EncoderNormaliseFrameTypes_(ZelInt32 *frameTypes, ZelUint count, ZelUint decodingLoopMode,
                                           ZelBool *rewritten)
{
    ZelUint j = count;
    bool all = true;
    for (ZelUint i = 0; i < count; ++i) {
        if (frameTypes[i] == ZEL_H264_ENC_FRAME_INTRA) {
            if (j == count) j = i;
        } else {
            all = false;
        }
    }
    if (all || j == count) return false;
    bool changed = false;
    for (ZelUint i = 0; i < count; ++i) {
        const ZelInt32 want = i < j ? ZEL_H264_ENC_FRAME_PATTERN : ZEL_H264_ENC_FRAME_INTRA;
        changed = changed || frameTypes[i] != want;
        frameTypes[i] = want;
    }
    if (changed && rewritten != nullptr) *rewritten = true;
    if (j == 0) return false;
    // Layers below keep a predicted picture: only a loop mode that decodes them fully allows it.
    // With single-loop decoding of every layer the request becomes an IDR picture everywhere.
    if (decodingLoopMode == ZelVideoDecodingLoopModeAllSingle) {
        ZEL_FRAME_INFO("Intra request from SQ layer %u cannot be coded over predicted lower layers with decoding loop "
                       "mode AllSingle: coding an IDR picture in every layer",
                       unsigned(j));
        for (ZelUint i = 0; i < count; ++i) frameTypes[i] = ZEL_H264_ENC_FRAME_INTRA;
        return false;
    }
    return true;
}

void ZelH264EncoderPadFrame_(const ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height, ZelUint32 codedWidth,
                             ZelUint32 codedHeight)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    for (int p = 0; p < 3; ++p) {
        const ZelVideoPlane &pl = impl->planes[p];
        const ZelUint32 shift = p == 0 ? 0 : 1;
        const ZelUint32 w = width >> shift, h = height >> shift;
        const ZelUint32 cw = codedWidth >> shift, ch = codedHeight >> shift;
        ZelUint8 *origin = pl.buffer + pl.offset;
        if (cw > w && w > 0)
            for (ZelUint32 y = 0; y < h; ++y) {
                ZelUint8 *row = origin + std::size_t(y) * pl.pitch;
                std::memset(row + w, row[w - 1], cw - w);
            }
        if (ch > h && h > 0)
            for (ZelUint32 y = h; y < ch; ++y)
                std::memcpy(origin + std::size_t(y) * pl.pitch, origin + std::size_t(y - 1) * pl.pitch, std::max(cw, w));
    }
}

ZelUint32 ZelH264EncoderBackgroundThreshold_(ZelUint32 *histogram, const ZelPreAnalysisBlock *stats, ZelUint32 numMbs)
{
    constexpr ZelUint32 kBins = ZEL_H264_ENC_HISTOGRAM_BINS;
    for (ZelUint32 m = 0; m < numMbs; ++m) {
        const ZelInt32 v = stats[m].activity;
        const ZelUint32 bin = v < 16 ? 0 : std::min<ZelUint32>(ZelUint32(v) / 4 - 3, kBins - 1);
        ++histogram[bin];
    }
    ZelUint32 best = 1;
    for (ZelUint32 b = 2; b <= kBins - 2; ++b)
        if (histogram[b] > histogram[best]) best = b;
    const ZelUint32 peak = histogram[best];
    ZelUint32 bin = best;
    while (bin < kBins - 2 && ZelUint64(histogram[bin + 1]) * 5 >= ZelUint64(peak)) ++bin;
    if (ZelUint64(peak) > 2 * ZelUint64(numMbs))
        for (ZelUint32 b = 0; b < kBins; ++b) histogram[b] /= 4;
    return std::min<ZelUint32>(bin * 4 + 36, 320);
}

ZelUint ZelSetSLyrEncoderParams_(ZelH264Encoder *e, ZelUint i, const ZelInt32 *frameTypes, const ZelUint32 *layerRcValues)
{
    sLyrData *l = e->sqLyrs[i];
    ZelRC *rc = e->rcs[i];
    const auto *x = FrameConfig(e);
    const auto *cfgRc = LayerRc(l);
    const auto *gd = FrameGd(x);
    const ZelUint temporalMode = ZelUint(x->temporalMode);
    const ZelUint d = l->dependencyId, q = l->qualityId;
    const ZelInt32 r = frameTypes[d < e->numSQLyrs ? d : 0];

    // 1-2: rate control of the frame.
    rc->lastValue = ZelInt32(layerRcValues == nullptr ? 0 : layerRcValues[i]);
    const ZelInt64 interval = x->synthetic ? e->afr->frameInterval : ZelGdScaleFrameInterval(e->gd, e->frameInterval);
    rc->frameInterval = interval;
    if (cfgRc != nullptr) rc->method = ZelInt32(cfgRc->method);
    if (d == 0)
        ZEL_FRAME_DEBUG("System determined target rate: %d, system specified frameInterval: %ld, GD determined "
                        "frameInterval: %ld",
                        int(e->totalTargetBitRate), long(e->frameInterval), long(interval));
    l->afrActive = e->afrActive;
    l->backgroundRefreshOn = e->backgroundRefreshActive;
    rc->bitrate = LayerRate(e, l) * 1000u;
    if (cfgRc != nullptr && cfgRc->qpInit != l->lastQpInit) {
        rc->qpInit = ZelInt32(cfgRc->qpInit);
        l->lastQpInit = ZelUint8(cfgRc->qpInit);
    }
    // 4: the temporal levels' shares of a period's bits (Q20 from percentages): the first
    // entry for levels 0 and 1, the third and fourth for levels 2 and 3 when the list has them;
    // whether the shares adapt, and how far the level-0 share may grow.
    if (cfgRc != nullptr) {
        const ZelVector_ZelUint &pct = cfgRc->bitAllocationRatioPercent;
        const ZelUint count = FrameCount(pct);
        if (count >= 1) rc->defaultShares[0] = rc->defaultShares[1] = PercentQ20(pct.begin[0]);
        if (count >= 3) rc->defaultShares[2] = PercentQ20(pct.begin[2]);
        if (count >= 4) rc->defaultShares[3] = PercentQ20(pct.begin[3]);
        rc->maxTl0Share = PercentQ20(cfgRc->atbaMaxTl0Percentage);
        ZelH264RcWords w;
        ZelH264RcLoad(rc, &w);
        w.weightAdapt = cfgRc->atba ? 1 : 0;
        ZelH264RcStore(rc, &w);
    }
    // 3: the QP range.
    if (!e->afrActive && cfgRc != nullptr && cfgRc->automaticMinMaxQpControl) {
        if (i == 0) {
            const bool keepNominal = gd != nullptr && gd->frameRatePreference == ZelVideoFrameRatePreferenceHigh;
            const ZelUint32 nominal = keepNominal ? l->nominalRate : std::max<ZelUint32>(l->nominalRate * 10 / 13, 50);
            rc->qpMax = ZelRCMaxQp_(LayerRate(e, l), nominal, l->maximumRate, 37, keepNominal ? 45 : 41,
                                    rc->encoderWord0, 48);
            rc->qpMin = ZelRCMinQp_(rc->qpMax, 15, 15, 22);
        } else {
            rc->qpMax = e->rcs[i - 1]->qpMax;
            rc->qpMin = e->rcs[i - 1]->qpMin;
        }
    } else if (cfgRc != nullptr) {
        rc->qpMin = ZelInt32(cfgRc->qpMin);
        rc->qpMax = ZelInt32(cfgRc->qpMax);
    }
    // 6: the degradation thresholds, from the base layer.
    if (i == 0 && gd != nullptr) {
        const ZelInt32 codecMax = cfgRc == nullptr ? 51 : ZelInt32(cfgRc->codecMaxQp);
        for (ZelUint level = 0; level < 4; ++level) {
            ZelInt64 one, two, lower;
            if (!gd->automaticParameterControl) {
                one = ListAt(gd->tblDropOneLevelQpThreshold, level);
                two = ListAt(gd->tblDropTwoLevelsQpThreshold, level);
                lower = ListAt(gd->tblQpLowerThreshold, level);
            } else {
                const ZelInt64 m = rc->qpMax;
                const ZelInt64 add = level < 2 ? 0 : level - 1;
                one = m + add;
                two = m + 7 + add;
                lower = std::max<ZelInt64>(m - 7, 0);
            }
            ZelGdSetQpDegrade(e->gd, level, Clamp(std::min<ZelInt64>(one, codecMax), 1, 50), 1, 50);
            ZelGdSetQpDegradeFast(e->gd, level, Clamp(std::min<ZelInt64>(two, codecMax), 1, 50), 1, 50);
            ZelGdSetQpUpgrade(e->gd, level, Clamp(lower, 1, 49), 1, 49);
        }
    }
    // 7: the quality layer's coding settings.
    const auto *ql = LayerQuality(l);
    if (ql != nullptr) {
        const auto *nbqe = ZEL_FRAME_READ(ZelVideoNewBlockQualityEnhancer, &ql->newBlockQualityEnhancer);
        l->useHmeBL = nbqe != nullptr && nbqe->useHmeBL ? 1 : 0;
    }
    switch (x->deblocking) {
    case ZelVideoDeblockingOff: l->deblockingControl = 1; break;
    case ZelVideoDeblockingNormalWithMismatchOnNonTl0: l->deblockingControl = ZelUint8(0x82 + (i > 0 ? 1 : 0)); break;
    case ZelVideoDeblockingNormalWithoutMismatch: l->deblockingControl = ZelUint8(2 + (i > 0 ? 1 : 0)); break;
    default: l->deblockingControl = 3; break;
    }
    e->syntax[i].deblocking = l->deblockingControl;
    l->nalUnitCount = 0;

    // 5: at a frame interval of 90909091 ns or more the four-level pattern leaves out its top
    // level: an odd position moves on to the next even one.
    // Graceful degradation is told the temporal mode in force: 2 where the top level is left out.
    const bool lowRate = temporalMode == 4 && interval >= 90909091;
    if (lowRate && (l->refList->temporalCycleCount & 1) != 0) ++l->refList->temporalCycleCount;
    ZelGdSetTemporalMode(e->gd, ZelInt32(lowRate ? 2 : temporalMode));

    // 9: the picture type.
    ZelH264EncLayerSyntax *s = &e->syntax[i];
    const ZelUint numSlices = e->numThreads;
    ZelUint8 frameType = ZelUint8(r);
    const bool intraRefresh = e->layerIntraRefresh != 0;
    if (intraRefresh) {
        s->nal.nal_unit_type = i == 0 ? 1 : 20;
        s->nal.idr_flag = 0;
        l->idrFlag = 0;
        SetSliceTypes(l, numSlices, r == ZEL_H264_ENC_FRAME_INTRA ? IntraSliceType(i) : PredictedSliceType(i));
        l->countedFrames = 1;
    } else if (e->forceIdr || r == ZEL_H264_ENC_FRAME_INTRA || l->framesSinceIdr == 0) {
        frameType = ZEL_H264_ENC_FRAME_INTRA;
        l->framesSinceIdr = 0;
        l->frameNum = 0;
        s->nal.nal_unit_type = i == 0 ? 5 : 20;
        s->nal.idr_flag = 1;
        l->idrFlag = 1;
        SetSliceTypes(l, numSlices, IntraSliceType(i));
        ZelFrameListFlush(l->refList, temporalMode, nullptr);
        l->countedFrames = 1;
    } else {
        s->nal.nal_unit_type = i == 0 ? 1 : 20;
        s->nal.idr_flag = 0;
        l->idrFlag = 0;
        SetSliceTypes(l, numSlices, PredictedSliceType(i));
        if (temporalMode == 4 && l->refList->temporalCycleCount == 4) frameType = ZEL_H264_ENC_FRAME_PATTERN;
    }
    l->frameType = frameType;
    l->codingType = frameType == ZEL_H264_ENC_FRAME_INTRA ? 3 : 1;

    // 10: the new picture.
    ZelH264SliceHeader sh{};
    ZelH264CodecImage *picture =
        ZelFrameListGetNewImageEnc(l->refList, temporalMode, &sh, l->framesSinceIdr, l->frameNum, 1, frameType,
                                   x->allRef, false, intraRefresh, x->activeCodecVersion > 4);
    if (picture == nullptr) {
        ZEL_FRAME_ERROR("No free picture in the frame list of SQ layer %u", unsigned(i));
        return ZEL_H264_ENC_STATUS_NO_FREE_PICTURE;
    }
    TakePicture(l, picture);
    TakeMarking(s, sh);
    s->frame_num = l->frameNum;

    // 11: IDR picture id, temporal level and references.
    ZelUint8 tId;
    if (frameType == ZEL_H264_ENC_FRAME_INTRA && !intraRefresh) {
        picture->cycleIndex = 0;
        l->patternPosition = 0;
        l->idrPicId = x->idrPicId1BitPrec ? (l->idrPicId ^ 1u) % 8192u : (l->idrPicId + 1u) % 8192u;
        s->idr_pic_id = ZelUint16(l->idrPicId);
        s->nal.nal_ref_idc = 3;
        tId = 0;
    } else {
        l->patternPosition = ZelUint8(picture->cycleIndex);
        tId = TemporalIdOf(temporalMode, ZelUint(picture->cycleIndex));
    }
    const auto *dl = ZEL_FRAME_READ(ZelVideoEncoderDependencyLayerConfig, l->dependencyLayerConfig);
    ZEL_ASSERT_TEXT(dl != nullptr && FrameCount(dl->temporalLayerConfigs) > tId,
                    "ZelVectorSize(ZelVideoEncoderTemporalLayerConfig)(ZelVideoEncoderDependencyLayerConfigGetTemporalLayerConfigsConst(dLyrCfg)) > tLyr",
                    "ZelSetSLyrEncoderParams_", kFile);
    SetTemporalLayer(e, l, tId);
    s->nal.temporal_id = tId;
    if (!(frameType == ZEL_H264_ENC_FRAME_INTRA && !intraRefresh)) {
        if (l->codingType != 3) BuildReferenceList(e, i, temporalMode, x->allRef);
        s->nal.nal_ref_idc = picture->isReference ? 2 : 0;
    }
    // 12-13: the PPS and the layer ids.
    ChoosePps(e, i, ZelUint(x->decodingLoopMode));
    l->layerId = ZelUint8(d * 16 + q);
    l->refLayerId = q > 0 ? ZelUint8(d * 16 + q - 1) : (i > 0 ? e->sqLyrs[i - 1]->layerId : 0xFF);
    // 14: the TL0 index; frames since the last TL0 picture.
    if (tId == 0) {
        if (l->idrFlag && e->resetTl0PicIdxAtIdr) l->tl0PicIdx = 0;
        else ++l->tl0PicIdx;
        l->framesSinceTl0 = 0;
        if (q > 0) {
            l->refBasePic = 1;
            if (i > 0) e->sqLyrs[i - 1]->refBasePic = 1;
        }
    } else {
        ++l->framesSinceTl0;
    }
    // 15: overhead and the pattern count.
    l->packetOverhead = e->packetOverhead[i][tId];
    if (!intraRefresh && frameType == ZEL_H264_ENC_FRAME_PATTERN) ++l->countedFrames;
    // 16: every macroblock record starts clean, pointing at its samples, as an uncoded intra
    // 16x16 macroblock (what the decoder's records and an undone macroblock hold too); each
    // thread readies the records of its slice range, the ones it codes next.
    CleanRecords clean{l, ZelH264EncoderLayerSource_(e, i), &picture->image};
    ZelH264EncoderRunOnThreads_(e, &CleanRecords::Run, &clean);
    // An intra layer over a predicted one is left only where the lower layer has its own
    // decoding loop: the normalisation turned every other case into an IDR picture, and a lower
    // layer of request 1 restarts its temporal pattern at level 0.
    return 0;
}

ZelUint ZelH264EncoderProcessSceneChange(ZelH264Encoder *e, ZelUint sceneClass)
{
    sLyrData *base = e->sqLyrs[0];
    const auto *x = FrameConfig(e);
    const ZelUint temporalMode = ZelUint(x->temporalMode);
    // Every SQ layer, quality layers included: the layers of one access unit share its temporal
    // level, so a picture turned into a TL0 picture is one in all of them.
    const ZelUint layers = e->numSQLyrs;
    if (sceneClass < 2 || base->patternPosition == 0) {
        for (ZelUint i = 0; i < layers; ++i) e->sqLyrs[i]->sceneClass = ZelUint8(sceneClass);
        return 0;
    }
    if (base->frameType == ZEL_H264_ENC_FRAME_INTRA || base->framesSinceTl0 <= 5) return 0;
    ZEL_FRAME_INFO("Convert TL%u to TL0 frame", unsigned(base->patternPosition));
    e->toggles[0] ^= 1;
    e->toggles[1] ^= 1;
    for (ZelUint i = 0; i < layers; ++i) {
        sLyrData *l = e->sqLyrs[i];
        ZelH264EncLayerSyntax *s = &e->syntax[i];
        const ZelUint8 oldPosition = l->patternPosition;
        l->patternPosition = 4;
        l->frameType = ZEL_H264_ENC_FRAME_PATTERN;
        ++l->tl0PicIdx;
        if (oldPosition == 2 && l->codedImage != nullptr) l->codedImage->isReference = 0;
        ZelH264SliceHeader sh{};
        ZelH264CodecImage *picture =
            ZelFrameListGetNewImageEnc(l->refList, temporalMode, &sh, l->framesSinceIdr, l->frameNum, 1,
                                       ZEL_H264_ENC_FRAME_PATTERN, x->allRef, l->qualityId > 0, false, true);
        if (picture == nullptr) return ZEL_H264_ENC_STATUS_NO_FREE_PICTURE;
        TakePicture(l, picture);
        TakeMarking(s, sh);
        s->nal.nal_ref_idc = 2;
        s->nal.temporal_id = 0;
        SetTemporalLayer(e, l, 0);
        ChoosePps(e, i, ZelUint(x->decodingLoopMode));
        l->framesSinceTl0 = 0;
        if (oldPosition == 3 || l->codingType != 3) BuildReferenceList(e, i, temporalMode, x->allRef);
        if (sceneClass == 3) {
            SetSliceTypes(l, e->numThreads, IntraSliceType(i));
            l->codingType = 3;
            l->intraSlices = 1;
        }
    }
    if (base->patternPosition == 0)
        for (ZelUint i = 0; i < layers; ++i) e->sqLyrs[i]->sceneClass = ZelUint8(sceneClass);
    return 0;
}

ZelUint ZelH264EncoderEncodeFromVideoFrame(ZelH264Encoder *e, ZelInt32 *frameTypes, const ZelVideoFrame *frame,
                                           ZelH264EncGetOutputBufferFn getOutputBuffer,
                                           ZelH264EncDeliverOutputBufferFn deliverOutputBuffer, void *context,
                                           const ZelUint32 *layerRcValues)
{
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    const ZelVideoFrameImpl *in = ZelVideoFrameGetImpl(frame);
    if (ZelMediaFormatToFourCC(&in->base.format) != ZelMediaFormatToFourCC(&i420)) {
        ZEL_FRAME_ERROR("Error! Input frame is not I420 format.");
        return ZEL_H264_ENC_STATUS_NOT_I420;
    }
    ZelMutexLock(&e->configMutex);
    if (!e->genBuilt || !e->sqLyrsBuilt || !e->threadsBuilt) {
        ZEL_FRAME_ERROR("Error! Encoder not constructed/configured correctly.");
        ZelMutexUnlock(&e->configMutex);
        return ZEL_H264_ENC_STATUS_NOT_BUILT;
    }
    const auto *x = FrameConfig(e);
    if (ZelInt64(in->width) < x->width || ZelInt64(in->height) < x->height) {
        ZEL_FRAME_WARNING("Encoder not configured to encode the input resolution (%ld x %ld), configured to encode %d x %d",
                          long(in->width), long(in->height), int(x->width), int(x->height));
        ZelMutexUnlock(&e->configMutex);
        return ZEL_H264_ENC_STATUS_INPUT_TOO_SMALL;
    }
    sLyrData *base = e->sqLyrs[0];
    const ZelUint n = e->numSQLyrs;
    const bool replay = x->tesmoReplayMode && frameTypes[0] == ZEL_H264_ENC_FRAME_INTRA &&
                        (base->refList->numShortTerm != 0 || base->refList->numLongTerm != 0);
    e->replayOn = replay ? 1 : 0;
    const ZelVideoFrame *adapted = nullptr;
    bool haveAdapted = false;
    ZelUint status = 0;
    bool finish = true; // step 6 runs (not after a missing picture or a layer coder's failure)
    ZelBool rewritten = false;
    const auto *afrCfg = ZEL_FRAME_READ(ZelVideoAdaptiveFrameRateConfig, &x->adaptiveFrameRate);
    const auto *gdCfg = FrameGd(x);
    const sLyrData *top = e->sqLyrs[n - 1];

    for (ZelUint pass = 0; pass < 2; ++pass) {
        if (replay) frameTypes[0] = frameTypes[0] == ZEL_H264_ENC_FRAME_INTRA ? 0 : ZEL_H264_ENC_FRAME_INTRA;
        const ZelBool refresh = ZelH264EncoderNormaliseFrameTypes_(frameTypes, n, ZelUint(x->decodingLoopMode), &rewritten);
        bool notAllIntra = false;
        for (ZelUint i = 0; i < n; ++i) notAllIntra = notAllIntra || frameTypes[i] != ZEL_H264_ENC_FRAME_INTRA;
        e->layerIntraRefresh = (refresh || (rewritten && notAllIntra)) ? 1 : 0;

        // Graceful degradation and the adaptive frame rate may drop the frame.
        if (ZelGdIsFrameDropped(e->gd) && !e->forceIdr && !e->layerIntraRefresh && base->framesSinceIdr > 0) {
            ZelGdRingPush(&e->gd->ring, 0);
            e->gd->frameDropped = 1;
            // "FrameBased2" drains its buffers over the frames counted since the last drain;
            // the other methods drain them for the dropped frame now.
            const ZelUint layers = std::min<ZelUint>(e->numSLyrs, n);
            if (e->rcs[0]->method == ZelVideoRateControllerMethodFrameBased2) {
                for (ZelUint i = 0; i < layers; ++i) ZelH264RcCountSkippedFrame_(e->rcs[i], 0);
            } else {
                // The degradation state reads its table at two entries per dependency layer (the
                // rates of its quality layers 0 and 1): the encoder's rows, which hold a rate for
                // every quality layer, are laid out so, with room behind them for the index a
                // controller's value of up to the SQ layer count gives.
                ZelUint32 rates[2 * 3 + ZEL_H264_ENC_MAX_SQ_LAYERS] = {};
                for (ZelUint d = 0; d < 3; ++d)
                    for (ZelUint q = 0; q < 2; ++q) rates[2 * d + q] = e->targetBitRate[d][q];
                ZelGdDrainDroppedFrame(e->gd, e->rcs, layers, rates, e->frameInterval);
            }
            break;
        }
        ZelGdRingPush(&e->gd->ring, 1);
        e->gd->frameDropped = 0;
        if (x->synthetic && afrCfg != nullptr && afrCfg->enable && !e->forceIdr &&
            ZelAfrGetSkipFrame_(e->afr, e->frameInterval, afrCfg->lowFps == 0 ? 1 : afrCfg->lowFps))
            break;

        // Filters.
        e->afrActive = x->synthetic && e->afr->highRate == 0 ? 1 : 0;
        // The rate split and the degradation drain take their low-frame-rate branches while the
        // adaptive frame rate holds the low rate.
        {
            const bool lowFrameRate = x->synthetic && afrCfg != nullptr && afrCfg->enable && e->afr->highRate == 0;
            for (ZelUint i = 0; i < e->numSQLyrs; ++i)
                if (e->rcs[i] != nullptr) ZelRCSetLowFrameRateMode(e->rcs[i], lowFrameRate);
        }
        const auto *tf = ZEL_FRAME_READ(ZelTemporalFilter, &x->temporalFilter);
        const auto *br = ZEL_FRAME_READ(ZelVideoBackgroundRefresh, &x->backgroundRefresh);
        e->imageFrame.temporalFilterActive = !e->afrActive && tf != nullptr && tf->on ? 1 : 0;
        e->backgroundRefreshActive = !e->afrActive && br != nullptr && br->qpStep != 0 ? 1 : 0;
        e->imageFrame.afrActive = e->afrActive;
        e->gd->enable = x->synthetic ? (gdCfg != nullptr && gdCfg->enable ? 1 : 0) : 1;
        // The rate controllers learn whether enhancement layers are coded the efficient way
        // (never for a synthetic source).
        const bool efficientEl = !x->synthetic && x->efficientEnhancementLayerEncoding ==
                                                      ZelVideoEfficientEnhancementLayerEncodingMethodMethod1;
        for (ZelUint i = 0; i < n; ++i) ZelRCSetEnhancementLayerSwitch(e->rcs[i], efficientEl ? 1 : 0);
        if (x->synthetic) ApplySyntheticSettings(e);
        // The lowest frame rate degradation may go down to: its most degraded temporal level.
        if (gdCfg != nullptr) ZelGdSetMaxTemporalLevel(e->gd, ZelInt32(std::min<ZelUint>(gdCfg->lowestTemporalLevel, 3)));

        // The input at the coded size.
        const ZelUint32 codedW = top->width, codedH = top->height;
        const ZelVideoFrame *source = haveAdapted ? adapted : frame;
        // The workers wake up while the input is readied; the layers' set-up and the image pass
        // follow.
        ZelH264EncoderWakeWorkers_(e);
        if (!haveAdapted) {
            if (!ZelVideoFrameCanHold(frame, codedW, codedH)) {
                adapted = CopyToCodedSize(e, frame, codedW, codedH);
                if (adapted == nullptr) {
                    status = ZEL_H264_STATUS_MemoryAllocationError;
                    finish = false;
                    break;
                }
                haveAdapted = true;
                source = adapted;
                ZelH264EncoderPadFrame_(source, in->width, in->height, codedW, codedH);
            } else {
                const ZelUint *pad = ZelPropertiesGetUintCStr(const_cast<ZelProperties *>(&in->base.properties),
                                                             ZEL_VIDEOFRAME_PROPERTY_LUMA_PADDING);
                const ZelUint32 extra = pad == nullptr ? 0 : ZelUint32(*pad);
                ZelH264EncoderPadFrame_(source, in->width + extra, in->height + extra, codedW, codedH);
            }
        }

        ZelH264EncoderCalculateBitrate_(e);
        for (ZelUint i = 0; i < n && status == 0; ++i) status = ZelSetSLyrEncoderParams_(e, i, frameTypes, layerRcValues);

        if (status != 0) {
            finish = false;
            break;
        }
        if (e->forceIdr) {
            ZEL_FRAME_INFO("Encoding I FRAME with %u spatial layers, (%zu x %zu)", unsigned(n), std::size_t(in->width),
                           std::size_t(in->height));
            e->forceIdr = 0;
        }
        // The image pass and scene change; the IDR pass of a replay codes the first pass's pictures.
        if (!(replay && frameTypes[0] == ZEL_H264_ENC_FRAME_INTRA)) {
            ZelVideoCodecImageSetPtrsFromVideoFrame(e->sourceImage, source);
            e->imageFrame.baseIsIdr = base->idrFlag;
            e->imageFrame.patternPosition = top->patternPosition;
            e->imageFrame.framesSinceTl0 = top->framesSinceTl0;
            ZelH264EncoderRunImagePass_(e, e->sourceImage);
            if (x->synthetic && afrCfg != nullptr && afrCfg->enable)
                ZelAfrUpdateFpsMode_(e->afr, e->imageFrame.backgroundMbs, top->numMbs, e->imageFrame.sadSum,
                                     std::max<ZelUint32>(base->numMbs, 1), e->frameInterval, e->frameRate,
                                     e->imageFrame.maxDifference);
            if (x->synthetic || x->temporalMode > 1) {
                const ZelUint cls = ZelVideoSceneChangeDetection(
                    e->imageFrame.backgroundMbs, e->sqLyrs[std::min<ZelUint>(e->numSLyrs, n) - 1]->numMbs,
                    e->imageFrame.sadSum, base->numMbs, x->synthetic && e->afrActive);
                status = ZelH264EncoderProcessSceneChange(e, cls);
                if (status != 0) {
                    finish = false;
                    break;
                }
            }
            sLyrData *spatialTop = e->sqLyrs[std::min<ZelUint>(e->numSLyrs, n) - 1];
            if (top->framesSinceIdr != 0 && top->framesSinceIdr % 4 == 0 && e->mbStats != nullptr)
            {
                e->backgroundThreshold =
                    ZelH264EncoderBackgroundThreshold_(e->histogram, e->mbStats, std::min(spatialTop->numMbs, e->mbStatsCount));
                SetBackgroundThreshold(e, ZelUint16(e->backgroundThreshold));
            }
        }

        // The base layer's references keep their quarter-size pictures: the next pass makes
        // only the new picture's.
        const auto *baseMe = ZEL_FRAME_READ(ZelVideoMeConfig, base->meConfig);
        if (baseMe != nullptr && baseMe->method == ZelVideoMeMethodHierarchical &&
            base->frameType != ZEL_H264_ENC_FRAME_INTRA) {
            const ZelFrameList *fl = base->refList;
            for (ZelInt32 k = 0; k < fl->numShortTerm; ++k) ZelH264CodecImageSetFreeFlagChained(fl->shortTermList[k], 1);
            for (ZelInt32 k = 0; k < fl->numLongTerm; ++k) ZelH264CodecImageSetFreeFlagChained(fl->longTermList[k], 1);
        }
        // Coding, lowest layer first.
        const ZelUint temporalMode = ZelUint(x->temporalMode);
        ZelH264EncFrameOutput output{getOutputBuffer, deliverOutputBuffer, context, ZelUint8(x->annexB ? 1 : 0)};
        e->rcFrameState = ZelH264EncFrameState{};
        e->rcFrameState.tlStructure = ZelInt32(x->temporalMode);
        for (ZelUint i = 0; i < n && status == 0; ++i) {
            sLyrData *l = e->sqLyrs[i];
            ZelH264CodecImage *picture = l->codedImage;
            l->reconstruct = 1;
            if (i == n - 1 && !x->reconstructAllTemporalLayers &&
                (!picture->isReference ||
                 (e->gd->enable && x->efficientEnhancementLayerEncoding == ZelVideoEfficientEnhancementLayerEncodingMethodMethod1 &&
                  l->temporalLayer == 2)))
                l->reconstruct = 0;
            if (i == 0 && e->syntax[0].pps != nullptr && e->syntax[0].pps->constrained_intra_pred_flag == 0)
                l->reconstruct = 1;
            l->replayFirstPass = replay && pass == 0 ? 1 : 0;
            // The layer codes from its source picture into its new picture.
            ZelH264CodecImage *src = &e->sourcePictures[i];
            std::memset(static_cast<void *>(src), 0, sizeof *src);
            src->image = *ZelH264EncoderLayerSource_(e, i);
            l->curImage = src;
            l->pps = e->syntax[i].pps;
            l->refFlags = 0;
            l->rcFrameState = &e->rcFrameState;
            // While the four-level pattern leaves out its top level (a degraded interval of 11
            // frames per second or less), a period holds two pictures, of levels 0 or 1 and 2:
            // the rate control splits it as the two-level pattern, or the period's four-picture
            // budget would go to two pictures.
            const bool lowRate = x->temporalMode == 4 && e->rcs[i]->frameInterval >= 90909091;
            l->rcTlStructure = lowRate ? 2 : ZelInt32(x->temporalMode);
            // The base layer's zero-vector SADs against its first reference, and the coarse
            // vectors of a hierarchical search measured and refined at full size.
            if (l->codingType != 3 && i == 0) {
                const auto *me = ZEL_FRAME_READ(ZelVideoMeConfig, l->meConfig);
                MeasureCoarse measure{l, e,
                                      me != nullptr && me->method == ZelVideoMeMethodHierarchical &&
                                          l->hmeGrid != nullptr && l->refList->numRefIdx0 > 0};
                ZelH264EncoderRunOnThreads_(e, &MeasureCoarse::Measure, &measure);
                if (measure.hierarchical && me->refineHme) ZelH264EncoderRunOnThreads_(e, &MeasureCoarse::Refine, &measure);
            }
            if (i > 0 && PrepareEnhancement::Wanted(e, l, i, n, x)) {
                PrepareEnhancement prepare{l, e};
                ZelH264EncoderRunOnThreads_(e, &PrepareEnhancement::Run, &prepare);
            }
            ZelUint32 bits = 0, overhead = 0;
            if (e->codeLayer != nullptr)
                status = e->codeLayer(e, l, i, &output, &bits, &overhead);
            else
                status = ZelH264EncodeSLyr_(e, l, e->gd, getOutputBuffer, deliverOutputBuffer, context, i, x->annexB,
                                            &bits, &overhead);
            l->curImage = picture;
            // The frame list remembers the latest picture of each temporal layer for the
            // patterns of two or more layers; a single layer predicts from its latest picture too.
            if (status == 0 && temporalMode == 1 && picture->isReference) l->refList->lastPicOfLayer[0] = picture;
            ++l->framesSinceIdr;
            // frame_num moves on after each reference picture.
            if (picture->isReference)
                l->frameNum = ZelUint16((l->frameNum + 1u) % std::max<ZelUint32>(l->refList->maxFrameNum, 1u));
        }
        // The IDR pass of a replay codes the first pass's reconstruction.
        if (status == 0 && replay && frameTypes[0] != ZEL_H264_ENC_FRAME_INTRA)
            for (ZelUint i = 0; i < n; ++i) {
                const sLyrData *l = e->sqLyrs[i];
                const ZelVideoCodecImage &rec = l->codedImage->image;
                ZelVideoCodecImage *to = ZelH264EncoderLayerSource_(e, i);
                for (ZelUint32 y = 0; y < l->height; ++y)
                    std::memcpy(to->lumaOrigin + std::size_t(y) * to->lumaPitch, rec.lumaOrigin + std::size_t(y) * rec.lumaPitch, l->width);
                for (ZelUint32 y = 0; y < l->height / 2; ++y) {
                    std::memcpy(to->uOrigin + std::size_t(y) * to->chromaPitch, rec.uOrigin + std::size_t(y) * rec.chromaPitch, l->width / 2);
                    std::memcpy(to->vOrigin + std::size_t(y) * to->chromaPitch, rec.vOrigin + std::size_t(y) * rec.chromaPitch, l->width / 2);
                }
            }
        if (status != 0) {
            finish = false;
            break;
        }
        if (!replay || frameTypes[0] == ZEL_H264_ENC_FRAME_INTRA) break;
    }
    if (finish) {
        ZelH264EncFrameState state{};
        state.tlStructure = ZelInt32(x->temporalMode);
        ZelRCCalculateLongTermAvgQp(e->sqLyrs, ZelUint32(std::min<ZelUint>(e->numSLyrs, n)), &state, e->frameInterval);
        ZelGdResolutionChangeUpdate_(e->gd, x->width, x->height);
    }
    ZelMutexUnlock(&e->configMutex);
    return status;
}

} // extern "C"
