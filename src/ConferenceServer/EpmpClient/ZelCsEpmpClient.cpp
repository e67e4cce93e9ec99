// The EPMP client: object, manager address and outgoing messages. The receiving half is in
// ZelCsEpmpClientRecv.cpp.
#include "ConferenceServer/EpmpClient/ZelCsEpmpClient.h"

#include <cstring>

#include "ConferenceServer/EpmpClient/ZelCsEpmpClientInternal.h"

namespace zel::csepmpclient {
namespace {

// Per thread, as the message layer's: a refusal a test sets stays on its own thread.
thread_local ZelAllocator *g_allocator = nullptr;

} // namespace

ZelAllocator *Allocator() { return g_allocator != nullptr ? g_allocator : ZelAllocatorGetDefault(); }

const char *Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "NULL"; }

void Wipe(ZelString *s)
{
    // Secrets leave no copy in freed memory.
    volatile char *p = const_cast<char *>(ZelStringCStr(s));
    for (ZelUint i = 0; i < ZelStringLength(s); ++i) p[i] = 0;
}

ZelBool SendError(ZelCsEpmpClient *client, ZelCsConnMgrConn *connection, ZelUint32 messageId,
                  ZelCsEpmpParserMessageErrorType code)
{
    if (connection == nullptr) return false;
    ZelString xml;
    if (ZelCsEpmpErrorConstruct(&xml, messageId, &client->epId, code) == nullptr) return false;
    const ZelBool sent = ZelCsConnMgrConnSendMsg(connection, reinterpret_cast<const ZelUint8 *>(ZelStringCStr(&xml)),
                                                 ZelStringLength(&xml));
    ZelStringDestruct(&xml);
    return sent;
}

} // namespace zel::csepmpclient

using namespace zel::csepmpclient;

extern "C" void ZelCsEpmpClientSetAllocator_(ZelAllocator *allocator) { g_allocator = allocator; }

namespace {

// *slot points at value (a copy of source on the client's allocator), or stays NULL.
bool CopyInto(ZelString **slot, ZelString *value, const ZelString *source)
{
    if (ZelStringConstructCStrLen(value, ZelStringCStr(source), ZelStringLength(source), Allocator()) == nullptr)
        return false;
    *slot = value;
    return true;
}

void Drop(ZelString **slot, bool wipe)
{
    if (*slot == nullptr) return;
    if (wipe) Wipe(*slot);
    ZelStringDestruct(*slot);
    *slot = nullptr;
}

void ClearSecurity(ZelCsEpmpClient *client)
{
    Drop(&client->caList, false);
    Drop(&client->cert, false);
    Drop(&client->privateKey, true);
    Drop(&client->keyPassword, true);
}

void ClearAddress(ZelCsEpmpClient *client)
{
    Drop(&client->tmId, false);
    Drop(&client->tmAddress, false);
}

void ClearHostName(ZelCsEpmpClient *client) { ZelStringAssignCStrLen(&client->tmHostName, "", 0); }

bool SetTmAddress(ZelCsEpmpClient *client, const ZelString *tmId, const ZelString *tmAddress)
{
    ClearAddress(client);
    if (tmAddress == nullptr || ZelStringLength(tmAddress) == 0) return true;
    if (tmId != nullptr) {
        if (!CopyInto(&client->tmId, &client->tmIdValue, tmId)) {
            ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                                 "EpmpClient %s: SetTmAddress failed - StringConstructCopy of tmId failed.",
                                 ZelStringCStr(&client->epId));
            return false;
        }
    } else {
        if (ZelStringConstructCStr(&client->tmIdValue, "TesmoManager", Allocator()) == nullptr) {
            ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                                 "EpmpClient %s: SetTmAddress failed - StringConstructCStr of tmId failed.",
                                 ZelStringCStr(&client->epId));
            return false;
        }
        client->tmId = &client->tmIdValue;
    }
    if (!CopyInto(&client->tmAddress, &client->tmAddressValue, tmAddress)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                             "EpmpClient %s: SetTmAddress failed - StringConstructCopy of tmAddress failed.",
                             ZelStringCStr(&client->epId));
        ClearAddress(client);
        return false;
    }
    return true;
}

