// The sender's packet path on a session whose video line offers a test codec (96) with its
// retransmission format (97) and a codec without one (98), connected to its own description so
// that the far end's formats are those: encoded packets take the next sequence number and are
// kept in the repair cache, loss reports are answered as retransmission packets on the
// secondary SSRC (the original number big-endian, then the original bytes), repeated reports
// within one round-trip time and losses the cache cannot serve are filtered with their texts,
// and the shaper's hand-back keeps the queued intra count and the cache's waiting mark.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelClientSender_test.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelUser_test.h"
#include "MediaPayload/ZelEnergyRanker.h"
#include "MediaPayload/ZelMediaConnectionSend.h"
#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "audio/ZelAudioTestFrames.h"
#include "client/ZelAudioEncoderDouble.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace {

constexpr ZelTime kMs = 1000000;
using zeltest::kPrimary;
using zeltest::kSecondary;
using zeltest::VideoEncoderDouble;
using zeltest::VideoSender;

// What the sender handed to the session, as its packet callback sees it.
struct Sent {
    ZelUint32 ssrc;
    ZelUint8 payloadType;
    ZelUint16 sequence;
    ZelUint32 timestamp;
    bool marker;
    std::vector<ZelUint8> payload;
};

class SenderPacketPath : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zeltest::InitializeClientOnce(); }
    void SetUp() override
    {
        VideoEncoderDouble::Get().firs = 0;
        VideoEncoderDouble::Get().necessary = true;
        VideoEncoderDouble::Get().cacheSize = 8;
        ASSERT_TRUE(bed.ok());
        path = std::make_unique<VideoSender>(bed, ZelAllocatorGetDefault());
        ASSERT_TRUE(path->ok());
        sender = path->sender();
        path->session()->ownerData = this;
        path->session()->senderPacketCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
            +[](ZelClientMediaSession *m, ZelSourceType, const ZelRtpHeader *h, const ZelDataBuffer *, const ZelDataBuffer *payload, ZelInt64,
                ZelUint8, ZelUint8, ZelUint8, ZelUint8, void *) {
                auto *self = static_cast<SenderPacketPath *>(m->ownerData);
                const ZelUint8 *bytes = ZelDataBufferGetDataConst(payload);
                std::lock_guard<std::mutex> lock(self->mutex);
                self->sent.push_back({h->ssrc, h->payloadType, h->sequenceNumber, h->timestamp, h->marker != 0,
                                      std::vector<ZelUint8>(bytes, bytes + ZelDataBufferGetLength(payload))});
            });
    }
    void TearDown() override { path.reset(); }
    void Select(const char *name, ZelUint8 payloadType) { ASSERT_TRUE(path->Select(name, payloadType)); }
    ZelUint16 Encode(ZelUint8 tag, bool cache = true, bool intraStart = false) { return path->Encode(tag, cache, intraStart); }
    std::vector<Sent> Taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Sent> out;
        out.swap(sent);
        return out;
    }

    zeltest::MediaConnectionBed bed;
    std::unique_ptr<VideoSender> path;
    ZelClientSender *sender = nullptr; // the session's use
    std::mutex mutex;
    std::vector<Sent> sent;
};

