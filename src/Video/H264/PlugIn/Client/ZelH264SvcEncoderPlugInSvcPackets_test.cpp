#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/H264/Payload/ZelH264SvcPacketTracker.h"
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
// is a STAP-A led by PACSI, each slice behind its prefix NAL unit (in a packet of its own when
// both do not fit one), the parameter sets and SEIs of an IDR frame behind the PACSI unit of its
// first packet.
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
        // A slice that fits behind a PACSI unit but not together with its prefix NAL unit: the
        // prefix goes ahead, and the slice alone gets a PACSI unit of its own (S clear, E and the
        // marker set), also after the leading units of an IDR frame.
        {"ASliceTooLargeForItsPrefixGetsAPacsiOfItsOwn",
         1200,
         {{true, 0, 0, 7, 1,
           {{1185, true, 1}},
           {{{30, 7, 8, 6, 6}, 1, 0, 1, 1, 0, 7, 0, false, true},
            {{30, 14}, 0, 0, 1, 1, 0, 7, 0, false, false},
            {{30, 5}, 0, 1, 1, 1, 0, 7, 0, true, false}}},
          {false, 0, 1, 7, 1,
           {{1185, true, 1}},
           {{{30, 14}, 1, 0, 0, 0, 1, 7, 0, false, false}, {{30, 1}, 0, 1, 0, 0, 1, 7, 0, true, false}}}}},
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

// ---------------------------------------------------------------- frames of several layers

// A unit of nal_unit_type 14 (the base layer's prefix) or 20 (a scalable slice) of the layer
// (dId, qId), size bytes in all; its bytes after the header count up from seed.
SvcPacketBytes LayeredUnit(int type, ZelUint8 dId, ZelUint8 qId, ZelUint8 temporalId, bool idr, std::size_t size,
                           ZelUint8 seed, ZelAllocator *allocator)
{
    ZelH264SvcNalHeader h{};
    h.nal_ref_idc = 3;
    h.nal_unit_type = ZelUint8(type);
    h.idr_flag = idr ? 1 : 0;
    h.no_inter_layer_pred_flag = dId == 0 && qId == 0 ? 1 : 0;
    h.dependency_id = dId;
    h.quality_id = qId;
    h.temporal_id = temporalId;
    h.output_flag = 1;
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, 8, allocator);
    EXPECT_TRUE(ZelH264SvcRtpWriteNalHeader_(&h, &b, allocator));
    const ZelUint8 *p = ZelDataBufferGetDataConst(&b);
    SvcPacketBytes out(p, p + 4);
    ZelDataBufferDestruct(&b);
    if (type == 14) {
        out.push_back(0x20);
        return out;
    }
    for (std::size_t i = 4; i < size; ++i) out.push_back(ZelUint8(seed + i));
    return out;
}

// A base-layer slice: an AVC slice header byte, then bytes counting up from seed.
SvcPacketBytes LayeredBaseSlice(bool idr, std::size_t size, ZelUint8 seed)
{
    SvcPacketBytes out{ZelUint8(idr ? 0x65 : 0x61)};
    for (std::size_t i = 1; i < size; ++i) out.push_back(ZelUint8(seed + i));
    return out;
}

struct LayeredSlice {
    ZelUint32 size;
    bool last;
    ZelUint32 threadsCompleted;
};

struct LayeredLayer {
    ZelUint8 dId, qId;
    ZelUint16 idrPicId;
    bool aso;
    std::vector<LayeredSlice> slices; // as the slice orderer hands them on
};

struct LayeredCase {
    const char *name;
    bool isIntra;
    ZelUint8 temporalId, tl0;
    ZelUint32 numThreads;
    std::vector<ZelUint32> leading; // sizes of the parameter sets and SEIs of an intra frame
    std::vector<LayeredLayer> layers;
    // Each payload as "<PACSI> : <units> : <flags>": the PACSI unit as d<dId>q<qId> and S or -, E or
    // - (or "-" without PACSI); the types of the units behind it (28 an FU-A fragment); the flags
    // I (intraStart), L (lastOfLayer), M (marker).
    std::vector<std::string> expected;
};

struct LayeredRun {
    ZelAllocator *allocator;
    ZelUint32 maxPayloadSize;
    bool isIntra;
    ZelUint8 tl0;
    std::vector<std::string> payloads;
    std::vector<SvcPacketBytes> units; // the NAL units the payloads carry, PACSI dropped, FU-A joined
    std::vector<ZelUint16> idrOfLayer; // by dId * 16 + qId
    SvcPacketBytes fragments;
    std::vector<SvcPacketBytes> raw; // the payloads as sent
    std::vector<std::string> layerOf; // "d<dId>q<qId>" of each payload's units
};

