// Base-layer macroblock coding: intra pictures decided, coded and written by the encoder and
// decoded by our decoder to the same reconstruction, for every intra coding mode; the mode
// searches' rules (the predicted 4x4 mode's early exit and comparison order, 16x16 and chroma
// availability and ties, the uniform-4x4 rule, the cost reductions of the luma choice).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Video/CodecCommon/ZelBlkNeighbors.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Encoder/ZelH264ResidualCoding.h"
#include "Video/H264/Common/ZelH264Pps.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_enc_mb_test {
namespace {

constexpr ZelUint32 kMbW = 4, kMbH = 3, kNumMbs = kMbW * kMbH;

ZelUint8 MbAvailability(ZelUint32 addr)
{
    const ZelUint32 x = addr % kMbW, y = addr / kMbW;
    ZelUint8 a = 0;
    if (x > 0) a |= ZEL_H264_AVAIL_A;
    if (y > 0) a |= ZEL_H264_AVAIL_B;
    if (y > 0 && x + 1 < kMbW) a |= ZEL_H264_AVAIL_C;
    if (y > 0 && x > 0) a |= ZEL_H264_AVAIL_D;
    return a;
}

// A 4x3-macroblock base layer with its source and reconstruction pictures.
class EncMbCoding : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264DecoderInitialize());
        ASSERT_NE(ZelH264CodecImageConstruct(&src_, 16 * kMbW, 16 * kMbH, 32, 16, 0, false, 0, ledger_), nullptr);
        ASSERT_NE(ZelH264CodecImageConstruct(&rec_, 16 * kMbW, 16 * kMbH, 32, 16, 0, false, 1, ledger_), nullptr);
        mbs_.assign(kNumMbs, ZelH264Mb{});
        avail_.resize(kNumMbs);
        for (ZelUint32 a = 0; a < kNumMbs; ++a) {
            const ZelInt32 x = ZelInt32(a % kMbW), y = ZelInt32(a / kMbW);
            mbs_[a].srcLumaOffset = 16 * y * ZelInt32(src_.image.lumaPitch) + 16 * x;
            mbs_[a].srcChromaOffset = 8 * y * ZelInt32(src_.image.chromaPitch) + 8 * x;
            mbs_[a].lumaOffset = 16 * y * ZelInt32(rec_.image.lumaPitch) + 16 * x;
            mbs_[a].chromaOffset = 8 * y * ZelInt32(rec_.image.chromaPitch) + 8 * x;
            avail_[a] = MbAvailability(a);
        }
        layer_.mbs = mbs_.data();
        layer_.mbAvailability = avail_.data();
        layer_.widthInMbs = kMbW;
        layer_.heightInMbs = kMbH;
        layer_.numMbs = kNumMbs;
        layer_.refLayerId = 0xFF;
        layer_.curImage = &src_;
        layer_.codedImage = &rec_;
        layer_.pps = &pps_;
        slice_ = std::make_unique<ZelH264EncSlice>();
        slice_->sh.scan_idx_end = 15;
    }
    void TearDown() override
    {
        ZelH264CodecImageDestruct(&src_);
        ZelH264CodecImageDestruct(&rec_);
        ZelH264DecoderUninitialize();
    }
    ZelUint8 &SrcY(int x, int y) { return src_.image.lumaOrigin[y * ZelInt32(src_.image.lumaPitch) + x]; }
    ZelUint8 &RecY(int x, int y) { return rec_.image.lumaOrigin[y * ZelInt32(rec_.image.lumaPitch) + x]; }
    void FillSource(int content, std::mt19937 &rng)
    {
        const ZelVideoCodecImage &img = src_.image;
        for (int y = 0; y < int(16 * kMbH); ++y)
            for (int x = 0; x < int(16 * kMbW); ++x) {
                int v = 0;
                switch (content) {
                case 0: v = int(rng() % 256); break;                             // noise
                case 1: v = 40 + x * 2 + y; break;                               // smooth gradient
                case 2: v = (x / 3) % 2 ? 220 : 30; break;                       // vertical stripes
                case 3: v = 128 + (y / 4 % 2 ? 3 : -3) + int(rng() % 2); break; // nearly flat
                default: v = (x * x + 3 * y * y) / 7 % 256; break;              // curved texture
                }
                img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = ZelUint8(v);
            }
        for (int y = 0; y < int(8 * kMbH); ++y)
            for (int x = 0; x < int(8 * kMbW); ++x) {
                img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(content == 0 ? rng() % 256 : 100 + x - y);
                img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(content == 0 ? rng() % 256 : 150 - 2 * x);
            }
    }

    ZelLedgerAllocator ledger_;
    ZelH264Pps pps_{};
    ZelH264CodecImage src_{}, rec_{};
    std::vector<ZelH264Mb> mbs_;
    std::vector<ZelUint8> avail_;
    sLyrData layer_{};
    std::unique_ptr<ZelH264EncSlice> slice_;
};

