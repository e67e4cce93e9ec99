// The connection of one logged-in user to a conferencing portal: the portal credentials and
// addresses, the endpoint id under which the conference manager knows this client, the state
// that tells whether requests may be posted, the listener slots, and the two worker threads
// ("PortalSessionCmds" runs the portal requests in posting order, "PortalSessionEvents" delivers
// the conference manager's events). The record is reference counted; the owner holds the
// construction's reference and gives it back with ZelPortalSessionRelease.
#ifndef ZEL_PORTAL_ZELPORTALSESSION_H
#define ZEL_PORTAL_ZELPORTALSESSION_H

#include "Os/ZelTimer.h"
#include "Portal/ZelPortalSessionCommand.h"
#include "Portal/ZelPortalSessionEvents.h"
#include "Portal/ZelPortalSessionState.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelTransportAddress.h"

#ifdef __cplusplus
extern "C" {
#endif

/* State written by ZelPortalSessionStop; prints as undefined. */
#define ZEL_PORTALSESSION_STATE_Stopped 7

/* Causes handed to the connection-status slot. */
#define ZEL_PORTALSESSION_CAUSE_Connected 0
#define ZEL_PORTALSESSION_CAUSE_ContactLost 1
#define ZEL_PORTALSESSION_CAUSE_NoComms 2
#define ZEL_PORTALSESSION_CAUSE_NoInterface 3
#define ZEL_PORTALSESSION_CAUSE_InterfacesChanged 4
#define ZEL_PORTALSESSION_CAUSE_Fatal 6

/* Listener slots; each gets the session handle's address first and the callback data last. */
typedef void (*ZelPortalSessionConnectionStatusCallback)(ZelPortalSession *session, ZelInt cause, void *data);
typedef void (*ZelPortalSessionLogInResultCallback)(ZelPortalSession *session, ZelInt result, void *data);
typedef void (*ZelPortalSessionLoggedOutCallback)(ZelPortalSession *session, ZelInt reason, void *data);
/* A ring from the conference manager: `who` is the text after "Call: " (isCall) or "Conf: ". */
typedef void (*ZelPortalSessionRingCallback)(ZelPortalSession *session, const char *who, ZelUint duration, ZelBool isCall,
                                             void *data);
/* Answers the manager's alert: nonzero accepts. */
typedef ZelInt (*ZelPortalSessionStartAlertCallback)(ZelPortalSession *session, ZelPortalSessionStartAlertPayload *alert,
                                                     void *data);
/* 100 the conference was left; 101, 102, 103 the manager's reasons 1, 3, 2; 106 any other. */
typedef void (*ZelPortalSessionStopAlertCallback)(ZelPortalSession *session, ZelInt reason, void *data);
/* The conference manager asks the endpoint into a conference: the conference's and the
   participant's media router URIs (their generic parts), the join's values (conference id
   first), the display name and whether the manager is reached over TLS. Nonzero accepts. */
struct ZelUri;
typedef ZelBool (*ZelPortalSessionJoinRequestCallback)(ZelPortalSession *session, const struct ZelUri *conference,
                                                       ZelPortalSessionJoinEventPayload *payload,
                                                       const struct ZelUri *participant, const ZelString *displayName,
                                                       ZelBool secure, void *data);
typedef void (*ZelPortalSessionMediaControlCallback)(ZelPortalSession *session, ZelInt command, ZelInt mediaType, void *data);

/* The portal requests the command thread runs. Each answers a portal result code (200 for
   success). The SOAP layer fills the table; a request that is not there answers 1002, as when
   no connection to the portal could be opened. */
typedef struct ZelPortalSessionRequests {
    ZelInt (*logIn)(ZelPortalSession *session, ZelString *failureText, void *data); /* LogIn, LogInInternal */
    ZelInt (*logOut)(ZelPortalSession *session, void *data);
    ZelInt (*reset)(ZelPortalSession *session, void *data);
    ZelInt (*joinConference)(ZelPortalSession *session, const ZelString *entityId, const ZelString *pin, void *data);
    ZelInt (*makeCall)(ZelPortalSession *session, const ZelString *entityId, void *data);
    /* Search (myContacts false) and SearchMyContacts */
    ZelInt (*search)(ZelPortalSession *session, ZelBool myContacts, ZelPortalSessionSearchPayload *payload, void *data);
    ZelInt (*getRoomParticipants)(ZelPortalSession *session, ZelPortalSessionParticipantsPayload *payload, void *data);
    ZelInt (*getLectureModeParticipants)(ZelPortalSession *session, ZelPortalSessionParticipantsPayload *payload,
                                         ZelInt *total, void *data);
    ZelInt (*getRooms)(ZelPortalSession *session, ZelPortalSessionRoomsPayload *payload, const char *operation,
                       void *data);
    ZelInt (*getEntity)(ZelPortalSession *session, ZelPortalEntity *entity, void *data);
    /* the generic request: writes the request from the payload and reads the reply into it */
    ZelInt (*soapRequest)(ZelPortalSession *session, void *payload, const char *operation, void *data);
    void *data;
} ZelPortalSessionRequests;

/* Builds the session: Idle, both worker threads running. `tmAddressText`, when given, is
   "id@address" (an address containing "=TLS" selects TLS); without "@" the construction fails.
   With `gatewayMode` nonzero the endpoint details come from `endpointDetails`
   ("endpointId:..~displayName:..~sourceIp:..~endpointModel:.."), else the endpoint id is made
   from the first hardware address and the wall clock. NULL (and *out NULL) with nothing left on
   failure. */
ZelPortalSession *ZelPortalSessionConstruct(ZelPortalSession *out, ZelTimerManager *timerManager,
                                            const ZelTransportAddress *httpTransportAddress, ZelInt gatewayMode,
                                            const char *tmAddressText, const char *endpointDetails,
                                            void *callbackData, ZelAllocator *allocator);
/* State 7; posting is refused from now on and waiting commands and events are destroyed
   unexecuted. Does not wait. */
void ZelPortalSessionStop(ZelPortalSession *session);
/* The owner's release: stops the session, waits for both worker threads to end (never call it
   on one of them) and gives back the construction's reference. *session becomes NULL. */
void ZelPortalSessionRelease(ZelPortalSession *session);

void ZelPortalSessionImplIncrementRefCount_(ZelPortalSessionImpl *impl);
void ZelPortalSessionImplDecrementRefCount_(ZelPortalSessionImpl *impl);
ZelInt ZelPortalSessionGetRefCount_(const ZelPortalSessionImpl *impl);

/* Writes the state under the state mutex; the connection-status slot hears `cause` when the
   change enters or leaves the inactive group. */
void ZelPortalSessionUpdateState(ZelPortalSessionImpl *impl, ZelInt state, ZelInt cause);
/* As ZelPortalSessionUpdateState, unless the session was reset (Idle) or stopped: such a session
   stays as it is (false), so that nothing that reports late, an endpoint client or a bind
   check, can make it look connected or logged in again. */
ZelBool ZelPortalSessionUpdateStateUnlessReset_(ZelPortalSessionImpl *impl, ZelInt state, ZelInt cause);
/* A plain write under the state mutex that tells nobody. */
void ZelPortalSessionSetStateDirect_(ZelPortalSessionImpl *impl, ZelInt state);
ZelInt ZelPortalSessionGetState(const ZelPortalSession *session);

/* Activity test of the posting rule (with its INFO records when inactive). */
ZelBool IsConnectionStatusActive(ZelPortalSessionImpl *impl);
/* True when the command is on the command queue (it then belongs to the session); on false the
   caller still owns it. */
ZelBool PostPortalCmd_(ZelPortalSessionImpl *impl, ZelPortalSessionCommand *command);
/* Executes one command on the calling thread and calls its callback; does not free it. */
void DispatchOneCmd_(ZelPortalSessionImpl *impl, ZelPortalSessionCommand *command);

void ZelPortalSessionSetRequests_(ZelPortalSession *session, const ZelPortalSessionRequests *requests);
void ZelPortalSessionSetConnectionStatusCallback(ZelPortalSession *session, ZelPortalSessionConnectionStatusCallback cb);
void ZelPortalSessionSetLogInResultCallback(ZelPortalSession *session, ZelPortalSessionLogInResultCallback cb);
void ZelPortalSessionSetLoggedOutCallback(ZelPortalSession *session, ZelPortalSessionLoggedOutCallback cb);
/* Whether an interface report found a usable address (the posting rule reads it). */
void ZelPortalSessionSetHasValidInterface_(ZelPortalSession *session, ZelBool valid);

/* The interface monitor's callback (its data is the record): keeps the valid addresses, sets
   whether commands may be posted, and moves the state to Connecting (cause 3) when no address is
   left or (cause 4) when the addresses changed after the first report. */
struct ZelNetworkInterfaceManager;
void OnNetworkInterfaceChangeReceived(struct ZelNetworkInterfaceManager *manager,
                                      const ZelVector_ZelNetworkInterface *interfaces, void *data);
/* Called on the monitor's thread after each report has been taken (for the tests). True when
   the first report has already been taken completely (the observer then hears only later ones). */
ZelBool ZelPortalSessionSetInterfaceReportObserver_(ZelPortalSession *session,
                                                    void (*observer)(ZelPortalSession *session, void *data), void *data);

/* Read access for the owner and the tests. */
const ZelString *ZelPortalSessionGetEndpointId(const ZelPortalSession *session);
const ZelString *ZelPortalSessionGetTmAddress(const ZelPortalSession *session);
const ZelString *ZelPortalSessionGetTmId(const ZelPortalSession *session);
ZelBool ZelPortalSessionGetTmTls(const ZelPortalSession *session);
const ZelString *ZelPortalSessionGetDisplayName(const ZelPortalSession *session);
const ZelString *ZelPortalSessionGetSourceIp(const ZelPortalSession *session);
const ZelString *ZelPortalSessionGetEndpointModel(const ZelPortalSession *session);
/* The endpoint client (the connection to the conference manager). The restart stops and frees
   the one there is, then builds, points and starts a new one: 200, or 1005 (logged) when that
   fails, leaving none. Never call it on one of the endpoint client's threads. */
ZelInt ZelPortalSessionRestartEpClient(ZelPortalSession *session);
struct ZelCsEpClient;
struct ZelCsEpClient *ZelPortalSessionGetEpClient_(ZelPortalSession *session);
/* The callbacks every endpoint client of the session is built with (their data is the record). */
struct ZelCsEpClientCallbacks;
const struct ZelCsEpClientCallbacks *ZelPortalSessionGetEpClientCallbacks_(void);
/* Calls the logged-out slot, then queues a reset without a callback. */
void ZelPortalSessionNotifyLoggedOut_(ZelPortalSessionImpl *impl, ZelInt reason);
/* Queues an event for the events thread without waiting; false (the event stays the caller's)
   when the queue is full or stopped. */
ZelBool ZelPortalSessionPostEvent_(ZelPortalSession *session, ZelPortalSessionEvent *event);
/* Whether an OK status is the first since the client was built, and whether the log-in saw the
   client running (set by the log-in; for the tests). */
void ZelPortalSessionSetEpClientFlags_(ZelPortalSession *session, ZelBool awaitingFirstConnection, ZelBool established);
void ZelPortalSessionSetRingCallback(ZelPortalSession *session, ZelPortalSessionRingCallback cb);
void ZelPortalSessionSetStartAlertCallback(ZelPortalSession *session, ZelPortalSessionStartAlertCallback cb);
void ZelPortalSessionSetStopAlertCallback(ZelPortalSession *session, ZelPortalSessionStopAlertCallback cb);
void ZelPortalSessionSetMediaControlCallback(ZelPortalSession *session, ZelPortalSessionMediaControlCallback cb);
void ZelPortalSessionSetJoinCallback(ZelPortalSession *session, ZelPortalSessionJoinRequestCallback cb);

/* What a SOAP request needs of the session, copied under its mutex. */
typedef struct ZelPortalSessionSoapContext {
    ZelString portalHost;
    ZelString userName;
    ZelString password;
    ZelInt gatewayMode;
    ZelBool plainCredentialsOnLoopback;
} ZelPortalSessionSoapContext;
ZelPortalSessionSoapContext *ZelPortalSessionSoapContextConstruct_(ZelPortalSessionSoapContext *c, ZelAllocator *allocator);
/* Wipes the password's copy. */
void ZelPortalSessionSoapContextDestruct_(ZelPortalSessionSoapContext *c);
ZelBool ZelPortalSessionCopySoapContext_(ZelPortalSession *session, ZelPortalSessionSoapContext *c);
ZelAllocator *ZelPortalSessionGetAllocator_(ZelPortalSession *session);
/* The URL of every SOAP request (the log-in builds it). */
ZelBool ZelPortalSessionCopyServiceUrl_(ZelPortalSession *session, ZelString *out);
ZelBool ZelPortalSessionSetServiceUrl_(ZelPortalSession *session, const char *url);
/* Test setting: credentials may go over plain HTTP to a loopback portal. Off by default. */
void ZelPortalSessionSetPlainCredentialsOnLoopback_(ZelPortalSession *session, ZelBool allowed);

/* The user's own entity as last read: 1 assigned to `out`, 0 none known yet, -1 out of memory. */
ZelInt ZelPortalSessionCopyMyEntity_(ZelPortalSession *session, ZelPortalEntity *out);
/* 0 portal, 1 gateway, 2 direct (fixed at construction). */
ZelInt ZelPortalSessionGetGatewayMode_(const ZelPortalSession *session);
/* The id of the room whose membership receives the conference manager's join, leave and
   media-control requests (empty: none). */
ZelBool ZelPortalSessionSetConferenceEntityId_(ZelPortalSession *session, const ZelString *id);
ZelBool ZelPortalSessionCopyConferenceEntityId_(ZelPortalSession *session, ZelString *out);

/* The session's HTTP client (the portal service switches its TLS use). */
struct ZelPortalHttpClient;
struct ZelPortalHttpClient *ZelPortalSessionGetHttpClient_(ZelPortalSession *session);
/* Log-in values (copied by the LogIn command); read under the session's mutex. */
ZelBool ZelPortalSessionCopyLogIn(const ZelPortalSession *session, ZelString *host, ZelInt *port, ZelString *userName);

#ifdef __cplusplus
}
#endif

#endif
