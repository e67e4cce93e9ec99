/*
 * Batches messages for one remote peer into packets and matches requests, responses and
 * acknowledgements to their transactions. AddTransaction appends text to the shared packet under
 * the remote's mutex. SendPacket then closes the packet with the trailer and hands it to a tunnel
 * or a connection, either at once or when the batch timer expires. Transactions that were in a
 * packet go onto the sent or failed list, and CompleteSends reports to them after the mutex is
 * released, so code that calls SendPacket must see to that as well. Reference counts are kept by
 * hand: a list holding a transaction owns one reference to it. ZelRemoteEntityStop_ gives up
 * timers and connections, which ZelRemoteEntityDestruct relies on.
 */
#include "ProtocolStack/ZelRemoteEntity.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelPacketLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "ProtocolStack/ZelRemoteEntity";

// Outcome of AddTransaction, which tells the caller whom to inform once the lock is released.
// kSent means the given transaction left in a packet just now, and kQueued that its text sits in
// the packet. kSentOthers means a packet went out that may have carried earlier transactions, so
// CompleteSends is due. kWaiting means the text was not added, because the connection is still
// being made.
enum SendStatus { kFailed = 0, kSent = 1, kQueued = 2, kSentOthers = 3, kWaiting = 4 };
// ConnectionStatusOf returns the value written by ZelStackConnectionConstructOutbound unchanged,
// so these numbers have to agree with what that function stores.
enum ConnectionStatus { kNone = 0, kReady = 1, kConnecting = 2 };

void ClearText(ZelString *s) { (void)ZelStringResize(s, 0, " "); }

using zel::protocolstack::Signaling;
using zel::protocolstack::Ms;
ZelInt Objects() { return ZelProtocolStackGetObjectsLogCategory(); }

// Accepts null, so callers can pass a handed-back timer without checking. Call it without the
// remote's mutex: destroying a timer waits for its running callback, and SendTimerExpired needs
// that mutex, so the two would block each other.
void FreeTimer(ZelRemoteEntity *r, ZelTimer *timer)
{
    if (timer == nullptr) return;
    ZelTimerDestruct(timer);
    ZelAllocatorDeallocate(&r->stack->timerPool, timer, sizeof(ZelTimer));
}

// Given to the transaction manager together with the remote, to let it take or give back a
// reference to the remote through one function pointer.
void Hold(void *remote, ZelBool hold)
{
    auto *r = static_cast<ZelRemoteEntity *>(remote);
    if (hold) {
        ZelRemoteEntityAddReference(r);
    } else {
        ZelRemoteEntityRemoveReference(r);
    }
}

// Clearing the vector only forgets the pointers, so the reference each element stands for has to
// be released first.
void DropAll(ZelVector_ZelTransactionPtr *v)
{
    for (ZelTransaction **t = v->begin; t != v->end; ++t) ZelTransactionRemoveReference(*t);
    ZelVector_ZelTransactionPtrClear(v);
}

// Moves every element of `from` to the end of `to` (references move with them). An element
// that cannot be moved for lack of memory loses its reference here and its transaction its
// report: it then ends through its timer.
void MoveAll(ZelVector_ZelTransactionPtr *from, ZelVector_ZelTransactionPtr *to)
{
    for (ZelTransaction **t = from->begin; t != from->end; ++t) {
        if (!ZelVector_ZelTransactionPtrPushBack(to, t)) ZelTransactionRemoveReference(*t);
    }
    ZelVector_ZelTransactionPtrClear(from);
}

// A known address makes the outbound connection the only one used, even if an inbound one exists.
// The result is null when that side has no connection yet.
ZelStackConnection *ConnectionOf(ZelRemoteEntity *r) { return r->hasAddress ? r->outbound : r->inbound; }

// Under the remote lock.
int ConnectionStatusOf(ZelRemoteEntity *r)
{
    if (r->tunnel != nullptr) return kReady;
    if (r->hasAddress) {
        if (r->outbound == nullptr) {
            auto *c = static_cast<ZelStackConnection *>(ZelAllocatorAllocate(r->stack->allocator, sizeof(ZelStackConnection)));
            ZelInt status = kNone;
            // The status filled in here is returned directly, since a new connection may be ready
            // at once or still connecting. A failed construction frees the memory and leaves
            // r->outbound null, so the next send tries again.
            if (c == nullptr || ZelStackConnectionConstructOutbound(c, r->stack, r->plugIn, r->socket, r, &r->address, &status) == nullptr) {
                if (c != nullptr) ZelAllocatorDeallocate(r->stack->allocator, c, sizeof(ZelStackConnection));
                return kNone;
            }
            r->outbound = c;
            return status;
        }
    } else if (r->inbound == nullptr) {
        // Without an address there is nothing to connect to; sending has to wait until the peer's
        // own connection is set as inbound.
        return kNone;
    }
    ZelTransportConnection *tc = ConnectionOf(r)->connection;
    // A transport plug-in that offers no status function is taken as ready whenever a connection
    // object exists.
    if (tc->plugIn->GetStatus == nullptr) return kReady;
    switch (tc->plugIn->GetStatus(tc)) {
    case ZEL_TRANSPORTCONNECTIONSTATUS_Connected: return kReady;
    case ZEL_TRANSPORTCONNECTIONSTATUS_Connecting: return kConnecting;
    default: return kNone;
    }
}

