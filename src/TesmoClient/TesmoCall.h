/* The call: one point-to-point call between the signed-in user and one other party. It follows
   the call in three states, turns the call's answer and end into the application's callbacks,
   and, while entered, owns the remote renderer and speaker through which local media goes to
   the peer. A call carries the camera, microphone and speaker the endpoint selected
   (TesmoEndpointDevices.h), and a device is detected and selected only once the listener of its
   kind is registered: without them a call is entered and carries no media. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_CALL_H
#define TESMO_CLIENT_TESMO_CALL_H

#include "TesmoClient/TesmoError.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoRemoteRenderer.h"
#include "TesmoClient/TesmoRemoteSpeaker.h"
#include "TesmoClient/TesmoParticipant.h"
#include "TesmoClient/TesmoUser.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoCall;

typedef enum TesmoCallState { TESMO_CALL_Calling = 0, TESMO_CALL_Entered = 1, TESMO_CALL_Ended = 2 } TesmoCallState;

typedef enum TesmoCallEndReason {
    TESMO_CALLENDREASON_Ended = 0,
    TESMO_CALLENDREASON_ConnectionFailed = 1,
    TESMO_CALLENDREASON_ConnectionLost = 2,
    TESMO_CALLENDREASON_ParticipantBusy = 3,
    TESMO_CALLENDREASON_ParticipantRejected = 4,
    TESMO_CALLENDREASON_ParticipantEnded = 5,
    TESMO_CALLENDREASON_MiscError = 6
} TesmoCallEndReason;

typedef enum TesmoCallInitiatedResult {
    TESMO_CALLINITIATEDRESULT_OK = 0,
    TESMO_CALLINITIATEDRESULT_Cancelled = 1,
    TESMO_CALLINITIATEDRESULT_NoResponse = 2,
    TESMO_CALLINITIATEDRESULT_UnknownParticipant = 3,
    TESMO_CALLINITIATEDRESULT_MiscLocalError = 4,
    TESMO_CALLINITIATEDRESULT_MiscRemoteError = 5
} TesmoCallInitiatedResult;

/* The participant argument is the peer, or NULL while the call has none. Each callback may be
   NULL. onEnded runs with the call's lock held: calling back into the same call is allowed. */
typedef void (*TesmoCallOnInitiated)(TesmoCall *call, TesmoCallInitiatedResult result, const ZelSharedPtr *participant);
typedef void (*TesmoCallOnEnded)(TesmoCall *call, const ZelSharedPtr *participant, TesmoCallEndReason reason);
typedef void (*TesmoCallOnSetSubject)(TesmoCall *call, const ZelString *subject);
typedef void (*TesmoCallOnMessageReceived)(TesmoCall *call, const ZelString *message);
typedef void (*TesmoCallOnMessageAcknowledged)(TesmoCall *call, const ZelString *messageId);
typedef void (*TesmoCallOnMessageRead)(TesmoCall *call, const ZelString *messageId);
typedef void (*TesmoCallOnTypingIndication)(TesmoCall *call, ZelBool typing);

/* The call TesmoUserCreateCall made (a strong handle the callback may copy), result 0, and the
   text it was asked with. */
typedef void (*TesmoUserOnCallCreated)(TesmoUser *user, TesmoCall *call, ZelInt result, const ZelString *creationText);

/* Places a call to the peer (a user id) and reports it through onCreated: false, nothing
   reported, when the call cannot be made, with the reason in TesmoUserGetLastError (a NULL peer
   or onCreated: TESMO_ERROR_InvalidArgument; the callback is the only way the call's handle
   reaches the program, so a call without one is refused). Over XMPP the peer is a full address,
   name@domain/resource: a bare name@domain reaches no client, and the call ends ConnectionFailed. */
ZEL_EXPORT ZelBool TesmoUserCreateCall(TesmoUser *user, const char *peer, const char *creationText, TesmoUserOnCallCreated onCreated);

/* An outgoing call keeps its callbacks; its media is enabled. True. */
ZEL_EXPORT ZelBool TesmoCallInitiate(TesmoCall *call, TesmoCallOnInitiated onInitiated, TesmoCallOnEnded onEnded);
/* Answers an incoming call (only while Calling) and enters it. The client call's answer. */
ZEL_EXPORT ZelBool TesmoCallAccept(TesmoCall *call, TesmoCallOnInitiated onInitiated, TesmoCallOnEnded onEnded);
/* End the call; onEnded follows when the call reports its end. The client call's answer. */
ZEL_EXPORT ZelBool TesmoCallReject(TesmoCall *call);
/* Ends the call (onEnded follows); false for a call that has ended already (hung up before, or its end told
   through onEnded): TESMO_ERROR_InvalidState in TesmoCallGetLastError. */
ZEL_EXPORT ZelBool TesmoCallHangUp(TesmoCall *call);
/* Why the call's latest failed call failed (as TesmoUserGetLastError). */
ZEL_EXPORT TesmoError TesmoCallGetLastError(const TesmoCall *call, char *text, ZelSizeT size);
/* False when media is already enabled or the endpoint is gone. */
ZEL_EXPORT ZelBool TesmoCallEnableMedia(TesmoCall *call);

ZEL_EXPORT TesmoCallState TesmoCallGetState(TesmoCall *call);
/* While Entered, a strong copy of the call's renderer (speaker) appended (nothing when the vector
   cannot grow) and true; otherwise false, the vector as it was. */
ZEL_EXPORT ZelBool TesmoCallGetRemoteRenderers(TesmoCall *call, ZelVector_TesmoRemoteRenderer *renderers);
ZEL_EXPORT ZelBool TesmoCallGetRemoteSpeakers(TesmoCall *call, ZelVector_TesmoRemoteSpeaker *speakers);
ZEL_EXPORT const ZelString *TesmoCallGetId(const TesmoCall *call);
ZEL_EXPORT const TesmoUser *TesmoCallGetUser(const TesmoCall *call);
ZEL_EXPORT void TesmoCallSetUserData(TesmoCall *call, void *userData);
ZEL_EXPORT void *TesmoCallGetUserData(const TesmoCall *call);
/* Calls carry no subject and no messages: the subject is empty, setting it and sending a
   message give false; the listeners are kept and never raised. */
ZEL_EXPORT const ZelString *TesmoCallGetSubject(const TesmoCall *call);
ZEL_EXPORT ZelBool TesmoCallSetSubject(TesmoCall *call, const char *subject);
ZEL_EXPORT ZelBool TesmoCallRegisterSubjectEventListener(TesmoCall *call, TesmoCallOnSetSubject onSetSubject);
ZEL_EXPORT ZelBool TesmoCallRegisterMessageEventListener(TesmoCall *call, TesmoCallOnMessageReceived onReceived,
                                                         TesmoCallOnMessageAcknowledged onAcknowledged, TesmoCallOnMessageRead onRead,
                                                         TesmoCallOnTypingIndication onTypingIndication);
ZEL_EXPORT ZelBool TesmoCallSendMessage(TesmoCall *call, const char *message);

/* Appends a strong handle of the peer when the call has one: true; otherwise false. */
ZEL_EXPORT ZelBool TesmoCallGetParticipants(TesmoCall *call, ZelVector_TesmoParticipant *participants);

#ifdef __cplusplus
}
#endif

#endif
