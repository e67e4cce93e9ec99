// The TLS transport: its plug-in tables, sockets, connections, the receiver of its base sockets
// and the expiry of half-open incoming connections.
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstring>

#include "ConferenceServer/Tls/ZelCsTlsCert.h"
#include "ConferenceServer/Tls/ZelCsTlsEngine.h"
#include "ConferenceServer/ZelCsInnerForward.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "ConferenceServer/Tls/ZelCsTlsTransport";

#define CAT ZelCsTlsGetLogCategory()
#define P(x) static_cast<const void *>(x)
#define PP(x) static_cast<const void *>(x), static_cast<const void *>(x)

using Connection = ZelCsTlsConnection;
using Socket = ZelCsTlsSocket;
using Transport = ZelCsTlsTransport;

Transport *TlsOf(ZelTransport *t) { return reinterpret_cast<Transport *>(t); }
Socket *SocketOf(ZelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
Connection *ConnectionOf(ZelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }
ZelTransportConnection *HandleOf(Connection *c) { return reinterpret_cast<ZelTransportConnection *>(c); }
Socket *SocketOfReceiver(ZelTransportReceiver *r)
{
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(r) - offsetof(Socket, receiver));
}

using Inner = zelcs::InnerForward<Connection, &Connection::baseConnection, ZEL_CSTLS_CONNECTIONSTATE_Closed>;
using Opened = zelcs::OpenForward<Connection, &Connection::baseConnection, ZEL_CSTLS_CONNECTIONSTATE_Established>;

void Lock(Connection *c) { ZelMutexLock(&c->mutex); }
void Unlock(Connection *c) { ZelMutexUnlock(&c->mutex); }

// The socket's stop clears it while its connections' threads may be delivering: read and written
// atomically (the receiver itself outlives the socket's connections).
ZelTransportReceiver *UserReceiverOf(Connection *c) { return ZelCsUserCallsGetReceiver(&c->socket->userCalls); }

void ConnectionDestroy(Connection *c);

// ---- Accept list (under the transport's mutex) ----

bool AcceptListAdd(Connection *c)
{
    Transport *t = c->transport;
    auto *e = static_cast<ZelCsTlsAcceptEntry *>(ZelAllocatorAllocate(t->allocator, sizeof(ZelCsTlsAcceptEntry)));
    if (e == nullptr) return false;
    ZelMutexLock(&t->mutex);
    e->connection = c;
    e->newer = nullptr;
    e->older = t->acceptNewest;
    if (t->acceptNewest != nullptr) t->acceptNewest->newer = e;
    t->acceptNewest = e;
    if (t->acceptOldest == nullptr) t->acceptOldest = e;
    c->acceptEntry = e;
    ZelMutexUnlock(&t->mutex);
    return true;
}

void Unlink(Transport *t, ZelCsTlsAcceptEntry *e)
{
    if (e->newer != nullptr) e->newer->older = e->older;
    else t->acceptNewest = e->older;
    if (e->older != nullptr) e->older->newer = e->newer;
    else t->acceptOldest = e->newer;
    ZelAllocatorDeallocate(t->allocator, e, sizeof *e);
}

void AcceptListRemove(Connection *c)
{
    Transport *t = c->transport;
    ZelMutexLock(&t->mutex);
    if (c->acceptEntry != nullptr) {
        Unlink(t, c->acceptEntry);
        c->acceptEntry = nullptr;
    }
    ZelMutexUnlock(&t->mutex);
}

// ---- Message queue (under the connection's mutex) ----

bool MsgQueueAdd(const void *bytes, Connection *c, ZelUint length, bool atFront)
{
    auto *m = static_cast<ZelCsTlsQueuedMessage *>(ZelAllocatorAllocate(c->allocator, sizeof(ZelCsTlsQueuedMessage)));
    if (m == nullptr) return false;
    if (ZelDataBufferConstruct(&m->bytes, length, c->allocator) == nullptr) {
        ZelAllocatorDeallocate(c->allocator, m, sizeof *m);
        return false;
    }
    std::memcpy(m->bytes.data, bytes, length);
    m->bytes.length = length;
    if (atFront) {
        m->next = c->queueFront;
        c->queueFront = m;
        if (c->queueBack == nullptr) c->queueBack = m;
    } else {
        m->next = nullptr;
        if (c->queueBack != nullptr) c->queueBack->next = m;
        else c->queueFront = m;
        c->queueBack = m;
    }
    return true;
}

ZelCsTlsQueuedMessage *MsgQueuePop(Connection *c)
{
    ZelCsTlsQueuedMessage *m = c->queueFront;
    if (m == nullptr) return nullptr;
    c->queueFront = m->next;
    if (c->queueFront == nullptr) c->queueBack = nullptr;
    return m;
}

void MsgFree(Connection *c, ZelCsTlsQueuedMessage *m)
{
    ZelDataBufferDestruct(&m->bytes);
    ZelAllocatorDeallocate(c->allocator, m, sizeof *m);
}

bool SendQueuedData(Connection *c)
{
    while (c->queueFront != nullptr) {
        ZelCsTlsQueuedMessage *m = MsgQueuePop(c);
        ZelUint written = 0;
        if (!ZelCsTlsTransportOpenSslSendData(m->bytes.data, c, m->bytes.length, &written)) {
            MsgFree(c, m);
            c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
            ZEL_LOG_WARNING(CAT, kFile, "ConnectionSendQueuedData: OpenSslSendData failed, connection failed.");
            return false;
        }
        if (written < m->bytes.length) {
            const bool requeued = MsgQueueAdd(m->bytes.data + written, c, m->bytes.length - written, true);
            MsgFree(c, m);
            if (!requeued) {
                c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
                ZEL_LOG_WARNING(CAT, kFile, "ConnectionSendQueuedData: MsgQueueAdd failed, connection failed.");
                return false;
            }
            // The engine wants to read first: the rest goes out when bytes arrive.
            if (written == 0) return true;
            continue;
        }
        MsgFree(c, m);
    }
    return true;
}

// ---- Calls to the user of a socket ----

// Calls the socket's user with `call`, unless the socket was stopped: a stop either keeps the
// call from starting or waits for it to return (the owner may free its receiver once the stop is
// done). The socket is read by the caller while the connection exists: it may be gone when the
// call returns.
template <typename Call> void CallUser(Socket *s, Call call) { ZelCsCallUser(&s->userCalls, call); }

// ---- Callback guard: one thread at a time inside a callback that needs the connection after ----

// The guarded callbacks (of any connection) the current thread is inside.
thread_local int callbacksEntered = 0;

bool EnterCallback(Connection *c, ZelBool *marker)
{
    if (c->callbackMarker != nullptr) {
        ZEL_LOG_FATAL(CAT, kFile,
                      "TlsTransportConnectionEnterCallback: Simultaneous callbacks not supported. TLS connections will not function properly.");
        return false;
    }
    *marker = false;
    c->callbackMarker = marker;
    c->callbackThread = ZelThreadIdGetCurrent();
    ++callbacksEntered;
    return true;
}

