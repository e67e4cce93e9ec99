// The encoder configuration: built from operating modes and dependency modes, the profile rules
// and their check, the accessors, copy on write and deep copies, the XML form (member order,
// optional members, validated by xmllint against the schema), and every constructor, clone and
// rewrite under the refusing allocator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestText.h"

namespace {

// Short names for the three levels, so that a call such as Build(H, L, M) reads as complexity
// High, bit rate Low, scalability Med.
constexpr ZelUint L = ZelVideoOperatingModeLevelLow, M = ZelVideoOperatingModeLevelMed, H = ZelVideoOperatingModeLevelHigh;

// The result points into the record behind the handle. A write to a handle that shares its record
// moves it to a new one, so the tests call this again after a setter instead of keeping the
// pointer.
const ZelH264EncoderConfigS0Impl *ConfigFields(const ZelH264EncoderConfig *c)
{
    return ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(c)->content);
}
// The index is checked against the entries held by the vector and not against numDependencyLayers.
// The two can differ: after dependency mode 0 a configuration uses one layer and still holds two
// entries.
const ZelVideoEncoderDependencyLayerConfigS0Impl *Layer(const ZelH264EncoderConfig *c, std::size_t i)
{
    const auto &v = ConfigFields(c)->dependencyLayerConfigs;
    EXPECT_LT(i, std::size_t(v.end - v.begin));
    return ZelVideoEncoderDependencyLayerConfigS0GetImpl_(&ZelVideoEncoderDependencyLayerConfigGetImpl_(&v.begin[i])->content);
}
// The quality layer index defaults to 0 because a built configuration has one quality layer in
// each dependency layer. The scalable profile test adds a second one and passes 1.
const ZelVideoEncoderQualityLayerConfigS0Impl *Quality(const ZelH264EncoderConfig *c, std::size_t i, std::size_t q = 0)
{
    const auto &v = Layer(c, i)->qualityLayerConfigs;
    return ZelVideoEncoderQualityLayerConfigS0GetImpl_(&ZelVideoEncoderQualityLayerConfigGetImpl_(&v.begin[q])->content);
}
// Here i picks the dependency layer and t the temporal entry inside it. Me and Hme build on this,
// so all three take their indices in the same order.
const ZelVideoEncoderTemporalLayerConfigS0Impl *Temporal(const ZelH264EncoderConfig *c, std::size_t i, std::size_t t)
{
    const auto &v = Layer(c, i)->temporalLayerConfigs;
    return ZelVideoEncoderTemporalLayerConfigS0GetImpl_(&ZelVideoEncoderTemporalLayerConfigGetImpl_(&v.begin[t])->content);
}
const ZelVideoMeConfigS0Impl *Me(const ZelH264EncoderConfig *c, std::size_t i, std::size_t t)
{
    return ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(&Temporal(c, i, t)->MeConfig)->content);
}
const ZelVideoHierarchicalMeConfigS0Impl *Hme(const ZelH264EncoderConfig *c, std::size_t i, std::size_t t)
{
    return ZelVideoHierarchicalMeConfigS0GetImpl_(&ZelVideoHierarchicalMeConfigGetImpl_(&Temporal(c, i, t)->hierarchicalMeConfig)->content);
}
// The rate controller hangs on a quality layer, and this reads the one of quality layer 0 in
// dependency layer i.
const ZelVideoRateControllerS0Impl *Rate(const ZelH264EncoderConfig *c, std::size_t i)
{
    return ZelVideoRateControllerS0GetImpl_(&ZelVideoRateControllerGetImpl_(&Quality(c, i)->rateController)->content);
}

// The destructor body releases the configurations before the members are destroyed, so the ledger
// allocator they were built from is still alive then. GoogleTest calls TearDown before the
// destructor, which means that this release comes after ZelH264EncoderConfigUninitialize.
class H264EncoderConfig : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test builds a configuration
    // without an initialised module.
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderConfigInitialize()); }
    void TearDown() override { ZelH264EncoderConfigUninitialize(); }

    // A configuration built from the mode (framerate Med), released at the end of the test.
    ZelH264EncoderConfig *Build(ZelUint c, ZelUint r, ZelUint s)
    {
        ZelVideoOperatingMode mode;
        EXPECT_NE(ZelVideoOperatingModeConstruct(&mode, c, r, s, M, ledger_), nullptr);
        // The address of the new element is handed out to the test. It holds only while the vector
        // does not reallocate, which is why a test calls Reserve before its first Build.
        configs_.emplace_back();
        ZelH264EncoderConfig *cfg = &configs_.back();
        EXPECT_NE(ZelH264EncoderConfigConstructFromOperatingMode_(cfg, &mode, ledger_), nullptr);
        // The mode is released before the configuration is returned, so the configuration has to
        // keep its own hold on it. The tests read currentOperatingMode long after this point.
        ZelVideoOperatingModeDestruct(&mode);
        return cfg;
    }
    ~H264EncoderConfig() override
    {
        for (auto &c : configs_) ZelH264EncoderConfigDestruct(&c);
    }

    ZelLedgerAllocator ledger_;
    std::vector<ZelH264EncoderConfig> configs_ = std::vector<ZelH264EncoderConfig>();
    // Sixteen is above the largest number of Build calls in one test, which is seven in the
    // profile check. A seventeenth would move the elements and leave the pointers returned earlier
    // dangling.
    void Reserve() { configs_.reserve(16); }
};