TEST_F(SenderPacketPath, LossReportsAreAnsweredAsRetransmissionsOnTheSecondarySsrc)
{
    zeltest::VirtualClock clock;
    ZelLogCapture log("all@ZelClientSender");
    const ZelUint16 before = sender->rtpHeader.sequenceNumber;
    const ZelUint16 first = Encode(10);
    EXPECT_EQ(first, static_cast<ZelUint16>(before + 1)) << "the first packet carries the initial number plus 1";
    const ZelUint16 lost = Encode(20);
    Encode(30);
    std::vector<Sent> originals = Taken();
    ASSERT_EQ(originals.size(), 3u);
    EXPECT_EQ(log.Count("Cached packet"), 3u);

    const ZelUint16 rtxBefore = sender->retransmissionRtpHeader.sequenceNumber;
    ZelClientSenderProcessNack(sender, lost);
    std::vector<Sent> resent = Taken();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].ssrc, kSecondary);
    EXPECT_EQ(resent[0].payloadType, 97);
    EXPECT_EQ(resent[0].sequence, static_cast<ZelUint16>(rtxBefore + 1));
    EXPECT_EQ(resent[0].timestamp, originals[1].timestamp);
    EXPECT_TRUE(resent[0].marker);
    const std::vector<ZelUint8> rtxPayload = {static_cast<ZelUint8>(lost >> 8), static_cast<ZelUint8>(lost & 0xFF), 20, 21};
    EXPECT_EQ(resent[0].payload, rtxPayload);
    EXPECT_EQ(log.Count("not previously retransmitted.  Retransmitting."), 1u);
    EXPECT_EQ(log.Count("Cached packet"), 3u) << "a resend is not cached again";

    // The shaper stamps the resend when it leaves; a report within one round-trip time (the
    // 50 ms floor) of it is a repeat, one after it is served again with the next RTX number.
    ASSERT_TRUE(ZelClientSenderSetPacketRetransmitTime(sender, lost, clock.Now()));
    clock.Advance(40 * kMs);
    ZelClientSenderProcessNack(sender, lost);
    EXPECT_TRUE(Taken().empty());
    EXPECT_EQ(log.Count("Last retransmitted 40.000000 ms ago, rtt = 50.000000 ms"), 1u);
    clock.Advance(20 * kMs);
    ZelClientSenderProcessNack(sender, lost);
    resent = Taken();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].sequence, static_cast<ZelUint16>(rtxBefore + 2));
    EXPECT_EQ(log.Count("Last retransmitted 60.000000 ms ago, rtt = 50.000000 ms.  Retransmitting again."), 1u);

    // Past the cache's 5 s the loss is repaired by an intra frame instead.
    clock.Advance(5000 * kMs);
    ZelClientSenderProcessNack(sender, first);
    EXPECT_TRUE(Taken().empty());
    EXPECT_EQ(VideoEncoderDouble::Get().firs, 1);
    EXPECT_EQ(log.Count("MaxPacketCacheTime=5000.000000 ms). Telling encoder to send Intra."), 1u);

    // What the sender counted: three cached originals of 2 bytes and two resends of 4 (RTX),
    // four NACKed numbers of which two were resent, the packet itself retransmitted first once.
    ZelClientSenderStatistics stats{};
    ZelClientSenderGetStatistics(sender, &stats);
    EXPECT_EQ(stats.packetsSent, 5u);
    EXPECT_EQ(stats.cachedPacketsSent, 3u);
    EXPECT_EQ(stats.payloadBytesSent, 3u * 2 + 2u * 4);
    EXPECT_EQ(stats.nacksReceived, 4u);
    EXPECT_EQ(stats.retransmissionsAccepted, 2u);
    EXPECT_EQ(stats.cachedPacketsRetransmitted, 1u);
    EXPECT_EQ(stats.firsAccepted, 0u) << "an intra frame for a loss is no accepted request";
    EXPECT_EQ(ZelUint64(stats.roundTripTime[1]) << 32 | stats.roundTripTime[0], ZelUint64(INT64_MAX)) << "no receiver report yet";
    EXPECT_EQ(ZelClientSenderStatisticsGetRoundTripTime(&stats), 0u) << "the statistics read no round trip before a report";
    // A receiver report: its loss figures (the 24-bit count signed) and the estimator's round-trip
    // time at its arrival.
    ZelMutexLock(&path->session()->aba.mutex);
    path->session()->aba.roundTripTime = 120000; // us
    ZelMutexUnlock(&path->session()->aba.mutex);
    ZelRtcpReportBlock block{};
    block.ssrc = kPrimary;
    block.fractionLost = 25;
    block.cumulativeLost = 0xFFFFFE; // -2: duplicates outnumber the losses
    ZelClientSenderProcessReceiverReport(sender, 0x77, &block);
    ZelClientSenderGetStatistics(sender, &stats);
    EXPECT_EQ(stats.cumulativeLost, 0xFFFFFFFEu);
    EXPECT_EQ(stats.fractionLost, 25u);
    EXPECT_EQ(ZelUint64(stats.roundTripTime[1]) << 32 | stats.roundTripTime[0], 120000000u);
    EXPECT_EQ(ZelClientSenderStatisticsGetRoundTripTime(&stats), 120000000u);
}

