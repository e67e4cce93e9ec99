/*
 * Runs one conference room between its signalling membership, its media session and the
 * application's callbacks. Membership events enter through kListenerOps, change the ZelRoomImpl
 * under its recursive mutex, and reach the application through Raise once the mutex is let go.
 * Entry, media, participants and sources are tracked by counted lives that hold one another, so an
 * ending callback waits until the inner lives are released. Starting media takes two independent
 * steps, a route and gathered addresses, and whichever finishes last sends the offer. The exported
 * functions drive these states or pass straight on to the membership or the session.
 */
#include "Client/ZelRoom.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "Client/ZelClientPromoted.h"
#include "Client/ZelClient.h"
#include "Client/ZelClientReceiver.h"
#include "Os/ZelMemoryInternal.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Utils/ZelBalancedTree.h"
#include "Utils/ZelVectorImpl.h"

namespace {

using MemberNode = ZelSetNode_ZelMemberInfo;
constexpr const char *kFile = "Client/ZelRoom";
constexpr ZelTime kWatchdogPeriod = 30000000000LL; // 30 s
// Has to stay well below kWatchdogPeriod: with 2 s against 30 s, steady traffic renews the session
// watch many times per period, while a burst of packets costs at most one kick per interval.
constexpr ZelTime kKickInterval = 2000000000LL;    // RTP activity kicks the session watch at most this often

// Three-way comparison of the sought id with a node's id, for the tree helpers. The pointer is
// captured, not the string, so the id must outlive the search. Find and insert share this one
// ordering; if they differed, stored nodes could no longer be found.
auto ById(const ZelString *id)
{
    return [id](const MemberNode *n) { return static_cast<int>(ZelStringCompare(id, &n->value.id)); };
}

// Destroys the record inside the node before the node's memory goes back, with the allocator and
// size that ZelSet_ZelMemberInfoInsert used. Erasing one node and destroying the whole set both
// free through it.
auto ReleaseMember(ZelAllocator *a)
{
    return [a](MemberNode *n) {
        ZelMemberInfoDestruct(&n->value);
        ZelAllocatorDeallocate(a, n, sizeof(MemberNode));
    };
}

// The shared pointer's object is the ZelRoomImpl itself. The handle must not be empty, since
// Membership and Ops read through the result without a check.
ZelRoomImpl *Impl(const ZelRoom *room) { return static_cast<ZelRoomImpl *>(room->core.object); }
ZelRoomMembership *Membership(const ZelRoom *room) { return Impl(room)->signalingRoom; }
const ZelRoomMembershipOps *Ops(const ZelRoom *room) { return Membership(room)->ops; }

// A membership event the room does not follow (a generic command) is taken and dropped, so that a
// plug-in may call any slot of the table.
template <typename... A> void Ignore(ZelRoomMembershipListener *, ZelRoomMembership *, A...) {}
// The cast adds no offset: the room passes its own address as the listener in ZelRoomConstruct and
// ZelRoomEnter. What a ZelRoomMembershipListener holds must therefore lie at the very start of
// ZelRoomImpl, and a member placed before it would break the callbacks.
ZelRoomImpl *Of(ZelRoomMembershipListener *l) { return reinterpret_cast<ZelRoomImpl *>(l); }

// Scoped hold of the room's mutex. The mutex is recursive, so a helper such as
// BuildLocalCapabilities may take it again on a thread that has it already. Unlock ends the hold
// early where a plug-in or the application is about to be called; with a nested hold, it undoes
// just one level.
struct RoomLocked : zel::MutexLock {
    explicit RoomLocked(ZelRoomImpl *room) : MutexLock(&room->mutex) {}
};

// A strong use of the room for the length of a callback path; empty when the application has
// let the room go.
struct Promoted : zel::client::Promoted<ZelRoom> {
    explicit Promoted(ZelRoomImpl *room) : zel::client::Promoted<ZelRoom>(&room->self) {}
};

// Calls the user's slot with the user, the room's handle, the arguments and the user's data
// word, between the DEBUG pair naming the callback (written whether the slot is set or not);
// nothing once the room is gone.
template <typename... A>
void Raise(ZelRoomImpl *room, ZelUserRaisedCallback ZelUserCallbacks::*slot, const char *name, A... args)
{
    // Held until after the callback returns. An application that drops its last handle inside the
    // callback then leaves this use as the last one, and the room ends when this scope closes, not
    // while the lines below still read it.
    Promoted use(room);
    if (!use.alive) return;
    ZelUser *user = room->user;
    // The slot has one generic type and is cast to a signature made from the deduced argument
    // types. Those must match the slot's real signature exactly, which is why callers write casts
    // such as static_cast<const ZelRemoteParticipant *> or ZelInt(...): a plain &p would deduce a
    // non-const pointer and call through the wrong function type.
    const ZelUserRaisedCallback raw =
        std::atomic_ref<ZelUserRaisedCallback>(user->callbacks.*slot).load(std::memory_order_acquire);
    using Fn = void (*)(ZelUser *, ZelRoom *, A..., uintptr_t);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Enter %s callback", name);
    if (raw != nullptr) reinterpret_cast<Fn>(raw)(user, &use.handle, args..., user->userData);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Leave %s callback", name);
}

// The events that need the entered state: a copy of the call life is held across the callback,
// so that roomExited cannot be raised while it runs.
template <typename... A>
void RaiseWhileEntered(ZelRoomImpl *room, ZelUserRaisedCallback ZelUserCallbacks::*slot, const char *name, A... args)
{
    ZelCallLife life;
    {
        // The state test and the copy share one hold of the lock. An exit on another thread
        // therefore either comes first, and the event is dropped, or finds this copy already
        // counted.
        RoomLocked lock(room);
        if (room->membershipState != 2) return;
        ZelSharedPtrConstructCopy(&life.core, &room->callLife.core);
    }
    Raise(room, slot, name, args...);
    // When the room was exited during the callback, this can be the last use of the call life, and
    // roomExited then comes from this release. It must stay after Raise and outside the lock.
    ZelCallLifeRelease(&life);
}

ZelRoomImpl *OwnerRoom(void *owner) { return static_cast<ZelRoomImpl *>(owner); }

// The session's resource manager runs while the room is entered; a room that is going away
// leaves it to its session's destruction.
void RunResourceManager(ZelRoomImpl *room, bool run)
{
    Promoted use(room);
    if (!use.alive) return;
    if (run) (void)ZelClientMediaSessionStartResourceManager(&room->session);
    else (void)ZelClientMediaSessionStopResourceManager(&room->session);
}
// Start callback of the call life built in OnEnterResult. The application hears of the entry
// before the resource manager starts, so reports from the manager's run come after roomEntered.
void DoConnect(void *owner)
{
    ZelRoomImpl *room = OwnerRoom(owner);
    Raise(room, &ZelUserCallbacks::roomEntered, "RoomEntered");
    RunResourceManager(room, true);
}
// End callback of the call life, run by whoever releases it last. exitReason is readable without
// the lock because ZelRoomImplExit writes it before giving up the room's own use of the life, and
// later exits leave it alone.
void DoDisconnect(void *owner)
{
    ZelRoomImpl *room = OwnerRoom(owner);
    Raise(room, &ZelUserCallbacks::roomExited, "RoomExited", ZelInt(room->exitReason));
    RunResourceManager(room, false);
}
void DoMediaEnabled(void *owner) { Raise(OwnerRoom(owner), &ZelUserCallbacks::mediaEnabled, "MediaEnabled"); }
// The reason was stored by ZelRoomMediaDisabled before it released the media life, so it is
// settled by the time the last holder triggers this.
void DoMediaDisabled(void *owner)
{
    ZelRoomImpl *room = OwnerRoom(owner);
    Raise(room, &ZelUserCallbacks::mediaDisabled, "MediaDisabled", ZelInt(room->mediaDisableReason));
}
void DoParticipantAdded(const ZelRemoteParticipant *p, void *owner)
{
    Raise(OwnerRoom(owner), &ZelUserCallbacks::participantAdded, "ParticipantAdded", p);
}
void DoParticipantRemoved(const ZelRemoteParticipant *p, void *owner)
{
    Raise(OwnerRoom(owner), &ZelUserCallbacks::participantRemoved, "ParticipantRemoved", p);
}
void DoRemoteMediaEnable(const ZelRemoteParticipantLifeImpl *life, void *owner)
{
    Raise(OwnerRoom(owner), &ZelUserCallbacks::remoteMediaEnable, "RemoteMediaEnable", &life->participant);
}
void DoRemoteMediaDisable(const ZelRemoteParticipantLifeImpl *life, void *owner)
{
    Raise(OwnerRoom(owner), &ZelUserCallbacks::remoteMediaDisable, "RemoteMediaDisable", &life->participant);
}
// The participant passed is the source's own, also once it has left the room's map.
void DoSourceAdded(const ZelRemoteSource *s, void *owner)
{
    Raise(OwnerRoom(owner), &ZelUserCallbacks::remoteSourceAdded, "RemoteSourceAdded", ZelRemoteSourceGetParticipant(s), s);
}
void DoSourceRemoved(const ZelRemoteSource *s, void *owner)
{
    Raise(OwnerRoom(owner), &ZelUserCallbacks::remoteSourceRemoved, "RemoteSourceRemoved", ZelRemoteSourceGetParticipant(s), s);
}

// ---- Participants ----

using ParticipantMap = ZelUnordered_ZelString__ZelRemoteParticipant;
using ParticipantIt = ZelUnorderedIterator_ZelString__ZelRemoteParticipant;

// An iterator counts as the end when its node equals the end's node. Iterators stay meaningful
// only while the room's mutex is held, as another thread may erase the entry they stand on.
bool AtEnd(ParticipantMap *map, ParticipantIt it) { return it.node == ZelUnordered_ZelString__ZelRemoteParticipantEnd(map).node; }
const ZelRemoteParticipant *At(ParticipantIt it) { return &ZelUnordered_ZelString__ZelRemoteParticipantIteratorContentOf(&it)->second; }

// Under the room's mutex: a strong copy of the participant with this id, or false (out empty).
bool FindParticipant(ZelRoomImpl *room, const ZelString *id, ZelRemoteParticipant *out)
{
    const ParticipantIt it = ZelUnordered_ZelString__ZelRemoteParticipantFind(&room->participants, id);
    if (AtEnd(&room->participants, it)) {
        ZelSharedPtrConstructEmpty(&out->core);
        return false;
    }
    ZelRemoteParticipantCopy(out, At(it));
    return true;
}

// Takes the participant with this id (or, with id null, the first in map order) out of the map.
bool TakeParticipant(ZelRoomImpl *room, const ZelString *id, ZelRemoteParticipant *out)
{
    // Lookup and erasure are one step under the lock, so two threads removing the same occupant
    // cannot both get it: the second finds nothing and returns false. The null form serves the
    // drain loops of ZelRoomImplExit and ZelRoomImplDestruct, which call it until the map is empty
    // and so end each participant with the lock released.
    RoomLocked lock(room);
    ParticipantMap *map = &room->participants;
    const ParticipantIt it =
        id != nullptr ? ZelUnordered_ZelString__ZelRemoteParticipantFind(map, id) : ZelUnordered_ZelString__ZelRemoteParticipantBegin(map);
    if (AtEnd(map, it)) {
        ZelSharedPtrConstructEmpty(&out->core);
        return false;
    }
    // Copied before the erase, which drops the map's own use; in the other order the participant
    // could be gone before out held it.
    ZelRemoteParticipantCopy(out, At(it));
    ZelUnordered_ZelString__ZelRemoteParticipantErase(map, it);
    return true;
}

// The participant's sources out of it and out of the session, each source's life ended.
void EndSources(ZelRoomImpl *room, const ZelRemoteParticipant *p)
{
    ZelVector_ZelRemoteSource sources;
    ZelVector_ZelRemoteSourceConstruct(&sources, room->allocator);
    ZelRemoteParticipantRemoveSources(p, &sources);
    for (const ZelRemoteSource *s = sources.begin; s != sources.end; ++s) ZelRemoteSourceEndLife(s);
    ZelVector_ZelRemoteSourceDestruct(&sources);
}

// A strong copy of every participant, under the mutex; false when memory ran out.
bool CopyParticipants(ZelRoomImpl *room, ZelVector_ZelRemoteParticipant *out)
{
    RoomLocked lock(room);
    // Room is reserved on top of what out already holds: with 2 entries in out and 5 participants
    // the request is for 7. A failed push does not stop the loop, since the push stands before "&&
    // all" and so still runs for the later participants; out then has those that fitted and the
    // result is false.
    bool all = ZelVector_ZelRemoteParticipantReserve(out, ZelVector_ZelRemoteParticipantSize(out) + room->participants.size);
    for (ParticipantIt it = ZelUnordered_ZelString__ZelRemoteParticipantBegin(&room->participants); !AtEnd(&room->participants, it);
         it = ZelUnordered_ZelString__ZelRemoteParticipantIteratorNext(&it))
        all = ZelVector_ZelRemoteParticipantPushBack(out, At(it)) && all;
    return all;
}

// Codes 0 to 5 pass through and the rest become 4. The unsigned comparison covers negative codes
// too: -1 turns into the largest 32-bit value and maps to 4.
ZelInt CreatedResult(ZelInt code) { return static_cast<ZelUint32>(code) <= 5 ? code : 4; }
// The table is indexed by code - 1: code 3 gives 8, code 4 gives 2, code 10 gives 8. Zero and
// codes above 10, negative ones included through the unsigned cast, give 7.
ZelInt EnterFailure(ZelInt code)
{
    static const ZelInt kReasons[] = {0, 1, 8, 2, 3, 4, 5, 6, 7, 8}; // codes 1 to 10
    const ZelUint32 c = static_cast<ZelUint32>(code);
    return c >= 1 && c <= 10 ? kReasons[c - 1] : 7;
}
// Codes 0, 1 and 2 move up by one, 3 gives 5 and 4 gives 6. Codes outside the table, negative ones
// included, give 5, the same as code 3.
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
        RoomLocked lock(room);
        // membershipState goes 0 (not entered), 1 (call life being built), 2 (entered), 3
        // (exited). A repeated result, or one that arrives after an exit, finds a value other than
        // 0 and is dropped, so the life is built at most once.
        if (room->membershipState != 0) return;
        room->membershipState = 1;
    }
    // Declared before the lock further down, so it is destroyed after it. Were the order reversed,
    // releasing the last use could destroy the room while its mutex was still held.
    Promoted use(room);
    // Built without the room's mutex because its start callback, DoConnect, calls the application.
    // If the room is already gone or memory runs out, the handle is left empty, and the code below
    // works with that empty handle.
    ZelCallLife life;
    if (!use.alive || ZelCallLifeConstruct(&life, &use.handle.core, DoConnect, DoDisconnect, room->allocator) == nullptr)
        ZelSharedPtrConstructEmpty(&life.core);
    RoomLocked lock(room);
    if (room->membershipState != 1) {
        // Exited while the life was being built: its end follows at once.
        lock.Unlock();
        ZelCallLifeRelease(&life);
        return;
    }
    // State 2 is set only after the life was built, and the life is stored under the same lock.
    // Code that sees 2 under the mutex can therefore copy callLife along with it.
    room->membershipState = 2;
    // The local's use passes to the room by plain assignment, without a new count. That is why
    // life is not released on this path.
    room->callLife = life;
    // Read under the lock: ZelRoomSetMaxAudioSources merely records a count before entry, and this
    // is where the recorded value is finally sent. The membership is called after the unlock, so
    // it may call back into the room.
    const ZelUint32 audio = static_cast<ZelUint32>(room->maxAudioSources);
    ZelWatchdogTimerStart(&room->membershipWatchdog);
    lock.Unlock();
    m->ops->SetMaxAudioSources(m, audio);
}

