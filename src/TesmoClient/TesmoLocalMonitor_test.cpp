// The local monitor over the fake desktop capturer, sharing through remote renderers whose
// sources live in a gathered media session and showing in a local renderer: sizes in screen
// units, default and application constraints, the choice of the capture interval with its
// events, previews (also from a capturer that never delivers), the screen's removal and refused
// memory.
#include "TesmoClient/TesmoLocalMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoShare_test.h"
#include "Utils/ZelBase64.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_local_monitor_test {
namespace {

using tesmo_share_test::kMs;
using tesmo_share_test::Sent;

// Frame intervals in nanoseconds, cut down rather than rounded: 30 x 33333333 = 999999990 still
// fits in a second, so a whole-number division gives the 30 and 15 that the log lines below
// expect. One nanosecond more would give 29.
constexpr ZelInt64 k30 = 33333333, k15 = 66666666;

// The screen description and the fake capturer live in the fixture, while each test builds its own
// monitor from them and releases it before its body ends, so both outlive the monitor. The
// renderers, the local view and the endpoint behind audio come from the base class.
class TesmoLocalMonitorTest : public tesmo_share_test::ShareTest {
protected:
    void SetUp() override
    {
        // The base goes first because the endpoint handed to the monitors belongs to it; TearDown
        // runs in the reverse order.
        ShareTest::SetUp();
        // A fatal failure here makes the test framework skip the test body, but TearDown still
        // runs.
        ASSERT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
        // The id and the name differ on purpose: start, stop and reconfigure messages carry the id
        // ("TesmoLocalMonitor 1 ..."), while the constraint and preview messages carry the name
        // ("Screen 1").
        ZelStringAssignCStr(&screen.id, "1");
        ZelStringAssignCStr(&screen.name, "Screen 1");
        // This rectangle gives a new stream its default constraints before a frame has told the
        // real size, hence the 3840x2160 expected right after an add.
        screen.position = ZelScreenRect{0, 0, 3840, 2160};
    }
    void TearDown() override
    {
        ZelScreenDestruct(&screen);
        ShareTest::TearDown();
    }
    // A fatal assertion in a helper returns from the helper alone, so the test body carries on
    // after a failed construction; the helper must return void for the assertion to compile.
    void Make(TesmoLocalMonitor *m) { ASSERT_NE(TesmoLocalMonitorConstruct(m, &audio->endpoint, &screen, ZelAllocatorGetDefault()), nullptr); }
    // Delivers one frame on the test's own thread, so its effect on the constraints can be checked
    // as soon as the call returns, without a drain. With the scale left at 0 the pixel size counts
    // as the screen size: 1600x900 is expected to give defaults of 1600x900.
    void Frame(ZelUint32 w, ZelUint32 h, double scale = 0)
    {
        ZelVideoFrame f;
        ASSERT_TRUE(zeltest::MakeShareFrame(&f, w, h, scale, scale));
        ASSERT_TRUE(capturer.Deliver(&f));
        ZelVideoFrameDestruct(&f);
    }
    // Hands over the monitor's state events gathered since the previous call, so each check covers
    // just the steps in between and a skipped call would shift events into the next one. The base
    // must be named, since this overload hides the base's function.
    std::vector<ZelInt32> States(const TesmoLocalMonitor &m) { return ShareTest::States(TESMO_ENDPOINT_LOCAL_Monitor, m); }
    static TesmoShareCore *Core(const TesmoLocalMonitor &m) { return TesmoLocalMonitorGetShareCore_(&m); }

