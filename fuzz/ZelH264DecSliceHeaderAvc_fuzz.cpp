// link: zel_h264decoder
// The base-layer slice header parser after an SPS and PPS of the input's own (parts: SPS, PPS,
// then the NAL unit header byte and the slice RBSP). Accepted headers carry only values the
// macroblock layer may index tables with; refusals carry their documented statuses; the
// parser never reads outside the slice's block.
#include <cstdint>
#include <vector>

#include "ZelH264DecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    const auto parts = ZelH264DecFuzzParts(data, size, 3);
    if (parts.size() != 3 || parts[2].empty()) return 0;
    static std::vector<ZelH264DecSpsEntry> spsList(ZEL_H264_DEC_MAX_SPS);
    static std::vector<ZelH264DecPpsEntry> ppsList(ZEL_H264_DEC_MAX_PPS);
    for (auto &e : spsList) e.received = 0;
    for (auto &e : ppsList) e.received = 0;
    if (!ZelH264DecFuzzParameterSets(parts[0], parts[1], spsList.data(), ppsList.data(), false)) return 0;
    const ZelUint8 nal = parts[2][0];
    ZelH264DecFuzzPart slice(parts[2].data() + 1, parts[2].size() - 1);
    ZelH264DecSLyrData layer{};
    layer.nalHeader.nal_ref_idc = ZelUint8((nal >> 5) & 3);
    layer.nalHeader.nal_unit_type = (nal & 0x1F) == 5 ? 5 : 1;
    layer.mbWidth = ZelUint16(1 + (nal >> 7));
    ZelH264DecContext ctx{};
    ctx.slice.bitstream = slice.bs;
    ZelUint bits = 0xFFFFFFFFu;
    const ZelH264Status st = ZelGetSliceHeaderAvc(spsList.data(), ppsList.data(), &layer, &ctx, &bits);
    if (st != ZEL_H264_STATUS_Success && st != ZEL_H264_STATUS_SpsChanged) {
        CHECK(st == ZEL_H264_STATUS_NoInitialParameter || st == ZEL_H264_STATUS_UnsupportedSliceType ||
              st == ZEL_H264_STATUS_InvalidSliceHeader || st == ZEL_H264_STATUS_InvalidBitstream ||
              st == ZEL_H264_STATUS_InvalidQp);
        CHECK(st == ZEL_H264_STATUS_InvalidBitstream || bits == 0xFFFFFFFFu);
        return 0;
    }
    const ZelH264SliceHeader &sh = ctx.slice.sh;
    CHECK(layer.sps != nullptr && layer.pps != nullptr);
    CHECK(bits < 8u * slice.size());
    CHECK(sh.slice_type == ZEL_H264_SLICE_P || sh.slice_type == ZEL_H264_SLICE_I);
    CHECK(ctx.sliceQpY <= 51);
    CHECK(sh.num_ref_idx_l0_active_minus1 <= 15);
    CHECK(sh.cabac_init_idc <= 2 && sh.disable_deblocking_filter_idc <= 6);
    CHECK(sh.slice_alpha_c0_offset_div2 >= -6 && sh.slice_alpha_c0_offset_div2 <= 6);
    CHECK(sh.slice_beta_offset_div2 >= -6 && sh.slice_beta_offset_div2 <= 6);
    CHECK(ctx.mbsLeft > 0);
    CHECK(sh.scan_idx_start == 0 && sh.scan_idx_end == 15);
    for (int k = 0; k < 16; ++k) {
        CHECK(layer.modification_of_pic_nums_idc[k] <= 3);
        CHECK(layer.memory_management_control_operation[k] <= 6);
        CHECK(layer.long_term_frame_idx[k] <= 15);
    }
    CHECK(layer.weights.luma_log2_weight_denom <= 7 && layer.weights.chroma_log2_weight_denom <= 7);
    return 0;
}
