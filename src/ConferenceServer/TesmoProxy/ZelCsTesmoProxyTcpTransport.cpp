// The TesmoProxy TCP transport: its tables, addresses, sockets, connections and the receiver of
// the inner transport with the per-message handling of the proxy's replies.
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyTcpTransport.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstring>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyShared.h"
#include "ConferenceServer/ZelCsInnerForward.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "ConferenceServer/TesmoProxy/ZelCsTesmoProxyTcpTransport";

#define CAT ZelCsTesmoProxyGetLogCategory()
#define P(x) static_cast<const void *>(x)
#define PP(x) static_cast<const void *>(x), static_cast<const void *>(x)

using Transport = ZelCsTesmoProxyTcpTransport;
using Socket = ZelCsTesmoProxyTcpSocket;
using Connection = ZelCsTesmoProxyTcpConnection;
using AddressData = ZelCsTesmoProxyTcpAddressData;

Transport *TransportOf(ZelTransport *t) { return reinterpret_cast<Transport *>(t); }
ZelTransport *HandleOf(Transport *t) { return reinterpret_cast<ZelTransport *>(t); }
Socket *SocketOf(ZelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
Connection *ConnectionOf(ZelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }
ZelTransportConnection *HandleOf(Connection *c) { return reinterpret_cast<ZelTransportConnection *>(c); }
Socket *SocketOfReceiver(ZelTransportReceiver *r)
{
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(r) - offsetof(Socket, receiver));
}

using Inner = zelcs::InnerForward<Connection, &Connection::proxyConnection, ZEL_CSTESMOPROXYTCP_STATE_Closed>;
using InnerSocket = zelcs::InnerSocketForward<Socket>;
using Opened = zelcs::OpenForward<Connection, &Connection::proxyConnection, ZEL_CSTESMOPROXYTCP_STATE_Open>;

void Lock(Connection *c) { ZelMutexLock(&c->mutex); }
void Unlock(Connection *c) { ZelMutexUnlock(&c->mutex); }

AddressData *DataOf(const ZelTransportAddress *a)
{
    void *const *d = a != nullptr ? ZelTransportAddressGetPlugInData(a) : nullptr;
    return d != nullptr ? static_cast<AddressData *>(*d) : nullptr;
}

bool OwnAddress(const Transport *t, const ZelTransportAddress *a)
{
    return a != nullptr && a->transport == reinterpret_cast<const ZelTransport *>(t) && DataOf(a) != nullptr;
}

// ---- Addresses ----

void DestructData(AddressData *d)
{
    ZelStringDestruct(&d->addressText);
    ZelTransportAddressDestruct(&d->innerAddress);
    ZelTransportAddressDestruct(&d->proxyAddress);
    ZelAllocatorDeallocate(d->allocator, d, sizeof *d);
}

// Fills the plug-in data of an address of this transport from the template (the proxy address),
// an inner address (or the inner transport's default one) and a text (or the inner address's).
ZelTransportAddress *AddressCreate(Transport *t, ZelTransportAddress *address, const ZelTransportAddress *proxy,
                                   const ZelTransportAddress *inner, const char *text, ZelSizeT length, ZelAllocator *allocator)
{
    auto *d = static_cast<AddressData *>(ZelAllocatorAllocate(allocator, sizeof(AddressData)));
    if (d == nullptr) return nullptr;
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    d->allocator = allocator;
    if (ZelTransportAddressConstructCopy(&d->proxyAddress, proxy) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyTcpTransportAddressCreate: TransportAddressConstructCopy failed.");
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    const bool innerMade = inner != nullptr ? ZelTransportAddressConstructCopy(&d->innerAddress, inner) != nullptr
                                            : ZelTransportAddressConstruct(&d->innerAddress, proxy->transport) != nullptr;
    if (!innerMade) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyTcpTransportAddressCreate: TransportAddressConstruct failed.");
        ZelTransportAddressDestruct(&d->proxyAddress);
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    const auto fail = [&](const char *what) -> ZelTransportAddress * {
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, CAT, kFile, __LINE__, __func__, "%s", what);
        ZelStringDestruct(&d->addressText);
        ZelTransportAddressDestruct(&d->innerAddress);
        ZelTransportAddressDestruct(&d->proxyAddress);
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    };
    ZelStringConstructDefault(&d->addressText, allocator);
    if (!zelcsproxy::SetInnerTls(t, &d->innerAddress))
        return fail("TesmoProxyTcpTransportAddressCreate: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.");
    bool textMade = true;
    if (text != nullptr) {
        textMade = ZelStringAssignCStrLen(&d->addressText, text, static_cast<ZelUint>(length)) != nullptr;
    } else {
        ZelTransport *it = d->innerAddress.transport;
        char buffer[256] = "";
        if (it != nullptr && it->plugIn->GetAddressString != nullptr) {
            it->plugIn->GetAddressString(it, &d->innerAddress, buffer, sizeof buffer);
            textMade = ZelStringAssignCStr(&d->addressText, buffer) != nullptr;
        } else if (const ZelSocketAddress *ip = ZelTransportAddressGetAddress(&d->innerAddress)) {
            ZelSocketAddressAsStr(ip, buffer, sizeof buffer);
            textMade = ZelStringAssignCStr(&d->addressText, buffer) != nullptr;
        }
    }
    if (!textMade) return fail("TesmoProxyTcpTransportAddressCreate: Could not construct the address string.");
    void *const *old = ZelTransportAddressGetPlugInData(address);
    if (old != nullptr && address->transport->plugIn->DestructAddressPlugInData != nullptr)
        address->transport->plugIn->DestructAddressPlugInData(address->transport, address, *old);
    ZelTransportAddressSetPlugInData(address, d);
    ZelSocketAddress ip;
    if (ZelSocketAddressConstructFromString(&ip, ZelStringCStr(&d->addressText)) != nullptr) ZelTransportAddressSetAddress(address, &ip);
    return address;
}

