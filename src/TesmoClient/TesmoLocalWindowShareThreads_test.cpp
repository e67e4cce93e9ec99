// The local window share's frame path (frames of every window state from the platform's capture
// thread) against previews, icons, constraint setters, the share's restarts and the window's
// removal on the application's threads. Bounded loops; the checks hold for every interleaving.
#include "TesmoClient/TesmoLocalWindowShare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoShare_test.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_local_window_share_threads_test {
namespace {

class ThreadsLocalWindowShare : public tesmo_share_test::ShareTest {
protected:
    zeltest::ScriptedWindowPlatform platform;
};

TEST_F(ThreadsLocalWindowShare, FramesOfEveryStateRunAgainstPreviewsRestartsAndRemoval)
{
    platform.icons = {{16, 16}, {32, 32}};
    platform.previewWidth = 64;
    platform.previewHeight = 48;
    const ZelWindowId id = 99;
    ZelWindowCapturer capturer{};
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalWindowShare share;
    ASSERT_NE(TesmoLocalWindowShareConstruct(&share, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(TesmoLocalWindowShareAddToRemoteRenderer(&share, &renderer));
    audio->Drain();
    Configure(TesmoLocalWindowShareGetShareCore_(&share), renderer, 1280, 720, tesmo_share_test::kMs);

    std::atomic<bool> stop{false};
    std::thread capture([&] {
        // The platform's capture thread: states 0 to 3 in turn, sizes changing with them.
        for (int i = 0; i < 400 && !stop.load(); ++i) {
            ZelVideoFrame f;
            if (!zeltest::MakeShareFrame(&f, 64 + 2 * ZelUint32(i % 5), 48)) break;
            (void)zeltest::ScriptedWindowPlatform::Deliver(&capturer, i % 4, &f);
            ZelVideoFrameDestruct(&f);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 10; ++i) {
        ZelVideoFrame out;
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        (void)TesmoLocalWindowShareGetPreviewFrame(&share, 32, 32, &out);
        ZelVideoFrameDestruct(&out);
        ZelString text;
        ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
        (void)TesmoLocalWindowShareGetApplicationIcons(&share, 40, 40, &text);
        (void)TesmoLocalWindowShareGetPreviewFrameDataUri(&share, 16, 16, &text);
        ZelStringDestruct(&text);
        EXPECT_TRUE(TesmoLocalWindowShareSetBoundsConstraints(&share, 5000000000LL, 200000000LL, 640, 0, 480, 0));
        TesmoLocalWindowShareClearConstraints(&share);
        (void)TesmoLocalWindowShareGetName(&share);
        EXPECT_TRUE(TesmoLocalWindowShareRemoveFromRemoteRenderer(&share, &renderer));
        audio->Drain();
        EXPECT_TRUE(TesmoLocalWindowShareAddToRemoteRenderer(&share, &renderer));
        audio->Drain();
    }
    // The window goes while frames still come: the share makes no capturer call after it.
    EXPECT_TRUE(TesmoLocalWindowShareDisableIfWindowCapturer(&share, &capturer));
    const int starts = platform.starts.load();
    EXPECT_TRUE(TesmoLocalWindowShareReconfigureAsync(&share));
    audio->Drain();
    EXPECT_EQ(platform.starts.load(), starts);
    stop = true;
    capture.join();
    EXPECT_GT(platform.starts.load(), 0);
    EXPECT_FALSE(TesmoLocalWindowShareIsWindowCapturer(&share, &capturer));
    // The manager ends the gone window's capture, then the application lets the share go.
    ZelWindowCapturerStop(&capturer);
    EXPECT_TRUE(TesmoLocalWindowShareRemoveFromRemoteRenderer(&share, &renderer));
    audio->Drain();
    ZelSharedPtrDestruct(&share);
    ZelWindowCapturerDestruct(&capturer);
}

} // namespace
} // namespace tesmo_local_window_share_threads_test
