// The scalable H.264 codec's high-level syntax: the NAL unit header with its SVC extension, the
// sequence parameter set (with the SVC extension of the subset SPS), VUI and HRD, the SEI
// message records with their operations, the writers that put them on a bitstream (with the
// emulation prevention pass), the readers that take received NAL units apart, and the codec's
// status codes with their texts.
//
// Writers append to a ZelBitstream most significant bit first and return the bits they wrote
// (0: the record was refused). Readers work on a ZelBitstream whose bufSize is the length of
// the RBSP: no reader looks at a byte at or beyond it; a field that would run past it refuses
// the input. Readers return the bits they consumed, 0 when they refused.
#ifndef ZEL_VIDEO_H264_COMMON_HIGH_LEVEL_H
#define ZEL_VIDEO_H264_COMMON_HIGH_LEVEL_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- status codes */

typedef ZelUint ZelH264Status;
// The enumerators are plain integer constants beside an unsigned typedef, so the compiler does not
// stop a foreign number from being stored as a status. The values run from 0 to 63 without a gap,
// so a code can index a table of ZEL_H264_STATUS_COUNT entries.
enum {
    ZEL_H264_STATUS_Success = 0,
    ZEL_H264_STATUS_UnknownError = 1,
    ZEL_H264_STATUS_InvalidValue = 2,
    ZEL_H264_STATUS_GeneralError = 3,
    ZEL_H264_STATUS_MemoryAllocationError = 4,
    ZEL_H264_STATUS_OutputBufferCallbackMemoryError = 5,
    ZEL_H264_STATUS_InvalidCodec = 6,
    ZEL_H264_STATUS_InvalidDependencyLayer = 7,
    ZEL_H264_STATUS_InvalidQualityLayer = 8,
    ZEL_H264_STATUS_InvalidDependencyQualityLayer = 9,
    ZEL_H264_STATUS_InvalidTemporalLayer = 10,
    ZEL_H264_STATUS_SpsNotAssigned = 11,
    ZEL_H264_STATUS_DataBufferTooSmall = 12,
    ZEL_H264_STATUS_PpsDataBufferTooSmall = 13,
    ZEL_H264_STATUS_InvalidSize = 14,
    ZEL_H264_STATUS_TemporalModeMismatch = 15,
    ZEL_H264_STATUS_MissingReferenceFrame = 16,
    ZEL_H264_STATUS_NoFrameListBuffer = 17,
    ZEL_H264_STATUS_SpsChanged = 18,
    ZEL_H264_STATUS_NoInitialParameter = 19,
    ZEL_H264_STATUS_MissingBaseLayer = 20,
    ZEL_H264_STATUS_IncompleteNalUnit = 21,
    ZEL_H264_STATUS_InvalidNalByte = 22,
    ZEL_H264_STATUS_UnsupportedNalType = 23,
    ZEL_H264_STATUS_TooManyStartCodeEmulations = 24,
    ZEL_H264_STATUS_UnsupportedSliceType = 25,
    ZEL_H264_STATUS_PossibleDuplicateSlice = 26,
    ZEL_H264_STATUS_InvalidSliceHeader = 27,
    ZEL_H264_STATUS_InvalidSpsId = 28,
    ZEL_H264_STATUS_InvalidPpsId = 29,
    ZEL_H264_STATUS_UnsupportedSps = 30,
    ZEL_H264_STATUS_UnsupportedPps = 31,
    ZEL_H264_STATUS_UnsupportedMbMode = 32,
    ZEL_H264_STATUS_UnsupportedPredictionType = 33,
    // Keeps the number 34 occupied, so the range stays dense and the codes after it keep their
    // values.
    ZEL_H264_STATUS_UnknownError34 = 34,
    ZEL_H264_STATUS_InvalidBitstream = 35,
    ZEL_H264_STATUS_BitstreamTooLarge = 36,
    ZEL_H264_STATUS_InvalidQp = 37,
    ZEL_H264_STATUS_IllegalDependency = 38,
    ZEL_H264_STATUS_InvalidTemporalLayeringMode = 39,
    ZEL_H264_STATUS_UnsupportedRateControlMethod = 40,
    ZEL_H264_STATUS_InvalidSearchAccuracy = 41,
    ZEL_H264_STATUS_InvalidSearchRange = 42,
    ZEL_H264_STATUS_InvalidHmeParameters = 43,
    ZEL_H264_STATUS_UnsupportedSpatialScalability = 44,
    ZEL_H264_STATUS_CannotConceal = 45,
    ZEL_H264_STATUS_CannotConcealIdr = 46,
    ZEL_H264_STATUS_NoBaseImageForSingleLoop = 47,
    ZEL_H264_STATUS_InvalidIntraRefreshCycle = 48,
    ZEL_H264_STATUS_UnsupportedSei = 49,
    ZEL_H264_STATUS_SeiNumTooLarge = 50,
    ZEL_H264_STATUS_InvalidSei = 51,
    ZEL_H264_STATUS_PrefixNalExtensionNotSupported = 52,
    ZEL_H264_STATUS_DecoderThreadsBusy = 53,
    ZEL_H264_STATUS_UnsupportedResolution = 54,
    ZEL_H264_STATUS_SpsChangeNotIdr = 55,
    ZEL_H264_STATUS_MotionCompensationError = 56,
    ZEL_H264_STATUS_DecodedImageBufferReset = 57,
    ZEL_H264_STATUS_NoDecodedImage = 58,
    ZEL_H264_STATUS_CannotConcealAnymore = 59,
    ZEL_H264_STATUS_UnsupportedCodecVersion = 60,
    ZEL_H264_STATUS_ResolutionMismatch = 61,
    ZEL_H264_STATUS_WrongNumTl0RefFrames = 62,
    ZEL_H264_STATUS_UnsupportedInputFrameType = 63
};
// One more than the highest code, 63 + 1. It is a separate macro and does not follow the enum: a
// code appended there needs this raised by hand, and so does anything sized by it.
#define ZEL_H264_STATUS_COUNT 64

