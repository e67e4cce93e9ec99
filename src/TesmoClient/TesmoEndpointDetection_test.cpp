// Device detection through the real device managers (the scripted camera platform, the OpenSL ES
// stand-in's one speaker and one microphone, the scripted window platform, the screen manager's
// own half without its platform peer): what a registration hears, the camera chosen once all are
// in, the microphone that needs a speaker, stops that stop both audio kinds, and windows and
// screens that become window shares and monitors while their detection runs.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoEndpointDetection.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoScreensWithoutPeer_test.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_endpoint_detection_test {
namespace {

// Runs a real endpoint over scripted platforms and checks what the application's callbacks are
// told. A templated listener turns callbacks into entries of one log guarded by a mutex, which a
// test drains with Take and compares with what it expects. The fixture empties that log,
// initializes the library and constructs the endpoint; teardown releases them in the reverse
// order. A test first puts its platform in place, through a scripted object, a table of detection
// calls or a set of hooks, and then starts detection or registers. The checks combine the events
// heard, the devices the endpoint lists and the texts it logged.
struct Heard {
    std::string event;
    std::string name;
    // Kept as an identity to compare with other entries and not dereferenced, since the device may
    // be gone by the time a test looks at it.
    void *object = nullptr;
    // Leaves the object out, so an expected list can be written from event and name alone. Tests
    // that must tell two devices of the same name apart compare the object themselves.
    bool operator==(const Heard &o) const { return event == o.event && name == o.name; }
};
// Guards gHeard in both Note and Take, so a callback may arrive on a thread other than the test's.
std::mutex gMutex;
// One log for the listeners of every kind, in order of arrival. The callbacks are static functions
// without a user pointer, so the log has to be global.
std::vector<Heard> gHeard;
// The name getter is a template argument because the callbacks are plain function pointers and
// cannot carry it as state. Each instantiation therefore gives its own set of functions with the
// signature that registration expects.
template <const ZelString *(*Name)(const ZelSharedPtr *)>
struct Listener {
    static void Note(const char *event, const ZelSharedPtr *d)
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The name is copied into a std::string, so the entry stays readable after the device is
        // released. A null device is noted as the name "NULL" with a null object instead of being
        // passed to the getter.
        gHeard.push_back({event, d != nullptr ? ZelStringCStr(Name(d)) : "NULL", d != nullptr ? d->object : nullptr});
    }
    static void Added(TesmoEndpoint *, const ZelSharedPtr *d) { Note("added", d); }
    static void Removed(TesmoEndpoint *, const ZelSharedPtr *d) { Note("removed", d); }
    static void Selected(TesmoEndpoint *, const ZelSharedPtr *d) { Note("selected", d); }
};
using Cameras = Listener<TesmoLocalCameraGetName>;
using Speakers = Listener<TesmoLocalSpeakerGetName>;
using Shares = Listener<TesmoLocalWindowShareGetName>;
using Monitors = Listener<TesmoLocalMonitorGetName>;
// Returns what was heard since the last call and leaves the log empty, so consecutive checks in a
// test see only their own events.
std::vector<Heard> Take()
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<Heard> out;
    // Swapping with an empty vector takes and clears the log in one step under the lock, so an
    // event cannot fall between the reading and the clearing.
    out.swap(gHeard);
    return out;
}

class TesmoEndpointDetection : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log outlives a single test; whatever the previous one left, such as removals
        // reported by its last stop, is dropped here.
        Take();
        ASSERT_TRUE(TesmoEndpointInitialize());
        ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    }
    void TearDown() override
    {
        // The endpoint goes before the library it was built on is uninitialized, the reverse of
        // SetUp.
        ZelSharedPtrDestruct(&endpoint);
        TesmoEndpointUninitialize();
    }
    TesmoEndpoint endpoint{};
};

