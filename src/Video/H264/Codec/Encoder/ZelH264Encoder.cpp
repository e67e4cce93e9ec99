#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelAssert.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderGd.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayout.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderRebuild.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264Encoder";
constexpr ZelUint kStatusMemory = 4;

constexpr ZelUint kStatusReverted = 1;
constexpr ZelUint kStatusThreadCount = 2;
constexpr ZelUint kStatusNullEncoder = 6;
constexpr ZelUint kStatusProfile = 32;
constexpr ZelUint kStatusCodecVersion = 60;
constexpr int kMaxThreads = 16;
constexpr ZelUint kStatusTl0RefFrames = 62;

#define ZEL_ENC_ERROR(...) ZEL_LOG_ERROR(zelH264EncoderSettingsLogCategory, kFile, __VA_ARGS__)
#define ZEL_ENC_WARNING(...) ZEL_LOG_WARNING(zelH264EncoderSettingsLogCategory, kFile, __VA_ARGS__)

using zel::h264enc::Content;

// What a handle holds, or NULL for a handle without content.
template <class S0Impl, class Impl, class H>
const S0Impl *Readable(const H *h)
{
    if (h == nullptr || ZelSharedPtrGet(&h->sp) == nullptr) return nullptr;
    return static_cast<const S0Impl *>(ZelSharedPtrGet(&static_cast<const Impl *>(ZelSharedPtrGet(&h->sp))->content.sp));
}
#define ZEL_READ(T, h) Readable<T##S0Impl, T##Impl, T>(h)

template <typename V>
ZelUint Count(const V &v)
{
    return v.begin == nullptr ? 0 : ZelUint(v.end - v.begin);
}

const ZelVideoEncoderDependencyLayerConfigS0Impl *DependencyLayer(const ZelH264EncoderConfigS0Impl *x, ZelUint d)
{
    return ZelVideoEncoderDependencyLayerConfigS0GetImpl_(
        &ZelVideoEncoderDependencyLayerConfigGetImpl_(&x->dependencyLayerConfigs.begin[d])->content);
}

template <typename T>
T *New(ZelAllocator *a)
{
    auto *p = static_cast<T *>(ZelAllocatorAllocate(a, sizeof(T)));
    if (p != nullptr) std::memset(static_cast<void *>(p), 0, sizeof(T));
    return p;
}

template <typename T>
void Delete(ZelAllocator *a, T **p)
{
    if (*p == nullptr) return;
    ZelAllocatorDeallocate(a, *p, sizeof(T));
    *p = nullptr;
}

// The graceful-degradation thresholds the state starts with: the configuration's tables of
// levels 0 to 3 (the per-frame setup replaces them with the clamped values).
void GdTables(const ZelH264EncoderConfig *cfg, ZelInt32 fast[4], ZelInt32 degrade[4], ZelInt32 upgrade[4])
{
    const auto *x = ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(cfg)->content);
    const auto *g = ZelVideoGracefulDegradationConfigS0GetImpl_(
        &ZelVideoGracefulDegradationConfigGetImpl_(&x->gracefulDegradation)->content);
    auto at = [](const ZelVector_ZelUint &v, int i) {
        const long n = v.end - v.begin;
        return n == 0 ? ZelInt32(0) : ZelInt32(v.begin[i < n ? i : n - 1]);
    };
    for (int i = 0; i < 4; ++i) {
        fast[i] = at(g->tblDropTwoLevelsQpThreshold, i);
        degrade[i] = at(g->tblDropOneLevelQpThreshold, i);
        upgrade[i] = at(g->tblQpLowerThreshold, i);
    }
}

void ReleaseGen(ZelH264Encoder *e)
{
    if (!e->genBuilt) return;
    ZelAllocator *a = e->allocator;
    Delete(a, &e->sourceImage);
    for (ZelVideoCodecImage *&image : e->workImages) {
        if (image == nullptr) continue;
        ZelVideoCodecImageDestruct(image);
        Delete(a, &image);
    }
    if (e->histogram != nullptr) {
        ZelAllocatorDeallocate(a, e->histogram, sizeof(ZelUint32) * ZEL_H264_ENC_HISTOGRAM_BINS);
        e->histogram = nullptr;
    }
    if (e->mbStats != nullptr) {
        ZelAllocatorDeallocate(a, e->mbStats, sizeof(ZelPreAnalysisBlock) * e->mbStatsCount);
        e->mbStats = nullptr;
    }
    e->mbStatsCount = 0;
    e->genBuilt = 0;
}