typedef ZelUint ZelH264SpsStatus;
// A numbering of its own, although the underlying type is the same as that of ZelH264Status. The
// value 1 is InvalidSpsId here but UnknownError there, where InvalidSpsId is 28, so a value of one
// kind must not be returned or printed as the other.
enum {
    ZEL_H264_SPS_STATUS_Ok = 0,
    ZEL_H264_SPS_STATUS_InvalidSpsId = 1,
    ZEL_H264_SPS_STATUS_UnsupportedChromaFormat = 2,
    ZEL_H264_SPS_STATUS_UnsupportedLumaBitDepth = 3,
    ZEL_H264_SPS_STATUS_UnsupportedChromaBitDepth = 4,
    ZEL_H264_SPS_STATUS_TransformBypass = 5,
    ZEL_H264_SPS_STATUS_ScalingMatrix = 6,
    ZEL_H264_SPS_STATUS_MaxFrameNumTooLarge = 7,
    ZEL_H264_SPS_STATUS_FieldCoding = 8,
    ZEL_H264_SPS_STATUS_UnsupportedProfile = 9,
    ZEL_H264_SPS_STATUS_UnsupportedEss = 10,
    ZEL_H264_SPS_STATUS_UnsupportedExtension2 = 11,
    ZEL_H264_SPS_STATUS_GeneralError = 12
};
// The highest SPS code plus one, 12 + 1; it has to grow together with the enum.
#define ZEL_H264_SPS_STATUS_COUNT 13

/* Constant texts with static lifetime; codes out of range give "Unknown error". */
const char *ZelH264GetErrorString(ZelH264Status status);
// Takes the SPS numbering. Passing a ZelH264Status compiles, since both are ZelUint, but selects
// the text of an unrelated code.
const char *ZelH264GetSpsErrorString(ZelH264SpsStatus status);

/* ---------------------------------------------------------------- parameter sets */

typedef struct ZelH264NalHeader {
    // A two-bit field, 0 to 3; 0 marks a NAL unit whose content is not used for reference.
    ZelUint8 nal_ref_idc;
    ZelUint8 nal_unit_type;
    // This field and those below it travel in the three-byte SVC extension, which follows the
    // first header byte in NAL unit types 14 and 20. A header of another type, such as 1 or 5,
    // does not carry them.
    ZelUint8 idr_flag;
    ZelUint8 priority_id;
    ZelUint8 no_inter_layer_pred_flag;
    // Three bits in the bitstream, so 0 to 7, while quality_id has four bits, 0 to 15. Together
    // they rank the layers of one access unit: dependency_id 1 with quality_id 2 gives 1 * 16 + 2
    // = 18, above every quality layer of dependency_id 0.
    ZelUint8 dependency_id;
    ZelUint8 quality_id;
    ZelUint8 temporal_id;
    ZelUint8 use_ref_base_pic_flag;
    ZelUint8 discardable_flag;
    ZelUint8 output_flag;
} ZelH264NalHeader;

// The syntax allows cpb_cnt_minus1 from 0 to 31, hence at most 32 entries. The field itself could
// hold up to 255, so a value must be checked against this limit before it bounds a loop over the
// arrays.
#define ZEL_H264_MAX_CPB_CNT 32

