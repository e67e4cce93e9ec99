// The parameter-set, prefix and slice-header parsers: round trips through the encoder's writers,
// hand-made streams for the cases the writers never produce, every refusal with its status and
// log text, and the module's table.
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_syntax_test {
namespace {

// A stream written bit by bit: fixed fields, ue(v), se(v), then the trailing bits.
class Bits {
public:
    Bits &U(ZelUint32 v, int n)
    {
        for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1u);
        return *this;
    }
    Bits &Ue(ZelUint64 v)
    {
        const ZelUint64 x = v + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        for (int i = 0; i < len; ++i) bits_.push_back(false);
        for (int i = len; i >= 0; --i) bits_.push_back((x >> i) & 1u);
        return *this;
    }
    Bits &Se(ZelInt64 v) { return Ue(v > 0 ? ZelUint64(2 * v - 1) : ZelUint64(-2 * v)); }
    Bits &Trailing()
    {
        bits_.push_back(true);
        while (bits_.size() % 8 != 0) bits_.push_back(false);
        return *this;
    }
    std::size_t size() const { return bits_.size(); }
    // The bytes (the last one padded with zeros) and four zero bytes of room for the reader.
    std::vector<ZelUint8> Bytes() const
    {
        std::vector<ZelUint8> out((bits_.size() + 7) / 8 + 4, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[i / 8] |= ZelUint8(0x80u >> (i % 8));
        return out;
    }

private:
    std::vector<bool> bits_;
};

void Attach(ZelBitstream *bs, std::vector<ZelUint8> &bytes)
{
    ZelBitstreamConstruct(bs, bytes.data(), ZelUint(bytes.size() - 4), 0);
    bs->bufSize = ZelUint(bytes.size());
}

class H264DecSyntax : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264DecoderInitialize());
        log_ = std::make_unique<ZelLogCapture>("debug@ZelH264Decoder");
    }
    void TearDown() override
    {
        log_.reset();
        ZelH264DecoderUninitialize();
    }
    std::unique_ptr<ZelLogCapture> log_;
};

// ---------------------------------------------------------------- picture parameter sets

TEST_F(H264DecSyntax, PpsRoundTripsThroughTheWriter)
{
    struct Case {
        ZelUint8 id, spsId, cabac, qp, cip;
        ZelInt8 chroma, second;
        ZelUint8 t8x8, refIdx, weighted;
    };
    const Case cases[] = {
        {0, 0, 0, 30, 0, 0, 0, 0, 0, 0},
        {1, 3, 1, 24, 1, -5, -5, 0, 2, 1},
        {255, 31, 0, 51, 0, 12, -12, 1, 31, 0},
        {17, 2, 1, 0, 1, 3, 7, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.id));
        ZelH264Pps in;
        ZelInitPps(&in, c.id, c.spsId, c.cabac, c.qp, c.cip);
        in.chroma_qp_index_offset = c.chroma;
        in.second_chroma_qp_index_offset = c.second;
        in.transform_8x8_mode_flag = c.t8x8;
        in.num_ref_idx_l0_default_active_minus1 = c.refIdx;
        in.weighted_pred_flag = c.weighted;
        std::vector<ZelUint8> bytes(64, 0);
        ZelBitstream w;
        ZelBitstreamConstruct(&w, bytes.data(), ZelUint(bytes.size()), 0);
        const ZelUint written = ZelPutPpsRbsp(&w, &in, false);
        ZelBitstream r;
        ZelBitstreamConstruct(&r, bytes.data() + 1, (written + 7) / 8 - 1, 0);
        r.bufSize = ZelUint(bytes.size() - 1);
        std::vector<ZelH264DecPpsEntry> list(ZEL_H264_DEC_MAX_PPS);
        ZelH264DecPpsEntry *chosen = nullptr;
        EXPECT_EQ(ZelGetPpsRbsp(&r, list.data(), &chosen), written - 8);
        ASSERT_EQ(chosen, &list[c.id]);
        EXPECT_EQ(chosen->received, 1);
        if (!c.t8x8 && c.second == c.chroma) in.transform_8x8_mode_flag = 0;
        EXPECT_EQ(std::memcmp(&chosen->pps, &in, sizeof in), 0);
    }
}

