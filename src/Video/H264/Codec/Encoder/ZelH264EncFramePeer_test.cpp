// The whole encode call against real decoders: ffmpeg's test sources at 640x360 (coded 640x368,
// cropped by 4 pairs of rows) encoded frame by frame with one, two or four temporal layers on
// one and four threads, in slices of at most 1200 bytes; the Annex B stream (the encoder's SPS
// and PPS, then the delivered slices) must decode with ffmpeg -err_detect explode and with our
// decoder, every picture equal to the encoder's reconstruction (reference or not: every
// reconstructed picture is deblocked as a decoder does it). Frames that graceful degradation
// drops deliver nothing. The vector kernels code the plain kernels' streams byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelTimeInternal.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecCommon.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderRebuild.h"
#include "Video/H264/Codec/Encoder/ZelH264HeaderTrace_test.h"
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVideoPictureKit.h"

namespace h264_enc_frame_peer_test {
namespace {

class H264EncFramePeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

constexpr ZelUint32 kWidth = 640, kHeight = 360, kFrames = 6;

// frames frames of an ffmpeg source as I420 bytes; empty when ffmpeg fails.
std::string Source(const std::string &lavfi, int frames = kFrames)
{
    ZelTempDir dir("encframe");
    return zeltest::FfmpegSource(lavfi, frames, dir.Path("s.yuv"));
}

// Frame f of I420 bytes of width x height pictures as a video frame; false when it cannot be made.
bool MakeFrame(ZelVideoFrame *frame, const std::string &yuv, std::size_t f, ZelUint32 width, ZelUint32 height)
{
    const char *p = yuv.data() + f * (std::size_t(width) * height * 3 / 2);
    return zeltest::MakeI420FromPacked(frame, width, height, p);
}

struct Encoded {
    ZelUint32 width = kWidth, height = kHeight;
    std::string stream;
    std::string reconstruction; // every frame's visible picture, I420
    std::vector<ZelUint8> temporalIds;
    std::vector<bool> reference;
    std::vector<bool> idr;
    std::vector<int> qps; // the QP each frame's slices were coded at
    ZelUint32 dropped = 0;
    // Inter macroblocks of reference pictures whose motion-estimation record holds their
    // decision (first vector and reference index), and those whose record does not.
    ZelUint32 decided = 0, undecided = 0;
};

// How Encode codes: with replay, frame `intraFrame` asks for an intra picture. Slices hold up to
// sliceBytes; cabac codes them with CABAC (main profile, or high with transform8x8) instead of
// CAVLC (baseline). qp, when 0 or more, holds every picture at that QP.
struct EncodeOptions {
    bool replay = false;
    std::size_t intraFrame = 0;
    bool hierarchical = false;
    int deblocking = ZelVideoDeblockingNormalWithoutMismatch;
    bool cabac = false;
    ZelUint32 sliceBytes = 1200;
    ZelUint32 width = kWidth, height = kHeight;
    int qp = -1;
    bool transform8x8 = false;
};

// Encodes the frames with the configuration of dependency mode `mode` on `threads` threads.
Encoded Encode(const std::string &yuv, ZelUint mode, int threads, ZelLedgerAllocator &ledger,
               const EncodeOptions &o = {})
{
    Encoded out;
    const ZelUint32 width = o.width, height = o.height;
    out.width = width;
    out.height = height;
    const bool replay = o.replay, cabac = o.cabac;
    ZelH264EncoderConfig cfg{};
    EXPECT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger), nullptr);
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, mode), 0u);
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg, width, height), 0u);
    ZelH264EncoderConfigSetMaxThreads(&cfg, threads);
    auto *x = zeltest::EditH264Config(&cfg);
    x->annexB = true;
    x->deblocking = static_cast<decltype(x->deblocking)>(o.deblocking);
    x->reconstructAllTemporalLayers = true;
    x->tesmoReplayMode = replay;
    if (o.hierarchical) {
        zeltest::EditH264Hierarchical(&cfg, 0, 0, 2, 8, 4);
        zeltest::EditH264Me(&cfg, 0, 0)->refineHme = true;
    }
    // No frame dropped, so the request stays on its frame.
    if (replay) zeltest::EditH264KeepEveryFrame(&cfg);
    auto *q = zeltest::EditH264Quality(&cfg, 0, 0);
    q->entropyCodingMode = cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
    q->transformSelection = o.transform8x8 ? ZelVideoTransformSelection_8x8Only : ZelVideoTransformSelection_4x4Only;
    q->profileIdc = o.transform8x8 ? 100 : cabac ? 77 : 66;
    // Pictures of noise stay within our decoder's 100000-byte unit when one range codes them.
    auto *rc = zeltest::EditH264Rc(&cfg, 0, 0);
    rc->automaticMinMaxQpControl = false;
    rc->qpMin = 30;
    // The first picture takes the initial QP, the others the range.
    if (o.qp >= 0) rc->qpInit = rc->qpMin = rc->qpMax = ZelUint8(o.qp);
    ZelH264Encoder e{};
    if (ZelH264EncoderConstruct(&e, &cfg, ledger) == nullptr) {
        ADD_FAILURE() << "encoder";
        ZelH264EncoderConfigDestruct(&cfg);
        return out;
    }
    EXPECT_EQ(e.numThreads, ZelUint(threads));
    ZelH264EncoderSetFrameRate(&e, 30);
    ZelH264EncoderSetTargetBitRate(&e, 1200);
    {
        ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
        EXPECT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, ledger), nullptr);
        for (ZelDataBuffer &b : ppss) EXPECT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, ledger), nullptr);
        ZelUint count = 0;
        EXPECT_EQ(ZelH264EncoderGetSps(&e, 0, &sps), 0u);
        EXPECT_EQ(ZelH264EncoderGetPpss(&e, 0, ppss, &count), 0u);
        out.stream.append(reinterpret_cast<const char *>(sps.data), sps.length);
        for (ZelUint k = 0; k < count; ++k) out.stream.append(reinterpret_cast<const char *>(ppss[k].data), ppss[k].length);
        ZelDataBufferDestruct(&sps);
        for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
    }
    const std::size_t frameBytes = width * height * 3 / 2;
    for (std::size_t f = 0; f * frameBytes + frameBytes <= yuv.size(); ++f) {
        ZelVideoFrame frame{};
        EXPECT_TRUE(MakeFrame(&frame, yuv, f, width, height));
        zeltest::SliceOutput slices(ledger, o.sliceBytes);
        ZelInt32 types[1] = {replay && f == o.intraFrame ? 3 : 0};
        EXPECT_EQ(ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                     &zeltest::SliceOutput::Deliver, &slices, nullptr),
                  0u)
            << "frame " << f;
        ZelVideoFrameDestruct(&frame);
        out.stream += slices.Picture();
        // A frame that graceful degradation dropped delivers nothing and has no new picture.
        if (e.gd->frameDropped) {
            EXPECT_TRUE(slices.slices.empty());
            ++out.dropped;
            continue;
        }
        const sLyrData *l = e.sqLyrs[0];
        EXPECT_EQ(l->height, (height + 15) / 16 * 16);
        const ZelVideoCodecImage &img = l->codedImage->image;
        for (ZelUint32 y = 0; y < height; ++y)
            out.reconstruction.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), width);
        for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
            for (ZelUint32 y = 0; y < height / 2; ++y)
                out.reconstruction.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), width / 2);
        if (l->isReference)
            for (ZelUint32 a = 0; a < l->numMbs; ++a) {
                if (l->mbs[a].mode < ZEL_H264_MB_INTER) continue;
                const ZelH264MeMbInfo &info = l->meMbInfo[a];
                const bool kept = info.decidedMv.x == l->mbs[a].mvL0[0].x && info.decidedMv.y == l->mbs[a].mvL0[0].y &&
                                  info.decidedRefIdx == ZelUint8(l->mbs[a].ref_idx_l0[0]);
                ++(kept ? out.decided : out.undecided);
            }
        out.temporalIds.push_back(e.syntax[0].nal.temporal_id);
        out.idr.push_back(e.sqLyrs[0]->idrFlag != 0);
        out.qps.push_back(e.sqLyrs[0]->frameQp);
        out.reference.push_back(e.syntax[0].nal.nal_ref_idc != 0);
    }
    ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    return out;
}

