#include "Client/ZelRoom.h"

#include <atomic>
#include <new>

#include "Client/ZelClient.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelBalancedTree.h"

namespace {

using MemberNode = ZelSetNode_ZelMemberInfo;
constexpr const char *kFile = "Client/ZelRoom";
constexpr ZelTime kWatchdogPeriod = 30000000000LL; // 30 s

auto ById(const ZelString *id)
{
    return [id](const MemberNode *n) { return static_cast<int>(ZelStringCompare(id, &n->value.id)); };
}

auto ReleaseMember(ZelAllocator *a)
{
    return [a](MemberNode *n) {
        ZelMemberInfoDestruct(&n->value);
        ZelAllocatorDeallocate(a, n, sizeof(MemberNode));
    };
}

ZelRoomImpl *Impl(const ZelRoom *room) { return static_cast<ZelRoomImpl *>(room->core.object); }
ZelRoomMembership *Membership(const ZelRoom *room) { return Impl(room)->signalingRoom; }
const ZelRoomMembershipOps *Ops(const ZelRoom *room) { return Membership(room)->ops; }

// The membership's events the room does not follow yet are taken and dropped, so that a plug-in
// may call any slot of the table.
template <typename... A> void Ignore(ZelRoomMembershipListener *, ZelRoomMembership *, A...) {}
ZelRoomImpl *Of(ZelRoomMembershipListener *l) { return reinterpret_cast<ZelRoomImpl *>(l); }

class Locked {
public:
    explicit Locked(ZelRoomImpl *room) : mutex_(&room->mutex) { ZelMutexLock(mutex_); }
    ~Locked() { Unlock(); }
    void Unlock()
    {
        if (mutex_ != nullptr) ZelMutexUnlock(mutex_);
        mutex_ = nullptr;
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    ZelMutex *mutex_;
};

// A strong use of the room for the length of a callback path; empty when the application has
// let the room go.
struct Promoted {
    explicit Promoted(ZelRoomImpl *room) { alive = ZelWeakPtrLock(&room->self, &handle.core) != nullptr; }
    ~Promoted()
    {
        if (alive) ZelSharedPtrDestruct(&handle.core);
    }
    Promoted(const Promoted &) = delete;
    Promoted &operator=(const Promoted &) = delete;
    ZelRoom handle{};
    bool alive = false;
};

// Calls the user's slot with the user, the room's handle, the arguments and the user's data
// word, between the DEBUG pair naming the callback; nothing once the room is gone.
template <typename... A>
void Raise(ZelRoomImpl *room, ZelUserRaisedCallback ZelUserCallbacks::*slot, const char *name, A... args)
{
    Promoted use(room);
    if (!use.alive) return;
    ZelUser *user = room->user;
    const ZelUserRaisedCallback raw =
        std::atomic_ref<ZelUserRaisedCallback>(user->callbacks.*slot).load(std::memory_order_acquire);
    if (raw == nullptr) return;
    using Fn = void (*)(ZelUser *, ZelRoom *, A..., uintptr_t);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Enter %s callback", name);
    reinterpret_cast<Fn>(raw)(user, &use.handle, args..., user->userData);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Leave %s callback", name);
}

void DoConnect(void *owner) { Raise(static_cast<ZelRoomImpl *>(owner), &ZelUserCallbacks::roomEntered, "RoomEntered"); }
void DoDisconnect(void *owner)
{
    auto *room = static_cast<ZelRoomImpl *>(owner);
    Raise(room, &ZelUserCallbacks::roomExited, "RoomExited", ZelInt(room->exitReason));
}
void DoMediaEnabled(void *owner) { Raise(static_cast<ZelRoomImpl *>(owner), &ZelUserCallbacks::mediaEnabled, "MediaEnabled"); }
void DoMediaDisabled(void *owner)
{
    auto *room = static_cast<ZelRoomImpl *>(owner);
    Raise(room, &ZelUserCallbacks::mediaDisabled, "MediaDisabled", ZelInt(room->mediaDisableReason));
}

ZelInt CreatedResult(ZelInt code) { return static_cast<ZelUint32>(code) <= 5 ? code : 4; }
ZelInt EnterFailure(ZelInt code)
{
    static const ZelInt kReasons[] = {0, 1, 8, 2, 3, 4, 5, 6, 7, 8}; // codes 1 to 10
    const ZelUint32 c = static_cast<ZelUint32>(code);
    return c >= 1 && c <= 10 ? kReasons[c - 1] : 7;
}
ZelInt ExitReason(ZelInt code)
{
    static const ZelInt kReasons[] = {1, 2, 3, 5, 6}; // codes 0 to 4
    const ZelUint32 c = static_cast<ZelUint32>(code);
    return c <= 4 ? kReasons[c] : 5;
}

void OnRoomCreated(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt result)
{
    Raise(Of(l), &ZelUserCallbacks::roomCreated, "RoomCreated", CreatedResult(result));
}

// Entered: the call life begins (roomEntered), the membership is watched and told the audio
// source count. A failure only tells the application.
void OnEnterResult(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt result)
{
    ZelRoomImpl *room = Of(l);
    if (result != ZEL_ROOMMEMBERSHIPENTERRESULT_Entered) {
        Raise(room, &ZelUserCallbacks::roomEnterFailed, "RoomEnterFailed", EnterFailure(result));
        return;
    }
    {
        Locked lock(room);
        if (room->membershipState != 0) return;
        room->membershipState = 1;
    }
    Promoted use(room);
    ZelCallLife life;
    if (!use.alive || ZelCallLifeConstruct(&life, &use.handle.core, DoConnect, DoDisconnect, room->allocator) == nullptr)
        ZelSharedPtrConstructEmpty(&life.core);
    Locked lock(room);
    if (room->membershipState != 1) {
        // Exited while the life was being built: its end follows at once.
        lock.Unlock();
        ZelCallLifeRelease(&life);
        return;
    }
    room->membershipState = 2;
    room->callLife = life;
    const ZelUint32 audio = static_cast<ZelUint32>(room->maxAudioSources);
    ZelWatchdogTimerStart(&room->membershipWatchdog);
    lock.Unlock();
    m->ops->SetMaxAudioSources(m, audio);
}

void OnLeft(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt) { ZelRoomImplExit(Of(l), 0); }
void OnThrownOut(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt code) { ZelRoomImplExit(Of(l), ExitReason(code)); }
ZelInt64 SessionTimeout(ZelRoomMembershipListener *l, ZelRoomMembership *)
{
    return ZelWatchdogTimerGetPeriod(&Of(l)->sessionWatchdog);
}
void OnMediaRouteAcquired(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelReflectorInfo *reflector)
{
    ZelRoomReflectorAcquired(Of(l), m, reflector);
}
void OnMediaConnected(ZelRoomMembershipListener *l, ZelRoomMembership *m) { ZelRoomMediaSessionStarted(Of(l), m); }
void OnMediaEnableFailed(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt reason)
{
    ZelRoomMediaEnableFailed(Of(l), m, reason);
}
void OnMediaDisabled(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt reason) { ZelRoomMediaDisabled(Of(l), m, reason); }
void OnMembershipAlive(ZelRoomMembershipListener *l, ZelRoomMembership *) { ZelWatchdogTimerKick(&Of(l)->membershipWatchdog); }
void OnPeerAlive(ZelRoomMembershipListener *l, ZelRoomMembership *) { ZelWatchdogTimerKick(&Of(l)->sessionWatchdog); }

// The route for the room's media: the usable interfaces and the location, each null when the
// user has none.
ZelBool AskForRoute(ZelRoomImpl *room)
{
    ZelVector_ZelNetworkInterface interfaces;
    const bool haveInterfaces = ZelUserGetUsableInterfaces_(room->user, &interfaces) != nullptr;
    ZelLocation location;
    const bool haveLocation = ZelUserGetLocation(room->user, &location) != nullptr;
    const ZelBool asked = room->signalingRoom->ops->AcquireMediaRoute(
        room->signalingRoom, haveInterfaces ? &interfaces : nullptr, haveLocation ? &location : nullptr);
    if (haveInterfaces) ZelVector_ZelNetworkInterfaceDestruct(&interfaces);
    return asked;
}

ZelBool GatherConnections(ZelRoomImpl *room, const ZelVector_ZelConnection *connections)
{
    if (connections == nullptr) return ZelUserCreateMediaConnections(room->user, &room->session);
    return ZelClientMediaSessionCreateConnections(&room->session, connections) &&
           ZelClientMediaSessionGatherAddresses(&room->session);
}

// The room's offer; its sources come with the local source operations.
ZelBool SendStartMedia(ZelRoomImpl *room, const ZelReflectorInfo *reflector)
{
    ZelCapabilities capabilities;
    if (ZelCapabilitiesConstruct(&capabilities, room->allocator) == nullptr) return false;
    const ZelBool sent = room->signalingRoom->ops->StartMedia(room->signalingRoom, &capabilities, reflector);
    ZelCapabilitiesDestruct(&capabilities);
    return sent;
}

// Entered with the lock held; sends the offer with a copy of the reflector asked for, if any.
void InitiateMedia(ZelRoomImpl *room, Locked &lock)
{
    ZelReflectorInfo copy;
    const bool haveCopy = room->reflectorRequest != nullptr &&
                          ZelReflectorInfoConstructCopy(&copy, room->reflectorRequest) != nullptr;
    lock.Unlock();
    SendStartMedia(room, haveCopy ? &copy : nullptr);
    if (haveCopy) ZelReflectorInfoDestruct(&copy);
}

void ForgetReflector(ZelRoomImpl *room)
{
    if (room->reflectorRequest != nullptr) ZelReflectorInfoDestruct(&room->reflectorInfo);
    room->reflectorRequest = nullptr;
}

ZelInt FailReason(ZelInt reason)
{
    static const ZelInt kReasons[] = {0, 1, 4, 5};
    return reason >= 0 && reason < 4 ? kReasons[reason] : 4;
}
ZelInt DisableReason(ZelInt reason) { return reason >= 0 && reason <= 1 ? reason : reason >= 2 && reason <= 7 ? reason + 1 : 7; }

const ZelRoomMembershipListenerOps kListenerOps = {
    OnRoomCreated, OnEnterResult, OnLeft, OnThrownOut,
    Ignore<const ZelVector_ZelOccupant *, const ZelVector_ZelOccupant *, const ZelVector_ZelOccupant *>,
    Ignore<const ZelOccupant *, ZelContactPresenceState, const ZelString *>, Ignore<const ZelString *>,
    Ignore<const ZelChatMessage *, ZelBool, ZelBool *>, Ignore<const ZelOccupant *, ZelInt64>,
    Ignore<const ZelOccupant *, ZelUint32>, Ignore<const void *, const void *>, OnMembershipAlive,
    Ignore<const ZelCapabilities *>, Ignore<const ZelCapabilities *>, OnMediaRouteAcquired, OnMediaConnected,
    OnMediaEnableFailed, OnMediaDisabled,
    Ignore<const ZelVector_ZelMemberInfo *, const ZelVector_ZelMemberInfo *, const ZelVector_ZelString *>,
    Ignore<const ZelString *, const ZelSourceShowParameters *>, Ignore<const ZelString *>,
    Ignore<const char *, const char *, ZelSizeT>, OnPeerAlive, SessionTimeout, Ignore<>, Ignore<>, Ignore<>,
};

void DeleteRoom(void *object, ZelAllocator *allocator)
{
    auto *room = static_cast<ZelRoomImpl *>(object);
    ZelRoomImplDestruct(room);
    ZelAllocatorDeallocate(allocator, room, sizeof(ZelRoomImpl));
}

// Drops the use the service handed out with the membership, once the room holds its own.
ZelRoom *BuildOn(ZelRoom *out, ZelUser *user, ZelRoomMembership *m, ZelBool rmFlag,
                 const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument, ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(&out->core);
    if (m == nullptr) return nullptr;
    ZelRoom *made = ZelRoomImplConstruct(out, user, m, rmFlag, rmParameters, rmArgument, allocator);
    ZelRoomMembershipRelease(m);
    return made;
}

} // namespace

extern "C" {

ZelRoom *ZelRoomImplConstruct(ZelRoom *out, ZelUser *user, ZelRoomMembership *signalingRoom, ZelBool rmFlag,
                              const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument,
                              ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(&out->core);
    auto *room = static_cast<ZelRoomImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelRoomImpl)));
    if (room == nullptr) return nullptr;
    new (room) ZelRoomImpl{};
    room->listenerOps = &kListenerOps;
    ZelSharedPtrConstructEmpty(&room->self);
    if (ZelMutexConstruct(&room->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, room, sizeof(ZelRoomImpl));
        return nullptr;
    }
    ZelSet_ZelMemberInfoConstruct(&room->pendingMemberInfo, allocator);
    if (ZelUserConstructMediaSession(user, &room->session, rmFlag, rmParameters, rmArgument, room) == nullptr) {
        ZelSet_ZelMemberInfoDestruct(&room->pendingMemberInfo);
        ZelMutexDestruct(&room->mutex);
        ZelAllocatorDeallocate(allocator, room, sizeof(ZelRoomImpl));
        return nullptr;
    }
    ZelTimerManager *timers = user->timerManager;
    if (ZelWatchdogTimerConstruct(&room->sessionWatchdog, kWatchdogPeriod, ZelRoomSessionWatchdogExpired, room, timers) == nullptr) {
        ZelClientMediaSessionDestruct(&room->session);
        ZelSet_ZelMemberInfoDestruct(&room->pendingMemberInfo);
        ZelMutexDestruct(&room->mutex);
        ZelAllocatorDeallocate(allocator, room, sizeof(ZelRoomImpl));
        return nullptr;
    }
    if (ZelWatchdogTimerConstruct(&room->membershipWatchdog, kWatchdogPeriod, ZelRoomMembershipWatchdogExpired, room, timers) ==
        nullptr) {
        ZelWatchdogTimerDestruct(&room->sessionWatchdog);
        ZelClientMediaSessionDestruct(&room->session);
        ZelSet_ZelMemberInfoDestruct(&room->pendingMemberInfo);
        ZelMutexDestruct(&room->mutex);
        ZelAllocatorDeallocate(allocator, room, sizeof(ZelRoomImpl));
        return nullptr;
    }
    if (!user->iceEnabled) {
        // Without ICE no session keep-alive arrives, so the session watch would expire falsely.
        ZelWatchdogTimerDisable(&room->sessionWatchdog);
        ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Watchdog disabled on room since ICE is not enabled");
    }
    room->signalingRoom = signalingRoom;
    room->user = user;
    room->allocator = allocator;
    // The room follows its gathering and its connections' destinations from the start: the
    // media steps wait for both.
    ZelMutexLock(&room->session.connectionsMutex);
    room->session.addressGatheringCompleteCallback = OnAddressGatheringComplete;
    room->session.setDestinationCompleteCallback = ZelRoomSetDestinationComplete;
    ZelMutexUnlock(&room->session.connectionsMutex);
    ZelRoomMembershipRetain(signalingRoom);
    // The counts come last: a refusal there runs the full destruction as the last use would.
    if (ZelSharedPtrConstruct(&out->core, room, allocator, DeleteRoom) == nullptr) {
        DeleteRoom(room, allocator);
        ZelSharedPtrConstructEmpty(&out->core);
        return nullptr;
    }
    ZelWeakPtrConstructFromShared(&room->self, &out->core);
    return out;
}

