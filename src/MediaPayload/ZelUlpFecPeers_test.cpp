// FEC packets against a real peer: GStreamer's FEC encoder protects a media stream whose packets
// carry CSRCs, header extensions and different lengths; every FEC packet it writes parses with
// ours, and with all but one of the packets it protects XORed out rebuilds that one byte for byte.
// Under CI a missing peer fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelUlpFecInOrderSender.h"
#include "MediaPayload/ZelUlpFecPacket.h"
#include "MediaPayload/ZelUlpFecReceiver.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include "common/ZelGstAppPipeline.h"
#endif

namespace ulpfecpeers_test {

using Bytes = std::vector<ZelUint8>;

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

    // The packet's bytes on the wire: the header as we write it, then the payload.
    static Bytes Wire(const ZelRtpHeader *h, const ZelDataBuffer *payload)
    {
        Bytes bytes(ZelRtpHeaderGetLength(h));
        ZelRtpHeaderWrite(h, bytes.data());
        bytes.insert(bytes.end(), payload->data, payload->data + payload->length);
        return bytes;
    }

    static bool IsFec(const Bytes &packet) { return (packet[1] & 0x7F) == 122; }

    // A FEC packet (payload type 122) of the stream, in its numbering.
    static Bytes FecWire(ZelUint16 seq, ZelUint32 timestamp, ZelUint32 ssrc, const ZelDataBuffer *fecPayload, ZelAllocator *ledger)
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ledger);
        h.sequenceNumber = seq;
        h.timestamp = timestamp;
        h.payloadType = 122;
        h.ssrc = ssrc;
        Bytes packet = Wire(&h, fecPayload);
        ZelRtpHeaderDestruct(&h);
        return packet;
    }

    // Media packet i of the streams sent to GStreamer's decoder: frames of 10 packets, 3000 apart
    // from 3000, payload type 96, the marker on a frame's last packet; one CSRC where csrc is not
    // 0, and length bytes counting up from i * step.
    struct Media {
        ZelRtpHeader header;
        ZelDataBuffer payload;

        explicit Media(ZelAllocator *ledger)
        {
            ZelRtpHeaderConstruct(&header, ledger);
            ZelDataBufferConstruct(&payload, 0, nullptr);
        }
        void Fill(ZelUint i, ZelUint16 seq, ZelUint32 ssrc, ZelUint32 csrc, ZelUint length, ZelUint step, ZelAllocator *ledger)
        {
            header.sequenceNumber = seq;
            header.timestamp = 3000u * (1 + i / 10);
            header.payloadType = 96;
            header.marker = i % 10 == 9;
            header.ssrc = ssrc;
            if (csrc != 0) {
                ASSERT_TRUE(ZelRtpHeaderAddCsrc(&header, csrc));
            }
            ASSERT_NE(ZelDataBufferConstruct(&payload, length, ledger), nullptr);
            for (ZelUint k = 0; k < length; ++k) payload.data[k] = ZelUint8(i * step + k);
            payload.length = length;
        }
        ~Media()
        {
            ZelDataBufferDestruct(&payload);
            ZelRtpHeaderDestruct(&header);
        }
        Bytes Wire() const { return UlpFecPeers::Wire(&header, &payload); }
    };

    // The sequence numbers a FEC packet protects, from its mask.
    static void Protected(const Bytes &fecBytes, ZelAllocator *ledger, std::vector<ZelUint16> *covered)
    {
        Parsed fecRtp;
        ASSERT_TRUE(Parse(fecBytes, ledger, &fecRtp));
        ZelUlpFecPacket fec;
        ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&fec, &fecRtp.payload), nullptr);
        for (ZelUint d = 0; d < 48; ++d) {
            if ((fec.snMask & ZelUlpFecPacketFecMaskBit_(d)) != 0) covered->push_back(ZelUint16(fec.snBase + d));
        }
        ZelUlpFecPacketDestruct(&fec);
        Release(&fecRtp);
    }

    // GStreamer's encoder settings: half the stream's size in FEC makes groups of two; 4 % makes
    // groups beyond 16 packets (the long mask).
    struct EncoderSetting {
        const char *element;
        std::size_t minFecPackets;
        bool longMask;
    };
    static constexpr EncoderSetting kEncoderSettings[] = {
        {"rtpulpfecenc pt=122 percentage=50 multipacket=true", 10, false},
        {"rtpulpfecenc pt=122 percentage=4 multipacket=true", 1, true},
    };

    // The stream pushed through GStreamer's FEC encoder: SSRC 0x5EED0001, payload type 96.
    static std::vector<Bytes> GstInput(ZelAllocator *ledger)
    {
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
            for (ZelUint c = 0; c < i % 3; ++c) EXPECT_TRUE(ZelRtpHeaderAddCsrc(&h, 0x1000 + i + c));
            if (i % 5 == 1) {
                ZelDataBuffer ext;
                EXPECT_NE(ZelDataBufferConstruct(&ext, 4, ledger), nullptr);
                const ZelUint8 element[4] = {0x12, ZelUint8(i), ZelUint8(i * 3), ZelUint8(i * 5)};
                std::memcpy(ext.data, element, 4);
                ext.length = 4;
                EXPECT_TRUE(ZelRtpHeaderSetExtension(&h, ZEL_RTP_HEADER_ExtensionProfileOneByte, &ext));
                ZelDataBufferDestruct(&ext);
            }
            Bytes packet(ZelRtpHeaderGetLength(&h));
            ZelRtpHeaderWrite(&h, packet.data());
            for (ZelUint k = 0; k < 20 + (i * 37) % 300; ++k) packet.push_back(ZelUint8(i * 11 + k));
            media.push_back(std::move(packet));
            ZelRtpHeaderDestruct(&h);
        }
        return media;
    }

