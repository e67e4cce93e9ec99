// Base-layer P pictures: an IDR picture and two P pictures (the second over one or two
// reference pictures; one or several slices a picture) of moved, noisy, still, split-moving and
// fast-panning content, coded macroblock by macroblock through the macroblock coder
// (motion-estimation decision by every search method, P_Skip and background coding, intra try
// and win, with and without constrained intra prediction, every transform selection), written by
// the CAVLC macroblock writer into whole slices of a complete stream, and decoded by our decoder
// and by ffmpeg to the encoder's reconstruction byte for byte; the residual picture and
// inter-layer intra picture a layer above reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"
#include "Video/Common/ZelVideoDsp.h"
#include "common/ZelH264PPictureBed.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace h264_enc_mb_inter_test {
namespace {

using namespace zeltest::ppic;

// Our decoder: every picture equals the encoder's reconstruction.
void DecodeWithOurDecoder(const std::string &stream, PPictureBed &bed, ZelAllocator *allocator)
{
    EXPECT_TRUE(bed.Written());
    EXPECT_EQ(DecodeAndCompare(stream, bed, allocator, kFrames), "");
}

// ffmpeg, stopping at the first error it finds: every picture equals the reconstruction.
void DecodeWithFfmpeg(const std::string &stream, PPictureBed &bed, const ZelTempDir &dir)
{
    std::ofstream(dir.Path("p.264"), std::ios::binary) << stream;
    const zeltest::ProgramResult r = zeltest::RunProgram(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-err_detect", "explode", "-threads", "1", "-i",
         dir.Path("p.264"), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", dir.Path("p.yuv")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string theirs = ZelTempDir::Contents(dir.Path("p.yuv"));
    ASSERT_EQ(theirs.size(), std::size_t(kFrames) * kWidth * kHeight * 3 / 2);
    for (int f = 0; f < kFrames; ++f)
        EXPECT_EQ(zeltest::PictureDiffs(bed.Rec(f), theirs, f, kWidth, kHeight), 0) << "picture " << f;
}

// No coded inter macroblock is left that P_Skip would describe (P_L0_16x16 on reference 0
// with the predicted skip vector and nothing coded).
void ExpectNoMissedSkip(PPictureBed &bed)
{
    auto nbr = std::make_unique<ZelH264MbNeighbours>();
    for (ZelUint32 a = 0; a < kNumMbs; ++a) {
        const ZelH264Mb &m = bed.Mb(a);
        if (m.mode != ZEL_H264_MB_INTER || m.mb_type != 0 || m.ref_idx_l0[0] != 0 || m.coded_block_pattern != 0)
            continue;
        const ZelUint8 av = bed.Layer().mbAvailability[a];
        ZelH264FillMbNeighbours_(&bed.Mb(a), av, kMbW, nbr.get());
        ZelH264Mv skip{};
        ZelH264PredictPSkipMv_(nbr->mvCache, nbr->refIdxCache, av, &skip);
        EXPECT_FALSE(skip.x == m.mvL0[0].x && skip.y == m.mvL0[0].y) << "macroblock " << a << " should be skipped";
    }
}

class EncMbInterPictures : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264DecoderInitialize()); }
    void TearDown() override { ZelH264DecoderUninitialize(); }
    ZelLedgerAllocator ledger_;
    ZelTempDir dir_{"h264encmbinter"};
};

