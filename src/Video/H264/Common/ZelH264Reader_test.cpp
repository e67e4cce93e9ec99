// The reader: NAL headers, RBSP extraction, SPS with VUI and HRD, and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

using ReaderBytes = std::vector<ZelUint8>;

// Everything one extraction call reports, gathered so that tests can compare it after the
// bitstreams are gone.
struct RbspResult {
    ZelH264Status status;
    ReaderBytes rbsp;
    ZelUint8 ref, type, more;
    ZelUint consumed; // input byte position afterwards
};

// The input is taken by value because the bitstream needs a writable pointer, while the callers'
// cases are const.
RbspResult ExtractRbsp(ReaderBytes in, bool annexB, ZelUint room = 256)
{
    ZelBitstream src, dst;
    // The bitstream is told of room bytes only. The eight extra ones keep the data pointer valid
    // when room is 0.
    ReaderBytes out(room + 8, 0xEE);
    ZelBitstreamConstruct(&src, in.data(), static_cast<ZelUint>(in.size()), 0);
    ZelBitstreamConstruct(&dst, out.data(), room, 0);
    // Zeroed first, so that ref, type and more have defined values even if a refused call does not
    // set them.
    RbspResult r{};
    r.status = ZelH264HighLevelGetRbsp(&src, &dst, &r.ref, &r.type, &r.more, annexB);
    r.rbsp.assign(out.begin(), out.begin() + dst.size);
    r.consumed = src.bytePos;
    return r;
}

// An RBSP built field by field.
struct SpsBits {
    // buf is declared before bs because the constructor points bs into it. A copied SpsBits would
    // still write into the buffer of the original, so the helpers pass it by reference.
    ReaderBytes buf = ReaderBytes(512, 0);
    ZelBitstream bs;
    SpsBits() { ZelBitstreamConstruct(&bs, buf.data(), 500, 0); }
    // Value first, then width: u(66, 8) writes the byte 66. Returning the object lets the fields
    // be chained in syntax order.
    SpsBits &u(ZelUint v, ZelUint n) { ZelPutBits(&bs, v, n); return *this; }
    SpsBits &ue(ZelUint v) { ZelPutUe32(&bs, v); return *this; }
    ZelH264SpsStatus Read(ZelH264Sps *sps, bool subset = false, ZelUint *bits = nullptr)
    {
        // Adds the stop bit, so it may be called only once for each SPS built. The zero-filled
        // buffer supplies the alignment bits: with 33 bits written, len is (33 + 7) / 8 = 5 bytes.
        ZelPutOneBit(&bs, 1);
        const ZelUint len = (bs.bitPos + 7) / 8;
        ZelBitstream r;
        ZelBitstreamConstruct(&r, buf.data(), len, 0);
        ZelUint dummy = 0;
        return ZelH264HighLevelGetSpsRbsp(&r, sps, subset, bits != nullptr ? bits : &dummy);
    }
};

// profile, constraints, level, id and the fields up to pic_order_cnt_type of a valid SPS.
SpsBits &SpsHead(SpsBits &b, ZelUint profile, ZelUint id = 0)
{
    b.u(profile, 8).u(0, 8).u(30, 8).ue(id);
    // For profile 100 the syntax has extra fields here: 4:2:0 chroma, 8-bit luma and chroma, no
    // transform bypass, no scaling matrix. Other profiles with these fields must be written out by
    // the caller.
    if (profile == 100) b.ue(1).ue(0).ue(0).u(0, 1).u(0, 1);
    // This is log2_max_frame_num_minus4. The caller adds pic_order_cnt_type next, and with type 2
    // nothing more is needed before SpsTail.
    return b.ue(0);
}

// One reference frame, no gaps, 20 by 15 macroblocks (320x240), direct 8x8 inference, no cropping
// and no VUI. With frameMbsOnly 0 the field that would follow it in the syntax is not added, as
// the reader is expected to refuse the stream there.
SpsBits &SpsTail(SpsBits &b, ZelUint frameMbsOnly = 1) { return b.ue(1).u(0, 1).ue(19).ue(14).u(frameMbsOnly, 1).u(1, 1).u(0, 1).u(0, 1); }

} // namespace

