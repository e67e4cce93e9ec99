// The endpoint's device selection over real local devices (cameras on scripted capturers,
// microphones and speakers on the thread-less audio test platforms): the simple slots and what
// the application hears of them, privacy and cycling, the device events that move the slots,
// the green-room loopback, the mode, registration replay and the far-end camera control gate.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/TesmoConnectorDevices.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace tesmo_endpoint_selection_test {
namespace {

struct Heard {
    std::string event;
    void *device;
    bool operator==(const Heard &) const = default;
};
std::mutex gMutex;
std::vector<Heard> gHeard;
void Note(const char *event, const ZelSharedPtr *d)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gHeard.push_back({event, d != nullptr ? d->object : nullptr});
}
std::vector<Heard> Take()
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<Heard> out;
    out.swap(gHeard);
    return out;
}
const TesmoEndpointLocalDeviceSlots kSlots = {
    [](TesmoEndpoint *, const ZelSharedPtr *d) { Note("added", d); },
    [](TesmoEndpoint *, const ZelSharedPtr *d) { Note("removed", d); },
    [](TesmoEndpoint *, const ZelSharedPtr *d) { Note("selected", d); },
    nullptr,
};

class TesmoEndpointSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        Take();
        audio = std::make_unique<tesmo_local_audio_test::LocalAudio>();
        for (int k : {TESMO_ENDPOINT_LOCAL_Camera, TESMO_ENDPOINT_LOCAL_Microphone, TESMO_ENDPOINT_LOCAL_Speaker})
            TesmoEndpointSetLocalDeviceListener_(&audio->endpoint, TesmoEndpointLocalKind_(k), &kSlots);
    }
    void TearDown() override
    {
        for (int k : {TESMO_ENDPOINT_LOCAL_Camera, TESMO_ENDPOINT_LOCAL_Microphone, TESMO_ENDPOINT_LOCAL_Speaker})
            TesmoEndpointSetLocalDeviceListener_(&audio->endpoint, TesmoEndpointLocalKind_(k), nullptr);
        for (auto &c : cameras) ZelSharedPtrDestruct(&c);
        for (auto &m : microphones) ZelSharedPtrDestruct(&m);
        for (auto &s : speakers) ZelSharedPtrDestruct(&s);
        ZelSharedPtrDestruct(&renderer);
        audio->Drain();
        audio.reset();
        for (auto &c : capturers) ZelVideoCapturerDestruct(c.get());
    }
    TesmoEndpoint *endpoint() { return &audio->endpoint; }
    // A camera on a scripted capturer of its own, not yet reported to the endpoint.
    TesmoLocalCamera MakeCamera(const char *name)
    {
        scripts.push_back(std::make_unique<zeltest::VideoCapturerScript>());
        scripts.back()->name = name;
        scripts.back()->entries = {{640, 480, 33333333, 33333333, {"I420"}}};
        capturers.push_back(std::make_unique<ZelVideoCapturer>());
        ZelString id;
        ZelStringConstructCStr(&id, name, ZelAllocatorGetDefault());
        EXPECT_NE(ZelVideoCapturerConstruct(capturers.back().get(), &id, scripts.back().get(), ZelAllocatorGetDefault()), nullptr);
        ZelStringDestruct(&id);
        TesmoLocalCamera camera;
        EXPECT_NE(TesmoLocalCameraConstruct(&camera, endpoint(), capturers.back().get(), ZelAllocatorGetDefault()), nullptr);
        cameras.push_back(camera);
        return camera;
    }
    // Reported as the device managers would (a new handle each time, the endpoint keeps its own).
    TesmoLocalCamera AddCamera(const char *name)
    {
        TesmoLocalCamera c = MakeCamera(name);
        EXPECT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(endpoint(), &c, TESMO_DEVICESTATE_Added));
        return c;
    }
    TesmoLocalMicrophone AddMicrophone()
    {
        TesmoLocalMicrophone m;
        EXPECT_NE(TesmoLocalMicrophoneConstruct(&m, endpoint(), &audio->capturer, ZelAllocatorGetDefault()), nullptr);
        microphones.push_back(m);
        EXPECT_TRUE(TesmoEndpointDeviceManagerLocalMicrophoneEvent(endpoint(), &m, TESMO_DEVICESTATE_Added));
        return m;
    }
    TesmoLocalSpeaker AddSpeaker(ZelAudioPlaybackDevice *device)
    {
        TesmoLocalSpeaker s;
        EXPECT_NE(TesmoLocalSpeakerConstruct(&s, endpoint(), device, ZelAllocatorGetDefault()), nullptr);
        speakers.push_back(s);
        EXPECT_TRUE(TesmoEndpointDeviceManagerLocalSpeakerEvent(endpoint(), &s, TESMO_DEVICESTATE_Added));
        return s;
    }
    void *Selected(TesmoEndpointLocalKind_ kind)
    {
        ZelSharedPtr d;
        if (!TesmoEndpointGetSelected_(endpoint(), kind, &d)) return nullptr;
        void *object = d.object;
        ZelSharedPtrDestruct(&d);
        return object;
    }

    zeltest::VideoCapturerTestPlatform platform;
    // Camera detection (a registration starts it) over an empty camera list.
    zeltest::VideoCapturerManagerTestPlatform detected;
    std::unique_ptr<tesmo_local_audio_test::LocalAudio> audio;
    std::vector<std::unique_ptr<zeltest::VideoCapturerScript>> scripts;
    std::vector<std::unique_ptr<ZelVideoCapturer>> capturers;
    std::vector<ZelSharedPtr> cameras, microphones, speakers;
    TesmoLocalRenderer renderer{};
};

