/*
 * Receives MRSP command sets, routes their commands to numbered dialogs and sends the replies, and
 * also sends command sets of its own. ProcessRequest takes a set apart, finds or makes a dialog
 * through DialogFor, lets the dialog's handler fill in the reply and answers with the collected
 * replies. Dialogs and registrations are reference counted: each table holds one reference and a
 * lookup hands out another. One mutex guards the tables and the dialog numbers, hookMutex the
 * connectors and callbacks. Construction comes first, then listeners and Start; destruction stops
 * the protocol stack before it empties the tables.
 */
#include "Mrsp/Engine/ZelMrspSignalingStack.h"

#include <cstring>

#include "Utils/ZelMisc.h"
#include "Mrsp/Engine/ZelMrspServerDialogs.h"
#include "Mrsp/Engine/ZelMrspServerSignalingConnector.h"
#include "Mrsp/Engine/ZelMrspSession.h"
#include "Mrsp/Engine/ZelMrspSignalingStackInternal.h"
#include "Os/ZelLog.h"
#include "Signaling/ZelSignalingService.h"
#include "ProtocolStack/ZelTransaction.h"
#include "Signaling/ZelSource.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelTransport.h"

namespace {

constexpr const char *kFile = "Mrsp/ZelMrspSignalingStack";

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }


const char *KindName(ZelUint32 kind)
{
    // A kind without a name becomes "?", so the %s in the log calls never receives a null pointer.
    const char *name = ZelMrspCommandBodyGetChoiceName(kind);
    return name != nullptr ? name : "?";
}

const ZelMrspCommandsImpl *CommandsOf(const ZelMrspRequest *r)
{
    // This only walks through nested parts of the request and copies nothing, so the result is
    // valid no longer than the request itself.
    return ZelMrspCommandsGetImpl_(&ZelMrspRequestS0GetImpl_(&ZelMrspRequestGetImpl_(r)->content)->commands);
}

ZelUint32 RequestId(const ZelMrspRequest *r) { return ZelMrspRequestAttrsGetImpl_(&ZelMrspRequestGetImpl_(r)->attributes)->transactionId; }

void LogCommands(const ZelMrspCommandsS0Impl *s, ZelUint32 transactionId, bool outgoing)
{
    // The level is tested before the loop so that a set of many commands costs nothing when its
    // lines would be dropped.
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, Signaling())) return;
    for (const ZelMrspCommand *c = s->command.begin; c != s->command.end; ++c)
        ZEL_LOG_INFO(Signaling(), kFile, "%s Request %u <%s>", outgoing ? "--->" : "<---", transactionId,
                     KindName(ZelMrspCommandGetKind(c)));
}

// The dialog of the number with a reference on its owner, or NULL.
ZelMrspDialog *FindDialog(ZelMrspSignalingStack *s, ZelUint id)
{
    // Lookup and retain happen under one lock. If the lock were dropped between them, RemoveDialog
    // could give up the table's reference and the owner might be gone before it is retained here.
    // The caller must release d->owner when done.
    ZelMutexLock(&s->mutex);
    ZelMrspDialog *d = nullptr;
    ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrFind(&s->dialogs, &id);
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr end = ZelUnordered_ZelUint__ZelVoidPtrEnd(&s->dialogs);
    if (!ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &end)) {
        d = static_cast<ZelMrspDialog *>(ZelUnordered_ZelUint__ZelVoidPtrIteratorContentOf(&it)->second);
        ZelRefCountedRetain(d->owner);
    }
    ZelMutexUnlock(&s->mutex);
    return d;
}

// A reply to the command: with the header the dialog gives it, or the command's own.
bool MakeReply(ZelMrspReply *reply, const ZelMrspCommand *command, const ZelMrspDialog *dialog, ZelUint result, ZelAllocator *a)
{
    if (dialog == nullptr) return ZelMrspReplyConstruct(reply, &ZelMrspCommandGetImpl_(command)->base, result, a) != nullptr;
    // The reply's id keeps the sender's own number as its local part and adds this side's dialog
    // number as the remote part. For a first command with local number 7 that opened dialog 12,
    // the reply carries 7 and 12. That is how the peer learns the number 12, which DialogFor
    // expects as the remote number in the commands that follow.
    ZelProtocolDialogId id;
    if (ZelProtocolDialogIdConstruct(&id, ZelMrspCommandGetLocalId(command), a) == nullptr) return false;
    bool ok = false;
    if (ZelProtocolDialogIdSetRemote(&id, dialog->localId) != nullptr) {
        ZelProtocolHeaderInfo h;
        if (ZelProtocolHeaderInfoConstruct(&h, &id, a) != nullptr) {
            ok = ZelMrspReplyConstruct(reply, &h, result, a) != nullptr;
            ZelProtocolHeaderInfoDestruct(&h);
        }
    }
    // The id is destructed whether or not the later steps worked; the header was built from it and
    // has already been destructed by now.
    ZelProtocolDialogIdDestruct(&id);
    return ok;
}

// The dialog a command names, with a reference, or the result that refuses it.
// An incoming session for a new dialog, entered in the table (which keeps its first reference);
// NULL when it cannot be made.
// The user id of the first connector's connection, copied into out; false when there is no
// connector, its connection is not logged in, or memory runs out.
bool FirstConnectorUser(ZelMrspSignalingStack *s, ZelString *out)
{
    bool ok = false;
    // Under the connectors' lock, so that the connector cannot leave while its user is read.
    ZelMutexLock(&s->hookMutex);
    // GetFirstService locks hookMutex again on the same thread, which works because that mutex is
    // made recursive.
    ZelSignalingService *service = ZelMrspSignalingStackGetFirstService(s);
    if (service != nullptr) {
        ZelSignalingConnection *connection = service->ops->GetConnection(service);
        ok = connection->ops->GetUserId(connection, out);
    }
    ZelMutexUnlock(&s->hookMutex);
    return ok;
}

