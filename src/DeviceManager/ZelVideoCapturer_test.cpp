// The video capturer over a scripted platform half: the configuration chosen at start (size
// check, interval 0 as the shortest minimum, the first format of the first fitting range), one
// Started event per start, Stop clearing the frame callback, the summary and warning texts, and
// construction giving back everything under every refused allocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceManager/ZelVideoCapturer.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace {

// Checks the capturer's rules on a single thread, with a scripted platform half in place of a
// camera. Each test may adjust the script, then constructs the capturer, drives it through start,
// delivery, notices and stop, and compares the configuration, recorded events, log texts and the
// script's call counters. Intervals are in nanoseconds, so this constant is one millisecond. An
// allocator that tracks outstanding bytes backs the capturer, which lets the failure test see
// whether construction gave its memory back.
constexpr ZelInt64 kCapturerMs = 1000000;

std::string FormatOf(const ZelMediaFormat *f)
{
    // Four format characters and the terminator; the returned std::string copies them before the
    // buffer goes out of scope.
    char b[5];
    return ZelMediaFormatToString(f, b);
}

ZelMediaFormat CapturerFormat(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f;
}

// Keeps events and arguments in step, one entry in each per event. A null argument is stored as an
// empty string, and any other is read as C text, as the error notice passes it.
struct EventLog {
    std::vector<ZelVideoCapturerEvent> events;
    std::vector<std::string> arguments;
    static void Record(ZelVideoCapturer *, ZelVideoCapturerEvent e, const void *argument, void *data)
    {
        auto *self = static_cast<EventLog *>(data);
        self->events.push_back(e);
        self->arguments.push_back(argument != nullptr ? static_cast<const char *>(argument) : "");
    }
};

// Data must point to an int whenever a frame can arrive; the tests that pass nullptr here deliver
// no frame.
void CountFrame(ZelVideoCapturer *, const ZelVideoFrame *, void *data) { ++*static_cast<int *>(data); }

class ZelVideoCapturerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelVideoCapturerInitialize());
        ZelStringConstructCStr(&id_, "cam0", ZelLogCapture::Heap());
        script_.name = "Scripted";
        script_.position = ZEL_VIDEOCAPTURERPOSITION_Back;
        // Each entry is width, height, longest interval, shortest interval and formats. The sizes
        // are deliberately out of order and each appears twice, so construction has to sort and
        // merge them.
        script_.entries = {{640, 480, 100 * kCapturerMs, 33333333, {"NV21", "I420"}},
                           {320, 240, 100 * kCapturerMs, 50 * kCapturerMs, {"NV21"}},
                           {320, 240, 50 * kCapturerMs, 25 * kCapturerMs, {"YV12"}},
                           {640, 480, 40 * kCapturerMs, 40 * kCapturerMs, {"NV12"}}};
    }
    void TearDown() override
    {
        // Tests that call the constructor themselves leave built_ false, because capturer_ then
        // holds nothing to destruct.
        if (built_) ZelVideoCapturerDestruct(&capturer_);
        ZelStringDestruct(&id_);
        ZelVideoCapturerUninitialize();
    }
    // Kept apart from SetUp so that a test can change script_ or open a log capture before
    // construction reads the one and writes to the other. The listener joins only after
    // construction.
    void Build()
    {
        ASSERT_NE(ZelVideoCapturerConstruct(&capturer_, &id_, &script_, ledger_), nullptr);
        built_ = true;
        ZelVideoCapturerAddEventListener(&capturer_, EventLog::Record, &events_);
    }
    const ZelVideoCapturerConfiguration &Config() { return *ZelVideoCapturerGetConfiguration(&capturer_); }
    // Expects true from delivery even when the capturer is stopped, so the result does not tell
    // whether a callback ran; callers look at their own counters for that. The 16x16 frame matches
    // none of the scripted sizes, and delivery still accepts it.
    void DeliverOne()
    {
        ZelVideoFrame frame;
        const ZelMediaFormat i420 = CapturerFormat("I420");
        ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &i420, 16, 16, nullptr, 0, nullptr, ledger_), nullptr);
        EXPECT_TRUE(ZelVideoCapturerDeliverFrame(&capturer_, &frame));
        ZelVideoFrameDestruct(&frame);
    }

    zeltest::VideoCapturerTestPlatform platform_;
    zeltest::VideoCapturerScript script_;
    ZelLedgerAllocator ledger_;
    ZelString id_;
    ZelVideoCapturer capturer_;
    bool built_ = false;
    EventLog events_;
};

