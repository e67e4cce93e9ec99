// Contacts: their connection, the reconnect policy with its timer and send queue, requests as
// transactions, and the owner's callbacks inside the callback lock. Connections and timers taken
// out under the mutex are cancelled after it is released, because cancelling waits for their
// callbacks.
#include "ConferenceServer/ContactMgr/ZelCsContactMgrContact.h"

#include <cstring>

#include "ConferenceServer/ContactMgr/ZelCsContactMgr.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "ConferenceServer/ContactMgr/ZelCsContactMgrContact";

#define CT_LOG(level, ...) ZEL_LOG(level, ZelCsContactMgrGetLogCategory(), kFile, __VA_ARGS__)
#define CT_INFO(...) CT_LOG(ZEL_LOGLEVEL_INFO, __VA_ARGS__)
#define CT_ERROR(...) CT_LOG(ZEL_LOGLEVEL_ERROR, __VA_ARGS__)
#define CT_DEBUG(...) CT_LOG(ZEL_LOGLEVEL_DEBUG, __VA_ARGS__)

using Contact = ZelCsContactMgrContact;
using Transaction = ZelCsContactMgrTransaction;

// Strips const so that any pointer can be handed to the %p of the log calls.
void *P(const void *p) { return const_cast<void *>(p); }
void Lock(Contact *c) { ZelMutexLock(&c->mutex); }
void Unlock(Contact *c) { ZelMutexUnlock(&c->mutex); }
void Ref(Contact *c) { ZelCsContactMgrContactAddRef(c); }
// Drops one reference and may free the contact, so nothing may touch c afterwards unless the
// caller holds another reference.
void Release(Contact *c) { ZelCsContactMgrContactDestroy(c); }

// ---- Stored strings ----

void FreeString(ZelAllocator *a, ZelString *s, bool wipe)
{
    // NULL stands for a string that was never given, so every optional field can be passed here
    // unchecked.
    if (s == nullptr) return;
    if (wipe && ZelStringLength(s) != 0) {
        // Secrets leave no copy in freed memory.
        volatile char *p = const_cast<char *>(ZelStringCStr(s));
        // The writes go through a volatile pointer because the compiler could otherwise drop them
        // as dead stores ahead of the free.
        for (ZelUint i = 0; i < ZelStringLength(s); ++i) p[i] = 0;
    }
    ZelStringDestruct(s);
    ZelAllocatorDeallocate(a, s, sizeof(ZelString));
}

// A copy of source on the allocator, or NULL (*ok false when it could not be had).
ZelString *CopyString(ZelAllocator *a, const ZelString *source, bool *ok)
{
    // No source is not a failure: the result is NULL and *ok is left alone. *ok is never set to
    // true here, so a caller can start with true, chain several copies and test once, and a single
    // failure sticks.
    if (source == nullptr) return nullptr;
    auto *s = static_cast<ZelString *>(ZelAllocatorAllocate(a, sizeof(ZelString)));
    if (s == nullptr || ZelStringConstructCopy(s, source) == nullptr) {
        if (s != nullptr) ZelAllocatorDeallocate(a, s, sizeof(ZelString));
        *ok = false;
        return nullptr;
    }
    return s;
}

// ---- Send queue ----

void DropQueue(Contact *c)
{
    // Frees the queued messages without sending them. It needs the mutex, or the last reference as
    // in ContactDestroy. The buffer pointer is read before the erase, which ends the iterator's
    // life.
    while (!ZelList_ZelVoidPtrEmpty(&c->sendQueue)) {
        auto it = ZelList_ZelVoidPtrBegin(&c->sendQueue);
        auto *b = static_cast<ZelDataBuffer *>(*ZelList_ZelVoidPtrIteratorContentOf(it));
        ZelList_ZelVoidPtrErase(&c->sendQueue, it);
        ZelDataBufferDestruct(b);
        ZelAllocatorDeallocate(c->allocator, b, sizeof(ZelDataBuffer));
    }
}

// Mutex held. The bytes are copied because the caller's buffer need only live for the call, while
// the queue waits for the reconnect timer. A failure at any step frees what was allocated before
// it and leaves the queue unchanged.
bool QueueCopy(Contact *c, const ZelUint8 *bytes, ZelUint length)
{
    auto *b = static_cast<ZelDataBuffer *>(ZelAllocatorAllocate(c->allocator, sizeof(ZelDataBuffer)));
    if (b == nullptr) return false;
    if (ZelDataBufferConstruct(b, length, c->allocator) == nullptr) {
        ZelAllocatorDeallocate(c->allocator, b, sizeof(ZelDataBuffer));
        return false;
    }
    ZelDataBufferWriteBytes(b, bytes, length);
    ZelVoidPtr p = b;
    if (!ZelList_ZelVoidPtrPushBack(&c->sendQueue, &p)) {
        ZelDataBufferDestruct(b);
        ZelAllocatorDeallocate(c->allocator, b, sizeof(ZelDataBuffer));
        return false;
    }
    return true;
}

