// The conversations of conference control: the peer handle through which every dialog reaches
// the other side (a tunnel of a media router session, or another carrier), the dialog base
// that every dialog embeds with its one sending operation, and the manager that numbers the
// dialogs, creates the client-side ones and dispatches every received set of commands.
#ifndef ZEL_CNCP_PLUGIN_CNCP_DIALOG_H
#define ZEL_CNCP_PLUGIN_CNCP_DIALOG_H

#include "Cncp/ZelCncp.h"
#include "Os/ZelMutex.h"
#include "Os/ZelRefCounted.h"
#include "Utils/ZelBasicTypesContainer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCncpPeer ZelCncpPeer;
typedef struct ZelCncpManager ZelCncpManager;
typedef struct ZelCncpDialog ZelCncpDialog;

/* Called exactly once per sent request: replies is NULL whenever no "replies" came back;
   failed is set when no answer came at all or the carrier reported an error. */
typedef void (*ZelCncpPeerCompletion)(ZelCncpPeer *peer, const ZelCncpReplies *replies, void *transaction, ZelBool failed,
                                      void *data);
typedef struct ZelCncpPeerOps {
    const char *(*GetLocalUri)(ZelCncpPeer *peer);  /* this side's URI towards the peer */
    const char *(*GetRemoteUri)(ZelCncpPeer *peer); /* the peer's URI */
    const char *(*GetTunnelText)(ZelCncpPeer *peer); /* NULL when the carrier has none */
    /* Non-zero when the request left; the completion then follows once. */
    ZelBool (*SendRequest)(ZelCncpPeer *peer, const ZelCncpCommands *commands, ZelCncpPeerCompletion completion, void *data);
} ZelCncpPeerOps;
/* The handle: the carrier's reference-counted object and its operations. Dialogs keep a copy
   and one reference on the owner. */
struct ZelCncpPeer {
    ZelRefCounted *owner;
    const ZelCncpPeerOps *ops;
};

/* How a sent command ended for a dialog's user. */
typedef enum ZelCncpDialogResult {
    ZEL_CNCP_DIALOG_RESULT_SUCCESS = 0,     /* reply 200 */
    ZEL_CNCP_DIALOG_RESULT_NO_RESPONSE = 1, /* time-out or carrier failure */
    ZEL_CNCP_DIALOG_RESULT_FAILED = 2       /* another reply, or an answer without one */
} ZelCncpDialogResult;

/* A command the peer addressed to the dialog; the reply comes prepared with 200 and may be
   changed and given a body. */
typedef struct ZelCncpDialogCommandHandler {
    void (*ProcessCommand)(ZelCncpDialog *dialog, const ZelCncpCommand *command, ZelCncpReply *reply);
} ZelCncpDialogCommandHandler;

struct ZelCncpDialog {
    ZelString from;          /* the identity the dialog speaks for; empty for none */
    ZelUint32 dialogId;      /* this side's id, never 0 */
    ZelUint32 remoteDialogId; /* the peer's id, 0 while unknown (read and written atomically) */
    ZelRefCounted *owner;    /* the object that embeds the dialog */
    ZelCncpPeer peer;        /* one reference on its owner */
    ZelCncpManager *manager;
    const ZelCncpDialogCommandHandler *handler;
};

/* reply: the first reply of the answer, or NULL (no answer, an empty list, a version mismatch). */
typedef void (*ZelCncpDialogCallback)(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *transaction, ZelBool failed,
                                      void *data);

/* NULL from is the empty text. NULL when the text cannot be allocated (nothing is held then). */
ZelCncpDialog *ZelCncpDialogConstruct(ZelCncpDialog *dialog, const char *from, ZelUint32 dialogId, ZelRefCounted *owner,
                                      const ZelCncpPeer *peer, ZelCncpManager *manager, const ZelCncpDialogCommandHandler *handler);
