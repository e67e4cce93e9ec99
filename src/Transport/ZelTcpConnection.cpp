// The connections of the TCP transport: outbound and accepted ones, their reading and sending on
// the socket engine, and their end. A destroyed connection lives on until its queued bytes went
// out, its sending direction is shut down, the peer's end of stream was read and no callback of
// it runs any more; meanwhile it waits on the transport's destroyed-connections list.
//
// Threads: reading and connect completion run on the connection's engine thread, the loss of the
// local address on the interface manager's thread, the slots on any thread. Receiver calls are
// bracketed by a guard that lets one thread at a time in (re-entrantly) and refuses everyone once
// a destruction began. The interface manager's thread never waits for the engine's: a callback
// that finds the end already handled removes itself on the engine thread.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelTransportLog.h"

namespace {

constexpr const char *kFile = "Transport/ZelTcpConnection";
constexpr ZelUint kStackPieces = 16;

ZelTransportConnection *HandleOf(ZelTcpConnection *c) { return reinterpret_cast<ZelTransportConnection *>(&c->plugIn); }
void *Ptr(ZelTcpConnection *c) { return static_cast<void *>(c); }
ZelTransport *TransportOf(ZelTcpConnection *c) { return ZelTcpTransportGetTransport(c->transport); }

bool IsCallbackThread(const ZelTcpConnection *c)
{
    return c->callbackThreadValid && ZelThreadIdIsCurrent(&c->callbackThread);
}

// The guarded callbacks (of any connection) the current thread is inside.
thread_local int callbacksEntered = 0;

void Release(ZelTcpConnection *c)
{
    ZelAllocator *allocator = c->transport->allocator;
    ZelTcpConnectionDestruct_(c);
    ZelAllocatorDeallocate(allocator, c, sizeof(ZelTcpConnection));
}

// Under the connection's mutex. The list node lives in the record, so listing never fails and
// the expiry reaches every destroyed connection.
void AddToDestroyedConnectionsList(ZelTcpConnection *c)
{
    c->state = ZEL_TCPCONNECTIONSTATE_DESTROYED;
    c->destroyTime = ZelTimeGetCurrentMonotonicTime();
    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "TCP connection %p: waitFlags=%d, adding to destroyed connections list",
                  Ptr(c), static_cast<int>(c->waitFlags));
    ZelTcpTransport *t = c->transport;
    ZelMutexLock(&t->mutex);
    ZelTcpConnectionList *list = &t->destroyedConnections;
    c->node.connection = c;
    c->node.previous = nullptr;
    c->node.next = list->newest;
    if (list->newest != nullptr) list->newest->previous = &c->node;
    else list->oldest = &c->node;
    list->newest = &c->node;
    ++list->size;
    c->listNode = &c->node;
    ZelMutexUnlock(&t->mutex);
}

// Under the transport's mutex.
void Unlink(ZelTcpConnectionList *list, ZelTcpConnectionListNode *node)
{
    if (node->previous != nullptr) node->previous->next = node->next;
    else list->newest = node->next;
    if (node->next != nullptr) node->next->previous = node->previous;
    else list->oldest = node->previous;
    node->next = node->previous = nullptr;
    --list->size;
}

bool EnterCallback(ZelTcpConnection *c)
{
    ZelMutexLock(&c->mutex);
    if (c->state != ZEL_TCPCONNECTIONSTATE_OPEN) {
        ZelConditionNotifyAll(&c->condition);
        ZelMutexUnlock(&c->mutex);
        return false;
    }
    while (c->callbackThreadValid && !ZelThreadIdIsCurrent(&c->callbackThread)) {
        ++c->waiters;
        ZelConditionWait(&c->condition);
        --c->waiters;
        if (c->state != ZEL_TCPCONNECTIONSTATE_OPEN) {
            // The destruction waits for the waiters to be gone.
            ZelConditionNotifyAll(&c->condition);
            ZelMutexUnlock(&c->mutex);
            return false;
        }
    }
    if (c->callbackCount != 0) {
        ZEL_ASSERT_TEXT(c->callbackThreadValid, "connection->callbackThreadValid", "ZelTcpConnectionEnterCallback", kFile);
        ZEL_ASSERT_TEXT(ZelThreadIdIsCurrent(&c->callbackThread), "ZelThreadIdIsCurrent(&connection->callbackThread)",
                        "ZelTcpConnectionEnterCallback", kFile);
        ++c->callbackCount;
    } else {
        c->callbackCount = 1;
        if (!c->callbackThreadValid) {
            c->callbackThread = ZelThreadIdGetCurrent();
            c->callbackThreadValid = true;
        }
    }
    ZelMutexUnlock(&c->mutex);
    ++callbacksEntered;
    return true;
}