// Mutex held, with a connection in place: hands the messages over oldest first, as QueueCopy
// appends at the back. The result of each send is not looked at; the request's transaction stays
// in the table and ends by time-out if no reply comes.
void SendQueue(Contact *c)
{
    while (!ZelList_ZelVoidPtrEmpty(&c->sendQueue)) {
        auto it = ZelList_ZelVoidPtrBegin(&c->sendQueue);
        auto *b = static_cast<ZelDataBuffer *>(*ZelList_ZelVoidPtrIteratorContentOf(it));
        ZelList_ZelVoidPtrErase(&c->sendQueue, it);
        ZelCsConnMgrConnSendMsg(c->connection, ZelDataBufferGetDataConst(b), ZelDataBufferGetLength(b));
        ZelDataBufferDestruct(b);
        ZelAllocatorDeallocate(c->allocator, b, sizeof(ZelDataBuffer));
    }
}

// ---- Connection ----

// Mutex held: takes the connection out of the contact.
ZelCsConnMgrConn *ConnStop(Contact *c)
{
    // The caller takes over two things: the reference on the connection and the contact reference
    // that went with it. Both are given back by ConnCancel, which must follow once the mutex is
    // free.
    ZelCsConnMgrConn *conn = c->connection;
    CT_INFO("ContactConnStop %p (connection=%p).", P(c), P(conn));
    c->connection = nullptr;
    return conn;
}

// Mutex released.
void ConnCancel(Contact *c, ZelCsConnMgrConn *conn)
{
    if (conn == nullptr) return;
    CT_INFO("ContactConnCancel %p on %p.", P(conn), P(c));
    // The connection is deleted through its own manager before its reference goes. The contact
    // reference taken for the connection is released last, so a caller that still uses c
    // afterwards needs a reference of its own.
    ZelCsConnMgrDeleteConn(conn->owner, conn);
    ZelCsConnMgrConnDestroy(conn);
    Release(c);
}

// Mutex held: a new connection to address with the given TLS material.
bool ConnEstablish(Contact *c, ZelCsConnMgr *connMgr, const ZelString *address, ZelTime connAbortTime,
                   const ZelString *caList, const ZelString *certificate, const ZelString *privateKey,
                   const ZelString *privateKeyPassword, ZelBool tls12Only)
{
    // The contact travels as the connection's user data, which is how later events find their way
    // back to it.
    ZelCsConnMgrConn *conn = ZelCsConnMgrNewConn(connMgr, c->isSecure, c);
    if (conn == nullptr) {
        CT_ERROR("ContactConnEstablish %p failed, ConnMgrNewConn failed.", P(c));
        return false;
    }
    c->connection = conn;
    // A connection in place holds one reference on the contact, so the contact cannot be freed
    // while events may still name it. ConnCancel or the failure branch below gives it back.
    Ref(c);
    c->connMgr = connMgr;
    c->connAbortTime = connAbortTime;
    // The moment the attempt starts, not the moment it succeeds. ContactConnClosed measures the
    // reconnect delay from here.
    c->lastConnectTime = ZelTimeGetCurrentMonotonicTime();
    // The value is not read: success here means that the attempt is under way, and connected is
    // set later by ContactConnConnected.
    ZelBool established = false;
    const bool ok = c->isSecure ? ZelCsConnMgrEstablishConnSecure(connMgr, conn, address, connAbortTime, 0, caList, certificate,
                                                                  privateKey, privateKeyPassword, tls12Only, &established)
                                : ZelCsConnMgrEstablishConn(connMgr, conn, address, connAbortTime, 0, &established);
    if (!ok) {
        CT_ERROR("ContactConnEstablish %p failed, %s failed.", P(c), c->isSecure ? "EstablishConnSecure" : "EstablishConn");
        // Undoes everything from the new connection on, so that c->connection is NULL after a
        // failure and a later attempt can start afresh.
        ZelCsConnMgrDeleteConn(connMgr, conn);
        ZelCsConnMgrConnDestroy(conn);
        c->connection = nullptr;
        Release(c);
        return false;
    }
    return true;
}

// Mutex held. Repeats the attempt with the address and TLS material stored by the last successful
// ContactConnectTo; without a stored address it fails at once.
bool Reattempt(Contact *c)
{
    return c->address != nullptr && ConnEstablish(c, c->connMgr, c->address, c->connAbortTime, c->caList, c->certificate,
                                                  c->privateKey, c->privateKeyPassword, c->tls12Only);
}

// ---- Reconnect timer ----

ZelBool ReconExpired(ZelTimer *timer, void *data);

