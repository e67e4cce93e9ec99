// ZelXmppSignalingConnection: the one XMPP stream of a user (a client stream) or of a component
// (XEP-0114, when the identity has no node). It opens the stream on a remote of the signalling
// stack, negotiates STARTTLS and SASL, binds a resource, then keeps the stream alive with
// whitespace, pings and a watchdog on the given timer manager. Everything else of the plug-in
// sends its stanzas through it and receives presences, messages and requests through the stanza
// handler given at construction.
//
// A client stream goes on only over TLS and after SASL, whatever the server's features offer:
// features without STARTTLS on a plain stream end the connect with result 10, no resource is
// bound before SASL has succeeded, and no SASL mechanism (ANONYMOUS included) is used on a plain
// stream. A component handshake goes only over a secure transport or on loopback. A test
// setting (allowPlainOnLoopback) lifts these for a server on the loopback address.
#ifndef ZEL_XMPP_PLUGIN_XMPP_SIGNALING_CONNECTION_H
#define ZEL_XMPP_PLUGIN_XMPP_SIGNALING_CONNECTION_H

#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "ProtocolStack/ZelRemoteEntity.h"
#include "Signaling/ZelContact.h"
#include "Utils/ZelUri.h"
#include "Web/ZelHttpClient.h"
#include "Xmpp/PlugIn/ZelXmppSignalingStack.h"
#include "Xsd/ZelXmppStanzasXsd.h"

typedef struct ZelXmppSignalingConnection ZelXmppSignalingConnection;

/* Connect results (listener slot 1). */
enum {
    ZEL_XMPPCONNECT_Established = 0,
    ZEL_XMPPCONNECT_ConnectFailed = 1, /* never connected: refused, unreachable, or TLS refused */
    ZEL_XMPPCONNECT_TransportLost = 2,
    ZEL_XMPPCONNECT_ServerClosed = 5,
    ZEL_XMPPCONNECT_AccountDisabled = 6,
    ZEL_XMPPCONNECT_NotAuthorized = 7,
    ZEL_XMPPCONNECT_SaslFailed = 8,
    ZEL_XMPPCONNECT_Disconnected = 9,
    ZEL_XMPPCONNECT_Failed = 10,
};
/* Disconnected codes (listener slot 2). */
enum { ZEL_XMPPDISCONNECT_Local = 0, ZEL_XMPPDISCONNECT_TransportLost = 1, ZEL_XMPPDISCONNECT_ServerClosed = 4 };

/* States. */
enum {
    ZEL_XMPPCONNECTION_Idle = 0,
    ZEL_XMPPCONNECTION_Resolving = 1,
    ZEL_XMPPCONNECTION_Negotiating = 2,
    ZEL_XMPPCONNECTION_Established = 3,
    ZEL_XMPPCONNECTION_ClosingNegotiating = 4,
    ZEL_XMPPCONNECTION_ClosingEstablished = 5,
    ZEL_XMPPCONNECTION_ClosedByServer = 6,
};

typedef struct ZelXmppSignalingConnectionListener ZelXmppSignalingConnectionListener;
typedef struct ZelXmppSignalingConnectionListenerOps {
    void (*ConnectResult)(ZelXmppSignalingConnectionListener *listener, ZelXmppSignalingConnection *connection, ZelInt code);
    void (*Disconnected)(ZelXmppSignalingConnectionListener *listener, ZelXmppSignalingConnection *connection, ZelInt code);
    void (*CredentialsUpdated)(ZelXmppSignalingConnectionListener *listener, ZelXmppSignalingConnection *connection,
                               const ZelSignalingCredentials *credentials);
    void (*WatchdogExpired)(ZelXmppSignalingConnectionListener *listener, ZelXmppSignalingConnection *connection);
} ZelXmppSignalingConnectionListenerOps;
struct ZelXmppSignalingConnectionListener {
    const ZelXmppSignalingConnectionListenerOps *ops;
};