// The coded frames of temporal_id up to `upTo` whose decoded picture differs from the
// reconstruction, with their temporal_id.
std::string Differing(const std::string &decoded, const Encoded &enc, ZelUint8 upTo = 0xFF,
                      const std::vector<bool> &compared = {})
{
    const std::size_t bytes = std::size_t(enc.width) * enc.height * 3 / 2;
    std::string out;
    for (std::size_t f = 0; f < enc.temporalIds.size() && (f + 1) * bytes <= decoded.size(); ++f)
        if (enc.temporalIds[f] <= upTo && (f >= compared.size() || compared[f]) &&
            decoded.compare(f * bytes, bytes, enc.reconstruction, f * bytes, bytes) != 0)
            out += "frame " + std::to_string(f) + " (temporal_id " + std::to_string(enc.temporalIds[f]) + ") ";
    return out;
}

// ffmpeg (-err_detect explode) and our decoder both decode every coded frame, and the frames of
// temporal_id up to `upTo` (of those `compared` marks, when given) equal the reconstruction.
void ExpectBothDecodersMatch(const Encoded &enc, ZelUint8 upTo = 0xFF, const std::vector<bool> &compared = {})
{
    const std::string ffmpeg = zeltest::FfmpegExplode(enc.stream);
    ASSERT_EQ(ffmpeg.size(), enc.reconstruction.size()) << "ffmpeg refused the stream";
    EXPECT_EQ(Differing(ffmpeg, enc, upTo, compared), "") << "ffmpeg's pictures differ from the reconstruction";
    ZelLedgerAllocator decoderLedger;
    const std::string ours = zeltest::OurDecode(enc.stream, decoderLedger);
    ASSERT_EQ(ours.size(), enc.reconstruction.size());
    EXPECT_EQ(Differing(ours, enc, upTo, compared), "") << "our decoder's pictures differ from the reconstruction";
}

