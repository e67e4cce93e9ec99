// Preparing a finished reference layer for the layer above: the single-loop decision, the
// intra-BL source of a same-resolution and of a dyadic layer above (the intra macroblocks copied
// once per picture and filtered with the layer above's inter-layer settings), and the reference
// layer's own deblocking when its whole picture is the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecInterLayer.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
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
        // The chroma of decoded macroblocks is written too: the filter reads both planes.
        for (int y = 0; y < 16; ++y) {
            std::memset(img.uOrigin + y * ZelInt32(img.chromaPitch), 128, 16);
            std::memset(img.vOrigin + y * ZelInt32(img.chromaPitch), 128, 16);
        }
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

// Intra-BL macroblocks decoded over a chain of layers: layer 2 predicts from layer 1, which
// predicts from layer 0, all of 2x2 macroblocks unless a case says otherwise. Every layer's
// picture holds its own pattern, so each predicted sample shows which layer it came from.
class H264DecIntraBl : public testing::Test {
protected:
    void SetUp() override
    {
        for (ZelH264Sps &sps : sps_) {
            sps.pic_width_in_mbs_minus1 = 1;
            sps.pic_height_in_map_units_minus1 = 1;
            sps.max_num_ref_frames = 1;
        }
        sps_[2].pic_width_in_mbs_minus1 = 3; // the dyadic case's layer above
        sps_[2].pic_height_in_map_units_minus1 = 3;
        for (int l = 0; l < 3; ++l) {
            layer_[l].sps = &sps_[l];
            layer_[l].pps = &pps_;
            layer_[l].upperLayer = l < 2 ? &layer_[l + 1] : nullptr;
            layer_[l].refLayer = l > 0 ? &layer_[l - 1] : nullptr;
        }
        // Built top down: a layer with a layer above gets its inter-layer images.
        for (int l = 2; l >= 0; --l) ASSERT_EQ(ZelH264DecSLyrDataConstruct(&layer_[l], ledger_), &layer_[l]);
        for (int l = 0; l < 3; ++l) {
            ZelH264DecSLyrData &s = layer_[l];
            s.curPic = s.frameList->images[0];
            const ZelVideoCodecImage &img = s.curPic->image;
            for (ZelUint32 y = 0; y < s.height; ++y)
                for (ZelUint32 x = 0; x < s.width; ++x)
                    img.lumaOrigin[ZelInt32(y * img.lumaPitch + x)] = ZelUint8(40 * l + x + 3 * y);
            for (ZelUint32 y = 0; y < s.height / 2; ++y)
                for (ZelUint32 x = 0; x < s.width / 2; ++x) {
                    img.uOrigin[ZelInt32(y * img.chromaPitch + x)] = ZelUint8(100 + 10 * l + x);
                    img.vOrigin[ZelInt32(y * img.chromaPitch + x)] = ZelUint8(150 + 10 * l + y);
                }
            for (ZelUint32 a = 0; a < s.numMbs; ++a) {
                s.mbs[a].mode = ZEL_H264_MB_INTRA16x16;
                s.mbs[a].qp = ZelUint8(20 + l);
                s.mbs[a].qpCb = s.mbs[a].qpCr = ZelUint8(18 + l);
            }
        }
        ctx_->sliceQpY = 30;
    }
    void TearDown() override
    {
        for (ZelH264DecSLyrData &s : layer_) ZelH264DecSLyrDataDestruct(&s);
    }
    // An intra-BL macroblock without residual of its own.
    void MakeIntraBl(ZelH264DecSLyrData &s, ZelUint32 a)
    {
        ZelH264MbRecord &mb = s.mbs[a];
        mb.mode = ZEL_H264_MB_INTRABL;
        mb.base_mode_flag = 1;
        mb.coded_block_pattern = 0;
    }
    // Whether macroblock a of layer `to` holds the samples of macroblock b of layer `from`.
    bool SameMb(int to, ZelUint32 a, int from, ZelUint32 b) const
    {
        const ZelH264DecSLyrData &t = layer_[to], &f = layer_[from];
        const ZelVideoCodecImage &ti = t.curPic->image, &fi = f.curPic->image;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (ti.lumaOrigin[t.mbs[a].lumaOffset + y * ZelInt32(ti.lumaPitch) + x] !=
                    fi.lumaOrigin[f.mbs[b].lumaOffset + y * ZelInt32(fi.lumaPitch) + x])
                    return false;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (ti.uOrigin[t.mbs[a].chromaOffset + y * ZelInt32(ti.chromaPitch) + x] !=
                        fi.uOrigin[f.mbs[b].chromaOffset + y * ZelInt32(fi.chromaPitch) + x] ||
                    ti.vOrigin[t.mbs[a].chromaOffset + y * ZelInt32(ti.chromaPitch) + x] !=
                        fi.vOrigin[f.mbs[b].chromaOffset + y * ZelInt32(fi.chromaPitch) + x])
                    return false;
        return true;
    }

