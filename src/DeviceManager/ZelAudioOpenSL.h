// The process-wide OpenSL ES module of the Android audio devices: one engine, shared by one
// audio recorder (feeding the registered capturer) and one audio player (drained from the
// registered playback device), each on OpenSL's own callback thread. The engine lives while a
// capturer or playback device is constructed; the recorder and the player live between their
// device's start and stop.
#ifndef ZEL_DEVICE_MANAGER_AUDIO_OPENSL_H
#define ZEL_DEVICE_MANAGER_AUDIO_OPENSL_H

#include "DeviceManager/ZelAudioCapturer.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted (the capturer and the playback device each hold one): the last uninitialisation ends
   the module. */
ZelBool ZelAudioOpenSLInitialize(void);
void ZelAudioOpenSLUninitialize(void);
ZelBool ZelAudioOpenSLCreateInternal(void);
ZelBool ZelAudioOpenSLConstructCapturer(ZelAudioCapturer *capturer);
void ZelAudioOpenSLDestructCapturer(void);
ZelBool ZelAudioOpenSLStartCapturer(ZelAudioCapturer *capturer);
void ZelAudioOpenSLStopCapturer(void);
ZelBool ZelAudioOpenSLConstructPlaybackDevice(ZelAudioPlaybackDevice *device);
void ZelAudioOpenSLDestructPlaybackDevice(void);
ZelBool ZelAudioOpenSLStartPlaybackDevice(ZelAudioPlaybackDevice *device);
void ZelAudioOpenSLStopPlaybackDevice(void);
extern ZelInt zelAudioOpenSLLogCategory;

#ifdef __cplusplus
}
#endif

#endif
