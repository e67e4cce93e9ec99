// The interfaces every signalling plug-in fills and the client core calls through: the service
// of one login, its connection, contact management and search management, and the listener
// tables through which a plug-in reports back. Each table is called by position; a plug-in
// fills every slot (a slot it does not serve answers 0, false or nothing). A listener is an
// object whose first word points to its table; every listener operation receives that object
// first and the reporting interface second, on the plug-in's own threads.
#ifndef ZEL_SIGNALING_SIGNALING_SERVICE_H
#define ZEL_SIGNALING_SIGNALING_SERVICE_H

#include "Os/ZelRefCounted.h"
#include "Signaling/ZelContact.h"
#include "Signaling/ZelRoomMembership.h"
#include "Signaling/ZelSearchManagement.h"
#include "Signaling/ZelService.h"
#include "Signaling/ZelSignalingSession.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUri.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelSignalingService ZelSignalingService;
typedef struct ZelSignalingConnection ZelSignalingConnection;
typedef struct ZelContactManagement ZelContactManagement;
typedef struct ZelSearchManagement ZelSearchManagement;

/* Login results a connection reports and the user passes on unchanged. */
typedef enum ZelSignalingLoginResult {
    ZEL_SIGNALINGLOGINRESULT_Ok = 0,
    ZEL_SIGNALINGLOGINRESULT_ConnectionFailed = 1,
    ZEL_SIGNALINGLOGINRESULT_ConnectionLost = 2,
    ZEL_SIGNALINGLOGINRESULT_ConnectionTimeOut = 3,
    ZEL_SIGNALINGLOGINRESULT_NoResponse = 4,
    ZEL_SIGNALINGLOGINRESULT_Terminated = 5,
    ZEL_SIGNALINGLOGINRESULT_InvalidUser = 6,
    ZEL_SIGNALINGLOGINRESULT_InvalidPassword = 7,
    ZEL_SIGNALINGLOGINRESULT_MiscAuthenticationError = 8,
    ZEL_SIGNALINGLOGINRESULT_Cancelled = 9,
    ZEL_SIGNALINGLOGINRESULT_MiscError = 10
} ZelSignalingLoginResult;

typedef enum ZelSignalingLogoutReason {
    ZEL_SIGNALINGLOGOUTREASON_LoggedOut = 0,
    ZEL_SIGNALINGLOGOUTREASON_ConnectionLost = 1,
    ZEL_SIGNALINGLOGOUTREASON_ConnectionTimeOut = 2,
    ZEL_SIGNALINGLOGOUTREASON_NoResponse = 3,
    ZEL_SIGNALINGLOGOUTREASON_Terminated = 4,
    ZEL_SIGNALINGLOGOUTREASON_MiscError = 5
} ZelSignalingLogoutReason;

/* ------------------------------------------------------------------------------------------ */
/* Connection: {owner, table}. */

typedef const struct ZelSignalingConnectionListenerOps *ZelSignalingConnectionListener;

typedef struct ZelSignalingConnectionListenerOps {
    void (*LoginComplete)(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection, ZelInt result);
    void (*LogoutComplete)(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection, ZelInt reason);
    /* A refresh or access token the server issued. */
    void (*CredentialsReceived)(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection,
                                const ZelSignalingCredentials *credentials);
    void (*WatchdogExpired)(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection);
    void (*ConnectionStatusChanged)(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection,
                                    ZelInt reason);
} ZelSignalingConnectionListenerOps;

typedef struct ZelSignalingConnectionOps {
    /* NULL clears; the connection calls its listener under a lock of its own, so a return means no
       call is running into the old one. */
    void (*SetListener)(ZelSignalingConnection *connection, ZelSignalingConnectionListener *listener);
    /* 0 started (the result comes through LoginComplete), 1 a login is running already, other codes:
       not started. */
    ZelInt (*Login)(ZelSignalingConnection *connection);
    /* 0 under way (LogoutComplete follows); 1 the connection was still being set up and is closed, 2
       nothing to log out (no completion in either case). */
    ZelInt (*Logout)(ZelSignalingConnection *connection);
    /* Copies the logged-in user's id into userId (a constructed string of the caller's), made
       while the connection's state cannot change; false, userId untouched, while not logged in
       (or when the copy cannot be made). */
    ZelBool (*GetUserId)(ZelSignalingConnection *connection, ZelString *userId);
    ZelBool (*IsSecure)(ZelSignalingConnection *connection);
} ZelSignalingConnectionOps;

struct ZelSignalingConnection {
    void *owner;
    const ZelSignalingConnectionOps *ops;
};

/* ------------------------------------------------------------------------------------------ */
/* Contact management: {table, owner}. */

typedef const struct ZelContactManagementListenerOps *ZelContactManagementListener;