typedef struct ZelH264Hrd {
    // Entries 0 to cpb_cnt_minus1 of the three arrays are in use, so 0 still means one entry.
    ZelUint8 cpb_cnt_minus1;
    // The scales are exponents shared by all entries. A bit rate is (bit_rate_value_minus1 + 1) <<
    // (6 + bit_rate_scale): 15624 with scale 0 gives 15625 * 64 = 1000000 bits per second. A
    // buffer size uses 4 in place of 6.
    ZelUint8 bit_rate_scale;
    ZelUint8 cpb_size_scale;
    ZelUint32 bit_rate_value_minus1[ZEL_H264_MAX_CPB_CNT];
    ZelUint32 cpb_size_value_minus1[ZEL_H264_MAX_CPB_CNT];
    ZelUint8 cbr_flag[ZEL_H264_MAX_CPB_CNT];
    // These lengths set the width of delay fields in other SEI messages, so 23 means fields of 24
    // bits. A parser with the wrong length loses its place in those messages. time_offset_length
    // is stored without the minus one, and 0 there means that the time offset is absent.
    ZelUint8 initial_cpb_removal_delay_length_minus1;
    ZelUint8 cpb_removal_delay_length_minus1;
    ZelUint8 dpb_output_delay_length_minus1;
    ZelUint8 time_offset_length;
} ZelH264Hrd;

// The present flags decide which of the following fields exist in the bitstream. Writer and reader
// must test them in the same order, because a single field too many or too few shifts all that
// follow.
typedef struct ZelH264Vui {
    ZelUint8 aspect_ratio_info_present_flag;
    ZelUint8 aspect_ratio_idc;
    // Sent only when aspect_ratio_idc is 255, the value for an explicit ratio; other values of
    // aspect_ratio_idc select a predefined ratio or leave it unspecified.
    ZelUint16 sar_width;
    ZelUint16 sar_height;
    ZelUint8 overscan_info_present_flag;
    ZelUint8 overscan_appropriate_flag;
    ZelUint8 video_signal_type_present_flag;
    ZelUint8 video_format;
    ZelUint8 video_full_range_flag;
    // Nested inside the video signal type group: it is in the bitstream only if
    // video_signal_type_present_flag is set, and in turn gates the three colour fields after it.
    ZelUint8 colour_description_present_flag;
    ZelUint8 colour_primaries;
    ZelUint8 transfer_characteristics;
    ZelUint8 matrix_coefficients;
    ZelUint8 chroma_loc_info_present_flag;
    ZelUint8 chroma_sample_loc_type_top_field;
    ZelUint8 chroma_sample_loc_type_bottom_field;
    ZelUint8 timing_info_present_flag;
    // A tick lasts num_units_in_tick / time_scale seconds and a frame spans two ticks. With 1001
    // and 60000 the frame rate is 60000 / (2 * 1001), about 29.97; leaving out the factor 2 would
    // double it.
    ZelUint32 num_units_in_tick;
    ZelUint32 time_scale;
    ZelUint8 fixed_frame_rate_flag;
    ZelUint8 nal_hrd_parameters_present_flag;
    ZelUint8 vcl_hrd_parameters_present_flag;
    // Shared by both HRD sets: it is present in the bitstream when at least one of the two HRD
    // flags above is set.
    ZelUint8 low_delay_hrd_flag;
    ZelUint8 pic_struct_present_flag;
    ZelUint8 bitstream_restriction_flag;
    ZelUint8 motion_vectors_over_pic_boundaries_flag;
    ZelUint8 max_bytes_per_pic_denom;
    ZelUint8 max_bits_per_mb_denom;
    ZelUint8 log2_max_mv_length_horizontal;
    ZelUint8 log2_max_mv_length_vertical;
    // Must not exceed max_dec_frame_buffering, since frames waiting for output occupy the decoded
    // picture buffer.
    ZelUint8 max_num_reorder_frames;
    ZelUint8 max_dec_frame_buffering;
    // Meaningful only with nal_hrd_parameters_present_flag set; vclHrd depends on its own flag in
    // the same way, so either set can be present without the other.
    ZelH264Hrd nalHrd;
    ZelH264Hrd vclHrd;
} ZelH264Vui;