// Under the remote lock. `told`: how many of the packet's messages outside a transaction have a
// caller that learns the outcome from this call (the others are counted and logged when lost).
bool SendPacket(ZelRemoteEntity *r, ZelUint32 told = 0)
{
    // The packet is kept as header plus messages while it fills up; the trailer is added only
    // here, which is why the size checks in AddTransaction count it separately.
    bool ok = ZelStringAppend(&r->packet, &r->trailer) != nullptr;
    if (ok && r->tunnel != nullptr) {
        auto *v = static_cast<ZelVector_ZelTransactionPtr *>(
            ZelAllocatorAllocate(r->stack->allocator, sizeof(ZelVector_ZelTransactionPtr)));
        ok = v != nullptr;
        if (ok) {
            ZelVector_ZelTransactionPtrConstruct(v, r->stack->allocator);
            MoveAll(&r->tunnelCarried, v);
            // If Send succeeds, the vector belongs to the tunnel and comes back through
            // ZelRemoteEntityTunnelSendComplete, which frees it. If it fails, the vector is still
            // owned here, and its references move to tunnelFailed so that CompleteSends can drop
            // them without the lock.
            ok = r->tunnel->ops->Send(r->tunnel, ZelStringCStr(&r->packet), ZelStringLength(&r->packet), v);
            if (!ok) {
                MoveAll(v, &r->tunnelFailed);
                ZelVector_ZelTransactionPtrDestruct(v);
                ZelAllocatorDeallocate(r->stack->allocator, v, sizeof(ZelVector_ZelTransactionPtr));
            }
        }
    } else if (ok) {
        ZelStackConnection *c = ConnectionOf(r);
        ok = c != nullptr && ZelStackConnectionSend(c, ZelStringCStr(&r->packet), ZelStringLength(&r->packet));
    }
    if (ok) {
        if (r->tunnel != nullptr) {
            ZEL_LOG_DEBUG(Signaling(), kFile, "Message sent over tunnel");
        } else if (ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, Signaling())) {
            ZEL_LOG_SENT(Signaling(), kFile, "%s->%s:", r->localName, ZelStringCStr(&r->name));
            const std::string text = zel::stack::Redacted(ZelStringCStr(&r->packet), ZelStringLength(&r->packet));
            ZEL_LOG_PACKET(ZEL_LOGLEVEL_SENT, Signaling(), kFile, text);
        }
        // Only the lists change here, because the mutex is held. CompleteSends later takes the
        // transactions off and calls them.
        MoveAll(&r->pending, &r->sent);
    } else {
        ZEL_LOG_ERROR(Signaling(), kFile, "Send to %s failed", ZelStringCStr(&r->name));
        MoveAll(&r->pending, &r->failed);
        // The transactions hear of it; texts outside them have nobody else to tell.
        const ZelUint32 lost = r->looseMessages > told ? r->looseMessages - told : 0;
        if (lost > 0) {
            r->messagesLost += lost;
            ZEL_LOG_WARNING(Signaling(), kFile, "Send to %s refused: %u messages outside requests lost (%u in all)",
                            ZelStringCStr(&r->name), lost, r->messagesLost);
        }
    }
    r->looseMessages = 0;
    // Cuts the packet back to its header whether or not the send worked, so the next message
    // starts a new envelope. With a header of 120 characters, a packet of 500 shrinks to 120 and
    // no header has to be built again.
    ZelStringResize(&r->packet, r->headerLength, " ");
    return ok;
}

ZelBool SendTimerExpired(ZelTimer *timer, void *data);

// Under the remote lock. `raw`: a message outside any transaction (ZelRemoteEntitySendMessage).
int AddTransaction(ZelRemoteEntity *r, ZelTransaction *t, const ZelString *text, ZelTimer **handedBack, bool raw)
{
    // After ZelRemoteEntityStop_ nothing may be added, otherwise a new connection or timer could
    // appear that nobody would release.
    if (r->stopped) return kFailed;
    const int status = ConnectionStatusOf(r);
    const ZelProtocolStackParams *p = r->params;
    if (raw) {
        if (status == kNone) return kFailed;
        // While connecting, the raw text is already placed in the packet, unlike a transaction,
        // which goes to the waiting list with its text still outside.
        if (ZelStringAppend(&r->packet, text) == nullptr) return kFailed;
        ++r->looseMessages;
        if (status == kReady) {
            if (r->sendTimer != nullptr) {
                *handedBack = r->sendTimer;
                r->sendTimer = nullptr;
            }
            // The caller learns of its own text; the transactions that went with it are told.
            return SendPacket(r, 1) ? kSentOthers : kFailed;
        }
        // It leaves once the connection is made.
        r->packetPending = true;
        return kQueued;
    }
    if (status == kConnecting) {
        if (t != nullptr) {
            // The reference is taken before the push, as the list must own one for each entry; if
            // the push fails it is given back and the caller reports the failure.
            ZelTransactionAddReference(t);
            if (!ZelVector_ZelTransactionPtrPushBack(&r->waiting, &t)) {
                ZelTransactionRemoveReference(t);
                return kFailed;
            }
        }
        return kWaiting;
    }
    if (status != kReady) return kFailed;
    const ZelUint64 size = ZelStringLength(text);
    // Tests whether the message would fit even in an empty packet. With a limit of 1000, a header
    // of 200 and a trailer of 20, a text of 900 needs 1120 and is refused. Doing this first avoids
    // flushing the current packet for a message that could not follow it anyway.
    if (static_cast<ZelUint64>(r->headerLength) + ZelStringLength(&r->trailer) + size > p->maxPacketSize) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Message exceeds maximum packet size");
        return kFailed;
    }
    // Tests against what is already collected. With a limit of 1000, a packet of 900, a trailer of
    // 20 and a text of 100, the sum is 1020, so the collected packet leaves first and the text
    // starts the next one.
    const bool fits = static_cast<ZelUint64>(ZelStringLength(&r->packet)) + ZelStringLength(&r->trailer) + size <= p->maxPacketSize;
    // The new transaction counts too: with a maximum of 10 and 9 pending, 9 + 1 reaches the limit,
    // and the packet leaves as soon as this text is in it. Acknowledgements have no transaction
    // and do not fill the count.
    const bool full = t != nullptr && fits && ZelVector_ZelTransactionPtrSize(&r->pending) + 1 >= p->maxMessagesPerPacket;
    bool sentBefore = false;
    if (!fits || full) {
        // The packet leaves without the timer. Clearing sendTimer under the lock makes an expiry
        // that is already under way find a different timer and do nothing.
        if (r->sendTimer != nullptr) {
            *handedBack = r->sendTimer;
            r->sendTimer = nullptr;
        }
        if (!fits) {
            SendPacket(r);
            sentBefore = true;
        }
    }
    if (ZelStringAppend(&r->packet, text) == nullptr) return kFailed;
    // An acknowledgement starts no timer and has no one to notify, so it just stays in the packet
    // and is counted as a loose message.
    if (t == nullptr) {
        ++r->looseMessages;
        return sentBefore ? kSentOthers : kQueued;
    }
    // This second list is separate from pending: it follows the packet into the tunnel, which
    // later reports on its delivery. If the push fails, the message is still sent and only that
    // report is missing.
    if (r->tunnel != nullptr) {
        ZelTransactionAddReference(t);
        if (!ZelVector_ZelTransactionPtrPushBack(&r->tunnelCarried, &t)) ZelTransactionRemoveReference(t);
    }
    // The transaction is not put into pending on this path. Its caller tells it the result from
    // the return value, and being in the list as well would get it told twice.
    if (full || p->batchDelay == 0) return SendPacket(r) ? kSent : kFailed;
    ZelTransactionAddReference(t);
    if (!ZelVector_ZelTransactionPtrPushBack(&r->pending, &t)) {
        ZelTransactionRemoveReference(t);
        return SendPacket(r) ? kSent : kFailed; // no room to wait: it leaves now
    }
    // Only the first transaction in a packet starts the timer, so the delay runs from that one and
    // later arrivals do not extend it. The assertion relies on sendTimer having been cleared
    // wherever pending was emptied.
    if (ZelVector_ZelTransactionPtrSize(&r->pending) == 1) {
        ZEL_ASSERT_TEXT(r->sendTimer == NULL, "remote->sendTimer == NULL", "ZelRemoteEntityAddTransaction", kFile);
        auto *timer = static_cast<ZelTimer *>(ZelAllocatorAllocate(&r->stack->timerPool, sizeof(ZelTimer)));
        if (timer != nullptr) {
            ZelTimerConstruct(timer, SendTimerExpired, r, r->stack->timerManager);
            if (ZelTimerStart(timer, p->batchDelay)) {
                r->sendTimer = timer;
            } else {
                ZelTimerDestruct(timer);
                ZelAllocatorDeallocate(&r->stack->timerPool, timer, sizeof(ZelTimer));
            }
        }
        if (r->sendTimer == nullptr) SendPacket(r); // no timer to wait for: the packet leaves now
    }
    return sentBefore ? kSentOthers : kQueued;
}

