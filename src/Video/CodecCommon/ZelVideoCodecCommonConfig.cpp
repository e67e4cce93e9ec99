#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"

#include <initializer_list>

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Video/CodecCommon/ZelVideoCodecCommonConfig";

const ZelVideoOperatingModeS0Impl *ModeOf(const ZelVideoOperatingMode *mode)
{
    return ZelVideoOperatingModeS0GetImpl_(&ZelVideoOperatingModeGetImpl_(mode)->content);
}

// An unsigned list of the given values; false (the list empty and freed) when it cannot grow.
bool FillList(ZelVector_ZelUint *list, std::initializer_list<ZelUint> values, ZelAllocator *allocator)
{
    ZelVector_ZelUintConstruct(list, allocator);
    for (ZelUint v : values) {
        if (!ZelVector_ZelUintPushBack(list, &v)) {
            ZelVector_ZelUintDestruct(list);
            return false;
        }
    }
    return true;
}

// The per-layer values of a temporal layer; the built-in layer alone takes the base row.
struct LayerValues {
    ZelVideoIntraSkipMode intraSkipMode;
    ZelVideoMeAccuracyMode accuracyMode;
    ZelUint searchRange, hmeRange;
};
constexpr LayerValues kBaseLayer = {ZelVideoIntraSkipModeAverage, ZelVideoMeAccuracyModeQtrPel, 8, 8};
constexpr LayerValues kDependencyLayers[4] = {
    {ZelVideoIntraSkipModeSlow, ZelVideoMeAccuracyModeQtrPel, 16, 4},
    {ZelVideoIntraSkipModeSlow, ZelVideoMeAccuracyModeQtrPel, 16, 4},
    {ZelVideoIntraSkipModeAverage, ZelVideoMeAccuracyModeQtrPel, 8, 4},
    {ZelVideoIntraSkipModeAverage, ZelVideoMeAccuracyModeHalPel, 8, 4},
};

// A temporal layer holding the only references to its two member records.
ZelVideoEncoderTemporalLayerConfig *TemporalLayer(ZelVideoEncoderTemporalLayerConfig *x, const LayerValues &v,
                                                  ZelAllocator *allocator)
{
    ZelVideoMeConfig me;
    if (ZelVideoMeConfigConstruct(&me, ZelVideoMeMethodHierarchical, v.accuracyMode, v.searchRange, v.searchRange, false, true,
                                  false, false, ZelVideoMeNonSquareBlockModeBiggerThan8x8, false, false, true, true, false,
                                  false, 1, true, allocator) == nullptr)
        return nullptr;
    ZelVideoHierarchicalMeConfig hme;
    if (ZelVideoHierarchicalMeConfigConstruct(&hme, 2, 2, v.hmeRange, v.hmeRange, 4, allocator) == nullptr) {
        ZelVideoMeConfigDestruct(&me);
        return nullptr;
    }
    ZelVideoEncoderTemporalLayerConfig *made =
        ZelVideoEncoderTemporalLayerConfigConstruct(x, 0, v.intraSkipMode, ZelVideoIntraCodingModeFast,
                                                    ZelVideoEarlySkipThresholdModeSlowest, &me, &hme, allocator);
    ZelVideoHierarchicalMeConfigDestruct(&hme);
    ZelVideoMeConfigDestruct(&me);
    return made;
}

ZelVideoEncoderQualityLayerConfig *QualityLayer(ZelVideoEncoderQualityLayerConfig *x, ZelAllocator *allocator)
{
    ZelVideoRateController rc;
    if (ZelVideoRateControllerConstructDefault_(&rc, allocator) == nullptr) return nullptr;
    ZelVideoNewBlockQualityEnhancer enhancer;
    ZelVideoUncoveredRegionHandler uncovered;
    ZelVideoEncoderQualityLayerConfig *made = nullptr;
    if (ZelVideoNewBlockQualityEnhancerConstruct(&enhancer, 100, 16, true, false, allocator) != nullptr) {
        if (ZelVideoUncoveredRegionHandlerConstruct(&uncovered, 4, 4, true, true, allocator) != nullptr) {
            made = ZelVideoEncoderQualityLayerConfigConstruct(x, ZelVideoEntropyCodingModeCavlc, ZelVideoTransformSelection_4x4Only,
                                                              &rc, &enhancer, &uncovered, true, 66, false, allocator);
            ZelVideoUncoveredRegionHandlerDestruct(&uncovered);
        }
        ZelVideoNewBlockQualityEnhancerDestruct(&enhancer);
    }
    ZelVideoRateControllerDestruct(&rc);
    return made;
}

} // namespace