ZelRoom *ZelRoomConstruct(ZelRoom *out, ZelUser *user, const ZelString *roomName, const ZelRoomProperties *properties,
                          const ZelString *roomService, ZelBool rmFlag, const ZelResourceManagerParameters *rmParameters,
                          uintptr_t rmArgument, ZelAllocator *allocator)
{
    ZelRoomMembership *m = ZelUserCreateRoom(user, roomName, properties, roomService);
    if (BuildOn(out, user, m, rmFlag, rmParameters, rmArgument, allocator) == nullptr) return nullptr;
    ZelRoomImpl *room = Impl(out);
    m->ops->Create(m, reinterpret_cast<ZelRoomMembershipListener *>(room));
    return out;
}

ZelRoom *ZelRoomConstructExisting(ZelRoom *out, ZelUser *user, const ZelString *roomId, ZelBool rmFlag,
                                  const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument,
                                  ZelAllocator *allocator)
{
    return BuildOn(out, user, ZelUserGetRoom(user, roomId), rmFlag, rmParameters, rmArgument, allocator);
}

void ZelRoomRelease(ZelRoom *room) { ZelSharedPtrReset(&room->core); }

ZelRoomImpl *ZelRoomGetImpl(const ZelRoom *room) { return Impl(room); }

void ZelRoomTerminate(ZelRoom *room)
{
    ZelRoomImpl *r = Impl(room);
    ZelMutexLock(&r->session.connectionsMutex);
    r->session.rtpActivityCallback = nullptr;
    ZelMutexUnlock(&r->session.connectionsMutex);
    ZelWatchdogTimerStop(&r->membershipWatchdog);
    ZelWatchdogTimerStop(&r->sessionWatchdog);
    ZelRoomMediaDisabled(r, r->signalingRoom, 3);
    ZelRoomImplExit(r, 0);
    Ops(room)->Shutdown(r->signalingRoom);
    ZelClientMediaSessionTerminate(&r->session);
}

