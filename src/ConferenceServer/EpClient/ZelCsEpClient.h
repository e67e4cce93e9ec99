/* The endpoint client: keeps one endpoint joined to the conference manager over EPMP. It joins
   (ConnCheck, then Join), proves it is alive with heartbeats on a 10 s tick with a randomised
   back-off, answers the manager's commands, sends the endpoint's own notifications, and reports
   to its owner through a callback table and a status value. One timer loop of its own ("EpClient
   Timer Manager") runs its heartbeat and every timer of the stack below it. */
#ifndef ZEL_CONFERENCESERVER_EPCLIENT_ZELCSEPCLIENT_H
#define ZEL_CONFERENCESERVER_EPCLIENT_ZELCSEPCLIENT_H

#include "ConferenceServer/EpmpClient/ZelCsEpmpClient.h"
#include "Os/ZelTimer.h"
#include "Os/ZelTimerLoop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelInt32 ZelCsEpClientState;
enum {
    ZELCSEPCLIENT_State_NotStarted = 0,
    ZELCSEPCLIENT_State_WaitConnect = 1,
    ZELCSEPCLIENT_State_Joining = 2,
    ZELCSEPCLIENT_State_WaitStartUpdating = 3,
    ZELCSEPCLIENT_State_Running = 4,
    ZELCSEPCLIENT_State_WaitExitAck = 5,
    ZELCSEPCLIENT_State_Idle = 6,
    ZELCSEPCLIENT_State_Disconnected = 7,
    ZELCSEPCLIENT_State_Stopped = 8,
};

typedef ZelInt32 ZelCsEpClientStatus;
enum {
    ZELCSEPCLIENT_Status_OK = 0,
    ZELCSEPCLIENT_Status_ContactLost = 1,
    ZELCSEPCLIENT_Status_TmSysErr = 2,
    ZELCSEPCLIENT_Status_NoComms = 3,
    ZELCSEPCLIENT_Status_LongAuthWait = 4,
    ZELCSEPCLIENT_Status_BadConnect = 5,
    ZELCSEPCLIENT_Status_BadVersion = 6,
    ZELCSEPCLIENT_Status_BadSessionId = 7,
    ZELCSEPCLIENT_Status_ExitAcked = 8,
    ZELCSEPCLIENT_Status_ExitFailed = 9,
    ZELCSEPCLIENT_Status_BadComms = 10,
    ZELCSEPCLIENT_Status_RebootRequested = 11,
    ZELCSEPCLIENT_Status_ShutdownRequested = 12,
    ZELCSEPCLIENT_Status_RestartRequested = 13,
    ZELCSEPCLIENT_Status_ClearRequested = 14,
    ZELCSEPCLIENT_Status_InternalError = 15,
};

typedef ZelInt32 ZelCsEpClientLastRing;
enum {
    ZELCSEPCLIENT_LastRing_None = 0,
    ZELCSEPCLIENT_LastRing_Accepted = 1,
    ZELCSEPCLIENT_LastRing_NotAnswered = 2,
    ZELCSEPCLIENT_LastRing_Busy = 3,
    ZELCSEPCLIENT_LastRing_Rejected = 4,
};

typedef ZelInt32 ZelCsEpClientLastAlert;
enum {
    ZELCSEPCLIENT_LastAlert_None = 0,
    ZELCSEPCLIENT_LastAlert_Canceled = 1,
};

/* Tick of the heartbeat timer; how long a join may last before its failure is reported, and
   before a silent manager makes the client start over. */
#define ZEL_CSEPCLIENT_TIMER_PERIOD ((ZelTime)10000000000LL)
#define ZEL_CSEPCLIENT_JOIN_REPORT_DELAY ((ZelTime)30000000000LL)
#define ZEL_CSEPCLIENT_JOIN_RESTART_DELAY ((ZelTime)120000000000LL)
#define ZEL_CSEPCLIENT_AUTH_WAIT ((ZelTime)30000000000LL)

typedef struct ZelCsEpClient ZelCsEpClient;

/* The owner's callbacks; every entry is required. Each receives the client and the owner's
   userData first. A command reference is valid only while its callback runs: copy its two values
   to answer later. statusChanged runs with the client's (recursive) mutex held; the others
   without it. */
typedef struct ZelCsEpClientCallbacks {
    void (*startUpdates)(ZelCsEpClient *client, void *userData);
    void (*joinConf)(ZelCsEpClient *client, void *userData, const ZelCsEpmpClientCommandRef *command,
                     const ZelString *conferenceId, const ZelString *displayName, ZelBool resume,
                     const ZelString *routerId, const ZelString *routerAddress, const ZelString *routerInfo,
                     const ZelDataBuffer *appInfo);
    void (*leaveConf)(ZelCsEpClient *client, void *userData);
    void (*startRing)(ZelCsEpClient *client, void *userData, const ZelCsEpmpClientCommandRef *command,
                      const ZelString *source, ZelUint32 duration, const ZelDataBuffer *ringInfo);
    void (*stopRing)(ZelCsEpClient *client, void *userData);
    void (*startAlert)(ZelCsEpClient *client, void *userData, const ZelCsEpmpClientCommandRef *command,
                       const ZelString *target, const ZelDataBuffer *alertInfo);
    void (*stopAlert)(ZelCsEpClient *client, void *userData, ZelUint32 reason);
    void (*endpointStatus)(ZelCsEpClient *client, void *userData, ZelString *conferenceId, ZelString *routerId,
                           ZelBool *ringing, ZelCsEpClientLastRing *lastRing, ZelBool *alerting,
                           ZelCsEpClientLastAlert *lastAlert);
    void (*appMsg)(ZelCsEpClient *client, void *userData, const ZelCsEpmpClientCommandRef *command,
                   const ZelDataBuffer *message);
    void (*endpointChanged)(ZelCsEpClient *client, void *userData, void *userArg, ZelBool received);
    void (*appEvent)(ZelCsEpClient *client, void *userData, void *userArg, ZelBool received, ZelBool success);
    void (*statusChanged)(ZelCsEpClient *client, void *userData, ZelCsEpClientStatus status, ZelCsEpClientState state);
} ZelCsEpClientCallbacks;

