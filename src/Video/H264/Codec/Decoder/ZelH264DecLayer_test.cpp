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
        // The chroma of decoded macroblocks is written too: the filter reads both planes.
        for (int y = 0; y < 16; ++y) {
            std::memset(img.uOrigin + y * ZelInt32(img.chromaPitch), 128, 16);
            std::memset(img.vOrigin + y * ZelInt32(img.chromaPitch), 128, 16);
        }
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

// Picture order counts of the three types, each a row: the count kept before, the frame's own
// fields, what comes out. The last rows are a hostile stream's: offsets at the limits of their
// range and a frame number offset about to pass 2^31, whose sums wrap modulo 2^32 (the exact
// sum, reduced) instead of overflowing.
TEST_F(H264DecLayer, PictureOrderCountsOfTheThreeTypesAndTheirSumsModulo2To32)
{
    const auto wrapped = [](long long v) { return ZelInt32(ZelUint32(static_cast<unsigned long long>(v))); };
    constexpr long long kMax = 2147483647;
    struct Row {
        ZelUint8 type;
        std::vector<ZelInt32> cycle; // offset_for_ref_frame
        ZelInt32 nonRef, offsetBefore, prevRefFrameNum;
        ZelUint32 frameNum;
        bool idr, reference;
        ZelInt32 expected, offsetAfter;
    } rows[] = {
        {2, {}, 0, 0, 0, 5, false, true, 10, 0},
        {2, {}, 0, 0, 0, 5, false, false, 9, 0},
        {2, {}, 0, 48, 0, 5, true, true, 0, 0},
        {2, {}, 0, 0, 14, 1, false, true, 2 * 17, 16}, // the frame number wrapped (16 frame numbers)
        {1, {4, 2}, -1, 0, 0, 3, false, true, 6 + 4, 0},
        {1, {4, 2}, -1, 0, 0, 3, false, false, 4 + 2 - 1, 0},
        {1, {4, 2}, -1, 0, 0, 0, false, false, -1, 0},
        {1, {ZelInt32(kMax), ZelInt32(kMax)}, ZelInt32(-kMax), 0, 0, 15, false, true, wrapped(7 * 2 * kMax + kMax), 0},
        {1, {ZelInt32(kMax), ZelInt32(-kMax), ZelInt32(kMax)}, ZelInt32(-kMax), ZelInt32(kMax - 20), 15, 3, false, false,
         wrapped((kMax - 3) / 3 * kMax + kMax - kMax - kMax), wrapped(kMax - 20 + 16)},
        {2, {}, 0, ZelInt32(kMax - 10), 15, 3, false, false, wrapped(2 * (kMax - 10 + 16 + 3) - 1), wrapped(kMax - 10 + 16)},
    };
    sps_.log2_max_frame_num_minus4 = 0;
    for (const Row &r : rows) {
        sps_.pic_order_cnt_type = r.type;
        sps_.num_ref_frames_in_pic_order_cnt_cycle = ZelUint8(r.cycle.size());
        for (size_t k = 0; k < r.cycle.size(); ++k) sps_.offset_for_ref_frame[k] = r.cycle[k];
        sps_.offset_for_non_ref_pic = r.nonRef;
        s_.frameNumOffset = r.offsetBefore;
        s_.frameList->prevRefFrameNum = r.prevRefFrameNum;
        s_.frameNum = r.frameNum;
        s_.delta_pic_order_cnt[0] = 0;
        EXPECT_EQ(ZelH264DecPicOrderCount_(&s_, r.idr, r.reference), r.expected) << int(r.type) << " frame " << r.frameNum;
        EXPECT_EQ(s_.frameNumOffset, r.offsetAfter) << int(r.type) << " frame " << r.frameNum;
    }
    // Type 0: the most significant part follows the least's wraps both ways, and an IDR resets it.
    sps_.pic_order_cnt_type = 0;
    sps_.log2_max_pic_order_cnt_lsb_minus4 = 0;
    s_.sibling = nullptr;
    s_.prevPicOrderCntMsb = 0;
    s_.prevPicOrderCntLsb = 0;
    for (const auto &step : std::vector<std::pair<ZelUint16, ZelInt32>>{{6, 6}, {14, 14}, {2, 18}, {12, 12}, {5, 5}, {14, -2}}) {
        s_.pic_order_cnt_lsb = step.first;
        EXPECT_EQ(ZelH264DecPicOrderCount_(&s_, false, true), step.second) << step.first;
    }
    s_.prevPicOrderCntMsb = ZelInt32(kMax - 15);
    s_.prevPicOrderCntLsb = 14;
    s_.pic_order_cnt_lsb = 2;
    EXPECT_EQ(ZelH264DecPicOrderCount_(&s_, false, true), wrapped(kMax - 15 + 16 + 2));
    EXPECT_EQ(ZelH264DecPicOrderCount_(&s_, true, true), 0);
    EXPECT_EQ(s_.prevPicOrderCntMsb, 0);
}

} // namespace
} // namespace h264_dec_layer_test
