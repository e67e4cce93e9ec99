// A one-to-one call with one peer: the twin of the room for a single remote party. It owns a
// signalling session (the plug-in's call), an embedded media session, its local sources and,
// once connected, the peer as a remote participant with the peer's sources. It listens to its
// signalling session, keeps a 30-second watchdog alive on keep-alives and RTP activity, and
// reports every change through the user's call callbacks, each raised with a strong handle
// promoted from the call's weak self (nothing is raised once the last handle has gone).
//
// Locks: the call's recursive mutex is released before the call reaches the signalling session,
// the media session or the application.
#ifndef ZEL_CLIENT_CALL_H
#define ZEL_CLIENT_CALL_H

#include "Client/ZelClientMediaSession.h"
#include "Client/ZelLocalSource.h"
#include "Client/ZelRemoteParticipant.h"
#include "Client/ZelUser.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelTimerLoop.h"
#include "Signaling/ZelSignalingSession.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reason handed to callEnded. */
typedef enum ZelCallEndReason {
    ZEL_CALLENDREASON_Ended = 0,
    ZEL_CALLENDREASON_ConnectionFailed = 1,
    ZEL_CALLENDREASON_ConnectionLost = 2,
    ZEL_CALLENDREASON_ParticipantBusy = 3,
    ZEL_CALLENDREASON_ParticipantRejected = 4,
    ZEL_CALLENDREASON_ParticipantEnded = 5,
    ZEL_CALLENDREASON_MiscError = 6,
} ZelCallEndReason;

/* The call's life states. */
#define ZEL_CALLLIFE_Idle 0
#define ZEL_CALLLIFE_Connecting 1
#define ZEL_CALLLIFE_Connected 2
#define ZEL_CALLLIFE_Ended 3

typedef struct ZelCall {
    ZelSharedPtr core;
} ZelCall;

typedef struct ZelCallImpl ZelCallImpl;
typedef void (*ZelCallEncoderChangedCallback)(ZelCall *call, void *data, void *source, const ZelVideoSourceConfigChange *change,
                                              void *encoder);
typedef void (*ZelCallResourcesUpdatedCallback)(ZelCall *call, void *data);
typedef void (*ZelCallSourceConfigCallback)(ZelCall *call, void *data, const void *configuration);
typedef void (*ZelCallValueChangeCallback)(ZelCall *call, void *data, ZelInt32 value);

struct ZelCallImpl {
    /* First, so that the record is the listener its signalling session calls. */
    const ZelSignalingSessionListenerOps *listener;
    const ZelLocalSourceOps *localSourceOps;   /* its address goes to every local source */
    const ZelRemoteSourceOps *remoteSourceOps; /* its address goes to the peer and its sources */
    ZelSharedPtr weakSelf;                     /* weak; empty until the handle exists */
    ZelMutex mutex;                            /* recursive */
    ZelClientMediaSession session;
    ZelVector_ZelLocalSource localSources; /* locked */
    ZelVector_ZelConnection connections;   /* locked: an incoming call's staged media connections */
    ZelUint32 nextLocalSourceId;           /* locked; from 1 */
    ZelUint8 showAllLocalSources;          /* the peer does not select sources: every one is shown */
    ZelUint32 callLifeState;               /* locked: ZEL_CALLLIFE_... */
    ZelCallLife callLife;                  /* from the connection until the end */
    ZelCallEndReason endReason;            /* set once, by the end */
    ZelRemoteParticipant peer;             /* while connected */
    /* Locked: the peer's sources are behind the session's remote capabilities (a report came
       while the call connected, or while another thread reconciled them), and whether a thread is
       reconciling them now (that one goes round again for a report meanwhile). */
    ZelUint8 peerSourcesBehind;
    ZelUint8 reconcilingPeerSources;
    ZelWatchdogTimer watchdog;             /* 30 s; disabled for good without ICE */
    ZelTimer connectivityFailure;          /* ends the call on the user's timer thread once ICE failed */
    ZelTime lastWatchdogKick;              /* locked: the last kick RTP activity caused */
    ZelTime lastRtpActivity;               /* the newest RTP activity seen; read without the lock first */
    ZelCallEncoderChangedCallback rmEncoderChangeCallback;
    void *rmEncoderChangeData;
    ZelCallResourcesUpdatedCallback rmUpdateCallback;
    ZelCallSourceConfigCallback rmSourceConfigCallback; /* no setter: stays empty */
    void *rmSourceConfigData;
    ZelCallValueChangeCallback rmValueChangeCallback; /* no setter: stays empty */
    void *rmValueChangeData;
    void *rmUpdateData;
    ZelSignalingSession *signalingCall; /* one reference held for the record's life */
    ZelUser *user;
    ZelAllocator *allocator;
    uintptr_t userData;
};

