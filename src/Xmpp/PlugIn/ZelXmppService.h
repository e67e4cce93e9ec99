// ZelXmppService: the XMPP signalling service of one login. It owns the signalling stack and its
// one signalling connection, fills the signalling core's service table (ZelSignalingService) for
// the user object, and routes every presence, message and IQ request the connection receives:
// to the room memberships and Jingle sessions it keeps in its maps, to the application's
// listeners, or answers them itself (ping, its own disco#info, stanza errors for what it does not
// serve). Runs in one role fixed at construction: 0 client, 1 room component, 2 services
// component, 3 administration component, 4 generic component.
//
// Room memberships and Jingle sessions are objects of their own that the service reaches through
// the small tables below; the service keeps one reference per map entry. Until their makers are
// installed (ZelXmppServiceSetMembershipFactory, ZelXmppServiceSetSessionFactory) nothing makes
// one for a received stanza, and such stanzas get their stanza error or a DEBUG line.
//
// Locks: four recursive mutexes (services, memberships, sessions, listeners), never one inside
// another. Listeners are called with the listener mutex held (so clearing a listener waits for a
// running call); memberships and sessions are called outside every service mutex, holding a
// reference taken under the map's mutex.
#ifndef ZEL_XMPP_PLUGIN_XMPP_SERVICE_H
#define ZEL_XMPP_PLUGIN_XMPP_SERVICE_H

#include "Cncp/PlugIn/ZelCncpDialog.h"
#include "Os/ZelMutex.h"
#include "Os/ZelRefCounted.h"
#include "Signaling/ZelSearchManagement.h"
#include "Signaling/ZelSignalingService.h"
#include "Utils/ZelUnordered.h"
#include "Xmpp/PlugIn/ZelXmppComponentManagement.h"
#include "Xmpp/PlugIn/ZelXmppRoomService.h"
#include "Xmpp/PlugIn/ZelXmppSearchManagement.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"
#include "Xmpp/PlugIn/ZelXmppSignalingStack.h"
#include "Xsd/ZelPropsXsd.h"
#include "Xsd/ZelXmppHelloXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppVCardXsd.h"

typedef struct ZelXmppService ZelXmppService;
typedef struct ZelCncpClientMember ZelCncpClientMember;

enum {
    ZEL_XMPPSERVICEROLE_Client = 0,
    ZEL_XMPPSERVICEROLE_Room = 1,
    ZEL_XMPPSERVICEROLE_Services = 2,
    ZEL_XMPPSERVICEROLE_Administration = 3,
    ZEL_XMPPSERVICEROLE_Generic = 4,
};

/* A room membership as the service routes to it; the membership's record begins with it. */
typedef struct ZelXmppMembership ZelXmppMembership;
typedef struct ZelXmppMembershipOps {
    void (*AddReference)(ZelXmppMembership *membership);
    void (*RemoveReference)(ZelXmppMembership *membership);
    void (*ProcessPresence)(ZelXmppMembership *membership, const ZelXmppPresence *presence);
    void (*ProcessMessage)(ZelXmppMembership *membership, const ZelXmppMessage *message);
    /* A media conference or media state request of the room's component; fills the response. */
    void (*ProcessMediaRequest)(ZelXmppMembership *membership, const ZelXmppIq *request, ZelXmppIq *response);
} ZelXmppMembershipOps;
struct ZelXmppMembership {
    const ZelXmppMembershipOps *ops;
};
/* Makes the membership of a room the user was invited to: one reference for the caller, or NULL. */
typedef ZelXmppMembership *(*ZelXmppMembershipFactory)(ZelXmppService *service, const ZelString *roomJid, void *data);