// Tells the transactions of the packets sent or refused, outside the lock.
void CompleteSends(ZelRemoteEntity *r)
{
    // Takes one transaction at a time and releases the mutex before calling it, so the lists may
    // change during the call without upsetting the loop. Sent ones are handled before failed ones,
    // and each list is worked from its end.
    for (;;) {
        ZelMutexLock(&r->mutex);
        ZelTransaction *t = nullptr;
        bool sent = true;
        if (!ZelVector_ZelTransactionPtrEmpty(&r->sent)) {
            t = *ZelVector_ZelTransactionPtrBack(&r->sent);
            ZelVector_ZelTransactionPtrPopBack(&r->sent);
        } else if (!ZelVector_ZelTransactionPtrEmpty(&r->failed)) {
            t = *ZelVector_ZelTransactionPtrBack(&r->failed);
            ZelVector_ZelTransactionPtrPopBack(&r->failed);
            sent = false;
        }
        ZelMutexUnlock(&r->mutex);
        if (t == nullptr) break;
        if (sent) {
            ZelTransactionSent(t);
        } else {
            ZelTransactionSendFailed(t);
        }
        ZelTransactionRemoveReference(t);
    }
    // The tunnel can be read without the mutex because it is set before the remote is shared. The
    // failed list is swapped out under the lock and its references are dropped after it.
    if (r->tunnel != nullptr) {
        ZelVector_ZelTransactionPtr failed;
        ZelVector_ZelTransactionPtrConstruct(&failed, r->stack->allocator);
        ZelMutexLock(&r->mutex);
        ZelVector_ZelTransactionPtrSwap(&failed, &r->tunnelFailed);
        ZelMutexUnlock(&r->mutex);
        DropAll(&failed);
        ZelVector_ZelTransactionPtrDestruct(&failed);
    }
}

ZelBool SendTimerExpired(ZelTimer *timer, void *data)
{
    auto *r = static_cast<ZelRemoteEntity *>(data);
    ZelMutexLock(&r->mutex);
    // Another thread has already taken this timer, along with the duty to send the packet and free
    // the timer, so there is nothing left to do here.
    if (r->sendTimer != timer) {
        ZelMutexUnlock(&r->mutex);
        return true;
    }
    SendPacket(r);
    r->sendTimer = nullptr;
    // Not freed here: the stop takes it and, freeing it, waits for this callback, which still
    // uses the remote below (a remote whose last reference went meanwhile is deleted on the
    // stack's deletion thread, which stops it first).
    ZelTimer *previous = r->firedTimer;
    r->firedTimer = timer;
    ZelMutexUnlock(&r->mutex);
    // The timer of the previous expiry is freed now, after unlocking. At most one fired timer is
    // therefore kept at a time, and the last one is left to the stop or the destructor.
    FreeTimer(r, previous);
    CompleteSends(r);
    return true;
}

