/*
 * Serves a portal room through the generic room membership interface and ties it to a media
 * session and a conference member. The room calls in through kOps; the session and the member
 * report through two listener tables embedded in the same reference-counted record. Entering goes
 * from NEW through JOINING to WAITING, a join request from the portal builds the session and
 * member (CONNECTING), and the accepted session has the member join (JOINED). Ended media returns
 * to WAITING, a leave to NEW, a stopped service sets STOPPED. Shared pointers are read or retained
 * under the mutex and mostly used after it is released.
 */
#include "Portal/PlugIn/ZelPortalMembership.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "Cncp/PlugIn/ZelCncpConfMembership.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Utils/ZelUri.h"

namespace {

constexpr const char *kFile = "Portal/PlugIn/ZelPortalMembership";

// The handle's owner is set to the record's header at creation, so this cast holds only while the
// header is the first field of ZelPortalMembership. No reference is added.
ZelPortalMembership *Of(ZelRoomMembership *m) { return reinterpret_cast<ZelPortalMembership *>(m->owner); }

// The answer of an operation a portal room does not serve: false, NULL or nothing.
template <class F> struct Refusal;
// Takes the return type and parameters apart from a slot's function pointer type, so that Run has
// exactly the signature the slot wants and needs no cast.
template <class R, class... A> struct Refusal<R (*)(A...)> {
    static R Run(A...)
    {
        // A void slot has nothing to return; for the others R{} gives the zero value, which is
        // false for a flag, NULL for a pointer and 0 for a number.
        if constexpr (!std::is_void_v<R>) return R{};
    }
};
// The slot's type is read from the operations struct itself, so a changed signature there is
// followed here without an edit.
#define ZEL_REFUSE(slot) &Refusal<decltype(ZelRoomMembershipOps::slot)>::Run

ZelInt Cat() { return ZelPortalSessionGetLogCategory(); }

// The media road's parts, taken out of the record (under the mutex) and ended outside it.
struct Road {
    // Both pointers carry the reference that the record held; whoever has the Road must pass it to
    // EndRoad once. Either may be NULL, as when no call was made or only the session could be
    // created.
    ZelSignalingSession *session = nullptr;
    ZelConfMembership *member = nullptr;
};

// The caller holds the mutex, except in Destroy, where no other holder is left. Clearing the
// fields in the same step means that two threads cannot both end the same road, and that late
// reports from the old member no longer match the record.
Road TakeRoad(ZelPortalMembership *pm)
{
    Road r{pm->session, pm->member};
    pm->session = nullptr;
    pm->member = nullptr;
    return r;
}

// Ends the member before the session, because the member was created on top of that session. Each
// gets its closing call first and loses the record's reference after it. Must run without the
// mutex, since the parts can report back into this membership from other threads.
void EndRoad(const Road &r)
{
    if (r.member != nullptr) {
        r.member->ops->Release(r.member);
        ZelConfMembershipUnref(r.member);
    }
    if (r.session != nullptr) {
        r.session->ops->Stop(r.session);
        ZelSignalingSessionRelease(r.session);
    }
}

// Runs when the last reference is dropped, as the function given to ZelRefCountedConstruct. The
// road ends first, while the mutex, the gate and the texts that the listener functions use still
// exist; the gate and the mutex go last, just before the block itself.
void Destroy(ZelRefCounted *header)
{
    auto *pm = reinterpret_cast<ZelPortalMembership *>(header);
    EndRoad(TakeRoad(pm));
    ZelRoomPropertiesDestruct(&pm->properties);
    ZelCsConfDataTablesDestruct(&pm->confData);
    ZelUnordered_ZelString__ZelPortalRoomMemberDestruct(&pm->members);
    ZelStringDestruct(&pm->conferenceName);
    ZelStringDestruct(&pm->participantUri);
    ZelStringDestruct(&pm->conferenceUri);
    ZelStringDestruct(&pm->displayName);
    ZelCapabilitiesDestruct(&pm->localCapabilities);
    ZelPortalEntityDestruct(&pm->entity);
    ZelStringDestruct(&pm->roomKey);
    ZelCallbackGateDestruct(&pm->gate);
    ZelMutexDestruct(&pm->mutex);
    ZelAllocator *a = pm->allocator;
    ZelAllocatorDeallocate(a, pm, sizeof *pm);
}

// The listener is stored before the request is posted because ZelPortalMembershipCreateRoomResult_
// reads it to report the outcome. True means only that the request is on its way; whether the room
// exists is told later through RoomCreated.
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

// Closes the gate first, so that gated reports stop before the membership leaves the service;
// reports sent with gated = false still go through. The reference released at the end is the one
// the service's map held, and it is released only if this call was the one that took the
// membership out. The record may be gone afterwards unless the caller has a reference of its own.
void Stop(ZelRoomMembership *m)
{
    ZelPortalMembership *pm = Of(m);
    (void)ZelCallbackGateClose(&pm->gate);
    ZelMutexLock(&pm->mutex);
    ZelPortalService *service = pm->service;
    ZelMutexUnlock(&pm->mutex);
    if (service != nullptr && ZelPortalServiceRemoveMembership(service, pm)) ZelPortalMembershipRelease(pm);
}

// Both getters return pointers into the record, so they last no longer than the caller's hold on
// the membership. A created room replaces both texts with the portal's values.
const ZelString *GetId(ZelRoomMembership *m) { return &Of(m)->entity.id; }
// The name given to the room is the room key, not the entity's display name.
const ZelString *GetName(ZelRoomMembership *m) { return &Of(m)->roomKey; }

// Works on a copy of the entity id so that the service can be called without the mutex. A stopped
// membership is treated as having no service and answers false, as does a NULL user; the reason
// text is not used.
ZelBool Invite(ZelRoomMembership *m, const ZelString *user, const ZelString *)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    ZelPortalService *service = pm->state != ZEL_PORTALMEMBERSHIPSTATE_STOPPED ? pm->service : nullptr;
    ZelString key;
    const bool copied = ZelStringConstructCopy(&key, &pm->entity.id) != nullptr;
    ZelMutexUnlock(&pm->mutex);
    // Must return before the destruct below, which may only run on a string that was constructed.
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
    // An empty or NULL list has nothing to send and counts as done, but the check above comes
    // first, so a stopped membership answers false even then.
    if (users == nullptr || ZelVector_ZelStringSize(users) == 0) return true;
    return Invite(m, ZelVector_ZelStringAt(users, 0), reason);
}

// The room listener, read under the mutex; NULL when none is set.
ZelRoomMembershipListener *ListenerOf(ZelPortalMembership *pm)
{
    ZelMutexLock(&pm->mutex);
    ZelRoomMembershipListener *l = pm->roomListener;
    ZelMutexUnlock(&pm->mutex);
    return l;
}

// Calls the room listener's slot when there is a listener and the slot; inside the gate when
// `gated` (a closed gate skips the call).
template <class F> void Tell(ZelPortalMembership *pm, bool gated, F call)
{
    // Each successful entry needs its matching leave at the end, so nothing between the two may
    // return early. Ungated reports skip both and reach the room even after Stop has closed the
    // gate.
    if (gated && !ZelCallbackGateEnter(&pm->gate)) return;
    // A listener is a pointer to its operations table, which is why *l is passed as the table and
    // l as the object. The mutex is already released here, so the listener may call back into the
    // membership from inside its slot.
    if (ZelRoomMembershipListener *l = ListenerOf(pm)) call(*l, l);
    if (gated) ZelCallbackGateLeave(&pm->gate);
}

