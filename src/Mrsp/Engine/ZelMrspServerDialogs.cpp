/*
 * Runs the receiving side of registrations and subscriptions that peers open. A command arrives
 * through the dialog's handler table, the enclosing object is found from the dialog's address, and
 * a first register or subscribe is put to a handler through the signaling stack, whose verdict
 * becomes the reply's result code. Each object moves its state forward under its own mutex and
 * releases it before calling the stack or a handler. Ending is a single transition to Ended:
 * whichever caller makes it does the clean-up, and later ones do nothing. Because clean-up takes
 * the dialog out of the stack's table, callers need a reference of their own if they use the
 * object afterwards.
 */
#include "Mrsp/Engine/ZelMrspServerDialogs.h"

#include "Mrsp/Engine/ZelMrspSignalingStack.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStack.h"

namespace {

constexpr const char *kFile = "Mrsp/ZelMrspServerSignalingConnector";
constexpr ZelInt64 kPeerAlivePeriod = 60000000000LL;

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

// A null text becomes an empty one, so the result can go to a %s in the log or to a constructor as
// it is.
const char *CStr(const ZelString *s)
{
    const char *t = ZelStringCStr(s);
    return t != nullptr ? t : "";
}

// A command holding the body, with an empty header: the dialog writes its own.
template <class Body>
bool SendBody(ZelMrspDialog *d, const Body *body, ZelMrspCommandBody *(*wrap)(ZelMrspCommandBody *, const Body *, ZelAllocator *),
              ZelMrspDialogResponseHandler handler, void *data)
{
    // The wrap argument picks the command kind: a terminate or a notify here. Body and command are
    // locals that are destructed whether or not the send worked, and the caller still has to
    // destruct what it passed in.
    ZelMrspCommandBody b;
    if (wrap(&b, body, d->allocator) == nullptr) return false;
    ZelMrspCommand c;
    bool sent = false;
    if (ZelMrspCommandConstructWithBody(&c, &b, d->allocator) != nullptr) {
        sent = ZelMrspDialogSendCommand(d, &c, handler, data);
        ZelMrspCommandDestruct(&c);
    }
    ZelMrspCommandBodyDestruct(&b);
    return sent;
}

// ---- registration ---------------------------------------------------------------------------

ZelMrspServerRegistration *RegistrationOf(ZelMrspDialog *d)
{
    // Steps back from the member to the object around it: with the dialog at offset 16, a dialog
    // at address 1016 belongs to a registration at 1000. It is valid only for dialogs embedded in
    // a registration, which is why only kRegistrationHandler and TerminateResponse lead here.
    return reinterpret_cast<ZelMrspServerRegistration *>(reinterpret_cast<char *>(d) - offsetof(ZelMrspServerRegistration, dialog));
}

void DestroyRegistration(ZelRefCounted *ref)
{
    // A direct cast is enough because ref is the first member. DestroySubscription has to subtract
    // an offset, as a mutex comes first there.
    auto *r = reinterpret_cast<ZelMrspServerRegistration *>(ref);
    ZelMrspDialogDestruct(&r->dialog);
    ZelStringDestruct(&r->userName);
    ZelMutexDestruct(&r->mutex);
    ZelAllocatorDeallocate(r->allocator, r, sizeof *r);
}

// The registration's end, once: it leaves the dialog table and the accepted users. True for
// the call that ended it.
bool EndRegistration(ZelMrspServerRegistration *r)
{
    ZelMutexLock(&r->mutex);
    // Reading the old state and writing Ended under one lock decides the winner: when an
    // unregister and a terminate answer meet, one sees the earlier state and the other sees Ended.
    const ZelUint32 was = r->state;
    r->state = ZEL_MRSPSERVERREGISTRATION_Ended;
    ZelMutexUnlock(&r->mutex);
    if (was == ZEL_MRSPSERVERREGISTRATION_Ended) return false;
    // The caller holds a reference of its own across both removals.
    ZelMrspSignalingStackRemoveUser(r->stack, &r->userName);
    ZelMrspSignalingStackRemoveDialog(r->stack, r->dialog.localId);
    return true;
}

void PeerAliveCallback(ZelMrspDialog *d)
{
    ZelMrspServerRegistration *r = RegistrationOf(d);
    ZEL_LOG_INFO(Signaling(), kFile, "MRSP registration \"Peer Alive\" triggered for %s.", CStr(&d->fromUri));
    // Both the handler and its PeerAlive entry are optional; without them the sign of life is only
    // logged.
    if (r->handler != nullptr && r->handler->PeerAlive != nullptr) r->handler->PeerAlive(r->handler, r, &r->userName);
}

ZelSignalingCredentialsType CredentialsTypeOf(const ZelMrspCredentialsAttrsImpl *attrs)
{
    // Bit 0 of the presence word says that a type was given. Missing credentials, a missing type
    // and any type other than the two tokens all count as a password.
    if (attrs != nullptr && (attrs->presence[0] & 1u) != 0) {
        if (attrs->type == ZelMrspCredentialsTypeAccessToken) return ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken;
        if (attrs->type == ZelMrspCredentialsTypeRefreshToken) return ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken;
    }
    return ZEL_SIGNALINGCREDENTIALSTYPE_Password;
}

// 200 with the acknowledgement of the accepted user, or false.
bool Acknowledge(ZelMrspReply *reply, const ZelString *userId, const ZelMrspRegistrationTokens *tokens, ZelAllocator *a)
{
    // Only the body is filled in here; the result code is set by Register, which turns a false
    // into 500.
    ZelMrspRegisterAck ack;
    if (ZelMrspRegisterAckConstruct(&ack, CStr(userId), a) == nullptr) return false;
    // An empty token counts as success without calling its setter, so an acknowledgement with the
    // user id alone is complete. The first setter that fails stops the chain.
    bool ok = (ZelStringLength(&tokens->accessToken) == 0 || ZelMrspRegisterAckSetAccessToken(&ack, CStr(&tokens->accessToken)) != nullptr) &&
              (ZelStringLength(&tokens->refreshToken) == 0 ||
               ZelMrspRegisterAckSetRefreshToken(&ack, CStr(&tokens->refreshToken)) != nullptr);
    if (ok) {
        ZelMrspReplyBody body;
        ok = ZelMrspReplyBodyConstructWithRegisterAck(&body, &ack, a) != nullptr;
        if (ok) {
            ok = ZelMrspReplySetBody(reply, &body) != nullptr;
            ZelMrspReplyBodyDestruct(&body);
        }
    }
    ZelMrspRegisterAckDestruct(&ack);
    return ok;
}

// A register on a dialog that has none yet: the handler decides. Answers the reply; true when
// the registration is kept.
bool Register(ZelMrspServerRegistration *r, const char *sender, const ZelMrspCommand *command, ZelMrspReply *reply)
{
    ZelAllocator *a = r->allocator;
    const ZelMrspCommandBodyImpl *body = ZelMrspCommandBodyGetImpl_(&ZelMrspCommandGetImpl_(command)->content);
    const ZelMrspRegisterS0Impl *content = ZelMrspRegisterS0GetImpl_(&ZelMrspRegisterGetImpl_(&body->value.register_)->content);
    // Null stands for a register without credentials, and both the key and the type fall back to
    // defaults from it.
    const ZelMrspCredentialsAttrsImpl *attrs =
        (content->presence[0] & 1u) != 0
            ? ZelMrspCredentialsAttrsGetImpl_(&ZelMrspCredentialsGetImpl_(&content->credentials)->attributes)
            : nullptr;
    // A register without credentials is put to the handler as a password without a key.
    const char *key = attrs != nullptr && (attrs->presence[0] & 2u) != 0 ? CStr(&attrs->key) : "";
    ZelSignalingCredentials credentials;
    if (ZelSignalingCredentialsConstruct(&credentials, sender, key, CredentialsTypeOf(attrs), nullptr, a) == nullptr) {
        (void)ZelMrspReplySetResult(reply, 500);
        // False makes ProcessRegistrationCommand end the registration, so no clean-up of the
        // dialog is needed here.
        return false;
    }
    ZelString userId;
    ZelMrspRegistrationTokens tokens;
    // The handler's answers are gathered in these locals. They are destructed further down on a
    // single path that accepted and refused registers share.
    ZelStringConstructDefault(&userId, a);
    ZelStringConstructDefault(&tokens.accessToken, a);
    ZelStringConstructDefault(&tokens.refreshToken, a);
    ZelMrspRegistrationHandler *handler = nullptr;
    ZelUint32 code = 0;
    // The stack reports through its out-parameters which handler was asked and what it decided.
    // The mutex is not held, so the handler may call back into this registration or take its time.
    ZelMrspSignalingStackRegister(r->stack, r, &handler, &credentials, &userId, &tokens, &code);
    ZelSignalingCredentialsDestruct(&credentials);
    ZelMutexLock(&r->mutex);
    r->handler = handler;
    ZelMutexUnlock(&r->mutex);
    bool kept = false;
    ZelUint result = 500;
    // The handler is tested before the code, because code starts at 0, which also means accepted.
    if (handler == nullptr) {
        result = 501;
    } else if (code == 0) {
        ZelMutexLock(&r->mutex);
        // EndRegistration removes the user by this name, so it has to be stored before anything
        // later can fail.
        const bool named = ZelStringAssign(&r->userName, &userId) != nullptr;
        ZelMutexUnlock(&r->mutex);
        // Unnamed, the end could not take the handler's user out of the stack's table.
        if (!named) ZelMrspSignalingStackRemoveUser(r->stack, &userId);
        // Without a stored name no acknowledgement is built. If the name was stored but the
        // acknowledgement fails, the result is 500 and EndRegistration takes the user out again.
        kept = named && Acknowledge(reply, &userId, &tokens, a);
        result = kept ? 200 : 500;
    } else {
        // Code 1 gives 403 and code 2 gives 502; 3 and any unknown value such as 7 give 500.
        result = code == 1 ? 403 : code == 2 ? 502 : 500;
    }
    ZelStringDestruct(&tokens.refreshToken);
    ZelStringDestruct(&tokens.accessToken);
    ZelStringDestruct(&userId);
    (void)ZelMrspReplySetResult(reply, result);
    if (!kept) return false;
    ZelMutexLock(&r->mutex);
    // An unregister may have ended the registration while the handler was deciding. The test keeps
    // Ended from being overwritten and the peer-alive callback from being set up for a finished
    // dialog.
    if (r->state == ZEL_MRSPSERVERREGISTRATION_Authenticating) {
        r->state = ZEL_MRSPSERVERREGISTRATION_Registered;
        // Every command of the peer from now on, this one included, tells that it is alive.
        ZelMrspDialogRefresherConfigure(&r->dialog, PeerAliveCallback, kPeerAlivePeriod);
    }
    ZelMutexUnlock(&r->mutex);
    return true;
}

void ProcessRegistrationCommand(ZelMrspDialog *d, const char *sender, const ZelMrspCommand *command, ZelMrspReply *reply)
{
    ZelMrspServerRegistration *r = RegistrationOf(d);
    switch (ZelMrspCommandGetKind(command)) {
    case ZelMrspCommandBodyKindUnregister: {
        ZelMutexLock(&r->mutex);
        // The pointer is copied under the mutex so that the handler can be called after it is
        // released.
        ZelMrspRegistrationHandler *handler = r->handler;
        ZelMutexUnlock(&r->mutex);
        // Only the unregister that ended it tells the handler (a terminate may have come first).
        if (EndRegistration(r) && handler != nullptr && handler->Unregistered != nullptr) handler->Unregistered(handler, r, &r->userName);
        return;
    }
    case ZelMrspCommandBodyKindRegister: {
        ZelMutexLock(&r->mutex);
        // Test and change share one lock, so of two registers arriving together only one asks the
        // handler. The other finds Authenticating or a later state and leaves its reply untouched.
        const bool fresh = r->state == ZEL_MRSPSERVERREGISTRATION_New;
        if (fresh) r->state = ZEL_MRSPSERVERREGISTRATION_Authenticating;
        ZelMutexUnlock(&r->mutex);
        // A refresh of a kept registration changes nothing.
        if (fresh && !Register(r, sender, command, reply)) (void)EndRegistration(r);
        return;
    }
    default: return;
    }
}

constexpr ZelMrspDialogCommandHandler kRegistrationHandler = {ProcessRegistrationCommand};

// The content of the answer does not matter: once a terminate has been answered the registration
// is over. If the peer unregistered in the meantime, EndRegistration finds Ended and does nothing.
void TerminateResponse(ZelMrspDialog *d, const ZelMrspReply *, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *)
{
    (void)EndRegistration(RegistrationOf(d));
}

// ---- subscription ---------------------------------------------------------------------------

ZelMrspServerSubscription *SubscriptionOf(ZelMrspDialog *d)
{
    return reinterpret_cast<ZelMrspServerSubscription *>(reinterpret_cast<char *>(d) - offsetof(ZelMrspServerSubscription, dialog));
}

void DestroySubscription(ZelRefCounted *ref)
{
    auto *s = reinterpret_cast<ZelMrspServerSubscription *>(reinterpret_cast<char *>(ref) - offsetof(ZelMrspServerSubscription, ref));
    // Members go in the reverse order of their construction in ZelMrspServerSubscriptionCreate,
    // and the memory goes last.
    ZelMrspDialogDestruct(&s->dialog);
    ZelStringVectorDestruct(&s->resources);
    ZelStringDestruct(&s->package);
    ZelStringDestruct(&s->subscriber);
    ZelMutexDestruct(&s->mutex);
    ZelAllocatorDeallocate(s->allocator, s, sizeof *s);
}

// Ends it once; the handler hears of it when told to be.
void EndSubscription(ZelMrspServerSubscription *s, bool tell)
{
    // The handler pointer is taken in the same lock as the state change and called after the
    // unlock.
    ZelMutexLock(&s->mutex);
    const ZelUint32 was = s->state;
    s->state = ZEL_MRSPSERVERSUBSCRIPTION_Ended;
    ZelMrspSubscriptionHandler *handler = s->handler;
    ZelMutexUnlock(&s->mutex);
    if (was == ZEL_MRSPSERVERSUBSCRIPTION_Ended) return;
    // Nothing changes these after the state left "new": read without the lock.
    if (tell && handler != nullptr && handler->Unsubscribed != nullptr)
        handler->Unsubscribed(handler, s, &s->subscriber, &s->package, &s->resources);
    // Removal comes last because it may drop the last reference; the subscription is not touched
    // after it.
    ZelMrspSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

ZelUint SubscribeResult(ZelUint32 code)
{
    // The handler's code is the index: 0 gives 200, 2 gives 470, 5 gives 400. Code 6 lies past the
    // table and gives 500.
    constexpr ZelUint kResults[] = {200, 403, 470, 472, 500, 400};
    return code < sizeof kResults / sizeof kResults[0] ? kResults[code] : 500;
}

void ProcessSubscriptionCommand(ZelMrspDialog *d, const char *sender, const ZelMrspCommand *command, ZelMrspReply *reply)
{
    ZelMrspServerSubscription *s = SubscriptionOf(d);
    const ZelUint32 kind = ZelMrspCommandGetKind(command);
    if (kind == ZelMrspCommandBodyKindUnsubscribe) {
        // The handler is told because the peer ended it. If no subscribe came before, there is no
        // handler yet and only the dialog is removed.
        EndSubscription(s, true);
        return;
    }
    if (kind != ZelMrspCommandBodyKindSubscribe) {
        (void)ZelMrspReplySetResult(reply, 402);
        return;
    }
    const ZelMrspCommandBodyImpl *body = ZelMrspCommandBodyGetImpl_(&ZelMrspCommandGetImpl_(command)->content);
    const ZelMrspSubscribe *subscribe = &body->value.subscribe;
    const ZelMrspSubscribeS0Impl *content = ZelMrspSubscribeS0GetImpl_(&ZelMrspSubscribeGetImpl_(subscribe)->content);
    ZelMutexLock(&s->mutex);
    // The state test, the copies and the step to Active happen under one lock, so a second
    // subscribe cannot overwrite names that are already in use.
    if (s->state != ZEL_MRSPSERVERSUBSCRIPTION_New) {
        // A refresh of a kept subscription changes nothing.
        ZelMutexUnlock(&s->mutex);
        return;
    }
    // The subscription keeps its own copies because notifications and the Unsubscribed call need
    // them long after this command has been handled. A null sender is stored as an empty one.
    const bool stored = ZelStringAssignCStr(&s->subscriber, sender != nullptr ? sender : "") != nullptr &&
                        ZelStringAssign(&s->package, &content->package) != nullptr &&
                        ZelVector_ZelStringAssign(&s->resources, &content->resource) != nullptr;
    // Active is set before the handler is asked, so a notification sent from within that call
    // already passes the state check.
    if (stored) s->state = ZEL_MRSPSERVERSUBSCRIPTION_Active;
    ZelMutexUnlock(&s->mutex);
    if (!stored) {
        (void)ZelMrspReplySetResult(reply, 400);
        // No handler has been asked at this point, so there is nobody to tell.
        EndSubscription(s, false);
        return;
    }
    ZelMrspSubscriptionHandler *handler = nullptr;
    ZelUint32 code = 0;
    ZelMrspSignalingStackSubscribe(s->stack, s, &handler, &s->subscriber, &s->package, subscribe, &code);
    ZelMutexLock(&s->mutex);
    // Only from here on can an end reach the handler; until it is stored, EndSubscription finds
    // null and skips the Unsubscribed call.
    s->handler = handler;
    ZelMutexUnlock(&s->mutex);
    // With no handler the code says nothing and 501 is answered.
    const ZelUint result = handler == nullptr ? 501 : SubscribeResult(code);
    (void)ZelMrspReplySetResult(reply, result);
    // Everything but 200 ends the subscription quietly: the handler gave the refusal itself and
    // never held an accepted subscription.
    if (result != 200) EndSubscription(s, false);
}

constexpr ZelMrspDialogCommandHandler kSubscriptionHandler = {ProcessSubscriptionCommand};

} // namespace

extern "C" {

ZelMrspServerRegistration *ZelMrspServerRegistrationCreate(ZelUint32 localId, ZelRemoteEntity *remote, const char *,
                                                           ZelMrspSignalingStack *stack, ZelAllocator *allocator)
{
    auto *r = static_cast<ZelMrspServerRegistration *>(ZelAllocatorAllocate(allocator, sizeof(ZelMrspServerRegistration)));
    if (r == nullptr) return nullptr;
    // The count carries the destroy function, so later releases need not know the type. The
    // failure paths below free by hand instead, since DestroyRegistration would also destruct
    // members that were not constructed yet.
    ZelRefCountedConstruct(&r->ref, DestroyRegistration);
    r->state = ZEL_MRSPSERVERREGISTRATION_New;
    r->handler = nullptr;
    r->stack = stack;
    r->allocator = allocator;
    if (ZelMutexConstruct(&r->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, r, sizeof *r);
        return nullptr;
    }
    // The name is constructed first, and a failure there skips the dialog, so this branch must not
    // destruct the dialog in either case.
    if (ZelStringConstructDefault(&r->userName, allocator) == nullptr ||
        ZelMrspDialogConstruct(&r->dialog, localId, &r->ref, remote, nullptr, nullptr, stack, &kRegistrationHandler, allocator) == nullptr) {
        ZelStringDestruct(&r->userName);
        ZelMutexDestruct(&r->mutex);
        ZelAllocatorDeallocate(allocator, r, sizeof *r);
        return nullptr;
    }
    return r;
}

// The value is a snapshot; another thread may change the state as soon as the mutex is released.
ZelUint32 ZelMrspServerRegistrationGetState(ZelMrspServerRegistration *r)
{
    ZelMutexLock(&r->mutex);
    const ZelUint32 state = r->state;
    ZelMutexUnlock(&r->mutex);
    return state;
}

void ZelMrspServerRegistrationTerminate(ZelMrspServerRegistration *r, ZelUint32 reasonIndex)
{
    ZelMutexLock(&r->mutex);
    // Only the call that moves Registered to Terminating goes on, so a repeated terminate sends
    // nothing and one made during authentication has no effect.
    const bool registered = r->state == ZEL_MRSPSERVERREGISTRATION_Registered;
    if (registered) r->state = ZEL_MRSPSERVERREGISTRATION_Terminating;
    ZelMutexUnlock(&r->mutex);
    if (!registered) return;
    ZelMrspTerminate term;
    bool sent = false;
    // Index 0 gives 901 and index 2 gives 903; index 3 or more gives 900.
    if (ZelMrspTerminateConstruct(&term, reasonIndex < 3 ? 901 + reasonIndex : 900, r->allocator) != nullptr) {
        sent = SendBody(&r->dialog, &term, ZelMrspCommandBodyConstructWithTerminate, TerminateResponse, r);
        ZelMrspTerminateDestruct(&term);
    }
    // After a successful send the state stays Terminating until the answer or an unregister ends
    // it. Without a send no answer will come, so the end is made here.
    if (!sent) {
        // EndRegistration takes the dialog out of the table, which could release the last
        // reference while it is still using the object; this one keeps it alive.
        ZelRefCountedRetain(&r->ref);
        (void)EndRegistration(r);
        ZelRefCountedRelease(&r->ref);
    }
}

ZelMrspServerSubscription *ZelMrspServerSubscriptionCreate(ZelUint32 localId, ZelRemoteEntity *remote, ZelMrspSignalingStack *stack,
                                                           ZelAllocator *allocator)
{
    auto *s = static_cast<ZelMrspServerSubscription *>(ZelAllocatorAllocate(allocator, sizeof(ZelMrspServerSubscription)));
    if (s == nullptr) return nullptr;
    ZelRefCountedConstruct(&s->ref, DestroySubscription);
    s->state = ZEL_MRSPSERVERSUBSCRIPTION_New;
    s->handler = nullptr;
    s->stack = stack;
    s->allocator = allocator;
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    ZelStringConstructDefault(&s->subscriber, allocator);
    ZelStringConstructDefault(&s->package, allocator);
    ZelStringVectorConstruct(&s->resources, allocator);
    // The dialog is the last member constructed, so its failure undoes all the others by hand, in
    // reverse order.
    if (ZelMrspDialogConstruct(&s->dialog, localId, &s->ref, remote, nullptr, nullptr, stack, &kSubscriptionHandler, allocator) == nullptr) {
        ZelStringVectorDestruct(&s->resources);
        ZelStringDestruct(&s->package);
        ZelStringDestruct(&s->subscriber);
        ZelMutexDestruct(&s->mutex);
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    return s;
}

ZelUint32 ZelMrspServerSubscriptionGetState(ZelMrspServerSubscription *s)
{
    ZelMutexLock(&s->mutex);
    const ZelUint32 state = s->state;
    ZelMutexUnlock(&s->mutex);
    return state;
}

ZelBool ZelMrspServerSubscriptionNotify(ZelMrspServerSubscription *s, const char *resource, const char *event)
{
    ZelMutexLock(&s->mutex);
    const bool active = s->state == ZEL_MRSPSERVERSUBSCRIPTION_Active;
    ZelMutexUnlock(&s->mutex);
    // The mutex is already released, so the subscription may still end before the command goes
    // out; the check only turns away those not active at this moment.
    if (!active) return false;
    ZelMrspNotify notify;
    // The package is the one the peer subscribed to, and it no longer changes once the state is
    // Active. A missing resource or event is sent as empty text.
    if (ZelMrspNotifyConstruct(&notify, resource != nullptr ? resource : "", CStr(&s->package), event != nullptr ? event : "", "dummyEtag",
                               s->allocator) == nullptr)
        return false;
    // No response handler is given, so true says that the command was sent, not that the peer
    // accepted it.
    const bool sent = SendBody(&s->dialog, &notify, ZelMrspCommandBodyConstructWithNotify, nullptr, nullptr);
    ZelMrspNotifyDestruct(&notify);
    return sent;
}

void ZelMrspServerSubscriptionTerminate(ZelMrspServerSubscription *s)
{
    // The extra reference keeps the subscription valid while its dialog leaves the table. The
    // release must stay the last step, as it may destroy the object.
    ZelRefCountedRetain(&s->ref);
    EndSubscription(s, true);
    ZelRefCountedRelease(&s->ref);
}

} // extern "C"
