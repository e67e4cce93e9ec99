// The video buffer on the virtual clock: early frames held against the recent output interval,
// the 17th frame dropped, trimming above the maximum delay, underruns below the minimum delay
// and play-out once the source stops, overdue frames skipped after a render stall, a frame
// going back in time restarting the queue, frames without a presentation time (a still picture
// such as the avatar before a stream's first frame) shown as they come without moving the timed
// frames' pacing, span or order, the statistics after idling, a refused ring storage, and
// construction leaving nothing behind.
#include "Video/Common/ZelVideoBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/Common/ZelVideoCommon.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace video_buffer_test {
namespace {

constexpr ZelInt64 kMs = 1000000;
// A frame without a presentation time, as added and as a get gives it.
constexpr ZelInt64 kUntimed = ZEL_MEDIAFRAME_TIME_UNKNOWN;

class VideoBufferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCommonInitialize()); }

    void SetUp() override
    {
        ASSERT_NE(ZelVideoBufferConstruct(&buffer_, ledger_), nullptr);
        ASSERT_TRUE(ZelVideoBufferSetName(&buffer_, "cam"));
        ZelMediaFormatConstructFromString(&i420_, "I420");
        base_ = clock_.Now();
    }
    void TearDown() override
    {
        ZelVideoBufferDestruct(&buffer_);
        ZelMediaFormatDestruct(&i420_);
    }

    // Adds a frame presented `at` ns after the test's start, or one without a time (kUntimed).
    bool Add(ZelInt64 at)
    {
        ZelVideoFrame frame;
        EXPECT_NE(ZelVideoFrameConstructWithFormat(&frame, &i420_, 2, 2, nullptr, 0, nullptr, ledger_), nullptr);
        if (at != kUntimed) EXPECT_TRUE(ZelMediaFrameSetTimes(&frame.base, base_ + at, 0));
        const bool added = ZelVideoBufferAddFrame(&buffer_, &frame);
        ZelVideoFrameDestruct(&frame);
        return added;
    }
    // The presentation time (from the start) of the frame a get gives, kUntimed for a frame
    // without one, or -1 for none.
    ZelInt64 Get()
    {
        ZelVideoFrame frame;
        if (!ZelVideoBufferGetFrame(&buffer_, &frame)) return -1;
        const ZelInt64 time = ZelMediaFrameGetElapsedTime(&frame.base);
        const ZelInt64 at = time == kUntimed ? kUntimed : time - base_;
        ZelVideoFrameDestruct(&frame);
        return at;
    }
    // Frames and gets in step, `step` apart, for long enough to fill both windows of the
    // output-interval statistic with that step alone. Returns the last presentation time; the
    // clock stands at the last get.
    ZelInt64 Steady(ZelInt64 step)
    {
        ZelInt64 at = 0;
        for (; at < 11000 * kMs; at += step) {
            if (at != 0) clock_.Advance(step);
            EXPECT_TRUE(Add(at));
            EXPECT_EQ(Get(), at);
        }
        return at - step;
    }
    ZelSizeT Queued() { return ZelDeque_ZelVideoBufferEntrySize(&buffer_.queue); }
    void Restart()
    {
        ZelVideoBufferDestruct(&buffer_);
        ASSERT_NE(ZelVideoBufferConstruct(&buffer_, ledger_), nullptr);
        ASSERT_TRUE(ZelVideoBufferSetName(&buffer_, "cam"));
        base_ = clock_.Now();
    }

    zeltest::VirtualClock clock_;
    ZelLedgerAllocator ledger_;
    ZelVideoBuffer buffer_;
    ZelMediaFormat i420_;
    ZelInt64 base_ = 0;
};

TEST_F(VideoBufferTest, TheFirstGetGivesAnyQueuedFrameAndAnEmptyBufferGivesNothing)
{
    EXPECT_EQ(buffer_.maxDelay, 70 * kMs);
    EXPECT_EQ(buffer_.minDelay, 0);
    EXPECT_EQ(buffer_.buffering, 1u);
    EXPECT_EQ(Get(), -1);
    ASSERT_TRUE(Add(5 * kMs));
    EXPECT_EQ(Get(), 5 * kMs);
    EXPECT_EQ(buffer_.buffering, 0u);
    EXPECT_EQ(buffer_.framesOut, 1u);
    EXPECT_EQ(buffer_.totalDuration, 0);
}

