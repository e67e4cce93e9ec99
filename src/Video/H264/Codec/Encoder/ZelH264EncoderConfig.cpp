/*
 * Builds and rewrites the encoder's configuration, a tree of shared records: dependency layers at
 * the top, quality and temporal layers in them, rate control and motion settings below those. A
 * new configuration starts from literal values and is then passed through the operating-mode
 * routine, which picks a compile-time profile by complexity and bit rate, applies it to each
 * layer, overlays choices that depend on the levels themselves, and records the mode last. Writers
 * go through ZEL_WRITE from the outer record inwards and give up when it returns null, while
 * readers use ZEL_READ. Changes to entropy coding, transform or layer count are followed by a
 * recomputation of the profile numbers. The log categories that these routines write to are
 * registered by the initialization call.
 */
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"

#include <algorithm>

#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncoderConfig";

ZelBool RegisterCategories_(void);
// The category entry comes after the Utils and Os entries, and it has no undo function, so only
// the first two have anything to take back.
constexpr ZelInitTableEntry kConfigTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCategories_, nullptr},
};
constexpr auto kConfigRun = zel::inittable::Probed<kConfigTable>();
// Shared by the initialize and uninitialize calls below, which must both pass this same counter
// along with the same table.
ZelInt gConfigInitCount = 0;

// The && chain stops at the first registration that fails, so the categories after it keep their
// starting value of -1 and the table entry reports failure.
ZelBool RegisterCategories_(void)
{
    return ZelLogRegisterCategoryInto(&zelH264EncoderStsLogCategory, "ZelH264EncoderSts",
                    "Background detection, general rate control, and graceful degradation related log") &&
           ZelLogRegisterCategoryInto(&zelH264EncoderSettingsLogCategory, "ZelH264EncoderSettings", "Encoder settings related log") &&
           ZelLogRegisterCategoryInto(&zelH264EncoderAppSharingLogCategory, "ZelH264EncoderAppSharing", "App sharing encoder related log");
}

using zel::config::FillTable;
using zel::config::LevelText;
using zel::config::Size;

// The caller passes its function name in because helpers check on behalf of a public function: the
// two Apply helpers report as ZelH264EncoderConfigSetOperatingMode, not under their own names.
void CheckConfig(bool cond, const char *text, const char *function)
{
    ZEL_ASSERT_TEXT(cond, text, function, kFile);
}

// The CPU profile: what the encoder spends on each layer, chosen by complexity and bit rate.
struct TemporalEntry {
    ZelVideoIntraSkipMode intraSkipMode;
    ZelVideoIntraCodingMode intraCodingMode;
    ZelVideoMeMethod method;
    ZelVideoMeAccuracyMode accuracyMode;
    ZelUint searchRangeX, searchRangeY;
    ZelBool earlyExit;
    ZelVideoMeNonSquareBlockMode nonSquareBlockMode;
    ZelBool earlySkip, backgroundMe, coefficientZeroing; // always rewritten after the profile
    ZelBool try16x16Me, try8x8Me, try4x4Me;
    // Set to 1 by every profile, so the profiles do not differ in reference count.
    ZelUint maxNumberOfReferenceFrames;
    ZelBool singleSubpelSearch;
    ZelUint sparseX, sparseY, srX, srY, blkSize;
};
struct LayerEntry {
    // Only quality layer 0 and the layers above it are told apart: a third or later quality layer
    // takes the second entry.
    ZelVideoEntropyCodingMode entropy[2]; // quality layers 0 and 1
    TemporalEntry temporal[4];
};
struct ZelH264CpuProfile {
    ZelBool preprocess;
    ZelVideoAgeBasedEncodingMode ageBasedEncodingMode;
    LayerEntry layers[ZEL_H264_Supported_DLayers];
};

// Takes the profile number, 1 to 3, not an array index. Profile 1 spends least: fast intra coding,
// a search range of 4 in the hierarchical step and no 4x4 search. Being constexpr, it fills the
// tables at compile time, so nothing has to run before the first configuration is made.
constexpr ZelH264CpuProfile MakeProfile(int p)
{
    // The braces zero the whole record. earlySkip, backgroundMe and coefficientZeroing are not
    // assigned in the loops below, so this is what gives them a defined value (false) until
    // ApplyRatesToLayer sets them.
    ZelH264CpuProfile r{};
    r.preprocess = true;
    r.ageBasedEncodingMode = p == 3 ? ZelVideoAgeBasedEncodingModeComplexityAdjustment : ZelVideoAgeBasedEncodingModeDropFrames;
    for (int i = 0; i < ZEL_H264_Supported_DLayers; ++i) {
        LayerEntry &l = r.layers[i];
        l.entropy[0] = ZelVideoEntropyCodingModeCavlc;
        l.entropy[1] = p == 2 ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
        // e runs from the base temporal layer (0) to the highest (3). The cheaper choices go to
        // the higher ones: in profile 1, for instance, e = 2 and 3 use the average intra skip
        // mode, and only e = 3 drops to half-pel accuracy.
        for (int e = 0; e < 4; ++e) {
            TemporalEntry &t = l.temporal[e];
            t.intraSkipMode = p == 1 && e >= 2 ? ZelVideoIntraSkipModeAverage : ZelVideoIntraSkipModeSlowest;
            t.intraCodingMode = p == 1 ? ZelVideoIntraCodingModeFast : ZelVideoIntraCodingModeFull;
            t.method = ZelVideoMeMethodHierarchical;
            t.accuracyMode = p == 1 && e == 3 ? ZelVideoMeAccuracyModeHalPel : ZelVideoMeAccuracyModeQtrPel;
            // The two lower temporal entries search 16 in each direction and the two upper ones 8,
            // the same in all three profiles.
            t.searchRangeX = t.searchRangeY = e < 2 ? 16 : 8;
            t.earlyExit = false;
            t.nonSquareBlockMode = ZelVideoMeNonSquareBlockModeNone;
            // The base layer tries 16x16 blocks in every profile, the layers above it only in
            // profile 2. The 4x4 search is the reverse kind of choice: it never runs above the
            // base layer, and profile 1 leaves it out there too.
            t.try16x16Me = p == 2 || i == 0;
            t.try8x8Me = true;
            t.try4x4Me = p != 1 && i == 0;
            t.maxNumberOfReferenceFrames = 1;
            t.singleSubpelSearch = true;
            t.sparseX = t.sparseY = 2;
            t.srX = t.srY = p == 1 ? 4 : 8;
            t.blkSize = 4;
        }
    }
    return r;
}
// Stored from index 0, so the profile number must be lowered by one when indexing: profile 3 is
// kProfiles[2].
constexpr ZelH264CpuProfile kProfiles[3] = {MakeProfile(1), MakeProfile(2), MakeProfile(3)};
// Profile number by complexity (row) and bit rate (column).
constexpr int kProfileOf[3][3] = {{2, 1, 1}, {3, 2, 2}, {3, 3, 3}};