// The source header, the three work images of the top grid, the per-macroblock statistics of
// the top grid and the histogram.
bool ConstructGen(ZelH264Encoder *e)
{
    ZelAllocator *a = e->allocator;
    e->genBuilt = 1; // so that a failure on the way releases what was made
    const ZelUint32 w = 16 * e->topWidthInMbs, h = 16 * e->topHeightInMbs;
    e->sourceImage = New<ZelVideoCodecImage>(a);
    bool ok = e->sourceImage != nullptr;
    if (ok) ZelVideoCodecImageConstructHeader(e->sourceImage, w, h);
    for (ZelVideoCodecImage *&image : e->workImages) {
        if (!ok) break;
        image = New<ZelVideoCodecImage>(a);
        ok = image != nullptr;
        if (ok && ZelVideoCodecImageConstruct(image, w, h, 0, 0, 0, false, 0, a) == nullptr) {
            Delete(a, &image);
            ok = false;
        }
    }
    if (ok) {
        e->histogram = static_cast<ZelUint32 *>(ZelAllocatorAllocate(a, sizeof(ZelUint32) * ZEL_H264_ENC_HISTOGRAM_BINS));
        ok = e->histogram != nullptr;
        if (ok) std::memset(e->histogram, 0, sizeof(ZelUint32) * ZEL_H264_ENC_HISTOGRAM_BINS);
    }
    if (ok) {
        const ZelUint32 count = e->topWidthInMbs * e->topHeightInMbs;
        e->mbStats = static_cast<ZelPreAnalysisBlock *>(ZelAllocatorAllocate(a, sizeof(ZelPreAnalysisBlock) * count));
        ok = e->mbStats != nullptr;
        if (ok) {
            e->mbStatsCount = count;
            std::memset(static_cast<void *>(e->mbStats), 0, sizeof(ZelPreAnalysisBlock) * count);
        }
    }
    if (!ok) {
        ReleaseGen(e);
        ZEL_ENC_ERROR("Encoder failed to allocate/construct image buffers.");
        e->status = kStatusMemory;
        return false;
    }
    e->imageRefreshed[0] = e->imageRefreshed[1] = 0;
    e->status = 0;
    return true;
}

const ZelVideoEncoderQualityLayerConfigS0Impl *QualityLayer(const ZelVideoEncoderDependencyLayerConfigS0Impl *dl, ZelUint q)
{
    return ZelVideoEncoderQualityLayerConfigS0GetImpl_(
        &ZelVideoEncoderQualityLayerConfigGetImpl_(&dl->qualityLayerConfigs.begin[q])->content);
}

const ZelVideoRateControllerS0Impl *RateController(const ZelVideoEncoderQualityLayerConfigS0Impl *ql)
{
    return ZelVideoRateControllerS0GetImpl_(&ZelVideoRateControllerGetImpl_(&ql->rateController)->content);
}

// Per-macroblock arrays a layer keeps beside its working state: the motion-boundary marks of
// its rate control (every layer) and, above the base, the vectors it inherits from the layer
// below, snapshotted before its slices start (16 per macroblock). False when refused.
bool AllocateLayerMbArrays(ZelAllocator *a, sLyrData *l)
{
    const std::size_t n = std::max<std::size_t>(l->numMbs, 1);
    l->boundaryFlags = static_cast<ZelUint32 *>(ZelAllocatorAllocate(a, sizeof(ZelUint32) * n));
    if (l->boundaryFlags == nullptr) return false;
    std::memset(l->boundaryFlags, 0, sizeof(ZelUint32) * n);
    if (l->lowerLayer == nullptr) return true;
    l->inheritedMvs = static_cast<ZelH264Mv *>(ZelAllocatorAllocate(a, sizeof(ZelH264Mv) * 16 * n));
    if (l->inheritedMvs == nullptr) return false;
    std::memset(static_cast<void *>(l->inheritedMvs), 0, sizeof(ZelH264Mv) * 16 * n);
    return true;
}

void ReleaseLayerMbArrays(ZelAllocator *a, sLyrData *l)
{
    const std::size_t n = std::max<std::size_t>(l->numMbs, 1);
    if (l->boundaryFlags != nullptr) ZelAllocatorDeallocate(a, l->boundaryFlags, sizeof(ZelUint32) * n);
    if (l->inheritedMvs != nullptr) ZelAllocatorDeallocate(a, l->inheritedMvs, sizeof(ZelH264Mv) * 16 * n);
    l->boundaryFlags = nullptr;
    l->inheritedMvs = nullptr;
}

void ReleaseSQLyrs(ZelH264Encoder *e)
{
    for (ZelUint i = 0; i < ZEL_H264_ENC_MAX_SQ_LAYERS; ++i) {
        if (e->sqLyrs[i] != nullptr) {
            ReleaseLayerMbArrays(e->allocator, e->sqLyrs[i]);
            ZelH264EncoderSLyrDataDestruct_(e->sqLyrs[i]);
        }
        Delete(e->allocator, &e->sqLyrs[i]);
        if (e->rcs[i] != nullptr) ZelRCDestruct(e->rcs[i]);
        Delete(e->allocator, &e->rcs[i]);
    }
    ZelH264EncoderReleaseParamSets_(e);
    e->numSQLyrs = 0;
    e->sqLyrsBuilt = 0;
}

