#include <gtest/gtest.h>

#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser.h"

namespace {

using SvcPacketBytes = std::vector<ZelUint8>;

ZelDataBuffer SvcPacketBuffer(const SvcPacketBytes &bytes, ZelAllocator *allocator)
{
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, bytes.size(), allocator);
    ZelDataBufferWriteBytes(&b, bytes.data(), ZelUint(bytes.size()));
    b.bitPos = 0;
    return b;
}

// The base layer's prefix NAL unit of a picture: header, store_ref_base_pic_flag 0, stop bit.
SvcPacketBytes SvcPacketPrefix(ZelUint8 temporalId, bool idr, ZelAllocator *allocator)
{
    ZelH264SvcNalHeader h{};
    h.nal_ref_idc = 3;
    h.nal_unit_type = 14;
    h.idr_flag = idr ? 1 : 0;
    h.no_inter_layer_pred_flag = 1;
    h.temporal_id = temporalId;
    h.output_flag = 1;
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, 8, allocator);
    EXPECT_TRUE(ZelH264SvcRtpWriteNalHeader_(&h, &b, allocator));
    const ZelUint8 *p = ZelDataBufferGetDataConst(&b);
    SvcPacketBytes out(p, p + 4);
    ZelDataBufferDestruct(&b);
    out.push_back(0x20);
    return out;
}

// A payload as the parser reads it back: the units' types and the PACSI unit's fields.
struct SvcPacketRead {
    std::vector<int> types;
    int S, E, A, C, tl0, idr, temporalId;
    bool marker, intraStart;
};

struct SvcPacketSink {
    ZelAllocator *allocator;
    std::vector<SvcPacketRead> read;
};

ZelUint32 SvcPacketRecord(void *context, const ZelDataBuffer *payload, const ZelH264SvcPayloadFlags *flags)
{
    auto *sink = static_cast<SvcPacketSink *>(context);
    SvcPacketRead r{{}, -1, -1, -1, -1, -1, -1, -1, flags->marker != 0, flags->intraStart != 0};
    ZelVector_ZelDataBuffer units;
    ZelVector_ZelDataBufferConstruct(&units, sink->allocator);
    EXPECT_EQ(ZelH264RtpPacketGetType(payload), ZEL_H264PACKETTYPE_StapA);
    EXPECT_TRUE(ZelH264RtpPacketParseStapA(payload, &units));
    for (const ZelDataBuffer *u = units.begin; u != units.end; ++u)
        r.types.push_back(ZelDataBufferGetDataConst(u)[0] & 0x1f);
    if (!ZelVectorEmpty(ZelDataBuffer)(&units)) {
        ZelH264SvcPacsi pacsi;
        ZelH264SvcPacsiConstruct(&pacsi, sink->allocator);
        if (ZelH264SvcRtpPacketParsePacsi(&pacsi, units.begin, sink->allocator) != nullptr) {
            r.S = pacsi.S;
            r.E = pacsi.E;
            r.A = pacsi.A;
            r.C = pacsi.C;
            r.tl0 = pacsi.TL0PICIDX;
            r.idr = pacsi.IDRPICID;
            r.temporalId = pacsi.header.temporal_id;
            EXPECT_EQ(pacsi.X, 1);
            EXPECT_EQ(pacsi.Y, 1);
            EXPECT_EQ(pacsi.P, 0);
        }
        ZelH264SvcPacsiDestruct(&pacsi);
    }
    ZelVector_ZelDataBufferDestruct(&units);
    sink->read.push_back(r);
    return ZelDataBufferGetLength(payload);
}

struct SvcPacketSlice {
    ZelUint32 size;
    bool last;
    ZelUint32 threadsCompleted;
};

struct SvcPacketFrame {
    bool isIntra;
    ZelUint8 temporalId, tl0;
    ZelUint16 idr;
    ZelUint32 numThreads;
    std::vector<SvcPacketSlice> slices; // in slice-thread order
    std::vector<SvcPacketRead> expected;
};

struct SvcPacketCase {
    const char *name;
    ZelUint32 maxPayloadSize;
    std::vector<SvcPacketFrame> frames; // one stream, frame after frame
};

