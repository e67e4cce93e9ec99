#include "Turn/ZelTurnTransport.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelHost.h"
#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelMisc.h"

namespace {

constexpr const char *kFile = "Turn/ZelTurnTransport";

ZelTransportPlugIn gUdpTable{};
ZelTransportSocketPlugIn gUdpSocketTable{};
ZelTransportConnectionPlugIn gUdpConnectionTable{};
ZelTurnAllocationListenerPlugIn gUdpListenerTable{};
ZelTransportPlugIn gTcpTable{};
ZelTransportSocketPlugIn gTcpSocketTable{};
ZelTransportConnectionPlugIn gTcpConnectionTable{};
ZelTurnAllocationListenerPlugIn gTcpListenerTable{};
ZelInt gTransportInitCount = 0;

using Transport = ZelTurnUdpTransport;
using Socket = ZelTurnUdpTransportSocket;
using UdpConnection = ZelTurnUdpTransportConnection;
using Data = ZelTurnTransportAddressData;

Transport *TurnOf(ZelTransport *t) { return reinterpret_cast<Transport *>(t); }
ZelTransport *AsTransport(Transport *t) { return reinterpret_cast<ZelTransport *>(t); }
Socket *SocketOf(ZelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
Socket *SocketOfListener(ZelTurnAllocationListenerPlugIn *l)
{
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(l) - offsetof(Socket, listener));
}
bool IsTcp(const Transport *t) { return t->plugIn == &gTcpTable; }
bool IsTurnTransport(const ZelTransport *t) { return t != nullptr && (t->plugIn == &gUdpTable || t->plugIn == &gTcpTable); }

/* The peer whose packet this thread is handing to a receiver, so that the receiver's reply
   connection to that peer shares its channel instead of being refused. */
struct Delivery {
    const Socket *socket;
    const ZelSocketAddress *peer;
};
thread_local Delivery tDelivery{};

/* ---- TURN data of addresses ---- */

Data *NewData(ZelAllocator *allocator)
{
    Data *d = static_cast<Data *>(ZelAllocatorAllocate(allocator, sizeof(Data)));
    if (d == nullptr) return nullptr;
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    d->allocator = allocator;
    ZelVector_ZelIpAddressConstruct(&d->permissions, allocator);
    return d;
}

void FreeData(Data *d)
{
    if (d->haveLocalAddress) ZelTransportAddressDestruct(&d->localAddress);
    if (d->haveDest) ZelTurnDestinationDestruct(&d->dest);
    if (d->haveUsername) ZelStringDestruct(&d->username);
    if (d->havePassword) ZelStringDestruct(&d->password);
    ZelVector_ZelIpAddressDestruct(&d->permissions);
    ZelAllocatorDeallocate(d->allocator, d, sizeof *d);
}

Data *CopyData(const Data *s, ZelAllocator *allocator)
{
    Data *d = NewData(allocator);
    if (d == nullptr) return nullptr;
    d->useLocalAddress = s->useLocalAddress;
    d->useDest = s->useDest;
    bool ok = true;
    if (s->haveLocalAddress) {
        d->haveLocalAddress = ZelTransportAddressConstructCopy(&d->localAddress, &s->localAddress) != nullptr;
        ok = d->haveLocalAddress;
    }
    if (ok && s->haveDest) {
        ZelTurnDestinationConstructCopy(&d->dest, &s->dest);
        d->haveDest = 1;
    }
    if (ok && s->haveUsername) {
        d->haveUsername = ZelStringConstructCopy(&d->username, &s->username) != nullptr;
        ok = d->haveUsername;
    }
    if (ok && s->havePassword) {
        d->havePassword = ZelStringConstructCopy(&d->password, &s->password) != nullptr;
        ok = d->havePassword;
    }
    for (ZelSizeT i = 0; ok && i < ZelVector_ZelIpAddressSize(&s->permissions); ++i)
        ok = ZelVector_ZelIpAddressPushBack(&d->permissions, ZelVector_ZelIpAddressAt(&s->permissions, i));
    if (ok) return d;
    FreeData(d);
    return nullptr;
}

ZelTransportAddress *AttachEmptyData(ZelTransport *t, ZelTransportAddress *a)
{
    ZEL_ASSERT_TEXT(ZelTransportAddressGetPlugInData(a) == nullptr, "ZelTransportAddressGetPlugInData(address) == NULL",
                    "AttachEmptyData", kFile);
    Data *d = NewData(TurnOf(t)->allocator);
    if (d == nullptr) return nullptr;
    ZelTransportAddressSetPlugInData(a, d);
    return a;
}

/* ---- transport slots ---- */

ZelTransportAddress *ConstructAddress(ZelTransport *t, ZelTransportAddress *a) { return AttachEmptyData(t, a); }

ZelTransportAddress *ConstructAddressFromSocketAddress(ZelTransport *t, ZelTransportAddress *a, const ZelSocketAddress *sa)
{
    ZelTransportAddressSetAddress(a, sa);
    return AttachEmptyData(t, a);
}

ZelTransportAddress *ConstructAddressFromString(ZelTransport *t, ZelTransportAddress *a, const char *text, ZelSizeT)
{
    ZelHost host;
    ZelHostStatus st = ZEL_HOSTSTATUS_UnknownHost;
    if (ZelHostConstructFromString(&host, text, TurnOf(t)->allocator, &st) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Error resolving TURN server address %s: %s", text != nullptr ? text : "",
                      ZelHostStatusGetString(st));
        return nullptr;
    }
    if (ZelVector_ZelSocketAddressEmpty(&host)) {
        ZelVector_ZelSocketAddressDestruct(&host);
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Error resolving TURN server address %s: %s", text,
                      ZelHostStatusGetString(ZEL_HOSTSTATUS_NoAddresses));
        return nullptr;
    }
    ZelTransportAddressSetAddress(a, ZelVector_ZelSocketAddressAt(&host, 0));
    ZelVector_ZelSocketAddressDestruct(&host);
    return AttachEmptyData(t, a);
}

ZelBool CopyAddressPlugInData(ZelTransport *t, ZelTransportAddress *destination, const ZelTransportAddress *, void *sourceData)
{
    ZEL_ASSERT_TEXT(ZelTransportAddressGetPlugInData(destination) == nullptr,
                    "ZelTransportAddressGetPlugInData(address) == NULL", "ZelTurnTransportAddressDataAllocCopyConstructedTAPlugInData",
                    kFile);
    Data *copy = CopyData(static_cast<const Data *>(sourceData), TurnOf(t)->allocator);
    if (copy == nullptr) return false;
    ZelTransportAddressSetPlugInData(destination, copy);
    return true;
}