struct GdTableSet {
    // Within one set the thresholds keep an order at each index: lower is below dropOne, and
    // dropOne is below dropTwo. In the low-rate set the first column reads 34, 42, 45. Edits
    // should keep that order.
    ZelUint dropOne[4], dropTwo[4], lower[4];
};
constexpr GdTableSet kGdLowRate = {{42, 42, 43, 44}, {45, 45, 47, 49}, {34, 34, 34, 34}};
constexpr GdTableSet kGdRate = {{37, 37, 39, 40}, {44, 44, 46, 48}, {30, 30, 30, 30}};

// Dependency modes 0 to 8.
constexpr ZelUint16 kDependencyLayers[9] = {1, 1, 1, 2, 2, 2, 3, 3, 3};
// Together with the table above, a mode splits into layers = mode / 3 + 1 and a temporal choice =
// mode % 3. Mode 5 thus gives two dependency layers with ZelVideoTemporalMode_4. Both tables need
// nine entries, since one index reads both.
constexpr ZelVideoTemporalMode kDependencyTemporalModes[9] = {
    ZelVideoTemporalModeIPPP, ZelVideoTemporalMode_2, ZelVideoTemporalMode_4, ZelVideoTemporalModeIPPP, ZelVideoTemporalMode_2,
    ZelVideoTemporalMode_4,   ZelVideoTemporalModeIPPP, ZelVideoTemporalMode_2, ZelVideoTemporalMode_4};

// A dependency layer with the built-in values and the spatial mode of its position.
bool AppendDefaultLayer(ZelVector_ZelVideoEncoderDependencyLayerConfig *v, ZelAllocator *allocator)
{
    ZelVideoEncoderDependencyLayerConfig layer;
    if (ZelVideoEncoderDependencyLayerConfigConstructDefault_(&layer, allocator) == nullptr) return false;
    // The position is taken from the vector's size before the push: the first layer appended is
    // 1:1 and each later one doubles the layer below it. If setting the mode fails, nothing is
    // pushed.
    bool ok = ZelVideoEncoderDependencyLayerConfigSetSpatialMode(
                  &layer, Size(*v) == 0 ? ZelVideoSpatialModeOneToOne : ZelVideoSpatialModeOneToTwo) != nullptr &&
              ZelVector_ZelVideoEncoderDependencyLayerConfigPushBack(v, &layer);
    // Runs whether or not the push succeeded, so the local handle is released on both paths.
    ZelVideoEncoderDependencyLayerConfigDestruct(&layer);
    return ok;
}

// Constructs v itself, so v must not already hold a vector. On failure the partly filled vector is
// destructed here and the caller has nothing to release; on success the caller owns it. With n = 0
// the result is an empty vector and true.
bool DefaultLayers(ZelVector_ZelVideoEncoderDependencyLayerConfig *v, ZelUint n, ZelAllocator *allocator)
{
    ZelVector_ZelVideoEncoderDependencyLayerConfigConstruct(v, allocator);
    for (ZelUint i = 0; i < n; ++i) {
        if (!AppendDefaultLayer(v, allocator)) {
            ZelVector_ZelVideoEncoderDependencyLayerConfigDestruct(v);
            return false;
        }
    }
    return true;
}

const ZelVideoOperatingModeS0Impl *ModeOf(const ZelVideoOperatingMode *mode) { return ZEL_READ(ZelVideoOperatingMode, mode); }

