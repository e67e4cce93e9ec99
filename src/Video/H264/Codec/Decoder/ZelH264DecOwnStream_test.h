// Test helper: streams written with the encoder's own syntax writers, for decoder tests that
// need macroblocks no encoder would choose: NAL units written bit by bit, a baseline SPS and a
// PPS (CAVLC, initial QP 26) of one picture size, and the slice headers of an IDR I picture and
// of the P picture after it (deblocking off).
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_H264_DEC_OWN_STREAM_TEST_H
#define ZEL_VIDEO_H264_CODEC_DECODER_H264_DEC_OWN_STREAM_TEST_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"

namespace zeltest {

// One NAL unit written bit by bit.
struct H264Bits {
    H264Bits() : bytes(16384, 0) { ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size() - 8), 0); }
    void Ue(ZelUint v) { ZelPutUe32(&bs, v); }
    void Se(int v) { ZelPutUe32(&bs, v > 0 ? ZelUint(2 * v - 1) : ZelUint(-2 * v)); }
    std::string Unit() const
    {
        return H264EscapeUnit(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t((bs.bitPos + 7) / 8)));
    }
    std::vector<ZelUint8> bytes;
    ZelBitstream bs{};
};

// The parameter sets of a width x height baseline stream and its slice headers.
struct H264OwnStream {
    H264OwnStream(int width, int height)
    {
        ZelH264HighLevelInitSps(&sps, 66, 0, false, ZelUint(width), ZelUint(height), ZelUint16(width / 16),
                                ZelUint16(height / 16), 1, 40000000, 0);
        ZelInitPps(&pps, 0, 0, 0, 26, 0);
    }
    std::string SpsUnit()
    {
        H264Bits b;
        EXPECT_NE(ZelH264HighLevelPutSps(&b.bs, &sps, false), 0u);
        return b.Unit();
    }
    std::string PpsUnit()
    {
        H264Bits b;
        ZelPutPpsRbsp(&b.bs, &pps, false);
        return b.Unit();
    }
    // A slice header into b: an IDR I slice or a P slice of frame_num 1 from firstMb at slice QP
    // qp, deblocking off (the picture shows the prediction and residual alone).
    void Header(H264Bits &b, bool idr, ZelUint16 firstMb, int qp = 26)
    {
        ZelH264EncLayerSyntax enc{};
        enc.nal.nal_ref_idc = 3;
        enc.nal.nal_unit_type = ZelUint8(idr ? 5 : 1);
        enc.sps = &sps;
        enc.pps = &pps;
        enc.frame_num = ZelUint16(idr ? 0 : 1);
        enc.numRefPictures = 1;
        enc.deblocking = 1;
        auto slice = std::make_unique<ZelH264EncSlice>();
        ZelInitSliceHeader(&enc, &slice->sh);
        slice->sh.slice_type = ZelUint8(idr ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P);
        slice->sh.first_mb_in_slice = firstMb;
        slice->sh.disable_deblocking_filter_idc = 1;
        slice->qp = ZelUint8(qp);
        slice->bitstream = b.bs;
        ZelPutSliceHeaderAvc(&enc, slice.get(), false);
        b.bs = slice->bitstream;
    }

    ZelH264Sps sps{};
    ZelH264Pps pps{};
};

} // namespace zeltest

#endif
