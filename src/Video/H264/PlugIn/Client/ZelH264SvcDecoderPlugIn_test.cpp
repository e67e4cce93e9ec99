// The H.264 SVC decoder plug-in through its table on the client's own receiver, fed our
// encoder's payloads: the table's slots for both formats, construction and the decode path under the
// failing allocator, the tracker feeding on the receiver's thread, and whole streams decoded.
#include <gtest/gtest.h>

#include "common/ZelH264DecoderPlugInTestKit.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264dec {

using zeltest::ClientVideoHost;
using zeltest::H264DecoderUnderTest;
using zeltest::H264Packet;

// Frame size of the two stream tests. The tests that look at refusals or retransmissions use 64 by
// 48, where the picture itself does not matter.
constexpr ZelUint32 kW = 176, kH = 144;

// The tests read what the decoder did mainly from its log, so the fixture opens the debug level of
// the two categories whose lines are counted. Rewording one of those messages in the plug-in makes
// a count here come out as zero.
class H264Decoder : public zeltest::H264DecoderPlugInTest {
protected:
    H264Decoder() : H264DecoderPlugInTest("warning +debug@ZelH264SvcDecoderPlugIn +debug@ZelH264SvcDecoderPlugInNack") {}
};

// The name is compared whole and without regard to case: "H2640" and the empty name both fall on
// the SVC side, with six layers and a window of 1024, where "h264" gets one layer and a window of
// 0.
TEST_F(H264Decoder, OnlyTheNameH264InAnyCaseGivesOneLayerWithoutNackWindow)
{
    const struct {
        const char *name;
        bool avc;
    } cases[] = {{"H264", true}, {"h264", true}, {"h264", true}, {"H264-SVC", false}, {"", false}, {"H2640", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264DecoderUnderTest dec(c.name);
        ASSERT_TRUE(dec.ok());
        const ZelVideoDecoderPlugIn *t = dec.table();
        EXPECT_EQ(t->none3, nullptr);
        EXPECT_EQ(t->reserved4(dec.base()), 5);
        EXPECT_EQ(t->getDecodeCapacity(dec.base()), 8910u);
        EXPECT_EQ(t->getNackWindowSize(dec.base()), c.avc ? 0u : 1024u);
        EXPECT_EQ(dec.base()->maxLayers, c.avc ? 1 : 6);
        EXPECT_EQ(dec.get()->isAvc, c.avc ? 1 : 0);
        EXPECT_EQ(dec.get()->decoder.maxSLyrs, c.avc ? 1u : 6u);
        // A new decoder of either format starts out asking for an intra frame, before any packet
        // has come in.
        EXPECT_EQ(dec.base()->neededTLevel, ZelUint32(ZEL_VIDEODECODER_NEED_INTRA));
    }
}

TEST_F(H264Decoder, AvcStreamDecodesEveryUnitAndShowsEveryFrame)
{
    // Six frames give at least one packet each, hence the lower bound checked next. Larger frames
    // may be split, so the later counts compare with packets.size() and not with 6.
    const auto packets = zeltest::EncodeH264Packets(host, "H264", 6, kW, kH);
    ASSERT_GE(packets.size(), 6u);
    H264DecoderUnderTest dec("H264");
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.SendAll(packets));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("succeeded"), packets.size());
    EXPECT_EQ(log.Count("failed"), 0u);
    EXPECT_EQ(Firs(), 0);
    EXPECT_TRUE(host.WaitForPictures(5)); // the last frame waits for the next one
    EXPECT_EQ(dec.base()->layersActive, 1);
    EXPECT_EQ(dec.base()->layersExpected, 0); // no layer information: the decoder's setting stays
}