TEST_F(H264DecSyntax, PpsCasesTheWriterNeverMakes)
{
    std::vector<ZelH264DecPpsEntry> list(ZEL_H264_DEC_MAX_PPS);
    ZelH264DecPpsEntry *chosen = nullptr;
    auto head = [](ZelInt chroma) {
        Bits b;
        b.Ue(4).Ue(1).U(0, 1).U(1, 1).Ue(0).Ue(3).Ue(0).U(1, 1).U(2, 2).Se(-26).Se(5).Se(chroma);
        b.U(1, 1).U(0, 1).U(1, 1);
        return b;
    };
    {
        SCOPED_TRACE("ending after redundant_pic_cnt_present_flag, chroma offset -13");
        std::vector<ZelUint8> bytes = head(-13).Trailing().Bytes();
        ZelBitstream bs;
        Attach(&bs, bytes);
        EXPECT_GT(ZelGetPpsRbsp(&bs, list.data(), &chosen), 0u);
        const ZelH264Pps &p = list[4].pps;
        EXPECT_EQ(p.seq_parameter_set_id, 1);
        EXPECT_EQ(p.bottom_field_pic_order_in_frame_present_flag, 1);
        EXPECT_EQ(p.num_ref_idx_l0_default_active_minus1, 3);
        EXPECT_EQ(p.weighted_bipred_idc, 2);
        EXPECT_EQ(p.pic_init_qp_minus26, -26);
        EXPECT_EQ(p.chroma_qp_index_offset, -12);
        EXPECT_EQ(p.second_chroma_qp_index_offset, -12);
        EXPECT_EQ(p.transform_8x8_mode_flag, 0);
        EXPECT_EQ(p.pic_scaling_matrix_present_flag, 0);
        EXPECT_EQ(p.redundant_pic_cnt_present_flag, 1);
        EXPECT_EQ(bs.bitPos, 8 * bs.size) << "the trailing bits are consumed";
    }
    {
        SCOPED_TRACE("scaling lists, an 8x8 list ended early by a zero nextScale, offset 14");
        Bits b = head(14);
        b.U(1, 1).U(1, 1);
        for (int i = 0; i < 8; ++i) {
            b.U(i == 1 || i == 6 ? 1 : 0, 1);
            if (i == 1)
                for (int j = 0; j < 16; ++j) b.Se(j % 2 ? 3 : -2); // every delta
            if (i == 6) b.Se(-8);                                  // nextScale 0 at once
        }
        b.Se(20);
        std::vector<ZelUint8> bytes = b.Trailing().Bytes();
        ZelBitstream bs;
        Attach(&bs, bytes);
        EXPECT_GT(ZelGetPpsRbsp(&bs, list.data(), &chosen), 0u);
        const ZelH264Pps &p = list[4].pps;
        EXPECT_EQ(p.chroma_qp_index_offset, 12);
        EXPECT_EQ(p.second_chroma_qp_index_offset, 12);
        EXPECT_EQ(p.transform_8x8_mode_flag, 1);
        EXPECT_EQ(p.pic_scaling_list_present_flag[1], 1);
        EXPECT_EQ(p.scalingList4x4[1][0], -2);
        EXPECT_EQ(p.scalingList4x4[1][15], 3);
        EXPECT_EQ(p.scalingList8x8[0][0], -8);
        EXPECT_EQ(p.scalingList8x8[0][1], 0);
        EXPECT_EQ(bs.bitPos, 8 * bs.size);
    }
    struct Refused {
        const char *what;
        Bits bits;
        const char *log;
        bool entryChosen;
    };
    Refused refused[] = {
        {"pic_parameter_set_id 256", Bits().Ue(256).Ue(0).Trailing(), "Invalid PPS ID", false},
        {"seq_parameter_set_id 32", Bits().Ue(4).Ue(32).Trailing(), "Invalid SPS ID", true},
        {"two slice groups", Bits().Ue(4).Ue(0).U(0, 2).Ue(1).Trailing(), "Unsupported number of slice groups", true},
        {"num_ref_idx_l0_default_active_minus1 32", Bits().Ue(4).Ue(0).U(0, 2).Ue(0).Ue(32).Ue(0).Trailing(),
         "Invalid num_ref_idx_default_active_minus1", true},
        {"pic_init_qp_minus26 26", Bits().Ue(4).Ue(0).U(0, 2).Ue(0).Ue(0).Ue(0).U(0, 3).Se(26).Se(0).Se(0).Trailing(),
         "Invalid pic_init_qp_minus26", true},
        {"an id code longer than the data", Bits().U(0, 20), "Invalid PPS ID", false},
    };
    for (Refused &c : refused) {
        SCOPED_TRACE(c.what);
        list[4].received = 1;
        list[4].pps.weighted_pred_flag = 1;
        std::vector<ZelUint8> bytes = c.bits.Bytes();
        ZelBitstream bs;
        Attach(&bs, bytes);
        log_->records.clear();
        EXPECT_EQ(ZelGetPpsRbsp(&bs, list.data(), &chosen), 0u);
        EXPECT_EQ(chosen, c.entryChosen ? &list[4] : nullptr);
        EXPECT_EQ(list[4].received, c.entryChosen ? 0 : 1) << "a refused entry is never marked received";
        if (c.entryChosen) {
            EXPECT_EQ(list[4].pps.weighted_pred_flag, 0) << "and is cleared";
        }
        EXPECT_EQ(log_->Count(c.log), 1u);
    }
}

// ---------------------------------------------------------------- sequence parameter sets