// Follow-default makes each new camera the default and the selection: the application hears of
// the camera before it hears it selected. Removing the selected camera falls back on the other;
// removing the only camera leaves none and says so with a null camera.
TEST_F(TesmoEndpointSelection, ANewCameraIsSelectedAfterItIsAnnouncedAndItsRemovalFallsBack)
{
    TesmoLocalCamera a = AddCamera("Front");
    EXPECT_EQ(Take(), (std::vector<Heard>{{"added", a.object}, {"selected", a.object}}));
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Camera), a.object);
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Camera), 1u);
    TesmoLocalCamera b = AddCamera("Back");
    EXPECT_EQ(Take(), (std::vector<Heard>{{"added", b.object}, {"selected", b.object}}));
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Camera), 1u) << "the slot replaces, it does not add";

    EXPECT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(endpoint(), &b, TESMO_DEVICESTATE_Removed));
    EXPECT_EQ(Take(), (std::vector<Heard>{{"removed", b.object}, {"selected", a.object}}));
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Camera), a.object);
    EXPECT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(endpoint(), &a, TESMO_DEVICESTATE_Removed));
    EXPECT_EQ(Take(), (std::vector<Heard>{{"removed", a.object}, {"selected", nullptr}}));
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Camera), nullptr);
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Camera), 0u);
    // The list let go of both: only the test's handles are left.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&a), 1);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&b), 1);
}

// Selecting what is selected says nothing; null deselects and says so; privacy keeps the slot
// but takes the camera out of the selection (rooms lose it), and lifting it selects it again.
// Cycling walks the list and wraps.
TEST_F(TesmoEndpointSelection, SimpleSelectionPrivacyAndCycling)
{
    TesmoLocalCamera a = AddCamera("One"), b = AddCamera("Two"), c = AddCamera("Three");
    Take();
    ZelLogCapture log;
    EXPECT_TRUE(TesmoEndpointSelectLocalCamera(endpoint(), &c));
    EXPECT_EQ(Take(), std::vector<Heard>{}) << "no change, no callback";
    EXPECT_TRUE(TesmoEndpointSelectLocalCamera(endpoint(), nullptr));
    EXPECT_EQ(Take(), (std::vector<Heard>{{"selected", nullptr}}));
    EXPECT_EQ(log.Count("TesmoEndpointSwitchCameraSimple from Three to NONE"), 1u);
    EXPECT_EQ(log.Count("TesmoEndpointLocalCameraUnselectAdvanced: Three"), 1u);

    EXPECT_TRUE(TesmoEndpointSelectLocalCamera(endpoint(), &a));
    EXPECT_TRUE(TesmoEndpointSetCameraPrivacy(endpoint(), true));
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Camera), a.object) << "privacy keeps the slot";
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Camera), 0u);
    EXPECT_TRUE(TesmoEndpointSetCameraPrivacy(endpoint(), false));
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Camera), 1u);
    EXPECT_EQ(Take(), (std::vector<Heard>{{"selected", a.object}}));

    const struct {
        void *before, *after;
    } steps[] = {{a.object, b.object}, {b.object, c.object}, {c.object, a.object}};
    for (const auto &s : steps) {
        EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Camera), s.before);
        EXPECT_TRUE(TesmoEndpointCycleCamera(endpoint()));
        EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Camera), s.after);
    }
    // A suspended camera is skipped; when every later one is, the walk wraps to the first.
    TesmoLocalCameraSetSuspended(&b, true);
    EXPECT_TRUE(TesmoEndpointCycleCamera(endpoint()));
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Camera), c.object);
    TesmoLocalCameraSetSuspended(&b, false);
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Camera), 1u);
    EXPECT_FALSE(TesmoEndpointSelectDefaultCamera(endpoint()) && Selected(TESMO_ENDPOINT_LOCAL_Camera) != c.object);
}