// Frames of one SVC base layer through the packetiser in mode 1 with aggregation; every payload
// is a STAP-A led by PACSI, each slice behind its prefix NAL unit, the parameter sets and SEIs of
// an IDR frame behind the PACSI unit of its first packet.
TEST(H264SvcEncoderPlugInSvcPacketsTest, SingleLayerPacketLayouts)
{
    const SvcPacketCase cases[] = {
        {"IdrThenTemporalLayers",
         1200,
         {{true, 0, 0, 7, 1,
           {{400, false, 0}, {300, true, 1}},
           {{{30, 7, 8, 6, 6, 14, 5}, 1, 0, 1, 1, 0, 7, 0, false, true},
            {{30, 14, 5}, 0, 1, 1, 1, 0, 7, 0, true, false}}},
          {false, 2, 0, 7, 1, {{300, true, 1}}, {{{30, 14, 1}, 1, 1, 0, 0, 0, 7, 2, true, false}}},
          {false, 0, 1, 7, 1, {{300, true, 1}}, {{{30, 14, 1}, 1, 1, 0, 0, 1, 7, 0, true, false}}}}},
        {"LastSlicesOfThreeThreadsJoined",
         1200,
         {{false, 0, 255, 0, 3,
           {{200, true, 1}, {200, true, 2}, {200, true, 3}},
           {{{30, 14, 1, 14, 1, 14, 1}, 1, 1, 0, 0, 255, 0, 0, true, false}}},
          {false, 0, 0, 0, 3,
           {{200, true, 1}, {200, true, 2}, {200, true, 3}},
           {{{30, 14, 1, 14, 1, 14, 1}, 1, 1, 0, 0, 0, 0, 0, true, false}}}}},
        {"TwoLastSlicesOverTheBudgetGoInTwoPackets",
         1200,
         {{false, 1, 4, 0, 2,
           {{700, true, 1}, {700, true, 2}},
           {{{30, 14, 1}, 1, 0, 0, 0, 4, 0, 1, false, false},
            {{30, 14, 1}, 0, 1, 0, 0, 4, 0, 1, true, false}}}}},
    };
    for (const SvcPacketCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        SvcPacketSink sink{ledger, {}};
        std::vector<ZelDataBuffer> leadingBuffers{SvcPacketBuffer({0x67, 1, 2, 3}, ledger),
                                                  SvcPacketBuffer({0x68, 4}, ledger),
                                                  SvcPacketBuffer({0x06, 24, 1, 0x80}, ledger),
                                                  SvcPacketBuffer({0x06, 5, 1, 0x80}, ledger)};
        ZelVector_ZelDataBuffer leading;
        ZelVector_ZelDataBufferConstruct(&leading, ledger);
        for (ZelDataBuffer &b : leadingBuffers) {
            ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&leading, &b));
            ZelDataBufferDestruct(&b);
        }
        ZelH264SvcPacketiser x;
        ZelH264SvcPacketiserConstruct(&x, SvcPacketRecord, &sink, ledger);
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            SCOPED_TRACE(f);
            const SvcPacketFrame &frame = c.frames[f];
            sink.read.clear();
            ZelH264SvcLeadingInfo info{};
            info.isIntra = frame.isIntra;
            info.temporalId = frame.temporalId;
            info.tl0PicIdx = frame.tl0;
            info.idrPicId = frame.idr;
            ASSERT_TRUE(ZelH264SvcPacketiserStartSvcFrame(&x, 1, true, c.maxPayloadSize, frame.numThreads, &info,
                                                          frame.isIntra ? &leading : nullptr));
            for (const SvcPacketSlice &s : frame.slices) {
                ZelDataBuffer prefix = SvcPacketBuffer(SvcPacketPrefix(frame.temporalId, frame.isIntra, ledger), ledger);
                SvcPacketBytes bytes(s.size, 0x11);
                bytes[0] = frame.isIntra ? 0x65 : 0x41;
                ZelDataBuffer slice = SvcPacketBuffer(bytes, ledger);
                ASSERT_TRUE(ZelH264SvcPacketiserAddSvcSlice(&x, &prefix, &slice, s.last, s.threadsCompleted));
                ZelDataBufferDestruct(&slice);
                ZelDataBufferDestruct(&prefix);
            }
            EXPECT_TRUE(ZelH264SvcPacketiserIsIdle(&x));
            ASSERT_EQ(sink.read.size(), frame.expected.size());
            for (std::size_t i = 0; i < frame.expected.size(); ++i) {
                SCOPED_TRACE(i);
                const SvcPacketRead &e = frame.expected[i], &r = sink.read[i];
                EXPECT_EQ(r.types, e.types);
                EXPECT_EQ(r.S, e.S);
                EXPECT_EQ(r.E, e.E);
                EXPECT_EQ(r.A, e.A);
                EXPECT_EQ(r.C, e.C);
                EXPECT_EQ(r.tl0, e.tl0);
                EXPECT_EQ(r.idr, e.idr);
                EXPECT_EQ(r.temporalId, e.temporalId);
                EXPECT_EQ(r.marker, e.marker);
                EXPECT_EQ(r.intraStart, e.intraStart);
            }
        }
        ZelH264SvcPacketiserDestruct(&x);
        ZelVector_ZelDataBufferDestruct(&leading);
    }
}

// An IDR frame of two threads: whichever allocation of the packetiser is refused, the call fails
// and the packetiser holds nothing.
TEST(H264SvcEncoderPlugInSvcPacketsTest, RefusedAllocationsLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelLedgerAllocator setup; // the encoder's buffers; refusals are for the packetiser
        SvcPacketSink sink{setup, {}};
        ZelDataBuffer sps = SvcPacketBuffer({0x67, 1, 2, 3}, setup);
        ZelVector_ZelDataBuffer leading;
        ZelVector_ZelDataBufferConstruct(&leading, setup);
        ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&leading, &sps));
        ZelDataBufferDestruct(&sps);
        ZelDataBuffer prefix = SvcPacketBuffer(SvcPacketPrefix(0, true, setup), setup);
        ZelDataBuffer slice = SvcPacketBuffer(SvcPacketBytes(100, 0x65), setup);
        ZelH264SvcPacketiser x;
        ZelH264SvcPacketiserConstruct(&x, SvcPacketRecord, &sink, ledger);
        ZelH264SvcLeadingInfo info{};
        info.isIntra = true;
        bool ok = ZelH264SvcPacketiserStartSvcFrame(&x, 1, true, 1200, 2, &info, &leading) != 0;
        ok = ok && ZelH264SvcPacketiserAddSvcSlice(&x, &prefix, &slice, true, 1);
        ok = ok && ZelH264SvcPacketiserAddSvcSlice(&x, &prefix, &slice, true, 2);
        EXPECT_TRUE(ZelH264SvcPacketiserIsIdle(&x));
        if (ok) {
            ASSERT_EQ(sink.read.size(), 1u);
            EXPECT_EQ(sink.read[0].types, (std::vector<int>{30, 7, 14, 5, 14, 5}));
        }
        ZelH264SvcPacketiserDestruct(&x);
        ZelDataBufferDestruct(&slice);
        ZelDataBufferDestruct(&prefix);
        ZelVector_ZelDataBufferDestruct(&leading);
    });
    EXPECT_GT(rounds, 0u);
}

} // namespace