ZelTransportAddress *ConstructAddress(ZelTransport *tr, ZelTransportAddress *address)
{
    Transport *t = TransportOf(tr);
    return AddressCreate(t, address, &t->proxyAddress, nullptr, nullptr, 0, t->allocator);
}

ZelTransportAddress *ConstructAddressFromIpAddress(ZelTransport *tr, ZelTransportAddress *address, const ZelSocketAddress *ip)
{
    Transport *t = TransportOf(tr);
    ZelTransportAddress inner;
    if (ZelTransportAddressConstructFromSocketAddress(&inner, t->innerTransport, ip) == nullptr) return nullptr;
    ZelTransportAddress *made = AddressCreate(t, address, &t->proxyAddress, &inner, nullptr, 0, t->allocator);
    ZelTransportAddressDestruct(&inner);
    return made;
}

ZelTransportAddress *ConstructAddressFromString(ZelTransport *tr, ZelTransportAddress *address, const char *text, ZelSizeT length)
{
    Transport *t = TransportOf(tr);
    if (text == nullptr) return nullptr;
    ZelTransportAddress inner;
    // A host name that the inner transport cannot read still names the destination for Open TCP.
    const bool innerMade = ZelTransportAddressConstructFromString(&inner, t->innerTransport, text, length) != nullptr;
    ZelTransportAddress *made = AddressCreate(t, address, &t->proxyAddress, innerMade ? &inner : nullptr, text, length, t->allocator);
    if (innerMade) ZelTransportAddressDestruct(&inner);
    return made;
}

ZelBool CopyAddressPlugInData(ZelTransport *tr, ZelTransportAddress *destination, const ZelTransportAddress *, void *sourceData)
{
    auto *s = static_cast<AddressData *>(sourceData);
    return AddressCreate(TransportOf(tr), destination, &s->proxyAddress, &s->innerAddress, ZelStringCStr(&s->addressText),
                         s->addressText.size, s->allocator) != nullptr;
}

void DestructAddressPlugInData(ZelTransport *, ZelTransportAddress *, void *data)
{
    if (data != nullptr) DestructData(static_cast<AddressData *>(data));
}

void GetAddressString(ZelTransport *, const ZelTransportAddress *address, char *text, ZelSizeT size)
{
    if (size == 0) return;
    text[0] = '\0';
    if (const AddressData *d = DataOf(address)) {
        const ZelSizeT n = d->addressText.size < size - 1 ? d->addressText.size : size - 1;
        std::memcpy(text, ZelStringCStr(&d->addressText), n);
        text[n] = '\0';
    }
}

const char *GetType(ZelTransport *t) { return ZelStringCStr(&TransportOf(t)->addressType); }
const char *GetName(ZelTransport *t) { return ZelStringCStr(&TransportOf(t)->plugInName); }

// ---- Pending queue (under the connection's mutex) ----

bool Enqueue(Connection *c, const ZelUint8 *data, ZelUint length)
{
    auto *q = static_cast<ZelCsTesmoProxyTcpQueued *>(ZelAllocatorAllocate(c->queueAllocator, sizeof(ZelCsTesmoProxyTcpQueued)));
    if (q == nullptr) return false;
    if (TesmoProxyTcpDataConstruct(&q->message, data, length, true) == nullptr) {
        ZelAllocatorDeallocate(c->queueAllocator, q, sizeof *q);
        return false;
    }
    q->next = nullptr;
    q->previous = c->queueBack;
    if (c->queueBack != nullptr) c->queueBack->next = q;
    else c->queueFront = q;
    c->queueBack = q;
    return true;
}

ZelCsTesmoProxyTcpQueued *Dequeue(Connection *c)
{
    ZelCsTesmoProxyTcpQueued *q = c->queueFront;
    if (q == nullptr) return nullptr;
    c->queueFront = q->next;
    if (c->queueFront != nullptr) c->queueFront->previous = nullptr;
    else c->queueBack = nullptr;
    return q;
}

void ReleaseQueued(Connection *c, ZelCsTesmoProxyTcpQueued *q)
{
    ZelDataBufferDestruct(&q->message);
    ZelAllocatorDeallocate(c->queueAllocator, q, sizeof *q);
}

// ---- Connection record ----

