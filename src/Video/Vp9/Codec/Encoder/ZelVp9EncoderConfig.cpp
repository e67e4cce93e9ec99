/*
 * Turns a four-part operating mode into a complete VP9 encoder configuration, and stores
 * resolutions into one. Construction first builds a record from fixed default parts and one
 * default dependency layer per spatial layer, then runs the same retuning that a later mode change
 * runs, so both paths end in the same tuning code. Retuning first makes the number of dependency
 * layers match the mode, then sets rate control and the temporal layers in each of them, and
 * finishes with the filters and degradation tables. Records are reached through shared handles, so
 * each level is made writable from the outside in before a field changes. Two log categories are
 * registered by a counted initialization table, which should have run before a mode change logs.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderConfig.h"

#include <algorithm>

#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9EncoderConfig";

using zel::config::FillTable;
using zel::config::LevelText;
using zel::config::Size;

ZelBool RegisterCategories_(void);
// Order matters: the categories are registered last, after the utilities and Os are up.
// Registration has no undo step, hence the null entry.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCategories_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
// Shared by initialize and uninitialize, which must be given the same table and the same counter
// to stay balanced.
ZelInt gInitCount = 0;

// The second category is not attempted when the first fails, and either failure makes the table
// entry fail.
ZelBool RegisterCategories_(void)
{
    return ZelLogRegisterCategoryInto(&zelVp9EncoderSettingsLogCategory, "ZelVp9EncoderSettings", "Encoder settings related log") &&
           ZelLogRegisterCategoryInto(&zelVp9EncoderStsLogCategory, "ZelVp9EncoderSts",
                    "Background detection, general rate control, and graceful degradation related log");
}

// The mode-decision and motion-search row of one temporal layer.
struct TemporalRow {
    ZelVideoIntraCodingMode intra;
    ZelVideoMeAccuracyMode accuracy;
    // Used for both the horizontal and the vertical range.
    ZelUint searchRange;
};
// One complete choice of coding effort: the intra switch goes to the dependency layer, and
// temporal[t] to its temporal layer t. The three entries bound how many temporal layers
// ApplyModeRow may be asked for.
struct ModeRow {
    ZelBool fastIntraMode;
    TemporalRow temporal[3];
};
constexpr TemporalRow kBaseQtr16 = {ZelVideoIntraCodingModeBaseOnly, ZelVideoMeAccuracyModeQtrPel, 16};
constexpr TemporalRow kBaseInt8 = {ZelVideoIntraCodingModeBaseOnly, ZelVideoMeAccuracyModeIntPel, 8};
constexpr TemporalRow kFullQtr16 = {ZelVideoIntraCodingModeFull, ZelVideoMeAccuracyModeQtrPel, 16};
// Effort grows down the rows, and within a row the lowest temporal layer gets at least as much as
// those above it. For example, complexity 0 with frame-rate level 2 selects kModeOf[0][2] = 0, so
// temporal layers 1 and 2 search whole pixels within 8; complexity 1 selects row 2 at every frame
// rate, with full intra coding in temporal layer 0 only.
constexpr ModeRow kModes[4] = {
    {true, {kBaseQtr16, kBaseInt8, kBaseInt8}},
    {true, {kBaseQtr16, kBaseQtr16, kBaseQtr16}},
    {false, {kFullQtr16, kBaseQtr16, kBaseQtr16}},
    {false, {kFullQtr16, kFullQtr16, kBaseQtr16}},
};
// Mode by complexity (row) and frame-rate level (column); the rate level plays no part.
constexpr int kModeOf[3][3] = {{1, 1, 0}, {2, 2, 2}, {3, 3, 3}};

// At each index the three tables must stay ordered: lower threshold, then drop one, then drop two.
// At index 0 that is 160 < 195 < 220, at index 3 it is 160 < 210 < 240.
constexpr ZelUint kGdDropOne[4] = {195, 195, 205, 210};
constexpr ZelUint kGdDropTwo[4] = {220, 220, 230, 240};
constexpr ZelUint kGdLower[4] = {160, 160, 160, 160};

// A dependency layer of the built-in values behind the VP9 switches of construction; with
// spatialModes, the base layer codes without dependency and the others from the one below.
bool AppendDefaultLayer(ZelVector_ZelVp9EncoderDependencyLayerConfig *v, bool spatialModes, ZelAllocator *allocator)
{
    ZelVideoEncoderDependencyLayerConfig basic;
    if (ZelVideoEncoderDependencyLayerConfigConstructDefault_(&basic, allocator) == nullptr) return false;
    // The layer's position is the vector's size before the push, so layers have to be appended
    // from the lowest upwards.
    const ZelVideoSpatialMode spatial = Size(*v) == 0 ? ZelVideoSpatialModeNoDependency : ZelVideoSpatialModeOneToTwo;
    bool ok = !spatialModes || ZelVideoEncoderDependencyLayerConfigSetSpatialMode(&basic, spatial) != nullptr;
    ZelVp9EncoderDependencyLayerConfig layer;
    if (ok && ZelVp9EncoderDependencyLayerConfigConstruct(&layer, ZelVp9ChromaCostMethodNone, false, true, &basic, allocator) !=
                  nullptr) {
        ok = ZelVector_ZelVp9EncoderDependencyLayerConfigPushBack(v, &layer);
        // The local layer is released whether or not the push succeeded; ok carries the push
        // result to the caller.
        ZelVp9EncoderDependencyLayerConfigDestruct(&layer);
    } else {
        ok = false;
    }
    ZelVideoEncoderDependencyLayerConfigDestruct(&basic);
    return ok;
}

// Expects v to be unconstructed. On success the caller owns the vector, which is empty for n = 0;
// on failure it has already been destructed here, so the caller must not destruct it again.
bool DefaultLayers(ZelVector_ZelVp9EncoderDependencyLayerConfig *v, ZelUint n, bool spatialModes, ZelAllocator *allocator)
{
    ZelVector_ZelVp9EncoderDependencyLayerConfigConstruct(v, allocator);
    for (ZelUint i = 0; i < n; ++i) {
        if (!AppendDefaultLayer(v, spatialModes, allocator)) {
            ZelVector_ZelVp9EncoderDependencyLayerConfigDestruct(v);
            return false;
        }
    }
    return true;
}

// The codec-common layer record of dependency layer d, made the configuration's own.
ZelVideoEncoderDependencyLayerConfigS0Impl *BasicLayer(ZelVp9EncoderConfigS0Impl *x, std::size_t d)
{
    ZEL_ASSERT_TEXT(ZelSharedPtrGet(&x->dependencyLayerConfigs.begin[d].sp) != nullptr, "dLyrCfg",
                    "ZelVp9EncoderConfigSetOperatingMode", kFile);
    // The outer layer has to be made writable before the inner one, because the inner handle is
    // itself a field of the outer record. The index d must be below the vector's length, which the
    // callers ensure by looping up to the dependency layer count.
    auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[d]);
    if (dl == nullptr) return nullptr;
    ZEL_ASSERT_TEXT(ZelSharedPtrGet(&dl->basicDLyrCfg.sp) != nullptr, "basicDLyrCfg", "ZelVp9EncoderConfigSetOperatingMode",
                    kFile);
    return ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
}

// Spatial mode and quality layer 0's quantiser range of dependency layer d.
bool TuneRates(ZelVp9EncoderConfigS0Impl *x, std::size_t d, ZelUint qpCeiling, bool lowComplexityHighRate)
{
    const char *fn = "ZelVp9EncoderConfigSetOperatingMode";
    auto *basic = BasicLayer(x, d);
    if (basic == nullptr) return false;
    // Replaces the mode given when the layer was built, so the base layer ends as one-to-one even
    // after construction with no dependency. This is also why a rebuild during a mode change can
    // leave the spatial modes out.
    basic->spatialMode = d == 0 ? ZelVideoSpatialModeOneToOne : ZelVideoSpatialModeOneToTwo;
    ZEL_ASSERT_TEXT(Size(basic->qualityLayerConfigs) > 0 && ZelSharedPtrGet(&basic->qualityLayerConfigs.begin[0].sp) != nullptr,
                    "qLyrCfg", fn, kFile);
    auto *ql = ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
    if (ql == nullptr) return false;
    ZEL_ASSERT_TEXT(ZelSharedPtrGet(&ql->rateController.sp) != nullptr, "rateController", fn, kFile);
    auto *rc = ZEL_WRITE(ZelVideoRateController, &ql->rateController);
    if (rc == nullptr) return false;
    rc->codecMaxQp = 255;
    // The codec-common range is in H.264 quantisers; below 38 it is taken for one and scaled to
    // VP9's quantiser index. A refused range (an index above 255) keeps the former one.
    const ZelUint qpInit = rc->qpMax >= 38 ? rc->qpInit : 5 * rc->qpInit;
    // With a former qpMax below 38, a qpInit of 26 becomes 130. Once this range is stored, qpMax
    // is 185 or 240, so a later mode change finds it at 38 or more and does not multiply qpInit by
    // five again.
    ZelVideoRateControllerSetQpRange_(&ql->rateController, qpInit, 75, qpCeiling); // private now: cannot fail on memory
    if (lowComplexityHighRate) rc->automaticMinMaxQpControl = false;
    return true;
}

// The mode row's switches and temporal layers of dependency layer d.
bool ApplyModeRow(ZelVp9EncoderConfigS0Impl *x, std::size_t d, const ModeRow &row, ZelUint nTL)
{
    auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[d]);
    if (dl == nullptr) return false;
    dl->adaptiveTuFlag = true;
    dl->chromaCostMethod = ZelVp9ChromaCostMethodNone;
    dl->fastIntraMode = row.fastIntraMode;
    auto *basic = BasicLayer(x, d);
    if (basic == nullptr) return false;
    // Emptied first so that applying another mode replaces the temporal layers instead of adding
    // to them. A failure further down therefore leaves this layer with fewer than nTL entries.
    ZelVector_ZelVideoEncoderTemporalLayerConfigClear(&basic->temporalLayerConfigs);
    for (ZelUint t = 0; t < nTL; ++t) {
        ZelVideoEncoderTemporalLayerConfig layer;
        if (ZelVideoEncoderTemporalLayerConfigConstructDefault_(&layer, x->allocator) == nullptr) return false;
        auto *tl = ZEL_WRITE(ZelVideoEncoderTemporalLayerConfig, &layer);
        auto *me = tl == nullptr ? nullptr : ZEL_WRITE(ZelVideoMeConfig, &tl->MeConfig);
        auto *hme = me == nullptr ? nullptr : ZEL_WRITE(ZelVideoHierarchicalMeConfig, &tl->hierarchicalMeConfig);
        // The three writable pointers are obtained in a chain, each only if the one before
        // succeeded, so testing the last covers them all.
        bool ok = hme != nullptr;
        if (ok) {
            const TemporalRow &r = row.temporal[t];
            tl->intraCodingMode = r.intra;
            me->accuracyMode = r.accuracy;
            me->searchRangeX = r.searchRange;
            me->searchRangeY = r.searchRange;
            me->refineHme = true;
            hme->sparseX = 2;
            hme->sparseY = 2;
            hme->srX = 8;
            hme->srY = 8;
            hme->blkSize = 8;
            ok = ZelVector_ZelVideoEncoderTemporalLayerConfigPushBack(&basic->temporalLayerConfigs, &layer);
        }
        // Reached on success and failure alike, once the layer has been constructed; the result is
        // tested only afterwards so that nothing leaks.
        ZelVideoEncoderTemporalLayerConfigDestruct(&layer);
        if (!ok) return false;
    }
    return true;
}

} // namespace

extern "C" {

// Both hold -1 until RegisterCategories_ passes their addresses to the log.
ZelInt zelVp9EncoderSettingsLogCategory = -1;
ZelInt zelVp9EncoderStsLogCategory = -1;

ZelBool ZelVp9EncoderConfigInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelVp9EncoderConfigUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelVp9EncoderConfig *ZelVp9EncoderConfigConstructDefault_(ZelVp9EncoderConfig *cfg, ZelAllocator *allocator)
{
    ZelVideoOperatingMode mode;
    if (ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                       ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, allocator) == nullptr)
        return nullptr;
    // The mode is needed only during the call and is destructed whatever the result, so a null
    // result needs no further cleanup here.
    ZelVp9EncoderConfig *made = ZelVp9EncoderConfigConstructFromOperatingMode_(cfg, &mode, allocator);
    ZelVideoOperatingModeDestruct(&mode);
    return made;
}

ZelVp9EncoderConfig *ZelVp9EncoderConfigConstructFromOperatingMode_(ZelVp9EncoderConfig *cfg, const ZelVideoOperatingMode *mode,
                                                                    ZelAllocator *allocator)
{
    if (cfg == nullptr) return nullptr;
    ZelTemporalFilter tf;
    ZelVideoBackgroundRefresh br;
    ZelDynamicRange dr;
    ZelVideoGracefulDegradationConfig gd;
    ZelVideoAdaptiveFrameRateConfig afr;
    ZelVector_ZelVp9EncoderDependencyLayerConfig layers;
    // Each flag is true only if its own part and all parts before it were constructed. The first
    // failure thus stops the chain, and the flags tell the cleanup exactly which locals exist.
    const bool hasTf = ZelTemporalFilterConstructDefault_(&tf, allocator) != nullptr;
    const bool hasDr = hasTf && ZelDynamicRangeConstructDefault_(&dr, allocator) != nullptr;
    const bool hasBr = hasDr && ZelVideoBackgroundRefreshConstructDefault_(&br, allocator) != nullptr;
    const bool hasGd = hasBr && ZelVideoGracefulDegradationConfigConstructDefault_(&gd, allocator) != nullptr;
    const bool hasAfr = hasGd && ZelVideoAdaptiveFrameRateConfigConstructDefault_(&afr, allocator) != nullptr;
    const ZelUint n = ZelVideoOperatingModeGetNumberOfSpatialLayers(mode);
    const bool hasLayers = hasAfr && DefaultLayers(&layers, n, true, allocator);
    const bool ok =
        hasLayers &&
        ZelVp9EncoderConfigConstruct(cfg, 0, mode, 6, 1, 352, 288, 1, 1, false, true, true, 0,
                                     ZelVideoDeblockingNormalWithMismatchOnNonTl0, &tf, &br, ZelVideoAgeBasedEncodingModeDropFrames, 4,
                                     0, false, ZelSpatialFilterAdaptive, &dr, &gd, &afr, ZelVideoTemporalMode_3,
                                     static_cast<ZelUint16>(n), &layers, allocator) != nullptr;
    // The temporary parts are released in reverse order on both paths, before the result is
    // examined.
    if (hasLayers) ZelVector_ZelVp9EncoderDependencyLayerConfigDestruct(&layers);
    if (hasAfr) ZelVideoAdaptiveFrameRateConfigDestruct(&afr);
    if (hasGd) ZelVideoGracefulDegradationConfigDestruct(&gd);
    if (hasBr) ZelVideoBackgroundRefreshDestruct(&br);
    if (hasDr) ZelDynamicRangeDestruct(&dr);
    if (hasTf) ZelTemporalFilterDestruct(&tf);
    if (!ok) return nullptr;
    // The record already has n dependency layers, so this call tunes them in place without
    // rebuilding the vector. From here cfg is a constructed record and must be destructed on
    // failure.
    if (!ZelVp9EncoderConfigSetOperatingMode(cfg, mode)) {
        ZelVp9EncoderConfigDestruct(cfg);
        return nullptr;
    }
    return cfg;
}

ZelBool ZelVp9EncoderConfigSetOperatingMode(ZelVp9EncoderConfig *cfg, const ZelVideoOperatingMode *mode)
{
    const auto *m = ZEL_READ(ZelVideoOperatingMode, mode);
    ZEL_ASSERT_TEXT(m != nullptr, "mode", "ZelVp9EncoderConfigSetOperatingMode", kFile);
    const ZelUint c = m->complexity, s = m->scalability, f = m->framerate;
    const ZelUint n = ZelVideoOperatingModeGetNumberOfSpatialLayers(mode);
    // This one combination changes three things: the quantiser ceiling rises from 185 to 240,
    // automatic quantiser limits are switched off and graceful degradation is disabled.
    const bool lowComplexityHighRate = c == ZelVideoOperatingModeLevelLow && f == ZelVideoOperatingModeLevelHigh;
    const ZelUint qpCeiling = lowComplexityHighRate ? 240 : 185;
    ZEL_LOG_INFO(zelVp9EncoderSettingsLogCategory, kFile,
                 "Changing the operating mode to : %s complexity %s rate %s scalability %s framerate", LevelText(c), "High",
                 LevelText(s), LevelText(f));
    auto *x = ZEL_WRITE(ZelVp9EncoderConfig, cfg);
    if (x == nullptr) return false;
    if (x->numDependencyLayers != n) {
        ZelVector_ZelVp9EncoderDependencyLayerConfig layers;
        // The new layers are built before the old ones are destructed, so a failure here leaves
        // the old vector and its count in agreement.
        if (!DefaultLayers(&layers, n, false, x->allocator)) return false;
        ZelVector_ZelVp9EncoderDependencyLayerConfigDestruct(&x->dependencyLayerConfigs);
        // The plain assignment hands the vector's storage to the record; the local must not be
        // destructed afterwards. The count is updated right after it, as the later loops index the
        // vector by that count.
        x->dependencyLayerConfigs = layers;
        x->numDependencyLayers = static_cast<ZelUint16>(n);
    }
    // Has to follow the replacement above, since new default layers carry none of this tuning. A
    // failure midway leaves the lower layers tuned and the rest as they were.
    for (std::size_t d = 0; d < n; ++d)
        if (!TuneRates(x, d, qpCeiling, lowComplexityHighRate)) return false;
    // Set before the temporal layer count is derived from it below.
    x->temporalMode = ZelVideoTemporalMode_3;
    // Levels above High are taken as High.
    const ModeRow &row = kModes[kModeOf[std::min<ZelUint>(c, 2)][std::min<ZelUint>(f, 2)]];
    const ZelUint nDL = x->numDependencyLayers;
    const ZelUint nTL = ZelVideoTemporalModeGetNumberOfTemporalLayers(std::min<ZelVideoTemporalMode>(x->temporalMode, 3));
    // Guards the three-entry temporal array of the mode row against being read past its end.
    if (nDL >= 1 && nDL <= 3 && nTL <= 3) {
        for (std::size_t d = 0; d < nDL; ++d)
            if (!ApplyModeRow(x, d, row, nTL)) return false;
    }
    x->spatialFilter = ZelSpatialFilterNone;
    auto *br = ZEL_WRITE(ZelVideoBackgroundRefresh, &x->backgroundRefresh);
    auto *dr = ZEL_WRITE(ZelDynamicRange, &x->dynamicRange);
    auto *tf = ZEL_WRITE(ZelTemporalFilter, &x->temporalFilter);
    auto *gd = ZEL_WRITE(ZelVideoGracefulDegradationConfig, &x->gracefulDegradation);
    // All four parts are made writable before any of them is changed, so a failure here leaves
    // their fields untouched, though the layers have already been retuned.
    if (br == nullptr || dr == nullptr || tf == nullptr || gd == nullptr) return false;
    br->flatBackgroundCleanup = true;
    br->qpStep = 1;
    dr->offsetY = 0;
    dr->base128SlopeY = 0;
    dr->minY = 0;
    dr->maxY = 0;
    tf->lumaThresholdNonBackground = 2;
    tf->chromaThresholdNonBackground = 2;
    gd->lowestTemporalLevel = 2;
    if (!FillTable(&gd->tblDropOneLevelQpThreshold, kGdDropOne) || !FillTable(&gd->tblDropTwoLevelsQpThreshold, kGdDropTwo) ||
        !FillTable(&gd->tblQpLowerThreshold, kGdLower))
        return false;
    if (lowComplexityHighRate) gd->enable = false;
    // Recorded last: a change that failed earlier returns before this, and the record still names
    // the mode it held before the call.
    return ZelVideoOperatingModeAssign(&x->currentOperatingMode, mode) != nullptr;
}

// A zero dimension is replaced, not rejected: 0 by 720 is stored as 16 by 720 and still reports
// InvalidValue. That status therefore does not mean that the configuration is unchanged.
ZelInt32 ZelVp9EncoderConfigSetResolution(ZelVp9EncoderConfig *cfg, ZelInt width, ZelInt height)
{
    const auto *x = ZEL_READ(ZelVp9EncoderConfig, cfg);
    // The present width is passed along so that it can be put back if the height cannot be stored
    // after the width. An empty configuration is caught first, before its width is read.
    if (x == nullptr || !zel::config::StorePair(cfg, ZelVp9EncoderConfigSetWidth, ZelVp9EncoderConfigSetHeight,
                                               width == 0 ? 16 : width, height == 0 ? 16 : height, x->width))
        return ZEL_VP9_STATUS_MemoryAllocation;
    return width == 0 || height == 0 ? ZEL_VP9_STATUS_InvalidValue : ZEL_VP9_STATUS_Ok;
}

} // extern "C"
