// The H.264 and SVC RTP payload format on hand-made packets: classification, the SVC header,
// PACSI, STAP-A and FU-A built and split, layer information and the intra test, and every
// constructor and builder under the refusing allocator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

using RtpBytes = std::vector<ZelUint8>;

// Each test runs inside its own initialise and uninitialise pair, and buffers made with Buf are
// released before the module goes. ledger_ is declared ahead of held_ and so is destroyed after
// it.
class H264Rtp : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264PayloadInitialize()); }
    void TearDown() override
    {
        for (auto &b : held_) ZelDataBufferDestruct(&b);
        held_.clear();
        ZelH264PayloadUninitialize();
    }
    // A buffer holding the bytes, released at teardown.
    ZelDataBuffer *Buf(const RtpBytes &bytes)
    {
        // Buf hands out pointers into held_, so the vector must not move its elements. Room for 64
        // is reserved on the first call and later calls change nothing; a test that needs more
        // than 64 buffers must raise the number, or its earlier pointers dangle.
        held_.reserve(64);
        held_.emplace_back();
        ZelDataBuffer *b = &held_.back();
        // An empty packet still gets a capacity of 1, while its length stays 0, which is what the
        // parsers are to see.
        EXPECT_NE(ZelDataBufferConstruct(b, bytes.empty() ? 1 : bytes.size(), ledger_), nullptr);
        ZelDataBufferWriteBytes(b, bytes.data(), ZelUint(bytes.size()));
        b->bitPos = 0;
        return b;
    }
    // Copies length bytes from the start of the data, whatever bitPos is.
    static RtpBytes Of(const ZelDataBuffer *b) { return RtpBytes(b->data, b->data + b->length); }

    ZelLedgerAllocator ledger_;
    std::vector<ZelDataBuffer> held_;
};

// An SVC header's four bytes: F 0, NRI, type, then I, PRID, N, DID, QID, TID, U, D, O, 11.
RtpBytes SvcHeader(ZelUint8 nri, ZelUint8 type, ZelUint8 idr, ZelUint8 did, ZelUint8 qid, ZelUint8 tid)
{
    // PRID is fixed at 5, N, U and D at 0 and O at 1. SvcHeader(3, 20, 1, 1, 0, 2) gives 74 C5 10
    // 47: 0x74 is NRI 3 with type 20, 0xC5 the extension flag, IDR and PRID 5, 0x10 DID 1 with QID
    // 0, and 0x47 TID 2 with O and the two reserved ones.
    return {ZelUint8(nri << 5 | type), ZelUint8(0x80 | idr << 6 | 5), ZelUint8(did << 4 | qid), ZelUint8(tid << 5 | 0x04 | 3)};
}