    ZelLedgerAllocator ledger_;
    ZelH264Sps sps_[3]{};
    ZelH264Pps pps_{};
    ZelH264DecSLyrData layer_[3]{};
    std::unique_ptr<ZelH264DecContext> ctx_ = std::make_unique<ZelH264DecContext>();
};

// Same resolution: the co-located samples, and through an intra-BL base on to the layer below
// it; the macroblock takes the co-located QPs as it has no residual of its own.
TEST_F(H264DecIntraBl, SameResolutionCopiesAndWalksDown)
{
    ZelH264DecSLyrData &l1 = layer_[1];
    l1.upperLayer = nullptr;
    ZelFinishSLyrPicture(&l1, &layer_[0], true, 2);
    MakeIntraBl(l1, 3);
    ASSERT_EQ(ZelDecodeMB(ctx_.get(), &l1, 3, false), ZEL_H264_STATUS_Success);
    EXPECT_TRUE(SameMb(1, 3, 0, 3));
    EXPECT_EQ(l1.mbs[3].qp, 20) << "the co-located QP";
    EXPECT_EQ(l1.mbs[3].deblockQp, 20);
    EXPECT_EQ(l1.mbs[3].deblockQpCb, 18);
    EXPECT_EQ(l1.mbs[3].ref_idx_l0[0], 128);
}

TEST_F(H264DecIntraBl, ChainOfIntraBlMacroblocks)
{
    // Layers 1 and 2 of equal size over layer 0: macroblock 1 of layer 2 over an intra-BL
    // macroblock of layer 1 predicts from layer 0.
    ZelH264DecSLyrData &l1 = layer_[1], &l2 = layer_[2];
    ASSERT_EQ(l2.mbWidth, 4);
    // Layer 2 covers layer 1 exactly when its offsets take its extra area away.
    l2.scaledRefLayerOffsets[2] = 2;
    l2.scaledRefLayerOffsets[3] = 2;
    ZelFinishSLyrPicture(&l1, &layer_[0], true, 2);
    ZelFinishSLyrPicture(&l2, &l1, true, 2);
    MakeIntraBl(l1, 1);
    MakeIntraBl(l2, 1);
    // Layer 1's intra-BL macroblock, decoded without residual, kept no scaled coefficients: the
    // refinement of layer 2's one over it adds nothing.
    const ZelVideoCodecImage &kept = *l1.resReconImg;
    for (ZelUint32 y = 0; y < l1.height; ++y) std::fill_n(kept.lumaOriginS16 + y * kept.lumaPitch, l1.width, ZelInt16(0));
    for (ZelUint32 y = 0; y < l1.height / 2; ++y) {
        std::fill_n(kept.uOriginS16 + y * kept.chromaPitch, l1.width / 2, ZelInt16(0));
        std::fill_n(kept.vOriginS16 + y * kept.chromaPitch, l1.width / 2, ZelInt16(0));
    }
    ASSERT_EQ(ZelDecodeMB(ctx_.get(), &l2, 1, false), ZEL_H264_STATUS_Success);
    EXPECT_TRUE(SameMb(2, 1, 0, 1)) << "walked on through layer 1's intra-BL macroblock";
    ZelH264DecContextClearCoefficients(ctx_.get());
    MakeIntraBl(l2, 4); // column 0, row 1 of layer 2 over macroblock 2 of layer 1 (intra)
    ASSERT_EQ(ZelDecodeMB(ctx_.get(), &l2, 4, false), ZEL_H264_STATUS_Success);
    EXPECT_TRUE(SameMb(2, 4, 1, 2));
}