// The SQ layers of the current configuration: a record and a rate controller for each quality
// layer of each dependency layer, their identity, links, sizes and reference counts, then each
// layer's working state, from the top layer down. False with the status set, nothing kept.
bool ConstructSQLyrs(ZelH264Encoder *e)
{
    ZelAllocator *a = e->allocator;
    const auto *x = Content(e->config);
    ZelUint count = 0;
    e->status = 0;
    for (ZelUint d = 0; d < e->numSLyrs && e->status == 0; ++d) {
        const auto *dl = DependencyLayer(x, d);
        for (ZelUint q = 0; q < dl->numQualityLayers && e->status == 0; ++q) {
            if (count == ZEL_H264_ENC_MAX_SQ_LAYERS) {
                e->status = ZEL_H264_ENC_STATUS_UNSUPPORTED_LAYOUT;
                break;
            }
            const auto *rcCfg = RateController(QualityLayer(dl, q));
            e->sqLyrs[count] = New<sLyrData>(a);
            e->rcs[count] = New<ZelRC>(a);
            if (e->sqLyrs[count] == nullptr || e->rcs[count] == nullptr) {
                e->status = kStatusMemory;
                break;
            }
            ZelRCConstruct(e->rcs[count], ZelInt32(rcCfg->method), ZelInt32(x->temporalMode), ZelInt32(rcCfg->qpInit),
                           ZelInt32(rcCfg->qpInit), 0, 51, 15, 37, ZelInt32(d), ZelInt32(q));
            sLyrData *l = e->sqLyrs[count];
            l->rc = e->rcs[count];
            l->dependencyId = ZelUint8(d);
            l->qualityId = ZelUint8(q);
            l->layerId = ZelUint8(d * 16 + q);
            l->sMode = q == 0 ? dl->spatialMode : ZelUint32(ZelVideoSpatialModeOneToOne);
            ++count;
        }
    }
    if (e->status == 0) e->numSQLyrs = count;
    const ZelUint16 idrPicId = ZelH264EncoderInitialIdrPicId_(x->idrPicId1BitPrec);
    for (ZelUint i = count; e->status == 0 && i-- > 0;) {
        sLyrData *l = e->sqLyrs[i];
        const bool top = i + 1 == count;
        if (i > 0) {
            if (l->sMode != ZelVideoSpatialModeOneToOne && l->sMode != ZelVideoSpatialModeOneToTwo) {
                e->status = ZEL_H264_ENC_STATUS_UNSUPPORTED_LAYOUT;
                break;
            }
            l->lowerLayer = l->belowLayer = e->sqLyrs[i - 1];
            e->sqLyrs[i - 1]->upperLayer = l;
            l->hasLowerLayer = 1;
            l->refLayerId = l->qualityId > 0 ? ZelUint8(l->layerId - 1) : e->sqLyrs[i - 1]->layerId;
            l->rc->lowerLayer = e->sqLyrs[i - 1]->rc;
            e->sqLyrs[i - 1]->rc->upperLayer = l->rc;
        } else {
            l->refLayerId = 255;
        }
        l->interLayerMode = i > 0 && l->sMode != ZelVideoSpatialModeOneToOne ? 2 : 1;
        ZelUint32 widthInMbs = e->topWidthInMbs, heightInMbs = e->topHeightInMbs;
        ZelUint32 width = ZelUint32(x->width) & ~1u, height = ZelUint32(x->height) & ~1u;
        if (!top) {
            const sLyrData *u = e->sqLyrs[i + 1];
            ZelH264EncoderLowerLayerSize_(u->sMode, u->widthInMbs, u->heightInMbs, u->picWidth, u->picHeight, &widthInMbs,
                                          &heightInMbs, &width, &height);
        }
        l->picWidth = width < 2 ? 2 : width;
        l->picHeight = height < 2 ? 2 : height;
        if (ZelUint64(widthInMbs) * heightInMbs > ZEL_H264_ENC_MAX_LAYER_MBS) {
            e->status = ZEL_H264_ENC_STATUS_UNSUPPORTED_LAYOUT;
            break;
        }
        l->widthInMbs = ZelUint16(widthInMbs);
        l->heightInMbs = ZelUint16(heightInMbs);
        l->numMbs = widthInMbs * heightInMbs;
        l->width = 16 * widthInMbs;
        l->height = 16 * heightInMbs;
        if (x->numberOfTl0RefFrames < 1 || x->numberOfTl0RefFrames > 15) {
            e->status = kStatusTl0RefFrames;
            break;
        }
        ZelUint32 tl0 = x->numberOfTl0RefFrames;
        // The uncovered-region handler keeps its own count of TL0 references, from codec version 5 on.
        const auto *ql = QualityLayer(DependencyLayer(x, l->dependencyId), l->qualityId);
        const auto *urh = ZelVideoUncoveredRegionHandlerS0GetImpl_(
            &ZelVideoUncoveredRegionHandlerGetImpl_(&ql->uncoveredRegionHandler)->content);
        l->uncoveredRegionHandler = urh->enable && x->activeCodecVersion > 4;
        if (l->uncoveredRegionHandler) tl0 = urh->numberRefFrames;
        if (tl0 < 2) tl0 = 2;
        l->numRefFrames = ZelUint8(tl0);
        l->refPictures = ZelUint8(ZelFrameListGetNumRefFrames(x->temporalMode, tl0, x->allRef));
        ZelH264EncoderPointLayerAtConfig_(l, e->config);
    }
    // Each layer's working state, once every layer below it is linked and sized.
    for (ZelUint i = count; e->status == 0 && i-- > 0;) {
        sLyrData *l = e->sqLyrs[i];
        l->idrPicId = idrPicId;
        ZelH264EncoderInitLayerParamSets_(e, i);
        // The frame list wraps frame_num as the layer's sequence parameter set does.
        const ZelUint32 maxFrameNum = 1u << (e->sps[i].log2_max_frame_num_minus4 + 4);
        if (ZelH264EncoderSLyrDataConstruct_(l, maxFrameNum, l->refPictures, a) == nullptr ||
            !AllocateLayerMbArrays(a, l)) {
            e->status = kStatusMemory;
            break;
        }
        l->idrPicId = idrPicId; // the working state starts it at 0
    }
    if (e->status != 0) {
        ZEL_ENC_ERROR("Encoder failed to construct SQ layers: %s", ZelH264GetErrorString(ZelH264Status(e->status)));
        ReleaseSQLyrs(e);
        return false;
    }
    // Where each layer's source picture comes from: the input at the top size, the lower
    // layer's at the same size, else a picture of its own that the image pass fills.
    for (ZelUint i = 0; e->status == 0 && i < count; ++i) {
        sLyrData *l = e->sqLyrs[i];
        const sLyrData *lower = l->lowerLayer;
        if (l->width == 16 * e->topWidthInMbs) {
            l->sourceMode = 0;
        } else if (lower != nullptr && lower->width == l->width && lower->height == l->height) {
            l->sourceMode = 2;
        } else {
            l->sourceMode = 1;
            if (!ZelH264EncoderSLyrDataAddInputImage_(l)) e->status = kStatusMemory;
        }
    }
    if (e->status == 0) e->status = ZelH264EncoderBuildParamSetNals_(e);
    if (e->status != 0) {
        ZEL_ENC_ERROR("Encoder failed to construct SQ layers: %s", ZelH264GetErrorString(ZelH264Status(e->status)));
        ReleaseSQLyrs(e);
        return false;
    }
    e->sqLyrsBuilt = 1;
    return true;
}

