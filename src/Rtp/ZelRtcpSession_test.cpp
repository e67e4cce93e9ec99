// RTCP session on the virtual clock: no RTCP without bandwidth, the first regular packet at once,
// the AVP regular interval, the feedback interval, early feedback in slots with the 5-ms rule,
// compound packets split into valid network packets, report blocks beyond 15, received reports,
// SDES and BYE, SHOW requests and acknowledgements, ALBR and LIR, the bounds on remote members and
// waiting feedback, and construction under refused allocations.
#include "Rtp/ZelRtcpSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Rtp/ZelRtpModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace rtcpsession_test {

constexpr ZelTime kMs = 1000000;
constexpr ZelTime kSec = 1000 * kMs;
constexpr ZelUint32 kLocal = 0x11111111;

struct SentPacket {
    ZelTime time;
    std::string octets;
};

class ZelRtcpSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelRtpInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&tm, 4, 1, heap), nullptr);
        // The test runs the manager itself (RunFor); nobody sleeps on it.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ASSERT_NE(ZelMutexConstruct(&mutex, ZEL_MUTEX_TYPE_RECURSIVE), nullptr);
    }
    void TearDown() override
    {
        if (constructed) ZelRtcpSessionDestruct(&session);
        ZelTimerManagerDestruct(&tm);
        ZelMutexDestruct(&mutex);
        ZelRtpUninitialize();
    }

    void Make(ZelUint32 profile, ZelTime minInterval, ZelUint64 bandwidth, bool reduced = false)
    {
        ASSERT_NE(ZelRtcpSessionConstruct(&session, profile, 1, &Send, &Subpacket, &LocalGone, &RemoteGone, &tm, minInterval,
                                          reduced, bandwidth, this, &mutex, heap),
                  nullptr);
        constructed = true;
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, kLocal, ZEL_RTCPSDESITEM_TYPE_CNAME, "me@example.invalid"));
    }

    static ZelRtcpSessionTest *Self(ZelRtcpSession *s) { return static_cast<ZelRtcpSessionTest *>(s->hookData); }
    static void Send(ZelRtcpSession *s, const ZelString *packet)
    {
        Self(s)->sent.push_back({ZelTimeGetCurrentMonotonicTime(), std::string(ZelStringCStr(packet), packet->size)});
    }
    static void Subpacket(ZelRtcpSession *s, ZelRtcpSubpacket *sp) { Self(s)->heardTypes.push_back(ZelRtcpSubpacketGetType(sp)); }
    static void LocalGone(ZelRtcpSession *s, ZelUint32 ssrc) { Self(s)->localGone.push_back(ssrc); }
    static void RemoteGone(ZelRtcpSession *s, ZelUint32 ssrc) { Self(s)->remoteGone.push_back(ssrc); }

    // Parses one sent network packet.
    std::vector<ZelUint> Types(const std::string &octets, ZelRtcpPacket *keep = nullptr)
    {
        ZelRtcpPacket p;
        ZelRtcpPacketConstruct(&p, heap);
        ZelString s;
        ZelStringConstructCStrLen(&s, octets.data(), ZelUint(octets.size()), heap);
        EXPECT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&p, &s));
        std::vector<ZelUint> types;
        for (ZelRtcpSubpacket *i = p.begin; i != p.end; ++i) types.push_back(ZelRtcpSubpacketGetType(i));
        if (keep != nullptr) ZelRtcpPacketAppendPacket(keep, &p);
        ZelStringDestruct(&s);
        ZelRtcpPacketDestruct(&p);
        return types;
    }

    void Receive(const std::string &octets)
    {
        ZelDataBuffer b;
        ZelDataBufferConstruct(&b, octets.size(), heap);
        ZelDataBufferWriteBytes(&b, octets.data(), ZelUint(octets.size()));
        ZelRtcpSessionRtcpReceived(&session, &b, nullptr, nullptr);
        ZelDataBufferDestruct(&b);
    }

    std::string Write(const std::vector<ZelRtcpSubpacket *> &subpackets)
    {
        ZelString out;
        ZelStringConstructDefault(&out, heap);
        for (ZelRtcpSubpacket *sp : subpackets) EXPECT_TRUE(ZelRtcpSubpacketWritePacket(sp, &out, false));
        std::string r(ZelStringCStr(&out), out.size);
        ZelStringDestruct(&out);
        return r;
    }

    // One RTP packet from a remote source.
    void HearRtp(ZelUint32 ssrc, ZelUint16 seq)
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, heap);
        h.ssrc = ssrc;
        h.sequenceNumber = seq;
        h.timestamp = seq * 3000u;
        h.payloadType = 96;
        EXPECT_TRUE(ZelRtcpSessionRtpReceived(&session, &h, nullptr, 90000));
        ZelRtpHeaderDestruct(&h);
    }
    void SendRtp(ZelUint32 ssrc)
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, heap);
        h.ssrc = ssrc;
        h.payloadType = 96;
        ZelRtcpSessionRtpSent(&session, &h, "abcd", 4, ZEL_TIME_INFINITE, 90000);
        ZelRtpHeaderDestruct(&h);
    }

    ZelRtcpRemoteMember *FindRemote(ZelUint32 ssrc)
    {
        auto it = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberFind(&session.remoteMembers, &ssrc);
        if (it.node == ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberEnd(&session.remoteMembers).node) return nullptr;
        return &ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&it)->second;
    }
    ZelRtcpLocalMember *FindLocal(ZelUint32 ssrc)
    {
        auto it = ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberFind(&session.localMembers, &ssrc);
        if (it.node == ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberEnd(&session.localMembers).node) return nullptr;
        return &ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberIteratorContentOf(&it)->second;
    }
    ZelUint FindCount(ZelUint32 ssrc) { return FindRemote(ssrc) != nullptr ? 1u : 0u; }

    zeltest::VirtualClock clock;
    ZelAllocator *heap = ZelLogCapture::Heap();
    ZelTimerManager tm;
    ZelMutex mutex;
    ZelRtcpSession session;
    bool constructed = false;
    std::vector<SentPacket> sent;
    std::vector<ZelUint> heardTypes;
    std::vector<ZelUint32> localGone, remoteGone;
};

