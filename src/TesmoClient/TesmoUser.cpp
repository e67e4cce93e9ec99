// The user object: its construction on an endpoint around a client user, its listener groups,
// small settings, the registry of the rooms and calls made from it and the media connections it
// hands to the client user.
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Client/ZelClient.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "MediaPayload/ZelMediaConnectionDefaults.h"
#include "MediaTransport/ZelMedia.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoAsyncExecutor.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoUser";
constexpr char kWeakRelease[] = "ZelWeakPtr_TesmoUserImplDecWeakCount_";

struct WeakObjectTraits {
    using Type = ZelSharedPtr;
    static bool Copy(ZelSharedPtr *slot, const ZelSharedPtr *source)
    {
        ZelWeakPtrConstructCopy(slot, source);
        return true;
    }
    static bool Assign(ZelSharedPtr *slot, const ZelSharedPtr *source)
    {
        ZelSharedPtr next;
        ZelWeakPtrConstructCopy(&next, source);
        ZelWeakPtrRelease(slot, "ZelWeakPtr_TesmoObjectDecWeakCount_");
        *slot = next;
        return true;
    }
    static void Destroy(ZelSharedPtr *slot) { ZelWeakPtrRelease(slot, "ZelWeakPtr_TesmoObjectDecWeakCount_"); }
};

struct UserHandleTraits {
    using Type = TesmoUserHandle;
    static bool Copy(TesmoUserHandle *slot, const TesmoUserHandle *source)
    {
        ZelWeakPtr_TesmoUserImplConstructCopy(slot, source);
        return true;
    }
    static bool Assign(TesmoUserHandle *slot, const TesmoUserHandle *source)
    {
        ZelWeakPtr_TesmoUserImplAssign(slot, source);
        return true;
    }
    static void Destroy(TesmoUserHandle *slot) { ZelWeakPtr_TesmoUserImplDestruct(slot); }
};

} // namespace

namespace {
// Whether the file holds certificates the TLS transport can load; the reason when not.
bool ReadableAuthorityList(const char *path, char *reason, std::size_t size)
{
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::snprintf(reason, size, "%s", std::strerror(errno));
        return false;
    }
    std::fclose(f);
    X509_STORE *store = X509_STORE_new();
    ERR_clear_error();
    const bool loaded = store != nullptr && X509_STORE_load_locations(store, path, nullptr) == 1;
    if (!loaded) {
        const unsigned long e = ERR_get_error();
        std::snprintf(reason, size, "%s", e != 0 ? ERR_reason_error_string(e) : "no certificate in it");
        ERR_clear_error();
    }
    X509_STORE_free(store);
    return loaded;
}
} // namespace

extern "C" {
ZEL_LIST_DEFINE(TesmoUserHandle, UserHandleTraits, "TesmoClient/TesmoUser")
ZEL_UNORDERED_DEFINE(ZelString, TesmoWeakObject, ::zel::ZelStringTraits, WeakObjectTraits, "TesmoClient/TesmoUser")
ZEL_VECTOR_DEFINE(TesmoObjectHandle, tesmo::HandleTraits, "TesmoClient/TesmoUser")
ZEL_UNORDERED_DEFINE(ZelString, TesmoObjectHandle, ::zel::ZelStringTraits, tesmo::HandleTraits, "TesmoClient/TesmoUser")
}

namespace {

TesmoUserImpl *Impl(const TesmoUser *user) { return user == nullptr ? nullptr : static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user)); }

using tesmo::Locked;

// The client user's codec choice for a local source: the whole offer, as with no entry. It is
// called for a result, so it has the entry's own form (a call through another would leave the
// result undefined).
ZelSizeT KeepEveryCodec(ZelUser *, const ZelLocalSource *, const ZelVector_ZelPayload *offer, uintptr_t)
{
    return ZelVector_ZelPayloadSize(offer);
}

// What construction made, in its order; teardown and a failed construction release it from the
// last step back.
enum Step {
    kSelf,
    kTls,
    kClientUser,
    kGroups,
    kStrings,
    kLocks,
    kMaps,
    kNames,
    kLogin,
    kDone,
};

// What a held service's calls use until the service's stop has ended them: the client user (its
// calls raise through it and read its settings), the SRTP plug-in of their media, the TLS
// settings, the transports and the weak self its reports lock. Released last.
void ReleaseMedia(TesmoUserImpl *u, Step reached)
{
    if (reached >= kClientUser && u->clientUserPresent) {
        ZelUserDestruct(&u->clientUser);
        u->clientUserPresent = false;
    }
    if (reached >= kClientUser) SrtpPlugInDestruct(&u->srtpPlugIn);
    if (reached >= kTls) {
        TesmoTlsSettingsDestruct(&u->mediaTlsSettings);
        TesmoTlsSettingsDestruct(&u->signalingTlsSettings);
    }
    ZelSharedPtrDestruct(&u->transportSet);
    tesmo::WeakSelfRelease(&u->self, kWeakRelease);
}