// The caller hands over one reference to the transaction.
bool SendTransaction(ZelRemoteEntity *r, ZelTransaction *t)
{
    ZelTimer *handedBack = nullptr;
    ZelMutexLock(&r->mutex);
    const int status = AddTransaction(r, t, &t->text, &handedBack, false);
    ZelMutexUnlock(&r->mutex);
    const char *kind = t->isRequest ? "request" : "response";
    switch (status) {
    case kFailed:
        ZelTransactionSendFailed(t);
        // A failure can also have moved earlier pending transactions to the failed list, since
        // they shared the packet; they are told here along with the one just handled.
        CompleteSends(r);
        break;
    case kSent:
        ZelTransactionSent(t);
        CompleteSends(r);
        break;
    case kSentOthers:
        CompleteSends(r);
        [[fallthrough]];
    case kQueued:
        ZelTransactionQueued(t);
        ZEL_LOG_DEBUG(Signaling(), kFile, "Queued %s #%u", kind, t->id);
        break;
    case kWaiting:
        ZelTransactionWaitConnected(t);
        ZEL_LOG_INFO(Signaling(), kFile, "%s #%u waiting for connection", t->isRequest ? "Request" : "Response", t->id);
        break;
    default: break;
    }
    // Comes after the last use of t, because this may be the final reference.
    ZelTransactionRemoveReference(t);
    FreeTimer(r, handedBack);
    return status != kFailed;
}

// Finds or creates the calling thread's record. The lock protects the vector only; the record
// itself is used without it, as just the thread with that id looks it up. Records are allocated
// one by one and freed in the destructor, so the pointer stays valid when the vector grows.
// Returns null when memory runs out, and callers then work without deferral.
ZelRemoteEntityThreadInfo *ThreadInfo(ZelRemoteEntity *r)
{
    const ZelThreadId self = ZelThreadIdGetCurrent();
    ZelMutexLock(&r->mutex);
    for (void **p = r->threadInfos.begin; p != r->threadInfos.end; ++p) {
        auto *info = static_cast<ZelRemoteEntityThreadInfo *>(*p);
        if (ZelThreadIdEqual(&info->thread, &self)) {
            ZelMutexUnlock(&r->mutex);
            return info;
        }
    }
    auto *info = static_cast<ZelRemoteEntityThreadInfo *>(ZelAllocatorAllocate(r->stack->allocator, sizeof(ZelRemoteEntityThreadInfo)));
    if (info != nullptr) {
        info->thread = self;
        info->nesting = 0;
        ZelVector_ZelTransactionPtrConstruct(&info->deferredRequests, r->stack->allocator);
        void *entry = info;
        if (!ZelVector_ZelVoidPtrPushBack(&r->threadInfos, &entry)) {
            ZelVector_ZelTransactionPtrDestruct(&info->deferredRequests);
            ZelAllocatorDeallocate(r->stack->allocator, info, sizeof(ZelRemoteEntityThreadInfo));
            info = nullptr;
        }
    }
    ZelMutexUnlock(&r->mutex);
    return info;
}

} // namespace

// The elements are plain pointers, so pushing, popping and clearing do not touch reference counts;
// the code above and below adjusts them explicitly.
ZEL_VECTOR_DEFINE_PLAIN(ZelTransactionPtr, "ProtocolStack/ZelRemoteEntity")