// Words 15 and 16 of the statistics are the size of the last picture handed to the encoder: 0
// before the first, then each new size; a frame that never reached the encoder (hidden source)
// leaves them.
TEST_F(SenderPacketPath, TheStatisticsHoldTheSizeOfTheLastPictureEncoded)
{
    const auto words = [&] {
        ZelClientSenderStatistics st;
        ZelClientSenderGetStatistics(sender, &st);
        return std::vector<ZelUint32>{st.frameWords[0], st.frameWords[1]};
    };
    EXPECT_EQ(words(), (std::vector<ZelUint32>{0, 0}));
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    const auto encode = [&](ZelUint32 w, ZelUint32 h) {
        std::vector<ZelUint8> pixels(std::size_t(w) * h * 3 / 2, 128);
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructWithFormat(&frame, &i420, w, h, pixels.data(), pixels.size(), nullptr, ZelAllocatorGetDefault()) ==
            nullptr)
            return -1;
        const ZelInt result = ZelClientSenderEncode(sender, &frame.base);
        ZelVideoFrameDestruct(&frame);
        return int(result);
    };
    sender->enabled = true;
    EXPECT_NE(encode(640, 360), ZEL_CLIENTSENDER_EncodeNotShown);
    EXPECT_EQ(words(), (std::vector<ZelUint32>{640, 360}));
    EXPECT_NE(encode(320, 180), ZEL_CLIENTSENDER_EncodeNotShown);
    EXPECT_EQ(words(), (std::vector<ZelUint32>{320, 180}));
    sender->enabled = false;
    EXPECT_EQ(encode(1280, 720), ZEL_CLIENTSENDER_EncodeNotShown);
    EXPECT_EQ(words(), (std::vector<ZelUint32>{320, 180}));
}

TEST_F(SenderPacketPath, TheRoundTripTimeOfTheFiltersIsClamped)
{
    struct Case {
        ZelUint32 estimatorMicros;
        ZelTime filter;
    };
    for (const Case c : {Case{0, 50 * kMs}, Case{10000, 50 * kMs}, Case{200000, 200 * kMs}, Case{3000000, 1000 * kMs}}) {
        path->session()->aba.roundTripTime = c.estimatorMicros;
        EXPECT_EQ(ZelClientSenderGetFilterRoundTripTime(sender), c.filter) << c.estimatorMicros;
    }
    path->session()->aba.roundTripTime = 0;
}