void SetState(ZelPortalMembership *pm, ZelPortalMembershipState state)
{
    ZelMutexLock(&pm->mutex);
    pm->state = state;
    ZelMutexUnlock(&pm->mutex);
}

// The conference's participants are gone with it.
void ClearMembers(ZelPortalMembership *pm)
{
    ZelMutexLock(&pm->mutex);
    if (ZelUnordered_ZelString__ZelPortalRoomMemberSize(&pm->members) != 0) ZelUnordered_ZelString__ZelPortalRoomMemberClear(&pm->members);
    ZelMutexUnlock(&pm->mutex);
}

// Gives NULL once the service is gone. The session is borrowed: no reference is taken, so there is
// nothing for the caller to release.
ZelPortalSession *SessionOf(ZelPortalMembership *pm)
{
    ZelMutexLock(&pm->mutex);
    ZelPortalService *service = pm->service;
    ZelMutexUnlock(&pm->mutex);
    return service != nullptr ? ZelPortalServiceGetSession_(service) : nullptr;
}

// The conference member with a use reference for the caller, or NULL.
ZelConfMembership *MemberOf(ZelPortalMembership *pm, bool joinedOnly = false)
{
    ZelMutexLock(&pm->mutex);
    // With joinedOnly a member that exists but is still connecting is withheld, so callers see the
    // same NULL for "no member" and "not joined yet".
    ZelConfMembership *c = joinedOnly && pm->state != ZEL_PORTALMEMBERSHIPSTATE_JOINED ? nullptr : pm->member;
    // The retain has to happen under the mutex: otherwise another thread could take the road and
    // drop the last reference between the read and the retain. Callers pair it with
    // ZelConfMembershipUnref.
    if (c != nullptr) ZelConfMembershipRetain(c);
    ZelMutexUnlock(&pm->mutex);
    return c;
}

// Accepted only from NEW and with a service. The room is told that it has entered before any media
// exists; the session and member are built later, when the portal sends its join request and
// ZelPortalMembershipJoinRequestFromPortal_ finds this room by the entity id set here.
ZelBool Enter(ZelRoomMembership *m, ZelRoomMembershipListener *listener)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    const ZelPortalMembershipState was = pm->state;
    ZelPortalService *service = pm->service;
    if (was != ZEL_PORTALMEMBERSHIPSTATE_NEW || service == nullptr) {
        ZelMutexUnlock(&pm->mutex);
        // Joining twice is the caller's mistake: refused, never fatal.
        if (was != ZEL_PORTALMEMBERSHIPSTATE_STOPPED)
            ZEL_LOG_ERROR(Cat(), kFile, "Join refused: the membership is not new (state %d)", static_cast<int>(was));
        return false;
    }
    // Set under the same lock as the check above, so of two threads entering at once one sees
    // JOINING and is refused.
    pm->state = ZEL_PORTALMEMBERSHIPSTATE_JOINING;
    pm->roomListener = listener;
    ZelPortalSession *session = ZelPortalServiceGetSession_(service);
    ZelString id;
    const bool copied = ZelStringConstructCopy(&id, &pm->entity.id) != nullptr;
    ZelMutexUnlock(&pm->mutex);
    // The conference manager's requests for this room find this membership.
    if (copied) {
        (void)ZelPortalSessionSetConferenceEntityId_(session, &id);
        ZelStringDestruct(&id);
    }
    (void)ZelPortalSessionAcceptCall(session);
    // WAITING means entered but without media: the room stays here until the portal's join request
    // arrives, and comes back here when a call ends.
    SetState(pm, ZEL_PORTALMEMBERSHIPSTATE_WAITING);
    Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
        if (ops->EnterResult != nullptr) ops->EnterResult(l, &pm->iface, 0);
    });
    // A non-zero gateway mode skips the list of occupants; the enter itself has already been
    // reported.
    if (ZelPortalSessionGetGatewayMode_(session) != 0) return true;
    // The participants known so far (none before the conference's rosters).
    ZelVector_ZelOccupant occupants;
    // The vector belongs to this function and is destructed right after the report, so a listener
    // has to copy what it wants to keep. Failing to build it costs only the report, not the enter.
    if (ZelVector_ZelOccupantConstruct(&occupants, pm->allocator) != nullptr) {
        if (!ZelPortalMembershipAppendOccupants_(pm, &occupants)) ZEL_LOG_WARNING(Cat(), kFile, "Occupants could not all be listed");
        Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            if (ops->OccupantsChanged != nullptr) ops->OccupantsChanged(l, &pm->iface, &occupants, nullptr, nullptr);
        });
        ZelVector_ZelOccupantDestruct(&occupants);
    }
    return true;
}

// From CONNECTING or JOINED the order is: portal session left, state LEAVING, member asked to
// leave, Left reported, state NEW. The member stays in the record; MemberLeaveCompleted takes it
// out when its answer comes, and recognises by LEAVING or NEW that the room itself left and needs
// no MediaDisabled. The answer is false on every path, so the Left slot is what tells the room.
ZelBool Leave(ZelRoomMembership *m)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    const ZelPortalMembershipState was = pm->state;
    ZelMutexUnlock(&pm->mutex);
    if (was == ZEL_PORTALMEMBERSHIPSTATE_STOPPED) return false;
    ZelPortalSession *session = SessionOf(pm);
    // In these three states the portal has an entered call to leave. From NEW, JOINING or LEAVING
    // the code goes straight to the Left report.
    if (was == ZEL_PORTALMEMBERSHIPSTATE_CONNECTING || was == ZEL_PORTALMEMBERSHIPSTATE_JOINED ||
        was == ZEL_PORTALMEMBERSHIPSTATE_WAITING) {
        if (session != nullptr) (void)ZelPortalSessionLeave(session);
        // In WAITING no call is under way, so a member that may still be in the record is not
        // asked to leave.
        ZelConfMembership *member = was != ZEL_PORTALMEMBERSHIPSTATE_WAITING ? MemberOf(pm) : nullptr;
        // LEAVING before the member is asked: its completed leave can come back on the road's
        // thread before the ask returns, and must find the room leaving.
        SetState(pm, ZEL_PORTALMEMBERSHIPSTATE_LEAVING);
        const bool left = member == nullptr || member->ops->Leave(member);
        if (member != nullptr) ZelConfMembershipUnref(member);
        if (!left) {
            // A member that cannot leave leaves the room unusable; the room is not told.
            SetState(pm, ZEL_PORTALMEMBERSHIPSTATE_STOPPED);
            return false;
        }
    }
    Tell(pm, false, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
        if (ops->Left != nullptr) ops->Left(l, &pm->iface, 1);
    });
    // Back to NEW, the one state from which Enter accepts, so the same membership can be entered
    // again.
    SetState(pm, ZEL_PORTALMEMBERSHIPSTATE_NEW);
    return false;
}