// May release the record: nothing of it is touched by the caller afterwards.
void LeaveCallback(ZelTcpConnection *c)
{
    --callbacksEntered;
    ZelMutexLock(&c->mutex);
    if (--c->callbackCount > 0) {
        ZelMutexUnlock(&c->mutex);
        return;
    }
    c->callbackThreadValid = false;
    ZelConditionNotifyAll(&c->condition);
    if (c->state != ZEL_TCPCONNECTIONSTATE_DESTROYPENDING) {
        ZelMutexUnlock(&c->mutex);
        return;
    }
    ZelTcpTransport *t = c->transport;
    if (c->teardownLeft) {
        // Another thread destroyed the connection from inside a callback of its own and could not
        // wait for this one: the connect completion's removal and the refused waiters are waited
        // for here. Nothing waits for this thread meanwhile (the guard refuses everyone).
        ZelMutexUnlock(&c->mutex);
        ZelSocketListenerSetCallback(&c->socketListener, nullptr, ZEL_SOCKETCONDITION_Connected, nullptr);
        ZelMutexLock(&c->mutex);
        while (c->waiters > 0) ZelConditionWait(&c->condition);
    }
    if (c->waitFlags == ZEL_TCPWAIT_ALL) {
        ZelMutexUnlock(&c->mutex);
        Release(c);
    } else {
        AddToDestroyedConnectionsList(c);
        ZelMutexUnlock(&c->mutex);
    }
    ZelMutexLock(&t->mutex);
    --t->destroysInCallback;
    ZelConditionNotifyAll(&t->destroysInCallbackDone);
    ZelMutexUnlock(&t->mutex);
}

// Records one of the events a destroyed connection waits for; the last one releases it. May
// release the record: nothing of it is touched by the caller afterwards.
void OnEvent(ZelTcpConnection *c, ZelUint32 eventFlag)
{
    ZEL_ASSERT_TEXT(eventFlag != ZEL_TCPWAIT_DESTROYED, "eventFlag != ZEL_TCPWAIT_DESTROYED", "OnEvent", kFile);
    ZelMutexLock(&c->mutex);
    if (eventFlag == ZEL_TCPWAIT_EOF) ZEL_ASSERT_TEXT(c->processedEof, "connection->processedEof", "OnEvent", kFile);
    if ((c->waitFlags & eventFlag) != 0) {
        ZelMutexUnlock(&c->mutex);
        return;
    }
    c->waitFlags |= eventFlag;
    bool release = false;
    ZelTcpTransport *t = c->transport;
    if (c->waitFlags == ZEL_TCPWAIT_ALL && c->state == ZEL_TCPCONNECTIONSTATE_DESTROYED) {
        ZelMutexLock(&t->mutex);
        if (!c->inExpiry) {
            if (c->listNode != nullptr) Unlink(&t->destroyedConnections, c->listNode);
            c->listNode = nullptr;
            release = true;
            // Off the list, so the transport's destruction no longer sees it: it waits for this
            // release instead (the record still reaches the transport's engine entries).
            ++t->releasesUnderWay;
        }
        ZelMutexUnlock(&t->mutex);
    }
    if (eventFlag == ZEL_TCPWAIT_SENDERCLOSED) c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
    ZelMutexUnlock(&c->mutex);
    if (!release) return;
    Release(c);
    ZelMutexLock(&t->mutex);
    --t->releasesUnderWay;
    ZelConditionNotifyAll(&t->destroysInCallbackDone);
    ZelMutexUnlock(&t->mutex);
}

void CountTraffic(ZelTcpEngineEntry *e, ZelUint bytes) { ZelTransportEngineTrafficAccount(&e->traffic, ZelTimeGetCurrentMonotonicTime(), bytes); }

// ---- Connection slots ----

ZelTcpConnection *Of(ZelTransportConnection *h) { return ZelTcpConnectionFromHandle(h); }

ZelTransportConnectionStatus GetStatus(ZelTransportConnection *h)
{
    ZelTcpConnection *c = Of(h);
    ZelMutexLock(&c->mutex);
    const auto status = static_cast<ZelTransportConnectionStatus>(c->status);
    ZelMutexUnlock(&c->mutex);
    return status;
}

void ShutDown(ZelTransportConnection *h)
{
    ZelTcpConnection *c = Of(h);
    ZEL_LOG_INFO(zelTransportLogCategory, kFile, "TCP connection %p: Shutting down.", Ptr(c));
    ZelMutexLock(&c->mutex);
    c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
    ZelMutexUnlock(&c->mutex);
    ZelAsyncSenderShutdown(&c->sender);
}

ZelBool Send(ZelTransportConnection *h, const void *bytes, ZelUint length)
{
    const ZelGatherBuffer piece{bytes, length};
    return ZelAsyncSenderSendMsg(&Of(h)->sender, &piece, 1);
}

