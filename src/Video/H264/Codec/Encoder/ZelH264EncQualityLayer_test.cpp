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
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVideoPictureKit.h"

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

std::string Source(const std::string &lavfi)
{
    ZelTempDir dir("encquality");
    if (zeltest::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", lavfi,
                             "-frames:v", std::to_string(kFrames), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y",
                             dir.Path("s.yuv")})
            .exitCode != 0)
        return {};
    return ZelTempDir::Contents(dir.Path("s.yuv"));
}

void AppendPicture(std::string *out, const ZelVideoCodecImage &img)
{
    for (ZelUint32 y = 0; y < kHeight; ++y)
        out->append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), kWidth);
    for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
        for (ZelUint32 y = 0; y < kHeight / 2; ++y)
            out->append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), kWidth / 2);
}

// The frames whose decoded picture differs from the reconstruction, and a count mismatch.
std::string Differing(const std::string &decoded, const std::string &reconstruction)
{
    const std::size_t bytes = kWidth * kHeight * 3 / 2;
    std::string out;
    if (decoded.size() != reconstruction.size())
        out += std::to_string(decoded.size() / bytes) + " pictures decoded of " + std::to_string(reconstruction.size() / bytes) + "; ";
    for (std::size_t f = 0; (f + 1) * bytes <= decoded.size() && (f + 1) * bytes <= reconstruction.size(); ++f)
        if (decoded.compare(f * bytes, bytes, reconstruction, f * bytes, bytes) != 0) {
            std::size_t n = 0;
            for (std::size_t k = 0; k < bytes; ++k) n += decoded[f * bytes + k] != reconstruction[f * bytes + k];
            out += "frame " + std::to_string(f) + " (" + std::to_string(n) + " bytes) ";
        }
    return out;
}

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

struct Encoded {
    std::string stream;
    std::string baseStream; // the base's parameter sets and slices alone
    std::string layer[2]; // each SQ layer's reconstruction, frame after frame
};

struct Case {
    const char *name;
    ZelUint8 baseQp, layerQp;
    int threads;
    ZelUint deblocking;
    bool cabac;
    ZelUint temporalMode;
    ZelUint32 sliceBytes; // the largest slice the output takes
    ZelUint transform = ZelVideoTransformSelection_4x4Only;
};

// One dependency layer with two quality layers; the layer above at a finer qp.
Encoded Encode(const std::string &yuv, const Case &c, ZelAllocator *allocator)
{
    const ZelUint8 baseQp = c.baseQp, layerQp = c.layerQp;
    const int threads = c.threads;
    Encoded out;
    ZelH264EncoderConfig cfg{};
    EXPECT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, allocator), nullptr);
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0), 0u);
    {
        ZelVideoEncoderQualityLayerConfig second{};
        EXPECT_NE(ZelVideoEncoderQualityLayerConfigClone(&second, &zeltest::EditH264Layer(&cfg, 0)->qualityLayerConfigs.begin[0]),
                  nullptr);
        EXPECT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&zeltest::EditH264Layer(&cfg, 0)->qualityLayerConfigs,
                                                                         &second));
        ZelVideoEncoderQualityLayerConfigDestruct(&second);
        zeltest::EditH264Layer(&cfg, 0)->numQualityLayers = 2;
    }
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kWidth, kHeight), 0u);
    ZelH264EncoderConfigSetMaxThreads(&cfg, threads);
    auto *x = zeltest::EditH264Config(&cfg);
    x->annexB = true;
    x->reconstructAllTemporalLayers = true;
    x->deblocking = ZelVideoDeblocking(c.deblocking);
    x->temporalMode = ZelVideoTemporalMode(c.temporalMode);
    for (ZelUint q = 0; q < 2; ++q) {
        auto *ql = zeltest::EditH264Quality(&cfg, 0, q);
        ql->entropyCodingMode = c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
        ql->transformSelection = ZelVideoTransformSelection(c.transform);
        auto *rc = zeltest::EditH264Rc(&cfg, 0, q);
        rc->automaticMinMaxQpControl = false;
        rc->qpMin = rc->qpMax = q == 0 ? baseQp : layerQp;
    }
    // The profile rule: the layer above codes scalable slices, with CABAC in the scalable high
    // profile.
    EXPECT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(&cfg));
    ZelH264Encoder e{};
    if (ZelH264EncoderConstruct(&e, &cfg, allocator) == nullptr) {
        ADD_FAILURE() << "encoder";
        ZelH264EncoderConfigDestruct(&cfg);
        return out;
    }
    EXPECT_EQ(e.numSQLyrs, 2u);
    const bool t8 = c.transform != ZelVideoTransformSelection_4x4Only;
    EXPECT_EQ(e.sps[0].profile_idc, t8 ? 100 : c.cabac ? 77 : 66);
    EXPECT_EQ(e.sps[1].profile_idc, c.cabac || t8 ? 86 : 83);
    ZelH264EncoderSetFrameRate(&e, 30);
    ZelH264EncoderSetTargetBitRate(&e, 1500);
    for (ZelUint i = 0; i < e.numSQLyrs; ++i) {
        ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
        EXPECT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, allocator), nullptr);
        for (ZelDataBuffer &b : ppss) EXPECT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, allocator), nullptr);
        ZelUint count = 0;
        std::string sets;
        EXPECT_EQ(ZelH264EncoderGetSps(&e, i, &sps), 0u);
        sets.append(reinterpret_cast<const char *>(sps.data), sps.length);
        EXPECT_EQ(ZelH264EncoderGetPpss(&e, i, ppss, &count), 0u);
        for (ZelUint k = 0; k < count; ++k) sets.append(reinterpret_cast<const char *>(ppss[k].data), ppss[k].length);
        out.stream += sets;
        if (i == 0) out.baseStream += sets;
        ZelDataBufferDestruct(&sps);
        for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
    }
    const std::size_t frameBytes = kWidth * kHeight * 3 / 2;
    for (std::size_t f = 0; f * frameBytes + frameBytes <= yuv.size(); ++f) {
        const char *p = yuv.data() + f * frameBytes;
        ZelVideoFrame frame{};
        EXPECT_TRUE(zeltest::MakeI420(&frame, kWidth, kHeight, [&](int plane, ZelUint32 px, ZelUint32 py) {
            const std::size_t at = plane == 0 ? 0 : plane == 1 ? kWidth * kHeight : kWidth * kHeight * 5 / 4;
            const ZelUint32 w = plane == 0 ? kWidth : kWidth / 2;
            return ZelUint8(p[at + std::size_t(py) * w + px]);
        }));
        zeltest::SliceOutput slices(allocator, c.sliceBytes);
        ZelInt32 types[2] = {0, 0};
        if (f == kIdrFrame) types[0] = types[1] = 3;
        EXPECT_EQ(ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                     &zeltest::SliceOutput::Deliver, &slices, nullptr),
                  0u)
            << "frame " << f;
        ZelVideoFrameDestruct(&frame);
        // The output keeps slices by range, both layers' together: the base's units go first.
        std::string upper;
        for (const std::string &nal : zeltest::SplitAnnexB(slices.Picture())) {
            const std::string unit = std::string("\0\0\0\1", 4) + nal;
            if (!nal.empty() && (nal[0] & 31) == 20) {
                upper += unit;
            } else {
                out.stream += unit;
                out.baseStream += unit;
            }
        }
        out.stream += upper;
        EXPECT_EQ(HeaderDisagreements(slices.Picture(), e.syntax[0].nal.temporal_id), "") << "frame " << f;
        for (ZelUint i = 0; i < 2 && i < e.numSQLyrs; ++i) {
            AppendPicture(&out.layer[i], e.sqLyrs[i]->codedImage->image);
            EXPECT_EQ(e.sqLyrs[i]->pps->entropy_coding_mode_flag, c.cabac ? 1 : 0);
        }
    }
    ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    return out;
}

