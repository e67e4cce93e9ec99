// Picture parameter sets and AVC slice headers written by us, read back field by field by
// ffmpeg's header trace (which does not trace the SVC NAL unit types).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264HeaderTrace_test.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace {

// An Annex B stream under construction: each NAL unit escaped after it is written.
struct SyntaxStream {
    std::vector<ZelUint8> bytes = std::vector<ZelUint8>(1 << 16, 0);
    ZelBitstream bs{};
    SyntaxStream() { ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0); }
    // Opens a NAL unit: the start code, then the escaping starts behind it.
    void Open()
    {
        ZelPutBits(&bs, 1, 32);
        bs.escapePos = bs.bytePos;
        bs.zeroRun = 0;
    }
    void Close() { EXPECT_EQ(ZelH264HighLevelInsertEmulationPrevention(&bs), ZEL_H264_STATUS_Success); }
    std::string Text() const { return std::string(bytes.begin(), bytes.begin() + bs.bytePos); }
};

using zeltest::TraceFields;

std::vector<std::pair<std::string, TraceFields>> Trace(const ZelTempDir &dir, const std::string &stream)
{
    return zeltest::TraceH264Headers(dir, stream);
}

// The fields of what we wrote, as the trace names them.
struct Expect {
    TraceFields f;
    Expect &operator()(const char *name, long long v)
    {
        f.push_back({name, v});
        return *this;
    }
    Expect &Nal(int ref, int type) { return (*this)("forbidden_zero_bit", 0)("nal_ref_idc", ref)("nal_unit_type", type); }
};

class H264EncSyntaxPeer : public testing::Test {
protected:
    void SetUp() override { ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)"); }
    ZelTempDir dir_{"h264syn"};
};

