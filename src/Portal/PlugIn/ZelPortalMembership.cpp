#include "Portal/PlugIn/ZelPortalMembership.h"

#include <new>
#include <type_traits>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Portal/ZelPortalSessionModule.h"

namespace {

constexpr const char *kFile = "Portal/PlugIn/ZelPortalMembership";

ZelPortalMembership *Of(ZelRoomMembership *m) { return reinterpret_cast<ZelPortalMembership *>(m->owner); }

// The answer of an operation a portal room does not serve: false, NULL or nothing.
template <class F> struct Refusal;
template <class R, class... A> struct Refusal<R (*)(A...)> {
    static R Run(A...)
    {
        if constexpr (!std::is_void_v<R>) return R{};
    }
};
#define ZEL_REFUSE(slot) &Refusal<decltype(ZelRoomMembershipOps::slot)>::Run

void Destroy(ZelRefCounted *header)
{
    auto *pm = reinterpret_cast<ZelPortalMembership *>(header);
    ZelPortalEntityDestruct(&pm->entity);
    ZelStringDestruct(&pm->roomKey);
    ZelCallbackGateDestruct(&pm->gate);
    ZelMutexDestruct(&pm->mutex);
    ZelAllocator *a = pm->allocator;
    ZelAllocatorDeallocate(a, pm, sizeof *pm);
}

ZelBool Create(ZelRoomMembership *m, ZelRoomMembershipListener *listener)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    pm->roomListener = listener;
    ZelPortalService *service = pm->service;
    ZelBool posted = false;
    if (service != nullptr && pm->state != ZEL_PORTALMEMBERSHIPSTATE_STOPPED) {
        posted = ZelPortalSessionCreateRoom(ZelPortalServiceGetSession_(service), ZelStringCStr(&pm->entity.displayName),
                                            "0", &pm->entity, &ZelPortalMembershipCreateRoomResult_);
    }
    ZelMutexUnlock(&pm->mutex);
    return posted;
}

void Stop(ZelRoomMembership *m)
{
    ZelPortalMembership *pm = Of(m);
    (void)ZelCallbackGateClose(&pm->gate);
    ZelMutexLock(&pm->mutex);
    ZelPortalService *service = pm->service;
    ZelMutexUnlock(&pm->mutex);
    if (service != nullptr && ZelPortalServiceRemoveMembership(service, pm)) ZelPortalMembershipRelease(pm);
}

const ZelString *GetId(ZelRoomMembership *m) { return &Of(m)->entity.id; }
const ZelString *GetName(ZelRoomMembership *m) { return &Of(m)->roomKey; }

ZelBool Invite(ZelRoomMembership *m, const ZelString *user, const ZelString *)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    ZelPortalService *service = pm->state != ZEL_PORTALMEMBERSHIPSTATE_STOPPED ? pm->service : nullptr;
    ZelString key;
    const bool copied = ZelStringConstructCopy(&key, &pm->entity.id) != nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (!copied) return false;
    const ZelBool taken = service != nullptr && user != nullptr && ZelPortalServiceInvite(service, &key, user);
    ZelStringDestruct(&key);
    return taken;
}

ZelBool InviteN(ZelRoomMembership *m, const ZelVector_ZelString *users, const ZelString *reason)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    const bool stopped = pm->state == ZEL_PORTALMEMBERSHIPSTATE_STOPPED;
    ZelMutexUnlock(&pm->mutex);
    if (stopped) return false;
    if (users == nullptr || ZelVector_ZelStringSize(users) == 0) return true;
    return Invite(m, ZelVector_ZelStringAt(users, 0), reason);
}

void UpdateLocalCapabilities(ZelRoomMembership *, const ZelCapabilities *) {}

const ZelRoomMembershipOps kOps = {
    &Create,
    ZEL_REFUSE(Enter),
    ZEL_REFUSE(Leave),
    &Stop,
    &GetId,
    &GetName,
    &Invite,
    &InviteN,
    ZEL_REFUSE(RejectIncoming),
    ZEL_REFUSE(SetPresence),
    ZEL_REFUSE(SetSubject),
    ZEL_REFUSE(SendMessage),
    ZEL_REFUSE(SendMessageAcknowledged),
    ZEL_REFUSE(SendTypingIndication),
    ZEL_REFUSE(AcquireMediaRoute),
    ZEL_REFUSE(StartMedia),
    ZEL_REFUSE(DisableMedia),
    ZEL_REFUSE(GetRemoteIdentities),
    &UpdateLocalCapabilities,
    ZEL_REFUSE(ShowSource),
    ZEL_REFUSE(HideSource),
    ZEL_REFUSE(AutoShowSource),
    ZEL_REFUSE(SetMaxAudioSources),
    ZEL_REFUSE(SelectVideoGenerations),
    ZEL_REFUSE(SetSelfViewPolicy),
    ZEL_REFUSE(SetDynamicViewPolicy),
    ZEL_REFUSE(SetGhostMode),
    ZEL_REFUSE(SetParticipantBlocks),
    ZEL_REFUSE(ControlCamera),
    ZEL_REFUSE(SetDisplayName),
    ZEL_REFUSE(SetIdentities),
    ZEL_REFUSE(SetJoinOptions),
    ZEL_REFUSE(SetProperties),
    ZEL_REFUSE(GetProperties),
    ZEL_REFUSE(SetClearances),
    ZEL_REFUSE(GetUsersByClearance),
    ZEL_REFUSE(KickParticipant),
    ZEL_REFUSE(GetHistory),
    ZEL_REFUSE(GetMessageCursor),
    ZEL_REFUSE(SupportsHistory),
    ZEL_REFUSE(SupportsMessageReceipts),
    ZEL_REFUSE(SupportsMessageCursor),
    ZEL_REFUSE(SetFavorite),
    ZEL_REFUSE(Delete),
};

} // namespace

