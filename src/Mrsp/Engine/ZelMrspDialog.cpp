#include "Mrsp/Engine/ZelMrspDialog.h"

#include "Mrsp/Engine/ZelMrspSignalingStack.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "ProtocolStack/ZelTransaction.h"

namespace {

constexpr const char *kFile = "Mrsp/ZelMrspDialog";
constexpr ZelTime kSecond = 1000000000LL;

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

struct ResponseContext {
    ZelMrspDialog *dialog;
    ZelUint32 kind;
    ZelMrspDialogResponseHandler handler;
    void *data;
};

const ZelProtocolDialogIdS0Impl *DialogIdOf(const ZelProtocolHeaderInfo *h)
{
    const ZelProtocolHeaderInfoS0Impl *s = ZelProtocolHeaderInfoS0GetImpl_(&ZelProtocolHeaderInfoGetImpl_(h)->content);
    return ZelProtocolDialogIdS0GetImpl_(&ZelProtocolDialogIdGetImpl_(&s->dialogId)->content);
}

const char *KindName(ZelUint32 kind)
{
    const char *name = ZelMrspCommandBodyGetChoiceName(kind);
    return name != nullptr ? name : "?";
}

void Deactivate(ZelMrspDialog *d)
{
    ZelMutexLock(&d->mutex);
    if (d->refresher.active) {
        d->refresher.halfPeriod = 0;
        d->refresher.active = false;
    }
    ZelMutexUnlock(&d->mutex);
}

void RefresherProcessResponse(ZelMrspDialog *d, const ZelMrspReply *reply, const ZelMrspReplies *, ZelTransaction *, ZelBool,
                              void *)
{
    if (reply == nullptr) return;
    const ZelUint result = ZelMrspReplyGetResult(reply);
    // The response was counted as traffic before its replies were read: counting it again here
    // would let a tick that ran in between see it twice.
    if (result == 200) return;
    // Stopped before it is told: whoever reads the record finds the refresher inactive.
    Deactivate(d);
    (void)ZelTimerStop(&d->refresher.timer);
    ZEL_LOG_ERROR(Signaling(), kFile, "Terminating session. Refresh request failed. (%s)", ZelMrspResultGetString(result));
}

// A tick refreshes when nothing was heard since the last one. What was heard is taken, with the
// choice, before the refresh goes out: the answer to this tick's refresh, however fast it comes,
// counts for the next tick.
void Refresh(ZelMrspDialog *d, bool tick)
{
    ZelMutexLock(&d->mutex);
    const bool go = d->refresher.active && d->refresher.refreshCommand != nullptr;
    const bool send = tick && !d->refresher.heardThisTick;
    const bool heard = go && d->refresher.heard;
    if (heard) {
        d->refresher.heard = false;
        d->refresher.heardThisTick = false;
    }
    ZelMrspDialogCallback callback = d->refresher.peerAliveCallback;
    ZelMutexUnlock(&d->mutex);
    if (!go) return;
    if (send && !ZelMrspDialogSendCommand(d, d->refresher.refreshCommand, RefresherProcessResponse, nullptr)) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Send of refresh request failed. Deactivating dialog refresher.");
        Deactivate(d);
        (void)ZelTimerStop(&d->refresher.timer);
        return;
    }
    if (heard && callback != nullptr) callback(d);
    // Read after the send: a refusal answered meanwhile deactivated the refresher (0).
    ZelMutexLock(&d->mutex);
    const ZelUint32 half = d->refresher.halfPeriod;
    ZelMutexUnlock(&d->mutex);
    if (half == 0) return; // the period is raised to its least value when configured

    (void)ZelTimerStop(&d->refresher.timer);
    (void)ZelTimerStart(&d->refresher.timer, static_cast<ZelTime>(half) * (kSecond / 2));
}

ZelBool RefresherTimer(ZelTimer *, void *data)
{
    auto *d = static_cast<ZelMrspDialog *>(data);
    ZelMutexLock(&d->mutex);
    const bool active = d->refresher.active;
    ZelMutexUnlock(&d->mutex);
    if (active) Refresh(d, true);
    return true;
}

// A refresh initiate announces half the period as its lifetime.
bool StampExpires(ZelMrspCommand *command, ZelUint32 half)
{
    if (ZelMrspCommandGetKind(command) != ZelMrspCommandBodyKindSessionInitiate) return true;
    const ZelMrspCommandBodyImpl *body = ZelMrspCommandBodyGetImpl_(&ZelMrspCommandGetImpl_(command)->content);
    ZelMrspSessionInitiate copy;
    if (ZelMrspSessionInitiateConstructCopy(&copy, &body->value.sessionInitiate) == nullptr) return false;
    bool ok = ZelMrspSessionInitiateSetExpires(&copy, half) != nullptr;
    if (ok) {
        ZelMrspCommandBody b;
        ok = ZelMrspCommandBodyConstructWithSessionInitiate(&b, &copy, body->allocator) != nullptr;
        if (ok) {
            ok = ZelMrspCommandSetContent(command, &b) != nullptr;
            ZelMrspCommandBodyDestruct(&b);
        }
    }
    ZelMrspSessionInitiateDestruct(&copy);
    return ok;
}

} // namespace