TEST_F(H264DecIntraBl, Refusals)
{
    ZelH264DecSLyrData &l1 = layer_[1];
    ZelFinishSLyrPicture(&l1, &layer_[0], true, 2);
    MakeIntraBl(l1, 0);
    const ZelVideoCodecImage &img = l1.curPic->image;
    const ZelUint8 before = img.lumaOrigin[0];
    l1.scaledRefLayerOffsets[0] = 1; // the first column lies left of the covered region
    EXPECT_EQ(ZelDecodeMB(ctx_.get(), &l1, 0, false), ZEL_H264_STATUS_InvalidBitstream);
    EXPECT_EQ(img.lumaOrigin[0], before) << "nothing written";
    l1.scaledRefLayerOffsets[0] = 0;
    l1.tcoeff_level_prediction_flag = 1;
    EXPECT_EQ(ZelDecodeMB(ctx_.get(), &l1, 0, false), ZEL_H264_STATUS_UnsupportedMbMode);
    l1.tcoeff_level_prediction_flag = 0;
    layer_[0].mbs[0].mode = ZEL_H264_MB_INTRA16x16;
    l1.refLayer = nullptr;
    EXPECT_EQ(ZelDecodeMB(ctx_.get(), &l1, 0, false), ZEL_H264_STATUS_UnsupportedMbMode);
}

// 2:1: a flat base upsamples to the same flat samples.
TEST_F(H264DecIntraBl, DyadicUpsampling)
{
    ZelH264DecSLyrData &l1 = layer_[1], &l2 = layer_[2];
    const ZelVideoCodecImage &base = l1.curPic->image;
    for (ZelInt32 y = -32; y < 32 + 32; ++y)
        for (ZelInt32 x = -32; x < 32 + 32; ++x) base.lumaOrigin[y * ZelInt32(base.lumaPitch) + x] = 90;
    for (ZelInt32 y = -16; y < 16 + 16; ++y)
        for (ZelInt32 x = -16; x < 16 + 16; ++x) {
            base.uOrigin[y * ZelInt32(base.chromaPitch) + x] = 110;
            base.vOrigin[y * ZelInt32(base.chromaPitch) + x] = 130;
        }
    l2.resamplingMode = 1;
    ZelFinishSLyrPicture(&l2, &l1, true, 2);
    EXPECT_EQ(l1.intraBlSrc, l1.intraBlImg);
    MakeIntraBl(l2, 5);
    ASSERT_EQ(ZelDecodeMB(ctx_.get(), &l2, 5, false), ZEL_H264_STATUS_Success);
    const ZelVideoCodecImage &img = l2.curPic->image;
    int off = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) off += img.lumaOrigin[l2.mbs[5].lumaOffset + y * ZelInt32(img.lumaPitch) + x] != 90;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            off += img.uOrigin[l2.mbs[5].chromaOffset + y * ZelInt32(img.chromaPitch) + x] != 110;
            off += img.vOrigin[l2.mbs[5].chromaOffset + y * ZelInt32(img.chromaPitch) + x] != 130;
        }
    EXPECT_EQ(off, 0);
}

