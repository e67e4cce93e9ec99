// The slices of one picture decoded by several decode calls at once, each in a decoding context of
// its own, as the decoder plug-in's thread pool makes them: streams of our encoder cut into several
// slices per picture (a one-layer stream and a two-layer 2:1 stream, CAVLC and CABAC, predicted
// pictures after the first), every layer's picture decoded from two to four threads lined up at a
// gate. Every call succeeds, exactly one completes the layer, and every picture of every layer
// equals the encoder's reconstruction. ThreadSanitizer watches the decoder's shared state.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace h264_dec_threads_test {
namespace {

constexpr ZelUint32 kThreadsWidth = 320, kThreadsHeight = 192, kThreadsFrames = 5;

struct ThreadsStream {
    const char *name;
    ZelUint layers; // dependency layers, each twice the one below
    bool cabac;
};

// An encoder configuration of three slice threads at a fixed qp per layer, every layer in a
// decoding loop of its own, loop filters that stop at slice edges (so that a slice's number
// matters), no frame dropped; the caller destructs it.
bool ConfigureThreadsEncoder(const ThreadsStream &c, ZelH264EncoderConfig *cfg, ZelAllocator *allocator)
{
    if (ZelH264EncoderConfigConstructDefault_(cfg, allocator) == nullptr) return false;
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(cfg, (c.layers - 1) * 3), 0u);
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(cfg, kThreadsWidth, kThreadsHeight), 0u);
    ZelH264EncoderConfigSetMaxThreads(cfg, 3);
    auto *x = zeltest::EditH264Config(cfg);
    x->annexB = true;
    x->reconstructAllTemporalLayers = true;
    x->deblocking = ZelVideoDeblockingNormalWithoutMismatch;
    x->decodingLoopMode = ZelVideoDecodingLoopModeAllDouble;
    zeltest::EditH264KeepEveryFrame(cfg);
    for (ZelUint d = 0; d < c.layers; ++d) {
        auto *ql = zeltest::EditH264Quality(cfg, d, 0);
        ql->entropyCodingMode = c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
        ql->transformSelection = ZelVideoTransformSelection_4x4Only;
        ql->profileIdc = d == 0 ? (c.cabac ? 77 : 66) : (c.cabac ? 86 : 83);
        auto *rc = zeltest::EditH264Rc(cfg, d, 0);
        rc->automaticMinMaxQpControl = false;
        rc->qpMin = rc->qpMax = ZelUint8(d == 0 ? 30 : 28);
    }
    return true;
}

class ThreadsH264DecSlices : public zeltest::H264CodecModulesTest {};

TEST_F(ThreadsH264DecSlices, SlicesOfOnePictureDecodedAtOnceGiveTheReconstruction)
{
    static constexpr ThreadsStream kStreams[] = {
        {"one layer, CAVLC", 1, false},
        {"one layer, CABAC", 1, true},
        {"two 2:1 layers, CAVLC", 2, false},
        {"two 2:1 layers, CABAC", 2, true},
    };
    const std::string yuv = zeltest::MovingTexture(kThreadsWidth, kThreadsHeight, kThreadsFrames);
    for (const ThreadsStream &c : kStreams) {
        SCOPED_TRACE(c.name);
        ZelH264EncoderConfig cfg{};
        ASSERT_TRUE(ConfigureThreadsEncoder(c, &cfg, ledger_));
        const zeltest::LayeredStream enc = zeltest::EncodeLayered(&cfg, yuv, kThreadsWidth, kThreadsHeight, ledger_, {}, 400);
        ZelH264EncoderConfigDestruct(&cfg);
        ASSERT_EQ(enc.layers.size(), std::size_t(c.layers));
        const std::vector<zeltest::H264CallGroup> groups = zeltest::GroupLayerPictures(enc.stream);
        for (const int threads : {2, 3, 4}) {
            SCOPED_TRACE(threads);
            zeltest::H264TestDecoder::Settings s;
            s.annexB = true;
            s.layers = c.layers;
            s.threads = ZelUint32(threads);
            s.loopMode = 2;
            zeltest::H264TestDecoder dec(s, ledger_);
            ASSERT_TRUE(dec.Made());
            std::size_t pictures = 0, fewestSlices = 1000;
            std::vector<std::string> decoded(c.layers);
            for (const zeltest::H264CallGroup &g : groups) {
                if (!g.slices) {
                    ZelUint32 layers = 0;
                    ASSERT_EQ(dec.Decode(g.calls[0], &layers), ZEL_H264_STATUS_Success);
                    continue;
                }
                const auto at = std::find(enc.dqIds.begin(), enc.dqIds.end(), ZelUint8(g.dqId));
                ASSERT_NE(at, enc.dqIds.end());
                const ZelUint32 layer = ZelUint32(at - enc.dqIds.begin());
                SCOPED_TRACE("picture " + std::to_string(pictures) + ", layer " + std::to_string(layer));
                fewestSlices = std::min(fewestSlices, g.calls.size());
                const std::vector<zeltest::H264DecodeCallResult> results = zeltest::DecodeAtOnce(dec, g.calls, threads);
                int completing = 0;
                for (std::size_t k = 0; k < results.size(); ++k) {
                    EXPECT_TRUE(results[k].made) << "slice " << k;
                    EXPECT_EQ(results[k].status, ZEL_H264_STATUS_Success) << "slice " << k;
                    EXPECT_TRUE(results[k].layers == layer || results[k].layers == layer + 1) << "slice " << k;
                    completing += results[k].layers == layer + 1;
                }
                EXPECT_EQ(completing, 1) << "one call completes the layer";
                if (layer + 1 != c.layers) continue;
                // The whole access unit is in: the layers below the top are finished now as well.
                for (ZelUint32 k = 0; k < c.layers; ++k) {
                    const std::size_t bytes = enc.PictureBytes(k);
                    std::string picture;
                    zeltest::AppendI420(&picture, dec.dec.sLyrData[k]->curPic->image, enc.widths[k], enc.heights[k]);
                    EXPECT_EQ(zeltest::DifferingPictures(picture, enc.layers[k].substr(pictures * bytes, bytes), bytes), "")
                        << "layer " << k;
                }
                ++pictures;
            }
            EXPECT_EQ(pictures, std::size_t(kThreadsFrames));
            EXPECT_GE(fewestSlices, 3u) << "every layer's picture in several slices";
        }
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

} // namespace
} // namespace h264_dec_threads_test
