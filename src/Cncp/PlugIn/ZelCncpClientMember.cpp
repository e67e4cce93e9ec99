/*
 * Drives one client's membership in a conference over a CNCP dialog: it joins, waits for the
 * server's accept or reject, follows the participant, selection and mesh notifications, and
 * leaves. Commands, replies and notifications from the server change a state guarded by stateLock
 * and turn into events on a queue inside the member. One thread at a time empties that queue into
 * the listener, under listenerLock but without stateLock, so the listener hears events in the
 * order they were queued. A member goes through its states once: when it is terminated it cannot
 * join again. Creation comes first, then the settings and the join, and the subscriptions start
 * with the server's accept.
 */
#include "Cncp/PlugIn/ZelCncpClientMember.h"

#include <cstddef>
#include <cstring>

#include "Cncp/ZelMeshPackage.h"
#include "Cncp/ZelParticipantPackage.h"
#include "Cncp/ZelSelectedParticipantPackage.h"

// One pending listener call. The same shape serves each kind: NewEvent constructs all the
// containers empty and a kind fills just the ones it needs, so FreeEvent can destruct them without
// looking at the kind.
struct ZelCncpClientMemberEvent {
    ZelCncpClientMemberEvent *next;
    ZelUint32 kind;
    ZelUint32 value; /* join result, clean flag or termination reason */
    // The index is the slot chosen in ParticipantNotify. A full roster hands the listener slot 0
    // alone, a partial one all three.
    ZelVector_ZelMemberInfo members[3]; /* joined, updated, left */
    ZelVector_ZelMeshInfo meshes[2];    /* added, updated */
    ZelVector_ZelString ids;            /* selected participants or removed meshes */
    ZelString texts[4];                 /* source, destination, protocol, content */
    // Tell an absent text from an empty one: an absent source or destination reaches the listener
    // as a null pointer, an empty one as "".
    ZelBool hasSource, hasDestination;
};