TEST_F(SenderPacketPath, LossesTheCacheCannotServeAreIgnoredOrRepairedByIntra)
{
    zeltest::VirtualClock clock;
    ZelLogCapture log("all@ZelClientSender");
    // Twenty packets through a cache of 8: the window holds the last eight, and no entry starts a
    // stream.
    const ZelUint16 s = static_cast<ZelUint16>(sender->rtpHeader.sequenceNumber + 1);
    for (int i = 0; i < 20; ++i) Encode(static_cast<ZelUint8>(i));
    Taken();
    struct Case {
        ZelUint16 seq;
        const char *text;
        int firs; // intra frames asked so far
    };
    const std::vector<Case> beforeRestart = {
        {static_cast<ZelUint16>(s + 25), "not tracked in sender cache.  Telling encoder to send Intra.", 1},
        {static_cast<ZelUint16>(s + 5), "not tracked in sender cache.  Telling encoder to send Intra.", 2},
    };
    for (const Case &c : beforeRestart) {
        ZelClientSenderProcessNack(sender, c.seq);
        EXPECT_EQ(log.Count(("Received NACK for packet " + std::to_string(c.seq) + " for source cam (ssrc 20): " + c.text).c_str()), 1u)
            << c.seq;
        EXPECT_EQ(VideoEncoderDouble::Get().firs, c.firs) << c.seq;
    }

    // A packet sent without its bytes is only tracked; an encoder that needs no repair is asked.
    const ZelUint16 tracked = Encode(40, false);
    ZelClientSenderProcessNack(sender, tracked);
    EXPECT_EQ(log.Count("packet was not cached when transmitted."), 1u);
    const ZelUint16 cached = Encode(41);
    VideoEncoderDouble::Get().necessary = false;
    ZelClientSenderProcessNack(sender, cached);
    EXPECT_EQ(log.Count("encoder plug-in indicated NACK not necessary."), 1u);
    VideoEncoderDouble::Get().necessary = true;

    // A stream start resets the window to it: what came before, near or far, is not repaired.
    const ZelUint16 start = Encode(50, true, true);
    for (const ZelUint16 seq : {static_cast<ZelUint16>(start - 3), static_cast<ZelUint16>(start - 100)}) {
        ZelClientSenderProcessNack(sender, seq);
        EXPECT_EQ(log.Count(("Received NACK for packet " + std::to_string(seq) + " for source cam (ssrc 20): before most recent stream start packet " +
                             std::to_string(start) + ".  Ignoring.")
                                .c_str()),
                  1u)
            << seq;
    }
    EXPECT_EQ(VideoEncoderDouble::Get().firs, 2);
    EXPECT_TRUE(Taken().size() == 3u) << "only the three new packets went out";

    // The far end bound a retransmission format to 96 only; a codec without one keeps the format
    // found before, and a sender that never found one resends the packet as it was sent.
    ZelMedia found;
    ZelSharedPtrConstructEmpty(&found.sp);
    EXPECT_FALSE(ZelClientMediaSessionFindRtxMedia(ZelAllocatorGetDefault(), sender->connection, 98, &found));
    EXPECT_TRUE(ZelClientMediaSessionFindRtxMedia(ZelAllocatorGetDefault(), sender->connection, 96, &found));
    EXPECT_STREQ(ZelStringCStr(&ZelMediaGetImpl(&found)->name), "rtx");
    ZelMediaDestruct(&found);
    Select("VIDY", 98);
    ASSERT_NE(sender->rtxMedia, nullptr);
    ZelMediaDestruct(sender->rtxMedia);
    ZelAllocatorDeallocate(sender->allocator, sender->rtxMedia, sizeof(ZelMedia));
    sender->rtxMedia = nullptr;
    const ZelUint16 plain = Encode(60);
    const Sent original = Taken().at(0);
    ZelClientSenderProcessNack(sender, plain);
    const std::vector<Sent> resent = Taken();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].ssrc, kPrimary);
    EXPECT_EQ(resent[0].payloadType, 98);
    EXPECT_EQ(resent[0].sequence, original.sequence) << "the cached header as it was sent";
    EXPECT_EQ(resent[0].payload, original.payload);
    EXPECT_EQ(log.Count("Not using RTX for sending retx packets"), 1u);
}

// The send estimate is raised to the nominal rates of the senders that have sent, this one's
// included, once per encoder: again only when the encoder was reconfigured.
TEST_F(SenderPacketPath, TheSendEstimateIsRaisedToTheNominalRates)
{
    ZelAba *aba = &path->session()->aba;
    auto estimate = [&] {
        ZelMutexLock(&aba->mutex);
        const ZelUint32 e = aba->senderBandwidth;
        ZelMutexUnlock(&aba->mutex);
        return e;
    };
    aba->senderEnabled = false;
    Encode(1); // nothing has sent yet and nothing is known: the encoder's own 300 kbit/s
    EXPECT_EQ(estimate(), 300000u);
    aba->senderBandwidth = 5;
    Encode(2);
    EXPECT_EQ(estimate(), 5u) << "raised once per encoder";
    struct Case {
        bool valid;
        ZelUint32 before, after; // the sender has sent: 300 kbit/s counted, its own 300 on top
    };
    for (const Case c : {Case{true, 100000, 600000}, Case{true, 900000, 900000}, Case{false, 100000, 0xFFFFFFFFu}}) {
        aba->senderEnabled = c.valid;
        aba->senderBandwidth = c.before;
        path->Encode(3, true, false, 3000, true);
        EXPECT_EQ(estimate(), c.after) << c.before;
        EXPECT_EQ(bool(aba->senderEnabled), c.valid) << "validity is left as it was";
    }
}

