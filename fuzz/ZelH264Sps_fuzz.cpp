// link: zel_h264common
// The SPS reader over arbitrary RBSPs (plain and subset), held in a block of exactly their
// size. An SPS it accepts that our writer can carry (pic_order_cnt_type 2, no scaling lists,
// no SVC VUI, the subset flag matching the profile) is written and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelFuzz.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 2048) return 0;
    const bool subset = data[0] & 1;
    const ZelUint len = static_cast<ZelUint>(size - 1);
    auto *block = static_cast<ZelUint8 *>(std::malloc(len == 0 ? 1 : len));
    if (len != 0) std::memcpy(block, data + 1, len);
    ZelBitstream r;
    ZelBitstreamConstruct(&r, block, len, 0);
    ZelH264Sps sps;
    std::memset(&sps, 0, sizeof sps);
    ZelUint bits = 0;
    const ZelH264SpsStatus st = ZelH264HighLevelGetSpsRbsp(&r, &sps, subset, &bits);
    CHECK(st < ZEL_H264_SPS_STATUS_COUNT);
    CHECK(r.bitPos <= 8u * len);
    const bool scalable = sps.profile_idc == 83 || sps.profile_idc == 86;
    if (st == ZEL_H264_SPS_STATUS_Ok && !sps.svc_vui_parameters_present_flag) {
        CHECK(bits <= 8u * len && bits % 8 == 0);
        if (sps.pic_order_cnt_type == 2 && !sps.seq_scaling_matrix_present_flag && subset == scalable) {
            std::vector<ZelUint8> again(2 * len + 64, 0);
            ZelBitstream w;
            ZelBitstreamConstruct(&w, again.data(), static_cast<ZelUint>(again.size() - 8), 0);
            const ZelUint written = ZelH264HighLevelPutSpsRbsp(&w, &sps);
            CHECK(written != 0);
            ZelBitstream r2;
            ZelBitstreamConstruct(&r2, again.data(), written / 8, 0);
            ZelH264Sps back;
            ZelUint bits2 = 0;
            CHECK(ZelH264HighLevelGetSpsRbsp(&r2, &back, subset, &bits2) == ZEL_H264_SPS_STATUS_Ok);
            CHECK(bits2 == written);
            CHECK(std::memcmp(&back, &sps, sizeof sps) == 0);
        }
    }
    std::free(block);
    return 0;
}