/* A Jingle session as the service routes to it; the session's record begins with it. */
typedef struct ZelXmppServiceSession ZelXmppServiceSession;
typedef struct ZelXmppServiceSessionOps {
    void (*AddReference)(ZelXmppServiceSession *session);
    void (*RemoveReference)(ZelXmppServiceSession *session);
    /* The full JID of the peer the session was negotiated with. */
    const ZelString *(*GetRemoteJid)(ZelXmppServiceSession *session);
    /* Fills the response of a Jingle request of the session's peer. */
    void (*ProcessJingle)(ZelXmppServiceSession *session, const ZelXmppIq *request, ZelXmppIq *response);
    /* The service stops: the session ends and lets go of the service (no call into it after). */
    void (*Shutdown)(ZelXmppServiceSession *session);
    /* The signalling-session interface the application drives (sharing the session's references),
       or NULL for a session that has none. */
    ZelSignalingSession *(*GetInterface)(ZelXmppServiceSession *session);
} ZelXmppServiceSessionOps;
struct ZelXmppServiceSession {
    const ZelXmppServiceSessionOps *ops;
};
/* Makes a session with the id for the peer (contact may be NULL): one reference, or NULL. */
typedef ZelXmppServiceSession *(*ZelXmppSessionFactory)(ZelXmppService *service, const ZelString *sid, const ZelString *peerJid,
                                                        const ZelContact *contact, void *data);

/* Makes the conference member of a room's media over its Jingle session to the router, for the
   conference: one reference for the caller, or NULL. */
typedef struct ZelConfMembership ZelConfMembership;
typedef ZelConfMembership *(*ZelXmppConfMembershipFactory)(ZelXmppService *service, ZelSignalingSession *session,
                                                           const ZelString *reflectorJid, const ZelString *conferenceId, void *data);

/* The hello listener: an object whose first member is its table. */
typedef struct ZelXmppHelloListener ZelXmppHelloListener;
typedef struct ZelXmppHelloListenerOps {
    void (*Hello)(ZelXmppHelloListener *listener, const ZelString *sender, const ZelXmppHelloHello *hello);
} ZelXmppHelloListenerOps;
struct ZelXmppHelloListener {
    const ZelXmppHelloListenerOps *ops;
};

/* The chat listener is a ZelSignalingAuxiliaryListener: Event1(listener, (uintptr_t)const
   ZelChatMessage *, (uintptr_t)ZelBool *sendReceipt), where clearing *sendReceipt keeps the
   receipt a message asked for from being sent; Event2(listener, (uintptr_t)const ZelString
   *senderJid, (uintptr_t)(ZelUint64)messageId, 0) for a delivery receipt. The camera control
   listener gets a const ZelFeccMessage *. */

struct ZelXmppService {
    ZelRefCounted header;               /* count 1 at construction; the last release destroys */
    ZelSignalingService iface;          /* {header, table}: what the user object holds */
    ZelXmppStanzaHandler stanzaHandler; /* what the connection calls */
    ZelSignalingConnection connectionIface;
    ZelXmppSignalingConnectionListener connectionListener; /* forwards to connectionUser */
    ZelSignalingConnectionListener *connectionUser;
    ZelXmppSignalingStack stack;
    ZelXmppSignalingConnection connection;
    ZelString name; /* the identity name of the disco#info answers */
    ZelInt role;
    ZelMutex servicesMutex; /* recursive; guards the services below and the discovery state */
    ZelVector_ZelServiceInfo services;                 /* discovered, in discovery order */
    ZelVector_ZelSearchServiceInfo searchServices[3];  /* by kind: 0 users, 1 rooms, 2 messages */
    ZelBool mucServiceOverride;                        /* ZEL_XMPP_MUCSERVICE named the first entry */
    ZelComponentProperties componentProperties;        /* what hellos carry; empty until set */
    ZelVector_ZelVoidPtr servicesChanged;              /* (callback, data) pairs in registration order */
    ZelUint32 outstandingDiscovery;
    ZelBool discoveryComplete;
    ZelBool finalNotification;  /* the last notification of a walk was given (once per lifetime) */
    ZelTimer discoveryTimer;    /* ends a walk whose answers do not all come (with a timer manager) */
    ZelMutex membershipMutex; /* recursive; guards the membership map and its maker */
    ZelUnordered_ZelString__ZelVoidPtr memberships; /* bare room JID -> ZelXmppMembership, one reference each */
    ZelXmppMembershipFactory membershipFactory;
    void *membershipFactoryData;
    ZelMutex sessionMutex; /* recursive; guards the session map and its maker */
    ZelUnordered_ZelString__ZelVoidPtr sessions; /* sid -> ZelXmppServiceSession, one reference each */
    ZelXmppSessionFactory sessionFactory;
    void *sessionFactoryData;
    ZelXmppConfMembershipFactory confMembershipFactory; /* under sessionMutex */
    void *confMembershipFactoryData;
    ZelMutex listenerMutex; /* recursive; held while a listener is called */
    ZelSignalingAuxiliaryListener *chatListener;
    ZelSignalingFeccListener *feccListener;
    ZelSignalingIncomingCallListener *sessionListener;
    ZelSignalingRoomInvitationListener *invitationListener;
    ZelXmppHelloListener *helloListener;
    ZelContactManagement contactsIface; /* {table, service}: the roster, presences, own presence */
    ZelMutex contactMutex;              /* recursive; guards the contact map; never held over a listener call */
    ZelContactMap contacts;             /* keyed by bare JID */
    ZelContactManagementListener *contactListener; /* under listenerMutex */
    ZelCncpManager cncpManager;  /* the conference-control dialogs carried in IQs */
    ZelXmppCncpManager cncpTable; /* what the stack hands received commands to */
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
    ZelXmppSearchManagement searchManagement;           /* what table slot 2 hands out */
    ZelXmppComponentManagement2 componentManagement;    /* what table slot 21 hands out */
    ZelXmppRoomService roomService;                     /* the rooms of the room-component role */
};