void Teardown(Connection *c);

// After the callback: true when the connection still exists (its mutex is then held again).
// A destruction by this thread inside the callback set the flag. One from another thread either
// waits until the marker is cleared here, or, when that thread was itself inside a callback and
// could not wait, left the rest of the destruction to this thread.
bool LeaveCallback(Connection *c, const ZelBool *destroyed)
{
    --callbacksEntered;
    if (*destroyed) return false;
    Lock(c);
    c->callbackMarker = nullptr;
    if (c->teardownLeft) {
        Teardown(c);
        return false;
    }
    ZelConditionNotifyAll(&c->callbackLeft);
    return true;
}

// Tells the user (entered with the connection's mutex held; returns with it released) inside the
// callback guard, as a delivery is: a destruction from another thread waits for the call, or is
// left to this thread when that thread is inside a callback itself, and this thread counts as
// inside one. A report raised inside a callback already in progress is covered by its marker.
template <typename Call> void TellUser(Connection *c, Call call)
{
    ZelBool destroyed = false;
    const bool guard = c->callbackMarker == nullptr && EnterCallback(c, &destroyed);
    Socket *s = c->socket;
    Unlock(c);
    CallUser(s, call);
    if (guard && LeaveCallback(c, &destroyed)) Unlock(c);
}

// ---- Handshakes (entered with the connection's mutex held; they return with it released) ----

// keep: a completed handshake returns with the mutex still held (the caller goes on reading).
// closeOnFail: the user already had the connection (STARTTLS): a failed handshake is its close.
bool TlsConnect(Connection *c, bool notify, bool *done, ZelUint32 *status, bool keep = false, bool closeOnFail = false)
{
    *done = false;
    *status = ZEL_SOCKETSTATUS_Ok;
    const ZelCsTlsStep step = ZelCsTlsTransportOpenSslConnect(c, status);
    ZelTransportReceiver *user = UserReceiverOf(c);
    void *userData = c->userData;
    // A failure releases the mutex and tells the user (with notify) of the failed connect.
    const auto fail = [&] {
        const auto failed = static_cast<ZelSocketStatus>(*status);
        if (user == nullptr || !(notify || closeOnFail)) Unlock(c);
        else if (notify) TellUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectComplete(u, HandleOf(c), userData, false, failed); });
        else TellUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectionClosed(u, HandleOf(c), userData, failed); });
        return false;
    };
    if (step == ZEL_CSTLS_STEP_InProgress) {
        Unlock(c);
        return true;
    }
    if (step == ZEL_CSTLS_STEP_Failed) {
        c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
        ZEL_LOG_ERROR(CAT, kFile, "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsConnect failed (statusCode=%d)", PP(c),
                      static_cast<int>(*status));
        return fail();
    }
    *done = true;
    if (c->verifyHostName) {
        ZelCsTlsCertificate *certificate = ZelCsTlsTransportOpenSslPeerCertificate(c, nullptr);
        // Without a certificate there is nothing to check the name against: a mismatch too.
        const bool withKey = c->socket->preSharedKey.length != 0;
        if ((certificate != nullptr || !withKey) && !ZelCsTlsCertVerifyHostName(certificate, &c->hostName)) {
            c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
            *status = ZEL_CSTLS_STATUS_HostNameMismatch;
            ZEL_LOG_WARNING(CAT, kFile,
                            "TLS connection %p (base %p) failed because destination host name (%s) did not verify against server's certificate.",
                            PP(c), c->hostName.buf != nullptr ? c->hostName.buf : "");
            ZelCsTlsCertFree(certificate);
            return fail();
        }
        ZelCsTlsCertFree(certificate);
    }
    c->state = ZEL_CSTLS_CONNECTIONSTATE_Established;
    if (!SendQueuedData(c)) {
        c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
        *status = ZEL_CSTLS_STATUS_SendFailed;
        ZEL_LOG_ERROR(CAT, kFile, "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsConnect failed", PP(c));
        return fail();
    }
    if (!notify) {
        if (!keep) Unlock(c);
        return true;
    }
    ZelBool destroyed = false;
    if (!EnterCallback(c, &destroyed)) {
        Unlock(c);
        return false;
    }
    ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) completed", PP(c));
    Unlock(c);
    if (user != nullptr) CallUser(c->socket, [&](ZelTransportReceiver *u) { (*u)->ConnectComplete(u, HandleOf(c), userData, true, ZEL_SOCKETSTATUS_Ok); });
    if (!LeaveCallback(c, &destroyed)) return false;
    if (!keep) Unlock(c);
    return true;
}

void FailAccept(Connection *c, bool fromNewConnection, const char *format)
{
    c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
    // The base transport disposes of its own connection when NewConnection refuses it.
    if (fromNewConnection) c->baseConnection = nullptr;
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, CAT, kFile, __LINE__, __func__, format, PP(c));
    Unlock(c);
    AcceptListRemove(c);
    ConnectionDestroy(c);
}

bool TlsAccept(Connection *c, bool *done, bool fromNewConnection, bool keep = false)
{
    *done = false;
    const ZelCsTlsStep step = ZelCsTlsTransportOpenSslAccept(c);
    if (step == ZEL_CSTLS_STEP_InProgress) {
        Unlock(c);
        return true;
    }
    if (step == ZEL_CSTLS_STEP_Failed) {
        FailAccept(c, fromNewConnection, "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsAccept failed");
        return false;
    }
    *done = true;
    c->state = ZEL_CSTLS_CONNECTIONSTATE_Established;
    if (!SendQueuedData(c)) {
        FailAccept(c, fromNewConnection, "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsAccept failed");
        return false;
    }
    ZelBool destroyed = false;
    if (!EnterCallback(c, &destroyed)) {
        Unlock(c);
        return false;
    }
    ZEL_LOG_INFO(CAT, kFile, "TLS connection %p accepted, notifying app", P(c));
    Unlock(c);
    AcceptListRemove(c);
    ZelTransportReceiver *user = UserReceiverOf(c);
    void *userData = nullptr;
    if (user != nullptr) {
        CallUser(c->socket, [&](ZelTransportReceiver *u) { userData = (*u)->NewConnection(u, &c->socket->head, HandleOf(c), ZelCsTlsTransportGetTransport(c->transport)); });
    }
    if (!LeaveCallback(c, &destroyed)) return false;
    if (userData != nullptr) {
        c->userData = userData;
        if (!keep) Unlock(c);
        return true;
    }
    c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
    if (fromNewConnection) c->baseConnection = nullptr;
    ZEL_LOG_WARNING(CAT, kFile, "TransportReceiverNewConnection rejected new TLS connection %p.", P(c));
    Unlock(c);
    ConnectionDestroy(c);
    return false;
}

