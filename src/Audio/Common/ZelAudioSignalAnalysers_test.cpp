/*
 * These tests drive the four analysers with a sine, noise and short hand-traced sequences, and
 * compare both the reported results and some of the struct's fields. Storage comes from a ledger
 * allocator, whose request count also shows that feeding the pitch detector allocates nothing.
 * Each test ends by constructing its analyser inside ZelForEachRefusal, where null is an accepted
 * outcome and only a successful construction is destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Audio/Common/ZelAudioSignalAnalysers.h"
#include "audio/ZelAudioSignals.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// Feeds the whole signal in advances of 160; the detector of the noise suppression at 16 kHz.
struct PitchRun {
    // The advance is half of the 320-sample frame, so successive windows overlap by 160 samples.
    explicit PitchRun(ZelAllocator *a) { EXPECT_NE(ZelAudioPitchDetectorConstruct(&d, 16000, 50, 500, 320, 160, a), nullptr); }
    ~PitchRun() { ZelAudioPitchDetectorDestruct(&d); }
    void Feed(const std::vector<float> &x)
    {
        // A tail shorter than 160 samples is left out, since the detector refuses any other count.
        // The 1600-sample signals used here make exactly ten insertions.
        for (std::size_t i = 0; i + 160 <= x.size(); i += 160) EXPECT_TRUE(ZelAudioPitchDetectorInsertSamples(&d, x.data() + i, 160));
    }
    ZelAudioPitchDetector d;
};

// The band is lopsided and includes its ends: a value is kept while the newest is at most 3 below
// it or 6 above it.
ZelBool AnalysersKeepWithinBand(ZelFloat32 oldValue, ZelFloat32 newValue)
{
    const ZelFloat32 rise = newValue - oldValue;
    return rise >= -3.0f && rise <= 6.0f;
}

} // namespace

TEST(ZelAudioPitchDetector, ASineIsVoicedAtTheFirstLagBelowTheThresholdAndNoiseIsNot)
{
    ZelLedgerAllocator ledger;
    {
        PitchRun run(ledger);
        // 16000 / 50 = 320 and 16000 / 500 = 32; the history is the frame of 320 plus the largest
        // lag.
        EXPECT_EQ(run.d.maxLag, 320u);
        EXPECT_EQ(run.d.minLag, 32u);
        EXPECT_EQ(run.d.historyLength, 640u);
        const std::size_t before = ledger.requests();
        // Four insertions already fill the 640-sample history, so the zeros from construction are
        // gone before the last result is read.
        run.Feed(zeltest::audio::Sine(200, 16000, 1600, 0.5));
        EXPECT_EQ(ledger.requests(), before);
        EXPECT_TRUE(run.d.voiced);
        EXPECT_LT(ZelAudioPitchDetectorGetPeriodicity(&run.d), 0.01f);
        // The first lag whose normalised difference falls below 0.1 is 75, not the period 80.
        EXPECT_NEAR(run.d.pitch, 16000.0f / 75, 1e-3);
        // The deepest dip is at the true period, 16000 / 80 = 200 Hz, while the threshold rule
        // settles on an earlier lag.
        EXPECT_NEAR(run.d.pitchAtMinimum, 200.0f, 1e-3);
    }
    {
        PitchRun run(ledger);
        // The fixed seed makes the generator produce the same sequence on each run.
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        std::vector<float> noise(1600);
        for (float &v : noise) v = u(gen);
        run.Feed(noise);
        EXPECT_FALSE(run.d.voiced);
        EXPECT_GT(ZelAudioPitchDetectorGetPeriodicity(&run.d), 0.8f);
        // A copy is needed because the pointer shows the live history. One sample too few must be
        // refused before anything is shifted.
        const std::vector<float> history(run.d.signalHistory, run.d.signalHistory + run.d.historyLength);
        EXPECT_FALSE(ZelAudioPitchDetectorInsertSamples(&run.d, noise.data(), 159));
        EXPECT_EQ(std::vector<float>(run.d.signalHistory, run.d.signalHistory + run.d.historyLength), history);
    }
    ZelAudioPitchDetector d;
    // 320 % 150 leaves 20, so the frame is not a whole number of advances.
    EXPECT_EQ(ZelAudioPitchDetectorConstruct(&d, 16000, 50, 500, 320, 150, ledger), nullptr) << "frame not a multiple";
    // 100 / 500 is 0 in integer division, so the smallest lag vanishes although the largest is 2.
    EXPECT_EQ(ZelAudioPitchDetectorConstruct(&d, 100, 50, 500, 320, 160, ledger), nullptr) << "no lag";
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioPitchDetector p;
        if (ZelAudioPitchDetectorConstruct(&p, 16000, 50, 500, 320, 160, l) != nullptr) ZelAudioPitchDetectorDestruct(&p);
    });
}

TEST(ZelAudioExtremeValues, KeepTheLargestOrSmallestSorted)
{
    struct Case {
        bool largest;
        std::vector<float> in;
        std::vector<float> kept;
    };
    // The third case shows that duplicates each take a slot and that 9 pushes just one of them
    // out. The fourth has fewer inputs than slots, so the fillers remain at the end.
    const Case cases[] = {
        {true, {5, 1, 7, 3}, {7, 5, 3}},
        {false, {5, 1, 7, 3}, {1, 3, 5}},
        {true, {2, 2, 2, 9}, {9, 2, 2}},
        {false, {4}, {4, 3.4028235e38f, 3.4028235e38f}},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        ZelAudioExtremeValues v;
        // A fatal assertion, because the lines below would otherwise read through a null values
        // pointer.
        ASSERT_NE(ZelAudioExtremeValuesConstruct(&v, c.largest, 3, ledger), nullptr);
        for (float x : c.in) ZelAudioExtremeValuesInsert(&v, x);
        EXPECT_EQ(std::vector<float>(ZelAudioExtremeValuesGetValues(&v), ZelAudioExtremeValuesGetValues(&v) + 3), c.kept);
        ZelAudioExtremeValuesReset(&v);
        // The first slot held the best value, so finding the filler there shows that the reset
        // replaced it.
        EXPECT_EQ(ZelAudioExtremeValuesGetValues(&v)[0], c.largest ? -3.4028235e38f : 3.4028235e38f);
        ZelAudioExtremeValuesDestruct(&v);
    }
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioExtremeValues v;
        if (ZelAudioExtremeValuesConstruct(&v, true, 4, l) != nullptr) ZelAudioExtremeValuesDestruct(&v);
    });
}

TEST(ZelAudioTurningPointDetector, ConfirmsPeaksAndValleysByTheHysteresis)
{
    // The age counts back from the confirming position, so the turning point itself lies at at -
    // age.
    struct Event {
        std::size_t at; // position in the input that confirms it
        bool peak;
        ZelUint32 age;
    };
    struct Case {
        const char *name;
        std::vector<float> in;
        std::vector<Event> events;
    };
    // In the rise, 25 is the first value 20 or more above 0 and confirms the starting 0 as a
    // valley, two values old. In the third case 5 confirms the peak 30, then 22 confirms the
    // valley 0. The wobbles span only -5 to 14, which is 19, so the initial phase never ends.
    const Case cases[] = {
        {"a rise from the start", {0, 10, 25}, {{2, false, 2}}},
        {"a fall from the start", {0, -10, -25}, {}},
        {"peak then valley", {0, 10, 25, 30, 5, 0, 22}, {{2, false, 2}, {4, true, 1}, {6, false, 1}}},
        {"wobbles under the hysteresis", {0, 5, -5, 10, 0, 14, 5}, {}},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        ZelAudioTurningPointDetector d;
        ASSERT_NE(ZelAudioTurningPointDetectorConstruct(&d, 64, 20.0f, ledger), nullptr);
        std::vector<Event> seen;
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            ZelBool found = false, peak = false;
            ZelUint32 age = 0;
            ASSERT_TRUE(ZelAudioTurningPointDetectorInsert(&d, c.in[i], &found, &peak, &age));
            if (found) seen.push_back({i, peak, age});
        }
        ASSERT_EQ(seen.size(), c.events.size()) << c.name;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].at, c.events[i].at) << c.name << " " << i;
            EXPECT_EQ(seen[i].peak, c.events[i].peak) << c.name << " " << i;
            EXPECT_EQ(seen[i].age, c.events[i].age) << c.name << " " << i;
        }
        ZelAudioTurningPointDetectorReset(&d);
        // found starts as true so that reading false proves the insertion wrote it.
        ZelBool found = true, peak = false;
        ZelUint32 age = 0;
        ZelAudioTurningPointDetectorInsert(&d, 100.0f, &found, &peak, &age);
        EXPECT_FALSE(found);
        // Only the seeding of a first value sets initial again, so 100 was not compared with the
        // values before the reset.
        EXPECT_TRUE(d.initial) << "a reset restarts detection";
        ZelAudioTurningPointDetectorDestruct(&d);
    }
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioTurningPointDetector d;
        if (ZelAudioTurningPointDetectorConstruct(&d, 16, 20.0f, l) != nullptr) ZelAudioTurningPointDetectorDestruct(&d);
    });
}

TEST(ZelAudioStableRunTracker, CountsTheRunWithinTheBand)
{
    ZelLedgerAllocator ledger;
    ZelAudioStableRunTracker t;
    // A size of 0 is refused because the ring arithmetic divides by it.
    EXPECT_EQ(ZelAudioStableRunTrackerConstruct(&t, 0, AnalysersKeepWithinBand, ledger), nullptr);
    ASSERT_NE(ZelAudioStableRunTrackerConstruct(&t, 8, AnalysersKeepWithinBand, ledger), nullptr);
    // The initial zero counts as the first value; 10 drops every older value.
    std::vector<ZelUint32> runs;
    // The seventh value after 10 fills the ring with 10 still the oldest. The next two pushes
    // evict 10 and then 9, so the run stays at 7 until 4 empties it.
    for (float x : {0.0f, 1.0f, 2.0f, 10.0f, 9.0f, 8.0f, 8.0f, 8.0f, 8.0f, 8.0f, 8.0f, 8.0f, 8.0f, 4.0f})
        runs.push_back(ZelAudioStableRunTrackerPush(&t, x));
    // From 10 on: 9 and 8 lie within -3; the run is limited to the size less one; 4 is 4 below
    // the oldest kept 8.
    EXPECT_EQ(runs, (std::vector<ZelUint32>{1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 0}));
    ZelAudioStableRunTrackerDestruct(&t);
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioStableRunTracker r;
        if (ZelAudioStableRunTrackerConstruct(&r, 8, AnalysersKeepWithinBand, l) != nullptr) ZelAudioStableRunTrackerDestruct(&r);
    });
}