#ifdef ZEL_HAVE_GSTREAMER_RTP
    // The SSRC of the streams sent to GStreamer's decoder (in RunStorageAndDecoder's caps).
    static constexpr ZelUint32 kDecoderSsrc = 0x5EED0002;

    // appsrc ! rtpstorage ! rtpulpfecdec (FEC payload type 122) ! appsink over a stream of SSRC
    // kDecoderSsrc; the loss of lostSeq is announced as a jitter buffer does when it gives up on the
    // packet. What came out, and the decoder's count of recovered packets.
    static std::vector<Bytes> RunStorageAndDecoder(const std::vector<Bytes> &wire, ZelUint16 lostSeq, guint *recovered)
    {
        zeltest::GstAppPipelineHooks hooks;
        hooks.step = 5 * GST_MSECOND;
        hooks.playing = [](GstElement *pipeline) {
            GstElement *st = gst_bin_get_by_name(GST_BIN(pipeline), "st");
            GstElement *dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
            GObject *storage = nullptr;
            g_object_get(st, "internal-storage", &storage, nullptr);
            g_object_set(dec, "storage", storage, nullptr);
            g_object_unref(storage);
            gst_object_unref(st);
            gst_object_unref(dec);
        };
        hooks.lastPushed = [lostSeq](GstElement *src, GstClockTime pts) {
            GstStructure *lost = gst_structure_new("GstRTPPacketLost", "seqnum", G_TYPE_UINT, guint(lostSeq), "timestamp",
                                                   G_TYPE_UINT64, guint64(pts), "duration", G_TYPE_UINT64, guint64(0),
                                                   "might-have-been-fec", G_TYPE_BOOLEAN, FALSE, nullptr);
            EXPECT_TRUE(gst_element_send_event(src, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, lost)));
        };
        hooks.drained = [recovered](GstElement *pipeline) {
            GstElement *dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
            g_object_get(dec, "recovered", recovered, nullptr);
            gst_object_unref(dec);
        };
        return zeltest::GstPushThrough("rtpstorage name=st size-time=10000000000 ! rtpulpfecdec name=dec pt=122",
                                       "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96,ssrc=(uint)1592590338",
                                       wire, hooks);
    }

    // The wire through GStreamer's storage and decoder rebuilds the lost packet once. The decoder's
    // output numbers packets in the order it sends them, so packets are matched with their
    // sequence number left out: the rebuilt one is the lost one, byte for byte.
    static void ExpectGstreamerRebuilds(const std::vector<Bytes> &wire, ZelUint16 lostSeq, const Bytes &lostBytes)
    {
        guint recovered = 0;
        const std::vector<Bytes> out = RunStorageAndDecoder(wire, lostSeq, &recovered);
        EXPECT_EQ(recovered, 1u);
        const auto withoutSeq = [](Bytes b) {
            if (b.size() >= 4) b[2] = b[3] = 0;
            return b;
        };
        std::size_t found = 0;
        for (const Bytes &b : out) {
            if (withoutSeq(b) == withoutSeq(lostBytes)) ++found;
        }
        EXPECT_EQ(found, 1u) << out.size() << " packets out";
    }

    // Each encoder setting in turn: GstInput's stream through GStreamer's FEC encoder, checked by
    // check(ledger, setting, media, out). A fatal failure ends the run.
    template <class Check> static void ForEachGstEncoding(Check check)
    {
        ZelLedgerAllocator ledger;
        const std::vector<Bytes> media = GstInput(ledger);
        for (const EncoderSetting &setting : kEncoderSettings) {
            SCOPED_TRACE(setting.element);
            const std::vector<Bytes> out = zeltest::GstPushThrough(
                setting.element, "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96", media);
            check(ledger.get(), setting, media, out);
            if (HasFatalFailure()) return;
        }
    }