// Needs a member but not a completed join, so a source can be requested while the room is still
// connecting. HideSource and AutoShowSource ask for JOINED and answer false before it.
ZelBool ShowSource(ZelRoomMembership *m, const ZelSource *source, const ZelSourceShowParameters *parameters)
{
    ZelPortalMembership *pm = Of(m);
    if (ZelPortalMembershipGetState_(pm) == ZEL_PORTALMEMBERSHIPSTATE_STOPPED) return false;
    ZelConfMembership *c = MemberOf(pm);
    const ZelBool done = c != nullptr && c->ops->ShowSource(c, source, parameters);
    if (c != nullptr) ZelConfMembershipUnref(c);
    return done;
}

ZelBool HideSource(ZelRoomMembership *m, const ZelSource *source)
{
    ZelConfMembership *c = MemberOf(Of(m), true);
    const ZelBool done = c != nullptr && c->ops->HideSource(c, source);
    if (c != nullptr) ZelConfMembershipUnref(c);
    return done;
}

ZelBool AutoShowSource(ZelRoomMembership *m, const ZelSource *source)
{
    ZelConfMembership *c = MemberOf(Of(m), true);
    const ZelBool done = c != nullptr && c->ops->AutoShowSource(c, source);
    if (c != nullptr) ZelConfMembershipUnref(c);
    return done;
}

// Before the join completes the count is stored and answered with true, and MemberJoinCompleted
// passes it on. For example, 5 given in WAITING replaces the initial 3 and reaches the member once
// it has joined. In a joined call the count goes straight to the member and the stored value stays
// as it was.
ZelBool SetMaxAudioSources(ZelRoomMembership *m, ZelUint32 count)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    const ZelPortalMembershipState state = pm->state;
    // The same test decides between storing and forwarding: only JOINED with a member present
    // leaves the stored count alone.
    if (state != ZEL_PORTALMEMBERSHIPSTATE_STOPPED && !(state == ZEL_PORTALMEMBERSHIPSTATE_JOINED && pm->member != nullptr))
        pm->maxAudioSources = count; // for the member once its join completes
    ZelMutexUnlock(&pm->mutex);
    if (state == ZEL_PORTALMEMBERSHIPSTATE_STOPPED) return false;
    ZelConfMembership *c = MemberOf(pm, true);
    // No joined member to ask, so the stored count is all that can be done now, and that is a
    // success.
    if (c == nullptr) return true;
    const ZelBool done = c->ops->SetMaxAudioSources(c, count);
    ZelConfMembershipUnref(c);
    return done;
}

// Follows SetMaxAudioSources, but of all the arguments only c is stored ahead of a join; the rest
// take effect only in a joined call. MemberJoinCompleted sends the stored value with fixed values
// for the others.
ZelBool SelectVideoGenerations(ZelRoomMembership *m, const ZelSourceShowParameters *parameters, ZelUint32 a, ZelBool show,
                               ZelUint32 b, ZelUint32 c, ZelBool flag)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    const ZelPortalMembershipState state = pm->state;
    if (state != ZEL_PORTALMEMBERSHIPSTATE_STOPPED && !(state == ZEL_PORTALMEMBERSHIPSTATE_JOINED && pm->member != nullptr))
        pm->dynamicVideoCount = c;
    ZelMutexUnlock(&pm->mutex);
    if (state == ZEL_PORTALMEMBERSHIPSTATE_STOPPED) return false;
    ZelConfMembership *member = MemberOf(pm, true);
    if (member == nullptr) return true;
    const ZelBool done = member->ops->SelectVideoGenerations(member, parameters, a, show, b, c, flag);
    ZelConfMembershipUnref(member);
    return done;
}

// Nothing is stored for later: without a joined member the answer is false and the policy is lost.
// With one, true means that the member was asked, since its own answer is dropped. Each completed
// join sets the self view policy to 1 again.
ZelBool SetSelfViewPolicy(ZelRoomMembership *m, ZelUint32 policy)
{
    ZelConfMembership *c = MemberOf(Of(m), true);
    if (c == nullptr) return false;
    (void)c->ops->SetSelfViewPolicy(c, policy);
    ZelConfMembershipUnref(c);
    return true;
}

// Same rule as SetSelfViewPolicy, except that a completed join sets no value of its own.
ZelBool SetDynamicViewPolicy(ZelRoomMembership *m, ZelUint32 policy)
{
    ZelConfMembership *c = MemberOf(Of(m), true);
    if (c == nullptr) return false;
    (void)c->ops->SetDynamicViewPolicy(c, policy);
    ZelConfMembershipUnref(c);
    return true;
}

// Changes the text on the present member only, joined or not. The name in the record is left
// alone; it comes from the portal's join request and is what SessionAccepted gives to a new
// member.
ZelBool SetDisplayName(ZelRoomMembership *m, const ZelString *name)
{
    ZelConfMembership *c = MemberOf(Of(m));
    const ZelBool done = c != nullptr && c->ops->SetDisplayText(c, name);
    if (c != nullptr) ZelConfMembershipUnref(c);
    return done;
}

// The favourite's completion: the membership of the entity hears the favourite value it asked
// for and 0 (or 5 when the portal refused).
void FavoriteResult(ZelPortalSession *, ZelPortalEntity *entity, ZelInt result, void *data, bool favorite)
{
    // The callback data is the service, not the membership. Looking the membership up by entity id
    // means that one removed while the request was under way is simply not found, instead of being
    // reached through a stale pointer. The lookup adds a reference, which the end of this function
    // gives back.
    auto *service = static_cast<ZelPortalService *>(data);
    ZelPortalMembership *pm = entity != nullptr ? ZelPortalServiceFindMembership(service, &entity->id) : nullptr;
    if (pm == nullptr) return;
    ZEL_LOG_DEBUG(Cat(), kFile, "Favourite %s of %s: result %d", favorite ? "set" : "cleared", ZelStringCStr(&entity->id),
                  static_cast<int>(result));
    // The portal answers 200 when it kept the change; anything else it did not allow.
    const ZelInt answered = result == 200 ? 0 : 5;
    Tell(pm, false, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
        if (ops->FavoriteResult != nullptr) ops->FavoriteResult(l, &pm->iface, favorite, answered);
    });
    ZelPortalMembershipRelease(pm);
}
// The portal's callback does not say which of the two requests it answers, so each request has its
// own function to supply the flag.
void FavoriteAdded(ZelPortalSession *s, ZelPortalEntity *e, ZelInt r, void *d) { FavoriteResult(s, e, r, d, true); }
void FavoriteRemoved(ZelPortalSession *s, ZelPortalEntity *e, ZelInt r, void *d) { FavoriteResult(s, e, r, d, false); }

// The entity is copied under the mutex so that the portal session can be called without it. The
// favourite's outcome comes later, through FavoriteResult.
ZelBool SetFavorite(ZelRoomMembership *m, ZelBool favorite)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    const bool stopped = pm->state == ZEL_PORTALMEMBERSHIPSTATE_STOPPED || pm->service == nullptr;
    ZelPortalEntity entity;
    // Stays false when the membership is stopped, so the entity is destructed below only where it
    // was really constructed.
    const bool copied = !stopped && ZelPortalEntityConstructCopy(&entity, &pm->entity) != nullptr;
    ZelPortalSession *session = !stopped ? ZelPortalServiceGetSession_(pm->service) : nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (!copied) return false;
    const ZelBool posted = favorite ? ZelPortalSessionAddToMyContacts(session, &entity, &FavoriteAdded)
                                    : ZelPortalSessionRemoveFromMyContacts(session, &entity, &FavoriteRemoved);
    ZelPortalEntityDestruct(&entity);
    (void)posted;
    return true;
}

