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
#include "common/ZelGstAppPipeline.h"
#endif

namespace redpeers_test {

using Bytes = std::vector<ZelUint8>;

#ifdef ZEL_HAVE_GSTREAMER_RTP
using Packet = zeltest::GstRtpFields;

// appsrc ! <element> ! appsink: the packets written by GStreamer (SSRC 0xABCD0001, 20 ms apart),
// and what came out read by GStreamer. With pushed, each packet is awaited at the sink before
// pushed(i, sink) runs.
std::vector<Packet> RunThrough(const std::string &element, const std::string &caps, const std::vector<Packet> &in,
                               const std::function<void(std::size_t, GstElement *)> &pushed = {})
{
    std::vector<zeltest::GstPacketBytes> wire;
    // The pipeline works on whole RTP packets, so each one is serialised with the same SSRC, which
    // the retransmission test must name again in its caps and requests.
    for (const Packet &p : in) wire.push_back(zeltest::GstRtpWrite(p, 0xABCD0001));
    zeltest::GstAppPipelineHooks hooks;
    hooks.step = 20 * GST_MSECOND;
    hooks.pushed = pushed;
    std::vector<Packet> out;
    for (const zeltest::GstPacketBytes &bytes : zeltest::GstPushThrough(element, caps, wire, hooks)) {
        Packet p;
        // Output that cannot be read as RTP is dropped here, so callers have to check what
        // arrived, by count or by sequence number.
        if (zeltest::GstRtpRead(bytes, &p)) out.push_back(std::move(p));
    }
    return out;
}
#endif

// The first byte depends on the sequence number (0, 7, 14 and so on) and the values then count up,
// wrapping at 256. Two frames therefore differ even where their lengths are equal.
Bytes Frame(ZelUint16 seq, std::size_t n)
{
    Bytes b(n);
    ZelUint8 value = ZelUint8(seq * 7);
    for (ZelUint8 &x : b) x = value++;
    return b;
}

// Checks our decoder against payloads we did not write. The expected blocks are worked out from
// the input packets: packet 0 has the primary alone, packet 1 adds frame 0 at offset 960, and from
// packet 2 on the copy is two frames old, at offset 1920.
TEST(ZelRedPeers, GstreamerRedEncoderPayloadsDecodeBlockForBlock)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("rtpredenc"), "GStreamer's RED encoder (gstreamer1.0-plugins-good)");
    std::vector<Packet> in;
    // A step of 960 ticks is 20 ms at 48 kHz, matching the pipeline's step. Sizes grow from 20 to
    // 70 bytes, so a block with the wrong length cannot pass.
    for (ZelUint16 i = 0; i < 6; ++i) in.push_back({ZelUint16(500 + i), 48000u + 960u * i, 96, Frame(i, 20 + 10 * i)});
    // Packets are expected one for one, including the first, which has no earlier frame to repeat
    // and must still arrive with the RED payload type 100.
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
        // Bounded by both counts, because the check above does not stop the test when they differ.
        for (std::size_t b = 0; b < expected.size() && red.blocks.begin + b < red.blocks.end; ++b) {
            const ZelRedRtpBlock &block = red.blocks.begin[b];
            EXPECT_EQ(block.payloadType, 96);
            // The wire carries a distance back from the packet's timestamp, so the expected value
            // is the difference between the two input timestamps.
            EXPECT_EQ(block.timestampOffset, in[k].timestamp - expected[b]->timestamp);
            EXPECT_EQ(Bytes(block.data.data, block.data.data + block.data.length), expected[b]->payload);
        }
        ZelRedRtpDestruct(&red);
    }
#endif
}

