// Status texts and the encoder's SPS defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Video/H264/Common/ZelH264HighLevel.h"

TEST(H264Status, TextsAsWrittenAndOutOfRangeCodes)
{
    struct Case {
        ZelUint code;
        const char *text;
    };
    const Case codec[] = {
        {0, "Ok"},
        {1, "Unknown error"},
        {12, "Data buffer size too small"},
        {13, "# of PPS data buffer is too small"},
        {21, "Incomplete NAL unit"},
        {22, "Invalid NAL byte"},
        {34, "Unknown error"},
        {35, "Invalid bitstream"},
        {36, "Bitstream too large"},
        {50, "SEI num too large"},
        {51, "Invalid bitstream for supplemental enhancement information"},
        {53, "Decoder is currently using all of its available threads; need to wait until a thread is available"},
        {63, "Unsupported input frame type. Must be I420."},
        {64, "Unknown error"},
        {0xFFFFFFFFu, "Unknown error"},
    };
    for (const Case &c : codec) EXPECT_STREQ(ZelH264GetErrorString(c.code), c.text) << c.code;
    const Case sps[] = {
        {0, "Ok"},
        {1, "Invalid SPS ID"},
        {5, "Transform bypass not supported"},
        {6, "Scaling matix not supported"},
        {8, "Field coding is not supported"},
        {11, "Unsupported additional_extension_2"},
        {12, "General error"},
        {13, "Unknown error"},
        {0xFFFFFFFFu, "Unknown error"},
    };
    for (const Case &c : sps) EXPECT_STREQ(ZelH264GetSpsErrorString(c.code), c.text) << c.code;
}

TEST(H264Status, EveryCodeHasItsOwnTextButTheTwoUnknowns)
{
    // Each text but "Unknown error" names one code only: a shifted table would repeat one.
    for (ZelUint a = 0; a < ZEL_H264_STATUS_COUNT; ++a) {
        ASSERT_NE(ZelH264GetErrorString(a), nullptr);
        for (ZelUint b = a + 1; b < ZEL_H264_STATUS_COUNT; ++b) {
            if (a == 1 && b == 34) continue;
            EXPECT_STRNE(ZelH264GetErrorString(a), ZelH264GetErrorString(b)) << a << " " << b;
        }
    }
}

TEST(H264InitSps, LevelAtEveryBoundary)
{
    struct Case {
        ZelUint16 w, h;
        bool level22;
        ZelInt64 interval;
        ZelUint8 level;
    };
    const Case cases[] = {
        {11, 9, false, 33333333, 12},   // 99 macroblocks: 12 whatever the rate
        {11, 9, false, 1, 12},
        {10, 10, false, 66666665, 13},  // 100 macroblocks above 15 fps
        {10, 10, false, 66666666, 12},
        {22, 18, false, 33333333, 13},  // CIF
        {22, 18, false, 100000000, 12},
        {22, 18, true, 33333333, 22},
        {11, 9, true, 33333333, 22},
        {397, 1, false, 33333333, 30},
        {40, 30, false, 33333333, 30},  // 1200
        {1201, 1, false, 33333333, 40},
        {80, 46, false, 33333333, 40},  // 3680
        {3681, 1, false, 33333333, 50},
        {120, 68, true, 33333333, 50},
    };
    for (const Case &c : cases) {
        ZelH264Sps sps;
        ZelH264HighLevelInitSps(&sps, 66, 0, c.level22, 16u * c.w, 16u * c.h, c.w, c.h, 1, c.interval, 0);
        EXPECT_EQ(sps.level_idc, c.level) << c.w << "x" << c.h << " at " << c.interval;
    }
}

TEST(H264InitSps, DefaultsAndCropping)
{
    ZelH264Sps sps;
    std::memset(&sps, 0xA5, sizeof sps);
    ZelH264HighLevelInitSps(&sps, 83, 5, false, 1280, 720, 80, 45, 2, 33333333, 1);
    EXPECT_EQ(sps.profile_idc, 83);
    EXPECT_EQ(sps.seq_parameter_set_id, 5);
    EXPECT_EQ(sps.max_num_ref_frames, 2);
    EXPECT_EQ(sps.constraint_set5_flag, 1);
    EXPECT_EQ(sps.pic_order_cnt_type, 2);
    EXPECT_EQ(sps.log2_max_frame_num_minus4, 4);
    EXPECT_EQ(sps.gaps_in_frame_num_value_allowed_flag, 1);
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, 79);
    EXPECT_EQ(sps.pic_height_in_map_units_minus1, 44);
    EXPECT_EQ(sps.frame_cropping_flag, 0);
    EXPECT_EQ(sps.frame_crop_right_offset, 0);
    EXPECT_EQ(sps.direct_8x8_inference_flag, 1);
    EXPECT_EQ(sps.vui_parameters_present_flag, 0);
    EXPECT_EQ(sps.inter_layer_deblocking_filter_control_present_flag, 1);
    EXPECT_EQ(sps.chroma_phase_x_plus1_flag, 1);
    EXPECT_EQ(sps.chroma_phase_y_plus1, 1);
    EXPECT_EQ(sps.seq_ref_layer_chroma_phase_x_plus1_flag, 1);
    EXPECT_EQ(sps.seq_ref_layer_chroma_phase_y_plus1, 1);
    EXPECT_EQ(sps.svc_vui_parameters_present_flag, 0);
    EXPECT_EQ(sps.vui.nalHrd.cpb_cnt_minus1, 0); // cleared, not left from before
    EXPECT_EQ(sps.offset_for_ref_frame[255], 0);

    struct Crop {
        ZelUint w, h;
        ZelUint16 mbw, mbh;
        ZelUint16 right, bottom;
    };
    const Crop crops[] = {{100, 100, 7, 7, 6, 6}, {1920, 1080, 120, 68, 0, 4}, {175, 144, 11, 9, 1, 0}};
    for (const Crop &c : crops) {
        ZelH264HighLevelInitSps(&sps, 66, 0, false, c.w, c.h, c.mbw, c.mbh, 1, 33333333, 0);
        EXPECT_EQ(sps.frame_cropping_flag, 1) << c.w;
        EXPECT_EQ(sps.frame_crop_left_offset, 0);
        EXPECT_EQ(sps.frame_crop_top_offset, 0);
        EXPECT_EQ(sps.frame_crop_right_offset, c.right) << c.w;
        EXPECT_EQ(sps.frame_crop_bottom_offset, c.bottom) << c.h;
    }
}