TEST(H264Reader, NalHeaderCases)
{
    struct Case {
        ReaderBytes in;
        bool annexB;
        ZelH264Status status;
        ZelUint8 ref, type;
    };
    // The header byte is one forbidden bit, two bits of ref and five of type: 0x67 is 0 11 00111,
    // so ref 3 and type 7. 0xE7 is the same with the forbidden bit set. Extra zeros before a start
    // code are accepted, but a start code with no header byte is incomplete.
    const Case cases[] = {
        {{0, 0, 0, 1, 0x67, 0x42}, true, ZEL_H264_STATUS_Success, 3, 7},
        {{0, 0, 1, 0x06, 0x05}, true, ZEL_H264_STATUS_Success, 0, 6},
        {{0, 0, 0, 0, 0, 1, 0x6F, 1}, true, ZEL_H264_STATUS_Success, 3, 15},
        {{0, 0, 1}, true, ZEL_H264_STATUS_IncompleteNalUnit, 0, 0},
        {{0, 0, 0, 0}, true, ZEL_H264_STATUS_IncompleteNalUnit, 0, 0},
        {{0, 0, 2, 0x67, 1}, true, ZEL_H264_STATUS_InvalidNalByte, 0, 0},
        {{0, 0, 1, 0xE7, 1}, true, ZEL_H264_STATUS_InvalidNalByte, 0, 0},
        {{0x41, 0x9A}, false, ZEL_H264_STATUS_Success, 2, 1},
        {{0xE7}, false, ZEL_H264_STATUS_InvalidNalByte, 0, 0},
        {{}, false, ZEL_H264_STATUS_IncompleteNalUnit, 0, 0},
    };
    for (const Case &c : cases) {
        ReaderBytes in = c.in;
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, in.data(), static_cast<ZelUint>(in.size()), 0);
        ZelUint8 ref = 0, type = 0;
        EXPECT_EQ(ZelH264HighLevelGetNalHeader(&bs, &ref, &type, c.annexB), c.status) << testing::PrintToString(c.in);
        // On a refusal ref and type are not part of what is checked.
        if (c.status == ZEL_H264_STATUS_Success) {
            EXPECT_EQ(ref, c.ref);
            EXPECT_EQ(type, c.type);
        }
    }
    // A well-formed unit, refused only because the position is set one bit into a byte: a NAL
    // header has to start on a byte boundary.
    ReaderBytes odd{0, 0, 1, 0x67, 0};
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, odd.data(), 5, 0);
    bs.bitPos = 1;
    bs.lastByteBit = 1;
    ZelUint8 ref, type;
    EXPECT_EQ(ZelH264HighLevelGetNalHeader(&bs, &ref, &type, true), ZEL_H264_STATUS_InvalidNalByte);
}

TEST(H264Reader, SvcExtensionRoundTripAndShortInput)
{
    ReaderBytes buf(16, 0);
    ZelBitstream w;
    ZelBitstreamConstruct(&w, buf.data(), 8, 0);
    // The values of the wider fields, 42, 5, 9 and 6, all differ, so fields exchanged between
    // writer and reader would show in the comparison.
    const ZelH264NalHeader in{0, 20, 1, 42, 1, 5, 9, 6, 1, 0, 1};
    ZelH264HighLevelPutNalHeaderSvcExtension(&w, &in);
    ZelBitstream r;
    // The extension is 24 bits long, so three bytes are exactly enough and the two given further
    // down are one short.
    ZelBitstreamConstruct(&r, buf.data(), 3, 0);
    ZelH264NalHeader out{};
    ASSERT_EQ(ZelH264HighLevelGetNalHeaderSvcExtension(&r, &out), ZEL_H264_STATUS_Success);
    // These two belong to the ordinary header byte, not to the extension, and are copied over so
    // that the whole records can be compared.
    out.nal_ref_idc = in.nal_ref_idc;
    out.nal_unit_type = in.nal_unit_type;
    EXPECT_EQ(0, std::memcmp(&in, &out, sizeof in));
    ZelBitstreamConstruct(&r, buf.data(), 2, 0);
    EXPECT_EQ(ZelH264HighLevelGetNalHeaderSvcExtension(&r, &out), ZEL_H264_STATUS_InvalidBitstream);
}

TEST(H264Reader, RbspExtractionCases)
{
    struct Case {
        ReaderBytes in;
        bool annexB;
        ZelH264Status status;
        ReaderBytes rbsp;
        ZelUint8 more;
    };
    // In the first row 00 00 03 01 loses its 03, and the zeros ahead of the next start code are
    // dropped as trailing. The second row shows that a following unit counts for more only if
    // there is a byte behind its header. A payload of zeros alone is incomplete, unlike the header
    // with nothing after it.
    const Case cases[] = {
        {{0, 0, 0, 1, 0x06, 0x25, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0x41, 0x9A}, true, ZEL_H264_STATUS_Success, {0x25, 0, 0, 1}, 1},
        {{0, 0, 0, 1, 0x06, 0x25, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0x41}, true, ZEL_H264_STATUS_Success, {0x25, 0, 0, 1}, 0},
        {{0x06, 0x25, 0, 0, 3, 0, 0x80}, false, ZEL_H264_STATUS_Success, {0x25, 0, 0, 0, 0x80}, 0},
        {{0x06, 0x25, 0x80, 0, 0}, false, ZEL_H264_STATUS_Success, {0x25, 0x80}, 0},
        {{0x06, 0, 0, 0, 0, 0}, false, ZEL_H264_STATUS_IncompleteNalUnit, {}, 0},
        {{0x06, 0x25, 0, 0, 2, 1}, false, ZEL_H264_STATUS_InvalidNalByte, {}, 0},
        {{0x06}, false, ZEL_H264_STATUS_Success, {}, 0}, // a header alone: an empty RBSP
        {{0x06, 0x7}, false, ZEL_H264_STATUS_Success, {0x7}, 0},
    };
    for (const Case &c : cases) {
        const RbspResult r = ExtractRbsp(c.in, c.annexB);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.in);
        if (c.status == ZEL_H264_STATUS_Success) {
            EXPECT_EQ(r.rbsp, c.rbsp) << testing::PrintToString(c.in);
            EXPECT_EQ(r.more, c.more) << testing::PrintToString(c.in);
            EXPECT_EQ(r.type, 6);
        }
    }
    // With more units the input stays on the next start code.
    const RbspResult first = ExtractRbsp(cases[0].in, true);
    // The zeros run from index 10 to 13 and the 1 is at 14, so the position is that of the
    // three-byte form 00 00 01, not of an earlier zero.
    EXPECT_EQ(first.consumed, 12u);
}