// Whole intra pictures as I slices: the encoder's reconstruction equals what our decoder
// rebuilds from the bits. (Intra macroblocks of P slices are coded and decoded with the P
// pictures of ZelH264EncMbInter_test.cpp.)
TEST_F(EncMbCoding, IntraSlicesDecodeToTheReconstruction)
{
    static constexpr const char *kContent[] = {"noise", "gradient", "stripes", "nearly flat", "texture"};
    static constexpr const char *kModes[] = {"Full", "Fast", "16x16Only", "BaseOnly"};
    ZelH264Sps sps{};
    sps.pic_width_in_mbs_minus1 = kMbW - 1;
    sps.pic_height_in_map_units_minus1 = kMbH - 1;
    sps.max_num_ref_frames = 1;
    ZelH264DecSLyrData dec{};
    dec.sps = &sps;
    dec.pps = &pps_;
    ASSERT_EQ(ZelH264DecSLyrDataConstruct(&dec, ledger_), &dec);
    struct Release {
        ZelH264DecSLyrData *layer;
        ~Release() { ZelH264DecSLyrDataDestruct(layer); }
    } release{&dec};
    dec.curPic = dec.frameList->images[0];
    auto ctx = std::make_unique<ZelH264DecContext>();
    std::vector<ZelUint8> out(1 << 16);
    std::mt19937 rng(7);
    int intra4x4 = 0, intra16x16 = 0;
    pps_.chroma_qp_index_offset = 2;
    pps_.second_chroma_qp_index_offset = -1;
    for (ZelUint8 mode = 0; mode < 4; ++mode)
        for (int content = 0; content < 5; ++content)
            for (ZelUint8 qp : {4, 22, 37, 51}) {
                const ZelUint8 sliceType = ZEL_H264_SLICE_I;
                SCOPED_TRACE(std::string(kModes[mode]) + ", " + kContent[content] + ", qp " + std::to_string(qp));
                layer_.intraCodingMode = mode;
                layer_.frameQp = qp;
                FillSource(content, rng);
                std::memset(out.data(), 0, out.size());
                ZelBitstreamConstruct(&slice_->bitstream, out.data(), ZelUint(out.size() - 4), 0);
                slice_->sh.slice_type = sliceType;
                const ZelUint8 sliceQp = 30;
                slice_->qp = sliceQp;
                ZelUint16 run = 0;
                for (ZelUint32 a = 0; a < kNumMbs; ++a) {
                    ZelEncodeMbBl_(slice_.get(), &layer_, a);
                    ASSERT_EQ(mbs_[a].qp, qp);
                    (mbs_[a].mode == ZEL_H264_MB_INTRA4x4 ? intra4x4 : intra16x16)++;
                    if (mode >= 2) {
                        EXPECT_EQ(mbs_[a].mode, ZEL_H264_MB_INTRA16x16) << "no Intra_4x4 search";
                    }
                    ZelUint residual = 0;
                    ZelBitstream saved{};
                    ZelPutMbDataCavlc(&layer_, slice_.get(), slice_->blkNeighborsY, slice_->blkNeighborsC, a, &residual,
                                      &saved, &run);
                }
                ctx->slice.sh = slice_->sh;
                ctx->sliceQpY = sliceQp;
                ZelBitstreamConstruct(&ctx->slice.bitstream, out.data(), (slice_->bitstream.bitPos + 7) / 8 + 1, 0);
                for (ZelUint32 a = 0; a < kNumMbs; ++a) {
                    const ZelUint8 av = MbAvailability(a);
                    dec.mbAvailMap[a] = av;
                    ZelH264SliceSetMb_(&ctx->slice, a, av, kMbW);
                    ZelH264FillMbNeighbours_(&dec.mbs[a], av, kMbW, &ctx->slice.nbr);
                    ZelH264DecContextClearCoefficients(ctx.get());
                    ASSERT_NE(ZelGetMbDataCavlc(&dec, ctx.get(), a), 0u) << "macroblock " << a;
                    ASSERT_EQ(ZelDecodeMB(ctx.get(), &dec, a, false), ZEL_H264_STATUS_Success) << "macroblock " << a;
                    EXPECT_EQ(dec.mbs[a].mode, mbs_[a].mode);
                }
                EXPECT_EQ(ctx->slice.bitstream.bitPos, slice_->bitstream.bitPos);
                const ZelVideoCodecImage &d = dec.curPic->image, &e = rec_.image;
                for (int y = 0; y < int(16 * kMbH); ++y)
                    for (int x = 0; x < int(16 * kMbW); ++x)
                        ASSERT_EQ(d.lumaOrigin[y * ZelInt32(d.lumaPitch) + x], e.lumaOrigin[y * ZelInt32(e.lumaPitch) + x])
                            << "luma " << x << "," << y;
                for (int y = 0; y < int(8 * kMbH); ++y)
                    for (int x = 0; x < int(8 * kMbW); ++x) {
                        ASSERT_EQ(d.uOrigin[y * ZelInt32(d.chromaPitch) + x], e.uOrigin[y * ZelInt32(e.chromaPitch) + x])
                            << "Cb " << x << "," << y;
                        ASSERT_EQ(d.vOrigin[y * ZelInt32(d.chromaPitch) + x], e.vOrigin[y * ZelInt32(e.chromaPitch) + x])
                            << "Cr " << x << "," << y;
                    }
                // At a low qp the reconstruction stays near the source.
                if (qp == 4) {
                    for (int y = 0; y < int(16 * kMbH); ++y)
                        for (int x = 0; x < int(16 * kMbW); ++x) ASSERT_NEAR(RecY(x, y), SrcY(x, y), 3);
                }
            }
    EXPECT_GT(intra4x4, 0);
    EXPECT_GT(intra16x16, 0);
}

