// Connections and listeners of the connection manager: the connect phase under its abort timer,
// whole messages through the packet-stream framer, the auto-close of unclaimed connections, and
// the user's callbacks inside the callback lock. Timers and transport objects taken out under the
// mutex are cancelled after it is released, because cancelling waits for their callbacks.
#include "ConferenceServer/ConnMgr/ZelCsConnMgrConn.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "ConferenceServer/ConnMgr/ZelCsConnMgr.h"
#include "ConferenceServer/Tls/ZelCsTlsCert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelSocketAddress.h"

namespace {

constexpr const char *kFile = "ConferenceServer/ConnMgr/ZelCsConnMgrConn";
// First-try buffer size for address text in ZelCsConnMgrConnGetLocalAddressStr. It includes the
// terminator, so up to 127 characters fit without an allocation.
constexpr ZelSizeT kAddressText = 128;

#define CONN_LOG(level, ...) ZEL_LOG(level, ZelCsConnMgrGetLogCategory(), kFile, __VA_ARGS__)
#define CONN_INFO(...) CONN_LOG(ZEL_LOGLEVEL_INFO, __VA_ARGS__)
#define CONN_ERROR(...) CONN_LOG(ZEL_LOGLEVEL_ERROR, __VA_ARGS__)
#define CONN_WARNING(...) CONN_LOG(ZEL_LOGLEVEL_WARNING, __VA_ARGS__)

// What Close takes out of the connection under the mutex, released by Stop after it.
struct Taken {
    ZelCsTimer *abortTimer = nullptr;
    ZelCsTimer *autoCloseTimer = nullptr;
    ZelTransportConnection *transConn = nullptr;
    // Taken along even when the connection does not own it, because DestroyConnection is called
    // through the socket's plug-in.
    ZelTransportSocket *socket = nullptr;
    // Doubles as the ownership mark for the socket. Only Establish sets it on a connection, so it
    // stays null for an accepted one and StopTaken then leaves the socket alone.
    ZelTransport *transport = nullptr;
};

void Lock(ZelCsConnMgrConn *c) { ZelMutexLock(&c->mutex); }
void Unlock(ZelCsConnMgrConn *c) { ZelMutexUnlock(&c->mutex); }

// Takes the timer out of its field unless the caller runs inside that timer's own callback.
ZelCsTimer *TakeTimer(ZelCsTimer **field)
{
    ZelCsTimer *t = *field;
    // Cancelling waits for the timer's callback, so doing it from inside that callback would wait
    // for itself. A null result means there is nothing for the caller to cancel. Once a timer has
    // been taken, the caller owns both the record and the connection reference that goes with it.
    if (t == nullptr || ZelTimerIsInTimerCallback(&t->timer)) return nullptr;
    *field = nullptr;
    return t;
}

// Ends a timer obtained from TakeTimer; null is accepted, so callers pass the result on untested.
// Call it without the mutex: an expiry that has already begun needs the mutex to find out that it
// lost, and ZelTimerStop waits for that expiry.
void CancelTimer(ZelCsConnMgrConn *c, ZelCsTimer *timer)
{
    if (timer == nullptr) return;
    CONN_INFO("CancelTimer %p on %p.", static_cast<void *>(timer), static_cast<void *>(c));
    ZelTimerStop(&timer->timer);
    ZelCsTimerDestroy(timer);
    // Gives back the reference StartTimer took. The caller must hold another one if it touches the
    // connection afterwards.
    ZelCsConnMgrConnDestroy(c);
}

ZelCsTimer *TakeAbortTimer(ZelCsConnMgrConn *c)
{
    CONN_INFO("AbortTimerStop %p.", static_cast<void *>(c));
    return TakeTimer(&c->abortTimer);
}

ZelCsTimer *TakeAutoCloseTimer(ZelCsConnMgrConn *c)
{
    CONN_INFO("AutoCloseStop %p.", static_cast<void *>(c));
    return TakeTimer(&c->autoCloseTimer);
}

// Mutex held. False when the connection was closed or deleted already (nothing taken).
bool CloseLocked(ZelCsConnMgrConn *c, ZelCsConnMgrConnState finalState, Taken *taken)
{
    CONN_INFO("ConnClose %p.", static_cast<void *>(c));
    // Lets one closer through. Whoever gets true must run StopTaken after unlocking. A later
    // close, from the transport, a timer or Delete, gets false and does not tear down or report
    // again.
    if (c->state == ZELCSCONNMGRCONN_State_Closing || c->state == ZELCSCONNMGRCONN_State_Deleted) return false;
    // Both timers are taken before the state changes, so an expiry waiting for the mutex finds its
    // field empty and leaves the record to the closer.
    taken->abortTimer = TakeAbortTimer(c);
    taken->autoCloseTimer = TakeAutoCloseTimer(c);
    taken->transConn = c->transConn;
    taken->socket = c->socket;
    taken->transport = c->transport;
    // The fields are cleared so that senders and address queries that get the mutex next no longer
    // reach transport objects about to be destroyed.
    c->transConn = nullptr;
    c->socket = nullptr;
    c->transport = nullptr;
    c->state = finalState;
    return true;
}

// Mutex released.
void StopTaken(ZelCsConnMgrConn *c, const Taken &t)
{
    CONN_INFO("ConnStop %p (abortTimer=%p, autoCloseTimer=%p, tansConn=%p, socket=%p, transport=%p).",
              static_cast<void *>(c), static_cast<void *>(t.abortTimer), static_cast<void *>(t.autoCloseTimer),
              static_cast<void *>(t.transConn), static_cast<void *>(t.socket), static_cast<void *>(t.transport));
    // Up to three references are dropped here: one for each timer and one for the transport
    // connection. The caller therefore needs a reference of its own across this call.
    CancelTimer(c, t.abortTimer);
    CancelTimer(c, t.autoCloseTimer);
    // The transport connection goes before its socket, since it is destroyed through that socket.
    // The reference released after it is the one taken in Establish or Accepted on the transport's
    // behalf.
    if (t.transConn != nullptr && t.socket != nullptr) {
        t.socket->plugIn->DestroyConnection(t.socket, t.transConn);
        ZelCsConnMgrConnDestroy(c);
    }
    // Only a socket created by Establish is stopped and destroyed here. An accepted connection has
    // no transport recorded, so the socket passed to Accepted keeps running.
    if (t.transport != nullptr && t.socket != nullptr) {
        t.socket->plugIn->Stop(t.socket);
        t.transport->plugIn->DestroySocket(t.transport, t.socket);
    }
}

// The user's callbacks, inside the callback lock (skipped once it is closing).
void CallClosed(ZelCsConnMgrConn *c)
{
    // Enter fails once Delete has begun closing the lock, which is what keeps the user from being
    // called after Delete. Call without the mutex, so that the user may call back into the
    // connection, and with a reference held, because the callback may give up the user's own.
    if (!ZelCsCallbackLockEnter(&c->callbackLock)) return;
    c->callbacks.connClosed(c, c->userData);
    ZelCsCallbackLockLeave(&c->callbackLock);
}

void CallEstablished(ZelCsConnMgrConn *c)
{
    if (!ZelCsCallbackLockEnter(&c->callbackLock)) return;
    c->callbacks.connEstablished(c, c->userData);
    ZelCsCallbackLockLeave(&c->callbackLock);
}

void CallMessage(ZelCsConnMgrConn *c, const ZelUint8 *bytes, ZelUint length)
{
    if (!ZelCsCallbackLockEnter(&c->callbackLock)) return;
    c->callbacks.msgReceived(c, c->userData, bytes, length);
    ZelCsCallbackLockLeave(&c->callbackLock);
}

// Declared ahead because the start helpers name these callbacks, while their bodies build on
// TimerExpired further down.
ZelBool AbortExpired(ZelTimer *timer, void *data);
ZelBool AutoCloseExpired(ZelTimer *timer, void *data);

// Mutex held.
bool StartTimer(ZelCsConnMgrConn *c, ZelCsTimer **field, ZelTime time, ZelTimerCallback callback, const char *running,
                const char *createFailed)
{
    // One timer per field: a running timer is left untouched and the start is refused. Both texts
    // are log formats and must contain exactly one %p, for the connection.
    if (*field != nullptr) {
        CONN_ERROR(running, static_cast<void *>(c));
        return false;
    }
    ZelCsTimer *t = ZelCsTimerCreate(callback, c, c->timerMgr, c->allocator);
    if (t == nullptr) {
        CONN_ERROR(createFailed, static_cast<void *>(c));
        return false;
    }
    // The timer's reference, taken before the timer can fire. It is released in one of three
    // places: CancelTimer, the end of TimerExpired, or the failure branch below.
    ZelCsConnMgrConnAddRef(c);
    *field = t;
    // On failure the field, the record and the reference are all undone, so the caller sees the
    // connection as it was before the call.
    if (!ZelTimerStart(&t->timer, time)) {
        *field = nullptr;
        ZelCsTimerDestroy(t);
        ZelCsConnMgrConnDestroy(c);
        CONN_ERROR(createFailed, static_cast<void *>(c));
        return false;
    }
    return true;
}

// Has no test for a zero time, unlike StartAutoClose; Establish calls it only when connAbortTime
// is above 0.
bool StartAbortTimer(ZelCsConnMgrConn *c, ZelTime time)
{
    return StartTimer(c, &c->abortTimer, time, AbortExpired, "AbortTimerStart %p failed, timer already running.",
                      "AbortTimerStart %p failed, Timer create failed.");
}

bool StartAutoClose(ZelCsConnMgrConn *c, ZelTime time)
{
    // Zero or less means that no auto-close is wanted, which counts as success.
    if (time <= 0) return true;
    return StartTimer(c, &c->autoCloseTimer, time, AutoCloseExpired, "AutoCloseStart %p failed, timer already running.",
                      "AutoCloseStart %p failed, Timer create failed.");
}

// Abort and auto-close expiries share their shape: only the state they close differs.
void TimerExpired(ZelTimer *timer, ZelCsConnMgrConn *c, ZelCsTimer **field, ZelCsConnMgrConnState closes,
                  const char *entry, const char *ignored)
{
    CONN_INFO(entry, static_cast<void *>(c));
    // The cast relies on the ZelTimer being the first member of ZelCsTimer, so both have the same
    // address.
    auto *record = reinterpret_cast<ZelCsTimer *>(timer);
    Lock(c);
    // Settles the race with a canceller. Suppose Established takes the abort timer while this
    // expiry waits for the mutex: the field is then null, and the expiry must free neither the
    // record nor the reference, because CancelTimer does both once this callback has returned.
    if (*field != record) {
        Unlock(c);
        CONN_INFO(ignored, static_cast<void *>(c));
        return;
    }
    *field = nullptr;
    Taken taken;
    // The state test keeps each timer to its own phase: abort closes only a Connecting connection,
    // auto-close only an Open one. The field was cleared just before, so CloseLocked takes at most
    // the other timer and never the one now firing.
    const bool closed = c->state == closes && CloseLocked(c, ZELCSCONNMGRCONN_State_Closing, &taken);
    Unlock(c);
    if (closed) {
        StopTaken(c, taken);
        CallClosed(c);
    }
    // Having cleared the field itself, the expiry owns the record and the reference. The reference
    // goes last because it kept the connection alive through StopTaken and CallClosed.
    ZelCsTimerDestroy(record);
    ZelCsConnMgrConnDestroy(c);
}

ZelBool AbortExpired(ZelTimer *timer, void *data)
{
    auto *c = static_cast<ZelCsConnMgrConn *>(data);
    TimerExpired(timer, c, &c->abortTimer, ZELCSCONNMGRCONN_State_Connecting, "ConnAbortExpired %p.",
                 "ConnAbortExpired %p timeout ignored.");
    return true;
}

ZelBool AutoCloseExpired(ZelTimer *timer, void *data)
{
    auto *c = static_cast<ZelCsConnMgrConn *>(data);
    TimerExpired(timer, c, &c->autoCloseTimer, ZELCSCONNMGRCONN_State_Open, "AutoCloseExpired %p.",
                 "AutoCloseExpired %p timeout ignored.");
    return true;
}

// The framer's deliveries, with the connection's mutex held.
void FramerRecv(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete, const ZelSocketPacketInfo *,
                void *callbackData)
{
    auto *c = static_cast<ZelCsConnMgrConn *>(callbackData);
    if (!complete || length == 0) {
        CONN_WARNING("FramerRecv %p provided incomplete or zero length message.", static_cast<void *>(c));
        return;
    }
    // One chunk of received bytes can hold several messages. If the callback for the first closes
    // or deletes the connection, the rest of that chunk is dropped here.
    if (c->state == ZELCSCONNMGRCONN_State_Closing || c->state == ZELCSCONNMGRCONN_State_Deleted) return;
    CONN_INFO("FramerRecv %p complete message received (len=%lu).", static_cast<void *>(c),
              static_cast<unsigned long>(length));
    // The user runs without the mutex, and it is taken again because ConnRecvMsg expects to hold
    // it when the framer returns. The mutex is recursive and this gives up one level only, so
    // ConnRecvMsg must be entered without holding it. Meanwhile framerBusy keeps others out of the
    // framer.
    Unlock(c);
    CallMessage(c, data, length);
    Lock(c);
}

// The framer's output, called from ConnSendMsg with the mutex held and transConn already checked.
// The pieces go out in a single SendMsg, so one frame is handed over as a unit.
ZelBool FramerWrite(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *sendData)
{
    auto *c = static_cast<ZelCsConnMgrConn *>(sendData);
    iovec pieces[4];
    // Rejects what the fixed array cannot hold; the failure travels back through the framer as the
    // result of ConnSendMsg.
    if (count > 4) return false;
    for (ZelUint i = 0; i < count; ++i) {
        // The const is cast away only because iov_base is declared non-const.
        pieces[i].iov_base = const_cast<void *>(buffers[i].data);
        pieces[i].iov_len = buffers[i].length;
    }
    return c->transConn->plugIn->SendMsg(c->transConn, pieces, count);
}

void WipeCopy(ZelTransportAddress *a) { ZelTransportAddressDestruct(a); }

} // namespace

