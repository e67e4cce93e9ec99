// Signing a user in and out: the five logins and their common road (the service chosen by the
// address scheme, the XMPP service built on the transport set and started, the optional latency
// test first), the client user's login, logout, connection and token reports turned into the
// application's callbacks, and the logout queued to the endpoint's work thread.
#include <strings.h>

#include <atomic>
#include <cstddef>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>
#include <new>

#include "Client/ZelClient.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelProperties.h"
#include "Os/ZelThread.h"
#include "Portal/PlugIn/ZelPortalService.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoNetworkInterface.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelBase64.h"
#include "Xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xsd/ZelPropsXsd.h"

namespace {

// The user's services-changed callback as the table takes it, checked against its type.
void *ServicesChangedCallback()
{
    const ZelSignalingServicesChangedCallback callback = TesmoUserServicesChangedCallback;
    return reinterpret_cast<void *>(callback);
}


constexpr char kFile[] = "TesmoClient/TesmoUser";
constexpr ZelInt64 kLatencyLimit = 500000000;

std::atomic<TesmoUserXmppServiceMaker_> gMaker{nullptr};
std::atomic<void *> gMakerData{nullptr};
std::atomic<bool> gPlainAllowed{false};
std::atomic<ZelTime> gLoginLimit{0};

ZelTime LoginLimit()
{
    const ZelTime limit = gLoginLimit.load();
    return limit > 0 ? limit : ZelTime(TESMO_USER_LOGIN_TIME_LIMIT_SECONDS) * 1000000000;
}

using tesmo::Locked;

// Empties a text; never fails (nothing is allocated).
void Clear(ZelString *s) { ZelStringEraseN(s, 0, ZelStringLength(s)); }

TesmoUserImpl *Impl(const TesmoUser *user) { return user == nullptr ? nullptr : static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user)); }

// A strong handle of the user for one call, from its weak self-reference; empty (and ok false)
// once the user is being destroyed.
class Strong {
public:
    explicit Strong(const tesmo::WeakSelf *self) : ok_(tesmo::WeakSelfLock(self, &handle_)) {}
    explicit Strong(uintptr_t reference) : Strong(reinterpret_cast<const tesmo::WeakSelf *>(reference)) {}
    ~Strong()
    {
        if (ok_) ZelSharedPtrDestruct(&handle_);
    }
    Strong(const Strong &) = delete;
    Strong &operator=(const Strong &) = delete;
    bool ok() const { return ok_; }
    TesmoUser *handle() { return &handle_; }
    TesmoUserImpl *impl() const { return ok_ ? static_cast<TesmoUserImpl *>(ZelSharedPtrGet(&handle_)) : nullptr; }

private:
    ZelSharedPtr handle_;
    bool ok_;
};

void ClearCallbacks(TesmoUserImpl *u)
{
    u->onLoginComplete.store(nullptr);
    u->onLoggedOut.store(nullptr);
    u->onConnectionStatusChanged.store(nullptr);
    u->onTokenReceived.store(nullptr);
    u->onWebProxyCredentialsRequest.store(nullptr);
}

enum class Road { Wss, Ws, Xmpp, Portal, Unknown };

Road RoadOf(const char *scheme)
{
    if (scheme == nullptr || scheme[0] == '\0' || strcasecmp(scheme, "wss") == 0) return Road::Wss;
    if (strcasecmp(scheme, "ws") == 0) return Road::Ws;
    if (strcasecmp(scheme, "xmpp") == 0) return Road::Xmpp;
    if (strcasecmp(scheme, "v") == 0) return Road::Portal;
    return Road::Unknown;
}

// What runs between a held service's stop and its last release: the rest of a user's teardown
// (its client user, whose calls' media the stop ends, and the record). It runs once both the
// stop and the user's own teardown have arrived, whichever is later.
struct StopFinish {
    void (*run)(void *object, ZelAllocator *allocator) = nullptr;
    void *object = nullptr;
    ZelAllocator *allocator = nullptr;
    std::atomic<int> pending{2};
    TesmoUserImpl *owner = nullptr; // the user whose end the finish is
};

void Arrive(StopFinish *finish)
{
    if (finish != nullptr && finish->pending.fetch_sub(1) == 1) finish->run(finish->object, finish->allocator);
}

// Stops a service the user held, hands over to the finish, and releases it: on the endpoint's
// work thread (StopHeld).
void StopAndRelease(ZelSignalingService *service, StopFinish *finish)
{
    service->ops->Stop(service);
    Arrive(finish);
    ZelSignalingServiceRelease(service);
}

ZelXmppService *XmppOf(ZelSignalingService *service)
{
    return reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(service) - offsetof(ZelXmppService, iface));
}

void StopXmpp(ZelXmppService *xmpp)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Stopping ZelXmppService");
    ZelXmppServiceStop(xmpp);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "ZelXmppService stopped");
}

// The last release of the library's own XMPP service, once stopped: its other holders (the
// client user, a closing connection) are given up to three seconds to let go first.
void ReleaseXmppWhenAlone(ZelXmppService *xmpp)
{
    const auto others = [xmpp] { return __atomic_load_n(&xmpp->header.refCount, __ATOMIC_ACQUIRE) != 1; };
    for (int attempt = 0; attempt < 30 && others(); ++attempt) {
        if (attempt % 10 == 0) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "XMPP Service reference count is not 1");
        ZelThreadSleep(100000000);
    }
    if (others()) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Timeout waiting for XMPP Service ref count to go down to 1");
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Destructing ZelXmppService");
    ZelXmppServiceRemoveReference(xmpp);
}

// The same for the library's own XMPP service: once stopped (its call sessions end with it),
// the finish, then the last release. A user's end keeps the stopped service to its own last
// step: its client calls (whose destruction, perhaps still under way on a teardown thread, holds
// their sessions and with them the service to the end of their media) and its client user let
// go first, so that the last release finds the service alone instead of waiting for them.
void StopAndReleaseXmpp(ZelSignalingService *service, StopFinish *finish)
{
    ZelXmppService *xmpp = XmppOf(service);
    StopXmpp(xmpp);
    if (finish != nullptr && finish->owner != nullptr) {
        // Before the arrival: the record lives until the finish has run, which reads it.
        finish->owner->endedService = service;
        Arrive(finish);
        return;
    }
    Arrive(finish);
    ReleaseXmppWhenAlone(xmpp);
}

// A service whose stop could not be handed to the work thread (no memory). Its caller may be
// inside the service's own report (a login started from a failed one's report, say): stopping
// the service there would free the stream that is reporting, and waiting there for its last
// release would wait for itself. A destruction (never inside a report) stops it first; any other
// stop, whose session has ended already (a failed, cancelled or logged-out login), leaves it
// running. Either way it goes later: at the user's end (TesmoUserReleaseStoppedService_), when
// no use of the user's is left, or when another one must be parked (the older one's report is
// long over by then).
void ReleaseParked(ZelSignalingService *service, bool xmpp, bool running)
{
    if (xmpp && running) StopAndReleaseXmpp(service, nullptr);
    else if (xmpp) ReleaseXmppWhenAlone(XmppOf(service));
    else ZelSignalingServiceRelease(service);
}

void ParkStopped(TesmoUserImpl *u, ZelSignalingService *service, bool xmpp, bool running)
{
    ZelSignalingService *older;
    bool olderXmpp, olderRunning;
    {
        Locked lock(&u->serviceMutex);
        older = u->stoppedService;
        olderXmpp = u->stoppedServiceXmpp;
        olderRunning = u->stoppedServiceRunning;
        u->stoppedService = service;
        u->stoppedServiceXmpp = xmpp;
        u->stoppedServiceRunning = running;
    }
    if (older != nullptr) ReleaseParked(older, olderXmpp, olderRunning);
}

// What carries a held service to the work thread. The job stops it; the last release of the
// carrier only frees it, and stops the service itself only when no job ever ran (none could be
// queued, or the pool dropped it). Which release is the last is a race: the job may end before
// the caller lets its own copy go, and that caller (a user's destruction) still holds the client
// user's use of the service, which the stop waits for.
struct StopTicket {
    ZelSignalingService *service;
    bool xmpp;
    std::atomic<bool> stopped;
    bool portal;
    StopFinish finish;
};