typedef struct ZelContactManagementListenerOps {
    /* Either vector may be NULL. */
    void (*ContactsReceived)(ZelContactManagementListener *listener, ZelContactManagement *contacts,
                             const ZelVector_ZelContact *received, const ZelVector_ZelString *removedIds);
    void (*ContactUpdated)(ZelContactManagementListener *listener, ZelContactManagement *contacts, const ZelContact *contact);
    void (*ContactRemoved)(ZelContactManagementListener *listener, ZelContactManagement *contacts, const ZelString *contactId);
    void (*RosterContactAdded)(ZelContactManagementListener *listener, ZelContactManagement *contacts,
                               const ZelContact *contact, ZelBool success);
    void (*RosterContactRemoved)(ZelContactManagementListener *listener, ZelContactManagement *contacts,
                                 const ZelContact *contact, ZelBool success);
} ZelContactManagementListenerOps;

/* Results of a server lookup: 0 found, 1 to 4 the failures a caller tells apart; a plug-in's other
   codes read as 3. */
typedef void (*ZelContactManagementGetContactCallback)(const ZelContact *contact, ZelInt result, void *data);

typedef struct ZelContactManagementOps {
    void (*SetListener)(ZelContactManagement *contacts, ZelContactManagementListener *listener);
    ZelBool (*AddRosterContact)(ZelContactManagement *contacts, const ZelContact *contact);
    ZelBool (*RemoveRosterContact)(ZelContactManagement *contacts, const ZelContact *contact);
    /* The known contact of the id copied into out (constructed by the call), or NULL. */
    ZelContact *(*GetContact)(ZelContactManagement *contacts, const ZelString *contactId, ZelContact *out);
    /* The callback runs exactly once when true is returned, never when false is. */
    ZelBool (*GetContactFromServer)(ZelContactManagement *contacts, const ZelString *contactId,
                                    ZelContactManagementGetContactCallback callback, void *data);
    ZelBool (*UpdatePresence)(ZelContactManagement *contacts, const void *presence);
    void (*AllowSubscriber)(ZelContactManagement *contacts, const ZelString *subscriber);
    void (*BlockSubscriber)(ZelContactManagement *contacts, const ZelString *subscriber);
} ZelContactManagementOps;

struct ZelContactManagement {
    const ZelContactManagementOps *ops;
    void *owner;
};

/* ------------------------------------------------------------------------------------------ */
/* Search management: {table, owner}. */

typedef void (*ZelSearchManagementFieldsCallback)(const ZelString *service, const ZelSearchFields *fields, void *data);

typedef struct ZelSearchManagementOps {
    ZelBool (*GetFields)(ZelSearchManagement *search, const ZelString *service, ZelSearchManagementFieldsCallback callback,
                         void *data);
    /* The query's callback runs once with the answer. */
    ZelBool (*SendRequest)(ZelSearchManagement *search, const ZelSearchQuery *query, ZelUint32 start, ZelUint32 count);
    ZelBool (*GetFieldsAdvanced)(ZelSearchManagement *search, const ZelString *service, ZelUint32 type,
                                 ZelSearchManagementFieldsCallback callback, void *data);
    ZelBool (*SendRequestAdvanced)(ZelSearchManagement *search, const ZelAdvancedSearchQuery *query, ZelUint32 start,
                                   ZelUint32 count);
} ZelSearchManagementOps;

struct ZelSearchManagement {
    const ZelSearchManagementOps *ops;
    void *owner;
};

/* ------------------------------------------------------------------------------------------ */
/* The service's own listeners (each the object-with-table shape above). */

/* The chat listener: the plug-in's own two events, passed through by the client. */
typedef const struct ZelSignalingAuxiliaryListenerOps *ZelSignalingAuxiliaryListener;
typedef struct ZelSignalingAuxiliaryListenerOps {
    void (*Event1)(ZelSignalingAuxiliaryListener *listener, uintptr_t a, uintptr_t b);
    void (*Event2)(ZelSignalingAuxiliaryListener *listener, uintptr_t a, uintptr_t b, uintptr_t c);
} ZelSignalingAuxiliaryListenerOps;

typedef const struct ZelSignalingFeccListenerOps *ZelSignalingFeccListener;
typedef struct ZelSignalingFeccListenerOps {
    void (*Command)(ZelSignalingFeccListener *listener, const void *command);
} ZelSignalingFeccListenerOps;

/* Verdicts on an offered session: 0 accepted; other values are refusals the session turns into
   its replies (the client answers 5 when no call could be made for it, 6 when its media could
   not be set up). */
typedef const struct ZelSignalingIncomingCallListenerOps *ZelSignalingIncomingCallListener;
typedef struct ZelSignalingIncomingCallListenerOps {
    ZelInt (*SessionInitiated)(ZelSignalingIncomingCallListener *listener, ZelSignalingSession *session);
} ZelSignalingIncomingCallListenerOps;

typedef const struct ZelSignalingRoomInvitationListenerOps *ZelSignalingRoomInvitationListener;
typedef struct ZelSignalingRoomInvitationListenerOps {
    void (*Invited)(ZelSignalingRoomInvitationListener *listener, ZelRoomMembership *room, uintptr_t a, uintptr_t b,
                    uintptr_t c);
} ZelSignalingRoomInvitationListenerOps;

