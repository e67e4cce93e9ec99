// The writer's byte sequences and the emulation prevention pass.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

// A bit writer over its own buffer, with the bytes written so far.
struct WriterBuffer {
    // The 0xEE fill keeps unwritten bytes from passing for written zeros. The bitstream writes
    // into the vector's storage, so the vector must not be resized, nor the struct copied, while
    // the writer is in use.
    explicit WriterBuffer(ZelUint size = 4096) : bytes(size, 0xEE) { ZelBitstreamConstruct(&bs, bytes.data(), size, 0); }
    std::vector<ZelUint8> Written() const
    {
        // Rounds up to whole bytes, so a byte in progress is included: 43 bits give (43 + 7) / 8 =
        // 6 bytes.
        return std::vector<ZelUint8>(bytes.begin(), bytes.begin() + (bs.bitPos + 7) / 8);
    }
    std::vector<ZelUint8> bytes;
    ZelBitstream bs;
};

using Bytes = std::vector<ZelUint8>;

// A plain escaping of a whole unit, for comparison: one zero count, a fresh vector.
Bytes EscapeReference(const Bytes &in)
{
    Bytes out;
    int zeros = 0;
    for (ZelUint8 b : in) {
        // Two zeros followed by 0 to 3 would imitate a start code or an escape, so a 3 goes in
        // between.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            // The inserted 3 ends the run of zeros. Five zeros therefore become 0 0 3 0 0 3 0: the
            // third zero counts as the first of a new run.
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// 320x240 is exactly 20x15 macroblocks, so no cropping is written; 300 macroblocks at 30 fps give
// level 1.3.
ZelH264Sps WriterTestSps(ZelUint8 profile, ZelUint8 cs5)
{
    ZelH264Sps sps;
    ZelH264HighLevelInitSps(&sps, profile, 0, false, 320, 240, 20, 15, 1, 33333333, cs5);
    return sps;
}

} // namespace

TEST(H264Writer, SpsStartAndConstraintBytes)
{
    struct Case {
        ZelUint8 profile, cs5;
        ZelUint8 nalByte, constraintByte;
    };
    // 0x67 is reference importance 3 with NAL type 7, and 0x6F the same with type 15, used for
    // profiles 83 and 86. The constraint flag adds 0x04 in each profile tested, and for profile
    // 100 also 0x08, hence 0x8C.
    const Case cases[] = {
        {66, 0, 0x67, 0xE0}, {66, 1, 0x67, 0xE4}, {100, 1, 0x67, 0x8C}, {100, 0, 0x67, 0x80},
        {83, 0, 0x6F, 0x80}, {83, 1, 0x6F, 0x84}, {86, 0, 0x6F, 0x80},
    };
    for (const Case &c : cases) {
        WriterBuffer w;
        const ZelH264Sps sps = WriterTestSps(c.profile, c.cs5);
        const ZelUint bits = ZelH264HighLevelPutSps(&w.bs, &sps, true);
        const Bytes out = w.Written();
        // An assertion rather than an expectation, because the lines below index up to out[6].
        ASSERT_GE(out.size(), 7u);
        EXPECT_EQ(bits, 8 * out.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 0, 1}));
        EXPECT_EQ(out[4], c.nalByte) << int(c.profile);
        EXPECT_EQ(out[5], c.profile);
        EXPECT_EQ(out[6], c.constraintByte) << int(c.profile) << " " << int(c.cs5);
        WriterBuffer raw;
        // Without the start code the count must be 32 bits lower and the remaining bytes
        // identical.
        EXPECT_EQ(ZelH264HighLevelPutSps(&raw.bs, &sps, false), bits - 32);
        EXPECT_EQ(raw.Written(), Bytes(out.begin() + 4, out.end()));
    }
}

TEST(H264Writer, BaselineSpsBytesExactly)
{
    // 320x240 Baseline, level 1.3 (300 macroblocks above 15 fps), frame_num wrapping at 256:
    // 42 E0 0D | ue(0) ue(4) ue(2) ue(1) 1 ue(19) ue(14) 1 1 0 0 | stop bit.
    WriterBuffer w;
    const ZelH264Sps sps = WriterTestSps(66, 0);
    ZelH264HighLevelPutSpsRbsp(&w.bs, &sps);
    // Behind the three fixed bytes, ue(0) = 1, ue(4) = 00101 and the first two bits of ue(2) = 011
    // form 10010101, or 0x95. The last byte holds one 0 flag, the stop bit and zero padding: 0x40.
    EXPECT_EQ(w.Written(), (Bytes{0x42, 0xE0, 0x0D, 0x95, 0xA8, 0x50, 0x7E, 0x40}));
}

