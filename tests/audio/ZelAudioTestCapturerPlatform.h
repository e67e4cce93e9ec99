// A platform half for audio capturers in tests: a 16000 Hz mono "in16" device without a thread;
// the test makes the deliveries itself through ZelAudioCapturerAddSamples, as the recorder's thread
// would. Installed for the lifetime of the object; one at a time. Also the modules a capturer
// test needs, brought up and down in order.
#ifndef ZEL_TESTS_AUDIO_TEST_CAPTURER_PLATFORM_H
#define ZEL_TESTS_AUDIO_TEST_CAPTURER_PLATFORM_H

#include <gtest/gtest.h>

#include <atomic>

#include "Audio/Common/ZelAudio.h"
#include "DeviceManager/ZelAudioCapturer.h"
#include "DeviceManager/ZelAudioCapturerPlatform.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "Os/ZelMemory.h"

namespace zeltest {

struct CapturerModules {
    CapturerModules()
    {
        EXPECT_TRUE(ZelAudioInitialize());
        EXPECT_TRUE(ZelAudioPlaybackStreamInitialize());
        EXPECT_TRUE(ZelAudioPlaybackDeviceInitialize());
        EXPECT_TRUE(ZelAudioCapturerInitialize());
    }
    ~CapturerModules()
    {
        ZelAudioCapturerUninitialize();
        ZelAudioPlaybackDeviceUninitialize();
        ZelAudioPlaybackStreamUninitialize();
        ZelAudioUninitialize();
    }
};

class TestCapturerPlatform {
public:
    TestCapturerPlatform()
    {
        EXPECT_EQ(ZelAudioCapturerPlatformSetHooks_(&kHooks), nullptr) << "one test platform at a time";
        Starts() = 0;
        Stops() = 0;
    }
    ~TestCapturerPlatform() { ZelAudioCapturerPlatformSetHooks_(nullptr); }
    TestCapturerPlatform(const TestCapturerPlatform &) = delete;
    TestCapturerPlatform &operator=(const TestCapturerPlatform &) = delete;

    static std::atomic<int> &Starts()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int> &Stops()
    {
        static std::atomic<int> n{0};
        return n;
    }

    // "Microphone", id "0", like the one device of the target.
    struct Description {
        explicit Description(const char *name = "Microphone", const char *id = "0")
        {
            ZelAudioCapturerDescriptionConstruct(&d, name, "Microphone", id, 0, ZelAllocatorGetDefault());
        }
        ~Description() { ZelAudioCapturerDescriptionDestruct(&d); }
        ZelAudioCapturerDescription d;
    };

private:
    static ZelAudioCapturer *Construct(ZelAudioCapturer *c)
    {
        c->deviceNumberOfChannels = 1;
        return c;
    }
    static ZelBool Start(ZelAudioCapturer *c)
    {
        c->deviceSampleRate = c->processingSampleRate;
        c->deviceNumberOfChannels = 1;
        c->deviceFormat.code = ZEL_AUDIO_FORMAT_IN16;
        ++Starts();
        return true;
    }
    static void Stop(ZelAudioCapturer *) { ++Stops(); }
    static constexpr ZelAudioCapturerPlatformHooks kHooks = {&Construct, nullptr, &Start, &Stop};
};

} // namespace zeltest

#endif
