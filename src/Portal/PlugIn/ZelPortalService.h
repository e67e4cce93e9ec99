// The portal's signalling plug-in: the service that a user log-in creates for a portal address,
// its signalling connection (log-in and log-out through the portal session), its contact and
// search managements, and the map of its room memberships by room key. The client core holds
// the service through the ZelSignalingService handle and the parts through their own handles;
// every part lives inside the service's record and shares its reference count.
#ifndef ZEL_PORTAL_PLUGIN_ZELPORTALSERVICE_H
#define ZEL_PORTAL_PLUGIN_ZELPORTALSERVICE_H

#include "Os/ZelMutex.h"
#include "Os/ZelRefCounted.h"
#include "Os/ZelTimer.h"
#include "Portal/ZelPortalEntity.h"
#include "Portal/ZelPortalSession.h"
#include "Signaling/ZelSearchManagement.h"
#include "Signaling/ZelSignalingService.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"
#include "Utils/ZelUri.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelPortalService ZelPortalService;
typedef struct ZelPortalMembership ZelPortalMembership;
struct ZelMrspServerSignalingConnector;

ZEL_UNORDERED_DECLARE(ZelString, ZelSearchQuery)
ZEL_UNORDERED_DECLARE(ZelString, ZelAdvancedSearchQuery)
ZEL_UNORDERED_DECLARE(ZelString, ZelPortalEntity)

/* The service's own log-in events: 0 after a successful log-in; 1 and 2 are not used. */
typedef const struct ZelPortalServiceLoginEventsOps *ZelPortalServiceLoginEvents;
typedef struct ZelPortalServiceLoginEventsOps {
    void (*LoggedIn)(ZelPortalServiceLoginEvents *events);
    void (*Reserved1)(ZelPortalServiceLoginEvents *events);
    ZelInt (*Reserved2)(ZelPortalServiceLoginEvents *events);
} ZelPortalServiceLoginEventsOps;

/* Connection states. */
enum {
    ZEL_PORTALCONNECTION_STATE_Idle = 0,
    ZEL_PORTALCONNECTION_STATE_LoggingIn = 1,
    ZEL_PORTALCONNECTION_STATE_LoggedIn = 2,
    ZEL_PORTALCONNECTION_STATE_LogOutWhileLoggingIn = 3,
    ZEL_PORTALCONNECTION_STATE_LoggingOut = 4
};

typedef struct ZelPortalSignalingConnection {
    ZelSignalingConnection iface; /* {owner = the service's header, table} */
    ZelPortalSession session;     /* a reference of its own */
    ZelMutex stateMutex;          /* recursive; every change of state */
    ZelMutex listenerMutex;       /* recursive; held while the listener hears a failure or the log-out */
    ZelString portalAddress;      /* the portal URL without its scheme and "://" */
    ZelInt portalPort;
    ZelSignalingCredentials credentials;
    ZelString caList;
    ZelInt state;
    ZelSignalingConnectionListener *listener;
    ZelPortalServiceLoginEvents *loginEvents;
    ZelAllocator *allocator;
} ZelPortalSignalingConnection;

typedef struct ZelPortalSearchManagement {
    ZelSearchManagement iface; /* {table, owner} */
    ZelMutex mutex;            /* recursive; both maps and roomRecords */
    ZelUnordered_ZelString__ZelSearchQuery queries;                 /* by the searched text */
    ZelUnordered_ZelString__ZelAdvancedSearchQuery advancedQueries; /* by the searched text; "" for joined/favourite */
    ZelVector_ZelSearchRecord roomRecords; /* of the last joined/favourite answer */
    ZelPortalSignalingConnection *connection;
    ZelPortalService *service;
    ZelAllocator *allocator;
} ZelPortalSearchManagement;

typedef struct ZelPortalContactManagement {
    ZelContactManagement iface; /* {table, owner} */
    ZelBool active;             /* between the start and the stop of the refresh */
    ZelMutex mutex;             /* recursive; active, refreshInterval, contacts, entities */
    ZelMutex listenerMutex;     /* recursive; held while the listener is called; never taken under mutex */
    ZelContactMap contacts;     /* "User_<entity id>" -> contact */
    ZelUnordered_ZelString__ZelPortalEntity entities; /* entity id -> last known entity */
    ZelTimer refreshTimer;
    ZelTime refreshInterval; /* 10 s */
    ZelContactManagementListener *listener;
    ZelPortalSignalingConnection *connection;
    ZelAllocator *allocator;
} ZelPortalContactManagement;

