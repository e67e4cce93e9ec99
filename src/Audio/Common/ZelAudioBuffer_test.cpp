// The jitter buffer: charging, playing and discharging against the thresholds that the arrival
// jitter sets, the continuity of received times, the ring's capacity and the statistics. Arrival
// times come from the virtual clock, so the measured jitter is exactly what each test makes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioBuffer.h"
#include "audio/ZelAudioTestFrames.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::AudioFrame;
// Clock and frame times are in nanoseconds, so the tests multiply their millisecond figures by
// this.
constexpr ZelInt64 kMsNs = 1000000;

// Owns one buffer and the output frame it plays into. A test calls Build first, since the other
// helpers use buffer_ and interval_. The destructor runs after TearDown, so a buffer still built
// at that point is destructed after ZelAudioUninitialize.
class ZelAudioBufferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }

    // A buffer of 16000 Hz mono "fl32" frames of intervalMs.
    bool Build(ZelUint32 intervalMs = 10, ZelUint32 capacityMs = 2000)
    {
        // Stored before construction because Next, ThresholdsMs and the frame lengths are derived
        // from it.
        interval_ = intervalMs;
        const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
        built_ = ZelAudioBufferConstruct(&buffer_, 16000, 1, &fl32, intervalMs, capacityMs, "remote", ledger_) != nullptr;
        if (built_) {
            // 16000 Hz is 16 samples per millisecond, so a 10 ms interval needs 160 samples.
            output_ = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 16 * intervalMs, 16000, 1, 0, ledger_);
            built_ = output_.built();
        }
        return built_;
    }
    // Clearing built_ makes a repeated call harmless, and a call before the first Build does
    // nothing.
    void TearDownBuffer()
    {
        if (built_) ZelAudioBufferDestruct(&buffer_);
        built_ = false;
    }
    // Also reached when an ASSERT ends a test early. The body runs before the members are
    // destroyed, so ledger_ still exists to take the memory back.
    ~ZelAudioBufferTest() override { TearDownBuffer(); }

    // Frame number n of the stream: one interval long, every sample n / 1000, elapsed n intervals,
    // arriving one interval after the previous one.
    AudioFrame Next(ZelInt64 n)
    {
        // The clock moves before the insert, so consecutive calls give arrivals exactly one
        // interval apart and a measured delay of zero. A test that wants jitter advances the clock
        // itself beforehand.
        clock_.Advance(interval_ * kMsNs);
        // The sample value carries the frame number: frame 7 holds 0.007, which Played multiplies
        // by 1000 and rounds, because the float product need not be a whole number.
        AudioFrame f = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 16 * interval_, 16000, 1, float(n) / 1000, ledger_);
        f.Times(n * interval_ * kMsNs);
        return f;
    }
    // Inserts first to last inclusive. An ASSERT in here returns from this helper only, so the
    // calling test carries on after a failed insert.
    void InsertRun(ZelInt64 first, ZelInt64 last)
    {
        for (ZelInt64 n = first; n <= last; ++n) {
            AudioFrame f = Next(n);
            ASSERT_TRUE(ZelAudioBufferInsertAudioFrame(&buffer_, f));
        }
    }
    bool Fill() { return ZelAudioBufferFillAudioFrame(&buffer_, output_.get()); }
    // The number of the frame in the output.
    long Played() { return std::lround(output_.Samples()[0] * 1000); }
    ZelUint32 Held() { return ZelAudioRingBufferGetSize(&buffer_.ringBuffer); }
    // Asks the state calculator for its five thresholds, passing the level as held frames times
    // the interval, and converts them from nanoseconds. The order is lowest to highest.
    std::vector<ZelInt64> ThresholdsMs()
    {
        ZelInt64 t[5];
        ZelAudioBufferStateCalculatorGetState(&buffer_.stateCalculator, ZelInt64(Held()) * interval_ * kMsNs, t);
        std::vector<ZelInt64> out;
        for (ZelInt64 v : t) out.push_back(v / kMsNs);
        return out;
    }

    // Declaration order matters: members are destroyed in reverse, so output_ goes before the
    // ledger_ it was built with.
    zeltest::VirtualClock clock_;
    ZelLedgerAllocator ledger_;
    ZelAudioBuffer buffer_;
    AudioFrame output_;
    ZelUint32 interval_ = 10;
    // True while buffer_ is constructed and still owes a destruct call.
    bool built_ = false;
};