extern "C" {

// Returns null on failure with everything built so far taken down again; the memory of r stays
// with the caller. The params, localName and stack pointers are stored, not copied, so what they
// point to must outlive the remote. The new remote starts with one reference, which belongs to its
// creator.
ZelRemoteEntity *ZelRemoteEntityConstruct(ZelRemoteEntity *r, const char *uri, const char *localName,
                                          const ZelProtocolStackParams *params, ZelTransport *plugIn,
                                          ZelTransportSocket *socket, const ZelTransportAddress *address,
                                          ZelProtocolStack *stack)
{
    ZEL_LOG_DEBUG(Objects(), kFile, "Constructing remote = %p", static_cast<void *>(r));
    ZelAllocator *a = stack->allocator;
    if (ZelMutexConstruct(&r->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    ZelStringConstructDefault(&r->name, a);
    ZelStringConstructDefault(&r->sourceUri, a);
    ZelStringConstructDefault(&r->packet, a);
    ZelStringConstructDefault(&r->trailer, a);
    ZelStringConstructDefault(&r->scratch, a);
    // All members are set up before the first step below that can fail, so the cleanup can destroy
    // them without asking how far construction got.
    for (ZelVector_ZelTransactionPtr *v : {&r->waiting, &r->pending, &r->sent, &r->failed, &r->tunnelCarried, &r->tunnelFailed})
        ZelVector_ZelTransactionPtrConstruct(v, a);
    ZelVector_ZelVoidPtrConstruct(&r->threadInfos, a);
    r->params = params;
    r->hasAddress = false;
    r->refs = 1;
    r->packetPending = false;
    r->stopped = false;
    r->sendTimer = nullptr;
    r->nextRequestId = 1;
    r->plugIn = plugIn;
    r->socket = socket;
    r->outbound = nullptr;
    r->inbound = nullptr;
    r->tunnel = nullptr;
    r->localName = localName;
    r->stack = stack;
    r->userData = nullptr;
    r->firedTimer = nullptr;
    r->looseMessages = 0;
    r->messagesLost = 0;
    ZelString header;
    ZelStringConstructDefault(&header, a);
    bool ok = ZelStringAssignCStr(&r->name, uri) != nullptr && ZelStringAssignCStr(&r->sourceUri, localName) != nullptr &&
              stack->protocol->ops->BuildEnvelope(stack->protocol, localName, uri, &header, &r->trailer) &&
              ZelStringAssign(&r->packet, &header) != nullptr;
    ZelStringDestruct(&header);
    // At this point the packet holds just the header, so its length marks where messages begin and
    // where SendPacket cuts back to.
    r->headerLength = ZelStringLength(&r->packet);
    // The manager and the address are the parts that may not exist when something fails; this flag
    // and hasAddress record whether they do.
    bool managerBuilt = false;
    if (ok) {
        managerBuilt = ZelTransactionManagerConstruct(&r->transactions, params, stack->timerManager, a, &stack->transactionPool,
                                                      &stack->nodePool, &stack->timerPool, ZelRemoteEntityResendTransaction_,
                                                      Hold, r) != nullptr;
        ok = managerBuilt;
    }
    if (ok && address != nullptr) {
        ok = ZelTransportAddressConstructCopy(&r->address, address) != nullptr;
        r->hasAddress = ok;
    }
    if (!ok) {
        if (managerBuilt) ZelTransactionManagerDestruct(&r->transactions);
        for (ZelVector_ZelTransactionPtr *v : {&r->waiting, &r->pending, &r->sent, &r->failed, &r->tunnelCarried, &r->tunnelFailed})
            ZelVector_ZelTransactionPtrDestruct(v);
        ZelVector_ZelVoidPtrDestruct(&r->threadInfos);
        for (ZelString *s : {&r->name, &r->sourceUri, &r->packet, &r->trailer, &r->scratch}) ZelStringDestruct(s);
        ZelMutexDestruct(&r->mutex);
        return nullptr;
    }
    return r;
}

// Expects ZelRemoteEntityStop_ to have run: sendTimer and the two connections are not released
// here. The statistics are logged first because they read the transaction manager and the name,
// which are destroyed further down.
void ZelRemoteEntityDestruct(ZelRemoteEntity *r)
{
    ZEL_LOG_DEBUG(Objects(), kFile, "Destructing remote = %p", static_cast<void *>(r));
    ZelRemoteEntityLogStatistics(r);
    FreeTimer(r, r->firedTimer);
    if (r->tunnel != nullptr) r->tunnel->ops->Destroy(r->tunnel);
    if (r->hasAddress) ZelTransportAddressDestruct(&r->address);
    ZelTransactionManagerDestruct(&r->transactions);
    for (ZelString *s : {&r->name, &r->sourceUri, &r->packet, &r->trailer, &r->scratch}) ZelStringDestruct(s);
    for (void **p = r->threadInfos.begin; p != r->threadInfos.end; ++p) {
        auto *info = static_cast<ZelRemoteEntityThreadInfo *>(*p);
        ZEL_ASSERT_TEXT(ZelVector_ZelTransactionPtrEmpty(&info->deferredRequests), "ZelPointerVectorEmpty(&info->deferredRequests)",
                        "ZelRemoteEntityThreadInfoDestruct", kFile);
        ZelVector_ZelTransactionPtrDestruct(&info->deferredRequests);
        ZelAllocatorDeallocate(r->stack->allocator, info, sizeof(ZelRemoteEntityThreadInfo));
    }
    ZelVector_ZelVoidPtrDestruct(&r->threadInfos);
    for (ZelVector_ZelTransactionPtr *v : {&r->waiting, &r->pending, &r->sent, &r->failed, &r->tunnelCarried, &r->tunnelFailed}) {
        DropAll(v);
        ZelVector_ZelTransactionPtrDestruct(v);
    }
    ZelMutexDestruct(&r->mutex);
}

void ZelRemoteEntityAddReference(ZelRemoteEntity *r) { ZelProtocolStackRetainRemote_(r->stack, r); }
void ZelRemoteEntityRemoveReference(ZelRemoteEntity *r) { ZelProtocolStackReleaseRemote_(r->stack, r); }

// Changes the count without taking a lock; ordinary code goes through ZelRemoteEntityAddReference,
// which leaves the matter to the stack.
void ZelRemoteEntityAddReference_(ZelRemoteEntity *r)
{
    ++r->refs;
    ZEL_LOG_DEBUG(Objects(), kFile, "Remote <%s>: refs = %d. (+)", ZelStringCStr(&r->name), r->refs);
}

// Reports that the count reached zero but destroys nothing; acting on the result is up to the
// caller.
ZelBool ZelRemoteEntityRemoveReference_(ZelRemoteEntity *r)
{
    --r->refs;
    ZEL_LOG_DEBUG(Objects(), kFile, "Remote <%s>: refs = %d. (-)", ZelStringCStr(&r->name), r->refs);
    return r->refs == 0;
}

// Returns the transaction, or null if it could not be created, encoded or sent. The caller gets no
// reference of its own with the pointer, because the one obtained here is given up on each path.
ZelTransaction *ZelRemoteEntitySendRequest(ZelRemoteEntity *r, ZelProtocolMessage *message, ZelTransactionCallback callback,
                                           void *data)
{
    ZelMutexLock(&r->mutex);
    // Taken under the lock so that two threads sending at once get different ids.
    const ZelTransactionId id = r->nextRequestId++;
    ZelMutexUnlock(&r->mutex);
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&r->transactions, id, true, true);
    if (t == nullptr) return nullptr;
    ZelTransactionSetCallback(t, callback, data);
    message->ops->SetId(message, id);
    ClearText(&t->text);
    if (!message->ops->Encode(message, &t->text)) {
        ZelTransactionSendFailed(t);
        ZelTransactionRemoveReference(t);
        return nullptr;
    }
    ZelRemoteEntityThreadInfo *info = ThreadInfo(r);
    // The thread is inside a request handler, so the request is held back until the outermost
    // ZelRemoteEntityProcessRequest finishes. A response sent by the handler is not deferred and
    // so enters the packet ahead of it. If the list cannot grow, the request is sent straight away
    // instead.
    if (info != nullptr && info->nesting > 0) {
        ZelTransactionAddReference(t);
        if (ZelVector_ZelTransactionPtrPushBack(&info->deferredRequests, &t)) {
            ZelTransactionDefer(t);
            ZelTransactionRemoveReference(t); // the caller's; the deferral keeps one
            return t;
        }
        ZelTransactionRemoveReference(t);
    }
    // SendTransaction drops the reference it is handed; the table keeps the transaction.
    return SendTransaction(r, t) ? t : nullptr;
}

// Uses up the caller's reference to t on every path, so t must not be touched afterwards. A null
// message means the application gives no answer; the transaction is told so and the call counts as
// a success.
ZelBool ZelRemoteEntitySendResponse(ZelRemoteEntity *r, ZelProtocolMessage *message, ZelTransaction *t)
{
    if (message == nullptr) {
        ZelTransactionIgnore(t);
        ZelTransactionRemoveReference(t);
        return true;
    }
    // The response carries the id of the request it answers, which is what the peer uses to find
    // its transaction.
    message->ops->SetId(message, t->id);
    ClearText(&t->text);
    if (!message->ops->Encode(message, &t->text)) {
        ZelTransactionSendFailed(t);
        ZelTransactionRemoveReference(t);
        return false;
    }
    return SendTransaction(r, t);
}

// Sends text that has no transaction, so nothing here repeats it. True can also mean that the text
// sits in the packet until the connection is made.
ZelBool ZelRemoteEntitySendMessage(ZelRemoteEntity *r, const char *text)
{
    ZelString s;
    if (ZelStringConstructCStr(&s, text, r->stack->allocator) == nullptr) return false;
    ZelTimer *handedBack = nullptr;
    ZelMutexLock(&r->mutex);
    const int status = AddTransaction(r, nullptr, &s, &handedBack, true);
    ZelMutexUnlock(&r->mutex);
    ZelStringDestruct(&s);
    // A refused packet may have carried queued transactions too: they hear of it either way.
    if (status == kSentOthers || status == kFailed) CompleteSends(r);
    FreeTimer(r, handedBack);
    return status != kFailed;
}

void ZelRemoteEntityProcessRequest(ZelRemoteEntity *r, ZelProtocolMessage *message)
{
    const ZelTransactionId id = message->ops->GetId(message);
    ZEL_LOG_DEBUG(Signaling(), kFile, "Received request #%u from %s", id, ZelStringCStr(&r->name));
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&r->transactions, id, false, true);
    // No transaction comes back for a request whose exchange is already complete, so a late repeat
    // does not reach the application again.
    if (t == nullptr) {
        ZEL_LOG_INFO(Signaling(), kFile, "Ignoring duplicate request #%u from %s. Response already acked.", id,
                     ZelStringCStr(&r->name));
        return;
    }
    if (!ZelTransactionOnRcvdRequest(t)) {
        ZelTransactionRemoveReference(t);
        return;
    }
    ZelRemoteEntityThreadInfo *info = ThreadInfo(r);
    // Counts how deep this thread is in request handling. If a handler leads to a second request
    // on the same thread, the count goes 1, 2, 1, 0, and the deferred requests are sent only at 0.
    if (info != nullptr) ++info->nesting;
    if (r->stack->requestHandler != nullptr) {
        // The reference to t passes to the handler, which gives it back by calling
        // ZelRemoteEntitySendResponse, with a null message if there is no answer. Without a
        // handler it is dropped here.
        r->stack->requestHandler(r->stack, r, t, message, r->stack->requestHandlerData);
    } else {
        ZelTransactionRemoveReference(t);
    }
    if (info == nullptr || --info->nesting != 0) return;
    ZelVector_ZelTransactionPtr deferred;
    ZelVector_ZelTransactionPtrConstruct(&deferred, r->stack->allocator);
    // The list is swapped out before sending, because a send can call into transactions and cause
    // new requests to be handled on this thread; those then find an empty list while the loop
    // walks its own copy.
    ZelVector_ZelTransactionPtrSwap(&deferred, &info->deferredRequests);
    for (ZelTransaction **d = deferred.begin; d != deferred.end; ++d) SendTransaction(r, *d); // takes the deferral's reference
    ZelVector_ZelTransactionPtrClear(&deferred);
    ZelVector_ZelTransactionPtrDestruct(&deferred);
}

void ZelRemoteEntityProcessResponse(ZelRemoteEntity *r, ZelProtocolMessage *message)
{
    const ZelTransactionId id = message->ops->GetId(message);
    // The last argument is false, unlike in ZelRemoteEntitySendRequest, since a response must
    // belong to a request that exists; an unknown id yields null and is only logged.
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&r->transactions, id, true, false);
    ZEL_LOG_DEBUG(Signaling(), kFile, "Received response #%u from %s", id, ZelStringCStr(&r->name));
    if (t == nullptr) {
        ZEL_LOG_INFO(Signaling(), kFile, "Received response to unknown request #%u from %s", id, ZelStringCStr(&r->name));
        return;
    }
    if (ZelTransactionOnRcvdResponse(t, message)) {
        // The acknowledgement leaves with the next packet the remote sends.
        ZelTimer *handedBack = nullptr;
        ZelMutexLock(&r->mutex);
        int status = kFailed;
        // For id 7 the text is <ack>7</ack>. The scratch string is shared by all threads using the
        // remote, so it is filled, appended and cleared within one hold of the lock.
        if (ZelStringAssignFormatted(&r->scratch, "<ack>%u</ack>", id) != nullptr)
            status = AddTransaction(r, nullptr, &r->scratch, &handedBack, false);
        ClearText(&r->scratch);
        ZelMutexUnlock(&r->mutex);
        if (status == kSentOthers) CompleteSends(r);
        FreeTimer(r, handedBack);
    }
    ZelTransactionRemoveReference(t);
}