// Mutex held.
bool ReconStart(Contact *c, ZelTime delay)
{
    // A delay below 1 starts no timer and still returns true, so true alone does not mean that
    // reconTimer is set.
    if (delay < 1) return true;
    if (c->reconTimer != nullptr) {
        CT_ERROR("ReconTimerStart %p failed, timer already running.", P(c));
        return false;
    }
    ZelCsTimer *t = ZelCsTimerCreate(ReconExpired, c, c->timerMgr, c->allocator);
    if (t == nullptr) {
        CT_ERROR("ReconTimerStart %p failed, Timer create failed.", P(c));
        return false;
    }
    // The timer holds its own reference on the contact, given back by ReconExpired or, when the
    // timer is taken out first, by ReconCancel.
    Ref(c);
    // Stored before the start because ReconExpired compares this field with its own timer and
    // ignores the expiry when they differ.
    c->reconTimer = t;
    if (!ZelTimerStart(&t->timer, delay)) {
        c->reconTimer = nullptr;
        ZelCsTimerDestroy(t);
        Release(c);
        CT_ERROR("ReconTimerStart %p failed, Timer create failed.", P(c));
        return false;
    }
    return true;
}

// Mutex held: takes the timer unless the caller runs inside its callback.
ZelCsTimer *ReconStop(Contact *c)
{
    CT_INFO("ReconTimerStop %p.", P(c));
    ZelCsTimer *t = c->reconTimer;
    // Inside the callback ReconExpired frees the timer itself; taking it here as well would free
    // it twice and make the callback wait for itself.
    if (t == nullptr || ZelTimerIsInTimerCallback(&t->timer)) return nullptr;
    c->reconTimer = nullptr;
    return t;
}

// Mutex released, since stopping waits for a running callback and ReconExpired needs the mutex.
// The timer is destroyed only after the stop, then its contact reference goes.
void ReconCancel(Contact *c, ZelCsTimer *t)
{
    if (t == nullptr) return;
    CT_INFO("CancelTimer %p on %p.", P(t), P(c));
    ZelTimerStop(&t->timer);
    ZelCsTimerDestroy(t);
    Release(c);
}

// Timer callback: makes the delayed attempt, then sends what was queued meanwhile or plans the
// next attempt. It frees its own timer and the timer's contact reference, except when another
// thread has taken the timer out.
ZelBool ReconExpired(ZelTimer *timer, void *data)
{
    auto *c = static_cast<Contact *>(data);
    // The cast relies on the timer being the first member of ZelCsTimer.
    auto *record = reinterpret_cast<ZelCsTimer *>(timer);
    CT_INFO("ContactReconExpired %p.", P(c));
    Lock(c);
    // ReconStop took this timer out before the mutex was obtained. ReconCancel now owns it and its
    // contact reference, so neither may be released here.
    if (c->reconTimer != record) {
        Unlock(c);
        CT_INFO("ContactReconExpired %p timeout ignored.", P(c));
        return true;
    }
    // Cleared before the attempt: ReconStart refuses while a timer is set, and ContactSendRequest
    // queues instead of sending as long as this is not NULL.
    c->reconTimer = nullptr;
    if (Reattempt(c)) {
        SendQueue(c);
    } else {
        // Their requests stay pending and end by time-out.
        DropQueue(c);
        // With limitReconnects and maxReconnects 2, a failure at count 1 raises it to 2 and starts
        // another timer; a failure at count 2 stops. Without the limit the timer is started again
        // after every failure.
        if (!(c->limitReconnects && c->reconnectCount >= c->maxReconnects)) {
            ++c->reconnectCount;
            CT_INFO("ReconTimerExpired %p ContactConnEstablish failed, will try again.", P(c));
            if (!ReconStart(c, c->reconnectDelay))
                CT_ERROR("ReconTimerExpired %p reconnect timer failed, no further reconnects will be attemped.", P(c));
        }
    }
    Unlock(c);
    // The old timer is freed only after the mutex, and its contact reference goes last because
    // Unlock still needs the contact.
    ZelCsTimerDestroy(record);
    Release(c);
    return true;
}

// ---- Transactions (mutex held unless said) ----

// The transaction ends: marked and out of the table.
void TransactionComplete(Contact *c, Transaction *t)
{
    // Marking under the mutex decides who finishes a request: a reply, the time-out, a failed send
    // or ContactDelete. The one that completes the transaction must also cancel it, and the others
    // see the mark or no longer find it in the table.
    CT_INFO("ContactTransactionComplete %p (requestNum=%u).", P(c), static_cast<unsigned>(t->requestNum));
    t->completed = true;
    ZelCsContactMgrTransactionTableRemove(&c->transactions, t);
}

// Mutex released.
void TransactionCancel(Contact *c, Transaction *t)
{
    CT_INFO("ContactTransactionCancel %u on %p.", static_cast<unsigned>(t->requestNum), P(c));
    // The transaction is destroyed before the contact reference it held is released. Values needed
    // from it must be copied first.
    ZelCsContactMgrTransactionDestroy(t);
    Release(c);
}