TEST_F(ZelRtcpSessionTest, NoRtcpWithoutBandwidthThenFirstPacketAtOnce)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 0);
    {
        ZelLogCapture log;
        EXPECT_FALSE(ZelRtcpSessionStartRtcp(&session));
        EXPECT_EQ(log.Count("session bandwidth == 0, RTCP not started"), 1u);
    }
    clock.RunFor(&tm, 30 * kSec);
    EXPECT_TRUE(sent.empty());
    const ZelTime at = clock.Now();
    EXPECT_TRUE(ZelRtcpSessionSetSessionBandwidth(&session, 64000));
    clock.RunFor(&tm, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].time, at);
    EXPECT_EQ(Types(sent[0].octets), (std::vector<ZelUint>{ZEL_RTCPSUBPACKET_TYPE_RR, ZEL_RTCPSUBPACKET_TYPE_SDES}));
    // Back to 0 stops RTCP: nothing more leaves.
    EXPECT_TRUE(ZelRtcpSessionSetSessionBandwidth(&session, 0));
    EXPECT_FALSE(session.running);
    clock.RunFor(&tm, 30 * kSec);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ZelRtcpSessionTest, AvpReportsOnTheFiveSecondIntervalWhateverTheCallerAsked)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVP, 100 * kMs, 64000);
    EXPECT_EQ(session.regularInterval, 5 * kSec);
    SendRtp(kLocal);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 120 * kSec);
    ASSERT_GE(sent.size(), 16u);
    ASSERT_LE(sent.size(), 49u);
    const ZelTime t = ZelRtcpSessionGetRtcpInterval_(&session);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const ZelTime gap = sent[i].time - sent[i - 1].time;
        EXPECT_GE(gap, 5 * kSec / 2 - 2 * t) << i;
        EXPECT_LT(gap, 15 * kSec / 2 + 2 * t) << i;
    }
    // The first report is an SR: the local member sent RTP before it.
    EXPECT_EQ(Types(sent[0].octets)[0], ZelUint(ZEL_RTCPSUBPACKET_TYPE_SR));
    EXPECT_EQ(Types(sent[1].octets)[0], ZelUint(ZEL_RTCPSUBPACKET_TYPE_RR));
    // The average covers the lower-layer overhead.
    EXPECT_GT(session.avgRtcpSize, 16u * 28u);
}

TEST_F(ZelRtcpSessionTest, FeedbackIntervalFollowsAverageSizeAndBandwidth)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 25000);
    EXPECT_EQ(ZelRtcpSessionGetRtcpInterval_(&session), 0);
    session.avgRtcpSize = 1600; // 100 octets
    EXPECT_EQ(ZelRtcpSessionGetRtcpInterval_(&session), 32 * kMs);
    ZelLogCapture log;
    session.sessionBandwidth = 500; // 1.6 s > 1 s
    EXPECT_EQ(ZelRtcpSessionGetRtcpInterval_(&session), 1600 * kMs);
    EXPECT_EQ(log.Count("is greater than regular interval"), 1u);
}

TEST_F(ZelRtcpSessionTest, EarlyFeedbackLeavesInASlotAtLeastFiveMillisecondsLater)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 2 * kSec, 256000);
    constexpr ZelUint32 kRemote = 0x22222222;
    HearRtp(kRemote, 1);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 0);
    ASSERT_EQ(sent.size(), 1u);
    clock.RunFor(&tm, 1 * kSec);
    HearRtp(kRemote, 2);
    // Two requests before any packet: one entry, the second sequence number.
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, kRemote));
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, kRemote));
    EXPECT_EQ(session.outstandingFir, 1u);
    const ZelTime asked = clock.Now();
    const std::size_t before = sent.size();
    const ZelTime nextRegular = session.nextRegularRtcp;
    clock.RunFor(&tm, 100 * kMs);
    ASSERT_GT(sent.size(), before);
    const SentPacket &fb = sent[before];
    EXPECT_GE(fb.time - asked, 5 * kMs);
    EXPECT_LT(fb.time, nextRegular);
    ZelRtcpPacket p;
    ZelRtcpPacketConstruct(&p, heap);
    const std::vector<ZelUint> types = Types(fb.octets, &p);
    ASSERT_EQ(types, (std::vector<ZelUint>{ZEL_RTCPSUBPACKET_TYPE_RR, ZEL_RTCPSUBPACKET_TYPE_SDES, ZEL_RTCPSUBPACKET_TYPE_PSFB}));
    EXPECT_EQ(ZelVector_ZelRtcpReportBlockSize(&p.begin[0].rr.reportBlocks), 0u);
    const ZelRtcpPsfbFir *fir = ZelRtcpPsfbGetFir(ZelRtcpSubpacketGetPsfb(&p.begin[2]));
    ASSERT_EQ(ZelVector_ZelRtcpPsfbFirEntrySize(&fir->entries), 1u);
    EXPECT_EQ(fir->entries.begin[0].ssrc, kRemote);
    EXPECT_EQ(fir->entries.begin[0].seqNr, 1u);
    EXPECT_EQ(fir->senderSsrc, kLocal);
    ZelRtcpPacketDestruct(&p);
    // The open FIR repeats in later packets, never closer than half a feedback interval apart.
    // The interval follows the average packet size, which each packet sent moves: the least it
    // was at any moment (sampled each millisecond) bounds every spacing from below.
    ZelTime t = ZelRtcpSessionGetRtcpInterval_(&session);
    for (int ms = 0; ms < 3000; ++ms) {
        clock.RunFor(&tm, kMs);
        t = std::min(t, ZelRtcpSessionGetRtcpInterval_(&session));
    }
    ASSERT_GT(t, 0);
    for (std::size_t i = before + 1; i < sent.size(); ++i) EXPECT_GE(sent[i].time - sent[i - 1].time, t / 2) << i;
    // An intra picture closes the request.
    ASSERT_TRUE(ZelRtcpSessionClearFir(&session, kRemote));
    EXPECT_EQ(session.outstandingFir, 0u);
    EXPECT_FALSE(ZelRtcpSessionIsFirPending(&session, kRemote));
}