// The portal service's table has no stop of its own: its session and rooms stop here.
void StopAndReleasePortal(ZelSignalingService *service, StopFinish *finish)
{
    ZelPortalServiceStop(ZelPortalServiceFromHandle(service));
    Arrive(finish);
    ZelSignalingServiceRelease(service);
}

void StopTicketed(StopTicket *ticket)
{
    if (ticket->stopped.exchange(true)) return;
    StopFinish *finish = ticket->finish.run != nullptr ? &ticket->finish : nullptr;
    if (ticket->xmpp) StopAndReleaseXmpp(ticket->service, finish);
    else if (ticket->portal) StopAndReleasePortal(ticket->service, finish);
    else StopAndRelease(ticket->service, finish);
}

void StopTicketDelete(void *object, ZelAllocator *allocator)
{
    auto *ticket = static_cast<StopTicket *>(object);
    StopTicketed(ticket);
    ticket->~StopTicket();
    ZelAllocatorDeallocate(allocator, ticket, sizeof(StopTicket));
}

void StopServiceAsync(ZelProperties *properties)
{
    const ZelSharedPtr *carrier = ZelPropertiesGetSharedPtrCStr(properties, "service");
    if (carrier == nullptr || ZelSharedPtrGet(carrier) == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserStopServiceAsync_ no service");
        return;
    }
    StopTicketed(static_cast<StopTicket *>(ZelSharedPtrGet(carrier)));
}

ZelComponentManagement *ComponentManagementOf(ZelSignalingService *service)
{
    return service->ops->GetComponentManagement != nullptr ? static_cast<ZelComponentManagement *>(service->ops->GetComponentManagement(service))
                                                           : nullptr;
}

// Takes the held service out of the user and stops it off the caller's thread. With a finish
// (run, object, allocator), returns true when a service was held: the finish then runs after
// the stop and after the caller's own arrival (TesmoUserStopArrive_ on *arrival); false, nothing
// taken, when none was held.
bool StopHeld(TesmoUserImpl *u, bool portal, void (*run)(void *, ZelAllocator *) = nullptr, void *object = nullptr,
              ZelAllocator *objectAllocator = nullptr, ZelSharedPtr *arrival = nullptr)
{
    ZelSignalingService *service = nullptr;
    bool xmpp = false;
    {
        Locked lock(&u->serviceMutex);
        if (u->service == nullptr || u->portalFlag != portal) return false;
        service = u->service;
        if (!portal && service->ops->RemoveServicesChangedCallback != nullptr)
            service->ops->RemoveServicesChangedCallback(service, ServicesChangedCallback(), &u->self);
        // The service may outlive the user (its stop runs elsewhere): no listener of the user's
        // stays on it.
        if (auto *cm = ComponentManagementOf(service); cm != nullptr && cm->listener == &u->componentListener.base)
            (void)ZelComponentManagementSetListener(cm, nullptr);
        xmpp = u->xmppServiceHeld;
        u->service = nullptr;
        u->portalFlag = false;
        u->xmppServiceHeld = false;
        Clear(&u->signalingKind);
        Clear(&u->host);
        Clear(&u->userId);
    }
    void *memory = ZelAllocatorAllocate(u->allocator, sizeof(StopTicket));
    auto *ticket = memory != nullptr ? new (memory) StopTicket{service, xmpp, {false}, portal, {}} : nullptr;
    ZelSharedPtr carrier;
    if (ticket == nullptr || ZelSharedPtrConstruct(&carrier, ticket, u->allocator, StopTicketDelete) == nullptr) {
        // Not even the carrier could be made: stopped on this thread rather than never, and the
        // caller's finish runs after its own arrival.
        if (ticket != nullptr) {
            ticket->~StopTicket();
            ZelAllocatorDeallocate(u->allocator, ticket, sizeof(StopTicket));
        }
        if (run != nullptr) {
            // A destruction, whose caller lets the client user's use of the service go only
            // after this returns: stopped here, and let go by the end of the destruction.
            if (xmpp) StopXmpp(XmppOf(service));
            else if (portal) ZelPortalServiceStop(ZelPortalServiceFromHandle(service));
            else service->ops->Stop(service);
            ParkStopped(u, service, xmpp, false);
            return false;
        }
        // A login's or logout's stop (a new login, one that failed or was cancelled), perhaps
        // inside the service's own report: left to the end.
        if (xmpp) ParkStopped(u, service, true, true);
        else if (portal) StopAndReleasePortal(service, nullptr);
        else StopAndRelease(service, nullptr);
        return false;
    }
    if (run != nullptr) {
        ticket->finish.run = run;
        ticket->finish.object = object;
        ticket->finish.allocator = objectAllocator;
        ticket->finish.owner = u;
        ZelSharedPtrConstructCopy(arrival, &carrier);
    }
    ZelProperties properties;
    bool queued = false;
    if (ZelPropertiesConstruct(&properties, u->allocator) != nullptr) {
        if (ZelPropertiesSetSharedPtrCStr(&properties, "service", &carrier, false))
            queued = TesmoEndpointExecuteAsync(&u->endpoint, StopServiceAsync, &properties);
        ZelPropertiesDestruct(&properties);
    }
    // No job took it, and this copy is the only one: a login's or logout's stop is left to the
    // end, as above.
    if (!queued && run == nullptr && xmpp && !ticket->stopped.exchange(true)) ParkStopped(u, service, true, true);
    // Without a job this release stops the service here (or, with a finish, the caller's).
    ZelSharedPtrDestruct(&carrier);
    return run != nullptr;
}

// A login holds one service, of either road: whichever is held goes first.
void StopAnyHeld(TesmoUserImpl *u)
{
    bool portal;
    {
        Locked lock(&u->serviceMutex);
        portal = u->portalFlag;
    }
    StopHeld(u, portal);
}

const char *LoginResultName(ZelInt result)
{
    static constexpr const char *kNames[] = {
        "TESMO_USERLOGINRESULT_OK",           "TESMO_USERLOGINRESULT_ConnectionFailed",  "TESMO_USERLOGINRESULT_ConnectionLost",
        "TESMO_USERLOGINRESULT_ConnectionTimeout", "TESMO_USERLOGINRESULT_NoResponse", "TESMO_USERLOGINRESULT_Terminated",
        "TESMO_USERLOGINRESULT_InvalidUser",  "TESMO_USERLOGINRESULT_InvalidPassword",   "TESMO_USERLOGINRESULT_MiscAuthError",
        "TESMO_USERLOGINRESULT_Cancelled",    "TESMO_USERLOGINRESULT_MiscError"};
    return result >= 0 && result <= 10 ? kNames[result] : nullptr;
}

const char *LogoutReasonName(ZelInt reason)
{
    static constexpr const char *kNames[] = {"TESMO_USERLOGOUTREASON_LoggedOut",         "TESMO_USERLOGOUTREASON_ConnectionLost",
                                             "TESMO_USERLOGOUTREASON_ConnectionTimeout", "TESMO_USERLOGOUTREASON_NoResponse",
                                             "TESMO_USERLOGOUTREASON_Terminated",        "TESMO_USERLOGOUTREASON_MiscError"};
    return reason >= 0 && reason <= 5 ? kNames[reason] : nullptr;
}

const char *ConnectionReasonName(ZelInt reason)
{
    switch (reason) {
    case 2: return "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer";
    case 3: return "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces";
    case 4: return "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged";
    case 6: return "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError";
    default: return nullptr;
    }
}

const char *StateName(ZelInt32 state)
{
    switch (state) {
    case TESMO_USERSTATE_LoggingIn: return "logging in";
    case TESMO_USERSTATE_LoggedIn: return "logged in";
    case TESMO_USERSTATE_Reconnecting: return "reconnecting";
    default: return "logged out";
    }
}