// Only a deleted room is reported: it leaves the service's map and the room hears Deleted.
void DeleteResult(ZelPortalSession *, ZelPortalEntity *entity, ZelInt result, void *data)
{
    if (result != 200 || entity == nullptr) return;
    auto *service = static_cast<ZelPortalService *>(data);
    ZelPortalMembership *pm = ZelPortalServiceFindMembership(service, &entity->id);
    if (pm == nullptr) return;
    // Taken out before the room is told, so the service no longer lists the room when DeleteResult
    // is called. A false answer means that someone else, such as Stop, removed it first.
    const bool removed = ZelPortalServiceRemoveMembership(service, pm);
    Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
        if (ops->DeleteResult != nullptr) ops->DeleteResult(l, &pm->iface, 0);
    });
    // Two references can be due here: the map's, only if this call removed the membership, and the
    // one that the lookup added, in every case.
    if (removed) ZelPortalMembershipRelease(pm);
    ZelPortalMembershipRelease(pm);
}

// Asks only for a service and does not look at the state, unlike SetFavorite. True means that the
// request was posted; the room is told through DeleteResult.
ZelBool Delete(ZelRoomMembership *m)
{
    ZelPortalMembership *pm = Of(m);
    ZelMutexLock(&pm->mutex);
    ZelPortalEntity entity;
    const bool copied = pm->service != nullptr && ZelPortalEntityConstructCopy(&entity, &pm->entity) != nullptr;
    ZelPortalSession *session = pm->service != nullptr ? ZelPortalServiceGetSession_(pm->service) : nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (!copied) return false;
    const ZelBool posted = ZelPortalSessionDeleteRoom(session, &entity, &DeleteResult);
    ZelPortalEntityDestruct(&entity);
    return posted;
}

// ---------------------------------------------------------------------------------------------
// The media router session's listener.

ZelPortalMembership *OfSessionListener(ZelSignalingSessionListener *l)
{
    // The session knows the membership only by the address of its sessionListener field, passed to
    // Initiate. Subtracting the field's offset gives the record: a listener at address 1040 with
    // the field at offset 40 belongs to a record at 1000. A listener that is not embedded this way
    // must never be passed in.
    return reinterpret_cast<ZelPortalMembership *>(reinterpret_cast<char *>(l) - offsetof(ZelPortalMembership, sessionListener));
}

// The session's remote capabilities to the room (slot 13), inside the gate.
void TellRemoteCapabilities(ZelPortalMembership *pm, ZelSignalingSession *session)
{
    // The capabilities live on this stack frame and are destructed after the report, so the
    // listener may use them only during the call. If they cannot be built or read, the room hears
    // nothing.
    ZelCapabilities caps;
    if (ZelCapabilitiesConstruct(&caps, pm->allocator) == nullptr) return;
    if (session->ops->GetRemoteCapabilities(session, &caps)) {
        Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            if (ops->RemoteCapabilities != nullptr) ops->RemoteCapabilities(l, &pm->iface, &caps);
        });
    }
    ZelCapabilitiesDestruct(&caps);
}

// Second stage of the join that ZelPortalMembershipJoinRequestFromPortal_ began: only an accepted
// session lets the conference member join. The member gets its display text before Join, so that
// it has the name when it joins.
void SessionAccepted(ZelSignalingSessionListener *l, ZelSignalingSession *session)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    ZEL_LOG_DEBUG(Cat(), kFile, "Session accepted");
    TellRemoteCapabilities(pm, session);
    ZelMutexLock(&pm->mutex);
    ZelConfMembership *c = pm->member;
    if (c != nullptr) ZelConfMembershipRetain(c);
    ZelString name;
    const bool named = ZelStringConstructCopy(&name, &pm->displayName) != nullptr;
    ZelMutexUnlock(&pm->mutex);
    // There is no member when none could be created or when the road has been taken out since. The
    // name may still have been copied and has to be destructed on this path too.
    if (c == nullptr) {
        if (named) ZelStringDestruct(&name);
        return;
    }
    if (named) {
        (void)c->ops->SetDisplayText(c, &name);
        ZelStringDestruct(&name);
    }
    // From here on the member reports through kMemberListenerOps; MemberJoinCompleted makes the
    // room JOINED.
    if (!c->ops->Join(c, &pm->memberListener)) ZEL_LOG_ERROR(Cat(), kFile, "The conference member could not join");
    ZelConfMembershipUnref(c);
}

// The room stays entered and returns to WAITING, ready for another join request. The room's
// listener is not called here. The gate is entered by hand because the whole clean-up, not just a
// listener call, has to be skipped once it is closed; the session then stays in the record until
// the road is taken.
void SessionTerminated(ZelSignalingSessionListener *l, ZelSignalingSession *session, ZelInt reason)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    ZEL_LOG_DEBUG(Cat(), kFile, "Session terminated reason=%d", static_cast<int>(reason));
    if (!ZelCallbackGateEnter(&pm->gate)) return;
    if (ZelPortalSession *s = SessionOf(pm)) (void)ZelPortalSessionLeave(s);
    ZelMutexLock(&pm->mutex);
    pm->state = ZEL_PORTALMEMBERSHIPSTATE_WAITING;
    // Only the session the record still holds is released. One that a newer join has replaced was
    // already released by EndRoad, and a second release would take away a reference that is not
    // ours.
    ZelSignalingSession *held = pm->session == session ? pm->session : nullptr;
    if (held != nullptr) pm->session = nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (held != nullptr) ZelSignalingSessionRelease(held);
    ClearMembers(pm);
    ZelCallbackGateLeave(&pm->gate);
}

// Ends the Terminate asked for by the portal's leave request, without touching the state. If
// SessionTerminated has already dropped the same session, the field is NULL and nothing is
// released twice.
void SessionTerminateCompleted(ZelSignalingSessionListener *l, ZelSignalingSession *session)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    ZEL_LOG_DEBUG(Cat(), kFile, "Session terminate completed");
    ZelMutexLock(&pm->mutex);
    ZelSignalingSession *held = pm->session == session ? pm->session : nullptr;
    if (held != nullptr) pm->session = nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (held != nullptr) ZelSignalingSessionRelease(held);
}

// Ignored in WAITING, where the room has no call to update. An offer is announced to the room
// before it is accepted, and it is accepted even if the announcement could not be built or nobody
// listens.
void RemoteUpdated(ZelSignalingSessionListener *l, ZelSignalingSession *session, ZelBool offer)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    if (ZelPortalMembershipGetState_(pm) == ZEL_PORTALMEMBERSHIPSTATE_WAITING) return;
    TellRemoteCapabilities(pm, session);
    if (!offer) return;
    ZelCapabilities caps;
    if (ZelCapabilitiesConstruct(&caps, pm->allocator) != nullptr) {
        (void)session->ops->GetRemoteCapabilities(session, &caps);
        Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *listener) {
            if (ops->RemoteUpdatePending != nullptr) ops->RemoteUpdatePending(listener, &pm->iface, &caps);
        });
        ZelCapabilitiesDestruct(&caps);
    }
    (void)session->ops->AcceptUpdate(session, true);
}

