// The loss-event tracker: holes that become losses three numbers later, interpolated loss times,
// losses grouped into events by the round-trip time, the ring of nine intervals and the weighted
// rate, out-of-order and duplicate packets, and long jumps of the sequence number that cost work
// by the events they make but give what a walk number by number gives.
#include "MediaPayload/ZelLossEventTracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "common/ZelLogCapture.h"

namespace losseventtracker_test {

constexpr ZelTime kMs = 1000000;

struct Interval {
    ZelUint32 start, end;
    ZelTime startTime;
    bool operator==(const Interval &o) const { return start == o.start && end == o.end && startTime == o.startTime; }
};
std::ostream &operator<<(std::ostream &os, const Interval &i) { return os << "{" << i.start << ".." << i.end << " @" << i.startTime << "}"; }

class LossEventTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelMediaPayloadInitialize());
        ZelLossEventTrackerConstruct(&t);
    }
    void TearDown() override
    {
        ZelLossEventTrackerDestruct(&t);
        ZelMediaPayloadUninitialize();
    }
    // Packet seq arriving at seq ms (unless a time is given), carrying rtt us.
    bool Receive(ZelUint32 seq, ZelUint32 rtt = 10000, ZelTime time = -1)
    {
        ZelBool event = true;
        ZelLossEventTrackerUpdate(&t, seq, rtt, time < 0 ? ZelTime(seq) * kMs : time, &event);
        return event;
    }
    // The intervals, oldest first.
    std::vector<Interval> Intervals() const
    {
        std::vector<Interval> out;
        for (ZelUint32 k = t.numIntervals; k-- > 0;) {
            const ZelLossEventTrackerInterval &i = t.intervals[(t.latestInterval + ZEL_LOSS_EVENT_TRACKER_INTERVALS - k) %
                                                               ZEL_LOSS_EVENT_TRACKER_INTERVALS];
            out.push_back({i.seqStart, i.seqEnd, i.startTime});
        }
        return out;
    }
    // The window's numbers, oldest first, with holes negative.
    std::vector<std::int64_t> Window() const
    {
        std::vector<std::int64_t> out;
        for (ZelUint32 j = 0; j < t.numRecent; ++j) {
            const ZelLossEventTrackerPacket &p = t.recent[(t.latestRecent + 1 + j + (3 - t.numRecent)) % 3];
            out.push_back(p.recvd ? std::int64_t(p.seq) : -std::int64_t(p.seq));
        }
        return out;
    }
    ZelLossEventTracker t;
};

TEST_F(LossEventTrackerTest, HolesBecomeLossesThreeNumbersLater)
{
    // In order: one interval of 3, no loss.
    for (ZelUint32 s : {1u, 2u, 3u}) EXPECT_FALSE(Receive(s));
    EXPECT_EQ(Intervals(), (std::vector<Interval>{{1, 3, 1 * kMs}}));
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), 0u);
    // 4 is a hole while 5 and 6 arrive; 7 makes it lost, halfway between 3 and 5, and opens the
    // first event with the round-trip time of 5, the packet after the loss.
    EXPECT_FALSE(Receive(5, 20000));
    EXPECT_FALSE(Receive(6));
    EXPECT_EQ(Window(), (std::vector<std::int64_t>{-4, 5, 6}));
    EXPECT_EQ(t.beforeRecent.seq, 3u);
    EXPECT_TRUE(Receive(7));
    EXPECT_EQ(Intervals(), (std::vector<Interval>{{1, 3, 1 * kMs}, {4, 7, 4 * kMs}}));
    EXPECT_EQ(t.lossEventRtt, 20000u);
    EXPECT_TRUE(Window().empty());
    EXPECT_EQ(t.beforeRecent.seq, 7u);
}

TEST_F(LossEventTrackerTest, AGapOfThreeLosesAtOnceAndAFilledHoleSettlesTheWindow)
{
    for (ZelUint32 s : {1u, 2u, 3u}) Receive(s);
    EXPECT_TRUE(Receive(7));
    EXPECT_EQ(Intervals(), (std::vector<Interval>{{1, 3, 1 * kMs}, {4, 4, 4 * kMs}}));
    EXPECT_EQ(Window(), (std::vector<std::int64_t>{-5, -6, 7}));
    // 5 fills the front hole and settles; 6 stays the front hole.
    EXPECT_FALSE(Receive(5));
    EXPECT_EQ(Window(), (std::vector<std::int64_t>{-6, 7}));
    EXPECT_EQ(t.beforeRecent.seq, 5u);
    EXPECT_FALSE(Receive(6));
    EXPECT_TRUE(Window().empty());
    EXPECT_EQ(t.beforeRecent.seq, 7u);
    EXPECT_EQ(Intervals().back(), (Interval{4, 7, 4 * kMs}));
}

