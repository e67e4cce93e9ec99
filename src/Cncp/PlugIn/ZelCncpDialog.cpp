/*
 * Carries conference control commands between dialogs and their peers, both ways. For sending, a
 * dialog wraps one command in a request, hands it to its peer handle and gets the first reply back
 * through a callback. For receiving, the manager finds or opens the dialog a command belongs to,
 * lets the dialog's handler work on a prepared reply and gathers the replies into one answer.
 * References on the embedding object keep a dialog alive: the manager's map holds one, a request
 * under way another, and a successful lookup hands one to its caller. The manager's mutex guards
 * the map, the member list and the listener pointers, and is released before a handler or listener
 * is called.
 */
#include "Cncp/PlugIn/ZelCncpDialog.h"

#include <cstring>

#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackParams.h"

namespace {

constexpr const char *kFile = "Cncp/ZelCncpDialog";
constexpr ZelUint kOk = 200;
// Also the answer when a dialog exists but the command does not fit it, and when a serving dialog
// cannot be made.
constexpr ZelUint kUnknownDialog = 404;
constexpr ZelUint kBadRequest = 400;
// Sent for a creation or a join while the matching listener is not set.
constexpr ZelUint kNotImplemented = 501;

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

const char *KindName(ZelUint32 kind)
{
    // A kind without a name must not reach the log's %s as NULL.
    const char *name = ZelCncpCommandBodyGetChoiceName(kind);
    return name != nullptr ? name : "?";
}

// Borrowed from the header: the caller releases nothing and must not use it after the header is
// gone.
const ZelProtocolDialogIdS0Impl *DialogIdOf(const ZelProtocolHeaderInfo *h)
{
    const ZelProtocolHeaderInfoS0Impl *s = ZelProtocolHeaderInfoS0GetImpl_(&ZelProtocolHeaderInfoGetImpl_(h)->content);
    return ZelProtocolDialogIdS0GetImpl_(&ZelProtocolDialogIdGetImpl_(&s->dialogId)->content);
}

// A header whose dialogId holds local and, when non-zero, remote.
bool MakeHeader(ZelProtocolHeaderInfo *h, ZelUint local, ZelUint remote, ZelAllocator *a)
{
    // The id is needed just to build the header, so it is destructed on success and failure alike.
    // When false is returned, h is not constructed and must not be destructed.
    ZelProtocolDialogId id;
    if (ZelProtocolDialogIdConstruct(&id, local, a) == nullptr) return false;
    bool ok = remote == 0 || ZelProtocolDialogIdSetRemote(&id, remote) != nullptr;
    ok = ok && ZelProtocolHeaderInfoConstruct(h, &id, a) != nullptr;
    ZelProtocolDialogIdDestruct(&id);
    return ok;
}

// What a request under way needs when its answer comes. ZelCncpDialogSendCommand allocates it;
// CommandDone frees it, or the sender itself when the request did not leave.
struct SendContext {
    ZelCncpDialog *dialog;
    ZelCncpDialogCallback callback;
    void *data;
};

// Completion of every request sent by ZelCncpDialogSendCommand: turns the answer into the dialog's
// callback, then gives back the context and the owner reference taken for the request.
void CommandDone(ZelCncpPeer *, const ZelCncpReplies *replies, void *transaction, ZelBool failed, void *data)
{
    auto *context = static_cast<SendContext *>(data);
    ZelCncpDialog *dialog = context->dialog;
    const ZelCncpReply *first = nullptr;
    ZelBool reportFailed = failed;
    if (replies != nullptr) {
        // An answer that arrived is not a failure of the carrier, whatever the flag says. An empty
        // list or a version mismatch therefore reaches the callback as a NULL reply with failed
        // unset, while no answer at all gives NULL with the carrier's own flag.
        reportFailed = false;
        const ZelCncpRepliesContentImpl *c =
            ZelCncpRepliesContentGetImpl_(&ZelCncpRepliesS0GetImpl_(&ZelCncpRepliesGetImpl_(replies)->content)->repliesContent);
        // The union may be read as a reply list only after the choice has been checked.
        if (c->choice == ZelCncpRepliesContentKindReply && c->value.reply.begin != c->value.reply.end) first = c->value.reply.begin;
    }
    if (context->callback != nullptr) context->callback(dialog, first, transaction, reportFailed, context->data);
    // The owner is read out first and released last: the release may destroy the dialog, through
    // which the allocator is still reached one line below.
    ZelRefCounted *owner = dialog->owner;
    ZelAllocatorDeallocate(dialog->manager->allocator, context, sizeof *context);
    ZelRefCountedRelease(owner);
}

// Registers a serving dialog made for an opening; false (the object released) when it cannot be.
bool Register(ZelCncpManager *m, ZelCncpDialog *d)
{
    // On success there are two references, the creator's and the map's. On failure the creator's
    // is dropped here, so the caller must not touch the object again.
    if (ZelCncpManagerInsertDialog(m, d)) return true;
    ZelRefCountedRelease(d->owner);
    return false;
}

// The serving dialog a command without this side's id opens, with one reference for the
// caller, or NULL with the error code. Creations and joins need the owner's listener.
ZelCncpDialog *OpenDialog(ZelCncpManager *m, ZelCncpPeer *peer, const char *from, const ZelCncpCommand *c, ZelUint32 kind, ZelUint *result)
{
    // The listeners are only tested for presence here; the pointer to call is read again under the
    // lock when the listener is asked.
    ZelMutexLock(&m->mutex);
    const bool conferences = m->conferenceListener != nullptr;
    const bool joins = m->joinListener != nullptr;
    ZelMutexUnlock(&m->mutex);
    ZelCncpDialog *d = nullptr;
    *result = kUnknownDialog;
    switch (kind) {
    case ZelCncpCommandBodyKindConferenceCreate: {
        if (!conferences) {
            *result = kNotImplemented;
            return nullptr;
        }
        // This c hides the command of the same name up to the end of the case; after the switch, c
        // is the command again. If creation or registration fails, d stays NULL and the result
        // stays 404.
        ZelCncpServerConference *c = ZelCncpServerConferenceCreate(ZelCncpManagerTakeDialogId(m), peer, from, m, m->allocator);
        d = c != nullptr && Register(m, &c->dialog) ? &c->dialog : nullptr;
        break;
    }
    case ZelCncpCommandBodyKindSubscribe: {
        // Unlike creations and joins, a subscription opens its dialog without a listener being
        // set.
        ZelCncpServerSubscriber *s = ZelCncpServerSubscriberConstruct(ZelCncpManagerTakeDialogId(m), peer, from, m, m->allocator);
        d = s != nullptr && Register(m, &s->dialog) ? &s->dialog : nullptr;
        break;
    }
    case ZelCncpCommandBodyKindConferenceJoin: {
        if (!joins) {
            *result = kNotImplemented;
            return nullptr;
        }
        ZelCncpServerMember *member = ZelCncpServerMemberConstruct(ZelCncpManagerTakeDialogId(m), peer, from, m, m->allocator);
        // A member is entered twice, in the dialog map and in the member list, with a reference
        // for each. When registration fails, Register has already released the object, so there is
        // nothing to undo.
        if (member == nullptr || !Register(m, &member->dialog)) break;
        if (!ZelCncpManagerInsertMember(m, member)) {
            // Undoes the registration: this drops the map's reference, and the release after it
            // drops the one from construction.
            ZelCncpManagerRemoveDialog(m, member->dialog.dialogId);
            ZelRefCountedRelease(&member->ref);
            break;
        }
        d = &member->dialog;
        break;
    }
    // Any other kind needs a dialog that exists already; the result is still 404.
    default: return nullptr;
    }
    if (d == nullptr) return nullptr;
    // The new dialog knows the peer's id from the opening itself.
    ZelCncpDialogSetRemoteId(d, ZelCncpCommandGetLocalId(c));
    *result = kOk;
    return d;
}

// The dialog a command names, with a reference, or NULL with the error code. Commands reach a
// dialog only from the peer it was opened with.
ZelCncpDialog *DialogFor(ZelCncpManager *m, ZelCncpPeer *peer, const char *from, const ZelCncpCommand *c, ZelUint *result)
{
    // The ids in a command are seen from its sender, so the remote id is the one this side gave
    // out. Without it the command can only be an opening.
    ZelUint own = 0;
    if (!ZelCncpCommandGetRemoteId(c, &own)) return OpenDialog(m, peer, from, c, ZelCncpCommandGetKind(c), result);
    ZelCncpDialog *d = ZelCncpManagerFindDialog(m, own);
    if (d == nullptr) {
        *result = kUnknownDialog;
        return nullptr;
    }
    // Ids are small running numbers shared by all peers of the manager, so the number alone does
    // not show that the command comes from the dialog's own peer. The URIs are compared as well,
    // and a missing one counts as no match.
    const char *mine = d->peer.ops->GetRemoteUri(&d->peer);
    const char *theirs = peer->ops->GetRemoteUri(peer);
    bool fits = mine != nullptr && theirs != nullptr && std::strcmp(mine, theirs) == 0;
    const ZelUint peerId = ZelCncpCommandGetLocalId(c);
    // The peer's id is learnt only after the URIs match, so a command from another peer cannot set
    // it. Example: with 0 stored, a command with local id 9 stores 9; a later one with local id 12
    // finds 9 in expected and is refused.
    if (fits) {
        // The first command of an opened dialog teaches it the peer's id.
        ZelUint32 expected = 0;
        if (!__atomic_compare_exchange_n(&d->remoteDialogId, &expected, peerId, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            fits = expected == peerId;
    }
    if (!fits) {
        // The lookup took a reference, which has to go back on this path because the caller gets
        // NULL.
        ZelRefCountedRelease(d->owner);
        *result = kUnknownDialog;
        return nullptr;
    }
    return d;
}

// Prepares the reply to one command. With a dialog, the header is written from the receiver's
// view: a command with local id 7 handled by dialog 3 is answered with local 7 and remote 3, which
// is how the opener learns this side's id.
bool MakeReply(ZelCncpReply *reply, const ZelCncpCommand *command, const ZelCncpDialog *dialog, ZelUint result, ZelAllocator *a)
{
    // No dialog means no id of this side to tell, so the command's own header is sent back.
    if (dialog == nullptr) return ZelCncpReplyConstruct(reply, &ZelCncpCommandGetImpl_(command)->base, result, a) != nullptr;
    ZelProtocolHeaderInfo h;
    if (!MakeHeader(&h, ZelCncpCommandGetLocalId(command), dialog->dialogId, a)) return false;
    const bool ok = ZelCncpReplyConstruct(reply, &h, result, a) != nullptr;
    ZelProtocolHeaderInfoDestruct(&h);
    return ok;
}

// Wraps the content in the final answer. The content still belongs to the caller, who destructs it
// whether or not this returns NULL.
ZelCncpReplies *Finish(ZelCncpPeer *peer, const ZelCncpRepliesContent *content, ZelCncpReplies *replies, ZelAllocator *a)
{
    const char *local = peer->ops->GetLocalUri(peer);
    return ZelCncpRepliesConstruct(replies, local != nullptr ? local : "", content, ZelCncpGetRepliesVersion(), a);
}

} // namespace

extern "C" {

ZelCncpDialog *ZelCncpDialogConstruct(ZelCncpDialog *dialog, const char *from, ZelUint32 dialogId, ZelRefCounted *owner,
                                      const ZelCncpPeer *peer, ZelCncpManager *manager, const ZelCncpDialogCommandHandler *handler)
{
    // The text comes first because it is the one step that can fail; at that point no reference
    // has been taken, so the caller has nothing to undo.
    if (ZelStringConstructCStr(&dialog->from, from != nullptr ? from : "", manager->allocator) == nullptr) return nullptr;
    dialog->dialogId = dialogId;
    dialog->remoteDialogId = 0;
    // No reference is taken on the owner: the dialog lies inside it, and a reference to itself
    // would keep it from ever being freed.
    dialog->owner = owner;
    dialog->peer = *peer;
    dialog->manager = manager;
    dialog->handler = handler;
    ZelRefCountedRetain(dialog->peer.owner);
    return dialog;
}

void ZelCncpDialogDestruct(ZelCncpDialog *dialog)
{
    // A server member whose manager went first has already given its peer back.
    if (dialog->peer.owner != nullptr) ZelRefCountedRelease(dialog->peer.owner);
    ZelStringDestruct(&dialog->from);
}

// The peer's id is read and learnt without a lock, possibly on different threads, hence the atomic
// access here, in the setter and in DialogFor.
ZelUint32 ZelCncpDialogGetRemoteId(const ZelCncpDialog *dialog) { return __atomic_load_n(&dialog->remoteDialogId, __ATOMIC_ACQUIRE); }

void ZelCncpDialogSetRemoteId(ZelCncpDialog *dialog, ZelUint32 id) { __atomic_store_n(&dialog->remoteDialogId, id, __ATOMIC_RELEASE); }

ZelBool ZelCncpDialogSendCommand(ZelCncpDialog *dialog, const ZelCncpCommandBody *body, ZelCncpDialogCallback callback, void *data)
{
    ZelAllocator *a = dialog->manager->allocator;
    const ZelUint32 kind = ZelCncpCommandBodyGetChoice(body);
    // Read once, so that the check below and the header work with the same value even if the id is
    // learnt meanwhile.
    const ZelUint32 remote = ZelCncpDialogGetRemoteId(dialog);
    // The three kinds let through are those that open a dialog; any other command needs the peer's
    // id to find its dialog there.
    if (remote == 0 && kind != ZelCncpCommandBodyKindConferenceCreate && kind != ZelCncpCommandBodyKindConferenceJoin &&
        kind != ZelCncpCommandBodyKindSubscribe) {
        ZEL_LOG_ERROR(Signaling(), kFile, "%s missing remote dialog ID", KindName(kind));
        return false;
    }
    ZelProtocolHeaderInfo header;
    if (!MakeHeader(&header, dialog->dialogId, remote, a)) return false;
    ZelCncpCommand command;
    bool ok = ZelCncpCommandConstruct(&command, &header, body, a) != nullptr;
    ZelProtocolHeaderInfoDestruct(&header);
    if (!ok) return false;
    ZelVector_ZelCncpCommand list;
    ZelVector_ZelCncpCommandConstruct(&list, a);
    ok = ZelVector_ZelCncpCommandPushBack(&list, &command);
    ZelCncpCommandDestruct(&command);
    ZelCncpCommands commands;
    const char *local = dialog->peer.ops->GetLocalUri(&dialog->peer);
    ok = ok && ZelCncpCommandsConstruct(&commands, local != nullptr ? local : "", &list, ZelCncpGetVersion(), a) != nullptr;
    ZelVector_ZelCncpCommandDestruct(&list);
    if (!ok) return false;
    // A dialog without an identity sends no from at all. If setting it fails, no context is made
    // and the function ends through the common cleanup with false.
    if (ZelStringLength(&dialog->from) != 0) ok = ZelCncpCommandsSetFrom(&commands, &dialog->from) != nullptr;
    auto *context = ok ? static_cast<SendContext *>(ZelAllocatorAllocate(a, sizeof(SendContext))) : nullptr;
    ZelBool sent = false;
    if (context != nullptr) {
        *context = {dialog, callback, data};
        // Taken before sending, because the completion may run before SendRequest returns and
        // releases this reference itself.
        ZelRefCountedRetain(dialog->owner);
        sent = dialog->peer.ops->SendRequest(&dialog->peer, &commands, CommandDone, context);
        // A request that did not leave gets no completion, so context and reference are taken back
        // here. After a successful send the context belongs to CommandDone and may already be
        // freed.
        if (!sent) {
            ZelAllocatorDeallocate(a, context, sizeof *context);
            ZelRefCountedRelease(dialog->owner);
        }
    }
    ZelCncpCommandsDestruct(&commands);
    return sent;
}

ZelUint32 ZelCncpCommandGetKind(const ZelCncpCommand *command)
{
    return ZelCncpCommandBodyGetChoice(&ZelCncpCommandGetImpl_(command)->content);
}

ZelUint ZelCncpCommandGetLocalId(const ZelCncpCommand *command) { return DialogIdOf(&ZelCncpCommandGetImpl_(command)->base)->local; }

// The id's lowest presence bit tells whether a remote id was sent. On false, *remote is left as it
// was.
ZelBool ZelCncpCommandGetRemoteId(const ZelCncpCommand *command, ZelUint *remote)
{
    const ZelProtocolDialogIdS0Impl *id = DialogIdOf(&ZelCncpCommandGetImpl_(command)->base);
    if ((id->presence[0] & 1u) == 0) return false;
    *remote = id->remote;
    return true;
}

ZelUint ZelCncpReplyGetResult(const ZelCncpReply *reply)
{
    return ZelCncpReplyAttrsGetImpl_(&ZelCncpReplyGetImpl_(reply)->attributes)->result;
}

// In a reply to an opening, the remote id is that of the dialog the other side has just made; see
// MakeReply.
ZelBool ZelCncpReplyGetRemoteId(const ZelCncpReply *reply, ZelUint *remote)
{
    const ZelProtocolDialogIdS0Impl *id = DialogIdOf(&ZelCncpReplyGetImpl_(reply)->base);
    if ((id->presence[0] & 1u) == 0) return false;
    *remote = id->remote;
    return true;
}

ZelCncpManager *ZelCncpManagerConstruct(ZelCncpManager *m, ZelAllocator *allocator)
{
    m->allocator = allocator;
    // Starts at 1 because 0 stands for an unknown id in remoteDialogId and MakeHeader.
    m->nextDialogId = 1;
    m->joinListener = nullptr;
    m->subscribeListener = nullptr;
    m->conferenceListener = nullptr;
    m->conferenceListenerOwner = nullptr;
    if (ZelMutexConstruct(&m->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m->dialogs, ZelUnorderedHashOwnValue, 16, allocator, allocator) == nullptr) {
        ZelMutexDestruct(&m->mutex);
        return nullptr;
    }
    ZelVector_ZelVoidPtrConstruct(&m->members, allocator);
    return m;
}

// Empties the member list first, then the dialog map. Entries are taken out one at a time under
// the mutex and released outside it, since a release may run a destructor that calls back into the
// manager.
void ZelCncpManagerDestruct(ZelCncpManager *m)
{
    for (;;) {
        ZelCncpServerMember *member = nullptr;
        ZelMutexLock(&m->mutex);
        if (m->members.begin != m->members.end) {
            member = static_cast<ZelCncpServerMember *>(m->members.end[-1]);
            ZelVector_ZelVoidPtrPopBack(&m->members);
        }
        ZelMutexUnlock(&m->mutex);
        if (member == nullptr) break;
        // The owner may keep its reference past the manager: the member ends here, with its
        // subscribers, and lets go of the manager and its stack.
        ZelCncpServerMemberDetach_(member);
        // Drops the member list's reference only; the member's entry in the dialog map is released
        // by the second loop.
        ZelCncpServerMemberRelease(member);
    }
    ZelVector_ZelVoidPtrDestruct(&m->members);
    for (;;) {
        ZelCncpDialog *d = nullptr;
        ZelMutexLock(&m->mutex);
        // Begins anew on each round: the mutex was open in between, so an iterator from the round
        // before may no longer be valid.
        ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrBegin(&m->dialogs);
        const ZelUnorderedIterator_ZelUint__ZelVoidPtr end = ZelUnordered_ZelUint__ZelVoidPtrEnd(&m->dialogs);
        if (!ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &end)) {
            d = static_cast<ZelCncpDialog *>(ZelUnordered_ZelUint__ZelVoidPtrIteratorContentOf(&it)->second);
            (void)ZelUnordered_ZelUint__ZelVoidPtrErase(&m->dialogs, it);
        }
        ZelMutexUnlock(&m->mutex);
        if (d == nullptr) break;
        ZelRefCountedRelease(d->owner);
    }
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m->dialogs);
    ZelMutexDestruct(&m->mutex);
}

ZelUint32 ZelCncpManagerTakeDialogId(ZelCncpManager *m)
{
    ZelMutexLock(&m->mutex);
    const ZelUint32 id = m->nextDialogId++;
    // After 4294967295 the counter wraps to 0 and is moved on to 1, so that 0 is never handed out.
    if (m->nextDialogId == 0) m->nextDialogId = 1;
    ZelMutexUnlock(&m->mutex);
    return id;
}

ZelBool ZelCncpManagerInsertDialog(ZelCncpManager *m, ZelCncpDialog *d)
{
    ZelPair_ZelUint__ZelVoidPtr pair{d->dialogId, d};
    ZelMutexLock(&m->mutex);
    const bool inserted = ZelUnordered_ZelUint__ZelVoidPtrInsert(&m->dialogs, &pair).inserted;
    // Retained while still locked: once the entry can be seen, another thread may remove it and
    // release the map's reference.
    if (inserted) ZelRefCountedRetain(d->owner);
    ZelMutexUnlock(&m->mutex);
    return inserted;
}

// Takes the dialog out of the map and drops the map's reference. An id that is not registered is
// ignored, so a second removal does no harm.
void ZelCncpManagerRemoveDialog(ZelCncpManager *m, ZelUint32 dialogId)
{
    ZelUint key = dialogId;
    ZelCncpDialog *d = nullptr;
    ZelMutexLock(&m->mutex);
    ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrFind(&m->dialogs, &key);
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr end = ZelUnordered_ZelUint__ZelVoidPtrEnd(&m->dialogs);
    if (!ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &end)) {
        d = static_cast<ZelCncpDialog *>(ZelUnordered_ZelUint__ZelVoidPtrIteratorContentOf(&it)->second);
        (void)ZelUnordered_ZelUint__ZelVoidPtrErase(&m->dialogs, it);
    }
    ZelMutexUnlock(&m->mutex);
    // Outside the lock: the last reference runs the dialog's destructor.
    if (d != nullptr) ZelRefCountedRelease(d->owner);
}