void ZelRemoteEntityProcessResponseAck(ZelRemoteEntity *r, ZelTransactionId id)
{
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&r->transactions, id, false, false);
    ZEL_LOG_DEBUG(Signaling(), kFile, "Received response ack #%u from %s", id, ZelStringCStr(&r->name));
    if (t == nullptr) {
        ZEL_LOG_INFO(Signaling(), kFile, "Received response ack for unknown response #%u from %s", id, ZelStringCStr(&r->name));
        return;
    }
    ZelTransactionOnRcvdResponseAck(t);
    ZelTransactionRemoveReference(t);
}

void ZelRemoteEntityUpdateSourceUri(ZelRemoteEntity *r, const char *uri)
{
    ZelMutexLock(&r->mutex);
    if (!ZelStringEqualCStr(&r->sourceUri, uri)) {
        // The header is built again for the new source URI, never edited in place: the text of
        // the URI is the envelope's to escape.
        ZelString header, trailer, rest;
        ZelStringConstructDefault(&header, r->stack->allocator);
        ZelStringConstructDefault(&trailer, r->stack->allocator);
        // Keeps the messages already collected behind the old header, so they go out under the new
        // one.
        ZelStringConstructSubstring(&rest, &r->packet, r->headerLength, ZelStringLength(&r->packet) - r->headerLength,
                                    r->stack->allocator);
        // The source URI is assigned last, and the packet and trailer are swapped only after every
        // step has succeeded; a failure therefore leaves the old envelope in use.
        if (r->stack->protocol->ops->BuildEnvelope(r->stack->protocol, uri, ZelStringCStr(&r->name), &header, &trailer) &&
            ZelStringAppend(&header, &rest) != nullptr && ZelStringAssignCStr(&r->sourceUri, uri) != nullptr) {
            // The header now includes the collected messages, so they are subtracted again: 150
            // characters in all with 30 of messages gives a header length of 120.
            r->headerLength = ZelStringLength(&header) - ZelStringLength(&rest);
            ZelStringSwap(&r->packet, &header);
            ZelStringSwap(&r->trailer, &trailer);
            ZEL_LOG_DEBUG(Signaling(), kFile, "%s thinks my uri is %s", ZelStringCStr(&r->name), uri);
        }
        for (ZelString *s : {&header, &trailer, &rest}) ZelStringDestruct(s);
    }
    ZelMutexUnlock(&r->mutex);
}

