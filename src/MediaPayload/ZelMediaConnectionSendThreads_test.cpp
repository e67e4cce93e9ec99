// The send path with a real peer connection over loopback UDP: the final block after the
// caller's energy element (element order, sizes, padding, the ABA round-trip time and session
// sequence), the round-trip limit (0xFFFFFF sent, 0x1000000 refused with nothing sent), the
// session sequence wrapping to 0 and shared by two connections, a packet without elements losing
// its extension flag, the byte count and the bits counted; placeholder elements giving the final
// header length, and a FEC packet protecting the placeholder header corrected to the header that
// went out (three packets across the sequence wrap, one group of the in-order FEC sender);
// precedence values; the queued-packet record under refused allocations.
#include "MediaPayload/ZelMediaConnectionSend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "MediaPayload/ZelUlpFecInOrderSender.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelNetworkInterfaceTest.h"

namespace mediaconnectionsend_test {

using zeltest::MediaConnectionBed;
using zeltest::MediaConnectionOwner;

// One-byte element IDs, which show up in the high half of each element's first byte; the low half
// is the data length less one. TFRC with 7 data bytes on ID 6 therefore starts with 0x66, the
// 3-byte sequence on ID 7 with 0x72, and one energy byte on ID 8 with 0x80.
constexpr ZelUint kTfrcId = 6, kSequenceId = 7, kEnergyId = 8;

// Copies the bytes in use, up to the buffer's length and not its capacity, so a later change to
// the buffer cannot alter a snapshot taken before it.
std::vector<ZelUint8> Bytes(const ZelDataBuffer &b)
{
    return std::vector<ZelUint8>(ZelDataBufferGetDataConst(&b), ZelDataBufferGetDataConst(&b) + ZelDataBufferGetLength(&b));
}

// Every test sends the same 1000-byte payload with the same ABA record, so byte counts differ only
// by header length and the session sequence carries on from one send to the next within a test.
class ThreadsMediaConnectionSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the media, the ABA record, the payload and the connections all take
        // their memory from the bed's heap; TearDown resets it last for the same reason.
        bed = std::make_unique<MediaConnectionBed>();
        ASSERT_TRUE(bed->ok());
        ASSERT_NE(ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", bed->heap()), nullptr);
        ZelMediaGetImpl(&vp8)->clockRate = 90000;
        ASSERT_NE(ZelAbaConstruct(&aba, &zeltest::SendAba::NoFeedback, "send test", this, bed->heap()), nullptr);
        ASSERT_NE(ZelDataBufferConstruct(&payload, 1000, bed->heap()), nullptr);
        // The factor 7 makes neighbouring bytes differ and wraps at 256 (i = 37 gives 259, stored
        // as 3), so a shifted or truncated payload does not compare equal.
        for (ZelUint i = 0; i < 1000; ++i) payload.data[i] = ZelUint8(i * 7);
        payload.length = 1000;
    }
    void TearDown() override
    {
        // A handle whose impl is still null was never made: c in most tests, or any of them when
        // Connect stopped early on a failed assertion.
        for (ZelMediaConnection *mc : {&a, &b, &c})
            if (mc->impl != nullptr) ZelMediaConnectionDestruct(mc);
        ZelDataBufferDestruct(&payload);
        ZelAbaDestruct(&aba);
        ZelMediaDestruct(&vp8);
        bed.reset();
    }

