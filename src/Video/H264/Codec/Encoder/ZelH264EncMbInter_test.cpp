// Base-layer P pictures: an IDR picture and two P pictures of moved, noisy and still content,
// coded macroblock by macroblock through the macroblock coder (motion-estimation decision,
// P_Skip and background coding, intra try and win, every transform selection), written by the
// CAVLC macroblock writer into whole slices of a complete stream, and decoded by our decoder and
// by ffmpeg to the encoder's reconstruction byte for byte; the residual picture and inter-layer
// intra picture a layer above reads.
#include <gtest/gtest.h>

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
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace h264_enc_mb_inter_test {
namespace {

constexpr ZelUint32 kMbW = 6, kMbH = 4, kNumMbs = kMbW * kMbH;
constexpr int kWidth = 16 * kMbW, kHeight = 16 * kMbH;
constexpr int kFrames = 3;

enum class Content { Moved, Noisy, Still };

// A smooth texture with detail, sampled at any position (moving it by fractions of a sample
// gives sub-sample motion).
int Texture(double x, double y)
{
    const double v = 128 + 50 * std::sin(0.21 * x + 0.05 * y) + 35 * std::cos(0.13 * y - 0.07 * x) +
                     20 * std::sin(0.9 * x) * std::cos(0.6 * y);
    return int(v < 0 ? 0 : v > 255 ? 255 : v);
}

// What the macroblocks of all coded P pictures turned out as.
struct Tally {
    int skipped = 0, inter = 0, intra = 0, inter8x8 = 0, inter4x4Coded = 0;
    int coded4x4Allowing8x8 = 0; // 4x4 transform though no partition is below 8x8
};

// One base layer coding an IDR picture and P pictures into an Annex B stream: the layer record
// with its macroblock and motion-estimation records and vector limits, the source picture, one
// reconstruction per picture (each the next one's reference), the parameter sets and the slice
// record with its motion-estimation context.
class PPictureBed {
public:
    explicit PPictureBed(ZelAllocator *allocator)
    {
        const ZelUint16 lm = ZEL_H264_ENC_LUMA_MARGIN, cm = ZEL_H264_ENC_CHROMA_MARGIN;
        srcMade_ = ZelH264CodecImageConstruct(&src_, kWidth, kHeight, lm, cm, 0, false, 0, allocator) != nullptr;
        ok_ = srcMade_;
        for (int f = 0; f < kFrames; ++f)
            made_[f] = ok_ && ZelH264CodecImageConstruct(&rec_[f], kWidth, kHeight, lm, cm, 0, false, 1, allocator) != nullptr;
        for (bool m : made_) ok_ = ok_ && m;
        meOk_ = ZelVideoMeConfigConstruct(&me_, ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 8, 8, true, true,
                                          false, false, ZelVideoMeNonSquareBlockModeAll, false, false, true, true, true,
                                          false, 1, false, allocator) != nullptr;
        if (!ok_ || !meOk_) return;
        mbs_.assign(kNumMbs, ZelH264Mb{});
        info_.assign(kNumMbs, ZelH264MeMbInfo{});
        avail_.resize(kNumMbs);
        noSkip_.assign(kNumMbs, 0);
        ZelH264EncoderFillNeighbourMask_(avail_.data(), kMbW, kMbH);
        for (auto *v : {&qMinX_, &qMaxX_, &wMinX_, &wMaxX_}) v->resize(kMbW);
        for (auto *v : {&qMinY_, &qMaxY_, &wMinY_, &wMaxY_}) v->resize(kMbH);
        ZelH264EncoderFillVectorLimits_(kWidth, kMbW, qMinX_.data(), qMaxX_.data(), wMinX_.data(), wMaxX_.data());
        ZelH264EncoderFillVectorLimits_(kHeight, kMbH, qMinY_.data(), qMaxY_.data(), wMinY_.data(), wMaxY_.data());
        for (ZelUint32 a = 0; a < kNumMbs; ++a) {
            const ZelInt32 x = ZelInt32(a % kMbW), y = ZelInt32(a / kMbW);
            mbs_[a].srcLumaOffset = 16 * y * ZelInt32(src_.image.lumaPitch) + 16 * x;
            mbs_[a].srcChromaOffset = 8 * y * ZelInt32(src_.image.chromaPitch) + 8 * x;
            mbs_[a].lumaOffset = 16 * y * ZelInt32(rec_[0].image.lumaPitch) + 16 * x;
            mbs_[a].chromaOffset = 8 * y * ZelInt32(rec_[0].image.chromaPitch) + 8 * x;
        }
        layer_.mbs = mbs_.data();
        layer_.mbAvailability = avail_.data();
        layer_.widthInMbs = kMbW;
        layer_.heightInMbs = kMbH;
        layer_.numMbs = kNumMbs;
        layer_.refLayerId = 0xFF;
        layer_.curImage = &src_;
        layer_.refList = &list_;
        layer_.meMbInfo = info_.data();
        layer_.meConfig = &me_;
        layer_.noSkip = noSkip_.data();
        layer_.mvClampMinX = qMinX_.data();
        layer_.mvClampMaxX = qMaxX_.data();
        layer_.mvClampMinY = qMinY_.data();
        layer_.mvClampMaxY = qMaxY_.data();
        layer_.windowMinX = wMinX_.data();
        layer_.windowMaxX = wMaxX_.data();
        layer_.windowMinY = wMinY_.data();
        layer_.windowMaxY = wMaxY_.data();
        layer_.pps = &pps_;
        ZelH264HighLevelInitSps(&sps_, 100, 0, false, kWidth, kHeight, kMbW, kMbH, 1, 33333333, 0);
        ZelInitPps(&pps_, 0, 0, 0, 26, 0);
        pps_.transform_8x8_mode_flag = 1;
        pps_.chroma_qp_index_offset = 1;
        pps_.second_chroma_qp_index_offset = -2;
        syntax_.sps = &sps_;
        syntax_.pps = &pps_;
        slice_ = std::make_unique<ZelH264EncSlice>();
        slice_->meCtx = &ctx_;
        ZelH264MeContextInit(&ctx_);
        ZelBitstreamConstruct(&bs_, stream_.data(), ZelUint(stream_.size() - 8), 0);
    }
    ~PPictureBed()
    {
        if (meOk_) ZelVideoMeConfigDestruct(&me_);
        for (int f = 0; f < kFrames; ++f)
            if (made_[f]) ZelH264CodecImageDestruct(&rec_[f]);
        if (srcMade_) ZelH264CodecImageDestruct(&src_);
    }
    PPictureBed(const PPictureBed &) = delete;
    PPictureBed &operator=(const PPictureBed &) = delete;

    bool Ok() const { return ok_ && meOk_; }
    sLyrData &Layer() { return layer_; }
    ZelH264Mb &Mb(ZelUint32 a) { return mbs_[a]; }
    ZelH264MeMbInfo &Info(ZelUint32 a) { return info_[a]; }
    const ZelVideoCodecImage &Rec(int f) const { return rec_[f].image; }
    ZelH264CodecImage &RecImage(int f) { return rec_[f]; }
    ZelH264EncSlice &Slice() { return *slice_; }
    std::string Stream() const { return std::string(stream_.begin(), stream_.begin() + bs_.bytePos); }

    // The source of picture f.
    void FillSource(Content content, int f, std::mt19937 &rng)
    {
        const ZelVideoCodecImage &img = src_.image;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                int v = 0;
                switch (content) {
                case Content::Moved:
                    // Moving texture, and stripes that appear in picture 1 (nothing to predict
                    // them from: intra's turn).
                    v = f >= 1 && x >= 32 && x < 64 && y >= 16 && y < 48 ? (x / 2 % 2 ? 230 : 20) + y
                                                                          : Texture(x - 2.75 * f, y + 1.5 * f);
                    break;
                case Content::Noisy: v = Texture(x, y) + int(rng() % 25) - 12; break;
                case Content::Still: v = Texture(x, y); break;
                }
                img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        for (int y = 0; y < kHeight / 2; ++y)
            for (int x = 0; x < kWidth / 2; ++x) {
                const int shift = content == Content::Moved ? f : 0;
                const int noise = content == Content::Noisy ? int(rng() % 9) - 4 : 0;
                img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(110 + (x - shift) % 17 + y / 3 + noise);
                img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(140 - 2 * ((x + y - shift) % 11) + noise);
            }
    }

    // Codes picture f (IDR when 0, else P over picture f - 1) as one slice at qp.
    void CodePicture(int f, ZelUint8 qp, Tally *tally = nullptr)
    {
        const bool idr = f == 0;
        ZelH264EncSlice &s = *slice_;
        layer_.codedImage = &rec_[f];
        layer_.frameQp = qp;
        if (!idr) {
            list_.refPicList0[0] = &rec_[f - 1];
            list_.numRefIdx0 = 1;
            ZelMEConfigure_(&layer_, &me_, &ctx_);
            for (ZelUint32 a = 0; a < kNumMbs; ++a)
                info_[a].zeroMvSad = ZelSad16x16(src_.image.lumaOrigin + mbs_[a].srcLumaOffset,
                                                 ZelInt32(src_.image.lumaPitch),
                                                 rec_[f - 1].image.lumaOrigin + mbs_[a].lumaOffset,
                                                 ZelInt32(rec_[f - 1].image.lumaPitch));
        }
        syntax_.nal.nal_ref_idc = 3;
        syntax_.nal.nal_unit_type = idr ? 5 : 1;
        syntax_.frame_num = ZelUint16(f);
        syntax_.idr_pic_id = 0;
        syntax_.numRefPictures = idr ? 0 : 1;
        ZelInitSliceHeader(&syntax_, &s.sh);
        s.sh.slice_type = idr ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P;
        s.sh.disable_deblocking_filter_idc = 1; // the reconstruction is compared before any deblocking
        s.qp = 26;
        Open();
        s.bitstream = bs_;
        ZelPutSliceHeaderAvc(&syntax_, &s, false);
        ZelUint16 run = 0;
        for (ZelUint32 a = 0; a < kNumMbs; ++a) {
            ZelEncodeMbBl_(&s, &layer_, a);
            if (tally != nullptr && !idr) Count(a, *tally);
            ZelUint residual = 0;
            ZelBitstream saved{};
            ZelPutMbDataCavlc(&layer_, &s, s.blkNeighborsY, s.blkNeighborsC, a, &residual, &saved, &run);
        }
        if (run != 0) ZelPutUe16(&s.bitstream, run);
        ZelPutSliceTrailingBits(&s.bitstream, false);
        bs_ = s.bitstream;
        Close();
        ZelH264CodecImagePad(&rec_[f]); // the next picture's reference
    }

    void WriteParameterSets()
    {
        Open();
        ZelH264HighLevelPutNalHeader(&bs_, 3, 7);
        ZelH264HighLevelPutSpsRbsp(&bs_, &sps_);
        Close();
        Open();
        ZelPutPpsRbsp(&bs_, &pps_, false);
        Close();
    }

private:
    void Open()
    {
        ZelPutBits(&bs_, 1, 32);
        bs_.escapePos = bs_.bytePos;
        bs_.zeroRun = 0;
    }
    void Close() { EXPECT_EQ(ZelH264HighLevelInsertEmulationPrevention(&bs_), ZEL_H264_STATUS_Success); }
    void Count(ZelUint32 a, Tally &t) const
    {
        const ZelH264Mb &m = mbs_[a];
        if (m.mode == ZEL_H264_MB_PSKIP) ++t.skipped;
        else if (m.mode == ZEL_H264_MB_INTER) ++t.inter;
        else ++t.intra;
        if (m.mode != ZEL_H264_MB_INTER) return;
        bool subPartitions = false;
        if (m.mb_type >= 3)
            for (ZelUint8 sub : m.sub_mb_type) subPartitions = subPartitions || sub != 0;
        if ((slice_->cbpY & 15) == 0) return;
        (m.transform_size_8x8_flag ? t.inter8x8 : t.inter4x4Coded)++;
        if (!m.transform_size_8x8_flag && !subPartitions) ++t.coded4x4Allowing8x8;
    }

    bool ok_ = false, meOk_ = false, srcMade_ = false, made_[kFrames] = {};
    ZelH264CodecImage src_{}, rec_[kFrames]{};
    ZelFrameList list_{};
    ZelVideoMeConfig me_{};
    ZelH264MeContext ctx_{};
    std::vector<ZelH264Mb> mbs_;
    std::vector<ZelH264MeMbInfo> info_;
    std::vector<ZelUint8> avail_;
    std::vector<ZelUint32> noSkip_;
    std::vector<ZelInt16> qMinX_, qMaxX_, wMinX_, wMaxX_, qMinY_, qMaxY_, wMinY_, wMaxY_;
    sLyrData layer_{};
    ZelH264Sps sps_{};
    ZelH264Pps pps_{};
    ZelH264EncLayerSyntax syntax_{};
    std::unique_ptr<ZelH264EncSlice> slice_;
    std::vector<ZelUint8> stream_ = std::vector<ZelUint8>(1 << 18, 0);
    ZelBitstream bs_{};
};

int PlaneDiffs(const ZelVideoCodecImage &a, const ZelVideoCodecImage &b)
{
    int diffs = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            diffs += a.lumaOrigin[y * ZelInt32(a.lumaPitch) + x] != b.lumaOrigin[y * ZelInt32(b.lumaPitch) + x];
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            diffs += a.uOrigin[y * ZelInt32(a.chromaPitch) + x] != b.uOrigin[y * ZelInt32(b.chromaPitch) + x];
            diffs += a.vOrigin[y * ZelInt32(a.chromaPitch) + x] != b.vOrigin[y * ZelInt32(b.chromaPitch) + x];
        }
    return diffs;
}

// Our decoder fed the stream one NAL unit at a time: every picture it completes equals the
// encoder's reconstruction of that picture.
void DecodeWithOurDecoder(const std::string &stream, PPictureBed &bed, ZelAllocator *allocator)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetAnnexB(&cfg, 0);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 1);
    ZelH264Decoder dec{};
    ASSERT_EQ(ZelH264DecoderConstruct(&dec, &cfg, allocator), &dec);
    struct Destroy {
        ZelH264Decoder *d;
        ZelH264DecCfg *c;
        ~Destroy()
        {
            ZelH264DecoderDestruct(d);
            ZelH264DecCfgDestruct(c);
        }
    } destroy{&dec, &cfg};
    int picture = 0;
    for (const std::string &u : zeltest::SplitAnnexB(stream)) {
        ZelDataBuffer b{};
        b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(u.data()));
        b.length = ZelUint(u.size());
        ZelUint32 layers = 0;
        ASSERT_EQ(ZelH264DecoderDecode(&dec, &b, 0, 0, &layers), ZEL_H264_STATUS_Success) << "picture " << picture;
        if (layers != 1) continue;
        ASSERT_LT(picture, kFrames);
        EXPECT_EQ(PlaneDiffs(dec.sLyrData[0]->curPic->image, bed.Rec(picture)), 0) << "picture " << picture;
        ++picture;
    }
    EXPECT_EQ(picture, kFrames);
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
    static constexpr const char *kContent[] = {"moved", "noisy", "still"};
    static constexpr const char *kTransforms[] = {"4x4Only", "8x8Only", "Adaptive", "RdoBased"};
    Tally byTransform[4];
    Tally still;
    int rdoBoth = 0;
    int caseIndex = 0;
    std::mt19937 rng(5);
    for (Content content : {Content::Moved, Content::Noisy, Content::Still})
        for (ZelUint8 qp : {16, 28, 40})
            for (ZelUint8 ts = 0; ts < 4; ++ts, ++caseIndex) {
                SCOPED_TRACE(std::string(kContent[int(content)]) + ", qp " + std::to_string(qp) + ", " + kTransforms[ts]);
                PPictureBed bed(ledger_);
                ASSERT_TRUE(bed.Ok());
                sLyrData &layer = bed.Layer();
                layer.transformSelection = ts;
                layer.intraCodingMode = ZelUint8(caseIndex % 3); // Full, Fast, 16x16Only
                layer.intraSkipMode = ZelUint8(caseIndex % 4);   // Slowest to Fast
                bed.WriteParameterSets();
                Tally tally;
                for (int f = 0; f < kFrames; ++f) {
                    bed.FillSource(content, f, rng);
                    bed.RecImage(f).image.storeFlags = ZelUint8(f == 1 ? 1 : 0);
                    bed.CodePicture(f, qp, &tally);
                    if (f == 0) continue;
                    ExpectNoMissedSkip(bed);
                    // The motion-estimation records keep the decision of a reference picture.
                    for (ZelUint32 a = 0; a < kNumMbs && f == 1; ++a)
                        if (bed.Mb(a).mode >= ZEL_H264_MB_INTER) {
                            EXPECT_EQ(bed.Info(a).decidedMv.x, bed.Mb(a).mvL0[0].x);
                            EXPECT_EQ(bed.Info(a).decidedMv.y, bed.Mb(a).mvL0[0].y);
                            EXPECT_EQ(bed.Info(a).decidedRefIdx, bed.Mb(a).ref_idx_l0[0]);
                        }
                }
                const std::string stream = bed.Stream();
                DecodeWithOurDecoder(stream, bed, ledger_);
                if (ffmpeg) DecodeWithFfmpeg(stream, bed, dir_);
                if (ts == 0) EXPECT_EQ(tally.inter8x8, 0) << "no 8x8 transform under 4x4Only";
                if (ts == 1) EXPECT_EQ(tally.coded4x4Allowing8x8, 0) << "8x8Only wherever the partitions allow it";
                if (ts == 3 && tally.inter8x8 > 0 && tally.inter4x4Coded > 0) ++rdoBoth;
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
            if (m.mode < ZEL_H264_MB_INTER)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        ASSERT_EQ(intra.uOrigin[(my / 2 + y) * ZelInt32(intra.chromaPitch) + mx / 2 + x], recC[0][y * rcp + x]);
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