// Everything but the media part (ReleaseMedia), which follows unless keepMedia.
void Release(TesmoUserImpl *u, Step reached, bool keepMedia = false)
{
    if (reached >= kLogin) {
        ZelVector_ZelStringDestruct(&u->provisionalKeys);
        ZelVector_ZelStringDestruct(&u->provisionalIds);
        ZelUnordered_ZelString__TesmoObjectHandleDestruct(&u->pendingRooms);
        ZelMutexDestruct(&u->pendingMutex);
        // Returns once an expiry running elsewhere has returned (one that holds the user ends
        // before its last handle can go; this may be that expiry itself).
        ZelTimerDestruct(&u->loginTimer);
        TesmoLatencyTestStop(&u->latencyTest);
        ZelSharedPtrDestruct(&u->latencyTest);
        ZelMutexDestruct(&u->serviceMutex);
    }
    if (reached >= kNames) {
        ZelStringDestruct(&u->poolId);
        ZelStringDestruct(&u->webProxyPassword);
        ZelStringDestruct(&u->webProxyUserName);
        ZelStringDestruct(&u->webProxyAddress);
        ZelStringDestruct(&u->applicationName);
    }
    if (reached >= kMaps) {
        ZelUnordered_ZelString__TesmoWeakObjectDestruct(&u->rooms);
        ZelUnordered_ZelString__TesmoWeakObjectDestruct(&u->calls);
        TesmoContactMapDestruct(&u->contacts);
    }
    if (reached >= kLocks) {
        ZelMutexDestruct(&u->registryMutex);
        ZelMutexDestruct(&u->clientUserMutex);
        ZelMutexDestruct(&u->contactsMutex);
    }
    if (reached >= kStrings) {
        ZelStringDestruct(&u->userId);
        ZelStringDestruct(&u->host);
        ZelStringDestruct(&u->signalingKind);
    }
    if (reached >= kGroups) {
        u->roomListeners.Destruct();
        u->callListeners.Destruct();
        u->contactListeners.Destruct();
    }
    ZelSharedPtrDestruct(&u->endpoint);
    if (!keepMedia) ReleaseMedia(u, reached);
}

bool Groups(TesmoUserImpl *u)
{
    if (!u->contactListeners.Construct(u->allocator)) return false;
    if (u->callListeners.Construct(u->allocator)) {
        if (u->roomListeners.Construct(u->allocator)) return true;
        u->callListeners.Destruct();
    }
    u->contactListeners.Destruct();
    return false;
}

