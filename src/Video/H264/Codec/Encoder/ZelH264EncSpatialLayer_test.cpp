// Spatial layers twice their reference layer's size coded through the frame driver and the slice
// layer, over an ffmpeg source: our decoder, decoding every SQ layer, gives each picture of each
// layer equal to the encoder's reconstruction of that layer, and ffmpeg (which skips the
// scalable units) gives every base picture. The allocator's ledger is balanced at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncLayers_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelRequirePeer.h"

namespace h264_enc_spatial_layer_test {
namespace {

constexpr ZelUint32 kTopWidth = 640, kTopHeight = 352;

class H264EncSpatialLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
    ZelLedgerAllocator ledger_;
};

// The layouts: dependency layers each twice the one below, the top one optionally with a
// quality layer of its size above it.
struct Layout {
    const char *name;
    ZelUint dependencyLayers; // 2 or 3
    bool topQualityLayer;
    bool cabac;
    ZelVideoDeblocking deblocking;
    int threads;
    ZelUint8 qps[3];       // per dependency layer (the quality layer takes the last minus 6)
    bool intraOnly;        // every picture an IDR picture
};

// The configuration of a layout; the caller destructs it.
bool Configure(const Layout &c, ZelH264EncoderConfig *cfg, ZelAllocator *allocator)
{
    if (ZelH264EncoderConfigConstructDefault_(cfg, allocator) == nullptr) return false;
    // Modes 3 and 6: two and three dependency layers, one temporal level.
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(cfg, c.dependencyLayers == 2 ? 3 : 6), 0u);
    const ZelUint top = c.dependencyLayers - 1;
    if (c.topQualityLayer) {
        ZelVideoEncoderQualityLayerConfig second{};
        EXPECT_NE(ZelVideoEncoderQualityLayerConfigClone(&second, &zeltest::EditH264Layer(cfg, top)->qualityLayerConfigs.begin[0]),
                  nullptr);
        EXPECT_TRUE(
            ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&zeltest::EditH264Layer(cfg, top)->qualityLayerConfigs, &second));
        ZelVideoEncoderQualityLayerConfigDestruct(&second);
        zeltest::EditH264Layer(cfg, top)->numQualityLayers = 2;
    }
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(cfg, kTopWidth, kTopHeight), 0u);
    ZelH264EncoderConfigSetMaxThreads(cfg, c.threads);
    auto *x = zeltest::EditH264Config(cfg);
    x->annexB = true;
    x->reconstructAllTemporalLayers = true;
    x->deblocking = c.deblocking;
    for (ZelUint d = 0; d < c.dependencyLayers; ++d)
        for (ZelUint q = 0; q < (d == top && c.topQualityLayer ? 2u : 1u); ++q) {
            auto *ql = zeltest::EditH264Quality(cfg, d, q);
            ql->entropyCodingMode = c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
            ql->transformSelection = ZelVideoTransformSelection_4x4Only;
            ql->profileIdc = d == 0 && q == 0 ? (c.cabac ? 77 : 66) : 83;
            auto *rc = zeltest::EditH264Rc(cfg, d, q);
            rc->automaticMinMaxQpControl = false;
            rc->qpMin = rc->qpMax = ZelUint8(c.qps[d] - (q > 0 ? 6 : 0));
        }
    return true;
}

TEST_F(H264EncSpatialLayer, EveryPictureOfEveryLayerDecodesToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    constexpr ZelUint32 kFrames = 3;
    const std::string yuv = zeltest::LavfiSource("testsrc2=size=640x352:rate=30", kFrames);
    ASSERT_EQ(yuv.size(), std::size_t(kTopWidth * kTopHeight * 3 / 2 * kFrames));
    static constexpr Layout kLayouts[] = {
        {"two layers, intra, CAVLC, filters off, one thread", 2, false, false, ZelVideoDeblockingOff, 1, {34, 30, 0}, true},
        {"two layers, intra, CAVLC, filtered, three threads", 2, false, false, ZelVideoDeblockingNormalWithoutMismatch, 3,
         {38, 28, 0}, true},
        {"two layers, intra, CABAC, filters off, three threads", 2, false, true, ZelVideoDeblockingOff, 3, {30, 34, 0}, true},
        {"two layers, intra, CABAC, filtered, one thread", 2, false, true, ZelVideoDeblockingNormalWithoutMismatch, 1,
         {40, 26, 0}, true},
    };
    for (const Layout &c : kLayouts) {
        SCOPED_TRACE(c.name);
        ZelH264EncoderConfig cfg{};
        ASSERT_TRUE(Configure(c, &cfg, ledger_));
        std::vector<std::vector<ZelInt32>> types;
        if (c.intraOnly) types.assign(kFrames, std::vector<ZelInt32>(4, ZEL_H264_ENC_FRAME_INTRA));
        const zeltest::LayeredStream enc = zeltest::EncodeLayered(&cfg, yuv, kTopWidth, kTopHeight, ledger_, types);
        ZelH264EncoderConfigDestruct(&cfg);
        const std::size_t layers = c.dependencyLayers + (c.topQualityLayer ? 1 : 0);
        ASSERT_EQ(enc.layers.size(), layers);
        for (std::size_t k = 0; k < layers; ++k) ASSERT_EQ(enc.layers[k].size(), enc.PictureBytes(k) * kFrames) << k;
        const std::vector<std::string> ours = zeltest::DecodeLayered(enc, ledger_);
        for (std::size_t k = 0; k < layers; ++k)
            EXPECT_EQ(zeltest::DifferingPictures(ours[k], enc.layers[k], enc.PictureBytes(k)), "") << "layer " << k;
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::FfmpegExplode(enc.baseStream), enc.layers[0], enc.PictureBytes(0)),
                  "")
            << "ffmpeg's base layer";
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

} // namespace
} // namespace h264_enc_spatial_layer_test