RtpBytes Cat(std::initializer_list<RtpBytes> parts)
{
    RtpBytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Puts the two-byte big-endian size before a unit, the form in which STAP-A and PACSI packets
// carry theirs: 68 CE becomes 00 02 68 CE.
RtpBytes Sized(const RtpBytes &nal) { return Cat({{ZelUint8(nal.size() >> 8), ZelUint8(nal.size())}, nal}); }

TEST_F(H264Rtp, ClassifiesEveryEffectiveTypeAndNamesEachPacketType)
{
    // The type is the low five bits of the first byte. Type 31 needs a second byte, whose upper
    // five bits hold a subtype that is added to 32: 1 << 3 gives 33 and 2 << 3 gives 34. Without
    // that byte, or with another subtype, the packet is unknown.
    const struct {
        RtpBytes bytes;
        ZelH264PacketType type;
    } cases[] = {
        {{}, ZEL_H264PACKETTYPE_Unknown},          {{0x00}, ZEL_H264PACKETTYPE_Unknown},
        {{0x65}, ZEL_H264PACKETTYPE_SingleVclNalUnit}, {{0x41}, ZEL_H264PACKETTYPE_SingleVclNalUnit},
        {{0x67}, ZEL_H264PACKETTYPE_SingleNonVclNalUnit}, {{0x6E}, ZEL_H264PACKETTYPE_SingleNonVclNalUnit},
        {{0x74}, ZEL_H264PACKETTYPE_SingleVclNalUnit},    {{0x75}, ZEL_H264PACKETTYPE_SingleNonVclNalUnit},
        {{0x78}, ZEL_H264PACKETTYPE_StapA},  {{0x7C}, ZEL_H264PACKETTYPE_FuA},   {{0x7E}, ZEL_H264PACKETTYPE_Pacsi},
        {{0x79}, ZEL_H264PACKETTYPE_StapB},  {{0x7D}, ZEL_H264PACKETTYPE_FuB},
        {{0x7F}, ZEL_H264PACKETTYPE_Unknown},                    // Type 31 alone
        {{0x7F, 1 << 3}, ZEL_H264PACKETTYPE_EmptyNalUnit},      // subtype 1
        {{0x7F, 2 << 3}, ZEL_H264PACKETTYPE_NiMtap},            // subtype 2
        {{0x7F, 0 << 3}, ZEL_H264PACKETTYPE_Unknown},           // 32
        {{0x7F, 3 << 3}, ZEL_H264PACKETTYPE_Unknown},           // 35
    };
    for (const auto &c : cases) EXPECT_EQ(ZelH264RtpPacketGetType(Buf(c.bytes)), c.type) << testing::PrintToString(c.bytes);
    EXPECT_STREQ(ZelH264PacketTypeGetString(ZEL_H264PACKETTYPE_StapA), "STAP-A");
    EXPECT_STREQ(ZelH264PacketTypeGetString(ZEL_H264PACKETTYPE_EmptyNalUnit), "empty NAL unit");
    EXPECT_STREQ(ZelH264PacketTypeGetString(ZEL_H264PACKETTYPE_NiMtap), "NI-MTAP");
    EXPECT_STREQ(ZelH264PacketTypeGetString(ZEL_H264PACKETTYPE_SingleNonVclNalUnit), "single non-VCL NAL unit");
    // Values that are no packet type still give a printable string, so callers can log whatever
    // they hold.
    EXPECT_STREQ(ZelH264PacketTypeGetString(31), "unknown H.264 packet type");
    EXPECT_STREQ(ZelH264PacketTypeGetString(0), "unknown H.264 packet type");
}

TEST_F(H264Rtp, SvcHeaderReadsEveryFieldAndRefusesBrokenMarkers)
{
    ZelH264SvcNalHeader h{};
    // The bytes are F4 EA B5 BF. 0xF4 is F 1, NRI 3, type 20; 0xEA the extension flag, IDR 1 and
    // PRID 0x2A; 0xB5 N 1, DID 3, QID 5; 0xBF TID 5, then U, D, O and both reserved bits set. A
    // set F bit is reported, not refused.
    ZelDataBuffer *b = Buf({0xF4, 0xC0 | 0x2A, 0x80 | 0x35, 0xA0 | 0x10 | 0x08 | 0x04 | 3});
    ASSERT_NE(ZelH264SvcRtpPacketGetNalHeader(&h, b), nullptr);
    EXPECT_EQ(b->bitPos, 0u); // the buffer itself is not moved
    EXPECT_EQ(h.forbidden_zero_bit, 1);
    EXPECT_EQ(h.nal_ref_idc, 3);
    EXPECT_EQ(h.nal_unit_type, 20);
    EXPECT_EQ(h.idr_flag, 1);
    EXPECT_EQ(h.priority_id, 0x2A);
    EXPECT_EQ(h.no_inter_layer_pred_flag, 1);
    EXPECT_EQ(h.dependency_id, 3);
    EXPECT_EQ(h.quality_id, 5);
    EXPECT_EQ(h.temporal_id, 5);
    EXPECT_EQ(h.use_ref_base_pic_flag, 1);
    EXPECT_EQ(h.discardable_flag, 1);
    EXPECT_EQ(h.output_flag, 1);
    // The reading variant does move the buffer: 32 bits for the header, with the fifth byte left
    // for whoever reads next.
    ZelDataBuffer *r = Buf({0x74, 0x80, 0x00, 0x03, 0xFF});
    ASSERT_NE(ZelH264SvcRtpReadNalHeader_(&h, r), nullptr);
    EXPECT_EQ(r->bitPos, 32u);
    EXPECT_EQ(ZelH264SvcRtpPacketGetNalHeader(&h, Buf({0x74, 0x00, 0x00, 0x03})), nullptr); // svc_extension_flag 0
    EXPECT_EQ(ZelH264SvcRtpPacketGetNalHeader(&h, Buf({0x74, 0x80, 0x00, 0x02})), nullptr); // reserved bits 10
    EXPECT_EQ(ZelH264SvcRtpPacketGetNalHeader(&h, Buf({0x74, 0x80, 0x00})), nullptr);       // short
    // Written back bit for bit, also behind an odd bit position.
    ZelH264SvcNalHeader w{};
    ASSERT_NE(ZelH264SvcRtpPacketGetNalHeader(&w, Buf({0xF4, 0xEA, 0xB5, 0xBF})), nullptr);
    ZelDataBuffer out;
    // Starts without capacity, so the writer has to get its memory through the allocator it is
    // given.
    ZelDataBufferConstruct(&out, 0, ledger_);
    ASSERT_TRUE(ZelH264SvcRtpWriteNalHeader_(&w, &out, ledger_));
    EXPECT_EQ(Of(&out), (RtpBytes{0xF4, 0xEA, 0xB5, 0xBF}));
    ZelDataBufferDestruct(&out);
}

TEST_F(H264Rtp, PacsiSizesFollowYAndTAndDoncIsDroppedWhenWrittenBack)
{
    // The PACSI unit has the NRI, IDR flag and layer numbers of the slice it precedes; just the
    // type differs, 30 against 20.
    const RtpBytes hdr = SvcHeader(3, 30, 1, 1, 0, 2);
    const RtpBytes slice = Cat({SvcHeader(3, 20, 1, 1, 0, 2), {0xAA, 0xBB}});
    const struct {
        ZelUint8 flags;
        RtpBytes fields;
        // Bytes before the first size field: four of header and one of flags, three more with Y
        // (TL0PICIDX and a 16-bit IDRPICID) and two more with T. The last row has both, 4 + 1 + 3
        // + 2 = 10.
        std::size_t headSize;
    } cases[] = {
        {0x80 | 0x01, {}, 5},                       // Y 0, T 0
        {0x40 | 0x02, {0x07, 0x12, 0x34}, 8},       // Y 1
        {0x20, {0x99, 0x98}, 7},                    // T 1: two DONC bytes
        {0x60 | 0x10, {0x07, 0x12, 0x34, 0x55, 0x66}, 10},
    };
    for (const auto &c : cases) {
        const RtpBytes packet = Cat({hdr, {c.flags}, c.fields, Sized(slice), Sized({0x68, 0xCE})});
        // Checks the table itself before the parser is blamed. The slice has 6 bytes and the sized
        // 68 CE has 4, so the first row makes 5 + 2 + 6 + 4 = 17.
        EXPECT_EQ(packet.size(), c.headSize + 2 + slice.size() + 4);
        ZelH264SvcPacsi p;
        ZelH264SvcPacsiConstruct(&p, ledger_);
        ASSERT_NE(ZelH264SvcRtpPacketParsePacsi(&p, Buf(packet), ledger_), nullptr) << int(c.flags);
        EXPECT_EQ(p.header.nal_unit_type, 30);
        EXPECT_EQ(p.header.temporal_id, 2);
        // X is the top flag bit, then Y, T and A; S and E are the lowest two. T has no check of
        // its own here, but a wrong reading of it would shift the units compared below.
        EXPECT_EQ(p.X, (c.flags >> 7) & 1);
        EXPECT_EQ(p.Y, (c.flags >> 6) & 1);
        EXPECT_EQ(p.A, (c.flags >> 4) & 1);
        EXPECT_EQ(p.S, (c.flags >> 1) & 1);
        EXPECT_EQ(p.E, c.flags & 1);
        // With Y 0 the two fields are not in the packet and must read as 0.
        EXPECT_EQ(p.TL0PICIDX, p.Y ? 7 : 0);
        EXPECT_EQ(p.IDRPICID, p.Y ? 0x1234 : 0);
        ASSERT_EQ(p.nalUnits.end - p.nalUnits.begin, 2);
        EXPECT_EQ(Of(&p.nalUnits.begin[0]), slice);
        EXPECT_EQ(Of(&p.nalUnits.begin[1]), (RtpBytes{0x68, 0xCE}));
        // Written back: T and DONC gone, the rest the same.
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, ledger_);
        ASSERT_TRUE(ZelH264SvcRtpPacketBuildPacsi(&p, &out, ledger_));
        // Clearing 0x20 turns the last row's flags from 0x70 into 0x50. Its 07 12 34 stays and the
        // DONC bytes 55 66 disappear, so the written packet is two bytes shorter than the parsed
        // one.
        RtpBytes expected = Cat({hdr, {ZelUint8(c.flags & ~0x20)}});
        if (p.Y) expected.insert(expected.end(), {0x07, 0x12, 0x34});
        expected = Cat({expected, Sized(slice), Sized({0x68, 0xCE})});
        EXPECT_EQ(Of(&out), expected);
        ZelDataBufferDestruct(&out);
        ZelH264SvcPacsiDestruct(&p);
    }
    // Broken units: a trailing byte, a zero size, a size beyond the end, a short Y field.
    for (const RtpBytes &bad : {Cat({hdr, {0x00}, Sized({0x65}), {0x00}}), Cat({hdr, {0x00}, {0x00, 0x00}}),
                                Cat({hdr, {0x00}, {0x00, 0x05, 0x65}}), Cat({hdr, {0x40, 0x01, 0x02}})}) {
        ZelH264SvcPacsi p;
        ZelH264SvcPacsiConstruct(&p, ledger_);
        EXPECT_EQ(ZelH264SvcRtpPacketParsePacsi(&p, Buf(bad), ledger_), nullptr) << testing::PrintToString(bad);
        // A refused packet must leave no units behind, not even in the first case, where the unit
        // 0x65 is whole and the stray byte comes after it. The structure still has to be
        // destructed by the caller.
        EXPECT_EQ(p.nalUnits.begin, p.nalUnits.end);
        ZelH264SvcPacsiDestruct(&p);
    }
}