ZelCncpDialog *ZelCncpManagerFindDialog(ZelCncpManager *m, ZelUint32 dialogId)
{
    ZelUint key = dialogId;
    ZelCncpDialog *d = nullptr;
    ZelMutexLock(&m->mutex);
    ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrFind(&m->dialogs, &key);
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr end = ZelUnordered_ZelUint__ZelVoidPtrEnd(&m->dialogs);
    if (!ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &end)) {
        d = static_cast<ZelCncpDialog *>(ZelUnordered_ZelUint__ZelVoidPtrIteratorContentOf(&it)->second);
        // Must happen under the mutex: after unlocking, a removal on another thread could drop the
        // last reference before the caller has its own.
        ZelRefCountedRetain(d->owner);
    }
    ZelMutexUnlock(&m->mutex);
    return d;
}

ZelSizeT ZelCncpManagerGetDialogCount(ZelCncpManager *m)
{
    ZelMutexLock(&m->mutex);
    const ZelSizeT n = ZelUnordered_ZelUint__ZelVoidPtrSize(&m->dialogs);
    ZelMutexUnlock(&m->mutex);
    return n;
}

// Stores the pointer, not a copy of the table. The listener is called after the mutex is released,
// so a call on the old table may still be running when this returns; the table has to outlive it.
void ZelCncpManagerSetJoinListener(ZelCncpManager *m, const ZelCncpJoinListener *listener)
{
    ZelMutexLock(&m->mutex);
    m->joinListener = listener;
    ZelMutexUnlock(&m->mutex);
}