bool SetSecurityInfo(ZelCsEpmpClient *client, const ZelString *caList, const ZelString *cert,
                     const ZelString *privateKey, const ZelString *keyPassword)
{
    ClearSecurity(client);
    bool ok = true;
    struct Item {
        const ZelString *source;
        ZelString **slot;
        ZelString *value;
        const char *name;
    } const items[] = {
        {caList, &client->caList, &client->caListValue, "caList"},
        {cert, &client->cert, &client->certValue, "cert"},
        {privateKey, &client->privateKey, &client->privateKeyValue, "privateKey"},
        {keyPassword, &client->keyPassword, &client->keyPasswordValue, "keyPassword"},
    };
    for (const Item &item : items) {
        if (item.source == nullptr || CopyInto(item.slot, item.value, item.source)) continue;
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: SetSecurityInfo failed - StringConstructCopy of %s failed.",
                             ZelStringCStr(&client->epId), item.name);
        ok = false;
    }
    return ok;
}

// Takes the manager contact out under the mutex, then deletes and releases it without it.
void DropContact(ZelCsEpmpClient *client, ZelCsContactMgrContact *contact)
{
    if (contact == nullptr) return;
    ZelCsContactMgrDeleteContact(&client->contactMgr, contact);
    ZelCsContactMgrContactDestroy(contact);
}

template <typename Build>
ZelBool SendRequest(ZelCsEpmpClient *client, ZelInt32 kind, void *userArg, Build build)
{
    if (client == nullptr) return false;
    ZelCsContactMgrContact *contact = ZelCsEpmpClientGetSendContact(client);
    if (contact == nullptr) return false;
    ZelMutexLock(&client->mutex);
    const ZelUint32 messageId = client->messageCounter++;
    ZelMutexUnlock(&client->mutex);
    ZelString xml;
    if (build(&xml, messageId) == nullptr) {
        ZelCsContactMgrContactDestroy(contact);
        return false;
    }
    const ZelBool sent = ZelCsContactMgrContactSendRequest(contact, messageId, kind, userArg,
                                                           ZEL_CSEPMPCLIENT_REQUEST_TIMEOUT,
                                                           reinterpret_cast<const ZelUint8 *>(ZelStringCStr(&xml)),
                                                           ZelStringLength(&xml));
    ZelCsContactMgrContactDestroy(contact);
    ZelStringDestruct(&xml);
    return sent;
}

template <typename Build>
ZelBool SendResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command, Build build)
{
    if (client == nullptr || command == nullptr) return false;
    ZelString xml;
    if (build(&xml, command->messageId, &client->epId) == nullptr) return false;
    const ZelBool sent = ZelCsConnMgrConnSendMsg(command->connection,
                                                 reinterpret_cast<const ZelUint8 *>(ZelStringCStr(&xml)),
                                                 ZelStringLength(&xml));
    ZelStringDestruct(&xml);
    return sent;
}

} // namespace