void DestructAddressPlugInData(ZelTransport *, ZelTransportAddress *, void *data)
{
    ZEL_ASSERT_TEXT(data != nullptr, "turnAddrData != NULL", "ZelTurnTransportAddressDataDestructAndDeallocTAPlugInData", kFile);
    FreeData(static_cast<Data *>(data));
}

const char *GetUdpType(ZelTransport *) { return "UDP"; }
const char *GetTcpType(ZelTransport *) { return "TCP"; }
const char *GetName(ZelTransport *t) { return ZelStringCStr(&TurnOf(t)->name); }

bool DefaultLocalAddress(ZelTransport *inner, ZelTransportAddress *address, const ZelTransportAddress *server)
{
    return ZelTransportAddressConstructTurnDefaultLocalAddr(inner, address, server) != nullptr;
}

/* ---- sockets ---- */

void ReleaseSocketParts(Socket *s, bool client, bool allocation, bool destination, bool inner)
{
    Transport *t = s->transport;
    if (allocation) ZelTurnAllocationDestruct(&s->allocation);
    if (client) ZelTurnClientDestruct(&s->client);
    if (inner) t->innerTransport->plugIn->DestroySocket(t->innerTransport, s->innerSocket);
    if (destination) ZelTurnDestinationDestruct(&s->destination);
    ZelMutexDestruct(&s->mutex);
    ZelTransportSocketDestructBase(&s->head);
    ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
}

/* Builds one socket; on failure *status holds the reason and nothing is left behind. */
Socket *BuildSocket(Transport *t, const ZelTransportAddress *local, bool portPair, ZelTurnAllocation *other,
                    ZelSocketStatus *status)
{
    *status = ZEL_SOCKETSTATUS_Miscellaneous;
    Socket *s = static_cast<Socket *>(ZelAllocatorAllocate(t->allocator, sizeof(Socket)));
    if (s == nullptr) {
        *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
        return nullptr;
    }
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    const bool tcp = IsTcp(t);
    s->transport = t;
    if (ZelTransportSocketConstructBase(&s->head, tcp ? &gTcpSocketTable : &gUdpSocketTable) == nullptr) {
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        return nullptr;
    }
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelTransportSocketDestructBase(&s->head);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        return nullptr;
    }
    s->listener = tcp ? gTcpListenerTable : gUdpListenerTable;

    // Destination: the address's own, fresh credentials for the transport's server, or the transport's.
    const Data *data = local != nullptr && IsTurnTransport(local->transport) ? ZelTurnTransportAddressGetData(local) : nullptr;
    if (data != nullptr && data->useDest && data->haveDest) {
        ZelTurnDestinationConstructCopy(&s->destination, &data->dest);
        if (data->haveUsername && data->havePassword &&
            !UpdateAllocationCredentials(&s->destination, ZelStringCStr(&data->username), ZelStringCStr(&data->password))) {
            ReleaseSocketParts(s, false, false, true, false);
            return nullptr;
        }
    } else if (data != nullptr && data->haveUsername && data->havePassword) {
        const ZelTurnDestination *shared = &t->destination;
        if (ZelTurnDestinationConstruct(&s->destination, ZelTurnDestinationGetServer(shared), t->allocator) == nullptr) {
            ReleaseSocketParts(s, false, false, false, false);
            return nullptr;
        }
        if (!UpdateAllocationCredentials(&s->destination, ZelStringCStr(&data->username), ZelStringCStr(&data->password))) {
            ReleaseSocketParts(s, false, false, true, false);
            return nullptr;
        }
    } else {
        ZelTurnDestinationConstructCopy(&s->destination, &t->destination);
    }

    // The inner socket, on the inner local address that the data names or the defaults.
    ZelTransportAddress innerLocal;
    const ZelTransportAddress *innerAddress = &t->localAddress;
    bool ownInner = false;
    if (data != nullptr && data->useLocalAddress) {
        if (data->haveLocalAddress) {
            innerAddress = &data->localAddress;
        } else if (DefaultLocalAddress(t->innerTransport, &innerLocal, ZelTurnDestinationGetServer(&s->destination))) {
            innerAddress = &innerLocal;
            ownInner = true;
        } else {
            ReleaseSocketParts(s, false, false, true, false);
            return nullptr;
        }
    }
    ZelSocketStatus innerStatus = ZEL_SOCKETSTATUS_Miscellaneous;
    s->innerSocket = t->innerTransport->plugIn->CreateSocket(t->innerTransport, innerAddress, &innerStatus);
    if (ownInner) ZelTransportAddressDestruct(&innerLocal);
    if (s->innerSocket == nullptr) {
        *status = innerStatus;
        ReleaseSocketParts(s, false, false, true, false);
        return nullptr;
    }

    if (ZelTurnClientConstruct(&s->client, t->innerTransport, s->innerSocket, t->timerManager, s, t->allocator) == nullptr) {
        ReleaseSocketParts(s, false, false, true, true);
        return nullptr;
    }
    const ZelSocketAddress *localSocket = local != nullptr ? ZelTransportAddressGetAddress(local) : nullptr;
    s->family = localSocket != nullptr && localSocket->ip.family == ZEL_IPADDRESSFAMILY_IPV6 ? 2 : 1;
    if (ZelTurnAllocationConstruct(&s->allocation, &s->client, s->family, tcp ? 6 : 17, portPair, other, &s->destination,
                                   &s->listener) == nullptr) {
        ReleaseSocketParts(s, true, false, true, true);
        return nullptr;
    }
    if (data != nullptr && !ZelVector_ZelIpAddressEmpty(&data->permissions) &&
        !ZelTurnAllocationAddPermissions(&s->allocation, &data->permissions)) {
        ReleaseSocketParts(s, true, true, true, true);
        return nullptr;
    }
    *status = ZEL_SOCKETSTATUS_Ok;
    return s;
}

ZelTransportSocket *CreateSocket(ZelTransport *t, const ZelTransportAddress *local, ZelSocketStatus *status)
{
    ZelSocketStatus own = ZEL_SOCKETSTATUS_Ok;
    if (status == nullptr) status = &own;
    Socket *s = BuildSocket(TurnOf(t), local, false, nullptr, status);
    return s != nullptr ? &s->head : nullptr;
}

/* ---- ownerless channels that replies opened (socket mutex) ---- */

