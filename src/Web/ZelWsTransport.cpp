// The websocket transport: transport, socket and connection tables over websocket clients and
// connections, address data carrying URIs, and the guard that serialises receiver calls with the
// destruction of a connection.
#include "Web/ZelWsTransport.h"

#include <sched.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Web/ZelHttpRequest.h"
#include "Web/ZelHttpResponse.h"
#include "Web/ZelWeb.h"

namespace {

constexpr const char *kFile = "Web/ZelWsTransport";
// The websocket close status of a connection its user lets go.
constexpr ZelUint16 kNormalClosure = 1000;
// The status reported to a receiver when a handshake failed before any response was read.
constexpr ZelSocketStatus kNoResponseStatus = static_cast<ZelSocketStatus>(500);

using Data = ZelWsTransportAddressData;
using Socket = ZelWsTransportSocket;
using Connection = ZelWsTransportConnection;

// The three casts below need the public struct, or its table pointer, to lie at the very start of
// the record, so no member may be put in front of it.
ZelWsTransport *TransportOf(ZelTransport *t) { return reinterpret_cast<ZelWsTransport *>(t); }
Socket *SocketOf(ZelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
Connection *ConnectionOf(ZelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }


// ---- Address data ----

Data *NewData(ZelAllocator *allocator)
{
    // The zeroed record matters to the rest of the file: hasInnerAddress 0 keeps DestroyData off
    // the unbuilt inner address, and the zero Set flags mean that the address expresses no wish,
    // so socket or transport defaults apply.
    auto *d = static_cast<Data *>(ZelAllocatorAllocate(allocator, sizeof(Data)));
    if (d == nullptr) return nullptr;
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    d->allocator = allocator;
    ZelStringConstructDefault(&d->uri, allocator);
    ZelStringConstructDefault(&d->subProtocol, allocator);
    return d;
}

void DestroyData(Data *d)
{
    ZelStringDestruct(&d->uri);
    ZelStringDestruct(&d->subProtocol);
    // innerAddress is raw memory unless hasInnerAddress is 1, so the flag must change together
    // with the address.
    if (d->hasInnerAddress) ZelTransportAddressDestruct(&d->innerAddress);
}

void DeleteData(Data *d)
{
    DestroyData(d);
    // DestroyData ends only the members. The record itself is still allocated here, which is why
    // its allocator can be read from it.
    ZelAllocatorDeallocate(d->allocator, d, sizeof(Data));
}

// Gives the address fresh data, releasing what it carried through the slot of its own transport.
ZelTransportAddress *AttachData(ZelTransport *t, ZelTransportAddress *address, const char *text, ZelSizeT length)
{
    // The new data is complete before the old data is touched, so running out of memory returns
    // null and leaves the address as it was.
    Data *d = NewData(TransportOf(t)->allocator);
    if (d == nullptr) return nullptr;
    // The length is tested before the cast to ZelUint: in 32 bits a length of 0x100000005 would
    // become 5 and store only the first five characters. A null or empty text is accepted and
    // leaves the URI empty.
    if (text != nullptr && length != 0 &&
        (length > 0xffffffffu ||
         ZelStringAssignCStrLen(&d->uri, text, static_cast<ZelUint>(length)) == nullptr)) {
        DeleteData(d);
        return nullptr;
    }
    // The address may belong to another transport, whose data has another layout, so the old data
    // is released by that transport's own slot and not by DeleteData.
    void *const *old = ZelTransportAddressGetPlugInData(address);
    if (old != nullptr && address->transport != nullptr &&
        address->transport->plugIn->DestructAddressPlugInData != nullptr)
        address->transport->plugIn->DestructAddressPlugInData(address->transport, address, *old);
    // This has to follow the release above, because ZelWsTransportDestructAddressPlugInData clears
    // the pointer and the presence bit and would wipe out data set earlier.
    ZelTransportAddressSetPlugInData(address, d);
    return address;
}

// ---- The socket's receiver ----

ZelTransportReceiver *ReceiverOf(Connection *c) { return c->socket->receiver; }

// Hands a websocket event to the socket's receiver inside the callback guard; nothing when the
// socket has no receiver or the connection is being destroyed. The guard is entered before the
// socket is looked at: once the connection is closing, its socket may already be gone.
template <class Call>
void Deliver(void *userData, Call call)
{
    // Once entered, the guard must be left on the same path even when there is no receiver, or the
    // semaphore stays taken and other threads wait forever.
    auto *c = static_cast<Connection *>(userData);
    if (!ZelWsTransportConnectionEnterCallback(c)) return;
    ZelTransportReceiver *r = ReceiverOf(c);
    if (r != nullptr) call(r, c);
    // If the receiver destroyed the connection during the call, this frees it, so c must not be
    // used afterwards.
    ZelWsTransportConnectionLeaveCallback(c);
}

// Closes the websocket, lets its handle go and frees the connection; no other thread waits on the
// connection. The websocket runs its callbacks without its lock, so a delivery on another thread
// may have passed its own checks and be about to enter this connection: outside a receiver call
// the record is kept until the websocket itself is gone, which ends such deliveries (they are
// refused, the connection closing). Inside a receiver call the websocket is held by that very call
// and cannot be awaited.
void FinishDestruction(Connection *c, bool awaitWebsocket)
{
    // The weak pointer is taken while the handle is still valid. After the destruct below it is
    // the only way left to see whether other holders keep the websocket alive.
    ZelWeakPtr_ZelWebsocketConnectionImpl weak;
    ZelWeakPtr_ZelWebsocketConnectionImplConstruct(&weak, &c->websocket);
    ZelWebsocketConnectionClose(&c->websocket, kNormalClosure, nullptr);
    ZelWebsocketConnectionDestruct(&c->websocket);
    while (awaitWebsocket && !ZelWeakPtr_ZelWebsocketConnectionImplExpired(&weak)) sched_yield();
    ZelWeakPtr_ZelWebsocketConnectionImplDestruct(&weak);
    // The guard goes only after the wait above, since a late delivery still locks the mutex to
    // find out that the connection is closing.
    ZelSemaphoreDestruct(&c->semaphore);
    ZelMutexDestruct(&c->mutex);
    // A connection destroyed inside a receiver call ends here when that call leaves, which may be
    // after its socket was destroyed: the allocator is the connection's own copy.
    ZelWsTransport *t = c->transport;
    // Socket and transport are copied out first because the counts are lowered after the record
    // that points to them is freed.
    Socket *s = c->socket;
    ZelAllocatorDeallocate(c->allocator, c, sizeof(Connection));
    // The last touch of the socket: its destruction may go ahead once the count is down.
    __atomic_sub_fetch(&s->liveConnections, 1, __ATOMIC_ACQ_REL);
    // The transport is reached through the copy taken above, as the socket may already be freed by
    // a thread that saw its count fall to zero.
    __atomic_sub_fetch(&t->liveConnections, 1, __ATOMIC_ACQ_REL);
}

// With the mutex and the semaphore held: hands the semaphore to each thread still waiting to enter
// (each sees the closing flag and leaves at once) until none waits. Returns with both held.
void DrainWaiters(Connection *c)
{
    // A waiter needs the semaphore to wake and the mutex to take itself off the count, so both are
    // given up in each round. With two waiters the loop runs at least until both have lowered the
    // count from 2 to 0. The closing flag must be set beforehand, or a woken thread would enter
    // instead of leaving.
    while (c->waiters > 0) {
        ZelMutexUnlock(&c->mutex);
        ZelSemaphoreRelease_(&c->semaphore);
        sched_yield();
        ZelSemaphoreAcquire_(&c->semaphore);
        ZelMutexLock(&c->mutex);
    }
}

// Runs call(inner connection) while the websocket holds it: another thread failing or closing the
// websocket cannot drop the inner connection during the call. False when there is none.
template <class Call>
ZelBool WithInner(ZelTransportConnection *c, Call call)
{
    // The websocket takes a plain function and a data pointer, so the callable travels through
    // this context on the stack. That works because the context is read back as soon as the use
    // call returns.
    struct Context {
        Call *call;
        ZelBool result;
    } context{&call, false};
    const auto use = [](ZelTransportConnection *inner, void *data) {
        auto *k = static_cast<Context *>(data);
        k->result = (*k->call)(inner);
    };
    // Without an inner connection the callable does not run, and whatever output it would have
    // written stays untouched.
    if (!ZelWebsocketConnectionUseTransportConnection(&ConnectionOf(c)->websocket, use, &context)) return false;
    return context.result;
}

// Passes one call to the same slot of the inner connection's table. The value of lacking answers
// for a null slot only; a missing inner connection gives false in either case. So SetFlag reports
// true when the inner table has no such slot, yet false when there is no inner connection.
template <class Slot, class... Args>
ZelBool Forward(ZelTransportConnection *c, Slot ZelTransportConnectionPlugIn::*slot, ZelBool lacking, Args... args)
{
    return WithInner(c, [&](ZelTransportConnection *inner) -> ZelBool {
        Slot fn = inner->plugIn->*slot;
        return fn == nullptr ? lacking : fn(inner, args...);
    });
}

ZelBool GetSendBufferSize(ZelTransportConnection *c, ZelInt32 *v)
{
    return Forward(c, &ZelTransportConnectionPlugIn::GetSendBufferSize, false, v);
}
ZelBool SetSendBufferSize(ZelTransportConnection *c, ZelInt32 v)
{
    return Forward(c, &ZelTransportConnectionPlugIn::SetSendBufferSize, false, v);
}
ZelBool GetReceiveBufferSize(ZelTransportConnection *c, ZelInt32 *v)
{
    return Forward(c, &ZelTransportConnectionPlugIn::GetReceiveBufferSize, false, v);
}
ZelBool SetReceiveBufferSize(ZelTransportConnection *c, ZelInt32 v)
{
    return Forward(c, &ZelTransportConnectionPlugIn::SetReceiveBufferSize, false, v);
}
ZelBool GetPrecedence(ZelTransportConnection *c, ZelInt32 *v)
{
    return Forward(c, &ZelTransportConnectionPlugIn::GetPrecedence, false, v);
}
ZelBool SetPrecedence(ZelTransportConnection *c, ZelInt32 v)
{
    return Forward(c, &ZelTransportConnectionPlugIn::SetPrecedence, false, v);
}
// An inner connection without a flag reads as the flag set, as users treat a missing slot.
ZelBool GetFlag(ZelTransportConnection *c, ZelBool *v)
{
    // Forward cannot serve here, because a missing slot must also write the output value and not
    // just choose the return value.
    return WithInner(c, [&](ZelTransportConnection *inner) -> ZelBool {
        if (inner->plugIn->GetFlag == nullptr) {
            *v = true;
            return true;
        }
        return inner->plugIn->GetFlag(inner, v);
    });
}
ZelBool SetFlag(ZelTransportConnection *c, ZelBool v)
{
    return Forward(c, &ZelTransportConnectionPlugIn::SetFlag, true, v);
}
ZelBool IsSecure(ZelTransportConnection *c, ZelBool *v)
{
    return Forward(c, &ZelTransportConnectionPlugIn::IsSecure, false, v);
}
// Security is the inner connection's and cannot be changed: asking for what it is succeeds.
ZelBool SetSecure(ZelTransportConnection *c, ZelBool v)
{
    ZelBool secure = false;
    // Both sides are reduced to zero or not zero before comparing, so 2 counts as true. On a
    // secure inner connection asking for 1 succeeds and asking for 0 fails; if the state cannot be
    // read, either request fails.
    return IsSecure(c, &secure) && (secure != 0) == (v != 0);
}

} // namespace

extern "C" {

// ---- Transport ----

ZelWsTransport *ZelWsTransportConstruct(ZelWsTransport *t, ZelTransport *inner, const ZelTransportAddress *defaultLocal,
                                        const char *defaultSubProtocol, ZelBool defaultText, ZelAllocator *allocator)
{
    t->liveConnections = 0;
    // The three tables are stored inside the transport, and connections point straight at
    // connectionTable, so the transport must stay in place and outlive them. Arguments are matched
    // to slots by position, and a null marks a slot this transport leaves empty.
    if (ZelTransportPlugInConstruct(&t->table, ZelWsTransportCreateSocket, nullptr, ZelWsTransportDestroySocket,
                                    ZelWsTransportConstructAddress, nullptr, ZelWsTransportConstructAddressFromString,
                                    ZelWsTransportCopyAddressPlugInData, ZelWsTransportDestructAddressPlugInData,
                                    ZelWsTransportGetAddressString, ZelWsTransportGetType, ZelWsTransportGetName,
                                    ZelTransportAnswerTrue, ZelTransportAnswerFalse, ZelTransportAnswerTrue,
                                    ZelTransportAnswerFalse) == nullptr ||
        ZelTransportSocketPlugInConstruct(&t->socketTable, ZelWsTransportSocketStart, nullptr, ZelWsTransportSocketStop,
                                          ZelWsTransportSocketCreateConnection, ZelWsTransportSocketDestroyConnection,
                                          ZelWsTransportSocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr) == nullptr ||
        ZelTransportConnectionPlugInConstruct(
            &t->connectionTable, nullptr, nullptr, ZelWsTransportConnectionSend, ZelWsTransportConnectionSendMsg,
            ZelWsTransportConnectionGetLocalAddress, ZelWsTransportConnectionGetRemoteAddress,
            ZelWsTransportConnectionGetRemoteAddressStr, GetSendBufferSize, SetSendBufferSize, GetReceiveBufferSize,
            SetReceiveBufferSize, GetPrecedence, SetPrecedence, GetFlag, SetFlag, IsSecure, SetSecure) == nullptr)
        return nullptr;
    t->plugIn = &t->table;
    t->innerTransport = inner;
    t->allocator = allocator;
    t->defaultTextFlag = defaultText ? 1 : 0;
    t->hasDefaultSubProtocol = 0;
    // The name is built from the inner transport's, so one named TCP gives WS/TCP. From here on
    // each failure has to undo the members built before it.
    if (ZelStringConstructFormatted(&t->name, allocator, "WS/%s", inner->plugIn->GetName(inner)) == nullptr)
        return nullptr;
    // The default local address belongs to the inner transport, not to this one: it is handed to
    // the websocket client when a socket's address names no inner address of its own.
    const ZelTransportAddress *made =
        defaultLocal != nullptr ? ZelTransportAddressConstructCopy(&t->defaultLocalAddress, defaultLocal)
                                : ZelTransportAddressConstruct(&t->defaultLocalAddress, inner);
    if (made == nullptr) {
        ZelStringDestruct(&t->name);
        return nullptr;
    }
    // The string is constructed even without a default, so that the destructor and the copy made
    // for each socket need no special case. hasDefaultSubProtocol tells a missing default from an
    // empty one.
    const ZelString *sub = defaultSubProtocol != nullptr
                               ? ZelStringConstructCStr(&t->defaultSubProtocol, defaultSubProtocol, allocator)
                               : ZelStringConstructDefault(&t->defaultSubProtocol, allocator);
    if (sub == nullptr) {
        ZelTransportAddressDestruct(&t->defaultLocalAddress);
        ZelStringDestruct(&t->name);
        return nullptr;
    }
    t->hasDefaultSubProtocol = defaultSubProtocol != nullptr ? 1 : 0;
    return t;
}

void ZelWsTransportDestruct(ZelWsTransport *t)
{
    // Nothing here waits for liveConnections. Sockets and connections hold pointers to this
    // transport, so they must be gone before it is destructed.
    ZelStringDestruct(&t->defaultSubProtocol);
    ZelTransportAddressDestruct(&t->defaultLocalAddress);
    ZelStringDestruct(&t->name);
}

// The acquire load pairs with the decrement at the end of FinishDestruction: a thread that sees
// the lower count also sees the work done before it.
ZelUint32 ZelWsTransportGetConnectionCount(ZelWsTransport *t) { return __atomic_load_n(&t->liveConnections, __ATOMIC_ACQUIRE); }

ZelTransport *ZelWsTransportGetTransport(ZelWsTransport *t) { return reinterpret_cast<ZelTransport *>(t); }

const char *ZelWsTransportGetType(ZelTransport *) { return "WS"; }

const char *ZelWsTransportGetName(ZelTransport *t) { return ZelStringCStr(&TransportOf(t)->name); }

// ---- Addresses ----

ZelTransportAddress *ZelWsTransportConstructAddress(ZelTransport *t, ZelTransportAddress *address)
{
    return AttachData(t, address, nullptr, 0);
}

ZelTransportAddress *ZelWsTransportConstructAddressFromString(ZelTransport *t, ZelTransportAddress *address,
                                                              const char *text, ZelSizeT length)
{
    return AttachData(t, address, text, length);
}

ZelBool ZelWsTransportCopyAddressPlugInData(ZelTransport *, ZelTransportAddress *destination,
                                            const ZelTransportAddress *, void *sourceData)
{
    // The copy uses the allocator of the source data, which may differ from the transport's. The
    // data remembers it, so DeleteData returns the memory to the right place.
    const auto *source = static_cast<const Data *>(sourceData);
    auto *d = static_cast<Data *>(ZelAllocatorAllocate(source->allocator, sizeof(Data)));
    if (d == nullptr) return false;
    if (ZelWsTransportAddressDataConstructCopy(d, source) == nullptr) {
        // Only the raw memory is given back, because the failed copy has already undone its
        // members; DeleteData would destruct them a second time.
        ZelAllocatorDeallocate(source->allocator, d, sizeof(Data));
        return false;
    }
    ZelTransportAddressSetPlugInData(destination, d);
    return true;
}

void ZelWsTransportDestructAddressPlugInData(ZelTransport *, ZelTransportAddress *address, void *data)
{
    // Pointer and presence bit are cleared even when there was no data, so the address does not
    // claim data it no longer has.
    if (data != nullptr) DeleteData(static_cast<Data *>(data));
    address->plugInData = nullptr;
    address->presence = static_cast<ZelUint16>(address->presence & ~ZEL_TRANSPORTADDRESS_HAS_PLUGINDATA);
}

void ZelWsTransportGetAddressString(ZelTransport *, const ZelTransportAddress *address, char *buffer, ZelSizeT size)
{
    if (size == 0) return;
    const Data *d = ZelWsTransportAddressGetData(address);
    // One byte is kept for the terminator: with a size of 8 and a URI of 20 characters, 7 are
    // copied and buffer[7] ends the string. An address of another transport gives an empty string.
    const std::size_t n = d != nullptr ? std::min<std::size_t>(ZelStringLength(&d->uri), size - 1) : 0;
    if (n != 0) std::memcpy(buffer, ZelStringCStr(&d->uri), n);
    buffer[n] = '\0';
}

ZelWsTransportAddressData *ZelWsTransportAddressDataConstructCopy(ZelWsTransportAddressData *data,
                                                                  const ZelWsTransportAddressData *other)
{
    // The target is raw memory, so it is cleared and not destructed. On failure the members built
    // so far are undone and the caller still owns the memory.
    std::memset(static_cast<void *>(data), 0, sizeof *data);
    data->allocator = other->allocator;
    if (ZelStringConstructCopy(&data->uri, &other->uri) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&data->subProtocol, &other->subProtocol) == nullptr) {
        ZelStringDestruct(&data->uri);
        return nullptr;
    }
    if (other->hasInnerAddress) {
        if (ZelTransportAddressConstructCopy(&data->innerAddress, &other->innerAddress) == nullptr) {
            ZelStringDestruct(&data->subProtocol);
            ZelStringDestruct(&data->uri);
            return nullptr;
        }
        // Set only after the copy has succeeded, so the flag never vouches for an address that was
        // not built.
        data->hasInnerAddress = 1;
    }
    data->textFlag = other->textFlag;
    data->hasSubProtocol = other->hasSubProtocol;
    data->innerAddressSet = other->innerAddressSet;
    data->subProtocolSet = other->subProtocolSet;
    data->textFlagSet = other->textFlagSet;
    return data;
}

ZelWsTransportAddressData *ZelWsTransportAddressGetData(const ZelTransportAddress *address)
{
    // The CreateSocket slot serves as the mark of this kind of transport. Addresses from a
    // different ZelWsTransport object pass too, while those of other transports are refused before
    // their data is cast to a type it does not have.
    if (address == nullptr || address->transport == nullptr ||
        address->transport->plugIn->CreateSocket != ZelWsTransportCreateSocket)
        return nullptr;
    void *const *data = ZelTransportAddressGetPlugInData(address);
    return data != nullptr ? static_cast<Data *>(*data) : nullptr;
}

ZelBool ZelWsTransportAddressSetInnerAddress(ZelWsTransportAddressData *data, const ZelTransportAddress *inner)
{
    // The copy is made before the old address is destructed, so a failure changes nothing and the
    // caller may even pass the address already stored here.
    if (inner != nullptr) {
        ZelTransportAddress copy;
        if (ZelTransportAddressConstructCopy(&copy, inner) == nullptr) return false;
        if (data->hasInnerAddress) ZelTransportAddressDestruct(&data->innerAddress);
        // Ownership moves with this plain assignment, so the local copy must not be destructed as
        // well.
        data->innerAddress = copy; // the copy holds no pointer into itself
        data->hasInnerAddress = 1;
    } else if (data->hasInnerAddress) {
        ZelTransportAddressDestruct(&data->innerAddress);
        data->hasInnerAddress = 0;
    }
    // Set for null too: that records a deliberate choice of no inner address, and
    // ZelWsTransportCreateSocket then passes null to the client instead of the transport's
    // default.
    data->innerAddressSet = 1;
    return true;
}

ZelBool ZelWsTransportAddressSetSubProtocol(ZelWsTransportAddressData *data, const char *subProtocol)
{
    if (subProtocol != nullptr) {
        if (ZelStringAssignCStr(&data->subProtocol, subProtocol) == nullptr) return false;
        data->hasSubProtocol = 1;
    } else {
        // The old text stays in the string but is hidden by the flag. Because subProtocolSet is
        // raised below, the socket's default is not used either, and creating a connection to such
        // an address fails.
        data->hasSubProtocol = 0;
    }
    data->subProtocolSet = 1;
    return true;
}

void ZelWsTransportAddressSetTextFlag(ZelWsTransportAddressData *data, ZelBool text)
{
    data->textFlag = text ? 1 : 0;
    // Without this mark a text flag of 0 could not override a default of 1.
    data->textFlagSet = 1;
}

// ---- Sockets ----

ZelTransportSocket *ZelWsTransportCreateSocket(ZelTransport *tr, const ZelTransportAddress *local, ZelSocketStatus *status)
{
    ZelWsTransport *t = TransportOf(tr);
    ZelSocketStatus ignored = ZEL_SOCKETSTATUS_Ok;
    if (status == nullptr) status = &ignored;
    auto *s = static_cast<Socket *>(ZelAllocatorAllocate(t->allocator, sizeof(Socket)));
    if (s == nullptr) {
        *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
        return nullptr;
    }
    // From here each failure undoes the finished steps in reverse order and frees the record, so
    // the caller gets either a whole socket or null with a status.
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->allocator = t->allocator;
    s->transport = t;
    if (ZelTransportSocketConstructBase(&s->head, &t->socketTable) == nullptr) {
        ZelAllocatorDeallocate(t->allocator, s, sizeof(Socket));
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        return nullptr;
    }
    // The local address may be null or foreign; d is then null and the transport's defaults are
    // used throughout.
    const Data *d = ZelWsTransportAddressGetData(local);
    const ZelTransportAddress *innerLocal = &t->defaultLocalAddress;
    // There are three cases: not set takes the transport's default, set with an address takes that
    // address, and set without one passes null.
    if (d != nullptr && d->innerAddressSet) innerLocal = d->hasInnerAddress ? &d->innerAddress : nullptr;
    const bool ownSub = d != nullptr && d->subProtocolSet;
    const bool hasSub = ownSub ? d->hasSubProtocol != 0 : t->hasDefaultSubProtocol != 0;
    const ZelString *sub = ownSub ? &d->subProtocol : &t->defaultSubProtocol;
    // The string is copied even when hasSub is false, so that it can be destructed without a test.
    // Its content counts only while hasSubProtocol is 1.
    if (ZelStringConstructCopy(&s->subProtocol, sub) == nullptr) {
        ZelTransportSocketDestructBase(&s->head);
        ZelAllocatorDeallocate(t->allocator, s, sizeof(Socket));
        *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
        return nullptr;
    }
    s->hasSubProtocol = hasSub ? 1 : 0;
    // The transport's default is settled here once, so a connection later needs to look only at
    // its address and its socket.
    s->textFlag = d != nullptr && d->textFlagSet ? d->textFlag : t->defaultTextFlag;
    if (ZelWebsocketClientConstruct(&s->client, t->innerTransport, innerLocal, t->allocator) == nullptr) {
        ZelStringDestruct(&s->subProtocol);
        ZelTransportSocketDestructBase(&s->head);
        ZelAllocatorDeallocate(t->allocator, s, sizeof(Socket));
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        return nullptr;
    }
    s->receiver = nullptr;
    *status = ZEL_SOCKETSTATUS_Ok;
    return &s->head;
}

void ZelWsTransportDestroySocket(ZelTransport *, ZelTransportSocket *socket)
{
    // Since this waits for connections to finish, it must not run inside a receiver call of a
    // connection of this socket that was destroyed in that call: the connection ends only when the
    // call returns, and the wait would never end.
    Socket *s = SocketOf(socket);
    // A connection destroyed inside its own receiver call is finished when that call returns, on
    // the thread that runs it; its websocket still uses this socket's client until then.
    while (__atomic_load_n(&s->liveConnections, __ATOMIC_ACQUIRE) != 0) sched_yield();
    ZelStringDestruct(&s->subProtocol);
    ZelWebsocketClientDestruct(&s->client);
    ZelTransportSocketDestructBase(&s->head);
    ZelAllocatorDeallocate(s->allocator, s, sizeof(Socket));
}

ZelBool ZelWsTransportSocketStart(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelSocketStatus *status)
{
    // Deliver reads the receiver anew for each event, so the receiver should be in place before a
    // connection is created; events that find none are dropped.
    SocketOf(s)->receiver = receiver;
    if (status != nullptr) *status = ZEL_SOCKETSTATUS_Ok;
    return true;
}

// Open connections are not closed by this. Their later events simply find no receiver.
void ZelWsTransportSocketStop(ZelTransportSocket *s) { SocketOf(s)->receiver = nullptr; }

ZelTransportConnection *ZelWsTransportSocketCreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote,
                                                             void *context, ZelInt *completed, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    ZelInt ignoredCompleted = 0;
    ZelSocketStatus ignoredStatus = ZEL_SOCKETSTATUS_Ok;
    // Null outputs are pointed at locals, so the code below can write them without tests. Both are
    // set to failure first, and an early return needs to change them only when it has a more exact
    // status.
    if (completed == nullptr) completed = &ignoredCompleted;
    if (status == nullptr) status = &ignoredStatus;
    *completed = ZEL_TRANSPORT_COMPLETED_Failed;
    *status = ZEL_SOCKETSTATUS_Miscellaneous;

