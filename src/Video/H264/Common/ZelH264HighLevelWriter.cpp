// Writers of the high-level syntax: NAL unit headers, SPS with VUI and HRD, SEI payloads, and the
// emulation prevention pass.
#include <cstring>

#include "Video/H264/Common/ZelH264HighLevel.h"

#define ZEL_H264_WRITER_FILE_ "Video/H264/Common/ZelH264HighLevelWriter"

namespace {

bool HasChromaFormatSyntax(ZelUint8 profile)
{
    return profile == 83 || profile == 86 || profile == 100 || profile == 110 || profile == 122;
}

bool IsScalableProfile(ZelUint8 profile) { return profile == 83 || profile == 86; }

ZelUint UeLength(ZelUint v)
{
    const ZelUint64 x = ZelUint64{v} + 1;
    return 2u * static_cast<ZelUint>(63 - __builtin_clzll(x)) + 1u;
}

// se(v): 0 as the single bit 1, a positive v as ue(2v - 1), a negative one as ue(-2v).
ZelUint PutSe(ZelBitstream *bs, ZelInt32 v)
{
    const ZelInt64 w = v;
    const ZelUint code = static_cast<ZelUint>(w > 0 ? 2 * w - 1 : -2 * w);
    return ZelPutUe32(bs, code);
}

// One 1 bit and 0 bits up to the byte boundary when the stream is within a byte.
ZelUint PadPayload(ZelBitstream *bs)
{
    if (bs->lastByteBit == 0) return 0;
    const ZelUint n = 8u - bs->lastByteBit;
    ZelPutBits(bs, 1u << (n - 1u), n);
    return n;
}

// The position of the next byte of [i, end) that needs an emulation prevention byte in front
// (a byte of 0 to 3 after two zero bytes), or end; *zeros carries the count of zero bytes
// before i in and the count before the result out. Runs without zeros are skipped with memchr.
inline ZelUint NextEscape_(const ZelUint8 *buf, ZelUint i, ZelUint end, ZelUint *zeros)
{
    ZelUint z = *zeros;
    while (i < end) {
        if (z >= 2) {
            if (buf[i] <= 3) {
                *zeros = z;
                return i;
            }
            z = buf[i] == 0 ? z + 1 : 0;
            ++i;
        } else if (buf[i] == 0) {
            z += 1;
            ++i;
        } else if (z == 0) {
            const void *p = std::memchr(buf + i + 1, 0, end - i - 1);
            if (p == nullptr) {
                i = end;
                break;
            }
            i = static_cast<ZelUint>(static_cast<const ZelUint8 *>(p) - buf) + 1u;
            z = 1;
        } else {
            z = 0;
            ++i;
        }
    }
    *zeros = z;
    return end;
}

} // namespace