// The frames of temporal_id up to `upTo` that are not reference pictures.
std::size_t NonReference(const Encoded &enc, ZelUint8 upTo = 0xFF)
{
    std::size_t n = 0;
    for (std::size_t f = 0; f < enc.temporalIds.size(); ++f) n += enc.temporalIds[f] <= upTo && !enc.reference[f];
    return n;
}

TEST_F(H264EncFramePeer, EveryFrameDecodesToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string size = "size=640x360:rate=30";
    const std::pair<const char *, std::string> sources[] = {
        {"testsrc2", "testsrc2=" + size},
        {"mandelbrot", "mandelbrot=" + size},
        {"noise", "color=c=gray:" + size + ",noise=alls=16:allf=t+u"},
        {"fade", "testsrc2=" + size + ",fade=t=in:st=0:d=0.2"},
    };
    struct Mode {
        ZelUint mode;
        ZelUint8 layers; // temporal_id stays below
    } modes[] = {{0, 1}, {1, 3}, {2, 4}};
    for (const auto &[name, lavfi] : sources) {
        const std::string yuv = Source(lavfi);
        ASSERT_EQ(yuv.size(), std::size_t(kFrames) * kWidth * kHeight * 3 / 2) << name;
        for (const Mode &m : modes) {
            for (int threads : {1, 4}) {
                SCOPED_TRACE(std::string(name) + ", mode " + std::to_string(m.mode) + ", threads " + std::to_string(threads));
                ZelLedgerAllocator ledger;
                const Encoded enc = Encode(yuv, m.mode, threads, ledger);
                EXPECT_EQ(ledger.outstanding(), 0u);
                ASSERT_EQ(enc.reconstruction.size(), yuv.size() / kFrames * (kFrames - enc.dropped));
                ASSERT_EQ(enc.temporalIds.size(), kFrames - enc.dropped);
                EXPECT_EQ(enc.temporalIds[0], 0);
                if (m.mode == 0 && threads == 1 && std::string(name) == "testsrc2") {
                    // 640x368 coded, the bottom 8 rows cropped.
                    ZelTempDir dir("encframe");
                    const zeltest::TraceBlocks blocks = zeltest::TraceH264Headers(dir, enc.stream);
                    ASSERT_FALSE(blocks.empty());
                    ASSERT_EQ(blocks[0].first, "Sequence Parameter Set");
                    EXPECT_EQ(zeltest::TraceField(blocks[0].second, "pic_height_in_map_units_minus1"), 22);
                    EXPECT_EQ(zeltest::TraceField(blocks[0].second, "frame_cropping_flag"), 1);
                    EXPECT_EQ(zeltest::TraceField(blocks[0].second, "frame_crop_bottom_offset"), 4);
                }
                for (std::size_t k = 0; k < enc.temporalIds.size(); ++k) EXPECT_LT(enc.temporalIds[k], m.layers);
                // Temporal patterns of three and four layers code pictures nothing predicts from;
                // they are compared like the others.
                if (m.layers > 1) {
                    EXPECT_GT(NonReference(enc), 0u);
                }
                EXPECT_GT(enc.decided, 0u);
                EXPECT_EQ(enc.undecided, 0u) << "reference pictures' decisions missing from the motion records";
                ExpectBothDecodersMatch(enc);
            }
        }
    }
}