    // a (and c, when asked) send to b; b's description offers TFRC and session sequence on 6 and 7
    // in the given profile.
    void Connect(ZelUint32 profile, bool withC = false)
    {
        // One description serves all the connections and can be destroyed once they are made; what
        // differs between them is the owner and the SSRC.
        ZelConnection local;
        ASSERT_TRUE(bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}}, MediaConnectionBed::TfrcAndSequence(kTfrcId, kSequenceId)));
        ASSERT_NE(bed->Make(&a, &oa, &local, 0xA), nullptr);
        ASSERT_NE(bed->Make(&b, &ob, &local, 0xB), nullptr);
        if (withC) {
            ASSERT_NE(bed->Make(&c, &oc, &local, 0xC), nullptr);
        }
        ZelConnectionDestruct(&local);
        // Gathering has to precede RemoteOf: only then do the local descriptions carry the ports
        // of the real sockets instead of port 0.
        for (ZelMediaConnection *mc : {&a, &b, &c})
            if (mc->impl != nullptr) {
                ASSERT_TRUE(ZelMediaConnectionGatherAddresses(mc, nullptr));
            }
        ZelConnection rb, ra;
        ASSERT_TRUE(MediaConnectionBed::RemoteOf(&b, &rb));
        ASSERT_TRUE(MediaConnectionBed::RemoteOf(&a, &ra));
        // Changes only what a and c are told about b. With AVP they agree no extension IDs for
        // sending, while b still connects to a's description as it was offered.
        rb.profile = profile;
        ASSERT_TRUE(ZelMediaConnectionConnect(&a, &rb, false, 0, nullptr));
        if (withC) {
            ASSERT_TRUE(ZelMediaConnectionConnect(&c, &rb, false, 0, nullptr));
        }
        ASSERT_TRUE(ZelMediaConnectionConnect(&b, &ra, false, 0, nullptr));
        ZelConnectionDestruct(&ra);
        ZelConnectionDestruct(&rb);
    }

    // The caller destroys the header. The SSRC should be the one its connection was made with (0xA
    // for a, 0xC for c). The timestamp advances 3000 ticks per sequence number, 1/30 s at the
    // 90000 Hz clock.
    void Header(ZelRtpHeader *h, ZelUint16 seq, ZelUint32 ssrc = 0xA)
    {
        ZelRtpHeaderConstruct(h, bed->heap());
        h->ssrc = ssrc;
        h->sequenceNumber = seq;
        h->timestamp = 3000u * seq;
        h->payloadType = 96;
    }

    // Sends the fixture payload in traffic class 0 with both time halves 0. The result is the byte
    // count including the 28 bytes for IP and UDP, or 0 when nothing was sent.
    ZelUint Send(ZelMediaConnection *mc, const ZelRtpHeader *h, const ZelDataBuffer *extension = nullptr,
                 const ZelList_ZelSharedPtr_ZelUlpFecPacket *fec = nullptr)
    {
        return ZelMediaConnectionSendRtp(mc, h, extension, &payload, 0, 0, 0, &aba, fec);
    }

    // The extension bytes of the n-th packet b received.
    std::vector<ZelUint8> ReceivedExtension(std::size_t n)
    {
        // Headers are recorded while socket threads run, hence the lock. Wait for packet n first,
        // since at() throws when it has not arrived; an empty result means the packet came without
        // the extension flag.
        std::lock_guard<std::mutex> lock(ob.mutex);
        const ZelRtpHeader &h = ob.headers.at(n);
        if (!h.extension) return {};
        EXPECT_EQ(h.extensionProfile, ZEL_RTP_HEADER_ExtensionProfileOneByte);
        return Bytes(h.extensionData);
    }

    std::unique_ptr<MediaConnectionBed> bed;
    ZelMedia vp8;
    ZelAba aba;
    ZelDataBuffer payload;
    MediaConnectionOwner oa, ob, oc;
    // Zeroed here so that a null impl reliably marks a connection that was not made, which Connect
    // and TearDown both test.
    ZelMediaConnection a{}, b{}, c{};
};