    const Data *d = ZelWsTransportAddressGetData(remote);
    if (d == nullptr) {
        ZEL_LOG_ERROR(zelWebsocketLogCategory, kFile, "Remote address of a websocket connection carries no URI");
        return nullptr;
    }
    const ZelString *sub = nullptr;
    // A choice made in the address is final: if it was set to none, the socket's sub-protocol is
    // not tried. The socket's value already includes the transport's default.
    if (d->subProtocolSet) {
        if (d->hasSubProtocol) sub = &d->subProtocol;
    } else if (s->hasSubProtocol) {
        sub = &s->subProtocol;
    }
    // The opening request always names a sub-protocol, so without one the connection is refused
    // before anything is allocated.
    if (sub == nullptr) {
        ZEL_LOG_ERROR(zelWebsocketLogCategory, kFile, "No sub-protocol for websocket connection to %s",
                      ZelStringCStr(&d->uri));
        return nullptr;
    }

    auto *c = static_cast<Connection *>(ZelAllocatorAllocate(s->allocator, sizeof(Connection)));
    if (c == nullptr) {
        *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
        return nullptr;
    }
    // Zeroing also sets up the guard's state: not closing, depth 0, no waiters and no destruction
    // pending.
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->plugIn = &s->transport->connectionTable;
    c->socket = s;
    c->allocator = s->allocator;
    c->transport = s->transport;
    c->context = context;
    c->textFlag = d->textFlagSet ? d->textFlag : s->textFlag;
    // The guard exists before the websocket does: its first callback may come from another thread
    // before the construction returns.
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(s->allocator, c, sizeof(Connection));
        return nullptr;
    }
    // The count of 1 admits one thread at a time; nested calls on that thread are let through by
    // callbackDepth and do not take it again.
    if (ZelSemaphoreConstruct(&c->semaphore, 1) == nullptr) {
        ZelMutexDestruct(&c->mutex);
        ZelAllocatorDeallocate(s->allocator, c, sizeof(Connection));
        return nullptr;
    }
    ZelHttpRequest request;
    bool made = false;
    if (ZelHttpRequestConstruct(&request, ZelStringCStr(&d->uri), "GET", s->allocator) != nullptr) {
        // The websocket is built only if the header was added. The connection itself is passed as
        // user data, which is how the three callbacks find their way back through Deliver.
        made = ZelHttpRequestAddHeader(&request, "Sec-WebSocket-Protocol", ZelStringCStr(sub)) != nullptr &&
               ZelWebsocketConnectionConstruct(&c->websocket, &s->client, &request, ZelWsTransportConnectComplete_,
                                               ZelWsTransportDataReceived_, ZelWsTransportClosed_, c) != nullptr;
        ZelHttpRequestDestruct(&request);
    }
    if (!made) {
        ZEL_LOG_ERROR(zelWebsocketLogCategory, kFile, "Could not open websocket connection to %s", ZelStringCStr(&d->uri));
        ZelSemaphoreDestruct(&c->semaphore);
        ZelMutexDestruct(&c->mutex);
        ZelAllocatorDeallocate(s->allocator, c, sizeof(Connection));
        return nullptr;
    }
    // These two counts are lowered again in FinishDestruction; the failure paths above never
    // raised them and so must not lower them.
    __atomic_add_fetch(&s->liveConnections, 1, __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&s->transport->liveConnections, 1, __ATOMIC_ACQ_REL);
    *completed = ZEL_TRANSPORT_COMPLETED_Pending;
    *status = ZEL_SOCKETSTATUS_Ok;
    // Pending means that the handshake's result comes later through the receiver's
    // ConnectComplete.
    return reinterpret_cast<ZelTransportConnection *>(c);
}

