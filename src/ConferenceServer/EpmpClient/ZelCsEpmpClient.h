// The EPMP client: the endpoint's side of its message protocol with the conference manager.
//
// It keeps the endpoint's identity, the manager's id and address, the TLS material of a secure
// manager connection and the host name the manager's certificate must carry, and the one
// contact that stands for the manager. Notifications are numbered from 0 by one counter shared
// by every kind and sent as requests whose acknowledgement the contact awaits for 8 s;
// responses go straight out on the connection their command came on, with its MessageId.
//
// Received messages are parsed, their version checked, commands verified (on a secure connection
// the manager's chain and host name, once per connection) and handed to the owner; protocol
// faults are answered with a MessageError carrying the message's id. A message belongs to the
// contact whose connection carried it, whatever SenderId it names. Every text is logged under the
// message layer's category, the endpoint id first.
//
// The client's recursive mutex is never held while it calls its owner, so owners may call back in.
#ifndef ZEL_CONFERENCESERVER_EPMPCLIENT_ZELCSEPMPCLIENT_H
#define ZEL_CONFERENCESERVER_EPMPCLIENT_ZELCSEPMPCLIENT_H

#include "ConferenceServer/ContactMgr/ZelCsContactMgr.h"
#include "ConferenceServer/Epmp/ZelCsEpmp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request kinds (the acknowledgement sub-types). */
enum {
    ZELCSEPMPCLIENT_Request_Join = 1,
    ZELCSEPMPCLIENT_Request_Exit = 2,
    ZELCSEPMPCLIENT_Request_Heartbeat = 3,
    ZELCSEPMPCLIENT_Request_EndpointChanged = 4,
    ZELCSEPMPCLIENT_Request_AppEvent = 5,
    ZELCSEPMPCLIENT_Request_ConnCheck = 6,
};

/* Time-out of every request, and the manager contact's reconnect policy. */
#define ZEL_CSEPMPCLIENT_REQUEST_TIMEOUT ((ZelTime)8000000000LL)
#define ZEL_CSEPMPCLIENT_RECONNECT_DELAY ((ZelTime)5000000000LL)
#define ZEL_CSEPMPCLIENT_MAX_RECONNECTS 10u

/* A received command: valid only while the owner's callback runs (copy both values to answer
   later). */
typedef struct ZelCsEpmpClientCommandRef {
    ZelCsConnMgrConn *connection;
    ZelUint32 messageId;
} ZelCsEpmpClientCommandRef;

typedef struct ZelCsEpmpClient ZelCsEpmpClient;

/* The owner's callbacks. Every entry but connCheckAck must be set; without it no ConnCheck is
   sent. Command values point into the received message; "received" false in an
   acknowledgement means none came (time-out or a failed check; for EndpointChanged and
   AppEvent also the manager contact dropped with the request pending), the further values then
   NULL or 0. */
typedef struct ZelCsEpmpClientCallbacks {
    void (*startUpdates)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command);
    void (*joinConf)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command,
                     const ZelString *conferenceId, const ZelString *displayName, ZelBool resume,
                     const ZelString *routerId, const ZelString *routerAddress, const ZelString *routerInfo,
                     const ZelDataBuffer *appInfo);
    void (*leaveConf)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command);
    void (*startRing)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command,
                      const ZelString *source, ZelUint32 duration, const ZelDataBuffer *ringInfo);
    void (*stopRing)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command);
    void (*startAlert)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command,
                       const ZelString *target, const ZelDataBuffer *alertInfo);
    void (*stopAlert)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command,
                      ZelCsEpmpParserStopAlertReasonType reason);
    void (*endpointStatus)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command);
    void (*appMsg)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command,
                   const ZelDataBuffer *message);
    void (*reset)(ZelCsEpmpClient *client, void *context, const ZelCsEpmpClientCommandRef *command,
                  ZelCsEpmpParserResetReasonType option);
    void (*joinAck)(ZelCsEpmpClient *client, void *context, void *userArg, ZelBool received,
                    ZelCsEpmpParserRejectCodeType rejectCode, const ZelString *version, const ZelString *sessionId,
                    const ZelString *participantId);
    void (*exitAck)(ZelCsEpmpClient *client, void *context, void *userArg, ZelBool received);
    void (*heartbeatAck)(ZelCsEpmpClient *client, void *context, void *userArg, ZelBool received,
                         ZelCsEpmpParserHeartbeatStatusType status);
    void (*endpointChangedAck)(ZelCsEpmpClient *client, void *context, void *userArg, ZelBool received,
                               ZelCsEpmpParserResultCodeType resultCode);
    void (*appEventAck)(ZelCsEpmpClient *client, void *context, void *userArg, ZelBool received,
                        ZelCsEpmpParserResultCodeType resultCode);
    void (*connCheckAck)(ZelCsEpmpClient *client, void *context, void *userArg, ZelBool received,
                         const ZelString *senderId, const ZelString *localAddress);
    void (*connect)(ZelCsEpmpClient *client, void *context, const ZelString *endpointId, const ZelString *senderId,
                    const ZelString *localAddress, ZelBool ok);
} ZelCsEpmpClientCallbacks;

