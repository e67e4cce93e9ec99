// The NACK tracker: the window and its counters, NACK runs with their BLP bits, jumps that clear
// everything, loss fractions across the sequence wrap, resizes that keep the newest states, and
// refused allocations; and the latency ring beside it.
#include "Rtp/ZelNackTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Rtp/ZelLatencyStats.h"
#include "Rtp/ZelRtpModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace nacktracker_test {

// Destroys the tracker when the scope ends, so an ASSERT that returns early from a test body still
// gives back the slots.
struct Tracker {
    ZelNackTracker t;
    Tracker(ZelSizeT n, ZelAllocator *a) { EXPECT_NE(ZelNackTrackerConstruct(&t, n, a), nullptr); }
    ~Tracker() { ZelNackTrackerDestruct(&t); }
};

// Counts slots by state, to hold the counters to them.
void ExpectCountersMatchSlots(const ZelNackTracker &t)
{
    // Nacked slots count as needed, since a request stays outstanding after its NACK has gone out.
    // packetsNacked is left out on purpose: it adds up moves since the last reset, so the slots
    // alone can't confirm it.
    ZelSizeT needed = 0, received = 0;
    for (const ZelNackTrackerState *s = t.state.begin; s != t.state.end; ++s) {
        needed += *s == ZEL_NACKTRACKER_STATE_Needed || *s == ZEL_NACKTRACKER_STATE_Nacked;
        received += *s == ZEL_NACKTRACKER_STATE_Received;
    }
    EXPECT_EQ(t.packetsNeeded, needed);
    EXPECT_EQ(t.packetsReceived, received);
}

// The (pid, blp) of every NACK subpacket of a packet.
std::vector<std::pair<int, int>> Nacks(ZelRtcpPacket *p)
{
    // Append calls in these tests pass sender 1 and media 2, which is why those values can be
    // fixed here.
    std::vector<std::pair<int, int>> out;
    for (ZelSizeT i = 0; i < ZelRtcpPacketSize(p); ++i) {
        ZelRtcpRtpfbNack *n = ZelRtcpRtpfbGetNack(ZelRtcpSubpacketGetRtpfb(ZelRtcpPacketAt(p, i)));
        EXPECT_EQ(n->senderSsrc, 1u);
        EXPECT_EQ(n->mediaSsrc, 2u);
        out.emplace_back(n->pid, n->blp);
    }
    return out;
}

// The ledger is a member, so it outlives the trackers and packets that a test body builds on it.
class ZelNackTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelRtpInitialize()); }
    void TearDown() override { ZelRtpUninitialize(); }
    ZelLedgerAllocator ledger;
};

TEST_F(ZelNackTrackerTest, SizesRoundUpToPowersOfTwoAndCap)
{
    // 40000 would round up to 65536 and is then cut to 32768, while 1000 rounds up to 1024.
    const std::pair<ZelSizeT, ZelSizeT> cases[] = {{0, 1}, {1, 1}, {3, 4}, {8, 8}, {1000, 1024}, {32768, 32768}, {40000, 32768}, {65536, 32768}};
    for (const auto &[asked, got] : cases) {
        Tracker t(asked, ledger);
        EXPECT_EQ(ZelNackTrackerGetSize(&t.t), got) << asked;
        // Zero is tried only at construction, where it counts as 1; passing it to a resize is a
        // programming error.
        if (asked == 0) continue;
        // Starting from 8 makes the same table cover shrinking, growing and an unchanged size.
        Tracker r(8, ledger);
        ASSERT_TRUE(ZelNackTrackerResize(&r.t, asked));
        EXPECT_EQ(ZelNackTrackerGetSize(&r.t), got) << asked;
    }
}