// Why a login ended, as the application's log reader needs it, from the connection's result.
const char *LoginFailureText(ZelInt result)
{
    switch (result) {
    case TESMO_USERLOGINRESULT_ConnectionFailed: return "no connection to the server could be made";
    case TESMO_USERLOGINRESULT_ConnectionLost: return "the connection to the server was refused or lost before the login completed";
    case TESMO_USERLOGINRESULT_ConnectionTimeout: return "the server did not complete the login in time";
    case TESMO_USERLOGINRESULT_Terminated: return "the server closed the stream during the login";
    case TESMO_USERLOGINRESULT_InvalidUser: return "the server refused the account (disabled or expired credentials)";
    case TESMO_USERLOGINRESULT_InvalidPassword: return "the server refused the credentials";
    case TESMO_USERLOGINRESULT_MiscAuthError: return "the authentication failed";
    case TESMO_USERLOGINRESULT_Cancelled: return "the login was cancelled";
    default: return "the secure connection, the server's discovery or the resource binding failed";
    }
}

// The login's host for a log line, copied under the service mutex (a new login writes it).
struct HostText {
    explicit HostText(TesmoUserImpl *u)
    {
        Locked lock(&u->serviceMutex);
        std::snprintf(text, sizeof text, "%s", ZelStringCStr(&u->host));
    }
    char text[256];
};

// Why the login the service ended failed, for the program's reading in its onLoginComplete. The
// service mutex is not taken, as above: the report comes under the service's listener lock.
void RecordLoginFailure(TesmoUserImpl *u, TesmoUserLoginResult result)
{
    const ZelInt32 detail = u->xmppServiceHeld && u->service != nullptr
                                ? __atomic_load_n(&XmppOf(u->service)->connection.connectFailure, __ATOMIC_ACQUIRE)
                                : 0;
    const HostText host(u);
    if (result == TESMO_USERLOGINRESULT_ConnectionFailed && detail == 2)
        TesmoLastErrorSet(&u->lastError, TESMO_ERROR_CertificateRefused,
                          "TesmoUserLogin failed: %s: the TLS handshake failed: the server's certificate was not accepted", host.text);
    else if (result == TESMO_USERLOGINRESULT_ConnectionFailed)
        TesmoLastErrorSet(&u->lastError, TESMO_ERROR_ConnectionFailed,
                          "TesmoUserLogin failed: %s: no connection could be made (refused, unreachable, or its certificate not "
                          "accepted)",
                          host.text);
    else if (result == TESMO_USERLOGINRESULT_ConnectionTimeout && detail == 0)
        TesmoLastErrorSet(&u->lastError, TESMO_ERROR_Failed, "TesmoUserLogin failed: %s: no result within %lld ms", host.text,
                          static_cast<long long>(LoginLimit() / 1000000));
    else
        TesmoLastErrorSet(&u->lastError, TESMO_ERROR_Failed, "TesmoUserLogin failed: %s: %s", host.text, LoginFailureText(result));
}

// A new login takes the user from logged out to logging in, and is counted; false (nothing
// changed) when the user is logging in, logged in or reconnecting.
bool ClaimLogin(TesmoUserImpl *u, ZelInt32 *found)
{
    Locked lock(&u->serviceMutex);
    ZelInt32 loggedOut = TESMO_USERSTATE_LoggedOut;
    if (!u->loginState.compare_exchange_strong(loggedOut, TESMO_USERSTATE_LoggingIn)) {
        *found = loggedOut;
        return false;
    }
    ++u->loginGeneration;
    return true;
}

// The time limit of the login just claimed.
void ArmLoginLimit(TesmoUserImpl *u)
{
    {
        Locked lock(&u->serviceMutex);
        u->timedGeneration = u->loginGeneration;
    }
    if (!ZelTimerStart(&u->loginTimer, LoginLimit()))
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserLogin %p time limit not armed", static_cast<void *>(u));
}

// Ends the login under way from this side (its time limit, a logout): the user is logged out, the
// client user's login is abandoned and the service stopped, then the application hears the
// result (and, after a logout, that it is logged out). False, nothing done, when no login of that
// generation (any, for NULL) is under way any more: it completed or ended first.
bool EndLoginHere(TesmoUserImpl *u, TesmoUser *strong, const ZelUint32 *generation, TesmoUserLoginResult result, bool loggedOut)
{
    {
        Locked lock(&u->serviceMutex);
        if (generation != nullptr && *generation != u->loginGeneration) return false;
        ZelInt32 loggingIn = TESMO_USERSTATE_LoggingIn;
        if (!u->loginState.compare_exchange_strong(loggingIn, TESMO_USERSTATE_LoggedOut)) return false;
    }
    if (result == TESMO_USERLOGINRESULT_Cancelled)
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLogin %p cancelled by a logout", static_cast<void *>(u));
    else
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserLogin %p failed: %s: no result within %lld ms (%s)",
                        static_cast<void *>(u), HostText(u).text, static_cast<long long>(LoginLimit() / 1000000),
                        LoginResultName(result));
    RecordLoginFailure(u, result);
    const TesmoUserOnLoginComplete onLogin = u->onLoginComplete.load();
    const TesmoUserOnLoggedOut onLoggedOut = u->onLoggedOut.load();
    ClearCallbacks(u);
    TesmoUserDropPendingRooms_(u);
    {
        Locked lock(&u->clientUserMutex);
        if (u->clientUserPresent) ZelUserAbandonLogin_(&u->clientUser);
    }
    StopAnyHeld(u);
    if (onLogin != nullptr) onLogin(strong, result, false);
    if (loggedOut && onLoggedOut != nullptr) onLoggedOut(strong, TESMO_USERLOGOUTREASON_LoggedOut);
    return true;
}

// Steps 5.3 and 5.4 of a login: the client user logs in with the held service; a refusal is
// told at once and stops the service.
bool StartLogin(TesmoUserImpl *u, TesmoUser *strong)
{
    ZelSignalingService *service;
    {
        Locked lock(&u->serviceMutex);
        service = u->service;
        if (service != nullptr) ZelSignalingServiceRetain(service);
    }
    ZelInt result = 1;
    if (service != nullptr) {
        // Not under the client-user mutex: the login takes the service's listener lock, under
        // which the service reports back into this user.
        if (u->clientUserPresent) result = ZelUserLogin(&u->clientUser, service);
        ZelSignalingServiceRelease(service);
    }
    if (result == 0) return true;
    if (TesmoUserOnLoginComplete cb = u->onLoginComplete.load()) cb(strong, TESMO_USERLOGINRESULT_MiscError, false);
    u->loginState.store(TESMO_USERSTATE_LoggedOut);
    StopHeld(u, u->portalFlag);
    return false;
}

// The latency test's owner word is the user's weak self-reference.
void LatencyTestFirstCallback_(TesmoLatencyTest *, const TesmoLatencyTestData *data, void *owner)
{
    Strong self(static_cast<const tesmo::WeakSelf *>(owner));
    if (!self.ok()) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "LatencyTestFirstCallback_ Fastest response from: %s result: %s time: %lldms",
                 ZelStringCStr(TesmoLatencyTestDataGetAddress(data)), ZelStringCStr(TesmoLatencyTestDataGetResult(data)),
                 static_cast<long long>(TesmoLatencyTestDataGetTime(data) / 1000000));
}

void LatencyTestCompleteCallback_(TesmoLatencyTest *, const ZelVector_TesmoLatencyTestData *results, ZelBool noAnswer, void *owner)
{
    Strong self(static_cast<const tesmo::WeakSelf *>(owner));
    TesmoUserImpl *u = self.impl();
    if (u == nullptr) return;
    ZelInt64 best = std::numeric_limits<ZelInt64>::max();
    bool found = false;
    double latitude = 0, longitude = 0;
    const ZelSizeT n = noAnswer || results == nullptr ? 0 : ZelVector_TesmoLatencyTestDataSize(results);
    for (ZelSizeT i = 0; i < n; ++i) {
        const TesmoLatencyTestData *d = ZelVector_TesmoLatencyTestDataAt(results, i);
        const char *address = ZelStringCStr(TesmoLatencyTestDataGetAddress(d));
        if (!TesmoLatencyTestDataGetSuccess(d)) {
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "LatencyTestCallback_ failed from: %s ", address);
            continue;
        }
        const ZelInt64 time = TesmoLatencyTestDataGetTime(d);
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "LatencyTestCallback_ success from: %s result: %s time: %lldms", address,
                      ZelStringCStr(TesmoLatencyTestDataGetResult(d)), static_cast<long long>(time / 1000000));
        if (time < best) {
            best = time;
            found = true;
            latitude = TesmoLatencyTestDataGetLatitude(d);
            longitude = TesmoLatencyTestDataGetLongitude(d);
        }
    }
    if (found) TesmoEndpointSetLocation(&u->endpoint, latitude, longitude);
    // A login ended meanwhile (its time limit, a logout) is not started any more.
    if (u->loginState.load() != TESMO_USERSTATE_LoggingIn) return;
    StartLogin(u, self.handle());
}