extern "C" {

ZelCsConnMgrConn *ZelCsConnMgrConnCreate(ZelUint64 id, ZelTimerManager *timerMgr, ZelBool isSecure, ZelBool useFramer,
                                         ZelCsConnMgr *owner, void *userData, const ZelCsConnMgrConnCallbacks *callbacks,
                                         ZelAllocator *allocator)
{
    // All three callbacks are checked once here, so the Call helpers invoke them without a null
    // test. The owner and userData may be null.
    if (timerMgr == nullptr || callbacks == nullptr || callbacks->connEstablished == nullptr ||
        callbacks->connClosed == nullptr || callbacks->msgReceived == nullptr || allocator == nullptr)
        return nullptr;
    auto *c = static_cast<ZelCsConnMgrConn *>(ZelAllocatorAllocate(allocator, sizeof(ZelCsConnMgrConn)));
    if (c == nullptr) {
        CONN_ERROR("ConnMgrConnCreate failed: could not allocate connection.");
        return nullptr;
    }
    // Zeroing gives null timers, socket, transport and connection and a clear framerBusy, which
    // the rest of the code reads as "nothing attached".
    std::memset(static_cast<void *>(c), 0, sizeof(*c));
    // Recursive, so a call that comes back into these functions on the thread already holding the
    // mutex does not deadlock on it.
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        CONN_ERROR("ConnMgrConnCreate failed: could not construct mutex.");
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return nullptr;
    }
    if (ZelCsCallbackLockConstruct(&c->callbackLock, true, allocator) == nullptr) {
        CONN_ERROR("ConnMgrConnCreate failed: could not construct callback guard.");
        ZelMutexDestruct(&c->mutex);
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return nullptr;
    }
    // The framer exists only when useFramer is set, and Destroy tests the same flag, so the flag
    // must not change after creation. Each failure step undoes the earlier ones in reverse order.
    if (useFramer) {
        if (ZelPacketStreamFramerConstruct(&c->framer, true, allocator) == nullptr) {
            CONN_ERROR("ConnMgrConnCreate failed: could not construct framer.");
            ZelCsCallbackLockDestruct(&c->callbackLock);
            ZelMutexDestruct(&c->mutex);
            ZelAllocatorDeallocate(allocator, c, sizeof(*c));
            return nullptr;
        }
        ZelPacketStreamFramerSetMaxPacket(&c->framer, ZEL_CSCONNMGRCONN_DEFAULT_MAX_MESSAGE);
    }
    c->id = id;
    c->timerMgr = timerMgr;
    c->owner = owner;
    c->allocator = allocator;
    c->isSecure = isSecure;
    c->useFramer = useFramer;
    // The table is copied, so the caller's structure need not outlive this call. The timer
    // manager, owner and allocator are kept as plain pointers and must outlive the connection.
    c->callbacks = *callbacks;
    c->state = ZELCSCONNMGRCONN_State_Idle;
    c->refCount = 1;
    c->userData = userData;
    CONN_INFO("Connection %p created (id=%llu, timerMgr=%p, isSecure=%d, owner=%p)", static_cast<void *>(c),
              static_cast<unsigned long long>(id), static_cast<void *>(timerMgr), isSecure ? 1 : 0,
              static_cast<void *>(owner));
    return c;
}