// Our decoder on both SQ layers, in the given loop mode (0 a single loop, 1 a second loop at
// pictures of temporal level 0, 2 a loop per layer): each completed picture of the layer above,
// I420.
std::string DecodeBothLayers(const std::string &stream, ZelUint32 loopMode, ZelAllocator *allocator)
{
    std::string out;
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 2);
    ZelH264DecCfgSetMaxThreads(&cfg, 1);
    ZelH264Decoder dec{};
    EXPECT_EQ(ZelH264DecoderConstruct(&dec, &cfg, allocator), &dec);
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&dec, 2, loopMode), ZEL_H264_STATUS_Success);
    int unit = 0;
    for (const std::string &nal : zeltest::SplitAnnexB(stream)) {
        ZelDataBuffer b{};
        b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(nal.data()));
        b.length = ZelUint(nal.size());
        ZelUint32 layers = 0;
        EXPECT_EQ(ZelH264DecoderDecode(&dec, &b, 0, 0, &layers), ZEL_H264_STATUS_Success) << "unit " << unit;
        ++unit;
        // A slice that completes its layer reports the layer's index plus 1 (else its index).
        if ((nal[0] & 31) == 20 && layers == 2) AppendPicture(&out, dec.sLyrData[1]->curPic->image);
    }
    ZelH264DecoderDestruct(&dec);
    ZelH264DecCfgDestruct(&cfg);
    return out;
}

TEST_F(H264EncQualityLayer, EveryPictureOfEachLayerDecodesToItsReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string yuv = Source("testsrc2=size=320x176:rate=30");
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
        const Encoded enc = Encode(yuv, c, ledger_);
        const std::size_t total = std::size_t(kWidth * kHeight * 3 / 2 * kFrames);
        ASSERT_EQ(enc.layer[0].size(), total);
        ASSERT_EQ(enc.layer[1].size(), total);
        // The layer above refines the base: its pictures differ.
        EXPECT_NE(enc.layer[0], enc.layer[1]);
        for (ZelUint32 loopMode = 0; loopMode < 3; ++loopMode)
            EXPECT_EQ(Differing(DecodeBothLayers(enc.stream, loopMode, ledger_), enc.layer[1]), "")
                << "our two-layer decode, loop mode " << loopMode;
        EXPECT_EQ(Differing(zeltest::FfmpegExplode(enc.baseStream), enc.layer[0]), "") << "ffmpeg's base layer";
        EXPECT_EQ(Differing(zeltest::OurDecode(enc.baseStream, ledger_), enc.layer[0]), "") << "our base alone";
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

} // namespace
} // namespace h264_enc_quality_layer_test