// ---- Connection record ----

Connection *ConnectionCreate(Socket *s, ZelTransportConnection *baseConnection, void *userData, ZelUint32 *status)
{
    Transport *t = s->transport;
    auto *c = static_cast<Connection *>(ZelAllocatorAllocate(t->allocator, sizeof(Connection)));
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConnectionCreate: ZelAllocatorAllocate failed.");
        *status = ZEL_CSTLS_STATUS_AllocationFailed;
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConnectionCreate: MutexConstruct failed.");
        ZelAllocatorDeallocate(t->allocator, c, sizeof *c);
        *status = ZEL_CSTLS_STATUS_StringOrMutexFailed;
        return nullptr;
    }
    if (ZelConditionConstruct(&c->callbackLeft, &c->mutex) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConnectionCreate: MutexConstruct failed.");
        ZelMutexDestruct(&c->mutex);
        ZelAllocatorDeallocate(t->allocator, c, sizeof *c);
        *status = ZEL_CSTLS_STATUS_StringOrMutexFailed;
        return nullptr;
    }
    ZelStringConstructDefault(&c->hostName, t->allocator);
    c->plugIn = &t->connectionPlugIn;
    c->transport = t;
    c->socket = s;
    c->baseConnection = baseConnection;
    c->verifyHostName = s->verifyHostName;
    c->creationTime = ZelTimeGetCurrentMonotonicTime();
    c->userData = userData;
    c->allocator = t->allocator;
    c->initialNegotiation = true;
    const bool incoming = baseConnection != nullptr;
    c->state = incoming ? ZEL_CSTLS_CONNECTIONSTATE_Accepting : ZEL_CSTLS_CONNECTIONSTATE_Opening;
    if (incoming && !AcceptListAdd(c)) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConnectionCreate: ZelCsTlsTransportAcceptListAdd failed.");
        *status = ZEL_CSTLS_STATUS_StringOrMutexFailed;
    } else {
        *status = ZelCsTlsTransportOpenSslConnectionCreate(c, incoming);
        if (*status != 0) {
            ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConnectionCreate: OpenSslConnectionCreate failed (statusCode=%d).", static_cast<int>(*status));
            AcceptListRemove(c);
        }
    }
    if (*status != 0) {
        ZelStringDestruct(&c->hostName);
        ZelConditionDestruct(&c->callbackLeft);
        ZelMutexDestruct(&c->mutex);
        ZelAllocatorDeallocate(t->allocator, c, sizeof *c);
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) created, incoming=%d", PP(c), incoming ? 1 : 0);
    return c;
}

void ConnectionDestroy(Connection *c)
{
    ZEL_LOG_INFO(CAT, kFile, "Destroying TLS connection %p (base %p)", PP(c));
    Lock(c);
    if (c->destroyed) {
        Unlock(c);
        return;
    }
    c->destroyed = true;
    c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
    // Another thread inside a callback of this connection touches it again when it returns:
    // wait for it. The thread's own callback instead learns of the destruction through its flag.
    // A thread that is inside a callback itself must not wait: the other thread may be waiting
    // for it in turn (two engine threads destroying each other's connections). The thread in the
    // callback then finishes the destruction when it leaves; until then the connection refuses
    // everything (closed), and its socket waits for it before it goes.
    const bool otherInside = c->callbackMarker != nullptr && !ZelThreadIdIsCurrent(&c->callbackThread);
    if (otherInside && callbacksEntered > 0) {
        c->teardownLeft = true;
        __atomic_add_fetch(&c->socket->teardownsLeft, 1, __ATOMIC_RELAXED);
        ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) is destroyed when its callback on another thread returns", PP(c));
        Unlock(c);
        return;
    }
    while (c->callbackMarker != nullptr && !ZelThreadIdIsCurrent(&c->callbackThread)) ZelConditionWait(&c->callbackLeft);
    Teardown(c);
}

// The rest of a destruction, once no other thread is inside a callback of the connection
// (entered with the connection's mutex held).
void Teardown(Connection *c)
{
    ZelTransportConnection *base = c->baseConnection;
    c->baseConnection = nullptr;
    ZelBool *marker = c->callbackMarker;
    Unlock(c);
    if (base != nullptr) c->socket->baseSocket->plugIn->DestroyConnection(c->socket->baseSocket, base);
    AcceptListRemove(c);
    ZelCsTlsTransportOpenSslConnectionFree(c);
    while (ZelCsTlsQueuedMessage *m = MsgQueuePop(c)) MsgFree(c, m);
    if (marker != nullptr) *marker = true;
    Socket *s = c->socket;
    const bool left = c->teardownLeft;
    ZelStringDestruct(&c->hostName);
    ZelConditionDestruct(&c->callbackLeft);
    ZelMutexDestruct(&c->mutex);
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
    if (left) __atomic_sub_fetch(&s->teardownsLeft, 1, __ATOMIC_RELEASE);
}

// ---- Receiver of the base sockets ----

void ReceiverConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *, void *context, ZelSocketStatus status)
{
    const ZelCsUserCallsVisit visit;
    auto *c = static_cast<Connection *>(context);
    ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) closed (statusCode=%d)", PP(c), static_cast<int>(status));
    Lock(c);
    const ZelInt32 state = c->state;
    c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
    ZelTransportReceiver *user = UserReceiverOf(c);
    void *userData = c->userData;
    const bool upgrading = c->upgrading;
    if (state == ZEL_CSTLS_CONNECTIONSTATE_Accepting) {
        Unlock(c);
        AcceptListRemove(c);
        ConnectionDestroy(c);
        return;
    }
    if (state == ZEL_CSTLS_CONNECTIONSTATE_Opening)
        ZEL_LOG_ERROR(CAT, kFile, "TlsReceiverConnectionClosed: Received close on connection which has not yet completed.");
    const bool tell = user != nullptr && (state == ZEL_CSTLS_CONNECTIONSTATE_Opening || state == ZEL_CSTLS_CONNECTIONSTATE_Connecting ||
                                          state == ZEL_CSTLS_CONNECTIONSTATE_Established);
    if (!tell) {
        Unlock(c);
        return;
    }
    // The user still holds the connection while it hears of the end: a destruction from another
    // thread waits for the callback.
    // A STARTTLS handshake runs on a connection the user already had: it ends as a close.
    if (state == ZEL_CSTLS_CONNECTIONSTATE_Established || upgrading)
        TellUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectionClosed(u, HandleOf(c), userData, status); });
    else TellUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectComplete(u, HandleOf(c), userData, false, status); });
}