TEST_F(EncMbInterPictures, PPicturesDecodeToTheReconstruction)
{
    const bool ffmpeg = zeltest::ProgramExists("ffmpeg");
    if (!ffmpeg) std::printf("ffmpeg not installed: only our decoder checks the streams\n");
    static constexpr const char *kContent[] = {"moved", "noisy", "still", "split", "fast pan"};
    static constexpr const char *kTransforms[] = {"4x4Only", "8x8Only", "Adaptive", "RdoBased"};
    Tally byTransform[4];
    Tally still, shapes;
    int olderReference = 0;
    int rdoBoth = 0;
    int caseIndex = 0;
    std::mt19937 rng(5);
    for (Content content : {Content::Moved, Content::Noisy, Content::Still, Content::Split, Content::Pan})
        for (ZelUint8 qp : {16, 28, 40})
            for (ZelUint8 ts = 0; ts < 4; ++ts, ++caseIndex) {
                SCOPED_TRACE(std::string(kContent[int(content)]) + ", qp " + std::to_string(qp) + ", " + kTransforms[ts]);
                MeSearch search;
                static constexpr ZelVideoMeMethod kMethods[] = {ZelVideoMeMethodFast, ZelVideoMeMethodHierarchical,
                                                                ZelVideoMeMethodFull};
                search.method = kMethods[(caseIndex / 4) % 3]; // the hierarchical one with the records' last vectors
                search.singleSubpel = caseIndex % 5 == 1;
                PPictureBed bed(ledger_, search);
                ASSERT_TRUE(bed.Ok());
                sLyrData &layer = bed.Layer();
                layer.transformSelection = ts;
                layer.intraCodingMode = ZelUint8(caseIndex % 3); // Full, Fast, 16x16Only
                layer.intraSkipMode = ZelUint8(caseIndex % 4);   // Slowest to Fast
                if (caseIndex % 3 == 1) bed.ConstrainIntra();
                bed.WriteParameterSets();
                Tally tally;
                for (int f = 0; f < kFrames; ++f) {
                    bed.FillSource(content, f, rng);
                    // Picture 1 is coded as a reference picture, picture 2 as one that is not
                    // (whose decisions the records must not take).
                    layer.isReference = ZelUint8(f == 1 ? 1 : 0);
                    std::vector<ZelH264MeMbInfo> before;
                    for (ZelUint32 a = 0; a < kNumMbs; ++a) before.push_back(bed.Info(a));
                    // Picture 2 of odd cases over two references; slices starting inside rows
                    // (with a start at 9, macroblock 14 has the one above right without the one
                    // above).
                    static const std::vector<ZelUint32> kSlices[] = {{}, {9, 17}, {5, 13, 20}};
                    bed.CodePicture(f, qp, &tally, caseIndex % 2 + 1, kSlices[(caseIndex / 3) % 3]);
                    if (f == 0) continue;
                    ExpectNoMissedSkip(bed);
                    // The motion-estimation records keep the inter decision of a reference
                    // picture (also where intra won afterwards), and nothing of another picture.
                    for (ZelUint32 a = 0; a < kNumMbs; ++a) {
                        if (f == 1 && bed.Mb(a).mode < ZEL_H264_MB_INTER) continue;
                        const bool keeps = f == 1;
                        const ZelH264Mv mv = keeps ? bed.Mb(a).mvL0[0] : before[a].decidedMv;
                        const ZelUint8 ref = ZelUint8(keeps ? bed.Mb(a).ref_idx_l0[0] : before[a].decidedRefIdx);
                        EXPECT_EQ(bed.Info(a).decidedMv.x, mv.x) << "picture " << f << ", macroblock " << a;
                        EXPECT_EQ(bed.Info(a).decidedMv.y, mv.y) << "picture " << f << ", macroblock " << a;
                        EXPECT_EQ(bed.Info(a).decidedRefIdx, ref) << "picture " << f << ", macroblock " << a;
                    }
                }
                const std::string stream = bed.Stream();
                DecodeWithOurDecoder(stream, bed, ledger_);
                if (ffmpeg) DecodeWithFfmpeg(stream, bed, dir_);
                if (ts == 0) {
                    EXPECT_EQ(tally.inter8x8, 0) << "no 8x8 transform under 4x4Only";
                }
                if (ts == 1) {
                    EXPECT_EQ(tally.coded4x4Allowing8x8, 0) << "8x8Only wherever the partitions allow it";
                }
                if (ts == 3 && tally.inter8x8 > 0 && tally.inter4x4Coded > 0) ++rdoBoth;
                olderReference += tally.olderReference;
                for (int k = 0; k < 8; ++k) shapes.mbTypes[k] += tally.mbTypes[k];
                for (int k = 0; k < 4; ++k) shapes.subTypes[k] += tally.subTypes[k];
                for (Tally *t : {&byTransform[ts], content == Content::Still ? &still : nullptr}) {
                    if (t == nullptr) continue;
                    t->skipped += tally.skipped;
                    t->inter += tally.inter;
                    t->intra += tally.intra;
                    t->inter8x8 += tally.inter8x8;
                    t->inter4x4Coded += tally.inter4x4Coded;
                }
            }
    for (int ts = 0; ts < 4; ++ts) {
        SCOPED_TRACE(kTransforms[ts]);
        std::printf("%s: %d skipped, %d inter (%d with the 8x8 transform, %d with 4x4), %d intra\n", kTransforms[ts],
                    byTransform[ts].skipped, byTransform[ts].inter, byTransform[ts].inter8x8,
                    byTransform[ts].inter4x4Coded, byTransform[ts].intra);
        EXPECT_GT(byTransform[ts].skipped, 0);
        EXPECT_GT(byTransform[ts].inter, 0);
        EXPECT_GT(byTransform[ts].intra, 0);
    }
    EXPECT_GT(byTransform[1].inter8x8, 0);
    EXPECT_GT(byTransform[2].inter8x8, 0);
    EXPECT_GT(byTransform[2].inter4x4Coded, 0) << "Adaptive falls back to 4x4 on busy residuals";
    EXPECT_GT(rdoBoth, 0) << "RdoBased keeps either transform by its estimate";
    EXPECT_GT(olderReference, 0) << "the second reference picture is used";
    for (int k = 0; k < 5; ++k) EXPECT_GT(shapes.mbTypes[k], 0) << "P mb_type " << k;
    for (int k = 0; k < 4; ++k) EXPECT_GT(shapes.subTypes[k], 0) << "sub_mb_type " << k;
    EXPECT_GT(still.skipped, still.inter + still.intra) << "still content is mostly skipped";
}

