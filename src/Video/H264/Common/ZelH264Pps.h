// The picture parameter set record that the encoder's writer fills and writes and the decoder's
// parser reads into: the syntax elements by their names, in order, 8 bits each (signed where
// the element is se(v)). pic_init_qs_minus26 has no field: it is always written as 0.
#ifndef ZEL_VIDEO_H264_COMMON_PPS_H
#define ZEL_VIDEO_H264_COMMON_PPS_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelH264Pps {
    ZelUint8 pic_parameter_set_id;
    ZelUint8 seq_parameter_set_id;
    ZelUint8 entropy_coding_mode_flag;
    ZelUint8 bottom_field_pic_order_in_frame_present_flag;
    ZelUint8 num_slice_groups_minus1;
    ZelUint8 num_ref_idx_l0_default_active_minus1;
    ZelUint8 num_ref_idx_l1_default_active_minus1;
    ZelInt8 pic_init_qp_minus26;
    ZelInt8 chroma_qp_index_offset;
    ZelUint8 deblocking_filter_control_present_flag;
    ZelUint8 constrained_intra_pred_flag;
    ZelUint8 redundant_pic_cnt_present_flag;
    ZelUint8 transform_8x8_mode_flag;
    ZelUint8 pic_scaling_matrix_present_flag;
    ZelUint8 pic_scaling_list_present_flag[8];
    ZelInt8 scalingList4x4[6][16]; /* delta_scale values as read; never applied */
    ZelInt8 scalingList8x8[2][64];
    ZelInt8 second_chroma_qp_index_offset;
    ZelUint8 weighted_bipred_idc;
    ZelUint8 weighted_pred_flag;
} ZelH264Pps;

#ifdef __cplusplus
}
#endif

#endif