/* An outgoing call to the peer through the user's service (logged in only): the session's media
   connections are created and gathering started. NULL, nothing held, on any failure. */
ZelCall *ZelCallConstruct(ZelCall *out, ZelUser *user, const ZelString *peer, const void *extra, ZelBool rmFlag,
                          const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument, ZelAllocator *allocator);
/* A call on an existing signalling session (taking its own reference). NULL, nothing held and
   *out empty, on failure. */
ZelCall *ZelCallImplConstruct(ZelCall *out, ZelUser *user, ZelSignalingSession *signalingCall, ZelBool rmFlag,
                              const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument, ZelAllocator *allocator);
void ZelCallImplDestruct(ZelCallImpl *call);
/* Drops the handle's use and empties it; the last use destroys the call. */
void ZelCallRelease(ZelCall *call);
ZelCall *ZelCallCopy(ZelCall *out, const ZelCall *call);
ZelCallImpl *ZelCallGetImpl(const ZelCall *call);

/* The signalling session's answers, unchanged. */
ZelBool ZelCallInitiate(ZelCall *call);
ZelBool ZelCallAccept(ZelCall *call);
ZelBool ZelCallReject(ZelCall *call);
ZelBool ZelCallHangUp(ZelCall *call);
/* Sends nothing; true. */
ZelBool ZelCallSendMessage(ZelCall *call, const ZelString *message);
void ZelCallSetUserData(ZelCall *call, uintptr_t data);
uintptr_t ZelCallGetUserData(ZelCall *call);
/* The peer's contact as the session holds it, or NULL. */
const ZelContact *ZelCallGetContact(ZelCall *call);
/* The session's dialog id into out (constructed); false when it has none. */
ZelBool ZelCallGetId(ZelCall *call, ZelString *out);
/* The sinks' constraints, passed to the call's resource manager with its answer. */
ZelBool ZelCallUpdateVideoSinkConstraints(ZelCall *call, const ZelVideoSinkConstraints *sinkConstraints);
ZelBool ZelCallProcessVideoSinkConstraintsAfterRenderingUpdate(ZelCall *call);
ZelBool ZelCallRemoveVideoSinkConstraints(ZelCall *call, const ZelVideoSinkKey *key);
ZelUint32 ZelCallGetLifeState(ZelCall *call);
/* A local source of the call's media session with the call's operations; NULL on failure. */
ZelLocalSource *ZelCallCreateLocalSource(ZelCall *call, ZelLocalSource *out, ZelSourceType type,
                                         const ZelLocalSourceConstraints *constraints, const char *name, uintptr_t userData);
void ZelCallSetRmEncoderChangeCallback(ZelCall *call, ZelCallEncoderChangedCallback callback, void *data);
void ZelCallSetRmUpdateCallback(ZelCall *call, ZelCallResourcesUpdatedCallback callback, void *data);
/* The media connections an incoming call creates later; false when they cannot be copied. */
ZelBool ZelCallSetConnections(ZelCall *call, const ZelVector_ZelConnection *connections);
/* Creates the session's connections from the staged ones and starts gathering; the staged list
   is emptied. */
ZelBool ZelCallStartConnections(ZelCall *call);

/* What the listener operations and the connection steps use; exposed for the tests. */
ZelBool ZelCallImplConnect_(ZelCallImpl *call, ZelBool inbound);
void ZelCallImplEnd_(ZelCallImpl *call, ZelCallEndReason reason);
/* The session's end reason as a call end reason. */
ZelCallEndReason ZelCallEndReasonFromSessionReason(ZelInt reason);
void ZelCallWatchdogExpired(ZelWatchdogTimer *watchdog, void *call);

#ifdef __cplusplus
}
#endif

#endif
