// link: zel_h264decoder
// The scalable slice header parser after a subset SPS and a PPS of the input's own (parts:
// subset SPS, PPS, then the four NAL unit header bytes and the slice RBSP). Accepted headers
// carry only values the decoder may index with; refusals carry their documented statuses.
#include <cstdint>
#include <vector>

#include "ZelH264DecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An enhancement slice needs its four header bytes, u[0] to u[3]; the RBSP after them may be
    // empty.
    if (size > 4096) return 0;
    const auto parts = ZelH264DecFuzzParts(data, size, 3);
    if (parts.size() != 3 || parts[2].size() < 4) return 0;
    static std::vector<ZelH264DecSpsEntry> spsList(ZEL_H264_DEC_MAX_SPS);
    static std::vector<ZelH264DecPpsEntry> ppsList(ZEL_H264_DEC_MAX_PPS);
    // The lists are static to save allocating them per input, so the received marks are cleared
    // here; otherwise a slice could refer to a parameter set left by an earlier input.
    for (auto &e : spsList) e.received = 0;
    for (auto &e : ppsList) e.received = 0;
    if (!ZelH264DecFuzzParameterSets(parts[0], parts[1], spsList.data(), ppsList.data(), true)) return 0;
    const std::vector<uint8_t> &u = parts[2];
    ZelH264DecSLyrData layer{};
    layer.nalHeader.nal_ref_idc = ZelUint8((u[0] >> 5) & 3);
    layer.nalHeader.nal_unit_type = 20;
    // The flags come from the bits where the NAL unit header extension has them. With u[2] = 0x93
    // the slice has no_inter_layer_pred_flag 1, dependency_id 1 and quality_id 3, so dqId must
    // come out as 1 * 16 + 3 = 19.
    layer.nalHeader.idr_flag = ZelUint8(u[1] >> 6 & 1);
    layer.nalHeader.no_inter_layer_pred_flag = ZelUint8(u[2] >> 7);
    layer.nalHeader.dependency_id = ZelUint8(u[2] >> 4 & 7);
    layer.nalHeader.quality_id = ZelUint8(u[2] & 15);
    layer.nalHeader.use_ref_base_pic_flag = ZelUint8(u[3] >> 4 & 1);
    ZelH264DecSLyrData base{};
    base.weights.luma_log2_weight_denom = 3;
    // The layer keeps a pointer to this local, so base has to stay alive until the parser has
    // returned.
    layer.refLayer = &base;
    ZelH264DecFuzzPart slice(u.data() + 4, u.size() - 4);
    ZelH264DecContext ctx{};
    ctx.slice.bitstream = slice.bs;
    // A marker for "not written": except with InvalidBitstream, a refusal has to leave it as it
    // is.
    ZelUint bits = 0xFFFFFFFFu;
    const ZelH264Status st = ZelGetSliceHeaderSvc(spsList.data(), ppsList.data(), &layer, &ctx, &bits);
    if (st != ZEL_H264_STATUS_Success && st != ZEL_H264_STATUS_SpsChanged) {
        CHECK(st == ZEL_H264_STATUS_NoInitialParameter || st == ZEL_H264_STATUS_UnsupportedSliceType ||
              st == ZEL_H264_STATUS_InvalidSliceHeader || st == ZEL_H264_STATUS_InvalidBitstream ||
              st == ZEL_H264_STATUS_InvalidQp || st == ZEL_H264_STATUS_UnsupportedSps ||
              st == ZEL_H264_STATUS_UnknownError34);
        CHECK(st == ZEL_H264_STATUS_InvalidBitstream || bits == 0xFFFFFFFFu);
        return 0;
    }
    const ZelH264SliceHeader &sh = ctx.slice.sh;
    // Strictly less, so an accepted header leaves at least one bit of slice data.
    CHECK(bits < 8u * slice.size());
    CHECK(sh.slice_type == ZEL_H264_SLICE_EP || sh.slice_type == ZEL_H264_SLICE_EI);
    CHECK(ctx.sliceQpY <= 51 && sh.num_ref_idx_l0_active_minus1 <= 15);
    CHECK(sh.cabac_init_idc <= 2 && sh.disable_deblocking_filter_idc <= 6);
    CHECK(sh.scan_idx_start <= sh.scan_idx_end && sh.scan_idx_end <= 15);
    CHECK(layer.dqId == layer.nalHeader.dependency_id * 16 + layer.nalHeader.quality_id);
    if (!layer.nalHeader.no_inter_layer_pred_flag) {
        // Strictly below, so a slice with dqId 0 cannot be accepted with inter-layer prediction
        // on.
        CHECK(layer.ref_layer_dq_id < layer.dqId);
        CHECK(layer.disable_deblocking_filter_idc_inter_layer <= 6);
        CHECK(ctx.scaled_ref_layer_left_offset % 8 == 0 && ctx.scaled_ref_layer_top_offset % 8 == 0);
        // The field is the count minus one, so "less than" lets a skipped slice cover exactly the
        // macroblocks left, and no more.
        if (sh.slice_skip_flag) CHECK(ZelInt32(sh.num_mbs_in_slice_minus1) < ctx.mbsLeft);
    }
    for (int k = 0; k < 16; ++k) CHECK(layer.memory_management_base_control_operation[k] <= 2);
    return 0;
}