TEST_F(H264Rtp, StapABuildsWithLargestNriAndAnyFAndSplitsBack)
{
    ZelVector_ZelDataBuffer v;
    ZelVector_ZelDataBufferConstruct(&v, ledger_);
    // The header byte takes its parts from different units. Here a is F 0 with NRI 1, b (0xC5) is
    // F 1 with NRI 2, and the PACSI unit is F 0 with NRI 1, so the result is 0x80 | 0x40 | 24 =
    // 0xD8.
    const RtpBytes a = {0x21, 0x01, 0x02}, b = {0xC5, 0x03}, pacsi = Cat({SvcHeader(1, 30, 0, 0, 0, 1), {0x00}});
    // The PACSI unit goes in first, the one place where the builder accepts it.
    for (const RtpBytes *n : {&pacsi, &a, &b}) ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&v, Buf(*n)));
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, ledger_);
    ASSERT_TRUE(ZelH264RtpPacketBuildStapA(&v, &out, ledger_));
    EXPECT_EQ(Of(&out), Cat({{0x80 | 0x40 | 24}, Sized(pacsi), Sized(a), Sized(b)}));
    ZelVector_ZelDataBuffer parts;
    ZelVector_ZelDataBufferConstruct(&parts, ledger_);
    ASSERT_TRUE(ZelH264RtpPacketParseStapA(&out, &parts));
    ASSERT_EQ(parts.end - parts.begin, 3);
    EXPECT_EQ(Of(&parts.begin[1]), a);
    // The parts share the packet's memory, so splitting costs no copy of the payload; writing into
    // one would change the packet as well.
    EXPECT_EQ(parts.begin[2].impl, out.impl); // a fragment of the packet, nothing copied
    // A PACSI unit in second place is refused with the types and its position.
    {
        // The inner scope ends the capture with this case. Positions in the message count from 0,
        // so unit 1 is the second.
        ZelLogCapture log("all@ZelH264Payload");
        ZelVector_ZelDataBuffer w;
        ZelVector_ZelDataBufferConstruct(&w, ledger_);
        for (const RtpBytes *n : {&a, &pacsi}) ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&w, Buf(*n)));
        EXPECT_FALSE(ZelH264RtpPacketBuildStapA(&w, &out, ledger_));
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].message, "Bad NAL type 30 (30) for NAL unit 1 of STAP");
        ZelVector_ZelDataBufferDestruct(&w);
    }
    // An empty vector gives the header byte alone.
    ZelVector_ZelDataBuffer none;
    ZelVector_ZelDataBufferConstruct(&none, ledger_);
    // The buffer still holds the first packet; the builder must replace it, not append to it. With
    // no unit to take F or NRI from, both stay 0 and 24 is left.
    ASSERT_TRUE(ZelH264RtpPacketBuildStapA(&none, &out, ledger_));
    EXPECT_EQ(Of(&out), (RtpBytes{24}));
    ZelVector_ZelDataBufferDestruct(&none);
    ZelVector_ZelDataBufferDestruct(&parts);
    ZelVector_ZelDataBufferDestruct(&v);
    ZelDataBufferDestruct(&out);
}