typedef struct ZelXmppStanzaHandler ZelXmppStanzaHandler;
typedef struct ZelXmppStanzaHandlerOps {
    void (*SessionEstablished)(ZelXmppStanzaHandler *handler);
    void (*PresenceReceived)(ZelXmppStanzaHandler *handler, const ZelXmppPresence *presence);
    void (*MessageReceived)(ZelXmppStanzaHandler *handler, const ZelXmppMessage *message);
    /* Fills the prepared response (type "result"; an error set on it answers "error"). */
    void (*RequestReceived)(ZelXmppStanzaHandler *handler, const ZelXmppIq *request, ZelXmppIq *response);
} ZelXmppStanzaHandlerOps;
struct ZelXmppStanzaHandler {
    const ZelXmppStanzaHandlerOps *ops;
};

/* The reference count of the object the connection is embedded in; may be NULL. */
typedef struct ZelXmppSignalingConnectionOwner {
    void (*AddReference)(void *data);
    void (*RemoveReference)(void *data);
    void *data;
    /* Optional: a reference only while the owner is still alive (false once its last one went),
       for the streams that find the connection through its remote. */
    ZelBool (*TryAddReference)(void *data);
} ZelXmppSignalingConnectionOwner;

typedef struct ZelXmppSignalingConnectionOps {
    void (*SetListener)(ZelXmppSignalingConnection *connection, ZelXmppSignalingConnectionListener *listener);
    ZelInt (*Connect)(ZelXmppSignalingConnection *connection);
    ZelInt (*Disconnect)(ZelXmppSignalingConnection *connection);
    const ZelString *(*GetLocalJid)(ZelXmppSignalingConnection *connection);
    ZelBool (*IsSecure)(ZelXmppSignalingConnection *connection);
} ZelXmppSignalingConnectionOps;

/* Keep-alive periods, in nanoseconds. */
#define ZEL_XMPPCONNECTION_KEEPALIVE_PERIOD ((ZelTime)300 * 1000000000)
#define ZEL_XMPPCONNECTION_PING_PERIOD ((ZelTime)14 * 1000000000)
#define ZEL_XMPPCONNECTION_WATCHDOG_PERIOD ((ZelTime)60 * 1000000000)

struct ZelXmppSignalingConnection {
    ZelXmppSignalingConnectionOwner owner;
    const ZelXmppSignalingConnectionOps *ops;
    ZelMutex stateMutex;    /* recursive */
    ZelMutex listenerMutex; /* recursive; held while the listener is called */
    ZelSignalingCredentials credentials;
    const char *mechanism; /* NULL or one of the mechanism name constants */
    ZelString domain;
    ZelBool component;
    ZelString resource;
    ZelString ownJid;
    ZelXmppSignalingStack *stack;
    ZelRemoteEntity *remote;
    ZelBool framing;
    ZelBool hostMeta;
    ZelHttpClient httpClient; /* host-meta mode: over the "TLS" transport */
    ZelUri hostMetaUri;       /* host-meta mode: the document's URI */
    void *hostMetaExchange;   /* host-meta mode: the one request in flight, NULL when none (under stateMutex) */
    ZelTimer keepAliveTimer;
    ZelTimer pingTimer;
    ZelTimer watchdogTimer;
    ZelBool pingAnswered;
    ZelString scramClientFirst;
    ZelString scramServerSignature;
    ZelInt32 state;
    ZelBool leaving; /* a close was asked since the last connect (under stateMutex) */
    ZelXmppSignalingConnectionListener *listener;
    ZelXmppStanzaHandler *stanzaHandler;
    ZelUint8 idKey[ZEL_XMPPPROTOCOL_ID_KEY_SIZE]; /* keys the tags of the IQ ids this side sends */
    ZelBool allowPlainOnLoopback;                 /* test setting: credentials may go in the clear to 127.0.0.1/::1 */
    ZelBool tlsStarting;                          /* proceed received, the TLS stream's features not yet */
    ZelBool neverConnected;                       /* the transport's connect failed (next loss only) */
    /* Why the last connect failed on this side, for the program: 0 none or another, 1 the
       transport never connected, 2 the TLS handshake failed (the server's certificate above all). */
    ZelInt32 connectFailure;
    ZelBool tlsSwitch;                            /* STARTTLS sent, the TLS stream's features not yet (under stateMutex) */
    ZelBool serverVerified;                       /* DIGEST-MD5: the server proved it knows the password */
    ZelBool uriOnLoopback;                        /* the URI's host is a loopback address literal */
    ZelBool authenticated;                        /* SASL succeeded on this login: binding may follow */
    ZelBool handshakeSent;                        /* component: this login's handshake went out, its answer may come */
    ZelAllocator *allocator;
    /* The streams' calls into the connection that found it through its remote (HoldOwner to
       ReleaseOwner): the destruction, once the remote names it no more, waits for them. */
    ZelMutex calloutMutex;
    ZelCondition calloutsDone;
    ZelInt32 callouts;
};

