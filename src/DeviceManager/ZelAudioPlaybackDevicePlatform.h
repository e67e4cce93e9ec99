// The platform half of a playback device: what the platform output does when a device is
// built, started, stopped and destroyed. The platform output pulls blocks from the device on
// its own thread through ZelAudioPlaybackDeviceGetSamples.
//
// Until a platform output is built in, the hooks come from a table that the embedding code
// (or a test) installs; without one, a device is built at 16000 Hz mono and cannot start.
#ifndef ZEL_DEVICE_MANAGER_AUDIO_PLAYBACK_DEVICE_PLATFORM_H
#define ZEL_DEVICE_MANAGER_AUDIO_PLAYBACK_DEVICE_PLATFORM_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelAudioPlaybackDevice;

typedef struct ZelAudioPlaybackDevicePlatformHooks {
    /* Sets the device's sampleRate and numberOfChannels and its platform part; NULL on failure. */
    struct ZelAudioPlaybackDevice *(*construct)(struct ZelAudioPlaybackDevice *device);
    void (*destruct)(struct ZelAudioPlaybackDevice *device);
    ZelBool (*start)(struct ZelAudioPlaybackDevice *device);
    void (*stop)(struct ZelAudioPlaybackDevice *device);
} ZelAudioPlaybackDevicePlatformHooks;

/* Installs the hooks (NULL: none) for devices constructed from now on; returns the previous. */
const ZelAudioPlaybackDevicePlatformHooks *
ZelAudioPlaybackDevicePlatformSetHooks_(const ZelAudioPlaybackDevicePlatformHooks *hooks);

ZelBool ZelAudioPlaybackDevicePlatformInitialize(void);
void ZelAudioPlaybackDevicePlatformUninitialize(void);
struct ZelAudioPlaybackDevice *ZelAudioPlaybackDevicePlatformConstruct(struct ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDevicePlatformDestruct(struct ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDevicePlatformStart(struct ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDevicePlatformStop(struct ZelAudioPlaybackDevice *device);

#ifdef __cplusplus
}
#endif

#endif