// Background macroblocks (all three static flags, above temporal level 0) are coded on their
// decided motion at once, never as intra, even where intra would win; without the flags the same
// picture has intra macroblocks. An intra macroblock of a temporal-level-0 picture clears its
// static age. Every stream still decodes to the reconstruction.
TEST_F(EncMbInterPictures, BackgroundAndStaticAge)
{
    struct Case {
        const char *name;
        ZelUint8 flags, temporalLayer;
        bool intraExpected;
    };
    static constexpr Case kCases[] = {
        {"no flags, level 0: the new stripes go intra", 0, 0, true},
        {"background above level 0: never intra", 7, 1, false},
        {"two flags of three: intra as before", 3, 1, true},
    };
    std::mt19937 rng(9);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        PPictureBed bed(ledger_);
        ASSERT_TRUE(bed.Ok());
        sLyrData &layer = bed.Layer();
        layer.intraSkipMode = 0; // Slowest: intra is tried wherever the flags allow it
        layer.transformSelection = 2;
        bed.WriteParameterSets();
        bed.FillSource(Content::Moved, 0, rng);
        bed.CodePicture(0, 28);
        layer.temporalLayer = c.temporalLayer;
        for (ZelUint32 a = 0; a < kNumMbs; ++a) {
            bed.Info(a).mbFlags = c.flags;
            bed.Info(a).staticCount = 9;
        }
        bed.FillSource(Content::Moved, 1, rng);
        Tally tally;
        bed.CodePicture(1, 28, &tally);
        EXPECT_EQ(tally.intra > 0, c.intraExpected);
        for (ZelUint32 a = 0; a < kNumMbs; ++a) {
            const bool intra = bed.Mb(a).mode < ZEL_H264_MB_INTER;
            EXPECT_EQ(bed.Info(a).staticCount, intra && c.temporalLayer == 0 ? 0 : 9) << "macroblock " << a;
        }
        bed.FillSource(Content::Moved, 2, rng);
        bed.CodePicture(2, 28);
        DecodeWithOurDecoder(bed.Stream(), bed, ledger_);
    }
}