ZelCsConnMgrConn *ZelCsConnMgrConnAddRef(ZelCsConnMgrConn *connection)
{
    // Relaxed ordering is enough, because whoever adds a reference already holds one or has the
    // connection kept alive by someone who does.
    if (connection != nullptr) __atomic_add_fetch(&connection->refCount, 1, __ATOMIC_RELAXED);
    return connection;
}

ZelBool ZelCsConnMgrConnDestroy(ZelCsConnMgrConn *c)
{
    if (c == nullptr) return false;
    // Acquire-release ordering makes the writes of every earlier releaser visible to the thread
    // that frees the record.
    if (__atomic_sub_fetch(&c->refCount, 1, __ATOMIC_ACQ_REL) != 0) return false;
    CONN_INFO("Connection %p (id=%llu) destroyed", static_cast<void *>(c), static_cast<unsigned long long>(c->id));
    // Only logged; the record is freed all the same. The expected order is Delete first, then the
    // last release. Running timers and an attached transport connection hold references
    // themselves, so the count does not reach zero while one of them is still attached.
    if (c->state != ZELCSCONNMGRCONN_State_Deleted)
        CONN_ERROR("ConnMgr Connection that has not been deleted is being destroyed.");
    if (c->useFramer) ZelPacketStreamFramerDestruct(&c->framer);
    ZelCsCallbackLockDestruct(&c->callbackLock);
    ZelMutexDestruct(&c->mutex);
    ZelAllocatorDeallocate(c->allocator, c, sizeof(*c));
    return true;
}

