// The endpoint client's time-driven and message-driven half: join start, the heartbeat tick and
// its back-off gate, and the handlers through which the EPMP client delivers the manager's
// commands, the acknowledgements of the client's requests (or their time-outs) and Connects.
#include <atomic>

#include "ConferenceServer/EpClient/ZelCsEpClientInternal.h"
#include "ConferenceServer/EpClient/ZelCsEpClientShared.h"
#include "ConferenceServer/Epmp/ZelCsEpmp.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelTime.h"

using namespace zel::csepclient;

namespace {

std::atomic<ZelCsEpClientRandomSource> gRandom{nullptr};

constexpr ZelUint32 kImmediateAttempts = 6;
constexpr ZelUint32 kFirstWindow = 6;
constexpr ZelUint32 kWindowLimit = 11001;

ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }

// The window of count p past the immediate attempts (windows double from 6 while the doubled one
// stays below the limit), and p's offset in it.
ZelUint32 Window(ZelUint32 p, ZelUint32 *offset)
{
    ZelUint32 w = kFirstWindow;
    while (p >= 2 * w && 2 * w < kWindowLimit) {
        p -= 2 * w;
        w *= 2;
    }
    *offset = p;
    return w;
}

// Marks the thread as inside the client for the handler's span (re-entrant calls that would wait
// on this thread are refused there).
class Inside {
public:
    explicit Inside(const ZelCsEpClient *client) : saved_(tInside) { tInside = client; }
    ~Inside() { tInside = saved_; }
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;

private:
    const ZelCsEpClient *saved_;
};

ZelCsEpClient *C(void *context) { return static_cast<ZelCsEpClient *>(context); }

bool InBacklogStatus(ZelCsEpClientStatus s)
{
    return s == ZELCSEPCLIENT_Status_ContactLost || s == ZELCSEPCLIENT_Status_TmSysErr ||
           s == ZELCSEPCLIENT_Status_NoComms;
}

bool Is204() { return ZelCsEpmpGetCompatibilityMode() == 204; }

ZelBool SendCompatJoin(ZelCsEpClient *client)
{
    return ZelCsEpmpClientSendJoin(&client->epmpClient, nullptr, nullptr, client->sessionId, client->endpointName,
                                   nullptr, nullptr, 0);
}

// The gate, with the mutex held.
bool AttemptRequest(ZelCsEpClient *client)
{
    if (!InBacklogStatus(client->status)) {
        client->backoffCount = 0;
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "BackoffCount reset to 0 because of status %s.",
                           ZelCsEpClientStatusGetName(client->status));
        return true;
    }
    // The random addition is drawn only at the first count of a window.
    ZelUint32 random = 0;
    ZelUint32 offset = 0;
    if (client->backoffCount >= kImmediateAttempts) Window(client->backoffCount - kImmediateAttempts, &offset);
    if (client->backoffCount >= kImmediateAttempts && offset == 0) {
        const ZelCsEpClientRandomSource source = gRandom.load(std::memory_order_acquire);
        ZelUint8 bytes[4] = {};
        if (!(source != nullptr ? source(bytes, 4) : ZelRandomGetBytes(bytes, 4))) {
            ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "ZelRandomGetBytes failed, skipping random back-off.");
        } else {
            random = ZelUint32(bytes[0]) | ZelUint32(bytes[1]) << 8 | ZelUint32(bytes[2]) << 16 |
                     ZelUint32(bytes[3]) << 24;
        }
    }
    ZelUint32 next = 0;
    const ZelBool grant = ZelCsEpClientBackoffStep(client->status, client->backoffCount, random, &next);
    client->backoffCount = next;
    return grant;
}

void SetOptional(ZelString **slot, ZelString *value, const ZelString *source)
{
    if (source == nullptr) {
        *slot = nullptr;
        return;
    }
    // A failed copy leaves the value as it was; the id is then the last one known.
    if (ZelStringAssign(value, source) != nullptr) *slot = value;
}

