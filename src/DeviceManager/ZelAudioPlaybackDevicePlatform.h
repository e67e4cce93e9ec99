// The platform half of a playback device: what the platform output does when a device is
// built, started, stopped and destroyed. The platform output pulls blocks from the device on
// its own thread through ZelAudioPlaybackDeviceGetSamples.
//
// The platform output is the OpenSL ES player (ZelAudioOpenSL); a test may install a table of
// other hooks instead, for devices constructed while it is installed.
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