TEST_F(VideoBufferTest, AnEarlyHeadIsHeldOnlyWhileItIsEarlierThanTheRecentOutputIntervalAndTenMilliseconds)
{
    struct Case {
        ZelInt64 steadyStep, sinceOut, headDistance;
        bool held;
    };
    const Case cases[] = {
        {16 * kMs, 16 * kMs, 33 * kMs, true},  // 17 ms early, recent maximum 16 ms
        {17 * kMs, 16 * kMs, 33 * kMs, false}, // 17 ms early, recent maximum 17 ms
        {5 * kMs, 5 * kMs, 13 * kMs, false},   // 8 ms early: below the 10 ms floor
        {5 * kMs, 5 * kMs, 16 * kMs, true},    // 11 ms early, recent maximum 5 ms
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.steadyStep / kMs << " early " << (c.headDistance - c.sinceOut) / kMs);
        ZelVideoBufferDestruct(&buffer_);
        ASSERT_NE(ZelVideoBufferConstruct(&buffer_, ledger_), nullptr);
        ASSERT_TRUE(ZelVideoBufferSetName(&buffer_, "cam"));
        base_ = clock_.Now();
        const ZelInt64 last = Steady(c.steadyStep);
        ZelLogCapture log("info@ZelVideoBuffer");
        ASSERT_TRUE(Add(last + c.headDistance));
        clock_.Advance(c.sinceOut);
        const ZelInt64 got = Get();
        if (c.held) {
            EXPECT_EQ(got, -1);
            const std::string early = std::to_string((c.headDistance - c.sinceOut) / kMs);
            EXPECT_EQ(log.Count("is " + early + "ms early for (cam). Queue size: 1 Delay: 0ms Fps: "), 1u);
        } else {
            EXPECT_EQ(got, last + c.headDistance);
            EXPECT_EQ(log.Count("early"), 0u);
        }
    }
}

TEST_F(VideoBufferTest, TheSeventeenthFrameDropsTheOldest)
{
    ZelLogCapture log("info@ZelVideoBuffer");
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(Add(i * kMs));
    EXPECT_EQ(Queued(), 16u);
    EXPECT_EQ(buffer_.stats.overruns, 1u);
    EXPECT_EQ(buffer_.framesAdded, 17u);
    EXPECT_EQ(log.Count("Dropping frame for (cam) due to maximum buffer size limit of 16 frames. Size 15ms. 1 Overruns."), 1u);
    EXPECT_EQ(ZelDeque_ZelVideoBufferEntryFront(&buffer_.queue)->sequence, 2u);
    EXPECT_EQ(buffer_.totalDuration, 15 * kMs);
}

TEST_F(VideoBufferTest, AGetTrimsTheOldestFramesUntilTheMaximumDelayHolds)
{
    ZelLogCapture log("info@ZelVideoBuffer");
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(Add(i * 10 * kMs)); // spans 110 ms
    EXPECT_EQ(Get(), 40 * kMs) << "frames 1 to 4 go; frame 5 is shown";
    EXPECT_EQ(buffer_.stats.overruns, 4u);
    EXPECT_EQ(log.Count("Dropping frame 1 for (cam) due to maximum delay limit of 70ms. Size 110ms. Overruns 1."), 1u);
    EXPECT_EQ(log.Count("Dropping frame 4 for (cam) due to maximum delay limit of 70ms. Size 80ms. Overruns 4."), 1u);
    EXPECT_EQ(Queued(), 7u);
    EXPECT_EQ(buffer_.totalDuration, 60 * kMs);
}

TEST_F(VideoBufferTest, BelowTheMinimumDelayGetsUnderrunUntilEnoughIsQueuedOrTheSourceStops)
{
    ASSERT_TRUE(ZelVideoBufferSetDelays(&buffer_, 100 * kMs, 1000 * kMs));
    for (int i = 0; i <= 10; ++i) {
        ASSERT_TRUE(Add(i * 10 * kMs));
        clock_.Advance(10 * kMs);
        if (i < 10) {
            EXPECT_EQ(Get(), -1) << i;
            EXPECT_EQ(buffer_.buffering, 1u);
        }
    }
    EXPECT_EQ(buffer_.stats.underruns, 10u);
    EXPECT_EQ(Get(), 0) << "100 ms queued";
    EXPECT_EQ(buffer_.buffering, 0u);

    // A stopped source: what is queued plays out once nothing came for three times the delay.
    ZelVideoBufferClear(&buffer_);
    EXPECT_EQ(buffer_.totalDuration, 0);
    ASSERT_TRUE(Add(2000 * kMs));
    ASSERT_TRUE(Add(2020 * kMs));
    clock_.Advance(300 * kMs);
    EXPECT_EQ(Get(), -1) << "exactly three times is not yet a stop";
    EXPECT_EQ(buffer_.stats.underruns, 11u);
    clock_.Advance(1 * kMs);
    ZelLogCapture log("debug@ZelVideoBuffer");
    EXPECT_EQ(Get(), 2000 * kMs);
    EXPECT_EQ(log.Count("In/Out delay 301ms exceeds minDelay 100ms by 3x for (cam) with queue size of 2 and totalDelay of "
                        "20ms. Assuming stream stopped transmitting."),
              1u);
}

