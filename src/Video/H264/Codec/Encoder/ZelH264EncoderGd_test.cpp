// What the encoder's rebuild gives graceful degradation (enable, layer count, level flags, each
// SQ layer's spatial levels), the plug-in's callback reached by a resolution notice, the dropped
// byte; operating-mode changes, also with any one allocation refused; the coarse-search set-up
// when the hierarchical search is switched on or retuned without a rebuild; the per-macroblock
// statistics of the top grid.
#include "Video/H264/Codec/Encoder/ZelH264EncoderGd.h"

#include <gtest/gtest.h>

#include <vector>

#include "Video/CodecCommon/ZelHierarchicalMe.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_encoder_gd_test {
namespace {

// A failed initialise is fatal in SetUp, so the test body is skipped instead of running on an
// uninitialised module; TearDown still follows.
class H264EncoderGd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

// A deep copy of the encoder's current configuration, which the test may edit in place.
void CopyCurrent(ZelH264Encoder *encoder, ZelH264EncoderConfig *next)
{
    // The get leaves the encoder's configuration locked when this helper returns. Each caller here
    // hands the lock back through ZelH264EncoderSetEncoderConfigAndUnlock, so a copy must be
    // followed by that call.
    ZelH264EncoderConfig lent{};
    ASSERT_EQ(ZelH264EncoderGetEncoderConfigAndLock(encoder, &lent), 0u);
    ASSERT_NE(ZelH264EncoderConfigClone(next, &lent), nullptr);
    ZelH264EncoderConfigDestruct(&lent);
}

// The getters return const views into cfg; casting the const away lets a test write the entry at
// 0, 0 in place, with no setter checking or adjusting the value.
ZelVideoMeConfigS0Impl *EditMe(ZelH264EncoderConfig *cfg)
{
    return const_cast<ZelVideoMeConfigS0Impl *>(
        ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(ZelH264EncoderConfigGetMeConfig(cfg, 0, 0))->content));
}

ZelVideoHierarchicalMeConfigS0Impl *EditHme(ZelH264EncoderConfig *cfg)
{
    return const_cast<ZelVideoHierarchicalMeConfigS0Impl *>(ZelVideoHierarchicalMeConfigS0GetImpl_(
        &ZelVideoHierarchicalMeConfigGetImpl_(ZelH264EncoderConfigGetHierarchicalMeConfig(cfg, 0, 0))->content));
}

ZelVideoGracefulDegradationConfigS0Impl *EditGd(ZelH264EncoderConfig *cfg)
{
    return const_cast<ZelVideoGracefulDegradationConfigS0Impl *>(ZelVideoGracefulDegradationConfigS0GetImpl_(
        &ZelVideoGracefulDegradationConfigGetImpl_(&zeltest::EditH264Config(cfg)->gracefulDegradation)->content));
}

