// The encoder's parameter sets: the base layer's SPS (with the sample aspect ratio in its VUI)
// and PPS NAL units read back field by field by ffmpeg's header trace, with an IDR slice header
// from the layer's header fields, alone and under a layer above; the numbering, loop-dependent flags and reference counts of two
// layers, their inter-layer state; cropping over a half-size layer; the getters' refusals; the
// prefix NAL unit bit for bit.
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264HeaderTrace_test.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace h264_encoder_param_sets_test {
namespace {

// The fixture holds one count of the encoder's module during each test. The log, the processor's
// kernels and the random source are therefore up before an encoder is built, and that count is
// given back after the test body has destroyed its encoders.
class H264EncoderParamSets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

// An Annex B configuration of `mode` (ZelH264EncoderConfigConfigureDependencyMode) at the given size.
void MakeConfig(ZelH264EncoderConfig *cfg, ZelAllocator *a, ZelUint mode, int width, int height)
{
    // The ASSERT macros return from the function they stand in, so a failure here ends this helper
    // and not the test that called it.
    ASSERT_NE(ZelH264EncoderConfigConstructDefault_(cfg, a), nullptr);
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(cfg, mode), 0u);
    ASSERT_EQ(ZelH264EncoderConfigSetResolution(cfg, width, height), 0u);
    // With annexB set, every unit begins with a four-byte start code and its NAL header is byte 4.
    // The tests that index into a unit rely on this.
    zeltest::EditH264Config(cfg)->annexB = true;
}

// The length is passed explicitly because the units contain zero bytes, at which a string built
// from a bare pointer would end.
std::string Bytes(const ZelDataBuffer &b) { return std::string(reinterpret_cast<const char *>(b.data), b.length); }

// Each case sends the encoder's units through ffmpeg as one stream: the SPS, its one or two PPSs,
// then a slice header that refers to them. The fields are thus parsed independently of the
// encoder's own reader.
TEST_F(H264EncoderParamSets, FfmpegReadsTheSpsAndPpsOfTheBaseLayer)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    struct Case {
        const char *name;
        int width, height;
        bool cabac, eightByEight, annexB;
        ZelUint profile;
        ZelUint16 sarWidth, sarHeight;
        // A cropBottom of -1 means the SPS carries no cropping. It is both the value expected for
        // the absent offset and, being negative, what makes the expected frame_cropping_flag 0.
        long long level, cropBottom;
        ZelVideoDecodingLoopMode loop; // NonRSingle: a second PPS for pictures above temporal level 0
        ZelUint dependencyMode;        // 0 one layer, 3 two (the base layer's sets are read)
        // The second entry is read just for NonRSingle, where the layer has a second PPS.
        ZelUint8 constrained[2];       // constrained_intra_pred_flag of the base layer's PPSs
    };
    const Case cases[] = {
        {"baseline, square samples, cropped", 640, 360, false, false, true, 66, 1, 1, 30, 4, ZelVideoDecodingLoopModeAllDouble,
         0, {0, 0}},
        {"high, 16:11 samples, raw NAL units", 1280, 720, true, true, false, 100, 16, 11, 40, -1,
         ZelVideoDecodingLoopModeNonRSingle, 0, {0, 0}},
        // Under a layer above, the base restricts intra prediction in its pictures above
        // temporal level 0, which are decoded in a single loop.
        // 256:1 puts 23 zero bits in a row, which at this width end a byte before a 1: the unit
        // carries an emulation prevention byte.
        {"baseline, 256:1 samples, escaped", 1024, 360, false, false, true, 66, 256, 1, 40, 4,
         ZelVideoDecodingLoopModeAllDouble, 0, {0, 0}},
        {"base of two layers, NonRSingle", 640, 352, false, false, true, 66, 1, 1, 13, -1,
         ZelVideoDecodingLoopModeNonRSingle, 3, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the objects that allocate from it, the ledger outlives them, and its
        // balance at the end of the case covers the configuration, the encoder and the buffers.
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        MakeConfig(&cfg, ledger, c.dependencyMode, c.width, c.height);
        zeltest::EditH264Config(&cfg)->annexB = c.annexB;
        zeltest::EditH264Config(&cfg)->decodingLoopMode = c.loop;
        // The count follows from the loop mode alone, not from the number of layers. The 1280x720
        // case has a single layer and still gets two PPSs, both with constrained_intra_pred_flag 0
        // because no layer lies above it.
        const ZelUint ppsCount = c.loop == ZelVideoDecodingLoopModeNonRSingle ? 2 : 1;
        ASSERT_EQ(ZelH264EncoderConfigSetSar(&cfg, c.sarWidth, c.sarHeight), 0u);
        auto *q = zeltest::EditH264Quality(&cfg, 0, 0);
        q->entropyCodingMode = c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
        q->transformSelection = c.eightByEight ? ZelVideoTransformSelection_8x8Only : ZelVideoTransformSelection_4x4Only;
        q->profileIdc = c.profile;
        // The PPS carries this value as its initial QP. The slice below uses the same one, which
        // is why its slice_qp_delta has to come out as 0.
        const ZelUint qpInit = zeltest::EditH264Rc(&cfg, 0, 0)->qpInit;
        ZelH264Encoder encoder;
        ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);

        // The stream: what the getters give (a start code before each when they give none),
        // then an IDR I slice from the layer's header fields, whose data the trace does not read.
        const std::string startCode("\0\0\0\1", 4);
        std::string stream;
        ZelDataBuffer sps, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER];
        ASSERT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, ledger), nullptr);
        for (ZelDataBuffer &b : ppss) ASSERT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, ledger), nullptr);
        ASSERT_EQ(ZelH264EncoderGetSps(&encoder, 0, &sps), 0u);
        ZelUint count = 0;
        ASSERT_EQ(ZelH264EncoderGetPpss(&encoder, 0, ppss, &count), 0u);
        ASSERT_EQ(count, ppsCount);
        EXPECT_EQ(Bytes(sps), Bytes(encoder.spsNal[0])) << "the rebuild wrote the same units";
        EXPECT_EQ(encoder.numPpsNal[0], ppsCount);
        EXPECT_EQ(Bytes(sps).substr(0, 4) == startCode, c.annexB);
        // 256 is 0x0100 and 1 is 0x0001, so 8 zero bits of the width meet 15 of the height. A run
        // of 23 holds two whole zero bytes at any bit alignment (at most 7 bits are lost before
        // the first byte boundary). The start code cannot match this search, as its zeros are
        // followed by 1 and not 3.
        EXPECT_EQ(Bytes(sps).find(std::string("\0\0\3", 3)) != std::string::npos, c.sarWidth == 256);
        // Raw units get a start code here, so the trace reads a byte stream in both forms.
        stream += (c.annexB ? "" : startCode) + Bytes(sps);
        for (ZelUint k = 0; k < ppsCount; ++k) {
            EXPECT_EQ(Bytes(ppss[k]), Bytes(encoder.ppsNal[0][k]));
            stream += (c.annexB ? "" : startCode) + Bytes(ppss[k]);
        }

        std::vector<ZelUint8> bytes(4096, 0);
        ZelH264EncSlice slice{};
        // The bit writers store five bytes at a time without checking, so the stream is told of 8
        // bytes fewer than the vector holds. A write near the end then still lands inside the
        // vector.
        ZelBitstreamConstruct(&slice.bitstream, bytes.data(), ZelUint(bytes.size() - 8), 0);
        // The copy keeps the pointers to the encoder's own SPS record and to the layer's first
        // PPS, so the slice header is written against the same records as the units above.
        ZelH264EncLayerSyntax layer = encoder.syntax[0];
        ZelInitSliceHeader(&layer, &slice.sh);
        slice.sh.slice_type = ZEL_H264_SLICE_I;
        slice.qp = ZelUint8(qpInit);
        ZelPutSliceHeaderAvc(&layer, &slice, true);
        ZelBitstream *bs = &slice.bitstream;
        // CABAC slice data starts on a byte boundary, and the gap is filled with ones: a
        // lastByteBit of 3 asks for 5 of them. CAVLC data follows the header directly.
        if (c.cabac && bs->lastByteBit != 0) ZelPutBits(bs, 0xFF, 8 - bs->lastByteBit); // cabac_alignment_one_bit
        ZelPutBits(bs, 0xA5, 8);
        ZelPutSliceTrailingBits(bs, false);
        // Escaping begins behind the start code. From position 0 its own zeros would be escaped,
        // 00 00 00 01 becoming 00 00 03 00 01, and the unit would no longer be found.
        bs->escapePos = 4;
        ASSERT_EQ(ZelH264HighLevelInsertEmulationPrevention(bs), ZEL_H264_STATUS_Success);
        // bytePos is read after the escaping because the inserted bytes count towards the length.
        // This unit already has its start code, so none is put before it.
        stream.append(reinterpret_cast<const char *>(bytes.data()), bs->bytePos);

        ZelTempDir dir("h264ps");
        const zeltest::TraceBlocks traced = zeltest::TraceH264Headers(dir, stream);
        // One block each for the SPS and the slice header, plus one per PPS. A wrong number stops
        // the test here, before the blocks are indexed.
        ASSERT_EQ(traced.size(), 2 + ppsCount);
        ASSERT_EQ(traced[0].first, "Sequence Parameter Set");
        const zeltest::TraceFields &s = traced[0].second;
        const ZelUint16 widthInMbs = encoder.sqLyrs[0]->widthInMbs, heightInMbs = encoder.sqLyrs[0]->heightInMbs;
        const bool vui = c.sarWidth != 1 || c.sarHeight != 1;
        struct Field {
            const char *name;
            long long value;
        };
        // An expected -1 stands for a field the trace does not report because the SPS leaves it
        // out. The crop offset counts pairs of lines: 360 lines need 23 macroblock rows, or 368
        // lines, and the 8 spare ones give 4. 720 lines fill 45 rows exactly, so nothing is
        // cropped.
        const Field spsFields[] = {
            {"nal_unit_type", 7},
            {"profile_idc", c.profile},
            {"level_idc", c.level},
            {"seq_parameter_set_id", 0},
            {"log2_max_frame_num_minus4", 4},
            {"pic_order_cnt_type", 2},
            {"max_num_ref_frames", encoder.sqLyrs[0]->refPictures},
            {"gaps_in_frame_num_allowed_flag", 1},
            {"pic_width_in_mbs_minus1", widthInMbs - 1},
            {"pic_height_in_map_units_minus1", heightInMbs - 1},
            {"frame_cropping_flag", c.cropBottom >= 0},
            {"frame_crop_bottom_offset", c.cropBottom},
            {"vui_parameters_present_flag", vui},
            {"aspect_ratio_info_present_flag", vui ? 1 : -1},
            {"aspect_ratio_idc", vui ? 255 : -1},
            {"sar_width", vui ? c.sarWidth : -1},
            {"sar_height", vui ? c.sarHeight : -1},
        };
        for (const Field &f : spsFields) EXPECT_EQ(zeltest::TraceField(s, f.name), f.value) << f.name;

        for (ZelUint k = 0; k < ppsCount; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(traced[1 + k].first, "Picture Parameter Set");
            const zeltest::TraceFields &p = traced[1 + k].second;
            // The QP is made signed before 26 is taken off, so an initial QP of 24 would be
            // expected as -2 and not as a huge unsigned number. A PPS without 8x8 transforms ends
            // before transform_8x8_mode_flag, hence the -1.
            const Field ppsFields[] = {
                {"nal_unit_type", 8},
                {"pic_parameter_set_id", k},
                {"seq_parameter_set_id", 0},
                {"entropy_coding_mode_flag", c.cabac},
                {"pic_init_qp_minus26", ZelInt(qpInit) - 26},
                {"deblocking_filter_control_present_flag", 1},
                {"constrained_intra_pred_flag", c.constrained[k]},
                {"transform_8x8_mode_flag", c.eightByEight ? 1 : -1},
            };
            for (const Field &f : ppsFields) EXPECT_EQ(zeltest::TraceField(p, f.name), f.value) << f.name;
        }

        ASSERT_EQ(traced[1 + ppsCount].first, "Slice Header");
        const zeltest::TraceFields &h = traced[1 + ppsCount].second;
        EXPECT_EQ(zeltest::TraceField(h, "nal_unit_type"), 5);
        EXPECT_EQ(zeltest::TraceField(h, "nal_ref_idc"), 3);
        // The first idr_pic_id comes from the random source, so it is compared with the layer's
        // value and not with a constant.
        EXPECT_EQ(zeltest::TraceField(h, "idr_pic_id"), encoder.sqLyrs[0]->idrPicId);
        EXPECT_EQ(zeltest::TraceField(h, "slice_qp_delta"), 0);

        // The buffers, the encoder and the configuration all hold memory of the ledger, so each
        // must be gone before its balance is checked.
        ZelDataBufferDestruct(&sps);
        for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
        ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// The records are checked in the encoder itself, and the SPS also through its finished unit, which