void Respond(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, ZelBool ok,
             ZelBool (*send)(ZelCsEpmpClient *, const ZelCsEpmpClientCommandRef *, ZelCsEpmpParserResultCodeType))
{
    send(&client->epmpClient, command, ok ? ZELCSEPMPPARSERRESULTCODETYPE_OK : ZELCSEPMPPARSERRESULTCODETYPE_UNKNOWN);
}

// The common shape of LeaveConf, StopRing and StopAlert: OK in Running, then the owner; rejected
// elsewhere.
template <typename Notify>
void SimpleRunningCommand(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, const char *name,
                          ZelBool (*send)(ZelCsEpmpClient *, const ZelCsEpmpClientCommandRef *,
                                          ZelCsEpmpParserResultCodeType),
                          Notify notify)
{
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s %s received.", EpId(client), name);
    ZelMutexLock(&client->mutex);
    if (client->state != ZELCSEPCLIENT_State_Running) {
        Respond(client, command, false, send);
        ZelMutexUnlock(&client->mutex);
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s received unexpected %s command, rejected.", EpId(client),
                           name);
        return;
    }
    const ZelBool sent = send(&client->epmpClient, command, ZELCSEPMPPARSERRESULTCODETYPE_OK);
    ZelMutexUnlock(&client->mutex);
    if (!sent) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s %s response send failed.", EpId(client), name);
        return;
    }
    notify();
}

// Rejects a command that reached the client in a state other than Running; true when it did.
bool RejectUnlessRunning(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, const char *name,
                         ZelBool (*send)(ZelCsEpmpClient *, const ZelCsEpmpClientCommandRef *,
                                         ZelCsEpmpParserResultCodeType))
{
    ZelMutexLock(&client->mutex);
    if (client->state == ZELCSEPCLIENT_State_Running) {
        ZelMutexUnlock(&client->mutex);
        return false;
    }
    Respond(client, command, false, send);
    ZelMutexUnlock(&client->mutex);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s received unexpected %s command, rejected.", EpId(client),
                       name);
    return true;
}

bool Updating(const ZelCsEpClient *client)
{
    return client->state == ZELCSEPCLIENT_State_WaitStartUpdating || client->state == ZELCSEPCLIENT_State_Running;
}

const char *YesNo(const void *p) { return p != nullptr ? "yes" : "No"; }

// ---- the seventeen handlers ----

void OnStartUpdates(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s StartUpdates received.", EpId(client));
    ZelMutexLock(&client->mutex);
    if (client->state == ZELCSEPCLIENT_State_WaitStartUpdating) {
        if (ZelCsEpmpClientStartUpdatesResponse(&client->epmpClient, command, ZELCSEPMPPARSERRESULTCODETYPE_OK)) {
            client->state = ZELCSEPCLIENT_State_Running;
            ZelMutexUnlock(&client->mutex);
            client->callbacks.startUpdates(client, client->userData);
        } else {
            ZelMutexUnlock(&client->mutex);
            ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s StartUpdates response send failed.", EpId(client));
        }
        return;
    }
    const bool running = client->state == ZELCSEPCLIENT_State_Running;
    ZelCsEpmpClientStartUpdatesResponse(&client->epmpClient, command,
                                        running ? ZELCSEPMPPARSERRESULTCODETYPE_OK : ZELCSEPMPPARSERRESULTCODETYPE_UNKNOWN);
    ZelMutexUnlock(&client->mutex);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s received unexpected StartUpdates command, %s.", EpId(client),
                       running ? "ignoring" : "rejected");
}

void OnJoinConf(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command,
                const ZelString *conferenceId, const ZelString *displayName, ZelBool resume, const ZelString *routerId,
                const ZelString *routerAddress, const ZelString *routerInfo, const ZelDataBuffer *appInfo)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO,
                       "EpClient %s JoinConf received (conferenceId:%s, displayName=%s, resume=%s, routerId=%s, "
                       "routerAddr=%s, routerInfo=%s, appInfo=%s).",
                       EpId(client), Text(conferenceId), Text(displayName), resume ? "Yes" : "No", Text(routerId),
                       Text(routerAddress), Text(routerInfo), YesNo(appInfo));
    if (RejectUnlessRunning(client, command, "JoinConf", ZelCsEpmpClientJoinConfResponse)) return;
    client->callbacks.joinConf(client, client->userData, command, conferenceId, displayName, resume, routerId,
                               routerAddress, routerInfo, appInfo);
}