    zeltest::FakeDesktopCapturer capturer;
    ZelScreen screen{};
};

// A 3840x2160 screen at scale 2 counts as 1920x1080 for the statistics and the defaults, while the
// streams get the whole frame; the defaults follow a size change only when both sides change.
TEST_F(TesmoLocalMonitorTest, ScreenUnitsGiveTheStatisticsAndTheDefaultsWhileStreamsGetTheFrame)
{
    TesmoLocalMonitor monitor;
    Make(&monitor);
    // The capture has to exist before the add, because the line with the default constraints
    // counted below is written on account of that add.
    ZelLogCapture log("debug@TesmoClient");
    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &renderer));
    // Adding only queues the reconfiguration; the start and its event happen on the work thread,
    // so states, starts and intervals may be read only after the queue has drained.
    audio->Drain();
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    // For a discrete size the text reads width x height, then the longest and shortest frame
    // interval in milliseconds: 5000000000 ns and 200000000 ns become 5000-200.
    EXPECT_EQ(Carried(Core(monitor), renderer), "3840x2160/5000-200 pref9 caps") << "the screen rectangle at first";
    EXPECT_EQ(log.Count("TesmoLocalMonitorAddToRemoteRenderer Screen 1 default constraints: 3840 X 2160 : 5000000000-200000000 scaleFactor: 1.000000"),
              1u);
    Sent sent;
    // From here the stream has a consumer that records what it is sent, which is why the three
    // frames of the table can be counted afterwards.
    Configure(Core(monitor), renderer, 3840, 2160, kMs, &sent);

    // Each row starts from the defaults the row before left, so the order matters. 3840x2160 at
    // scale 2 is 1920x1080 and differs from the rectangle on both sides; 1920x1200 shares the
    // width and changes nothing; 1280x1024 differs on both sides again.
    const struct {
        ZelUint32 w, h;
        double scale;
        const char *carried;
    } steps[] = {
        {3840, 2160, 2.0, "1920x1080/5000-200 pref9 caps"},
        {1920, 1200, 1.0, "1920x1080/5000-200 pref9 caps"}, // one side only: the defaults stay
        {1280, 1024, 1.0, "1280x1024/5000-200 pref9 caps"},
    };
    for (const auto &s : steps) {
        Frame(s.w, s.h, s.scale);
        EXPECT_EQ(Carried(Core(monitor), renderer), s.carried) << s.w << "x" << s.h;
    }
    const std::vector<Sent::Frame> frames = sent.Now();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].width, 3840u) << "the frame itself, not its screen units";
    EXPECT_EQ(frames[0].height, 2160u);

    // The fourth frame brings the defaults back from 1280x1024 to 1920x1080. Both sides change, so
    // the message for 1920 X 1080 is logged a second time, and the total of frames becomes 4.
    Frame(3840, 2160, 2.0);
    TesmoLocalVideoSourceStats stats;
    TesmoLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoLocalMonitorGetStats(&monitor, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.name), "Screen 1");
    EXPECT_STREQ(ZelStringCStr(&stats.id), "1");
    EXPECT_EQ(stats.width, 1920u);
    EXPECT_EQ(stats.height, 1080u);
    EXPECT_EQ(stats.totalFrames, 4u);
    // The capture started before the stream had a limit, at 3 frames a second. The limit of 1 ms
    // configured later has no effect on it until a reconfiguration is requested.
    EXPECT_EQ(stats.frameIntervalSet, 333333333u);
    EXPECT_EQ(ZelVector_TesmoRemoteRendererStreamStatsSize(&stats.remoteRendererStreams), 1u);
    TesmoLocalVideoSourceStatsDestruct(&stats);
    EXPECT_EQ(log.Count("TesmoLocalMonitorCallbackFrame Screen 1 changing default constraints: 1920 X 1080 : 5000000000-200000000"), 2u);

    EXPECT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
    ZelSharedPtrDestruct(&monitor);
}

