// The decoder's configuration and state: setters keeping their old values out of range, the
// configurations construction refuses with their texts, image output before any decode and for a
// layer beyond the configuration, the sizes of layers that received nothing, the reset, the module's
// categories, the call table, and construction under every refused allocation leaving nothing.
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommon.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace vp9_decoder_test {
namespace {

// Brackets each test with the module's initialise and uninitialise. A failed ASSERT in SetUp keeps
// the test body from running, and objects local to a body are gone before TearDown, so their
// destructors still meet an initialised module.
class Vp9Decoder : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelVp9DecoderInitialize()); }
    void TearDown() override { ZelVp9DecoderUninitialize(); }
};

TEST_F(Vp9Decoder, ConfigurationDefaultsAndSettersKeepingOldValues)
{
    ZelLogCapture log;
    ZelVp9DecCfg cfg;
    ASSERT_EQ(ZelVp9DecCfgConstruct(&cfg), &cfg);
    EXPECT_EQ(cfg.maxThreads, 1u);
    EXPECT_EQ(cfg.maxSLyrs, 8u);
    EXPECT_EQ(cfg.lightLoopFilter, 1u);
    EXPECT_EQ(cfg.frameInterpolation, 0u);
    // 16 is accepted and 17 refused, which leaves 16 in place and logs one line; the layer setter
    // below does the same with 3 and 9.
    ZelVp9DecCfgSetMaxThreads(&cfg, 16);
    ZelVp9DecCfgSetMaxThreads(&cfg, 17);
    EXPECT_EQ(cfg.maxThreads, 16u);
    EXPECT_EQ(log.Count("Unsupported number of threads 17"), 1u);
    ZelVp9DecCfgSetMaxSLyrs(&cfg, 3);
    ZelVp9DecCfgSetMaxSLyrs(&cfg, 9);
    EXPECT_EQ(cfg.maxSLyrs, 3u);
    EXPECT_EQ(log.Count("Unsupported number of spatial layers 9"), 1u);
    ZelVp9DecCfgSetMaxSLyrs(&cfg, 0); // stored; construction refuses it
    EXPECT_EQ(cfg.maxSLyrs, 0u);
    EXPECT_EQ(ZelVp9DecCfgConstruct(nullptr), nullptr);
    EXPECT_EQ(log.Count("Invalid decoder config pointer"), 1u);
    ZelVp9DecCfgDestruct(&cfg);
}

TEST_F(Vp9Decoder, ConstructionRefusesConfigurationsOutOfRange)
{
    struct Case {
        ZelUint32 threads, layers;
        const char *text;
    } cases[] = {
        {1, 0, "Decoder construct: invalid number of DQ layers (0)"},
        {1, 9, "Decoder construct: invalid number of DQ layers (9)"},
        {0, 1, "Decoder construct: invalid number of threads (0)"},
        {17, 1, "Decoder construct: invalid number of threads (17)"},
    };
    for (const Case &c : cases) {
        // A fresh capture for each case, so the count of one below belongs to that case alone.
        ZelLogCapture log;
        ZelLedgerAllocator ledger;
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        // The fields are written directly because the setters would keep 17 and 9 out, and
        // construction has to meet them here.
        cfg.maxThreads = c.threads;
        cfg.maxSLyrs = c.layers;
        ZelVp9Decoder d;
        // No destruct follows: a refused construction returns nullptr and the decoder is not used
        // again.
        EXPECT_EQ(ZelVp9DecoderConstruct(&d, &cfg, nullptr, ledger), nullptr) << c.text;
        EXPECT_EQ(log.Count(c.text), 1u) << c.text;
    }
    ZelLogCapture log;
    ZelVp9DecCfg cfg;
    ZelVp9DecCfgConstruct(&cfg);
    EXPECT_EQ(ZelVp9DecoderConstruct(nullptr, &cfg, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(log.Count("Decoder construct: invalid decoder pointer"), 1u);
}

// A constructed decoder of three layers.
struct Made {
    ZelLedgerAllocator ledger;
    ZelVp9DecCfg cfg;
    ZelVp9Decoder d;
    explicit Made(ZelUint32 layers = 3, ZelUint32 interpolation = 0)
    {
        ZelVp9DecCfgConstruct(&cfg);
        ZelVp9DecCfgSetMaxSLyrs(&cfg, layers);
        cfg.frameInterpolation = interpolation;
        // EXPECT, not ASSERT: a fatal assertion returns from its function and GoogleTest does not
        // allow it in a constructor.
        EXPECT_EQ(ZelVp9DecoderConstruct(&d, &cfg, nullptr, ledger), &d);
    }
    // Runs before the members are destroyed, so the decoder hands its memory back while the ledger
    // still exists.
    ~Made() { ZelVp9DecoderDestruct(&d); }
};

TEST_F(Vp9Decoder, ImagesAndSizesBeforeAnyFrame)
{
    ZelLogCapture log;
    Made m;
    EXPECT_EQ(m.d.numLayers, 3u);
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    // Starts as true so that the EXPECT_FALSE in the loop shows the call writing it even when it
    // fails.
    ZelBool interpolated = true;
    struct Case {
        ZelUint32 layer;
        // Three layers make 0 to 2 valid: 0 and 2 exist but hold no image, while 3 and 100 lie
        // beyond the configuration. Each status comes up twice, which gives the log counts of 2
        // below.
        ZelInt32 status;
    } cases[] = {{0, ZEL_VP9_STATUS_NoReconImage}, {2, ZEL_VP9_STATUS_NoReconImage}, {3, ZEL_VP9_STATUS_InvalidLayer},
                 {100, ZEL_VP9_STATUS_InvalidLayer}};
    for (const Case &c : cases) {
        EXPECT_EQ(ZelVp9DecoderGetVideoFrame(&m.d, c.layer, &frame, &info, &interpolated), c.status) << c.layer;
        EXPECT_FALSE(interpolated);
    }
    EXPECT_EQ(log.Count(ZelVp9GetErrorString(ZEL_VP9_STATUS_NoReconImage)), 2u);
    EXPECT_EQ(log.Count(ZelVp9GetErrorString(ZEL_VP9_STATUS_InvalidLayer)), 2u);
    EXPECT_EQ(m.d.decodedLayers, 0u) << "a failed output leaves the count";

    for (ZelUint32 layer = 0; layer < 3; ++layer) {
        EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&m.d, layer), 0u);
        EXPECT_EQ(ZelVp9DecoderGetSLyrHeight(&m.d, layer), 0u);
    }
    EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&m.d, 3), 0u);
    // The text names the highest valid index, 3 - 1 = 2, not the number of layers.
    EXPECT_EQ(log.Count("DQ layer (3) is greater than that is supported by the decoder (2)"), 1u);

    EXPECT_EQ(ZelVp9DecoderFrameReset(&m.d), ZEL_VP9_STATUS_Ok);
    EXPECT_EQ(log.Count("Decoder frame reset"), 1u);
    // A reset does not produce an image, so the status is the same as before it.
    EXPECT_EQ(ZelVp9DecoderGetVideoFrame(&m.d, 0, &frame, &info, &interpolated), ZEL_VP9_STATUS_NoReconImage);
    ZelDecodedImageInfoDestruct(&info);
    ZelVideoFrameDestruct(&frame);
}