// A started transaction, or NULL; *toCancel gets one that must be cancelled once the mutex is
// released.
Transaction *TransactionStart(Contact *c, ZelUint32 requestNum, ZelInt32 requestType, void *requestData, ZelTime timeout,
                              Transaction **toCancel)
{
    Transaction *t = ZelCsContactMgrTransactionCreate(requestNum, requestType, requestData, timeout,
                                                      ZelCsContactMgrContactTransactionTimedOut, c->timerMgr, c, c->allocator);
    if (t == nullptr) {
        CT_ERROR("ContactTransactionStart %p failed, TransactionCreate failed.", P(c));
        return nullptr;
    }
    // Taken before the table is tried, so that TransactionCancel can release it in the failure
    // case too.
    Ref(c);
    if (!ZelCsContactMgrTransactionTableAdd(&c->transactions, t)) {
        CT_ERROR("ContactTransactionStart %p failed, TransactionTableAdd failed.", P(c));
        // The time-out may already be running towards this transaction; the mark makes its
        // callback ignore it. The caller gets it through toCancel because destroying it here would
        // happen with the mutex held.
        t->completed = true;
        *toCancel = t;
        return nullptr;
    }
    return t;
}

} // namespace

extern "C" {

// Builds a contact with one reference, which belongs to the caller. Both callbacks are required,
// since they are called later without a check. Each failure undoes the earlier steps in reverse
// order and returns NULL.
ZelCsContactMgrContact *ZelCsContactMgrContactCreate(const ZelString *id, ZelBool isSecure, ZelTimerManager *timerMgr,
                                                     const ZelCsContactMgrContactCallbacks *callbacks,
                                                     ZelCsContactMgr *owner, void *userData, ZelAllocator *allocator)
{
    if (id == nullptr || timerMgr == nullptr || callbacks == nullptr || callbacks->msgReceived == nullptr ||
        callbacks->requestTimeout == nullptr || allocator == nullptr)
        return nullptr;
    auto *c = static_cast<Contact *>(ZelAllocatorAllocate(allocator, sizeof(Contact)));
    if (c == nullptr) {
        CT_ERROR("ContactMgrContactCreate failed: could not allocate contact.");
        return nullptr;
    }
    // Fields not set below depend on this: no connection, no timer, no stored strings, all flags
    // false.
    std::memset(static_cast<void *>(c), 0, sizeof(*c));
    if (ZelStringConstructCopy(&c->id, id) == nullptr) {
        CT_ERROR("ContactMgrContactCreate failed: could not copy id.");
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return nullptr;
    }
    // Recursive, so a thread that holds it can lock it again. That does not help a callback on
    // another thread, which still has to wait until the holder lets go.
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        CT_ERROR("ContactMgrContactCreate failed: could not construct mutex.");
        ZelStringDestruct(&c->id);
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return nullptr;
    }
    if (ZelCsCallbackLockConstruct(&c->callbackLock, true, allocator) == nullptr) {
        CT_ERROR("ContactMgrContactCreate failed: could not construct callback guard.");
        ZelMutexDestruct(&c->mutex);
        ZelStringDestruct(&c->id);
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return nullptr;
    }
    if (ZelCsContactMgrTransactionTableConstruct(&c->transactions, allocator) == nullptr) {
        CT_ERROR("ContactMgrContactCreate failed: could not construct transaction table.");
        ZelCsCallbackLockDestruct(&c->callbackLock);
        ZelMutexDestruct(&c->mutex);
        ZelStringDestruct(&c->id);
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return nullptr;
    }
    ZelList_ZelVoidPtrConstruct(&c->sendQueue, allocator);
    c->owner = owner;
    c->timerMgr = timerMgr;
    c->allocator = allocator;
    // The table of callbacks is copied, so the caller's structure need not outlive this call;
    // owner and userData are kept as plain pointers.
    c->callbacks = *callbacks;
    c->refCount = 1;
    c->userData = userData;
    c->isSecure = isSecure;
    CT_INFO("Contact %p created (id=%s, isSecure=%d, timerMgr=%p, owner=%p)", P(c), ZelStringCStr(&c->id), isSecure ? 1 : 0,
            P(timerMgr), P(owner));
    return c;
}

// Relaxed order is enough for taking a reference, because the caller must already hold one or
// otherwise keep the contact alive. NULL passes through.
ZelCsContactMgrContact *ZelCsContactMgrContactAddRef(ZelCsContactMgrContact *c)
{
    if (c != nullptr) __atomic_add_fetch(&c->refCount, 1, __ATOMIC_RELAXED);
    return c;
}

// Gives back one reference and returns true only for the call that freed the contact.
ZelBool ZelCsContactMgrContactDestroy(ZelCsContactMgrContact *c)
{
    if (c == nullptr) return false;
    // Acquire-release order makes the writes of every earlier releasing thread visible to the one
    // that tears the contact down.
    if (__atomic_sub_fetch(&c->refCount, 1, __ATOMIC_ACQ_REL) != 0) return false;
    CT_INFO("Contact %p destroyed", P(c));
    if (!c->deleted) CT_ERROR("ContactMgr Contact that has not been deleted is being destroyed.");
    // The connection, the reconnect timer and each transaction hold a reference of their own, so
    // none of them is left when the count reaches zero.
    ZelCsContactMgrTransactionTableDestruct(&c->transactions);
    DropQueue(c);
    ZelList_ZelVoidPtrDestruct(&c->sendQueue);
    ZelCsCallbackLockDestruct(&c->callbackLock);
    ZelMutexDestruct(&c->mutex);
    FreeString(c->allocator, c->address, false);
    FreeString(c->allocator, c->caList, false);
    FreeString(c->allocator, c->certificate, false);
    FreeString(c->allocator, c->privateKey, true);
    FreeString(c->allocator, c->privateKeyPassword, true);
    ZelStringDestruct(&c->id);
    ZelAllocatorDeallocate(c->allocator, c, sizeof(*c));
    return true;
}