// Residual prediction across 2:1 steps on a chain of layers of 1x1, 2x2, 4x4 and 8x8
// macroblocks, each predicting from the one below.
class H264DecResidualPrediction : public testing::Test {
protected:
    void SetUp() override
    {
        for (int l = 0; l < 4; ++l) {
            sps_[l].pic_width_in_mbs_minus1 = sps_[l].pic_height_in_map_units_minus1 = ZelUint16((1u << l) - 1);
            sps_[l].max_num_ref_frames = 1;
            layer_[l].sps = &sps_[l];
            layer_[l].pps = &pps_;
            layer_[l].upperLayer = l < 3 ? &layer_[l + 1] : nullptr;
            layer_[l].refLayer = l > 0 ? &layer_[l - 1] : nullptr;
            layer_[l].resamplingMode = l > 0 ? 1 : 0;
        }
        for (int l = 3; l >= 0; --l) ASSERT_EQ(ZelH264DecSLyrDataConstruct(&layer_[l], ledger_), &layer_[l]);
        for (ZelH264DecSLyrData &s : layer_) {
            s.curPic = s.frameList->images[0];
            // A flat reference picture, margins included, for motion compensation.
            ZelH264CodecImage *ref = s.frameList->images[1];
            const ZelVideoCodecImage &img = ref->image;
            for (ZelInt32 y = -32; y < ZelInt32(s.height) + 32; ++y)
                for (ZelInt32 x = -32; x < ZelInt32(s.width) + 32; ++x) img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = 100;
            for (ZelInt32 y = -16; y < ZelInt32(s.height / 2) + 16; ++y)
                for (ZelInt32 x = -16; x < ZelInt32(s.width / 2) + 16; ++x) {
                    img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = 120;
                    img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = 140;
                }
            s.frameList->refPicList0[0] = ref;
            for (ZelUint32 a = 0; a < s.numMbs; ++a) {
                ZelH264MbRecord &mb = s.mbs[a];
                mb.mode = ZEL_H264_MB_INTER;
                mb.mb_type = 0;
                mb.residual_prediction_flag = 1;
            }
            if (s.resReconImg != nullptr) {
                // Every lower layer's kept residual: 10 luma, 4 and -6 chroma.
                const ZelVideoCodecImage &k = *s.resReconImg;
                for (ZelUint32 y = 0; y < s.height; ++y)
                    for (ZelUint32 x = 0; x < s.width; ++x) k.lumaOriginS16[y * k.lumaPitch + x] = 10;
                for (ZelUint32 y = 0; y < s.height / 2; ++y)
                    for (ZelUint32 x = 0; x < s.width / 2; ++x) {
                        k.uOriginS16[y * k.chromaPitch + x] = 4;
                        k.vOriginS16[y * k.chromaPitch + x] = -6;
                    }
            }
        }
        ctx_->sliceQpY = 30;
    }
    void TearDown() override
    {
        for (ZelH264DecSLyrData &s : layer_) ZelH264DecSLyrDataDestruct(&s);
    }
    ZelH264Status Decode(int l, ZelUint32 a)
    {
        ZelH264DecSLyrData &s = layer_[l];
        ZelH264SliceSetMb_(&ctx_->slice, a, 0, s.mbWidth);
        ZelH264DecContextTakeReferences(ctx_.get(), &s, 1);
        return ZelDecodeMB(ctx_.get(), &s, a, false);
    }

    ZelLedgerAllocator ledger_;
    ZelH264Sps sps_[4]{};
    ZelH264Pps pps_{};
    ZelH264DecSLyrData layer_[4]{};
    std::unique_ptr<ZelH264DecContext> ctx_ = std::make_unique<ZelH264DecContext>();
};

// One 2:1 step: the flat reference residual of layer 1 lands under the prediction of layer 2.
TEST_F(H264DecResidualPrediction, TheReferenceResidualIsAdded)
{
    layer_[1].mbs[1].residual_prediction_flag = 0; // the walk stops there
    ASSERT_EQ(Decode(2, 3), ZEL_H264_STATUS_Success);
    const ZelVideoCodecImage &img = layer_[2].curPic->image;
    const ZelH264MbRecord &mb = layer_[2].mbs[3];
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) wrong += img.lumaOrigin[mb.lumaOffset + y * ZelInt32(img.lumaPitch) + x] != 110;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            wrong += img.uOrigin[mb.chromaOffset + y * ZelInt32(img.chromaPitch) + x] != 124;
            wrong += img.vOrigin[mb.chromaOffset + y * ZelInt32(img.chromaPitch) + x] != 134;
        }
    EXPECT_EQ(wrong, 0);
}

// The top layer works in place, its coefficients turned into its residual: its filter flags
// still tell the predicted residual (1) from coefficients of its own (2), of which it has none.
TEST_F(H264DecResidualPrediction, TopLayerFlagsAPredictedResidualWithoutCoefficients)
{
    layer_[1].mbs[0].residual_prediction_flag = 0; // one step, from layer 2's residual
    ASSERT_EQ(Decode(3, 0), ZEL_H264_STATUS_Success);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(layer_[3].mbs[0].nonZeroCoefs[b], 1) << "block " << b;
}

// Two 2:1 steps are what the resampling takes; a walk that would cross a third is refused
// before anything is written.
TEST_F(H264DecResidualPrediction, AThirdStepIsRefused)
{
    layer_[1].mbs[0].residual_prediction_flag = 0;
    EXPECT_EQ(Decode(3, 0), ZEL_H264_STATUS_Success) << "two steps";
    layer_[1].mbs[0].residual_prediction_flag = 1;
    const ZelVideoCodecImage &img = layer_[3].curPic->image;
    const ZelH264MbRecord &mb = layer_[3].mbs[9];
    img.lumaOrigin[mb.lumaOffset] = 7;
    EXPECT_EQ(Decode(3, 9), ZEL_H264_STATUS_InvalidBitstream);
    EXPECT_EQ(img.lumaOrigin[mb.lumaOffset], 7);
}