void ReleaseThreads(ZelH264Encoder *e)
{
    if (!e->threadsBuilt) return;
    ZelH264EncoderReleaseThreads_(e);
    e->numThreads = 0;
    e->baseBandRows = 0;
    ZelBitSetClear(&e->cpuSet);
    e->threadsBuilt = 0;
}

// Leaves the encoder unbuilt: frames are refused until a configuration applies.
void ReleaseBuilt(ZelH264Encoder *e)
{
    ReleaseThreads(e);
    ReleaseSQLyrs(e);
    ReleaseGen(e);
}

void PointLayersAtConfig(ZelH264Encoder *e)
{
    for (sLyrData *l : e->sqLyrs)
        if (l != nullptr) ZelH264EncoderPointLayerAtConfig_(l, e->config);
}

// Makes handle `index` the current configuration.
void UseConfig(ZelH264Encoder *e, ZelUint8 index)
{
    e->configIndex = index;
    e->config = e->configs[index];
    // The layers read the current configuration: the other handle is rewritten by the next change.
    PointLayersAtConfig(e);
}

// What every rebuild leaves the configuration with: the default rate shares where none is set.
bool RefreshConfig(ZelH264Encoder *e)
{
    if (!ZelH264EncoderSetDefaultBitRateRatios_(e->config)) {
        e->status = kStatusMemory;
        return false;
    }
    // Writing the ratios may have given the configuration records of its own.
    PointLayersAtConfig(e);
    return true;
}

// The coarse search of SQ layer 0 when the configuration asks for it; false (status 4) when
// its grid cannot be made.
bool SetUpHme(ZelH264Encoder *e)
{
    if (e->sqLyrs[0] == nullptr || ZelH264EncoderSLyrDataSetUpHme_(e->sqLyrs[0])) return true;
    e->status = kStatusMemory;
    return false;
}

// Rebuilds what `extent` names from the current configuration; false with the status set.
bool Rebuild(ZelH264Encoder *e, ZelH264EncoderRebuildExtent extent)
{
    if (extent == ZelH264EncoderRebuildAll) return ZelH264EncoderReconstructEncoderConfig(e);
    if (extent == ZelH264EncoderRebuildThreads) {
        const ZelUint code = ZelH264EncoderConstructMaxThreads_(e);
        if (code != 0) e->status = code;
        return code == 0;
    }
    return true;
}

// Goes back to the previous configuration after the new one failed, rebuilding the same extent.
ZelUint Revert(ZelH264Encoder *e, ZelUint8 previous, ZelH264EncoderRebuildExtent extent)
{
    UseConfig(e, previous);
    ZEL_ENC_ERROR("Failed to successfully set the encoder with new cfg: Error #%u", e->status);
    // A rebuild that went through before a later step failed leaves its buffers built.
    if (extent == ZelH264EncoderRebuildAll) ReleaseBuilt(e);
    if (extent == ZelH264EncoderRebuildThreads) ReleaseThreads(e);
    bool reverted = Rebuild(e, extent);
    if (reverted && extent == ZelH264EncoderRebuildAll) reverted = RefreshConfig(e);
    if (reverted && extent == ZelH264EncoderRebuildAll && !SetUpHme(e)) {
        ZEL_ENC_ERROR("Encoder failed to revert to previous config due to HME.");
        ReleaseBuilt(e);
        return e->status;
    }
    if (!reverted) {
        ZEL_ENC_ERROR("Encoder failed to revert to previous config: Error #%u", e->status);
        ReleaseBuilt(e);
        return e->status;
    }
    ZEL_ENC_WARNING("Encoder reverted to previous config after failure to reconfig.");
    e->status = kStatusReverted;
    return kStatusReverted;
}

