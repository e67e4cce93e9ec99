// The VP9 SVC decoder plug-in on its own pool with a stub decoder: intake, tracking, caching, the
// intra and NACK decisions, dispatch with the reference check, decode results and display.
#include <gtest/gtest.h>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVp9DecoderPlugInTestKit.h"
#include "common/ZelVp9TestDecoder.h"

namespace vp9dec {

using zeltest::ClientVideoHost;
using zeltest::MakePacket;
using zeltest::RtpPacket;
using zeltest::Vp9Desc;
using zeltest::Vp9DecoderScript;
using zeltest::Vp9DecoderUnderTest;

constexpr ZelUint32 kTs = 90000;
constexpr ZelUint32 kFrame = 3000;

// A key picture of the base layer with its picture ID and TL0PICIDX.
Vp9Desc Key(ZelUint16 pid, ZelUint8 tl0 = 0)
{
    Vp9Desc d;
    d.pid = pid;
    d.tl0 = tl0;
    return d;
}

// An inter picture of the given temporal layer.
Vp9Desc Inter(ZelUint16 pid, ZelUint8 tid, ZelUint8 tl0)
{
    Vp9Desc d;
    d.p = true;
    d.pid = pid;
    d.tid = tid;
    d.tl0 = tl0;
    return d;
}

class Vp9Decoder : public zeltest::DecoderPlugInTest<zeltest::Vp9PlugInModule> {
protected:
    Vp9Decoder()
        : DecoderPlugInTest("warning +debug@ZelVp9SvcDecoderPlugIn +debug@ZelVp9SvcDecoderPlugInNack +debug@ZelVideoDecoderPlugIn")
    {
    }
    void SetUp() override { script.stub = true; }

    Vp9DecoderScript script;
};

TEST_F(Vp9Decoder, TableSlots)
{
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    const ZelVideoDecoderPlugIn *t = dec.table();
    EXPECT_EQ(t->none3, nullptr);
    EXPECT_EQ(t->reserved4(dec.base()), 0);
    EXPECT_EQ(t->getDecodeCapacity(dec.base()), 8910u);
    EXPECT_EQ(t->getNackWindowSize(dec.base()), 1024u);
    // Before any structure: eight spatial layers, each temporal level listing (0,0) .. (7,0).
    EXPECT_EQ(dec.base()->numTLevels, 8u);
    EXPECT_EQ(dec.base()->numSpatialLayers, 8u);
    EXPECT_EQ(dec.base()->levels[5].count, 8u);
    EXPECT_EQ(dec.base()->levels[5].pairs[7][0], 7);
    EXPECT_EQ(dec.get()->refInfo[1023].pictureId, 65535);
    EXPECT_EQ(dec.get()->currentSs, nullptr);
}

TEST_F(Vp9Decoder, ConstructionRefusesAnotherClockRate)
{
    Vp9DecoderUnderTest dec(ZelAllocatorGetDefault(), ZEL_SOURCETYPE_InteractiveVideo, 48000);
    EXPECT_FALSE(dec.ok());
    EXPECT_EQ(log.Count("Unsupported clock rate 48000 for video decoder; should be 90000"), 1u);
}

TEST_F(Vp9Decoder, ConstructionUnderRefusalsLeavesNothing)
{
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Vp9DecoderUnderTest dec(ledger);
        if (dec.ok()) {
            // A picture through the pool too: packet record, assembly buffer, frame.
            dec.Send(MakePacket(10, kTs, Key(1)));
            dec.Settle(); // the probe itself may be refused; destruction waits all the same
        }
    });
    EXPECT_GE(rounds, 6u);
}

