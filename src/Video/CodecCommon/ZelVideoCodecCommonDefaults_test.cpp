// The layer-count rules of an operating mode, the QP-range refusals and the built-in defaults the
// encoders start from: their values, the dependency layer's four distinct temporal layers, the
// rate controller's list written in order, and nothing left behind when memory runs out.
#include <gtest/gtest.h>

#include <string>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

namespace codec_defaults_test {

// Checks the codec configuration defaults by building each object on the default heap, reading its
// stored fields and destroying it. The handles keep their fields in an inner record, so small
// readers go from a handle through its content to a const pointer into that record, and the tests
// compare fields there without using public getters. Those pointers are borrowed, so they are read
// before the owning handle is destroyed. The last test swaps the default heap for a ledger
// allocator that refuses requests, and runs the same constructors through their failure paths.
ZelAllocator *Heap()
{
    return ZelAllocatorGetDefault();
}

TEST(ZelVideoOperatingModeRules, SpatialLayersAndTemporalModeFromScalabilityAndBitrate)
{
    const ZelVideoOperatingModeLevel L = ZelVideoOperatingModeLevelLow, M = ZelVideoOperatingModeLevelMed,
                                     H = ZelVideoOperatingModeLevelHigh;
    // Scalability sets the spatial count and a low bitrate takes one layer off, but never below
    // one: high scalability gives 3, or 2 at low bitrate, while low scalability stays at 1
    // throughout. The temporal mode drops to 2 just when both levels are low.
    struct Case {
        ZelVideoOperatingModeLevel scalability, bitrate;
        ZelUint spatial;
        ZelVideoTemporalMode temporal;
    } cases[] = {
        {L, L, 1, ZelVideoTemporalMode_2}, {L, M, 1, ZelVideoTemporalMode_4}, {L, H, 1, ZelVideoTemporalMode_4},
        {M, L, 1, ZelVideoTemporalMode_4}, {M, M, 2, ZelVideoTemporalMode_4}, {M, H, 2, ZelVideoTemporalMode_4},
        {H, L, 2, ZelVideoTemporalMode_4}, {H, M, 3, ZelVideoTemporalMode_4}, {H, H, 3, ZelVideoTemporalMode_4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.scalability) + "/" + std::to_string(c.bitrate));
        // Complexity and frame rate play no part.
        ZelVideoOperatingMode mode;
        // The constructor takes bitrate before scalability, the reverse of the order in Case. The
        // table would expose a swap: high scalability with low bitrate expects 2 spatial layers,
        // low scalability with high bitrate expects 1.
        ASSERT_NE(ZelVideoOperatingModeConstruct(&mode, H, c.bitrate, c.scalability, H, Heap()), nullptr);
        EXPECT_EQ(ZelVideoOperatingModeGetNumberOfSpatialLayers(&mode), c.spatial);
        EXPECT_EQ(ZelVideoOperatingModeGetTemporalMode(&mode), c.temporal);
        ZelVideoOperatingModeDestruct(&mode);
    }
    // For modes 1 to 4 the numeric value of the mode is itself the layer count, so the loop
    // variable serves as both input and expected result.
    for (ZelVideoTemporalMode m = 1; m <= 4; ++m) EXPECT_EQ(ZelVideoTemporalModeGetNumberOfTemporalLayers(m), m);
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, and each EXPECT_DEATH
// statement runs in a child process, so the assertion ends that child and not the test run.
TEST(ZelVideoOperatingModeRulesDeathTest, TemporalModesOutsideOneToFourStop)
{
    for (ZelVideoTemporalMode m : {ZelVideoTemporalMode(ZelVideoTemporalModeDummy), ZelVideoTemporalMode(5)}) {
        EXPECT_DEATH(ZelVideoTemporalModeGetNumberOfTemporalLayers(m),
                     ZelAssertionRegex("0", "ZelVideoTemporalModeGetNumberOfTemporalLayers",
                                       "Video/CodecCommon/ZelVideoCodecCommonConfig"));
    }
    EXPECT_DEATH(ZelVideoEncoderDependencyLayerConfigConstructDefault_(nullptr, Heap()),
                 ZelAssertionRegex("x", "ZelVideoEncoderDependencyLayerConfigConstructDefault_",
                                   "Video/CodecCommon/ZelVideoCodecCommonConfig"));
}

// Returns a pointer into the record behind the handle, not a copy. It must not be used after the
// controller is destroyed, and is best fetched again after a setter has run.
const ZelVideoRateControllerS0Impl *Rc(const ZelVideoRateController *x)
{
    return ZelVideoRateControllerS0GetImpl_(&ZelVideoRateControllerGetImpl_(x)->content);
}

TEST(ZelVideoCodecDefaults, TheRateControllerAndItsQpRange)
{
    ZelVideoRateController rc;
    ASSERT_NE(ZelVideoRateControllerConstructDefault_(&rc, Heap()), nullptr);
    const ZelVideoRateControllerS0Impl *r = Rc(&rc);
    EXPECT_EQ(r->method, ZelVideoRateControllerMethod(ZelVideoRateControllerMethodFrameBased1));
    // The default starting QP of 40 lies above the default maximum of 37. This is a legal state,
    // since the range setter tested below does not require the initial QP to lie between the
    // limits.
    EXPECT_EQ(r->qpInit, 40u);
    EXPECT_EQ(r->qpMin, 15u);
    EXPECT_EQ(r->qpMax, 37u);
    EXPECT_FALSE(r->automaticMinMaxQpControl);
    EXPECT_TRUE(r->atba);
    EXPECT_EQ(r->atbaMaxTl0Percentage, 60u);
    EXPECT_EQ(r->codecMaxQp, 51u);
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    // The ratio list is checked through the XML output, which shows both its values and the order
    // in which they are written.
    ASSERT_TRUE(ZelVideoRateControllerEncodeToXml(&rc, "rateController", "", "", ZELVIDEOCODECCOMMONCONFIGAUTO_NAMESPACE, 0, &out));
    // Copied into a std::string because the text belongs to out, which is destroyed on the next
    // line.
    const std::string xml = ZelStringCStr(&out);
    ZelStringDestruct(&out);
    std::string ratios;
    // Each search restarts one character past the previous match, otherwise find would return the
    // same tag forever. The loop ends when no further opening tag is found.
    for (std::size_t at = xml.find("<bitAllocationRatioPercent>"); at != std::string::npos;
         at = xml.find("<bitAllocationRatioPercent>", at + 1)) {
        // The value is the text between the end of the opening tag and the next '<'. Each one is
        // followed by a space, so four entries give "60 60 20 10 " and a missing, extra or
        // reordered entry changes the string.
        const std::size_t from = at + std::string("<bitAllocationRatioPercent>").size();
        ratios += xml.substr(from, xml.find('<', from) - from) + " ";
    }
    EXPECT_EQ(ratios, "60 60 20 10 ") << xml;

    // The refusals in turn: minimum 40 above maximum 35, initial QP 52 above the codec maximum of
    // 51, maximum 52 above it, and both limits above it. The last case is accepted although 10
    // lies below its minimum of 20.
    struct Case {
        ZelUint qpInit, qpMin, qpMax, result;
    } cases[] = {{30, 40, 35, 3}, {52, 20, 40, 3}, {30, 20, 52, 3}, {30, 52, 52, 3}, {10, 20, 40, 0}};
    for (const Case &c : cases) {
        // A copy by value, so it keeps the old numbers even if the setter writes into the same
        // record. It is a shallow copy used just to compare plain fields, and must not be
        // destroyed as a record of its own.
        const ZelVideoRateControllerS0Impl before = *Rc(&rc);
        EXPECT_EQ(ZelVideoRateControllerSetQpRange_(&rc, c.qpInit, c.qpMin, c.qpMax), c.result) << c.qpInit << " " << c.qpMin;
        // Fetched anew so that the comparison reads whatever record the handle refers to after the
        // call.
        const ZelVideoRateControllerS0Impl *after = Rc(&rc);
        if (c.result != 0) {
            EXPECT_EQ(after->qpInit, before.qpInit);
            EXPECT_EQ(after->qpMin, before.qpMin);
            EXPECT_EQ(after->qpMax, before.qpMax);
        } else {
            EXPECT_EQ(after->qpInit, 10u); // outside the range, accepted
            EXPECT_EQ(after->qpMin, 20u);
            EXPECT_EQ(after->qpMax, 40u);
        }
    }
    ZelVideoRateControllerDestruct(&rc);
}

const ZelVideoEncoderTemporalLayerConfigS0Impl *Tl(const ZelVideoEncoderTemporalLayerConfig *x)
{
    return ZelVideoEncoderTemporalLayerConfigS0GetImpl_(&ZelVideoEncoderTemporalLayerConfigGetImpl_(x)->content);
}
// Takes the motion-estimation handle embedded in a temporal layer's record, so it is normally
// chained after Tl. The result lives no longer than that record.
const ZelVideoMeConfigS0Impl *Me(const ZelVideoMeConfig *x)
{
    return ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(x)->content);
}
const ZelVideoHierarchicalMeConfigS0Impl *Hme(const ZelVideoHierarchicalMeConfig *x)
{
    return ZelVideoHierarchicalMeConfigS0GetImpl_(&ZelVideoHierarchicalMeConfigGetImpl_(x)->content);
}