void ZelRoomImplExit(ZelRoomImpl *room, ZelInt reason)
{
    ZelCallLife life;
    {
        Locked lock(room);
        if (room->membershipState != 3) room->exitReason = reason; // the first reason wins
        const ZelInt32 was = room->membershipState;
        room->membershipState = 3;
        if (was != 2) return;
        life = room->callLife;
        ZelSharedPtrConstructEmpty(&room->callLife.core);
    }
    ZelWatchdogTimerStop(&room->sessionWatchdog);
    ZelWatchdogTimerStop(&room->membershipWatchdog);
    ZelCallLifeRelease(&life); // roomExited, once no media life holds it
}

void ZelRoomImplDestruct(ZelRoomImpl *room)
{
    // Shutting down first: no membership event reaches the record while it goes.
    room->signalingRoom->ops->Shutdown(room->signalingRoom);
    ZelRoomMembershipRelease(room->signalingRoom);
    room->session.rtpActivityCallback = nullptr;
    // The timers wait for an expiry still running, which promotes and so cannot outlive this.
    ZelWatchdogTimerDestruct(&room->membershipWatchdog);
    ZelWatchdogTimerDestruct(&room->sessionWatchdog);
    ForgetReflector(room);
    ZelMediaLifeRelease(&room->mediaLife);
    ZelCallLifeRelease(&room->callLife);
    ZelClientMediaSessionDestruct(&room->session);
    ZelSet_ZelMemberInfoDestruct(&room->pendingMemberInfo);
    ZelMutexDestruct(&room->mutex);
    ZelWeakPtrRelease(&room->self, "ZelRoomImplDestruct");
}