// Registering the camera listener starts detection: both cameras are replayed and the last one
// that is free, chosen once both were in, is replayed as selected. Unregistering stops it.
TEST_F(TesmoEndpointDetection, CameraRegistrationReplaysTheDetectedCamerasAndTheOneChosen)
{
    zeltest::VideoCapturerManagerTestPlatform platform;
    platform.camera.entries = {{640, 480, 33333333, 33333333, {"I420"}}};
    // Two devices are needed to show which one is chosen: with one, the first and the last camera
    // would be the same.
    platform.SetDevices({"cam-0", "cam-1"});
    ZelLogCapture log;
    // The state callback is null, which the endpoint allows: a slot is tested before it is called.
    ASSERT_TRUE(TesmoEndpointRegisterLocalCameraEventListener(&endpoint, Cameras::Added, Cameras::Removed, Cameras::Selected, nullptr));
    EXPECT_EQ(log.Count("TesmoEndpointStartStartLocalCameraDetection"), 1u);
    const std::vector<Heard> heard = Take();
    // Two additions and one selection. The callbacks are stored after detection has started, so
    // these three come from the replay and not from the managers' own reports.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].event, "added");
    EXPECT_EQ(heard[1].event, "added");
    EXPECT_NE(heard[0].object, heard[1].object);
    EXPECT_EQ(heard[2].event, "selected");
    // The replay raises the selection right after the addition of the same device. Had the first
    // camera been chosen, the order would be added, selected, added and this entry would be the
    // second addition.
    EXPECT_EQ(heard[2].object, heard[1].object) << "the second camera, once";
    EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Camera), 2u);
    // One switch from no camera shows that the choice waited for the whole set. Choosing on each
    // arrival would have taken the first camera and then moved on to the second.
    EXPECT_EQ(log.Count("TesmoEndpointSwitchCameraSimple from NONE to"), 1u) << "no camera is chosen one by one";

    EXPECT_TRUE(TesmoEndpointUnregisterLocalCameraEventListener(&endpoint));
    EXPECT_FALSE(TesmoEndpointIsDetecting_(&endpoint, TESMO_ENDPOINT_LOCAL_Camera));
    EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Camera), 0u) << "the stop removed both";
    ZelSharedPtr selected;
    // Nothing is selected once the cameras are gone, so no handle is handed out and there is none
    // to release.
    EXPECT_FALSE(TesmoEndpointGetSelected_(&endpoint, TESMO_ENDPOINT_LOCAL_Camera, &selected));

    // A camera platform that does not come up: the registration fails and stores nothing.
    platform.constructs = false;
    // The start fails before the callbacks are stored, which is why both the detection and the
    // registration log a failure below.
    EXPECT_FALSE(TesmoEndpointRegisterLocalCameraEventListener(&endpoint, Cameras::Added, Cameras::Removed, Cameras::Selected, nullptr));
    EXPECT_EQ(log.Count("TesmoEndpointStartStartLocalCameraDetection failed"), 1u);
    EXPECT_EQ(log.Count("TesmoEndpointRegisterLocalCameraEventListener failed"), 1u);
}

// The audio managers over the OpenSL ES stand-in: either start detects both kinds, the default
// speaker is selected, and either stop stops both.
TEST_F(TesmoEndpointDetection, AudioDetectionStartsAndStopsBothKinds)
{
    // Each case starts through one audio kind and stops through the other, so a start or stop that
    // handled just its own kind would leave a check below failing.
    const struct {
        ZelBool (*start)(TesmoEndpoint *);
        void (*stop)(TesmoEndpoint *);
    } cases[] = {{TesmoEndpointStartLocalMicrophoneDetection, TesmoEndpointStopLocalSpeakerDetection},
                 {TesmoEndpointStartLocalSpeakerDetection, TesmoEndpointStopLocalMicrophoneDetection}};
    for (const auto &c : cases) {
        // A stop leaves the selection off the default; follow it again (none is known yet).
        EXPECT_FALSE(TesmoEndpointSelectDefaultSpeaker(&endpoint));
        EXPECT_TRUE(c.start(&endpoint));
        EXPECT_TRUE(TesmoEndpointIsDetecting_(&endpoint, TESMO_ENDPOINT_LOCAL_Speaker));
        EXPECT_TRUE(TesmoEndpointIsDetecting_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone));
        EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Speaker), 1u);
        EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone), 1u);
        ZelSharedPtr speaker;
        // The handle is filled on success and then belongs to the test, which releases it before
        // the stop.
        ASSERT_TRUE(TesmoEndpointGetSelected_(&endpoint, TESMO_ENDPOINT_LOCAL_Speaker, &speaker)) << "the default speaker follows";
        EXPECT_STREQ(ZelStringCStr(TesmoLocalSpeakerGetName(&speaker)), "Speaker");
        ZelSharedPtrDestruct(&speaker);
        c.stop(&endpoint);
        EXPECT_FALSE(TesmoEndpointIsDetecting_(&endpoint, TESMO_ENDPOINT_LOCAL_Speaker));
        EXPECT_FALSE(TesmoEndpointIsDetecting_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone));
        EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Speaker), 0u);
        EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone), 0u);
        // The same variable is reused after its release; a false result again means there is
        // nothing to destruct.
        EXPECT_FALSE(TesmoEndpointGetSelected_(&endpoint, TESMO_ENDPOINT_LOCAL_Speaker, &speaker));
    }
}