// The CPU profile's settings of one dependency layer (steps of the operating mode).
bool ApplyProfileToLayer(ZelVideoEncoderDependencyLayerConfigS0Impl *dl, const LayerEntry &entry, ZelUint nT)
{
    for (std::size_t q = 0; q < Size(dl->qualityLayerConfigs); ++q) {
        // The index is capped at 1, so quality layers 2 and up share the entry of quality layer 1.
        // For quality layer 0 the value is provisional, because ApplyRatesToLayer chooses its
        // entropy mode again.
        if (ZelVideoEncoderQualityLayerConfigSetEntropyCodingMode(&dl->qualityLayerConfigs.begin[q],
                                                                  entry.entropy[std::min<std::size_t>(q, 1)]) == nullptr)
            return false;
    }
    for (ZelUint t = 0; t < nT; ++t) {
        CheckConfig(t < Size(dl->temporalLayerConfigs), "tLyrCfg", "ZelH264EncoderConfigSetOperatingMode");
        // Lines the stream's layers up with the table's ends: the base uses entry 0 and the others
        // use the last entries. With nT = 3, t = 0, 1, 2 read entries 0, 2, 3; with nT = 2 they
        // read 0 and 3; with nT = 4 the index is t itself. The highest temporal layer of a
        // scalable stream therefore gets the cheapest settings however many layers there are.
        const TemporalEntry &e = entry.temporal[t == 0 ? 0 : t + 4 - nT];
        auto *tl = ZEL_WRITE(ZelVideoEncoderTemporalLayerConfig, &dl->temporalLayerConfigs.begin[t]);
        if (tl == nullptr) return false;
        tl->intraSkipMode = e.intraSkipMode;
        tl->intraCodingMode = e.intraCodingMode;
        // The motion records are reached through tl, so tl has to be made writable first. Asking
        // for them through a record still shared with another handle would carry the edit into
        // that other configuration.
        auto *me = ZEL_WRITE(ZelVideoMeConfig, &tl->MeConfig);
        auto *hme = ZEL_WRITE(ZelVideoHierarchicalMeConfig, &tl->hierarchicalMeConfig);
        if (me == nullptr || hme == nullptr) return false;
        me->method = e.method;
        me->accuracyMode = e.accuracyMode;
        me->searchRangeX = e.searchRangeX;
        me->searchRangeY = e.searchRangeY;
        me->earlyExit = e.earlyExit;
        me->nonSquareBlockMode = e.nonSquareBlockMode;
        me->earlySkip = e.earlySkip;
        me->backgroundMe = e.backgroundMe;
        me->coefficientZeroing = e.coefficientZeroing;
        me->try16x16Me = e.try16x16Me;
        me->try8x8Me = e.try8x8Me;
        me->try4x4Me = e.try4x4Me;
        me->maxNumberOfReferenceFrames = e.maxNumberOfReferenceFrames;
        me->singleSubpelSearch = e.singleSubpelSearch;
        hme->sparseX = e.sparseX;
        hme->sparseY = e.sparseY;
        hme->srX = e.srX;
        hme->srY = e.srY;
        hme->blkSize = e.blkSize;
    }
    return true;
}

// Quality layer 0's coding choices and the temporal layers' motion switches of layer i.
bool ApplyRatesToLayer(ZelVideoEncoderDependencyLayerConfigS0Impl *dl, ZelUint i, ZelUint nS, ZelUint nT, ZelUint c,
                       ZelUint r, ZelUint s)
{
    // The checks below name the public function, since that is the call a maintainer would look
    // for in a failure message.
    const char *fn = "ZelH264EncoderConfigSetOperatingMode";
    CheckConfig(Size(dl->qualityLayerConfigs) > 0 && ZelSharedPtrGet(&dl->qualityLayerConfigs.begin[0].sp) != nullptr, "qLyrCfg", fn);
    auto *ql = ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &dl->qualityLayerConfigs.begin[0]);
    if (ql == nullptr) return false;
    const ZelUint Low = ZelVideoOperatingModeLevelLow, High = ZelVideoOperatingModeLevelHigh;
    // Replaces the value the profile gave quality layer 0. The base layer uses CABAC only at the
    // low rate, with complexity above low and scalability below high; an upper layer needs high
    // complexity and scalability other than low. With medium complexity, low rate and medium
    // scalability, layer 0 gets CABAC and layer 1 stays with CAVLC.
    ql->entropyCodingMode = ((i == 0 && s != High && r == Low && c != Low) || (i > 0 && s != Low && c == High))
                                ? ZelVideoEntropyCodingModeCabac
                                : ZelVideoEntropyCodingModeCavlc;
    // Either condition is enough. The first picks the top spatial layer alone, the second every
    // layer: with nS = 3, high scalability and a medium rate, only layer 2 gets 8x8, whereas a low
    // rate with medium scalability gives it to all three.
    ql->transformSelection = ((s != Low && i == nS - 1) || (r == Low && s != High)) ? ZelVideoTransformSelection_8x8Only
                                                                                   : ZelVideoTransformSelection_4x4Only;
    CheckConfig(ZelSharedPtrGet(&ql->rateController.sp) != nullptr, "rateController", fn);
    auto *rc = ZEL_WRITE(ZelVideoRateController, &ql->rateController);
    auto *nb = ZEL_WRITE(ZelVideoNewBlockQualityEnhancer, &ql->newBlockQualityEnhancer);
    if (rc == nullptr || nb == nullptr) return false;
    const ZelUint qpMin = r == Low ? 20 : 15;
    // Only at the low rate does complexity matter here: the ceiling falls from 44 to 43 to 42 as
    // complexity rises. Other rates use 15 to 37, a range that starts and ends lower than the low
    // rate's 20 to 42 or more.
    const ZelUint qpMax = r != Low ? 37 : (c == Low ? 44 : c == ZelVideoOperatingModeLevelMed ? 43 : 42);
    // The present qpInit is handed back in, so this step chooses only the two bounds.
    ZelVideoRateControllerSetQpRange_(&ql->rateController, rc->qpInit, qpMin, qpMax); // private now: cannot fail on memory
    nb->qpDelta = r != Low ? 100 : 0;
    nb->thresh = r != Low ? 16 : 0;
    // The enhancer is off at the low rate, where its delta and threshold are also zeroed so that
    // no values of an earlier mode stay behind.
    nb->enable = r != Low;
    for (ZelUint t = 0; t < nT; ++t) {
        CheckConfig(t < Size(dl->temporalLayerConfigs) && ZelSharedPtrGet(&dl->temporalLayerConfigs.begin[t].sp) != nullptr,
              "tLyrCfg", fn);
        auto *tl = ZEL_WRITE(ZelVideoEncoderTemporalLayerConfig, &dl->temporalLayerConfigs.begin[t]);
        if (tl == nullptr) return false;
        CheckConfig(ZelSharedPtrGet(&tl->MeConfig.sp) != nullptr, "meCfg", fn);
        auto *me = ZEL_WRITE(ZelVideoMeConfig, &tl->MeConfig);
        if (me == nullptr) return false;
        me->backgroundMe = r == Low && c == High;
        // This is the exact negation of backgroundMe above, so each temporal layer has one of the
        // two switched on, never both. A change to either condition needs the matching change in
        // the other.
        me->earlySkip = c != High || r != Low;
        // Temporal layers 2 and up zero coefficients in every mode; layers 0 and 1 do so only when
        // rate and scalability are both low.
        me->coefficientZeroing = t > 1 || (r == Low && s == Low);
    }
    return true;
}

} // namespace

