// The codec's status texts and the sequence parameter set defaults of the encoder.
#include <cstring>

#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

// The index is the status code itself, so row order is binding: inserting or dropping a row shifts
// the text of the codes behind it. The fixed bound rejects surplus rows at compile time, but a
// list that is too short still compiles and leaves null pointers at its end. Rows 1 and 34 hold
// the same text, and the tests expect that.
const char *const kStatusTexts[ZEL_H264_STATUS_COUNT] = {
    "Ok",
    "Unknown error",
    "General invalid value",
    "General error",
    "Memory allocation error",
    "OutputBufferCallback memory allocation error",
    "Invalid codec",
    "Invalid dependency layer",
    "Invalid quality layer",
    "Invalid dependency/quality layer",
    "Invalid temporal layer",
    "SPS not assigned yet",
    "Data buffer size too small",
    "# of PPS data buffer is too small",
    "Invalid size",
    "Base and enhancement layer temporal modes do not match",
    "Missing a reference frame",
    "No more buffer available in the frame list for the reconstructed image",
    "Sequence parameter set changed",
    "No initial parameter",
    "Missing base layer",
    "Incomplete NAL unit",
    "Invalid NAL byte",
    "Unsupported NAL type",
    "Too many start code emulations",
    "Unsupported slice type",
    "Possible duplicate slice",
    "The slice header contains an invalid value",
    "Invalid Sequence Parameter Set ID",
    "Invalid Picture Parameter Set ID",
    "Unsupported Sequence Parameter Set",
    "Unsupported Picture Parameter Set",
    "Unsupported macroblock mode",
    "Unsupported prediction type",
    "Unknown error",
    "Invalid bitstream",
    "Bitstream too large",
    "Invalid quantization parameter",
    "Illegal dependency",
    "Invalid temporal layering mode",
    "Unsupported rate control method",
    "Invalid search accuracy mode for motion estimation",
    "Invalid search range for motion estimation",
    "Invalid parameters for hierarchical motion estimation",
    "Unsupported spatial scalability type",
    "Cannot conceal",
    "Cannot conceal IDR",
    "No base image for single loop",
    "Invalid intra-refresh cycle",
    "Unsupported supplemental enhancement information",
    "SEI num too large",
    "Invalid bitstream for supplemental enhancement information",
    "Prefix NAL unit extension flag not supported",
    "Decoder is currently using all of its available threads; need to wait until a thread is available",
    "Unsupported resolution",
    "SPS can only change for IDR",
    "Decoder Error at Motion compensation; likely to be bitstream error",
    "Decoded image buffer is reset (possibly due to an error)",
    "No decoded image to output from the decoder",
    "Cannot conceal anymore",
    "Unsupported codec version",
    "Resolution in configuration does not match the input picture resolution",
    "Wrong number of TL0 reference frames",
    "Unsupported input frame type. Must be I420.",
};

// Indexed by the SPS status code, 0 to 12. The tests compare the wording letter by letter, "matix"
// included, so a changed spelling has to change there too.
const char *const kSpsStatusTexts[ZEL_H264_SPS_STATUS_COUNT] = {
    "Ok",
    "Invalid SPS ID",
    "Unsupported chroma format",
    "Unsupported luma bit depth",
    "Unsupported chroma bit depth",
    "Transform bypass not supported",
    "Scaling matix not supported",
    "Maximum frame num is too large",
    "Field coding is not supported",
    "Unsupported profile",
    "Unsupported extended_spatial_scalability",
    "Unsupported additional_extension_2",
    "General error",
};

} // namespace