// A base layer, a layer above it at the same resolution (upper) and a layer of its own (alone),
// each of 2x2 macroblocks over a flat reference picture (luma 100, chroma 128, margins included),
// the base layer's coefficient picture cleared: the upper macroblock, taking from the base what
// the lone one codes itself, must reconstruct as the lone one does.
template <class Base>
class EqualResolutionLayers : public Base {
protected:
    void Build(bool levelPrediction)
    {
        sps_.pic_width_in_mbs_minus1 = sps_.pic_height_in_map_units_minus1 = 1;
        sps_.max_num_ref_frames = 1;
        for (ZelH264DecSLyrData *l : {&base_, &upper_, &alone_}) {
            l->sps = &sps_;
            l->pps = &pps_;
        }
        base_.upperLayer = &upper_;
        upper_.refLayer = &base_;
        upper_.tcoeff_level_prediction_flag = levelPrediction ? 1 : 0;
        for (ZelH264DecSLyrData *l : {&base_, &upper_, &alone_}) {
            ASSERT_EQ(ZelH264DecSLyrDataConstruct(l, ledger_), l);
            built_.push_back(l);
            l->curPic = l->frameList->images[0];
            ZelH264CodecImage *ref = l->frameList->images[1];
            const ZelVideoCodecImage &img = ref->image;
            for (ZelInt32 y = -32; y < 64; ++y)
                for (ZelInt32 x = -32; x < 64; ++x) img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = 100;
            for (ZelInt32 y = -16; y < 32; ++y)
                for (ZelInt32 x = -16; x < 32; ++x) img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = 128;
            l->frameList->refPicList0[0] = ref;
        }
        const ZelVideoCodecImage &bt = *base_.tcoeffImg;
        for (ZelUint32 y = 0; y < 32; ++y) std::fill_n(bt.lumaOriginS16 + y * bt.lumaPitch, 32, ZelInt16(0));
        for (ZelUint32 y = 0; y < 16; ++y) {
            std::fill_n(bt.uOriginS16 + y * bt.chromaPitch, 16, ZelInt16(0));
            std::fill_n(bt.vOriginS16 + y * bt.chromaPitch, 16, ZelInt16(0));
        }
    }
    void TearDown() override
    {
        for (ZelH264DecSLyrData *l : {&upper_, &alone_, &base_})
            if (std::find(built_.begin(), built_.end(), l) != built_.end()) ZelH264DecSLyrDataDestruct(l);
    }

    static void Inter(ZelH264MbRecord &mb, ZelUint8 cbp, ZelUint8 residualPrediction)
    {
        mb.mode = ZEL_H264_MB_INTER;
        mb.mb_type = 0;
        mb.coded_block_pattern = cbp;
        mb.residual_prediction_flag = residualPrediction;
    }
    // Macroblock 0 of a layer at QP 30 with one reference picture.
    static ZelH264Status Decode(ZelH264DecSLyrData &l, ZelH264DecContext &ctx)
    {
        ctx.sliceQpY = 30;
        ZelH264DecContextTakeReferences(&ctx, &l, 1);
        ZelH264SliceSetMb_(&ctx.slice, 0, 0, 2);
        return ZelDecodeMB(&ctx, &l, 0, false);
    }
    // The coefficient counts the parser leaves with the lone macroblock's levels: two in luma
    // block 0, one in Cr block 3 (the reconstruction of a layer on its own reads them).
    void CountAloneLevels()
    {
        ZelH264MbRecord &m = alone_.mbs[0];
        std::fill(std::begin(m.totalCoeff), std::end(m.totalCoeff), ZelUint8(0));
        for (ZelUint b = 0; b < (m.transform_size_8x8_flag ? 4u : 1u); ++b) m.totalCoeff[b] = 2;
        m.totalCoeff[16 + 4 + 3] = 1;
    }
    // The upper macroblock equals the lone one, and differs from the reference it predicts from.
    void ExpectUpperAsAlone(const char *residual)
    {
        const ZelVideoCodecImage &u = upper_.curPic->image, &a = alone_.curPic->image;
        int differ = 0, changed = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const ZelInt32 at = upper_.mbs[0].lumaOffset + y * ZelInt32(u.lumaPitch) + x;
                differ += u.lumaOrigin[at] != a.lumaOrigin[at];
                changed += u.lumaOrigin[at] != 100;
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const ZelInt32 at = upper_.mbs[0].chromaOffset + y * ZelInt32(u.chromaPitch) + x;
                differ += u.uOrigin[at] != a.uOrigin[at] || u.vOrigin[at] != a.vOrigin[at];
                changed += u.uOrigin[at] != 128 || u.vOrigin[at] != 128;
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(changed, 0) << residual;
    }