TEST_F(H264Rtp, StapALengthLimitsAre1To65535)
{
    // Captures over both sizes, so the count at the end also shows that the size that fits logs no
    // such message.
    ZelLogCapture log("all@ZelH264Payload");
    // The size field has 16 bits: 65535 is the largest value it holds, and 65536 would wrap to 0.
    for (std::size_t size : {65535u, 65536u}) {
        RtpBytes nal(size, 0x11);
        // A plain slice header, so that the length is the one thing the builder can object to.
        nal[0] = 0x41;
        ZelVector_ZelDataBuffer v;
        ZelVector_ZelDataBufferConstruct(&v, ledger_);
        ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&v, Buf(nal)));
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, ledger_);
        EXPECT_EQ(ZelH264RtpPacketBuildStapA(&v, &out, ledger_), size == 65535u);
        if (size == 65535u) {
            // One header byte, two of size and 65535 of unit.
            EXPECT_EQ(out.length, 65538u);
        }
        ZelDataBufferDestruct(&out);
        ZelVector_ZelDataBufferDestruct(&v);
    }
    EXPECT_EQ(log.Count("Bad NAL length 65536 for NAL 0"), 1u);
}

TEST_F(H264Rtp, StapASplitRefusesBrokenPacketsWithTheUnitsCollected)
{
    // The number in the message is the position, from 0, of the unit that could not be read. A
    // byte left after one good unit is too short for a size field and is reported as NAL 1; so is
    // a size of 9 with one byte behind it. A header byte alone is a valid packet with no units.
    const struct {
        RtpBytes bytes;
        bool ok;
        std::size_t units;
        const char *message;
    } cases[] = {
        {Cat({{24}, Sized({0x41, 0x01})}), true, 1, nullptr},
        {Cat({{24}, Sized({0x41, 0x01}), {0x00}}), false, 0, "Error parsing STAP-A NAL 1"},
        {{24}, true, 0, nullptr},
        {{}, false, 0, "Packet is zero length"},
        {{0x41, 0x00}, false, 0, "Packet is not a STAP-A"},
        {Cat({{24}, {0x00, 0x00}}), false, 0, "Error parsing STAP-A NAL 0"},
        {Cat({{24}, Sized({0x41}), {0x00, 0x09, 0x41}}), false, 0, "Error parsing STAP-A NAL 1"},
    };
    for (const auto &c : cases) {
        // A new capture for every row, so the messages of one case cannot count for another.
        ZelLogCapture log("all@ZelH264Payload");
        ZelVector_ZelDataBuffer v;
        ZelVector_ZelDataBufferConstruct(&v, ledger_);
        EXPECT_EQ(ZelH264RtpPacketParseStapA(Buf(c.bytes), &v), c.ok) << testing::PrintToString(c.bytes);
        // A failed split leaves the vector empty even when earlier units were read, so a caller
        // cannot take half a packet for a whole one.
        EXPECT_EQ(std::size_t(v.end - v.begin), c.units);
        if (c.message != nullptr) {
            EXPECT_EQ(log.Count(c.message), 1u) << c.message;
        }
        ZelVector_ZelDataBufferDestruct(&v);
    }
}