extern "C" {

ZelUint ZelH264HighLevelPutNalHeader(ZelBitstream *bs, ZelUint8 nal_ref_idc, ZelUint8 nal_unit_type)
{
    ZelPutBits(bs, ((nal_ref_idc & 3u) << 5) | (nal_unit_type & 31u), 8);
    return 8;
}

ZelUint ZelH264HighLevelPutNalHeaderSvcExtension(ZelBitstream *bs, const ZelH264NalHeader *h)
{
    ZelUint v = 1; // svc_extension_flag
    v = (v << 1) | (h->idr_flag & 1u);
    v = (v << 6) | (h->priority_id & 63u);
    v = (v << 1) | (h->no_inter_layer_pred_flag & 1u);
    v = (v << 3) | (h->dependency_id & 7u);
    v = (v << 4) | (h->quality_id & 15u);
    v = (v << 3) | (h->temporal_id & 7u);
    v = (v << 1) | (h->use_ref_base_pic_flag & 1u);
    v = (v << 1) | (h->discardable_flag & 1u);
    v = (v << 1) | (h->output_flag & 1u);
    v = (v << 2) | 3u; // reserved_three_2bits
    ZelPutBits(bs, v, 24);
    return 24;
}

ZelUint ZelH264HighLevelPutHrd(const ZelH264Hrd *hrd, ZelBitstream *bs)
{
    // The arrays hold 32 schedules: a larger count cannot be written faithfully.
    if (hrd->cpb_cnt_minus1 >= ZEL_H264_MAX_CPB_CNT) return 0;
    const ZelUint start = bs->bitPos;
    ZelPutUe8(bs, hrd->cpb_cnt_minus1);
    ZelPutBits(bs, hrd->bit_rate_scale & 15u, 4);
    ZelPutBits(bs, hrd->cpb_size_scale & 15u, 4);
    for (ZelUint i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
        ZelPutUe32(bs, hrd->bit_rate_value_minus1[i]);
        ZelPutUe32(bs, hrd->cpb_size_value_minus1[i]);
        ZelPutOneBit(bs, hrd->cbr_flag[i]);
    }
    ZelPutBits(bs, hrd->initial_cpb_removal_delay_length_minus1 & 31u, 5);
    ZelPutBits(bs, hrd->cpb_removal_delay_length_minus1 & 31u, 5);
    ZelPutBits(bs, hrd->dpb_output_delay_length_minus1 & 31u, 5);
    ZelPutBits(bs, hrd->time_offset_length & 31u, 5);
    return bs->bitPos - start;
}

ZelUint ZelH264HighLevelPutVui(const ZelH264Vui *vui, ZelBitstream *bs)
{
    const ZelUint start = bs->bitPos;
    ZelPutOneBit(bs, vui->aspect_ratio_info_present_flag);
    if (vui->aspect_ratio_info_present_flag) {
        ZelPutBits(bs, vui->aspect_ratio_idc, 8);
        if (vui->aspect_ratio_idc == 255) {
            ZelPutBits(bs, vui->sar_width, 16);
            ZelPutBits(bs, vui->sar_height, 16);
        }
    }
    ZelPutOneBit(bs, vui->overscan_info_present_flag);
    if (vui->overscan_info_present_flag) ZelPutOneBit(bs, vui->overscan_appropriate_flag);
    ZelPutOneBit(bs, vui->video_signal_type_present_flag);
    if (vui->video_signal_type_present_flag) {
        ZelPutBits(bs, vui->video_format & 7u, 3);
        ZelPutOneBit(bs, vui->video_full_range_flag);
        ZelPutOneBit(bs, vui->colour_description_present_flag);
        if (vui->colour_description_present_flag) {
            ZelPutBits(bs, vui->colour_primaries, 8);
            ZelPutBits(bs, vui->transfer_characteristics, 8);
            ZelPutBits(bs, vui->matrix_coefficients, 8);
        }
    }
    ZelPutOneBit(bs, vui->chroma_loc_info_present_flag);
    if (vui->chroma_loc_info_present_flag) {
        ZelPutUe8(bs, vui->chroma_sample_loc_type_top_field);
        ZelPutUe8(bs, vui->chroma_sample_loc_type_bottom_field);
    }
    ZelPutOneBit(bs, vui->timing_info_present_flag);
    if (vui->timing_info_present_flag) {
        ZelPutBits(bs, vui->num_units_in_tick, 32);
        ZelPutBits(bs, vui->time_scale, 32);
        ZelPutOneBit(bs, vui->fixed_frame_rate_flag);
    }
    ZelPutOneBit(bs, vui->nal_hrd_parameters_present_flag);
    if (vui->nal_hrd_parameters_present_flag && ZelH264HighLevelPutHrd(&vui->nalHrd, bs) == 0) return 0;
    ZelPutOneBit(bs, vui->vcl_hrd_parameters_present_flag);
    if (vui->vcl_hrd_parameters_present_flag && ZelH264HighLevelPutHrd(&vui->vclHrd, bs) == 0) return 0;
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag)
        ZelPutOneBit(bs, vui->low_delay_hrd_flag);
    ZelPutOneBit(bs, vui->pic_struct_present_flag);
    ZelPutOneBit(bs, vui->bitstream_restriction_flag);
    if (vui->bitstream_restriction_flag) {
        ZelPutOneBit(bs, vui->motion_vectors_over_pic_boundaries_flag);
        ZelPutUe8(bs, vui->max_bytes_per_pic_denom);
        ZelPutUe8(bs, vui->max_bits_per_mb_denom);
        ZelPutUe8(bs, vui->log2_max_mv_length_horizontal);
        ZelPutUe8(bs, vui->log2_max_mv_length_vertical);
        ZelPutUe8(bs, vui->max_num_reorder_frames);
        ZelPutUe8(bs, vui->max_dec_frame_buffering);
    }
    return bs->bitPos - start;
}

