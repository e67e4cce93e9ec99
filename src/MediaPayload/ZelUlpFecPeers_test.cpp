// FEC packets against a real peer: GStreamer's FEC encoder protects a media stream whose packets
// carry CSRCs, header extensions and different lengths; every FEC packet it writes parses with
// ours, and with all but one of the packets it protects XORed out rebuilds that one byte for byte.
// Under CI a missing peer fails.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelUlpFecPacket.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include <gst/gst.h>
#endif

namespace ulpfecpeers_test {

using Bytes = std::vector<ZelUint8>;

#ifdef ZEL_HAVE_GSTREAMER_RTP
// appsrc ! element ! appsink: pushes whole RTP packets, ends the stream and collects whole RTP
// packets (each awaited at most 5 s).
std::vector<Bytes> PushThrough(const std::string &element, const std::string &caps, const std::vector<Bytes> &in)
{
    static const bool up = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)up;
    const std::string description =
        "appsrc name=src format=time caps=\"" + caps + "\" ! " + element + " ! appsink name=sink sync=false";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    std::vector<Bytes> out;
    if (pipeline == nullptr) return out;
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstClockTime pts = 0;
    for (const Bytes &packet : in) {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, packet.size(), nullptr);
        gst_buffer_fill(buffer, 0, packet.data(), packet.size());
        GST_BUFFER_PTS(buffer) = pts;
        pts += 10 * GST_MSECOND;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
        EXPECT_EQ(flow, GST_FLOW_OK);
    }
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(src, "end-of-stream", &flow);
    for (;;) {
        GstSample *sample = nullptr;
        g_signal_emit_by_name(sink, "try-pull-sample", GstClockTime(5 * GST_SECOND), &sample);
        if (sample == nullptr) break;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        Bytes bytes(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
        out.push_back(std::move(bytes));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}
#endif

class UlpFecPeers : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelMediaPayloadInitialize()); }
    void TearDown() override { ZelMediaPayloadUninitialize(); }

    // A parsed received packet: header and payload view.
    struct Parsed {
        ZelRtpHeader header;
        ZelDataBuffer payload;
        ZelDataBuffer packet;
    };

    static bool Parse(const Bytes &bytes, ZelAllocator *allocator, Parsed *p)
    {
        ZelDataBufferConstruct(&p->packet, bytes.size(), allocator);
        std::memcpy(p->packet.data, bytes.data(), bytes.size());
        p->packet.length = ZelUint(bytes.size());
        ZelRtpHeaderConstruct(&p->header, allocator);
        ZelDataBufferConstruct(&p->payload, 0, nullptr);
        return ZelRtpHeaderAssignFromBuffer(&p->header, &p->packet, 0, &p->payload);
    }

    static void Release(Parsed *p)
    {
        ZelDataBufferDestruct(&p->payload);
        ZelRtpHeaderDestruct(&p->header);
        ZelDataBufferDestruct(&p->packet);
    }
};