/* The socket keeps a handle of an ownerless channel (once); false when memory is short. */
bool KeepOrphan(Socket *s, const ZelTurnChannel *channel)
{
    ZelMutexLock(&s->mutex);
    bool kept = false;
    for (ZelSizeT i = 0; i < s->orphanCount && !kept; ++i) kept = s->orphans[i].core.object == channel->core.object;
    if (!kept && s->orphanCount == s->orphanCapacity) {
        const ZelSizeT capacity = s->orphanCapacity == 0 ? 4 : 2 * s->orphanCapacity;
        auto *grown = static_cast<ZelTurnChannel *>(ZelAllocatorAllocate(s->transport->allocator, capacity * sizeof(ZelTurnChannel)));
        if (grown == nullptr) {
            ZelMutexUnlock(&s->mutex);
            return false;
        }
        if (s->orphanCount > 0) std::memcpy(static_cast<void *>(grown), s->orphans, s->orphanCount * sizeof(ZelTurnChannel));
        if (s->orphans != nullptr) ZelAllocatorDeallocate(s->transport->allocator, s->orphans, s->orphanCapacity * sizeof(ZelTurnChannel));
        s->orphans = grown;
        s->orphanCapacity = capacity;
    }
    if (!kept) ZelTurnChannelConstructCopy(&s->orphans[s->orphanCount++], channel);
    ZelMutexUnlock(&s->mutex);
    return true;
}

/* The socket's handle of an ownerless channel goes when someone takes the channel over. */
void ReleaseOrphan(Socket *s, const ZelTurnChannel *channel)
{
    ZelMutexLock(&s->mutex);
    for (ZelSizeT i = 0; i < s->orphanCount; ++i) {
        if (s->orphans[i].core.object != channel->core.object) continue;
        ZelTurnChannel released = s->orphans[i];
        s->orphans[i] = s->orphans[--s->orphanCount];
        ZelMutexUnlock(&s->mutex);
        ZelTurnChannelDestruct(&released);
        return;
    }
    ZelMutexUnlock(&s->mutex);
}

void ReleaseOrphans(Socket *s)
{
    for (ZelSizeT i = 0; i < s->orphanCount; ++i) ZelTurnChannelDestruct(&s->orphans[i]);
    if (s->orphans != nullptr) ZelAllocatorDeallocate(s->transport->allocator, s->orphans, s->orphanCapacity * sizeof(ZelTurnChannel));
    s->orphans = nullptr;
    s->orphanCount = s->orphanCapacity = 0;
}

void DestroySocket(ZelTransport *, ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    ReleaseOrphans(s);
    ZelTurnAllocationStopNow(&s->allocation);
    ZelTurnClientStop(&s->client);
    ReleaseSocketParts(s, true, true, true, true);
}

ZelBool CreateSocketPair(ZelTransport *t, const ZelTransportAddress *local1, const ZelTransportAddress *local2,
                         ZelTransportSocket **socket1, ZelTransportSocket **socket2, ZelSocketStatus *status1,
                         ZelSocketStatus *status2)
{
    *socket1 = *socket2 = nullptr;
    Socket *first = BuildSocket(TurnOf(t), local1, true, nullptr, status1);
    if (first == nullptr) {
        *status2 = ZEL_SOCKETSTATUS_Miscellaneous;
        return false;
    }
    Socket *second = BuildSocket(TurnOf(t), local2, true, &first->allocation, status2);
    if (second == nullptr) {
        DestroySocket(t, &first->head);
        *status1 = ZEL_SOCKETSTATUS_Miscellaneous;
        return false;
    }
    *socket1 = &first->head;
    *socket2 = &second->head;
    *status1 = *status2 = ZEL_SOCKETSTATUS_Ok;
    return true;
}

ZelBool StartAsync(ZelTransportSocket *socket, ZelTransportReceiver *receiver, ZelInt *completed, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    *completed = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelMutexLock(&s->mutex);
    s->receiver = receiver;
    bool ok = ZelTurnClientStart(&s->client, status) && ZelTurnAllocationStart(&s->allocation, status);
    if (ok && s->failedBeforeStart) {
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        ok = false;
    }
    if (ok) {
        s->started = 1;
        *completed = ZEL_TRANSPORT_COMPLETED_Pending;
    }
    ZelMutexUnlock(&s->mutex);
    return ok;
}

void Stop(ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    ZelMutexLock(&s->mutex);
    s->started = 0;
    ZelMutexUnlock(&s->mutex);
    ZelTurnAllocationStop(&s->allocation);
    s->innerSocket->plugIn->Stop(s->innerSocket);
}

ZelTransportAddress *AddressOn(Transport *t, ZelTransportAddress *a, const ZelSocketAddress *sa)
{
    return ZelTransportAddressConstructFromSocketAddress(a, AsTransport(t), sa);
}

ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    Socket *s = SocketOf(socket);
    ZelSocketAddress relayed, mapped;
    if (!ZelTurnAllocationGetRelayedAddress(&s->allocation, &relayed)) return false;
    if (AddressOn(s->transport, address, &relayed) == nullptr) {
        ZelTransportAddressDestruct(address);
        return false;
    }
    if (ZelTurnAllocationGetMappedAddress(&s->allocation, &mapped)) ZelTransportAddressSetRelatedAddress(address, &mapped);
    Data *d = ZelTurnTransportAddressGetData(address);
    ZEL_ASSERT_TEXT(d != nullptr, "turnAD != NULL", "ZelTurnUdpTransportSocketGetLocalAddress", kFile);
    ZEL_ASSERT_TEXT(!d->haveDest, "!turnAD->haveDest", "ZelTurnUdpTransportSocketGetLocalAddress", kFile);
    ZelTurnDestinationConstructCopy(&d->dest, &s->destination);
    d->haveDest = 1;
    return true;
}

/* Forwarded settings: the inner socket first, then the transport connection to the server. */
struct IntArgs {
    std::size_t slot; /* offset of the connection slot */
    ZelInt32 *out;
    ZelInt32 in;
};

ZelBool ConnectionGetInt(ZelTransportConnection *c, void *data)
{
    auto *args = static_cast<IntArgs *>(data);
    auto fn = *reinterpret_cast<const ZelTransportConnectionGetIntFn *>(reinterpret_cast<const char *>(c->plugIn) + args->slot);
    return fn != nullptr && fn(c, args->out);
}