void UpdateCompleted(ZelSignalingSessionListener *l, ZelSignalingSession *session, ZelBool)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    if (ZelPortalMembershipGetState_(pm) == ZEL_PORTALMEMBERSHIPSTATE_WAITING) return;
    TellRemoteCapabilities(pm, session);
}

void SourceShowRequested(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id, const ZelSourceShowParameters *p)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *listener) {
        if (ops->SourceShowRequested != nullptr) ops->SourceShowRequested(listener, &pm->iface, id, p);
    });
}

void SourceHideRequested(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *listener) {
        if (ops->SourceHideRequested != nullptr) ops->SourceHideRequested(listener, &pm->iface, id);
    });
}

void GenericCommandReceived(ZelSignalingSessionListener *l, ZelSignalingSession *, const char *protocol, const char *content,
                            ZelSizeT length)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *listener) {
        if (ops->GenericCommandReceived != nullptr) ops->GenericCommandReceived(listener, &pm->iface, protocol, content, length);
    });
}

void PeerAlive(ZelSignalingSessionListener *l, ZelSignalingSession *)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *listener) {
        // One sign of life from the session serves both slots; the conference member's own,
        // MemberAlive, does nothing.
        if (ops->PeerAlive != nullptr) ops->PeerAlive(listener, &pm->iface);
        if (ops->MembershipAlive != nullptr) ops->MembershipAlive(listener, &pm->iface);
    });
}

ZelInt64 GetRefreshPeriod(ZelSignalingSessionListener *l, ZelSignalingSession *)
{
    ZelPortalMembership *pm = OfSessionListener(l);
    // This largest value is the answer when the gate is closed, there is no listener or the slot
    // is empty, so the session gets a defined period in each case.
    ZelInt64 period = std::numeric_limits<ZelInt64>::max();
    Tell(pm, true, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *listener) {
        if (ops->GetSessionTimeout != nullptr) period = ops->GetSessionTimeout(listener, &pm->iface);
    });
    return period;
}

// Filled by position, so the order must follow the fields of the struct. SessionAccepted,
// SessionTerminateCompleted and PeerAlive share one signature, as do RemoteUpdated and
// UpdateCompleted, so swapping them would compile without a word.
const ZelSignalingSessionListenerOps kSessionListenerOps = {
    &SessionAccepted,     &SessionTerminated,   &SessionTerminateCompleted, &RemoteUpdated, &UpdateCompleted,
    &SourceShowRequested, &SourceHideRequested, &GenericCommandReceived,    &PeerAlive,     &GetRefreshPeriod,
};

// ---------------------------------------------------------------------------------------------
// The conference member's listener.

ZelPortalMembership *OfMemberListener(ZelConfMembershipListener *l)
{
    // Same arithmetic as OfSessionListener, for the address that SessionAccepted passes to Join.
    return reinterpret_cast<ZelPortalMembership *>(reinterpret_cast<char *>(l) - offsetof(ZelPortalMembership, memberListener));
}

// Whether the member reporting is still the room's: a new join takes the earlier road's member
// out before it lets it go, and what that member still reports must not move the new call.
bool IsRoomsMember(ZelPortalMembership *pm, ZelConfMembership *member)
{
    ZelMutexLock(&pm->mutex);
    // The NULL test matters: with no member in the record, a NULL argument would otherwise compare
    // equal and pass as the room's own.
    const bool current = member != nullptr && pm->member == member;
    ZelMutexUnlock(&pm->mutex);
    return current;
}

void MemberJoinCompleted(ZelConfMembershipListener *l, ZelConfMembership *member, ZelInt result)
{
    ZelPortalMembership *pm = OfMemberListener(l);
    ZEL_LOG_DEBUG(Cat(), kFile, "Join conference completed, result=%d:%d", static_cast<int>(result),
                  static_cast<int>(ZelPortalMembershipMapJoinResult_(result)));
    if (!IsRoomsMember(pm, member)) return;
    // Reported before the state becomes JOINED. A listener that sets the audio count or video
    // generations inside this call therefore still has them stored, and they are read just below;
    // the other way round, they would go to the member at once and then be overwritten by the
    // older stored values.
    Tell(pm, false, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *listener) {
        if (ops->MediaConnected != nullptr) ops->MediaConnected(listener, &pm->iface);
    });
    ZelMutexLock(&pm->mutex);
    pm->state = ZEL_PORTALMEMBERSHIPSTATE_JOINED;
    // Read under the lock that sets JOINED, so a setter on another thread either stores its value
    // in time to be read here or finds the room joined and asks the member itself.
    const ZelUint32 audio = pm->maxAudioSources, video = pm->dynamicVideoCount;
    ZelConfMembership *c = pm->member;
    if (c != nullptr) ZelConfMembershipRetain(c);
    ZelMutexUnlock(&pm->mutex);
    // The mutex was free during the report, so the member may have been taken out meanwhile; then
    // there is nobody to configure.
    if (c == nullptr) return;
    (void)c->ops->SetSelfViewPolicy(c, 1);
    (void)c->ops->SetMaxAudioSources(c, audio);
    (void)c->ops->SelectVideoGenerations(c, nullptr, 0, true, 0, video, true);
    ZelConfMembershipUnref(c);
}

void MemberLeaveCompleted(ZelConfMembershipListener *l, ZelConfMembership *member)
{
    ZelPortalMembership *pm = OfMemberListener(l);
    // The member reports a finished leave, acknowledged or not, the same way.
    ZEL_LOG_DEBUG(Cat(), kFile, "Leave conference completed, acked=%d", 1);
    ZelMutexLock(&pm->mutex);
    // A member the room has already replaced is not the room's any more. When the room itself
    // left, it has told its listener and is NEW (or about to be): the member's answer only lets
    // the member go, or a late answer would turn a left room into a waiting one that refuses the
    // next join.
    const bool current = pm->member == member;
    // Decided once, before the listener is called, and used for both steps below, since the state
    // may change while the mutex is free.
    const bool roomLeft = pm->state == ZEL_PORTALMEMBERSHIPSTATE_LEAVING || pm->state == ZEL_PORTALMEMBERSHIPSTATE_NEW;
    ZelMutexUnlock(&pm->mutex);
    if (!current) return;
    if (!roomLeft) {
        Tell(pm, false, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *listener) {
            if (ops->MediaDisabled != nullptr) ops->MediaDisabled(listener, &pm->iface, 0);
        });
    }
    ZelMutexLock(&pm->mutex);
    if (!roomLeft) pm->state = ZEL_PORTALMEMBERSHIPSTATE_WAITING;
    // Compared again because a new join request may have put another member in place during the
    // report. Only the reporting member is taken out; its release happens after the mutex is
    // freed.
    ZelConfMembership *c = pm->member == member ? member : nullptr;
    if (c != nullptr) pm->member = nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (c != nullptr) {
        c->ops->Release(c);
        ZelConfMembershipUnref(c);
    }
    ClearMembers(pm);
}