TEST(ZelVideoCodecDefaults, TheTemporalLayerAloneKeepsTheBaseValues)
{
    ZelVideoEncoderTemporalLayerConfig tl;
    ASSERT_NE(ZelVideoEncoderTemporalLayerConfigConstructDefault_(&tl, Heap()), nullptr);
    const ZelVideoEncoderTemporalLayerConfigS0Impl *t = Tl(&tl);
    EXPECT_EQ(t->qpDelta, 0);
    EXPECT_EQ(t->intraSkipMode, ZelVideoIntraSkipMode(ZelVideoIntraSkipModeAverage));
    EXPECT_EQ(t->intraCodingMode, ZelVideoIntraCodingMode(ZelVideoIntraCodingModeFast));
    EXPECT_EQ(t->earlySkipThresholdMode, ZelVideoEarlySkipThresholdMode(ZelVideoEarlySkipThresholdModeSlowest));
    const ZelVideoMeConfigS0Impl *me = Me(&t->MeConfig);
    EXPECT_EQ(me->method, ZelVideoMeMethod(ZelVideoMeMethodHierarchical));
    EXPECT_EQ(me->accuracyMode, ZelVideoMeAccuracyMode(ZelVideoMeAccuracyModeQtrPel));
    EXPECT_EQ(me->searchRangeX, 8u);
    EXPECT_EQ(me->searchRangeY, 8u);
    EXPECT_TRUE(me->earlySkip);
    EXPECT_TRUE(me->try16x16Me);
    EXPECT_TRUE(me->try8x8Me);
    EXPECT_FALSE(me->try4x4Me);
    EXPECT_EQ(me->maxNumberOfReferenceFrames, 1u);
    EXPECT_TRUE(me->singleSubpelSearch);
    // On its own the layer has 8 for srX. The dependency layer test below expects 4 in the same
    // field, so the two sets of defaults must be kept apart when either is changed.
    const ZelVideoHierarchicalMeConfigS0Impl *hme = Hme(&t->hierarchicalMeConfig);
    EXPECT_EQ(hme->sparseX, 2u);
    EXPECT_EQ(hme->srX, 8u);
    EXPECT_EQ(hme->srY, 8u);
    EXPECT_EQ(hme->blkSize, 4u);
    // The layer holds the only references to its member records.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&t->MeConfig.sp), 1);
    ZelVideoEncoderTemporalLayerConfigDestruct(&tl);
}

