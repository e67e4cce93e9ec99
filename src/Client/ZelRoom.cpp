#include "Client/ZelRoom.h"

#include <new>

#include "Os/ZelAssert.h"
#include "Utils/ZelBalancedTree.h"

namespace {

using MemberNode = ZelSetNode_ZelMemberInfo;
constexpr const char *kFile = "Client/ZelRoom";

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
ZelInt64 NoSessionTimeout(ZelRoomMembershipListener *, ZelRoomMembership *) { return 0; }

const ZelRoomMembershipListenerOps kListenerOps = {
    Ignore<ZelInt>, Ignore<ZelInt>, Ignore<ZelInt>, Ignore<ZelInt>,
    Ignore<const ZelVector_ZelOccupant *, const ZelVector_ZelOccupant *, const ZelVector_ZelOccupant *>,
    Ignore<const ZelOccupant *, ZelContactPresenceState, const ZelString *>, Ignore<const ZelString *>,
    Ignore<const ZelChatMessage *, ZelBool, ZelBool *>, Ignore<const ZelOccupant *, ZelInt64>,
    Ignore<const ZelOccupant *, ZelUint32>, Ignore<const void *, const void *>, Ignore<>,
    Ignore<const ZelCapabilities *>, Ignore<const ZelCapabilities *>, Ignore<const ZelReflectorInfo *>, Ignore<>,
    Ignore<ZelInt>, Ignore<ZelInt>,
    Ignore<const ZelVector_ZelMemberInfo *, const ZelVector_ZelMemberInfo *, const ZelVector_ZelString *>,
    Ignore<const ZelString *, const ZelSourceShowParameters *>, Ignore<const ZelString *>,
    Ignore<const char *, const char *, ZelSizeT>, Ignore<>, NoSessionTimeout, Ignore<>, Ignore<>, Ignore<>,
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
    Ops(room)->Shutdown(r->signalingRoom);
    ZelClientMediaSessionTerminate(&r->session);
}

void ZelRoomImplDestruct(ZelRoomImpl *room)
{
    // Shutting down first: no membership event reaches the record while it goes.
    room->signalingRoom->ops->Shutdown(room->signalingRoom);
    ZelRoomMembershipRelease(room->signalingRoom);
    room->session.rtpActivityCallback = nullptr;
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

void OnAddressGatheringComplete(ZelClientMediaSession *, void *data)
{
    auto *room = static_cast<ZelRoomImpl *>(data);
    ZelMutexLock(&room->mutex);
    if (room->mediaConnectionState == ZEL_ROOMMEDIACONNECTIONSTATE_Gathering) {
        room->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Gathered;
        if (room->getReflectorState == ZEL_ROOMGETREFLECTORSTATE_Acquired &&
            room->mediaState == ZEL_ROOMMEDIASTATE_Disabled)
            room->mediaState = ZEL_ROOMMEDIASTATE_Acquired;
    }
    ZelMutexUnlock(&room->mutex);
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
