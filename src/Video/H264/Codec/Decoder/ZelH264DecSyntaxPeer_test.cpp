// The parameter-set, slice-header and macroblock parsers against real streams: x264 codes a fading, textured
// 640x360 sequence in a small matrix of profiles and tools (reference counts, slices cut by count
// and by size, explicit weights, the 8x8 transform, custom quantisation matrices), and every
// SPS, PPS and slice header we parse must carry the fields, values and length that ffmpeg's
// header trace prints for it. A small slice loop then walks every macroblock of every slice
// through the CAVLC macroblock parser, which must end each slice exactly at its trailing bits,
// and intra pictures reconstructed macroblock by macroblock must equal ffmpeg's output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerSlices.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_syntax_peer_test {
namespace {

// One syntax element from ffmpeg's trace. The end is the printed start position plus the number of
// bits printed, so the end of a slice header's last field gives the length of the header.
struct Field {
    std::string name;
    long long value;
    long long end; // bit position after the field, NAL unit header included
};
// One traced unit: its heading text and its fields in stream order. The order matters, because the
// tests compare whole lists rather than looking fields up by name, except for the SPS.
struct Header {
    std::string kind;
    std::vector<Field> fields;
};

// ffmpeg's trace of the packets: every parameter set and slice header with its fields
// (subscripts dropped); other units are traced but dropped here.
std::vector<Header> TraceHeaders(const std::string &file)
{
    // The trace goes to stderr, so the shell merges it into the captured output. Stream copy makes
    // ffmpeg run the filter over the packets without decoding them. The path stands in single
    // quotes and must not contain one itself.
    const zeltest::ProgramResult r = zeltest::RunProgram(
        {"sh", "-c", "ffmpeg -hide_banner -nostdin -f h264 -i '" + file + "' -c:v copy -bsf:v trace_headers -f null - 2>&1"});
    EXPECT_EQ(r.exitCode, 0);
    // The groups are start position, name, the raw bits and the decimal value. The end anchor
    // makes the value the last thing on the line.
    static const std::regex field(R"(\]\s+(\d+)\s+(\S+)\s+([01]+)\s+=\s+(-?\d+)\s*$)");
    // A heading starts with a capital and holds letters and spaces alone, so lines with digits,
    // colons or equals signs never count as one.
    static const std::regex heading(R"(\]\s+([A-Z][A-Za-z ]+?)\s*$)");
    std::vector<Header> out;
    // Headers traced before the first packet are passed over. The test pairs traced headers with
    // the stream's NAL units one to one, and an extra copy of a parameter set would put the two
    // out of step.
    bool keep = false, inPackets = false;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find("[trace_headers");
        if (at == std::string::npos) continue;
        // The tag may stand behind other output on the same line, such as progress text that ends
        // in a carriage return, so everything before it is cut off.
        line = line.substr(at);
        if (line.find("] Packet:") != std::string::npos) {
            inPackets = true;
            continue;
        }
        if (!inPackets) continue;
        std::smatch m;
        if (std::regex_search(line, m, field)) {
            if (!keep) continue;
            std::string name = m[2];
            // A subscripted name loses its index, so that delta_scale[3] becomes delta_scale and
            // matches the plain names listed by the Expect builders. The trailing-bit entries are
            // then dropped, since the parsers store nothing for them.
            name = name.substr(0, name.find('['));
            if (name.rfind("rbsp_", 0) == 0) continue;
            // For example, a field at position 24 with the bits 00101 has the value 4 and ends at
            // 24 + 5 = 29. There is always an entry to append to, because keep is set only
            // together with a push.
            out.back().fields.push_back(
                {name, std::stoll(m[4]), std::stoll(m[1]) + static_cast<long long>(m[3].length())});
        } else if (std::regex_search(line, m, heading)) {
            const std::string kind = m[1];
            // The comparison is on the whole heading, so "Sequence Parameter Set Extension" is not
            // taken for an SPS. A heading that is not kept also switches off the fields that
            // follow it.
            keep = kind == "Sequence Parameter Set" || kind == "Picture Parameter Set" || kind == "Slice Header";
            if (keep) out.push_back({kind, {}});
        }
    }
    return out;
}

// The fields of what we parsed, as the trace names them.
struct Expect {
    std::vector<std::pair<std::string, long long>> f;
    // Returns the object itself so that calls chain: e("a", 1)("b", 2) appends the two pairs in
    // that order, which must be the order of the bitstream.
    Expect &operator()(const char *name, long long v)
    {
        f.push_back({name, v});
        return *this;
    }
};

// Lists the present flag of each scaling list and the deltas coded for it. The parsed arrays are
// read as deltas, not as finished scale values, so the running scale has to be rebuilt here to
// know where the coded deltas stop.
void ScalingLists(Expect &e, const ZelUint8 *present, const ZelInt8 (*l4)[16], const ZelInt8 (*l8)[64], int count,
                  const char *flagName)
{
    for (int i = 0; i < count; ++i) {
        e(flagName, present[i]);
        if (!present[i]) continue;
        // Lists 0 to 5 are the 4x4 ones and the rest are 8x8, so list 7 is l8[1].
        const ZelInt8 *list = i < 6 ? l4[i] : l8[i - 6];
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
            e("delta_scale", list[j]);
            // The scale starts at 8: deltas of -2 and 7 give 6 and then 13. A delta that brings it
            // to 0 is still listed but is the last one coded; a first delta of -8 thus leaves a
            // list with a single delta_scale. Adding 256 keeps the remainder from going negative.
            next = (last + list[j] + 256) % 256;
            last = next == 0 ? last : next;
        }
    }
}