extern "C" {

ZelPortalMembership *ZelPortalMembershipCreate(const ZelString *roomKey, ZelPortalService *service, ZelAllocator *allocator)
{
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelPortalMembership));
    if (block == nullptr) return nullptr;
    auto *pm = static_cast<ZelPortalMembership *>(block);
    ZelRefCountedConstruct(&pm->header, &Destroy);
    pm->iface.owner = &pm->header;
    pm->iface.ops = &kOps;
    pm->roomListener = nullptr;
    pm->allocator = allocator;
    pm->service = service;
    pm->state = ZEL_PORTALMEMBERSHIPSTATE_NEW;
    pm->entityValid = false;
    pm->ownsEntity = false;
    int built = 0;
    bool ok = ZelMutexConstruct(&pm->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++built &&
              ZelCallbackGateConstruct(&pm->gate, true, allocator) != nullptr && ++built &&
              (roomKey != nullptr ? ZelStringConstructCopy(&pm->roomKey, roomKey)
                                  : ZelStringConstructDefault(&pm->roomKey, allocator)) != nullptr &&
              ++built && ZelPortalEntityConstructDefault(&pm->entity, allocator) != nullptr;
    if (ok) return pm;
    if (built > 2) ZelStringDestruct(&pm->roomKey);
    if (built > 1) ZelCallbackGateDestruct(&pm->gate);
    if (built > 0) ZelMutexDestruct(&pm->mutex);
    ZelAllocatorDeallocate(allocator, pm, sizeof *pm);
    return nullptr;
}

ZelPortalMembership *ZelPortalMembershipFromHandle(ZelRoomMembership *handle) { return Of(handle); }
void ZelPortalMembershipRetain(ZelPortalMembership *membership) { ZelRefCountedRetain(&membership->header); }
void ZelPortalMembershipRelease(ZelPortalMembership *membership) { ZelRefCountedRelease(&membership->header); }

void ZelPortalMembershipServiceStopped_(ZelPortalMembership *membership, ZelBool gone)
{
    ZelMutexLock(&membership->mutex);
    membership->state = ZEL_PORTALMEMBERSHIPSTATE_STOPPED;
    if (gone) membership->service = nullptr;
    ZelMutexUnlock(&membership->mutex);
}

ZelBool ZelPortalMembershipCopyRoomKey_(ZelPortalMembership *membership, ZelString *out)
{
    ZelMutexLock(&membership->mutex);
    const bool ok = ZelStringConstructCopy(out, &membership->roomKey) != nullptr;
    ZelMutexUnlock(&membership->mutex);
    return ok;
}

ZelBool ZelPortalMembershipSetEntity_(ZelPortalMembership *membership, const ZelPortalEntity *entity)
{
    ZelMutexLock(&membership->mutex);
    const bool ok = ZelPortalEntityAssign(&membership->entity, entity) != nullptr;
    membership->ownsEntity = ok;
    ZelMutexUnlock(&membership->mutex);
    return ok;
}

ZelInt ZelPortalMembershipMapCreateResult_(ZelInt result)
{
    switch (result) {
    case 200: return 0;
    case 1006: return 2;
    case 1008: return 5;
    default: return 4;
    }
}

void ZelPortalMembershipCreateRoomResult_(ZelPortalSession *, ZelString *name, ZelString *, ZelPortalEntity *room,
                                          ZelInt result, void *data)
{
    auto *service = static_cast<ZelPortalService *>(data);
    const ZelInt mapped = ZelPortalMembershipMapCreateResult_(result);
    ZelPortalMembership *pm = ZelPortalServiceFindMembership(service, name);
    if (pm == nullptr) return;
    // Out of the map under the name it was created with; a created room comes back under its
    // entity id, a refused one stays out.
    const bool removed = ZelPortalServiceRemoveMembership(service, pm);
    if (result == 200 && room != nullptr) {
        ZelMutexLock(&pm->mutex);
        const bool ok = ZelPortalEntityAssign(&pm->entity, room) != nullptr && ZelStringAssign(&pm->roomKey, &room->id) != nullptr;
        pm->entityValid = ok;
        ZelMutexUnlock(&pm->mutex);
        if (!ok) ZEL_LOG_ERROR(ZelPortalSessionGetLogCategory(), kFile, "Created room %s could not be kept", ZelStringCStr(&room->id));
        if (ok) (void)ZelPortalServiceAddMembership(service, pm);
    }
    if (ZelCallbackGateEnter(&pm->gate)) {
        ZelMutexLock(&pm->mutex);
        ZelRoomMembershipListener *listener = pm->roomListener;
        ZelMutexUnlock(&pm->mutex);
        if (listener != nullptr && (*listener)->RoomCreated != nullptr) (*listener)->RoomCreated(listener, &pm->iface, mapped);
        ZelCallbackGateLeave(&pm->gate);
    }
    if (removed) ZelPortalMembershipRelease(pm);
    ZelPortalMembershipRelease(pm);
}

} // extern "C"