struct ZelCsEpmpClient {
    ZelString sysVersion;
    ZelString epId;
    void *context;
    ZelCsEpmpClientCallbacks callbacks;
    ZelMutex mutex; /* recursive */
    ZelCsContactMgr contactMgr;
    ZelUint32 messageCounter;
    ZelString *tmId;      /* NULL while no manager address is set */
    ZelString *tmAddress; /* NULL while no manager address is set */
    ZelString tmIdValue;
    ZelString tmAddressValue;
    ZelString tmHostName; /* empty when none */
    ZelBool secure;
    ZelBool tls12Only;
    ZelBool verified;
    ZelUint64 verifiedConnection;
    ZelString *caList; /* each NULL when absent; never logged */
    ZelString *cert;
    ZelString *privateKey;  /* wiped before it is freed */
    ZelString *keyPassword; /* wiped before it is freed */
    ZelString caListValue;
    ZelString certValue;
    ZelString privateKeyValue;
    ZelString keyPasswordValue;
    ZelCsContactMgrContact *managerContact; /* one reference held by the client, or NULL */
};

/* Lifecycle and address. The modules below (message layer, contact manager) must be up. */
ZelCsEpmpClient *ZelCsEpmpClientConstruct(ZelCsEpmpClient *client, const ZelString *sysVersion, const ZelString *epId,
                                          ZelTimerManager *timerManager, ZelUint numSocketEngines,
                                          ZelInt32 threadPriority, const ZelCsConnMgrProxyInfo *proxyInfo,
                                          ZelInt32 precedence, ZelBool enableTls,
                                          const ZelCsEpmpClientCallbacks *callbacks, void *context);
void ZelCsEpmpClientDestruct(ZelCsEpmpClient *client);
void ZelCsEpmpClientStart(ZelCsEpmpClient *client);
void ZelCsEpmpClientStop(ZelCsEpmpClient *client);
void ZelCsEpmpClientDisconnectVm(ZelCsEpmpClient *client);
const ZelString *ZelCsEpmpClientGetEpId(const ZelCsEpmpClient *client);
ZelBool ZelCsEpmpClientChangeTmAddress(ZelCsEpmpClient *client, const ZelString *tmId, const ZelString *tmAddress);
ZelBool ZelCsEpmpClientChangeTmAddressSecure(ZelCsEpmpClient *client, const ZelString *tmId,
                                             const ZelString *tmAddress, const ZelString *caList,
                                             const ZelString *cert, const ZelString *privateKey,
                                             const ZelString *keyPassword, ZelBool tls12Only);
/* With a reference for the caller; creates and connects it when an address is set. */
ZelCsContactMgrContact *ZelCsEpmpClientGetSendContact(ZelCsEpmpClient *client);

/* Requests (notifications awaiting an acknowledgement). */
ZelBool ZelCsEpmpClientSendJoin(ZelCsEpmpClient *client, void *userArg, const ZelString *localAddress,
                                const ZelString *sessionId, const ZelString *endpointName, const ZelString *locationTag,
                                const ZelString *externalAddress, ZelUint heartbeatTimeout);