// Starts the first attempt and makes the contact a reconnecting one. True means that the attempt
// began, not that the peer answered. Address and TLS material are stored only on success, for use
// by Reattempt.
ZelBool ZelCsContactMgrContactConnectTo(ZelCsContactMgrContact *c, ZelCsConnMgr *connMgr, const ZelString *address,
                                        ZelTime connAbortTime, ZelTime reconnectDelay, ZelBool limitReconnects,
                                        ZelUint32 maxReconnects, ZelBool useSecurityInfo, const ZelString *caList,
                                        const ZelString *certificate, const ZelString *privateKey,
                                        const ZelString *privateKeyPassword, ZelBool tls12Only)
{
    if (c == nullptr || connMgr == nullptr) return false;
    CT_INFO("ContactConnectTo %p (address=%s).", P(c), address != nullptr ? ZelStringCStr(address) : "NULL");
    Lock(c);
    // One connection or pending timer at a time: a second call is refused until both are gone.
    if (c->deleted || c->connection != nullptr || c->reconTimer != nullptr) {
        Unlock(c);
        CT_INFO("ContactConnectTo %p not currently allowed.", P(c));
        return false;
    }
    // Set before the address is checked, so these values stay even when the call fails later. From
    // here on ContactUseConn refuses this contact, because reconnect is true.
    c->reconnect = true;
    c->connected = false;
    c->wasConnected = false;
    c->limitReconnects = limitReconnects;
    c->reconnectDelay = reconnectDelay;
    c->maxReconnects = maxReconnects;
    c->reconnectCount = 0;
    // A NULL address means the one stored by an earlier successful call.
    const ZelString *use = address != nullptr ? address : c->address;
    if (use == nullptr) {
        Unlock(c);
        CT_ERROR("ContactConnectTo %p failed, no address.", P(c));
        return false;
    }
    // Three cases: a secure contact with useSecurityInfo uses and stores the arguments, a secure
    // one without it reuses the stored material, and a plain contact ignores all of it.
    const bool given = c->isSecure && useSecurityInfo;
    const ZelString *ca = nullptr, *cert = nullptr, *key = nullptr, *password = nullptr;
    ZelBool only12 = false;
    if (c->isSecure) {
        ca = given ? caList : c->caList;
        cert = given ? certificate : c->certificate;
        key = given ? privateKey : c->privateKey;
        password = given ? privateKeyPassword : c->privateKeyPassword;
        only12 = given ? tls12Only : c->tls12Only;
    }
    // The copies are made first, so that a refused one leaves the contact as it was.
    bool ok = true;
    ZelString *newAddress = address != nullptr ? CopyString(c->allocator, address, &ok) : nullptr;
    ZelString *newCa = given ? CopyString(c->allocator, caList, &ok) : nullptr;
    ZelString *newCert = given ? CopyString(c->allocator, certificate, &ok) : nullptr;
    ZelString *newKey = given ? CopyString(c->allocator, privateKey, &ok) : nullptr;
    ZelString *newPassword = given ? CopyString(c->allocator, privateKeyPassword, &ok) : nullptr;
    // A failed copy ends the test before any connection is made. The key and its password are
    // wiped even as unused copies.
    if (!ok || !ConnEstablish(c, connMgr, use, connAbortTime, ca, cert, key, password, only12)) {
        FreeString(c->allocator, newAddress, false);
        FreeString(c->allocator, newCa, false);
        FreeString(c->allocator, newCert, false);
        FreeString(c->allocator, newKey, true);
        FreeString(c->allocator, newPassword, true);
        Unlock(c);
        CT_ERROR("ContactConnectTo %p failed, ContactConnEstablish failed.", P(c));
        return false;
    }
    // Swapped only now because the attempt above may have been reading the stored strings, which
    // are freed here. A NULL address keeps the stored one.
    if (address != nullptr) {
        FreeString(c->allocator, c->address, false);
        c->address = newAddress;
    }
    if (given) {
        c->tls12Only = tls12Only;
        FreeString(c->allocator, c->caList, false);
        FreeString(c->allocator, c->certificate, false);
        FreeString(c->allocator, c->privateKey, true);
        FreeString(c->allocator, c->privateKeyPassword, true);
        c->caList = newCa;
        c->certificate = newCert;
        c->privateKey = newKey;
        c->privateKeyPassword = newPassword;
    }
    Unlock(c);
    return true;
}

