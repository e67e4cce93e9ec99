/*
 * Runs one peer's membership in a conference as a state machine, from idle through authorising to
 * joined, leaving and terminated. The peer's commands arrive through the dialog handler, change
 * state and attributes under the member's lock, and reach the member's listener once the lock is
 * released. Join, accept and reject settle between them who sends the acceptance, depending on
 * whether the listener decides during the join call or later. While joined, roster, selection and
 * mesh data are encoded into package documents and sent through the subscriber attached for that
 * package. Ending a membership also ends its subscribers and takes it out of the manager.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Xsd/ZelMeshPkgXsd.h"
#include "Xsd/ZelPartPkgXsd.h"
#include "Xsd/ZelSelPartPkgXsd.h"

namespace {

constexpr const char *kFile = "Cncp/ZelCncpServerMember";
constexpr ZelUint kUnknownDialog = 404;
constexpr ZelUint kNotAllowed = 402;
constexpr ZelUint kInvalidState = 407;
// The numeric order matters: sending generic data tests a range that runs from authorising to
// joined, so a new state must not be slipped in between carelessly.
constexpr ZelUint32 kIdle = ZEL_CNCPSERVERMEMBERSTATE_IDLE, kAuthorizing = ZEL_CNCPSERVERMEMBERSTATE_AUTHORIZING,
                    kAccepted = ZEL_CNCPSERVERMEMBERSTATE_ACCEPTED, kWaitAccept = ZEL_CNCPSERVERMEMBERSTATE_WAITACCEPT,
                    kJoined = ZEL_CNCPSERVERMEMBERSTATE_JOINED, kLeaving = ZEL_CNCPSERVERMEMBERSTATE_LEAVING,
                    kDone = ZEL_CNCPSERVERMEMBERSTATE_TERMINATED;
// Set on the roster and selection documents; the mesh document is built without setting a version.
constexpr ZelUint64 kPackageVersion = 72;

ZelInt Category() { return ZelCncpPlugInGetServerMemberLogCategory(); }
// Works because ref is the first field of the member and its address is what the dialog keeps as
// owner.
ZelCncpServerMember *Of(ZelCncpDialog *d) { return reinterpret_cast<ZelCncpServerMember *>(d->owner); }
// Never returns NULL: a missing string and a string without a buffer both read as empty, so the
// result can go straight into a "%s" or a constructor.
const char *CStr(const ZelString *s) { return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }
const char *Remote(ZelCncpServerMember *m)
{
    const char *r = m->dialog.peer.ops->GetRemoteUri(&m->dialog.peer);
    return r != nullptr ? r : "";
}
// Lets the getters report a value the join did not carry as NULL instead of as an empty string.
const ZelString *OrNull(const ZelString *s) { return ZelStringLength(s) != 0 ? s : nullptr; }

ZelUint JoinReply(ZelUint32 answer)
{
    // Indexed by the listener's answer, so 2 gives 458 and 6 gives 461. The bound check is needed
    // because the number comes from outside; 8, which a join uses when its strings could not be
    // stored, lies just past the eight entries and gives 500.
    static constexpr ZelUint kReplies[] = {200, 502, 458, 459, 460, 403, 461, 501};
    return answer < sizeof kReplies / sizeof kReplies[0] ? kReplies[answer] : 500;
}

// Unlike the join table, an unknown number counts as success here: 0 and 9 both give 200.
ZelUint ShowReply(ZelUint32 answer)
{
    switch (answer) {
    case 1: return 463;
    case 2: return 403;
    case 3: return 501;
    case 4: return 500;
    default: return 200;
    }
}

// Ends the subscription first and gives up the member's reference second, so the subscriber is
// still held while it is being ended.
void EndSubscriber(ZelCncpServerSubscriber *s)
{
    if (s == nullptr) return;
    ZelCncpServerSubscriberTerminate(s);
    ZelCncpServerSubscriberRelease(s);
}

// The package subscriptions the membership served end with it: each leaves the manager's table
// and its listener hears of it.
void EndSubscribers(ZelCncpServerMember *m)
{
    ZelMutexLock(&m->lock);
    // The three pointers are taken and cleared in one locked step. A second call, or one racing
    // with this, finds NULL and does nothing, so no reference is released twice.
    ZelCncpServerSubscriber *served[] = {m->participantSubscriber, m->selectedParticipantSubscriber, m->meshSubscriber};
    m->participantSubscriber = m->selectedParticipantSubscriber = m->meshSubscriber = nullptr;
    ZelMutexUnlock(&m->lock);
    // Done with the lock released, since ending a subscriber calls out to its listener, which may
    // come back to this member.
    for (ZelCncpServerSubscriber *s : served) EndSubscriber(s);
}

// An ended membership leaves the manager with its subscribers; a member whose manager has gone
// has nothing left to leave.
void RemoveFromManager(ZelCncpServerMember *m)
{
    ZelCncpManager *manager = m->dialog.manager;
    if (manager == nullptr) return;
    EndSubscribers(m);
    ZelCncpManagerRemoveMember(manager, m);
    ZelCncpManagerRemoveDialog(manager, m->dialog.dialogId);
}

// The peer of a member whose manager has gone: nobody to name or reach.
const char *GoneUri(ZelCncpPeer *) { return ""; }
const char *GoneTunnel(ZelCncpPeer *) { return nullptr; }
ZelBool GoneSend(ZelCncpPeer *, const ZelCncpCommands *, ZelCncpPeerCompletion, void *) { return false; }
// A constant table, so a detached member can outlive the stack its real peer belonged to. With it
// Remote gives an empty string and a send reports failure.
constexpr ZelCncpPeerOps kGonePeer = {GoneUri, GoneUri, GoneTunnel, GoneSend};

// The pointer is copied under the lock and used after it, which leaves the listener free to call
// the member's operations from inside a callback.
ZelCncpServerMemberListener *ListenerOf(ZelCncpServerMember *m)
{
    ZelMutexLock(&m->lock);
    ZelCncpServerMemberListener *l = m->listener;
    ZelMutexUnlock(&m->lock);
    return l;
}

// Ends the member; the listener hears Left when it was leaving, Terminated otherwise.
void TerminateWith(ZelCncpServerMember *m, ZelUint32 reason)
{
    // The move to terminated and the reading of the old state are one locked step. When two ends
    // meet, say a failed acceptance and a leave from the peer, only the first sees another state
    // and goes on, so the listener gets one final call and the removal happens once.
    ZelMutexLock(&m->lock);
    const ZelUint32 was = m->state;
    m->state = kDone;
    ZelCncpServerMemberListener *l = m->listener;
    ZelMutexUnlock(&m->lock);
    if (was == kDone) return;
    if (l != nullptr) {
        if (was == kLeaving) {
            if (l->Left != nullptr) l->Left(l, m);
        } else if (l->Terminated != nullptr) {
            l->Terminated(l, m, reason);
        }
    }
    // Comes after the listener's call. Inside that call the subscribers are still attached, but
    // the state is already terminated, so a notify made from there returns false.
    RemoveFromManager(m);
}

// Chooses the reason the listener will hear. Without a reply it is 1 for a failure and 2
// otherwise; a result of 200 keeps the membership. Of the other results 404 gives 3, the rest of
// the 400 range gives 6 (460, for example), and everything else gives 7, such as 500. The test for
// 404 has to come before the range that contains it.
void OnAcceptAck(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool failed, void *)
{
    ZelCncpServerMember *m = Of(dialog);
    ZelUint32 reason;
    if (reply == nullptr) {
        reason = failed ? 1 : 2;
    } else {
        const ZelUint r = ZelCncpReplyGetResult(reply);
        if (r == 200) return;
        if (r == kUnknownDialog) {
            ZEL_LOG_INFO(Category(), kFile, "Received UnknownDialog %s", Remote(m));
            reason = 3;
        } else {
            reason = r >= 400 && r <= 499 ? 6 : 7;
        }
    }
    ZEL_LOG_INFO(Category(), kFile, "%s: On AcceptAck reason is %d", Remote(m), static_cast<int>(reason));
    TerminateWith(m, reason);
}

// Wraps a message in a command body and hands it to the dialog. The body is destructed whether or
// not the send worked; the message itself stays the caller's to destruct. False means that either
// the wrapping or the send failed.
template <class Value>
ZelBool SendBody(ZelCncpServerMember *m, const Value *value, ZelCncpCommandBody *(*wrap)(ZelCncpCommandBody *, const Value *, ZelAllocator *),
                 ZelCncpDialogCallback done)
{
    ZelCncpCommandBody body;
    if (wrap(&body, value, m->allocator) == nullptr) return false;
    const ZelBool sent = ZelCncpDialogSendCommand(&m->dialog, &body, done, nullptr);
    ZelCncpCommandBodyDestruct(&body);
    return sent;
}

// Callers have already moved the member to joined and released the lock. A message that cannot be
// built or sent ends the membership with reason 0, so the listener hears Terminated even though
// the acceptance itself was in order.
void SendAccept(ZelCncpServerMember *m)
{
    ZelCncpConferenceAccept accept;
    bool sent = false;
    if (ZelCncpConferenceAcceptConstruct(&accept, m->allocator) != nullptr) {
        sent = SendBody(m, &accept, ZelCncpCommandBodyConstructWithConferenceAccept, OnAcceptAck);
        ZelCncpConferenceAcceptDestruct(&accept);
    }
    if (!sent) {
        ZEL_LOG_INFO(Category(), kFile, "%s: Sending terminate because of connection failure", Remote(m));
        TerminateWith(m, 0);
        return;
    }
    ZEL_LOG_INFO(Category(), kFile, "%s: Sent Accept", Remote(m));
}

// Finishes a leave that this side started, whatever the peer replied or if no reply came. When
// something else ended the member in the meantime the state is no longer leaving, and nothing is
// reported or removed a second time.
void LeaveDone(ZelCncpDialog *dialog, const ZelCncpReply *, void *, ZelBool, void *)
{
    ZelCncpServerMember *m = Of(dialog);
    ZelMutexLock(&m->lock);
    const bool leaving = m->state == kLeaving;
    if (leaving) m->state = kDone;
    ZelCncpServerMemberListener *l = m->listener;
    ZelMutexUnlock(&m->lock);
    if (!leaving) return;
    if (l != nullptr && l->Left != nullptr) l->Left(l, m);
    RemoveFromManager(m);
}

// Stores what the join carries, asks the join listener, and then settles on one of four outcomes:
// refused, accepted at once, waiting for a later accept, or already ended during the call.
void ProcessJoin(ZelCncpServerMember *m, const ZelCncpConferenceJoin *join, ZelCncpReply *reply)
{
    const ZelCncpConferenceJoinImpl *impl = ZelCncpConferenceJoinGetImpl_(join);
    const ZelCncpConferenceJoinS0Impl *s = ZelCncpConferenceJoinS0GetImpl_(&impl->content);
    const ZelCncpConferenceJoinAttrsImpl *a = ZelCncpConferenceJoinAttrsGetImpl_(&impl->attributes);
    ZelMutexLock(&m->lock);
    // Only an idle member can be joined. A second join on the same dialog gets 407 and leaves the
    // stored strings and attributes as they were.
    if (m->state != kIdle) {
        ZEL_LOG_INFO(Category(), kFile, "%s: In invalid state in Join %d", Remote(m), static_cast<int>(m->state));
        ZelMutexUnlock(&m->lock);
        (void)ZelCncpReplySetResult(reply, kInvalidState);
        return;
    }
    // After a failed copy the remaining ones are skipped, but the state still moves on. The
    // listener is then not asked, and the preset answer 8 takes the refusal path with a 500.
    bool ok = ZelStringAssign(&m->conference, &s->conference) != nullptr;
    if ((s->presence[0] & 16u) != 0) ok = ok && ZelStringAssign(&m->session, &s->session) != nullptr;
    if ((s->presence[0] & 1u) != 0) ok = ok && ZelStringAssign(&m->meshId, &s->meshId) != nullptr;
    if ((s->presence[0] & 4u) != 0) ok = ok && ZelStringAssign(&m->localConferenceId, &s->localConferenceId) != nullptr;
    if ((s->presence[0] & 32u) != 0) ok = ok && ZelStringAssign(&m->displayText, &s->displayText) != nullptr;
    // A ghost mode above the last known value is not rejected but read as NOSEL. An absent
    // attribute keeps the value from construction, as do the three flags below.
    if ((a->presence[0] & 1u) != 0) m->ghostMode = a->gm <= ZELCNCPGHOSTMODE_GEN ? a->gm : ZELCNCPGHOSTMODE_NOSEL;
    if ((a->presence[0] & 2u) != 0) m->recording = a->recording;
    if ((a->presence[0] & 4u) != 0) m->hidden = a->hidden;
    if ((a->presence[0] & 8u) != 0) m->selectable = a->selectable;
    // Set before the lock is released, because Accept and Reject act on this state when the
    // listener calls them from inside the join request.
    m->state = kAuthorizing;
    ZelMutexUnlock(&m->lock);
    ZelUint32 answer = 8; // a join that could not be stored is a server error
    ZelCncpServerMemberListener *listener = nullptr;
    // Called with the lock released, so that another thread can accept or reject while the
    // listener is still deciding.
    if (ok) ZelCncpManagerAskJoinListener(m->dialog.manager, m, &listener, CStr(&m->conference), &answer);
    ZelMutexLock(&m->lock);
    if (listener != nullptr) m->listener = listener;
    // Read again, since Accept or Reject may have changed it during the call.
    const ZelUint32 state = m->state;
    bool accept = false, remove = false;
    if (answer != 0) {
        // A refusing answer wins even if the listener called Accept beforehand. If it called
        // Reject, the member is already terminated and removed, and only the reply is left to fill
        // in.
        if (state == kAuthorizing || state == kAccepted) {
            m->state = kDone;
            ZEL_LOG_INFO(Category(), kFile, "%s: Sending %d on Join", Remote(m), static_cast<int>(answer));
            remove = true;
        } else {
            ZEL_ASSERT_TEXT(state == kDone, "ccp->state == ZEL_CNCPSERVERMEMBERSTATE_TERMINATED", __func__, kFile);
            ZEL_LOG_INFO(Category(), kFile, "%s: Sending DialogTerminated on Join", Remote(m));
        }
        (void)ZelCncpReplySetResult(reply, JoinReply(answer));
    } else if (state == kAccepted) {
        // Accept was called during the request and only left its mark; the message itself goes out
        // below, after the lock is released.
        m->state = kJoined;
        ZEL_LOG_INFO(Category(), kFile, "%s: Sending Accept on Join", Remote(m));
        accept = true;
    } else if (state == kAuthorizing) {
        ZEL_LOG_INFO(Category(), kFile, "%s: Moving to WaitAccept on Join", Remote(m));
        // The listener agreed to handle the join but has not decided yet. A later Accept or Reject
        // finds this state and sends its own message to the peer.
        m->state = kWaitAccept;
    }
    ZelMutexUnlock(&m->lock);
    if (remove) RemoveFromManager(m);
    if (accept) SendAccept(m);
}

// Ends the membership at the peer's wish. An idle or terminated member answers 404, and a
// conference name other than the joined one answers 460 and changes nothing.
void ProcessLeave(ZelCncpServerMember *m, const ZelCncpConferenceLeave *leave, ZelCncpReply *reply)
{
    const ZelCncpConferenceLeaveS0Impl *s = ZelCncpConferenceLeaveS0GetImpl_(&ZelCncpConferenceLeaveGetImpl_(leave)->content);
    ZelMutexLock(&m->lock);
    const ZelUint32 state = m->state;
    if (state == kIdle || state == kDone) {
        ZEL_LOG_INFO(Category(), kFile, "%s: Sending UnknownDialog on Leave [state=%d]", Remote(m), static_cast<int>(state));
        ZelMutexUnlock(&m->lock);
        (void)ZelCncpReplySetResult(reply, kUnknownDialog);
        return;
    }
    const bool ours = ZelStringEqual(&s->conference, &m->conference);
    ZelMutexUnlock(&m->lock);
    if (!ours) {
        ZEL_LOG_INFO(Category(), kFile, "%s: Sending UnknownConference on Leave", Remote(m));
        (void)ZelCncpReplySetResult(reply, 460);
        return;
    }
    // The listener hears Terminated with reason 3, the same number as for an acceptance answered
    // 404. If this side's own leave is still on its way it hears Left instead, and the completion
    // of that leave then finds nothing to do.
    TerminateWith(m, 3);
    ZEL_LOG_INFO(Category(), kFile, "%s: terminated; removing dialog on Leave", Remote(m));
}

// The listener when joined; else the reply is 404 and NULL comes back with joined false.
bool Joined(ZelCncpServerMember *m, ZelCncpReply *reply, ZelCncpServerMemberListener **l)
{
    // State and listener are taken together under the lock. The listener can still be NULL when
    // the result is true, if the join listener stored none, so callers test it as well as the slot
    // they want.
    ZelMutexLock(&m->lock);
    const bool joined = m->state == kJoined;
    *l = m->listener;
    ZelMutexUnlock(&m->lock);
    if (!joined) (void)ZelCncpReplySetResult(reply, kUnknownDialog);
    return joined;
}

void ProcessUpdate(ZelCncpServerMember *m, const ZelCncpConferenceUpdate *update, ZelCncpReply *reply)
{
    const ZelCncpConferenceUpdateAttrsImpl *a =
        ZelCncpConferenceUpdateAttrsGetImpl_(&ZelCncpConferenceUpdateGetImpl_(update)->attributes);
    // The flags change only while joined, in the same locked step as the state check, so an update
    // that loses against a leave does not touch them.
    ZelMutexLock(&m->lock);
    const bool joined = m->state == kJoined;
    if (joined) {
        // The presence bits are those of the update message and differ from the join's: recording
        // is bit 1 here but bit 2 there, because the join has the ghost mode first. The tests
        // cannot be shared between the two.
        if ((a->presence[0] & 1u) != 0) m->recording = a->recording;
        if ((a->presence[0] & 2u) != 0) m->hidden = a->hidden;
        if ((a->presence[0] & 4u) != 0) m->selectable = a->selectable;
    }
    ZelCncpServerMemberListener *l = m->listener;
    ZelMutexUnlock(&m->lock);
    if (!joined) {
        (void)ZelCncpReplySetResult(reply, kUnknownDialog);
        return;
    }
    if (l != nullptr && l->Updated != nullptr) l->Updated(l, m);
}

// Sends a show command to one of three listener slots by its stream state: on goes to show, off to
// hide, and any other value to automatic show.
void ProcessShow(ZelCncpServerMember *m, const ZelCncpConferenceShow *show, ZelCncpReply *reply)
{
    ZelCncpServerMemberListener *l = nullptr;
    if (!Joined(m, reply, &l)) return;
    const ZelCncpConferenceShowS0Impl *s = ZelCncpConferenceShowS0GetImpl_(&ZelCncpConferenceShowGetImpl_(show)->content);
    // Stays 501 when there is no listener or the slot for this state is empty. A slot that does
    // answer replaces it through ShowReply.
    ZelUint result = 501;
    if (s->state == ZELCNCPSTREAMSTATE_ON) {
        ZelSourceShowParameters params{};
        if ((s->presence[0] & 1u) != 0) (void)ZelSourceShowParametersConstructFromProtocol(&params, &s->params);
        if (l != nullptr && l->ShowRequested != nullptr) result = ShowReply(l->ShowRequested(l, m, show, &params));
    } else if (s->state == ZELCNCPSTREAMSTATE_OFF) {
        if (l != nullptr && l->HideRequested != nullptr) result = ShowReply(l->HideRequested(l, m, show));
    } else if (l != nullptr && l->ShowAutoRequested != nullptr) {
        result = ShowReply(l->ShowAutoRequested(l, m, show));
    }
    (void)ZelCncpReplySetResult(reply, result);
}

// One command can carry several independent requests: an audio count, two view policies,
// participant blocks and video generations. Each is passed on separately. An empty slot is skipped
// silently, except for generations, where it gives 500.
void ProcessShowSelected(ZelCncpServerMember *m, const ZelCncpConferenceShowSelected *selected, ZelCncpReply *reply)
{
    ZelCncpServerMemberListener *l = nullptr;
    if (!Joined(m, reply, &l)) return;
    const ZelCncpConferenceShowSelectedS0Impl *s =
        ZelCncpConferenceShowSelectedS0GetImpl_(&ZelCncpConferenceShowSelectedGetImpl_(selected)->content);
    if ((s->presence[0] & 4u) != 0 && l != nullptr && l->AudioCountRequested != nullptr)
        l->AudioCountRequested(l, m, ZelCncpDynamicAudioS0GetImpl_(&ZelCncpDynamicAudioGetImpl_(&s->audio)->content)->count);
    // The audio part has to be handled before this return, or a command with audio alone would be
    // dropped.
    if ((s->presence[0] & 1u) == 0) return;
    const ZelCncpDynamicVideoImpl *video = ZelCncpDynamicVideoGetImpl_(&s->video);
    const ZelCncpDynamicVideoAttrsImpl *va = ZelCncpDynamicVideoAttrsGetImpl_(&video->attributes);
    const ZelCncpDynamicVideoS0Impl *vs = ZelCncpDynamicVideoS0GetImpl_(&video->content);
    if ((va->presence[0] & 1u) != 0 && l != nullptr && l->SelfViewPolicyRequested != nullptr) {
        // The wire's values and the listener's numbers are two spaces: mapped, never cast.
        const ZelUint32 policy = va->policy == ZELCNCPSELFVIEWPOLICY_HIDE_SELF                 ? 1
                                 : va->policy == ZELCNCPSELFVIEWPOLICY_SHOW_SELF_IF_NO_OTHER ? 2
                                                                                               : 0;
        l->SelfViewPolicyRequested(l, m, policy);
    }
    if ((va->presence[0] & 2u) != 0 && l != nullptr && l->DynamicViewPolicyRequested != nullptr)
        l->DynamicViewPolicyRequested(l, m, va->dynamicViewPolicy == ZELCNCPDYNAMICVIEWPOLICY_SHOW_EVEN_IF_STATICALLY_VIEWED ? 1 : 0);
    if ((vs->presence[0] & 2u) != 0 && l != nullptr && l->ParticipantBlocksRequested != nullptr) {
        // The blocks are split into two lists of ids by their on flag, each keeping the order of
        // arrival. The lists belong to this function and are destructed right after the call, so a
        // listener must copy any id it wants to keep.
        ZelVector_ZelString on, off;
        ZelStringVectorConstruct(&on, m->allocator);
        ZelStringVectorConstruct(&off, m->allocator);
        bool ok = true;
        for (const ZelCncpParticipantBlock *b = vs->block.begin; ok && b != vs->block.end; ++b) {
            const ZelCncpParticipantBlockAttrsImpl *ba = ZelCncpParticipantBlockAttrsGetImpl_(&ZelCncpParticipantBlockGetImpl_(b)->attributes);
            // The loop stops at the first failed copy. The listener is then not called at all,
            // rather than being given half of the blocks, and the reply becomes 500.
            ok = ZelStringVectorPushBack(ba->on ? &on : &off, &ba->id);
        }
        if (ok) l->ParticipantBlocksRequested(l, m, &on, &off);
        else (void)ZelCncpReplySetResult(reply, 500);
        ZelStringVectorDestruct(&on);
        ZelStringVectorDestruct(&off);
    }
    if ((vs->presence[0] & 1u) != 0) {
        // All generations are gathered and handed over in a single call, so the listener sees the
        // complete request. The array lives only for the duration of that call.
        std::vector<ZelCncpVideoGeneration> generations;
        for (const ZelCncpGeneration *g = vs->generation.begin; g != vs->generation.end; ++g) {
            const ZelCncpGenerationImpl *gi = ZelCncpGenerationGetImpl_(g);
            const ZelCncpGenerationAttrsImpl *ga = ZelCncpGenerationAttrsGetImpl_(&gi->attributes);
            const ZelCncpGenerationS0Impl *gs = ZelCncpGenerationS0GetImpl_(&gi->content);
            // Value-initialised, so a generation without params carries zeroed parameters instead
            // of leftovers.
            ZelCncpVideoGeneration record{};
            record.id = ga->id;
            record.on = ga->state == ZELCNCPGENERATIONSTATE_ON;
            if ((gs->presence[0] & 1u) != 0) (void)ZelSourceShowParametersConstructFromProtocol(&record.parameters, &gs->params);
            generations.push_back(record);
        }
        const bool done = l != nullptr && l->VideoGenerationsRequested != nullptr &&
                          l->VideoGenerationsRequested(l, m, generations.data(), generations.size());
        if (!done) (void)ZelCncpReplySetResult(reply, 500);
    }
}

// An absent source or destination reaches the listener as NULL and can be told apart from an empty
// one. Protocol and content are never NULL.
void ProcessGeneric(ZelCncpServerMember *m, const ZelCncpGenericCommand *g, ZelCncpReply *reply)
{
    ZelCncpServerMemberListener *l = nullptr;
    if (!Joined(m, reply, &l)) return;
    const ZelCncpGenericCommandImpl *impl = ZelCncpGenericCommandGetImpl_(g);
    const ZelCncpGenericCommandAttrsImpl *a = ZelCncpGenericCommandAttrsGetImpl_(&impl->attributes);
    const ZelCncpGenericCommandS0Impl *s = ZelCncpGenericCommandS0GetImpl_(&impl->content);
    if (l != nullptr && l->GenericDataReceived != nullptr)
        l->GenericDataReceived(l, m, (a->presence[0] & 1u) != 0 ? CStr(&a->source) : nullptr,
                               (a->presence[0] & 2u) != 0 ? CStr(&a->destination) : nullptr, CStr(&a->protocol), CStr(&s->content));
}

// Entry point for the peer's commands on this dialog. Most handlers set a result only when
// something goes wrong, so the result already in the reply stands for success. Kinds that are not
// listed get 402.
void ProcessCommand(ZelCncpDialog *dialog, const ZelCncpCommand *command, ZelCncpReply *reply)
{
    ZelCncpServerMember *m = Of(dialog);
    const ZelCncpCommandBodyImpl *body = ZelCncpCommandBodyGetImpl_(&ZelCncpCommandGetImpl_(command)->content);
    switch (ZelCncpCommandGetKind(command)) {
    case ZelCncpCommandBodyKindConferenceJoin: ProcessJoin(m, &body->value.conferenceJoin, reply); break;
    case ZelCncpCommandBodyKindConferenceLeave: ProcessLeave(m, &body->value.conferenceLeave, reply); break;
    case ZelCncpCommandBodyKindConferenceUpdate: ProcessUpdate(m, &body->value.conferenceUpdate, reply); break;
    case ZelCncpCommandBodyKindConferenceShow: ProcessShow(m, &body->value.conferenceShow, reply); break;
    case ZelCncpCommandBodyKindConferenceShowSelected: ProcessShowSelected(m, &body->value.conferenceShowSelected, reply); break;
    case ZelCncpCommandBodyKindGenericCommand: ProcessGeneric(m, &body->value.genericCommand, reply); break;
    default: (void)ZelCncpReplySetResult(reply, kNotAllowed); break;
    }
}
constexpr ZelCncpDialogCommandHandler kHandler = {ProcessCommand};

// ---- package documents ----------------------------------------------------------------------

// The subscriber of a package with a reference, when joined; NULL otherwise.
ZelCncpServerSubscriber *SubscriberFor(ZelCncpServerMember *m, ZelCncpServerSubscriber *ZelCncpServerMember::*which)
{
    // The reference is taken under the same lock that guards the slot. Without it, an attach or
    // the end of the member could release the subscriber while a document is still being built for
    // it. The caller must release what it gets.
    ZelMutexLock(&m->lock);
    ZelCncpServerSubscriber *s = m->state == kJoined ? m->*which : nullptr;
    if (s != nullptr) ZelCncpServerSubscriberRetain(s);
    ZelMutexUnlock(&m->lock);
    return s;
}

// The text in what is used as a log format and must hold exactly one "%s", which is filled with
// the peer's URI. The conference name is passed as the resource of the notification.
void Send(ZelCncpServerMember *m, ZelCncpServerSubscriber *s, const ZelString *doc, const char *what)
{
    ZelCncpServerSubscriberNotify(s, CStr(&m->conference), CStr(doc));
    ZEL_LOG_DEBUG(Category(), kFile, what, Remote(m));
    // The document alone, unformatted: it may be longer than a formatted record holds.
    ZEL_LOG_DEBUG(Category(), kFile, "%s", CStr(doc));
}

// Adds one entry with the given event for each member. NULL means no members and succeeds. On
// failure the entries already added stay in out, so the caller must not send that list.
bool AppendParticipants(ZelCncpServerMember *m, ZelVector_ZelPartPkgParticipant *out, const ZelVector_ZelMemberInfo *members,
                        ZelPartPkgParticipantEvent event)
{
    if (members == nullptr) return true;
    for (const ZelMemberInfo *mi = members->begin; mi != members->end; ++mi) {
        char flags[16];
        // Bit 1 is always set, 2 stands for recording, 4 for hidden and 8 for not selectable. A
        // recording, selectable member gives 1 + 2 = "3"; a hidden one that is not selectable
        // gives 1 + 4 + 8 = "13". The highest value is 15, which fits the buffer easily.
        std::snprintf(flags, sizeof flags, "%u",
                      1u | (mi->isRecording ? 2u : 0u) | (mi->isHidden ? 4u : 0u) | (mi->isSelectable ? 0u : 8u));
        const char *id = CStr(&mi->id);
        ZelPartPkgParticipant p;
        // The id takes the place of a missing URI and of a missing display text, so a member known
        // only by its id appears with that id in all three places.
        if (ZelPartPkgParticipantConstruct(&p, ZelStringLength(&mi->uri) != 0 ? CStr(&mi->uri) : id,
                                           ZelStringLength(&mi->displayText) != 0 ? CStr(&mi->displayText) : id, id, flags, event,
                                           m->allocator) == nullptr)
            return false;
        ZelVector_ZelProtocolSource sources;
        ZelVector_ZelProtocolSourceConstruct(&sources, m->allocator);
        bool ok = true;
        for (const ZelSource *src = mi->sources.begin; ok && src != mi->sources.end; ++src) {
            ZelProtocolSource ps;
            // A source that does not convert is left out.
            if (ZelProtocolSourceConstructFromGeneric(&ps, src, m->allocator) == nullptr) continue;
            ok = ZelVector_ZelProtocolSourcePushBack(&sources, &ps);
            ZelProtocolSourceDestruct(&ps);
        }
        ok = ok && ZelPartPkgParticipantSetSource(&p, &sources) != nullptr;
        ok = ok && ZelVector_ZelPartPkgParticipantPushBack(out, &p);
        ZelVector_ZelProtocolSourceDestruct(&sources);
        ZelPartPkgParticipantDestruct(&p);
        if (!ok) return false;
    }
    return true;
}

// Builds and sends one roster document, with joined members first, then updated, then left. It
// returns false when the member is not joined or has no participant subscriber, and also when the
// document cannot be built.
ZelBool NotifyParticipants(ZelCncpServerMember *m, const ZelVector_ZelMemberInfo *joined, const ZelVector_ZelMemberInfo *updated,
                           const ZelVector_ZelMemberInfo *left, bool full)
{
    ZelCncpServerSubscriber *s = SubscriberFor(m, &ZelCncpServerMember::participantSubscriber);
    if (s == nullptr) return false;
    ZelAllocator *a = m->allocator;
    ZelVector_ZelPartPkgParticipant list;
    ZelVector_ZelPartPkgParticipantConstruct(&list, a);
    bool ok = AppendParticipants(m, &list, joined, ZELPARTPKGPARTICIPANTEVENT_JOIN) &&
              AppendParticipants(m, &list, updated, ZELPARTPKGPARTICIPANTEVENT_UPDATE) &&
              AppendParticipants(m, &list, left, ZELPARTPKGPARTICIPANTEVENT_LEAVE);
    // Three empty or NULL lists count as success although nothing is sent, and that includes a
    // full roster without members.
    const bool empty = list.begin == list.end;
    ZelString doc;
    ZelStringConstructDefault(&doc, a);
    if (ok && !empty) {
        ZelPartPkgParticipantPackage pkg;
        ok = ZelPartPkgParticipantPackageConstruct(&pkg, &list,
                                                   full ? ZELPARTPKGPARTICIPANTPACKAGEATTRSSTATUS_FULL : ZELPARTPKGPARTICIPANTPACKAGEATTRSSTATUS_PARTIAL,
                                                   a) != nullptr;
        if (ok) {
            // The reservation grows with the list to spare regrowth while encoding: ten
            // participants reserve 1024 + 3000 = 4024.
            ok = ZelPartPkgParticipantPackageSetVersion(&pkg, kPackageVersion) != nullptr &&
                 ZelStringReserve(&doc, 1024 + 300 * static_cast<ZelUint>(list.end - list.begin)) && ZelPartPkgContentEncodeRoot(&pkg, 1, &doc);
            ZelPartPkgParticipantPackageDestruct(&pkg);
        }
    }
    const char *what = full ? "Sending a Full Roster to [%s]" : "Sending a Roster Change to [%s]";
    if (!ok) {
        ZEL_LOG_ERROR(Category(), kFile, "Could not build the roster for [%s]", Remote(m));
    } else if (empty) {
        // Nothing to tell: no document goes out.
        ZEL_LOG_DEBUG(Category(), kFile, what, Remote(m));
    } else {
        Send(m, s, &doc, what);
    }
    ZelStringDestruct(&doc);
    ZelVector_ZelPartPkgParticipantDestruct(&list);
    ZelCncpServerSubscriberRelease(s);
    return ok;
}

// Sends the complete selection each time, not a difference from the last one. A NULL selection is
// treated like an empty one.
ZelBool NotifySelection(ZelCncpServerMember *m, const ZelVector_ZelMemberInfo *selected)
{
    ZelCncpServerSubscriber *s = SubscriberFor(m, &ZelCncpServerMember::selectedParticipantSubscriber);
    if (s == nullptr) return false;
    ZelAllocator *a = m->allocator;
    ZelMutexLock(&m->lock);
    // Read once under the lock, so all items of one document follow the same rule even if the
    // setting changes meanwhile.
    const bool idAsText = m->useIdAsText;
    ZelMutexUnlock(&m->lock);
    ZelSelPartPkgSelectedParticipantPackage pkg;
    bool ok = ZelSelPartPkgSelectedParticipantPackageConstruct(&pkg, CStr(&m->conference), a) != nullptr;
    // Remembers whether pkg was constructed. By the end ok may be false for another reason, and
    // the package must be destructed exactly when its construction succeeded.
    const bool made = ok;
    ZelVector_ZelSelPartPkgSelectedParticipant items;
    ZelVector_ZelSelPartPkgSelectedParticipantConstruct(&items, a);
    ZelUint index = 0;
    for (const ZelMemberInfo *mi = selected != nullptr ? selected->begin : nullptr; ok && mi != (selected != nullptr ? selected->end : nullptr);
         ++mi, ++index) {
        // With id "17" and display text "Ann" the item reads "Ann" and carries "17" as its id.
        // With an empty display text it reads "17" and still carries the id. When ids are used as
        // text it reads "17" and no separate id is set. The index counts from 0 in the order of
        // the selection.
        const char *text = idAsText || ZelStringLength(&mi->displayText) == 0 ? CStr(&mi->id) : CStr(&mi->displayText);
        ZelSelPartPkgSelectedParticipant item;
        if (ZelSelPartPkgSelectedParticipantConstruct(&item, text, index, a) == nullptr) {
            ok = false;
            break;
        }
        ok = ZelSelPartPkgSelectedParticipantSetActive(&item, true) != nullptr &&
             (idAsText || ZelSelPartPkgSelectedParticipantSetId(&item, &mi->id) != nullptr) &&
             ZelVector_ZelSelPartPkgSelectedParticipantPushBack(&items, &item);
        ZelSelPartPkgSelectedParticipantDestruct(&item);
    }
    ZelString doc;
    ZelStringConstructDefault(&doc, a);
    // An empty selection is news too: the document goes out without items.
    ok = ok && (items.begin == items.end || ZelSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&pkg, &items) != nullptr) &&
         ZelSelPartPkgSelectedParticipantPackageSetVersion(&pkg, kPackageVersion) != nullptr &&
         ZelStringReserve(&doc, 1024 + 100 * static_cast<ZelUint>(items.end - items.begin)) && ZelSelPartPkgContentEncodeRoot(&pkg, 1, &doc);
    if (ok) Send(m, s, &doc, "Sending a Selected Participant Change to [%s]");
    else ZEL_LOG_ERROR(Category(), kFile, "Could not build the selection for [%s]", Remote(m));
    ZelStringDestruct(&doc);
    ZelVector_ZelSelPartPkgSelectedParticipantDestruct(&items);
    if (made) ZelSelPartPkgSelectedParticipantPackageDestruct(&pkg);
    ZelCncpServerSubscriberRelease(s);
    return ok;
}

// Adds one mesh entry with its foci for each mesh. NULL means nothing to add. The inner loops
// leave by break or by ok turning false, so foci and mesh are destructed in one place; a focus
// that failed to construct is skipped by that cleanup.
bool AppendMeshes(ZelCncpServerMember *m, ZelVector_ZelMeshPkgMesh *out, const ZelVector_ZelMeshInfo *meshes, ZelMeshPkgMeshEvent event)
{
    if (meshes == nullptr) return true;
    ZelAllocator *a = m->allocator;
    for (const ZelMeshInfo *mi = meshes->begin; mi != meshes->end; ++mi) {
        ZelMeshPkgMesh mesh;
        if (ZelMeshPkgMeshConstruct(&mesh, CStr(&mi->id), event, a) == nullptr) return false;
        bool ok = !mi->hasGateway || ZelMeshPkgMeshSetGateway(&mesh, &mi->gateway) != nullptr;
        ZelVector_ZelMeshPkgFocus foci;
        ZelVector_ZelMeshPkgFocusConstruct(&foci, a);
        for (const ZelMeshFocusInfo *f = mi->joined.begin; ok && f != mi->joined.end; ++f) {
            ZelMeshPkgFocus focus;
            if (ZelMeshPkgFocusConstruct(&focus, CStr(&f->id), ZELMESHPKGFOCUSEVENT_JOIN, a) == nullptr) {
                ok = false;
                break;
            }
            ok = ZelMeshPkgFocusSetConferenceId(&focus, &f->conferenceId) != nullptr &&
                 ZelMeshPkgFocusSetDisplayText(&focus, &f->displayText) != nullptr;
            const ZelString *contact = ZelUriGetString(&f->contactUri);
            // The package takes a list of contacts, so the single address is wrapped in a list of
            // one. An empty contact leaves the element out instead of sending it blank.
            if (ok && contact != nullptr && ZelStringLength(contact) != 0) {
                ZelVector_ZelString contacts;
                ZelStringVectorConstruct(&contacts, a);
                ok = ZelStringVectorPushBack(&contacts, contact) && ZelMeshPkgFocusSetContactUri(&focus, &contacts) != nullptr;
                ZelStringVectorDestruct(&contacts);
            }
            ok = ok && ZelVector_ZelMeshPkgFocusPushBack(&foci, &focus);
            ZelMeshPkgFocusDestruct(&focus);
        }
        // Foci that left make sense only for a mesh the peer already knows. For an added mesh the
        // left list is ignored, even when it is filled.
        if (event == ZELMESHPKGMESHEVENT_UPDATE) {
            for (const ZelString *id = mi->left.begin; ok && id != mi->left.end; ++id) {
                ZelMeshPkgFocus focus;
                if (ZelMeshPkgFocusConstruct(&focus, CStr(id), ZELMESHPKGFOCUSEVENT_LEAVE, a) == nullptr) {
                    ok = false;
                    break;
                }
                ok = ZelVector_ZelMeshPkgFocusPushBack(&foci, &focus);
                ZelMeshPkgFocusDestruct(&focus);
            }
        }
        ok = ok && (foci.begin == foci.end || ZelMeshPkgMeshSetFoci(&mesh, &foci) != nullptr);
        ok = ok && ZelVector_ZelMeshPkgMeshPushBack(out, &mesh);
        ZelVector_ZelMeshPkgFocusDestruct(&foci);
        ZelMeshPkgMeshDestruct(&mesh);
        if (!ok) return false;
    }
    return true;
}

// Builds the mesh document from added, updated and removed meshes, in that order. A removed mesh
// is named by its id alone, without foci or gateway.
ZelBool NotifyMeshes(ZelCncpServerMember *m, const ZelVector_ZelMeshInfo *added, const ZelVector_ZelMeshInfo *updated,
                     const ZelVector_ZelString *removed, bool full)
{
    ZelCncpServerSubscriber *s = SubscriberFor(m, &ZelCncpServerMember::meshSubscriber);
    if (s == nullptr) return false;
    ZelAllocator *a = m->allocator;
    ZelVector_ZelMeshPkgMesh list;
    ZelVector_ZelMeshPkgMeshConstruct(&list, a);
    bool ok = AppendMeshes(m, &list, added, ZELMESHPKGMESHEVENT_ADD) && AppendMeshes(m, &list, updated, ZELMESHPKGMESHEVENT_UPDATE);
    for (const ZelString *id = removed != nullptr ? removed->begin : nullptr; ok && id != (removed != nullptr ? removed->end : nullptr); ++id) {
        ZelMeshPkgMesh mesh;
        if (ZelMeshPkgMeshConstruct(&mesh, CStr(id), ZELMESHPKGMESHEVENT_REMOVE, a) == nullptr) {
            ok = false;
            break;
        }
        ok = ZelVector_ZelMeshPkgMeshPushBack(&list, &mesh);
        ZelMeshPkgMeshDestruct(&mesh);
    }
    ZelString doc;
    ZelStringConstructDefault(&doc, a);
    if (ok) {
        ZelMeshPkgMeshPackage pkg;
        ok = ZelMeshPkgMeshPackageConstruct(&pkg, full ? ZELMESHPKGMESHPACKAGEATTRSSTATUS_FULL : ZELMESHPKGMESHPACKAGEATTRSSTATUS_PARTIAL, a) !=
             nullptr;
        if (ok) {
            // Unlike the roster, an empty list does not hold the document back: it goes out
            // without a meshes element, so a subscriber that has just attached learns that there
            // are none.
            ok = (list.begin == list.end || ZelMeshPkgMeshPackageSetMeshes(&pkg, &list) != nullptr) && ZelStringReserve(&doc, 1024) &&
                 ZelMeshPkgContentEncodeRoot(&pkg, 1, &doc);
            ZelMeshPkgMeshPackageDestruct(&pkg);
        }
    }
    if (ok) Send(m, s, &doc, "Sending a Mesh Roster Change to [%s]");
    else ZEL_LOG_ERROR(Category(), kFile, "Could not build the mesh roster for [%s]", Remote(m));
    ZelStringDestruct(&doc);
    ZelVector_ZelMeshPkgMeshDestruct(&list);
    ZelCncpServerSubscriberRelease(s);
    return ok;
}

// The new subscriber is retained before the old one is released. If both are the same object, it
// therefore never drops to zero references in between. The release happens outside the lock
// because it may run the subscriber's destruction.
void Attach(ZelCncpServerMember *m, ZelCncpServerSubscriber *ZelCncpServerMember::*which, ZelCncpServerSubscriber *s)
{
    ZelCncpServerSubscriberRetain(s);
    ZelMutexLock(&m->lock);
    ZelCncpServerSubscriber *old = m->*which;
    m->*which = s;
    ZelMutexUnlock(&m->lock);
    // The one it replaces loses the member's reference, not its subscription.
    ZelCncpServerSubscriberRelease(old);
}

void Destroy(ZelRefCounted *r)
{
    auto *m = reinterpret_cast<ZelCncpServerMember *>(r);
    // A detached member has already ended its subscribers and no longer has a manager. Otherwise
    // subscribers that are still attached are ended here, so that their references are not lost
    // with the member.
    if (m->dialog.manager != nullptr) EndSubscribers(m);
    ZelAllocator *a = m->allocator;
    ZelStringDestruct(&m->displayText);
    ZelStringDestruct(&m->localConferenceId);
    ZelStringDestruct(&m->meshId);
    ZelStringDestruct(&m->conference);
    ZelStringDestruct(&m->session);
    ZelStringDestruct(&m->memberText);
    ZelCncpDialogDestruct(&m->dialog);
    ZelMutexDestruct(&m->lock);
    ZelAllocatorDeallocate(a, m, sizeof *m);
}

} // namespace

extern "C" {

// Returns NULL when the allocation, the lock, the dialog or the member text fails, after undoing
// what was built before it.
ZelCncpServerMember *ZelCncpServerMemberConstruct(ZelUint32 dialogId, const ZelCncpPeer *peer, const char *from, ZelCncpManager *manager,
                                                  ZelAllocator *allocator)
{
    auto *m = static_cast<ZelCncpServerMember *>(ZelAllocatorAllocate(allocator, sizeof(ZelCncpServerMember)));
    if (m == nullptr) return nullptr;
    // The zeroed memory supplies the starting values: state idle, ghost mode 0, flags off, no
    // listener and no subscribers. Selectable is the exception and is turned on below, so a join
    // without that attribute leaves the member selectable.
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    m->allocator = allocator;
    m->selectable = true;
    if (ZelMutexConstruct(&m->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, m, sizeof *m);
        return nullptr;
    }
    if (ZelCncpDialogConstruct(&m->dialog, nullptr, dialogId, &m->ref, peer, manager, &kHandler) == nullptr) {
        ZelMutexDestruct(&m->lock);
        ZelAllocatorDeallocate(allocator, m, sizeof *m);
        return nullptr;
    }
    const char *tunnel = peer->ops->GetTunnelText(const_cast<ZelCncpPeer *>(peer));
    // The peer's tunnel text is preferred over from, and the empty string is used when neither
    // exists. The text is not changed after this.
    if (ZelStringConstructCStr(&m->memberText, tunnel != nullptr ? tunnel : from != nullptr ? from : "", allocator) == nullptr) {
        ZelCncpDialogDestruct(&m->dialog);
        ZelMutexDestruct(&m->lock);
        ZelAllocatorDeallocate(allocator, m, sizeof *m);
        return nullptr;
    }
    ZelStringConstructDefault(&m->session, allocator);
    ZelStringConstructDefault(&m->conference, allocator);
    ZelStringConstructDefault(&m->meshId, allocator);
    ZelStringConstructDefault(&m->localConferenceId, allocator);
    ZelStringConstructDefault(&m->displayText, allocator);
    // Started only when nothing can fail any more, which is why the error paths above free the
    // memory themselves instead of releasing a reference.
    ZelRefCountedConstruct(&m->ref, Destroy);
    return m;
}

void ZelCncpServerMemberRetain(ZelCncpServerMember *m) { ZelRefCountedRetain(&m->ref); }
void ZelCncpServerMemberRelease(ZelCncpServerMember *m)
{
    if (m != nullptr) ZelRefCountedRelease(&m->ref);
}

ZelUint32 ZelCncpServerMemberGetState(ZelCncpServerMember *m)
{
    ZelMutexLock(&m->lock);
    const ZelUint32 state = m->state;
    ZelMutexUnlock(&m->lock);
    return state;
}

// Works in two situations. During the join request it only marks the member as accepted, and the
// join handler sends the message once the listener returns 0. After the request it moves the
// member to joined and sends the message itself. In any other state it returns false and changes
// nothing.
ZelBool ZelCncpServerMemberAccept(ZelCncpServerMember *m)
{
    ZelMutexLock(&m->lock);
    const ZelUint32 state = m->state;
    if (state == kAuthorizing) {
        ZEL_LOG_INFO(Category(), kFile, "%s: On accept, in authorizing state", Remote(m));
        m->state = kAccepted;
    } else if (state == kWaitAccept) {
        ZEL_LOG_INFO(Category(), kFile, "%s: On accept, in WaitAccept", Remote(m));
        m->state = kJoined;
    } else {
        ZEL_LOG_INFO(Category(), kFile, "%s: On accept, in wrong state %d", Remote(m), static_cast<int>(state));
    }
    ZelMutexUnlock(&m->lock);
    if (state == kWaitAccept) SendAccept(m);
    // True says only that the state allowed the accept. If sending failed just above, the member
    // has already ended with reason 0 by now.
    return state == kAuthorizing || state == kWaitAccept;
}

// Refuses a join that is not decided yet. Once Accept has been called it returns false. The
// member's listener gets no callback, as the decision comes from this side.
ZelBool ZelCncpServerMemberReject(ZelCncpServerMember *m)
{
    ZelMutexLock(&m->lock);
    const ZelUint32 state = m->state;
    if (state == kAuthorizing || state == kWaitAccept) m->state = kDone;
    ZelMutexUnlock(&m->lock);
    if (state != kAuthorizing && state != kWaitAccept) return false;
    // During the join request the refusal travels in the reply to the join. Here that reply has
    // already been given, so the peer needs a command of its own. A failed send is ignored and the
    // member is removed all the same.
    if (state == kWaitAccept) {
        ZelCncpConferenceReject reject;
        if (ZelCncpConferenceRejectConstruct(&reject, m->allocator) != nullptr) {
            (void)SendBody(m, &reject, ZelCncpCommandBodyConstructWithConferenceReject, nullptr);
            ZelCncpConferenceRejectDestruct(&reject);
        }
    }
    RemoveFromManager(m);
    return true;
}

// Begins a leave from this side. It returns false unless the member is joined, so a second call
// does not send again. The member is finished and removed when the leave completes, not when this
// returns.
ZelBool ZelCncpServerMemberLeave(ZelCncpServerMember *m, ZelUint32 reason)
{
    ZelMutexLock(&m->lock);
    const bool joined = m->state == kJoined;
    // Must come before the send: the completion callback acts only on a member in the leaving
    // state, and it may run before the send call is back.
    if (joined) m->state = kLeaving;
    ZelMutexUnlock(&m->lock);
    if (!joined) return false;
    ZelCncpConferenceLeave leave;
    if (ZelCncpConferenceLeaveConstruct(&leave, CStr(&m->conference), m->allocator) == nullptr) return false;
    // Reason 0 becomes 901 and reason 4 becomes 905; 5 and above become 900.
    const bool ok = ZelCncpConferenceLeaveSetReason(&leave, reason <= 4 ? 901 + reason : 900) != nullptr &&
                    SendBody(m, &leave, ZelCncpCommandBodyConstructWithConferenceLeave, LeaveDone);
    ZelCncpConferenceLeaveDestruct(&leave);
    return ok;
}

void ZelCncpServerMemberDetach_(ZelCncpServerMember *m)
{
    ZelMutexLock(&m->lock);
    // With the state terminated and the listener gone, a late Terminate or leave completion
    // returns without calling anyone or using the manager.
    m->state = kDone;
    m->listener = nullptr;
    ZelMutexUnlock(&m->lock);
    EndSubscribers(m);
    // What the dialog holds of the manager's stack goes now, while that stack is still there.
    ZelRefCounted *peer = m->dialog.peer.owner;
    // The dialog's fields are switched over before the peer's reference is released, so nothing in
    // the member points at the peer while it may be going away. The NULL manager is also what
    // tells the removal and destruction code to leave the manager alone.
    m->dialog.peer.owner = nullptr;
    m->dialog.peer.ops = &kGonePeer;
    m->dialog.manager = nullptr;
    if (peer != nullptr) ZelRefCountedRelease(peer);
}

// Ends the member with reason 5 and sends the peer no message of its own. It returns true for a
// member that had already ended as well, where it does nothing.
ZelBool ZelCncpServerMemberTerminate(ZelCncpServerMember *m)
{
    TerminateWith(m, 5);
    return true;
}

// The context argument is not used by any of the notify operations. This one marks the document as
// full and enters every member with the join event, while the change operation below marks it as
// partial.
ZelBool ZelCncpServerMemberNotifyRoster(ZelCncpServerMember *m, void *, const ZelVector_ZelMemberInfo *members)
{
    return NotifyParticipants(m, members, nullptr, nullptr, true);
}

ZelBool ZelCncpServerMemberNotifyRosterChange(ZelCncpServerMember *m, void *, const ZelVector_ZelMemberInfo *joined,
                                              const ZelVector_ZelMemberInfo *updated, const ZelVector_ZelMemberInfo *left)
{
    return NotifyParticipants(m, joined, updated, left, false);
}

ZelBool ZelCncpServerMemberNotifySelectedParticipants(ZelCncpServerMember *m, void *, const ZelVector_ZelMemberInfo *selected)
{
    return NotifySelection(m, selected);
}

ZelBool ZelCncpServerMemberNotifyMeshChange(ZelCncpServerMember *m, void *, const ZelVector_ZelMeshInfo *added,
                                            const ZelVector_ZelMeshInfo *updated, const ZelVector_ZelString *removed)
{
    return NotifyMeshes(m, added, updated, removed, false);
}

// The string getters hand out pointers into the member, valid only while the caller holds a
// reference. Apart from the member text, which is set at construction, the strings are written by
// the one join that an idle member accepts.
const ZelString *ZelCncpServerMemberGetText(ZelCncpServerMember *m) { return &m->memberText; }
const ZelString *ZelCncpServerMemberGetSession(ZelCncpServerMember *m) { return OrNull(&m->session); }
const ZelString *ZelCncpServerMemberGetDisplayText(ZelCncpServerMember *m) { return OrNull(&m->displayText); }
const ZelString *ZelCncpServerMemberGetMeshId(ZelCncpServerMember *m) { return OrNull(&m->meshId); }
const ZelString *ZelCncpServerMemberGetLocalConferenceId(ZelCncpServerMember *m) { return OrNull(&m->localConferenceId); }
ZelUint32 ZelCncpServerMemberGetGhostMode(ZelCncpServerMember *m) { return m->ghostMode; }
ZelBool ZelCncpServerMemberGetRecording(ZelCncpServerMember *m) { return m->recording; }
ZelBool ZelCncpServerMemberGetHidden(ZelCncpServerMember *m) { return m->hidden; }
ZelBool ZelCncpServerMemberGetSelectable(ZelCncpServerMember *m) { return m->selectable; }

// There is no way back to display texts. The setting takes effect with the next selection
// document; those already sent are not repeated.
void ZelCncpServerMemberSetUseIdAsText(ZelCncpServerMember *m)
{
    ZelMutexLock(&m->lock);
    m->useIdAsText = true;
    ZelMutexUnlock(&m->lock);
}

// Source and destination are optional and left out of the message when NULL. NULL content is sent
// as an empty string, but a NULL protocol is refused. True means the command was handed to the
// dialog; the peer's reply is not followed.
ZelBool ZelCncpServerMemberSendGenericData(ZelCncpServerMember *m, const char *source, const char *destination, const char *protocol,
                                           const char *content)
{
    const ZelUint32 state = ZelCncpServerMemberGetState(m);
    if (content == nullptr) content = "";
    // The range lets data through from authorising up to joined, so it can be sent before the join
    // is complete. Idle, leaving and terminated members are refused.
    if (state < kAuthorizing || state > kJoined || protocol == nullptr) {
        ZEL_LOG_ERROR(Category(), kFile, "Could not send data <%s> - server member not in joined state", content);
        return false;
    }
    ZelCncpGenericCommand g;
    bool sent = ZelCncpGenericCommandConstruct(&g, content, protocol, m->allocator) != nullptr;
    if (sent) {
        sent = (source == nullptr || ZelCncpGenericCommandSetSource(&g, source) != nullptr) &&
               (destination == nullptr || ZelCncpGenericCommandSetDestination(&g, destination) != nullptr) &&
               SendBody(m, &g, ZelCncpCommandBodyConstructWithGenericCommand, nullptr);
        ZelCncpGenericCommandDestruct(&g);
    }
    if (!sent) {
        ZEL_LOG_ERROR(Category(), kFile, "Could not send data <%s> - SendCommand failed", content);
        return false;
    }
    ZEL_LOG_INFO(Category(), kFile, "Sent generic data <%s>", content);
    return true;
}

// The subscriber is attached before the roster is fetched, because the notify function takes its
// subscriber from the member. If the member is not joined yet the subscriber stays attached but
// gets no first document, and the next notify made while joined reaches it.
void ZelCncpServerMemberAttachParticipantSubscriber(ZelCncpServerMember *m, ZelCncpServerSubscriber *s)
{
    Attach(m, &ZelCncpServerMember::participantSubscriber, s);
    ZelCncpServerMemberListener *l = ListenerOf(m);
    if (l == nullptr || l->GetRoster == nullptr) return;
    ZelVector_ZelMemberInfo roster;
    ZelVector_ZelMemberInfoConstruct(&roster, m->allocator);
    // Nothing is sent when the listener returns false, nor when it returns true with an empty
    // roster.
    if (l->GetRoster(l, m, &roster)) (void)NotifyParticipants(m, &roster, nullptr, nullptr, true);
    ZelVector_ZelMemberInfoDestruct(&roster);
}

void ZelCncpServerMemberAttachSelectedParticipantSubscriber(ZelCncpServerMember *m, ZelCncpServerSubscriber *s)
{
    Attach(m, &ZelCncpServerMember::selectedParticipantSubscriber, s);
    ZelCncpServerMemberListener *l = ListenerOf(m);
    if (l == nullptr || l->GetSelectedParticipants == nullptr) return;
    ZelVector_ZelMemberInfo selected;
    ZelVector_ZelMemberInfoConstruct(&selected, m->allocator);
    // In contrast to the roster, an empty selection is sent when the listener returns true, so the
    // subscriber learns that nobody is selected.
    if (l->GetSelectedParticipants(l, m, &selected)) (void)NotifySelection(m, &selected);
    ZelVector_ZelMemberInfoDestruct(&selected);
}

void ZelCncpServerMemberAttachMeshSubscriber(ZelCncpServerMember *m, ZelCncpServerSubscriber *s)
{
    Attach(m, &ZelCncpServerMember::meshSubscriber, s);
    ZelCncpServerMemberListener *l = ListenerOf(m);
    if (l == nullptr || l->GetMeshes == nullptr) return;
    ZelVector_ZelMeshInfo meshes;
    ZelVector_ZelMeshInfoConstruct(&meshes, m->allocator);
    // The meshes go out as added ones in a document marked full. Their left lists are therefore
    // not used, even if the listener fills them.
    if (l->GetMeshes(l, m, &meshes)) (void)NotifyMeshes(m, &meshes, nullptr, nullptr, true);
    ZelVector_ZelMeshInfoDestruct(&meshes);
}

} // extern "C"