TEST_F(H264EncoderConfig, MedMedMedGivesTwoLayersTemporalMode4AndProfiles66And83)
{
    Reserve();
    // This one is constructed outside configs_, so the fixture does not release it and the test
    // has to do so at its end.
    ZelH264EncoderConfig def;
    ZelH264EncoderConfigConstructDefault_(&def, ledger_);
    // The same expectations run on the default configuration and on the built one, which pins the
    // default to mode Med, Med, Med. The casts give both list elements one pointer type, as the
    // initializer list needs.
    for (const ZelH264EncoderConfig *c : {static_cast<const ZelH264EncoderConfig *>(&def), static_cast<const ZelH264EncoderConfig *>(Build(M, M, M))}) {
        const auto *f = ConfigFields(c);
        EXPECT_EQ(f->numDependencyLayers, 2);
        EXPECT_EQ(f->dependencyLayerConfigs.end - f->dependencyLayerConfigs.begin, 2);
        EXPECT_EQ(f->temporalMode, ZelVideoTemporalMode_4);
        EXPECT_EQ(f->deblocking, ZelVideoDeblockingNormalWithMismatchOnNonTl0);
        EXPECT_EQ(f->decodingLoopMode, ZelVideoDecodingLoopModeNonRSingle);
        EXPECT_EQ(f->spatialFilter, ZelSpatialFilterNone);
        EXPECT_EQ(f->ageBasedEncodingMode, ZelVideoAgeBasedEncodingModeDropFrames);
        EXPECT_EQ(f->width, 352);
        EXPECT_EQ(f->height, 288);
        EXPECT_EQ(f->maxThreads, 1);
        EXPECT_TRUE(f->preprocess);
        EXPECT_TRUE(f->syntheticAutoConfigure);
        EXPECT_TRUE(f->tailSliceAggregationOn);
        EXPECT_EQ(f->numberOfTl0RefFrames, 1u);
        EXPECT_EQ(f->activeCodecVersion, 2u);
        EXPECT_EQ(f->frameAgeLevelCount, 4);
        // No optional member is marked present after construction.
        EXPECT_EQ(f->presence[0], 0u);
        EXPECT_EQ(Layer(c, 0)->spatialMode, ZelVideoSpatialModeOneToOne);
        EXPECT_EQ(Layer(c, 1)->spatialMode, ZelVideoSpatialModeOneToTwo);
        EXPECT_EQ(Quality(c, 0)->profileIdc, 66u);
        EXPECT_EQ(Quality(c, 0)->transformSelection, ZelVideoTransformSelection_4x4Only);
        EXPECT_EQ(Quality(c, 1)->profileIdc, 83u);
        EXPECT_EQ(Quality(c, 1)->transformSelection, ZelVideoTransformSelection_8x8Only);
        for (std::size_t i : {0u, 1u}) {
            EXPECT_EQ(Rate(c, i)->qpMin, 15u);
            EXPECT_EQ(Rate(c, i)->qpMax, 37u);
            EXPECT_EQ(Quality(c, i)->entropyCodingMode, ZelVideoEntropyCodingModeCavlc);
        }
        // The mode kept inside the configuration is read back here, although the object it was
        // built from is already destructed.
        const auto *mode = ZelVideoOperatingModeS0GetImpl_(&ZelVideoOperatingModeGetImpl_(&f->currentOperatingMode)->content);
        EXPECT_EQ(mode->complexity, M);
        EXPECT_EQ(mode->scalability, M);
        EXPECT_TRUE(ZelH264EncoderConfigCheckProfileSettings(c));
        // The second argument is the number of layers in use. Two layers have one doubling step
        // between them and give mask 1, while a single layer has none and gives 0.
        EXPECT_EQ(ZelH264EncoderConfigGetDyadicLayerMask(c, 2), 1u);
        EXPECT_EQ(ZelH264EncoderConfigGetDyadicLayerMask(c, 1), 0u);
    }
    ZelH264EncoderConfigDestruct(&def);
}

TEST_F(H264EncoderConfig, CpuProfileAndTemporalEntriesFollowTheMode)
{
    Reserve();
    // Complexity Low with bit rate Low is profile 2 (try16x16 in every layer, try4x4 in the
    // base); bit rate Med there is profile 1 (Fast intra, a coarse search range of 4); High
    // complexity always profile 3 (complexity adjustment of aged frames).
    const ZelH264EncoderConfig *p2 = Build(L, L, M);
    EXPECT_EQ(Temporal(p2, 0, 0)->intraCodingMode, ZelVideoIntraCodingModeFull);
    EXPECT_EQ(Hme(p2, 0, 0)->srX, 8u);
    EXPECT_TRUE(Me(p2, 0, 0)->try4x4Me);
    const ZelH264EncoderConfig *p1 = Build(L, M, M);
    EXPECT_EQ(Temporal(p1, 0, 0)->intraCodingMode, ZelVideoIntraCodingModeFast);
    // Read from dependency layer 1, while the neighbouring checks read layer 0, so the coarse
    // range is seen to hold above the base as well.
    EXPECT_EQ(Hme(p1, 1, 0)->srX, 4u);
    EXPECT_FALSE(Me(p1, 0, 0)->try4x4Me);
    EXPECT_TRUE(Me(p1, 0, 0)->try16x16Me);
    EXPECT_FALSE(Me(p1, 1, 0)->try16x16Me);
    EXPECT_EQ(Temporal(p1, 0, 2)->intraSkipMode, ZelVideoIntraSkipModeAverage);
    // The accuracy depends on the temporal entry: entry 3 works in half-pel steps while entry 2 of
    // the same layer still uses quarter-pel.
    EXPECT_EQ(Me(p1, 0, 3)->accuracyMode, ZelVideoMeAccuracyModeHalPel);
    EXPECT_EQ(Me(p1, 0, 2)->accuracyMode, ZelVideoMeAccuracyModeQtrPel);
    EXPECT_EQ(ConfigFields(p1)->ageBasedEncodingMode, ZelVideoAgeBasedEncodingModeDropFrames);
    // The rate is varied over its three levels to show that it has no influence here. The streamed
    // value names the level at which a check failed.
    for (ZelUint r : {L, M, H})
        EXPECT_EQ(ConfigFields(Build(H, r, M))->ageBasedEncodingMode, ZelVideoAgeBasedEncodingModeComplexityAdjustment) << r;
    // Bit rate and scalability Low: temporal mode 2, temporal layer 1 from entry 3 (range 8).
    const ZelH264EncoderConfig *t2 = Build(L, L, L);
    EXPECT_EQ(ConfigFields(t2)->temporalMode, ZelVideoTemporalMode_2);
    // t2 and p2 differ in scalability alone, so the gap between 8 and 16 for the same layer and
    // entry comes from the temporal mode. With two temporal layers, layer 1 is the highest and
    // takes the settings of entry 3.
    EXPECT_EQ(Me(t2, 0, 1)->searchRangeX, 8u);
    EXPECT_EQ(Me(p2, 0, 1)->searchRangeX, 16u);
    EXPECT_TRUE(Me(t2, 0, 1)->coefficientZeroing); // rate and scalability Low
    EXPECT_FALSE(Me(p2, 0, 1)->coefficientZeroing);
    // Without the Low scalability the flag depends on the temporal entry: for p2 it is off in
    // entry 1 and on in entry 2.
    EXPECT_TRUE(Me(p2, 0, 2)->coefficientZeroing);
    EXPECT_EQ(Me(p2, 0, 0)->method, ZelVideoMeMethodHierarchical);
    EXPECT_EQ(Hme(p2, 0, 0)->sparseX, 2u);
    EXPECT_EQ(Hme(p2, 0, 0)->blkSize, 4u);
    EXPECT_EQ(ConfigFields(t2)->numDependencyLayers, 1); // scalability Low
}

