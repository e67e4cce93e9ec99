// RTCP member data: sequence bookkeeping across the wrap, jumps and late packets, report blocks with
// their loss fractions and clamps, jitter, the SR time association, round trips and their
// smoothing, CNAMEs, the outgoing stream header, and copies under refused allocations.
#include "Rtp/ZelRtcpMemberData.h"

#include <gtest/gtest.h>

#include <vector>

#include "Rtp/ZelRtpModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVirtualClock.h"

namespace rtcpmember_test {

// Times are counted in nanoseconds, so one millisecond is 1000000.
constexpr ZelInt64 kMs = 1000000;

class ZelRtcpMemberDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelRtpInitialize()); }
    void TearDown() override { ZelRtpUninitialize(); }
    // A fixture member, so it outlives every object that a test body constructs from it.
    ZelLedgerAllocator ledger;

    // Feeds one packet per entry, in the order given. The packets of one call share a timestamp
    // and carry no payload, so jitter is worth checking only where a test moves a virtual clock
    // between calls.
    void Receive(ZelRtcpRemoteMember *m, const std::vector<int> &seqs, ZelUint32 timestamp = 0)
    {
        ZelRtpHeader h;
        // The header takes its memory from the fixture's ledger, not from the allocator the member
        // was constructed with. In the refusal test below, a refused allocation therefore hits the
        // member and never this helper.
        ZelRtpHeaderConstruct(&h, ledger);
        for (int s : seqs) {
            h.sequenceNumber = ZelUint16(s);
            h.timestamp = timestamp;
            // The rate comes with each packet, so a member constructed with rate 0 is fed the same
            // way. The update must return true for late, duplicate and jumping packets too, since
            // those are counted and not refused.
            EXPECT_TRUE(ZelRtcpRemoteMemberUpdateFromRtp(m, &h, nullptr, 90000));
        }
        ZelRtpHeaderDestruct(&h);
    }
};

struct SeqCase {
    const char *name;
    std::vector<int> seqs;
    // extendedMax is cycles plus the highest sequence number. expected counts from the first
    // number of the run up to it, both included.
    ZelUint32 cycles, extendedMax, received, expected;
};

TEST_F(ZelRtcpMemberDataTest, SequenceBookkeeping)
{
    // After 65535 the number 0 adds 65536 to cycles, so 1 becomes 65537. The lone 5000 is counted
    // in received but leaves the highest at 11. When 5001 follows it directly, the run starts anew
    // at 5001 and all earlier counts are dropped, so received and expected are both 1. Number 51
    // after 101 neither lowers the highest nor counts as a wrap.
    const SeqCase cases[] = {
        {"first packet 0", {0}, 0, 0, 1, 1},
        {"across the wrap", {65534, 65535, 0, 1}, 65536, 65537, 4, 4},
        {"a jump waits for the next packet", {10, 11, 5000}, 0, 11, 3, 2},
        {"a continued jump restarts the run", {10, 11, 5000, 5001}, 0, 5001, 1, 1},
        {"a late packet is counted only", {100, 101, 51}, 0, 101, 3, 2},
        {"a duplicate", {7, 7}, 0, 7, 2, 1},
    };
    for (const SeqCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelRtcpRemoteMember m;
        ASSERT_NE(ZelRtcpRemoteMemberConstruct(&m, 9, 0, ledger), nullptr);
        Receive(&m, c.seqs);
        EXPECT_EQ(m.cycles, c.cycles);
        EXPECT_EQ(m.received, c.received);
        ZelRtcpReportBlock b;
        ASSERT_TRUE(ZelRtcpRemoteMemberPopulateReportBlock(&m, &b));
        EXPECT_EQ(b.extendedHighestSeq, c.extendedMax);
        // Making the block moves expectedPrior up to everything expected so far, the base for the
        // next interval. Across the wrap that is 65537 - 65534 + 1 = 4.
        EXPECT_EQ(m.expectedPrior, c.expected);
        EXPECT_EQ(b.ssrc, 9u);
        EXPECT_FALSE(ZelRtcpRemoteMemberPopulateReportBlock(&m, &b)); // nothing since
        ZelRtcpRemoteMemberDestruct(&m);
    }
}

struct LossCase {
    const char *name;
    std::vector<int> seqs;
    ZelUint8 fraction;
    ZelUint32 fraction32;
    // The 24-bit two's complement value the block carries, so a negative loss appears as a large
    // number.
    ZelUint32 cumulative;
};

