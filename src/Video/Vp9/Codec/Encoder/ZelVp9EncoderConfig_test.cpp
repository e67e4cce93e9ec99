// The VP9 encoder configuration: the operating default and the configurations of other operating
// modes, the quantiser-range rules, the resolution store, copy on write and deep copies, the XML
// form validated by xmllint against the schema, and every constructor, setter and clone under the
// refusing allocator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderConfig.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestText.h"

namespace {

// Aliases that keep a mode readable as four arguments, in the order complexity, rate, scalability,
// frame rate. Some tests pass plain numbers instead, such as 3 for four spatial layers or 7 for a
// level that has no name.
constexpr ZelUint L = ZelVideoOperatingModeLevelLow, M = ZelVideoOperatingModeLevelMed, H = ZelVideoOperatingModeLevelHigh;

// Returns the record behind the handle, not a copy, so two handles that share a record give equal
// pointers; the copy and clone tests rely on this. A setter may give the handle a record of its
// own, so fetch the pointer again after a write.
const ZelVp9EncoderConfigS0Impl *Fields(const ZelVp9EncoderConfig *c) { return ZEL_READ(ZelVp9EncoderConfig, c); }
// EXPECT_LT reports a bad index but does not stop the read that follows it. A test that walks
// layers whose number it has not yet proved must therefore assert the list size first, as the
// default test does.
const ZelVp9EncoderDependencyLayerConfigS0Impl *Vp9Layer(const ZelVp9EncoderConfig *c, std::size_t d)
{
    const auto &v = Fields(c)->dependencyLayerConfigs;
    EXPECT_LT(d, zel::config::Size(v));
    return ZEL_READ(ZelVp9EncoderDependencyLayerConfig, &v.begin[d]);
}
const ZelVideoEncoderDependencyLayerConfigS0Impl *Basic(const ZelVp9EncoderConfig *c, std::size_t d)
{
    return ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &Vp9Layer(c, d)->basicDLyrCfg);
}
// Walks down from the configuration through the dependency layer, its codec-common part and
// quality layer 0 to the rate controller. The layer must hold at least one quality layer, because
// entry 0 is taken without a size check.
const ZelVideoRateControllerS0Impl *Rate(const ZelVp9EncoderConfig *c, std::size_t d)
{
    const auto *ql = ZEL_READ(ZelVideoEncoderQualityLayerConfig, &Basic(c, d)->qualityLayerConfigs.begin[0]);
    return ZEL_READ(ZelVideoRateController, &ql->rateController);
}
const ZelVideoEncoderTemporalLayerConfigS0Impl *Temporal(const ZelVp9EncoderConfig *c, std::size_t d, std::size_t t)
{
    const auto &v = Basic(c, d)->temporalLayerConfigs;
    EXPECT_LT(t, zel::config::Size(v));
    return ZEL_READ(ZelVideoEncoderTemporalLayerConfig, &v.begin[t]);
}
const ZelVideoMeConfigS0Impl *Me(const ZelVp9EncoderConfig *c, std::size_t d, std::size_t t)
{
    return ZEL_READ(ZelVideoMeConfig, &Temporal(c, d, t)->MeConfig);
}
const ZelVideoHierarchicalMeConfigS0Impl *Hme(const ZelVp9EncoderConfig *c, std::size_t d, std::size_t t)
{
    return ZEL_READ(ZelVideoHierarchicalMeConfig, &Temporal(c, d, t)->hierarchicalMeConfig);
}
const ZelVideoGracefulDegradationConfigS0Impl *Gd(const ZelVp9EncoderConfig *c)
{
    return ZEL_READ(ZelVideoGracefulDegradationConfig, &Fields(c)->gracefulDegradation);
}
// Copies the range so that EXPECT_EQ compares length and elements together and prints both lists
// on a mismatch. The braces select the iterator constructor, since pointers do not convert to
// ZelUint.
std::vector<ZelUint> Values(const ZelVector_ZelUint &v) { return {v.begin, v.end}; }

// The rate controller of layer d, made the configuration's own (as the encoder writes members in
// place); nullptr when memory fails.
ZelVideoRateController *MutableRate(ZelVp9EncoderConfig *c, std::size_t d)
{
    // Each ZEL_WRITE gives its parent a record of its own before the next level is touched. The
    // order must run from the top down: unsharing a child inside a record that is still shared
    // would change it for the other owners as well. A null at one level passes through to the
    // result.
    auto *x = ZEL_WRITE(ZelVp9EncoderConfig, c);
    auto *dl = x == nullptr ? nullptr : ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[d]);
    auto *basic = dl == nullptr ? nullptr : ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
    auto *ql = basic == nullptr ? nullptr : ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
    // The handle itself is returned, not its record. The rate-controller setters called on it do
    // the last unsharing step themselves.
    return ql == nullptr ? nullptr : &ql->rateController;
}

