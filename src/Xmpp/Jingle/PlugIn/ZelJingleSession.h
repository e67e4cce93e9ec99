// ZelJingleSession: one media session with one remote XMPP entity, negotiated with Jingle IQs on
// the XMPP service's signalling connection. It fills the signalling core's 22-slot session table
// (what the client call drives) and the service's session table (what the routing of received
// Jingle IQs calls), and reports to the application's session listener.
//
// The service makes sessions through the maker that ZelJingleSessionInstall gives it: outgoing
// ones when the application asks for a call to a JID, incoming ones for a received
// session-initiate. The service's map holds one reference per session until the session ends.
//
// Locks: the session's recursive mutex guards its fields; no IQ is sent and no listener is called
// while it is held (but the initiate and the accept read their contents under it). Listener calls
// pass through the session's callback gate, which Stop closes.
#ifndef ZEL_XMPP_JINGLE_PLUGIN_JINGLE_SESSION_H
#define ZEL_XMPP_JINGLE_PLUGIN_JINGLE_SESSION_H

#include "Os/ZelCallbackGuard.h"
#include "Os/ZelMutex.h"
#include "Os/ZelRefCounted.h"
#include "Signaling/ZelSignalingSession.h"
#include "Xmpp/PlugIn/ZelXmppService.h"

typedef enum ZelJingleSessionState {
    ZEL_JINGLESESSIONSTATE_Idle = 0,
    ZEL_JINGLESESSIONSTATE_Initiating = 1,
    ZEL_JINGLESESSIONSTATE_Authorizing = 2,
    ZEL_JINGLESESSIONSTATE_Active = 3,
    ZEL_JINGLESESSIONSTATE_Terminating = 4,
    ZEL_JINGLESESSIONSTATE_Terminated = 5,
} ZelJingleSessionState;

typedef enum ZelJingleUpdateState {
    ZEL_JINGLEUPDATESTATE_Idle = 0,
    ZEL_JINGLEUPDATESTATE_Initiating = 1, /* never entered */
    ZEL_JINGLEUPDATESTATE_WaitLocalAnswer = 2,
    ZEL_JINGLEUPDATESTATE_WaitLocalAccept = 3,
    ZEL_JINGLEUPDATESTATE_WaitRemoteAccept = 4,
} ZelJingleUpdateState;

typedef struct ZelJingleSession {
    ZelXmppServiceSession routing; /* the service's table; first, so the service's pointer is the session's */
    ZelMutex mutex;                /* recursive */
    ZelRefCounted header;          /* 1 after construction; the service adds one for its map */
    ZelCallbackGate callbackGate;
    ZelSignalingSession iface; /* {&header, table} */
    ZelString sid;
    ZelString localJid; /* the "to" of a received initiate; the "from" of what the session sends */
    ZelCapabilities localCapabilities;
    ZelCapabilities remoteCapabilities;
    ZelCapabilities pendingCapabilities;
    ZelString localName;
    ZelString remoteName;
    ZelContact remoteContact; /* only when hasRemoteContact */
    ZelString remoteJid;
    ZelVector_ZelIdentity localIdentities;
    ZelVector_ZelIdentity remoteIdentities;
    ZelString logTag; /* "[sid, remote JID]" */
    /* Contents a peer named otherwise than by connection id (a standard peer's "audio"): the
       peer's name, and the id of the connection it stands for as its value. */
    ZelVector_ZelProperty contentNames;
    /* " name name " of the contents the session-initiate offered (the initiator's), and " id id "
       of the connections the peer removed or rejected: those are never offered again. */
    ZelString initiatorContents;
    ZelString removedContents;
    /* Candidates a peer trickled for our offer's contents before its answer came, by our
       connection id: taken into the remote capabilities once the answer makes them known. */
    ZelVector_ZelConnection earlyCandidates;
    ZelInt32 state;
    ZelInt32 inUpdateState;
    ZelInt32 outUpdateState;
    ZelBool inUpdatePending;
    ZelBool outUpdatePending;
    /* Actions of this side's updates not answered yet: a peer of this system answers each
       content-add, -modify and -remove of an update with its own content-accept, where the
       update ends at the first; a later answer of one of them is taken quietly. */
    ZelUint32 answersOwed;
    ZelBool reinitiatePostponed;
    ZelBool hasRemoteContact;
    ZelBool remoteFocus; /* the isfocus of the received initiate or accept */
    ZelSignalingSessionListener *listener;
    /* The service's connection; the session's counted reference on it is one on the service,
       which the connection is part of. */
    ZelXmppSignalingConnection *connection;
    ZelXmppService *service;
    struct ZelJingleSessionSender *sender; /* a test's stand-in for the connection, or NULL */
    ZelAllocator *allocator;
} ZelJingleSession;

/* What sends the session's requests in place of the connection (a test seam): Send takes the
   IQ as the connection would (the IQ stays the caller's) and answers whether it went out; the
   callback, when given, is the caller's to call once with the response or NULL. */
typedef struct ZelJingleSessionSender {
    ZelBool (*Send)(struct ZelJingleSessionSender *sender, ZelXmppIq *iq, ZelXmppIqCallback callback, void *data);
} ZelJingleSessionSender;
/* Before the session's first request; NULL returns to the connection. */
void ZelJingleSessionSetSender_(ZelJingleSession *session, ZelJingleSessionSender *sender);

/* A session with one reference for the caller, and one counted reference on the service; NULL,
   nothing left behind, on failure. `contact` may be NULL. */
ZelJingleSession *ZelJingleSessionConstruct(const ZelString *sid, const ZelContact *contact, const ZelString *remoteJid,
                                            ZelXmppSignalingConnection *connection, ZelXmppService *service,
                                            ZelAllocator *allocator);
/* The session behind its signalling-session interface (NULL for an interface of another kind). */
ZelJingleSession *ZelJingleSessionFromInterface(ZelSignalingSession *session);
/* Fills the response of a Jingle request of the session's peer. */
void ZelJingleSessionProcessJingle(ZelJingleSession *session, const ZelXmppIq *request, ZelXmppIq *response);
/* Ends the session for the reason (a ZelSessionReason); a listener call only when reporting.
   Nothing happens on a session that has ended already. */
void ZelJingleSessionDoTerminate(ZelJingleSession *session, ZelInt reason, ZelBool reporting);

/* The state names of the logs ("idle" ... "terminated"; "wait local answer" ...); "?" beyond. */
const char *ZelJingleSessionStateGetString(ZelInt32 state);
const char *ZelJingleUpdateStateGetString(ZelInt32 state);

/* The service makes its Jingle sessions with this maker (data unused). */
ZelXmppServiceSession *ZelJingleSessionMake(ZelXmppService *service, const ZelString *sid, const ZelString *peerJid,
                                            const ZelContact *contact, void *data);
/* Installs ZelJingleSessionMake as the service's session maker. */
void ZelJingleSessionInstall(ZelXmppService *service);

#endif