extern "C" {

// The categories hold -1 until RegisterCategories_ has run, so ZelH264EncoderConfigInitialize
// belongs before the first use of this module.
ZelInt zelH264EncoderStsLogCategory = -1;
ZelInt zelH264EncoderSettingsLogCategory = -1;
ZelInt zelH264EncoderAppSharingLogCategory = -1;

ZelBool ZelH264EncoderConfigInitialize(void)
{
    return ZelInitTableInitializeEx(kConfigRun.data(), ZelUint(kConfigRun.size()), &gConfigInitCount);
}

void ZelH264EncoderConfigUninitialize(void) { ZelInitTableUninitializeEx(kConfigRun.data(), ZelUint(kConfigRun.size()), &gConfigInitCount); }

// Null for a null handle and also for a handle that holds no record. The allocator is kept in the
// shared record, so handles that share a record report the same one.
ZelAllocator *ZelH264EncoderConfigGetAllocator(const ZelH264EncoderConfig *cfg)
{
    if (cfg == nullptr || ZelSharedPtrGet(&cfg->sp) == nullptr) return nullptr;
    return static_cast<const ZelH264EncoderConfigImpl *>(ZelSharedPtrGet(&cfg->sp))->allocator;
}

// Uses the medium level for all four arguments of the operating mode. Unlike the function it
// calls, it does not report failure by returning null: a failure is asserted on, and cfg is the
// return value.
ZelH264EncoderConfig *ZelH264EncoderConfigConstructDefault_(ZelH264EncoderConfig *cfg, ZelAllocator *allocator)
{
    ZelVideoOperatingMode mode;
    bool ok = ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                             ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, allocator) != nullptr;
    ok = ok && ZelH264EncoderConfigConstructFromOperatingMode_(cfg, &mode, allocator) != nullptr;
    if (ZelSharedPtrGet(&mode.sp) != nullptr) ZelVideoOperatingModeDestruct(&mode);
    ZEL_ASSERT_TEXT(ok, "ZelH264EncoderConfigConstructFromOperatingMode_(x, &mode, allocator)",
                    "ZelH264EncoderConfigConstructDefault_", kFile);
    return cfg;
}