TEST_F(ZelVideoCapturerTest, ConstructionSortsCapabilitiesConfiguresTheSmallestAndLogsTheSummary)
{
    ZelLogCapture capture("info@ZelVideoCapturer");
    Build();
    EXPECT_EQ(std::string(ZelStringCStr(ZelVideoCapturerGetName(&capturer_))), "Scripted");
    EXPECT_EQ(std::string(ZelStringCStr(ZelVideoCapturerGetId(&capturer_))), "cam0");
    EXPECT_EQ(ZelVideoCapturerGetPosition(&capturer_), ZEL_VIDEOCAPTURERPOSITION_Back);
    EXPECT_EQ(Config().width, 320u);
    EXPECT_EQ(Config().height, 240u);
    // Interval 0 and format NULL stay in place until a start picks real values.
    EXPECT_EQ(Config().frameInterval, 0);
    EXPECT_EQ(FormatOf(&Config().format), "NULL");
    ASSERT_EQ(capture.records.size(), 1u);
    // Rates are the intervals inverted: 100 ms to 50 ms prints as 10.00-20.00, and 50 ms to 25 ms
    // as 20.00-40.00. A range whose ends are equal, 40 ms, prints as the single rate 25.00.
    EXPECT_EQ(capture.records[0].message,
              "Video capturer { {name: Scripted}, {ID: cam0}, {manufacturer: [Unknown]}, {Model: [Unknown]}, "
              "{built-in: no} {position: Back}, {capabilities: {320x240 @10.00-20.00/'NV21' @20.00-40.00/'YV12'} "
              "{640x480 @10.00-30.00/'NV21'/'I420' @25.00/'NV12'} }}");

    ZelVector_ZelVideoCapturerCapability copy;
    ZelVector_ZelVideoCapturerCapabilityConstruct(&copy, ledger_);
    ASSERT_TRUE(ZelVideoCapturerGetCapabilities(&capturer_, &copy));
    // The four scripted entries become two capabilities, one per size, each holding two ranges.
    EXPECT_EQ(ZelVector_ZelVideoCapturerCapabilitySize(&copy), 2u);
    ZelVector_ZelVideoCapturerCapabilityDestruct(&copy);
}

TEST_F(ZelVideoCapturerTest, StartChoosesTheConfigurationFromTheCapabilities)
{
    // The interval is settled first, then the ranges of the size are tried in order for one that
    // holds both interval and format. At 640x480 and 40 ms both ranges fit, so no format gives
    // NV21 from the first, while NV12 passes over it to the second. At 320x240, 60 ms lies outside
    // 25-50 ms and so takes NV21 from the 50-100 ms range.
    struct Case {
        ZelUint32 width, height;
        ZelInt64 interval;
        const char *format; // nullptr: none given
        ZelInt64 wantInterval;
        const char *wantFormat;
    } cases[] = {
        {640, 480, 0, nullptr, 33333333, "NV21"},  // interval 0: the shortest minimum; first range's first format
        {640, 480, 40 * kCapturerMs, nullptr, 40 * kCapturerMs, "NV21"},
        {640, 480, 40 * kCapturerMs, "NV12", 40 * kCapturerMs, "NV12"},
        {640, 480, 0, "NULL", 33333333, "NV21"},
        {320, 240, 0, nullptr, 25 * kCapturerMs, "YV12"},  // the fastest range of the size decides the interval
        {320, 240, 60 * kCapturerMs, nullptr, 60 * kCapturerMs, "NV21"},
    };
    Build();
    int frames = 0;
    for (const auto &c : cases) {
        // A row without a format passes a null pointer, while the "NULL" row passes a real format
        // object; both must leave the choice to the capturer.
        const ZelMediaFormat f = c.format != nullptr ? CapturerFormat(c.format) : ZelMediaFormat{};
        ASSERT_TRUE(ZelVideoCapturerStart(&capturer_, c.width, c.height, c.interval, c.format ? &f : nullptr,
                                          CountFrame, &frames));
        EXPECT_EQ(Config().width, c.width);
        EXPECT_EQ(Config().height, c.height);
        EXPECT_EQ(Config().frameInterval, c.wantInterval) << c.width << " " << c.interval;
        EXPECT_EQ(FormatOf(&Config().format), c.wantFormat) << c.width << " " << c.interval;
        EXPECT_EQ(script_.startedWith.frameInterval, c.wantInterval) << "written before the platform starts";
        // Without this stop the next row's start would find the capturer running and keep the old
        // configuration.
        ZelVideoCapturerStop(&capturer_);
    }
    EXPECT_EQ(script_.startCalls, 6);
    EXPECT_EQ(script_.stopCalls, 6);
}

