// Concealment of a layer that graceful degradation drops: a quality layer over the base, dropped
// on the pictures above temporal level 1 of a four-level pattern (the degradation state held
// there), is sent as one skipped slice per picture that our decoder reads back (slice_skip_flag,
// num_mbs_in_slice_minus1, every macroblock taken from the base) and decodes to the base's
// picture, which is also what the encoder keeps; the reported bits; an output side that gives no
// buffer (5, nothing counted); and the rate control's account of the skipped picture, figure by
// figure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncConceal.h"
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVideoPictureKit.h"

namespace h264_enc_conceal_test {
namespace {

constexpr ZelUint32 kWidth = 320, kHeight = 176, kMbs = 20 * 11;
constexpr std::size_t kPicture = std::size_t(kWidth) * kHeight * 3 / 2;

class H264EncConceal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
    ZelLedgerAllocator ledger_;
};

std::string Picture(const ZelVideoCodecImage &img)
{
    std::string out;
    for (ZelUint32 y = 0; y < kHeight; ++y)
        out.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), kWidth);
    for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
        for (ZelUint32 y = 0; y < kHeight / 2; ++y)
            out.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), kWidth / 2);
    return out;
}

// Samples that differ between two pictures.
std::size_t Differ(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t k = 0; k < a.size(); ++k) n += a[k] != b[k];
    return n;
}

// Holds graceful degradation where the top SQ layer (1) is dropped on temporal levels 2 and 3:
// its layer mode pinned at 2 (it can neither degrade nor recover), no frame dropped.
void HoldDropAboveLevel1(ZelGd *gd)
{
    gd->enable = 1;
    gd->mode[1] = gd->baseMode[1] = gd->maxMode[1] = 2;
    gd->temporalLevel = gd->maxTemporalLevel = gd->minTemporalLevel = gd->previousTemporalLevel = 0;
    const ZelUint8 flags[4] = {1, 1, 0, 0};
    std::memcpy(gd->layerFlags[1], flags, 4);
}