TEST_F(ZelRtcpMemberDataTest, ReportBlockLossAndClamps)
{
    std::vector<int> ten, thirty;
    // Gives the even numbers 0 to 18, and 19 is added so that the highest makes 20 expected: 11
    // received, 9 lost.
    for (int s = 0; s < 20; s += 2) ten.push_back(s);
    ten.push_back(19);
    // Sends 0 to 19 and then 0 to 9 again. The repeats raise received to 30 while expected stays
    // at 20.
    for (int k = 0; k < 30; ++k) thirty.push_back(k % 20);
    // The fraction is lost / expected in 1/256 units, rounded down: 9 x 256 / 20 = 115.2 gives
    // 115. fraction32 is the same ratio in 2^-32 units. With more received than expected the
    // fractions stop at 0, but the cumulative count goes negative: 20 - 30 = -10, which is
    // 0xFFFFF6 in 24 bits.
    const LossCase cases[] = {
        {"no loss", {1, 2, 3, 4}, 0, 0, 0},
        {"2 of 4", {1, 4}, 128, 0x80000000u, 2},
        {"11 of 20", ten, 115, 0x73333333u, 9},
        {"30 received of 20 expected", thirty, 0, 0, 0xFFFFF6},
    };
    for (const LossCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelRtcpRemoteMember m;
        ASSERT_NE(ZelRtcpRemoteMemberConstruct(&m, 9, 90000, ledger), nullptr);
        Receive(&m, c.seqs);
        ZelRtcpReportBlock b;
        ASSERT_TRUE(ZelRtcpRemoteMemberPopulateReportBlock(&m, &b));
        EXPECT_EQ(b.fractionLost, c.fraction);
        EXPECT_EQ(m.lossFraction32, c.fraction32);
        EXPECT_EQ(b.cumulativeLost, c.cumulative);
        ZelRtcpRemoteMemberDestruct(&m);
    }
    // Since the last block: 4 expected, 1 received.
    ZelRtcpRemoteMember m;
    ASSERT_NE(ZelRtcpRemoteMemberConstruct(&m, 9, 90000, ledger), nullptr);
    Receive(&m, {1, 2});
    ZelRtcpReportBlock b;
    ASSERT_TRUE(ZelRtcpRemoteMemberPopulateReportBlock(&m, &b));
    // Moves the highest from 2 to 6, so the interval expects 3, 4, 5 and 6 and gets one: 3 x 256 /
    // 4 = 192. The cumulative count still covers the whole run, 6 expected and 3 received.
    Receive(&m, {6});
    ASSERT_TRUE(ZelRtcpRemoteMemberPopulateReportBlock(&m, &b));
    EXPECT_EQ(b.fractionLost, 192);
    EXPECT_EQ(m.lossFraction32, 0xC0000000u);
    EXPECT_EQ(b.cumulativeLost, 3u);
    // A new packet is needed first, because a block is made only when something arrived since the
    // last one.
    Receive(&m, {7});
    m.received = 0; // far more expected than received, and the reverse
    // Puts the extended highest at 65536 x 200 + 7 = 13107207, above the largest positive 24-bit
    // value, 8388607, where the count must stop.
    m.cycles = 65536u * 200;
    ASSERT_TRUE(ZelRtcpRemoteMemberPopulateReportBlock(&m, &b));
    EXPECT_EQ(b.cumulativeLost, 0x7FFFFFu);
    // Expected minus received is now far below zero and must stop at -8388608, which is 0x800000.
    // A difference wrapped to 32 bits would come out as a small positive number instead.
    m.received = 0xFFFFFFF0u;
    // Set by hand in place of a packet, which would add to the received count just written.
    m.receivedSinceReport = true;
    ASSERT_TRUE(ZelRtcpRemoteMemberPopulateReportBlock(&m, &b));
    EXPECT_EQ(b.cumulativeLost, 0x800000u);
    ZelRtcpRemoteMemberDestruct(&m);
}

