// The dialogs a peer opens with this stack: a registration (a peer logging in with us) and a
// subscription (a peer asking for a package's events). Each asks a handler whether it is
// accepted; without a handler it is answered "Not implemented" and ends at once. An accepted
// registration reports each command of its peer as a sign of life and can be ended from here
// with a reason; an accepted subscription carries notifications until either side ends it.
#ifndef ZEL_MRSP_ENGINE_MRSP_SERVER_DIALOGS_H
#define ZEL_MRSP_ENGINE_MRSP_SERVER_DIALOGS_H

#include "Mrsp/Engine/ZelMrspDialog.h"
#include "Signaling/ZelContact.h"
#include "Utils/ZelStringVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelMrspServerRegistration ZelMrspServerRegistration;
typedef struct ZelMrspServerSubscription ZelMrspServerSubscription;

/* What an accepting registration handler may give the peer besides its user id (empty: left
   out of the acknowledgement). Constructed empty by the caller. */
typedef struct ZelMrspRegistrationTokens {
    ZelString accessToken;
    ZelString refreshToken;
} ZelMrspRegistrationTokens;

typedef struct ZelMrspRegistrationHandler ZelMrspRegistrationHandler;
struct ZelMrspRegistrationHandler {
    /* 0 accepted (userId filled), 1 refused (403), 2 shutting down (502), 3 failed (500); any
       other answer is taken as a failure. */
    ZelUint32 (*Register)(ZelMrspRegistrationHandler *handler, ZelMrspServerRegistration *registration,
                          const ZelSignalingCredentials *credentials, ZelString *userId, ZelMrspRegistrationTokens *tokens);
    void (*Unregistered)(ZelMrspRegistrationHandler *handler, ZelMrspServerRegistration *registration, const ZelString *userName);
    void (*Reserved2)(ZelMrspRegistrationHandler *handler);
    void (*PeerAlive)(ZelMrspRegistrationHandler *handler, ZelMrspServerRegistration *registration, const ZelString *userName);
};

typedef struct ZelMrspSubscriptionHandler ZelMrspSubscriptionHandler;
struct ZelMrspSubscriptionHandler {
    void (*Reserved0)(ZelMrspSubscriptionHandler *handler);
    void (*Unsubscribed)(ZelMrspSubscriptionHandler *handler, ZelMrspServerSubscription *subscription, const ZelString *subscriber,
                         const ZelString *package, const ZelVector_ZelString *resources);
};

typedef enum ZelMrspServerRegistrationState {
    ZEL_MRSPSERVERREGISTRATION_New = 0,
    ZEL_MRSPSERVERREGISTRATION_Authenticating = 1,
    ZEL_MRSPSERVERREGISTRATION_Registered = 2,
    ZEL_MRSPSERVERREGISTRATION_Terminating = 3,
    ZEL_MRSPSERVERREGISTRATION_Ended = 4
} ZelMrspServerRegistrationState;

struct ZelMrspServerRegistration {
    ZelRefCounted ref; /* the last release destroys it */
    ZelMrspDialog dialog;
    ZelMutex mutex; /* recursive: state and userName; never held while sending or calling the handler */
    ZelString userName;
    ZelUint32 state;
    ZelMrspRegistrationHandler *handler; /* the one that was asked, or NULL */
    ZelMrspSignalingStack *stack;
    ZelAllocator *allocator;
};

typedef enum ZelMrspServerSubscriptionState {
    ZEL_MRSPSERVERSUBSCRIPTION_New = 0,
    ZEL_MRSPSERVERSUBSCRIPTION_Active = 1,
    ZEL_MRSPSERVERSUBSCRIPTION_Ended = 2
} ZelMrspServerSubscriptionState;

struct ZelMrspServerSubscription {
    ZelMutex mutex; /* recursive: everything below the dialog */
    ZelRefCounted ref;
    ZelMrspDialog dialog;
    ZelString subscriber; /* who sent the subscribe */
    ZelString package;
    ZelVector_ZelString resources;
    ZelUint32 state;
    ZelMrspSubscriptionHandler *handler;
    ZelMrspSignalingStack *stack;
    ZelAllocator *allocator;
};

/* For a register that names no dialog of ours: a new dialog of that number towards the remote,
   not yet in the stack's table. One reference for the caller; NULL, nothing held, on failure. */
ZelMrspServerRegistration *ZelMrspServerRegistrationCreate(ZelUint32 localId, ZelRemoteEntity *remote, const char *sender,
                                                           ZelMrspSignalingStack *stack, ZelAllocator *allocator);
ZelUint32 ZelMrspServerRegistrationGetState(ZelMrspServerRegistration *registration);
/* Ends an accepted registration: a terminate with reason 901 + index (index below 3), else
   900. Nothing happens in any other state. */
void ZelMrspServerRegistrationTerminate(ZelMrspServerRegistration *registration, ZelUint32 reasonIndex);

/* For a subscribe that names no dialog of ours; as the registration. */
ZelMrspServerSubscription *ZelMrspServerSubscriptionCreate(ZelUint32 localId, ZelRemoteEntity *remote, ZelMrspSignalingStack *stack,
                                                           ZelAllocator *allocator);
ZelUint32 ZelMrspServerSubscriptionGetState(ZelMrspServerSubscription *subscription);
/* One notification of the event to the subscriber (entity tag "dummyEtag"), without waiting for
   its answer; false when the subscription is not active or the command could not be sent. */
ZelBool ZelMrspServerSubscriptionNotify(ZelMrspServerSubscription *subscription, const char *resource, const char *event);
/* Ends it here: the handler hears of it, the peer is not told. */
void ZelMrspServerSubscriptionTerminate(ZelMrspServerSubscription *subscription);

#ifdef __cplusplus
}
#endif

#endif
