// The transport socket and connection list shared by the HTTP server and client.
#include "Web/ZelHttpSocket.h"

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Transport/ZelTransportAddress.h"
#include "Web/ZelWeb.h"

namespace {

constexpr const char *kFile = "Web/ZelHttpSocket";

const ZelTransportReceiverPlugIn kReceiver = {
    ZelHttpSocketNewConnection_, nullptr, nullptr, ZelHttpSocketConnectComplete_, ZelHttpSocketConnectionClosed_,
    ZelHttpSocketProcessData_,   ZelHttpSocketProcessPacket_,
};

ZelHttpSocket *Holder(ZelTransportReceiver *r)
{
    static_assert(std::is_standard_layout_v<ZelHttpSocket>);
    return reinterpret_cast<ZelHttpSocket *>(reinterpret_cast<char *>(r) - offsetof(ZelHttpSocket, receiver));
}

ZelHttpConnection *NewHttpConnection(ZelHttpSocket *h, ZelTransportConnection *tc, bool server)
{
    auto *c = static_cast<ZelHttpConnection *>(ZelAllocatorAllocate(h->allocator, sizeof(ZelHttpConnection)));
    if (c == nullptr) return nullptr;
    if (ZelHttpConnectionConstruct(c, h->owner, tc, h->socket, h->callback, h->allocator, server) == nullptr) {
        ZelAllocatorDeallocate(h->allocator, c, sizeof(ZelHttpConnection));
        return nullptr;
    }
    return c;
}

// Closes the transport connection, then frees the HTTP connection and its node. The transport
// calls nothing more for a connection once it is destroyed.
void Finish(ZelHttpSocket *h, ZelHttpSocketNode *node)
{
    ZelHttpConnection *c = node->connection;
    ZelHttpConnectionDestroyTransportConnection(c);
    ZelHttpConnectionDestruct(c);
    ZelAllocatorDeallocate(h->allocator, c, sizeof(ZelHttpConnection));
    ZelAllocatorDeallocate(h->allocator, node, sizeof(ZelHttpSocketNode));
}

// Under the mutex.
void Link(ZelHttpSocket *h, ZelHttpSocketNode *node)
{
    node->previous = nullptr;
    node->next = h->head;
    if (h->head != nullptr) h->head->previous = node;
    h->head = node;
}

// Under the mutex.
void Unlink(ZelHttpSocket *h, ZelHttpSocketNode *node)
{
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        h->head = node->next;
    if (node->next != nullptr) node->next->previous = node->previous;
    node->next = node->previous = nullptr;
    node->disconnected = 1;
}

// Under the mutex.
bool Listed(const ZelHttpSocket *h, const ZelHttpSocketNode *node)
{
    for (const ZelHttpSocketNode *n = h->head; n != nullptr; n = n->next)
        if (n == node) return true;
    return false;
}

// Marks a call into the connection, so that a disconnect meanwhile (from a callback, or from
// another thread) leaves the record in place until the call is over. NULL when the connection is
// gone from the list already.
ZelHttpSocketNode *Use(ZelHttpSocket *h, ZelHttpSocketNode *node)
{
    ZelMutexLock(&h->mutex);
    if (node != nullptr && !node->disconnected) {
        ++node->users;
        ++h->inUse;
    } else {
        node = nullptr;
    }
    ZelMutexUnlock(&h->mutex);
    return node;
}

// Ends a call; `remove` takes the connection out of the list as well. The last user of a
// removed connection destroys it.
void Done(ZelHttpSocket *h, ZelHttpSocketNode *node, bool remove)
{
    ZelMutexLock(&h->mutex);
    if (remove && !node->disconnected) Unlink(h, node);
    const bool finish = --node->users == 0 && node->disconnected;
    ZelMutexUnlock(&h->mutex);
    if (finish) Finish(h, node);
    // Counted out last: the socket's destruction waits for this, and Finish still used the socket.
    ZelMutexLock(&h->mutex);
    --h->inUse;
    ZelMutexUnlock(&h->mutex);
}

ZelHttpSocketNode *NodeOf(void *context)
{
    return context != nullptr ? static_cast<ZelHttpSocketNode *>(static_cast<ZelHttpConnection *>(context)->handle)
                              : nullptr;
}

} // namespace