// The XMPP service of a login, made by the test seam or built on the transport set and
// started; NULL on failure (nothing held).
ZelSignalingService *MakeXmppService(TesmoUserImpl *u, const ZelSignalingCredentials *credentials, ZelUri *uri,
                                     const TesmoTlsSettings *settings, const char *resource, bool *isXmpp)
{
    *isXmpp = false;
    if (TesmoUserXmppServiceMaker_ maker = gMaker.load()) return maker(uri, credentials, resource, gMakerData.load());
    const bool websocket = ZelStringEqualCStr(&uri->scheme, "wss") || ZelStringEqualCStr(&uri->scheme, "ws");
    ZelVector_ZelTransportAddress locals;
    ZelVector_ZelTransportAddressConstruct(&locals, u->allocator);
    ZelTransportAddress remote;
    bool haveRemote = false;
    bool ok = true;
    if (websocket) {
        TesmoTransportSetWebProxyAddressCredentials(&u->transportSet, &u->webProxyAddress, &u->webProxyUserName,
                                                    &u->webProxyPassword);
        TesmoTransportCreateWsTransport(&u->transportSet, uri);
        const TesmoTransportEntry *entry = TesmoTransportFindWsTransport(&u->transportSet, uri);
        if (entry == nullptr) {
            Strong self(&u->self);
            if (TesmoUserOnWebProxyCredentialsRequest cb = u->onWebProxyCredentialsRequest.load(); cb != nullptr && self.ok())
                cb(self.handle());
            ok = false;
        } else {
            ZelTransport *ws = TesmoTransportEntryGetTransport(entry);
            const ZelString *text = ZelUriGetString(uri);
            haveRemote = ZelTransportAddressConstructFromString(&remote, ws, ZelStringCStr(text), ZelStringLength(text)) != nullptr;
            if (!haveRemote) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "XMPP Agent Address Construct Failed: %s", ZelStringCStr(text));
            ZelTransportAddress local, outer;
            ok = TesmoTransportBuildLocalTransportAddress(&u->transportSet, &local, TesmoTransportEntryGetSecureTransport(entry), settings,
                                                          true) != nullptr;
            if (ok) {
                ok = ZelVector_ZelTransportAddressPushBack(&locals, &local);
                if (ok && ZelTransportAddressConstruct(&outer, ws) != nullptr) {
                    ok = TesmoTransportAddressSetWsInnerAddress(&outer, &local) != nullptr &&
                         ZelVector_ZelTransportAddressPushBack(&locals, &outer);
                    ZelTransportAddressDestruct(&outer);
                } else {
                    ok = false;
                }
                ZelTransportAddressDestruct(&local);
            }
        }
    } else {
        ZelString hostPort;
        ok = ZelStringConstructFormatted(&hostPort, u->allocator, "%s:%u", ZelStringCStr(&uri->host), uri->port) != nullptr;
        if (ok && settings != nullptr)
            haveRemote = TesmoTransportBuildTransportAddress(&u->transportSet, &remote, ZelStringCStr(&uri->host),
                                                             ZelStringCStr(&hostPort), true, settings, false) != nullptr;
        if (ok) ZelStringDestruct(&hostPort);
        const TesmoNetworkInterface *signaling = TesmoEndpointGetNetworkInterfaceForSignaling(&u->endpoint);
        const ZelString *address = signaling != nullptr ? TesmoNetworkInterfaceGetAddress(signaling) : nullptr;
        ZelTransportAddress local;
        ok = ok && TesmoTransportBuildTransportAddress(&u->transportSet, &local, nullptr, address != nullptr ? ZelStringCStr(address) : "",
                                                       settings != nullptr, settings, false) != nullptr;
        if (ok) {
            ok = ZelVector_ZelTransportAddressPushBack(&locals, &local);
            ZelTransportAddressDestruct(&local);
        }
    }
    ZelXmppService *xmpp = nullptr;
    if (ok) {
        // The local addresses are the sockets the stack dials from: their TLS settings hold for
        // the login. The service accepts no streams of its own.
        xmpp = ZelXmppServiceConstructWithSockets(uri, haveRemote ? &remote : nullptr, credentials, nullptr, &locals, "TesmoUser", 0,
                                                  TesmoTransportGetTimerManager(&u->transportSet), u->allocator);
    }
    if (haveRemote) ZelTransportAddressDestruct(&remote);
    ZelVector_ZelTransportAddressDestruct(&locals);
    if (xmpp == nullptr) return nullptr;
    if (gPlainAllowed.load()) xmpp->connection.allowPlainOnLoopback = true;
    // Calls are Jingle sessions: without the maker the service offers none, either way.
    ZelJingleSessionInstall(xmpp);
    if (!ZelXmppServiceSetResource(xmpp, resource) || !ZelXmppServiceStart(xmpp)) {
        ZelXmppServiceRemoveReference(xmpp);
        return nullptr;
    }
    *isXmpp = true;
    return ZelXmppServiceGetInterface(xmpp);
}

// Creates and starts the XMPP service of the login and holds it.
bool BuildXmppAgentAddress(TesmoUserImpl *u, const ZelSignalingCredentials *credentials, ZelUri *uri, const TesmoTlsSettings *settings)
{
    StopAnyHeld(u);
    const auto fail = [u] {
        Clear(&u->userId);
        return false;
    };
    // The signed-in identity: a token's user for the token kinds, the user string otherwise.
    if (credentials->type == ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken || credentials->type == ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken) {
        ZelInt64 number = 0;
        if (!TesmoUserTokenDecode(ZelStringCStr(&credentials->secret), &number, &u->userId, u->allocator)) return fail();
    } else if (ZelStringAssign(&u->userId, &credentials->userName) == nullptr) {
        return fail();
    }
    // The resource: the endpoint's identifier, "_" and 16 upper-case hexadecimal digits, new for
    // every login.
    ZelUint8 random[8];
    if (!ZelRandomGetBytes(random, sizeof random)) return fail();
    ZelString resource;
    const ZelString *id = TesmoEndpointGetId(&u->endpoint);
    if (ZelStringConstructFormatted(&resource, u->allocator, "%s_%02X%02X%02X%02X%02X%02X%02X%02X", ZelStringCStr(id), random[0], random[1],
                                    random[2], random[3], random[4], random[5], random[6], random[7]) == nullptr)
        return fail();
    bool isXmpp = false;
    ZelSignalingService *service = MakeXmppService(u, credentials, uri, settings, ZelStringCStr(&resource), &isXmpp);
    ZelStringDestruct(&resource);
    if (service == nullptr) return fail();
    {
        Locked lock(&u->serviceMutex);
        u->service = service;
        u->portalFlag = false;
        u->xmppServiceHeld = isXmpp;
        if (ZelStringAssignCStr(&u->signalingKind, "xmpp") == nullptr) Clear(&u->signalingKind);
        TesmoUserGiveComponentProperties_(u, service);
        // Rooms wait for the service to name its room service.
        u->roomServiceAvailable.store(false);
        u->roomServiceMissing.store(false);
        if (service->ops->AddServicesChangedCallback != nullptr)
            service->ops->AddServicesChangedCallback(service, ServicesChangedCallback(), &u->self);
        // The listener lives in the user: it is taken off again before the service is let go.
        if (auto *cm = ComponentManagementOf(service)) (void)ZelComponentManagementSetListener(cm, &u->componentListener.base);
    }
    return true;
}

