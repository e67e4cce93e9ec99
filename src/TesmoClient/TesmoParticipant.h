/* A remote participant of a call: its name and ids, and the remote microphones made for its
   audio sources. The call announces it in onInitiated and hands it to onEnded. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_PARTICIPANT_H
#define TESMO_CLIENT_TESMO_PARTICIPANT_H

#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoRemoteMicrophone.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_VECTOR_DECLARE_API(TesmoParticipant, ZEL_EXPORT)

ZEL_EXPORT const ZelString *TesmoParticipantGetName(const TesmoParticipant *participant);
ZEL_EXPORT const ZelString *TesmoParticipantGetId(const TesmoParticipant *participant);
/* With a tenant login, the account id read from the participant's user id when it carries one;
   otherwise the user id as the participant gave it. */
ZEL_EXPORT const ZelString *TesmoParticipantGetUserId(const TesmoParticipant *participant);
ZEL_EXPORT void TesmoParticipantSetUserData(TesmoParticipant *participant, void *userData);
ZEL_EXPORT void *TesmoParticipantGetUserData(const TesmoParticipant *participant);
ZEL_EXPORT ZelBool TesmoParticipantIsLocal(const TesmoParticipant *participant);
ZEL_EXPORT ZelBool TesmoParticipantIsHidden(const TesmoParticipant *participant);
ZEL_EXPORT ZelBool TesmoParticipantIsRecording(const TesmoParticipant *participant);
ZEL_EXPORT ZelBool TesmoParticipantIsSelectable(const TesmoParticipant *participant);
/* Appends a strong handle of each of its microphones, in the order they came; true. */
ZEL_EXPORT ZelBool TesmoParticipantGetRemoteMicrophones(const TesmoParticipant *participant, ZelVector_TesmoRemoteMicrophone *microphones);
/* Ends the use of every source of the participant. */
ZEL_EXPORT void TesmoParticipantDisableRemoteSources(const TesmoParticipant *participant);

#ifdef __cplusplus
}
#endif

#endif
