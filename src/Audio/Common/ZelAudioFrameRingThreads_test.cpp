// The frame ring between one producer thread and one consumer thread: every frame arrives once,
// in order, and every use is given back.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "common/ZelSharedLedger.h"

namespace {

// One thread pushes a repeating sequence of 16 frames through a ring of 8 slots while the main
// thread pops them and checks the order, both yielding when the ring is full or empty. A frame's
// sample count is its place in the sequence plus one. A full ring is reported through the flag
// while the push itself returns true, so the producer advances only when the flag is clear.
TEST(ThreadsZelAudioFrameRing, AProducerAndAConsumerPassEveryFrameInOrder)
{
    ASSERT_TRUE(ZelAudioInitialize());
    {
        ZelSharedLedger ledger;
        const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
        constexpr int kFrames = 10000;
        ZelAudioFrameRing ring;
        ASSERT_NE(ZelAudioFrameRingConstruct(&ring, 8, "ring", ledger), nullptr);
        std::vector<ZelAudioFrame> frames(16);
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_NE(ZelAudioFrameImplConstruct(&frames[i], &in16, nullptr, 2 * (i + 1), ZelUint32(i + 1), 8000, 1, nullptr,
                                                 ledger),
                      nullptr);
        std::thread producer([&] {
            for (int n = 0; n < kFrames;) {
                ZelBool full = false;
                // The samples counter of the frame tells the consumer which one it is.
                ASSERT_TRUE(ZelAudioFrameRingPush(&ring, &frames[n % frames.size()], &full));
                if (full) std::this_thread::yield();
                else ++n;
            }
        });
        int received = 0, wrong = 0;
        while (received < kFrames) {
            ZelBool empty = false;
            ZelAudioFrame *f = ZelAudioFrameRingPop(&ring, &empty);
            if (f == nullptr) {
                std::this_thread::yield();
                continue;
            }
            // Pop number 17 must deliver 17 % 16 + 1 = 2 samples; a lost or repeated frame shifts
            // the later comparisons too.
            wrong += ZelAudioFrameGetNumberOfSamples(f) != ZelUint32(received % frames.size() + 1);
            ++received;
        }
        producer.join();
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(ZelAudioFrameRingIsEmpty(&ring));
        // Comes before the use counts are read, as the ring still holds the frame it popped last.
        ZelAudioFrameRingDestruct(&ring);
        for (ZelAudioFrame &f : frames) {
            EXPECT_EQ(ZelSharedPtrGetUseCount(&f.base.sp), 1);
            ZelAudioFrameDestruct(&f);
        }
    }
    ZelAudioUninitialize();
}

} // namespace