TEST_F(H264EncSyntaxPeer, FfmpegTracesOurParameterSetsAndAvcSliceHeaders)
{
    ZelH264Sps sps;
    ZelH264HighLevelInitSps(&sps, 100, 0, false, 64, 48, 4, 3, 2, 33333333, 0);
    ZelH264Pps cavlc, cabac;
    ZelInitPps(&cavlc, 0, 0, 0, 30, 0);
    ZelInitPps(&cabac, 1, 0, 1, 24, 1);
    cabac.second_chroma_qp_index_offset = -1;
    cabac.chroma_qp_index_offset = 2;
    SyntaxStream s;
    std::vector<std::pair<std::string, TraceFields>> expected;
    s.Open();
    ZelH264HighLevelPutNalHeader(&s.bs, 3, 7);
    ZelH264HighLevelPutSpsRbsp(&s.bs, &sps);
    s.Close();
    for (const ZelH264Pps *pps : {&cavlc, &cabac}) {
        s.Open();
        ZelPutPpsRbsp(&s.bs, pps, false);
        s.Close();
        Expect e;
        e.Nal(3, 8)("pic_parameter_set_id", pps->pic_parameter_set_id)("seq_parameter_set_id", 0)(
            "entropy_coding_mode_flag", pps->entropy_coding_mode_flag)("bottom_field_pic_order_in_frame_present_flag", 0)(
            "num_slice_groups_minus1", 0)("num_ref_idx_l0_default_active_minus1", 0)("num_ref_idx_l1_default_active_minus1", 0)(
            "weighted_pred_flag", 0)("weighted_bipred_idc", 0)("pic_init_qp_minus26", pps->pic_init_qp_minus26)(
            "pic_init_qs_minus26", 0)("chroma_qp_index_offset", pps->chroma_qp_index_offset)(
            "deblocking_filter_control_present_flag", 1)("constrained_intra_pred_flag", pps->constrained_intra_pred_flag)(
            "redundant_pic_cnt_present_flag", 0);
        if (pps == &cabac) e("transform_8x8_mode_flag", 0)("pic_scaling_matrix_present_flag", 0)("second_chroma_qp_index_offset", -1);
        expected.push_back({"Picture Parameter Set", e.f});
    }
    // Every slice: the header, then data that a trace does not read (a skip run over the
    // picture for CAVLC P slices, one byte for the others) and the trailing bits.
    ZelH264EncLayerSyntax layer{};
    layer.sps = &sps;
    ZelH264EncSlice slice{};
    auto put = [&](const ZelH264Pps *pps, ZelUint8 type, ZelUint8 qp, const Expect &e) {
        layer.pps = pps;
        slice.sh.slice_type = type;
        slice.qp = qp;
        s.Open();
        slice.bitstream = s.bs; // the slice writes on the stream's bytes from its position
        ZelPutSliceHeaderAvc(&layer, &slice, false);
        s.bs = slice.bitstream;
        if (type == ZEL_H264_SLICE_P && !pps->entropy_coding_mode_flag) {
            ZelPutUe8(&s.bs, 12);
        } else {
            if (pps->entropy_coding_mode_flag && s.bs.lastByteBit != 0) // cabac_alignment_one_bit
                ZelPutBits(&s.bs, 0xFF, 8 - s.bs.lastByteBit);
            ZelPutBits(&s.bs, 0xA5, 8);
        }
        ZelPutSliceTrailingBits(&s.bs, false);
        s.Close();
        expected.push_back({"Slice Header", e.f});
    };
    // IDR I slice.
    layer.nal.nal_ref_idc = 3;
    layer.nal.nal_unit_type = 5;
    layer.idr_pic_id = 3;
    ZelInitSliceHeader(&layer, &slice.sh);
    put(&cavlc, ZEL_H264_SLICE_I, 30,
        Expect().Nal(3, 5)("first_mb_in_slice", 0)("slice_type", 2)("pic_parameter_set_id", 0)("frame_num", 0)("idr_pic_id", 3)(
            "no_output_of_prior_pics_flag", 0)("long_term_reference_flag", 0)("slice_qp_delta", 0)(
            "disable_deblocking_filter_idc", 0)("slice_alpha_c0_offset_div2", 0)("slice_beta_offset_div2", 0));
    // P slice: two reference pictures, a list modification and marking operations, offsets.
    layer.nal.nal_unit_type = 1;
    layer.nal.nal_ref_idc = 2;
    layer.frame_num = 1;
    layer.numRefPictures = 2;
    layer.ref_pic_list_modification_flag_l0 = 1;
    const ZelUint8 idcs[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) layer.modification_of_pic_nums_idc[i] = idcs[i];
    layer.abs_diff_pic_num_minus1[0] = 0;
    layer.abs_diff_pic_num_minus1[1] = 1;
    layer.adaptive_ref_pic_marking_mode_flag = 1;
    const ZelUint8 ops[] = {1, 0};
    for (int i = 0; i < 2; ++i) layer.memory_management_control_operation[i] = ops[i];
    layer.difference_of_pic_nums_minus1[0] = 0;
    ZelInitSliceHeader(&layer, &slice.sh);
    slice.sh.first_mb_in_slice = 0;
    slice.sh.disable_deblocking_filter_idc = 2;
    slice.sh.slice_alpha_c0_offset_div2 = -2;
    slice.sh.slice_beta_offset_div2 = 3;
    put(&cavlc, ZEL_H264_SLICE_P, 25,
        Expect().Nal(2, 1)("first_mb_in_slice", 0)("slice_type", 0)("pic_parameter_set_id", 0)("frame_num", 1)(
            "num_ref_idx_active_override_flag", 1)("num_ref_idx_l0_active_minus1", 1)("ref_pic_list_modification_flag_l0", 1)(
            "modification_of_pic_nums_idc", 0)("abs_diff_pic_num_minus1", 0)("modification_of_pic_nums_idc", 1)(
            "abs_diff_pic_num_minus1", 1)("modification_of_pic_nums_idc", 3)("adaptive_ref_pic_marking_mode_flag", 1)(
            "memory_management_control_operation", 1)("difference_of_pic_nums_minus1", 0)(
            "memory_management_control_operation", 0)("slice_qp_delta", -5)("disable_deblocking_filter_idc", 2)(
            "slice_alpha_c0_offset_div2", -2)("slice_beta_offset_div2", 3));
    // A non-reference CABAC P slice of temporal_id 2 in a layer whose deblocking byte has its
    // top bit: disable_deblocking_filter_idc 2 goes out as 0.
    layer.nal.nal_ref_idc = 0;
    layer.nal.temporal_id = 2;
    layer.deblocking = 0x82;
    layer.frame_num = 2;
    layer.ref_pic_list_modification_flag_l0 = 0;
    ZelInitSliceHeader(&layer, &slice.sh);
    slice.sh.num_ref_idx_l0_active_minus1 = 0;
    slice.sh.cabac_init_idc = 1;
    slice.sh.disable_deblocking_filter_idc = 2;
    put(&cabac, ZEL_H264_SLICE_P, 20,
        Expect().Nal(0, 1)("first_mb_in_slice", 0)("slice_type", 0)("pic_parameter_set_id", 1)("frame_num", 2)(
            "num_ref_idx_active_override_flag", 1)("num_ref_idx_l0_active_minus1", 0)("ref_pic_list_modification_flag_l0", 0)(
            "cabac_init_idc", 1)("slice_qp_delta", -4)("disable_deblocking_filter_idc", 0)("slice_alpha_c0_offset_div2", 0)(
            "slice_beta_offset_div2", 0));
    // A CABAC I slice writes no cabac_init_idc and no reference list fields.
    layer.nal.nal_ref_idc = 1;
    layer.adaptive_ref_pic_marking_mode_flag = 0;
    layer.frame_num = 2;
    ZelInitSliceHeader(&layer, &slice.sh);
    slice.sh.disable_deblocking_filter_idc = 1;
    put(&cabac, ZEL_H264_SLICE_I, 24,
        Expect().Nal(1, 1)("first_mb_in_slice", 0)("slice_type", 2)("pic_parameter_set_id", 1)("frame_num", 2)(
            "adaptive_ref_pic_marking_mode_flag", 0)("slice_qp_delta", 0)("disable_deblocking_filter_idc", 1));

    auto traced = Trace(dir_, s.Text());
    traced.erase(std::remove_if(traced.begin(), traced.end(), [](const auto &b) { return b.first == "Sequence Parameter Set"; }),
                 traced.end());
    ASSERT_EQ(traced.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(traced[i].first, expected[i].first) << i;
        EXPECT_EQ(traced[i].second, expected[i].second) << i;
    }
}

} // namespace