extern "C" {

ZelMrspCommand *ZelMrspCommandConstructWithBody(ZelMrspCommand *command, const ZelMrspCommandBody *body, ZelAllocator *a)
{
    ZelProtocolDialogId id;
    if (ZelProtocolDialogIdConstruct(&id, 0, a) == nullptr) return nullptr;
    ZelMrspCommand *made = nullptr;
    ZelProtocolHeaderInfo h;
    if (ZelProtocolHeaderInfoConstruct(&h, &id, a) != nullptr) {
        made = ZelMrspCommandConstruct(command, &h, body, a);
        ZelProtocolHeaderInfoDestruct(&h);
    }
    ZelProtocolDialogIdDestruct(&id);
    return made;
}

ZelUint32 ZelMrspCommandGetKind(const ZelMrspCommand *command)
{
    return ZelMrspCommandBodyGetImpl_(&ZelMrspCommandGetImpl_(command)->content)->choice;
}

ZelUint ZelMrspCommandGetLocalId(const ZelMrspCommand *command) { return DialogIdOf(&ZelMrspCommandGetImpl_(command)->base)->local; }

ZelBool ZelMrspCommandGetRemoteId(const ZelMrspCommand *command, ZelUint *remote)
{
    const ZelProtocolDialogIdS0Impl *id = DialogIdOf(&ZelMrspCommandGetImpl_(command)->base);
    if ((id->presence[0] & 1u) == 0) return false;
    *remote = id->remote;
    return true;
}

ZelUint ZelMrspReplyGetResult(const ZelMrspReply *reply)
{
    return ZelMrspReplyAttrsGetImpl_(&ZelMrspReplyGetImpl_(reply)->attributes)->result;
}

ZelBool ZelMrspReplyGetRemoteId(const ZelMrspReply *reply, ZelUint *remote)
{
    const ZelProtocolDialogIdS0Impl *id = DialogIdOf(&ZelMrspReplyGetImpl_(reply)->base);
    if ((id->presence[0] & 1u) == 0) return false;
    *remote = id->remote;
    return true;
}

ZelMrspDialog *ZelMrspDialogConstruct(ZelMrspDialog *d, ZelUint32 localId, ZelRefCounted *owner, ZelRemoteEntity *remote,
                                      const char *fromUri, const char *toUri, ZelMrspSignalingStack *stack,
                                      const ZelMrspDialogCommandHandler *handler, ZelAllocator *allocator)
{
    d->localId = localId;
    d->remoteId = 0;
    d->owner = owner;
    d->remoteEntity = remote;
    d->stack = stack;
    d->commandHandler = handler;
    d->allocator = allocator;
    d->refresher = ZelMrspDialogRefresher{};
    d->refresher.dialog = d;
    if (ZelMutexConstruct(&d->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&d->fromUri, fromUri != nullptr ? fromUri : "", allocator) == nullptr) {
        ZelMutexDestruct(&d->mutex);
        return nullptr;
    }
    if (ZelStringConstructCStr(&d->toUri, toUri != nullptr ? toUri : "", allocator) == nullptr) {
        ZelStringDestruct(&d->fromUri);
        ZelMutexDestruct(&d->mutex);
        return nullptr;
    }
    ZelTimerConstruct(&d->refresher.timer, RefresherTimer, d, stack->timerManager);
    ZelRemoteEntityAddReference(remote);
    return d;
}

void ZelMrspDialogDestruct(ZelMrspDialog *d)
{
    ZelStringDestruct(&d->toUri);
    ZelStringDestruct(&d->fromUri);
    ZelTimerDestruct(&d->refresher.timer);
    ZelMutexDestruct(&d->mutex);
    if (d->refresher.refreshCommand != nullptr) {
        ZelMrspCommandDestruct(d->refresher.refreshCommand);
        ZelAllocatorDeallocate(d->allocator, d->refresher.refreshCommand, sizeof(ZelMrspCommand));
        d->refresher.refreshCommand = nullptr;
    }
    ZelRemoteEntityRemoveReference(d->remoteEntity);
}

ZelBool ZelMrspDialogSetFromUri(ZelMrspDialog *d, const char *text)
{
    ZelMutexLock(&d->mutex);
    const bool ok = ZelStringAssignCStr(&d->fromUri, text != nullptr ? text : "") != nullptr;
    ZelMutexUnlock(&d->mutex);
    return ok;
}

ZelBool ZelMrspDialogSetToUri(ZelMrspDialog *d, const char *text)
{
    ZelMutexLock(&d->mutex);
    const bool ok = ZelStringAssignCStr(&d->toUri, text != nullptr ? text : "") != nullptr;
    ZelMutexUnlock(&d->mutex);
    return ok;
}

ZelUint32 ZelMrspDialogGetRemoteId(ZelMrspDialog *d)
{
    ZelMutexLock(&d->mutex);
    const ZelUint32 id = d->remoteId;
    ZelMutexUnlock(&d->mutex);
    return id;
}

void ZelMrspDialogSetRemoteId(ZelMrspDialog *d, ZelUint32 remoteId)
{
    ZelMutexLock(&d->mutex);
    d->remoteId = remoteId;
    ZelMutexUnlock(&d->mutex);
}

ZelBool ZelMrspDialogSendCommand(ZelMrspDialog *d, const ZelMrspCommand *command, ZelMrspDialogResponseHandler handler, void *data)
{
    const ZelUint32 kind = ZelMrspCommandGetKind(command);
    ZelMutexLock(&d->mutex);
    const ZelUint32 remoteId = d->remoteId;
    ZelString from, to;
    const bool copied = ZelStringConstructCopy(&from, &d->fromUri) != nullptr;
    const bool copiedTo = copied && ZelStringConstructCopy(&to, &d->toUri) != nullptr;
    ZelMutexUnlock(&d->mutex);
    if (!copiedTo) {
        if (copied) ZelStringDestruct(&from);
        return false;
    }
    bool sent = false;
    if (remoteId == 0 && kind != ZelMrspCommandBodyKindSessionInitiate && kind != ZelMrspCommandBodyKindRegister &&
        kind != ZelMrspCommandBodyKindSubscribe) {
        ZEL_LOG_ERROR(Signaling(), kFile, "%s missing remote dialog ID", KindName(kind));
    } else {
        ZelAllocator *a = d->allocator;
        ZelProtocolDialogId id;
        if (ZelProtocolDialogIdConstruct(&id, d->localId, a) != nullptr) {
            ZelProtocolHeaderInfo h;
            if ((remoteId == 0 || ZelProtocolDialogIdSetRemote(&id, remoteId) != nullptr) &&
                ZelProtocolHeaderInfoConstruct(&h, &id, a) != nullptr) {
                ZelMrspCommand c;
                if (ZelMrspCommandConstruct(&c, &h, &ZelMrspCommandGetImpl_(command)->content, a) != nullptr) {
                    auto *context = static_cast<ResponseContext *>(ZelAllocatorAllocate(a, sizeof(ResponseContext)));
                    if (context != nullptr) {
                        *context = ResponseContext{d, kind, handler, data};
                        ZelRefCountedRetain(d->owner);
                        sent = ZelMrspSignalingStackSendCommands(d->stack, d->remoteEntity,
                                                                 ZelStringLength(&from) != 0 ? ZelStringCStr(&from) : nullptr,
                                                                 ZelStringLength(&to) != 0 ? ZelStringCStr(&to) : nullptr, &c, 1,
                                                                 ZelMrspDialogProcessResponse, context) != nullptr;
                        if (!sent) {
                            ZelAllocatorDeallocate(a, context, sizeof(ResponseContext));
                            ZelRefCountedRelease(d->owner);
                        }
                    }
                    ZelMrspCommandDestruct(&c);
                }
                ZelProtocolHeaderInfoDestruct(&h);
            }
            ZelProtocolDialogIdDestruct(&id);
        }
    }
    ZelStringDestruct(&to);
    ZelStringDestruct(&from);
    return sent;
}

void ZelMrspDialogProcessResponse(ZelTransaction *transaction, void *response, void *data)
{
    auto *context = static_cast<ResponseContext *>(data);
    ZelMrspDialog *d = context->dialog;
    if (response != nullptr) ZelMrspDialogMarkHeard(d);
    const ZelUint32 transactionId = transaction != nullptr ? transaction->id : 0;
    if (context->handler != nullptr || ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, Signaling()) ||
        ZelLogIsEnabled(ZEL_LOGLEVEL_ERROR, Signaling())) {
        const ZelMrspReplies *replies = nullptr;
        const ZelMrspReply *first = nullptr;
        if (response != nullptr) {
            const ZelMrspResponse *r = ZelMrspResponseMessageGet(response);
            replies = &ZelMrspResponseS0GetImpl_(&ZelMrspResponseGetImpl_(r)->content)->replies;
            const ZelMrspRepliesContentImpl *c =
                ZelMrspRepliesContentGetImpl_(&ZelMrspRepliesS0GetImpl_(&ZelMrspRepliesGetImpl_(replies)->content)->repliesContent);
            if (c->choice == ZelMrspRepliesContentKindReply && c->value.reply.begin != c->value.reply.end)
                first = c->value.reply.begin;
        }
        if (first != nullptr) {
            ZelMrspSignalingStackLogReplies_(replies, transactionId, context->kind, false);
            if (context->handler != nullptr) context->handler(d, first, replies, transaction, false, context->data);
        } else {
            // A version mismatch says which version the peer speaks.
            if (replies != nullptr) ZelMrspSignalingStackLogReplies_(replies, transactionId, context->kind, false);
            ZEL_LOG_ERROR(Signaling(), kFile, "%s response received for %s. (Request %u)", response != nullptr ? "Bogus" : "No",
                          KindName(context->kind), transactionId);
            if (context->handler != nullptr) context->handler(d, nullptr, nullptr, transaction, response == nullptr, context->data);
        }
    }
    ZelRefCounted *owner = d->owner;
    ZelAllocatorDeallocate(d->allocator, context, sizeof(ResponseContext));
    ZelRefCountedRelease(owner);
}