// Every STAP-A of an SVC stream led by PACSI with running indices is tracked in class 0; the
// scalability SEI sets the layer structure, the intra frame one active layer as target.
TEST_F(H264Decoder, SvcTemporalStreamIsTrackedDecodedAndShown)
{
    // 100 and 90000 are the first sequence number and timestamp; the log line expected below names
    // packet 100 for this reason.
    const auto packets = zeltest::EncodeH264Packets(host, "H264-SVC", 8, kW, kH, 100, 90000, zeltest::H264SvcTemporalLayers);
    ASSERT_GE(packets.size(), 8u);
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.SendAll(packets));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Tracking SVC packet rtpSeq"), packets.size());
    // The text stops right after "idr " because the count looks for a part of the line: whatever
    // IDR id the encoder chose, the first packet matches once.
    EXPECT_EQ(log.Count("Tracking SVC packet rtpSeq 100 received for source 1234: t 0, d 0, q 0, idr "), 1u);
    EXPECT_EQ(log.Count(", tl0 0, S, I, SSEI"), 1u); // the first packet of the intra frame
    EXPECT_EQ(log.Count("failed"), 0u);
    EXPECT_EQ(Firs(), 0);
    EXPECT_TRUE(host.Nacks().empty());
    ZelUint32 bytes = 0;
    for (const auto &p : packets) bytes += ZelUint32(p.payload.size());
    EXPECT_EQ(host.PacketClassBytes(), (std::array<ZelUint32, 3>{bytes, 0, 0})) << "every packet counted in class 0";
    EXPECT_GE(log.Count("Layer info updated from SSEI for source 1234: 4 temporal layers, 1 active S layers for TL0, 1 total S layers for TL0."), 1u);
    EXPECT_EQ(dec.base()->layersActive, 1);
    EXPECT_EQ(dec.base()->layersExpected, 1);
    // Eight frames go in and seven pictures are awaited, since the last frame is held until a
    // following one completes it.
    EXPECT_TRUE(host.WaitForPictures(7));
}

TEST_F(H264Decoder, ConstructionAndTheDecodePathUnderRefusalsLeaveNothing)
{
    // The packets are encoded once, before the rounds begin, so that the refusals strike the
    // decoder built on the ledger and not the making of its input.
    const auto packets = zeltest::EncodeH264Packets(host, "H264-SVC", 3, 64, 48, 100, 90000, zeltest::H264SvcTemporalLayers);
    ASSERT_FALSE(packets.empty());
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        H264DecoderUnderTest dec("H264-SVC", ledger);
        // A refusal during construction ends the round here. Later ones let construction succeed
        // and hit the decode path, where SendAll may fail, so its result is not checked; settling
        // must work in each case.
        if (!dec.ok()) return;
        dec.SendAll(packets);
        EXPECT_TRUE(dec.Settle());
    });
    // A floor on the number of rounds, so that the test cannot pass by ending after one or two
    // refusals.
    EXPECT_GE(rounds, 10u);
}