TEST(H264Writer, SvcExtensionAndNalHeader)
{
    WriterBuffer w;
    ZelH264NalHeader h{};
    h.idr_flag = 1;
    h.no_inter_layer_pred_flag = 1;
    h.output_flag = 1;
    EXPECT_EQ(ZelH264HighLevelPutNalHeader(&w.bs, 3, 14), 8u);
    EXPECT_EQ(ZelH264HighLevelPutNalHeaderSvcExtension(&w.bs, &h), 24u);
    // Positional values, so they follow the declaration order of the struct. The multi-bit layer
    // fields are at their maximum and the flags differ from the first header, which shows a field
    // written at the wrong place or width.
    h = ZelH264NalHeader{0, 20, 0, 63, 0, 7, 15, 7, 1, 1, 0};
    ZelH264HighLevelPutNalHeader(&w.bs, 0, 20);
    ZelH264HighLevelPutNalHeaderSvcExtension(&w.bs, &h);
    // 0xC0 is the extension flag, the IDR flag and priority 0; 0x07 ends in the output flag and
    // two reserved one bits. In the second header 0xBF holds priority 63 with IDR off, and 0x7F
    // dependency 7 with quality 15.
    EXPECT_EQ(w.Written(), (Bytes{0x6E, 0xC0, 0x80, 0x07, 0x14, 0xBF, 0x7F, 0xFB}));
}

TEST(H264Writer, UserDataSizeByteAndRefusal)
{
    ZelUint8 data[239];
    for (ZelUint i = 0; i < sizeof data; ++i) data[i] = static_cast<ZelUint8>(i);
    ZelH264UserDataUnregistered ud{};
    std::memcpy(ud.uuid_iso_iec_11578, ZEL_H264_CODEC_VERSION_UUID, 16);
    ud.data = data;
    ud.size = 5;
    WriterBuffer w;
    // One size byte, 16 UUID bytes and 5 data bytes are 22 bytes, or 176 bits; the size byte
    // itself counts 21.
    EXPECT_EQ(ZelH264HighLevelPutUserDataUnregistered(&ud, &w.bs), 176u);
    const Bytes out = w.Written();
    EXPECT_EQ(out[0], 21);
    EXPECT_EQ(0, std::memcmp(out.data() + 1, "TesmoCodecVerNum", 16));
    EXPECT_EQ(out[17], 0);
    EXPECT_EQ(out[21], 4);

    // The largest size accepted: 16 + 238 = 254 still fits the single size byte.
    ud.size = 238;
    WriterBuffer most;
    EXPECT_EQ(ZelH264HighLevelPutUserDataUnregistered(&ud, &most.bs), 8u * 255u);
    EXPECT_EQ(most.Written()[0], 254);
    ud.size = 239; // the size byte would wrap
    WriterBuffer refused;
    EXPECT_EQ(ZelH264HighLevelPutUserDataUnregistered(&ud, &refused.bs), 0u);
    // A refusal returns 0 and leaves the stream where it was.
    EXPECT_EQ(refused.bs.bitPos, 0u);
}

TEST(H264Writer, DisplayOrientationAndTl0Forms)
{
    ZelH264DisplayOrientation dor{};
    dor.display_orientation_cancel_flag = 1;
    WriterBuffer w;
    EXPECT_EQ(ZelH264HighLevelPutDisplayOrientation(&dor, &w.bs), 16u);
    // The size byte 1, then the cancel flag, a closing one bit and zero padding: 11000000.
    EXPECT_EQ(w.Written(), (Bytes{0x01, 0xC0}));

    dor = ZelH264DisplayOrientation{0, 1, 0, 16384, 0, 0};
    WriterBuffer r;
    // 20 bits + ue(0): 21 bits, 3 bytes.
    EXPECT_EQ(ZelH264HighLevelPutDisplayOrientation(&dor, &r.bs), 32u);
    // The 21 bits are 0 1 0, the 16-bit rotation 0x4000, ue(0) and a 0 flag; a one bit and two
    // zeros fill the third byte, 0x14.
    EXPECT_EQ(r.Written(), (Bytes{0x03, 0x48, 0x00, 0x14}));

    // Only the second byte is expected in the output, behind a size byte of 1.
    const ZelUint8 tl0[2] = {0xAA, 0x5C};
    WriterBuffer t;
    EXPECT_EQ(ZelH264HighLevelPutTl0PicIdx(tl0, &t.bs), 16u);
    EXPECT_EQ(t.Written(), (Bytes{0x01, 0x5C}));
}