/* NULL, everything built so far destroyed, on failure (among them: a component domain without a
   dot, an empty domain, no remote). `owner` and `credentials` may be NULL. */
ZelXmppSignalingConnection *ZelXmppSignalingConnectionConstruct(ZelXmppSignalingConnection *connection,
                                                                ZelXmppStanzaHandler *stanzaHandler,
                                                                const ZelXmppSignalingConnectionOwner *owner,
                                                                ZelXmppSignalingStack *stack, const ZelUri *uri,
                                                                const ZelTransportAddress *address,
                                                                const ZelSignalingCredentials *credentials,
                                                                ZelTimerManager *timerManager, ZelAllocator *allocator);
void ZelXmppSignalingConnectionDestruct(ZelXmppSignalingConnection *connection);
void ZelXmppSignalingConnectionStopTimers(ZelXmppSignalingConnection *connection);
/* The resource to bind ("" lets the server choose); before connecting. */
ZelBool ZelXmppSignalingConnectionSetResource(ZelXmppSignalingConnection *connection, const char *resource);

void ZelXmppSignalingConnectionSetListener(ZelXmppSignalingConnection *connection, ZelXmppSignalingConnectionListener *listener);
/* 0 connecting, 1 not idle, 4 the host-meta request could not be started, 5 the stream could
   not be opened (no connection took its header). */
ZelInt ZelXmppSignalingConnectionConnect(ZelXmppSignalingConnection *connection);
/* 1 closing a stream under negotiation, 0 closing an established one, 2 nothing to close, 3 an
   established stream whose close could not be sent (no answer will come: the caller ends it). */
ZelInt ZelXmppSignalingConnectionDisconnect(ZelXmppSignalingConnection *connection);
/* The bound JID while established, else NULL. */
const ZelString *ZelXmppSignalingConnectionGetLocalJid(ZelXmppSignalingConnection *connection);
ZelBool ZelXmppSignalingConnectionIsSecure(ZelXmppSignalingConnection *connection);

/* (transaction, response IQ or NULL on a time-out, data). */
typedef void (*ZelXmppIqCallback)(ZelTransaction *transaction, const ZelXmppIq *response, void *data);
/* Only while established; NULL (nothing sent) otherwise. "from" defaults to the own JID. */
/* True from a close's request (a logout) until the next connect: a request of the login that can
   no longer go out, or whose answer the close cut off, is cancelled with the login, not failed. */
ZelBool ZelXmppSignalingConnectionIsLeaving(ZelXmppSignalingConnection *connection);
ZelTransaction *ZelXmppSignalingConnectionSendIq(ZelXmppSignalingConnection *connection, ZelXmppIq *iq, ZelXmppIqCallback callback,
                                                 void *data);
ZelBool ZelXmppSignalingConnectionSendIqResponse(ZelXmppSignalingConnection *connection, ZelXmppIq *response,
                                                 ZelTransaction *transaction);
ZelInt ZelXmppSignalingConnectionSendPresence(ZelXmppSignalingConnection *connection, ZelXmppPresence *presence);
ZelInt ZelXmppSignalingConnectionSendMessage(ZelXmppSignalingConnection *connection, ZelXmppMessage *message);

