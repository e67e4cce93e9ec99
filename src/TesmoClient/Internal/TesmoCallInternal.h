// The call's record and what the user, the sinks and the tests reach of it. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_CALL_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_CALL_INTERNAL_H

#include "TesmoClient/Internal/TesmoLastError.h"
#include <atomic>

#include "Client/ZelCall.h"
#include "Os/ZelMutex.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "TesmoClient/TesmoParticipant.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "TesmoClient/TesmoRemoteRenderer.h"
#include "TesmoClient/TesmoRemoteSpeaker.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"

struct TesmoCallImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self; /* the client call's user data points at it */
    TesmoUser user;       /* strong */
    ZelSharedPtr endpoint; /* weak */
    ZelAllocator *allocator;
    void *userData;
    ZelString id;
    std::atomic<TesmoCallOnInitiated> onInitiated;
    std::atomic<TesmoCallOnEnded> onEnded;
    TesmoCallOnSetSubject onSetSubject;
    TesmoCallOnMessageReceived onReceived;
    TesmoCallOnMessageAcknowledged onAcknowledged;
    TesmoCallOnMessageRead onRead;
    TesmoCallOnTypingIndication onTypingIndication;
    ZelString creationText; /* outgoing calls only */
    ZelCall clientCall;     /* strong */
    ZelMutex callMutex;     /* recursive: state, peer, sinks, media flag */
    ZelUint8 peerPresent;
    ZelSharedPtr peer; /* empty until the peer participant object exists */
    ZelInt32 state;    /* TesmoCallState */
    ZelUint8 mediaEnabled;
    ZelUint8 endReported; /* the call's end has been reported */
    ZelUint8 endHeard;    /* ... and reached an onEnded (a call can end before its Initiate) */
    ZelInt32 endReason;   /* TesmoCallEndReason, once reported */
    ZelString subject;
    ZelUint32 staticSourceCount;
    ZelMutex staticSourceCountMutex; /* recursive */
    TesmoRemoteRenderer remoteRenderer; /* strong; while Entered */
    TesmoRemoteSpeaker remoteSpeaker;   /* strong; while Entered */
    /* Local devices selected for the call, under callMutex: each microphone is sent through the
       remote speaker while Entered; each speaker plays the peer's microphones. A device added
       twice is listed twice. */
    ZelList_TesmoLocalMicrophone microphones;
    ZelList_TesmoLocalSpeaker speakers;
    /* Each camera is sent through the remote renderer while Entered; each renderer shows the
       peer's cameras. */
    ZelList_TesmoLocalCamera cameras;
    ZelList_TesmoLocalRenderer renderers;
    /* The screens and windows sent like the cameras (the peer's shares go to the renderers). */
    ZelList_TesmoLocalMonitor monitors;
    ZelList_TesmoLocalWindowShare windowShares;
    /* Why the latest failed call on it failed (TesmoCallGetLastError). */
    TesmoLastError lastError;
};

/* An outgoing call to peer, started (the invitation sent). NULL, nothing held, on failure. */
TesmoCall *TesmoCallConstructOutgoing(TesmoCall *call, const TesmoUser *user, const ZelString *peer, const ZelString *creationText,
                                      ZelAllocator *allocator);
/* An incoming call around the client call an invitation brought; not answered yet. */
TesmoCall *TesmoCallConstructIncoming(TesmoCall *call, const TesmoUser *user, const ZelCall *clientCall, ZelAllocator *allocator);

void TesmoCallSetState_(TesmoCall *call, TesmoCallState state);
/* While the call is entered, its figures in the room record's shape (id the call's, the media
   session's rates and transports, the peer's sources): true; otherwise false, nothing written. */
ZelBool TesmoCallGetStats(const TesmoCall *call, struct TesmoRoomStats *stats);
/* The library's end for a call the application let go of while it was under way: hung up, and
   its peer let go of at once (the peer and the call hold each other until then, and with the
   far end gone the session's own end may wait for its request's time-out). */
void TesmoCallEndAtLibraryEnd_(TesmoCall *call);
/* The end of a call whose user the application let go of: hung up when hangUp (its media and
   timers end with its session), its end told to the application once, with reason Ended unless
   the session's own end was told first, and its peer let go of. */
void TesmoCallEndWithItsUser_(TesmoCall *call, bool hangUp);
/* The client call's resource-manager reports: a configuration chosen for a sent source (given to
   the camera stream whose source it names; nothing when none does), and the local video sources
   to be reconsidered (the endpoint's reconfiguration). */
void TesmoCallOnEncoderConfigurationCallback(ZelCall *clientCall, void *data, void *source, const ZelVideoSourceConfigChange *change,
                                             void *encoder);