TEST_F(H264EncoderConfig, LowRateHighComplexityIsOneCabac8x8LayerWithStrongFilters)
{
    Reserve();
    const ZelH264EncoderConfig *c = Build(H, L, M);
    const auto *f = ConfigFields(c);
    // Scalability is Med here just as in the Med, Med, Med case, which has two layers. The layer
    // count therefore follows from the combination of levels and not from scalability alone.
    EXPECT_EQ(f->numDependencyLayers, 1);
    EXPECT_EQ(Quality(c, 0)->entropyCodingMode, ZelVideoEntropyCodingModeCabac);
    EXPECT_EQ(Quality(c, 0)->transformSelection, ZelVideoTransformSelection_8x8Only);
    // The 8x8 transform in the base layer leads to 100. CABAC with the 4x4 transform would lead to
    // 77, as the profile check test shows.
    EXPECT_EQ(Quality(c, 0)->profileIdc, 100u);
    EXPECT_EQ(f->deblocking, ZelVideoDeblockingAlways3);
    EXPECT_EQ(f->decodingLoopMode, ZelVideoDecodingLoopModeAllDouble);
    EXPECT_EQ(f->spatialFilter, ZelSpatialFilterLevel1);
    EXPECT_TRUE(Me(c, 0, 0)->backgroundMe);
    EXPECT_FALSE(Me(c, 0, 0)->earlySkip);
    // The whole QP range lies higher than at bit rate Med: 20 to 42 here against 15 to 37 there.
    EXPECT_EQ(Rate(c, 0)->qpMin, 20u);
    EXPECT_EQ(Rate(c, 0)->qpMax, 42u);
    const auto *nb = ZelVideoNewBlockQualityEnhancerS0GetImpl_(
        &ZelVideoNewBlockQualityEnhancerGetImpl_(&Quality(c, 0)->newBlockQualityEnhancer)->content);
    EXPECT_FALSE(nb->enable);
    EXPECT_EQ(nb->qpDelta, 0);
    const auto *dr = ZelDynamicRangeS0GetImpl_(&ZelDynamicRangeGetImpl_(&f->dynamicRange)->content);
    EXPECT_EQ(dr->base128SlopeY, 115u);
    EXPECT_EQ(dr->maxY, 255u);
    const auto *tf = ZelTemporalFilterS0GetImpl_(&ZelTemporalFilterGetImpl_(&f->temporalFilter)->content);
    EXPECT_EQ(tf->lumaThresholdNonBackground, 5);
    const auto *gd = ZelVideoGracefulDegradationConfigS0GetImpl_(&ZelVideoGracefulDegradationConfigGetImpl_(&f->gracefulDegradation)->content);
    EXPECT_EQ(gd->lowestTemporalLevel, 2u);
    // Copying the range from begin to end into a std::vector compares the number of entries along
    // with their values, so a table with a missing or extra entry fails too.
    EXPECT_EQ(std::vector<ZelUint>(gd->tblDropOneLevelQpThreshold.begin, gd->tblDropOneLevelQpThreshold.end),
              (std::vector<ZelUint>{42, 42, 43, 44}));
    EXPECT_EQ(std::vector<ZelUint>(gd->tblQpLowerThreshold.begin, gd->tblQpLowerThreshold.end),
              (std::vector<ZelUint>{34, 34, 34, 34}));
    // qpMax by complexity at a Low rate: 44, 43, 42; Med rate: 37 and the Med thresholds.
    EXPECT_EQ(Rate(Build(L, L, M), 0)->qpMax, 44u);
    EXPECT_EQ(Rate(Build(M, L, M), 0)->qpMax, 43u);
    // The same table structure at bit rate Med, where lowestTemporalLevel is 3 instead of 2.
    const auto *gm = ZelVideoGracefulDegradationConfigS0GetImpl_(
        &ZelVideoGracefulDegradationConfigGetImpl_(&ConfigFields(Build(M, M, M))->gracefulDegradation)->content);
    EXPECT_EQ(gm->lowestTemporalLevel, 3u);
    EXPECT_EQ(std::vector<ZelUint>(gm->tblDropTwoLevelsQpThreshold.begin, gm->tblDropTwoLevelsQpThreshold.end),
              (std::vector<ZelUint>{44, 44, 46, 48}));
}