void *ReceiverNewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *baseConnection, ZelTransport *)
{
    const ZelCsUserCallsVisit visit;
    Socket *s = SocketOfReceiver(r);
    Transport *t = s->transport;
    // The expiry must not see the connection before the base transport holds it: the new entry
    // stays behind the transport's mutex until the first handshake step is done. (No callback to
    // the user can come from that step: the client speaks first.)
    ZelMutexLock(&t->mutex);
    ZelUint32 status = 0;
    Connection *c = ConnectionCreate(s, baseConnection, nullptr, &status);
    if (c == nullptr) {
        ZelMutexUnlock(&t->mutex);
        ZEL_LOG_ERROR(CAT, kFile, "TlsReceiverNewConnection: TlsTransportConnectionCreate failed (statusCode=%d).", static_cast<int>(status));
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "TlsReceiverNewConnection: New incoming connection %p (base %p) created from socket %p", PP(c), P(s));
    Lock(c);
    bool done = false;
    const bool accepted = TlsAccept(c, &done, true);
    ZelMutexUnlock(&t->mutex);
    return accepted ? c : nullptr;
}

void ReceiverConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *context, ZelBool success, ZelSocketStatus status)
{
    const ZelCsUserCallsVisit visit;
    auto *c = static_cast<Connection *>(context);
    Lock(c);
    if (c->state != ZEL_CSTLS_CONNECTIONSTATE_Opening) {
        // A base transport may report a connect that completed at once once more: the handshake
        // started then goes on.
        const bool echo = c->baseCompletedAtOnce && success;
        c->baseCompletedAtOnce = false;
        if (echo) {
            Unlock(c);
            return;
        }
        c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
        ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) completed TCP connect (success = %d) but wasn't in opening state, aborting connection",
                     PP(c), success ? 1 : 0);
        Unlock(c);
        return;
    }
    if (success && c->plain) {
        // STARTTLS: the protocol speaks in the clear until it asks for TLS.
        c->state = ZEL_CSTLS_CONNECTIONSTATE_Established;
        // What was sent while connecting leaves first, in the clear too.
        bool flushed = true;
        while (ZelCsTlsQueuedMessage *m = MsgQueuePop(c)) {
            flushed = flushed && c->baseConnection->plugIn->Send(c->baseConnection, m->bytes.data, m->bytes.length);
            MsgFree(c, m);
        }
        void *userData = c->userData;
        if (!flushed) {
            c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
            const auto failed = static_cast<ZelSocketStatus>(ZEL_CSTLS_STATUS_SendFailed);
            TellUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectComplete(u, HandleOf(c), userData, false, failed); });
            return;
        }
        ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) connected in the clear until STARTTLS", PP(c));
        TellUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectComplete(u, HandleOf(c), userData, true, ZEL_SOCKETSTATUS_Ok); });
        return;
    }
    if (success) {
        c->state = ZEL_CSTLS_CONNECTIONSTATE_Connecting;
        ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) completed TCP connect", PP(c));
        bool done = false;
        ZelUint32 tlsStatus = 0;
        TlsConnect(c, true, &done, &tlsStatus);
        return;
    }
    void *userData = c->userData;
    ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) failed, TCP connect unsuccessful (statusCode=%d)", PP(c), static_cast<int>(status));
    TellUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectComplete(u, HandleOf(c), userData, false, status); });
}

void CloseWith(Connection *c, ZelUint32 status)
{
    ReceiverConnectionClosed(nullptr, nullptr, c, static_cast<ZelSocketStatus>(status));
}

// Hands received bytes to the user outside the connection's lock (entered locked). The callback
// marker makes a destruction from another thread wait until the user is out of the callback, for
// every piece (the last one of a read too); the connection comes back locked (true) unless it was
// destroyed inside.
bool Deliver(Connection *c, const ZelUint8 *bytes, ZelUint length, ZelBool complete, const struct ZelSocketPacketInfo *packetInfo)
{
    ZelBool destroyed = false;
    if (!EnterCallback(c, &destroyed)) {
        // Another thread is inside a callback of this connection: the bytes cannot be delivered
        // in order, and dropping them would corrupt the stream. Close instead.
        Unlock(c);
        CloseWith(c, ZEL_CSTLS_STATUS_ReadFailed);
        return false;
    }
    ZelTransportReceiver *user = UserReceiverOf(c);
    void *userData = c->userData;
    Unlock(c);
    if (user != nullptr) CallUser(c->socket, [&](ZelTransportReceiver *u) { (*u)->ProcessData(u, HandleOf(c), userData, bytes, length, complete, packetInfo); });
    return LeaveCallback(c, &destroyed);
}

void ReceiverProcessData(ZelTransportReceiver *, ZelTransportConnection *, void *context, const ZelUint8 *bytes, ZelUint length,
                         ZelBool complete, const struct ZelSocketPacketInfo *packetInfo)
{
    const ZelCsUserCallsVisit visit;
    auto *c = static_cast<Connection *>(context);
    ZEL_LOG_DEBUG(CAT, kFile, "TLS connection %p (base %p) received data", PP(c));
    Lock(c);
    if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Opening || c->state == ZEL_CSTLS_CONNECTIONSTATE_Closed) {
        Unlock(c);
        return;
    }
    if (c->plain) {
        if (c->state != ZEL_CSTLS_CONNECTIONSTATE_Established) {
            Unlock(c);
            return;
        }
        // The user may ask for TLS from inside (SetSecure): the next bytes are the handshake's.
        if (Deliver(c, bytes, length, complete, packetInfo)) Unlock(c);
        return;
    }
    const ZelUint32 input = ZelCsTlsTransportOpenSslProcessData(c, bytes, length);
    if (input != 0) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsReceiverProcessData: OpenSslProcessData failed, closing connection (statusCode=%d).", static_cast<int>(input));
        Unlock(c);
        CloseWith(c, input);
        return;
    }
    if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Connecting || c->state == ZEL_CSTLS_CONNECTIONSTATE_Accepting) {
        bool done = false;
        bool ok;
        if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Connecting) {
            ZelUint32 status = 0;
            const bool upgrading = c->upgrading;
            // The user of a STARTTLS connection had its connect: a failed handshake closes it.
            ok = TlsConnect(c, !upgrading, &done, &status, true, upgrading);
            if (ok && done) c->upgrading = false;
        } else {
            ok = TlsAccept(c, &done, false, true);
        }
        // A completed handshake keeps the mutex: another thread may destroy the connection as
        // soon as it is released.
        if (!ok || !done) return;
        if (c->state != ZEL_CSTLS_CONNECTIONSTATE_Established) {
            Unlock(c);
            return;
        }
    }
    ZelUint8 buffer[ZEL_CSTLS_READ_PIECE];
    while (c->state == ZEL_CSTLS_CONNECTIONSTATE_Established) {
        ZelUint n = 0;
        ZelUint32 status = 0;
        const ZelCsTlsRead read = ZelCsTlsTransportOpenSslReadData(c, buffer, &n, &status);
        if (read == ZEL_CSTLS_READ_Failed) {
            Unlock(c);
            ZEL_LOG_ERROR(CAT, kFile, "TlsReceiverProcessData: OpenSslReadData error causing connection %p to close (statusCode=%d).", P(c),
                          static_cast<int>(status));
            CloseWith(c, status);
            return;
        }
        if (read == ZEL_CSTLS_READ_Closed) {
            Unlock(c);
            // Every server ends its streams so at a logout: the owner tells whether it was expected.
            ZEL_LOG_INFO(CAT, kFile, "TlsReceiverProcessData: Connection %p closed by remote end.", P(c));
            CloseWith(c, ZEL_CSTLS_STATUS_ClosedByPeer);
            return;
        }
        if (c->queueFront != nullptr && !SendQueuedData(c)) {
            Unlock(c);
            ZEL_LOG_ERROR(CAT, kFile, "TlsReceiverProcessData: ConnectionSendQueuedData failed connection %p to close.", P(c));
            CloseWith(c, ZEL_CSTLS_STATUS_SendFailed);
            return;
        }
        if (read == ZEL_CSTLS_READ_Nothing) break;
        if (!Deliver(c, buffer, n, complete, packetInfo)) return;
    }
    Unlock(c);
}

void ReceiverProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *,
                           const ZelTransportAddress *, const struct ZelSocketPacketInfo *)
{
}

// ---- Transport table ----

void DestructCalls(Socket *s) { ZelCsUserCallsDestruct(&s->userCalls); }

ZelTransportSocket *CreateSocket(ZelTransport *tr, const ZelTransportAddress *address, ZelSocketStatus *status)
{
    Transport *t = TlsOf(tr);
    *status = ZEL_SOCKETSTATUS_Ok;
    const ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(address);
    if (address == nullptr || address->transport != tr || d == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportCreateSocket: Address not created by this transport.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSTLS_STATUS_ForeignAddress);
        return nullptr;
    }
    auto *s = static_cast<Socket *>(ZelAllocatorAllocate(t->allocator, sizeof(Socket)));
    if (s == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportCreateSocket: ZelAllocatorAllocate failed.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSTLS_STATUS_AllocationFailed);
        return nullptr;
    }
    std::memset(s, 0, sizeof *s);
    if (ZelCsUserCallsConstruct(&s->userCalls) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportCreateSocket: MutexConstruct failed.");
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = static_cast<ZelSocketStatus>(ZEL_CSTLS_STATUS_StringOrMutexFailed);
        return nullptr;
    }
    if (ZelTransportSocketConstructBase(&s->head, &t->socketPlugIn) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportCreateSocket: SocketConstructBase failed.");
        DestructCalls(s);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = static_cast<ZelSocketStatus>(ZEL_CSTLS_STATUS_SemaphoreFailed);
        return nullptr;
    }
    s->transport = t;
    s->receiver = &t->receiverPlugIn;
    const ZelUint32 tls = ZelCsTlsTransportOpenSslSocketCreate(s, d);
    if (tls != 0) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportCreateSocket: OpenSslSocketCreate failed (statusCode=%d).", static_cast<int>(tls));
        ZelTransportSocketDestructBase(&s->head);
        DestructCalls(s);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = static_cast<ZelSocketStatus>(tls);
        return nullptr;
    }
    s->baseSocket = t->baseTransport->plugIn->CreateSocket(t->baseTransport, &d->innerAddress, status);
    if (s->baseSocket == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportCreateSocket: TransportCreateSocket failed (statusCode=%d).", static_cast<int>(*status));
        ZelCsTlsSocketDestructTlsData(s);
        ZelTransportSocketDestructBase(&s->head);
        DestructCalls(s);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "TLS Socket %p (base %p) created", PP(s));
    return &s->head;
}

// The rest of a socket's destruction, once no call to its user is in progress on another thread.
void FinishSocketDestruction(void *context)
{
    auto *s = static_cast<Socket *>(context);
    // A connection whose destruction was left to a callback still running on another thread
    // uses its socket until that callback returns.
    while (__atomic_load_n(&s->teardownsLeft, __ATOMIC_ACQUIRE) != 0) ZelThreadSleep(1000000);
    s->transport->baseTransport->plugIn->DestroySocket(s->transport->baseTransport, s->baseSocket);
    ZelCsTlsSocketDestructTlsData(s);
    ZelTransportSocketDestructBase(&s->head);
    DestructCalls(s);
    ZelAllocatorDeallocate(s->transport->allocator, s, sizeof *s);
}

void DestroySocket(ZelTransport *tr, ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    if (s == nullptr || s->transport != TlsOf(tr)) return;
    ZEL_LOG_INFO(CAT, kFile, "Destroying TLS socket %p (base %p)", PP(s));
    // Also without a stop first (or from inside one of its own callbacks). From inside a callback
    // of another socket whose thread waits for this one, the rest is left to this thread.
    ZelCsUserCallsEnd(&s->userCalls, FinishSocketDestruction, s);
}

const char *GetType(ZelTransport *t) { return TlsOf(t)->addressType.buf; }
const char *GetName(ZelTransport *t) { return TlsOf(t)->plugInName.buf; }
ZelBool IsRelayed(ZelTransport *t)
{
    ZelTransport *base = TlsOf(t)->baseTransport;
    return base->plugIn->IsRelayed != nullptr && base->plugIn->IsRelayed(base);
}

// ---- Socket table ----

ZelBool SocketStart(ZelTransportSocket *socket, ZelTransportReceiver *receiver, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    ZEL_LOG_INFO(CAT, kFile, "TLS socket %p (base %p) starting", PP(s));
    ZelCsUserCallsStart(&s->userCalls, receiver);
    return ZelTransportSocketStart(s->baseSocket, &s->receiver, status);
}

void SocketStop(ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    ZEL_LOG_INFO(CAT, kFile, "TLS socket %p (base %p) stopping", PP(s));
    s->baseSocket->plugIn->Stop(s->baseSocket);
    ZelCsUserCallsStop(&s->userCalls);
}