// The application's bounds and discrete sizes replace the defaults on every stream (the scale
// factor dividing the size), size changes leave them alone, and clearing gives the streams the
// cleared record until the next size change brings defaults back.
TEST_F(TesmoLocalMonitorTest, ApplicationConstraintsReplaceTheDefaultsUntilCleared)
{
    TesmoLocalMonitor monitor;
    Make(&monitor);
    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    ZelLogCapture log("info@TesmoClient");
    // The setter takes each maximum before its minimum, while the carried text prints the minimum
    // first. The log shows intervals as whole frame rates: 5 s is 0.2 and prints as 0, 200 ms
    // prints as 5, hence "0-5".
    ASSERT_TRUE(TesmoLocalMonitorSetBoundsConstraints(&monitor, 5000000000LL, 200000000LL, 1920, 320, 1080, 180));
    EXPECT_EQ(Carried(Core(monitor), renderer), "w320-1920 h180-1080 iv200-5000 pref9");
    EXPECT_EQ(log.Count("TesmoLocalMonitorSetConstraints Screen 1 : 1920-320 X 1080-180 : 0-5"), 1u);
    ASSERT_TRUE(TesmoLocalMonitorSetBoundsConstraints(&monitor, 0, 0, 640, 0, 480, 0));
    EXPECT_EQ(log.Count("TesmoLocalMonitorSetConstraints Screen 1 : 640-0 X 480-0 : 0-0"), 1u) << "an interval of 0 logs rate 0";
    // 1280x720 differs from the screen rectangle on both sides, so this frame would have replaced
    // the defaults had the application not set its own constraints.
    Frame(1280, 720);
    EXPECT_EQ(Carried(Core(monitor), renderer), "w0-640 h0-480 iv0-0 pref9") << "no defaults after the application's";

    // The first two rows divide 1920x1080 by the factor, so 2 gives 960x540. The other factors
    // yield no usable size: 1920 / 1e-30 is about 1.9e33, and dividing by infinity gives 0. The
    // setter still returns true for them, and the streams get a record without size or intervals.
    const struct {
        float scale;
        const char *carried;
    } discrete[] = {
        {2.0f, "960x540/5000-200 pref9 caps"},
        {1.0f, "1920x1080/5000-200 pref9 caps"},
        {0.0f, "pref9 caps"},
        {-2.0f, "pref9 caps"},
        {std::numeric_limits<float>::quiet_NaN(), "pref9 caps"},
        {std::numeric_limits<float>::infinity(), "pref9 caps"},
        {1e-30f, "pref9 caps"}, // a size beyond 32 bits
    };
    for (const auto &d : discrete) {
        ASSERT_TRUE(TesmoLocalMonitorSetDiscrerteConstraints(&monitor, 5000000000LL, 200000000LL, 1920, 1080, d.scale));
        EXPECT_EQ(Carried(Core(monitor), renderer), d.carried) << d.scale;
    }
    EXPECT_EQ(log.Count("TesmoLocalMonitorSetDiscrerteConstraints Screen 1 : 1920 X 1080 : 0-5 scaleFactor: 2.000000"), 1u);

    // Clearing does not compute new defaults by itself: the stream carries an empty record until a
    // frame differs from the last known size on both sides, which 1600x900 does.
    TesmoLocalMonitorClearConstraints(&monitor);
    EXPECT_EQ(Carried(Core(monitor), renderer), "");
    Frame(1600, 900);
    EXPECT_EQ(Carried(Core(monitor), renderer), "1600x900/5000-200 pref9 caps");
    // A second stream starts with the defaults of the screen rectangle whatever the first carries.
    ASSERT_TRUE(TesmoLocalMonitorSetBoundsConstraints(&monitor, 0, 0, 640, 0, 480, 0));
    // Added while the application's bounds are in force, so this shows that the constraints of a
    // new stream come from the screen rectangle and not from the first stream or its latest frame.
    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &second));
    EXPECT_EQ(Carried(Core(monitor), second), "3840x2160/5000-200 pref9 caps");
    ASSERT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &second));
    ASSERT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    // Without streams a setter only changes the flag.
    EXPECT_TRUE(TesmoLocalMonitorSetBoundsConstraints(&monitor, 0, 0, 1, 1, 1, 1));
    ZelSharedPtrDestruct(&monitor);
}