ZelMrspDialog *NewIncomingSession(ZelMrspSignalingStack *s, ZelRemoteEntity *remote, const ZelMrspCommand *c, const char *sender,
                                  const char *to, bool fromAttribute)
{
    // Without a "to" the session is the first connector's logged-in user's; none when nobody is.
    ZelString user;
    ZelStringConstructDefault(&user, s->allocator);
    // The pointer taken from user stays valid only while user lives, so the string is destructed
    // after the session has been constructed and not before. If no user is found, "to" stays null
    // and is handed on as null.
    if (to == nullptr && FirstConnectorUser(s, &user)) to = ZelStringCStr(&user);
    ZelMrspSession *session =
        ZelMrspSessionConstruct(ZelMrspSignalingStackTakeDialogId(s), remote, to, sender, !fromAttribute, s, s->allocator);
    ZelStringDestruct(&user);
    if (session == nullptr) return nullptr;
    if (!ZelMrspSignalingStackInsertDialog(s, &session->dialog)) {
        // The insert failed, so the table holds no reference and this release gives up the one
        // from construction.
        ZelRefCountedRelease(&session->refCount);
        return nullptr;
    }
    // The table took a reference of its own: the first one is the processing's.
    ZelMrspDialogSetRemoteId(&session->dialog, ZelMrspCommandGetLocalId(c));
    return &session->dialog;
}

// A peer's new registration or subscription, entered in the table like an incoming session;
// NULL when it cannot be made or entered.
template <class T>
ZelMrspDialog *NewServerDialog(ZelMrspSignalingStack *s, T *made, const ZelMrspCommand *c)
{
    // The caller passes the result of a Create call straight in, so a failed creation arrives here
    // as null. On success two references exist: the table's, and the one from creation, which goes
    // to the caller just as FindDialog's does.
    if (made == nullptr) return nullptr;
    if (!ZelMrspSignalingStackInsertDialog(s, &made->dialog)) {
        ZelRefCountedRelease(&made->ref);
        return nullptr;
    }
    ZelMrspDialogSetRemoteId(&made->dialog, ZelMrspCommandGetLocalId(c));
    return &made->dialog;
}

// A command without a remote number may open a dialog; one with a number must name an existing
// dialog of the same peer. Whatever path returns a dialog, the caller owns one reference on its
// owner and must release it. On refusal the return is null and result holds the code; on success
// result is left alone, so the caller has to set its success value beforehand.
ZelMrspDialog *DialogFor(ZelMrspSignalingStack *s, ZelRemoteEntity *remote, const ZelMrspCommand *c, const char *sender,
                         const char *to, bool fromAttribute, ZelUint *result)
{
    ZelUint remoteNumber = 0;
    if (!ZelMrspCommandGetRemoteId(c, &remoteNumber)) {
        switch (ZelMrspCommandGetKind(c)) {
        // Each asks its handler; without one it is answered 501 and its dialog goes at once (a
        // following unregister or unsubscribe finds none).
        case ZelMrspCommandBodyKindRegister: {
            ZelMrspDialog *d = NewServerDialog(
                s, ZelMrspServerRegistrationCreate(ZelMrspSignalingStackTakeDialogId(s), remote, sender, s, s->allocator), c);
            if (d == nullptr) *result = 500;
            return d;
        }
        case ZelMrspCommandBodyKindSubscribe: {
            ZelMrspDialog *d =
                NewServerDialog(s, ZelMrspServerSubscriptionCreate(ZelMrspSignalingStackTakeDialogId(s), remote, s, s->allocator), c);
            if (d == nullptr) *result = 404;
            return d;
        }
        case ZelMrspCommandBodyKindSessionInitiate: {
            ZelMrspDialog *d = NewIncomingSession(s, remote, c, sender, to, fromAttribute);
            if (d == nullptr) *result = 500;
            return d;
        }
        // Only the three kinds above can open a dialog. Any other command needs a dialog to act
        // on, so without a number it is answered 404.
        default: *result = 404; return nullptr;
        }
    }
    ZelMrspDialog *d = FindDialog(s, remoteNumber);
    if (d == nullptr) {
        *result = 404;
        return nullptr;
    }
    // A dialog belongs to the peer it was made with: another peer naming its number is refused.
    bool fits = d->remoteEntity == remote;
    if (fits) {
        const ZelUint local = ZelMrspCommandGetLocalId(c);
        ZelMutexLock(&d->mutex);
        // A remote number of 0 means the peer's number is not known yet, as for a session begun
        // from this side. The first command that reaches the dialog fixes it, and later ones must
        // carry the same number: once 7 is stored, a command with local number 8 is refused with
        // 404. The dialog's mutex makes the test and the store one step.
        if (d->remoteId == 0) {
            d->remoteId = local;
        } else {
            fits = d->remoteId == local;
        }
        ZelMutexUnlock(&d->mutex);
    }
    if (!fits) {
        // FindDialog's reference has to be given back here, since the caller gets null and has
        // nothing to release.
        ZelRefCountedRelease(d->owner);
        *result = 404;
        return nullptr;
    }
    return d;
}

