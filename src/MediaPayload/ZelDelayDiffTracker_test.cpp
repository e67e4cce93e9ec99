// The delay-difference tracker: head-of-line blocking of a source type begun by a jump of its
// consecutive delay and ended by settled delays, real congestion or a pause; only the dominant
// source type feeds the averages; packets too close, too late out of the system or too early for
// a calculation; the clamp of large differences; the history's growth under refused allocations.
#include "MediaPayload/ZelDelayDiffTracker.h"

#include <gtest/gtest.h>

#include <string>

#include "MediaPayload/ZelMediaPayload.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace delaydifftracker_test {

constexpr ZelTime kMs = 1000000;
constexpr ZelTime kNone = ZEL_DELAY_DIFF_TRACKER_NoTime;

class DelayDiffTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelMediaPayloadInitialize());
        ASSERT_NE(ZelDelayDiffTrackerConstruct(&t, ledger), nullptr);
    }
    void TearDown() override
    {
        ZelDelayDiffTrackerDestruct(&t);
        ZelMediaPayloadUninitialize();
    }
    // A packet of a type sent at sendMs and arriving at arrivalMs (both from a base of 10 s).
    bool Feed(ZelUint type, ZelTime sendMs, ZelTime arrivalMs, ZelTime rtt = 100 * kMs, ZelTime systemReceive = kNone)
    {
        return ZelDelayDiffTrackerDetectHOLB_(&t, static_cast<ZelUint32>((10000 + sendMs) * 1000), "conn", (10000 + arrivalMs) * kMs,
                                              systemReceive, type, rtt);
    }
    ZelLedgerAllocator ledger;
    ZelDelayDiffTracker t;
};

