// The records that the VP9 encoder and decoder share for profile 0: the enumerations with their
// numeric values, the frame header, the mode and inter information of every 8x8 unit, the motion
// vector, the probability context, the previous-frame information of a layer, and the status
// codes of both directions with their texts. Field names follow the bitstream's syntax element
// names unless a field has a name of its own. Where this numbering differs from the bitstream's
// (reference values, interpolation filters), every stored or compared value uses this one.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_TYPES_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_TYPES_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of every VP9 operation (texts from ZelVp9GetErrorString); 0 is success. */
enum {
    ZEL_VP9_STATUS_Ok = 0,
    ZEL_VP9_STATUS_ReconfigureReverted = 1,
    ZEL_VP9_STATUS_InvalidValue = 2,
    ZEL_VP9_STATUS_GeneralError = 3,
    ZEL_VP9_STATUS_MemoryAllocation = 4,
    ZEL_VP9_STATUS_OutputBufferCallback = 5,
    ZEL_VP9_STATUS_InvalidCodec = 6,
    ZEL_VP9_STATUS_InvalidQualityLayer = 7,
    ZEL_VP9_STATUS_InvalidLayer = 8,
    ZEL_VP9_STATUS_InvalidTemporalLayer = 9,
    ZEL_VP9_STATUS_InvalidResolution = 10,
    ZEL_VP9_STATUS_InvalidRefResolution = 11,
    ZEL_VP9_STATUS_UnsupportedTemporalMode = 12,
    ZEL_VP9_STATUS_UnsupportedSpatialMode = 13,
    ZEL_VP9_STATUS_DataBufferTooSmall = 14,
    ZEL_VP9_STATUS_NoReconBuffer = 15,
    ZEL_VP9_STATUS_InvalidCpuProfile = 16,
    ZEL_VP9_STATUS_DecoderThreadsBusy = 17,
    ZEL_VP9_STATUS_MissingRefPic = 18,
    ZEL_VP9_STATUS_TooManyRefPics = 19,
    ZEL_VP9_STATUS_InvalidRefIdx = 20,
    ZEL_VP9_STATUS_CannotGrowPicBuffer = 21,
    ZEL_VP9_STATUS_InvalidQp = 22,
    ZEL_VP9_STATUS_InvalidBitstream = 23,
    ZEL_VP9_STATUS_BitstreamTooLarge = 24,
    ZEL_VP9_STATUS_UnsupportedResolution = 25,
    ZEL_VP9_STATUS_UnknownError = 26,
    ZEL_VP9_STATUS_UnsupportedInputFormat = 27,
    ZEL_VP9_STATUS_CannotConceal = 28,
    ZEL_VP9_STATUS_CannotConcealIdr = 29,
    ZEL_VP9_STATUS_PicBufferReset = 30,
    ZEL_VP9_STATUS_NoReconImage = 31,
    ZEL_VP9_STATUS_CannotConcealAnymore = 32,
    ZEL_VP9_STATUS_MissingRefLayer = 33,
    ZEL_VP9_STATUS_InvalidHeader = 34,
    ZEL_VP9_STATUS_UnsupportedHeader = 35
};

/* The status's text; "Unknown error" for anything outside 0..35. Static, never fails. */
const char *ZelVp9GetErrorString(ZelInt32 status);

/* Enumerations; every value is held in one byte. */
enum { ZEL_VP9_KEY_FRAME = 0, ZEL_VP9_NON_KEY_FRAME = 1 };
enum { ZEL_VP9_PART_NONE = 0, ZEL_VP9_PART_HORZ = 1, ZEL_VP9_PART_VERT = 2, ZEL_VP9_PART_SPLIT = 3 };
/* Luma and chroma modes: below ZEL_VP9_MAX_PRED an intra block. */
enum {
    ZEL_VP9_DC_PRED = 0,
    ZEL_VP9_V_PRED = 1,
    ZEL_VP9_H_PRED = 2,
    ZEL_VP9_D45_PRED = 3,
    ZEL_VP9_D135_PRED = 4,
    ZEL_VP9_D117_PRED = 5,
    ZEL_VP9_D153_PRED = 6,
    ZEL_VP9_D207_PRED = 7,
    ZEL_VP9_D63_PRED = 8,
    ZEL_VP9_TM_PRED = 9,
    ZEL_VP9_MAX_PRED = 10,
    ZEL_VP9_NEARESTMV = 10,
    ZEL_VP9_NEARMV = 11,
    ZEL_VP9_ZEROMV = 12,
    ZEL_VP9_NEWMV = 13
};
/* Reference values: 0 is both the first reference of an intra block and the second of a
   single-reference block; a valid inter reference lies in 1..3. */