bool Locks(TesmoUserImpl *u)
{
    if (ZelMutexConstruct(&u->contactsMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (ZelMutexConstruct(&u->clientUserMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) {
        if (ZelMutexConstruct(&u->registryMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) return true;
        ZelMutexDestruct(&u->clientUserMutex);
    }
    ZelMutexDestruct(&u->contactsMutex);
    return false;
}

bool Maps(TesmoUserImpl *u)
{
    if (ZelUnordered_ZelString__TesmoWeakObjectConstruct(&u->calls, ZelStringHash, 0, u->allocator, u->allocator) == nullptr) return false;
    if (ZelUnordered_ZelString__TesmoWeakObjectConstruct(&u->rooms, ZelStringHash, 0, u->allocator, u->allocator) == nullptr) {
        ZelUnordered_ZelString__TesmoWeakObjectDestruct(&u->calls);
        return false;
    }
    TesmoContactMapConstruct(&u->contacts, u->allocator);
    return true;
}

// Seven entries: five hear and do nothing, the request and the notification are not taken.
constexpr ZelComponentManagementListenerCallbacks kComponentListenerCallbacks = {
    [](ZelComponentManagementListener *, const ZelRemoteComponent *) {},
    [](ZelComponentManagementListener *) {},
    [](ZelComponentManagementListener *, const ZelRemoteComponent *, ZelBool) {},
    [](ZelComponentManagementListener *, const ZelString *, const ZelString *, const ZelString *, ZelString *) -> ZelBool { return false; },
    [](ZelComponentManagementListener *, const ZelString *, const ZelString *, const ZelString *) -> ZelBool { return false; },
    [](ZelComponentManagementListener *, const ZelString *, const ZelString *, ZelBool, const ZelString *, void *) {},
    [](ZelComponentManagementListener *, const ZelString *, const ZelString *, ZelBool, void *) {},
};

bool Names(TesmoUserImpl *u)
{
    if (ZelStringConstructCStr(&u->applicationName, "Default App Name v1", u->allocator) == nullptr) return false;
    ZelStringConstructDefault(&u->webProxyAddress, u->allocator);
    ZelStringConstructDefault(&u->webProxyUserName, u->allocator);
    ZelStringConstructDefault(&u->webProxyPassword, u->allocator);
    ZelStringConstructDefault(&u->poolId, u->allocator);
    u->poolIdSet = false;
    u->componentListener.base.callbacks = &kComponentListenerCallbacks;
    u->componentListener.user = u;
    return true;
}

void FillClientUserCallbacks(ZelUserCallbacks *callbacks)
{
    // The room entries are the room objects' handlers, installed by them.
    callbacks->encoderCreated = reinterpret_cast<ZelUserRaisedCallback>(TesmoUserOnEncoderCreated);
    callbacks->decoderCreated = reinterpret_cast<ZelUserRaisedCallback>(TesmoUserOnDecoderCreated);
    callbacks->codecListReceived = reinterpret_cast<ZelUserRaisedCallback>(KeepEveryCodec);
    callbacks->loginComplete = TesmoUserLoginCompletedCallback;
    callbacks->logoutComplete = TesmoUserLogoutCompletedCallback;
    callbacks->connectionStatusChanged = TesmoUserConnectionStatusChangedCallback;
    callbacks->credentialsReceived = TesmoUserTokenReceivedCallback;
    callbacks->roomCreated = reinterpret_cast<ZelUserRaisedCallback>(TesmoUserRoomCreatedCallback);
    // An invitation must find its handler before any call of the user exists.
    callbacks->inviteToCall = TesmoUserInviteToCallCallback;
    callbacks->inviteToRoom = TesmoUserInviteToRoomCallback;
    callbacks->rosterContactUpdated = TesmoUserUpdateRosterContactCallback;
    callbacks->rosterContactRemoved = TesmoUserRemoveRosterContactCallback;
    TesmoCallInstallClientCallbacks_(callbacks);
}

bool Build(TesmoUserImpl *u, TesmoUser *handle, const TesmoEndpoint *endpoint, const ZelSharedPtr *transportSet)
{
    tesmo::MakeWeakSelf(&u->self, handle);
    u->allocator = handle->allocator;
    TesmoLastErrorInit(&u->lastError);
    u->userData = nullptr;
    ZelSharedPtrConstructCopy(&u->endpoint, endpoint);
    ZelSharedPtrConstructCopy(&u->transportSet, transportSet);
    Step reached = kSelf;
    const auto fail = [&] { return Release(u, reached), false; };
    if (TesmoTlsSettingsConstruct(&u->signalingTlsSettings, u->allocator) == nullptr) return fail();
    if (TesmoTlsSettingsConstruct(&u->mediaTlsSettings, u->allocator) == nullptr) {
        TesmoTlsSettingsDestruct(&u->signalingTlsSettings);
        return fail();
    }
    TesmoTlsSettingsSetFirstOption(&u->mediaTlsSettings, false);
    TesmoTlsSettingsSetSecondOption(&u->mediaTlsSettings, false);
    reached = kTls;
    ZelTimerManager *timers = TesmoTransportGetTimerManager(&u->transportSet);
    u->secure.store(true);
    SrtpPlugInConstruct(&u->srtpPlugIn, u->allocator);
    u->clientUserPresent = false;
    if (ZelUserConstruct(&u->clientUser, timers, SrtpPlugInGetBase(&u->srtpPlugIn), nullptr, reinterpret_cast<uintptr_t>(&u->self),
                         u->allocator) == nullptr) {
        SrtpPlugInDestruct(&u->srtpPlugIn);
        return fail();
    }
    u->clientUserPresent = true;
    reached = kClientUser;
    if (!Groups(u)) return fail();
    reached = kGroups;
    FillClientUserCallbacks(&u->clientUser.callbacks);
    ZelUserSetLoginFlag(&u->clientUser, true);
    ZelStringConstructDefault(&u->signalingKind, u->allocator);
    ZelStringConstructDefault(&u->userId, u->allocator);
    ZelStringConstructDefault(&u->host, u->allocator);
    u->port = 0;
    reached = kStrings;
    if (!Locks(u)) return fail();
    reached = kLocks;
    if (!Maps(u)) return fail();
    reached = kMaps;
    u->loginState = 0;
    u->tenantLogin = false;
    if (!Names(u)) return fail();
    reached = kNames;
    u->service = nullptr;
    u->portalFlag = false;
    u->xmppServiceHeld = false;
    u->stoppedService = nullptr;
    u->endedService = nullptr;
    u->stoppedServiceXmpp = false;
    u->stoppedServiceRunning = false;
    if (ZelMutexConstruct(&u->serviceMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return fail();
    if (TesmoLatencyTestConstruct(&u->latencyTest, &u->transportSet, u->allocator) == nullptr) {
        ZelMutexDestruct(&u->serviceMutex);
        return fail();
    }
    TesmoLatencyTestSetOwner(&u->latencyTest, &u->self);
    if (ZelMutexConstruct(&u->pendingMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelSharedPtrDestruct(&u->latencyTest);
        ZelMutexDestruct(&u->serviceMutex);
        return fail();
    }
    if (ZelUnordered_ZelString__TesmoObjectHandleConstruct(&u->pendingRooms, ZelStringHash, 0, u->allocator, u->allocator) == nullptr) {
        ZelMutexDestruct(&u->pendingMutex);
        ZelSharedPtrDestruct(&u->latencyTest);
        ZelMutexDestruct(&u->serviceMutex);
        return fail();
    }
    ZelVector_ZelStringConstruct(&u->provisionalIds, u->allocator);
    ZelVector_ZelStringConstruct(&u->provisionalKeys, u->allocator);
    u->roomServiceAvailable.store(false);
    u->roomServiceMissing.store(false);
    u->onRoomCreated.store(nullptr);
    ZelTimerConstruct(&u->loginTimer, TesmoUserLoginTimeLimitExpired_, u, timers);
    u->loginGeneration = 0;
    u->timedGeneration = 0;
    // A location the endpoint already knows goes with the user's first login.
    u->locationSet = TesmoEndpointGetLocation_(&u->endpoint, &u->latitudeMinutes, &u->longitudeMinutes);
    reached = kLogin;
    // Registered last: a user the endpoint lists is a whole one.
    TesmoEndpointOnUserAdded(&u->endpoint, reinterpret_cast<const TesmoUserHandle *>(&u->self.core));
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserConstruct %p", static_cast<void *>(u));
    u->constructed = 1;
    return true;
}

// Reached only when the handle itself cannot be made, with nothing constructed: a constructed
// user ends through its handle's own deleter (DestroyUser).
void TesmoUserImplDestruct(TesmoUserImpl *) {}

// The end of a user whose service was stopped off this thread: its media part and the record.
void FinishUserNow(void *object, ZelAllocator *allocator)
{
    auto *u = static_cast<TesmoUserImpl *>(object);
    TesmoUserStopParkedService_(u);
    ReleaseMedia(u, kDone);
    TesmoUserReleaseStoppedService_(u);
    TesmoUserReleaseEndedService_(u);
    u->~TesmoUserImpl();
    ZelAllocatorDeallocate(allocator, u, sizeof(TesmoUserImpl));
}

void FinishUserAfterCalls(void *object, ZelAllocator *allocator)
{
    auto *u = static_cast<TesmoUserImpl *>(object);
    if (u->clientUserPresent) ZelUserWaitForCalls_(&u->clientUser);
    FinishUserNow(object, allocator);
}

// A client call of the user may outlive its session's end: its destruction still under way on a
// teardown thread (its last handle went inside one of its callbacks), or a timer's or a report's
// use of it not yet let go. Its media session uses the client user, the SRTP plug-in and the
// transports of this record to its last step: the media part goes once no call is left, on a
// teardown thread of its own when one is (the thread here may be one a call's end waits for).
void FinishUser(void *object, ZelAllocator *allocator)
{
    auto *u = static_cast<TesmoUserImpl *>(object);
    if (u->clientUserPresent && ZelUserHasLiveCalls_(&u->clientUser) && ZelClientDeferDestruction_(FinishUserAfterCalls, object, allocator))
        return;
    FinishUserAfterCalls(object, allocator);
}

// The record's teardown. The service's call sessions may outlive every call object of the user
// (a session ends with the server's answer to its end), and their client calls and media use the
// client user, the SRTP plug-in and the transports of this record: with a service held, those
// and the record itself go only once the service's stop has ended the sessions.
void DestroyUser(void *object, ZelAllocator *allocator)
{
    auto *u = static_cast<TesmoUserImpl *>(object);
    if (!u->constructed) {
        u->~TesmoUserImpl();
        ZelAllocatorDeallocate(allocator, u, sizeof(TesmoUserImpl));
        return;
    }
    TesmoEndpointOnUserRemoved(&u->endpoint, u);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserDestruct %p", static_cast<void *>(u));
    ZelSharedPtr arrival;
    ZelSharedPtrConstructEmpty(&arrival);
    const bool handed = TesmoUserStopServiceThen_(u, FinishUser, u, allocator, &arrival);
    // The endpoint goes after the arrival: its end waits for its work thread, where the stop may
    // be waiting for this client user to let the service go.
    ZelSharedPtr endpoint = u->endpoint;
    ZelSharedPtrConstructEmpty(&u->endpoint);
    Release(u, kDone, true);
    if (handed) TesmoUserStopArrive_(&arrival);
    else FinishUser(u, allocator);
    // Inside a job of the endpoint's work thread (a job whose arguments held the last handle),
    // the service's stop is queued behind this very job: the endpoint, whose last handle this
    // may be, and with it perhaps the library's end, goes in a job queued after the stop.
    if (handed && TesmoAsyncExecutorIsRunningJobOnThisThread_()) {
        ZelProperties properties;
        if (ZelPropertiesConstruct(&properties, allocator) != nullptr) {
            if (ZelPropertiesSetSharedPtrCStr(&properties, "endpoint", &endpoint, false))
                (void)TesmoEndpointExecuteAsync(&endpoint, [](ZelProperties *) {}, &properties);
            ZelPropertiesDestruct(&properties);
        }
    }
    ZelSharedPtrDestruct(&endpoint);
}

// The handle's deleter. The last handle may go inside a report the client user raises (the
// application lets its handle go while the report's own strong reference is the last one). That
// thread is inside a call out of the service, which holds itself and its locks there, while the
// destruction stops the service, and perhaps the endpoint's work thread, and waits for both to
// let go: so it is finished on a teardown thread, which the library's end waits for.
// The same holds on every thread of the library's own (a socket thread inside a call's report, a
// timer, a work-thread job): the stop it would wait for may itself wait for that thread to leave
// the callback it is in. Only the application's threads (and the teardown threads) end a user
// where its last handle went.
void DeleteUser(void *object, ZelAllocator *allocator)
{
    if ((ZelUserIsRaisingOnThisThread_() || ZelThreadGetCurrent() != nullptr) && ZelClientDeferDestruction_(DestroyUser, object, allocator))
        return;
    DestroyUser(object, allocator);
}

// Registry helpers: the strong handles of the live objects of a map.
void LiveHandles(TesmoUserImpl *u, const ZelUnordered_ZelString__TesmoWeakObject *map, ZelVector_TesmoObjectHandle *out)
{
    Locked lock(&u->registryMutex);
    for (auto it = ZelUnordered_ZelString__TesmoWeakObjectBegin(map), end = ZelUnordered_ZelString__TesmoWeakObjectEnd(map);
         !ZelUnordered_ZelString__TesmoWeakObjectIteratorEqual(&it, &end); it = ZelUnordered_ZelString__TesmoWeakObjectIteratorNext(&it)) {
        ZelSharedPtr strong;
        if (ZelWeakPtrLock(&ZelUnordered_ZelString__TesmoWeakObjectIteratorContentOf(&it)->second, &strong) == nullptr) continue;
        ZelVector_TesmoObjectHandlePushBack(out, &strong);
        ZelSharedPtrDestruct(&strong);
    }
}

// The end of a user the application let go of (its last application handle went): what it owns
// ends now, not when the last of its calls and rooms lets go of it. Each call is hung up, its
// media and timers ending with its session, and its end told to the application once (a later
// report of the session's end finds it told); each room is left; the rooms whose creation is
// pending go, and nothing more of the login is told. The record lives on for the calls and rooms
// the application still holds, and goes with the last of them.
void EndUserNow(void *object, ZelAllocator *)
{
    auto *u = static_cast<TesmoUserImpl *>(object);
    ZelSharedPtr hold = u->applicationHold;
    ZelSharedPtrConstructEmpty(&u->applicationHold);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserEnd %p", static_cast<void *>(u));
    u->onLoginComplete.store(nullptr);
    u->onLoggedOut.store(nullptr);
    u->onConnectionStatusChanged.store(nullptr);
    u->onTokenReceived.store(nullptr);
    u->onWebProxyCredentialsRequest.store(nullptr);
    ZelVector_TesmoObjectHandle owned;
    ZelVector_TesmoObjectHandleConstruct(&owned, u->allocator);
    // A terminated user's client user is gone, and with it its calls' sessions: nothing to hang up.
    bool present;
    {
        Locked lock(&u->clientUserMutex);
        present = u->clientUserPresent;
    }
    LiveHandles(u, &u->calls, &owned);
    for (ZelSizeT i = 0; i < ZelVector_TesmoObjectHandleSize(&owned); ++i)
        TesmoCallEndWithItsUser_(ZelVector_TesmoObjectHandleAt(&owned, i), present);
    ZelVector_TesmoObjectHandleClear(&owned);
    LiveHandles(u, &u->rooms, &owned);
    for (ZelSizeT i = 0; i < ZelVector_TesmoObjectHandleSize(&owned); ++i) (void)TesmoRoomLeave(ZelVector_TesmoObjectHandleAt(&owned, i));
    ZelVector_TesmoObjectHandleDestruct(&owned);
    TesmoUserDropPendingRooms_(u);
    // The record goes here when nothing else holds it; otherwise with the last call or room the
    // application lets go of, and its service with it (which carries the hang-ups and the leaves
    // to the peers until then).
    ZelSharedPtrDestruct(&hold);
}

// The application handles' deleter: where their last one went on a thread of the library's own
// (inside a report, a timer, a job), the end, which hangs up calls and stops the service, runs
// on a teardown thread, as the record's destruction does.
void EndUser(void *object, ZelAllocator *allocator)
{
    if ((ZelUserIsRaisingOnThisThread_() || ZelThreadGetCurrent() != nullptr) && ZelClientDeferDestruction_(EndUserNow, object, allocator))
        return;
    EndUserNow(object, allocator);
}

bool SameObject(const ZelSharedPtr *weak, const ZelSharedPtr *object) { return weak->object == object->object && weak->ref == object->ref; }

// Media interfaces in their order of preference: up ones of the wired, WiFi and cellular kinds,
// then every other in list order.
constexpr ZelNetworkInterfaceType kPreferred[] = {ZEL_NETWORKINTERFACETYPE_WiredEthernet, ZEL_NETWORKINTERFACETYPE_WiFi,
                                                  ZEL_NETWORKINTERFACETYPE_Cellular};

bool AddComponent(ZelConnection *connection, ZelUint32 id, const ZelVector_ZelTransportAddress *addresses, bool secure)
{
    ZelComponent component;
    if (ZelComponentConstruct(&component, id, addresses, connection->allocator) == nullptr) return false;
    bool ok = !secure || (ZelComponentSetEncryption(&component, "AES", "CM", 256) &&
                          ZelComponentSetAuthentication(&component, "SHA-1", "HMAC", 160, 80));
    ok = ok && ZelVector_ZelComponentPushBack(&connection->components, &component);
    ZelComponentDestruct(&component);
    return ok;
}

// A media connection of the kind with its RTP and RTCP components on every local address; audio
// asks for no bandwidth feedback.
bool BeginConnection(TesmoUserImpl *u, ZelUint32 id, ZelMediaType type, const ZelVector_ZelTransportAddress *addresses, bool secure,
                     ZelConnection *out)
{
    if (ZelConnectionConstruct(out, id, type, ZEL_CONNECTION_PROFILE_AVPF, u->allocator) == nullptr) return false;
    out->noBandwidthFeedback = type == ZEL_MEDIATYPE_Audio;
    if (AddComponent(out, ZEL_COMPONENT_RTP, addresses, secure) && AddComponent(out, ZEL_COMPONENT_RTCP, addresses, secure)) return true;
    ZelConnectionDestruct(out);
    return false;
}

bool PushMedia(ZelVector_ZelMedia *medias, ZelMedia *media)
{
    const bool ok = ZelVector_ZelMediaPushBack(medias, media);
    ZelMediaDestruct(media);
    return ok;
}

bool AudioMedia(ZelMedia *media, const TesmoCodecAudio *codec, ZelAllocator *allocator)
{
    if (ZelMediaConstruct(media, ZEL_MEDIATYPE_Audio, TesmoCodecAudioGetName(codec), allocator) == nullptr) return false;
    ZelMediaGetImpl(media)->clockRate = TesmoCodecAudioGetClockRate(codec);
    ZelMediaGetImpl(media)->channels = TesmoCodecAudioGetNumChannels(codec);
    return true;
}

bool RegisterCodec(ZelUser *client, const char *name, const void *encoder, void *encoderData, const void *decoder, void *decoderData)
{
    ZelMutexLock(&client->mutex);
    const bool ok = ZelCodecRegistrySetEncoder(&client->codecRegistry, name, encoder, encoderData) &&
                    ZelCodecRegistrySetDecoder(&client->codecRegistry, name, decoder, decoderData);
    ZelMutexUnlock(&client->mutex);
    return ok;
}

bool VideoConnection(TesmoUserImpl *u, const ZelVector_TesmoCodecVideo *codecs, const ZelVector_ZelTransportAddress *addresses,
                     bool secure, ZelConnection *out)
{
    if (!BeginConnection(u, 1, ZEL_MEDIATYPE_Video, addresses, secure, out)) return false;
    ZelVector_ZelMedia medias;
    ZelVector_ZelMediaConstruct(&medias, u->allocator);
    bool ok = true;
    for (ZelSizeT i = 0; ok && i < ZelVector_TesmoCodecVideoSize(codecs); ++i) {
        const TesmoCodecVideo *codec = ZelVector_TesmoCodecVideoAt(codecs, i);
        const char *name = TesmoCodecVideoGetName(codec);
        ok = RegisterCodec(&u->clientUser, name, TesmoCodecVideoGetEncoderPlugIn(codec), TesmoCodecVideoGetEncoderData(codec),
                           TesmoCodecVideoGetDecoderPlugIn(codec), TesmoCodecVideoGetDecoderData(codec));
        ZelMedia media;
        ok = ok && ZelMediaConstruct(&media, ZEL_MEDIATYPE_Video, name, u->allocator) != nullptr;
        if (!ok) break;
        ZelMediaGetImpl(&media)->clockRate = TesmoCodecVideoGetClockRate(codec);
        ok = TesmoCodecVideoGetProperties(codec, &ZelMediaGetImpl(&media)->parameters);
        ok = PushMedia(&medias, &media) && ok;
    }
    ZelMedia fec;
    ok = ok && ZelMediaConstructUlpFec(&fec, ZEL_MEDIATYPE_Video, 90000, u->allocator) != nullptr && PushMedia(&medias, &fec);
    ok = ok && ZelConnectionSetMedia(out, &medias);
    ZelVector_ZelMediaDestruct(&medias);
    if (!ok) ZelConnectionDestruct(out);
    return ok;
}

bool AudioConnection(TesmoUserImpl *u, const ZelVector_TesmoCodecAudio *codecs, const ZelVector_ZelTransportAddress *addresses,
                     bool secure, ZelConnection *out)
{
    if (!BeginConnection(u, 2, ZEL_MEDIATYPE_Audio, addresses, secure, out)) return false;
    ZelVector_ZelMedia medias;
    ZelVector_ZelMediaConstruct(&medias, u->allocator);
    bool ok = true;
    for (ZelSizeT i = 0; ok && i < ZelVector_TesmoCodecAudioSize(codecs); ++i) {
        const TesmoCodecAudio *codec = ZelVector_TesmoCodecAudioAt(codecs, i);
        ok = RegisterCodec(&u->clientUser, TesmoCodecAudioGetName(codec), TesmoCodecAudioGetEncoderPlugIn(codec),
                           TesmoCodecAudioGetEncoderData(codec), TesmoCodecAudioGetDecoderPlugIn(codec),
                           TesmoCodecAudioGetDecoderData(codec));
        ZelMedia media;
        ok = ok && AudioMedia(&media, codec, u->allocator);
        if (!ok) break;
        const TesmoCodecAudio *red = TesmoCodecAudioGetRed(codec);
        if (red == nullptr) {
            ok = PushMedia(&medias, &media);
            continue;
        }
        // The redundancy partner carries the codec (the primary and the redundant copy) and
        // stands in the offer for it.
        ZelMedia partner;
        ok = RegisterCodec(&u->clientUser, TesmoCodecAudioGetName(red), TesmoCodecAudioGetEncoderPlugIn(red),
                           TesmoCodecAudioGetEncoderData(red), TesmoCodecAudioGetDecoderPlugIn(red), TesmoCodecAudioGetDecoderData(red)) &&
             AudioMedia(&partner, red, u->allocator);
        if (ok) {
            ZelVector_ZelMedia *carried = &ZelMediaGetImpl(&partner)->associatedMedia;
            ok = ZelVector_ZelMediaPushBack(carried, &media) && ZelVector_ZelMediaPushBack(carried, &media);
            ok = PushMedia(&medias, &partner) && ok;
        }
        ZelMediaDestruct(&media);
    }
    ok = ok && ZelConnectionSetMedia(out, &medias);
    ZelVector_ZelMediaDestruct(&medias);
    if (!ok) ZelConnectionDestruct(out);
    return ok;
}

// The two media connections of the user (video, then audio), built from the interfaces given or
// the endpoint's media ones.
bool BuildMediaConnections(TesmoUserImpl *u, const ZelVector_ZelNetworkInterface *given, const char *caller, ZelConnection *video,
                           ZelConnection *audio)
{
    ZelVector_ZelNetworkInterface interfaces;
    ZelVector_ZelNetworkInterfaceConstruct(&interfaces, u->allocator);
    bool have = given != nullptr ? ZelVector_ZelNetworkInterfaceAssign(&interfaces, given) != nullptr
                                 : TesmoEndpointGetNetworkInterfacesForMedia(&u->endpoint, &interfaces);
    if (!have) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %p Failed to get default network interfaces", caller, static_cast<void *>(u));
        ZelVector_ZelNetworkInterfaceClear(&interfaces);
    }
    bool ok = TesmoUserOrderMediaInterfaces_(&interfaces);
    ZelVector_ZelTransportAddress addresses;
    ZelVector_ZelTransportAddressConstruct(&addresses, u->allocator);
    for (ZelTransport *transport : {TesmoTransportGetUdpTransport(&u->transportSet), TesmoTransportGetTcpTransport(&u->transportSet)})
        if (ok && transport != nullptr) ok = ZelTransportAddressBuildVectorFromNetworkInterfaces(&addresses, &interfaces, transport);
    ZelVector_ZelNetworkInterfaceDestruct(&interfaces);

    ZelVector_TesmoCodecVideo videoCodecs;
    ZelVector_TesmoCodecAudio audioCodecs;
    ZelVector_TesmoCodecVideoConstruct(&videoCodecs, u->allocator);
    ZelVector_TesmoCodecAudioConstruct(&audioCodecs, u->allocator);
    ok = ok && TesmoEndpointGetAudioVideoCodecPreference(&u->endpoint, &videoCodecs, &audioCodecs);
    const bool secure = u->secure.load();
    ok = ok && VideoConnection(u, &videoCodecs, &addresses, secure, video);
    if (ok && !AudioConnection(u, &audioCodecs, &addresses, secure, audio)) {
        ZelConnectionDestruct(video);
        ok = false;
    }
    ZelVector_TesmoCodecAudioDestruct(&audioCodecs);
    ZelVector_TesmoCodecVideoDestruct(&videoCodecs);
    ZelVector_ZelTransportAddressDestruct(&addresses);
    return ok;
}

} // namespace

ZelBool TesmoUserOrderMediaInterfaces_(ZelVector_ZelNetworkInterface *interfaces)
{
    const ZelSizeT n = ZelVector_ZelNetworkInterfaceSize(interfaces);
    std::vector<ZelSizeT> order;
    std::vector<bool> taken(n, false);
    for (ZelNetworkInterfaceType type : kPreferred)
        for (ZelSizeT i = 0; i < n; ++i) {
            const ZelNetworkInterface *x = ZelVector_ZelNetworkInterfaceAt(interfaces, i);
            if (taken[i] || x->type != type || !x->enabled) continue;
            taken[i] = true;
            order.push_back(i);
        }
    for (ZelSizeT i = 0; i < n; ++i)
        if (!taken[i]) order.push_back(i);
    ZelVector_ZelNetworkInterface sorted;
    ZelVector_ZelNetworkInterfaceConstruct(&sorted, interfaces->allocator);
    bool ok = ZelVector_ZelNetworkInterfaceReserve(&sorted, n);
    for (ZelSizeT i = 0; ok && i < n; ++i) ok = ZelVector_ZelNetworkInterfacePushBack(&sorted, ZelVector_ZelNetworkInterfaceAt(interfaces, order[i]));
    if (ok) ZelVector_ZelNetworkInterfaceSwap(interfaces, &sorted);
    ZelVector_ZelNetworkInterfaceDestruct(&sorted);
    return ok;
}

void TesmoUserTerminate(TesmoUser *user)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return;
    // The pending rooms' client rooms stand on the client user.
    TesmoUserDropPendingRooms_(u);
    Locked lock(&u->clientUserMutex);
    if (!u->clientUserPresent) return;
    ZelUserDestruct(&u->clientUser);
    u->clientUserPresent = false;
}

ZelUser *TesmoUserGetClientUser(const TesmoUser *user) { return &Impl(user)->clientUser; }

void TesmoUserCopyOwnHandle_(const TesmoUser *user, TesmoUser *out)
{
    // Whoever holds a strong handle keeps the record's own count above zero: an application
    // handle through the hold, any other by being one.
    if (ZelWeakPtrLock(&Impl(user)->self.core, out) == nullptr) ZelSharedPtrConstructCopy(out, user);
}

const TesmoUserHandle *TesmoUserGetHandle(const TesmoUser *user)
{
    return reinterpret_cast<const TesmoUserHandle *>(&Impl(user)->self.core);
}

void TesmoUserSetSecure_(TesmoUser *user, ZelBool secure) { Impl(user)->secure.store(secure != 0); }

void TesmoUserOnCallAdded(TesmoUser *user, const ZelSharedPtr *call, const ZelString *callId)
{
    TesmoUserImpl *u = Impl(user);
    ZelPair_ZelString__TesmoWeakObject pair{*callId, *call};
    Locked lock(&u->registryMutex);
    if (ZelUnordered_ZelString__TesmoWeakObjectInsert(&u->calls, &pair).iterator.node == nullptr)
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserOnCallAdded %p Failed to add call %s", static_cast<void *>(u),
                        ZelStringCStr(callId));
}

void TesmoUserRemoveCall_(TesmoUser *user, const ZelString *callId)
{
    TesmoUserImpl *u = Impl(user);
    Locked lock(&u->registryMutex);
    ZelUnordered_ZelString__TesmoWeakObjectEraseKey(&u->calls, callId);
}

void TesmoUserGetCalls(TesmoUser *user, ZelVector_TesmoObjectHandle *calls) { LiveHandles(Impl(user), &Impl(user)->calls, calls); }

void TesmoUserGetRooms(TesmoUser *user, ZelVector_TesmoObjectHandle *rooms) { LiveHandles(Impl(user), &Impl(user)->rooms, rooms); }

void TesmoUserAddRoom_(TesmoUser *user, const ZelSharedPtr *room, const ZelString *roomId)
{
    TesmoUserImpl *u = Impl(user);
    {
        Locked lock(&u->registryMutex);
        auto it = ZelUnordered_ZelString__TesmoWeakObjectFind(&u->rooms, roomId);
        auto end = ZelUnordered_ZelString__TesmoWeakObjectEnd(&u->rooms);
        if (!ZelUnordered_ZelString__TesmoWeakObjectIteratorEqual(&it, &end)) {
            TesmoEndpointOnRoomRemoved(&u->endpoint);
            ZelUnordered_ZelString__TesmoWeakObjectErase(&u->rooms, it);
        }
        ZelPair_ZelString__TesmoWeakObject pair{*roomId, *room};
        ZelUnordered_ZelString__TesmoWeakObjectInsert(&u->rooms, &pair);
    }
    TesmoEndpointOnRoomAdded(&u->endpoint, room);
}

void TesmoUserRemoveRoom_(TesmoUser *user, const ZelSharedPtr *room, const ZelString *roomId)
{
    TesmoUserImpl *u = Impl(user);
    Locked lock(&u->registryMutex);
    auto it = ZelUnordered_ZelString__TesmoWeakObjectFind(&u->rooms, roomId);
    auto end = ZelUnordered_ZelString__TesmoWeakObjectEnd(&u->rooms);
    if (ZelUnordered_ZelString__TesmoWeakObjectIteratorEqual(&it, &end)) return;
    if (!SameObject(&ZelUnordered_ZelString__TesmoWeakObjectIteratorContentOf(&it)->second, room)) return;
    TesmoEndpointOnRoomRemoved(&u->endpoint);
    ZelUnordered_ZelString__TesmoWeakObjectErase(&u->rooms, it);
}

ZelBool TesmoUserSetMediaConnections(TesmoUser *user, const ZelVector_ZelNetworkInterface *interfaces)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    ZelConnection video, audio;
    if (!BuildMediaConnections(u, interfaces, "TesmoUserSetMediaConnections", &video, &audio)) return false;
    const bool ok = ZelUserSetMediaConnections(&u->clientUser, &video) && ZelUserSetMediaConnections(&u->clientUser, &audio);
    ZelConnectionDestruct(&audio);
    ZelConnectionDestruct(&video);
    return ok;
}

ZelBool TesmoUserCreateRoomMediaConnections(TesmoUser *user, const ZelVector_ZelNetworkInterface *interfaces,
                                            ZelVector_ZelConnection *connections)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    ZelConnection video, audio;
    if (!BuildMediaConnections(u, interfaces, "TesmoUserCreateRoomMediaConnections", &video, &audio)) return false;
    // Both or neither: a refused second copy takes the first back out.
    const ZelSizeT before = ZelVector_ZelConnectionSize(connections);
    const bool ok = ZelMediaConnectionSetDefaultExtensionHeaders(&video, u->allocator) &&
                    ZelMediaConnectionSetDefaultExtensionHeaders(&audio, u->allocator) &&
                    ZelVector_ZelConnectionPushBack(connections, &video) && ZelVector_ZelConnectionPushBack(connections, &audio);
    while (!ok && ZelVector_ZelConnectionSize(connections) > before) ZelVector_ZelConnectionPopBack(connections);
    ZelConnectionDestruct(&audio);
    ZelConnectionDestruct(&video);
    return ok;
}

extern "C" {

TesmoUser *TesmoUserConstruct(TesmoUser *user, const TesmoEndpoint *endpoint, ZelAllocator *allocator)
{
    const ZelSharedPtr *set = TesmoTransportGetDefault();
    if (endpoint == nullptr || ZelSharedPtrIsEmpty(endpoint) || set == nullptr || ZelSharedPtrIsEmpty(set)) {
        ZelSharedPtrConstructEmpty(user);
        return nullptr;
    }
    TesmoUser own;
    if (tesmo::ConstructObject<TesmoUserImpl, TesmoUserImplDestruct, DeleteUser>(
            &own, allocator, [&](TesmoUserImpl *u, ZelSharedPtr *h) { return Build(u, h, endpoint, set); }) == nullptr) {
        ZelSharedPtrConstructEmpty(user);
        return nullptr;
    }
    // The application's handles count apart from the record's own: their last one ends the user.
    auto *u = Impl(&own);
    if (ZelSharedPtrConstruct(user, u, own.allocator, EndUser) == nullptr) {
        ZelSharedPtrDestruct(&own);
        return nullptr;
    }
    u->applicationHold = own;
    return user;
}

ZelBool TesmoUserRegisterContactEventListener(TesmoUser *user, TesmoUserOnUpdateSelf onUpdateSelf,
                                              TesmoUserOnUpdateRosterContact onUpdateRosterContact,
                                              TesmoUserOnRemoveRosterContact onRemoveRosterContact)
{
    Impl(user)->contactListeners.Set({onUpdateSelf, onUpdateRosterContact, onRemoveRosterContact});
    return true;
}

ZelBool TesmoUserUnregisterContactEventListener(TesmoUser *user) { return TesmoUserRegisterContactEventListener(user, nullptr, nullptr, nullptr); }

ZelBool TesmoUserRegisterCallEventListener(TesmoUser *user, TesmoUserOnCallCreatedByInvite onCallCreatedByInvite)
{
    Impl(user)->callListeners.Set({onCallCreatedByInvite});
    return true;
}

ZelBool TesmoUserUnregisterCallEventListener(TesmoUser *user) { return TesmoUserRegisterCallEventListener(user, nullptr); }

ZelBool TesmoUserRegisterRoomEventListener(TesmoUser *user, TesmoUserOnRoomCreatedByInvite onRoomCreatedByInvite)
{
    Impl(user)->roomListeners.Set({onRoomCreatedByInvite});
    return true;
}

ZelBool TesmoUserUnregisterRoomEventListener(TesmoUser *user) { return TesmoUserRegisterRoomEventListener(user, nullptr); }

void TesmoUserSetUserData(TesmoUser *user, void *userData) { Impl(user)->userData = userData; }

void *TesmoUserGetUserData(const TesmoUser *user) { return Impl(user)->userData; }

const ZelString *TesmoUserGetId(const TesmoUser *user) { return &Impl(user)->userId; }

const TesmoEndpoint *TesmoUserGetEndpoint(const TesmoUser *user) { return &Impl(user)->endpoint; }

ZelBool TesmoUserSetWebProxyAddressCredentials(TesmoUser *user, const char *address, const char *userName, const char *password)
{
    TesmoUserImpl *u = Impl(user);
    // All three or none: the copies are made before anything changes.
    ZelString texts[3];
    const char *given[3] = {address, userName, password};
    int made = 0;
    while (made < 3 && ZelStringConstructCStr(&texts[made], given[made] != nullptr ? given[made] : "", u->allocator) != nullptr) ++made;
    const bool ok = made == 3;
    if (ok) {
        ZelStringSwap(&u->webProxyAddress, &texts[0]);
        ZelStringSwap(&u->webProxyUserName, &texts[1]);
        ZelStringSwap(&u->webProxyPassword, &texts[2]);
    }
    while (made > 0) ZelStringDestruct(&texts[--made]);
    return ok;
}

ZelBool TesmoUserSetStunServer(TesmoUser *user, const char *server)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    Locked lock(&u->clientUserMutex);
    return u->clientUserPresent && ZelUserSetStunServer(&u->clientUser, server);
}

TesmoError TesmoUserGetLastError(const TesmoUser *user, char *text, ZelSizeT size)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) {
        if (text != nullptr && size > 0) text[0] = '\0';
        return TESMO_ERROR_InvalidArgument;
    }
    return TesmoLastErrorGet(&u->lastError, text, size);
}