// Initialises the module around each test and keeps the handles made by Build, so that tests
// release by hand only the configurations they construct themselves.
class Vp9EncoderConfig : public testing::Test {
protected:
    void SetUp() override
    {
        // Build returns pointers into this vector, and growing past the reserved capacity would
        // move the elements and leave those pointers dangling. The largest use is four handles, in
        // the low-complexity test: one for each of three cases and one more.
        configs_.reserve(8); // handles stay where Build put them
        ASSERT_TRUE(ZelVp9EncoderConfigInitialize());
    }
    void TearDown() override
    {
        // The records are released while the module is still initialised, so this loop has to come
        // before the uninitialise call.
        for (auto &c : configs_) ZelVp9EncoderConfigDestruct(&c);
        configs_.clear();
        ZelVp9EncoderConfigUninitialize();
    }

    // A configuration built from the mode, released at the end of the test.
    ZelVp9EncoderConfig *Build(ZelUint c, ZelUint r, ZelUint s, ZelUint f)
    {
        ZelVideoOperatingMode mode;
        EXPECT_NE(ZelVideoOperatingModeConstruct(&mode, c, r, s, f, ledger_), nullptr);
        configs_.emplace_back();
        ZelVp9EncoderConfig *cfg = &configs_.back();
        EXPECT_NE(ZelVp9EncoderConfigConstructFromOperatingMode_(cfg, &mode, ledger_), nullptr);
        // The mode can go at once: the configuration is used long after this point and must not
        // depend on the caller's mode object.
        ZelVideoOperatingModeDestruct(&mode);
        return cfg;
    }
    // Applies a mode to a configuration that already exists and hands back the setter's own
    // answer, so the test decides whether a refusal counts as a failure. Constructing the mode
    // itself is expected to work.
    bool Apply(ZelVp9EncoderConfig *cfg, ZelUint c, ZelUint r, ZelUint s, ZelUint f)
    {
        ZelVideoOperatingMode mode;
        EXPECT_NE(ZelVideoOperatingModeConstruct(&mode, c, r, s, f, ledger_), nullptr);
        const bool ok = ZelVp9EncoderConfigSetOperatingMode(cfg, &mode);
        ZelVideoOperatingModeDestruct(&mode);
        return ok;
    }

    ZelLedgerAllocator ledger_;
    std::vector<ZelVp9EncoderConfig> configs_;
};