void ZelRemoteEntityAppendSourceUri(ZelRemoteEntity *r, const char *text)
{
    ZelMutexLock(&r->mutex);
    ZelString uri;
    // Works on a copy, because ZelRemoteEntityUpdateSourceUri compares its argument with sourceUri
    // and then overwrites sourceUri.
    if (ZelStringConstructCopy(&uri, &r->sourceUri) != nullptr) {
        if (ZelStringAppendCStr(&uri, text) != nullptr) {
            ZelMutexUnlock(&r->mutex);
            ZelRemoteEntityUpdateSourceUri(r, ZelStringCStr(&uri));
            ZelStringDestruct(&uri);
            return;
        }
        ZelStringDestruct(&uri);
    }
    ZelMutexUnlock(&r->mutex);
}

ZelBool ZelRemoteEntityIsSecure(ZelRemoteEntity *r)
{
    ZelMutexLock(&r->mutex);
    bool secure = false;
    // A tunnelled remote is reported as not secure without asking the tunnel. Otherwise the
    // plug-in must offer the query, the query must succeed and its flag must be set; anything
    // missing gives false.
    if (r->tunnel == nullptr) {
        ZelStackConnection *c = ConnectionOf(r);
        ZelBool flag = false;
        secure = c != nullptr && c->connection->plugIn->IsSecure != nullptr && c->connection->plugIn->IsSecure(c->connection, &flag) &&
                 flag;
    }
    ZelMutexUnlock(&r->mutex);
    return secure;
}

void ZelRemoteEntitySetTunnel(ZelRemoteEntity *r, ZelRemoteEntityTunnel *tunnel)
{
    // Without the remote's lock: only its creator knows it yet, and the creator holds the stack's
    // mutex, which a tunnel's send (under the remote's lock) takes to keep its remote.
    ZEL_ASSERT_TEXT(r->tunnel == NULL, "remote->tunnel == NULL", "ZelRemoteEntitySetTunnel", kFile);
    r->tunnel = tunnel;
}

void ZelRemoteEntitySetAddress(ZelRemoteEntity *r, const ZelTransportAddress *address)
{
    ZelMutexLock(&r->mutex);
    // The first address stays; later ones are ignored. Once it is set, ConnectionOf looks at the
    // outbound connection, so the next send opens one even if an inbound connection was in use. If
    // the copy fails, the remote remains without an address.
    if (!r->hasAddress) r->hasAddress = ZelTransportAddressConstructCopy(&r->address, address) != nullptr;
    ZelMutexUnlock(&r->mutex);
}

// Returns the connection that was replaced, or null. The remote no longer refers to it, so
// disposing of it falls to the caller.
ZelStackConnection *ZelRemoteEntitySetInboundConnection(ZelRemoteEntity *r, ZelStackConnection *c)
{
    ZelMutexLock(&r->mutex);
    ZelStackConnection *old = r->inbound;
    r->inbound = c;
    ZelMutexUnlock(&r->mutex);
    return old;
}

// True means that the remote held this connection and has let go of it. False means someone else
// took it first, such as ZelRemoteEntityStop_, which clears both pointers under the same lock
// before destroying the connections.
ZelBool ZelRemoteEntityDetachConnection(ZelRemoteEntity *r, ZelStackConnection *c)
{
    ZelMutexLock(&r->mutex);
    bool taken = false;
    if (r->outbound == c) {
        r->outbound = nullptr;
        taken = true;
    }
    if (r->inbound == c) {
        r->inbound = nullptr;
        taken = true;
    }
    ZelMutexUnlock(&r->mutex);
    return taken;
}

void ZelRemoteEntityConnectComplete(ZelRemoteEntity *r, ZelBool success)
{
    ZelVector_ZelTransactionPtr waiting;
    ZelVector_ZelTransactionPtrConstruct(&waiting, r->stack->allocator);
    ZelMutexLock(&r->mutex);
    ZelVector_ZelTransactionPtrSwap(&waiting, &r->waiting);
    const bool pending = r->packetPending;
    r->packetPending = false;
    // Raw text collected while connecting needs a push only if no transaction was waiting.
    // Otherwise it stays in the packet and leaves with whatever is sent next.
    if (pending && ZelVector_ZelTransactionPtrEmpty(&waiting)) SendPacket(r);
    ZelMutexUnlock(&r->mutex);
    for (ZelTransaction **t = waiting.begin; t != waiting.end; ++t) {
        // Called after unlocking, with success or failure alike, so each waiting transaction
        // learns the result and the list's reference is then released.
        ZelTransactionOnConnectComplete(*t, success);
        ZelTransactionRemoveReference(*t);
    }
    ZelVector_ZelTransactionPtrClear(&waiting);
    ZelVector_ZelTransactionPtrDestruct(&waiting);
}

