// The shared VP9 records: the status texts, the header's past-independence setup, the
// previous-frame record, the mode-information fills over a block and the interpolation-filter
// order conversion.
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(Vp9Types, StatusTextsAndTheUnknownRest)
{
    EXPECT_STREQ(ZelVp9GetErrorString(ZEL_VP9_STATUS_Ok), "Ok");
    EXPECT_STREQ(ZelVp9GetErrorString(ZEL_VP9_STATUS_NoReconBuffer), "No more recon image buffer is available");
    EXPECT_STREQ(ZelVp9GetErrorString(ZEL_VP9_STATUS_MissingRefPic),
                 "A ref pic is missing; might not be able to properly decode current pic");
    EXPECT_STREQ(ZelVp9GetErrorString(ZEL_VP9_STATUS_UnsupportedHeader), "Unsupported VP9 header");
    // Status 26 has no text although 27 does, so the lookup must cope with a gap inside the
    // numbering as well as with values outside it, such as 1000 and the negative -1.
    EXPECT_STREQ(ZelVp9GetErrorString(26), "Unknown error");
    EXPECT_STREQ(ZelVp9GetErrorString(27), "Unsupported input frame type. Must be I420.");
    EXPECT_STREQ(ZelVp9GetErrorString(1), "Reconfigure has failed. Safely reverted to previous configuration.");
    EXPECT_STREQ(ZelVp9GetErrorString(36), "Unknown error");
    EXPECT_STREQ(ZelVp9GetErrorString(1000), "Unknown error");
    EXPECT_STREQ(ZelVp9GetErrorString(-1), "Unknown error");
}

TEST(Vp9Types, PastIndependenceResetsTheHeaderSideOnly)
{
    ZelVp9Hdr h;
    // Filling every byte with 0x5A makes both outcomes visible: a field the setup clears reads 0,
    // and a one-byte field it leaves alone still reads 0x5A. A zeroed header would hide a missing
    // reset.
    std::memset(&h, 0x5A, sizeof h);
    ZelVp9HdrSetupPastIndependence(&h);
    EXPECT_EQ(h.segmentation_abs_or_delta_update, 0);
    for (int s = 0; s < ZEL_VP9_MAX_SEGMENTS; ++s) {
        for (int f = 0; f < ZEL_VP9_SEG_LVL_MAX; ++f) {
            EXPECT_EQ(h.feature_enabled[s][f], 0);
            EXPECT_EQ(h.feature_value[s][f], 0);
        }
    }
    EXPECT_EQ(h.loop_filter_delta_enabled, 1);
    // The deltas are widened to int before the comparison, so the two -1 entries only match if the
    // fields are signed.
    EXPECT_EQ(std::vector<int>(h.loop_filter_ref_deltas, h.loop_filter_ref_deltas + 4), std::vector<int>({1, 0, -1, -1}));
    EXPECT_EQ(h.loop_filter_mode_deltas[0], 0);
    EXPECT_EQ(h.loop_filter_mode_deltas[1], 0);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(h.ref_frame_sign_bias[r], 0);
    EXPECT_EQ(h.frame_context_idx, 0) << "an independent frame codes with context 0";
    EXPECT_EQ(h.pastIndependence, 1);
    // What the setup does not own keeps its value.
    EXPECT_EQ(h.base_q_idx, 0x5A);
    EXPECT_EQ(h.segmentation_enabled, 0x5A);
    EXPECT_EQ(h.refresh_frame_flags, 0x5A);
}

TEST(Vp9Types, PreviousFrameInfoTakesTheHeaderFlagsAndTheSize)
{
    ZelVp9Hdr h{};
    h.frame_type = ZEL_VP9_NON_KEY_FRAME;
    h.show_frame = 1;
    h.frameIsIntra = 0;
    ZelVp9PrevFrameInfo info{};
    ZelVp9PrevFrameInfoSet(&info, &h, 640, 360);
    EXPECT_EQ(info.frame_type, ZEL_VP9_NON_KEY_FRAME);
    EXPECT_EQ(info.show_frame, 1);
    EXPECT_EQ(info.frameIsIntra, 0);
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.height, 360u);
}

// A 16 x 16-unit grid (two superblocks across); the block starts at unit (row 2, column 3).
struct FillCase {
    // Sizes are log2 of the pixel dimensions and a unit is 8 pixels, so across = 1 << (widthLog2 -
    // 3): 3 gives 1 unit, 4 gives 2 and 6 gives 8.
    ZelUint32 widthLog2, heightLog2;
    int across, down;
};

