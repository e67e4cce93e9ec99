// Redundant audio and retransmissions against a real peer: GStreamer's RED encoder writes
// payloads that our decoder reads block for block, GStreamer's RED decoder reads ours, rebuilding
// a lost packet from its redundant copy, and GStreamer's retransmission sender writes payloads
// that we parse into the original packet. Under CI a missing peer fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelRedRtp.h"
#include "MediaPayload/ZelRtxPacket.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#endif

namespace redpeers_test {

using Bytes = std::vector<ZelUint8>;

struct Packet {
    ZelUint16 seq;
    ZelUint32 timestamp;
    ZelUint8 payloadType;
    Bytes payload;
};

#ifdef ZEL_HAVE_GSTREAMER_RTP
void GstStart()
{
    static const bool up = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)up;
}

// appsrc ! <element> ! appsink: pushes the packets, ends the stream and collects what comes out
// (bounded by a timeout per packet).
// One packet out of the sink into out, waiting at most 5 s; false at the end of the stream.
bool PullOne(GstElement *sink, std::vector<Packet> *out)
{
    GstSample *sample = nullptr;
    g_signal_emit_by_name(sink, "try-pull-sample", GstClockTime(5 * GST_SECOND), &sample);
    if (sample == nullptr) return false;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp)) {
        const auto *payload = static_cast<const ZelUint8 *>(gst_rtp_buffer_get_payload(&rtp));
        out->push_back({gst_rtp_buffer_get_seq(&rtp), gst_rtp_buffer_get_timestamp(&rtp), gst_rtp_buffer_get_payload_type(&rtp),
                        Bytes(payload, payload + gst_rtp_buffer_get_payload_len(&rtp))});
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_sample_unref(sample);
    return true;
}

// With afterPush, each packet is awaited at the sink (one out per packet in) before
// afterPush(i, sink) runs.
std::vector<Packet> RunThrough(const std::string &element, const std::string &caps, const std::vector<Packet> &in,
                               const std::function<void(std::size_t, GstElement *)> &afterPush = {})
{
    const std::string description =
        "appsrc name=src format=time caps=\"" + caps + "\" ! " + element + " ! appsink name=sink sync=false";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    std::vector<Packet> out;
    if (pipeline == nullptr) return out;
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstClockTime pts = 0;
    for (const Packet &p : in) {
        GstBuffer *buffer = gst_rtp_buffer_new_allocate(guint(p.payload.size()), 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
        gst_rtp_buffer_set_seq(&rtp, p.seq);
        gst_rtp_buffer_set_timestamp(&rtp, p.timestamp);
        gst_rtp_buffer_set_payload_type(&rtp, p.payloadType);
        gst_rtp_buffer_set_ssrc(&rtp, 0xABCD0001);
        if (!p.payload.empty()) std::memcpy(gst_rtp_buffer_get_payload(&rtp), p.payload.data(), p.payload.size());
        gst_rtp_buffer_unmap(&rtp);
        GST_BUFFER_PTS(buffer) = pts;
        pts += 20 * GST_MSECOND;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
        EXPECT_EQ(flow, GST_FLOW_OK);
        if (afterPush) {
            EXPECT_TRUE(PullOne(sink, &out));
            afterPush(std::size_t(&p - in.data()), sink);
        }
    }
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(src, "end-of-stream", &flow);
    while (PullOne(sink, &out)) {
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}
#endif

Bytes Frame(ZelUint16 seq, std::size_t n)
{
    Bytes b(n);
    ZelUint8 value = ZelUint8(seq * 7);
    for (ZelUint8 &x : b) x = value++;
    return b;
}

TEST(ZelRedPeers, GstreamerRedEncoderPayloadsDecodeBlockForBlock)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    GstStart();
    GstElementFactory *factory = gst_element_factory_find("rtpredenc");
    ZEL_REQUIRE_PEER(factory != nullptr, "GStreamer's RED encoder (gstreamer1.0-plugins-good)");
    gst_object_unref(factory);
    std::vector<Packet> in;
    for (ZelUint16 i = 0; i < 6; ++i) in.push_back({ZelUint16(500 + i), 48000u + 960u * i, 96, Frame(i, 20 + 10 * i)});
    const std::vector<Packet> out = RunThrough("rtpredenc pt=100 distance=2 allow-no-red-blocks=true",
                                               "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=96", in);
    ASSERT_EQ(out.size(), in.size());
    ZelLedgerAllocator ledger;
    for (std::size_t k = 0; k < out.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out[k].payloadType, 100);
        ZelRedRtp red;
        ZelRedRtpConstruct(&red, ledger);
        ZelDataBuffer received;
        ASSERT_NE(ZelDataBufferConstruct(&received, out[k].payload.size(), ledger), nullptr);
        std::memcpy(received.data, out[k].payload.data(), out[k].payload.size());
        received.length = ZelUint(out[k].payload.size());
        ASSERT_TRUE(ZelRedRtpDecodeFromBuf(&red, &received));
        ZelDataBufferDestruct(&received);
        std::vector<const Packet *> expected;
        // The redundant copy: two packets back, or the oldest there is.
        if (k >= 1) expected.push_back(&in[k >= 2 ? k - 2 : 0]);
        expected.push_back(&in[k]);
        EXPECT_EQ(std::size_t(red.blocks.end - red.blocks.begin), expected.size());
        for (std::size_t b = 0; b < expected.size() && red.blocks.begin + b < red.blocks.end; ++b) {
            const ZelRedRtpBlock &block = red.blocks.begin[b];
            EXPECT_EQ(block.payloadType, 96);
            EXPECT_EQ(block.timestampOffset, in[k].timestamp - expected[b]->timestamp);
            EXPECT_EQ(Bytes(block.data.data, block.data.data + block.data.length), expected[b]->payload);
        }
        ZelRedRtpDestruct(&red);
    }
#endif
}