TEST_F(ThreadsMediaConnectionSend, EnergyThenTfrcThenSessionSequenceThenPadding)
{
    Connect(ZEL_CONNECTION_PROFILE_AVPF);
    ASSERT_EQ(a.impl->tfrcExtensionId, kTfrcId);
    // Three different bytes, so a swapped byte order in the 24-bit field would be seen.
    aba.roundTripTime = 0x123456;
    ZelDataBuffer energy;
    ASSERT_NE(ZelDataBufferConstruct(&energy, 4, bed->heap()), nullptr);
    const ZelUint8 level = 0x5A;
    ASSERT_TRUE(ZelRtpExtensionHeaderWriteElement(&energy, kEnergyId, &level, 1));
    const std::vector<ZelUint8> before = Bytes(energy);
    ZelRtpHeader h;
    Header(&h, 1);
    const ZelTime sentAfter = ZelTimeGetCurrentMonotonicTime();
    // 1000 payload + 12 fixed + 4 extension header + 16 block (2 + 8 + 4, padded) + 28.
    EXPECT_EQ(Send(&a, &h, &energy), 1000u + 12 + 4 + 16 + 28);
    EXPECT_EQ(Bytes(energy), before); // the caller's block is not changed
    ASSERT_TRUE(ob.rtp.WaitFor(1));
    const std::vector<ZelUint8> ext = ReceivedExtension(0);
    // Guards the fixed offsets below: energy at 0 to 1, TFRC at 2 to 9, the sequence at 10 to 13
    // and two padding bytes that bring 14 up to a multiple of 4.
    ASSERT_EQ(ext.size(), 16u);
    EXPECT_EQ(std::vector<ZelUint8>(ext.begin(), ext.begin() + 6), (std::vector<ZelUint8>{0x80, 0x5A, 0x66, 0x12, 0x34, 0x56}));
    // The send time travels as 32 bits, high byte first, in microseconds; the monotonic time is
    // divided by 1000 to match.
    const ZelUint32 sendTime = ZelUint32(ext[6]) << 24 | ZelUint32(ext[7]) << 16 | ZelUint32(ext[8]) << 8 | ext[9];
    EXPECT_GE(sendTime - ZelUint32(sentAfter / 1000), 0u);
    // Unsigned subtraction keeps the distance right even if the 32-bit microsecond count wraps
    // between the two readings: 0x10 - 0xFFFFFFF0 is 0x20, 32 microseconds.
    EXPECT_LT(sendTime - ZelUint32(sentAfter / 1000), 60000000u); // within a minute of the call
    // The ABA record starts at 0 and is advanced before it is written, so the first packet carries
    // 1.
    EXPECT_EQ(std::vector<ZelUint8>(ext.begin() + 10, ext.end()), (std::vector<ZelUint8>{0x72, 0x00, 0x00, 0x01, 0x00, 0x00}));
    {
        std::lock_guard<std::mutex> lock(ob.mutex);
        EXPECT_EQ(ob.payloads.at(0), std::string(reinterpret_cast<const char *>(payload.data), 1000));
    }
    ZelDataBufferDestruct(&energy);
    ZelRtpHeaderDestruct(&h);
}

TEST_F(ThreadsMediaConnectionSend, RoundTripLimitAndSequenceWrap)
{
    Connect(ZEL_CONNECTION_PROFILE_AVPF);
    zeltest::SafeLogCapture log("error@ZelMediaConnection");
    struct Case {
        ZelUint32 roundTripTime;
        ZelUint32 sequenceBefore;
        bool sent;
        std::vector<ZelUint8> tfrcRoundTrip, sequence;
    };
    // The first row is the largest value of both 24-bit fields: 0xFFFFFE advances to 0xFFFFFF. The
    // second is refused and must leave the counter at 0xFFFFFF, and the third advances that same
    // value, which wraps to 0.
    const Case cases[] = {
        {0xFFFFFF, 0xFFFFFE, true, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
        {0x1000000, 0xFFFFFF, false, {}, {}},
        {0, 0xFFFFFF, true, {0, 0, 0}, {0, 0, 0}},
    };
    // Counts only packets that went out, so it stays the right index into b's arrivals after the
    // refused row.
    std::size_t received = 0;
    ZelUint16 seq = 10;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.roundTripTime);
        aba.roundTripTime = k.roundTripTime;
        aba.sessionSequence = k.sequenceBefore;
        ZelRtpHeader h;
        Header(&h, seq++);
        const ZelUint bytes = Send(&a, &h);
        ZelRtpHeaderDestruct(&h);
        if (!k.sent) {
            EXPECT_EQ(bytes, 0u);
            EXPECT_EQ(aba.sessionSequence, k.sequenceBefore); // nothing drawn
            EXPECT_EQ(log.Count("Unable to construct TFRC extension header"), 1u);
            continue;
        }
        // TFRC (8) and the sequence (4) fill 12 bytes exactly, so there is no padding here and the
        // total is 1056.
        EXPECT_EQ(bytes, 1000u + 12 + 4 + 12 + 28);
        ASSERT_TRUE(ob.rtp.WaitFor(int(++received)));
        const std::vector<ZelUint8> ext = ReceivedExtension(received - 1);
        ASSERT_EQ(ext.size(), 12u);
        // Byte 0 is the TFRC element's first byte and 4 to 7 hold the send time, which varies and
        // is not compared; byte 8 starts the sequence element.
        EXPECT_EQ(std::vector<ZelUint8>(ext.begin() + 1, ext.begin() + 4), k.tfrcRoundTrip);
        EXPECT_EQ(std::vector<ZelUint8>(ext.begin() + 9, ext.begin() + 12), k.sequence);
    }
    EXPECT_EQ(ob.rtp.Get(), 2);
}