typedef struct ZelH264Sps {
    ZelUint8 profile_idc;
    ZelUint8 level_idc;
    ZelUint8 seq_parameter_set_id;
    ZelUint8 seq_scaling_matrix_present_flag;
    // Flags 0 to 5 belong to the six 4x4 lists and flags 6 and 7 to the two 8x8 lists, so flag i
    // of an 8x8 list goes with scalingList8x8[i - 6].
    ZelUint8 seq_scaling_list_present_flag[8];
    ZelInt8 scalingList4x4[6][16]; /* delta_scale values as read; never applied */
    ZelInt8 scalingList8x8[2][64];
    // frame_num wraps at 2 to the power of this value plus 4: 4 gives 1 << 8 = 256. Differences of
    // frame_num have to be taken modulo that number.
    ZelUint8 log2_max_frame_num_minus4;
    // Chooses which of the next fields are coded: type 0 uses the lsb length, type 1 the offsets
    // and the cycle, type 2 neither. With type 2 the output order equals the decoding order, which
    // rules out reordered pictures.
    ZelUint8 pic_order_cnt_type;
    ZelUint8 log2_max_pic_order_cnt_lsb_minus4;
    ZelUint8 delta_pic_order_always_zero_flag;
    ZelInt32 offset_for_non_ref_pic;
    ZelInt32 offset_for_top_to_bottom_field;
    // The cycle length is an 8-bit value of at most 255, so indices below it end at 254 and stay
    // inside the 256 entries.
    ZelInt32 offset_for_ref_frame[256];
    ZelUint8 num_ref_frames_in_pic_order_cnt_cycle;
    ZelUint8 max_num_ref_frames;
    ZelUint8 gaps_in_frame_num_value_allowed_flag;
    ZelUint8 direct_8x8_inference_flag;
    // The coded width is (value + 1) * 16 luma samples, so 1280 is stored as 79.
    ZelUint16 pic_width_in_mbs_minus1;
    ZelUint16 pic_height_in_map_units_minus1;
    // Cropping counts in chroma-sized steps, two luma samples each for 4:2:0 frames. A height of
    // 1080 needs 68 macroblock rows, or 1088 lines; the 8 surplus lines make a bottom offset of 4.
    ZelUint16 frame_crop_left_offset;
    ZelUint16 frame_crop_right_offset;
    ZelUint16 frame_crop_top_offset;
    ZelUint16 frame_crop_bottom_offset;
    ZelUint8 frame_cropping_flag;
    ZelUint8 vui_parameters_present_flag;
    /* Subset SPS only, down to svc_vui_parameters_present_flag. */
    ZelUint8 inter_layer_deblocking_filter_control_present_flag;
    // 0 means no extended scaling, 1 puts the reference layer offsets into this parameter set, and
    // 2 puts them into the slice headers.
    ZelUint8 extended_spatial_scalability_idc;
    ZelUint8 chroma_phase_x_plus1_flag;
    ZelUint8 chroma_phase_y_plus1;
    ZelUint8 seq_ref_layer_chroma_phase_x_plus1_flag;
    ZelUint8 seq_ref_layer_chroma_phase_y_plus1;
    // Signed, because the scaled reference layer region may reach beyond the picture as well as
    // lie inside it.
    ZelInt16 seq_scaled_ref_layer_left_offset;
    ZelInt16 seq_scaled_ref_layer_top_offset;
    ZelInt16 seq_scaled_ref_layer_right_offset;
    ZelInt16 seq_scaled_ref_layer_bottom_offset;
    ZelUint8 seq_tcoeff_level_prediction_flag;
    // Present in the bitstream only when seq_tcoeff_level_prediction_flag is set.
    ZelUint8 adaptive_tcoeff_level_prediction_flag;
    ZelUint8 slice_header_restriction_flag;
    ZelUint8 svc_vui_parameters_present_flag;
    ZelH264Vui vui;
    // Needed for pic_order_cnt_type 1, where each complete cycle advances the expected order count
    // by this sum: offsets 2 and 4 give 6 per cycle. It is derived, not a syntax element, so it
    // must be recomputed if the offsets change.
    ZelInt32 expectedDeltaPerPicOrderCntCycle; /* sum of offset_for_ref_frame, set by the reader */
    ZelUint8 constraint_set5_flag;
} ZelH264Sps;

/* The encoder's defaults for one spatial layer: level from the macroblock count (and, for 100
   to 396 macroblocks, from the frame interval in nanoseconds), frame_num wrapping at 256,
   pic_order_cnt_type 2, cropping to width x height, 4:2:0 chroma phases. */
void ZelH264HighLevelInitSps(ZelH264Sps *sps, ZelUint8 profile_idc, ZelUint8 seq_parameter_set_id,
                             ZelBool smallPictureLevel22, ZelUint width, ZelUint height, ZelUint16 widthInMbs,
                             ZelUint16 heightInMbs, ZelUint8 max_num_ref_frames, ZelInt64 frameInterval,
                             ZelUint8 constraint_set5_flag);

/* ---------------------------------------------------------------- SEI records */

#define ZEL_H264_SEI_MAX_MESSAGES 100
// Bounds the layer arrays of the SEI records below. Their 16-bit counts can hold larger numbers,
// so a count needs a check against 192 before it is used as a loop limit.
#define ZEL_H264_SEI_MAX_LAYERS 192
#define ZEL_H264_SEI_URI_BYTES 100
#define ZEL_H264_MAX_RBSP_BYTES 100000
#define ZEL_H264_USER_DATA_MAX 238

// These are the payloadType numbers of the bitstream itself and cannot be renumbered. Each is
// below 255 and so takes a single type byte.
enum {
    ZEL_H264_SEI_UserDataUnregistered = 5,
    ZEL_H264_SEI_ScalabilityInfo = 24,
    ZEL_H264_SEI_LayersNotPresent = 28,
    ZEL_H264_SEI_ScalableNesting = 30,
    ZEL_H264_SEI_Tl0DepRepIndex = 34,
    ZEL_H264_SEI_TlSwitchingPoint = 35,
    ZEL_H264_SEI_DisplayOrientation = 47
};

