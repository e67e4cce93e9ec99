#include "Portal/ZelPortalSession.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Portal/ZelPortalHttpClient.h"
#include "Portal/ZelPortalSessionInterfaces.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSessionWorker.h"
#include "Transport/ZelNetworkInterfaceManager.h"

namespace {
constexpr const char *kFile = "Portal/ZelPortalSession";
constexpr ZelInt kNoConnection = 1002;
} // namespace

struct ZelPortalSessionImpl {
    std::atomic<ZelInt> state;
    std::atomic<ZelInt> referenceCount;
    ZelString portalHost, tmAddress, tmId, endpointId, displayName, sourceIp, endpointModel, userName, password,
        tlsParameter, portalVersion;
    ZelInt portalPort;
    ZelInt gatewayMode;
    ZelBool noTmId;
    ZelBool tmTls;
    ZelTimerManager *timerManager;
    ZelTransportAddress *httpTransportAddress;
    ZelPortalHttpClient httpClient; /* one exchange with the portal at a time */
    bool httpClientConstructed;
    ZelPortalSessionInterfaceState interfaces; /* written on the monitor's thread only */
    std::atomic<bool> hasValidInterface;
    ZelNetworkInterfaceManager networkInterfaceManager;
    bool monitoring;
    void (*interfaceReportObserver)(ZelPortalSession *session, void *data);
    void *interfaceReportObserverData;
    std::mutex reportMutex; /* one report at a time, and the observer's registration */
    ZelMutex stateMutex;
    ZelPortalSessionWorker eventsWorker;
    ZelPortalSessionWorker cmdsWorker;
    bool workersJoined;
    ZelPortalSessionConnectionStatusCallback connectionStatusCallback;
    ZelPortalSessionLogInResultCallback logInResultCallback;
    ZelPortalSessionLoggedOutCallback loggedOutCallback;
    ZelPortalSessionRequests requests;
    void *callbackData;
    ZelAllocator *allocator;
    ZelPortalSessionImpl *handle; /* the address listener slots and requests receive */
};