// Both functions below pass this same table and the same counter, so an entry added here is
// covered by initialization and uninitialization alike. Each entry pairs a start function with the
// one that undoes it.
const ZelInitTableEntry kTable[] = {
    {ZelMrspInitialize, ZelMrspUninitialize},
    {ZelSignalingInitialize, ZelSignalingUninitialize},
    {ZelProtocolStackInitialize, ZelProtocolStackUninitialize},
    {ZelCncpPlugInInitialize, ZelCncpPlugInUninitialize},
};
ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelBool ZelMrspEngineInitialize(void) { return ZelInitTableInitializeEx(kTable, ZelUint(sizeof kTable / sizeof kTable[0]), &gInitCount); }

void ZelMrspEngineUninitialize(void) { ZelInitTableUninitializeEx(kTable, ZelUint(sizeof kTable / sizeof kTable[0]), &gInitCount); }

// Returns s, or null with everything already built taken down again, so a caller must not call
// Destruct after a failure. The timer manager and the allocator are stored as pointers and must
// outlive the stack.
ZelMrspSignalingStack *ZelMrspSignalingStackConstruct(ZelMrspSignalingStack *s, ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    // Counts the finished stages so that a failure undoes exactly those. The two mutexes together
    // are stage 1, followed by the protocol, the protocol stack, the dialogs, the registrations
    // and the conference control stack. If the dialogs table fails, built is 3, so the protocol
    // stack, the protocol and the mutexes are destructed and neither table is touched.
    int built = 0;
    bool ok = ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    // This pair is undone by hand because built is still 0 when only the first mutex exists, and
    // the unwinding below would then skip it.
    if (ok && ZelMutexConstruct(&s->hookMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMutexDestruct(&s->mutex);
        ok = false;
    }
    if (ok) ++built;
    ok = ok && ZelMrspProtocolConstruct(&s->protocol, allocator) != nullptr;
    if (ok) ++built;
    // The stack passes s as the context here; ProcessRequest gets it back and casts it to find its
    // state. The protocol stack also keeps to the protocol built just before it, which is why the
    // protocol is destructed after it.
    ok = ok && ZelProtocolStackConstruct(&s->protocolStack, &s->protocol.base.base, timerManager, s, allocator) != nullptr;
    if (ok) ++built;
    ok = ok && ZelUnordered_ZelUint__ZelVoidPtrConstruct(&s->dialogs, ZelUnorderedHashOwnValue, 16, allocator, allocator) != nullptr;
    if (ok) ++built;
    ok = ok && ZelUnordered_ZelString__ZelVoidPtrConstruct(&s->registrations, ZelStringHash, 16, allocator, allocator) != nullptr;
    if (ok) ++built;
    ok = ok && ZelCncpSignalingStackConstruct(&s->cncpStack, timerManager, allocator) != nullptr;
    if (ok) ++built;
    if (!ok) {
        // Stages are undone from the newest to the oldest. The conference control stack needs no
        // line, because it is the last stage and so has not been built when this branch runs.
        if (built >= 5) ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->registrations);
        if (built >= 4) ZelUnordered_ZelUint__ZelVoidPtrDestruct(&s->dialogs);
        if (built >= 3) ZelProtocolStackDestruct(&s->protocolStack);
        if (built >= 2) ZelMrspProtocolDestruct(&s->protocol);
        if (built >= 1) {
            ZelMutexDestruct(&s->hookMutex);
            ZelMutexDestruct(&s->mutex);
        }
        return nullptr;
    }
    s->sessionInitiated = nullptr;
    s->sessionInitiatedData = nullptr;
    s->registrationHandler = nullptr;
    s->subscriptionHook = nullptr;
    s->subscriptionHookData = nullptr;
    // The members set from here on come after the last step whose failure is tested, so the
    // unwinding above does not need to know about them.
    ZelVector_ZelVoidPtrConstruct(&s->transports, allocator);
    ZelVector_ZelVoidPtrConstruct(&s->connectors, allocator);
    ZelProtocolStackParamsConstructDefault(&s->reliableParams);
    ZelProtocolStackTransactionParamsConstructDefault(&s->unreliableParams);
    // A request leaves at once instead of waiting to share a packet.
    s->reliableParams.batchDelay = 0;
    s->unreliableParams.batchDelay = 0;
    ZelProtocolStackSetRequestHandler(&s->protocolStack, ZelMrspSignalingStackProcessRequest);
    s->cncpListenerAdded = false;
    s->listenPrecedence = -1;
    // Numbers start at 1 because 0 in a dialog's remoteId stands for a number that is not known.
    s->nextDialogId = 1;
    s->timerManager = timerManager;
    s->allocator = allocator;
    return s;
}