void TesmoCallOnReconfigureLocalVideoSourcesCallback(ZelCall *clientCall, void *data);
/* Tells the application once that the call ended, then moves it to Ended. */
void TesmoCallReportEnded_(TesmoCall *call, TesmoCallEndReason reason);
/* The hang-up's steps, also after the call ended (the library's own, after a reported end);
   TesmoCallHangUp refuses one after the end. */
extern "C" ZelBool TesmoCallHangUp_(TesmoCall *call);
void TesmoCallUpdateStaticSourceCount_(TesmoCall *call, ZelBool increment);
ZelUint32 TesmoCallGetStaticSourceCount_(TesmoCall *call);

const ZelSharedPtr *TesmoCallGetSelf_(const TesmoCall *call);
const ZelSharedPtr *TesmoCallGetEndpoint_(const TesmoCall *call);
const ZelCall *TesmoCallGetClientCall_(const TesmoCall *call);
const ZelString *TesmoCallGetCreationText_(const TesmoCall *call);

/* The sinks of a call, named after its id and holding it weakly. */
TesmoRemoteRenderer *TesmoRemoteRendererConstructFromCall(TesmoRemoteRenderer *renderer, const TesmoCall *call, ZelAllocator *allocator);
TesmoRemoteSpeaker *TesmoRemoteSpeakerConstructFromCall(TesmoRemoteSpeaker *speaker, const TesmoCall *call, ZelAllocator *allocator);

/* Test seam: the sinks' constructors (NULL restores the real ones); a refusal stands for a sink
   that cannot be built. */
typedef ZelBool (*TesmoCallSinkMaker_)(ZelBool renderer, void *data);
void TesmoCallSetSinkGate_(TesmoCallSinkMaker_ gate, void *data);

/* Device routing. The sent microphones: listed, and attached to the remote speaker while the
   call is Entered; removal takes the first node holding the device. */
void TesmoCallAttachLocalDevices_(TesmoCall *call, ZelBool attach);
void TesmoCallAddLocalMicrophone_(TesmoCall *call, const TesmoLocalMicrophone *microphone);
void TesmoCallRemoveLocalMicrophone(TesmoCall *call, const TesmoLocalMicrophone *microphone);
void TesmoCallRemoveLocalMicrophone_(TesmoCall *call, const TesmoLocalMicrophone *microphone);
/* The receiving speakers: each plays every microphone of the peer; exclusive drops the others. */
void TesmoCallAddLocalSpeaker(TesmoCall *call, const TesmoLocalSpeaker *speaker, ZelBool exclusive);
void TesmoCallAddLocalSpeaker_(TesmoCall *call, const TesmoLocalSpeaker *speaker);
void TesmoCallRemoveLocalSpeaker(TesmoCall *call, const TesmoLocalSpeaker *speaker);
void TesmoCallRemoveLocalSpeaker_(TesmoCall *call, const TesmoLocalSpeaker *speaker);
/* Test seam: called with a peer's source arriving, after the call's sinks were listed for it and
   before it is attached to them (NULL: none). */
typedef void (*TesmoCallSinksTakenHook_)(const ZelSharedPtr *source);
void TesmoCallSetSinksTakenHook_(TesmoCallSinksTakenHook_ hook);
/* The peer's microphones as its participant makes, changes and drops them: played on every
   listed speaker, then told to the endpoint. */
void TesmoCallOnRemoteMicrophoneAdded_(TesmoCall *call, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant);
void TesmoCallOnRemoteMicrophoneRemoved_(TesmoCall *call, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant);
void TesmoCallOnRemoteMicrophoneUpdated_(TesmoCall *call, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant,
                                         ZelInt32 state);
/* The sent cameras and the receiving renderers, as the microphones and the speakers. */
void TesmoCallAddLocalCamera_(TesmoCall *call, const TesmoLocalCamera *camera);
void TesmoCallRemoveLocalCamera(TesmoCall *call, const TesmoLocalCamera *camera);
void TesmoCallRemoveLocalCamera_(TesmoCall *call, const TesmoLocalCamera *camera);
void TesmoCallAddLocalRenderer(TesmoCall *call, const TesmoLocalRenderer *renderer, ZelBool exclusive);
void TesmoCallAddLocalRenderer_(TesmoCall *call, const TesmoLocalRenderer *renderer);
void TesmoCallRemoveLocalRenderer(TesmoCall *call, const TesmoLocalRenderer *renderer);
void TesmoCallRemoveLocalRenderer_(TesmoCall *call, const TesmoLocalRenderer *renderer);
/* The peer's cameras: shown in every listed renderer (added, removed), then told to the
   endpoint; an update reaches the endpoint only. */