TEST_F(VideoBufferTest, AfterARenderStallOverdueFramesButTheNewestAreSkipped)
{
    struct Case {
        int queued;
        ZelInt64 shown;
        unsigned skipped;
    };
    // Frames 33 ms apart after the shown one; the renderer comes back 100 ms later.
    const Case cases[] = {{4, 99 * kMs, 2}, {3, 33 * kMs, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queued);
        ZelVideoBufferDestruct(&buffer_);
        ASSERT_NE(ZelVideoBufferConstruct(&buffer_, ledger_), nullptr);
        ASSERT_TRUE(ZelVideoBufferSetName(&buffer_, "cam"));
        ASSERT_TRUE(ZelVideoBufferSetDelays(&buffer_, 0, 1000 * kMs));
        ASSERT_TRUE(Add(0));
        ASSERT_EQ(Get(), 0);
        for (int i = 1; i <= c.queued; ++i) ASSERT_TRUE(Add(i * 33 * kMs));
        clock_.Advance(100 * kMs);
        ZelLogCapture log("debug@ZelVideoBuffer");
        EXPECT_EQ(Get(), c.shown);
        EXPECT_EQ(buffer_.stats.overruns, c.skipped);
        EXPECT_EQ(log.Count("due to 100ms renderer delay."), c.skipped);
        if (c.skipped == 2) {
            EXPECT_EQ(log.Count("Skipping frame 2 (1 of 2) for (cam) due to 100ms renderer delay. 1 Overruns."), 1u);
            EXPECT_EQ(log.Count("Skipping frame 3 (2 of 2) for (cam) due to 100ms renderer delay. 2 Overruns."), 1u);
        }
    }
}

TEST_F(VideoBufferTest, AFrameGoingBackInTimeRestartsTheQueue)
{
    ZelLogCapture log("warning@ZelVideoBuffer");
    ASSERT_TRUE(Add(1500 * kMs));
    ASSERT_TRUE(Add(1600 * kMs));
    ASSERT_TRUE(Add(1000 * kMs + 5));
    EXPECT_EQ(Queued(), 1u);
    const std::string newest = std::to_string((base_ + 1600 * kMs) / 1000000000) + "." ;
    EXPECT_EQ(log.Count("Added frame for (cam) has time "), 1u);
    EXPECT_EQ(log.Count("in the buffer. Clearing buffer."), 1u);
    EXPECT_EQ(log.Count(" earlier then the last frame time " + newest), 1u);
    EXPECT_EQ(Get(), 1000 * kMs + 5);
}

