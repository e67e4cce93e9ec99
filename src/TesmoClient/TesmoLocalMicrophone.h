/* The local microphone: one audio input of the device. It captures while a room or call sends
   it, a local speaker plays it back or the endpoint has selected it, and carries the
   application's capture settings to its capturer. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_LOCAL_MICROPHONE_H
#define TESMO_CLIENT_TESMO_LOCAL_MICROPHONE_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoRemoteSpeaker.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoDeviceAudioSignalType {
    /* The capturer may apply its voice processing. */
    TESMO_DEVICEAUDIOSIGNALTYPE_Voice = 0,
    /* No processing at all (and so no echo cancellation); the conference is told so. */
    TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed = 1
} TesmoDeviceAudioSignalType;

ZEL_VECTOR_DECLARE_API(TesmoLocalMicrophone, ZEL_EXPORT)
ZEL_LIST_DECLARE_API(TesmoLocalMicrophone, ZEL_EXPORT)

ZEL_EXPORT const ZelString *TesmoLocalMicrophoneGetName(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT const ZelString *TesmoLocalMicrophoneGetId(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT void TesmoLocalMicrophoneSetUserData(TesmoLocalMicrophone *microphone, void *userData);
ZEL_EXPORT void *TesmoLocalMicrophoneGetUserData(const TesmoLocalMicrophone *microphone);
/* A paused microphone keeps capturing but delivers nothing; its rooms and calls are told. Each
   yields whether the reconfiguration it schedules was queued. */
ZEL_EXPORT ZelBool TesmoLocalMicrophoneIsPaused(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT ZelBool TesmoLocalMicrophonePause(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneResume(const TesmoLocalMicrophone *microphone);
/* A 600 ms tone of the dialling character in place of the captured sound. */
ZEL_EXPORT void TesmoLocalMicrophonePlayTone(const TesmoLocalMicrophone *microphone, char tone);
/* Percent, at most 100; 0 once detached. */
ZEL_EXPORT ZelUint32 TesmoLocalMicrophoneGetVolume(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT void TesmoLocalMicrophoneSetVolume(const TesmoLocalMicrophone *microphone, ZelUint32 volume);
/* The setters yield the capturer's answer (it refuses while it runs); false once detached. */
ZEL_EXPORT ZelBool TesmoLocalMicrophoneGetAutoGain(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneSetAutoGain(const TesmoLocalMicrophone *microphone, ZelBool on);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneGetVoiceProcessing(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneSetVoiceProcessing(const TesmoLocalMicrophone *microphone, ZelBool on);
ZEL_EXPORT TesmoDeviceAudioSignalType TesmoLocalMicrophoneGetSignalType(const TesmoLocalMicrophone *microphone);
/* Unprocessed also ends echo cancellation. True when the capturer took the type. */
ZEL_EXPORT ZelBool TesmoLocalMicrophoneSetSignalType(const TesmoLocalMicrophone *microphone, TesmoDeviceAudioSignalType type);
/* Pairs the microphone with the speaker as its echo reference (on), or ends its pairing,
   whichever speaker is named (off). True when paired or switched off. */
ZEL_EXPORT ZelBool TesmoLocalMicrophoneSetEchoCancellation(const TesmoLocalMicrophone *microphone, const TesmoLocalSpeaker *speaker,
                                                           ZelBool on);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneAddToRemoteSpeaker(const TesmoLocalMicrophone *microphone, const TesmoRemoteSpeaker *speaker);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneRemoveFromRemoteSpeaker(const TesmoLocalMicrophone *microphone,
                                                               const TesmoRemoteSpeaker *speaker);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneAddToLocalSpeaker(const TesmoLocalMicrophone *microphone, const TesmoLocalSpeaker *speaker);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneRemoveFromLocalSpeaker(const TesmoLocalMicrophone *microphone, const TesmoLocalSpeaker *speaker);
/* The capturer writes its debug recordings into the directory. */
ZEL_EXPORT ZelBool TesmoLocalMicrophoneEnableDebugRecording(const TesmoLocalMicrophone *microphone, const char *directory);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneDisableDebugRecording(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT ZelBool TesmoLocalMicrophoneIsDebugRecordingEnabled(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT void TesmoLocalMicrophoneShowDebugDialog(const TesmoLocalMicrophone *microphone);
ZEL_EXPORT void TesmoLocalMicrophoneHideDebugDialog(const TesmoLocalMicrophone *microphone);
/* Detaches the microphone from its own capturer for good; false. */
ZEL_EXPORT ZelBool TesmoLocalMicrophoneDisable(const TesmoLocalMicrophone *microphone);

#ifdef __cplusplus
}
#endif

#endif