void ZelCsConnMgrConnSetMaxMessage(ZelCsConnMgrConn *c, ZelUint maxMessage)
{
    // Without a framer there is no length limit to set, so the call does nothing. A maxMessage of
    // 0 selects the default of 1024 * 1024 = 1048576 bytes.
    if (c == nullptr || !c->useFramer) return;
    Lock(c);
    ZelPacketStreamFramerSetMaxPacket(&c->framer, maxMessage == 0 ? ZEL_CSCONNMGRCONN_DEFAULT_MAX_MESSAGE : maxMessage);
    Unlock(c);
}

// Opens an outgoing connection from the Idle state and holds the mutex until the outcome is
// stored, so transport events on other threads wait for it. True with *established false means
// still connecting, with ConnEstablished to follow. True with *established true means already
// open, and connEstablished is not called. On false no user callback runs either; the return value
// is the only report.
ZelBool ZelCsConnMgrConnEstablish(ZelCsConnMgrConn *c, ZelTransport *transport, ZelTransportReceiver *receiver,
                                  const ZelString *address, ZelTime connAbortTime, ZelTime autoCloseTime,
                                  const ZelString *caList, const ZelString *certificate, const ZelString *privateKey,
                                  const ZelString *privateKeyPassword, ZelBool tls12Only, ZelInt32 precedence,
                                  ZelBool *established)
{
    if (c == nullptr || transport == nullptr || receiver == nullptr || address == nullptr || established == nullptr)
        return false;
    *established = false;
    CONN_INFO("Connection %p establishing to %s (connAbortTime=%lld, autoCloseTime=%lld)", static_cast<void *>(c),
              ZelStringCStr(address), static_cast<long long>(connAbortTime), static_cast<long long>(autoCloseTime));
    Lock(c);
    if (c->state != ZELCSCONNMGRCONN_State_Idle) {
        Unlock(c);
        CONN_ERROR("Connection %p already active, can not establish a connection.", static_cast<void *>(c));
        return false;
    }
    ZelTransportAddress remote;
    bool remoteOk;
    // A transport with its own address parser gets the text as it is. Otherwise the text is parsed
    // as a socket address and placed into a default address of that transport.
    if (transport->plugIn->ConstructAddressFromString != nullptr) {
        remoteOk = ZelTransportAddressConstructFromString(&remote, transport, ZelStringCStr(address),
                                                          ZelStringLength(address)) != nullptr;
    } else {
        remoteOk = ZelTransportAddressConstruct(&remote, transport) != nullptr;
        ZelSocketAddress sa;
        if (remoteOk && ZelSocketAddressConstructFromStringLen(&sa, ZelStringCStr(address), ZelStringLength(address)) != nullptr) {
            ZelTransportAddressSetAddress(&remote, &sa);
        } else if (remoteOk) {
            // Destructed here so that remoteOk being false means there is nothing left to release.
            ZelTransportAddressDestruct(&remote);
            remoteOk = false;
        }
    }
    if (!remoteOk) {
        Unlock(c);
        CONN_ERROR("ConnEstablish %p failed, could not create transport address.", static_cast<void *>(c));
        return false;
    }
    // The local address is the transport's default one; for a secure connection it also carries
    // the TLS settings to CreateSocket.
    ZelTransportAddress local;
    if (ZelTransportAddressConstruct(&local, transport) == nullptr) {
        ZelTransportAddressDestruct(&remote);
        Unlock(c);
        CONN_ERROR("ConnEstablish %p failed, could not construct default transport address.", static_cast<void *>(c));
        return false;
    }
    if (c->isSecure) {
        // The peer's chain is always verified (against the CA list, else the system's trust
        // store), and so is its name against the host the address names.
        if (!ZelCsTlsTransportAddressSetTlsInfo(&local, certificate, privateKey, privateKeyPassword, caList, nullptr, false,
                                                caList != nullptr)) {
            ZelTransportAddressDestruct(&local);
            ZelTransportAddressDestruct(&remote);
            Unlock(c);
            CONN_ERROR("ConnEstablish %p failed, could not add security information.", static_cast<void *>(c));
            return false;
        }
        ZelCsTlsTransportAddressSetTlsFlag(&local);
        ZelCsTlsTransportAddressSetTls12Only(&local, tls12Only);
    }
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    c->socket = transport->plugIn->CreateSocket(transport, &local, &status);
    // Destructed before the result is tested, so from here on the failure paths have only the
    // remote address to release.
    WipeCopy(&local);
    if (c->socket == nullptr) {
        ZelTransportAddressDestruct(&remote);
        Unlock(c);
        CONN_ERROR("ConnEstablish %p failed, could not create transport socket (statusCode=%d).", static_cast<void *>(c),
                   static_cast<int>(status));
        return false;
    }
    // A precedence of -1 means none was asked for. Failing to set one is worth a warning only, and
    // connecting goes on.
    if (precedence != -1 &&
        (c->socket->plugIn->SetPrecedence == nullptr || !c->socket->plugIn->SetPrecedence(c->socket, precedence)))
        CONN_WARNING("ConnEstablish %p: could not set precedence", static_cast<void *>(c));
    if (!ZelTransportSocketStart(c->socket, receiver, &status)) {
        ZelTransportAddressDestruct(&remote);
        // The socket never started, so it is destroyed without a Stop. The state is still Idle
        // after this and the earlier failures, so Establish may be tried again.
        transport->plugIn->DestroySocket(transport, c->socket);
        c->socket = nullptr;
        Unlock(c);
        CONN_ERROR("ConnEstablish %p failed, could not create transport socket (statusCode=%d).", static_cast<void *>(c),
                   static_cast<int>(status));
        return false;
    }
    // From here on the connection owns the socket, and StopTaken will stop and destroy it.
    c->transport = transport;
    // Started before the connect attempt so that it covers the whole of it. On failure the socket
    // and transport are cleared by hand rather than through CloseLocked, which leaves the state
    // Idle.
    if (connAbortTime > 0 && !StartAbortTimer(c, connAbortTime)) {
        ZelTransportAddressDestruct(&remote);
        c->socket->plugIn->Stop(c->socket);
        transport->plugIn->DestroySocket(transport, c->socket);
        c->socket = nullptr;
        c->transport = nullptr;
        Unlock(c);
        CONN_ERROR("ConnEstablish %p failed, could not start abort timer.", static_cast<void *>(c));
        return false;
    }
    ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
    // The transport's reference is taken before the connection can report anything.
    ZelCsConnMgrConnAddRef(c);
    c->transConn = c->socket->plugIn->CreateConnection(c->socket, &remote, c, &completed, &status);
    ZelTransportAddressDestruct(&remote);
    // StopTaken releases the transport's reference only together with a transConn, so it is given
    // back here directly. Unlike the failures above, this one goes through CloseLocked and leaves
    // the connection in Closing, so it cannot be established again.
    if (c->transConn == nullptr) {
        ZelCsConnMgrConnDestroy(c);
        Taken taken;
        CloseLocked(c, ZELCSCONNMGRCONN_State_Closing, &taken);
        Unlock(c);
        StopTaken(c, taken);
        CONN_ERROR("ConnEstablish %p failed, could not create transport connection (statusCode=%d).",
                   static_cast<void *>(c), static_cast<int>(status));
        return false;
    }
    if (completed == ZEL_TRANSPORT_COMPLETED_Pending) {
        // Kept for ConnEstablished, which starts the auto-close timer once the transport reports
        // success.
        c->autoCloseTime = autoCloseTime;
        c->state = ZELCSCONNMGRCONN_State_Connecting;
        CONN_INFO("ConnEstablish %p in progress.", static_cast<void *>(c));
        Unlock(c);
        return true;
    }
    if (c->transConn->plugIn->SetFlag != nullptr) c->transConn->plugIn->SetFlag(c->transConn, true);
    // Here a missing auto-close timer fails the whole call, whereas Accepted and ConnEstablished
    // log it and keep the connection. CloseLocked also takes the abort timer, so StopTaken cleans
    // up everything.
    if (!StartAutoClose(c, autoCloseTime)) {
        Taken taken;
        CloseLocked(c, ZELCSCONNMGRCONN_State_Closing, &taken);
        Unlock(c);
        StopTaken(c, taken);
        CONN_ERROR("ConnEstablish %p failed, could not start autoclose timer.", static_cast<void *>(c));
        return false;
    }
    // Taken under the mutex but cancelled after the unlock. An abort expiry already waiting for
    // the mutex then finds its field empty and leaves the open connection alone.
    ZelCsTimer *abort = TakeAbortTimer(c);
    c->state = ZELCSCONNMGRCONN_State_Open;
    *established = true;
    Unlock(c);
    CancelTimer(c, abort);
    CONN_INFO("ConnEstablish %p established complete connection.", static_cast<void *>(c));
    return true;
}