void ZelMrspSignalingStackDestruct(ZelMrspSignalingStack *s)
{
    // Stopping comes first so that arriving requests do not add dialogs or registrations while the
    // loops below empty the tables.
    ZelProtocolStackStop(&s->protocolStack);
    // The accepted registrations' references go first; their dialogs leave with the table's.
    for (;;) {
        // One entry is taken out per pass, and its reference is released only after the lock is
        // dropped. The release may be the last one and run the owner's destruction, which should
        // not happen under the table lock or in the middle of an iteration. Begin is asked again
        // on each pass, so no iterator is kept across a release.
        ZelMutexLock(&s->mutex);
        ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrBegin(&s->registrations);
        const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&s->registrations);
        void *r = nullptr;
        if (!ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end)) {
            r = ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second;
            (void)ZelUnordered_ZelString__ZelVoidPtrErase(&s->registrations, it);
        }
        ZelMutexUnlock(&s->mutex);
        if (r == nullptr) break;
        ZelRefCountedRelease(&static_cast<ZelMrspServerRegistration *>(r)->ref);
    }
    // The table's references go; a dialog whose owner is still held elsewhere outlives it.
    for (;;) {
        ZelMutexLock(&s->mutex);
        ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrBegin(&s->dialogs);
        const ZelUnorderedIterator_ZelUint__ZelVoidPtr end = ZelUnordered_ZelUint__ZelVoidPtrEnd(&s->dialogs);
        ZelMrspDialog *d = nullptr;
        if (!ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &end)) {
            d = static_cast<ZelMrspDialog *>(ZelUnordered_ZelUint__ZelVoidPtrIteratorContentOf(&it)->second);
            (void)ZelUnordered_ZelUint__ZelVoidPtrErase(&s->dialogs, it);
        }
        ZelMutexUnlock(&s->mutex);
        if (d == nullptr) break;
        ZelRefCountedRelease(d->owner);
    }
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&s->dialogs);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->registrations);
    ZelCncpSignalingStackDestruct(&s->cncpStack);
    ZelProtocolStackDestruct(&s->protocolStack);
    ZelVector_ZelVoidPtrDestruct(&s->transports);
    ZelVector_ZelVoidPtrDestruct(&s->connectors);
    // The protocol goes after the protocol stack that was built on it, and the mutexes go last
    // because the loops and the releases before this may still lock them.
    ZelMrspProtocolDestruct(&s->protocol);
    ZelMutexDestruct(&s->hookMutex);
    ZelMutexDestruct(&s->mutex);
}

ZelBool ZelMrspSignalingStackAddConnector(ZelMrspSignalingStack *s, void *connector)
{
    ZelMutexLock(&s->hookMutex);
    // A connector is not checked for being present already, so one added twice needs two removals.
    // Order matters: the entry at index 0 supplies the user for incoming sessions that name none.
    const bool ok = ZelVector_ZelVoidPtrPushBack(&s->connectors, &connector);
    ZelMutexUnlock(&s->hookMutex);
    return ok;
}

void ZelMrspSignalingStackRemoveConnector(ZelMrspSignalingStack *s, void *connector)
{
    ZelMutexLock(&s->hookMutex);
    for (ZelSizeT i = 0; i < ZelVector_ZelVoidPtrSize(&s->connectors); ++i) {
        if (*ZelVector_ZelVoidPtrAt(&s->connectors, i) != connector) continue;
        ZelVector_ZelVoidPtrErase(&s->connectors, ZelVector_ZelVoidPtrAt(&s->connectors, i));
        // The loop ends at the first match because the erase has shifted the entries behind it. An
        // unknown connector is passed over without effect.
        break;
    }
    ZelMutexUnlock(&s->hookMutex);
}

// Hands out the live vector and not a copy, without taking hookMutex. AddConnector and
// RemoveConnector change that same vector, so pointers to its elements do not survive such a call.
const ZelVector_ZelVoidPtr *ZelMrspSignalingStackGetConnectors(ZelMrspSignalingStack *s) { return &s->connectors; }

// The lock covers only the lookup. A caller that goes on to use the service must hold hookMutex
// around both, as FirstConnectorUser does, or the connector could be removed in between. Null
// means that there is no connector.
ZelSignalingService *ZelMrspSignalingStackGetFirstService(ZelMrspSignalingStack *s)
{
    ZelMutexLock(&s->hookMutex);
    ZelSignalingService *service =
        ZelVector_ZelVoidPtrSize(&s->connectors) != 0
            ? ZelMrspServerSignalingConnectorGetService(static_cast<ZelMrspServerSignalingConnector *>(*ZelVector_ZelVoidPtrAt(&s->connectors, 0)))
            : nullptr;
    ZelMutexUnlock(&s->hookMutex);
    return service;
}

void *ZelMrspSignalingStackCreateConferenceDialog(ZelMrspSignalingStack *, ZelSignalingConnection *, const ZelUri *,
                                                  const ZelTransportAddress *, void *)
{
    // This always fails and uses none of its arguments, so callers have to be ready for null.
    ZEL_LOG_ERROR(Signaling(), kFile,
                  "Conference dialogs are carried only in MRSP sessions: none is made over a media router address.");
    return nullptr;
}

void ZelMrspSignalingStackSetSessionInitiated(ZelMrspSignalingStack *s, ZelMrspSessionInitiatedFn fn, void *data)
{
    // Function and data change together under the lock, so a call never pairs a new function with
    // old data. Since the callback also runs under hookMutex, no other thread is still inside the
    // old one when this returns.
    ZelMutexLock(&s->hookMutex);
    s->sessionInitiated = fn;
    s->sessionInitiatedData = data;
    ZelMutexUnlock(&s->hookMutex);
}

ZelInt ZelMrspSignalingStackSessionInitiated(ZelMrspSignalingStack *s, ZelSignalingSession *session, ZelBool focus)
{
    ZelMutexLock(&s->hookMutex);
    // The callback runs with hookMutex held, so a slow one delays everything else that needs that
    // lock. Without a callback the result is 6.
    const ZelInt r = s->sessionInitiated != nullptr ? s->sessionInitiated(s->sessionInitiatedData, session, focus) : 6;
    ZelMutexUnlock(&s->hookMutex);
    return r;
}

void ZelMrspSignalingStackSetRegistrationHandler_(ZelMrspSignalingStack *s, ZelMrspRegistrationHandler *handler)
{
    ZelMutexLock(&s->hookMutex);
    s->registrationHandler = handler;
    ZelMutexUnlock(&s->hookMutex);
}

