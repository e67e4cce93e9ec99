/*
 * Turns parameter-set, layer and slice records into H.264 header bits, field by field in syntax
 * order. The small helpers append to the ZelBitstream and return the number of bits written, which
 * the public writers add up. For a slice, ZelInitSliceHeader fills the defaults, the caller sets
 * slice_type, one of the two slice header writers emits the header into the slice's own bitstream,
 * and ZelPutSliceTrailingBits closes the slice after its macroblock data. Writing is not purely
 * output: the QP delta is stored back into the slice header, and the base marking can clear a flag
 * in the layer record.
 */
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncSyntax";

// Just the lowest bit goes out, while callers branch on the whole field. Flag fields must
// therefore hold 0 or 1: a value of 2 would be written as 0 and still take the branch for a set
// flag.
inline ZelUint Flag(ZelBitstream *bs, ZelUint v)
{
    ZelPutBits(bs, v & 1u, 1);
    return 1;
}

// se(v) as the header writers write it: ZelPutUe8 for the positive form, ZelPutUe16 for the
// negative one.
ZelUint Se(ZelBitstream *bs, ZelInt v)
{
    // Zero maps to code number 0, whose Exp-Golomb code is the single bit 1. Otherwise positive v
    // becomes 2v-1 and negative v becomes -2v, so 2 gives 3 and -2 gives 4. An input of -128 gives
    // 256, which no longer fits in ZelUint8, hence the wider call for negatives.
    if (v == 0) return Flag(bs, 1);
    return v > 0 ? ZelPutUe8(bs, ZelUint8(2 * v - 1)) : ZelPutUe16(bs, ZelUint16(-2 * v));
}

ZelUint StartCode(ZelBitstream *bs, ZelBool startCode)
{
    if (!startCode) return 0;
    ZelPutBits(bs, 1, 32);
    return 32;
}

// The field width comes from the sequence parameter set: log2_max_frame_num_minus4 of 0 gives 4
// bits, 12 gives 16. A decoder reads the same width, so the layer's sps must be the one the
// stream's slices refer to.
ZelUint FrameNum(ZelBitstream *bs, const ZelH264EncLayerSyntax *l, ZelUint16 frameNum)
{
    const ZelUint size = l->sps->log2_max_frame_num_minus4 + 4u;
    ZelPutBits(bs, frameNum, size);
    return size;
}

// Writes the flag, then the commands up to and including the terminating 3. Each command is
// followed by the one operand its idc calls for: a picture number difference for 0 or 1, a
// long-term number for 2.
ZelUint ListModification(ZelBitstream *bs, const ZelH264EncLayerSyntax *l)
{
    ZelUint bits = Flag(bs, l->ref_pic_list_modification_flag_l0);
    if (!l->ref_pic_list_modification_flag_l0) return bits;
    for (ZelUint i = 0; i <= ZEL_H264_MAX_LIST_COMMANDS; ++i) {
        const ZelUint8 idc = l->modification_of_pic_nums_idc[i];
        bits += ZelPutUe8(bs, idc);
        // The idc array has one entry more than the operand arrays, so the last index may hold
        // just the terminator. Stopping there keeps the operand reads below in bounds even if the
        // 3 is missing.
        if (idc == 3 || i == ZEL_H264_MAX_LIST_COMMANDS) break;
        if (idc == 0 || idc == 1) bits += ZelPutUe16(bs, l->abs_diff_pic_num_minus1[i]);
        if (idc == 2) bits += ZelPutUe8(bs, l->long_term_pic_num[i]);
    }
    return bits;
}