// A speaker manager that does not start: no microphone is attempted; both starts say so.
TEST_F(TesmoEndpointDetection, AMicrophoneIsNotDetectedWithoutASpeaker)
{
    // Static because the lambda below becomes a plain function pointer and so cannot capture a
    // local variable.
    static int microphoneStarts = 0;
    // The static initializer runs once per process, so the count is set back here for a repeated
    // run of the test.
    microphoneStarts = 0;
    // The entries are positional: camera, microphone and speaker, a start followed by a stop for
    // each. Just the speaker start is made to fail; the microphone start still calls the real one,
    // so a count of zero means it was not reached.
    static const TesmoEndpointDetectionCalls_ kNoSpeaker = {
        ZelVideoCapturerManagerStart,
        ZelVideoCapturerManagerStop,
        [](ZelAudioCapturerManager *m, ZelAudioCapturerManagerCallback cb, void *d) -> ZelBool {
            ++microphoneStarts;
            return ZelAudioCapturerManagerStart(m, cb, d);
        },
        ZelAudioCapturerManagerStop,
        [](ZelAudioPlaybackManager *, ZelAudioPlaybackManagerCallback, void *) -> ZelBool { return false; },
        ZelAudioPlaybackManagerStop,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    TesmoEndpointSetDetectionCalls_(&endpoint, &kNoSpeaker);
    ZelLogCapture log;
    EXPECT_FALSE(TesmoEndpointStartLocalMicrophoneDetection(&endpoint));
    // Asked for directly, the speaker fails in the same way as when the microphone start needed
    // it.
    EXPECT_FALSE(TesmoEndpointStartLocalSpeakerDetection(&endpoint));
    EXPECT_EQ(microphoneStarts, 0);
    // Two failures of the speaker text, one for each start above, although the first of them asked
    // for microphones.
    EXPECT_EQ(log.Count("TesmoEndpointStartStartLocalSpeakerDetection failed"), 2u);
    // A registration whose detection does not start returns false and stores no callbacks, so
    // nothing is heard until the next registration.
    EXPECT_FALSE(TesmoEndpointRegisterLocalSpeakerEventListener(&endpoint, Speakers::Added, Speakers::Removed, Speakers::Selected, nullptr));
    EXPECT_EQ(log.Count("TesmoEndpointRegisterLocalSpeakerEventListener failed"), 1u);
    // A null table puts the real managers' calls back, and the same registration then succeeds on
    // the same endpoint.
    TesmoEndpointSetDetectionCalls_(&endpoint, nullptr);
    EXPECT_TRUE(TesmoEndpointRegisterLocalSpeakerEventListener(&endpoint, Speakers::Added, Speakers::Removed, Speakers::Selected, nullptr));
    // The single speaker is replayed as added and, being the selected one, as selected straight
    // after. The comparison uses event and name and ignores the null objects in the expected list.
    EXPECT_EQ(Take(), (std::vector<Heard>{{"added", "Speaker"}, {"selected", "Speaker"}}));
    EXPECT_TRUE(TesmoEndpointUnregisterLocalSpeakerEventListener(&endpoint));
    // The microphone was started along with the speaker, so unregistering the speaker listener has
    // to end its detection too.
    EXPECT_FALSE(TesmoEndpointIsDetecting_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone));
}

