// The signalling session of a one-to-one call (an MRSP session dialog or a Jingle session): the
// table the plug-ins fill and the client call drives, and the listener a session reports to.
#ifndef ZEL_SIGNALING_SIGNALING_SESSION_H
#define ZEL_SIGNALING_SIGNALING_SESSION_H

#include "Os/ZelRefCounted.h"
#include "Signaling/ZelCapabilities.h"
#include "Signaling/ZelContact.h"
#include "Signaling/ZelIdentity.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUri.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelSignalingSession ZelSignalingSession;
typedef struct ZelSignalingService ZelSignalingService;

// A listener is reached through a pointer to this pointer. An implementing object keeps the table
// pointer as a member and hands out that member's address; the session calls
// (*listener)->SessionAccepted(listener, session), and the object can be found again from the
// address it gets back.
typedef const struct ZelSignalingSessionListenerOps *ZelSignalingSessionListener;

// Callbacks from a session to its user. Each takes the listener first and the session second, so
// one listener can serve several sessions and tell them apart. The 64-bit result of
// GetRefreshPeriod matters: two seconds is 2000000000 ns, and three seconds would already overflow
// a signed 32-bit integer.
typedef struct ZelSignalingSessionListenerOps {
    void (*SessionAccepted)(ZelSignalingSessionListener *listener, ZelSignalingSession *session);
    /* A reason of ZelSessionReasonGetString. */
    void (*SessionTerminated)(ZelSignalingSessionListener *listener, ZelSignalingSession *session, ZelInt reason);
    void (*SessionTerminateCompleted)(ZelSignalingSessionListener *listener, ZelSignalingSession *session);
    void (*RemoteUpdated)(ZelSignalingSessionListener *listener, ZelSignalingSession *session, ZelBool offer);
    void (*UpdateCompleted)(ZelSignalingSessionListener *listener, ZelSignalingSession *session, ZelBool accepted);
    void (*SourceShowRequested)(ZelSignalingSessionListener *listener, ZelSignalingSession *session,
                                const ZelString *sourceId, const ZelSourceShowParameters *parameters);
    void (*SourceHideRequested)(ZelSignalingSessionListener *listener, ZelSignalingSession *session,
                                const ZelString *sourceId);
    // The extent of the content is given by length; nothing here promises a terminator.
    void (*GenericCommandReceived)(ZelSignalingSessionListener *listener, ZelSignalingSession *session,
                                   const char *protocol, const char *content, ZelSizeT length);
    /* May be NULL. */
    void (*PeerAlive)(ZelSignalingSessionListener *listener, ZelSignalingSession *session);
    /* Nanoseconds, at least two seconds. */
    ZelInt64 (*GetRefreshPeriod)(ZelSignalingSessionListener *listener, ZelSignalingSession *session);
} ZelSignalingSessionListenerOps;

// Reports the outcome of a SendGenericCommandWithResponse call. The data pointer is untyped and
// says nothing about ownership, so the sender has to keep what it points at alive until the
// callback has run.
typedef void (*ZelSignalingSessionResponseCallback)(ZelSignalingSession *session, void *data, ZelBool success);

