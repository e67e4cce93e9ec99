// Layer finishing on small layer records with real frame lists: when a picture is deblocked and
// when it is only extended into its margins, the second pass of two-stage pictures, storage in
// the decoded picture buffer with the picture order count reset of memory_management_control_
// operation 5, and abandoning the layer being decoded. (Deblocked output against a real peer:
// ZelH264DecCabacPeerX264_test.cpp.)
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecLayer.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_dec_layer_test {
namespace {

// A 2x2-macroblock layer whose intra macroblocks are decoded, each filled flat with its own
// value so that deblocking visibly changes the samples along every macroblock edge.
class H264DecLayer : public testing::Test {
protected:
    void SetUp() override
    {
        sps_.pic_width_in_mbs_minus1 = 1;
        sps_.pic_height_in_map_units_minus1 = 1;
        sps_.max_num_ref_frames = 2;
        s_.sps = &sps_;
        s_.pps = &pps_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&s_, ledger_), &s_);
        s_.curPic = s_.frameList->images[0];
        for (ZelUint32 a = 0; a < s_.numMbs; ++a) {
            ZelH264MbRecord &mb = s_.mbs[a];
            mb.mode = ZEL_H264_MB_INTRA16x16;
            mb.deblockQp = mb.deblockQpCb = mb.deblockQpCr = 40;
            mb.decoded = 1;
            mb.deblocked = 0;
            mb.disable_deblocking_filter_idc = 0;
            s_.mbAvailMap[a] = ZelUint8((a % 2 ? ZEL_H264_AVAIL_A : 0) | (a >= 2 ? ZEL_H264_AVAIL_B : 0));
        }
        s_.decodedMbs = s_.numMbs;
        s_.finished = 0;
        Fill();
    }
    void TearDown() override { ZelH264DecSLyrDataDestruct(&s_); }

    void Fill()
    {
        const ZelVideoCodecImage &img = s_.curPic->image;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = ZelUint8(60 + 20 * (x / 16 + 2 * (y / 16)));
    }
    ZelUint8 Luma(int x, int y) const
    {
        const ZelVideoCodecImage &img = s_.curPic->image;
        return img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x];
    }
    bool Filtered() const { return Luma(15, 4) != 60 || Luma(16, 4) != 80; }

    ZelLedgerAllocator ledger_;
    ZelH264Sps sps_{};
    ZelH264Pps pps_{};
    ZelH264DecSLyrData s_{};
    ZelH264DecSLyrData upper_{};
};

// A layer with a layer above is deblocked only when its picture is complete or not begun; its
// margins are extended in every case.
TEST_F(H264DecLayer, PartlyDecodedLayerUnderAnotherIsOnlyPadded)
{
    s_.upperLayer = &upper_;
    s_.decodedMbs = 2;
    ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &s_, true, false, false, false), ZEL_H264_STATUS_Success);
    EXPECT_FALSE(Filtered());
    EXPECT_EQ(Luma(-5, 3), Luma(0, 3)) << "margin extended";
    EXPECT_EQ(Luma(40, 31), Luma(31, 31));
    EXPECT_EQ(s_.finished, 1);

    s_.finished = 0;
    s_.decodedMbs = s_.numMbs;
    ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &s_, true, false, false, false), ZEL_H264_STATUS_Success);
    EXPECT_TRUE(Filtered());
    EXPECT_EQ(Luma(-5, 3), Luma(0, 3));
}

// Under an intra picture, an inter picture of a layer whose PPS does not constrain intra
// prediction is left to the layer above's preparation; every other layer is filtered.
TEST_F(H264DecLayer, WhichLayersTheFilterLeaves)
{
    struct Case {
        bool upper;
        ZelUint8 upperIntra, ownIntra, constrained;
        bool filtered;
    };
    const Case cases[] = {{true, 1, 0, 0, false}, {true, 1, 0, 1, true}, {true, 1, 1, 0, true},
                          {true, 0, 0, 0, true},  {false, 1, 0, 0, true}};
    for (const Case &c : cases) {
        Fill();
        for (ZelUint32 a = 0; a < s_.numMbs; ++a) s_.mbs[a].deblocked = 0;
        s_.upperLayer = c.upper ? &upper_ : nullptr;
        upper_.intraPicture = c.upperIntra;
        s_.intraPicture = c.ownIntra;
        pps_.constrained_intra_pred_flag = c.constrained;
        ZelDeblockLayer_(nullptr, &s_, false, false);
        EXPECT_EQ(Filtered(), c.filtered) << c.upper << int(c.upperIntra) << int(c.ownIntra) << int(c.constrained);
    }
}