namespace {

constexpr ZelUint kOk = 200;
constexpr ZelUint kTerminating = 405;
constexpr ZelUint kInvalidState = 407;
constexpr ZelUint kNotAllowed = 402;

enum Kind : ZelUint32 { kJoined = 0, kLeft, kTerminated, kSetRoster, kModifyRoster, kSelection, kSetMeshes, kModifyMeshes, kGeneric };

constexpr ZelUint32 kIdle = ZEL_CNCP_MEMBER_IDLE, kJoining = ZEL_CNCP_MEMBER_JOINING, kJoinAnswered = ZEL_CNCP_MEMBER_JOIN_ANSWERED,
                    kLeavePending = ZEL_CNCP_MEMBER_LEAVE_PENDING, kActive = ZEL_CNCP_MEMBER_ACTIVE, kLeaving = ZEL_CNCP_MEMBER_LEAVING,
                    kDone = ZEL_CNCP_MEMBER_TERMINATED;
// Video generation ids run from 0 to 95; ids from 96 up are skipped when a selection is built.
constexpr ZelUint32 kGenerations = 96;

// The dialog's owner is the address of the member's ref field, given in ZelCncpClientMemberCreate.
// The cast holds only while ref is the first field of the member; Destroy relies on the same
// layout.
ZelCncpClientMember *Of(ZelCncpDialog *d) { return reinterpret_cast<ZelCncpClientMember *>(d->owner); }
ZelCncpClientMember *OfListener(ZelCncpSubscriptionListener *l)
{
    // The listener is embedded in the member, so stepping back by its offset gives the member.
    // This works only for listeners that live inside a ZelCncpClientMember.
    return reinterpret_cast<ZelCncpClientMember *>(reinterpret_cast<char *>(l) - offsetof(ZelCncpClientMember, subscriptionListener));
}
const char *CStr(const ZelString *s) { return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }

// Called with stateLock released throughout: dropping the registry's reference may destroy the
// member, and the lock with it.
void Remove(ZelCncpClientMember *m) { ZelCncpManagerRemoveDialog(m->dialog.manager, m->dialog.dialogId); }

// ---- events -------------------------------------------------------------------------------

ZelCncpClientMemberEvent *NewEvent(ZelCncpClientMember *m, ZelUint32 kind, ZelUint32 value = 0)
{
    ZelAllocator *a = m->allocator;
    auto *e = static_cast<ZelCncpClientMemberEvent *>(ZelAllocatorAllocate(a, sizeof(ZelCncpClientMemberEvent)));
    // Null when memory runs out. Queue takes a null event as nothing to add, so callers under the
    // lock can pass the result straight on.
    if (e == nullptr) return nullptr;
    e->next = nullptr;
    e->kind = kind;
    e->value = value;
    for (auto &v : e->members) ZelVector_ZelMemberInfoConstruct(&v, a);
    for (auto &v : e->meshes) ZelVector_ZelMeshInfoConstruct(&v, a);
    ZelStringVectorConstruct(&e->ids, a);
    for (auto &t : e->texts) ZelStringConstructDefault(&t, a);
    e->hasSource = e->hasDestination = false;
    return e;
}

void FreeEvent(ZelCncpClientMember *m, ZelCncpClientMemberEvent *e)
{
    // The notification handlers come here with null when NewEvent itself failed.
    if (e == nullptr) return;
    for (auto &t : e->texts) ZelStringDestruct(&t);
    ZelStringVectorDestruct(&e->ids);
    for (auto &v : e->meshes) ZelVector_ZelMeshInfoDestruct(&v);
    for (auto &v : e->members) ZelVector_ZelMemberInfoDestruct(&v);
    // The memory goes back through the member's allocator, so an event has to be freed while its
    // member is still alive.
    ZelAllocatorDeallocate(m->allocator, e, sizeof *e);
}

// Under stateLock: queues the event; true when this thread is to deliver (no other is).
bool Queue(ZelCncpClientMember *m, ZelCncpClientMemberEvent *e)
{
    if (e != nullptr) {
        if (m->last != nullptr) m->last->next = e;
        else m->first = e;
        m->last = e;
    }
    // False also when the thread already delivering is this one: a listener that causes a new
    // event from inside a call gets it after that call returns, from the outer loop, not nested in
    // it.
    if (m->delivering || m->first == nullptr) return false;
    m->delivering = true;
    return true;
}

void Call(ZelCncpClientMember *m, const ZelCncpClientMemberEvent *e)
{
    // Held for the whole call. ZelCncpClientMemberTerminate clears the listener under this lock,
    // so from another thread it waits for a running call to end, and no call reaches the old
    // listener afterwards. The lock is recursive, so a listener may terminate the member from
    // inside a call.
    ZelMutexLock(&m->listenerLock);
    ZelCncpClientMemberListener *l = m->listener;
    if (l != nullptr) {
        switch (e->kind) {
        case kJoined: l->ConfMembershipJoined(l, m, e->value); break;
        case kLeft: l->ConfMembershipLeft(l, m, e->value != 0); break;
        case kTerminated: l->ConfMembershipTerminated(l, m, e->value); break;
        case kSetRoster: l->SetParticipantRoster(l, m, &e->members[0]); break;
        case kModifyRoster: l->ModifyParticipantRoster(l, m, &e->members[0], &e->members[1], &e->members[2]); break;
        case kSelection:
            // This entry and GenericDataReceived may be left null by a listener; the other entries
            // are called unchecked and have to be set.
            if (l->SetSelectedParticipants != nullptr) l->SetSelectedParticipants(l, m, e->ids.begin, ZelStringVectorSize(&e->ids));
            break;
        case kSetMeshes: l->SetMeshRoster(l, m, &e->meshes[0]); break;
        case kModifyMeshes: l->ModifyMeshRoster(l, m, &e->meshes[0], &e->meshes[1], &e->ids); break;
        case kGeneric:
            if (l->GenericDataReceived != nullptr)
                l->GenericDataReceived(l, m, e->hasSource ? CStr(&e->texts[0]) : nullptr, e->hasDestination ? CStr(&e->texts[1]) : nullptr,
                                       CStr(&e->texts[2]), CStr(&e->texts[3]));
            break;
        default: break;
        }
    }
    ZelMutexUnlock(&m->listenerLock);
}

// Delivers the queue until it is empty; only the thread that claimed delivery calls it. The
// listener may drop the last reference to this member from inside a call (a room lets its
// member go when the leave completes): the delivery's own reference keeps the member, its locks
// and its queue alive until the loop is done, and the member is destroyed, if it is to be, only
// once no lock of it is held.
void Deliver(ZelCncpClientMember *m)
{
    ZelRefCountedRetain(&m->ref);
    for (;;) {
        ZelMutexLock(&m->stateLock);
        ZelCncpClientMemberEvent *e = m->first;
        if (e == nullptr) {
            // Cleared under the same lock that saw the queue empty. If the lock were let go in
            // between, another thread could queue an event, see delivery still claimed, and leave
            // the event lying there.
            m->delivering = false;
            ZelMutexUnlock(&m->stateLock);
            ZelRefCountedRelease(&m->ref);
            return;
        }
        m->first = e->next;
        // Without this, last would point at an event that is about to be freed, and the next Queue
        // would link onto it.
        if (m->first == nullptr) m->last = nullptr;
        ZelMutexUnlock(&m->stateLock);
        // No state lock is held here, so the listener may call methods that take it, and other
        // threads can go on queueing.
        Call(m, e);
        FreeEvent(m, e);
    }
}

// Posts an event made outside the lock; it is dropped unless the member is in one of the states.
constexpr ZelUint32 Bit(ZelUint32 state) { return 1u << state; }
// Takes over the event in either case: it is queued or freed. For example, a roster change that
// arrives in the leaving state fails the test against Bit(kActive) and is freed, so the listener
// sees no roster change once the leave has begun.
void Post(ZelCncpClientMember *m, ZelCncpClientMemberEvent *e, ZelUint32 states)
{
    ZelMutexLock(&m->stateLock);
    // Tested under the same lock as the queueing, so nothing can be lined up behind a final event:
    // ServerLeave, for one, sets the terminated state and queues its event in one locked step.
    const bool live = (states & Bit(m->state)) != 0;
    const bool deliver = live && Queue(m, e);
    ZelMutexUnlock(&m->stateLock);
    if (!live) FreeEvent(m, e);
    if (deliver) Deliver(m);
}

// ---- commands -----------------------------------------------------------------------------

template <class Value>
ZelBool SendBody(ZelCncpClientMember *m, const Value *value, ZelCncpCommandBody *(*wrap)(ZelCncpCommandBody *, const Value *, ZelAllocator *),
                 ZelCncpDialogCallback done = nullptr)
{
    // The wrap function decides which kind of command the value becomes. True says that the
    // command was sent, not what the server thinks of it: its reply comes to done, and without a
    // done nobody here looks at it.
    ZelCncpCommandBody body;
    if (wrap(&body, value, m->allocator) == nullptr) return false;
    const ZelBool sent = ZelCncpDialogSendCommand(&m->dialog, &body, done, nullptr);
    ZelCncpCommandBodyDestruct(&body);
    return sent;
}

// The last step takes the member out of the registry, whose reference may be the last one (its
// owner let go of it once it asked to leave) and an unsubscribe's answer holds none of the
// member's: the step holds its own until the leave is told.
void LeaveStepDone(ZelCncpClientMember *m, bool clean)
{
    ZelRefCountedRetain(&m->ref);
    ZelMutexLock(&m->stateLock);
    // Starts true at creation and can only turn false, so one failed step marks the whole leave as
    // unclean, whatever order the answers come in.
    if (!clean) m->cleanLeave = false;
    // Late answers may arrive after the count has reached zero; the check keeps the unsigned count
    // from wrapping.
    if (m->leaveSteps > 0) --m->leaveSteps;
    // Example with a mesh: the count starts at 4, three unsubscribe answers and the leave's reply
    // bring it to 0 in any order, and the one that gets there tells the leave. If the member was
    // terminated meanwhile, the state is no longer kLeaving and nothing is told or removed a
    // second time.
    const bool last = m->leaveSteps == 0 && m->state == kLeaving;
    bool deliver = false;
    if (last) {
        m->state = kDone;
        deliver = Queue(m, NewEvent(m, kLeft, m->cleanLeave ? 1u : 0u));
    }
    ZelMutexUnlock(&m->stateLock);
    if (last) Remove(m);
    if (deliver) Deliver(m);
    ZelRefCountedRelease(&m->ref);
}

// Any reply makes this a clean step, whatever result it carries; only a missing one makes it
// unclean.
void LeaveDone(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool, void *) { LeaveStepDone(Of(dialog), reply != nullptr); }

bool SendLeave(ZelCncpClientMember *m)
{
    // False means that no reply will come to finish the step. JoinDone then counts the step itself
    // as unclean, while ZelCncpClientMemberLeave ends the member directly.
    ZelCncpConferenceLeave leave;
    if (ZelCncpConferenceLeaveConstruct(&leave, CStr(&m->conference), m->allocator) == nullptr) return false;
    const bool sent = SendBody(m, &leave, ZelCncpCommandBodyConstructWithConferenceLeave, LeaveDone);
    ZelCncpConferenceLeaveDestruct(&leave);
    return sent;
}

// Turns a join reply that was not a usable success into the listener's result. Without a reply,
// failed separates no response from a bad answer. Examples: 460 gives the unknown conference, 455
// the general client error, 560 the full conference and 500 the catch-all.
ZelUint32 JoinResultOf(const ZelCncpReply *reply, ZelBool failed)
{
    if (reply == nullptr) return failed ? ZEL_CNCP_JOIN_NO_RESPONSE : ZEL_CNCP_JOIN_BAD_ANSWER;
    const ZelUint r = ZelCncpReplyGetResult(reply);
    switch (r) {
    case 200: return ZEL_CNCP_JOIN_BAD_ANSWER; // a 200 without the server's id
    case 403: return ZEL_CNCP_JOIN_REFUSED;
    case 460: return ZEL_CNCP_JOIN_UNKNOWN_CONFERENCE;
    case 560: return ZEL_CNCP_JOIN_CONFERENCE_FULL;
    case 461: return ZEL_CNCP_JOIN_ALREADY_IN_CONFERENCE;
    // 403, 460 and 461 also lie in this range; they get their own results because their cases are
    // taken first.
    default: return r >= 400 && r <= 499 ? ZEL_CNCP_JOIN_CLIENT_ERROR : ZEL_CNCP_JOIN_OTHER;
    }
}

// The reply to the join command. It is not yet the membership: a 200 only moves the member to join
// answered, and the server's accept makes it active. The accept may overtake this reply; then the
// state is already active and only the remote id is stored.
void JoinDone(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool failed, void *)
{
    ZelCncpClientMember *m = Of(dialog);
    ZelUint remote = 0;
    // A remote id of 0 counts as none, so a 200 carrying it is treated like a failed join.
    const bool accepted = reply != nullptr && ZelCncpReplyGetResult(reply) == kOk && ZelCncpReplyGetRemoteId(reply, &remote) && remote != 0;
    ZelMutexLock(&m->stateLock);
    // Kept because the steps after the unlock must follow the state this reply found, not one that
    // another thread sets later.
    const ZelUint32 was = m->state;
    bool deliver = false, remove = false, sendLeave = false, step = false;
    if (accepted) {
        // Stored before any leave is sent below, so that the leave goes out on a dialog that knows
        // the server's id.
        ZelCncpDialogSetRemoteId(dialog, remote);
        if (was == kLeavePending) {
            // ZelCncpClientMemberLeave has already set the step count to 1; the reply to the leave
            // sent below uses it up.
            m->state = kLeaving;
            sendLeave = true;
        } else if (was == kJoining) {
            m->state = kJoinAnswered;
        }
    } else if (was == kJoining) {
        // A failed join is reported through the joined event as well, with a result other than
        // accepted.
        m->state = kDone;
        remove = true;
        deliver = Queue(m, NewEvent(m, kJoined, JoinResultOf(reply, failed)));
    } else if (was == kLeavePending) {
        // The server did not take the member in, so there is nothing to leave there: the single
        // step is finished as clean, and the listener hears a completed leave instead of a failed
        // join.
        m->state = kLeaving;
        step = true;
    }
    ZelMutexUnlock(&m->stateLock);
    // With no leave on its way there is no reply to wait for; without this the member would stay
    // in the leaving state.
    if (sendLeave && !SendLeave(m)) LeaveStepDone(m, false);
    if (step) LeaveStepDone(m, true);
    if (remove) Remove(m);
    if (deliver) Deliver(m);
}

// The server's accept or reject.
void Answer(ZelCncpClientMember *m, bool accept, ZelCncpReply *reply)
{
    ZelMutexLock(&m->stateLock);
    const ZelUint32 was = m->state;
    bool deliver = false, step = false;
    // Both states are accepted because the server's answer can arrive before or after the reply to
    // the join.
    if (was == kJoining || was == kJoinAnswered) {
        m->state = accept ? kActive : kDone;
        // Queued before the subscriptions below are started, so that the rosters they bring line
        // up behind the joined event. If this call claimed delivery, events posted by other
        // threads meanwhile wait for the Deliver at the end.
        deliver = Queue(m, NewEvent(m, kJoined, accept ? ZEL_CNCP_JOIN_ACCEPTED : ZEL_CNCP_JOIN_REFUSED));
    } else if (was == kLeavePending) {
        // The user has already asked to leave: accept and reject both finish the one pending step,
        // and the reply tells the server that the member is terminating.
        m->state = kLeaving;
        step = true;
        (void)ZelCncpReplySetResult(reply, kTerminating);
    } else {
        (void)ZelCncpReplySetResult(reply, was == kLeaving || was == kDone ? kTerminating : kInvalidState);
    }
    ZelMutexUnlock(&m->stateLock);
    if (was == kJoining || was == kJoinAnswered) {
        // The results are ignored: a subscription that does not start leaves the member active,
        // without the events it would have brought.
        if (accept) {
            (void)ZelCncpSubscriptionSubscribe(m->participantSubscription);
            (void)ZelCncpSubscriptionSubscribe(m->selectedParticipantSubscription);
            if (m->hasMesh) (void)ZelCncpSubscriptionSubscribe(m->meshSubscription);
        } else {
            Remove(m);
        }
    }
    if (step) LeaveStepDone(m, true);
    if (deliver) Deliver(m);
}

// Maps the wire's reason to the listener's number. Presence bit 0 says whether a reason was sent.
// For example 904 gives 3, while both an absent reason and an unlisted one such as 950 give 2.
ZelUint32 TerminationReason(const ZelCncpConferenceLeaveS0Impl *leave)
{
    if ((leave->presence[0] & 1u) == 0) return 2;
    switch (leave->reason) {
    case 901: return 4;
    case 902: return 5;
    case 904: return 3;
    default: return 2;
    }
}

// The server ends the membership. This takes effect when the member is active or its own leave is
// pending. A leave that arrives in the join answered state changes nothing and is answered with
// kInvalidState, and one that comes after leaving has begun with kTerminating.
void ServerLeave(ZelCncpClientMember *m, const ZelCncpConferenceLeaveS0Impl *leave, ZelCncpReply *reply)
{
    ZelMutexLock(&m->stateLock);
    const ZelUint32 was = m->state;
    bool deliver = false, step = false;
    if (was == kActive) {
        m->state = kDone;
        deliver = Queue(m, NewEvent(m, kTerminated, TerminationReason(leave)));
    } else if (was == kLeavePending) {
        m->state = kLeaving;
        step = true;
        (void)ZelCncpReplySetResult(reply, kTerminating);
    } else {
        (void)ZelCncpReplySetResult(reply, was == kLeaving || was == kDone ? kTerminating : kInvalidState);
    }
    ZelMutexUnlock(&m->stateLock);
    // Only the active case removes the member here; with a pending leave, LeaveStepDone does it.
    if (was == kActive) Remove(m);
    if (step) LeaveStepDone(m, true);
    if (deliver) Deliver(m);
}

void GenericReceived(ZelCncpClientMember *m, const ZelCncpGenericCommand *command)
{
    const ZelCncpGenericCommandImpl *g = ZelCncpGenericCommandGetImpl_(command);
    const ZelCncpGenericCommandAttrsImpl *attrs = ZelCncpGenericCommandAttrsGetImpl_(&g->attributes);
    const ZelCncpGenericCommandS0Impl *content = ZelCncpGenericCommandS0GetImpl_(&g->content);
    // The texts are copied into an event because delivery can happen on another thread, after this
    // command is gone.
    ZelCncpClientMemberEvent *e = NewEvent(m, kGeneric);
    if (e == nullptr) return;
    // In the presence bits of the attributes, bit 0 stands for the source and bit 1 for the
    // destination.
    e->hasSource = (attrs->presence[0] & 1u) != 0;
    e->hasDestination = (attrs->presence[0] & 2u) != 0;
    const bool ok = (!e->hasSource || ZelStringAssign(&e->texts[0], &attrs->source) != nullptr) &&
                    (!e->hasDestination || ZelStringAssign(&e->texts[1], &attrs->destination) != nullptr) &&
                    ZelStringAssign(&e->texts[2], &attrs->protocol) != nullptr && ZelStringAssign(&e->texts[3], &content->content) != nullptr;
    // A single failed copy drops the whole event, so the listener does not get data with a part
    // missing.
    if (!ok) {
        FreeEvent(m, e);
        return;
    }
    // Wider than for rosters: generic data is passed on even before the server has accepted the
    // join, but not once a leave has been asked for.
    Post(m, e, Bit(kJoining) | Bit(kJoinAnswered) | Bit(kActive));
}

// The dialog's entry for commands from the server. Answer and ServerLeave write a result into the
// reply only when they turn the command down; kinds without a case get kNotAllowed and leave the
// state as it is.
void ProcessCommand(ZelCncpDialog *dialog, const ZelCncpCommand *command, ZelCncpReply *reply)
{
    ZelCncpClientMember *m = Of(dialog);
    const ZelCncpCommandBodyImpl *body = ZelCncpCommandBodyGetImpl_(&ZelCncpCommandGetImpl_(command)->content);
    switch (ZelCncpCommandGetKind(command)) {
    case ZelCncpCommandBodyKindConferenceAccept: Answer(m, true, reply); break;
    case ZelCncpCommandBodyKindConferenceReject: Answer(m, false, reply); break;
    case ZelCncpCommandBodyKindConferenceLeave:
        ServerLeave(m, ZelCncpConferenceLeaveS0GetImpl_(&ZelCncpConferenceLeaveGetImpl_(&body->value.conferenceLeave)->content), reply);
        break;
    case ZelCncpCommandBodyKindGenericCommand: GenericReceived(m, &body->value.genericCommand); break;
    default: (void)ZelCncpReplySetResult(reply, kNotAllowed); break;
    }
}
constexpr ZelCncpDialogCommandHandler kHandler = {ProcessCommand};

// ---- notifications ------------------------------------------------------------------------

bool AppendMember(ZelCncpClientMember *m, ZelVector_ZelMemberInfo *to, const ZelPartPkgParticipantS0Impl *p, bool withSources)
{
    const ZelUint32 flags = ZelMemberInfoParseFlags(ZelStringCStr(&p->duration));
    // The flags, parsed from the duration text, decide what identifies the participant. With this
    // flag set the id is the conference address and the participant's address goes into info.uri;
    // without it the participant's address is itself the id.
    const bool byConference = (flags & ZEL_MEMBERFLAG_KeyByAddress) != 0;
    const ZelString *id = byConference ? &p->confUri : &p->participantUri;
    // The return after a failed construction tells two cases apart: an empty id gives true, so the
    // caller goes on with the next participant, and a failure with a real id gives false, which
    // drops the whole event.
    ZelMemberInfo info;
    // A member without an id cannot be told apart from the others: it is left out.
    if (ZelMemberInfoConstruct(&info, CStr(id), m->allocator) == nullptr) return ZelStringLength(id) == 0;
    bool ok = true;
    if (byConference) {
        ok = ZelStringAssign(&info.uri, &p->participantUri) != nullptr;
        // Each kind of id is compared with its own counterpart: a conference address with the
        // dialog's from, a participant address with the peer's local address.
        info.isLocal = ZelStringEqual(&p->confUri, &m->dialog.from);
    } else {
        const char *local = m->dialog.peer.ops->GetLocalUri(&m->dialog.peer);
        info.isLocal = ZelStringEqualCStr(&p->participantUri, local != nullptr ? local : "");
    }
    ok = ok && ZelStringAssign(&info.displayText, &p->displayText) != nullptr;
    ZelMemberInfoApplyFlags(&info, flags);
    // Presence bit 1 marks a source list. Participants who leave come with withSources false,
    // since their sources no longer matter to the listener's lists.
    if (withSources && (p->presence[0] & 2u) != 0) {
        ok = ok && ZelVector_ZelSourceReserve(&info.sources, ZelVector_ZelProtocolSourceSize(&p->source));
        for (const ZelProtocolSource *s = p->source.begin; ok && s != p->source.end; ++s) {
            ZelSource source;
            if (ZelSourceConstructFromProtocol(&source, s, m->allocator) == nullptr) {
                // Leaves the loop with ok false; info is still destructed below, so nothing it
                // holds is lost.
                ok = false;
                break;
            }
            ok = ZelVector_ZelSourcePushBack(&info.sources, &source);
            ZelSourceDestruct(&source);
        }
    }
    ok = ok && ZelVector_ZelMemberInfoPushBack(to, &info);
    ZelMemberInfoDestruct(&info);
    return ok;
}

// Returns 2 when the text cannot be parsed and 0 otherwise, also when the event could not be built
// or the member is not active.
ZelUint32 ParticipantNotify(ZelCncpClientMember *m, const char *text)
{
    ZelPartPkgParticipantPackage *pkg = ZelPartPkgContentCreateFromXml(text, 0, m->allocator);
    if (pkg == nullptr) return 2;
    const ZelPartPkgParticipantPackageImpl *impl = ZelPartPkgParticipantPackageGetImpl_(pkg);
    const bool full = ZelPartPkgParticipantPackageAttrsGetImpl_(&impl->attributes)->status == ZELPARTPKGPARTICIPANTPACKAGEATTRSSTATUS_FULL;
    const ZelPartPkgParticipantPackageS0Impl *content = ZelPartPkgParticipantPackageS0GetImpl_(&impl->content);
    // A full package replaces the listener's roster, a partial one changes it.
    ZelCncpClientMemberEvent *e = NewEvent(m, full ? kSetRoster : kModifyRoster);
    bool ok = e != nullptr;
    for (const ZelPartPkgParticipant *it = content->participant.begin; ok && it != content->participant.end; ++it) {
        const ZelPartPkgParticipantS0Impl *p = ZelPartPkgParticipantS0GetImpl_(&ZelPartPkgParticipantGetImpl_(it)->content);
        // Anything that is neither a join nor a leave counts as an update. A partial package with
        // a join for A, a leave for B and an update for C puts A in slot 0, B in slot 2 and C in
        // slot 1.
        const int slot = p->event == ZELPARTPKGPARTICIPANTEVENT_JOIN ? 0 : p->event == ZELPARTPKGPARTICIPANTEVENT_LEAVE ? 2 : 1;
        ok = AppendMember(m, &e->members[slot], p, slot != 2);
    }
    // content and the participants point into the package, so it can go only after the loop has
    // filled the event.
    ZelPartPkgContentDestroy(pkg);
    if (!ok) {
        FreeEvent(m, e); // an event that cannot be built is not delivered
        return 0;
    }
    Post(m, e, Bit(kActive));
    return 0;
}

// Works like ParticipantNotify, with the same return values, but has no full or partial form: each
// notification carries the selection as one list, in the order of the package.
ZelUint32 SelectionNotify(ZelCncpClientMember *m, const char *text)
{
    ZelSelPartPkgSelectedParticipantPackage *pkg = ZelSelPartPkgContentCreateFromXml(text, 0, m->allocator);
    if (pkg == nullptr) return 2;
    const ZelSelPartPkgSelectedParticipantPackageS0Impl *content =
        ZelSelPartPkgSelectedParticipantPackageS0GetImpl_(&ZelSelPartPkgSelectedParticipantPackageGetImpl_(pkg)->content);
    ZelCncpClientMemberEvent *e = NewEvent(m, kSelection);
    bool ok = e != nullptr;
    for (const ZelSelPartPkgSelectedParticipant *it = content->selectedParticipant.begin; ok && it != content->selectedParticipant.end;
         ++it) {
        const ZelSelPartPkgSelectedParticipantImpl *s = ZelSelPartPkgSelectedParticipantGetImpl_(it);
        const ZelSelPartPkgSelectedParticipantAttrsImpl *a = ZelSelPartPkgSelectedParticipantAttrsGetImpl_(&s->attributes);
        // Presence bit 1 says that the id attribute was sent; without it the element's own text
        // serves as the id.
        ok = ZelStringVectorPushBack(&e->ids, (a->presence[0] & 2u) != 0 ? &a->id : &s->text);
    }
    ZelSelPartPkgContentDestroy(pkg);
    if (!ok) {
        FreeEvent(m, e);
        return 0;
    }
    Post(m, e, Bit(kActive));
    return 0;
}

bool AppendMesh(ZelCncpClientMember *m, ZelCncpClientMemberEvent *e, const ZelMeshPkgMeshS0Impl *mesh)
{
    // Any event other than add or update is taken as a removal, for which the id alone is enough.
    if (mesh->event != ZELMESHPKGMESHEVENT_ADD && mesh->event != ZELMESHPKGMESHEVENT_UPDATE)
        return ZelStringVectorPushBack(&e->ids, &mesh->id);
    ZelMeshInfo info;
    if (ZelMeshInfoConstruct(&info, CStr(&mesh->id), m->allocator) == nullptr) return false;
    bool ok = true;
    // Presence bit 1 says that the mesh lists its foci.
    if ((mesh->presence[0] & 2u) != 0) {
        for (const ZelMeshPkgFocus *it = mesh->foci.begin; ok && it != mesh->foci.end; ++it) {
            const ZelMeshPkgFocusS0Impl *f = ZelMeshPkgFocusS0GetImpl_(&ZelMeshPkgFocusGetImpl_(it)->content);
            // A focus that does anything but join is recorded as having left, by id only.
            if (f->event != ZELMESHPKGFOCUSEVENT_JOIN) {
                ok = ZelStringVectorPushBack(&info.left, &f->id);
                continue;
            }
            ZelMeshFocusInfo focus;
            // Bit 2 marks a focus with a conference id of its own; otherwise it is taken to be in
            // the conference this member joined.
            const char *conferenceId = (f->presence[0] & 4u) != 0 ? CStr(&f->conferenceId) : CStr(&m->conference);
            if (ZelMeshFocusInfoConstruct(&focus, CStr(&f->id), (f->presence[0] & 1u) != 0 ? CStr(&f->displayText) : nullptr,
                                          conferenceId, m->allocator) == nullptr) {
                ok = false;
                break;
            }
            // Only the first contact address is used, and the second test guards against a list
            // that was sent empty.
            if ((f->presence[0] & 2u) != 0 && f->contactUri.begin != f->contactUri.end) {
                ZelUri uri;
                // A contact that does not parse is left empty.
                if (ZelUriConstructFromString(&uri, CStr(f->contactUri.begin), m->allocator) != nullptr) {
                    // A failed assignment, unlike a failed parse, counts as an error and drops the
                    // whole event.
                    ok = ZelUriAssign(&focus.contactUri, &uri) != nullptr;
                    ZelUriDestruct(&uri);
                }
            }
            ok = ok && ZelVector_ZelMeshFocusInfoPushBack(&info.joined, &focus);
            ZelMeshFocusInfoDestruct(&focus);
        }
    }
    // Both flags are derived from the finished lists, so a mesh without foci in the package ends
    // up with neither set.
    info.hasJoined = info.joined.begin != info.joined.end;
    info.hasLeft = info.left.begin != info.left.end;
    // Presence bit 0 says that the gateway was sent. The flag is set even if the copy failed,
    // which does no harm because ok is then false and info is not added.
    if ((mesh->presence[0] & 1u) != 0) {
        ok = ok && ZelStringAssign(&info.gateway, &mesh->gateway) != nullptr;
        info.hasGateway = true;
    }
    ok = ok && ZelVector_ZelMeshInfoPushBack(&e->meshes[mesh->event == ZELMESHPKGMESHEVENT_ADD ? 0 : 1], &info);
    ZelMeshInfoDestruct(&info);
    return ok;
}

// The mesh counterpart of ParticipantNotify. A full package gives the listener meshes[0] alone; a
// partial one gives the added and updated meshes and the ids of the removed ones.
ZelUint32 MeshNotify(ZelCncpClientMember *m, const char *text)
{
    ZelMeshPkgMeshPackage *pkg = ZelMeshPkgContentCreateFromXml(text, 0, m->allocator);
    if (pkg == nullptr) return 2;
    const ZelMeshPkgMeshPackageImpl *impl = ZelMeshPkgMeshPackageGetImpl_(pkg);
    const bool full = ZelMeshPkgMeshPackageAttrsGetImpl_(&impl->attributes)->status == ZELMESHPKGMESHPACKAGEATTRSSTATUS_FULL;
    const ZelMeshPkgMeshPackageS0Impl *content = ZelMeshPkgMeshPackageS0GetImpl_(&impl->content);
    ZelCncpClientMemberEvent *e = NewEvent(m, full ? kSetMeshes : kModifyMeshes);
    bool ok = e != nullptr;
    for (const ZelMeshPkgMesh *it = content->meshes.begin; ok && it != content->meshes.end; ++it)
        ok = AppendMesh(m, e, ZelMeshPkgMeshS0GetImpl_(&ZelMeshPkgMeshGetImpl_(it)->content));
    ZelMeshPkgContentDestroy(pkg);
    if (!ok) {
        FreeEvent(m, e);
        return 0;
    }
    Post(m, e, Bit(kActive));
    return 0;
}

void Unsubscribed(ZelCncpSubscriptionListener *l, ZelCncpSubscription *, ZelBool replied)
{
    ZelCncpClientMember *m = OfListener(l);
    // ZelCncpClientMemberLeave changes the state before it unsubscribes, so the answers to its
    // requests find the member no longer active and count as leave steps. In the active state no
    // leave is running and there is no step to count.
    if (ZelCncpClientMemberGetState(m) != kActive) LeaveStepDone(m, replied != 0);
}
// A failed subscription does not end the membership.
void SubscriptionFailed(ZelCncpSubscriptionListener *, ZelCncpSubscription *, ZelUint32) {}

// ---- lifetime -----------------------------------------------------------------------------

void EndSubscription(ZelCncpSubscription *s)
{
    // The mesh subscription exists only for a member with a mesh id, and a creation that failed
    // halfway may have left others unset.
    if (s == nullptr) return;
    ZelCncpSubscriptionTerminate(s);
    ZelCncpSubscriptionRelease(s);
}

// Runs when the last reference goes, also for a member whose creation failed after its count was
// set up; that is why the subscriptions and the service may be missing.
void Destroy(ZelRefCounted *r)
{
    auto *m = reinterpret_cast<ZelCncpClientMember *>(r);
    EndSubscription(m->meshSubscription);
    EndSubscription(m->selectedParticipantSubscription);
    EndSubscription(m->participantSubscription);
    if (m->service.owner != nullptr) ZelSignalingServiceRelease(&m->service);
    // Events nobody has delivered are freed without a call. No delivery can be running, since
    // Deliver holds a reference of its own.
    while (m->first != nullptr) {
        ZelCncpClientMemberEvent *e = m->first;
        m->first = e->next;
        FreeEvent(m, e);
    }
    ZelAllocator *a = m->allocator;
    ZelStringDestruct(&m->displayText);
    ZelStringDestruct(&m->localConferenceId);
    ZelStringDestruct(&m->session);
    ZelStringDestruct(&m->meshId);
    ZelStringDestruct(&m->conference);
    ZelCncpDialogDestruct(&m->dialog);
    ZelMutexDestruct(&m->listenerLock);
    ZelMutexDestruct(&m->stateLock);
    ZelAllocatorDeallocate(a, m, sizeof *m);
}

// Join reads these fields under the same lock, so a change is either part of the join command or
// refused. A null text clears the field; false means that the member is past idle or the copy
// failed.
bool SetBeforeJoin(ZelCncpClientMember *m, ZelString *field, const char *text)
{
    ZelMutexLock(&m->stateLock);
    const bool ok = m->state == kIdle && ZelStringAssignCStr(field, text != nullptr ? text : "") != nullptr;
    ZelMutexUnlock(&m->stateLock);
    return ok;
}

// Shared by showing, hiding and automatic choice of a source, which differ in the stream state
// they pass. Parameters that are null or have no presence bit set are left out of the command.
ZelBool SendShow(ZelCncpClientMember *m, const ZelString *sourceId, ZelCncpStreamState state, const ZelSourceShowParameters *parameters)
{
    ZelCncpConferenceShow show;
    if (ZelCncpConferenceShowConstruct(&show, sourceId, state, m->allocator) == nullptr) return false;
    bool ok = true;
    if (parameters != nullptr && parameters->presence != 0) {
        ZelProtocolShowParameters p;
        ok = ZelProtocolShowParametersConstructFromGeneric(&p, parameters, m->allocator) != nullptr;
        if (ok) {
            ok = ZelCncpConferenceShowSetParams(&show, &p) != nullptr;
            ZelProtocolShowParametersDestruct(&p);
        }
    }
    const ZelBool sent = ok && SendBody(m, &show, ZelCncpCommandBodyConstructWithConferenceShow);
    ZelCncpConferenceShowDestruct(&show);
    return sent;
}

// A conferenceShowSelected carrying only the video selection the caller fills.
template <class Fill>
ZelBool SendVideo(ZelCncpClientMember *m, Fill fill)
{
    // Nothing is sent when fill returns false. The flag made remembers whether selected was
    // constructed, because it may be destructed only then.
    ZelAllocator *a = m->allocator;
    ZelCncpDynamicVideo video;
    if (ZelCncpDynamicVideoConstruct(&video, a) == nullptr) return false;
    bool ok = fill(&video);
    ZelCncpConferenceShowSelected selected;
    const bool made = ok && ZelCncpConferenceShowSelectedConstruct(&selected, a) != nullptr;
    ok = made && ZelCncpConferenceShowSelectedSetVideo(&selected, &video) != nullptr;
    const ZelBool sent = ok && SendBody(m, &selected, ZelCncpCommandBodyConstructWithConferenceShowSelected);
    if (made) ZelCncpConferenceShowSelectedDestruct(&selected);
    ZelCncpDynamicVideoDestruct(&video);
    return sent;
}

ZelBool SendUpdate(ZelCncpClientMember *m, const ZelMemberOptions *o)
{
    ZelCncpConferenceUpdate update;
    if (ZelCncpConferenceUpdateConstruct(&update, m->allocator) == nullptr) return false;
    // Only options whose has flag is set go into the command, with their value either way:
    // hasHidden with hidden false tells the server to stop hiding, while an unset hasHidden leaves
    // the matter alone.
    bool ok = (!o->hasRecording || ZelCncpConferenceUpdateSetRecording(&update, o->recording) != nullptr) &&
              (!o->hasHidden || ZelCncpConferenceUpdateSetHidden(&update, o->hidden) != nullptr) &&
              (!o->hasSelectable || ZelCncpConferenceUpdateSetSelectable(&update, o->selectable) != nullptr);
    const ZelBool sent = ok && SendBody(m, &update, ZelCncpCommandBodyConstructWithConferenceUpdate);
    ZelCncpConferenceUpdateDestruct(&update);
    return sent;
}

// The states in which an options update is sent as a command of its own. Before them options wait
// for the join; from a requested leave onwards they are refused.
bool Updatable(ZelUint32 state) { return state == kJoining || state == kJoinAnswered || state == kActive; }

} // namespace