    ZelLedgerAllocator ledger_;
    ZelH264Sps sps_{};
    ZelH264Pps pps_{};
    ZelH264DecSLyrData base_{}, upper_{}, alone_{};
    std::vector<ZelH264DecSLyrData *> built_;
};

// tcoeff level prediction at equal QPs: a macroblock without levels of its own over a base with
// levels reconstructs exactly as a macroblock that codes those levels itself.
class H264DecLevelPrediction : public EqualResolutionLayers<testing::Test> {};

TEST_F(H264DecLevelPrediction, EqualQpsAddTheBaseLevels)
{
    ASSERT_NO_FATAL_FAILURE(Build(true));
    // The base macroblock's levels: luma block 0 DC 5 and its neighbour -3, Cb DC 4 in block 0,
    // Cr level 2 inside block 3.
    const ZelVideoCodecImage &bt = *base_.tcoeffImg;
    ZelH264MbRecord &b = base_.mbs[0];
    bt.lumaOriginS16[b.lumaOffset] = 5;
    bt.lumaOriginS16[b.lumaOffset + 1] = -3;
    bt.uOriginS16[b.chromaOffset] = 4;
    bt.vOriginS16[b.chromaOffset + 5 + 5 * ZelInt32(bt.chromaPitch)] = 2;
    b.mode = ZEL_H264_MB_INTER;
    b.qp = 30;
    b.qpCb = b.qpCr = 29;
    b.dbCbp = 0x21;

    auto ctx = std::make_unique<ZelH264DecContext>();
    Inter(upper_.mbs[0], 0, 1);
    ASSERT_EQ(Decode(upper_, *ctx), ZEL_H264_STATUS_Success);
    EXPECT_EQ(upper_.mbs[0].dbCbp, 0x21);
    // The filter's flags over a reference layer: residual (1) and scaled coefficients (2).
    EXPECT_EQ(upper_.mbs[0].nonZeroCoefs[0], 3);
    EXPECT_EQ(upper_.mbs[0].nonZeroCoefs[15], 0);

    auto own = std::make_unique<ZelH264DecContext>();
    own->lumaCoefs[0] = 5;
    own->lumaCoefs[1] = -3;
    own->chromaDcCoefs[0][0] = 4;
    own->crCoefs[5 + 5 * 8] = 2;
    Inter(alone_.mbs[0], 0x21, 0);
    CountAloneLevels();
    ASSERT_EQ(Decode(alone_, *own), ZEL_H264_STATUS_Success);
    ExpectUpperAsAlone("the base levels left a residual");
}

// Refinement at equal resolution (QP 30, where dequantisation is linear): the reference layer's
// kept scaled coefficients and this macroblock's own add up to what the summed levels give.
// With an 8x8 transform in the base the refined macroblock inherits it (flag 2) and transforms
// the sum as 8x8 blocks; the upper macroblock's own 8x8 flag is ignored without luma of its own.
class H264DecRefinement : public EqualResolutionLayers<testing::TestWithParam<ZelUint8>> {};