TEST_F(ZelRtcpSessionTest, FeedbackRidesOnTheRegularPacketWhenNoSlotComesFirst)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 64000);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 0);
    ASSERT_EQ(sent.size(), 1u);
    // Just before the next regular packet, the 5-ms rule pushes the slot past it.
    clock.RunFor(&tm, session.nextRegularRtcp - clock.Now() - 1 * kMs);
    const std::size_t before = sent.size();
    ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&session, 1, 2, 3, 4, 5));
    clock.RunFor(&tm, 2 * kMs);
    ASSERT_EQ(sent.size(), before + 1);
    const std::vector<ZelUint> types = Types(sent.back().octets);
    ASSERT_EQ(types.back(), ZelUint(ZEL_RTCPSUBPACKET_TYPE_RTPFB));
    EXPECT_EQ(ZelRtcpPacketSize(&session.pendingFeedback), 0u);
}

TEST_F(ZelRtcpSessionTest, WithoutAReceiverFeedbackWaitsForTheNextSlotInsteadOfSpinning)
{
    ASSERT_NE(ZelRtcpSessionConstruct(&session, ZEL_RTCPSESSIONPROFILE_AVPF, 1, &Send, &Subpacket, &LocalGone, &RemoteGone, &tm,
                                      1 * kSec, false, 64000, this, &mutex, heap),
              nullptr);
    constructed = true;
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    ZelLogCapture log;
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, 5));
    clock.RunFor(&tm, 1 * kSec); // returns: every retry waits at least 5 ms
    EXPECT_TRUE(sent.empty());
    EXPECT_GE(log.Count("No local member available to be RTCP receiver"), 1u);
    EXPECT_LE(log.Count("No local member available to be RTCP receiver"), 1000u / 5 + 2);
    EXPECT_EQ(session.outstandingFir, 1u); // still open
}

TEST_F(ZelRtcpSessionTest, AvpSessionRefusesFeedbackOperations)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVP, 1 * kSec, 64000);
    HearRtp(5, 1);
    EXPECT_FALSE(ZelRtcpSessionSendFir(&session, 5));
    EXPECT_FALSE(ZelRtcpSessionSendAbaFeedback(&session, 1, 1, 1, 1, 1, 1, 1));
    EXPECT_FALSE(ZelRtcpSessionSendOldAbaFeedback(&session, 1, 1, 1, 1, 1));
    EXPECT_FALSE(ZelRtcpSessionSetNackTrackerSize(&session, 5, 64));
    EXPECT_FALSE(ZelRtcpSessionSendAvailableLinkBitrate(&session, 1000));
    EXPECT_FALSE(ZelRtcpSessionSendLir(&session, 5, 1, 1, 1, 1, "x"));
    ZelVector_ZelRtcpPsfbAfbShowParameter none;
    ZelVector_ZelRtcpPsfbAfbShowParameterConstruct(&none, heap);
    EXPECT_FALSE(ZelRtcpSessionSendShow(&session, 5, &none));
    ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&none);
    EXPECT_EQ(session.outstandingFir, 0u);
    EXPECT_EQ(session.outstandingShow, 0u);
    EXPECT_EQ(session.outstandingLir, 0u);
    // A SHOW received here is acknowledged in the next regular packet; no feedback packet leaves.
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 0);
    ASSERT_EQ(sent.size(), 1u);
    ZelRtcpSubpacket show;
    ZelRtcpPsfbAfbShowConstruct(&show, 5, kLocal, 9, heap);
    Receive(Write({&show}));
    ZelRtcpSubpacketDestruct(&show);
    EXPECT_EQ(ZelRtcpPacketSize(&session.pendingFeedback), 1u);
    clock.RunFor(&tm, session.nextRegularRtcp - clock.Now() - 1);
    EXPECT_EQ(sent.size(), 1u);
    clock.RunFor(&tm, 1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Types(sent[1].octets).back(), ZelUint(ZEL_RTCPSUBPACKET_TYPE_PSFB));
}

TEST_F(ZelRtcpSessionTest, NacksGoOutForWantedPacketsAndCountPerMember)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 256000);
    constexpr ZelUint32 kRemote = 77;
    EXPECT_FALSE(ZelRtcpSessionSendNack(&session, kRemote, 3)); // unknown: no member made
    EXPECT_EQ(ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberSize(&session.remoteMembers), 0u);
    HearRtp(kRemote, 1);
    EXPECT_FALSE(ZelRtcpSessionSendNack(&session, kRemote, 3)); // no tracker yet
    ASSERT_TRUE(ZelRtcpSessionSetNackTrackerSize(&session, kRemote, 64));
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 0);
    HearRtp(kRemote, 2);
    ASSERT_TRUE(ZelRtcpSessionSendNack(&session, kRemote, 3));
    EXPECT_TRUE(ZelRtcpSessionIsNackRequested(&session, kRemote, 3));
    EXPECT_EQ(session.outstandingNacks, 1u);
    const std::size_t before = sent.size();
    HearRtp(kRemote, 4); // arms the feedback timer
    clock.RunFor(&tm, 200 * kMs);
    ASSERT_GT(sent.size(), before);
    ZelRtcpPacket p;
    ZelRtcpPacketConstruct(&p, heap);
    Types(sent[before].octets, &p);
    bool found = false;
    for (ZelRtcpSubpacket *i = p.begin; i != p.end; ++i)
        if (ZelRtcpSubpacketGetType(i) == ZEL_RTCPSUBPACKET_TYPE_RTPFB && i->rtpfb.unk.fmt == ZEL_RTCPRTPFB_TYPE_NACK) {
            EXPECT_EQ(i->rtpfb.nack.pid, 3u);
            EXPECT_EQ(i->rtpfb.nack.mediaSsrc, kRemote);
            found = true;
        }
    EXPECT_TRUE(found);
    ZelRtcpPacketDestruct(&p);
    EXPECT_GE(ZelRtcpSessionGetPacketsNacked(&session, kRemote), 1u);
    // The retransmission arrives: nothing outstanding any more.
    HearRtp(kRemote, 3);
    EXPECT_EQ(session.outstandingNacks, 0u);
    EXPECT_TRUE(ZelRtcpSessionClearNack(&session, kRemote, 3));
    // Removing the tracker of a member with NACKs outstanding lowers the count.
    ASSERT_TRUE(ZelRtcpSessionSendNack(&session, kRemote, 9));
    EXPECT_EQ(session.outstandingNacks, 1u);
    ASSERT_TRUE(ZelRtcpSessionSetNackTrackerSize(&session, kRemote, 0));
    EXPECT_EQ(session.outstandingNacks, 0u);
}