Connection *ConnectionCreate(Socket *s, const ZelTransportAddress *remote, ZelTransportConnection *proxyConnection, void *userData,
                             ZelUint32 *status)
{
    Transport *t = s->receiver.transport;
    auto *c = static_cast<Connection *>(ZelAllocatorAllocate(t->allocator, sizeof(Connection)));
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyTcpTransportConnectionCreate: ZelAllocatorAllocate failed.");
        *status = ZEL_CSTESMOPROXYTCP_STATUS_AllocationFailed;
        return nullptr;
    }
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyTcpTransportConnectionCreate: MutexConstruct failed.");
        ZelAllocatorDeallocate(t->allocator, c, sizeof *c);
        *status = ZEL_CSTESMOPROXYTCP_STATUS_MutexOrFramerFailed;
        return nullptr;
    }
    if (ZelPacketStreamFramerConstruct(&c->framer, true, t->allocator) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyTcpTransportConnectionCreate: PacketStreamFramerConstruct failed.");
        ZelMutexDestruct(&c->mutex);
        ZelAllocatorDeallocate(t->allocator, c, sizeof *c);
        *status = ZEL_CSTESMOPROXYTCP_STATUS_MutexOrFramerFailed;
        return nullptr;
    }
    if (remote != nullptr) {
        if (ZelTransportAddressConstructCopy(&c->remoteAddressStorage, remote) == nullptr) {
            ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyTcpTransportConnectionCreate: TransportAddressConstructCopy failed.");
            ZelPacketStreamFramerDestruct(&c->framer);
            ZelMutexDestruct(&c->mutex);
            ZelAllocatorDeallocate(t->allocator, c, sizeof *c);
            *status = ZEL_CSTESMOPROXYTCP_STATUS_AddressCopyFailed;
            return nullptr;
        }
        c->remoteAddress = &c->remoteAddressStorage;
    }
    c->plugIn = &t->connectionPlugIn;
    c->transport = t;
    c->socket = s;
    c->userData = userData;
    c->allocator = t->allocator;
    c->queueAllocator = t->allocator;
    c->proxyConnection = proxyConnection;
    c->state = remote != nullptr ? ZEL_CSTESMOPROXYTCP_STATE_Connecting : ZEL_CSTESMOPROXYTCP_STATE_Open;
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy connection %p (base %p) created", PP(c));
    return c;
}

void SocketDestroyNow(Socket *s);

// Destroys at once; the caller holds no lock of the connection.
void ConnectionFree(Connection *c)
{
    Lock(c);
    ZelTransportConnection *proxy = c->proxyConnection;
    c->proxyConnection = nullptr;
    Unlock(c);
    if (proxy != nullptr) c->socket->innerSocket->plugIn->DestroyConnection(c->socket->innerSocket, proxy);
    while (ZelCsTesmoProxyTcpQueued *q = Dequeue(c)) ReleaseQueued(c, q);
    if (c->remoteAddress != nullptr) ZelTransportAddressDestruct(c->remoteAddress);
    ZelPacketStreamFramerDestruct(&c->framer);
    ZelMutexDestruct(&c->mutex);
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
}

void ConnectionDestroy(Connection *c)
{
    ZEL_LOG_INFO(CAT, kFile, "Destroying Tesmo Proxy connection %p (base %p)", PP(c));
    Lock(c);
    c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
    if (c->innerDepth > 0 && ZelThreadIdIsCurrent(&c->innerThread)) {
        if (!c->destructionDelayed) {
            c->destructionDelayed = true;
            Transport *t = c->transport;
            ZelMutexLock(&t->mutex);
            ++c->socket->delayedConnections;
            ++t->delayedDestructions;
            ZelMutexUnlock(&t->mutex);
        }
        Unlock(c);
        ZEL_LOG_INFO(CAT, kFile, "Destroy of Tesmo Proxy connection %p (base %p) delayed until end of framer callback", PP(c));
        return;
    }
    Unlock(c);
    ConnectionFree(c);
}

// The inner transport's callbacks that may reach the user bracket their work with these, under
// the mutex: the user may destroy the connection (and then its socket) from inside its own
// callback, while the bracket still touches the record after that callback returned.
void EnterInner(Connection *c)
{
    if (c->innerDepth++ == 0) c->innerThread = ZelThreadIdGetCurrent();
}

// Releases the mutex; finishes a destruction asked for inside the outermost bracket.
void LeaveInner(Connection *c)
{
    if (--c->innerDepth > 0 || !c->destructionDelayed) {
        Unlock(c);
        return;
    }
    Socket *s = c->socket;
    Transport *t = c->transport;
    Unlock(c);
    ConnectionFree(c);
    // The socket's count is shared by its connections' threads and by its destruction, which
    // may run on another thread: under the transport's mutex, and counted down only once the
    // connection's end no longer touches the socket (a destruction that finds it at zero frees
    // the socket at once).
    ZelMutexLock(&t->mutex);
    const bool socketToo = --s->delayedConnections == 0 && s->destructionDelayed;
    ZelMutexUnlock(&t->mutex);
    if (socketToo) SocketDestroyNow(s);
    // The last touch of the transport: its destruction may go ahead once this is counted.
    ZelMutexLock(&t->mutex);
    --t->delayedDestructions;
    ZelConditionNotifyAll(&t->delayedDone);
    ZelMutexUnlock(&t->mutex);
}

// ---- Sending ----

bool SendOpenTcp(Connection *c)
{
    ZelDataBuffer message;
    const AddressData *d = DataOf(c->remoteAddress);
    if (d == nullptr || TesmoProxyOpenTcpConstruct(&message, &d->addressText) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyTcpTransportSendConnectRequest: Can not construct Open TCP command.");
        return false;
    }
    return zelcsproxy::SendMessage(&c->framer, c->proxyConnection, &message);
}