// A leave the membership confirms and one after ZelRoomTerminate both carry reason 0; being thrown
// out uses the mapped code. If several arrive, ZelRoomImplExit keeps the first.
void OnLeft(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt) { ZelRoomImplExit(Of(l), 0); }
void OnThrownOut(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt code) { ZelRoomImplExit(Of(l), ExitReason(code)); }
// Lets the plug-in learn the period of the session watch, 30 s as constructed, so that it can
// arrange its OnPeerAlive calls to fit within it.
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

// ---- Occupants, chat and conference information ----

void AddParticipant(ZelRoomImpl *room, const ZelOccupant *o)
{
    ZelString id;
    // The id is copied because the occupant belongs to the membership's event. If this or the
    // participant's construction fails, the occupant is skipped and nothing has been inserted yet.
    if (ZelStringConstructCopy(&id, &o->name) == nullptr) return;
    ZelRemoteParticipant p;
    // The occupant's id doubles as the shown name when no display name came: an occupant "a17"
    // with an empty displayName is named "a17".
    const ZelString *name = o->displayName.size != 0 ? &o->displayName : &id;
    if (ZelRemoteParticipantImplConstruct(&p, &id, name, o->hasUserId ? &o->userId : nullptr, o->hasContact ? &o->contact : nullptr,
                                          o->isLocal, nullptr, &room->session, &room->remoteSourceOperations, room->allocator) == nullptr) {
        ZelStringDestruct(&id);
        return;
    }
    ZelMemberInfo pending;
    bool havePending = false;
    bool inserted = false;
    {
        RoomLocked lock(room);
        // Both id and p are given back at the end of the function, so the map entry must live on
        // uses of its own. For an id already in the map, inserted is false, the existing
        // participant stays and the new one goes with p.
        ZelPair_ZelString__ZelRemoteParticipant pair{id, p};
        inserted = ZelUnordered_ZelString__ZelRemoteParticipantInsert(&room->participants, &pair).inserted;
        // Conference information can arrive before the occupant does; ZelRoomImplUpdateSources
        // then parks it in pendingMemberInfo. It is picked up in the same locked step as the
        // insertion, so a record arriving at this moment is either found here or sees the
        // participant in the map.
        ZelSetNode_ZelMemberInfo *node = inserted ? ZelSet_ZelMemberInfoFind(&room->pendingMemberInfo, &id) : nullptr;
        if (node != nullptr) {
            havePending = ZelMemberInfoConstructCopy(&pending, &node->value) != nullptr;
            ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Found conference information for new room participant %s", ZelStringCStr(&id));
            ZelSet_ZelMemberInfoErase(&room->pendingMemberInfo, node);
        }
    }
    if (inserted) {
        // A copy of the call life is taken under the lock and kept across the callbacks below, so
        // roomExited cannot come before participantAdded has returned.
        ZelCallLife life;
        bool entered;
        {
            RoomLocked lock(room);
            entered = room->membershipState == 2;
            if (entered) ZelSharedPtrConstructCopy(&life.core, &room->callLife.core);
        }
        // Before entry the participant is kept without a life: the application is not told.
        if (entered) {
            // The life must start before the parked information is applied:
            // ZelRoomImplUpdateSources drops a record for a participant without a life. The record
            // is applied as new, which also starts the participant's media life if the room's
            // media is running.
            ZelRemoteParticipantStartLife(&p, &life, DoParticipantAdded, DoParticipantRemoved, room->allocator);
            if (havePending) ZelRoomImplUpdateSources(room, &pending, true);
            ZelCallLifeRelease(&life);
        }
    }
    if (havePending) ZelMemberInfoDestruct(&pending);
    ZelRemoteParticipantRelease(&p);
    ZelStringDestruct(&id);
}

void OnOccupantsChanged(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelVector_ZelOccupant *added,
                        const ZelVector_ZelOccupant *updated, const ZelVector_ZelOccupant *removed)
{
    // The three lists are worked through in the order added, updated, removed, and a null list is
    // skipped. An occupant that is in both added and removed is thus announced and then taken away
    // again.
    ZelRoomImpl *room = Of(l);
    if (added != nullptr)
        for (const ZelOccupant *o = added->begin; o != added->end; ++o) AddParticipant(room, o);
    if (updated != nullptr)
        for (const ZelOccupant *o = updated->begin; o != updated->end; ++o) {
            ZelRemoteParticipant p;
            {
                RoomLocked lock(room);
                // An update for an occupant the room does not know is passed over. The lock covers
                // just the lookup; the copy in p carries the participant through the callback.
                if (!FindParticipant(room, &o->name, &p)) continue;
            }
            ZelRemoteParticipantLife life;
            // The application hears of the update only while the participant's life can be
            // obtained. Holding that life across the callback keeps participantRemoved from being
            // raised in the middle of it.
            if (ZelRemoteParticipantGetLife(&p, &life) != nullptr) {
                Raise(room, &ZelUserCallbacks::participantUpdated, "ParticipantUpdated", static_cast<const ZelRemoteParticipant *>(&p));
                ZelRemoteParticipantLifeRelease(&life);
            }
            ZelRemoteParticipantRelease(&p);
        }
    if (removed != nullptr)
        for (const ZelOccupant *o = removed->begin; o != removed->end; ++o) {
            ZelRemoteParticipant p;
            // Taken out of the map before its lives are ended, so that callbacks raised by the
            // removal no longer find the participant through ZelRoomGetParticipants.
            if (!TakeParticipant(room, &o->name, &p)) continue;
            ZelRoomImplRemoveParticipant(room, &p);
            ZelRemoteParticipantRelease(&p);
        }
}

void OnPresenceChanged(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelOccupant *occupant, ZelContactPresenceState state,
                       const ZelString *status)
{
    ZelRoomImpl *room = Of(l);
    ZelRemoteParticipant p;
    {
        // Same pattern as for updated occupants: look up under the lock, then hold the life over
        // the callback. Presence for an unknown occupant, or one whose life is over, is dropped.
        RoomLocked lock(room);
        if (!FindParticipant(room, &occupant->name, &p)) return;
    }
    ZelRemoteParticipantLife life;
    if (ZelRemoteParticipantGetLife(&p, &life) != nullptr) {
        Raise(room, &ZelUserCallbacks::participantStatus, "ParticipantStatus", static_cast<const ZelRemoteParticipant *>(&p), state,
              status);
        ZelRemoteParticipantLifeRelease(&life);
    }
    ZelRemoteParticipantRelease(&p);
}

void OnSubjectChanged(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelString *subject)
{
    RaiseWhileEntered(Of(l), &ZelUserCallbacks::subjectChanged, "SubjectChanged", subject);
}
void OnMessageReceived(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelChatMessage *message, ZelBool live,
                       ZelBool *acknowledge)
{
    RaiseWhileEntered(Of(l), &ZelUserCallbacks::messageReceived, "MessageReceived", message, live, acknowledge);
}
// The occupant's id stands for the participant.
void OnMessageAcknowledged(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelOccupant *occupant, ZelInt64 messageId)
{
    RaiseWhileEntered(Of(l), &ZelUserCallbacks::messageAcknowledged, "MessageAcknowledged",
                      static_cast<const ZelString *>(&occupant->name), messageId);
}
void OnTypingIndication(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelOccupant *occupant, ZelUint32 state)
{
    RaiseWhileEntered(Of(l), &ZelUserCallbacks::messageTypingIndication, "MessageTypingIndication",
                      static_cast<const ZelString *>(&occupant->name), state);
}

// The ids come as an array and its length in a pointer-wide word.
void OnSelectedParticipants(ZelRoomMembershipListener *l, ZelRoomMembership *, const void *array, const void *length)
{
    ZelRoomImpl *room = Of(l);
    const auto *ids = static_cast<const ZelString *>(array);
    // The count is the pointer's own value, so a list of three ids arrives as the address 3. It
    // must not be read through.
    const auto count = static_cast<ZelSizeT>(reinterpret_cast<uintptr_t>(length));
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Selected participants changed. List size = %zu", count);
    // Locked by hand and not by a scope, because the hold is handed to ZelRoomImplUpdateSelection,
    // which unlocks it. The early return has to unlock for itself.
    ZelMutexLock(&room->mutex);
    if (room->membershipState != 2) {
        ZelMutexUnlock(&room->mutex);
        return;
    }
    // Each event brings the whole selection, so the old list is dropped and not merged. An event
    // with no ids leaves the list empty, and the participants then shown are reported as removed.
    ZelVector_ZelRoomSelectionEntryClear(&room->selectedParticipants);
    for (ZelSizeT i = 0; i < count; ++i) {
        ZelRoomSelectionEntry entry{};
        bool found = false;
        {
            RoomLocked nested(room);
            if (FindParticipant(room, &ids[i], &entry.participant)) {
                // A participant that is known but has no life counts as not found. Before the
                // entry goes into the list the two generations are set to -1, meaning not shown;
                // ComputeSelection numbers its own copies later.
                found = ZelRemoteParticipantGetLife(&entry.participant, &entry.life) != nullptr;
                entry.generation = entry.previousGeneration = -1;
                // The push takes its own strong uses through SelectionEntryTraits::Copy, so the
                // local ones are released straight after, whether the push succeeded or not.
                if (found) (void)ZelVector_ZelRoomSelectionEntryPushBack(&room->selectedParticipants, &entry);
                ZelRemoteParticipantLifeRelease(&entry.life);
                ZelRemoteParticipantRelease(&entry.participant);
            }
        }
        ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Selected participant %zu: %s%s", i, ids[i].size != 0 ? ZelStringCStr(&ids[i]) : "",
                      found ? "" : " (Not found)");
    }
    ZelRoomImplUpdateSelection(room); // releases the mutex
}

void OnConferenceMembers(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelVector_ZelMemberInfo *added,
                         const ZelVector_ZelMemberInfo *updated, const ZelVector_ZelString *removed)
{
    // Added records go in as new, which starts the participant's media life and replaces parked
    // information whole; updated ones change flags and sources. Removed ids lose their sources and
    // media life but stay participants of the room.
    ZelRoomImpl *room = Of(l);
    if (added != nullptr)
        for (const ZelMemberInfo *m = added->begin; m != added->end; ++m) ZelRoomImplUpdateSources(room, m, true);
    if (updated != nullptr)
        for (const ZelMemberInfo *m = updated->begin; m != updated->end; ++m) ZelRoomImplUpdateSources(room, m, false);
    if (removed != nullptr)
        for (const ZelString *id = removed->begin; id != removed->end; ++id) ZelRoomImplClearSources(room, id);
}

// The conference asks for the room's capabilities (the argument is the plug-in's, not used).
void OnLocalCapabilitiesRequested(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelCapabilities *)
{
    ZelRoomImpl *room = Of(l);
    ZelCapabilities capabilities;
    // When the capabilities cannot be built, for instance because the session's connections cannot
    // be listed, no answer is sent.
    if (ZelRoomImplGetLocalCapabilities(room, &capabilities) == nullptr) return;
    room->signalingRoom->ops->UpdateLocalCapabilities(room->signalingRoom, &capabilities);
    ZelCapabilitiesDestruct(&capabilities);
}

void OnRemoteCapabilities(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelCapabilities *remote)
{
    ZelRoomImpl *room = Of(l);
    // The far end's connections are applied before the room's own addresses are handed to the
    // session, and this step does not depend on whether addresses are known.
    if (remote->hasConnections) (void)ZelClientMediaSessionConnect(&room->session, &remote->connections, false);
    ZelVector_ZelTransportAddress addresses;
    {
        // The address list is copied under the lock because ZelRoomMediaDisabled clears it,
        // possibly on another thread, while the session call below runs unlocked. An empty list
        // ends the handler before a copy is made.
        RoomLocked lock(room);
        if (ZelVector_ZelTransportAddressEmpty(&room->localTransportAddresses)) return;
        if (ZelVector_ZelTransportAddressConstructCopy(&addresses, &room->localTransportAddresses) == nullptr) return;
    }
    if (remote->iceRestartSupported) (void)ZelClientMediaSessionSetLocalTransportAddresses(&room->session, &addresses);
    ZelVector_ZelTransportAddressDestruct(&addresses);
}

// ---- The room's table of remote-source operations ----

ZelRoomImpl *RoomOfSourceOps(const ZelRemoteSourceOps *const *ops)
{
    return reinterpret_cast<ZelRoomImpl *>(const_cast<char *>(reinterpret_cast<const char *>(ops) - offsetof(ZelRoomImpl, remoteSourceOperations)));
}
// The membership is asked with a copy of the source's description, taken under the source's
// lock: conference information may be rewriting it on the plug-in's thread meanwhile.
template <typename Ask>
ZelBool AskAboutSource(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *s, Ask ask)
{
    // The source's mutex is held just for the copy and the membership is asked after it is
    // released, so a plug-in that updates the source from within the call does not meet a held
    // lock. If the copy fails, the answer is false and nothing is asked.
    ZelRemoteSourceImpl *r = ZelRemoteSourceGetImpl(s);
    ZelSource copy;
    ZelMutexLock(&r->mutex);
    const bool copied = ZelSourceConstructCopy(&copy, &r->source) != nullptr;
    ZelMutexUnlock(&r->mutex);
    if (!copied) return false;
    ZelRoomMembership *m = RoomOfSourceOps(ops)->signalingRoom;
    const ZelBool answer = ask(m, &copy);
    ZelSourceDestruct(&copy);
    return answer;
}
ZelBool ShowRemoteSource(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *s, const ZelSourceShowParameters *parameters)
{
    return AskAboutSource(ops, s, [&](ZelRoomMembership *m, const ZelSource *d) { return m->ops->ShowSource(m, d, parameters); });
}
ZelBool RequestRemoteSourceUpdate(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *s)
{
    return AskAboutSource(ops, s, [](ZelRoomMembership *m, const ZelSource *d) { return m->ops->AutoShowSource(m, d); });
}
ZelBool HideRemoteSource(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *s)
{
    return AskAboutSource(ops, s, [](ZelRoomMembership *m, const ZelSource *d) { return m->ops->HideSource(m, d); });
}
// Only a source with a remote-control id can be steered.
ZelBool ControlRemoteSource(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *s, const void *command)
{
    return AskAboutSource(ops, s, [&](ZelRoomMembership *m, const ZelSource *d) -> ZelBool {
        // The check reads the copied description, so it cannot change between the test and the use
        // of the id in the call below.
        if (d->remoteControl.id.size == 0) return false;
        return m->ops->ControlCamera(m, ZelRemoteParticipantGetId(ZelRemoteSourceGetParticipant(s)), &d->remoteControl.id, command) != 0;
    });
}
const ZelRemoteSourceOps kRemoteSourceOps = {ShowRemoteSource, RequestRemoteSourceUpdate, HideRemoteSource, ControlRemoteSource, nullptr};