typedef struct ZelH264ScalabilityLayer {
    ZelUint16 layer_id;
    ZelUint8 priority_id;
    ZelUint8 discardable_flag;
    ZelUint8 temporal_id;
    ZelUint8 dependency_id;
    ZelUint8 quality_id;
    ZelUint8 sub_pic_layer_flag;
    ZelUint8 sub_region_layer_flag;
    ZelUint8 iroi_division_info_present_flag;
    ZelUint8 profile_level_info_present_flag;
    ZelUint8 bitrate_info_present_flag;
    ZelUint8 frm_rate_info_present_flag;
    ZelUint8 frm_size_info_present_flag;
    ZelUint8 layer_dependency_info_present_flag;
    ZelUint8 parameter_sets_info_present_flag;
    ZelUint8 bitstream_restriction_info_present_flag;
    ZelUint8 exact_inter_layer_pred_flag;
    ZelUint8 exact_sample_value_match_flag;
    ZelUint8 layer_conversion_flag;
    ZelUint8 layer_output_flag;
    // The full code has 24 bits: profile, constraint flags and level. Only the level survives
    // here, so the profile cannot be recovered from this record.
    ZelUint8 layerLevelIdc; /* the low 8 bits of layer_profile_level_idc */
    ZelUint16 avg_bitrate;
    ZelUint16 max_bitrate_layer;
    ZelUint16 max_bitrate_layer_representation;
    ZelUint16 max_bitrate_calc_window;
    ZelUint8 constant_frm_rate_idc;
    // 30 frames per second are stored as 30 * 256 = 7680; 16 bits reach just below 256 frames per
    // second.
    ZelUint16 avg_frm_rate; /* frames per 256 seconds */
    ZelUint16 frm_width_in_mbs_minus1;
    ZelUint16 frm_height_in_mbs_minus1;
    ZelUint16 base_region_layer_id;
    ZelUint8 dynamic_rect_flag;
    ZelUint16 horizontal_offset;
    ZelUint16 vertical_offset;
    ZelUint16 region_width;
    ZelUint16 region_height;
    ZelUint16 roi_id;
    ZelUint8 iroi_grid_flag;
    ZelUint16 grid_width_in_mbs_minus1;
    ZelUint16 grid_height_in_mbs_minus1;
    ZelUint16 num_rois_minus1; /* only one region of interest: 0 */
    ZelUint16 first_mb_in_roi;
    ZelUint16 roi_width_in_mbs_minus1;
    ZelUint16 roi_height_in_mbs_minus1;
    ZelUint16 num_directly_dependent_layers;
    // The layer depended on is layer_id - value - 1: in layer 5 a stored 1 refers to layer 3. The
    // implied minus one rules out a layer that depends on itself.
    ZelUint16 directly_dependent_layer_id_delta_minus1[ZEL_H264_SEI_MAX_LAYERS];
    ZelUint16 directlyDependentLayerId[ZEL_H264_SEI_MAX_LAYERS];
    // The alternative to the explicit list: coded when layer_dependency_info_present_flag is 0, it
    // points to a layer whose dependency information applies here too.
    ZelUint16 layer_dependency_info_src_layer_id_delta;
    // Since value + 1 deltas follow, 31 already fills the 32 entries of the array; the same limit
    // holds for the subset parameter sets below.
    ZelUint16 num_seq_parameter_sets; /* followed by its value + 1 deltas */
    ZelUint16 seq_parameter_set_id_delta[32];
    ZelUint16 num_subset_seq_parameter_sets; /* followed by its value + 1 deltas */
    ZelUint16 subset_seq_parameter_set_id_delta[32];
    ZelUint16 num_pic_parameter_sets_minus1;
    ZelUint16 pic_parameter_set_id_delta[256];
    ZelUint16 parameter_sets_info_src_layer_id_delta;
    ZelUint8 motion_vectors_over_pic_boundaries_flag;
    ZelUint16 max_bytes_per_pic_denom;
    ZelUint16 max_bits_per_mb_denom;
    ZelUint16 log2_max_mv_length_horizontal;
    ZelUint16 log2_max_mv_length_vertical;
    ZelUint16 max_num_reorder_frames;
    ZelUint16 max_dec_frame_buffering;
    ZelUint16 conversion_type_idc;
    ZelUint8 rewriting_info_flag[2];
    ZelUint16 rewriting_profile_level_idc[2]; /* the low 16 bits */
    ZelUint16 rewriting_avg_bitrate[2];
    ZelUint16 rewriting_max_bitrate[2];
} ZelH264ScalabilityLayer;

