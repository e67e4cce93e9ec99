/*
 * Runs one subscription over a conference control dialog: it sends the subscribe, turns the answer
 * into success or a failure reason, hands notifies to the listener and finally unsubscribes. Each
 * subscription can be started once, and an unsubscribe asked for before the answer is put off
 * until the answer arrives. The state lock guards the state and the count of running notifies,
 * while the listener lock is held during listener calls. Whoever moves the state to kTerminated
 * also removes the dialog from the manager, so the removal happens once.
 */
#include "Cncp/PlugIn/ZelCncpSubscription.h"

#include "Os/ZelAssert.h"

namespace {

// kUnsubscribePending means an unsubscribe was asked for while the subscribe was still unanswered.
// kUnsubscribing means it is being sent or awaits its answer.
constexpr ZelUint32 kIdle = 0, kSubscribing = 1, kSubscribed = 2, kUnsubscribePending = 3, kUnsubscribing = 4, kTerminated = 5;
constexpr ZelUint kDuration = 3600;

// The dialog's owner is the subscription's ref, so this cast, like the one in Destroy, needs ref
// to stay the first field.
ZelCncpSubscription *Of(ZelCncpDialog *d) { return reinterpret_cast<ZelCncpSubscription *>(d->owner); }

// The state before it was set to `to`.
ZelUint32 Exchange(ZelCncpSubscription *s, ZelUint32 to)
{
    ZelMutexLock(&s->stateLock);
    const ZelUint32 was = s->state;
    s->state = to;
    ZelMutexUnlock(&s->stateLock);
    return was;
}

void Remove(ZelCncpSubscription *s) { ZelCncpManagerRemoveDialog(s->dialog.manager, s->dialog.dialogId); }

template <class Call>
void Tell(ZelCncpSubscription *s, Call call)
{
    // Held during the call, so a Terminate on another thread waits until the listener has
    // returned. The lock is recursive, which lets the listener itself call Terminate.
    ZelMutexLock(&s->listenerLock);
    if (s->listener != nullptr) call(s->listener);
    ZelMutexUnlock(&s->listenerLock);
}

void UnsubscribeDone(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool, void *)
{
    ZelCncpSubscription *s = Of(dialog);
    const ZelUint32 was = Exchange(s, kTerminated);
    // A late answer to a subscription that has already ended: its dialog is removed and nobody is
    // to be told.
    if (was == kTerminated) return;
    // Any reply counts as a clean end, whatever its result; only a missing one reports false.
    if (was == kUnsubscribing) Tell(s, [&](ZelCncpSubscriptionListener *l) { l->Unsubscribed(l, s, reply != nullptr); });
    Remove(s);
}

ZelBool SendUnsubscribe(ZelCncpSubscription *s)
{
    ZelAllocator *a = s->allocator;
    ZelCncpUnsubscribe u;
    bool sent = false;
    if (ZelCncpUnsubscribeConstruct(&u, &s->resources, ZelStringCStr(&s->package), a) != nullptr) {
        ZelCncpCommandBody body;
        if (ZelCncpCommandBodyConstructWithUnsubscribe(&body, &u, a) != nullptr) {
            sent = ZelCncpDialogSendCommand(&s->dialog, &body, UnsubscribeDone, nullptr);
            ZelCncpCommandBodyDestruct(&body);
        }
        ZelCncpUnsubscribeDestruct(&u);
    }
    // Covers a failed allocation as well as a refused send. The listener isn't told here; that is
    // left to the callers, which learn of it from the return value.
    if (!sent && Exchange(s, kTerminated) != kTerminated) Remove(s);
    return sent;
}

// Gives 0 for success and the listener's failure reason otherwise.
ZelUint32 Classify(const ZelCncpReply *reply, ZelBool failed, ZelCncpDialog *dialog)
{
    if (reply == nullptr) return failed ? ZEL_CNCP_SUBSCRIPTION_NO_RESPONSE : ZEL_CNCP_SUBSCRIPTION_BAD_ANSWER;
    switch (ZelCncpReplyGetResult(reply)) {
    case 200: {
        ZelUint remote = 0;
        // A 200 without a usable remote id is no success, since later commands need the id to
        // address the other end's dialog.
        if (!ZelCncpReplyGetRemoteId(reply, &remote) || remote == 0) return ZEL_CNCP_SUBSCRIPTION_BAD_ANSWER;
        ZelCncpDialogSetRemoteId(dialog, remote);
        return 0;
    }
    case 403: return ZEL_CNCP_SUBSCRIPTION_PERMISSION_DENIED;
    case 470: return ZEL_CNCP_SUBSCRIPTION_UNKNOWN_PACKAGE;
    case 472: return ZEL_CNCP_SUBSCRIPTION_UNKNOWN_RESOURCE;
    default: {
        const ZelUint r = ZelCncpReplyGetResult(reply);
        // So 404 becomes a client error, while 500, or a 2xx other than 200, becomes the other
        // reason.
        return r >= 400 && r <= 499 ? ZEL_CNCP_SUBSCRIPTION_CLIENT_ERROR : ZEL_CNCP_SUBSCRIPTION_OTHER;
    }
    }
}

void SubscribeDone(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool failed, void *)
{
    ZelCncpSubscription *s = Of(dialog);
    // Held across Classify too, so the remote id is set before anyone can see kSubscribed and send
    // an unsubscribe.
    ZelMutexLock(&s->stateLock);
    const ZelUint32 reason = Classify(reply, failed, dialog);
    const ZelUint32 state = s->state;
    bool reportNow = false;
    if (state == kSubscribing) {
        if (reason == 0) {
            s->state = kSubscribed;
        } else {
            s->state = kTerminated;
            if (s->notifyCount != 0) {
                // Told when the notify in the listener returns, never from inside it.
                s->failurePending = true;
                s->pendingReason = reason;
            } else {
                reportNow = true;
            }
        }
    } else if (state == kUnsubscribePending) {
        s->state = reason == 0 ? kUnsubscribing : kTerminated;
    }
    // From here on the copies of state and reason decide, since the listener and the manager are
    // called without the state lock.
    ZelMutexUnlock(&s->stateLock);
    if (state == kSubscribing) {
        if (reason == 0) return;
        if (reportNow) Tell(s, [&](ZelCncpSubscriptionListener *l) { l->SubscriptionFailed(l, s, reason); });
        // Done at once even when the report has to wait for a running notify; ProcessNotify
        // delivers that one later.
        Remove(s);
    } else if (state == kUnsubscribePending) {
        if (reason == 0) {
            // The unsubscribe that was put off goes out now. If it can't be sent, no answer will
            // come, so the listener hears of the unclean end here.
            if (!SendUnsubscribe(s)) Tell(s, [&](ZelCncpSubscriptionListener *l) { l->Unsubscribed(l, s, false); });
            return;
        }
        Tell(s, [&](ZelCncpSubscriptionListener *l) { l->Unsubscribed(l, s, false); });
        Remove(s);
    }
}

void ProcessNotify(ZelCncpDialog *dialog, const ZelCncpCommand *command, ZelCncpReply *reply)
{
    ZelCncpSubscription *s = Of(dialog);
    if (ZelCncpCommandGetKind(command) != ZelCncpCommandBodyKindNotify) {
        (void)ZelCncpReplySetResult(reply, 402);
        return;
    }
    const ZelCncpCommandBodyImpl *body = ZelCncpCommandBodyGetImpl_(&ZelCncpCommandGetImpl_(command)->content);
    const ZelCncpNotifyS0Impl *n = ZelCncpNotifyS0GetImpl_(&ZelCncpNotifyGetImpl_(&body->value.notify)->content);
    ZelMutexLock(&s->stateLock);
    // A notify may overtake the answer to the subscribe, so kSubscribing counts as live too.
    const bool live = s->state == kSubscribing || s->state == kSubscribed;
    if (live) {
        (void)ZelStringAssign(&s->lastETag, &n->eTag);
        // Counts the notifies being handled, so that a failure arriving meanwhile is held back
        // until the last one is through.
        ++s->notifyCount;
    }
    ZelMutexUnlock(&s->stateLock);
    // After an unsubscribe or the end, the notify is dropped and its reply left as it was.
    if (!live) return;
    const char *resource = ZelStringCStr(&n->resource) != nullptr ? ZelStringCStr(&n->resource) : "";
    const char *event = ZelStringCStr(&n->event) != nullptr ? ZelStringCStr(&n->event) : "";
    Tell(s, [&](ZelCncpSubscriptionListener *l) {
        // The listener's verdict picks the result: 1 gives 470, 2 gives 471, 3 gives 500, and
        // anything else leaves the reply unchanged.
        switch (l->NotifyReceived(l, s, resource, event)) {
        case 1: (void)ZelCncpReplySetResult(reply, 470); break;
        case 2: (void)ZelCncpReplySetResult(reply, 471); break;
        case 3: (void)ZelCncpReplySetResult(reply, 500); break;
        default: break;
        }
    });
    ZelMutexLock(&s->stateLock);
    ZEL_ASSERT_TEXT(s->notifyCount > 0, "csub->notifyCount > 0", __func__, "Cncp/ZelCncpSubscription");
    // Only the last notify to finish reports. With two running when the subscribe fails, the first
    // takes the count from 2 to 1 and stays quiet, the second takes it to 0 and tells the
    // listener.
    const bool report = --s->notifyCount == 0 && s->failurePending;
    const ZelUint32 reason = s->pendingReason;
    if (report) s->failurePending = false;
    ZelMutexUnlock(&s->stateLock);
    if (report) Tell(s, [&](ZelCncpSubscriptionListener *l) { l->SubscriptionFailed(l, s, reason); });
}
constexpr ZelCncpDialogCommandHandler kHandler = {ProcessNotify};

void Destroy(ZelRefCounted *r)
{
    auto *s = reinterpret_cast<ZelCncpSubscription *>(r);
    // Read out first, because the memory it has to free holds this very field.
    ZelAllocator *a = s->allocator;
    ZelCncpDialogDestruct(&s->dialog);
    ZelStringDestruct(&s->lastETag);
    ZelStringVectorDestruct(&s->resources);
    ZelStringDestruct(&s->package);
    ZelMutexDestruct(&s->listenerLock);
    ZelMutexDestruct(&s->stateLock);
    ZelAllocatorDeallocate(a, s, sizeof *s);
}

} // namespace