extern "C" {

ZelUint ZelVideoTemporalModeGetNumberOfTemporalLayers(ZelVideoTemporalMode mode)
{
    if (mode < ZelVideoTemporalModeIPPP || mode > ZelVideoTemporalMode_4) {
        ZelAssertionFailed("0", "ZelVideoTemporalModeGetNumberOfTemporalLayers", kFile, __LINE__);
    }
    return mode;
}

ZelUint ZelVideoOperatingModeGetNumberOfSpatialLayers(const ZelVideoOperatingMode *mode)
{
    const ZelVideoOperatingModeS0Impl *m = ModeOf(mode);
    if (m->scalability == ZelVideoOperatingModeLevelLow) return 1;
    return m->bitrate == ZelVideoOperatingModeLevelLow ? m->scalability : m->scalability + 1;
}

ZelVideoTemporalMode ZelVideoOperatingModeGetTemporalMode(const ZelVideoOperatingMode *mode)
{
    const ZelVideoOperatingModeS0Impl *m = ModeOf(mode);
    const bool layered = m->bitrate != ZelVideoOperatingModeLevelLow || m->scalability != ZelVideoOperatingModeLevelLow;
    return layered ? ZelVideoTemporalMode_4 : ZelVideoTemporalMode_2;
}

ZelVideoRateController *ZelVideoRateControllerConstructDefault_(ZelVideoRateController *x, ZelAllocator *allocator)
{
    ZelVector_ZelUint ratios;
    if (!FillList(&ratios, {60, 60, 20, 10}, allocator)) return nullptr;
    ZelVideoRateController *made = ZelVideoRateControllerConstruct(x, ZelVideoRateControllerMethodFrameBased1, 40, 15, 37, false,
                                                                   true, &ratios, 60, 0, 51, 0, allocator);
    ZelVector_ZelUintDestruct(&ratios);
    return made;
}

ZelUint ZelVideoRateControllerSetQpRange_(ZelVideoRateController *x, ZelUint qpInit, ZelUint qpMin, ZelUint qpMax)
{
    const ZelUint codecMaxQp = ZelVideoRateControllerS0GetImpl_(&ZelVideoRateControllerGetImpl_(x)->content)->codecMaxQp;
    if (qpMin > qpMax || codecMaxQp < qpMax || codecMaxQp < qpInit || codecMaxQp < qpMin) return 3;
    ZelVideoRateControllerSetQpInit(x, qpInit);
    ZelVideoRateControllerSetQpMin(x, qpMin);
    ZelVideoRateControllerSetQpMax(x, qpMax);
    return 0;
}

ZelVideoEncoderTemporalLayerConfig *ZelVideoEncoderTemporalLayerConfigConstructDefault_(ZelVideoEncoderTemporalLayerConfig *x,
                                                                                       ZelAllocator *allocator)
{
    return TemporalLayer(x, kBaseLayer, allocator);
}

ZelVideoEncoderDependencyLayerConfig *ZelVideoEncoderDependencyLayerConfigConstructDefault_(
    ZelVideoEncoderDependencyLayerConfig *x, ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(x != nullptr, "x", "ZelVideoEncoderDependencyLayerConfigConstructDefault_", kFile);
    ZelVector_ZelVideoEncoderQualityLayerConfig qualities;
    ZelVector_ZelVideoEncoderTemporalLayerConfig temporals;
    ZelVector_ZelVideoEncoderQualityLayerConfigConstruct(&qualities, allocator);
    ZelVector_ZelVideoEncoderTemporalLayerConfigConstruct(&temporals, allocator);
    bool ok = false;
    ZelVideoEncoderQualityLayerConfig quality;
    if (QualityLayer(&quality, allocator) != nullptr) {
        ok = ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&qualities, &quality);
        ZelVideoEncoderQualityLayerConfigDestruct(&quality);
    }
    for (const LayerValues &v : kDependencyLayers) {
        if (!ok) break;
        ZelVideoEncoderTemporalLayerConfig layer;
        ok = TemporalLayer(&layer, v, allocator) != nullptr;
        if (ok) {
            ok = ZelVector_ZelVideoEncoderTemporalLayerConfigPushBack(&temporals, &layer);
            ZelVideoEncoderTemporalLayerConfigDestruct(&layer);
        }
    }
    ZelVideoEncoderDependencyLayerConfig *made = nullptr;
    if (ok) {
        made = ZelVideoEncoderDependencyLayerConfigConstruct(x, ZelVideoSpatialModeEmpty, 1, &qualities, &temporals, 0, 0,
                                                             allocator);
    }
    ZelVector_ZelVideoEncoderTemporalLayerConfigDestruct(&temporals);
    ZelVector_ZelVideoEncoderQualityLayerConfigDestruct(&qualities);
    return made;
}

ZelVideoBackgroundRefresh *ZelVideoBackgroundRefreshConstructDefault_(ZelVideoBackgroundRefresh *x, ZelAllocator *allocator)
{
    return ZelVideoBackgroundRefreshConstruct(x, 1, 25, true, allocator);
}

ZelVideoGracefulDegradationConfig *ZelVideoGracefulDegradationConfigConstructDefault_(ZelVideoGracefulDegradationConfig *x,
                                                                                     ZelAllocator *allocator)
{
    ZelVector_ZelUint dropOne, dropTwo, lower;
    if (!FillList(&dropOne, {37, 37, 39, 40}, allocator)) return nullptr;
    if (!FillList(&dropTwo, {44, 44, 46, 48}, allocator)) {
        ZelVector_ZelUintDestruct(&dropOne);
        return nullptr;
    }
    if (!FillList(&lower, {30, 30, 30, 30}, allocator)) {
        ZelVector_ZelUintDestruct(&dropTwo);
        ZelVector_ZelUintDestruct(&dropOne);
        return nullptr;
    }
    ZelVideoGracefulDegradationConfig *made = ZelVideoGracefulDegradationConfigConstruct(
        x, true, true, 3, &dropOne, &dropTwo, &lower, ZelVideoFrameRatePreferenceDefault, allocator);
    ZelVector_ZelUintDestruct(&lower);
    ZelVector_ZelUintDestruct(&dropTwo);
    ZelVector_ZelUintDestruct(&dropOne);
    return made;
}

ZelVideoAdaptiveFrameRateConfig *ZelVideoAdaptiveFrameRateConfigConstructDefault_(ZelVideoAdaptiveFrameRateConfig *x,
                                                                                 ZelAllocator *allocator)
{
    return ZelVideoAdaptiveFrameRateConfigConstruct(x, true, 30, allocator);
}

} // extern "C"