TEST_F(Vp9EncoderConfig, OperatingDefaultHasTwoLayersOfModeTwoWithTheVp9QuantiserRange)
{
    ZelVp9EncoderConfig c;
    ASSERT_NE(ZelVp9EncoderConfigConstructDefault_(&c, ledger_), nullptr);
    const ZelVp9EncoderConfigS0Impl *x = Fields(&c);
    // The cast goes through the ledger's conversion to the plain allocator pointer, which is what
    // the configuration must hand back.
    EXPECT_EQ(ZelVp9EncoderConfigGetAllocator(&c), static_cast<ZelAllocator *>(ledger_));
    const auto *mode = ZEL_READ(ZelVideoOperatingMode, &x->currentOperatingMode);
    EXPECT_EQ(mode->complexity, M);
    EXPECT_EQ(mode->framerate, M);
    EXPECT_EQ(x->quadtreeStructure, 0);
    EXPECT_EQ(x->bkgConvergeThresh, 6);
    EXPECT_EQ(x->maxThreads, 1);
    EXPECT_EQ(x->width, 352);
    EXPECT_EQ(x->height, 288);
    EXPECT_EQ(x->sarWidth, 1);
    EXPECT_EQ(x->sarHeight, 1);
    EXPECT_FALSE(x->synthetic);
    EXPECT_TRUE(x->syntheticAutoConfigure);
    EXPECT_TRUE(x->sceneChangeHandling);
    EXPECT_EQ(x->deblocking, ZelVideoDeblockingNormalWithMismatchOnNonTl0);
    EXPECT_EQ(x->ageBasedEncodingMode, ZelVideoAgeBasedEncodingModeDropFrames);
    EXPECT_EQ(x->frameAgeLevelCount, 4);
    EXPECT_EQ(x->temporalMode, ZelVideoTemporalMode_3);
    EXPECT_EQ(x->spatialFilter, ZelSpatialFilterNone);
    EXPECT_EQ(x->numDependencyLayers, 2);
    // Asserted rather than expected, because the loop below indexes both entries.
    ASSERT_EQ(zel::config::Size(x->dependencyLayerConfigs), 2u);
    for (std::size_t d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(Vp9Layer(&c, d)->chromaCostMethod, ZelVp9ChromaCostMethodNone);
        EXPECT_TRUE(Vp9Layer(&c, d)->adaptiveTuFlag);
        EXPECT_FALSE(Vp9Layer(&c, d)->fastIntraMode);
        EXPECT_EQ(Basic(&c, d)->spatialMode, d == 0 ? ZelVideoSpatialModeOneToOne : ZelVideoSpatialModeOneToTwo);
        const ZelVideoRateControllerS0Impl *rc = Rate(&c, d);
        // The numbers are five times a range on the smaller H.264 scale: 40 * 5 = 200, 15 * 5 = 75
        // and 37 * 5 = 185. The scaling test further down feeds 15 and 37 in directly.
        EXPECT_EQ(rc->qpInit, 200u) << "40 taken for an H.264 quantiser";
        EXPECT_EQ(rc->qpMin, 75u);
        EXPECT_EQ(rc->qpMax, 185u);
        EXPECT_EQ(rc->codecMaxQp, 255u);
        ASSERT_EQ(zel::config::Size(Basic(&c, d)->temporalLayerConfigs), 3u);
        const ZelVideoIntraCodingMode intra[3] = {ZelVideoIntraCodingModeFull, ZelVideoIntraCodingModeBaseOnly,
                                                  ZelVideoIntraCodingModeBaseOnly};
        for (std::size_t t = 0; t < 3; ++t) {
            EXPECT_EQ(Temporal(&c, d, t)->intraCodingMode, intra[t]) << t;
            EXPECT_EQ(Me(&c, d, t)->accuracyMode, ZelVideoMeAccuracyModeQtrPel);
            EXPECT_EQ(Me(&c, d, t)->searchRangeX, 16u);
            EXPECT_EQ(Me(&c, d, t)->searchRangeY, 16u);
            EXPECT_TRUE(Me(&c, d, t)->refineHme);
            const ZelVideoHierarchicalMeConfigS0Impl *h = Hme(&c, d, t);
            // Comparing the five members as one list makes a failure show all of them at once.
            EXPECT_EQ(std::vector<ZelUint>({h->sparseX, h->sparseY, h->srX, h->srY, h->blkSize}),
                      std::vector<ZelUint>({2, 2, 8, 8, 8}));
        }
    }
    EXPECT_EQ(Gd(&c)->lowestTemporalLevel, 2u);
    EXPECT_EQ(Values(Gd(&c)->tblDropOneLevelQpThreshold), std::vector<ZelUint>({195, 195, 205, 210}));
    EXPECT_EQ(Values(Gd(&c)->tblDropTwoLevelsQpThreshold), std::vector<ZelUint>({220, 220, 230, 240}));
    EXPECT_EQ(Values(Gd(&c)->tblQpLowerThreshold), std::vector<ZelUint>({160, 160, 160, 160}));
    EXPECT_TRUE(Gd(&c)->enable);
    const auto *tf = ZEL_READ(ZelTemporalFilter, &x->temporalFilter);
    EXPECT_EQ(tf->lumaThresholdNonBackground, 2);
    EXPECT_EQ(tf->chromaThresholdNonBackground, 2);
    const auto *br = ZEL_READ(ZelVideoBackgroundRefresh, &x->backgroundRefresh);
    EXPECT_EQ(br->qpStep, 1);
    EXPECT_TRUE(br->flatBackgroundCleanup);
    const auto *dr = ZEL_READ(ZelDynamicRange, &x->dynamicRange);
    // One sum stands in for four separate checks of members expected to be zero.
    EXPECT_EQ(dr->offsetY + dr->base128SlopeY + dr->minY + dr->maxY, 0u);
    // This handle did not come from Build, so TearDown does not know it and the test has to
    // release it.
    ZelVp9EncoderConfigDestruct(&c);
    EXPECT_EQ(ZelVp9EncoderConfigConstructFromOperatingMode_(nullptr, nullptr, ledger_), nullptr);
}