// A queued packet handed back by the shaper: a record as the session queues it.
ZelMediaConnectionRtpData *Queued(ZelUint32 ssrc, ZelUint16 seq, bool intra, bool fec)
{
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.ssrc = ssrc;
    h.sequenceNumber = seq;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, ZelAllocatorGetDefault());
    ZelList_ZelSharedPtr_ZelUlpFecPacket list;
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&list, ZelAllocatorGetDefault());
    const auto never = static_cast<ZelUint64>(ZEL_TIME_INFINITE);
    ZelMediaConnectionRtpData *d =
        ZelMediaConnectionRtpDataConstruct(ssrc, &h, nullptr, &payload, nullptr, nullptr, seq, static_cast<ZelUint32>(never),
                                           static_cast<ZelUint32>(never >> 32), 0, intra, fec, fec ? &list : nullptr, 0, ZelAllocatorGetDefault());
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&list);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
    return d;
}

TEST_F(SenderPacketPath, TheShapersHandBackKeepsTheSendersBookkeeping)
{
    ZelLogCapture log("all@ZelClientSender");
    const ZelUint16 seq = Encode(1);
    ASSERT_TRUE(ZelClientSenderSetPacketQueued(sender, seq, true));
    ZelClientSenderProcessNack(sender, seq);
    EXPECT_EQ(log.Count("packet is currently in leaky bucket queue."), 1u);

    // Dropped packets count as sent for the queued intra packets; a FEC packet leaves the mark.
    sender->queuedIntraCount = 1;
    ZelClientMediaSessionDropShaped(path->session(), Queued(kSecondary, seq, true, true));
    EXPECT_EQ(ZelClientSenderGetQueuedIntraCount(sender), 0u);
    EXPECT_TRUE(ZelRtpPacketCacheGetEntry(&sender->packetCache, seq)->inShaperQueue);
    EXPECT_EQ(log.Count("Shaper dropped RTP packet seq " + std::to_string(seq) + " (realseq " + std::to_string(seq) +
                        ") ssrc 21: isIntra=TRUE; isFec=TRUE"),
              1u);

    // The source is not shown: its connection is not enabled, so nothing is sent and nothing is
    // an error, but the packet's repair may be served again.
    EXPECT_FALSE(ZelClientMediaSessionSendShaped(path->session(), Queued(kPrimary, seq, false, false), 1));
    EXPECT_FALSE(ZelRtpPacketCacheGetEntry(&sender->packetCache, seq)->inShaperQueue);
    EXPECT_EQ(log.Count("Connection not enabled: not sending RTP packet"), 1u);
    EXPECT_EQ(log.Count("Failed to send shaped RTP packet"), 0u);

    // A packet whose sender went while it waited is released unsent.
    EXPECT_FALSE(ZelClientMediaSessionSendShaped(path->session(), Queued(999, 5, false, false), 1));
    EXPECT_EQ(log.Count("Failed to find client sender when sending queued RTP packet (ssrc: 999)"), 1u);
    ZelClientMediaSessionDropShaped(path->session(), Queued(999, 6, false, false));
    EXPECT_EQ(log.Count("Shaper dropped RTP packet seq 6 (realseq 6) ssrc 999: send stream not found"), 1u);
}

// The queue figures of a category's shaper are all written: nothing queued in the interactive
// video shaper (running: a shown source), the audio category (not shaped) and a type without a
// category read zeros. (What a queue that holds packets reads is the shaper's own statistics,
// shown by its tests; the release loop of a running shaper empties a queue at its own pace.)
TEST_F(SenderPacketPath, RateShaperQueueFiguresAreWrittenForEveryType)
{
    ZelClientMediaSession *m = path->session();
    ZelBandwidthManagerIncrementCount(&m->rateShapers, ZEL_CLIENTMEDIASESSION_CategoryInteractiveVideo, 1);
    const struct {
        ZelSourceType type;
        const char *name;
    } cases[] = {{ZEL_SOURCETYPE_InteractiveVideo, "empty shaped queue"},
                 {ZEL_SOURCETYPE_InteractiveAudio, "not shaped"},
                 {static_cast<ZelSourceType>(6), "no category"}};
    for (const auto &c : cases) {
        ZelUint v[5] = {7, 7, 7, 7, 7};
        ZelClientMediaSessionGetRateShaperQueueStats(m, c.type, &v[0], &v[1], &v[2], &v[3], &v[4]);
        EXPECT_EQ(std::vector<ZelUint>(v, v + 5), std::vector<ZelUint>(5, 0)) << c.name;
    }
    ZelBandwidthManagerDecrementCount(&m->rateShapers, ZEL_CLIENTMEDIASESSION_CategoryInteractiveVideo, 1);
}