// The layers are separate allocations, as one record exceeds 1400 bytes and 192 of them would take
// over 270000. A plain struct assignment would duplicate the pointers and leave two owners of the
// same memory, so copies go through the copy functions declared below.
typedef struct ZelH264ScalabilityInfo {
    ZelAllocator *allocator;
    ZelUint8 temporal_id_nesting_flag;
    ZelUint8 priority_layer_info_present_flag;
    ZelUint8 priority_id_setting_flag;
    ZelUint16 num_layers_minus1;
    ZelH264ScalabilityLayer *layers[ZEL_H264_SEI_MAX_LAYERS];
    // The tables below have room for three dependency layers of 16 priorities each, so this may be
    // at most 2 and each pr_num_minus1 at most 15.
    ZelUint16 pr_num_dIds_minus1;
    ZelUint8 pr_dependency_id[3];
    ZelUint16 pr_num_minus1[3];
    ZelUint16 pr_id[3][16];
    ZelUint32 pr_profile_level_idc[3][16];
    ZelUint16 pr_avg_bitrate[3][16];
    ZelUint16 pr_max_bitrate[3][16];
    ZelUint8 priority_id_setting_uri[ZEL_H264_SEI_URI_BYTES];
    // Counts ownership, separately from num_layers_minus1, which is a syntax element and one less
    // than the number of layers described.
    ZelUint16 numAllocatedLayers; /* entries 0 .. numAllocatedLayers - 1 of layers are owned */
} ZelH264ScalabilityInfo;

typedef struct ZelH264LayersNotPresent {
    ZelUint16 num_layers;
    ZelUint16 layer_id[ZEL_H264_SEI_MAX_LAYERS];
} ZelH264LayersNotPresent;

// With all_layer_representations_in_au_flag set the message names no layers, and the count, both
// lists and the temporal id are not coded. Otherwise entry i of the two lists together names one
// layer, and the single sei_temporal_id holds for all of them.
typedef struct ZelH264ScalableNesting {
    ZelUint8 all_layer_representations_in_au_flag;
    ZelUint16 num_layer_representations_minus1;
    ZelUint8 sei_dependency_id[ZEL_H264_SEI_MAX_LAYERS];
    ZelUint8 sei_quality_id[ZEL_H264_SEI_MAX_LAYERS];
    ZelUint8 sei_temporal_id;
} ZelH264ScalableNesting;

typedef struct ZelH264TlSwitchingPoint {
    ZelUint16 numLayersMinus1;
    ZelUint8 switchDependencyId[ZEL_H264_SEI_MAX_LAYERS];
    ZelUint8 switchQualityId[ZEL_H264_SEI_MAX_LAYERS];
} ZelH264TlSwitchingPoint;

// When the cancel flag is 1 the message ends there, so the other fields carry no information.
typedef struct ZelH264DisplayOrientation {
    ZelUint8 display_orientation_cancel_flag;
    ZelUint8 hor_flip;
    ZelUint8 ver_flip;
    // A quarter turn is 65536 / 4 = 16384. A full turn would be 65536, which does not fit and
    // equals 0 anyway.
    ZelUint16 anticlockwise_rotation; /* units of 360/65536 degree */
    ZelUint16 display_orientation_repetition_period;
    ZelUint8 display_orientation_extension_flag;
} ZelH264DisplayOrientation;

// Holds an owned pointer, so a plain struct copy would leave two records claiming the same bytes.
// The 16 identifier bytes are stored apart and have no terminator; comparing them takes a fixed
// length of 16, not a string function.
typedef struct ZelH264UserDataUnregistered {
    ZelUint8 uuid_iso_iec_11578[16];
    ZelUint8 *data; /* owned */
    ZelUint32 size;
    ZelUint32 capacity;
    ZelAllocator *allocator;
} ZelH264UserDataUnregistered;

/* The codec version travels in user data with this 16-byte identifier. */
#define ZEL_H264_CODEC_VERSION_UUID "TesmoCodecVerNum"