TEST_F(UlpFecPeers, GstreamerFecPacketsParseAndRebuildEveryProtectedPacket)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    gst_init(nullptr, nullptr);
    GstElementFactory *factory = gst_element_factory_find("rtpulpfecenc");
    ZEL_REQUIRE_PEER(factory != nullptr, "GStreamer's FEC encoder (gstreamer1.0-plugins-good)");
    gst_object_unref(factory);
    ZelLedgerAllocator ledger;
    // 40 media packets across the sequence-number wrap: lengths vary, some carry CSRCs and a
    // one-byte-form extension; frames of 20 packets.
    std::vector<Bytes> media;
    for (ZelUint i = 0; i < 40; ++i) {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ledger);
        h.sequenceNumber = ZelUint16(65520 + i);
        h.timestamp = 90000u + 3000u * (i / 20);
        h.payloadType = 96;
        h.marker = i % 20 == 19;
        h.ssrc = 0x5EED0001;
        for (ZelUint c = 0; c < i % 3; ++c) ASSERT_TRUE(ZelRtpHeaderAddCsrc(&h, 0x1000 + i + c));
        if (i % 5 == 1) {
            ZelDataBuffer ext;
            ASSERT_NE(ZelDataBufferConstruct(&ext, 4, ledger), nullptr);
            const ZelUint8 element[4] = {0x12, ZelUint8(i), ZelUint8(i * 3), ZelUint8(i * 5)};
            std::memcpy(ext.data, element, 4);
            ext.length = 4;
            ASSERT_TRUE(ZelRtpHeaderSetExtension(&h, ZEL_RTP_HEADER_ExtensionProfileOneByte, &ext));
            ZelDataBufferDestruct(&ext);
        }
        Bytes packet(ZelRtpHeaderGetLength(&h));
        ZelRtpHeaderWrite(&h, packet.data());
        for (ZelUint k = 0; k < 20 + (i * 37) % 300; ++k) packet.push_back(ZelUint8(i * 11 + k));
        media.push_back(std::move(packet));
        ZelRtpHeaderDestruct(&h);
    }
    // Half the stream's size in FEC makes groups of two; 4 % makes groups beyond 16 packets (the
    // long mask).
    const struct Setting {
        const char *element;
        std::size_t minFecPackets;
        bool longMask;
    } settings[] = {
        {"rtpulpfecenc pt=122 percentage=50 multipacket=true", 10, false},
        {"rtpulpfecenc pt=122 percentage=4 multipacket=true", 1, true},
    };
    for (const Setting &setting : settings) {
    SCOPED_TRACE(setting.element);
    const std::vector<Bytes> out = PushThrough(setting.element,
                                               "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96", media);
    // Media packets by their (possibly renumbered) sequence number; FEC packets apart.
    std::map<ZelUint16, Bytes> bySeq;
    std::vector<Bytes> fecPackets;
    for (const Bytes &b : out) {
        ASSERT_GE(b.size(), 12u);
        if ((b[1] & 0x7F) == 122) {
            fecPackets.push_back(b);
        } else {
            bySeq[ZelUint16(b[2] << 8 | b[3])] = b;
        }
    }
    ASSERT_EQ(bySeq.size(), media.size());
    ASSERT_GE(fecPackets.size(), setting.minFecPackets);
    std::size_t rebuilt = 0, groupsOfMoreThan16 = 0;
    for (const Bytes &fecBytes : fecPackets) {
        Parsed fecRtp;
        ASSERT_TRUE(Parse(fecBytes, ledger, &fecRtp));
        ZelUlpFecPacket fec;
        ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&fec, &fecRtp.payload), nullptr);
        ZelUint16 covered[48];
        std::size_t n = 0;
        for (ZelUint d = 0; d < 48; ++d) {
            if ((fec.snMask & ZelUlpFecPacketFecMaskBit_(d)) != 0) covered[n++] = ZelUint16(fec.snBase + d);
        }
        ASSERT_GT(n, 0u);
        if (ZelUint16(covered[n - 1] - covered[0]) > 15) ++groupsOfMoreThan16;
        // Each protected packet in turn is the lost one: a fresh parse of the same FEC packet.
        for (std::size_t lost = 0; lost < n; ++lost) {
            SCOPED_TRACE(testing::Message() << "lost " << covered[lost]);
            ZelUlpFecPacket rx;
            ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&rx, &fecRtp.payload), nullptr);
            for (std::size_t i = 0; i < n; ++i) {
                if (i == lost) continue;
                ASSERT_EQ(bySeq.count(covered[i]), 1u);
                Parsed m;
                ASSERT_TRUE(Parse(bySeq[covered[i]], ledger, &m));
                EXPECT_TRUE(ZelUlpFecPacketSubtractMediaPacket(&rx, &m.header, &m.payload));
                Release(&m);
            }
            ZelRtpHeader h;
            ZelRtpHeaderConstruct(&h, ledger);
            ZelDataBuffer payload;
            ZelDataBufferConstruct(&payload, 0, nullptr);
            ASSERT_TRUE(ZelUlpFecPacketGetRecoveredMediaPacket(&rx, 0x5EED0001, &h, &payload));
            Bytes recovered(ZelRtpHeaderGetLength(&h));
            ZelRtpHeaderWrite(&h, recovered.data());
            recovered.insert(recovered.end(), payload.data, payload.data + payload.length);
            EXPECT_EQ(recovered, bySeq[covered[lost]]);
            rebuilt += recovered == bySeq[covered[lost]] ? 1 : 0;
            ZelDataBufferDestruct(&payload);
            ZelRtpHeaderDestruct(&h);
            ZelUlpFecPacketDestruct(&rx);
        }
        ZelUlpFecPacketDestruct(&fec);
        Release(&fecRtp);
    }
    EXPECT_GT(rebuilt, 0u);
    EXPECT_EQ(groupsOfMoreThan16 != 0, setting.longMask) << groupsOfMoreThan16 << " of " << fecPackets.size();
    }
#endif
}