ZelBool SendMsg(ZelTransportConnection *h, const struct iovec *pieces, ZelUint count)
{
    ZelTcpConnection *c = Of(h);
    ZelGatherBuffer onStack[kStackPieces];
    ZelGatherBuffer *buffers = onStack;
    if (count > kStackPieces) {
        buffers = static_cast<ZelGatherBuffer *>(
            ZelAllocatorAllocate(c->transport->allocator, sizeof(ZelGatherBuffer) * count));
        if (buffers == nullptr) return false;
    }
    bool ok = true;
    for (ZelUint i = 0; i < count && ok; ++i) {
        // The queue takes at most 4 GiB in one block; a larger piece is refused whole.
        if (pieces[i].iov_len > 0xFFFFFFFFu) ok = false;
        buffers[i] = ZelGatherBuffer{pieces[i].iov_base, static_cast<ZelUint>(pieces[i].iov_len)};
    }
    if (ok) ok = ZelAsyncSenderSendMsg(&c->sender, buffers, count);
    if (buffers != onStack) ZelAllocatorDeallocate(c->transport->allocator, buffers, sizeof(ZelGatherBuffer) * count);
    return ok;
}

ZelBool GetLocalAddress(ZelTransportConnection *h, ZelTransportAddress *a)
{
    ZelTcpConnection *c = Of(h);
    ZelSocketAddress local{};
    if (ZelSocketGetLocalAddress(&c->socket, &local) != ZEL_SOCKETSTATUS_Ok) return false;
    return ZelTransportAddressConstructFromSocketAddress(a, TransportOf(c), &local) != nullptr;
}

ZelBool GetRemoteAddress(ZelTransportConnection *h, ZelTransportAddress *a)
{
    ZelTcpConnection *c = Of(h);
    return ZelTransportAddressConstructFromSocketAddress(a, TransportOf(c), &c->remoteAddress) != nullptr;
}

ZelSizeT GetRemoteAddressStr(ZelTransportConnection *h, char *buffer, ZelSizeT size)
{
    return ZelSocketAddressAsStr(&Of(h)->remoteAddress, buffer, size);
}

ZelBool GetSendBufferSize(ZelTransportConnection *h, ZelInt32 *v)
{
    return ZelSocketGetSendBufferSize(&Of(h)->socket, v) == ZEL_SOCKETSTATUS_Ok;
}
ZelBool SetSendBufferSize(ZelTransportConnection *h, ZelInt32 v)
{
    return ZelSocketSetSendBufferSize(&Of(h)->socket, v) == ZEL_SOCKETSTATUS_Ok;
}
ZelBool GetReceiveBufferSize(ZelTransportConnection *h, ZelInt32 *v)
{
    return ZelSocketGetReceiveBufferSize(&Of(h)->socket, v) == ZEL_SOCKETSTATUS_Ok;
}
ZelBool SetReceiveBufferSize(ZelTransportConnection *h, ZelInt32 v)
{
    return ZelSocketSetReceiveBufferSize(&Of(h)->socket, v) == ZEL_SOCKETSTATUS_Ok;
}
ZelBool GetPrecedence(ZelTransportConnection *h, ZelInt32 *v)
{
    return ZelSocketGetPrecedence(&Of(h)->socket, v) == ZEL_SOCKETSTATUS_Ok;
}
ZelBool SetPrecedence(ZelTransportConnection *h, ZelInt32 v)
{
    return ZelSocketSetPrecedence(&Of(h)->socket, v) == ZEL_SOCKETSTATUS_Ok;
}
ZelBool GetFlag(ZelTransportConnection *h, ZelBool *v) { return ZelSocketGetFlag(&Of(h)->socket, v) == ZEL_SOCKETSTATUS_Ok; }
ZelBool SetFlag(ZelTransportConnection *h, ZelBool v) { return ZelSocketSetFlag(&Of(h)->socket, v) == ZEL_SOCKETSTATUS_Ok; }

constexpr ZelTransportConnectionPlugIn kConnectionPlugIn = {
    GetStatus,         ShutDown,          Send,          SendMsg,       GetLocalAddress, GetRemoteAddress,
    GetRemoteAddressStr, GetSendBufferSize, SetSendBufferSize, GetReceiveBufferSize, SetReceiveBufferSize,
    GetPrecedence,     SetPrecedence,     GetFlag,       SetFlag,       nullptr,         nullptr,
};