TEST(H264Reader, RbspExtractionChecksTheOutputRoom)
{
    const ReaderBytes in{0x06, 1, 2, 3, 0, 0, 3, 1, 9};
    // Nine input bytes less the header and the 03 leave seven, so this room is exact.
    EXPECT_EQ(ExtractRbsp(in, false, 7).status, ZEL_H264_STATUS_Success); // 01 02 03 00 00 01 09
    // The short rooms end in different places: before the first byte, among plain bytes, between
    // the two zeros, right after them and before the last byte.
    for (ZelUint room : {0u, 1u, 4u, 5u, 6u})
        EXPECT_EQ(ExtractRbsp(in, false, room).status, ZEL_H264_STATUS_DataBufferTooSmall) << room;
}

// Units long enough for the sixteen-byte copy, the bytes that stop it at every offset (and so at
// every place within and across the sixteen-byte steps): an emulation prevention byte, a start
// code, a forbidden 00 00 02, trailing zeros; each with its output room exact and one short.
TEST(H264Reader, RbspExtractionOfLongUnitsStopsAtEverySpecialByte)
{
    enum Kind { kEmulation, kStartCode, kForbidden, kTrailingZeros };
    // Offsets 0 to 47 cover three sixteen-byte steps. The highest byte changed is at + 2 = 49,
    // well inside the 64-byte payload.
    for (const Kind kind : {kEmulation, kStartCode, kForbidden, kTrailingZeros})
        for (ZelUint at = 0; at < 48; ++at) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " at " << at);
            ReaderBytes payload(64);
            // The values lie between 1 and 255, never 0, so the special sequence put in below is
            // the only one in the unit. For i = 7, 259 % 255 = 4 gives 5.
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = ZelUint8(1 + (i * 37) % 255);
            ReaderBytes expected = payload;
            ZelH264Status status = ZEL_H264_STATUS_Success;
            ZelUint8 more = 0;
            switch (kind) {
            case kEmulation:
                payload[at] = payload[at + 1] = 0;
                // The 03 is inserted, not written over a byte, so the input grows to 65 bytes
                // while the expected RBSP stays at 64 with its two zeros.
                payload.insert(payload.begin() + std::ptrdiff_t(at) + 2, 3);
                expected[at] = expected[at + 1] = 0;
                break;
            case kStartCode:
                payload[at] = payload[at + 1] = 0;
                payload[at + 2] = 1;
                // Only the bytes ahead of the start code belong to this unit. At least 14 bytes
                // remain behind it, so more is 1.
                expected.resize(at);
                more = 1;
                if (at == 0) status = ZEL_H264_STATUS_IncompleteNalUnit; // nothing before it
                break;
            case kForbidden:
                payload[at] = payload[at + 1] = 0;
                payload[at + 2] = 2;
                status = ZEL_H264_STATUS_InvalidNalByte;
                break;
            case kTrailingZeros:
                // Keeps at + 1 bytes that are not zero and puts nine zeros after them, all of
                // which must be gone from the result.
                payload.resize(at + 1);
                payload.insert(payload.end(), 9, 0);
                expected.resize(at + 1);
                break;
            }
            // Four bytes of start code and one of header, so payload[at] is at index 5 + at of the
            // input.
            ReaderBytes in{0, 0, 0, 1, 0x06};
            in.insert(in.end(), payload.begin(), payload.end());
            const RbspResult r = ExtractRbsp(in, true);
            ASSERT_EQ(r.status, status);
            // A refused unit has no RBSP to compare and no output size to measure.
            if (status != ZEL_H264_STATUS_Success) continue;
            EXPECT_EQ(r.rbsp, expected);
            EXPECT_EQ(r.more, more);
            if (kind == kStartCode) {
                // Reading stops on the first zero of the next start code: for at = 5 that is index
                // 10.
                EXPECT_EQ(r.consumed, 5 + at);
            }
            if (kind == kTrailingZeros) continue; // the zeros are written before they are dropped
            const ZelUint need = ZelUint(expected.size());
            // Keeps need - 1 from wrapping around, as the type is unsigned.
            if (need == 0) continue;
            EXPECT_EQ(ExtractRbsp(in, true, need).status, ZEL_H264_STATUS_Success);
            // One byte less must be refused wherever the special bytes lie, so both the block copy
            // and the bytewise steps have to respect the room.
            EXPECT_EQ(ExtractRbsp(in, true, need - 1).status, ZEL_H264_STATUS_DataBufferTooSmall);
        }
}