TEST(H264Writer, EmulationPreventionCases)
{
    struct Case {
        Bytes in, out;
    };
    // The row starting with 0x25 shows the count restarting behind an insertion: the third zero is
    // then the first of a new run, so the 1 needs no escape. Two trailing zeros stay as they are,
    // since nothing follows them yet.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 3, 0}},
        {{0, 0, 1}, {0, 0, 3, 1}},
        {{0, 0, 2}, {0, 0, 3, 2}},
        {{0, 0, 3}, {0, 0, 3, 3}},
        {{0, 0, 4}, {0, 0, 4}},
        {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
        {{0x25, 0, 0, 0, 1}, {0x25, 0, 0, 3, 0, 1}},
        {{0, 0}, {0, 0}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        WriterBuffer w(64);
        for (ZelUint8 b : c.in) ZelPutBits(&w.bs, b, 8);
        EXPECT_EQ(ZelH264HighLevelInsertEmulationPrevention(&w.bs), ZEL_H264_STATUS_Success);
        EXPECT_EQ(w.Written(), c.out);
        // The escape position ends behind the inserted bytes, so a later call does not escape the
        // same bytes again.
        EXPECT_EQ(w.bs.escapePos, c.out.size());
    }
}

// The first pass ends on two zeros and the next byte is a 1. A pass that forgot the zeros at its
// start would let 0 0 1 through.
TEST(H264Writer, EmulationPreventionCarriesTheZeroCountAcrossCalls)
{
    WriterBuffer w(64);
    ZelPutBits(&w.bs, 0x4100, 16);
    ZelPutBits(&w.bs, 0x00, 8);
    ASSERT_EQ(ZelH264HighLevelInsertEmulationPrevention(&w.bs), ZEL_H264_STATUS_Success);
    EXPECT_EQ(w.Written(), (Bytes{0x41, 0, 0}));
    ZelPutBits(&w.bs, 0x01, 8);
    ZelPutBits(&w.bs, 0x5, 3); // a byte in progress is kept, not escaped yet
    ASSERT_EQ(ZelH264HighLevelInsertEmulationPrevention(&w.bs), ZEL_H264_STATUS_Success);
    // Five whole bytes, the inserted 3 included, plus the three pending bits, which had to move up
    // by one byte.
    EXPECT_EQ(w.bs.bitPos, 8u * 5u + 3u);
    EXPECT_EQ(w.Written(), (Bytes{0x41, 0, 0, 3, 1, 0xA0}));
}

TEST(H264Writer, EmulationPreventionAgreesWithAPlainEscapingOverRandomCalls)
{
    // A fixed seed makes each run repeat the same rounds, so a reported round can be reproduced.
    std::mt19937 rng(33);
    for (int round = 0; round < 200; ++round) {
        const ZelUint n = rng() % 300;
        Bytes in(n);
        // Half of the bytes are 0 and a sixth are 1 by the second choice; the rest are uniform.
        // Uniform bytes alone would seldom form the zero runs that need escaping.
        for (auto &b : in) b = static_cast<ZelUint8>(rng() % 3 == 0 ? rng() % 256 : rng() % 4 == 0 ? 1 : 0);
        WriterBuffer w(2 * n + 16);
        for (ZelUint i = 0; i < n; ++i) {
            ZelPutBits(&w.bs, in[i], 8);
            // Runs the pass after about one byte in seven, so that the splits fall inside zero
            // runs too. The result must not depend on where they fall.
            if (rng() % 7 == 0) {
                ASSERT_EQ(ZelH264HighLevelInsertEmulationPrevention(&w.bs), ZEL_H264_STATUS_Success);
            }
        }
        ASSERT_EQ(ZelH264HighLevelInsertEmulationPrevention(&w.bs), ZEL_H264_STATUS_Success);
        ASSERT_EQ(w.Written(), EscapeReference(in)) << "round " << round;
    }
}

TEST(H264Writer, EmulationPreventionRefusesWhatDoesNotFit)
{
    // 00 00 00 00 needs one inserted byte: 5 bytes fit, 4 do not, and nothing changes then.
    for (ZelUint size : {4u, 5u}) {
        // The limit under test is the size given to the bitstream; the vector itself is eight
        // bytes longer.
        Bytes buf(size + 8, 0xEE);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, buf.data(), size, 0);
        ZelPutBits(&bs, 0, 32);
        const ZelH264Status st = ZelH264HighLevelInsertEmulationPrevention(&bs);
        if (size == 4) {
            EXPECT_EQ(st, ZEL_H264_STATUS_DataBufferTooSmall);
            // On refusal the position, the escape position and the bytes are all as before the
            // call.
            EXPECT_EQ(bs.bitPos, 32u);
            EXPECT_EQ(bs.escapePos, 0u);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), (Bytes{0, 0, 0, 0}));
        } else {
            EXPECT_EQ(st, ZEL_H264_STATUS_Success);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 5), (Bytes{0, 0, 3, 0, 0}));
        }
    }
}