#endif
};

TEST_F(UlpFecPeers, GstreamerFecPacketsParseAndRebuildEveryProtectedPacket)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("rtpulpfecenc"), "GStreamer's FEC encoder (gstreamer1.0-plugins-good)");
    ForEachGstEncoding([](ZelAllocator *ledger, const EncoderSetting &setting, const std::vector<Bytes> &media,
                          const std::vector<Bytes> &out) {
        // Media packets by their (possibly renumbered) sequence number; FEC packets apart.
        std::map<ZelUint16, Bytes> bySeq;
        std::vector<Bytes> fecPackets;
        for (const Bytes &b : out) {
            ASSERT_GE(b.size(), 12u);
            if (IsFec(b)) {
                fecPackets.push_back(b);
            } else {
                bySeq[ZelUint16(b[2] << 8 | b[3])] = b;
            }
        }
        ASSERT_EQ(bySeq.size(), media.size());
        ASSERT_GE(fecPackets.size(), setting.minFecPackets);
        std::size_t rebuilt = 0, groupsOfMoreThan16 = 0;
        for (const Bytes &fecBytes : fecPackets) {
            std::vector<ZelUint16> covered;
            ASSERT_NO_FATAL_FAILURE(Protected(fecBytes, ledger, &covered));
            const std::size_t n = covered.size();
            ASSERT_GT(n, 0u);
            if (ZelUint16(covered[n - 1] - covered[0]) > 15) ++groupsOfMoreThan16;
            Parsed fecRtp;
            ASSERT_TRUE(Parse(fecBytes, ledger, &fecRtp));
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
                const Bytes recovered = Wire(&h, &payload);
                EXPECT_EQ(recovered, bySeq[covered[lost]]);
                rebuilt += recovered == bySeq[covered[lost]] ? 1 : 0;
                ZelDataBufferDestruct(&payload);
                ZelRtpHeaderDestruct(&h);
                ZelUlpFecPacketDestruct(&rx);
            }
            Release(&fecRtp);
        }
        EXPECT_GT(rebuilt, 0u);
        EXPECT_EQ(groupsOfMoreThan16 != 0, setting.longMask) << groupsOfMoreThan16 << " of " << fecPackets.size();
    });
#endif
}

// The other way: our FEC packet, sent after a group in which one packet never arrives, makes
// GStreamer's FEC decoder rebuild that packet when it hears of the loss.
TEST_F(UlpFecPeers, GstreamerFecDecoderRebuildsALostPacketFromOurs)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("rtpulpfecdec"), "GStreamer's FEC decoder (gstreamer1.0-plugins-good)");
    ZelLedgerAllocator ledger;
    const ZelUint16 first = 65530, lostSeq = 65534; // the group wraps; the lost one is its fifth
    ZelUlpFecPacket fec;
    ZelUlpFecPacketConstruct(&fec, ledger);
    std::vector<Bytes> wire;
    Bytes lostBytes;
    for (ZelUint i = 0; i < 20; ++i) {
        Media m(ledger);
        ASSERT_NO_FATAL_FAILURE(m.Fill(i, ZelUint16(first + i), kDecoderSsrc, i == 4 ? 0xC5C5C5C5 : 0, 30 + (i * 53) % 200, 17, ledger));
        ASSERT_TRUE(ZelUlpFecPacketAddMediaPacket(&fec, &m.header, &m.payload));
        if (m.header.sequenceNumber == lostSeq) {
            lostBytes = m.Wire();
        } else {
            wire.push_back(m.Wire());
        }
    }
    // The FEC packet follows the group in the same numbering, as GStreamer's encoder sends it.
    ZelDataBuffer fecPayload;
    ZelDataBufferConstruct(&fecPayload, 0, ledger);
    ASSERT_TRUE(ZelUlpFecPacketEncodePayload(&fec, &fecPayload, ledger));
    ASSERT_EQ(fecPayload.data[0] & 0x40, 0x40) << "20 numbers: the long mask";
    wire.push_back(FecWire(ZelUint16(first + 20), 6000, kDecoderSsrc, &fecPayload, ledger));
    ZelDataBufferDestruct(&fecPayload);
    ZelUlpFecPacketDestruct(&fec);
    ExpectGstreamerRebuilds(wire, lostSeq, lostBytes);
#endif
}