ZelTransportConnection *SocketCreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *userData,
                                               ZelInt *pending, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    *pending = ZEL_TRANSPORT_COMPLETED_Failed;
    *status = ZEL_SOCKETSTATUS_Ok;
    ZelUint32 tlsStatus = 0;
    Connection *c = ConnectionCreate(s, nullptr, userData, &tlsStatus);
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportSocketCreateConnection: TlsTransportConnectionCreate failed (statusCode=%d).", static_cast<int>(tlsStatus));
        *status = static_cast<ZelSocketStatus>(tlsStatus);
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "TLS socket %p (base %p) creating outgoing connection %p", PP(s), P(c));
    const ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(remote);
    bool failed = d == nullptr;
    Lock(c);
    if (!failed && !ZelCsTlsTransportOpenSslSetServerName(c, &d->hostName)) failed = true;
    if (!failed && d->startTls) c->plain = true;
    if (!failed && d->verifyHostName) c->verifyHostName = true;
    if (!failed && c->verifyHostName && ZelStringAssign(&c->hostName, &d->hostName) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConnectionConnect: ZelStringAssign of host name failed.");
        tlsStatus = ZEL_CSTLS_STATUS_StringOrMutexFailed;
        failed = true;
    }
    ZelInt basePending = 0;
    ZelSocketStatus baseStatus = ZEL_SOCKETSTATUS_Ok;
    if (!failed) {
        ZelTransportSocket *base = s->baseSocket;
        c->baseConnection = base->plugIn->CreateConnection(base, &d->innerAddress, c, &basePending, &baseStatus);
        if (c->baseConnection == nullptr || basePending == ZEL_TRANSPORT_COMPLETED_Failed) {
            ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConnectionConnect: SocketCreateConnection of TCP socket failed (statusCode=%d).",
                          static_cast<int>(baseStatus));
            tlsStatus = static_cast<ZelUint32>(baseStatus);
            failed = true;
        }
    }
    if (!failed && basePending == ZEL_TRANSPORT_COMPLETED_Pending) {
        ZEL_LOG_INFO(CAT, kFile, "TLS connection %p in progress", P(c));
        Unlock(c);
        *pending = ZEL_TRANSPORT_COMPLETED_Pending;
        return HandleOf(c);
    }
    if (!failed && c->plain) {
        c->state = ZEL_CSTLS_CONNECTIONSTATE_Established;
        c->baseCompletedAtOnce = true; // a repeated success report leaves the plain stream as it is
        Unlock(c);
        *pending = ZEL_TRANSPORT_COMPLETED_Done;
        return HandleOf(c);
    }
    if (!failed) {
        *pending = ZEL_TRANSPORT_COMPLETED_Pending;
        ZEL_LOG_INFO(CAT, kFile, "TCP connection for TLS connection %p completed immediately, starting TLS connect", P(c));
        // The handshake is under way from here: the server's replies must be read.
        c->state = ZEL_CSTLS_CONNECTIONSTATE_Connecting;
        c->baseCompletedAtOnce = true;
        bool done = false;
        if (!TlsConnect(c, false, &done, &tlsStatus)) {
            *pending = ZEL_TRANSPORT_COMPLETED_Failed;
            ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConnectionConnect: TLS connection attempt could not be started (statusCode=%d).",
                          static_cast<int>(tlsStatus));
        } else {
            if (done) {
                *pending = ZEL_TRANSPORT_COMPLETED_Done;
                ZEL_LOG_INFO(CAT, kFile, "TLS connection %p completed immediately", P(c));
            }
            return HandleOf(c);
        }
    } else {
        Unlock(c);
    }
    ZEL_LOG_ERROR(CAT, kFile, "TlsTransportSocketCreateConnection: TlsTransportConnectionConnect failed (statusCode=%d).", static_cast<int>(tlsStatus));
    *status = static_cast<ZelSocketStatus>(tlsStatus);
    ConnectionDestroy(c);
    return nullptr;
}

void SocketDestroyConnection(ZelTransportSocket *socket, ZelTransportConnection *c)
{
    ZEL_LOG_INFO(CAT, kFile, "TLS socket %p (base %p) destroying connection %p", PP(socket), P(c));
    ConnectionDestroy(ConnectionOf(c));
}

ZelBool WrapBaseAddress(Transport *t, ZelTransportAddress *address, const ZelTransportAddress *base)
{
    ZelTransportAddressConstruct(address, nullptr);
    address->transport = ZelCsTlsTransportGetTransport(t);
    return ZelCsTlsTransportAddressCreate(t, address, base, t->allocator) != nullptr;
}

ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    Socket *s = SocketOf(socket);
    ZelTransportSocket *base = s->baseSocket;
    ZelTransportAddress inner;
    if (!base->plugIn->GetLocalAddress(base, &inner)) return false;
    const ZelBool ok = WrapBaseAddress(s->transport, address, &inner);
    ZelTransportAddressDestruct(&inner);
    return ok;
}

ZelBool SocketGetPrecedence(ZelTransportSocket *socket, ZelInt32 *value)
{
    ZelTransportSocket *base = SocketOf(socket)->baseSocket;
    return base->plugIn->GetPrecedence != nullptr && base->plugIn->GetPrecedence(base, value);
}

ZelBool SocketSetPrecedence(ZelTransportSocket *socket, ZelInt32 value)
{
    ZelTransportSocket *base = SocketOf(socket)->baseSocket;
    return base->plugIn->SetPrecedence != nullptr && base->plugIn->SetPrecedence(base, value);
}

ZelBool SocketIsAddressSupported(ZelTransportSocket *socket, const ZelTransportAddress *remote)
{
    Socket *s = SocketOf(socket);
    const ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(remote);
    if (remote == nullptr || remote->transport != ZelCsTlsTransportGetTransport(s->transport) || d == nullptr) return false;
    ZelTransportSocket *base = s->baseSocket;
    return base->plugIn->IsAddressSupported == nullptr || base->plugIn->IsAddressSupported(base, &d->innerAddress);
}

// ---- Connection table ----

ZelTransportConnectionStatus ConnGetStatus(ZelTransportConnection *handle)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    ZelTransportConnectionStatus st = ZEL_TRANSPORTCONNECTIONSTATUS_Connecting;
    if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Closed) {
        st = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
    } else if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Established) {
        ZelTransportConnection *b = c->baseConnection;
        st = b != nullptr && b->plugIn->GetStatus != nullptr ? b->plugIn->GetStatus(b) : ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
    } else if (c->upgrading) {
        // Sends made during the STARTTLS handshake wait in the queue and leave encrypted.
        st = ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
    }
    Unlock(c);
    return st;
}

void ConnShutDown(ZelTransportConnection *handle)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    ZelTransportConnection *b = c->baseConnection;
    if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Established && b != nullptr) {
        ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) shutting down", PP(c));
        if (b->plugIn->ShutDown != nullptr) b->plugIn->ShutDown(b);
    }
    Unlock(c);
}