// Lists the PPS fields in coding order. It fits sets with a single slice group, as the slice group
// map fields would otherwise follow num_slice_groups_minus1. The caller says through more whether
// the optional tail was coded.
Expect PpsFields(const ZelH264Pps &p, bool more)
{
    Expect e;
    e("pic_parameter_set_id", p.pic_parameter_set_id)("seq_parameter_set_id", p.seq_parameter_set_id)(
        "entropy_coding_mode_flag", p.entropy_coding_mode_flag)("bottom_field_pic_order_in_frame_present_flag",
                                                                p.bottom_field_pic_order_in_frame_present_flag)(
        "num_slice_groups_minus1", p.num_slice_groups_minus1)("num_ref_idx_l0_default_active_minus1",
                                                              p.num_ref_idx_l0_default_active_minus1)(
        "num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1)(
        "weighted_pred_flag", p.weighted_pred_flag)("weighted_bipred_idc", p.weighted_bipred_idc)(
        "pic_init_qp_minus26", p.pic_init_qp_minus26)("chroma_qp_index_offset", p.chroma_qp_index_offset)(
        "deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag)(
        "constrained_intra_pred_flag", p.constrained_intra_pred_flag)("redundant_pic_cnt_present_flag",
                                                                      p.redundant_pic_cnt_present_flag);
    if (more) {
        e("transform_8x8_mode_flag", p.transform_8x8_mode_flag)("pic_scaling_matrix_present_flag",
                                                                p.pic_scaling_matrix_present_flag);
        // Six 4x4 lists are flagged in any case, and the two 8x8 lists only with the 8x8
        // transform, which makes 6 + 2 * 1 = 8 flags.
        if (p.pic_scaling_matrix_present_flag)
            ScalingLists(e, p.pic_scaling_list_present_flag, p.scalingList4x4, p.scalingList8x8,
                         6 + 2 * p.transform_8x8_mode_flag, "pic_scaling_list_present_flag");
        e("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
    }
    return e;
}

// Rebuilds the field list of a slice header from the places the parser spreads it over: the
// context's slice header, the layer record and the parameter sets the layer points to. Each
// condition decides whether a field was coded at all, so a wrong flag shows up as a missing or
// surplus entry and not just as a wrong value.
Expect SliceFields(const ZelH264DecSLyrData &s, const ZelH264DecContext &ctx)
{
    const ZelH264SliceHeader &sh = ctx.slice.sh;
    const ZelH264Sps &sps = *s.sps;
    const ZelH264Pps &pps = *s.pps;
    const bool idr = s.nalHeader.nal_unit_type == 5;
    Expect e;
    e("first_mb_in_slice", sh.first_mb_in_slice)("slice_type", sh.slice_type)("pic_parameter_set_id",
                                                                              pps.pic_parameter_set_id);
    e("frame_num", sh.frame_num);
    if (idr) e("idr_pic_id", s.idr_pic_id);
    // Type 0 sends the low bits of the picture order count. Type 2 derives the order from
    // frame_num and codes nothing here.
    if (sps.pic_order_cnt_type == 0) {
        e("pic_order_cnt_lsb", s.pic_order_cnt_lsb);
        if (pps.bottom_field_pic_order_in_frame_present_flag) e("delta_pic_order_cnt_bottom", s.delta_pic_order_cnt_bottom);
    }
    if (sh.slice_type == ZEL_H264_SLICE_P) {
        e("num_ref_idx_active_override_flag", sh.num_ref_idx_active_override_flag);
        if (sh.num_ref_idx_active_override_flag) e("num_ref_idx_l0_active_minus1", sh.num_ref_idx_l0_active_minus1);
        e("ref_pic_list_modification_flag_l0", s.ref_pic_list_modification_flag_l0);
        // The commands run until an idc of 3, which is itself coded and listed. Commands 0 and 3
        // thus give three fields: the idc 0, its abs_diff_pic_num_minus1 and the closing idc 3.
        for (int k = 0; s.ref_pic_list_modification_flag_l0 && k < 16; ++k) {
            const ZelUint8 idc = s.modification_of_pic_nums_idc[k];
            e("modification_of_pic_nums_idc", idc);
            if (idc < 2) e("abs_diff_pic_num_minus1", s.abs_diff_pic_num_minus1[k]);
            if (idc == 2) e("long_term_pic_num", s.long_term_pic_num[k]);
            if (idc == 3) break;
        }
        if (pps.weighted_pred_flag) {
            const ZelH264DecPredWeightTable &w = s.weights;
            e("luma_log2_weight_denom", w.luma_log2_weight_denom)("chroma_log2_weight_denom", w.chroma_log2_weight_denom);
            // The bound is the reference count in force, not just an overriding one: when the
            // override flag is clear, the parser must have put the PPS default in this field. A
            // value of 3 means four entries.
            for (int i = 0; i <= sh.num_ref_idx_l0_active_minus1; ++i) {
                e("luma_weight_l0_flag", w.luma_weight_l0_flag[i]);
                if (w.luma_weight_l0_flag[i]) e("luma_weight_l0", w.luma_weight_l0[i])("luma_offset_l0", w.luma_offset_l0[i]);
                e("chroma_weight_l0_flag", w.chroma_weight_l0_flag[i]);
                // One flag covers both chroma components, so a set flag is followed by two pairs
                // of weight and offset.
                for (int c = 0; w.chroma_weight_l0_flag[i] && c < 2; ++c)
                    e("chroma_weight_l0", w.chroma_weight_l0[i][c])("chroma_offset_l0", w.chroma_offset_l0[i][c]);
            }
        }
    }
    // Reference marking is coded for reference pictures only. An IDR picture has two plain flags
    // in place of the list of operations.
    if (s.nalHeader.nal_ref_idc != 0) {
        if (idr) {
            e("no_output_of_prior_pics_flag", s.no_output_of_prior_pics_flag)("long_term_reference_flag",
                                                                              s.long_term_reference_flag);
        } else {
            e("adaptive_ref_pic_marking_mode_flag", s.adaptive_ref_pic_marking_mode_flag);
            for (int k = 0; s.adaptive_ref_pic_marking_mode_flag && k < 16; ++k) {
                const ZelUint8 op = s.memory_management_control_operation[k];
                e("memory_management_control_operation", op);
                // Operation 3 carries two values, a picture number difference and a long-term
                // index, and so passes two of these tests. Operation 5 carries none. Operation 0
                // ends the list and is listed too.
                if (op == 1 || op == 3) e("difference_of_pic_nums_minus1", s.difference_of_pic_nums_minus1[k]);
                if (op == 2) e("long_term_pic_num", s.mmco_long_term_pic_num[k]);
                if (op == 3 || op == 6) e("long_term_frame_idx", s.long_term_frame_idx[k]);
                if (op == 4) e("max_long_term_frame_idx_plus1", s.max_long_term_frame_idx_plus1[k]);
                if (op == 0) break;
            }
        }
    }
    // In a CABAC stream cabac_init_idc would come before this field in P slices; every stream of
    // the matrix uses CAVLC.
    e("slice_qp_delta", sh.slice_qp_delta);
    if (pps.deblocking_filter_control_present_flag) {
        e("disable_deblocking_filter_idc", sh.disable_deblocking_filter_idc);
        // A value of 1 turns the filter off, and the two offsets are then not coded.
        if (sh.disable_deblocking_filter_idc != 1)
            e("slice_alpha_c0_offset_div2", sh.slice_alpha_c0_offset_div2)("slice_beta_offset_div2",
                                                                            sh.slice_beta_offset_div2);
    }
    return e;
}

// Sets up the decoder module for each test and writes the raw 4:2:0 clip in.yuv that every test
// encodes with its own options. The clip and all streams made from it live in the fixture's
// temporary directory.
class H264DecSyntaxPeer : public testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_H264_PEERS();
        ASSERT_TRUE(ZelH264DecoderInitialize());
        // Four frames of texture fading to dark, so that weighted prediction has work to do.
        std::ofstream yuv(dir_.Path("in.yuv"), std::ios::binary);
        // The fixed seed gives the same noise on every run, so the encoder sees the same picture
        // content behind the minimum counts the tests ask for.
        std::mt19937 rng(7);
        for (int f = 0; f < 4; ++f) {
            // The four frames get gains of 256, 208, 160 and 112, in 256ths.
            const int gain = 256 - 48 * f;
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < 640; ++x) {
                    // The checkerboard stands still while the ramp moves two samples per frame,
                    // which gives the encoder both still and moving content. The largest value is
                    // 180 + 31 + 39 = 250, so it fits a byte at full gain; in the last frame it
                    // becomes 250 * 112 / 256 = 109.
                    const int v = ((x / 8 + y / 8) % 2 ? 180 : 60) + int(rng() % 32) + (x + 2 * f) % 40;
                    yuv.put(static_cast<char>(v * gain / 256));
                }
            // Both chroma planes, 320x180 each, are written in one run. The value depends on the
            // column alone, from 108 at the left to 147 at the right, and does not fade.
            for (int k = 0; k < 2 * 320 * 180; ++k) yuv.put(static_cast<char>(128 + (k % 320) / 8 - 20));
        }
    }
    void TearDown() override { ZelH264DecoderUninitialize(); }
    ZelTempDir dir_{"h264decsynpeer"};
};

