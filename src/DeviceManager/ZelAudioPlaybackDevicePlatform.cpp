/*
 * Routes building, starting, stopping and destroying a device to the OpenSL ES player or to an
 * installed hook table. The choice falls at construction: with no table installed, the device gets
 * a record in device->platform, and later calls test that field first, so a table installed
 * afterwards does not divert an OpenSL ES device. While the field is null, each call loads the
 * table afresh, so the table must stay installed for as long as such a device lives.
 */
#include "DeviceManager/ZelAudioPlaybackDevicePlatform.h"

#include <atomic>

#include "DeviceManager/ZelAudioOpenSL.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "Os/ZelMemory.h"

namespace {

std::atomic<const ZelAudioPlaybackDevicePlatformHooks *> gHooks{nullptr};

constexpr ZelUint32 kDefaultRate = 16000;

} // namespace

extern "C" {

// Only the pointer is kept, so the table must outlive its installation; the returned one lets a
// caller put the previous table back.
const ZelAudioPlaybackDevicePlatformHooks *
ZelAudioPlaybackDevicePlatformSetHooks_(const ZelAudioPlaybackDevicePlatformHooks *hooks)
{
    return gHooks.exchange(hooks);
}

ZelBool ZelAudioPlaybackDevicePlatformInitialize(void) { return ZelAudioOpenSLInitialize(); }

void ZelAudioPlaybackDevicePlatformUninitialize(void) { ZelAudioOpenSLUninitialize(); }

ZelAudioPlaybackDevice *ZelAudioPlaybackDevicePlatformConstruct(ZelAudioPlaybackDevice *device)
{
    // Set before the hooks run so that a construct hook can overwrite them; a table without one
    // leaves 16000 Hz mono and still counts as success.
    device->sampleRate = kDefaultRate;
    device->numberOfChannels = 1;
    device->platform = nullptr;
    const ZelAudioPlaybackDevicePlatformHooks *hooks = gHooks.load();
    if (hooks != nullptr) return hooks->construct != nullptr ? hooks->construct(device) : device;
    // The OpenSL ES output: a one-word record naming the device.
    auto *record = static_cast<ZelAudioPlaybackDevice **>(ZelAllocatorAllocate(device->allocator, sizeof(ZelAudioPlaybackDevice *)));
    if (record == nullptr) return nullptr;
    *record = device;
    if (!ZelAudioOpenSLConstructPlaybackDevice(device)) {
        ZelAllocatorDeallocate(device->allocator, record, sizeof(ZelAudioPlaybackDevice *));
        return nullptr;
    }
    // Set only after the player is built: on failure the field stays null, and destruct does not
    // tear down a player that never existed.
    device->platform = record;
    return device;
}

void ZelAudioPlaybackDevicePlatformDestruct(ZelAudioPlaybackDevice *device)
{
    if (device->platform != nullptr) {
        ZelAudioOpenSLDestructPlaybackDevice();
        ZelAllocatorDeallocate(device->allocator, device->platform, sizeof(ZelAudioPlaybackDevice *));
        device->platform = nullptr;
        return;
    }
    const ZelAudioPlaybackDevicePlatformHooks *hooks = gHooks.load();
    if (hooks != nullptr && hooks->destruct != nullptr) hooks->destruct(device);
    device->platform = nullptr;
}

ZelBool ZelAudioPlaybackDevicePlatformStart(ZelAudioPlaybackDevice *device)
{
    if (device->platform != nullptr) return ZelAudioOpenSLStartPlaybackDevice(*static_cast<ZelAudioPlaybackDevice **>(device->platform));
    const ZelAudioPlaybackDevicePlatformHooks *hooks = gHooks.load();
    return hooks != nullptr && hooks->start != nullptr && hooks->start(device);
}

void ZelAudioPlaybackDevicePlatformStop(ZelAudioPlaybackDevice *device)
{
    if (device->platform != nullptr) {
        ZelAudioOpenSLStopPlaybackDevice();
        return;
    }
    const ZelAudioPlaybackDevicePlatformHooks *hooks = gHooks.load();
    if (hooks != nullptr && hooks->stop != nullptr) hooks->stop(device);
}

} // extern "C"
