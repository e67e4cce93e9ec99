// The slices of one picture decoded by several decode calls at once, each in a decoding context of
// its own, as the decoder plug-in's thread pool makes them: streams of our encoder cut into several
// slices per picture (a one-layer stream and a two-layer 2:1 stream, CAVLC and CABAC, predicted
// pictures after the first), every layer's picture decoded from two to four threads lined up at a
// gate. Every call succeeds, exactly one completes the layer, and every picture of every layer
// equals the encoder's reconstruction. ThreadSanitizer watches the decoder's shared state. And
// two slices of one picture that name different PPSs, one held in its middle while the other is
// decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Decoder/ZelH264DecCodecModules_test.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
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

// A unit (header byte, then its RBSP) with the ue(v) field after `before` others replaced by v:
// the bits after it copied up to the stop bit, which is written again with its alignment.
std::vector<ZelUint8> WithUe(const std::vector<ZelUint8> &nal, int before, ZelUint32 v)
{
    std::vector<bool> in, out;
    for (std::size_t k = 1; k < nal.size(); ++k)
        for (int b = 7; b >= 0; --b) in.push_back((nal[k] >> b) & 1);
    std::size_t end = in.size();
    while (end > 0 && !in[end - 1]) --end; // the stop bit
    std::size_t at = 0;
    const auto skipUe = [&] {
        const std::size_t from = at;
        int zeros = 0;
        while (at < end && !in[at]) ++zeros, ++at;
        at += std::size_t(zeros) + 1;
        out.insert(out.end(), in.begin() + std::ptrdiff_t(from), in.begin() + std::ptrdiff_t(at));
    };
    for (int k = 0; k < before; ++k) skipUe();
    const std::size_t keep = out.size();
    skipUe();
    out.resize(keep);
    int n = 0;
    while ((v + 1) >> (n + 1) != 0) ++n;
    for (int k = 0; k < n; ++k) out.push_back(false);
    for (int b = n; b >= 0; --b) out.push_back(((v + 1) >> b) & 1);
    out.insert(out.end(), in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(end) - 1);
    out.push_back(true);
    while (out.size() % 8 != 0) out.push_back(false);
    std::vector<ZelUint8> unit{nal[0]};
    for (std::size_t k = 0; k < out.size(); k += 8) {
        ZelUint8 b = 0;
        for (std::size_t i = 0; i < 8; ++i) b = ZelUint8(b << 1 | (out[k + i] ? 1 : 0));
        unit.push_back(b);
    }
    return unit;
}

std::string AnnexB(const std::vector<ZelUint8> &nal)
{
    return std::string("\0\0\0\1", 4) + zeltest::H264EscapeUnit(std::string(nal.begin(), nal.end()));
}

// Holds the first decode call that reaches macroblock `at` there until the test lets it go.
struct HeldMacroblock {
    ZelUint32 at = 0;
    zeltest::Counter reached;
    zeltest::Gate go;
    bool held = false; // written by the holding call only
    static void Hook(void *data, ZelUint32 mbAddr)
    {
        auto *h = static_cast<HeldMacroblock *>(data);
        if (mbAddr != h->at || h->held) return;
        h->held = true;
        h->reached.Add();
        EXPECT_TRUE(h->go.Wait());
    }
};