ZelBool ZelRoomEnter(ZelRoom *room)
{
    return Ops(room)->Enter(Membership(room), reinterpret_cast<ZelRoomMembershipListener *>(Impl(room)));
}
ZelBool ZelRoomLeave(ZelRoom *room) { return Ops(room)->Leave(Membership(room)); }
const ZelString *ZelRoomGetId(ZelRoom *room) { return Ops(room)->GetId(Membership(room)); }
ZelBool ZelRoomInvite(ZelRoom *room, const ZelString *user, const ZelString *reason)
{
    return Ops(room)->Invite(Membership(room), user, reason);
}
ZelBool ZelRoomInviteN(ZelRoom *room, const ZelVector_ZelString *users, const ZelString *reason)
{
    return Ops(room)->InviteN(Membership(room), users, reason);
}
ZelBool ZelRoomRejectIncoming(ZelRoom *room) { return Ops(room)->RejectIncoming(Membership(room)); }
ZelBool ZelRoomSetSubject(ZelRoom *room, const ZelString *subject) { return Ops(room)->SetSubject(Membership(room), subject); }
ZelBool ZelRoomSendMessage(ZelRoom *room, const ZelString *message) { return Ops(room)->SendMessage(Membership(room), message); }
ZelBool ZelRoomSendMessageAcknowledged(ZelRoom *room, ZelInt64 messageId)
{
    return Ops(room)->SendMessageAcknowledged(Membership(room), messageId);
}
ZelBool ZelRoomSendMessageTypingIndication(ZelRoom *room, ZelUint32 indication)
{
    return Ops(room)->SendTypingIndication(Membership(room), indication);
}