// Attaches a transport connection that already exists, so the state goes from Idle straight to
// Open with no abort timer and no connEstablished callback. On false nothing was stored and
// transConn remains the caller's.
ZelBool ZelCsConnMgrConnAccepted(ZelCsConnMgrConn *c, ZelTransportConnection *transConn, ZelTransportSocket *socket,
                                 ZelTime autoCloseTime)
{
    if (c == nullptr || transConn == nullptr) return false;
    CONN_INFO("ConnAccepted %p (socket=%p, autoCloseTime=%lld).", static_cast<void *>(c), static_cast<void *>(socket),
              static_cast<long long>(autoCloseTime));
    Lock(c);
    if (c->state != ZELCSCONNMGRCONN_State_Idle) {
        Unlock(c);
        CONN_ERROR("ConnAccepted %p already active, can not accept a connection.", static_cast<void *>(c));
        return false;
    }
    // The transport field is deliberately not set: the socket is used to destroy the connection
    // later, but is not stopped or destroyed with it.
    c->socket = socket;
    c->transConn = transConn;
    // The transport connection's reference, released by StopTaken.
    ZelCsConnMgrConnAddRef(c);
    c->state = ZELCSCONNMGRCONN_State_Open;
    if (!StartAutoClose(c, autoCloseTime)) CONN_ERROR("ConnAccepted %p could not start autoclose timer.", static_cast<void *>(c));
    Unlock(c);
    return true;
}