TEST_F(ZelAudioBufferTest, TheFirstInsertMovesTheThresholdsAndTheFifthFrameEndsCharging)
{
    ASSERT_TRUE(Build());
    EXPECT_EQ(ThresholdsMs(), (std::vector<ZelInt64>{40, 50, 80, 90, 100}));
    // One arrival is enough to replace the initial thresholds. The second one, 40 ms, is the level
    // that charging has to pass in the steps below.
    InsertRun(1, 1);
    EXPECT_EQ(ThresholdsMs(), (std::vector<ZelInt64>{20, 40, 80, 100, 140}));
    // Charging: nothing is taken out, and the time counts as underrun.
    for (ZelInt64 n = 2; n <= 4; ++n) {
        EXPECT_FALSE(Fill()) << n;
        InsertRun(n, n);
    }
    // Four frames are 40 ms, which equals the threshold without passing it, so the buffer goes on
    // charging. The fifth frame makes 50 ms and ends it.
    EXPECT_FALSE(Fill());
    EXPECT_EQ(Held(), 4u);
    InsertRun(5, 5);
    ASSERT_TRUE(Fill());
    EXPECT_EQ(Played(), 1);
    EXPECT_EQ(Held(), 4u);
    const ZelAudioBufferDebugInfo *stats = ZelAudioBufferGetStats(&buffer_);
    // Three refused fills in the loop and one after it, at 10 ms each, make 40 ms of underrun. The
    // single successful fill accounts for the 10 ms played.
    EXPECT_EQ(stats->totalUnderrun, 4 * 10 * kMsNs);
    EXPECT_EQ(stats->totalPlayed, 10 * kMsNs);
    EXPECT_STREQ(ZelStringCStr(&stats->name), "remote");
    // Steady arrival keeps the target where the first insert put it.
    InsertRun(6, 40);
    EXPECT_EQ(ThresholdsMs(), (std::vector<ZelInt64>{20, 40, 80, 100, 140}));
}

TEST_F(ZelAudioBufferTest, OneFillAboveTheHighestThresholdDischargesBelowTheMiddleOne)
{
    ASSERT_TRUE(Build());
    // Five frames are needed to end charging; with fewer, the next Fill would be refused.
    InsertRun(1, 5);
    ASSERT_TRUE(Fill()); // playing from here on
    // Four frames were left and ten are added, which is 140 ms. That equals the highest threshold,
    // and discharging needs more than that.
    InsertRun(6, 15);    // 140 ms held: still in the band
    ASSERT_TRUE(Fill());
    EXPECT_EQ(Played(), 2);
    // Thirteen frames were left, so two more make fifteen, numbers 3 to 17, and 150 ms exceeds
    // 140.
    InsertRun(16, 17); // 150 ms
    ZelLogCapture log("info@ZelAudioBuffer");
    ASSERT_TRUE(Fill());
    // Frame 3 was taken, then frames were discarded until under 80 ms remained: 10..17 are 80,
    // so 4..10 went and 11 is played, leaving 70 ms.
    EXPECT_EQ(Played(), 10);
    // Of the fifteen frames, 3 to 9 are lost, 10 is in the output and 11 to 17 remain. The seven
    // lost frames are the 70 ms of overrun checked below.
    EXPECT_EQ(Held(), 7u);
    // The total of 30 ms matches the three frames played so far: 1, 2 and 10.
    EXPECT_EQ(log.Count("Buffer remote discharged 70ms of audio, buffer: 70 ms, over: 70 ms, under 0 ms total: 30 ms"),
              1u);
    const ZelAudioBufferDebugInfo *stats = ZelAudioBufferGetStats(&buffer_);
    EXPECT_EQ(stats->levelMs, 70);
    EXPECT_EQ(stats->totalOverrun, 70 * kMsNs);
    EXPECT_EQ(stats->thresholds[4], 140 * kMsNs);
    // The 70 ms left lie above the lowest threshold, so playing continues without a new charge.
    ASSERT_TRUE(Fill());
    EXPECT_EQ(Played(), 11);
}