TEST_F(Vp9EncoderConfig, LowComplexityAtAHighFrameRateTakesTheFastRowsAndTheWiderCeiling)
{
    // One row for each frame rate at low complexity: what goes in, then what the layers and the
    // graceful degradation must look like afterwards.
    struct Case {
        ZelUint framerate;
        bool fastRow; // mode 0: temporal layers 1 and 2 in whole samples over 8 x 8
        ZelUint ceiling;
        bool automaticKept, gdKept;
    };
    for (const Case k : {Case{H, true, 240, false, false}, Case{M, false, 185, true, true}, Case{L, false, 185, true, true}}) {
        SCOPED_TRACE(k.framerate);
        ZelVp9EncoderConfig *c = Build(M, M, M, M);
        // Switched on beforehand so that the later check means something: at the high frame rate
        // the mode has to clear the flag, and at the other two it has to leave it alone.
        for (std::size_t d = 0; d < 2; ++d) ASSERT_NE(ZelVideoRateControllerSetAutomaticMinMaxQpControl(MutableRate(c, d), true), nullptr);
        ASSERT_TRUE(Apply(c, L, M, M, k.framerate));
        for (std::size_t d = 0; d < 2; ++d) {
            EXPECT_TRUE(Vp9Layer(c, d)->fastIntraMode) << "modes 0 and 1 search intra fast";
            EXPECT_EQ(Rate(c, d)->qpMax, k.ceiling);
            EXPECT_EQ(Rate(c, d)->automaticMinMaxQpControl, k.automaticKept);
            for (std::size_t t = 0; t < 3; ++t) {
                EXPECT_EQ(Temporal(c, d, t)->intraCodingMode, ZelVideoIntraCodingModeBaseOnly);
                // Temporal layer 0 keeps quarter-sample search over 16 even in the fast row. At
                // frame rate H the expected ranges for layers 0, 1 and 2 are therefore 16, 8 and
                // 8; at M and L they are 16 throughout.
                const bool whole = k.fastRow && t > 0;
                EXPECT_EQ(Me(c, d, t)->accuracyMode, whole ? ZelVideoMeAccuracyModeIntPel : ZelVideoMeAccuracyModeQtrPel) << t;
                EXPECT_EQ(Me(c, d, t)->searchRangeX, whole ? 8u : 16u) << t;
            }
        }
        // Follows the same split as the automatic control: off at the high frame rate, left on at
        // the others.
        EXPECT_EQ(Gd(c)->enable, k.gdKept);
    }
    // High complexity: mode 3, intra searched in full on temporal layers 0 and 1.
    ZelVp9EncoderConfig *high = Build(H, M, M, L);
    EXPECT_FALSE(Vp9Layer(high, 1)->fastIntraMode);
    EXPECT_EQ(Temporal(high, 1, 1)->intraCodingMode, ZelVideoIntraCodingModeFull);
    EXPECT_EQ(Temporal(high, 1, 2)->intraCodingMode, ZelVideoIntraCodingModeBaseOnly);
}

TEST_F(Vp9EncoderConfig, TheLogLineNamesTheLevelsWithHighForTheRate)
{
    // The capture has to exist before Build, because the constructor already logs the mode it
    // applies.
    ZelLogCapture log("info@ZelVp9EncoderSettings");
    ZelVp9EncoderConfig *c = Build(H, L, L, M);
    // The rate passed in is L, yet the line says High rate; the second line below expects the same
    // wording for the same argument.
    EXPECT_EQ(log.Count("Changing the operating mode to : High complexity High rate Low scalability Med framerate"), 1u);
    EXPECT_EQ(Fields(c)->numDependencyLayers, 1);
    ASSERT_TRUE(Apply(c, 7, L, L, M));
    EXPECT_EQ(log.Count("Changing the operating mode to : ?? complexity High rate Low scalability Med framerate"), 1u);
}

TEST_F(Vp9EncoderConfig, TheSameModeTwiceKeepsTheLayersAndTheirUntunedMembers)
{
    ZelVp9EncoderConfig *c = Build(M, M, M, M);
    const ZelVp9EncoderDependencyLayerConfig *before = &Fields(c)->dependencyLayerConfigs.begin[0];
    // The address of the shared record serves as the entry's identity. The writes below must leave
    // it in place, since the configuration is its only owner, and applying the same mode must not
    // replace it.
    const void *record = ZelSharedPtrGet(&before->sp);
    {
        auto *x = ZEL_WRITE(ZelVp9EncoderConfig, c);
        auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[0]);
        // A marker value that the mode does not set. It reads 176 as long as the entry survives
        // and 0 once the list has been rebuilt with default entries.
        ASSERT_NE(ZelVideoEncoderDependencyLayerConfigSetWidth(&dl->basicDLyrCfg, 176), nullptr);
    }
    ASSERT_TRUE(Apply(c, M, M, M, M));
    EXPECT_EQ(Fields(c)->numDependencyLayers, 2);
    EXPECT_EQ(ZelSharedPtrGet(&Fields(c)->dependencyLayerConfigs.begin[0].sp), record) << "the entry is kept";
    EXPECT_EQ(Basic(c, 0)->width, 176u) << "a member the mode does not set survives";
    EXPECT_EQ(zel::config::Size(Basic(c, 0)->temporalLayerConfigs), 3u) << "rebuilt, not appended";
    // A second scaling would give 200 * 5 = 1000. It does not happen because qpMax is 185 by now,
    // and only a maximum below 38 is treated as an H.264 range.
    EXPECT_EQ(Rate(c, 0)->qpInit, 200u) << "qpMax 185 is no H.264 range any more";
    // A new layer count rebuilds the list with default entries.
    ASSERT_TRUE(Apply(c, M, L, M, M));
    // Only the rate argument differs from the mode before, M to L, and that alone takes the count
    // from two layers to one.
    EXPECT_EQ(Fields(c)->numDependencyLayers, 1);
    EXPECT_EQ(zel::config::Size(Fields(c)->dependencyLayerConfigs), 1u);
    EXPECT_EQ(Basic(c, 0)->width, 0u);
    EXPECT_EQ(Basic(c, 0)->spatialMode, ZelVideoSpatialModeOneToOne);
}