TEST_P(H264DecRefinement, ScaledCoefficientsAddUp)
{
    const ZelUint8 base8x8 = GetParam();
    ASSERT_NO_FATAL_FAILURE(Build(false));
    const ZelVideoCodecImage &bt = *base_.tcoeffImg;
    // The reference layer's macroblock: levels in its coefficient picture, chroma DC in the context.
    auto bctx = std::make_unique<ZelH264DecContext>();
    bt.lumaOriginS16[base_.mbs[0].lumaOffset] = 5;
    bt.lumaOriginS16[base_.mbs[0].lumaOffset + 1] = -3;
    bt.vOriginS16[base_.mbs[0].chromaOffset + 5 + 5 * ZelInt32(bt.chromaPitch)] = 2;
    bctx->chromaDcCoefs[0][0] = 4;
    Inter(base_.mbs[0], 0x21, 0);
    base_.mbs[0].transform_size_8x8_flag = base8x8;
    ASSERT_EQ(Decode(base_, *bctx), ZEL_H264_STATUS_Success);

    auto uctx = std::make_unique<ZelH264DecContext>();
    uctx->chromaDcCoefs[0][0] = 1;
    Inter(upper_.mbs[0], 0x10, 1);
    upper_.mbs[0].transform_size_8x8_flag = ZelUint8(1 - base8x8);
    ASSERT_EQ(Decode(upper_, *uctx), ZEL_H264_STATUS_Success);
    EXPECT_EQ(upper_.mbs[0].transform_size_8x8_flag, base8x8 ? 2 : 0);
    // The scaled-coefficient flag counts per 8x8 block with the 8x8 transform.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(upper_.mbs[0].nonZeroCoefs[b] & 2, b == 0 || base8x8 ? 2 : 0) << b;
    EXPECT_EQ(upper_.mbs[0].nonZeroCoefs[4], 0);

    auto actx = std::make_unique<ZelH264DecContext>();
    actx->lumaCoefs[0] = 5;
    actx->lumaCoefs[1] = -3;
    actx->crCoefs[5 + 5 * 8] = 2;
    actx->chromaDcCoefs[0][0] = 5;
    Inter(alone_.mbs[0], 0x21, 0);
    alone_.mbs[0].transform_size_8x8_flag = base8x8;
    CountAloneLevels();
    ASSERT_EQ(Decode(alone_, *actx), ZEL_H264_STATUS_Success);
    ExpectUpperAsAlone("");
}

INSTANTIATE_TEST_SUITE_P(BaseTransform, H264DecRefinement, testing::Values(ZelUint8(0), ZelUint8(1)));

// Refinement of chroma DC levels whose scaled values exceed 16 bits at QPc 29 (factor 208): the
// reference layer's 32-bit values add up as the summed levels give, whichever layer's value is
// beyond 16 bits (160 x 208 = 33280, whose transformed half 16640 still fits).
class H264DecRefinementChromaDc : public EqualResolutionLayers<testing::Test> {};

TEST_F(H264DecRefinementChromaDc, ScaledValuesBeyond16BitsAddUp)
{
    struct Case {
        ZelInt16 base, upper;
    };
    for (const Case k : {Case{160, -10}, Case{-160, 10}, Case{100, 58}, Case{-157, -1}}) {
        SCOPED_TRACE(testing::Message() << "base " << k.base << " upper " << k.upper);
        ASSERT_NO_FATAL_FAILURE(Build(false));
        auto bctx = std::make_unique<ZelH264DecContext>();
        bctx->chromaDcCoefs[0][0] = k.base;
        bctx->chromaDcCoefs[1][3] = ZelInt16(-k.base);
        Inter(base_.mbs[0], 0x10, 0);
        ASSERT_EQ(Decode(base_, *bctx), ZEL_H264_STATUS_Success);

        auto uctx = std::make_unique<ZelH264DecContext>();
        uctx->chromaDcCoefs[0][0] = k.upper;
        uctx->chromaDcCoefs[1][3] = ZelInt16(-k.upper);
        Inter(upper_.mbs[0], 0x10, 1);
        ASSERT_EQ(Decode(upper_, *uctx), ZEL_H264_STATUS_Success);

        auto actx = std::make_unique<ZelH264DecContext>();
        actx->chromaDcCoefs[0][0] = ZelInt16(k.base + k.upper);
        actx->chromaDcCoefs[1][3] = ZelInt16(-(k.base + k.upper));
        Inter(alone_.mbs[0], 0x10, 0);
        ASSERT_EQ(Decode(alone_, *actx), ZEL_H264_STATUS_Success);
        ExpectUpperAsAlone("");
        TearDown();
        built_.clear();
        base_ = upper_ = alone_ = ZelH264DecSLyrData{};
    }
}

