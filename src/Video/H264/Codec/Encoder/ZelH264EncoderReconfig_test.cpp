// Applying a configuration to a built encoder: each change rebuilds only its extent (the threads
// alone for maxThreads, nothing for a quantiser range, everything for the layer structure); a
// change that cannot be applied goes back to the previous configuration with status 1, also
// when any one allocation of the rebuild is refused, and nothing is kept behind; the thread
// count and band from maxThreads and the base picture; every layer points at its records of the
// configuration in force, through every switch and revert.
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_encoder_reconfig_test {
namespace {

const char *const kReverted = "Encoder reverted to previous config after failure to reconfig.";

class H264EncoderReconfig : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

const ZelH264EncoderConfigS0Impl *Content(ZelH264EncoderConfig *cfg) { return zeltest::EditH264Config(cfg); }

// The encoder's current configuration, deep-copied so that a test may edit it in place.
void CopyCurrent(ZelH264Encoder *encoder, ZelH264EncoderConfig *next)
{
    ZelH264EncoderConfig lent{};
    ASSERT_EQ(ZelH264EncoderGetEncoderConfigAndLock(encoder, &lent), 0u);
    ASSERT_NE(ZelH264EncoderConfigClone(next, &lent), nullptr);
    ZelH264EncoderConfigDestruct(&lent);
}

// Every SQ layer points at its own records of the encoder's current configuration.
void ExpectLayersPointAtTheCurrentConfig(const ZelH264Encoder &e)
{
    auto *cfg = const_cast<ZelH264EncoderConfig *>(e.config);
    for (ZelUint i = 0; i < e.numSQLyrs; ++i) {
        SCOPED_TRACE(testing::Message() << "SQ layer " << i);
        const sLyrData *l = e.sqLyrs[i];
        const auto *x = zeltest::EditH264Config(cfg);
        const auto *dl = zeltest::EditH264Layer(cfg, l->dependencyId);
        EXPECT_EQ(l->config, e.config);
        EXPECT_EQ(l->dependencyLayerConfig, &x->dependencyLayerConfigs.begin[l->dependencyId]);
        EXPECT_EQ(l->qualityLayerConfig, &dl->qualityLayerConfigs.begin[l->qualityId]);
        EXPECT_EQ(l->rateController, &zeltest::EditH264Quality(cfg, l->dependencyId, l->qualityId)->rateController);
        EXPECT_EQ(l->backgroundRefresh, &x->backgroundRefresh);
        EXPECT_EQ(l->temporalLayerConfig, &dl->temporalLayerConfigs.begin[l->temporalLayer]);
        const auto *tl = zeltest::EditH264Temporal(cfg, l->dependencyId, l->temporalLayer);
        EXPECT_EQ(l->meConfig, &tl->MeConfig);
        EXPECT_EQ(l->hierarchicalMeConfig, &tl->hierarchicalMeConfig);
    }
}

TEST_F(H264EncoderReconfig, EachChangeRebuildsItsExtentAndAFailedOneReverts)
{
    using Edit = std::function<void(ZelH264EncoderConfig *)>;
    enum Rebuilt { kNothing, kThreads, kAll };
    struct Case {
        const char *name;
        Edit edit;
        ZelUint result;
        Rebuilt rebuilt; // what the encoder shows rebuilt afterwards
        bool applied;    // the new configuration is the current one
        const char *log; // a text logged once
    };
    const Case cases[] = {
        {"nothing changed", [](ZelH264EncoderConfig *) {}, 0, kNothing, true, nullptr},
        {"maxThreads only", [](ZelH264EncoderConfig *c) { zeltest::EditH264Config(c)->maxThreads = 3; }, 0, kThreads,
         true, nullptr},
        {"quantiser range",
         [](ZelH264EncoderConfig *c) {
             zeltest::EditH264Rc(c, 0, 0)->qpMin = 20;
             zeltest::EditH264Rc(c, 0, 0)->qpMax = 30;
         },
         0, kNothing, true, "sLyr = 0 QLyr = 0, maxQP - minQP = 10 < 15; Graceful Degradation might not work properly."},
        {"picture size", [](ZelH264EncoderConfig *c) { zeltest::EditH264Config(c)->width = 320; }, 0, kAll, true,
         nullptr},
        {"maxThreads 0", [](ZelH264EncoderConfig *c) { zeltest::EditH264Config(c)->maxThreads = 0; }, 1, kThreads,
         false, "Num threads value not valid: 0, max supported 16"},
        {"maxThreads 17", [](ZelH264EncoderConfig *c) { zeltest::EditH264Config(c)->maxThreads = 17; }, 1, kThreads,
         false, "Num threads value not valid: 17, max supported 16"},
        {"two-to-three layer",
         [](ZelH264EncoderConfig *c) {
             zeltest::EditH264Config(c)->width = 640;
             zeltest::EditH264Layer(c, 1)->spatialMode = ZelVideoSpatialModeTwoToThree;
         },
         1, kAll, false, "Encoder failed to set dependency layer resolution in config."},
        {"codec version 6", [](ZelH264EncoderConfig *c) { zeltest::EditH264Config(c)->activeCodecVersion = 6; }, 60,
         kNothing, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
        ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 3), 0u); // two dependency layers
        ZelH264EncoderConfigSetMaxThreads(&cfg, 2);
        ZelH264Encoder encoder;
        ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
        const ZelUint threads = encoder.numThreads;
        // Marks that a rebuild of each part clears (a freed block may come back at its old address,
        // so identity proves nothing).
        encoder.imageRefreshed[0] = 1;
        encoder.sqLyrs[1]->tl0PicIdx = 77;
        encoder.rcs[0]->lowFrameRateMode = true;
        const ZelUint32 topWidth = encoder.topWidthInMbs;
        ZelH264EncoderConfig *const before = encoder.config;
        ZelH264EncoderConfig next{};
        CopyCurrent(&encoder, &next);
        c.edit(&next);
        {
            ZelLogCapture log("debug@ZelH264EncoderSettings");
            EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), c.result);
            if (c.log != nullptr) {
                EXPECT_EQ(log.Count(c.log), 1u) << c.log;
            }
            EXPECT_EQ(log.Count(kReverted), c.result == 1 ? 1u : 0u);
        }
        EXPECT_TRUE(ZelMutexTryLock(&encoder.configMutex)) << "unlocked";
        ZelMutexUnlock(&encoder.configMutex);
        EXPECT_EQ(encoder.status, c.result == 1 ? 1u : 0u);
        EXPECT_EQ(encoder.config == before, !c.applied);
        EXPECT_EQ(Content(encoder.config)->maxThreads, c.applied ? Content(&next)->maxThreads : 2);
        EXPECT_TRUE(encoder.genBuilt && encoder.threadsBuilt) << "built again";
        // Force-IDR is cleared by every apply, and set again by a full rebuild.
        EXPECT_EQ(encoder.forceIdr, c.rebuilt == kAll ? 1 : 0);
        EXPECT_EQ(encoder.imageRefreshed[0] == 1, c.rebuilt != kAll) << "the generic buffers survive";
        EXPECT_EQ(encoder.sqLyrs[1]->tl0PicIdx == 77 && encoder.rcs[0]->lowFrameRateMode, c.rebuilt != kAll)
            << "reference pictures and rate control survive";
        EXPECT_EQ(encoder.sqLyrs[1]->config, encoder.config) << "the layers read the current configuration";
        ExpectLayersPointAtTheCurrentConfig(encoder);
        // The rate controller a layer reads is the one now in force.
        EXPECT_EQ(ZelVideoRateControllerS0GetImpl_(&ZelVideoRateControllerGetImpl_(encoder.sqLyrs[0]->rateController)->content)->qpMin,
                  zeltest::EditH264Rc(encoder.config, 0, 0)->qpMin);
        EXPECT_EQ(encoder.topWidthInMbs, c.applied && c.rebuilt == kAll ? 20u : topWidth);
        EXPECT_EQ(encoder.numThreads, c.applied && c.rebuilt == kThreads ? 3u : threads);

        // A later change that needs no rebuild succeeds, whatever the revert left as status.
        ZelH264EncoderConfigDestruct(&next);
        next = ZelH264EncoderConfig{};
        CopyCurrent(&encoder, &next);
        EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), 0u);
        EXPECT_EQ(encoder.status, 0u);
        ExpectLayersPointAtTheCurrentConfig(encoder);
        ZelH264EncoderConfigDestruct(&next);
        ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    EXPECT_EQ(ZelH264EncoderSetEncoderConfig_(nullptr, nullptr), 6u);
    EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(nullptr, nullptr), 6u);
}