// ---- Selection entries: both handles strong ----

struct SelectionEntryTraits {
    using Type = ZelRoomSelectionEntry;
    // Copy builds new uses in raw memory, while Assign replaces the uses a live slot already
    // holds. Neither allocates, so both report success without a condition. A field added to
    // ZelRoomSelectionEntry must be added to both, or it would be lost when the vector moves
    // entries.
    static bool Copy(Type *slot, const Type *src)
    {
        ZelSharedPtrConstructCopy(&slot->participant.core, &src->participant.core);
        ZelSharedPtrConstructCopy(&slot->life.core, &src->life.core);
        slot->generation = src->generation;
        slot->previousGeneration = src->previousGeneration;
        return true;
    }
    static bool Assign(Type *x, const Type *src)
    {
        ZelSharedPtrAssign(&x->participant.core, &src->participant.core);
        ZelSharedPtrAssign(&x->life.core, &src->life.core);
        x->generation = src->generation;
        x->previousGeneration = src->previousGeneration;
        return true;
    }
    static void Destroy(Type *x)
    {
        ZelSharedPtrDestruct(&x->life.core);
        ZelSharedPtrDestruct(&x->participant.core);
    }
};

// Byte order of the ids. The sort and the merge in ComputeSelection both rely on it, as does the
// shown list kept from the previous pass; they must go on using the same order.
int CompareIds(const ZelRoomSelectionEntry &a, const ZelRoomSelectionEntry &b)
{
    return std::strcmp(ZelRemoteParticipantGetIdCStr(&a.participant), ZelRemoteParticipantGetIdCStr(&b.participant));
}

// One pass of the selection: the new shown list N, numbered in the conference's order and sorted
// by id, and the diff D against the old one: new participants, then changed generations, then
// removed ones (each group in id order). Under the mutex.
void ComputeSelection(ZelRoomImpl *room, ZelVector_ZelRoomSelectionEntry *n, ZelVector_ZelRoomSelectionEntry *d)
{
    // Example with a limit of 2: the conference selects C, A, B and the old shown list is A(0),
    // B(1). N becomes C(0), A(1), sorted to A(1), C(0). The merge finds A changed, B removed and C
    // new, so D reads C(-1 -> 0), A(0 -> 1), B(1 -> -1). With a limit of 0 the loop does not run,
    // and the old entries all come out as removed.
    const ZelVector_ZelRoomSelectionEntry &selected = room->selectedParticipants;
    for (const ZelRoomSelectionEntry *e = selected.begin; room->maxVideoSources != 0 && e != selected.end; ++e) {
        // The local participant is passed over before a number is given, so it uses up neither a
        // place nor a generation.
        if (ZelRemoteParticipantIsLocal(&e->participant)) continue;
        if (!ZelVector_ZelRoomSelectionEntryPushBack(n, e)) continue; // a refused entry is dropped
        // The generation is the entry's position among those kept: 0 for the first, 1 for the
        // second. It has to be given before the sort, which destroys the conference's order.
        n->end[-1].generation = static_cast<ZelInt32>(n->end - n->begin - 1);
        n->end[-1].previousGeneration = -1;
        if (static_cast<ZelSizeT>(n->end - n->begin) >= room->maxVideoSources) break;
    }
    std::sort(n->begin, n->end, [](const ZelRoomSelectionEntry &a, const ZelRoomSelectionEntry &b) { return CompareIds(a, b) < 0; });
    ZelVector_ZelRoomSelectionEntry changed, removed;
    ZelVector_ZelRoomSelectionEntryConstruct(&changed, room->allocator);
    ZelVector_ZelRoomSelectionEntryConstruct(&removed, room->allocator);
    const ZelRoomSelectionEntry *o = room->shownParticipants.begin, *oEnd = room->shownParticipants.end;
    const ZelRoomSelectionEntry *m = n->begin, *mEnd = n->end;
    // A merge of two lists sorted by id; the old one is sorted because it is an earlier N. An id
    // in the old list alone goes to removed, one in N alone goes straight to D with its
    // previousGeneration of -1, and one in both is reported when its generation differs. An
    // exhausted list is treated as larger, so the rest of the other one drains.
    while (o != oEnd || m != mEnd) {
        const int order = o == oEnd ? 1 : m == mEnd ? -1 : CompareIds(*o, *m);
        if (order < 0) {
            if (ZelVector_ZelRoomSelectionEntryPushBack(&removed, o)) {
                // The entry still holds the old generation, which moves to previousGeneration; -1
                // then tells the receiver that the participant is no longer shown.
                removed.end[-1].previousGeneration = o->generation;
                removed.end[-1].generation = -1;
            }
            ++o;
        } else if (order > 0) {
            (void)ZelVector_ZelRoomSelectionEntryPushBack(d, m);
            ++m;
        } else {
            if (o->generation != m->generation && ZelVector_ZelRoomSelectionEntryPushBack(&changed, m))
                changed.end[-1].previousGeneration = o->generation;
            ++o;
            ++m;
        }
    }
    // New entries are already in D, so appending changed and then removed gives the promised order
    // of groups. Within a group the merge has kept the ids sorted.
    for (const ZelRoomSelectionEntry *e = changed.begin; e != changed.end; ++e) (void)ZelVector_ZelRoomSelectionEntryPushBack(d, e);
    for (const ZelRoomSelectionEntry *e = removed.begin; e != removed.end; ++e) (void)ZelVector_ZelRoomSelectionEntryPushBack(d, e);
    ZelVector_ZelRoomSelectionEntryDestruct(&changed);
    ZelVector_ZelRoomSelectionEntryDestruct(&removed);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelClientLogCategory))
        for (const ZelRoomSelectionEntry *e = d->begin; e != d->end; ++e)
            ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Diff: %s (%d -> %d)", ZelRemoteParticipantGetIdCStr(&e->participant),
                          e->previousGeneration, e->generation);
}

// Media first: the sources' records, the session's connections and the bandwidth it announces.
ZelCapabilities *BuildLocalCapabilities(ZelRoomImpl *room, ZelCapabilities *out)
{
    // Returns null with out left unconstructed when the connections or the capabilities cannot be
    // made, so callers destruct out only after success. Having no local sources is no failure: the
    // capabilities then carry an empty list.
    ZelVector_ZelSource sources;
    ZelVector_ZelSourceConstruct(&sources, room->allocator);
    {
        // Covers the walk over localSources and nothing more. SendCapabilitiesIfOffered comes here
        // with the mutex already held, which works because it is recursive.
        RoomLocked lock(room);
        for (const ZelLocalSource *s = room->localSources.begin; s != room->localSources.end; ++s) ZelLocalSourceAppendSource(s, &sources);
    }
    ZelVector_ZelConnection connections;
    ZelVector_ZelConnectionConstruct(&connections, room->allocator);
    ZelCapabilities *made = nullptr;
    if (ZelClientMediaSessionGetConnections(&room->session, &connections))
        made = ZelCapabilitiesConstructWithValues(out, &sources, &connections, ZelClientMediaSessionGetLocalCapabilitiesBandwidth(&room->session),
                                                  0, room->allocator);
    ZelVector_ZelConnectionDestruct(&connections);
    ZelVector_ZelSourceDestruct(&sources);
    if (made == nullptr) return nullptr;
    out->limit = 0xFFFFFFFFu;
    out->complete = true;
    return out;
}


// ---- Completions of the membership's asynchronous operations ----

// Holds the room weakly: a completion never keeps the room alive, and reaches the application
// only while it lives.
template <typename Callback>
struct Completion {
    ZelSharedPtr room; // weak
    Callback callback;
    void *data;
    // Kept in the record itself: the room may be gone when the answer comes, or may go when
    // Complete releases its handle, and the record must still be freed.
    ZelAllocator *allocator;
};

template <typename Callback>
Completion<Callback> *NewCompletion(ZelRoomImpl *room, Callback callback, void *data)
{
    auto *c = static_cast<Completion<Callback> *>(ZelAllocatorAllocate(room->allocator, sizeof(Completion<Callback>)));
    if (c == nullptr) return nullptr;
    ZelWeakPtrConstructCopy(&c->room, &room->self);
    c->callback = callback;
    c->data = data;
    c->allocator = room->allocator;
    return c;
}

// Runs `call` with the room's handle when the room is alive, then frees the record.
template <typename Callback, typename Call>
void Complete(void *record, Call call)
{
    auto *c = static_cast<Completion<Callback> *>(record);
    ZelRoom handle;
    // Turns the weak use into a strong one for the length of the callback. When the room has ended
    // this fails, the callback is skipped and the record is still freed below.
    if (ZelWeakPtrLock(&c->room, &handle.core) != nullptr) {
        if (c->callback != nullptr) call(&handle, c);
        ZelSharedPtrDestruct(&handle.core);
    }
    // The strong handle is already given back by now, and that may have destroyed the room. The
    // lines from here on therefore use the record alone.
    ZelWeakPtrRelease(&c->room, "ZelRoomCompletion");
    ZelAllocatorDeallocate(c->allocator, c, sizeof(Completion<Callback>));
}

// Asks with a fresh record; a refused request frees it, as no completion follows.
template <typename Callback, typename Ask>
ZelBool AskWithCompletion(ZelRoomImpl *room, Callback callback, void *data, Ask ask)
{
    // False means that the callback will not be called, either for want of memory or because the
    // request was refused. True hands the record over.
    Completion<Callback> *c = NewCompletion(room, callback, data);
    if (c == nullptr) return false;
    // After an accepted request the record must not be touched: the answer may already have come,
    // on this thread or another, and freed it.
    if (ask(c)) return true;
    ZelWeakPtrRelease(&c->room, "ZelRoomCompletion");
    ZelAllocatorDeallocate(c->allocator, c, sizeof(Completion<Callback>));
    return false;
}

void SetPropertiesDone(ZelInt result, void *record)
{
    Complete<ZelRoomSetPropertiesCallback>(record, [&](ZelRoom *room, auto *c) {
        // Results 0 to 7 pass through and others become 6: 9 gives 6, and so does -1, which the
        // unsigned cast turns into a huge value.
        c->callback(room, static_cast<ZelUint32>(result) <= 7 ? result : 6, c->data);
    });
}
void GetPropertiesDone(const ZelRoomProperties *properties, ZelInt result, void *record)
{
    Complete<ZelRoomGetPropertiesCallback>(record, [&](ZelRoom *room, auto *c) {
        // Results 0 to 4 pass through, others become 3. GetHistoryDone applies the same rule.
        c->callback(room, properties, static_cast<ZelUint32>(result) <= 4 ? result : 3, c->data);
    });
}
void GetHistoryDone(const ZelVector_ZelChatMessage *messages, ZelInt64 total, ZelInt result, void *record)
{
    Complete<ZelRoomGetHistoryCallback>(record, [&](ZelRoom *room, auto *c) {
        c->callback(room, messages, total, static_cast<ZelUint32>(result) <= 4 ? result : 3, c->data);
    });
}

// A message search's completion: the query it sent (owned here) and the application's request.
struct SearchCompletion {
    ZelSharedPtr room; // weak
    // Borrowed from the application, not copied. The request must stay valid until the completion,
    // which reads its callback and data word.
    const ZelRoomMessageSearchRequest *request;
    // Sent by address, so the record has to stay where it is until the answer arrives. Destroyed
    // with the record in FreeSearch.
    ZelAdvancedSearchQuery query;
    ZelAllocator *allocator;
};
void FreeSearch(SearchCompletion *c)
{
    ZelAdvancedSearchQueryDestruct(&c->query);
    ZelWeakPtrRelease(&c->room, "ZelRoomMessageSearch");
    ZelAllocatorDeallocate(c->allocator, c, sizeof(SearchCompletion));
}
void MessageSearchDone(const ZelAdvancedSearchQuery *, const ZelSearchResult *results, void *record)
{
    auto *c = static_cast<SearchCompletion *>(record);
    ZelRoom handle;
    // As in Complete: the application is called with a strong handle when the room still lives,
    // and the record is freed either way.
    if (ZelWeakPtrLock(&c->room, &handle.core) != nullptr) {
        if (c->request->callback != nullptr) c->request->callback(&handle, c->request, results, c->request->data);
        ZelSharedPtrDestruct(&handle.core);
    }
    FreeSearch(c);
}

// ---- What local sources ask of the room ----

ZelRoomImpl *RoomOfLocalOps(const ZelLocalSourceOps **ops)
{
    return reinterpret_cast<ZelRoomImpl *>(reinterpret_cast<char *>(ops) - offsetof(ZelRoomImpl, localSourceOperations));
}

ZelUint32 NextSourceId(const ZelLocalSourceOps **ops)
{
    ZelRoomImpl *room = RoomOfLocalOps(ops);
    RoomLocked lock(room);
    // Ids start at 1 and 0 is skipped. After 4294967295 has been given out the counter wraps to 0,
    // and the next call sees that 0 and returns 1.
    ZelUint32 id = room->nextSourceId;
    if (id == 0) id = 1;
    room->nextSourceId = id + 1;
    return id;
}

// Entered with the lock held: while the conference has or is getting the room's capabilities,
// it gets them again with the sources as they now stand.
void SendCapabilitiesIfOffered(ZelRoomImpl *room, RoomLocked &lock)
{
    // In other media states nothing is sent, since the offer is yet to come and will list the
    // sources as they stand then. This return leaves the lock held, for the caller's scope to
    // release.
    if (room->mediaState != ZEL_ROOMMEDIASTATE_Enabling && room->mediaState != ZEL_ROOMMEDIASTATE_Enabled) return;
    ZelCapabilities capabilities;
    const bool built = BuildLocalCapabilities(room, &capabilities) != nullptr;
    // Dropped before the plug-in is called, so that it may call back into the room from another
    // thread or wait for one that needs the mutex.
    lock.Unlock();
    if (!built) return;
    room->signalingRoom->ops->UpdateLocalCapabilities(room->signalingRoom, &capabilities);
    ZelCapabilitiesDestruct(&capabilities);
}

// The resource manager hears of a video source before the room's lock is taken: it may report
// the source's configuration at once, and that report reaches the application.
void LocalSourceAdded(const ZelLocalSourceOps **ops, const ZelLocalSource *source)
{
    ZelRoomImpl *room = RoomOfLocalOps(ops);
    (void)ZelLocalSourceFileVideoConstraints_(source, ZEL_LOCALSOURCE_FILE_Add);
    RoomLocked lock(room);
    ZelVector_ZelLocalSourcePushBack(&room->localSources, source); // a source not listed still sends
    SendCapabilitiesIfOffered(room, lock);
}

void LocalSourceRemoved(const ZelLocalSourceOps **ops, const ZelLocalSource *source)
{
    // The video constraints are withdrawn before the source leaves the list and before the lock is
    // taken, mirroring LocalSourceAdded. A source that was not listed still causes the
    // capabilities to be sent again.
    ZelRoomImpl *room = RoomOfLocalOps(ops);
    (void)ZelLocalSourceFileVideoConstraints_(source, ZEL_LOCALSOURCE_FILE_Remove);
    RoomLocked lock(room);
    for (ZelLocalSource *s = room->localSources.begin; s != room->localSources.end; ++s)
        if (s->sp.object == source->sp.object) {
            ZelVector_ZelLocalSourceErase(&room->localSources, s);
            break;
        }
    SendCapabilitiesIfOffered(room, lock);
}