TEST_F(H264DecSyntax, SpsGoesToTheEntryOfItsId)
{
    std::vector<ZelH264DecSpsEntry> list(ZEL_H264_DEC_MAX_SPS);
    ZelH264DecSpsEntry *chosen = nullptr;
    for (ZelUint8 id : {0, 7, 31}) {
        ZelH264Sps in;
        ZelH264HighLevelInitSps(&in, 66, id, false, 640, 360, 40, 23, 2, 33333333, 0);
        std::vector<ZelUint8> bytes(128, 0);
        ZelBitstream w;
        ZelBitstreamConstruct(&w, bytes.data(), ZelUint(bytes.size()), 0);
        const ZelUint written = ZelH264HighLevelPutSpsRbsp(&w, &in);
        ZelBitstream r;
        ZelBitstreamConstruct(&r, bytes.data(), (written + 7) / 8, 0);
        r.bufSize = ZelUint(bytes.size());
        EXPECT_GT(ZelGetSpsRbspToTheList(&r, list.data(), &chosen, false), 0);
        ASSERT_EQ(chosen, &list[id]);
        EXPECT_EQ(chosen->received, 1);
        EXPECT_EQ(chosen->sps.pic_width_in_mbs_minus1, 39);
        EXPECT_EQ(chosen->sps.pic_height_in_map_units_minus1, 22);
    }
    // An id of 32: nothing touched.
    std::vector<ZelUint8> bytes = Bits().U(66, 8).U(0, 8).U(30, 8).Ue(32).Trailing().Bytes();
    ZelBitstream bs;
    Attach(&bs, bytes);
    chosen = nullptr;
    EXPECT_EQ(ZelGetSpsRbspToTheList(&bs, list.data(), &chosen, false), -1);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(log_->Count("Invalid SPS ID"), 1u);
    // A set the reader refuses (chroma_format_idc 3 in a High 4:4:4 SPS): 0 and not received.
    bytes = Bits().U(244, 8).U(0, 8).U(30, 8).Ue(7).Ue(3).U(0, 1).Ue(0).Ue(0).U(0, 2).Trailing().Bytes();
    Attach(&bs, bytes);
    EXPECT_EQ(ZelGetSpsRbspToTheList(&bs, list.data(), &chosen, false), 0);
    EXPECT_EQ(chosen, &list[7]);
    EXPECT_EQ(list[7].received, 0);
    // A picture order count wider than 16 bits, which the reader lets through: refused here.
    bytes = Bits().U(66, 8).U(0, 8).U(30, 8).Ue(9).Ue(0).Ue(0).Ue(13).Ue(1).U(0, 1).Ue(3).Ue(2).U(1, 1).U(1, 1).U(0, 1)
                .U(0, 1).Trailing().Bytes();
    Attach(&bs, bytes);
    EXPECT_EQ(ZelGetSpsRbspToTheList(&bs, list.data(), &chosen, false), 0);
    EXPECT_EQ(chosen, &list[9]);
    EXPECT_EQ(list[9].received, 0);
    EXPECT_EQ(log_->Count("log2_max_pic_order_cnt_lsb_minus4 (13)"), 1u);
}

// ---------------------------------------------------------------- prefix NAL units