/* `server` the login's URI, `agentAddress` and `credentials` may be NULL; `listenAddresses` (may be
   NULL or empty) the addresses on which the stack accepts streams; the timers of the stack and
   the connection run on `timerManager`. NULL, nothing left behind, on failure (a listen address
   that cannot be bound among them). */
ZelXmppService *ZelXmppServiceConstruct(const ZelUri *server, const ZelTransportAddress *agentAddress,
                                        const ZelSignalingCredentials *credentials,
                                        const ZelVector_ZelTransportAddress *listenAddresses, const char *name, ZelInt role,
                                        ZelTimerManager *timerManager, ZelAllocator *allocator);
/* The same with the local addresses of the sockets the stack dials from (their settings, such as
   the certificate authorities of "TLS", hold for the login); for "TLS", and for "WS" with a
   websocket URI, a default socket is opened where `clientSockets` names none. */
ZelXmppService *ZelXmppServiceConstructWithSockets(const ZelUri *server, const ZelTransportAddress *agentAddress,
                                                   const ZelSignalingCredentials *credentials,
                                                   const ZelVector_ZelTransportAddress *listenAddresses,
                                                   const ZelVector_ZelTransportAddress *clientSockets, const char *name, ZelInt role,
                                                   ZelTimerManager *timerManager, ZelAllocator *allocator);
void ZelXmppServiceAddReference(ZelXmppService *service);
void ZelXmppServiceRemoveReference(ZelXmppService *service);
static inline ZelSignalingService *ZelXmppServiceGetInterface(ZelXmppService *service) { return &service->iface; }
/* The resource the connection binds; before connecting. False when memory runs out. */
ZelBool ZelXmppServiceSetResource(ZelXmppService *service, const char *resource);
/* Starts the stack (its sockets and listeners). Connecting is the connection interface's Login. */
ZelBool ZelXmppServiceStart(ZelXmppService *service);
/* Stops the connection's timers and the stack, then releases every membership and ends every
   Jingle session (Shutdown, then the map's reference). */
void ZelXmppServiceStop(ZelXmppService *service);

/* A chat message with a receipt request, id printed in decimal; false for a JID that does not
   normalise or a connection that is not established. */
ZelBool ZelXmppServiceSendChatMessage(ZelXmppService *service, const ZelString *to, ZelInt64 id, const ZelString *text);

/* An outgoing Jingle session to the peer with a fresh id of 16 Base64 characters, registered in
   the session map: one reference for the caller, or NULL (no session maker installed, or the id
   taken). */
ZelXmppServiceSession *ZelXmppServiceCreateJingleSession(ZelXmppService *service, const char *peer);

/* A received session-initiate offered to the session listener: its verdict, 0 accepting the
   session and 1 to 5 refusing it; 6 without a session listener. `isFocus` is the peer's focus flag
   of the offer (the listener's table takes the session alone). */