// Here the conference ended the membership, not the room. The portal session is left, the room
// returns to WAITING and hears the mapped reason, and only then is the member let go.
void MemberTerminated(ZelConfMembershipListener *l, ZelConfMembership *member, ZelInt reason)
{
    ZelPortalMembership *pm = OfMemberListener(l);
    const ZelInt mapped = ZelPortalMembershipMapTerminateReason_(reason);
    ZEL_LOG_DEBUG(Cat(), kFile, "Conference terminated, reason=%d:%d", static_cast<int>(reason), static_cast<int>(mapped));
    if (ListenerOf(pm) == nullptr || !IsRoomsMember(pm, member)) return;
    if (ZelPortalSession *s = SessionOf(pm)) (void)ZelPortalSessionLeave(s);
    // Set before the report: a listener that answers MediaDisabled with Leave then finds WAITING,
    // so the terminated member is not asked to leave.
    SetState(pm, ZEL_PORTALMEMBERSHIPSTATE_WAITING);
    Tell(pm, false, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *listener) {
        if (ops->MediaDisabled != nullptr) ops->MediaDisabled(listener, &pm->iface, mapped);
    });
    ZelMutexLock(&pm->mutex);
    // The listener has run since the first check, so the member is compared once more before its
    // reference is dropped.
    ZelConfMembership *c = pm->member == member ? member : nullptr;
    if (c != nullptr) pm->member = nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (c != nullptr) {
        c->ops->Release(c);
        ZelConfMembershipUnref(c);
    }
    ClearMembers(pm);
}

void MemberGenericData(ZelConfMembershipListener *l, ZelConfMembership *, const void *data)
{
    // The slot passes untyped pointers, so this cast relies on the member sending a
    // ZelConfMembershipGenericData. A NULL is dropped here.
    const auto *d = static_cast<const ZelConfMembershipGenericData *>(data);
    if (d != nullptr) ZelPortalMembershipGenericData_(OfMemberListener(l), d->source, d->protocol, d->content);
}

void MemberRoster(ZelConfMembershipListener *l, ZelConfMembership *, const void *list)
{
    ZelPortalMembershipParticipantList_(OfMemberListener(l), static_cast<const ZelVector_ZelMemberInfo *>(list));
}
void MemberRosterChanges(ZelConfMembershipListener *l, ZelConfMembership *, const void *joined, const void *updated, const void *left)
{
    ZelPortalMembershipParticipantChanges_(OfMemberListener(l), static_cast<const ZelVector_ZelMemberInfo *>(joined),
                                           static_cast<const ZelVector_ZelMemberInfo *>(updated), static_cast<const ZelVector_ZelString *>(left));
}
void MemberSelected(ZelConfMembershipListener *l, ZelConfMembership *, const void *first, const void *count)
{
    // The last argument is a number carried in a pointer, not an address: a pointer value of 3
    // means a count of 3. It must never be dereferenced.
    ZelPortalMembershipSelectedParticipants_(OfMemberListener(l), static_cast<const ZelString *>(first),
                                             static_cast<ZelSizeT>(reinterpret_cast<std::uintptr_t>(count)));
}
// Fills two slots whose reports do not concern the room, so that the table has no NULL entry.
void MemberIgnore1(ZelConfMembershipListener *, ZelConfMembership *, const void *) {}
void MemberAlive(ZelConfMembershipListener *, ZelConfMembership *) {}

// Positional like kSessionListenerOps. MemberRoster, MemberIgnore1 and MemberGenericData have the
// same signature, and their untyped data would be cast to the wrong type if the order were
// changed.
const ZelConfMembershipListenerOps kMemberListenerOps = {
    &MemberJoinCompleted, &MemberLeaveCompleted, &MemberTerminated, &MemberRoster,      &MemberRosterChanges,
    &MemberSelected,      &MemberIgnore1,        &MemberIgnore1,    &MemberGenericData, &MemberAlive,
};

// Leaves the record's localCapabilities as they are; those are what a new session is given before
// it is initiated.
void UpdateLocalCapabilities(ZelRoomMembership *, const ZelCapabilities *) {}

// Positional as well: a slot added in the middle of the struct needs its entry at the same place
// here. Operations that a portal room does not serve get a refusal instead of NULL, so each slot
// listed can be called.
const ZelRoomMembershipOps kOps = {
    &Create,
    &Enter,
    &Leave,
    &Stop,
    &GetId,
    &GetName,
    &Invite,
    &InviteN,
    ZEL_REFUSE(RejectIncoming),
    ZEL_REFUSE(SetPresence),
    ZEL_REFUSE(SetSubject),
    &ZelPortalMembershipSendMessage_,
    ZEL_REFUSE(SendMessageAcknowledged),
    ZEL_REFUSE(SendTypingIndication),
    ZEL_REFUSE(AcquireMediaRoute),
    ZEL_REFUSE(StartMedia),
    ZEL_REFUSE(DisableMedia),
    ZEL_REFUSE(GetRemoteIdentities),
    &UpdateLocalCapabilities,
    &ShowSource,
    &HideSource,
    &AutoShowSource,
    &SetMaxAudioSources,
    &SelectVideoGenerations,
    &SetSelfViewPolicy,
    &SetDynamicViewPolicy,
    ZEL_REFUSE(SetGhostMode),
    ZEL_REFUSE(SetParticipantBlocks),
    ZEL_REFUSE(ControlCamera),
    &SetDisplayName,
    ZEL_REFUSE(SetIdentities),
    ZEL_REFUSE(SetJoinOptions),
    &ZelPortalMembershipSetProperties_,
    &ZelPortalMembershipGetProperties_,
    ZEL_REFUSE(SetClearances),
    ZEL_REFUSE(GetUsersByClearance),
    ZEL_REFUSE(KickParticipant),
    ZEL_REFUSE(GetHistory),
    ZEL_REFUSE(GetMessageCursor),
    ZEL_REFUSE(SupportsHistory),
    ZEL_REFUSE(SupportsMessageReceipts),
    ZEL_REFUSE(SupportsMessageCursor),
    &SetFavorite,
    &Delete,
};

} // namespace