// Single-loop decoding: the reference layer leaves its inter macroblock's samples alone and
// dequantises nothing of it; the layer above, refining from it, dequantises the base itself and
// reconstructs exactly what multiple-loop decoding gives.
TEST(H264DecSingleLoop, SameEnhancementAsMultipleLoops)
{
    ZelLedgerAllocator ledger;
    ZelH264Sps sps{};
    sps.pic_width_in_mbs_minus1 = sps.pic_height_in_map_units_minus1 = 1;
    sps.max_num_ref_frames = 1;
    ZelH264Pps pps{};
    ZelUint8 result[2][16 * 16 + 2 * 8 * 8] = {};
    for (int single = 0; single < 2; ++single) {
        SCOPED_TRACE(single);
        ZelH264DecSLyrData base{}, upper{};
        for (ZelH264DecSLyrData *l : {&base, &upper}) {
            l->sps = &sps;
            l->pps = &pps;
        }
        base.upperLayer = &upper;
        upper.refLayer = &base;
        for (ZelH264DecSLyrData *l : {&base, &upper}) {
            ASSERT_EQ(ZelH264DecSLyrDataConstruct(l, ledger), l);
            l->curPic = l->frameList->images[0];
            for (int i = 0; i < 2; ++i) {
                const ZelVideoCodecImage &img = l->frameList->images[i]->image;
                const ZelUint8 v = i == 0 ? 77 : 100; // the picture being decoded, its reference
                for (ZelInt32 y = -32; y < 64; ++y)
                    for (ZelInt32 x = -32; x < 64; ++x) img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = v;
                for (ZelInt32 y = -16; y < 32; ++y)
                    for (ZelInt32 x = -16; x < 32; ++x)
                        img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = v;
            }
            l->frameList->refPicList0[0] = l->frameList->images[1];
        }
        for (const ZelVideoCodecImage *img : {base.tcoeffImg, base.resReconImg}) {
            for (ZelUint32 y = 0; y < 32; ++y) std::fill_n(img->lumaOriginS16 + y * img->lumaPitch, 32, ZelInt16(0));
            for (ZelUint32 y = 0; y < 16; ++y) {
                std::fill_n(img->uOriginS16 + y * img->chromaPitch, 16, ZelInt16(0));
                std::fill_n(img->vOriginS16 + y * img->chromaPitch, 16, ZelInt16(0));
            }
        }
        const ZelVideoCodecImage &bt = *base.tcoeffImg;
        ZelH264MbRecord &b = base.mbs[0];
        bt.lumaOriginS16[b.lumaOffset + 2 * ZelInt32(bt.lumaPitch)] = 9;
        bt.uOriginS16[b.chromaOffset + 1] = -4;
        b.mode = ZEL_H264_MB_INTER;
        b.coded_block_pattern = 0x21;
        auto bctx = std::make_unique<ZelH264DecContext>();
        bctx->sliceQpY = 32;
        ZelH264DecContextTakeReferences(bctx.get(), &base, 1);
        bctx->chromaDcCoefs[1][2] = 3;
        ZelH264SliceSetMb_(&bctx->slice, 0, 0, 2);
        ASSERT_EQ(ZelDecodeMB(bctx.get(), &base, 0, single != 0), ZEL_H264_STATUS_Success);
        const ZelVideoCodecImage &bp = base.curPic->image;
        if (single) {
            EXPECT_EQ(bp.lumaOrigin[b.lumaOffset], 77) << "no prediction, no reconstruction";
            EXPECT_EQ(base.resReconImg->lumaOriginS16[b.lumaOffset + 2 * ZelInt32(bt.lumaPitch)], 0) << "not dequantised";
        } else {
            EXPECT_NE(bp.lumaOrigin[b.lumaOffset], 77);
        }

        ZelH264MbRecord &u = upper.mbs[0];
        u.mode = ZEL_H264_MB_INTER;
        u.coded_block_pattern = 0x20;
        u.residual_prediction_flag = 1;
        auto uctx = std::make_unique<ZelH264DecContext>();
        uctx->sliceQpY = 32;
        ZelH264DecContextTakeReferences(uctx.get(), &upper, 1);
        uctx->cbCoefs[1 + 8] = 2;
        ZelH264SliceSetMb_(&uctx->slice, 0, 0, 2);
        ASSERT_EQ(ZelDecodeMB(uctx.get(), &upper, 0, single != 0), ZEL_H264_STATUS_Success);
        const ZelVideoCodecImage &up = upper.curPic->image;
        ZelUint8 *out = result[single];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) *out++ = up.lumaOrigin[u.lumaOffset + y * ZelInt32(up.lumaPitch) + x];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                *out++ = up.uOrigin[u.chromaOffset + y * ZelInt32(up.chromaPitch) + x];
                *out++ = up.vOrigin[u.chromaOffset + y * ZelInt32(up.chromaPitch) + x];
            }
        for (ZelH264DecSLyrData *l : {&upper, &base}) ZelH264DecSLyrDataDestruct(l);
    }
    EXPECT_EQ(std::memcmp(result[0], result[1], sizeof result[0]), 0);
    EXPECT_NE(result[0][2 * 16], 100) << "the base residual reached the layer above";
}

} // namespace
} // namespace h264_dec_inter_layer_test