// Slice boundaries of a two-stage picture are filtered once the picture is finished for good:
// a partial finish neither runs that pass nor marks the layer finished.
TEST_F(H264DecLayer, SecondPassOnlyOnACompleteFinish)
{
    // Two slices (macroblocks 0-1 and 2-3) that leave their boundary to the second pass.
    for (ZelUint32 a = 0; a < s_.numMbs; ++a) s_.mbs[a].disable_deblocking_filter_idc = 3;
    s_.mbAvailMap[2] = 0;
    s_.mbAvailMap[3] = ZEL_H264_AVAIL_A;
    auto across = [&] { return Luma(4, 15) != 60 || Luma(4, 16) != 100; };
    ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &s_, true, false, true, false), ZEL_H264_STATUS_Success);
    EXPECT_TRUE(Filtered()) << "edges inside the slices";
    EXPECT_FALSE(across()) << "the slice boundary waits";
    EXPECT_EQ(s_.finished, 0);
    EXPECT_EQ(s_.secondDeblockDone, 0);
    ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &s_, true, false, false, false), ZEL_H264_STATUS_Success);
    EXPECT_TRUE(across());
    EXPECT_EQ(s_.finished, 1);
    EXPECT_EQ(s_.secondDeblockDone, 1);
}

// A reference picture goes into the decoded picture buffer; memory_management_control_operation
// 5 resets the picture order count state of the layer and of its sibling.
TEST_F(H264DecLayer, ReferencePicturesAreStored)
{
    ZelH264DecSLyrData sibling{};
    s_.sibling = &sibling;
    // The sibling goes with this test's frame, before the fixture's layer is destroyed.
    struct Unlink {
        ZelH264DecSLyrData *layer;
        ~Unlink() { layer->sibling = nullptr; }
    } unlink{&s_};
    for (ZelH264DecSLyrData *r : {&s_, &sibling}) {
        r->prevPicOrderCntMsb = 64;
        r->prevPicOrderCntLsb = 12;
        r->frameNumOffset = 16;
    }
    s_.curPic->isReference = 1;
    s_.prepared = 1;
    ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &s_, true, false, false, false), ZEL_H264_STATUS_Success);
    EXPECT_EQ(s_.frameList->numShortTerm, 1);
    EXPECT_EQ(s_.frameList->shortTermList[0], s_.curPic);
    EXPECT_EQ(s_.prepared, 0) << "the insertion clears the preparation flag";
    EXPECT_EQ(sibling.prevPicOrderCntMsb, 64) << "no reset without operation 5";

    // The next picture ends with operation 5.
    s_.curPic = s_.frameList->images[1];
    s_.curPic->isReference = 1;
    s_.curPic->frameNum = 1;
    s_.frameNum = 1;
    s_.prepared = 1;
    s_.finished = 0;
    s_.adaptive_ref_pic_marking_mode_flag = 1;
    s_.memory_management_control_operation[0] = 5;
    ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &s_, true, false, false, false), ZEL_H264_STATUS_Success);
    for (ZelH264DecSLyrData *r : {&s_, &sibling}) {
        EXPECT_EQ(r->prevPicOrderCntMsb, 0);
        EXPECT_EQ(r->prevPicOrderCntLsb, 0);
        EXPECT_EQ(r->frameNumOffset, 0);
    }

    // A late-decoded chain that is not IDR stores nothing.
    const ZelInt32 stored = s_.frameList->numShortTerm;
    s_.curPic = s_.frameList->images[2];
    s_.curPic->isReference = 1;
    s_.memory_management_control_operation[0] = 0;
    s_.adaptive_ref_pic_marking_mode_flag = 0;
    ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &s_, true, true, false, false), ZEL_H264_STATUS_Success);
    EXPECT_EQ(s_.frameList->numShortTerm, stored);
}

