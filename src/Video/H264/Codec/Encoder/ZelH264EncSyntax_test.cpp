// The parameter-set, prefix NAL unit, slice-header and trailing-bit writers bit for bit against
// expectations spelled field by field, over the cases where fields come and go: optional PPS
// tail, IDR and reference marking, list modification, CABAC, the deblocking substitution, the
// prefix NAL unit of reference and non-reference pictures, SVC base, enhancement, quality and
// skipped slices; the defaults; and the broken preconditions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "common/ZelAssertionRegex.h"

namespace {

// The expected bits, spelled with the descriptors.
struct Fields {
    std::string s;
    Fields &u(unsigned v, int n)
    {
        for (int i = n - 1; i >= 0; --i) s += (v >> i) & 1 ? '1' : '0';
        return *this;
    }
    Fields &ue(unsigned v)
    {
        int len = 0;
        while ((v + 1) >> (len + 1)) ++len;
        s += std::string(std::size_t(len), '0');
        return u(v + 1, len + 1);
    }
    Fields &se(int v) { return ue(v <= 0 ? unsigned(-2 * v) : unsigned(2 * v - 1)); }
    Fields &trailing()
    {
        s += '1';
        while (s.size() % 8) s += '0';
        return *this;
    }
};

struct SyntaxBits {
    std::vector<ZelUint8> bytes = std::vector<ZelUint8>(512, 0);
    ZelBitstream bs{};
    SyntaxBits() { ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0); }
    std::string Bits() const { return BitsOf(bs); }
    // What a writer placed on these bytes wrote (a slice's own copy of the position).
    std::string BitsOf(const ZelBitstream &w) const
    {
        std::string s;
        for (ZelUint i = 0; i < w.bitPos; ++i) s += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
};

class H264EncSyntax : public testing::Test {
protected:
    void SetUp() override
    {
        ZelH264HighLevelInitSps(&sps_, 83, 1, false, 320, 180, 20, 12, 1, 33333333, 0);
        ZelInitPps(&pps_, 2, 1, 0, 30, 0);
        layer_.sps = &sps_;
        layer_.pps = &pps_;
        layer_.ref_layer_dq_id = 0xFF;
        slice_.bitstream = out_.bs;
        slice_.qp = 31;
    }
    // The NAL unit header and its SVC extension as the layer says.
    Fields Head(ZelUint8 type, bool svc)
    {
        Fields f;
        f.u(0, 1).u(layer_.nal.nal_ref_idc, 2).u(type, 5);
        if (svc) {
            const ZelH264NalHeader &n = layer_.nal;
            f.u(1, 1).u(n.idr_flag, 1).u(n.priority_id, 6).u(n.no_inter_layer_pred_flag, 1).u(n.dependency_id, 3);
            f.u(n.quality_id, 4).u(n.temporal_id, 3).u(n.use_ref_base_pic_flag, 1).u(n.discardable_flag, 1);
            f.u(n.output_flag, 1).u(3, 2);
        }
        return f;
    }
    ZelH264Sps sps_{};
    ZelH264Pps pps_{};
    ZelH264EncLayerSyntax layer_{};
    SyntaxBits out_;
    ZelH264EncSlice slice_{};
};

TEST_F(H264EncSyntax, PictureParameterSetWritesItsTailOnlyWhenNeeded)
{
    // pic_init_qp_minus26 = 4; the tail is absent.
    Fields f;
    f.u(0x68, 8).ue(2).ue(1).u(0, 1).u(0, 1).ue(0).ue(0).ue(0).u(0, 1).u(0, 2).se(4).se(0).se(0).u(1, 1).u(0, 1).u(0, 1).trailing();
    EXPECT_EQ(ZelPutPpsRbsp(&out_.bs, &pps_, false), f.s.size());
    EXPECT_EQ(out_.Bits(), f.s);
    // second_chroma_qp_index_offset -1 alone brings transform_8x8_mode_flag, the matrix flag and
    // its se(v); with the start code 32 bits more.
    pps_.second_chroma_qp_index_offset = -1;
    pps_.chroma_qp_index_offset = 2;
    SyntaxBits tail;
    Fields g;
    g.u(1, 32).u(0x68, 8).ue(2).ue(1).u(0, 1).u(0, 1).ue(0).ue(0).ue(0).u(0, 1).u(0, 2).se(4).se(0).se(2).u(1, 1).u(0, 1).u(0, 1);
    g.u(0, 1).u(0, 1).se(-1).trailing();
    EXPECT_EQ(ZelPutPpsRbsp(&tail.bs, &pps_, true), g.s.size());
    EXPECT_EQ(tail.Bits(), g.s);
}

TEST_F(H264EncSyntax, PrefixNalUnitOfReferenceAndNonReferencePictures)
{
    layer_.nal = ZelH264NalHeader{0, 1, 0, 5, 0, 0, 0, 2, 0, 1, 1};
    EXPECT_EQ(ZelPutPrefixNalUnitRbsp(&out_.bs, &layer_, false), 32u);
    EXPECT_EQ(out_.Bits(), Head(14, true).s);
    SyntaxBits withStart;
    EXPECT_EQ(ZelPutPrefixNalUnitRbsp(&withStart.bs, &layer_, true), 64u);
    EXPECT_EQ(withStart.bs.bytePos, 8u);
    // A reference picture with use_ref_base_pic_flag: store flag, base marking 0, extension
    // flag 0, trailing bits; the layer's base marking flag reads 0 afterwards.
    layer_.nal = ZelH264NalHeader{2, 1, 0, 5, 0, 0, 0, 0, 1, 0, 1};
    layer_.store_ref_base_pic_flag = 1;
    layer_.adaptive_ref_base_pic_marking_mode_flag = 1;
    SyntaxBits ref;
    Fields f = Head(14, true);
    f.u(1, 1).u(0, 1).u(0, 1).trailing();
    EXPECT_EQ(ZelPutPrefixNalUnitRbsp(&ref.bs, &layer_, false), f.s.size());
    EXPECT_EQ(ref.Bits(), f.s);
    EXPECT_EQ(layer_.adaptive_ref_base_pic_marking_mode_flag, 0);
    // An IDR reference picture writes no base marking flag.
    layer_.nal.idr_flag = 1;
    SyntaxBits idr;
    Fields g = Head(14, true);
    g.u(1, 1).u(0, 1).trailing();
    EXPECT_EQ(ZelPutPrefixNalUnitRbsp(&idr.bs, &layer_, false), g.s.size());
    EXPECT_EQ(idr.Bits(), g.s);
}

TEST_F(H264EncSyntax, AvcSliceHeadersByTypeAndMarking)
{
    sps_.log2_max_frame_num_minus4 = 2;
    // IDR I slice: idr_pic_id, the IDR marking, no reference-list fields.
    layer_.nal.nal_ref_idc = 3;
    layer_.nal.nal_unit_type = 5;
    layer_.idr_pic_id = 9;
    layer_.no_output_of_prior_pics_flag = 1;
    ZelInitSliceHeader(&layer_, &slice_.sh);
    slice_.sh.slice_type = ZEL_H264_SLICE_I;
    slice_.sh.first_mb_in_slice = 40;
    Fields f = Head(5, false);
    f.ue(40).ue(2).ue(2).u(0, 6).ue(9).u(1, 1).u(0, 1).se(1).ue(0).se(0).se(0);
    EXPECT_EQ(ZelPutSliceHeaderAvc(&layer_, &slice_, false), f.s.size());
    EXPECT_EQ(out_.BitsOf(slice_.bitstream), f.s);
    EXPECT_EQ(slice_.sh.slice_qp_delta, 1);
    // A P slice with list modification and marking operations, CABAC, the deblocking offsets.
    SyntaxBits p;
    slice_.bitstream = p.bs;
    layer_.nal.nal_unit_type = 1;
    layer_.frame_num = 5;
    layer_.numRefPictures = 2;
    layer_.ref_pic_list_modification_flag_l0 = 1;
    const ZelUint8 idcs[] = {0, 2, 1, 3};
    for (int i = 0; i < 4; ++i) layer_.modification_of_pic_nums_idc[i] = idcs[i];
    layer_.abs_diff_pic_num_minus1[0] = 300;
    layer_.long_term_pic_num[1] = 4;
    layer_.abs_diff_pic_num_minus1[2] = 0;
    layer_.adaptive_ref_pic_marking_mode_flag = 1;
    const ZelUint8 ops[] = {1, 2, 3, 4, 6, 0};
    for (int i = 0; i < 6; ++i) layer_.memory_management_control_operation[i] = ops[i];
    layer_.difference_of_pic_nums_minus1[0] = 7;
    layer_.mmco_long_term_pic_num[1] = 1;
    layer_.difference_of_pic_nums_minus1[2] = 2;
    layer_.long_term_frame_idx[2] = 3;
    layer_.max_long_term_frame_idx_plus1[3] = 2;
    layer_.long_term_frame_idx[4] = 1;
    pps_.entropy_coding_mode_flag = 1;
    ZelInitSliceHeader(&layer_, &slice_.sh);
    slice_.sh.frame_num = 5;
    slice_.sh.slice_type = ZEL_H264_SLICE_P;
    slice_.sh.cabac_init_idc = 2;
    slice_.sh.disable_deblocking_filter_idc = 2;
    slice_.sh.slice_alpha_c0_offset_div2 = -3;
    slice_.sh.slice_beta_offset_div2 = 2;
    slice_.qp = 20;
    Fields g = Head(1, false);
    g.ue(0).ue(0).ue(2).u(5, 6).u(1, 1).ue(1);
    g.u(1, 1).ue(0).ue(300).ue(2).ue(4).ue(1).ue(0).ue(3);
    g.u(1, 1).ue(1).ue(7).ue(2).ue(1).ue(3).ue(2).ue(3).ue(4).ue(2).ue(6).ue(1).ue(0);
    g.ue(2).se(-10).ue(2).se(-3).se(2);
    EXPECT_EQ(ZelPutSliceHeaderAvc(&layer_, &slice_, false), g.s.size());
    EXPECT_EQ(p.BitsOf(slice_.bitstream), g.s);
}

// The AVC header writes 2 as 0 at temporal_id 2 and above when the layer's deblocking byte has
// its top bit, and a two-stage slice (3, which a plain H.264 slice cannot carry) always as 0.
TEST_F(H264EncSyntax, DeblockingTwoBecomesZeroAtTemporalTwoWhenTheLayerSaysSo)
{
    layer_.nal.nal_ref_idc = 0;
    layer_.nal.nal_unit_type = 1;
    layer_.deblocking = 0x80 | 2;
    const struct {
        ZelUint8 temporalId, deblockingByte, idc;
        unsigned written;
    } cases[] = {{2, 0x82, 2, 0}, {3, 0x82, 2, 0}, {1, 0x82, 2, 2}, {2, 0x02, 2, 2},
                 {0, 0x03, 3, 0}, {2, 0x03, 3, 0}, {0, 0x02, 0, 0}};
    for (const auto &c : cases) {
        SyntaxBits b;
        slice_.bitstream = b.bs;
        layer_.nal.temporal_id = c.temporalId;
        layer_.deblocking = c.deblockingByte;
        ZelInitSliceHeader(&layer_, &slice_.sh);
        slice_.sh.slice_type = ZEL_H264_SLICE_P;
        slice_.sh.disable_deblocking_filter_idc = c.idc;
        slice_.sh.slice_beta_offset_div2 = 1;
        Fields f = Head(1, false);
        f.ue(0).ue(0).ue(2).u(0, 8).u(1, 1).ue(0).u(0, 1).se(1).ue(c.written).se(0).se(1);
        EXPECT_EQ(ZelPutSliceHeaderAvc(&layer_, &slice_, false), f.s.size());
        EXPECT_EQ(b.BitsOf(slice_.bitstream), f.s) << int(c.temporalId) << " " << int(c.deblockingByte) << " " << int(c.idc);
    }
}

TEST_F(H264EncSyntax, SvcSliceHeadersOfBaseEnhancementQualityAndSkippedSlices)
{
    sps_.inter_layer_deblocking_filter_control_present_flag = 1;
    // An EP slice of dependency 1: reference fields, base marking, inter-layer fields.
    layer_.nal = ZelH264NalHeader{2, 20, 0, 3, 0, 1, 0, 1, 0, 0, 1};
    layer_.ref_layer_dq_id = 0;
    layer_.disable_inter_layer_deblocking_filter_idc = 0;
    layer_.inter_layer_slice_alpha_c0_offset_div2 = 1;
    layer_.constrained_intra_resampling_flag = 1;
    layer_.frame_num = 3;
    ZelInitSliceHeader(&layer_, &slice_.sh);
    slice_.sh.slice_type = ZEL_H264_SLICE_EP;
    slice_.sh.first_mb_in_slice = 7;
    Fields f = Head(20, true);
    f.ue(7).ue(0).ue(2).u(3, 8).u(1, 1).ue(0).u(0, 1).u(0, 1).u(0, 1).se(1).ue(0).se(0).se(0);
    f.ue(0).ue(0).se(1).se(0).u(1, 1);  // ref_layer_dq_id, inter-layer deblocking, resampling
    f.u(0, 1).u(1, 1).u(0, 1).u(1, 1).u(1, 1); // skip 0, adaptive base 1, motion 0 then 1, residual 1
    f.u(0, 4).u(15, 4);
    EXPECT_EQ(ZelPutSliceHeaderSvc(&layer_, &slice_, false), f.s.size());
    EXPECT_EQ(out_.BitsOf(slice_.bitstream), f.s);
    EXPECT_EQ(layer_.tcoeff_level_prediction_flag, sps_.seq_tcoeff_level_prediction_flag);

    // A quality slice (quality_id 1): no list, no marking, no ref_layer_dq_id; the skip flag
    // and the prediction flags stay. An EI IDR slice with a default base mode skips the motion
    // flags.
    SyntaxBits q;
    slice_.bitstream = q.bs;
    layer_.nal.quality_id = 1;
    layer_.nal.idr_flag = 1;
    layer_.idr_pic_id = 1;
    ZelInitSliceHeader(&layer_, &slice_.sh);
    slice_.sh.slice_type = ZEL_H264_SLICE_EI;
    slice_.sh.adaptive_base_mode_flag = 0;
    slice_.sh.default_base_mode_flag = 1;
    slice_.sh.adaptive_residual_prediction_flag = 0;
    slice_.sh.default_residual_prediction_flag = 0;
    Fields g = Head(20, true);
    g.ue(0).ue(2).ue(2).u(3, 8).ue(1).se(1).ue(0).se(0).se(0);
    g.u(0, 1).u(0, 1).u(1, 1).u(0, 1).u(0, 1).u(0, 4).u(15, 4);
    EXPECT_EQ(ZelPutSliceHeaderSvc(&layer_, &slice_, false), g.s.size());
    EXPECT_EQ(q.BitsOf(slice_.bitstream), g.s);

    // A skipped enhancement slice: num_mbs_in_slice_minus1 and no scan indices.
    SyntaxBits k;
    slice_.bitstream = k.bs;
    layer_.nal.quality_id = 0;
    layer_.nal.idr_flag = 0;
    layer_.nal.nal_ref_idc = 0;
    ZelInitSliceHeader(&layer_, &slice_.sh);
    slice_.sh.slice_type = ZEL_H264_SLICE_EP;
    slice_.sh.slice_skip_flag = 1;
    slice_.sh.num_mbs_in_slice_minus1 = 239;
    pps_.deblocking_filter_control_present_flag = 0;
    Fields h = Head(20, true);
    h.ue(0).ue(0).ue(2).u(3, 8).u(1, 1).ue(0).u(0, 1).se(1);
    h.ue(0).ue(0).se(1).se(0).u(1, 1).u(1, 1).ue(239);
    EXPECT_EQ(ZelPutSliceHeaderSvc(&layer_, &slice_, false), h.s.size());
    EXPECT_EQ(k.BitsOf(slice_.bitstream), h.s);
}

TEST_F(H264EncSyntax, SliceDefaultsAndTrailingBits)
{
    layer_.numRefPictures = 3;
    layer_.frame_num = 12;
    ZelH264SliceHeader sh;
    std::memset(&sh, 0x5A, sizeof sh);
    ZelInitSliceHeader(&layer_, &sh);
    EXPECT_EQ(sh.num_ref_idx_l0_active_minus1, 2);
    EXPECT_EQ(sh.frame_num, 12);
    EXPECT_EQ(sh.num_ref_idx_active_override_flag, 1);
    EXPECT_EQ(sh.adaptive_base_mode_flag, 0);
    EXPECT_EQ(sh.default_motion_prediction_flag, 0);
    EXPECT_EQ(sh.scan_idx_end, 15);
    EXPECT_EQ(sh.slice_type, 0x5A); // left to the caller
    layer_.nal.dependency_id = 1;
    layer_.numRefPictures = 0;
    ZelInitSliceHeader(&layer_, &sh);
    EXPECT_EQ(sh.num_ref_idx_l0_active_minus1, 0);
    EXPECT_EQ(sh.adaptive_base_mode_flag, 1);
    EXPECT_EQ(sh.default_base_mode_flag, 0);
    EXPECT_EQ(sh.default_motion_prediction_flag, 1);
    EXPECT_EQ(sh.adaptive_residual_prediction_flag, 1);
    EXPECT_EQ(sh.default_residual_prediction_flag, 1);
    // CAVLC: stop bit and alignment. CABAC: alignment, then two zero bytes.
    ZelPutBits(&out_.bs, 5, 3);
    EXPECT_EQ(ZelPutSliceTrailingBits(&out_.bs, false), 5u);
    EXPECT_EQ(out_.Bits(), "10110000");
    SyntaxBits c;
    ZelPutBits(&c.bs, 0xFF, 8);
    EXPECT_EQ(ZelPutSliceTrailingBits(&c.bs, true), 16u);
    ZelPutBits(&c.bs, 1, 2);
    EXPECT_EQ(ZelPutSliceTrailingBits(&c.bs, true), 22u);
    EXPECT_EQ(c.Bits(), "11111111" "0000000000000000" "01000000" "0000000000000000");
}

TEST_F(H264EncSyntax, BrokenPreconditionsStopWithTheirExpression)
{
    const std::string file = "Video/H264/Codec/Encoder/ZelH264EncSyntax";
    layer_.nal.nal_unit_type = 1;
    ZelInitSliceHeader(&layer_, &slice_.sh);
    slice_.sh.slice_type = ZEL_H264_SLICE_P;
    slice_.qp = 52;
    EXPECT_DEATH(ZelPutSliceHeaderAvc(&layer_, &slice_, false), ZelAssertionRegex("slice->qp <= 51", "ZelPutSliceHeaderAvc", file));
    slice_.qp = 30;
    slice_.sh.slice_type = ZEL_H264_SLICE_SI;
    EXPECT_DEATH(ZelPutSliceHeaderAvc(&layer_, &slice_, false),
                 ZelAssertionRegex("sh->slice_type != ZEL_H264_SLICE_SP && sh->slice_type != ZEL_H264_SLICE_SI",
                                   "ZelPutSliceHeaderAvc", file));
    slice_.sh.slice_type = ZEL_H264_SLICE_P;
    EXPECT_DEATH(ZelPutSliceHeaderSvc(&layer_, &slice_, false),
                 ZelAssertionRegex("sh->slice_type >= ZEL_H264_SLICE_SVC_OFFSET", "ZelPutSliceHeaderSvc", file));
    slice_.sh.slice_type = ZEL_H264_SLICE_EP;
    EXPECT_DEATH(ZelPutSliceHeaderSvc(&layer_, &slice_, false),
                 ZelAssertionRegex("sLyrData->ref_layer_dq_id != 0xFF", "ZelPutSliceHeaderSvc", file));
    pps_.num_slice_groups_minus1 = 1;
    EXPECT_DEATH(ZelPutPpsRbsp(&out_.bs, &pps_, false),
                 ZelAssertionRegex("pps->num_slice_groups_minus1 == 0", "ZelPutPpsRbsp", file));
}

} // namespace