namespace {

// Every string of the record, for construction and destruction.
ZelString ZelPortalSessionImpl::*const kStrings[] = {
    &ZelPortalSessionImpl::portalHost, &ZelPortalSessionImpl::tmAddress, &ZelPortalSessionImpl::tmId,
    &ZelPortalSessionImpl::endpointId, &ZelPortalSessionImpl::displayName, &ZelPortalSessionImpl::sourceIp,
    &ZelPortalSessionImpl::endpointModel, &ZelPortalSessionImpl::userName, &ZelPortalSessionImpl::password,
    &ZelPortalSessionImpl::tlsParameter, &ZelPortalSessionImpl::portalVersion};

// The commands thread: a command runs with a reference held on the record.
void RunCommand(void *item, void *data)
{
    auto *x = static_cast<ZelPortalSessionImpl *>(data);
    DispatchOneCmd_(x, static_cast<ZelPortalSessionCommand *>(item));
}
void DropCommand(void *item, void *) { ZelPortalSessionCommandDestroy_(static_cast<ZelPortalSessionCommand *>(item)); }
// The events thread has no events to deliver yet: whatever reaches it is only given back.
void RunEvent(void *, void *) {}
void DropEvent(void *, void *) {}

void Destroy(ZelPortalSessionImpl *x)
{
    ZelAllocator *allocator = x->allocator;
    if (x->monitoring) ZelNetworkInterfaceManagerDestruct(&x->networkInterfaceManager);
    if (x->httpClientConstructed) ZelPortalHttpClientDestruct(&x->httpClient);
    ZelMutexDestruct(&x->stateMutex);
    ZelPortalSessionWorkerDestruct(&x->cmdsWorker);
    ZelPortalSessionWorkerDestruct(&x->eventsWorker);
    for (auto m : kStrings) ZelStringDestruct(&(x->*m));
    if (x->httpTransportAddress != nullptr) {
        ZelTransportAddressDestruct(x->httpTransportAddress);
        ZelAllocatorDeallocate(allocator, x->httpTransportAddress, sizeof(ZelTransportAddress));
    }
    x->~ZelPortalSessionImpl();
    ZelAllocatorDeallocate(allocator, x, sizeof(ZelPortalSessionImpl));
}

// Sets the endpoint fields from "endpointId:..~displayName:..~sourceIp:..~endpointModel:..".
bool TakeEndpointDetails(ZelPortalSessionImpl *x, const char *details)
{
    struct Field { const char *prefix; ZelString *value; } fields[] = {
        {"endpointId:", &x->endpointId}, {"displayName:", &x->displayName},
        {"sourceIp:", &x->sourceIp}, {"endpointModel:", &x->endpointModel}};
    const char *p = details != nullptr ? details : "";
    for (;;) {
        const char *end = std::strchr(p, '~');
        const size_t len = end != nullptr ? size_t(end - p) : std::strlen(p);
        for (const Field &f : fields) {
            const size_t n = std::strlen(f.prefix);
            if (len >= n && std::strncmp(p, f.prefix, n) == 0) {
                if (ZelStringAssignCStrLen(f.value, p + n, ZelUint(len - n)) == nullptr) return false;
                break;
            }
        }
        if (end == nullptr) return true;
        p = end + 1;
    }
}

bool GenerateEndpointId(ZelPortalSessionImpl *x)
{
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZelVector_ZelNetworkInterface list;
    ZelVector_ZelNetworkInterfaceConstruct(&list, x->allocator);
    bool ok = false;
    if (!ZelNetworkInterfaceBuildVector(&list, x->allocator)) {
        ZEL_LOG_ERROR(cat, kFile, "Error getting network interfaces. Can't create local id");
    } else if (ZelVector_ZelNetworkInterfaceSize(&list) == 0) {
        ZEL_LOG_ERROR(cat, kFile, "No network interfaces found. Can't create local id");
    } else {
        ok = ZelPortalSessionGenerateEndpointId_(&list, ZelTimeGetCurrentWallTime(), &x->endpointId);
    }
    ZelVector_ZelNetworkInterfaceDestruct(&list);
    return ok;
}

ZelInt Missing() { return kNoConnection; }

} // namespace

