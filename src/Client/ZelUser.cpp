#include "Client/ZelUser.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>

#include "Client/ZelCall.h"
#include "Client/ZelClient.h"
#include "Client/ZelClientPromoted.h"
#include "Client/ZelRoom.h"
#include "MediaPayload/ZelMediaConnectionDefaults.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Transport/ZelTransport.h"
#include "Utils/ZelUtils.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Client/ZelUser";

using Locked = zel::MutexLock;

// A listener word's user: the word's place in the record is fixed.
template <class Word>
ZelUser *UserAt(Word *word, std::size_t offset)
{
    return reinterpret_cast<ZelUser *>(reinterpret_cast<char *>(word) - offset);
}
#define ZEL_USER_OF(word, member) UserAt((word), offsetof(ZelUser, member))

// Reads a callback slot once; the application may set the block while plug-in threads raise.
template <class Fn>
Fn SlotOf(Fn const &slot)
{
    return std::atomic_ref<Fn>(const_cast<Fn &>(slot)).load(std::memory_order_acquire);
}

// Reports being raised to the owner on this thread (they may nest).
thread_local int tRaising = 0;

template <class Fn, class... Args>
void Raise(ZelUser *user, Fn ZelUserCallbacks::*slot, Args... args)
{
    const Fn fn = SlotOf(user->callbacks.*slot);
    if (fn == nullptr) return;
    ++tRaising;
    fn(user, args..., user->userData);
    --tRaising;
}

const ZelSignalingConnectionListenerOps kConnectionListener = {
    ZelUserOnLoginComplete,       ZelUserOnLogoutComplete,          ZelUserOnCredentialsReceived,
    ZelUserOnSignalingWatchdogExpired, ZelUserOnConnectionStatusChanged,
};
const ZelContactManagementListenerOps kContactListener = {
    ZelUserOnContactsReceived,   ZelUserOnContactUpdated,             ZelUserOnContactRemoved,
    ZelUserOnRosterContactAdded, ZelUserOnRosterContactRemovedResult,
};
const ZelSignalingAuxiliaryListenerOps kAuxiliaryListener = {ZelUserOnAuxiliaryEvent1, ZelUserOnAuxiliaryEvent2};
const ZelSignalingFeccListenerOps kFeccListener = {ZelUserOnFeccCommand};
const ZelSignalingIncomingCallListenerOps kCallListener = {ZelUserOnIncomingCall};
const ZelSignalingRoomInvitationListenerOps kRoomInvitationListener = {ZelUserOnRoomInvitation};

void RegisterListeners(ZelUser *user, ZelSignalingService *service)
{
    ZelSignalingConnection *connection = service->ops->GetConnection(service);
    ZelContactManagement *contacts = service->ops->GetContactManagement(service);
    connection->ops->SetListener(connection, &user->connectionListener);
    // A service may have no contact management: it then reports no contacts.
    if (contacts != nullptr) contacts->ops->SetListener(contacts, &user->contactListener);
    service->ops->SetAuxiliaryListener(service, &user->auxiliaryListener);
    service->ops->SetFeccListener(service, &user->feccListener);
    service->ops->SetIncomingCallListener(service, &user->callListener);
    service->ops->SetRoomInvitationListener(service, &user->roomInvitationListener);
}

// A login or logout completion that ends the login drops the listeners itself, then goes on to
// tell the owner. From the drop on, nothing keeps a destruction on another thread from freeing
// the user under it (the destruction finds the user idle and takes no plug-in lock), so the
// completion counts itself in for its whole run and the destruction waits for the other
// threads' counts. A destruction on the completion's own thread (the owner letting go of the
// last handle from its callback) marks the scope instead, and the scope then leaves the freed
// user alone.
class CompletionScope {
public:
    explicit CompletionScope(ZelUser *user) : user_(user), outer_(top_)
    {
        __atomic_add_fetch(&user_->completionsAfterDrop, 1, __ATOMIC_ACQ_REL);
        top_ = this;
    }
    ~CompletionScope()
    {
        top_ = outer_;
        // The last touch of the user: a waiting destruction may free it right after.
        if (!destroyed_) __atomic_sub_fetch(&user_->completionsAfterDrop, 1, __ATOMIC_ACQ_REL);
    }
    CompletionScope(const CompletionScope &) = delete;
    CompletionScope &operator=(const CompletionScope &) = delete;