void LocalSourceUpdated(const ZelLocalSourceOps **ops, const ZelLocalSource *source)
{
    ZelRoomImpl *room = RoomOfLocalOps(ops);
    // Listed or not is decided under the lock, but the resource manager is told after it is
    // released, as its report can reach the application. An unlisted source files no constraints,
    // yet the capabilities are still refreshed when an offer is out.
    bool listed = false;
    {
        RoomLocked lock(room);
        for (const ZelLocalSource *s = room->localSources.begin; s != room->localSources.end && !listed; ++s)
            listed = s->sp.object == source->sp.object;
    }
    if (listed) (void)ZelLocalSourceFileVideoConstraints_(source, ZEL_LOCALSOURCE_FILE_Update);
    RoomLocked lock(room);
    SendCapabilitiesIfOffered(room, lock);
}

// Without the application's choice the first offered codec is used.
ZelSizeT SelectCodec(const ZelLocalSourceOps **ops, const ZelLocalSource *source, const ZelVector_ZelPayload *offer)
{
    ZelUser *user = RoomOfLocalOps(ops)->user;
    using Fn = ZelSizeT (*)(ZelUser *, const ZelLocalSource *, const ZelVector_ZelPayload *, uintptr_t);
    const ZelUserRaisedCallback raw =
        std::atomic_ref<ZelUserRaisedCallback>(user->callbacks.codecListReceived).load(std::memory_order_acquire);
    return raw != nullptr ? reinterpret_cast<Fn>(raw)(user, source, offer, user->userData) : ZelVector_ZelPayloadSize(offer);
}

const ZelLocalSourceOps kLocalSourceOps = {NextSourceId, LocalSourceAdded, LocalSourceRemoved, LocalSourceUpdated, SelectCodec};

bool FindLocalSource(ZelRoomImpl *room, const ZelString *id, ZelLocalSource *out)
{
    RoomLocked lock(room);
    // The first source with this id wins. out holds a strong copy on true, to be destructed by the
    // caller; on false there is nothing to destruct. The copy lets callers work on the source
    // after the lock is gone.
    for (const ZelLocalSource *s = room->localSources.begin; s != room->localSources.end; ++s)
        if (ZelStringCompare(&ZelLocalSourceGetSource(s)->id, id) == 0) return ZelLocalSourceConstructCopy(out, s) != nullptr;
    return false;
}

// A decoded frame of a remote source whose life lasts; the life copy keeps its removal from
// overtaking the frame.
void ProcessMediaFromSession(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *owner, void *receiverData,
                             ZelInt32 payloadType, const ZelMediaFrame *frame)
{
    // Marks this thread as inside a media callback, which is what DeleteRoom asks about. Declared
    // first, it is undone last, so a final handle released by use below still sees the mark and
    // leaves the teardown to another thread.
    zel::client::InsideMediaCallback inside;
    const auto *source = static_cast<const ZelRemoteSource *>(receiverData);
    ZelRemoteSourceLife life;
    if (source == nullptr || ZelRemoteSourceGetLife(source, &life) == nullptr) return;
    auto *room = static_cast<ZelRoomImpl *>(owner);
    {
        // This scope ends before the source's life is released, so the room's use goes first. The
        // type and id strings stay valid for the closing log line because the life still holds the
        // source.
        Promoted use(room);
        if (use.alive) {
            ZelUser *user = room->user;
            const char *type = ZelMediaTypeGetName(ZelMediaFrameGetType(frame));
            const char *id = ZelStringCStr(&ZelRemoteSourceGetSourceConst(source)->id);
            ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Enter MediaReceived callback for %s for source %s, pt %d", type, id,
                          ZelInt(payloadType));
            using Fn = void (*)(ZelUser *, ZelRoom *, const ZelRemoteSource *, const ZelMediaFrame *, uintptr_t);
            if (const ZelUserRaisedCallback raw =
                    std::atomic_ref<ZelUserRaisedCallback>(user->callbacks.mediaReceived).load(std::memory_order_acquire))
                reinterpret_cast<Fn>(raw)(user, &use.handle, source, frame, user->userData);
            ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Leave MediaReceived callback for %s for source %s, pt %d", type, id,
                          ZelInt(payloadType));
        }
    }
    ZelRemoteSourceLifeRelease(&life);
}

void SourceShowReceived(ZelClientMediaSession *, const ZelSource *source, const ZelSourceShowParameters *parameters, void *room)
{
    // The same mark as for frames: the application is called from here and may drop its last
    // handle to the room.
    zel::client::InsideMediaCallback inside;
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Show received for local source %s.", ZelStringCStr(&source->id));
    ZelRoomImplShowLocalSource(static_cast<ZelRoomImpl *>(room), &source->id, parameters);
}
void SourceHideReceived(ZelClientMediaSession *, const ZelSource *source, void *room)
{
    zel::client::InsideMediaCallback inside;
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Hide received for local source %s.", ZelStringCStr(&source->id));
    ZelRoomImplHideLocalSource(static_cast<ZelRoomImpl *>(room), &source->id);
}

// The membership's show and hide requests for local sources.
void OnLocalSourceShow(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelString *id, const ZelSourceShowParameters *parameters)
{
    ZelRoomImplShowLocalSource(Of(l), id, parameters);
}
void OnLocalSourceHide(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelString *id) { ZelRoomImplHideLocalSource(Of(l), id); }

// ---- The resource manager's reports, relayed to the application with the room's handle ----

// Calls the room's callback in `slot` (when set) with the room's handle, its data word and the
// values; nothing once the room is gone.
template <typename Fn, typename... A>
void Relay(void *self, Fn ZelRoomImpl::*slot, void *ZelRoomImpl::*data, A... args)
{
    // Must outlive the handle below. ZelSharedPtrDestruct at the end may release the last use of
    // the room, and the media session that called this function would otherwise be destroyed
    // underneath it.
    zel::client::InsideMediaCallback inside;
    ZelRoom handle;
    // self is the address of the room's weak pointer, as set in ZelRoomImplConstruct, and not the
    // room itself. Locking it fails once the room's last strong use is gone, and the report is
    // dropped.
    if (ZelWeakPtrLock(static_cast<ZelSharedPtr *>(self), &handle.core) == nullptr) return;
    ZelRoomImpl *r = Impl(&handle);
    // The callback is loaded before its data word is read. Together with StoreCallback's order, a
    // reader that sees a newly set callback also sees the data stored with it.
    if (Fn cb = std::atomic_ref<Fn>(r->*slot).load(std::memory_order_acquire)) cb(&handle, r->*data, args...);
    ZelSharedPtrDestruct(&handle.core);
}
void RelayEncoderChange(ZelClientMediaSession *, void *self, void *source, const ZelVideoSourceConfigChange *change, void *encoder)
{
    Relay(self, &ZelRoomImpl::rmEncoderChangeCallback, &ZelRoomImpl::rmEncoderChangeData, source, change, encoder);
}
void RelaySourceConfig(ZelClientMediaSession *, void *self, const void *configuration)
{
    Relay(self, &ZelRoomImpl::rmSourceConfigCallback, &ZelRoomImpl::rmSourceConfigData, configuration);
}
void RelayValueChange(ZelClientMediaSession *, void *self, ZelInt32 value)
{
    Relay(self, &ZelRoomImpl::rmValueChangeCallback, &ZelRoomImpl::rmValueChangeData, value);
}
void RelayUpdate(ZelClientMediaSession *, void *self) { Relay(self, &ZelRoomImpl::rmUpdateCallback, &ZelRoomImpl::rmUpdateData); }

// The application sets a relay's callback while the resource manager may be reporting.
template <typename Fn>
void StoreCallback(Fn &slot, void *&dataSlot, Fn callback, void *data)
{
    // The data word goes first and the callback follows with release order, which pairs with the
    // acquire load in Relay. The other way round, a report could call the new callback before its
    // data was in place.
    dataSlot = data;
    std::atomic_ref<Fn>(slot).store(callback, std::memory_order_release);
}

// Encoders and decoders as the session's senders and receivers make and drop them: the
// application hears of them with the owner's word of the source (no room handle is involved).
template <typename... A>
void RaiseCoder(ZelRoomImpl *room, ZelUserRaisedCallback ZelUserCallbacks::*slot, const char *name, A... args)
{
    // Unlike Raise this takes no use of the room: the callback gets no room handle. The deduced
    // argument types must still match the slot's signature, since the function pointer is cast
    // here too.
    ZelUser *user = room->user;
    const ZelUserRaisedCallback raw =
        std::atomic_ref<ZelUserRaisedCallback>(user->callbacks.*slot).load(std::memory_order_acquire);
    using Fn = void (*)(ZelUser *, A..., uintptr_t);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Enter %s callback", name);
    if (raw != nullptr) reinterpret_cast<Fn>(raw)(user, args..., user->userData);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Leave %s callback", name);
}
void OnEncoderCreated(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *encoder, void *room, void *senderData)
{
    RaiseCoder(static_cast<ZelRoomImpl *>(room), &ZelUserCallbacks::encoderCreated, "EncoderCreated", senderData, encoder);
}
void OnEncoderDestroyed(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *encoder, void *room, void *senderData)
{
    RaiseCoder(static_cast<ZelRoomImpl *>(room), &ZelUserCallbacks::encoderDestroyed, "EncoderDestroyed", senderData, encoder);
}
// Only for a remote source whose life is alive; the receiver's word holds its handle.
void RaiseDecoder(void *room, void *receiverData, void *decoder, ZelUserRaisedCallback ZelUserCallbacks::*slot, const char *name)
{
    // Needed because the application runs in this scope and may give up its last handle. The life
    // obtained below keeps remoteSourceRemoved from being raised before the decoder callback has
    // returned.
    zel::client::InsideMediaCallback inside;
    const auto *source = static_cast<const ZelRemoteSource *>(receiverData);
    ZelRemoteSourceLife life;
    if (source == nullptr || ZelRemoteSourceGetLife(source, &life) == nullptr) return;
    RaiseCoder(static_cast<ZelRoomImpl *>(room), slot, name, source, decoder);
    ZelRemoteSourceLifeRelease(&life);
}
void OnDecoderCreated(ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *decoder, void *room, void *receiverData)
{
    RaiseDecoder(room, receiverData, decoder, &ZelUserCallbacks::decoderCreated, "DecoderCreated");
}
void OnDecoderDestroyed(ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *decoder, void *room, void *receiverData)
{
    RaiseDecoder(room, receiverData, decoder, &ZelUserCallbacks::decoderDestroyed, "DecoderDestroyed");
}

// The loudest remote source's participant; the receiver's data word holds the source's handle.
void ActiveSpeaker(ZelClientMediaSession *, ZelUint32, void *receiverData, void *data)
{
    zel::client::InsideMediaCallback inside;
    // A loudest receiver without a data word has no remote source to name a participant from, so
    // the event is dropped.
    if (receiverData == nullptr) return;
    Raise(static_cast<ZelRoomImpl *>(data), &ZelUserCallbacks::loudestParticipantChanged, "LoudestParticipantChanged",
          ZelRemoteSourceGetParticipant(static_cast<const ZelRemoteSource *>(receiverData)));
}


// The route for the room's media: the usable interfaces and the location, each null when the
// user has none.
ZelBool AskForRoute(ZelRoomImpl *room)
{
    // Missing interfaces or a missing location do not stop the request; each is passed as null.
    // The interface list is destructed only if it was made. Callers have already set the route
    // state to Acquiring and released the mutex, so an answer that comes at once is accepted.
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
    // Without a list from the application, the user creates the connections by its own rules. With
    // one, the addresses are gathered only if the connections could be created.
    if (connections == nullptr) return ZelUserCreateMediaConnections(room->user, &room->session);
    return ZelClientMediaSessionCreateConnections(&room->session, connections) &&
           ZelClientMediaSessionGatherAddresses(&room->session);
}

// The room's offer: its local capabilities.
ZelBool SendStartMedia(ZelRoomImpl *room, const ZelReflectorInfo *reflector)
{
    ZelCapabilities capabilities;
    if (BuildLocalCapabilities(room, &capabilities) == nullptr) return false;
    const ZelBool sent = room->signalingRoom->ops->StartMedia(room->signalingRoom, &capabilities, reflector);
    ZelCapabilitiesDestruct(&capabilities);
    return sent;
}

// Entered with the lock held; sends the offer with a copy of the reflector asked for, if any.
void InitiateMedia(ZelRoomImpl *room, RoomLocked &lock)
{
    // The request is copied under the lock because reflectorInfo may be destroyed by
    // ForgetReflector once the lock is released. If the copy fails, the offer goes out without a
    // reflector.
    ZelReflectorInfo copy;
    const bool haveCopy = room->reflectorRequest != nullptr &&
                          ZelReflectorInfoConstructCopy(&copy, room->reflectorRequest) != nullptr;
    lock.Unlock();
    SendStartMedia(room, haveCopy ? &copy : nullptr);
    if (haveCopy) ZelReflectorInfoDestruct(&copy);
}

void ForgetReflector(ZelRoomImpl *room)
{
    // reflectorRequest is either null or the address of reflectorInfo, and that is the sole sign
    // that reflectorInfo is constructed. Both must change together, or the record would be
    // destroyed twice or leaked.
    if (room->reflectorRequest != nullptr) ZelReflectorInfoDestruct(&room->reflectorInfo);
    room->reflectorRequest = nullptr;
}

// Reasons 0 and 1 stay, 2 gives 4 and 3 gives 5; others give 4. The value 3 is left out because
// ZelRoomMediaEnableFailed uses it for a lost media connection.
ZelInt FailReason(ZelInt reason)
{
    static const ZelInt kReasons[] = {0, 1, 4, 5};
    return reason >= 0 && reason < 4 ? kReasons[reason] : 4;
}
// 0 and 1 stay, 2 to 7 move up by one, and others give 7. That leaves 2 free for
// ZelRoomMediaDisabled, which uses it for a lost media connection: reason 2 gives 3 and reason 7
// gives 8.
ZelInt DisableReason(ZelInt reason) { return reason >= 0 && reason <= 1 ? reason : reason >= 2 && reason <= 7 ? reason + 1 : 7; }

// The room's own callbacks: read atomically, called with the room held.
template <typename Callback, typename... A> void RaiseOwn(ZelRoomImpl *room, Callback ZelRoomImpl::*slot, A... args)
{
    // These slots live in the room and not in the user's table. Holding the room lets the callback
    // drop its last handle without the record vanishing while it runs.
    Promoted use(room);
    if (!use.alive) return;
    if (Callback cb = std::atomic_ref<Callback>(room->*slot).load(std::memory_order_acquire)) cb(&use.handle, args...);
}
void OnFavoriteResult(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelBool favorite, ZelInt result)
{
    // Results 0 to 7 pass through, others become 6.
    RaiseOwn(Of(l), &ZelRoomImpl::favoriteResultCallback, favorite, static_cast<ZelUint32>(result) <= 7 ? result : 6);
}
void OnDeleteResult(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt result)
{
    // Results 0 to 4 pass through, others become 4.
    RaiseOwn(Of(l), &ZelRoomImpl::deleteResultCallback, static_cast<ZelUint32>(result) <= 4 ? result : 4);
}
void OnPropertiesChanged(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelRoomProperties *properties)
{
    if (properties != nullptr) RaiseOwn(Of(l), &ZelRoomImpl::propertiesChangedCallback, properties);
}