// Takes over the vector that SendPacket allocated and passed to the tunnel, and frees it with the
// same allocator and size. It may therefore be called only once for each vector.
void ZelRemoteEntityTunnelSendComplete(ZelRemoteEntity *r, ZelBool success, ZelVector_ZelTransactionPtr *transactions)
{
    for (ZelTransaction **t = transactions->begin; t != transactions->end; ++t) {
        ZelTransactionSendAcked(*t, success);
        ZelTransactionRemoveReference(*t);
    }
    ZelVector_ZelTransactionPtrClear(transactions);
    ZelVector_ZelTransactionPtrDestruct(transactions);
    ZelAllocatorDeallocate(r->stack->allocator, transactions, sizeof(ZelVector_ZelTransactionPtr));
}

void ZelRemoteEntityStop_(ZelRemoteEntity *r)
{
    ZEL_LOG_DEBUG(Objects(), kFile, "Stopping remote = %p", static_cast<void *>(r));
    ZelVector_ZelTransactionPtr pending, waiting;
    ZelVector_ZelTransactionPtrConstruct(&pending, r->stack->allocator);
    ZelVector_ZelTransactionPtrConstruct(&waiting, r->stack->allocator);
    ZelMutexLock(&r->mutex);
    ZelTimer *timer = r->sendTimer;
    r->sendTimer = nullptr;
    ZelTimer *fired = r->firedTimer;
    r->firedTimer = nullptr;
    // A running timer means that transactions are still in the packet, so they get a last send
    // while the connections are still attached to the remote.
    if (timer != nullptr) SendPacket(r);
    ZelStackConnection *outbound = r->outbound, *inbound = r->inbound;
    // Cleared under the lock, so a concurrent ZelRemoteEntityDetachConnection finds nothing and
    // each connection is destroyed just once, below and without the lock.
    r->outbound = r->inbound = nullptr;
    r->stopped = true;
    ZelVector_ZelTransactionPtrSwap(&pending, &r->pending);
    ZelVector_ZelTransactionPtrSwap(&waiting, &r->waiting);
    ZelMutexUnlock(&r->mutex);
    if (timer != nullptr) {
        CompleteSends(r);
        FreeTimer(r, timer);
    }
    // Returns once an expiry still running elsewhere has returned.
    FreeTimer(r, fired);
    for (ZelStackConnection *c : {outbound, inbound}) {
        if (c == nullptr) continue;
        ZelStackConnectionDestruct(c);
        ZelAllocatorDeallocate(r->stack->allocator, c, sizeof(ZelStackConnection));
    }
    DropAll(&pending);
    DropAll(&waiting);
    ZelVector_ZelTransactionPtrDestruct(&pending);
    ZelVector_ZelTransactionPtrDestruct(&waiting);
    ZelTransactionManagerShutdown(&r->transactions);
}

// Serves as the transaction manager's resend callback. SendTransaction uses up one reference, so
// one is added first and the manager's own is left alone. The text encoded for the first send is
// still in the transaction and is used again.
void ZelRemoteEntityResendTransaction_(ZelTransaction *t, void *remote)
{
    ZelTransactionAddReference(t);
    SendTransaction(static_cast<ZelRemoteEntity *>(remote), t);
}

void ZelRemoteEntityLogStatistics(ZelRemoteEntity *r)
{
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&r->transactions, &s);
    // The fixed text and the columns take about 560 characters, which leaves some 140 for the
    // name. With a longer name snprintf cuts off the last lines and does not write past the
    // buffer.
    char buffer[700];
    std::snprintf(buffer, sizeof buffer,
                  "\nEntity: %s\n"
                  "Connections/Failures        %10u %10u\n"
                  "Requests Sent               %10u\n"
                  "    Resent/Total Resends    %10u %10u\n"
                  "    Send Failures           %10u\n"
                  "    Got Response/Timed Out  %10u %10u\n"
                  "    Response Time Avg/Dev   %10d %10d ms\n"
                  "Requests Received           %10u\n"
                  "    Ignored/No App Response %10u %10u\n"
                  "Responses Sent              %10u\n"
                  "    Resent/Total Resends    %10u %10u\n"
                  "    Send Failures           %10u\n"
                  "    Acked/Timed Out         %10u %10u\n",
                  ZelStringCStr(&r->name), s.connections, s.connectionFailures, s.requestsSent, s.requestsResent,
                  s.requestResends, s.requestSendFailures, s.responsesReceived, s.requestsTimedOut, Ms(s.rttAverage),
                  Ms(s.rttDeviation), s.requestsReceived, s.requestsIgnored, s.requestsWithoutAppResponse, s.responsesSent,
                  s.responsesResent, s.responseResends, s.responseSendFailures, s.responsesAcked, s.responseAcksTimedOut);
    ZEL_LOG_INFO(ZelProtocolStackGetStatsLogCategory(), kFile, "%s", buffer);
}

// Accepts any sender while the remote has no address of its own, and also when the sender's
// address is not given. Otherwise the two socket addresses must be equal.
ZelBool ZelRemoteEntityAcceptsDatagramFrom(ZelRemoteEntity *r, const ZelTransportAddress *address)
{
    ZelMutexLock(&r->mutex);
    const bool accepted = !r->hasAddress || address == nullptr ||
                          ZelSocketAddressEqual(ZelTransportAddressGetAddress(&r->address), ZelTransportAddressGetAddress(address));
    ZelMutexUnlock(&r->mutex);
    return accepted;
}

} // extern "C"