TEST_F(H264EncoderGd, TheRebuildGivesEachLayerItsSpatialLevels)
{
    struct Case {
        const char *name;
        ZelUint dependencyMode; // 0 one layer, 3 two, 6 three
        bool enable, method1;
        std::vector<ZelUint8> lowest, highest;
    };
    // The top layer's 1 lands in highest when enable and Method1 hold together, otherwise in
    // lowest. The third case shows Method1 being ignored while enable is off: lowest is {0, 1}.
    // The last case has one layer, fewer than the two that a lowest level of 1 needs, so both stay
    // {0}.
    const Case cases[] = {
        {"three layers, on, Method1", 6, true, true, {0, 0, 0}, {0, 0, 1}},
        {"three layers, on, off", 6, true, false, {0, 0, 1}, {0, 0, 0}},
        {"two layers, off, Method1", 3, false, true, {0, 1}, {0, 0}},
        {"one layer, on, off", 0, true, false, {0}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        ASSERT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger), nullptr);
        ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, c.dependencyMode), 0u);
        EditGd(&cfg)->enable = c.enable;
        zeltest::EditH264Config(&cfg)->efficientEnhancementLayerEncoding =
            c.method1 ? ZelVideoEfficientEnhancementLayerEncodingMethodMethod1 : ZelVideoEfficientEnhancementLayerEncodingMethodOff;
        ZelH264Encoder encoder;
        ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
        const ZelUint n = ZelUint(c.lowest.size());
        ASSERT_EQ(encoder.numSQLyrs, n);
        EXPECT_EQ(encoder.gd->numLayers, ZelInt32(n));
        EXPECT_EQ(encoder.gd->enable, c.enable);
        EXPECT_EQ(encoder.forceIdr, 1);
        EXPECT_EQ(std::vector<ZelUint8>(encoder.gd->lowestSpatialLevel, encoder.gd->lowestSpatialLevel + n), c.lowest);
        EXPECT_EQ(std::vector<ZelUint8>(encoder.gd->highestSpatialLevel, encoder.gd->highestSpatialLevel + n), c.highest);

        // A full rebuild resets the level flags and takes the new enable; one that rebuilds
        // nothing leaves the state alone.
        encoder.gd->layerFlags[n - 1][3] = 0;
        // The 0 just planted in the top layer's flags is a marker: it survives when nothing is
        // rebuilt, and ZelGdResetLevels turns it back to 1 in a full rebuild.
        ZelH264EncoderConfig next{};
        CopyCurrent(&encoder, &next);
        EditGd(&next)->enable = !c.enable;
        EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), 0u);
        // A new enable on its own does not bring about a rebuild, so ZelH264EncoderConfigureGd_
        // does not run and the state keeps the old value although the change was accepted.
        EXPECT_EQ(encoder.gd->enable, c.enable) << "nothing rebuilt";
        EXPECT_EQ(encoder.gd->layerFlags[n - 1][3], 0);
        ZelH264EncoderConfigDestruct(&next);
        next = ZelH264EncoderConfig{};
        CopyCurrent(&encoder, &next);
        // The same flip again, now together with a new width, which forces the full rebuild that
        // copies enable across.
        EditGd(&next)->enable = !c.enable;
        zeltest::EditH264Config(&next)->width = 320;
        EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), 0u);
        EXPECT_EQ(encoder.gd->enable, !c.enable);
        EXPECT_EQ(encoder.gd->layerFlags[n - 1][3], 1);
        ZelH264EncoderConfigDestruct(&next);
        ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// Collects what the callback is given. Take copies the pointed-to notice, so the test can look at
// it after the update has returned; data must be the address of a Notices.
struct Notices {
    std::vector<ZelGdResolutionNotice> seen;
    static void Take(const ZelGdResolutionNotice *notice, void *data) { static_cast<Notices *>(data)->seen.push_back(*notice); }
};

TEST_F(H264EncoderGd, TheCallbackHearsTheDegradationStateAndTheDroppedByteIsRead)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    ASSERT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger), nullptr);
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    Notices notices;
    // 6 is ZEL_H264_STATUS_InvalidCodec, the answer to a null encoder, for which nothing is
    // registered.
    EXPECT_EQ(ZelH264EncoderSetGdCallback(nullptr, Notices::Take, &notices), 6u);
    EXPECT_EQ(ZelH264EncoderSetGdCallback(&encoder, Notices::Take, &notices), 0u);
    // The first update in the neutral band sends one "maintain" notice through the callback.
    ZelGdResolutionChangeUpdate_(encoder.gd, 640, 360);
    ASSERT_EQ(notices.seen.size(), 1u);
    EXPECT_EQ(notices.seen[0].direction, ZEL_GD_RESOLUTION_MAINTAIN);
    EXPECT_EQ(notices.seen[0].width, 640);

    EXPECT_EQ(ZelH264EncoderGetGdValue(&encoder), 0);
    encoder.gd->frameDropped = 1; // as the frame driver marks a dropped frame
    EXPECT_EQ(ZelH264EncoderGetGdValue(&encoder), 1);
    // A null encoder reads as 0, the same as a frame that was kept.
    EXPECT_EQ(ZelH264EncoderGetGdValue(nullptr), 0);
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
}