void ZelMrspSignalingStackSetSubscriptionHook_(ZelMrspSignalingStack *s, ZelMrspSubscriptionHook hook, void *data)
{
    ZelMutexLock(&s->hookMutex);
    s->subscriptionHook = hook;
    s->subscriptionHookData = data;
    ZelMutexUnlock(&s->hookMutex);
}

// Asks the handler to accept a registration and, if it does, enters it under the user id. A code
// of 0 appears both for an accepted registration and when no handler is set; the caller tells them
// apart by whether handler is null. In the second case nothing is entered.
void ZelMrspSignalingStackRegister(ZelMrspSignalingStack *s, ZelMrspServerRegistration *registration, ZelMrspRegistrationHandler **handler,
                                   const ZelSignalingCredentials *credentials, ZelString *userId, ZelMrspRegistrationTokens *tokens,
                                   ZelUint32 *code)
{
    ZelMutexLock(&s->hookMutex);
    // The local copy lets the test after the unlock speak of the handler that was really called,
    // even if another one has been set since.
    ZelMrspRegistrationHandler *h = s->registrationHandler;
    *handler = h;
    *code = h != nullptr ? h->Register(h, registration, credentials, userId, tokens) : 0;
    // hookMutex is released before the table's mutex is taken, so this function does not hold both
    // at once.
    ZelMutexUnlock(&s->hookMutex);
    if (h == nullptr || *code != 0) return;
    ZelPair_ZelString__ZelVoidPtr pair{*userId, registration};
    ZelMutexLock(&s->mutex);
    // The table's reference is taken only if the entry went in. A user id that is already present
    // adds no entry, so no reference is counted for it either.
    if (ZelUnordered_ZelString__ZelVoidPtrInsert(&s->registrations, &pair).inserted) ZelRefCountedRetain(&registration->ref);
    ZelMutexUnlock(&s->mutex);
}

void ZelMrspSignalingStackRemoveUser(ZelMrspSignalingStack *s, const ZelString *userName)
{
    void *r = nullptr;
    ZelMutexLock(&s->mutex);
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrFind(&s->registrations, userName);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&s->registrations);
    if (!ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end)) {
        r = ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second;
        (void)ZelUnordered_ZelString__ZelVoidPtrErase(&s->registrations, it);
    }
    ZelMutexUnlock(&s->mutex);
    // Released outside the lock, since this may be the last reference. A user name that is not in
    // the table leaves r null and nothing happens.
    if (r != nullptr) ZelRefCountedRelease(&static_cast<ZelMrspServerRegistration *>(r)->ref);
}

ZelSizeT ZelMrspSignalingStackGetRegistrationCount(ZelMrspSignalingStack *s)
{
    ZelMutexLock(&s->mutex);
    const ZelSizeT n = ZelUnordered_ZelString__ZelVoidPtrSize(&s->registrations);
    ZelMutexUnlock(&s->mutex);
    return n;
}

void ZelMrspSignalingStackSubscribe(ZelMrspSignalingStack *s, ZelMrspServerSubscription *subscription, ZelMrspSubscriptionHandler **handler,
                                    const ZelString *subscriber, const ZelString *package, const ZelMrspSubscribe *subscribe, ZelUint32 *code)
{
    ZelMutexLock(&s->hookMutex);
    // Without a hook neither handler nor code is written, so the caller must give both a value
    // before the call.
    if (s->subscriptionHook != nullptr) s->subscriptionHook(s->subscriptionHookData, subscription, handler, subscriber, package, subscribe, code);
    ZelMutexUnlock(&s->hookMutex);
}

// Opens a session from this side. It needs a logged-in connection, because the user id becomes the
// session's local party. The result is a handle inside the session, whose first reference goes to
// the caller while the table holds a second; null means that nothing was left behind in the table.
ZelSignalingSession *ZelMrspSignalingStackCreateSession(ZelMrspSignalingStack *s, ZelSignalingConnection *connection,
                                                        const char *remoteUri, const ZelUri *uri, const ZelTransportAddress *address)
{
    ZelString user;
    ZelStringConstructDefault(&user, s->allocator);
    if (!connection->ops->GetUserId(connection, &user)) {
        ZelStringDestruct(&user);
        return nullptr;
    }
    ZelRemoteEntity *remote = ZelMrspSignalingStackBuildAddressFromUri(s, uri, address);
    if (remote == nullptr) {
        ZelStringDestruct(&user);
        return nullptr;
    }
    ZelMrspSession *session =
        ZelMrspSessionConstruct(ZelMrspSignalingStackTakeDialogId(s), remote, ZelStringCStr(&user), remoteUri, false, s, s->allocator);
    ZelStringDestruct(&user);
    // The reference from BuildAddressFromUri is given back on both outcomes, whether or not the
    // session was made, so this line must stay ahead of the null test.
    ZelRemoteEntityRemoveReference(remote);
    if (session == nullptr) return nullptr;
    if (!ZelMrspSignalingStackInsertDialog(s, &session->dialog)) {
        ZelRefCountedRelease(&session->refCount);
        return nullptr;
    }
    return &session->handle;
}