void ZelWsTransportSocketDestroyConnection(ZelTransportSocket *, ZelTransportConnection *connection)
{
    Connection *c = ConnectionOf(connection);
    ZelMutexLock(&c->mutex);
    // Set under the mutex, so that a thread entering later sees it at once and one already waiting
    // sees it when it wakes.
    c->closing = 1;
    // The thread is compared only while a call is running, as the stored id is stale otherwise.
    // Waiting for the semaphore here would block forever, because this very thread holds it.
    if (c->callbackDepth > 0 && c->callbackThreadValid && ZelThreadIdIsCurrent(&c->callbackThread)) {
        // The receiver destroys the connection from inside its own call: nothing more reaches it,
        // and the record goes when that call returns.
        c->destroyPending = 1;
        ZelMutexUnlock(&c->mutex);
        // Only the close happens now. The handle, the guard and the record stay until the
        // outermost ZelWsTransportConnectionLeaveCallback, which still needs them.
        ZelWebsocketConnectionClose(&c->websocket, kNormalClosure, nullptr);
        return;
    }
    // A receiver call running on another thread finishes first.
    ++c->waiters;
    // The mutex must be free during the wait, since the running call locks it in order to leave.
    ZelMutexUnlock(&c->mutex);
    ZelSemaphoreAcquire_(&c->semaphore);
    ZelMutexLock(&c->mutex);
    // This thread takes itself off the count before draining; otherwise DrainWaiters would wait
    // for it without end.
    --c->waiters;
    DrainWaiters(c);
    ZelMutexUnlock(&c->mutex);
    ZelSemaphoreRelease_(&c->semaphore);
    // No receiver call of this connection runs any more, so the websocket can be awaited before
    // the record is freed.
    FinishDestruction(c, true);
}