// Creates the portal service of a login and holds it: the portal's HTTP client speaks TLS
// verified against the user's authorities, the conference connections listen on the signalling
// interface's address.
bool BuildPortalService(TesmoUserImpl *u, const ZelSignalingCredentials *credentials, const char *host, ZelInt port)
{
    const ZelSharedPtr *signaling = TesmoEndpointGetNetworkInterfaceForSignaling(&u->endpoint);
    const ZelString *interfaceAddress =
        signaling != nullptr && ZelSharedPtrGet(signaling) != nullptr
            ? TesmoNetworkInterfaceGetAddress(signaling)
            : nullptr;
    const char *local = interfaceAddress != nullptr ? ZelStringCStr(interfaceAddress) : "";
    StopAnyHeld(u);
    const TesmoTlsSettings *settings = &u->signalingTlsSettings;
    ZelTransportAddress tls, first, second;
    int built = 0;
    ZelTransport *tlsTransport = TesmoTransportGetTlsTransport(&u->transportSet);
    bool ok = tlsTransport != nullptr && ZelTransportAddressConstruct(&tls, tlsTransport) != nullptr && ++built &&
              ZelCsTlsTransportAddressSetTlsInfo(&tls, nullptr, nullptr, nullptr, TesmoTlsSettingsGetAuthorityList(settings),
                                                 TesmoTlsSettingsGetAuthorityText(settings), false, true);
    if (ok) ZelCsTlsTransportAddressSetTlsFlag(&tls);
    ok = ok && TesmoTransportBuildTransportAddress(&u->transportSet, &first, nullptr, local, true, settings, true) != nullptr &&
         ++built && TesmoTransportBuildTransportAddress(&u->transportSet, &second, nullptr, local, true, settings, true) != nullptr &&
         ++built;
    // The service cuts the scheme off a writable copy of the address.
    ZelString url;
    ok = ok && ZelStringConstructCStr(&url, host, u->allocator) != nullptr && ++built;
    ZelSignalingService *service = nullptr;
    if (ok)
        service = ZelPortalServiceCreate(const_cast<char *>(ZelStringCStr(&url)), port, credentials, &tls, &first, &second,
                                         TesmoTlsSettingsGetAuthorityListCStr(settings), TesmoTransportGetTimerManager(&u->transportSet),
                                         nullptr, 0, nullptr, nullptr, u->allocator);
    if (built > 3) ZelStringDestruct(&url);
    if (built > 2) ZelTransportAddressDestruct(&second);
    if (built > 1) ZelTransportAddressDestruct(&first);
    if (built > 0) ZelTransportAddressDestruct(&tls);
    if (service == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserLogin %p portal service not created", static_cast<void *>(u));
        Clear(&u->userId);
        return false;
    }
    Locked lock(&u->serviceMutex);
    u->service = service;
    u->portalFlag = true;
    u->xmppServiceHeld = false;
    if (ZelStringAssignCStr(&u->signalingKind, "soap") == nullptr) Clear(&u->signalingKind);
    TesmoUserGiveComponentProperties_(u, service);
    return true;
}

bool NonEmpty(const char *s) { return s != nullptr && s[0] != '\0'; }

// A login refused before anything starts: said in the log and kept for the program's reading.
ZelBool Refuse(TesmoUserImpl *u, const char *what, TesmoError code, const char *reason)
{
    if (u == nullptr) return false;
    ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "%s %p refused: %s", what, static_cast<void *>(u), reason);
    TesmoLastErrorSet(&u->lastError, code, "%s refused: %s", what, reason);
    return false;
}

// The first of the required texts that is missing, named for the program.
const char *MissingText(std::initializer_list<std::pair<const char *, const char *>> texts)
{
    for (const auto &[name, value] : texts)
        if (!NonEmpty(value)) return name;
    return nullptr;
}

} // namespace

ZelBool TesmoUserTokenDecode(const char *token, ZelInt64 *number, ZelString *userName, ZelAllocator *allocator)
{
    if (token == nullptr) return false;
    const ZelSizeT length = std::strlen(token);
    // Room for the decoded bytes and a terminator of our own, so that a last part that ends at
    // the end of the bytes still reads as one.
    const ZelSizeT size = ZEL_BASE64_DECODED_SIZE(length) + 1;
    auto *buffer = static_cast<char *>(ZelAllocatorAllocate(allocator, size));
    if (buffer == nullptr) return false;
    ZelSizeT decoded = 0;
    bool ok = ZelBase64Decode(token, buffer, &decoded) && decoded > 0 && decoded < size;
    if (ok) {
        buffer[decoded] = '\0';
        const char *end = buffer + decoded;
        const char *first = buffer;
        const char *second = static_cast<const char *>(std::memchr(first, '\0', decoded));
        // Each part must end inside the bytes, and the third must begin inside them.
        ok = second != nullptr && ++second < end;
        const char *third = ok ? static_cast<const char *>(std::memchr(second, '\0', end - second)) : nullptr;
        ok = ok && third != nullptr && ++third < end;
        if (ok) ok = ZelStringAssignCStrLen(userName, second, ZelUint(std::strlen(second))) != nullptr;
        if (ok) *number = std::strtoll(third, nullptr, 10);
    }
    ZelAllocatorDeallocate(allocator, buffer, size);
    return ok;
}

void TesmoUserSetXmppServiceMaker_(TesmoUserXmppServiceMaker_ maker, void *data)
{
    gMakerData.store(data);
    gMaker.store(maker);
}

void TesmoUserSetPlainCredentialsAllowed_(ZelBool allowed) { gPlainAllowed.store(allowed != 0); }

void TesmoUserSetLoginTimeLimit_(ZelTime limit) { gLoginLimit.store(limit); }

ZelBool TesmoUserLoginTimeLimitExpired_(ZelTimer *, void *data)
{
    auto *u = static_cast<TesmoUserImpl *>(data);
    Strong self(&u->self);
    if (!self.ok()) return false;
    ZelUint32 generation;
    {
        Locked lock(&u->serviceMutex);
        generation = u->timedGeneration;
    }
    EndLoginHere(u, self.handle(), &generation, TESMO_USERLOGINRESULT_ConnectionTimeout, false);
    return false;
}

void TesmoUserStopXmppService_(TesmoUser *user) { StopHeld(Impl(user), false); }

void TesmoUserStopPortalService_(TesmoUser *user) { StopHeld(Impl(user), true); }

void TesmoUserStopServiceOf_(TesmoUserImpl *u) { StopHeld(u, u->portalFlag); }

ZelBool TesmoUserStopServiceThen_(TesmoUserImpl *u, void (*run)(void *object, ZelAllocator *allocator), void *object,
                                  ZelAllocator *allocator, ZelSharedPtr *arrival)
{
    return StopHeld(u, u->portalFlag, run, object, allocator, arrival);
}

void TesmoUserStopParkedService_(TesmoUserImpl *u)
{
    if (u->stoppedService == nullptr || !u->stoppedServiceRunning) return;
    u->stoppedServiceRunning = false;
    if (u->stoppedServiceXmpp) StopXmpp(XmppOf(u->stoppedService));
}

void TesmoUserReleaseStoppedService_(TesmoUserImpl *u)
{
    ZelSignalingService *service = u->stoppedService;
    if (service == nullptr) return;
    u->stoppedService = nullptr;
    ReleaseParked(service, u->stoppedServiceXmpp, u->stoppedServiceRunning);
}

void TesmoUserReleaseEndedService_(TesmoUserImpl *u)
{
    ZelSignalingService *service = u->endedService;
    if (service == nullptr) return;
    u->endedService = nullptr;
    ZelXmppService *xmpp = XmppOf(service);
    // The end may finish on the application's thread: a holder still letting go (a closing
    // connection) is waited for on a teardown thread, which the library's end joins, not there.
    if (__atomic_load_n(&xmpp->header.refCount, __ATOMIC_ACQUIRE) != 1 &&
        ZelClientDeferDestruction_([](void *object, ZelAllocator *) { ReleaseXmppWhenAlone(static_cast<ZelXmppService *>(object)); }, xmpp,
                                   u->allocator))
        return;
    ReleaseXmppWhenAlone(xmpp);
}

void TesmoUserStopArrive_(ZelSharedPtr *arrival)
{
    Arrive(&static_cast<StopTicket *>(ZelSharedPtrGet(arrival))->finish);
    // Perhaps the last copy: the stop then runs here, after the arrival.
    ZelSharedPtrDestruct(arrival);
}