// An IDR picture carries two flags and no command list. For other pictures a clear adaptive flag
// ends the syntax after one bit; a set one is followed by operations up to the closing 0.
ZelUint DecRefPicMarking(ZelBitstream *bs, const ZelH264EncLayerSyntax *l, bool idr)
{
    if (idr) return Flag(bs, l->no_output_of_prior_pics_flag) + Flag(bs, l->long_term_reference_flag);
    ZelUint bits = Flag(bs, l->adaptive_ref_pic_marking_mode_flag);
    if (!l->adaptive_ref_pic_marking_mode_flag) return bits;
    for (ZelUint i = 0; i <= ZEL_H264_MAX_LIST_COMMANDS; ++i) {
        const ZelUint8 op = l->memory_management_control_operation[i];
        bits += ZelPutUe8(bs, op);
        if (op == 0 || i == ZEL_H264_MAX_LIST_COMMANDS) break;
        // Operations take different operands, and these tests follow the syntax order. Operation 3
        // writes two, the picture number difference and then the long-term frame index; operation
        // 5 writes none.
        if (op == 1 || op == 3) bits += ZelPutUe16(bs, l->difference_of_pic_nums_minus1[i]);
        if (op == 2) bits += ZelPutUe8(bs, l->mmco_long_term_pic_num[i]);
        if (op == 3 || op == 6) bits += ZelPutUe8(bs, l->long_term_frame_idx[i]);
        if (op == 4) bits += ZelPutUe8(bs, l->max_long_term_frame_idx_plus1[i]);
    }
    return bits;
}

// store_ref_base_pic_flag and the base marking, which the encoder always leaves to the
// sliding window.
ZelUint BaseMarking(ZelBitstream *bs, ZelH264EncLayerSyntax *l)
{
    ZelUint bits = Flag(bs, l->store_ref_base_pic_flag);
    // The marking flag exists in the syntax just for non-IDR pictures that use or store a base
    // picture. The layer's copy is cleared along with the written 0, so record and stream agree.
    if ((l->nal.use_ref_base_pic_flag || l->store_ref_base_pic_flag) && !l->nal.idr_flag) {
        l->adaptive_ref_base_pic_marking_mode_flag = 0;
        bits += Flag(bs, 0);
    }
    return bits;
}

// Derives the delta from the slice's QP and the picture parameter set, and stores it in the slice
// header before writing it. Any earlier slice_qp_delta is overwritten, so a QP change belongs in
// slice->qp and must come before the header is written.
ZelUint QpDelta(ZelBitstream *bs, const ZelH264EncLayerSyntax *l, ZelH264EncSlice *s, const char *fn)
{
    ZEL_ASSERT_TEXT(s->qp <= 51, "slice->qp <= 51", fn, kFile);
    // With qp 30 and pic_init_qp_minus26 of 2 (an initial QP of 28), the delta is 30 - 26 - 2 = 2.
    s->sh.slice_qp_delta = static_cast<ZelInt8>(ZelInt(s->qp) - 26 - l->pps->pic_init_qp_minus26);
    return Se(bs, s->sh.slice_qp_delta);
}

// The idc is a parameter and not read from sh, because the AVC writer may send a different value
// from the one the header holds. Nothing is written unless the picture parameter set announces
// these fields; with idc 1 the filter is off and the offsets are left out.
ZelUint Deblocking(ZelBitstream *bs, const ZelH264EncLayerSyntax *l, const ZelH264SliceHeader *sh, ZelUint idc)
{
    if (!l->pps->deblocking_filter_control_present_flag) return 0;
    ZelUint bits = ZelPutUe8(bs, ZelUint8(idc));
    if (idc != 1) bits += Se(bs, sh->slice_alpha_c0_offset_div2) + Se(bs, sh->slice_beta_offset_div2);
    return bits;
}

} // namespace