TEST_F(H264EncoderReconfig, ALayerPointsAtTheTemporalLayerOfItsCurrentPicture)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
    ZelH264EncoderConfigSetMaxThreads(&cfg, 1);
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    ExpectLayersPointAtTheCurrentConfig(encoder);
    sLyrData *l = encoder.sqLyrs[0];
    const auto *dl = zeltest::EditH264Layer(encoder.config, l->dependencyId);
    const ZelUint temporalLayers = ZelUint(dl->temporalLayerConfigs.end - dl->temporalLayerConfigs.begin);
    ASSERT_GE(temporalLayers, 2u);
    l->temporalLayer = ZelUint8(temporalLayers - 1);
    ZelH264EncoderPointLayerAtConfig_(l, encoder.config);
    ExpectLayersPointAtTheCurrentConfig(encoder);
    // A temporal layer the configuration lacks leaves the layer without its settings.
    l->temporalLayer = ZelUint8(temporalLayers);
    ZelH264EncoderPointLayerAtConfig_(l, encoder.config);
    EXPECT_EQ(l->temporalLayerConfig, nullptr);
    EXPECT_EQ(l->meConfig, nullptr);
    EXPECT_EQ(l->hierarchicalMeConfig, nullptr);
    EXPECT_EQ(l->rateController, &zeltest::EditH264Quality(encoder.config, 0, 0)->rateController) << "the rest stays";
    l->temporalLayer = 0;
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// With one allocation refused the encoder goes back to its previous layout; with every one
// from there on refused even that fails, and the encoder is left unbuilt until a configuration
// applies. Either way nothing outlives the encoder.
TEST_F(H264EncoderReconfig, ARefusedAllocationDuringAFullRebuildRevertsAndKeepsNothing)
{
    ZelLedgerAllocator configLedger;
    ZelH264EncoderConfig cfg{}, next{};
    ZelH264EncoderConfigConstructDefault_(&cfg, configLedger);
    ASSERT_NE(ZelH264EncoderConfigClone(&next, &cfg), nullptr);
    zeltest::EditH264Config(&next)->width = 320;
    zeltest::EditH264Config(&next)->height = 240;
    ASSERT_NE(ZelH264EncoderConfigSetThreadAffinity(&next, 5), nullptr); // the CPU set needs storage too
    ZelH264Encoder probe;
    {
        ZelLedgerAllocator ledger;
        ASSERT_EQ(ZelH264EncoderConstruct(&probe, &cfg, ledger), &probe);
        ZelH264EncoderDestruct(&probe);
    }
    const ZelUint32 oldWidth = probe.topWidthInMbs;
    for (bool allAfter : {false, true}) {
        SCOPED_TRACE(allAfter ? "every allocation from the k-th on refused" : "the k-th allocation refused");
        std::size_t k = 0;
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ++k;
            ledger.refuseNone();
            ZelH264Encoder encoder;
            ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
            ledger.refuseNth(k, allAfter);
            ZelLogCapture log("debug@ZelH264EncoderSettings");
            ZelMutexLock(&encoder.configMutex);
            const ZelUint result = ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next);
            ledger.refuseNone();
            if (ledger.refusals() == 0) {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(encoder.topWidthInMbs, 20u);
                ExpectLayersPointAtTheCurrentConfig(encoder);
            } else if (!allAfter) {
                EXPECT_EQ(result, 1u);
                EXPECT_EQ(log.Count(kReverted), 1u);
                EXPECT_EQ(encoder.topWidthInMbs, oldWidth) << "the previous layout is back";
                EXPECT_TRUE(encoder.genBuilt && encoder.threadsBuilt);
                ExpectLayersPointAtTheCurrentConfig(encoder);
            } else {
                EXPECT_EQ(result, 4u);
                EXPECT_EQ(log.Count(kReverted), 0u);
                EXPECT_FALSE(encoder.genBuilt || encoder.threadsBuilt);
                // The same configuration again rebuilds the encoder whole.
                ZelMutexLock(&encoder.configMutex);
                EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, encoder.config), 0u);
                EXPECT_TRUE(encoder.genBuilt && encoder.threadsBuilt);
                ExpectLayersPointAtTheCurrentConfig(encoder);
            }
            ZelH264EncoderDestruct(&encoder);
            EXPECT_EQ(ledger.outstanding(), 0u);
        });
        EXPECT_GT(rounds, 3u);
    }
    ZelH264EncoderConfigDestruct(&next);
    ZelH264EncoderConfigDestruct(&cfg);
}

