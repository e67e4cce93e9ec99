// A quality layer (same size, quality_id 1 over the base's quality_id 0) coded through the
// frame driver over several pattern periods and an IDR picture in the middle. What must match:
// - our decoder, decoding both SQ layers in any loop mode, gives every picture of the layer above
//   equal to the encoder's reconstruction of it;
// - ffmpeg and our decoder, given the base's units alone, give every base picture equal to the
//   base's reconstruction.
// The base predicts from its own pictures and the layer above from its own: a decoder of both
// layers refines the base's picture in place and keeps only the refined one, so the base's
// picture inside a two-layer decode is no picture of its own (in a single loop its inter
// macroblocks are not even reconstructed) and is not compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncLayers_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelRequirePeer.h"

namespace h264_enc_quality_layer_test {
namespace {

constexpr ZelUint32 kWidth = 320, kHeight = 176, kFrames = 9;
// The frame at which both layers are asked for an IDR picture.
constexpr std::size_t kIdrFrame = 6;

class H264EncQualityLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
    ZelLedgerAllocator ledger_;
};

// What the NAL unit headers of one picture's units say against each other: every unit of both
// layers has the same nal_ref_idc, the layer's units have the base picture's temporal_id (which
// the output side's prefix units carry), and no unit asks for base representations (the decoder
// keeps none of a refined picture: both layers predict from the pictures it keeps).
std::string HeaderDisagreements(const std::string &picture, int temporalId)
{
    std::string out;
    int refIdc = -1;
    for (const std::string &nal : zeltest::SplitAnnexB(picture)) {
        if (nal.empty()) continue;
        const int type = nal[0] & 31, idc = (nal[0] >> 5) & 3;
        if (type != 1 && type != 5 && type != 14 && type != 20) continue;
        if (refIdc < 0) refIdc = idc;
        if (idc != refIdc) out += "nal_ref_idc " + std::to_string(idc) + " of a type " + std::to_string(type) + " unit; ";
        if ((type == 14 || type == 20) && nal.size() >= 4) {
            const int tId = (ZelUint8(nal[3]) >> 5) & 7, useBase = (ZelUint8(nal[3]) >> 4) & 1;
            if (useBase) out += "use_ref_base_pic_flag in a type " + std::to_string(type) + " unit; ";
            if (tId != temporalId) out += "temporal_id " + std::to_string(tId) + " of a type " + std::to_string(type) + " unit; ";
        }
    }
    return out;
}

struct Case {
    const char *name;
    ZelUint8 baseQp, layerQp;
    int threads;
    ZelUint deblocking;
    bool cabac;
    ZelUint temporalMode;
    ZelUint32 sliceBytes; // the largest slice the output takes
    ZelUint transform = ZelVideoTransformSelection_4x4Only;
    ZelUint8 thirdQp = 0; // the qp of a third quality layer over the second; 0: two layers
    ZelUint Layers() const { return thirdQp != 0 ? 3 : 2; }
};

// One dependency layer with two (or three) quality layers, each above at a finer qp, configured
// directly. Each picture's units agree in their headers, and each layer's picture parameter set
// codes as the case asks.
zeltest::LayeredStream Encode(const std::string &yuv, const Case &c, ZelAllocator *allocator)
{
    const ZelUint n = c.Layers();
    ZelH264EncoderConfig cfg{};
    EXPECT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, allocator), nullptr);
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0), 0u);
    for (ZelUint q = 1; q < n; ++q) {
        ZelVideoEncoderQualityLayerConfig more{};
        EXPECT_NE(ZelVideoEncoderQualityLayerConfigClone(&more, &zeltest::EditH264Layer(&cfg, 0)->qualityLayerConfigs.begin[0]),
                  nullptr);
        EXPECT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&zeltest::EditH264Layer(&cfg, 0)->qualityLayerConfigs,
                                                                         &more));
        ZelVideoEncoderQualityLayerConfigDestruct(&more);
    }
    zeltest::EditH264Layer(&cfg, 0)->numQualityLayers = ZelUint16(n);
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kWidth, kHeight), 0u);
    ZelH264EncoderConfigSetMaxThreads(&cfg, c.threads);
    auto *x = zeltest::EditH264Config(&cfg);
    x->annexB = true;
    x->reconstructAllTemporalLayers = true;
    x->deblocking = ZelVideoDeblocking(c.deblocking);
    x->temporalMode = ZelVideoTemporalMode(c.temporalMode);
    for (ZelUint q = 0; q < n; ++q) {
        auto *ql = zeltest::EditH264Quality(&cfg, 0, q);
        ql->entropyCodingMode = c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
        ql->transformSelection = ZelVideoTransformSelection(c.transform);
        auto *rc = zeltest::EditH264Rc(&cfg, 0, q);
        rc->automaticMinMaxQpControl = false;
        rc->qpMin = rc->qpMax = q == 0 ? c.baseQp : q == 1 ? c.layerQp : c.thirdQp;
    }
    // The profile rule: the layer above codes scalable slices, with CABAC in the scalable high
    // profile.
    EXPECT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(&cfg));
    std::vector<std::vector<ZelInt32>> types(kFrames, std::vector<ZelInt32>(n, 0));
    types[kIdrFrame] = std::vector<ZelInt32>(n, 3);
    const bool t8 = c.transform != ZelVideoTransformSelection_4x4Only;
    const zeltest::LayeredStream out = zeltest::EncodeLayered(
        &cfg, yuv, kWidth, kHeight, allocator, types, c.sliceBytes,
        [&](const ZelH264Encoder &e, std::size_t f, const std::string &picture) {
            ASSERT_EQ(e.numSQLyrs, n);
            if (f == 0) {
                EXPECT_EQ(e.sps[0].profile_idc, t8 ? 100 : c.cabac ? 77 : 66);
                for (ZelUint i = 1; i < n; ++i) EXPECT_EQ(e.sps[i].profile_idc, c.cabac || t8 ? 86 : 83);
            }
            EXPECT_EQ(HeaderDisagreements(picture, e.syntax[0].nal.temporal_id), "") << "frame " << f;
            for (ZelUint i = 0; i < n; ++i) {
                ASSERT_NE(e.sqLyrs[i]->pps, nullptr) << "layer " << i << ", frame " << f;
                EXPECT_EQ(e.sqLyrs[i]->pps->entropy_coding_mode_flag, c.cabac ? 1 : 0);
            }
        });
    ZelH264EncoderConfigDestruct(&cfg);
    return out;
}