TEST_F(H264EncoderConfig, SettingAnotherModeRebuildsTheLayersAndLogsIt)
{
    Reserve();
    ZelH264EncoderConfig *c = Build(M, M, M);
    ZelVideoOperatingMode high;
    ASSERT_NE(ZelVideoOperatingModeConstruct(&high, M, H, H, M, ledger_), nullptr);
    {
        // The capture lives in its own block, so it ends before the checks on the rebuilt layers.
        ZelLogCapture log("all@ZelH264EncoderSettings");
        EXPECT_TRUE(ZelH264EncoderConfigSetOperatingMode(c, &high));
        // The text names complexity, rate and scalability but not the frame rate level, the fourth
        // level given to the constructor. The count of one also rules out a repeated message.
        EXPECT_EQ(log.Count("Changing the operating mode to : Med complexity High rate High scalability"), 1u);
    }
    // The configuration started with two layers, so the change has to append a third.
    EXPECT_EQ(ConfigFields(c)->numDependencyLayers, 3);
    EXPECT_EQ(Layer(c, 2)->spatialMode, ZelVideoSpatialModeOneToTwo);
    EXPECT_EQ(Quality(c, 2)->profileIdc, 83u);
    // Layer 1 was the top layer before and used the 8x8 transform. Now that layer 2 is on top it
    // has to go back to 4x4, so the change must rewrite the existing entries and not merely add
    // one.
    EXPECT_EQ(Quality(c, 1)->transformSelection, ZelVideoTransformSelection_4x4Only);
    EXPECT_EQ(Quality(c, 2)->transformSelection, ZelVideoTransformSelection_8x8Only);
    EXPECT_TRUE(ZelVideoOperatingModeEqual(&ConfigFields(c)->currentOperatingMode, &high));
    ZelVideoOperatingModeDestruct(&high);
}

TEST_F(H264EncoderConfig, DependencyModesFixTheLayerStructure)
{
    Reserve();
    // Each row gives a dependency mode, the number of layers it fixes and its temporal mode. Modes
    // 2 and 8 share temporal mode 4 and differ in layers, while 7 and 8 share three layers and
    // differ in temporal mode.
    const struct {
        ZelUint mode;
        ZelUint16 layers;
        ZelVideoTemporalMode temporal;
    } cases[] = {{0, 1, ZelVideoTemporalModeIPPP}, {2, 1, ZelVideoTemporalMode_4}, {4, 2, ZelVideoTemporalMode_2},
                 {7, 3, ZelVideoTemporalMode_2},   {8, 3, ZelVideoTemporalMode_4}};
    for (const auto &k : cases) {
        // A fresh configuration for each row starts with two layer entries. Modes 0 and 2
        // therefore leave two entries with one in use, mode 4 uses both, and modes 7 and 8 grow
        // the vector to three.
        ZelH264EncoderConfig *c = Build(M, M, M);
        EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(c, k.mode), 0u);
        EXPECT_EQ(ConfigFields(c)->numDependencyLayers, k.layers);
        EXPECT_EQ(ConfigFields(c)->temporalMode, k.temporal);
        // Entries are never removed: two stay when one is used.
        EXPECT_EQ(std::size_t(ConfigFields(c)->dependencyLayerConfigs.end - ConfigFields(c)->dependencyLayerConfigs.begin),
                  std::max<std::size_t>(2, k.layers));
        for (ZelUint16 j = 0; j < k.layers; ++j) {
            EXPECT_EQ(Layer(c, j)->numQualityLayers, 1);
            EXPECT_EQ(Layer(c, j)->spatialMode, j == 0 ? ZelVideoSpatialModeOneToOne : ZelVideoSpatialModeOneToTwo);
            EXPECT_EQ(Quality(c, j)->profileIdc, j == 0 ? 66u : 83u);
        }
        // One bit stands for each doubling step between neighbouring layers: one layer gives (1 <<
        // 0) - 1 = 0, two give 1, and three give (1 << 2) - 1 = 3.
        EXPECT_EQ(ZelH264EncoderConfigGetDyadicLayerMask(c, k.layers), (1u << (k.layers - 1)) - 1u);
    }
    // The largest accepted mode is 8, so 9 is the first value to hit the assertion. The death test
    // runs the call in a child process and the configuration in this process stays as it was.
    EXPECT_DEATH(ZelH264EncoderConfigConfigureDependencyMode(&configs_[0], 9),
                 ZelAssertionRegex("mode <= 8", "ZelH264EncoderConfigConfigureDependencyMode",
                                   "Video/H264/Codec/Encoder/ZelH264EncoderConfig"));
}

