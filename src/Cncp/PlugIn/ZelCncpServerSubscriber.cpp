/*
 * Serves one package subscription as a dialog whose commands come in through kHandler. The first
 * subscribe picks the source of its notifications: the peer's own member for participant,
 * selectedParticipant and mesh, the manager's subscription listener for other packages. The state
 * moves from kNew through kSubscribed to kEnded under stateLock, and whoever gets a value other
 * than kEnded back from End does the teardown, so it happens once. Notify compares a text with the
 * last one and sends it if it differs.
 */
#include <strings.h>

#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Cncp/ZelCncpServerSubscriber";
// The reply to a command other than subscribe or unsubscribe.
constexpr ZelUint kNotAllowed = 402;
// Subscribe goes on from kNew alone, so an ended subscriber is not revived by a later subscribe.
constexpr ZelUint32 kNew = 0, kSubscribed = 1, kEnded = 2;

ZelInt Category() { return ZelCncpPlugInGetServerSubscriberLogCategory(); }
// The owner pointer is read as the subscriber itself, so it must be the address where the struct
// starts; the constructor hands the dialog &s->ref.
ZelCncpServerSubscriber *Of(ZelCncpDialog *d) { return reinterpret_cast<ZelCncpServerSubscriber *>(d->owner); }
const char *CStr(const ZelString *s) { return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }

// Turns a subscription answer into a reply result: 3 gives 472 whatever current is, while a code
// outside the table, such as 9, gives current back.
ZelUint ReplyOf(ZelUint32 code, ZelUint current)
{
    switch (code) {
    case 0: return 200;
    case 1: return 403;
    case 2: return 470;
    case 3: return 472;
    case 4: return 500;
    case 5: return 400;
    default: return current;
    }
}

// The state before it became ended.
ZelUint32 End(ZelCncpServerSubscriber *s)
{
    ZelMutexLock(&s->stateLock);
    // Reading and writing under one lock lets just one of two racing callers see a state other
    // than kEnded.
    const ZelUint32 was = s->state;
    s->state = kEnded;
    ZelMutexUnlock(&s->stateLock);
    return was;
}

// For a caller that has just won End. The listener is null for the packages a member serves, which
// then lose their dialog with no call. The removal comes last, and nothing here uses s after it.
void TellEnded(ZelCncpServerSubscriber *s)
{
    const ZelCncpSubscribeListener *l = s->listener;
    if (l != nullptr) l->SubscriptionEnded(l, s, &s->subscriberText, CStr(&s->package), &s->resources);
    ZelCncpManagerRemoveDialog(s->dialog.manager, s->dialog.dialogId);
}

void Subscribe(ZelCncpServerSubscriber *s, const ZelCncpSubscribe *subscribe, ZelCncpReply *reply)
{
    const ZelCncpSubscribeS0Impl *sub = ZelCncpSubscribeS0GetImpl_(&ZelCncpSubscribeGetImpl_(subscribe)->content);
    ZelMutexLock(&s->stateLock);
    if (s->state != kNew) {
        // A refresh: acknowledged, nothing changes.
        ZelMutexUnlock(&s->stateLock);
        return;
    }
    // A failed assignment skips the loop and a failed push stops it; both come out below as a 500.
    bool ok = ZelStringAssign(&s->package, &sub->package) != nullptr;
    ZelStringVectorClear(&s->resources);
    for (const ZelString *r = sub->resource.begin; ok && r != sub->resource.end; ++r) ok = ZelStringVectorPushBack(&s->resources, r);
    // Set before the member or listener is asked, so a Terminate during that ask finds something
    // to end, and a second subscribe counts as a refresh.
    s->state = kSubscribed;
    ZelMutexUnlock(&s->stateLock);
    // 0 keeps the subscription; another result ends it (a listener's unknown answer ends it
    // with the reply untouched).
    ZelUint result = 200;
    bool keep = false;
    if (!ok) {
        result = 500;
    } else if (ZelStringVectorSize(&s->resources) != 1) {
        result = 400; // one subscription serves one resource
    } else {
        const char *package = CStr(&s->package);
        // The comparison ignores case, but s->package keeps the peer's spelling and Notify sends
        // it back that way.
        const bool participant = strcasecmp(package, "participant") == 0;
        const bool selected = strcasecmp(package, "selectedParticipant") == 0;
        const bool mesh = strcasecmp(package, "mesh") == 0;
        if (participant || selected || mesh) {
            // The lookup joins the peer's URI with the resource, so a peer is served from its own
            // membership of that conference.
            const char *remote = s->dialog.peer.ops->GetRemoteUri(&s->dialog.peer);
            ZelCncpServerMember *m = ZelCncpManagerFindMember(s->dialog.manager, remote != nullptr ? remote : "", CStr(s->resources.begin));
            if (m == nullptr) {
                result = ReplyOf(3, result);
            } else {
                keep = true;
                if (participant) ZelCncpServerMemberAttachParticipantSubscriber(m, s);
                else if (selected) ZelCncpServerMemberAttachSelectedParticipantSubscriber(m, s);
                else ZelCncpServerMemberAttachMeshSubscriber(m, s);
                // Drops the reference that came with the lookup.
                ZelCncpServerMemberRelease(m);
            }
        } else {
            const ZelCncpSubscribeListener *used = nullptr;
            ZelUint32 code = 2;
            ZelCncpManagerAskSubscriptionListener(s->dialog.manager, s, &used, &s->subscriberText, package, subscribe, &code);
            keep = used != nullptr && code == 0;
            // With no listener the result is 501 whatever code holds; a listener answering 5 gives
            // 400.
            result = used == nullptr ? 501 : ReplyOf(code, result);
            if (keep) {
                ZelMutexLock(&s->stateLock);
                // Kept for TellEnded, so the end goes to the listener that accepted, even if the
                // manager has another by then.
                s->listener = used;
                ZelMutexUnlock(&s->stateLock);
            }
        }
    }
    // A kept subscription leaves the reply as the caller prepared it.
    if (keep) return;
    (void)ZelCncpReplySetResult(reply, result);
    // A refused subscription was never the listener's: it hears no end of it.
    if (End(s) != kEnded) ZelCncpManagerRemoveDialog(s->dialog.manager, s->dialog.dialogId);
}