// Moves a pending connect from Connecting to Open. A report that arrives after closing is refused
// quietly, while one in Idle or Open is logged as an error.
ZelBool ZelCsConnMgrConnEstablished(ZelCsConnMgrConn *c)
{
    if (c == nullptr) return false;
    CONN_INFO("ConnEstablished %p.", static_cast<void *>(c));
    Lock(c);
    if (c->state == ZELCSCONNMGRCONN_State_Closing || c->state == ZELCSCONNMGRCONN_State_Deleted) {
        Unlock(c);
        CONN_INFO("ConnEstablished %p not accepted - connection already closed.", static_cast<void *>(c));
        return false;
    }
    if (c->state != ZELCSCONNMGRCONN_State_Connecting) {
        Unlock(c);
        CONN_ERROR("ConnEstablished %p failed, unexpected state.", static_cast<void *>(c));
        return false;
    }
    if (c->transConn->plugIn->SetFlag != nullptr) c->transConn->plugIn->SetFlag(c->transConn, true);
    if (!StartAutoClose(c, c->autoCloseTime))
        CONN_ERROR("ConnEstablished %p could not start autoclose timer.", static_cast<void *>(c));
    ZelCsTimer *abort = TakeAbortTimer(c);
    c->state = ZELCSCONNMGRCONN_State_Open;
    // Keeps the connection alive after the unlock, since CancelTimer drops the timer's reference
    // and the user may delete and release the connection inside the callback.
    ZelCsConnMgrConnAddRef(c);
    Unlock(c);
    CancelTimer(c, abort);
    CallEstablished(c);
    ZelCsConnMgrConnDestroy(c);
    return true;
}

// The reason is only logged and does not reach the user. False means the connection was already
// closing or deleted, in which case connClosed is not called from here.
ZelBool ZelCsConnMgrConnClosed(ZelCsConnMgrConn *c, ZelInt32 reason)
{
    if (c == nullptr) return false;
    CONN_INFO("ConnClosed %p (reason %d).", static_cast<void *>(c), static_cast<int>(reason));
    Lock(c);
    Taken taken;
    const bool closed = CloseLocked(c, ZELCSCONNMGRCONN_State_Closing, &taken);
    // Taken before the unlock because StopTaken gives up the timers' and the transport's
    // references, which may be the last ones, and CallClosed still needs the connection.
    if (closed) ZelCsConnMgrConnAddRef(c);
    Unlock(c);
    if (!closed) return false;
    StopTaken(c, taken);
    CallClosed(c);
    ZelCsConnMgrConnDestroy(c);
    return true;
}

ZelBool ZelCsConnMgrConnRecvMsg(ZelCsConnMgrConn *c, const ZelUint8 *data, ZelUint length)
{
    if (c == nullptr || (data == nullptr && length != 0)) return false;
    CONN_INFO("ConnRecvMsg %p (msgBufLen=%lu).", static_cast<void *>(c), static_cast<unsigned long>(length));
    Lock(c);
    // Bytes are accepted while still Connecting too, so data that overtakes the established report
    // is not refused.
    if (c->state != ZELCSCONNMGRCONN_State_Connecting && c->state != ZELCSCONNMGRCONN_State_Open) {
        Unlock(c);
        CONN_ERROR("ConnRecvMsg %p not open or connecting, can not receive messages.", static_cast<void *>(c));
        return false;
    }
    // FramerRecv releases the mutex around the user's callback, so a second thread, or the
    // callback itself, can get this far while the framer is halfway through its input. The flag
    // turns such a call away.
    if (c->framerBusy) {
        Unlock(c);
        CONN_ERROR("ConnRecvMsg %p failed, framer already in use.", static_cast<void *>(c));
        return false;
    }
    // Covers a callback that deletes the connection and drops the user's reference while this
    // function is still using it.
    ZelCsConnMgrConnAddRef(c);
    ZelBool result = true;
    if (c->useFramer) {
        c->framerBusy = true;
        // Runs FramerRecv for the messages completed by these bytes, possibly more than once. Two
        // whole messages in one chunk, say of 10 and 20 bytes, give two callbacks, with the mutex
        // released around each. A false result does not close the connection here; that is up to
        // the caller.
        result = c->framer.baseFramer.dataReceived(&c->framer.baseFramer, &c->framer, data, length, true, FramerRecv, c);
        if (!result)
            CONN_ERROR("ConnRecvMsg %p StreamFramer error, data probably invalid or corrupted.", static_cast<void *>(c));
        c->framerBusy = false;
        Unlock(c);
    } else {
        CONN_INFO("ConnRecvMsg %p message received (len=%lu).", static_cast<void *>(c), static_cast<unsigned long>(length));
        // Without a framer the bytes of one call are passed on as one message, and the result is
        // true whatever the callback does.
        Unlock(c);
        CallMessage(c, data, length);
    }
    ZelCsConnMgrConnDestroy(c);
    return result;
}