struct ZelPortalService {
    ZelRefCounted header;
    ZelSignalingService serviceInterface; /* {owner = &header, the 30-slot table} */
    ZelPortalServiceLoginEvents loginEvents;
    void *incomingCallListener; /* kept; the portal raises no incoming calls */
    void *incomingRoomListener; /* kept; the portal raises no room invitations */
    ZelPortalEntity myEntity;   /* the user's own entity, read after the log-in */
    ZelUri portalUri;
    ZelMutex roomMapMutex;                        /* recursive; roomMemberships */
    ZelUnordered_ZelString__ZelVoidPtr roomMemberships; /* room key -> ZelPortalMembership, one reference each */
    ZelPortalSession session;
    ZelPortalSignalingConnection connection;
    ZelPortalContactManagement contacts;
    ZelPortalSearchManagement search;
    ZelMutex listenerMutex; /* recursive; the two incoming listeners */
    ZelTimerManager *timerManager;
    struct ZelMrspServerSignalingConnector *mrspConnector; /* NULL until a conference needs one */
    ZelTransportAddress *listenAddress1;
    ZelTransportAddress *listenAddress2;
    ZelInt gatewayMode;
    ZelAllocator *allocator;
};

/* The writable URL's scheme split: "https" (1) or "http" (2) when the URL starts with one of
   them (any case) followed by "://", the address then being the text after "://"; otherwise 0
   and the address is the URL cut (a terminator written) at its first ':' or '/' (after the
   closing bracket of a bracketed IPv6 host). A port written after the host (":1" to ":65535",
   then the end or a '/') is taken out of the address into *port, when port is given: the port
   the user wrote with the host wins over the one passed beside it. Reads nothing beyond the
   URL's terminator. */
enum { ZEL_PORTALURL_SCHEME_None = 0, ZEL_PORTALURL_SCHEME_Https = 1, ZEL_PORTALURL_SCHEME_Http = 2 };
ZelInt ZelPortalServiceSplitUrl_(char *url, char **address, ZelInt *port = nullptr);

/* Creates the service: NULL, with nothing left allocated, on failure. `portalUrl` is written to
   (its scheme part is cut). `credentials` NULL means a guest; `caList` NULL none; `reserved9` is
   not used; the last four before the allocator go to the portal session. */
ZelSignalingService *ZelPortalServiceCreate(char *portalUrl, ZelInt portalPort, const ZelSignalingCredentials *credentials,
                                            const ZelTransportAddress *httpTransportAddress,
                                            const ZelTransportAddress *listenAddress1,
                                            const ZelTransportAddress *listenAddress2, const char *caList,
                                            ZelTimerManager *timerManager, void *reserved9, ZelInt gatewayMode,
                                            const char *tmAddressText, const char *endpointDetails, ZelAllocator *allocator);
/* The service behind a handle ZelPortalServiceCreate gave. */
ZelPortalService *ZelPortalServiceFromHandle(ZelSignalingService *handle);
/* Stops the session (queued requests are dropped) and every room membership. */
void ZelPortalServiceStop(ZelPortalService *service);

/* The room map, for the memberships. Find: a new reference, or NULL. Add: the map takes a
   reference unless the key is present (false then, nothing changed). Remove: true when the
   membership's key was in the map and named this membership; the map's reference then belongs
   to the caller. */
ZelPortalMembership *ZelPortalServiceFindMembership(ZelPortalService *service, const ZelString *key);
ZelBool ZelPortalServiceAddMembership(ZelPortalService *service, ZelPortalMembership *membership);
ZelBool ZelPortalServiceRemoveMembership(ZelPortalService *service, ZelPortalMembership *membership);
/* Invites a user the contacts know into the room; true when the portal took it. */
ZelBool ZelPortalServiceInvite(ZelPortalService *service, const ZelString *roomKey, const ZelString *userId);
/* A new media router connector listening on localUri (the one there was is stopped first). */
ZelBool ZelPortalServiceStartMrspConnector(ZelPortalService *service, const ZelUri *localUri);