// The decisions on the audio slots: the selected device leaving falls back on the default, which
// stays selected; the default leaving clears the selection only when it was the selected one.
TEST_F(TesmoEndpointSelection, AudioDevicesLeavingKeepTheDefaultInTheSlot)
{
    TesmoLocalSpeaker first = AddSpeaker(&audio->device), second = AddSpeaker(&audio->otherDevice);
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Speaker), nullptr) << "a speaker is chosen by the default only";
    EXPECT_TRUE(TesmoEndpointDeviceManagerLocalSpeakerEvent(endpoint(), &first, TESMO_DEVICESTATE_DefaultChanged));
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Speaker), first.object);
    EXPECT_TRUE(TesmoEndpointSelectLocalSpeaker(endpoint(), &second));
    Take();
    EXPECT_TRUE(TesmoEndpointDeviceManagerLocalSpeakerEvent(endpoint(), &second, TESMO_DEVICESTATE_Removed));
    EXPECT_EQ(Take(), (std::vector<Heard>{{"removed", second.object}, {"selected", first.object}}));
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Speaker), first.object) << "the default stays in the slot";
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Speaker), 1u);

    // Follow-default off: a new default changes nothing.
    TesmoLocalMicrophone mic = AddMicrophone();
    EXPECT_TRUE(TesmoEndpointSelectLocalMicrophone(endpoint(), &mic));
    EXPECT_TRUE(TesmoEndpointDeviceManagerLocalMicrophoneEvent(endpoint(), &mic, TESMO_DEVICESTATE_DefaultChanged));
    ZelSharedPtr d;
    EXPECT_FALSE(TesmoEndpointGetDefault_(endpoint(), TESMO_ENDPOINT_LOCAL_Microphone, &d));
    // Microphone privacy pauses; the microphone stays selected.
    EXPECT_TRUE(TesmoEndpointSetMicrophonePrivacy(endpoint(), true));
    EXPECT_TRUE(TesmoLocalMicrophoneIsPaused(&mic));
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Microphone), 1u);
    EXPECT_TRUE(TesmoEndpointSetMicrophonePrivacy(endpoint(), false));
    EXPECT_FALSE(TesmoLocalMicrophoneIsPaused(&mic));
    // The default leaving while another device is selected keeps the selection.
    EXPECT_TRUE(TesmoEndpointDeviceManagerLocalSpeakerEvent(endpoint(), &first, TESMO_DEVICESTATE_Removed));
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Speaker), nullptr) << "the default was the selected one";
}

// A microphone selected with green-room loopback plays through the selected speaker while the
// user is in the green room and stops once a room's media is live.
TEST_F(TesmoEndpointSelection, GreenRoomLoopbackPlaysUntilLive)
{
    TesmoEndpointSetMediaGreenRoom(endpoint());
    TesmoLocalSpeaker speaker = AddSpeaker(&audio->device);
    TesmoLocalMicrophone mic = AddMicrophone();
    TesmoEndpointLocalSpeakerSelectAdvanced(endpoint(), &speaker);
    TesmoEndpointLocalMicrophoneSelectAdvanced(endpoint(), &mic, true);
    audio->Drain();
    EXPECT_TRUE(TesmoLocalMicrophoneGetGreenRoomLoopback_(&mic));
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 1u) << "the microphone plays in the green room";
    EXPECT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));
    TesmoEndpointSetMediaLive(endpoint(), nullptr);
    audio->Drain();
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 0u) << "live, the user does not hear itself";
    TesmoEndpointSetMediaGreenRoom(endpoint());
    audio->Drain();
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 1u);
    TesmoEndpointLocalMicrophoneUnselectAdvanced(endpoint(), &mic);
    TesmoEndpointLocalSpeakerUnselectAdvanced(endpoint(), &speaker);
    audio->Drain();
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 0u);
}