// Window of 8: 100..107 and 109 received, 108 requested, one NACK with PID 108; a repeat
// repeats it without counting again; receiving it clears the request.
TEST_F(ZelNackTrackerTest, WindowRequestsAndRepeats)
{
    Tracker t(8, ledger);
    for (int s = 100; s <= 107; ++s) ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, ZelUint16(s)));
    // The window becomes 102..109. 108 and 109 take over the slots of 100 and 101 (100 mod 8 and
    // 108 mod 8 are both 4), so the count is six from 102..107 plus 109.
    ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, 109));
    EXPECT_EQ(t.t.packetsReceived, 7u);
    ASSERT_TRUE(ZelNackTrackerSendNack(&t.t, 108));
    EXPECT_TRUE(ZelNackTrackerIsNackRequested(&t.t, 108));
    EXPECT_FALSE(ZelNackTrackerIsNackRequested(&t.t, 107));
    ZelRtcpPacket p;
    ZelRtcpPacketConstruct(&p, ledger);
    ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&t.t, 1, 2, &p));
    EXPECT_EQ(Nacks(&p), (std::vector<std::pair<int, int>>{{108, 0}}));
    EXPECT_EQ(t.t.packetsNacked, 1u);
    // Append adds to what the packet already holds, so it is emptied first; otherwise the second
    // list would hold 108 twice.
    ASSERT_TRUE(ZelRtcpPacketReserveSubpackets(&p, 0));
    ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&t.t, 1, 2, &p));
    EXPECT_EQ(Nacks(&p), (std::vector<std::pair<int, int>>{{108, 0}}));
    // 108 was already Nacked, and only a move from Needed to Nacked raises this counter.
    EXPECT_EQ(t.t.packetsNacked, 1u);
    {
        // The inner scope limits the capture to the one call that turns the requested slot into a
        // received one.
        ZelLogCapture log("debug@ZelRtpNack");
        ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, 108));
        EXPECT_EQ(log.Count("Missing or new packet received, s="), 1u);
    }
    EXPECT_EQ(t.t.packetsNeeded, 0u);
    EXPECT_EQ(t.t.packetsReceived, 8u);
    ExpectCountersMatchSlots(t.t);
    ZelRtcpPacketDestruct(&p);
}

// The received numbers are fed before the requested ones. In nacks, bit i of the second value asks
// for pid + i + 1.
struct NackCase {
    const char *name;
    ZelSizeT size;
    std::vector<int> received;
    std::vector<int> requested;
    std::vector<std::pair<int, int>> nacks;
};

TEST_F(ZelNackTrackerTest, RunsOfRequestsBecomeNackEntries)
{
    // From pid 10, 12 sets bit 1 and 26 sets bit 15, giving 0x8002; 27 is 17 away, beyond the last
    // bit, and opens a new entry. Across the wrap, 0 and 1 lie 2 and 3 after 65534, hence bits 1
    // and 2.
    const NackCase cases[] = {
        {"10 12 26 27", 64, {}, {10, 12, 26, 27}, {{10, 0x8002}, {27, 0}}},
        {"17 apart", 64, {}, {1, 18}, {{1, 0}, {18, 0}}},
        {"16 apart", 64, {}, {1, 17}, {{1, 0x8000}}},
        {"across the wrap", 64, {65530}, {65534, 0, 1}, {{65534, 0x0006}}},
        {"received among them", 16, {5, 6, 7}, {4, 8}, {{4, 0x0008}}},
    };
    for (const NackCase &c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t(c.size, ledger);
        for (int s : c.received) ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, ZelUint16(s)));
        for (int s : c.requested) ASSERT_TRUE(ZelNackTrackerSendNack(&t.t, ZelUint16(s)));
        ZelRtcpPacket p;
        ZelRtcpPacketConstruct(&p, ledger);
        ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&t.t, 1, 2, &p));
        EXPECT_EQ(Nacks(&p), c.nacks);
        // Counts requests and not subpackets: the first case has four requests in two entries.
        EXPECT_EQ(t.t.packetsNacked, c.requested.size());
        ExpectCountersMatchSlots(t.t);
        ZelRtcpPacketDestruct(&p);
    }
}

TEST_F(ZelNackTrackerTest, OlderThanTheWindowIsRefused)
{
    // With 100 as the newest, the window is 85..100. 84 shares slot 4 with 100, so accepting it
    // would overwrite the state of 100.
    Tracker t(16, ledger);
    ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, 100));
    ZelLogCapture log("debug@ZelRtpNack");
    EXPECT_FALSE(ZelNackTrackerPacketReceived(&t.t, 84));
    EXPECT_FALSE(ZelNackTrackerSendNack(&t.t, 84));
    // Clearing a request outside the window succeeds, as there is nothing left to clear; it is
    // only logged.
    EXPECT_TRUE(ZelNackTrackerClearNack(&t.t, 84));
    EXPECT_TRUE(ZelNackTrackerSendNack(&t.t, 85));
    // Asking again for 85, or for 100 which has arrived, also succeeds without changing a slot, so
    // packetsNeeded ends at 1.
    EXPECT_TRUE(ZelNackTrackerSendNack(&t.t, 85));
    EXPECT_TRUE(ZelNackTrackerSendNack(&t.t, 100));
    EXPECT_EQ(log.Count("Not tracking packet, s="), 1u);
    EXPECT_EQ(log.Count("Not sending NACK for packet, s="), 1u);
    EXPECT_EQ(log.Count("Ignoring clear nack, s="), 1u);
    EXPECT_EQ(log.Count("Packet was already being NACKed"), 1u);
    EXPECT_EQ(log.Count("Packet was already received"), 1u);
    EXPECT_EQ(t.t.packetsNeeded, 1u);
    EXPECT_TRUE(ZelNackTrackerClearNack(&t.t, 85));
    EXPECT_EQ(t.t.packetsNeeded, 0u);
    ExpectCountersMatchSlots(t.t);
}

