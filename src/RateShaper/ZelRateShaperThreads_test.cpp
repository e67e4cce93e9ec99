// The rate shaper on real threads: senders feed while the timer loop releases, and a shaper is
// destroyed while its release loop is inside a send.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Os/ZelTimerLoop.h"
#include "RateShaper/ZelRateShaper.h"
#include "RateShaper/ZelRateShaperModule.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace rateshaperthreads_test {

struct Tally {
    std::atomic<int> sent{0}, dropped{0};
    zeltest::Gate inSend, release;
    std::atomic<bool> hold{false};
    static ZelBool Send(void *data, void *, ZelUint, ZelUint)
    {
        auto *self = static_cast<Tally *>(data);
        if (self->hold.exchange(false)) {
            self->inSend.Open();
            EXPECT_TRUE(self->release.Wait());
        }
        ++self->sent;
        return true;
    }
    static void Drop(void *data, void *) { ++static_cast<Tally *>(data)->dropped; }
};

ZelRateShaperParams Params()
{
    ZelRateShaperParams p{};
    p.capacity = 4000;
    for (ZelUint &t : p.thresholds) t = ZEL_RATESHAPER_NoThreshold;
    p.minFrames = 2;
    p.thinDelay = 2000;
    p.statistics = true;
    return p;
}

class ThreadsRateShaper : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelRateShaperInitialize());
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "shaper", 0, 1, ZelLogCapture::Heap()), nullptr);
    }
    void TearDown() override
    {
        ZelTimerLoopDestruct(&loop_);
        ZelRateShaperUninitialize();
    }
    ZelTimerLoop loop_;
};

// Every packet fed comes back exactly once: sent, dropped, or refused at the feed.
TEST_F(ThreadsRateShaper, ConcurrentFeedsAreAllAccountedFor)
{
    Tally tally;
    ZelRateShaper shaper;
    const ZelRateShaperParams params = Params();
    ASSERT_NE(ZelRateShaperConstruct(&shaper, &params, ZelTimerLoopGetTimerManager(&loop_), &tally, Tally::Send,
                                     Tally::Drop, ZelLogCapture::Heap()),
              nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 400000000);
    constexpr int kFeeders = 3, kPackets = 3000;
    std::atomic<int> refused{0};
    std::vector<std::thread> feeders;
    for (int f = 0; f < kFeeders; ++f) {
        feeders.emplace_back([&, f] {
            for (int i = 0; i < kPackets; ++i) {
                const ZelUint queue = ZelUint(i % 3);
                if (!ZelRateShaperFeed(&shaper, &tally, 1200, ZelUint(i / 4), ZelUint16(i), queue, ZelUint(i % 8),
                                       ZelUint(f)))
                    ++refused;
                if (i == kPackets / 2 && f == 0) ZelRateShaperEraseSource(&shaper, 3, 1, 0, 0, 0);
            }
        });
    }
    for (std::thread &t : feeders) t.join();
    // The loop drains what is left (400 Mbit/s: well within the bound).
    EXPECT_TRUE(zeltest::WaitUntil([&] { return tally.sent + tally.dropped + refused == kFeeders * kPackets; }));
    EXPECT_EQ(tally.sent + tally.dropped + refused, kFeeders * kPackets);
    ZelRateShaperDestruct(&shaper);
    EXPECT_EQ(tally.sent + tally.dropped + refused, kFeeders * kPackets);
}

// Thresholds registered and reset from two threads (two sources of one session stopping at once)
// while feeders and the release loop check them: every notice the callback gets carries the data
// it was registered with.
TEST_F(ThreadsRateShaper, ThresholdsChangeWhileFeedsAndTheLoopCheckThem)
{
    Tally tally;
    ZelRateShaper shaper;
    const ZelRateShaperParams params = Params();
    ASSERT_NE(ZelRateShaperConstruct(&shaper, &params, ZelTimerLoopGetTimerManager(&loop_), &tally, Tally::Send,
                                     Tally::Drop, ZelLogCapture::Heap()),
              nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 400000000);
    static std::atomic<int> notices{0}, wrongData{0};
    notices = 0;
    wrongData = 0;
    static int owner = 0;
    const auto notice = [](void *data, ZelUint, ZelUint, ZelBool) {
        ++notices;
        if (data != &owner) ++wrongData;
    };
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; !done; ++i) {
                ZelRateShaperRegisterThreshold(&shaper, ZelUint((i + c) % 3), 2, notice, &owner);
                ZelRateShaperResetThreshold(&shaper, c == 0 ? ZelUint(ZEL_RATESHAPER_THRESHOLD_All) : ZelUint(i % 3));
            }
        });
    }
    for (int f = 0; f < 2; ++f) {
        threads.emplace_back([&, f] {
            for (int i = 0; i < 3000; ++i)
                (void)ZelRateShaperFeed(&shaper, &tally, 1200, ZelUint(i / 4), ZelUint16(i), ZEL_RATESHAPER_QUEUE_Normal, 0, ZelUint(f));
        });
    }
    for (std::size_t t = 2; t < threads.size(); ++t) threads[t].join();
    done = true;
    threads[0].join();
    threads[1].join();
    EXPECT_EQ(wrongData.load(), 0);
    ZelRateShaperDestruct(&shaper);
}

// Destruction while the release loop is inside a send: it returns without touching the shaper,
// and every packet still queued goes back through the drop callback.
TEST_F(ThreadsRateShaper, DestroyingDuringARunLeavesNothingBehind)
{
    Tally tally;
    tally.hold = true;
    ZelRateShaper shaper;
    const ZelRateShaperParams params = Params();
    ASSERT_NE(ZelRateShaperConstruct(&shaper, &params, ZelTimerLoopGetTimerManager(&loop_), &tally, Tally::Send,
                                     Tally::Drop, ZelLogCapture::Heap()),
              nullptr);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(ZelRateShaperFeed(&shaper, &tally, 100, ZelUint(i), ZelUint16(i), 1, 0, 1));
    ASSERT_TRUE(tally.inSend.Wait());
    std::thread destroyer([&] { ZelRateShaperDestruct(&shaper); });
    // Let the destroyer reach the running loop before the send returns.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return __atomic_load_n(&shaper.stopped, __ATOMIC_RELAXED) != 0; }));
    tally.release.Open();
    destroyer.join();
    EXPECT_EQ(tally.sent + tally.dropped, 50);
    EXPECT_FALSE(shaper.constructed);
}

} // namespace rateshaperthreads_test