void ReleaseConfigs(ZelH264Encoder *e)
{
    for (ZelH264EncoderConfig *&c : e->configs) {
        if (c == nullptr) continue;
        ZelH264EncoderConfigDestruct(c);
        Delete(e->allocator, &c);
    }
    e->config = nullptr;
}

} // namespace

extern "C" {

void ZelH264EncoderPointLayerAtConfig_(sLyrData *l, const ZelH264EncoderConfig *config)
{
    l->config = config;
    l->dependencyLayerConfig = nullptr;
    l->qualityLayerConfig = nullptr;
    l->rateController = nullptr;
    l->backgroundRefresh = nullptr;
    l->temporalLayerConfig = nullptr;
    l->meConfig = nullptr;
    l->hierarchicalMeConfig = nullptr;
    // A configuration that is about to be replaced may lack the layer.
    const auto *x = config != nullptr ? ZEL_READ(ZelH264EncoderConfig, config) : nullptr;
    if (x == nullptr) return;
    l->backgroundRefresh = &x->backgroundRefresh;
    if (l->dependencyId >= Count(x->dependencyLayerConfigs)) return;
    const ZelVideoEncoderDependencyLayerConfig *dlHandle = &x->dependencyLayerConfigs.begin[l->dependencyId];
    const auto *dl = ZEL_READ(ZelVideoEncoderDependencyLayerConfig, dlHandle);
    if (dl == nullptr) return;
    l->dependencyLayerConfig = dlHandle;
    if (l->qualityId < Count(dl->qualityLayerConfigs)) {
        const ZelVideoEncoderQualityLayerConfig *qlHandle = &dl->qualityLayerConfigs.begin[l->qualityId];
        const auto *ql = ZEL_READ(ZelVideoEncoderQualityLayerConfig, qlHandle);
        l->qualityLayerConfig = qlHandle;
        if (ql != nullptr) l->rateController = &ql->rateController;
    }
    // The temporal layer of the current picture.
    if (l->temporalLayer < Count(dl->temporalLayerConfigs)) {
        const ZelVideoEncoderTemporalLayerConfig *tlHandle = &dl->temporalLayerConfigs.begin[l->temporalLayer];
        const auto *tl = ZEL_READ(ZelVideoEncoderTemporalLayerConfig, tlHandle);
        l->temporalLayerConfig = tlHandle;
        if (tl != nullptr) {
            l->meConfig = &tl->MeConfig;
            l->hierarchicalMeConfig = &tl->hierarchicalMeConfig;
        }
    }
}

ZelBool ZelH264EncoderReconstructEncoderConfig(ZelH264Encoder *e)
{
    const auto *x = ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(e->config)->content);
    if (x->numDependencyLayers == 0) {
        ZEL_ENC_ERROR("Encoder config has invalid number of dependency layers.");
        e->status = kStatusMemory;
        return false;
    }
    for (ZelUint d = 0; d < x->numDependencyLayers && d < 3; ++d)
        for (ZelUint32 &rate : e->targetBitRate[d]) rate = 200;
    e->numSLyrs = x->numDependencyLayers;
    const ZelUint status = ZelSetSLyrCfgRes_(e->config);
    if (status != 0) {
        ZEL_ENC_ERROR("Encoder failed to set dependency layer resolution in config.");
        e->status = status;
        return false;
    }
    ZelH264EncoderTopGrid_(e->config, &e->topWidthInMbs, &e->topHeightInMbs);
    if (!ConstructGen(e)) return false;
    if (!ConstructSQLyrs(e)) {
        ReleaseGen(e);
        return false;
    }
    const ZelUint code = ZelH264EncoderConstructMaxThreads_(e);
    if (code != 0) {
        e->status = code;
        ReleaseSQLyrs(e);
        ReleaseGen(e);
        return false;
    }
    ZelH264EncoderConfigureGd_(e);
    return true;
}