extern "C" {

ZelCsEpmpClient *ZelCsEpmpClientConstruct(ZelCsEpmpClient *client, const ZelString *sysVersion, const ZelString *epId,
                                          ZelTimerManager *timerManager, ZelUint numSocketEngines,
                                          ZelInt32 threadPriority, const ZelCsConnMgrProxyInfo *proxyInfo,
                                          ZelInt32 precedence, ZelBool enableTls,
                                          const ZelCsEpmpClientCallbacks *callbacks, void *context)
{
    if (client == nullptr || epId == nullptr || callbacks == nullptr || timerManager == nullptr ||
        numSocketEngines == 0 || ZelStringLength(epId) == 0)
        return nullptr;
    const void *const required[] = {
        reinterpret_cast<const void *>(callbacks->startUpdates),    reinterpret_cast<const void *>(callbacks->joinConf),
        reinterpret_cast<const void *>(callbacks->leaveConf),       reinterpret_cast<const void *>(callbacks->startRing),
        reinterpret_cast<const void *>(callbacks->stopRing),        reinterpret_cast<const void *>(callbacks->startAlert),
        reinterpret_cast<const void *>(callbacks->stopAlert),       reinterpret_cast<const void *>(callbacks->endpointStatus),
        reinterpret_cast<const void *>(callbacks->appMsg),          reinterpret_cast<const void *>(callbacks->reset),
        reinterpret_cast<const void *>(callbacks->joinAck),         reinterpret_cast<const void *>(callbacks->exitAck),
        reinterpret_cast<const void *>(callbacks->heartbeatAck),    reinterpret_cast<const void *>(callbacks->endpointChangedAck),
        reinterpret_cast<const void *>(callbacks->appEventAck),     reinterpret_cast<const void *>(callbacks->connect),
    };
    for (const void *fn : required)
        if (fn == nullptr) return nullptr;
    if (sysVersion == nullptr) sysVersion = ZelCsEpmpGetVersionStr();
    if (sysVersion == nullptr) return nullptr;
    std::memset(static_cast<void *>(client), 0, sizeof(*client));
    const char *failure = nullptr;
    int built = 0;
    if (ZelStringConstructCStrLen(&client->sysVersion, ZelStringCStr(sysVersion), ZelStringLength(sysVersion),
                                  Allocator()) == nullptr) {
        failure = "EpmpClient construct failed - StringConstructCopy of sysVersion failed.";
    } else if (++built, ZelStringConstructCStrLen(&client->epId, ZelStringCStr(epId), ZelStringLength(epId),
                                                  Allocator()) == nullptr) {
        failure = "EpmpClient construct failed - StringConstructCopy of epId failed.";
    } else if (++built, ZelMutexConstruct(&client->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        failure = "EpmpClient construct failed - MutexConstruct failed.";
    } else if (++built, ZelStringConstructDefault(&client->tmHostName, Allocator()) == nullptr) {
        failure = "EpmpClient construct failed - StringConstructDefault failed.";
    } else {
        ++built;
        static const ZelCsContactMgrContactCallbacks kContactCallbacks = {ZelCsEpmpClientContactMsgReceived,
                                                                          ZelCsEpmpClientContactRequestTimeout};
        if (ZelCsContactMgrConstruct(&client->contactMgr, timerManager, numSocketEngines, threadPriority, proxyInfo,
                                     precedence, enableTls, &kContactCallbacks, ZelCsEpmpClientMsgReceived,
                                     client) == nullptr)
            failure = "EpmpClient construct failed - ContactMgrConstruct failed.";
    }
    if (failure != nullptr) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "%s", failure);
        if (built > 3) ZelStringDestruct(&client->tmHostName);
        if (built > 2) ZelMutexDestruct(&client->mutex);
        if (built > 1) ZelStringDestruct(&client->epId);
        if (built > 0) ZelStringDestruct(&client->sysVersion);
        return nullptr;
    }
    client->callbacks = *callbacks;
    client->context = context;
    client->messageCounter = 0;
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s constructed (sysVersion:%s, socketEngines:%lu, enableTls:%s).",
                         ZelStringCStr(&client->epId), ZelStringCStr(&client->sysVersion),
                         static_cast<unsigned long>(numSocketEngines), enableTls ? "TRUE" : "FALSE");
    return client;
}

void ZelCsEpmpClientDestruct(ZelCsEpmpClient *client)
{
    if (client == nullptr) return;
    ZelCsEpmpClientDisconnectVm(client);
    ZelCsContactMgrStop(&client->contactMgr);
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s destructed .", ZelStringCStr(&client->epId));
    ZelCsContactMgrDestruct(&client->contactMgr);
    ClearAddress(client);
    ClearSecurity(client);
    ZelStringDestruct(&client->tmHostName);
    ZelMutexDestruct(&client->mutex);
    ZelStringDestruct(&client->epId);
    ZelStringDestruct(&client->sysVersion);
}