ZelBool ConnectionSetInt(ZelTransportConnection *c, void *data)
{
    auto *args = static_cast<IntArgs *>(data);
    auto fn = *reinterpret_cast<const ZelTransportConnectionSetIntFn *>(reinterpret_cast<const char *>(c->plugIn) + args->slot);
    return fn != nullptr && fn(c, args->in);
}

template <std::size_t SocketSlot, std::size_t ConnectionSlot>
ZelBool ForwardGet(ZelTransportSocket *socket, ZelInt32 *value)
{
    Socket *s = SocketOf(socket);
    auto fn = *reinterpret_cast<const ZelTransportSocketGetIntFn *>(reinterpret_cast<const char *>(s->innerSocket->plugIn) + SocketSlot);
    if (fn != nullptr && fn(s->innerSocket, value)) return true;
    IntArgs args{ConnectionSlot, value, 0};
    return ZelTurnAllocationWithServerConnection(&s->allocation, ConnectionGetInt, &args);
}

template <std::size_t SocketSlot, std::size_t ConnectionSlot>
ZelBool ForwardSet(ZelTransportSocket *socket, ZelInt32 value)
{
    Socket *s = SocketOf(socket);
    auto fn = *reinterpret_cast<const ZelTransportSocketSetIntFn *>(reinterpret_cast<const char *>(s->innerSocket->plugIn) + SocketSlot);
    const bool inner = fn != nullptr && fn(s->innerSocket, value);
    IntArgs args{ConnectionSlot, nullptr, value};
    const bool server = ZelTurnAllocationWithServerConnection(&s->allocation, ConnectionSetInt, &args);
    return inner || server;
}

#define ZEL_FORWARD_GET(name)                                                                                           \
    ForwardGet<offsetof(ZelTransportSocketPlugIn, name), offsetof(ZelTransportConnectionPlugIn, name)>
#define ZEL_FORWARD_SET(name)                                                                                           \
    ForwardSet<offsetof(ZelTransportSocketPlugIn, name), offsetof(ZelTransportConnectionPlugIn, name)>

ZelBool IsAddressSupported(ZelTransportSocket *socket, const ZelTransportAddress *remote)
{
    Socket *s = SocketOf(socket);
    ZelTransport *rt = ZelTransportAddressGetTransport(remote);
    if (rt == nullptr || rt->plugIn->GetName == nullptr) return false;
    if (std::strcmp(rt->plugIn->GetName(rt), IsTcp(s->transport) ? "TCP" : "UDP") != 0) return false;
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(remote);
    if (sa == nullptr) return false;
    return sa->ip.family == (s->family == 2 ? ZEL_IPADDRESSFAMILY_IPV6 : ZEL_IPADDRESSFAMILY_IPV4);
}

/* ---- UDP connections: channels ---- */

UdpConnection *UdpOf(ZelTransportConnection *c) { return reinterpret_cast<UdpConnection *>(c); }

ZelTransportConnection *UdpCreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *context,
                                            ZelInt *connectState, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    *connectState = ZEL_TRANSPORT_COMPLETED_Failed;
    *status = ZEL_SOCKETSTATUS_Miscellaneous;
    const ZelSocketAddress *peer = ZelTransportAddressGetAddress(remote);
    if (peer == nullptr) return nullptr;
    UdpConnection *c = static_cast<UdpConnection *>(ZelAllocatorAllocate(s->transport->allocator, sizeof(UdpConnection)));
    if (c == nullptr) return nullptr;
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->head.plugIn = &gUdpConnectionTable;
    c->socket = s;
    c->context = context;
    // The reply to a packet being handed over never owns the channel it sends on: a channel it
    // opens has no owner, and the socket keeps it for the peer's next packets.
    const Delivery d = tDelivery;
    const bool delivering = d.socket == s && d.peer != nullptr && ZelSocketAddressEqual(d.peer, peer);
    if (ZelTurnChannelConstruct(&c->channel, &s->allocation, peer, delivering ? nullptr : c) == nullptr) {
        ZelAllocatorDeallocate(s->transport->allocator, c, sizeof *c);
        return nullptr;
    }
    void *owner = ZelTurnChannelGetUserData(&c->channel);
    const ZelTurnChannelState state = ZelTurnChannelGetState(&c->channel);
    if (owner != c) {
        if (state == ZEL_TURNCHANNELSTATE_Stopped || (!delivering && owner != nullptr)) {
            ZelTurnChannelDestruct(&c->channel);
            ZelAllocatorDeallocate(s->transport->allocator, c, sizeof *c);
            *status = ZEL_SOCKETSTATUS_AddressInUse;
            return nullptr;
        }
        if (delivering) {
            c->sharesChannel = 1;
            if (owner == nullptr) KeepOrphan(s, &c->channel);
        } else {
            // An ownerless channel that a reply opened: this connection takes it over.
            ZelTurnChannelSetUserData(&c->channel, c);
            ReleaseOrphan(s, &c->channel);
        }
        *connectState = state == ZEL_TURNCHANNELSTATE_Bound ? ZEL_TRANSPORT_COMPLETED_Done : ZEL_TRANSPORT_COMPLETED_Pending;
        *status = ZEL_SOCKETSTATUS_Ok;
        return &c->head;
    }
    *connectState = ZEL_TRANSPORT_COMPLETED_Pending;
    *status = ZEL_SOCKETSTATUS_Ok;
    return &c->head;
}

void UdpDestroyConnection(ZelTransportSocket *, ZelTransportConnection *connection)
{
    UdpConnection *c = UdpOf(connection);
    // The owner's record goes with its channel: stopped first, so that no event can reach the
    // record through a handle that someone else still holds.
    if (!c->sharesChannel) ZelTurnChannelStop(&c->channel);
    ZelTurnChannelDestruct(&c->channel);
    ZelAllocatorDeallocate(c->socket->transport->allocator, c, sizeof *c);
}

ZelTransportConnectionStatus UdpGetStatus(ZelTransportConnection *connection)
{
    switch (ZelTurnChannelGetState(&UdpOf(connection)->channel)) {
    case ZEL_TURNCHANNELSTATE_Bound:
        return ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
    case ZEL_TURNCHANNELSTATE_Waiting:
    case ZEL_TURNCHANNELSTATE_Binding:
        return ZEL_TRANSPORTCONNECTIONSTATUS_Connecting;
    default:
        return ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
    }
}

void UdpShutDown(ZelTransportConnection *connection) { ZelTurnChannelStop(&UdpOf(connection)->channel); }