ZelUint ZelH264EncoderConstructMaxThreads_(ZelH264Encoder *e)
{
    const auto *x = Content(e->config);
    e->threadsBuilt = 0;
    if (x->maxThreads < 1 || x->maxThreads > kMaxThreads) {
        ZEL_ENC_ERROR("Num threads value not valid: %u, max supported %u", unsigned(x->maxThreads), unsigned(kMaxThreads));
        return kStatusThreadCount;
    }
    // The base layer's grid and picture, from the top layer's down through the layers above it.
    ZelUint32 widthInMbs = 0, heightInMbs = 0;
    ZelH264EncoderTopGrid_(e->config, &widthInMbs, &heightInMbs);
    ZelUint32 width = ZelUint32(x->width) & ~1u, height = ZelUint32(x->height) & ~1u;
    if (width < 2) width = 2;
    if (height < 2) height = 2;
    for (ZelUint d = e->numSLyrs; d-- > 1;) {
        if (!ZelH264EncoderLowerLayerSize_(DependencyLayer(x, d)->spatialMode, widthInMbs, heightInMbs, width, height,
                                           &widthInMbs, &heightInMbs, &width, &height)) {
            ZEL_ENC_ERROR("Invalid VideoSpatialMode.");
            return ZEL_H264_ENC_STATUS_UNSUPPORTED_LAYOUT;
        }
    }
    ZelUint n = ZelUint(x->maxThreads);
    while (n > 1 && n > heightInMbs) --n;
    // Every thread's band of chroma rows is even; the last one must still get rows.
    const ZelUint32 rows = height / 2;
    ZelUint32 band = 0;
    for (;;) {
        band = rows / n;
        if (band & 1) ++band;
        if (rows > band * (n - 1)) break;
        if (--n == 1) break;
    }
    e->numThreads = n;
    e->baseBandRows = band;
    // Bits 0 to 3 of threadAffinity name processors 0 to 3; one that does not exist fails
    // nothing, as the pool only records the set.
    ZelBitSetClear(&e->cpuSet);
    if (ZelH264EncoderConfigS0HasThreadAffinity(&ZelH264EncoderConfigGetImpl_(e->config)->content)) {
        for (ZelUint i = 0; i < 4; ++i) {
            if (((x->threadAffinity >> i) & 1) == 0 || ZelBitSetSet(&e->cpuSet, i)) continue;
            ZelBitSetClear(&e->cpuSet);
            ZEL_ENC_ERROR("Encoder failed to allocate/construct thread data.");
            return kStatusMemory;
        }
    }
    if (const ZelUint code = ZelH264EncoderConstructThreads_(e); code != 0) return code;
    e->threadsBuilt = 1;
    return 0;
}

ZelUint ZelH264EncoderSetEncoderConfig_(ZelH264Encoder *e, const ZelH264EncoderConfig *config)
{
    if (e == nullptr) return kStatusNullEncoder;
    // A status left by an earlier revert must not fail a change that needs no rebuild.
    e->status = 0;
    e->forceIdr = 0;
    if (Content(config)->activeCodecVersion >= 6) return kStatusCodecVersion;
    if (!ZelH264EncoderConfigCheckProfileSettings(config)) return kStatusProfile;
    // An encoder left unbuilt by a failed revert is rebuilt whole, whatever the change.
    const ZelH264EncoderRebuildExtent extent = e->genBuilt ? ZelH264EncoderGetRebuildExtent_(config, e->config, e->numSLyrs)
                                                           : ZelH264EncoderRebuildAll;
    if (extent == ZelH264EncoderRebuildAll) ReleaseBuilt(e);
    if (extent == ZelH264EncoderRebuildThreads) ReleaseThreads(e);

    // The new configuration goes into the other handle, so that the current one survives.
    const ZelUint8 previous = e->configIndex;
    UseConfig(e, ZelUint8(1 - previous));
    ZelH264EncoderConfigDestruct(e->config);
    std::memset(static_cast<void *>(e->config), 0, sizeof *e->config);
    if (ZelH264EncoderConfigClone(e->config, config) == nullptr) {
        ZEL_ENC_ERROR("Encoder failed to copy new config.");
        e->status = kStatusMemory;
        std::memset(static_cast<void *>(e->config), 0, sizeof *e->config);
        if (ZelH264EncoderConfigConstructDefault(e->config, e->allocator) == nullptr) {
            ZEL_ENC_ERROR("Encoder failed to construct proper config struct.");
            std::memset(static_cast<void *>(e->config), 0, sizeof *e->config);
            UseConfig(e, previous);
            ReleaseBuilt(e);
            return e->status;
        }
        // Nothing was rebuilt from the new configuration: the previous one still describes the
        // encoder once its rebuild extent is redone.
        return Revert(e, previous, extent);
    }
    bool ok = Rebuild(e, extent);
    if (!ok && extent == ZelH264EncoderRebuildAll) ZEL_ENC_ERROR("Encoder failed to reconstruct with new config.");
    if (!ok && extent == ZelH264EncoderRebuildThreads)
        ZEL_ENC_ERROR("Encoder failed to reconstruct with new max threads value.");
    if (ok) ok = RefreshConfig(e);
    if (ok && !SetUpHme(e)) {
        ZEL_ENC_ERROR("Encoder failed to set HME.");
        if (extent == ZelH264EncoderRebuildAll) ReleaseBuilt(e);
        ok = false;
    }
    if (!ok) return Revert(e, previous, extent);
    if (e->status != 0) {
        ZEL_ENC_ERROR("Failed to successfully set the encoder: Error #%u", e->status);
        return e->status;
    }
    return 0;
}

ZelUint ZelH264EncoderSetEncoderConfigAndUnlock(ZelH264Encoder *e, const ZelH264EncoderConfig *config)
{
    if (e == nullptr) return kStatusNullEncoder;
    const ZelUint result = ZelH264EncoderSetEncoderConfig_(e, config);
    ZelMutexUnlock(&e->configMutex);
    return result;
}