ZelInt ZelXmppServiceNotifySessionInitiated(ZelXmppService *service, ZelSignalingSession *session, ZelBool isFocus);
/* An invitation into a room the membership has discovered, to the invitation listener: Invited
   (listener, membership, (uintptr_t)const ZelRoomProperties *, (uintptr_t)const ZelContact
   *inviter, (uintptr_t)const char *reason or 0); nothing without a listener. */
void ZelXmppServiceNotifyInvitation(ZelXmppService *service, ZelRoomMembership *membership, const ZelRoomProperties *properties,
                                    const ZelContact *inviter, const char *reason);

/* The makers of memberships and sessions for received stanzas (NULL: none is made). */
void ZelXmppServiceSetMembershipFactory(ZelXmppService *service, ZelXmppMembershipFactory factory, void *data);
void ZelXmppServiceSetSessionFactory(ZelXmppService *service, ZelXmppSessionFactory factory, void *data);

/* The maker of rooms' conference members (NULL: none is made), and what it makes: one reference
   for the caller, or NULL. */
void ZelXmppServiceSetConfMembershipFactory(ZelXmppService *service, ZelXmppConfMembershipFactory factory, void *data);
ZelConfMembership *ZelXmppServiceCreateConfMembership(ZelXmppService *service, ZelSignalingSession *session,
                                                      const ZelString *reflectorJid, const ZelString *conferenceId);

/* The membership map, keyed by the bare room JID. Find and Acquire return one reference for the
   caller; Acquire makes a missing one with the membership maker. Add takes a reference when the
   key is new; Remove erases only when the key maps to this very membership. */
ZelXmppMembership *ZelXmppServiceFindMembership(ZelXmppService *service, const ZelString *roomJid);
ZelXmppMembership *ZelXmppServiceAcquireMembership(ZelXmppService *service, const ZelString *roomJid);
ZelBool ZelXmppServiceAddMembership(ZelXmppService *service, ZelXmppMembership *membership, const ZelString *roomJid);
void ZelXmppServiceRemoveMembership(ZelXmppService *service, ZelXmppMembership *membership, const ZelString *roomJid);
/* The session map: Add is false (nothing taken) when the sid is taken already. */
ZelBool ZelXmppServiceAddJingleSession(ZelXmppService *service, ZelXmppServiceSession *session, const ZelString *sid);
ZelXmppServiceSession *ZelXmppServiceFindJingleSession(ZelXmppService *service, const ZelString *sid);
void ZelXmppServiceRemoveJingleSession(ZelXmppService *service, const ZelString *sid);

/* Identity bits of a discovered service: 0 ("conference", "text"), 1 a multi-user conference
   service (("conference", "multimedia") or ("tesmo", "muc")), 2 user directory, 3 room
   directory, 4 message archive, 5 administration component, 6 services component. */
#define ZEL_XMPPSERVICE_IDENTITY_Muc 1u
#define ZEL_XMPPSERVICE_IDENTITY_Services 6u
/* Feature bits: room history, unique room names (muc#unique), receipts, message cursors. */
#define ZEL_XMPPSERVICE_FEATURE_History 0u
#define ZEL_XMPPSERVICE_FEATURE_UniqueRoomNames 1u
#define ZEL_XMPPSERVICE_FEATURE_Receipts 2u
#define ZEL_XMPPSERVICE_FEATURE_Cursors 3u
/* How long a discovery walk may take, in nanoseconds. */
#define ZEL_XMPPSERVICE_DISCOVERY_TIMEOUT 10000000000LL
/* The environment variable naming the room service to use before any discovered one. */
#define ZEL_XMPP_MUCSERVICE_VARIABLE "ZEL_XMPP_MUCSERVICE"

/* Discovered services (the discovery walk adds them). An entry of a name already listed has its
   bits added in place; with a room service named by ZEL_XMPP_MUCSERVICE, which stays first,
   services with the room identity go right behind it, others at the end. False when memory runs
   out. */
ZelBool ZelXmppServiceAddService(ZelXmppService *service, const ZelServiceInfo *info);
/* Contacts (the roster of the login, its pushes and the contacts' presences). Construct and
   Destruct are the service's own; GetRoster is sent at every login in the client role. */