// One piece under the mutex: sent, partly sent and queued, or queued.
bool SendPiece(Connection *c, const void *bytes, ZelUint length, long index)
{
    if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Closed) return false;
    if (c->plain && c->state == ZEL_CSTLS_CONNECTIONSTATE_Established) {
        // Before STARTTLS the bytes go as they are.
        ZelTransportConnection *b = c->baseConnection;
        return b != nullptr && b->plugIn->Send(b, bytes, length);
    }
    if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Established && c->queueFront == nullptr) {
        if (index < 0) ZEL_LOG_DEBUG(CAT, kFile, "TLS connection %p (base %p) sending message", PP(c));
        else ZEL_LOG_DEBUG(CAT, kFile, "TLS connection %p (base %p) sending message %lu from list", PP(c), static_cast<unsigned long>(index));
        ZelUint written = 0;
        if (index < 0 && !ZelCsTlsTransportOpenSslFits(c, length, 1)) {
            // Refused before it is encrypted: the stream stays as it was and the connection usable.
            ZEL_LOG_WARNING(CAT, kFile, "TLS connection %p (base %p) send of %lu bytes refused: the send queue is full", PP(c),
                            static_cast<unsigned long>(length));
            return false;
        }
        if (!ZelCsTlsTransportOpenSslSendData(bytes, c, length, &written)) return false;
        if (written >= length) return true;
        if (index < 0) ZEL_LOG_DEBUG(CAT, kFile, "TLS connection %p (base %p) queuing partial message", PP(c));
        else ZEL_LOG_DEBUG(CAT, kFile, "TLS connection %p (base %p) queuing partial message %lu from list", PP(c), static_cast<unsigned long>(index));
        return MsgQueueAdd(static_cast<const ZelUint8 *>(bytes) + written, c, length - written, false);
    }
    if (index < 0) ZEL_LOG_DEBUG(CAT, kFile, "TLS connection %p (base %p) queuing message", PP(c));
    else ZEL_LOG_DEBUG(CAT, kFile, "TLS connection %p (base %p) queuing message %lu from list", PP(c), static_cast<unsigned long>(index));
    return MsgQueueAdd(bytes, c, length, false);
}

ZelBool ConnSend(ZelTransportConnection *handle, const void *bytes, ZelUint length)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    const bool ok = SendPiece(c, bytes, length, -1);
    Unlock(c);
    return ok;
}

ZelBool ConnSendMsg(ZelTransportConnection *handle, const struct iovec *pieces, ZelUint count)
{
    if (count == 0) return false;
    Connection *c = ConnectionOf(handle);
    Lock(c);
    bool ok = true;
    if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Established && !c->plain && c->queueFront == nullptr) {
        // The list goes whole or not at all: its room is checked before the first piece is encrypted.
        ZelUint64 total = 0;
        for (ZelUint i = 0; i < count; ++i) total += pieces[i].iov_len;
        ok = ZelCsTlsTransportOpenSslFits(c, total, count);
        if (!ok) {
            ZEL_LOG_WARNING(CAT, kFile, "TLS connection %p (base %p) send of %lu bytes in %lu pieces refused: the send queue is full",
                            PP(c), static_cast<unsigned long>(total), static_cast<unsigned long>(count));
        }
    }
    for (ZelUint i = 0; i < count && ok; ++i) ok = SendPiece(c, pieces[i].iov_base, static_cast<ZelUint>(pieces[i].iov_len), i);
    Unlock(c);
    return ok;
}

ZelBool ConnGetAddress(ZelTransportConnection *handle, ZelTransportAddress *address, bool local)
{
    return Opened::GetAddress(handle, address, local, WrapBaseAddress);
}

ZelBool ConnGetLocalAddress(ZelTransportConnection *c, ZelTransportAddress *a) { return ConnGetAddress(c, a, true); }
ZelBool ConnGetRemoteAddress(ZelTransportConnection *c, ZelTransportAddress *a) { return ConnGetAddress(c, a, false); }

ZelSizeT ConnGetRemoteAddressStr(ZelTransportConnection *handle, char *text, ZelSizeT size)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    ZelSizeT n = 0;
    ZelTransportConnection *b = c->baseConnection;
    if (c->state == ZEL_CSTLS_CONNECTIONSTATE_Established && b != nullptr && b->plugIn->GetRemoteAddressStr != nullptr) {
        n = b->plugIn->GetRemoteAddressStr(b, text, size);
    } else if (size != 0) {
        std::strncpy(text, "N/A", size - 1);
        text[size - 1] = '\0';
    }
    Unlock(c);
    return n;
}

ZelBool ConnIsSecure(ZelTransportConnection *handle, ZelBool *value)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    *value = !c->plain && !c->upgrading;
    Unlock(c);
    return true;
}

// STARTTLS: a plain connection starts its client handshake; the bytes sent meanwhile wait and
// leave encrypted. A connection never goes back to plain.
ZelBool ConnSetSecure(ZelTransportConnection *handle, ZelBool value)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    if (!value || !c->plain || c->state != ZEL_CSTLS_CONNECTIONSTATE_Established) {
        const bool secure = value && !c->plain && c->state != ZEL_CSTLS_CONNECTIONSTATE_Closed;
        Unlock(c);
        return secure;
    }
    ZEL_LOG_INFO(CAT, kFile, "TLS connection %p (base %p) starting TLS on the open connection", PP(c));
    c->plain = false;
    c->upgrading = true;
    c->state = ZEL_CSTLS_CONNECTIONSTATE_Connecting;
    bool done = false;
    ZelUint32 status = 0;
    const bool ok = TlsConnect(c, false, &done, &status);
    if (ok && done) {
        Lock(c);
        c->upgrading = false;
        Unlock(c);
    }
    return ok;
}

// ---- Expiry of half-open incoming connections ----

ZelBool AcceptListCheck(ZelTimer *timer, void *data)
{
    auto *t = static_cast<Transport *>(data);
    ZEL_LOG_DEBUG(CAT, kFile, "AcceptListCheck: checking for expired connections");
    ZelMutexLock(&t->mutex);
    if (t->destructing) {
        ZelMutexUnlock(&t->mutex);
        return true;
    }
    // Expired connections leave the list here and are destroyed after the mutex is released;
    // their entries become the private list.
    ZelCsTlsAcceptEntry *expired = nullptr;
    if (t->acceptOldest != nullptr) {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        while (t->acceptOldest != nullptr && now - t->acceptOldest->connection->creationTime >= ZEL_CSTLS_ACCEPT_EXPIRY) {
            ZelCsTlsAcceptEntry *e = t->acceptOldest;
            t->acceptOldest = e->newer;
            if (t->acceptOldest != nullptr) t->acceptOldest->older = nullptr;
            else t->acceptNewest = nullptr;
            Connection *c = e->connection;
            c->acceptEntry = nullptr;
            Lock(c);
            const bool accepting = c->state == ZEL_CSTLS_CONNECTIONSTATE_Accepting;
            if (accepting) c->state = ZEL_CSTLS_CONNECTIONSTATE_Closed;
            Unlock(c);
            if (accepting) {
                e->older = expired;
                expired = e;
            } else {
                ZelAllocatorDeallocate(t->allocator, e, sizeof *e);
            }
        }
    }
    ZelMutexUnlock(&t->mutex);
    while (expired != nullptr) {
        ZelCsTlsAcceptEntry *e = expired;
        expired = e->older;
        Connection *c = e->connection;
        ZelAllocatorDeallocate(t->allocator, e, sizeof *e);
        ConnectionDestroy(c);
    }
    ZelMutexLock(&t->mutex);
    if (!t->destructing) ZelTimerStartWithCallback(timer, ZEL_CSTLS_ACCEPT_CHECK_INTERVAL, &AcceptListCheck);
    ZelMutexUnlock(&t->mutex);
    return true;
}

} // namespace

