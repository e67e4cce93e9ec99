// The engine of media router signalling: a protocol stack running the packet protocol over the
// network transports, the table of dialogs by local number, the sending of a dialog's commands as
// one request, and the processing of every received request: each command is given to the
// dialog it names (or opens one), and one response with one reply per processed command goes
// back. Every command and reply sent or received is logged.
#ifndef ZEL_MRSP_ENGINE_MRSP_SIGNALING_STACK_H
#define ZEL_MRSP_ENGINE_MRSP_SIGNALING_STACK_H

#include "Cncp/PlugIn/ZelCncpSignalingStack.h"
#include "Mrsp/Engine/ZelMrspDialog.h"
#include "Mrsp/Engine/ZelMrspProtocol.h"
#include "ProtocolStack/ZelProtocolStack.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Signaling/ZelContact.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"
#include "Utils/ZelUri.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelSignalingSession ZelSignalingSession;
typedef struct ZelSignalingConnection ZelSignalingConnection;
typedef struct ZelSignalingService ZelSignalingService;

typedef struct ZelMrspServerRegistration ZelMrspServerRegistration;
typedef struct ZelMrspServerSubscription ZelMrspServerSubscription;
typedef struct ZelMrspRegistrationHandler ZelMrspRegistrationHandler;
typedef struct ZelMrspSubscriptionHandler ZelMrspSubscriptionHandler;
typedef struct ZelMrspRegistrationTokens ZelMrspRegistrationTokens;

/* Who takes a peer's new subscription: sets the handler and the code (0 accepted, 1 refused,
   2 unknown package, 3 unknown resource, 4 failed, 5 bad request), or leaves both alone. */
typedef void (*ZelMrspSubscriptionHook)(void *data, ZelMrspServerSubscription *subscription, ZelMrspSubscriptionHandler **handler,
                                        const ZelString *subscriber, const ZelString *package, const ZelMrspSubscribe *subscribe,
                                        ZelUint32 *code);

/* The owner's answer to a new incoming session: 0 takes it, 1 to 5 refuse it (permission,
   busy, glare, shutting down, out of resources). */
typedef ZelInt (*ZelMrspSessionInitiatedFn)(void *data, ZelSignalingSession *session, ZelBool focus);

struct ZelMrspSignalingStack {
    ZelMutex mutex; /* recursive: dialogs, nextDialogId */
    ZelMrspProtocol protocol;
    ZelProtocolStack protocolStack;
    ZelProtocolStackParams reliableParams;
    ZelProtocolStackParams unreliableParams;
    ZelInt32 listenPrecedence;                 /* -1: the socket's own */
    ZelUnordered_ZelUint__ZelVoidPtr dialogs;  /* local number -> ZelMrspDialog *, one owner reference each */
    ZelUnordered_ZelString__ZelVoidPtr registrations; /* accepted user name -> ZelMrspServerRegistration *, one reference each */
    ZelVector_ZelVoidPtr transports;           /* the transports given to the protocol stack */
    ZelUint32 nextDialogId;                    /* from 1, only grows */
    ZelMutex hookMutex;                        /* the hooks and connectors; held while they are called or read */
    ZelMrspSessionInitiatedFn sessionInitiated;
    void *sessionInitiatedData;
    ZelMrspRegistrationHandler *registrationHandler; /* under hookMutex; none unless a test installs one */
    ZelMrspSubscriptionHook subscriptionHook;        /* under hookMutex; none: nobody takes subscriptions */
    void *subscriptionHookData;
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
    ZelCncpSignalingStack cncpStack; /* conference control carried in this stack's sessions */
    ZelVector_ZelVoidPtr connectors; /* under hookMutex: the connectors that own the stack, in the order they came */
    ZelBool cncpListenerAdded;       /* only the first listener reaches it */
};

/* NULL, everything given back, on failure. */
ZelMrspSignalingStack *ZelMrspSignalingStackConstruct(ZelMrspSignalingStack *stack, ZelTimerManager *timerManager,
                                                      ZelAllocator *allocator);
void ZelMrspSignalingStackDestruct(ZelMrspSignalingStack *stack);
/* A listening socket named by the URI on the local address (its transport's parameters: the
   reliable record for stream transports). False, logged, when it cannot be bound. */
ZelBool ZelMrspSignalingStackAddListener(ZelMrspSignalingStack *stack, const ZelUri *uri, const ZelTransportAddress *address);
ZelBool ZelMrspSignalingStackStart(ZelMrspSignalingStack *stack);
void ZelMrspSignalingStackStop(ZelMrspSignalingStack *stack);
/* The peer named by the URI, reached at the address or, without one, at the URI's host, port
   and transport; one reference for the caller, or NULL (logged). */
ZelRemoteEntity *ZelMrspSignalingStackBuildAddressFromUri(ZelMrspSignalingStack *stack, const ZelUri *uri,
                                                          const ZelTransportAddress *address);