extern "C" {

void OnNetworkInterfaceChangeReceived(ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *interfaces,
                                      void *data)
{
    auto *x = static_cast<ZelPortalSessionImpl *>(data);
    std::lock_guard<std::mutex> lock(x->reportMutex);
    const ZelPortalSessionInterfaceAction action =
        ZelPortalSessionTakeInterfaceReport_(&x->interfaces, interfaces, x->allocator);
    x->hasValidInterface = ZelPortalSessionHasValidInterface_(&x->interfaces) != 0;
    switch (action) {
    case ZEL_PORTALSESSION_INTERFACES_Changed:
        // The endpoint client is restarted over the new addresses once it exists.
        ZelPortalSessionUpdateState(x, ZEL_PORTALSESSION_STATE_Connecting, ZEL_PORTALSESSION_CAUSE_InterfacesChanged);
        break;
    case ZEL_PORTALSESSION_INTERFACES_Lost:
        ZelPortalSessionUpdateState(x, ZEL_PORTALSESSION_STATE_Connecting, ZEL_PORTALSESSION_CAUSE_NoInterface);
        break;
    default: break;
    }
    if (x->interfaceReportObserver != nullptr) x->interfaceReportObserver(&x->handle, x->interfaceReportObserverData);
}

ZelBool ZelPortalSessionSetInterfaceReportObserver_(ZelPortalSession *session,
                                                    void (*observer)(ZelPortalSession *session, void *data), void *data)
{
    ZelPortalSessionImpl *x = *session;
    std::lock_guard<std::mutex> lock(x->reportMutex);
    x->interfaceReportObserverData = data;
    x->interfaceReportObserver = observer;
    return __atomic_load_n(&x->interfaces.firstInterfaceReportSeen, __ATOMIC_ACQUIRE);
}

ZelPortalSession *ZelPortalSessionConstruct(ZelPortalSession *out, ZelTimerManager *timerManager,
                                            const ZelTransportAddress *httpTransportAddress, ZelInt gatewayMode,
                                            const char *tmAddressText, const char *endpointDetails,
                                            void *callbackData, ZelAllocator *allocator)
{
    *out = nullptr;
    const char *at = tmAddressText != nullptr ? std::strchr(tmAddressText, '@') : nullptr;
    if (tmAddressText != nullptr && at == nullptr) return nullptr;

    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelPortalSessionImpl));
    if (memory == nullptr) return nullptr;
    auto *x = new (memory) ZelPortalSessionImpl();
    x->allocator = allocator;
    x->referenceCount = 1;
    x->state = ZEL_PORTALSESSION_STATE_Idle;
    x->handle = x;
    for (auto m : kStrings) ZelStringConstructDefault(&(x->*m), allocator); // empty: takes no memory
    ZelPortalSessionInterfaceStateInit_(&x->interfaces);
    int built = 0; // 1 mutex, 2 events worker, 3 commands worker
    bool ok = gatewayMode != 0 ? TakeEndpointDetails(x, endpointDetails) : GenerateEndpointId(x);
    if (ok) ok = ZelMutexConstruct(&x->stateMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    if (ok) {
        built = 1;
        ok = ZelPortalSessionWorkerConstruct(&x->eventsWorker, "PortalSessionEvents", &RunEvent, &DropEvent, x,
                                             allocator) != nullptr;
    }
    if (ok) {
        built = 2;
        ok = ZelPortalSessionWorkerConstruct(&x->cmdsWorker, "PortalSessionCmds", &RunCommand, &DropCommand, x,
                                             allocator) != nullptr;
    }
    if (ok) {
        built = 3;
        if (tmAddressText != nullptr) {
            ok = ZelStringAssignCStrLen(&x->tmId, tmAddressText, ZelUint(at - tmAddressText)) != nullptr &&
                 ZelStringAssignCStr(&x->tmAddress, at + 1) != nullptr;
            x->noTmId = at == tmAddressText;
            x->tmTls = std::strstr(at + 1, "=TLS") != nullptr;
        }
    }
    if (ok && httpTransportAddress != nullptr) {
        auto *copy = static_cast<ZelTransportAddress *>(ZelAllocatorAllocate(allocator, sizeof(ZelTransportAddress)));
        if (copy != nullptr && ZelTransportAddressConstructCopy(copy, httpTransportAddress) == nullptr) {
            ZelAllocatorDeallocate(allocator, copy, sizeof(ZelTransportAddress));
            copy = nullptr;
        }
        x->httpTransportAddress = copy;
        ok = copy != nullptr;
    }
    if (!ok) {
        if (built >= 3) ZelPortalSessionWorkerDestruct(&x->cmdsWorker);
        if (built >= 2) ZelPortalSessionWorkerDestruct(&x->eventsWorker);
        if (built >= 1) ZelMutexDestruct(&x->stateMutex);
        for (auto m : kStrings) ZelStringDestruct(&(x->*m));
        x->~ZelPortalSessionImpl();
        ZelAllocatorDeallocate(allocator, x, sizeof(ZelPortalSessionImpl));
        return nullptr;
    }
    x->gatewayMode = gatewayMode;
    x->timerManager = timerManager;
    x->callbackData = callbackData;
    // Plain HTTP until a portal address or a redirect asks for TLS.
    ZelPortalHttpClientConstruct(&x->httpClient, timerManager, x->httpTransportAddress, false, allocator);
    x->httpClientConstructed = true;
    ZelPortalSessionWorkerStart(&x->eventsWorker);
    ZelPortalSessionWorkerStart(&x->cmdsWorker);
    // The monitor starts last: its first report may arrive at once, on its own thread, and
    // finds the record complete.
    if (ZelNetworkInterfaceManagerConstruct(&x->networkInterfaceManager, allocator) != nullptr) {
        x->monitoring = true;
        if (!ZelNetworkInterfaceManagerImplementationStart(&x->networkInterfaceManager,
                                                           &OnNetworkInterfaceChangeReceived, x)) {
            ZelPortalSessionImplDecrementRefCount_(x);
            return nullptr;
        }
    } else {
        ZelPortalSessionImplDecrementRefCount_(x);
        return nullptr;
    }
    *out = x;
    return out;
}