extern "C" {

ZelTransport *ZelCsTlsTransportGetTransport(ZelCsTlsTransport *transport) { return reinterpret_cast<ZelTransport *>(transport); }

ZelBool ZelCsTlsTransportIsTlsConnection(const ZelTransportConnection *connection)
{
    return connection != nullptr && connection->plugIn->Send == &ConnSend;
}

ZelCsTlsCertificate *ZelCsTlsTransportConnectionGetPeerCertificate(ZelTransportConnection *connection, ZelInt32 *verifyResult)
{
    if (!ZelCsTlsTransportIsTlsConnection(connection)) return nullptr;
    Connection *c = ConnectionOf(connection);
    Lock(c);
    ZelCsTlsCertificate *certificate = nullptr;
    if (verifyResult != nullptr) *verifyResult = 0;
    if (c->state != ZEL_CSTLS_CONNECTIONSTATE_Opening) certificate = ZelCsTlsTransportOpenSslPeerCertificate(c, verifyResult);
    Unlock(c);
    return certificate;
}

ZelCsTlsTransport *ZelCsTlsTransportConstruct(ZelCsTlsTransport *t, const char *addressType, ZelTransport *baseTransport,
                                              ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    if (t == nullptr || baseTransport == nullptr || allocator == nullptr) return nullptr;
    std::memset(t, 0, sizeof *t);
    if (!ZelCsTlsTransportOpenSslInitialize()) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConstruct: OpenSslInitialize failed.");
        return nullptr;
    }
    if (ZelStringConstructCStr(&t->addressType, addressType != nullptr ? addressType : "TLS", allocator) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConstruct: StringConstructCStr of addressType failed.");
        return nullptr;
    }
    if (ZelStringConstructFormatted(&t->plugInName, allocator, "%s/%s", "ZelCsTls", baseTransport->plugIn->GetName(baseTransport)) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConstruct: StringConstructCStr of plugInName failed.");
        ZelStringDestruct(&t->plugInName);
        ZelStringDestruct(&t->addressType);
        return nullptr;
    }
    ZelTransportPlugInConstruct(&t->transportPlugIn, CreateSocket, nullptr, DestroySocket, ZelCsTlsTransportConstructAddress,
                                ZelCsTlsTransportConstructAddressFromIpAddress, ZelCsTlsTransportConstructAddressFromString,
                                ZelCsTlsTransportCopyAddressPlugInData, ZelCsTlsTransportDestructAddressPlugInData,
                                ZelCsTlsTransportGetAddressString, GetType, GetName, ZelTransportAnswerTrue, ZelTransportAnswerFalse,
                                ZelTransportAnswerFalse, IsRelayed);
    ZelTransportSocketPlugInConstruct(&t->socketPlugIn, SocketStart, nullptr, SocketStop, SocketCreateConnection, SocketDestroyConnection,
                                      SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, SocketGetPrecedence, SocketSetPrecedence,
                                      SocketIsAddressSupported);
    ZelTransportConnectionPlugInConstruct(&t->connectionPlugIn, ConnGetStatus, ConnShutDown, ConnSend, ConnSendMsg, ConnGetLocalAddress,
                                          ConnGetRemoteAddress, ConnGetRemoteAddressStr, Inner::GetSendBufferSize, Inner::SetSendBufferSize,
                                          Inner::GetReceiveBufferSize, Inner::SetReceiveBufferSize, Inner::GetPrecedence,
                                          Inner::SetPrecedence, Inner::GetFlag, Inner::SetFlag, ConnIsSecure, ConnSetSecure);
    ZelTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection, nullptr, nullptr, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    t->plugIn = &t->transportPlugIn;
    t->dhParameters = ZelCsTlsTransportOpenSslDhCreate();
    if (t->dhParameters == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConstruct: OpenSslDhCreate failed.");
        ZelStringDestruct(&t->plugInName);
        ZelStringDestruct(&t->addressType);
        return nullptr;
    }
    if (ZelMutexConstruct(&t->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConstruct: ZelMutexConstruct failed.");
        ZelCsTlsTransportOpenSslDhFree(t->dhParameters);
        ZelStringDestruct(&t->plugInName);
        ZelStringDestruct(&t->addressType);
        return nullptr;
    }
    if (timerManager != nullptr && ZelTimerConstruct(&t->cleanupTimer, &AcceptListCheck, t, timerManager) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TlsTransportConstruct: ZelTimerConstruct failed.");
        ZelMutexDestruct(&t->mutex);
        ZelCsTlsTransportOpenSslDhFree(t->dhParameters);
        ZelStringDestruct(&t->plugInName);
        ZelStringDestruct(&t->addressType);
        return nullptr;
    }
    t->baseTransport = baseTransport;
    t->timerManager = timerManager;
    t->allocator = allocator;
    t->destructing = false;
    ZEL_LOG_INFO(CAT, kFile, "TLS Transport %p constructed (addressType:%s, cleanupTimer:%s)", P(t), t->addressType.buf,
                 timerManager != nullptr ? "Y" : "N");
    if (timerManager != nullptr) ZelTimerStart(&t->cleanupTimer, ZEL_CSTLS_ACCEPT_CHECK_INTERVAL);
    return t;
}

void ZelCsTlsTransportDestruct(ZelCsTlsTransport *t)
{
    if (t == nullptr) return;
    ZEL_LOG_INFO(CAT, kFile, "Destructing TLS Transport %p", P(t));
    ZelMutexLock(&t->mutex);
    t->destructing = true;
    ZelMutexUnlock(&t->mutex);
    if (t->timerManager != nullptr) {
        ZelTimerStop(&t->cleanupTimer);
        ZelMutexLock(&t->mutex);
        while (ZelCsTlsAcceptEntry *e = t->acceptOldest) {
            Connection *c = e->connection;
            c->acceptEntry = nullptr;
            t->acceptOldest = e->newer;
            if (t->acceptOldest != nullptr) t->acceptOldest->older = nullptr;
            else t->acceptNewest = nullptr;
            ZelAllocatorDeallocate(t->allocator, e, sizeof *e);
            ZelMutexUnlock(&t->mutex);
            ConnectionDestroy(c);
            ZelMutexLock(&t->mutex);
        }
        ZelMutexUnlock(&t->mutex);
        ZelTimerDestruct(&t->cleanupTimer);
    }
    // Without a timer the connections still in their handshake stay with their base connections;
    // only the entries go.
    while (ZelCsTlsAcceptEntry *e = t->acceptOldest) {
        e->connection->acceptEntry = nullptr;
        t->acceptOldest = e->newer;
        ZelAllocatorDeallocate(t->allocator, e, sizeof *e);
    }
    t->acceptNewest = nullptr;
    ZelMutexDestruct(&t->mutex);
    ZelCsTlsTransportOpenSslDhFree(t->dhParameters);
    ZelStringDestruct(&t->plugInName);
    ZelStringDestruct(&t->addressType);
}

} // extern "C"