void ZelCncpManagerSetSubscriptionListener(ZelCncpManager *m, const ZelCncpSubscribeListener *listener)
{
    ZelMutexLock(&m->mutex);
    m->subscribeListener = listener;
    ZelMutexUnlock(&m->mutex);
}

// Listener and owner change under one lock, so ZelCncpManagerAskConferenceListener cannot pair a
// new listener with an old owner.
void ZelCncpManagerSetConferenceListener(ZelCncpManager *m, const ZelCncpConferenceListener *listener, void *owner)
{
    ZelMutexLock(&m->mutex);
    m->conferenceListener = listener;
    m->conferenceListenerOwner = owner;
    ZelMutexUnlock(&m->mutex);
}

ZelBool ZelCncpManagerInsertMember(ZelCncpManager *m, ZelCncpServerMember *member)
{
    void *p = member;
    ZelMutexLock(&m->mutex);
    const bool inserted = ZelVector_ZelVoidPtrPushBack(&m->members, &p);
    if (inserted) ZelCncpServerMemberRetain(member);
    ZelMutexUnlock(&m->mutex);
    return inserted;
}

// Drops the list's reference if the member is still listed. The manager's destruction may have
// taken it out already, in which case nothing is released twice.
void ZelCncpManagerRemoveMember(ZelCncpManager *m, ZelCncpServerMember *member)
{
    bool found = false;
    ZelMutexLock(&m->mutex);
    for (void **p = m->members.begin; p != m->members.end; ++p) {
        if (*p != member) continue;
        (void)ZelVector_ZelVoidPtrErase(&m->members, p);
        found = true;
        // Erasing shifts the entries, so p must not be used to go on.
        break;
    }
    ZelMutexUnlock(&m->mutex);
    // Outside the lock, as this may be the last reference.
    if (found) ZelCncpServerMemberRelease(member);
}