TEST_F(H264Rtp, FuASplitsAndRebuildsTheNalHeader)
{
    ZelDataBuffer frag;
    // No allocator and no capacity: the buffer is a shell that the parser fills with a view of the
    // packet. It is used again for the next call, which replaces the earlier fragment.
    ZelDataBufferConstruct(&frag, 0, nullptr);
    ZelBool s = false, e = false;
    ZelUint8 hdr = 0;
    // The indicator 0xFC gives F 1 and NRI 3, the FU header 0xA5 gives S, R and type 5. The
    // rebuilt header is 0xE0 | 5 = 0xE5; letting R through would leave 0x20 in it, where NRI has
    // its low bit.
    ASSERT_TRUE(ZelH264RtpPacketParseFuA(Buf({0xFC, 0x80 | 0x20 | 5, 9, 8}), &frag, &s, &e, &hdr));
    EXPECT_TRUE(s);
    EXPECT_FALSE(e);
    EXPECT_EQ(hdr, 0xE5); // R ignored
    EXPECT_EQ(Of(&frag), (RtpBytes{9, 8}));
    // E with type 1 and no bytes after the FU header. An empty last fragment is accepted, since it
    // still closes the unit.
    ASSERT_TRUE(ZelH264RtpPacketParseFuA(Buf({0x7C, 0x41}), &frag, &s, &e, &hdr));
    EXPECT_EQ(frag.length, 0u);
    EXPECT_TRUE(e);
    ZelLogCapture log("all@ZelH264Payload");
    // One byte has no FU header, and 0x78 is type 24, a STAP-A; the two refusals are told apart by
    // their messages.
    EXPECT_FALSE(ZelH264RtpPacketParseFuA(Buf({0x7C}), &frag, &s, &e, &hdr));
    EXPECT_FALSE(ZelH264RtpPacketParseFuA(Buf({0x78, 0x00}), &frag, &s, &e, &hdr));
    EXPECT_EQ(log.Count("Packet is too short for a FU-A"), 1u);
    EXPECT_EQ(log.Count("Packet is not a FU-A"), 1u);
    ZelDataBufferDestruct(&frag);
}

