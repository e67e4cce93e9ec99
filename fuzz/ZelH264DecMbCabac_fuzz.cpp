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
#include "Video/H264/Codec/Decoder/ZelH264DecPeerSlices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192) return 0;
    ZelH264DecFuzzSliceBed bed(data, size);
    if (!bed.ok()) return 0;
    ZelH264DecSLyrData &layer = bed.layer;
    ZelH264DecContext &ctx = bed.ctx;
    const bool p = bed.P();
    const ZelUint32 w = layer.mbWidth, first = ctx.slice.sh.first_mb_in_slice;
    ZelBitstream &bs = ctx.slice.bitstream;
    ZelH264DecCabacStartSlice(&ctx);
    for (ZelUint32 mb = first; mb < layer.numMbs && bs.bitPos <= 8 * bs.size; ++mb) {
        ZelH264MbRecord &r = layer.mbs[mb];
        const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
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
            bed.CheckDecoded(mb);
            CHECK(ctx.cabac.spare == 0);
        }
        if (ZelH264DecCabacEndOfSlice(&ctx)) break;
    }
    return 0;
}