// Location detection: each position the platform reports becomes the endpoint's location in
// whole arc-minutes; after the stop no report arrives.
TEST_F(TesmoEndpointDetection, LocationDetectionFeedsTheEndpointsLocation)
{
    // Hooks that accept every request and do nothing, so the positions below come from the test
    // alone.
    struct QuietPlatform {
        static ZelBool Yes(ZelLocationManagerInternal *) { return true; }
        static void Nothing(ZelLocationManagerInternal *) {}
    };
    static const ZelLocationManagerPlatformHooks kHooks = {QuietPlatform::Yes, QuietPlatform::Nothing, QuietPlatform::Yes,
                                                           QuietPlatform::Yes};
    // The hooks are shared by the whole process, so the previous ones are remembered and put back
    // at the end for the tests that follow.
    const ZelLocationManagerPlatformHooks *previous = ZelLocationManagerPlatformSetHooks_(&kHooks);
    ZelLogCapture log;
    ASSERT_TRUE(TesmoEndpointStartLocationDetection(&endpoint));
    // A start while already running succeeds without starting again, which the single log entry
    // below confirms.
    ASSERT_TRUE(TesmoEndpointStartLocationDetection(&endpoint));
    EXPECT_EQ(log.Count("TesmoEndpointStartLocationDetection"), 1u);
    // Degrees become minutes by multiplying by 60: 1.5 gives 90, and -0.51 gives -30.6, which is
    // cut towards zero to -30. Rounding to the nearest or downwards would give -31, so the
    // negative value tells the conversions apart.
    ZelLocationManagerInternalNotifyUpdate(ZelLocationManagerInternalGet_(), 1.5, -0.51, 0);
    ZelInt32 lat = 0, lon = 0;
    ASSERT_TRUE(TesmoEndpointGetLocation_(&endpoint, &lat, &lon));
    EXPECT_EQ(lat, 90);
    EXPECT_EQ(lon, -30);
    TesmoEndpointStopLocationDetection(&endpoint);
    EXPECT_EQ(log.Count("TesmoEndpointStopLocationDetection"), 1u);
    // This position would read as 600 and 1200 minutes if it still arrived.
    ZelLocationManagerInternalNotifyUpdate(ZelLocationManagerInternalGet_(), 10.0, 20.0, 0);
    // The endpoint keeps its last location after the stop, so the query still succeeds and returns
    // the old values.
    ASSERT_TRUE(TesmoEndpointGetLocation_(&endpoint, &lat, &lon));
    EXPECT_EQ(lat, 90) << "no report after the stop";
    ZelLocationManagerPlatformSetHooks_(previous);
}