/* The next local dialog number. */
ZelUint32 ZelMrspSignalingStackTakeDialogId(ZelMrspSignalingStack *stack);
/* Enters the dialog in the table with a reference on its owner; false when it cannot. */
ZelBool ZelMrspSignalingStackInsertDialog(ZelMrspSignalingStack *stack, ZelMrspDialog *dialog);
/* Takes the dialog out of the table and drops the table's reference. */
void ZelMrspSignalingStackRemoveDialog(ZelMrspSignalingStack *stack, ZelUint32 localId);
ZelSizeT ZelMrspSignalingStackGetDialogCount(ZelMrspSignalingStack *stack);
/* The connectors that own the stack (ZelMrspServerSignalingConnector *), in the order they
   registered: the first one's logged-in user is the local URI of an incoming session that names
   none. Add is false when memory runs out; Remove of an unknown connector does nothing. */
ZelBool ZelMrspSignalingStackAddConnector(ZelMrspSignalingStack *stack, void *connector);
void ZelMrspSignalingStackRemoveConnector(ZelMrspSignalingStack *stack, void *connector);
/* The vector itself: read it under hookMutex. */
const ZelVector_ZelVoidPtr *ZelMrspSignalingStackGetConnectors(ZelMrspSignalingStack *stack);
/* The service of the first connector that owns the stack, without a reference of the caller's
   (the connector outlives its stack's sessions); NULL when no connector owns it. */
ZelSignalingService *ZelMrspSignalingStackGetFirstService(ZelMrspSignalingStack *stack);
/* A conference dialog over a peer reached by URI or address: always NULL, logged at ERROR.
   Conference control travels only in this stack's sessions (its own stack has tunnels and no
   socket), so a dialog made over a media router remote entity would hand conference control
   packets to the media router protocol. */
void *ZelMrspSignalingStackCreateConferenceDialog(ZelMrspSignalingStack *stack, ZelSignalingConnection *connection, const ZelUri *uri,
                                                  const ZelTransportAddress *address, void *listener);
/* Who is asked about incoming sessions (NULL: every one is refused with 500). */
void ZelMrspSignalingStackSetSessionInitiated(ZelMrspSignalingStack *stack, ZelMrspSessionInitiatedFn fn, void *data);
/* 6 when nobody is asked. */
ZelInt ZelMrspSignalingStackSessionInitiated(ZelMrspSignalingStack *stack, ZelSignalingSession *session, ZelBool focus);
/* A peer's registration put to the registration handler: handler out is the handler (NULL
   without one, code then 0), code out its answer. An accepted one is kept under the user id. */
void ZelMrspSignalingStackRegister(ZelMrspSignalingStack *stack, ZelMrspServerRegistration *registration, ZelMrspRegistrationHandler **handler,
                                   const ZelSignalingCredentials *credentials, ZelString *userId, ZelMrspRegistrationTokens *tokens,
                                   ZelUint32 *code);
/* Drops the registration kept under the user name, if any. */
void ZelMrspSignalingStackRemoveUser(ZelMrspSignalingStack *stack, const ZelString *userName);
ZelSizeT ZelMrspSignalingStackGetRegistrationCount(ZelMrspSignalingStack *stack);
/* A peer's subscription put to the subscription hook; without one handler and code stay as
   they are. */
void ZelMrspSignalingStackSubscribe(ZelMrspSignalingStack *stack, ZelMrspServerSubscription *subscription, ZelMrspSubscriptionHandler **handler,
                                    const ZelString *subscriber, const ZelString *package, const ZelMrspSubscribe *subscribe, ZelUint32 *code);
/* An outgoing session towards the URI for the logged-in connection; the handle carries one
   reference for the caller. NULL when the connection is not logged in or the peer cannot be
   reached. */
ZelSignalingSession *ZelMrspSignalingStackCreateSession(ZelMrspSignalingStack *stack, ZelSignalingConnection *connection,
                                                        const char *remoteUri, const ZelUri *uri, const ZelTransportAddress *address);
/* One request holding the commands; the transaction, or NULL when it could not be sent. */
ZelTransaction *ZelMrspSignalingStackSendCommands(ZelMrspSignalingStack *stack, ZelRemoteEntity *remote, const char *from,
                                                  const char *to, const ZelMrspCommand *commands, ZelSizeT count,
                                                  ZelTransactionCallback handler, void *context);
/* The protocol stack's request handler. */
void ZelMrspSignalingStackProcessRequest(ZelProtocolStack *protocolStack, ZelRemoteEntity *remote, ZelTransaction *transaction,
                                         void *message, void *context);
void ZelMrspSignalingStackLogReplies_(const ZelMrspReplies *replies, ZelUint32 transactionId, ZelUint32 kind, ZelBool outgoing);

/* The engine's module: the media router schema, the protocol stack and the signalling model. */
ZelBool ZelMrspEngineInitialize(void);
void ZelMrspEngineUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