ZelBool ZelMrspSignalingStackAddListener(ZelMrspSignalingStack *s, const ZelUri *uri, const ZelTransportAddress *address)
{
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    if (!ZelUriAppendToString(uri, &text, true)) {
        ZelStringDestruct(&text);
        return false;
    }
    ZelTransport *t = address->transport;
    bool known = false;
    // A transport is added to the protocol stack once, however many addresses are bound on it. Two
    // listeners on the same transport give one entry in transports and two sockets.
    for (void **p = s->transports.begin; p != s->transports.end; ++p) known = known || *p == t;
    bool ok = true;
    if (!known) {
        // The transport itself decides the parameter set: a reliable one gets the plain
        // parameters, any other the transaction parameters.
        const ZelProtocolStackParams *params = t->plugIn->IsReliable(t) ? &s->reliableParams : &s->unreliableParams;
        void *entry = t;
        ok = ZelVector_ZelVoidPtrPushBack(&s->transports, &entry);
        if (ok && !ZelProtocolStackAddTransport(&s->protocolStack, t, params)) {
            // The entry was pushed before the transport was added. Without taking it back, the
            // next call would find the transport known and bind a socket on one the protocol stack
            // does not have.
            ZelVector_ZelVoidPtrPopBack(&s->transports);
            ok = false;
        }
    }
    ZelTransportSocket *socket = ok ? ZelProtocolStackAddSocket(&s->protocolStack, ZelStringCStr(&text), t, address) : nullptr;
    if (socket == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Could not bind to MRSP signaling address %s. (Port in use?)", ZelStringCStr(&text));
        ZelStringDestruct(&text);
        return false;
    }
    ZEL_LOG_DEBUG(Signaling(), kFile, "Added listener: %s", ZelStringCStr(&text));
    ZelStringDestruct(&text);
    // Conference control gets its listener from the first address that was bound successfully;
    // later addresses skip this. Its result is ignored, so the MRSP listener counts as added
    // either way.
    if (!s->cncpListenerAdded) {
        (void)ZelCncpSignalingStackAddListener(&s->cncpStack, uri);
        s->cncpListenerAdded = true;
    }
    return true;
}

ZelBool ZelMrspSignalingStackStart(ZelMrspSignalingStack *s)
{
    // Conference control first: the first session packets may already carry it.
    if (!ZelCncpSignalingStackStart(&s->cncpStack)) return false;
    if (ZelProtocolStackStart(&s->protocolStack)) return true;
    // Starting is all or nothing: if the protocol stack does not start, conference control is
    // stopped again before false is returned.
    ZelCncpSignalingStackStop(&s->cncpStack);
    return false;
}

void ZelMrspSignalingStackStop(ZelMrspSignalingStack *s)
{
    // The reverse of the start order: requests stop arriving before the conference control they
    // may carry is shut down.
    ZelProtocolStackStop(&s->protocolStack);
    ZelCncpSignalingStackStop(&s->cncpStack);
}

// Turns a URI into a remote entity, and the caller must drop the returned reference, as
// CreateSession does. With an address given, the transport comes from it and the URI serves only
// as text. Without one, the URI is parsed for transport, host and port. Null covers each failure.
ZelRemoteEntity *ZelMrspSignalingStackBuildAddressFromUri(ZelMrspSignalingStack *s, const ZelUri *uri,
                                                          const ZelTransportAddress *address)
{
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    if (!ZelUriAppendToString(uri, &text, true)) {
        ZelStringDestruct(&text);
        return nullptr;
    }
    ZelRemoteEntity *remote = nullptr;
    if (address != nullptr) {
        remote = ZelProtocolStackCreateRemote(&s->protocolStack, ZelStringCStr(&text), true, address->transport, address, nullptr);
        ZelStringDestruct(&text);
        return remote;
    }
    ZelMrspUri parsed;
    if (ZelMrspUriConstructFromUri(&parsed, uri, s->allocator) == nullptr) {
        ZEL_LOG_ERROR(Signaling(), "BuildAddressFromUri", "Not a valid MRSP URI.");
        ZelStringDestruct(&text);
        return nullptr;
    }
    ZelTransport *t = ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), ZelStringCStr(&parsed.transport));
    if (t == nullptr) {
        ZEL_LOG_ERROR(Signaling(), "BuildAddressFromMrspUri", "Transport %s not registered.", ZelStringCStr(&parsed.transport));
    } else {
        // An IPv6 host was kept without its brackets; the address text needs them back.
        const char *host = ZelStringCStr(&parsed.host);
        // A colon can only occur in an IPv6 host here, since the port is kept apart. With port
        // 5566, a host "a:b" becomes "[a:b]:5566" and a host "media" becomes "media:5566". Without
        // the brackets the port could not be told from the last part of the host.
        const bool v6 = std::strchr(host, ':') != nullptr;
        ZelString where;
        ZelStringConstructDefault(&where, s->allocator);
        if (ZelStringAssignFormatted(&where, v6 ? "[%s]:%u" : "%s:%u", host, parsed.port) != nullptr) {
            ZelTransportAddress peer;
            // Through the plug-in's own parse where it has one (a name is resolved there).
            const bool made = ZelTransportAddressConstructFromString(&peer, t, ZelStringCStr(&where), ZelStringLength(&where)) != nullptr;
            if (made) {
                remote = ZelProtocolStackCreateRemote(&s->protocolStack, ZelStringCStr(&text), true, t, &peer, nullptr);
                ZelTransportAddressDestruct(&peer);
            }
        }
        ZelStringDestruct(&where);
    }
    ZelMrspUriDestruct(&parsed);
    ZelStringDestruct(&text);
    return remote;
}

ZelUint32 ZelMrspSignalingStackTakeDialogId(ZelMrspSignalingStack *s)
{
    ZelMutexLock(&s->mutex);
    // The first caller gets 1, the next 2. A number is used up even if making its dialog fails
    // later, so gaps are normal.
    const ZelUint32 id = s->nextDialogId++;
    ZelMutexUnlock(&s->mutex);
    return id;
}