void OnLeaveConf(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    SimpleRunningCommand(client, command, "LeaveConf", ZelCsEpmpClientLeaveConfResponse,
                         [&] { client->callbacks.leaveConf(client, client->userData); });
}

void OnStartRing(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command, const ZelString *source,
                 ZelUint32 duration, const ZelDataBuffer *ringInfo)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s StartRing received (source:%s, duration=%u, ringInfo=%s).",
                       EpId(client), Text(source), static_cast<unsigned>(duration), YesNo(ringInfo));
    if (RejectUnlessRunning(client, command, "StartRing", ZelCsEpmpClientStartRingResponse)) return;
    client->callbacks.startRing(client, client->userData, command, source, duration, ringInfo);
}

void OnStopRing(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    SimpleRunningCommand(client, command, "StopRing", ZelCsEpmpClientStopRingResponse,
                         [&] { client->callbacks.stopRing(client, client->userData); });
}

void OnStartAlert(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command, const ZelString *target,
                  const ZelDataBuffer *alertInfo)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s StartAlert received (target:%s, alertInfo=%s).", EpId(client),
                       Text(target), YesNo(alertInfo));
    if (RejectUnlessRunning(client, command, "StartAlert", ZelCsEpmpClientStartAlertResponse)) return;
    client->callbacks.startAlert(client, client->userData, command, target, alertInfo);
}

void OnStopAlert(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command,
                 ZelCsEpmpParserStopAlertReasonType reason)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    SimpleRunningCommand(client, command, "StopAlert", ZelCsEpmpClientStopAlertResponse,
                         [&] { client->callbacks.stopAlert(client, client->userData, reason); });
}

void OnEndpointStatus(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s EndpointStatus received.", EpId(client));
    ZelMutexLock(&client->mutex);
    if (!Updating(client)) {
        ZelMutexUnlock(&client->mutex);
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s received unexpected EndpointStatus command, ignoring.",
                           EpId(client));
        return;
    }
    ZelString conferenceId, routerId;
    if (ZelStringConstructDefault(&conferenceId, Allocator()) == nullptr) {
        ZelMutexUnlock(&client->mutex);
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                           "EpClient %s StringConstructDefault error creating EndpointStatus conference response, "
                           "ignoring.",
                           EpId(client));
        return;
    }
    if (ZelStringConstructDefault(&routerId, Allocator()) == nullptr) {
        ZelMutexUnlock(&client->mutex);
        ZelStringDestruct(&conferenceId);
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                           "EpClient %s StringConstructDefault error creating EndpointStatus routerId response, "
                           "ignoring.",
                           EpId(client));
        return;
    }
    ZelBool ringing = false, alerting = false;
    ZelCsEpClientLastRing lastRing = ZELCSEPCLIENT_LastRing_None;
    ZelCsEpClientLastAlert lastAlert = ZELCSEPCLIENT_LastAlert_None;
    ZelMutexUnlock(&client->mutex);
    client->callbacks.endpointStatus(client, client->userData, &conferenceId, &routerId, &ringing, &lastRing,
                                     &alerting, &lastAlert);
    ZelMutexLock(&client->mutex);
    if (Updating(client)) {
        if (!ZelCsEpmpClientEndpointStatusResponse(&client->epmpClient, command, &conferenceId, &routerId, ringing,
                                                   ZelCsEpmpParserLastRingReasonType(lastRing), alerting,
                                                   ZelCsEpmpParserLastAlertReasonType(lastAlert)))
            ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s EndpointStatus response send failed.", EpId(client));
    } else {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s stopped during EndpointStatus command, ignoring.",
                           EpId(client));
    }
    ZelMutexUnlock(&client->mutex);
    ZelStringDestruct(&routerId);
    ZelStringDestruct(&conferenceId);
}