ZelUint ZelH264HighLevelPutSpsRbsp(ZelBitstream *bs, const ZelH264Sps *sps)
{
    const ZelUint start = bs->bitPos;
    const ZelUint8 profile = sps->profile_idc;
    ZelPutBits(bs, profile, 8);
    ZelUint constraints = 0x80; // constraint_set0_flag
    if (profile == 66) constraints |= 0x60;
    if (sps->constraint_set5_flag) constraints |= (profile == 100 ? 0x08u : 0u) | 0x04u;
    ZelPutBits(bs, constraints, 8);
    ZelPutBits(bs, sps->level_idc, 8);
    ZelPutUe8(bs, sps->seq_parameter_set_id);
    if (HasChromaFormatSyntax(profile)) {
        ZelPutUe8(bs, 1); // chroma_format_idc: 4:2:0
        ZelPutUe8(bs, 0); // bit_depth_luma_minus8
        ZelPutUe8(bs, 0); // bit_depth_chroma_minus8
        ZelPutOneBit(bs, 0); // qpprime_y_zero_transform_bypass_flag
        ZelPutOneBit(bs, sps->seq_scaling_matrix_present_flag);
        if (sps->seq_scaling_matrix_present_flag)
            for (ZelUint i = 0; i < 8; ++i) ZelPutOneBit(bs, sps->seq_scaling_list_present_flag[i]);
    }
    ZelPutUe8(bs, sps->log2_max_frame_num_minus4);
    ZEL_ASSERT_TEXT(sps->pic_order_cnt_type == 2, "sps->pic_order_cnt_type == 2", "ZelH264HighLevelPutSpsRbsp",
                    ZEL_H264_WRITER_FILE_);
    ZelPutUe8(bs, 2);
    ZelPutUe8(bs, sps->max_num_ref_frames);
    ZelPutOneBit(bs, sps->gaps_in_frame_num_value_allowed_flag);
    ZelPutUe16(bs, sps->pic_width_in_mbs_minus1);
    ZelPutUe16(bs, sps->pic_height_in_map_units_minus1);
    ZelPutOneBit(bs, 1); // frame_mbs_only_flag
    ZelPutOneBit(bs, sps->direct_8x8_inference_flag);
    ZelPutOneBit(bs, sps->frame_cropping_flag);
    if (sps->frame_cropping_flag) {
        ZelPutUe16(bs, sps->frame_crop_left_offset);
        ZelPutUe16(bs, sps->frame_crop_right_offset);
        ZelPutUe16(bs, sps->frame_crop_top_offset);
        ZelPutUe16(bs, sps->frame_crop_bottom_offset);
    }
    ZelPutOneBit(bs, sps->vui_parameters_present_flag);
    if (sps->vui_parameters_present_flag && ZelH264HighLevelPutVui(&sps->vui, bs) == 0) return 0;
    if (IsScalableProfile(profile)) {
        ZelPutOneBit(bs, sps->inter_layer_deblocking_filter_control_present_flag);
        ZelPutBits(bs, sps->extended_spatial_scalability_idc & 3u, 2);
        ZelPutOneBit(bs, sps->chroma_phase_x_plus1_flag);
        ZelPutBits(bs, sps->chroma_phase_y_plus1 & 3u, 2);
        if (sps->extended_spatial_scalability_idc == 1) {
            ZelPutOneBit(bs, sps->seq_ref_layer_chroma_phase_x_plus1_flag);
            ZelPutBits(bs, sps->seq_ref_layer_chroma_phase_y_plus1 & 3u, 2);
            PutSe(bs, sps->seq_scaled_ref_layer_left_offset);
            PutSe(bs, sps->seq_scaled_ref_layer_top_offset);
            PutSe(bs, sps->seq_scaled_ref_layer_right_offset);
            PutSe(bs, sps->seq_scaled_ref_layer_bottom_offset);
        }
        ZelPutOneBit(bs, sps->seq_tcoeff_level_prediction_flag);
        if (sps->seq_tcoeff_level_prediction_flag) ZelPutOneBit(bs, sps->adaptive_tcoeff_level_prediction_flag);
        ZelPutOneBit(bs, sps->slice_header_restriction_flag);
        ZelPutOneBit(bs, sps->svc_vui_parameters_present_flag);
        ZelPutOneBit(bs, 0); // additional_extension2_flag
    }
    ZelPutOneBit(bs, 1); // rbsp_stop_one_bit
    if (bs->lastByteBit != 0) ZelPutBits(bs, 0, 8u - bs->lastByteBit);
    return bs->bitPos - start;
}

