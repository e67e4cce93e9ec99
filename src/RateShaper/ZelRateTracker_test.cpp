// The rate, clock-rate and frame-rate trackers, fed with explicit times: windows and buckets,
// the readers, lazy construction under refused allocations, and their log records.
#include "RateShaper/ZelRateTracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "RateShaper/ZelClockRateTracker.h"
#include "RateShaper/ZelFrameRateTracker.h"
#include "RateShaper/ZelRateShaperModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace ratetracker_test {

constexpr ZelTime kMs = 1000000;
constexpr ZelTime kSecond = 1000 * kMs;
// A start far from 0, so that no time below is negative or special.
constexpr ZelTime kT0 = 1000 * kSecond;

// The module up (log categories, module mutexes) for each test.
class TrackerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelRateShaperInitialize()); }
    void TearDown() override { ZelRateShaperUninitialize(); }
    ZelLedgerAllocator ledger;
};

TEST_F(TrackerTest, RateOfAThousandBitsEveryTenMilliseconds)
{
    ZelRateTracker t;
    ZelRateTrackerConstruct(&t, kSecond, ledger);
    EXPECT_EQ(ledger.allocations(), 0u); // nothing until the first update
    ZelTime now = kT0;
    std::vector<ZelUint> rates;
    for (int i = 0; i < 300; ++i, now += 10 * kMs) {
        const ZelUint rate = ZelRateTrackerUpdateAndGetRate(&t, 1000, now);
        if (now - kT0 > kSecond) rates.push_back(rate);
    }
    ASSERT_FALSE(rates.empty());
    for (ZelUint rate : rates) {
        EXPECT_GE(rate, 99000u);
        EXPECT_LE(rate, 101000u);
    }
    // Three samples per 20-ms bucket.
    EXPECT_EQ(t.sampleBucket[t.headIdx].numSamples, 3u);
    EXPECT_EQ(ZelRateTrackerGetAverageWithTime(&t, now), 1000u);
    EXPECT_EQ(ledger.allocations(), 1u);

    // 1.5 s without samples: the newest bucket has left the window, everything is cleared.
    // An update of 0 records nothing but still cleans up and reports.
    const ZelTime later = now + 1500 * kMs;
    EXPECT_EQ(ZelRateTrackerUpdateAndGetRate(&t, 0, later), 0u);
    EXPECT_EQ(t.bucketCount, 0u);
    EXPECT_EQ(t.sampleCount, 0u);
    EXPECT_EQ(ZelRateTrackerGetAverageWithTime(&t, later), 0u);
    ZelRateTrackerDestruct(&t);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(TrackerTest, BucketsTheReadersAndTheWholeWindowAsDenominator)
{
    struct Sample {
        ZelUint amount;
        ZelTime at; // ms after kT0
    };
    const struct {
        const char *name;
        std::vector<Sample> samples;
        ZelTime readAt; // ms after kT0
        ZelUint rate, average, maximum, buckets;
    } cases[] = {
        // 1-second window: buckets are 20 ms wide; a new one starts more than 20 ms after the last start.
        {"one sample", {{500, 0}}, 0, 500, 500, 0, 1},
        {"shared bucket: the maximum skips the newest", {{100, 0}, {300, 20}}, 20, 400, 200, 0, 1},
        {"two buckets", {{100, 0}, {300, 21}}, 21, 400, 200, 100, 2},
        {"zero amounts record nothing", {{0, 0}, {200, 5}, {0, 50}}, 50, 200, 200, 0, 1},
        {"the oldest bucket ages out", {{100, 0}, {300, 500}, {700, 1000}}, 1001, 1000, 500, 300, 2},
        {"the rate counts the whole window", {{1000, 0}, {1000, 100}}, 100, 2000, 1000, 1000, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelRateTracker t;
        ZelRateTrackerConstruct(&t, kSecond, ledger);
        for (const Sample &s : c.samples) EXPECT_EQ(ZelRateTrackerUpdate(&t, s.amount, kT0 + s.at * kMs), 0u);
        const ZelTime at = kT0 + c.readAt * kMs;
        EXPECT_EQ(ZelRateTrackerGetRateWithTime(&t, at), c.rate);
        EXPECT_EQ(ZelRateTrackerGetAverageWithTime(&t, at), c.average);
        EXPECT_EQ(ZelRateTrackerGetMaximumWithTime(&t, at), c.maximum);
        EXPECT_EQ(t.bucketCount, c.buckets);
        ZelRateTrackerDestruct(&t);
    }
}

TEST_F(TrackerTest, TheFiftyFirstBucketReusesTheOldest)
{
    // A 10-second window: 200-ms buckets. 51 samples 201 ms apart fill 51 buckets within 10.25 s.
    ZelRateTracker t;
    ZelRateTrackerConstruct(&t, 10 * kSecond, ledger);
    for (ZelUint i = 0; i < 50; ++i) ZelRateTrackerUpdate(&t, i + 1, kT0 + i * 201 * kMs);
    EXPECT_EQ(t.bucketCount, 50u);
    EXPECT_EQ(t.total, 50u * 51 / 2);
    ZelRateTrackerUpdate(&t, 1000, kT0 + 50 * 201 * kMs);
    EXPECT_EQ(t.bucketCount, 50u);
    EXPECT_EQ(t.total, 50u * 51 / 2 - 1 + 1000); // the first sample (1) left at once
    EXPECT_EQ(t.sampleCount, 50u);
    EXPECT_EQ(t.tailIdx, 0u);
    EXPECT_EQ(t.headIdx, 1u);
    ZelRateTrackerReset(&t);
    EXPECT_EQ(t.bucketCount, 0u);
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&t, kT0), 0u);
    ZelRateTrackerDestruct(&t);
}