// Works in two stages: the record is constructed with literal settings, then
// ZelH264EncoderConfigSetOperatingMode rewrites what depends on the mode. Null is returned when
// either stage fails, and cfg then holds nothing that the caller must release.
ZelH264EncoderConfig *ZelH264EncoderConfigConstructFromOperatingMode_(ZelH264EncoderConfig *cfg,
                                                                      const ZelVideoOperatingMode *mode,
                                                                      ZelAllocator *allocator)
{
    ZelVideoOperatingMode current;
    ZelTemporalFilter tf;
    ZelVideoBackgroundRefresh br;
    ZelDynamicRange dr;
    ZelVideoGracefulDegradationConfig gd;
    ZelVideoAdaptiveFrameRateConfig afr;
    ZelVector_ZelVideoEncoderDependencyLayerConfig layers;
    // A medium mode fills the constructor's operating-mode argument for now; the requested one
    // replaces it at the end of the second stage. Each flag from here on includes the one before
    // it, so a true flag means that every earlier object exists too, and after a failure the later
    // constructors are skipped.
    const bool hasCurrent = ZelVideoOperatingModeConstruct(&current, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                                           ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                                           allocator) != nullptr;
    const bool hasTf = hasCurrent && ZelTemporalFilterConstructDefault_(&tf, allocator) != nullptr;
    const bool hasBr = hasTf && ZelVideoBackgroundRefreshConstructDefault_(&br, allocator) != nullptr;
    const bool hasDr = hasBr && ZelDynamicRangeConstructDefault_(&dr, allocator) != nullptr;
    const bool hasGd = hasDr && ZelVideoGracefulDegradationConfigConstructDefault_(&gd, allocator) != nullptr;
    const bool hasAfr = hasGd && ZelVideoAdaptiveFrameRateConfigConstructDefault_(&afr, allocator) != nullptr;
    // The layer vector is made with the mode's own layer count, so the second stage finds the
    // count already right and does not build the layers again.
    const ZelUint nS = ZelVideoOperatingModeGetNumberOfSpatialLayers(mode);
    const bool hasLayers = hasAfr && DefaultLayers(&layers, nS, allocator);
    bool ok = hasLayers &&
              ZelH264EncoderConfigConstruct(cfg, &current, true, 1, 352, 288, 1, 1, false, true, ZelVideoDecodingLoopModeAllSingle,
                                            false, false, false, 1, 2, ZelVideoDeblockingNormalWithMismatchOnNonTl0, &tf, &br, true,
                                            ZelVideoAgeBasedEncodingModeDropFrames, 4, 0, false, ZelSpatialFilterAdaptive, &dr,
                                            ZelVideoEfficientEnhancementLayerEncodingMethodOff, false, &gd, &afr,
                                            ZelVideoTemporalMode_4, static_cast<ZelUint16>(nS), &layers, false,
                                            allocator) != nullptr;
    // The local handles are released in reverse order of construction, on success as well as on
    // failure. Each flag guards its own object, so one that was never constructed is not touched.
    if (hasLayers) ZelVector_ZelVideoEncoderDependencyLayerConfigDestruct(&layers);
    if (hasAfr) ZelVideoAdaptiveFrameRateConfigDestruct(&afr);
    if (hasGd) ZelVideoGracefulDegradationConfigDestruct(&gd);
    if (hasDr) ZelDynamicRangeDestruct(&dr);
    if (hasBr) ZelVideoBackgroundRefreshDestruct(&br);
    if (hasTf) ZelTemporalFilterDestruct(&tf);
    if (hasCurrent) ZelVideoOperatingModeDestruct(&current);
    if (!ok) return nullptr;
    // From here cfg is a constructed object, so a failure has to destruct it before null is
    // returned, unlike the failure just above.
    if (!ZelH264EncoderConfigSetOperatingMode(cfg, mode)) {
        ZelH264EncoderConfigDestruct(cfg);
        return nullptr;
    }
    return cfg;
}