// Finds the first member with this peer URI and conference text and returns it with a reference
// for the caller. A NULL text matches an empty conference; a NULL URI matches nothing.
ZelCncpServerMember *ZelCncpManagerFindMember(ZelCncpManager *m, const char *remoteUri, const char *memberText)
{
    ZelCncpServerMember *found = nullptr;
    ZelMutexLock(&m->mutex);
    for (void **p = m->members.begin; found == nullptr && p != m->members.end; ++p) {
        auto *member = static_cast<ZelCncpServerMember *>(*p);
        const char *remote = member->dialog.peer.ops->GetRemoteUri(&member->dialog.peer);
        if (remote == nullptr || remoteUri == nullptr || std::strcmp(remote, remoteUri) != 0) continue;
        // The member's lock is taken inside the manager's mutex. Code that holds a member's lock
        // and then asks for the manager's mutex could deadlock with this.
        ZelMutexLock(&member->lock);
        const bool named = ZelStringEqualCStr(&member->conference, memberText != nullptr ? memberText : "");
        ZelMutexUnlock(&member->lock);
        if (!named) continue;
        ZelCncpServerMemberRetain(member);
        found = member;
    }
    ZelMutexUnlock(&m->mutex);
    return found;
}

// Asks the join listener outside the mutex, so that it may take its time or call the manager.
// Without a listener the answer is 7 and *memberListener is left untouched.
void ZelCncpManagerAskJoinListener(ZelCncpManager *m, ZelCncpServerMember *member, ZelCncpServerMemberListener **memberListener,
                                   const char *conference, ZelUint32 *answer)
{
    ZelMutexLock(&m->mutex);
    const ZelCncpJoinListener *l = m->joinListener;
    ZelMutexUnlock(&m->mutex);
    *answer = l != nullptr ? l->JoinRequested(l, member, conference, memberListener) : 7;
}