TEST_F(H264EncQualityLayer, EveryPictureOfEachLayerDecodesToItsReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string yuv = zeltest::LavfiSource("testsrc2=size=320x176:rate=30", kFrames);
    ASSERT_EQ(yuv.size(), std::size_t(kWidth * kHeight * 3 / 2 * kFrames));
    constexpr ZelUint kOff = ZelVideoDeblockingOff, kOn = ZelVideoDeblockingNormalWithoutMismatch;
    constexpr ZelUint kTwoStage = ZelVideoDeblockingAlways3;
    constexpr ZelUint kT1 = ZelVideoTemporalModeIPPP, kT2 = ZelVideoTemporalMode_2, kT3 = ZelVideoTemporalMode_3,
                      kT4 = ZelVideoTemporalMode_4;
    static constexpr Case kCases[] = {
        {"coarse base, fine layer, one thread", 38, 26, 1, kOff, false, kT1, 1200},
        {"equal qps: the layer mostly skips", 30, 30, 1, kOff, false, kT1, 1200},
        {"coarse base, fine layer, three threads", 40, 28, 3, kOff, false, kT2, 1200},
        {"loop filters on, one thread", 36, 26, 1, kOn, false, kT1, 1200},
        {"loop filters on, three threads, two temporal levels", 38, 28, 3, kOn, false, kT2, 1200},
        {"CABAC, one thread", 38, 26, 1, kOff, true, kT1, 1200},
        {"four temporal levels with long-term pictures", 38, 26, 1, kOn, false, kT4, 1200},
        {"CABAC, three temporal levels, three threads", 38, 26, 3, kOn, true, kT3, 1200},
        {"two-stage loop filters, four temporal levels, three threads", 38, 26, 3, kTwoStage, false, kT4, 1200},
        {"CABAC, equal qps", 30, 30, 1, kOn, true, kT2, 1200},
        {"small slices: macroblocks undone at every slice end", 34, 24, 3, kOn, false, kT2, 160},
        {"CABAC, small slices", 34, 24, 1, kOn, true, kT4, 160},
        {"CABAC and the 8x8 transform: high profile base, scalable high layer", 36, 26, 1, kOn, true, kT2, 1200,
         ZelVideoTransformSelectionAdaptive},
        {"CAVLC and the 8x8 transform, three threads", 36, 26, 3, kOn, false, kT1, 1200,
         ZelVideoTransformSelectionAdaptive},
        {"CABAC, loop filters on, three threads, two temporal levels", 40, 28, 3, kOn, true, kT2, 1200},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const zeltest::LayeredStream enc = Encode(yuv, c, ledger_);
        const std::size_t picture = std::size_t(kWidth * kHeight * 3 / 2), total = picture * kFrames;
        ASSERT_EQ(enc.layers.size(), 2u);
        ASSERT_EQ(enc.layers[0].size(), total);
        ASSERT_EQ(enc.layers[1].size(), total);
        // The layer above refines the base: its pictures differ.
        EXPECT_NE(enc.layers[0], enc.layers[1]);
        for (ZelUint32 loopMode = 0; loopMode < 3; ++loopMode)
            EXPECT_EQ(zeltest::DifferingPictures(zeltest::DecodeLayered(enc, ledger_, loopMode)[1], enc.layers[1], picture),
                      "")
                << "our two-layer decode, loop mode " << loopMode;
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::FfmpegExplode(enc.baseStream), enc.layers[0], picture), "")
            << "ffmpeg's base layer";
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::OurDecode(enc.baseStream, ledger_), enc.layers[0], picture), "")
            << "our base alone";
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// Three quality layers of one dependency layer, each over the one below: the middle one has a
// quality layer above it, the top one refines a quality layer (whose coefficients hold the
// base's and its own). What must match, picture by picture:
// - our decoder, given all three layers in any loop mode, gives the top layer's reconstruction;
// - our decoder, given the two lower layers, gives the middle layer's reconstruction;
// - ffmpeg, given the whole stream (it drops the scalable units) or the base's units alone, and
//   our decoder given the base's units, give the base's reconstruction.
TEST_F(H264EncQualityLayer, AQualityLayerOverAQualityLayerDecodesToItsReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string yuv = zeltest::LavfiSource("testsrc2=size=320x176:rate=30", kFrames);
    ASSERT_EQ(yuv.size(), std::size_t(kWidth * kHeight * 3 / 2 * kFrames));
    constexpr ZelUint kOff = ZelVideoDeblockingOff, kOn = ZelVideoDeblockingNormalWithoutMismatch;
    constexpr ZelUint kTwoStage = ZelVideoDeblockingAlways3;
    constexpr ZelUint kT1 = ZelVideoTemporalModeIPPP, kT2 = ZelVideoTemporalMode_2, kT4 = ZelVideoTemporalMode_4;
    constexpr ZelUint k4x4 = ZelVideoTransformSelection_4x4Only, kAdaptive = ZelVideoTransformSelectionAdaptive;
    static constexpr Case kCases[] = {
        {"filters off, one thread", 40, 32, 1, kOff, false, kT1, 1200, k4x4, 24},
        {"filters on, three threads, two temporal levels", 38, 30, 3, kOn, false, kT2, 1200, k4x4, 22},
        {"CABAC, filters on, one thread, four temporal levels", 40, 32, 1, kOn, true, kT4, 1200, k4x4, 24},
        {"equal qps: the layers above mostly skip", 30, 30, 1, kOn, false, kT1, 1200, k4x4, 30},
        {"CABAC, small slices, three threads", 36, 28, 3, kOn, true, kT2, 160, k4x4, 22},
        {"two-stage loop filters, four temporal levels, three threads", 38, 30, 3, kTwoStage, false, kT4, 1200, k4x4,
         24},
        {"CABAC and the 8x8 transform", 38, 30, 1, kOn, true, kT2, 1200, kAdaptive, 24},
    };
    const std::size_t picture = std::size_t(kWidth * kHeight * 3 / 2), total = picture * kFrames;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const zeltest::LayeredStream enc = Encode(yuv, c, ledger_);
        ASSERT_EQ(enc.layers.size(), 3u);
        for (const std::string &layer : enc.layers) ASSERT_EQ(layer.size(), total);
        EXPECT_EQ(enc.dqIds, (std::vector<ZelUint8>{0, 1, 2}));
        EXPECT_NE(enc.layers[1], enc.layers[2]) << "the top layer refines the middle one";
        for (ZelUint32 loopMode = 0; loopMode < 3; ++loopMode) {
            EXPECT_EQ(zeltest::DifferingPictures(zeltest::DecodeLayered(enc, ledger_, loopMode)[2], enc.layers[2], picture),
                      "")
                << "our three-layer decode, loop mode " << loopMode;
            EXPECT_EQ(zeltest::DifferingPictures(zeltest::DecodeLayered(enc, ledger_, loopMode, 2)[1], enc.layers[1], picture),
                      "")
                << "our two-layer decode, loop mode " << loopMode;
        }
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::FfmpegBaseOfLayeredStream(enc.stream), enc.layers[0], picture), "")
            << "ffmpeg's base layer of the whole stream";
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::FfmpegExplode(enc.baseStream), enc.layers[0], picture), "")
            << "ffmpeg's base layer";
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::OurDecode(enc.baseStream, ledger_), enc.layers[0], picture), "")
            << "our base alone";
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

} // namespace
} // namespace h264_enc_quality_layer_test