ZelUint32 LayeredRecord(void *context, const ZelDataBuffer *payload, const ZelH264SvcPayloadFlags *flags)
{
    auto *run = static_cast<LayeredRun *>(context);
    const ZelUint8 *p = ZelDataBufferGetDataConst(payload);
    const ZelUint32 length = ZelDataBufferGetLength(payload);
    run->raw.emplace_back(p, p + length);
    { // the layer of the payload's units: from the SVC header of a scalable unit (also the first
      // fragment's), the base for the others; a later fragment continues its unit
        const int type = (p[0] & 0x1f) == 24 ? p[3] & 0x1f : (p[0] & 0x1f) == 28 ? p[1] & 0x1f : p[0] & 0x1f;
        const ZelUint8 *ext = (p[0] & 0x1f) == 24 ? p + 4 : (p[0] & 0x1f) == 28 ? p + 2 : p + 1;
        char layer[16] = "d0q0";
        if (type == 14 || type == 20 || type == 30) std::snprintf(layer, sizeof layer, "d%dq%d", (ext[1] >> 4) & 7, ext[1] & 15);
        const bool laterFragment = (p[0] & 0x1f) == 28 && (p[1] & 0x80) == 0;
        run->layerOf.push_back(laterFragment && !run->layerOf.empty() ? run->layerOf.back() : std::string(layer));
    }
    EXPECT_LE(length, run->maxPayloadSize);
    std::string pacsiText = "-", types;
    auto addType = [&types](int t) {
        char text[16];
        std::snprintf(text, sizeof text, types.empty() ? "%d" : " %d", t);
        types.append(text);
    };
    if ((p[0] & 0x1f) == 24) {
        ZelVector_ZelDataBuffer units;
        ZelVector_ZelDataBufferConstruct(&units, run->allocator);
        EXPECT_TRUE(ZelH264RtpPacketParseStapA(payload, &units));
        EXPECT_GE(ZelVectorSize(ZelDataBuffer)(&units), 2u); // never a STAP-A of one unit, never a PACSI unit alone
        for (const ZelDataBuffer *u = units.begin; u != units.end; ++u) {
            const int type = u->data[0] & 0x1f;
            if (type == 30) {
                EXPECT_EQ(u, units.begin);
                ZelH264SvcPacsi pacsi;
                ZelH264SvcPacsiConstruct(&pacsi, run->allocator);
                EXPECT_NE(ZelH264SvcRtpPacketParsePacsi(&pacsi, u, run->allocator), nullptr);
                char text[16];
                std::snprintf(text, sizeof text, "d%dq%d%c%c", pacsi.header.dependency_id, pacsi.header.quality_id,
                              pacsi.S ? 'S' : '-', pacsi.E ? 'E' : '-');
                pacsiText = text;
                EXPECT_EQ(pacsi.X, 1);
                EXPECT_EQ(pacsi.Y, 1);
                EXPECT_EQ(pacsi.P, 0);
                EXPECT_EQ(pacsi.A, run->isIntra ? 1 : 0);
                EXPECT_EQ(pacsi.C, run->isIntra ? 1 : 0);
                EXPECT_EQ(pacsi.TL0PICIDX, run->tl0);
                EXPECT_EQ(pacsi.IDRPICID, run->idrOfLayer[pacsi.header.dependency_id * 16 + pacsi.header.quality_id]);
                // the header is the one of the unit that follows it in its layer
                ZelH264SvcNalHeader next;
                if (u + 1 != units.end && ZelH264SvcRtpPacketGetNalHeader(&next, u + 1) != nullptr &&
                    ((u[1].data[0] & 0x1f) == 14 || (u[1].data[0] & 0x1f) == 20)) {
                    EXPECT_EQ(next.dependency_id, pacsi.header.dependency_id);
                    EXPECT_EQ(next.quality_id, pacsi.header.quality_id);
                    EXPECT_EQ(next.temporal_id, pacsi.header.temporal_id);
                }
                ZelH264SvcPacsiDestruct(&pacsi);
                continue;
            }
            addType(type);
            run->units.emplace_back(u->data, u->data + u->length);
        }
        ZelVector_ZelDataBufferDestruct(&units);
    } else if ((p[0] & 0x1f) == 28) {
        addType(28);
        if (p[1] & 0x80) run->fragments.assign(1, ZelUint8((p[0] & 0xe0) | (p[1] & 0x1f)));
        run->fragments.insert(run->fragments.end(), p + 2, p + length);
        if (p[1] & 0x40) run->units.push_back(run->fragments);
    } else {
        addType(p[0] & 0x1f);
        run->units.emplace_back(p, p + length);
    }
    std::string f = std::string(flags->intraStart ? "I" : "") + (flags->lastOfLayer ? "L" : "") + (flags->marker ? "M" : "");
    run->payloads.push_back(pacsiText + " : " + types + " : " + f);
    return length;
}