TEST(ZelVideoCodecDefaults, TheDependencyLayerHasOneQualityLayerAndFourDistinctTemporalLayers)
{
    ZelVideoEncoderDependencyLayerConfig dl;
    ASSERT_NE(ZelVideoEncoderDependencyLayerConfigConstructDefault_(&dl, Heap()), nullptr);
    const ZelVideoEncoderDependencyLayerConfigS0Impl *d =
        ZelVideoEncoderDependencyLayerConfigS0GetImpl_(&ZelVideoEncoderDependencyLayerConfigGetImpl_(&dl)->content);
    EXPECT_EQ(d->spatialMode, ZelVideoSpatialMode(ZelVideoSpatialModeEmpty));
    EXPECT_EQ(d->numQualityLayers, 1u);
    EXPECT_EQ(d->width, 0u);
    // An ASSERT, not an EXPECT, because the next statement reads element 0 and must not run on an
    // empty vector.
    ASSERT_EQ(ZelVector_ZelVideoEncoderQualityLayerConfigSize(&d->qualityLayerConfigs), 1u);
    const ZelVideoEncoderQualityLayerConfigS0Impl *q = ZelVideoEncoderQualityLayerConfigS0GetImpl_(
        &ZelVideoEncoderQualityLayerConfigGetImpl_(ZelVector_ZelVideoEncoderQualityLayerConfigAt(&d->qualityLayerConfigs, 0))->content);
    EXPECT_EQ(q->entropyCodingMode, ZelVideoEntropyCodingMode(ZelVideoEntropyCodingModeCavlc));
    EXPECT_EQ(q->profileIdc, 66u);
    EXPECT_TRUE(q->deblockingOffset);
    EXPECT_EQ(Rc(&q->rateController)->qpMax, 37u);
    ASSERT_EQ(ZelVector_ZelVideoEncoderTemporalLayerConfigSize(&d->temporalLayerConfigs), 4u);
    // Differences from the stand-alone temporal layer: layers 0 and 1 use the slow intra skip mode
    // and a search range of 16 instead of 8, layer 2 keeps the base values for these fields, and
    // layer 3 drops to half-pel accuracy. All four use 4 for srX.
    struct Want {
        ZelVideoIntraSkipMode skip;
        ZelVideoMeAccuracyMode accuracy;
        ZelUint range, hme;
    } want[4] = {{ZelVideoIntraSkipModeSlow, ZelVideoMeAccuracyModeQtrPel, 16, 4},
                 {ZelVideoIntraSkipModeSlow, ZelVideoMeAccuracyModeQtrPel, 16, 4},
                 {ZelVideoIntraSkipModeAverage, ZelVideoMeAccuracyModeQtrPel, 8, 4},
                 {ZelVideoIntraSkipModeAverage, ZelVideoMeAccuracyModeHalPel, 8, 4}};
    // Holds the address of the shared object behind each layer's MeConfig. Equal field values
    // would not reveal two layers sharing one object, but equal addresses do.
    const void *records[4];
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ZelVideoEncoderTemporalLayerConfigS0Impl *t = Tl(ZelVector_ZelVideoEncoderTemporalLayerConfigAt(&d->temporalLayerConfigs, ZelSizeT(i)));
        EXPECT_EQ(t->intraSkipMode, want[i].skip);
        const ZelVideoMeConfigS0Impl *me = Me(&t->MeConfig);
        EXPECT_EQ(me->accuracyMode, want[i].accuracy);
        EXPECT_EQ(me->searchRangeX, want[i].range);
        EXPECT_EQ(me->searchRangeY, want[i].range);
        EXPECT_EQ(Hme(&t->hierarchicalMeConfig)->srX, want[i].hme);
        records[i] = t->MeConfig.sp.object;
        // Compares each layer with those before it, which covers all six pairs of the four layers.
        for (int j = 0; j < i; ++j) EXPECT_NE(records[i], records[j]);
    }
    // A change to layer 0's record leaves the others.
    ZelVideoEncoderTemporalLayerConfig *layer0 = ZelVector_ZelVideoEncoderTemporalLayerConfigAt(&d->temporalLayerConfigs, 0);
    // The change is made on a separate handle and then stored back with the layer's setter.
    // Destroying me0 before the check shows that the layer keeps the new value alive by itself.
    ZelVideoMeConfig me0;
    ASSERT_NE(ZelVideoMeConfigConstructCopy(&me0, &Tl(layer0)->MeConfig), nullptr);
    ASSERT_NE(ZelVideoMeConfigSetSearchRangeX(&me0, 99), nullptr);
    ASSERT_NE(ZelVideoEncoderTemporalLayerConfigSetMeConfig(layer0, &me0), nullptr);
    ZelVideoMeConfigDestruct(&me0);
    // Goes through Tl and Me again instead of reusing an earlier pointer, since setting the config
    // may change which record the layer refers to.
    EXPECT_EQ(Me(&Tl(layer0)->MeConfig)->searchRangeX, 99u);
    // Layer 1 started with the same range of 16 as layer 0, so a record shared between the two
    // would show 99 here.
    EXPECT_EQ(Me(&Tl(ZelVector_ZelVideoEncoderTemporalLayerConfigAt(&d->temporalLayerConfigs, 1))->MeConfig)->searchRangeX, 16u);
    ZelVideoEncoderDependencyLayerConfigDestruct(&dl);
}