// The table is filled by position. Several handlers share one signature, OnRoomCreated,
// OnEnterResult, OnLeft and OnThrownOut among them, so swapping two of those would compile and
// quietly deliver the wrong event.
const ZelRoomMembershipListenerOps kListenerOps = {
    OnRoomCreated, OnEnterResult, OnLeft, OnThrownOut, OnOccupantsChanged, OnPresenceChanged, OnSubjectChanged,
    OnMessageReceived, OnMessageAcknowledged, OnTypingIndication, OnSelectedParticipants, OnMembershipAlive,
    OnLocalCapabilitiesRequested, OnRemoteCapabilities, OnMediaRouteAcquired, OnMediaConnected, OnMediaEnableFailed,
    OnMediaDisabled, OnConferenceMembers,
    // Show and hide requests act on the local sources; a generic command (protocol, text) is dropped.
    OnLocalSourceShow, OnLocalSourceHide,
    Ignore<const char *, const char *, ZelSizeT>, OnPeerAlive, SessionTimeout, OnFavoriteResult, OnDeleteResult, OnPropertiesChanged,
};

void StopRtpActivity(ZelRoomImpl *room) { ZelClientMediaSessionStopRtpActivity(&room->session); }

// The allocator comes as an argument since the room's fields are dead after the destruct. It has
// to be the one the room was allocated from.
void DestroyRoom(void *object, ZelAllocator *allocator)
{
    auto *room = static_cast<ZelRoomImpl *>(object);
    ZelRoomImplDestruct(room);
    ZelAllocatorDeallocate(allocator, room, sizeof(ZelRoomImpl));
    // The room's media session and its participants' threads are gone: the pages their arenas
    // keep go back to the system, as at a call's end.
    (void)ZelMemoryReturnFreedPages();
}

// The handle's deleter: as a call's, a last handle that goes inside one of the room's media
// callbacks (a frame's delivery, a decoder's report, a source's show) leaves the room's end to a
// teardown thread, since that end destroys the media session the thread is calling out of.
void DeleteRoom(void *object, ZelAllocator *allocator)
{
    // If the deferral is refused, the room is destroyed on this thread after all. When it is
    // accepted, the teardown thread runs DestroyRoom, so nothing here may touch the object
    // afterwards.
    if (zel::client::EndsElsewhere() && ZelClientDeferDestruction_(DestroyRoom, object, allocator)) return;
    DestroyRoom(object, allocator);
}

// Drops the use the service handed out with the membership, once the room holds its own.
ZelRoom *BuildOn(ZelRoom *out, ZelUser *user, ZelRoomMembership *m, ZelBool rmFlag,
                 const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument, ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(&out->core);
    if (m == nullptr) return nullptr;
    ZelRoom *made = ZelRoomImplConstruct(out, user, m, rmFlag, rmParameters, rmArgument, allocator);
    // Released whether or not the construction worked. On success the room has retained the
    // membership itself, so m stays valid for ZelRoomConstruct.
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
    // Value initialisation sets the states to 0, the lives to empty and the callbacks to null. The
    // state machines count on starting from 0.
    new (room) ZelRoomImpl{};
    room->listenerOps = &kListenerOps;
    room->localSourceOperations = &kLocalSourceOps;
    room->remoteSourceOperations = &kRemoteSourceOps;
    room->nextSourceId = 1;
    ZelSharedPtrConstructEmpty(&room->self);
    int made = 0; // what the failure path gives back, in reverse order
    // made is the number of stages finished, and each stage undoes itself when the count has
    // reached it. If the session cannot be built, made is 3, so participants, pendingMemberInfo
    // and the mutex go and the session and watchdog are left alone. A new stage needs its own
    // number and a line here in reverse order.
    auto fail = [&]() -> ZelRoom * {
        if (made >= 5) ZelWatchdogTimerDestruct(&room->sessionWatchdog);
        if (made >= 4) ZelClientMediaSessionDestruct(&room->session);
        if (made >= 3) ZelUnordered_ZelString__ZelRemoteParticipantDestruct(&room->participants);
        if (made >= 2) ZelSet_ZelMemberInfoDestruct(&room->pendingMemberInfo);
        if (made >= 1) ZelMutexDestruct(&room->mutex);
        ZelAllocatorDeallocate(allocator, room, sizeof(ZelRoomImpl));
        return nullptr;
    };
    // Recursive because several paths lock again while holding it, such as OnSelectedParticipants
    // around its lookup and SendCapabilitiesIfOffered around BuildLocalCapabilities.
    if (ZelMutexConstruct(&room->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return fail();
    made = 1;
    ZelSet_ZelMemberInfoConstruct(&room->pendingMemberInfo, allocator);
    made = 2;
    if (ZelUnordered_ZelString__ZelRemoteParticipantConstruct(&room->participants, ZelStringHash, 0, allocator, allocator) == nullptr)
        return fail();
    made = 3;
    ZelVector_ZelLocalSourceConstruct(&room->localSources, allocator);
    ZelVector_ZelRoomSelectionEntryConstruct(&room->selectedParticipants, allocator);
    ZelVector_ZelRoomSelectionEntryConstruct(&room->shownParticipants, allocator);
    ZelVector_ZelTransportAddressConstruct(&room->localTransportAddresses, allocator);
    if (ZelUserConstructMediaSession(user, &room->session, rmFlag, rmParameters, rmArgument, room) == nullptr) return fail();
    made = 4;
    // A conference: its encoders keep the scalable layers the router forwards.
    ZelClientMediaSessionSetResourceManagerFlag(&room->session, false);
    ZelTimerManager *timers = user->timerManager;
    if (ZelWatchdogTimerConstruct(&room->sessionWatchdog, kWatchdogPeriod, ZelRoomSessionWatchdogExpired, room, timers) == nullptr)
        return fail();
    made = 5;
    if (ZelWatchdogTimerConstruct(&room->membershipWatchdog, kWatchdogPeriod, ZelRoomMembershipWatchdogExpired, room, timers) ==
        nullptr)
        return fail();
    if (!user->iceEnabled) {
        // Without ICE no session keep-alive arrives, so the session watch would expire falsely.
        ZelWatchdogTimerDisable(&room->sessionWatchdog);
        ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Watchdog disabled on room since ICE is not enabled");
    }
    room->signalingRoom = signalingRoom;
    room->user = user;
    room->allocator = allocator;
    // The room follows its gathering and its connections' destinations from the start: the
    // media steps wait for both; RTP traffic keeps the session watched.
    ZelMutexLock(&room->session.connectionsMutex);
    room->session.addressGatheringCompleteCallback = OnAddressGatheringComplete;
    room->session.setDestinationCompleteCallback = ZelRoomSetDestinationComplete;
    std::atomic_ref<ZelClientMediaSessionRtpActivityCallback>(room->session.rtpActivityCallback).store(OnRtpActivity, std::memory_order_release);
    // The resource manager's reports reach the application with the room's own handle.
    room->session.rmEncoderChangeData = room->session.rmSourceConfigData = &room->self;
    room->session.rmValueChangeData = room->session.rmUpdateData = &room->self;
    room->session.rmEncoderChangeCallback = RelayEncoderChange;
    room->session.rmSourceConfigCallback = RelaySourceConfig;
    room->session.rmValueChangeCallback = RelayValueChange;
    room->session.rmUpdateCallback = RelayUpdate;
    room->session.processMediaCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(ProcessMediaFromSession);
    room->session.activeSpeakerData = room;
    room->session.activeSpeakerCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(ActiveSpeaker);
    using Raised = ZelClientMediaSessionRaisedCallback;
    // Listeners kept per event kind. Their data word is the room itself, unlike the relays above,
    // so the handlers cast it straight back to ZelRoomImpl.
    const std::pair<int, Raised> coders[] = {{ZEL_CLIENTMEDIASESSION_EncoderCreated, reinterpret_cast<Raised>(OnEncoderCreated)},
                                             {ZEL_CLIENTMEDIASESSION_EncoderDestroyed, reinterpret_cast<Raised>(OnEncoderDestroyed)},
                                             {ZEL_CLIENTMEDIASESSION_DecoderCreated, reinterpret_cast<Raised>(OnDecoderCreated)},
                                             {ZEL_CLIENTMEDIASESSION_DecoderDestroyed, reinterpret_cast<Raised>(OnDecoderDestroyed)},
                                             {ZEL_CLIENTMEDIASESSION_SourceShowReceived, reinterpret_cast<Raised>(SourceShowReceived)},
                                             {ZEL_CLIENTMEDIASESSION_SourceHideReceived, reinterpret_cast<Raised>(SourceHideReceived)}};
    bool listening = true;
    for (const auto &[kind, fn] : coders) {
        const ZelClientMediaSessionListener pair{fn, room};
        // After the first failed push the rest are skipped, as the construction is given up
        // anyway.
        listening = listening && ZelVector_ZelClientMediaSessionListenerPushBack(&room->session.listeners[kind], &pair);
    }
    ZelMutexUnlock(&room->session.connectionsMutex);
    if (!listening) {
        // The membership watchdog is the one stage without a number in made, so it is undone by
        // hand before fail handles the others.
        ZelWatchdogTimerDestruct(&room->membershipWatchdog);
        return fail();
    }
    // Comes after the last point where fail is used: fail does not release the membership, while
    // ZelRoomImplDestruct does. Retaining earlier would leak a use on those paths.
    ZelRoomMembershipRetain(signalingRoom);
    // The counts come last: a refusal there runs the full destruction as the last use would.
    if (ZelSharedPtrConstruct(&out->core, room, allocator, DeleteRoom) == nullptr) {
        DestroyRoom(room, allocator);
        ZelSharedPtrConstructEmpty(&out->core);
        return nullptr;
    }
    // Set last, from the finished shared pointer. Until then self is empty and code that promotes
    // the room finds nothing, so no callback gets a half-built room.
    ZelWeakPtrConstructFromShared(&room->self, &out->core);
    return out;
}

ZelRoom *ZelRoomConstruct(ZelRoom *out, ZelUser *user, const ZelString *roomName, const ZelRoomProperties *properties,
                          const ZelString *roomService, ZelBool rmFlag, const ZelResourceManagerParameters *rmParameters,
                          uintptr_t rmArgument, ZelAllocator *allocator)
{
    ZelRoomMembership *m = ZelUserCreateRoom(user, roomName, properties, roomService);
    if (BuildOn(out, user, m, rmFlag, rmParameters, rmArgument, allocator) == nullptr) return nullptr;
    // The creation request also hands the room over as the membership's listener, so from here on
    // events can arrive. ZelRoomConstructExisting sends no request, and its listener is handed
    // over by ZelRoomEnter.
    ZelRoomImpl *room = Impl(out);
    // A membership that refuses the creation (nothing could be sent) never answers it: the room
    // would wait in its creation for good, so the construction fails instead.
    if (!m->ops->Create(m, reinterpret_cast<ZelRoomMembershipListener *>(room))) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "ZelRoomConstruct %p: the signalling room refused the creation", static_cast<void *>(room));
        ZelRoomRelease(out);
        return nullptr;
    }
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
    // The feeds stop before the things they feed: no RTP activity can kick a watchdog that has
    // just been stopped. The media ends before the exit because the media life holds the call
    // life, so mediaDisabled comes ahead of roomExited. The membership and the session are shut
    // down last, since the steps before still use them.
    ZelRoomImpl *r = Impl(room);
    StopRtpActivity(r);
    ZelWatchdogTimerStop(&r->membershipWatchdog);
    ZelWatchdogTimerStop(&r->sessionWatchdog);
    // Reason 3 reaches the application as 4 through DisableReason. If the media life is still
    // being made, the call just records the request, and ZelRoomMediaSessionStarted carries it
    // out.
    ZelRoomMediaDisabled(r, r->signalingRoom, 3);
    ZelRoomImplExit(r, 0);
    Ops(room)->Shutdown(r->signalingRoom);
    ZelClientMediaSessionTerminate(&r->session);
}

void ZelRoomImplExit(ZelRoomImpl *room, ZelInt reason)
{
    {
        RoomLocked lock(room);
        // Tested before the state is overwritten; a second exit would otherwise replace the reason
        // that roomExited is still to report.
        if (room->membershipState != 3) room->exitReason = reason; // the first reason wins
        const ZelInt32 was = room->membershipState;
        room->membershipState = 3;
        // Only an entered room has something to take down. In state 1 the call life is still being
        // built and OnEnterResult releases it when it sees the 3; in state 3 an earlier exit has
        // done the work.
        if (was != 2) return;
    }
    ZelWatchdogTimerStop(&room->sessionWatchdog);
    ZelWatchdogTimerStop(&room->membershipWatchdog);
    // The selection goes first (every shown participant reported with -1), then each participant
    // with its sources and remote media; the entries and tokens still held keep each removal
    // until its last holder lets go.
    ZelMutexLock(&room->mutex);
    ZelVector_ZelRoomSelectionEntryClear(&room->selectedParticipants);
    ZelRoomImplUpdateSelection(room);
    ZelRemoteParticipant p;
    while (TakeParticipant(room, nullptr, &p)) {
        ZelRoomImplRemoveParticipant(room, &p);
        ZelRemoteParticipantRelease(&p);
    }
    ZelCallLife life;
    {
        RoomLocked lock(room);
        // Moved out and the field emptied under the lock, then released outside it, since the
        // release may raise roomExited. ZelRoomImplDestruct later finds the field empty and does
        // not release the life again.
        life = room->callLife;
        ZelSharedPtrConstructEmpty(&room->callLife.core);
    }
    ZelCallLifeRelease(&life); // roomExited, once no participant or media life holds it
}

void ZelRoomImplDestruct(ZelRoomImpl *room)
{
    // Shutting down first: no membership event reaches the record while it goes.
    room->signalingRoom->ops->Shutdown(room->signalingRoom);
    StopRtpActivity(room);
    // The timers wait for an expiry still running, which promotes and so cannot outlive this.
    ZelWatchdogTimerDestruct(&room->membershipWatchdog);
    ZelWatchdogTimerDestruct(&room->sessionWatchdog);
    ForgetReflector(room);
    ZelVector_ZelTransportAddressDestruct(&room->localTransportAddresses);
    ZelVector_ZelRoomSelectionEntryDestruct(&room->shownParticipants);
    ZelVector_ZelLocalSourceDestruct(&room->localSources);
    ZelVector_ZelRoomSelectionEntryDestruct(&room->selectedParticipants);
    // A participant and its sources hold each other, and their lives hold them: ending them (no
    // callback runs for a room that is gone) and unregistering the sources lets them go, while
    // the session they are registered with still stands.
    ZelRemoteParticipant p;
    // The map is empty here if the room was entered and then exited. The loop matters for a room
    // dropped without an exit, or one that took occupants before it was entered.
    while (TakeParticipant(room, nullptr, &p)) {
        ZelRoomImplRemoveParticipant(room, &p);
        ZelRemoteParticipantRelease(&p);
    }
    ZelUnordered_ZelString__ZelRemoteParticipantDestruct(&room->participants);
    // Media before call life, and both before the session is destroyed. Their end callbacks find
    // the room gone when they try to promote it, so the application hears nothing.
    ZelMediaLifeRelease(&room->mediaLife);
    ZelCallLifeRelease(&room->callLife);
    ZelClientMediaSessionDestruct(&room->session);
    // Let go once the media is down: the membership's use keeps its service, and with it the
    // user's end, waiting for a room that ends on a teardown thread.
    ZelRoomMembershipRelease(room->signalingRoom);
    ZelSet_ZelMemberInfoDestruct(&room->pendingMemberInfo);
    ZelMutexDestruct(&room->mutex);
    ZelWeakPtrRelease(&room->self, "ZelRoomImplDestruct");
}

