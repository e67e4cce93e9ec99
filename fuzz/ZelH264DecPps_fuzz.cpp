// link: zel_h264decoder
// The decoder's picture parameter set parser over arbitrary RBSPs held in a block of exactly
// their size: it never reads outside, refuses with 0 and an entry not received, and what it
// accepts is within the ranges the decoder relies on.
#include <cstdint>
#include <vector>

#include "ZelH264DecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    static std::vector<ZelH264DecPpsEntry> list(ZEL_H264_DEC_MAX_PPS);
    ZelH264DecFuzzPart part(data, size);
    ZelH264DecPpsEntry *chosen = nullptr;
    const ZelUint bits = ZelGetPpsRbsp(&part.bs, list.data(), &chosen);
    if (bits == 0) {
        CHECK(chosen == nullptr || !chosen->received);
        return 0;
    }
    CHECK(chosen != nullptr && chosen->received);
    CHECK(bits % 8 == 0 && part.bs.bitPos % 8 == 0);
    const ZelH264Pps &p = chosen->pps;
    CHECK(chosen == &list[p.pic_parameter_set_id]);
    CHECK(p.seq_parameter_set_id < ZEL_H264_DEC_MAX_SPS);
    CHECK(p.num_slice_groups_minus1 == 0);
    CHECK(p.num_ref_idx_l0_default_active_minus1 <= 31 && p.num_ref_idx_l1_default_active_minus1 <= 31);
    CHECK(p.pic_init_qp_minus26 >= -26 && p.pic_init_qp_minus26 <= 25);
    CHECK(p.chroma_qp_index_offset >= -12 && p.chroma_qp_index_offset <= 12);
    CHECK(p.second_chroma_qp_index_offset >= -12 && p.second_chroma_qp_index_offset <= 12);
    CHECK(p.entropy_coding_mode_flag <= 1 && p.transform_8x8_mode_flag <= 1 && p.weighted_bipred_idc <= 3);
    return 0;
}