void ZelPortalSessionStop(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    x->state = ZEL_PORTALSESSION_STATE_Stopped;
    ZelMutexUnlock(&x->stateMutex);
    ZelPortalSessionWorkerStop(&x->cmdsWorker);
    ZelPortalSessionWorkerStop(&x->eventsWorker);
}

void ZelPortalSessionRelease(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = *session;
    if (x == nullptr) return;
    *session = nullptr;
    ZelPortalSessionStop(&x);
    // Once the monitor is stopped its callback is not running and never runs again, so it
    // cannot hold the last reference.
    if (x->monitoring) ZelNetworkInterfaceManagerStop(&x->networkInterfaceManager);
    // Both threads end here, on the owner's thread: a later last release (a callback of another
    // thread) never has to wait for a worker, nor runs on one.
    ZelThreadJoin(&x->cmdsWorker.thread);
    ZelThreadJoin(&x->eventsWorker.thread);
    ZelPortalSessionImplDecrementRefCount_(x);
}

void ZelPortalSessionImplIncrementRefCount_(ZelPortalSessionImpl *impl)
{
    ZEL_ASSERT_TEXT(impl->referenceCount.load() >= 1, "ZelAtomicIntegerGetValue(&impl->referenceCount) >= 1",
                    __func__, kFile);
    impl->referenceCount.fetch_add(1);
}

void ZelPortalSessionImplDecrementRefCount_(ZelPortalSessionImpl *impl)
{
    ZEL_ASSERT_TEXT(impl->referenceCount.load() >= 1, "ZelAtomicIntegerGetValue(&impl->referenceCount) >= 1",
                    __func__, kFile);
    if (impl->referenceCount.fetch_sub(1) == 1) Destroy(impl);
}

ZelInt ZelPortalSessionGetRefCount_(const ZelPortalSessionImpl *impl) { return impl->referenceCount.load(); }

void ZelPortalSessionUpdateState(ZelPortalSessionImpl *impl, ZelInt state, ZelInt cause)
{
    ZelPortalSessionImplIncrementRefCount_(impl);
    const ZelInt old = impl->state.load();
    ZEL_LOG_INFO(ZelPortalSessionGetLogCategory(), kFile, "Portal Session state changing from %d to %d", int(old),
                 int(state));
    ZelMutexLock(&impl->stateMutex);
    impl->state = state;
    ZelMutexUnlock(&impl->stateMutex);
    ZelPortalSessionConnectionStatusCallback cb = impl->connectionStatusCallback;
    if (ZelPortalSessionStateChangeNotifies(old, state) && cb != nullptr) {
        ZelPortalSessionImplIncrementRefCount_(impl);
        cb(&impl->handle, cause, impl->callbackData);
        ZelPortalSessionImplDecrementRefCount_(impl);
    }
    ZelPortalSessionImplDecrementRefCount_(impl);
}

void ZelPortalSessionSetStateDirect_(ZelPortalSessionImpl *impl, ZelInt state)
{
    ZelMutexLock(&impl->stateMutex);
    impl->state = state;
    ZelMutexUnlock(&impl->stateMutex);
}

ZelInt ZelPortalSessionGetState(const ZelPortalSession *session) { return (*session)->state.load(); }

ZelBool IsConnectionStatusActive(ZelPortalSessionImpl *impl)
{
    // The log-in type is never refused, so asking about type 0 gives the plain activity test.
    return ZelPortalSessionMayPost_(impl->state.load(), impl->hasValidInterface.load(), 0);
}

ZelBool PostPortalCmd_(ZelPortalSessionImpl *impl, ZelPortalSessionCommand *command)
{
    if (!ZelPortalSessionMayPost_(impl->state.load(), impl->hasValidInterface.load(), command->type)) return false;
    return ZelPortalSessionWorkerPost(&impl->cmdsWorker, command);
}