ZelBool ZelWsTransportSocketGetLocalAddress(ZelTransportSocket *, ZelTransportAddress *)
{
    ZEL_LOG_ERROR(0, kFile, "ZelWsTransportSocketGetLocalAddress");
    return false;
}

// ---- Connections ----

ZelBool ZelWsTransportConnectionSend(ZelTransportConnection *connection, const void *bytes, ZelUint length)
{
    Connection *c = ConnectionOf(connection);
    // The last argument marks the frame as final, so the whole buffer goes out as one complete
    // message.
    return ZelWebsocketConnectionSend(&c->websocket, bytes, length, c->textFlag != 0, true);
}

ZelBool ZelWsTransportConnectionSendMsg(ZelTransportConnection *connection, const struct iovec *pieces, ZelUint count)
{
    Connection *c = ConnectionOf(connection);
    // A message needs at least one frame: an empty list sends one empty final fragment.
    if (count == 0) return ZelWebsocketConnectionSend(&c->websocket, "", 0, c->textFlag != 0, true);
    // The pieces become fragments of one message, and only the last is marked final: with a count
    // of 3 the flag is false, false, true. A failing piece ends the loop, with the earlier ones
    // already handed to the websocket.
    for (ZelUint i = 0; i < count; ++i) {
        if (!ZelWebsocketConnectionSend(&c->websocket, pieces[i].iov_base, pieces[i].iov_len, c->textFlag != 0,
                                        i + 1 == count))
            return false;
    }
    return true;
}