TEST_F(H264EncoderConfig, ProfileCheckNamesTheFirstViolation)
{
    Reserve();
    // The base values go into quality layer 0 of dependency layer 0, and upper is the profile
    // forced on dependency layer 1. A row that passes has no message.
    const struct {
        ZelUint base, baseEntropy, baseTransform, upper;
        bool ok;
        const char *message;
    } cases[] = {
        {66, ZelVideoEntropyCodingModeCavlc, ZelVideoTransformSelection_4x4Only, 83, true, nullptr},
        {66, ZelVideoEntropyCodingModeCabac, ZelVideoTransformSelection_4x4Only, 83, false,
         "Cabac entropy coding mode is not allowed in profile 66"},
        {77, ZelVideoEntropyCodingModeCabac, ZelVideoTransformSelection_8x8Only, 83, false,
         "8x8 transform is not allowed in profile 77"},
        {77, ZelVideoEntropyCodingModeCabac, ZelVideoTransformSelection_4x4Only, 86, false,
         "Profile value of if enhancement layer 86 with base layer profile 77 is not correct"},
        {100, ZelVideoEntropyCodingModeCabac, ZelVideoTransformSelection_8x8Only, 86, true, nullptr},
        {100, ZelVideoEntropyCodingModeCavlc, ZelVideoTransformSelection_8x8Only, 83, false,
         "Profile value of if enhancement layer 83 with base layer profile 100 is not correct"},
        {66, ZelVideoEntropyCodingModeCavlc, ZelVideoTransformSelection_4x4Only, 100, false,
         "Profile value of 100 for spatial layer 1 is not correct."},
    };
    for (const auto &k : cases) {
        ZelH264EncoderConfig *c = Build(M, M, M);
        auto *x = const_cast<ZelH264EncoderConfigS0Impl *>(ConfigFields(c));
        // The layer entries may share their records, so each is detached before it is written
        // through a cast. Detaching can replace the record, so q0 and q1 have to be looked up
        // afterwards; pointers taken earlier could lead to the old one.
        ZelVideoEncoderDependencyLayerConfigDetach_(&x->dependencyLayerConfigs.begin[0]);
        ZelVideoEncoderDependencyLayerConfigDetach_(&x->dependencyLayerConfigs.begin[1]);
        auto *q0 = const_cast<ZelVideoEncoderQualityLayerConfig *>(&Layer(c, 0)->qualityLayerConfigs.begin[0]);
        auto *q1 = const_cast<ZelVideoEncoderQualityLayerConfig *>(&Layer(c, 1)->qualityLayerConfigs.begin[0]);
        ZelVideoEncoderQualityLayerConfigSetProfileIdc(q0, k.base);
        ZelVideoEncoderQualityLayerConfigSetEntropyCodingMode(q0, k.baseEntropy);
        ZelVideoEncoderQualityLayerConfigSetTransformSelection(q0, k.baseTransform);
        ZelVideoEncoderQualityLayerConfigSetProfileIdc(q1, k.upper);
        // The capture starts after the settings are written, so that the records counted below
        // come from the check.
        ZelLogCapture log("all@ZelH264EncoderSettings");
        EXPECT_EQ(ZelH264EncoderConfigCheckProfileSettings(c), k.ok) << k.base << " " << k.upper;
        if (k.message != nullptr) {
            // Exactly one record is expected even though a row may break several rules, because
            // the check stops at the first violation. The assertion also guards the access to
            // records[0].
            ASSERT_EQ(log.records.size(), 1u);
            EXPECT_EQ(log.records[0].message, k.message);
            EXPECT_EQ(log.records[0].level, ZEL_LOGLEVEL_ERROR);
        }
        // The profile rule puts the right values back.
        ASSERT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(c));
        // The first quality layer of the upper dependency layer gets 83 again in each row,
        // whichever profile the row had forced on it.
        EXPECT_EQ(Quality(c, 1)->profileIdc, 83u);
        // The transform is looked at before the entropy coding. The row with 77, CABAC and 8x8
        // ends at 100, CABAC with 4x4 gives 77, and CAVLC with 4x4 gives 66.
        EXPECT_EQ(Quality(c, 0)->profileIdc, k.baseTransform != ZelVideoTransformSelection_4x4Only ? 100u
                                             : k.baseEntropy == ZelVideoEntropyCodingModeCabac  ? 77u
                                                                                                 : 66u);
    }
}

// Every quality layer above quality layer 0 codes scalable slices: the profile rule gives it
// the scalable baseline profile, or the scalable high profile where it uses CABAC or the 8x8
// transform, and the check measures the layers of the next dependency layer against the
// non-scalable base alone.
TEST_F(H264EncoderConfig, QualityLayersAboveTheFirstTakeAScalableProfile)
{
    Reserve();
    // The settings of a row go to the added quality layer, and wanted is the profile that layer
    // should get. Either CABAC or the 8x8 transform is enough on its own for 86.
    const struct {
        ZelUint entropy, transform, wanted;
    } cases[] = {
        {ZelVideoEntropyCodingModeCavlc, ZelVideoTransformSelection_4x4Only, 83},
        {ZelVideoEntropyCodingModeCabac, ZelVideoTransformSelection_4x4Only, 86},
        {ZelVideoEntropyCodingModeCavlc, ZelVideoTransformSelection_8x8Only, 86},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "entropy " << k.entropy << " transform " << k.transform);
        ZelH264EncoderConfig *c = Build(M, M, M);
        auto *x = const_cast<ZelH264EncoderConfigS0Impl *>(ConfigFields(c));
        // The loop below indexes two dependency layers, so the test stops here if there are not
        // two.
        ASSERT_EQ(x->numDependencyLayers, 2u);
        for (std::size_t d = 0; d < 2; ++d) {
            // Detaching comes before the lookup of dl, since it can give the entry a new record
            // and dl has to point into that one.
            ZelVideoEncoderDependencyLayerConfigDetach_(&x->dependencyLayerConfigs.begin[d]);
            auto *dl = const_cast<ZelVideoEncoderDependencyLayerConfigS0Impl *>(Layer(c, d));
            ZelVideoEncoderQualityLayerConfig second{};
            // A clone gives the second layer records of its own, so the two setters below cannot
            // reach the first quality layer it was made from.
            ASSERT_NE(ZelVideoEncoderQualityLayerConfigClone(&second, &dl->qualityLayerConfigs.begin[0]), nullptr);
            ZelVideoEncoderQualityLayerConfigSetEntropyCodingMode(&second, k.entropy);
            ZelVideoEncoderQualityLayerConfigSetTransformSelection(&second, k.transform);
            // The vector keeps its own hold on the element, which is why the local one can be
            // destructed right after. The push can move the elements, but dl points to the record
            // that owns the vector and stays valid.
            ASSERT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&dl->qualityLayerConfigs, &second));
            ZelVideoEncoderQualityLayerConfigDestruct(&second);
            // The number of layers in use is kept apart from the length of the vector, so pushing
            // an element does not raise it.
            dl->numQualityLayers = 2;
        }
        ASSERT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(c));
        EXPECT_EQ(Quality(c, 0, 0)->profileIdc, 66u);
        EXPECT_EQ(Quality(c, 0, 1)->profileIdc, k.wanted);
        // This layer uses the 8x8 transform from the Med mode and still gets 83. The rule that
        // leads to 86 applies to the quality layers above it.
        EXPECT_EQ(Quality(c, 1, 0)->profileIdc, 83u);
        EXPECT_EQ(Quality(c, 1, 1)->profileIdc, k.wanted);
        ZelLogCapture log("all@ZelH264EncoderSettings");
        // In the last two rows a layer with 86 stands in a configuration whose base has 66, and
        // the check still has to pass without logging anything.
        EXPECT_TRUE(ZelH264EncoderConfigCheckProfileSettings(c));
        EXPECT_EQ(log.records.size(), 0u);
    }
}