ZelUint ZelH264HighLevelPutSps(ZelBitstream *bs, const ZelH264Sps *sps, ZelBool annexB)
{
    ZelUint bits = 0;
    if (annexB) {
        ZelPutBits(bs, 1, 32);
        bits += 32;
    }
    bits += ZelH264HighLevelPutNalHeader(bs, 3, IsScalableProfile(sps->profile_idc) ? 15 : 7);
    const ZelUint rbsp = ZelH264HighLevelPutSpsRbsp(bs, sps);
    return rbsp == 0 ? 0 : bits + rbsp;
}

ZelUint ZelH264HighLevelPutUserDataUnregistered(const ZelH264UserDataUnregistered *ud, ZelBitstream *bs)
{
    // One size byte: longer data would wrap it.
    if (ud->size > ZEL_H264_USER_DATA_MAX || (ud->size != 0 && ud->data == nullptr)) return 0;
    ZelPutBits(bs, 16u + ud->size, 8);
    for (ZelUint i = 0; i < 16; ++i) ZelPutBits(bs, ud->uuid_iso_iec_11578[i], 8);
    for (ZelUint i = 0; i < ud->size; ++i) ZelPutBits(bs, ud->data[i], 8);
    return 8u * (17u + ud->size);
}

namespace {

bool PutScalabilityLayer(const ZelH264ScalabilityLayer *l, ZelBitstream *bs)
{
    ZelPutUe16(bs, l->layer_id);
    ZelPutBits(bs, l->priority_id & 63u, 6);
    ZelPutOneBit(bs, l->discardable_flag);
    ZelPutBits(bs, l->dependency_id & 7u, 3);
    ZelPutBits(bs, l->quality_id & 15u, 4);
    ZelPutBits(bs, l->temporal_id & 7u, 3);
    ZelPutOneBit(bs, l->sub_pic_layer_flag);
    ZelPutOneBit(bs, l->sub_region_layer_flag);
    ZelPutOneBit(bs, l->iroi_division_info_present_flag);
    ZelPutOneBit(bs, l->profile_level_info_present_flag);
    ZelPutOneBit(bs, l->bitrate_info_present_flag);
    ZelPutOneBit(bs, l->frm_rate_info_present_flag);
    ZelPutOneBit(bs, l->frm_size_info_present_flag);
    ZelPutOneBit(bs, l->layer_dependency_info_present_flag);
    ZelPutOneBit(bs, l->parameter_sets_info_present_flag);
    ZelPutOneBit(bs, l->bitstream_restriction_info_present_flag);
    ZelPutOneBit(bs, l->exact_inter_layer_pred_flag);
    if (l->sub_pic_layer_flag || l->iroi_division_info_present_flag) ZelPutOneBit(bs, l->exact_sample_value_match_flag);
    ZelPutOneBit(bs, l->layer_conversion_flag);
    ZelPutOneBit(bs, l->layer_output_flag);
    if (l->profile_level_info_present_flag) ZelPutBits(bs, l->layerLevelIdc, 24);
    if (l->bitrate_info_present_flag) {
        ZelPutBits(bs, l->avg_bitrate, 16);
        ZelPutBits(bs, l->max_bitrate_layer, 16);
        ZelPutBits(bs, l->max_bitrate_layer_representation, 16);
        ZelPutBits(bs, l->max_bitrate_calc_window, 16);
    }
    if (l->frm_rate_info_present_flag) {
        ZelPutBits(bs, l->constant_frm_rate_idc & 3u, 2);
        ZelPutBits(bs, l->avg_frm_rate, 16);
    }
    if (l->frm_size_info_present_flag || l->iroi_division_info_present_flag) {
        ZelPutUe16(bs, l->frm_width_in_mbs_minus1);
        ZelPutUe16(bs, l->frm_height_in_mbs_minus1);
    }
    if (l->sub_region_layer_flag) {
        ZelPutUe16(bs, l->base_region_layer_id);
        ZelPutOneBit(bs, l->dynamic_rect_flag);
        if (!l->dynamic_rect_flag) {
            ZelPutBits(bs, l->horizontal_offset, 16);
            ZelPutBits(bs, l->vertical_offset, 16);
            ZelPutBits(bs, l->region_width, 16);
            ZelPutBits(bs, l->region_height, 16);
        }
    }
    if (l->sub_pic_layer_flag) ZelPutUe16(bs, l->roi_id);
    if (l->iroi_division_info_present_flag) {
        ZelPutOneBit(bs, l->iroi_grid_flag);
        if (l->iroi_grid_flag) {
            ZelPutUe16(bs, l->grid_width_in_mbs_minus1);
            ZelPutUe16(bs, l->grid_height_in_mbs_minus1);
        } else {
            if (l->num_rois_minus1 != 0) return false; // one region of interest only
            ZelPutUe16(bs, l->num_rois_minus1);
            ZelPutUe16(bs, l->first_mb_in_roi);
            ZelPutUe16(bs, l->roi_width_in_mbs_minus1);
            ZelPutUe16(bs, l->roi_height_in_mbs_minus1);
        }
    }
    if (l->layer_dependency_info_present_flag) {
        if (l->num_directly_dependent_layers > ZEL_H264_SEI_MAX_LAYERS) return false;
        ZelPutUe16(bs, l->num_directly_dependent_layers);
        for (ZelUint j = 0; j < l->num_directly_dependent_layers; ++j)
            ZelPutUe16(bs, l->directly_dependent_layer_id_delta_minus1[j]);
    } else {
        ZelPutUe16(bs, l->layer_dependency_info_src_layer_id_delta);
    }
    if (l->parameter_sets_info_present_flag) {
        if (l->num_seq_parameter_sets > 31 || l->num_subset_seq_parameter_sets > 31 ||
            l->num_pic_parameter_sets_minus1 > 255)
            return false;
        // Each count is followed by its value plus one deltas.
        ZelPutUe16(bs, l->num_seq_parameter_sets);
        for (ZelUint j = 0; j <= l->num_seq_parameter_sets; ++j) ZelPutUe16(bs, l->seq_parameter_set_id_delta[j]);
        ZelPutUe16(bs, l->num_subset_seq_parameter_sets);
        for (ZelUint j = 0; j <= l->num_subset_seq_parameter_sets; ++j)
            ZelPutUe16(bs, l->subset_seq_parameter_set_id_delta[j]);
        ZelPutUe16(bs, l->num_pic_parameter_sets_minus1);
        for (ZelUint j = 0; j <= l->num_pic_parameter_sets_minus1; ++j) ZelPutUe16(bs, l->pic_parameter_set_id_delta[j]);
    } else {
        ZelPutUe16(bs, l->parameter_sets_info_src_layer_id_delta);
    }
    if (l->bitstream_restriction_info_present_flag) {
        ZelPutOneBit(bs, l->motion_vectors_over_pic_boundaries_flag);
        ZelPutUe16(bs, l->max_bytes_per_pic_denom);
        ZelPutUe16(bs, l->max_bits_per_mb_denom);
        ZelPutUe16(bs, l->log2_max_mv_length_horizontal);
        ZelPutUe16(bs, l->log2_max_mv_length_vertical);
        ZelPutUe16(bs, l->max_num_reorder_frames);
        ZelPutUe16(bs, l->max_dec_frame_buffering);
    }
    if (l->layer_conversion_flag) {
        ZelPutUe16(bs, l->conversion_type_idc);
        for (ZelUint j = 0; j < 2; ++j) {
            ZelPutOneBit(bs, l->rewriting_info_flag[j]);
            if (l->rewriting_info_flag[j]) {
                ZelPutBits(bs, l->rewriting_profile_level_idc[j], 24);
                ZelPutBits(bs, l->rewriting_avg_bitrate[j], 16);
                ZelPutBits(bs, l->rewriting_max_bitrate[j], 16);
            }
        }
    }
    return true;
}

} // namespace