TEST_F(H264Rtp, LayerInformationByPacketType)
{
    const RtpBytes s2 = Cat({SvcHeader(2, 20, 0, 1, 1, 2), {0x11}});
    const RtpBytes s0 = Cat({SvcHeader(2, 20, 0, 2, 0, 0), {0x11}});
    const RtpBytes pacsi1 = Cat({SvcHeader(3, 30, 0, 1, 0, 1), {0x00}});
    const RtpBytes fuHead = SvcHeader(2, 20, 0, 1, 2, 3);
    // Fragmenting replaces the unit's first byte with the indicator and the FU header, so the
    // other three bytes of the SVC header come right after them: 7C 94 85 12 67, then 55 as
    // payload. From these the layer is T 3, D 1, Q 2.
    const RtpBytes fuFirst = Cat({{0x7C, 0x80 | 20}, RtpBytes(fuHead.begin() + 1, fuHead.end()), {0x55}});
    // 9 is what the test puts into the outputs beforehand, so a row with 9 says that they are left
    // alone. For a STAP-A they start at 255 and sink to the minimum, taken for each number apart:
    // (2, 1, 1) and (0, 2, 0) give (0, 1, 0), which neither unit has. A leading PACSI unit settles
    // the answer, so T stays 1 although the slice behind it has 0.
    const struct {
        RtpBytes bytes;
        bool found;
        ZelUint8 t, d, q;
        const char *message;
    } cases[] = {
        {s2, true, 2, 1, 1, nullptr},
        {{0x65, 0x88, 0x84, 0x00}, false, 9, 9, 9, nullptr},                     // AVC slice
        {Cat({SvcHeader(0, 14, 0, 0, 0, 1)}), false, 9, 9, 9, nullptr},           // prefix NAL: non-VCL
        {{0x74, 0x00, 0x00, 0x03, 0x00}, false, 9, 9, 9, nullptr},                // svc_extension_flag 0
        {Cat({{24}, Sized(s2), Sized(s0)}), true, 0, 1, 0, nullptr},             // the minimum
        {Cat({{24}, Sized(pacsi1), Sized(s0)}), true, 1, 1, 0, nullptr},         // PACSI speaks alone
        {{24}, false, 255, 255, 255, nullptr},
        {Cat({{24}, {0x00}}), false, 255, 255, 255, "Error parsing STAP-A"},
        {fuFirst, true, 3, 1, 2, nullptr},
        {{0x7C, 0x00 | 20, 0xC0, 0x12, 0x34}, false, 9, 9, 9, nullptr},          // continuation
        {{0x7C, 0x80 | 20, 0xC0, 0x12}, false, 9, 9, 9, nullptr},                // first, 2 bytes
        {{0x7C}, false, 9, 9, 9, "Error parsing FU-A"},
        {pacsi1, false, 9, 9, 9, "Unsupported NAL unit type 30"},
        {{0x79, 0x00}, false, 9, 9, 9, "Unsupported NAL unit type 25"},
    };
    for (const auto &c : cases) {
        ZelLogCapture log("all@ZelH264Payload");
        // Set again for every row, or values from an earlier packet could pass for untouched ones.
        ZelUint8 t = 9, d = 9, q = 9;
        EXPECT_EQ(ZelH264SvcRtpPacketGetLayerInfo(Buf(c.bytes), &t, &d, &q), c.found) << testing::PrintToString(c.bytes);
        EXPECT_EQ(t, c.t);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(q, c.q);
        if (c.message != nullptr) {
            EXPECT_EQ(log.Count(c.message), 1u) << c.message;
        } else {
            // A packet without layer information is ordinary input, so it must not fill the log;
            // just the broken and unsupported ones may.
            EXPECT_EQ(log.records.size(), 0u) << testing::PrintToString(c.bytes);
        }
    }
    // A caller may pass null for any numbers it does not want.
    EXPECT_TRUE(ZelH264SvcRtpPacketGetLayerInfo(Buf(s2), nullptr, nullptr, nullptr));
}