// Hands back in *used the listener that was asked, NULL for none. Without one, *answer keeps what
// the caller put there, so it has to be set beforehand.
void ZelCncpManagerAskSubscriptionListener(ZelCncpManager *m, ZelCncpServerSubscriber *subscriber, const ZelCncpSubscribeListener **used,
                                           const ZelString *subscriberText, const char *package, const ZelCncpSubscribe *subscribe,
                                           ZelUint32 *answer)
{
    ZelMutexLock(&m->mutex);
    const ZelCncpSubscribeListener *l = m->subscribeListener;
    ZelMutexUnlock(&m->mutex);
    *used = l;
    if (l != nullptr) *answer = l->SubscribeRequested(l, subscriber, subscriberText, package, subscribe);
}

// Reads listener and owner as a pair under the mutex, then asks outside it. As with subscriptions,
// *answer stays unchanged when there is no listener.
void ZelCncpManagerAskConferenceListener(ZelCncpManager *m, ZelCncpServerConference *conference, const ZelCncpConferenceListener **used,
                                         void **owner, ZelConferenceDescription *description, ZelUint32 *answer)
{
    ZelMutexLock(&m->mutex);
    const ZelCncpConferenceListener *l = m->conferenceListener;
    *owner = m->conferenceListenerOwner;
    ZelMutexUnlock(&m->mutex);
    *used = l;
    if (l != nullptr) *answer = l->ConferenceCreateRequested(l, description, conference);
}