TEST(Vp9Types, FillsCopyTheFirstUnitOverExactlyTheBlock)
{
    // The arrays hold 12 rows of 16 units. The largest block, 8 x 8 from row 2 and column 3, ends
    // at row 9 and column 10, which leaves untouched units on all four sides to catch an overrun.
    constexpr ZelUint32 kStride = 16;
    for (const FillCase k : {FillCase{3, 3, 1, 1}, FillCase{4, 3, 2, 1}, FillCase{3, 4, 1, 2}, FillCase{5, 5, 4, 4},
                             FillCase{6, 6, 8, 8}, FillCase{6, 5, 8, 4}}) {
        // The trace packs both logs into one number: 65 in a failure message means widthLog2 6 and
        // heightLog2 5.
        SCOPED_TRACE(k.widthLog2 * 10 + k.heightLog2);
        std::vector<ZelVp9Mi> mi(kStride * 12);
        std::vector<ZelVp9MiInter> inter(kStride * 12), interBoth(kStride * 12);
        std::vector<ZelVp9Mi> miBoth(kStride * 12);
        for (std::size_t i = 0; i < mi.size(); ++i) {
            mi[i] = ZelVp9Mi{};
            // The background values, qindex 1 and reference -1, differ from the block's 77 and
            // ZEL_VP9_LAST_FRAME, so one field per record tells a filled unit from an untouched
            // one.
            mi[i].qindex = 1;
            inter[i] = ZelVp9MiInter{};
            inter[i].ref_frame[0] = -1;
        }
        miBoth = mi;
        interBoth = inter;
        const std::size_t first = 2 * kStride + 3;
        ZelVp9Mi block{};
        block.segment_id = 5;
        block.tx_size = 2;
        block.y_modes[3] = ZEL_VP9_TM_PRED;
        block.depth = 1;
        block.qindex = 77;
        ZelVp9MiInter motion{};
        motion.ref_frame[0] = ZEL_VP9_LAST_FRAME;
        motion.mv[3][0] = {-12, 34};
        // The fills take their source from the block's first unit in the array itself, so the
        // record has to be stored there before they are called.
        mi[first] = miBoth[first] = block;
        inter[first] = interBoth[first] = motion;
        ZelVp9MiFillBlock_(&mi[first], kStride, k.widthLog2, k.heightLog2);
        ZelVp9MiInterFillBlock_(&inter[first], kStride, k.widthLog2, k.heightLog2);
        // The combined fill works on its own pair of arrays, which must end up byte for byte equal
        // to the results of the two separate fills.
        ZelVp9MiBothFillBlock_(&miBoth[first], &interBoth[first], kStride, k.widthLog2, k.heightLog2);
        int copied = 0;
        for (std::size_t i = 0; i < mi.size(); ++i) {
            // Position relative to the block's first unit, negative above or left of it: i = 52 is
            // row 3, column 4, hence r = 1, c = 1, which is inside a 2 x 2 block but outside a 2 x
            // 1 one.
            const int r = int(i / kStride) - 2, c = int(i % kStride) - 3;
            const bool inside = r >= 0 && r < k.down && c >= 0 && c < k.across;
            EXPECT_EQ(mi[i].qindex, inside ? 77 : 1) << i;
            EXPECT_EQ(inter[i].ref_frame[0], inside ? ZEL_VP9_LAST_FRAME : -1) << i;
            EXPECT_EQ(std::memcmp(&mi[i], &miBoth[i], sizeof mi[i]), 0) << i;
            EXPECT_EQ(std::memcmp(&inter[i], &interBoth[i], sizeof inter[i]), 0) << i;
            if (inside) {
                EXPECT_EQ(std::memcmp(&mi[i], &block, sizeof block), 0) << i;
                EXPECT_EQ(inter[i].mv[3][0].y, 34) << i;
                copied += i != first;
            }
        }
        // Guards the loop itself: the whole block must have been visited inside the grid. The
        // first unit is the source and is not counted, so an 8 x 4 block gives 31.
        EXPECT_EQ(copied, k.across * k.down - 1);
    }
}

TEST(Vp9Types, InterpolationFiltersConvertToTheSwitchableOrderAndBack)
{
    // Smooth is 0 here and 1 in the switchable order; regular the other way; sharp and bilinear stay.
    const ZelUint8 want[4] = {1, 0, 2, 3};
    for (ZelUint8 v = 0; v < 4; ++v) {
        // The value is streamed as int because a ZelUint8 would print as a character.
        EXPECT_EQ(ZelVp9InterFilterToSwitchable(v), want[v]) << int(v);
        EXPECT_EQ(ZelVp9InterFilterToSwitchable(ZelVp9InterFilterToSwitchable(v)), v) << int(v);
    }
    // The adaptation copies whole contexts by sizeof, so padding or an added field would show up
    // here as a changed size.
    EXPECT_EQ(sizeof(ZelVp9FrameContext), 2039u);
}

} // namespace