void TesmoCallOnRemoteCameraAdded_(TesmoCall *call, const TesmoRemoteCamera *camera, const TesmoParticipant *participant);
void TesmoCallOnRemoteCameraRemoved_(TesmoCall *call, const TesmoRemoteCamera *camera, const TesmoParticipant *participant);
void TesmoCallOnRemoteCameraUpdated_(TesmoCall *call, const TesmoRemoteCamera *camera, const TesmoParticipant *participant,
                                     ZelInt32 state);
/* The sent monitors and window shares, as the cameras. */
void TesmoCallAddLocalMonitor_(TesmoCall *call, const TesmoLocalMonitor *monitor);
void TesmoCallRemoveLocalMonitor(TesmoCall *call, const TesmoLocalMonitor *monitor);
void TesmoCallRemoveLocalMonitor_(TesmoCall *call, const TesmoLocalMonitor *monitor);
void TesmoCallAddLocalWindowShare_(TesmoCall *call, const TesmoLocalWindowShare *windowShare);
void TesmoCallRemoveLocalWindowShare(TesmoCall *call, const TesmoLocalWindowShare *windowShare);
void TesmoCallRemoveLocalWindowShare_(TesmoCall *call, const TesmoLocalWindowShare *windowShare);
/* The peer's shared screens and windows, as its cameras (a renderer listed later does not get
   the shares that already exist). */
void TesmoCallOnRemoteWindowShareAdded_(TesmoCall *call, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant);
void TesmoCallOnRemoteWindowShareRemoved_(TesmoCall *call, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant);
void TesmoCallOnRemoteWindowShareUpdated_(TesmoCall *call, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant,
                                          ZelInt32 state);
/* What the peer's cameras ask of the client call. */
ZelBool TesmoCallUpdateVideoSinkConstraints(TesmoCall *call, const ZelVideoSinkConstraints *constraints);
ZelBool TesmoCallProcessVideoSinkConstraintsAfterRenderingUpdate(TesmoCall *call);
ZelBool TesmoCallRemoveVideoSinkConstraints(TesmoCall *call, const ZelVideoSinkKey *key);
/* The nodes listed (tests). */
ZelSizeT TesmoCallGetLocalCameraCount_(TesmoCall *call);
ZelSizeT TesmoCallGetLocalRendererCount_(TesmoCall *call);
ZelSizeT TesmoCallGetLocalMicrophoneCount_(TesmoCall *call);
ZelSizeT TesmoCallGetLocalSpeakerCount_(TesmoCall *call);
ZelSizeT TesmoCallGetLocalMonitorCount_(TesmoCall *call);
ZelSizeT TesmoCallGetLocalWindowShareCount_(TesmoCall *call);

/* The client call's source and media entries: handed to the peer participant. */
void TesmoCallPeerSourceAddedCallback(ZelUser *clientUser, ZelCall *clientCall, const ZelRemoteParticipant *peer,
                                      const ZelRemoteSource *source, uintptr_t listenerData);
void TesmoCallPeerSourceUpdatedCallback(ZelUser *clientUser, ZelCall *clientCall, const ZelRemoteParticipant *peer,
                                        const ZelRemoteSource *source, uintptr_t listenerData);
void TesmoCallPeerSourceRemovedCallback(ZelUser *clientUser, ZelCall *clientCall, const ZelRemoteParticipant *peer,
                                        const ZelRemoteSource *source, uintptr_t listenerData);
void TesmoCallMediaReceivedCallback(ZelUser *clientUser, ZelCall *clientCall, const ZelRemoteSource *source, const ZelMediaFrame *frame,
                                    uintptr_t listenerData);

/* The client user's call entries: every call of a user installs the same ones. */
void TesmoCallInstallClientCallbacks_(ZelUserCallbacks *callbacks);
/* The client user's far-end camera control message (a ZelFeccMessage), offered to the local
   cameras of the user's endpoint. */
void TesmoUserOnRemoteFeccCallback_(ZelUser *clientUser, const void *message, uintptr_t userReference);
void TesmoCallOnInitiatedCallback(ZelUser *clientUser, ZelCall *clientCall, uintptr_t listenerData);
void TesmoCallOnEndedCallback(ZelUser *clientUser, ZelCall *clientCall, ZelInt reason, uintptr_t listenerData);
void TesmoCallPeerCreatedCallback(ZelUser *clientUser, ZelCall *clientCall, const ZelRemoteParticipant *peer, uintptr_t listenerData);
void TesmoCallPeerDestroyedCallback(ZelUser *clientUser, ZelCall *clientCall, const ZelRemoteParticipant *peer, uintptr_t listenerData);
/* The invitation's client call made a public incoming call and handed to the user's
   call-invitation listener. */
void TesmoUserInviteToCallCallback(ZelUser *clientUser, const void *clientCall, uintptr_t userReference);

#endif