TEST_F(ZelRtcpSessionTest, TwentySendersGiveFifteenBlocksThenFiveAndSilentMembersLoseRequests)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 64000);
    for (ZelUint32 i = 0; i < 20; ++i) HearRtp(1000 + i, 1);
    HearRtp(5000, 1);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 0);
    ASSERT_EQ(sent.size(), 1u);
    ZelRtcpPacket p;
    ZelRtcpPacketConstruct(&p, heap);
    ASSERT_EQ(Types(sent[0].octets, &p),
              (std::vector<ZelUint>{ZEL_RTCPSUBPACKET_TYPE_RR, ZEL_RTCPSUBPACKET_TYPE_RR, ZEL_RTCPSUBPACKET_TYPE_SDES}));
    EXPECT_EQ(ZelVector_ZelRtcpReportBlockSize(&p.begin[0].rr.reportBlocks), 15u);
    EXPECT_EQ(ZelVector_ZelRtcpReportBlockSize(&p.begin[1].rr.reportBlocks), 6u);
    EXPECT_EQ(p.begin[1].rr.ssrc, kLocal);
    ZelRtcpPacketDestruct(&p);
    // 5000 goes silent with an open FIR; the next regular packet abandons it.
    std::vector<ZelUint32> abandoned;
    static std::vector<ZelUint32> *sink;
    sink = &abandoned;
    ZelRtcpSessionSetOnFeedbackAbandoned(&session, [](ZelRtcpSession *, ZelUint32 ssrc) { sink->push_back(ssrc); });
    for (ZelUint32 i = 0; i < 20; ++i) HearRtp(1000 + i, 2);
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, 5000));
    clock.RunFor(&tm, 3 * kSec);
    EXPECT_EQ(session.outstandingFir, 0u);
    EXPECT_EQ(abandoned, std::vector<ZelUint32>{5000});
}

TEST_F(ZelRtcpSessionTest, LargeCompoundPacketsLeaveAsValidNetworkPackets)
{
    struct Case {
        const char *name;
        bool reduced;
    };
    for (const Case c : {Case{"full", false}, Case{"reduced size", true}}) {
        SCOPED_TRACE(c.name);
        if (constructed) ZelRtcpSessionDestruct(&session);
        sent.clear();
        Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 1000000, c.reduced);
        ASSERT_TRUE(ZelRtcpSessionSetLocalReceiver(&session, kLocal));
        SendRtp(kLocal);
        // 100 senders: seven reports; 30 extra local members with long SDES; feedback for 100 sources.
        for (ZelUint32 i = 0; i < 100; ++i) HearRtp(1000 + i, 1);
        const std::string longName(200, 'n');
        for (ZelUint32 i = 0; i < 30; ++i)
            ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 2000 + i, ZEL_RTCPSDESITEM_TYPE_NAME, longName.c_str()));
        for (ZelUint32 i = 0; i < 40; ++i) ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&session, i, i + 1, 3, 4, 5));
        ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
        clock.RunFor(&tm, 0);
        ASSERT_GE(sent.size(), 4u);
        ZelUint64 total = 0;
        std::size_t sdesOpened = 0, feedbackOpened = 0;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_LE(sent[i].octets.size(), 1272u);
            total += sent[i].octets.size() + 28;
            const std::vector<ZelUint> types = Types(sent[i].octets);
            ASSERT_FALSE(types.empty());
            if (!c.reduced) {
                EXPECT_TRUE(types[0] == ZEL_RTCPSUBPACKET_TYPE_SR || types[0] == ZEL_RTCPSUBPACKET_TYPE_RR);
                if (types[0] == ZEL_RTCPSUBPACKET_TYPE_RR && types.size() > 1 && types[1] == ZEL_RTCPSUBPACKET_TYPE_SDES &&
                    types.back() == ZEL_RTCPSUBPACKET_TYPE_RTPFB)
                    ++feedbackOpened;
            } else {
                sdesOpened += types[0] == ZEL_RTCPSUBPACKET_TYPE_SDES;
                feedbackOpened += types[0] == ZEL_RTCPSUBPACKET_TYPE_RTPFB;
            }
        }
        EXPECT_EQ(Types(sent[0].octets)[0], ZelUint(ZEL_RTCPSUBPACKET_TYPE_SR));
        EXPECT_GE(feedbackOpened, 1u);
        if (c.reduced) {
            EXPECT_GE(sdesOpened, 1u);
        }
        // Averaged as one packet of the summed size.
        EXPECT_EQ(session.avgRtcpSize, ZelUint32(total * 16));
    }
}