void OnAppMsg(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command, const ZelDataBuffer *message)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s AppMsg received.", EpId(client));
    ZelMutexLock(&client->mutex);
    if (!Updating(client)) {
        ZelCsEpmpClientAppMsgResponse(&client->epmpClient, command, ZELCSEPMPPARSERRESULTCODETYPE_UNKNOWN, nullptr);
        ZelMutexUnlock(&client->mutex);
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s received unexpected AppMsg command, rejected.",
                           EpId(client));
        return;
    }
    ZelMutexUnlock(&client->mutex);
    client->callbacks.appMsg(client, client->userData, command, message);
}

void OnReset(ZelCsEpmpClient *, void *context, const ZelCsEpmpClientCommandRef *command,
             ZelCsEpmpParserResetReasonType option)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s Reset received (resetOption:%d).", EpId(client),
                       static_cast<int>(option));
    zel::MutexLock lock(&client->mutex);
    if (!Updating(client)) {
        ZelCsEpmpClientResetResponse(&client->epmpClient, command, ZELCSEPMPPARSERRESULTCODETYPE_UNKNOWN);
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s received unexpected Reset command, rejected.",
                           EpId(client));
        return;
    }
    if (!ZelCsEpmpClientResetResponse(&client->epmpClient, command, ZELCSEPMPPARSERRESULTCODETYPE_OK))
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s Reset response send failed.", EpId(client));
    ZelCsEpClientStatus status;
    switch (option) {
    case 0:
    case 1:
    case 2:
    case 3:
        status = ZELCSEPCLIENT_Status_RebootRequested + ZelCsEpClientStatus(option);
        break;
    default:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s received unknown reset option, dropping communications.",
                           EpId(client));
        status = ZELCSEPCLIENT_Status_BadComms;
        break;
    }
    client->state = ZELCSEPCLIENT_State_Idle;
    ChangeStatus(client, status);
}

void OnJoinAck(ZelCsEpmpClient *, void *context, void *, ZelBool received, ZelCsEpmpParserRejectCodeType rejectCode,
               const ZelString *version, const ZelString *sessionId, const ZelString *participantId)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO,
                       "EpClient %s JoinAck %s (rejectCode=%d, sysVersion=%s, sessionId=%s, participantId=%s)",
                       EpId(client), received ? "received" : "timeout", static_cast<int>(rejectCode),
                       received ? Text(version) : "NONE", received ? Text(sessionId) : "NONE",
                       received ? Text(participantId) : "NONE");
    zel::MutexLock lock(&client->mutex);
    client->joinOutstanding = false;
    if (client->state != ZELCSEPCLIENT_State_Joining) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s unexpected JoinAck.", EpId(client));
        return;
    }
    if (!received) {
        client->pendingStatus = ZELCSEPCLIENT_Status_NoComms;
        return;
    }
    SetOptional(&client->serverSysVersion, &client->serverSysVersionValue, version);
    switch (rejectCode) {
    case ZELCSEPMPPARSERREJECTCODETYPE_OK:
    case ZELCSEPMPPARSERREJECTCODETYPE_WAITAUTHORIZATION: {
        const bool ok = rejectCode == ZELCSEPMPPARSERREJECTCODETYPE_OK;
        if (ok)
            ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s joined to session %s, waiting for StartUpdates command.",
                               EpId(client), Text(sessionId));
        else
            ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO,
                               "EpClient %s joined to session %s but not yet authorized, waiting for StartUpdates "
                               "command.",
                               EpId(client), Text(sessionId));
        if (sessionId != nullptr) SetOptional(&client->sessionId, &client->sessionIdValue, sessionId);
        SetOptional(&client->participantId, &client->participantIdValue, participantId);
        client->state = ZELCSEPCLIENT_State_WaitStartUpdating;
        client->authorized = ok;
        client->lastHeartbeatAckTime = client->joinAckTime = Now();
        ChangeStatus(client, ZELCSEPCLIENT_Status_OK);
        break;
    }
    case ZELCSEPMPPARSERREJECTCODETYPE_BADVERSION:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s join rejected due to bad version.", EpId(client));
        client->state = ZELCSEPCLIENT_State_Idle;
        ChangeStatus(client, ZELCSEPCLIENT_Status_BadVersion);
        break;
    case ZELCSEPMPPARSERREJECTCODETYPE_BADSESSIONID:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                           "EpClient %s join rejected due to bad session ID, app must clear and restart.", EpId(client));
        client->state = ZELCSEPCLIENT_State_Idle;
        ChangeStatus(client, ZELCSEPCLIENT_Status_BadSessionId);
        break;
    case ZELCSEPMPPARSERREJECTCODETYPE_CONTACTLOST:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s join rejected due to contact lost condition, retrying.",
                           EpId(client));
        client->pendingStatus = ZELCSEPCLIENT_Status_ContactLost;
        break;
    case ZELCSEPMPPARSERREJECTCODETYPE_SYSTEMERROR:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s join rejected due to TesmoManager error.", EpId(client));
        client->pendingStatus = ZELCSEPCLIENT_Status_TmSysErr;
        break;
    default:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s join rejected due to unknown error.", EpId(client));
        client->state = ZELCSEPCLIENT_State_Idle;
        ChangeStatus(client, ZELCSEPCLIENT_Status_BadComms);
        break;
    }
}