// The 4x4 block search over a block at (16, 16) of the reconstruction: neighbours above are
// {0, 60, 120, 180, ...}, on the left 200.
TEST_F(EncMbCoding, Intra4x4BlockModes)
{
    for (int x = 15; x < 24; ++x) RecY(x, 15) = ZelUint8(x < 16 ? 200 : (x - 16) * 30);
    for (int y = 16; y < 20; ++y) RecY(15, y) = 200;
    struct Case {
        const char *name;
        ZelUint8 predicted;
        ZelUint32 lambda;
        int source; // 0 a copy of the row above, 1 a copy of the left column, 2 the row above + 1
        ZelUint32 mask;
        ZelUint8 mode;
        ZelUint32 cost;
    };
    static constexpr Case kCases[] = {
        {"the predicted mode fits exactly: no mode cost", 0, 1, 0, ZEL_H264_INTRA4x4_ALL_MODES, 0, 0},
        {"another mode wins with 4 lambda added", 1, 1, 0, ZEL_H264_INTRA4x4_ALL_MODES, 0, 4},
        {"4 lambda at least the predicted SAD: taken at once", 0, 4, 2, ZEL_H264_INTRA4x4_ALL_MODES, 0, 16},
        {"the predicted horizontal mode fits", 1, 1, 1, ZEL_H264_INTRA4x4_ALL_MODES, 1, 0},
        {"the mask leaves out the vertical mode: DC (123) stays", 2, 1, 0, (1u << 2) | (1u << 1), 2, 1248},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        for (int y = 16; y < 20; ++y)
            for (int x = 16; x < 20; ++x)
                SrcY(x, y) = c.source == 1 ? 200 : ZelUint8((x - 16) * 30 + (c.source == 2 ? 1 : 0));
        ZelUint32 cost = 0;
        ZelUint8 mode = 99, pred[16];
        ZelEncodeIntra4x4BlockMode_(&SrcY(16, 16), ZelInt32(src_.image.lumaPitch), &RecY(16, 16),
                                    ZelInt32(rec_.image.lumaPitch), 15, c.lambda, &cost, &mode, pred, c.predicted, c.mask);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(cost, c.cost);
    }
    // The DC prediction of the block is (4 x 200 + 0 + 30 + 60 + 90 + 4) >> 3 = 123.
    ZelUint32 cost = 0;
    ZelUint8 mode = 99, pred[16];
    for (int y = 16; y < 20; ++y)
        for (int x = 16; x < 20; ++x) SrcY(x, y) = 123;
    ZelEncodeIntra4x4BlockMode_(&SrcY(16, 16), ZelInt32(src_.image.lumaPitch), &RecY(16, 16),
                                ZelInt32(rec_.image.lumaPitch), 15, 1, &cost, &mode, pred, 1, 1u << 2);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(cost, 4u) << "DC as a non-predicted mode";
    for (ZelUint8 p : pred) EXPECT_EQ(p, 123);

    // The row above missing but the block above right there (a slice starting above right, or
    // an inter macroblock above under constrained intra prediction): DC from the left column.
    ZelEncodeIntra4x4BlockMode_(&SrcY(16, 16), ZelInt32(src_.image.lumaPitch), &RecY(16, 16),
                                ZelInt32(rec_.image.lumaPitch), ZEL_BLK_NEIGHBOR_LEFT | ZEL_BLK_NEIGHBOR_ABOVE_RIGHT, 1,
                                &cost, &mode, pred, 2, ZEL_H264_INTRA4x4_ALL_MODES);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(cost, 16u * (200 - 123));
    for (ZelUint8 p : pred) EXPECT_EQ(p, 200);
}