TEST_F(ZelRtcpSessionTest, ReceivedReportsSdesAndBye)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 64000);
    ZelRtcpSubpacket rr, sr, sdes, bye;
    ZelRtcpRrConstruct(&rr, heap);
    rr.rr.ssrc = 31;
    ZelRtcpSrConstruct(&sr, heap);
    sr.sr.ssrc = 32;
    sr.sr.ntpTimestamp = 0x0102030405060708ull;
    ZelRtcpSdesConstruct(&sdes, heap);
    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, 33, heap);
    ZelRtcpSdesItem item;
    ZelRtcpSdesItemConstruct(&item, ZEL_RTCPSDESITEM_TYPE_CNAME, "a@b", heap);
    ZelVector_ZelRtcpSdesItemPushBack(&chunk.items, &item);
    ZelVector_ZelRtcpSdesChunkPushBack(&sdes.sdes.chunks, &chunk);
    Receive(Write({&rr, &sr, &sdes}));
    EXPECT_EQ(FindCount(31), 0u); // an RR without blocks makes no member
    EXPECT_EQ(FindCount(32), 1u);
    EXPECT_EQ(FindCount(33), 1u);
    EXPECT_EQ(heardTypes, (std::vector<ZelUint>{ZEL_RTCPSUBPACKET_TYPE_RR, ZEL_RTCPSUBPACKET_TYPE_SR, ZEL_RTCPSUBPACKET_TYPE_SDES}));
    // A changed CNAME warns.
    {
        ZelLogCapture log;
        ZelStringAssignCStr(&chunk.items.begin[0].value, "c@d");
        ZelVector_ZelRtcpSdesChunkClear(&sdes.sdes.chunks);
        ZelVector_ZelRtcpSdesChunkPushBack(&sdes.sdes.chunks, &chunk);
        Receive(Write({&rr, &sdes}));
        EXPECT_EQ(log.Count("changed CNAMEs (was a@b, now c@d)"), 1u);
    }
    // BYE for a member with an open FIR lowers the count; BYE for an unknown source changes nothing.
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, 33));
    EXPECT_EQ(session.outstandingFir, 1u);
    ZelRtcpByeConstruct(&bye, heap);
    for (ZelRtpSourceId id : {ZelRtpSourceId(33), ZelRtpSourceId(999)}) ZelVector_ZelRtpSourceIdPushBack(&bye.bye.sources, &id);
    Receive(Write({&rr, &bye}));
    EXPECT_EQ(FindCount(33), 0u);
    EXPECT_EQ(session.outstandingFir, 0u);
    EXPECT_EQ(remoteGone, std::vector<ZelUint32>{33});
    // A malformed packet changes nothing and reaches nobody.
    heardTypes.clear();
    Receive(std::string("\x80\xc9\x00\x09", 4));
    EXPECT_TRUE(heardTypes.empty());
    ZelRtcpSdesItemDestruct(&item);
    ZelRtcpSdesChunkDestruct(&chunk);
    for (ZelRtcpSubpacket *x : {&rr, &sr, &sdes, &bye}) ZelRtcpSubpacketDestruct(x);
}

TEST_F(ZelRtcpSessionTest, RoundTripFromOurSrAndTheirReportBlock)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 64000);
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, heap);
    h.ssrc = kLocal;
    ZelRtcpSessionRtpSent(&session, &h, "x", 1, 1700000000 * kSec, 90000);
    ZelRtpHeaderDestruct(&h);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 0);
    ZelRtcpPacket ours;
    ZelRtcpPacketConstruct(&ours, heap);
    Types(sent.at(0).octets, &ours);
    ASSERT_EQ(ZelRtcpSubpacketGetType(ours.begin), ZelUint(ZEL_RTCPSUBPACKET_TYPE_SR));
    const ZelUint64 ntp = ours.begin->sr.ntpTimestamp;
    ZelRtcpPacketDestruct(&ours);
    // The peer answers 100 ms later, having held the SR for 40 ms.
    clock.RunFor(&tm, 100 * kMs);
    ZelRtcpSubpacket rr;
    ZelRtcpRrConstruct(&rr, heap);
    rr.rr.ssrc = 44;
    ZelRtcpReportBlock b = {};
    b.ssrc = kLocal;
    b.lastSr = ZelUint32(ntp >> 16);
    b.delaySinceLastSr = 40 * 65536 / 1000;
    ZelVector_ZelRtcpReportBlockPushBack(&rr.rr.reportBlocks, &b);
    Receive(Write({&rr}));
    ZelRtcpSubpacketDestruct(&rr);
    ZelRtcpRemoteMember *m = FindRemote(44);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->rttEstimate, ZEL_TIME_INFINITE);
    EXPECT_NEAR(double(m->rttEstimate / 8), double(60 * kMs), double(1 * kMs));
}

