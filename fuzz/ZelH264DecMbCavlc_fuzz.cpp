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
#include "Video/H264/Codec/Decoder/ZelH264DecPeerSlices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192) return 0;
    ZelH264DecFuzzSliceBed bed(data, size);
    if (!bed.ok()) return 0;
    ZelH264DecSLyrData &layer = bed.layer;
    ZelH264DecContext &ctx = bed.ctx;
    const ZelUint32 w = layer.mbWidth, first = ctx.slice.sh.first_mb_in_slice;
    const bool p = bed.P();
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
                const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
                layer.mbAvailMap[mb] = avail;
                ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
                CHECK(ZelDecodeMB(&ctx, &layer, mb, false) == ZEL_H264_STATUS_Success);
            }
            if (mb >= layer.numMbs) break;
        }
        const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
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
        bed.CheckDecoded(mb);
        ++mb;
    }
    return 0;
}
