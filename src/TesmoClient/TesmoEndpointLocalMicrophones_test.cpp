// What the endpoint does for its local microphones: a captured frame's level reaches the preview
// tiles of every local camera shown in a local renderer (over the library's tile layout in a
// window without a drawing surface), and the endpoint's request to reconfigure its microphones
// reaches each of them on its work thread.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace tesmo_endpoint_local_microphones_test {
namespace {

using tesmo_local_audio_test::LocalAudio;

// The library's tile layout with every participant's audio level recorded.
struct Energies {
    std::mutex mutex;
    std::vector<ZelInt32> seen;
    zeltest::Counter count;
    static Energies *&Current()
    {
        static Energies *current = nullptr;
        return current;
    }
    std::vector<ZelInt32> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(seen, {});
    }
};
TesmoTilesCalls_ EnergyTiles()
{
    TesmoTilesCalls_ calls = *TesmoLocalRendererConferenceTilesCalls_();
    calls.participantSetAudioEnergy = [](void *participant, ZelInt32 zero, ZelUint32 energy) {
        if (Energies *e = Energies::Current()) {
            {
                std::lock_guard<std::mutex> lock(e->mutex);
                e->seen.push_back(static_cast<ZelInt32>(energy));
            }
            e->count.Add();
        }
        TesmoLocalRendererConferenceTilesCalls_()->participantSetAudioEnergy(participant, zero, energy);
    };
    return calls;
}

class TesmoEndpointLocalMicrophones : public ::testing::Test {
protected:
    void SetUp() override
    {
        Energies::Current() = &energies;
        audio = std::make_unique<LocalAudio>();
        script.entries = {{640, 480, 33333333, 33333333, {"I420"}}};
        ZelString id;
        ZelStringConstructCStr(&id, "cam-0", ZelAllocatorGetDefault());
        ASSERT_NE(ZelVideoCapturerConstruct(&capturer, &id, &script, ZelAllocatorGetDefault()), nullptr);
        ZelStringDestruct(&id);
        ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(TesmoLocalMicrophoneConstruct(&mic, &audio->endpoint, &audio->capturer, ZelAllocatorGetDefault()), nullptr);
        // As the device managers announce what they detected: the endpoint lists both.
        ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&audio->endpoint, &camera, TESMO_DEVICESTATE_Added));
        ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMicrophoneEvent(&audio->endpoint, &mic, TESMO_DEVICESTATE_Added));
        audio->Drain();
        audio->States(TESMO_ENDPOINT_LOCAL_Microphone, mic);
    }
    void TearDown() override
    {
        audio->Drain();
        if (mic.object != nullptr) {
            (void)TesmoEndpointDeviceManagerLocalMicrophoneEvent(&audio->endpoint, &mic, TESMO_DEVICESTATE_Removed);
            audio->Drain();
            ZelSharedPtrDestruct(&mic);
        }
        if (camera.object != nullptr) {
            (void)TesmoEndpointDeviceManagerLocalCameraEvent(&audio->endpoint, &camera, TESMO_DEVICESTATE_Removed);
            audio->Drain();
            ZelSharedPtrDestruct(&camera);
        }
        audio.reset();
        ZelVideoCapturerDestruct(&capturer);
        Energies::Current() = nullptr;
    }

    Energies energies;
    TesmoTilesCalls_ tiles = EnergyTiles();
    tesmo_test::SurfacelessRenderers renderers{&tiles};
    zeltest::VideoCapturerTestPlatform platform;
    zeltest::VideoCapturerScript script;
    std::unique_ptr<LocalAudio> audio;
    ZelVideoCapturer capturer{};
    TesmoLocalCamera camera{};
    TesmoLocalMicrophone mic{};
};

// The selected microphone's captured sine reaches the camera's preview tile as a level above
// silence; the endpoint's own call hands any level on as it stands (dB full scale, negative).
TEST_F(TesmoEndpointLocalMicrophones, TheMicrophoneLevelReachesTheCameraPreview)
{
    TesmoLocalRenderer preview;
    ASSERT_NE(TesmoLocalRendererConstruct(&preview, nullptr, 640, 360, nullptr), nullptr);
    ASSERT_TRUE(TesmoLocalCameraAddToLocalRenderer(&camera, &preview));
    audio->Drain();

    EXPECT_TRUE(TesmoEndpointSetLocalMicrophoneEnergy(&audio->endpoint, -33));
    EXPECT_EQ(energies.Take(), std::vector<ZelInt32>{-33});

    TesmoLocalMicrophoneSetSelected_(&mic, true);
    EXPECT_TRUE(TesmoLocalMicrophoneScheduleReconfigure(&mic));
    audio->Drain();
    ASSERT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));
    for (int i = 0; i < 3; ++i) audio->Capture();
    ASSERT_TRUE(energies.count.WaitFor(4));
    const std::vector<ZelInt32> levels = energies.Take();
    ASSERT_FALSE(levels.empty());
    for (ZelInt32 level : levels) {
        EXPECT_GT(level, -96) << "a sine has a level";
        EXPECT_LE(level, 0);
    }

    // Out of the renderer, the camera has no tile to show a level in.
    EXPECT_TRUE(TesmoLocalCameraRemoveFromLocalRenderer(&camera, &preview));
    EXPECT_TRUE(TesmoEndpointSetLocalMicrophoneEnergy(&audio->endpoint, -20));
    EXPECT_TRUE(energies.Take().empty());
    TesmoLocalMicrophoneSetSelected_(&mic, false);
    EXPECT_TRUE(TesmoLocalMicrophoneScheduleReconfigure(&mic));
    audio->Drain();
    TesmoLocalRendererDisable(&preview);
    ZelSharedPtrDestruct(&preview);
}