TEST_F(Vp9Decoder, IntakeDecisions)
{
    struct Case {
        const char *name;
        std::vector<ZelUint8> payload; // empty: no packet buffer
        bool taken;
        const char *logText;
        std::pair<ZelUint32, ZelUint32> stat;
    };
    Vp9Desc noLayers = Key(5);
    noLayers.l = false;
    const std::vector<Case> cases = {
        {"unreadable descriptor", {0x80}, false, "The packet seems to be NOT valid; parsing failed", {0, 1}},
        {"no layer indices", MakePacket(1, kTs, noLayers).payload, true, "required running indices are not set", {0, 11}},
        {"tracked", MakePacket(1, kTs, Key(5)).payload, true, "Tracking VP9 packet rtpSeq 1 received for source 1234: t 0, d 0, pid 5, tl0 0, frame S, frame E, pic E", {0, 13}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.records.clear();
        const std::array<ZelUint32, 3> before = host.PacketClassBytes();
        Vp9DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        EXPECT_EQ(dec.Send({1, kTs, true, c.payload}), c.taken);
        EXPECT_TRUE(dec.Settle());
        EXPECT_EQ(log.Count(c.logText), 1u);
        // The receiver counted the packet's bytes in its class, and nothing else.
        std::array<ZelUint32, 3> want = before;
        want[c.stat.first] += c.stat.second;
        EXPECT_EQ(host.PacketClassBytes(), want);
    }
    // No packet buffer at all.
    Vp9DecoderUnderTest dec;
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    ZelDataBuffer none{};
    EXPECT_FALSE(dec.table()->decode(dec.base(), &header, &none));
    EXPECT_EQ(log.Count("Media payload missing packet payload"), 1u);
    ZelRtpHeaderDestruct(&header);
}

TEST_F(Vp9Decoder, ValidationDrops)
{
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    // An intra packet above temporal level 0 is dropped with an intra request.
    Vp9Desc bad = Key(3);
    bad.tid = 3;
    ASSERT_TRUE(dec.Send(MakePacket(100, kTs, bad)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("intra packet temporal level 3 != 0"), 1u);
    EXPECT_EQ(log.Count("Discarded L0 packet 100 from source 1234 due to validation failure: requesting intra."), 1u);
    EXPECT_EQ(Firs(), 1);
    EXPECT_FALSE(ZelVideoDecoderGetCacheEntry(dec.base(), 100)->isValid);
    EXPECT_EQ(script.CallCount(), 0);
}

TEST_F(Vp9Decoder, CacheWindowOfTheLatestSequenceNumber)
{
    for (const auto &[behind, cached] : std::vector<std::pair<int, bool>>{{1023, true}, {1024, false}}) {
        SCOPED_TRACE(behind);
        Vp9DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        // Base-layer pictures without layer indices are cached untracked.
        Vp9Desc d = Inter(9, 0, 0);
        d.l = false;
        ASSERT_TRUE(dec.Send(MakePacket(5000, kTs, d)));
        const ZelUint16 old = ZelUint16(5000 - behind);
        ASSERT_TRUE(dec.Send(MakePacket(old, kTs, d)));
        ASSERT_TRUE(dec.Settle());
        const ZelVideoDecoderCacheEntry *e = ZelVideoDecoderGetCacheEntry(dec.base(), old);
        EXPECT_EQ(e->isValid && e->sequenceNumber == old, cached);
        EXPECT_EQ(log.Count("sequence number is too old for receive cache (latest seq=5000, cache size=1024)"), cached ? 0u : 1u);
        log.records.clear();
    }
}

TEST_F(Vp9Decoder, TimestampJumpResetsAboveSixtySeconds)
{
    struct Case {
        ZelUint32 jump;
        bool inter;
        bool reset;
        int firs;
    };
    for (const Case c : {Case{5400000, true, false, 0}, Case{5400001, true, true, 1}, Case{5400001, false, true, 0}}) {
        SCOPED_TRACE(testing::Message() << c.jump << (c.inter ? " inter" : " intra"));
        log.records.clear();
        host.ResetRequests();
        Vp9DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        Vp9Desc first = Key(1);
        first.l = false;
        ASSERT_TRUE(dec.Send(MakePacket(1, kTs, first)));
        Vp9Desc next = c.inter ? Inter(2, 0, 0) : Key(2);
        next.l = false;
        ASSERT_TRUE(dec.Send(MakePacket(2, kTs + c.jump, next)));
        ASSERT_TRUE(dec.Settle());
        EXPECT_EQ(log.Count("Huge timestamp jump for source 1234: RTP seq 2 has timestamp"), c.reset ? 1u : 0u);
        EXPECT_EQ(log.Count("Resetting decoder and requesting Intra."), c.reset && c.inter ? 1u : 0u);
        EXPECT_GE(Firs(), c.firs);
        // After a reset the cache forgot the first packet.
        EXPECT_EQ(ZelVideoDecoderGetCacheEntry(dec.base(), 1)->isValid != 0, !c.reset);
        EXPECT_EQ(dec.base()->latestReceivedTimestamp, kTs + c.jump);
    }
}

TEST_F(Vp9Decoder, ScalabilityStructures)
{
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    // A structure on a packet of temporal level 1 is ignored; the packet is cached.
    Vp9Desc upper = Inter(2, 1, 0);
    upper.v = true;
    ASSERT_TRUE(dec.Send(MakePacket(1, kTs, upper)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Invalid bitstream, SS data present when tLevel != 0. Ignoring the SS data for RTP packet seq=1"), 1u);
    EXPECT_TRUE(ZelVideoDecoderGetCacheEntry(dec.base(), 1)->isValid);
    EXPECT_EQ(dec.get()->ssWriteIndex, 0);
    // Before any structure is in force the ring never refuses: 70 base-layer structures wrap it.
    ZelVp9SvcDecoderPlugIn *p = dec.get();
    for (ZelUint16 i = 0; i < 70; ++i) {
        Vp9Desc d = Inter(ZelUint16(10 + i), 0, ZelUint8(i));
        d.v = true;
        d.b = false; // never a complete picture: nothing is dispatched
        d.e = false;
        ASSERT_TRUE(dec.Send(MakePacket(ZelUint16(2 + i), kTs + i * kFrame, d, 8, false)));
    }
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(p->ssWriteIndex, 70 % 64);
    EXPECT_EQ(ZelVideoDecoderGetCacheEntry(dec.base(), 71)->ssIndex, 69 % 64);
    EXPECT_EQ(log.Count("Too many outstanding SS data!"), 0u);
    // Once the slot at the write index is in force, the next structure is refused with an intra request.
    ZelMutexLock(&dec.base()->decoderMutex);
    p->currentSs = &p->ssRing[p->ssWriteIndex];
    ZelMutexUnlock(&dec.base()->decoderMutex);
    host.ResetRequests(); // the receiver sends no second intra request while one is pending
    const int before = Firs();
    Vp9Desc d = Inter(90, 0, 80);
    d.v = true;
    ASSERT_TRUE(dec.Send(MakePacket(80, kTs + 80 * kFrame, d)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Too many outstanding SS data! RTP packet seq=80 ts=330000 from source 1234: more than 64 SS data in the queue"),
              1u);
    EXPECT_GE(Firs(), before + 1);
    EXPECT_FALSE(ZelVideoDecoderGetCacheEntry(dec.base(), 80)->isValid);
}

TEST_F(Vp9Decoder, TrackerDecisions)
{
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    // 3 is lost: the tracker asks for it once the picture after it completes.
    ASSERT_TRUE(dec.Send(MakePacket(1, kTs, Key(1))));
    ASSERT_TRUE(dec.Send(MakePacket(2, kTs + kFrame, Inter(2, 0, 1))));
    ASSERT_TRUE(dec.Send(MakePacket(4, kTs + 3 * kFrame, Inter(4, 0, 3))));
    ASSERT_TRUE(dec.Settle());
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_EQ(host.Nacks(), std::vector<ZelUint16>{3});
    }
    EXPECT_EQ(log.Count("VP9 tracker indicated RTP packet 3 needed for source 1234"), 1u);
    // The retransmission arrives; a second copy is taken but ignored.
    const int decodes = script.CallCount();
    ASSERT_TRUE(dec.Send(MakePacket(3, kTs + 2 * kFrame, Inter(3, 0, 2))));
    ASSERT_TRUE(dec.Send(MakePacket(3, kTs + 2 * kFrame, Inter(3, 0, 2))));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("RTP packet seq=3 (timestamp 96000) is a retransmission for source 1234: ignoring."),
              1u);
    EXPECT_LE(script.CallCount(), decodes + 2);

    // The not-needed reasons: "received" clears nothing; "purged" clears the NACK and asks for intra.
    ZelVideoPacketTracker *t = &dec.get()->tracker;
    host.ForgetNackClears();
    const int before = Firs();
    t->notNeededCallback(t, 700, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received);
    t->notNeededCallback(t, 701, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Purged);
    t->notNeededCallback(t, 702, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativePurged);
    t->notNeededCallback(t, 703, 9);
    EXPECT_EQ(host.NackClears(), (std::vector<ZelUint16>{701, 702, 703}));
    EXPECT_EQ(host.Firs(), before + 1);
    EXPECT_EQ(log.Count("VP9 tracker indicated RTP packet 701 not needed for source 1234: purged.  Requesting Intra."), 1u);
    EXPECT_EQ(log.Count("VP9 tracker indicated RTP packet 702 not needed for source 1234: tentative purged."), 1u);
    EXPECT_EQ(log.Count("not needed for source 1234: unknown reason."), 1u);
}

TEST_F(Vp9Decoder, PicturesDecodeAndDisplayInOrder)
{
    host.SetReference(kTs, 0);
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    // A key picture in three fragments, then two inter pictures of one packet each.
    Vp9Desc a = Key(1), b = Key(1), c = Key(1);
    a.e = false;
    b.b = b.e = false;
    c.b = false;
    ASSERT_TRUE(dec.Send(MakePacket(10, kTs, a, 20, false)));
    ASSERT_TRUE(dec.Send(MakePacket(12, kTs, c, 5, true)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(script.CallCount(), 0) << "a fragment is missing";
    ASSERT_TRUE(dec.Send(MakePacket(11, kTs, b, 10, false)));
    ASSERT_TRUE(dec.Send(MakePacket(13, kTs + kFrame, Inter(2, 0, 1))));
    ASSERT_TRUE(dec.Send(MakePacket(14, kTs + 2 * kFrame, Inter(3, 0, 2))));
    ASSERT_TRUE(dec.Settle());
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 3u);
    // The descriptors are gone from the assembled units, which end in 512 zero bytes.
    EXPECT_EQ(calls[0].length, 35u);
    EXPECT_EQ(calls[1].length, 8u);
    for (const auto &call : calls) EXPECT_TRUE(call.zeroTail);
    EXPECT_EQ(calls[2].timestamp, kTs + 2 * kFrame);
    const auto shown = host.DeliveredSnapshot();
    ASSERT_EQ(shown.size(), 3u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].codecMimeType, "preVP9");
        EXPECT_EQ(shown[i].width, 16u);
        EXPECT_EQ(shown[i].payloadType, host.PayloadType("preVP9")) << "the receiver's decoder for its payload type delivered it";
    }
    EXPECT_EQ(dec.base()->lastDecodedSeq, 14);
    EXPECT_EQ(dec.base()->neededTLevel, ZelUint32(ZEL_VIDEODECODER_NEED_NOTHING));
    // Every decoded picture ID of layer 0 is marked; the intra one reset the layer.
    for (int pid : {1, 2, 3}) EXPECT_TRUE(dec.get()->decodedPIds[0][pid]) << pid;
}

TEST_F(Vp9Decoder, DecodeFailureSetsTheNeededLevel)
{
    struct Case {
        const char *name;
        bool intra;
        ZelUint8 tid;
        ZelUint32 needed;
        bool fir;
    };
    for (const Case &c : {Case{"level 2", false, 2, 1, false}, Case{"level 0", false, 0, 8, true}, Case{"intra", true, 0, 8, true}}) {
        SCOPED_TRACE(c.name);
        host.ResetRequests();
        Vp9DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        script.statuses = {0, 23};
        ASSERT_TRUE(dec.Send(MakePacket(1, kTs, Key(1))));
        const Vp9Desc d = c.intra ? Key(2, 1) : Inter(2, c.tid, c.tid == 0 ? 1 : 0);
        ASSERT_TRUE(dec.Send(MakePacket(2, kTs + kFrame, d)));
        ASSERT_TRUE(dec.Settle());
        EXPECT_EQ(dec.base()->neededTLevel, c.needed);
        EXPECT_EQ(log.Count("RTP seq 2 ts 93000 failed: The bitstream is invalid (Err #23)."), 1u);
        EXPECT_EQ(Firs() > 0, c.fir);
        log.records.clear();
        script.statuses.clear();
    }
}

TEST_F(Vp9Decoder, ReferenceCheckInBothModes)
{
    struct Case {
        const char *name;
        ZelUint8 tid;
        bool flexible;
        bool stopsWithFir;
    };
    for (const Case &c : {Case{"flexible TL0", 0, true, true}, Case{"flexible TL1", 1, true, false},
                          Case{"structure TL0", 0, false, true}, Case{"structure TL1", 1, false, false}}) {
        SCOPED_TRACE(c.name);
        log.records.clear();
        host.ResetRequests();
        const int calls = script.CallCount();
        Vp9DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        // Key picture 10 with a group of 2: picture 0 refers 2 back, picture 1 refers 1 back.
        Vp9Desc key = Key(10);
        key.v = true;
        key.g = true;
        key.gof = {{0, {2}}, {1, {1}}};
        ASSERT_TRUE(dec.Send(MakePacket(1, kTs, key)));
        ASSERT_TRUE(dec.Settle());
        ASSERT_EQ(script.CallCount(), calls + 1);
        // Flexible: picture 13 refers 2 back, to 11, never sent.
        Vp9Desc next = Inter(13, c.tid, c.tid == 0 ? 1 : 0);
        next.f = c.flexible;
        next.refs = {2};
        if (!c.flexible) {
            // Picture 12 is at position 0 of the group (2 back: 10, decoded) and starts it anew;
            // picture 15 is then at position 1 (1 back: 14, never sent).
            ASSERT_TRUE(dec.Send(MakePacket(2, kTs + 2 * kFrame, Inter(12, 0, 1))));
            ASSERT_TRUE(dec.Settle());
            ASSERT_EQ(script.CallCount(), calls + 2);
            EXPECT_EQ(dec.get()->currentSs->pictureId, 12);
            next = Inter(15, c.tid, c.tid == 0 ? 2 : 1);
        }
        const ZelUint16 seq = c.flexible ? 2 : 3;
        ASSERT_TRUE(dec.Send(MakePacket(seq, kTs + 5 * kFrame, next)));
        ASSERT_TRUE(dec.Settle());
        const int decodes = c.flexible ? 1 : 2;
        EXPECT_EQ(script.CallCount(), calls + decodes) << "the reference is not decoded";
        EXPECT_EQ(log.Count(c.flexible ? "is not decoded (in flexible mode)." : "is not decoded (in non-flexible mode)."), 1u);
        EXPECT_EQ(Firs() > 0, c.stopsWithFir);
        EXPECT_EQ(ZelVideoDecoderCacheEntryHasData(ZelVideoDecoderGetCacheEntry(dec.base(), seq)), c.stopsWithFir)
            << "a TL0 unit waits, an upper one loses its data";
    }
}

TEST_F(Vp9Decoder, DecodedPictureIdWindow)
{
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    ZelVp9SvcDecoderPlugIn *p = dec.get();
    struct Case {
        ZelUint16 max;
        ZelUint16 start;
        int steps; // pictures after the intra one
        ZelUint16 probe;
        bool marked;
    };
    // 15-bit IDs keep 256 pictures, 7-bit ones 128; the intra picture resets the layer.
    for (const Case &c : {Case{32767, 32700, 255, 32700, true}, Case{32767, 32700, 256, 32700, false},
                          Case{127, 100, 127, 100, true}, Case{127, 100, 128, 100, false},
                          Case{32767, 32760, 20, 4, true}}) {
        SCOPED_TRACE(testing::Message() << c.max << " " << c.steps);
        ZelVp9SvcDecoderPlugInUpdateDecodedPId(p, 2, true, c.start, c.max);
        for (int i = 1; i <= c.steps; ++i)
            ZelVp9SvcDecoderPlugInUpdateDecodedPId(p, 2, false, ZelUint16((c.start + i) % (c.max + 1)), c.max);
        EXPECT_EQ(p->decodedPIds[2][c.probe % 512] != 0, c.marked);
        EXPECT_EQ(p->latestDecodedPId[2], ZelUint16((c.start + c.steps) % (c.max + 1)));
    }
    // An intra picture leaves only itself marked.
    ZelVp9SvcDecoderPlugInUpdateDecodedPId(p, 0, true, 100, 32767);
    int marked = 0;
    for (int i = 0; i < 512; ++i) marked += p->decodedPIds[0][i];
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(p->decodedPIds[0][100]);
}

TEST_F(Vp9Decoder, ReferencesAcrossThePictureIdWrap)
{
    // Picture 1 referring 2 back needs the largest picture ID: 32767 with 15-bit IDs, 127 with 7-bit.
    for (const auto &[pid15, max] : std::vector<std::pair<bool, ZelUint16>>{{true, 32767}, {false, 127}}) {
        SCOPED_TRACE(max);
        const int before = script.CallCount();
        Vp9DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        Vp9Desc key = Key(max);
        key.pid15 = pid15;
        ASSERT_TRUE(dec.Send(MakePacket(1, kTs, key)));
        Vp9Desc next = Inter(1, 0, 1);
        next.pid15 = pid15;
        next.f = true;
        next.refs = {2};
        ASSERT_TRUE(dec.Send(MakePacket(2, kTs + 2 * kFrame, next)));
        ASSERT_TRUE(dec.Settle());
        EXPECT_EQ(script.CallCount(), before + 2);
        EXPECT_EQ(log.Count("is not decoded"), 0u);
    }
}

TEST_F(Vp9Decoder, RecordingBytes)
{
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    static std::vector<ZelUint8> bytes;
    bytes.clear();
    ZelMutexLock(&dec.base()->decoderMutex);
    dec.base()->recordingWriter = [](ZelVideoDecoder *, const void *b, ZelUint32 n) {
        const auto *c = static_cast<const ZelUint8 *>(b);
        bytes.insert(bytes.end(), c, c + n);
    };
    ZelMutexUnlock(&dec.base()->decoderMutex);
    ASSERT_TRUE(dec.Send(MakePacket(7, kTs, Key(1), 4)));
    ASSERT_TRUE(dec.Settle());
    // Kind 0 (coded unit: length, bytes, intra, layer, level, sequence number, timestamp), kind 1
    // (picture of layer 0 taken), kind 3 (displayed).
    const std::vector<ZelUint8> expected = {0, 4, 0, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 1, 0, 0, 7, 0,
                                            ZelUint8(kTs), ZelUint8(kTs >> 8), ZelUint8(kTs >> 16), 0, 1, 0, 3};
    EXPECT_EQ(bytes, expected);
}

} // namespace vp9dec

namespace vp9dec {

TEST_F(Vp9Decoder, TwoSpatialLayersShowTheHighestActiveOne)
{
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    // Key frame: layer 0 with a structure of two layers (352x288 over 176x144), then layer 1,
    // inter-layer predicted, ending the picture.
    Vp9Desc s0 = Key(1);
    s0.v = true;
    s0.layers = 2;
    s0.sizes = {{176, 144}, {352, 288}};
    Vp9Desc s1 = Key(1);
    s1.sid = 1;
    s1.d = true;
    ASSERT_TRUE(dec.Send(MakePacket(1, kTs, s0, 8, false)));
    ASSERT_TRUE(dec.Send(MakePacket(2, kTs, s1, 8, true)));
    ASSERT_TRUE(dec.Settle());
    // An inter frame of both layers.
    Vp9Desc i0 = Inter(2, 0, 1), i1 = Inter(2, 0, 1);
    i1.sid = 1;
    ASSERT_TRUE(dec.Send(MakePacket(3, kTs + kFrame, i0, 8, false)));
    ASSERT_TRUE(dec.Send(MakePacket(4, kTs + kFrame, i1, 8, true)));
    ASSERT_TRUE(dec.Settle());
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].spatialLevel, 0);
    EXPECT_EQ(calls[1].spatialLevel, 1);
    EXPECT_EQ(dec.base()->numSpatialLayers, 2u);
    EXPECT_EQ(dec.base()->spatial[1].width, 352u);
    EXPECT_EQ(dec.base()->layersActive, 2);
    EXPECT_EQ(script.TakenLayers(), (std::vector<ZelUint32>{1, 1})) << "one picture per frame, of layer 1";
    EXPECT_EQ(host.DeliveredSnapshot().size(), 2u);
    // Both layers' picture IDs are marked in their own layer.
    EXPECT_TRUE(dec.get()->decodedPIds[0][2]);
    EXPECT_TRUE(dec.get()->decodedPIds[1][2]);
}

} // namespace vp9dec