void ZelMrspDialogMarkHeard(ZelMrspDialog *d)
{
    ZelMutexLock(&d->mutex);
    d->refresher.heard = true;
    d->refresher.heardThisTick = true;
    ZelMutexUnlock(&d->mutex);
}

void ZelMrspDialogCommandProcessed(ZelMrspDialog *d)
{
    ZelMutexLock(&d->mutex);
    d->refresher.heard = true;
    d->refresher.heardThisTick = true;
    ZelMrspDialogCallback callback = d->refresher.peerAliveCallback;
    ZelMutexUnlock(&d->mutex);
    if (callback != nullptr) callback(d);
    ZelMutexLock(&d->mutex);
    d->refresher.heard = false;
    ZelMutexUnlock(&d->mutex);
}

ZelBool ZelMrspDialogSetRefreshCommand(ZelMrspDialog *d, const ZelMrspCommand *command)
{
    ZelMutexLock(&d->mutex);
    bool ok;
    if (d->refresher.refreshCommand != nullptr) {
        ok = ZelMrspCommandAssign(d->refresher.refreshCommand, command) != nullptr;
    } else {
        auto *handle = static_cast<ZelMrspCommand *>(ZelAllocatorAllocate(d->allocator, sizeof(ZelMrspCommand)));
        ok = handle != nullptr && ZelMrspCommandConstructCopy(handle, command) != nullptr;
        if (ok) {
            d->refresher.refreshCommand = handle;
        } else if (handle != nullptr) {
            ZelAllocatorDeallocate(d->allocator, handle, sizeof(ZelMrspCommand));
        }
    }
    ok = ok && StampExpires(d->refresher.refreshCommand, d->refresher.halfPeriod);
    ZelMutexUnlock(&d->mutex);
    return ok;
}