TEST_F(H264EncoderReconfig, ThreadCountAndBandFollowTheBasePicture)
{
    struct Case {
        ZelInt width, height;
        ZelUint dependencyMode; // 0 one layer, 3 two layers
        ZelInt maxThreads;
        ZelUint threads;
        ZelUint32 band; // chroma rows
        ZelInt affinity; // -1: none in the configuration
        ZelUint cpus;    // bits of the CPU set
    };
    const Case cases[] = {
        {1280, 720, 0, 4, 4, 90, -1, 0},   // 360 rows in four even bands
        {1280, 720, 0, 1, 1, 360, 0xFA, 10}, // one thread takes the whole picture; bits above 3 ignored
        {64, 32, 0, 16, 2, 8, 0xF, 0xF},   // no more threads than macroblock rows
        {16, 16, 0, 8, 1, 8, 0, 0},
        // The base layer is 640x360 (23 rows of macroblocks, 180 chroma rows): sixteen bands of 12
        // would leave the last one nothing.
        {1280, 720, 3, 16, 15, 12, 1, 1},
        {176, 144, 0, 9, 9, 8, -1, 0}, // 72 rows: bands of 8 leave the last one 8
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mode " << c.dependencyMode << " threads "
                                        << c.maxThreads);
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
        ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, c.dependencyMode), 0u);
        ZelH264EncoderConfigSetWidth(&cfg, c.width);
        ZelH264EncoderConfigSetHeight(&cfg, c.height);
        ZelH264EncoderConfigSetMaxThreads(&cfg, c.maxThreads);
        if (c.affinity >= 0) {
            ASSERT_NE(ZelH264EncoderConfigSetThreadAffinity(&cfg, c.affinity), nullptr);
        }
        ZelH264Encoder encoder;
        ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
        EXPECT_EQ(encoder.numThreads, c.threads);
        EXPECT_EQ(encoder.baseBandRows, c.band);
        ZelUint cpus = 0;
        for (ZelUint i = 0; i < 32; ++i) cpus |= ZelBitSetTest(&encoder.cpuSet, i) ? 1u << i : 0u;
        EXPECT_EQ(cpus, c.cpus);
        ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
    }
    // An invalid count fails the construction with its text.
    for (ZelInt bad : {0, 17}) {
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
        ZelH264EncoderConfigSetMaxThreads(&cfg, bad);
        ZelLogCapture log("debug@ZelH264EncoderSettings");
        ZelH264Encoder encoder;
        EXPECT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), nullptr);
        EXPECT_EQ(log.Count("Num threads value not valid: " + std::to_string(bad) + ", max supported 16"), 1u);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

} // namespace
} // namespace h264_encoder_reconfig_test