void DispatchOneCmd_(ZelPortalSessionImpl *impl, ZelPortalSessionCommand *c)
{
    ZelPortalSessionImplIncrementRefCount_(impl);
    ZelPortalSession *s = &impl->handle;
    const ZelPortalSessionRequests &r = impl->requests;
    void *rd = r.data;
    void *data = impl->callbackData;
    auto generic = [&](void *payload, const char *operation) {
        return r.soapRequest != nullptr ? r.soapRequest(s, payload, operation, rd) : Missing();
    };
    auto &p = c->payload;
    switch (c->type) {
    case ZEL_PORTALSESSION_COMMANDTYPE_LogIn: {
        ZelMutexLock(&impl->stateMutex);
        const bool copied = ZelStringAssign(&impl->portalHost, &p.logIn.portalHost) != nullptr &&
                            ZelStringAssign(&impl->userName, &p.logIn.userName) != nullptr &&
                            ZelStringAssign(&impl->password, &p.logIn.password) != nullptr &&
                            ZelStringAssign(&impl->tlsParameter, &p.logIn.tlsParameter) != nullptr;
        impl->portalPort = p.logIn.portalPort;
        ZelMutexUnlock(&impl->stateMutex);
        ZelString failure;
        ZelStringConstructDefault(&failure, impl->allocator);
        const ZelInt result = !copied ? 1001 : r.logIn != nullptr ? r.logIn(s, &failure, rd) : Missing();
        ZelStringDestruct(&failure);
        // The log-in tells its result through its own slot.
        if (result != 200 && impl->logInResultCallback != nullptr) impl->logInResultCallback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_LogOut: {
        const ZelInt result = r.logOut != nullptr ? r.logOut(s, rd) : Missing();
        if (p.result.callback != nullptr) p.result.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_Reset:
        if (r.reset != nullptr) r.reset(s, rd);
        else ZelPortalSessionSetStateDirect_(impl, ZEL_PORTALSESSION_STATE_Idle);
        if (p.result.callback != nullptr) p.result.callback(s, 200, data);
        break;
    case ZEL_PORTALSESSION_COMMANDTYPE_LogInInternal: {
        const ZelInt result = r.logIn != nullptr ? r.logIn(s, nullptr, rd) : Missing();
        if (p.result.callback != nullptr) p.result.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_JoinConference: {
        const ZelInt result = r.joinConference != nullptr
                                  ? r.joinConference(s, &p.join.entity.id, &p.join.pin, rd) : Missing();
        if (p.join.callback != nullptr) p.join.callback(s, &p.join.entity, &p.join.pin, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_MakeCall: {
        const ZelInt result = r.makeCall != nullptr ? r.makeCall(s, &p.entity.entity.id, rd) : Missing();
        if (p.entity.callback != nullptr) p.entity.callback(s, &p.entity.entity, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_Leave:
        // No endpoint client yet to tell that the endpoint left; back to Active.
        ZelPortalSessionSetStateDirect_(impl, ZEL_PORTALSESSION_STATE_Active);
        if (p.entity.callback != nullptr) p.entity.callback(s, &p.entity.entity, 200, data);
        break;
    case ZEL_PORTALSESSION_COMMANDTYPE_Search:
    case ZEL_PORTALSESSION_COMMANDTYPE_SearchMyContacts: {
        auto &q = p.search;
        const ZelInt result =
            r.search != nullptr ? r.search(s, c->type == ZEL_PORTALSESSION_COMMANDTYPE_SearchMyContacts, &q, rd)
                                : Missing();
        if (q.callback != nullptr) q.callback(s, &q.query, q.entityType, q.start, q.limit, &q.list, q.total, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetRoomParticipants: {
        auto &q = p.participants;
        const ZelInt result = r.getRoomParticipants != nullptr ? r.getRoomParticipants(s, &q, rd) : Missing();
        if (q.callback != nullptr) q.callback(s, &q.conference, &q.list, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants: {
        auto &q = p.participants;
        ZelInt total = 0;
        const ZelInt result =
            r.getLectureModeParticipants != nullptr ? r.getLectureModeParticipants(s, &q, &total, rd) : Missing();
        if (q.lectureCallback != nullptr) q.lectureCallback(s, &q.conference, &q.query, total, q.start, &q.list, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetRooms: {
        auto &q = p.rooms;
        const ZelInt result = r.getRooms != nullptr ? r.getRooms(s, &q, "searchByEntityID", rd) : Missing();
        if (q.callback != nullptr) {
            if (result == 200) q.callback(s, &q.entity, &q.list, 200, data);
            else q.callback(s, &q.entity, nullptr, 1004, data);
        }
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetEntity: {
        const ZelInt result = r.getEntity != nullptr ? r.getEntity(s, &p.entity.entity, rd) : Missing();
        if (p.entity.callback != nullptr) p.entity.callback(s, &p.entity.entity, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoom: {
        auto &q = p.createRoom;
        const ZelInt result = generic(&q, "createRoom");
        if (q.callback != nullptr) q.callback(s, &q.name, &q.extension, &q.room, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_DeleteRoom: {
        const ZelInt result = generic(&p.entity, "deleteRoom");
        if (p.entity.callback != nullptr) p.entity.callback(s, &p.entity.entity, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_UpdatePassword: {
        const ZelInt result = generic(&p.password, "updatePassword");
        if (p.password.callback != nullptr) p.password.callback(s, &p.password.password, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_MyContacts: {
        auto &q = p.myContacts;
        if (q.callback == nullptr) break; // nobody asked for the answer: nothing is sent
        const ZelInt result = generic(&q, q.add ? "addToMyContacts" : "removeFromMyContacts");
        q.callback(s, &q.entity, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_MuteAudio:
    case ZEL_PORTALSESSION_COMMANDTYPE_UnmuteAudio:
    case ZEL_PORTALSESSION_COMMANDTYPE_StopVideo:
    case ZEL_PORTALSESSION_COMMANDTYPE_StartVideo: {
        static const char *const names[] = {"muteAudio", "unmuteAudio", nullptr, "stopVideo", "startVideo"};
        const ZelInt result = generic(&p.participantMedia, names[c->type - ZEL_PORTALSESSION_COMMANDTYPE_MuteAudio]);
        if (p.participantMedia.callback != nullptr) p.participantMedia.callback(s, &p.participantMedia, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_MuteAudioServerAll:
    case ZEL_PORTALSESSION_COMMANDTYPE_MuteVideoServerAll: {
        const ZelInt result = generic(&p.serverMute, c->type == ZEL_PORTALSESSION_COMMANDTYPE_MuteAudioServerAll
                                                         ? "muteAudioServerAll" : "muteVideoServerAll");
        if (p.serverMute.callback != nullptr) p.serverMute.callback(s, &p.serverMute, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetConferenceId: {
        const ZelInt result = generic(&p.result, "getConferenceID");
        if (p.result.callback != nullptr) p.result.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_DisconnectConferenceAll: {
        const ZelInt result = generic(&p.conference, "disconnectConferenceAll");
        if (p.conference.callback != nullptr) p.conference.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorPin: {
        const char *op = c->type == ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomPin      ? "createRoomPIN"
                         : c->type == ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastPin ? "createWebcastPIN"
                                                                                     : "createModeratorPIN";
        const ZelInt result = generic(&p.roomPin, op);
        if (p.roomPin.callback != nullptr) p.roomPin.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorUrl: {
        const char *op = nullptr;
        switch (c->type) {
        case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomUrl: op = "createRoomURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastUrl: op = "createWebcastURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorUrl: op = "createModeratorURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomPin: op = "removeRoomPIN"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomUrl: op = "removeRoomURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastPin: op = "removeWebcastPIN"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastUrl: op = "removeWebcastURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorPin: op = "removeModeratorPIN"; break;
        default: op = "removeModeratorURL"; break;
        }
        const ZelInt result = generic(&p.room, op);
        if (p.room.callback != nullptr) p.room.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_LockRoom:
    case ZEL_PORTALSESSION_COMMANDTYPE_UnlockRoom: {
        const ZelInt result = generic(&p.lock, c->type == ZEL_PORTALSESSION_COMMANDTYPE_LockRoom ? "lockRoom" : "unlockRoom");
        if (p.lock.callback != nullptr) p.lock.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey: {
        const ZelInt result = generic(&p.roomKey, "getEntityByRoomKey");
        if (p.roomKey.callback != nullptr) p.roomKey.callback(s, &p.roomKey.entity, result, data);
        break;
    }
    default: // Invite, GenerateAuthToken (never queued) and unknown values
        ZEL_LOG_ERROR(ZelPortalSessionGetLogCategory(), kFile, "Dispatch Cmds: Can't dispatch %d", int(c->type));
        break;
    }
    ZelPortalSessionImplDecrementRefCount_(impl);
}

void ZelPortalSessionSetRequests_(ZelPortalSession *session, const ZelPortalSessionRequests *requests)
{
    (*session)->requests = *requests;
}
void ZelPortalSessionSetConnectionStatusCallback(ZelPortalSession *session, ZelPortalSessionConnectionStatusCallback cb)
{
    (*session)->connectionStatusCallback = cb;
}
void ZelPortalSessionSetLogInResultCallback(ZelPortalSession *session, ZelPortalSessionLogInResultCallback cb)
{
    (*session)->logInResultCallback = cb;
}
void ZelPortalSessionSetLoggedOutCallback(ZelPortalSession *session, ZelPortalSessionLoggedOutCallback cb)
{
    (*session)->loggedOutCallback = cb;
}
void ZelPortalSessionSetHasValidInterface_(ZelPortalSession *session, ZelBool valid)
{
    (*session)->hasValidInterface = valid != 0;
}

const ZelString *ZelPortalSessionGetEndpointId(const ZelPortalSession *session) { return &(*session)->endpointId; }
const ZelString *ZelPortalSessionGetTmAddress(const ZelPortalSession *session) { return &(*session)->tmAddress; }
const ZelString *ZelPortalSessionGetTmId(const ZelPortalSession *session) { return &(*session)->tmId; }
ZelBool ZelPortalSessionGetTmTls(const ZelPortalSession *session) { return (*session)->tmTls; }
const ZelString *ZelPortalSessionGetDisplayName(const ZelPortalSession *session) { return &(*session)->displayName; }
const ZelString *ZelPortalSessionGetSourceIp(const ZelPortalSession *session) { return &(*session)->sourceIp; }
const ZelString *ZelPortalSessionGetEndpointModel(const ZelPortalSession *session) { return &(*session)->endpointModel; }

ZelBool ZelPortalSessionCopyLogIn(const ZelPortalSession *session, ZelString *host, ZelInt *port, ZelString *userName)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    const bool ok = ZelStringAssign(host, &x->portalHost) != nullptr && ZelStringAssign(userName, &x->userName) != nullptr;
    *port = x->portalPort;
    ZelMutexUnlock(&x->stateMutex);
    return ok;
}

ZelInt ZelPortalHttpClientSendRequestSync(ZelPortalSession *session, ZelHttpRequest *request, ZelHttpResponse *response)
{
    ZelPortalSessionImpl *x = *session;
    // The log-in may change the portal's address on another thread: the exchange uses a copy.
    ZelString host;
    ZelStringConstructDefault(&host, x->allocator);
    ZelMutexLock(&x->stateMutex);
    const bool copied = ZelStringAssign(&host, &x->portalHost) != nullptr;
    const ZelInt port = x->portalPort;
    ZelMutexUnlock(&x->stateMutex);
    const ZelInt result = copied ? ZelPortalHttpClientExchange(&x->httpClient, ZelStringCStr(&host), port, request,
                                                               response, x->allocator)
                                 : ZEL_PORTALHTTP_RESULT_NoMemory;
    ZelStringDestruct(&host);
    return result;
}

ZelPortalHttpClient *ZelPortalSessionGetHttpClient_(ZelPortalSession *session) { return &(*session)->httpClient; }

} // extern "C"