ZelH264Encoder *ZelH264EncoderConstruct(ZelH264Encoder *e, const ZelH264EncoderConfig *config, ZelAllocator *allocator)
{
    const auto *given = ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(config)->content);
    ZEL_ASSERT_TEXT(given->numDependencyLayers <= ZEL_H264_Supported_DLayers, "numDLyrs <= ZEL_H264_Supported_DLayers",
                    "ZelH264EncoderConstruct", kFile);
    ZEL_ASSERT_TEXT(e != nullptr, "x", "ZelH264EncoderConstruct", kFile);
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    e->status = kStatusMemory;
    e->scalabilityInfoBuilt = 0;
    if (ZelMutexConstruct(&e->configMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_ENC_ERROR("Encoder failed to construct mutex.");
        return nullptr;
    }
    if (ZelMutexConstruct(&e->threadMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_ENC_ERROR("Encoder failed to construct thread mutex.");
        ZelMutexDestruct(&e->configMutex);
        return nullptr;
    }
    for (ZelUint i = 0; i < ZEL_H264_ENC_SEMAPHORES; ++i) {
        if (ZelSemaphoreConstruct(&e->semaphores[i], 0) != nullptr) continue;
        ZEL_ENC_ERROR("Encoder failed to construct semaphore.");
        while (i-- > 0) ZelSemaphoreDestruct(&e->semaphores[i]);
        ZelMutexDestruct(&e->threadMutex);
        ZelMutexDestruct(&e->configMutex);
        return nullptr;
    }
    ZelMutexLock(&e->configMutex);
    bool ok = ZelAlignedAllocatorConstruct(&e->alignedAllocator, 16, allocator) != nullptr;
    if (!ok) ZEL_ENC_ERROR("Encoder failed to construct aligned allocator.");
    e->allocator = &e->alignedAllocator.base;
    ZelAllocator *a = e->allocator;
    if (ok) e->gd = New<ZelGd>(a);
    if (!ok) {
    } else if (e->gd != nullptr) {
        ZelInt32 fast[4], degrade[4], upgrade[4];
        GdTables(config, fast, degrade, upgrade);
        ZelGdConstruct(e->gd, ZEL_H264_ENC_MAX_SQ_LAYERS, fast, degrade, upgrade);
    } else {
        ZEL_ENC_ERROR("Encoder failed to construct GD.");
        ok = false;
    }
    if (ok) {
        e->afr = New<ZelAfr>(a);
        if (e->afr != nullptr) {
            ZelAfrConstruct(e->afr);
        } else {
            ZEL_ENC_ERROR("Encoder failed to construct AFR.");
            ok = false;
        }
    }
    e->totalTargetBitRate = 600;
    e->frameRate = 30;
    e->frameInterval = 33333333;
    for (auto &row : e->packetOverhead)
        for (ZelUint32 &v : row) v = 416;
    e->forceIdr = 1;
    e->resetTl0PicIdxAtIdr = 1;
    e->bitRateModelLevel = 150;
    ZelVector_ZelUint64Construct(&e->cpuSet, a);
    if (ok) {
        e->configs[0] = New<ZelH264EncoderConfig>(a);
        e->configs[1] = New<ZelH264EncoderConfig>(a);
        ok = e->configs[0] != nullptr && e->configs[1] != nullptr;
        if (ok && ZelH264EncoderConfigClone(e->configs[0], config) == nullptr) {
            Delete(a, &e->configs[0]);
            ok = false;
        }
        if (ok && ZelH264EncoderConfigConstructDefault(e->configs[1], a) == nullptr) {
            Delete(a, &e->configs[1]);
            ok = false;
        }
        if (!ok) ZEL_ENC_ERROR("Encoder failed to construct config object.");
    }
    if (ok) {
        e->configIndex = 0;
        e->config = e->configs[0];
        ok = ZelH264EncoderReconstructEncoderConfig(e);
        if (ok && !SetUpHme(e)) {
            ZEL_ENC_ERROR("Encoder failed to set HME.");
            ReleaseBuilt(e);
            ok = false;
        }
    }
    if (!ok) {
        if (e->status == 0) e->status = kStatusMemory;
        ReleaseBuilt(e);
        ReleaseConfigs(e);
        ZelVector_ZelUint64Destruct(&e->cpuSet);
        if (e->afr != nullptr) ZelAfrDestruct(e->afr);
        Delete(a, &e->afr);
        if (e->gd != nullptr) ZelGdDestruct(e->gd);
        Delete(a, &e->gd);
        ZelAlignedAllocatorDestruct(&e->alignedAllocator);
        ZelMutexUnlock(&e->configMutex);
        for (ZelSemaphore &s : e->semaphores) ZelSemaphoreDestruct(&s);
        ZelMutexDestruct(&e->threadMutex);
        ZelMutexDestruct(&e->configMutex);
        return nullptr;
    }
    ZelMutexUnlock(&e->configMutex);
    return e;
}

void ZelH264EncoderDestruct(ZelH264Encoder *e)
{
    if (e == nullptr) return;
    ZelMutexLock(&e->configMutex);
    // The scalability information's layer records, once an SEI was built.
    if (e->scalabilityInfoBuilt) ZelH264ScalabilityInfoDestruct(&e->scalabilityInfo);
    e->scalabilityInfoBuilt = 0;
    ReleaseBuilt(e);
    ReleaseConfigs(e);
    if (e->codedInputBuilt) ZelVideoFrameDestruct(&e->codedInput);
    e->codedInputBuilt = 0;
    ZelVector_ZelUint64Destruct(&e->cpuSet);
    ZelAllocator *a = e->allocator;
    if (e->afr != nullptr) ZelAfrDestruct(e->afr);
    Delete(a, &e->afr);
    if (e->gd != nullptr) ZelGdDestruct(e->gd);
    Delete(a, &e->gd);
    ZelAlignedAllocatorDestruct(&e->alignedAllocator);
    ZelMutexUnlock(&e->configMutex);
    ZelMutexDestruct(&e->configMutex);
    ZelMutexDestruct(&e->threadMutex);
    for (ZelSemaphore &s : e->semaphores) ZelSemaphoreDestruct(&s);
}

ZelUint ZelH264EncoderGetEncoderConfigAndLock(ZelH264Encoder *e, ZelH264EncoderConfig *config)
{
    if (e == nullptr) return 6;
    ZelMutexLock(&e->configMutex);
    if (ZelH264EncoderConfigConstructCopy(config, e->config) == nullptr) {
        ZelMutexUnlock(&e->configMutex);
        return kStatusMemory;
    }
    return 0;
}

void ZelH264EncoderUnlock(ZelH264Encoder *e) { ZelMutexUnlock(&e->configMutex); }

ZelUint ZelH264EncoderSetFrameRate(ZelH264Encoder *e, ZelUint32 fps)
{
    if (e == nullptr || fps == 0) return 2;
    if (fps > 122) return 0;
    e->frameRate = fps;
    e->frameInterval = 1000000000 / ZelInt64(fps);
    return 0;
}

ZelUint ZelH264EncoderSetTargetBitRate(ZelH264Encoder *e, ZelUint32 kbps)
{
    if (e == nullptr || kbps == 0) return 2;
    e->totalTargetBitRate = kbps;
    return 0;
}

ZelUint ZelH264EncoderSetNominalPacketOverhead(ZelH264Encoder *e, ZelUint sqLyr, ZelUint tLyr, ZelUint32 overhead)
{
    if (sqLyr >= ZEL_H264_ENC_MAX_SQ_LAYERS) return 9;
    if (tLyr >= ZEL_H264_ENC_MAX_TEMPORAL_IDS) return 10;
    ZelMutexLock(&e->configMutex);
    e->packetOverhead[sqLyr][tLyr] = overhead;
    ZelMutexUnlock(&e->configMutex);
    return 0;
}

void ZelH264EncoderSetSentBitsCallback(ZelH264Encoder *e, ZelH264EncoderSentBitsFn callback, void *data)
{
    ZelMutexLock(&e->configMutex);
    e->sentBits = callback;
    e->sentBitsData = data;
    ZelMutexUnlock(&e->configMutex);
}

ZelUint32 ZelH264EncoderGetNominalBitRate(ZelUint width, ZelUint height, ZelUint32 fps, ZelInt level)
{
    if (fps == 0) return 0;
    return ZelVideoCodecCommonGetBitRate(0, 0, width, height, 1000000000 / ZelInt64(fps), level, 0);
}

ZelUint ZelH264EncoderGetMaxNumSQLyrs(void) { return 5; }

} // extern "C"