ZelUint ZelH264HighLevelPutScalabilityInfo(const ZelH264ScalabilityInfo *si, ZelBitstream *bs)
{
    if (si->num_layers_minus1 >= ZEL_H264_SEI_MAX_LAYERS || si->num_layers_minus1 >= si->numAllocatedLayers) return 0;
    const ZelUint start = bs->bitPos;
    const ZelUint sizePos = bs->bytePos;
    ZelPutBits(bs, 0, 8); // payloadSize, filled in at the end
    ZelPutOneBit(bs, si->temporal_id_nesting_flag);
    ZelPutOneBit(bs, si->priority_layer_info_present_flag);
    ZelPutOneBit(bs, si->priority_id_setting_flag);
    ZelPutUe16(bs, si->num_layers_minus1);
    for (ZelUint i = 0; i <= si->num_layers_minus1; ++i)
        if (si->layers[i] == nullptr || !PutScalabilityLayer(si->layers[i], bs)) return 0;
    if (si->priority_layer_info_present_flag) {
        if (si->pr_num_dIds_minus1 > 2) return 0;
        ZelPutUe16(bs, si->pr_num_dIds_minus1);
        for (ZelUint i = 0; i <= si->pr_num_dIds_minus1; ++i) {
            if (si->pr_num_minus1[i] > 15) return 0;
            ZelPutBits(bs, si->pr_dependency_id[i] & 7u, 3);
            ZelPutUe16(bs, si->pr_num_minus1[i]);
            for (ZelUint j = 0; j <= si->pr_num_minus1[i]; ++j) {
                ZelPutUe16(bs, si->pr_id[i][j]);
                ZelPutBits(bs, si->pr_profile_level_idc[i][j] & 0xFFFFFFu, 24);
                ZelPutBits(bs, si->pr_avg_bitrate[i][j], 16);
                ZelPutBits(bs, si->pr_max_bitrate[i][j], 16);
            }
        }
    }
    if (si->priority_id_setting_flag) {
        const void *end = std::memchr(si->priority_id_setting_uri, 0, ZEL_H264_SEI_URI_BYTES);
        if (end == nullptr) return 0;
        const ZelUint n = static_cast<ZelUint>(static_cast<const ZelUint8 *>(end) - si->priority_id_setting_uri) + 1u;
        for (ZelUint i = 0; i < n; ++i) ZelPutBits(bs, si->priority_id_setting_uri[i], 8);
    }
    PadPayload(bs);

    const ZelUint payload = bs->bytePos - sizePos - 1u;
    if (payload <= 254) {
        bs->buf[sizePos] = static_cast<ZelUint8>(payload);
    } else {
        // payloadSize takes n bytes of 0xFF and one remainder byte: the payload moves n bytes on.
        const ZelUint n = payload / 255u;
        std::memmove(bs->buf + sizePos + 1 + n, bs->buf + sizePos + 1, payload);
        std::memset(bs->buf + sizePos, 0xFF, n);
        bs->buf[sizePos + n] = static_cast<ZelUint8>(payload % 255u);
        bs->bitPos += 8u * n;
        bs->bytePos = bs->bitPos >> 3;
        bs->lastByteBit = 0;
    }
    return bs->bitPos - start;
}