// A microphone that became needed (selected here, as a new stream would make it) starts only when
// something asks it to reconfigure: the endpoint's request does, for every listed microphone.
TEST_F(TesmoEndpointLocalMicrophones, TheEndpointReconfiguresEveryMicrophone)
{
    TesmoLocalMicrophoneSetSelected_(&mic, true);
    audio->Drain();
    EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&mic));
    EXPECT_TRUE(TesmoEndpointReconfigureLocalMicrophones(&audio->endpoint));
    audio->Drain();
    EXPECT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));
    EXPECT_EQ(audio->States(TESMO_ENDPOINT_LOCAL_Microphone, mic), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});

    TesmoLocalMicrophoneSetSelected_(&mic, false);
    EXPECT_TRUE(TesmoEndpointReconfigureLocalMicrophones(&audio->endpoint));
    audio->Drain();
    EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&mic));
    EXPECT_EQ(audio->States(TESMO_ENDPOINT_LOCAL_Microphone, mic), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
}

// A job that holds the work thread until released, telling when it runs.
struct Hold {
    zeltest::Counter started;
    zeltest::Gate release;
    static void Run(ZelProperties *properties)
    {
        auto *hold = static_cast<Hold *>(*ZelPropertiesGetVoidPtrCStr(properties, "hold"));
        hold->started.Add();
        (void)hold->release.Wait();
    }
    static void Nothing(ZelProperties *) {}
};

// The request comes from inside a media session's callback gate (a new audio encoder), so it
// never waits for room in the endpoint's work queue: with the work thread held and its queue
// full it returns at once, the microphone is not asked and the log says so; once the queue has
// room the next request reaches the microphone.
TEST_F(TesmoEndpointLocalMicrophones, AFullWorkQueueNeverHoldsTheReconfigurationRequest)
{
    TesmoLocalMicrophoneSetSelected_(&mic, true);
    audio->Drain();
    Hold hold;
    ZelProperties properties;
    ASSERT_NE(ZelPropertiesConstruct(&properties, ZelAllocatorGetDefault()), nullptr);
    ZelPropertiesSetVoidPtrCStr(&properties, "hold", &hold, true);
    ASSERT_TRUE(TesmoEndpointExecuteAsync(&audio->endpoint, Hold::Run, &properties));
    ASSERT_TRUE(hold.started.WaitFor(1));
    int queued = 0;
    while (queued < 100000 && TesmoEndpointTryExecuteAsync_(&audio->endpoint, Hold::Nothing, &properties)) ++queued;
    ZelPropertiesDestruct(&properties);
    ASSERT_GT(queued, 0);
    ASSERT_LT(queued, 100000) << "the queue has a bound";

    ZelLogCapture log;
    zeltest::Counter returned;
    std::thread asker([&] {
        EXPECT_TRUE(TesmoEndpointReconfigureLocalMicrophones(&audio->endpoint));
        returned.Add();
    });
    const bool atOnce = returned.WaitFor(1);
    hold.release.Open();
    asker.join();
    EXPECT_TRUE(atOnce) << "the request waited for room in the full queue";
    EXPECT_EQ(log.Count("TesmoEndpointReconfigureLocalMicrophones Microphone not reconfigured: the work queue is full"), 1u);
    audio->Drain();
    EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&mic));

    EXPECT_TRUE(TesmoEndpointReconfigureLocalMicrophones(&audio->endpoint));
    audio->Drain();
    EXPECT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));
    TesmoLocalMicrophoneSetSelected_(&mic, false);
    EXPECT_TRUE(TesmoEndpointReconfigureLocalMicrophones(&audio->endpoint));
    audio->Drain();
}

} // namespace
} // namespace tesmo_endpoint_local_microphones_test
