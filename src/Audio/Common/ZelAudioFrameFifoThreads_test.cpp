// The frame FIFO between two pushing and two popping threads: every frame pushed is popped once,
// a stop wakes the waiting poppers, and every use is given back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "common/ZelSharedLedger.h"

namespace {

// Two pushers spin on a non-blocking push into a small FIFO while two poppers block in pop, and
// counters per frame show that nothing is lost or delivered twice. A frame's sample count, 1 or 2,
// identifies it to the popper. The pushers are joined before the stop, because a stopped FIFO
// refuses pushes and they would retry for ever. What is still queued is popped after the stop,
// then the poppers leave.
TEST(ThreadsZelAudioFrameFifo, PushersAndPoppersPassEveryFrameOnceAndStopReleasesThem)
{
    ASSERT_TRUE(ZelAudioInitialize());
    {
        ZelSharedLedger ledger;
        const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
        constexpr int kPerPusher = 5000;
        ZelFifo_ZelAudioFrame fifo;
        ASSERT_NE(ZelFifo_ZelAudioFrameConstruct(&fifo, 8, ledger), nullptr);
        ZelAudioFrame frames[2];
        for (ZelUint32 i = 0; i < 2; ++i)
            ASSERT_NE(ZelAudioFrameImplConstruct(&frames[i], &in16, nullptr, 2 * (i + 1), i + 1, 8000, 1, nullptr, ledger), nullptr);
        std::atomic<int> popped[2] = {0, 0};
        auto pop = [&] {
            ZelAudioFrame item;
            ASSERT_NE(ZelAudioFrameConstructDefault(&item, ledger), nullptr);
            for (;;) {
                const ZelFifoStatus status = ZelFifo_ZelAudioFramePop(&fifo, &item);
                if (status == ZEL_FIFO_STATUS_STOPPED_AND_EMPTY) break;
                // Atomic because both poppers raise the same counters; the frame with 1 sample
                // counts in slot 0.
                ++popped[ZelAudioFrameGetNumberOfSamples(&item) - 1];
            }
            ZelAudioFrameDestruct(&item);
        };
        auto push = [&](int which) {
            for (int n = 0; n < kPerPusher;)
                if (ZelFifo_ZelAudioFrameTryPush(&fifo, &frames[which])) ++n;
                else std::this_thread::yield();
        };
        std::thread poppers[2] = {std::thread(pop), std::thread(pop)};
        std::thread pushers[2] = {std::thread(push, 0), std::thread(push, 1)};
        for (auto &t : pushers) t.join();
        ZelFifo_ZelAudioFrameStop(&fifo);
        for (auto &t : poppers) t.join();
        EXPECT_EQ(popped[0].load(), kPerPusher);
        EXPECT_EQ(popped[1].load(), kPerPusher);
        ZelFifo_ZelAudioFrameDestruct(&fifo);
        for (ZelAudioFrame &f : frames) {
            // Checked after the FIFO and both poppers' handles are gone, so one use, the test's
            // own, must remain.
            EXPECT_EQ(ZelSharedPtrGetUseCount(&f.base.sp), 1);
            ZelAudioFrameDestruct(&f);
        }
    }
    ZelAudioUninitialize();
}

} // namespace
