/*
 * Checks the tracker's window geometry, its first frame, its answer to steady, falling and rising
 * levels, a refused input length and failed allocations. The fixture builds a tracker with 65 bins
 * and 20 sub-windows of 38 frames for each test, and Feed pushes flat frames through it. State
 * carries over from one Feed call to the next, so the frame counts within a test add up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioBackgroundNoiseTracker.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// The ledger is declared before the tracker that takes memory from it, and TearDown destructs the
// tracker while the ledger still lives.
class ZelAudioBgnTrackerTest : public ::testing::Test {
protected:
    static constexpr ZelUint32 kBins = 65;
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_NE(ZelAudioBackgroundNoiseTrackerConstruct(&tracker, 16000, 3.0f, 4.0f, kBins, ledger), nullptr);
    }
    void TearDown() override
    {
        ZelAudioBackgroundNoiseTrackerDestruct(&tracker);
        ZelAudioUninitialize();
    }
    // n frames of the same power in every bin; returns the noise estimate of bin 0.
    float Feed(float power, int n)
    {
        std::vector<float> frame(kBins);
        for (int i = 0; i < n; ++i) {
            // Refilled for each frame because the insert adds 1e-9 to the caller's array, which
            // would otherwise build up.
            std::fill(frame.begin(), frame.end(), power);
            EXPECT_NE(ZelAudioBackgroundNoiseTrackerInsertDataFloat32(&tracker, frame.data(), kBins), nullptr);
        }
        return ZelAudioBackgroundNoiseTrackerGetNoisePower(&tracker)[0];
    }
    ZelLedgerAllocator ledger;
    ZelAudioBackgroundNoiseTracker tracker;
};

} // namespace

TEST_F(ZelAudioBgnTrackerTest, GeometryAndFirstFrame)
{
    EXPECT_EQ(tracker.subWindowLength, 38u);
    EXPECT_EQ(tracker.subWindowCount, 20u);
    EXPECT_EQ(tracker.windowLength, 760u);
    // 760 frames lie past the end of the bias table, which then gives its last value.
    EXPECT_FLOAT_EQ(tracker.mD, 0.94f);
    EXPECT_FLOAT_EQ(tracker.mV, 0.8f);
    std::vector<float> frame(kBins);
    for (ZelUint32 k = 0; k < kBins; ++k) frame[k] = 0.5f + 0.01f * k;
    const std::vector<float> given = frame;
    ASSERT_NE(ZelAudioBackgroundNoiseTrackerInsertDataFloat32(&tracker, frame.data(), kBins), nullptr);
    for (ZelUint32 k = 0; k < kBins; ++k) {
        EXPECT_FLOAT_EQ(frame[k], given[k] + 1e-9f) << "the caller's array gains 1e-9 in place";
        EXPECT_FLOAT_EQ(ZelAudioBackgroundNoiseTrackerGetNoisePower(&tracker)[k], frame[k]);
        EXPECT_FLOAT_EQ(ZelAudioBackgroundNoiseTrackerGetSmoothedPower(&tracker)[k], frame[k]);
    }
    // Short windows fall back to sub-windows of 4 frames.
    ZelAudioBackgroundNoiseTracker small;
    ASSERT_NE(ZelAudioBackgroundNoiseTrackerConstruct(&small, 16000, 0.2f, 4.0f, 8, ledger), nullptr);
    EXPECT_EQ(small.subWindowLength, 4u);
    // 0.2f is slightly more than 0.2, so ceil(12.5 - 0.5) comes out as 13 rather than 12.
    EXPECT_EQ(small.subWindowCount, 13u);
    ZelAudioBackgroundNoiseTrackerDestruct(&small);
}

// A steady level is reported with the bias factors of the sub-window minimum, not as itself.
TEST_F(ZelAudioBgnTrackerTest, ConstantInputSettlesOnTheBiasedSubWindowMinimum)
{
    const float p0 = 2e-3f;
    const std::size_t before = ledger.requests();
    const float sigma = Feed(p0, 60);
    EXPECT_EQ(ledger.requests(), before) << "a frame allocates nothing";
    // A steady input has no variance: the inverse degrees of freedom sit on their lower limit.
    const double qInv = 0.0714, qEq = 1 / qInv;
    // 37 is V - 1 and 0.8 is M(38). The two factors come to about 2.19 and 1.57, so a steady 2e-3
    // is reported as about 6.87e-3.
    const double bMinSub = 1 + 37 * 2 * (1 - 0.8) / (qEq - 2 * 0.8);
    const double bC = 1 + 2.12 * std::sqrt(qInv);
    EXPECT_NEAR(sigma, p0 * bMinSub * bC, p0 * bMinSub * bC * 1e-4);
    EXPECT_NEAR(ZelAudioBackgroundNoiseTrackerGetSmoothedPower(&tracker)[0], p0, p0 * 1e-4);
}

// The estimate falls with the level within a sub-window but rises only as the stored minima of
// the whole window age out.
TEST_F(ZelAudioBgnTrackerTest, FollowsAFallQuicklyAndARiseOnlyAfterTheWindow)
{
    const float settled = Feed(1e-2f, 100);
    // Two sub-windows give the smoothed power and its moments time to settle at the new level. The
    // settled estimate scales with the input, so a hundredth of the power gives a hundredth of the
    // estimate.
    const float fallen = Feed(1e-4f, 2 * 38);
    EXPECT_NEAR(fallen, settled * 1e-2f, settled * 1e-2f * 0.05f);
    // Half a window after a rise the stored minima of the quiet stretch still bound the estimate.
    EXPECT_LT(Feed(1e-2f, 380), settled * 0.1f);
    // With the 380 frames before, this makes 22 sub-windows at the higher level: enough to
    // overwrite all 20 stored rows even though the rise may fall inside a sub-window.
    EXPECT_NEAR(Feed(1e-2f, 380 + 2 * 38), settled, settled * 0.05f) << "after the whole window";
}

TEST_F(ZelAudioBgnTrackerTest, RefusesAWrongLengthAndLeavesTheCallersDataAlone)
{
    Feed(1.0f, 3);
    // Copied out, as the getter returns the tracker's live array.
    const std::vector<float> noise(ZelAudioBackgroundNoiseTrackerGetNoisePower(&tracker),
                                   ZelAudioBackgroundNoiseTrackerGetNoisePower(&tracker) + kBins);
    const int frames = tracker.frameCount;
    std::vector<float> frame(kBins - 1, 5.0f);
    ZelLogCapture log("error@ZelAudioBgnTracker");
    EXPECT_EQ(ZelAudioBackgroundNoiseTrackerInsertDataFloat32(&tracker, frame.data(), kBins - 1), nullptr);
    EXPECT_EQ(log.Count("input length is not correct."), 1u);
    EXPECT_EQ(frame, std::vector<float>(kBins - 1, 5.0f));
    EXPECT_EQ(tracker.frameCount, frames);
    EXPECT_EQ(std::vector<float>(ZelAudioBackgroundNoiseTrackerGetNoisePower(&tracker),
                                 ZelAudioBackgroundNoiseTrackerGetNoisePower(&tracker) + kBins),
              noise);
    ZelAudioBackgroundNoiseTrackerReset(&tracker);
    EXPECT_EQ(tracker.frameCount, 0);
}

TEST_F(ZelAudioBgnTrackerTest, ConstructionGivesBackEverythingWhenRefused)
{
    std::size_t logged = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelLogCapture log("error@ZelAudioBgnTracker");
        ZelAudioBackgroundNoiseTracker t;
        if (ZelAudioBackgroundNoiseTrackerConstruct(&t, 16000, 3.0f, 4.0f, 65, l) == nullptr) {
            logged += log.Count("background noise object can't allocate the memory it needs.");
            return;
        }
        ZelAudioBackgroundNoiseTrackerDestruct(&t);
    });
    // Twelve float arrays, two byte arrays and storedMinima make 15 allocations, and each one
    // refused must log Construct's message once.
    EXPECT_EQ(logged, 15u) << "one refusal per array";
}
