/*
 * Checks the leading NAL units by sending them through the payload code and parsing the result,
 * and checks the tl0 sequence rule case by case. Helpers build small NAL units as byte vectors,
 * LeadingUnits turns these into the buffer vectors the calls take, and LeadingRecord keeps a copy
 * of each payload sent. The last two tests cover failure: a first unit without an SVC header, and
 * refused allocations. In both, the output vector must end up empty.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInLeading.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPayload.h"

namespace {

using LeadingBytes = std::vector<ZelUint8>;

// The SVC header of the base layer's prefix NAL units in these tests (temporal_id varies).
ZelH264SvcNalHeader LeadingPrefixHeader(ZelUint8 temporalId, bool idr)
{
    // Value initialisation leaves dependency_id and quality_id at 0, which the layout test relies
    // on when it expects layer 0 for both.
    ZelH264SvcNalHeader h{};
    h.nal_ref_idc = 3;
    h.nal_unit_type = 14;
    h.idr_flag = idr ? 1 : 0;
    h.priority_id = 5;
    h.no_inter_layer_pred_flag = 1;
    h.temporal_id = temporalId;
    h.output_flag = 1;
    return h;
}

// A prefix NAL unit: the header, then store_ref_base_pic_flag 0, no extension and the stop bit.
LeadingBytes LeadingPrefixNal(const ZelH264SvcNalHeader &h, ZelAllocator *allocator)
{
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, 8, allocator);
    EXPECT_TRUE(ZelH264SvcRtpWriteNalHeader_(&h, &b, allocator));
    const ZelUint8 *p = ZelDataBufferGetDataConst(&b);
    // The SVC header takes four bytes: the usual NAL byte and three extension bytes. They are
    // copied out before the buffer is destroyed.
    LeadingBytes out(p, p + 4);
    ZelDataBufferDestruct(&b);
    // 0x20 is 00100000 in binary: the two zero flags, the stop bit, then five zero bits that fill
    // the byte.
    out.push_back(0x20);
    return out;
}

LeadingBytes LeadingNal(ZelUint8 header, std::size_t size)
{
    // The filler depends on the size, so units of 12 and 5 bytes carry 0x4c and 0x45, and it stays
    // within 0x40 to 0x7f, never 0. The size must be at least 1, because the first byte is
    // overwritten with the header.
    LeadingBytes n(size, ZelUint8(0x40 | (size & 0x3f)));
    n[0] = header;
    return n;
}

// Owns buffers of the given bytes and a vector listing them.
class LeadingUnits {
public:
    LeadingUnits(ZelAllocator *allocator, const std::vector<LeadingBytes> &units)
    {
        ZelVector_ZelDataBufferConstruct(&v_, allocator);
        for (const LeadingBytes &u : units) {
            ZelDataBuffer b;
            ZelDataBufferConstruct(&b, u.size(), allocator);
            ZelDataBufferWriteBytes(&b, u.data(), ZelUint(u.size()));
            // Writing moved the position to the end of the bytes; it goes back to the start before
            // the buffer is handed on.
            b.bitPos = 0;
            EXPECT_TRUE(ZelVector_ZelDataBufferPushBack(&v_, &b));
            // The local buffer ends with each round, so the entry in v_ has to stand without it.
            ZelDataBufferDestruct(&b);
        }
    }
    ~LeadingUnits() { ZelVector_ZelDataBufferDestruct(&v_); }
    // The destructor releases v_, so a memberwise copy would release the same storage twice.
    LeadingUnits(const LeadingUnits &) = delete;
    LeadingUnits &operator=(const LeadingUnits &) = delete;
    ZelVector_ZelDataBuffer *get() { return &v_; }
    // There is no range check: i must be below the number of units given to the constructor. The
    // pointer is valid only while this object lives.
    const ZelDataBuffer *at(std::size_t i) const { return v_.begin + i; }

private:
    ZelVector_ZelDataBuffer v_;
};

struct LeadingSent {
    LeadingBytes bytes;
    ZelH264SvcPayloadFlags flags;
};

// The sink handed to the send call; context must point to a vector of LeadingSent. Bytes and flags
// are copied because the test reads them after the send call has returned and its input units are
// destroyed.
ZelUint32 LeadingRecord(void *context, const ZelDataBuffer *payload, const ZelH264SvcPayloadFlags *flags)
{
    auto *sent = static_cast<std::vector<LeadingSent> *>(context);
    const ZelUint8 *p = ZelDataBufferGetDataConst(payload);
    sent->push_back({LeadingBytes(p, p + ZelDataBufferGetLength(payload)), *flags});
    return ZelDataBufferGetLength(payload);
}

// One row of the layout test: the packet's description, which optional units the caller supplies,
// and the unit types expected in the payload.
struct LeadingCase {
    const char *name;
    ZelH264SvcLeadingInfo info;
    bool withParamSets; // the caller hands over SPS and PPS of the layers
    bool twoLayerParamSets;
    bool withSeis;
    std::vector<int> types; // NAL unit types of the one payload, in order (24 not listed)
};

// One packet: leading units, then (SVC) the prefix NAL unit and the slice, sent in mode 1 within
// 1200 bytes; read back by the payload parser unit by unit and the PACSI unit field by field.
TEST(H264SvcEncoderPlugInLeadingTest, PacketLayoutsReadBackByThePayloadParser)
{
    // The values of info follow its field order: the first row is SVC, intra, first packet, first
    // but not last of its layer, temporal id 0, tl0 index 17 and IDR picture id 3. In the types,
    // 30 is the PACSI unit, 7 an SPS, 15 a subset SPS, 8 a PPS, 6 an SEI, 14 a prefix, and 5 and 1
    // are IDR and other slices. The later-packet and temporal-layer-0 rows supply parameter sets
    // that must not show up.
    const LeadingCase cases[] = {
        {"SvcIdrFirstPacketOfASliceThread", {true, true, true, true, false, 0, 17, 3}, true, false, true,
         {30, 7, 8, 6, 6, 14, 5}},
        {"SvcIdrOneSliceLayer", {true, true, true, true, true, 0, 0, 65535}, true, false, true,
         {30, 7, 8, 6, 6, 14, 5}},
        {"SvcIdrParameterSetsOfTwoLayers", {true, true, true, true, false, 0, 200, 1}, true, true, true,
         {30, 7, 8, 15, 8, 6, 6, 14, 5}},
        {"SvcIdrLaterPacketHasNoParameterSets", {true, true, false, false, true, 0, 17, 3}, true, false, false,
         {30, 14, 5}},
        {"SvcTemporalLayer0", {true, false, true, true, true, 0, 18, 3}, true, false, false, {30, 14, 1}},
        {"SvcUpperTemporalLayer", {true, false, true, true, false, 2, 18, 3}, false, false, false, {30, 14, 1}},
        {"AvcIdr", {false, true, true, true, true, 0, 0, 0}, true, false, false, {7, 8, 5}},
    };
    for (const LeadingCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared ahead of the objects that allocate from it, so that it is destroyed after them.
        ZelLedgerAllocator ledger;
        const ZelH264SvcLeadingInfo &info = c.info;
        const ZelH264SvcNalHeader prefixHeader = LeadingPrefixHeader(info.temporalId, info.isIntra);
        std::vector<LeadingBytes> tail;
        // The prefix has to be the first unit of the tail, since at(0) is what the PACSI header is
        // taken from.
        if (info.svc) tail.push_back(LeadingPrefixNal(prefixHeader, ledger));
        // The low five bits give the type: 0x65 is an IDR slice (5), 0x41 a non-IDR slice (1).
        tail.push_back(LeadingNal(info.isIntra ? 0x65 : 0x41, 300));
        LeadingUnits tailUnits(ledger, tail);
        std::vector<LeadingBytes> ps;
        if (c.withParamSets) {
            ps = {LeadingNal(0x67, 12), LeadingNal(0x68, 5)};
            if (c.twoLayerParamSets) ps.insert(ps.end(), {LeadingNal(0x6f, 16), LeadingNal(0x68, 6)});
        }
        LeadingUnits paramSets(ledger, ps);
        LeadingUnits seis(ledger, c.withSeis ? std::vector<LeadingBytes>{LeadingNal(0x06, 40), LeadingNal(0x06, 30)}
                                             : std::vector<LeadingBytes>{});

        ZelVector_ZelDataBuffer nals;
        ZelVector_ZelDataBufferConstruct(&nals, ledger);
        ASSERT_TRUE(ZelH264SvcEncoderPlugInAddLeadingNals_(&nals, tailUnits.at(0), &info, paramSets.get(),
                                                          c.withSeis ? seis.get() : nullptr, ledger));
        // Counted before the tail is appended, because the send call needs to know how many units
        // lead. The first row has 5 leading units out of 7.
        const ZelUint32 leadingCount = ZelUint32(ZelVectorSize(ZelDataBuffer)(&nals));
        for (const ZelDataBuffer *n = tailUnits.get()->begin; n != tailUnits.get()->end; ++n)
            ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&nals, n));
        std::vector<LeadingSent> sent;
        // The order is marker, isIntra, intraStart, lastOfLayer. With a single layer, the layer's
        // last packet also ends the picture, so the same value serves for marker and lastOfLayer.
        const ZelH264SvcPayloadFlags flags{info.lastOfLayer, info.isIntra, info.isIntra && info.firstPacketOfFrame,
                                           info.lastOfLayer};
        ZelUint32 sentBytes = 0;
        // Even the two-layer row stays far below 1200: its units other than the PACSI take 414
        // bytes plus 8 size fields of 2, so 430. One payload is therefore expected.
        ASSERT_TRUE(ZelH264SvcEncoderPlugInSendNals_(&nals, leadingCount, 1, 1200, &flags, LeadingRecord, &sent,
                                                     &sentBytes, ledger));
        ZelVector_ZelDataBufferDestruct(&nals);
        // Fatal on a mismatch, since sent[0] is read right after.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags.intraStart, flags.intraStart);
        EXPECT_EQ(sent[0].flags.isIntra, flags.isIntra);

        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, sent[0].bytes.size(), ledger);
        ZelDataBufferWriteBytes(&payload, sent[0].bytes.data(), ZelUint(sent[0].bytes.size()));
        payload.bitPos = 0;
        EXPECT_EQ(ZelH264RtpPacketGetType(&payload), ZEL_H264PACKETTYPE_StapA);
        EXPECT_EQ(ZelH264RtpPacketContainsIntraOrParameterSet(&payload), info.isIntra);
        ZelVector_ZelDataBuffer units;
        ZelVector_ZelDataBufferConstruct(&units, ledger);
        ASSERT_TRUE(ZelH264RtpPacketParseStapA(&payload, &units));
        std::vector<int> types;
        // The type is in the low five bits of a unit's first byte, so 0x6f gives 15.
        for (const ZelDataBuffer *u = units.begin; u != units.end; ++u)
            types.push_back(ZelDataBufferGetDataConst(u)[0] & 0x1f);
        EXPECT_EQ(types, c.types);
        if (info.svc) {
            ZelH264SvcPacsi pacsi;
            ZelH264SvcPacsiConstruct(&pacsi, ledger);
            ASSERT_NE(ZelH264SvcRtpPacketParsePacsi(&pacsi, units.begin, ledger), nullptr);
            // All header fields must come through from the prefix unit unchanged except the type,
            // which becomes 30.
            ZelH264SvcNalHeader expected = prefixHeader;
            expected.nal_unit_type = 30;
            const ZelH264SvcNalHeader &h = pacsi.header;
            EXPECT_EQ(h.nal_ref_idc, expected.nal_ref_idc);
            EXPECT_EQ(h.nal_unit_type, 30);
            EXPECT_EQ(h.idr_flag, expected.idr_flag);
            EXPECT_EQ(h.priority_id, expected.priority_id);
            EXPECT_EQ(h.no_inter_layer_pred_flag, expected.no_inter_layer_pred_flag);
            EXPECT_EQ(h.dependency_id, 0);
            EXPECT_EQ(h.quality_id, 0);
            EXPECT_EQ(h.temporal_id, info.temporalId);
            EXPECT_EQ(h.output_flag, expected.output_flag);
            EXPECT_EQ(pacsi.X, 1);
            EXPECT_EQ(pacsi.Y, 1);
            EXPECT_EQ(pacsi.A, info.isIntra);
            EXPECT_EQ(pacsi.P, 0);
            EXPECT_EQ(pacsi.C, info.isIntra);
            EXPECT_EQ(pacsi.S, info.firstOfLayer);
            EXPECT_EQ(pacsi.E, info.lastOfLayer);
            EXPECT_EQ(pacsi.TL0PICIDX, info.tl0PicIdx);
            EXPECT_EQ(pacsi.IDRPICID, info.idrPicId);
            EXPECT_TRUE(ZelVectorEmpty(ZelDataBuffer)(&pacsi.nalUnits));
            ZelH264SvcPacsiDestruct(&pacsi);
            // 9 does not fit the 3-bit temporal id and is not expected for the others either, so
            // an output left unwritten fails the checks below.
            ZelUint8 tid = 9, did = 9, qid = 9;
            EXPECT_TRUE(ZelH264SvcRtpPacketGetLayerInfo(&payload, &tid, &did, &qid));
            EXPECT_EQ(tid, info.temporalId);
            EXPECT_EQ(did, 0);
            EXPECT_EQ(qid, 0);
        }
        ZelVector_ZelDataBufferDestruct(&units);
        ZelDataBufferDestruct(&payload);
    }
}

TEST(H264SvcEncoderPlugInLeadingTest, Tl0IndexFollowsTheLastOneSent)
{
    struct Tl0Case {
        const char *name;
        bool isIntra, firstPacketOfFrame;
        ZelUint8 temporalId, tl0PicIdx, lastTl0;
        bool follows;
    };
    // Columns after the name: isIntra, firstPacketOfFrame, temporalId, tl0PicIdx, lastTl0,
    // follows. Only the first packet of an intra frame may jump, as from 3 to 77; a later packet
    // of that frame moving from 4 to 5 is refused. A temporal-layer-0 frame must go from 4 to 5,
    // or from 255 to 0, while an upper-layer frame has to repeat 4.
    const Tl0Case cases[] = {
        {"IntraFrameStartsAnywhere", true, true, 0, 77, 3, true},
        {"IntraLaterPacketKeepsIt", true, false, 0, 4, 4, true},
        {"IntraLaterPacketMayNotMove", true, false, 0, 5, 4, false},
        {"Tl0FrameAddsOne", false, true, 0, 5, 4, true},
        {"Tl0FrameWraps", false, true, 0, 0, 255, true},
        {"Tl0FrameRepeatingIt", false, true, 0, 4, 4, false},
        {"Tl0FrameSkippingOne", false, true, 0, 6, 4, false},
        {"UpperLayerFrameKeepsIt", false, true, 2, 4, 4, true},
        {"UpperLayerFrameMayNotMove", false, true, 1, 5, 4, false},
        {"LaterPacketKeepsIt", false, false, 0, 255, 255, true},
    };
    for (const Tl0Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelH264SvcLeadingInfo info{};
        info.svc = true;
        info.isIntra = c.isIntra;
        info.firstPacketOfFrame = c.firstPacketOfFrame;
        info.temporalId = c.temporalId;
        info.tl0PicIdx = c.tl0PicIdx;
        EXPECT_EQ(ZelH264SvcEncoderPlugInTl0Follows_(&info, c.lastTl0) != 0, c.follows);
    }
}

// A first NAL unit without an SVC header cannot give the PACSI its header; nothing is added.
TEST(H264SvcEncoderPlugInLeadingTest, SvcPacketWithoutSvcHeaderIsRefused)
{
    ZelLedgerAllocator ledger;
    // 0x65 is a plain IDR slice; only types such as 14 and 20 carry the SVC header extension.
    LeadingUnits slice(ledger, {LeadingNal(0x65, 20)});
    LeadingUnits paramSets(ledger, {LeadingNal(0x67, 12), LeadingNal(0x68, 5)});
    const ZelH264SvcLeadingInfo info{true, true, true, true, true, 0, 1, 1};
    ZelVector_ZelDataBuffer nals;
    ZelVector_ZelDataBufferConstruct(&nals, ledger);
    // The info also asks for parameter sets, but the PACSI step comes first and its failure stops
    // the rest.
    EXPECT_FALSE(ZelH264SvcEncoderPlugInAddLeadingNals_(&nals, slice.at(0), &info, paramSets.get(), nullptr, ledger));
    EXPECT_TRUE(ZelVectorEmpty(ZelDataBuffer)(&nals));
    ZelVector_ZelDataBufferDestruct(&nals);
}

TEST(H264SvcEncoderPlugInLeadingTest, RefusedAllocationsLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        // Building the inputs from the refusing ledger would trip the checks inside the helpers.
        ZelLedgerAllocator setup; // the inputs; refusals are for the call under test
        const LeadingBytes prefix = LeadingPrefixNal(LeadingPrefixHeader(0, true), setup);
        LeadingUnits first(setup, {prefix});
        LeadingUnits paramSets(setup, {LeadingNal(0x67, 12), LeadingNal(0x68, 5)});
        LeadingUnits seis(setup, {LeadingNal(0x06, 40)});
        const ZelH264SvcLeadingInfo info{true, true, true, true, false, 0, 9, 2};
        ZelVector_ZelDataBuffer nals;
        ZelVector_ZelDataBufferConstruct(&nals, ledger);
        const bool ok =
            ZelH264SvcEncoderPlugInAddLeadingNals_(&nals, first.at(0), &info, paramSets.get(), seis.get(), ledger);
        // Either outcome is accepted, but nothing in between: all 4 units (PACSI, SPS, PPS and one
        // SEI) or none.
        EXPECT_EQ(ZelVectorSize(ZelDataBuffer)(&nals), ok ? 4u : 0u);
        ZelVector_ZelDataBufferDestruct(&nals);
    });
    EXPECT_GT(rounds, 0u); // the PACSI unit's room was refused at least once
}

} // namespace