// A quality layer that asks for it stores its base-quality layer's picture as base
// representation beside its own, and the walk ends below the base-quality layer.
TEST_F(H264DecLayer, BaseRepresentationOfAQualityLayer)
{
    ZelH264DecSLyrData q{};
    q.nalHeader.quality_id = 1;
    q.refLayer = &s_;
    s_.upperLayer = &q;
    q.frameList = s_.frameList;
    q.curPic = s_.frameList->images[1];
    q.curPic->isReference = 1;
    q.store_ref_base_pic_flag = 1;
    q.prepared = 1;
    s_.curPic->isReference = 1;
    s_.prepared = 1;
    ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &q, false, false, false, false), ZEL_H264_STATUS_Success);
    EXPECT_EQ(s_.curPic->baseRefMarked, 1) << "the base representation";
    EXPECT_EQ(q.curPic->refMarked, 1);
    EXPECT_TRUE(Filtered()) << "the base-quality picture is complete: deblocked";
    EXPECT_EQ(q.finished, 1);
    EXPECT_EQ(s_.finished, 0) << "the walk continues below the base-quality layer only";
}

// A quality layer's slices carry no reference marking: its picture (the base-quality picture
// refined in place) is stored with the marking of the base-quality layer's slices. Here the base
// ends with memory_management_control_operation 5, which resets the quality layer's picture
// order count state when the picture is stored.
TEST_F(H264DecLayer, AQualityLayersPictureIsStoredWithItsBaseQualityMarking)
{
    ZelH264DecSLyrData q{};
    q.nalHeader.quality_id = 1;
    q.refLayer = &s_;
    s_.upperLayer = &q;
    q.frameList = s_.frameList;
    q.curPic = s_.curPic;
    q.frameNum = s_.frameNum;
    q.curPic->isReference = 1;
    q.prepared = 1;
    q.prevPicOrderCntMsb = 64;
    q.prevPicOrderCntLsb = 12;
    q.frameNumOffset = 16;
    s_.adaptive_ref_pic_marking_mode_flag = 1;
    s_.memory_management_control_operation[0] = 5;
    ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &q, false, false, false, false), ZEL_H264_STATUS_Success);
    EXPECT_EQ(s_.frameList->numShortTerm, 1);
    EXPECT_EQ(s_.frameList->shortTermList[0], q.curPic);
    EXPECT_EQ(q.prevPicOrderCntMsb, 0) << "the base-quality slices' operation 5";
    EXPECT_EQ(q.prevPicOrderCntLsb, 0);
    EXPECT_EQ(q.frameNumOffset, 0);
}

// Abandoning takes the layer being decoded, or every layer when none is, out of the picture
// lists and counts its picture as complete.
TEST_F(H264DecLayer, AbandonedLayersLeaveThePictureLists)
{
    auto d = std::make_unique<ZelH264Decoder>();
    std::memset(static_cast<void *>(d.get()), 0, sizeof *d);
    ZelH264DecSLyrData other{};
    d->maxSLyrs = 2;
    d->sLyrDataSibling[0] = &s_;
    d->sLyrDataSibling[1] = &other;
    d->currentSet = 0;
    for (ZelUint32 next : {0u, 6u}) {
        s_.frameList->shortTermList[0] = s_.frameList->images[3];
        s_.frameList->shortTermList[1] = s_.curPic;
        s_.frameList->numShortTerm = 2;
        s_.frameList->longTermList[0] = s_.curPic;
        s_.frameList->numLongTerm = 1;
        s_.decodedMbs = 1;
        s_.store_ref_base_pic_flag = 1;
        other.decodedMbs = 0;
        other.numMbs = 4;
        d->nextSLyr[1] = next;
        ZelAbandonCurrentLayers_(d.get(), true);
        EXPECT_EQ(s_.decodedMbs, s_.numMbs);
        EXPECT_EQ(s_.store_ref_base_pic_flag, 0);
        EXPECT_EQ(s_.frameList->numShortTerm, 1);
        EXPECT_EQ(s_.frameList->shortTermList[0], s_.frameList->images[3]);
        EXPECT_EQ(s_.frameList->shortTermList[1], nullptr);
        EXPECT_EQ(s_.frameList->numLongTerm, 0);
        EXPECT_EQ(other.decodedMbs, next == 0 ? 0u : 4u) << "every layer only when none is being decoded";
    }
}

} // namespace
} // namespace h264_dec_layer_test