    // Marks this thread's scopes of `user` and waits until the other threads' have left.
    static void WaitForOthers(ZelUser *user)
    {
        ZelInt32 own = 0;
        for (CompletionScope *s = top_; s != nullptr; s = s->outer_) {
            if (s->user_ != user) continue;
            s->destroyed_ = true;
            ++own;
        }
        // A completion past its drop only tells the owner, whose callback refuses a user being
        // destroyed at once: the wait is short.
        while (__atomic_load_n(&user->completionsAfterDrop, __ATOMIC_ACQUIRE) > own) std::this_thread::yield();
    }

private:
    ZelUser *user_;
    CompletionScope *outer_;
    bool destroyed_ = false;
    static thread_local CompletionScope *top_;
};
thread_local CompletionScope *CompletionScope::top_ = nullptr;

// The order every path out of a login uses.
void DropListeners(ZelSignalingService *service)
{
    service->ops->SetRoomInvitationListener(service, nullptr);
    service->ops->SetIncomingCallListener(service, nullptr);
    service->ops->SetAuxiliaryListener(service, nullptr);
    service->ops->SetFeccListener(service, nullptr);
    ZelContactManagement *contacts = service->ops->GetContactManagement(service);
    if (contacts != nullptr) contacts->ops->SetListener(contacts, nullptr);
    ZelSignalingConnection *connection = service->ops->GetConnection(service);
    connection->ops->SetListener(connection, nullptr);
}

// From the connection's listener operations, under the mutex: back to idle with the listeners
// dropped. The plug-in holds its listener lock around these operations, so the drop keeps the
// order plug-in lock, then user mutex. Returns the service whose login reference the caller drops
// after unlocking, or NULL when no login is left to end (or a refused one is ending).
ZelSignalingService *EndLoginLocked(ZelUser *user)
{
    if (user->endingLogin || user->service == nullptr) return nullptr;
    ZelSignalingService *ended = user->service;
    user->state = ZEL_USERSTATE_Idle;
    DropListeners(ended);
    user->service = nullptr;
    return ended;
}

// Ends the login of `service` after the connection refused a Login (from `from` = logging in) or
// a Logout (logging out): the state holds while the listeners are dropped without the mutex, so
// no new login can start and no completion can end it twice; then the user is idle and the
// login's reference goes back.
void EndRefusedLogin(ZelUser *user, ZelSignalingService *service, ZelUserState from)
{
    {
        Locked lock(&user->mutex);
        if (user->state != from || user->service != service || user->endingLogin) return;
        user->endingLogin = true;
    }
    DropListeners(service);
    {
        Locked lock(&user->mutex);
        user->state = ZEL_USERSTATE_Idle;
        user->service = nullptr;
        user->endingLogin = false;
    user->loginFlag = false;
    }
    ZelSignalingServiceRelease(service);
}

// The service with a use reference for one forwarding call, or NULL when not logged in.
ZelSignalingService *AcquireLoggedIn(ZelUser *user)
{
    Locked lock(&user->mutex);
    if (user->state != ZEL_USERSTATE_LoggedIn) return nullptr;
    ZelSignalingServiceRetain(user->service);
    return user->service;
}

class ServiceUse {
public:
    explicit ServiceUse(ZelUser *user) : service_(AcquireLoggedIn(user)) {}
    ~ServiceUse()
    {
        if (service_ != nullptr) ZelSignalingServiceRelease(service_);
    }
    ServiceUse(const ServiceUse &) = delete;
    ServiceUse &operator=(const ServiceUse &) = delete;
    ZelSignalingService *get() const { return service_; }
    ZelContactManagement *contacts() const { return service_->ops->GetContactManagement(service_); }
    ZelSearchManagement *search() const { return service_->ops->GetSearchManagement(service_); }

private:
    ZelSignalingService *service_;
};

void NameRoom(ZelUser *user, ZelRoomMembership *room)
{
    Locked lock(&user->mutex);
    room->ops->SetDisplayName(room, &user->displayName);
    room->ops->SetIdentities(room, &user->identities);
}

struct GetContactRecord {
    ZelUser *user;
    ZelUserGetContactCallback callback;
    void *data;
};