// Success means that the request went out. The outcome arrives in OnEnterResult, through the
// listener passed here.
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
    // The count is stored and the state read under one lock. OnEnterResult reads the stored count
    // under that lock too, so a count set around the time of entry is sent by one side or the
    // other and cannot be lost.
    ZelMutexLock(&r->mutex);
    r->maxAudioSources = static_cast<ZelInt32>(count);
    const bool entered = r->membershipState == 2;
    ZelMutexUnlock(&r->mutex);
    // Before entry there is nothing to tell the membership, and true stands for having recorded
    // the count.
    if (!entered) return true;
    return Ops(room)->SetMaxAudioSources(Membership(room), count);
}

ZelBool ZelRoomIsHistorySupported(ZelRoom *room) { return Ops(room)->SupportsHistory(Membership(room)); }
ZelBool ZelRoomSetFavorite(ZelRoom *room, ZelBool favorite) { return Ops(room)->SetFavorite(Membership(room), favorite); }
ZelBool ZelRoomDelete(ZelRoom *room) { return Ops(room)->Delete(Membership(room)); }
void ZelRoomSetUserData(ZelRoom *room, uintptr_t data) { Impl(room)->userData = data; }
// The release store pairs with the acquire load in RaiseOwn, so the callback may be set or cleared
// while membership events arrive. Null turns the report off.
void ZelRoomSetFavoriteResultCallback(ZelRoom *room, ZelRoomFavoriteResultCallback callback)
{
    std::atomic_ref<ZelRoomFavoriteResultCallback>(Impl(room)->favoriteResultCallback).store(callback, std::memory_order_release);
}
void ZelRoomSetDeleteResultCallback(ZelRoom *room, ZelRoomDeleteResultCallback callback)
{
    std::atomic_ref<ZelRoomDeleteResultCallback>(Impl(room)->deleteResultCallback).store(callback, std::memory_order_release);
}
void ZelRoomSetPropertiesChangedCallback(ZelRoom *room, ZelRoomPropertiesChangedCallback callback)
{
    std::atomic_ref<ZelRoomPropertiesChangedCallback>(Impl(room)->propertiesChangedCallback).store(callback, std::memory_order_release);
}
uintptr_t ZelRoomGetUserData(ZelRoom *room) { return Impl(room)->userData; }

// On true the callback is called once with a mapped result, provided the room still lives when the
// answer comes. On false it is not called, and data remains the caller's to clean up.
ZelBool ZelRoomSetProperties(ZelRoom *room, const ZelRoomProperties *properties, ZelRoomSetPropertiesCallback callback, void *data)
{
    return AskWithCompletion(Impl(room), callback, data,
                             [&](void *c) { return Ops(room)->SetProperties(Membership(room), properties, SetPropertiesDone, c); });
}
ZelBool ZelRoomGetProperties(ZelRoom *room, ZelRoomGetPropertiesCallback callback, void *data)
{
    return AskWithCompletion(Impl(room), callback, data, [&](void *c) { return Ops(room)->GetProperties(Membership(room), GetPropertiesDone, c); });
}
ZelBool ZelRoomGetHistory(ZelRoom *room, const ZelRoomHistoryQuery *query, ZelRoomGetHistoryCallback callback, void *data)
{
    return AskWithCompletion(Impl(room), callback, data, [&](void *c) { return Ops(room)->GetHistory(Membership(room), query, GetHistoryDone, c); });
}

ZelRoomMessageSearchRequest *ZelRoomMessageSearchRequestConstruct(ZelRoomMessageSearchRequest *request, const ZelAdvancedSearchFind *find,
                                                                  const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                                                  const ZelVector_ZelAdvancedSearchOrderby *orderBy,
                                                                  ZelRoomMessageSearchCallback callback, void *data, ZelAllocator *allocator)
{
    // Nothing else is constructed at this point, so a failure returns directly. Past the two
    // vectors a failure can use the full destruct. Null lists are allowed and leave the vectors
    // empty.
    if (ZelAdvancedSearchFindConstructCopy(&request->find, find) == nullptr) return nullptr;
    ZelVector_ZelAdvancedSearchReturnFieldConstruct(&request->returnFields, allocator);
    ZelVector_ZelAdvancedSearchOrderbyConstruct(&request->orderBy, allocator);
    if ((returnFields != nullptr && ZelVector_ZelAdvancedSearchReturnFieldAssign(&request->returnFields, returnFields) == nullptr) ||
        (orderBy != nullptr && ZelVector_ZelAdvancedSearchOrderbyAssign(&request->orderBy, orderBy) == nullptr)) {
        ZelRoomMessageSearchRequestDestruct(request);
        return nullptr;
    }
    // Taken only once the copies have succeeded, so a failed construction uses up no id. Repeated
    // searches with the same request, for instance with another start, share this id.
    request->id = ZelSearchQueryGetNextId();
    request->callback = callback;
    request->data = data;
    return request;
}

void ZelRoomMessageSearchRequestDestruct(ZelRoomMessageSearchRequest *request)
{
    ZelVector_ZelAdvancedSearchOrderbyDestruct(&request->orderBy);
    ZelVector_ZelAdvancedSearchReturnFieldDestruct(&request->returnFields);
    ZelAdvancedSearchFindDestruct(&request->find);
}

ZelBool ZelRoomMessageSearch(ZelRoom *room, const ZelRoomMessageSearchRequest *request, ZelUint32 start, ZelUint32 count)
{
    ZelRoomImpl *r = Impl(room);
    // The search is limited to this room by its id. A room whose id is not known yet cannot be
    // searched, and false is returned before anything is allocated.
    const ZelString *id = Ops(room)->GetId(Membership(room));
    if (id == nullptr) return false;
    auto *c = static_cast<SearchCompletion *>(ZelAllocatorAllocate(r->allocator, sizeof(SearchCompletion)));
    if (c == nullptr) return false;
    c->request = request;
    c->allocator = r->allocator;
    if (ZelAdvancedSearchQueryConstructWithId(&c->query, id, request->id, &request->find, &request->returnFields, &request->orderBy,
                                              ZEL_SEARCHTYPE_Message, MessageSearchDone, c, r->allocator) == nullptr) {
        // FreeSearch must not be used here: neither the query nor the weak pointer exists yet, so
        // just the memory goes back.
        ZelAllocatorDeallocate(r->allocator, c, sizeof(SearchCompletion));
        return false;
    }
    ZelWeakPtrConstructCopy(&c->room, &r->self);
    if (ZelUserSendSearchRequest(r->user, &c->query, start, count)) return true;
    FreeSearch(c); // refused: no completion follows
    return false;
}

ZelBool ZelRoomSetDynamicSources(ZelRoom *room, const ZelSourceShowParameters *parameters, ZelUint32 a, ZelBool show, ZelUint32 b,
                                 ZelUint32 c, ZelBool flag)
{
    return Ops(room)->SelectVideoGenerations(Membership(room), parameters, a, show, b, c, flag);
}
ZelBool ZelRoomSetSignalingRoomOption(ZelRoom *room, ZelUint32 value) { return Ops(room)->SetGhostMode(Membership(room), value); }

// This getter and the session calls from here through ZelRoomGetSendStats go to the media session
// without taking the room's mutex, so a query from the application does not wait for a membership
// event in progress.
ZelInt ZelRoomGetAvailableSendBandwidth(ZelRoom *room) { return ZelClientMediaSessionGetAvailableSendBandwidth(&Impl(room)->session); }
ZelInt ZelRoomGetAvailableReceiveBandwidth(ZelRoom *room)
{
    return ZelClientMediaSessionGetAvailableReceiveBandwidth(&Impl(room)->session);
}

ZelBool ZelRoomUpdateVideoSinkConstraints(ZelRoom *room, const ZelVideoSinkConstraints *sinkConstraints)
{
    return ZelClientMediaSessionUpdateVideoSinkConstraints(&Impl(room)->session, sinkConstraints);
}

ZelBool ZelRoomProcessVideoSinkConstraintsAfterRenderingUpdate(ZelRoom *room)
{
    return ZelClientMediaSessionProcessVideoSinkConstraintsAfterRenderingUpdate(&Impl(room)->session);
}

ZelBool ZelRoomRemoveVideoSinkConstraints(ZelRoom *room, const ZelVideoSinkKey *key)
{
    return ZelClientMediaSessionRemoveVideoSinkConstraints(&Impl(room)->session, key);
}

ZelBool ZelRoomSetMaxSinkCount(ZelRoom *room, ZelUint32 count) { return ZelClientMediaSessionSetMaxSinkCount(&Impl(room)->session, count); }
ZelUint32 ZelRoomGetCpuUsage(ZelRoom *room) { return ZelClientMediaSessionGetCpuUsage(&Impl(room)->session); }
ZelUint64 ZelRoomGetCpuEncodePixelRate(ZelRoom *room) { return ZelClientMediaSessionGetCpuEncodePixelRate(&Impl(room)->session); }
ZelUint64 ZelRoomGetCpuDecodePixelRate(ZelRoom *room) { return ZelClientMediaSessionGetCpuDecodePixelRate(&Impl(room)->session); }
ZelUint64 ZelRoomGetMaxEncodePixelRate(ZelRoom *room) { return ZelClientMediaSessionGetMaxEncodePixelRate(&Impl(room)->session); }
ZelUint64 ZelRoomGetMaxSendPixelRate(ZelRoom *room) { return ZelClientMediaSessionGetMaxSendPixelRate(&Impl(room)->session); }
ZelUint64 ZelRoomGetMaxDecodePixelRate(ZelRoom *room) { return ZelClientMediaSessionGetMaxDecodePixelRate(&Impl(room)->session); }
ZelUint64 ZelRoomGetMaxReceivePixelRate(ZelRoom *room) { return ZelClientMediaSessionGetMaxReceivePixelRate(&Impl(room)->session); }
ZelUint32 ZelRoomGetSendBitRate(ZelRoom *room, ZelSourceType type) { return ZelClientMediaSessionGetSendBitRate(&Impl(room)->session, type); }
ZelUint32 ZelRoomGetTotalSendBitRate(ZelRoom *room) { return ZelClientMediaSessionGetTotalSendBitRate(&Impl(room)->session); }
ZelUint32 ZelRoomGetReceiveBitRate(ZelRoom *room, ZelSourceType type) { return ZelClientMediaSessionGetReceiveBitRate(&Impl(room)->session, type); }
ZelUint32 ZelRoomGetTotalReceiveBitRate(ZelRoom *room) { return ZelClientMediaSessionGetTotalReceiveBitRate(&Impl(room)->session); }
ZelBool ZelRoomGetMediaConnectionStats(ZelRoom *room, ZelVector_ZelMediaConnectionTransportInfo *stats)
{
    return ZelClientMediaSessionGetMediaConnectionStats(&Impl(room)->session, stats);
}

void ZelRoomGetRateShaperQueueStats(ZelRoom *room, ZelSourceType type, ZelUint *averageDelay, ZelUint *averagePackets, ZelUint *dropped,
                                    ZelUint *maxDelay, ZelUint *maxPackets)
{
    ZelClientMediaSessionGetRateShaperQueueStats(&Impl(room)->session, type, averageDelay, averagePackets, dropped, maxDelay, maxPackets);
}

void ZelRoomGetRateShaperRetransmitStats(ZelRoom *room, ZelSourceType type, ZelUint *averageDelay, ZelUint *averagePackets)
{
    ZelClientMediaSessionGetRateShaperRetransmitStats(&Impl(room)->session, type, averageDelay, averagePackets);
}

void ZelRoomGetSendStats(ZelRoom *room, ZelSourceType type, ZelUint kind, ZelUint statType, ZelUint32 *shaperRate, ZelUint32 *targetRate,
                         ZelUint32 *offeredRate, ZelUint32 *resentRate, ZelUint32 *sentRate, ZelUint32 *queueDelay)
{
    ZelClientMediaSessionGetSendStats(&Impl(room)->session, type, kind, statType, shaperRate, targetRate, offeredRate, resentRate, sentRate,
                                      queueDelay);
}

ZelBool ZelRoomGetLocalSources(ZelRoom *room, ZelVector_ZelLocalSource *out)
{
    ZelRoomImpl *x = Impl(room);
    RoomLocked lock(x);
    // Strong copies are appended to what out already holds. When memory runs out the copies made
    // so far stay in out and the result is false.
    for (const ZelLocalSource *s = x->localSources.begin; s != x->localSources.end; ++s)
        if (!ZelVector_ZelLocalSourcePushBack(out, s)) return false;
    return true;
}

// The four setters below share StoreCallback, but their names differ from the session's: sink
// configuration is stored in the rmSourceConfig slot, sink count in rmValueChange and resources in
// rmUpdate.
void ZelRoomSetEncoderChangedCallback(ZelRoom *room, ZelRoomEncoderChangedCallback callback, void *data)
{
    StoreCallback(Impl(room)->rmEncoderChangeCallback, Impl(room)->rmEncoderChangeData, callback, data);
}
void ZelRoomSetVideoSinkConfigChangedCallback(ZelRoom *room, ZelRoomVideoSinkConfigChangedCallback callback, void *data)
{
    StoreCallback(Impl(room)->rmSourceConfigCallback, Impl(room)->rmSourceConfigData, callback, data);
}
void ZelRoomSetVideoSinkCountChangedCallback(ZelRoom *room, ZelRoomVideoSinkCountChangedCallback callback, void *data)
{
    StoreCallback(Impl(room)->rmValueChangeCallback, Impl(room)->rmValueChangeData, callback, data);
}
void ZelRoomSetResourcesUpdatedCallback(ZelRoom *room, ZelRoomResourcesUpdatedCallback callback, void *data)
{
    StoreCallback(Impl(room)->rmUpdateCallback, Impl(room)->rmUpdateData, callback, data);
}

ZelBool ZelRoomAcquireMediaRoute(ZelRoom *room)
{
    ZelRoomImpl *r = Impl(room);
    {
        RoomLocked lock(r);
        // The route can be asked for on its own, ahead of ZelRoomStartMedia, but only while media
        // is off and no route is pending or held. The state moves to Acquiring before the request
        // goes out, since ZelRoomReflectorAcquired ignores an answer in another state.
        if (r->mediaState != ZEL_ROOMMEDIASTATE_Disabled || r->getReflectorState != ZEL_ROOMGETREFLECTORSTATE_Idle) return false;
        r->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Acquiring;
    }
    return AskForRoute(r);
}