TEST_F(ZelRtcpSessionTest, SdesItemsAndByeForMembers)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 64000);
    EXPECT_FALSE(ZelRtcpSessionSetLocalMemberSdesItem(&session, kLocal, ZEL_RTCPSDESITEM_TYPE_NOTE, std::string(256, 'x').c_str()));
    EXPECT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, kLocal, ZEL_RTCPSDESITEM_TYPE_NOTE, std::string(255, 'x').c_str()));
    ZelRtcpLocalMember *m = FindLocal(kLocal);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(ZelRtcpLocalMemberGetSdesItem(m, ZEL_RTCPSDESITEM_TYPE_NOTE), nullptr);
    EXPECT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, kLocal, ZEL_RTCPSDESITEM_TYPE_NOTE, ""));
    EXPECT_EQ(ZelRtcpLocalMemberGetSdesItem(m, ZEL_RTCPSDESITEM_TYPE_NOTE), nullptr);
    {
        ZelLogCapture log;
        EXPECT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, kLocal, ZEL_RTCPSDESITEM_TYPE_CNAME, "other@example.invalid"));
        EXPECT_EQ(log.Count("changed CNAME (was me@example.invalid, now other@example.invalid)"), 1u);
    }
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 2, ZEL_RTCPSDESITEM_TYPE_CNAME, "two@example.invalid"));
    EXPECT_TRUE(ZelRtcpSessionSetLocalReceiver(&session, kLocal));
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 0);
    sent.clear();
    EXPECT_FALSE(ZelRtcpSessionSendByeForMember(&session, 12345, "x"));
    ASSERT_TRUE(ZelRtcpSessionSendByeForMember(&session, kLocal, "leaving"));
    ASSERT_EQ(sent.size(), 1u);
    ZelRtcpPacket p;
    ZelRtcpPacketConstruct(&p, heap);
    ASSERT_EQ(Types(sent[0].octets, &p),
              (std::vector<ZelUint>{ZEL_RTCPSUBPACKET_TYPE_RR, ZEL_RTCPSUBPACKET_TYPE_SDES, ZEL_RTCPSUBPACKET_TYPE_BYE}));
    EXPECT_STREQ(ZelStringCStr(&p.begin[2].bye.reason), "leaving");
    EXPECT_EQ(p.begin[2].bye.sources.begin[0], kLocal);
    ZelRtcpPacketDestruct(&p);
    EXPECT_EQ(localGone, std::vector<ZelUint32>{kLocal});
    EXPECT_TRUE(session.running); // one local member is left
    ZelUint32 receiver = 0;
    EXPECT_TRUE(ZelRtcpSessionGetLocalReceiver(&session, &receiver));
    EXPECT_EQ(receiver, 2u);
    ZelRtcpSessionSendByeForAll(&session, "Session terminated");
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_FALSE(session.running);
    EXPECT_EQ(ZelRtcpSessionGetLocalMemberCount(&session), 0u);
    ZelRtcpSessionSendByeForAll(&session, "again"); // nothing left: nothing sent
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ZelRtcpSessionTest, RemoteMembersAndWaitingFeedbackAreBounded)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 64000);
    ZelRtcpSessionSetMaxRemoteMembers(&session, 3);
    {
        ZelLogCapture log;
        for (ZelUint32 i = 0; i < 3; ++i) HearRtp(100 + i, 1);
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, heap);
        h.ssrc = 200;
        EXPECT_FALSE(ZelRtcpSessionRtpReceived(&session, &h, nullptr, 90000));
        ZelRtpHeaderDestruct(&h);
        EXPECT_FALSE(ZelRtcpSessionSendFir(&session, 201));
        EXPECT_EQ(ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberSize(&session.remoteMembers), 3u);
        EXPECT_EQ(log.Count("no member made for source 200"), 1u);
    }
    ZelRtcpSessionSetMaxPendingFeedback(&session, 4);
    ZelLogCapture log;
    for (ZelUint32 i = 1; i <= 6; ++i) ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&session, i, 1, 1, 1, 1));
    ASSERT_EQ(ZelRtcpPacketSize(&session.pendingFeedback), 4u);
    EXPECT_EQ(session.pendingFeedback.begin[0].rtpfb.abafb.ts, 3u);
    EXPECT_EQ(session.pendingFeedback.begin[3].rtpfb.abafb.ts, 6u);
    EXPECT_EQ(log.Count("pending RTCP feedback packets.  RTCP feedback stuck?"), 2u);
    // Application bandwidth feedback replaces its waiting copy.
    ASSERT_TRUE(ZelRtcpSessionSendAbaFeedback(&session, 1, 1, 1, 1, 1, 1, 1));
    ASSERT_TRUE(ZelRtcpSessionSendAbaFeedback(&session, 2, 1, 1, 1, 1, 1, 1));
    ASSERT_EQ(ZelRtcpPacketSize(&session.pendingFeedback), 4u);
    EXPECT_EQ(session.pendingFeedback.begin[3].psfb.afb.abafb.ts, 2u);
}

// The application-layer feedback subpackets of a sent network packet, by kind.
std::vector<ZelUint> AfbKinds(const ZelRtcpPacket *p)
{
    std::vector<ZelUint> kinds;
    for (const ZelRtcpSubpacket *i = p->begin; i != p->end; ++i)
        if (ZelRtcpSubpacketGetType(i) == ZEL_RTCPSUBPACKET_TYPE_PSFB && i->psfb.unk.fmt == ZEL_RTCPPSFB_TYPE_AFB)
            kinds.push_back(ZelUint(i->psfb.afb.unk.afbType));
    return kinds;
}