// Runs one frame of the case; the NAL units handed over, in order, to *sent.
void LayeredFrame(ZelH264SvcPacketiser *x, const LayeredCase &c, ZelUint32 maxPayloadSize, LayeredRun *run,
                  std::vector<SvcPacketBytes> *sent, ZelAllocator *allocator)
{
    ZelVector_ZelDataBuffer leading;
    ZelVector_ZelDataBufferConstruct(&leading, allocator);
    const int leadingTypes[] = {7, 8, 15, 8, 6, 6};
    for (std::size_t i = 0; i < c.leading.size(); ++i) {
        SvcPacketBytes bytes(c.leading[i], ZelUint8(0x40 + i));
        bytes[0] = ZelUint8(0x60 | leadingTypes[i % 6]);
        ZelDataBuffer b = SvcPacketBuffer(bytes, allocator);
        ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&leading, &b));
        ZelDataBufferDestruct(&b);
        sent->push_back(bytes);
    }
    ZelH264SvcLeadingInfo info{};
    info.isIntra = c.isIntra;
    info.temporalId = c.temporalId;
    info.tl0PicIdx = c.tl0;
    run->isIntra = c.isIntra;
    run->tl0 = c.tl0;
    run->maxPayloadSize = maxPayloadSize;
    run->idrOfLayer.assign(256, 0xffff);
    ASSERT_TRUE(ZelH264SvcPacketiserStartLayers(x, 1, true, maxPayloadSize, c.numThreads, ZelUint32(c.layers.size()),
                                                &info, c.isIntra ? &leading : nullptr));
    for (ZelUint32 l = 0; l < c.layers.size(); ++l) {
        const LayeredLayer &layer = c.layers[l];
        run->idrOfLayer[layer.dId * 16 + layer.qId] = layer.idrPicId;
        const bool base = layer.dId == 0 && layer.qId == 0;
        for (std::size_t i = 0; i < layer.slices.size(); ++i) {
            const LayeredSlice &ls = layer.slices[i];
            const ZelUint8 seed = ZelUint8(l * 50 + i * 7);
            const SvcPacketBytes prefixBytes = LayeredUnit(14, 0, 0, c.temporalId, c.isIntra, 0, 0, allocator);
            const SvcPacketBytes sliceBytes = base ? LayeredBaseSlice(c.isIntra, ls.size, seed)
                                                   : LayeredUnit(20, layer.dId, layer.qId, c.temporalId, c.isIntra,
                                                                 ls.size, seed, allocator);
            ZelDataBuffer prefix = SvcPacketBuffer(prefixBytes, allocator);
            ZelDataBuffer slice = SvcPacketBuffer(sliceBytes, allocator);
            ZelH264SvcLayerSlice s{};
            s.sLyr = l;
            s.aso = layer.aso;
            s.idrPicId = layer.idrPicId;
            s.prefix = base ? &prefix : nullptr;
            s.slice = &slice;
            s.last = ls.last;
            s.threadsCompleted = ls.threadsCompleted;
            EXPECT_TRUE(ZelH264SvcPacketiserAddLayerSlice(x, &s));
            ZelDataBufferDestruct(&slice);
            ZelDataBufferDestruct(&prefix);
            if (base) sent->push_back(prefixBytes);
            sent->push_back(sliceBytes);
        }
    }
    EXPECT_TRUE(ZelH264SvcPacketiserIsIdle(x));
    ZelVector_ZelDataBufferDestruct(&leading);
}