ZelBool ZelCsConnMgrConnSendMsg(ZelCsConnMgrConn *c, const ZelUint8 *msgBuf, ZelUint msgBufLen)
{
    if (c == nullptr || msgBuf == nullptr) return false;
    CONN_INFO("ConnSendMsg %p (msgBufLen=%lu).", static_cast<void *>(c), static_cast<unsigned long>(msgBufLen));
    Lock(c);
    ZelBool result = false;
    // Sending is allowed while Connecting as well, provided a transport connection is attached.
    // The mutex is held for the whole send, so frames from different threads do not mix.
    if ((c->state == ZELCSCONNMGRCONN_State_Connecting || c->state == ZELCSCONNMGRCONN_State_Open) && c->transConn != nullptr) {
        if (c->useFramer) {
            const ZelGatherBuffer piece = {msgBuf, msgBufLen};
            result = c->framer.baseFramer.sendData(&c->framer.baseFramer, &c->framer, &piece, 1, true, FramerWrite, c);
        } else {
            result = c->transConn->plugIn->Send(c->transConn, msgBuf, msgBufLen);
        }
    }
    Unlock(c);
    return result;
}

// Shuts the connection down for good without calling connClosed. The caller's reference is not
// released, so ConnDestroy must still follow.
ZelBool ZelCsConnMgrConnDelete(ZelCsConnMgrConn *c)
{
    if (c == nullptr) return false;
    CONN_INFO("ConnDelete %p.", static_cast<void *>(c));
    Lock(c);
    if (c->state == ZELCSCONNMGRCONN_State_Deleted) {
        Unlock(c);
        return false;
    }
    Taken taken;
    // In Closing, another path has already taken the timers and transport objects, so only the
    // state is left to change. From any other state this call does the teardown itself; for an
    // Idle connection there is nothing to take.
    const bool stop = c->state != ZELCSCONNMGRCONN_State_Closing && CloseLocked(c, ZELCSCONNMGRCONN_State_Deleted, &taken);
    c->state = ZELCSCONNMGRCONN_State_Deleted;
    Unlock(c);
    if (stop) StopTaken(c, taken);
    // Done without the mutex, because this waits for callbacks on other threads and those may need
    // the mutex to finish, for instance in GetState.
    ZelCsCallbackLockClose(&c->callbackLock);
    return true;
}

// Keeps an open connection from being closed by its auto-close timer. Harmless to repeat: with no
// timer left, CancelTimer gets null. If the expiry got the mutex first, the connection is closing
// already and this does not bring it back.
void ZelCsConnMgrConnStopAutoClose(ZelCsConnMgrConn *c)
{
    if (c == nullptr) return;
    CONN_INFO("StopAutoClose %p.", static_cast<void *>(c));
    Lock(c);
    ZelCsTimer *t = TakeAutoCloseTimer(c);
    Unlock(c);
    CancelTimer(c, t);
}

void ZelCsConnMgrConnSetUserData(ZelCsConnMgrConn *c, void *userData)
{
    if (c == nullptr) return;
    Lock(c);
    c->userData = userData;
    Unlock(c);
}

ZelCsConnMgrConnState ZelCsConnMgrConnGetState(ZelCsConnMgrConn *c)
{
    // A null connection reads as Deleted. For others the value is a snapshot, and another thread
    // may change the state as soon as the mutex is released.
    if (c == nullptr) return ZELCSCONNMGRCONN_State_Deleted;
    Lock(c);
    const ZelCsConnMgrConnState s = c->state;
    Unlock(c);
    return s;
}

// Builds the string in out, which must not hold a constructed string yet. On success the caller
// has to destruct it; on null it was either never constructed or already destructed here.
ZelString *ZelCsConnMgrConnGetLocalAddressStr(ZelCsConnMgrConn *c, ZelString *out)
{
    if (c == nullptr || out == nullptr) return nullptr;
    Lock(c);
    if (c->state != ZELCSCONNMGRCONN_State_Open || c->transConn == nullptr || c->transConn->plugIn->GetLocalAddress == nullptr) {
        Unlock(c);
        return nullptr;
    }
    ZelTransportAddress a;
    std::memset(&a, 0, sizeof(a));
    if (!c->transConn->plugIn->GetLocalAddress(c->transConn, &a)) {
        Unlock(c);
        return nullptr;
    }
    ZelString *result = nullptr;
    if (ZelStringConstructDefault(out, c->allocator) == nullptr) {
        CONN_ERROR("ConnGetLocalAddressStr failed - StringConstructDefault failed.");
    } else {
        char text[kAddressText];
        ZelSizeT n;
        ZelTransport *t = a.transport;
        if (t != nullptr && t->plugIn->GetAddressString != nullptr) {
            // Leaves an empty string, and so a length of 0, if the plug-in writes nothing.
            text[0] = '\0';
            t->plugIn->GetAddressString(t, &a, text, sizeof(text));
            n = std::strlen(text);
        } else {
            n = ZelSocketAddressAsStr(&a.address, text, sizeof(text));
        }
        // Strictly less, to leave room for the terminator: 127 characters fit the 128-byte buffer,
        // 128 do not. A length of 140 takes the other branch, which allocates 141 bytes and
        // formats again.
        if (n < sizeof(text)) {
            if (ZelStringAssignCStrLen(out, text, static_cast<ZelUint>(n)) == nullptr) {
                CONN_ERROR("ConnGetLocalAddressStr failed - StringReserve failed allocating minimum string buffer.");
                ZelStringDestruct(out);
            } else {
                result = out;
            }
        } else {
            // Longer than the first room: written again into room for the whole text.
            char *room = static_cast<char *>(ZelAllocatorAllocate(c->allocator, n + 1));
            // Gives 0 when the allocation failed, but that case is tested first, so the 0 is not
            // mistaken for a length. The second length may be equal or shorter, but not longer
            // than the room was sized for.
            const ZelSizeT again = room != nullptr ? ZelSocketAddressAsStr(&a.address, room, n + 1) : 0;
            if (room == nullptr) {
                CONN_ERROR("ConnGetLocalAddressStr failed - StringReserve failed reallocating string buffer.");
                ZelStringDestruct(out);
            } else if (again > n) {
                CONN_ERROR("ConnGetLocalAddressStr failed - TransportAddressGetAddressAsStr returned unexpected longer address "
                           "string.");
                ZelStringDestruct(out);
            } else if (ZelStringAssignCStrLen(out, room, static_cast<ZelUint>(again)) == nullptr) {
                CONN_ERROR("ConnGetLocalAddressStr failed - StringReserve failed reallocating string buffer.");
                ZelStringDestruct(out);
            } else {
                result = out;
            }
            // Freed with the same n + 1 it was allocated with, whichever branch was taken above.
            if (room != nullptr) ZelAllocatorDeallocate(c->allocator, room, n + 1);
        }
    }
    ZelTransportAddressDestruct(&a);
    Unlock(c);
    return result;
}

