// Rate trackers fed and read from several threads at once: the first updates race to construct
// the tracker's buckets, and every sample is counted once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "RateShaper/ZelRateShaperModule.h"
#include "RateShaper/ZelRateTracker.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace ratetrackerthreads_test {

TEST(ThreadsRateTracker, ConcurrentFirstUpdatesAndReadsCountEverySampleOnce)
{
    ASSERT_TRUE(ZelRateShaperInitialize());
    constexpr int kThreads = 4, kUpdates = 2000;
    constexpr ZelTime kT0 = 5000000000;
    for (int round = 0; round < 5; ++round) {
        ZelLedgerAllocator ledger;
        ZelRateTracker t;
        ZelRateTrackerConstruct(&t, 1000000000, ledger);
        zeltest::Gate start;
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&] {
                ASSERT_TRUE(start.Wait());
                for (int n = 0; n < kUpdates; ++n) {
                    ZelRateTrackerUpdate(&t, 1, kT0 + n * 10000);
                    EXPECT_GT(ZelRateTrackerGetRateWithTime(&t, kT0 + n * 10000), 0u);
                }
            });
        start.Open();
        for (auto &th : threads) th.join();
        EXPECT_EQ(t.sampleCount, ZelUint(kThreads * kUpdates));
        EXPECT_EQ(ZelRateTrackerGetAverageWithTime(&t, kT0 + kUpdates * 10000), 1u);
        EXPECT_EQ(ledger.allocations(), 1u); // one bucket array, whoever came first
        ZelRateTrackerDestruct(&t);
    }
    ZelRateShaperUninitialize();
}

} // namespace ratetrackerthreads_test