// Frames of two and three layers (base, a quality layer, a spatial layer, as scalable units built
// with valid SVC headers) through the packetiser in mode 1 with aggregation: the layouts read
// back by our payload parser, every PACSI unit's fields, and the NAL units the payloads carry,
// which must be the units handed over, in order, byte for byte.
TEST(H264SvcEncoderPlugInSvcPacketsTest, LayersOfAFrameGoInPacketsOfTheirOwnLedByTheirPacsi)
{
    const std::vector<LayeredCase> cases = {
        {"TwoLayerIdrFirstPacketIsOneStapALedByPacsi", true, 0, 9, 1, {12, 4, 14, 4, 30, 24},
         {{0, 0, 5, false, {{300, true, 1}}}, {1, 0, 6, false, {{300, true, 1}}}},
         {"d0q0SE : 7 8 15 8 6 6 14 5 : IL", "d1q0SE : 20 : LM"}},
        {"TwoLayersOfTwoThreadsJoinTheLastSlicesOfEachLayer", false, 0, 10, 2, {},
         {{0, 0, 0, false, {{400, false, 0}, {200, true, 1}, {200, true, 2}}},
          {1, 0, 0, false, {{500, false, 0}, {300, true, 1}, {300, true, 2}}}},
         {"d0q0S- : 14 1 : ", "d0q0-E : 14 1 14 1 : L", "d1q0S- : 20 : ", "d1q0-E : 20 20 : LM"}},
        {"QualityAndSpatialLayersAboveTheBase", false, 2, 10, 1, {},
         {{0, 0, 0, false, {{200, true, 1}}}, {0, 1, 0, false, {{200, true, 1}}}, {1, 0, 0, false, {{200, true, 1}}}},
         {"d0q0SE : 14 1 : L", "d0q1SE : 20 : L", "d1q0SE : 20 : LM"}},
        {"ArbitrarySliceOrderSendsANonLastSliceAtOnce", false, 1, 10, 2, {},
         {{0, 0, 0, false, {{200, true, 1}, {200, true, 2}}},
          {1, 0, 0, true, {{200, true, 1}, {300, false, 1}, {200, true, 2}}}},
         {"d0q0SE : 14 1 14 1 : L", "d1q0S- : 20 : ", "d1q0-E : 20 20 : LM"}},
        {"LeadingUnitsThatDoNotFitGoAheadBehindTheirOwnPacsi", true, 0, 0, 1, {100, 8, 120, 8, 300, 24},
         {{0, 0, 1, false, {{700, true, 1}}}, {1, 0, 1, false, {{900, true, 1}}}},
         {"d0q0S- : 7 8 15 8 6 6 : I", "d0q0-E : 14 5 : L", "d1q0SE : 20 : LM"}},
        {"LeadingUnitsOverOnePacketTakeSeveral", true, 0, 0, 1, {500, 500, 500},
         {{0, 0, 2, false, {{100, true, 1}}}, {1, 0, 2, false, {{100, true, 1}}}},
         {"d0q0S- : 7 8 : I", "d0q0-- : 15 : ", "d0q0-E : 14 5 : L", "d1q0SE : 20 : LM"}},
        {"ASliceOverItsBudgetGoesWholeBehindItsPrefix", false, 0, 10, 1, {},
         {{0, 0, 0, false, {{1195, true, 1}}}, {1, 0, 0, false, {{1195, true, 1}}}},
         {"d0q0S- : 14 : ", "- : 1 : L", "- : 20 : LM"}},
        {"ASliceOverTheMaximumGoesInFragments", false, 0, 10, 1, {},
         {{0, 0, 0, false, {{3000, true, 1}}}, {1, 0, 0, false, {{1180, true, 1}}}},
         {"d0q0S- : 14 : ", "- : 28 : ", "- : 28 : ", "- : 28 : L", "d1q0SE : 20 : LM"}},
    };
    for (const LayeredCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        LayeredRun run{ledger, 1200, false, 0, {}, {}, {}, {}, {}, {}};
        std::vector<SvcPacketBytes> sent;
        ZelH264SvcPacketiser x;
        ZelH264SvcPacketiserConstruct(&x, LayeredRecord, &run, ledger);
        LayeredFrame(&x, c, 1200, &run, &sent, ledger);
        ZelH264SvcPacketiserDestruct(&x);
        EXPECT_EQ(run.payloads, c.expected);
        // in arbitrary slice order a slice may pass one held back before it: the same units then
        bool aso = false;
        for (const LayeredLayer &l : c.layers) aso = aso || l.aso;
        if (aso) {
            const auto byBytes = [](const SvcPacketBytes &a, const SvcPacketBytes &b) {
                return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                    [](ZelUint8 x, ZelUint8 y) { return x < y; });
            };
            std::sort(run.units.begin(), run.units.end(), byBytes);
            std::sort(sent.begin(), sent.end(), byBytes);
        }
        EXPECT_TRUE(run.units == sent);
    }
}