void OnExitAck(ZelCsEpmpClient *, void *context, void *, ZelBool received)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    zel::MutexLock lock(&client->mutex);
    if (client->state != ZELCSEPCLIENT_State_WaitExitAck) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s unexpected ExitAck, ignoring", EpId(client));
        return;
    }
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s ExitAck %s, going to idle.", EpId(client),
                       received ? "received" : "timeout");
    client->state = ZELCSEPCLIENT_State_Idle;
    ChangeStatus(client, received ? ZELCSEPCLIENT_Status_ExitAcked : ZELCSEPCLIENT_Status_ExitFailed);
}

void OnHeartbeatAck(ZelCsEpmpClient *, void *context, void *, ZelBool received,
                    ZelCsEpmpParserHeartbeatStatusType status)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    zel::MutexLock lock(&client->mutex);
    client->heartbeatOutstanding = false;
    if (!received || !Updating(client)) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s %s HeartbeatAck, ignoring", EpId(client),
                           received ? "unexpected" : "timeout");
        return;
    }
    const ZelTime now = Now();
    client->lastHeartbeatAckTime = now;
    switch (status) {
    case ZELCSEPMPPARSERHEARTBEATSTATUSTYPE_OK:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s HeartbeatAck received.", EpId(client));
        if (client->state == ZELCSEPCLIENT_State_WaitStartUpdating && !client->authorized) {
            client->authorized = true;
            ChangeStatus(client, ZELCSEPCLIENT_Status_OK);
        }
        break;
    case ZELCSEPMPPARSERHEARTBEATSTATUSTYPE_NOTAUTHORIZED:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s HeartbeatAck received, still not authorized.", EpId(client));
        if (client->state == ZELCSEPCLIENT_State_WaitStartUpdating && !client->authorized) {
            if (now - client->joinAckTime >= ZEL_CSEPCLIENT_AUTH_WAIT &&
                client->status != ZELCSEPCLIENT_Status_LongAuthWait)
                ChangeStatus(client, ZELCSEPCLIENT_Status_LongAuthWait);
        } else {
            ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                               "EpClient %s HeartbeatAck idicates not authorized after we were authorized.",
                               EpId(client));
            client->state = ZELCSEPCLIENT_State_Idle;
            ChangeStatus(client, ZELCSEPCLIENT_Status_BadComms);
        }
        break;
    case ZELCSEPMPPARSERHEARTBEATSTATUSTYPE_REJOIN:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s HeartbeatAck received, rejoin requested.", EpId(client));
        JoinStart(client, true);
        break;
    default:
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s HeartbeatAck received, unknown status.", EpId(client));
        client->state = ZELCSEPCLIENT_State_Idle;
        ChangeStatus(client, ZELCSEPCLIENT_Status_BadComms);
        break;
    }
}

void OnEndpointChangedAck(ZelCsEpmpClient *, void *context, void *userArg, ZelBool received,
                          ZelCsEpmpParserResultCodeType)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s EndpointChangedAck %s.", EpId(client),
                       received ? "received" : "timeout");
    client->callbacks.endpointChanged(client, client->userData, userArg, received);
}