TEST_F(H264Rtp, IntraOrParameterSetAloneAggregatedAndFragmented)
{
    // Types 5, 7, 8, 13 and 15 decide by the first byte. Type 20 needs the IDR flag from the
    // second byte, so 0x74 alone is not intra. In a FU-A the type is in every fragment, which lets
    // a middle one with type 7 count, but the IDR flag follows the FU header in the first fragment
    // alone; later on that place holds slice data.
    const struct {
        RtpBytes bytes;
        bool intra;
    } cases[] = {
        {{0x65, 0x00}, true},  {{0x41, 0x00}, false}, {{0x67}, true},  {{0x68}, true},  {{0x6D}, true},
        {{0x6F}, true},        {{0x06}, false},       {Cat({SvcHeader(3, 20, 1, 0, 0, 0)}), true},
        {Cat({SvcHeader(3, 14, 0, 0, 0, 0)}), false}, {{0x74}, false},                    // one-byte SVC unit
        {Cat({{24}, Sized({0x41, 0x00}), Sized({0x68, 0x00})}), true},
        {Cat({{24}, Sized({0x41, 0x00})}), false},
        {{0x7C, 0x07, 0x00}, true},            // parameter set in a middle fragment
        {{0x7C, 0x40 | 0x07}, true},           // and in an empty last one
        {{0x7C, 0x80 | 20, 0xC0}, true},       // SVC IDR in the first fragment
        {{0x7C, 0x00 | 20, 0xC0}, false},      // but not in a later one
        {{0x7C, 0x80 | 20}, false},            // first fragment with no byte
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZelH264RtpPacketContainsIntraOrParameterSet(Buf(c.bytes)), c.intra) << testing::PrintToString(c.bytes);
    ZelLogCapture log("all@ZelH264Payload");
    // A STAP-A that cannot be split and a PACSI unit on its own both answer false and say why in
    // the log, so false does not by itself mean a readable packet without intra data.
    EXPECT_FALSE(ZelH264RtpPacketContainsIntraOrParameterSet(Buf(Cat({{24}, Sized({0x41}), {0x00}}))));
    EXPECT_FALSE(ZelH264RtpPacketContainsIntraOrParameterSet(Buf({0x7E, 0x00})));
    EXPECT_EQ(log.Count("Error parsing STAP-A"), 1u);
    EXPECT_EQ(log.Count("Unsupported NAL unit type 30"), 1u);
}