TEST(H264Reader, RbspFromDataBuffer)
{
    ZelDataBuffer in, out;
    ASSERT_NE(ZelDataBufferConstruct(&in, 64, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelDataBufferConstruct(&out, 64, ZelAllocatorGetDefault()), nullptr);
    // The first unit carries 05 00 00 03 00 80, which becomes five bytes once the 03 is gone. A
    // second unit, 65 88, follows its start code.
    const ZelUint8 bytes[] = {0, 0, 0, 1, 0x06, 0x05, 0, 0, 3, 0, 0x80, 0, 0, 1, 0x65, 0x88};
    std::memcpy(in.data, bytes, sizeof bytes);
    in.length = sizeof bytes;
    out.length = 0;
    // Set to values the call should replace, so that an output left unwritten would fail the
    // checks.
    ZelUint8 ref = 9, type = 9, more = 9;
    ASSERT_EQ(ZelH264HighLevelGetRbspFromDataBuffer(&in, &out, &ref, &type, &more, true), ZEL_H264_STATUS_Success);
    EXPECT_EQ(ReaderBytes(out.data, out.data + out.length), (ReaderBytes{0x05, 0, 0, 0, 0x80}));
    EXPECT_EQ(out.bitPos, 8u);
    EXPECT_EQ(type, 6);
    EXPECT_EQ(more, 1); // a start code with a header and a byte behind it

    // A header followed by zeros alone leaves no payload.
    const ZelUint8 empty[] = {0, 0, 1, 0x06, 0, 0};
    std::memcpy(in.data, empty, sizeof empty);
    in.length = sizeof empty;
    EXPECT_EQ(ZelH264HighLevelGetRbspFromDataBuffer(&in, &out, &ref, &type, &more, true), ZEL_H264_STATUS_IncompleteNalUnit);
    // The forbidden bit is set in 0xE6. This function reports it as an incomplete unit, whereas
    // ZelH264HighLevelGetNalHeader gives InvalidNalByte for such a byte.
    const ZelUint8 forbidden[] = {0, 0, 1, 0xE6, 1, 2};
    std::memcpy(in.data, forbidden, sizeof forbidden);
    in.length = sizeof forbidden;
    EXPECT_EQ(ZelH264HighLevelGetRbspFromDataBuffer(&in, &out, &ref, &type, &more, true), ZEL_H264_STATUS_IncompleteNalUnit);
    // Here the header is good and 00 00 02 stands in the payload, which does come back as
    // InvalidNalByte.
    const ZelUint8 broken[] = {0, 0, 1, 0x06, 5, 0, 0, 2, 1};
    std::memcpy(in.data, broken, sizeof broken);
    in.length = sizeof broken;
    EXPECT_EQ(ZelH264HighLevelGetRbspFromDataBuffer(&in, &out, &ref, &type, &more, true), ZEL_H264_STATUS_InvalidNalByte);
    ZelDataBuffer small;
    ASSERT_NE(ZelDataBufferConstruct(&small, 1, ZelAllocatorGetDefault()), nullptr);
    small.length = 0;
    // Two payload bytes for a buffer of one. The refusal must leave length at 0, so that no
    // partial unit is taken for a result.
    const ZelUint8 two[] = {0, 0, 1, 0x06, 5, 6};
    std::memcpy(in.data, two, sizeof two);
    in.length = sizeof two;
    EXPECT_EQ(ZelH264HighLevelGetRbspFromDataBuffer(&in, &small, &ref, &type, &more, true), ZEL_H264_STATUS_DataBufferTooSmall);
    EXPECT_EQ(small.length, 0u);
    ZelDataBufferDestruct(&small);
    // The length is far beyond the 64 bytes allocated, so it has to be refused before any data is
    // read.
    in.length = 100001;
    EXPECT_EQ(ZelH264HighLevelGetRbspFromDataBuffer(&in, &out, &ref, &type, &more, true), ZEL_H264_STATUS_BitstreamTooLarge);
    ZelDataBufferDestruct(&in);
    ZelDataBufferDestruct(&out);
}

TEST(H264Reader, SpsRefusalsWithTheirStatuses)
{
    struct Case {
        const char *what;
        // Writes the fields up to the one under test; Read then closes the SPS. A row with a
        // status of its own therefore needs the refusal at that very field, as little or nothing
        // valid follows it.
        std::function<void(SpsBits &)> build;
        ZelH264SpsStatus status;
    };
    // The refused values lie just past a limit: ids end at 31, log2_max_frame_num_minus4 at 12,
    // the order count cycle at 255 and the reference frames at 16. A depth field of 2 means 10
    // bits.
    const Case cases[] = {
        {"valid baseline", [](SpsBits &b) { SpsTail(SpsHead(b, 66).ue(2)); }, ZEL_H264_SPS_STATUS_Ok},
        {"valid high", [](SpsBits &b) { SpsTail(SpsHead(b, 100).ue(2)); }, ZEL_H264_SPS_STATUS_Ok},
        {"sps id 32", [](SpsBits &b) { b.u(66, 8).u(0, 8).u(30, 8).ue(32); }, ZEL_H264_SPS_STATUS_InvalidSpsId},
        {"chroma 2", [](SpsBits &b) { b.u(100, 8).u(0, 8).u(30, 8).ue(0).ue(2); }, ZEL_H264_SPS_STATUS_UnsupportedChromaFormat},
        {"luma depth", [](SpsBits &b) { b.u(100, 8).u(0, 8).u(30, 8).ue(0).ue(1).ue(2); }, ZEL_H264_SPS_STATUS_UnsupportedLumaBitDepth},
        {"chroma depth", [](SpsBits &b) { b.u(110, 8).u(0, 8).u(30, 8).ue(0).ue(1).ue(0).ue(1); }, ZEL_H264_SPS_STATUS_UnsupportedChromaBitDepth},
        {"bypass", [](SpsBits &b) { b.u(122, 8).u(0, 8).u(30, 8).ue(0).ue(1).ue(0).ue(0).u(1, 1); }, ZEL_H264_SPS_STATUS_TransformBypass},
        {"frame num 13", [](SpsBits &b) { b.u(66, 8).u(0, 8).u(30, 8).ue(0).ue(13); }, ZEL_H264_SPS_STATUS_MaxFrameNumTooLarge},
        {"poc type 3", [](SpsBits &b) { b.u(66, 8).u(0, 8).u(30, 8).ue(0).ue(0).ue(3); }, ZEL_H264_SPS_STATUS_GeneralError},
        {"poc cycle 256", [](SpsBits &b) { b.u(66, 8).u(0, 8).u(30, 8).ue(0).ue(0).ue(1).u(0, 1).ue(0).ue(0).ue(256); }, ZEL_H264_SPS_STATUS_GeneralError},
        {"17 refs", [](SpsBits &b) { SpsHead(b, 66).ue(2).ue(17); }, ZEL_H264_SPS_STATUS_GeneralError},
        {"field coding", [](SpsBits &b) { SpsTail(SpsHead(b, 66).ue(2), 0); }, ZEL_H264_SPS_STATUS_FieldCoding},
        {"cpb count 32", [](SpsBits &b) {
             // The same fields as SpsTail writes, but with the VUI flag 1 at the end, so the VUI
             // follows directly.
             SpsHead(b, 66).ue(2).ue(1).u(0, 1).ue(19).ue(14).u(1, 1).u(1, 1).u(0, 1).u(1, 1);
             // cpb_cnt_minus1 may be 31 at most, which is 32 entries. A larger count must be
             // refused before the loop that fills the entry arrays.
             b.u(0, 5).u(1, 1).ue(32).u(0, 8); // no aspect/overscan/signal/chroma/timing, NAL HRD
         }, ZEL_H264_SPS_STATUS_GeneralError},
        {"ue with 32 zeros", [](SpsBits &b) { b.u(66, 8).u(0, 8).u(30, 8).u(0, 32).u(1, 1); }, ZEL_H264_SPS_STATUS_GeneralError},
    };
    for (const Case &c : cases) {
        SpsBits b;
        c.build(b);
        ZelH264Sps sps;
        // A known pattern in every byte makes visible which fields the reader has written.
        std::memset(&sps, 0x5A, sizeof sps);
        EXPECT_EQ(b.Read(&sps), c.status) << c.what;
        // The level comes before the id in the stream and has been read as 30 by then, yet the
        // record must not show it: nothing is stored until the id has been accepted.
        if (c.status == ZEL_H264_SPS_STATUS_InvalidSpsId) {
            EXPECT_EQ(sps.level_idc, 0x5A) << "the record stays as it was";
        }
    }
}

TEST(H264Reader, SpsReadsStopAtTheRbspEnd)
{
    // Every prefix of a valid SPS with VUI and HRD is refused with the general error.
    ZelH264Sps sps;
    ZelH264HighLevelInitSps(&sps, 100, 3, false, 1280, 720, 80, 45, 3, 33333333, 0);
    // The optional parts are switched on to make the SPS long, so that the cuts fall into the VUI
    // and HRD fields as well as the basic ones.
    sps.vui_parameters_present_flag = 1;
    sps.vui.timing_info_present_flag = 1;
    sps.vui.num_units_in_tick = 1;
    sps.vui.time_scale = 60;
    sps.vui.nal_hrd_parameters_present_flag = 1;
    // A count of 1 means two entries, so the value at index 1 below is written and read back.
    sps.vui.nalHrd.cpb_cnt_minus1 = 1;
    sps.vui.nalHrd.bit_rate_value_minus1[1] = 123456;
    sps.vui.bitstream_restriction_flag = 1;
    sps.vui.max_dec_frame_buffering = 3;
    ReaderBytes buf(256, 0);
    ZelBitstream w;
    ZelBitstreamConstruct(&w, buf.data(), 200, 0);
    const ZelUint bits = ZelH264HighLevelPutSpsRbsp(&w, &sps);
    const ZelUint len = bits / 8;
    // Runs from no bytes at all to the complete SPS, the one length that must parse.
    for (ZelUint cut = 0; cut <= len; ++cut) {
        ReaderBytes exact(buf.begin(), buf.begin() + cut); // a block of exactly the bytes given
        ZelBitstream r;
        ZelBitstreamConstruct(&r, exact.data(), cut, 0);
        ZelH264Sps got;
        ZelUint read = 0;
        const ZelH264SpsStatus st = ZelH264HighLevelGetSpsRbsp(&r, &got, false, &read);
        // The last byte holds the stop bit, so even the prefix that is a single byte short has to
        // fail.
        if (cut == len) {
            EXPECT_EQ(st, ZEL_H264_SPS_STATUS_Ok);
            EXPECT_EQ(read, bits);
            EXPECT_EQ(got.vui.nalHrd.bit_rate_value_minus1[1], 123456u);
        } else {
            EXPECT_EQ(st, ZEL_H264_SPS_STATUS_GeneralError) << cut;
        }
    }
}

TEST(H264Reader, SubsetSpsRoundTripsThroughWriterAndReader)
{
    struct Case {
        ZelUint8 profile;
        ZelUint8 ess;
        ZelInt16 offsets[4];
        ZelUint8 tcoeff;
    };
    // Profiles 83 and 86 are written as a subset SPS with the scalability fields, 66 and 100 as a
    // plain one. The offsets include both ends of the 16-bit range, -32768 and 32767.
    const Case cases[] = {
        {83, 0, {0, 0, 0, 0}, 0},
        {83, 1, {0, 1, -1, 0}, 1},
        {86, 1, {-32768, 32767, 7, -7}, 0},
        {86, 2, {0, 0, 0, 0}, 1},
        {66, 0, {0, 0, 0, 0}, 0},
        {100, 0, {0, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        ZelH264Sps in;
        ZelH264HighLevelInitSps(&in, c.profile, 7, false, 636, 356, 40, 23, 4, 33333333, 1);
        const bool subset = c.profile == 83 || c.profile == 86;
        if (subset) {
            in.extended_spatial_scalability_idc = c.ess;
            // The reference-layer phases and offsets are in the stream only when this value is 1.
            // With another value, numbers set here would be lost and the comparison would fail.
            if (c.ess == 1) {
                in.seq_ref_layer_chroma_phase_x_plus1_flag = 0;
                in.seq_ref_layer_chroma_phase_y_plus1 = 2;
                in.seq_scaled_ref_layer_left_offset = c.offsets[0];
                in.seq_scaled_ref_layer_top_offset = c.offsets[1];
                in.seq_scaled_ref_layer_right_offset = c.offsets[2];
                in.seq_scaled_ref_layer_bottom_offset = c.offsets[3];
            }
            in.seq_tcoeff_level_prediction_flag = c.tcoeff;
            // The adaptive flag is coded only when the flag above it is 1, so the two are given
            // the same value.
            in.adaptive_tcoeff_level_prediction_flag = c.tcoeff;
            in.slice_header_restriction_flag = 1;
        } else {
            // The SVC fields are not carried: the reader leaves them 0.
            in.inter_layer_deblocking_filter_control_present_flag = 0;
            in.chroma_phase_x_plus1_flag = in.chroma_phase_y_plus1 = 0;
            in.seq_ref_layer_chroma_phase_x_plus1_flag = in.seq_ref_layer_chroma_phase_y_plus1 = 0;
        }
        in.vui_parameters_present_flag = 1;
        in.vui.aspect_ratio_info_present_flag = 1;
        // 255 is Extended_SAR, the one value with which sar_width and sar_height are coded.
        in.vui.aspect_ratio_idc = 255;
        in.vui.sar_width = 4;
        in.vui.sar_height = 3;
        in.vui.vcl_hrd_parameters_present_flag = 1;
        // The largest count allowed, so all 32 entries are used and the last one, at index 31, is
        // checked by the next line.
        in.vui.vclHrd.cpb_cnt_minus1 = 31;
        // The largest number ue(v) can carry in 32 bits: 31 zeros followed by 32 ones.
        in.vui.vclHrd.cpb_size_value_minus1[31] = 0xFFFFFFFEu;
        in.vui.vclHrd.cbr_flag[30] = 1;
        in.vui.vclHrd.time_offset_length = 24;
        in.vui.low_delay_hrd_flag = 1;
        ReaderBytes buf(1024, 0);
        ZelBitstream w;
        ZelBitstreamConstruct(&w, buf.data(), 1000, 0);
        // Written without a start code, so buf[0] is the NAL header byte.
        const ZelUint bits = ZelH264HighLevelPutSps(&w, &in, false);
        ASSERT_GT(bits, 0u);
        EXPECT_EQ(buf[0] & 31, subset ? 15 : 7);
        ZelBitstream r;
        // The reader expects the RBSP alone, so the header byte is stepped over; for the same
        // reason the bit count below is 8 less.
        ZelBitstreamConstruct(&r, buf.data() + 1, bits / 8 - 1, 0);
        ZelH264Sps out;
        ZelUint read = 0;
        ASSERT_EQ(ZelH264HighLevelGetSpsRbsp(&r, &out, subset, &read), ZEL_H264_SPS_STATUS_Ok) << int(c.profile);
        EXPECT_EQ(read, bits - 8);
        if (c.profile == 86 && c.ess != 1) {
            // Without ess 1 the reference-layer phases take the layer's own.
            in.seq_ref_layer_chroma_phase_x_plus1_flag = in.chroma_phase_x_plus1_flag;
            in.seq_ref_layer_chroma_phase_y_plus1 = in.chroma_phase_y_plus1;
        }
        // Compares every byte of the records, so a field the reader fails to set, or sets without
        // its being in the stream, also counts as a difference.
        EXPECT_EQ(0, std::memcmp(&in, &out, sizeof in)) << int(c.profile) << " ess " << int(c.ess);
    }
}

TEST(H264Reader, ScalingListsAreParsedAndSkipped)
{
    SpsBits b;
    // Ends with the scaling matrix flag set to 1, so the eight list flags come next.
    b.u(100, 8).u(0, 8).u(40, 8).ue(0).ue(1).ue(0).ue(0).u(0, 1).u(1, 1);
    b.u(1, 1); // list 0: delta 8 then 0 ends it (next scale 0)
    // An se(v) value v above 0 is coded as ue 2v - 1, otherwise as -2v: 8 becomes 15, 16 becomes
    // 31 and -32 becomes 64. The scale starts at 8, so these steps give 16, 32 and 0.
    ZelPutUe32(&b.bs, 15); // se(8)
    ZelPutUe32(&b.bs, 31); // se(16): next = 32
    ZelPutUe32(&b.bs, 64); // se(-32): next = 0, the list ends
    b.u(0, 7);             // lists 1 to 7 absent
    SpsTail(b.ue(0).ue(2));
    ZelH264Sps sps;
    ASSERT_EQ(b.Read(&sps), ZEL_H264_SPS_STATUS_Ok);
    EXPECT_EQ(sps.seq_scaling_matrix_present_flag, 1);
    EXPECT_EQ(sps.seq_scaling_list_present_flag[0], 1);
    // The record keeps the deltas as they were read, not the scales 16, 32 and 0 they add up to.
    // Entries after the end of the list are 0.
    EXPECT_EQ(sps.scalingList4x4[0][0], 8);
    EXPECT_EQ(sps.scalingList4x4[0][1], 16);
    EXPECT_EQ(sps.scalingList4x4[0][2], -32);
    EXPECT_EQ(sps.scalingList4x4[0][3], 0);
    // The width comes after the lists, so the right value shows that exactly the bits of the lists
    // were consumed.
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, 19);
}

TEST(H264Reader, PicOrderCountType1SumsTheCycle)
{
    SpsBits b;
    // Ends with pic_order_cnt_type 1 and delta_pic_order_always_zero_flag; the offsets, the cycle
    // length and the cycle itself follow.
    b.u(66, 8).u(0, 8).u(30, 8).ue(0).ue(0).ue(1).u(1, 1);
    ZelPutUe32(&b.bs, 3);           // offset_for_non_ref_pic 2
    ZelPutUe32(&b.bs, 4);           // offset_for_top_to_bottom_field -2
    b.ue(3);
    // An odd code k stands for (k + 1) / 2, so 4294967293 gives 2147483647, the largest positive
    // value.
    ZelPutUe32(&b.bs, 0xFFFFFFFDu); // 2^31 - 1
    ZelPutUe32(&b.bs, 1);           // 1: the sum wraps
    ZelPutUe32(&b.bs, 10);          // -5
    SpsTail(b);
    ZelH264Sps sps;
    ASSERT_EQ(b.Read(&sps), ZEL_H264_SPS_STATUS_Ok);
    EXPECT_EQ(sps.offset_for_non_ref_pic, 2);
    EXPECT_EQ(sps.offset_for_top_to_bottom_field, -2);
    EXPECT_EQ(sps.num_ref_frames_in_pic_order_cnt_cycle, 3);
    EXPECT_EQ(sps.offset_for_ref_frame[0], 2147483647);
    // The sum is kept modulo 2^32: 2147483647 + 1 becomes 0x80000000, and taking 5 away gives
    // 0x7FFFFFFB, which is 2147483643. It has to be added up unsigned, as signed overflow is
    // undefined.
    EXPECT_EQ(sps.expectedDeltaPerPicOrderCntCycle, static_cast<ZelInt32>(0x80000000u - 5u));
}

TEST(H264Reader, EscapedAnnexBUnitsComeBackThroughExtraction)
{
    // Timing fields of 1 and 0 and long zero-led codes put runs of zero bytes into the SPS; the
    // pass escapes them after the start code, and extraction undoes it.
    ZelH264Sps in;
    ZelH264HighLevelInitSps(&in, 100, 1, false, 176, 144, 11, 9, 1, 33333333, 0);
    in.vui_parameters_present_flag = 1;
    in.vui.timing_info_present_flag = 1;
    in.vui.num_units_in_tick = 1;
    // 32 zero bits right after the value 1, so at least three whole zero bytes lie in the stream
    // at any bit alignment.
    in.vui.time_scale = 0;
    in.vui.nal_hrd_parameters_present_flag = 1;
    // Coded as 31 zeros, a 1 and 31 more zeros, which gives two long zero runs in one field.
    in.vui.nalHrd.bit_rate_value_minus1[0] = 0x7FFFFFFFu;
    in.vui.nalHrd.cpb_size_value_minus1[0] = 0x10000u;
    ReaderBytes buf(512, 0);
    ZelBitstream w;
    ZelBitstreamConstruct(&w, buf.data(), 400, 0);
    ZelH264HighLevelPutSps(&w, &in, true);
    const ZelUint before = w.bytePos;
    w.escapePos = 4; // the start code is not escaped
    ASSERT_EQ(ZelH264HighLevelInsertEmulationPrevention(&w), ZEL_H264_STATUS_Success);
    ASSERT_GT(w.bytePos, before) << "the fields made bytes to escape";
    // After escaping, no two zeros may be followed by 0, 1 or 2. A 3 is allowed, being the
    // inserted byte.
    for (ZelUint i = 4; i + 2 < w.bytePos; ++i)
        EXPECT_FALSE(buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] <= 2) << "at " << i;

    // Two units back to back: the second, escaped after its own start code, is found behind
    // the first.
    const ZelUint second = w.bytePos;
    ZelH264HighLevelPutSps(&w, &in, true);
    // Both pieces of the escaping state are set by hand for the new unit: the place to start, past
    // its four-byte start code, and the count of zeros, which must not carry over from the bytes
    // before.
    w.escapePos = second + 4;
    w.zeroRun = 0;
    ASSERT_EQ(ZelH264HighLevelInsertEmulationPrevention(&w), ZEL_H264_STATUS_Success);
    ReaderBytes stream(buf.begin(), buf.begin() + w.bytePos);
    ZelBitstream src;
    ZelBitstreamConstruct(&src, stream.data(), static_cast<ZelUint>(stream.size()), 0);
    ReaderBytes rbsp(512, 0);
    ZelBitstream out;
    ZelBitstreamConstruct(&out, rbsp.data(), 512, 0);
    ZelUint8 ref = 0, type = 0, more = 0;
    // Stops at the second start code and leaves src there, which the last extraction depends on.
    ASSERT_EQ(ZelH264HighLevelGetRbsp(&src, &out, &ref, &type, &more, true), ZEL_H264_STATUS_Success);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(more, 1);
    ZelBitstream r;
    ZelBitstreamConstruct(&r, rbsp.data(), out.size, 0);
    ZelH264Sps back;
    ZelUint bits = 0;
    ASSERT_EQ(ZelH264HighLevelGetSpsRbsp(&r, &back, false, &bits), ZEL_H264_SPS_STATUS_Ok);
    // The parser used up the whole RBSP, so no escape byte was left in it and none of its own
    // bytes was lost.
    EXPECT_EQ(bits, 8 * out.size);
    // The reader does not carry the SVC fields of a plain SPS.
    in.inter_layer_deblocking_filter_control_present_flag = 0;
    in.chroma_phase_x_plus1_flag = in.chroma_phase_y_plus1 = 0;
    in.seq_ref_layer_chroma_phase_x_plus1_flag = in.seq_ref_layer_chroma_phase_y_plus1 = 0;
    EXPECT_EQ(0, std::memcmp(&in, &back, sizeof in));
    // Only the output is set up again; src goes on from the second unit, after which nothing is
    // left and more is 0.
    ZelBitstreamConstruct(&out, rbsp.data(), 512, 0);
    EXPECT_EQ(ZelH264HighLevelGetRbsp(&src, &out, &ref, &type, &more, true), ZEL_H264_STATUS_Success);
    EXPECT_EQ(more, 0);
}