// The common part of both constructions; the record's remote address and platform socket are
// set. On failure everything made here is undone and the platform socket is left open.
ZelTcpConnection *Construct(ZelTcpConnection *c, bool outbound, ZelTcpSocket *ts)
{
    ZelTcpTransport *t = ts->transport;
    c->entry = ZelTcpTransportPickEngine_(t);
    c->transport = t;
    if (ZelSocketSetNoDelay(&c->socket, true) != ZEL_SOCKETSTATUS_Ok ||
        ZelSocketSetNonBlocking(&c->socket) != ZEL_SOCKETSTATUS_Ok) {
        return nullptr;
    }
    c->plugIn = &kConnectionPlugIn;
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) return nullptr;
    ZelSocketListenerConstruct(&c->socketListener, &c->socket);
    if (ZelNetworkInterfaceListenerConstruct(&c->interfaceListener, &t->interfaceListeners,
                                             ZelTcpConnectionAddressRemoved, c, t->allocator) == nullptr) {
        ZelMutexDestruct(&c->mutex);
        return nullptr;
    }
    if (ZelAsyncSenderConstruct(&c->sender, outbound ? nullptr : &c->socketListener, ZelTcpConnectionOnSenderClose, c,
                                t->allocator) == nullptr) {
        ZelNetworkInterfaceListenerDestruct(&c->interfaceListener);
        ZelMutexDestruct(&c->mutex);
        return nullptr;
    }
    const auto undoSender = [c] {
        // Nothing was sent: the close of a sender that never ran is no event of the connection.
        c->sender.closeCallback = nullptr;
        ZelAsyncSenderDestruct(&c->sender);
        ZelNetworkInterfaceListenerDestruct(&c->interfaceListener);
        ZelMutexDestruct(&c->mutex);
    };
    if (ZelConditionConstruct(&c->condition, &c->mutex) == nullptr) {
        undoSender();
        return nullptr;
    }
    if (t->sendQueueLimit != 0 && !ZelAsyncSenderSetMaxBufferSize(&c->sender, static_cast<ZelUint32>(t->sendQueueLimit))) {
        ZelConditionDestruct(&c->condition);
        undoSender();
        return nullptr;
    }
    c->callbackCount = 0;
    c->waiters = 0;
    c->callbackThreadValid = false;
    c->teardownLeft = false;
    c->processedEof = false;
    c->status = outbound ? ZEL_TRANSPORTCONNECTIONSTATUS_Connecting : ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
    c->state = ZEL_TCPCONNECTIONSTATE_OPEN;
    c->waitFlags = outbound ? ZEL_TCPWAIT_EOF : ZEL_TCPWAIT_CONNECTDONE;
    c->destroyTime = 0;
    c->listNode = nullptr;
    c->inExpiry = false;
    c->context = nullptr;
    c->receiver = ts->receiver;
    c->node = ZelTcpConnectionListNode{nullptr, nullptr, c};
    if (!outbound && !ZelSocketListenerSetCallback(&c->socketListener, ZelTcpConnectionOnEof, ZEL_SOCKETCONDITION_Readable, c)) {
        ZelConditionDestruct(&c->condition);
        undoSender();
        return nullptr;
    }
    if (ts->precedence != -1) {
        const ZelSocketStatus st = ZelSocketSetPrecedence(&c->socket, ts->precedence);
        if (st != ZEL_SOCKETSTATUS_Ok) {
            ZEL_LOG_WARNING(zelTransportLogCategory, kFile, "Unable to set precedence %d on new %s socket: %s",
                            static_cast<int>(ts->precedence), outbound ? "outbound" : "inbound", ZelSocketStatusGetString(st));
        }
    }
    ZelTransportEngineCountAdd(&c->entry->connectionCount, 1);
    return c;
}

} // namespace

