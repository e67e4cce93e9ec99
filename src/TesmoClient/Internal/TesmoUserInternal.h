// The user's record and the calls that the endpoint, rooms and calls make on it. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_USER_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_USER_INTERNAL_H

#include <atomic>

#include "Client/ZelLocalSource.h"
#include "Client/ZelRemoteParticipant.h"
#include "Client/ZelUser.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Signaling/ZelComponentManagement.h"
#include "Signaling/ZelContact.h"
#include "Signaling/ZelSearchManagement.h"
#include "Signaling/ZelSignalingService.h"
#include "Signaling/ZelService.h"
#include "Client/ZelRoom.h"
#include "TesmoClient/TesmoRoom.h"
#include "TesmoClient/Internal/TesmoLatencyTest.h"
#include "Utils/ZelUri.h"
#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Internal/TesmoLastError.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "TesmoClient/Internal/TesmoUserHandle.h"
#include "TesmoClient/TesmoUser.h"
#include "TesmoClient/TesmoUserRoster.h"
#include "TesmoClient/TesmoUserSearch.h"
#include "Transport/ZelNetworkInterface.h"

struct TesmoUserContactSlots {
    TesmoUserOnUpdateSelf onUpdateSelf;
    TesmoUserOnUpdateRosterContact onUpdateRosterContact;
    TesmoUserOnRemoveRosterContact onRemoveRosterContact;
};
struct TesmoUserCallSlots {
    TesmoUserOnCallCreatedByInvite onCallCreatedByInvite;
};
struct TesmoUserRoomSlots {
    TesmoUserOnRoomCreatedByInvite onRoomCreatedByInvite;
};

/* The members that exist so far, in their order; the login and search callbacks, the signalling
   services and their component properties, the provisional rooms and the latency test come with
   the login, search and room-creation parts that use them. */
/* The user's listener on its service's component management: it hears of components without
   acting on them (the services-changed callback is how the user follows them). */
struct TesmoUserComponentListener {
    ZelComponentManagementListener base;
    struct TesmoUserImpl *user;
};

/* The user has two kinds of handle over one record. The application's (TesmoUserConstruct and
   its copies) hold one handle of the record's own (applicationHold) between them; the last of
   them to go ends the user: its calls and rooms and its pending creations. The
   record's own handles (its weak self, what its calls and rooms hold, what the library lends to
   callbacks) keep it whole until the last of them goes, which destroys it. So a call the
   application keeps no longer keeps its user signed in, nor a released user's end waits for it. */
