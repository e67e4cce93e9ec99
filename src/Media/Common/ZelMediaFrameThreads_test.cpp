// Handles to one frame copied, assigned and destroyed on several threads at once, while they
// set and read its properties: the bytes are released exactly once, after the last handle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Media/Common/ZelMediaFrame.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace {

// Atomic because the callback runs on whichever worker drops the last handle.
std::atomic<int> threadedReleases{0};

void CountRelease(void *, ZelUint32, void *)
{
    threadedReleases.fetch_add(1);
}

// Each worker copies, reassigns and drops handles while the others do the same, so a count update
// that was not atomic would show as a release count other than one or as blocks left in the
// ledger.
TEST(ThreadsMediaFrame, HandlesOnManyThreadsReleaseTheBytesOnce)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    ZelLedgerAllocator ledger;
    char bytes[32] = {};
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "I420");
    threadedReleases = 0;
    ZelMediaFrame frame;
    ASSERT_NE(ZelMediaFrameConstructWithBuffer(&frame, bytes, sizeof bytes, nullptr, CountRelease, &format,
                                               ZEL_MEDIATYPE_Video, nullptr, ledger),
              nullptr);
    zeltest::Gate go;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        ZelMediaFrame own;
        ZelMediaFrameConstructCopy(&own, &frame);
        // The closure takes `own` as a plain structure copy, so the reference counted by
        // ZelMediaFrameConstructCopy above passes to the thread, which destructs it. Destructing
        // the loop's variable as well would drop it twice.
        threads.emplace_back([own, t, &go]() mutable {
            go.Wait();
            for (int i = 0; i < kRounds; ++i) {
                ZelMediaFrame copy, other;
                ZelMediaFrameConstructCopy(&copy, &own);
                ZelMediaFrameConstructCopy(&other, &copy);
                ZelMediaFrameAssign(&other, &own);
                if (i % 100 == 0) {
                    EXPECT_TRUE(ZelMediaFrameSetTimes(&copy, t, i));
                    // Holds whichever thread stamped last, since no thread removes the property.
                    EXPECT_NE(ZelMediaFrameGetTimestamp(&other), ZEL_MEDIAFRAME_TIME_UNKNOWN);
                }
                ZelMediaFrameDestruct(&other);
                ZelMediaFrameDestruct(&copy);
            }
            ZelMediaFrameDestruct(&own);
        });
    }
    // Dropped before the gate opens, which leaves the final release to a worker.
    ZelMediaFrameDestruct(&frame);
    go.Open();
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(threadedReleases.load(), 1);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