TEST_F(EncMbCoding, Intra16x16AndChromaModes)
{
    const ZelInt32 sp = ZelInt32(src_.image.lumaPitch), rp = ZelInt32(rec_.image.lumaPitch);
    ZelUint8 pred[256];
    ZelUint32 cost = 0;
    ZelUint8 mode = 99;
    {
        SCOPED_TRACE("without neighbours only DC (128)");
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) SrcY(x, y) = ZelUint8(120 + x % 4);
        ZelEncodeIntra16x16Mode_(&SrcY(0, 0), sp, &RecY(0, 0), rp, 0, 1, &cost, &mode, pred, 15);
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(cost, 16u * 4 * (8 + 7 + 6 + 5)) << "distortion alone";
        for (ZelUint8 p : pred) ASSERT_EQ(p, 128);
        ZelUint8 cb[64], cr[64];
        ZelEncodeIntraChromaMode_(src_.image.uOrigin, src_.image.vOrigin, ZelInt32(src_.image.chromaPitch),
                                  rec_.image.uOrigin, rec_.image.vOrigin, ZelInt32(rec_.image.chromaPitch), 0, 1, &cost,
                                  &mode, cb, cr);
        EXPECT_EQ(mode, 0);
    }
    {
        SCOPED_TRACE("equal costs keep vertical over the later modes");
        for (int y = 15; y < 32; ++y)
            for (int x = 15; x < 32; ++x) RecY(x, y) = 90;
        for (int y = 16; y < 32; ++y)
            for (int x = 16; x < 32; ++x) SrcY(x, y) = 90;
        ZelEncodeIntra16x16Mode_(&SrcY(16, 16), sp, &RecY(16, 16), rp, 15, 1, &cost, &mode, pred, 15);
        EXPECT_EQ(mode, 0);
        EXPECT_EQ(cost, 0u);
    }
    {
        SCOPED_TRACE("no top, a left: horizontal although the mask clears bit 1");
        for (int y = 0; y < 16; ++y) {
            RecY(15, y) = ZelUint8(10 * y);
            for (int x = 16; x < 32; ++x) SrcY(x, y) = ZelUint8(10 * y);
        }
        ZelEncodeIntra16x16Mode_(&SrcY(16, 0), sp, &RecY(16, 0), rp, ZEL_H264_AVAIL_A, 1, &cost, &mode, pred, 5);
        EXPECT_EQ(mode, 1);
        EXPECT_EQ(cost, 0u);
        SCOPED_TRACE("with the top too, the mask keeps horizontal out");
        for (int x = 15; x < 32; ++x) RecY(x, 0) = 0;
        for (int y = 1; y < 17; ++y) {
            RecY(15, y) = ZelUint8(10 * (y - 1));
            for (int x = 16; x < 32; ++x) SrcY(x, y) = ZelUint8(10 * (y - 1));
        }
        ZelEncodeIntra16x16Mode_(&SrcY(16, 1), sp, &RecY(16, 1), rp, 15, 1, &cost, &mode, pred, 5);
        EXPECT_NE(mode, 1);
        ZelEncodeIntra16x16Mode_(&SrcY(16, 1), sp, &RecY(16, 1), rp, 15, 1, &cost, &mode, pred, 15);
        EXPECT_EQ(mode, 1);
    }
}

// The luma choice: the corner macroblock's 16x16 cost reduced by a quarter, twice after the
// flatness analysis skipped the 4x4 search; sixteen vertical blocks make an Intra_16x16
// macroblock although the 4x4 cost is lower.
TEST_F(EncMbCoding, LumaChoice)
{
    const ZelInt32 sp = ZelInt32(src_.image.lumaPitch), rp = ZelInt32(rec_.image.lumaPitch);
    ZelUint32 cost = 0;
    struct Case {
        const char *name;
        ZelUint8 intraCodingMode;
        ZelUint32 expected; // SAD against DC 128 is 256 x 8 = 2048
    };
    static constexpr Case kCases[] = {{"16x16 only: one quarter off", 2, 1536}, {"flat source, fast: two quarters", 1, 1152}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) SrcY(x, y) = 136;
        layer_.intraCodingMode = c.intraCodingMode;
        mbs_[0].qp = 26;
        EXPECT_EQ(ZelEncodeIntraLumaMode_(slice_.get(), &layer_, &mbs_[0], 0, &SrcY(0, 0), sp, &RecY(0, 0), rp, &cost),
                  ZEL_H264_MB_INTRA16x16);
        EXPECT_EQ(cost, c.expected);
    }

    // Macroblock 5 at (16, 16) with every neighbour: strong vertical stripes that darken by 2
    // per row. Each 4x4 block predicts vertically from the row just above it (SAD 80), the
    // 16x16 vertical prediction from the macroblock's top row (SAD 4352).
    auto stripe = [](int x) { return x % 2 ? 200 : 20; };
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            RecY(x, y) = ZelUint8(stripe(x) + (y < 16 ? 0 : 2 * (y - 15)));
            SrcY(x, y) = RecY(x, y);
        }
    layer_.intraCodingMode = 0;
    mbs_[4].mode = ZEL_H264_MB_INTRA16x16;
    mbs_[1].mode = ZEL_H264_MB_INTRA16x16;
    mbs_[5].qp = 0;
    slice_->cbpIntraY = 0;
    EXPECT_EQ(ZelEncodeIntraLumaMode_(slice_.get(), &layer_, &mbs_[5], 15, &SrcY(16, 16), sp, &RecY(16, 16), rp, &cost),
              ZEL_H264_MB_INTRA16x16);
    EXPECT_EQ(mbs_[5].intraPredModes[0], 0);
    EXPECT_EQ(cost, 4352u) << "the 16x16 cost, above the 4x4 one";
}

