// The rate shaper's module: a failing entry leaves nothing up, the trackers' modules come up
// under it, and its ten categories read as registered.
#include "RateShaper/ZelRateShaperModule.h"

#include <gtest/gtest.h>

#include "Os/ZelLog.h"
#include "RateShaper/ZelFrameRateTracker.h"
#include "RateShaper/ZelRateTracker.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"

namespace rateshapermodule_test {

TEST(ZelRateShaperModule, AFailingEntryLeavesNothingUpAndCountingKeepsItUp)
{
    // Taken before the first initialise, so the module must be down when this test starts; both
    // later comparisons rest on it.
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    const int refused = zeltest::ForEachRefusedEntry(ZelRateShaperInitialize, ZelRateShaperUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        EXPECT_EQ(ZelRateShaperGetStatisticsMutex(), nullptr);
    });
    // The table has four entries, so at least four refusals are due. The bound also catches a loop
    // that never ran, whose checks would pass unnoticed.
    EXPECT_GE(refused, 4);

    ASSERT_TRUE(ZelRateShaperInitialize());
    ASSERT_TRUE(ZelRateShaperInitialize());
    // Two initialises and one uninitialise leave the count at 1, so the mutex must still be there.
    ZelRateShaperUninitialize();
    EXPECT_NE(ZelRateShaperGetStatisticsMutex(), nullptr);
    // The indexes are copied by value, so this array must be built while the module is up. The
    // last four rows belong to lower modules and show that the table brought them up too.
    const struct {
        ZelInt index;
        const char *name, *description;
    } categories[] = {
        {zelRateShaperLogCategory, "ZelRateShaper", "Tx bit rate shaper"},
        {zelRateShaperSendLogCategory, "ZelRateShaperSend", "Packets sent by bit rate shaper"},
        {zelRateShaperDropLogCategory, "ZelRateShaperDrop", "Packets dropped by bit rate shaper"},
        {zelRateShaperCleanLogCategory, "ZelRateShaperClean", "Packets cleaned from rate shaper queue"},
        {zelRateShaperFeedLogCategory, "ZelRateShaperFeed", "Packets fed to the rate shaper"},
        {zelRateShaperTimerLogCategory, "ZelRateShaperTimer", "Rate Shaper timer"},
        {zelRateShaperWatchLogCategory, "ZelRateShaperWatch", "Rate Shaper watch for bandwidth change"},
        {zelRateShaperSeqNumLogCategory, "ZelRateShaperSeqNum", "Sequence number tracking"},
        {zelRateShaperThreshLogCategory, "ZelRateShaperThresh", "Thresholds registered by user"},
        {zelRateShaperDelayStatsLogCategory, "ZelRateShaperDelayStats", "Delay statistics"},
        {zelRateTrackerLogCategory, "ZelRateTracker", "Rate tracker and calculator"},
        {zelBandwidthManagerLogCategory, "ZelBandwidthManager", "Bandwidth Manager"},
        {zelFrameRateTrackerLogCategory, "ZelFrameRateTracker", "Frame rate tracker and calculator"},
        {zelFrameTrackerLogCategory, "ZelFrameTracker", "Tracker of relayed/dropped frames"},
    };
    // Checks both directions, name to index and index to description. If the Send and Drop
    // pointers were swapped in kCategories, looking up "ZelRateShaperSend" would give the index
    // held by the Drop variable and fail here.
    for (const auto &c : categories) {
        EXPECT_EQ(ZelLogCategoryFind(c.name), c.index) << c.name;
        EXPECT_STREQ(ZelLogCategoryGetDescription(c.index), c.description) << c.name;
    }
    // Takes the count from 1 to 0, the real teardown. The checks below read the global variables
    // again, since the array still holds the old indexes.
    ZelRateShaperUninitialize();
    EXPECT_EQ(zelRateShaperLogCategory, -1);
    EXPECT_EQ(zelRateTrackerLogCategory, -1);
    EXPECT_EQ(zelFrameRateTrackerLogCategory, -1);
    EXPECT_EQ(ZelRateShaperGetStatisticsMutex(), nullptr);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

} // namespace rateshapermodule_test
