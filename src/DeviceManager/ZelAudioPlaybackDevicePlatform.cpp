#include "DeviceManager/ZelAudioPlaybackDevicePlatform.h"

#include <atomic>

#include "DeviceManager/ZelAudioPlaybackDevice.h"

namespace {

std::atomic<const ZelAudioPlaybackDevicePlatformHooks *> gHooks{nullptr};

constexpr ZelUint32 kDefaultRate = 16000;

} // namespace

extern "C" {

const ZelAudioPlaybackDevicePlatformHooks *
ZelAudioPlaybackDevicePlatformSetHooks_(const ZelAudioPlaybackDevicePlatformHooks *hooks)
{
    return gHooks.exchange(hooks);
}

ZelBool ZelAudioPlaybackDevicePlatformInitialize(void) { return true; }

void ZelAudioPlaybackDevicePlatformUninitialize(void) {}

ZelAudioPlaybackDevice *ZelAudioPlaybackDevicePlatformConstruct(ZelAudioPlaybackDevice *device)
{
    device->sampleRate = kDefaultRate;
    device->numberOfChannels = 1;
    device->platform = nullptr;
    const ZelAudioPlaybackDevicePlatformHooks *hooks = gHooks.load();
    return hooks != nullptr && hooks->construct != nullptr ? hooks->construct(device) : device;
}

void ZelAudioPlaybackDevicePlatformDestruct(ZelAudioPlaybackDevice *device)
{
    const ZelAudioPlaybackDevicePlatformHooks *hooks = gHooks.load();
    if (hooks != nullptr && hooks->destruct != nullptr) hooks->destruct(device);
    device->platform = nullptr;
}

ZelBool ZelAudioPlaybackDevicePlatformStart(ZelAudioPlaybackDevice *device)
{
    // Without a platform output there is nothing that would pull the device's blocks.
    const ZelAudioPlaybackDevicePlatformHooks *hooks = gHooks.load();
    return hooks != nullptr && hooks->start != nullptr && hooks->start(device);
}

void ZelAudioPlaybackDevicePlatformStop(ZelAudioPlaybackDevice *device)
{
    const ZelAudioPlaybackDevicePlatformHooks *hooks = gHooks.load();
    if (hooks != nullptr && hooks->stop != nullptr) hooks->stop(device);
}

} // extern "C"