TEST(ZelVideoCodecDefaults, TheOtherRecords)
{
    ZelVideoBackgroundRefresh br;
    ASSERT_NE(ZelVideoBackgroundRefreshConstructDefault_(&br, Heap()), nullptr);
    const ZelVideoBackgroundRefreshS0Impl *b = ZelVideoBackgroundRefreshS0GetImpl_(&ZelVideoBackgroundRefreshGetImpl_(&br)->content);
    EXPECT_EQ(b->qpStep, 1);
    EXPECT_EQ(b->minQp, 25);
    EXPECT_TRUE(b->flatBackgroundCleanup);
    ZelVideoBackgroundRefreshDestruct(&br);

    ZelVideoGracefulDegradationConfig gd;
    ASSERT_NE(ZelVideoGracefulDegradationConfigConstructDefault_(&gd, Heap()), nullptr);
    const ZelVideoGracefulDegradationConfigS0Impl *g =
        ZelVideoGracefulDegradationConfigS0GetImpl_(&ZelVideoGracefulDegradationConfigGetImpl_(&gd)->content);
    EXPECT_TRUE(g->enable);
    EXPECT_TRUE(g->automaticParameterControl);
    EXPECT_EQ(g->lowestTemporalLevel, 3u);
    // Joins a vector's values with a space after each, so one string comparison checks length,
    // order and content. The end pointer is one past the last element, and an empty vector gives
    // an empty string.
    auto list = [](const ZelVector_ZelUint *v) {
        std::string s;
        for (const ZelUint *p = v->begin; p != v->end; ++p) s += std::to_string(*p) + " ";
        return s;
    };
    // The three tables line up by position: in each place the lower threshold of 30 is below the
    // drop-one value, which is below the drop-two value, for example 30, 37 and 44 in the first.
    EXPECT_EQ(list(&g->tblDropOneLevelQpThreshold), "37 37 39 40 ");
    EXPECT_EQ(list(&g->tblDropTwoLevelsQpThreshold), "44 44 46 48 ");
    EXPECT_EQ(list(&g->tblQpLowerThreshold), "30 30 30 30 ");
    ZelVideoGracefulDegradationConfigDestruct(&gd);

    ZelVideoAdaptiveFrameRateConfig afr;
    ASSERT_NE(ZelVideoAdaptiveFrameRateConfigConstructDefault_(&afr, Heap()), nullptr);
    const ZelVideoAdaptiveFrameRateConfigS0Impl *a =
        ZelVideoAdaptiveFrameRateConfigS0GetImpl_(&ZelVideoAdaptiveFrameRateConfigGetImpl_(&afr)->content);
    EXPECT_TRUE(a->enable);
    EXPECT_EQ(a->lowFps, 30u);
    ZelVideoAdaptiveFrameRateConfigDestruct(&afr);
}