/* Scalability information. Null records make these return null or do nothing. */
ZelH264ScalabilityInfo *ZelH264ScalabilityInfoConstruct(ZelH264ScalabilityInfo *si, ZelUint16 numLayers, ZelAllocator *allocator);
ZelH264ScalabilityInfo *ZelH264ScalabilityInfoConstructCopy(ZelH264ScalabilityInfo *si, const ZelH264ScalabilityInfo *other);
ZelH264ScalabilityInfo *ZelH264ScalabilityInfoAssign(ZelH264ScalabilityInfo *si, const ZelH264ScalabilityInfo *other);
void ZelH264ScalabilityInfoDestruct(ZelH264ScalabilityInfo *si);
ZelH264ScalabilityLayer *ZelH264ScalabilityLayerCopy(ZelH264ScalabilityLayer *layer, const ZelH264ScalabilityLayer *other);
ZelUint16 ZelH264ScalabilityInfoGetNumLayers(const ZelH264ScalabilityInfo *si);
ZelH264ScalabilityLayer *ZelH264ScalabilityInfoGetLayer(const ZelH264ScalabilityInfo *si, ZelUint16 index);
ZelUint16 ZelH264ScalabilityLayerGetLayerId(const ZelH264ScalabilityLayer *layer);
ZelUint8 ZelH264ScalabilityLayerGetTemporalId(const ZelH264ScalabilityLayer *layer);
ZelUint8 ZelH264ScalabilityLayerGetDependencyId(const ZelH264ScalabilityLayer *layer);
ZelUint8 ZelH264ScalabilityLayerGetQualityId(const ZelH264ScalabilityLayer *layer);
ZelUint8 ZelH264ScalabilityLayerHasFrameRate(const ZelH264ScalabilityLayer *layer);
ZelUint8 ZelH264ScalabilityLayerHasFrameSize(const ZelH264ScalabilityLayer *layer);
// The stored unit is frames per 256 seconds, so a rate is usually fractional: 7672 stands for 7672
// / 256 = 29.96875.
double ZelH264ScalabilityLayerGetFrameRate(const ZelH264ScalabilityLayer *layer);
ZelUint16 ZelH264ScalabilityLayerGetWidthInMbs(const ZelH264ScalabilityLayer *layer);
ZelUint16 ZelH264ScalabilityLayerGetHeightInMbs(const ZelH264ScalabilityLayer *layer);
/* The per-temporal-level layer map; notPresent may be null. */
void ZelH264ScalabilityInfoBuildLayerMap(const ZelH264ScalabilityInfo *si, const ZelH264LayersNotPresent *notPresent,
                                         ZelVideoDqTable *map);

/* Layers not present. Indices at or beyond num_layers (or 192) read as 255. */
ZelH264LayersNotPresent *ZelH264LayersNotPresentSet(ZelH264LayersNotPresent *lnp, ZelUint16 numLayers, const ZelUint16 *layerIds);
ZelH264LayersNotPresent *ZelH264LayersNotPresentCopy(ZelH264LayersNotPresent *lnp, const ZelH264LayersNotPresent *other);
void ZelH264LayersNotPresentDestruct(ZelH264LayersNotPresent *lnp);
ZelUint16 ZelH264LayersNotPresentGetNumLayers(const ZelH264LayersNotPresent *lnp);
ZelUint16 ZelH264LayersNotPresentGetLayerId(const ZelH264LayersNotPresent *lnp, ZelUint16 index);
void ZelH264LayersNotPresentSetNumLayers(ZelH264LayersNotPresent *lnp, ZelUint16 value);

/* Display orientation. */
ZelUint ZelH264DisplayOrientationGetRotation(const ZelH264DisplayOrientation *dor);
ZelUint8 ZelH264DisplayOrientationHasRepetition(const ZelH264DisplayOrientation *dor);

/* User data unregistered. */
void ZelH264UserDataUnregisteredConstructDefault(ZelH264UserDataUnregistered *ud, ZelAllocator *allocator);
ZelH264UserDataUnregistered *ZelH264UserDataUnregisteredConstruct(ZelH264UserDataUnregistered *ud, const ZelUint8 *uuid,
                                                                  const ZelUint8 *data, ZelUint32 length,
                                                                  ZelAllocator *allocator);
void ZelH264UserDataUnregisteredDestruct(ZelH264UserDataUnregistered *ud);

/* ---------------------------------------------------------------- writer */

ZelUint ZelH264HighLevelPutNalHeader(ZelBitstream *bs, ZelUint8 nal_ref_idc, ZelUint8 nal_unit_type);
// Adds the three bytes that must come directly after the one-byte header, which makes a header of
// four bytes in all.
ZelUint ZelH264HighLevelPutNalHeaderSvcExtension(ZelBitstream *bs, const ZelH264NalHeader *hdr);
/* One SPS NAL unit (type 15 for profiles 83 and 86, else 7), before emulation prevention. */
ZelUint ZelH264HighLevelPutSps(ZelBitstream *bs, const ZelH264Sps *sps, ZelBool annexB);
ZelUint ZelH264HighLevelPutSpsRbsp(ZelBitstream *bs, const ZelH264Sps *sps);
// From here on the record comes first and the bitstream second, the reverse of the SPS and header
// writers above.
ZelUint ZelH264HighLevelPutVui(const ZelH264Vui *vui, ZelBitstream *bs);
ZelUint ZelH264HighLevelPutHrd(const ZelH264Hrd *hrd, ZelBitstream *bs);
/* SEI payloads, each starting on a byte boundary after the payloadType byte; 0 refuses. */
ZelUint ZelH264HighLevelPutUserDataUnregistered(const ZelH264UserDataUnregistered *ud, ZelBitstream *bs);
ZelUint ZelH264HighLevelPutScalabilityInfo(const ZelH264ScalabilityInfo *si, ZelBitstream *bs);
ZelUint ZelH264HighLevelPutLayersNotPresent(const ZelH264LayersNotPresent *lnp, ZelBitstream *bs);
ZelUint ZelH264HighLevelPutDisplayOrientation(const ZelH264DisplayOrientation *dor, ZelBitstream *bs);
ZelUint ZelH264HighLevelPutScalableNesting(const ZelH264ScalableNesting *sn, ZelBitstream *bs);
/* tl0 points at the two-byte record; its second byte is tl0_dep_rep_idx. */
ZelUint ZelH264HighLevelPutTl0PicIdx(const ZelUint8 *tl0, ZelBitstream *bs);
ZelUint ZelH264HighLevelPutTlSwitchingPoint(const ZelH264TlSwitchingPoint *sp, ZelBitstream *bs);
/* Escapes the bytes completed since the previous call, in place; the zero count carries over
   between calls. DataBufferTooSmall (nothing changed) when the escaped bytes would not fit
   into bufSize. Linear in the bytes examined. */