// CABAC streams of I and P pictures, one and four ranges cut into slices of at most 300 bytes,
// decode in ffmpeg and in our decoder to the reconstruction.
TEST_F(H264EncFramePeer, CabacFramesDecodeToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string size = "size=640x360:rate=30";
    const std::pair<const char *, std::string> sources[] = {
        {"testsrc2", "testsrc2=" + size},
        {"noise", "color=c=gray:" + size + ",noise=alls=16:allf=t+u"},
    };
    for (const auto &[name, lavfi] : sources) {
        const std::string yuv = Source(lavfi);
        ASSERT_EQ(yuv.size(), std::size_t(kFrames) * kWidth * kHeight * 3 / 2) << name;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(name) + ", threads " + std::to_string(threads));
            ZelLedgerAllocator ledger;
            const Encoded enc =
                Encode(yuv, 0, threads, ledger, {.cabac = true, .sliceBytes = 300});
            EXPECT_EQ(ledger.outstanding(), 0u);
            ASSERT_EQ(enc.reconstruction.size(), yuv.size() / kFrames * (kFrames - enc.dropped));
            ASSERT_GT(enc.idr.size(), 1u);
            EXPECT_TRUE(enc.idr[0]);
            EXPECT_FALSE(enc.idr[1]) << "P pictures follow the IDR picture";
            if (threads == 1) {
                ZelTempDir dir("encframecabac");
                const zeltest::TraceBlocks blocks = zeltest::TraceH264Headers(dir, enc.stream);
                ASSERT_GT(blocks.size(), 1u);
                ASSERT_EQ(blocks[1].first, "Picture Parameter Set");
                EXPECT_EQ(zeltest::TraceField(blocks[1].second, "entropy_coding_mode_flag"), 1);
            }
            ExpectBothDecodersMatch(enc);
        }
    }
}