// Gives the contact a connection that already exists, replacing any it had. Such a contact does
// not reconnect by itself: reconnect is false, and ContactConnectTo is what sets it.
ZelBool ZelCsContactMgrContactUseConn(ZelCsContactMgrContact *c, ZelCsConnMgr *connMgr, ZelCsConnMgrConn *connection)
{
    if (c == nullptr || connMgr == nullptr || connection == nullptr) return false;
    CT_INFO("ContactUseConn %p (connection=%p).", P(c), P(connection));
    Lock(c);
    // A secure contact refuses a plain connection, while a plain contact takes either kind.
    if (c->deleted || c->reconnect || (c->isSecure && !connection->isSecure)) {
        Unlock(c);
        CT_ERROR("ContactUseConn %p failed, not allowed.", P(c));
        return false;
    }
    ZelCsConnMgrConn *old = c->connection != nullptr ? ConnStop(c) : nullptr;
    c->connMgr = connMgr;
    // The contact takes its own reference, which ConnCancel later gives back; the caller's
    // reference is untouched. The new user data sends the connection's events to this contact.
    ZelCsConnMgrConnAddRef(connection);
    ZelCsConnMgrConnSetUserData(connection, c);
    c->connection = connection;
    Ref(c);
    // The connection is taken as established, so no connected event is needed before the contact
    // counts as connected.
    c->connected = true;
    c->wasConnected = true;
    Unlock(c);
    ZelCsConnMgrConnStopAutoClose(connection);
    // Waits until the mutex is free. Events of the old connection no longer match c->connection
    // and are ignored.
    ConnCancel(c, old);
    return true;
}

// Accepts the event only from the current connection; a late one from a replaced connection
// returns false.
ZelBool ZelCsContactMgrContactConnConnected(ZelCsContactMgrContact *c, ZelCsConnMgrConn *connection)
{
    if (c == nullptr) return false;
    CT_INFO("ContactConnConnected %p (connection=%p).", P(c), P(connection));
    Lock(c);
    if (c->deleted || c->connection != connection) {
        Unlock(c);
        CT_INFO("ContactConnConnected %p (connection=%p) connected event ignored.", P(c), P(connection));
        return false;
    }
    c->connected = true;
    // Stays true after a close. With limitReconnects, ContactConnClosed retries only a contact
    // that got this far.
    c->wasConnected = true;
    Unlock(c);
    return true;
}

// Passes a message to the owner. False means that it was not delivered: the contact is deleted,
// the connection is no longer the current one, or the callback lock refused entry.
ZelBool ZelCsContactMgrContactRecvMsg(ZelCsContactMgrContact *c, ZelCsConnMgrConn *connection, const ZelUint8 *msgBuf,
                                      ZelUint msgBufLen)
{
    if (c == nullptr) return false;
    CT_INFO("ContactRecvMsg %p (connection=%p, msgBufLen=%lu).", P(c), P(connection), static_cast<unsigned long>(msgBufLen));
    Lock(c);
    if (c->deleted || c->connection != connection) {
        Unlock(c);
        CT_INFO("ContactRecvMsg %p (connection=%p) RecvMsg event ignored.", P(c), P(connection));
        return false;
    }
    // Keeps the contact alive through the callback, which runs without the mutex and may delete
    // the contact.
    Ref(c);
    Unlock(c);
    const bool entered = ZelCsCallbackLockEnter(&c->callbackLock);
    if (entered) {
        c->callbacks.msgReceived(c, c->userData, connection, msgBuf, msgBufLen);
        ZelCsCallbackLockLeave(&c->callbackLock);
    }
    Release(c);
    return entered;
}

// Drops the closed connection and decides whether to reconnect now, later or not at all. The new
// attempt is made under the mutex, while the old connection is cancelled after it.
ZelBool ZelCsContactMgrContactConnClosed(ZelCsContactMgrContact *c, ZelCsConnMgrConn *connection)
{
    if (c == nullptr) return false;
    CT_INFO("ContactConnClosed %p (connection=%p).", P(c), P(connection));
    Lock(c);
    if (c->deleted || c->connection != connection) {
        Unlock(c);
        CT_INFO("ContactConnClosed %p (connection=%p) close event ignored.", P(c), P(connection));
        return false;
    }
    // Taken out first, because a new attempt below stores its connection in the same field.
    ZelCsConnMgrConn *taken = ConnStop(c);
    c->connected = false;
    // With a limit, a contact that never connected is not retried here; ContactSendRequest can
    // revive it. For maxReconnects 3, closes at counts 0, 1 and 2 each lead to a retry and the
    // close at 3 does not.
    if (c->reconnect && (!c->limitReconnects || (c->wasConnected && c->reconnectCount < c->maxReconnects))) {
        ++c->reconnectCount;
        const ZelTime elapsed = ZelTimeGetCurrentMonotonicTime() - c->lastConnectTime;
        // Attempts start at least reconnectDelay apart. With a delay of 500 and an attempt begun
        // 200 ago, the timer runs for 300; begun 700 ago, the contact reconnects at once.
        if (elapsed < c->reconnectDelay) {
            CT_INFO("ContactConnClosed %p reconnect delayed.", P(c));
            if (!ReconStart(c, c->reconnectDelay - elapsed))
                CT_ERROR("ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.", P(c));
        } else {
            CT_INFO("ContactConnClosed %p reconnecting.", P(c));
            if (!Reattempt(c)) {
                CT_ERROR("ContactConnClosed %p reconnect failed, will try again.", P(c));
                if (!ReconStart(c, c->reconnectDelay))
                    CT_ERROR("ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.", P(c));
            }
        }
    }
    Unlock(c);
    ConnCancel(c, taken);
    return true;
}