TEST_F(Vp9Decoder, LayersLinkedBelowAndAboveAndWorkingContextIdle)
{
    Made m(3);
    ASSERT_NE(m.d.layers[0], nullptr);
    EXPECT_EQ(m.d.layers[0]->lower, nullptr);
    EXPECT_EQ(m.d.layers[0]->upper, m.d.layers[1]);
    EXPECT_EQ(m.d.layers[2]->lower, m.d.layers[1]);
    EXPECT_EQ(m.d.layers[2]->upper, nullptr);
    // Slots past the configured three stay null, and the links end in null at both ends of the
    // chain.
    EXPECT_EQ(m.d.layers[3], nullptr);
    EXPECT_NE(m.d.threadCtx[0], nullptr);
    // The configuration keeps its default of one thread, so only the first working context exists.
    EXPECT_EQ(m.d.threadCtx[1], nullptr);
    EXPECT_EQ(m.d.threadCtxBusy[0], 0);
    m.d.threadCtxBusy[0] = 1; // a working context still marked busy refuses reset and output
    ZelBool interpolated;
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    EXPECT_EQ(ZelVp9DecoderFrameReset(&m.d), ZEL_VP9_STATUS_DecoderThreadsBusy);
    EXPECT_EQ(ZelVp9DecoderGetVideoFrame(&m.d, 0, &frame, &info, &interpolated), ZEL_VP9_STATUS_DecoderThreadsBusy);
    // Put back to idle before `m` goes out of scope and destructs the decoder.
    m.d.threadCtxBusy[0] = 0;
    ZelVideoFrameDestruct(&frame);
    ZelDecodedImageInfoDestruct(&info);
}

TEST_F(Vp9Decoder, ConstructionUnderEveryRefusalLeavesNothing)
{
    // Both settings of frameInterpolation are tried, since construction takes the flag from the
    // configuration.
    for (ZelUint32 interpolation : {0u, 1u}) {
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelVp9DecCfg cfg;
            ZelVp9DecCfgConstruct(&cfg);
            cfg.frameInterpolation = interpolation;
            ZelVp9Decoder d;
            // Destructs only after a successful construction; a refused one has to give back by
            // itself what it had obtained.
            if (ZelVp9DecoderConstruct(&d, &cfg, nullptr, ledger) != nullptr) ZelVp9DecoderDestruct(&d);
        });
        // The configuration keeps the default of eight layers, so one context and eight layers
        // make at least nine rounds.
        EXPECT_GT(rounds, 8u) << "the working context and the eight layers each allocate";
    }
}

TEST_F(Vp9Decoder, ModuleRegistersItsCategories)
{
    // The categories were registered by the initialise call in SetUp; a negative number would mean
    // an unregistered one.
    EXPECT_GE(zelVp9DecoderLogCategory, 0);
    EXPECT_GE(zelVp9CommonLogCategory, 0);
    EXPECT_GE(zelVp9CodecCommonLogCategory, 0);
    EXPECT_STREQ(ZelLogCategoryGetName(zelVp9DecoderLogCategory), "ZelVp9Decoder");
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelVp9DecoderLogCategory), "VP9 decoder related log");
    EXPECT_STREQ(ZelLogCategoryGetName(zelVp9CommonLogCategory), "ZelVp9Common");
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelVp9CommonLogCategory), "Vp9 high-level syntax related log");
}

TEST_F(Vp9Decoder, CallTableSwappedAndRestored)
{
    const ZelVp9DecoderCalls *own = ZelVp9DecoderGetCalls();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->frameReset, ZelVp9DecoderFrameReset);
    ZelVp9DecoderCalls mine = *own;
    ZelVp9DecoderSetCalls(&mine);
    EXPECT_EQ(ZelVp9DecoderGetCalls(), &mine);
    // nullptr brings the module's own table back. Without it the module would go on pointing at
    // `mine`, which ends with this test.
    ZelVp9DecoderSetCalls(nullptr);
    EXPECT_EQ(ZelVp9DecoderGetCalls(), own);
}

} // namespace
} // namespace vp9_decoder_test
