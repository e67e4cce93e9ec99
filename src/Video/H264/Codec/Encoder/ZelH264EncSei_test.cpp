// The encoder's SEI messages: the codec-version message and the scalability information bit for
// bit, the scalability records of one and two layers at each temporal structure read back by our
// reader and by ffmpeg's header trace, the refusals (an unlisted payload type, a short buffer)
// with the buffer left as it was, and every refused allocation leaving nothing behind.
#include "Video/H264/Codec/Encoder/ZelH264EncSei.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace h264_enc_sei_test {
namespace {

class H264EncSei : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

struct Layout {
    ZelUint mode; // ZelH264EncoderConfigConfigureDependencyMode: 0-2 one layer, 3-5 two
    int width, height;
    ZelUint fps;
    bool annexB;
    ZelUint activeCodecVersion;
};

// An encoder of the layout on the allocator a, from a configuration made on cfgAllocator (a by
// default); false when it could not be built (a refusal).
bool MakeEncoder(ZelH264Encoder *encoder, ZelAllocator *a, const Layout &l, ZelAllocator *cfgAllocator = nullptr)
{
    ZelH264EncoderConfig cfg{};
    if (ZelH264EncoderConfigConstructDefault_(&cfg, cfgAllocator != nullptr ? cfgAllocator : a) == nullptr)
        return false;
    bool ok = ZelH264EncoderConfigConfigureDependencyMode(&cfg, l.mode) == 0 &&
              ZelH264EncoderConfigSetResolution(&cfg, l.width, l.height) == 0;
    if (ok) {
        zeltest::EditH264Config(&cfg)->annexB = l.annexB;
        zeltest::EditH264Config(&cfg)->activeCodecVersion = l.activeCodecVersion;
        ok = ZelH264EncoderConstruct(encoder, &cfg, a) == encoder;
    }
    ZelH264EncoderConfigDestruct(&cfg);
    if (ok && l.fps != 30) {
        EXPECT_EQ(ZelH264EncoderSetFrameRate(encoder, l.fps), 0u);
    }
    return ok;
}

std::string Bytes(const ZelDataBuffer &b) { return std::string(reinterpret_cast<const char *>(b.data), b.length); }

// Bytes from a text of '0' and '1' (spaces ignored), which must end on a byte boundary.
std::string FromBits(const std::string &bits)
{
    std::string out;
    int n = 0, v = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        v = v * 2 + (c == '1');
        if (++n == 8) {
            out += char(v);
            n = v = 0;
        }
    }
    EXPECT_EQ(n, 0) << "not byte aligned";
    return out;
}

const std::string kStartCode("\0\0\0\1", 4);

TEST_F(H264EncSei, CodecVersionTextHoldsTheCodecAndSystemVersions)
{
    char text[32];
    EXPECT_EQ(ZelH264EncoderFormatCodecVersion_(2, 0x01020304u, text, sizeof text), 9u);
    EXPECT_STREQ(text, "2:1.2.3.4"); // payloadSize 16 + 9 = 25
    EXPECT_EQ(ZelH264EncoderFormatCodecVersion_(5, 0xFF00800Au, text, sizeof text), 14u);
    EXPECT_STREQ(text, "5:255.0.128.10");
}

TEST_F(H264EncSei, CodecVersionMessageBitForBit)
{
    const ZelVersion v = ZelVersionGet();
    ASSERT_NE(v, 0u) << "the utilities give the system version";
    const std::string system = std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
                               std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
    for (const Layout &l : {Layout{0, 640, 360, 30, true, 2}, Layout{3, 320, 192, 30, false, 5}}) {
        SCOPED_TRACE(l.annexB ? "Annex B" : "raw NAL unit");
        ZelLedgerAllocator ledger;
        ZelH264Encoder encoder;
        ASSERT_TRUE(MakeEncoder(&encoder, ledger, l));
        ZelDataBuffer out;
        ASSERT_NE(ZelDataBufferConstruct(&out, 256, ledger), nullptr);
        const std::string text = std::to_string(l.activeCodecVersion) + ":" + system;
        ZelUint status;
        {
            ZelLogCapture log("debug@ZelH264EncoderSettings");
            status = ZelH264EncoderGetSei_(&encoder, 5, &out);
            const std::string line = "Putting unregistered SEI message (id TesmoCodecVerNum, value: " + text + ")";
            EXPECT_EQ(log.Count(line + " into bitstream "), 1u);
        }
        ASSERT_EQ(status, 0u);
        const std::string expected = (l.annexB ? kStartCode : "") + "\x06\x05" + char(16 + text.size()) +
                                     "TesmoCodecVerNum" + text + "\x80";
        EXPECT_EQ(Bytes(out), expected);
        ZelDataBufferDestruct(&out);
        ZelH264EncoderDestruct(&encoder);
    }
}