// The capture runs at the smallest interval of the conference streams: unconfigured streams give
// the warning and 3 frames a second; two limits give the smaller; the first one's removal restarts
// at the other's; the last removal stops. A limit of 0 is 3 frames a second without a warning.
TEST_F(TesmoLocalMonitorTest, TheCaptureFollowsTheFastestConferenceStream)
{
    TesmoLocalMonitor monitor;
    Make(&monitor);
    ZelLogCapture log("info@TesmoClient");
    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    EXPECT_EQ(log.Count("encodeFrameInterval is not set on any of the remote renderer streams"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalMonitor 1 Started with framerate: 3"), 1u);
    // A third of a second in nanoseconds, the interval used when no conference stream has stated a
    // limit.
    EXPECT_EQ(capturer.lastInterval.load(), 333333333);
    EXPECT_EQ(capturer.lastFlag.load(), 1);
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});

    // The second stream is added without a limit, yet the capture goes to 30 frames a second: one
    // configured stream is enough to decide, and no further warning is logged. The event is
    // ConfigureSuccess and not Started because the capture was already running.
    Configure(Core(monitor), renderer, 1920, 1080, k30);
    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &second));
    audio->Drain();
    EXPECT_EQ(capturer.lastInterval.load(), k30);
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureSuccess});
    // 66666666 is the larger interval, so the minimum over both streams stays 33333333 and the
    // reconsideration leaves the running capture alone, without an event.
    Configure(Core(monitor), second, 1920, 1080, k15);
    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &second)) << "a second add only reconsiders";
    audio->Drain();
    EXPECT_EQ(TesmoShareRemoteStreamCount_(Core(monitor)), 2u);
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{}) << "the same interval: nothing";

    // With the faster stream gone the minimum is taken over the remaining one, so the capture
    // slows from 30 to 15 frames a second.
    ASSERT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    EXPECT_EQ(log.Count("TesmoLocalMonitor 1 Reconfigure From framerate: 30"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalMonitor 1 Reconfigured To framerate: 15"), 1u);
    EXPECT_EQ(capturer.lastInterval.load(), k15);
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureSuccess});

    // Taken literally, 0 would be the smallest interval of all. It is replaced by the 3 frames a
    // second of an unset limit, but it counts as set, so the warning stays at one.
    Configure(Core(monitor), second, 1920, 1080, 0);
    ASSERT_TRUE(TesmoLocalMonitorReconfigureAsync(&monitor));
    audio->Drain();
    EXPECT_EQ(capturer.lastInterval.load(), 333333333);
    EXPECT_EQ(log.Count("encodeFrameInterval is not set"), 1u) << "no second warning for a limit of 0";

    ASSERT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &second));
    audio->Drain();
    EXPECT_EQ(log.Count("TesmoLocalMonitor 1 Stopped"), 1u);
    // The true result says that a reconsideration was queued, not that a stream was removed.
    EXPECT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &second)) << "a renderer never added still reconsiders";
    audio->Drain();
    // Covers both drains since the last check: the change from 15 to 3 frames a second, then a
    // single Stopped, since reconsidering an idle monitor reports nothing.
    EXPECT_EQ(States(monitor), (std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureSuccess, TESMO_DEVICESTATE_Stopped}));
    EXPECT_FALSE(TesmoShareIsStarted_(Core(monitor)));
    ZelSharedPtrDestruct(&monitor);
}

// A local view alone captures at the monitor's own interval; a failed start leaves it idle with an
// error event, and the next request starts it.
TEST_F(TesmoLocalMonitorTest, ALocalViewCapturesAtTheMonitorsIntervalAndFailedStartsAreReported)
{
    TesmoLocalMonitor monitor;
    Make(&monitor);
    ZelLogCapture log("info@TesmoClient");
    // The refusal shows only on the work thread. The add itself succeeds and returns a stream id,
    // and the failure arrives later as the ConfigureError event.
    capturer.refuseStart = true;
    const ZelUintPtr id = TesmoLocalMonitorAddToLocalRenderer(&monitor, &view);
    ASSERT_NE(id, 0u);
    audio->Drain();
    EXPECT_EQ(log.Count("TesmoLocalMonitor 1 failed to start with framerate: 3"), 1u);
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureError});
    capturer.refuseStart = false;
    // Set before the repeated add, because the new interval is read at the next reconfiguration,
    // which that add requests. 100 ms is 10 frames a second.
    EXPECT_TRUE(TesmoLocalMonitorSetCaptureInterval(&monitor, 100 * kMs));
    EXPECT_EQ(TesmoLocalMonitorAddToLocalRenderer(&monitor, &view), id) << "one stream a view";
    audio->Drain();
    EXPECT_EQ(log.Count("TesmoLocalMonitor 1 Started with framerate: 10"), 1u);
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    // The interval is unchanged, so a running capture is neither restarted nor reported.
    ASSERT_TRUE(TesmoLocalMonitorReconfigureAsync(&monitor));
    audio->Drain();
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{});
    EXPECT_EQ(TesmoShareLocalStreamCount_(Core(monitor)), 1u);
    EXPECT_TRUE(TesmoLocalMonitorRemoveFromLocalRenderer(&monitor, &view));
    audio->Drain();
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
    // The refused attempt is not counted as a start, so starts and stops balance at one each.
    EXPECT_EQ(capturer.starts.load(), 1);
    EXPECT_EQ(capturer.stops.load(), 1);
    ZelSharedPtrDestruct(&monitor);
}