extern "C" {

ZelHttpSocket *ZelHttpSocketConstruct(ZelHttpSocket *h, ZelTransport *transport, const ZelTransportAddress *local,
                                      ZelAllocator *allocator, void *owner, ZelHttpMessageCallback callback, ZelBool accepts)
{
    h->allocator = allocator;
    h->accepts = accepts ? 1 : 0;
    h->owner = owner;
    h->receiver = &kReceiver;
    h->transport = transport;
    h->socket = nullptr;
    h->head = nullptr;
    h->callback = callback;
    h->inUse = 0;
    if (ZelMutexConstruct(&h->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;

    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    if (local != nullptr) {
        h->socket = transport->plugIn->CreateSocket(transport, local, &status);
    } else {
        // The transport's default local address; an empty one when it has none.
        ZelTransportAddress any;
        if (ZelTransportAddressConstruct(&any, transport) != nullptr) {
            h->socket = transport->plugIn->CreateSocket(transport, &any, &status);
            ZelTransportAddressDestruct(&any);
        }
    }
    if (h->socket == nullptr) {
        ZEL_LOG_ERROR(zelHttpServerLogCategory, kFile, "HTTP socket cannot be created (status %d)", static_cast<int>(status));
        ZelMutexDestruct(&h->mutex);
        return nullptr;
    }
    if (!ZelTransportSocketStart(h->socket, &h->receiver, &status)) {
        ZEL_LOG_ERROR(zelHttpServerLogCategory, kFile, "HTTP socket cannot be started (status %d)", static_cast<int>(status));
        transport->plugIn->DestroySocket(transport, h->socket);
        ZelMutexDestruct(&h->mutex);
        return nullptr;
    }
    return h;
}

void ZelHttpSocketDestruct(ZelHttpSocket *h)
{
    // The list is taken whole under the mutex; the connections are closed outside it, so that a
    // transport that waits for its running callbacks while closing cannot wait on this mutex.
    // The list is taken whole under the mutex. A connection in use by a call on another thread
    // is left to that call, whose end destroys it; the others are destroyed here, once every call
    // in progress (an unlinked connection's too) has ended, since each call's last step uses the
    // socket's mutex and allocator.
    ZelMutexLock(&h->mutex);
    ZelHttpSocketNode *node = h->head;
    ZelHttpSocketNode *idle = nullptr;
    h->head = nullptr;
    while (node != nullptr) {
        ZelHttpSocketNode *next = node->next;
        node->previous = nullptr;
        node->disconnected = 1;
        if (node->users == 0) {
            node->next = idle;
            idle = node;
        } else {
            node->next = nullptr;
        }
        node = next;
    }
    ZelMutexUnlock(&h->mutex);
    for (;;) {
        ZelMutexLock(&h->mutex);
        const bool quiet = h->inUse == 0;
        ZelMutexUnlock(&h->mutex);
        if (quiet) break;
        ZelThreadSleep(ZEL_NSECS_PER_SEC / 1000);
    }
    while (idle != nullptr) {
        ZelHttpSocketNode *next = idle->next;
        Finish(h, idle);
        idle = next;
    }
    h->socket->plugIn->Stop(h->socket);
    h->transport->plugIn->DestroySocket(h->transport, h->socket);
    ZelMutexDestruct(&h->mutex);
}

ZelBool ZelHttpSocketConnect(ZelHttpSocket *h, ZelHttpSocketNode **handle, const char *host, ZelUint16 port)
{
    if (handle == nullptr || host == nullptr) return false;
    char text[300];
    const int n = std::snprintf(text, sizeof text, "%s:%u", host, static_cast<unsigned>(port));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return false;
    ZelTransportAddress remote;
    if (ZelTransportAddressConstructFromString(&remote, h->transport, text, static_cast<ZelSizeT>(n)) == nullptr) {
        ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile, "HTTP connection to %s cannot be addressed", text);
        return false;
    }
    ZelHttpConnection *c = NewHttpConnection(h, nullptr, false);
    auto *node =
        c != nullptr ? static_cast<ZelHttpSocketNode *>(ZelAllocatorAllocate(h->allocator, sizeof(ZelHttpSocketNode))) : nullptr;
    if (node == nullptr) {
        if (c != nullptr) {
            ZelHttpConnectionDestruct(c);
            ZelAllocatorDeallocate(h->allocator, c, sizeof(ZelHttpConnection));
        }
        ZelTransportAddressDestruct(&remote);
        return false;
    }
    // Listed (and in use) before the transport knows it, so that its callbacks, which may come on
    // another thread before CreateConnection returns, find the connection and its handle.
    node->connection = c;
    node->users = 1;
    node->disconnected = 0;
    c->handle = node;
    ZelMutexLock(&h->mutex);
    Link(h, node);
    ++h->inUse; // this call is its first user
    ZelMutexUnlock(&h->mutex);

    ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportConnection *tc = h->socket->plugIn->CreateConnection(h->socket, &remote, c, &completed, &status);
    ZelTransportAddressDestruct(&remote);
    if (tc == nullptr || completed == ZEL_TRANSPORT_COMPLETED_Failed) {
        ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile, "HTTP connection to %s cannot be made (status %d)", text,
                        static_cast<int>(status));
        if (tc != nullptr) ZelHttpConnectionSetTransportConnection(c, tc);
        Done(h, node, true);
        return false;
    }
    if (completed == ZEL_TRANSPORT_COMPLETED_Done) {
        // Connected at once: no ConnectComplete follows.
        ZelHttpConnectionConnectComplete(c, tc);
    } else {
        ZelHttpConnectionSetTransportConnection(c, tc);
    }
    *handle = node;
    Done(h, node, false);
    return true;
}

ZelBool ZelHttpSocketSendRequest(ZelHttpSocket *h, ZelHttpSocketNode *handle, ZelHttpRequest *request,
                                 ZelHttpResponse *response)
{
    ZelMutexLock(&h->mutex);
    ZelHttpSocketNode *node = handle != nullptr && Listed(h, handle) ? Use(h, handle) : nullptr;
    ZelMutexUnlock(&h->mutex);
    if (node == nullptr) return false;
    const ZelBool sent = ZelHttpConnectionSendRequest(node->connection, request, response);
    Done(h, node, false);
    return sent;
}

void ZelHttpSocketDisconnect(ZelHttpSocket *h, ZelHttpSocketNode *handle)
{
    ZelMutexLock(&h->mutex);
    ZelHttpSocketNode *node = handle != nullptr && Listed(h, handle) ? Use(h, handle) : nullptr;
    ZelMutexUnlock(&h->mutex);
    if (node != nullptr) Done(h, node, true);
}

ZelSizeT ZelHttpSocketConnectionCount_(ZelHttpSocket *h)
{
    ZelMutexLock(&h->mutex);
    ZelSizeT n = 0;
    for (const ZelHttpSocketNode *node = h->head; node != nullptr; node = node->next) ++n;
    ZelMutexUnlock(&h->mutex);
    return n;
}

void *ZelHttpSocketNewConnection_(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *tc, ZelTransport *)
{
    ZelHttpSocket *h = Holder(r);
    // Whoever dials a client's socket gets no say: requests read there would reach the client's
    // callback as if they were the responses it waits for.
    if (!h->accepts) {
        ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile, "HTTP connection offered to a client socket refused");
        return nullptr;
    }
    ZelHttpConnection *c = NewHttpConnection(h, tc, true);
    auto *node =
        c != nullptr ? static_cast<ZelHttpSocketNode *>(ZelAllocatorAllocate(h->allocator, sizeof(ZelHttpSocketNode))) : nullptr;
    if (node == nullptr) {
        ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile, "HTTP connection cannot be accepted: not enough memory");
        if (c != nullptr) {
            ZelHttpConnectionDestruct(c);
            ZelAllocatorDeallocate(h->allocator, c, sizeof(ZelHttpConnection));
        }
        return nullptr; // the transport refuses the connection
    }
    node->connection = c;
    node->users = 0;
    node->disconnected = 0;
    c->handle = node;
    ZelMutexLock(&h->mutex);
    Link(h, node);
    ZelMutexUnlock(&h->mutex);
    return c;
}