// Jitter from arrival times against timestamps, the SR association of the report block, and the
// round-trip smoothing.
TEST_F(ZelRtcpMemberDataTest, JitterLastSrAndRoundTrip)
{
    // In place before the member is constructed, because createTime is the origin its arrival
    // times are measured from.
    zeltest::VirtualClock clock;
    ZelRtcpRemoteMember m;
    ASSERT_NE(ZelRtcpRemoteMemberConstruct(&m, 9, 90000, ledger), nullptr);
    Receive(&m, {1}, 0);
    clock.Advance(20 * kMs); // 1800 ticks later, timestamp 1800 + 160: transit moves by 160
    Receive(&m, {2}, 1800 + 160);
    // jitter is kept times 16, so the first change of 160 goes in whole, and the block below
    // reports 160 / 16 = 10.
    EXPECT_EQ(m.jitter, 160u);
    m.lastSrNtp = 0x1234567890ABCDEFull;
    m.lastSrTime = clock.Now();
    clock.Advance(500 * kMs);
    ZelRtcpReportBlock b;
    ASSERT_TRUE(ZelRtcpRemoteMemberPopulateReportBlock(&m, &b));
    EXPECT_EQ(b.jitter, 10u);
    // lastSr is the middle 32 bits of the 64-bit NTP time. The delay is in 1/65536 second units,
    // so 500 ms is 32768.
    EXPECT_EQ(b.lastSr, 0x567890ABu);
    EXPECT_EQ(b.delaySinceLastSr, 32768u);

    // An infinite time means no measurement and must leave the estimate unset.
    ZelRtcpRemoteMemberUpdateRoundTripTime(&m, ZEL_TIME_INFINITE);
    EXPECT_EQ(m.rttEstimate, ZEL_TIME_INFINITE);
    ZelRtcpRemoteMemberUpdateRoundTripTime(&m, 100 * kMs);
    // The first sample is stored as 8 times its value. Each later one adds itself and takes away
    // an eighth of the stored value: 800 + 200 - 100 = 900, a smoothed 112.5 ms.
    EXPECT_EQ(m.rttEstimate, 800 * kMs);
    ZelRtcpRemoteMemberUpdateRoundTripTime(&m, 200 * kMs);
    EXPECT_EQ(m.rttEstimate, 900 * kMs);
    ZelRtcpRemoteMemberDestruct(&m);
}

// The SR carries the association of the last packet with a wall-clock time, moved by the time
// since; a report block about it gives the round trip back.
TEST_F(ZelRtcpMemberDataTest, SenderReportTimesAndRoundTrip)
{
    zeltest::VirtualClock clock;
    ZelRtcpLocalMember l;
    ZelRtcpLocalMemberConstruct(&l, 5, ledger);
    ZelRtcpSubpacket s;
    ZelRtcpSrConstruct(&s, ledger);
    EXPECT_FALSE(ZelRtcpLocalMemberPopulateSr(&l, &s.sr)); // nothing sent
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ledger);
    h.timestamp = 1000;
    ZelRtcpLocalMemberUpdateFromRtp(&l, &h, nullptr, 100, ZEL_TIME_INFINITE, 90000);
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&l, &s.sr));
    // Without any wall-clock time there is no association to move forward, so the NTP time is 0
    // and the RTP timestamp is the last packet's own.
    EXPECT_EQ(s.sr.ntpTimestamp, 0u);
    EXPECT_EQ(s.sr.rtpTimestamp, 1000u);
    h.timestamp = 4000;
    const ZelTime wall = ZelTime(1700000000) * 1000000000 + 500000000; // half a second past
    // Rate 0 leaves the known 90000 in place, as the SR below shows by moving 90000 ticks in one
    // second.
    ZelRtcpLocalMemberUpdateFromRtp(&l, &h, nullptr, 200, wall, 0);
    // NTP counts seconds from 1900, which is 2208988800 before 1970, in the upper 32 bits. The
    // lower half is the fraction of a second, so one half is 0x80000000.
    EXPECT_EQ(l.recentNtp, (ZelUint64(1700000000 + 2208988800u) << 32) | 0x80000000u);
    clock.Advance(1000 * kMs);
    ZelStringAssignCStr(&l.profileExtension, "abcd");
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&l, &s.sr));
    EXPECT_EQ(s.sr.ntpTimestamp, l.recentNtp + (ZelUint64(1) << 32));
    EXPECT_EQ(s.sr.rtpTimestamp, 4000u + 90000u);
    EXPECT_EQ(s.sr.packetCount, 2u);
    EXPECT_EQ(s.sr.octetCount, 300u);
    EXPECT_TRUE(ZelStringEqualCStr(&s.sr.profileExtension, "abcd"));
    // The extension went out with this SR and is cleared, so it is not sent twice.
    EXPECT_EQ(l.profileExtension.size, 0u);
    ZelStringAssignCStr(&l.profileExtension, "abc");
    // With a packet sent since the last SR, only the three-byte extension can be the cause of the
    // refusal.
    ZelRtcpLocalMemberUpdateFromRtp(&l, &h, nullptr, 1, ZEL_TIME_INFINITE, 0);
    EXPECT_FALSE(ZelRtcpLocalMemberPopulateSr(&l, &s.sr)); // extension not whole words

    // The peer answers our SR after holding it 250 ms; 400 ms after it was sent: 150 ms round trip.
    const ZelUint32 lsr = ZelUint32(s.sr.ntpTimestamp >> 16);
    clock.Advance(400 * kMs);
    const ZelInt64 rtt = ZelRtcpLocalMemberCalculateRoundTripTime(&l, lsr, 65536 / 4);
    // The tolerance of 20 microseconds is a little more than one 1/65536 second unit, about 15.3.
    EXPECT_NEAR(double(rtt), double(150 * kMs), 20000.0);
    // A packet whose wall-clock time lags 5 ms behind the last one's moves the reports' NTP time
    // against the monotonic clock; the round trip of the report already sent stays what it was.
    ZelRtcpLocalMemberUpdateFromRtp(&l, &h, nullptr, 1, wall + 1400 * kMs - 5 * kMs, 0);
    EXPECT_NEAR(double(ZelRtcpLocalMemberCalculateRoundTripTime(&l, lsr, 65536 / 4)), double(150 * kMs), 20000.0);
    // A receiver's delay rounded past the time that went by is no time, not a negative one.
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&l, lsr, 65536 / 2), 0);
    // A zero in either field means the receiver had no SR to answer, so no round trip can be
    // given, even though the first SR above did carry NTP time 0.
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&l, 0, 5), ZEL_TIME_INFINITE);
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&l, lsr, 0), ZEL_TIME_INFINITE);
    ZelRtpHeaderDestruct(&h);
    ZelRtcpSubpacketDestruct(&s);
    ZelRtcpLocalMemberDestruct(&l);
}