// The other deblocking policies. "NormalWithMismatchOnNonTl0" writes the slices of temporal_id 2
// and above 0 where the encoder filters each range without crossing into the range before: a
// decoder filters across those edges. The mismatch is allowed only where nothing predicts from
// it: a reference picture among them (temporal_id 2 of the four-level pattern, which temporal_id
// 3 predicts from) is filtered whole as a decoder filters it, so every picture but the
// non-reference ones of temporal_id 2 and above must match, at a high QP too, where the filter
// changes most at the slice edges. "Always3" filters every edge of the base layer once its slices
// are done and writes 0, which a decoder filters the same: every picture matches.
TEST_F(H264EncFramePeer, DeblockingPoliciesDecodeToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string size = "size=640x360:rate=30";
    const std::pair<const char *, std::string> sources[] = {
        {"testsrc2", "testsrc2=" + size},
        {"noise", "color=c=gray:" + size + ",noise=alls=16:allf=t+u"},
    };
    const struct {
        const char *name;
        int deblocking;
        bool unreferencedMayDiffer; // the non-reference pictures of temporal_id 2 and above
    } policies[] = {
        {"NormalWithMismatchOnNonTl0", ZelVideoDeblockingNormalWithMismatchOnNonTl0, true},
        {"Always3", ZelVideoDeblockingAlways3, false},
    };
    for (const auto &[name, lavfi] : sources) {
        const std::string yuv = Source(lavfi);
        ASSERT_EQ(yuv.size(), std::size_t(kFrames) * kWidth * kHeight * 3 / 2) << name;
        for (const auto &policy : policies)
            for (ZelUint mode : {0u, 2u})
                for (int threads : {1, 4})
                    for (int qp : {-1, 37}) {
                        SCOPED_TRACE(std::string(name) + ", " + policy.name + ", mode " + std::to_string(mode) +
                                     ", threads " + std::to_string(threads) + ", qp " + std::to_string(qp));
                        ZelLedgerAllocator ledger;
                        const Encoded enc =
                            Encode(yuv, mode, threads, ledger, {.deblocking = policy.deblocking, .qp = qp});
                        EXPECT_EQ(ledger.outstanding(), 0u);
                        ASSERT_EQ(enc.reconstruction.size(), yuv.size() / kFrames * (kFrames - enc.dropped));
                        std::vector<bool> compared(enc.temporalIds.size(), true);
                        for (std::size_t f = 0; f < compared.size(); ++f)
                            compared[f] = !policy.unreferencedMayDiffer || enc.temporalIds[f] < 2 || enc.reference[f];
                        ExpectBothDecodersMatch(enc, 0xFF, compared);
                    }
    }
}

// Low quantisers, where levels are largest and the reconstruction's rounding is most exposed:
// full-range noise and testsrc2 at every QP from 0 to 12, CAVLC baseline and CABAC high profile
// with the 8x8 transform, decoded by ffmpeg (-err_detect explode; the QPs' streams joined into
// one run) and by our decoder, each picture equal to the reconstruction.
TEST_F(H264EncFramePeer, LowQpFramesDecodeToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    constexpr int kLowQpFrames = 3;
    constexpr ZelUint32 kW = 96, kH = 64;
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const std::pair<const char *, std::string> sources[] = {
        {"noise", zeltest::FullRangeNoise(size)},
        {"testsrc2", "testsrc2=size=" + size + ":rate=30"},
    };
    for (const auto &[name, lavfi] : sources) {
        const std::string yuv = Source(lavfi, kLowQpFrames);
        ASSERT_EQ(yuv.size(), std::size_t(kLowQpFrames) * kW * kH * 3 / 2) << name;
        for (bool cabac : {false, true}) {
            std::vector<Encoded> encoded;
            std::vector<std::string> streams;
            for (int qp = 0; qp <= 12; ++qp) {
                SCOPED_TRACE(std::string(name) + (cabac ? ", CABAC 8x8" : ", CAVLC") + ", QP " + std::to_string(qp));
                ZelLedgerAllocator ledger;
                encoded.push_back(Encode(yuv, 0, 1, ledger,
                                         {.cabac = cabac, .width = kW, .height = kH, .qp = qp, .transform8x8 = cabac}));
                const Encoded &enc = encoded.back();
                EXPECT_EQ(ledger.outstanding(), 0u);
                ASSERT_EQ(enc.dropped, 0u);
                ASSERT_EQ(enc.reconstruction.size(), yuv.size());
                ASSERT_TRUE(enc.idr[0]);
                EXPECT_EQ(enc.qps, std::vector<int>(kLowQpFrames, qp));
                streams.push_back(enc.stream);
                ZelLedgerAllocator decoderLedger;
                const std::string ours = zeltest::OurDecode(enc.stream, decoderLedger);
                EXPECT_EQ(Differing(ours, enc), "") << "our decoder's pictures differ from the reconstruction";
            }
            ZelTempDir dir("encframelowqp");
            const std::string ffmpeg = zeltest::FfmpegDecodeJoined(streams, dir.Path("joined.264"));
            ASSERT_EQ(ffmpeg.size(), streams.size() * yuv.size()) << "ffmpeg refused a stream";
            for (int qp = 0; qp <= 12; ++qp)
                EXPECT_EQ(Differing(ffmpeg.substr(std::size_t(qp) * yuv.size(), yuv.size()), encoded[std::size_t(qp)]), "")
                    << name << (cabac ? ", CABAC 8x8" : ", CAVLC") << ", QP " << qp
                    << ": ffmpeg's pictures differ from the reconstruction";
        }
    }
}