TEST_F(H264Rtp, BuildersAndSplittersLeaveNothingBehindWhenMemoryFails)
{
    const RtpBytes a = {0x41, 0x01, 0x02}, b = Cat({SvcHeader(2, 20, 0, 1, 0, 0), {0x11}});
    // The body must cope with a failure at any allocation. Results are mostly not compared; what
    // counts is that nothing crashes and nothing stays allocated.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        // Every object is constructed empty before the first step that may stop the sequence, so
        // the destructors at the end meet a constructed object however far the body came.
        ZelDataBuffer na, nb;
        ZelDataBufferConstruct(&na, 0, l);
        ZelDataBufferConstruct(&nb, 0, l);
        ZelVector_ZelDataBuffer v;
        ZelVector_ZelDataBufferConstruct(&v, l);
        ZelDataBuffer stap, pacsiOut, fu;
        ZelDataBufferConstruct(&stap, 0, l);
        ZelDataBufferConstruct(&pacsiOut, 0, l);
        ZelDataBufferConstruct(&fu, 0, l);
        ZelH264SvcPacsi p;
        ZelH264SvcPacsiConstruct(&p, l);
        // Each step runs only if those it builds on succeeded; writing into a buffer whose
        // construction was refused would have no room to write to.
        if (ZelDataBufferConstruct(&na, a.size(), l) && ZelDataBufferConstruct(&nb, b.size(), l)) {
            ZelDataBufferWriteBytes(&na, a.data(), ZelUint(a.size()));
            ZelDataBufferWriteBytes(&nb, b.data(), ZelUint(b.size()));
            if (ZelVector_ZelDataBufferPushBack(&v, &na) && ZelVector_ZelDataBufferPushBack(&v, &nb) &&
                ZelH264RtpPacketBuildStapA(&v, &stap, l)) {
                ZelH264RtpPacketParseStapA(&stap, &v);
                // With Y set the builder also writes TL0PICIDX and IDRPICID, and the parser reads
                // them back.
                p.Y = 1;
                if (ZelH264SvcRtpPacketBuildPacsi(&p, &pacsiOut, l)) ZelH264SvcRtpPacketParsePacsi(&p, &pacsiOut, l);
            }
            // The first fragment of b, made as in the layer test: the unit's own first byte is
            // dropped and the indicator and FU header take its place.
            const RtpBytes fuBytes = Cat({{0x7C, 0x80 | 20}, RtpBytes(b.begin() + 1, b.end())});
            if (ZelDataBufferConstruct(&fu, fuBytes.size(), l)) {
                ZelDataBufferWriteBytes(&fu, fuBytes.data(), ZelUint(fuBytes.size()));
                ZelUint8 t = 9;
                if (ZelH264SvcRtpPacketGetLayerInfo(&fu, &t, nullptr, nullptr)) {
                    // Checked just when the call succeeds, since under refusal it may fail; b was
                    // made with TID 0.
                    EXPECT_EQ(t, 0);
                }
            }
        }
        ZelH264SvcPacsiDestruct(&p);
        ZelVector_ZelDataBufferDestruct(&v);
        for (ZelDataBuffer *x : {&na, &nb, &stap, &pacsiOut, &fu}) ZelDataBufferDestruct(x);
    });
}

TEST(H264RtpModule, InitialisationRegistersBothCategoriesAndEveryRefusalIsUndone)
{
    // After each failed initialisation none of the three categories may still be found. A category
    // left registered would show that the steps before the refused one were not undone.
    const int refused = zeltest::ForEachRefusedEntry(ZelH264PayloadInitialize, ZelH264PayloadUninitialize, [](int n) {
        for (const char *category : {"ZelH264Payload", "ZelH264SvcPacketTracker", "ZelVideoPacketTracker"})
            EXPECT_EQ(ZelLogCategoryFind(category), -1) << category << ", entry " << n << " refused";
    });
    // Guards against the loop passing because it refused nothing, or too little.
    EXPECT_GE(refused, 5);
    ASSERT_TRUE(ZelH264PayloadInitialize());
    ASSERT_TRUE(ZelH264PayloadInitialize()); // counted
    // Two initialisations and one release leave the module in use, so the categories below must
    // still have their names and descriptions. The last call of the test gives back the remaining
    // one.
    ZelH264PayloadUninitialize();
    EXPECT_STREQ(ZelLogCategoryGetName(zelH264PayloadLogCategory), "ZelH264Payload");
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelH264PayloadLogCategory), "H.264 Payload Formatting");
    EXPECT_STREQ(ZelLogCategoryGetName(zelH264SvcPacketTrackerLogCategory), "ZelH264SvcPacketTracker");
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelH264SvcPacketTrackerLogCategory),
                 "State of received and non-received packets in an H.264 SVC RTP stream");
    ZelH264PayloadUninitialize();
}

} // namespace
