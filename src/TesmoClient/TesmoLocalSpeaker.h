/* The local speaker: one audio output of the device. Every source that is heard on it (a remote
   participant's microphone, or a local microphone played back) plays through a stream of its
   own; the speaker runs its playback device while it has a stream or is selected.
   C-compatible. */
#ifndef TESMO_CLIENT_TESMO_LOCAL_SPEAKER_H
#define TESMO_CLIENT_TESMO_LOCAL_SPEAKER_H

#include "TesmoClient/TesmoDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoLocalSpeakerStream;

ZEL_VECTOR_DECLARE_API(TesmoLocalSpeaker, ZEL_EXPORT)
ZEL_LIST_DECLARE_API(TesmoLocalSpeaker, ZEL_EXPORT)
/* The streams a microphone keeps, one per local speaker that plays it. */
ZEL_LIST_DECLARE_API(TesmoLocalSpeakerStream, ZEL_EXPORT)

ZEL_EXPORT const ZelString *TesmoLocalSpeakerGetName(const TesmoLocalSpeaker *speaker);
ZEL_EXPORT const ZelString *TesmoLocalSpeakerGetId(const TesmoLocalSpeaker *speaker);
ZEL_EXPORT void TesmoLocalSpeakerSetUserData(TesmoLocalSpeaker *speaker, void *userData);
ZEL_EXPORT void *TesmoLocalSpeakerGetUserData(const TesmoLocalSpeaker *speaker);
/* Pause mutes the device (its streams keep receiving); both do nothing once detached. */
ZEL_EXPORT ZelBool TesmoLocalSpeakerIsPaused(const TesmoLocalSpeaker *speaker);
ZEL_EXPORT void TesmoLocalSpeakerPause(const TesmoLocalSpeaker *speaker);
ZEL_EXPORT void TesmoLocalSpeakerResume(const TesmoLocalSpeaker *speaker);
/* A 600 ms tone of the dialling character in place of the played sound. */
ZEL_EXPORT void TesmoLocalSpeakerPlayTone(const TesmoLocalSpeaker *speaker, char tone);
ZEL_EXPORT void TesmoLocalSpeakerStopSound(const TesmoLocalSpeaker *speaker);
/* Percent; above 100 is taken as 100; 0 once detached. */
ZEL_EXPORT ZelUint32 TesmoLocalSpeakerGetVolume(const TesmoLocalSpeaker *speaker);
ZEL_EXPORT void TesmoLocalSpeakerSetVolume(const TesmoLocalSpeaker *speaker, ZelUint32 volume);
/* Detaches the speaker from its own device for good; false. */
ZEL_EXPORT ZelBool TesmoLocalSpeakerDisable(const TesmoLocalSpeaker *speaker);

#ifdef __cplusplus
}
#endif

#endif