ZelBool ZelMrspSignalingStackInsertDialog(ZelMrspSignalingStack *s, ZelMrspDialog *d)
{
    ZelPair_ZelUint__ZelVoidPtr pair{d->localId, d};
    ZelMutexLock(&s->mutex);
    const bool inserted = ZelUnordered_ZelUint__ZelVoidPtrInsert(&s->dialogs, &pair).inserted;
    // The retain stays inside the lock: once the entry is visible, RemoveDialog on another thread
    // may release the table's reference, which must exist by then. On false no reference was added
    // and the caller still holds just its own.
    if (inserted) ZelRefCountedRetain(d->owner);
    ZelMutexUnlock(&s->mutex);
    return inserted;
}

void ZelMrspSignalingStackRemoveDialog(ZelMrspSignalingStack *s, ZelUint32 localId)
{
    ZelUint key = localId;
    ZelMrspDialog *d = nullptr;
    ZelMutexLock(&s->mutex);
    ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrFind(&s->dialogs, &key);
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr end = ZelUnordered_ZelUint__ZelVoidPtrEnd(&s->dialogs);
    if (!ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &end)) {
        d = static_cast<ZelMrspDialog *>(ZelUnordered_ZelUint__ZelVoidPtrIteratorContentOf(&it)->second);
        (void)ZelUnordered_ZelUint__ZelVoidPtrErase(&s->dialogs, it);
    }
    ZelMutexUnlock(&s->mutex);
    // The table's reference is released after the unlock because it may be the last. A thread that
    // got the dialog from FindDialog keeps it alive through its own reference. An unknown number
    // does nothing, so removing twice does no harm.
    if (d != nullptr) ZelRefCountedRelease(d->owner);
}

ZelSizeT ZelMrspSignalingStackGetDialogCount(ZelMrspSignalingStack *s)
{
    ZelMutexLock(&s->mutex);
    const ZelSizeT n = ZelUnordered_ZelUint__ZelVoidPtrSize(&s->dialogs);
    ZelMutexUnlock(&s->mutex);
    return n;
}

// Packs count commands into one request and sends it. A null from or to leaves that attribute
// unset. The return is null if building or sending failed. The command list, the set and the
// request are all destructed before returning, so the caller keeps ownership of the array it
// passed.
ZelTransaction *ZelMrspSignalingStackSendCommands(ZelMrspSignalingStack *s, ZelRemoteEntity *remote, const char *from,
                                                  const char *to, const ZelMrspCommand *commands, ZelSizeT count,
                                                  ZelTransactionCallback handler, void *context)
{
    ZelAllocator *a = s->allocator;
    ZelVector_ZelMrspCommand list;
    if (ZelVector_ZelMrspCommandConstructRange(&list, commands, commands + count, a) == nullptr) return nullptr;
    ZelTransaction *transaction = nullptr;
    ZelMrspCommands cs;
    if (ZelMrspCommandsConstruct(&cs, remote->localName != nullptr ? remote->localName : "", &list, ZelMrspGetVersion(), a) !=
        nullptr) {
        ZelMrspRequest request;
        // The conditions run from left to right and stop at the first failure, so the request is
        // constructed last and is destructed only inside this branch, where it exists.
        if ((from == nullptr || ZelMrspCommandsSetFromCStr(&cs, from) != nullptr) &&
            (to == nullptr || ZelMrspCommandsSetToCStr(&cs, to) != nullptr) &&
            ZelMrspRequestConstruct(&request, &cs, 1, a) != nullptr) {
            ZelMrspRequestMessage m;
            ZelMrspRequestMessageConstruct(&m, &request);
            transaction = ZelRemoteEntitySendRequest(remote, &m.base, handler, context);
            // The number is read from the request: the transaction may already be complete.
            if (transaction != nullptr) {
                LogCommands(ZelMrspCommandsS0GetImpl_(&CommandsOf(&request)->content), RequestId(&request), true);
            }
            ZelMrspRequestDestruct(&request);
        }
        ZelMrspCommandsDestruct(&cs);
    }
    ZelVector_ZelMrspCommandDestruct(&list);
    return transaction;
}