void OnAppEventAck(ZelCsEpmpClient *, void *context, void *userArg, ZelBool received,
                   ZelCsEpmpParserResultCodeType resultCode)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    // Any result code but OK (an unknown one too) counts as rejected.
    const bool success = received && resultCode == ZELCSEPMPPARSERRESULTCODETYPE_OK;
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s AppEventAck %s.", EpId(client),
                       success ? "received" : (received ? "rejected" : "timeout"));
    client->callbacks.appEvent(client, client->userData, userArg, received, success);
}

void OnConnCheckAck(ZelCsEpmpClient *, void *context, void *, ZelBool received, const ZelString *senderId,
                    const ZelString *localAddress)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    zel::MutexLock lock(&client->mutex);
    if (client->state != ZELCSEPCLIENT_State_Joining) {
        client->joinOutstanding = false;
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s: unexpected ConnCheckAck.", EpId(client));
        return;
    }
    if (!received) {
        client->pendingStatus = ZELCSEPCLIENT_Status_NoComms;
        client->joinOutstanding = false;
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s: ConnCheckAck timeout.", EpId(client));
        return;
    }
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s: ConnCheckAck received from %s (localAddress:%s).", EpId(client),
                       Text(senderId), Text(localAddress));
    const ZelString *local = client->localAddress != nullptr ? client->localAddress : localAddress;
    if (!ZelCsEpmpClientSendJoin(&client->epmpClient, nullptr, local, client->sessionId, client->endpointName,
                                 client->locationTag, client->externalAddress, client->heartbeatTimeoutGiven)) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s: Could not send Join in ConnCheckAck.", EpId(client));
        client->joinOutstanding = false;
    }
}

void OnConnect(ZelCsEpmpClient *, void *context, const ZelString *endpointId, const ZelString *tmId,
               const ZelString *localAddress, ZelBool ok)
{
    ZelCsEpClient *client = C(context);
    Inside inside(client);
    zel::MutexLock lock(&client->mutex);
    const bool waiting = client->state == ZELCSEPCLIENT_State_WaitConnect;
    if (ok) {
        if (waiting) {
            ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s: Connect received from %s on %s, sending join.",
                               EpId(client), Text(tmId), Text(localAddress));
            JoinStart(client, true);
        } else {
            ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s: Connect received during disconnect, dropping.",
                               EpId(client));
            ZelCsEpmpClientDisconnectVm(&client->epmpClient);
        }
        return;
    }
    if (waiting)
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                           "EpClient %s: Connect received but TM expected a different endpoint (endpointId:%s, "
                           "tmId:%s, localAddress:%s).",
                           EpId(client), Text(endpointId), Text(tmId), Text(localAddress));
    else
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                           "EpClient %s: Connect received, connection went bad (endpointId:%s, tmId:%s, "
                           "localAddress:%s).",
                           EpId(client), Text(endpointId), Text(tmId), Text(localAddress));
    const bool kept = endpointId != nullptr && ZelStringAssign(&client->expectedEndpointId, endpointId) != nullptr;
    client->state = ZELCSEPCLIENT_State_Idle;
    if (!kept && waiting) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s: StringAssign of expectedEndpoint failed in Connect received.",
                           EpId(client));
        ChangeStatus(client, ZELCSEPCLIENT_Status_InternalError);
        return;
    }
    ChangeStatus(client, ZELCSEPCLIENT_Status_BadConnect);
}

} // namespace