void GetContactComplete_(const ZelContact *contact, ZelInt result, void *data)
{
    auto *record = static_cast<GetContactRecord *>(data);
    if (record->callback != nullptr) record->callback(record->user, contact, result >= 0 && result <= 4 ? result : 3, record->data);
    ZelAllocatorDeallocate(record->user->allocator, record, sizeof *record);
}

// Host candidates of every interface that is up and not loopback, UDP ones first. False when a
// transport is missing, memory runs out or nothing is left.
bool BuildHostAddresses_(ZelUser *user, ZelVector_ZelTransportAddress *out)
{
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    ZelTransport *udp = manager != nullptr ? ZelTransportManagerGetTransport(manager, "UDP") : nullptr;
    ZelTransport *tcp = manager != nullptr ? ZelTransportManagerGetTransport(manager, "TCP") : nullptr;
    if (udp == nullptr || tcp == nullptr) return false;
    ZelVector_ZelNetworkInterface usable;
    bool ok = ZelUserGetUsableInterfaces_(user, &usable) != nullptr;
    if (!ok) return false;
    ok = ZelTransportAddressBuildVectorFromNetworkInterfaces(out, &usable, udp) &&
         ZelTransportAddressBuildVectorFromNetworkInterfaces(out, &usable, tcp) && !ZelVector_ZelTransportAddressEmpty(out);
    ZelVector_ZelNetworkInterfaceDestruct(&usable);
    return ok;
}

bool ResolveConnection_(ZelUser *user, ZelConnection *connection)
{
    if (connection->profile != ZEL_CONNECTION_PROFILE_AVPF) return false;
    ZelVector_ZelTransportAddress hosts;
    ZelVector_ZelTransportAddressConstruct(&hosts, user->allocator);
    bool built = false;
    bool ok = true;
    for (ZelComponent *c = connection->components.begin; ok && c != connection->components.end; ++c) {
        if (!ZelVector_ZelTransportAddressEmpty(&c->addresses)) continue;
        if (!built) {
            ok = BuildHostAddresses_(user, &hosts);
            built = true;
        }
        ok = ok && ZelVector_ZelTransportAddressAssign(&c->addresses, &hosts) != nullptr;
    }
    ZelVector_ZelTransportAddressDestruct(&hosts);
    return ok && ZelMediaConnectionSetDefaultExtensionHeaders(connection, user->allocator) &&
           ZelMediaConnectionSetDefaultFeedback(connection, user->allocator);
}

} // namespace