TEST_F(ZelRtcpMemberDataTest, SdesChunksAndCnames)
{
    ZelRtcpLocalMember l;
    ZelRtcpLocalMemberConstruct(&l, 5, ledger);
    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, 0, ledger);
    EXPECT_FALSE(ZelRtcpLocalMemberGetSdesChunk(&l, &chunk));
    ZelRtcpSdesItem name, cname;
    ZelRtcpSdesItemConstruct(&name, ZEL_RTCPSDESITEM_TYPE_NAME, "Jo", ledger);
    ZelRtcpSdesItemConstruct(&cname, ZEL_RTCPSDESITEM_TYPE_CNAME, "jo@host", ledger);
    ASSERT_TRUE(ZelVector_ZelRtcpSdesItemPushBack(&l.sdesItems, &name));
    // The minimal chunk consists of the CNAME alone, so a NAME item is not enough.
    EXPECT_FALSE(ZelRtcpLocalMemberGetMinimalSdesChunk(&l, &chunk));
    ASSERT_TRUE(ZelVector_ZelRtcpSdesItemPushBack(&l.sdesItems, &cname));
    ASSERT_TRUE(ZelRtcpLocalMemberGetSdesChunk(&l, &chunk));
    EXPECT_EQ(ZelVectorSize(ZelRtcpSdesItem)(&chunk.items), 2u);
    // The chunk still holds two items from the call before. One item afterwards shows that the
    // contents are replaced, not added to.
    ASSERT_TRUE(ZelRtcpLocalMemberGetMinimalSdesChunk(&l, &chunk));
    ASSERT_EQ(ZelVectorSize(ZelRtcpSdesItem)(&chunk.items), 1u);
    EXPECT_TRUE(ZelStringEqualCStr(&chunk.items.begin->value, "jo@host"));
    EXPECT_EQ(chunk.ssrc, 5u);
    ZelRtcpSdesItemDestruct(&name);
    ZelRtcpSdesItemDestruct(&cname);
    ZelRtcpSdesChunkDestruct(&chunk);
    ZelRtcpLocalMemberDestruct(&l);

    ZelRtcpRemoteMember m;
    ASSERT_NE(ZelRtcpRemoteMemberConstruct(&m, 9, 0, ledger), nullptr);
    ZelString old;
    ZelStringConstructDefault(&old, ledger);
    // Starts as true so that the first call has to write false: setting a CNAME where there was
    // none is not a change.
    ZelBool changed = true;
    ASSERT_TRUE(ZelRtcpRemoteMemberSetCname(&m, "a@b", &changed, &old));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(ZelRtcpRemoteMemberSetCname(&m, "a@b", &changed, &old));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(ZelRtcpRemoteMemberSetCname(&m, "c@d", &changed, &old));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(ZelStringEqualCStr(&old, "a@b"));
    EXPECT_TRUE(ZelStringEqualCStr(&m.cname, "c@d"));
    ZelStringDestruct(&old);
    ZelRtcpRemoteMemberDestruct(&m);
}