void ZelCncpDialogDestruct(ZelCncpDialog *dialog);
ZelUint32 ZelCncpDialogGetRemoteId(const ZelCncpDialog *dialog);
void ZelCncpDialogSetRemoteId(ZelCncpDialog *dialog, ZelUint32 id);
/* Sends one command in its own request. Without a remote id only conferenceCreate,
   conferenceJoin and subscribe may go (else "%s missing remote dialog ID"). Non-zero when the
   request left; on zero the callback is never called. The dialog's owner is held until the
   callback has returned. */
ZelBool ZelCncpDialogSendCommand(ZelCncpDialog *dialog, const ZelCncpCommandBody *body, ZelCncpDialogCallback callback, void *data);

/* Helpers over received values. */
ZelUint32 ZelCncpCommandGetKind(const ZelCncpCommand *command);
ZelUint ZelCncpCommandGetLocalId(const ZelCncpCommand *command);
ZelBool ZelCncpCommandGetRemoteId(const ZelCncpCommand *command, ZelUint *remote);
ZelUint ZelCncpReplyGetResult(const ZelCncpReply *reply);
ZelBool ZelCncpReplyGetRemoteId(const ZelCncpReply *reply, ZelUint *remote);

/* Listener tables of the owner of the stack, kept for the server-side dialogs. */
typedef struct ZelCncpJoinListener ZelCncpJoinListener;
typedef struct ZelCncpSubscribeListener ZelCncpSubscribeListener;
typedef struct ZelCncpConferenceListener ZelCncpConferenceListener;

struct ZelCncpManager {
    ZelMutex mutex; /* recursive; guards what follows, never held while a dialog or listener runs */
    ZelUnordered_ZelUint__ZelVoidPtr dialogs; /* id -> ZelCncpDialog *, one owner reference each */
    ZelUint32 nextDialogId;
    ZelVector_ZelVoidPtr members; /* ZelCncpServerMember *, one reference each */
    const ZelCncpJoinListener *joinListener;
    const ZelCncpSubscribeListener *subscribeListener;
    const ZelCncpConferenceListener *conferenceListener;
    void *conferenceListenerOwner;
    ZelAllocator *allocator;
};

ZelCncpManager *ZelCncpManagerConstruct(ZelCncpManager *manager, ZelAllocator *allocator);
/* Releases the dialogs still registered. The owner stops what delivers commands first. */
void ZelCncpManagerDestruct(ZelCncpManager *manager);
/* The next dialog id: 1, 2, ..., never reused. */
ZelUint32 ZelCncpManagerTakeDialogId(ZelCncpManager *manager);
/* Registers the dialog under its id with a reference of the map's own; false when taken. */
ZelBool ZelCncpManagerInsertDialog(ZelCncpManager *manager, ZelCncpDialog *dialog);
void ZelCncpManagerRemoveDialog(ZelCncpManager *manager, ZelUint32 dialogId);
/* The dialog with one reference on its owner for the caller, or NULL. */
ZelCncpDialog *ZelCncpManagerFindDialog(ZelCncpManager *manager, ZelUint32 dialogId);
ZelSizeT ZelCncpManagerGetDialogCount(ZelCncpManager *manager);
void ZelCncpManagerSetJoinListener(ZelCncpManager *manager, const ZelCncpJoinListener *listener);
void ZelCncpManagerSetSubscriptionListener(ZelCncpManager *manager, const ZelCncpSubscribeListener *listener);
void ZelCncpManagerSetConferenceListener(ZelCncpManager *manager, const ZelCncpConferenceListener *listener, void *owner);
/* Runs a received set of commands from the peer and builds the answer into replies: a
   version mismatch for a set below version 5, else one reply per command processed (a failed
   command ends the set when atomic is 2 or 3). Returns replies, or NULL when nothing could be
   built (replies is then not constructed). */
ZelCncpReplies *ZelCncpManagerProcessCommands(ZelCncpManager *manager, ZelCncpPeer *peer, const ZelCncpCommands *commands,
                                              ZelCncpReplies *replies);

#ifdef __cplusplus
}
#endif

#endif