// The base layer's coarse vectors from the hierarchical search, measured and refined before the
// slices: the stream still decodes to the reconstruction on one and four threads.
TEST_F(H264EncFramePeer, HierarchicalSearchDecodesToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string yuv = Source("mandelbrot=size=640x360:rate=30");
    ASSERT_EQ(yuv.size(), std::size_t(kFrames) * kWidth * kHeight * 3 / 2);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ZelLedgerAllocator ledger;
        const Encoded enc = Encode(yuv, 0, threads, ledger, {.hierarchical = true});
        ExpectBothDecodersMatch(enc);
    }
}

// With replay, an intra request codes a predicted picture that is not delivered, then an IDR
// picture of its reconstruction: the stream holds one picture for the frame, an IDR picture that
// decodes to the reconstruction, and the pictures after it predict from it.
TEST_F(H264EncFramePeer, ReplayDeliversAnIdrPictureOfThePredictedReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string yuv = Source("testsrc2=size=640x360:rate=30");
    ASSERT_EQ(yuv.size(), std::size_t(kFrames) * kWidth * kHeight * 3 / 2);
    ZelLedgerAllocator ledger;
    const Encoded enc = Encode(yuv, 0, 2, ledger, {.replay = true, .intraFrame = 3});
    ASSERT_EQ(enc.dropped, 0u) << "a dropped frame would move the request";
    EXPECT_EQ(enc.idr, (std::vector<bool>{true, false, false, true, false, false}));
    ExpectBothDecodersMatch(enc);
}

// The four-level pattern as the plug-in configures it (automatic QP range, graceful degradation
// on) over ffmpeg's testsrc2 at a rate that holds it: the top level's share of the period's
// budget keeps its pictures at the layer's highest QP while level 0 is well inside the range.
// Graceful degradation judges the layer by its level-0 pictures, so no frame is dropped; judged
// by the top level's QP it dropped every other frame for a while.
TEST_F(H264EncFramePeer, FourLevelPatternAtARateThatHoldsItDropsNoFrame)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    constexpr ZelUint32 kW = 320, kH = 180, kCount = 60;
    const std::string yuv = Source("testsrc2=size=320x180:rate=30", kCount);
    ASSERT_EQ(yuv.size(), std::size_t(kCount) * kW * kH * 3 / 2);
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    ASSERT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger), nullptr);
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 2), 0u); // one layer, temporal mode 4
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kW, kH), 0u);
    ZelH264EncoderConfigSetMaxThreads(&cfg, 1);
    zeltest::EditH264Config(&cfg)->annexB = true;
    ZelH264Encoder e{};
    ASSERT_NE(ZelH264EncoderConstruct(&e, &cfg, ledger), nullptr);
    ZelH264EncoderSetFrameRate(&e, 30);
    ZelH264EncoderSetTargetBitRate(&e, 400);
    ASSERT_TRUE(e.gd->enable);
    std::string dropped;
    ZelUint32 topLevelAtMaxQp = 0;
    for (std::size_t f = 0; f < kCount; ++f) {
        ZelVideoFrame frame{};
        ASSERT_TRUE(MakeFrame(&frame, yuv, f, kW, kH));
        zeltest::SliceOutput slices(ledger, 1200);
        ZelInt32 types[1] = {0};
        EXPECT_EQ(ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                     &zeltest::SliceOutput::Deliver, &slices, nullptr),
                  0u);
        ZelVideoFrameDestruct(&frame);
        if (e.gd->frameDropped) dropped += std::to_string(f) + " ";
        else if (e.syntax[0].nal.temporal_id == 3 && e.rcs[0]->frameQp == e.rcs[0]->qpMax) ++topLevelAtMaxQp;
    }
    EXPECT_EQ(dropped, "") << "frames dropped";
    EXPECT_GT(topLevelAtMaxQp, 0u) << "the top level held at the layer's highest QP";
    ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Every kernel slot of the encoder, its common tools and the video kernels chosen for the
