// Status texts and the encoder's SPS defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Video/H264/Common/ZelH264HighLevel.h"

// Looks texts up by bare number, without the enumerator names, so a renumbered enumeration can't
// hide a moved text. Both tables are probed at the last valid code and at the first one behind it.
TEST(H264Status, TextsAsWrittenAndOutOfRangeCodes)
{
    struct Case {
        ZelUint code;
        const char *text;
    };
    // Many rows are neighbours, such as 12 and 13 or 21 and 22, so a slip by one row shows up as
    // the wrong text. 63 is the last code with a row of its own; 64 and the largest 32-bit value
    // must reach the fallback instead of reading behind the table.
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
    // EXPECT_STREQ compares the characters, not the pointers, and a null result fails the check
    // instead of crashing it. The code is streamed because the loop would otherwise not tell which
    // row failed.
    for (const Case &c : codec) EXPECT_STREQ(ZelH264GetErrorString(c.code), c.text) << c.code;
    // The SPS table ends at 12, so 13 is the first code that must fall back. "Unknown error" isn't
    // a row of that table, which makes it a clear sign of the fallback here, unlike in the codec
    // table, where codes 1 and 34 return it as well.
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

// Covers both tables completely and ties three things together for each row: the enumerator, its
// number and its text. A new status code needs a row here as well as in the table it belongs to.
TEST(H264Status, EveryTextByItsName)
{
    // The texts callers log beside the numbers, each under its name.
    struct Named {
        // A plain unsigned number, so that the same struct serves the codes of both enumerations.
        ZelUint code;
        const char *text;
    };
    // The rows must stand in numeric order, because the loop below compares each code with its row
    // index.
    const Named codec[] = {
        {ZEL_H264_STATUS_Success, "Ok"},
        {ZEL_H264_STATUS_UnknownError, "Unknown error"},
        {ZEL_H264_STATUS_InvalidValue, "General invalid value"},
        {ZEL_H264_STATUS_GeneralError, "General error"},
        {ZEL_H264_STATUS_MemoryAllocationError, "Memory allocation error"},
        {ZEL_H264_STATUS_OutputBufferCallbackMemoryError, "OutputBufferCallback memory allocation error"},
        {ZEL_H264_STATUS_InvalidCodec, "Invalid codec"},
        {ZEL_H264_STATUS_InvalidDependencyLayer, "Invalid dependency layer"},
        {ZEL_H264_STATUS_InvalidQualityLayer, "Invalid quality layer"},
        {ZEL_H264_STATUS_InvalidDependencyQualityLayer, "Invalid dependency/quality layer"},
        {ZEL_H264_STATUS_InvalidTemporalLayer, "Invalid temporal layer"},
        {ZEL_H264_STATUS_SpsNotAssigned, "SPS not assigned yet"},
        {ZEL_H264_STATUS_DataBufferTooSmall, "Data buffer size too small"},
        {ZEL_H264_STATUS_PpsDataBufferTooSmall, "# of PPS data buffer is too small"},
        {ZEL_H264_STATUS_InvalidSize, "Invalid size"},
        {ZEL_H264_STATUS_TemporalModeMismatch, "Base and enhancement layer temporal modes do not match"},
        {ZEL_H264_STATUS_MissingReferenceFrame, "Missing a reference frame"},
        {ZEL_H264_STATUS_NoFrameListBuffer, "No more buffer available in the frame list for the reconstructed image"},
        {ZEL_H264_STATUS_SpsChanged, "Sequence parameter set changed"},
        {ZEL_H264_STATUS_NoInitialParameter, "No initial parameter"},
        {ZEL_H264_STATUS_MissingBaseLayer, "Missing base layer"},
        {ZEL_H264_STATUS_IncompleteNalUnit, "Incomplete NAL unit"},
        {ZEL_H264_STATUS_InvalidNalByte, "Invalid NAL byte"},
        {ZEL_H264_STATUS_UnsupportedNalType, "Unsupported NAL type"},
        {ZEL_H264_STATUS_TooManyStartCodeEmulations, "Too many start code emulations"},
        {ZEL_H264_STATUS_UnsupportedSliceType, "Unsupported slice type"},
        {ZEL_H264_STATUS_PossibleDuplicateSlice, "Possible duplicate slice"},
        {ZEL_H264_STATUS_InvalidSliceHeader, "The slice header contains an invalid value"},
        {ZEL_H264_STATUS_InvalidSpsId, "Invalid Sequence Parameter Set ID"},
        {ZEL_H264_STATUS_InvalidPpsId, "Invalid Picture Parameter Set ID"},
        {ZEL_H264_STATUS_UnsupportedSps, "Unsupported Sequence Parameter Set"},
        {ZEL_H264_STATUS_UnsupportedPps, "Unsupported Picture Parameter Set"},
        {ZEL_H264_STATUS_UnsupportedMbMode, "Unsupported macroblock mode"},
        {ZEL_H264_STATUS_UnsupportedPredictionType, "Unsupported prediction type"},
        {ZEL_H264_STATUS_UnknownError34, "Unknown error"},
        {ZEL_H264_STATUS_InvalidBitstream, "Invalid bitstream"},
        {ZEL_H264_STATUS_BitstreamTooLarge, "Bitstream too large"},
        {ZEL_H264_STATUS_InvalidQp, "Invalid quantization parameter"},
        {ZEL_H264_STATUS_IllegalDependency, "Illegal dependency"},
        {ZEL_H264_STATUS_InvalidTemporalLayeringMode, "Invalid temporal layering mode"},
        {ZEL_H264_STATUS_UnsupportedRateControlMethod, "Unsupported rate control method"},
        {ZEL_H264_STATUS_InvalidSearchAccuracy, "Invalid search accuracy mode for motion estimation"},
        {ZEL_H264_STATUS_InvalidSearchRange, "Invalid search range for motion estimation"},
        {ZEL_H264_STATUS_InvalidHmeParameters, "Invalid parameters for hierarchical motion estimation"},
        {ZEL_H264_STATUS_UnsupportedSpatialScalability, "Unsupported spatial scalability type"},
        {ZEL_H264_STATUS_CannotConceal, "Cannot conceal"},
        {ZEL_H264_STATUS_CannotConcealIdr, "Cannot conceal IDR"},
        {ZEL_H264_STATUS_NoBaseImageForSingleLoop, "No base image for single loop"},
        {ZEL_H264_STATUS_InvalidIntraRefreshCycle, "Invalid intra-refresh cycle"},
        {ZEL_H264_STATUS_UnsupportedSei, "Unsupported supplemental enhancement information"},
        {ZEL_H264_STATUS_SeiNumTooLarge, "SEI num too large"},
        {ZEL_H264_STATUS_InvalidSei, "Invalid bitstream for supplemental enhancement information"},
        {ZEL_H264_STATUS_PrefixNalExtensionNotSupported, "Prefix NAL unit extension flag not supported"},
        {ZEL_H264_STATUS_DecoderThreadsBusy, "Decoder is currently using all of its available threads; need to wait until a thread is available"},
        {ZEL_H264_STATUS_UnsupportedResolution, "Unsupported resolution"},
        {ZEL_H264_STATUS_SpsChangeNotIdr, "SPS can only change for IDR"},
        {ZEL_H264_STATUS_MotionCompensationError, "Decoder Error at Motion compensation; likely to be bitstream error"},
        {ZEL_H264_STATUS_DecodedImageBufferReset, "Decoded image buffer is reset (possibly due to an error)"},
        {ZEL_H264_STATUS_NoDecodedImage, "No decoded image to output from the decoder"},
        {ZEL_H264_STATUS_CannotConcealAnymore, "Cannot conceal anymore"},
        {ZEL_H264_STATUS_UnsupportedCodecVersion, "Unsupported codec version"},
        {ZEL_H264_STATUS_ResolutionMismatch, "Resolution in configuration does not match the input picture resolution"},
        {ZEL_H264_STATUS_WrongNumTl0RefFrames, "Wrong number of TL0 reference frames"},
        {ZEL_H264_STATUS_UnsupportedInputFrameType, "Unsupported input frame type. Must be I420."},
    };
    // Stops the test if a code was added without a row here, or the other way round. Together with
    // the index check in the loop, this proves that the names cover 0 to 63 without gap or
    // duplicate.
    ASSERT_EQ(sizeof codec / sizeof codec[0], std::size_t{ZEL_H264_STATUS_COUNT});
    for (std::size_t i = 0; i < sizeof codec / sizeof codec[0]; ++i) {
        // The text check below looks up by the row's own code, so it would still pass if two whole
        // rows were swapped; this line pins the number of each name.
        EXPECT_EQ(codec[i].code, i);
        EXPECT_STREQ(ZelH264GetErrorString(codec[i].code), codec[i].text) << i;
    }
    const Named sps[] = {
        {ZEL_H264_SPS_STATUS_Ok, "Ok"},
        {ZEL_H264_SPS_STATUS_InvalidSpsId, "Invalid SPS ID"},
        {ZEL_H264_SPS_STATUS_UnsupportedChromaFormat, "Unsupported chroma format"},
        {ZEL_H264_SPS_STATUS_UnsupportedLumaBitDepth, "Unsupported luma bit depth"},
        {ZEL_H264_SPS_STATUS_UnsupportedChromaBitDepth, "Unsupported chroma bit depth"},
        {ZEL_H264_SPS_STATUS_TransformBypass, "Transform bypass not supported"},
        {ZEL_H264_SPS_STATUS_ScalingMatrix, "Scaling matix not supported"},
        {ZEL_H264_SPS_STATUS_MaxFrameNumTooLarge, "Maximum frame num is too large"},
        {ZEL_H264_SPS_STATUS_FieldCoding, "Field coding is not supported"},
        {ZEL_H264_SPS_STATUS_UnsupportedProfile, "Unsupported profile"},
        {ZEL_H264_SPS_STATUS_UnsupportedEss, "Unsupported extended_spatial_scalability"},
        {ZEL_H264_SPS_STATUS_UnsupportedExtension2, "Unsupported additional_extension_2"},
        {ZEL_H264_SPS_STATUS_GeneralError, "General error"},
    };
    // The same completeness check for the 13 SPS codes, 0 to 12.
    ASSERT_EQ(sizeof sps / sizeof sps[0], std::size_t{ZEL_H264_SPS_STATUS_COUNT});
    for (std::size_t i = 0; i < sizeof sps / sizeof sps[0]; ++i) {
        // Pins the numeric value of each SPS name, as for the codec codes above.
        EXPECT_EQ(sps[i].code, i);
        EXPECT_STREQ(ZelH264GetSpsErrorString(sps[i].code), sps[i].text) << i;
    }
}

// Compares the codec table with itself, pair by pair, so it needs no list of expected texts and
// also covers codes that are added later.
TEST(H264Status, EveryCodeHasItsOwnTextButTheTwoUnknowns)
{
    // Each text but "Unknown error" names one code only: a shifted table would repeat one.
    for (ZelUint a = 0; a < ZEL_H264_STATUS_COUNT; ++a) {
        // A table with too few rows has null pointers at its end. The assertion ends the test
        // there, as a null would differ from every real text and pass the comparisons below.
        ASSERT_NE(ZelH264GetErrorString(a), nullptr);
        // Starting at a + 1 visits each pair once and keeps a code from being compared with
        // itself: 64 codes give 64 * 63 / 2 = 2016 pairs.
        for (ZelUint b = a + 1; b < ZEL_H264_STATUS_COUNT; ++b) {
            // The one permitted repeat. Testing a single order is enough because b is greater than
            // a here.
            if (a == 1 && b == 34) continue;
            EXPECT_STRNE(ZelH264GetErrorString(a), ZelH264GetErrorString(b)) << a << " " << b;
        }
    }
}

// Sits on both sides of each limit in the level choice: 99 and 100, 396 and 397, 1200 and 1201,
// 3680 and 3681 macroblocks, and one nanosecond either side of the 15 fps switch.
TEST(H264InitSps, LevelAtEveryBoundary)
{
    // The size is in macroblocks and the interval in nanoseconds; the last member is the expected
    // level_idc.
    struct Case {
        ZelUint16 w, h;
        bool level22;
        ZelInt64 interval;
        ZelUint8 level;
    };
    // Strips such as 397x1 are no real picture shapes, but they hit an exact macroblock count, and
    // only the product enters the level choice. The rows with level22 set show its reach: 11x9
    // moves from 12 to 22 and 22x18 from 13 to 22, while 120x68 stays at 50 because the size
    // limits are tested first.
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
        // Left uninitialised, which is allowed because the call clears the struct before it sets
        // anything.
        ZelH264Sps sps;
        // Passing 16 samples per macroblock makes the picture fill its coded size exactly, so
        // cropping plays no part in these cases.
        ZelH264HighLevelInitSps(&sps, 66, 0, c.level22, 16u * c.w, 16u * c.h, c.w, c.h, 1, c.interval, 0);
        EXPECT_EQ(sps.level_idc, c.level) << c.w << "x" << c.h << " at " << c.interval;
    }
}

