// A platform half for playback devices in tests: 16000 Hz mono, a start that succeeds (or fails
// when asked), and nothing that pulls blocks: the test pulls them itself through
// ZelAudioPlaybackDeviceGetSamples, as the platform output thread would. Installed for the
// lifetime of the object; one at a time.
#ifndef ZEL_TESTS_AUDIO_TEST_PLAYBACK_PLATFORM_H
#define ZEL_TESTS_AUDIO_TEST_PLAYBACK_PLATFORM_H

#include <gtest/gtest.h>

#include <atomic>

#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "DeviceManager/ZelAudioPlaybackDevicePlatform.h"
#include "Os/ZelMemory.h"

namespace zeltest {

class TestPlaybackPlatform {
public:
    TestPlaybackPlatform()
    {
        const ZelAudioPlaybackDevicePlatformHooks *before = ZelAudioPlaybackDevicePlatformSetHooks_(&kHooks);
        EXPECT_EQ(before, nullptr) << "one test platform at a time";
        Starts() = 0;
        Stops() = 0;
        FailStart() = false;
    }
    ~TestPlaybackPlatform() { ZelAudioPlaybackDevicePlatformSetHooks_(nullptr); }
    TestPlaybackPlatform(const TestPlaybackPlatform &) = delete;
    TestPlaybackPlatform &operator=(const TestPlaybackPlatform &) = delete;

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
    static std::atomic<bool> &FailStart()
    {
        static std::atomic<bool> f{false};
        return f;
    }

    // A description with the given name and id ("Speaker", "0" like the one device of the target).
    struct Description {
        explicit Description(const char *name = "Speaker", const char *id = "0")
        {
            ZelStringConstructCStr(&d.name, name, ZelAllocatorGetDefault());
            ZelStringConstructCStr(&d.manufacturer, "Speaker", ZelAllocatorGetDefault());
            ZelStringConstructCStr(&d.id, id, ZelAllocatorGetDefault());
            d.type = 0;
        }
        ~Description()
        {
            ZelStringDestruct(&d.name);
            ZelStringDestruct(&d.manufacturer);
            ZelStringDestruct(&d.id);
        }
        ZelAudioPlaybackDeviceDescription d;
    };

private:
    static ZelAudioPlaybackDevice *Construct(ZelAudioPlaybackDevice *device)
    {
        device->sampleRate = 16000;
        device->numberOfChannels = 1;
        return device;
    }
    static ZelBool Start(ZelAudioPlaybackDevice *)
    {
        ++Starts();
        return !FailStart();
    }
    static void Stop(ZelAudioPlaybackDevice *) { ++Stops(); }
    static constexpr ZelAudioPlaybackDevicePlatformHooks kHooks = {&Construct, nullptr, &Start, &Stop};
};

} // namespace zeltest

#endif