void ZelHttpSocketConnectComplete_(ZelTransportReceiver *r, ZelTransportConnection *tc, void *context, ZelBool success,
                                   ZelSocketStatus)
{
    ZelHttpSocket *h = Holder(r);
    ZelHttpSocketNode *node = Use(h, NodeOf(context));
    if (node == nullptr) return;
    if (success)
        ZelHttpConnectionConnectComplete(node->connection, tc);
    else
        ZelHttpConnectionClosed(node->connection);
    Done(h, node, false);
}

void ZelHttpSocketConnectionClosed_(ZelTransportReceiver *r, ZelTransportConnection *, void *context, ZelSocketStatus)
{
    ZelHttpSocket *h = Holder(r);
    ZelHttpSocketNode *node = Use(h, NodeOf(context));
    if (node == nullptr) return;
    // A server connection goes with its transport connection; a client connection stays, closed,
    // until its user disconnects it.
    const bool server = node->connection->server != 0;
    if (!server) ZelHttpConnectionClosed(node->connection);
    Done(h, node, server);
}

void ZelHttpSocketProcessData_(ZelTransportReceiver *r, ZelTransportConnection *, void *context, const ZelUint8 *bytes,
                               ZelUint length, ZelBool, const struct ZelSocketPacketInfo *)
{
    ZelHttpSocket *h = Holder(r);
    ZelHttpSocketNode *node = Use(h, NodeOf(context));
    if (node == nullptr) return;
    ZelHttpConnection *c = node->connection;
    ZelHttpConnectionDataReceived(c, bytes, length);
    // A closing server connection goes now (after a response without keep-alive, or a message
    // that could not be read). A client's stays for its user: the handle must remain valid, and
    // further requests on it fail.
    const bool remove = c->server && __atomic_load_n(&c->state, __ATOMIC_ACQUIRE) == ZEL_HTTPCONNECTIONSTATE_Closing;
    Done(h, node, remove);
}

void ZelHttpSocketProcessPacket_(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *,
                                 const ZelTransportAddress *, const struct ZelSocketPacketInfo *)
{
    // HTTP runs on streams only.
}

} // extern "C"