extern "C" {

ZelUser *ZelUserConstruct(ZelUser *user, ZelTimerManager *timerManager, ZelCryptoPlugIn *cryptoPlugIn,
                          const ZelResourceManagerParameters *parameters, uintptr_t userData, ZelAllocator *allocator)
{
    if (parameters != nullptr && !ZelResourceManagerParametersAreUsable(parameters)) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Media parameters refused: a period, the minimum frame rate or the frame rate step denominator is 0");
        return nullptr;
    }
    user->connectionListener = &kConnectionListener;
    user->contactListener = &kContactListener;
    user->auxiliaryListener = &kAuxiliaryListener;
    user->feccListener = &kFeccListener;
    user->callListener = &kCallListener;
    user->roomInvitationListener = &kRoomInvitationListener;
    if (ZelMutexConstruct(&user->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    user->state = ZEL_USERSTATE_Idle;
    user->service = nullptr;
    user->completionsAfterDrop = 0;
    user->liveCalls = 0;
    ZelLocationConstructDefault(&user->location);
    user->hasLocation = false;
    ZelVector_ZelIdentityConstruct(&user->identities, allocator);
    ZelVector_ZelConnectionConstruct(&user->mediaConnections, allocator);
    user->iceEnabled = true;
    if (parameters != nullptr) user->mediaParameters = *parameters;
    else ZelResourceManagerParametersConstructDefault(&user->mediaParameters);
    user->callbacks = ZelUserCallbacks{};
    user->timerManager = timerManager;
    user->cryptoPlugIn = cryptoPlugIn;
    user->userData = userData;
    user->allocator = allocator;
    user->endingLogin = false;

    int made = 0; // the steps below, undone in reverse
    bool ok = ZelStringConstructDefault(&user->displayName, allocator) != nullptr;
    made += ok;
    ok = ok && ZelStringConstructDefault(&user->stunServer, allocator) != nullptr;
    made += ok;
    ok = ok && ZelCodecRegistryConstruct(&user->codecRegistry, allocator) != nullptr;
    made += ok;
    ok = ok && ZelNetworkInterfaceManagerConstruct(&user->networkInterfaceManager, allocator) != nullptr;
    made += ok;
    ok = ok && ZelUserAddIdentity(user, "TesmoTechnology", ZelVersionGetString());
    ok = ok && ZelNetworkInterfaceManagerImplementationStart(&user->networkInterfaceManager, ZelUserOnNetworkInterfacesChanged_, user);
    if (ok) return user;
    if (made >= 4) ZelNetworkInterfaceManagerDestruct(&user->networkInterfaceManager);
    if (made >= 3) ZelCodecRegistryDestruct(&user->codecRegistry);
    if (made >= 2) ZelStringDestruct(&user->stunServer);
    if (made >= 1) ZelStringDestruct(&user->displayName);
    ZelVector_ZelConnectionDestruct(&user->mediaConnections);
    ZelVector_ZelIdentityDestruct(&user->identities);
    ZelMutexDestruct(&user->mutex);
    return nullptr;
}

namespace {
// Every user's call ends are told through one condition: they are few, and waited for only at a
// user's end.
std::mutex gCallEndsMutex;
std::condition_variable gCallEnds;
} // namespace

void ZelUserCallBuilt_(ZelUser *user) { __atomic_add_fetch(&user->liveCalls, 1, __ATOMIC_ACQ_REL); }

void ZelUserCallDestroyed_(ZelUser *user)
{
    std::lock_guard<std::mutex> lock(gCallEndsMutex);
    __atomic_sub_fetch(&user->liveCalls, 1, __ATOMIC_ACQ_REL);
    gCallEnds.notify_all();
}

ZelBool ZelUserHasLiveCalls_(const ZelUser *user) { return __atomic_load_n(&user->liveCalls, __ATOMIC_ACQUIRE) > 0; }

void ZelUserWaitForCalls_(ZelUser *user)
{
    std::unique_lock<std::mutex> lock(gCallEndsMutex);
    gCallEnds.wait(lock, [user] { return __atomic_load_n(&user->liveCalls, __ATOMIC_ACQUIRE) == 0; });
}

void ZelUserDestruct(ZelUser *user)
{
    // A call or room of this user whose last handle went inside one of its media callbacks may
    // still be ending on a teardown thread, and its media session uses the user's registry and
    // timers. (On another library thread, or inside such a callback, the wait could be for this
    // very thread to leave its callback.)
    if (ZelThreadGetCurrent() == nullptr && !zel::client::EndsElsewhere()) ZelClientWaitForDeferredDestructions_();
    CompletionScope::WaitForOthers(user);
    ZelSignalingService *service = nullptr;
    {
        Locked lock(&user->mutex);
        if (user->state != ZEL_USERSTATE_Idle) {
            service = user->service;
            user->service = nullptr;
            user->state = ZEL_USERSTATE_Idle;
        }
    }
    if (service != nullptr) {
        DropListeners(service);
        ZelSignalingServiceRelease(service);
    }
    ZelNetworkInterfaceManagerStop(&user->networkInterfaceManager);
    ZelVector_ZelConnectionDestruct(&user->mediaConnections);
    ZelNetworkInterfaceManagerDestruct(&user->networkInterfaceManager);
    ZelCodecRegistryDestruct(&user->codecRegistry);
    ZelStringDestruct(&user->stunServer);
    ZelVector_ZelIdentityDestruct(&user->identities);
    ZelStringDestruct(&user->displayName);
    ZelMutexDestruct(&user->mutex);
}

ZelInt ZelUserLogin(ZelUser *user, ZelSignalingService *service)
{
    {
        Locked lock(&user->mutex);
        if (user->state != ZEL_USERSTATE_Idle) return 1;
        user->service = service;
        ZelSignalingServiceRetain(service);
        user->state = ZEL_USERSTATE_LoggingIn;
    }
    RegisterListeners(user, service);
    ZelSignalingConnection *connection = service->ops->GetConnection(service);
    const ZelInt result = connection->ops->Login(connection);
    if (result == 0) return 0;
    EndRefusedLogin(user, service, ZEL_USERSTATE_LoggingIn);
    return result;
}

ZelInt ZelUserLogout(ZelUser *user)
{
    ZelSignalingService *service;
    {
        Locked lock(&user->mutex);
        if (user->state != ZEL_USERSTATE_LoggedIn) return 2;
        service = user->service;
        ZelSignalingServiceRetain(service);
        user->state = ZEL_USERSTATE_LoggingOut;
    }
    ZelSignalingConnection *connection = service->ops->GetConnection(service);
    const ZelInt result = connection->ops->Logout(connection);
    if (result != 0) EndRefusedLogin(user, service, ZEL_USERSTATE_LoggingOut);
    ZelSignalingServiceRelease(service);
    return result;
}

ZelBool ZelUserAbandonLogin_(ZelUser *user)
{
    ZelSignalingService *service;
    {
        Locked lock(&user->mutex);
        // A refused login or logout that is ending already finishes on its own.
        if (user->state == ZEL_USERSTATE_Idle || user->service == nullptr || user->endingLogin) return false;
        service = user->service;
        user->endingLogin = true;
    }
    // The listeners go first: nothing the close below sets off reaches the user.
    DropListeners(service);
    ZelSignalingConnection *connection = service->ops->GetConnection(service);
    (void)connection->ops->Logout(connection);
    {
        Locked lock(&user->mutex);
        user->state = ZEL_USERSTATE_Idle;
        user->service = nullptr;
        user->endingLogin = false;
    }
    ZelSignalingServiceRelease(service);
    return true;
}

ZelUserState ZelUserGetState(ZelUser *user)
{
    Locked lock(&user->mutex);
    return user->state;
}

void ZelUserOnLoginComplete(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection, ZelInt result)
{
    ZelUser *user = ZEL_USER_OF(listener, connectionListener);
    CompletionScope scope(user);
    ZelSignalingService *ended = nullptr;
    {
        Locked lock(&user->mutex);
        if (result == 0) {
            if (user->state != ZEL_USERSTATE_LoggingIn || user->endingLogin) {
                // The login ended on another path first (a logout completion, a destruction):
                // the success came too late for a login the application already ended.
                ZEL_LOG_INFO(zelClientLogCategory, kFile, "Login success dropped: the user is in state %d", int(user->state));
                return;
            }
            user->state = ZEL_USERSTATE_LoggedIn;
        } else {
            ended = EndLoginLocked(user);
        }
    }
    if (ended != nullptr) ZelSignalingServiceRelease(ended);
    const ZelBool secure = connection->ops->IsSecure(connection);
    Raise(user, &ZelUserCallbacks::loginComplete, result, secure);
}

void ZelUserOnLogoutComplete(ZelSignalingConnectionListener *listener, ZelSignalingConnection *, ZelInt reason)
{
    ZelUser *user = ZEL_USER_OF(listener, connectionListener);
    CompletionScope scope(user);
    ZelSignalingService *ended;
    {
        Locked lock(&user->mutex);
        ended = EndLoginLocked(user);
        if (!user->endingLogin) user->state = ZEL_USERSTATE_Idle;
    }
    if (ended != nullptr) ZelSignalingServiceRelease(ended);
    Raise(user, &ZelUserCallbacks::logoutComplete, reason);
}

void ZelUserOnCredentialsReceived(ZelSignalingConnectionListener *listener, ZelSignalingConnection *,
                                  const ZelSignalingCredentials *credentials)
{
    Raise(ZEL_USER_OF(listener, connectionListener), &ZelUserCallbacks::credentialsReceived, credentials);
}

void ZelUserOnSignalingWatchdogExpired(ZelSignalingConnectionListener *listener, ZelSignalingConnection *)
{
    Raise(ZEL_USER_OF(listener, connectionListener), &ZelUserCallbacks::signalingWatchdogExpired);
}

void ZelUserOnConnectionStatusChanged(ZelSignalingConnectionListener *listener, ZelSignalingConnection *, ZelInt reason)
{
    Raise(ZEL_USER_OF(listener, connectionListener), &ZelUserCallbacks::connectionStatusChanged, reason);
}

void ZelUserOnContactsReceived(ZelContactManagementListener *listener, ZelContactManagement *,
                               const ZelVector_ZelContact *received, const ZelVector_ZelString *removedIds)
{
    ZelUser *user = ZEL_USER_OF(listener, contactListener);
    if (received != nullptr) {
        for (const ZelContact *c = received->begin; c != received->end; ++c)
            Raise(user, &ZelUserCallbacks::rosterContactUpdated, c);
    }
    if (removedIds != nullptr) {
        for (const ZelString *id = removedIds->begin; id != removedIds->end; ++id)
            Raise(user, &ZelUserCallbacks::rosterContactRemoved, id);
    }
}

void ZelUserOnContactUpdated(ZelContactManagementListener *listener, ZelContactManagement *, const ZelContact *contact)
{
    Raise(ZEL_USER_OF(listener, contactListener), &ZelUserCallbacks::rosterContactUpdated, contact);
}

void ZelUserOnContactRemoved(ZelContactManagementListener *listener, ZelContactManagement *, const ZelString *contactId)
{
    Raise(ZEL_USER_OF(listener, contactListener), &ZelUserCallbacks::rosterContactRemoved, contactId);
}

void ZelUserOnRosterContactAdded(ZelContactManagementListener *, ZelContactManagement *, const ZelContact *, ZelBool) {}

void ZelUserOnRosterContactRemovedResult(ZelContactManagementListener *, ZelContactManagement *, const ZelContact *, ZelBool)
{
}

void ZelUserOnAuxiliaryEvent1(ZelSignalingAuxiliaryListener *listener, uintptr_t a, uintptr_t b)
{
    Raise(ZEL_USER_OF(listener, auxiliaryListener), &ZelUserCallbacks::auxiliaryEvent1, a, b);
}

void ZelUserOnAuxiliaryEvent2(ZelSignalingAuxiliaryListener *listener, uintptr_t a, uintptr_t b, uintptr_t c)
{
    Raise(ZEL_USER_OF(listener, auxiliaryListener), &ZelUserCallbacks::auxiliaryEvent2, a, b, c);
}

void ZelUserOnFeccCommand(ZelSignalingFeccListener *listener, const void *command)
{
    Raise(ZEL_USER_OF(listener, feccListener), &ZelUserCallbacks::feccCommandReceived, command);
}

ZelInt ZelUserOnIncomingCall(ZelSignalingIncomingCallListener *listener, ZelSignalingSession *session)
{
    ZelUser *user = ZEL_USER_OF(listener, callListener);
    ZelCall call;
    if (ZelCallImplConstruct(&call, user, session, true, &user->mediaParameters, 0, user->allocator) == nullptr) return 5;
    ZelBool staged;
    {
        zel::MutexLock lock(&user->mutex);
        staged = ZelCallSetConnections(&call, &user->mediaConnections);
    }
    if (!staged) {
        ZelCallRelease(&call);
        return 5;
    }
    // The connections exist before the application hears of the call: it may add its devices
    // and accept at once (from the callback, or from another thread while this report is still
    // on its way), and a source registers on them and the answer names them.
    const ZelBool started = ZelCallStartConnections(&call);
    Raise(user, &ZelUserCallbacks::inviteToCall, static_cast<const void *>(&call));
    ZelCallRelease(&call);
    return started ? 0 : 6;
}

void ZelUserOnRoomInvitation(ZelSignalingRoomInvitationListener *listener, ZelRoomMembership *membership, uintptr_t properties,
                             uintptr_t inviter, uintptr_t message)
{
    ZelUser *user = ZEL_USER_OF(listener, roomInvitationListener);
    if (membership == nullptr) return;
    // The room the invitation is for, on the invitation's membership; the application keeps it
    // by taking its own handle while it is told.
    ZelRoom room;
    if (ZelRoomImplConstruct(&room, user, membership, true, &user->mediaParameters, 0, user->allocator) == nullptr) {
        ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Room invitation dropped: no room could be made for the membership");
        return;
    }
    // The room joined from an invitation announces the user as one it creates or fetches does.
    NameRoom(user, membership);
    Raise(user, &ZelUserCallbacks::inviteToRoom, static_cast<const void *>(&room), properties, inviter, message);
    ZelRoomRelease(&room);
}

void ZelUserOnNetworkInterfacesChanged_(ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *interfaces, void *data)
{
    Raise(static_cast<ZelUser *>(data), &ZelUserCallbacks::networkInterfacesChanged, interfaces);
}

ZelBool ZelUserSetDisplayName(ZelUser *user, const char *name)
{
    Locked lock(&user->mutex);
    return ZelStringAssignCStr(&user->displayName, name != nullptr ? name : "") != nullptr;
}

ZelBool ZelUserSetStunServer(ZelUser *user, const char *server)
{
    if (server != nullptr && *server != '\0') {
        ZelString host;
        ZelUint16 port = 0;
        if (!ZelClientMediaSessionSplitStunServer(server, &host, &port, user->allocator)) {
            ZEL_LOG_ERROR(zelClientLogCategory, kFile, "STUN server refused: not host, host:port or [address]:port");
            return false;
        }
        ZelStringDestruct(&host);
    }
    Locked lock(&user->mutex);
    return ZelStringAssignCStr(&user->stunServer, server != nullptr ? server : "") != nullptr;
}

void ZelUserSetIceEnabled(ZelUser *user, ZelBool value)
{
    Locked lock(&user->mutex);
    user->iceEnabled = value;
}

void ZelUserClearMediaConnections(ZelUser *user)
{
    Locked lock(&user->mutex);
    ZelVector_ZelConnectionClear(&user->mediaConnections);
}

ZelBool ZelUserSetMediaConnections(ZelUser *user, const ZelConnection *connection)
{
    ZelConnection copy;
    if (ZelConnectionConstructCopy(&copy, connection) == nullptr) return false;
    bool ok = ResolveConnection_(user, &copy);
    if (ok) {
        Locked lock(&user->mutex);
        ok = ZelVector_ZelConnectionPushBack(&user->mediaConnections, &copy);
    }
    ZelConnectionDestruct(&copy);
    return ok;
}

void ZelUserSetLoginFlag(ZelUser *user, ZelBool value)
{
    Locked lock(&user->mutex);
    user->loginFlag = value;
}

ZelBool ZelUserGetLoginFlag(ZelUser *user)
{
    Locked lock(&user->mutex);
    return user->loginFlag;
}

ZelBool ZelUserAddIdentity(ZelUser *user, const char *name, const char *version)
{
    // A refused allocation is reported: the identity list is what rooms announce.
    ZelIdentity identity;
    if (ZelIdentityConstruct(&identity, name, version, user->allocator) == nullptr) return false;
    bool ok;
    {
        Locked lock(&user->mutex);
        ok = ZelVector_ZelIdentityPushBack(&user->identities, &identity);
    }
    ZelIdentityDestruct(&identity);
    return ok;
}

ZelLocation *ZelUserGetLocation(ZelUser *user, ZelLocation *out)
{
    Locked lock(&user->mutex);
    if (!user->hasLocation) return nullptr;
    ZelLocationAssign(out, &user->location);
    return out;
}

ZelBool ZelUserUpdatePresence(ZelUser *user, const void *presence)
{
    ServiceUse use(user);
    return use.get() != nullptr && use.contacts()->ops->UpdatePresence(use.contacts(), presence);
}

ZelBool ZelUserAllowSubscriber(ZelUser *user, const ZelString *subscriber)
{
    ServiceUse use(user);
    if (use.get() == nullptr) return false;
    use.contacts()->ops->AllowSubscriber(use.contacts(), subscriber);
    return true;
}

ZelBool ZelUserBlockSubscriber(ZelUser *user, const ZelString *subscriber)
{
    ServiceUse use(user);
    if (use.get() == nullptr) return false;
    use.contacts()->ops->BlockSubscriber(use.contacts(), subscriber);
    return true;
}

ZelBool ZelUserAddRosterContact(ZelUser *user, const ZelContact *contact)
{
    ServiceUse use(user);
    return use.get() != nullptr && use.contacts()->ops->AddRosterContact(use.contacts(), contact);
}

ZelBool ZelUserRemoveRosterContact(ZelUser *user, const ZelContact *contact)
{
    ServiceUse use(user);
    return use.get() != nullptr && use.contacts()->ops->RemoveRosterContact(use.contacts(), contact);
}

ZelBool ZelUserGetContact(ZelUser *user, const ZelString *contactId, ZelUserGetContactCallback callback, void *data)
{
    ServiceUse use(user);
    if (use.get() == nullptr) return false;
    void *block = ZelAllocatorAllocate(user->allocator, sizeof(GetContactRecord));
    if (block == nullptr) return false;
    auto *record = new (block) GetContactRecord{user, callback, data};
    if (use.contacts()->ops->GetContactFromServer(use.contacts(), contactId, GetContactComplete_, record)) return true;
    // No completion follows a refused request: the record is ours to give back.
    ZelAllocatorDeallocate(user->allocator, record, sizeof *record);
    return false;
}

ZelBool ZelUserSearchUsers(ZelUser *user, const ZelSearchQuery *query, ZelUint32 start, ZelUint32 count)
{
    ServiceUse use(user);
    return use.get() != nullptr && use.search()->ops->SendRequest(use.search(), query, start, count);
}

ZelBool ZelUserSendSearchRequest(ZelUser *user, const ZelAdvancedSearchQuery *query, ZelUint32 start, ZelUint32 count)
{
    ServiceUse use(user);
    return use.get() != nullptr && use.search()->ops->SendRequestAdvanced(use.search(), query, start, count);
}

ZelRoomMembership *ZelUserCreateRoom(ZelUser *user, const ZelString *roomName, const ZelRoomProperties *properties,
                                     const ZelString *roomService)
{
    ServiceUse use(user);
    if (use.get() == nullptr) return nullptr;
    ZelRoomMembership *room = use.get()->ops->CreateRoom(use.get(), roomName, properties, roomService, nullptr, nullptr);
    if (room != nullptr) NameRoom(user, room);
    return room;
}

ZelRoomMembership *ZelUserGetRoom(ZelUser *user, const ZelString *roomId)
{
    ServiceUse use(user);
    if (use.get() == nullptr) return nullptr;
    ZelRoomMembership *room = use.get()->ops->GetRoom(use.get(), roomId, nullptr, nullptr);
    if (room != nullptr) NameRoom(user, room);
    return room;
}

ZelClientMediaSession *ZelUserConstructMediaSession(ZelUser *user, ZelClientMediaSession *session, ZelBool rmFlag,
                                                    const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument,
                                                    void *ownerData)
{
    Locked lock(&user->mutex);
    const char *stun = ZelStringLength(&user->stunServer) == 0 ? nullptr : ZelStringCStr(&user->stunServer);
    return ZelClientMediaSessionConstruct(session, "localParticipantId", "localDisplayName", user->iceEnabled, stun,
                                          &user->codecRegistry, user->cryptoPlugIn, user->timerManager, rmFlag, rmParameters,
                                          rmArgument, user->allocator, ownerData);
}

ZelVector_ZelNetworkInterface *ZelUserGetUsableInterfaces_(ZelUser *user, ZelVector_ZelNetworkInterface *out)
{
    ZelVector_ZelNetworkInterface all;
    ZelVector_ZelNetworkInterfaceConstruct(&all, user->allocator);
    ZelVector_ZelNetworkInterfaceConstruct(out, user->allocator);
    bool ok = ZelNetworkInterfaceManagerGetInterfaces(&user->networkInterfaceManager, &all);
    for (const ZelNetworkInterface *i = all.begin; ok && i != all.end; ++i) {
        if (i->enabled && i->type != ZEL_NETWORKINTERFACETYPE_Loopback) ok = ZelVector_ZelNetworkInterfacePushBack(out, i);
    }
    ZelVector_ZelNetworkInterfaceDestruct(&all);
    if (ok) return out;
    ZelVector_ZelNetworkInterfaceDestruct(out);
    return nullptr;
}

ZelBool ZelUserCreateMediaConnections(ZelUser *user, ZelClientMediaSession *session)
{
    Locked lock(&user->mutex);
    if (!ZelClientMediaSessionCreateConnections(session, &user->mediaConnections)) return false;
    return ZelClientMediaSessionGatherAddresses(session);
}

ZelSignalingSession *ZelUserCreateCallSession(ZelUser *user, const ZelString *peer)
{
    ServiceUse use(user);
    if (use.get() == nullptr) return nullptr;
    return use.get()->ops->CreateCallSession(use.get(), peer != nullptr ? ZelStringCStr(peer) : "");
}

ZelBool ZelUserIsRaisingOnThisThread_(void) { return tRaising > 0; }

} // extern "C"