// What the receiver's thread does with each kind of payload: the tracker sees only STAP-As led by
// a PACSI unit with running indices; every accepted packet is counted and handed over all the same.
TEST_F(H264Decoder, TrackerFeedingByPayload)
{
    const std::string slice("\x41\x9a\x02\x03\x04", 5);
    // A SEI that lists layer 1 as not present. One case below puts it in front of the scalability
    // SEI in the same STAP-A.
    const std::string lnp = zeltest::H264SeiNal({{ZEL_H264_SEI_LayersNotPresent, [](ZelBitstream *bs) {
                                                      ZelH264LayersNotPresent l{};
                                                      const ZelUint16 ids[] = {1};
                                                      ZelH264LayersNotPresentSet(&l, 1, ids);
                                                      ZelH264HighLevelPutLayersNotPresent(&l, bs);
                                                  }}});
    const std::string ssei = zeltest::H264SeiNal({{ZEL_H264_SEI_ScalabilityInfo, [](ZelBitstream *bs) {
                                                       ZelH264ScalabilityInfo si;
                                                       ZelH264ScalabilityInfoConstruct(&si, 1, ZelAllocatorGetDefault());
                                                       ZelH264HighLevelPutScalabilityInfo(&si, bs);
                                                       ZelH264ScalabilityInfoDestruct(&si);
                                                   }}});
    // Each case gives a payload, the log text the tracker must write for it exactly once, and the
    // index of the class counter that its bytes belong to.
    const struct {
        const char *name;
        std::string payload;
        const char *text;
        ZelUint32 statsClass;
    } cases[] = {
        {"single NAL unit", slice, "Not tracking SVC packet rtpSeq 7 received for source 1234: not a STAP-A.", 0},
        {"FU-A", zeltest::H264FuA(slice, 2)[0], "Not tracking SVC packet rtpSeq 7 received for source 1234: not a STAP-A.", 0},
        {"PACSI without Y",
         zeltest::H264StapA({zeltest::H264PacsiUnit(0, 1, 0, false, false, true, true), slice}),
         "Not tracking SVC packet rtpSeq 7 received for source 1234: no PACSI (or PACSI without Y bit).", 0},
        {"layers not present before the scalability SEI",
         zeltest::H264StapA({zeltest::H264PacsiUnit(0, 0, 0, true, true, true, true, 0, 3), lnp, ssei, slice}),
         "Tracking SVC packet rtpSeq 7 received for source 1234: t 0, d 0, q 0, idr 3, tl0 0, S, E, I, SSEI", 0},
        {"dependency layer 1", zeltest::H264StapA({zeltest::H264PacsiUnit(1, 1, 0, false, true, true, false, 4, 3), slice}),
         "Tracking SVC packet rtpSeq 7 received for source 1234: t 1, d 1, q 0, idr 3, tl0 4, S", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        // Log and host are shared by all the cases, so the log is emptied and the byte counters
        // are noted before each packet; without this a case would also count what earlier ones
        // left.
        log.records.clear();
        const std::array<ZelUint32, 3> before = host.PacketClassBytes();
        EXPECT_TRUE(dec.Send({7, 90000, true, c.payload}));
        ASSERT_TRUE(dec.Settle());
        EXPECT_EQ(log.Count(c.text), 1u);
        // No case may report the layers-not-present SEI, not even the one that carries it: its
        // expected line ends in SSEI alone.
        EXPECT_EQ(log.Count(", LNPSEI"), 0u);
        // The receiver counted the packet's bytes in its class, and nothing else.
        std::array<ZelUint32, 3> want = before;
        // Just one counter moves, by the payload's full size: a packet of dependency layer 1 adds
        // to class 1 and leaves classes 0 and 2 as they were.
        want[c.statsClass] += ZelUint32(c.payload.size());
        EXPECT_EQ(host.PacketClassBytes(), want);
        // Handed over all the same: it reached validation.
        EXPECT_EQ(log.Count("Received RTP packet seq 7 from source 1234; processing packets from 7 to 7."), 1u);
    }
}

// Two parts, each with a decoder of its own. In the first the same packet is sent twice and
// reaches validation once; in the second the decoder tracks and counts packets but queues no task
// for them.
TEST_F(H264Decoder, RetransmissionSeenByTheTrackerIsIgnoredAndTrackOnlyNeverQueues)
{
    const auto packets = zeltest::EncodeH264Packets(host, "H264-SVC", 1, 64, 48, 100, 90000, zeltest::H264SvcTemporalLayers);
    ASSERT_FALSE(packets.empty());
    {
        H264DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        EXPECT_TRUE(dec.Send(packets[0]));
        EXPECT_TRUE(dec.Send(packets[0]));
        ASSERT_TRUE(dec.Settle());
        EXPECT_EQ(log.Count("RTP packet seq=100 (timestamp 90000) is a retransmission for source 1234: ignoring."), 1u);
        EXPECT_EQ(log.Count("Received LI RTP packet seq=100"), 1u);
    }
    // The same packets are used again. The new decoder below has its own tracker, so they are not
    // taken for retransmissions there.
    log.records.clear();
    const std::array<ZelUint32, 3> before = host.PacketClassBytes();
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    // A changed copy of the shared configuration goes to this decoder alone, so the other tests
    // keep the defaults.
    ZelH264SvcDecoderConfig trackOnly = zelSvcDecoderConfig;
    trackOnly.trackOnly = 1;
    dec.get()->config = &trackOnly;
    EXPECT_TRUE(dec.SendAll(packets));
    // Read without settling first: with trackOnly set there is no task to wait for. The check for
    // validation lines at the end confirms that none ran in the meantime.
    EXPECT_EQ(dec.Locked([](ZelVideoDecoder *x) { return x->outstandingTasks; }), 0u);
    EXPECT_EQ(log.Count("Tracking SVC packet rtpSeq"), packets.size());
    std::array<ZelUint32, 3> want = before;
    for (const auto &p : packets) want[0] += ZelUint32(p.payload.size());
    EXPECT_EQ(host.PacketClassBytes(), want) << "each packet counted once, all in class 0";
    EXPECT_EQ(log.Count("Received LI RTP packet"), 0u);
}

} // namespace h264dec