/* The conference-control registry: constructed with the service, attached to its stack; the
   detach and destruction come after the stack has stopped. */
ZelBool ZelXmppServiceCncpConstruct(ZelXmppService *service);
void ZelXmppServiceCncpDestruct(ZelXmppService *service);
/* The service's own maker of rooms' conference members (installed at construction): a client
   member of the conference whose commands go in IQs to the router's JID, behind the room's
   table. */
ZelConfMembership *ZelXmppServiceMakeCncpConfMembership(ZelXmppService *service, ZelSignalingSession *session,
                                                        const ZelString *reflectorJid, const ZelString *conferenceId, void *data);
/* A client member of the conference at the peer JID over the session (meshId NULL for none),
   registered in the service's registry: one reference for the caller, or NULL. */
ZelCncpClientMember *ZelXmppServiceCreateCncpClientMember(ZelXmppService *service, ZelSignalingSession *session, const char *peerJid,
                                                          const char *conference, const char *meshId);
/* What the service's "create subscription" slot takes beside the peer JID: its first argument
   points at this record (the package and the resources to subscribe to, NULL for none), its
   second is the ZelCncpSubscriptionListener. */
typedef struct ZelXmppServiceSubscriptionArguments {
    const char *package;
    const ZelVector_ZelString *resources;
} ZelXmppServiceSubscriptionArguments;
/* A package subscription (ZelCncpSubscription) to the peer JID, its commands in IQs, registered
   in the service's registry: one reference for the caller, or NULL (no JID, no package). */
struct ZelCncpSubscription *ZelXmppServiceCreateCncpSubscription(ZelXmppService *service, const char *peerJid, const char *package,
                                                                 const ZelVector_ZelString *resources,
                                                                 struct ZelCncpSubscriptionListener *listener);
/* A conference dialog (ZelCncpConferenceDialog) with the peer JID, the same way. */
struct ZelCncpConferenceDialog *ZelXmppServiceCreateCncpConferenceDialog(ZelXmppService *service, const ZelString *peerJid,
                                                                         struct ZelCncpConferenceDialogListener *listener);
/* Reads the names, photo (a data URI for inline data), telephone numbers and e-mail addresses
   of a vCard into the contact; false when it holds none of them. */
ZelBool ZelXmppServiceContactsReadVCard(ZelContact *contact, const ZelXmppVCard *vcard);
/* The contact management's contact of the JID's bare form copied into out (constructed by the
   call), or NULL when unknown. */
ZelContact *ZelXmppServiceFindContact(ZelXmppService *service, ZelContact *out, const ZelString *jid);
ZelBool ZelXmppServiceContactsConstruct(ZelXmppService *service);
void ZelXmppServiceContactsDestruct(ZelXmppService *service);
void ZelXmppServiceContactsGetRoster(ZelXmppService *service);
/* A roster "set" from the user's own server: removals reach the listener's ContactRemoved,
   everything else ContactUpdated. */
void ZelXmppServiceContactsProcessRosterPush(ZelXmppService *service, const ZelXmppIq *request);
/* A presence of a contact (not of a room): subscriptions and the sending resource's presence. */
void ZelXmppServiceContactsProcessPresence(ZelXmppService *service, const ZelXmppPresence *presence);
/* The own presence: `state` a contact presence state (0 sends "unavailable"), `status` may be
   NULL. 1 when it went out. */
ZelInt ZelXmppServiceContactsSetOwnPresence(ZelXmppService *service, ZelInt state, const ZelString *status);

/* Appends a search service of kind 0 (users), 1 (rooms) or 2 (messages). */
ZelBool ZelXmppServiceAddSearchService(ZelXmppService *service, ZelUint kind, const ZelSearchServiceInfo *info);
/* The discovered service of that name, or NULL; the caller holds servicesMutex while it uses it. */
ZelServiceInfo *ZelXmppServiceFindServiceInfo(ZelXmppService *service, const char *name);
/* Whether the discovered service of that name has the feature bit (false for an unknown name or a
   bit beyond its words). */
ZelBool ZelXmppServiceHasFeature(ZelXmppService *service, const char *name, ZelUint bit);
/* Copies into `out` the first discovered service with the room identity, else the server's
   domain; the first entry of the search list of its kind, else the domain. False when memory runs
   out. */