TEST_F(ZelVideoCapturerTest, UnsupportedRequestsAndPlatformFailuresAreRefusedWithTheirTexts)
{
    Build();
    ZelLogCapture capture("error@ZelVideoCapturer");
    const ZelMediaFormat yv12 = CapturerFormat("YV12");
    EXPECT_FALSE(ZelVideoCapturerStart(&capturer_, 800, 600, 0, nullptr, CountFrame, nullptr));
    // Fails on both counts: 200 ms is longer than the 100 ms limit at this size, and YV12 is
    // offered only at 320x240.
    EXPECT_FALSE(ZelVideoCapturerStart(&capturer_, 640, 480, 200 * kCapturerMs, &yv12, CountFrame, nullptr));
    ASSERT_EQ(capture.records.size(), 2u);
    EXPECT_EQ(capture.records[0].message,
              "Unable to start video capturer Scripted (cam0).  The specified configuration: 800 x 600, interval: 0, "
              "format: 'NULL' is not supported by the video capturer's capabilities.");
    EXPECT_EQ(capture.records[1].message,
              "Unable to start video capturer Scripted (cam0).  The specified configuration: 640 x 480, interval: "
              "200000000, format: 'YV12' is not supported by the video capturer's capabilities.");
    EXPECT_EQ(Config().width, 320u) << "the configuration is unchanged";
    // Both requests were turned down before the platform half was asked to start.
    EXPECT_EQ(script_.startCalls, 0);

    // The script is consulted at start time, so changing it after construction still takes effect.
    script_.starts = false;
    EXPECT_FALSE(ZelVideoCapturerStart(&capturer_, 640, 480, 0, nullptr, CountFrame, nullptr));
    ASSERT_EQ(capture.records.size(), 3u);
    EXPECT_EQ(capture.records[2].message,
              "Unable to start video capturer Scripted (cam0) with configuration: 640 x 480 interval: 33333333 format: "
              "'NV21'.  Implementation failed to start.");
    EXPECT_EQ(Config().width, 640u) << "written before the platform start was tried";
    EXPECT_EQ(capturer_.state, ZEL_VIDEOCAPTURERSTATE_Stopped);
    EXPECT_TRUE(events_.events.empty());
}

TEST_F(ZelVideoCapturerTest, ASecondStartChangesNothingAndRaisesNoEvent)
{
    Build();
    int first = 0, second = 0;
    ASSERT_TRUE(ZelVideoCapturerStart(&capturer_, 640, 480, 0, nullptr, CountFrame, &first));
    // Succeeds although the capturer is running, but its size and its callback data are ignored:
    // the frame below is counted in first, not in second.
    ASSERT_TRUE(ZelVideoCapturerStart(&capturer_, 320, 240, 0, nullptr, CountFrame, &second));
    EXPECT_EQ(Config().width, 640u);
    EXPECT_EQ(events_.events, (std::vector<ZelVideoCapturerEvent>{ZEL_VIDEOCAPTUREREVENT_Started}));
    DeliverOne();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    ZelVideoCapturerStop(&capturer_);
    // A repeated stop reaches neither the platform nor the listeners, hence one stop call and one
    // Stopped event below.
    ZelVideoCapturerStop(&capturer_);
    DeliverOne();
    EXPECT_EQ(first, 1) << "frames after Stop are dropped";
    EXPECT_EQ(events_.events,
              (std::vector<ZelVideoCapturerEvent>{ZEL_VIDEOCAPTUREREVENT_Started, ZEL_VIDEOCAPTUREREVENT_Stopped}));
    EXPECT_EQ(script_.stopCalls, 1);
    // Started again: frames reach the new callback.
    ASSERT_TRUE(ZelVideoCapturerStart(&capturer_, 320, 240, 0, nullptr, CountFrame, &second));
    DeliverOne();
    EXPECT_EQ(second, 1);
}