struct TesmoUserImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelSharedPtr applicationHold; /* strong, of the record's own: empty once the user ended */
    TesmoEndpoint endpoint; /* strong */
    ZelAllocator *allocator;
    void *userData;
    tesmo::ListenerGroup<TesmoUserContactSlots> contactListeners;
    tesmo::ListenerGroup<TesmoUserCallSlots> callListeners;
    tesmo::ListenerGroup<TesmoUserRoomSlots> roomListeners;
    ZelSharedPtr transportSet; /* strong: the library-wide set */
    TesmoTlsSettings signalingTlsSettings; /* both option flags set */
    TesmoTlsSettings mediaTlsSettings;     /* both option flags clear */
    std::atomic<bool> secure;              /* set by each completed login; SRTP for media when set */
    SrtpPlugIn srtpPlugIn;
    ZelString signalingKind; /* "soap", "xmpp" or empty */
    ZelString userId;
    ZelString host;
    ZelInt port;
    ZelUser clientUser;
    ZelBool clientUserPresent;
    ZelMutex clientUserMutex; /* recursive: calls into the client user */
    ZelMutex registryMutex;   /* recursive: the room and call maps */
    ZelUnordered_ZelString__TesmoWeakObject calls;
    ZelUnordered_ZelString__TesmoWeakObject rooms;
    ZelMutex contactsMutex; /* recursive */
    TesmoContactMap contacts;
    std::atomic<ZelInt32> loginState; /* TesmoUserState */
    ZelBool tenantLogin;
    ZelString applicationName; /* "Default App Name v1" */
    ZelString webProxyAddress, webProxyUserName, webProxyPassword;
    /* The callbacks of the current login, replaced by the next and cleared when it fails or a
       logout completes. Written and read on several threads, hence atomic words. */
    std::atomic<TesmoUserOnLoginComplete> onLoginComplete;
    std::atomic<TesmoUserOnLoggedOut> onLoggedOut;
    std::atomic<TesmoUserOnConnectionStatusChanged> onConnectionStatusChanged;
    std::atomic<TesmoUserOnTokenReceived> onTokenReceived;
    std::atomic<TesmoUserOnWebProxyCredentialsRequest> onWebProxyCredentialsRequest;
    /* The held signalling service (one use reference), or NULL; under the service mutex. */
    ZelMutex serviceMutex; /* recursive */
    ZelSignalingService *service;
    ZelBool portalFlag;
    ZelBool xmppServiceHeld;
    /* A service whose stop could not be handed to the work thread (no memory): the user's end
       stopped it on its own thread, or a login's or logout's stop left it to the end (it may be
       inside the service's own report); stopped if it is not yet and let go at the end of the
       destruction, once neither the client user nor a report uses it; under the service mutex. */
    ZelSignalingService *stoppedService;
    ZelBool stoppedServiceXmpp;
    ZelBool stoppedServiceRunning; /* not stopped yet */
    /* The XMPP service the user's end stopped on the work thread, kept there for its last release
       at the end of the destruction, once the client calls and the client user have let it go;
       written by the stop before its arrival at the finish, read after both arrivals. */
    ZelSignalingService *endedService;
    TesmoLatencyTest latencyTest; /* owned: this user is its owner */
    /* Room creation: the pending rooms by creation key and the creations asked for before the
       room service was known (ids and keys, in order); under the pending mutex. */
    ZelMutex pendingMutex; /* recursive */
    ZelUnordered_ZelString__TesmoObjectHandle pendingRooms;
    ZelVector_ZelString provisionalIds, provisionalKeys;
    std::atomic<bool> roomServiceAvailable;
    /* Discovery of this login ended without naming a room service: a creation by id has nowhere
       to go and is refused (by full address it goes to the service the address names). */
    std::atomic<bool> roomServiceMissing;
    std::atomic<TesmoUserOnRoomCreated> onRoomCreated; /* the last creation's */
    /* Where the user is, in whole arc-minutes, for the component properties each service gets;
       under the service mutex. */
    ZelBool locationSet;
    ZelInt32 latitudeMinutes, longitudeMinutes;
    /* The pool the user's media should come from, for the same properties; under the service
       mutex. */
    ZelString poolId;
    ZelBool poolIdSet;
    TesmoUserComponentListener componentListener;
    /* The search and contact look-up callbacks, one slot per kind; each request replaces its
       slot, so an answer still in flight goes to the latest request's callback. */
    std::atomic<TesmoUserOnUserSearchResults> onUserSearchResults;
    std::atomic<TesmoUserOnRoomSearchResults> onRoomSearchResults;
    std::atomic<TesmoUserOnRecentRoomResults> onRecentRoomResults;
    std::atomic<TesmoUserOnFavoriteRoomResults> onFavoriteRoomResults;
    std::atomic<TesmoUserOnGetContactResult> onGetContactResult;
    /* The login's time limit, armed at every start: a login that has not completed by then ends
       with ConnectionTimeout. Logins are counted (under the service mutex), so that a limit
       armed for one login never ends a later one. */
    ZelTimer loginTimer;
    ZelUint32 loginGeneration; /* under the service mutex */
    ZelUint32 timedGeneration; /* the login the armed limit is for; under the service mutex */
    /* Why the latest failed call or login failed (TesmoUserGetLastError). */
    TesmoLastError lastError;
};

/* The signalling service's report of changed services (its data the user's weak self; `more`
   true while the service's discovery goes on), in the form the XMPP service calls: the first
   room service named makes the queued room creations go out. */
void TesmoUserServicesChangedCallback(ZelSignalingService *service, const ZelVector_ZelServiceInfo *added,
                                      const ZelVector_ZelServiceInfo *removed, ZelBool more, void *userReference);
/* Hands a room's statistics text to the conference as application data under the name; false
   when the service offers no such interface (none does yet). */
ZelBool TesmoUserSendRoomStatistics(TesmoUser *user, const ZelReflectorInfo *reflector, const char *name, const char *text);
/* Lets go of the rooms whose creation is still pending (each holds the user) and of the queued
   creations: at logout, a failed login and termination. */
void TesmoUserDropPendingRooms_(TesmoUserImpl *u);
/* The client user's room-created entry: the pending room under its key is reported. */
void TesmoUserRoomCreatedCallback(ZelUser *clientUser, ZelRoom *clientRoom, ZelInt result, uintptr_t userReference);

/* A room search's records as room records appended to rooms, and its status as the result:
   0 OK, 1 NoRecords, 2 MiscLocalError, 3 MiscRemoteError, 4 NoResponse (no search result:
   MiscLocalError); logged under the caller's name. Records without an id are skipped, and so is
   a record that cannot be built for want of memory. */
void AppendRoomInfoFromSearchResults(TesmoUserSearchResult *result, TesmoUser *user, ZelVector_TesmoRoomInfo *rooms,
                                     const ZelSearchResult *search, const char *caller);