// The decisions around an inter macroblock of a P slice.
TEST(EncMbInterDecisions, BackgroundAndIntraTry)
{
    struct Case {
        const char *name;
        ZelUint8 flags, temporalLayer, synthetic, refresh, frameQp, limit;
        ZelInt32 age;
        bool background;
    };
    static constexpr Case kCases[] = {
        {"static above temporal level 0", 7, 1, 0, 0, 30, 0, 0, true},
        {"two of three flags", 6, 1, 1, 0, 30, 40, 9, false},
        {"level 0, synthetic, old enough, qp at the limit", 7, 0, 1, 0, 30, 30, 5, true},
        {"level 0, too young", 7, 0, 1, 0, 30, 30, 4, false},
        {"level 0, qp above the limit", 7, 0, 1, 0, 31, 30, 9, false},
        {"level 0, background refresh", 7, 0, 1, 1, 30, 30, 9, false},
        {"level 0, not synthetic", 7, 0, 0, 0, 30, 30, 9, false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        sLyrData layer{};
        layer.temporalLayer = c.temporalLayer;
        layer.synthetic = c.synthetic;
        layer.backgroundRefreshOn = c.refresh;
        layer.frameQp = c.frameQp;
        layer.backgroundQpLimit = c.limit;
        ZelH264MeMbInfo info{};
        info.mbFlags = c.flags;
        info.staticCount = c.age;
        EXPECT_EQ(ZelEncodeMbIsBackground_(&layer, &info) != 0, c.background);
        // Background-flagged macroblocks never try intra, whatever their costs.
        if (c.flags == 7) {
            EXPECT_FALSE(ZelEncodeMbTryIntra_(&layer, &info, 30, 1u << 30, 1u << 30));
        }
    }
    sLyrData layer{};
    ZelH264MeMbInfo info{};
    const ZelUint32 average30 = ZelH264EncMbThresholds[3][30];
    layer.intraSkipMode = 2; // Average
    EXPECT_FALSE(ZelEncodeMbTryIntra_(&layer, &info, 30, average30, average30 / 2));
    EXPECT_TRUE(ZelEncodeMbTryIntra_(&layer, &info, 30, average30 + 1, 0));
    EXPECT_TRUE(ZelEncodeMbTryIntra_(&layer, &info, 30, 0, average30 / 2 + 1));
    layer.intraSkipMode = 0; // Slowest: always
    EXPECT_TRUE(ZelEncodeMbTryIntra_(&layer, &info, 30, 1, 0));
    layer.intraSkipMode = 4; // Fastest: practically never
    EXPECT_FALSE(ZelEncodeMbTryIntra_(&layer, &info, 51, 100000000, 100000000));
}

TEST(EncMbInterDecisions, IntraAgainstInter)
{
    // qp 30: lambda 7; Intra_4x4 code 5 and Intra_16x16 codes 6 to 9 (ue lengths 5, 5, 7, 7, 7).
    EXPECT_EQ(ZelEncodeMbIntraCostInP_(30, ZEL_H264_MB_INTRA4x4, 0, 1000, 200), 1000u + 200 + 7 * 5);
    EXPECT_EQ(ZelEncodeMbIntraCostInP_(30, ZEL_H264_MB_INTRA16x16, 0, 1000, 200), 1000u + 200 + 7 * 5);
    EXPECT_EQ(ZelEncodeMbIntraCostInP_(30, ZEL_H264_MB_INTRA16x16, 3, 1000, 200), 1000u + 200 + 7 * 7);
    const ZelUint32 win30 = ZelH264EncMbThresholds[6][30];
    struct Case {
        const char *name;
        ZelUint32 inter, interChroma, intraChroma, against;
    };
    const Case cases[] = {
        {"inter within the win threshold: chroma added", win30, 300, 100, win30 + 300},
        {"inter above the win threshold", win30 + 1, 300, 100, 0xFFFFFFFFu},
        {"intra chroma four times better", 100, 401, 100, 0xFFFFFFFFu},
        {"intra chroma just not four times better", 100, 400, 100, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZelEncodeMbInterCostAgainstIntra_(30, c.inter, c.interChroma, c.intraChroma), c.against);
    }
}

TEST(EncMbInterDecisions, AdaptiveTransform)
{
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> levels; // (quadrant, zig-zag position) of a level of 1
        ZelUint8 cbpY, keep8x8;
    };
    const Case cases[] = {
        {"no luma coded", {{0, 20}, {1, 30}}, 0, 1},
        {"low frequencies only", {{0, 0}, {0, 15}, {2, 3}, {3, 15}}, 15, 1},
        {"a single high-frequency level of 1", {{2, 40}}, 15, 1},
        {"two, in different blocks", {{0, 16}, {3, 63}}, 15, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelInt16 levels[256] = {};
        for (auto [q, p] : c.levels) levels[64 * q + ZelH264ZigZag8x8[p]] = ZelInt16(q % 2 ? -1 : 1);
        EXPECT_EQ(ZelEncodeMbAdaptiveTransform8x8_(levels, c.cbpY), c.keep8x8);
    }
    ZelInt16 levels[256] = {};
    levels[ZelH264ZigZag8x8[17]] = 2;
    EXPECT_EQ(ZelEncodeMbAdaptiveTransform8x8_(levels, 1), 0) << "one level of 2 counts 2";
}

// A P_L0_16x16 macroblock with reference 0, the predicted P_Skip vector and no residual is
// skipped, and the writer writes it as skipped; any difference keeps it coded.
TEST(EncMbInterDecisions, SkipConversion)
{
    std::vector<ZelH264Mb> mbs(kNumMbs);
    for (ZelH264Mb &m : mbs) {
        m.mode = ZEL_H264_MB_INTER;
        for (ZelH264Mv &v : m.mvL0) v = ZelH264Mv{6, -2};
    }
    const ZelUint32 addr = 5;
    auto slice = std::make_unique<ZelH264EncSlice>();
    ZelH264FillMbNeighbours_(&mbs[addr], 15, kMbW, &slice->nbr);
    ZelH264Mv skip{};
    ZelH264PredictPSkipMv_(slice->nbr.mvCache, slice->nbr.refIdxCache, 15, &skip);
    ASSERT_EQ(skip.x, 6);
    ASSERT_EQ(skip.y, -2);
    struct Case {
        const char *name;
        ZelUint8 mbType, ref, cbpY, cbpC;
        ZelH264Mv mv;
        bool skipped;
    };
    static constexpr Case kCases[] = {
        {"the skip candidate", 0, 0, 0, 0, {6, -2}, true},
        {"a chroma DC level", 0, 0, 0, 1, {6, -2}, false},
        {"a luma block", 0, 0, 4, 0, {6, -2}, false},
        {"reference 1", 0, 1, 0, 0, {6, -2}, false},
        {"another vector", 0, 0, 0, 0, {6, -1}, false},
        {"16x8 partitions", 1, 0, 0, 0, {6, -2}, false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ZelH264Mb mb{};
        mb.mode = ZEL_H264_MB_INTER;
        mb.mb_type = c.mbType;
        mb.ref_idx_l0[0] = c.ref;
        for (ZelH264Mv &v : mb.mvL0) v = c.mv;
        slice->cbpY = c.cbpY;
        slice->cbpC = c.cbpC;
        EXPECT_EQ(ZelEncodeMbConvertToSkip_(slice.get(), &mb, 15) != 0, c.skipped);
        EXPECT_EQ(mb.mode, c.skipped ? ZEL_H264_MB_PSKIP : ZEL_H264_MB_INTER);
        if (!c.skipped) continue;
        EXPECT_EQ(mb.mb_type, 9);
        // Written: nothing but a longer skip run.
        ZelH264Pps pps{};
        sLyrData layer{};
        layer.mbs = &mb;
        layer.widthInMbs = kMbW;
        layer.refLayerId = 0xFF;
        layer.pps = &pps;
        std::vector<ZelUint8> out(64);
        ZelBitstreamConstruct(&slice->bitstream, out.data(), 60, 0);
        slice->sh.slice_type = ZEL_H264_SLICE_P;
        ZelBitstream saved{};
        ZelUint residual = 0;
        ZelUint16 run = 2;
        EXPECT_EQ(ZelPutMbDataCavlc(&layer, slice.get(), slice->blkNeighborsY, slice->blkNeighborsC, 0, &residual, &saved,
                                    &run),
                  1u);
        EXPECT_EQ(run, 3u);
        EXPECT_EQ(slice->bitstream.bitPos, 0u);
    }
}

// The deblocking flags of the luma blocks: set exactly where a coded quadrant's block holds a
// non-zero level (not counting the DC of an Intra_16x16 block), for each transform size; the
// four blocks of an 8x8 quadrant share its flag; a level only at the DC, only at a block's last
// position or at the 16-bit extremes.
TEST(H264EncMbTest, NonZeroFlagsFollowEachBlocksLevels)
{
    std::mt19937 rng(161);
    auto slice = std::make_unique<ZelH264EncSlice>();
    for (int round = 0; round < 600; ++round) {
        const bool t8 = round % 2 != 0, intra16 = !t8 && round % 4 == 0;
        const int kind = (round / 4) % 5;
        ZelInt16 levels[256] = {};
        for (int i = 0; i < 256; ++i) {
            const int q = i / 64, y = (i % 64) / 8, x = i % 8;
            const int inBlock = t8 ? 8 * y + x : 4 * (y % 4) + x % 4;
            switch (kind) {
            case 0: levels[i] = ZelInt16(rng() % 23 == 0 ? int(rng() % 5) - 2 : 0); break;
            case 1: levels[i] = ZelInt16(inBlock == 0 && rng() % 2 ? 1 : 0); break;           // DC only
            case 2: levels[i] = ZelInt16(inBlock == (t8 ? 63 : 15) && rng() % 2 ? -1 : 0); break; // last only
            case 3: levels[i] = ZelInt16(rng() % 40 == 0 ? (rng() % 2 ? 32767 : -32768) : 0); break;
            default: levels[i] = ZelInt16(q == round % 4 && rng() % 3 == 0 ? 1 : 0); break;
            }
        }
        slice->cbpY = ZelUint8(rng() % 16);
        ZelH264Mb mb{};
        mb.transform_size_8x8_flag = t8 ? 1 : 0;
        ZelEncodeMbSetNonZeroFlags_(slice.get(), &mb, levels, intra16 ? 1 : 0);
        for (int b = 0; b < 16; ++b) {
            const int q = b / 4, k = b % 4;
            bool expect = false;
            if (slice->cbpY & (1 << q)) {
                const int side = t8 ? 8 : 4, origin = 64 * q + (t8 ? 0 : 32 * (k / 2) + 4 * (k % 2));
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        if (levels[origin + 8 * y + x] != 0 && !(intra16 && x + y == 0)) expect = true;
            }
            ASSERT_EQ(mb.nonZeroCoefs[b], expect ? 1 : 0) << "round " << round << " block " << b;
        }
    }
}

} // namespace
} // namespace h264_enc_mb_test