// Inserts and fills follow the same schedule as the previous test, but frame 6 alone is marked as
// speech. Frames 1 and 2 have been played when the last fill starts with 3 to 17 held.
TEST_F(ZelAudioBufferTest, DischargingStopsAtTheFirstSpeechFrameOnceSpeechMarkingVaries)
{
    ASSERT_TRUE(Build());
    for (ZelInt64 n = 1; n <= 17; ++n) {
        AudioFrame f = Next(n);
        f.Speech(n == 6);
        ASSERT_TRUE(ZelAudioBufferInsertAudioFrame(&buffer_, f));
        if (n == 5 || n == 15) {
            ASSERT_TRUE(Fill());
        }
    }
    // Frames 3, 4 and 5 are discarded and 6 is played. The eleven frames left are 110 ms, still
    // above the 80 ms middle threshold, so it was the speech mark and not the level that stopped
    // the discharge.
    ASSERT_TRUE(Fill());
    EXPECT_EQ(Played(), 6);
    EXPECT_EQ(Held(), 11u);
}

TEST_F(ZelAudioBufferTest, ALargeDelayStaysOutOfTheTracker)
{
    ASSERT_TRUE(Build());
    InsertRun(1, 3);
    // A copy, taken while arrivals were still regular, to compare with after the large delay.
    const ZelAudioBufferDelayTracker before = buffer_.stateCalculator.tracker;
    ZelLogCapture log("info@ZelAudioBuffer");
    // InsertRun adds its own 10 ms, so the frame arrives 1510 ms after the previous one. The delay
    // is what exceeds the interval, hence 1500 ms in the message.
    clock_.Advance(1500 * kMsNs);
    InsertRun(4, 4);
    EXPECT_EQ(log.Count("state calculator remote: Large delay detected on input - 1500 ms is larger than fluke delay "
                        "1000 ms, ignoring"),
              1u);
    EXPECT_EQ(buffer_.stateCalculator.tracker.average, before.average);
    EXPECT_EQ(buffer_.stateCalculator.tracker.outlierCount, before.outlierCount);
    EXPECT_EQ(buffer_.stateCalculator.tracker.currentMax, before.currentMax);
    // A delay under the fluke limit is measured (here as a first spike).
    clock_.Advance(300 * kMsNs);
    // The delay measured here is 300 ms, which shows that the ignored frame still updated the
    // previous arrival time. The average moves from 0 by a sixteenth of it, to 18.75 ms.
    InsertRun(5, 5);
    EXPECT_EQ(buffer_.stateCalculator.tracker.average, 300 * kMsNs / 16);
    EXPECT_EQ(buffer_.stateCalculator.tracker.outlierCount, 1);
}