TEST_F(ZelVideoCapturerTest, PlatformNoticesReachEveryListenerAndRemovalLeavesThemRegistered)
{
    Build();
    EventLog other;
    ZelVideoCapturerAddEventListener(&capturer_, EventLog::Record, &other);
    EXPECT_FALSE(ZelVideoCapturerRemoveEventListener(&capturer_, EventLog::Record, &other));
    ZelVideoCapturerNotifyInUse(&capturer_);
    ZelVideoCapturerNotifyAvailable(&capturer_);
    ZelVideoCapturerNotifyDisconnected(&capturer_);
    // The text travels as the event's argument, which is how it ends up last in other.arguments.
    ZelVideoCapturerNotifyError(&capturer_, "camera on fire");
    const std::vector<ZelVideoCapturerEvent> want = {ZEL_VIDEOCAPTUREREVENT_InUse, ZEL_VIDEOCAPTUREREVENT_Available,
                                                     ZEL_VIDEOCAPTUREREVENT_Disconnected, ZEL_VIDEOCAPTUREREVENT_Error};
    EXPECT_EQ(events_.events, want);
    EXPECT_EQ(other.events, want);
    EXPECT_EQ(other.arguments.back(), "camera on fire");
    // Stopping a capturer that never started raises nothing.
    ZelVideoCapturerStop(&capturer_);
    EXPECT_EQ(events_.events.size(), 4u);
}

TEST_F(ZelVideoCapturerTest, ACameraWithoutCapabilitiesIsBuiltButNeverStarts)
{
    // Has to come before Build, since capabilities are gathered during construction.
    script_.entries.clear();
    ZelLogCapture capture("warning@ZelVideoCapturer");
    Build();
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].message, "Video capturer Scripted (cam0) has no capabilities");
    EXPECT_EQ(Config().width, 0u);
    // With no capability to copy from, the size is 0x0 and the interval is 1, unlike the 0 that a
    // camera with capabilities begins with.
    EXPECT_EQ(Config().frameInterval, 1);
    EXPECT_EQ(FormatOf(&Config().format), "NULL");
    // Even a request equal to the configured 0x0 is refused, because no capability matches it.
    EXPECT_FALSE(ZelVideoCapturerStart(&capturer_, 0, 0, 0, nullptr, CountFrame, nullptr));
}

TEST_F(ZelVideoCapturerTest, AFailedPlatformConstructionGivesBackEverything)
{
    script_.constructs = false;
    EXPECT_EQ(ZelVideoCapturerConstruct(&capturer_, &id_, &script_, ledger_), nullptr);
    // The ledger counts the capturer's allocations alone; id_ lives on another heap and does not
    // disturb the zero.
    EXPECT_EQ(ledger_.outstandingBytes(), 0u);
}

TEST_F(ZelVideoCapturerTest, ConstructionUnderEveryRefusalLeavesNothing)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoCapturer c;
        // A null result means construction has already undone its own work, so the object must not
        // be destructed here.
        if (ZelVideoCapturerConstruct(&c, &id_, &script_, ledger) == nullptr) return;
        ZelVideoCapturerAddEventListener(&c, EventLog::Record, &events_);
        // A refused allocation may make the start fail as well, so its result is a condition and
        // not an assertion, and destruction follows either way.
        if (ZelVideoCapturerStart(&c, 640, 480, 0, nullptr, CountFrame, nullptr)) ZelVideoCapturerStop(&c);
        ZelVideoCapturerDestruct(&c);
    });
}

} // namespace