TEST_F(H264DecSyntax, PrefixNalUnits)
{
    struct Case {
        const char *what;
        ZelUint8 refIdc, idr, useBase;
        Bits bits;
        ZelH264Status status;
        ZelUint8 store, adaptive, ops;
    };
    Bits seventeen;
    seventeen.U(1, 1).U(1, 1);
    for (int k = 0; k < 17; ++k) seventeen.Ue(1).Ue(ZelUint(k));
    seventeen.U(0, 1).Trailing();
    Bits seventeenThenFlag; // the 17th operation code is read as the extension flag
    seventeenThenFlag.U(1, 1).U(1, 1);
    for (int k = 0; k < 16; ++k) seventeenThenFlag.Ue(2).Ue(ZelUint(k));
    seventeenThenFlag.U(1, 1).Trailing();
    Case cases[] = {
        {"nal_ref_idc 0 reads only the trailing bits", 0, 0, 0, Bits().U(1, 1).Trailing(), ZEL_H264_STATUS_Success, 0, 0, 0},
        {"IDR storing the base reads no marking", 3, 1, 0, Bits().U(1, 1).U(0, 1).Trailing(), ZEL_H264_STATUS_Success, 1, 0, 0},
        {"non-IDR storing without adaptive marking", 2, 0, 0, Bits().U(1, 1).U(0, 1).U(0, 1).Trailing(),
         ZEL_H264_STATUS_Success, 1, 0, 0},
        {"use_ref_base_pic_flag with two operations", 2, 0, 1,
         Bits().U(0, 1).U(1, 1).Ue(1).Ue(5).Ue(0).U(0, 1).Trailing(), ZEL_H264_STATUS_Success, 0, 1, 1},
        {"the 17th operation is not read", 2, 0, 0, seventeenThenFlag, ZEL_H264_STATUS_PrefixNalExtensionNotSupported,
         1, 1, 16},
        {"extension flag set", 1, 1, 0, Bits().U(0, 1).U(1, 1).Trailing(), ZEL_H264_STATUS_PrefixNalExtensionNotSupported,
         0, 0, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelH264DecSLyrData s{};
        s.store_ref_base_pic_flag = 1;
        s.nalHeader.nal_ref_idc = c.refIdc;
        s.nalHeader.idr_flag = c.idr;
        s.nalHeader.use_ref_base_pic_flag = c.useBase;
        std::vector<ZelUint8> bytes = c.bits.Bytes();
        ZelBitstream bs;
        Attach(&bs, bytes);
        log_->records.clear();
        EXPECT_EQ(ZelGetPrefixNalUnitRbsp(&bs, &s), c.status);
        EXPECT_EQ(s.store_ref_base_pic_flag, c.store);
        EXPECT_EQ(s.adaptive_ref_base_pic_marking_mode_flag, c.adaptive);
        ZelUint ops = 0;
        while (ops < 16 && s.memory_management_base_control_operation[ops] != 0) ++ops;
        EXPECT_EQ(ops, c.ops);
        if (c.status == ZEL_H264_STATUS_Success) {
            EXPECT_EQ(bs.bitPos, 8 * bs.size);
        } else {
            EXPECT_EQ(log_->Count("Decoding of prefix_nal_unit_additional_extension_flag is not supported"), 1u);
        }
    }
}

// ---------------------------------------------------------------- slice headers

// One SPS and PPS received, a layer record and a decoding context over a written header.
class H264DecSliceHeader : public H264DecSyntax {
protected:
    void SetUp() override
    {
        H264DecSyntax::SetUp();
        sps_.resize(ZEL_H264_DEC_MAX_SPS);
        pps_.resize(ZEL_H264_DEC_MAX_PPS);
        ZelH264HighLevelInitSps(&sps_[0].sps, 66, 0, false, 64, 48, 4, 3, 4, 33333333, 0);
        sps_[0].received = 1;
        ZelInitPps(&pps_[0].pps, 0, 0, 0, 30, 0);
        pps_[0].received = 1;
    }
    // Parses bytes written from their first bit (after skip bits of NAL unit header).
    ZelH264Status Parse(std::vector<ZelUint8> &bytes, ZelUint size, ZelUint skip, bool svc)
    {
        ZelBitstream &bs = ctx_.slice.bitstream;
        ZelBitstreamConstruct(&bs, bytes.data(), size, 0);
        bs.bufSize = ZelUint(bytes.size());
        ZelH264GetBits(&bs, 8);
        if (skip > 8) ZelH264GetBits(&bs, skip - 8);
        return svc ? ZelGetSliceHeaderSvc(sps_.data(), pps_.data(), &layer_, &ctx_, &bits_)
                   : ZelGetSliceHeaderAvc(sps_.data(), pps_.data(), &layer_, &ctx_, &bits_);
    }
    // Writes a header with the encoder's writer, then the slice's trailing bits, and parses it.
    ZelH264Status RoundTrip(ZelH264EncLayerSyntax &enc, ZelH264EncSlice &slice, bool svc, ZelUint *written = nullptr)
    {
        std::vector<ZelUint8> bytes(512, 0);
        ZelBitstreamConstruct(&slice.bitstream, bytes.data(), ZelUint(bytes.size() - 8), 0);
        const ZelUint header = svc ? ZelPutSliceHeaderSvc(&enc, &slice, false) : ZelPutSliceHeaderAvc(&enc, &slice, false);
        ZelPutSliceTrailingBits(&slice.bitstream, false);
        if (written != nullptr) *written = header - (svc ? 32 : 8);
        layer_.nalHeader.nal_ref_idc = enc.nal.nal_ref_idc;
        layer_.nalHeader.nal_unit_type = enc.nal.nal_unit_type;
        layer_.nalHeader.idr_flag = enc.nal.idr_flag;
        layer_.nalHeader.dependency_id = enc.nal.dependency_id;
        layer_.nalHeader.quality_id = enc.nal.quality_id;
        layer_.nalHeader.no_inter_layer_pred_flag = enc.nal.no_inter_layer_pred_flag;
        layer_.nalHeader.use_ref_base_pic_flag = enc.nal.use_ref_base_pic_flag;
        return Parse(bytes, slice.bitstream.bytePos, svc ? 32 : 8, svc);
    }

    std::vector<ZelH264DecSpsEntry> sps_;
    std::vector<ZelH264DecPpsEntry> pps_;
    ZelH264DecSLyrData layer_{};
    ZelH264DecContext ctx_{};
    ZelUint bits_ = 0;
};

TEST_F(H264DecSliceHeader, AvcHeadersRoundTripThroughTheWriter)
{
    struct Case {
        const char *what;
        ZelUint8 nalType, refIdc, sliceType, qp, override_, numRef, deblock;
        bool modification, marking;
    };
    const Case cases[] = {
        {"IDR I slice", 5, 3, ZEL_H264_SLICE_I, 30, 0, 0, 0, false, false},
        {"P slice with an overridden count and list modification", 1, 2, ZEL_H264_SLICE_P, 10, 1, 3, 1, true, false},
        {"P slice with marking operations, deblocking 2", 1, 2, ZEL_H264_SLICE_P, 51, 0, 0, 2, false, true},
        {"non-reference P slice", 1, 0, ZEL_H264_SLICE_P, 0, 1, 15, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelH264EncLayerSyntax enc{};
        enc.nal.nal_ref_idc = c.refIdc;
        enc.nal.nal_unit_type = c.nalType;
        enc.sps = &sps_[0].sps;
        enc.pps = &pps_[0].pps;
        enc.idr_pic_id = 300;
        enc.ref_pic_list_modification_flag_l0 = c.modification;
        const ZelUint8 idcs[] = {0, 2, 1, 3};
        std::memcpy(enc.modification_of_pic_nums_idc, idcs, sizeof idcs);
        enc.abs_diff_pic_num_minus1[0] = 4;
        enc.long_term_pic_num[1] = 2;
        enc.abs_diff_pic_num_minus1[2] = 1000;
        enc.adaptive_ref_pic_marking_mode_flag = c.marking;
        const ZelUint8 ops[] = {1, 3, 4, 6, 2, 0};
        std::memcpy(enc.memory_management_control_operation, ops, sizeof ops);
        enc.difference_of_pic_nums_minus1[0] = 7;
        enc.difference_of_pic_nums_minus1[1] = 9;
        enc.long_term_frame_idx[1] = 2;
        enc.max_long_term_frame_idx_plus1[2] = 4;
        enc.long_term_frame_idx[3] = 3;
        enc.mmco_long_term_pic_num[4] = 5;
        enc.deblocking = c.deblock;
        ZelH264EncSlice slice{};
        ZelInitSliceHeader(&enc, &slice.sh);
        slice.sh.slice_type = c.sliceType;
        slice.sh.first_mb_in_slice = 5;
        slice.sh.frame_num = 9;
        slice.sh.num_ref_idx_active_override_flag = c.override_;
        slice.sh.num_ref_idx_l0_active_minus1 = c.numRef;
        slice.sh.disable_deblocking_filter_idc = c.deblock;
        slice.sh.slice_alpha_c0_offset_div2 = -3;
        slice.sh.slice_beta_offset_div2 = 6;
        slice.qp = c.qp;
        layer_ = ZelH264DecSLyrData{};
        ZelUint written = 0;
        EXPECT_EQ(RoundTrip(enc, slice, false, &written), ZEL_H264_STATUS_SpsChanged) << "a new layer's first slice";
        EXPECT_EQ(bits_, written);
        const ZelH264SliceHeader &sh = ctx_.slice.sh;
        EXPECT_EQ(sh.first_mb_in_slice, 5);
        EXPECT_EQ(ctx_.mbsLeft, 12 - 5);
        EXPECT_EQ(sh.slice_type, c.sliceType);
        EXPECT_EQ(sh.frame_num, 9);
        EXPECT_EQ(ctx_.sliceQpY, c.qp);
        EXPECT_EQ(sh.slice_qp_delta, c.qp - 30);
        EXPECT_EQ(sh.num_ref_idx_l0_active_minus1, c.override_ ? c.numRef : 0);
        EXPECT_EQ(sh.disable_deblocking_filter_idc, c.deblock);
        EXPECT_EQ(sh.slice_alpha_c0_offset_div2, c.deblock == 1 ? 0 : -3);
        EXPECT_EQ(sh.slice_beta_offset_div2, c.deblock == 1 ? 0 : 6);
        EXPECT_EQ(sh.scan_idx_end, 15);
        EXPECT_EQ(layer_.sps, &sps_[0].sps);
        EXPECT_EQ(layer_.pps, &pps_[0].pps);
        if (c.nalType == 5) {
            EXPECT_EQ(layer_.idr_pic_id, 300);
        }
        EXPECT_EQ(layer_.ref_pic_list_modification_flag_l0, c.modification ? 1 : 0);
        if (c.modification) {
            EXPECT_EQ(std::memcmp(layer_.modification_of_pic_nums_idc, idcs, sizeof idcs), 0);
            EXPECT_EQ(layer_.abs_diff_pic_num_minus1[0], 4);
            EXPECT_EQ(layer_.long_term_pic_num[1], 2);
            EXPECT_EQ(layer_.abs_diff_pic_num_minus1[2], 1000);
        }
        EXPECT_EQ(layer_.adaptive_ref_pic_marking_mode_flag, c.marking ? 1 : 0);
        if (c.marking) {
            EXPECT_EQ(std::memcmp(layer_.memory_management_control_operation, ops, sizeof ops), 0);
            EXPECT_EQ(layer_.difference_of_pic_nums_minus1[1], 9);
            EXPECT_EQ(layer_.long_term_frame_idx[1], 2);
            EXPECT_EQ(layer_.max_long_term_frame_idx_plus1[2], 4);
            EXPECT_EQ(layer_.long_term_frame_idx[3], 3);
            EXPECT_EQ(layer_.mmco_long_term_pic_num[4], 5);
        }
    }
}

// The start of a base-layer header with the test's SPS (frame_num 4 bits... as its writer set
// log2_max_frame_num_minus4) and PPS: first_mb_in_slice, slice_type, pic_parameter_set_id.
Bits AvcStart(const ZelH264Sps &sps, ZelUint sliceType, ZelUint ppsId = 0)
{
    Bits b;
    b.U(0x41, 8).Ue(0).Ue(sliceType).Ue(ppsId).U(3, sps.log2_max_frame_num_minus4 + 4);
    return b;
}

TEST_F(H264DecSliceHeader, AvcRefusalsAndEdges)
{
    const ZelH264Sps &sps = sps_[0].sps;
    ASSERT_EQ(sps.pic_order_cnt_type, 2) << "no picture order count fields below";
    layer_.nalHeader.nal_unit_type = 1;
    layer_.nalHeader.nal_ref_idc = 0;
    struct Case {
        const char *what;
        Bits bits;
        ZelH264Status status;
        const char *log;
    };
    auto p = [&](ZelUint type) { return AvcStart(sps, type); };
    pps_[0].pps.deblocking_filter_control_present_flag = 1;
    Case cases[] = {
        {"slice_type 7 is stored as I", p(7).Se(0).Ue(1).Trailing(), ZEL_H264_STATUS_SpsChanged, nullptr},
        {"a B slice", p(1).Trailing(), ZEL_H264_STATUS_UnsupportedSliceType, "Unsupported slice type: 1"},
        {"slice_type 10", p(10).Trailing(), ZEL_H264_STATUS_UnsupportedSliceType, "Unsupported slice type: 10"},
        {"an SP slice", p(8).Trailing(), ZEL_H264_STATUS_UnsupportedSliceType, "Unsupported slice type: 3"},
        {"QP below 0 wraps to 255", p(2).Se(-31).Ue(1).Trailing(), ZEL_H264_STATUS_InvalidQp,
         "Invalid slice_qp_delta (-31) resulting in invalid QP value of 255"},
        {"QP 52", p(2).Se(22).Ue(1).Trailing(), ZEL_H264_STATUS_InvalidQp,
         "Invalid slice_qp_delta (22) resulting in invalid QP value of 52"},
        {"slice_qp_delta that would wrap to a valid QP", p(2).Se(256).Ue(1).Trailing(), ZEL_H264_STATUS_InvalidQp,
         "Invalid slice_qp_delta (256)"},
        {"num_ref_idx_l0_active_minus1 16", p(0).U(1, 1).Ue(16).Trailing(), ZEL_H264_STATUS_InvalidSliceHeader,
         "num_ref_idx_l0_active_minus1 (16)"},
        {"disable_deblocking_filter_idc 7", p(2).Se(0).Ue(7).Trailing(), ZEL_H264_STATUS_InvalidSliceHeader,
         "disable_deblocking_filter_idc (7)"},
        {"slice_alpha_c0_offset_div2 -7", p(2).Se(0).Ue(0).Se(-7).Se(0).Trailing(), ZEL_H264_STATUS_InvalidSliceHeader,
         "slice_alpha_c0_offset_div2 (-7)"},
        {"slice_beta_offset_div2 7", p(2).Se(0).Ue(0).Se(0).Se(7).Trailing(), ZEL_H264_STATUS_InvalidSliceHeader,
         "slice_beta_offset_div2 (7)"},
        {"modification_of_pic_nums_idc 4", p(0).U(0, 1).U(1, 1).Ue(4).Trailing(), ZEL_H264_STATUS_InvalidSliceHeader,
         "modification_of_pic_nums_idc (4)"},
        {"first_mb_in_slice beyond the picture", Bits().U(0x41, 8).Ue(12).Ue(2).Ue(0).Trailing(),
         ZEL_H264_STATUS_InvalidSliceHeader, "first_mb_in_slice (12)"},
        {"a PPS never received", Bits().U(0x41, 8).Ue(0).Ue(2).Ue(1).Trailing(), ZEL_H264_STATUS_NoInitialParameter,
         "No initial parameter"},
        {"a code running past the data", p(2).U(0, 16), ZEL_H264_STATUS_InvalidBitstream, nullptr},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        layer_.sps = nullptr;
        log_->records.clear();
        std::vector<ZelUint8> bytes = c.bits.Bytes();
        const ZelUint before = bits_ = 12345;
        EXPECT_EQ(Parse(bytes, ZelUint(bytes.size() - 4), 8, false), c.status);
        if (c.log != nullptr) {
            EXPECT_EQ(log_->Count(c.log), 1u) << (log_->records.empty() ? "" : log_->records[0].message);
        }
        if (c.status == ZEL_H264_STATUS_SpsChanged) {
            EXPECT_EQ(ctx_.slice.sh.slice_type, ZEL_H264_SLICE_I);
        }
        if (c.status != ZEL_H264_STATUS_SpsChanged && c.status != ZEL_H264_STATUS_InvalidBitstream) {
            EXPECT_EQ(bits_, before) << "no length for a refused header";
        }
    }
    // A header whose last field ends on the last bit of the data is refused although every
    // field was read; one that ends inside the last byte is not.
    sps_[0].sps.log2_max_frame_num_minus4 = 1;
    for (bool exact : {true, false}) {
        Bits b = p(2).Se(-1).Ue(1);
        ASSERT_EQ(b.size(), 24u);
        if (!exact) b.U(1, 1);
        std::vector<ZelUint8> bytes = b.Bytes();
        log_->records.clear();
        EXPECT_EQ(Parse(bytes, ZelUint(bytes.size() - 4), 8, false),
                  exact ? ZEL_H264_STATUS_InvalidBitstream : ZEL_H264_STATUS_SpsChanged);
        EXPECT_EQ(bits_, 16u) << "the length is stored either way";
        EXPECT_EQ(log_->Count("Invalid bitstream: no more bits to read after the slice header"), exact ? 1u : 0u);
    }
    sps_[0].sps.log2_max_frame_num_minus4 = 0;
    // The same SPS and size again: 0. A new picture size on the same SPS: 18.
    layer_.sps = nullptr;
    layer_.mbWidth = 4;
    layer_.mbHeight = 3;
    std::vector<ZelUint8> bytes = p(2).Se(0).Ue(1).Trailing().Bytes();
    EXPECT_EQ(Parse(bytes, ZelUint(bytes.size() - 4), 8, false), ZEL_H264_STATUS_SpsChanged);
    EXPECT_EQ(Parse(bytes, ZelUint(bytes.size() - 4), 8, false), ZEL_H264_STATUS_Success);
    EXPECT_EQ(bits_, AvcStart(sps, 2).Se(0).Ue(1).size() - 8);
    layer_.mbHeight = 2;
    EXPECT_EQ(Parse(bytes, ZelUint(bytes.size() - 4), 8, false), ZEL_H264_STATUS_SpsChanged);
    // The base-layer profile warning does not refuse.
    layer_.mbHeight = 3;
    sps_[0].sps.profile_idc = 100;
    log_->records.clear();
    EXPECT_EQ(Parse(bytes, ZelUint(bytes.size() - 4), 8, false), ZEL_H264_STATUS_Success);
    EXPECT_EQ(log_->Count("Not fully supported profile_idc (100) or level_idc"), 1u);
}

TEST_F(H264DecSliceHeader, ScalableHeaders)
{
    ZelH264Sps &sub = sps_[1].sps;
    ZelH264HighLevelInitSps(&sub, 83, 1, false, 128, 96, 8, 6, 2, 33333333, 0);
    sps_[1].received = 1;
    ZelInitPps(&pps_[1].pps, 1, 1, 0, 26, 0);
    pps_[1].received = 1;
    const ZelH264SliceHeader &sh = ctx_.slice.sh;
    auto write = [&](ZelUint8 type, ZelUint8 quality, ZelUint8 noInterLayer, ZelUint8 refIdc) {
        ZelH264EncLayerSyntax enc{};
        enc.nal.nal_ref_idc = refIdc;
        enc.nal.nal_unit_type = 20;
        enc.nal.dependency_id = 1;
        enc.nal.quality_id = quality;
        enc.nal.no_inter_layer_pred_flag = noInterLayer;
        enc.sps = &sub;
        enc.pps = &pps_[1].pps;
        enc.ref_layer_dq_id = 0;
        enc.store_ref_base_pic_flag = 1;
        ZelH264EncSlice slice{};
        ZelInitSliceHeader(&enc, &slice.sh);
        slice.sh.slice_type = type;
        slice.sh.adaptive_base_mode_flag = 0;
        slice.sh.default_base_mode_flag = 1;
        slice.sh.adaptive_residual_prediction_flag = 1;
        slice.sh.scan_idx_start = 2;
        slice.sh.scan_idx_end = 9;
        slice.qp = 33;
        ZelUint written = 0;
        layer_ = ZelH264DecSLyrData{};
        const ZelH264Status st = RoundTrip(enc, slice, true, &written);
        if (st == ZEL_H264_STATUS_SpsChanged) {
            EXPECT_EQ(bits_, written);
        }
        return st;
    };
    EXPECT_EQ(write(ZEL_H264_SLICE_EP, 0, 0, 2), ZEL_H264_STATUS_SpsChanged);
    EXPECT_EQ(sh.slice_type, ZEL_H264_SLICE_EP);
    EXPECT_EQ(layer_.dqId, 16);
    EXPECT_EQ(layer_.ref_layer_dq_id, 0);
    EXPECT_EQ(layer_.store_ref_base_pic_flag, 1);
    EXPECT_EQ(sh.default_base_mode_flag, 1);
    EXPECT_EQ(sh.adaptive_motion_prediction_flag, 1) << "not read under default_base_mode_flag";
    EXPECT_EQ(sh.adaptive_residual_prediction_flag, 1);
    EXPECT_EQ(sh.scan_idx_start, 2);
    EXPECT_EQ(sh.scan_idx_end, 9);
    EXPECT_EQ(ctx_.sliceQpY, 33);
    EXPECT_EQ(write(ZEL_H264_SLICE_EI, 1, 0, 0), ZEL_H264_STATUS_SpsChanged);
    EXPECT_EQ(layer_.dqId, 17);
    EXPECT_EQ(layer_.ref_layer_dq_id, 16) << "a quality layer reads no ref_layer_dq_id";
    EXPECT_EQ(write(ZEL_H264_SLICE_EI, 0, 1, 3), ZEL_H264_STATUS_SpsChanged);
    EXPECT_EQ(sh.slice_skip_flag, 0);
    EXPECT_EQ(sh.scan_idx_end, 9);
    sub.slice_header_restriction_flag = 1;
    EXPECT_EQ(write(ZEL_H264_SLICE_EP, 0, 0, 2), ZEL_H264_STATUS_SpsChanged);
    EXPECT_EQ(layer_.store_ref_base_pic_flag, 0) << "not read under slice_header_restriction_flag";
    EXPECT_EQ(sh.scan_idx_start, 0);
    EXPECT_EQ(sh.scan_idx_end, 15);
    sub.slice_header_restriction_flag = 0;

    // Hand-made: slice_type 5 stored as EP; refusals of the scalable fields.
    auto start = [&](ZelUint type) {
        Bits b;
        b.U(0x74, 8).U(0, 24).Ue(0).Ue(type).Ue(1).U(0, sub.log2_max_frame_num_minus4 + 4);
        return b;
    };
    layer_ = ZelH264DecSLyrData{};
    layer_.nalHeader.nal_unit_type = 20;
    layer_.nalHeader.dependency_id = 1;
    sub.inter_layer_deblocking_filter_control_present_flag = 0;
    struct Case {
        const char *what;
        Bits bits;
        ZelH264Status status;
        const char *log;
    };
    // EI, no reference: qp delta, deblocking (idc 1), ref_layer_dq_id, constrained flag, then
    // with extended_spatial_scalability_idc 2 the phases and four offsets.
    auto ei = [&](ZelInt left, ZelInt top) {
        return start(7).Se(0).Ue(1).Ue(0).U(0, 1).U(1, 1).U(2, 2).Se(left).Se(top).Se(0).Se(0);
    };
    Case cases[] = {
        {"slice_type 5 is EP", start(5).U(0, 1).U(0, 1).Se(0).Ue(1).Ue(0).U(0, 1).U(0, 1).U(1, 1).U(1, 1).U(1, 1).U(0, 8)
                                  .Trailing(),
         ZEL_H264_STATUS_SpsChanged, nullptr},
        {"slice_type 6 (EB)", start(6).Trailing(), ZEL_H264_STATUS_UnsupportedSliceType, "Unsupported slice type: 11"},
        {"left offset 4", ei(4, 0).Trailing(), ZEL_H264_STATUS_UnknownError34,
         "Unsupported scaled ref layer offset: left (4), top (0)"},
        {"top offset 12", ei(8, 12).Trailing(), ZEL_H264_STATUS_UnknownError34,
         "Unsupported scaled ref layer offset: left (8), top (12)"},
        {"scan_idx_end below scan_idx_start", ei(8, 8).U(0, 1).U(1, 1).U(1, 1).U(1, 1).U(5, 4).U(4, 4).Trailing(),
         ZEL_H264_STATUS_InvalidSliceHeader, "scan_idx_end (4)"},
        {"ref_layer_dq_id not below the layer's", start(7).Se(0).Ue(1).Ue(16).Trailing(),
         ZEL_H264_STATUS_InvalidSliceHeader, "ref_layer_dq_id (16)"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        sub.extended_spatial_scalability_idc = std::string(c.what).find("offset") != std::string::npos ||
                                                       std::string(c.what).find("scan") != std::string::npos
                                                   ? 2
                                                   : 0;
        pps_[1].pps.deblocking_filter_control_present_flag = 1;
        log_->records.clear();
        std::vector<ZelUint8> bytes = c.bits.Bytes();
        EXPECT_EQ(Parse(bytes, ZelUint(bytes.size() - 4), 32, true), c.status);
        if (c.log != nullptr) {
            EXPECT_EQ(log_->Count(c.log), 1u) << (log_->records.empty() ? "" : log_->records[0].message);
        }
        if (c.status == ZEL_H264_STATUS_SpsChanged) {
            EXPECT_EQ(sh.slice_type, ZEL_H264_SLICE_EP);
        }
    }
    sub.extended_spatial_scalability_idc = 0;
    // An enhancement SPS above level 51.
    sub.level_idc = 52;
    log_->records.clear();
    std::vector<ZelUint8> bytes = start(7).Se(0).Trailing().Bytes();
    EXPECT_EQ(Parse(bytes, ZelUint(bytes.size() - 4), 32, true), ZEL_H264_STATUS_UnsupportedSps);
    EXPECT_EQ(log_->Count("Unsupported profile_idc (83) or level_idc (52) for the EL, decoding might have problems"), 1u);
}

TEST_F(H264DecSyntax, CapabilitiesAndModuleTable)
{
    EXPECT_EQ(ZelH264DecoderGetProfileIdc(), 66);
    EXPECT_EQ(ZelH264DecoderGetSvcProfileIdc(), 83);
    EXPECT_EQ(ZelH264DecoderGetLevelIdc(), 50);
    const ZelInt category = ZelLogCategoryFind("ZelH264Decoder");
    ASSERT_NE(category, -1);
    EXPECT_EQ(category, zelH264DecoderLogCategory);
    EXPECT_STREQ(ZelLogCategoryGetDescription(category), "H264 decoder related log");
    const ZelInt count = ZelLogCategoryGetCount();
    EXPECT_TRUE(ZelH264DecoderRegisterLogCategory_());
    EXPECT_EQ(ZelLogCategoryGetCount(), count) << "registered once";
}

} // namespace
} // namespace h264_dec_syntax_test