namespace {

const sLyrData *SqLayer(const ZelH264Encoder *e, ZelUint sqLyr)
{
    return e == nullptr || sqLyr >= ZEL_H264_ENC_MAX_SQ_LAYERS ? nullptr : e->sqLyrs[sqLyr];
}

} // namespace

extern "C" {

ZelUint ZelH264EncoderGetLayerDependencyId(const ZelH264Encoder *e, ZelUint sqLyr)
{
    const sLyrData *l = SqLayer(e, sqLyr);
    return l == nullptr ? 0 : l->dependencyId;
}

ZelUint ZelH264EncoderGetLayerQualityId(const ZelH264Encoder *e, ZelUint sqLyr)
{
    const sLyrData *l = SqLayer(e, sqLyr);
    return l == nullptr ? 0 : l->qualityId;
}

ZelUint ZelH264EncoderGetLayerTemporalId(const ZelH264Encoder *e, ZelUint sqLyr)
{
    const sLyrData *l = SqLayer(e, sqLyr);
    return l == nullptr ? 0 : l->temporalLayer;
}

ZelBool ZelH264EncoderIsLayerIntra(const ZelH264Encoder *e, ZelUint sqLyr)
{
    const sLyrData *l = SqLayer(e, sqLyr);
    return l != nullptr && l->idrFlag != 0;
}

ZelUint ZelH264EncoderGetLayerTl0PicIdx(const ZelH264Encoder *e, ZelUint sqLyr)
{
    const sLyrData *l = SqLayer(e, sqLyr);
    return l == nullptr ? 0 : l->tl0PicIdx;
}

ZelUint16 ZelH264EncoderGetLayerIdrPicId(const ZelH264Encoder *e, ZelUint sqLyr)
{
    const sLyrData *l = SqLayer(e, sqLyr);
    return l == nullptr ? 0 : ZelUint16(l->idrPicId);
}

ZelUint ZelH264EncoderGetLayerQp(const ZelH264Encoder *e, ZelUint sqLyr)
{
    const sLyrData *l = SqLayer(e, sqLyr);
    return l == nullptr ? 0 : l->frameQp;
}

} // extern "C"