// GStreamer's FEC encoder's output with one media packet left out, fed in its order to our
// receiver: the receiver rebuilds that packet byte for byte and nothing else. Several packets are
// lost in turn, each in a fresh run.
TEST_F(UlpFecPeers, OurReceiverRebuildsAPacketLostFromGstreamersStream)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("rtpulpfecenc"), "GStreamer's FEC encoder (gstreamer1.0-plugins-good)");
    ForEachGstEncoding([](ZelAllocator *ledger, const EncoderSetting &, const std::vector<Bytes> &, const std::vector<Bytes> &out) {
        // The media packets some FEC packet protects are the ones that can be lost.
        std::vector<ZelUint16> covered;
        for (const Bytes &f : out) {
            if (IsFec(f)) {
                ASSERT_NO_FATAL_FAILURE(Protected(f, ledger, &covered));
            }
        }
        std::vector<std::size_t> protectedAt;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (IsFec(out[i])) continue;
            const ZelUint16 seq = ZelUint16(out[i][2] << 8 | out[i][3]);
            if (std::find(covered.begin(), covered.end(), seq) != covered.end()) protectedAt.push_back(i);
        }
        ASSERT_FALSE(protectedAt.empty());
        for (std::size_t k = 0; k < protectedAt.size(); k += 1 + protectedAt.size() / 6) {
            const std::size_t lost = protectedAt[k];
            SCOPED_TRACE(testing::Message() << "lost packet " << lost << " of " << out.size());
            std::vector<Bytes> recovered;
            ZelUlpFecReceiver receiver;
            ASSERT_NE(ZelUlpFecReceiverConstruct(
                          &receiver, 0x5EED0001, 256,
                          [](ZelUlpFecReceiver *, void *r, const ZelRtpHeader *h, const ZelDataBuffer *payload) {
                              static_cast<std::vector<Bytes> *>(r)->push_back(Wire(h, payload));
                          },
                          &recovered, ledger),
                      nullptr);
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (i == lost) continue;
                Parsed p;
                ASSERT_TRUE(Parse(out[i], ledger, &p));
                if (p.header.payloadType == 122) {
                    EXPECT_TRUE(ZelUlpFecReceiverFecPacketReceived(&receiver, &p.payload));
                } else {
                    EXPECT_TRUE(ZelUlpFecReceiverMediaPacketReceived(&receiver, &p.header, &p.payload));
                }
                Release(&p);
            }
            ASSERT_EQ(recovered.size(), 1u);
            EXPECT_EQ(recovered[0], out[lost]);
            ZelUlpFecReceiverDestruct(&receiver);
        }
    });
#endif
}

// Our in-order sender's FEC packets, sent in the stream after each frame (two frames of 10, the
// numbering wrapping), let GStreamer's storage and FEC decoder rebuild a packet lost from the
// second frame.
TEST_F(UlpFecPeers, GstreamerFecDecoderRebuildsALostPacketFromOurSendersGroups)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("rtpulpfecdec"), "GStreamer's FEC decoder (gstreamer1.0-plugins-good)");
    ZelLedgerAllocator ledger;
    ZelUlpFecInOrderSender sender;
    ZelUlpFecInOrderSenderConstruct(&sender, ledger);
    ZelList_ZelSharedPtr_ZelUlpFecPacket completed;
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&completed, ledger);
    std::vector<Bytes> wire;
    Bytes lostBytes;
    ZelUint16 seq = 65528, lostSeq = 0;
    for (ZelUint i = 0; i < 20; ++i) {
        Media m(ledger);
        ASSERT_NO_FATAL_FAILURE(m.Fill(i, seq++, kDecoderSsrc, i % 4 == 1 ? 0xC5C5C500 + i : 0, 25 + (i * 71) % 240, 19, ledger));
        ASSERT_TRUE(ZelUlpFecInOrderSenderProcessPacket(&sender, &m.header, &m.payload, m.header.marker, nullptr, &completed));
        if (i == 13) {
            lostBytes = m.Wire();
            lostSeq = m.header.sequenceNumber;
        } else {
            wire.push_back(m.Wire());
        }
        // A closed group's FEC packet follows it in the same numbering.
        while (!ZelList_ZelSharedPtr_ZelUlpFecPacketEmpty(&completed)) {
            auto it = ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&completed);
            ZelDataBuffer fecPayload;
            ZelDataBufferConstruct(&fecPayload, 0, ledger);
            ASSERT_TRUE(ZelUlpFecPacketEncodePayload(
                ZelSharedPtr_ZelUlpFecPacketGet(ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(it)), &fecPayload, ledger));
            wire.push_back(FecWire(seq++, 3000u * (1 + i / 10), kDecoderSsrc, &fecPayload, ledger));
            ZelDataBufferDestruct(&fecPayload);
            ZelList_ZelSharedPtr_ZelUlpFecPacketErase(&completed, it);
        }
    }
    EXPECT_EQ(wire.size(), 21u) << "19 media packets and 2 FEC packets";
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&completed);
    ZelUlpFecInOrderSenderDestruct(&sender);
    ExpectGstreamerRebuilds(wire, lostSeq, lostBytes);
#endif
}

} // namespace ulpfecpeers_test