/* The search for a conversation room calls back here (its data the query's context). */
void TesmoUserRoomConstructQueryCallback(const ZelAdvancedSearchQuery *query, const ZelSearchResult *result, void *data);
/* An ISO 8601 time in ns since 1970, or 0x7FFFFFFFFFFFFFFF when it cannot be read. */
ZelInt64 TesmoUserSearchTime_(const ZelString *text);

/* The user's identity, service kind, host and port, and the statistics of each of its rooms that
   is still alive; true. */
ZelBool TesmoUserGetStats(TesmoUser *user, TesmoUserStats *stats);

/* The location for the user's component properties: stored, and given to the service when one
   is held. */
void TesmoUserSetLocation(TesmoUser *user, ZelInt32 latitudeMinutes, ZelInt32 longitudeMinutes);
/* The pool for the user's component properties (NULL counts as empty): stored, and given to the
   service when one is held. */
void TesmoUserSetPoolId(TesmoUser *user, const char *poolId);
/* Hands the service the user's component properties (its location and pool when known). */
void TesmoUserGiveComponentProperties_(TesmoUserImpl *u, ZelSignalingService *service);

/* Stops the held XMPP (portal) service on the endpoint's work thread and forgets it: kind, host
   and user id emptied. Nothing when none is held. */
void TesmoUserStopXmppService_(TesmoUser *user);
void TesmoUserStopPortalService_(TesmoUser *user);
/* The same on the record (its destruction, when no handle reaches it any more). */
void TesmoUserStopServiceOf_(TesmoUserImpl *u);
/* The client user's room-invitation entry: a room around the invitation's client room, typed from
   the invitation's room properties (a conversation's members its owners), offered to the room
   listener; properties, inviter and message are the client's words. */
void TesmoUserInviteToRoomCallback(ZelUser *clientUser, const void *clientRoom, uintptr_t properties, uintptr_t inviter, uintptr_t message,
                                   uintptr_t userReference);
/* The same for the user's teardown: true when a service was held, and then run(object,
   allocator) follows both the service's stop (which ends its call sessions) and the caller's
   TesmoUserStopArrive_(arrival), before the service's last release (an XMPP service's comes at
   the destruction's end: TesmoUserReleaseEndedService_); false, run not taken and
   arrival untouched, when none was held or the stop could not be handed over (then the service
   is stopped already, and TesmoUserReleaseStoppedService_ lets it go). */
ZelBool TesmoUserStopServiceThen_(TesmoUserImpl *u, void (*run)(void *object, ZelAllocator *allocator), void *object,
                                  ZelAllocator *allocator, ZelSharedPtr *arrival);
void TesmoUserStopArrive_(ZelSharedPtr *arrival);
/* The service a stop without memory for its hand-over stopped on its own thread (a teardown that
   got false above with a service held, or a login's or logout's stop): its last release, once
   the client user and the thread that stopped it have let go of it. */
void TesmoUserReleaseStoppedService_(TesmoUserImpl *u);
/* The last release of the service the user's end stopped on the work thread (none: nothing). */
void TesmoUserReleaseEndedService_(TesmoUserImpl *u);
/* The stop of such a service that was left running, at the user's end before its media part goes
   (its call sessions may still use it). */
void TesmoUserStopParkedService_(TesmoUserImpl *u);


/* The common road of the five logins; credentials are copied. */
ZelBool TesmoUserLogin_(TesmoUserImpl *u, const ZelSignalingCredentials *credentials, const char *host, ZelInt port,
                        const char *scheme, ZelBool runLatencyTest, TesmoUserOnLoginComplete onLoginComplete,
                        TesmoUserOnLoggedOut onLoggedOut, TesmoUserOnConnectionStatusChanged onConnectionStatusChanged,
                        TesmoUserOnTokenReceived onTokenReceived, TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);

/* A tenant token: Base64 of at least three zero-terminated parts (unused, the user name, a
   decimal number). False, the outputs untouched, unless all three are there. */
ZelBool TesmoUserTokenDecode(const char *token, ZelInt64 *number, ZelString *userName, ZelAllocator *allocator);

/* Test seam: the maker of the XMPP road's service. Given the login's URI, credentials and
   resource, it returns a service holding one use reference for the user, or NULL (the login
   fails). NULL restores the real service (built on the transport set and started). */
typedef ZelSignalingService *(*TesmoUserXmppServiceMaker_)(const ZelUri *uri, const ZelSignalingCredentials *credentials,
                                                           const char *resource, void *data);
void TesmoUserSetXmppServiceMaker_(TesmoUserXmppServiceMaker_ maker, void *data);
/* Test setting: a password or token may go over a plain websocket, and a real service's
   connection may send credentials in the clear to a loopback server. Off by default. */
void TesmoUserSetPlainCredentialsAllowed_(ZelBool allowed);