struct ZelCsEpClient {
    void *userData;
    ZelTimerLoop timerLoop;
    ZelCsEpClientCallbacks callbacks;
    ZelString *endpointName; /* each NULL when absent or empty */
    ZelString *locationTag;
    ZelString *externalAddress;
    ZelString *localAddress;
    ZelString endpointNameValue;
    ZelString locationTagValue;
    ZelString externalAddressValue;
    ZelString localAddressValue;
    ZelUint32 heartbeatTimeoutGiven; /* as given: logged and sent in the Join */
    ZelTime heartbeatTimeout;        /* effective, nanoseconds */
    ZelMutex mutex;                  /* recursive */
    ZelCsEpmpClient epmpClient;
    ZelTimer heartbeatTimer;
    ZelString *sessionId; /* NULL until a JoinAck supplies one */
    ZelString sessionIdValue;
    ZelString *serverSysVersion;
    ZelString serverSysVersionValue;
    ZelString *participantId; /* NULL when the last JoinAck carried none */
    ZelString participantIdValue;
    ZelString expectedEndpointId;
    ZelCsEpClientState state;
    ZelCsEpClientStatus status;
    ZelBool connectToManager;
    ZelBool authorized;
    ZelTime joinAckTime;
    ZelBool heartbeatOutstanding;
    ZelTime lastHeartbeatAckTime;
    ZelBool joinOutstanding;
    ZelTime joinStartTime;
    ZelCsEpClientStatus pendingStatus;
    ZelUint32 backoffCount;
};

ZelBool ZelCsEpClientInitialize(void);
void ZelCsEpClientUninitialize(void);

/* NULL without a log for a missing client, epId (or an empty one) or callback; NULL with an
   ERROR, nothing left behind, when a part cannot be made. heartbeatTimeout 0 means 40 s, values
   below 20 become 20. */
ZelCsEpClient *ZelCsEpClientConstruct(ZelCsEpClient *client, const ZelString *sysVersion, const ZelString *epId,
                                      const ZelString *endpointName, const ZelString *locationTag,
                                      const ZelString *externalAddress, const ZelString *localAddress,
                                      ZelUint32 heartbeatTimeout, const ZelCsConnMgrProxyInfo *proxyInfo,
                                      ZelInt32 precedence, ZelBool enableTls, const ZelCsEpClientCallbacks *callbacks,
                                      void *userData);
/* Stop, Destruct and the address changes return false (ERROR) on the client's own timer or
   socket-engine thread, where they would wait on themselves: queue them elsewhere. */
ZelBool ZelCsEpClientDestruct(ZelCsEpClient *client);
ZelBool ZelCsEpClientStart(ZelCsEpClient *client);
ZelBool ZelCsEpClientStop(ZelCsEpClient *client);
ZelBool ZelCsEpClientChangeTmAddress(ZelCsEpClient *client, const ZelString *tmId, const ZelString *tmAddress);
ZelBool ZelCsEpClientChangeTmAddressSecure(ZelCsEpClient *client, const ZelString *tmId, const ZelString *tmAddress,
                                           const ZelString *caList, const ZelString *cert, const ZelString *privateKey,
                                           const ZelString *keyPassword, ZelBool tls12Only);
ZelBool ZelCsEpClientExit(ZelCsEpClient *client);
ZelBool ZelCsEpClientSendEndpointChanged(ZelCsEpClient *client, void *userArg, const ZelString *conferenceId,
                                         const ZelString *routerId, ZelBool ringing, ZelCsEpClientLastRing lastRing,
                                         ZelBool alerting, ZelCsEpClientLastAlert lastAlert);
ZelBool ZelCsEpClientSendAppEvent(ZelCsEpClient *client, void *userArg, const ZelDataBuffer *eventData);
ZelCsEpClientStatus ZelCsEpClientGetStatus(ZelCsEpClient *client, ZelCsEpClientState *state);
/* Copies the participant id into out and returns out; NULL when none is known. */
ZelString *ZelCsEpClientGetParticipantId(ZelCsEpClient *client, ZelString *out);
ZelBool ZelCsEpClientJoinConfResponse(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, ZelBool accept);
ZelBool ZelCsEpClientStartRingResponse(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, ZelBool accept);
ZelBool ZelCsEpClientStartAlertResponse(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, ZelBool accept);
const char *ZelCsEpClientStatusGetName(ZelCsEpClientStatus status);
const char *ZelCsEpClientStateGetName(ZelCsEpClientState state);

/* The back-off gate as a pure step: for a status, the counter and a random value, whether an
   attempt is granted now and the counter to store. */
ZelBool ZelCsEpClientBackoffStep(ZelCsEpClientStatus status, ZelUint32 count, ZelUint32 random, ZelUint32 *newCount);

#ifdef __cplusplus
}
#endif

#endif