// One SQ layer at 640x360 (40 x 23 macroblocks), one temporal level, 30 fps, SPS and PPS 0.
TEST_F(H264EncSei, ScalabilityInformationOfOneLayerBitForBit)
{
    ZelLedgerAllocator ledger;
    ZelH264Encoder encoder;
    ASSERT_TRUE(MakeEncoder(&encoder, ledger, Layout{0, 640, 360, 30, false, 2}));
    ZelDataBuffer out;
    ASSERT_NE(ZelDataBufferConstruct(&out, 256, ledger), nullptr);
    ASSERT_EQ(ZelH264EncoderGetSei_(&encoder, 24, &out), 0u);
    const std::string payload = FromBits(
        "1 0 0"            // temporal_id_nesting_flag, priority_layer_info_present_flag, priority_id_setting_flag
        " 1"               // num_layers_minus1 0
        " 1 000000 0"      // layer_id 0, priority_id, discardable_flag
        " 000 0000 000"    // dependency_id, quality_id, temporal_id
        " 0 0 0 0 0"       // sub_pic, sub_region, iroi division, profile level, bit rate
        " 1 1 1 1"         // frame rate, frame size, layer dependency, parameter sets
        " 0 0 0 0"         // bitstream restriction, exact inter-layer, layer conversion, output
        " 01"              // constant_frm_rate_idc 1
        " 0001111000000000" // avg_frm_rate 256000000000 / 33333333 = 7680
        " 00000101000"     // frm_width_in_mbs_minus1 39
        " 000010111"       // frm_height_in_mbs_minus1 22
        " 1"               // num_directly_dependent_layers 0
        " 1 1 1 1 1 1");   // one SPS, subset SPS and PPS, each id 0
    ASSERT_EQ(payload.size(), 10u);
    EXPECT_EQ(Bytes(out), std::string("\x06\x18\x0A", 3) + payload + "\x80");
    ZelDataBufferDestruct(&out);
    ZelH264EncoderDestruct(&encoder);
}

TEST_F(H264EncSei, TemporalLevelsFollowTheTemporalMode)
{
    const ZelUint levels[] = {1, 1, 3, 4, 4};
    for (ZelUint mode = 0; mode < 5; ++mode) EXPECT_EQ(ZelH264EncoderSeiTemporalLevels_(mode), levels[mode]) << mode;
}