TEST_F(LossEventTrackerTest, LossesWithinTheRoundTripTimeJoinTheOpenEvent)
{
    struct Case {
        const char *name;
        ZelUint32 rtt;      // us, carried by every packet
        bool secondOpens;   // the loss of 14 (at 14 ms) against the event begun at 4 ms
    } const cases[] = {
        {"10 ms later is within an rtt of 10 ms", 10000, false},
        {"10 ms later is past an rtt of 9.999 ms", 9999, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLossEventTrackerReset(&t);
        for (ZelUint32 s : {1u, 2u, 3u}) Receive(s, c.rtt);
        EXPECT_TRUE(Receive(7, c.rtt));
        for (ZelUint32 s = 8; s <= 13; ++s) EXPECT_FALSE(Receive(s, c.rtt));
        EXPECT_EQ(Receive(17, c.rtt), c.secondOpens);
        if (c.secondOpens)
            EXPECT_EQ(Intervals(), (std::vector<Interval>{{1, 3, 1 * kMs}, {4, 13, 4 * kMs}, {14, 14, 14 * kMs}}));
        else
            EXPECT_EQ(Intervals(), (std::vector<Interval>{{1, 3, 1 * kMs}, {4, 14, 4 * kMs}}));
    }
}

TEST_F(LossEventTrackerTest, RateIsTheInverseOfTheWeightedAverageInterval)
{
    // Closed interval of 100 (0..99), open one of 50 (100 lost, up to 149).
    for (ZelUint32 s = 0; s < 100; ++s) Receive(s);
    for (ZelUint32 s = 101; s < 150; ++s) Receive(s);
    ASSERT_EQ(Intervals().size(), 2u);
    EXPECT_EQ(Intervals()[0].end - Intervals()[0].start + 1, 100u);
    EXPECT_EQ(Intervals()[1].end - Intervals()[1].start + 1, 50u);
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), ZelUint32((10ull << 32) / 1000));

    // Nine events and more: the ring keeps 9 intervals and the rate weighs 8 pairs of them.
    ZelLossEventTrackerReset(&t);
    ZelUint32 s = 0;
    Receive(s);
    for (int event = 0; event < 12; ++event) {
        s += 2; // one lost number per event, 100 ms apart with an rtt of 10 ms
        for (ZelUint32 k = 0; k < 10; ++k, ++s) Receive(s, 10000, ZelTime(s) * 100 * kMs);
    }
    EXPECT_EQ(t.numIntervals, 9u);
    // Every interval after the first is 11 long (the lost number and the 10 behind it); the
    // open one has had its 10 received ones and the three behind the last loss are settled.
    std::uint64_t i0 = 0, i1 = 0, w = 0;
    const ZelUint32 weights[] = {10, 10, 10, 10, 8, 6, 4, 2};
    const std::vector<Interval> iv = Intervals();
    for (int k = 0; k < 8; ++k) {
        i0 += weights[k] * (iv[8 - k].end - iv[8 - k].start + 1);
        i1 += weights[k] * (iv[7 - k].end - iv[7 - k].start + 1);
        w += weights[k];
    }
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), ZelUint32((w << 32) / std::max(i0, i1)));
    EXPECT_EQ(iv[4].end - iv[4].start + 1, 11u);
}

TEST_F(LossEventTrackerTest, RepeatedAndLatePacketsAreIgnored)
{
    for (ZelUint32 s : {1u, 2u, 3u, 5u, 6u, 8u}) Receive(s);
    const std::vector<Interval> intervals = Intervals();
    const std::vector<std::int64_t> window = Window();
    ZelLogCapture log("all");
    for (ZelUint32 s : {3u, 1u, 4u, 8u}) { // settled, settled, 4 lost (3 or more behind 8), in the window twice
        SCOPED_TRACE(s);
        EXPECT_FALSE(Receive(s));
        EXPECT_EQ(Intervals(), intervals);
        EXPECT_EQ(Window(), window);
    }
    EXPECT_EQ(log.Count("ignoring out-of-order or duplicate packet"), 3u); // the duplicate in the window is silent
}