// The budget a layer's slice gets: a slice of exactly that size goes in one payload within the
// maximum with everything that leads it, whatever the layer and whether it opens an intra frame.
TEST(H264SvcEncoderPlugInSvcPacketsTest, ASliceOfItsLayersBudgetFitsOnePacket)
{
    struct BudgetCase {
        const char *name;
        bool isIntra;
        std::vector<ZelUint32> leading;
        ZelUint32 sLyr;
        ZelUint32 expectedBudget;
        ZelUint32 expectedNotFirst; // when the slice cannot open the frame (a thread after thread 0)
    };
    const BudgetCase cases[] = {
        {"BaseLayer", false, {}, 0, 1169, 1169},
        {"EnhancementLayer", false, {}, 1, 1187, 1187},
        {"BaseLayerOpeningAnIdrFrame", true, {12, 4, 14, 4, 30, 24}, 0, 1069, 1169},
        {"EnhancementLayerOfAnIdrFrame", true, {12, 4, 14, 4, 30, 24}, 1, 1187, 1187},
        {"LeadingUnitsLeaveTheFloor", true, {500, 500, 500}, 0, ZEL_H264SVC_MIN_SLICE_BUDGET, 1169},
    };
    for (const BudgetCase &bc : cases) {
        SCOPED_TRACE(bc.name);
        ZelLedgerAllocator ledger;
        LayeredRun run{ledger, 1200, bc.isIntra, 0, {}, {}, std::vector<ZelUint16>(256, 0), {}, {}, {}};
        ZelH264SvcPacketiser x;
        ZelH264SvcPacketiserConstruct(&x, LayeredRecord, &run, ledger);
        ZelVector_ZelDataBuffer leading;
        ZelVector_ZelDataBufferConstruct(&leading, ledger);
        for (ZelUint32 size : bc.leading) {
            ZelDataBuffer b = SvcPacketBuffer(SvcPacketBytes(size, 0x67), ledger);
            ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&leading, &b));
            ZelDataBufferDestruct(&b);
        }
        ZelH264SvcLeadingInfo info{};
        info.isIntra = bc.isIntra;
        ASSERT_TRUE(ZelH264SvcPacketiserStartLayers(&x, 1, true, 1200, 1, 2, &info, bc.isIntra ? &leading : nullptr));
        if (bc.sLyr == 1) { // the base layer went first
            ZelDataBuffer prefix = SvcPacketBuffer(LayeredUnit(14, 0, 0, 0, bc.isIntra, 0, 0, ledger), ledger);
            ZelDataBuffer slice = SvcPacketBuffer(LayeredBaseSlice(bc.isIntra, 100, 0), ledger);
            ZelH264SvcLayerSlice s{0, false, 0, &prefix, &slice, true, 1};
            EXPECT_TRUE(ZelH264SvcPacketiserAddLayerSlice(&x, &s));
            ZelDataBufferDestruct(&slice);
            ZelDataBufferDestruct(&prefix);
        }
        const ZelUint32 budget = ZelH264SvcPacketiserSliceBudget(&x, bc.sLyr, bc.sLyr == 0, true);
        EXPECT_EQ(budget, bc.expectedBudget);
        EXPECT_EQ(ZelH264SvcPacketiserSliceBudget(&x, bc.sLyr, bc.sLyr == 0, false), bc.expectedNotFirst);
        const std::size_t before = run.payloads.size();
        ZelDataBuffer prefix = SvcPacketBuffer(LayeredUnit(14, 0, 0, 0, bc.isIntra, 0, 0, ledger), ledger);
        ZelDataBuffer slice = SvcPacketBuffer(bc.sLyr == 0 ? LayeredBaseSlice(bc.isIntra, budget, 0)
                                                           : LayeredUnit(20, 1, 0, 0, bc.isIntra, budget, 0, ledger),
                                              ledger);
        ZelH264SvcLayerSlice s{bc.sLyr, false, 0, bc.sLyr == 0 ? &prefix : nullptr, &slice, true, 1};
        EXPECT_TRUE(ZelH264SvcPacketiserAddLayerSlice(&x, &s));
        ZelDataBufferDestruct(&slice);
        ZelDataBufferDestruct(&prefix);
        // one packet for the slice; the leading units that leave only the floor went ahead
        EXPECT_EQ(run.payloads.size() - before, bc.leading.size() == 3 ? 3u : 1u);
        EXPECT_EQ(run.payloads.back().substr(0, 4), bc.sLyr == 0 ? "d0q0" : "d1q0");
        ZelVector_ZelDataBufferDestruct(&leading);
        ZelH264SvcPacketiserDestruct(&x);
    }
}

