#include "Portal/PlugIn/ZelPortalService.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "Mrsp/Engine/ZelMrspServerSignalingConnector.h"
#include "Os/ZelLog.h"
#include "Portal/PlugIn/ZelPortalMembership.h"
#include "Portal/ZelPortalHttpClient.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Portal/ZelPortalSessionLogIn.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Transport/ZelTransport.h"

namespace {

constexpr const char *kFile = "Portal/PlugIn/ZelPortalService";

ZelInt Cat() { return ZelPortalSessionGetLogCategory(); }

ZelPortalService *FromHeader(ZelRefCounted *header) { return reinterpret_cast<ZelPortalService *>(header); }
ZelPortalService *Of(ZelSignalingService *s) { return FromHeader(s->owner); }
ZelPortalService *OfConnection(ZelSignalingConnection *c) { return FromHeader(static_cast<ZelRefCounted *>(c->owner)); }
ZelPortalService *OfEvents(ZelPortalServiceLoginEvents *events)
{
    return reinterpret_cast<ZelPortalService *>(reinterpret_cast<char *>(events) - offsetof(ZelPortalService, loginEvents));
}

// ---------------------------------------------------------------------------------------------
// The connection part.

template <class F> void WithListener(ZelPortalSignalingConnection *c, F call)
{
    ZelMutexLock(&c->listenerMutex);
    if (c->listener != nullptr) call(c->listener);
    ZelMutexUnlock(&c->listenerMutex);
}

void SetListener(ZelSignalingConnection *connection, ZelSignalingConnectionListener *listener)
{
    ZelPortalSignalingConnection *c = &OfConnection(connection)->connection;
    ZelMutexLock(&c->listenerMutex);
    c->listener = listener;
    ZelMutexUnlock(&c->listenerMutex);
}

ZelInt LogIn(ZelSignalingConnection *connection)
{
    ZelPortalService *service = OfConnection(connection);
    ZelPortalSignalingConnection *c = &service->connection;
    ZelMutexLock(&c->stateMutex);
    if (c->state != ZEL_PORTALCONNECTION_STATE_Idle) {
        ZelMutexUnlock(&c->stateMutex);
        return 1;
    }
    c->state = ZEL_PORTALCONNECTION_STATE_LoggingIn;
    ZelMutexUnlock(&c->stateMutex);
    const ZelBool posted =
        ZelPortalSessionLogIn(&c->session, ZelStringCStr(&c->portalAddress), c->portalPort,
                              ZelStringCStr(&c->credentials.userName), ZelStringCStr(&c->credentials.secret),
                              ZelStringCStr(&c->caList), &ZelPortalServiceLogInResult_);
    if (posted) return 0;
    ZelMutexLock(&c->stateMutex);
    if (c->state == ZEL_PORTALCONNECTION_STATE_LoggingIn) c->state = ZEL_PORTALCONNECTION_STATE_Idle;
    ZelMutexUnlock(&c->stateMutex);
    return 4;
}

// The session's answer to a log-out the client asked for; a log-out that abandoned a running
// log-in told the client at once that no completion follows.
void LogOutComplete(ZelPortalSession *, ZelInt, void *data)
{
    ZelPortalSignalingConnection *c = &static_cast<ZelPortalService *>(data)->connection;
    ZelMutexLock(&c->stateMutex);
    const bool awaited = c->state == ZEL_PORTALCONNECTION_STATE_LoggingOut;
    ZelMutexUnlock(&c->stateMutex);
    if (!awaited) return;
    WithListener(c, [&](ZelSignalingConnectionListener *l) {
        if ((*l)->LogoutComplete != nullptr) (*l)->LogoutComplete(l, &c->iface, ZEL_SIGNALINGLOGOUTREASON_LoggedOut);
    });
}

ZelInt LogOut(ZelSignalingConnection *connection)
{
    ZelPortalSignalingConnection *c = &OfConnection(connection)->connection;
    ZelMutexLock(&c->stateMutex);
    ZelInt result = 2;
    if (c->state == ZEL_PORTALCONNECTION_STATE_LoggingIn) {
        c->state = ZEL_PORTALCONNECTION_STATE_LogOutWhileLoggingIn;
        result = 1;
    } else if (c->state == ZEL_PORTALCONNECTION_STATE_LoggedIn) {
        c->state = ZEL_PORTALCONNECTION_STATE_LoggingOut;
        result = 0;
    }
    ZelMutexUnlock(&c->stateMutex);
    if (result != 2) ZelPortalSessionPostLogOut(&c->session, &LogOutComplete);
    return result;
}

// The portal's identifier of the user: its own entity's, read when the log-in succeeded (before
// the client hears of it), copied; false before that or when the portal gave none.
ZelBool GetUserId(ZelSignalingConnection *connection, ZelString *userId)
{
    const ZelPortalService *service = OfConnection(connection);
    return ZelStringLength(&service->myEntity.id) != 0 && ZelStringAssign(userId, &service->myEntity.id) != nullptr;
}

ZelBool IsSecure(ZelSignalingConnection *connection)
{
    ZelPortalSignalingConnection *c = &OfConnection(connection)->connection;
    return ZelPortalHttpClientGetUseTls(ZelPortalSessionGetHttpClient_(&c->session));
}

const ZelSignalingConnectionOps kConnectionOps = {&SetListener, &LogIn, &LogOut, &GetUserId, &IsSecure};

// ---------------------------------------------------------------------------------------------
// The log-in events.

void LoggedIn(ZelPortalServiceLoginEvents *events)
{
    ZelPortalService *service = OfEvents(events);
    if (service->gatewayMode == 0 && ZelPortalSessionGetMyEntity(&service->session, &service->myEntity) == nullptr)
        ZEL_LOG_WARNING(Cat(), kFile, "The user's own entity could not be read");
    (void)ZelPortalContactManagementStartRefresh(&service->contacts);
}
void LoginEventNothing(ZelPortalServiceLoginEvents *) {}
ZelInt LoginEventZero(ZelPortalServiceLoginEvents *) { return 0; }

const ZelPortalServiceLoginEventsOps kLoginEventsOps = {&LoggedIn, &LoginEventNothing, &LoginEventZero};

// ---------------------------------------------------------------------------------------------
// The service table.

ZelSignalingConnection *GetConnection(ZelSignalingService *s) { return &Of(s)->connection.iface; }
ZelContactManagement *GetContactManagement(ZelSignalingService *s) { return &Of(s)->contacts.iface; }
ZelSearchManagement *GetSearchManagement(ZelSignalingService *s) { return &Of(s)->search.iface; }
ZelBool SendChatMessage(ZelSignalingService *, const ZelString *, ZelInt64, const ZelString *) { return false; }

// The media router connector's own service, with a use reference for the caller, or NULL.
ZelSignalingService *Connector(ZelPortalService *service)
{
    ZelMutexLock(&service->listenerMutex);
    ZelSignalingService *c =
        service->mrspConnector != nullptr ? ZelMrspServerSignalingConnectorGetService(service->mrspConnector) : nullptr;
    if (c != nullptr) ZelSignalingServiceRetain(c);
    ZelMutexUnlock(&service->listenerMutex);
    return c;
}

ZelSignalingSession *CreateSession(ZelSignalingService *s, const char *peer, const ZelUri *uri, const ZelTransportAddress *address)
{
    ZelSignalingService *c = Connector(Of(s));
    if (c == nullptr) return nullptr;
    ZelSignalingSession *session = c->ops->CreateSession(c, peer, uri, address);
    ZelSignalingServiceRelease(c);
    return session;
}

void DoNothingWithCall(ZelPortalSession *, ZelPortalEntity *, ZelInt, void *) {}

// A user id as the client core knows it ("User_" and the entity id, or the bare entity id).
const char *EntityIdOf(const char *userId)
{
    return std::strncmp(userId, "User_", 5) == 0 ? userId + 5 : userId;
}

ZelSignalingSession *CallUser(ZelSignalingService *s, const char *peer)
{
    ZelPortalService *service = Of(s);
    if (peer == nullptr) return nullptr;
    ZelString id;
    if (ZelStringConstructCStr(&id, EntityIdOf(peer), service->allocator) == nullptr) return nullptr;
    ZelPortalEntity entity;
    if (ZelPortalEntityConstructDefault(&entity, service->allocator) != nullptr) {
        if (ZelPortalContactManagementFindEntity(&service->contacts, &id, &entity) != nullptr)
            (void)ZelPortalSessionMakeCall(&service->session, &entity, &DoNothingWithCall);
        else
            ZEL_LOG_INFO(Cat(), kFile, "Not calling %s: not among the contacts", peer);
        ZelPortalEntityDestruct(&entity);
    }
    ZelStringDestruct(&id);
    return nullptr;
}

void *CreateConferenceMember(ZelSignalingService *s, void *tunnel, const char *remoteUri, const char *conferenceName,
                             void *peer, void *)
{
    ZelSignalingService *c = Connector(Of(s));
    if (c == nullptr) return nullptr;
    void *member = c->ops->CreateConferenceMember(c, tunnel, remoteUri, conferenceName, peer, nullptr);
    ZelSignalingServiceRelease(c);
    return member;
}

// A membership for the key with its room entity, entered in the map; the caller's reference.
ZelPortalMembership *NewRoom(ZelPortalService *service, const ZelString *key, const char *extension, const char *displayName)
{
    ZelPortalMembership *pm = ZelPortalMembershipCreate(key, service, service->allocator);
    if (pm == nullptr) return nullptr;
    ZelPortalEntity entity;
    const char *id = key != nullptr ? ZelStringCStr(key) : "";
    bool ok = ZelPortalEntityConstruct(&entity, id, ZEL_PORTALENTITY_TYPE_Room, extension, displayName, service->allocator) != nullptr;
    if (ok) {
        ok = ZelPortalMembershipSetEntity_(pm, &entity);
        ZelPortalEntityDestruct(&entity);
    }
    if (!ok) {
        ZelPortalMembershipRelease(pm);
        return nullptr;
    }
    if (!ZelPortalServiceAddMembership(service, pm)) ZEL_LOG_WARNING(Cat(), kFile, "A room %s is known already", id);
    return pm;
}

ZelRoomMembership *CreateRoom(ZelSignalingService *s, const ZelString *roomName, const ZelRoomProperties *, const ZelString *,
                              void *, void *)
{
    ZelPortalService *service = Of(s);
    ZelPortalMembership *pm = roomName != nullptr ? NewRoom(service, roomName, "0", ZelStringCStr(roomName))
                                                  : NewRoom(service, nullptr, "", "");
    return pm != nullptr ? &pm->iface : nullptr;
}

ZelRoomMembership *GetRoom(ZelSignalingService *s, const ZelString *roomId, void *, void *)
{
    ZelPortalService *service = Of(s);
    if (roomId == nullptr) return nullptr;
    ZelMutexLock(&service->roomMapMutex);
    ZelPortalMembership *pm = ZelPortalServiceFindMembership(service, roomId);
    if (pm == nullptr) pm = NewRoom(service, roomId, "", "");
    ZelMutexUnlock(&service->roomMapMutex);
    // The conference manager's requests for the room found go to its membership.
    if (pm != nullptr) (void)ZelPortalSessionSetConferenceEntityId_(&service->session, roomId);
    return pm != nullptr ? &pm->iface : nullptr;
}

void *CreateSubscription(ZelSignalingService *, const char *, void *, void *) { return nullptr; }
void *CreateConferenceDialog(ZelSignalingService *, const ZelString *, const ZelUri *, const ZelTransportAddress *, void *, void *)
{
    return nullptr;
}
void SetAuxiliaryListener(ZelSignalingService *, ZelSignalingAuxiliaryListener *) {}
void SetFeccListener(ZelSignalingService *, ZelSignalingFeccListener *) {}
void SetIncomingCallListener(ZelSignalingService *s, ZelSignalingIncomingCallListener *listener)
{
    ZelPortalService *service = Of(s);
    ZelMutexLock(&service->listenerMutex);
    service->incomingCallListener = listener;
    ZelMutexUnlock(&service->listenerMutex);
}
void SetRoomInvitationListener(ZelSignalingService *s, ZelSignalingRoomInvitationListener *listener)
{
    ZelPortalService *service = Of(s);
    ZelMutexLock(&service->listenerMutex);
    service->incomingRoomListener = listener;
    ZelMutexUnlock(&service->listenerMutex);
}
void IgnoreListener(ZelSignalingService *, void *) {}
void SetComponentProperties(ZelSignalingService *, const void *) {}
void *GetComponentManagement(ZelSignalingService *) { return nullptr; }
void Reserved22(ZelSignalingService *) {}
ZelBool Reserved23(ZelSignalingService *) { return true; }
void ServicesChangedCallback(ZelSignalingService *, void *, void *) {}
ZelBool GetServicesByFeature(ZelSignalingService *, ZelUint, ZelVector_ZelServiceInfo *) { return false; }

ZelBool GetSearchServicesByType(ZelSignalingService *s, ZelUint type, ZelVector_ZelSearchServiceInfo *out)
{
    if (type > 2) {
        ZEL_LOG_ERROR(Cat(), kFile, "ZelPortalServiceGetSearchServicesByType: no search service of type %u", type);
        return false;
    }
    if (type == 2) return true;
    ZelPortalService *service = Of(s);
    ZelSearchServiceInfo info;
    if (ZelSearchServiceInfoConstruct(&info, "Portal", service->allocator) == nullptr) return false;
    bool ok = ZelPortalSearchAppendNameHintField_(&info.fields) && ZelBitSetSet(&info.supported, ZEL_SEARCHSERVICE_Simple);
    ok = ok && ZelVector_ZelSearchServiceInfoPushBack(out, &info);
    ZelSearchServiceInfoDestruct(&info);
    return ok;
}

ZelBool Start(ZelSignalingService *) { return false; }
void StopSlot(ZelSignalingService *) {}

const ZelSignalingServiceOps kServiceOps = {
    &GetConnection,
    &GetContactManagement,
    &GetSearchManagement,
    &SendChatMessage,
    &CreateSession,
    &CallUser,
    &CreateConferenceMember,
    &CreateRoom,
    &GetRoom,
    &CreateSubscription,
    &CreateConferenceDialog,
    &SetAuxiliaryListener,
    &SetFeccListener,
    &SetIncomingCallListener,
    &SetRoomInvitationListener,
    &IgnoreListener,
    &IgnoreListener,
    &IgnoreListener,
    &IgnoreListener,
    &SetComponentProperties,
    &IgnoreListener,
    &GetComponentManagement,
    &Reserved22,
    &Reserved23,
    &ServicesChangedCallback,
    &ServicesChangedCallback,
    &GetServicesByFeature,
    &GetSearchServicesByType,
    &Start,
    &StopSlot,
};

// ---------------------------------------------------------------------------------------------
// Construction and destruction.

ZelPortalSignalingConnection *ConstructConnection(ZelPortalService *service, const char *address, ZelInt port,
                                                  const ZelSignalingCredentials *credentials, const char *caList)
{
    ZelPortalSignalingConnection *c = &service->connection;
    ZelAllocator *a = service->allocator;
    c->iface.owner = &service->header;
    c->iface.ops = &kConnectionOps;
    c->session = service->session;
    c->portalPort = port;
    c->state = ZEL_PORTALCONNECTION_STATE_Idle;
    c->listener = nullptr;
    c->loginEvents = &service->loginEvents;
    c->allocator = a;
    int built = 0;
    const bool ok = ZelMutexConstruct(&c->stateMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++built &&
                    ZelMutexConstruct(&c->listenerMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++built &&
                    ZelStringConstructCStr(&c->portalAddress, address, a) != nullptr && ++built &&
                    (credentials != nullptr ? ZelSignalingCredentialsConstructCopy(&c->credentials, credentials)
                                            : ZelSignalingCredentialsConstructDefault(&c->credentials, a)) != nullptr &&
                    ++built && ZelStringConstructCStr(&c->caList, caList != nullptr ? caList : "", a) != nullptr;
    if (ok) {
        ZelPortalSessionImplIncrementRefCount_(c->session);
        return c;
    }
    if (built > 3) ZelSignalingCredentialsDestruct(&c->credentials);
    if (built > 2) ZelStringDestruct(&c->portalAddress);
    if (built > 1) ZelMutexDestruct(&c->listenerMutex);
    if (built > 0) ZelMutexDestruct(&c->stateMutex);
    return nullptr;
}

void DestructConnection(ZelPortalSignalingConnection *c)
{
    ZelStringDestruct(&c->caList);
    ZelSignalingCredentialsDestruct(&c->credentials);
    ZelStringDestruct(&c->portalAddress);
    ZelMutexDestruct(&c->listenerMutex);
    ZelMutexDestruct(&c->stateMutex);
    ZelPortalSessionImplDecrementRefCount_(c->session);
}

void StopConnector(ZelPortalService *service)
{
    ZelMutexLock(&service->listenerMutex);
    ZelMrspServerSignalingConnector *c = service->mrspConnector;
    service->mrspConnector = nullptr;
    ZelMutexUnlock(&service->listenerMutex);
    if (c != nullptr) {
        ZelMrspServerSignalingConnectorStop(c);
        ZelMrspServerSignalingConnectorRelease(c);
    }
}

void FreeAddress(ZelAllocator *a, ZelTransportAddress *address)
{
    if (address == nullptr) return;
    ZelTransportAddressDestruct(address);
    ZelAllocatorDeallocate(a, address, sizeof *address);
}

ZelTransportAddress *CopyAddress(ZelAllocator *a, const ZelTransportAddress *source, bool *ok)
{
    if (source == nullptr) return nullptr;
    auto *address = static_cast<ZelTransportAddress *>(ZelAllocatorAllocate(a, sizeof(ZelTransportAddress)));
    if (address != nullptr && ZelTransportAddressConstructCopy(address, source) != nullptr) return address;
    if (address != nullptr) ZelAllocatorDeallocate(a, address, sizeof *address);
    *ok = false;
    return nullptr;
}

// Every membership the map holds, each with a reference for fn.
template <class F> void ForEachMembership(ZelPortalService *service, F fn)
{
    ZelMutexLock(&service->roomMapMutex);
    for (auto it = ZelUnordered_ZelString__ZelVoidPtrBegin(&service->roomMemberships);
         !((it).node == (ZelUnordered_ZelString__ZelVoidPtrEnd(&service->roomMemberships)).node);
         it = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(&it)) {
        fn(static_cast<ZelPortalMembership *>(ZelUnorderedMapIteratorContentOf(ZelString, ZelVoidPtr)(&it)->second));
    }
    ZelMutexUnlock(&service->roomMapMutex);
}

void Destroy(ZelRefCounted *header)
{
    ZelPortalService *service = FromHeader(header);
    ZelAllocator *a = service->allocator;
    // The session's threads end first: nothing they run reaches the parts below any more.
    ZelPortalSessionStop(&service->session);
    ZelPortalSessionRelease(&service->session); // the connection's reference keeps the record

    // Memberships the client still holds outlive the service: they refuse from now on, and their
    // media roads end before the connector they run on.
    ForEachMembership(service, [](ZelPortalMembership *pm) {
        ZelPortalMembershipServiceStopped_(pm, true);
        ZelPortalMembershipRelease(pm);
    });
    StopConnector(service);
    FreeAddress(a, service->listenAddress2);
    FreeAddress(a, service->listenAddress1);
    ZelPortalEntityDestruct(&service->myEntity);
    ZelUriDestruct(&service->portalUri);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&service->roomMemberships);
    ZelMutexDestruct(&service->roomMapMutex);
    ZelMutexDestruct(&service->listenerMutex);
    ZelPortalSearchManagementDestruct(&service->search);
    ZelPortalContactManagementDestruct(&service->contacts);
    DestructConnection(&service->connection);
    ZelAllocatorDeallocate(a, service, sizeof *service);
}

// Where the host of a portal address ends: after the closing bracket of an IPv6 literal, else
// at the first ':' or '/'.
std::size_t PortalHostEnd(const char *address)
{
    if (address[0] == '[') {
        const char *close = std::strchr(address, ']');
        if (close != nullptr) return static_cast<std::size_t>(close - address) + 1;
    }
    return std::strcspn(address, ":/");
}

// Takes a port written after the host out of the address (the rest moves up) into *port. A
// text after the ':' that is no port (empty, not digits, 0 or above 65535) is left alone.
void TakePortalPort(char *address, ZelInt *port)
{
    char *colon = address + PortalHostEnd(address);
    if (port == nullptr || *colon != ':') return;
    const std::size_t digits = std::strspn(colon + 1, "0123456789");
    if (digits == 0 || digits > 5 || (colon[1 + digits] != '\0' && colon[1 + digits] != '/')) return;
    long value = 0;
    for (std::size_t i = 1; i <= digits; ++i) value = value * 10 + (colon[i] - '0');
    if (value == 0 || value > 65535) return;
    *port = static_cast<ZelInt>(value);
    std::memmove(colon, colon + 1 + digits, std::strlen(colon + 1 + digits) + 1);
}

} // namespace

extern "C" {

ZelInt ZelPortalServiceSplitUrl_(char *url, char **address, ZelInt *port)
{
    std::size_t cut = std::strcspn(url, ":/");
    const bool separated = url[cut] == ':' && url[cut + 1] == '/' && url[cut + 2] == '/';
    ZelInt scheme = ZEL_PORTALURL_SCHEME_None;
    if (separated && cut == 5 && strncasecmp(url, "https", 5) == 0) scheme = ZEL_PORTALURL_SCHEME_Https;
    else if (separated && cut == 4 && strncasecmp(url, "http", 4) == 0) scheme = ZEL_PORTALURL_SCHEME_Http;
    char *host = url;
    if (scheme != ZEL_PORTALURL_SCHEME_None) {
        url[cut] = '\0';
        host = url + cut + 3;
    }
    *address = host;
    TakePortalPort(host, port);
    if (scheme == ZEL_PORTALURL_SCHEME_None) host[PortalHostEnd(host)] = '\0';
    return scheme;
}

ZelSignalingService *ZelPortalServiceCreate(char *portalUrl, ZelInt portalPort, const ZelSignalingCredentials *credentials,
                                            const ZelTransportAddress *httpTransportAddress,
                                            const ZelTransportAddress *listenAddress1,
                                            const ZelTransportAddress *listenAddress2, const char *caList,
                                            ZelTimerManager *timerManager, void *, ZelInt gatewayMode,
                                            const char *tmAddressText, const char *endpointDetails, ZelAllocator *allocator)
{
    if (portalUrl == nullptr || allocator == nullptr) return nullptr;
    auto *service = static_cast<ZelPortalService *>(ZelAllocatorAllocate(allocator, sizeof(ZelPortalService)));
    if (service == nullptr) return nullptr;
    std::memset(static_cast<void *>(service), 0, sizeof *service);
    ZelRefCountedConstruct(&service->header, &Destroy);
    service->serviceInterface.owner = &service->header;
    service->serviceInterface.ops = &kServiceOps;
    service->loginEvents = &kLoginEventsOps;
    service->allocator = allocator;
    service->timerManager = timerManager;
    service->gatewayMode = gatewayMode;
    int built = 0;
    bool ok = ZelPortalSessionConstruct(&service->session, timerManager, httpTransportAddress, gatewayMode, tmAddressText,
                                        endpointDetails, service, allocator) != nullptr;
    char *address = portalUrl;
    if (ok) {
        ++built; // 1: session
        const ZelInt scheme = ZelPortalServiceSplitUrl_(portalUrl, &address, &portalPort);
        ZelPortalHttpClientSetUseTls(ZelPortalSessionGetHttpClient_(&service->session), scheme == ZEL_PORTALURL_SCHEME_Https);
        ok = ZelPortalSessionSetUrlScheme_(&service->session, scheme == ZEL_PORTALURL_SCHEME_Https  ? "https"
                                                              : scheme == ZEL_PORTALURL_SCHEME_Http ? "http"
                                                                                                    : "");
    }
    ok = ok && ConstructConnection(service, address, portalPort, credentials, caList) != nullptr && ++built; // 2
    ok = ok && ZelPortalContactManagementConstruct(&service->contacts, &service->header, &service->connection, timerManager,
                                                   allocator) != nullptr && ++built; // 3
    ok = ok && ZelPortalSearchManagementConstruct(&service->search, &service->header, service, &service->connection,
                                                  allocator) != nullptr && ++built; // 4
    ok = ok && ZelMutexConstruct(&service->listenerMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++built; // 5
    ok = ok && ZelMutexConstruct(&service->roomMapMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++built; // 6
    ok = ok && ZelUnordered_ZelString__ZelVoidPtrConstruct(&service->roomMemberships, &ZelStringHash, 16, allocator, allocator) != nullptr &&
         ++built; // 7
    ok = ok && ZelUriConstructFromString(&service->portalUri, address, allocator) != nullptr && ++built; // 8
    ok = ok && ZelPortalEntityConstructDefault(&service->myEntity, allocator) != nullptr && ++built;    // 9
    if (ok) {
        service->listenAddress1 = CopyAddress(allocator, listenAddress1, &ok);
        if (ok) service->listenAddress2 = CopyAddress(allocator, listenAddress2, &ok);
    }
    if (ok) {
        ZelPortalSessionSetLogInResultCallback(&service->session, &ZelPortalServiceLogInResult_);
        ZelPortalSessionSetLoggedOutCallback(&service->session, &ZelPortalServiceLoggedOut_);
        ZelPortalSessionSetConnectionStatusCallback(&service->session, &ZelPortalServiceConnectionStatus_);
        ZelPortalSessionSetRingCallback(&service->session, &ZelPortalMembershipRing_);
        ZelPortalSessionSetJoinCallback(&service->session, &ZelPortalMembershipJoinRequestFromPortal_);
        ZelPortalSessionSetStopAlertCallback(&service->session, &ZelPortalMembershipLeaveRequestFromPortal_);
        ZelPortalSessionSetMediaControlCallback(&service->session, &ZelPortalMembershipMediaControl_);
        return &service->serviceInterface;
    }
    FreeAddress(allocator, service->listenAddress2);
    FreeAddress(allocator, service->listenAddress1);
    if (built > 8) ZelPortalEntityDestruct(&service->myEntity);
    if (built > 7) ZelUriDestruct(&service->portalUri);
    if (built > 6) ZelUnordered_ZelString__ZelVoidPtrDestruct(&service->roomMemberships);
    if (built > 5) ZelMutexDestruct(&service->roomMapMutex);
    if (built > 4) ZelMutexDestruct(&service->listenerMutex);
    if (built > 3) ZelPortalSearchManagementDestruct(&service->search);
    if (built > 2) ZelPortalContactManagementDestruct(&service->contacts);
    if (built > 1) DestructConnection(&service->connection);
    if (built > 0) ZelPortalSessionRelease(&service->session);
    ZelAllocatorDeallocate(allocator, service, sizeof *service);
    return nullptr;
}

ZelPortalService *ZelPortalServiceFromHandle(ZelSignalingService *handle) { return Of(handle); }
ZelPortalSession *ZelPortalServiceGetSession_(ZelPortalService *service) { return &service->connection.session; }

void ZelPortalServiceStop(ZelPortalService *service)
{
    ZelPortalSessionStop(&service->session);
    ForEachMembership(service, [](ZelPortalMembership *pm) { ZelPortalMembershipServiceStopped_(pm, false); });
}

ZelPortalMembership *ZelPortalServiceFindMembership(ZelPortalService *service, const ZelString *key)
{
    if (key == nullptr) return nullptr;
    ZelMutexLock(&service->roomMapMutex);
    ZelPortalMembership *pm = nullptr;
    auto it = ZelUnordered_ZelString__ZelVoidPtrFind(&service->roomMemberships, key);
    if (!((it).node == (ZelUnordered_ZelString__ZelVoidPtrEnd(&service->roomMemberships)).node)) {
        pm = static_cast<ZelPortalMembership *>(ZelUnorderedMapIteratorContentOf(ZelString, ZelVoidPtr)(&it)->second);
        ZelPortalMembershipRetain(pm);
    }
    ZelMutexUnlock(&service->roomMapMutex);
    return pm;
}

ZelBool ZelPortalServiceAddMembership(ZelPortalService *service, ZelPortalMembership *membership)
{
    ZelPair_ZelString__ZelVoidPtr pair;
    if (!ZelPortalMembershipCopyRoomKey_(membership, &pair.first)) return false;
    pair.second = membership;
    ZelMutexLock(&service->roomMapMutex);
    const auto inserted = ZelUnordered_ZelString__ZelVoidPtrInsert(&service->roomMemberships, &pair);
    if (inserted.inserted) ZelPortalMembershipRetain(membership);
    ZelMutexUnlock(&service->roomMapMutex);
    ZelStringDestruct(&pair.first);
    return inserted.inserted;
}

ZelBool ZelPortalServiceRemoveMembership(ZelPortalService *service, ZelPortalMembership *membership)
{
    ZelString key;
    if (!ZelPortalMembershipCopyRoomKey_(membership, &key)) return false;
    ZelMutexLock(&service->roomMapMutex);
    auto it = ZelUnordered_ZelString__ZelVoidPtrFind(&service->roomMemberships, &key);
    bool removed = false;
    if (!((it).node == (ZelUnordered_ZelString__ZelVoidPtrEnd(&service->roomMemberships)).node) &&
        ZelUnorderedMapIteratorContentOf(ZelString, ZelVoidPtr)(&it)->second == membership) {
        ZelUnordered_ZelString__ZelVoidPtrErase(&service->roomMemberships, it);
        removed = true;
    }
    ZelMutexUnlock(&service->roomMapMutex);
    ZelStringDestruct(&key);
    return removed;
}

ZelBool ZelPortalServiceInvite(ZelPortalService *service, const ZelString *roomKey, const ZelString *userId)
{
    ZelPortalEntity entity;
    if (ZelPortalEntityConstructDefault(&entity, service->allocator) == nullptr) return false;
    ZelBool taken = false;
    ZelString id;
    if (ZelStringConstructCStr(&id, EntityIdOf(ZelStringCStr(userId)), service->allocator) != nullptr) {
        if (ZelPortalContactManagementFindEntity(&service->contacts, &id, &entity) != nullptr)
            taken = ZelPortalSessionPostEntityCommand(&service->session, roomKey, &entity, 0) == 200;
        ZelStringDestruct(&id);
    }
    ZelPortalEntityDestruct(&entity);
    return taken;
}

ZelBool ZelPortalServiceStartMrspConnector(ZelPortalService *service, const ZelUri *localUri)
{
    StopConnector(service);
    ZelString text;
    if (ZelStringConstructDefault(&text, service->allocator) == nullptr) return false;
    ZelMrspServerSignalingConnector *connector = nullptr;
    if (ZelUriToString(localUri, &text, true) != nullptr)
        connector = ZelMrspServerSignalingConnectorCreate(ZelStringCStr(&text), service->timerManager, service->allocator);
    ZelStringDestruct(&text);
    if (connector == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "The media router connector could not be created");
        return false;
    }
    // Every local address of both families, then the extra addresses the creator gave.
    ZelTransport *tcp = ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "TCP");
    bool listening = false;
    for (const char *any : {"[::]:0", "0.0.0.0:0"}) {
        ZelTransportAddress address;
        if (tcp == nullptr || ZelTransportAddressConstructFromString(&address, tcp, any, std::strlen(any)) == nullptr) continue;
        listening = ZelMrspServerSignalingConnectorAddListener(connector, localUri, &address) || listening;
        ZelTransportAddressDestruct(&address);
    }
    for (const ZelTransportAddress *extra : {service->listenAddress1, service->listenAddress2}) {
        if (extra != nullptr) listening = ZelMrspServerSignalingConnectorAddListener(connector, localUri, extra) || listening;
    }
    if (!listening) ZEL_LOG_WARNING(Cat(), kFile, "The media router connector listens nowhere");
    (void)ZelMrspServerSignalingConnectorStart(connector);
    ZelSignalingService *own = ZelMrspServerSignalingConnectorGetService(connector);
    ZelSignalingConnection *connection = own->ops->GetConnection(own);
    if (connection != nullptr) (void)connection->ops->Login(connection);
    ZelMutexLock(&service->listenerMutex);
    service->mrspConnector = connector;
    ZelMutexUnlock(&service->listenerMutex);
    return true;
}

void ZelPortalServiceLogInResult_(ZelPortalSession *, ZelInt result, void *data)
{
    auto *service = static_cast<ZelPortalService *>(data);
    ZelPortalSignalingConnection *c = &service->connection;
    ZelMutexLock(&c->stateMutex);
    const ZelInt was = c->state;
    const bool running = was == ZEL_PORTALCONNECTION_STATE_LoggingIn || was == ZEL_PORTALCONNECTION_STATE_LogOutWhileLoggingIn;
    if (running) c->state = result == 200 ? ZEL_PORTALCONNECTION_STATE_LoggedIn : ZEL_PORTALCONNECTION_STATE_Idle;
    ZelMutexUnlock(&c->stateMutex);
    if (!running) {
        // A late word of the session (a bind check after a log-out) changes nothing.
        ZEL_LOG_INFO(Cat(), kFile, "Log-in result %d while no log-in runs (connection state %d)", static_cast<int>(result),
                     static_cast<int>(was));
        return;
    }
    if (result == 200) {
        ZelRefCountedRetain(&service->header);
        (*c->loginEvents)->LoggedIn(c->loginEvents);
        WithListener(c, [&](ZelSignalingConnectionListener *l) {
            if ((*l)->LoginComplete != nullptr) (*l)->LoginComplete(l, &c->iface, ZEL_SIGNALINGLOGINRESULT_Ok);
        });
        ZelRefCountedRelease(&service->header);
        return;
    }
    const ZelInt reported = result == 1002 || result == 1005 ? ZEL_SIGNALINGLOGINRESULT_ConnectionFailed
                            : result == 1006                 ? ZEL_SIGNALINGLOGINRESULT_InvalidPassword
                                                             : ZEL_SIGNALINGLOGINRESULT_MiscError;
    WithListener(c, [&](ZelSignalingConnectionListener *l) {
        if ((*l)->LoginComplete != nullptr) (*l)->LoginComplete(l, &c->iface, reported);
    });
}

void ZelPortalServiceLoggedOut_(ZelPortalSession *, ZelInt reason, void *data)
{
    auto *service = static_cast<ZelPortalService *>(data);
    ZelPortalSignalingConnection *c = &service->connection;
    ZelPortalContactManagementStopRefresh(&service->contacts);
    StopConnector(service);
    ZelMutexLock(&c->stateMutex);
    const bool loggedIn = c->state == ZEL_PORTALCONNECTION_STATE_LoggedIn;
    if (loggedIn) c->state = ZEL_PORTALCONNECTION_STATE_LoggingOut;
    ZelMutexUnlock(&c->stateMutex);
    if (!loggedIn) return;
    WithListener(c, [&](ZelSignalingConnectionListener *l) {
        if ((*l)->LogoutComplete != nullptr) (*l)->LogoutComplete(l, &c->iface, reason);
    });
}

void ZelPortalServiceConnectionStatus_(ZelPortalSession *, ZelInt cause, void *data)
{
    ZelPortalSignalingConnection *c = &static_cast<ZelPortalService *>(data)->connection;
    WithListener(c, [&](ZelSignalingConnectionListener *l) {
        if ((*l)->ConnectionStatusChanged != nullptr) (*l)->ConnectionStatusChanged(l, &c->iface, cause);
    });
}

} // extern "C"