extern "C" {

// Returns NULL if the block or one of its parts cannot be had, with everything built so far
// undone. The plain fields are set before anything that can fail. The service pointer is stored
// without a reference; ZelPortalMembershipServiceStopped_ clears it when the service goes away.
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
    pm->session = nullptr;
    // These two fields hold the tables, and the addresses of the fields themselves serve as the
    // listeners given to the session and the member.
    pm->sessionListener = &kSessionListenerOps;
    pm->member = nullptr;
    pm->memberListener = &kMemberListenerOps;
    // This and the video count below are what the first join sends to the member, unless the room
    // sets others before it.
    pm->maxAudioSources = 3;
    pm->dynamicVideoCount = 96;
    pm->messageSequence = 0;
    pm->setPropertiesCallback = nullptr;
    pm->setPropertiesData = nullptr;
    pm->getPropertiesCallback = nullptr;
    pm->getPropertiesData = nullptr;
    // Counts the finished parts in order: mutex 1, gate 2, room key 3, entity 4, capabilities 5,
    // members 6, conference data 7. The properties come last and are not counted, since no later
    // step can fail after them. The increment is never zero, so it does not break the chain of
    // conditions.
    int built = 0;
    // Recursive, so a thread that already holds the mutex can take it again, for instance if an
    // answer reached it while Create still held the lock.
    bool ok = ZelMutexConstruct(&pm->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++built &&
              ZelCallbackGateConstruct(&pm->gate, true, allocator) != nullptr && ++built &&
              (roomKey != nullptr ? ZelStringConstructCopy(&pm->roomKey, roomKey)
                                  : ZelStringConstructDefault(&pm->roomKey, allocator)) != nullptr &&
              ++built && ZelPortalEntityConstructDefault(&pm->entity, allocator) != nullptr && ++built &&
              ZelCapabilitiesConstruct(&pm->localCapabilities, allocator) != nullptr && ++built &&
              ZelUnordered_ZelString__ZelPortalRoomMemberConstruct(&pm->members, &ZelStringHash, 8, allocator, allocator) != nullptr &&
              ++built && ZelCsConfDataTablesConstruct(&pm->confData) != nullptr && ++built &&
              ZelRoomPropertiesConstruct(&pm->properties, allocator) != nullptr;
    if (ok) {
        // Empty texts take no memory.
        ZelStringConstructDefault(&pm->displayName, allocator);
        ZelStringConstructDefault(&pm->conferenceUri, allocator);
        ZelStringConstructDefault(&pm->participantUri, allocator);
        ZelStringConstructDefault(&pm->conferenceName, allocator);
        return pm;
    }
    // Undoes the finished parts from last to first. If the entity fails, built is 3, so the room
    // key, the gate and the mutex are destructed and the other parts, never constructed, are left
    // alone. A new part needs its place both in the chain and here, with the limits renumbered.
    if (built > 6) ZelCsConfDataTablesDestruct(&pm->confData);
    if (built > 5) ZelUnordered_ZelString__ZelPortalRoomMemberDestruct(&pm->members);
    if (built > 4) ZelCapabilitiesDestruct(&pm->localCapabilities);
    if (built > 3) ZelPortalEntityDestruct(&pm->entity);
    if (built > 2) ZelStringDestruct(&pm->roomKey);
    if (built > 1) ZelCallbackGateDestruct(&pm->gate);
    if (built > 0) ZelMutexDestruct(&pm->mutex);
    ZelAllocatorDeallocate(allocator, pm, sizeof *pm);
    return nullptr;
}

// Borrowed: a caller that wants to keep the membership has to retain it.
ZelPortalMembership *ZelPortalMembershipFromHandle(ZelRoomMembership *handle) { return Of(handle); }
void ZelPortalMembershipRetain(ZelPortalMembership *membership) { ZelRefCountedRetain(&membership->header); }
void ZelPortalMembershipRelease(ZelPortalMembership *membership) { ZelRefCountedRelease(&membership->header); }

// A snapshot that may be out of date on return. Code that must act on the state, as Enter does,
// has to check and change it under one lock.
ZelPortalMembershipState ZelPortalMembershipGetState_(ZelPortalMembership *membership)
{
    ZelMutexLock(&membership->mutex);
    const ZelPortalMembershipState state = membership->state;
    ZelMutexUnlock(&membership->mutex);
    return state;
}

// The result is the index into the table: 1 gives 2, 6 gives 10 and 7 gives 9. Anything outside 0
// to 7, negative values included, gives 10. The limit has to grow with the table.
ZelInt ZelPortalMembershipMapJoinResult_(ZelInt result)
{
    static constexpr ZelInt kMapped[] = {0, 2, 3, 4, 5, 6, 10, 9};
    return result >= 0 && result <= 7 ? kMapped[result] : 10;
}

// Works like the join table: 0 gives 1, 1 gives 8 and 6 gives 7, while -1 or 7 falls outside and
// gives 8. MemberTerminated passes the value to the room with MediaDisabled.
ZelInt ZelPortalMembershipMapTerminateReason_(ZelInt reason)
{
    static constexpr ZelInt kMapped[] = {1, 8, 3, 4, 5, 6, 7};
    return reason >= 0 && reason <= 6 ? kMapped[reason] : 8;
}

// Ringing changes nothing in the membership; the media road starts with the join request.
void ZelPortalMembershipRing_(ZelPortalSession *, const char *, ZelUint, ZelBool, void *) {}

// Builds the media road in three stages: under the mutex the old road is taken out and the new
// call's texts are stored, without it the connector, session and member are made, and under it
// again they are put into the record. The room is found by the conference entity id that Enter or
// a created room set on the session.
ZelBool ZelPortalMembershipJoinRequestFromPortal_(ZelPortalSession *session, const ZelUri *conference,
                                                  ZelPortalSessionJoinEventPayload *payload, const ZelUri *participant,
                                                  const ZelString *displayName, ZelBool, void *data)
{
    auto *service = static_cast<ZelPortalService *>(data);
    ZEL_LOG_DEBUG(Cat(), kFile, "TesmoManager JoinRequest recieved");
    ZelString key;
    if (ZelStringConstructDefault(&key, service->allocator) == nullptr) return false;
    (void)ZelPortalSessionCopyConferenceEntityId_(session, &key);
    ZelPortalMembership *pm = ZelPortalServiceFindMembership(service, &key);
    ZelStringDestruct(&key);
    // No membership under that id leaves nothing to do here, and the request is still answered
    // with true.
    if (pm == nullptr) return true;
    ZelMutexLock(&pm->mutex);
    // A road of an earlier join goes first.
    const Road old = TakeRoad(pm);
    // A missing payload or display name is not an error: the text of an earlier call then stays in
    // place. The && chain stops at the first text that cannot be stored, and the join then fails
    // with 2.
    const bool kept = ZelUriToString(conference, &pm->conferenceUri, true) != nullptr &&
                      (payload == nullptr || ZelStringAssign(&pm->conferenceName, &payload->conferenceId) != nullptr) &&
                      ZelUriToString(participant, &pm->participantUri, true) != nullptr &&
                      (displayName == nullptr || ZelStringAssign(&pm->displayName, displayName) != nullptr);
    // Raw until constructed. Each flag below stands for one string and implies the one before it,
    // so the three destructs further down touch only what was built.
    ZelString remote, name, shown;
    const bool copied = kept && ZelStringConstructCopy(&remote, &pm->conferenceUri) != nullptr;
    const bool named = copied && ZelStringConstructCopy(&name, &pm->conferenceName) != nullptr;
    const bool titled = named && ZelStringConstructCopy(&shown, &pm->displayName) != nullptr;
    ZelMutexUnlock(&pm->mutex);
    // Only after the unlock, and with the record's member already cleared, so what the old member
    // still reports fails the IsRoomsMember check.
    EndRoad(old);
    // The connector, session and member are made outside the mutex: their threads report into
    // this membership under it.
    ZelInt failure = 0;
    ZelSignalingSession *s = nullptr;
    ZelConfMembership *member = nullptr;
    if (!titled || !ZelPortalServiceStartMrspConnector(service, participant)) {
        // The room gets this number through MediaEnableFailed: 2 when the texts or the connector
        // failed, 3 when no session could be created.
        failure = 2;
    } else {
        ZelSignalingService *handle = &service->serviceInterface;
        s = handle->ops->CreateSession(handle, ZelStringCStr(&remote), conference, nullptr);
        if (s == nullptr) {
            failure = 3;
        } else {
            s->ops->SetLocalDisplayText(s, &shown);
            auto *cncp = static_cast<ZelCncpClientMember *>(
                handle->ops->CreateConferenceMember(handle, s, nullptr, nullptr, const_cast<char *>(ZelStringCStr(&name)), nullptr));
            if (cncp != nullptr) {
                member = ZelCncpConfMembershipConstruct(cncp, pm->allocator);
                // Gives back this function's own reference, whether or not the wrapping succeeded.
                ZelCncpClientMemberRelease(cncp);
            }
            if (member == nullptr) ZEL_LOG_ERROR(Cat(), kFile, "No conference member for %s", ZelStringCStr(&name));
        }
    }
    if (titled) ZelStringDestruct(&shown);
    if (named) ZelStringDestruct(&name);
    if (copied) ZelStringDestruct(&remote);
    ZelMutexLock(&pm->mutex);
    // A failure returns the room to WAITING, so the portal can ask again without a new enter.
    pm->state = failure != 0 ? ZEL_PORTALMEMBERSHIPSTATE_WAITING : ZEL_PORTALMEMBERSHIPSTATE_CONNECTING;
    // State, session and member go in under one lock and before Initiate, because SessionAccepted
    // looks for the member in the record and may run as soon as the session is started.
    pm->session = s;
    pm->member = member;
    ZelMutexUnlock(&pm->mutex);
    if (s != nullptr) {
        // The capabilities have to be set before the session is initiated on the next line.
        s->ops->SetLocalCapabilities(s, &pm->localCapabilities);
        if (!s->ops->Initiate(s, &pm->sessionListener)) ZEL_LOG_ERROR(Cat(), kFile, "The media session could not be initiated");
    }
    if (failure != 0) {
        Tell(pm, false, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            if (ops->MediaEnableFailed != nullptr) ops->MediaEnableFailed(l, &pm->iface, failure);
        });
    }
    ZelPortalMembershipRelease(pm);
    return failure == 0;
}