// An IDR picture of x264 in two slices, the first with chroma_qp_index_offset 0 (PPS 0), the
// second from a coding with offset 12 (renamed PPS 1); both intra and unfiltered, so each slice
// stands alone. The first slice is held at its sixth macroblock while the second is decoded, and
// its PPS (not the one the second slice made the layer's) must serve it to its end: each half of
// the picture equals ffmpeg's decode of its coding, which the held slice's chroma would not with
// the other offset.
TEST_F(ThreadsH264DecSlices, SlicesNamingDifferentPpssKeepTheirOwnWhenDecodedAtOnce)
{
    ZEL_REQUIRE_H264_PEERS();
    constexpr int kW = 128, kH = 64;
    ZelTempDir dir("h264decslicepps");
    zeltest::WriteFadingTexture(dir.Path("in.yuv"), 1, kW, kH);
    std::vector<std::vector<ZelUint8>> units[2];
    for (int k = 0; k < 2; ++k) {
        const std::string stream =
            zeltest::X264Encode(dir.Path("in.yuv"), "128x64", 1, dir.Path("c" + std::to_string(k) + ".264"),
                                {"--profile", "baseline", "--qp", "30", "--slices", "2", "--no-deblock",
                                 "--chroma-qp-offset", k == 0 ? "0" : "12"});
        ASSERT_FALSE(stream.empty());
        units[k] = zeltest::H264PeerNalUnits(stream);
    }
    const auto ofType = [&](int k, int type) {
        std::vector<std::vector<ZelUint8>> out;
        for (const auto &u : units[k])
            if ((u[0] & 0x1F) == type) out.push_back(u);
        return out;
    };
    ASSERT_EQ(ofType(0, 7), ofType(1, 7)) << "one SPS serves both";
    ASSERT_EQ(ofType(0, 5).size(), 2u);
    ASSERT_EQ(ofType(1, 5).size(), 2u);
    const std::string sps = AnnexB(ofType(0, 7)[0]), pps0 = AnnexB(ofType(0, 8)[0]);
    const std::string pps1 = AnnexB(WithUe(ofType(1, 8)[0], 0, 1));
    const std::string first = AnnexB(ofType(0, 5)[0]);
    const std::string second = AnnexB(WithUe(ofType(1, 5)[1], 2, 1)); // after first_mb_in_slice and slice_type
    // The picture: the rows of each slice as ffmpeg decodes them in the coding they come from
    // (ffmpeg itself refuses a PPS that changes between the slices of a picture).
    std::string theirs;
    for (int k = 0; k < 2; ++k) {
        const std::string all =
            zeltest::FfmpegDecode(dir.Path("c" + std::to_string(k) + ".264"), dir.Path("c" + std::to_string(k) + ".yuv"));
        ASSERT_EQ(all.size(), std::size_t(kW * kH * 3 / 2));
        if (k == 0) {
            theirs = all;
            continue;
        }
        const std::size_t luma = std::size_t(kW * kH), chroma = luma / 4;
        theirs.replace(luma / 2, luma / 2, all, luma / 2, luma / 2);
        for (const std::size_t plane : {luma, luma + chroma})
            theirs.replace(plane + chroma / 2, chroma / 2, all, plane + chroma / 2, chroma / 2);
    }

    zeltest::H264TestDecoder::Settings s;
    s.annexB = true;
    s.threads = 2;
    zeltest::H264TestDecoder dec(s, ledger_);
    ASSERT_TRUE(dec.Made());
    ZelUint32 layers = 0;
    for (const std::string *u : {&sps, &pps0, &pps1}) ASSERT_EQ(dec.Decode(*u, &layers), ZEL_H264_STATUS_Success);
    HeldMacroblock held;
    held.at = 5;
    ZelH264DecoderSetMacroblockHook_(&dec.dec, &HeldMacroblock::Hook, &held);
    zeltest::H264DecodeCallResult a, b;
    std::thread t([&] {
        a.status = dec.Decode(first, &a.layers);
        a.made = true;
    });
    ASSERT_TRUE(held.reached.WaitFor(1));
    b.status = dec.Decode(second, &b.layers);
    b.made = true;
    held.go.Open();
    t.join();
    ZelH264DecoderSetMacroblockHook_(&dec.dec, nullptr, nullptr);
    EXPECT_EQ(a.status, ZEL_H264_STATUS_Success);
    EXPECT_EQ(b.status, ZEL_H264_STATUS_Success);
    EXPECT_EQ(a.layers, 1u) << "the held slice completes the picture";
    EXPECT_EQ(b.layers, 0u);
    EXPECT_EQ(zeltest::PictureDiffs(dec.dec.sLyrData[0]->curPic->image, theirs, 0, kW, kH), 0);
}

} // namespace
} // namespace h264_dec_threads_test