ZelBool ZelWsTransportConnectionGetLocalAddress(ZelTransportConnection *, ZelTransportAddress *)
{
    ZEL_LOG_ERROR(0, kFile, "ZelWsTransportConnectionGetLocalAddress");
    return false;
}

ZelBool ZelWsTransportConnectionGetRemoteAddress(ZelTransportConnection *, ZelTransportAddress *)
{
    ZEL_LOG_ERROR(0, kFile, "ZelWsTransportConnectionGetRemoteAddress");
    return false;
}

ZelSizeT ZelWsTransportConnectionGetRemoteAddressStr(ZelTransportConnection *, char *buffer, ZelSizeT size)
{
    ZEL_LOG_ERROR(0, kFile, "ZelWsTransportConnectionGetRemoteAddressStr");
    // The buffer is still terminated, so a caller that prints it without looking at the returned 0
    // reads an empty string.
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
    return 0;
}

// ---- Callback guard ----

ZelBool ZelWsTransportConnectionEnterCallback(ZelWsTransportConnection *c)
{
    // A true result obliges the caller to leave once; after false it must not, because neither
    // depth nor semaphore is held for it.
    ZelMutexLock(&c->mutex);
    if (c->closing) {
        ZelMutexUnlock(&c->mutex);
        return false;
    }
    if (c->callbackDepth > 0) {
        ZEL_ASSERT_TEXT(c->callbackThreadValid, "connection->callbackThreadValid", "ZelWsTransportConnectionEnterCallback",
                        kFile);
        // A receiver may cause a further event on its own thread, for example depth 1 becoming 2.
        // Taking the semaphore again would block that thread on itself.
        if (ZelThreadIdIsCurrent(&c->callbackThread)) {
            ++c->callbackDepth;
            ZelMutexUnlock(&c->mutex);
            return true;
        }
    }
    // A call from another thread waits until the running one has left.
    ++c->waiters;
    // Being counted before the mutex is released is what lets a destroying thread know that it
    // must wait for this one.
    ZelMutexUnlock(&c->mutex);
    ZelSemaphoreAcquire_(&c->semaphore);
    ZelMutexLock(&c->mutex);
    --c->waiters;
    // The flag is tested again because the connection may have been destroyed while this thread
    // waited.
    if (c->closing) {
        // The semaphore is passed on for the destroying thread or the next waiter. The mutex is
        // still held, so DrainWaiters, which locks it after taking the semaphore, cannot return
        // before this thread lets go.
        ZelSemaphoreRelease_(&c->semaphore);
        ZelMutexUnlock(&c->mutex);
        return false;
    }
    // The semaphore stays taken from here until the outermost leave; the depth and the thread id
    // let nested calls recognise that.
    c->callbackDepth = 1;
    c->callbackThread = ZelThreadIdGetCurrent();
    c->callbackThreadValid = 1;
    ZelMutexUnlock(&c->mutex);
    return true;
}