// With the decision's early P_Skip forbidden, every skipped macroblock of still content is a
// coded P_L0_16x16 one on the skip vector whose residual quantised to nothing: the P_Skip test
// after coding turns it into P_Skip, and the stream decodes to the reconstruction.
TEST_F(EncMbInterPictures, CodedMacroblocksMatchingPSkipBecomeIt)
{
    std::mt19937 rng(21);
    PPictureBed bed(ledger_);
    ASSERT_TRUE(bed.Ok());
    bed.Layer().intraSkipMode = 2;
    bed.ForbidEarlySkip();
    bed.WriteParameterSets();
    Tally tally;
    for (int f = 0; f < kFrames; ++f) {
        bed.FillSource(Content::Still, f, rng);
        bed.CodePicture(f, 36, &tally);
    }
    EXPECT_GT(tally.skipped, int(kNumMbs));
    DecodeWithOurDecoder(bed.Stream(), bed, ledger_);
}

// A layer above predicting from this one: its residual picture takes, per inter macroblock, the
// spatial residual (a layer of another size) or the dequantised coefficients (a layer of this
// size) from which the reconstruction is rebuilt exactly, zero for intra and skipped ones; its
// inter-layer intra picture takes the reconstructed intra macroblocks and nothing else.
TEST_F(EncMbInterPictures, OutputsForTheLayerAbove)
{
    std::mt19937 rng(13);
    for (ZelUint32 sMode : {1u, 0u}) {
        SCOPED_TRACE(sMode == 0 ? "a layer of the same size above: coefficients" : "a larger layer above: residual");
        PPictureBed bed(ledger_);
        ASSERT_TRUE(bed.Ok());
        ZelVideoCodecImage residual{}, intra{};
        ASSERT_NE(ZelVideoCodecImageConstructS16(&residual, kWidth, kHeight, 0, 0, ledger_), nullptr);
        ASSERT_NE(ZelVideoCodecImageConstruct(&intra, kWidth, kHeight, 0, 0, 0, false, 0, ledger_), nullptr);
        struct Release {
            ZelVideoCodecImage *a, *b;
            ~Release()
            {
                ZelVideoCodecImageDestruct(a);
                ZelVideoCodecImageDestruct(b);
            }
        } release{&residual, &intra};
        sLyrData upper{};
        upper.sMode = sMode;
        sLyrData &layer = bed.Layer();
        layer.upperLayer = &upper;
        layer.ilResidualImage = &residual;
        layer.ilIntraImage = &intra;
        layer.intraSkipMode = 1;
        layer.transformSelection = 3;
        bed.WriteParameterSets();
        bed.FillSource(Content::Moved, 0, rng);
        bed.CodePicture(0, 20);
        // Picture 1: known contents before, so that untouched blocks show.
        for (int y = 0; y < kHeight; ++y) {
            std::fill_n(intra.lumaOrigin + y * ZelInt32(intra.lumaPitch), kWidth, ZelUint8(0x5A));
            std::fill_n(residual.lumaOriginS16 + y * ZelInt32(residual.lumaPitch), kWidth, ZelInt16(777));
        }
        for (int y = 0; y < kHeight / 2; ++y)
            for (auto *p : {residual.uOriginS16, residual.vOriginS16})
                std::fill_n(p + y * ZelInt32(residual.chromaPitch), kWidth / 2, ZelInt16(777));
        bed.FillSource(Content::Moved, 1, rng);
        Tally tally;
        bed.CodePicture(1, 20, &tally);
        ASSERT_GT(tally.intra, 0);
        ASSERT_GT(tally.inter8x8 + tally.inter4x4Coded, 0);
        const ZelVideoCodecImage &rec = bed.Rec(1);
        ZelH264EncSlice &slice = bed.Slice();
        int nonZero = 0;
        for (ZelUint32 a = 0; a < kNumMbs; ++a) {
            SCOPED_TRACE("macroblock " + std::to_string(a));
            const ZelH264Mb &m = bed.Mb(a);
            const int mx = 16 * int(a % kMbW), my = 16 * int(a / kMbW);
            const ZelInt32 rp = ZelInt32(rec.lumaPitch), rcp = ZelInt32(rec.chromaPitch);
            const ZelInt32 sp = ZelInt32(residual.lumaPitch), scp = ZelInt32(residual.chromaPitch);
            const ZelInt16 *resY = residual.lumaOriginS16 + my * sp + mx;
            const ZelInt16 *resC[2] = {residual.uOriginS16 + my / 2 * scp + mx / 2,
                                       residual.vOriginS16 + my / 2 * scp + mx / 2};
            const ZelUint8 *recY = rec.lumaOrigin + m.lumaOffset;
            const ZelUint8 *recC[2] = {rec.uOrigin + m.chromaOffset, rec.vOrigin + m.chromaOffset};
            // The inter-layer intra picture.
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(intra.lumaOrigin[(my + y) * ZelInt32(intra.lumaPitch) + mx + x],
                              m.mode < ZEL_H264_MB_INTER ? recY[y * rp + x] : 0x5A);
            if (m.mode < ZEL_H264_MB_INTER) {
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const ZelInt32 at = (my / 2 + y) * ZelInt32(intra.chromaPitch) + mx / 2 + x;
                        ASSERT_EQ(intra.uOrigin[at], recC[0][y * rcp + x]);
                        ASSERT_EQ(intra.vOrigin[at], recC[1][y * rcp + x]);
                    }
            }
            // The residual picture.
            if (m.mode != ZEL_H264_MB_INTER) {
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) ASSERT_EQ(resY[y * sp + x], 0);
                for (const ZelInt16 *p : resC)
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) ASSERT_EQ(p[y * scp + x], 0);
                continue;
            }
            ZelUint8 predY[256], predC[2][64];
            ZelH264SliceSetMb_(&slice, a, bed.Layer().mbAvailability[a], kMbW);
            ZelH264Mb copy = m;
            ZelMEMotionCompensate_(&bed.Layer(), &slice, &copy, bed.Layer().refList, predY, 16, predC[0], predC[1], 8, 0);
            ZelInt16 spatialY[256], spatialC[2][64];
            if (sMode == 1) {
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) spatialY[16 * y + x] = resY[y * sp + x];
                for (int c = 0; c < 2; ++c)
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) spatialC[c][8 * y + x] = resC[c][y * scp + x];
            } else {
                // Luma by the macroblock's transform size; chroma through the 2x2 DC transform
                // of the scaled DC coefficients kept at each block's first position.
                for (int b = 0; b < (m.transform_size_8x8_flag ? 4 : 16); ++b) {
                    const int n = m.transform_size_8x8_flag ? 8 : 4, x = n * (b % (16 / n)), y = n * (b / (16 / n));
                    if (n == 8) ZelH264InvTransform8x8_Sse_(resY + y * sp + x, sp, spatialY + 16 * y + x, 16);
                    else ZelH264InvTransform4x4_Sse_(resY + y * sp + x, sp, spatialY + 16 * y + x, 16);
                }
                for (int c = 0; c < 2; ++c) {
                    const ZelInt16 *p = resC[c];
                    const int s00 = p[0], s01 = p[4], s10 = p[4 * scp], s11 = p[4 * scp + 4];
                    const int dc[4] = {(s00 + s01 + s10 + s11) >> 1, (s00 - s01 + s10 - s11) >> 1,
                                       (s00 + s01 - s10 - s11) >> 1, (s00 - s01 - s10 + s11) >> 1};
                    for (int k = 0; k < 4; ++k) {
                        ZelInt16 block[16];
                        for (int y = 0; y < 4; ++y)
                            for (int x = 0; x < 4; ++x) block[4 * y + x] = p[(4 * (k / 2) + y) * scp + 4 * (k % 2) + x];
                        block[0] = ZelInt16(dc[k]);
                        ZelH264InvTransform4x4_Sse_(block, 4, spatialC[c] + 4 * (k / 2) * 8 + 4 * (k % 2), 8);
                    }
                }
            }
            auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    ASSERT_EQ(clip(predY[16 * y + x] + spatialY[16 * y + x]), recY[y * rp + x]) << x << "," << y;
                    nonZero += spatialY[16 * y + x] != 0;
                }
            for (int c = 0; c < 2; ++c)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        ASSERT_EQ(clip(predC[c][8 * y + x] + spatialC[c][8 * y + x]), recC[c][y * rcp + x])
                            << "chroma " << c << " " << x << "," << y;
        }
        EXPECT_GT(nonZero, 0);
    }
}

} // namespace
} // namespace h264_enc_mb_inter_test
