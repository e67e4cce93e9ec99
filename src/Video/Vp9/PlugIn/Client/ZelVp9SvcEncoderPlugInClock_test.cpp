// The plug-in's timed rules on the virtual clock: frames that waited too long behind a slow
// encode are not encoded, and a FIR within a second of an intra frame is ignored.
#include <gtest/gtest.h>

#include "client/ZelClientVideoHost.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelVp9PlugInTestKit.h"
#include "common/ZelWaitUntil.h"

namespace {

constexpr ZelTime kClockMs = 1000000;

TEST(Vp9SvcEncoderPlugInClock, FramesThatAgedBehindASlowEncodeAreDropped)
{
    zeltest::VirtualClock clock;
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    script.frames = zeltest::CannedClip();
    zeltest::Gate slow;
    script.holdCall = 2;
    script.hold = &slow;
    zeltest::Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    plugIn.SingleLayer();
    ZelLogCapture log("info@ZelVideoEncoderPlugInFrameDrop");
    ASSERT_TRUE(plugIn.Send(176, 144, 0));
    ASSERT_TRUE(script.WaitForCalls(1));
    ASSERT_TRUE(plugIn.Send(176, 144, 1 * 33 * kClockMs));
    ASSERT_TRUE(script.WaitForCalls(2)); // the second encode is held
    // Two frames wait while the encode takes 500 ms: the first of them is 500 ms old when taken,
    // which smooths to 50 ms, above the 40 ms limit; the next one (also 500 ms) too.
    ASSERT_TRUE(plugIn.Send(176, 144, 2 * 33 * kClockMs));
    ASSERT_TRUE(plugIn.Send(176, 144, 3 * 33 * kClockMs));
    clock.Advance(500 * kClockMs);
    slow.Open();
    ZelQueue *queue = &plugIn.get()->basePlugIn.queue;
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        zel::MutexLock lock(&queue->mutex);
        return queue->read == queue->write;
    }));
    plugIn.StopAndJoin(); // the thread ends after the frame it holds
    EXPECT_EQ(script.CallCount(), 2) << "neither waiting frame was encoded";
    EXPECT_EQ(log.Count("Sample not encoded due to age-based encoding."), 2u);
}

TEST(Vp9SvcEncoderPlugInClock, AFirWithinASecondOfTheIntraFrameIsIgnored)
{
    zeltest::VirtualClock clock;
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    script.frames = zeltest::CannedClip();
    zeltest::Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    plugIn.SingleLayer();
    ZelLogCapture log("warning@ZelVideoEncoderPlugIn");
    ASSERT_TRUE(plugIn.Send(176, 144, 0));
    ASSERT_TRUE(host.WaitForSent(4)); // the intra frame
    ASSERT_TRUE(plugIn.Send(176, 144, 33 * kClockMs));
    ASSERT_TRUE(script.WaitForCalls(2)); // the intra frame's bookkeeping is done
    const ZelVideoEncoderPlugIn *t = plugIn.table();
    ZelVideoEncoderObject *x = &plugIn.get()->basePlugIn;
    clock.Advance(900 * kClockMs);
    t->processFir(x);
    EXPECT_EQ(log.Count("Ignoring FIR: current I frame rate 1 is >= max rate 1"), 1u);
    EXPECT_TRUE(t->isNackNecessary(x));
    clock.Advance(200 * kClockMs);
    t->processFir(x);
    EXPECT_FALSE(t->isNackNecessary(x)) << "an intra frame is now requested";
    ASSERT_TRUE(plugIn.Send(176, 144, 66 * kClockMs));
    ASSERT_TRUE(script.WaitForCalls(3));
    const auto calls = script.Calls();
    EXPECT_EQ(calls[1].frameTypes[0], ZEL_VIDEOCODECFRAMETYPE_Normal);
    EXPECT_EQ(calls[2].frameTypes[0], ZEL_VIDEOCODECFRAMETYPE_Intra);
    EXPECT_EQ(log.Count("Ignoring FIR"), 1u);
}

} // namespace
