// link: zel_h264decoder
// The CABAC macroblock parser and the reconstruction over whole slices of the input's own
// (parts: SPS, PPS, then the NAL unit header byte and the slice RBSP, whatever the PPS's entropy
// coding flag says), walked by a small CABAC slice loop with skip flags, neighbour fills and
// end_of_slice_flag. Every macroblock either is refused or leaves the reader inside the data, a
// QP of 0 to 51, a known mode and reference indices below the active count; the engine never
// reads outside the slice's block (exactly its size, without the four zero bytes a decoder adds)
// and reconstruction never touches memory outside the picture.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZelH264DecFuzz.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecCabac.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"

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
    ZelH264CodecImagePad(layer.frameList->images[1]);
    layer.frameList->refPicList0[0] = layer.frameList->images[1];
    const bool p = ctx.slice.sh.slice_type == ZEL_H264_SLICE_P;
    ctx.numRefPics = p ? 1 : 0;
    const ZelUint32 w = layer.mbWidth, first = ctx.slice.sh.first_mb_in_slice;
    ZelBitstream &bs = ctx.slice.bitstream;
    ZelH264DecCabacStartSlice(&ctx);
    for (ZelUint32 mb = first; mb < layer.numMbs && bs.bitPos <= 8 * bs.size; ++mb) {
        ZelH264MbRecord &r = layer.mbs[mb];
        const ZelUint8 avail = Availability(mb, first, w);
        layer.mbAvailMap[mb] = avail;
        ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
        ZelH264FillMbNeighboursCabac_(&r, avail, w, &ctx.slice);
        if (p && ZelH264DecCabacSkipFlag(&ctx)) {
            ZelH264Mv mvp{};
            ZelH264PredictPSkipMv_(ctx.slice.nbr.mvCache, ctx.slice.nbr.refIdxCache, avail, &mvp);
            r.mode = ZEL_H264_MB_PSKIP;
            ZelH264DecCabacClearSkippedMb(&r);
            std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
            std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
            for (ZelH264Mv &v : r.mvL0) v = mvp;
            CHECK(ZelDecodeMB(&ctx, &layer, mb, false) == ZEL_H264_STATUS_Success);
        } else {
            if (ZelGetMbDataCabac(&layer, &ctx, mb) == 0) break;
            const ZelH264Status dst = ZelDecodeMB(&ctx, &layer, mb, false);
            CHECK(dst == ZEL_H264_STATUS_Success || dst == ZEL_H264_STATUS_UnsupportedPredictionType ||
                  dst == ZEL_H264_STATUS_InvalidBitstream);
            ZelH264DecContextClearCoefficients(&ctx);
            if (dst != ZEL_H264_STATUS_Success) break;
            CHECK(bs.bitPos <= 8 * bs.size);
            CHECK(ctx.sliceQpY <= 51);
            CHECK(r.mode <= ZEL_H264_MB_IPCM || r.mode == ZEL_H264_MB_INTER);
            if (r.mode == ZEL_H264_MB_INTER)
                for (ZelUint8 ref : r.ref_idx_l0) CHECK(ref <= ctx.slice.sh.num_ref_idx_l0_active_minus1);
            CHECK(r.intra_chroma_pred_mode <= 3 && r.mb_qp_delta >= -26 && r.mb_qp_delta <= 25);
            CHECK(ctx.cabac.spare == 0);
        }
        if (ZelH264DecCabacEndOfSlice(&ctx)) break;
    }
    ZelH264DecSLyrDataDestruct(&layer);
    return 0;
}