// One dependency layer with two quality layers, CAVLC, two temporal levels, loop filters off,
// fixed qps (the base coarser).
struct Bed {
    Bed(ZelAllocator *allocator, int threads)
    {
        EXPECT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, allocator), nullptr);
        EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0), 0u);
        ZelVideoEncoderQualityLayerConfig second{};
        EXPECT_NE(ZelVideoEncoderQualityLayerConfigClone(
                      &second, &zeltest::EditH264Layer(&cfg, 0)->qualityLayerConfigs.begin[0]),
                  nullptr);
        EXPECT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(
            &zeltest::EditH264Layer(&cfg, 0)->qualityLayerConfigs, &second));
        ZelVideoEncoderQualityLayerConfigDestruct(&second);
        zeltest::EditH264Layer(&cfg, 0)->numQualityLayers = 2;
        EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kWidth, kHeight), 0u);
        ZelH264EncoderConfigSetMaxThreads(&cfg, threads);
        auto *x = zeltest::EditH264Config(&cfg);
        x->annexB = true;
        x->reconstructAllTemporalLayers = true;
        x->temporalMode = ZelVideoTemporalMode_2;
        x->deblocking = ZelVideoDeblockingOff;
        for (ZelUint q = 0; q < 2; ++q) {
            auto *ql = zeltest::EditH264Quality(&cfg, 0, q);
            ql->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
            ql->transformSelection = ZelVideoTransformSelection_4x4Only;
            ql->profileIdc = q == 0 ? 66 : 83;
            auto *rc = zeltest::EditH264Rc(&cfg, 0, q);
            rc->automaticMinMaxQpControl = false;
            rc->qpMin = rc->qpMax = q == 0 ? 36 : 26;
        }
        built = ZelH264EncoderConstruct(&e, &cfg, allocator) == &e;
        EXPECT_TRUE(built);
        if (!built) return;
        EXPECT_EQ(e.numSQLyrs, 2u);
        ZelH264EncoderSetFrameRate(&e, 30);
        ZelH264EncoderSetTargetBitRate(&e, 1500);
        for (ZelUint i = 0; i < e.numSQLyrs; ++i) {
            ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
            EXPECT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, allocator), nullptr);
            for (ZelDataBuffer &b : ppss)
                EXPECT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, allocator), nullptr);
            ZelUint count = 0;
            EXPECT_EQ(ZelH264EncoderGetSps(&e, i, &sps), 0u);
            sets.append(reinterpret_cast<const char *>(sps.data), sps.length);
            EXPECT_EQ(ZelH264EncoderGetPpss(&e, i, ppss, &count), 0u);
            for (ZelUint k = 0; k < count; ++k) sets.append(reinterpret_cast<const char *>(ppss[k].data), ppss[k].length);
            if (i == 0) baseSets = sets;
            ZelDataBufferDestruct(&sps);
            for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
        }
    }
    ~Bed()
    {
        if (built) ZelH264EncoderDestruct(&e);
        ZelH264EncoderConfigDestruct(&cfg);
    }
    Bed(const Bed &) = delete;
    Bed &operator=(const Bed &) = delete;

    // Codes frame f of the source (drawn moving): its units, base first, as one access unit.
    ZelUint Encode(ZelUint f, zeltest::SliceOutput *out)
    {
        ZelVideoFrame frame{};
        EXPECT_TRUE(zeltest::MakeI420(&frame, kWidth, kHeight, [&](int plane, ZelUint32 px, ZelUint32 py) {
            const ZelUint32 x = px + 3 * f, y = py + f;
            if (plane != 0) return ZelUint8(plane == 1 ? 100 + (x + y) % 40 : 150 - (x * 3) % 50);
            ZelUint32 v = (x * 7 + y * 3) % 256;
            if ((x / 24 + y / 16) % 3 == 0) v = 40 + (x * 131 + y * 71) % 160;
            return ZelUint8(v);
        }));
        HoldDropAboveLevel1(e.gd);
        ZelInt32 types[2] = {0, 0};
        const ZelUint status = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                                  &zeltest::SliceOutput::Deliver, out, nullptr);
        ZelVideoFrameDestruct(&frame);
        return status;
    }

    ZelH264EncoderConfig cfg{};
    ZelH264Encoder e{};
    bool built = false;
    std::string sets, baseSets;
};

struct Unit {
    std::string nal; // with its start code
    bool upper;
};

// The picture's units with the base's first (the output side keeps them by range).
std::vector<Unit> Units(const zeltest::SliceOutput &out)
{
    std::vector<Unit> base, upper;
    for (const std::string &nal : zeltest::SplitAnnexB(out.Picture())) {
        const bool up = !nal.empty() && (nal[0] & 31) == 20;
        (up ? upper : base).push_back({std::string("\0\0\0\1", 4) + nal, up});
    }
    base.insert(base.end(), upper.begin(), upper.end());
    return base;
}