TEST_F(Vp9EncoderConfig, FourSpatialLayersAreTunedButGetNoModeRows)
{
    ZelVp9EncoderConfig *c = Build(M, M, 3, M);
    // A scalability of 3 asks for four layers. The quantiser tuning and the spatial mode reach all
    // four of them, while the rows chosen by complexity and frame rate do not.
    ASSERT_EQ(Fields(c)->numDependencyLayers, 4);
    ASSERT_EQ(zel::config::Size(Fields(c)->dependencyLayerConfigs), 4u);
    for (std::size_t d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(Rate(c, d)->codecMaxQp, 255u);
        EXPECT_EQ(Rate(c, d)->qpInit, 200u);
        EXPECT_EQ(Basic(c, d)->spatialMode, d == 0 ? ZelVideoSpatialModeOneToOne : ZelVideoSpatialModeOneToTwo);
        // Four temporal layers here against three in the two-layer configuration: the mode rows,
        // which would have rebuilt this list, were not applied.
        EXPECT_EQ(zel::config::Size(Basic(c, d)->temporalLayerConfigs), 4u) << "the codec-common layers stay";
        // With two layers the same complexity turns this switch off and the adaptive one on, so
        // the opposite values show that no row was written.
        EXPECT_TRUE(Vp9Layer(c, d)->fastIntraMode) << "as constructed";
        EXPECT_FALSE(Vp9Layer(c, d)->adaptiveTuFlag) << "as constructed";
    }
}

TEST_F(Vp9EncoderConfig, QuantiserRangesBelowThirtyEightAreScaledAndRefusedAboveTheCodecMaximum)
{
    // The minimum is 15 in each case, so only the initial value and the maximum vary. The three
    // last members are what the mode must leave behind.
    struct Case {
        ZelUint qpInit, qpMax;
        ZelUint wantInit, wantMin, wantMax;
    };
    ZelVp9EncoderConfig *c = Build(M, M, M, M);
    // Case one has a maximum below 38 and is scaled by five: 30, 15, 37 become 150, 75, 185. Case
    // two sits on the limit: 30 is kept as it is, and the bounds become 75 and 185. Case three
    // would scale 60 to 300, above 255, so the whole range stays 60, 15, 37.
    for (const Case k : {Case{30, 37, 150, 75, 185}, Case{30, 38, 30, 75, 185}, Case{60, 37, 60, 15, 37}}) {
        // Packs both inputs into one number for the failure message, for example 3037 for 30 and
        // 37.
        SCOPED_TRACE(k.qpInit * 100 + k.qpMax);
        ZelVideoRateController *rc = MutableRate(c, 0);
        // The configuration is reused from case to case, so the codec maximum and the full range
        // are set again each time and nothing carries over.
        ASSERT_NE(ZelVideoRateControllerSetCodecMaxQp(rc, 255), nullptr);
        ASSERT_EQ(ZelVideoRateControllerSetQpRange_(rc, k.qpInit, 15, k.qpMax), 0u);
        EXPECT_TRUE(Apply(c, M, M, M, M)) << "a refused range is no failure";
        EXPECT_EQ(Rate(c, 0)->qpInit, k.wantInit);
        EXPECT_EQ(Rate(c, 0)->qpMin, k.wantMin);
        EXPECT_EQ(Rate(c, 0)->qpMax, k.wantMax);
        EXPECT_EQ(Rate(c, 0)->codecMaxQp, 255u);
    }
}