// The numbers at the line ends are slot positions. A table initialised by position depends on
// them, so inserting or reordering an entry shifts the functions behind it into the wrong slots.
// Calls have the form session->ops->Accept(session).
typedef struct ZelSignalingSessionOps {
    ZelBool (*GetDialogId)(ZelSignalingSession *session, ZelString *out, ZelBool local);                   /* 0 */
    void (*SetLocalCapabilities)(ZelSignalingSession *session, const ZelCapabilities *capabilities);      /* 1 */
    void (*SetLocalDisplayText)(ZelSignalingSession *session, const ZelString *text);                     /* 2 */
    void (*SetLocalIdentities)(ZelSignalingSession *session, const ZelVector_ZelIdentity *identities);    /* 3 */
    /* The session's own record (the caller copies it), or NULL. */
    const ZelContact *(*GetRemoteContact)(ZelSignalingSession *session);                                  /* 4 */
    ZelBool (*GetRemoteAddress)(ZelSignalingSession *session, ZelString *out);                            /* 5 */
    ZelBool (*GetRemoteEntityUri)(ZelSignalingSession *session, ZelUri *out);                             /* 6 */
    ZelBool (*GetRemoteCapabilities)(ZelSignalingSession *session, ZelCapabilities *out);                 /* 7 */
    ZelBool (*GetRemoteDisplayText)(ZelSignalingSession *session, ZelString *out);                        /* 8 */
    ZelBool (*GetRemoteIdentities)(ZelSignalingSession *session, ZelVector_ZelIdentity *out);             /* 9 */
    ZelBool (*HasRemoteIdentity)(ZelSignalingSession *session, const char *name, const char *version);    /* 10 */
    ZelBool (*Initiate)(ZelSignalingSession *session, ZelSignalingSessionListener *listener);             /* 11 */
    /* Refused where the session does not expect a listener. */
    ZelBool (*SetListener)(ZelSignalingSession *session, ZelSignalingSessionListener *listener);          /* 12 */
    ZelBool (*Accept)(ZelSignalingSession *session);                                                      /* 13 */
    ZelBool (*Terminate)(ZelSignalingSession *session);                                                   /* 14 */
    void (*Stop)(ZelSignalingSession *session);                                                           /* 15 */
    ZelBool (*AcceptUpdate)(ZelSignalingSession *session, ZelBool accept);                                /* 16 */
    ZelBool (*ShowSource)(ZelSignalingSession *session, const ZelString *sourceId,
                          const ZelSourceShowParameters *parameters);                                    /* 17 */
    ZelBool (*HideSource)(ZelSignalingSession *session, const ZelString *sourceId);                       /* 18 */
    // Takes no length, unlike the next slot, so the content has to be a terminated string.
    ZelBool (*SendGenericCommand)(ZelSignalingSession *session, const char *protocol, const char *content); /* 19 */
    ZelBool (*SendGenericCommandWithResponse)(ZelSignalingSession *session, const char *protocol, const char *content,
                                              ZelSizeT length, ZelSignalingSessionResponseCallback callback,
                                              void *data);                                               /* 20 */
    ZelSignalingService *(*GetService)(ZelSignalingSession *session);                                     /* 21 */
    /* Terminate telling the peer why (a ZelSessionReason), so that its side of the session ends
       with the same reason; NULL where the protocol carries none (callers use Terminate). */
    ZelBool (*TerminateWithReason)(ZelSignalingSession *session, ZelInt reason);                          /* 22 */
} ZelSignalingSessionOps;


// Common head of a session. It holds no call state, just the way to the reference count and to the
// operations. The inline helpers below follow both pointers without a null check, so an
// implementation must set them before it hands the session out.
struct ZelSignalingSession {
    ZelRefCounted *owner; /* the session's reference block */
    const ZelSignalingSessionOps *ops;
};

// The count lives in the owner block and not in this struct, so retaining does not depend on which
// implementation stands behind ops.
static inline void ZelSignalingSessionRetain(ZelSignalingSession *session) { ZelRefCountedRetain(session->owner); }
/* Terminate with the reason where the session can carry one, else plain Terminate. */
static inline ZelBool ZelSignalingSessionTerminateWithReason(ZelSignalingSession *session, ZelInt reason)
{
    // With the slot NULL the reason is dropped and the result is that of Terminate, which is
    // called unchecked and so must be filled in.
    return session->ops->TerminateWithReason != NULL ? session->ops->TerminateWithReason(session, reason)
                                                     : session->ops->Terminate(session);
}
// Balances one ZelSignalingSessionRetain. This may give up the last reference, so the caller must
// not use the pointer after its own release.
static inline void ZelSignalingSessionRelease(ZelSignalingSession *session) { ZelRefCountedRelease(session->owner); }

#ifdef __cplusplus
}
#endif

#endif