// An encoder built from (Med, Med, Med): two dependency layers.
ZelH264Encoder *BuildFromMode(ZelH264Encoder *encoder, ZelH264EncoderConfig *cfg, ZelAllocator *a, ZelUint s)
{
    // s takes the third place of the mode, the scalability level; Med there gives two layers and
    // Low one.
    const ZelUint M = ZelVideoOperatingModeLevelMed;
    ZelVideoOperatingMode mode;
    if (ZelVideoOperatingModeConstruct(&mode, M, M, s, M, a) == nullptr) return nullptr;
    const bool ok = ZelH264EncoderConfigConstructFromOperatingMode_(cfg, &mode, a) != nullptr;
    // The mode is destructed before the outcome is looked at, so the early return leaves none of
    // it behind. A null result covers a failure of any of the three constructions.
    ZelVideoOperatingModeDestruct(&mode);
    if (!ok) return nullptr;
    return ZelH264EncoderConstruct(encoder, cfg, a);
}

TEST_F(H264EncoderGd, AnOperatingModeIsAppliedToACopyOfTheConfiguration)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder encoder;
    ASSERT_EQ(BuildFromMode(&encoder, &cfg, ledger, ZelVideoOperatingModeLevelMed), &encoder);
    ASSERT_EQ(encoder.numSQLyrs, 2u);
    ZelVideoOperatingMode low;
    // The new mode differs from the encoder's in the third level alone, so the drop from two
    // layers to one comes from that level.
    const ZelUint M = ZelVideoOperatingModeLevelMed, L = ZelVideoOperatingModeLevelLow;
    ASSERT_NE(ZelVideoOperatingModeConstruct(&low, M, M, L, M, ledger), nullptr);
    EXPECT_FALSE(ZelH264EncoderSetOperatingMode(nullptr, &low));
    EXPECT_TRUE(ZelH264EncoderSetOperatingMode(&encoder, &low));
    EXPECT_EQ(encoder.numSQLyrs, 1u) << "scalability Low: one layer";
    EXPECT_EQ(encoder.status, 0u);
    // The try-lock takes the mutex when it succeeds, so it has to be given back before the encoder
    // is destructed.
    EXPECT_TRUE(ZelMutexTryLock(&encoder.configMutex)) << "unlocked";
    ZelMutexUnlock(&encoder.configMutex);
    ZelVideoOperatingModeDestruct(&low);
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);

}

TEST_F(H264EncoderGd, ARefusedAllocationLeavesTheEncoderOnItsConfiguration)
{
    // Each allocation of the change refused in turn: false, and the encoder still built on its
    // two layers (reverted with status 1 once the change had reached the encoder); nothing kept.
    const ZelUint M = ZelVideoOperatingModeLevelMed, L = ZelVideoOperatingModeLevelLow;
    // k has no upper limit: the rounds go on until a change completes without meeting a refusal. A
    // change that makes five allocations would run six rounds, the sixth applying the mode and
    // ending the loop.
    for (std::size_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        ZelH264Encoder encoder;
        ASSERT_EQ(BuildFromMode(&encoder, &cfg, ledger, M), &encoder);
        ZelVideoOperatingMode low;
        ASSERT_NE(ZelVideoOperatingModeConstruct(&low, M, M, L, M, ledger), nullptr);
        // Armed after the encoder and the mode are built, so k counts the allocations of the
        // change alone.
        ledger.refuseNth(k);
        const ZelBool applied = ZelH264EncoderSetOperatingMode(&encoder, &low);
        const bool refused = ledger.refusals() != 0;
        ledger.refuseNone();
        EXPECT_EQ(applied, !refused);
        EXPECT_EQ(encoder.numSQLyrs, refused ? 2u : 1u);
        EXPECT_TRUE(encoder.genBuilt && encoder.sqLyrsBuilt && encoder.threadsBuilt);
        // 0 when the refusal struck while the copy was made or edited, before the encoder was
        // touched; 1 when the encoder had to go back.
        EXPECT_LE(encoder.status, 1u);
        ZelVideoOperatingModeDestruct(&low);
        ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
        if (!refused) break;
    }
}

