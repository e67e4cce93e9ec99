// The local monitor's capture thread against the application's threads: frames of changing sizes
// (which replace the streams' default constraints from the capture thread) while previews,
// constraint setters and the stops and restarts of the sharing run on other threads. Bounded
// loops; the counts checked are those every interleaving gives.
#include "TesmoClient/TesmoLocalMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoShare_test.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_local_monitor_threads_test {
namespace {

class ThreadsLocalMonitor : public tesmo_share_test::ShareTest {
protected:
    void SetUp() override
    {
        ShareTest::SetUp();
        ASSERT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
        ZelStringAssignCStr(&screen.id, "1");
        ZelStringAssignCStr(&screen.name, "Screen 1");
        screen.position = ZelScreenRect{0, 0, 1280, 720};
    }
    void TearDown() override
    {
        ZelScreenDestruct(&screen);
        ShareTest::TearDown();
    }
    zeltest::FakeDesktopCapturer capturer;
    ZelScreen screen{};
};

TEST_F(ThreadsLocalMonitor, CaptureRunsAgainstPreviewsConstraintsAndStops)
{
    ZelVideoFrame frame;
    ASSERT_TRUE(zeltest::MakeShareFrame(&frame, 320, 180, 2.0, 2.0));
    capturer.SetFrame(&frame);
    ZelVideoFrameDestruct(&frame);
    capturer.mode = zeltest::FakeDesktopCapturer::Mode::Threaded;
    TesmoLocalMonitor monitor;
    ASSERT_NE(TesmoLocalMonitorConstruct(&monitor, &audio->endpoint, &screen, ZelAllocatorGetDefault()), nullptr);
    TesmoShareCore *core = TesmoLocalMonitorGetShareCore_(&monitor);

    // Previews while nothing shares start the capture thread for one frame each.
    for (int i = 0; i < 3; ++i) {
        ZelVideoFrame out;
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        EXPECT_EQ(TesmoLocalMonitorGetPreviewFrame(&monitor, 160, 90, &out), TESMO_LOCALMONITORSTATE_Ok);
        EXPECT_EQ(ZelVideoFrameGetImpl(&out)->width, 160u);
        ZelVideoFrameDestruct(&out);
    }
    EXPECT_EQ(capturer.starts.load(), 3);
    EXPECT_EQ(capturer.stops.load(), 3);

    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    tesmo_share_test::Sent sent;
    Configure(core, renderer, 1280, 720, tesmo_share_test::kMs, &sent);
    std::atomic<int> previews{0};
    std::thread previewer([&] {
        // Previews while sharing take the current frame, whatever the capture thread does.
        for (int i = 0; i < 40; ++i) {
            ZelVideoFrame out;
            ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
            const TesmoLocalMonitorState state = TesmoLocalMonitorGetPreviewFrame(&monitor, 64, 64, &out);
            if (state == TESMO_LOCALMONITORSTATE_Ok) ++previews;
            ZelVideoFrameDestruct(&out);
            ZelString text;
            ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
            (void)TesmoLocalMonitorGetPreviewFrameDataUri(&monitor, 16, 16, &text);
            ZelStringDestruct(&text);
        }
    });
    std::thread sizes([&] {
        // Frames of other sizes from a second capture thread: the defaults change from here too.
        for (int i = 0; i < 40; ++i) {
            ZelVideoFrame f;
            if (!zeltest::MakeShareFrame(&f, 200 + 2 * ZelUint32(i), 100 + 2 * ZelUint32(i))) break;
            (void)capturer.Deliver(&f);
            ZelVideoFrameDestruct(&f);
        }
    });
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(TesmoLocalMonitorSetBoundsConstraints(&monitor, 5000000000LL, 200000000LL, 1280, 0, 720, 0));
        TesmoLocalMonitorClearConstraints(&monitor);
        EXPECT_TRUE(TesmoLocalMonitorSetDiscrerteConstraints(&monitor, 5000000000LL, 200000000LL, 1280, 720, 2.0f));
        // A stop joins the capture thread; the restart makes a new one.
        EXPECT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &renderer));
        audio->Drain();
        EXPECT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &renderer));
        audio->Drain();
    }
    previewer.join();
    sizes.join();
    EXPECT_TRUE(TesmoShareIsStarted_(core));
    // Previews that met the sharing stopped started the capture for their own frame.
    EXPECT_GE(capturer.starts.load(), 3 + 11);
    EXPECT_EQ(capturer.stops.load(), capturer.starts.load() - 1);
    EXPECT_GT(previews.load(), 0);
    EXPECT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    EXPECT_EQ(capturer.stops.load(), capturer.starts.load());
    EXPECT_FALSE(TesmoShareIsStarted_(core));
    ZelSharedPtrDestruct(&monitor);
}

} // namespace
} // namespace tesmo_local_monitor_threads_test