/* The answer to the token query sent once the resource is bound (data: the connection, whose
   owner is held until this has run): a result holding the token items hands the listener new
   credentials for the login's user, first the access token (kind 3), then the refresh token
   (kind 2), each when present. An error, a time-out or other content is ignored. */
void ZelXmppServiceOnTokenAuthResult(ZelTransaction *transaction, const ZelXmppIq *response, void *data);

/* The stream's opening as this connection sends it (header or RFC 7395 open). */
ZelBool ZelXmppSignalingConnectionBuildStreamHeader(ZelXmppSignalingConnection *connection, ZelString *out);

/* The host-meta answer (the HTTP client's callback). */
void ZelXmppSignalingConnectionOnHostMetaResponse(ZelHttpClient *client, ZelHttpRequest *request, ZelHttpResponse *response,
                                                  ZelHttpClientHandle handle, void *data);

/* ---- Called by the stack's streams (the stream protocol) ---- */
/* The owner's reference, held by a stream around every element it hands to the connection. */
/* A stream's call into the connection its remote names (called under the remote's mutex): false,
   nothing held, when the owner is going. */
ZelBool ZelXmppSignalingConnectionHoldOwner(ZelXmppSignalingConnection *connection);
void ZelXmppSignalingConnectionReleaseOwner(ZelXmppSignalingConnection *connection);
void ZelXmppSignalingConnectionOnStreamHeader(ZelXmppSignalingConnection *connection, const ZelString *id);
void ZelXmppSignalingConnectionOnStreamClosed(ZelXmppSignalingConnection *connection);
void ZelXmppSignalingConnectionOnConnectionLost(ZelXmppSignalingConnection *connection);
/* Called before OnConnectionLost when the transport connection never connected: the loss then
   ends the connect with result 1. */
void ZelXmppSignalingConnectionOnConnectFailed(ZelXmppSignalingConnection *connection);
void ZelXmppSignalingConnectionProcessFeatures(ZelXmppSignalingConnection *connection, const void *features);
/* After the stream layer has reset its parser; `secured` tells whether the transport took TLS. */
void ZelXmppSignalingConnectionOnTlsProceed(ZelXmppSignalingConnection *connection, ZelBool secured);
void ZelXmppSignalingConnectionOnTlsFailure(ZelXmppSignalingConnection *connection);
void ZelXmppSignalingConnectionProcessSaslChallenge(ZelXmppSignalingConnection *connection, const ZelString *challenge);
void ZelXmppSignalingConnectionProcessSaslSuccess(ZelXmppSignalingConnection *connection, const ZelString *success);
void ZelXmppSignalingConnectionProcessSaslFailure(ZelXmppSignalingConnection *connection, const void *failure);
void ZelXmppSignalingConnectionProcessComponentHandshake(ZelXmppSignalingConnection *connection);
void ZelXmppSignalingConnectionOnPresence(ZelXmppSignalingConnection *connection, const ZelXmppPresence *presence);
void ZelXmppSignalingConnectionOnMessage(ZelXmppSignalingConnection *connection, const ZelXmppMessage *message);
void ZelXmppSignalingConnectionOnRequest(ZelXmppSignalingConnection *connection, const ZelXmppIq *request, ZelXmppIq *response);
/* Whether a received IQ response may answer the request its id names: the id's tag must be the
   one this connection gave that request, and the sender the request's "to" (or, for a request
   without "to", none, the own JIDs or the domain). */
ZelBool ZelXmppSignalingConnectionAcceptsResponse(ZelXmppSignalingConnection *connection, const ZelXmppIq *response);

/* Stanza errors: the condition of the stanza-error choice with that index (NULL for 5, 15 and
   others), and an error of that condition and type (0 auth, 1 cancel, 2 continue, 3 modify,
   4 wait) set on an IQ. */
ZelXmppStanzaError *ZelXmppSetIqError(ZelXmppIq *iq, ZelUint index, ZelUint type, ZelAllocator *allocator);

#endif
