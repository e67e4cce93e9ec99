// The base of every media router dialog: the pair of dialog numbers, the peer it belongs to, its
// from and to URIs, the sending of its commands with one response handler each, and the
// refresher, a timer that re-sends a refresh command while the peer stays silent and reports
// when the peer was heard from.
#ifndef ZEL_MRSP_ENGINE_MRSP_DIALOG_H
#define ZEL_MRSP_ENGINE_MRSP_DIALOG_H

#include "Mrsp/ZelMrsp.h"
#include "Os/ZelMutex.h"
#include "Os/ZelRefCounted.h"
#include "Os/ZelTimer.h"
#include "ProtocolStack/ZelRemoteEntity.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelMrspDialog ZelMrspDialog;
typedef struct ZelMrspSignalingStack ZelMrspSignalingStack;

/* The one slot the stack calls for every command addressed to the dialog; the reply arrives with
   result 200 and the header the stack built. */
typedef struct ZelMrspDialogCommandHandler {
    void (*ProcessCommand)(ZelMrspDialog *dialog, const char *sender, const ZelMrspCommand *command, ZelMrspReply *reply);
} ZelMrspDialogCommandHandler;

/* (dialog, first reply or NULL, the replies or NULL, transaction, noResponse, data): called once
   per sent command. noResponse is 1 when nothing came back, 0 when a response without replies
   (a version mismatch) came. */
typedef void (*ZelMrspDialogResponseHandler)(ZelMrspDialog *dialog, const ZelMrspReply *reply, const ZelMrspReplies *replies,
                                             ZelTransaction *transaction, ZelBool noResponse, void *data);
typedef void (*ZelMrspDialogCallback)(ZelMrspDialog *dialog);

/* The shortest refresh period; a shorter one is raised to it. */
#define ZEL_MRSP_DIALOG_MIN_REFRESH_PERIOD 2000000000LL

typedef struct ZelMrspDialogRefresher {
    ZelUint32 halfPeriod; /* whole seconds of half the period; 0 while inactive */
    ZelInt64 period;      /* nanoseconds */
    ZelTimer timer;
    ZelBool active;
    ZelBool heard;         /* the peer was heard from: the next refresh step reports it */
    ZelBool heardThisTick; /* the peer spoke since the last timer run: no refresh goes out */
    ZelMrspDialog *dialog;
    ZelMrspDialogCallback peerAliveCallback;
    ZelMrspCommand *refreshCommand; /* the dialog's own copy, or NULL */
} ZelMrspDialogRefresher;

struct ZelMrspDialog {
    ZelUint32 localId;
    ZelUint32 remoteId; /* 0 until the peer's number is known; under mutex */
    ZelRefCounted *owner; /* one reference per outstanding request */
    ZelRemoteEntity *remoteEntity; /* the peer; a reference from construction to destruction */
    ZelMrspSignalingStack *stack;
    const ZelMrspDialogCommandHandler *commandHandler;
    ZelMrspDialogRefresher refresher;
    ZelMutex mutex; /* recursive: the dialog numbers and the refresher's flags and values */
    ZelAllocator *allocator;
    ZelString fromUri; /* the commands' "from" attribute when not empty */
    ZelString toUri;   /* the commands' "to" attribute when not empty */
};

/* NULL, nothing held, on failure. */
ZelMrspDialog *ZelMrspDialogConstruct(ZelMrspDialog *dialog, ZelUint32 localId, ZelRefCounted *owner, ZelRemoteEntity *remote,
                                      const char *fromUri, const char *toUri, ZelMrspSignalingStack *stack,
                                      const ZelMrspDialogCommandHandler *handler, ZelAllocator *allocator);
void ZelMrspDialogDestruct(ZelMrspDialog *dialog);
ZelBool ZelMrspDialogSetFromUri(ZelMrspDialog *dialog, const char *text);
ZelBool ZelMrspDialogSetToUri(ZelMrspDialog *dialog, const char *text);
ZelUint32 ZelMrspDialogGetRemoteId(ZelMrspDialog *dialog);
void ZelMrspDialogSetRemoteId(ZelMrspDialog *dialog, ZelUint32 remoteId);
/* Sends one command with the dialog's header; false, nothing held and the handler not called,
   when it could not be handed to the stack. */
ZelBool ZelMrspDialogSendCommand(ZelMrspDialog *dialog, const ZelMrspCommand *command, ZelMrspDialogResponseHandler handler,
                                 void *data);
/* The protocol stack's completion of a dialog's request. */
void ZelMrspDialogProcessResponse(ZelTransaction *transaction, void *response, void *context);
void ZelMrspDialogMarkHeard(ZelMrspDialog *dialog);
/* Run by the stack after each command the dialog processed: the peer-alive callback runs. */
void ZelMrspDialogCommandProcessed(ZelMrspDialog *dialog);
ZelBool ZelMrspDialogSetRefreshCommand(ZelMrspDialog *dialog, const ZelMrspCommand *command);
/* Stores the callback and the period (raised to the shortest one, logged); starts nothing. */
void ZelMrspDialogRefresherConfigure(ZelMrspDialog *dialog, ZelMrspDialogCallback callback, ZelInt64 period);
void ZelMrspDialogRefresherStart(ZelMrspDialog *dialog);
void ZelMrspDialogRefresherStop(ZelMrspDialog *dialog);
ZelBool ZelMrspDialogRefresherIsActive(ZelMrspDialog *dialog);

/* A command holding the body, with an empty header (the dialog writes its own when sending). */
ZelMrspCommand *ZelMrspCommandConstructWithBody(ZelMrspCommand *command, const ZelMrspCommandBody *body, ZelAllocator *allocator);

/* The kind of a command body (ZelMrspCommandBodyKind...). */
ZelUint32 ZelMrspCommandGetKind(const ZelMrspCommand *command);
/* The command's dialog identifier: its "local" value, and whether it has a "remote" one. */
ZelUint ZelMrspCommandGetLocalId(const ZelMrspCommand *command);
ZelBool ZelMrspCommandGetRemoteId(const ZelMrspCommand *command, ZelUint *remote);
ZelUint ZelMrspReplyGetResult(const ZelMrspReply *reply);
ZelBool ZelMrspReplyGetRemoteId(const ZelMrspReply *reply, ZelUint *remote);

#ifdef __cplusplus
}
#endif

#endif