ZelBool UdpSend(ZelTransportConnection *connection, const void *bytes, ZelUint length)
{
    const ZelGatherBuffer one = {bytes, length};
    return ZelTurnChannelSendMsg(&UdpOf(connection)->channel, &one, 1);
}

/* The pieces of a send as gather buffers, handed to send (no copy of the bytes). */
template <typename Send>
ZelBool SendPieces(ZelAllocator *allocator, const iovec *pieces, ZelUint count, Send send)
{
    constexpr ZelUint kOnStack = 16;
    ZelGatherBuffer local[kOnStack] = {};
    ZelGatherBuffer *buffers = local;
    if (count > kOnStack) {
        buffers = static_cast<ZelGatherBuffer *>(ZelAllocatorAllocate(allocator, count * sizeof *buffers));
        if (buffers == nullptr) return false;
    }
    for (ZelUint i = 0; i < count; ++i) buffers[i] = ZelGatherBuffer{pieces[i].iov_base, ZelUint(pieces[i].iov_len)};
    const ZelBool ok = send(buffers);
    if (buffers != local) ZelAllocatorDeallocate(allocator, buffers, count * sizeof *buffers);
    return ok;
}

ZelBool UdpSendMsg(ZelTransportConnection *connection, const iovec *pieces, ZelUint count)
{
    UdpConnection *c = UdpOf(connection);
    return SendPieces(c->socket->transport->allocator, pieces, count,
                      [&](const ZelGatherBuffer *buffers) { return ZelTurnChannelSendMsg(&c->channel, buffers, count); });
}

ZelBool UdpGetLocalAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    Socket *s = UdpOf(connection)->socket;
    ZelSocketAddress relayed;
    if (!ZelTurnAllocationGetRelayedAddress(&s->allocation, &relayed)) return false;
    return AddressOn(s->transport, address, &relayed) != nullptr;
}

ZelBool UdpGetRemoteAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    ZelSocketAddress peer;
    ZelTurnChannelGetPeer(&UdpOf(connection)->channel, &peer);
    return AddressOn(UdpOf(connection)->socket->transport, address, &peer) != nullptr;
}

ZelSizeT UdpGetRemoteAddressStr(ZelTransportConnection *connection, char *text, ZelSizeT size)
{
    ZelSocketAddress peer;
    ZelTurnChannelGetPeer(&UdpOf(connection)->channel, &peer);
    return ZelSocketAddressAsStr(&peer, text, size);
}

/* ---- TCP connections: TURN connections ---- */

using TcpConnection = ZelTurnTcpTransportConnection;
TcpConnection *TcpOf(ZelTransportConnection *c) { return reinterpret_cast<TcpConnection *>(c); }

ZelTransportConnection *TcpCreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *context,
                                            ZelInt *connectState, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    *connectState = ZEL_TRANSPORT_COMPLETED_Failed;
    *status = ZEL_SOCKETSTATUS_Miscellaneous;
    const ZelSocketAddress *peer = ZelTransportAddressGetAddress(remote);
    if (peer == nullptr) return nullptr;
    if (ZelTurnAllocationHasConnectionTo(&s->allocation, peer)) {
        *status = ZEL_SOCKETSTATUS_AddressInUse;
        return nullptr;
    }
    TcpConnection *c = static_cast<TcpConnection *>(ZelAllocatorAllocate(s->transport->allocator, sizeof(TcpConnection)));
    if (c == nullptr) return nullptr;
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->head.plugIn = &gTcpConnectionTable;
    c->socket = s;
    c->context = context;
    if (ZelTurnConnectionConstruct(&c->connection, &s->allocation, peer, c) == nullptr) {
        ZelAllocatorDeallocate(s->transport->allocator, c, sizeof *c);
        return nullptr;
    }
    *connectState = ZEL_TRANSPORT_COMPLETED_Pending;
    *status = ZEL_SOCKETSTATUS_Ok;
    return &c->head;
}

void TcpDestroyConnection(ZelTransportSocket *, ZelTransportConnection *connection)
{
    TcpConnection *c = TcpOf(connection);
    ZelTurnConnectionStop(&c->connection);
    ZelTurnConnectionDestruct(&c->connection);
    ZelAllocatorDeallocate(c->socket->transport->allocator, c, sizeof *c);
}

ZelTransportConnectionStatus TcpGetStatus(ZelTransportConnection *connection)
{
    switch (ZelTurnConnectionGetState(&TcpOf(connection)->connection)) {
    case ZEL_TURNCONNECTIONSTATE_Connected:
        return ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
    case ZEL_TURNCONNECTIONSTATE_Stopped:
        return ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
    default:
        return ZEL_TRANSPORTCONNECTIONSTATUS_Connecting;
    }
}

void TcpShutDown(ZelTransportConnection *connection) { ZelTurnConnectionStop(&TcpOf(connection)->connection); }

ZelBool TcpSend(ZelTransportConnection *connection, const void *bytes, ZelUint length)
{
    const ZelGatherBuffer one = {bytes, length};
    return ZelTurnConnectionSendMsg(&TcpOf(connection)->connection, &one, 1);
}

ZelBool TcpSendMsg(ZelTransportConnection *connection, const iovec *pieces, ZelUint count)
{
    TcpConnection *c = TcpOf(connection);
    return SendPieces(c->socket->transport->allocator, pieces, count,
                      [&](const ZelGatherBuffer *buffers) { return ZelTurnConnectionSendMsg(&c->connection, buffers, count); });
}

ZelBool TcpGetLocalAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    Socket *s = TcpOf(connection)->socket;
    ZelSocketAddress relayed;
    if (!ZelTurnAllocationGetRelayedAddress(&s->allocation, &relayed)) return false;
    return AddressOn(s->transport, address, &relayed) != nullptr;
}

ZelBool TcpGetRemoteAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    ZelSocketAddress peer;
    ZelTurnConnectionGetPeer(&TcpOf(connection)->connection, &peer);
    return AddressOn(TcpOf(connection)->socket->transport, address, &peer) != nullptr;
}

ZelSizeT TcpGetRemoteAddressStr(ZelTransportConnection *connection, char *text, ZelSizeT size)
{
    ZelSocketAddress peer;
    ZelTurnConnectionGetPeer(&TcpOf(connection)->connection, &peer);
    return ZelSocketAddressAsStr(&peer, text, size);
}

/* Connection-level settings go to the transport connection under the data connection. */
struct BoolArgs {
    ZelBool *out;
    ZelBool in;
};