extern "C" {

const char *ZelH264GetErrorString(ZelH264Status status)
{
    // One upper bound is enough: a code such as 0xFFFFFFFF compares above the count and gets the
    // fallback text.
    return status < ZEL_H264_STATUS_COUNT ? kStatusTexts[status] : "Unknown error";
}

const char *ZelH264GetSpsErrorString(ZelH264SpsStatus status)
{
    return status < ZEL_H264_SPS_STATUS_COUNT ? kSpsStatusTexts[status] : "Unknown error";
}

// Width and height are in luma samples, and the macroblock counts must cover them, since the crop
// offsets come from unsigned subtractions. The frame interval is in nanoseconds.
void ZelH264HighLevelInitSps(ZelH264Sps *sps, ZelUint8 profile_idc, ZelUint8 seq_parameter_set_id,
                             ZelBool smallPictureLevel22, ZelUint width, ZelUint height, ZelUint16 widthInMbs,
                             ZelUint16 heightInMbs, ZelUint8 max_num_ref_frames, ZelInt64 frameInterval,
                             ZelUint8 constraint_set5_flag)
{
    // This has to come first: the struct may arrive uninitialised, and fields not assigned below,
    // such as the left and top crop offsets, rely on being zero.
    std::memset(sps, 0, sizeof *sps);
    sps->profile_idc = profile_idc;
    sps->seq_parameter_set_id = seq_parameter_set_id;
    sps->max_num_ref_frames = max_num_ref_frames;
    sps->constraint_set5_flag = constraint_set5_flag;

    const ZelUint mbs = ZelUint{widthInMbs} * heightInMbs;
    // The tests run from large to small, so smallPictureLevel22 matters only up to 396
    // macroblocks: 120x68 is 8160 and gives 50 even with it set, while 22x18 is 396 and gives 22.
    // Each limit belongs to the lower level, so 1200 still gives 30.
    if (mbs > 3680)
        sps->level_idc = 50;
    else if (mbs > 1200)
        sps->level_idc = 40;
    else if (mbs > 396)
        sps->level_idc = 30;
    else if (smallPictureLevel22)
        sps->level_idc = 22;
    else if (mbs <= 99)
        sps->level_idc = 12;
    else // more than 15 frames per second of up to CIF needs level 1.3
        sps->level_idc = frameInterval < 66666666 ? 13 : 12;

    // 4 + 4 = 8 bits, so frame_num wraps at 256.
    sps->log2_max_frame_num_minus4 = 4;
    sps->pic_order_cnt_type = 2;
    sps->gaps_in_frame_num_value_allowed_flag = 1;
    // Stored minus one, 80 macroblocks as 79, so both counts must be at least 1; a 0 would be
    // stored as 65535.
    sps->pic_width_in_mbs_minus1 = static_cast<ZelUint16>(widthInMbs - 1);
    sps->pic_height_in_map_units_minus1 = static_cast<ZelUint16>(heightInMbs - 1);

    const ZelUint codedWidth = 16u * widthInMbs, codedHeight = 16u * heightInMbs;
    if (width != codedWidth || height != codedHeight) {
        // Crop offsets count pairs of luma samples in 4:2:0.
        sps->frame_cropping_flag = 1;
        // Halves round up, so an odd size loses one more sample: 175 in a coded width of 176 gives
        // (1 + 1) / 2 = 1 pair, leaving 174. For 1080 in 1088 it is (8 + 1) / 2 = 4.
        sps->frame_crop_right_offset = static_cast<ZelUint16>((codedWidth - width + 1u) / 2u);
        sps->frame_crop_bottom_offset = static_cast<ZelUint16>((codedHeight - height + 1u) / 2u);
    }

    sps->direct_8x8_inference_flag = 1;
    sps->inter_layer_deblocking_filter_control_present_flag = 1;
    // The phases are stored plus one, so 1 means phase 0; left at the cleared 0 they would mean
    // -1.
    sps->chroma_phase_x_plus1_flag = 1;
    sps->chroma_phase_y_plus1 = 1;
    sps->seq_ref_layer_chroma_phase_x_plus1_flag = 1;
    sps->seq_ref_layer_chroma_phase_y_plus1 = 1;
}

} // extern "C"