// Previews fit the bounds with even sizes and the aspect kept, start the capturer for one frame
// when it does not share and not when it does; a capturer that never delivers gives MiscError
// after the bound and leaves the capturer stopped. The text is the BMP of the preview.
TEST_F(TesmoLocalMonitorTest, PreviewsFitTheBoundsAndNeverWaitForEver)
{
    TesmoLocalMonitor monitor;
    Make(&monitor);
    // In this mode a start delivers the frame set beforehand, so a preview can finish inside its
    // own call without a second thread.
    capturer.mode = zeltest::FakeDesktopCapturer::Mode::OnStart;
    // The image is scaled to the tighter bound and the other side is cut down to an even number.
    // 1080x1920 is limited by the height: 240 x 1080 / 1920 = 135, so 134. 1366x768 is limited by
    // the width: 320 x 768 / 1366 = 179.9, so 178. 200x100 shows that small images are enlarged,
    // to 320x160.
    const struct {
        ZelUint32 w, h, outW, outH;
    } cases[] = {{1920, 1080, 320, 180}, {1080, 1920, 134, 240}, {1366, 768, 320, 178}, {1365, 767, 320, 178}, {200, 100, 320, 160}};
    for (const auto &c : cases) {
        ZelVideoFrame screenImage, out;
        ASSERT_TRUE(zeltest::MakeShareFrame(&screenImage, c.w, c.h));
        // The frame is destructed right after this call, so the test relies on the capturer
        // keeping its own hold on the image.
        capturer.SetFrame(&screenImage);
        ZelVideoFrameDestruct(&screenImage);
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        ASSERT_EQ(TesmoLocalMonitorGetPreviewFrame(&monitor, 320, 240, &out), TESMO_LOCALMONITORSTATE_Ok) << c.w << "x" << c.h;
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&out);
        EXPECT_EQ(impl->width, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(impl->height, c.outH) << c.w << "x" << c.h;
        ZelMediaFormat bgra;
        ZelMediaFormatConstructFromString(&bgra, "BGRA");
        // Four bytes a pixel, which the size of the BMP checked further down depends on.
        EXPECT_TRUE(ZelMediaFormatEqual(&impl->base.format, &bgra));
        ZelVideoFrameDestruct(&out);
    }
    // One start and one stop for each preview: the capture does not stay on between them.
    EXPECT_EQ(capturer.starts.load(), 5);
    EXPECT_EQ(capturer.stops.load(), 5);
    EXPECT_FALSE(TesmoShareIsStarted_(Core(monitor)));

    ZelString text;
    ZelStringConstructCStr(&text, "before", ZelAllocatorGetDefault());
    ASSERT_EQ(TesmoLocalMonitorGetPreviewFrameDataUri(&monitor, 320, 240, &text), TESMO_LOCALMONITORSTATE_Ok);
    const std::string uri = ZelStringCStr(&text);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    ASSERT_EQ(uri.rfind("data:image/bmp;base64,", 0), 0u);
    // Decoded Base64 is shorter than its text, so the length of the whole URI is more than enough
    // room.
    std::vector<ZelUint8> file(uri.size());
    ZelSizeT length = 0;
    // 22 is the length of "data:image/bmp;base64,", so decoding begins at the first Base64
    // character.
    ASSERT_TRUE(ZelBase64Decode(uri.c_str() + 22, file.data(), &length));
    // The capturer still holds the 200x100 image of the last case, so the preview is 320x160. The
    // file has 14 bytes of file header, 40 of image header and 204800 of pixels, 204854 together.
    EXPECT_EQ(length, 54u + 320 * 160 * 4);
    // A BMP stores its width at offset 18 with the lowest byte first: 320 is 64 + 1 x 256. The
    // shift binds tighter than the or, so no parentheses are needed.
    EXPECT_EQ(file[18] | file[19] << 8, 320);

    // While sharing: the last shared frame, no start or stop.
    capturer.mode = zeltest::FakeDesktopCapturer::Mode::Manual;
    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    Frame(640, 480);
    // Taken after the sharing has started, so any further start would come from the preview.
    const int starts = capturer.starts.load();
    ZelVideoFrame out;
    ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
    ASSERT_EQ(TesmoLocalMonitorGetPreviewFrame(&monitor, 320, 240, &out), TESMO_LOCALMONITORSTATE_Ok);
    EXPECT_EQ(ZelVideoFrameGetImpl(&out)->width, 320u);
    EXPECT_EQ(capturer.starts.load(), starts);
    ASSERT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &renderer));
    audio->Drain();

    // A capturer that never delivers.
    capturer.mode = zeltest::FakeDesktopCapturer::Mode::Never;
    // Shortens the wait to 20 ms, so that the test of a silent capturer ends quickly.
    TesmoLocalMonitorSetPreviewTimeout_(&monitor, 20 * kMs);
    ZelLogCapture log("warning@TesmoClient");
    const int stops = capturer.stops.load();
    EXPECT_EQ(TesmoLocalMonitorGetPreviewFrameDataUri(&monitor, 320, 240, &text), TESMO_LOCALMONITORSTATE_MiscError);
    // The text still holds the URI of the earlier successful preview, which shows that a failure
    // leaves the caller's string as it was.
    EXPECT_STREQ(ZelStringCStr(&text), uri.c_str()) << "unchanged";
    // The preview had to start the idle capturer, and it must stop it again even though the wait
    // ran out.
    EXPECT_EQ(capturer.stops.load(), stops + 1);
    EXPECT_EQ(log.Count("TesmoLocalMonitorGetPreviewFrame Screen 1 no frame from the capturer"), 1u);
    // Sharing must still be able to start, so the failed preview may not leave the monitor
    // believing that it is capturing.
    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &renderer)) << "the monitor shares afterwards";
    audio->Drain();
    EXPECT_TRUE(TesmoShareIsStarted_(Core(monitor)));
    ZelVideoFrameDestruct(&out);
    ZelStringDestruct(&text);
    ZelSharedPtrDestruct(&monitor);
}