ZelBool ZelRoomSetMaxAudioSources(ZelRoom *room, ZelUint32 count)
{
    ZelRoomImpl *r = Impl(room);
    ZelMutexLock(&r->mutex);
    r->maxAudioSources = static_cast<ZelInt32>(count);
    const bool entered = r->membershipState == 2;
    ZelMutexUnlock(&r->mutex);
    if (!entered) return true;
    return Ops(room)->SetMaxAudioSources(Membership(room), count);
}

ZelBool ZelRoomIsHistorySupported(ZelRoom *room) { return Ops(room)->SupportsHistory(Membership(room)); }
ZelBool ZelRoomSetFavorite(ZelRoom *room, ZelBool favorite) { return Ops(room)->SetFavorite(Membership(room), favorite); }
ZelBool ZelRoomDelete(ZelRoom *room) { return Ops(room)->Delete(Membership(room)); }
void ZelRoomSetUserData(ZelRoom *room, uintptr_t data) { Impl(room)->userData = data; }
uintptr_t ZelRoomGetUserData(ZelRoom *room) { return Impl(room)->userData; }

ZelBool ZelRoomAcquireMediaRoute(ZelRoom *room)
{
    ZelRoomImpl *r = Impl(room);
    {
        Locked lock(r);
        if (r->mediaState != ZEL_ROOMMEDIASTATE_Disabled || r->getReflectorState != ZEL_ROOMGETREFLECTORSTATE_Idle) return false;
        r->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Acquiring;
    }
    return AskForRoute(r);
}

