/* The remote speaker: the conference as a sink of the application's own audio. A room or a call
   owns one; every local microphone added to it is sent through a stream of its own.
   C-compatible. */
#ifndef TESMO_CLIENT_TESMO_REMOTE_SPEAKER_H
#define TESMO_CLIENT_TESMO_REMOTE_SPEAKER_H

#include "TesmoClient/TesmoDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoRemoteSpeakerStream;

ZEL_VECTOR_DECLARE_API(TesmoRemoteSpeaker, ZEL_EXPORT)
/* The streams a local microphone keeps, one per remote speaker it is sent through. */
ZEL_LIST_DECLARE_API(TesmoRemoteSpeakerStream, ZEL_EXPORT)

/* From then on no stream of the speaker sends or stops its source; false. */
ZEL_EXPORT ZelBool TesmoRemoteSpeakerDisable(const TesmoRemoteSpeaker *speaker);
ZEL_EXPORT const ZelString *TesmoRemoteSpeakerGetId(const TesmoRemoteSpeaker *speaker);
ZEL_EXPORT const ZelString *TesmoRemoteSpeakerGetName(const TesmoRemoteSpeaker *speaker);
ZEL_EXPORT void TesmoRemoteSpeakerSetUserData(TesmoRemoteSpeaker *speaker, void *userData);
ZEL_EXPORT void *TesmoRemoteSpeakerGetUserData(const TesmoRemoteSpeaker *speaker);

ZEL_EXPORT const ZelString *TesmoRemoteSpeakerStreamGetName(const TesmoRemoteSpeakerStream *stream);
ZEL_EXPORT ZelBool TesmoRemoteSpeakerStreamIsForSpeaker(const TesmoRemoteSpeakerStream *stream,
                                                        const TesmoRemoteSpeaker *speaker);

#ifdef __cplusplus
}
#endif

#endif