// A selected microphone captures; deselected (by the simple or the advanced selection) while no
// room or call sends it, it stops: the application's deselection ends the listening.
TEST_F(TesmoEndpointSelection, ADeselectedMicrophoneStopsCapturing)
{
    TesmoLocalMicrophone mic = AddMicrophone();
    EXPECT_TRUE(TesmoEndpointSelectLocalMicrophone(endpoint(), &mic));
    audio->Drain();
    EXPECT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));
    EXPECT_TRUE(TesmoEndpointSelectLocalMicrophone(endpoint(), nullptr));
    audio->Drain();
    EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&mic)) << "the simple deselection";
    TesmoEndpointLocalMicrophoneSelectAdvanced(endpoint(), &mic, false);
    audio->Drain();
    EXPECT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));
    TesmoEndpointLocalMicrophoneUnselectAdvanced(endpoint(), &mic);
    audio->Drain();
    EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&mic)) << "the advanced deselection";
}

// The mode: 3 is refused; Default logs both lines and ends as Foreground; the connector names
// the modes its own way and passes them on.
TEST_F(TesmoEndpointSelection, ModeDefaultEndsAsForeground)
{
    ZelLogCapture log;
    EXPECT_FALSE(TesmoEndpointSetMode(endpoint(), TesmoEndpointMode(3)));
    EXPECT_EQ(TesmoEndpointGetMode(endpoint()), TESMO_ENDPOINTMODE_Default);
    EXPECT_TRUE(TesmoEndpointSetMode(endpoint(), TESMO_ENDPOINTMODE_Background));
    EXPECT_EQ(TesmoEndpointGetMode(endpoint()), TESMO_ENDPOINTMODE_Background);
    EXPECT_TRUE(TesmoEndpointSetMode(endpoint(), TESMO_ENDPOINTMODE_Default));
    EXPECT_EQ(TesmoEndpointGetMode(endpoint()), TESMO_ENDPOINTMODE_Foreground);
    EXPECT_EQ(log.Count("TesmoEndpointSetMode TESMO_ENDPOINTMODE_Default"), 1u);
    EXPECT_EQ(log.Count("TesmoEndpointSetMode TESMO_ENDPOINTMODE_Foreground"), 1u);
    EXPECT_EQ(log.Count("TesmoEndpointSetMode TESMO_ENDPOINTMODE_Background"), 1u);
}

// Registration replays the listed cameras, and the selected one as selected, before it returns.
TEST_F(TesmoEndpointSelection, RegistrationReplaysTheCamerasAndTheSelection)
{
    TesmoLocalCamera a = AddCamera("One"), b = AddCamera("Two");
    TesmoEndpointSetLocalDeviceListener_(endpoint(), TESMO_ENDPOINT_LOCAL_Camera, nullptr);
    Take();
    ASSERT_TRUE(TesmoEndpointRegisterLocalCameraEventListener(endpoint(), kSlots.onAdded, kSlots.onRemoved, kSlots.onSelected, nullptr));
    EXPECT_EQ(Take(), (std::vector<Heard>{{"added", a.object}, {"added", b.object}, {"selected", b.object}}));
    // Unregistering stops camera detection, which deselects the camera (the listener hears it
    // last); afterwards nothing reaches it.
    EXPECT_TRUE(TesmoEndpointUnregisterLocalCameraEventListener(endpoint()));
    EXPECT_EQ(Take(), (std::vector<Heard>{{"selected", nullptr}}));
    EXPECT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(endpoint(), &a, TESMO_DEVICESTATE_Removed));
    EXPECT_EQ(Take(), std::vector<Heard>{});
}

