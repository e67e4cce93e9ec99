// Streams made by x264 read by our reader and compared field by field with ffmpeg's header
// trace of the same stream; their SPS written again by our writer.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace {

using PeerBytes = std::vector<ZelUint8>;

// The type is the nal_unit_type from the header byte, which extraction has already taken off, so
// rbsp begins with the first payload byte. The nal_ref_idc is not kept.
struct PeerNal {
    ZelUint8 type;
    PeerBytes rbsp;
};

// Every NAL unit of an Annex B stream, through our RBSP extraction.
std::vector<PeerNal> SplitStream(PeerBytes &stream)
{
    std::vector<PeerNal> units;
    // One input bitstream serves the whole stream: its position carries over from call to call, so
    // each extraction starts where the last one stopped.
    ZelBitstream in;
    ZelBitstreamConstruct(&in, stream.data(), static_cast<ZelUint>(stream.size()), 0);
    // Extraction removes bytes and adds none, so room for the whole stream is enough for its
    // largest unit, and the buffer can be reused.
    PeerBytes out(stream.size() + 8);
    for (;;) {
        ZelBitstream o;
        // Constructed anew for each unit, so that writing starts at the front of the buffer again
        // and o.size is the length of this unit alone.
        ZelBitstreamConstruct(&o, out.data(), static_cast<ZelUint>(out.size()), 0);
        ZelUint8 ref = 0, type = 0, more = 0;
        const ZelH264Status st = ZelH264HighLevelGetRbsp(&in, &o, &ref, &type, &more, true);
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded here and the loop left by hand. The units gathered so far are still returned.
        EXPECT_EQ(st, ZEL_H264_STATUS_Success) << ZelH264GetErrorString(st);
        if (st != ZEL_H264_STATUS_Success) break;
        units.push_back({type, PeerBytes(out.begin(), out.begin() + o.size)});
        if (!more) break;
    }
    return units;
}

// The first SPS of ffmpeg's trace, name to value, and the payload types of its SEI messages.
struct Trace {
    // The first value stands when a name comes twice, because the parser fills this with emplace.
    std::map<std::string, long long> sps;
    // In stream order, with repeats kept, so that it can be compared as a whole with the list our
    // scanner gives.
    std::vector<ZelUint> seiTypes;
};

// Works line by line with the current heading as state: a field line is filed under the last
// heading seen, and a line that is neither changes nothing.
Trace ParseTrace(const std::string &text)
{
    Trace t;
    // Takes a bit position, a name, the bits and a decimal value: "] 8 profile_idc 01100100 = 100"
    // gives profile_idc and 100. A subscript stays part of the name, as in cbr_flag[0].
    static const std::regex field(R"(\]\s+\d+\s+(\S+)\s+[01]+\s+=\s+(-?\d+)\s*$)");
    std::istringstream lines(text);
    std::string line, block;
    bool inPackets = false, spsDone = false;
    while (std::getline(lines, line)) {
        // SEI messages count only from the first packet on, so that headers traced before the
        // packets do not put the same message into the list twice.
        if (line.find("] Packet:") != std::string::npos) inPackets = true;
        std::smatch m;
        if (!std::regex_search(line, m, field)) {
            const std::size_t at = line.find("] ");
            if (at != std::string::npos && line.rfind("[trace_headers", 0) == 0) {
                // This looks at the heading being left, so it must run before block is replaced.
                // Once an SPS has given fields, the next heading of any kind closes it, and a
                // later SPS cannot mix its values in.
                if (block == "Sequence Parameter Set" && !t.sps.empty()) spsDone = true;
                block = line.substr(at + 2);
            }
            continue;
        }
        const std::string name = m[1];
        const long long value = std::stoll(m[2]);
        if (block == "Sequence Parameter Set" && !spsDone) t.sps.emplace(name, value);
        // A payload type below 255 is coded in this one byte, so its value is the type itself.
        // Larger types would have 255 added for each byte before it.
        if (inPackets && name == "last_payload_type_byte") t.seiTypes.push_back(static_cast<ZelUint>(value));
    }
    return t;
}

