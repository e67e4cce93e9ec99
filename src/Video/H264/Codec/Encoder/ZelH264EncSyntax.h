// The encoder's syntax writers besides macroblock data: the picture parameter set, the prefix
// NAL unit of a base-layer slice of a scalable stream, the headers of non-scalable (AVC) and
// scalable (SVC) slices and the bits that end a slice, with the picture parameter set and
// slice-header defaults. Every writer returns the bits it wrote, the start code (00 00 00 01
// when asked) included; broken preconditions stop the process through the assertion handler.
//
// The streams written have one slice group, frame coding only, picture order count type 2, no
// weighted prediction table, no redundant pictures, no SP, SI or B slice fields, no scaling
// lists and no scaled reference-layer offsets or tcoeff_level_prediction_flag in slice headers.
//
// The slice headers go into the slice record's writer (ZelH264EncSlice: its bitstream, its QP
// of at most 51, its header). The layer fields below are the ones these writers read, by their
// syntax-element names: the encoder's layer record takes them over when it is built.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_SYNTAX_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_SYNTAX_H

#include "Utils/ZelBitstreamInline.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Common/ZelH264Pps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slice types: ZEL_H264_SLICE_P, _I, _EP, _EI (and the refused _SP, _SI) of the codec common
   tools. */

#define ZEL_H264_MAX_LIST_COMMANDS 16

/* The header fields of a layer that the writers read. */
typedef struct ZelH264EncLayerSyntax {
    ZelH264NalHeader nal; /* nal_ref_idc, nal_unit_type and the SVC extension's fields */
    const ZelH264Sps *sps;
    const ZelH264Pps *pps;
    ZelUint16 frame_num;
    ZelUint16 idr_pic_id;
    ZelUint8 ref_pic_list_modification_flag_l0;
    ZelUint8 modification_of_pic_nums_idc[ZEL_H264_MAX_LIST_COMMANDS + 1]; /* ends with 3 */
    ZelUint16 abs_diff_pic_num_minus1[ZEL_H264_MAX_LIST_COMMANDS];
    ZelUint8 long_term_pic_num[ZEL_H264_MAX_LIST_COMMANDS];
    ZelUint8 no_output_of_prior_pics_flag;
    ZelUint8 long_term_reference_flag;
    ZelUint8 adaptive_ref_pic_marking_mode_flag;
    ZelUint8 memory_management_control_operation[ZEL_H264_MAX_LIST_COMMANDS + 1]; /* ends with 0 */
    ZelUint16 difference_of_pic_nums_minus1[ZEL_H264_MAX_LIST_COMMANDS];
    ZelUint8 mmco_long_term_pic_num[ZEL_H264_MAX_LIST_COMMANDS];
    ZelUint8 long_term_frame_idx[ZEL_H264_MAX_LIST_COMMANDS];
    ZelUint8 max_long_term_frame_idx_plus1[ZEL_H264_MAX_LIST_COMMANDS];
    ZelUint8 store_ref_base_pic_flag;
    ZelUint8 adaptive_ref_base_pic_marking_mode_flag;
    ZelUint8 memory_management_base_control_operation[ZEL_H264_MAX_LIST_COMMANDS + 1];
    ZelUint16 difference_of_base_pic_nums_minus1[ZEL_H264_MAX_LIST_COMMANDS];
    ZelUint8 long_term_base_pic_num[ZEL_H264_MAX_LIST_COMMANDS];
    ZelUint8 disable_inter_layer_deblocking_filter_idc;
    ZelInt8 inter_layer_slice_alpha_c0_offset_div2;
    ZelInt8 inter_layer_slice_beta_offset_div2;
    ZelUint8 constrained_intra_resampling_flag;
    ZelUint8 ref_layer_dq_id; /* 0xFF: no reference layer */
    ZelUint8 tcoeff_level_prediction_flag;
    /* Low seven bits: the disable_deblocking_filter_idc of the layer's slices; the top bit
       writes 2 as 0 in AVC slices of temporal_id 2 or more. */
    ZelUint8 deblocking;
    ZelUint32 numRefPictures; /* reference pictures in use for the current picture */
} ZelH264EncLayerSyntax;

/* Clears the record, then sets the ids, entropy_coding_mode_flag, pic_init_qp_minus26 = qp -
   26, deblocking_filter_control_present_flag 1 and constrained_intra_pred_flag. */
void ZelInitPps(ZelH264Pps *pps, ZelUint8 pic_parameter_set_id, ZelUint8 seq_parameter_set_id,
                ZelUint8 entropy_coding_mode_flag, ZelUint8 qp, ZelUint8 constrained_intra_pred_flag);
/* The per-slice defaults of the layer, with the picture's reference marking (which files its
   reconstruction); slice_type is left to the caller. Also sets the layer's
   tcoeff_level_prediction_flag from its sequence parameter set. */
void ZelInitSliceHeader(ZelH264EncLayerSyntax *layer, ZelH264SliceHeader *sh);

ZelUint ZelPutPpsRbsp(ZelBitstream *bs, const ZelH264Pps *pps, ZelBool startCode);
ZelUint ZelPutPrefixNalUnitRbsp(ZelBitstream *bs, ZelH264EncLayerSyntax *layer, ZelBool startCode);
ZelUint ZelPutSliceHeaderAvc(ZelH264EncLayerSyntax *layer, ZelH264EncSlice *slice, ZelBool startCode);
ZelUint ZelPutSliceHeaderSvc(ZelH264EncLayerSyntax *layer, ZelH264EncSlice *slice, ZelBool startCode);
/* CAVLC (0): the stop bit and alignment; CABAC (1): alignment, then a cabac_zero_word. */
ZelUint ZelPutSliceTrailingBits(ZelBitstream *bs, ZelBool cabac);

#ifdef __cplusplus
}
#endif

#endif