// Resends wait in a queue of their own: the retransmission figures count them and the normal
// queue's stay empty. The shaper's rate is held at zero so that what is fed stays queued: at any
// rate above it a release run that came late (a loaded machine) finds every packet queued, and a
// send the session refuses spends no budget, so the whole queue could leave before the read. The
// end of the category's count clears the queues.
TEST_F(SenderPacketPath, RetransmissionFiguresCountTheResendsWaitingInTheShaper)
{
    ZelClientMediaSession *m = path->session();
    const ZelUint category = ZEL_CLIENTMEDIASESSION_CategoryInteractiveVideo;
    ZelBandwidthManagerIncrementCount(&m->rateShapers, category, 1);
    ZelBandwidthManagerSetAvailableBandwidth(&m->rateShapers, category, 0);
    constexpr ZelUint kResend = 2;
    for (ZelUint16 seq = 1; seq <= 4; ++seq)
        ASSERT_TRUE(ZelBandwidthManagerFeed(&m->rateShapers, category, Queued(kPrimary, seq, false, false), 1200, 90, seq, kResend, 0, kPrimary));
    ZelUint resendDelay = 0, resendPackets = 0, v[5] = {7, 7, 7, 7, 7};
    ZelClientMediaSessionGetRateShaperRetransmitStats(m, ZEL_SOURCETYPE_InteractiveVideo, &resendDelay, &resendPackets);
    ZelClientMediaSessionGetRateShaperQueueStats(m, ZEL_SOURCETYPE_InteractiveVideo, &v[0], &v[1], &v[2], &v[3], &v[4]);
    // An average over the shaper's samples of the queue (taken as it fills and when read).
    // The samples as the queue filled (1 to 4) and the one at the read (4).
    EXPECT_GE(resendPackets, 2u);
    EXPECT_LE(resendPackets, 4u);
    EXPECT_EQ(v[1], 0u) << "the normal queue holds none of them";
    // Audio is not shaped: nothing to count.
    ZelUint audioDelay = 7, audioPackets = 7;
    ZelClientMediaSessionGetRateShaperRetransmitStats(m, ZEL_SOURCETYPE_InteractiveAudio, &audioDelay, &audioPackets);
    EXPECT_EQ(audioDelay + audioPackets, 0u);
    ZelBandwidthManagerDecrementCount(&m->rateShapers, category, 1);
    ZelClientMediaSessionGetRateShaperRetransmitStats(m, ZEL_SOURCETYPE_InteractiveVideo, &resendDelay, &resendPackets);
    EXPECT_EQ(resendPackets, 0u) << "cleared with the category";
}

// Every allocation of the packet path refused in turn: packets that cannot be cached, resends
// that cannot be built and queued packets that cannot be made leave nothing behind, and what
// was sent before still counts.
TEST(SenderPacketPathRefusals, SendingCachingAndResendingGiveEverythingBack)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    VideoEncoderDouble::Get().cacheSize = 8;
    VideoEncoderDouble::Get().necessary = true;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        VideoSender path(bed, ledger.get());
        if (!path.ok()) return;
        const ZelUint16 first = path.Encode(1);
        path.Encode(2, false);
        path.Encode(3, true, true);
        ZelClientSenderProcessNack(path.sender(), first);
        ZelClientSenderProcessNack(path.sender(), static_cast<ZelUint16>(first + 2));
        ZelClientMediaSessionDropShaped(path.session(), Queued(kPrimary, first, false, false));
    });
    EXPECT_GT(rounds, 20u);
}

