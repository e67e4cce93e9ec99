// The capture road's timing records on a clock the test moves: a late delivery's delay record,
// the measured clock skew over a 10-s window, and a stalled capture thread whose ring fills, with
// the loss reported in units of 10 s while it lasts and once more in ms when it ends.
#include <gtest/gtest.h>

#include <vector>

#include "DeviceManager/ZelAudioCapturer.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"

namespace {

const ZelMediaFormat kRoadFloat{ZEL_AUDIO_FORMAT_FL32};
constexpr ZelInt64 kRoadMs = 1000000;

class ZelAudioCaptureRoadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ZelAudioCapturerConstruct(&capturer_, &description_.d, ZelAllocatorGetDefault()), nullptr); }
    void TearDown() override { ZelAudioCapturerDestruct(&capturer_); }
    void Deliver(ZelUint32 count = 320)
    {
        const std::vector<ZelInt16> s(count, 500);
        const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
        EXPECT_TRUE(ZelAudioCapturerAddSamples(&capturer_, s.data(), count, &in16, ZelTimeGetCurrentMonotonicTime()));
    }

    zeltest::CapturerModules modules_;
    zeltest::TestCapturerPlatform platform_;
    zeltest::TestCapturerPlatform::Description description_;
    ZelAudioCapturer capturer_;
};

TEST_F(ZelAudioCaptureRoadTest, LateDeliveryRecord)
{
    zeltest::VirtualClock clock;
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kRoadFloat, 20, nullptr, nullptr));
    ZelLogCapture log("debug@ZelAudioCapturer");
    Deliver();
    clock.Advance(20 * kRoadMs);
    Deliver();
    clock.Advance(70 * kRoadMs); // more than three buffers: 50 ms late
    Deliver();
    clock.Advance(60 * kRoadMs); // exactly three buffers: not late
    Deliver();
    ZelAudioCapturerStop(&capturer_);
    EXPECT_EQ(log.Count("Audio capturer Microphone (0) delayed for"), 1u);
    EXPECT_EQ(log.Count("Audio capturer Microphone (0) delayed for 50 ms."), 1u);
}

// 160,320 samples over 10.02 s measure 16000 samples per second: the window starts at the first
// delivery and is measured at the first delivery more than 10 s after it.
TEST_F(ZelAudioCaptureRoadTest, ClockSkewOverTenSeconds)
{
    zeltest::VirtualClock clock;
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kRoadFloat, 20, nullptr, nullptr));
    ZelLogCapture log("info@ZelAudioCapturer");
    for (int i = 0; i < 501; ++i) {
        if (i > 0) clock.Advance(20 * kRoadMs);
        Deliver();
    }
    EXPECT_EQ(log.Count("clock skew"), 0u);
    clock.Advance(20 * kRoadMs);
    Deliver();
    ZelAudioCapturerStop(&capturer_);
    EXPECT_EQ(log.Count("Audio capturer Microphone (0) clock skew 16000 samples/sec"), 1u);
    EXPECT_EQ(capturer_.measuredSampleRate, 16000u);
}

struct Stall {
    zeltest::Counter entered;
    zeltest::Gate release;
};

void StallOnce(ZelAudioCapturer *, const ZelAudioFrame *, void *data)
{
    auto *s = static_cast<Stall *>(data);
    const bool first = s->entered.Get() == 0;
    s->entered.Add();
    if (first) s->release.Wait();
}

TEST_F(ZelAudioCaptureRoadTest, StalledCaptureThreadFillsTheRingAndReportsTheLoss)
{
    Stall stall;
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kRoadFloat, 20, StallOnce, &stall));
    ZelLogCapture log("warning@ZelAudioCapturer");
    // Feed until the capture thread sits in the callback.
    for (int i = 0; i < 100 && stall.entered.Get() == 0; ++i) Deliver();
    ASSERT_TRUE(stall.entered.WaitFor(1));
    // The ring holds 499 frames of 20 ms; 750 more are lost: 15 s, one report of 10 s.
    const ZelUint32 stored = ZelAudioRingBufferGetSize(&capturer_.ringBuffer);
    for (ZelUint32 i = 0; i < 750 + 499 - stored; ++i) Deliver();
    EXPECT_EQ(ZelAudioRingBufferGetSize(&capturer_.ringBuffer), 499u);
    EXPECT_EQ(capturer_.droppedTime, 5000u * kRoadMs);
    stall.release.Open();
    ASSERT_TRUE(stall.entered.WaitFor(3));
    Deliver();
    ZelAudioCapturerStop(&capturer_);
    EXPECT_EQ(log.Count("Audio Capturer Microphone: ring buffer is full dropped the last 10000ms of captured audio."), 1u);
    EXPECT_EQ(log.Count("Audio capturer Microphone: ring buffer was full, dropped the last 5000ms of captured audio."), 1u);
}

} // namespace