ZelCncpReplies *ZelCncpManagerProcessCommands(ZelCncpManager *m, ZelCncpPeer *peer, const ZelCncpCommands *commands,
                                              ZelCncpReplies *replies)
{
    ZelAllocator *a = m->allocator;
    const ZelCncpCommandsImpl *set = ZelCncpCommandsGetImpl_(commands);
    const ZelCncpCommandsAttrsImpl *attrs = ZelCncpCommandsAttrsGetImpl_(&set->attributes);
    const ZelCncpCommandsS0Impl *content = ZelCncpCommandsS0GetImpl_(&set->content);
    ZelCncpRepliesContent out;
    ZelCncpReplies *built = nullptr;
    // Only older sets are turned away; a set with a higher version number is processed as usual.
    // No command of a refused set is looked at.
    if (attrs->version < ZelCncpGetVersion()) {
        const char *remote = peer->ops->GetRemoteUri(peer);
        ZEL_LOG_ERROR(Signaling(), kFile, "Invalid CNCP version used by %s", remote != nullptr ? remote : "");
        ZelProtocolVersionMismatch mismatch;
        if (ZelProtocolVersionMismatchConstruct(&mismatch, "CNCP", ZelCncpGetVersion(), a) == nullptr) return nullptr;
        if (ZelCncpRepliesContentConstructWithVersionMismatch(&out, &mismatch, a) != nullptr) {
            built = Finish(peer, &out, replies, a);
            ZelCncpRepliesContentDestruct(&out);
        }
        ZelProtocolVersionMismatchDestruct(&mismatch);
        return built;
    }
    // A set whose processing mode is none of the four cannot be processed as its sender meant:
    // every command is refused, none reaches a dialog.
    const bool unknownMode = attrs->atomic == ZelCncpCommandsAttrsAtomicUnknown;
    if (unknownMode) ZEL_LOG_WARNING(Signaling(), kFile, "CNCP command set with an unknown atomic value refused");
    // Clears the lowest bit, so modes 2 and 3 both become 2 and stop at the first failure, while 0
    // and 1 become 0 and run to the end.
    const ZelUint atomic = attrs->atomic & ~1u;
    // The sender's identity may come as an attribute or in the content; the attribute wins when
    // its presence bit is set. The text is borrowed from the received set.
    const char *from = ZelStringCStr((attrs->presence[0] & 2u) != 0 ? &attrs->from : &content->from);
    if (from == nullptr) from = "";
    ZelVector_ZelCncpReply list;
    ZelVector_ZelCncpReplyConstruct(&list, a);
    for (const ZelCncpCommand *c = content->command.begin; c != content->command.end; ++c) {
        if (unknownMode) {
            ZelCncpReply reply;
            if (!MakeReply(&reply, c, nullptr, kBadRequest, a)) continue;
            (void)ZelVector_ZelCncpReplyPushBack(&list, &reply);
            ZelCncpReplyDestruct(&reply);
            continue;
        }
        ZelUint result = kOk;
        ZelCncpDialog *d = DialogFor(m, peer, from, c, &result);
        ZelCncpReply reply;
        // Made before the handler runs, so a handler always gets a constructed reply, already
        // carrying 200. A command without a dialog gets its error code here and reaches no
        // handler.
        const bool made = MakeReply(&reply, c, d, result, a);
        if (made && d != nullptr) d->handler->ProcessCommand(d, c, &reply);
        // Gives back the reference from DialogFor. A dialog that was removed while handling its
        // command may end here.
        if (d != nullptr) ZelRefCountedRelease(d->owner);
        if (!made) continue; // a reply that cannot be made is left out
        // Read again because the handler may have changed the prepared 200, and before the reply
        // is destructed.
        result = ZelCncpReplyGetResult(&reply);
        (void)ZelVector_ZelCncpReplyPushBack(&list, &reply);
        ZelCncpReplyDestruct(&reply);
        // The failed command's own reply is already in the list. Example: in mode 2, three
        // commands of which the second ends with 404 give two replies, 200 and 404, and the third
        // is not run.
        if (result != kOk && atomic == 2) break;
    }
    // If the content or the answer cannot be built, built stays NULL and replies is not
    // constructed; the commands have taken effect all the same.
    if (ZelCncpRepliesContentConstructWithReply(&out, &list, a) != nullptr) {
        built = Finish(peer, &out, replies, a);
        ZelCncpRepliesContentDestruct(&out);
    }
    ZelVector_ZelCncpReplyDestruct(&list);
    return built;
}

} // extern "C"