// One piece under the mutex, by state.
bool SendPiece(Connection *c, const ZelUint8 *data, ZelUint length, bool list)
{
    switch (c->state) {
    case ZEL_CSTESMOPROXYTCP_STATE_Closed: return false;
    case ZEL_CSTESMOPROXYTCP_STATE_Open: {
        if (list) ZEL_LOG_DEBUG(CAT, kFile, "Tesmo Proxy connection %p (base %p) sending message list", PP(c));
        else ZEL_LOG_DEBUG(CAT, kFile, "Tesmo Proxy connection %p (base %p) sending message", PP(c));
        ZelDataBuffer message;
        if (TesmoProxyTcpDataConstruct(&message, data, length, true) == nullptr) {
            if (list) ZEL_LOG_ERROR(CAT, kFile, "Tesmo Proxy connection %p (base %p) send message list failed - TcpDataConstruct failed", PP(c));
            else ZEL_LOG_ERROR(CAT, kFile, "Tesmo Proxy connection %p (base %p) send message failed - TcpDataConstruct failed", PP(c));
            return false;
        }
        return zelcsproxy::SendMessage(&c->framer, c->proxyConnection, &message);
    }
    default:
        if (list) ZEL_LOG_DEBUG(CAT, kFile, "Tesmo Proxy connection %p (base %p) queuing message list", PP(c));
        else ZEL_LOG_DEBUG(CAT, kFile, "Tesmo Proxy connection %p (base %p) queuing message", PP(c));
        return Enqueue(c, data, length);
    }
}

// ---- User callbacks: made with the mutex released, taken again after ----

// Every call to the user goes through the socket's count, so that a stop waits for it (the
// connection's socket is read while the connection exists; it may be gone when the call returns).
template <typename Call> void CallUser(Connection *c, Call call) { ZelCsCallUser(&c->socket->receiver.userCalls, call); }

void TellComplete(Connection *c, bool success, ZelUint32 status)
{
    void *userData = c->userData;
    Unlock(c);
    CallUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectComplete(u, HandleOf(c), userData, success, static_cast<ZelSocketStatus>(status)); });
    Lock(c);
}

void TellClosed(Connection *c, ZelUint32 status)
{
    void *userData = c->userData;
    Unlock(c);
    CallUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectionClosed(u, HandleOf(c), userData, static_cast<ZelSocketStatus>(status)); });
    Lock(c);
}

// Ends the tunnel with an error: a connect that has not completed fails, an open one closes.
void CloseWithError(Connection *c, ZelUint32 status)
{
    const ZelInt32 state = c->state;
    c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
    if (state == ZEL_CSTESMOPROXYTCP_STATE_Open) TellClosed(c, status);
    else if (state != ZEL_CSTESMOPROXYTCP_STATE_Closed) TellComplete(c, false, status);
}

// Sends what was queued before the tunnel opened, in order. A message that cannot go out would
// leave a hole in the stream: the rest is released and the connection fails.
bool FlushQueue(Connection *c)
{
    while (ZelCsTesmoProxyTcpQueued *q = Dequeue(c)) {
        ZelDataBuffer message = q->message;
        q->message = ZelDataBuffer{};
        ZelAllocatorDeallocate(c->queueAllocator, q, sizeof *q);
        if (!zelcsproxy::SendMessage(&c->framer, c->proxyConnection, &message)) {
            ZEL_LOG_ERROR(CAT, kFile, "FramerRecv: Could not send buffered data, data will be lost.");
            while (ZelCsTesmoProxyTcpQueued *rest = Dequeue(c)) ReleaseQueued(c, rest);
            return false;
        }
    }
    return true;
}

// One whole message from the proxy, with the mutex held.
void FramerRecv(ZelStreamFramer *, const ZelUint8 *message, ZelUint length, ZelBool, const struct ZelSocketPacketInfo *, void *data)
{
    auto *c = static_cast<Connection *>(data);
    if (length == 0) {
        ZEL_LOG_WARNING(CAT, kFile, "FramerRecv %p provided zero length message.", P(c));
        return;
    }
    ZEL_LOG_INFO(CAT, kFile, "FramerRecv %p complete message received (len=%lu).", P(c), static_cast<unsigned long>(length));
    const ZelUint32 type = TesmoProxyGetMessageType(message, length);
    if (c->state == ZEL_CSTESMOPROXYTCP_STATE_Opening) {
        if (type == ZEL_TESMOPROXYMSG_OpenTcpSuccess) {
            c->state = ZEL_CSTESMOPROXYTCP_STATE_Open;
            ZEL_LOG_INFO(CAT, kFile, "FramerRecv: Tesmo Proxy connection %p (base %p) complete through proxy server", PP(c));
            if (!FlushQueue(c)) {
                c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
                TellComplete(c, false, ZEL_CSTESMOPROXYTCP_STATUS_OpenTcpNotSent);
                return;
            }
            TellComplete(c, true, 0);
        } else if (type == ZEL_TESMOPROXYMSG_OpenTcpFailure) {
            c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
            ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy connection %p (base %p) failed through proxy server", PP(c));
            TellComplete(c, false, ZEL_CSTESMOPROXYTCP_STATUS_OpenTcpRefused);
        } else {
            c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
            ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyReceiverProcessData: Unexpected message received from Tesmo Proxy while waiting for connect result.");
            TellComplete(c, false, ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage);
        }
        return;
    }
    if (c->state != ZEL_CSTESMOPROXYTCP_STATE_Open) return;
    if (type == ZEL_TESMOPROXYMSG_TcpDataFromProxy) {
        ZelUint bodyLength = 0;
        const ZelUint8 *body = TesmoProxyGetTcpData(message, length, &bodyLength);
        if (body == nullptr) {
            c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
            ZEL_LOG_WARNING(CAT, kFile, "FramerRecv: Empty or bad TcpData Message received from TesmoProxy, closing connection %p", P(c));
            TellClosed(c, ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage);
            return;
        }
        void *userData = c->userData;
        Unlock(c);
        CallUser(c, [&](ZelTransportReceiver *u) { (*u)->ProcessData(u, HandleOf(c), userData, body, bodyLength, false, nullptr); });
        Lock(c);
    } else if (type == ZEL_TESMOPROXYMSG_TcpClosed) {
        c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
        ZEL_LOG_INFO(CAT, kFile, "FramerRecv: Received closed from TesmoProxy on connection %p", P(c));
        TellClosed(c, ZEL_CSTESMOPROXYTCP_STATUS_ClosedByProxy);
    } else {
        c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
        ZEL_LOG_WARNING(CAT, kFile, "FramerRecv: Unexpected Message Type (%u) received from TesmoProxy, closing connection %p",
                        static_cast<unsigned>(type), P(c));
        TellClosed(c, ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage);
    }
}

