// Spatial layers twice their reference layer's size coded through the frame driver and the slice
// layer, over an ffmpeg source: our decoder, decoding every SQ layer, gives each picture of each
// layer equal to the encoder's reconstruction of that layer, and ffmpeg (which skips the
// scalable units) gives every base picture. The allocator's ledger is balanced at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncLayers_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLogCapture.h"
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

// Which pictures the frames ask for: IDR pictures in every layer; an IDR picture, then the base
// predicted under an intra (EI) picture of the layers above (a layer intra refresh, which the
// layers' own decoding loops allow); an IDR picture, then predicted pictures.
enum class Pictures { kIdr, kIntraOverPredicted, kPredicted };

// The layouts: dependency layers each twice the one below, the top one optionally with a
// quality layer of its size above it.
struct Layout {
    const char *name;
    ZelUint dependencyLayers; // 2 or 3
    int qualityLayersOn; // the dependency layer with a second quality layer, -1 for none
    bool cabac;
    ZelVideoDeblocking deblocking;
    int threads;
    ZelUint8 qps[3];       // per dependency layer (the quality layer takes the last minus 6)
    Pictures pictures;
    ZelUint32 width = kTopWidth, height = kTopHeight; // of the top layer
    ZelUint codecVersion = 0; // from 3 on a grid is no longer rounded up for the layers below
    ZelUint temporalLevels = 1; // 1, 2 or 4 (the dependency modes' temporal modes)
    ZelVideoDecodingLoopMode loopMode = ZelVideoDecodingLoopModeAllDouble;
    ZelVideoTransformSelection transform = ZelVideoTransformSelection_4x4Only;
};

// The frame types of each SQ layer, picture by picture.
std::vector<std::vector<ZelInt32>> FrameTypes(Pictures p, ZelUint32 frames)
{
    std::vector<std::vector<ZelInt32>> types(frames, std::vector<ZelInt32>(4, ZEL_H264_ENC_FRAME_PREDICTED));
    for (ZelUint32 f = 0; f < frames; ++f)
        for (ZelUint i = 0; i < 4; ++i)
            if (f == 0 || p == Pictures::kIdr || (p == Pictures::kIntraOverPredicted && i > 0))
                types[f][i] = ZEL_H264_ENC_FRAME_INTRA;
    return types;
}

// The configuration of a layout; the caller destructs it.
bool Configure(const Layout &c, ZelH264EncoderConfig *cfg, ZelAllocator *allocator)
{
    if (ZelH264EncoderConfigConstructDefault_(cfg, allocator) == nullptr) return false;
    // Modes 3 to 8: two and three dependency layers with temporal modes 1, 2 and 4.
    const ZelUint temporal = c.temporalLevels == 4 ? 2 : c.temporalLevels == 2 ? 1 : 0;
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(cfg, (c.dependencyLayers - 1) * 3 + temporal), 0u);
    if (c.qualityLayersOn >= 0) {
        const ZelUint top = ZelUint(c.qualityLayersOn);
        ZelVideoEncoderQualityLayerConfig second{};
        EXPECT_NE(ZelVideoEncoderQualityLayerConfigClone(&second, &zeltest::EditH264Layer(cfg, top)->qualityLayerConfigs.begin[0]),
                  nullptr);
        EXPECT_TRUE(
            ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&zeltest::EditH264Layer(cfg, top)->qualityLayerConfigs, &second));
        ZelVideoEncoderQualityLayerConfigDestruct(&second);
        zeltest::EditH264Layer(cfg, top)->numQualityLayers = 2;
    }
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(cfg, ZelInt(c.width), ZelInt(c.height)), 0u);
    ZelH264EncoderConfigSetMaxThreads(cfg, c.threads);
    auto *x = zeltest::EditH264Config(cfg);
    x->annexB = true;
    x->reconstructAllTemporalLayers = true;
    x->deblocking = c.deblocking;
    x->activeCodecVersion = c.codecVersion;
    // AllDouble: every layer in a loop of its own, so that a layer may be intra over a predicted
    // one; NonRSingle: the layers below decoded in a single loop above temporal level 0.
    x->decodingLoopMode = c.loopMode;
    for (ZelUint d = 0; d < c.dependencyLayers; ++d)
        for (ZelUint q = 0; q < (ZelInt(d) == c.qualityLayersOn ? 2u : 1u); ++q) {
            auto *ql = zeltest::EditH264Quality(cfg, d, q);
            ql->entropyCodingMode = c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
            ql->transformSelection = c.transform;
            ql->profileIdc = d == 0 && q == 0 ? (c.transform != ZelVideoTransformSelection_4x4Only ? 100
                                                 : c.cabac                                          ? 77
                                                                                                    : 66)
                                              : (c.cabac || c.transform != ZelVideoTransformSelection_4x4Only ? 86 : 83);
            auto *rc = zeltest::EditH264Rc(cfg, d, q);
            rc->automaticMinMaxQpControl = false;
            rc->qpMin = rc->qpMax = ZelUint8(c.qps[d] - (q > 0 ? 6 : 0));
        }
    return true;
}