TEST_F(ZelRtcpMemberDataTest, OutgoingStreamHeader)
{
    ZelRtpOutgoingStream s;
    ASSERT_NE(ZelRtpOutgoingStreamConstruct(&s, ledger), nullptr);
    // Starting in the lower half leaves at least 32768 further numbers before the sequence first
    // wraps.
    EXPECT_LT(s.initialSequenceNumber, 32768);
    EXPECT_EQ(s.header.sequenceNumber, s.initialSequenceNumber);
    EXPECT_EQ(s.header.timestamp, s.initialTimestamp);
    ASSERT_TRUE(ZelRtpOutgoingStreamSetSsrc(&s, 0xABCD1234, 0xFFFFFFFF));
    EXPECT_EQ(s.header.ssrc, 0xABCD1234u);
    bool lowVaried = false;
    for (int k = 0; k < 8; ++k) {
        // Bits set in the mask come from the value and the others are random. A single draw may
        // hit 0x1234 by chance, so the loop asks only that one of eight differs.
        ASSERT_TRUE(ZelRtpOutgoingStreamSetSsrc(&s, 0xABCD1234, 0xFFFF0000));
        EXPECT_EQ(s.header.ssrc >> 16, 0xABCDu);
        lowVaried |= (s.header.ssrc & 0xFFFF) != 0x1234;
    }
    EXPECT_TRUE(lowVaried);
    ZelRtpOutgoingStreamDestruct(&s);
}

// Members with a NACK tracker and LIR records copy whole or not at all.
TEST_F(ZelRtcpMemberDataTest, CopiesUnderRefusedAllocations)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelRtcpRemoteMember m;
        // A refused construction leaves nothing to destruct, so the run ends here.
        if (ZelRtcpRemoteMemberConstruct(&m, 9, 90000, l) == nullptr) return;
        if (ZelNackTrackerConstruct(&m.nackTracker, 64, l) != nullptr) {
            // Set only once the tracker is constructed, since the flag tells the member whether it
            // has a tracker to feed, copy and destruct.
            m.hasNackTracker = true;
            Receive(&m, {1, 2, 4});
            EXPECT_EQ(m.nackTracker.packetsReceived, 3u);
        }
        ZelPair_ZelUint__ZelRtcpRemoteMemberLirData pair;
        pair.first = 7;
        pair.second.value = 1;
        pair.second.first = pair.second.second = 2;
        if (ZelStringConstructCStr(&pair.second.text, "lir", l) != nullptr) {
            ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataInsert(&m.lirData, &pair);
            ZelStringDestruct(&pair.second.text);
        }
        // The CNAME may be refused as well. The checks below compare the copy with whatever the
        // source ended up holding, so they hold either way.
        ZelRtcpRemoteMemberSetCname(&m, "a@b", nullptr, nullptr);
        ZelRtcpRemoteMember copy;
        // When the copy fails it must have released what it had taken, because it is not
        // destructed here.
        if (ZelRtcpRemoteMemberConstructCopy(&copy, &m) != nullptr) {
            EXPECT_EQ(copy.hasNackTracker, m.hasNackTracker);
            EXPECT_TRUE(ZelStringEqual(&copy.cname, &m.cname));
            ZelRtcpRemoteMemberDestruct(&copy);
        }
        ZelRtcpRemoteMemberDestruct(&m);

        ZelRtcpLocalMember a, b;
        ZelRtcpLocalMemberConstruct(&a, 5, l);
        ZelStringAssignCStr(&a.byeReason, "bye");
        ZelStringAssignCStr(&a.profileExtension, "abcd");
        if (ZelRtcpLocalMemberConstructCopy(&b, &a) != nullptr) {
            EXPECT_TRUE(ZelStringEqual(&b.profileExtension, &a.profileExtension));
            ZelRtcpLocalMemberDestruct(&b);
        }
        ZelRtcpLocalMemberDestruct(&a);
    });
}

} // namespace rtcpmember_test