// The portal ends the call while the room stays entered, hence WAITING. Session and member are
// only asked to finish; they remain in the record until SessionTerminateCompleted and
// MemberLeaveCompleted take them out.
void ZelPortalMembershipLeaveRequestFromPortal_(ZelPortalSession *session, ZelInt, void *data)
{
    auto *service = static_cast<ZelPortalService *>(data);
    ZEL_LOG_DEBUG(Cat(), kFile, "TesmoManager LeaveRequest recieved");
    ZelString key;
    if (ZelStringConstructDefault(&key, service->allocator) == nullptr) return;
    (void)ZelPortalSessionCopyConferenceEntityId_(session, &key);
    ZelPortalMembership *pm = ZelPortalServiceFindMembership(service, &key);
    ZelStringDestruct(&key);
    if (pm == nullptr) return;
    ZelMutexLock(&pm->mutex);
    pm->state = ZEL_PORTALMEMBERSHIPSTATE_WAITING;
    ZelConfMembership *member = pm->member;
    // Retained because those completions can run on another thread and drop the record's
    // references while the calls below are still using the objects.
    if (member != nullptr) ZelConfMembershipRetain(member);
    ZelSignalingSession *s = pm->session;
    if (s != nullptr) ZelSignalingSessionRetain(s);
    ZelMutexUnlock(&pm->mutex);
    if (member != nullptr) {
        (void)member->ops->Leave(member);
        ZelConfMembershipUnref(member);
    }
    if (s != nullptr) {
        (void)s->ops->Terminate(s);
        ZelSignalingSessionRelease(s);
    }
    Tell(pm, false, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
        if (ops->MediaDisabled != nullptr) ops->MediaDisabled(l, &pm->iface, 2);
    });
    ZelPortalMembershipRelease(pm);
}

// With gone set the pointer is cleared as well, so later calls find no service instead of a dead
// one. The room's listener is not called.
void ZelPortalMembershipServiceStopped_(ZelPortalMembership *membership, ZelBool gone)
{
    ZelMutexLock(&membership->mutex);
    membership->state = ZEL_PORTALMEMBERSHIPSTATE_STOPPED;
    if (gone) membership->service = nullptr;
    // The media road ends with the service: its session and member live on the service's connector.
    const Road road = TakeRoad(membership);
    ZelMutexUnlock(&membership->mutex);
    EndRoad(road);
}

// Constructs out, so it must be raw memory, and after false there is nothing to destruct. A copy
// is given because a created room changes the key.
ZelBool ZelPortalMembershipCopyRoomKey_(ZelPortalMembership *membership, ZelString *out)
{
    ZelMutexLock(&membership->mutex);
    const bool ok = ZelStringConstructCopy(out, &membership->roomKey) != nullptr;
    ZelMutexUnlock(&membership->mutex);
    return ok;
}

// Changes the entity but not the room key, so the key the service knows the membership by stays
// the same. The flag records whether the assignment worked.
ZelBool ZelPortalMembershipSetEntity_(ZelPortalMembership *membership, const ZelPortalEntity *entity)
{
    ZelMutexLock(&membership->mutex);
    const bool ok = ZelPortalEntityAssign(&membership->entity, entity) != nullptr;
    membership->ownsEntity = ok;
    ZelMutexUnlock(&membership->mutex);
    return ok;
}

// 200 becomes 0, 1006 becomes 2 and 1008 becomes 5; any other code, for example 500, becomes 4.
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
    // Found by the name in the portal's answer. The lookup's reference, and the map's if the
    // removal below succeeds, keep the record alive until the end, even if the room stays out of
    // the map.
    ZelPortalMembership *pm = ZelPortalServiceFindMembership(service, name);
    if (pm == nullptr) return;
    // Out of the map under the name it was created with; a created room comes back under its
    // entity id, a refused one stays out.
    const bool removed = ZelPortalServiceRemoveMembership(service, pm);
    if (result == 200 && room != nullptr) {
        ZelMutexLock(&pm->mutex);
        // Entity and key change together under the mutex: the service has to list the room under
        // the same id that Invite and Enter read from the entity.
        const bool ok = ZelPortalEntityAssign(&pm->entity, room) != nullptr && ZelStringAssign(&pm->roomKey, &room->id) != nullptr;
        pm->entityValid = ok;
        ZelMutexUnlock(&pm->mutex);
        if (!ok) ZEL_LOG_ERROR(ZelPortalSessionGetLogCategory(), kFile, "Created room %s could not be kept", ZelStringCStr(&room->id));
        // Added only after the key has changed and the mutex is free. If the texts could not be
        // kept, the room stays out of the map like a refused one.
        if (ok) (void)ZelPortalServiceAddMembership(service, pm);
        // The conference manager's requests for the new room find it under its id.
        if (ok) (void)ZelPortalSessionSetConferenceEntityId_(ZelPortalServiceGetSession_(service), &room->id);
    }
    // The same steps as a gated Tell. It comes last so that a listener entering the room from
    // RoomCreated already finds the new entity id in place. A refused room is reported here too,
    // with its mapped code.
    if (ZelCallbackGateEnter(&pm->gate)) {
        ZelMutexLock(&pm->mutex);
        ZelRoomMembershipListener *listener = pm->roomListener;
        ZelMutexUnlock(&pm->mutex);
        if (listener != nullptr && (*listener)->RoomCreated != nullptr) (*listener)->RoomCreated(listener, &pm->iface, mapped);
        ZelCallbackGateLeave(&pm->gate);
    }
    // The map's old reference goes only if this call removed the membership; the lookup's goes in
    // every case.
    if (removed) ZelPortalMembershipRelease(pm);
    ZelPortalMembershipRelease(pm);
}

} // extern "C"