extern "C" {

ZelTcpConnection *ZelTcpConnectionFromHandle(ZelTransportConnection *h)
{
    return reinterpret_cast<ZelTcpConnection *>(reinterpret_cast<char *>(h) - offsetof(ZelTcpConnection, plugIn));
}

const ZelTransportConnectionPlugIn *ZelTcpConnectionGetPlugIn_(void) { return &kConnectionPlugIn; }

ZelBool ZelTcpConnectionGetSendRoom(ZelTransportConnection *h, ZelUint32 *room)
{
    if (h == nullptr || h->plugIn != &kConnectionPlugIn) return false;
    *room = ZelAsyncSenderRoom(&Of(h)->sender);
    return true;
}

void ZelTcpConnectionDestruct_(ZelTcpConnection *c)
{
    ZelTransportEngineCountAdd(&c->entry->connectionCount, -1);
    ZelNetworkInterfaceListenerStop(&c->interfaceListener);
    // Also from inside this connection's own engine callback: the engine then calls nothing more.
    ZelSocketEngineRemoveListener(c->entry->engine, &c->socketListener);
    ZelConditionDestruct(&c->condition);
    ZelAsyncSenderDestruct(&c->sender);
    ZelNetworkInterfaceListenerDestruct(&c->interfaceListener);
    ZelMutexDestruct(&c->mutex);
    ZelSocketClose(&c->socket);
}

ZelTransportConnection *ZelTcpSocketCreateConnection(ZelTransportSocket *s, const ZelTransportAddress *remote,
                                                     void *context, ZelInt *completed, ZelSocketStatus *status)
{
    auto *ts = reinterpret_cast<ZelTcpSocket *>(s);
    ZelTcpTransport *t = ts->transport;
    ZelInt completedLocal = 0;
    ZelSocketStatus statusLocal = ZEL_SOCKETSTATUS_Ok;
    if (completed == nullptr) completed = &completedLocal;
    if (status == nullptr) status = &statusLocal;
    *status = ZEL_SOCKETSTATUS_Ok;
    const ZelSocketAddress *ra = remote != nullptr ? ZelTransportAddressGetAddress(remote) : nullptr;
    ZelTcpConnection *c = nullptr;
    bool constructed = false;
    if (ra == nullptr) goto failed;
    c = static_cast<ZelTcpConnection *>(ZelAllocatorAllocate(t->allocator, sizeof(ZelTcpConnection)));
    if (c == nullptr) {
        *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
        goto failed;
    }
    ZelTcpTransportExpireConnections(t, false);
    c->remoteAddress = *ra;
    c->socket = ZelSocket{-1, 0, -1};
    if ((ts->hasLocalAddress ? ZelSocketTcpConstructBound(&c->socket, &ts->localAddress)
                             : ZelSocketTcpConstruct(&c->socket, ra->ip.family)) == nullptr) {
        *status = ZelSocketErrorCodeToStatus();
        ZelAllocatorDeallocate(t->allocator, c, sizeof(ZelTcpConnection));
        c = nullptr;
        goto failed;
    }
    if (Construct(c, true, ts) == nullptr) {
        ZelSocketClose(&c->socket);
        ZelAllocatorDeallocate(t->allocator, c, sizeof(ZelTcpConnection));
        c = nullptr;
        goto failed;
    }
    constructed = true;
    c->context = context;
    if (!ZelSocketEngineAddListener(c->entry->engine, &c->socketListener)) goto failed;
    {
        const ZelSocketStatus st = ZelSocketConnect(&c->socket, &c->remoteAddress);
        ZEL_LOG_INFO(zelTransportLogCategory, kFile, "TCP connection %p: Connect initiated: %s", Ptr(c),
                     ZelSocketStatusGetString(st));
        if (st == ZEL_SOCKETSTATUS_Ok) {
            c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Connected; // no callback is installed yet
            *completed = ZEL_TRANSPORT_COMPLETED_Done;
        } else if (st == ZEL_SOCKETSTATUS_WouldBlock || st == ZEL_SOCKETSTATUS_InProgress) {
            *completed = ZEL_TRANSPORT_COMPLETED_Pending;
        } else {
            const ZelSocketStatus pending = ZelSocketGetPendingError(&c->socket);
            *status = pending != ZEL_SOCKETSTATUS_Ok ? pending : st;
            goto failed;
        }
        ZelSocketAddress local{};
        if (ZelSocketGetLocalAddress(&c->socket, &local) != ZEL_SOCKETSTATUS_Ok) goto failed;
        if (!ZelIpAddressIsUnspecified(&local.ip) && !ZelNetworkInterfaceListenerStart(&c->interfaceListener, &local.ip)) {
            goto failed;
        }
        // Also after an immediate connect: ConnectComplete reaches the receiver from the engine
        // thread, and reading starts only there.
        if (!ZelSocketListenerSetCallback(&c->socketListener, ZelTcpConnectionOnConnectComplete,
                                          ZEL_SOCKETCONDITION_Connected, c)) {
            goto failed;
        }
    }
    return HandleOf(c);

failed:
    if (constructed) Release(c);
    *completed = ZEL_TRANSPORT_COMPLETED_Failed;
    if (*status == ZEL_SOCKETSTATUS_Ok) *status = ZEL_SOCKETSTATUS_Miscellaneous;
    return nullptr;
}

void ZelTcpSocketProcessAccept(ZelSocketListener *, void *data)
{
    auto *ts = static_cast<ZelTcpSocket *>(data);
    ZelTcpTransport *t = ts->transport;
    auto *c = static_cast<ZelTcpConnection *>(ZelAllocatorAllocate(t->allocator, sizeof(ZelTcpConnection)));
    if (c == nullptr) return;
    ZEL_ASSERT_TEXT(!ts->activeOnly, "!localSocket->activeOnly", "ZelTcpSocketProcessAccept", kFile);
    ZelTcpTransportExpireConnections(t, false);
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    if (ZelSocketAccept(&c->socket, &ts->listeningSocket, &c->remoteAddress, &st) == nullptr) {
        // The listener is non-blocking: a connection that went away before it was taken, or one
        // that another wake-up took, leaves nothing to accept and is no failure.
        if (st == ZEL_SOCKETSTATUS_TooManyOpenSockets || st == ZEL_SOCKETSTATUS_NoBufferSpace ||
            st == ZEL_SOCKETSTATUS_NotEnoughMemory) {
            // The pending connection stays queued and keeps the level-triggered listener ready:
            // trying again at once would spin. Stop watching for a while; it is taken once a
            // descriptor is free again.
            if (!ts->acceptStarved) {
                ZEL_LOG_WARNING(zelTransportLogCategory, kFile,
                                "TCP listener %p: Accept failed. %s; not accepting for %lld ms", static_cast<void *>(ts),
                                ZelSocketStatusGetString(st),
                                static_cast<long long>(ZEL_TCP_ACCEPT_BACKOFF / (ZEL_NSECS_PER_SEC / 1000)));
            }
            ts->acceptStarved = true;
            ZelSocketListenerPauseCondition(&ts->socketListener, ZEL_SOCKETCONDITION_Accepting,
                                            ZelTimeGetCurrentMonotonicTime() + ZEL_TCP_ACCEPT_BACKOFF);
        } else if (st != ZEL_SOCKETSTATUS_WouldBlock && st != ZEL_SOCKETSTATUS_ConnectionAborted) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Accept failed. %s", ZelSocketStatusGetString(st));
        }
        ZelAllocatorDeallocate(t->allocator, c, sizeof(ZelTcpConnection));
        return;
    }
    if (ts->acceptStarved) {
        ZEL_LOG_INFO(zelTransportLogCategory, kFile, "TCP listener %p: Accepting again", static_cast<void *>(ts));
        ts->acceptStarved = false;
    }
    if (Construct(c, false, ts) == nullptr) {
        ZelSocketClose(&c->socket);
        ZelAllocatorDeallocate(t->allocator, c, sizeof(ZelTcpConnection));
        return;
    }
    ZelTransportReceiver *receiver = ts->receiver;
    void *context = nullptr;
    if (receiver != nullptr) context = (*receiver)->NewConnection(receiver, &ts->head, HandleOf(c), ZelTcpTransportGetTransport(t));
    if (context == nullptr) {
        Release(c); // the peer sees the connection closed
        return;
    }
    c->context = context;
    ZelSocketAddress local{};
    if (ZelSocketGetLocalAddress(&c->socket, &local) == ZEL_SOCKETSTATUS_Ok && !ZelIpAddressIsUnspecified(&local.ip)) {
        ZelNetworkInterfaceListenerStart(&c->interfaceListener, &local.ip);
    }
    // The last touch of the record here: once in its engine (possibly another engine's thread)
    // the connection may end and be released at any time.
    if (!ZelSocketEngineAddListener(c->entry->engine, &c->socketListener)) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "TCP connection %p: Unable to add listener to socket engine", Ptr(c));
    }
}