TEST_F(ThreadsMediaConnectionSend, ConnectionsSharingOneAbaRecordShareItsSequence)
{
    Connect(ZEL_CONNECTION_PROFILE_AVPF, true);
    ZelRtpHeader h;
    Header(&h, 1);
    ZelRtpHeader hc;
    Header(&hc, 1, 0xC);
    // The same two headers are sent three times over: the session sequence comes from the ABA
    // record and advances regardless of the RTP sequence number.
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(Send(&a, &h), 0u);
        ASSERT_NE(Send(&c, &hc), 0u);
    }
    ASSERT_TRUE(ob.rtp.WaitFor(6));
    std::vector<ZelUint32> seen;
    for (std::size_t n = 0; n < 6; ++n) {
        const std::vector<ZelUint8> ext = ReceivedExtension(n);
        ASSERT_EQ(ext.size(), 12u);
        seen.push_back(ZelUint32(ext[9]) << 16 | ZelUint32(ext[10]) << 8 | ext[11]);
    }
    // Packets from two sockets may reach b in another order than they were sent, so the test asks
    // for each number from 1 to 6 once, not for their order.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<ZelUint32>{1, 2, 3, 4, 5, 6}));
    ZelRtpHeaderDestruct(&h);
    ZelRtpHeaderDestruct(&hc);
}

TEST_F(ThreadsMediaConnectionSend, WithoutAgreedIdsThePacketLosesItsExtensionAndCountsItsBits)
{
    Connect(ZEL_CONNECTION_PROFILE_AVP);
    ASSERT_EQ(a.impl->tfrcExtensionId, ZEL_MEDIA_CONNECTION_NoExtensionId);
    ZelRtpHeader h;
    Header(&h, 5);
    // A placeholder block from before: with no elements agreed, nothing is added and the flag goes.
    ASSERT_TRUE(ZelMediaConnectionAddDummyExtensionHeaders(&a, &h, nullptr));
    EXPECT_FALSE(h.extension);
    // Puts a block on the header by hand, so that the send itself has to drop it: 1000 + 12 + 28 =
    // 1040 bytes, with nothing counted for an extension.
    h.extension = true;
    ASSERT_NE(ZelDataBufferConstruct(&h.extensionData, 4, bed->heap()), nullptr);
    h.extensionData.length = 4;
    std::memset(h.extensionData.data, 0, 4);
    EXPECT_EQ(Send(&a, &h), 1040u);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // 1040 bytes are 8320 bits; the IP and UDP allowance is part of the rate.
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&a.impl->sendRateTracker, now), 8320u);
    ASSERT_TRUE(ob.rtp.WaitFor(1));
    EXPECT_TRUE(ReceivedExtension(0).empty());
    ZelRtpHeaderDestruct(&h);
}

