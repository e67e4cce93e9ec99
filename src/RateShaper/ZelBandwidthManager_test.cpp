// The bandwidth manager: categories with and without shapers, source counts that resume and pause
// their shaper, the trackers and the aggregate one, stopping.
#include "RateShaper/ZelBandwidthManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Os/ZelLog.h"
#include "RateShaper/ZelRateShaperModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace bandwidthmanager_test {

// One millisecond in the nanoseconds that ZelTime counts.
constexpr ZelTime kMs = 1000000;

// Tallies the shaper callbacks. The manager gets its address as user data and the static functions
// cast it back, so it has to outlive the manager's use of it.
struct Counts {
    int sent = 0, dropped = 0;
    static ZelBool Send(void *data, void *, ZelUint, ZelUint)
    {
        ++static_cast<Counts *>(data)->sent;
        return true;
    }
    static void Drop(void *data, void *) { ++static_cast<Counts *>(data)->dropped; }
};

// Category 0 disabled, 1 and 2 with queues, as the media session configures them.
void Configure(ZelRateShaperParams params[3])
{
    for (int n = 0; n < 3; ++n) {
        params[n] = ZelRateShaperParams{};
        // Value initialisation leaves zeros here, so every threshold is explicitly set to none.
        for (ZelUint &t : params[n].thresholds) t = ZEL_RATESHAPER_NoThreshold;
        // Gives capacities of 0, 2000 and 4000.
        params[n].capacity = n == 0 ? 0 : 2000 * ZelUint(n);
        params[n].minFrames = 2;
        params[n].thinDelay = 2000;
        params[n].statistics = true;
    }
}

// Sets up the shaper module, the timer manager and then the bandwidth manager, whose shapers use
// both; TearDown goes in reverse. Each test starts with source counts of 0.
class BandwidthManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelRateShaperInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 4, 1, ZelLogCapture::Heap()), nullptr);
        // The callback does nothing because the tests run the timers themselves through the
        // virtual clock.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ZelRateShaperParams params[3];
        Configure(params);
        ASSERT_EQ(ZelBandwidthManagerConstruct(&bm_, ZelLogCapture::Heap(), &tm_, &counts_, Counts::Send, Counts::Drop,
                                               params),
                  &bm_);
    }
    void TearDown() override
    {
        ZelBandwidthManagerDestruct(&bm_);
        ZelTimerManagerDestruct(&tm_);
        ZelRateShaperUninitialize();
    }

    zeltest::VirtualClock clock_;
    ZelTimerManager tm_;
    ZelBandwidthManager bm_;
    Counts counts_;
};

TEST_F(BandwidthManagerTest, ADisabledCategoryAcceptsCallsAndQueuesNothing)
{
    // This is the shaper's flag. The category's own constructed flag is true, so the increment
    // below does reach ZelRateShaperResume with a disabled shaper.
    EXPECT_FALSE(ZelBandwidthManagerGetRateShaper(&bm_, 0)->shaper.constructed);
    EXPECT_FALSE(ZelBandwidthManagerFeed(&bm_, 0, &counts_, 100, 1, 1, ZEL_RATESHAPER_QUEUE_Normal, 0, 1));
    // The refused feed must not have started the shaper's timer either.
    EXPECT_FALSE(ZelTimerPending(&bm_.categories[0].shaper.timer));
    ZelBandwidthManagerIncrementCount(&bm_, 0, 1);
    EXPECT_EQ(ZelBandwidthManagerGetQueueDelay(&bm_, 0, ZEL_RATESHAPER_QUEUE_Normal, 0, 0, clock_.Now()), 0u);
    // The enabled ones are named by their category.
    EXPECT_STREQ(bm_.categories[1].shaper.typeTag, "[L]");
    EXPECT_STREQ(bm_.categories[2].shaper.typeTag, "[H]");
    // The prefix keeps "[H]" because the category index is passed along with the new name.
    ZelBandwidthManagerSetName(&bm_, 2, "Non-int Video");
    EXPECT_STREQ(bm_.categories[2].shaper.logPrefix, "[H] Non-int Video : ");
}

TEST_F(BandwidthManagerTest, SourceCountsResumeAndPauseTheShaper)
{
    ZelRateShaper *s = &bm_.categories[1].shaper;
    // The drop level serves as a probe: a resume sets it to 8, so a 5 written by hand that is
    // still there afterwards shows that no resume took place.
    s->dropLevel = 5;
    ZelBandwidthManagerIncrementCount(&bm_, 1, 2); // 0 -> 2: resumes once
    EXPECT_EQ(s->dropLevel, 8u);
    s->dropLevel = 5;
    ZelBandwidthManagerIncrementCount(&bm_, 1, 1); // 2 -> 3: no resume
    EXPECT_EQ(s->dropLevel, 5u);
    // 3 less 2 leaves one source, so the shaper has to keep running and take the packet below.
    ZelBandwidthManagerDecrementCount(&bm_, 1, 2);
    EXPECT_FALSE(s->stopped);
    EXPECT_TRUE(ZelBandwidthManagerFeed(&bm_, 1, &counts_, 100, 1, 1, ZEL_RATESHAPER_QUEUE_Normal, 0, 1));
    ZelBandwidthManagerDecrementCount(&bm_, 1, 1); // the last source goes: paused
    EXPECT_TRUE(s->stopped);
    // The pause itself only marks the shaper stopped. The packet comes back through the drop
    // callback when the timer next runs, so virtual time has to pass before the count is checked.
    clock_.RunFor(&tm_, 10 * kMs); // the next run hands the queued packet back
    EXPECT_EQ(counts_.dropped, 1);
    ZelLogCapture log("WARNING@ZelBandwidthManager");
    // The count is already 0, which gives the warning and leaves it at 0 instead of wrapping
    // round.
    ZelBandwidthManagerDecrementCount(&bm_, 1, 1);
    EXPECT_EQ(log.Count("Source count mismatch: count 0, num 1"), 1u);
    EXPECT_EQ(bm_.categories[1].count, 0u);
    // A decrement larger than the count leaves none.
    ZelBandwidthManagerIncrementCount(&bm_, 1, 1);
    ZelBandwidthManagerDecrementCount(&bm_, 1, 5);
    EXPECT_EQ(bm_.categories[1].count, 0u);
    EXPECT_TRUE(s->stopped);
    // Brings the count above 0 first, so that the 0 checked below is the work of the reset.
    ZelBandwidthManagerIncrementCount(&bm_, 1, 1);
    ZelBandwidthManagerResetCount(&bm_, 1);
    EXPECT_EQ(bm_.categories[1].count, 0u);
    EXPECT_TRUE(s->stopped);
}