// Every built-in default gives everything back when any of its allocations is refused.
TEST(ZelVideoCodecDefaults, RefusedAllocationsLeaveNothingBehind)
{
    // The body runs with allocations being refused, so construction may return null. The object is
    // destroyed only after a successful construction; after a failure the constructor itself must
    // already have released what it took.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoEncoderDependencyLayerConfig dl;
        if (ZelVideoEncoderDependencyLayerConfigConstructDefault_(&dl, ledger) != nullptr) ZelVideoEncoderDependencyLayerConfigDestruct(&dl);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoEncoderTemporalLayerConfig tl;
        if (ZelVideoEncoderTemporalLayerConfigConstructDefault_(&tl, ledger) != nullptr) ZelVideoEncoderTemporalLayerConfigDestruct(&tl);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoGracefulDegradationConfig gd;
        if (ZelVideoGracefulDegradationConfigConstructDefault_(&gd, ledger) != nullptr) ZelVideoGracefulDegradationConfigDestruct(&gd);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoRateController rc;
        if (ZelVideoRateControllerConstructDefault_(&rc, ledger) != nullptr) ZelVideoRateControllerDestruct(&rc);
    });
    // The two records are built independently in one body, so a refusal that stops the first still
    // lets the second be tried, and each is destroyed on its own result.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoBackgroundRefresh br;
        if (ZelVideoBackgroundRefreshConstructDefault_(&br, ledger) != nullptr) ZelVideoBackgroundRefreshDestruct(&br);
        ZelVideoAdaptiveFrameRateConfig afr;
        if (ZelVideoAdaptiveFrameRateConfigConstructDefault_(&afr, ledger) != nullptr) ZelVideoAdaptiveFrameRateConfigDestruct(&afr);
    });
}

} // namespace codec_defaults_test