TEST_F(DelayDiffTrackerTest, HeadOfLineBlockingBeginsAndEnds)
{
    struct Case {
        const char *name;
        ZelTime delays[3];   // consecutive delay differences (ms) of the packets after the jump
        bool blockedAfter;   // the type is still blocked after them
        const char *log;
    } const cases[] = {
        {"settled delays end it", {-3, 0, 0}, false, "[conn]: HOLB[src1] recovered: # of discarded packets = 1"},
        {"two delayed packets end it as congestion", {10, 10, 0}, false,
         "[conn]: HOLB[src1] recovering since this might be real congestion: # of discarded packets = 1"},
        {"packets arriving together stay set aside", {-20, -20, -20}, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelDelayDiffTrackerReset(&t);
        ZelLogCapture log("all");
        ZelTime send = 0, arrival = 0;
        for (int i = 0; i < 3; ++i, send += 20, arrival += 20) Feed(1, send, arrival);
        // 300 ms later than the send spacing, with an rtt of 100 ms (threshold 200 ms).
        const ZelUint32 before = t.rateWindows[1].total;
        EXPECT_FALSE(Feed(1, send, arrival + 300));
        EXPECT_EQ(log.Count("[conn]: potential HOLB[src1]: dd = 300 ms, thresh = 200 ms"), 1u);
        EXPECT_EQ(t.holbDiscarded[1], 1u);
        EXPECT_EQ(t.rateWindows[1].total, before); // set aside
        arrival += 300;
        for (ZelTime d : c.delays) {
            send += 20;
            arrival += 20 + d;
            Feed(1, send, arrival);
        }
        EXPECT_EQ(t.holbDiscarded[1] != 0, c.blockedAfter);
        if (c.blockedAfter) EXPECT_EQ(t.holbDiscarded[1], 4u);
        else EXPECT_EQ(log.Count(c.log), 1u);
    }
    // A pause of more than a second of one type clears its block.
    EXPECT_NE(t.holbDiscarded[1], 0u);
    EXPECT_EQ(t.holbDiscarded[0], 0u);
    Feed(1, 10000, 12000);
    EXPECT_EQ(t.holbDiscarded[1], 0u);
    EXPECT_EQ(t.rateWindows[1].total, 1u); // taken again: the window restarts after the pause
}

TEST_F(DelayDiffTrackerTest, OnlyTheDominantTypeFeedsTheAverages)
{
    // Audio every 20 ms, video every 10 ms, for a second: only video packets calculate.
    int audioCalculations = 0, videoCalculations = 0;
    for (ZelTime ms = 0; ms < 1000; ms += 10) {
        if (ms % 20 == 0) audioCalculations += Feed(0, ms, ms);
        videoCalculations += Feed(1, ms, ms + 1);
    }
    EXPECT_EQ(audioCalculations, 0);
    EXPECT_GT(videoCalculations, 50);
    // Video stops: audio takes over once video's count in the last second is no longer higher.
    ZelTime firstAudio = -1;
    for (ZelTime ms = 1000; ms < 2500 && firstAudio < 0; ms += 20)
        if (Feed(0, ms, ms) && firstAudio < 0) firstAudio = ms;
    ASSERT_GE(firstAudio, 0);
    EXPECT_GT(firstAudio, 1400); // more audio than video in the window only after about 0.5 s
    EXPECT_LT(firstAudio, 2200);
    EXPECT_GE(t.rateWindows[0].total, t.rateWindows[1].total);
}

TEST_F(DelayDiffTrackerTest, PacketsThatDoNotEnterTheHistoryOrCalculate)
{
    ZelLogCapture log("all");
    EXPECT_FALSE(Feed(0, 0, 0));
    // Less than 10 ms after the last kept one: counted, not kept.
    EXPECT_FALSE(Feed(0, 5, 5));
    EXPECT_EQ(t.rateWindows[0].total, 2u);
    EXPECT_EQ(t.historyCount, 1u);
    // 60 ms in the system before it reached us: not used.
    EXPECT_FALSE(Feed(0, 50, 50, 100 * kMs, (10000 + 50 - 60) * kMs));
    EXPECT_EQ(log.Count("Packet discarded due to system delay of 60 ms"), 1u);
    EXPECT_EQ(t.historyCount, 1u);

    // The first four kept packets never calculate, nor does one less than 200 ms after the oldest.
    struct Case {
        ZelTime spacing;
        int firstCalculation; // index of the first packet that calculates
    } const cases[] = {{50, 4}, {40, 5}, {10, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spacing);
        ZelDelayDiffTrackerReset(&t);
        int first = -1;
        for (int i = 0; i < 30 && first < 0; ++i)
            if (Feed(0, i * c.spacing, i * c.spacing)) first = i;
        EXPECT_EQ(first, c.firstCalculation);
    }
}

TEST_F(DelayDiffTrackerTest, AveragesAndTheClampOfLargeDifferences)
{
    for (int i = 0; i < 5; ++i) Feed(0, i * 50, i * 50 + (i == 4 ? 16 : 0));
    // One calculation: dd 16 ms over an arrival span of 216 ms.
    EXPECT_EQ(t.avgDelayDiff, 16 * kMs / 16);
    EXPECT_EQ(t.avgArrivalDiff, (15 * 1000 * kMs + 216 * kMs) / 16);
    ZelLogCapture log("all");
    const ZelInt64 average = t.avgDelayDiff;
    // After a pause of 3 s of arrival (50 ms of send time): a delay difference of 3 s enters as 1 s.
    EXPECT_TRUE(Feed(0, 250, 3250));
    EXPECT_EQ(log.Count("[conn]: Delay difference is too large: dd = 3000000000 ns"), 1u);
    EXPECT_EQ(t.avgDelayDiff, (15 * average + 1000 * kMs) >> 4);
}

TEST_F(DelayDiffTrackerTest, HistoryGrowsAndRefusalsLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelDelayDiffTracker d;
        if (ZelDelayDiffTrackerConstruct(&d, l) == nullptr) return;
        // 80 kept packets within one second of send time: the ring of 32 doubles twice.
        int calculations = 0;
        for (int i = 0; i < 80; ++i)
            calculations += ZelDelayDiffTrackerDetectHOLB_(&d, static_cast<ZelUint32>(i * 12000), "x", ZelTime(i) * 12 * kMs, kNone, 0,
                                                           100 * kMs);
        EXPECT_GT(calculations, 0);
        ZelDelayDiffTrackerDestruct(&d);
    });
    EXPECT_GE(rounds, 3u);
    ZelDelayDiffTracker d;
    ASSERT_NE(ZelDelayDiffTrackerConstruct(&d, ledger), nullptr);
    for (int i = 0; i < 80; ++i)
        ZelDelayDiffTrackerDetectHOLB_(&d, static_cast<ZelUint32>(i * 12000), "x", ZelTime(i) * 12 * kMs, kNone, 0, 100 * kMs);
    EXPECT_EQ(d.historyCount, 80u);
    EXPECT_EQ(d.historyCapacity, 128u);
    ZelDelayDiffTrackerDestruct(&d);
}

} // namespace delaydifftracker_test