// Registers the request and sends or queues its bytes. After true, the request ends through
// ContactRequestComplete, its time-out or ContactDelete. A timeout below 1 or an empty message is
// refused.
ZelBool ZelCsContactMgrContactSendRequest(ZelCsContactMgrContact *c, ZelUint32 requestNum, ZelInt32 requestType,
                                          void *requestData, ZelTime timeout, const ZelUint8 *msgBuf, ZelUint msgBufLen)
{
    if (c == nullptr || timeout < 1 || msgBuf == nullptr || msgBufLen == 0) return false;
    CT_INFO("ContactSendRequest %p (requestNum=%u, requestType=%d, requestData=%p, timeout=%lld, msgBufLen=%lu).", P(c),
            static_cast<unsigned>(requestNum), static_cast<int>(requestType), requestData, static_cast<long long>(timeout),
            static_cast<unsigned long>(msgBufLen));
    Lock(c);
    if (c->deleted) {
        Unlock(c);
        CT_INFO("ContactSendRequest %p failed, contacted deleted.", P(c));
        return false;
    }
    // Neither connected nor waiting to reconnect. Only a contact with a reconnect limit is revived
    // here; without a limit, retrying should never have stopped, so this state counts as a failed
    // retry mechanism.
    if (c->connection == nullptr && c->reconTimer == nullptr) {
        if (!c->reconnect) {
            Unlock(c);
            CT_INFO("ContactSendRequest %p failed, no connection.", P(c));
            return false;
        }
        if (!c->limitReconnects) {
            Unlock(c);
            CT_ERROR("ContactSendRequest %p failed, retry mechanism failed.", P(c));
            return false;
        }
        CT_INFO("ContactSendRequest %p reconnecting.", P(c));
        // The revived contact starts a new round with the full number of reconnects.
        c->connected = false;
        c->wasConnected = false;
        c->reconnectCount = 0;
        if (!Reattempt(c)) {
            Unlock(c);
            CT_INFO("ContactSendRequest %p failed, connection attempt failed.", P(c));
            return false;
        }
    }
    // Registered before anything is sent, so a request that cannot be tracked is not sent either.
    Transaction *toCancel = nullptr;
    Transaction *t = TransactionStart(c, requestNum, requestType, requestData, timeout, &toCancel);
    if (t == nullptr) {
        Unlock(c);
        if (toCancel != nullptr) TransactionCancel(c, toCancel);
        CT_INFO("ContactSendRequest %p failed, ContactTransactionStart failed.", P(c));
        return false;
    }
    // While the timer is set there is no connection, so the bytes wait for ReconExpired. Otherwise
    // a connection is in place: the one found above or the one Reattempt just made.
    const bool sent = c->reconTimer != nullptr ? QueueCopy(c, msgBuf, msgBufLen)
                                               : ZelCsConnMgrConnSendMsg(c->connection, msgBuf, msgBufLen);
    if (!sent) {
        CT_ERROR("ContactSendRequest %p failed, Send or QueueMsg failed.", P(c));
        const bool end = !t->completed;
        if (end) TransactionComplete(c, t);
        Unlock(c);
        if (end) TransactionCancel(c, t);
        return false;
    }
    Unlock(c);
    return true;
}

// Matches a reply to its pending request and hands back the type and data given to
// ContactSendRequest. An unknown number, a second reply or one after the time-out returns false
// and leaves the outputs untouched.
ZelBool ZelCsContactMgrContactRequestComplete(ZelCsContactMgrContact *c, ZelUint32 requestNum, ZelInt32 *requestType,
                                              void **requestData)
{
    if (c == nullptr) return false;
    CT_INFO("ContactRequestComplete %p (requestNum=%u).", P(c), static_cast<unsigned>(requestNum));
    Lock(c);
    if (c->deleted) {
        Unlock(c);
        CT_INFO("ContactRequestComplete %p (requestNum=%u) ignored, contact deleted.", P(c), static_cast<unsigned>(requestNum));
        return false;
    }
    Transaction *t = ZelCsContactMgrTransactionTableFind(&c->transactions, requestNum);
    if (t == nullptr || t->completed) {
        Unlock(c);
        return false;
    }
    TransactionComplete(c, t);
    // Read before TransactionCancel destroys the transaction. Either output may be NULL.
    if (requestType != nullptr) *requestType = t->requestType;
    if (requestData != nullptr) *requestData = t->requestData;
    Unlock(c);
    TransactionCancel(c, t);
    return true;
}