ZelBool DataGetFlag(ZelTransportConnection *c, void *data)
{
    auto *args = static_cast<BoolArgs *>(data);
    if (c->plugIn->GetFlag == nullptr) {
        *args->out = true;
        return true;
    }
    return c->plugIn->GetFlag(c, args->out);
}

ZelBool DataSetFlag(ZelTransportConnection *c, void *data)
{
    return c->plugIn->SetFlag == nullptr || c->plugIn->SetFlag(c, static_cast<BoolArgs *>(data)->in);
}

ZelBool TcpGetFlag(ZelTransportConnection *connection, ZelBool *value)
{
    BoolArgs args{value, false};
    return ZelTurnConnectionWithDataConnection(&TcpOf(connection)->connection, DataGetFlag, &args);
}

ZelBool TcpSetFlag(ZelTransportConnection *connection, ZelBool value)
{
    BoolArgs args{nullptr, value};
    return ZelTurnConnectionWithDataConnection(&TcpOf(connection)->connection, DataSetFlag, &args);
}

template <std::size_t Slot>
ZelBool TcpForwardGet(ZelTransportConnection *connection, ZelInt32 *value)
{
    IntArgs args{Slot, value, 0};
    return ZelTurnConnectionWithDataConnection(&TcpOf(connection)->connection, ConnectionGetInt, &args);
}

template <std::size_t Slot>
ZelBool TcpForwardSet(ZelTransportConnection *connection, ZelInt32 value)
{
    IntArgs args{Slot, nullptr, value};
    return ZelTurnConnectionWithDataConnection(&TcpOf(connection)->connection, ConnectionSetInt, &args);
}

#define ZEL_TCP_GET(name) TcpForwardGet<offsetof(ZelTransportConnectionPlugIn, name)>
#define ZEL_TCP_SET(name) TcpForwardSet<offsetof(ZelTransportConnectionPlugIn, name)>

/* ---- allocation listener ---- */

ZelTransportReceiver *ReceiverOf(Socket *s, bool whileStarted)
{
    ZelMutexLock(&s->mutex);
    ZelTransportReceiver *r = whileStarted && !s->started ? nullptr : s->receiver;
    ZelMutexUnlock(&s->mutex);
    return r != nullptr && *r != nullptr ? r : nullptr;
}

void ListenerStartComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelBool success, ZelInt status)
{
    Socket *s = SocketOfListener(l);
    ZelMutexLock(&s->mutex);
    if (!s->started) {
        if (!success) s->failedBeforeStart = 1;
        ZelMutexUnlock(&s->mutex);
        return;
    }
    ZelTransportReceiver *r = s->receiver;
    ZelMutexUnlock(&s->mutex);
    // A synchronous starter may destroy the socket as soon as it wakes: nothing touches it after this.
    ZelTransportSocketStartComplete(&s->head, r, success, ZelSocketStatus(status));
}

void ListenerCredentialsRequired(ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *allocation, ZelTurnDestination *,
                                 const char *)
{
    ZelTurnAllocationStop(allocation);
}

void ListenerClosed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelInt status)
{
    Socket *s = SocketOfListener(l);
    ZelMutexLock(&s->mutex);
    const bool was = s->started != 0;
    s->started = 0;
    ZelTransportReceiver *r = s->receiver;
    ZelMutexUnlock(&s->mutex);
    if (was && r != nullptr && *r != nullptr && (*r)->SocketClosed != nullptr)
        (*r)->SocketClosed(r, &s->head, ZelSocketStatus(status));
}

void LogPermissions(const ZelVector_ZelIpAddress *addresses, ZelBool success)
{
    const ZelUint level = success ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_WARNING;
    if (!ZelLogIsEnabled(level, zelTurnLogCategory)) return;
    std::string text;
    for (ZelSizeT i = 0; i < ZelVector_ZelIpAddressSize(addresses); ++i) {
        char ip[ZEL_IPADDRESS_MAX_TEXT];
        ZelIpAddressAsStr(ZelVector_ZelIpAddressAt(addresses, i), ip, sizeof ip);
        text += (i == 0 ? "" : ", ") + std::string(ip);
    }
    if (success) ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Permissions created for destinations %s", text.c_str());
    else ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Permissions failed for destinations %s", text.c_str());
}

void ZelTurnUdpAllocationListenerPermissionCreated(ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *,
                                                   const ZelVector_ZelIpAddress *addresses, ZelBool success)
{
    LogPermissions(addresses, success);
}

void ZelTurnTcpAllocationListenerPermissionCreated(ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *,
                                                   const ZelVector_ZelIpAddress *addresses, ZelBool success)
{
    LogPermissions(addresses, success);
}

void ListenerChannelConnectComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnChannel *channel,
                                    ZelBool success, ZelInt status)
{
    auto *c = static_cast<UdpConnection *>(ZelTurnChannelGetUserData(channel));
    ZelTransportReceiver *r = ReceiverOf(SocketOfListener(l), false);
    if (c != nullptr && r != nullptr) (*r)->ConnectComplete(r, &c->head, c->context, success, ZelSocketStatus(status));
}

void ListenerChannelClosed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnChannel *channel, ZelInt status)
{
    auto *c = static_cast<UdpConnection *>(ZelTurnChannelGetUserData(channel));
    ZelTransportReceiver *r = ReceiverOf(SocketOfListener(l), false);
    if (c != nullptr && r != nullptr) (*r)->ConnectionClosed(r, &c->head, c->context, ZelSocketStatus(status));
}

void ZelTurnUdpAllocationListenerDataReceived(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, const ZelUint8 *data,
                                              ZelUint length, ZelTurnChannel *, const ZelSocketAddress *peer, void *extra)
{
    Socket *s = SocketOfListener(l);
    ZelTransportReceiver *r = ReceiverOf(s, true);
    if (r == nullptr || (*r)->ProcessPacket == nullptr) return;
    ZelTransportAddress from;
    if (AddressOn(s->transport, &from, peer) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Unable to construct transport address for received packet");
        return;
    }
    const Delivery outer = tDelivery;
    tDelivery = Delivery{s, peer};
    (*r)->ProcessPacket(r, &s->head, data, length, AsTransport(s->transport), &from,
                        static_cast<const ZelSocketPacketInfo *>(extra));
    tDelivery = outer;
    ZelTransportAddressDestruct(&from);
}