// ---- Receiver of the inner transport ----

void *ReceiverNewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *proxyConnection, ZelTransport *)
{
    const ZelCsUserCallsVisit visit;
    Socket *s = SocketOfReceiver(r);
    ZelUint32 status = 0;
    Connection *c = ConnectionCreate(s, nullptr, proxyConnection, nullptr, &status);
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyReceiverNewConnection: TesmoProxyTcpTransportConnectionCreate failed (statusCode=%d).",
                      static_cast<int>(status));
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy new incoming connection %p (base %p) created from socket %p", PP(c), P(s));
    void *userData = nullptr;
    ZelCsCallUser(&s->receiver.userCalls, [&](ZelTransportReceiver *u) {
        userData = (*u)->NewConnection(u, &s->head, HandleOf(c), HandleOf(s->receiver.transport));
    });
    if (userData == nullptr) {
        // The inner transport disposes of its own connection when it is refused.
        c->proxyConnection = nullptr;
        ConnectionFree(c);
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return nullptr;
    }
    c->userData = userData;
    return c;
}

void ReceiverConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *context, ZelBool success, ZelSocketStatus status)
{
    const ZelCsUserCallsVisit visit;
    auto *c = static_cast<Connection *>(context);
    Lock(c);
    EnterInner(c);
    if (c->state != ZEL_CSTESMOPROXYTCP_STATE_Connecting) {
        // The TCP transport also reports a connect that completed at once: that report is no
        // news. A failure reported after the tunnel went ahead ends it.
        const bool echo = c->innerCompletedAtOnce && success;
        c->innerCompletedAtOnce = false;
        if (!echo && !success) CloseWithError(c, static_cast<ZelUint32>(status));
        else if (!echo) c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
        LeaveInner(c);
        return;
    }
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy connection %p (base %p) complete (success = %d, statusCode=%d)", PP(c), success ? 1 : 0,
                 static_cast<int>(status));
    if (success) {
        c->state = ZEL_CSTESMOPROXYTCP_STATE_Opening;
        if (SendOpenTcp(c)) {
            LeaveInner(c);
            return;
        }
        ZEL_LOG_ERROR(CAT, kFile, "ProxyReceiverConnectComplete: SendConnectRequest failed.");
        c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
        TellComplete(c, false, ZEL_CSTESMOPROXYTCP_STATUS_OpenTcpNotSent);
        LeaveInner(c);
        return;
    }
    c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
    TellComplete(c, false, static_cast<ZelUint32>(status));
    LeaveInner(c);
}

void ReceiverConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *, void *context, ZelSocketStatus status)
{
    const ZelCsUserCallsVisit visit;
    auto *c = static_cast<Connection *>(context);
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy connection %p (base %p) closed (statusCode=%d)", PP(c), static_cast<int>(status));
    Lock(c);
    EnterInner(c);
    const ZelInt32 state = c->state;
    c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
    switch (state) {
    case ZEL_CSTESMOPROXYTCP_STATE_Open: TellClosed(c, static_cast<ZelUint32>(status)); break;
    case ZEL_CSTESMOPROXYTCP_STATE_Connecting:
        ZEL_LOG_ERROR(CAT, kFile, "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
        [[fallthrough]];
    case ZEL_CSTESMOPROXYTCP_STATE_Opening: TellComplete(c, false, static_cast<ZelUint32>(status)); break;
    default: break;
    }
    LeaveInner(c);
}

void ReceiverProcessData(ZelTransportReceiver *, ZelTransportConnection *, void *context, const ZelUint8 *bytes, ZelUint length,
                         ZelBool complete, const struct ZelSocketPacketInfo *packetInfo)
{
    const ZelCsUserCallsVisit visit;
    auto *c = static_cast<Connection *>(context);
    ZEL_LOG_DEBUG(CAT, kFile, "Tesmo Proxy connection %p (base %p) received data", PP(c));
    Lock(c);
    if (c->state == ZEL_CSTESMOPROXYTCP_STATE_Connecting || c->state == ZEL_CSTESMOPROXYTCP_STATE_Closed) {
        Unlock(c);
        return;
    }
    if (c->remoteAddress == nullptr) {
        void *userData = c->userData;
        Unlock(c);
        CallUser(c, [&](ZelTransportReceiver *u) { (*u)->ProcessData(u, HandleOf(c), userData, bytes, length, complete, packetInfo); });
        return;
    }
    EnterInner(c);
    if (c->inFramer) {
        // Dropping the bytes would leave a hole in the stream: the tunnel ends instead.
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyReceiverProcessData connection %p (base %p) failed, framer already in use.", PP(c));
        CloseWithError(c, ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage);
        LeaveInner(c);
        return;
    }
    c->inFramer = true;
    c->framerThread = ZelThreadIdGetCurrent();
    if (!ZelPacketStreamFramerDataReceivedForCompleteOnly(&c->framer.baseFramer, &c->framer, bytes, length, true, &FramerRecv, c)) {
        ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyReceiverProcessData connection %p (base %p) StreamFramer error, data probably invalid or corrupted.",
                        PP(c));
        CloseWithError(c, ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage);
    }
    c->inFramer = false;
    LeaveInner(c);
}

void ReceiverProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *,
                           const ZelTransportAddress *, const struct ZelSocketPacketInfo *)
{
}

// ---- Transport table ----

ZelTransportSocket *CreateSocket(ZelTransport *tr, const ZelTransportAddress *address, ZelSocketStatus *status)
{
    Transport *t = TransportOf(tr);
    *status = ZEL_SOCKETSTATUS_Ok;
    if (!OwnAddress(t, address)) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportCreateSocket: Address not created by this transport.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYTCP_STATUS_ForeignAddress);
        return nullptr;
    }
    auto *s = static_cast<Socket *>(ZelAllocatorAllocate(t->allocator, sizeof(Socket)));
    if (s == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportCreateSocket: ZelAllocatorAllocate failed.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYTCP_STATUS_AllocationFailed);
        return nullptr;
    }
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    if (ZelTransportSocketConstructBase(&s->head, &t->socketPlugIn) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportCreateSocket: SocketConstructBase failed.");
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYTCP_STATUS_SemaphoreFailed);
        return nullptr;
    }
    if (ZelCsUserCallsConstruct(&s->receiver.userCalls) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportCreateSocket: MutexConstruct failed.");
        ZelTransportSocketDestructBase(&s->head);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYTCP_STATUS_SemaphoreFailed);
        return nullptr;
    }
    s->receiver.plugIn = &t->receiverPlugIn;
    s->receiver.transport = t;
    const AddressData *d = DataOf(address);
    ZelTransport *inner = t->innerTransport;
    s->innerSocket = inner->plugIn->CreateSocket(inner, &d->innerAddress, status);
    if (s->innerSocket == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportCreateSocket: TransportCreateSocket failed (statusCode=%d).", static_cast<int>(*status));
        ZelCsUserCallsDestruct(&s->receiver.userCalls);
        ZelTransportSocketDestructBase(&s->head);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        return nullptr;
    }
    const ZelTransportSocketPlugIn *ip = s->innerSocket->plugIn;
    if (ip->IsAddressSupported != nullptr && !ip->IsAddressSupported(s->innerSocket, &d->proxyAddress)) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportCreateSocket: Socket address not compatible with Tesmo proxy address.");
        inner->plugIn->DestroySocket(inner, s->innerSocket);
        ZelCsUserCallsDestruct(&s->receiver.userCalls);
        ZelTransportSocketDestructBase(&s->head);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYTCP_STATUS_ProxyAddressNotSupported);
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy TCP Client socket %p (base %p) created", PP(s));
    return &s->head;
}

void SocketDestroyNow(Socket *s)
{
    Transport *t = s->receiver.transport;
    t->innerTransport->plugIn->DestroySocket(t->innerTransport, s->innerSocket);
    ZelCsUserCallsDestruct(&s->receiver.userCalls);
    ZelTransportSocketDestructBase(&s->head);
    ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
}

// The rest of a socket's destruction, once no call to its user is in progress on another thread.
void FinishSocketDestruction(void *context)
{
    auto *s = static_cast<Socket *>(context);
    Transport *t = s->receiver.transport;
    ZelMutexLock(&t->mutex);
    const bool delayed = s->delayedConnections != 0;
    if (delayed) s->destructionDelayed = true;
    ZelMutexUnlock(&t->mutex);
    if (delayed) {
        ZEL_LOG_INFO(CAT, kFile, "Destroy of Tesmo Proxy TCP Client socket %p (base %p) delayed waiting for connection in framer", PP(s));
        return;
    }
    SocketDestroyNow(s);
}

void DestroySocket(ZelTransport *tr, ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    if (s == nullptr || s->receiver.transport != TransportOf(tr)) return;
    ZEL_LOG_INFO(CAT, kFile, "Destroying Tesmo Proxy TCP Client socket %p (base %p)", PP(s));
    // Also without a stop first, or from inside one of its own calls to the user. From inside a
    // call of another socket whose thread waits for this one, the rest is left to this thread.
    ZelCsUserCallsEnd(&s->receiver.userCalls, FinishSocketDestruction, s);
}

// ---- Socket table ----

ZelBool SocketStart(ZelTransportSocket *socket, ZelTransportReceiver *receiver, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy TCP socket %p (base %p) starting", PP(s));
    ZelCsUserCallsStart(&s->receiver.userCalls, receiver);
    return ZelTransportSocketStart(s->innerSocket, reinterpret_cast<ZelTransportReceiver *>(&s->receiver), status);
}

void SocketStop(ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy TCP socket %p (base %p) stopping", PP(s));
    s->innerSocket->plugIn->Stop(s->innerSocket);
    ZelCsUserCallsStop(&s->receiver.userCalls);
}