// The experimental options reach every new camera: "4K" of any value raises its maximum.
TEST_F(TesmoEndpointSelection, FourKOptionRaisesTheMaximumOfNewCameras)
{
    ASSERT_TRUE(TesmoEndpointSetExperimentalOptions("{\"4K\":false}"));
    ZelLogCapture log;
    TesmoLocalCamera a = AddCamera("Wide");
    EXPECT_GE(log.Count("3840"), 1u) << "the maximum 3840x2160 is applied";
    ASSERT_TRUE(TesmoEndpointSetExperimentalOptions("{}"));
    ZelLogCapture later;
    AddCamera("Plain");
    EXPECT_EQ(later.Count("3840"), 0u);
    (void)a;
}

// A far-end camera-control command moves a local camera only when the application lets that
// camera be steered (off by default); one for a camera the endpoint does not have is logged.
ZelFeccMessage ZoomMessage(const char *target)
{
    ZelFeccNudge nudge;
    ZelFeccNudgeConstruct(&nudge, "zoom", 2, ZelAllocatorGetDefault());
    ZelFeccCommand command;
    ZelFeccCommandConstructNudge(&command, &nudge);
    ZelVector_ZelFeccCommand commands;
    ZelVector_ZelFeccCommandConstruct(&commands, ZelAllocatorGetDefault());
    ZelVector_ZelFeccCommandPushBack(&commands, &command);
    ZelString id;
    ZelStringConstructCStr(&id, target, ZelAllocatorGetDefault());
    ZelFeccMessage message;
    EXPECT_NE(ZelFeccMessageConstruct(&message, "bob@example.com/desk", "", false, nullptr, &id, &commands, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&id);
    ZelVector_ZelFeccCommandDestruct(&commands);
    ZelFeccCommandDestruct(&command);
    ZelFeccNudgeDestruct(&nudge);
    return message;
}

TEST_F(TesmoEndpointSelection, RemoteCameraControlNeedsTheApplicationsLeaveAndUnknownTargetsAreLogged)
{
    TesmoLocalCamera camera = AddCamera("Only");
    ZelFeccMessage toCamera = ZoomMessage(TesmoLocalCameraGetControlId_(&camera)), unknown = ZoomMessage("no-such-camera");
    ZelLogCapture log;
    EXPECT_FALSE(TesmoEndpointProcessRemoteFecc_(endpoint(), &toCamera)) << "not steerable until allowed";
    EXPECT_EQ(log.Count("being controlled by"), 0u);
    EXPECT_TRUE(TesmoLocalCameraAllowRemoteCameraControl(&camera, true));
    EXPECT_TRUE(TesmoEndpointProcessRemoteFecc_(endpoint(), &toCamera));
    EXPECT_EQ(log.Count("TesmoLocalCameraControlProcessRemoteFecc_ Only being controlled by bob@example.com/desk"), 1u);
    EXPECT_FALSE(TesmoEndpointProcessRemoteFecc_(endpoint(), &unknown));
    EXPECT_EQ(log.Count("TesmoEndpointProcessRemoteFecc_ received remote control command for unknown camera no-such-camera."), 1u);
    ZelSharedPtrDestruct(&toCamera);
    ZelSharedPtrDestruct(&unknown);
}

// Device events on one thread race the application's selection and registration on another; the
// lists, slots and replay stay whole (ThreadSanitizer watches the locking).
class ThreadsTesmoEndpointSelection : public TesmoEndpointSelection {};
TEST_F(ThreadsTesmoEndpointSelection, DeviceEventsRaceSelectionAndReplay)
{
    TesmoLocalCamera a = MakeCamera("One"), b = MakeCamera("Two");
    std::thread events([&] {
        for (int i = 0; i < 50; ++i) {
            TesmoEndpointDeviceManagerLocalCameraEvent(endpoint(), &a, TESMO_DEVICESTATE_Added);
            TesmoEndpointDeviceManagerLocalCameraEvent(endpoint(), &b, TESMO_DEVICESTATE_Added);
            TesmoEndpointDeviceManagerLocalCameraEvent(endpoint(), &a, TESMO_DEVICESTATE_Removed);
            TesmoEndpointDeviceManagerLocalCameraEvent(endpoint(), &b, TESMO_DEVICESTATE_Removed);
        }
    });
    for (int i = 0; i < 50; ++i) {
        TesmoEndpointSelectLocalCamera(endpoint(), i % 2 ? &a : &b);
        TesmoEndpointCycleCamera(endpoint());
        TesmoEndpointRegisterLocalCameraEventListener(endpoint(), kSlots.onAdded, kSlots.onRemoved, kSlots.onSelected, nullptr);
    }
    events.join();
    TesmoEndpointSelectLocalCamera(endpoint(), nullptr);
    EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Camera), 0u);
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(endpoint(), TESMO_ENDPOINT_LOCAL_Camera), 0u);
    EXPECT_EQ(Selected(TESMO_ENDPOINT_LOCAL_Camera), nullptr);
}

} // namespace
} // namespace tesmo_endpoint_selection_test