TEST(ZelAudioBufferDelayTracker, SpikesEnterTheExtremesOnlyFromTheFourthOnAndWindowsRoll)
{
    // The first value is the window length, 60 s in nanoseconds. The test passes its own times to
    // the update, so it needs neither clock nor buffer.
    ZelAudioBufferDelayTracker t{60'000'000'000, INT64_MAX, 0, 0, 0, 0, 0, INT64_MAX, 0};
    ZelAudioBufferDelayTrackerUpdate(&t, 1, 16);
    EXPECT_EQ(t.currentMax, 16);
    ZelAudioBufferDelayTrackerUpdate(&t, 2, 16); // average 0 + 16/16 = 1: a spike
    EXPECT_EQ(t.average, 1);
    EXPECT_EQ(t.outlierCount, 1);
    EXPECT_EQ(t.outlierAverage, 16);
    // Together with the spike before, these make three, one short of the number at which spikes
    // start to count.
    for (int i = 0; i < 2; ++i) ZelAudioBufferDelayTrackerUpdate(&t, 3, 1600);
    EXPECT_EQ(t.currentMax, 16); // three spikes: the extremes stand
    ZelAudioBufferDelayTrackerUpdate(&t, 4, 1600);
    EXPECT_EQ(t.outlierCount, 4);
    // The outlier average began at 16, so after three values of 1600 it is still below 1600. This
    // keeps a burst of spikes from setting the maximum at full height.
    EXPECT_EQ(t.currentMax, t.outlierAverage); // the outlier average, not the spike, enters them
    EXPECT_LT(t.currentMax, 1600);
    const ZelInt64 max = t.currentMax;
    // More than 60 s after the first update, so the window closes. Its maximum becomes
    // previousMax, and the sample that closed it does not enter the new maximum, which stays at
    // its start value. Spikes are counted from zero again.
    ZelAudioBufferDelayTrackerUpdate(&t, 60'000'000'002, 0);
    EXPECT_EQ(t.previousMax, max);
    EXPECT_EQ(t.currentMax, INT64_MIN + 1);
    EXPECT_EQ(t.outlierCount, 0);
    EXPECT_EQ(t.outlierAverage, INT64_MAX);
}

// One sequence of frames and its expected outcome. discontinuous may be shorter than elapsedMs;
// frames beyond its end are not marked.
struct ContinuityCase {
    const char *name;
    std::vector<ZelInt64> elapsedMs; // one 20 ms frame each; -1: deactivation request
    std::vector<bool> discontinuous;
    ZelUint32 held;
    const char *warning; // nullptr: none
};

TEST_F(ZelAudioBufferTest, OnlyLateOrRepeatedFramesAreDropped)
{
    // After 0, 20 and 40 the expected time is 60. A dropped frame leaves that unchanged, so in the
    // second case the 60 that follows the late 20 is accepted without another warning. After a gap
    // the new time is taken over: 120 follows 100 silently. Three frames at time zero are all
    // kept, so a repeated zero is not taken for a repeat.
    const ContinuityCase cases[] = {
        {"gap kept", {0, 20, 40, 100, 120}, {}, 5,
         "Buffer remote missing frame(s). Current elapsed time 100msec, expected time 60msec."},
        {"late dropped", {0, 20, 40, 20, 60}, {}, 4,
         "Buffer remote received out of order frame, expected time 60msec, current time 20msec."},
        {"repeated dropped", {0, 20, 40, 40}, {}, 3,
         "Buffer remote received out of order frame, expected time 60msec, current time 40msec."},
        {"discontinuous late kept", {0, 20, 40, 20}, {false, false, false, true}, 4, nullptr},
        {"resumed after deactivation", {0, 20, 40, -1, 10, 30}, {}, 5, nullptr},
        {"no times", {0, 0, 0}, {}, 3, nullptr},
    };
    for (const ContinuityCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new buffer, because the expected time and a pending deactivation would
        // otherwise carry over.
        ASSERT_TRUE(Build(20));
        ZelLogCapture log("warning@ZelAudioBuffer");
        for (std::size_t i = 0; i < c.elapsedMs.size(); ++i) {
            if (c.elapsedMs[i] < 0) {
                ZelAudioBufferSetActiveStatus(&buffer_, false);
                continue;
            }
            clock_.Advance(20 * kMsNs);
            AudioFrame f = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.5f, ledger_);
            f.Times(c.elapsedMs[i] * kMsNs);
            if (i < c.discontinuous.size() && c.discontinuous[i]) f.Discontinuous(true);
            // A late or repeated frame is dropped but the insert still returns true, so the drop
            // shows only in the held count and the log.
            ASSERT_TRUE(ZelAudioBufferInsertAudioFrame(&buffer_, f));
        }
        EXPECT_EQ(Held(), c.held);
        std::size_t warnings = 0;
        // Messages of the state calculator are left out, so that the count covers the continuity
        // warnings.
        for (const auto &r : log.records) warnings += r.message.find("State calculator") == std::string::npos;
        EXPECT_EQ(warnings, c.warning != nullptr ? 1u : 0u);
        if (c.warning != nullptr) {
            EXPECT_EQ(log.Count(c.warning), 1u);
        }
        TearDownBuffer();
    }
}

TEST_F(ZelAudioBufferTest, ASecondDeactivationBeforeAnyInsertOnlyWritesItsRecord)
{
    ASSERT_TRUE(Build(20));
    ZelLogCapture log("debug@ZelAudioBuffer");
    ZelAudioBufferSetActiveStatus(&buffer_, true);
    ZelAudioBufferSetActiveStatus(&buffer_, false);
    EXPECT_EQ(log.records.size(), 0u);
    // The first request is still pending because no insert came in between. The second adds a log
    // record and leaves the request flag at 1.
    ZelAudioBufferSetActiveStatus(&buffer_, false);
    EXPECT_EQ(log.Count("Audio buffer remote: earlier call to deactivate buffer not executed yet."), 1u);
    EXPECT_EQ(buffer_.deactivationRequest, 1u);
}

TEST_F(ZelAudioBufferTest, AFrameWithoutRateOrChannelsIsRefusedBeforeAnyDivision)
{
    ASSERT_TRUE(Build(20));
    ZelLogCapture log("error@ZelAudioBuffer");
    // A raw frame rather than the AudioFrame helper, so it has to be destructed by hand.
    ZelAudioFrame empty;
    ASSERT_NE(ZelAudioFrameConstructDefault(&empty, ledger_), nullptr);
    EXPECT_FALSE(ZelAudioBufferInsertAudioFrame(&buffer_, &empty));
    ZelAudioFrameDestruct(&empty);
    AudioFrame noChannels = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.5f, ledger_);
    // This frame is built with a valid rate and only its channel count is cleared, which tests
    // that half of the check separately.
    reinterpret_cast<ZelAudioFrameImpl *>(ZelMediaFrameGetImpl(&noChannels.get()->base))->numberOfChannels = 0;
    EXPECT_FALSE(ZelAudioBufferInsertAudioFrame(&buffer_, noChannels));
    EXPECT_EQ(log.Count("Buffer remote received an audio frame without sample rate or channels, dropping it."), 2u);
    EXPECT_EQ(Held(), 0u);
    // Still zero, so the refused frames did not reach the arrival measurement and cannot distort
    // the next delay.
    EXPECT_EQ(buffer_.stateCalculator.previousArrival, 0);
}