void ZelTcpConnectionOnConnectComplete(ZelSocketListener *sl, void *data)
{
    auto *c = static_cast<ZelTcpConnection *>(data);
    const ZelSocketStatus status = ZelSocketGetPendingError(&c->socket);
    ZEL_LOG_INFO(zelTransportLogCategory, kFile, "TCP connection %p: Connect completed: %s", Ptr(c),
                 ZelSocketStatusGetString(status));
    ZelSocketListenerSetCallback(sl, nullptr, ZEL_SOCKETCONDITION_Connected, nullptr);
    ZelMutexLock(&c->mutex);
    if (c->processedEof) {
        // The loss of the local address reported the failed connect already.
        ZelMutexUnlock(&c->mutex);
        return;
    }
    bool success = false;
    if (status == ZEL_SOCKETSTATUS_Ok) {
        if (c->status == ZEL_TRANSPORTCONNECTIONSTATUS_Connecting) c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
        c->waitFlags &= ~static_cast<ZelUint32>(ZEL_TCPWAIT_EOF);
        ZelMutexUnlock(&c->mutex);
        success = ZelSocketListenerSetCallback(sl, ZelTcpConnectionOnEof, ZEL_SOCKETCONDITION_Readable, c) &&
                  ZelAsyncSenderSetSocketListener(&c->sender, sl);
        if (!success) {
            ZelMutexLock(&c->mutex);
            c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
            // Reading never starts: the end of the stream will not be read.
            c->processedEof = true;
            c->waitFlags |= ZEL_TCPWAIT_EOF;
            ZelMutexUnlock(&c->mutex);
            ZelSocketListenerSetCallback(sl, nullptr, ZEL_SOCKETCONDITION_Readable, nullptr);
        }
    } else {
        c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
        ZelMutexUnlock(&c->mutex);
    }
    if (!success) {
        ZelNetworkInterfaceListenerStop(&c->interfaceListener);
        ZelAsyncSenderStop(&c->sender);
    }
    if (EnterCallback(c)) {
        ZelTransportReceiver *r = c->receiver;
        if (r != nullptr) (*r)->ConnectComplete(r, HandleOf(c), c->context, success, status);
        LeaveCallback(c);
    }
    OnEvent(c, ZEL_TCPWAIT_CONNECTDONE);
}

void ZelTcpConnectionOnEof(ZelSocketListener *sl, void *data)
{
    auto *c = static_cast<ZelTcpConnection *>(data);
    ZelMutexLock(&c->mutex);
    const bool ended = c->processedEof;
    ZelMutexUnlock(&c->mutex);
    if (ended) {
        // The loss of the local address closed the connection: reading ends here, on this thread.
        ZelSocketListenerSetCallback(sl, nullptr, ZEL_SOCKETCONDITION_Readable, nullptr);
        return;
    }
    ZelUint8 buffer[ZEL_TCP_READ_CHUNK];
    ZelUint received = 0;
    const ZelSocketStatus status = ZelSocketRecv(&c->socket, buffer, sizeof buffer, 0, &received);
    if (status == ZEL_SOCKETSTATUS_WouldBlock) return; // nothing to read after all
    if (status == ZEL_SOCKETSTATUS_Ok && received != 0) {
        ZelTcpEngineEntry *entry = c->entry;
        if (EnterCallback(c)) {
            ZelTransportReceiver *r = c->receiver;
            if (r != nullptr) (*r)->ProcessData(r, HandleOf(c), c->context, buffer, received, false, nullptr);
            CountTraffic(entry, received);
            LeaveCallback(c);
        } else {
            CountTraffic(entry, received);
        }
        return;
    }
    ZEL_LOG_INFO(zelTransportLogCategory, kFile, "TCP connection %p: Connection closed: %s", Ptr(c),
                 ZelSocketStatusGetString(status));
    ZelMutexLock(&c->mutex);
    if (c->processedEof) {
        ZelMutexUnlock(&c->mutex);
        ZelSocketListenerSetCallback(sl, nullptr, ZEL_SOCKETCONDITION_Readable, nullptr);
        return;
    }
    c->processedEof = true;
    ZelMutexUnlock(&c->mutex);
    ZelSocketListenerSetCallback(sl, nullptr, ZEL_SOCKETCONDITION_Readable, nullptr);
    ZelNetworkInterfaceListenerStop(&c->interfaceListener);
    if (EnterCallback(c)) {
        ZelTransportReceiver *r = c->receiver;
        if (r != nullptr) (*r)->ConnectionClosed(r, HandleOf(c), c->context, status);
        LeaveCallback(c);
    }
    OnEvent(c, ZEL_TCPWAIT_EOF);
}