enum { ZEL_VP9_NONE = 0, ZEL_VP9_LAST_FRAME = 1, ZEL_VP9_GOLDEN_FRAME = 2, ZEL_VP9_ALTREF_FRAME = 3 };
/* Transform modes; a block's transform size uses 0..3 of the same names (side 1 << (size + 2)). */
enum {
    ZEL_VP9_TX_MODE_ONLY_4x4 = 0,
    ZEL_VP9_TX_MODE_ALLOW_8x8 = 1,
    ZEL_VP9_TX_MODE_ALLOW_16x16 = 2,
    ZEL_VP9_TX_MODE_ALLOW_32x32 = 3,
    ZEL_VP9_TX_MODE_SELECT = 4
};
/* Interpolation filters in the order of the raw 2-bit filter literal. The switchable filter's
   tree, contexts and counts use the bitstream's type order (regular, smooth, sharp): see
   ZelVp9InterFilterToSwitchable. */
enum {
    ZEL_VP9_INTER_FILT_EIGHTTAP_SMOOTH = 0,
    ZEL_VP9_INTER_FILT_EIGHTTAP = 1,
    ZEL_VP9_INTER_FILT_EIGHTTAP_SHARP = 2,
    ZEL_VP9_INTER_FILT_BILINEAR = 3,
    ZEL_VP9_INTER_FILT_SWITCHABLE = 4
};
enum { ZEL_VP9_SINGLE_REFERENCE = 0, ZEL_VP9_COMPOUND_REFERENCE = 1, ZEL_VP9_REFERENCE_MODE_SELECT = 2 };
enum {
    ZEL_VP9_CS_UNKNOWN = 0,
    ZEL_VP9_CS_BT_601 = 1,
    ZEL_VP9_CS_BT_709 = 2,
    ZEL_VP9_CS_SMPTE_170 = 3,
    ZEL_VP9_CS_SMPTE_240 = 4,
    ZEL_VP9_CS_BT_2020 = 5,
    ZEL_VP9_CS_RESERVED = 6,
    ZEL_VP9_CS_RGB = 7 /* refused in profile 0 */
};
enum { ZEL_VP9_SEG_LVL_ALT_Q = 0, ZEL_VP9_SEG_LVL_ALT_L = 1, ZEL_VP9_SEG_LVL_REF_FRAME = 2, ZEL_VP9_SEG_LVL_SKIP = 3 };
#define ZEL_VP9_MAX_SEGMENTS 8
#define ZEL_VP9_SEG_LVL_MAX 4

/* The mode-information unit is 8x8: every coded block is at least that large in both
   directions; sub-8x8 partitions live inside one unit. */
#define ZelVp9MiSizeLog2 3
/* The cost of a choice that was not evaluated or is impossible; a valid cost is below it. */
#define ZelVp9MaxCost 0x7FFFFFFFu
#ifndef ZEL_FALSE
#define ZEL_FALSE 0
#endif

/* The neighbouring codec-common values that VP9 code tests. */
#define ZEL_INPUTIMAGE_OwnDownsampled 1

/* Raw literal order <-> switchable type order: swaps 0 and 1, keeps 2 and 3. */
static inline ZelUint8 ZelVp9InterFilterToSwitchable(ZelUint8 v) { return (ZelUint8)(v ^ (v < 2 ? 1 : 0)); }

/* The frame header of one coded frame of a spatial layer. */
typedef struct ZelVp9Hdr {
    ZelUint8 profile;
    ZelUint8 show_existing_frame;
    ZelUint8 frame_to_show_map_idx;
    ZelUint8 frame_type;
    ZelUint8 show_frame;
    ZelUint8 error_resilient_mode;
    ZelUint8 color_space;
    ZelUint8 color_range;
    ZelUint8 frameIsIntra; /* 1 for key frames, else intra_only */
    ZelUint8 reset_frame_context;
    ZelUint8 refresh_frame_flags;
    ZelUint8 ref_frame_idx[3];      /* slots of LAST, GOLDEN, ALTREF */
    ZelUint8 ref_frame_sign_bias[4]; /* by reference value */
    ZelUint8 allow_high_precision_mv;
    ZelUint8 interpolation_filter;
    ZelUint8 refresh_frame_context;
    ZelUint8 frame_parallel_decoding_mode;
    ZelUint8 frame_context_idx;
    ZelUint8 loop_filter_level;
    ZelUint8 loop_filter_sharpness;
    ZelUint8 loop_filter_delta_enabled;
    ZelUint8 loop_filter_delta_update;
    ZelUint8 update_ref_delta;
    ZelInt8 loop_filter_ref_deltas[4];
    ZelUint8 update_mode_delta;
    ZelInt8 loop_filter_mode_deltas[2];
    ZelUint8 base_q_idx;
    ZelInt8 delta_q_y_dc;
    ZelInt8 delta_q_uv_dc;
    ZelInt8 delta_q_uv_ac;
    ZelUint8 segmentation_enabled;
    ZelUint8 segmentation_update_map;
    ZelUint8 segmentation_tree_probs[7];
    ZelUint8 segmentation_pred_prob[3];
    ZelUint8 segmentation_temporal_update;
    ZelUint8 segmentation_update_data;
    ZelUint8 segmentation_abs_or_delta_update;
    ZelUint8 feature_enabled[ZEL_VP9_MAX_SEGMENTS][ZEL_VP9_SEG_LVL_MAX];
    ZelInt16 feature_value[ZEL_VP9_MAX_SEGMENTS][ZEL_VP9_SEG_LVL_MAX];
    ZelUint16 header_size_in_bytes;
    ZelUint8 tx_mode;
    ZelUint8 maxTxSize;
    ZelUint8 compoundReferenceAllowed;
    ZelUint8 reference_mode;
    ZelUint8 comp_fixed_ref;
    ZelUint8 comp_var_ref[2];
    ZelUint8 pastIndependence;
    ZelUint8 codedFrameContextIdx; /* frame_context_idx as coded, before an independent frame zeroes it */
} ZelVp9Hdr;

