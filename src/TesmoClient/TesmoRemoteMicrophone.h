/* The remote microphone: one audio source of a remote participant. Each local speaker that plays
   it holds a stream of it; from those streams it asks the conference to send the source always
   (static), when the conference picks it (dynamic) or not at all. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_REMOTE_MICROPHONE_H
#define TESMO_CLIENT_TESMO_REMOTE_MICROPHONE_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalSpeaker.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoRemoteMicrophoneMode {
    TESMO_REMOTEMICROPHONEMODE_Dynamic = 0,
    TESMO_REMOTEMICROPHONEMODE_Static = 1
} TesmoRemoteMicrophoneMode;

ZEL_VECTOR_DECLARE_API(TesmoRemoteMicrophone, ZEL_EXPORT)

ZEL_EXPORT const ZelString *TesmoRemoteMicrophoneGetName(const TesmoRemoteMicrophone *microphone);
ZEL_EXPORT const ZelString *TesmoRemoteMicrophoneGetId(const TesmoRemoteMicrophone *microphone);
/* "participant (source)". */
ZEL_EXPORT const ZelString *TesmoRemoteMicrophoneGetDisplayName(const TesmoRemoteMicrophone *microphone);
ZEL_EXPORT TesmoDeviceAudioSignalType TesmoRemoteMicrophoneGetSignalType(const TesmoRemoteMicrophone *microphone);
ZEL_EXPORT void TesmoRemoteMicrophoneSetUserData(TesmoRemoteMicrophone *microphone, void *userData);
ZEL_EXPORT void *TesmoRemoteMicrophoneGetUserData(const TesmoRemoteMicrophone *microphone);
/* Plays the microphone on the speaker; again with the other mode changes the stream's mode. */
ZEL_EXPORT ZelBool TesmoRemoteMicrophoneAddToLocalSpeaker(const TesmoRemoteMicrophone *microphone, const TesmoLocalSpeaker *speaker,
                                                          TesmoRemoteMicrophoneMode mode);
/* True, also when the speaker never played it. */
ZEL_EXPORT ZelBool TesmoRemoteMicrophoneRemoveFromLocalSpeaker(const TesmoRemoteMicrophone *microphone, const TesmoLocalSpeaker *speaker);

#ifdef __cplusplus
}
#endif

#endif