TEST_F(TrackerTest, ASampleFromThePastIsLoggedAndStillCounted)
{
    ZelLogCapture capture("INFO@ZelRateTracker");
    ZelRateTracker t;
    ZelRateTrackerConstruct(&t, kSecond, ledger);
    ZelRateTrackerUpdate(&t, 10, kT0);
    ZelRateTrackerUpdate(&t, 10, kT0 - 20 * kMs); // one bucket width back: not reported
    EXPECT_EQ(capture.Count("Time has gone backwards"), 0u);
    // Measured from the latest sample's time, which the one above moved back.
    ZelRateTrackerUpdate(&t, 10, kT0 - 41 * kMs - 250000);
    EXPECT_EQ(capture.Count("Time has gone backwards by 21.250 ms"), 1u);
    EXPECT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(t.bucketCount, 1u);
    EXPECT_EQ(t.sampleCount, 3u);
    ZelRateTrackerDestruct(&t);
}

TEST_F(TrackerTest, RefusedBucketsLeaveTheTrackerUnconstructedUntilALaterUpdate)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelRateTracker t;
        ZelRateTrackerConstruct(&t, kSecond, l);
        const ZelUint first = ZelRateTrackerUpdateAndGetRate(&t, 1000, kT0);
        if (l.refusals() != 0) {
            EXPECT_EQ(first, 0u);
            EXPECT_FALSE(t.constructed);
            EXPECT_EQ(ZelRateTrackerGetRateWithTime(&t, kT0), 0u);
            l.refuseNone();
            EXPECT_EQ(ZelRateTrackerUpdateAndGetRate(&t, 1000, kT0), 1000u);
        } else {
            EXPECT_EQ(first, 1000u);
        }
        ZelRateTrackerDestruct(&t);
    });
    EXPECT_EQ(rounds, 1u);

    // A tracker whose destruction began is never constructed again.
    ZelRateTracker t;
    ZelRateTrackerConstruct(&t, kSecond, ledger);
    ZelRateTrackerDestruct(&t);
    EXPECT_EQ(ZelRateTrackerUpdateAndGetRate(&t, 1000, kT0), 0u);
    EXPECT_EQ(ledger.allocations(), 0u);
}