namespace zel::csepclient {

const ZelCsEpmpClientCallbacks kEpmpCallbacks = {
    OnStartUpdates, OnJoinConf, OnLeaveConf,    OnStartRing, OnStopRing,     OnStartAlert,
    OnStopAlert,    OnEndpointStatus, OnAppMsg, OnReset,     OnJoinAck,      OnExitAck,
    OnHeartbeatAck, OnEndpointChangedAck, OnAppEventAck, OnConnCheckAck, OnConnect,
};

void JoinStart(ZelCsEpClient *client, bool reset)
{
    client->state = ZELCSEPCLIENT_State_Joining;
    client->joinStartTime = Now();
    client->pendingStatus = ZELCSEPCLIENT_Status_NoComms;
    if (reset && client->status != ZELCSEPCLIENT_Status_OK) ChangeStatus(client, ZELCSEPCLIENT_Status_OK);
    client->joinOutstanding = false;
    ZelBool sent;
    if (Is204()) {
        sent = SendCompatJoin(client);
        if (!sent) ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s: Join send failed.", EpId(client));
    } else {
        sent = ZelCsEpmpClientSendConnCheck(&client->epmpClient, nullptr);
        if (!sent) ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s: ConnCheck send failed.", EpId(client));
    }
    // The acknowledgement may already have come on the socket thread (it waits on the mutex we
    // hold, so it cannot have been handled yet).
    if (sent) client->joinOutstanding = true;
}

ZelBool HeartbeatTimer(ZelTimer *timer, void *data)
{
    ZelCsEpClient *client = C(data);
    Inside inside(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "EpClient %s heartbeat timer executing.", EpId(client));
    zel::MutexLock lock(&client->mutex);
    if (client->state == ZELCSEPCLIENT_State_Stopped) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s heartbeat timer not rescheduled.", EpId(client));
        return false;
    }
    const ZelTime now = Now();
    if (client->state == ZELCSEPCLIENT_State_Joining) {
        const ZelTime elapsed = now - client->joinStartTime;
        if (elapsed >= ZEL_CSEPCLIENT_JOIN_REPORT_DELAY) ChangeStatus(client, client->pendingStatus);
        if (!client->joinOutstanding && AttemptRequest(client)) {
            if (elapsed >= ZEL_CSEPCLIENT_JOIN_RESTART_DELAY && client->status == ZELCSEPCLIENT_Status_NoComms) {
                Restart(client, false);
            } else if (Is204()) {
                ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s resending join to TesmoManager.", EpId(client));
                if (SendCompatJoin(client)) client->joinOutstanding = true;
                else ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s join resend failed.", EpId(client));
            } else {
                ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s resending ConnCheck to TesmoManager.", EpId(client));
                if (ZelCsEpmpClientSendConnCheck(&client->epmpClient, nullptr)) client->joinOutstanding = true;
                else ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s ConnCheck resend failed.", EpId(client));
            }
        }
    } else if (Updating(client)) {
        if (now - client->lastHeartbeatAckTime >= client->heartbeatTimeout &&
            client->status != ZELCSEPCLIENT_Status_NoComms)
            ChangeStatus(client, ZELCSEPCLIENT_Status_NoComms);
        if (!client->heartbeatOutstanding && AttemptRequest(client)) {
            if (client->status == ZELCSEPCLIENT_Status_NoComms) {
                Restart(client, false);
            } else {
                ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "EpClient %s sending heartbeat.", EpId(client));
                if (ZelCsEpmpClientSendHeartbeat(&client->epmpClient, nullptr)) client->heartbeatOutstanding = true;
                else ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s heartbeat send failed.", EpId(client));
            }
        }
    }
    if (client->state != ZELCSEPCLIENT_State_Stopped) ZelTimerStart(timer, ZEL_CSEPCLIENT_TIMER_PERIOD);
    return false;
}

} // namespace zel::csepclient

extern "C" {

void ZelCsEpClientSetRandomSource_(ZelCsEpClientRandomSource source) { gRandom.store(source, std::memory_order_release); }

ZelBool ZelCsEpClientBackoffStep(ZelCsEpClientStatus status, ZelUint32 count, ZelUint32 random, ZelUint32 *newCount)
{
    if (!InBacklogStatus(status)) {
        *newCount = 0;
        return true;
    }
    const ZelUint32 n = count;
    *newCount = n + 1;
    if (n < kImmediateAttempts) return true;
    ZelUint32 p = 0;
    const ZelUint32 w = Window(n - kImmediateAttempts, &p);
    if (p == 0) {
        *newCount += random % (w / 3);
        return true;
    }
    return p % (w / 3) == 0;
}

} // extern "C"