void ZelCsEpmpClientStart(ZelCsEpmpClient *client)
{
    if (client != nullptr) ZelCsContactMgrStart(&client->contactMgr);
}

void ZelCsEpmpClientStop(ZelCsEpmpClient *client)
{
    if (client == nullptr) return;
    ZelCsEpmpClientDisconnectVm(client);
    ZelCsContactMgrStop(&client->contactMgr);
}

void ZelCsEpmpClientDisconnectVm(ZelCsEpmpClient *client)
{
    if (client == nullptr) return;
    ZelMutexLock(&client->mutex);
    ZelCsContactMgrContact *contact = client->managerContact;
    client->managerContact = nullptr;
    if (contact != nullptr) ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s DisconnectVm .", ZelStringCStr(&client->epId));
    ZelMutexUnlock(&client->mutex);
    DropContact(client, contact);
}

const ZelString *ZelCsEpmpClientGetEpId(const ZelCsEpmpClient *client) { return client != nullptr ? &client->epId : nullptr; }

ZelBool ZelCsEpmpClientChangeTmAddress(ZelCsEpmpClient *client, const ZelString *tmId, const ZelString *tmAddress)
{
    if (client == nullptr) return false;
    if (tmAddress != nullptr && ZelStringLength(tmAddress) != 0 && tmId == nullptr && ZelCsEpmpGetCompatibilityMode() != 204)
        return false;
    ZelMutexLock(&client->mutex);
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: ChangeTmAddress for TM %s to %s.", ZelStringCStr(&client->epId),
                         Text(tmId), Text(tmAddress));
    const bool stored = SetTmAddress(client, tmId, tmAddress);
    client->tls12Only = false;
    ClearSecurity(client);
    client->secure = false;
    ClearHostName(client);
    ZelMutexUnlock(&client->mutex);
    return stored;
}

ZelBool ZelCsEpmpClientChangeTmAddressSecure(ZelCsEpmpClient *client, const ZelString *tmId,
                                             const ZelString *tmAddress, const ZelString *caList,
                                             const ZelString *cert, const ZelString *privateKey,
                                             const ZelString *keyPassword, ZelBool tls12Only)
{
    if (client == nullptr) return false;
    const bool given = tmAddress != nullptr && ZelStringLength(tmAddress) != 0;
    if (given && tmId == nullptr && ZelCsEpmpGetCompatibilityMode() != 204) return false;
    ZelMutexLock(&client->mutex);
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: ChangeTmAddressSecure for TM %s to %s.",
                         ZelStringCStr(&client->epId), Text(tmId), Text(tmAddress));
    const bool stored = SetTmAddress(client, tmId, tmAddress);
    bool ok = stored && given;
    if (ok) {
        client->tls12Only = tls12Only;
        const bool security = SetSecurityInfo(client, caList, cert, privateKey, keyPassword);
        const bool host = ZelCsEpmpClientSetTmHostName(client, tmAddress);
        ok = security && host;
    }
    if (ok) {
        client->secure = true;
    } else {
        // A failed change, or one to no address, leaves neither an address nor TLS material.
        if (!stored || given) ClearAddress(client);
        client->tls12Only = false;
        ClearSecurity(client);
        ClearHostName(client);
        client->secure = false;
    }
    ZelMutexUnlock(&client->mutex);
    return ok || (stored && !given);
}

ZelBool ZelCsEpmpClientSetTmHostName(ZelCsEpmpClient *client, const ZelString *tmAddress)
{
    if (client == nullptr || tmAddress == nullptr) return false;
    const char *text = ZelStringCStr(tmAddress);
    const ZelUint length = ZelStringLength(tmAddress);
    const char *bracket = static_cast<const char *>(std::memchr(text, ']', length));
    const char *from = bracket != nullptr ? bracket + 1 : text;
    const char *colon = static_cast<const char *>(std::memchr(from, ':', length - ZelUint(from - text)));
    const ZelUint hostLength = colon == nullptr ? length : ZelUint(colon - text);
    if (ZelStringAssignCStrLen(&client->tmHostName, text, hostLength) == nullptr) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: SetTmHostName failed - StringAssign of host name failed.",
                             ZelStringCStr(&client->epId));
        return false;
    }
    return true;
}