// The message read back through our reader equals the record the encoder keeps, whose entries
// follow the layers: identities, frame rates per temporal level, sizes, dependencies and
// parameter-set ids.
TEST_F(H264EncSei, ScalabilityRecordsFollowTheLayers)
{
    struct Case {
        const char *name;
        Layout layout;
        ZelUint levels;
        std::vector<ZelUint16> rates; // avg_frm_rate by temporal level
    };
    const Case cases[] = {
        {"one layer, one level, 30 fps", {0, 640, 360, 30, true, 2}, 1, {7680}},
        {"one layer, temporal mode 2, 30 fps", {1, 640, 360, 30, false, 2}, 3, {2560, 7680, 5120}},
        {"two layers, temporal mode 4, 30 fps", {5, 640, 352, 30, true, 2}, 4, {1920, 1920, 3840, 7680}},
        {"two layers, one level, 15 fps", {3, 320, 192, 15, false, 2}, 1, {3840}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelH264Encoder encoder;
        ASSERT_TRUE(MakeEncoder(&encoder, ledger, c.layout));
        ZelDataBuffer out;
        ASSERT_NE(ZelDataBufferConstruct(&out, 2048, ledger), nullptr);
        ASSERT_EQ(ZelH264EncoderGetSei_(&encoder, 24, &out), 0u);
        ASSERT_EQ(encoder.scalabilityInfoBuilt, 1);
        const ZelH264ScalabilityInfo &si = encoder.scalabilityInfo;
        ASSERT_EQ(ZelUint(si.num_layers_minus1) + 1, encoder.numSQLyrs * c.levels);
        EXPECT_EQ(si.temporal_id_nesting_flag, 1);
        EXPECT_EQ(si.priority_layer_info_present_flag, 0);
        EXPECT_EQ(si.priority_id_setting_flag, 0);
        for (ZelUint sq = 0; sq < encoder.numSQLyrs; ++sq) {
            const sLyrData *l = encoder.sqLyrs[sq];
            for (ZelUint t = 0; t < c.levels; ++t) {
                SCOPED_TRACE("SQ layer " + std::to_string(sq) + ", level " + std::to_string(t));
                const ZelH264ScalabilityLayer &x = *si.layers[sq * c.levels + t];
                EXPECT_EQ(x.layer_id, l->dependencyId * 128 + l->qualityId * 8 + t);
                EXPECT_EQ(x.dependency_id, l->dependencyId);
                EXPECT_EQ(x.temporal_id, t);
                EXPECT_EQ(x.frm_rate_info_present_flag + x.frm_size_info_present_flag +
                              x.layer_dependency_info_present_flag + x.parameter_sets_info_present_flag,
                          4);
                EXPECT_EQ(x.sub_pic_layer_flag + x.sub_region_layer_flag + x.iroi_division_info_present_flag +
                              x.profile_level_info_present_flag + x.bitrate_info_present_flag +
                              x.bitstream_restriction_info_present_flag + x.exact_inter_layer_pred_flag +
                              x.layer_conversion_flag + x.layer_output_flag + x.discardable_flag + x.priority_id,
                          0);
                EXPECT_EQ(x.constant_frm_rate_idc, 1);
                EXPECT_EQ(x.avg_frm_rate, c.rates[t]);
                EXPECT_EQ(x.frm_width_in_mbs_minus1 + 1, l->widthInMbs);
                EXPECT_EQ(x.frm_height_in_mbs_minus1 + 1, l->heightInMbs);
                std::vector<ZelUint16> deltas;
                if (t > 0) deltas.push_back(0);
                if (sq > 0) deltas.push_back(127); // dependency_id 1 over 0, quality 0
                ASSERT_EQ(x.num_directly_dependent_layers, deltas.size());
                for (std::size_t j = 0; j < deltas.size(); ++j)
                    EXPECT_EQ(x.directly_dependent_layer_id_delta_minus1[j], deltas[j]) << j;
                EXPECT_EQ(x.num_seq_parameter_sets, 0);
                EXPECT_EQ(x.num_subset_seq_parameter_sets, 0);
                EXPECT_EQ(x.num_pic_parameter_sets_minus1, 0);
                EXPECT_EQ(x.seq_parameter_set_id_delta[0], sq);
                EXPECT_EQ(x.subset_seq_parameter_set_id_delta[0], sq);
                EXPECT_EQ(x.pic_parameter_set_id_delta[0], encoder.syntax[sq].pps->pic_parameter_set_id);
            }
        }
        if (encoder.numSQLyrs == 2 && c.levels == 4) {
            const ZelH264ScalabilityLayer &x = *si.layers[4 + 2]; // dependency 1, level 2
            EXPECT_EQ(x.layer_id, 130);
            EXPECT_EQ(x.num_directly_dependent_layers, 2);
        }

        // Our reader gets the same records back from the NAL unit.
        ZelDataBuffer rbsp;
        ASSERT_NE(ZelDataBufferConstruct(&rbsp, 2048, ledger), nullptr);
        ZelUint8 refIdc = 9, type = 0, more = 1;
        ASSERT_EQ(ZelH264HighLevelGetRbspFromDataBuffer(&out, &rbsp, &refIdc, &type, &more, c.layout.annexB),
                  ZEL_H264_STATUS_Success);
        EXPECT_EQ(refIdc, 0);
        EXPECT_EQ(type, 6);
        ZelUint count = 0, types[ZEL_H264_SEI_MAX_MESSAGES] = {};
        ASSERT_EQ(ZelH264HighLevelScanSei(&rbsp, &count, types), ZEL_H264_STATUS_Success);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(types[0], 24u);
        ZelH264ScalabilityInfo got{};
        got.allocator = ledger;
        ASSERT_EQ(ZelH264HighLevelGetSeiMessage(&rbsp, 0, 24, &got), ZEL_H264_STATUS_Success);
        ASSERT_EQ(got.num_layers_minus1, si.num_layers_minus1);
        for (ZelUint i = 0; i <= si.num_layers_minus1; ++i)
            EXPECT_EQ(0, std::memcmp(got.layers[i], si.layers[i], sizeof *si.layers[i])) << "entry " << i;
        ZelH264ScalabilityInfoDestruct(&got);

        // A second request refills the same records.
        const std::string first = Bytes(out);
        const ZelH264ScalabilityLayer *kept = si.layers[0];
        ASSERT_EQ(ZelH264EncoderGetSei_(&encoder, 24, &out), 0u);
        EXPECT_EQ(Bytes(out), first);
        EXPECT_EQ(si.layers[0], kept);
        ZelDataBufferDestruct(&rbsp);
        ZelDataBufferDestruct(&out);
        ZelH264EncoderDestruct(&encoder);
    }
}

// A new layer structure remakes the records for its entry count; the old ones are freed.
TEST_F(H264EncSei, ANewLayerStructureRemakesTheRecords)
{
    ZelLedgerAllocator ledger;
    ZelH264Encoder encoder;
    ASSERT_TRUE(MakeEncoder(&encoder, ledger, Layout{0, 640, 352, 30, true, 2}));
    ZelDataBuffer out;
    ASSERT_NE(ZelDataBufferConstruct(&out, 2048, ledger), nullptr);
    ASSERT_EQ(ZelH264EncoderGetSei_(&encoder, 24, &out), 0u);
    ASSERT_EQ(encoder.scalabilityInfo.numAllocatedLayers, 1);
    const std::size_t before = ledger.outstanding();

    ZelH264EncoderConfig lent{}, next{};
    ASSERT_EQ(ZelH264EncoderGetEncoderConfigAndLock(&encoder, &lent), 0u);
    ASSERT_NE(ZelH264EncoderConfigClone(&next, &lent), nullptr);
    ZelH264EncoderConfigDestruct(&lent);
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&next, 5), 0u); // two layers, temporal mode 4
    ASSERT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), 0u);
    ZelH264EncoderConfigDestruct(&next);
    ASSERT_EQ(encoder.numSQLyrs, 2u);
    const std::size_t rebuilt = ledger.outstanding();

    ASSERT_EQ(ZelH264EncoderGetSei_(&encoder, 24, &out), 0u);
    const ZelH264ScalabilityInfo &si = encoder.scalabilityInfo;
    ASSERT_EQ(si.numAllocatedLayers, 8);
    ASSERT_EQ(si.num_layers_minus1, 7);
    EXPECT_EQ(si.layers[6]->layer_id, 130);
    EXPECT_EQ(si.layers[6]->directly_dependent_layer_id_delta_minus1[1], 127);
    // Seven more layer records than before, the first one freed and made again.
    EXPECT_EQ(ledger.outstanding(), rebuilt + 7) << "before the change: " << before;
    ZelDataBufferDestruct(&out);
    ZelH264EncoderDestruct(&encoder);
}