// A two-layer IDR frame whose leading units go ahead and whose base slice goes in fragments:
// whichever allocation is refused, the call fails and nothing is held.
TEST(H264SvcEncoderPlugInSvcPacketsTest, RefusalsOnEveryPathOfALayeredFrameLeaveNothingBehind)
{
    const LayeredCase c{"", true, 0, 0, 2, {500, 500, 500},
                        {{0, 0, 3, false, {{100, true, 1}, {3000, true, 2}}}, {1, 0, 3, false, {{900, true, 1}, {100, true, 2}}}},
                        {}};
    const std::size_t rounds = ZelForEachRefusal([&c](ZelLedgerAllocator &ledger) {
        ZelLedgerAllocator setup; // the encoder's buffers; refusals are for the packetiser
        LayeredRun run{setup, 1200, true, 0, {}, {}, std::vector<ZelUint16>(256, 3), {}, {}, {}};
        std::vector<SvcPacketBytes> sent;
        ZelH264SvcPacketiser x;
        ZelH264SvcPacketiserConstruct(&x, LayeredRecord, &run, ledger);
        ZelVector_ZelDataBuffer leading;
        ZelVector_ZelDataBufferConstruct(&leading, setup);
        for (ZelUint32 size : c.leading) {
            ZelDataBuffer b = SvcPacketBuffer(SvcPacketBytes(size, 0x67), setup);
            ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&leading, &b));
            ZelDataBufferDestruct(&b);
        }
        ZelH264SvcLeadingInfo info{};
        info.isIntra = true;
        bool ok = ZelH264SvcPacketiserStartLayers(&x, 1, true, 1200, 2, 2, &info, &leading) != 0;
        for (ZelUint32 l = 0; ok && l < 2; ++l) {
            for (const LayeredSlice &ls : c.layers[l].slices) {
                ZelDataBuffer prefix = SvcPacketBuffer(LayeredUnit(14, 0, 0, 0, true, 0, 0, setup), setup);
                ZelDataBuffer slice = SvcPacketBuffer(l == 0 ? LayeredBaseSlice(true, ls.size, 0)
                                                             : LayeredUnit(20, 1, 0, 0, true, ls.size, 0, setup),
                                                      setup);
                ZelH264SvcLayerSlice s{l, false, 3, l == 0 ? &prefix : nullptr, &slice, ls.last, ls.threadsCompleted};
                ok = ok && ZelH264SvcPacketiserAddLayerSlice(&x, &s);
                ZelDataBufferDestruct(&slice);
                ZelDataBufferDestruct(&prefix);
            }
        }
        EXPECT_TRUE(ZelH264SvcPacketiserIsIdle(&x));
        if (ok) {
            const std::vector<std::string> expected{"d0q0S- : 7 7 : I", "d0q0-- : 7 : ", "d0q0-- : 14 5 : ",
                                                    "d0q0-- : 14 : ",   "- : 28 : ",     "- : 28 : ",
                                                    "- : 28 : L",       "d1q0SE : 20 20 : LM"};
            EXPECT_EQ(run.payloads, expected);
        }
        ZelH264SvcPacketiserDestruct(&x);
        ZelVector_ZelDataBufferDestruct(&leading);
    });
    EXPECT_GT(rounds, 4u);
}