ZelTransportConnection *SocketCreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *userData,
                                               ZelInt *pending, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    *pending = ZEL_TRANSPORT_COMPLETED_Failed;
    *status = ZEL_SOCKETSTATUS_Ok;
    ZelUint32 code = 0;
    const AddressData *d = OwnAddress(s->receiver.transport, remote) ? DataOf(remote) : nullptr;
    if (d == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionCreate failed(statusCode=%d).",
                      static_cast<int>(ZEL_CSTESMOPROXYTCP_STATUS_ForeignAddress));
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYTCP_STATUS_ForeignAddress);
        return nullptr;
    }
    Connection *c = ConnectionCreate(s, remote, nullptr, userData, &code);
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionCreate failed(statusCode=%d).",
                      static_cast<int>(code));
        *status = static_cast<ZelSocketStatus>(code);
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy TCP socket %p (base %p) creating outgoing connection %p", PP(s), P(c));
    Lock(c);
    ZelInt innerPending = 0;
    ZelSocketStatus innerStatus = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *is = s->innerSocket;
    c->proxyConnection = is->plugIn->CreateConnection(is, &DataOf(c->remoteAddress)->proxyAddress, c, &innerPending, &innerStatus);
    if (c->proxyConnection == nullptr || innerPending == ZEL_TRANSPORT_COMPLETED_Failed) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportConnectionConnect: SocketCreateConnection of TCP socket failed (statusCode=%d).",
                      static_cast<int>(innerStatus));
        code = static_cast<ZelUint32>(innerStatus);
    } else if (innerPending == ZEL_TRANSPORT_COMPLETED_Pending && c->state == ZEL_CSTESMOPROXYTCP_STATE_Connecting) {
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy connection %p to proxy server in progress", P(c));
        Unlock(c);
        *pending = ZEL_TRANSPORT_COMPLETED_Pending;
        return HandleOf(c);
    } else if (c->state != ZEL_CSTESMOPROXYTCP_STATE_Connecting) {
        // The inner transport already reported its outcome through ConnectComplete.
        Unlock(c);
        *pending = ZEL_TRANSPORT_COMPLETED_Pending;
        return HandleOf(c);
    } else {
        *pending = ZEL_TRANSPORT_COMPLETED_Pending;
        c->state = ZEL_CSTESMOPROXYTCP_STATE_Opening;
        c->innerCompletedAtOnce = true;
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy connection %p to proxy server completed immediately, sending connect request", P(c));
        if (SendOpenTcp(c)) {
            Unlock(c);
            return HandleOf(c);
        }
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportConnectionConnect: SendConnectRequest failed.");
        c->state = ZEL_CSTESMOPROXYTCP_STATE_Closed;
        *pending = ZEL_TRANSPORT_COMPLETED_Failed;
        code = ZEL_CSTESMOPROXYTCP_STATUS_OpenTcpNotSent;
    }
    Unlock(c);
    ZEL_LOG_ERROR(CAT, kFile, "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionConnect failed (statusCode=%d).",
                  static_cast<int>(code));
    *status = static_cast<ZelSocketStatus>(code);
    ConnectionFree(c);
    return nullptr;
}

void SocketDestroyConnection(ZelTransportSocket *socket, ZelTransportConnection *c)
{
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy TCP socket %p (base %p) destroying connection %p", PP(socket), P(c));
    ConnectionDestroy(ConnectionOf(c));
}

bool Wrap(Transport *t, ZelTransportAddress *address, const ZelTransportAddress *inner)
{
    ZelTransportAddressConstruct(address, nullptr);
    address->transport = HandleOf(t);
    if (AddressCreate(t, address, &t->proxyAddress, inner, nullptr, 0, t->allocator) != nullptr) return true;
    ZelTransportAddressDestruct(address);
    return false;
}

ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    Socket *s = SocketOf(socket);
    ZelTransportSocket *is = s->innerSocket;
    ZelTransportAddress inner;
    if (is->plugIn->GetLocalAddress == nullptr || !is->plugIn->GetLocalAddress(is, &inner)) return false;
    const bool ok = Wrap(s->receiver.transport, address, &inner);
    ZelTransportAddressDestruct(&inner);
    return ok;
}

ZelBool SocketIsAddressSupported(ZelTransportSocket *, const ZelTransportAddress *) { return true; }

// ---- Connection table ----

void ConnShutDown(ZelTransportConnection *handle)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    ZelTransportConnection *p = c->proxyConnection;
    if (c->state == ZEL_CSTESMOPROXYTCP_STATE_Open && p != nullptr) {
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy connection %p (base %p) shutting down", PP(c));
        if (p->plugIn->ShutDown != nullptr) p->plugIn->ShutDown(p);
    }
    Unlock(c);
}

ZelBool ConnSend(ZelTransportConnection *handle, const void *bytes, ZelUint length)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    bool ok;
    if (c->remoteAddress == nullptr && c->state == ZEL_CSTESMOPROXYTCP_STATE_Open)
        ok = c->proxyConnection != nullptr && c->proxyConnection->plugIn->Send(c->proxyConnection, bytes, length);
    else
        ok = SendPiece(c, static_cast<const ZelUint8 *>(bytes), length, false);
    Unlock(c);
    return ok;
}

ZelBool ConnSendMsg(ZelTransportConnection *handle, const struct iovec *pieces, ZelUint count)
{
    if (count == 0 || pieces == nullptr) return false;
    Connection *c = ConnectionOf(handle);
    Lock(c);
    bool ok = false;
    if (c->remoteAddress == nullptr && c->state == ZEL_CSTESMOPROXYTCP_STATE_Open) {
        ok = c->proxyConnection != nullptr && c->proxyConnection->plugIn->SendMsg(c->proxyConnection, pieces, count);
    } else {
        ok = true;
        for (ZelUint i = 0; i < count && ok; ++i)
            ok = SendPiece(c, static_cast<const ZelUint8 *>(pieces[i].iov_base), static_cast<ZelUint>(pieces[i].iov_len), true);
    }
    Unlock(c);
    return ok;
}