void *ListenerNewConnection(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnConnection *connection)
{
    Socket *s = SocketOfListener(l);
    ZelTransportReceiver *r = ReceiverOf(s, false);
    if (r == nullptr || (*r)->NewConnection == nullptr) return nullptr;
    TcpConnection *c = static_cast<TcpConnection *>(ZelAllocatorAllocate(s->transport->allocator, sizeof(TcpConnection)));
    if (c == nullptr) return nullptr;
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->head.plugIn = &gTcpConnectionTable;
    c->socket = s;
    ZelTurnConnectionConstructCopy(&c->connection, connection);
    c->context = (*r)->NewConnection(r, &s->head, &c->head, AsTransport(s->transport));
    if (c->context != nullptr) return c;
    ZelTurnConnectionStop(&c->connection);
    ZelTurnConnectionDestruct(&c->connection);
    ZelAllocatorDeallocate(s->transport->allocator, c, sizeof *c);
    return nullptr;
}

void ListenerConnectionConnectComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnConnection *connection,
                                       ZelBool success, ZelInt status)
{
    auto *c = static_cast<TcpConnection *>(ZelTurnConnectionGetUserData(connection));
    ZelTransportReceiver *r = ReceiverOf(SocketOfListener(l), false);
    if (c != nullptr && r != nullptr) (*r)->ConnectComplete(r, &c->head, c->context, success, ZelSocketStatus(status));
}

void ListenerConnectionClosed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnConnection *connection, ZelInt status)
{
    auto *c = static_cast<TcpConnection *>(ZelTurnConnectionGetUserData(connection));
    ZelTransportReceiver *r = ReceiverOf(SocketOfListener(l), false);
    if (c != nullptr && r != nullptr) (*r)->ConnectionClosed(r, &c->head, c->context, ZelSocketStatus(status));
}

void ListenerConnectionDataReceived(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, const ZelUint8 *data, ZelUint length,
                                    ZelTurnConnection *connection)
{
    auto *c = static_cast<TcpConnection *>(ZelTurnConnectionGetUserData(connection));
    ZelTransportReceiver *r = ReceiverOf(SocketOfListener(l), false);
    if (c != nullptr && r != nullptr && (*r)->ProcessData != nullptr) (*r)->ProcessData(r, &c->head, c->context, data, length, false, nullptr);
}

/* ---- transport objects ---- */

Transport *ConstructKind(Transport *t, const ZelTransportPlugIn *table, const char *format, ZelTransport *inner,
                         const ZelTransportAddress *localAddress, const ZelTransportAddress *serverAddress,
                         const char *userName, const char *password, ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->plugIn = table;
    t->allocator = allocator;
    if (ZelStringConstructFormatted(&t->name, allocator, format, inner->plugIn->GetName(inner)) == nullptr) return nullptr;
    const bool local = localAddress != nullptr ? ZelTransportAddressConstructCopy(&t->localAddress, localAddress) != nullptr
                                               : DefaultLocalAddress(inner, &t->localAddress, serverAddress);
    if (!local) {
        ZelStringDestruct(&t->name);
        return nullptr;
    }
    if (ZelTurnDestinationConstruct(&t->destination, serverAddress, allocator) == nullptr) {
        ZelTransportAddressDestruct(&t->localAddress);
        ZelStringDestruct(&t->name);
        return nullptr;
    }
    if (userName != nullptr && password != nullptr && !UpdateAllocationCredentials(&t->destination, userName, password)) {
        ZelTurnDestinationDestruct(&t->destination);
        ZelTransportAddressDestruct(&t->localAddress);
        ZelStringDestruct(&t->name);
        return nullptr;
    }
    t->innerTransport = inner;
    t->timerManager = timerManager;
    return t;
}

void DestructKind(Transport *t)
{
    ZelTurnDestinationDestruct(&t->destination);
    ZelTransportAddressDestruct(&t->localAddress);
    ZelStringDestruct(&t->name);
}

/* ---- module ---- */

ZelBool FillUdpTables(void)
{
    ZelTransportPlugInConstruct(&gUdpTable, CreateSocket, CreateSocketPair, DestroySocket, ConstructAddress,
                                ConstructAddressFromSocketAddress, ConstructAddressFromString, CopyAddressPlugInData,
                                DestructAddressPlugInData, nullptr, GetUdpType, GetName, ZelTransportAnswerFalse,
                                ZelTransportAnswerTrue, ZelTransportAnswerTrue, ZelTransportAnswerTrue);
    ZelTransportSocketPlugInConstruct(&gUdpSocketTable, nullptr, StartAsync, Stop, UdpCreateConnection, UdpDestroyConnection,
                                      SocketGetLocalAddress, ZEL_FORWARD_GET(GetSendBufferSize),
                                      ZEL_FORWARD_SET(SetSendBufferSize), ZEL_FORWARD_GET(GetReceiveBufferSize),
                                      ZEL_FORWARD_SET(SetReceiveBufferSize), ZEL_FORWARD_GET(GetPrecedence),
                                      ZEL_FORWARD_SET(SetPrecedence), IsAddressSupported);
    ZelTransportConnectionPlugInConstruct(&gUdpConnectionTable, UdpGetStatus, UdpShutDown, UdpSend, UdpSendMsg,
                                          UdpGetLocalAddress, UdpGetRemoteAddress, UdpGetRemoteAddressStr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ZelTurnAllocationListenerPlugInConstruct(&gUdpListenerTable, ListenerStartComplete, ListenerCredentialsRequired,
                                             ListenerClosed, ZelTurnUdpAllocationListenerPermissionCreated,
                                             ListenerChannelConnectComplete, ListenerChannelClosed,
                                             ZelTurnUdpAllocationListenerDataReceived, nullptr, nullptr, nullptr, nullptr);
    return true;
}

ZelBool FillTcpTables(void);

void Nothing(void) {}

constexpr ZelInitTableEntry kTransportInitTable[] = {
    {FillUdpTables, Nothing},
    {FillTcpTables, Nothing},
};

} // namespace