namespace h264_enc_mb_test {
namespace {

// The chroma SAD the intra decision weighs inter by: the SSE2 form gives the plain sum on noise,
// the extremes (every pair 255 apart, the largest sum), equal blocks and narrow and wide strides;
// each source and prediction is exactly the area the kernels may read, so that a read beyond it
// shows under the address sanitizer.
TEST(H264EncChromaSad, TheVectorFormGivesThePlainSum)
{
    std::mt19937 rng(7);
    struct Case {
        const char *name;
        ZelInt32 stride;
        ZelUint32 expected; // 0: whatever the plain sum is
    };
    for (const Case &c : {Case{"noise", 8, 0}, Case{"noise", 37, 0}, Case{"0 against 255", 8, 2 * 64 * 255},
                          Case{"255 against 0", 24, 2 * 64 * 255}, Case{"equal", 16, 0}}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(c.name) + " stride " + std::to_string(c.stride) + " round " + std::to_string(round));
            const std::string name = c.name;
            std::vector<ZelUint8> cb(std::size_t(7 * c.stride + 8)), cr(cb.size()), pcb(64), pcr(64);
            for (auto *v : {&cb, &cr, &pcb, &pcr})
                for (auto &x : *v) x = ZelUint8(rng());
            if (name == "0 against 255" || name == "255 against 0") {
                const ZelUint8 s = name == "0 against 255" ? 0 : 255;
                std::fill(cb.begin(), cb.end(), s);
                std::fill(cr.begin(), cr.end(), s);
                std::fill(pcb.begin(), pcb.end(), ZelUint8(255 - s));
                std::fill(pcr.begin(), pcr.end(), ZelUint8(255 - s));
            } else if (name == "equal") {
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        pcb[std::size_t(8 * y + x)] = cb[std::size_t(y * c.stride + x)];
                        pcr[std::size_t(8 * y + x)] = cr[std::size_t(y * c.stride + x)];
                    }
            }
            const ZelUint32 plain = ZelEncodeMbChromaSad_C_(cb.data(), cr.data(), c.stride, pcb.data(), pcr.data());
            if (c.expected != 0 || name == "equal") EXPECT_EQ(plain, c.expected);
            EXPECT_EQ(ZelEncodeMbChromaSad_Sse2_(cb.data(), cr.data(), c.stride, pcb.data(), pcr.data()), plain);
        }
    }
}