ZelCsContactMgrContact *ZelCsEpmpClientGetSendContact(ZelCsEpmpClient *client)
{
    if (client == nullptr) return nullptr;
    ZelMutexLock(&client->mutex);
    if (client->managerContact != nullptr) {
        ZelCsContactMgrContact *contact = ZelCsContactMgrContactAddRef(client->managerContact);
        ZelMutexUnlock(&client->mutex);
        return contact;
    }
    if (client->tmAddress == nullptr) {
        ZelMutexUnlock(&client->mutex);
        return nullptr;
    }
    ZelCsContactMgrContact *contact = ZelCsContactMgrNewContact(&client->contactMgr, client->tmId, client->secure, client);
    if (contact == nullptr) {
        ZelMutexUnlock(&client->mutex);
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: GetSendContact failed - ContactMgrNewContact failed.",
                             ZelStringCStr(&client->epId));
        return nullptr;
    }
    client->managerContact = contact;
    if (!ZelCsContactMgrConnectToContact(&client->contactMgr, contact, client->tmAddress, ZEL_CSEPMPCLIENT_RECONNECT_DELAY,
                                         true, ZEL_CSEPMPCLIENT_MAX_RECONNECTS, true, client->caList, client->cert,
                                         client->privateKey, client->keyPassword, client->tls12Only)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: GetSendContact failed - ConnectToContact failed.",
                             ZelStringCStr(&client->epId));
        client->managerContact = nullptr;
        ZelMutexUnlock(&client->mutex);
        DropContact(client, contact);
        return nullptr;
    }
    ZelCsContactMgrContactAddRef(contact);
    ZelMutexUnlock(&client->mutex);
    return contact;
}

ZelBool ZelCsEpmpClientSendJoin(ZelCsEpmpClient *client, void *userArg, const ZelString *localAddress,
                                const ZelString *sessionId, const ZelString *endpointName, const ZelString *locationTag,
                                const ZelString *externalAddress, ZelUint heartbeatTimeout)
{
    return SendRequest(client, ZELCSEPMPCLIENT_Request_Join, userArg, [&](ZelString *xml, ZelUint32 id) {
        return ZelCsEpmpJoinNotificationConstruct(xml, id, &client->epId, &client->sysVersion, localAddress, sessionId,
                                                  endpointName, locationTag, externalAddress, heartbeatTimeout);
    });
}

ZelBool ZelCsEpmpClientSendExit(ZelCsEpmpClient *client, void *userArg)
{
    return SendRequest(client, ZELCSEPMPCLIENT_Request_Exit, userArg, [&](ZelString *xml, ZelUint32 id) {
        return ZelCsEpmpExitNotificationConstruct(xml, id, &client->epId);
    });
}

ZelBool ZelCsEpmpClientSendHeartbeat(ZelCsEpmpClient *client, void *userArg)
{
    return SendRequest(client, ZELCSEPMPCLIENT_Request_Heartbeat, userArg, [&](ZelString *xml, ZelUint32 id) {
        return ZelCsEpmpHeartbeatNotificationConstruct(xml, id, &client->epId);
    });
}

ZelBool ZelCsEpmpClientSendEndpointChanged(ZelCsEpmpClient *client, void *userArg, const ZelString *conferenceId,
                                           const ZelString *routerId, ZelBool ringing,
                                           ZelCsEpmpParserLastRingReasonType lastRing, ZelBool alerting,
                                           ZelCsEpmpParserLastAlertReasonType lastAlert)
{
    return SendRequest(client, ZELCSEPMPCLIENT_Request_EndpointChanged, userArg, [&](ZelString *xml, ZelUint32 id) {
        return ZelCsEpmpEndpointChangedNotificationConstruct(xml, id, &client->epId, conferenceId, routerId, ringing,
                                                             lastRing, alerting, lastAlert);
    });
}