// The other way: our FEC packet, sent after a group in which one packet never arrives, makes
// GStreamer's FEC decoder rebuild that packet when it hears of the loss.
TEST_F(UlpFecPeers, GstreamerFecDecoderRebuildsALostPacketFromOurs)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    gst_init(nullptr, nullptr);
    GstElementFactory *factory = gst_element_factory_find("rtpulpfecdec");
    ZEL_REQUIRE_PEER(factory != nullptr, "GStreamer's FEC decoder (gstreamer1.0-plugins-good)");
    gst_object_unref(factory);
    ZelLedgerAllocator ledger;
    const ZelUint32 ssrc = 0x5EED0002;
    const ZelUint16 first = 65530, lostSeq = 65534; // the group wraps; the lost one is its fifth
    ZelUlpFecPacket fec;
    ZelUlpFecPacketConstruct(&fec, ledger);
    std::vector<Bytes> wire;
    Bytes lostBytes;
    for (ZelUint i = 0; i < 20; ++i) {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ledger);
        h.sequenceNumber = ZelUint16(first + i);
        h.timestamp = 3000u * (1 + i / 10);
        h.payloadType = 96;
        h.marker = i % 10 == 9;
        h.ssrc = ssrc;
        if (i == 4) {
            ASSERT_TRUE(ZelRtpHeaderAddCsrc(&h, 0xC5C5C5C5));
        }
        ZelDataBuffer payload;
        const ZelUint length = 30 + (i * 53) % 200;
        ASSERT_NE(ZelDataBufferConstruct(&payload, length, ledger), nullptr);
        for (ZelUint k = 0; k < length; ++k) payload.data[k] = ZelUint8(i * 17 + k);
        payload.length = length;
        ASSERT_TRUE(ZelUlpFecPacketAddMediaPacket(&fec, &h, &payload));
        Bytes packet(ZelRtpHeaderGetLength(&h));
        ZelRtpHeaderWrite(&h, packet.data());
        packet.insert(packet.end(), payload.data, payload.data + payload.length);
        if (h.sequenceNumber == lostSeq) {
            lostBytes = packet;
        } else {
            wire.push_back(packet);
        }
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&h);
    }
    // The FEC packet follows the group in the same numbering, as GStreamer's encoder sends it.
    ZelDataBuffer fecPayload;
    ZelDataBufferConstruct(&fecPayload, 0, ledger);
    ASSERT_TRUE(ZelUlpFecPacketEncodePayload(&fec, &fecPayload, ledger));
    ASSERT_EQ(fecPayload.data[0] & 0x40, 0x40) << "20 numbers: the long mask";
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ledger);
        h.sequenceNumber = ZelUint16(first + 20);
        h.timestamp = 6000;
        h.payloadType = 122;
        h.ssrc = ssrc;
        Bytes packet(ZelRtpHeaderGetLength(&h));
        ZelRtpHeaderWrite(&h, packet.data());
        packet.insert(packet.end(), fecPayload.data, fecPayload.data + fecPayload.length);
        wire.push_back(packet);
        ZelRtpHeaderDestruct(&h);
    }
    ZelDataBufferDestruct(&fecPayload);
    ZelUlpFecPacketDestruct(&fec);

    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "appsrc name=src format=time caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96,"
        "ssrc=(uint)1592590338 ! rtpstorage name=st size-time=10000000000 ! rtpulpfecdec name=dec pt=122 ! "
        "appsink name=sink sync=false",
        &error);
    ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *st = gst_bin_get_by_name(GST_BIN(pipeline), "st");
    GstElement *dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GObject *storage = nullptr;
    g_object_get(st, "internal-storage", &storage, nullptr);
    g_object_set(dec, "storage", storage, nullptr);
    g_object_unref(storage);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstClockTime pts = 0;
    for (const Bytes &packet : wire) {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, packet.size(), nullptr);
        gst_buffer_fill(buffer, 0, packet.data(), packet.size());
        GST_BUFFER_PTS(buffer) = pts;
        pts += 5 * GST_MSECOND;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
        EXPECT_EQ(flow, GST_FLOW_OK);
    }
    // What a jitter buffer says when it gives up on the packet.
    GstStructure *lost = gst_structure_new("GstRTPPacketLost", "seqnum", G_TYPE_UINT, guint(lostSeq), "timestamp",
                                           G_TYPE_UINT64, guint64(pts), "duration", G_TYPE_UINT64, guint64(0),
                                           "might-have-been-fec", G_TYPE_BOOLEAN, FALSE, nullptr);
    EXPECT_TRUE(gst_element_send_event(src, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, lost)));
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(src, "end-of-stream", &flow);
    std::vector<Bytes> out;
    for (;;) {
        GstSample *sample = nullptr;
        g_signal_emit_by_name(sink, "try-pull-sample", GstClockTime(5 * GST_SECOND), &sample);
        if (sample == nullptr) break;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        Bytes bytes(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
        out.push_back(std::move(bytes));
        gst_sample_unref(sample);
    }
    guint recovered = 0;
    g_object_get(dec, "recovered", &recovered, nullptr);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement *e : {src, st, dec, sink}) gst_object_unref(e);
    gst_object_unref(pipeline);
    EXPECT_EQ(recovered, 1u);
    // The decoder's output numbers packets in the order it sends them, so packets are matched with
    // their sequence number left out: the rebuilt one is the lost one, byte for byte.
    const auto withoutSeq = [](Bytes b) {
        if (b.size() >= 4) b[2] = b[3] = 0;
        return b;
    };
    std::size_t found = 0;
    for (const Bytes &b : out) {
        if (withoutSeq(b) == withoutSeq(lostBytes)) ++found;
    }
    EXPECT_EQ(found, 1u) << out.size() << " packets out";
#endif
}

} // namespace ulpfecpeers_test