TEST(ZelRedPeers, GstreamerRedDecoderReadsOursAndRebuildsALostPacket)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    GstStart();
    GstElementFactory *factory = gst_element_factory_find("rtpreddec");
    ZEL_REQUIRE_PEER(factory != nullptr, "GStreamer's RED decoder (gstreamer1.0-plugins-good)");
    gst_object_unref(factory);
    // Frames 0 to 5, each packet carrying the previous frame as its redundant block; packet 3 is
    // lost on the way.
    ZelLedgerAllocator ledger;
    std::vector<Packet> frames, sent;
    for (ZelUint16 i = 0; i < 6; ++i) frames.push_back({ZelUint16(65533 + i), 16000u + 160u * i, ZelUint8(8 + i % 2), Frame(i, 30 + i)});
    for (std::size_t k = 0; k < frames.size(); ++k) {
        ZelRedRtp red;
        ZelRedRtpConstruct(&red, ledger);
        std::vector<ZelDataBuffer> data;
        for (std::size_t j = k == 0 ? 0 : k - 1; j <= k; ++j) {
            ZelDataBuffer d;
            ASSERT_NE(ZelDataBufferConstruct(&d, frames[j].payload.size(), ledger), nullptr);
            std::memcpy(d.data, frames[j].payload.data(), frames[j].payload.size());
            d.length = ZelUint(frames[j].payload.size());
            ASSERT_TRUE(ZelRedRtpAddBlock(&red, frames[j].payloadType, ZelUint16(frames[k].timestamp - frames[j].timestamp), &d));
            ZelDataBufferDestruct(&d);
        }
        const ZelDataBuffer *payload = ZelRedRtpEncodeToBuf(&red, 2);
        ASSERT_NE(payload, nullptr);
        if (k != 3) sent.push_back({frames[k].seq, frames[k].timestamp, 100, Bytes(payload->data, payload->data + payload->length)});
        ZelRedRtpDestruct(&red);
    }
    const std::vector<Packet> out =
        RunThrough("rtpreddec pt=100", "application/x-rtp,media=audio,clock-rate=8000,encoding-name=RED,payload=100", sent);
    std::map<ZelUint16, const Packet *> bySeq;
    for (const Packet &p : out) bySeq[p.seq] = &p;
    ASSERT_EQ(bySeq.size(), frames.size()) << "every frame, the lost one rebuilt";
    for (const Packet &f : frames) {
        SCOPED_TRACE(f.seq);
        ASSERT_EQ(bySeq.count(f.seq), 1u);
        const Packet &p = *bySeq[f.seq];
        EXPECT_EQ(p.timestamp, f.timestamp);
        EXPECT_EQ(p.payloadType, f.payloadType);
        EXPECT_EQ(p.payload, f.payload);
    }