/* ------------------------------------------------------------------------------------------ */
/* Service: {reference block, table}. */

/* What a services-changed callback (registered through slots 24 and 25 as a void pointer) is
   called with: the services added and removed (either may be NULL) and whether more of the same
   walk follow. */
typedef void (*ZelSignalingServicesChangedCallback)(ZelSignalingService *service, const ZelVector_ZelServiceInfo *added,
                                                   const ZelVector_ZelServiceInfo *removed, ZelBool more, void *data);

typedef struct ZelSignalingServiceOps {
    ZelSignalingConnection *(*GetConnection)(ZelSignalingService *service);                    /* 0 */
    ZelContactManagement *(*GetContactManagement)(ZelSignalingService *service);               /* 1 */
    ZelSearchManagement *(*GetSearchManagement)(ZelSignalingService *service);                 /* 2 */
    ZelBool (*SendChatMessage)(ZelSignalingService *service, const ZelString *to, ZelInt64 id,
                               const ZelString *text);                                        /* 3 */
    /* A new session with one use reference for the caller, or NULL. */
    ZelSignalingSession *(*CreateSession)(ZelSignalingService *service, const char *peer, const ZelUri *uri,
                                          const ZelTransportAddress *address);               /* 4 */
    ZelSignalingSession *(*CreateCallSession)(ZelSignalingService *service, const char *peer); /* 5 */
    void *(*CreateConferenceMember)(ZelSignalingService *service, void *tunnel, const char *remoteUri,
                                    const char *conferenceName, void *peer, void *data);      /* 6 */
    /* A new room with one use reference for the caller, or NULL. */
    ZelRoomMembership *(*CreateRoom)(ZelSignalingService *service, const ZelString *roomName,
                                     const ZelRoomProperties *properties, const ZelString *roomService,
                                     void *reserved1, void *reserved2);                     /* 7 */
    ZelRoomMembership *(*GetRoom)(ZelSignalingService *service, const ZelString *roomId, void *reserved1,
                                  void *reserved2);                                         /* 8 */
    void *(*CreateSubscription)(ZelSignalingService *service, const char *peer, void *a, void *b);       /* 9 */
    void *(*CreateConferenceDialog)(ZelSignalingService *service, const ZelString *peer, const ZelUri *uri,
                                    const ZelTransportAddress *address, void *a, void *b);  /* 10 */
    /* NULL clears each listener. */
    void (*SetAuxiliaryListener)(ZelSignalingService *service, ZelSignalingAuxiliaryListener *listener);       /* 11 */
    void (*SetFeccListener)(ZelSignalingService *service, ZelSignalingFeccListener *listener);                 /* 12 */
    void (*SetIncomingCallListener)(ZelSignalingService *service, ZelSignalingIncomingCallListener *listener); /* 13 */
    void (*SetRoomInvitationListener)(ZelSignalingService *service,
                                      ZelSignalingRoomInvitationListener *listener);         /* 14 */
    void (*SetConferenceJoinListener)(ZelSignalingService *service, void *listener);       /* 15 */
    void (*SetRoomListener)(ZelSignalingService *service, void *listener);                 /* 16 */
    void (*SetSubscriptionListener)(ZelSignalingService *service, void *listener);         /* 17 */
    void (*SetConferenceListener)(ZelSignalingService *service, void *listener);           /* 18 */
    void (*SetComponentProperties)(ZelSignalingService *service, const void *properties);  /* 19 */
    void (*SetHelloListener)(ZelSignalingService *service, void *listener);                /* 20 */
    void *(*GetComponentManagement)(ZelSignalingService *service);                         /* 21 */
    void (*Reserved22)(ZelSignalingService *service);                                      /* 22 */
    ZelBool (*Reserved23)(ZelSignalingService *service);                                   /* 23 */
    void (*AddServicesChangedCallback)(ZelSignalingService *service, void *callback, void *data);    /* 24 */
    void (*RemoveServicesChangedCallback)(ZelSignalingService *service, void *callback, void *data); /* 25 */
    ZelBool (*GetServicesByFeature)(ZelSignalingService *service, ZelUint bit, ZelVector_ZelServiceInfo *out); /* 26 */
    ZelBool (*GetSearchServicesByType)(ZelSignalingService *service, ZelUint type,
                                       ZelVector_ZelSearchServiceInfo *out);               /* 27 */
    ZelBool (*Start)(ZelSignalingService *service);                                       /* 28 */
    void (*Stop)(ZelSignalingService *service);                                            /* 29 */
} ZelSignalingServiceOps;

struct ZelSignalingService {
    ZelRefCounted *owner; /* the plug-in's reference block; the last release destroys the plug-in */
    const ZelSignalingServiceOps *ops;
};

/* Use references on the service's plug-in; any thread. */
static inline void ZelSignalingServiceRetain(ZelSignalingService *service) { ZelRefCountedRetain(service->owner); }
static inline void ZelSignalingServiceRelease(ZelSignalingService *service) { ZelRefCountedRelease(service->owner); }

#ifdef __cplusplus
}
#endif

#endif