// Our SHOW request goes out early and repeats in every packet until the source acknowledges its
// latest sequence number; an acknowledgement of another number is ignored.
TEST_F(ZelRtcpSessionTest, ShowRequestRepeatsUntilItsAcknowledgement)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 256000);
    constexpr ZelUint32 kRemote = 0x22222222;
    HearRtp(kRemote, 1);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 0);
    ZelVector_ZelRtcpPsfbAfbShowParameter params;
    ZelVector_ZelRtcpPsfbAfbShowParameterConstruct(&params, heap);
    const ZelRtcpPsfbAfbShowParameter one = {1, 640};
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&params, &one));
    // A parameter id that cannot be carried refuses the request and leaves nothing outstanding.
    for (ZelUint32 id : {0u, 32u}) {
        const ZelRtcpPsfbAfbShowParameter bad = {id, 1};
        ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&params, &bad));
        EXPECT_FALSE(ZelRtcpSessionSendShow(&session, kRemote, &params));
        EXPECT_EQ(session.outstandingShow, 0u);
        ZelVector_ZelRtcpPsfbAfbShowParameterPopBack(&params);
    }
    ASSERT_TRUE(ZelRtcpSessionSendShow(&session, kRemote, &params));
    ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&params);
    EXPECT_EQ(session.outstandingShow, 1u);
    const std::size_t before = sent.size();
    clock.RunFor(&tm, 100 * kMs);
    ASSERT_GT(sent.size(), before);
    ZelRtcpPacket p;
    ZelRtcpPacketConstruct(&p, heap);
    Types(sent[before].octets, &p);
    ASSERT_EQ(AfbKinds(&p), std::vector<ZelUint>{ZEL_RTCPPSFBAFB_TYPE_SHOW});
    const ZelRtcpPsfbAfbShow *show = &p.end[-1].psfb.afb.show;
    EXPECT_EQ(show->senderSsrc, kLocal);
    EXPECT_EQ(show->mediaSsrc, kRemote);
    EXPECT_EQ(show->sequenceNumber, 0); // the first after 0xFF
    ASSERT_EQ(ZelVector_ZelRtcpPsfbAfbShowParameterSize(&show->parameters), 1u);
    EXPECT_EQ(show->parameters.begin[0].id, 1u);
    EXPECT_EQ(show->parameters.begin[0].value, 640u);
    ZelRtcpPacketDestruct(&p);

    // Acknowledgements: of another number, from the wrong show sender (noted, still taken), right.
    ZelRtcpSubpacket ack;
    ZelLogCapture log;
    ZelRtcpPsfbAfbShowAckConstruct(&ack.psfb.afb.showAck, kRemote, 0, 1, kLocal);
    Receive(Write({&ack}));
    EXPECT_EQ(log.Count("seq 1 when latest seq is 0; ignoring."), 1u);
    EXPECT_EQ(session.outstandingShow, 1u);
    ZelRtcpPsfbAfbShowAckConstruct(&ack.psfb.afb.showAck, 0x33333333, 0, 0, kLocal);
    Receive(Write({&ack}));
    EXPECT_EQ(log.Count("Got SHOW ACK for unknown remote source"), 1u);
    ZelRtcpPsfbAfbShowAckConstruct(&ack.psfb.afb.showAck, kRemote, 0, 0, 0x44444444);
    Receive(Write({&ack}));
    EXPECT_EQ(log.Count("Local receiver change?"), 1u);
    EXPECT_EQ(session.outstandingShow, 0u);
    EXPECT_FALSE(FindRemote(kRemote)->showPending);
    EXPECT_EQ(ZelVector_ZelRtcpPsfbAfbShowParameterSize(&FindRemote(kRemote)->showParameters), 0u);
    Receive(Write({&ack}));
    EXPECT_EQ(log.Count("which is not sending show; ignoring."), 1u);
    // No SHOW in what follows.
    const std::size_t after = sent.size();
    HearRtp(kRemote, 2);
    clock.RunFor(&tm, 3 * kSec);
    ASSERT_GT(sent.size(), after);
    for (std::size_t i = after; i < sent.size(); ++i) {
        ZelRtcpPacketConstruct(&p, heap);
        Types(sent[i].octets, &p);
        EXPECT_TRUE(AfbKinds(&p).empty()) << i;
        ZelRtcpPacketDestruct(&p);
    }
}

// A received SHOW is acknowledged once per media source: a later SHOW from the same sender
// replaces the waiting acknowledgement only when its number is newer (serially), one from another
// sender always does.
TEST_F(ZelRtcpSessionTest, ReceivedShowsAreAcknowledgedOncePerMediaSource)
{
    constexpr ZelUint32 kMedia = kLocal, kSender = 0x55555555, kOther = 0x66666666;
    struct Row {
        const char *name;
        ZelUint8 firstSeq;
        ZelUint32 secondSender;
        ZelUint8 secondSeq;
        ZelUint8 ackedSeq;
        ZelUint32 ackedSender;
        const char *log;
    } rows[] = {
        {"older from the same sender", 7, kSender, 5, 7, kSender, "not acknowledging a SHOW for ssrc"},
        {"the same again", 7, kSender, 7, 7, kSender, "not acknowledging a SHOW for ssrc"},
        {"newer across the wrap", 250, kSender, 5, 5, kSender, "updating pending acknowledgment with seq 250."},
        {"from another sender", 7, kOther, 3, 3, kOther, "Ignoring old SHOW."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (constructed) ZelRtcpSessionDestruct(&session);
        constructed = false;
        sent.clear();
        Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 256000);
        ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
        clock.RunFor(&tm, 0);
        ZelLogCapture log;
        ZelRtcpSubpacket show;
        ZelRtcpPsfbAfbShowConstruct(&show, kSender, kMedia, r.firstSeq, heap);
        Receive(Write({&show}));
        EXPECT_EQ(log.Count("sending SHOW ACK mediaSource:"), 1u);
        show.psfb.afb.show.senderSsrc = r.secondSender;
        show.psfb.afb.show.sequenceNumber = r.secondSeq;
        Receive(Write({&show}));
        ZelRtcpSubpacketDestruct(&show);
        EXPECT_EQ(log.Count(r.log), 1u);
        const std::size_t before = sent.size();
        clock.RunFor(&tm, 100 * kMs);
        ASSERT_EQ(sent.size(), before + 1);
        ZelRtcpPacket p;
        ZelRtcpPacketConstruct(&p, heap);
        Types(sent[before].octets, &p);
        ASSERT_EQ(AfbKinds(&p), std::vector<ZelUint>{ZEL_RTCPPSFBAFB_TYPE_SHOWACK});
        const ZelRtcpPsfbAfbShowAck *ack = &p.end[-1].psfb.afb.showAck;
        EXPECT_EQ(ack->senderSsrc, kMedia);
        EXPECT_EQ(ack->mediaSsrc, 0u);
        EXPECT_EQ(ack->sequenceNumber, r.ackedSeq);
        EXPECT_EQ(ack->showSender, r.ackedSender);
        ZelRtcpPacketDestruct(&p);
    }
}