// Returns whether the connection is still open. After the outermost leave the record may be freed
// by another thread, or already be gone, so false forbids further use.
ZelBool ZelWsTransportConnectionLeaveCallback(ZelWsTransportConnection *c)
{
    ZelMutexLock(&c->mutex);
    // Leaving an inner call, say from depth 2 to 1, keeps the semaphore and the thread id. A
    // pending destruction also waits for the outer call, which still uses the record.
    if (--c->callbackDepth > 0) {
        const bool open = !c->closing;
        ZelMutexUnlock(&c->mutex);
        return open;
    }
    c->callbackThreadValid = 0;
    if (!c->destroyPending) {
        // The flag is read before unlocking, since the record must not be read once the semaphore
        // is released and a destroying thread can go on.
        const bool open = !c->closing;
        ZelMutexUnlock(&c->mutex);
        ZelSemaphoreRelease_(&c->semaphore);
        return open;
    }
    // Destroyed from inside the call that is ending: finish it now, once no other thread waits.
    DrainWaiters(c);
    ZelMutexUnlock(&c->mutex);
    ZelSemaphoreRelease_(&c->semaphore);
    // The websocket is not awaited: it is held by the callback that is now returning, so the wait
    // would never end.
    FinishDestruction(c, false);
    return false;
}