// processor record (called only while no encoder exists).
void SelectKernels(const ZelProcessorInfo *processor)
{
    ZelVideoCommonSetSimdFunctions_(processor);
    ZelH264CodecCommonSelectKernels_(processor);
    ZelH264EncoderSelectKernels_(processor);
}

// A clock that stands still: the ranges of several threads, which move towards the faster ones by
// the time each took, keep their layout from picture to picture.
ZelTime StillClock()
{
    return 1000000000;
}

// Every encoder takes the same first idr_pic_id.
ZelBool FixedDraw(void *buffer, ZelSizeT length)
{
    std::memset(buffer, 0x5A, length);
    return true;
}

// 64-bit FNV-1a of bytes, printed as 16 hexadecimal digits.
std::string Fnv1a(const std::string &bytes)
{
    ZelUint64 h = 0xcbf29ce484222325ull;
    for (const char c : bytes) h = (h ^ ZelUint8(c)) * 0x100000001b3ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The vector kernels code the streams of the plain ones byte for byte, with the same
// reconstructions, over content that takes every intra mode, sub-sample motion and both entropy
// coders, on one and four threads (the clock held still, so that the ranges keep their layout).
// Both equal the stored digests of the streams and reconstructions the encoder gave before its
// kernels were made faster: a change that alters a decision in the plain and the vector path
// alike still shows (the clip's own digest first, so that another source fails as such).
// The life clip's digests were taken again when the rate control began to start a stream near
// its floor from the last QP: its first picture costs more than a level-0 budget at 1200 kbit/s.
TEST_F(H264EncFramePeer, VectorKernelsCodeThePlainKernelsStreams)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string size = "size=640x360:rate=30";
    struct Case {
        const char *name;
        std::string lavfi;
        ZelUint mode;
        int threads;
        EncodeOptions options;
        const char *source, *stream, *reconstruction; // the stored digests
    } cases[] = {
        {"testsrc2", "testsrc2=" + size, 0, 1, {}, "f3c6aa3170164666", "95a15c8106d5130c", "2ea0ccd46def72f6"},
        {"mandelbrot", "mandelbrot=" + size, 1, 4, {}, "9d727c055ff89b6e", "887fbd29efde0504", "8e28d3245b4c39a2"},
        {"life", "life=" + size + ":mold=10:ratio=0.1:seed=1:death_color=#C83232:life_color=#00ff00,scale=640:360", 0, 1,
         {.cabac = true}, "93ef93cb52d97fc6", "813b5e5f38ff5ca4", "07e957a371d1b895"},
        {"noise", "color=c=gray:" + size + ",noise=alls=16:allf=t+u", 2, 4, {.cabac = true, .qp = 30, .transform8x8 = true},
         "2288bf13b2fa4bee", "ff1480b5fa59e9bd", "83316e5c361d232c"},
        {"low qp", "testsrc2=" + size, 0, 4, {.qp = 12}, "f3c6aa3170164666", "fa4880614807fc3f", "204515a7b2d173d8"},
    };
    const ZelProcessorInfo plain{};
    const ZelProcessorInfo *mine = ZelProcessorGetInfo();
    // The seams and the slots go back however the test ends.
    struct Restore {
        ZelTimeMonotonicSource clock = ZelTimeSetMonotonicSource_(StillClock);
        Restore() { ZelH264EncoderSetRandomSource_(FixedDraw); }
        ~Restore()
        {
            SelectKernels(ZelProcessorGetInfo());
            ZelH264EncoderSetRandomSource_(nullptr);
            ZelTimeSetMonotonicSource_(clock);
        }
    } restore;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string yuv = Source(c.lavfi);
        ASSERT_EQ(yuv.size(), std::size_t(kFrames) * kWidth * kHeight * 3 / 2);
        ASSERT_EQ(Fnv1a(yuv), c.source) << "ffmpeg made another clip than the one the digests were taken of";
        ZelLedgerAllocator ledger;
        SelectKernels(&plain);
        ASSERT_EQ(ZelH264Pred4x4Directional, ZelH264Pred4x4Directional_C_);
        const Encoded reference = Encode(yuv, c.mode, c.threads, ledger, c.options);
        SelectKernels(mine);
        if (mine->hasSsse3) {
            ASSERT_EQ(ZelH264Pred4x4Directional, ZelH264Pred4x4Directional_Ssse3_);
        }
        const Encoded vector = Encode(yuv, c.mode, c.threads, ledger, c.options);
        EXPECT_EQ(ledger.outstanding(), 0u);
        ASSERT_GT(reference.stream.size(), 1000u);
        EXPECT_EQ(reference.qps, vector.qps);
        EXPECT_TRUE(reference.stream == vector.stream) << "streams of " << reference.stream.size() << " and "
                                                       << vector.stream.size() << " bytes differ";
        EXPECT_TRUE(reference.reconstruction == vector.reconstruction) << "reconstructions differ";
        // What is pinned is a stream that libavcodec and our decoder decode to the reconstruction.
        ExpectBothDecodersMatch(reference);
        EXPECT_EQ(Fnv1a(reference.stream), c.stream);
        EXPECT_EQ(Fnv1a(reference.reconstruction), c.reconstruction);
    }
}