TEST_F(Vp9EncoderConfig, ResolutionReplacesAZeroBySixteenAndSaysSo)
{
    ZelVp9EncoderConfig *c = Build(M, M, M, M);
    // The status reports the zero, but the call still stores: the zero becomes 16 and the valid
    // dimension is taken as given. InvalidValue does not mean that nothing changed.
    EXPECT_EQ(ZelVp9EncoderConfigSetResolution(c, 0, 720), ZEL_VP9_STATUS_InvalidValue);
    EXPECT_EQ(Fields(c)->width, 16);
    EXPECT_EQ(Fields(c)->height, 720);
    EXPECT_EQ(ZelVp9EncoderConfigSetResolution(c, 1280, 0), ZEL_VP9_STATUS_InvalidValue);
    EXPECT_EQ(Fields(c)->height, 16);
    EXPECT_EQ(ZelVp9EncoderConfigSetResolution(c, 1280, 720), ZEL_VP9_STATUS_Ok);
    EXPECT_EQ(Fields(c)->width, 1280);
    EXPECT_EQ(Fields(c)->height, 720);
    ZelVp9EncoderConfig empty;
    // A handle with no record behind it. The setters have nothing to write to and must report
    // this, by status or by null, instead of touching memory. There is nothing to release
    // afterwards.
    ZelSharedPtrConstructEmpty(&empty.sp);
    EXPECT_EQ(ZelVp9EncoderConfigSetResolution(&empty, 640, 360), ZEL_VP9_STATUS_MemoryAllocation);
    EXPECT_EQ(ZelVp9EncoderConfigSetMaxThreads(&empty, 2), nullptr);
}

TEST_F(Vp9EncoderConfig, CopiesShareUntilWrittenAndClonesShareNothing)
{
    ZelVp9EncoderConfig *c = Build(M, M, M, M);
    ZelVp9EncoderConfig copy, clone;
    ZelVp9EncoderConfigConstructCopy(&copy, c);
    EXPECT_EQ(Fields(&copy), Fields(c));
    // The first write gives the copy its own top record; the second works on that same record. The
    // source has to keep 1 thread and no synthetic flag.
    ASSERT_NE(ZelVp9EncoderConfigSetMaxThreads(&copy, 4), nullptr);
    ASSERT_NE(ZelVp9EncoderConfigSetSynthetic(&copy, true), nullptr);
    EXPECT_EQ(Fields(c)->maxThreads, 1);
    EXPECT_FALSE(Fields(c)->synthetic);
    EXPECT_EQ(Fields(&copy)->maxThreads, 4);
    // A member written in place on the copy (after the unsharing steps) stays the copy's.
    ASSERT_NE(ZelVideoRateControllerSetQpMax(MutableRate(&copy, 1), 190), nullptr);
    EXPECT_EQ(Rate(c, 1)->qpMax, 185u);
    EXPECT_EQ(Rate(&copy, 1)->qpMax, 190u);
    // Unsharing the path to layer 1 copies the handle of layer 0 but not the record behind it, so
    // both configurations still point at the same rate controller there.
    EXPECT_EQ(Rate(&copy, 0), Rate(c, 0)) << "the untouched layer is still shared";

    ASSERT_NE(ZelVp9EncoderConfigClone(&clone, c), nullptr);
    EXPECT_NE(Fields(&clone), Fields(c));
    EXPECT_NE(Rate(&clone, 0), Rate(c, 0));
    // Checked at the deepest record, the motion search of the last temporal layer, because a clone
    // that stopped copying part of the way down would still pass the checks above.
    EXPECT_NE(Me(&clone, 1, 2), Me(c, 1, 2));
    EXPECT_EQ(Me(&clone, 1, 2)->searchRangeX, 16u);
    // Straight into the clone's own records, with no unsharing step: the source never sees it.
    const_cast<ZelVideoRateControllerS0Impl *>(Rate(&clone, 0))->qpMin = 90;
    const_cast<ZelVideoMeConfigS0Impl *>(Me(&clone, 1, 2))->searchRangeX = 4;
    EXPECT_EQ(Rate(c, 0)->qpMin, 75u);
    EXPECT_EQ(Me(c, 1, 2)->searchRangeX, 16u);
    ZelVp9EncoderConfigDestruct(&clone);
    ZelVp9EncoderConfigDestruct(&copy);
}

TEST_F(Vp9EncoderConfig, ThePlainDefaultHoldsZerosAndNoLayers)
{
    ZelVp9EncoderConfig c;
    // Unlike the constructor whose name ends in an underscore, this one applies no operating mode.
    // Its temporal mode of 0 is outside the 1 to 3 that ZelVp9EncoderConstruct accepts, so such a
    // configuration has to be filled in before use.
    ASSERT_NE(ZelVp9EncoderConfigConstructDefault(&c, ledger_), nullptr);
    EXPECT_EQ(Fields(&c)->width, 0);
    EXPECT_EQ(Fields(&c)->maxThreads, 0);
    EXPECT_EQ(Fields(&c)->numDependencyLayers, 0);
    EXPECT_EQ(zel::config::Size(Fields(&c)->dependencyLayerConfigs), 0u);
    EXPECT_EQ(Fields(&c)->temporalMode, 0u);
    ZelVp9EncoderConfigDestruct(&c);
}

