// The jitter buffer between a receiving thread, an output thread and a statistics reader: every
// frame played is one that was inserted, in order, and every use is given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioBuffer.h"
#include "audio/ZelAudioTestFrames.h"
#include "common/ZelSharedLedger.h"

namespace {

TEST(ThreadsZelAudioBuffer, InsertFillAndStatisticsOnThreeThreadsKeepTheOrder)
{
    ASSERT_TRUE(ZelAudioInitialize());
    {
        ZelSharedLedger ledger;
        const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
        ZelAudioBuffer buffer;
        ASSERT_NE(ZelAudioBufferConstruct(&buffer, 8000, 1, &fl32, 10, 2000, "threads", ledger), nullptr);
        constexpr int kFrames = 3000;
        std::atomic<bool> produced{false}, done{false};
        std::thread receiver([&] {
            for (int n = 1; n <= kFrames; ++n) {
                zeltest::AudioFrame f = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 80, 8000, 1, 0, ledger);
                static_cast<float *>(ZelAudioFrameGetData(f))[0] = float(n);
                f.Times(ZelInt64(n) * 10000000);
                ASSERT_TRUE(ZelAudioBufferInsertAudioFrame(&buffer, f));
                // Keep below the ring's capacity, so that no frame is dropped for lack of room.
                while (ZelAudioRingBufferGetSize(&buffer.ringBuffer) > 150 && !done) std::this_thread::yield();
            }
            produced = true;
        });
        std::thread reader([&] {
            while (!done) {
                const ZelAudioBufferDebugInfo *s = ZelAudioBufferGetStats(&buffer);
                EXPECT_GE(s->totalPlayed, 0);
                std::this_thread::yield();
            }
        });
        zeltest::AudioFrame out = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 80, 8000, 1, 0, ledger);
        int last = 0, played = 0, disorder = 0;
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool drained = false;
        while (!drained && std::chrono::steady_clock::now() < patience) {
            // Once everything is in, the rest is played without holding any back.
            const bool all = produced.load();
            if (all) ZelAudioBufferStateCalculatorSetDeJitter(&buffer, false);
            if (ZelAudioBufferFillAudioFrame(&buffer, out)) {
                const int n = int(out.Samples()[0]);
                disorder += n <= last;
                last = n;
                ++played;
            } else if (all && ZelAudioRingBufferIsEmpty(&buffer.ringBuffer)) {
                drained = true;
            } else {
                std::this_thread::yield();
            }
        }
        done = true;
        receiver.join();
        reader.join();
        EXPECT_TRUE(drained);
        EXPECT_EQ(disorder, 0);
        EXPECT_GT(played, 0);
        EXPECT_EQ(last, kFrames); // the last frame is never discarded: discarding keeps one to play
        ZelAudioBufferDestruct(&buffer);
    }
    ZelAudioUninitialize();
}

} // namespace