TEST_F(H264EncoderConfig, AccessorsOfSizeAspectAndMotionSettings)
{
    Reserve();
    ZelH264EncoderConfig *c = Build(M, M, M);
    // Status 2 does not mean that nothing was stored: the zero dimension becomes 16 and the other
    // one is taken as given.
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(c, 0, 720), 2u);
    EXPECT_EQ(ConfigFields(c)->width, 16);
    EXPECT_EQ(ConfigFields(c)->height, 720);
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(c, 1280, 0), 2u);
    EXPECT_EQ(ConfigFields(c)->height, 16);
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(c, 1280, 720), 0u);
    // A zero in the aspect ratio and a null configuration both give status 3.
    EXPECT_EQ(ZelH264EncoderConfigSetSar(c, 0, 11), 3u);
    EXPECT_EQ(ZelH264EncoderConfigSetSar(nullptr, 12, 11), 3u);
    EXPECT_EQ(ZelH264EncoderConfigSetSar(c, 12, 11), 0u);
    ZelUint16 w = 0, h = 0;
    ZelH264EncoderConfigGetSar(c, &w, &h);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 11);
    // For a null configuration the getter reports 1:1. The variables still hold 12 and 11 from the
    // call before, so the check proves that both are overwritten.
    ZelH264EncoderConfigGetSar(nullptr, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // The addresses are compared, because the getter returns the record held by the configuration
    // and not a copy of it.
    EXPECT_EQ(ZelH264EncoderConfigGetMeConfig(c, 1, 3), &Temporal(c, 1, 3)->MeConfig);
    EXPECT_EQ(ZelH264EncoderConfigGetHierarchicalMeConfig(c, 0, 2), &Temporal(c, 0, 2)->hierarchicalMeConfig);
    EXPECT_EQ(ZelH264EncoderConfigGetAllocator(c), ledger_.get());
    // A layer has four temporal entries here, so index 4 is the first one out of range. Entry 3
    // was accepted above.
    EXPECT_DEATH(ZelH264EncoderConfigGetMeConfig(c, 0, 4),
                 ZelAssertionRegex("me", "ZelH264EncoderConfigGetMeConfig", "Video/H264/Codec/Encoder/ZelH264EncoderConfig"));
    EXPECT_DEATH(ZelH264EncoderConfigGetHierarchicalMeConfig(c, 3, 0),
                 ZelAssertionRegex("hme", "ZelH264EncoderConfigGetHierarchicalMeConfig",
                                   "Video/H264/Codec/Encoder/ZelH264EncoderConfig"));
}

TEST_F(H264EncoderConfig, CopiesAreWrittenOnAndClonesShareNothing)
{
    Reserve();
    ZelH264EncoderConfig *c = Build(M, M, M);
    ZelH264EncoderConfig copy, clone;
    ZelH264EncoderConfigConstructCopy(&copy, c);
    // This write separates the outer record of the copy from the original. The records nested
    // below can still be shared, which is what the change of mode afterwards puts to the test.
    ASSERT_NE(ZelH264EncoderConfigSetWidth(&copy, 640), nullptr);
    EXPECT_EQ(ConfigFields(c)->width, 352);
    EXPECT_EQ(ConfigFields(&copy)->width, 640);
    // A new mode on the copy reaches into the nested records of the copy alone.
    ZelVideoOperatingMode low;
    ASSERT_NE(ZelVideoOperatingModeConstruct(&low, H, L, M, M, ledger_), nullptr);
    ASSERT_TRUE(ZelH264EncoderConfigSetOperatingMode(&copy, &low));
    EXPECT_EQ(Quality(&copy, 0)->entropyCodingMode, ZelVideoEntropyCodingModeCabac);
    EXPECT_EQ(Quality(c, 0)->entropyCodingMode, ZelVideoEntropyCodingModeCavlc);
    // The new mode would bring 42 here and switch backgroundMe on. The original keeping its old
    // values shows that the rate controller and motion records were not written in place.
    EXPECT_EQ(Rate(c, 0)->qpMax, 37u);
    EXPECT_FALSE(Me(c, 0, 0)->backgroundMe);
    EXPECT_EQ(ConfigFields(c)->numDependencyLayers, 2);
    ASSERT_NE(ZelH264EncoderConfigClone(&clone, c), nullptr);
    // The clone is compared by address at three depths, the outer record, a dependency layer and a
    // motion record, because sharing at a deeper level would not show at the top. Equal values
    // then confirm that the content came along.
    EXPECT_NE(ZelH264EncoderConfigGetImpl_(&clone), ZelH264EncoderConfigGetImpl_(c));
    EXPECT_NE(Layer(&clone, 1), Layer(c, 1));
    EXPECT_NE(Me(&clone, 1, 3), Me(c, 1, 3));
    EXPECT_EQ(Me(&clone, 1, 3)->searchRangeX, Me(c, 1, 3)->searchRangeX);
    EXPECT_EQ(Quality(&clone, 1)->profileIdc, 83u);
    ZelVideoOperatingModeDestruct(&low);
    ZelH264EncoderConfigDestruct(&clone);
    ZelH264EncoderConfigDestruct(&copy);
}