// The fields of ffmpeg's header trace of one SEI NAL unit after another, as name=value lines.
std::vector<std::string> TraceSei(const ZelTempDir &dir, const std::string &stream)
{
    std::ofstream(dir.Path("s.264"), std::ios::binary) << stream;
    const zeltest::ProgramResult r =
        zeltest::RunProgram({"sh", "-c", "ffmpeg -hide_banner -nostdin -f h264 -i '" + dir.Path("s.264") +
                                             "' -c:v copy -bsf:v trace_headers -f null - 2>&1"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    static const std::regex field(R"(\]\s+\d+\s+(\S+)\s+[01]+\s+=\s+(-?\d+)\s*$)");
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    std::string line;
    bool inSei = false;
    while (std::getline(lines, line)) {
        if (line.find("[trace_headers") == std::string::npos) continue;
        std::smatch m;
        if (line.find("] Supplemental Enhancement Information") != std::string::npos) {
            inSei = true;
            out.push_back("SEI");
        } else if (line.find("Parameter Set") != std::string::npos || line.find("Slice Header") != std::string::npos) {
            inSei = false;
        } else if (inSei && std::regex_search(line, m, field)) {
            std::string name = m[1];
            if (name.rfind("uuid_iso_iec_11578", 0) == 0 || name.rfind("payload_type", 0) == 0 ||
                name.rfind("last_payload", 0) == 0 || name == "nal_unit_type" || name == "nal_ref_idc")
                out.push_back(name.substr(0, name.find('[')) + "=" + std::string(m[2]));
        }
    }
    return out;
}

// ffmpeg reads our SEI NAL units in a stream of the encoder's own parameter sets and an IDR
// slice: their type, size and (for the codec version) identifier.
TEST_F(H264EncSei, FfmpegTracesTheSeiMessages)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    ZelLedgerAllocator ledger;
    ZelH264Encoder encoder;
    ASSERT_TRUE(MakeEncoder(&encoder, ledger, Layout{2, 640, 360, 30, true, 3}));
    std::string stream = Bytes(encoder.spsNal[0]) + Bytes(encoder.ppsNal[0][0]);
    ZelDataBuffer version, scalability;
    ASSERT_NE(ZelDataBufferConstruct(&version, 256, ledger), nullptr);
    ASSERT_NE(ZelDataBufferConstruct(&scalability, 2048, ledger), nullptr);
    ASSERT_EQ(ZelH264EncoderGetSei_(&encoder, 5, &version), 0u);
    ASSERT_EQ(ZelH264EncoderGetSei_(&encoder, 24, &scalability), 0u);
    stream += Bytes(version) + Bytes(scalability);
    // An IDR I slice from the layer's header fields, whose data the trace does not read.
    std::vector<ZelUint8> bytes(4096, 0);
    ZelH264EncSlice slice{};
    ZelBitstreamConstruct(&slice.bitstream, bytes.data(), ZelUint(bytes.size() - 8), 0);
    ZelH264EncLayerSyntax layer = encoder.syntax[0];
    ZelInitSliceHeader(&layer, &slice.sh);
    slice.sh.slice_type = ZEL_H264_SLICE_I;
    slice.qp = 26;
    ZelPutSliceHeaderAvc(&layer, &slice, true);
    ZelPutBits(&slice.bitstream, 0xA5, 8);
    ZelPutSliceTrailingBits(&slice.bitstream, false);
    slice.bitstream.escapePos = 4;
    ASSERT_EQ(ZelH264HighLevelInsertEmulationPrevention(&slice.bitstream), ZEL_H264_STATUS_Success);
    stream.append(reinterpret_cast<const char *>(bytes.data()), slice.bitstream.bytePos);

    // The payload sizes as written: behind the start code, header and type byte.
    const int versionSize = ZelUint8(version.data[6]);
    const int scalabilitySize = ZelUint8(scalability.data[6]);
    std::vector<std::string> expected = {"SEI", "nal_ref_idc=0", "nal_unit_type=6", "last_payload_type_byte=5",
                                         "last_payload_size_byte=" + std::to_string(versionSize)};
    for (int i = 0; i < 16; ++i) expected.push_back("uuid_iso_iec_11578=" + std::to_string(int("TesmoCodecVerNum"[i])));
    for (const char *s : {"SEI", "nal_ref_idc=0", "nal_unit_type=6", "last_payload_type_byte=24"})
        expected.push_back(s);
    expected.push_back("last_payload_size_byte=" + std::to_string(scalabilitySize));
    ZelTempDir dir("h264sei");
    EXPECT_EQ(TraceSei(dir, stream), expected);
    ZelDataBufferDestruct(&version);
    ZelDataBufferDestruct(&scalability);
    ZelH264EncoderDestruct(&encoder);
}

// Refusals give their code and leave the buffer as it was: a payload type the encoder does not
// write (a message without payloadSize would hide everything behind it), and a buffer too small
// for the message.
TEST_F(H264EncSei, RefusalsLeaveTheBufferAsItWas)
{
    ZelLedgerAllocator ledger;
    ZelH264Encoder encoder;
    ASSERT_TRUE(MakeEncoder(&encoder, ledger, Layout{5, 640, 352, 30, true, 2}));
    struct Case {
        const char *name;
        ZelUint type;
        ZelSizeT capacity;
        ZelUint status;
    };
    const Case cases[] = {
        {"type 0", 0, 256, ZEL_H264_STATUS_InvalidSei},
        {"type 6", 6, 256, ZEL_H264_STATUS_InvalidSei},
        {"layers not present", 28, 256, ZEL_H264_STATUS_InvalidSei},
        {"display orientation", 47, 256, ZEL_H264_STATUS_InvalidSei},
        {"type 300", 300, 256, ZEL_H264_STATUS_InvalidSei},
        {"codec version in 8 bytes", 5, 8, ZEL_H264_STATUS_DataBufferTooSmall},
        {"scalability information in 64 bytes", 24, 64, ZEL_H264_STATUS_DataBufferTooSmall},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelDataBuffer out;
        ASSERT_NE(ZelDataBufferConstruct(&out, c.capacity, ledger), nullptr);
        std::memset(out.data, 0x5A, c.capacity);
        out.length = 3;
        EXPECT_EQ(ZelH264EncoderGetSei_(&encoder, c.type, &out), c.status);
        EXPECT_EQ(out.length, 3u);
        EXPECT_EQ(Bytes(out), "ZZZ");
        ZelDataBufferDestruct(&out);
    }
    ZelDataBuffer out;
    ASSERT_NE(ZelDataBufferConstruct(&out, 8, ledger), nullptr);
    EXPECT_EQ(ZelH264EncoderGetSei_(nullptr, 5, &out), 6u);
    ZelDataBufferDestruct(&out);
    ZelH264EncoderDestruct(&encoder);
}

// Every refused allocation, in the encoder's construction or in either message, fails cleanly:
// a message refused for want of memory gives 51 with the buffer as it was, and nothing is left
// outstanding once the encoder is gone.
TEST_F(H264EncSei, RefusedAllocationsLeaveNothingBehind)
{
    // The configuration is the caller's, made where nothing is refused; the encoder copies it.
    ZelLedgerAllocator cfgLedger;
    std::size_t seiRefusals[2] = {0, 0}; // scalability information, codec version
    const std::size_t rounds = ZelForEachRefusal([&cfgLedger, &seiRefusals](ZelLedgerAllocator &ledger) {
        ZelH264Encoder encoder;
        if (!MakeEncoder(&encoder, ledger, Layout{4, 128, 96, 30, true, 2}, cfgLedger)) return;
        ZelH264Encoder *e = &encoder;
        ZelDataBuffer out;
        if (ZelDataBufferConstruct(&out, 1024, ledger) == nullptr) {
            ZelH264EncoderDestruct(e);
            return;
        }
        for (ZelUint type : {24u, 5u, 24u}) {
            out.length = 0;
            // A refused request may free the records of an earlier one, never keep more.
            const std::size_t kept = type == 24 ? encoder.scalabilityInfo.numAllocatedLayers : 0;
            const std::size_t outstanding = ledger.outstanding() - kept;
            const ZelUint status = ZelH264EncoderGetSei_(e, type, &out);
            if (status != 0) {
                EXPECT_EQ(status, ZEL_H264_STATUS_InvalidSei);
                EXPECT_EQ(out.length, 0u);
                EXPECT_EQ(ledger.outstanding(), outstanding) << "a refused message keeps nothing";
                if (type == 24) {
                    EXPECT_EQ(encoder.scalabilityInfoBuilt, 0);
                }
                ++seiRefusals[type == 24 ? 0 : 1];
            } else {
                EXPECT_GT(out.length, 0u);
            }
        }
        ZelDataBufferDestruct(&out);
        ZelH264EncoderDestruct(&encoder);
    });
    EXPECT_GT(rounds, 0u);
    EXPECT_GT(seiRefusals[0], 0u) << "the scalability records were refused in some round";
    EXPECT_GT(seiRefusals[1], 0u) << "the codec-version record was refused in some round";
}

} // namespace
} // namespace h264_enc_sei_test