ZelBool TesmoUserLogin_(TesmoUserImpl *u, const ZelSignalingCredentials *credentials, const char *host, ZelInt port, const char *scheme,
                        ZelBool runLatencyTest, TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                        TesmoUserOnConnectionStatusChanged onConnectionStatusChanged, TesmoUserOnTokenReceived onTokenReceived,
                        TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    if (host == nullptr) host = "";
    // Whatever the layers below log as the reason of a failure here is the program's reading.
    zel::LogErrorScope scope;
    const Road road = RoadOf(scheme);
    if (road == Road::Unknown) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "the scheme \"%.40s\" is not supported (\"wss\", \"ws\", \"xmpp\" or \"v\")", scheme);
        return Refuse(u, "TesmoUserLogin", TESMO_ERROR_UnsupportedScheme, reason);
    }
    // One login at a time: a second one leaves the session under way or signed in alone.
    ZelInt32 found = TESMO_USERSTATE_LoggedOut;
    if (!ClaimLogin(u, &found)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserLogin %p refused: the user is %s already", static_cast<void *>(u),
                        StateName(found));
        TesmoLastErrorSet(&u->lastError, TESMO_ERROR_InvalidState, "TesmoUserLogin refused: the user is %s already", StateName(found));
        return false;
    }
    const auto notStarted = [u, &scope](const char *fallback) {
        TesmoLastErrorSetFromScope(&u->lastError, TESMO_ERROR_NotStarted, scope, fallback);
        return false;
    };
    const auto unclaim = [u] { u->loginState.store(TESMO_USERSTATE_LoggedOut); };
    // The service an earlier login left (one that failed) goes first: its stop forgets the host,
    // user id and kind, which are this login's from here on.
    StopAnyHeld(u);
    ZelString reflectorUrl;
    ZelStringConstructDefault(&reflectorUrl, u->allocator);
    {
        Locked lock(&u->serviceMutex);
        if (ZelStringAssignCStr(&u->host, host) == nullptr) {
            ZelStringDestruct(&reflectorUrl);
            unclaim();
            return notStarted("out of memory");
        }
        u->port = port;
    }
    u->onWebProxyCredentialsRequest.store(onWebProxyCredentialsRequest);
    Strong self(&u->self);
    if (!self.ok()) {
        ZelStringDestruct(&reflectorUrl);
        unclaim();
        return notStarted("the user is being destroyed");
    }
    bool held = false;
    if (road == Road::Portal) {
        held = BuildPortalService(u, credentials, host, port);
    } else if (road == Road::Ws && credentials->type != ZEL_SIGNALINGCREDENTIALSTYPE_Guest && !gPlainAllowed.load()) {
        // A password or token never goes over a plain stream.
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserLogin %p credentials refused over a plain websocket",
                      static_cast<void *>(u));
    } else {
        const char *uriScheme = road == Road::Wss ? "wss" : road == Road::Ws ? "ws" : "xmpp";
        const ZelUint defaultPort = road == Road::Wss ? 443 : road == Road::Ws ? 5280 : 5222;
        const ZelUint usedPort = port != 0 ? ZelUint(port) : defaultPort;
        ZelUri uri;
        bool ok = ZelUriConstruct(&uri, uriScheme, "", host, usedPort, "", road == Road::Xmpp ? "" : "ws-xmpp", "", "", u->allocator) !=
                  nullptr;
        if (ok) {
            if (road == Road::Wss)
                ok = ZelStringAssignFormatted(&reflectorUrl, "https://%s:%d/static/poolreflectors.json", host, int(usedPort)) != nullptr;
            held = ok && BuildXmppAgentAddress(u, credentials, &uri, road == Road::Ws ? nullptr : &u->signalingTlsSettings);
            ZelUriDestruct(&uri);
        }
    }
    if (!held) {
        ZelStringDestruct(&reflectorUrl);
        unclaim();
        return notStarted("the login's service could not be made");
    }
    u->onLoginComplete.store(onLoginComplete);
    u->onLoggedOut.store(onLoggedOut);
    u->onConnectionStatusChanged.store(onConnectionStatusChanged);
    u->onTokenReceived.store(onTokenReceived);
    ArmLoginLimit(u);
    if (runLatencyTest && !TesmoEndpointIsLocationSet(&u->endpoint) && ZelStringLength(&reflectorUrl) != 0) {
        // The completion starts the login.
        if (TesmoLatencyTestGetConfigAndRun(&u->latencyTest, ZelStringCStr(&reflectorUrl), kLatencyLimit, &u->signalingTlsSettings,
                                            LatencyTestFirstCallback_, LatencyTestCompleteCallback_)) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLogin %p latency test for %s first", static_cast<void *>(u),
                         ZelStringCStr(&reflectorUrl));
            ZelStringDestruct(&reflectorUrl);
            return true;
        }
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserLogin Could not perform latency test for %s", ZelStringCStr(&reflectorUrl));
    }
    ZelStringDestruct(&reflectorUrl);
    return StartLogin(u, self.handle()) || notStarted("the service refused to start the login");
}

// A portal login names the user by the portal's identifier of it: "User_" and that identifier,
// which the portal connection gives once the login succeeded. The service mutex is not taken:
// the report comes from the held service under its listener lock, and a login or logout, which
// could replace the service, takes that lock after the service mutex.
static void TakePortalUserId(TesmoUserImpl *u)
{
    if (!u->portalFlag || u->service == nullptr) return;
    ZelSignalingConnection *connection = u->service->ops->GetConnection(u->service);
    ZelString id;
    ZelStringConstructDefault(&id, u->allocator);
    if (connection == nullptr || !connection->ops->GetUserId(connection, &id)) {
        ZelStringDestruct(&id);
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserLoginCompletedCallback %p the portal named no user", static_cast<void *>(u));
        return;
    }
    ZelString made;
    if (ZelStringConstructCStr(&made, "User_", u->allocator) != nullptr) {
        if (ZelStringAppend(&made, &id) != nullptr) ZelStringSwap(&u->userId, &made);
        ZelStringDestruct(&made);
    }
    ZelStringDestruct(&id);
}

void TesmoUserLoginCompletedCallback(ZelUser *, ZelInt result, ZelBool secure, uintptr_t userReference)
{
    Strong self(userReference);
    TesmoUserImpl *u = self.impl();
    if (u == nullptr) return;
    // A login that ended on this side first (its time limit, a logout) was told already: what
    // its connection reports afterwards is not.
    ZelInt32 state = u->loginState.load();
    do {
        if (state == TESMO_USERSTATE_LoggedOut) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLoginCompletedCallback %p result %d after the login ended, dropped",
                         static_cast<void *>(u), int(result));
            return;
        }
    } while (!u->loginState.compare_exchange_weak(state, result == 0 ? TESMO_USERSTATE_LoggedIn : TESMO_USERSTATE_LoggedOut));
    if (result == 0) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLoginCompletedCallback TESMO_USERLOGINRESULT_OK %p", static_cast<void *>(u));
        u->secure.store(secure != 0);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLoginCompletedCallback %p Connection is %s", static_cast<void *>(u),
                     secure ? "SECURE" : "NOT SECURE");
        TakePortalUserId(u);
        // The client user is reporting, so it is there; its mutex is not taken here, since the
        // report comes under the service's listener lock, which a login or logout takes after it.
        ZelUserClearMediaConnections(&u->clientUser);
        if (!TesmoUserSetMediaConnections(self.handle(), nullptr))
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserLoginCompletedCallback %p media connections not made",
                            static_cast<void *>(u));
        if (TesmoUserOnLoginComplete cb = u->onLoginComplete.load()) cb(self.handle(), TESMO_USERLOGINRESULT_OK, secure);
    } else {
        const char *name = LoginResultName(result);
        const TesmoUserLoginResult mapped = name != nullptr ? TesmoUserLoginResult(result) : TESMO_USERLOGINRESULT_MiscError;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLoginCompletedCallback %s %p", name != nullptr ? name : "DEFAULT",
                     static_cast<void *>(u));
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserLogin %p failed: %s: %s (%s)", static_cast<void *>(u),
                        HostText(u).text, LoginFailureText(mapped), name != nullptr ? name : "DEFAULT");
        u->secure.store(secure != 0);
        RecordLoginFailure(u, mapped);
        TesmoUserDropPendingRooms_(u);
        TesmoUserOnLoginComplete cb = u->onLoginComplete.load();
        ClearCallbacks(u);
        if (cb != nullptr) cb(self.handle(), mapped, secure);
    }
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoUserLoginCompletedCallback");
}