void ZelTcpConnectionOnSenderClose(ZelAsyncSender *sender, ZelSocketStatus status)
{
    auto *c = static_cast<ZelTcpConnection *>(sender->callbackData);
    ZEL_LOG_INFO(zelTransportLogCategory, kFile, "TCP connection %p: Async sender closed: %s", Ptr(c),
                 ZelSocketStatusGetString(status));
    ZelSocketShutdown(&c->socket, SHUT_WR);
    OnEvent(c, ZEL_TCPWAIT_SENDERCLOSED);
}

void ZelTcpConnectionAddressRemoved(ZelNetworkInterfaceListener *, const ZelIpAddress *, void *data)
{
    auto *c = static_cast<ZelTcpConnection *>(data);
    ZEL_LOG_INFO(zelTransportLogCategory, kFile, "TCP connection %p: Address removed", Ptr(c));
    ZelMutexLock(&c->mutex);
    if (c->processedEof) {
        ZelMutexUnlock(&c->mutex);
        return;
    }
    c->processedEof = true;
    bool connecting = false;
    ZelUint32 event = ZEL_TCPWAIT_EOF;
    if (c->status == ZEL_TRANSPORTCONNECTIONSTATUS_Connecting) {
        c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
        connecting = true;
        event = ZEL_TCPWAIT_CONNECTDONE;
    } else if ((c->waitFlags & ZEL_TCPWAIT_EOF) != 0) {
        ZelMutexUnlock(&c->mutex);
        return;
    } else {
        c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
    }
    ZelMutexUnlock(&c->mutex);
    if (connecting) ZelAsyncSenderStop(&c->sender);
    if (EnterCallback(c)) {
        ZelTransportReceiver *r = c->receiver;
        if (r != nullptr) {
            if (connecting) (*r)->ConnectComplete(r, HandleOf(c), c->context, false, ZEL_SOCKETSTATUS_NetworkDown);
            else (*r)->ConnectionClosed(r, HandleOf(c), c->context, ZEL_SOCKETSTATUS_NetworkDown);
        }
        LeaveCallback(c);
    }
    // The engine callbacks find the end handled and remove themselves on the engine's thread:
    // this thread never waits for that one.
    ZelNetworkInterfaceListenerStop(&c->interfaceListener);
    OnEvent(c, event);
}