namespace vp9dec {

TEST_F(Vp9Decoder, LargeFramesOfThreeTemporalLayers)
{
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    // 26 packets of 1200 octets per frame; temporal layers 0, 2, 1, 2 repeating.
    constexpr int kPackets = 26;
    ZelUint16 seq = 0;
    for (int f = 0; f < 8; ++f) {
        Vp9Desc d;
        d.p = f != 0;
        d.pid = ZelUint16(f);
        d.tid = ZelUint8(f % 4 == 0 ? 0 : (f % 2 == 0 ? 1 : 2));
        d.tl0 = ZelUint8(f / 4);
        for (int i = 0; i < kPackets; ++i) {
            d.b = i == 0;
            d.e = i == kPackets - 1;
            RtpPacket p = MakePacket(seq++, kTs + ZelUint32(f) * kFrame, d, 1200 - d.bytes().size(), i == kPackets - 1);
            ASSERT_TRUE(dec.Send(p));
        }
        ASSERT_TRUE(dec.Settle());
    }
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].length, 26u * (1200 - 5));
    EXPECT_EQ(calls[3].temporalLevel, 2);
    EXPECT_EQ(host.Pictures(), 8u);
}

} // namespace vp9dec

namespace vp9dec {

TEST_F(Vp9Decoder, ALowerLayerFinishingAfterAHigherOneChangesNothing)
{
    Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    Vp9Desc s0 = Key(1);
    s0.v = true;
    s0.layers = 2;
    Vp9Desc s1 = Key(1);
    s1.sid = 1;
    s1.d = true;
    ASSERT_TRUE(dec.Send(MakePacket(1, kTs, s0, 8, false)));
    ASSERT_TRUE(dec.Send(MakePacket(2, kTs + 0, s1, 8, true)));
    // Frame at kTs + kFrame: both layers complete it, then another unit of its layer 0 decodes.
    Vp9Desc i0 = Inter(2, 0, 1), i1 = Inter(2, 0, 1), late = Inter(9, 0, 1);
    i1.sid = 1;
    ASSERT_TRUE(dec.Send(MakePacket(3, kTs + kFrame, i0, 8, false)));
    ASSERT_TRUE(dec.Send(MakePacket(4, kTs + kFrame, i1, 8, true)));
    ASSERT_TRUE(dec.Settle());
    ZelMutexLock(&dec.base()->decoderMutex);
    const auto activeBefore = dec.base()->layersActive;
    ZelMutexUnlock(&dec.base()->decoderMutex);
    ASSERT_TRUE(dec.Send(MakePacket(5, kTs + kFrame, late, 8, false)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(script.CallCount(), 5);
    EXPECT_EQ(log.Count("due to race: frame completed 2 layers, 1 layers completed when this decode finished."), 1u);
    EXPECT_FALSE(dec.get()->decodedPIds[0][9]) << "no picture ID marked";
    EXPECT_EQ(dec.base()->layersActive, activeBefore);
    EXPECT_EQ(dec.base()->currentFrame.layersRendered, 2u);
    EXPECT_FALSE(ZelVideoDecoderCacheEntryHasData(ZelVideoDecoderGetCacheEntry(dec.base(), 5))) << "marked decoded";
    EXPECT_EQ(host.Pictures(), 2u) << "nothing more shown";
}

} // namespace vp9dec