static ZelBool CreateAndGather(ZelRoomImpl *r, const ZelVector_ZelConnection *connections)
{
    if (r->session.useIce) {
        ZelMutexLock(&r->session.connectionsMutex);
        ZelIceMultimediaSessionSetOfferer(&r->session.iceSession, true);
        ZelMutexUnlock(&r->session.connectionsMutex);
    }
    return GatherConnections(r, connections);
}

ZelBool ZelRoomCreateMediaConnections(ZelRoom *room, const ZelVector_ZelConnection *connections)
{
    ZelRoomImpl *r = Impl(room);
    {
        Locked lock(r);
        if (r->mediaState != ZEL_ROOMMEDIASTATE_Disabled || r->mediaConnectionState != ZEL_ROOMMEDIACONNECTIONSTATE_Idle)
            return false;
        r->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Gathering;
    }
    return CreateAndGather(r, connections);
}

ZelBool ZelRoomStartMedia(ZelRoom *room, const ZelReflectorInfo *reflector, const ZelVector_ZelConnection *connections)
{
    ZelRoomImpl *r = Impl(room);
    Locked lock(r);
    if (r->mediaState == ZEL_ROOMMEDIASTATE_Acquired) {
        r->mediaState = ZEL_ROOMMEDIASTATE_Enabling;
        lock.Unlock();
        return SendStartMedia(r, reflector);
    }
    if (r->mediaState != ZEL_ROOMMEDIASTATE_Disabled) return false;
    const bool route = r->getReflectorState == ZEL_ROOMGETREFLECTORSTATE_Idle;
    const bool gather = r->mediaConnectionState == ZEL_ROOMMEDIACONNECTIONSTATE_Idle;
    if (route) r->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Acquiring;
    if (gather) r->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Gathering;
    ForgetReflector(r);
    if (reflector != nullptr && ZelReflectorInfoConstructCopy(&r->reflectorInfo, reflector) != nullptr)
        r->reflectorRequest = &r->reflectorInfo;
    r->mediaState = ZEL_ROOMMEDIASTATE_Acquiring;
    lock.Unlock();
    if (route) AskForRoute(r);
    if (gather) CreateAndGather(r, connections);
    return true;
}

ZelBool ZelRoomDisableMedia(ZelRoom *room)
{
    ZelRoomImpl *r = Impl(room);
    {
        Locked lock(r);
        switch (r->mediaState) {
        case ZEL_ROOMMEDIASTATE_Disabled:
        case ZEL_ROOMMEDIASTATE_Disabling:
        case ZEL_ROOMMEDIASTATE_Failing:
        case ZEL_ROOMMEDIASTATE_Resetting:
            return false;
        default:
            r->mediaState = ZEL_ROOMMEDIASTATE_Disabling;
        }
    }
    r->signalingRoom->ops->DisableMedia(r->signalingRoom);
    return true;
}

void ZelRoomReflectorAcquired(ZelRoomImpl *room, ZelRoomMembership *, const ZelReflectorInfo *reflector)
{
    Locked lock(room);
    if (room->getReflectorState != ZEL_ROOMGETREFLECTORSTATE_Acquiring) return;
    room->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Acquired;
    const ZelInt32 state = room->mediaState;
    if (room->mediaConnectionState == ZEL_ROOMMEDIACONNECTIONSTATE_Gathered) {
        if (state == ZEL_ROOMMEDIASTATE_Acquiring) {
            room->mediaState = ZEL_ROOMMEDIASTATE_Enabling;
            InitiateMedia(room, lock);
            return;
        }
        if (state != ZEL_ROOMMEDIASTATE_Disabled) return; // a step the state machine no longer waits for
        room->mediaState = ZEL_ROOMMEDIASTATE_Acquired;
    }
    lock.Unlock();
    if (state == ZEL_ROOMMEDIASTATE_Disabled) Raise(room, &ZelUserCallbacks::reflectorAcquired, "ReflectorAcquired", reflector);
}