// Called when a transaction's time runs out. It may race with a reply or a delete, and the checks
// under the mutex let one of them win.
void ZelCsContactMgrContactTransactionTimedOut(ZelCsContactMgrTransaction *t, ZelCsContactMgrContact *c)
{
    CT_DEBUG("Contact %p transaction %u expired.", P(c), static_cast<unsigned>(t->requestNum));
    Lock(c);
    // ContactDelete reports the requests still in the table itself, so reporting here too would
    // tell the owner twice.
    if (c->deleted) {
        CT_INFO("Contact %p being deleted, transaction %u expiration ignored.", P(c), static_cast<unsigned>(t->requestNum));
        Unlock(c);
        return;
    }
    if (t->completed) {
        CT_INFO("Contact %p transaction %u expiration ignored.", P(c), static_cast<unsigned>(t->requestNum));
        Unlock(c);
        return;
    }
    // Out of the table before the owner is told, so a reply that arrives during the callback finds
    // nothing to complete.
    TransactionComplete(c, t);
    // Entered with the mutex still held, so ContactDelete cannot set deleted between the check
    // above and this entry.
    if (ZelCsCallbackLockEnter(&c->callbackLock)) {
        // TransactionCancel gives back the transaction's reference; this one keeps the contact
        // alive until the last step.
        Ref(c);
        Unlock(c);
        c->callbacks.requestTimeout(c, c->userData, t->requestNum, t->requestType, t->requestData);
        ZelCsCallbackLockLeave(&c->callbackLock);
        TransactionCancel(c, t);
        Release(c);
    } else {
        CT_ERROR("Contact %p transaction %u expired guard failed, skipping callback.", P(c), static_cast<unsigned>(t->requestNum));
        Unlock(c);
        TransactionCancel(c, t);
    }
}

// Ends the contact's work but does not free it. The caller must hold a reference throughout,
// because the references of timer, connection and requests are released on the way. A second call
// returns false.
ZelBool ZelCsContactMgrContactDelete(ZelCsContactMgrContact *c)
{
    if (c == nullptr) return false;
    CT_INFO("ContactDelete %p.", P(c));
    Lock(c);
    if (c->deleted) {
        Unlock(c);
        return false;
    }
    // Set first, under the mutex: ConnectTo, UseConn and SendRequest refuse from now on, so no new
    // connection or request can appear behind the cleanup below.
    c->deleted = true;
    ZelCsTimer *timer = ReconStop(c);
    ZelCsConnMgrConn *conn = ConnStop(c);
    DropQueue(c);
    Unlock(c);
    ReconCancel(c, timer);
    ConnCancel(c, conn);
    // Every pending request is reported here, on the deleting thread.
    while (true) {
        Lock(c);
        Transaction *t = ZelCsContactMgrTransactionTableGetFirst(&c->transactions);
        if (t == nullptr) {
            Unlock(c);
            break;
        }
        if (t->completed) {
            Unlock(c);
            continue;
        }
        TransactionComplete(c, t);
        // Copied because the transaction is destroyed before the owner is called. With three
        // requests pending, the loop makes three callbacks, one per pass, and the mutex is free
        // during each.
        const ZelUint32 num = t->requestNum;
        const ZelInt32 type = t->requestType;
        void *data = t->requestData;
        Ref(c);
        Unlock(c);
        TransactionCancel(c, t);
        c->callbacks.requestTimeout(c, c->userData, num, type, data);
        Release(c);
    }
    // Turns away a message that passed the deleted check in ContactRecvMsg before the flag was set
    // but has not yet entered the lock.
    ZelCsCallbackLockClose(&c->callbackLock);
    return true;
}

// True from the start of an attempt, so it can hold while ContactIsConnected is still false. Like
// the queries below, it is a snapshot that may be outdated on return.
ZelBool ZelCsContactMgrContactHasConnection(ZelCsContactMgrContact *c)
{
    if (c == nullptr) return false;
    Lock(c);
    const bool has = c->connection != nullptr;
    Unlock(c);
    return has;
}

ZelBool ZelCsContactMgrContactIsConnected(ZelCsContactMgrContact *c)
{
    if (c == nullptr) return false;
    Lock(c);
    const bool connected = c->connected;
    Unlock(c);
    return connected;
}

// While this is true, requests are queued rather than sent.
ZelBool ZelCsContactMgrContactReconnectPending(ZelCsContactMgrContact *c)
{
    if (c == nullptr) return false;
    Lock(c);
    const bool pending = c->reconTimer != nullptr;
    Unlock(c);
    return pending;
}

// Counts retries since ContactConnectTo or the last revival by ContactSendRequest. A delayed retry
// counts when it is planned, and a successful connection does not reset the number.
ZelUint32 ZelCsContactMgrContactGetReconnectCount(ZelCsContactMgrContact *c)
{
    if (c == nullptr) return 0;
    Lock(c);
    const ZelUint32 n = c->reconnectCount;
    Unlock(c);
    return n;
}

} // extern "C"