static ZelBool CreateAndGather(ZelRoomImpl *r, const ZelVector_ZelConnection *connections)
{
    if (r->session.useIce) {
        ZelMutexLock(&r->session.connectionsMutex);
        // The room makes the offer, so its ICE role is set before gathering begins. The ICE
        // session is guarded by the session's connections mutex, not the room's.
        ZelIceMultimediaSessionSetOfferer(&r->session.iceSession, true);
        ZelMutexUnlock(&r->session.connectionsMutex);
    }
    return GatherConnections(r, connections);
}

ZelBool ZelRoomCreateMediaConnections(ZelRoom *room, const ZelVector_ZelConnection *connections)
{
    ZelRoomImpl *r = Impl(room);
    {
        RoomLocked lock(r);
        // The gathering can likewise run ahead of the start, independently of the route. Gathering
        // is set before the work begins because completion may be reported at once, and
        // OnAddressGatheringComplete looks for that state.
        if (r->mediaState != ZEL_ROOMMEDIASTATE_Disabled || r->mediaConnectionState != ZEL_ROOMMEDIACONNECTIONSTATE_Idle)
            return false;
        r->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Gathering;
    }
    return CreateAndGather(r, connections);
}

ZelBool ZelRoomStartMedia(ZelRoom *room, const ZelReflectorInfo *reflector, const ZelVector_ZelConnection *connections)
{
    ZelRoomImpl *r = Impl(room);
    RoomLocked lock(r);
    // Both steps were finished ahead of time, so the offer goes out now, with the caller's
    // reflector used directly and not stored.
    if (r->mediaState == ZEL_ROOMMEDIASTATE_Acquired) {
        r->mediaState = ZEL_ROOMMEDIASTATE_Enabling;
        lock.Unlock();
        return SendStartMedia(r, reflector);
    }
    if (r->mediaState != ZEL_ROOMMEDIASTATE_Disabled) return false;
    // Steps already begun are not begun again: with the route Acquired and the connections Idle,
    // only the gathering is started. At least one step is still open here, as both being finished
    // with media off would have made the state Acquired.
    const bool route = r->getReflectorState == ZEL_ROOMGETREFLECTORSTATE_Idle;
    const bool gather = r->mediaConnectionState == ZEL_ROOMMEDIACONNECTIONSTATE_Idle;
    if (route) r->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Acquiring;
    if (gather) r->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Gathering;
    // Any request left from an earlier start is dropped before the new one is stored. The
    // reflector is copied since the offer goes out later from InitiateMedia, when the caller's
    // object may be gone; if the copy fails, the offer names none.
    ForgetReflector(r);
    if (reflector != nullptr && ZelReflectorInfoConstructCopy(&r->reflectorInfo, reflector) != nullptr)
        r->reflectorRequest = &r->reflectorInfo;
    r->mediaState = ZEL_ROOMMEDIASTATE_Acquiring;
    // States are settled before the requests are made without the lock, so answers that come at
    // once fit. True means that the start was accepted; the outcome arrives as mediaEnabled or
    // mediaEnableFailed.
    lock.Unlock();
    if (route) AskForRoute(r);
    if (gather) CreateAndGather(r, connections);
    return true;
}