ZelBool ConnGetAddress(ZelTransportConnection *handle, ZelTransportAddress *address, bool local)
{
    return Opened::GetAddress(handle, address, local, Wrap);
}

ZelBool ConnGetLocalAddress(ZelTransportConnection *c, ZelTransportAddress *a) { return ConnGetAddress(c, a, true); }
ZelBool ConnGetRemoteAddress(ZelTransportConnection *c, ZelTransportAddress *a) { return ConnGetAddress(c, a, false); }

ZelSizeT ConnGetRemoteAddressStr(ZelTransportConnection *handle, char *text, ZelSizeT size)
{
    return Opened::GetRemoteAddressStr(handle, text, size);
}

constexpr zelcsproxy::ConstructTexts kTexts{
    "ConferenceServer/TesmoProxy/ZelCsTesmoProxyTcpTransport",
    "TesmoProxyTCP",
    "ZelCsTesmoProxyTcp",
    "ProxyTcpTransportConstruct: TlsTransportConstruct failed.",
    "ProxyTcpTransportConstruct: String construct of caList failed.",
    "ProxyTcpTransportConstruct: String construct of ciphers failed.",
    "ProxyTcpTransportConstruct: TransportAddressConstructFromString failed.",
    "ProxyTcpTransportConstruct: StringConstructCStr of addressType failed.",
    "ProxyTcpTransportConstruct: StringConstructCStr of plugInName failed.",
};

} // namespace

extern "C" {

ZelTransport *ZelCsTesmoProxyTcpTransportGetTransport(ZelCsTesmoProxyTcpTransport *t) { return HandleOf(t); }

ZelCsTesmoProxyTcpTransport *ZelCsTesmoProxyTcpTransportConstruct(ZelCsTesmoProxyTcpTransport *t, const char *typeName,
                                                                  ZelTransport *baseTransport, ZelBool useTls, ZelBool tls12Only,
                                                                  const char *caList, const char *proxyAddress, ZelAllocator *allocator)
{
    if (t == nullptr || baseTransport == nullptr || proxyAddress == nullptr || allocator == nullptr) return nullptr;
    if (!zelcsproxy::ConstructCommon(t, kTexts, typeName, baseTransport, useTls, tls12Only, caList, proxyAddress, allocator)) return nullptr;
    if (ZelMutexConstruct(&t->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) {
        zelcsproxy::DestructCommon(t);
        return nullptr;
    }
    if (ZelConditionConstruct(&t->delayedDone, &t->mutex) == nullptr) {
        ZelMutexDestruct(&t->mutex);
        zelcsproxy::DestructCommon(t);
        return nullptr;
    }
    t->delayedDestructions = 0;
    ZelTransportPlugInConstruct(&t->transportPlugIn, CreateSocket, nullptr, DestroySocket, ConstructAddress, ConstructAddressFromIpAddress,
                                ConstructAddressFromString, CopyAddressPlugInData, DestructAddressPlugInData, GetAddressString, GetType,
                                GetName, ZelTransportAnswerTrue, ZelTransportAnswerFalse, ZelTransportAnswerFalse, ZelTransportAnswerFalse);
    ZelTransportSocketPlugInConstruct(&t->socketPlugIn, SocketStart, nullptr, SocketStop, SocketCreateConnection, SocketDestroyConnection,
                                      SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, InnerSocket::GetPrecedence,
                                      InnerSocket::SetPrecedence, SocketIsAddressSupported);
    ZelTransportConnectionPlugInConstruct(&t->connectionPlugIn, Opened::GetStatus<ZEL_CSTESMOPROXYTCP_STATE_Closed>, ConnShutDown, ConnSend, ConnSendMsg,
                                          ConnGetLocalAddress,
                                          ConnGetRemoteAddress, ConnGetRemoteAddressStr, Inner::GetSendBufferSize, Inner::SetSendBufferSize,
                                          Inner::GetReceiveBufferSize, Inner::SetReceiveBufferSize, Inner::GetPrecedence,
                                          Inner::SetPrecedence, Inner::GetFlag, Inner::SetFlag, nullptr, nullptr);
    ZelTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection, nullptr, nullptr, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    t->plugIn = &t->transportPlugIn;
    ZEL_LOG_INFO(CAT, kFile,
                 "Tesmo Proxy TCP Client transport %p constructed (addressType:%s, proxyAddress:%s, useTls:%d, useTls12Only:%d, caList=%s)",
                 P(t), ZelStringCStr(&t->addressType), proxyAddress, useTls ? 1 : 0, tls12Only ? 1 : 0, caList != nullptr ? caList : "NULL");
    return t;
}

void ZelCsTesmoProxyTcpTransportDestruct(ZelCsTesmoProxyTcpTransport *t)
{
    if (t == nullptr) return;
    ZEL_LOG_INFO(CAT, kFile, "Destructing Tesmo Proxy TCP Client transport %p", P(t));
    // A connection destroyed inside an inner callback finishes when that callback ends, on the
    // inner transport's thread, and still uses the inner transport.
    ZelMutexLock(&t->mutex);
    while (t->delayedDestructions > 0) ZelConditionWait(&t->delayedDone);
    ZelMutexUnlock(&t->mutex);
    ZelConditionDestruct(&t->delayedDone);
    ZelMutexDestruct(&t->mutex);
    zelcsproxy::DestructCommon(t);
}

} // extern "C"
