// The devices the call tests send and play: a local microphone and speaker over real devices on
// the thread-less audio test platforms, and a local camera over a real capturer on the scripted
// capture platform with a local renderer in a window without a surface.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_CALL_DEVICES_TEST_H
#define TESMO_CLIENT_INTERNAL_TESMO_CALL_DEVICES_TEST_H

#include <gtest/gtest.h>

#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace tesmo_call_devices {

// The audio modules and the thread-less test platforms of the devices (one set at a time).
struct AudioPlatforms {
    zeltest::CapturerModules modules;
    zeltest::TestCapturerPlatform capturerPlatform;
    zeltest::TestPlaybackPlatform playbackPlatform;
};

// A local microphone and speaker over real devices on those platforms, whose jobs run on the
// endpoint's work thread.
struct AudioDevices {
    zeltest::TestCapturerPlatform::Description micDescription{"Mic"};
    zeltest::TestPlaybackPlatform::Description speakerDescription{"Speaker"};
    ZelAudioCapturer capturer{};
    ZelAudioPlaybackDevice device{};
    TesmoLocalMicrophone mic{};
    TesmoLocalSpeaker speaker{};

    explicit AudioDevices(const TesmoEndpoint *endpoint)
    {
        EXPECT_NE(ZelAudioCapturerConstruct(&capturer, &micDescription.d, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelAudioPlaybackDeviceConstruct(&device, &speakerDescription.d, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(TesmoLocalMicrophoneConstruct(&mic, endpoint, &capturer, nullptr), nullptr);
        EXPECT_NE(TesmoLocalSpeakerConstruct(&speaker, endpoint, &device, nullptr), nullptr);
    }
    ~AudioDevices()
    {
        TesmoLocalSpeakerDisable(&speaker);
        TesmoLocalMicrophoneDisable(&mic);
        ZelSharedPtrDestruct(&speaker);
        ZelSharedPtrDestruct(&mic);
        ZelAudioPlaybackDeviceDestruct(&device);
        ZelAudioCapturerDestruct(&capturer);
    }
};

// A local camera over a real capturer on the scripted capture platform and a local renderer of
// the library's tile layout in a window without a surface.
struct VideoDevices {
    zeltest::VideoCapturerTestPlatform platform;
    zeltest::VideoCapturerScript script;
    tesmo_test::SurfacelessRenderers renderers;
    ZelVideoCapturer capturer{};
    TesmoLocalCamera camera{};
    TesmoLocalRenderer renderer{};

    explicit VideoDevices(const TesmoEndpoint *endpoint)
    {
        script.entries = {{640, 360, 100000000, 33333333, {"I420"}}};
        ZelString id;
        ZelStringConstructCStr(&id, "camera-0", ZelAllocatorGetDefault());
        EXPECT_NE(ZelVideoCapturerConstruct(&capturer, &id, &script, ZelAllocatorGetDefault()), nullptr);
        ZelStringDestruct(&id);
        EXPECT_NE(TesmoLocalCameraConstruct(&camera, endpoint, &capturer, nullptr), nullptr);
        // A slow machine must not step the capture down.
        if (camera.object != nullptr) TesmoLocalCameraSetWatchdogOff_(&camera);
        EXPECT_NE(TesmoLocalRendererConstruct(&renderer, nullptr, 640, 360, nullptr), nullptr);
    }
    ~VideoDevices()
    {
        TesmoLocalRendererDisable(&renderer);
        TesmoLocalCameraDisable(&camera);
        ZelSharedPtrDestruct(&renderer);
        ZelSharedPtrDestruct(&camera);
        ZelVideoCapturerDestruct(&capturer);
    }
};

} // namespace tesmo_call_devices

#endif
