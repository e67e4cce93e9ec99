/*
 * Joins a room's function table to a client member, in both directions. A room call lands in one
 * of the functions of kOps, which steps back from the table pointer to the enclosing
 * ConfMembership and passes the request to its member. A member event comes in through
 * memberListener, is traced back to the same object and goes through Tell to the listener given to
 * Join. The object is reference counted, and Destroy ends the member before giving up the
 * reference held on it.
 */
#include "Cncp/PlugIn/ZelCncpConfMembership.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "Os/ZelMemory.h"
#include "Utils/ZelStringVector.h"

namespace {

// One heap block serves as both the room's table and the member's listener. The reference count
// has to stay the first field, because Destroy casts its address straight to the whole object,
// while iface and memberListener are found by offsetof and may move.
struct ConfMembership {
    ZelRefCounted ref;
    ZelConfMembership iface;
    ZelCncpClientMemberListener memberListener; // what the member calls
    // Set by Join before the member can call, cleared by Release once the member has been ended
    // (its listener lock makes that the last call): read only inside the member's calls.
    ZelConfMembershipListener *listener;
    ZelCncpClientMember *member; // one reference
    ZelAllocator *allocator;
};

// Valid only for a pointer to the iface field of a ConfMembership, which is why
// ZelCncpConfMembershipGetMember compares ops before it comes here.
ConfMembership *Of(ZelConfMembership *c) { return reinterpret_cast<ConfMembership *>(reinterpret_cast<char *>(c) - offsetof(ConfMembership, iface)); }
ConfMembership *OfListener(ZelCncpClientMemberListener *l)
{
    return reinterpret_cast<ConfMembership *>(reinterpret_cast<char *>(l) - offsetof(ConfMembership, memberListener));
}

const char *CStr(const ZelString *s) { return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }

// ---- the member's events, in the table's shapes ----

template <typename F> void Tell(ZelCncpClientMemberListener *l, F call)
{
    ConfMembership *c = OfListener(l);
    // The listener points to a pointer to its own function table, so *c->listener is the table and
    // c->listener the object passed back to it. With no listener the event is dropped.
    if (c->listener != nullptr) call(*c->listener, c->listener, &c->iface);
}

void Joined(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 result)
{
    Tell(l, [&](auto ops, auto *o, auto *c) { ops->JoinCompleted(o, c, static_cast<ZelInt>(result)); });
}
void Left(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelBool)
{
    Tell(l, [&](auto ops, auto *o, auto *c) { ops->LeaveCompleted(o, c); });
}
void Terminated(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 reason)
{
    Tell(l, [&](auto ops, auto *o, auto *c) { ops->Terminated(o, c, static_cast<ZelInt>(reason)); });
}
void SetRoster(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *joined)
{
    Tell(l, [&](auto ops, auto *o, auto *c) { ops->ParticipantInfo(o, c, joined); });
}
// The room clears the sources of those who left by id.
void ModifyRoster(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *joined,
                  const ZelVector_ZelMemberInfo *updated, const ZelVector_ZelMemberInfo *left)
{
    ConfMembership *c = OfListener(l);
    ZelVector_ZelString ids;
    ZelStringVectorConstruct(&ids, c->allocator);
    bool ok = true;
    if (left != nullptr)
        for (const ZelMemberInfo *m = left->begin; ok && m != left->end; ++m) ok = ZelStringVectorPushBack(&ids, &m->id);
    if (!ok) {
        // Told without the leavers rather than with a part of them; they leave with the next roster.
        ZelStringVectorDestruct(&ids);
        ZelStringVectorConstruct(&ids, c->allocator);
    }
    // Null and empty lists are made alike: with two joined, none updated and one left, the
    // listener gets the joined list, null, and a list of one id. It is called even when all three
    // come out null.
    const bool anyJoined = joined != nullptr && joined->begin != joined->end;
    const bool anyUpdated = updated != nullptr && updated->begin != updated->end;
    const bool anyLeft = ZelStringVectorSize(&ids) != 0;
    Tell(l, [&](auto ops, auto *o, auto *self) {
        ops->ParticipantInfoChanges(o, self, anyJoined ? joined : nullptr, anyUpdated ? updated : nullptr, anyLeft ? &ids : nullptr);
    });
    ZelStringVectorDestruct(&ids);
}
void Selected(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelString *first, ZelSizeT count)
{
    Tell(l, [&](auto ops, auto *o, auto *c) {
        // The count travels in the pointer argument itself: a count of 3 becomes the pointer value
        // 3, which the receiver has to cast back and must not dereference.
        ops->SelectedParticipantsChanged(o, c, first, reinterpret_cast<const void *>(static_cast<std::uintptr_t>(count)));
    });
}
void SetMeshes(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *added)
{
    Tell(l, [&](auto ops, auto *o, auto *c) { ops->SetMeshRoster(o, c, added); });
}
void ModifyMeshes(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *added,
                  const ZelVector_ZelMeshInfo *updated, const ZelVector_ZelString *removed)
{
    const ZelConfMembershipMeshChanges changes = {added, updated, removed};
    Tell(l, [&](auto ops, auto *o, auto *c) { ops->ModifyMeshRoster(o, c, &changes); });
}
void Generic(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const char *source, const char *destination, const char *protocol,
             const char *content)
{
    const ZelConfMembershipGenericData data = {source, destination, protocol, content};
    Tell(l, [&](auto ops, auto *o, auto *c) { ops->GenericDataReceived(o, c, &data); });
}
void Alive(ZelCncpClientMemberListener *l, ZelCncpClientMember *)
{
    Tell(l, [&](auto ops, auto *o, auto *c) { ops->Alive(o, c); });
}

// ---- the room's requests ----

ZelBool Join(ZelConfMembership *i, ZelConfMembershipListener *listener)
{
    ConfMembership *c = Of(i);
    if (listener == nullptr) return false;
    // The member is idle until Join: nothing reads the listener yet.
    c->listener = listener;
    // Handing over memberListener is what lets events begin, so it follows the assignment above;
    // in the other order an early event would find no listener and be dropped.
    return ZelCncpClientMemberJoin(c->member, &c->memberListener);
}
ZelBool Leave(ZelConfMembership *i) { return ZelCncpClientMemberLeave(Of(i)->member); }
// Ends the member but keeps the reference on it, so the member pointer stays valid for later table
// calls until Destroy gives it up.
void Release(ZelConfMembership *i)
{
    ConfMembership *c = Of(i);
    ZelCncpClientMemberTerminate(c->member); // no member call runs after it returns
    c->listener = nullptr;
}
const ZelString *IdOf(const ZelSource *source) { return source != nullptr ? &source->id : nullptr; }
ZelBool ShowSource(ZelConfMembership *i, const ZelSource *source, const ZelSourceShowParameters *parameters)
{
    return source != nullptr && ZelCncpClientMemberShowSource(Of(i)->member, IdOf(source), parameters);
}
ZelBool AutoShowSource(ZelConfMembership *i, const ZelSource *source)
{
    return source != nullptr && ZelCncpClientMemberSetSourceAuto(Of(i)->member, IdOf(source));
}
ZelBool HideSource(ZelConfMembership *i, const ZelSource *source)
{
    return source != nullptr && ZelCncpClientMemberHideSource(Of(i)->member, IdOf(source));
}
ZelBool SetMaxAudioSources(ZelConfMembership *i, ZelUint32 count) { return ZelCncpClientMemberSetAudioCount(Of(i)->member, count); }
ZelBool SelectVideoGenerations(ZelConfMembership *i, const ZelSourceShowParameters *parameters, ZelUint32 id, ZelBool show, ZelUint32,
                               ZelUint32, ZelBool othersOff)
{
    // The member takes arrays of ids and flags, so the single id and its flag are passed by
    // address with a count of 1. The flag also goes in by value, and the two unnamed numbers are
    // not used.
    const ZelBool on = show;
    return ZelCncpClientMemberSetVideoGenerations(Of(i)->member, &id, &on, on, parameters, 1, othersOff);
}
ZelBool SetSelfViewPolicy(ZelConfMembership *i, ZelUint32 policy) { return ZelCncpClientMemberSetSelfViewPolicy(Of(i)->member, policy); }
ZelBool SetDynamicViewPolicy(ZelConfMembership *i, ZelUint32 policy)
{
    // Unlike the self-view policy, which goes on as a number, this one is reduced to on or off: 1
    // and 2 both mean on.
    return ZelCncpClientMemberSetDynamicViewPolicy(Of(i)->member, policy != 0);
}
ZelBool SetParticipantBlocks(ZelConfMembership *i, const void *blocks)
{
    if (blocks == nullptr) return false;
    const auto *b = static_cast<const ZelConfMembershipBlocks *>(blocks);
    return ZelCncpClientMemberBlockParticipants(Of(i)->member, b->block, b->unblock);
}
// Fills position 11 of kOps, counting from zero, so that SetDisplayText and those after it keep
// their places.
void Reserved11(ZelConfMembership *) {}
ZelBool SetDisplayText(ZelConfMembership *i, const ZelString *text) { return ZelCncpClientMemberSetDisplayText(Of(i)->member, CStr(text)); }
ZelBool SetGhostMode(ZelConfMembership *i, ZelUint32 mode) { return ZelCncpClientMemberSetGhostMode(Of(i)->member, mode); }
// The three options are the member's flags in their order: recording, hidden, selectable.
ZelBool SetJoinOptions(ZelConfMembership *i, const ZelConfMembershipJoinOptions *options)
{
    if (options == nullptr) return false;
    ZelMemberOptions o;
    ZelMemberUpdateConstruct(&o);
    // Each value is copied even where its option is not present, and the matching has flag carries
    // the difference: value 0 with present 1 gives false and stated, value 0 with present 0 gives
    // false and not stated.
    o.recording = options->option[0].value != 0;
    o.hasRecording = options->option[0].present != 0;
    o.hidden = options->option[1].value != 0;
    o.hasHidden = options->option[1].present != 0;
    o.selectable = options->option[2].value != 0;
    o.hasSelectable = options->option[2].present != 0;
    return ZelCncpClientMemberUpdateOptions(Of(i)->member, &o);
}

// Filled by position, so the order has to match the fields of ZelConfMembershipOps. The address of
// this table also marks the objects made here.
constexpr ZelConfMembershipOps kOps = {Join,          Leave,          Release,           ShowSource,       AutoShowSource,
                                       HideSource,    SetMaxAudioSources, SelectVideoGenerations, SetSelfViewPolicy, SetDynamicViewPolicy,
                                       SetParticipantBlocks, Reserved11, SetDisplayText, SetGhostMode, SetJoinOptions};

void Destroy(ZelRefCounted *r)
{
    auto *c = reinterpret_cast<ConfMembership *>(r);
    // The member calls into the memory freed below, so it is ended first and its reference dropped
    // after that.
    ZelCncpClientMemberTerminate(c->member);
    ZelCncpClientMemberRelease(c->member);
    ZelAllocator *a = c->allocator;
    c->~ConfMembership();
    ZelAllocatorDeallocate(a, c, sizeof(ConfMembership));
}

} // namespace

extern "C" {

ZelConfMembership *ZelCncpConfMembershipConstruct(ZelCncpClientMember *member, ZelAllocator *allocator)
{
    if (member == nullptr) return nullptr;
    void *memory = ZelAllocatorAllocate(allocator, sizeof(ConfMembership));
    if (memory == nullptr) return nullptr;
    auto *c = new (memory) ConfMembership{};
    ZelRefCountedConstruct(&c->ref, Destroy);
    c->iface = {&c->ref, &kOps};
    c->memberListener = {Joined, Left, Terminated, SetRoster, ModifyRoster, Selected, SetMeshes, ModifyMeshes, Generic, Alive};
    c->member = member;
    // Taken after the allocation has succeeded, so the failing returns above leave the member's
    // count as it was.
    ZelRefCountedRetain(&member->ref);
    c->allocator = allocator;
    return &c->iface;
}

ZelCncpClientMember *ZelCncpConfMembershipGetMember(ZelConfMembership *membership)
{
    return membership != nullptr && membership->ops == &kOps ? Of(membership)->member : nullptr;
}

} // extern "C"