// The work the codec threads share besides the image pass and the slice ranges (the input copied
// to the coded size, the macroblock records readied, the base layer's coarse vectors measured
// and refined) gives the streams and reconstructions it gave on the caller's thread alone: the
// stored digests were taken while the caller did it all. Hierarchical search with refinement, on
// two and four threads, over a clip whose rows the coded size extends (the clock held still).
// The mandelbrot digests were taken again when the rate control began to start a stream near its
// floor from the last QP: at 1200 kbit/s the clip is below its floor (its first picture costs
// more than a level-0 budget), and all of them again when the first and every intra picture
// kept to the QP range and an intra picture's QP became what the level-0 pictures after it model
// from; each stored stream is one libavcodec and our decoder decode to the reconstruction.
TEST_F(H264EncFramePeer, SharedWorkOfTheThreadsKeepsTheStoredStreams)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    struct Case {
        const char *name;
        std::string lavfi;
        int threads;
        const char *stream, *reconstruction; // the stored digests
    } cases[] = {
        {"mandelbrot, 4 threads", "mandelbrot=size=640x360:rate=30", 4, "a16c3b195ddb6242", "14f06cf01b0b47ec"},
        {"testsrc2, 2 threads", "testsrc2=size=640x360:rate=30", 2, "678d1f13654cc087", "a500d011c857a5e6"},
        {"testsrc2, 4 threads", "testsrc2=size=640x360:rate=30", 4, "904e1b5477e1f4ae", "49b5f610d93d5a8f"},
    };
    struct Restore {
        ZelTimeMonotonicSource clock = ZelTimeSetMonotonicSource_(StillClock);
        Restore() { ZelH264EncoderSetRandomSource_(FixedDraw); }
        ~Restore()
        {
            ZelH264EncoderSetRandomSource_(nullptr);
            ZelTimeSetMonotonicSource_(clock);
        }
    } restore;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string yuv = Source(c.lavfi);
        ASSERT_EQ(yuv.size(), std::size_t(kFrames) * kWidth * kHeight * 3 / 2);
        ZelLedgerAllocator ledger;
        const Encoded enc = Encode(yuv, 0, c.threads, ledger, {.hierarchical = true});
        EXPECT_EQ(ledger.outstanding(), 0u);
        ASSERT_GT(enc.stream.size(), 1000u);
        ExpectBothDecodersMatch(enc);
        EXPECT_EQ(Fnv1a(enc.stream), c.stream);
        EXPECT_EQ(Fnv1a(enc.reconstruction), c.reconstruction);
    }
}

} // namespace
} // namespace h264_enc_frame_peer_test