// A renderer's tile shows a still picture without a time (its avatar) until the stream's first
// frames come; a decoder's times start at 0, below the gap since the picture was drawn.
TEST_F(VideoBufferTest, AnUntimedFrameIsShownWhenItsTurnComesAndTheTimedFramesKeepTheirOrderSpanAndSkips)
{
    enum Op { kAdd, kWait, kGet, kSpan, kSize, kMinDelay };
    struct Step {
        Op op;
        ZelInt64 value; // a frame's time (kUntimed), a wait, the frame a get gives (-1 none), a span, a count, a delay
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        unsigned overruns;
        unsigned restarts = 0; // the queue cleared for a frame earlier than the newest timed one
        unsigned underruns = 0;
    };
    const Case cases[] = {
        {"untimed first, drawn, then a stream from 0 after a gap",
         {{kAdd, kUntimed}, {kGet, kUntimed}, {kWait, 235 * kMs}, {kAdd, 0}, {kAdd, 33 * kMs}, {kSpan, 33 * kMs},
          {kGet, 0}, {kWait, 33 * kMs}, {kGet, 33 * kMs}, {kGet, -1}},
         0},
        {"untimed first, still queued when the stream starts",
         {{kAdd, kUntimed}, {kAdd, 0}, {kAdd, 33 * kMs}, {kSize, 3}, {kSpan, 33 * kMs}, {kGet, kUntimed}, {kGet, 0},
          {kWait, 33 * kMs}, {kGet, 33 * kMs}},
         0},
        {"untimed between timed ones, each drawn, gaps above the next time",
         {{kAdd, 0}, {kGet, 0}, {kAdd, kUntimed}, {kWait, 100 * kMs}, {kGet, kUntimed}, {kAdd, 33 * kMs},
          {kWait, 200 * kMs}, {kGet, 33 * kMs}},
         0},
        {"untimed between timed ones, queued together",
         {{kAdd, 0}, {kAdd, kUntimed}, {kAdd, 33 * kMs}, {kSize, 3}, {kSpan, 33 * kMs}, {kGet, 0}, {kGet, kUntimed},
          {kGet, 33 * kMs}},
         0},
        {"untimed last, then a timed frame after a gap above its time",
         {{kAdd, 0}, {kAdd, 33 * kMs}, {kAdd, kUntimed}, {kSpan, 33 * kMs}, {kGet, 0}, {kWait, 33 * kMs},
          {kGet, 33 * kMs}, {kGet, kUntimed}, {kSpan, 0}, {kWait, 300 * kMs}, {kAdd, 66 * kMs}, {kGet, 66 * kMs}},
         0},
        {"untimed after a frame before the stream's start, a gap above the next time",
         {{kAdd, -33 * kMs}, {kGet, -33 * kMs}, {kAdd, 0}, {kAdd, kUntimed}, {kWait, 40 * kMs}, {kGet, 0},
          {kGet, kUntimed}},
         0},
        {"a render stall skips the overdue frames, an untimed one among them",
         {{kAdd, 0}, {kGet, 0}, {kAdd, 33 * kMs}, {kAdd, kUntimed}, {kAdd, 66 * kMs}, {kAdd, 200 * kMs},
          {kWait, 100 * kMs}, {kGet, 66 * kMs}, {kSize, 1}},
         2},
        {"a timed frame going back in time past an untimed one still restarts the queue",
         {{kAdd, 100 * kMs}, {kAdd, kUntimed}, {kAdd, 50 * kMs}, {kSize, 1}, {kGet, 50 * kMs}},
         0,
         1},
        {"untimed shown at once though less than the minimum delay is queued",
         {{kMinDelay, 100 * kMs}, {kAdd, kUntimed}, {kAdd, 0}, {kGet, kUntimed}, {kGet, -1}, {kAdd, 100 * kMs}, {kGet, 0}},
         0,
         0,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        base_ = 0; // the decoder's own time line
        ASSERT_TRUE(ZelVideoBufferSetDelays(&buffer_, 0, 1000 * kMs));
        ZelLogCapture log("warning@ZelVideoBuffer");
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i);
            switch (s.op) {
            case kAdd: ASSERT_TRUE(Add(s.value)); break;
            case kWait: clock_.Advance(s.value); break;
            case kGet: EXPECT_EQ(Get(), s.value); break;
            case kSpan: EXPECT_EQ(buffer_.totalDuration, s.value); break;
            case kSize: EXPECT_EQ(Queued(), ZelSizeT(s.value)); break;
            case kMinDelay: ASSERT_TRUE(ZelVideoBufferSetDelays(&buffer_, s.value, 1000 * kMs)); break;
            }
        }
        EXPECT_EQ(log.Count("Clearing buffer."), c.restarts);
        EXPECT_EQ(buffer_.stats.overruns, c.overruns);
        EXPECT_EQ(buffer_.stats.underruns, c.underruns);
        EXPECT_GE(ZelVideoBufferGetStats(&buffer_)->delay, 0);
    }
}

// The pacing of the timed frames goes on from the last timed frame shown, as if the untimed one
// drawn in between were not there.
TEST_F(VideoBufferTest, AnUntimedFrameDrawnBetweenTimedOnesLeavesTheirPacingAsItWas)
{
    struct Case {
        ZelInt64 steadyStep, untimedAfter, sinceOut;
        bool held;
    };
    // The next timed frame is 33 ms after the last one shown; an untimed frame is drawn some time
    // after that one, and the next get comes `sinceOut` after the last timed frame was shown.
    const Case cases[] = {
        {16 * kMs, 10 * kMs, 16 * kMs, true},  // 17 ms early against the timed frame, recent maximum 16 ms
        {16 * kMs, 10 * kMs, 25 * kMs, false}, // 8 ms early: below the floor (18 ms against the untimed one)
        {17 * kMs, 1 * kMs, 16 * kMs, false},  // 17 ms early, recent maximum 17 ms (18 ms against the untimed one)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.steadyStep / kMs << " since out " << c.sinceOut / kMs);
        Restart();
        const ZelInt64 last = Steady(c.steadyStep);
        const ZelInt64 rate = buffer_.stats.frameRate;
        ASSERT_TRUE(Add(kUntimed));
        ASSERT_TRUE(Add(last + 33 * kMs));
        clock_.Advance(c.untimedAfter);
        ASSERT_EQ(Get(), kUntimed);
        EXPECT_EQ(buffer_.totalDuration, 0);
        clock_.Advance(c.sinceOut - c.untimedAfter);
        EXPECT_EQ(Get(), c.held ? -1 : last + 33 * kMs);
        EXPECT_EQ(buffer_.stats.frameRate, rate);
    }
}