// False means a record could not be made writable or a value could not be stored, and cfg may by
// then be partly rewritten. A caller that needs the old settings back should work on a separate
// copy and drop it on failure, as the encoder's own operating-mode call does.
ZelBool ZelH264EncoderConfigSetOperatingMode(ZelH264EncoderConfig *cfg, const ZelVideoOperatingMode *mode)
{
    const ZelVideoOperatingModeS0Impl *m = ModeOf(mode);
    // The levels are copied out at once, and the mode must hold a record because they are read
    // without a test.
    const ZelUint c = m->complexity, r = m->bitrate, s = m->scalability;
    ZEL_LOG_INFO(zelH264EncoderSettingsLogCategory, kFile,
                 "Changing the operating mode to : %s complexity %s rate %s scalability", LevelText(c), LevelText(r),
                 LevelText(s));
    const ZelUint nS = ZelVideoOperatingModeGetNumberOfSpatialLayers(mode);
    const ZelVideoTemporalMode T = ZelVideoOperatingModeGetTemporalMode(mode);
    const ZelUint nT = ZelVideoTemporalModeGetNumberOfTemporalLayers(T);
    auto *x = ZEL_WRITE(ZelH264EncoderConfig, cfg);
    if (x == nullptr) return false;
    // The layers are rebuilt only when their count changes. With an equal count the existing
    // layers stay, and any setting that the mode does not write, such as one the caller made
    // earlier, survives the switch.
    if (nS != x->numDependencyLayers) {
        ZelVector_ZelVideoEncoderDependencyLayerConfig layers;
        // The new vector is complete before the old one is destructed, so running out of memory
        // here leaves the old layers in place.
        if (!DefaultLayers(&layers, nS, x->allocator)) return false;
        ZelVector_ZelVideoEncoderDependencyLayerConfigDestruct(&x->dependencyLayerConfigs);
        // The assignment hands the vector's storage to the record. The local must not be
        // destructed afterwards, or the record would be left pointing at freed layers.
        x->dependencyLayerConfigs = layers;
    }
    x->numDependencyLayers = static_cast<ZelUint16>(nS);
    x->temporalMode = T;
    // Levels above 2 count as 2. As an example, c = 1 and r = 0 read 3 from the table, which is
    // kProfiles[2]; c = 0 and r = 2 read 1, which is kProfiles[0].
    const ZelH264CpuProfile &P = kProfiles[kProfileOf[std::min<ZelUint>(c, 2)][std::min<ZelUint>(r, 2)] - 1];
    x->ageBasedEncodingMode = P.ageBasedEncodingMode;
    // Guards the loop below, which indexes P.layers by i: the profile has exactly
    // ZEL_H264_Supported_DLayers rows.
    ZEL_ASSERT_TEXT(x->numDependencyLayers <= ZEL_H264_Supported_DLayers, "numDLyrs <= ZEL_H264_Supported_DLayers",
                    "ZelH264EncoderConfigSetOperatingMode", kFile);
    x->preprocess = P.preprocess;
    for (ZelUint i = 0; i < nS; ++i) {
        CheckConfig(ZelSharedPtrGet(&x->dependencyLayerConfigs.begin[i].sp) != nullptr, "dLyrCfg", "ZelH264EncoderConfigSetOperatingMode");
        auto *dl = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[i]);
        if (dl == nullptr || !ApplyProfileToLayer(dl, P.layers[i], nT)) return false;
    }
    // This call may itself write to cfg, yet x is used again after it. That counts on the record
    // having been made private by the ZEL_WRITE above.
    if (!ZelH264EncoderConfigSetCorrectProfileIdcValues(cfg)) return false;
    // A second pass over the layers, after the profile pass, because it overrides some of what the
    // profile set: quality layer 0's entropy mode and three motion switches. Swapping the two
    // loops would let the profile's values win.
    for (ZelUint i = 0; i < nS; ++i) {
        auto *dl = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[i]);
        if (dl == nullptr || !ApplyRatesToLayer(dl, i, nS, nT, c, r, s)) return false;
    }
    const ZelUint Low = ZelVideoOperatingModeLevelLow;
    x->spatialFilter = r == Low ? ZelSpatialFilterLevel1 : ZelSpatialFilterNone;
    // Single-loop decoding is chosen only when there is more than one spatial layer and the rate
    // is above low; a single layer always gets the double mode.
    x->decodingLoopMode = r != Low && nS != 1 ? ZelVideoDecodingLoopModeNonRSingle : ZelVideoDecodingLoopModeAllDouble;
    x->deblocking = r == Low && c == ZelVideoOperatingModeLevelHigh ? ZelVideoDeblockingAlways3
                                                                    : ZelVideoDeblockingNormalWithMismatchOnNonTl0;
    ZEL_ASSERT_TEXT(ZelSharedPtrGet(&x->backgroundRefresh.sp) != nullptr, "bkgRefresh", "ZelH264EncoderConfigSetOperatingMode", kFile);
    ZEL_ASSERT_TEXT(ZelSharedPtrGet(&x->temporalFilter.sp) != nullptr, "tFilter", "ZelH264EncoderConfigSetOperatingMode", kFile);
    auto *br = ZEL_WRITE(ZelVideoBackgroundRefresh, &x->backgroundRefresh);
    auto *dr = ZEL_WRITE(ZelDynamicRange, &x->dynamicRange);
    auto *tf = ZEL_WRITE(ZelTemporalFilter, &x->temporalFilter);
    auto *gd = ZEL_WRITE(ZelVideoGracefulDegradationConfig, &x->gracefulDegradation);
    if (br == nullptr || dr == nullptr || tf == nullptr || gd == nullptr) return false;
    br->flatBackgroundCleanup = true;
    br->qpStep = r != Low ? 1 : 0;
    dr->offsetY = 0;
    dr->minY = 0;
    dr->base128SlopeY = r != Low ? 0 : 115;
    dr->maxY = r != Low ? 0 : 255;
    tf->lumaThresholdNonBackground = r != Low ? 2 : 5;
    tf->chromaThresholdNonBackground = r != Low ? 2 : 5;
    // Not a steady progression: the medium rate alone gets 3, while low and high both get 2.
    gd->lowestTemporalLevel = r == ZelVideoOperatingModeLevelMed ? 3 : 2;
    const GdTableSet &g = r == Low ? kGdLowRate : kGdRate;
    if (!FillTable(&gd->tblDropOneLevelQpThreshold, g.dropOne) || !FillTable(&gd->tblDropTwoLevelsQpThreshold, g.dropTwo) ||
        !FillTable(&gd->tblQpLowerThreshold, g.lower))
        return false;
    // Needed a second time, because ApplyRatesToLayer has changed entropy modes and transforms
    // since the first call, and the profile numbers are derived from those.
    if (!ZelH264EncoderConfigSetCorrectProfileIdcValues(cfg)) return false;
    // Done last, so the recorded mode changes only once every setting of it has been stored.
    return ZelVideoOperatingModeAssign(&x->currentOperatingMode, mode) != nullptr;
}

ZelUint ZelH264EncoderConfigConfigureDependencyMode(ZelH264EncoderConfig *cfg, ZelUint mode)
{
    // The bound protects both nine-entry tables, which are indexed without a further check.
    ZEL_ASSERT_TEXT(mode <= 8, "mode <= 8", "ZelH264EncoderConfigConfigureDependencyMode", kFile);
    ZelAllocator *allocator = ZelH264EncoderConfigGetAllocator(cfg);
    ZEL_ASSERT_TEXT(allocator != nullptr, "ZelH264EncoderConfigGetAllocator(x)", "ZelH264EncoderConfigConfigureDependencyMode",
                    kFile);
    const ZelUint n = kDependencyLayers[mode];
    auto *x = ZEL_WRITE(ZelH264EncoderConfig, cfg);
    if (x == nullptr) return ZEL_H264_STATUS_MemoryAllocationError;
    // The vector only grows here. Going from three layers to one keeps the other two behind
    // numDependencyLayers, so loops over the active layers must test that count as well as the
    // vector's size.
    while (Size(x->dependencyLayerConfigs) < n)
        if (!AppendDefaultLayer(&x->dependencyLayerConfigs, allocator)) return ZEL_H264_STATUS_MemoryAllocationError;
    for (ZelUint j = 0; j < n; ++j) {
        auto *dl = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[j]);
        if (dl == nullptr) return ZEL_H264_STATUS_MemoryAllocationError;
        // Written for reused layers too, since their spatial mode may have been changed after they
        // were appended. The temporal mode and layer count follow only when every layer has been
        // updated.
        dl->spatialMode = j == 0 ? ZelVideoSpatialModeOneToOne : ZelVideoSpatialModeOneToTwo;
        dl->numQualityLayers = 1;
    }
    x->temporalMode = kDependencyTemporalModes[mode];
    x->numDependencyLayers = static_cast<ZelUint16>(n);
    return ZelH264EncoderConfigSetCorrectProfileIdcValues(cfg) ? 0 : ZEL_H264_STATUS_MemoryAllocationError;
}

