// One media session negotiated over one media router dialog: each side describes its media
// (capabilities) and later changes them, through initiate, answer, accept, reject, update and
// terminate commands, and carries other protocols in generic commands. To its owner it is a
// generic signalling session (the 22-slot table) reporting to one session listener.
#ifndef ZEL_MRSP_ENGINE_MRSP_SESSION_H
#define ZEL_MRSP_ENGINE_MRSP_SESSION_H

#include "Mrsp/Engine/ZelMrspSignalingStack.h"
#include "Os/ZelCallbackGuard.h"
#include "Signaling/ZelSignalingSession.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZEL_MRSPSESSION_Idle = 0,
    ZEL_MRSPSESSION_Initiating = 1,
    ZEL_MRSPSESSION_WaitRemoteAccept = 2,
    ZEL_MRSPSESSION_Authorizing = 3,
    ZEL_MRSPSESSION_WaitLocalAnswer = 4,
    ZEL_MRSPSESSION_WaitLocalAccept = 5,
    ZEL_MRSPSESSION_DelayAccept = 6,
    ZEL_MRSPSESSION_Active = 7,
    ZEL_MRSPSESSION_Terminating = 8,
    ZEL_MRSPSESSION_Terminated = 9,
};

enum {
    ZEL_MRSPUPDATE_Idle = 0,
    ZEL_MRSPUPDATE_Initiating = 1,
    ZEL_MRSPUPDATE_WaitLocalAnswer = 2,
    ZEL_MRSPUPDATE_WaitLocalAccept = 3,
    ZEL_MRSPUPDATE_WaitRemoteAccept = 4,
};

typedef struct ZelMrspSession {
    ZelMutex mutex; /* recursive: every field below */
    ZelRefCounted refCount;
    ZelCallbackGate callbackGate;
    ZelSignalingSession handle;
    ZelMrspDialog dialog;
    ZelString localAddress;
    ZelString remoteAddress;
    ZelContact remoteContact;
    ZelCapabilities localCapabilities;
    ZelCapabilities remoteCapabilities;
    ZelString localDisplayText;
    ZelString remoteDisplayText;
    ZelVector_ZelIdentity localIdentities;
    ZelVector_ZelIdentity remoteIdentities;
    ZelInt32 state;
    ZelInt32 inUpdateState;
    ZelInt32 outUpdateState;
    ZelBool inReinitPending;
    ZelBool outUpdatePending;
    ZelBool reinitPostponed;
    ZelBool terminateDeferred;
    ZelBool incoming;
    ZelBool remoteAddressFromEndpointId;
    ZelSignalingSessionListener *listener;
    ZelMrspSignalingStack *stack;
    ZelAllocator *allocator;
} ZelMrspSession;

/* One reference for the caller; NULL, nothing held, on failure. */
ZelMrspSession *ZelMrspSessionConstruct(ZelUint32 localDialogId, ZelRemoteEntity *remote, const char *localId, const char *remoteUri,
                                        ZelBool remoteAddressFromEndpointId, ZelMrspSignalingStack *stack, ZelAllocator *allocator);
/* The text the logs print for a session state. */
const char *ZelMrspSessionStateGetString(ZelInt32 state);
const ZelSignalingSessionOps *ZelMrspSessionGetOperations(void);
/* Ends the session from any path: at most one report to the listener. */
void ZelMrspSessionDoTerminate(ZelMrspSession *session, ZelInt reason, ZelBool report);
ZelMrspSession *ZelMrspSessionFromHandle(ZelSignalingSession *handle);

#ifdef __cplusplus
}
#endif

#endif