// The opposite direction: our encoder writes and GStreamer reads. Frame 3 reaches the peer only as
// the redundant block of packet 4, so it can come out only if the offset, length and payload type
// in our header are right.
TEST(ZelRedPeers, GstreamerRedDecoderReadsOursAndRebuildsALostPacket)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("rtpreddec"), "GStreamer's RED decoder (gstreamer1.0-plugins-good)");
    // Frames 0 to 5, each packet carrying the previous frame as its redundant block; packet 3 is
    // lost on the way.
    ZelLedgerAllocator ledger;
    std::vector<Packet> frames, sent;
    // Sequence numbers run 65533, 65534, 65535, 0, 1, 2, which puts the lost packet right after
    // the wrap, at 0. Payload types alternate between 8 and 9, so a redundant block never has the
    // same type as its primary.
    for (ZelUint16 i = 0; i < 6; ++i) frames.push_back({ZelUint16(65533 + i), 16000u + 160u * i, ZelUint8(8 + i % 2), Frame(i, 30 + i)});
    for (std::size_t k = 0; k < frames.size(); ++k) {
        ZelRedRtp red;
        ZelRedRtpConstruct(&red, ledger);
        std::vector<ZelDataBuffer> data;
        // Oldest first, as the encoder expects: the previous frame, then the current one as the
        // primary. Packet 0 has no previous frame and carries only itself.
        for (std::size_t j = k == 0 ? 0 : k - 1; j <= k; ++j) {
            ZelDataBuffer d;
            ASSERT_NE(ZelDataBufferConstruct(&d, frames[j].payload.size(), ledger), nullptr);
            std::memcpy(d.data, frames[j].payload.data(), frames[j].payload.size());
            d.length = ZelUint(frames[j].payload.size());
            // Gives 160 for the previous frame and 0 for the primary.
            ASSERT_TRUE(ZelRedRtpAddBlock(&red, frames[j].payloadType, ZelUint16(frames[k].timestamp - frames[j].timestamp), &d));
            // The block added above keeps its own reference to the data.
            ZelDataBufferDestruct(&d);
        }
        const ZelDataBuffer *payload = ZelRedRtpEncodeToBuf(&red, 2);
        ASSERT_NE(payload, nullptr);
        // Packet 3 is still built, so its encoding is checked, but it is not handed to the peer.
        // Type 100 has to match the pt given to the decoder element.
        if (k != 3) sent.push_back({frames[k].seq, frames[k].timestamp, 100, Bytes(payload->data, payload->data + payload->length)});
        ZelRedRtpDestruct(&red);
    }
    const std::vector<Packet> out =
        RunThrough("rtpreddec pt=100", "application/x-rtp,media=audio,clock-rate=8000,encoding-name=RED,payload=100", sent);
    std::map<ZelUint16, const Packet *> bySeq;
    // Keyed by sequence number because the order of the output does not matter here; a repeated
    // number would collapse into one entry. The pointers stay valid since out is not changed
    // afterwards.
    for (const Packet &p : out) bySeq[p.seq] = &p;
    ASSERT_EQ(bySeq.size(), frames.size()) << "every frame, the lost one rebuilt";
    for (const Packet &f : frames) {
        SCOPED_TRACE(f.seq);
        ASSERT_EQ(bySeq.count(f.seq), 1u);
        const Packet &p = *bySeq[f.seq];
        // For the rebuilt frame this is packet 4's timestamp less the offset: 16640 - 160 = 16480.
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
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("rtprtxsend"), "GStreamer's retransmission sender (gstreamer1.0-plugins-good)");
    std::vector<Packet> in;
    // Frame 2, with sequence number 65535, has an empty payload, so a retransmission that holds
    // nothing but the original sequence number is covered too.
    for (ZelUint16 i = 0; i < 6; ++i) in.push_back({ZelUint16(65533 + i), 3000u * i, 96, Frame(i, i == 2 ? 0 : 40 + i)});
    // After the last packet the receiver asks for three of them again, one of them empty.
    const ZelUint16 asked[] = {65534, 65535, 2};
    // The ssrc in the caps is 0xABCD0001 in decimal, the value RunThrough writes into each packet.
    // The map has the element send retransmissions of type 96 as type 97.
    const std::vector<Packet> out = RunThrough(
        "rtprtxsend payload-type-map=\"application/x-rtp-pt-map,96=(uint)97\"",
        "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96,ssrc=(uint)2882338817", in,
        [&](std::size_t i, GstElement *sink) {
            // Requests go out only once the last packet has reached the sink, so every packet
            // asked for has already passed through the sender.
            if (i + 1 != in.size()) return;
            for (ZelUint16 seq : asked) {
                // The event takes ownership of the structure, and sending takes ownership of the
                // event, so neither is freed here. It travels upstream, from the sink back to the
                // sender.
                GstStructure *request = gst_structure_new("GstRTPRetransmissionRequest", "seqnum", G_TYPE_UINT, guint(seq), "ssrc",
                                                          G_TYPE_UINT, guint(0xABCD0001), nullptr);
                EXPECT_TRUE(gst_element_send_event(sink, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request)));
            }
        });
    ZelLedgerAllocator ledger;
    std::vector<ZelUint16> resent;
    for (const Packet &p : out) {
        // The originals come out of the same pipeline as type 96 and are skipped.
        if (p.payloadType != 97) continue;
        ZelDataBuffer received;
        ASSERT_NE(ZelDataBufferConstruct(&received, p.payload.size(), ledger), nullptr);
        if (!p.payload.empty()) std::memcpy(received.data, p.payload.data(), p.payload.size());
        received.length = ZelUint(p.payload.size());
        ZelRtxPacket rtx;
        ASSERT_NE(ZelRtxPacketConstructFromPayload(&rtx, &received), nullptr);
        // Released before the parsed packet is read, so its payload must not depend on this
        // reference.
        ZelDataBufferDestruct(&received);
        resent.push_back(rtx.originalSequenceNumber);
        // The 16-bit subtraction undoes the wrap: 2 - 65533 gives 5, the last frame. A number from
        // before the range, such as 65532, becomes 65535 and fails the bound below.
        const ZelUint16 index = ZelUint16(rtx.originalSequenceNumber - 65533);
        ASSERT_LT(index, in.size());
        EXPECT_EQ(Bytes(rtx.payload.data, rtx.payload.data + rtx.payload.length), in[index].payload);
        EXPECT_EQ(p.timestamp, in[index].timestamp);
        // Written back by us, the payload is the peer's byte for byte.
        ZelDataBuffer written;
        // Starts with no room, so encoding has to provide the space itself.
        ZelDataBufferConstruct(&written, 0, ledger);
        ASSERT_TRUE(ZelRtxPacketEncodePayload(&rtx, &written, ledger));
        EXPECT_EQ(Bytes(written.data, written.data + written.length), p.payload);
        ZelDataBufferDestruct(&written);
        ZelRtxPacketDestruct(&rtx);
    }
    // Compares the order as well as the numbers: each request is answered once, in the order it
    // was sent.
    EXPECT_EQ(resent, std::vector<ZelUint16>(std::begin(asked), std::end(asked)));
#endif
}

} // namespace redpeers_test