TEST_F(BandwidthManagerTest, RatesGoToTheCategoryTrackerOrTheAggregate)
{
    const ZelTime now = clock_.Now();
    ZelBandwidthManagerUpdateRate(&bm_, 1, 0, 1000, now);
    // Category 3 and, in the next call, tracker 6 are each one past the end, so both amounts go to
    // the aggregate: 2000 + 3000 = 5000.
    ZelBandwidthManagerUpdateRate(&bm_, 3, 0, 2000, now);
    ZelBandwidthManagerUpdateRate(&bm_, 1, 6, 3000, now);
    // The trackers span one second, so 1000 counted within it reads as a rate of 1000.
    EXPECT_EQ(ZelBandwidthManagerGetRate(&bm_, 1, 0, now), 1000u);
    EXPECT_EQ(ZelBandwidthManagerGetRate(&bm_, 2, 0, now), 0u);
    EXPECT_EQ(ZelBandwidthManagerGetRate(&bm_, 3, 0, now), 5000u);
    // Another pair out of range reads the same aggregate, even though category 0 is valid.
    EXPECT_EQ(ZelBandwidthManagerGetRate(&bm_, 0, 9, now), 5000u);

    ZelBandwidthManagerSetAvailableBandwidth(&bm_, 1, 2000000);
    EXPECT_EQ(ZelBandwidthManagerGetAvailableBandwidth(&bm_, 1), 2000000u);
    ZelBandwidthManagerStop(&bm_);
    ZelBandwidthManagerUpdateRate(&bm_, 1, 0, 1000, now);
    // The same tracker read 1000 before the stop; the flag hides its samples.
    EXPECT_EQ(ZelBandwidthManagerGetRate(&bm_, 1, 0, now), 0u);
    EXPECT_TRUE(bm_.categories[1].shaper.stopped);
    EXPECT_FALSE(ZelBandwidthManagerFeed(&bm_, 1, &counts_, 100, 1, 1, ZEL_RATESHAPER_QUEUE_Normal, 0, 1));
}

// Feeds nine packets of source 4, one for each pair of queue and drop category. Drop category 0
// survives in each of the three queues, so 9 - 3 = 6 are erased.
TEST_F(BandwidthManagerTest, ErasingASourceCoversEveryQueueFromCategoryOne)
{
    ZelBandwidthManagerIncrementCount(&bm_, 2, 1);
    for (ZelUint queue = 0; queue < 3; ++queue) {
        for (ZelUint category = 0; category < 3; ++category) {
            // Numbers the packets 1 to 9 without repeats: queue 2 with drop category 1 gives 2 * 3
            // + 1 + 1 = 8.
            ASSERT_TRUE(ZelBandwidthManagerFeed(&bm_, 2, &counts_, 100, 1, ZelUint16(queue * 3 + category + 1), queue,
                                                category, 4));
        }
    }
    EXPECT_EQ(ZelBandwidthManagerEraseSource(&bm_, 2, 4, 0, 0), 6u);
}

// The queues' rings come with their first packets: the refusals run through the construction
// and a first feed of each shaping category.
TEST(BandwidthManagerRefusal, EveryFailureOfConstructionOrFirstFeedGivesEverythingBack)
{
    ASSERT_TRUE(ZelRateShaperInitialize());
    zeltest::VirtualClock clock;
    ZelTimerManager tm;
    // Uses the heap and not the ledger, so the timer manager's own allocations are never among
    // those refused.
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 4, 1, ZelLogCapture::Heap()), nullptr);
    // The feeds start the shapers' timers; nobody runs the manager.
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    ZelRateShaperParams params[3];
    Configure(params);
    Counts counts;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelBandwidthManager bm;
        // Returns without Destruct, since a failed construction has already released what it took.
        if (ZelBandwidthManagerConstruct(&bm, ledger, &tm, &counts, Counts::Send, Counts::Drop, params) == nullptr) return;
        ZelBandwidthManagerUpdateRate(&bm, 1, 0, 100, clock.Now());
        // The results are ignored because a feed may fail when its allocation is refused. Destruct
        // has to give everything back either way.
        for (ZelUint category = 1; category < 3; ++category)
            ZelBandwidthManagerFeed(&bm, category, &counts, 100, 1, 1, ZEL_RATESHAPER_QUEUE_Normal, 0, 1);
        ZelBandwidthManagerDestruct(&bm);
    });
    // Guards against a run in which hardly any allocation was put to the test.
    EXPECT_GE(rounds, 4u);
    ZelTimerManagerDestruct(&tm);
    ZelRateShaperUninitialize();
}

} // namespace bandwidthmanager_test