// Our packets of a two-layer stream through our receiver's packet tracker, fed as the decoder
// plug-in feeds it (each STAP-A's PACSI unit, the scalability information with the IDR frame's
// SEI): in order the stream is consistent and nothing is asked for; with a packet inside a frame
// lost, that packet (and only it) is asked for, and answered when it comes late.
TEST(H264SvcEncoderPlugInSvcPacketsTest, OurTwoLayerPacketsAreConsistentToOurTracker)
{
    const std::vector<LayeredCase> frames = {
        {"Idr", true, 0, 0, 2, {12, 4, 14, 4, 30, 24},
         {{0, 0, 4, false, {{700, false, 0}, {300, true, 1}, {300, true, 2}}},
          {1, 0, 4, false, {{900, true, 1}, {900, true, 2}}}},
         {}},
        {"Tl0", false, 0, 1, 2, {}, {{0, 0, 4, false, {{700, true, 1}, {700, true, 2}}}, {1, 0, 4, false, {{900, true, 1}, {900, true, 2}}}}, {}},
        {"Tl1", false, 1, 1, 2, {}, {{0, 0, 4, false, {{700, true, 1}, {700, true, 2}}}, {1, 0, 4, false, {{900, true, 1}, {900, true, 2}}}}, {}},
        {"Tl0Again", false, 0, 2, 2, {}, {{0, 0, 4, false, {{700, true, 1}, {700, true, 2}}}, {1, 0, 4, false, {{900, true, 1}, {900, true, 2}}}}, {}},
    };
    ZelLedgerAllocator ledger;
    LayeredRun run{ledger, 1200, false, 0, {}, {}, {}, {}, {}, {}};
    {
        std::vector<SvcPacketBytes> sent;
        ZelH264SvcPacketiser x;
        ZelH264SvcPacketiserConstruct(&x, LayeredRecord, &run, run.allocator);
        for (const LayeredCase &f : frames) LayeredFrame(&x, f, 1200, &run, &sent, run.allocator);
        ZelH264SvcPacketiserDestruct(&x);
        EXPECT_TRUE(run.units == sent);
    }
    ASSERT_EQ(run.raw.size(), 16u);
    ZelH264ScalabilityInfo ssei{};
    ASSERT_NE(ZelH264ScalabilityInfoConstruct(&ssei, 2, run.allocator), nullptr);
    for (ZelUint16 k = 0; k < 2; ++k) {
        ssei.layers[k]->layer_id = k;
        ssei.layers[k]->dependency_id = ZelUint8(k);
    }
    struct Requests {
        std::vector<ZelUint16> needed, answered;
        static void Needed(ZelVideoPacketTracker *t, ZelUint16 seq)
        {
            static_cast<Requests *>(t->context)->needed.push_back(seq);
        }
        static void NotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32)
        {
            static_cast<Requests *>(t->context)->answered.push_back(seq);
        }
    };
    // Feeds the payloads in the order given (indices into run.raw), sequence number 500 + index.
    auto feed = [&](const std::vector<std::size_t> &order, Requests *requests) {
        ASSERT_TRUE(ZelH264PayloadInitialize());
        ZelH264SvcPacketTracker tracker{};
        ASSERT_NE(ZelH264SvcPacketTrackerConstruct(&tracker, 1024, Requests::Needed, Requests::NotNeeded, requests,
                                                   run.allocator),
                  nullptr);
        for (std::size_t i : order) {
            SCOPED_TRACE(i);
            ZelDataBuffer payload = SvcPacketBuffer(run.raw[i], run.allocator);
            ZelVector_ZelDataBuffer units;
            ZelVector_ZelDataBufferConstruct(&units, run.allocator);
            EXPECT_TRUE(ZelH264RtpPacketParseStapA(&payload, &units));
            ZelH264SvcPacsi pacsi;
            ZelH264SvcPacsiConstruct(&pacsi, run.allocator);
            EXPECT_NE(ZelH264SvcRtpPacketParsePacsi(&pacsi, units.begin, run.allocator), nullptr);
            bool withSei = false;
            for (const ZelDataBuffer *u = units.begin; u != units.end; ++u) withSei = withSei || (u->data[0] & 0x1f) == 6;
            ZelBool retransmission = true;
            EXPECT_TRUE(ZelH264SvcPacketTrackerAddPacket(&tracker, ZelUint16(500 + i), &pacsi, withSei ? &ssei : nullptr,
                                                         nullptr, &retransmission));
            EXPECT_FALSE(retransmission);
            ZelH264SvcPacsiDestruct(&pacsi);
            ZelVector_ZelDataBufferDestruct(&units);
            ZelDataBufferDestruct(&payload);
        }
        ZelH264SvcPacketTrackerDestruct(&tracker);
        ZelH264PayloadUninitialize();
    };
    std::vector<std::size_t> inOrder(run.raw.size());
    for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
    {
        Requests r;
        feed(inOrder, &r);
        EXPECT_TRUE(r.needed.empty());
    }
    // Four packets a frame: base S, base E, top S, top E. A lost packet of a TL0 frame is asked for;
    // one of the temporal-layer-1 frame (packets 8 to 11) can be done without.
    const struct {
        std::size_t lost;
        bool needed;
    } losses[] = {{1, true}, {2, true}, {5, true}, {9, false}, {10, false}, {13, true}};
    for (const auto &loss : losses) {
        SCOPED_TRACE(loss.lost);
        std::vector<std::size_t> order = inOrder;
        order.erase(order.begin() + std::ptrdiff_t(loss.lost));
        order.insert(order.begin() + std::ptrdiff_t(std::min(loss.lost + 2, order.size())), loss.lost);
        Requests r;
        feed(order, &r);
        const std::vector<ZelUint16> asked = loss.needed ? std::vector<ZelUint16>{ZelUint16(500 + loss.lost)}
                                                         : std::vector<ZelUint16>{};
        EXPECT_EQ(r.needed, asked);
        EXPECT_EQ(r.answered, asked);
    }
    ZelH264ScalabilityInfoDestruct(&ssei);
}