// The string is built with the default allocator and copied into a std::string before it is
// destructed. EXPECT is used because the ASSERT macros cannot be used in a function that returns a
// value.
std::string Write(const ZelH264EncoderConfig *c, const char *name)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelH264EncoderConfigEncodeToXml(c, name, "", ZELH264ENCODERCONFIGAUTO_NAMESPACE, "", 0, &out));
    std::string text = zeltest::Str(&out);
    ZelStringDestruct(&out);
    return text;
}

TEST_F(H264EncoderConfig, XmlWritesTheMembersInSchemaOrderAndXmllintAcceptsIt)
{
    Reserve();
    ZelH264EncoderConfig *c = Build(M, M, M);
    // dependencyLayerConfigs stands twice because each of the two layers is written as an element
    // of its own, with no element around the pair. threadAffinity is missing because it has not
    // been set yet.
    const std::vector<std::string> order = {
        "currentOperatingMode", "preprocess", "maxThreads", "width", "height", "sarWidth", "sarHeight", "synthetic",
        "syntheticAutoConfigure", "decodingLoopMode", "allRef", "annexB", "idrPicId1BitPrec", "numberOfTl0RefFrames",
        "activeCodecVersion", "deblocking", "temporalFilter", "backgroundRefresh", "tailSliceAggregationOn",
        "ageBasedEncodingMode", "frameAgeLevelCount", "frameAgeLevel", "reconstructAllTemporalLayers", "spatialFilter",
        "dynamicRange", "efficientEnhancementLayerEncoding", "mbWalkRefresh", "gracefulDegradation", "adaptiveFrameRate",
        "temporalMode", "numDependencyLayers", "dependencyLayerConfigs", "dependencyLayerConfigs", "tesmoReplayMode"};
    const std::string plain = Write(c, "H264EncoderConfig");
    EXPECT_EQ(zeltest::XmlChildNames(plain), order);
    // Enumeration members are written as the short texts of the schema, without the prefix of the
    // C constant.
    EXPECT_NE(plain.find("<decodingLoopMode>NonRSingle</decodingLoopMode>"), std::string::npos);
    EXPECT_NE(plain.find("<temporalMode>4</temporalMode>"), std::string::npos);
    EXPECT_NE(plain.find("<deblocking>NormalWithMismatchOnNonTl0</deblocking>"), std::string::npos);
    // threadAffinity once it is present; the wildcard content verbatim at the end.
    ASSERT_NE(ZelH264EncoderConfigSetThreadAffinity(c, 3), nullptr);
    ZelVector_ZelString any;
    ZelVector_ZelStringConstruct(&any, ledger_);
    ZelString extra;
    ZelStringConstructCStr(&extra, "<extra xmlns=\"urn:x\">1</extra>", ledger_);
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&any, &extra));
    // The next lines write into the record directly, so it has to be detached first, or a copy
    // sharing it would change too. The pointer is fetched after that, since detaching can replace
    // the record.
    ASSERT_TRUE(ZelH264EncoderConfigDetach_(c));
    auto *impl = static_cast<ZelH264EncoderConfigImpl *>(ZelSharedPtrGet(&c->sp));
    ASSERT_NE(ZelH264EncoderConfigS0SetAny(&impl->content, &any), nullptr);
    ZelStringDestruct(&extra);
    ZelVector_ZelStringDestruct(&any);
    const std::string full = Write(c, "H264EncoderConfig");
    std::vector<std::string> withAffinity = order;
    // Position 3 lies behind currentOperatingMode, preprocess and maxThreads, which puts the
    // optional element right before width.
    withAffinity.insert(withAffinity.begin() + 3, "threadAffinity");
    withAffinity.push_back("extra");
    EXPECT_EQ(zeltest::XmlChildNames(full), withAffinity);
    EXPECT_NE(full.find("<threadAffinity>3</threadAffinity><width>"), std::string::npos);
    EXPECT_NE(full.find("</tesmoReplayMode><extra xmlns=\"urn:x\">1</extra></H264EncoderConfig>"), std::string::npos);
    // No enclosing element for an empty name.
    const std::string bare = Write(c, "");
    EXPECT_EQ(bare.rfind("<currentOperatingMode", 0), 0u) << bare.substr(0, 60);
    // The first closing bracket of the full text ends the start tag of the enclosing element. The
    // bare text has to begin right behind it, so both forms carry the same content.
    EXPECT_EQ(full.find(bare), full.find('>') + 1);

    // The checks above work on the text alone; xmllint is needed from here on.
    ZEL_REQUIRE_PEER(access("/usr/bin/xmllint", X_OK) == 0, "xmllint (Debian package libxml2-utils)");
    ZelTempDir dir("h264cfg");
    // The wrapper includes the schema and declares H264EncoderConfig as a global element, which
    // gives the validator a declaration for the root of the document. The stream is a temporary,
    // so the file is closed before xmllint reads it.
    std::ofstream(dir.Path("wrap.xsd"))
        << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:c=\"" << ZELH264ENCODERCONFIGAUTO_NAMESPACE
        << "\" targetNamespace=\"" << ZELH264ENCODERCONFIGAUTO_NAMESPACE
        << "\" elementFormDefault=\"qualified\"><xs:include schemaLocation=\"" << ZEL_H264_ENCODER_CONFIG_SCHEMA
        << "\"/><xs:element name=\"H264EncoderConfig\" type=\"c:H264EncoderConfig\"/></xs:schema>";
    // Both forms are validated: without the optional members, and with threadAffinity and the
    // wildcard element. Opening doc.xml again truncates it, so nothing of the first document
    // remains.
    for (const std::string *doc : {&plain, &full}) {
        std::ofstream(dir.Path("doc.xml")) << *doc;
        // The error output is folded into the standard output, so a failed check prints what
        // xmllint complained about. The --nonet option keeps it from fetching anything over the
        // network.
        const zeltest::ProgramResult r = zeltest::RunProgram(
            {"sh", "-c", "/usr/bin/xmllint --noout --nonet --schema " + dir.Path("wrap.xsd") + " " + dir.Path("doc.xml") + " 2>&1"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
}

// A plain TEST is used because the fixture would already have initialised the module, while this
// test has to watch the initialisation itself.
TEST(H264EncoderConfigModule, InitialisationRegistersTheEncoderCategories)
{
    const char *names[] = {"ZelH264EncoderSts", "ZelH264EncoderSettings", "ZelH264EncoderAppSharing"};
    // When an entry is refused, initialisation has to take back the categories it had already
    // registered. The lookup gives -1 for a name that is not registered.
    zeltest::ForEachRefusedEntry(ZelH264EncoderConfigInitialize, ZelH264EncoderConfigUninitialize, [&](int n) {
        for (const char *category : names) EXPECT_EQ(ZelLogCategoryFind(category), -1) << category << ", entry " << n;
    });
    ASSERT_TRUE(ZelH264EncoderConfigInitialize());
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelH264EncoderStsLogCategory),
                 "Background detection, general rate control, and graceful degradation related log");
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelH264EncoderSettingsLogCategory), "Encoder settings related log");
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelH264EncoderAppSharingLogCategory), "App sharing encoder related log");
    ZelH264EncoderConfigUninitialize();
}