// Reads first and asks for write access only where a number differs, so a configuration whose
// numbers already match is neither copied nor changed. False means that a write could not be made.
ZelBool ZelH264EncoderConfigSetCorrectProfileIdcValues(ZelH264EncoderConfig *cfg)
{
    const char *fn = "ZelH264EncoderConfigSetCorrectProfileIdcValues";
    const auto *read = ZEL_READ(ZelH264EncoderConfig, cfg);
    for (std::size_t i = 0; i < read->numDependencyLayers && i < Size(read->dependencyLayerConfigs); ++i) {
        const auto *dl = ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &read->dependencyLayerConfigs.begin[i]);
        CheckConfig(dl != nullptr, "dLyrCfg", fn);
        CheckConfig(Size(dl->qualityLayerConfigs) > 0, "qLyrCfg", fn);
        // Quality layer 0 of each dependency layer, then the quality layers above it: each codes
        // scalable slices, in the scalable baseline profile (83), or in the scalable high profile
        // (86) where it uses CABAC or the 8x8 transform.
        const std::size_t quality = std::min<std::size_t>(std::max<std::size_t>(dl->numQualityLayers, 1),
                                                          Size(dl->qualityLayerConfigs));
        for (std::size_t q = 0; q < quality; ++q) {
            const auto *ql = ZEL_READ(ZelVideoEncoderQualityLayerConfig, &dl->qualityLayerConfigs.begin[q]);
            CheckConfig(ql != nullptr, "qLyrCfg", fn);
            const bool cabac = ql->entropyCodingMode == ZelVideoEntropyCodingModeCabac;
            const bool transform8x8 = ql->transformSelection != ZelVideoTransformSelection_4x4Only;
            const ZelUint wanted = q > 0 ? (cabac || transform8x8 ? 86 : 83)
                                   : i > 0 ? 83
                                   : transform8x8 ? 100
                                   : cabac        ? 77
                                                  : 66;
            if (ql->profileIdc == wanted) continue;
            auto *x = ZEL_WRITE(ZelH264EncoderConfig, cfg);
            auto *dw = x == nullptr ? nullptr : ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[i]);
            if (dw == nullptr || ZelVideoEncoderQualityLayerConfigSetProfileIdc(&dw->qualityLayerConfigs.begin[q], wanted) == nullptr)
                return false;
            // Write access may have moved cfg to a new private record. Both read pointers are
            // taken again so that the rest of the loop looks at the record being edited and not at
            // the one it was copied from.
            read = x;
            dl = ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &read->dependencyLayerConfigs.begin[i]);
        }
    }
    return true;
}

ZelBool ZelH264EncoderConfigCheckProfileSettings(const ZelH264EncoderConfig *cfg)
{
    const auto *x = ZEL_READ(ZelH264EncoderConfig, cfg);
    // Filled by layer 0, which the loop visits first. While it is 0 no enhancement profile fits,
    // so the upper layers depend on this visiting order.
    ZelUint base = 0;
    for (std::size_t i = 0; i < x->numDependencyLayers && i < Size(x->dependencyLayerConfigs); ++i) {
        const auto *dl = ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[i]);
        // A layer without a record is passed over, not treated as a wrong profile.
        if (dl == nullptr) continue;
        for (std::size_t q = 0; q < Size(dl->qualityLayerConfigs); ++q) {
            const auto *ql = ZEL_READ(ZelVideoEncoderQualityLayerConfig, &dl->qualityLayerConfigs.begin[q]);
            if (ql == nullptr) continue;
            const ZelUint p = ql->profileIdc;
            if (i == 0) {
                // In H.264 the Baseline (66) and Extended (88) profiles have no CABAC. The 8x8
                // transform first comes with the High profiles, which is why the next test also
                // rules out Main (77).
                if (ql->entropyCodingMode == ZelVideoEntropyCodingModeCabac && (p == 66 || p == 88)) {
                    ZEL_LOG_ERROR(zelH264EncoderSettingsLogCategory, kFile, "Cabac entropy coding mode is not allowed in profile %d",
                                  (int)p);
                    return false;
                }
                if (ql->transformSelection != ZelVideoTransformSelection_4x4Only && (p == 66 || p == 77 || p == 88)) {
                    ZEL_LOG_ERROR(zelH264EncoderSettingsLogCategory, kFile, "8x8 transform is not allowed in profile %d", (int)p);
                    return false;
                }
                // The base that the enhancement profiles name is the non-scalable one, quality
                // layer 0: the quality layers above it code scalable slices of their own profile.
                if (q == 0) base = p;
                continue;
            }
            // A Main profile base (77) fits neither enhancement profile, so a stream with upper
            // layers is refused when its base uses it.
            const bool fits = p == 83 ? base == 66 : p == 86 ? (base == 66 || base == 100) : false;
            if (p == 83 || p == 86) {
                if (!fits) {
                    ZEL_LOG_ERROR(zelH264EncoderSettingsLogCategory, kFile,
                                  "Profile value of if enhancement layer %d with base layer profile %d is not correct", (int)p,
                                  (int)base);
                    return false;
                }
            } else {
                ZEL_LOG_ERROR(zelH264EncoderSettingsLogCategory, kFile, "Profile value of %d for spatial layer %d is not correct.",
                              (int)p, (int)i);
                return false;
            }
        }
    }
    return true;
}