// Frames of random shape (1 to 3 layers, 1 to 4 threads, slices of 20 to 2600 bytes, some layers
// in arbitrary slice order, intra or not, small or large leading units) under random maximum
// payload sizes: whatever the slice sizes, no payload exceeds the maximum, every SVC STAP-A is led
// by a PACSI unit and holds more than it, a unit goes alone only when it cannot go behind a PACSI
// unit, the units come out whole (in order where the order is
// fixed), the marker ends the frame and only it, intraStart opens an intra frame and only it, and
// every layer's first PACSI unit has S and its last E unless the layer's last unit went alone.
TEST(H264SvcEncoderPlugInSvcPacketsTest, RandomFramesKeepEveryRuleOfThePackets)
{
    std::mt19937 rng(20261218);
    auto pick = [&rng](ZelUint32 lo, ZelUint32 hi) { return lo + ZelUint32(rng() % (hi - lo + 1)); };
    ZelLedgerAllocator ledger;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        LayeredCase c{"", pick(0, 2) == 0, 0, 0, pick(1, 4), {}, {}, {}};
        if (c.isIntra) {
            const ZelUint32 n = pick(2, 6);
            for (ZelUint32 k = 0; k < n; ++k) c.leading.push_back(pick(4, pick(0, 3) == 0 ? 500 : 40));
        }
        const ZelUint32 numLayers = pick(1, 3);
        for (ZelUint32 l = 0; l < numLayers; ++l) {
            LayeredLayer layer{ZelUint8(l == 0 ? 0 : l), 0, 1, l > 0 && pick(0, 3) == 0, {}};
            std::vector<std::vector<ZelUint32>> threads(c.numThreads);
            for (auto &t : threads) {
                const ZelUint32 n = pick(1, 3);
                for (ZelUint32 k = 0; k < n; ++k) t.push_back(pick(0, 4) == 0 ? pick(20, 2600) : pick(20, 900));
            }
            // thread order, or any interleaving that keeps each thread's slices in order when ASO
            std::vector<std::size_t> next(c.numThreads, 0);
            ZelUint32 completed = 0;
            for (std::size_t remaining = 0;;) {
                remaining = 0;
                for (std::size_t t = 0; t < threads.size(); ++t) remaining += threads[t].size() - next[t];
                if (remaining == 0) break;
                std::size_t t = 0;
                if (layer.aso) {
                    do t = pick(0, c.numThreads - 1);
                    while (next[t] == threads[t].size());
                } else {
                    while (next[t] == threads[t].size()) ++t;
                }
                const bool last = ++next[t] == threads[t].size();
                completed += last ? 1 : 0;
                layer.slices.push_back({threads[t][next[t] - 1], last, completed});
            }
            c.layers.push_back(layer);
        }
        // a leading unit always fits a packet with its PACSI unit: it is never cut
        const ZelUint32 maxPayload = pick(0, 1) == 0 ? 1200 : pick(520, 1500);
        LayeredRun run{ledger, maxPayload, false, 0, {}, {}, {}, {}, {}, {}};
        std::vector<SvcPacketBytes> sent;
        ZelH264SvcPacketiser x;
        ZelH264SvcPacketiserConstruct(&x, LayeredRecord, &run, ledger);
        LayeredFrame(&x, c, maxPayload, &run, &sent, ledger);
        ZelH264SvcPacketiserDestruct(&x);
        ASSERT_FALSE(run.payloads.empty());
        bool aso = false;
        for (const LayeredLayer &l : c.layers) aso = aso || l.aso;
        if (aso) {
            const auto byBytes = [](const SvcPacketBytes &a, const SvcPacketBytes &b) {
                return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                    [](ZelUint8 u, ZelUint8 v) { return u < v; });
            };
            std::sort(run.units.begin(), run.units.end(), byBytes);
            std::sort(sent.begin(), sent.end(), byBytes);
        }
        EXPECT_TRUE(run.units == sent);
        // a unit goes outside a STAP-A led by PACSI only when it does not fit behind a PACSI unit
        // (2-byte size fields, the 8-byte PACSI unit and the STAP-A header)
        for (const SvcPacketBytes &p : run.raw) {
            const int type = p[0] & 0x1f;
            if (type != 24 && type != 28) {
                EXPECT_GT(1 + 2 + ZEL_H264SVC_PACSI_BYTES + 2 + p.size(), maxPayload) << type;
            }
        }
        // flags: the marker on the last payload alone, intraStart on the first alone (intra frames)
        for (std::size_t k = 0; k < run.payloads.size(); ++k) {
            const std::string &p = run.payloads[k];
            const std::string flags = p.substr(p.rfind(':') + 1);
            EXPECT_EQ(flags.find('M') != std::string::npos, k + 1 == run.payloads.size()) << p;
            EXPECT_EQ(flags.find('I') != std::string::npos, c.isIntra && k == 0) << p;
        }
        // per layer, its payloads one after the other: S on the first and E on the last when they
        // are led by PACSI, nowhere else; a PACSI unit names its layer
        ASSERT_EQ(run.layerOf.size(), run.payloads.size());
        for (std::size_t l = 0; l < c.layers.size(); ++l) {
            char name[16];
            std::snprintf(name, sizeof name, "d%dq%d", c.layers[l].dId, c.layers[l].qId);
            std::vector<std::string> of;
            for (std::size_t k = 0; k < run.payloads.size(); ++k) {
                if (run.layerOf[k] != name) continue;
                EXPECT_EQ(of.size() == 0 || run.layerOf[k - 1] == name, true) << name << ": layers interleaved";
                of.push_back(run.payloads[k]);
            }
            ASSERT_FALSE(of.empty()) << name;
            for (std::size_t k = 0; k < of.size(); ++k) {
                if (of[k][0] == '-') continue;
                EXPECT_EQ(of[k].substr(0, 4), name);
                EXPECT_EQ(of[k][4] == 'S', k == 0) << name << " " << of[k];
                EXPECT_EQ(of[k][5] == 'E', k + 1 == of.size()) << name << " " << of[k];
            }
        }
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

} // namespace