// The losses of a jump, one at a time, as the loss step takes them: the reference a jump must match.
std::vector<Interval> WalkLosses(std::vector<Interval> intervals, ZelUint32 rtt, ZelUint32 eventRtt, ZelUint32 beforeSeq,
                                 ZelTime beforeTime, ZelUint32 firstLost, ZelUint32 lastLost, ZelUint32 afterSeq,
                                 ZelTime afterTime)
{
    for (ZelUint32 i = firstLost; i <= lastLost; ++i) {
        const ZelTime time = beforeTime + (afterTime - beforeTime) * ZelTime(i - beforeSeq) / ZelTime(afterSeq - beforeSeq);
        if (intervals.size() <= 1 || time > intervals.back().startTime + ZelTime(eventRtt) * 1000) {
            intervals.push_back({i, i, time});
            eventRtt = rtt;
        } else {
            intervals.back().end = i;
        }
    }
    if (intervals.size() > 9) intervals.erase(intervals.begin(), intervals.end() - 9);
    return intervals;
}

TEST_F(LossEventTrackerTest, LongJumpsGiveWhatAWalkGives)
{
    struct Case {
        const char *name;
        bool windowOpen; // a hole waits in the window when the jump comes
        ZelUint32 jump;
        ZelUint32 rtt;
        ZelTime span; // arrival time of the jump's packet after the last settled one
    } const cases[] = {
        {"from a settled state, events of 1000 numbers", false, 70000, 1000, 70 * kMs},
        {"from a waiting hole, events of 1000 numbers", true, 70000, 1000, 70 * kMs},
        {"every number an event", false, 5000, 0, 5000 * kMs},
        {"one event for all", true, 1u << 22, 4000000, 3 * kMs},
        {"time going back", false, 2000, 1, -5 * kMs},
        {"the longest jump from a settled state", false, (1u << 23) - 1, 50000, 1000 * kMs},
        {"the longest jump past a waiting hole", true, (1u << 23) - 3, 50000, 1000 * kMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLossEventTrackerReset(&t);
        ZelLogCapture log("all");
        const ZelTime base = 1000 * kMs;
        for (ZelUint32 s = 0; s < 3; ++s) Receive(s, c.rtt, base + ZelTime(s));
        ZelUint32 from = 2;
        if (c.windowOpen) {
            Receive(4, c.rtt, base + 4); // 3 waits as a hole
            ASSERT_EQ(Window(), (std::vector<std::int64_t>{-3, 4}));
            from = 4;
        }
        const std::vector<Interval> before = Intervals();
        const ZelUint32 target = (from + c.jump) % (1u << 24);
        const ZelTime arrival = base + (c.windowOpen ? 4 : 2) + c.span;
        EXPECT_TRUE(Receive(target, c.rtt, arrival));
        std::vector<Interval> expected;
        if (c.windowOpen) {
            // 3 leaves first, against 4, the received packet after it; 4 settles; then 5 and on
            // are lost against the jump's packet.
            expected = WalkLosses(before, c.rtt, c.rtt, 2, base + 2, 3, 3, 4, base + 4);
            expected.back().end = 4;
            expected = WalkLosses(expected, c.rtt, c.rtt, 4, base + 4, 5, from + c.jump - 3, from + c.jump, arrival);
        } else
            expected = WalkLosses(before, c.rtt, c.rtt, 2, base + 2, 3, from + c.jump - 3, from + c.jump, arrival);
        EXPECT_EQ(Intervals(), expected);
        EXPECT_EQ(Window(), (std::vector<std::int64_t>{-std::int64_t(target - 2), -std::int64_t(target - 1), target}));
        EXPECT_EQ(log.Count("Session sequence number gap of"), c.jump >= 65536 ? 1u : 0u);
        // Filling the two holes settles everything.
        Receive(target - 2, c.rtt, arrival);
        Receive(target - 1, c.rtt, arrival);
        EXPECT_TRUE(Window().empty());
        EXPECT_EQ(Intervals().back().end, target);
    }
}

TEST_F(LossEventTrackerTest, SequenceNumbersWrap)
{
    const ZelUint32 top = (1u << 24) - 2;
    for (ZelUint32 s : {top, top + 1}) Receive(s);
    for (ZelUint32 s : {0u, 2u, 3u, 4u}) Receive(s); // 1 is lost once 4 arrives
    ASSERT_EQ(Intervals().size(), 2u);
    EXPECT_EQ(Intervals()[0], (Interval{top, 0, ZelTime(top) * kMs}));
    EXPECT_EQ(Intervals()[1].start, 1u);
    EXPECT_EQ(Intervals()[1].end, 4u);
}

} // namespace losseventtracker_test