TEST_F(H264DecSyntaxPeer, HeadersEqualFfmpegsTraceOverTheX264Matrix)
{
    // The position of a row matters: the row with --slice-max-size must stay at index 1, where
    // sizeCut counts its slices.
    const std::vector<std::vector<std::string>> matrix = {
        {"--profile", "baseline", "--ref", "4", "--slices", "4"},
        {"--profile", "main", "--no-cabac", "--weightp", "1", "--ref", "4", "--slice-max-size", "1000"},
        {"--profile", "high", "--no-cabac", "--8x8dct", "--cqm", "jvt", "--weightp", "1", "--slices", "4"},
    };
    int slices = 0, weighted = 0, sizeCut = 0;
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        SCOPED_TRACE(m);
        // A further matrix row needs a further name here; at() throws when there is none.
        const std::string out = dir_.Path(std::vector<std::string>{"s0.264", "s1.264", "s2.264"}.at(m));
        // With four frames and a key frame interval of 2 the stream has both IDR and P pictures,
        // so both forms of the slice header occur. B-frames are off because the decoder refuses B
        // slices.
        std::vector<std::string> cmd = {"x264",   "--quiet",     "--input-res", "640x360", "--fps", "25",
                                        "--bframes", "0",         "--keyint",    "2",       "--threads", "1",
                                        "-o",     out};
        cmd.insert(cmd.end(), matrix[m].begin(), matrix[m].end());
        cmd.push_back(dir_.Path("in.yuv"));
        ASSERT_EQ(zeltest::RunProgram(cmd).exitCode, 0);
        const std::vector<Header> trace = TraceHeaders(out);
        zeltest::H264PeerParameterSets sets;
        ZelH264DecSLyrData layer{};
        ZelH264DecContext ctx{};
        std::size_t t = 0;
        for (std::vector<ZelUint8> &nal : zeltest::H264PeerNalUnits(ZelTempDir::Contents(out))) {
            const int type = nal[0] & 0x1F;
            // These types must match the headings that TraceHeaders keeps, since t moves on once
            // per unit. A type accepted on one side only would pair every later unit with the
            // wrong header.
            if (type != 7 && type != 8 && type != 1 && type != 5) continue;
            ASSERT_LT(t, trace.size());
            const Header &h = trace[t++];
            ZelBitstream bs = zeltest::H264PeerPayload(nal);
            Expect e;
            long long end = -1;
            if (type == 7) {
                ASSERT_EQ(h.kind, "Sequence Parameter Set");
                ZelH264DecSpsEntry *sps = nullptr;
                ASSERT_GT(ZelGetSpsRbspToTheList(&bs, sets.sps.data(), &sps, false), 0);
                const ZelH264Sps &s = sps->sps;
                // The fields the decoder uses, by name.
                const std::vector<std::pair<std::string, long long>> ours = {
                    {"profile_idc", s.profile_idc},
                    {"level_idc", s.level_idc},
                    {"seq_parameter_set_id", s.seq_parameter_set_id},
                    {"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag},
                    {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
                    {"pic_order_cnt_type", s.pic_order_cnt_type},
                    {"max_num_ref_frames", s.max_num_ref_frames},
                    {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
                    {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
                    {"frame_cropping_flag", s.frame_cropping_flag},
                    {"frame_crop_bottom_offset", s.frame_crop_bottom_offset},
                    {"vui_parameters_present_flag", s.vui_parameters_present_flag},
                };
                // The SPS is compared by name, as the list above covers just some of its fields.
                // The picture height makes the cropping fields present: 360 rows need 23
                // macroblock rows, or 368, and the 8 surplus rows give a frame_crop_bottom_offset
                // of 4 in units of two rows.
                for (const auto &[name, value] : ours) {
                    bool found = false;
                    for (const Field &f : h.fields)
                        if (f.name == name) {
                            EXPECT_EQ(f.value, value) << name;
                            found = true;
                            break;
                        }
                    // Only the high profiles carry the scaling-matrix flag.
                    EXPECT_TRUE(found || (name == "seq_scaling_matrix_present_flag" && s.profile_idc < 100)) << name;
                }
                continue;
            }
            if (type == 8) {
                ASSERT_EQ(h.kind, "Picture Parameter Set");
                ZelH264DecPpsEntry *pps = nullptr;
                ASSERT_GT(ZelGetPpsRbsp(&bs, sets.pps.data(), &pps), 0u);
                bool more = false;
                // The tail of a PPS is coded only when data remains before the trailing bits, so
                // its presence is read from the trace. PpsFields then expects all of it.
                for (const Field &f : h.fields) more = more || f.name == "transform_8x8_mode_flag";
                e = PpsFields(pps->pps, more);
            } else {
                ASSERT_EQ(h.kind, "Slice Header");
                // The header byte is split by hand, as the reader starts behind it: 0x65 gives a
                // nal_ref_idc of 3 and type 5. Both must be set before the parse, because they
                // decide whether idr_pic_id and the marking fields are coded.
                layer.nalHeader.nal_ref_idc = ZelUint8((nal[0] >> 5) & 3);
                layer.nalHeader.nal_unit_type = ZelUint8(type);
                ctx.slice.bitstream = bs;
                ZelUint bits = 0;
                const ZelH264Status st = ZelGetSliceHeaderAvc(sets.sps.data(), sets.pps.data(), &layer, &ctx, &bits);
                ASSERT_TRUE(st == ZEL_H264_STATUS_Success || st == ZEL_H264_STATUS_SpsChanged) << st;
                if (st == ZEL_H264_STATUS_SpsChanged) { // as the caller does: the layer takes the size
                    // For this clip the sizes are 39 + 1 = 40 and 22 + 1 = 23 macroblocks. Map
                    // units equal macroblock rows because the pictures are coded as frames.
                    layer.mbWidth = ZelUint16(layer.sps->pic_width_in_mbs_minus1 + 1);
                    layer.mbHeight = ZelUint16(layer.sps->pic_height_in_map_units_minus1 + 1);
                }
                e = SliceFields(layer, ctx);
                // The parser counts bits from behind the NAL unit header and the trace from its
                // first bit, hence the 8. Parameter sets leave end at -1, which skips the length
                // check.
                end = 8 + bits;
                ++slices;
                weighted += layer.pps->weighted_pred_flag && ctx.slice.sh.slice_type == ZEL_H264_SLICE_P;
                sizeCut += m == 1;
            }
            std::vector<std::pair<std::string, long long>> theirs;
            for (const Field &f : h.fields) {
                // The first three belong to the NAL unit header, which the parsers do not read.
                // pic_init_qs_minus26 is left out on both sides, here and in PpsFields.
                if (f.name == "forbidden_zero_bit" || f.name == "nal_ref_idc" || f.name == "nal_unit_type" ||
                    f.name == "pic_init_qs_minus26")
                    continue;
                // Codes 5 to 9 mean the same types as 0 to 4, with the promise that the whole
                // picture uses that type. The parsed header holds the reduced value, so a traced 7
                // is compared as 2.
                theirs.push_back({f.name, f.name == "slice_type" ? f.value % 5 : f.value});
            }
            EXPECT_EQ(e.f, theirs) << h.kind;
            if (end >= 0) {
                ASSERT_FALSE(h.fields.empty());
                EXPECT_EQ(end, h.fields.back().end) << "header length";
            }
        }
        EXPECT_EQ(t, trace.size()) << "every traced header was parsed";
    }
    // The two rows with --slices 4 ask for 4 slices in each of 4 pictures, 32 in all, before the
    // size-cut row adds its own.
    EXPECT_GT(slices, 24);
    EXPECT_GT(weighted, 0) << "the matrix must carry prediction weight tables";
    EXPECT_GT(sizeCut, 8) << "slices cut at 1000 bytes: several per picture";
}

struct MbCounts {
    // Skipped macroblocks are counted apart from mbs. sub4x4 counts sub-macroblocks, up to four
    // per macroblock, and t8x8 counts inter macroblocks only, as intra ones with that transform
    // are in i8x8.
    int mbs = 0, skipped = 0, i4x4 = 0, i8x8 = 0, i16 = 0, p16x16 = 0, p16x8 = 0, p8x16 = 0, p8x8 = 0, sub4x4 = 0,
        qpChanges = 0, t8x8 = 0;
};

// The slice loop of a decoder, without reconstruction: skip runs, neighbour fills and the
// macroblock parser, to the end of the slice's data.
void WalkSlice(ZelH264DecSLyrData &layer, ZelH264DecContext &ctx, MbCounts &n)
{
    const ZelUint32 w = layer.mbWidth, first = ctx.slice.sh.first_mb_in_slice;
    const bool p = ctx.slice.sh.slice_type == ZEL_H264_SLICE_P;
    // This must be a reference: the skip runs read here and the macroblock parser advance the same
    // reader in the context. With a copy the parser would read the skip run again as macroblock
    // data.
    ZelBitstream &bs = ctx.slice.bitstream;
    // The loop head does not advance mb; the skip loop and the end of the body do, so a run of any
    // length and a coded macroblock share one pass.
    for (ZelUint32 mb = first; mb < layer.numMbs;) {
        if (p) {
            ZelUint32 run = 0;
            ASSERT_NE(ZelH264GetUe32(&bs, &run), 0u);
            // Equality is allowed, because a run may reach the last macroblock of the picture.
            ASSERT_LE(mb + run, layer.numMbs);
            for (; run > 0; --run, ++mb) {
                ZelH264MbRecord &r = layer.mbs[mb];
                const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
                // The steps for a skipped macroblock keep their order: its caches are filled from
                // finished neighbours, then the vector is predicted, then the record is written.
                // The next macroblock in the run already needs this record as its left neighbour.
                ZelH264FillMbNeighbours_(&r, avail, w, &ctx.slice.nbr);
                ZelH264Mv mvp{};
                ZelH264PredictPSkipMv_(ctx.slice.nbr.mvCache, ctx.slice.nbr.refIdxCache, avail, &mvp);
                r.mode = ZEL_H264_MB_PSKIP;
                r.mb_type = 9;
                // CAVLC picks the coefficient table of a block from the counts of its left and
                // upper neighbours, so a count left from an earlier picture would make later
                // macroblocks misparse.
                std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
                std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
                for (ZelH264Mv &v : r.mvL0) v = mvp;
                r.coded_block_pattern = 0;
                ++n.skipped;
            }
            // A P slice may end with a skip run. Without this test its trailing bits would be
            // parsed as another macroblock.
            if (zeltest::H264AtTrailingBits(bs)) break;
        }
        const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
        // The parser needs the context positioned on the macroblock and the neighbour caches
        // filled, so both calls come before it. The QP is saved first as well, because the parse
        // updates the running value.
        ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
        ZelH264FillMbNeighbours_(&layer.mbs[mb], avail, w, &ctx.slice.nbr);
        const ZelUint8 qp = ctx.sliceQpY;
        ZelLogCapture log("debug@ZelH264Decoder");
        ASSERT_NE(ZelGetMbDataCavlc(&layer, &ctx, mb), 0u)
            << "macroblock " << mb << " (mb_type " << int(layer.mbs[mb].mb_type) << ", cbp "
            << int(ctx.slice.cbpY | ctx.slice.cbpC << 4) << ", nbr " << int(ctx.slice.blkNeighborsY[0]) << ", up tc "
            << int(layer.mbs[mb - layer.mbWidth].totalCoeff[10]) << "): "
            << (log.records.empty() ? "" : log.records.back().message);
        // The parse leaves coefficients in the context's scratch and nothing here consumes them,
        // so they are cleared before the next macroblock adds its own.
        ZelH264DecContextClearCoefficients(&ctx);
        const ZelH264MbRecord &r = layer.mbs[mb];
        ++n.mbs;
        n.qpChanges += qp != ctx.sliceQpY;
        n.t8x8 += r.transform_size_8x8_flag && r.mode == ZEL_H264_MB_INTER;
        if (r.mode == ZEL_H264_MB_INTRA4x4) ++n.i4x4;
        if (r.mode == ZEL_H264_MB_INTRA8x8) ++n.i8x8;
        if (r.mode == ZEL_H264_MB_INTRA16x16) ++n.i16;
        if (r.mode == ZEL_H264_MB_INTER) {
            // Indexed by the inter mb_type, 0 to 4. Types 3 and 4 are both 8x8 partitionings and
            // share a counter.
            int *kinds[] = {&n.p16x16, &n.p16x8, &n.p8x16, &n.p8x8, &n.p8x8};
            ++*kinds[r.mb_type];
            // Sub-types have a meaning only for the 8x8 partitionings, hence the test of mb_type.
            // Sub-type 3 splits an 8x8 block into four 4x4 ones.
            for (ZelUint8 sub : r.sub_mb_type) n.sub4x4 += r.mb_type >= 3 && sub == 3;
        }
        ++mb;
        if (zeltest::H264AtTrailingBits(bs)) break;
    }
    // The loop can also end by running out of macroblocks, so the position is checked once more
    // for that case.
    EXPECT_TRUE(zeltest::H264AtTrailingBits(bs)) << "the slice ends at its trailing bits";
}

// Slice NAL units of an Annex B stream in which an emulation prevention byte is followed by a
// 03 data byte (00 00 03 03): a reader that looks only at the bytes it has kept drops that 03.
int SliceEscapesBeforeThree(const std::string &s)
{
    int found = 0;
    // The lengths are given explicitly because both patterns start with zero bytes; built from a
    // plain literal, the strings would be empty.
    const std::string startCode("\0\0\1", 3), escapedThree("\0\0\3\3", 4);
    for (std::size_t at = s.find(startCode); at != std::string::npos;) {
        const std::size_t begin = at + 3, next = s.find(startCode, begin);
        const int type = begin < s.size() ? s[begin] & 0x1F : 0;
        const std::size_t hit = s.find(escapedThree, begin);
        // Adds at most one per slice, however many matches it holds. For the last unit next is
        // npos, the largest value, so the comparison still holds and the loop then ends.
        found += (type == 1 || type == 5) && hit != std::string::npos && hit < next;
        at = next;
    }
    return found;
}

TEST_F(H264DecSyntaxPeer, MacroblocksOfX264SlicesParseToTheirTrailingBits)
{
    const std::vector<std::vector<std::string>> matrix = {
        {"--profile", "baseline", "--ref", "4", "--partitions", "all", "--slices", "4", "--qp", "20"},
        {"--profile", "main", "--no-cabac", "--weightp", "1", "--slice-max-size", "1000"},
        {"--profile", "high", "--no-cabac", "--8x8dct", "--cqm", "jvt", "--partitions", "all", "--qp", "32"},
        // Intra pictures whose third carries a 03 data byte right after an emulation prevention
        // byte, inside a slice's residual data.
        {"--profile", "baseline", "--keyint", "1", "--no-deblock", "--slices", "4", "--qp", "20"},
    };
    MbCounts n;
    int escapedThrees = 0;
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        SCOPED_TRACE(m);
        const std::string out = dir_.Path("m" + std::to_string(m) + ".264");
        std::vector<std::string> cmd = {"x264",      "--quiet", "--input-res", "640x360", "--fps",     "25",
                                        "--bframes", "0",       "--keyint",    "3",       "--threads", "1",
                                        "-o",        out};
        // The row's options come after the common ones, so a repeated option takes the later
        // value: the last row's --keyint 1 replaces the 3 above.
        cmd.insert(cmd.end(), matrix[m].begin(), matrix[m].end());
        cmd.push_back(dir_.Path("in.yuv"));
        ASSERT_EQ(zeltest::RunProgram(cmd).exitCode, 0);
        escapedThrees += SliceEscapesBeforeThree(ZelTempDir::Contents(out));
        zeltest::H264PeerParameterSets sets;
        ZelH264DecSLyrData layer{};
        ZelH264DecContext ctx{};
        for (std::vector<ZelUint8> &nal : zeltest::H264PeerNalUnits(ZelTempDir::Contents(out))) {
            ZelH264Status st = ZEL_H264_STATUS_Success;
            const zeltest::H264PeerParameterSets::Unit unit = sets.Read(nal, layer, ctx, &st);
            ASSERT_NE(unit, zeltest::H264PeerParameterSets::Refused);
            if (unit == zeltest::H264PeerParameterSets::Slice) {
                if (st == ZEL_H264_STATUS_SpsChanged) {
                    // A changed SPS or picture size means the layer's storage has to be built
                    // before the walk, which writes to its macroblock records.
                    ASSERT_EQ(ZelH264DecSLyrDataConstruct(&layer, zeltest::H264PeerHeap()), &layer);
                } else {
                    ASSERT_EQ(st, ZEL_H264_STATUS_Success);
                }
                WalkSlice(layer, ctx, n);
                // A failed assertion in WalkSlice returns from that function alone, so the test
                // has to ask for it. It breaks instead of returning so that the layer is still
                // destructed below.
                if (HasFatalFailure()) break;
            }
        }
        ZelH264DecSLyrDataDestruct(&layer);
    }
    RecordProperty("macroblocks", n.mbs);
    EXPECT_GT(escapedThrees, 0) << "no slice where a 03 data byte follows an emulation prevention byte";
    // A picture has 40 * 23 = 920 macroblocks. The all-intra row has no skipped ones and so
    // supplies 4 * 920 = 3680 by itself.
    EXPECT_GT(n.mbs, 3000);
    EXPECT_GT(n.skipped, 0);
    for (int k : {n.i4x4, n.i8x8, n.i16, n.p16x16, n.p16x8, n.p8x16, n.p8x8, n.sub4x4, n.t8x8})
        EXPECT_GT(k, 0) << n.i4x4 << " " << n.i8x8 << " " << n.i16 << " " << n.p16x16 << " " << n.p16x8 << " "
                        << n.p8x16 << " " << n.p8x8 << " " << n.sub4x4 << " " << n.t8x8;
    // Recorded for information, without a minimum.
    RecordProperty("qpChanges", n.qpChanges);
}

// What the picture walk met.
struct PictureCounts {
    // pictures counts compared pictures and skipped counts macroblocks; the other three count P
    // slices.
    int pictures = 0, pSlices = 0, skipped = 0, weighted = 0, constrained = 0;
};

// The pictures of an x264 stream (640x360, frames of them, without deblocking) through the
// slice loop: skip runs, neighbour fills, the CAVLC macroblock parser and reconstruction
// without the deblocking filter, each finished picture compared with ffmpeg's decode. A P
// picture's only reference is the picture before it.
void DecodePictures(const std::string &stream, const std::string &theirs, PictureCounts &n)
{
    zeltest::H264PeerParameterSets sets;
    ZelH264DecSLyrData layer{};
    // The assertions in this function return early, so a destructor releases the layer's storage
    // on every path.
    struct Destroy { // whatever ends the walk
        ZelH264DecSLyrData *l;
        ~Destroy() { ZelH264DecSLyrDataDestruct(l); }
    } destroy{&layer};
    // make_unique value-initialises the context, so the walk starts from zeroed state as the other
    // tests do with braces.
    auto ctx = std::make_unique<ZelH264DecContext>();
    int picture = -1;
    // Checks the picture that curPic and picture name at the time of the call, so it must run
    // before either moves on to the next picture.
    auto compare = [&] {
        EXPECT_EQ(zeltest::PictureDiffs(layer.curPic->image, theirs, picture, 640, 360), 0) << "picture " << picture;
        ++n.pictures;
    };
    for (std::vector<ZelUint8> &nal : zeltest::H264PeerNalUnits(stream)) {
        ZelH264Status st = ZEL_H264_STATUS_Success;
        const zeltest::H264PeerParameterSets::Unit unit = sets.Read(nal, layer, *ctx, &st);
        ASSERT_NE(unit, zeltest::H264PeerParameterSets::Refused);
        if (unit != zeltest::H264PeerParameterSets::Slice) continue;
        if (st == ZEL_H264_STATUS_SpsChanged) {
            ASSERT_EQ(ZelH264DecSLyrDataConstruct(&layer, zeltest::H264PeerHeap()), &layer);
            ZelH264DecSLyrDataSetScalingMatrices(&layer, true);
        } else {
            ASSERT_EQ(st, ZEL_H264_STATUS_Success);
        }
        const ZelUint32 w = layer.mbWidth, first = ctx->slice.sh.first_mb_in_slice;
        // A slice starting at macroblock 0 opens a new picture, which is also the sign that the
        // one before is complete. Further slices of the picture start higher and go on writing to
        // the same image.
        if (first == 0) {
            if (picture >= 0) {
                compare();
                // The finished picture is the next one's only reference.
                ZelH264CodecImagePad(layer.curPic);
                layer.frameList->refPicList0[0] = layer.curPic;
            }
            ++picture;
            // Two images take turns. Picture 3 is written to image 1 while its reference, picture
            // 2, stays intact in image 0.
            layer.curPic = layer.frameList->images[picture % 2];
            layer.curPic->imageId = ZelUint8(picture);
            ZelH264DecSLyrDataSetScalingMatrices(&layer, false);
        }
        const bool p = ctx->slice.sh.slice_type == ZEL_H264_SLICE_P;
        // Runs for each slice and after the list entry above is set, so the context takes the
        // current reference: one for a P slice, none for an intra slice.
        ZelH264DecContextTakeReferences(ctx.get(), &layer, p ? 1 : 0);
        n.pSlices += p;
        n.weighted += p && layer.pps->weighted_pred_flag && layer.weights.luma_weight_l0_flag[0];
        n.constrained += p && layer.pps->constrained_intra_pred_flag;
        ZelBitstream &r = ctx->slice.bitstream;
        for (ZelUint32 mb = first; mb < layer.numMbs;) {
            if (p) {
                ZelUint32 run = 0;
                ASSERT_NE(ZelH264GetUe32(&r, &run), 0u);
                for (; run > 0; --run, ++mb) {
                    ZelH264MbRecord &rec = layer.mbs[mb];
                    const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
                    // Unlike WalkSlice, this walk also stores the availability in the layer and
                    // positions the context on skipped macroblocks, since each is reconstructed at
                    // once, before its neighbours are predicted from it.
                    layer.mbAvailMap[mb] = avail;
                    ZelH264SliceSetMb_(&ctx->slice, mb, avail, w);
                    ZelH264FillMbNeighbours_(&rec, avail, w, &ctx->slice.nbr);
                    ZelH264Mv mvp{};
                    ZelH264PredictPSkipMv_(ctx->slice.nbr.mvCache, ctx->slice.nbr.refIdxCache, avail, &mvp);
                    rec.mode = ZEL_H264_MB_PSKIP;
                    rec.mb_type = 9;
                    rec.coded_block_pattern = 0;
                    std::memset(rec.totalCoeff, 0, sizeof rec.totalCoeff);
                    std::memset(rec.ref_idx_l0, 0, sizeof rec.ref_idx_l0);
                    for (ZelH264Mv &v : rec.mvL0) v = mvp;
                    ASSERT_EQ(ZelDecodeMB(ctx.get(), &layer, mb, false), ZEL_H264_STATUS_Success) << mb;
                    ++n.skipped;
                }
                if (zeltest::H264AtTrailingBits(r)) break;
            }
            const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
            layer.mbAvailMap[mb] = avail;
            ZelH264SliceSetMb_(&ctx->slice, mb, avail, w);
            ZelH264FillMbNeighbours_(&layer.mbs[mb], avail, w, &ctx->slice.nbr);
            ASSERT_NE(ZelGetMbDataCavlc(&layer, ctx.get(), mb), 0u) << mb;
            ASSERT_EQ(ZelDecodeMB(ctx.get(), &layer, mb, false), ZEL_H264_STATUS_Success) << mb;
            // Clearing has to wait until ZelDecodeMB has used the coefficients; done earlier, the
            // residual would be lost.
            ZelH264DecContextClearCoefficients(ctx.get());
            ++mb;
            if (zeltest::H264AtTrailingBits(r)) break;
        }
    }
    // No slice follows the last picture to trigger its comparison. A stream without slices leaves
    // picture at -1 and compares nothing.
    if (picture >= 0) compare();
}

TEST_F(H264DecSyntaxPeer, IntraPicturesEqualFfmpegsOutput)
{
    const std::vector<std::vector<std::string>> matrix = {
        {"--profile", "baseline", "--qp", "24"},
        {"--profile", "high", "--no-cabac", "--8x8dct", "--cqm", "jvt", "--qp", "30", "--slices", "3"},
        {"--profile", "high", "--no-cabac", "--8x8dct", "--qp", "14"},
    };
    PictureCounts n;
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        SCOPED_TRACE(m);
        const std::string out = dir_.Path(std::vector<std::string>{"i0.264", "i1.264", "i2.264"}.at(m));
        // Every picture is a key frame. Deblocking must be off in the stream, as ffmpeg would
        // otherwise filter its output and the unfiltered reconstruction could not equal it.
        std::vector<std::string> options = {"--keyint", "1", "--no-deblock"};
        options.insert(options.end(), matrix[m].begin(), matrix[m].end());
        ASSERT_FALSE(zeltest::X264Encode(dir_.Path("in.yuv"), "640x360", 2, out, options).empty());
        const std::string theirs = zeltest::FfmpegDecode(out, dir_.Path("i.yuv"));
        // Two pictures of 640 * 360 * 3 / 2 = 345600 bytes each. The size is checked first because
        // the comparison picks pictures out of this string by their number.
        ASSERT_EQ(theirs.size(), 2u * 640 * 360 * 3 / 2);
        DecodePictures(ZelTempDir::Contents(out), theirs, n);
        if (HasFatalFailure()) return;
    }
    // Three rows of two pictures each; a lower count would mean that pictures were never compared.
    EXPECT_EQ(n.pictures, 6);
    EXPECT_EQ(n.pSlices, 0) << "every picture intra";
}

// P pictures after an intra one, each predicted from the picture before it (one reference, so
// the previous picture is the whole list): skipped and coded macroblocks, every partition,
// the 8x8 transform, explicit weights and constrained intra prediction, compared with ffmpeg's
// output.
TEST_F(H264DecSyntaxPeer, PredictedPicturesEqualFfmpegsOutput)
{
    const std::vector<std::vector<std::string>> matrix = {
        {"--profile", "baseline", "--partitions", "all", "--qp", "26", "--slices", "2"},
        {"--profile", "main", "--no-cabac", "--weightp", "1", "--qp", "30"},
        {"--profile", "high", "--no-cabac", "--8x8dct", "--partitions", "all", "--qp", "20"},
        {"--profile", "high", "--no-cabac", "--8x8dct", "--constrained-intra", "--qp", "28"},
    };
    PictureCounts n;
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        SCOPED_TRACE(m);
        const std::string out = dir_.Path(std::vector<std::string>{"p0.264", "p1.264", "p2.264", "p3.264"}.at(m));
        // The interval of 10 exceeds the four frames, so the clip needs just its opening key
        // frame. One reference matches DecodePictures, which fills only entry 0 of the list.
        std::vector<std::string> options = {"--keyint", "10", "--ref", "1", "--no-deblock"};
        options.insert(options.end(), matrix[m].begin(), matrix[m].end());
        ASSERT_FALSE(zeltest::X264Encode(dir_.Path("in.yuv"), "640x360", 4, out, options).empty());
        const std::string theirs = zeltest::FfmpegDecode(out, dir_.Path("p.yuv"));
        ASSERT_EQ(theirs.size(), 4u * 640 * 360 * 3 / 2);
        DecodePictures(ZelTempDir::Contents(out), theirs, n);
        if (HasFatalFailure()) return;
    }
    // Four rows of four pictures, the opening intra picture of each row included.
    EXPECT_EQ(n.pictures, 16);
    EXPECT_GT(n.pSlices, 0);
    EXPECT_GT(n.skipped, 0);
    EXPECT_GT(n.constrained, 0);
    EXPECT_GT(n.weighted, 0) << "the fading pictures must carry explicit weights";
}

} // namespace
} // namespace h264_dec_syntax_peer_test