TEST_F(ZelAudioBufferTest, WithoutDejitterFillPlaysWhatIsHeldAndAnEmptyRingIsSilence)
{
    ASSERT_TRUE(Build());
    ZelAudioBufferStateCalculatorSetDeJitter(&buffer_, false);
    // 10 ms would not end charging, but with dejittering off the very next fill plays it.
    InsertRun(1, 1);
    ASSERT_TRUE(Fill());
    EXPECT_EQ(Played(), 1);
    ZelLogCapture log("error@ZelAudioBuffer");
    EXPECT_FALSE(Fill());
    EXPECT_EQ(log.Count("Buffer remote is empty but the buffer state says not charging, something went wrong here."), 1u);
    ZelAudioBufferStateCalculatorSetDeJitter(&buffer_, true);
    EXPECT_EQ(buffer_.stateCalculator.dejitter, 1u);
}

TEST_F(ZelAudioBufferTest, FramesOfOtherLengthsAndRatesAreRegroupedIntoTheBuffersFrames)
{
    ASSERT_TRUE(Build(20));
    ZelAudioBufferStateCalculatorSetDeJitter(&buffer_, false);
    // 30 ms of 8000 Hz "in16" make one 20 ms frame of 16000 Hz "fl32" and keep 10 ms back.
    AudioFrame f = AudioFrame::Filled(ZEL_AUDIO_FORMAT_IN16, 240, 8000, 1, 0.25f, ledger_);
    ASSERT_TRUE(ZelAudioBufferInsertAudioFrame(&buffer_, f));
    EXPECT_EQ(Held(), 1u);
    ASSERT_TRUE(Fill());
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(output_), 320u);
    // Taken from inside the frame, with a tolerance for the conversion of rate and format.
    EXPECT_NEAR(output_.Samples()[200], 0.25f, 0.01f);
}

TEST_F(ZelAudioBufferTest, TheRingHoldsOneFrameFewerThanItsSlotsAndRefusesOtherShapes)
{
    ZelAudioRingBuffer ring;
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32}, nul{ZEL_AUDIO_FORMAT_NULL};
    EXPECT_EQ(ZelAudioRingBufferConstruct(&ring, 16000, 1, &nul, 20, 2000, "ring", ledger_), nullptr);
    ASSERT_NE(ZelAudioRingBufferConstruct(&ring, 16000, 1, &fl32, 20, 2000, "ring", ledger_), nullptr);
    // 2000 ms in slots of 20 ms. One slot stays free, so 99 frames fit.
    EXPECT_EQ(ring.capacity, 100u);
    AudioFrame f = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.1f, ledger_);
    ZelBool full = false;
    for (int i = 0; i < 99; ++i) {
        ASSERT_TRUE(ZelAudioRingBufferInsertAudioFrame(&ring, f, &full));
        ASSERT_FALSE(full) << i;
    }
    // The hundredth insert also returns true although the frame is not stored. A caller has to
    // look at the full flag to notice the loss.
    ASSERT_TRUE(ZelAudioRingBufferInsertAudioFrame(&ring, f, &full));
    EXPECT_TRUE(full);
    EXPECT_EQ(ZelAudioRingBufferGetSize(&ring), 99u);
    {
        ZelLogCapture log("error@ZelAudioBuffer");
        AudioFrame other = AudioFrame::Filled(ZEL_AUDIO_FORMAT_IN16, 320, 16000, 1, 0.1f, ledger_);
        EXPECT_FALSE(ZelAudioRingBufferInsertAudioFrame(&ring, other, &full));
        EXPECT_EQ(log.Count("Ring buffer ring, invalid input parameters for the audio frame."), 1u);
    }
    AudioFrame out = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0, ledger_);
    for (int i = 0; i < 99; ++i) {
        // Preset to the opposite of the expected result, so the call itself must clear it.
        ZelBool empty = true;
        ASSERT_TRUE(ZelAudioRingBufferGetAudioFrame(&ring, out, &empty));
        ASSERT_FALSE(empty);
    }
    EXPECT_NEAR(out.Samples()[0], 0.1f, 0.001f);
    ZelBool empty = false;
    // Reading an empty ring counts as success too; the empty flag alone tells that no frame was
    // delivered.
    EXPECT_TRUE(ZelAudioRingBufferGetAudioFrame(&ring, out, &empty));
    EXPECT_TRUE(empty);
    EXPECT_TRUE(ZelAudioRingBufferIsEmpty(&ring));
    ZelAudioRingBufferDestruct(&ring);
}