TEST_F(Vp9EncoderConfig, XmlWritesTheMembersInSchemaOrderAndXmllintAcceptsIt)
{
    ZelVp9EncoderConfig *c = Build(M, M, M, M);
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelVp9EncoderConfigEncodeToXml(c, "Vp9EncoderConfig", "", ZELVP9ENCODERCONFIGAUTO_NAMESPACE, "", 0, &out));
    // The text is copied out first, since the string's storage goes with the destruct on the next
    // line.
    const std::string doc = zeltest::Str(&out);
    ZelStringDestruct(&out);
    // The last name appears twice because each of the two layers is written as an element of its
    // own, with no wrapper around the list.
    const std::vector<std::string> order = {
        "quadtreeStructure", "currentOperatingMode", "bkgConvergeThresh", "maxThreads", "width", "height", "sarWidth", "sarHeight",
        "synthetic", "syntheticAutoConfigure", "sceneChangeHandling", "activeCodecVersion", "deblocking", "temporalFilter",
        "backgroundRefresh", "ageBasedEncodingMode", "frameAgeLevelCount", "frameAgeLevel", "reconstructAllTemporalLayers",
        "spatialFilter", "dynamicRange", "gracefulDegradation", "adaptiveFrameRate", "temporalMode", "numDependencyLayers",
        "dependencyLayerConfigs", "dependencyLayerConfigs"};
    EXPECT_EQ(zeltest::XmlChildNames(doc), order);
    // The chroma method is written by name and the temporal mode below by number. The search also
    // requires the two elements to be adjacent, with no white space between them.
    EXPECT_NE(doc.find("<chromaCostMethod>None</chromaCostMethod><adaptiveTuFlag>true</adaptiveTuFlag>"), std::string::npos);
    EXPECT_NE(doc.find("<temporalMode>3</temporalMode>"), std::string::npos);

    // The checks so far need no outside program, so they run before this requirement.
    ZEL_REQUIRE_PEER(access("/usr/bin/xmllint", X_OK) == 0, "xmllint (Debian package libxml2-utils)");
    ZelTempDir dir("vp9cfg");
    // The wrapper declares a root element of the schema's type, under the name that was passed to
    // the encoder, so that xmllint has something to match the document's root against.
    std::ofstream(dir.Path("wrap.xsd"))
        << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:c=\"" << ZELVP9ENCODERCONFIGAUTO_NAMESPACE
        << "\" targetNamespace=\"" << ZELVP9ENCODERCONFIGAUTO_NAMESPACE
        << "\" elementFormDefault=\"qualified\"><xs:include schemaLocation=\"" << ZEL_VP9_ENCODER_CONFIG_SCHEMA
        << "\"/><xs:element name=\"Vp9EncoderConfig\" type=\"c:Vp9EncoderConfig\"/></xs:schema>";
    // Writes the text to the same file on each call and validates it. The stream is a temporary,
    // closed at the end of its statement, so the file is complete before xmllint opens it. Error
    // output is merged in, so that a failure can show the reason.
    auto valid = [&](const std::string &text, std::string *why) {
        std::ofstream(dir.Path("doc.xml")) << text;
        const zeltest::ProgramResult r = zeltest::RunProgram(
            {"sh", "-c", "/usr/bin/xmllint --noout --nonet --schema " + dir.Path("wrap.xsd") + " " + dir.Path("doc.xml") + " 2>&1"});
        *why = r.out;
        return r.exitCode == 0;
    };
    std::string why;
    EXPECT_TRUE(valid(doc, &why)) << why;
    // The check has teeth: a layer without its VP9 switch is refused.
    std::string missing = doc;
    const std::string fast = "<fastIntraMode>false</fastIntraMode>";
    // Removes the switch from the first layer only; the second keeps its own. If the text were
    // absent, find would return npos and erase would throw, so this step cannot quietly leave the
    // document unchanged.
    missing.erase(missing.find(fast), fast.size());
    EXPECT_FALSE(valid(missing, &why)) << missing;
}

