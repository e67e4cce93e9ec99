// What the tests of the local microphone, the local speaker and the remote microphone share: an
// endpoint whose device events of both local audio kinds are recorded, a real capturer and a
// real playback device over the thread-less test platforms, a wait for every job queued on the
// endpoint's work thread, and 20-ms blocks of a sine for the capturer.
#ifndef TESMO_CLIENT_TESMO_LOCAL_AUDIO_TEST_H
#define TESMO_CLIENT_TESMO_LOCAL_AUDIO_TEST_H

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "Audio/Common/ZelAudioFrame.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"
#include "common/ZelTestSync.h"

namespace tesmo_local_audio_test {

struct Heard {
    TesmoEndpointLocalKind_ kind;
    void *device;
    ZelInt32 state;
    bool operator==(const Heard &) const = default;
};

// The device events of the endpoint under test, from whichever thread raised them.
class Events {
public:
    static Events &Get()
    {
        static Events e;
        return e;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.clear();
    }
    std::vector<Heard> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Heard> out;
        out.swap(heard_);
        return out;
    }
    template <TesmoEndpointLocalKind_ kind>
    static void Updated(TesmoEndpoint *, const ZelSharedPtr *device, ZelInt32 state)
    {
        std::lock_guard<std::mutex> lock(Get().mutex_);
        Get().heard_.push_back({kind, device->object, state});
    }

private:
    std::mutex mutex_;
    std::vector<Heard> heard_;
};

// Returns when every job queued on the endpoint's work thread before it, and every job those
// queued (and the jobs these queued), has run: the thread runs its jobs one after another in queue
// order.
inline void DrainWorkThread(const TesmoEndpoint *endpoint)
{
    const TesmoAsyncFunction openGate = [](ZelProperties *properties) {
        void **gate = ZelPropertiesGetVoidPtrCStr(properties, "gate");
        if (gate != nullptr) static_cast<zeltest::Gate *>(*gate)->Open();
    };
    for (int round = 0; round < 3; ++round) {
        zeltest::Gate gate;
        ZelProperties properties;
        ASSERT_NE(ZelPropertiesConstruct(&properties, ZelAllocatorGetDefault()), nullptr);
        ZelPropertiesSetVoidPtrCStr(&properties, "gate", &gate, true);
        const bool queued = TesmoEndpointExecuteAsync(endpoint, openGate, &properties);
        ZelPropertiesDestruct(&properties);
        ASSERT_TRUE(queued);
        ASSERT_TRUE(gate.Wait());
    }
}

class LocalAudio {
public:
    LocalAudio()
    {
        EXPECT_TRUE(TesmoEndpointInitialize());
        Events::Get().Clear();
        EXPECT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        static const TesmoEndpointLocalDeviceSlots microphoneSlots = {nullptr, nullptr, nullptr,
                                                                      &Events::Updated<TESMO_ENDPOINT_LOCAL_Microphone>};
        static const TesmoEndpointLocalDeviceSlots speakerSlots = {nullptr, nullptr, nullptr, &Events::Updated<TESMO_ENDPOINT_LOCAL_Speaker>};
        TesmoEndpointSetLocalDeviceListener_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone, &microphoneSlots);
        TesmoEndpointSetLocalDeviceListener_(&endpoint, TESMO_ENDPOINT_LOCAL_Speaker, &speakerSlots);
        EXPECT_NE(ZelAudioCapturerConstruct(&capturer, &capturerDescription.d, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelAudioPlaybackDeviceConstruct(&device, &deviceDescription.d, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelAudioPlaybackDeviceConstruct(&otherDevice, &otherDescription.d, ZelAllocatorGetDefault()), nullptr);
    }
    ~LocalAudio()
    {
        Drain();
        TesmoEndpointSetLocalDeviceListener_(&endpoint, TESMO_ENDPOINT_LOCAL_Microphone, nullptr);
        TesmoEndpointSetLocalDeviceListener_(&endpoint, TESMO_ENDPOINT_LOCAL_Speaker, nullptr);
        ZelSharedPtrDestruct(&endpoint);
        ZelAudioCapturerDestruct(&capturer);
        ZelAudioPlaybackDeviceDestruct(&otherDevice);
        ZelAudioPlaybackDeviceDestruct(&device);
        TesmoEndpointUninitialize();
    }
    LocalAudio(const LocalAudio &) = delete;
    LocalAudio &operator=(const LocalAudio &) = delete;

    void Drain() { DrainWorkThread(&endpoint); }

    // Keeps the work thread busy until `release` opens: jobs queued meanwhile wait their turn.
    // The gate must live until a Drain after its opening.
    void HoldWorkThread(zeltest::Gate *release)
    {
        ZelProperties properties;
        ASSERT_NE(ZelPropertiesConstruct(&properties, ZelAllocatorGetDefault()), nullptr);
        ZelPropertiesSetVoidPtrCStr(&properties, "gate", release, true);
        const bool queued = TesmoEndpointExecuteAsync(&endpoint, &WaitGate, &properties);
        ZelPropertiesDestruct(&properties);
        ASSERT_TRUE(queued);
    }

    // One 20-ms block (320 samples at 16 kHz) of a 440-Hz sine into the capturer, as its
    // recorder would hand it; `expectTaken` false when the capturer may be stopped meanwhile.
    void Capture(bool expectTaken = true)
    {
        std::vector<ZelInt16> s(320);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = ZelInt16(8000 * std::sin(2 * 3.14159265 * 440 * double(phase_++) / 16000));
        const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
        const bool taken = ZelAudioCapturerAddSamples(&capturer, s.data(), ZelUint32(s.size()), &in16, ZelTimeGetCurrentMonotonicTime());
        if (expectTaken) {
            EXPECT_TRUE(taken);
        }
    }

    std::vector<ZelInt32> States(TesmoEndpointLocalKind_ kind, const ZelSharedPtr &d)
    {
        std::vector<ZelInt32> out;
        for (const Heard &h : Events::Get().Take())
            if (h.kind == kind && h.device == d.object) out.push_back(h.state);
        return out;
    }

    zeltest::CapturerModules modules;
    zeltest::TestCapturerPlatform capturerPlatform;
    zeltest::TestPlaybackPlatform playbackPlatform;
    zeltest::TestCapturerPlatform::Description capturerDescription;
    zeltest::TestPlaybackPlatform::Description deviceDescription{"Speaker", "0"};
    zeltest::TestPlaybackPlatform::Description otherDescription{"Headset", "1"};
    TesmoEndpoint endpoint{};
    ZelAudioCapturer capturer{};
    ZelAudioPlaybackDevice device{};
    ZelAudioPlaybackDevice otherDevice{};

private:
    static void WaitGate(ZelProperties *properties)
    {
        void **gate = ZelPropertiesGetVoidPtrCStr(properties, "gate");
        if (gate != nullptr) {
            EXPECT_TRUE(static_cast<zeltest::Gate *>(*gate)->Wait());
        }
    }
    std::size_t phase_ = 0;
};

// A 20-ms frame of 320 "in16" samples at 16 kHz carrying an energy.
inline bool MakeFrame(ZelAudioFrame *frame, ZelInt energy = -20)
{
    const std::vector<ZelInt16> s(320, 1000);
    const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
    if (ZelAudioFrameImplConstruct(frame, &in16, s.data(), ZelUint32(s.size() * 2), 320, 16000, 1, nullptr, ZelAllocatorGetDefault()) == nullptr)
        return false;
    ZelAudioFrameSetEnergy(frame, energy);
    return true;
}

} // namespace tesmo_local_audio_test

#endif