TEST_F(ThreadsMediaConnectionSend, PlaceholdersGiveTheFinalLengthAndFecFollowsTheFinalHeader)
{
    Connect(ZEL_CONNECTION_PROFILE_AVPF);
    // Not zero, so the final block differs from the placeholders. Three equal values XORed
    // together leave 40000 in the FEC payload, where uncorrected placeholders would leave 0.
    aba.roundTripTime = 40000;
    // Three packets across the sequence wrap, each with its placeholder block, protected in one
    // group by the in-order FEC sender and sent with the FEC packet that protects it.
    ZelUlpFecInOrderSender fecSender;
    ZelUlpFecInOrderSenderConstruct(&fecSender, bed->heap());
    ZelList_ZelSharedPtr_ZelUlpFecPacket completed;
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&completed, bed->heap());
    const ZelUint16 seqs[] = {65534, 65535, 0};
    for (ZelUint16 seq : seqs) {
        ZelRtpHeader h;
        Header(&h, seq);
        // Must come before the FEC sender sees the header, because the protected length has to be
        // that of the packet finally sent.
        ASSERT_TRUE(ZelMediaConnectionAddDummyExtensionHeaders(&a, &h, nullptr));
        ASSERT_TRUE(h.extension);
        EXPECT_EQ(Bytes(h.extensionData), (std::vector<ZelUint8>{0x66, 0, 0, 0, 0, 0, 0, 0, 0x72, 0, 0, 0}));
        ZelList_ZelSharedPtr_ZelUlpFecPacket protecting;
        ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&protecting, bed->heap());
        // The flag is true only for the third packet, which ends the group. Both lists hold shared
        // pointers, so what Send corrects through protecting is also seen through completed, even
        // for the last packet, whose correction follows the group's completion.
        ASSERT_TRUE(ZelUlpFecInOrderSenderProcessPacket(&fecSender, &h, &payload, seq == 0, &protecting, &completed));
        // Taken from the placeholder header (12 + 4 + 12 = 28), yet compared with a count Send
        // makes from the final one: equal only if the placeholders had the right size.
        const ZelUint headerLength = ZelRtpHeaderGetLength(&h);
        EXPECT_EQ(Send(&a, &h, nullptr, &protecting), 1000u + headerLength + 28);
        ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&protecting);
        ZelRtpHeaderDestruct(&h);
    }
    ASSERT_TRUE(ob.rtp.WaitFor(3));
    auto first = ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&completed);
    ASSERT_NE(first.node, ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(&completed).node);
    const ZelUlpFecPacket *fec = ZelSharedPtr_ZelUlpFecPacketGet(ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(first));
    // The same three packets as they arrived, protected afresh: the corrected FEC packet equals it.
    ZelUlpFecPacket expected;
    ZelUlpFecPacketConstruct(&expected, bed->heap());
    {
        std::lock_guard<std::mutex> lock(ob.mutex);
        for (const ZelRtpHeader &h : ob.headers) ASSERT_TRUE(ZelUlpFecPacketAddMediaPacket(&expected, &h, &payload));
    }
    // The base is the first number in wrap order, 65534, and not the numerically smallest, 0.
    EXPECT_EQ(fec->snBase, 65534);
    EXPECT_EQ(fec->snMask, expected.snMask);
    EXPECT_EQ(fec->lengthRecovery, expected.lengthRecovery);
    EXPECT_EQ(fec->tsRecovery, expected.tsRecovery);
    // ULP FEC covers what follows the 12-byte fixed header, extension block included, so this
    // comparison is where a header left uncorrected would show.
    EXPECT_EQ(Bytes(fec->payload), Bytes(expected.payload));
    ZelUlpFecPacketDestruct(&expected);
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&completed);
    ZelUlpFecInOrderSenderDestruct(&fecSender);
}

