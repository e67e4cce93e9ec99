// link: zel_h264decoder
// The CAVLC macroblock parser and the reconstruction over whole slices of the input's own
// (parts: SPS, PPS, then the NAL unit header byte and the slice RBSP), walked by a small slice
// loop with skip runs and neighbour fills. Every macroblock either is refused or leaves the
// reader inside the data, a QP of 0 to 51, a known mode and reference indices below the active
// count, and reconstructs (or is refused) without touching memory outside the picture.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZelH264DecFuzz.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"

namespace {

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT size) { return std::malloc(size); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

ZelUint8 Availability(ZelUint32 mb, ZelUint32 first, ZelUint32 w)
{
    const ZelUint32 c = mb % w;
    ZelUint8 a = 0;
    if (c > 0 && mb - 1 >= first) a |= ZEL_H264_AVAIL_A;
    if (mb >= w && mb - w >= first) a |= ZEL_H264_AVAIL_B;
    if (mb >= w && c + 1 < w && mb - w + 1 >= first) a |= ZEL_H264_AVAIL_C;
    if (mb > w && c > 0 && mb - w - 1 >= first) a |= ZEL_H264_AVAIL_D;
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192) return 0;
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
    ZelH264DecContext ctx{};
    ctx.slice.bitstream = slice.bs;
    ZelUint bits = 0;
    const ZelH264Status st = ZelGetSliceHeaderAvc(spsList.data(), ppsList.data(), &layer, &ctx, &bits);
    if (st != ZEL_H264_STATUS_Success && st != ZEL_H264_STATUS_SpsChanged) return 0;
    // Small pictures only: the layer's buffers are built per input.
    if ((layer.sps->pic_width_in_mbs_minus1 + 1u) * (layer.sps->pic_height_in_map_units_minus1 + 1u) > 400 ||
        layer.sps->max_num_ref_frames > 4)
        return 0;
    if (ZelH264DecSLyrDataConstruct(&layer, &gHeap) == nullptr) return 0;
    ZelH264DecSLyrDataSetScalingMatrices(&layer, true);
    ZelH264DecSLyrDataSetScalingMatrices(&layer, false);
    layer.curPic = layer.frameList->images[0];
    // The other picture is the reference; its margins are filled as a finished picture's are.
    ZelH264CodecImagePad(layer.frameList->images[1]);
    layer.frameList->refPicList0[0] = layer.frameList->images[1];
    ctx.numRefPics = ctx.slice.sh.slice_type == ZEL_H264_SLICE_P ? 1 : 0;
    const ZelUint32 w = layer.mbWidth, first = ctx.slice.sh.first_mb_in_slice;
    const bool p = ctx.slice.sh.slice_type == ZEL_H264_SLICE_P;
    ZelBitstream &bs = ctx.slice.bitstream;
    for (ZelUint32 mb = first; mb < layer.numMbs && bs.bitPos < 8 * bs.size;) {
        if (p) {
            ZelUint32 run = 0;
            if (ZelH264GetUe32(&bs, &run) == 0 || run > layer.numMbs - mb) break;
            for (; run > 0; --run, ++mb) {
                ZelH264MbRecord &r = layer.mbs[mb];
                r.mode = ZEL_H264_MB_PSKIP;
                std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
                std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
                r.coded_block_pattern = 0;
                for (ZelH264Mv &v : r.mvL0) v = ZelH264Mv{0, 0};
                const ZelUint8 avail = Availability(mb, first, w);
                layer.mbAvailMap[mb] = avail;
                ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
                CHECK(ZelDecodeMB(&ctx, &layer, mb, false) == ZEL_H264_STATUS_Success);
            }
            if (mb >= layer.numMbs) break;
        }
        const ZelUint8 avail = Availability(mb, first, w);
        layer.mbAvailMap[mb] = avail;
        ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
        ZelH264FillMbNeighbours_(&layer.mbs[mb], avail, w, &ctx.slice.nbr);
        const ZelUint used = ZelGetMbDataCavlc(&layer, &ctx, mb);
        if (used == 0) break;
        const ZelH264Status st = ZelDecodeMB(&ctx, &layer, mb, false);
        CHECK(st == ZEL_H264_STATUS_Success || st == ZEL_H264_STATUS_UnsupportedPredictionType ||
              st == ZEL_H264_STATUS_InvalidBitstream);
        ZelH264DecContextClearCoefficients(&ctx);
        if (st != ZEL_H264_STATUS_Success) break;
        CHECK(bs.bitPos <= 8 * bs.size);
        CHECK(ctx.sliceQpY <= 51);
        const ZelH264MbRecord &r = layer.mbs[mb];
        CHECK(r.mode <= ZEL_H264_MB_IPCM || r.mode == ZEL_H264_MB_INTER);
        if (r.mode == ZEL_H264_MB_INTER)
            for (ZelUint8 ref : r.ref_idx_l0) CHECK(ref <= ctx.slice.sh.num_ref_idx_l0_active_minus1);
        CHECK(r.intra_chroma_pred_mode <= 3 && r.mb_qp_delta >= -26 && r.mb_qp_delta <= 25);
        ++mb;
    }
    ZelH264DecSLyrDataDestruct(&layer);
    return 0;
}