extern "C" {

ZelCncpClientMember *ZelCncpClientMemberCreate(const char *from, ZelUint32 dialogId, const char *conference, const char *meshId,
                                               ZelSignalingSession *session, const ZelCncpPeer *peer, ZelCncpManager *manager,
                                               ZelAllocator *allocator)
{
    auto *m = static_cast<ZelCncpClientMember *>(ZelAllocatorAllocate(allocator, sizeof(ZelCncpClientMember)));
    if (m == nullptr) return nullptr;
    // Pointers, flags and counts all start at zero. No state is set explicitly either, so a new
    // member is idle because the idle state is zero.
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    m->allocator = allocator;
    m->subscriptionListener = {ZelCncpClientMemberNotifyReceived, Unsubscribed, SubscriptionFailed};
    m->cleanLeave = true;
    m->ghostMode = ZELCNCPGHOSTMODE_GEN;
    ZelMemberUpdateConstruct(&m->pendingOptions);
    // Counts what has been constructed, for the undoing below: 1 the state lock, 2 the listener
    // lock, 3 the dialog, 4 the conference name. If the name fails, made is 3, and the four
    // default strings, the dialog and both locks are destructed.
    int made = 0;
    bool ok = ZelMutexConstruct(&m->stateLock, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++made;
    ok = ok && ZelMutexConstruct(&m->listenerLock, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++made;
    // The address of ref becomes the dialog's owner, from which Of gets the member back.
    ok = ok && ZelCncpDialogConstruct(&m->dialog, from, dialogId, &m->ref, peer, manager, &kHandler) != nullptr && ++made;
    if (ok) {
        ZelStringConstructDefault(&m->meshId, allocator);
        ZelStringConstructDefault(&m->session, allocator);
        ZelStringConstructDefault(&m->localConferenceId, allocator);
        ZelStringConstructDefault(&m->displayText, allocator);
        ok = ZelStringConstructCStr(&m->conference, conference != nullptr ? conference : "", allocator) != nullptr && ++made;
    }
    if (!ok) {
        if (made > 2) {
            ZelStringDestruct(&m->displayText);
            ZelStringDestruct(&m->localConferenceId);
            ZelStringDestruct(&m->session);
            ZelStringDestruct(&m->meshId);
            ZelCncpDialogDestruct(&m->dialog);
        }
        if (made > 1) ZelMutexDestruct(&m->listenerLock);
        if (made > 0) ZelMutexDestruct(&m->stateLock);
        ZelAllocatorDeallocate(allocator, m, sizeof *m);
        return nullptr;
    }
    // From here on the destructor undoes whatever was made.
    ZelRefCountedConstruct(&m->ref, Destroy);
    ok = session->ops->GetDialogId(session, &m->session, false);
    if (ok && meshId != nullptr) {
        m->hasMesh = true;
        ok = ZelStringAssignCStr(&m->meshId, meshId) != nullptr;
    }
    // A list with just the conference in it, shared by all the subscriptions created below. They
    // are only created here; Answer starts them once the server has accepted.
    ZelVector_ZelString resources;
    ZelStringVectorConstruct(&resources, allocator);
    ok = ok && ZelStringVectorPushBack(&resources, &m->conference);
    const char *fromText = CStr(&m->dialog.from);
    if (ok) m->participantSubscription = ZelCncpManagerCreateSubscription(manager, fromText, "participant", &resources, &m->subscriptionListener, peer);
    ok = ok && m->participantSubscription != nullptr;
    if (ok)
        m->selectedParticipantSubscription =
            ZelCncpManagerCreateSubscription(manager, fromText, "selectedparticipant", &resources, &m->subscriptionListener, peer);
    ok = ok && m->selectedParticipantSubscription != nullptr;
    if (ok && m->hasMesh) {
        m->meshSubscription = ZelCncpManagerCreateSubscription(manager, fromText, "mesh", &resources, &m->subscriptionListener, peer);
        ok = m->meshSubscription != nullptr;
    }
    ZelStringVectorDestruct(&resources);
    // GetService may be missing from a session's operations. Without a service m->service keeps
    // its zero owner, which Destroy and ZelCncpClientMemberGetService read as none.
    ZelSignalingService *service = ok && session->ops->GetService != nullptr ? session->ops->GetService(session) : nullptr;
    if (service != nullptr) {
        // The member keeps its own copy of the service structure together with a reference, so it
        // does not depend on where the session keeps its own.
        m->service = *service;
        ZelSignalingServiceRetain(&m->service);
    }
    if (!ok) {
        // Dropping the first and only reference runs Destroy, which copes with the parts not yet
        // made.
        ZelRefCountedRelease(&m->ref);
        return nullptr;
    }
    return m;
}

// Creates a member under the signaling user's id and enters it in the manager's registry, so that
// commands for its dialog can find it. The caller gets a reference of its own, besides the
// registry's, and gives it up with ZelCncpClientMemberRelease.
ZelCncpClientMember *ZelCncpManagerCreateClientMember(ZelCncpManager *manager, const char *conference, const char *meshId,
                                                      ZelSignalingSession *session, const ZelCncpPeer *peer)
{
    ZelSignalingService *service = session->ops->GetService != nullptr ? session->ops->GetService(session) : nullptr;
    ZelSignalingConnection *connection = service != nullptr ? service->ops->GetConnection(service) : nullptr;
    ZelString user; // empty when the connection names no user
    ZelStringConstructDefault(&user, manager->allocator);
    if (connection != nullptr) (void)connection->ops->GetUserId(connection, &user);
    const ZelUint32 id = ZelCncpManagerTakeDialogId(manager);
    ZelCncpClientMember *m = ZelCncpClientMemberCreate(CStr(&user), id, conference, meshId, session, peer, manager, manager->allocator);
    ZelStringDestruct(&user);
    if (m == nullptr) return nullptr;
    if (!ZelCncpManagerInsertDialog(manager, &m->dialog)) {
        // The registry did not take the member, so the creation's reference is the one to drop.
        ZelRefCountedRelease(&m->ref);
        return nullptr;
    }
    return m;
}

void ZelCncpClientMemberRelease(ZelCncpClientMember *m)
{
    if (m != nullptr) ZelRefCountedRelease(&m->ref);
}

// A snapshot: another thread may change the state as soon as the lock is released.
ZelUint32 ZelCncpClientMemberGetState(ZelCncpClientMember *m)
{
    ZelMutexLock(&m->stateLock);
    const ZelUint32 state = m->state;
    ZelMutexUnlock(&m->stateLock);
    return state;
}

ZelBool ZelCncpClientMemberJoin(ZelCncpClientMember *m, ZelCncpClientMemberListener *listener)
{
    ZelAllocator *a = m->allocator;
    ZelMutexLock(&m->stateLock);
    // Works once per member. No path leads back to idle, so a second join, also after a failed
    // one, returns false.
    if (m->state != kIdle) {
        ZelMutexUnlock(&m->stateLock);
        return false;
    }
    // Set before anything is sent, so that a quick reply or accept on another thread already finds
    // the member joining.
    m->state = kJoining;
    // Options collected while idle travel with the join command. They are cleared so that a later
    // UpdateOptions loop does not send them again.
    const ZelMemberOptions options = m->pendingOptions;
    ZelMemberUpdateClear(&m->pendingOptions);
    ZelCncpConferenceJoin join;
    bool ok = ZelCncpConferenceJoinConstruct(&join, CStr(&m->conference), a) != nullptr;
    const bool made = ok;
    // The session id, mesh id, local conference id and display text are put in only if they were
    // set.
    if (ok && ZelStringLength(&m->session) != 0) ok = ZelCncpConferenceJoinSetSession(&join, &m->session) != nullptr;
    if (ok && m->hasMesh) ok = ZelCncpConferenceJoinSetMeshId(&join, CStr(&m->meshId)) != nullptr;
    if (ok && ZelStringLength(&m->localConferenceId) != 0) ok = ZelCncpConferenceJoinSetLocalConferenceId(&join, &m->localConferenceId) != nullptr;
    if (ok && ZelStringLength(&m->displayText) != 0) ok = ZelCncpConferenceJoinSetDisplayText(&join, &m->displayText) != nullptr;
    // The setter stores any number; a mode above ZELCNCPGHOSTMODE_GEN goes out as
    // ZELCNCPGHOSTMODE_NOSEL.
    ok = ok && ZelCncpConferenceJoinSetGm(&join, m->ghostMode <= ZELCNCPGHOSTMODE_GEN ? m->ghostMode : ZELCNCPGHOSTMODE_NOSEL) != nullptr;
    ZelMutexUnlock(&m->stateLock);
    // Outside the state lock: a listener call holds the listener lock and may take the state lock.
    ZelMutexLock(&m->listenerLock);
    // In place before the command is sent, so that even an immediate answer finds its listener.
    m->listener = listener;
    ZelMutexUnlock(&m->listenerLock);
    // Only recording on, hidden on and selectable off are written; the opposite values add nothing
    // to the join. A pending update with recording false, for example, leaves the command as it
    // was.
    if (ok && options.hasRecording && options.recording) ok = ZelCncpConferenceJoinSetRecording(&join, true) != nullptr;
    if (ok && options.hasHidden && options.hidden) ok = ZelCncpConferenceJoinSetHidden(&join, true) != nullptr;
    if (ok && options.hasSelectable && !options.selectable) ok = ZelCncpConferenceJoinSetSelectable(&join, false) != nullptr;
    const ZelBool sent = ok && SendBody(m, &join, ZelCncpCommandBodyConstructWithConferenceJoin, JoinDone);
    if (made) ZelCncpConferenceJoinDestruct(&join);
    if (!sent) {
        ZelMutexLock(&m->stateLock);
        // Checked again because another thread may have changed the state while the lock was free.
        // The caller learns of the failure from the return value alone; no event is queued.
        const bool still = m->state == kJoining;
        if (still) m->state = kDone;
        ZelMutexUnlock(&m->stateLock);
        if (still) Remove(m);
    }
    return sent;
}

// True means that the leave is under way and its end will be told by the left event. False means
// that there was nothing to leave, or that a request could not be sent.
ZelBool ZelCncpClientMemberLeave(ZelCncpClientMember *m)
{
    ZelMutexLock(&m->stateLock);
    const ZelUint32 was = m->state;
    if (was == kJoining) {
        // The server has not yet answered, so there may be no remote id to send a leave to. The
        // one step is finished later by JoinDone, by the server's own command or by the reply to
        // the leave.
        m->state = kLeavePending;
        m->leaveSteps = 1;
    } else if (was == kJoinAnswered) {
        m->state = kLeaving;
        m->leaveSteps = 1;
    } else if (was == kActive) {
        m->state = kLeaving;
        // One step for each unsubscribe and one for the leave: 3 + 1 with a mesh, 2 + 1 without.
        // The count is set before the first request goes out, so an early answer cannot bring it
        // to zero too soon.
        m->leaveSteps = m->hasMesh ? 4 : 3;
    }
    ZelMutexUnlock(&m->stateLock);
    if (was == kJoining) return true; // the leave goes once the join is answered
    if (was != kJoinAnswered && was != kActive) return false;
    bool ok = true;
    // Subscriptions start only with the acceptance: from a join answered there are none to end.
    if (was == kActive) {
        // The call stands before "&& ok" so that the remaining requests still go out after one has
        // failed.
        ok = ZelCncpSubscriptionUnsubscribe(m->participantSubscription) && ok;
        ok = ZelCncpSubscriptionUnsubscribe(m->selectedParticipantSubscription) && ok;
        if (m->hasMesh) ok = ZelCncpSubscriptionUnsubscribe(m->meshSubscription) && ok;
    }
    ok = SendLeave(m) && ok;
    if (ok) return true;
    ZelMutexLock(&m->stateLock);
    // If the state has already moved on, whoever changed it has also taken care of the removal.
    const bool still = m->state == kLeaving;
    if (still) m->state = kDone;
    ZelMutexUnlock(&m->stateLock);
    if (still) Remove(m);
    return false;
}

// Ends the member at once, from any state, without telling the server or the listener.
void ZelCncpClientMemberTerminate(ZelCncpClientMember *m)
{
    ZelMutexLock(&m->stateLock);
    const ZelUint32 was = m->state;
    m->state = kDone;
    ZelMutexUnlock(&m->stateLock);
    // Taken only after stateLock is released. Listener calls hold listenerLock and may then take
    // stateLock; taking the two the other way round could deadlock.
    ZelMutexLock(&m->listenerLock);
    m->listener = nullptr;
    ZelMutexUnlock(&m->listenerLock);
    // A member that was already done has been removed by whoever ended it, so it is not removed
    // twice.
    if (was != kDone) Remove(m);
}

ZelBool ZelCncpClientMemberShowSource(ZelCncpClientMember *m, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
{
    return SendShow(m, sourceId, ZELCNCPSTREAMSTATE_ON, parameters);
}

ZelBool ZelCncpClientMemberSetSourceAuto(ZelCncpClientMember *m, const ZelString *sourceId)
{
    return SendShow(m, sourceId, ZELCNCPSTREAMSTATE_AUTO, nullptr);
}

ZelBool ZelCncpClientMemberHideSource(ZelCncpClientMember *m, const ZelString *sourceId)
{
    return SendShow(m, sourceId, ZELCNCPSTREAMSTATE_OFF, nullptr);
}

// Sends a selection with audio only, always under the loudest speaker policy. Like the video
// requests it does not check the member's state.
ZelBool ZelCncpClientMemberSetAudioCount(ZelCncpClientMember *m, ZelUint32 count)
{
    ZelAllocator *a = m->allocator;
    ZelCncpDynamicAudio audio;
    if (ZelCncpDynamicAudioConstruct(&audio, count, ZELCNCPDYNAMICAUDIOSTREAMSELECTIONPOLICY_LOUDESTSPEAKER, a) == nullptr) return false;
    ZelCncpConferenceShowSelected selected;
    const bool made = ZelCncpConferenceShowSelectedConstruct(&selected, a) != nullptr;
    const bool ok = made && ZelCncpConferenceShowSelectedSetAudio(&selected, &audio) != nullptr;
    const ZelBool sent = ok && SendBody(m, &selected, ZelCncpCommandBodyConstructWithConferenceShowSelected);
    if (made) ZelCncpConferenceShowSelectedDestruct(&selected);
    ZelCncpDynamicAudioDestruct(&audio);
    return sent;
}

// Builds the video generation list in two passes: the first notes for each id which of the
// caller's items holds it, the second writes the ids in ascending order. With ids 5, 2, 5 the
// slots are slots[5] = 2 and slots[2] = 1, and generations 2 and 5 are sent.
ZelBool ZelCncpClientMemberSetVideoGenerations(ZelCncpClientMember *m, const ZelUint32 *ids, const ZelBool *onFlags, ZelBool defaultOn,
                                               const ZelSourceShowParameters *parameters, ZelSizeT count, ZelBool includeUnused)
{
    ZelSizeT slots[kGenerations];
    // The largest value of the type, which cannot be the index of a real item.
    const ZelSizeT none = ~static_cast<ZelSizeT>(0);
    for (ZelSizeT &s : slots) s = none;
    for (ZelSizeT i = 0; i < count; ++i) {
        // Without ids an item's position is its id.
        const ZelSizeT id = ids != nullptr ? ids[i] : i;
        if (id < kGenerations) slots[id] = i; // a later item of the same id wins
    }
    return SendVideo(m, [&](ZelCncpDynamicVideo *video) {
        ZelAllocator *a = m->allocator;
        ZelVector_ZelCncpGeneration list;
        ZelVector_ZelCncpGenerationConstruct(&list, a);
        bool ok = true;
        for (ZelUint32 id = 0; ok && id < kGenerations; ++id) {
            const ZelSizeT i = slots[id];
            // With includeUnused all 96 generations are sent, and those the caller did not name
            // are switched off.
            if (i == none && !includeUnused) continue;
            // Flags and parameters are indexed by the item's place in the caller's arrays, not by
            // the generation id.
            const bool on = i != none && (onFlags != nullptr ? onFlags[i] != 0 : defaultOn != 0);
            ZelCncpGeneration g;
            if (ZelCncpGenerationConstruct(&g, id, on ? ZELCNCPGENERATIONSTATE_ON : ZELCNCPGENERATIONSTATE_OFF, a) == nullptr) {
                ok = false;
                break;
            }
            // on is true only for an id with an item, so parameters[i] is not read with the none
            // value. Generations that are off carry no parameters.
            if (on && parameters != nullptr && parameters[i].presence != 0) {
                ZelProtocolShowParameters p;
                ok = ZelProtocolShowParametersConstructFromGeneric(&p, &parameters[i], a) != nullptr;
                if (ok) {
                    ok = ZelCncpGenerationSetParams(&g, &p) != nullptr;
                    ZelProtocolShowParametersDestruct(&p);
                }
            }
            ok = ok && ZelVector_ZelCncpGenerationPushBack(&list, &g);
            ZelCncpGenerationDestruct(&g);
        }
        // With an empty list the generation field stays unset, and the video selection is still
        // sent.
        ok = ok && (list.begin == list.end || ZelCncpDynamicVideoSetGeneration(video, &list) != nullptr);
        ZelVector_ZelCncpGenerationDestruct(&list);
        return ok;
    });
}

// 1 hides the own picture, 2 shows it if there is no other, and any other number, 0 included,
// shows it.
ZelBool ZelCncpClientMemberSetSelfViewPolicy(ZelCncpClientMember *m, ZelUint32 policy)
{
    // The caller's numbers and the wire's values are two spaces: mapped, never cast.
    const ZelCncpSelfViewPolicy wire = policy == 1   ? ZELCNCPSELFVIEWPOLICY_HIDE_SELF
                                       : policy == 2 ? ZELCNCPSELFVIEWPOLICY_SHOW_SELF_IF_NO_OTHER
                                                     : ZELCNCPSELFVIEWPOLICY_SHOW_SELF;
    return SendVideo(m, [&](ZelCncpDynamicVideo *video) { return ZelCncpDynamicVideoSetPolicy(video, wire) != nullptr; });
}

ZelBool ZelCncpClientMemberSetDynamicViewPolicy(ZelCncpClientMember *m, ZelBool evenIfStaticallyViewed)
{
    const ZelCncpDynamicViewPolicy wire = evenIfStaticallyViewed ? ZELCNCPDYNAMICVIEWPOLICY_SHOW_EVEN_IF_STATICALLY_VIEWED
                                                                 : ZELCNCPDYNAMICVIEWPOLICY_SHOW_IF_NOT_STATICALLY_VIEWED;
    return SendVideo(m, [&](ZelCncpDynamicVideo *video) { return ZelCncpDynamicVideoSetDynamicViewPolicy(video, wire) != nullptr; });
}

ZelBool ZelCncpClientMemberBlockParticipants(ZelCncpClientMember *m, const ZelVector_ZelString *block, const ZelVector_ZelString *unblock)
{
    return SendVideo(m, [&](ZelCncpDynamicVideo *video) {
        ZelAllocator *a = m->allocator;
        ZelVector_ZelCncpParticipantBlock list;
        ZelVector_ZelCncpParticipantBlockConstruct(&list, a);
        bool ok = true;
        // The first pass adds the ids to block, the second those to unblock, so an id in both
        // lists appears twice, blocked first. Either list may be null.
        for (int on = 1; on >= 0; --on) {
            const ZelVector_ZelString *ids = on ? block : unblock;
            if (ids == nullptr) continue;
            for (const ZelString *id = ids->begin; ok && id != ids->end; ++id) {
                ZelCncpParticipantBlock b;
                if (ZelCncpParticipantBlockConstruct(&b, id, on != 0, a) == nullptr) {
                    ok = false;
                    break;
                }
                ok = ZelVector_ZelCncpParticipantBlockPushBack(&list, &b);
                ZelCncpParticipantBlockDestruct(&b);
            }
        }
        // With no ids at all the block field is left unset and the selection is still sent.
        ok = ok && (list.begin == list.end || ZelCncpDynamicVideoSetBlock(video, &list) != nullptr);
        ZelVector_ZelCncpParticipantBlockDestruct(&list);
        return ok;
    });
}

ZelBool ZelCncpClientMemberSendGenericData(ZelCncpClientMember *m, const char *source, const char *destination, const char *protocol,
                                           const char *content)
{
    const ZelUint32 state = ZelCncpClientMemberGetState(m);
    if ((state != kJoining && state != kActive) || protocol == nullptr || content == nullptr) return false;
    // Without a source the dialog's own address is used, then the peer's local address; if that is
    // null too, the command goes out without a source.
    if (source == nullptr) source = ZelStringLength(&m->dialog.from) != 0 ? CStr(&m->dialog.from) : m->dialog.peer.ops->GetLocalUri(&m->dialog.peer);
    ZelCncpGenericCommand g;
    if (ZelCncpGenericCommandConstruct(&g, content, protocol, m->allocator) == nullptr) return false;
    bool ok = source == nullptr || ZelCncpGenericCommandSetSource(&g, source) != nullptr;
    ok = ok && (destination == nullptr || ZelCncpGenericCommandSetDestination(&g, destination) != nullptr);
    const ZelBool sent = ok && SendBody(m, &g, ZelCncpCommandBodyConstructWithGenericCommand);
    ZelCncpGenericCommandDestruct(&g);
    return sent;
}

ZelBool ZelCncpClientMemberSetDisplayText(ZelCncpClientMember *m, const char *text) { return SetBeforeJoin(m, &m->displayText, text); }

ZelBool ZelCncpClientMemberSetLocalConferenceId(ZelCncpClientMember *m, const char *id) { return SetBeforeJoin(m, &m->localConferenceId, id); }

// Any number is stored as given; Join decides what goes on the wire.
ZelBool ZelCncpClientMemberSetGhostMode(ZelCncpClientMember *m, ZelUint32 mode)
{
    ZelMutexLock(&m->stateLock);
    const bool idle = m->state == kIdle;
    if (idle) m->ghostMode = mode;
    ZelMutexUnlock(&m->stateLock);
    return idle;
}

// Lets one thread at a time send updates. While it sends, other callers merge their options into
// pendingOptions and return true at once. For example, if A is sending recording when B asks for
// hidden, A's loop sends B's change as a second command.
ZelBool ZelCncpClientMemberUpdateOptions(ZelCncpClientMember *m, const ZelMemberOptions *options)
{
    ZelMutexLock(&m->stateLock);
    if (m->state == kIdle || (Updatable(m->state) && m->updating)) {
        ZelMemberUpdateMerge(&m->pendingOptions, options);
        ZelMutexUnlock(&m->stateLock);
        return true;
    }
    if (!Updatable(m->state)) {
        ZelMutexUnlock(&m->stateLock);
        return false;
    }
    // Claims the sending before the lock is released; the loop below gives the claim back.
    m->updating = true;
    ZelMutexUnlock(&m->stateLock);
    const ZelBool first = SendUpdate(m, options);
    for (;;) {
        ZelMutexLock(&m->stateLock);
        // The check and the clearing of updating share one locked step: options merged before it
        // are sent by this loop, and a caller that comes after it sends its own.
        if (ZelMemberUpdateIsEmpty(&m->pendingOptions) || !Updatable(m->state)) {
            m->updating = false;
            ZelMutexUnlock(&m->stateLock);
            break;
        }
        const ZelMemberOptions next = m->pendingOptions;
        ZelMemberUpdateClear(&m->pendingOptions);
        ZelMutexUnlock(&m->stateLock);
        (void)SendUpdate(m, &next);
    }
    // Tells about the caller's own options only; the results of merged updates are not reported to
    // anyone.
    return first;
}

// The pointer leads into the member, so it is valid only while the caller keeps a reference to the
// member.
ZelSignalingService *ZelCncpClientMemberGetService(ZelCncpClientMember *m) { return m->service.owner != nullptr ? &m->service : nullptr; }

// The subscriptions share one listener, so the subscription's address decides which reader gets
// the body. The result is 0 for a notification taken, 2 for a body that does not parse and 1 for
// an unknown subscription.
ZelUint32 ZelCncpClientMemberNotifyReceived(ZelCncpSubscriptionListener *l, ZelCncpSubscription *s, const char *, const char *body)
{
    ZelCncpClientMember *m = OfListener(l);
    if (s == m->participantSubscription) return ParticipantNotify(m, body);
    if (s == m->selectedParticipantSubscription) return SelectionNotify(m, body);
    // Without a mesh meshSubscription is null, and the first test keeps a null subscription from
    // matching it.
    if (s != nullptr && s == m->meshSubscription) return MeshNotify(m, body);
    return 1;
}

} // extern "C"