// The Intra_4x4 floors of a macroblock's sixteen blocks against every mode's prediction: no
// mode, from any neighbours, costs a block less than its floor, and a block that is exactly one
// mode's prediction has a floor of 0 (its pairs are all alike); the vector kernels give the plain
// floors on noise, the extremes (pairs 255 apart everywhere), flat and ramped sources and narrow
// and wide strides. Each source is exactly the area the kernels may read, so that a read beyond
// it shows under the address sanitizer.
TEST(H264EncIntraFloors, NoModeCostsLessAndTheVectorKernelsGiveThePlainFloors)
{
    std::mt19937 rng(31);
    std::vector<std::pair<const char *, ZelH264Intra4x4FloorsFn>> kernels;
    if (__builtin_cpu_supports("ssse3")) kernels.push_back({"ssse3", ZelH264Intra4x4Floors_Ssse3_});
    if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", ZelH264Intra4x4Floors_Avx2_});
    struct Source {
        const char *name;
        ZelInt32 stride;
    };
    for (const Source &c : {Source{"noise", 16}, Source{"checks 0 and 255", 17}, Source{"flat", 40},
                            Source{"ramp", 16}, Source{"one mode's predictions", 21}}) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            std::vector<ZelUint8> src(std::size_t(15 * c.stride + 16));
            // Neighbours: a row above (with the corner and four samples beyond) and a left column
            // for every block, at the block's own offset in a picture of stride 32.
            constexpr ZelInt32 kNbrStride = 32;
            std::vector<ZelUint8> nbr(std::size_t(kNbrStride * 21));
            for (auto &v : nbr) v = ZelUint8(rng());
            for (std::size_t i = 0; i < src.size(); ++i) {
                const int x = int(i % std::size_t(c.stride)), y = int(i / std::size_t(c.stride));
                src[i] = std::string(c.name) == "noise"               ? ZelUint8(rng())
                         : std::string(c.name) == "checks 0 and 255" ? ZelUint8((x + y + round) % 2 ? 255 : 0)
                         : std::string(c.name) == "flat"             ? ZelUint8(round * 6)
                         : std::string(c.name) == "ramp"             ? ZelUint8(std::min(255, round + 7 * x + 9 * y))
                                                                     : ZelUint8(0);
            }
            const ZelUint8 *edge = nbr.data() + kNbrStride + 1; // (0, 0) of the first block's frame
            ZelUint8 pred[9][16];
            ZelUint32 sad[9];
            if (std::string(c.name) == "one mode's predictions") {
                // Each block is the prediction of mode round % 9 from its own neighbours.
                for (int b = 0; b < 16; ++b) {
                    ZelH264Pred4x4Candidates_C_(edge, kNbrStride, 112, 0x1FFu, edge, kNbrStride, pred, sad);
                    for (int i = 0; i < 16; ++i)
                        src[std::size_t((4 * (b / 4) + i / 4) * c.stride + 4 * (b % 4) + i % 4)] = pred[round % 9][i];
                }
            }
            ZelUint16 plain[16];
            ZelH264Intra4x4Floors_C_(src.data(), c.stride, plain);
            for (int b = 0; b < 16; ++b) {
                const ZelUint8 *block = src.data() + (4 * (b / 4)) * c.stride + 4 * (b % 4);
                for (ZelUint8 flags : {0, 16, 32, 48, 96, 112}) {
                    ZelH264Pred4x4Candidates_C_(edge, kNbrStride, flags, 0x1FFu, block, c.stride, pred, sad);
                    for (int m = 0; m < 9; ++m) {
                        if (sad[m] != ZEL_H264_PRED4x4_REFUSED) {
                            ASSERT_LE(plain[b], sad[m]) << "block " << b << " mode " << m << " flags " << int(flags);
                        }
                    }
                }
                if (std::string(c.name) == "one mode's predictions" || std::string(c.name) == "flat") {
                    EXPECT_EQ(plain[b], 0) << "block " << b;
                }
            }
            for (const auto &[name, floors] : kernels) {
                SCOPED_TRACE(name);
                ZelUint16 vector[16];
                std::fill(std::begin(vector), std::end(vector), ZelUint16(0xBEEF));
                floors(src.data(), c.stride, vector);
                ASSERT_TRUE(std::equal(std::begin(plain), std::end(plain), std::begin(vector)));
            }
        }
    }
}

} // namespace
} // namespace h264_enc_mb_test