void OnAddressGatheringComplete(ZelClientMediaSession *, void *data)
{
    auto *room = static_cast<ZelRoomImpl *>(data);
    Locked lock(room);
    if (room->mediaConnectionState == ZEL_ROOMMEDIACONNECTIONSTATE_Gathering) {
        room->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Gathered;
        if (room->getReflectorState == ZEL_ROOMGETREFLECTORSTATE_Acquired) {
            if (room->mediaState == ZEL_ROOMMEDIASTATE_Disabled) {
                room->mediaState = ZEL_ROOMMEDIASTATE_Acquired;
            } else if (room->mediaState == ZEL_ROOMMEDIASTATE_Acquiring) {
                room->mediaState = ZEL_ROOMMEDIASTATE_Enabling;
                InitiateMedia(room, lock);
                return;
            }
        }
    }
    if (room->mediaState != ZEL_ROOMMEDIASTATE_Enabling && room->mediaState != ZEL_ROOMMEDIASTATE_Enabled) return;
    // A new gathering while the media session runs: the far end learns the new addresses.
    ZelCapabilities capabilities;
    if (ZelCapabilitiesConstruct(&capabilities, room->allocator) == nullptr) return;
    lock.Unlock();
    room->signalingRoom->ops->UpdateLocalCapabilities(room->signalingRoom, &capabilities);
    ZelCapabilitiesDestruct(&capabilities);
}

void ZelRoomMediaSessionStarted(ZelRoomImpl *room, ZelRoomMembership *)
{
    ZelCallLife callLife;
    {
        Locked lock(room);
        if (room->mediaLifeState != 0 || room->membershipState != 2) return;
        room->mediaLifeState = 1;
        ZelSharedPtrConstructCopy(&callLife.core, &room->callLife.core);
        room->mediaState = ZEL_ROOMMEDIASTATE_Enabled;
    }
    ZelMediaLife life;
    const bool made = ZelMediaLifeConstruct(&life, &callLife, DoMediaEnabled, DoMediaDisabled, room->allocator) != nullptr;
    ZelWatchdogTimerStart(&room->sessionWatchdog);
    Locked lock(room);
    if (made) {
        ZelMediaLifeRelease(&room->mediaLife);
        room->mediaLife = life;
    }
    if (room->mediaLifeState == 1) room->mediaLifeState = 2;
    lock.Unlock();
    ZelCallLifeRelease(&callLife);
}

void ZelRoomMediaEnableFailed(ZelRoomImpl *room, ZelRoomMembership *, ZelInt reason)
{
    ZelInt failReason;
    {
        Locked lock(room);
        const ZelInt32 state = room->mediaState;
        const bool accepted = state == ZEL_ROOMMEDIASTATE_Acquiring || state == ZEL_ROOMMEDIASTATE_Acquired ||
                              state == ZEL_ROOMMEDIASTATE_Enabling || state == ZEL_ROOMMEDIASTATE_Failing ||
                              (state == ZEL_ROOMMEDIASTATE_Disabled &&
                               (room->getReflectorState != ZEL_ROOMGETREFLECTORSTATE_Idle ||
                                room->mediaConnectionState != ZEL_ROOMMEDIACONNECTIONSTATE_Idle));
        if (!accepted) return;
        room->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Idle;
        room->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Idle;
        failReason = state == ZEL_ROOMMEDIASTATE_Failing ? 3 : FailReason(reason);
        room->mediaState = ZEL_ROOMMEDIASTATE_Resetting;
    }
    ZelClientMediaSessionStopMedia(&room->session);
    ZelClientMediaSessionDeleteConnections(&room->session);
    {
        Locked lock(room);
        ZEL_ASSERT_TEXT(room->mediaState == ZEL_ROOMMEDIASTATE_Resetting, "mediaState == Resetting", "ZelRoomMediaEnableFailed", kFile);
        room->mediaState = ZEL_ROOMMEDIASTATE_Disabled;
    }
    Raise(room, &ZelUserCallbacks::mediaEnableFailed, "MediaEnableFailed", failReason);
}

void ZelRoomMediaDisabled(ZelRoomImpl *room, ZelRoomMembership *, ZelInt reason)
{
    Promoted use(room);
    ZelMediaLife life;
    {
        Locked lock(room);
        if (room->mediaLifeState != 2 || !use.alive) return;
        room->mediaDisableReason = room->mediaState == ZEL_ROOMMEDIASTATE_Failing ? 2 : DisableReason(reason);
        room->mediaLifeState = 3;
        room->mediaState = ZEL_ROOMMEDIASTATE_Resetting;
        room->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Idle;
        room->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Idle;
    }
    ZelClientMediaSessionStopMedia(&room->session);
    ZelClientMediaSessionDeleteConnections(&room->session);
    ZelClientMediaSessionUnregisterAllRemoteSources(&room->session);
    ZelWatchdogTimerStop(&room->sessionWatchdog);
    {
        Locked lock(room);
        ZEL_ASSERT_TEXT(room->mediaState == ZEL_ROOMMEDIASTATE_Resetting, "mediaState == Resetting", "ZelRoomMediaDisabled", kFile);
        room->mediaState = ZEL_ROOMMEDIASTATE_Disabled;
        life = room->mediaLife;
        ZelSharedPtrConstructEmpty(&room->mediaLife.core);
    }
    ZelMediaLifeRelease(&life); // mediaDisabled, once no other holder keeps the media life
    Locked lock(room);
    if (room->mediaLifeState == 3) room->mediaLifeState = 0;
}