ZelH264Status ZelH264HighLevelInsertEmulationPrevention(ZelBitstream *bs);

/* ---------------------------------------------------------------- reader */

ZelH264Status ZelH264HighLevelGetNalHeader(ZelBitstream *bs, ZelUint8 *nal_ref_idc, ZelUint8 *nal_unit_type, ZelBool annexB);
ZelH264Status ZelH264HighLevelGetNalHeaderSvcExtension(ZelBitstream *bs, ZelH264NalHeader *hdr);
/* Copies the next NAL unit's payload without emulation prevention bytes into out (from its
   start; DataBufferTooSmall when it does not fit into out's bufSize); out->size becomes the
   RBSP length. moreNalUnits: another start code follows within the input. */
ZelH264Status ZelH264HighLevelGetRbsp(ZelBitstream *in, ZelBitstream *out, ZelUint8 *nal_ref_idc, ZelUint8 *nal_unit_type,
                                      ZelUint8 *moreNalUnits, ZelBool annexB);
ZelH264Status ZelH264HighLevelGetRbspFromDataBuffer(const ZelDataBuffer *in, ZelDataBuffer *out, ZelUint8 *nal_ref_idc,
                                                    ZelUint8 *nal_unit_type, ZelUint8 *moreNalUnits, ZelBool annexB);
// Unlike the other readers of syntax structures, this returns a status, where 0 means success; the
// bit count goes to bitsRead. The caller has to know from the NAL unit type, 15 or 7, whether to
// ask for the subset form.
ZelH264SpsStatus ZelH264HighLevelGetSpsRbsp(ZelBitstream *bs, ZelH264Sps *sps, ZelBool subset, ZelUint *bitsRead);
ZelUint ZelH264HighLevelGetVui(ZelH264Vui *vui, ZelBitstream *bs);
ZelUint ZelH264HighLevelGetHrd(ZelH264Hrd *hrd, ZelBitstream *bs);
ZelH264Status ZelH264HighLevelScanSei(const ZelDataBuffer *rbsp, ZelUint *count, ZelUint *payloadTypes);
// The record is untyped, so payloadType and the object behind the pointer must agree: 24 needs a
// ZelH264ScalabilityInfo, 47 a ZelH264DisplayOrientation. The compiler cannot notice a mismatch.
ZelH264Status ZelH264HighLevelGetSeiMessage(const ZelDataBuffer *rbsp, ZelUint index, ZelUint payloadType, void *record);
// SEI types and sizes are coded as a run of 0xFF bytes, each adding 255, and a last byte below
// 0xFF: FF 05 is 255 + 5 = 260. A value of exactly 255 therefore needs two bytes, FF 00.
ZelUint ZelH264HighLevelGetSeiPayloadType(ZelBitstream *bs, ZelUint *value);
ZelUint ZelH264HighLevelGetSeiPayloadSize(ZelBitstream *bs, ZelUint *value);
ZelUint ZelH264HighLevelGetScalabilityInfo(ZelH264ScalabilityInfo *si, ZelBitstream *bs);
ZelUint ZelH264HighLevelGetLayersNotPresent(ZelH264LayersNotPresent *lnp, ZelBitstream *bs);
ZelUint ZelH264HighLevelGetScalableNesting(ZelH264ScalableNesting *sn, ZelBitstream *bs);
ZelUint ZelH264HighLevelGetTl0PicIdx(ZelUint8 *tl0, ZelBitstream *bs);
ZelUint ZelH264HighLevelGetTlSwitchingPoint(ZelH264TlSwitchingPoint *sp, ZelBitstream *bs);
ZelUint ZelH264HighLevelGetDisplayOrientation(ZelH264DisplayOrientation *dor, ZelBitstream *bs);
// The message does not code the length of its data, so the payload size has to come from outside.
// The identifier takes 16 bytes of it: a size of 20 leaves 4 data bytes, and a size below 16
// cannot hold a valid message.
ZelUint ZelH264HighLevelGetUserDataUnregistered(ZelH264UserDataUnregistered *ud, ZelBitstream *bs, ZelUint payloadSize);

#ifdef __cplusplus
}
#endif

#endif