void ZelMrspDialogRefresherConfigure(ZelMrspDialog *d, ZelMrspDialogCallback callback, ZelInt64 period)
{
    if (period < ZEL_MRSP_DIALOG_MIN_REFRESH_PERIOD) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Refresh period of %lld ns raised to %lld ns", static_cast<long long>(period),
                        static_cast<long long>(ZEL_MRSP_DIALOG_MIN_REFRESH_PERIOD));
        period = ZEL_MRSP_DIALOG_MIN_REFRESH_PERIOD;
    }
    ZelMutexLock(&d->mutex);
    d->refresher.peerAliveCallback = callback;
    d->refresher.period = period;
    ZelMutexUnlock(&d->mutex);
}

void ZelMrspDialogRefresherStart(ZelMrspDialog *d)
{
    ZelMutexLock(&d->mutex);
    const bool start = !d->refresher.active;
    if (start) {
        d->refresher.active = true;
        ZelInt64 period = d->refresher.period;
        if (period < ZEL_MRSP_DIALOG_MIN_REFRESH_PERIOD) period = ZEL_MRSP_DIALOG_MIN_REFRESH_PERIOD;
        d->refresher.halfPeriod = static_cast<ZelUint32>(period / ZEL_MRSP_DIALOG_MIN_REFRESH_PERIOD);
        // The refresh initiate carries the lifetime the running period gives it.
        if (d->refresher.refreshCommand != nullptr) (void)StampExpires(d->refresher.refreshCommand, d->refresher.halfPeriod);
    }
    ZelMutexUnlock(&d->mutex);
    if (start) Refresh(d, false);
}

void ZelMrspDialogRefresherStop(ZelMrspDialog *d)
{
    Deactivate(d);
    (void)ZelTimerStop(&d->refresher.timer);
}

ZelBool ZelMrspDialogRefresherIsActive(ZelMrspDialog *d)
{
    ZelMutexLock(&d->mutex);
    const bool active = d->refresher.active;
    ZelMutexUnlock(&d->mutex);
    return active;
}

} // extern "C"