// An audio source on a line whose far end agreed the energy extension (ID 5): after a frame has
// ranked the source, its packets carry the magnitude of the ranked level and the speech flag in
// that extension's one byte.
TEST(SenderEnergy, AudioPacketsCarryTheRankedLevelInTheEnergyExtension)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelCodecRegistry registry;
    ASSERT_NE(ZelCodecRegistryConstruct(&registry, heap), nullptr);
    ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, "A1", zeltest::AudioEncoderDouble::Table(), zeltest::AudioEncoderDouble::Word()));
    zeltest::AudioEncoderDouble::Get().Reset();
    ZelClientMediaSession session;
    ASSERT_NE(ZelClientMediaSessionConstruct(&session, "me", "Me", false, nullptr, &registry, nullptr, bed.timerManager(), false, nullptr, 0,
                                             heap, nullptr),
              nullptr);
    zeltest::MediaSessionOwner owner;
    owner.Install(&session);
    ZelMedia a1;
    ASSERT_NE(ZelMediaConstruct(&a1, ZEL_MEDIATYPE_Audio, "A1", heap), nullptr);
    ZelMediaGetImpl(&a1)->clockRate = 8000;
    ZelConnection line;
    ASSERT_TRUE(bed.Describe(&line, ZEL_CONNECTION_PROFILE_AVPF, {{96, a1}}, {{ZelEnergyExtensionHeaderGetUri(), 5}}));
    line.id = 1;
    line.mediaType = ZEL_MEDIATYPE_Audio;
    ZelVector_ZelConnection lines;
    ZelVector_ZelConnectionConstruct(&lines, heap);
    ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&lines, &line));
    ZelConnectionDestruct(&line);
    ASSERT_TRUE(ZelClientMediaSessionCreateConnections(&session, &lines) && ZelClientMediaSessionGatherAddresses(&session));
    ZelVector_ZelConnectionDestruct(&lines);
    ASSERT_TRUE(zeltest::ConnectToDescriptionsOf(&session, &session, 1));
    ASSERT_EQ(session.connections.begin->connection.impl->energyExtensionId, 5);

    static std::vector<std::vector<ZelUint8>> blocks;
    blocks.clear();
    session.senderPacketCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
        +[](ZelClientMediaSession *, ZelSourceType, const ZelRtpHeader *, const ZelDataBuffer *extension, const ZelDataBuffer *, ZelInt64,
            ZelUint8, ZelUint8, ZelUint8, ZelUint8, void *) {
            const ZelUint8 *b = extension != nullptr ? ZelDataBufferGetDataConst(extension) : nullptr;
            blocks.emplace_back(b, b + (extension != nullptr ? ZelDataBufferGetLength(extension) : 0));
        });
    zeltest::SourceList sources({{"mic", ZEL_SOURCETYPE_InteractiveAudio, 10, "", 11}});
    ZelClientSender *mic = ZelClientMediaSessionRegisterLocalSource(&session, sources.get()->begin, nullptr, nullptr, nullptr);
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(ZelClientSenderSelectCodec(mic, &a1, 96));
    ZelMediaDestruct(&a1);
    mic->enabled = true;

    auto send = [&] {
        ZelDataBuffer b;
        ZelDataBufferConstruct(&b, 20, heap);
        ZelClientEncodedPacketInfo info{};
        info.timestampIncrement = 160;
        info.captureTime = 1;
        ZelClientSenderSendEncodedFrame(mic, &b, &info, 0, false);
        ZelDataBufferDestruct(&b);
    };
    send(); // before any frame: the candidate's initial -127
    struct Case {
        ZelInt energy; // given with the frame; 1 (above 0) counts as 0
        bool speech;
        ZelUint8 byte;
    };
    for (const Case c : {Case{-30, true, 0x80 | 30}, Case{-64, false, 64}, Case{1, true, 0x80}}) {
        zeltest::AudioFrame frame = zeltest::AudioFrame::FromInt16(std::vector<std::int16_t>(160, 1000), 8000, 1, heap);
        ASSERT_TRUE(ZelAudioFrameSetEnergy(frame.get(), c.energy));
        ASSERT_TRUE(ZelAudioFrameSetSpeechDetected(frame.get(), c.speech));
        ASSERT_EQ(ZelClientSenderEncode(mic, &frame.get()->base), ZEL_CLIENTSENDER_EncodeOk);
        send();
    }
    ASSERT_EQ(blocks.size(), 4u);
    const std::vector<ZelUint8> expected = {127, 0x80 | 30, 64, 0x80};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_GE(blocks[i].size(), 2u) << i;
        EXPECT_EQ(blocks[i][0], 5 << 4) << "ID 5, one byte";
        EXPECT_EQ(blocks[i][1], expected[i]) << i;
    }
    mic->enabled = false;
    ZelClientMediaSessionDestruct(&session);
    ZelCodecRegistryDestruct(&registry);
}

} // namespace