ZelBool ZelCsEpmpClientSendAppEvent(ZelCsEpmpClient *client, void *userArg, const ZelDataBuffer *eventData)
{
    return SendRequest(client, ZELCSEPMPCLIENT_Request_AppEvent, userArg, [&](ZelString *xml, ZelUint32 id) {
        return ZelCsEpmpAppEventNotificationConstruct(xml, id, &client->epId, eventData);
    });
}

ZelBool ZelCsEpmpClientSendConnCheck(ZelCsEpmpClient *client, void *userArg)
{
    // An owner without a ConnCheck callback could never hear its answer.
    if (client == nullptr || client->callbacks.connCheckAck == nullptr) return false;
    return SendRequest(client, ZELCSEPMPCLIENT_Request_ConnCheck, userArg, [&](ZelString *xml, ZelUint32 id) {
        return ZelCsEpmpConnCheckNotificationConstruct(xml, id, &client->epId);
    });
}

#define ZEL_CSEPMPCLIENT_RESULT_RESPONSE(Op, Builder)                                                                   \
    ZelBool ZelCsEpmpClient##Op##Response(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,        \
                                          ZelCsEpmpParserResultCodeType resultCode)                                 \
    {                                                                                                               \
        return SendResponse(client, command, [&](ZelString *xml, ZelUint32 id, const ZelString *sender) {           \
            return Builder(xml, id, sender, resultCode);                                                            \
        });                                                                                                         \
    }

ZEL_CSEPMPCLIENT_RESULT_RESPONSE(StartUpdates, ZelCsEpmpStartUpdatesResponseConstruct)
ZEL_CSEPMPCLIENT_RESULT_RESPONSE(JoinConf, ZelCsEpmpJoinConfResponseConstruct)
ZEL_CSEPMPCLIENT_RESULT_RESPONSE(LeaveConf, ZelCsEpmpLeaveConfResponseConstruct)
ZEL_CSEPMPCLIENT_RESULT_RESPONSE(StartRing, ZelCsEpmpStartRingResponseConstruct)
ZEL_CSEPMPCLIENT_RESULT_RESPONSE(StopRing, ZelCsEpmpStopRingResponseConstruct)
ZEL_CSEPMPCLIENT_RESULT_RESPONSE(StartAlert, ZelCsEpmpStartAlertResponseConstruct)
ZEL_CSEPMPCLIENT_RESULT_RESPONSE(StopAlert, ZelCsEpmpStopAlertResponseConstruct)
ZEL_CSEPMPCLIENT_RESULT_RESPONSE(Reset, ZelCsEpmpResetResponseConstruct)

ZelBool ZelCsEpmpClientEndpointStatusResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                              const ZelString *conferenceId, const ZelString *routerId,
                                              ZelBool ringing, ZelCsEpmpParserLastRingReasonType lastRing,
                                              ZelBool alerting, ZelCsEpmpParserLastAlertReasonType lastAlert)
{
    return SendResponse(client, command, [&](ZelString *xml, ZelUint32 id, const ZelString *sender) {
        return ZelCsEpmpEndpointStatusResponseConstruct(xml, id, sender, conferenceId, routerId, ringing, lastRing,
                                                        alerting, lastAlert);
    });
}

ZelBool ZelCsEpmpClientAppMsgResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                                      ZelCsEpmpParserResultCodeType resultCode, const ZelDataBuffer *resultData)
{
    return SendResponse(client, command, [&](ZelString *xml, ZelUint32 id, const ZelString *sender) {
        return ZelCsEpmpAppMsgResponseConstruct(xml, id, sender, resultCode, resultData);
    });
}

} // extern "C"