// A jump of N clears every slot and counter; a jump of N - 1 only the slots leaving the window.
TEST_F(ZelNackTrackerTest, JumpsClearWhatLeavesTheWindow)
{
    for (int jump : {16, 15}) {
        SCOPED_TRACE(jump);
        Tracker t(16, ledger);
        for (int s = 100; s < 110; ++s) ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, ZelUint16(s)));
        ASSERT_TRUE(ZelNackTrackerSendNack(&t.t, 110));
        // A request moves the window too: 112 becomes the newest number seen although it has not
        // arrived, and the jump below is measured from it.
        ASSERT_TRUE(ZelNackTrackerSendNack(&t.t, 112));
        ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, 111));
        ZelRtcpPacket p;
        ZelRtcpPacketConstruct(&p, ledger);
        ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&t.t, 1, 2, &p));
        EXPECT_EQ(t.t.packetsNacked, 2u);
        // From 112, a jump of 16 gives the window 113..128 and leaves nothing of the old one; a
        // jump of 15 gives 112..127.
        ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, ZelUint16(112 + jump)));
        if (jump == 16) {
            EXPECT_EQ(t.t.packetsNeeded, 0u);
            EXPECT_EQ(t.t.packetsReceived, 1u);
            EXPECT_EQ(t.t.packetsNacked, 0u);
            EXPECT_EQ(t.t.earliestSeqReceived, 113); // the start of the new window
        } else {
            // The window is 112..127: only 112 (requested) stays.
            EXPECT_EQ(t.t.packetsNeeded, 1u);
            // The one received packet is 127 itself; 100..109 and 111 have left the window.
            EXPECT_EQ(t.t.packetsReceived, 1u);
            EXPECT_TRUE(ZelNackTrackerIsNackRequested(&t.t, 112));
        }
        ExpectCountersMatchSlots(t.t);
        ZelRtcpPacketDestruct(&p);
    }
}

struct LossCase {
    const char *name;
    ZelSizeT size;
    std::vector<int> received;
    ZelUint32 fraction;
};

TEST_F(ZelNackTrackerTest, LossFractions)
{
    std::vector<int> wrap;
    for (int s = 65530; s <= 65535; ++s) wrap.push_back(s);
    for (int s = 0; s <= 5; ++s) wrap.push_back(s);
    // The fraction is missing over expected, scaled by 2^32. 10 to 13 expects four and lacks one,
    // giving 2^32 / 4; 0 to 2 expects three and lacks one, giving 2^32 / 3. With nothing received
    // the answer is 0.
    const LossCase cases[] = {
        {"nothing received", 16, {}, 0},
        {"3 of 4", 16, {10, 11, 13}, 0x40000000},
        {"across the wrap", 16, wrap, 0},
        {"65535 then 0", 16, {65535, 0}, 0},
        {"1 of 2", 16, {0, 2}, 0x55555555},
    };
    for (const LossCase &c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t(c.size, ledger);
        for (int s : c.received) ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, ZelUint16(s)));
        EXPECT_EQ(ZelNackTrackerGetLossFraction(&t.t), c.fraction);
    }
}

TEST_F(ZelNackTrackerTest, ResizeKeepsTheNewestStates)
{
    Tracker t(16, ledger);
    // Fills the whole window 85..100 except 98, which is requested below.
    for (int s = 85; s <= 100; ++s)
        if (s != 98) {
            ASSERT_TRUE(ZelNackTrackerPacketReceived(&t.t, ZelUint16(s)));
        }
    ASSERT_TRUE(ZelNackTrackerSendNack(&t.t, 98));
    ASSERT_TRUE(ZelNackTrackerResize(&t.t, 4));
    EXPECT_EQ(t.t.packetsReceived, 3u); // 97, 99, 100
    EXPECT_EQ(t.t.packetsNeeded, 1u);
    // The earliest received number moves up with the window, which is now 97..100.
    EXPECT_EQ(t.t.earliestSeqReceived, 97);
    ExpectCountersMatchSlots(t.t);
    ASSERT_TRUE(ZelNackTrackerResize(&t.t, 16));
    // Growing again must not bring back states dropped by the shrink, so the slots of 85..96 have
    // to read NotNeeded.
    for (int s = 85; s <= 96; ++s) EXPECT_EQ(t.t.state.begin[s % 16], ZEL_NACKTRACKER_STATE_NotNeeded) << s;
    EXPECT_TRUE(ZelNackTrackerIsNackRequested(&t.t, 98));
    ExpectCountersMatchSlots(t.t);
    ZelNackTrackerClear(&t.t);
    EXPECT_FALSE(t.t.sawSomething);
    ExpectCountersMatchSlots(t.t);
}

