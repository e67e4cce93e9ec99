// Scalable streams of our encoder coded for single-loop decoding above temporal level 0 (the
// layers below the top one constrain their intra prediction in those pictures), decoded with a
// loop per layer (mode 2), with a second loop only at temporal level 0 (mode 1) and in a single
// loop throughout (mode 0): every picture of the top layer equals the encoder's reconstruction of
// it, whatever the layers below reconstruct. Two and three 2:1 layers, two and four temporal
// levels, CAVLC and CABAC, and a quality layer over the top dependency layer; and a stream no
// picture of which may be decoded in a single loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Decoder/ZelH264DecCodecModules_test.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncLayers_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_dec_single_loop_test {
namespace {

constexpr ZelUint32 kSingleLoopFrames = 9; // two periods of four temporal levels, and one more

struct SingleLoopStream {
    const char *name;
    ZelUint dependencyLayers; // each twice the one below
    bool qualityLayerOnTop;   // a second quality layer over the top dependency layer
    bool cabac;
    ZelUint temporalLevels; // 2 or 4
    ZelUint32 width, height; // of the top layer
    std::vector<ZelUint32> loopModes;
    bool singleLoopAboveTl0 = true; // else every layer coded for a loop of its own
    int qp = 26;                    // of the base layer; each layer above 2 more, a quality layer 4 less
};

// The encoder of a stream: single-loop decoding above temporal level 0 (or a loop per layer), loop
// filters on, a fixed qp per layer, two slice threads, no frame dropped; the caller destructs it.
bool ConfigureSingleLoopEncoder(const SingleLoopStream &c, ZelH264EncoderConfig *cfg, ZelAllocator *allocator)
{
    if (ZelH264EncoderConfigConstructDefault_(cfg, allocator) == nullptr) return false;
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(cfg, (c.dependencyLayers - 1) * 3 + (c.temporalLevels == 4 ? 2 : 1)),
              0u);
    const ZelUint top = c.dependencyLayers - 1;
    if (c.qualityLayerOnTop) {
        ZelVideoEncoderQualityLayerConfig second{};
        EXPECT_NE(ZelVideoEncoderQualityLayerConfigClone(&second, &zeltest::EditH264Layer(cfg, top)->qualityLayerConfigs.begin[0]),
                  nullptr);
        EXPECT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&zeltest::EditH264Layer(cfg, top)->qualityLayerConfigs,
                                                                         &second));
        ZelVideoEncoderQualityLayerConfigDestruct(&second);
        zeltest::EditH264Layer(cfg, top)->numQualityLayers = 2;
    }
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(cfg, ZelInt(c.width), ZelInt(c.height)), 0u);
    ZelH264EncoderConfigSetMaxThreads(cfg, 2);
    auto *x = zeltest::EditH264Config(cfg);
    x->annexB = true;
    x->reconstructAllTemporalLayers = true;
    x->deblocking = ZelVideoDeblockingNormalWithoutMismatch;
    x->decodingLoopMode = c.singleLoopAboveTl0 ? ZelVideoDecodingLoopModeNonRSingle : ZelVideoDecodingLoopModeAllDouble;
    zeltest::EditH264KeepEveryFrame(cfg);
    for (ZelUint d = 0; d < c.dependencyLayers; ++d)
        for (ZelUint q = 0; q < (d == top && c.qualityLayerOnTop ? 2u : 1u); ++q) {
            auto *ql = zeltest::EditH264Quality(cfg, d, q);
            ql->entropyCodingMode = c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
            ql->transformSelection = ZelVideoTransformSelection_4x4Only;
            auto *rc = zeltest::EditH264Rc(cfg, d, q);
            rc->automaticMinMaxQpControl = false;
            rc->qpMin = rc->qpMax = ZelUint8(c.qp + 2 * int(d) - 4 * int(q));
        }
    EXPECT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(cfg));
    return true;
}

// Our decoder of every layer of the stream in a loop mode, each call a slice (with its prefix unit)
// or another unit, an access unit marked temporal level 0 when its slices are: the top layer's
// picture of every access unit, I420.
std::string DecodeTopLayer(const zeltest::LayeredStream &enc, ZelUint32 loopMode, ZelAllocator *allocator)
{
    const ZelUint32 n = ZelUint32(enc.dqIds.size());
    zeltest::H264TestDecoder::Settings s;
    s.annexB = true;
    s.layers = n;
    s.threads = 1;
    s.loopMode = ZelInt32(loopMode);
    zeltest::H264TestDecoder dec(s, allocator);
    std::string out;
    if (!dec.Made()) {
        ADD_FAILURE() << "decoder";
        return out;
    }
    int call = 0;
    for (const zeltest::H264CallGroup &g : zeltest::GroupLayerPictures(enc.stream))
        for (const std::string &unit : g.calls) {
            ZelUint32 layers = 0;
            EXPECT_EQ(dec.Decode(unit, &layers, g.slices && g.temporalId == 0), ZEL_H264_STATUS_Success) << "call " << call;
            ++call;
            if (g.slices && layers == n)
                zeltest::AppendI420(&out, dec.dec.sLyrData[n - 1]->curPic->image, enc.widths[n - 1], enc.heights[n - 1]);
        }
    return out;
}

class H264DecSingleLoopStreams : public zeltest::H264CodecModulesTest {};

TEST_F(H264DecSingleLoopStreams, TopLayerEqualsTheReconstructionInEveryLoopMode)
{
    const SingleLoopStream kStreams[] = {
        {"two layers, CAVLC, two temporal levels", 2, false, false, 2, 320, 176, {2, 1, 0}},
        {"two layers, CABAC, four temporal levels", 2, false, true, 4, 320, 176, {2, 1}},
        {"three layers, CAVLC, four temporal levels", 3, false, false, 4, 640, 352, {2, 1}},
        {"three layers, CABAC, two temporal levels", 3, false, true, 2, 640, 352, {2, 1}},
        {"two layers and a quality layer on top, CAVLC, two temporal levels", 2, true, false, 2, 320, 176, {2, 1}},
        // Nothing of this stream may be decoded in a single loop: a decoder asked for one decodes
        // every layer in full, and finishes every layer so, since later pictures predict from them.
        {"two layers coded for a loop per layer, CABAC, four temporal levels", 2, false, true, 4, 320, 176, {1, 0}, false},
    };
    for (const SingleLoopStream &c : kStreams) {
        SCOPED_TRACE(c.name);
        ZelH264EncoderConfig cfg{};
        ASSERT_TRUE(ConfigureSingleLoopEncoder(c, &cfg, ledger_));
        const zeltest::LayeredStream enc = zeltest::EncodeLayered(
            &cfg, zeltest::MovingTexture(c.width, c.height, kSingleLoopFrames), c.width, c.height, ledger_);
        ZelH264EncoderConfigDestruct(&cfg);
        const std::size_t top = enc.layers.size() - 1;
        ASSERT_EQ(top + 1, c.dependencyLayers + (c.qualityLayerOnTop ? 1u : 0u));
        ASSERT_EQ(enc.layers[top].size(), enc.PictureBytes(top) * kSingleLoopFrames);
        for (const ZelUint32 mode : c.loopModes) {
            SCOPED_TRACE("loop mode " + std::to_string(mode));
            EXPECT_EQ(zeltest::DifferingPictures(DecodeTopLayer(enc, mode, ledger_), enc.layers[top], enc.PictureBytes(top)),
                      "");
        }
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

} // namespace
} // namespace h264_dec_single_loop_test
