// Preparing a finished reference layer for the layer above: the single-loop decision, the
// intra-BL source of a same-resolution and of a dyadic layer above (the intra macroblocks copied
// once per picture and filtered with the layer above's inter-layer settings), and the reference
// layer's own deblocking when its whole picture is the source.
#include <gtest/gtest.h>

#include "Video/H264/Codec/Decoder/ZelH264DecInterLayer.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_dec_inter_layer_test {
namespace {

TEST(H264DecInterLayerLoop, SingleLoopDecision)
{
    struct Case {
        ZelUint32 loopMode;
        ZelBool tl0;
        ZelUint8 refConstrained, upperConstrained;
        bool withRef;
        ZelUint8 storeBase;
        bool single;
    };
    const Case cases[] = {
        {0, 1, 1, 0, true, 0, true},  {1, 0, 1, 0, true, 0, true},   {1, 1, 1, 0, true, 0, false},
        {2, 0, 1, 0, true, 0, false}, {0, 0, 0, 1, true, 0, false},  {0, 0, 1, 0, true, 1, false},
        {0, 0, 0, 1, false, 0, true}, {0, 0, 1, 0, false, 0, false},
    };
    for (const Case &c : cases) {
        ZelH264Pps refPps{}, upperPps{};
        refPps.constrained_intra_pred_flag = c.refConstrained;
        upperPps.constrained_intra_pred_flag = c.upperConstrained;
        ZelH264DecSLyrData ref{}, upper{};
        ref.pps = &refPps;
        upper.pps = &upperPps;
        upper.store_ref_base_pic_flag = c.storeBase;
        EXPECT_EQ(ZelH264DecIsSingleLoop(&upper, c.withRef ? &ref : nullptr, c.tl0, c.loopMode) != 0, c.single)
            << c.loopMode << c.tl0 << int(c.refConstrained) << int(c.upperConstrained) << c.withRef << int(c.storeBase);
    }
}

// A 2x2-macroblock reference layer under a layer above: its upper macroblocks intra, its lower
// ones inter, each filled flat with its own value.
class H264DecInterLayer : public testing::Test {
protected:
    void SetUp() override
    {
        sps_.pic_width_in_mbs_minus1 = 1;
        sps_.pic_height_in_map_units_minus1 = 1;
        sps_.max_num_ref_frames = 1;
        r_.sps = &sps_;
        r_.pps = &pps_;
        r_.upperLayer = &u_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&r_, ledger_), &r_);
        ASSERT_NE(r_.intraBlImg, nullptr);
        r_.curPic = r_.frameList->images[0];
        for (ZelUint32 a = 0; a < r_.numMbs; ++a) {
            ZelH264MbRecord &mb = r_.mbs[a];
            mb.mode = a < 2 ? ZEL_H264_MB_INTRA16x16 : ZEL_H264_MB_INTER;
            mb.deblockQp = mb.deblockQpCb = mb.deblockQpCr = 40;
            mb.decoded = 1;
            mb.deblocked = 0;
            r_.mbAvailMap[a] = ZelUint8((a % 2 ? ZEL_H264_AVAIL_A : 0) | (a >= 2 ? ZEL_H264_AVAIL_B : 0));
        }
        Fill(r_.curPic->image, 0);
        Fill(*r_.intraBlImg, 7);
    }
    void TearDown() override { ZelH264DecSLyrDataDestruct(&r_); }

    // Flat macroblocks (value 0: 60, 80, 100, 120 by macroblock), or one value everywhere.
    static void Fill(const ZelVideoCodecImage &img, ZelUint8 value)
    {
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] =
                    value != 0 ? value : ZelUint8(60 + 20 * (x / 16 + 2 * (y / 16)));
    }
    static ZelUint8 Luma(const ZelVideoCodecImage &img, int x, int y)
    {
        return img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x];
    }
    // The edge between the two intra macroblocks.
    static bool Filtered(const ZelVideoCodecImage &img) { return Luma(img, 15, 4) != 60 || Luma(img, 16, 4) != 80; }

    ZelLedgerAllocator ledger_;
    ZelH264Sps sps_{};
    ZelH264Pps pps_{};
    ZelH264DecSLyrData r_{};
    ZelH264DecSLyrData u_{};
};

TEST_F(H264DecInterLayer, SameResolutionLayerAbovePredictsFromThePicture)
{
    u_.resamplingMode = 0;
    ZelFinishSLyrPicture(&u_, &r_, true, 2);
    EXPECT_EQ(r_.intraBlSrc, &r_.curPic->image);
    EXPECT_EQ(Luma(*r_.intraBlImg, 3, 3), 7) << "no copy";
    EXPECT_FALSE(Filtered(r_.curPic->image));
}

TEST_F(H264DecInterLayer, DyadicLayerAbovePredictsFromFilteredIntraMacroblocks)
{
    for (ZelUint8 idc : {0, 1}) {
        SCOPED_TRACE(int(idc));
        r_.intraCopyDone = r_.interLayerDeblockDone = 0;
        Fill(r_.curPic->image, 0);
        Fill(*r_.intraBlImg, 7);
        u_.resamplingMode = 1;
        u_.disable_deblocking_filter_idc_inter_layer = idc;
        ZelFinishSLyrPicture(&u_, &r_, true, 2);
        EXPECT_EQ(r_.intraBlSrc, r_.intraBlImg);
        EXPECT_EQ(Luma(*r_.intraBlImg, 3, 3), 60) << "intra macroblocks copied";
        EXPECT_EQ(Luma(*r_.intraBlImg, 3, 20), 7) << "inter ones not";
        EXPECT_EQ(Filtered(*r_.intraBlImg), idc == 0) << "the layer above's inter-layer filter";
        EXPECT_FALSE(Filtered(r_.curPic->image)) << "the picture itself stays as decoded";
        // Once per picture: a second call copies and filters nothing again.
        const ZelUint8 edge = Luma(*r_.intraBlImg, 16, 4);
        Fill(r_.curPic->image, 200);
        ZelFinishSLyrPicture(&u_, &r_, true, 2);
        EXPECT_EQ(Luma(*r_.intraBlImg, 3, 3), 60);
        EXPECT_EQ(Luma(*r_.intraBlImg, 16, 4), edge);
    }
}

// The reference layer filters its own picture when that picture is what an intra picture above
// predicts from: an inter picture whose PPS leaves intra prediction unconstrained.
TEST_F(H264DecInterLayer, OwnDeblockingWhereThePictureIsTheSource)
{
    struct Case {
        ZelUint8 upperIntra, refIntra, constrained;
        bool filtered;
    };
    const Case cases[] = {{1, 0, 0, true}, {1, 0, 1, false}, {0, 0, 0, false}, {1, 1, 0, false}};
    for (const Case &c : cases) {
        Fill(r_.curPic->image, 0);
        for (ZelUint32 a = 0; a < r_.numMbs; ++a) r_.mbs[a].deblocked = 0;
        r_.intraCopyDone = r_.interLayerDeblockDone = r_.secondDeblockDone = 0;
        u_.resamplingMode = 0;
        u_.intraPicture = c.upperIntra;
        r_.intraPicture = c.refIntra;
        pps_.constrained_intra_pred_flag = c.constrained;
        ZelFinishSLyrPicture(&u_, &r_, true, 2);
        EXPECT_EQ(Filtered(r_.curPic->image), c.filtered)
            << int(c.upperIntra) << int(c.refIntra) << int(c.constrained);
    }
}

} // namespace
} // namespace h264_dec_inter_layer_test