void ProcessCommand(ZelCncpDialog *dialog, const ZelCncpCommand *command, ZelCncpReply *reply)
{
    ZelCncpServerSubscriber *s = Of(dialog);
    const ZelCncpCommandBodyImpl *body = ZelCncpCommandBodyGetImpl_(&ZelCncpCommandGetImpl_(command)->content);
    switch (ZelCncpCommandGetKind(command)) {
    case ZelCncpCommandBodyKindSubscribe: Subscribe(s, &body->value.subscribe, reply); break;
    case ZelCncpCommandBodyKindUnsubscribe:
        // Ending twice is harmless: the second caller gets kEnded and skips the teardown.
        if (End(s) != kEnded) TellEnded(s);
        break;
    default: (void)ZelCncpReplySetResult(reply, kNotAllowed); break;
    }
}
constexpr ZelCncpDialogCommandHandler kHandler = {ProcessCommand};

// Undoes the constructor in reverse order. The cast from the count to the subscriber needs ref to
// be the first member.
void Destroy(ZelRefCounted *r)
{
    auto *s = reinterpret_cast<ZelCncpServerSubscriber *>(r);
    ZelAllocator *a = s->allocator;
    ZelStringDestruct(&s->lastNotify);
    ZelStringVectorDestruct(&s->resources);
    ZelStringDestruct(&s->package);
    ZelStringDestruct(&s->subscriberText);
    ZelCncpDialogDestruct(&s->dialog);
    ZelMutexDestruct(&s->stateLock);
    ZelAllocatorDeallocate(a, s, sizeof *s);
}

} // namespace

extern "C" {

// Returns null if the memory, the lock, the dialog or the subscriber text cannot be made, after
// undoing the steps that had succeeded.
ZelCncpServerSubscriber *ZelCncpServerSubscriberConstruct(ZelUint32 dialogId, const ZelCncpPeer *peer, const char *subscriberText,
                                                          ZelCncpManager *manager, ZelAllocator *allocator)
{
    auto *s = static_cast<ZelCncpServerSubscriber *>(ZelAllocatorAllocate(allocator, sizeof(ZelCncpServerSubscriber)));
    if (s == nullptr) return nullptr;
    s->allocator = allocator;
    s->state = kNew;
    s->listener = nullptr;
    if (ZelMutexConstruct(&s->stateLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    if (ZelCncpDialogConstruct(&s->dialog, nullptr, dialogId, &s->ref, peer, manager, &kHandler) == nullptr) {
        ZelMutexDestruct(&s->stateLock);
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    if (ZelStringConstructCStr(&s->subscriberText, subscriberText != nullptr ? subscriberText : "", allocator) == nullptr) {
        ZelCncpDialogDestruct(&s->dialog);
        ZelMutexDestruct(&s->stateLock);
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    ZelStringConstructDefault(&s->package, allocator);
    ZelStringVectorConstruct(&s->resources, allocator);
    ZelStringConstructDefault(&s->lastNotify, allocator);
    // The count is set up last, which is why the failure paths above undo by hand and do not go
    // through Release.
    ZelRefCountedConstruct(&s->ref, Destroy);
    return s;
}

void ZelCncpServerSubscriberRetain(ZelCncpServerSubscriber *s) { ZelRefCountedRetain(&s->ref); }
void ZelCncpServerSubscriberRelease(ZelCncpServerSubscriber *s)
{
    if (s != nullptr) ZelRefCountedRelease(&s->ref);
}

void ZelCncpServerSubscriberNotify(ZelCncpServerSubscriber *s, const char *resource, const char *eventText)
{
    if (eventText == nullptr) eventText = "";
    ZelMutexLock(&s->stateLock);
    const bool repeated = ZelStringEqualCStr(&s->lastNotify, eventText);
    // Stored under the same lock as the comparison, so two threads bringing the same text send it
    // once.
    if (!repeated) (void)ZelStringAssignCStr(&s->lastNotify, eventText);
    if (repeated) {
        ZEL_LOG_WARNING(Category(), kFile, "%s/%s: repeated notify: <%s>", CStr(&s->subscriberText), CStr(&s->package), eventText);
    } else {
        ZEL_LOG_DEBUG(Category(), kFile, "%s/%s: sending notify: <%s>", CStr(&s->subscriberText), CStr(&s->package), eventText);
    }
    ZelMutexUnlock(&s->stateLock);
    if (repeated) return;
    ZelCncpNotify n;
    // Built and sent after the lock is released. The etag is the same fixed text for each
    // notification.
    if (ZelCncpNotifyConstruct(&n, resource != nullptr ? resource : "", CStr(&s->package), eventText, "dummyEtag", s->allocator) == nullptr)
        return;
    ZelCncpCommandBody body;
    if (ZelCncpCommandBodyConstructWithNotify(&body, &n, s->allocator) != nullptr) {
        (void)ZelCncpDialogSendCommand(&s->dialog, &body, nullptr, nullptr);
        ZelCncpCommandBodyDestruct(&body);
    }
    ZelCncpNotifyDestruct(&n);
}

void ZelCncpServerSubscriberTerminate(ZelCncpServerSubscriber *s)
{
    if (End(s) != kEnded) TellEnded(s);
}

} // extern "C"