TEST_F(ZelAudioBufferTest, AFullBufferDropsTheNewFrameWithAWarning)
{
    ASSERT_TRUE(Build(10, 50)); // 5 slots, 4 frames
    ZelLogCapture log("warning@ZelAudioBuffer");
    // Six frames meet room for four, so two are dropped, and the inserts still return true as
    // InsertRun asserts.
    InsertRun(1, 6);
    EXPECT_EQ(Held(), 4u);
    EXPECT_EQ(log.Count("Buffer remote full, dropping audio frame."), 2u);
}

// A buffer's first frame takes memory on its way in (the regrouping, the frame from the buffer's
// factory, the conversion). Each of those requests is refused in turn: the refused insert fails,
// but the frames after it go in, and a frame the buffer had already regrouped when the refusal
// came is kept and goes in ahead of them rather than blocking every later insert.
TEST_F(ZelAudioBufferTest, ARefusalWhileInsertingCostsAtMostThatFrameAndTheNextOnesGoIn)
{
    ZelLogCapture quiet("all");
    std::size_t kept = 0;
    for (std::size_t k = 1; k <= 64; ++k) {
        // Each round has to refuse a request of a first insert, so it starts with a new buffer.
        TearDownBuffer();
        ASSERT_TRUE(Build());
        ZelAudioBufferStateCalculatorSetDeJitter(&buffer_, false);
        // Built before the refusal is armed; otherwise the frame's own allocation could be the one
        // refused.
        AudioFrame first = Next(1);
        const std::size_t before = ledger_.refusals();
        ledger_.refuseNth(k);
        const bool inserted = ZelAudioBufferInsertAudioFrame(&buffer_, first);
        ledger_.refuseNone();
        // No refusal happened, so the insert made fewer than k requests and every one has had its
        // turn.
        if (ledger_.refusals() == before) {
            EXPECT_TRUE(inserted);
            break; // past the insert's last request
        }
        EXPECT_FALSE(inserted) << k;
        InsertRun(2, 3);
        ASSERT_GE(Held(), 2u) << k;
        // Three held frames mean that the first one survived its failed insert in regrouped form.
        if (Held() == 3) ++kept;
        // Played in order, the refused frame first when it was kept.
        for (long n = Held() == 3 ? 1 : 2; n <= 3; ++n) {
            ASSERT_TRUE(Fill()) << k;
            EXPECT_EQ(Played(), n) << k;
        }
    }
    EXPECT_GT(kept, 0u); // a refusal came after the frame was regrouped
}

TEST(ZelAudioBufferRefusal, EveryConstructionFailureGivesBackWhatItTook)
{
    // This test does not use the fixture, so it initializes and uninitializes the library itself.
    ASSERT_TRUE(ZelAudioInitialize());
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelAudioBuffer b;
        // Only a successful construction is destructed. After a failed one there is nothing for
        // the caller to release.
        if (ZelAudioBufferConstruct(&b, 16000, 1, &fl32, 20, 2000, "refused", ledger) != nullptr)
            ZelAudioBufferDestruct(&b);
    });
    EXPECT_GT(rounds, 5u);
    ZelAudioUninitialize();
}

} // namespace