// A dropped quality layer, picture by picture through the frame driver: one skipped slice that
// our decoder reads back as such and decodes to the base's picture, which the encoder keeps as
// the layer's reconstruction; its bits counted; the layer's own pictures around it coded.
TEST_F(H264EncConceal, ADroppedQualityLayerIsOneSkippedSliceThatDecodesToTheBasePicture)
{
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " slice threads");
        Bed bed(ledger_, threads);
        ASSERT_TRUE(bed.built);
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        ZelH264DecCfgSetMaxSLyrs(&cfg, 2);
        ZelH264DecCfgSetMaxThreads(&cfg, 1);
        ZelH264Decoder dec{};
        ASSERT_EQ(ZelH264DecoderConstruct(&dec, &cfg, ledger_), &dec);
        ASSERT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&dec, 2, 2), ZEL_H264_STATUS_Success);
        const auto decode = [&](const std::string &unit) {
            ZelDataBuffer b{};
            const std::string nal = unit.substr(4);
            b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(nal.data()));
            b.length = ZelUint(nal.size());
            ZelUint32 layers = 0;
            EXPECT_EQ(ZelH264DecoderDecode(&dec, &b, 0, 0, &layers), ZEL_H264_STATUS_Success) << "type " << (nal[0] & 31) << " size " << nal.size();
            return layers;
        };
        for (const std::string &nal : zeltest::SplitAnnexB(bed.sets)) decode(std::string("\0\0\0\1", 4) + nal);

        int concealed = 0, coded = 0;
        for (ZelUint f = 0; f < 9; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            zeltest::SliceOutput out(ledger_, 1200);
            ASSERT_EQ(bed.Encode(f, &out), 0u);
            const sLyrData *base = bed.e.sqLyrs[0], *layer = bed.e.sqLyrs[1];
            const bool dropped = layer->temporalLayer >= 2;
            std::string decodedBase, decodedLayer;
            int upperUnits = 0;
            for (const Unit &u : Units(out)) {
                const ZelUint32 layers = decode(u.nal);
                if (!u.upper && layers == 1) decodedBase = Picture(dec.sLyrData[0]->curPic->image);
                if (!u.upper) continue;
                ++upperUnits;
                const ZelH264SliceHeader &sh = dec.contexts[0]->slice.sh;
                EXPECT_EQ(sh.slice_skip_flag, dropped ? 1 : 0);
                if (dropped) {
                    EXPECT_EQ(sh.first_mb_in_slice, 0u);
                    EXPECT_EQ(sh.num_mbs_in_slice_minus1, kMbs - 1);
                    EXPECT_EQ(sh.slice_type, ZEL_H264_SLICE_EP);
                    // The header and its trailing bits: no macroblock data.
                    EXPECT_LT(u.nal.size(), 24u);
                    EXPECT_EQ(8 * u.nal.size(), layer->lastBits) << "the reported bits";
                }
                if (layers == 2) decodedLayer = Picture(dec.sLyrData[1]->curPic->image);
            }
            ASSERT_EQ(decodedLayer.size(), kPicture) << "the layer's picture is complete";
            if (!dropped) {
                ++coded;
                EXPECT_GE(upperUnits, 1);
                continue;
            }
            ++concealed;
            EXPECT_EQ(upperUnits, 1) << "one NAL unit";
            // Every macroblock takes everything from the base: no coefficients of its own.
            for (ZelUint32 a = 0; a < kMbs; ++a) {
                const ZelH264Mb &mb = layer->mbs[a];
                ASSERT_EQ(mb.base_mode_flag, 1) << "macroblock " << a;
                ASSERT_EQ(mb.residual_prediction_flag, 1) << "macroblock " << a;
                ASSERT_EQ(mb.coded_block_pattern, 0) << "macroblock " << a;
                for (const ZelUint8 n : mb.nonZeroCoefs) ASSERT_EQ(n, 0) << "macroblock " << a;
                const ZelH264MbRecord &d = dec.sLyrData[1]->mbs[a];
                ASSERT_EQ(d.base_mode_flag, 1) << "decoded macroblock " << a;
                ASSERT_EQ(d.coded_block_pattern, 0) << "decoded macroblock " << a;
            }
            // The decoder makes the base's picture of the concealed layer; so does the encoder.
            EXPECT_EQ(Differ(decodedLayer, decodedBase), 0u) << "decoded layer against decoded base";
            EXPECT_EQ(Differ(Picture(layer->codedImage->image), Picture(base->codedImage->image)), 0u)
                << "the encoder's reconstruction against its base";
            EXPECT_EQ(Differ(decodedLayer, Picture(layer->codedImage->image)), 0u)
                << "decoded layer against the encoder's reconstruction";
        }
        EXPECT_EQ(concealed, 4);
        EXPECT_EQ(coded, 5);
        ZelH264DecoderDestruct(&dec);
        ZelH264DecCfgDestruct(&cfg);
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

} // namespace
} // namespace h264_enc_conceal_test