// For a plain or not open connection the result is null and verifyResult is not written, so look
// at the certificate before reading it.
ZelCsTlsCertificate *ZelCsConnMgrConnGetPeerCertificate(ZelCsConnMgrConn *c, ZelInt32 *verifyResult)
{
    if (c == nullptr) return nullptr;
    Lock(c);
    ZelCsTlsCertificate *cert = nullptr;
    if (c->isSecure && c->state == ZELCSCONNMGRCONN_State_Open && c->transConn != nullptr)
        cert = ZelCsTlsTransportConnectionGetPeerCertificate(c->transConn, verifyResult);
    Unlock(c);
    return cert;
}

// Only prepares the record; the socket is created in ListenerStart. The address is copied, but the
// receiver is kept as a pointer and must outlive the listener. The record has no mutex, so the
// caller has to serialise calls on one listener.
ZelCsConnMgrListener *ZelCsConnMgrListenerCreate(const ZelTransportAddress *address, ZelTransportReceiver *receiver,
                                                 ZelInt32 precedence, ZelAllocator *allocator)
{
    if (address == nullptr || receiver == nullptr || allocator == nullptr) return nullptr;
    auto *l = static_cast<ZelCsConnMgrListener *>(ZelAllocatorAllocate(allocator, sizeof(ZelCsConnMgrListener)));
    if (l == nullptr) return nullptr;
    std::memset(static_cast<void *>(l), 0, sizeof(*l));
    if (ZelTransportAddressConstructCopy(&l->address, address) == nullptr) {
        ZelAllocatorDeallocate(allocator, l, sizeof(*l));
        return nullptr;
    }
    l->receiver = receiver;
    l->precedence = precedence;
    l->allocator = allocator;
    return l;
}

// Creates and starts the listening socket on the stored address. If starting fails the socket is
// destroyed and the field cleared, so the listener is as it was before and Start can be called
// again.
ZelBool ZelCsConnMgrListenerStart(ZelCsConnMgrListener *l)
{
    if (l == nullptr) return false;
    ZelTransport *t = l->address.transport;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    l->socket = t->plugIn->CreateSocket(t, &l->address, &status);
    if (l->socket == nullptr) {
        CONN_ERROR("ZelCsConnMgrListenerStart: Create socket failed for listener %p (statusCode=%d)", static_cast<void *>(l),
                   static_cast<int>(status));
        return false;
    }
    // As in Establish, -1 asks for nothing and a failure only warns.
    if (l->precedence != -1 &&
        (l->socket->plugIn->SetPrecedence == nullptr || !l->socket->plugIn->SetPrecedence(l->socket, l->precedence)))
        CONN_WARNING("ZelCsConnMgrListenerStart: could not set transport socket's precedence for listener %p",
                     static_cast<void *>(l));
    if (!ZelTransportSocketStart(l->socket, l->receiver, &status)) {
        t->plugIn->DestroySocket(t, l->socket);
        l->socket = nullptr;
        return false;
    }
    return true;
}

// Does nothing when no socket is there, so it may be repeated. The address is kept, so the
// listener can be started again later.
void ZelCsConnMgrListenerStop(ZelCsConnMgrListener *l)
{
    if (l == nullptr || l->socket == nullptr) return;
    ZelTransport *t = l->address.transport;
    l->socket->plugIn->Stop(l->socket);
    t->plugIn->DestroySocket(t, l->socket);
    l->socket = nullptr;
}

void ZelCsConnMgrListenerDestroy(ZelCsConnMgrListener *l)
{
    if (l == nullptr) return;
    // Must come before the address is destructed, because Stop finds the transport through it.
    ZelCsConnMgrListenerStop(l);
    ZelTransportAddressDestruct(&l->address);
    ZelAllocatorDeallocate(l->allocator, l, sizeof(*l));
}

// Returns 0 with an empty buffer when there is no socket or its address cannot be read; with a
// null buffer or size 0 nothing is written. Compare the result with size, as
// ConnGetLocalAddressStr does, to see whether the text fitted.
ZelSizeT ZelCsConnMgrListenerGetAddressString(ZelCsConnMgrListener *l, char *buffer, ZelSizeT size)
{
    if (l == nullptr || buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    if (l->socket == nullptr || l->socket->plugIn->GetLocalAddress == nullptr) return 0;
    ZelTransportAddress a;
    std::memset(&a, 0, sizeof(a));
    if (!l->socket->plugIn->GetLocalAddress(l->socket, &a)) return 0;
    const ZelSizeT n = ZelSocketAddressAsStr(&a.address, buffer, size);
    ZelTransportAddressDestruct(&a);
    return n;
}

} // extern "C"