void ZelMrspSignalingStackProcessRequest(ZelProtocolStack *, ZelRemoteEntity *remote, ZelTransaction *transaction, void *message,
                                         void *context)
{
    auto *s = static_cast<ZelMrspSignalingStack *>(context);
    ZelAllocator *a = s->allocator;
    const ZelMrspRequest *request = ZelMrspRequestMessageGet(message);
    const ZelMrspCommandsImpl *commands = CommandsOf(request);
    const ZelMrspCommandsS0Impl *content = ZelMrspCommandsS0GetImpl_(&commands->content);
    const ZelMrspCommandsAttrsImpl *attrs = ZelMrspCommandsAttrsGetImpl_(&commands->attributes);
    const ZelUint32 transactionId = RequestId(request);
    LogCommands(content, transactionId, false);

    // Each presence bit tells whether an optional attribute was sent: 1 for atomic, 2 for to, 4
    // for from. A value of 5 means atomic and from are there and to is not. A missing attribute's
    // field must not be read, so sender falls back to the set's own from and atomic to 0.
    const bool hasFrom = (attrs->presence[0] & 4u) != 0;
    const bool hasTo = (attrs->presence[0] & 2u) != 0;
    const char *sender = hasFrom ? ZelStringCStr(&attrs->from) : ZelStringCStr(&content->from);
    const ZelUint atomic = (attrs->presence[0] & 1u) != 0 ? attrs->atomic : 0;
    // A set whose processing mode names none of the four cannot be processed as its sender
    // meant: every command is refused, none reaches a dialog.
    const bool unknownMode = atomic == ZelMrspCommandsAttrsAtomicUnknown;
    if (unknownMode) ZEL_LOG_WARNING(Signaling(), kFile, "MRSP command set with an unknown atomic value refused");

    ZelVector_ZelMrspReply replies;
    ZelVector_ZelMrspReplyConstruct(&replies, a);
    bool ok = true;
    for (const ZelMrspCommand *c = content->command.begin; ok && c != content->command.end; ++c) {
        ZelUint result = unknownMode ? 400 : 200;
        ZelMrspDialog *d =
            unknownMode ? nullptr : DialogFor(s, remote, c, sender, hasTo ? ZelStringCStr(&attrs->to) : nullptr, hasFrom, &result);
        ZelMrspReply reply;
        // The reply is made before the handler runs, with 200 or the refusing code already in it.
        // The handler may change it, which is why the result is read back from the reply further
        // down.
        ok = MakeReply(&reply, c, d, result, a);
        if (ok && d != nullptr) {
            // Runs only for a dialog that was found or made; a refused command keeps the code it
            // was given. CommandProcessed follows once the handler has finished with this command.
            d->commandHandler->ProcessCommand(d, sender, c, &reply);
            ZelMrspDialogCommandProcessed(d);
        }
        // Gives back the reference from DialogFor. It stands before the test of ok so that running
        // out of memory does not leave the dialog held.
        if (d != nullptr) ZelRefCountedRelease(d->owner);
        if (!ok) break;
        result = ZelMrspReplyGetResult(&reply);
        ok = ZelVector_ZelMrspReplyPushBack(&replies, &reply);
        ZelMrspReplyDestruct(&reply);
        // Modes 2 and 3 stop at the first command that does not give 200; clearing the lowest bit
        // turns both into 2. Modes 0 and 1 become 0 and carry on. The failing reply is already in
        // the list: with three commands in mode 2 whose second gives 404, the answer holds two
        // replies, 200 and 404.
        if (result != 200 && (atomic & ~1u) == 2) break;
    }

    ZelMrspRepliesContent repliesContent;
    ZelMrspReplies out;
    ZelMrspResponse response;
    bool sent = false;
    if (ok && ZelMrspRepliesContentConstructWithReply(&repliesContent, &replies, a) != nullptr) {
        // The answer comes from the party the request was addressed to. Only without a "to" does
        // it bear the remote entity's local name, or an empty text when there is none.
        const char *from = hasTo ? ZelStringCStr(&attrs->to) : (remote->localName != nullptr ? remote->localName : "");
        if (ZelMrspRepliesConstruct(&out, from, &repliesContent, ZelMrspGetVersion(), a) != nullptr) {
            if (ZelMrspResponseConstruct(&response, &out, 1, a) != nullptr) {
                ZelMrspResponseMessage m;
                ZelMrspResponseMessageConstruct(&m, &response);
                // Set before sending and whatever the send returns, so the fallback below does not
                // answer the same transaction a second time.
                sent = true;
                (void)ZelRemoteEntitySendResponse(remote, &m.base, transaction);
                const ZelUint32 firstKind =
                    content->command.begin != content->command.end ? ZelMrspCommandGetKind(content->command.begin) : 0;
                ZelMrspSignalingStackLogReplies_(&out, transactionId, firstKind, true);
                ZelMrspResponseDestruct(&response);
            }
            ZelMrspRepliesDestruct(&out);
        }
        ZelMrspRepliesContentDestruct(&repliesContent);
    }
    // If the replies could not be built, the transaction is still answered, with a null message,
    // and is not left open.
    if (!sent) (void)ZelRemoteEntitySendResponse(remote, nullptr, transaction);
    ZelVector_ZelMrspReplyDestruct(&replies);
}

// Writes one line per reply, or a single line for a version mismatch. The kind is given by the
// caller and is the same for each line, because a reply is not asked for the command it belongs
// to. ProcessRequest passes the kind of the set's first command.
void ZelMrspSignalingStackLogReplies_(const ZelMrspReplies *replies, ZelUint32 transactionId, ZelUint32 kind, ZelBool outgoing)
{
    const char *direction = outgoing ? "--->" : "<---";
    const ZelMrspRepliesS0Impl *s = ZelMrspRepliesS0GetImpl_(&ZelMrspRepliesGetImpl_(replies)->content);
    const ZelMrspRepliesContentImpl *c = ZelMrspRepliesContentGetImpl_(&s->repliesContent);
    if (c->choice == ZelMrspRepliesContentKindReply) {
        for (const ZelMrspReply *r = c->value.reply.begin; r != c->value.reply.end; ++r) {
            const ZelUint result = ZelMrspReplyGetResult(r);
            // Results from 200 to 299 are logged as information and the rest as errors, so 200 is
            // an information line and 404 an error line.
            const ZelUint level = result >= 200 && result <= 299 ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR;
            ZEL_LOG(level, Signaling(), kFile, "%s Response %u <%s>: %s", direction, transactionId, KindName(kind),
                    ZelMrspResultGetString(result));
        }
    } else if (c->choice == ZelMrspRepliesContentKindVersionMismatch) {
        const ZelProtocolVersionMismatchAttrsImpl *v =
            ZelProtocolVersionMismatchAttrsGetImpl_(&ZelProtocolVersionMismatchGetImpl_(&c->value.versionMismatch)->attributes);
        // A mismatch carries no replies; the line sets the local version beside the one the other
        // side reports, labelled with that side's name.
        ZEL_LOG_ERROR(Signaling(), kFile, "Version mismatch: Local = %u, %s = %u", ZelMrspGetVersion(), ZelStringCStr(&s->from),
                      v->currentVersion);
    }
}

} // extern "C"