// Checks the fixed defaults on a picture that needs no cropping, then the rounding of the crop
// offsets on three that do.
TEST(H264InitSps, DefaultsAndCropping)
{
    ZelH264Sps sps;
    // Fills the struct with a nonzero pattern, so that the fields expected to be 0 below prove the
    // clearing; on a struct that happened to be zero they would pass without it.
    std::memset(&sps, 0xA5, sizeof sps);
    // 1280 is 80 * 16 and 720 is 45 * 16, so the coded size equals the picture and the cropping
    // flag must stay 0. The other arguments differ from their neighbours, so a mix-up between two
    // fields would be noticed.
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
    // No statement in the initialiser sets this flag, so its 0 comes from the clearing alone.
    EXPECT_EQ(sps.vui_parameters_present_flag, 0);
    EXPECT_EQ(sps.inter_layer_deblocking_filter_control_present_flag, 1);
    EXPECT_EQ(sps.chroma_phase_x_plus1_flag, 1);
    EXPECT_EQ(sps.chroma_phase_y_plus1, 1);
    EXPECT_EQ(sps.seq_ref_layer_chroma_phase_x_plus1_flag, 1);
    EXPECT_EQ(sps.seq_ref_layer_chroma_phase_y_plus1, 1);
    EXPECT_EQ(sps.svc_vui_parameters_present_flag, 0);
    EXPECT_EQ(sps.vui.nalHrd.cpb_cnt_minus1, 0); // cleared, not left from before
    // An element far into the array shows that the clearing reaches beyond the leading fields.
    EXPECT_EQ(sps.offset_for_ref_frame[255], 0);

    // Picture size in luma samples, coded size in macroblocks, and the expected offsets in units
    // of two luma samples.
    struct Crop {
        ZelUint w, h;
        ZelUint16 mbw, mbh;
        ZelUint16 right, bottom;
    };
    // 100 in 7 macroblocks leaves 112 - 100 = 12 samples, or 6 pairs, on both axes. 1920 fills 120
    // macroblocks, so only the height is cropped: 1088 - 1080 = 8, or 4 pairs. 175 leaves one
    // sample, which rounds up to a whole pair.
    const Crop crops[] = {{100, 100, 7, 7, 6, 6}, {1920, 1080, 120, 68, 0, 4}, {175, 144, 11, 9, 1, 0}};
    for (const Crop &c : crops) {
        // The same struct is reused without a reset, as each call starts by clearing it.
        ZelH264HighLevelInitSps(&sps, 66, 0, false, c.w, c.h, c.mbw, c.mbh, 1, 33333333, 0);
        EXPECT_EQ(sps.frame_cropping_flag, 1) << c.w;
        // The surplus is cut at the right and bottom edges, so the left and top offsets stay 0
        // even while cropping is on.
        EXPECT_EQ(sps.frame_crop_left_offset, 0);
        EXPECT_EQ(sps.frame_crop_top_offset, 0);
        EXPECT_EQ(sps.frame_crop_right_offset, c.right) << c.w;
        EXPECT_EQ(sps.frame_crop_bottom_offset, c.bottom) << c.h;
    }
}