void ZelRoomSessionWatchdogExpired(ZelWatchdogTimer *, void *data)
{
    ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Session expired");
    Raise(static_cast<ZelRoomImpl *>(data), &ZelUserCallbacks::watchdogExpired, "WatchdogExpired", ZelInt(1));
}

void ZelRoomMembershipWatchdogExpired(ZelWatchdogTimer *, void *data)
{
    ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Membership expired");
    Raise(static_cast<ZelRoomImpl *>(data), &ZelUserCallbacks::watchdogExpired, "WatchdogExpired", ZelInt(0));
}

void ZelRoomSetDestinationComplete(ZelClientMediaSession *, ZelBool success, void *data)
{
    auto *room = static_cast<ZelRoomImpl *>(data);
    ZelMutexLock(&room->mutex);
    const bool fail = !success && (room->mediaState == ZEL_ROOMMEDIASTATE_Enabling ||
                                   room->mediaState == ZEL_ROOMMEDIASTATE_Enabled);
    if (fail) room->mediaState = ZEL_ROOMMEDIASTATE_Failing;
    ZelMutexUnlock(&room->mutex);
    // Media that cannot reach the far end is ended; the disable or failure event that follows
    // reports the lost media connection.
    if (fail) room->signalingRoom->ops->DisableMedia(room->signalingRoom);
}

ZelSet_ZelMemberInfo *ZelSet_ZelMemberInfoConstruct(ZelSet_ZelMemberInfo *x, ZelAllocator *allocator)
{
    x->root = nullptr;
    x->size = 0;
    x->allocator = allocator;
    return x;
}

void ZelSet_ZelMemberInfoDestruct(ZelSet_ZelMemberInfo *x)
{
    zel::tree::Destroy(x->root, ReleaseMember(x->allocator));
    x->root = nullptr;
    x->size = 0;
}

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoBegin(ZelSet_ZelMemberInfo *x) { return zel::tree::First(x->root); }

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoNext(ZelSet_ZelMemberInfo *, ZelSetNode_ZelMemberInfo *node)
{
    return zel::tree::Next(node);
}

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoFind(ZelSet_ZelMemberInfo *x, const ZelString *id)
{
    return zel::tree::Find(x->root, ById(id));
}

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoInsert(ZelSet_ZelMemberInfo *x, const ZelMemberInfo *member,
                                                     ZelBool *inserted)
{
    if (inserted != nullptr) *inserted = false;
    const auto place = zel::tree::Locate(&x->root, ById(&member->id));
    if (place.node != nullptr) return place.node;
    auto *n = static_cast<MemberNode *>(ZelAllocatorAllocate(x->allocator, sizeof(MemberNode)));
    if (n == nullptr) return nullptr;
    if (ZelMemberInfoConstructCopy(&n->value, member) == nullptr) {
        ZelAllocatorDeallocate(x->allocator, n, sizeof(MemberNode));
        return nullptr;
    }
    zel::tree::Link(place, n);
    ++x->size;
    if (inserted != nullptr) *inserted = true;
    return n;
}

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoErase(ZelSet_ZelMemberInfo *x, ZelSetNode_ZelMemberInfo *node)
{
    ZEL_ASSERT_TEXT(node != nullptr, "node != NULL", "ZelSet_ZelMemberInfoErase", kFile);
    MemberNode *next = zel::tree::Next(node);
    zel::tree::Unlink(node);
    ReleaseMember(x->allocator)(node);
    --x->size;
    return next;
}

ZelSizeT ZelSet_ZelMemberInfoEraseKey(ZelSet_ZelMemberInfo *x, const ZelString *id)
{
    MemberNode *n = ZelSet_ZelMemberInfoFind(x, id);
    if (n == nullptr) return 0;
    ZelSet_ZelMemberInfoErase(x, n);
    return 1;
}

ZelSizeT ZelSet_ZelMemberInfoSize(const ZelSet_ZelMemberInfo *x) { return x->size; }

} // extern "C"