ZelUint ZelH264HighLevelPutLayersNotPresent(const ZelH264LayersNotPresent *lnp, ZelBitstream *bs)
{
    if (lnp->num_layers > ZEL_H264_SEI_MAX_LAYERS) return 0;
    const ZelUint start = bs->bitPos;
    ZelUint body = UeLength(lnp->num_layers);
    for (ZelUint i = 0; i < lnp->num_layers; ++i) body += UeLength(lnp->layer_id[i]);
    ZelUint size = (body + 7u) / 8u;
    for (; size >= 255u; size -= 255u) ZelPutBits(bs, 0xFF, 8);
    ZelPutBits(bs, size, 8);
    ZelPutUe16(bs, lnp->num_layers);
    for (ZelUint i = 0; i < lnp->num_layers; ++i) ZelPutUe16(bs, lnp->layer_id[i]);
    PadPayload(bs);
    return bs->bitPos - start;
}

ZelUint ZelH264HighLevelPutDisplayOrientation(const ZelH264DisplayOrientation *dor, ZelBitstream *bs)
{
    const ZelUint start = bs->bitPos;
    const ZelUint body =
        dor->display_orientation_cancel_flag ? 1u : 20u + UeLength(dor->display_orientation_repetition_period);
    ZelPutBits(bs, (body + 7u) / 8u, 8);
    ZelPutOneBit(bs, dor->display_orientation_cancel_flag);
    if (!dor->display_orientation_cancel_flag) {
        ZelPutOneBit(bs, dor->hor_flip);
        ZelPutOneBit(bs, dor->ver_flip);
        ZelPutBits(bs, dor->anticlockwise_rotation, 16);
        ZelPutUe16(bs, dor->display_orientation_repetition_period);
        ZelPutOneBit(bs, 0); // display_orientation_extension_flag
    }
    PadPayload(bs);
    return bs->bitPos - start;
}

