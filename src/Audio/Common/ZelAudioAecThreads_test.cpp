// The far end fed from its own thread while the near end is processed: the far-end frames and
// the buffered count stay in step, and every far-end segment is counted by the clock-drift
// estimate.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioAec.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace {

void FillAecThreadSegment(ZelAudioSegment *s, std::mt19937 &gen)
{
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    for (ZelUint32 i = 0; i < s->fftLength; ++i) {
        s->rawTimeData[i] = u(gen);
        s->rawSpectrum[i] = u(gen);
        s->spectrum[i] = u(gen);
    }
    s->voiceDecision = (gen() & 1) != 0;
}

} // namespace

TEST(ThreadsZelAudioAec, FarEndOnItsOwnThreadKeepsTheBufferAndTheCountsInStep)
{
    ASSERT_TRUE(ZelAudioInitialize());
    {
        constexpr int kBlocks = 2000; // within the drift estimate's window of 2500 blocks
        ZelLedgerAllocator ledger;
        ZelAudioAec aec;
        ASSERT_NE(ZelAudioAecConstruct(&aec, 16000, 1, 16000, 1, ledger), nullptr);
        ZelAudioAecEnable(&aec);
        zeltest::Gate start;
        std::thread far([&] {
            ZelAudioSegment s;
            ZelAudioSegmentConstruct(&s, 128, 128, 0, 0, true, ZelAllocatorGetDefault());
            std::mt19937 gen(1);
            EXPECT_TRUE(start.Wait());
            for (int i = 0; i < kBlocks; ++i) {
                FillAecThreadSegment(&s, gen);
                // Corrections asked for by the near end are carried out or kept pending.
                if (i % 97 == 0) __atomic_store_n(&aec.pendingCorrection, (i / 97) % 2 ? 1 : -1, __ATOMIC_SEQ_CST);
                ZelAudioAecProcSpkFp(&aec, &s);
            }
            ZelAudioSegmentDestruct(&s);
        });
        std::thread near([&] {
            ZelAudioSegment s;
            ZelAudioSegmentConstruct(&s, 128, 128, 0, 0, true, ZelAllocatorGetDefault());
            std::mt19937 gen(2);
            EXPECT_TRUE(start.Wait());
            for (int i = 0; i < kBlocks; ++i) {
                FillAecThreadSegment(&s, gen);
                ZelAudioAecProcMicFp(&aec, &s);
            }
            ZelAudioSegmentDestruct(&s);
        });
        start.Open();
        far.join();
        near.join();
        EXPECT_EQ(aec.nearBlockCount, kBlocks);
        EXPECT_EQ(aec.farCountSum + aec.farSegmentsSinceNear, kBlocks) << "no far-end segment goes uncounted";
        EXPECT_EQ(ZelSizeT(aec.core->bufferedFrames), farendFrameAvailableRead(aec.core->pFarendFrame));
        EXPECT_EQ(farendFrameAvailableRead(aec.core->pFarendFrame),
                  aecRingBufferAvailableRead(aec.core->pFarendFrame->spectra));
        ZelAudioAecDestruct(&aec);
    }
    ZelAudioUninitialize();
}