void TesmoUserLogoutCompletedCallback(ZelUser *, ZelInt reason, uintptr_t userReference)
{
    Strong self(userReference);
    TesmoUserImpl *u = self.impl();
    if (u == nullptr) return;
    const char *name = LogoutReasonName(reason);
    const TesmoUserLogoutReason mapped = name != nullptr ? TesmoUserLogoutReason(reason) : TESMO_USERLOGOUTREASON_MiscError;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLogoutCompletedCallback %s %p", name != nullptr ? name : "DEFAULT",
                 static_cast<void *>(u));
    u->loginState.store(TESMO_USERSTATE_LoggedOut);
    // A creation that did not come through before the logout never will.
    TesmoUserDropPendingRooms_(u);
    // Cleared before the application hears it, so a login started from its callback keeps its own.
    // Taken once: a logout that ended the session itself may be telling it at the same time.
    TesmoUserOnLoggedOut cb = u->onLoggedOut.exchange(nullptr);
    ClearCallbacks(u);
    if (cb != nullptr) cb(self.handle(), mapped);
}

void TesmoUserConnectionStatusChangedCallback(ZelUser *, ZelInt reason, uintptr_t userReference)
{
    Strong self(userReference);
    TesmoUserImpl *u = self.impl();
    if (u == nullptr) return;
    TesmoUserConnectionStatusChangedReason mapped;
    if (reason == 0) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserConnectionStatusChangedCallback TESMO_USERCONNECTIONSTATUSCHANGEDREASON_OK %p",
                     static_cast<void *>(u));
        ZelInt32 reconnecting = TESMO_USERSTATE_Reconnecting;
        if (u->loginState.compare_exchange_strong(reconnecting, TESMO_USERSTATE_LoggedIn))
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                         "TesmoUserConnectionStatusChangedCallback setting TesmoUserState to TESMO_USERSTATE_LoggedIn");
        mapped = TESMO_USERCONNECTIONSTATUSCHANGEDREASON_OK;
    } else {
        const char *name = ConnectionReasonName(reason);
        mapped = name != nullptr ? TesmoUserConnectionStatusChangedReason(reason) : TESMO_USERCONNECTIONSTATUSCHANGEDREASON_MiscNetworkError;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserConnectionStatusChangedCallback %s %p", name != nullptr ? name : "DEFAULT",
                     static_cast<void *>(u));
        ZelInt32 loggedIn = TESMO_USERSTATE_LoggedIn;
        if (u->loginState.compare_exchange_strong(loggedIn, TESMO_USERSTATE_Reconnecting))
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                         "TesmoUserConnectionStatusChangedCallback setting TesmoUserState to TESMO_USERSTATE_Reconnecting");
    }
    if (TesmoUserOnConnectionStatusChanged cb = u->onConnectionStatusChanged.load()) cb(self.handle(), mapped);
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoUserConnectionStatusChangedCallback");
}

void TesmoUserTokenReceivedCallback(ZelUser *, const ZelSignalingCredentials *credentials, uintptr_t userReference)
{
    Strong self(userReference);
    TesmoUserImpl *u = self.impl();
    if (u == nullptr || credentials == nullptr) return;
    TesmoUserTokenType type;
    if (credentials->type == ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserTokenReceivedCallback TESMO_USERTOKENTYPE_RefreshToken %p",
                     static_cast<void *>(u));
        type = TESMO_USERTOKENTYPE_RefreshToken;
    } else if (credentials->type == ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserTokenReceivedCallback TESMO_USERTOKENTYPE_AccessToken %p",
                     static_cast<void *>(u));
        type = TESMO_USERTOKENTYPE_AccessToken;
    } else {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserTokenReceivedCallback Bad TESMO_USERTOKENTYPE %p", static_cast<void *>(u));
        return;
    }
    ZelString token;
    if (ZelStringConstructCopy(&token, &credentials->secret) == nullptr) return;
    if (TesmoUserOnTokenReceived cb = u->onTokenReceived.load()) cb(self.handle(), &token, type);
    ZelStringDestruct(&token);
}

namespace {

// The user handle the logout's job was given (a lookup needs no memory), so that a logout the
// caller was told is under way never ends unreported for want of a few bytes.
const ZelSharedPtr *LogoutUserOf(ZelProperties *properties) { return ZelPropertiesGetSharedPtrCStr(properties, "pointer"); }

void TesmoUserLogout_(ZelProperties *properties)
{
    const ZelSharedPtr *user = LogoutUserOf(properties);
    TesmoUserImpl *u = user != nullptr ? Impl(user) : nullptr;
    if (u == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserLogout TesmoUser is invalid");
        return;
    }
    // A login under way is cancelled; one that completed meanwhile is logged out below.
    if (EndLoginHere(u, const_cast<ZelSharedPtr *>(user), nullptr, TESMO_USERLOGINRESULT_Cancelled, true)) return;
    ZelInt result = 2;
    {
        Locked lock(&u->clientUserMutex);
        if (u->clientUserPresent) result = ZelUserLogout(&u->clientUser);
    }
    if (result == 0) return;
    // The session could not be closed the usual way (no memory for the stream's close): no
    // report would come from the server, so the user is logged out here, its service stopped
    // (which ends the connection), and told. Not when no session was there to log out, or when
    // its end was told already.
    ZelInt32 state = u->loginState.load();
    do {
        if (state != TESMO_USERSTATE_LoggedIn && state != TESMO_USERSTATE_Reconnecting) return;
    } while (!u->loginState.compare_exchange_weak(state, TESMO_USERSTATE_LoggedOut));
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserLogout %p the session could not be closed (%d): its service is stopped",
                    static_cast<void *>(u), int(result));
    TesmoUserDropPendingRooms_(u);
    const TesmoUserOnLoggedOut onLoggedOut = u->onLoggedOut.exchange(nullptr);
    ClearCallbacks(u);
    StopAnyHeld(u);
    if (onLoggedOut != nullptr) onLoggedOut(const_cast<ZelSharedPtr *>(user), TESMO_USERLOGOUTREASON_LoggedOut);
}

} // namespace

extern "C" {

ZelBool TesmoUserLogin(TesmoUser *user, const char *userName, const char *password, const char *host, ZelInt port, const char *scheme,
                       TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                       TesmoUserOnConnectionStatusChanged onConnectionStatusChanged, TesmoUserOnTokenReceived onTokenReceived,
                       TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    if (const char *missing = MissingText({{"userName", userName}, {"password", password}, {"host", host}})) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "%s is NULL or empty", missing);
        return Refuse(u, "TesmoUserLogin", TESMO_ERROR_InvalidArgument, reason);
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLogin %p", static_cast<void *>(u));
    ZelSignalingCredentials credentials;
    if (ZelSignalingCredentialsConstruct(&credentials, userName, password, ZEL_SIGNALINGCREDENTIALSTYPE_Password,
                                         ZelStringCStr(&u->applicationName), u->allocator) == nullptr)
        return false;
    const ZelBool started = TesmoUserLogin_(u, &credentials, host, port, scheme, false, onLoginComplete, onLoggedOut,
                                            onConnectionStatusChanged, onTokenReceived, onWebProxyCredentialsRequest);
    ZelSignalingCredentialsDestruct(&credentials);
    return started;
}