ZelUint ZelH264HighLevelPutScalableNesting(const ZelH264ScalableNesting *sn, ZelBitstream *bs)
{
    if (!sn->all_layer_representations_in_au_flag && sn->num_layer_representations_minus1 >= ZEL_H264_SEI_MAX_LAYERS)
        return 0;
    const ZelUint start = bs->bitPos;
    ZelPutOneBit(bs, sn->all_layer_representations_in_au_flag);
    if (!sn->all_layer_representations_in_au_flag) {
        ZelPutUe16(bs, sn->num_layer_representations_minus1);
        for (ZelUint i = 0; i <= sn->num_layer_representations_minus1; ++i) {
            ZelPutBits(bs, sn->sei_dependency_id[i] & 7u, 3);
            ZelPutBits(bs, sn->sei_quality_id[i] & 15u, 4);
        }
        ZelPutBits(bs, sn->sei_temporal_id & 7u, 3);
    }
    if (bs->lastByteBit != 0) ZelPutBits(bs, 0, 8u - bs->lastByteBit); // sei_nesting_zero_bit
    return bs->bitPos - start;
}

ZelUint ZelH264HighLevelPutTl0PicIdx(const ZelUint8 *tl0, ZelBitstream *bs)
{
    const ZelUint start = bs->bitPos;
    ZelPutBits(bs, 1, 8); // payloadSize: the one-byte form
    ZelPutBits(bs, tl0[1], 8);
    PadPayload(bs);
    return bs->bitPos - start;
}

ZelUint ZelH264HighLevelPutTlSwitchingPoint(const ZelH264TlSwitchingPoint *sp, ZelBitstream *bs)
{
    if (sp->numLayersMinus1 >= ZEL_H264_SEI_MAX_LAYERS) return 0;
    const ZelUint start = bs->bitPos;
    ZelPutUe16(bs, sp->numLayersMinus1);
    for (ZelUint i = 0; i <= sp->numLayersMinus1; ++i) {
        ZelPutBits(bs, sp->switchDependencyId[i] & 7u, 3);
        ZelPutBits(bs, sp->switchQualityId[i] & 15u, 4);
    }
    PadPayload(bs);
    return bs->bitPos - start;
}

ZelH264Status ZelH264HighLevelInsertEmulationPrevention(ZelBitstream *bs)
{
    const ZelUint from = bs->escapePos, to = bs->bytePos;
    if (from >= to) return ZEL_H264_STATUS_Success;
    ZelUint8 *buf = bs->buf;

    // First pass: count the bytes to insert, without touching anything.
    ZelUint zeros = bs->zeroRun, inserts = 0;
    for (ZelUint i = from;;) {
        const ZelUint at = NextEscape_(buf, i, to, &zeros);
        if (at == to) break;
        ++inserts;
        zeros = 0;
        i = at;
    }
    if (inserts == 0) {
        bs->zeroRun = zeros;
        bs->escapePos = to;
        return ZEL_H264_STATUS_Success;
    }
    // The bytes held, the one in progress included, must still fit with the inserted ones.
    const ZelUint held = to + (bs->lastByteBit != 0 ? 1u : 0u);
    if (static_cast<ZelUint64>(held) + inserts > bs->bufSize) return ZEL_H264_STATUS_DataBufferTooSmall;

    // Second pass: park the tail at the end of the buffer, then move it forward piece by piece
    // between the inserted bytes. The source always stays ahead of the destination, so every
    // byte moves twice at most: linear however many bytes are inserted.
    const ZelUint tail = held - from;
    const ZelUint parked = bs->bufSize - tail;
    const ZelUint parkedEnd = parked + (to - from);
    std::memmove(buf + parked, buf + from, tail);
    ZelUint dst = from;
    zeros = bs->zeroRun;
    for (ZelUint src = parked;;) {
        const ZelUint at = NextEscape_(buf, src, parkedEnd, &zeros);
        if (at - src < 32) { // zero-heavy content: short pieces, cheaper byte by byte
            for (ZelUint k = src; k < at; ++k) buf[dst++] = buf[k];
        } else {
            std::memmove(buf + dst, buf + src, at - src);
            dst += at - src;
        }
        if (at == parkedEnd) break;
        buf[dst++] = 3;
        zeros = 0;
        src = at;
    }
    if (held > to) buf[dst] = buf[parkedEnd];
    bs->bitPos += 8u * inserts;
    bs->bytePos = bs->bitPos >> 3;
    bs->zeroRun = zeros;
    bs->escapePos = bs->bytePos;
    return ZEL_H264_STATUS_Success;
}

} // extern "C"