// Windows the window capturer manager reports become window shares, listed and announced; one
// that closes goes, the others go with the stop. Displays the screen manager reports become
// monitors likewise. A second start while running changes nothing; each stop logs its text.
TEST_F(TesmoEndpointDetection, WindowsAndScreensBecomeSharesAndMonitorsWhileTheirDetectionRuns)
{
    zeltest::ScriptedWindowPlatform windows;
    zeltest::FakeDesktopCapturer desktop;
    // Must precede the monitor start below, as the real screen manager cannot run here; the end of
    // this test shows that start failing.
    TesmoEndpointSetDetectionCalls_(&endpoint, &tesmo_screens_without_peer::kDetection);
    const TesmoEndpointLocalDeviceSlots shares = {Shares::Added, Shares::Removed, nullptr, nullptr};
    const TesmoEndpointLocalDeviceSlots monitors = {Monitors::Added, Monitors::Removed, nullptr, nullptr};
    // The callbacks are set directly instead of through a registration, so detection is not
    // started by it and the starts below can be checked on their own.
    TesmoEndpointSetLocalDeviceListener_(&endpoint, TESMO_ENDPOINT_LOCAL_WindowShare, &shares);
    TesmoEndpointSetLocalDeviceListener_(&endpoint, TESMO_ENDPOINT_LOCAL_Monitor, &monitors);
    ZelLogCapture log;

    ASSERT_TRUE(TesmoEndpointStartLocalWindowShareDetection(&endpoint));
    ASSERT_TRUE(TesmoEndpointStartLocalWindowShareDetection(&endpoint));
    EXPECT_EQ(log.Count("TesmoEndpointStartLocalWindowShareDetection"), 1u);
    ZelWindowCapturerManagerInternal *in = ZelWindowCapturerManagerInternalGet_();
    // The test reports the windows itself; the two ids are what distinguishes them, since both
    // carry the same title.
    for (ZelWindowId id : {ZelWindowId{7}, ZelWindowId{8}}) ZelWindowCapturerManagerNotifyWindowAdded(in, &id);
    const std::vector<Heard> twoWindows = {{"added", "Report.txt - Editor"}, {"added", "Report.txt - Editor"}};
    EXPECT_EQ(Take(), twoWindows);
    EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_WindowShare), 2u);
    const ZelWindowId closed = 7;
    ZelWindowCapturerManagerNotifyWindowRemoved(in, &closed);
    const std::vector<Heard> oneClosed = {{"removed", "Report.txt - Editor"}};
    EXPECT_EQ(Take(), oneClosed);
    // The removal entry holds just the shared title, so the count is what shows that one of the
    // two windows stayed.
    EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_WindowShare), 1u);

    ASSERT_TRUE(TesmoEndpointStartLocalMonitorDetection(&endpoint));
    // Taken after the start because the endpoint has a screen manager only while monitors are
    // detected; it is null again after the stop.
    ZelScreenManager *screens = TesmoEndpointGetScreenManager_(&endpoint);
    ASSERT_NE(screens, nullptr);
    ZelVector_ZelScreen displays;
    ZelVector_ZelScreenConstruct(&displays, ZelAllocatorGetDefault());
    for (const char *id : {"0", "1"}) {
        ZelScreen screen;
        ZelScreenConstruct(&screen, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&screen.id, id);
        ZelStringAssignCStr(&screen.name, id[0] == '0' ? "Built-in" : "Projector");
        screen.position = screen.workArea = {0, 0, 1280, 720};
        screen.horizontalDpi = screen.verticalDpi = 160;
        // Display "0" is the built-in primary one and "1" the projector, which is the one
        // unplugged later.
        screen.primary = id[0] == '0';
        ASSERT_TRUE(ZelVector_ZelScreenPushBack(&displays, &screen));
        ZelScreenDestruct(&screen);
    }
    // The manager is given the complete set of displays, not a change; what is new or missing
    // follows from comparing it with the set before.
    ZelScreenManagerApplyScreens_(screens, &displays);
    const std::vector<Heard> added = Take();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].event, "added");
    EXPECT_EQ(added[1].event, "added");
    EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Monitor), 2u);
    // Removes the second display, so the next set holds the built-in one alone and the projector
    // counts as unplugged.
    ZelVector_ZelScreenErase(&displays, displays.begin + 1);
    ZelScreenManagerApplyScreens_(screens, &displays);
    const std::vector<Heard> unplugged = Take();
    ASSERT_EQ(unplugged.size(), 1u);
    EXPECT_EQ(unplugged[0].event, "removed");
    // The object pointer ties the removal to the monitor announced second, without relying on its
    // name.
    EXPECT_EQ(unplugged[0].object, added[1].object) << "the projector's monitor";
    ZelVector_ZelScreenDestruct(&displays);

    TesmoEndpointStopLocalWindowShareDetection(&endpoint);
    TesmoEndpointStopLocalMonitorDetection(&endpoint);
    EXPECT_EQ(log.Count("TesmoEndpointStopLocalWindowShareDetection"), 1u);
    EXPECT_EQ(log.Count("TesmoEndpointStopLocalMonitorDetection"), 1u);
    const std::vector<Heard> stopped = Take();
    // One window (id 8) and the built-in display were left, which makes two removals. They are
    // heard because the callbacks are still set while the stops run.
    EXPECT_EQ(stopped.size(), 2u) << "the window and the display left are reported removed";
    EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_WindowShare), 0u);
    EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Monitor), 0u);
    EXPECT_FALSE(TesmoEndpointIsDetecting_(&endpoint, TESMO_ENDPOINT_LOCAL_Monitor));
    EXPECT_EQ(TesmoEndpointGetScreenManager_(&endpoint), nullptr);
    // A null set of slots clears the callbacks of that kind.
    TesmoEndpointSetLocalDeviceListener_(&endpoint, TESMO_ENDPOINT_LOCAL_WindowShare, nullptr);
    TesmoEndpointSetLocalDeviceListener_(&endpoint, TESMO_ENDPOINT_LOCAL_Monitor, nullptr);

    // The real screen manager needs its platform peer, which this machine has not: the start
    // fails with its text and nothing runs.
    TesmoEndpointSetDetectionCalls_(&endpoint, nullptr);
    EXPECT_FALSE(TesmoEndpointStartLocalMonitorDetection(&endpoint));
    EXPECT_EQ(log.Count("TesmoEndpointStartLocalMonitorDetection failed"), 1u);
    EXPECT_FALSE(TesmoEndpointIsDetecting_(&endpoint, TESMO_ENDPOINT_LOCAL_Monitor));
}

} // namespace
} // namespace tesmo_endpoint_detection_test