ZelBool ZelXmppServiceGetMucService(ZelXmppService *service, ZelString *out);
ZelBool ZelXmppServiceGetUserSearchService(ZelXmppService *service, ZelString *out);
ZelBool ZelXmppServiceGetRoomSearchService(ZelXmppService *service, ZelString *out);
ZelBool ZelXmppServiceGetMessageSearchService(ZelXmppService *service, ZelString *out);

/* What the services-changed callbacks are called with (table slots 24 and 25 register them as
   void pointers); added or removed may be NULL. Discovery gives each service it files in a
   vector of one, "more" true while the walk goes on, and ends every walk with one call without a
   vector and "more" false. */
typedef ZelSignalingServicesChangedCallback ZelXmppServicesChangedCallback;
/* Calls every registered callback in registration order, no service mutex held (a callback may
   register or remove callbacks; the calls of this round are those registered when it began). */
void ZelXmppServiceNotifyServicesChanged(ZelXmppService *service, const ZelVector_ZelServiceInfo *added,
                                         const ZelVector_ZelServiceInfo *removed, ZelBool more);
/* The same with one record. */
void ZelXmppServiceNotifyServicesChangedOne(ZelXmppService *service, const ZelServiceInfo *info, ZelBool more);
/* Registers a callback (a pair already registered stays as it is). Once a service is known or a
   walk is complete, the callback is called at once with copies of every known service (NULL for
   none) and "more" = not complete. */
void ZelXmppServiceAddServicesChangedCallback(ZelXmppService *service, void *callback, void *data);

/* ---- Discovery (every time the session comes up) ---- */
/* A walk from the server's domain: disco#info there, disco#items of whatever offers them, and
   disco#info of every item without a node. */
void ZelXmppServiceStartDiscovery(ZelXmppService *service);
/* A hello to `to` ("set", no answer awaited) with the component properties and the role's name:
   "client", "muc", "svcs", "admin", "other". */
void ZelXmppServiceSendHello(ZelXmppService *service, const ZelString *to);
/* A disco#info query to the entity, counted (never to the own full JID). */
void ZelXmppServiceDiscoverInfo(ZelXmppService *service, const ZelString *jid);
/* Counts one request of the walk as answered; the last one completes the walk. */
void ZelXmppServiceDecrementDiscoCount(ZelXmppService *service);
/* The walk's timer: what still waits for a search form is dropped, and the walk completes. */
ZelBool ZelXmppServiceOnDiscoveryTimeout(ZelTimer *timer, void *data);
/* A disco#info or disco#items answer taken as the answer to a request of the walk (counted and
   counted down again), whatever asked for it: how the fuzz target reaches the two handlers. */
void ZelXmppServiceTakeDiscoInfoResult(ZelXmppService *service, const ZelXmppIq *response);
void ZelXmppServiceTakeDiscoItemsResult(ZelXmppService *service, const ZelXmppIq *response);

/* A room listener's result code as an error of the response: 1 service-unavailable, 2
   item-not-found, 3 unexpected-request, 4 not-authorized (type "auth"), 5 not-acceptable, other
   non-zero codes feature-not-implemented; type "cancel" but for 4. 0 leaves the response. */
void ZelXmppServiceSetResultError(ZelXmppService *service, ZelXmppIq *response, ZelInt code);
/* 16 lower-case hexadecimal digits of eight random bytes. */
ZelBool ZelXmppMakeRandomId(ZelString *string);

/* ---- The stanza handler (what the connection calls) ---- */
void ZelXmppServiceOnConnected(ZelXmppStanzaHandler *handler);
void ZelXmppServiceOnPresence(ZelXmppStanzaHandler *handler, const ZelXmppPresence *presence);
void ZelXmppServiceOnMessage(ZelXmppStanzaHandler *handler, const ZelXmppMessage *message);
void ZelXmppServiceOnRequest(ZelXmppStanzaHandler *handler, const ZelXmppIq *request, ZelXmppIq *response);

/* The service's own disco#info answer for its role, as the response's content (or its error). */
void ZelXmppServiceDescribeSelf(ZelXmppService *service, const ZelXmppIq *request, ZelXmppIq *response);

#endif