TEST_F(H264EncSpatialLayer, EveryPictureOfEveryLayerDecodesToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    constexpr ZelUint32 kFrames = 5;
    std::map<std::pair<ZelUint32, ZelUint32>, std::string> sources;
    static constexpr Layout kLayouts[] = {
        {"two layers, IDR, CAVLC, filters off, one thread", 2, -1, false, ZelVideoDeblockingOff, 1, {34, 30, 0},
         Pictures::kIdr},
        {"two layers, IDR, CAVLC, filtered, three threads", 2, -1, false, ZelVideoDeblockingNormalWithoutMismatch, 3,
         {38, 28, 0}, Pictures::kIdr},
        {"two layers, IDR, CABAC, filters off, three threads", 2, -1, true, ZelVideoDeblockingOff, 3, {30, 34, 0},
         Pictures::kIdr},
        {"two layers, IDR, CABAC, filtered, one thread", 2, -1, true, ZelVideoDeblockingNormalWithoutMismatch, 1,
         {40, 26, 0}, Pictures::kIdr},
        {"two layers, EI over P, CAVLC, filtered, three threads", 2, -1, false,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 30, 0}, Pictures::kIntraOverPredicted},
        {"two layers, EI over P, CABAC, filters off, one thread", 2, -1, true, ZelVideoDeblockingOff, 1, {32, 32, 0},
         Pictures::kIntraOverPredicted},
        {"640x360: grids rounded to even, pictures cropped", 2, -1, false, ZelVideoDeblockingNormalWithoutMismatch, 3,
         {36, 30, 0}, Pictures::kIdr, 640, 360},
        {"640x360: an odd grid over a base half a macroblock row taller", 2, -1, true,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 30, 0}, Pictures::kIntraOverPredicted, 640, 360, 5},
        {"400x240: odd grids in both directions", 2, -1, false, ZelVideoDeblockingNormalWithoutMismatch, 1,
         {34, 30, 0}, Pictures::kIdr, 400, 240, 5},
        {"two layers, P, CAVLC, filters off, one thread", 2, -1, false, ZelVideoDeblockingOff, 1, {34, 30, 0},
         Pictures::kPredicted},
        {"two layers, P, CAVLC, filtered, three threads", 2, -1, false, ZelVideoDeblockingNormalWithoutMismatch, 3,
         {38, 28, 0}, Pictures::kPredicted},
        {"two layers, P, CABAC, filtered, three threads", 2, -1, true, ZelVideoDeblockingNormalWithoutMismatch, 3,
         {30, 34, 0}, Pictures::kPredicted},
        {"three layers, IDR, CAVLC, filters off, one thread", 3, -1, false, ZelVideoDeblockingOff, 1,
         {36, 32, 30}, Pictures::kIdr},
        {"three layers, P, CAVLC, filtered, three threads", 3, -1, false, ZelVideoDeblockingNormalWithoutMismatch, 3,
         {36, 32, 30}, Pictures::kPredicted},
        {"three layers, P, CABAC, filtered, one thread", 3, -1, true, ZelVideoDeblockingNormalWithoutMismatch, 1,
         {38, 32, 28}, Pictures::kPredicted},
        {"three layers, EI over P, CAVLC, filtered, three threads", 3, -1, false,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 32, 30}, Pictures::kIntraOverPredicted},
        {"three layers, 640x360, odd grids, P, CABAC, filtered, three threads", 3, -1, true,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 32, 30}, Pictures::kPredicted, 640, 360, 5},
        {"a layer twice the base's size with a quality layer, IDR, CAVLC, filters off, one thread", 2, 1, false,
         ZelVideoDeblockingOff, 1, {34, 30, 0}, Pictures::kIdr},
        {"a layer twice the base's size with a quality layer, P, CABAC, filtered, three threads", 2, 1, true,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 32, 0}, Pictures::kPredicted},
        {"two layers, the 8x8 transform, P, CABAC, filtered, three threads", 2, -1, true,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 30, 0}, Pictures::kPredicted, kTopWidth, kTopHeight, 0, 1,
         ZelVideoDecodingLoopModeAllDouble, ZelVideoTransformSelectionAdaptive},
        {"a layer twice the base's size with a quality layer, the 8x8 transform, P, CAVLC, filtered", 2, 1, false,
         ZelVideoDeblockingNormalWithoutMismatch, 1, {36, 32, 0}, Pictures::kPredicted, kTopWidth, kTopHeight, 0, 1,
         ZelVideoDecodingLoopModeAllDouble, ZelVideoTransformSelectionAdaptive},
        {"two layers, NonRSingle, four temporal levels, CAVLC, filtered, three threads", 2, -1, false,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 30, 0}, Pictures::kPredicted, kTopWidth, kTopHeight, 0, 4,
         ZelVideoDecodingLoopModeNonRSingle},
        {"three layers, NonRSingle, two temporal levels, CABAC, filtered, one thread", 3, -1, true,
         ZelVideoDeblockingNormalWithoutMismatch, 1, {36, 32, 30}, Pictures::kPredicted, kTopWidth, kTopHeight, 0, 2,
         ZelVideoDecodingLoopModeNonRSingle},
        {"three layers, AllDouble, four temporal levels, CAVLC, filtered, three threads", 3, -1, false,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {34, 30, 28}, Pictures::kPredicted, kTopWidth, kTopHeight, 0, 4},
        // A layer twice the size of a quality layer: it upsamples the quality layer's
        // reconstruction and residual, and the quality layer is coded with a layer above it.
        {"a layer twice the size of the base's quality layer, IDR, CAVLC, filters off, one thread", 2, 0, false,
         ZelVideoDeblockingOff, 1, {34, 30, 0}, Pictures::kIdr},
        {"a layer twice the size of the base's quality layer, P, CABAC, filtered, three threads", 2, 0, true,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 32, 0}, Pictures::kPredicted},
        {"a layer twice the size of the base's quality layer, EI over P, CAVLC, filtered, three threads", 2, 0, false,
         ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 30, 0}, Pictures::kIntraOverPredicted},
        {"a layer twice the size of the base's quality layer, the 8x8 transform, P, CABAC, filtered, one thread", 2, 0,
         true, ZelVideoDeblockingNormalWithoutMismatch, 1, {36, 30, 0}, Pictures::kPredicted, kTopWidth, kTopHeight, 0,
         1, ZelVideoDecodingLoopModeAllDouble, ZelVideoTransformSelectionAdaptive},
        {"a layer twice the size of the base's quality layer, NonRSingle, four temporal levels, three threads", 2, 0,
         false, ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 30, 0}, Pictures::kPredicted, kTopWidth, kTopHeight, 0,
         4, ZelVideoDecodingLoopModeNonRSingle},
        {"three layers, the base with a quality layer, P, CABAC, filtered, one thread", 3, 0, true,
         ZelVideoDeblockingNormalWithoutMismatch, 1, {38, 32, 28}, Pictures::kPredicted},
        {"three layers, the middle one with a quality layer under the top, P, CAVLC, filtered, three threads", 3, 1,
         false, ZelVideoDeblockingNormalWithoutMismatch, 3, {36, 32, 30}, Pictures::kPredicted},
        {"three layers, the middle one with a quality layer under the top, EI over P, CABAC, one thread", 3, 1, true,
         ZelVideoDeblockingNormalWithoutMismatch, 1, {36, 32, 30}, Pictures::kIntraOverPredicted},
    };
    for (const Layout &c : kLayouts) {
        SCOPED_TRACE(c.name);
        std::string &yuv = sources[{c.width, c.height}];
        if (yuv.empty())
            yuv = zeltest::LavfiSource("testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                           ":rate=30",
                                       kFrames);
        ASSERT_EQ(yuv.size(), std::size_t(c.width) * c.height * 3 / 2 * kFrames);
        ZelH264EncoderConfig cfg{};
        ASSERT_TRUE(Configure(c, &cfg, ledger_));
        const zeltest::LayeredStream enc =
            zeltest::EncodeLayered(&cfg, yuv, c.width, c.height, ledger_, FrameTypes(c.pictures, kFrames));
        ZelH264EncoderConfigDestruct(&cfg);
        const std::size_t layers = c.dependencyLayers + (c.qualityLayersOn >= 0 ? 1 : 0);
        ASSERT_EQ(enc.layers.size(), layers);
        for (std::size_t k = 0; k < layers; ++k) ASSERT_EQ(enc.layers[k].size(), enc.PictureBytes(k) * kFrames) << k;
        // The base's pictures after the first are predicted ones where the layout asks for it.
        std::size_t predictedBase = 0;
        for (const std::string &nal : zeltest::SplitAnnexB(enc.baseStream)) predictedBase += (nal[0] & 31) == 1;
        EXPECT_EQ(predictedBase > 0, c.pictures != Pictures::kIdr);
        // Every layer decoded with all of them (but one that a quality layer refines in place, which
        // keeps no picture of its own there), and each layer below the top as the top layer of the
        // stream cut above it.
        const std::vector<std::string> ours = zeltest::DecodeLayered(enc, ledger_);
        for (std::size_t k = 0; k < layers; ++k) {
            const bool refined = k + 1 < layers && enc.dqIds[k + 1] == enc.dqIds[k] + 1;
            if (!refined) {
                EXPECT_EQ(zeltest::DifferingPictures(ours[k], enc.layers[k], enc.PictureBytes(k)), "") << "layer " << k;
            }
            if (k + 1 < layers) {
                EXPECT_EQ(zeltest::DifferingPictures(zeltest::DecodeLayered(enc, ledger_, 2, ZelUint32(k + 1))[k],
                                                     enc.layers[k], enc.PictureBytes(k)),
                          "")
                    << "layer " << k << " on top";
            }
        }
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::FfmpegExplode(enc.baseStream), enc.layers[0], enc.PictureBytes(0)),
                  "")
            << "ffmpeg's base layer";
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::FfmpegBaseOfLayeredStream(enc.stream), enc.layers[0],
                                             enc.PictureBytes(0)),
                  "")
            << "ffmpeg's base layer of the whole stream";
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// A quality layer over a layer twice the base's size refines that layer's coefficients in the
// transform domain, its scaled chroma DC values included (kept at full width beside the 16-bit
// planes, as a decoder keeps them). Chroma that swings between its extremes from picture to
// picture and macroblock to macroblock, at chroma QPs of 35 to 39 where those values come
// nearest 16 bits: every layer decodes to its reconstruction, and ffmpeg gives the base's.
TEST_F(H264EncSpatialLayer, TransformDomainChromaAtHighQpsDecodesToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    constexpr ZelUint32 kPictures = 5;
    std::string yuv = zeltest::LavfiSource("testsrc2=size=640x352:rate=30", kPictures);
    const std::size_t luma = std::size_t(kTopWidth) * kTopHeight, picture = luma * 3 / 2;
    ASSERT_EQ(yuv.size(), picture * kPictures);
    for (std::size_t f = 0; f < kPictures; ++f)
        for (std::size_t i = luma; i < picture; ++i) {
            // Cb and Cr against each other, each picture the opposite of the one before and each
            // macroblock of its neighbours (no intra prediction serves); a grey band at the left.
            const std::size_t c = (i - luma) % (luma / 4), x = c % (kTopWidth / 2), y = c / (kTopWidth / 2);
            const bool high = ((f + x / 8 + y / 8 + (i - luma >= luma / 4 ? 1 : 0)) % 2) != 0;
            yuv[f * picture + i] = char(x < 16 ? 128 : high ? 255 : 0);
        }
    static const Layout kLayouts[] = {
        {"qps 40 and 38, the quality layer 32", 2, 1, false, ZelVideoDeblockingNormalWithoutMismatch, 1, {40, 38, 0},
         Pictures::kPredicted},
        {"qps 51 and 48, the quality layer 42, CABAC, three threads", 2, 1, true, ZelVideoDeblockingOff, 3,
         {51, 48, 0}, Pictures::kPredicted},
    };
    for (const Layout &c : kLayouts) {
        SCOPED_TRACE(c.name);
        ZelH264EncoderConfig cfg{};
        ASSERT_TRUE(Configure(c, &cfg, ledger_));
        // Graceful degradation would drop pictures held at such QPs: every one is coded.
        const_cast<ZelVideoGracefulDegradationConfigS0Impl *>(ZelVideoGracefulDegradationConfigS0GetImpl_(
            &ZelVideoGracefulDegradationConfigGetImpl_(&zeltest::EditH264Config(&cfg)->gracefulDegradation)->content))
            ->lowestTemporalLevel = 0;
        const zeltest::LayeredStream enc =
            zeltest::EncodeLayered(&cfg, yuv, kTopWidth, kTopHeight, ledger_, FrameTypes(c.pictures, kPictures));
        ZelH264EncoderConfigDestruct(&cfg);
        ASSERT_EQ(enc.layers.size(), 3u);
        const std::vector<std::string> ours = zeltest::DecodeLayered(enc, ledger_);
        EXPECT_EQ(zeltest::DifferingPictures(ours[2], enc.layers[2], enc.PictureBytes(2)), "") << "the quality layer";
        EXPECT_EQ(zeltest::DifferingPictures(ours[0], enc.layers[0], enc.PictureBytes(0)), "") << "the base";
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::FfmpegExplode(enc.baseStream), enc.layers[0], enc.PictureBytes(0)),
                  "")
            << "ffmpeg's base layer";
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// The static flags of the top layer reach the layers below it: five identical pictures in two
// dependency layers leave the base's macroblocks static (mbFlags & 7 = 7) with counters above 0
// from the third picture on, on one thread and on three (whose walk waits at a barrier per pair).
// A moving sequence gives the layer above the SAD of the motion it inherits (zeroMvSad), which
// its frame-based rate control sums as the picture's complexity.
TEST_F(H264EncSpatialLayer, StaticFlagsReachTheBaseAndTheLayerAboveMeasuresItsInheritedMotion)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    constexpr ZelUint32 kPictures = 5;
    const std::string moving = zeltest::LavfiSource("testsrc2=size=640x352:rate=30", kPictures);
    const std::size_t picture = std::size_t(kTopWidth) * kTopHeight * 3 / 2;
    ASSERT_EQ(moving.size(), picture * kPictures);
    std::string still;
    for (ZelUint32 f = 0; f < kPictures; ++f) still += moving.substr(0, picture);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const Layout c{"two layers", 2, -1, false, ZelVideoDeblockingNormalWithoutMismatch, threads, {34, 30, 0},
                       Pictures::kPredicted};
        ZelH264EncoderConfig cfg{};
        ASSERT_TRUE(Configure(c, &cfg, ledger_));
        for (ZelUint d = 0; d < 2; ++d) zeltest::EditH264Rc(&cfg, d, 0)->method = ZelVideoRateControllerMethodFrameBased1;
        std::vector<std::pair<ZelUint32, ZelUint32>> baseStatic(kPictures); // static macroblocks, with a count
        (void)zeltest::EncodeLayered(&cfg, still, kTopWidth, kTopHeight, ledger_, FrameTypes(c.pictures, kPictures), 1200,
                                     [&](const ZelH264Encoder &e, std::size_t f, const std::string &) {
                                         const sLyrData *b = e.sqLyrs[0];
                                         for (ZelUint32 m = 0; m < b->numMbs; ++m) {
                                             const ZelH264MeMbInfo &info = b->meMbInfo[m];
                                             if ((info.mbFlags & 7) != 7) continue;
                                             ++baseStatic[f].first;
                                             if (info.staticCount > 0) ++baseStatic[f].second;
                                         }
                                     });
        for (ZelUint32 f = 2; f < kPictures; ++f) {
            EXPECT_GT(baseStatic[f].first, 0u) << "picture " << f;
            EXPECT_GT(baseStatic[f].second, 0u) << "picture " << f;
        }
        std::vector<std::uint64_t> inherited(kPictures, 0);
        (void)zeltest::EncodeLayered(&cfg, moving, kTopWidth, kTopHeight, ledger_, FrameTypes(c.pictures, kPictures), 1200,
                                     [&](const ZelH264Encoder &e, std::size_t f, const std::string &) {
                                         const sLyrData *top = e.sqLyrs[1];
                                         for (ZelUint32 m = 0; m < top->numMbs; ++m) inherited[f] += top->meMbInfo[m].zeroMvSad;
                                     });
        EXPECT_EQ(inherited[0], 0u) << "an intra picture inherits no motion";
        for (ZelUint32 f = 1; f < kPictures; ++f) EXPECT_GT(inherited[f], 0u) << "picture " << f;
        ZelH264EncoderConfigDestruct(&cfg);
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// What the slice layer does not code is refused whole, with its ERROR, before any of the
// layer's macroblocks is touched; the layers below it were coded.
TEST_F(H264EncSpatialLayer, LayoutsTheSliceLayerDoesNotCodeAreRefused)
{
    constexpr ZelUint32 kFrames = 2;
    std::string yuv(std::size_t(kTopWidth * kTopHeight * 3 / 2 * kFrames), '\x80');
    for (std::size_t k = 0; k < yuv.size(); ++k) yuv[k] = char(k * 7 % 251);
    struct Refused {
        Layout layout;
        ZelUint32 refusedPicture;
        ZelVideoSpatialMode topMode; // of the top dependency layer to its reference layer
    };
    static constexpr Refused kRefused[] = {
        {{"a dependency layer of its reference layer's size", 2, -1, false, ZelVideoDeblockingOff, 1, {34, 30, 0},
          Pictures::kIdr},
         0, ZelVideoSpatialModeOneToOne},
        {{"a dependency layer of its reference layer's size over a quality layer", 2, 0, false, ZelVideoDeblockingOff,
          1, {34, 30, 0}, Pictures::kIdr},
         0, ZelVideoSpatialModeOneToOne},
    };
    for (const Refused &r : kRefused) {
        SCOPED_TRACE(r.layout.name);
        ZelH264EncoderConfig cfg{};
        ASSERT_TRUE(Configure(r.layout, &cfg, ledger_));
        zeltest::EditH264Layer(&cfg, r.layout.dependencyLayers - 1)->spatialMode = r.topMode;
        ASSERT_EQ(ZelH264EncoderConfigSetResolution(&cfg, ZelInt(kTopWidth), ZelInt(kTopHeight)), 0u);
        ZelH264Encoder e{};
        ASSERT_NE(ZelH264EncoderConstruct(&e, &cfg, ledger_), nullptr);
        ZelH264EncoderSetFrameRate(&e, 30);
        ZelH264EncoderSetTargetBitRate(&e, 1500);
        const auto types = FrameTypes(r.layout.pictures, kFrames);
        for (ZelUint32 f = 0; f <= r.refusedPicture; ++f) {
            ZelVideoFrame frame{};
            ASSERT_TRUE(zeltest::MakeI420(&frame, kTopWidth, kTopHeight, [&](int plane, ZelUint32 px, ZelUint32 py) {
                return ZelUint8(yuv[(std::size_t(py) * kTopWidth + px + std::size_t(plane) * 4099 + f * 3) % yuv.size()]);
            }));
            zeltest::SliceOutput slices(ledger_, 1200);
            std::vector<ZelInt32> t = types[f];
            ZelLogCapture log("error@ZelH264EncoderSts");
            const ZelUint status = ZelH264EncoderEncodeFromVideoFrame(&e, t.data(), &frame, &zeltest::SliceOutput::Get,
                                                                      &zeltest::SliceOutput::Deliver, &slices, nullptr);
            ZelVideoFrameDestruct(&frame);
            if (f < r.refusedPicture) {
                EXPECT_EQ(status, 0u) << "picture " << f;
                continue;
            }
            EXPECT_EQ(status, ZelUint(ZEL_H264_STATUS_UnsupportedSpatialScalability));
            EXPECT_EQ(log.Count("has a reference layer: inter-layer coding is not available"), 1u);
            // The base layer's slices went out before the refusal.
            EXPECT_FALSE(slices.Picture().empty());
        }
        ZelH264EncoderDestruct(&e);
        ZelH264EncoderConfigDestruct(&cfg);
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// The slice ranges of both layers on four threads (ThreadSanitizer watches the inter-layer
// preparation between the layers and the ranges of the layer above reading the base): moving
// content, IDR pictures and then intra pictures of the layer above over predicted base pictures,
// decoded by our decoder to the reconstruction of each layer.
TEST(ThreadsH264EncSpatialLayer, RangesOfBothLayersOnFourThreadsDecodeToTheReconstructions)
{
    ASSERT_TRUE(ZelH264EncoderInitialize());
    constexpr ZelUint32 kW = 320, kH = 176, kFrames = 4;
    std::string yuv;
    for (ZelUint32 f = 0; f < kFrames; ++f)
        for (int p = 0; p < 3; ++p)
            for (ZelUint32 y = 0; y < (p == 0 ? kH : kH / 2); ++y)
                for (ZelUint32 x = 0; x < (p == 0 ? kW : kW / 2); ++x) {
                    const ZelUint32 sx = x + 3 * f, sy = y + f;
                    yuv += char(p == 0 ? ((sx / 8 + sy / 8) % 2 ? 200 : 40) + (sx * sy) % 13 : 100 + p * 20 + (sx + sy) % 30);
                }
    ZelLedgerAllocator ledger;
    const Layout c{"threads", 2, -1, false, ZelVideoDeblockingNormalWithoutMismatch, 4, {34, 30, 0},
                   Pictures::kIntraOverPredicted, kW, kH};
    ZelH264EncoderConfig cfg{};
    ASSERT_TRUE(Configure(c, &cfg, ledger));
    const zeltest::LayeredStream enc = zeltest::EncodeLayered(&cfg, yuv, kW, kH, ledger, FrameTypes(c.pictures, kFrames));
    ZelH264EncoderConfigDestruct(&cfg);
    ASSERT_EQ(enc.layers.size(), 2u);
    const std::vector<std::string> ours = zeltest::DecodeLayered(enc, ledger);
    for (std::size_t k = 0; k < 2; ++k)
        EXPECT_EQ(zeltest::DifferingPictures(ours[k], enc.layers[k], enc.PictureBytes(k)), "") << "layer " << k;
    ZelH264EncoderUninitialize();
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The static flags walk down three dependency layers on four threads, each pair after a barrier
// (the ranges of the layers differ, so a pair reads flags that other threads wrote): still
// pictures leave the base static, and every layer decodes to its reconstruction.
TEST(ThreadsH264EncSpatialLayer, StaticFlagsWalkThreeLayersOnFourThreads)
{
    ASSERT_TRUE(ZelH264EncoderInitialize());
    constexpr ZelUint32 kW = 320, kH = 176, kFrames = 5;
    std::string picture;
    for (int p = 0; p < 3; ++p)
        for (ZelUint32 y = 0; y < (p == 0 ? kH : kH / 2); ++y)
            for (ZelUint32 x = 0; x < (p == 0 ? kW : kW / 2); ++x)
                picture += char(p == 0 ? ((x / 8 + y / 8) % 2 ? 200 : 40) + (x * y) % 13 : 100 + p * 20 + (x + y) % 30);
    std::string yuv;
    for (ZelUint32 f = 0; f < kFrames; ++f) yuv += picture;
    ZelLedgerAllocator ledger;
    const Layout c{"threads", 3, -1, false, ZelVideoDeblockingNormalWithoutMismatch, 4, {34, 32, 30},
                   Pictures::kPredicted, kW, kH};
    ZelH264EncoderConfig cfg{};
    ASSERT_TRUE(Configure(c, &cfg, ledger));
    std::vector<ZelUint32> baseStatic(kFrames, 0);
    const zeltest::LayeredStream enc = zeltest::EncodeLayered(
        &cfg, yuv, kW, kH, ledger, FrameTypes(c.pictures, kFrames), 1200,
        [&](const ZelH264Encoder &e, std::size_t f, const std::string &) {
            const sLyrData *b = e.sqLyrs[0];
            for (ZelUint32 m = 0; m < b->numMbs; ++m)
                baseStatic[f] += (b->meMbInfo[m].mbFlags & 7) == 7 && b->meMbInfo[m].staticCount > 0;
        });
    ZelH264EncoderConfigDestruct(&cfg);
    ASSERT_EQ(enc.layers.size(), 3u);
    for (ZelUint32 f = 2; f < kFrames; ++f) EXPECT_GT(baseStatic[f], 0u) << "picture " << f;
    const std::vector<std::string> ours = zeltest::DecodeLayered(enc, ledger);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(zeltest::DifferingPictures(ours[k], enc.layers[k], enc.PictureBytes(k)), "") << "layer " << k;
    ZelH264EncoderUninitialize();
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
} // namespace h264_enc_spatial_layer_test