// The asynchronous text reaches the callback on the work thread with the state.
struct Completion {
    // The callback type has no parameter for user data, so the results go into static members. The
    // work thread writes them and the test thread reads them, both under the mutex.
    static inline std::mutex mutex;
    static inline std::string text;
    static inline int state = -1, calls = 0;
    static void On(const TesmoLocalMonitor *, const ZelString *uri, TesmoLocalMonitorState s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied because the string belongs to the caller and is gone once the callback returns.
        text = ZelStringCStr(uri);
        state = s;
        ++calls;
    }
};

TEST_F(TesmoLocalMonitorTest, TheAsynchronousPreviewReportsOnTheWorkThread)
{
    {
        // Static members keep their values when the test is repeated in the same process, so each
        // run begins by resetting them.
        std::lock_guard<std::mutex> lock(Completion::mutex);
        Completion::text.clear();
        Completion::state = -1;
        Completion::calls = 0;
    }
    TesmoLocalMonitor monitor;
    Make(&monitor);
    capturer.mode = zeltest::FakeDesktopCapturer::Mode::OnStart;
    ZelVideoFrame image;
    ASSERT_TRUE(zeltest::MakeShareFrame(&image, 2, 2));
    capturer.SetFrame(&image);
    ZelVideoFrameDestruct(&image);
    ASSERT_TRUE(TesmoLocalMonitorGetPreviewFrameDataUriAsync(&monitor, 2, 2, &Completion::On));
    // Returns once the queued preview has run, so the callback has been made before its results
    // are read.
    audio->Drain();
    {
        std::lock_guard<std::mutex> lock(Completion::mutex);
        EXPECT_EQ(Completion::calls, 1);
        EXPECT_EQ(Completion::state, TESMO_LOCALMONITORSTATE_Ok);
        // A 2x2 preview is 54 + 2 x 2 x 4 = 70 bytes. Base64 turns each started group of 3 bytes
        // into 4 characters, 24 groups into 96, and the 22 characters of the prefix make 118.
        EXPECT_EQ(Completion::text.size(), 118u);
    }
    ZelLogCapture log("warning@TesmoClient");
    // Calls the work function directly with a record that holds the monitor but neither sizes nor
    // a completion function. It has to log a warning and return instead of calling back.
    ZelProperties broken;
    ZelPropertiesConstruct(&broken, ZelAllocatorGetDefault());
    ZelPropertiesSetSharedPtrCStr(&broken, "pointer", &monitor, true);
    TesmoLocalMonitorPreviewDataUriCallback(&broken);
    ZelPropertiesDestruct(&broken);
    EXPECT_EQ(log.Count("TesmoLocalMonitorOnPreviewDataUriComplete has invalid parameters"), 1u);
    ZelSharedPtrDestruct(&monitor);
}