ZelBool TesmoUserLoginWithTenantToken(TesmoUser *user, const char *token, const char *host, ZelInt port, const char *scheme,
                                      TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                                      TesmoUserOnConnectionStatusChanged onConnectionStatusChanged, TesmoUserOnTokenReceived onTokenReceived,
                                      TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    if (!NonEmpty(token)) return Refuse(u, "TesmoUserLoginWithTenantToken", TESMO_ERROR_InvalidArgument, "token is NULL or empty");
    if (host == nullptr) return Refuse(u, "TesmoUserLoginWithTenantToken", TESMO_ERROR_InvalidArgument, "host is NULL");
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLoginWithTenantToken %p", static_cast<void *>(u));
    ZelString name;
    ZelStringConstructDefault(&name, u->allocator);
    ZelInt64 number = 0;
    if (!TesmoUserTokenDecode(token, &number, &name, u->allocator)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserLoginWithTenantToken %p token not decoded", static_cast<void *>(u));
        ZelStringDestruct(&name);
        return false;
    }
    // name@domain signs in as name_domain@host; only the last at sign is replaced.
    const ZelUint at = ZelStringFindLastChar(&name, ZEL_NPOS, '@');
    ZelString built;
    bool ok = at != ZEL_NPOS && ZelStringConstructFormatted(&built, u->allocator, "%.*s_%s@%s", int(at), ZelStringCStr(&name),
                                                            ZelStringCStr(&name) + at + 1, host) != nullptr;
    ZelStringDestruct(&name);
    if (!ok) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserLoginWithTenantToken %p token names no domain", static_cast<void *>(u));
        return false;
    }
    ZelSignalingCredentials credentials;
    ok = ZelSignalingCredentialsConstruct(&credentials, ZelStringCStr(&built), token, ZEL_SIGNALINGCREDENTIALSTYPE_Password,
                                          ZelStringCStr(&u->applicationName), u->allocator) != nullptr;
    ZelStringDestruct(&built);
    if (!ok) return false;
    u->tenantLogin = true;
    const ZelBool started = TesmoUserLogin_(u, &credentials, host, port, scheme, true, onLoginComplete, onLoggedOut,
                                            onConnectionStatusChanged, onTokenReceived, onWebProxyCredentialsRequest);
    ZelSignalingCredentialsDestruct(&credentials);
    return started;
}

static ZelBool TokenLogin(TesmoUser *user, const char *token, ZelSignalingCredentialsType type, const char *what, const char *host,
                          ZelInt port, const char *scheme, TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                          TesmoUserOnConnectionStatusChanged onConnectionStatusChanged, TesmoUserOnTokenReceived onTokenReceived,
                          TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    if (!NonEmpty(token)) return Refuse(u, what, TESMO_ERROR_InvalidArgument, "token is NULL or empty");
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %p", what, static_cast<void *>(u));
    ZelSignalingCredentials credentials;
    if (ZelSignalingCredentialsConstruct(&credentials, "", token, type, ZelStringCStr(&u->applicationName), u->allocator) == nullptr)
        return false;
    const ZelBool started = TesmoUserLogin_(u, &credentials, host, port, scheme, false, onLoginComplete, onLoggedOut,
                                            onConnectionStatusChanged, onTokenReceived, onWebProxyCredentialsRequest);
    ZelSignalingCredentialsDestruct(&credentials);
    return started;
}

ZelBool TesmoUserLoginWithAccessToken(TesmoUser *user, const char *token, const char *host, ZelInt port, const char *scheme,
                                      TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                                      TesmoUserOnConnectionStatusChanged onConnectionStatusChanged, TesmoUserOnTokenReceived onTokenReceived,
                                      TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    return TokenLogin(user, token, ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken, "TesmoUserLoginWithAccessToken", host, port, scheme,
                      onLoginComplete, onLoggedOut, onConnectionStatusChanged, onTokenReceived, onWebProxyCredentialsRequest);
}

ZelBool TesmoUserLoginWithRefreshToken(TesmoUser *user, const char *token, const char *host, ZelInt port, const char *scheme,
                                       TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                                       TesmoUserOnConnectionStatusChanged onConnectionStatusChanged,
                                       TesmoUserOnTokenReceived onTokenReceived,
                                       TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    return TokenLogin(user, token, ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken, "TesmoUserLoginWithRefreshToken", host, port, scheme,
                      onLoginComplete, onLoggedOut, onConnectionStatusChanged, onTokenReceived, onWebProxyCredentialsRequest);
}

ZelBool TesmoUserLoginAsGuest(TesmoUser *user, const char *displayName, const char *host, ZelInt port, const char *scheme,
                              TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                              TesmoUserOnConnectionStatusChanged onConnectionStatusChanged, TesmoUserOnTokenReceived onTokenReceived,
                              TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLoginGuest %p", static_cast<void *>(u));
    if (displayName != nullptr) TesmoUserSetDisplayName(user, displayName);
    ZelSignalingCredentials credentials;
    if (ZelSignalingCredentialsConstructDefault(&credentials, u->allocator) == nullptr) return false;
    const bool ok = ZelStringAssign(&credentials.applicationName, &u->applicationName) != nullptr;
    const ZelBool started = ok && TesmoUserLogin_(u, &credentials, host, port, scheme, true, onLoginComplete, onLoggedOut,
                                                  onConnectionStatusChanged, onTokenReceived, onWebProxyCredentialsRequest);
    ZelSignalingCredentialsDestruct(&credentials);
    return started;
}

void TesmoUserSetDisplayName(TesmoUser *user, const char *name)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserSetDisplayName %p", static_cast<void *>(u));
    Locked lock(&u->clientUserMutex);
    if (u->clientUserPresent) ZelUserSetDisplayName(&u->clientUser, name != nullptr ? name : "");
}

ZelBool TesmoUserLogout(TesmoUser *user)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserLogout %p", static_cast<void *>(u));
    ZelProperties properties;
    if (ZelPropertiesConstruct(&properties, u->allocator) == nullptr) return false;
    // The job holds the user through its copy of the handle until it ends.
    const ZelBool queued = ZelPropertiesSetSharedPtrCStr(&properties, "pointer", user, false) &&
                           TesmoEndpointExecuteAsync(&u->endpoint, TesmoUserLogout_, &properties);
    ZelPropertiesDestruct(&properties);
    return queued;
}

TesmoUserState TesmoUserGetState(const TesmoUser *user)
{
    TesmoUserImpl *u = Impl(user);
    return u == nullptr ? TESMO_USERSTATE_LoggedOut : TesmoUserState(u->loginState.load());
}

} // extern "C"

void TesmoUserGiveComponentProperties_(TesmoUserImpl *u, ZelSignalingService *service)
{
    if (service == nullptr || service->ops->SetComponentProperties == nullptr) return;
    ZelComponentProperties properties;
    if (ZelComponentPropertiesConstructDefault(&properties, u->allocator) == nullptr) return;
    bool ok = true;
    {
        Locked lock(&u->serviceMutex);
        if (u->locationSet) {
            ZelGeoCoords location;
            ok = ZelGeoCoordsConstructDefault(&location, u->allocator) != nullptr;
            if (ok) {
                ok = ZelGeoCoordsSetLat(&location, u->latitudeMinutes) != nullptr && ZelGeoCoordsSetLon(&location, u->longitudeMinutes) != nullptr &&
                     ZelComponentPropertiesSetLoc(&properties, &location) != nullptr;
                ZelGeoCoordsDestruct(&location);
            }
        }
        if (ok && u->poolIdSet) ok = ZelComponentPropertiesSetPool(&properties, &u->poolId) != nullptr;
    }
    // Properties without the location or pool they should carry are not given.
    if (ok) service->ops->SetComponentProperties(service, &properties);
    ZelComponentPropertiesDestruct(&properties);
}

void TesmoUserSetPoolId(TesmoUser *user, const char *poolId)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return;
    ZelSignalingService *service;
    {
        Locked lock(&u->serviceMutex);
        if (ZelStringAssignCStr(&u->poolId, poolId != nullptr ? poolId : "") == nullptr) {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserSetPoolId %p failed to keep the pool", static_cast<void *>(u));
            return;
        }
        u->poolIdSet = true;
        service = u->service;
        if (service != nullptr) ZelSignalingServiceRetain(service);
    }
    if (service == nullptr) return;
    TesmoUserGiveComponentProperties_(u, service);
    ZelSignalingServiceRelease(service);
}

void TesmoUserSetLocation(TesmoUser *user, ZelInt32 latitudeMinutes, ZelInt32 longitudeMinutes)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return;
    ZelSignalingService *service;
    {
        Locked lock(&u->serviceMutex);
        u->locationSet = true;
        u->latitudeMinutes = latitudeMinutes;
        u->longitudeMinutes = longitudeMinutes;
        service = u->service;
        if (service != nullptr) ZelSignalingServiceRetain(service);
    }
    // Outside the user's lock: the service takes its own.
    if (service == nullptr) return;
    TesmoUserGiveComponentProperties_(u, service);
    ZelSignalingServiceRelease(service);
}