/* The login time limit's expiry (its data the user's record). */
ZelBool TesmoUserLoginTimeLimitExpired_(ZelTimer *timer, void *data);
/* Test setting: the login time limit in nanoseconds (0 restores the default,
   TESMO_USER_LOGIN_TIME_LIMIT_SECONDS); it holds for logins started afterwards. */
void TesmoUserSetLoginTimeLimit_(ZelTime limit);

/* The client user's login entries (installed at construction). */
void TesmoUserLoginCompletedCallback(ZelUser *clientUser, ZelInt result, ZelBool secure, uintptr_t userReference);
void TesmoUserLogoutCompletedCallback(ZelUser *clientUser, ZelInt reason, uintptr_t userReference);
void TesmoUserConnectionStatusChangedCallback(ZelUser *clientUser, ZelInt reason, uintptr_t userReference);
void TesmoUserTokenReceivedCallback(ZelUser *clientUser, const ZelSignalingCredentials *credentials, uintptr_t userReference);

/* The client user's roster entries: a contact added or changed (the user's own id raises
   onUpdateSelf, any other onUpdateRosterContact; a contact already in the map keeps its stored
   record) and a contact removed. */
void TesmoUserUpdateRosterContactCallback(ZelUser *clientUser, const ZelContact *contact, uintptr_t userReference);
/* The client user's encoder and decoder events: a local source's encoder made (source: the sender's
   local source, whose user data is its sink stream's word; encoder: the plug-in instance) and a
   peer source's decoder made. */
void TesmoUserOnEncoderCreated(ZelUser *clientUser, void *source, void *encoder, uintptr_t userReference);
void TesmoUserOnDecoderCreated(ZelUser *clientUser, const ZelRemoteSource *source, void *decoder, uintptr_t userReference);
void TesmoUserRemoveRosterContactCallback(ZelUser *clientUser, const ZelString *contactId, uintptr_t userReference);

/* A strong handle of the record's own (the kind its calls and rooms hold), from any strong handle
   to the user. */
void TesmoUserCopyOwnHandle_(const TesmoUser *user, TesmoUser *out);

/* Destroys the client user now (once; the connector calls it before it lets the user go). */
void TesmoUserTerminate(TesmoUser *user);
ZelUser *TesmoUserGetClientUser(const TesmoUser *user);
const TesmoUserHandle *TesmoUserGetHandle(const TesmoUser *user);
/* Whether media connections carry SRTP suites; a completed login sets it. */
void TesmoUserSetSecure_(TesmoUser *user, ZelBool secure);

/* The registry of the rooms and calls made from or to the user, by id, each held weakly. */
void TesmoUserOnCallAdded(TesmoUser *user, const ZelSharedPtr *call, const ZelString *callId);
void TesmoUserRemoveCall_(TesmoUser *user, const ZelString *callId);
/* Appends a strong handle of every call (room) still alive; entries being destroyed are skipped.
   The vector's elements are strong handles the caller releases. */
void TesmoUserGetCalls(TesmoUser *user, ZelVector_TesmoObjectHandle *calls);
/* A room already under the id is reported removed to the endpoint and replaced; the new room is
   reported added after the registry is unlocked. */
void TesmoUserAddRoom_(TesmoUser *user, const ZelSharedPtr *room, const ZelString *roomId);
/* Reports the creation of a room still waiting for it (result a TesmoUserRoomCreateResult) to the
   application, as the room service's answer would; nothing for a room not waiting. */
void TesmoUserReportRoomCreation_(TesmoUser *user, TesmoRoom *room, ZelInt result);
/* Only when the id's entry holds this very room. */
void TesmoUserRemoveRoom_(TesmoUser *user, const ZelSharedPtr *room, const ZelString *roomId);
void TesmoUserGetRooms(TesmoUser *user, ZelVector_TesmoObjectHandle *rooms);

/* The user's video and audio media connections (interfaces NULL: the endpoint's media ones),
   handed to the client user; false on a NULL user or when a connection cannot be made. */
ZelBool TesmoUserSetMediaConnections(TesmoUser *user, const ZelVector_ZelNetworkInterface *interfaces);
/* The same two, with the system's header extensions, appended to connections (a room's; extra
   addresses of the room's proxy and TURN transports come with the room). */
ZelBool TesmoUserCreateRoomMediaConnections(TesmoUser *user, const ZelVector_ZelNetworkInterface *interfaces,
                                            ZelVector_ZelConnection *connections);
/* interfaces reordered: the ones that are up of the wired, then WiFi, then cellular kind, each in
   list order, then all others in list order. False when memory runs out (unchanged). */
ZelBool TesmoUserOrderMediaInterfaces_(ZelVector_ZelNetworkInterface *interfaces);

#endif