// Bounds are taken from the vectors, not from numDependencyLayers, so a layer kept beyond the
// active count can still be reached. Null for an index past the end or a missing record.
static const ZelVideoEncoderTemporalLayerConfigS0Impl *TemporalLayerOf(const ZelH264EncoderConfig *cfg, ZelUint d, ZelUint t)
{
    const auto *x = ZEL_READ(ZelH264EncoderConfig, cfg);
    if (x == nullptr || d >= Size(x->dependencyLayerConfigs)) return nullptr;
    const auto *dl = ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[d]);
    if (dl == nullptr || t >= Size(dl->temporalLayerConfigs)) return nullptr;
    return ZEL_READ(ZelVideoEncoderTemporalLayerConfig, &dl->temporalLayerConfigs.begin[t]);
}

// The result points into cfg's own record and lasts only as long as that record. No private copy
// is made, so a change through this pointer is seen by every handle that shares the record.
// Indexes out of range are asserted on, not reported.
ZelVideoMeConfig *ZelH264EncoderConfigGetMeConfig(const ZelH264EncoderConfig *cfg, ZelUint dLayer, ZelUint tLayer)
{
    const auto *tl = TemporalLayerOf(cfg, dLayer, tLayer);
    ZEL_ASSERT_TEXT(tl != nullptr, "me", "ZelH264EncoderConfigGetMeConfig", kFile);
    return const_cast<ZelVideoMeConfig *>(&tl->MeConfig);
}

// The same rules as for the motion settings above: the pointer is borrowed, and writing through it
// bypasses ZEL_WRITE.
ZelVideoHierarchicalMeConfig *ZelH264EncoderConfigGetHierarchicalMeConfig(const ZelH264EncoderConfig *cfg, ZelUint dLayer,
                                                                          ZelUint tLayer)
{
    const auto *tl = TemporalLayerOf(cfg, dLayer, tLayer);
    ZEL_ASSERT_TEXT(tl != nullptr, "hme", "ZelH264EncoderConfigGetHierarchicalMeConfig", kFile);
    return const_cast<ZelVideoHierarchicalMeConfig *>(&tl->hierarchicalMeConfig);
}

ZelUint ZelH264EncoderConfigSetResolution(ZelH264EncoderConfig *cfg, ZelInt width, ZelInt height)
{
    // A zero dimension is replaced by 16 and still stored. A call with 0 by 720 therefore asks for
    // 16 by 720 and returns 2, which tells the caller of the substitution; 3 means that the pair
    // could not be stored.
    if (!zel::config::StorePair(cfg, ZelH264EncoderConfigSetWidth, ZelH264EncoderConfigSetHeight, width == 0 ? 16 : width,
                                height == 0 ? 16 : height, ZEL_READ(ZelH264EncoderConfig, cfg)->width))
        return 3;
    return width == 0 || height == 0 ? 2 : 0;
}

ZelUint ZelH264EncoderConfigSetSar(ZelH264EncoderConfig *cfg, ZelUint16 sarWidth, ZelUint16 sarHeight)
{
    // Everything is tested before the first setter runs, so a refused pair changes neither value.
    // Zero is refused for both, unlike in the resolution call, which substitutes a value.
    if (cfg == nullptr || ZelSharedPtrGet(&cfg->sp) == nullptr || sarWidth == 0 || sarHeight == 0) return 3;
    ZelH264EncoderConfigSetSarWidth(cfg, sarWidth);
    ZelH264EncoderConfigSetSarHeight(cfg, sarHeight);
    return 0;
}

void ZelH264EncoderConfigGetSar(const ZelH264EncoderConfig *cfg, ZelUint16 *sarWidth, ZelUint16 *sarHeight)
{
    // A null or empty configuration reads as 1:1, so the two outputs are written in every case.
    const auto *x = cfg == nullptr ? nullptr : ZEL_READ(ZelH264EncoderConfig, cfg);
    *sarWidth = x != nullptr ? x->sarWidth : 1;
    *sarHeight = x != nullptr ? x->sarHeight : 1;
}

ZelUint ZelH264EncoderConfigGetDyadicLayerMask(const ZelH264EncoderConfig *cfg, ZelUint n)
{
    if (n < 2) return 0;
    const auto *x = ZEL_READ(ZelH264EncoderConfig, cfg);
    ZelUint k = 0;
    // Starts at 1 because the base has no layer below it to be a ratio of. The second bound lets n
    // exceed the number of layers present.
    for (ZelUint i = 1; i < n && i < Size(x->dependencyLayerConfigs); ++i) {
        const auto *dl = ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[i]);
        if (dl != nullptr && dl->spatialMode == ZelVideoSpatialModeOneToTwo) ++k;
    }
    // Turns the count into that many low one bits: k = 0 gives 0, k = 1 gives 1, and two layers at
    // 1:2 give (1 << 2) - 1 = 3.
    return (1u << k) - 1u;
}

} // extern "C"