ZelBool TesmoUserSetCA(TesmoUser *user, const char *authorityText, const char *authorityList, const char *furtherText)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    // A list the TLS transport could not load is refused here, where the program gave it, and
    // not at the login that would use it.
    if (authorityList != nullptr && authorityList[0] != '\0') {
        char reason[160];
        if (!ReadableAuthorityList(authorityList, reason, sizeof reason)) {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserSetCA %p could not load specified certificate authority list from %s (%s)",
                          static_cast<void *>(u), authorityList, reason);
            TesmoLastErrorSet(&u->lastError, TESMO_ERROR_FileUnreadable,
                              "TesmoUserSetCA could not load specified certificate authority list from %s (%s)", authorityList, reason);
            return false;
        }
    }
    bool ok = true;
    for (TesmoTlsSettings *s : {&u->signalingTlsSettings, &u->mediaTlsSettings}) {
        if (authorityText != nullptr) ok = TesmoTlsSettingsSetAuthorityText(s, authorityText) && ok;
        if (authorityList != nullptr) ok = TesmoTlsSettingsSetAuthorityList(s, authorityList) && ok;
        if (furtherText != nullptr) ok = TesmoTlsSettingsSetFurtherText(s, furtherText) && ok;
    }
    return ok;
}

} // extern "C"