TEST_F(H264EncoderGd, TheHierarchicalSearchIsSetUpWithoutARebuild)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    ASSERT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger), nullptr);
    // Fast search needs no grid, so the grid found later can only come from the switch.
    EditMe(&cfg)->method = ZelVideoMeMethodFast;
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    ASSERT_EQ(encoder.sqLyrs[0]->hmeGrid, nullptr);
    EXPECT_EQ(encoder.mbStatsCount, encoder.topWidthInMbs * encoder.topHeightInMbs) << "one record per macroblock";
    EXPECT_EQ(encoder.mbStats[encoder.mbStatsCount - 1].activity, 0);

    // Switched on: the grid is built from the configuration's values, nothing else rebuilt.
    encoder.imageRefreshed[0] = 1;
    // The 1 planted in imageRefreshed is a marker: a rebuild of the work pictures would clear it,
    // so finding it later shows that the encoder kept them.
    ZelH264EncoderConfig next{};
    CopyCurrent(&encoder, &next);
    EditMe(&next)->method = ZelVideoMeMethodHierarchical;
    // The two axes get different steps, so that a mix-up of X and Y would show.
    EditHme(&next)->sparseX = 3;
    EditHme(&next)->sparseY = 2;
    EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), 0u);
    ZelH264EncoderConfigDestruct(&next);
    ASSERT_NE(encoder.sqLyrs[0]->hmeGrid, nullptr);
    EXPECT_EQ(encoder.sqLyrs[0]->hmeGrid->stepX, 3u);
    EXPECT_EQ(encoder.sqLyrs[0]->hmeGrid->stepY, 2u);
    EXPECT_EQ(encoder.sqLyrs[0]->hmeGrid->width, encoder.sqLyrs[0]->widthInMbs) << "the base layer's grid";
    EXPECT_EQ(encoder.imageRefreshed[0], 1) << "nothing rebuilt";

    // Retuned: the same grid takes the new sampling steps.
    const ZelHierarchicalMeGrid *grid = encoder.sqLyrs[0]->hmeGrid;
    next = ZelH264EncoderConfig{};
    CopyCurrent(&encoder, &next);
    EditHme(&next)->sparseX = 4;
    EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), 0u);
    ZelH264EncoderConfigDestruct(&next);
    // The same address shows that the grid was retuned in place, not replaced, so the pointer
    // taken earlier reads the new step.
    EXPECT_EQ(encoder.sqLyrs[0]->hmeGrid, grid);
    EXPECT_EQ(grid->stepX, 4u);

    // A full rebuild sizes the statistics to the new grid.
    next = ZelH264EncoderConfig{};
    CopyCurrent(&encoder, &next);
    // 320 samples are 20 macroblocks of 16, the width expected below; the record count has to
    // follow the new size.
    ASSERT_EQ(ZelH264EncoderConfigSetResolution(&next, 320, 240), 0u);
    EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), 0u);
    ZelH264EncoderConfigDestruct(&next);
    EXPECT_EQ(encoder.topWidthInMbs, 20u);
    EXPECT_EQ(encoder.mbStatsCount, encoder.topWidthInMbs * encoder.topHeightInMbs);
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(H264EncoderGd, ARefusedGridRevertsTheSwitchToTheHierarchicalSearch)
{
    // Every allocation of the apply refused in turn: each refusal goes back to the previous
    // configuration (result 1), one of them the grid's with its own text, and nothing is kept.
    bool gridRefused = false;
    for (std::size_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        ASSERT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger), nullptr);
        EditMe(&cfg)->method = ZelVideoMeMethodFast;
        ZelH264Encoder encoder;
        ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
        ZelH264EncoderConfig next{};
        CopyCurrent(&encoder, &next);
        EditMe(&next)->method = ZelVideoMeMethodHierarchical;
        // Armed after the copy is made, so that k counts from the first allocation of the apply.
        ledger.refuseNth(k);
        ZelUint result;
        {
            ZelLogCapture log("debug@ZelH264EncoderSettings");
            result = ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next);
            // The flag is kept across rounds, because other rounds refuse a different allocation
            // and log no such text.
            if (log.Count("Encoder failed to set HME.") == 1) gridRefused = true;
        }
        const bool refused = ledger.refusals() != 0;
        ledger.refuseNone();
        EXPECT_EQ(result, refused ? 1u : 0u);
        // Whichever allocation was refused, going back leaves the base layer without a grid, as
        // the Fast search had it.
        EXPECT_EQ(encoder.sqLyrs[0]->hmeGrid == nullptr, refused);
        ZelH264EncoderConfigDestruct(&next);
        ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
        if (!refused) break;
    }
    // Without this check the loop could pass although the grid's allocation was never among those
    // refused.
    EXPECT_TRUE(gridRefused);
}

} // namespace
} // namespace h264_encoder_gd_test