#endif
}

TEST(ZelRtxPeers, GstreamerRetransmissionsParseIntoTheOriginalPacket)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    GstStart();
    GstElementFactory *factory = gst_element_factory_find("rtprtxsend");
    ZEL_REQUIRE_PEER(factory != nullptr, "GStreamer's retransmission sender (gstreamer1.0-plugins-good)");
    gst_object_unref(factory);
    std::vector<Packet> in;
    for (ZelUint16 i = 0; i < 6; ++i) in.push_back({ZelUint16(65533 + i), 3000u * i, 96, Frame(i, i == 2 ? 0 : 40 + i)});
    // After the last packet the receiver asks for three of them again, one of them empty.
    const ZelUint16 asked[] = {65534, 65535, 2};
    const std::vector<Packet> out = RunThrough(
        "rtprtxsend payload-type-map=\"application/x-rtp-pt-map,96=(uint)97\"",
        "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96,ssrc=(uint)2882338817", in,
        [&](std::size_t i, GstElement *sink) {
            if (i + 1 != in.size()) return;
            for (ZelUint16 seq : asked) {
                GstStructure *request = gst_structure_new("GstRTPRetransmissionRequest", "seqnum", G_TYPE_UINT, guint(seq), "ssrc",
                                                          G_TYPE_UINT, guint(0xABCD0001), nullptr);
                EXPECT_TRUE(gst_element_send_event(sink, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request)));
            }
        });
    ZelLedgerAllocator ledger;
    std::vector<ZelUint16> resent;
    for (const Packet &p : out) {
        if (p.payloadType != 97) continue;
        ZelDataBuffer received;
        ASSERT_NE(ZelDataBufferConstruct(&received, p.payload.size(), ledger), nullptr);
        if (!p.payload.empty()) std::memcpy(received.data, p.payload.data(), p.payload.size());
        received.length = ZelUint(p.payload.size());
        ZelRtxPacket rtx;
        ASSERT_NE(ZelRtxPacketConstructFromPayload(&rtx, &received), nullptr);
        ZelDataBufferDestruct(&received);
        resent.push_back(rtx.originalSequenceNumber);
        const ZelUint16 index = ZelUint16(rtx.originalSequenceNumber - 65533);
        ASSERT_LT(index, in.size());
        EXPECT_EQ(Bytes(rtx.payload.data, rtx.payload.data + rtx.payload.length), in[index].payload);
        EXPECT_EQ(p.timestamp, in[index].timestamp);
        // Written back by us, the payload is the peer's byte for byte.
        ZelDataBuffer written;
        ZelDataBufferConstruct(&written, 0, ledger);
        ASSERT_TRUE(ZelRtxPacketEncodePayload(&rtx, &written, ledger));
        EXPECT_EQ(Bytes(written.data, written.data + written.length), p.payload);
        ZelDataBufferDestruct(&written);
        ZelRtxPacketDestruct(&rtx);
    }
    EXPECT_EQ(resent, std::vector<ZelUint16>(std::begin(asked), std::end(asked)));
#endif
}

} // namespace redpeers_test