// ---- Websocket callbacks ----

void ZelWsTransportConnectComplete_(ZelWebsocketConnection *, ZelBool success, const ZelHttpResponse *response,
                                    void *userData)
{
    // A success reports Ok. A refused handshake passes on its HTTP status, so a 403 reaches the
    // receiver as the value 403, and a failure without a response gives kNoResponseStatus.
    Deliver(userData, [&](ZelTransportReceiver *r, Connection *c) {
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        if (!success)
            status = response != nullptr ? static_cast<ZelSocketStatus>(ZelHttpResponseGetStatusCode(response))
                                         : kNoResponseStatus;
        (*r)->ConnectComplete(r, reinterpret_cast<ZelTransportConnection *>(c), c->context, success, status);
    });
}

void ZelWsTransportDataReceived_(ZelWebsocketConnection *, const ZelDataBuffer *data, ZelBool, ZelBool complete,
                                 void *userData)
{
    // The bytes are handed on as pointer and length, with no copy made here. The complete flag
    // goes along so that the receiver can tell when a message is whole; the unnamed flag is not
    // passed on.
    Deliver(userData, [&](ZelTransportReceiver *r, Connection *c) {
        (*r)->ProcessData(r, reinterpret_cast<ZelTransportConnection *>(c), c->context, data->data, data->length,
                          complete, nullptr);
    });
}

void ZelWsTransportClosed_(ZelWebsocketConnection *, ZelUint16, const char *, void *userData)
{
    // The receiver gets Ok for any close, whatever the websocket reported. A close that follows
    // the connection's own destruction is not delivered, as the guard refuses entry by then.
    Deliver(userData, [](ZelTransportReceiver *r, Connection *c) {
        (*r)->ConnectionClosed(r, reinterpret_cast<ZelTransportConnection *>(c), c->context, ZEL_SOCKETSTATUS_Ok);
    });
}

} // extern "C"