// A removed screen ends the monitor's capture for good.
TEST_F(TesmoLocalMonitorTest, AGoneScreenEndsCapturePreviewsAndStatistics)
{
    TesmoLocalMonitor monitor;
    Make(&monitor);
    ASSERT_TRUE(TesmoLocalMonitorAddToRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    ZelScreen other;
    // A copy that differs in the id alone, so the two refusals below prove that screens are
    // matched by id and not by name or position.
    ZelScreenConstructCopy(&other, &screen);
    ZelStringAssignCStr(&other.id, "2");
    EXPECT_FALSE(TesmoLocalMonitorIsScreen(&monitor, &other));
    EXPECT_FALSE(TesmoLocalMonitorDisableIfScreen(&monitor, &other));
    EXPECT_TRUE(TesmoLocalMonitorIsScreen(&monitor, &screen));
    EXPECT_TRUE(TesmoLocalMonitorDisableIfScreen(&monitor, &screen));
    // Checked without a drain: the disabling stops the capture before it returns, rather than
    // queueing the stop.
    EXPECT_EQ(capturer.stops.load(), 1);
    // A disabled monitor no longer matches even its own screen, so a second disabling finds
    // nothing to do and returns false.
    EXPECT_FALSE(TesmoLocalMonitorIsScreen(&monitor, &screen));
    EXPECT_FALSE(TesmoLocalMonitorDisableIfScreen(&monitor, &screen));
    ZelVideoFrame out;
    ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
    // Fails without trying the capturer, as the single start counted at the end shows.
    EXPECT_EQ(TesmoLocalMonitorGetPreviewFrame(&monitor, 320, 240, &out), TESMO_LOCALMONITORSTATE_MiscError);
    ZelVideoFrameDestruct(&out);
    TesmoLocalVideoSourceStats stats;
    TesmoLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoLocalMonitorGetStats(&monitor, &stats));
    TesmoLocalVideoSourceStatsDestruct(&stats);
    // The removal still returns true, because the request can be queued although there is no
    // capture left to stop.
    ASSERT_TRUE(TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &renderer));
    audio->Drain();
    // First look at the events in this test, so the list covers the whole life of the monitor.
    EXPECT_EQ(States(monitor), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started}) << "no Stopped from a gone screen";
    EXPECT_EQ(capturer.starts.load(), 1);
    ZelScreenDestruct(&other);
    ZelSharedPtrDestruct(&monitor);
}

// Every refused allocation of the construction gives null and leaves nothing; a capturer whose
// platform part refuses gives null too.
TEST_F(TesmoLocalMonitorTest, RefusedConstructionLeavesNothing)
{
    // Repeats the construction with an allocator that refuses memory at different points. Each
    // round must end with a whole monitor, which is then released, or with null and an empty
    // handle; a half-built monitor is not an accepted outcome.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoLocalMonitor monitor;
        if (TesmoLocalMonitorConstruct(&monitor, &audio->endpoint, &screen, ledger.get()) != nullptr) {
            EXPECT_STREQ(ZelStringCStr(TesmoLocalMonitorGetName(&monitor)), "Screen 1");
            ZelSharedPtrDestruct(&monitor);
        } else {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&monitor));
        }
    });
    // Guards the test itself: fewer rounds would mean that the refusals hardly reached into the
    // construction.
    EXPECT_GE(rounds, 4u);
    // Set only after the rounds, so that they exercise memory refusals alone.
    capturer.refuseConstruct = true;
    TesmoLocalMonitor monitor;
    // No destruct follows, since a failed construction leaves the handle empty, as the rounds
    // above check.
    EXPECT_EQ(TesmoLocalMonitorConstruct(&monitor, &audio->endpoint, &screen, ZelAllocatorGetDefault()), nullptr);
}

} // namespace
} // namespace tesmo_local_monitor_test