extern "C" {

ZelTurnUdpTransport *ZelTurnUdpTransportConstruct(ZelTurnUdpTransport *transport, ZelTransport *innerTransport,
                                                  const ZelTransportAddress *localAddress,
                                                  const ZelTransportAddress *serverAddress, const char *userName,
                                                  const char *password, ZelTimerManager *timerManager,
                                                  ZelAllocator *allocator)
{
    return ConstructKind(transport, &gUdpTable, "TURN UDP/%s", innerTransport, localAddress, serverAddress, userName, password,
                         timerManager, allocator);
}

ZelTransport *ZelTurnUdpTransportGetTransport(ZelTurnUdpTransport *transport) { return AsTransport(transport); }

void ZelTurnUdpTransportDestruct(ZelTurnUdpTransport *transport) { DestructKind(transport); }

ZelTurnTcpTransport *ZelTurnTcpTransportConstruct(ZelTurnTcpTransport *transport, ZelTransport *innerTransport,
                                                  const ZelTransportAddress *localAddress,
                                                  const ZelTransportAddress *serverAddress, const char *userName,
                                                  const char *password, ZelTimerManager *timerManager,
                                                  ZelAllocator *allocator)
{
    return ConstructKind(transport, &gTcpTable, "TURN TCP/%s", innerTransport, localAddress, serverAddress, userName, password,
                         timerManager, allocator);
}

ZelTransport *ZelTurnTcpTransportGetTransport(ZelTurnTcpTransport *transport) { return AsTransport(transport); }

void ZelTurnTcpTransportDestruct(ZelTurnTcpTransport *transport) { DestructKind(transport); }

ZelTransportAddress *ZelTransportAddressConstructTurnDefaultLocalAddr(ZelTransport *inner, ZelTransportAddress *address,
                                                                      const ZelTransportAddress *serverAddress)
{
    const char *name = inner->plugIn->GetName(inner);
    if (!inner->plugIn->IsDatagram(inner)) return ZelTransportAddressConstruct(address, inner);
    const ZelSocketAddress *server = ZelTransportAddressGetAddress(serverAddress);
    if (server == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile,
                      "Unable to construct TURN default local address for connectionless transport %s: dest address does not "
                      "have socket address",
                      name);
        return nullptr;
    }
    if (server->ip.family != ZEL_IPADDRESSFAMILY_IPV4 && server->ip.family != ZEL_IPADDRESSFAMILY_IPV6) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile,
                      "Unable to construct TURN default local address for connectionless transport %s: dest address's socket "
                      "address has unknown address family %d",
                      name, int(server->ip.family));
        return nullptr;
    }
    ZelSocketAddress any;
    std::memset(static_cast<void *>(&any), 0, sizeof any);
    any.ip.family = server->ip.family;
    return ZelTransportAddressConstructFromSocketAddress(address, inner, &any);
}

ZelTurnTransportAddressData *ZelTurnTransportAddressGetData(const ZelTransportAddress *address)
{
    if (!IsTurnTransport(ZelTransportAddressGetTransport(address))) return nullptr;
    void *const *data = ZelTransportAddressGetPlugInData(address);
    return data != nullptr ? static_cast<Data *>(*data) : nullptr;
}

ZelBool ZelTurnTransportAddressSetCredentials(ZelTransportAddress *address, const char *userName, const char *password)
{
    Data *d = ZelTurnTransportAddressGetData(address);
    if (d == nullptr) return false;
    ZelString user, pass;
    if (ZelStringConstructCStr(&user, userName, d->allocator) == nullptr) return false;
    if (ZelStringConstructCStr(&pass, password, d->allocator) == nullptr) {
        ZelStringDestruct(&user);
        return false;
    }
    if (d->haveUsername) ZelStringDestruct(&d->username);
    if (d->havePassword) ZelStringDestruct(&d->password);
    d->username = user;
    d->password = pass;
    d->haveUsername = d->havePassword = 1;
    return true;
}

ZelBool ZelTurnTransportAddressSetInnerLocalAddress(ZelTransportAddress *address, const ZelTransportAddress *local)
{
    Data *d = ZelTurnTransportAddressGetData(address);
    if (d == nullptr) return false;
    ZelTransportAddress copy;
    if (ZelTransportAddressConstructCopy(&copy, local) == nullptr) return false;
    if (d->haveLocalAddress) ZelTransportAddressDestruct(&d->localAddress);
    d->localAddress = copy;
    d->haveLocalAddress = d->useLocalAddress = 1;
    return true;
}

ZelBool ZelTurnTransportAddressAddPermission(ZelTransportAddress *address, const ZelIpAddress *peer)
{
    Data *d = ZelTurnTransportAddressGetData(address);
    return d != nullptr && ZelVector_ZelIpAddressPushBack(&d->permissions, peer);
}

ZelBool ZelTurnTransportInitialize(void) { return ZelInitTableInitializeEx(kTransportInitTable, ZelUint(std::size(kTransportInitTable)), &gTransportInitCount); }

void ZelTurnTransportUninitialize(void) { ZelInitTableUninitializeEx(kTransportInitTable, ZelUint(std::size(kTransportInitTable)), &gTransportInitCount); }

} // extern "C"

namespace {

ZelBool FillTcpTables(void)
{
    ZelTransportPlugInConstruct(&gTcpTable, CreateSocket, nullptr, DestroySocket, ConstructAddress,
                                ConstructAddressFromSocketAddress, ConstructAddressFromString, CopyAddressPlugInData,
                                DestructAddressPlugInData, nullptr, GetTcpType, GetName, ZelTransportAnswerTrue,
                                ZelTransportAnswerFalse, ZelTransportAnswerFalse, ZelTransportAnswerTrue);
    ZelTransportSocketPlugInConstruct(&gTcpSocketTable, nullptr, StartAsync, Stop, TcpCreateConnection, TcpDestroyConnection,
                                      SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, ZEL_FORWARD_GET(GetPrecedence),
                                      ZEL_FORWARD_SET(SetPrecedence), IsAddressSupported);
    ZelTransportConnectionPlugInConstruct(&gTcpConnectionTable, TcpGetStatus, TcpShutDown, TcpSend, TcpSendMsg, TcpGetLocalAddress,
                                          TcpGetRemoteAddress, TcpGetRemoteAddressStr, ZEL_TCP_GET(GetSendBufferSize),
                                          ZEL_TCP_SET(SetSendBufferSize), ZEL_TCP_GET(GetReceiveBufferSize),
                                          ZEL_TCP_SET(SetReceiveBufferSize), ZEL_TCP_GET(GetPrecedence),
                                          ZEL_TCP_SET(SetPrecedence), TcpGetFlag, TcpSetFlag, nullptr, nullptr);
    ZelTurnAllocationListenerPlugInConstruct(&gTcpListenerTable, ListenerStartComplete, ListenerCredentialsRequired,
                                             ListenerClosed, ZelTurnTcpAllocationListenerPermissionCreated, nullptr, nullptr,
                                             nullptr, ListenerNewConnection, ListenerConnectionConnectComplete,
                                             ListenerConnectionClosed, ListenerConnectionDataReceived);
    return true;
}

} // namespace