// A plain TEST, because the fixture would already have initialised the module, and the refusals
// have to start from an uninitialised one.
TEST(Vp9EncoderConfigModule, InitialisationRegistersTheEncoderCategories)
{
    const char *names[] = {"ZelVp9EncoderSettings", "ZelVp9EncoderSts"};
    zeltest::ForEachRefusedEntry(ZelVp9EncoderConfigInitialize, ZelVp9EncoderConfigUninitialize, [&](int n) {
        // Whichever table entry is refused, the failed initialisation must leave neither category
        // registered.
        for (const char *category : names) EXPECT_EQ(ZelLogCategoryFind(category), -1) << category << ", entry " << n;
    });
    // A normal initialisation must still work after all the refused ones.
    ASSERT_TRUE(ZelVp9EncoderConfigInitialize());
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelVp9EncoderSettingsLogCategory), "Encoder settings related log");
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelVp9EncoderStsLogCategory),
                 "Background detection, general rate control, and graceful degradation related log");
    ZelVp9EncoderConfigUninitialize();
}

TEST_F(Vp9EncoderConfig, ConstructorsSettersAndClonesLeaveNothingBehindWhenMemoryFails)
{
    // The body runs again and again with its own ledger, so each object is released inside it, and
    // each constructor's result decides whether there is anything to release.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelVp9EncoderConfig plain;
        if (ZelVp9EncoderConfigConstructDefault(&plain, l) != nullptr) ZelVp9EncoderConfigDestruct(&plain);
        ZelVp9EncoderConfig c, clone, copy;
        // Nothing is held at this point: the plain configuration is already gone, and a failed
        // constructor leaves no record to destruct.
        if (ZelVp9EncoderConfigConstructDefault_(&c, l) == nullptr) return;
        if (ZelVp9EncoderConfigClone(&clone, &c) != nullptr) ZelVp9EncoderConfigDestruct(&clone);
        ZelVp9EncoderConfigConstructCopy(&copy, &c);
        ZelVideoOperatingMode four;
        if (ZelVideoOperatingModeConstruct(&four, L, H, 3, H, l) != nullptr) {
            const bool ok = ZelVp9EncoderConfigSetOperatingMode(&copy, &four);
            const ZelVp9EncoderConfigS0Impl *x = Fields(&copy);
            // The rule that has to hold whether or not the setter succeeded: the count member
            // equals the length of the list. Code that walks the layers by the count depends on
            // it.
            EXPECT_EQ(x->numDependencyLayers, zel::config::Size(x->dependencyLayerConfigs)) << ok;
            if (ok) EXPECT_EQ(x->numDependencyLayers, 4);
            ZelVideoOperatingModeDestruct(&four);
        }
        EXPECT_EQ(Fields(&c)->numDependencyLayers, 2) << "the source of the copy never changes";
        // Both dimensions or neither.
        ZelVp9EncoderConfig sized;
        ZelVp9EncoderConfigConstructCopy(&sized, &c);
        // Success shows up as InvalidValue here, because the zero height is replaced by 16.
        // Running out of memory must leave the default 352 by 288 whole, not a width of 640 with
        // the old height.
        const ZelInt32 status = ZelVp9EncoderConfigSetResolution(&sized, 640, 0);
        if (status == ZEL_VP9_STATUS_InvalidValue) {
            EXPECT_EQ(Fields(&sized)->width, 640);
            EXPECT_EQ(Fields(&sized)->height, 16);
        } else {
            EXPECT_EQ(status, ZEL_VP9_STATUS_MemoryAllocation);
            EXPECT_EQ(Fields(&sized)->width, 352);
            EXPECT_EQ(Fields(&sized)->height, 288);
        }
        ZelVp9EncoderConfigDestruct(&sized);
        ZelVp9EncoderConfig threads;
        ZelVp9EncoderConfigConstructCopy(&threads, &c);
        if (ZelVp9EncoderConfigSetMaxThreads(&threads, 8) == nullptr) EXPECT_EQ(Fields(&threads)->maxThreads, 1);
        ZelVp9EncoderConfigDestruct(&threads);
        ZelVp9EncoderDependencyLayerConfig layer, layerClone;
        if (ZelVp9EncoderDependencyLayerConfigClone(&layer, &Fields(&c)->dependencyLayerConfigs.begin[1]) != nullptr) {
            ZelVp9EncoderDependencyLayerConfigConstructCopy(&layerClone, &layer);
            // The result is ignored on purpose: whether or not the write finds memory, both
            // handles must still release cleanly.
            ZelVp9EncoderDependencyLayerConfigSetFastIntraMode(&layerClone, true);
            ZelVp9EncoderDependencyLayerConfigDestruct(&layerClone);
            ZelVp9EncoderDependencyLayerConfigDestruct(&layer);
        }
        ZelVp9EncoderConfigDestruct(&copy);
        ZelVp9EncoderConfigDestruct(&c);
    });
}

} // namespace