/* The session's listener slots (callback data: the service). */
void ZelPortalServiceLogInResult_(ZelPortalSession *session, ZelInt result, void *service);
void ZelPortalServiceLoggedOut_(ZelPortalSession *session, ZelInt reason, void *service);
void ZelPortalServiceConnectionStatus_(ZelPortalSession *session, ZelInt cause, void *service);

/* The session of the service (for the parts and the tests). */
ZelPortalSession *ZelPortalServiceGetSession_(ZelPortalService *service);

/* Search management (embedded in the service). */
ZelPortalSearchManagement *ZelPortalSearchManagementConstruct(ZelPortalSearchManagement *search, ZelRefCounted *owner,
                                                              ZelPortalService *service,
                                                              ZelPortalSignalingConnection *connection,
                                                              ZelAllocator *allocator);
void ZelPortalSearchManagementDestruct(ZelPortalSearchManagement *search);
/* The search-field list every portal search service offers: one field "nameHint". */
ZelBool ZelPortalSearchAppendNameHintField_(ZelVector_ZelSearchField *fields);
/* The search record of an entity: a user record (asRoom false) or a room record; NULL when
   memory runs out. `now` is the wall-clock time written as the user record's time stamp. */
ZelSearchRecord *ZelPortalSearchRecordFromEntity_(ZelSearchRecord *record, const ZelPortalEntity *entity, ZelBool asRoom,
                                                  ZelTime now, ZelAllocator *allocator);
/* The presence code of a member entity: 0 offline, 1 busy or do-not-disturb, 3 away, 4 available. */
ZelInt ZelPortalSearchPresenceCode_(const ZelPortalEntity *entity);
/* The room record's language text of the entity's language value. */
const char *ZelPortalSearchLanguageText_(ZelInt language);
void ZelPortalSearchUsersResult_(ZelPortalSession *session, ZelString *text, ZelInt selector, ZelInt start, ZelInt count,
                                 ZelVector_ZelPortalEntity *entities, ZelInt total, ZelInt result, void *service);
void ZelPortalSearchRoomsResult_(ZelPortalSession *session, ZelString *text, ZelInt selector, ZelInt start, ZelInt count,
                                 ZelVector_ZelPortalEntity *entities, ZelInt total, ZelInt result, void *service);
void ZelPortalSearchMyRoomsResult_(ZelPortalSession *session, ZelString *text, ZelInt selector, ZelInt start,
                                   ZelInt count, ZelVector_ZelPortalEntity *entities, ZelInt total, ZelInt result,
                                   void *service);

/* Contact management (embedded in the service). */
ZelPortalContactManagement *ZelPortalContactManagementConstruct(ZelPortalContactManagement *contacts, ZelRefCounted *owner,
                                                                ZelPortalSignalingConnection *connection,
                                                                ZelTimerManager *timerManager, ZelAllocator *allocator);
void ZelPortalContactManagementDestruct(ZelPortalContactManagement *contacts);
/* Starts the refresh: the first my-contacts request at once, then one per interval. True when
   the first was posted. */
ZelBool ZelPortalContactManagementStartRefresh(ZelPortalContactManagement *contacts);
void ZelPortalContactManagementStopRefresh(ZelPortalContactManagement *contacts);
/* The last known entity of the id assigned to `entity` (constructed by the caller), or NULL. */
ZelPortalEntity *ZelPortalContactManagementFindEntity(ZelPortalContactManagement *contacts, const ZelString *id,
                                                      ZelPortalEntity *entity);
/* The contact of a member entity: "User_" + id, the display name in its three names, the e-mail
   address as its one property when there is one. NULL when memory runs out. */
ZelContact *ZelPortalContactFromEntity_(ZelContact *contact, const ZelPortalEntity *entity, ZelAllocator *allocator);
void ZelPortalContactAddResult_(ZelPortalSession *session, ZelPortalEntity *entity, ZelInt result, void *service);
void ZelPortalContactRemoveResult_(ZelPortalSession *session, ZelPortalEntity *entity, ZelInt result, void *service);
void ZelPortalContactListResult_(ZelPortalSession *session, ZelString *text, ZelInt selector, ZelInt start, ZelInt count,
                                 ZelVector_ZelPortalEntity *entities, ZelInt total, ZelInt result, void *service);

#ifdef __cplusplus
}
#endif

#endif