// Our record's fields under the trace's names.
std::map<std::string, long long> OurFields(const ZelH264Sps &s)
{
    const ZelH264Vui &v = s.vui;
    // The trace gives the NAL and the VCL HRD the same field names, and the NAL one comes first in
    // the syntax, so it is the one the parsed map holds when both are present.
    const ZelH264Hrd &h = v.nal_hrd_parameters_present_flag ? v.nalHrd : v.vclHrd;
    // Fields the stream did not carry are listed too; the caller passes over names that the trace
    // lacks. A name must be spelled as ffmpeg prints it, or its field silently drops out of the
    // comparison.
    return {
        {"profile_idc", s.profile_idc},
        {"level_idc", s.level_idc},
        {"seq_parameter_set_id", s.seq_parameter_set_id},
        {"constraint_set5_flag", s.constraint_set5_flag},
        {"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag},
        {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
        {"pic_order_cnt_type", s.pic_order_cnt_type},
        {"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4},
        {"max_num_ref_frames", s.max_num_ref_frames},
        {"gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag},
        {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
        {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
        {"direct_8x8_inference_flag", s.direct_8x8_inference_flag},
        {"frame_cropping_flag", s.frame_cropping_flag},
        {"frame_crop_left_offset", s.frame_crop_left_offset},
        {"frame_crop_right_offset", s.frame_crop_right_offset},
        {"frame_crop_top_offset", s.frame_crop_top_offset},
        {"frame_crop_bottom_offset", s.frame_crop_bottom_offset},
        {"vui_parameters_present_flag", s.vui_parameters_present_flag},
        {"aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag},
        {"aspect_ratio_idc", v.aspect_ratio_idc},
        {"sar_width", v.sar_width},
        {"sar_height", v.sar_height},
        {"overscan_info_present_flag", v.overscan_info_present_flag},
        {"overscan_appropriate_flag", v.overscan_appropriate_flag},
        {"video_signal_type_present_flag", v.video_signal_type_present_flag},
        {"video_format", v.video_format},
        {"video_full_range_flag", v.video_full_range_flag},
        {"colour_description_present_flag", v.colour_description_present_flag},
        {"colour_primaries", v.colour_primaries},
        {"transfer_characteristics", v.transfer_characteristics},
        {"matrix_coefficients", v.matrix_coefficients},
        {"chroma_loc_info_present_flag", v.chroma_loc_info_present_flag},
        {"chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field},
        {"chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field},
        {"timing_info_present_flag", v.timing_info_present_flag},
        {"num_units_in_tick", v.num_units_in_tick},
        {"time_scale", v.time_scale},
        {"fixed_frame_rate_flag", v.fixed_frame_rate_flag},
        {"nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag},
        {"vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag},
        {"cpb_cnt_minus1", h.cpb_cnt_minus1},
        {"bit_rate_scale", h.bit_rate_scale},
        {"cpb_size_scale", h.cpb_size_scale},
        {"bit_rate_value_minus1[0]", h.bit_rate_value_minus1[0]},
        {"cpb_size_value_minus1[0]", h.cpb_size_value_minus1[0]},
        {"cbr_flag[0]", h.cbr_flag[0]},
        {"initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length_minus1},
        {"cpb_removal_delay_length_minus1", h.cpb_removal_delay_length_minus1},
        {"dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1},
        {"time_offset_length", h.time_offset_length},
        {"low_delay_hrd_flag", v.low_delay_hrd_flag},
        {"pic_struct_present_flag", v.pic_struct_present_flag},
        {"bitstream_restriction_flag", v.bitstream_restriction_flag},
        {"motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag},
        {"max_bytes_per_pic_denom", v.max_bytes_per_pic_denom},
        {"max_bits_per_mb_denom", v.max_bits_per_mb_denom},
        {"log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal},
        {"log2_max_mv_length_vertical", v.log2_max_mv_length_vertical},
        {"max_num_reorder_frames", v.max_num_reorder_frames},
        {"max_dec_frame_buffering", v.max_dec_frame_buffering},
    };
}

// googletest builds a new fixture for each test, so each has its own directory and input file,
// while repeated Encode calls within a test overwrite the same out.264.
class H264PeerX264 : public testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("x264"), "x264 (tools/install-deps.sh)");
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
        // Three 80x56 frames (cropped from 80x64 coded) of a moving gradient.
        std::ofstream yuv(dir_.Path("in.yuv"), std::ios::binary);
        // A 4:2:0 frame takes 80 * 56 * 3 / 2 = 6720 bytes, so the file has 20160. The stream is
        // closed when SetUp returns, which puts all bytes in the file before x264 opens it.
        for (int f = 0; f < 3; ++f)
            for (int i = 0; i < 80 * 56 * 3 / 2; ++i) yuv.put(static_cast<char>((i * 7 + f * 13) & 0xFF));
    }

    // The stream x264 makes with the options, and ffmpeg's trace of it.
    bool Encode(const std::vector<std::string> &options, PeerBytes *stream, std::string *trace)
    {
        // Raw video has no header, so size and rate must be given here. The height of 56 is three
        // and a half macroblocks, which makes x264 code four rows and fill in the cropping fields.
        std::vector<std::string> argv{"x264", "--quiet", "--input-res", "80x56", "--fps", "30", "--bframes", "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", dir_.Path("out.264"), dir_.Path("in.yuv")});
        const zeltest::ProgramResult x = zeltest::RunProgram(argv);
        EXPECT_EQ(x.exitCode, 0);
        const std::string bytes = ZelTempDir::Contents(dir_.Path("out.264"));
        stream->assign(bytes.begin(), bytes.end());
        // ffmpeg logs the trace to standard error; the shell is there for 2>&1, which merges it
        // into the output that is parsed. The video is copied, not encoded again, so the trace
        // describes x264's own headers.
        const zeltest::ProgramResult t = zeltest::RunProgram(
            {"sh", "-c", "ffmpeg -hide_banner -nostdin -i '" + dir_.Path("out.264") +
                             "' -c:v copy -bsf:v trace_headers -f null - 2>&1"});
        EXPECT_EQ(t.exitCode, 0);
        *trace = t.out;
        // Lets the caller stop with a fatal assertion, which the checks above cannot do from a
        // function returning bool.
        return x.exitCode == 0 && t.exitCode == 0 && !stream->empty();
    }

    ZelTempDir dir_{"h264peer"};
};

} // namespace

TEST_F(H264PeerX264, SpsAndSeiAgreeWithTheTraceAndSpsBytesSurviveOurWriter)
{
    // The rows turn on different optional parts of the SPS: aspect ratio, colour description, HRD
    // and scaling matrices, alone and together. The empty row takes x264's defaults.
    const std::vector<std::vector<std::string>> matrix = {
        {},
        {"--profile", "baseline"},
        {"--sar", "4:3", "--colorprim", "bt709"},
        {"--sar", "40:33", "--colorprim", "smpte170m", "--transfer", "bt470bg", "--colormatrix", "bt709", "--range", "pc"},
        {"--nal-hrd", "vbr", "--vbv-maxrate", "500", "--vbv-bufsize", "1000"},
        {"--cqm", "jvt"},
        {"--cqm", "jvt", "--nal-hrd", "vbr", "--vbv-maxrate", "800", "--vbv-bufsize", "400", "--sar", "12:11"},
    };
    for (const auto &options : matrix) {
        const std::string what = testing::PrintToString(options);
        PeerBytes stream;
        std::string traceText;
        ASSERT_TRUE(Encode(options, &stream, &traceText)) << what;
        const Trace trace = ParseTrace(traceText);
        // Guards against an empty comparison: if the trace format no longer matched the pattern,
        // the map would be nearly empty and the field loop would have nothing to disagree with.
        ASSERT_GT(trace.sps.size(), 20u) << what;
        ASSERT_FALSE(trace.seiTypes.empty()) << what;

        std::vector<ZelUint> ourSeiTypes;
        bool sawSps = false, sawVersion = false;
        for (PeerNal &nal : SplitStream(stream)) {
            // Only the first SPS is compared, since the trace map holds the first one alone.
            if (nal.type == 7 && !sawSps) {
                sawSps = true;
                ZelBitstream r;
                ZelBitstreamConstruct(&r, nal.rbsp.data(), static_cast<ZelUint>(nal.rbsp.size()), 0);
                ZelH264Sps sps;
                ZelUint bits = 0;
                ASSERT_EQ(ZelH264HighLevelGetSpsRbsp(&r, &sps, false, &bits), ZEL_H264_SPS_STATUS_Ok) << what;
                // The count includes the stop bit and the alignment zeros, so it comes to whole
                // bytes and shows that the parser reached the very end.
                EXPECT_EQ(bits, 8 * nal.rbsp.size()) << what;
                ZelUint compared = 0;
                for (const auto &[name, value] : OurFields(sps)) {
                    const auto it = trace.sps.find(name);
                    // A field behind a flag that is 0 is absent from the trace. The floor of 20
                    // compared fields below keeps these skips from hollowing out the test.
                    if (it == trace.sps.end()) continue;
                    EXPECT_EQ(value, it->second) << name << " " << what;
                    ++compared;
                }
                EXPECT_GE(compared, 20u) << what;
                // The size is tested first because the empty row has no options[0].
                if (options.size() > 1 && options[0] == "--nal-hrd") {
                    EXPECT_EQ(sps.vui.nal_hrd_parameters_present_flag, 1);
                }

                // Written again, the SPS keeps its bytes but the constraint byte (ours sets
                // constraint_set0_flag, and for Baseline the set1 and set2 flags).
                PeerBytes again(nal.rbsp.size() + 64, 0);
                ZelBitstream w;
                ZelBitstreamConstruct(&w, again.data(), static_cast<ZelUint>(again.size()), 0);
                ASSERT_EQ(ZelH264HighLevelPutSpsRbsp(&w, &sps), bits) << what;
                // Drops the spare room, so that the vectors can be compared whole, length
                // included.
                again.resize(nal.rbsp.size());
                PeerBytes theirs = nal.rbsp;
                // Byte 0 is profile_idc and byte 1 holds the constraint flags, with
                // constraint_set0_flag as the top bit. It is checked here because the next line
                // clears the byte on both sides.
                EXPECT_EQ(again[1] & 0x80, 0x80);
                again[1] = theirs[1] = 0;
                EXPECT_EQ(again, theirs) << what;
            }
            if (nal.type == 6) {
                ZelDataBuffer db;
                ASSERT_NE(ZelDataBufferConstruct(&db, nal.rbsp.size(), ZelAllocatorGetDefault()), nullptr);
                std::copy(nal.rbsp.begin(), nal.rbsp.end(), db.data);
                db.length = static_cast<ZelUint>(nal.rbsp.size());
                ZelUint count = 0, types[ZEL_H264_SEI_MAX_MESSAGES];
                EXPECT_EQ(ZelH264HighLevelScanSei(&db, &count, types), ZEL_H264_STATUS_Success) << what;
                // Types are gathered over all SEI units of the stream and compared with the trace
                // once, after the loop.
                ourSeiTypes.insert(ourSeiTypes.end(), types, types + count);
                for (ZelUint i = 0; i < count; ++i) {
                    // Payload type 5 is user_data_unregistered, the message in which x264 puts its
                    // version and settings.
                    if (types[i] != 5) continue;
                    ZelLedgerAllocator ledger;
                    ZelH264UserDataUnregistered ud;
                    ZelH264UserDataUnregisteredConstructDefault(&ud, ledger);
                    EXPECT_EQ(ZelH264HighLevelGetSeiMessage(&db, i, 5, &ud), ZEL_H264_STATUS_Success) << what;
                    const std::string text(reinterpret_cast<const char *>(ud.data), ud.size);
                    // Searching backwards from position 0 makes this a prefix test. The text
                    // starts at data[0], so the 16-byte UUID that leads the payload is not part of
                    // data.
                    EXPECT_EQ(text.rfind("x264 - core ", 0), 0u) << text.substr(0, 40);
                    // The terminating zero is counted in size.
                    EXPECT_EQ(text.back(), '\0');
                    sawVersion = true;
                    // Must come before the ledger it was constructed with goes out of scope at the
                    // end of this pass.
                    ZelH264UserDataUnregisteredDestruct(&ud);
                }
                ZelDataBufferDestruct(&db);
            }
        }
        EXPECT_TRUE(sawSps) << what;
        EXPECT_TRUE(sawVersion) << what;
        EXPECT_EQ(ourSeiTypes, trace.seiTypes) << what;
    }
}

TEST_F(H264PeerX264, InterlacedStreamIsRefusedAsFieldCoding)
{
    PeerBytes stream;
    std::string traceText;
    ASSERT_TRUE(Encode({"--interlaced"}, &stream, &traceText));
    // Confirms through ffmpeg that x264 really coded fields, so the refusal below has the expected
    // cause. If the name is missing, at() throws and the test fails.
    EXPECT_EQ(ParseTrace(traceText).sps.at("frame_mbs_only_flag"), 0);
    bool sawSps = false;
    for (PeerNal &nal : SplitStream(stream)) {
        if (nal.type != 7) continue;
        sawSps = true;
        ZelBitstream r;
        ZelBitstreamConstruct(&r, nal.rbsp.data(), static_cast<ZelUint>(nal.rbsp.size()), 0);
        ZelH264Sps sps;
        ZelUint bits = 0;
        EXPECT_EQ(ZelH264HighLevelGetSpsRbsp(&r, &sps, false, &bits), ZEL_H264_SPS_STATUS_FieldCoding);
    }
    // Without an SPS the loop would check nothing and still pass.
    EXPECT_TRUE(sawSps);
}