// Refused allocations in construction, copy, resize and append leave a consistent tracker.
TEST_F(ZelNackTrackerTest, RefusedAllocationsLeaveTheTrackerConsistent)
{
    // The body has to get through a refusal at whichever allocation it hits, so results are tested
    // where they decide what may be used or destroyed next.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelNackTracker t;
        // A failed construction leaves nothing to destruct.
        if (ZelNackTrackerConstruct(&t, 64, l) == nullptr) return;
        for (int s = 0; s < 40; s += 3) ZelNackTrackerSendNack(&t, ZelUint16(s));
        ZelNackTrackerPacketReceived(&t, 41);
        ZelNackTracker copy;
        if (ZelNackTrackerConstructCopy(&copy, &t) != nullptr) {
            ExpectCountersMatchSlots(copy);
            ZelNackTrackerDestruct(&copy);
        }
        const ZelSizeT before = ZelNackTrackerGetSize(&t);
        // On failure the old size must still stand; the counters are checked after either outcome.
        if (!ZelNackTrackerResize(&t, 128)) {
            EXPECT_EQ(ZelNackTrackerGetSize(&t), before);
        }
        ExpectCountersMatchSlots(t);
        ZelRtcpPacket p;
        ZelRtcpPacketConstruct(&p, l);
        // The result is ignored because a refusal may stop the append halfway; the counters must
        // match the slots even then.
        ZelNackTrackerAppendNackPackets(&t, 1, 2, &p);
        ExpectCountersMatchSlots(t);
        ZelRtcpPacketDestruct(&p);
        ZelNackTrackerDestruct(&t);
    });
}

struct LatencyCase {
    const char *name;
    ZelSizeT capacity;
    std::vector<ZelInt64> pushes;
    ZelSizeT size, end;
    ZelInt64 max;
};

TEST(ZelLatencyStats, RingAndRunningMaximum)
{
    std::vector<ZelInt64> sixtyOne;
    for (int i = 0; i < 61; ++i) sixtyOne.push_back(i == 20 ? 900 : i);
    // 61 pushes into 60 wrap end to 1 and overwrite only the first sample. The maximum starts at
    // 0, so negative samples leave it there, and it covers overwritten samples too: with capacity
    // 1 the 9 is gone but still the maximum.
    const LatencyCase cases[] = {
        {"61 pushes into 60", 60, sixtyOne, 60, 1, 900},
        {"negative samples", 60, {-5, -7}, 2, 2, 0},
        {"capacity 1", 1, {4, 9, 2}, 1, 0, 9},
    };
    ZelLedgerAllocator ledger;
    for (const LatencyCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLatencyStats s;
        ASSERT_NE(ZelLatencyStatsConstruct(&s, c.capacity, ledger), nullptr);
        for (ZelInt64 v : c.pushes) EXPECT_TRUE(ZelLatencyStatsPushBack(&s, v));
        EXPECT_EQ(s.size, c.size);
        EXPECT_EQ(s.end, c.end);
        EXPECT_EQ(s.max, c.max);
        // The newest sample lies just before end. Adding the capacity first keeps the unsigned
        // subtraction from going below 0 when end is 0.
        EXPECT_EQ(s.samples[(c.end + c.capacity - 1) % c.capacity], c.pushes.back());
        ZelLatencyStatsClear(&s);
        ZelLatencyStatsPushBack(&s, 5);
        EXPECT_EQ(s.size, 1u);
        EXPECT_EQ(s.end, c.capacity == 1 ? 0u : 1u);
        // A maximum of 5 after an earlier 900 shows that clearing resets it as well.
        EXPECT_EQ(s.max, 5);
        ZelLatencyStatsDestruct(&s);
    }
    ZelLatencyStats s;
    // A capacity of 0 is refused even though memory is available, unlike the refusal below.
    EXPECT_EQ(ZelLatencyStatsConstruct(&s, 0, ledger), nullptr);
    ledger.refuseAll();
    EXPECT_EQ(ZelLatencyStatsConstruct(&s, 60, ledger), nullptr);
}

} // namespace nacktracker_test