TEST_F(VideoBufferTest, StatisticsReportTheFrameRateAndTheDelayWithIdleTimeUpToOneSecond)
{
    Steady(40 * kMs);
    EXPECT_EQ(buffer_.stats.frameRate, 25);
    ASSERT_TRUE(Add(20000 * kMs));
    ASSERT_TRUE(Add(20030 * kMs));
    clock_.Advance(500 * kMs);
    EXPECT_EQ(ZelVideoBufferGetStats(&buffer_)->delay, 30 * kMs + 500 * kMs);
    clock_.Advance(2000 * kMs);
    const ZelVideoBufferStats *stats = ZelVideoBufferGetStats(&buffer_);
    EXPECT_EQ(stats->delay, 30 * kMs) << "idle for two seconds: the span alone";
    EXPECT_STREQ(ZelStringCStr(&stats->name), "cam");
    EXPECT_EQ(stats->underruns, 0u);
}

TEST_F(VideoBufferTest, AFrameThatCannotBeQueuedIsReportedAndLeavesTheQueueAsItWas)
{
    ZelLogCapture log("error@ZelVideoBuffer");
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &i420_, 2, 2, nullptr, 0, nullptr, ZelLogCapture::Heap()), nullptr);
    ASSERT_TRUE(ZelMediaFrameSetTimes(&frame.base, base_, 0));
    ledger_.refuseAll();
    EXPECT_FALSE(ZelVideoBufferAddFrame(&buffer_, &frame));
    ledger_.refuseNone();
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(log.Count("Frame 1 for (cam) could not be queued: out of memory."), 1u);
    EXPECT_TRUE(ZelVideoBufferAddFrame(&buffer_, &frame));
    EXPECT_EQ(Queued(), 1u);
    ZelVideoFrameDestruct(&frame);
}

TEST_F(VideoBufferTest, ConstructionAndNamingLeaveNothingBehindWhenRefused)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoBuffer b;
        if (ZelVideoBufferConstruct(&b, ledger) == nullptr) return;
        ZelVideoBufferSetName(&b, "a stream name long enough to need its own block");
        ZelVideoBufferDestruct(&b);
    });
}

TEST(ThreadsVideoBuffer, AddsAndGetsOnTwoThreads)
{
    ASSERT_TRUE(ZelVideoCommonInitialize());
    ZelLedgerAllocator ledger;
    ZelVideoBuffer buffer;
    ASSERT_NE(ZelVideoBufferConstruct(&buffer, ledger), nullptr);
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    constexpr int kFrames = 2000;
    std::atomic<bool> done{false};
    int got = 0;
    std::thread renderer([&] {
        while (!done.load()) {
            ZelVideoFrame frame;
            if (ZelVideoBufferGetFrame(&buffer, &frame)) {
                ++got;
                ZelVideoFrameDestruct(&frame);
            }
            ZelVideoBufferGetStats(&buffer);
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        ZelVideoFrame frame;
        ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &i420, 2, 2, nullptr, 0, nullptr, ledger), nullptr);
        ZelMediaFrameSetTimes(&frame.base, ZelTimeGetCurrentMonotonicTime(), 0);
        EXPECT_TRUE(ZelVideoBufferAddFrame(&buffer, &frame));
        ZelVideoFrameDestruct(&frame);
    }
    done.store(true);
    renderer.join();
    EXPECT_EQ(buffer.framesAdded, ZelUint32(kFrames));
    EXPECT_EQ(buffer.framesOut, ZelUint32(got));
    EXPECT_LE(ZelSizeT(got) + buffer.stats.overruns + ZelDeque_ZelVideoBufferEntrySize(&buffer.queue), ZelSizeT(kFrames));
    ZelVideoBufferDestruct(&buffer);
    ZelMediaFormatDestruct(&i420);
    ZelVideoCommonUninitialize();
}

} // namespace
} // namespace video_buffer_test