extern "C" {

void ZelInitPps(ZelH264Pps *pps, ZelUint8 pic_parameter_set_id, ZelUint8 seq_parameter_set_id,
                ZelUint8 entropy_coding_mode_flag, ZelUint8 qp, ZelUint8 constrained_intra_pred_flag)
{
    // The fields not set below stay 0, among them num_slice_groups_minus1, which ZelPutPpsRbsp
    // requires to be 0.
    std::memset(pps, 0, sizeof *pps);
    pps->pic_parameter_set_id = pic_parameter_set_id;
    pps->seq_parameter_set_id = seq_parameter_set_id;
    pps->entropy_coding_mode_flag = entropy_coding_mode_flag;
    pps->pic_init_qp_minus26 = static_cast<ZelInt8>(ZelInt(qp) - 26);
    // Without this flag the slice headers could not carry disable_deblocking_filter_idc or the
    // filter offsets.
    pps->deblocking_filter_control_present_flag = 1;
    pps->constrained_intra_pred_flag = constrained_intra_pred_flag;
}

// Needs layer->sps, nal, frame_num, numRefPictures and the marking fields set beforehand. The
// slice header writers take frame_num from sh but the marking commands from the layer, so changing
// the marking copy in sh afterwards does not change the stream.
void ZelInitSliceHeader(ZelH264EncLayerSyntax *layer, ZelH264SliceHeader *sh)
{
    sh->first_mb_in_slice = 0;
    sh->frame_num = layer->frame_num;
    sh->num_ref_idx_active_override_flag = 1;
    // The syntax holds the count less one: three references give 2. Zero references also give 0,
    // since subtracting from the unsigned 0 would wrap and end up as 255.
    sh->num_ref_idx_l0_active_minus1 = static_cast<ZelUint8>(layer->numRefPictures == 0 ? 0 : layer->numRefPictures - 1);
    sh->cabac_init_idc = 0;
    sh->slice_qp_delta = 0;
    sh->disable_deblocking_filter_idc = 0;
    sh->slice_alpha_c0_offset_div2 = 0;
    sh->slice_beta_offset_div2 = 0;
    sh->slice_skip_flag = 0;
    sh->num_mbs_in_slice_minus1 = 0;
    // Any layer above the base, spatial or quality, starts with inter-layer prediction enabled:
    // base mode and residual prediction are chosen per macroblock, motion prediction is on by
    // default for the slice.
    const bool upper = layer->nal.dependency_id > 0 || layer->nal.quality_id > 0;
    sh->adaptive_base_mode_flag = upper ? 1 : 0;
    sh->default_base_mode_flag = 0;
    sh->adaptive_motion_prediction_flag = 0;
    sh->default_motion_prediction_flag = upper ? 1 : 0;
    sh->adaptive_residual_prediction_flag = upper ? 1 : 0;
    sh->default_residual_prediction_flag = upper ? 1 : 0;
    sh->scan_idx_start = 0;
    // Scan positions 0 to 15 cover all coefficients of a 4x4 block.
    sh->scan_idx_end = 15;
    // The picture's marking, which files the reconstruction in the decoded picture buffer.
    sh->no_output_of_prior_pics_flag = layer->no_output_of_prior_pics_flag;
    sh->long_term_reference_flag = layer->long_term_reference_flag;
    sh->adaptive_ref_pic_marking_mode_flag = layer->adaptive_ref_pic_marking_mode_flag;
    for (int i = 0; i < ZEL_H264_MAX_LIST_COMMANDS; ++i) {
        sh->memory_management_control_operation[i] = layer->memory_management_control_operation[i];
        sh->difference_of_pic_nums_minus1[i] = layer->difference_of_pic_nums_minus1[i];
        sh->mmco_long_term_pic_num[i] = layer->mmco_long_term_pic_num[i];
        sh->long_term_frame_idx[i] = layer->long_term_frame_idx[i];
        sh->max_long_term_frame_idx_plus1[i] = layer->max_long_term_frame_idx_plus1[i];
    }
    // The loop copies 16 entries of the 17, so the terminator is set here and a full list still
    // ends with 0.
    sh->memory_management_control_operation[ZEL_H264_MAX_LIST_COMMANDS] = 0;
    layer->tcoeff_level_prediction_flag = layer->sps->seq_tcoeff_level_prediction_flag;
}

ZelUint ZelPutPpsRbsp(ZelBitstream *bs, const ZelH264Pps *pps, ZelBool startCode)
{
    ZelUint bits = StartCode(bs, startCode);
    // NAL unit type 8 is a picture parameter set; it is sent with the highest nal_ref_idc, 3.
    bits += ZelH264HighLevelPutNalHeader(bs, 3, 8);
    bits += ZelPutUe8(bs, pps->pic_parameter_set_id);
    bits += ZelPutUe8(bs, pps->seq_parameter_set_id);
    bits += Flag(bs, pps->entropy_coding_mode_flag);
    bits += Flag(bs, pps->bottom_field_pic_order_in_frame_present_flag);
    ZEL_ASSERT_TEXT(pps->num_slice_groups_minus1 == 0, "pps->num_slice_groups_minus1 == 0", "ZelPutPpsRbsp", kFile);
    bits += ZelPutUe8(bs, 0);
    bits += ZelPutUe8(bs, pps->num_ref_idx_l0_default_active_minus1);
    bits += ZelPutUe8(bs, pps->num_ref_idx_l1_default_active_minus1);
    bits += Flag(bs, pps->weighted_pred_flag);
    ZelPutBits(bs, pps->weighted_bipred_idc & 3u, 2);
    bits += 2;
    bits += Se(bs, pps->pic_init_qp_minus26);
    bits += Se(bs, 0); // pic_init_qs_minus26
    bits += Se(bs, pps->chroma_qp_index_offset);
    bits += Flag(bs, pps->deblocking_filter_control_present_flag);
    bits += Flag(bs, pps->constrained_intra_pred_flag);
    bits += Flag(bs, pps->redundant_pic_cnt_present_flag);
    if (pps->transform_8x8_mode_flag || pps->pic_scaling_matrix_present_flag || pps->second_chroma_qp_index_offset) {
        bits += Flag(bs, pps->transform_8x8_mode_flag);
        bits += Flag(bs, pps->pic_scaling_matrix_present_flag);
        bits += Se(bs, pps->second_chroma_qp_index_offset);
    }
    return bits + ZelPutRbspTrailingBits(bs);
}

// The NAL type is fixed at 14 whatever layer->nal.nal_unit_type says; the SVC extension fields
// come from the layer. With nal_ref_idc 0 the unit has no payload, so it ends after the headers
// without trailing bits.
ZelUint ZelPutPrefixNalUnitRbsp(ZelBitstream *bs, ZelH264EncLayerSyntax *layer, ZelBool startCode)
{
    ZelUint bits = StartCode(bs, startCode);
    bits += ZelH264HighLevelPutNalHeader(bs, layer->nal.nal_ref_idc, 14);
    bits += ZelH264HighLevelPutNalHeaderSvcExtension(bs, &layer->nal);
    if (layer->nal.nal_ref_idc != 0) {
        bits += BaseMarking(bs, layer);
        bits += Flag(bs, 0); // additional_prefix_nal_unit_extension_flag
        bits += ZelPutRbspTrailingBits(bs);
    }
    return bits;
}

// Leaves the writer directly after the header, usually in the middle of a byte, where the
// macroblock data continues.
ZelUint ZelPutSliceHeaderAvc(ZelH264EncLayerSyntax *layer, ZelH264EncSlice *slice, ZelBool startCode)
{
    const char *fn = "ZelPutSliceHeaderAvc";
    ZelBitstream *bs = &slice->bitstream;
    ZelH264SliceHeader *sh = &slice->sh;
    ZelUint bits = StartCode(bs, startCode);
    bits += ZelH264HighLevelPutNalHeader(bs, layer->nal.nal_ref_idc, layer->nal.nal_unit_type);
    bits += ZelPutUe16(bs, sh->first_mb_in_slice);
    bits += ZelPutUe8(bs, sh->slice_type);
    bits += ZelPutUe8(bs, layer->pps->pic_parameter_set_id);
    bits += FrameNum(bs, layer, sh->frame_num);
    if (layer->nal.nal_unit_type == 5) bits += ZelPutUe16(bs, layer->idr_pic_id);
    if (layer->pps->redundant_pic_cnt_present_flag) bits += ZelPutUe8(bs, 0);
    if (sh->slice_type == ZEL_H264_SLICE_P || sh->slice_type == 1 || sh->slice_type == ZEL_H264_SLICE_SP) {
        bits += Flag(bs, sh->num_ref_idx_active_override_flag);
        if (sh->num_ref_idx_active_override_flag) bits += ZelPutUe8(bs, sh->num_ref_idx_l0_active_minus1);
    }
    if (sh->slice_type != ZEL_H264_SLICE_I) bits += ListModification(bs, layer);
    if (layer->nal.nal_ref_idc != 0) bits += DecRefPicMarking(bs, layer, layer->nal.nal_unit_type == 5 || layer->nal.idr_flag);
    if (layer->pps->entropy_coding_mode_flag && sh->slice_type != ZEL_H264_SLICE_I) bits += ZelPutUe8(bs, sh->cabac_init_idc);
    bits += QpDelta(bs, layer, slice, fn);
    // SP and SI slices need further fields right after the QP delta, which this writer does not
    // produce, so they stop here.
    ZEL_ASSERT_TEXT(sh->slice_type != ZEL_H264_SLICE_SP && sh->slice_type != ZEL_H264_SLICE_SI,
                    "sh->slice_type != ZEL_H264_SLICE_SP && sh->slice_type != ZEL_H264_SLICE_SI", fn, kFile);
    ZelUint idc = sh->disable_deblocking_filter_idc;
    // Works on the local copy: with layer->deblocking 0x82 and temporal_id 2, an idc of 2 is sent
    // as 0 while sh keeps 2.
    if (idc == 2 && layer->nal.temporal_id >= 2 && (layer->deblocking & 0x80u)) idc = 0;
    // A plain H.264 slice knows 0 to 2 only: a two-stage slice (3) is written 0, the whole
    // picture filtered in one pass once its slices are done.
    if (idc == 3) idc = 0;
    return bits + Deblocking(bs, layer, sh, idc);
}

// Besides the AVC fields, this header carries the SVC extension, the reference layer and the
// inter-layer prediction flags. Which of them appear depends on quality_id,
// no_inter_layer_pred_flag and the sequence parameter set's restriction flag.
ZelUint ZelPutSliceHeaderSvc(ZelH264EncLayerSyntax *layer, ZelH264EncSlice *slice, ZelBool startCode)
{
    const char *fn = "ZelPutSliceHeaderSvc";
    ZelBitstream *bs = &slice->bitstream;
    ZelH264SliceHeader *sh = &slice->sh;
    const ZelH264NalHeader *nal = &layer->nal;
    ZelUint bits = StartCode(bs, startCode);
    bits += ZelH264HighLevelPutNalHeader(bs, nal->nal_ref_idc, nal->nal_unit_type);
    bits += ZelH264HighLevelPutNalHeaderSvcExtension(bs, nal);
    bits += ZelPutUe16(bs, sh->first_mb_in_slice);
    ZEL_ASSERT_TEXT(sh->slice_type >= ZEL_H264_SLICE_SVC_OFFSET, "sh->slice_type >= ZEL_H264_SLICE_SVC_OFFSET", fn, kFile);
    // In memory the scalable slice types are shifted by an offset to keep them apart from the AVC
    // ones; the stream carries the plain number.
    bits += ZelPutUe8(bs, ZelUint8(sh->slice_type - ZEL_H264_SLICE_SVC_OFFSET));
    bits += ZelPutUe8(bs, layer->pps->pic_parameter_set_id);
    bits += FrameNum(bs, layer, sh->frame_num);
    if (nal->idr_flag) bits += ZelPutUe16(bs, layer->idr_pic_id);
    if (layer->pps->redundant_pic_cnt_present_flag) bits += ZelPutUe8(bs, 0);
    // Slices with a quality_id above 0 carry no reference count, list or marking fields of their
    // own.
    if (nal->quality_id == 0) {
        if (sh->slice_type == ZEL_H264_SLICE_EP || sh->slice_type == 11) {
            bits += Flag(bs, sh->num_ref_idx_active_override_flag);
            if (sh->num_ref_idx_active_override_flag) bits += ZelPutUe8(bs, sh->num_ref_idx_l0_active_minus1);
        }
        if (sh->slice_type != ZEL_H264_SLICE_EI) bits += ListModification(bs, layer);
        if (nal->nal_ref_idc != 0) {
            bits += DecRefPicMarking(bs, layer, nal->idr_flag != 0);
            if (!layer->sps->slice_header_restriction_flag) bits += BaseMarking(bs, layer);
        }
    }
    if (layer->pps->entropy_coding_mode_flag && sh->slice_type != ZEL_H264_SLICE_EI) bits += ZelPutUe8(bs, sh->cabac_init_idc);
    bits += QpDelta(bs, layer, slice, fn);
    bits += Deblocking(bs, layer, sh, sh->disable_deblocking_filter_idc);
    if (!nal->no_inter_layer_pred_flag && nal->quality_id == 0) {
        // 0xFF means no reference layer, so inter-layer prediction must not be enabled with it.
        ZEL_ASSERT_TEXT(layer->ref_layer_dq_id != 0xFF, "sLyrData->ref_layer_dq_id != 0xFF", fn, kFile);
        bits += ZelPutUe8(bs, layer->ref_layer_dq_id);
        if (layer->sps->inter_layer_deblocking_filter_control_present_flag) {
            bits += ZelPutUe8(bs, layer->disable_inter_layer_deblocking_filter_idc);
            if (layer->disable_inter_layer_deblocking_filter_idc != 1)
                bits += Se(bs, layer->inter_layer_slice_alpha_c0_offset_div2) + Se(bs, layer->inter_layer_slice_beta_offset_div2);
        }
        bits += Flag(bs, layer->constrained_intra_resampling_flag);
    }
    if (!nal->no_inter_layer_pred_flag) {
        bits += Flag(bs, sh->slice_skip_flag);
        if (sh->slice_skip_flag) {
            bits += ZelPutUe16(bs, sh->num_mbs_in_slice_minus1);
        } else {
            // Each default flag is sent just when its adaptive flag is 0. With the upper-layer
            // values of ZelInitSliceHeader this branch writes 1, then 0 and 1 for motion, then 1
            // for residual.
            bits += Flag(bs, sh->adaptive_base_mode_flag);
            if (!sh->adaptive_base_mode_flag) bits += Flag(bs, sh->default_base_mode_flag);
            // default_base_mode_flag is tested even when it was not sent, so it must stay 0 while
            // adaptive_base_mode_flag is 1; a decoder infers 0 for it.
            if (!sh->default_base_mode_flag) {
                bits += Flag(bs, sh->adaptive_motion_prediction_flag);
                if (!sh->adaptive_motion_prediction_flag) bits += Flag(bs, sh->default_motion_prediction_flag);
            }
            bits += Flag(bs, sh->adaptive_residual_prediction_flag);
            if (!sh->adaptive_residual_prediction_flag) bits += Flag(bs, sh->default_residual_prediction_flag);
        }
    }
    if (!layer->sps->slice_header_restriction_flag && !sh->slice_skip_flag) {
        ZelPutBits(bs, sh->scan_idx_start & 15u, 4);
        ZelPutBits(bs, sh->scan_idx_end & 15u, 4);
        bits += 8;
    }
    return bits;
}

ZelUint ZelPutSliceTrailingBits(ZelBitstream *bs, ZelBool cabac)
{
    if (!cabac) return ZelPutRbspTrailingBits(bs);
    ZelUint bits = 0;
    // The CABAC path adds zeros and no stop bit. With 3 bits used in the last byte, 5 zeros fill
    // it and the result is 5 + 16 = 21; on a byte boundary it is 16.
    if (bs->lastByteBit != 0) {
        bits = 8 - bs->lastByteBit;
        ZelPutBits(bs, 0, bits);
    }
    ZelPutBits(bs, 0, 16); // cabac_zero_word
    return bits + 16;
}

} // extern "C"