TEST_F(H264EncoderConfig, ConstructorsClonesAndRewritesLeaveNothingBehindWhenMemoryFails)
{
    // Any of the allocations below may be refused, so each result decides whether the matching
    // destructor runs. An object whose constructor failed is not destructed, which means the
    // constructor has to give back whatever it had obtained.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelVideoOperatingMode mode;
        if (ZelVideoOperatingModeConstruct(&mode, H, L, M, M, l) == nullptr) return;
        ZelH264EncoderConfig c, clone, copy;
        if (ZelH264EncoderConfigConstructFromOperatingMode_(&c, &mode, l) != nullptr) {
            if (ZelH264EncoderConfigClone(&clone, &c) != nullptr) ZelH264EncoderConfigDestruct(&clone);
            ZelH264EncoderConfigConstructCopy(&copy, &c);
            ZelVideoOperatingMode other;
            if (ZelVideoOperatingModeConstruct(&other, M, H, H, M, l) != nullptr) {
                // The result is ignored on purpose of the run: whether the change succeeds or is
                // refused part of the way, the copy must remain fit for the next call and for its
                // destructor.
                ZelH264EncoderConfigSetOperatingMode(&copy, &other);
                ZelVideoOperatingModeDestruct(&other);
            }
            // Mode 8 needs three layers. If the change of mode before it was refused, the vector
            // may still have to grow here, so this call can meet refusals of its own.
            ZelH264EncoderConfigConfigureDependencyMode(&copy, 8);
            // A copy shares its record: storing a new size copies it, and when that is refused
            // neither dimension changes (a half-changed size made an encoder of another size).
            ZelH264EncoderConfig sized;
            ZelH264EncoderConfigConstructCopy(&sized, &c);
            const ZelInt w = ConfigFields(&sized)->width, h = ConfigFields(&sized)->height;
            // Both dimensions change, and by different amounts, so a size stored by half or with
            // its sides swapped would be noticed.
            const ZelUint status = ZelH264EncoderConfigSetResolution(&sized, w + 16, h + 32);
            if (status == 0) {
                EXPECT_EQ(ConfigFields(&sized)->width, w + 16);
                EXPECT_EQ(ConfigFields(&sized)->height, h + 32);
            } else {
                // A refused allocation gives status 3, distinct from the 2 that reports a zero
                // dimension.
                EXPECT_EQ(status, 3u);
                EXPECT_EQ(ConfigFields(&sized)->width, w);
                EXPECT_EQ(ConfigFields(&sized)->height, h);
            }
            ZelH264EncoderConfigDestruct(&sized);
            ZelH264EncoderConfigDestruct(&copy);
            ZelH264EncoderConfigDestruct(&c);
        }
        // This is reached as well when the configuration could not be built, since the mode exists
        // from the first step on.
        ZelVideoOperatingModeDestruct(&mode);
    });
}

} // namespace