/* Mode information of one 8x8 unit. */
typedef struct ZelVp9Mi {
    ZelUint8 segment_id;
    ZelUint8 skip;
    ZelUint8 tx_size;
    ZelUint8 y_modes[4]; /* by 4x4 quarter in raster order; [3] selects the chroma probabilities */
    ZelUint8 uv_mode;
    ZelUint8 interp_filter;
    ZelUint8 depth; /* 0 for 64x64 .. 3 for 8x8 */
    ZelUint8 partition;
    ZelUint8 qindex;
} ZelVp9Mi;

/* A motion vector in eighth samples, horizontal first. */
typedef struct ZelVp9Mv {
    ZelInt16 x;
    ZelInt16 y;
} ZelVp9Mv;

/* Inter information of one 8x8 unit: reference values, then the vectors by quarter and by
   reference entry (quarter 3 is the block's vector for its neighbours). */
typedef struct ZelVp9MiInter {
    ZelInt8 ref_frame[2];
    ZelVp9Mv mv[4][2];
} ZelVp9MiInter;

/* The probability context: 2039 probabilities copied as one block. The motion-vector tables
   with a first dimension of 2 are indexed by component, 0 vertical and 1 horizontal. */
typedef struct ZelVp9FrameContext {
    ZelUint8 coef_probs[4][2][2][6][6][3]; /* band 0 uses 3 contexts */
    ZelUint8 partition_probs[16][3];
    ZelUint8 skip_prob[3];
    ZelUint8 tx_probs_8x8[2][1];
    ZelUint8 tx_probs_16x16[2][2];
    ZelUint8 tx_probs_32x32[2][3];
    ZelUint8 y_mode_probs[4][9];
    ZelUint8 uv_mode_probs[10][9];
    ZelUint8 is_inter_prob[4];
    ZelUint8 interp_filter_probs[4][2];
    ZelUint8 inter_mode_probs[7][3];
    ZelUint8 comp_mode_prob[5];
    ZelUint8 comp_ref_prob[5];
    ZelUint8 single_ref_prob[5][2];
    ZelUint8 mv_joint_probs[3];
    ZelUint8 mv_sign_prob[2];
    ZelUint8 mv_class_probs[2][10];
    ZelUint8 mv_class0_bit_prob[2];
    ZelUint8 mv_bits_prob[2][10];
    ZelUint8 mv_class0_fr_probs[2][2][3];
    ZelUint8 mv_fr_probs[2][3];
    ZelUint8 mv_class0_hp_prob[2];
    ZelUint8 mv_hp_prob[2];
} ZelVp9FrameContext;

/* The last coded frame of a layer. */
typedef struct ZelVp9PrevFrameInfo {
    ZelUint8 frame_type;
    ZelUint8 show_frame;
    ZelUint8 frameIsIntra;
    ZelUint32 width;
    ZelUint32 height;
} ZelVp9PrevFrameInfo;

/* The header side of the bitstream's setup_past_independence: segmentation features cleared,
   loop-filter deltas at their defaults, sign biases cleared, frame_context_idx 0 and
   pastIndependence 1. Resetting the probability contexts and the segment map is the caller's. */
void ZelVp9HdrSetupPastIndependence(ZelVp9Hdr *hdr);
/* Records frame_type, show_frame and frameIsIntra of the header and the frame's size. */
void ZelVp9PrevFrameInfoSet(ZelVp9PrevFrameInfo *info, const ZelVp9Hdr *hdr, ZelUint32 width, ZelUint32 height);
/* Copies a block's first unit to every other unit of the block, 2^(widthLog2 - 3) across and
   2^(heightLog2 - 3) down in a grid of the given stride (units); sizes log2 3..6. */
void ZelVp9MiFillBlock_(ZelVp9Mi *mi, ZelUint32 stride, ZelUint32 widthLog2, ZelUint32 heightLog2);
void ZelVp9MiInterFillBlock_(ZelVp9MiInter *mi, ZelUint32 stride, ZelUint32 widthLog2, ZelUint32 heightLog2);
/* Both grids in one pass. */
void ZelVp9MiBothFillBlock_(ZelVp9Mi *mi, ZelVp9MiInter *inter, ZelUint32 stride, ZelUint32 widthLog2, ZelUint32 heightLog2);

#ifdef __cplusplus
}
#endif

#endif
