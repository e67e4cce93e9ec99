// The platform half of an audio capturer. On the target it is the OpenSL ES recorder
// (ZelAudioOpenSL): its callback thread hands every filled buffer to ZelAudioCapturerAddSamples.
// A test may install other hooks (for example a platform without a thread, whose deliveries the
// test makes itself); without hooks the OpenSL ES part serves.
#ifndef ZEL_DEVICE_MANAGER_AUDIO_CAPTURER_PLATFORM_H
#define ZEL_DEVICE_MANAGER_AUDIO_CAPTURER_PLATFORM_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelAudioCapturer;

typedef struct ZelAudioCapturerPlatformHooks {
    /* Sets the capturer's platform part; NULL on failure. */
    struct ZelAudioCapturer *(*construct)(struct ZelAudioCapturer *capturer);
    void (*destruct)(struct ZelAudioCapturer *capturer);
    /* Sets deviceSampleRate, deviceNumberOfChannels and deviceFormat and starts the deliveries. */
    ZelBool (*start)(struct ZelAudioCapturer *capturer);
    /* Returns when no delivery runs any more. */
    void (*stop)(struct ZelAudioCapturer *capturer);
} ZelAudioCapturerPlatformHooks;

/* Installs the hooks (NULL: the OpenSL ES part) for capturers constructed from now on; returns the previous. */
const ZelAudioCapturerPlatformHooks *ZelAudioCapturerPlatformSetHooks_(const ZelAudioCapturerPlatformHooks *hooks);

ZelBool ZelAudioCapturerPlatformInitialize(void);
void ZelAudioCapturerPlatformUninitialize(void);
struct ZelAudioCapturer *ZelAudioCapturerPlatformConstruct(struct ZelAudioCapturer *capturer);
void ZelAudioCapturerPlatformDestruct(struct ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerPlatformStart(struct ZelAudioCapturer *capturer);
void ZelAudioCapturerPlatformStop(struct ZelAudioCapturer *capturer);
/* The Android part has no volume control of its own: flag false, and false. */
ZelBool ZelAudioCapturerPlatformHasVolume(struct ZelAudioCapturer *capturer, ZelBool *flag);
ZelBool ZelAudioCapturerPlatformIsVolumeEnabled(struct ZelAudioCapturer *capturer, ZelBool *flag);
ZelBool ZelAudioCapturerPlatformGetVolume(struct ZelAudioCapturer *capturer, ZelUint32 *percent);
ZelBool ZelAudioCapturerPlatformSetVolume(struct ZelAudioCapturer *capturer, ZelUint32 percent);

#ifdef __cplusplus
}
#endif

#endif