TEST_F(TrackerTest, ClockRateEstimates)
{
    const struct {
        const char *name;
        ZelUint history;
        ZelUint ticksPerSecond;
        int samples;
    } cases[] = {
        {"90 kHz video clock", 4, 90000, 10},
        {"48 kHz audio clock, fewer samples than the history", 32, 48000, 5},
        // Fifty contributions of 10^8 overflow a 32-bit sum; the estimate holds.
        {"100 MHz clock", 50, 100000000, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelClockRateTracker t;
        ZelClockRateTrackerConstruct(&t, c.history, ledger);
        EXPECT_EQ(ZelClockRateTrackerGetRate(&t, 0, kT0), 0u);
        ZelUint ts = 0xFFFF0000; // wraps on the way
        ZelTime now = kT0;
        for (int i = 0; i < c.samples; ++i, now += 20 * kMs, ts += c.ticksPerSecond / 50)
            ASSERT_TRUE(ZelClockRateTrackerUpdate(&t, ts, now));
        EXPECT_EQ(ZelClockRateTrackerGetCount(&t), std::min<ZelUint>(c.history, ZelUint(c.samples)));
        EXPECT_EQ(ZelClockRateTrackerGetRate(&t, ts, now), c.ticksPerSecond);
        ZelClockRateTrackerReset(&t);
        EXPECT_EQ(ZelClockRateTrackerGetCount(&t), 0u);
        EXPECT_EQ(ZelClockRateTrackerGetRate(&t, ts, now), 0u);
        ZelClockRateTrackerDestruct(&t);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(TrackerTest, ClockRateSamplesAtTheSameTimeAreLeftOutWithAWarning)
{
    ZelLogCapture capture("WARNING@ZelRateTracker");
    ZelClockRateTracker t;
    ZelClockRateTrackerConstruct(&t, 8, ledger);
    ZelClockRateTrackerUpdate(&t, 1000, kT0);
    ZelClockRateTrackerUpdate(&t, 10000, kT0 + 100 * kMs);
    // The observation at the second sample's time: only the first contributes.
    EXPECT_EQ(ZelClockRateTrackerGetRate(&t, 10010, kT0 + 100 * kMs), 90100u);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].message,
              "Clock rate tracker previous sample 10000 and current sample 10010 are both at monotonic time "
              "1000.100000000 -- time resolution problem?");
    // The same timestamp at the same time is no resolution problem.
    EXPECT_EQ(ZelClockRateTrackerGetRate(&t, 10000, kT0 + 100 * kMs), 90000u);
    EXPECT_EQ(capture.records.size(), 1u);
    ZelClockRateTrackerDestruct(&t);
}

TEST_F(TrackerTest, ClockRateStorageRefusedDropsOnlyTheNewSample)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelClockRateTracker t;
        ZelClockRateTrackerConstruct(&t, 100, l);
        // 31 samples fill 32 slots (one stays free); the 32nd doubles the ring.
        ZelUint stored = 0;
        for (ZelUint i = 0; i < 40; ++i) stored += ZelClockRateTrackerUpdate(&t, i * 900, kT0 + i * 10 * kMs);
        EXPECT_EQ(ZelClockRateTrackerGetCount(&t), stored);
        if (stored > 1) { EXPECT_EQ(ZelClockRateTrackerGetRate(&t, 40 * 900, kT0 + 400 * kMs), 90000u); }
        ZelClockRateTrackerDestruct(&t);
    });
    EXPECT_EQ(rounds, 2u);
}

TEST_F(TrackerTest, FrameRateOverTheLastSecond)
{
    ZelFrameRateTracker t;
    ASSERT_NE(ZelFrameRateTrackerConstruct(&t, ledger), nullptr);
    // 121 distinct frames within a second: 120 stay, the oldest overwritten.
    for (ZelUint id = 0; id < 121; ++id) EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&t, id, kT0 + id * 5 * kMs));
    EXPECT_EQ(t.count, 120u);
    EXPECT_EQ(t.entries[t.headIdx].frameId, 1u);
    EXPECT_EQ(ZelFrameRateTrackerCleanUp_(&t, kT0 + 600 * kMs), 120u);
    // Frames 1 to 40 (seen up to 200 ms) are now more than a second old.
    EXPECT_EQ(ZelFrameRateTrackerCleanUp_(&t, kT0 + 1201 * kMs), 80u);

    // A frame seen twice counts once.
    {
        ZelLogCapture capture("DEBUG@ZelFrameRateTracker");
        EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&t, 120, kT0 + 1202 * kMs));
        EXPECT_EQ(capture.Count("FrameRate Buffer update: frame [120] was found in the buffer, not added"), 1u);
    }
    EXPECT_EQ(t.count, 80u);
    // 1.5 s of silence: nothing left.
    EXPECT_EQ(ZelFrameRateTrackerCleanUp_(&t, kT0 + 605 * kMs + 1500 * kMs), 0u);
    EXPECT_EQ(t.count, 0u);
    ZelFrameRateTrackerDestruct(&t);
    EXPECT_EQ(ledger.outstanding(), 0u);

    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelFrameRateTracker f;
        if (ZelFrameRateTrackerConstruct(&f, l) != nullptr) ZelFrameRateTrackerDestruct(&f);
    });
    EXPECT_EQ(rounds, 1u);
}

TEST_F(TrackerTest, ReadersWithoutATimeUseTheMonotonicClock)
{
    zeltest::VirtualClock clock;
    ZelRateTracker t;
    ZelRateTrackerConstruct(&t, kSecond, ledger);
    ZelRateTrackerUpdate(&t, 5000, clock.Now());
    EXPECT_EQ(ZelRateTrackerGetRate(&t), 5000u);
    clock.Advance(1500 * kMs);
    EXPECT_EQ(ZelRateTrackerGetRate(&t), 0u);
    ZelRateTrackerDestruct(&t);

    ZelFrameRateTracker f;
    ASSERT_NE(ZelFrameRateTrackerConstruct(&f, ledger), nullptr);
    for (ZelUint id = 0; id < 30; ++id) {
        ZelFrameRateTrackerUpdate(&f, id);
        clock.Advance(33 * kMs);
    }
    EXPECT_EQ(ZelFrameRateTrackerGetFrameRate(&f), 30u);
    clock.Advance(1500 * kMs);
    EXPECT_EQ(ZelFrameRateTrackerGetFrameRate(&f), 0u);
    ZelFrameRateTrackerDestruct(&f);
}

} // namespace ratetracker_test