ZelBool ZelRoomDisableMedia(ZelRoom *room)
{
    ZelRoomImpl *r = Impl(room);
    {
        RoomLocked lock(r);
        // A disable is refused when media is off, already on its way down or being reset. Other
        // states move to Disabling, which makes a second call return false.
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
    RoomLocked lock(room);
    // A repeated answer, or one that comes after a reset put the state back to Idle, is ignored.
    if (room->getReflectorState != ZEL_ROOMGETREFLECTORSTATE_Acquiring) return;
    room->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Acquired;
    // The state before the change is kept, since the report at the end depends on it: an
    // application that acquires the route by itself is told, while one that called
    // ZelRoomStartMedia is not, because the start goes on alone.
    const ZelInt32 state = room->mediaState;
    if (room->mediaConnectionState == ZEL_ROOMMEDIACONNECTIONSTATE_Gathered) {
        if (state == ZEL_ROOMMEDIASTATE_Acquiring) {
            room->mediaState = ZEL_ROOMMEDIASTATE_Enabling;
            // The gathering was the earlier step to finish, so the route completes the pair and
            // this side sends the offer. InitiateMedia releases the lock.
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
    RoomLocked lock(room);
    if (room->mediaConnectionState == ZEL_ROOMMEDIACONNECTIONSTATE_Gathering) {
        // The mirror of ZelRoomReflectorAcquired. Both test the other step under the same mutex,
        // so whichever comes second sees the first one finished, and the offer is sent once. If
        // the route is still missing, only Gathered is recorded.
        room->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Gathered;
        if (room->getReflectorState == ZEL_ROOMGETREFLECTORSTATE_Acquired) {
            if (room->mediaState == ZEL_ROOMMEDIASTATE_Disabled) {
                room->mediaState = ZEL_ROOMMEDIASTATE_Acquired;
            } else if (room->mediaState == ZEL_ROOMMEDIASTATE_Acquiring) {
                room->mediaState = ZEL_ROOMMEDIASTATE_Enabling;
                InitiateMedia(room, lock);
                // Returns so that the block below does not send the same capabilities again as an
                // update, now that the state is Enabling.
                return;
            }
        }
    }
    if (room->mediaState != ZEL_ROOMMEDIASTATE_Enabling && room->mediaState != ZEL_ROOMMEDIASTATE_Enabled) return;
    // A new gathering while the media session runs: the far end learns the new addresses. The
    // session's connections are read without the room's mutex, as everywhere else.
    lock.Unlock();
    ZelCapabilities capabilities;
    if (BuildLocalCapabilities(room, &capabilities) == nullptr) return;
    room->signalingRoom->ops->UpdateLocalCapabilities(room->signalingRoom, &capabilities);
    ZelCapabilitiesDestruct(&capabilities);
}

void ZelRoomMediaSessionStarted(ZelRoomImpl *room, ZelRoomMembership *)
{
    ZelCallLife callLife;
    {
        RoomLocked lock(room);
        // mediaLifeState goes 0 (none), 1 (being made), 2 (alive), 3 (ending) and back to 0. A
        // repeated start or one outside an entered room is dropped. Setting 1 here keeps a second
        // start out while the lock is released below.
        if (room->mediaLifeState != 0 || room->membershipState != 2) return;
        room->mediaLifeState = 1;
        ZelSharedPtrConstructCopy(&callLife.core, &room->callLife.core);
        room->mediaState = ZEL_ROOMMEDIASTATE_Enabled;
    }
    // Made without the mutex because DoMediaEnabled calls the application. The copied call life
    // keeps roomExited from being raised before this has finished.
    ZelMediaLife life;
    const bool made = ZelMediaLifeConstruct(&life, &callLife, DoMediaEnabled, DoMediaDisabled, room->allocator) != nullptr;
    ZelWatchdogTimerStart(&room->sessionWatchdog);
    RoomLocked lock(room);
    if (made) {
        ZelMediaLifeRelease(&room->mediaLife);
        // The local's use passes to the room. If the life could not be made, the field stays empty
        // while the state still becomes 2, which is why ZelRoomImplUpdateSources tests both.
        room->mediaLife = life;
    }
    if (room->mediaLifeState == 1) room->mediaLifeState = 2;
    // An exit or a disable may have come since the lock was let go (from inside mediaEnabled, or
    // another thread's termination): the exit then stopped a watchdog not yet started, and the
    // disable found no life to end. Read here, under the lock those steps take, whichever comes
    // last finishes them: a later one finds the watchdog running and the life alive.
    const bool exited = room->membershipState != 2;
    const bool disable = room->mediaDisableDeferred != 0;
    const ZelInt disableReason = room->deferredDisableReason;
    room->mediaDisableDeferred = 0;
    // A far end of this system's own technology changes what the resource manager may choose.
    ZelVector_ZelIdentity identities;
    ZelVector_ZelIdentityConstruct(&identities, room->allocator);
    if (room->signalingRoom->ops->GetRemoteIdentities(room->signalingRoom, &identities)) {
        bool same = false;
        // One identity with both name and version equal is enough; the loop stops there. If the
        // identities cannot be had, the flag keeps its value.
        for (const ZelIdentity *i = identities.begin; i != identities.end && !same; ++i)
            same = std::strcmp(ZelIdentityGetNameCStr(i), "TesmoTechnology") == 0 && std::strcmp(ZelIdentityGetVersionCStr(i), "2.0") == 0;
        ZelResourceManager *rm = &room->session.resourceManager;
        // Taken while the room's mutex is held, which fixes the order as room first, resource
        // manager second. Taking them the other way round elsewhere could deadlock.
        ZelMutexLock(&rm->mutex);
        rm->peerSameTechnology = same;
        ZelMutexUnlock(&rm->mutex);
    }
    ZelVector_ZelIdentityDestruct(&identities);
    lock.Unlock();
    // Released after the unlock, as this may be the last use and raise roomExited. The postponed
    // stop and disable follow, also unlocked, since the disable raises callbacks.
    ZelCallLifeRelease(&callLife);
    if (exited) ZelWatchdogTimerStop(&room->sessionWatchdog);
    if (disable) ZelRoomMediaDisabled(room, room->signalingRoom, disableReason);
}

void ZelRoomMediaEnableFailed(ZelRoomImpl *room, ZelRoomMembership *, ZelInt reason)
{
    ZelInt failReason;
    {
        RoomLocked lock(room);
        const ZelInt32 state = room->mediaState;
        // A failure counts while a start is under way, or with media off if the route or the
        // gathering was begun on its own. Enabled is not accepted: running media ends through
        // ZelRoomMediaDisabled.
        const bool accepted = state == ZEL_ROOMMEDIASTATE_Acquiring || state == ZEL_ROOMMEDIASTATE_Acquired ||
                              state == ZEL_ROOMMEDIASTATE_Enabling || state == ZEL_ROOMMEDIASTATE_Failing ||
                              (state == ZEL_ROOMMEDIASTATE_Disabled &&
                               (room->getReflectorState != ZEL_ROOMGETREFLECTORSTATE_Idle ||
                                room->mediaConnectionState != ZEL_ROOMMEDIACONNECTIONSTATE_Idle));
        if (!accepted) return;
        room->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Idle;
        room->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Idle;
        // Failing was set by ZelRoomSetDestinationComplete and overrides the membership's reason.
        // With reason 2, a failure during Enabling reports 4 and one during Failing reports 3.
        failReason = state == ZEL_ROOMMEDIASTATE_Failing ? 3 : FailReason(reason);
        // Resetting bars new starts and disables while the session is taken down without the lock.
        // Disabled follows once the connections are gone, and the application is told after that,
        // so it may start media again from the callback.
        room->mediaState = ZEL_ROOMMEDIASTATE_Resetting;
    }
    ZelClientMediaSessionStopMedia(&room->session);
    ZelClientMediaSessionDeleteConnections(&room->session);
    {
        RoomLocked lock(room);
        ZEL_ASSERT_TEXT(room->mediaState == ZEL_ROOMMEDIASTATE_Resetting, "mediaState == Resetting", "ZelRoomMediaEnableFailed", kFile);
        room->mediaState = ZEL_ROOMMEDIASTATE_Disabled;
    }
    Raise(room, &ZelUserCallbacks::mediaEnableFailed, "MediaEnableFailed", failReason);
}

void ZelRoomMediaDisabled(ZelRoomImpl *room, ZelRoomMembership *, ZelInt reason)
{
    // Declared first so that it is released last, after the lock at the end of the function: the
    // room cannot be destroyed while its mutex is held.
    Promoted use(room);
    ZelMediaLife life;
    {
        RoomLocked lock(room);
        // Only the first disable during the making of the life is recorded, so its reason is kept.
        // ZelRoomMediaSessionStarted picks it up under this lock and calls back here with it.
        if (room->mediaLifeState == 1 && use.alive && room->mediaDisableDeferred == 0) {
            // The life is being made: its creation ends it once made.
            room->mediaDisableDeferred = 1;
            room->deferredDisableReason = reason;
        }
        if (room->mediaLifeState != 2 || !use.alive) return;
        // A lost media connection, marked by Failing, reports 2 whatever the membership says;
        // other reasons go through DisableReason, so 3 gives 4. Stored before the life is
        // released, since DoMediaDisabled reads it.
        room->mediaDisableReason = room->mediaState == ZEL_ROOMMEDIASTATE_Failing ? 2 : DisableReason(reason);
        room->mediaLifeState = 3;
        room->mediaState = ZEL_ROOMMEDIASTATE_Resetting;
        room->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Idle;
        room->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Idle;
        ZelVector_ZelTransportAddressClear(&room->localTransportAddresses);
    }
    // Every participant's remote media ends first, its sources before it.
    ZelVector_ZelRemoteParticipant participants;
    // Works on strong copies: ending sources and media lives raises callbacks, which must run
    // without the mutex, and the map may change meanwhile.
    ZelVector_ZelRemoteParticipantConstruct(&participants, room->allocator);
    (void)CopyParticipants(room, &participants);
    for (const ZelRemoteParticipant *p = participants.begin; p != participants.end; ++p) {
        EndSources(room, p);
        ZelRemoteParticipantEndMediaLife(p);
    }
    ZelVector_ZelRemoteParticipantDestruct(&participants);
    // Media stops before its connections are deleted, and the sources are detached last. The
    // watchdog is stopped as well, since silence is now expected and would otherwise be reported
    // as an expiry.
    ZelClientMediaSessionStopMedia(&room->session);
    ZelClientMediaSessionDeleteConnections(&room->session);
    ZelClientMediaSessionHideAllLocalSources(&room->session);
    ZelClientMediaSessionUnregisterAllRemoteSources(&room->session);
    ZelWatchdogTimerStop(&room->sessionWatchdog);
    {
        RoomLocked lock(room);
        ZEL_ASSERT_TEXT(room->mediaState == ZEL_ROOMMEDIASTATE_Resetting, "mediaState == Resetting", "ZelRoomMediaDisabled", kFile);
        room->mediaState = ZEL_ROOMMEDIASTATE_Disabled;
        // Moved out under the lock and released outside it, where mediaDisabled may be raised. At
        // that point mediaState is already Disabled, so the application may ask for media again
        // from its callback.
        life = room->mediaLife;
        ZelSharedPtrConstructEmpty(&room->mediaLife.core);
    }
    ZelMediaLifeRelease(&life); // mediaDisabled, once no other holder keeps the media life
    // The room's media is torn down (its encoders and decoders with their frames, the session's
    // connections) while the room itself may stay for its chat or a later media start: the pages
    // the media threads' arenas keep go back to the system, or each conference would leave the
    // process larger than the last. The return runs on the memory module's thread, not this one.
    (void)ZelMemoryReturnFreedPages();
    RoomLocked lock(room);
    // Back to 0 only now, which lets a later start make a new life. Until then
    // ZelRoomMediaSessionStarted refuses, so a new life cannot overlap the end of this one.
    if (room->mediaLifeState == 3) room->mediaLifeState = 0;
}

// Only reports the expiry, with 1 for the session and 0 for the membership below; the room keeps
// its state, and whether to leave or terminate is up to the application. The watch is fed by
// OnPeerAlive and OnRtpActivity.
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
    // Success needs no action, and a failure matters only once the offer is out. Failing is the
    // mark that later turns the reason into 2 in ZelRoomMediaDisabled or 3 in
    // ZelRoomMediaEnableFailed.
    const bool fail = !success && (room->mediaState == ZEL_ROOMMEDIASTATE_Enabling ||
                                   room->mediaState == ZEL_ROOMMEDIASTATE_Enabled);
    if (fail) room->mediaState = ZEL_ROOMMEDIASTATE_Failing;
    ZelMutexUnlock(&room->mutex);
    // Media that cannot reach the far end is ended; the disable or failure event that follows
    // reports the lost media connection.
    if (fail) room->signalingRoom->ops->DisableMedia(room->signalingRoom);
}

// Builds the entry vector on SelectionEntryTraits, so that pushing, copying and clearing entries
// keeps the counts of both handles right.
ZEL_VECTOR_DEFINE(ZelRoomSelectionEntry, SelectionEntryTraits, kFile)

void ZelRoomImplRemoveParticipant(ZelRoomImpl *room, const ZelRemoteParticipant *participant)
{
    // From the inside out: sources, then the remote media, then the participant. The inner lives
    // hold the outer ones, so the application gets remoteSourceRemoved and remoteMediaDisable
    // before participantRemoved. Callers must not hold the mutex.
    EndSources(room, participant);
    ZelRemoteParticipantEndMediaLife(participant);
    ZelRemoteParticipantEndLife(participant);
}

void ZelRoomImplUpdateSources(ZelRoomImpl *room, const ZelMemberInfo *member, ZelBool isNew)
{
    ZelRemoteParticipant p;
    {
        // The lookup and the parking of an unknown member happen under one hold, so AddParticipant
        // on another thread cannot slip in between and miss the record.
        RoomLocked lock(room);
        if (!FindParticipant(room, &member->id, &p)) {
            ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Received conference notification for unknown room participant %s",
                          ZelStringCStr(&member->id));
            ZelBool inserted = false;
            ZelSetNode_ZelMemberInfo *node = ZelSet_ZelMemberInfoInsert(&room->pendingMemberInfo, member, &inserted);
            if (node != nullptr && !inserted) {
                ZelMemberInfo &kept = node->value;
                // Information for this id is already parked. A new record replaces it whole, while
                // an update brings just sources and flags, so the remaining fields of the first
                // record are kept.
                if (isNew) {
                    (void)ZelMemberInfoAssign(&kept, member);
                } else {
                    (void)ZelVector_ZelSourceAssign(&kept.sources, &member->sources);
                    kept.isRecording = member->isRecording;
                    kept.isHidden = member->isHidden;
                    kept.isSelectable = member->isSelectable;
                }
            }
            return;
        }
    }
    ZelRemoteParticipantLife life;
    // A participant that arrived before the entry, or is being removed, has no life; its record is
    // dropped and not parked.
    if (ZelRemoteParticipantGetLife(&p, &life) == nullptr) {
        ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Received conference notification for dead room participant %s", ZelStringCStr(&member->id));
        ZelRemoteParticipantRelease(&p);
        return;
    }
    bool flagsChanged = false;
    if (isNew) {
        ZelMediaLife media;
        bool alive;
        {
            RoomLocked lock(room);
            // The participant's media life can start only inside a running media life of the room.
            // The copy, taken under the lock, keeps mediaDisabled from being raised before the
            // start has finished.
            alive = room->mediaLifeState == 2 && !ZelSharedPtrIsEmpty(&room->mediaLife.core);
            if (alive) ZelSharedPtrConstructCopy(&media.core, &room->mediaLife.core);
        }
        if (alive) {
            ZelRemoteParticipantStartMediaLife(&p, &life, &media, DoRemoteMediaEnable, DoRemoteMediaDisable, member->isRecording,
                                               member->isHidden, member->isSelectable, room->allocator);
            ZelMediaLifeRelease(&media);
        }
    } else {
        flagsChanged = ZelRemoteParticipantSetFlags(&p, member->isRecording, member->isHidden, member->isSelectable);
    }
    // Three lists filled by comparing the record's sources with the participant's. They hold
    // strong uses, which matters for removed sources, as those have left the participant by now.
    ZelVector_ZelRemoteSource added, removed, updated;
    ZelVector_ZelRemoteSourceConstruct(&added, room->allocator);
    ZelVector_ZelRemoteSourceConstruct(&removed, room->allocator);
    ZelVector_ZelRemoteSourceConstruct(&updated, room->allocator);
    ZelRemoteParticipantUpdateSources(&p, &member->sources, &added, &removed, &updated);
    // Removed sources end before new ones are announced, and this needs no running media. The rest
    // is skipped when nothing was added or updated and the flags are as before.
    for (const ZelRemoteSource *s = removed.begin; s != removed.end; ++s) ZelRemoteSourceEndLife(s);
    if (flagsChanged || !ZelVector_ZelRemoteSourceEmpty(&added) || !ZelVector_ZelRemoteSourceEmpty(&updated)) {
        ZelRemoteParticipantMediaLife media;
        // Holding the participant's media life keeps remoteMediaDisable from being raised among
        // the source callbacks below.
        if (ZelRemoteParticipantGetMediaLife(&p, &media) != nullptr) {
            Promoted use(room);
            if (use.alive) {
                if (flagsChanged)
                    Raise(room, &ZelUserCallbacks::participantFlagsChanged, "ParticipantFlagsChanged", static_cast<const ZelRemoteParticipant *>(&p));
                for (const ZelRemoteSource *s = added.begin; s != added.end; ++s)
                    ZelRemoteSourceStartLife(s, &life, &media, DoSourceAdded, DoSourceRemoved, room->allocator);
                for (const ZelRemoteSource *s = updated.begin; s != updated.end; ++s) {
                    ZelRemoteSourceLife sourceLife;
                    // An updated source that has not been announced, or has just ended, has no
                    // life, and the application is not told of the change.
                    if (ZelRemoteSourceGetLife(s, &sourceLife) == nullptr) continue;
                    Raise(room, &ZelUserCallbacks::remoteSourceUpdated, "RemoteSourceUpdated", static_cast<const ZelRemoteParticipant *>(&p), s);
                    ZelRemoteSourceLifeRelease(&sourceLife);
                }
            }
            ZelRemoteParticipantMediaLifeRelease(&media);
        } else {
            // Made and registered, announced by a later record once the participant's media runs.
            ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Received conference notification for %s, not in conference", ZelStringCStr(&member->id));
        }
    }
    ZelVector_ZelRemoteSourceDestruct(&updated);
    ZelVector_ZelRemoteSourceDestruct(&removed);
    ZelVector_ZelRemoteSourceDestruct(&added);
    ZelRemoteParticipantLifeRelease(&life);
    ZelRemoteParticipantRelease(&p);
}

void ZelRoomImplClearSources(ZelRoomImpl *room, const ZelString *id)
{
    ZelRemoteParticipant p;
    {
        RoomLocked lock(room);
        if (!FindParticipant(room, id, &p)) {
            // An unknown id may still have parked information. It is thrown away, or a later
            // occupant with that id would be given sources that have already been withdrawn.
            if (ZelSet_ZelMemberInfoEraseKey(&room->pendingMemberInfo, id) != 0)
                ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Removing conference information for unknown room participant %s", ZelStringCStr(id));
            return;
        }
    }
    ZelRemoteParticipantLife life;
    if (ZelRemoteParticipantGetLife(&p, &life) != nullptr) {
        // Sources go before the media life that contains them. The participant itself keeps its
        // life and its place in the map: it has left the conference, not the room.
        EndSources(room, &p);
        ZelRemoteParticipantLifeRelease(&life);
    }
    ZelRemoteParticipantEndMediaLife(&p);
    ZelRemoteParticipantRelease(&p);
}

void ZelRoomImplUpdateSelection(ZelRoomImpl *room)
{
    // Entered with the mutex held exactly once, and left with it released. A call made while
    // another pass runs, from inside its callback or on another thread, merely leaves a note; the
    // running pass sees it and goes round again. Callbacks thus do not overlap, and each diff
    // builds on the list reported before it.
    if (room->selectionUpdating) {
        room->selectionUpdatePending = true;
        ZelMutexUnlock(&room->mutex);
        return;
    }
    room->selectionUpdating = true;
    do {
        // Cleared before the computation, under the lock, so a request that arrives during the
        // callback sets it again and is not lost. Several requests in that time are served by one
        // more round.
        room->selectionUpdatePending = false;
        ZelVector_ZelRoomSelectionEntry n, d;
        ZelVector_ZelRoomSelectionEntryConstruct(&n, room->allocator);
        ZelVector_ZelRoomSelectionEntryConstruct(&d, room->allocator);
        ComputeSelection(room, &n, &d);
        if (!ZelVector_ZelRoomSelectionEntryEmpty(&room->shownParticipants) || !ZelVector_ZelRoomSelectionEntryEmpty(&n))
            (void)ZelVector_ZelRoomSelectionEntrySwap(&room->shownParticipants, &n); // n now holds the old list
        // Read under the lock for use in the callback, which runs without it and so must not look
        // at shownParticipants.
        const ZelSizeT shown = ZelVector_ZelRoomSelectionEntrySize(&room->shownParticipants);
        ZelMutexUnlock(&room->mutex);
        if (!ZelVector_ZelRoomSelectionEntryEmpty(&d))
            Raise(room, &ZelUserCallbacks::selectedParticipantsChanged, "SelectedParticipantsChanged",
                  static_cast<const ZelRoomSelectionEntry *>(d.begin), ZelVector_ZelRoomSelectionEntrySize(&d), shown);
        // Destroyed before the mutex is taken again. These lists hold strong lives, n the old
        // shown ones, and letting go of the last one may raise participantRemoved.
        ZelVector_ZelRoomSelectionEntryDestruct(&d);
        ZelVector_ZelRoomSelectionEntryDestruct(&n);
        ZelMutexLock(&room->mutex);
    } while (room->selectionUpdatePending);
    room->selectionUpdating = false;
    ZelMutexUnlock(&room->mutex);
}

ZelBool ZelRoomSetMaxVideoSources(ZelRoom *room, ZelUint32 count)
{
    ZelRoomImpl *r = Impl(room);
    ZelMutexLock(&r->mutex);
    // A limit of 0 hides the whole selection. The conference's own list is kept in
    // selectedParticipants, so raising the limit later shows participants again without a new
    // event.
    r->maxVideoSources = count;
    ZelRoomImplUpdateSelection(r);
    return true;
}

ZelBool ZelRoomGetParticipants(ZelRoom *room, ZelVector_ZelRemoteParticipant *out) { return CopyParticipants(Impl(room), out); }

ZelCapabilities *ZelRoomImplGetLocalCapabilities(ZelRoomImpl *room, ZelCapabilities *out) { return BuildLocalCapabilities(room, out); }

ZelLocalSource *ZelRoomCreateLocalSource(ZelRoom *handle, ZelLocalSource *out, ZelSourceType type,
                                         const ZelLocalSourceConstraints *constraints, const char *name, uintptr_t userData,
                                         ZelAllocator *allocator)
{
    ZelRoomImpl *room = Impl(handle);
    // The source gets the address of the room's localSourceOperations field, from which
    // RoomOfLocalOps computes the room. A null allocator falls back to the room's.
    return ZelLocalSourceImplConstruct(out, type, constraints, name, userData, &room->session, &room->localSourceOperations,
                                       allocator != nullptr ? allocator : room->allocator);
}

void ZelRoomImplShowLocalSource(ZelRoomImpl *room, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
{
    ZelLocalSource source;
    if (!FindLocalSource(room, sourceId, &source)) return;
    // The source starts showing before the application hears of it; ZelRoomImplHideLocalSource
    // reverses this and tells the application first. The callbacks thus fall inside the time the
    // source is shown. An unknown id is ignored.
    ZelLocalSourceShow_(&source, parameters);
    Raise(room, &ZelUserCallbacks::localSourceShow, "LocalSourceShow", static_cast<const ZelLocalSource *>(&source), parameters);
    ZelLocalSourceDestruct(&source);
}

void ZelRoomImplHideLocalSource(ZelRoomImpl *room, const ZelString *sourceId)
{
    ZelLocalSource source;
    if (!FindLocalSource(room, sourceId, &source)) return;
    Raise(room, &ZelUserCallbacks::localSourceHide, "LocalSourceHide", static_cast<const ZelLocalSource *>(&source));
    ZelLocalSourceHide_(&source);
    ZelLocalSourceDestruct(&source);
}

void OnRtpActivity(ZelClientMediaSession *, const ZelSocketPacketInfo *activity, void *data)
{
    auto *room = static_cast<ZelRoomImpl *>(data);
    ZEL_ASSERT_TEXT(room != nullptr, "impl", "OnRtpActivity", kFile);
    // The largest ZelTime stands for "no time given", as does missing packet information; both
    // fall back to the current monotonic time.
    ZelTime now = activity != nullptr ? activity->callbackTime : std::numeric_limits<ZelTime>::max();
    if (now == std::numeric_limits<ZelTime>::max()) now = ZelTimeGetCurrentMonotonicTime();
    // The frequent case, no newer time, takes no lock.
    std::atomic_ref<ZelTime> last(room->lastRtpActivityTime);
    if (last.load(std::memory_order_relaxed) >= now) return;
    RoomLocked lock(room);
    // With a last kick at 10.0 s, a packet at 11.5 s or at exactly 12.0 s does not kick, while one
    // at 12.1 s does and becomes the new reference.
    if (now - room->lastSessionKickTime > kKickInterval) {
        room->lastSessionKickTime = now;
        ZelWatchdogTimerKick(&room->sessionWatchdog);
    }
    // Tested again because another thread may have stored a newer time between the first look and
    // the lock; the stored time must not go backwards.
    if (last.load(std::memory_order_relaxed) < now) last.store(now, std::memory_order_relaxed);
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
    // Frees the nodes, then resets root and size, so the set is left empty and can be filled again
    // with the same allocator.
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
    // Gives either the node that has this id or the spot where a new one belongs. The spot stays
    // valid only as long as the tree is not changed before Link.
    const auto place = zel::tree::Locate(&x->root, ById(&member->id));
    // A duplicate is left untouched: the existing node comes back with inserted false, and the
    // caller decides whether to overwrite it. Null means that memory ran out, in which case the
    // tree is unchanged.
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
    // The successor is found before the node is unlinked, as the node's links are of no use
    // afterwards. It is returned so that a caller can erase while walking; it is null after the
    // last node.
    MemberNode *next = zel::tree::Next(node);
    zel::tree::Unlink(node);
    ReleaseMember(x->allocator)(node);
    --x->size;
    return next;
}

ZelSizeT ZelSet_ZelMemberInfoEraseKey(ZelSet_ZelMemberInfo *x, const ZelString *id)
{
    // Returns the number of records removed, 0 or 1, since an id occurs at most once in the set.
    MemberNode *n = ZelSet_ZelMemberInfoFind(x, id);
    if (n == nullptr) return 0;
    ZelSet_ZelMemberInfoErase(x, n);
    return 1;
}

ZelSizeT ZelSet_ZelMemberInfoSize(const ZelSet_ZelMemberInfo *x) { return x->size; }

} // extern "C"