ZelBool ZelCsEpmpClientSendExit(ZelCsEpmpClient *client, void *userArg);
ZelBool ZelCsEpmpClientSendHeartbeat(ZelCsEpmpClient *client, void *userArg);
ZelBool ZelCsEpmpClientSendEndpointChanged(ZelCsEpmpClient *client, void *userArg, const ZelString *conferenceId,
                                           const ZelString *routerId, ZelBool ringing,
                                           ZelCsEpmpParserLastRingReasonType lastRing, ZelBool alerting,
                                           ZelCsEpmpParserLastAlertReasonType lastAlert);
ZelBool ZelCsEpmpClientSendAppEvent(ZelCsEpmpClient *client, void *userArg, const ZelDataBuffer *eventData);
ZelBool ZelCsEpmpClientSendConnCheck(ZelCsEpmpClient *client, void *userArg);

/* Responses, on the command's own connection with its MessageId (result 0 OK, 1 unknown). */
ZelBool ZelCsEpmpClientStartUpdatesResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                            ZelCsEpmpParserResultCodeType resultCode);
ZelBool ZelCsEpmpClientJoinConfResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                        ZelCsEpmpParserResultCodeType resultCode);
ZelBool ZelCsEpmpClientLeaveConfResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                         ZelCsEpmpParserResultCodeType resultCode);
ZelBool ZelCsEpmpClientStartRingResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                         ZelCsEpmpParserResultCodeType resultCode);
ZelBool ZelCsEpmpClientStopRingResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                        ZelCsEpmpParserResultCodeType resultCode);
ZelBool ZelCsEpmpClientStartAlertResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                          ZelCsEpmpParserResultCodeType resultCode);
ZelBool ZelCsEpmpClientStopAlertResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                         ZelCsEpmpParserResultCodeType resultCode);
ZelBool ZelCsEpmpClientEndpointStatusResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                              const ZelString *conferenceId, const ZelString *routerId,
                                              ZelBool ringing, ZelCsEpmpParserLastRingReasonType lastRing,
                                              ZelBool alerting, ZelCsEpmpParserLastAlertReasonType lastAlert);
ZelBool ZelCsEpmpClientAppMsgResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                      ZelCsEpmpParserResultCodeType resultCode, const ZelDataBuffer *resultData);
ZelBool ZelCsEpmpClientResetResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                     ZelCsEpmpParserResultCodeType resultCode);

/* The contact manager's callbacks (contact's user data / manager's owner: the client). */
void ZelCsEpmpClientContactMsgReceived(ZelCsContactMgrContact *contact, void *client, ZelCsConnMgrConn *connection,
                                       const ZelUint8 *data, ZelUint length);
void ZelCsEpmpClientMsgReceived(ZelCsContactMgr *contactMgr, void *client, ZelCsConnMgrConn *connection,
                                const ZelUint8 *data, ZelUint length);
void ZelCsEpmpClientContactRequestTimeout(ZelCsContactMgrContact *contact, void *client, ZelUint32 requestNum,
                                          ZelInt32 requestType, void *userArg);

/* Message processing: contact NULL for a connection no contact owns. */
void ZelCsEpmpClientProcessMsg(ZelCsContactMgrContact *contact, ZelCsEpmpClient *client, ZelCsConnMgrConn *connection,
                               const ZelUint8 *data, ZelUint length);
/* Passes a plain connection; a secure one only with a verified chain naming the manager's host. */
ZelBool ZelCsEpmpClientVerifyVm(ZelCsEpmpClient *client, ZelCsConnMgrConn *connection);
/* The host name a certificate must carry for a manager address: the address up to its first
   port colon (after a closing bracket, which stays), empty when the address starts with one. */
ZelBool ZelCsEpmpClientSetTmHostName(ZelCsEpmpClient *client, const ZelString *tmAddress);

#ifdef __cplusplus
}
#endif

#endif
