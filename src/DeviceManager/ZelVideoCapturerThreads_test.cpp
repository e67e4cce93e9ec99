// The video capturer's frame callback against Stop on another thread: once Stop has returned,
// the callback it cleared is not running and never runs again, and a callback may stop its own
// capturer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DeviceManager/ZelVideoCapturer.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace {

// Races frame delivery on a camera thread against ZelVideoCapturerStop. The fixture builds one
// capturer over a scripted platform and one 64x48 frame that is delivered again and again. In the
// first test the callback's atomic counters show, once Stop is back on the test thread, whether a
// call is still inside or begins late. In the second the callback itself calls Stop on the
// delivering thread.
struct FrameWatch {
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0}; // calls that began after Stop returned
    zeltest::Counter seen;
    static void OnFrame(ZelVideoCapturer *, const ZelVideoFrame *, void *data)
    {
        auto *w = static_cast<FrameWatch *>(data);
        if (w->stopped.load()) ++w->late;
        ++w->inside;
        ++w->calls;
        // Wakes the test thread while inside is still raised, so Stop can arrive with this call
        // unfinished.
        w->seen.Add();
        --w->inside;
    }
};

class ThreadsVideoCapturer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelVideoCapturerInitialize());
        ZelStringConstructCStr(&id_, "cam0", ZelLogCapture::Heap());
        // One range only, 33333333 to 100000000 ns, so a start at 64x48 with interval 0 and no
        // format has one entry to match.
        script_.entries = {{64, 48, 100000000, 33333333, {"I420"}}};
        ASSERT_NE(ZelVideoCapturerConstruct(&capturer_, &id_, &script_, ledger_), nullptr);
        const ZelMediaFormat i420 = [] {
            ZelMediaFormat f;
            ZelMediaFormatConstructFromString(&f, "I420");
            return f;
        }();
        ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame_, &i420, 64, 48, nullptr, 0, nullptr, ledger_), nullptr);
    }
    void TearDown() override
    {
        ZelVideoFrameDestruct(&frame_);
        ZelVideoCapturerDestruct(&capturer_);
        ZelStringDestruct(&id_);
        ZelVideoCapturerUninitialize();
    }
    zeltest::VideoCapturerTestPlatform platform_;
    zeltest::VideoCapturerScript script_;
    ZelLedgerAllocator ledger_;
    ZelString id_;
    ZelVideoCapturer capturer_;
    ZelVideoFrame frame_;
};

TEST_F(ThreadsVideoCapturer, NoFrameCallbackRunsOnceStopHasReturned)
{
    for (int round = 0; round < 20; ++round) {
        FrameWatch watch;
        ASSERT_TRUE(ZelVideoCapturerStart(&capturer_, 64, 48, 0, nullptr, FrameWatch::OnFrame, &watch));
        std::atomic<bool> quit{false};
        std::thread camera([&] {
            while (!quit.load()) ZelVideoCapturerDeliverFrame(&capturer_, &frame_);
        });
        // Waits for 1 to 5 frames depending on the round, so Stop lands at varying points of the
        // delivery loop.
        ASSERT_TRUE(watch.seen.WaitFor(round % 5 + 1));
        ZelVideoCapturerStop(&capturer_);
        EXPECT_EQ(watch.inside.load(), 0) << "a callback was still running when Stop returned";
        watch.stopped = true;
        const int calls = watch.calls.load();
        // The camera thread is still delivering here too, so frames from both threads must find
        // the callback cleared.
        for (int i = 0; i < 100; ++i) ZelVideoCapturerDeliverFrame(&capturer_, &frame_);
        quit = true;
        camera.join();
        EXPECT_EQ(watch.late.load(), 0);
        EXPECT_EQ(watch.calls.load(), calls);
    }
}

TEST_F(ThreadsVideoCapturer, AFrameCallbackMayStopItsOwnCapturer)
{
    // A plain int is enough for calls: the camera thread alone changes it, and the test reads it
    // after join.
    struct Self {
        ZelVideoCapturer *capturer;
        int calls = 0;
    } self{&capturer_};
    auto onFrame = [](ZelVideoCapturer *c, const ZelVideoFrame *, void *data) {
        ++static_cast<Self *>(data)->calls;
        ZelVideoCapturerStop(c);
    };
    ASSERT_TRUE(ZelVideoCapturerStart(&capturer_, 64, 48, 0, nullptr, onFrame, &self));
    std::thread camera([&] {
        ZelVideoCapturerDeliverFrame(&capturer_, &frame_);
        // Stop has already run inside the first delivery, so this one must not reach the callback
        // and calls stays at 1.
        ZelVideoCapturerDeliverFrame(&capturer_, &frame_);
    });
    camera.join();
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(capturer_.state, ZEL_VIDEOCAPTURERSTATE_Stopped);
}

} // namespace