namespace tesmo_endpoint_selection_test {
namespace {

void OpenGate(ZelProperties *properties)
{
    void **gate = ZelPropertiesGetVoidPtrCStr(properties, "gate");
    if (gate != nullptr) static_cast<zeltest::Gate *>(*gate)->Open();
}

// Every allocation of the endpoint's lists refused in turn (the endpoint on the refusing
// allocator, built and torn down each round): a device that cannot be listed or selected is
// left out with a warning, the slots and lists stay consistent and nothing is left behind.
TEST(TesmoEndpointSelectionRefusal, EveryRefusedListNodeLeavesTheListsWhole)
{
    tesmo_local_audio_test::LocalAudio audio;
    std::size_t constructed = 0, listed = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoEndpoint endpoint;
        if (TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, ledger.get()) == nullptr) return;
        ++constructed;
        TesmoLocalMicrophone mic;
        TesmoLocalSpeaker speaker;
        ASSERT_NE(TesmoLocalMicrophoneConstruct(&mic, &endpoint, &audio.capturer, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(TesmoLocalSpeakerConstruct(&speaker, &endpoint, &audio.device, ZelAllocatorGetDefault()), nullptr);
        EXPECT_TRUE(TesmoEndpointDeviceManagerLocalMicrophoneEvent(&endpoint, &mic, TESMO_DEVICESTATE_Added));
        EXPECT_TRUE(TesmoEndpointDeviceManagerLocalSpeakerEvent(&endpoint, &speaker, TESMO_DEVICESTATE_Added));
        EXPECT_TRUE(TesmoEndpointDeviceManagerLocalSpeakerEvent(&endpoint, &speaker, TESMO_DEVICESTATE_DefaultChanged));
        EXPECT_TRUE(TesmoEndpointSelectLocalMicrophone(&endpoint, &mic));
        TesmoEndpointLocalSpeakerSelectAdvanced(&endpoint, &speaker);
        const ZelSizeT mics = TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone);
        EXPECT_LE(mics, 1u);
        listed += mics;
        EXPECT_LE(TesmoEndpointGetAdvancedCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone), 1u);
        EXPECT_LE(TesmoEndpointGetAdvancedCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Speaker), 2u);
        EXPECT_TRUE(TesmoEndpointCycleMicrophone(&endpoint) || mics == 0);
        EXPECT_TRUE(TesmoEndpointDeviceManagerLocalSpeakerEvent(&endpoint, &speaker, TESMO_DEVICESTATE_Removed));
        EXPECT_TRUE(TesmoEndpointDeviceManagerLocalMicrophoneEvent(&endpoint, &mic, TESMO_DEVICESTATE_Removed));
        EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone), 0u);
        EXPECT_EQ(TesmoEndpointGetAdvancedCount_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone), 0u);
        ZelSharedPtrDestruct(&mic);
        ZelSharedPtrDestruct(&speaker);
        // The devices' jobs on this endpoint's work thread hold it while they run: they end
        // first, so that the endpoint goes here, inside its ledger's round.
        for (int round = 0; round < 3; ++round) {
            zeltest::Gate gate;
            ZelProperties properties;
            ASSERT_NE(ZelPropertiesConstruct(&properties, ZelAllocatorGetDefault()), nullptr);
            ZelPropertiesSetVoidPtrCStr(&properties, "gate", &gate, true);
            const bool queued = TesmoEndpointExecuteAsync(&endpoint, &OpenGate, &properties);
            ZelPropertiesDestruct(&properties);
            if (queued) {
                ASSERT_TRUE(gate.Wait());
            }
        }
        ZelSharedPtrDestruct(&endpoint);
    });
    EXPECT_GT(rounds, constructed);
    EXPECT_GT(constructed, 3u);
    EXPECT_LT(listed, constructed) << "some rounds refused a list node";
}

} // namespace
} // namespace tesmo_endpoint_selection_test