extern "C" {

ZelCncpSubscription *ZelCncpSubscriptionConstruct(const char *from, ZelUint32 dialogId, const char *package,
                                                  const ZelVector_ZelString *resources, ZelCncpSubscriptionListener *listener,
                                                  const ZelCncpPeer *peer, ZelCncpManager *manager, ZelAllocator *allocator)
{
    auto *s = static_cast<ZelCncpSubscription *>(ZelAllocatorAllocate(allocator, sizeof(ZelCncpSubscription)));
    if (s == nullptr) return nullptr;
    s->allocator = allocator;
    s->listener = listener;
    s->state = kIdle;
    s->notifyCount = 0;
    s->failurePending = false;
    s->pendingReason = 0;
    // Counts the parts built so far, in order: state lock 1, listener lock 2, package 3, resources
    // 4, last tag 5, dialog 6. A failure takes down just those below the count.
    int made = 0;
    bool ok = ZelMutexConstruct(&s->stateLock, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++made;
    ok = ok && ZelMutexConstruct(&s->listenerLock, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++made;
    ok = ok && ZelStringConstructCStr(&s->package, package != nullptr ? package : "", allocator) != nullptr && ++made;
    ok = ok && ZelStringVectorConstruct(&s->resources, allocator) != nullptr && ++made;
    if (ok && resources != nullptr) {
        ok = ZelStringVectorReserve(&s->resources, ZelStringVectorSize(resources));
        // If a copy fails here the count is already 4, so the vector is destructed with the
        // entries it got, while the tag, not yet built, is left alone.
        for (const ZelString *r = resources->begin; ok && r != resources->end; ++r) ok = ZelStringVectorPushBack(&s->resources, r);
    }
    ok = ok && ZelStringConstructDefault(&s->lastETag, allocator) != nullptr && ++made;
    ok = ok && ZelCncpDialogConstruct(&s->dialog, from, dialogId, &s->ref, peer, manager, &kHandler) != nullptr && ++made;
    if (!ok) {
        if (made > 4) ZelStringDestruct(&s->lastETag);
        if (made > 3) ZelStringVectorDestruct(&s->resources);
        if (made > 2) ZelStringDestruct(&s->package);
        if (made > 1) ZelMutexDestruct(&s->listenerLock);
        if (made > 0) ZelMutexDestruct(&s->stateLock);
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    // Comes last, when nothing can fail any more; until then a failure frees the memory directly
    // and never goes through Destroy.
    ZelRefCountedConstruct(&s->ref, Destroy);
    return s;
}

ZelCncpSubscription *ZelCncpManagerCreateSubscription(ZelCncpManager *manager, const char *from, const char *package,
                                                      const ZelVector_ZelString *resources, ZelCncpSubscriptionListener *listener,
                                                      const ZelCncpPeer *peer)
{
    const ZelUint32 id = ZelCncpManagerTakeDialogId(manager);
    ZelCncpSubscription *s =
        ZelCncpSubscriptionConstruct(from, id, package, resources, listener, peer, manager, manager->allocator);
    if (s == nullptr) return nullptr;
    if (!ZelCncpManagerInsertDialog(manager, &s->dialog)) {
        // The only reference at this point, so the release destroys the subscription. The dialog
        // id taken for it is not given back.
        ZelRefCountedRelease(&s->ref);
        return nullptr;
    }
    return s;
}

void ZelCncpSubscriptionRelease(ZelCncpSubscription *s)
{
    if (s != nullptr) ZelRefCountedRelease(&s->ref);
}

ZelBool ZelCncpSubscriptionSubscribe(ZelCncpSubscription *s)
{
    ZelMutexLock(&s->stateLock);
    const bool idle = s->state == kIdle;
    // Set before sending, because the answer or a first notify may arrive while the send is still
    // running.
    if (idle) s->state = kSubscribing;
    ZelMutexUnlock(&s->stateLock);
    if (!idle) return false;
    ZelAllocator *a = s->allocator;
    ZelCncpSubscribe sub;
    bool sent = false;
    if (ZelCncpSubscribeConstruct(&sub, &s->resources, ZelStringCStr(&s->package), kDuration, a) != nullptr) {
        ZelCncpCommandBody body;
        if (ZelCncpCommandBodyConstructWithSubscribe(&body, &sub, a) != nullptr) {
            sent = ZelCncpDialogSendCommand(&s->dialog, &body, SubscribeDone, nullptr);
            ZelCncpCommandBodyDestruct(&body);
        }
        ZelCncpSubscribeDestruct(&sub);
    }
    // If a Terminate came in between, the state is already kTerminated and the dialog removed.
    if (!sent && Exchange(s, kTerminated) != kTerminated) Remove(s);
    return sent;
}

ZelBool ZelCncpSubscriptionUnsubscribe(ZelCncpSubscription *s)
{
    ZelMutexLock(&s->stateLock);
    const ZelUint32 was = s->state;
    if (was == kSubscribed) s->state = kUnsubscribing;
    // The other end's dialog id is still unknown, so SubscribeDone sends the unsubscribe once the
    // answer has brought it.
    if (was == kSubscribing) s->state = kUnsubscribePending;
    ZelMutexUnlock(&s->stateLock);
    if (was == kSubscribed) return SendUnsubscribe(s);
    // True means the unsubscribe is on its way or will follow; a subscription that is idle, ended
    // or already unsubscribing gives false.
    return was == kSubscribing;
}

void ZelCncpSubscriptionTerminate(ZelCncpSubscription *s)
{
    // Ends the subscription locally and sends nothing to the other end. With the state set first,
    // answers and notifies that still arrive find it ended.
    const ZelUint32 was = Exchange(s, kTerminated);
    // Waits for a listener call running on another thread, so once Terminate returns the caller
    // may destroy the listener.
    ZelMutexLock(&s->listenerLock);
    s->listener = nullptr;
    ZelMutexUnlock(&s->listenerLock);
    if (was != kTerminated) Remove(s);
}

ZelUint32 ZelCncpSubscriptionGetState(ZelCncpSubscription *s)
{
    ZelMutexLock(&s->stateLock);
    const ZelUint32 state = s->state;
    ZelMutexUnlock(&s->stateLock);
    return state;
}

} // extern "C"