TEST_F(ThreadsMediaConnectionSend, PrecedenceValuesAreKeptAndRtcpsApplied)
{
    Connect(ZEL_CONNECTION_PROFILE_AVPF);
    EXPECT_TRUE(ZelMediaConnectionSetRtcpPrecedence(&a, 1, -1, 5, -1));
    EXPECT_EQ(std::vector<ZelInt32>(a.impl->precedence, a.impl->precedence + 4), (std::vector<ZelInt32>{1, -1, 5, -1}));
    // Each call replaces all four values, so the classes are back at -1 when the packets below are
    // sent.
    EXPECT_TRUE(ZelMediaConnectionSetRtcpPrecedence(&a, -1, -1, -1, 2));
    ZelRtpHeader h;
    Header(&h, 1);
    // Classes 3 and -1 have no slot of their own; their packets must still go out.
    for (ZelInt32 trafficClass : {0, 1, 2, 3, -1}) EXPECT_NE(ZelMediaConnectionSendRtp(&a, &h, nullptr, &payload, 0, 0, trafficClass, &aba, nullptr), 0u);
    ZelRtpHeaderDestruct(&h);
}

TEST(ThreadsMediaConnectionRtpData, RecordKeepsSharedPartsAndGivesEverythingBack)
{
    ASSERT_TRUE(ZelMediaPayloadInitialize());
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelDataBuffer ext, body, second;
    ASSERT_NE(ZelDataBufferConstruct(&ext, 4, heap), nullptr);
    ASSERT_NE(ZelDataBufferConstruct(&body, 16, heap), nullptr);
    ASSERT_NE(ZelDataBufferConstruct(&second, 8, heap), nullptr);
    body.length = 16;
    ZelMedia media;
    ASSERT_NE(ZelMediaConstruct(&media, ZEL_MEDIATYPE_Video, "VP8", heap), nullptr);
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, heap);
    ASSERT_TRUE(ZelRtpHeaderAddCsrc(&h, 77));
    ZelList_ZelSharedPtr_ZelUlpFecPacket list;
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&list, heap);
    // An empty pointer is enough of an entry to make the record copy a list that is not empty.
    ZelSharedPtr empty;
    ZelSharedPtrConstructEmpty(&empty);
    ASSERT_TRUE(ZelList_ZelSharedPtr_ZelUlpFecPacketPushBack(&list, &empty));
    struct Case {
        bool extension, secondary, media, fec;
    };
    // All optional parts, then none: the has flags must follow the null arguments, while the
    // payload is given both times.
    for (const Case k : {Case{true, true, true, true}, Case{false, false, false, false}}) {
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
            ZelMediaConnectionRtpData *d = ZelMediaConnectionRtpDataConstruct(
                9, &h, k.extension ? &ext : nullptr, &body, k.secondary ? &second : nullptr, k.media ? &media : nullptr, -3, 1, 2, 2,
                true, false, k.fec ? &list : nullptr, 4, l);
            // A refused allocation may end in a null record, which holds nothing and leaves
            // nothing to destroy.
            if (d == nullptr) return;
            EXPECT_EQ(d->source, 9u);
            EXPECT_EQ(d->header.csrcCount, 1u);
            EXPECT_EQ(d->hasExtension, k.extension);
            EXPECT_EQ(d->hasSecondary, k.secondary);
            EXPECT_EQ(d->hasMedia, k.media);
            EXPECT_EQ(d->hasFecPackets, k.fec);
            EXPECT_EQ(d->payload.impl, body.impl); // shared, not copied
            EXPECT_EQ(d->layer, 4);
            EXPECT_EQ(d->timeLow, 1u);
            EXPECT_EQ(d->timeHigh, 2u);
            EXPECT_EQ(d->trafficClass, 2);
            EXPECT_EQ(d->value, -3);
            EXPECT_TRUE(d->flag1);
            EXPECT_FALSE(d->flag2);
            ZelMediaConnectionRtpDataDestruct(d);
        });
        EXPECT_GE(rounds, 1u);
    }
    // Back to the test's own reference after all rounds, so neither failed nor destroyed records
    // kept a share of the payload.
    EXPECT_EQ(body.impl->refCount, 1);
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&list);
    ZelRtpHeaderDestruct(&h);
    ZelMediaDestruct(&media);
    ZelDataBufferDestruct(&ext);
    ZelDataBufferDestruct(&body);
    ZelDataBufferDestruct(&second);
    ZelMediaPayloadUninitialize();
}

} // namespace mediaconnectionsend_test