void ZelTcpSocketDestroyConnection(ZelTransportSocket *, ZelTransportConnection *h)
{
    ZelTcpConnection *c = Of(h);
    ZEL_LOG_INFO(zelTransportLogCategory, kFile, "TCP connection %p: destroying", Ptr(c));
    ZelMutexLock(&c->mutex);
    c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
    c->state = ZEL_TCPCONNECTIONSTATE_DESTROYING;
    const bool inCallback = IsCallbackThread(c);
    // Another thread inside a callback of this connection touches it again when it returns, and a
    // destruction waits for that. A thread inside a callback itself must not wait: the other
    // thread may be waiting for it in turn (two engine threads destroying each other's
    // connections from their callbacks). The other thread then finishes the destruction when its
    // callback leaves, as for a destruction from inside that callback.
    const bool mayLeave = !inCallback && callbacksEntered > 0;
    bool removed = false;
    if (!inCallback && !mayLeave) c->waitFlags |= ZEL_TCPWAIT_CONNECTDONE;
    ZelConditionNotifyAll(&c->condition);
    ZelMutexUnlock(&c->mutex);
    // Removed once the guard refuses everyone: a connect completion waiting to enter the guard
    // (held by the thread destroying from its callback) is refused and returns, so this waits
    // for nothing that waits for it. The removal waits for a running connect completion, which
    // may be the other thread's callback that this thread must not wait for: that removal is
    // done once that callback left.
    if (!mayLeave) {
        ZelSocketListenerSetCallback(&c->socketListener, nullptr, ZEL_SOCKETCONDITION_Connected, nullptr);
        removed = true;
    }
    // Also when the status reads Closed: the loss of the local address closes a connection
    // without closing its sender, whose queue must still drain and shut the stream down. A
    // sender that is closing or closed already ignores this.
    ZelAsyncSenderShutdown(&c->sender);
    ZelNetworkInterfaceListenerStop(&c->interfaceListener);
    ZelMutexLock(&c->mutex);
    if (mayLeave && c->callbackThreadValid) {
        c->waitFlags |= ZEL_TCPWAIT_DESTROYED;
        c->state = ZEL_TCPCONNECTIONSTATE_DESTROYPENDING;
        c->teardownLeft = true;
        ZelMutexLock(&c->transport->mutex);
        ++c->transport->destroysInCallback;
        ZelMutexUnlock(&c->transport->mutex);
        ZEL_LOG_INFO(zelTransportLogCategory, kFile,
                     "TCP connection %p: destroyed when its callback on another thread returns", Ptr(c));
        ZelMutexUnlock(&c->mutex);
        return;
    }
    if (!removed) {
        // The other thread left meanwhile: nothing of it waits for this thread any more.
        ZelMutexUnlock(&c->mutex);
        ZelSocketListenerSetCallback(&c->socketListener, nullptr, ZEL_SOCKETCONDITION_Connected, nullptr);
        ZelMutexLock(&c->mutex);
        c->waitFlags |= ZEL_TCPWAIT_CONNECTDONE;
    }
    while ((c->callbackThreadValid && !ZelThreadIdIsCurrent(&c->callbackThread)) || c->waiters > 0) {
        ZelConditionWait(&c->condition);
    }
    if (inCallback) {
        c->waitFlags |= ZEL_TCPWAIT_DESTROYED;
        c->state = ZEL_TCPCONNECTIONSTATE_DESTROYPENDING;
        ZelMutexLock(&c->transport->mutex);
        ++c->transport->destroysInCallback;
        ZelMutexUnlock(&c->transport->mutex);
        ZelMutexUnlock(&c->mutex);
        return;
    }
    ZEL_ASSERT_TEXT(inCallback || c->callbackCount == 0, "inCallback || connection->callbackCount == 0",
                    "ZelTcpSocketDestroyConnection", kFile);
    c->waitFlags |= ZEL_TCPWAIT_DESTROYED;
    if (c->waitFlags == ZEL_TCPWAIT_ALL) {
        ZelMutexUnlock(&c->mutex);
        Release(c);
        return;
    }
    AddToDestroyedConnectionsList(c);
    ZelMutexUnlock(&c->mutex);
}

void ZelTcpTransportExpireConnections(ZelTcpTransport *t, ZelBool all)
{
    const ZelTime cutoff = ZelTimeGetCurrentMonotonicTime() - ZEL_TCP_CONNECTION_EXPIRY;
    ZelTcpConnectionListNode *taken = nullptr; // the oldest taken entry; walk toward newer ones
    ZelTcpConnectionListNode *stop = nullptr;  // the first entry left on the list
    ZelMutexLock(&t->mutex);
    ZelTcpConnectionList *list = &t->destroyedConnections;
    ZelTcpConnectionListNode *node = list->oldest;
    while (node != nullptr) {
        ZelTcpConnection *c = node->connection;
        ZEL_ASSERT_TEXT(c->state == ZEL_TCPCONNECTIONSTATE_DESTROYED, "connection->state == ZEL_TCPCONNECTIONSTATE_DESTROYED",
                        "ZelTcpTransportExpireConnections", kFile);
        if (!all && c->destroyTime >= cutoff) break;
        c->inExpiry = true;
        node = node->previous;
    }
    stop = node;
    if (list->oldest != stop) {
        taken = list->oldest;
        // Cut the taken oldest part off the list.
        if (stop != nullptr) {
            stop->next->previous = nullptr; // the newest taken entry ends the taken part
            stop->next = nullptr;
            list->oldest = stop;
        } else {
            list->newest = list->oldest = nullptr;
        }
        for (ZelTcpConnectionListNode *n = taken; n != nullptr; n = n->previous) --list->size;
    }
    ZelMutexUnlock(&t->mutex);
    while (taken != nullptr) {
        ZelTcpConnectionListNode *newer = taken->previous;
        ZelTcpConnection *c = taken->connection;
        ZelMutexLock(&c->mutex);
        c->listNode = nullptr;
        if (!all) {
            char remote[128];
            ZelSocketAddressAsStr(&c->remoteAddress, remote, sizeof remote);
            ZEL_LOG_WARNING(zelTransportLogCategory, kFile, "Graceful shutdown with %s failed. %s. Closing connection %p.",
                            remote, (c->waitFlags & ZEL_TCPWAIT_SENDERCLOSED) != 0 ? "Remote end left open" : "Send blocked",
                            Ptr(c));
        }
        c->state = ZEL_TCPCONNECTIONSTATE_EXPIRED;
        ZelMutexUnlock(&c->mutex);
        Release(c);
        taken = newer;
    }
}

} // extern "C"