TEST(H264Writer, ScalabilityInfoSizeBytes)
{
    // The payload grows by one byte per URI byte: find layer counts and URI lengths that give
    // the sizes around one and two size bytes.
    struct Case {
        ZelUint payload;
        Bytes sizeBytes;
    };
    // Each 0xFF adds 255 and the first smaller byte ends the size, so 255 needs a closing 0x00,
    // and 600 is 255 + 255 + 90.
    const Case cases[] = {{254, {254}}, {255, {0xFF, 0x00}}, {509, {0xFF, 0xFE}}, {600, {0xFF, 0xFF, 0x5A}}};
    for (const Case &c : cases) {
        bool found = false;
        for (ZelUint16 layers = 1; layers <= 192 && !found; ++layers) {
            ZelH264ScalabilityInfo si{};
            si.num_layers_minus1 = static_cast<ZelUint16>(layers - 1);
            si.numAllocatedLayers = layers;
            si.priority_id_setting_flag = 1;
            // Sized once, because the info struct keeps pointers to the elements.
            std::vector<ZelH264ScalabilityLayer> records(layers);
            for (ZelUint i = 0; i < layers; ++i) {
                records[i] = ZelH264ScalabilityLayer{};
                records[i].layer_id = static_cast<ZelUint16>(i);
                records[i].bitrate_info_present_flag = 1;
                si.layers[i] = &records[i];
            }
            si.priority_id_setting_uri[0] = 0;
            WriterBuffer probe(8192);
            const ZelUint base = ZelH264HighLevelPutScalabilityInfo(&si, &probe.bs) / 8; // with one URI byte
            const ZelUint baseSize = base - (base > 255 ? 1 + (base - 1) / 255 : 1);
            // Testing for a smaller payload first keeps the unsigned subtraction from wrapping. At
            // most 99 characters are added, which with the terminator take indices 0 to 99 of the
            // URI.
            if (c.payload < baseSize || c.payload - baseSize > 99) continue;
            const ZelUint extra = c.payload - baseSize;
            std::memset(si.priority_id_setting_uri, 'u', extra);
            si.priority_id_setting_uri[extra] = 0;
            WriterBuffer w(8192);
            const ZelUint bits = ZelH264HighLevelPutScalabilityInfo(&si, &w.bs);
            const Bytes out = w.Written();
            ASSERT_EQ(bits, 8 * out.size());
            ASSERT_EQ(out.size(), c.payload + c.sizeBytes.size()) << c.payload;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + c.sizeBytes.size()), c.sizeBytes) << c.payload;
            // The payload itself starts with the three flags (0, 0, 1) behind the size bytes.
            EXPECT_EQ(out[c.sizeBytes.size()] >> 5, 1) << c.payload;
            found = true;
        }
        // Without this check, a payload size that no layer count reaches would pass untested.
        EXPECT_TRUE(found) << c.payload;
    }
}

TEST(H264Writer, ScalabilityInfoRefusals)
{
    ZelH264ScalabilityLayer layer{};
    ZelH264ScalabilityInfo si{};
    si.numAllocatedLayers = 1;
    si.layers[0] = &layer;
    WriterBuffer ok;
    // Establishes that the plain one-layer struct is accepted, so the refusals below come from the
    // fields changed after it.
    EXPECT_GT(ZelH264HighLevelPutScalabilityInfo(&si, &ok.bs), 0u);

    layer.iroi_division_info_present_flag = 1;
    layer.num_rois_minus1 = 1;
    WriterBuffer rois;
    EXPECT_EQ(ZelH264HighLevelPutScalabilityInfo(&si, &rois.bs), 0u);

    // Resets the layer, so that the next refusal is due to the URI alone.
    layer = ZelH264ScalabilityLayer{};
    si.priority_id_setting_flag = 1;
    // Fills the whole field and leaves no terminator, which must be refused; a 0 at index 99 makes
    // the same text acceptable.
    std::memset(si.priority_id_setting_uri, 'x', sizeof si.priority_id_setting_uri);
    WriterBuffer uri;
    EXPECT_EQ(ZelH264HighLevelPutScalabilityInfo(&si, &uri.bs), 0u);
    si.priority_id_setting_uri[99] = 0;
    WriterBuffer uri100;
    EXPECT_GT(ZelH264HighLevelPutScalabilityInfo(&si, &uri100.bs), 0u);
}