// shows that the record and the bytes agree. Each case then rebuilds the encoder with one layer.
TEST_F(H264EncoderParamSets, TwoLayersNumberTheirSetsAndResetTheirInterLayerState)
{
    struct Case {
        const char *name;
        ZelVideoSpatialMode upperMode;
        ZelVideoDecodingLoopMode loop;
        int width, height;
        ZelUint codecVersion;
        // The first index is the layer, the second the PPS within it. The upper row is zero in
        // each case because nothing predicts from the top layer. With one PPS per layer the second
        // column is not read.
        ZelUint8 constrained[2][2]; // constrained_intra_pred_flag of each layer's PPSs
        ZelInt32 phasesPerPeriod;   // of the upper layer's resampling
        ZelUint16 upperCropRight, lowerCropRight;
    };
    // The odd case in numbers: 1290 samples need 81 macroblocks, or 1296 samples, and showing 2 x
    // 644 = 1288 leaves 8 to crop, 4 in units of two. The lower layer's 644 samples need 41
    // macroblocks, or 656, which leaves 12, so 6.
    const Case cases[] = {
        {"halving, NonRSingle", ZelVideoSpatialModeOneToTwo, ZelVideoDecodingLoopModeNonRSingle, 640, 352, 2, {{0, 1}, {0, 0}},
         2, 0, 0},
        {"same size, AllSingle", ZelVideoSpatialModeOneToOne, ZelVideoDecodingLoopModeAllSingle, 640, 352, 2, {{1, 1}, {0, 0}},
         0, 0, 0},
        // An odd top grid over a half-size layer shows twice that layer's picture: 2 x 644.
        {"odd grid, AllDouble", ZelVideoSpatialModeOneToTwo, ZelVideoDecodingLoopModeAllDouble, 1290, 720, 3,
         {{0, 0}, {0, 0}}, 2, 4, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        MakeConfig(&cfg, ledger, 3, c.width, c.height); // two dependency layers
        zeltest::EditH264Config(&cfg)->decodingLoopMode = c.loop;
        // From version 3 on the grid is not rounded, which the odd case needs to keep its 81
        // columns.
        zeltest::EditH264Config(&cfg)->activeCodecVersion = c.codecVersion;
        zeltest::EditH264Layer(&cfg, 1)->spatialMode = c.upperMode;
        ZelH264Encoder encoder;
        ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
        ASSERT_EQ(encoder.numSQLyrs, 2u);
        const ZelUint perLayer = c.loop == ZelVideoDecodingLoopModeNonRSingle ? 2 : 1;
        for (ZelUint i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const sLyrData *l = encoder.sqLyrs[i];
            // With two PPSs per layer the base has ids 0 and 1 and the upper layer 2 and 3, so the
            // last ids are 1 and 3. ZelH264EncoderGetPpss depends on this: it starts a layer at
            // the id after the last one of the layer below.
            EXPECT_EQ(encoder.lastPpsId[i], (i + 1) * perLayer - 1) << "numbered in SQ-layer order";
            EXPECT_EQ(encoder.numPpsNal[i], perLayer);
            EXPECT_EQ(encoder.numPpsNalPlusOne[i], perLayer + 1);
            for (ZelUint k = 0; k < perLayer; ++k) {
                const ZelH264Pps &pps = encoder.pps[i * perLayer + k];
                EXPECT_EQ(pps.pic_parameter_set_id, i * perLayer + k);
                EXPECT_EQ(pps.seq_parameter_set_id, i);
                EXPECT_EQ(pps.constrained_intra_pred_flag, c.constrained[i][k]) << k;
            }
            // The header fields begin with the layer's first PPS, the one for temporal level 0,
            // since the first picture is an IDR picture.
            EXPECT_EQ(encoder.syntax[i].pps, &encoder.pps[i * perLayer]);
            EXPECT_EQ(encoder.syntax[i].nal.no_inter_layer_pred_flag, i == 0);
            EXPECT_EQ(encoder.syntax[i].ref_layer_dq_id, i == 0 ? 0xFF : 0);

            // The SPS unit read back: a subset SPS above the base.
            const ZelDataBuffer &unit = encoder.spsNal[i];
            // Four bytes of start code and one of NAL header come before the payload. Without this
            // check the unsigned length - 5 below could wrap for a short unit.
            ASSERT_GT(unit.length, 5u);
            // The low five bits of the header byte are nal_unit_type: 7 is an SPS, 15 a subset
            // SPS. Both types have a one-byte header, so the payload starts at byte 5 for either
            // layer.
            EXPECT_EQ(unit.data[4] & 31, i == 0 ? 7 : 15);
            ZelBitstream r;
            ZelBitstreamConstruct(&r, unit.data + 5, unit.length - 5, 0);
            ZelH264Sps read;
            ZelUint bits = 0;
            ASSERT_EQ(ZelH264HighLevelGetSpsRbsp(&r, &read, i > 0, &bits), ZEL_H264_SPS_STATUS_Ok);
            EXPECT_EQ(read.seq_parameter_set_id, i);
            EXPECT_EQ(read.profile_idc, i == 0 ? 66 : 83);
            EXPECT_EQ(read.pic_width_in_mbs_minus1 + 1, l->widthInMbs);
            EXPECT_EQ(read.pic_height_in_map_units_minus1 + 1, l->heightInMbs);
            EXPECT_EQ(read.frame_crop_right_offset, i == 0 ? c.lowerCropRight : c.upperCropRight);
            // A layer predicting from one of its own size keeps one more reference picture.
            const bool sameSize = i == 1 && c.upperMode == ZelVideoSpatialModeOneToOne;
            // The extra picture is added while the SPS is initialised and does not show in the
            // layer's refPictures. In the same-size case the upper SPS therefore says one more
            // than the layer does.
            EXPECT_EQ(read.max_num_ref_frames, l->refPictures + (sameSize ? 1 : 0));
            EXPECT_EQ(read.vui_parameters_present_flag, 0);
        }
        // The upper layer's inter-layer state: cleared, then the phases of its ratio.
        EXPECT_EQ(encoder.predecessor[0], nullptr);
        EXPECT_EQ(encoder.predecessor[1], encoder.sqLyrs[0]);
        EXPECT_EQ(encoder.interLayer[1].phasesPerPeriod, c.phasesPerPeriod);
        EXPECT_EQ(encoder.interLayer[1].lumaPhaseX[0], c.phasesPerPeriod == 2 ? 12 : 0);
        // The build sets phases and a predecessor from layer 1 upwards, so the base's slot stays
        // cleared.
        EXPECT_EQ(encoder.interLayer[0].phasesPerPeriod, 0);

        // A full rebuild to one layer clears what the upper layer had.
        ZelH264EncoderConfig next{};
        ZelH264EncoderConfig lent{};
        // The next configuration starts from the encoder's current one, so that the number of
        // dependency layers is the setting that changes.
        ASSERT_EQ(ZelH264EncoderGetEncoderConfigAndLock(&encoder, &lent), 0u);
        ASSERT_NE(ZelH264EncoderConfigClone(&next, &lent), nullptr);
        ZelH264EncoderConfigDestruct(&lent);
        zeltest::EditH264Config(&next)->numDependencyLayers = 1;
        EXPECT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), 0u);
        EXPECT_EQ(encoder.numSQLyrs, 1u);
        // The rebuild now visits layer 0 alone and would leave slot 1 as it was. These slots are
        // empty because ZelH264EncoderReleaseParamSets_ clears the whole arrays, not just the
        // layers in use.
        EXPECT_EQ(encoder.predecessor[1], nullptr);
        EXPECT_EQ(encoder.interLayer[1].phasesPerPeriod, 0);
        EXPECT_EQ(encoder.spsNal[1].impl, nullptr);
        EXPECT_EQ(encoder.lastPpsId[0], perLayer - 1);
        ZelH264EncoderConfigDestruct(&next);
        ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

TEST_F(H264EncoderParamSets, TheGettersRefuseWhatTheyCannotWrite)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    MakeConfig(&cfg, ledger, 3, 320, 176);
    // One PPS per layer, so that each case's single buffer takes all of them.
    zeltest::EditH264Config(&cfg)->decodingLoopMode = ZelVideoDecodingLoopModeAllDouble;
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    // `none` is zeroed and never given storage, so its capacity is too small for any unit. The
    // other buffers are constructed below.
    ZelDataBuffer room, tiny, none{}, source, shared;
    ASSERT_NE(ZelDataBufferConstruct(&room, ZEL_H264_ENC_PARAM_SET_BYTES, ledger), nullptr);
    // Four bytes would be filled by the start code alone. The capacity is compared before anything
    // is copied, so a refused buffer keeps its contents.
    ASSERT_NE(ZelDataBufferConstruct(&tiny, 4, ledger), nullptr);
    ASSERT_NE(ZelDataBufferConstruct(&source, 64, ledger), nullptr);
    ZelDataBufferWriteBytes(&source, "keep", 4);
    // `shared` now uses the storage of `source`. Writing a unit into it must first give it storage
    // of its own, or the bytes of `source` would change too.
    ZelDataBufferConstructCopy(&shared, &source);
    ZelDataBuffer several[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER];
    for (ZelDataBuffer &b : several) ASSERT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, ledger), nullptr);

    struct Case {
        const char *name;
        ZelH264Encoder *encoder;
        ZelUint sqLyr;
        ZelDataBuffer *buffer;
        ZelUint result;
    };
    // The configuration has two layers, so index 2 is the first one out of range. The shared
    // buffer comes last because its contents are checked after the loop.
    const Case cases[] = {
        {"no encoder", nullptr, 0, &room, 6},
        {"no such layer", &encoder, 2, &room, ZEL_H264_ENC_STATUS_BAD_SQ_LAYER},
        {"four bytes", &encoder, 0, &tiny, ZEL_H264_ENC_STATUS_BUFFER_TOO_SMALL},
        {"no storage", &encoder, 1, &none, ZEL_H264_ENC_STATUS_BUFFER_TOO_SMALL},
        {"shared storage", &encoder, 1, &shared, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ZelUint lengthBefore = c.buffer->length;
        EXPECT_EQ(ZelH264EncoderGetSps(c.encoder, c.sqLyr, c.buffer), c.result);
        if (c.result != 0) {
            EXPECT_EQ(c.buffer->length, lengthBefore) << "unchanged";
        }
        // 99 is a count no case can produce, so a 0 or 1 afterwards was written by the getter.
        // With a null encoder it returns before it touches count, which is why that case skips the
        // check.
        ZelUint count = 99;
        const ZelUint ppsResult = ZelH264EncoderGetPpss(c.encoder, c.sqLyr, c.buffer, &count);
        EXPECT_EQ(ppsResult, c.result);
        if (c.encoder != nullptr) {
            EXPECT_EQ(count, c.result == 0 ? 1u : 0u);
        }
    }
    // The PPS getter ran after the SPS getter on the same buffer, and each delivery writes from
    // the start and sets the length anew, so the upper layer's PPS is what remains.
    EXPECT_EQ(Bytes(shared), Bytes(encoder.ppsNal[1][0])) << "the shared buffer got storage of its own";
    EXPECT_EQ(Bytes(source), "keep") << "and its source kept its bytes";
    EXPECT_EQ(ZelH264EncoderGetPrefixNal(nullptr, &room), 6u);
    EXPECT_EQ(ZelH264EncoderGetPrefixNal(&encoder, &tiny), ZEL_H264_ENC_STATUS_BUFFER_TOO_SMALL);

    // A layer whose numbering would give it seven picture parameter sets writes six.
    encoder.lastPpsId[0] = 6;
    ZelUint count = 0;
    // Ids 0 to 6 make seven. The limit is tested before the next buffer is used, so the array's
    // six buffers are filled and a seventh is never reached.
    EXPECT_EQ(ZelH264EncoderGetPpss(&encoder, 0, several, &count), ZEL_H264_ENC_STATUS_TOO_MANY_PPS);
    EXPECT_EQ(count, 6u);
    // Layer 1's first id is derived from this value, so it is put back to give both layers their
    // own numbering again.
    encoder.lastPpsId[0] = 0;

    // `none` is left out because it was refused for its size before any storage was made for it.
    for (ZelDataBuffer *b : {&room, &tiny, &source, &shared}) ZelDataBufferDestruct(b);
    for (ZelDataBuffer &b : several) ZelDataBufferDestruct(&b);
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(H264EncoderParamSets, ThePrefixNalUnitOfTheBaseLayerBitForBit)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    MakeConfig(&cfg, ledger, 3, 320, 176);
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    ZelDataBuffer out;
    ASSERT_NE(ZelDataBufferConstruct(&out, 64, ledger), nullptr);
    // The first picture is an IDR reference picture of the base layer: nal_ref_idc 3, type 14;
    // idr_flag 1; no_inter_layer_pred_flag 1; output_flag 1 and reserved_three_2bits; then
    // store_ref_base_pic_flag 0, additional_prefix_nal_unit_extension_flag 0 and the stop bit.
    ASSERT_EQ(ZelH264EncoderGetPrefixNal(&encoder, &out), 0u);
    // After the start code, 6E is nal_ref_idc 3 with type 14, C0 the extension flag and idr_flag,
    // 80 no_inter_layer_pred_flag with both layer ids 0, and 07 output_flag with the two reserved
    // bits. 20 is two zero flags and then the stop bit.
    EXPECT_EQ(Bytes(out), std::string("\0\0\0\1\x6E\xC0\x80\x07\x20", 9));
    // A non-reference picture's prefix NAL unit is its header alone.
    encoder.syntax[0].nal.nal_ref_idc = 0;
    // An IDR picture may not have nal_ref_idc 0, so both fields change together. The getter reads
    // the layer's header fields at each call, so the edits take effect without a rebuild.
    encoder.syntax[0].nal.idr_flag = 0;
    encoder.syntax[0].nal.temporal_id = 2;
    ASSERT_EQ(ZelH264EncoderGetPrefixNal(&encoder, &out), 0u);
    // Temporal level 2 fills the top three bits of the last byte: 010 followed by 00111 is 47.
    // With nal_ref_idc 0 there is no payload and no stop bit, so the unit is one byte shorter.
    EXPECT_EQ(Bytes(out), std::string("\0\0\0\1\x0E\x80\x80\x47", 8));
    ZelDataBufferDestruct(&out);
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
} // namespace h264_encoder_param_sets_test