// ALBR: a second value before the next packet replaces the first. LIR records leave in one
// message per packet until a FIR for their source is sent; a second value of 128 is refused.
TEST_F(ZelRtcpSessionTest, AvailableLinkBitrateAndLirRecords)
{
    Make(ZEL_RTCPSESSIONPROFILE_AVPF, 1 * kSec, 256000);
    constexpr ZelUint32 kRemote = 0x22222222;
    HearRtp(kRemote, 1);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    clock.RunFor(&tm, 0);
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&session, 1000));
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&session, 2000));
    ASSERT_TRUE(ZelRtcpSessionSendLir(&session, kRemote, 1, 10, 3, 4, "x"));
    ASSERT_TRUE(ZelRtcpSessionSendLir(&session, kRemote, 2, 20, 5, 127, "yz"));
    EXPECT_FALSE(ZelRtcpSessionSendLir(&session, kRemote, 3, 30, 5, 128, "no"));
    EXPECT_EQ(session.outstandingLir, 1u);
    std::size_t before = sent.size();
    clock.RunFor(&tm, 100 * kMs);
    ASSERT_GT(sent.size(), before); // the open LIR repeats in each later packet
    ZelRtcpPacket p;
    ZelRtcpPacketConstruct(&p, heap);
    Types(sent[before].octets, &p);
    // Open requests join the feedback already waiting.
    ASSERT_EQ(AfbKinds(&p), (std::vector<ZelUint>{ZEL_RTCPPSFBAFB_TYPE_ALBR, ZEL_RTCPPSFBAFB_TYPE_LIR}));
    EXPECT_EQ(p.end[-2].psfb.afb.albr.bitrate, 2000u);
    EXPECT_EQ(p.end[-2].psfb.afb.albr.senderSsrc, kLocal);
    const ZelRtcpPsfbAfbLir *lir = &p.end[-1].psfb.afb.lir;
    ASSERT_EQ(ZelVector_ZelRtcpPsfbAfbLirEntrySize(&lir->entries), 2u);
    std::vector<std::string> texts;
    for (const ZelRtcpPsfbAfbLirEntry *e = lir->entries.begin; e != lir->entries.end; ++e) {
        EXPECT_EQ(e->ssrc, kRemote);
        texts.push_back(std::to_string(e->layerIndex) + "/" + std::to_string(e->payloadType) + "/" +
                            std::string(ZelStringCStr(&e->data), e->data.size));
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"3/4/x", "5/127/yz"}));
    ZelRtcpPacketDestruct(&p);
    // A FIR for the source drops its LIR records.
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, kRemote));
    EXPECT_EQ(session.outstandingLir, 0u);
    before = sent.size();
    HearRtp(kRemote, 2);
    clock.RunFor(&tm, 2 * kSec);
    ASSERT_GT(sent.size(), before);
    ZelRtcpPacketConstruct(&p, heap);
    Types(sent[before].octets, &p);
    EXPECT_TRUE(AfbKinds(&p).empty());
    ZelRtcpPacketDestruct(&p);
}

TEST_F(ZelRtcpSessionTest, ConstructionUnderRefusalsGivesEverythingBack)
{
    constructed = false;
    EXPECT_EQ(ZelRtcpSessionConstruct(&session, 3, 1, &Send, &Subpacket, &LocalGone, &RemoteGone, &tm, kSec, false, 1, this,
                                      &mutex, heap),
              nullptr);
    EXPECT_EQ(ZelRtcpSessionConstruct(&session, 1, 2, &Send, &Subpacket, &LocalGone, &RemoteGone, &tm, kSec, false, 1, this,
                                      &mutex, heap),
              nullptr);
    ZelVector_ZelRtcpPsfbAfbShowParameter params;
    ZelVector_ZelRtcpPsfbAfbShowParameterConstruct(&params, heap);
    const ZelRtcpPsfbAfbShowParameter one = {1, 640};
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&params, &one));
    ZelRtcpSubpacket show;
    ZelRtcpPsfbAfbShowConstruct(&show, 9, 1, 4, heap);
    const std::string showWire = Write({&show});
    ZelRtcpSubpacketDestruct(&show);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelRtcpSession s;
        if (ZelRtcpSessionConstruct(&s, ZEL_RTCPSESSIONPROFILE_AVPF, 1, &Send, &Subpacket, &LocalGone, &RemoteGone, &tm, kSec,
                                    false, 64000, this, &mutex, l) == nullptr)
            return;
        // Members, reports and feedback under the same refusals: failures are reported, nothing leaks.
        (void)ZelRtcpSessionSetLocalMemberSdesItem(&s, 1, ZEL_RTCPSDESITEM_TYPE_CNAME, "c");
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, heap);
        h.ssrc = 9;
        (void)ZelRtcpSessionRtpReceived(&s, &h, nullptr, 90000);
        ZelRtpHeaderDestruct(&h);
        (void)ZelRtcpSessionSetNackTrackerSize(&s, 9, 16);
        (void)ZelRtcpSessionSendFir(&s, 9);
        (void)ZelRtcpSessionSendOldAbaFeedback(&s, 1, 1, 1, 1, 1);
        (void)ZelRtcpSessionSendAvailableLinkBitrate(&s, 1000);
        (void)ZelRtcpSessionSendShow(&s, 9, &params);
        (void)ZelRtcpSessionSendLir(&s, 9, 1, 2, 3, 4, "lir");
        ZelDataBuffer b;
        ZelDataBufferConstruct(&b, showWire.size(), heap);
        ZelDataBufferWriteBytes(&b, showWire.data(), ZelUint(showWire.size()));
        ZelRtcpSessionRtcpReceived(&s, &b, nullptr, nullptr);
        ZelDataBufferDestruct(&b);
        (void)ZelRtcpSessionStartRtcp(&s);
        clock.RunFor(&tm, 20 * kMs);
        ZelRtcpSessionSendByeForAll(&s, "bye");
        ZelRtcpSessionDestruct(&s);
    });
    ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&params);
}

} // namespace rtcpsession_test
