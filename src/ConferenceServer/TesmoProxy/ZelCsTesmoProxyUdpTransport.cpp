// The TesmoProxy UDP transport: its tables, addresses, sockets with their creation on the proxy,
// pings and connection replacement, datagram connections and the receiver of the inner transport.
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyUdpTransport.h"

#include <strings.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyShared.h"
#include "Os/ZelLog.h"

namespace {

// Carries UDP datagrams through a proxy that is reached over a stream connection, plain or TLS.
// CreateSocket connects the inner transport, asks the proxy for a UDP socket and blocks until an
// answer, a failure or a timeout. After that, inner bytes pass through the packet framer to
// FramerRecv, which hands datagrams to the user's receiver, while outgoing datagrams are wrapped
// in messages by the connection table. A one-shot timer pings the proxy and swaps in a new stream
// when the current one is lost or slow. Each socket's state is guarded by its mutex and moves from
// Connecting through Creating to Created, or to Bad, which is final.
constexpr const char *kFile = "ConferenceServer/TesmoProxy/ZelCsTesmoProxyUdpTransport";
constexpr char kAnyAddress[] = "0.0.0.0:0";

#define CAT ZelCsTesmoProxyGetLogCategory()
#define P(x) static_cast<const void *>(x)
// Fills both halves of the "%p (base %p)" pairs in the log formats with the same pointer, so one
// PP counts as two arguments.
#define PP(x) static_cast<const void *>(x), static_cast<const void *>(x)

using Transport = ZelCsTesmoProxyUdpTransport;
using Socket = ZelCsTesmoProxyUdpSocket;
using Connection = ZelCsTesmoProxyUdpConnection;
using AddressData = ZelCsTesmoProxyUdpAddressData;
using Pair = ZelCsTesmoProxyUdpPair;

Transport *TransportOf(ZelTransport *t) { return reinterpret_cast<Transport *>(t); }
ZelTransport *HandleOf(Transport *t) { return reinterpret_cast<ZelTransport *>(t); }
// CreateSocket hands out &s->head and this casts it straight back, so head has to stay the first
// member of the socket structure.
Socket *SocketOf(ZelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
Connection *ConnectionOf(ZelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }
ZelTransportConnection *HandleOf(Connection *c) { return reinterpret_cast<ZelTransportConnection *>(c); }
// The inner transport gets the address of the embedded receiver member; SocketOfReceiver undoes
// this by subtracting the member's offset.
ZelTransportReceiver *ReceiverOf(Socket *s) { return reinterpret_cast<ZelTransportReceiver *>(&s->receiver); }

// The mutex is recursive, because the inner transport may call a receiver function on the same
// thread while CreateConnection is still running under the lock. Unlock drops one level only, so
// code that unlocks around a callback or a destruction must hold the mutex exactly once.
void Lock(Socket *s) { ZelMutexLock(&s->mutex); }
void Unlock(Socket *s) { ZelMutexUnlock(&s->mutex); }

// Gives null for a null address, for an address without a plug-in slot and for an empty slot, so
// callers need one check only.
AddressData *DataOf(const ZelTransportAddress *a)
{
    void *const *d = a != nullptr ? ZelTransportAddressGetPlugInData(a) : nullptr;
    return d != nullptr ? static_cast<AddressData *>(*d) : nullptr;
}

// Both tests are needed: the transport must match before the plug-in data may be read as this
// transport's AddressData.
bool OwnAddress(Transport *t, const ZelTransportAddress *a) { return a != nullptr && a->transport == HandleOf(t) && DataOf(a) != nullptr; }

// ---- Addresses ----

ZelTransportAddress *AddressCreate(const char *text, ZelTransportAddress *address, ZelSizeT length, ZelAllocator *allocator)
{
    // Attaches a private copy of the text to an address that is already constructed. The length
    // counts only when text is given; a null text stands for the default address. On failure the
    // address keeps the data it had, since nothing is attached before the copy exists.
    auto *d = static_cast<AddressData *>(ZelAllocatorAllocate(allocator, sizeof(AddressData)));
    if (d == nullptr) return nullptr;
    // Remembered in the data itself, because DestructAddressPlugInData frees with this allocator
    // and not with that of the transport it is called on.
    d->allocator = allocator;
    if (text == nullptr) {
        text = kAnyAddress;
        length = sizeof kAnyAddress - 1;
    }
    // The range check comes before the cast to ZelUint, which would otherwise cut a longer length
    // down to a wrong but plausible one.
    if (length > 0xFFFFFFFFu || ZelStringConstructCStrLen(&d->addressText, text, static_cast<ZelUint>(length), allocator) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportAddressCreate: Could not construct the address string.");
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    // An address that already carries data gives it up through its own transport's table before
    // the slot is overwritten; otherwise the earlier text would leak.
    void *const *old = ZelTransportAddressGetPlugInData(address);
    if (old != nullptr && address->transport->plugIn->DestructAddressPlugInData != nullptr)
        address->transport->plugIn->DestructAddressPlugInData(address->transport, address, *old);
    ZelTransportAddressSetPlugInData(address, d);
    ZelSocketAddress ip;
    // Only text that parses as an IP address and port also fills the numeric address. A host name
    // stays as text, and that is no error: the text is what goes to the proxy.
    if (ZelSocketAddressConstructFromStringLen(&ip, text, length) != nullptr) ZelTransportAddressSetAddress(address, &ip);
    return address;
}

ZelTransportAddress *ConstructAddress(ZelTransport *tr, ZelTransportAddress *address)
{
    return AddressCreate(nullptr, address, 0, TransportOf(tr)->allocator);
}

ZelTransportAddress *ConstructAddressFromIpAddress(ZelTransport *tr, ZelTransportAddress *address, const ZelSocketAddress *ip)
{
    char text[48];
    const ZelSizeT n = ZelSocketAddressAsStr(ip, text, sizeof text);
    // A length that reaches the buffer size means the text did not fit. It is refused, because a
    // cut address would still look like a valid one.
    if (n == 0 || n >= sizeof text) return nullptr;
    return AddressCreate(text, address, n, TransportOf(tr)->allocator);
}

ZelTransportAddress *ConstructAddressFromString(ZelTransport *tr, ZelTransportAddress *address, const char *text, ZelSizeT length)
{
    if (text == nullptr) return nullptr;
    return AddressCreate(text, address, length, TransportOf(tr)->allocator);
}

ZelBool CopyAddressPlugInData(ZelTransport *, ZelTransportAddress *destination, const ZelTransportAddress *, void *sourceData)
{
    // The copy is built from the source's text with the source's allocator, so the two addresses
    // share no memory and can be destructed in either order.
    auto *s = static_cast<AddressData *>(sourceData);
    return AddressCreate(ZelStringCStr(&s->addressText), destination, s->addressText.size, s->allocator) != nullptr;
}

void DestructAddressPlugInData(ZelTransport *, ZelTransportAddress *, void *data)
{
    // Null is accepted, so an address that never got its data can still be destructed.
    if (data == nullptr) return;
    auto *d = static_cast<AddressData *>(data);
    ZelStringDestruct(&d->addressText);
    ZelAllocatorDeallocate(d->allocator, d, sizeof *d);
}

void CopyText(const ZelString *s, char *text, ZelSizeT size)
{
    if (size == 0) return;
    const ZelSizeT n = s->size < size - 1 ? s->size : size - 1;
    std::memcpy(text, ZelStringCStr(s), n);
    text[n] = '\0';
}

void GetAddressString(ZelTransport *, const ZelTransportAddress *address, char *text, ZelSizeT size)
{
    if (size == 0) return;
    // The text is emptied first, so an address without data gives an empty string instead of
    // whatever the buffer held.
    text[0] = '\0';
    if (const AddressData *d = DataOf(address)) CopyText(&d->addressText, text, size);
}

// The pointer leads into the transport's own string and is good only as long as the transport
// lives.
const char *GetType(ZelTransport *t) { return ZelStringCStr(&TransportOf(t)->addressType); }
const char *GetName(ZelTransport *t) { return ZelStringCStr(&TransportOf(t)->plugInName); }

// The host part of an address text: up to the colon after a bracketed IPv6 address, else up to
// the first colon.
ZelSizeT HostLength(const char *text, ZelSizeT length) { return ZelCsTlsAddressHostLength(text, length); }

// ---- Pairs ----

void DestroyPair(Socket *s, Pair pair)
{
    // The connection goes before the socket that it was created on. An empty pair does nothing,
    // which lets callers pass on the result of TakeOut or SwitchToReplacement unchecked. Call this
    // with the mutex released, since the inner transport's callbacks take that same mutex.
    if (pair.connection != nullptr) pair.socket->plugIn->DestroyConnection(pair.socket, pair.connection);
    if (pair.socket != nullptr) s->innerTransport->plugIn->DestroySocket(s->innerTransport, pair.socket);
}

Pair TakeOut(Pair *pair)
{
    // Emptying the slot while the mutex is held makes the caller the sole owner. A callback that
    // arrives after the unlock no longer finds the connection and cannot destroy it a second time.
    const Pair taken = *pair;
    *pair = Pair{nullptr, nullptr};
    return taken;
}

// ---- Sending (under the socket's mutex) ----

bool Send(Socket *s, ZelDataBuffer *message)
{
    // The message belongs to this function from here on: callers do not destruct it after Send,
    // whatever the result, so this early exit has to do it. The framer is invalid only after
    // SwitchToReplacement could not rebuild it.
    if (!s->framerValid) {
        ZelDataBufferDestruct(message);
        return false;
    }
    return zelcsproxy::SendMessage(&s->framer, s->current.connection, message);
}

ZelUint16 OwnPort(const Socket *s)
{
    const AddressData *d = DataOf(&s->ownAddress);
    return d != nullptr ? TesmoProxyUdpTransportGetPortNum(ZelStringCStr(&d->addressText), d->addressText.size) : 0;
}

// Called exactly when the state has just become Creating: from InitiateAndWait if the connect
// completed at once, else from ReceiverConnectComplete. The answer comes back through FramerRecv.
bool SendCreateUdp(Socket *s)
{
    ZelDataBuffer message;
    if (TesmoProxyCreateUdpConstruct(&message, OwnPort(s)) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSendCreateUdpRequest: Can not construct Create Udp command.");
        return false;
    }
    return Send(s, &message);
}

// ---- Inner addresses ----

ZelUint32 MakeInnerAddress(Socket *s, ZelTransportAddress *inner)
{
    // Returns 0 or a status code. On failure the address is already destructed, so callers
    // destruct it only after a 0.
    Transport *t = s->transport;
    if (ZelTransportAddressConstruct(inner, t->innerTransport) == nullptr) return ZEL_CSTESMOPROXYUDP_STATUS_AddressFailed;
    if (!zelcsproxy::SetInnerTls(t, inner)) {
        ZelTransportAddressDestruct(inner);
        return ZEL_CSTESMOPROXYUDP_STATUS_TlsSettingsFailed;
    }
    return 0;
}

// ---- Switching to the replacement (mutex held); the pair handed back is destroyed unlocked ----

Pair SwitchToReplacement(Socket *s)
{
    // The framer is working through a chunk further up the stack and must not be destructed under
    // it. The switch is noted and ReceiverProcessData carries it out when the framer returns; the
    // empty pair tells the caller that there is nothing to destroy yet.
    if (s->inFramer) {
        s->switchPending = true;
        return Pair{nullptr, nullptr};
    }
    // The new stream starts at a message boundary, while the framer may hold half a message of the
    // previous stream. Joining the two would garble the first message, so the framer is built
    // anew.
    if (s->framerValid) ZelPacketStreamFramerDestruct(&s->framer);
    s->framerValid = ZelPacketStreamFramerConstruct(&s->framer, true, s->transport->allocator) != nullptr;
    if (!s->framerValid) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketSwitchToReplacement: PacketStreamFramerConstruct failed.");
        s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
        // Without a framer nothing can be sent or read, so the socket is given up and the unused
        // replacement is handed back for destruction.
        return TakeOut(&s->replacement);
    }
    // Both pairs are remembered because the request has to go out over the new connection: Send
    // uses s->current, so the slots are moved first and put back if sending fails.
    const Pair previousOld = s->old, previousCurrent = s->current;
    s->old = s->current;
    s->current = TakeOut(&s->replacement);
    bool sent = false;
    if (s->createdAddressPresent) {
        ZelDataBuffer message;
        const ZelUint16 port = TesmoProxyUdpTransportGetPortNum(ZelStringCStr(&s->createdAddress), s->createdAddress.size);
        if (TesmoProxyReplaceUdpConstruct(&message, port) == nullptr)
            ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSendReplaceUdpRequest: Can not construct Replace Udp command.");
        else
            sent = Send(s, &message);
    }
    if (sent) {
        // The round trips measured on the old stream say nothing about the new one. With None, the
        // next timer run goes back to the first reference value and pings again.
        s->pingState = ZEL_CSTESMOPROXYUDP_PING_None;
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) switching to new TCP connection.", PP(s));
        // s->old now holds the stream just left, kept until the proxy confirms the move. Whatever
        // was in that slot before has no owner any more and goes to the caller.
        return previousOld;
    }
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) SendReplaceUdpRequest failed, will have to retry the TCP connection.",
                 PP(s));
    // Undoes the move, so the earlier connection serves on and the failed one is destroyed by the
    // caller. The ping state is left alone, so a pending need for replacement makes the next timer
    // run try again.
    const Pair failed = s->current;
    s->current = previousCurrent;
    s->old = previousOld;
    return failed;
}

// ---- Pings ----

ZelBool PingTimer(ZelTimer *timer, void *data);

// The timer runs once and PingTimer starts a new one each time. Both callers ignore the result: if
// this fails, the socket works on, but no later ping or replacement will be started for it.
bool StartPingTimer(Socket *s)
{
    Transport *t = s->transport;
    s->pingTimer = ZelCsTimerCreate(&PingTimer, s, t->timerManager, t->allocator);
    if (s->pingTimer == nullptr) {
        ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyUdpTransportSocketStartPingTimer: Tesmo Proxy UDP socket %p (base %p) pingTimer creation failed.", PP(s));
        return false;
    }
    if (!ZelTimerStart(&s->pingTimer->timer, ZEL_CSTESMOPROXYUDP_PING_INTERVAL)) {
        ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyUdpTransportSocketStartPingTimer: Tesmo Proxy UDP socket %p (base %p) pingTimer start failed.", PP(s));
        ZelCsTimerDestroy(s->pingTimer);
        // SocketStop stops and destroys whatever this field holds, so it must not keep pointing to
        // a destroyed timer.
        s->pingTimer = nullptr;
        return false;
    }
    return true;
}

void PingRequest(Socket *s)
{
    ++s->pingSequence;
    // Set before the message is built or sent. A ping that could not go out therefore counts as
    // unanswered, and the next timer run asks for a replacement.
    s->pingState = ZEL_CSTESMOPROXYUDP_PING_Outstanding;
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) sending ping request %u.", PP(s), static_cast<unsigned>(s->pingSequence));
    // Taken before sending, so the measured round trip includes the time spent building and
    // sending the message.
    s->pingSent = ZelTimeGetCurrentMonotonicTime();
    ZelDataBuffer message;
    if (TesmoProxyPingConstruct(&message, s->pingSequence, true) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSendPingRequest: Can not construct Ping command.");
        return;
    }
    (void)Send(s, &message);
}

// Starts a replacement connection; false when it could not be started.
bool InitiateReplacement(Socket *s)
{
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) initiating replacement TCP connection.", PP(s));
    Transport *t = s->transport;
    ZelTransportAddress local;
    // The mutex is held throughout, as the caller took it. Each early return leaves the
    // replacement slot empty, so that a later timer run can start afresh.
    if (MakeInnerAddress(s, &local) != 0) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketInitiateReplacement: Could not construct default transport address.");
        return false;
    }
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *is = t->innerTransport->plugIn->CreateSocket(t->innerTransport, &local, &status);
    ZelTransportAddressDestruct(&local);
    if (is == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketInitiateReplacement: Could not create transport socket (statusCode=%d).",
                      static_cast<int>(status));
        return false;
    }
    (void)ZelTransportSocketStart(is, ReceiverOf(s), &status);
    // CheckReplacement measures the allowed connect time from here.
    s->replacementStart = ZelTimeGetCurrentMonotonicTime();
    s->replacement.socket = is;
    ZelInt pending = 0;
    ZelTransportConnection *c = is->plugIn->CreateConnection(is, &t->proxyAddress, s, &pending, &status);
    if (c == nullptr || pending == ZEL_TRANSPORT_COMPLETED_Failed) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketInitiateReplacement: TransportCreateConnection failed (statusCode=%d).",
                      static_cast<int>(status));
        // The slot is cleared before the pieces are destroyed, so neither a callback nor
        // SocketStop can find them and destroy them again.
        s->replacement.socket = nullptr;
        if (c != nullptr) is->plugIn->DestroyConnection(is, c);
        t->innerTransport->plugIn->DestroySocket(t->innerTransport, is);
        return false;
    }
    // A ConnectComplete that ran inside CreateConnection found no connection to match yet.
    if (s->replacement.socket == is) s->replacement.connection = c;
    // The connect finished inside CreateConnection, so the switch is made here. If it finishes
    // later, ReceiverConnectComplete makes it; as that needs the mutex, another thread cannot get
    // there before the connection has been stored.
    if (pending == ZEL_TRANSPORT_COMPLETED_Done && s->replacement.connection == c) {
        const Pair handedBack = SwitchToReplacement(s);
        // The inner transport may still report this completion through ReceiverConnectComplete.
        // The flag lets that report pass; without it, a completion on the current connection
        // outside Connecting would turn the socket bad.
        if (s->current.connection == c) s->innerCompletedAtOnce = true;
        // After a failed switch handedBack is the new connection itself, after a successful one it
        // is the pair that had been waiting in the old slot.
        Unlock(s);
        DestroyPair(s, handedBack);
        Lock(s);
    }
    return true;
}

void CheckReplacement(Socket *s)
{
    // The replacement is connected already and waits for the framer to finish. Aborting it now
    // would throw away a working stream.
    if (s->switchPending) return;
    if (s->replacement.socket != nullptr) {
        // Timer runs keep coming while a connect is in progress. Until the wait is over they leave
        // it alone; after that it is dropped and a new attempt starts in the same run.
        if (ZelTimeGetCurrentMonotonicTime() - s->replacementStart < ZEL_CSTESMOPROXYUDP_REPLACEMENT_WAIT) return;
        ZEL_LOG_WARNING(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) replacement TCP connect took too long, aborting.", PP(s));
        const Pair abandoned = TakeOut(&s->replacement);
        Unlock(s);
        DestroyPair(s, abandoned);
        Lock(s);
        // The mutex was released for the destruction, so SocketStop may have run meanwhile. A
        // connection started now would come after its clean-up and be left behind.
        if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Bad) return;
    }
    if (!InitiateReplacement(s))
        ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyUdpTransportSocketCheckReplacement: Tesmo Proxy UDP socket %p (base %p) couldn't initiate replacement TCP connection.",
                        PP(s));
}

ZelBool PingTimer(ZelTimer *, void *data)
{
    auto *s = static_cast<Socket *>(data);
    Lock(s);
    // No new timer is started here, which ends the chain of timers once the socket is bad.
    if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Bad) {
        Unlock(s);
        return true;
    }
    bool replace = false;
    // The ping state is still Outstanding only if a whole interval passed without an accepted
    // answer. A missing connection is how ReceiverConnectionClosed reports a lost stream.
    if (s->current.connection == nullptr || s->pingState == ZEL_CSTESMOPROXYUDP_PING_Outstanding) {
        ZEL_LOG_WARNING(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) will initiate a TCP replacement (TCP conn = %p).", PP(s),
                        P(s->current.connection));
        s->pingState = ZEL_CSTESMOPROXYUDP_PING_ReplacementNeeded;
        replace = true;
    } else if (s->pingState == ZEL_CSTESMOPROXYUDP_PING_ReplacementNeeded) {
        // Stays so on every run until SwitchToReplacement succeeds and sets the state back to
        // None; no pings are sent in the meantime.
        replace = true;
    } else if (s->pingState == ZEL_CSTESMOPROXYUDP_PING_None) {
        // First ping on this stream, after creation or after a switch: there is no measured round
        // trip to compare with yet.
        s->referenceRoundTrip = ZEL_CSTESMOPROXYUDP_PING_FIRST_REFERENCE;
    }
    if (replace) CheckReplacement(s);
    else PingRequest(s);
    // Checked again because CheckReplacement can release the mutex or turn the socket bad itself.
    // SocketStop relies on no timer being renewed once it has set Bad.
    if (s->state != ZEL_CSTESMOPROXYUDP_STATE_Bad) {
        // The timer that fired goes (the timer service allows it from its own callback) and a
        // new one-second one takes its place.
        ZelCsTimer *fired = s->pingTimer;
        s->pingTimer = nullptr;
        ZelCsTimerDestroy(fired);
        StartPingTimer(s);
    }
    Unlock(s);
    return true;
}

void PingResponse(Socket *s, ZelUint32 sequence)
{
    // The number must match the latest ping. For example, if ping 4 was answered late and ping 5
    // is already under way, the answer to 4 must not be timed against the sending of 5.
    if (s->pingState != ZEL_CSTESMOPROXYUDP_PING_Outstanding || sequence != s->pingSequence) {
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) old ping response received.", PP(s));
        return;
    }
    const ZelTime roundTrip = ZelTimeGetCurrentMonotonicTime() - s->pingSent;
    // For the log only: times are in nanoseconds here, so 1,500,000 is printed as 1 ms. The
    // comparison below uses the full value.
    const long long ms = static_cast<long long>(roundTrip / 1000000);
    // Two limits apply: a fixed ceiling, and a margin over the last accepted round trip. The
    // second catches a sudden jump that would still be below the ceiling.
    if (roundTrip <= ZEL_CSTESMOPROXYUDP_PING_LIMIT && roundTrip < s->referenceRoundTrip + ZEL_CSTESMOPROXYUDP_PING_MARGIN) {
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) ping response OK (%lld ms).", PP(s), ms);
        s->pingState = ZEL_CSTESMOPROXYUDP_PING_InTime;
        // The reference follows each accepted answer, so a path that slows down gradually is
        // tolerated up to the ceiling. A rejected answer leaves the reference unchanged.
        s->referenceRoundTrip = roundTrip;
    } else {
        ZEL_LOG_WARNING(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) ping response took too long (%lld ms), will initiate a TCP replacement.",
                        PP(s), ms);
        // Only noted here. The next timer run starts the replacement, and the present connection
        // stays in use until then.
        s->pingState = ZEL_CSTESMOPROXYUDP_PING_ReplacementNeeded;
    }
}

// ---- Per-message handling (mutex held) ----

void FramerRecv(ZelStreamFramer *, const ZelUint8 *message, ZelUint length, ZelBool, const struct ZelSocketPacketInfo *, void *data)
{
    auto *s = static_cast<Socket *>(data);
    if (length == 0) {
        ZEL_LOG_WARNING(CAT, kFile, "FramerRecv on UDP socket %p (base %p) provided zero length message.", PP(s));
        return;
    }
    ZEL_LOG_INFO(CAT, kFile, "FramerRecv on UDP socket %p (base %p) complete message received (len=%lu).", PP(s), static_cast<unsigned long>(length));
    const ZelUint32 type = TesmoProxyGetMessageType(message, length);
    // The first message after the create request settles the creation, whatever its type. Each
    // branch leaves Creating, so the semaphore below is released once for it.
    if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Creating) {
        if (type == ZEL_TESMOPROXYMSG_CreateUdpSuccess) {
            if (TesmoProxyGetUdpCreateSuccess(message, length, &s->createdAddress)) {
                s->state = ZEL_CSTESMOPROXYUDP_STATE_Created;
                // Guards each use of createdAddress: SocketGetLocalAddress and SwitchToReplacement
                // read it only when this is set.
                s->createdAddressPresent = true;
                ZEL_LOG_INFO(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: Tesmo Proxy UDP socket %p (base %p) created through proxy server", PP(s));
                StartPingTimer(s);
            } else {
                // createStatus stays 0 here, and InitiateAndWait turns that into the general
                // CreateFailed.
                s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
                ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: TesmoProxyGetUdpCreateSuccess failed.");
            }
        } else if (type == ZEL_TESMOPROXYMSG_CreateUdpFailure) {
            s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
            s->createStatus = ZEL_CSTESMOPROXYUDP_STATUS_CreateRefused;
            ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP socket %p (base %p) failed through proxy server", PP(s));
        } else {
            s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
            s->createStatus = ZEL_CSTESMOPROXYUDP_STATUS_UnexpectedAnswer;
            ZEL_LOG_WARNING(CAT, kFile,
                            "TesmoProxyUdpTransportFramerRecv: Unexpected message (type %u) received from Tesmo Proxy while waiting for Create UDP result.",
                            static_cast<unsigned>(type));
        }
        // Wakes InitiateAndWait. The mutex is still held, so the creating thread sees the new
        // state only after ReceiverProcessData has finished with the socket and let go.
        ZelSemaphoreRelease_(&s->wait);
        return;
    }
    // One chunk can hold several messages. If the user stops the socket while handling one
    // datagram, the ones behind it end here.
    if (s->state != ZEL_CSTESMOPROXYUDP_STATE_Created) return;
    switch (type) {
    case ZEL_TESMOPROXYMSG_UdpData: {
        ZelUint datagramLength = 0;
        ZelString source;
        const ZelUint8 *datagram = TesmoProxyGetUdpData(message, length, &datagramLength, &source);
        if (datagram == nullptr) {
            ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: Empty or bad UdpData Message received from TesmoProxy for socket %p (base %p)",
                            PP(s));
            break;
        }
        ZelTransportAddress from;
        ZelTransport *tr = HandleOf(s->transport);
        // The sender's address arrives as text and is built with this transport, so the user can
        // pass it to SocketCreateConnection to answer.
        if (ZelTransportAddressConstructFromString(&from, tr, ZelStringCStr(&source), source.size) == nullptr) {
            ZEL_LOG_WARNING(CAT, kFile,
                            "TesmoProxyUdpTransportFramerRecv: TransportAddressConstructFromString failed on message from TesmoProxy socket %p (base %p), ignoring message",
                            PP(s));
            ZelStringDestruct(&source);
            break;
        }
        // Read before the unlock. The user's code runs without the mutex, so it may send, stop or
        // destroy the socket from inside the call; inFramer stays set, which postpones a switch or
        // a free until the framer has returned.
        ZelTransportReceiver *user = s->userReceiver;
        Unlock(s);
        if (user != nullptr) (*user)->ProcessPacket(user, &s->head, datagram, datagramLength, tr, &from, nullptr);
        Lock(s);
        // The address and the source text are ours and are destructed after the call; the receiver
        // has to copy what it wants to keep.
        ZelTransportAddressDestruct(&from);
        ZelStringDestruct(&source);
        break;
    }
    case ZEL_TESMOPROXYMSG_ReplaceUdpSuccess: {
        ZEL_LOG_INFO(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) succeeded.", PP(s));
        // The previous stream is kept until this confirmation and closed only now. The slot may be
        // empty already, if that stream closed first and ReceiverConnectionClosed took it.
        if (s->old.socket != nullptr) {
            const Pair old = TakeOut(&s->old);
            Unlock(s);
            DestroyPair(s, old);
            Lock(s);
        }
        break;
    }
    case ZEL_TESMOPROXYMSG_ReplaceUdpFailure:
        ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) failed, marking UDP socket as bad.", PP(s));
        // The proxy refused to tie the UDP socket to the new stream, so datagrams have no way
        // through any more and the socket cannot go on.
        s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
        break;
    case ZEL_TESMOPROXYMSG_StartUdpSuccess:
        ZEL_LOG_INFO(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) succeeded.", PP(s));
        break;
    case ZEL_TESMOPROXYMSG_StartUdpFailure:
        // Only logged: the state stays Created, so sending still works although nothing will come
        // in.
        ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) failed, no data will be received.", PP(s));
        break;
    case ZEL_TESMOPROXYMSG_PingResponse: {
        ZelUint32 sequence = 0;
        if (!TesmoProxyGetPingResponse(message, length, &sequence)) {
            ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: Bad ping response on UDP socket %p (base %p), ignoring.", PP(s));
            break;
        }
        ZEL_LOG_INFO(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: Ping response %u on UDP socket %p (base %p) received.",
                     static_cast<unsigned>(sequence), PP(s));
        PingResponse(s, sequence);
        break;
    }
    case ZEL_TESMOPROXYMSG_UdpDataSendFailure:
        ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyUdpTransportFramerRecv: UDP data send on socket %p (base %p) failed.", PP(s));
        break;
    default:
        ZEL_LOG_WARNING(CAT, kFile,
                        "TesmoProxyUdpTransportFramerRecv: Unexpected Message Type (%u) received from TesmoProxy, marking UDP socket %p (base %p) as bad.",
                        static_cast<unsigned>(type), PP(s));
        // A type that is not expected on an established socket means the two sides disagree about
        // the stream, so reading does not continue.
        s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
        break;
    }
}

// ---- Receiver of the inner transport ----

Socket *SocketOfReceiver(ZelTransportReceiver *r)
{
    // Works only for the receiver embedded in a Socket, which is the one ReceiverOf hands to the
    // inner transport.
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(r) - offsetof(Socket, receiver));
}

// The inner sockets are used for outgoing connections alone, so there is no user data to give to
// an incoming one.
void *ReceiverNewConnection(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *) { return nullptr; }

void ReceiverConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *pc, void *, ZelBool success, ZelSocketStatus status)
{
    // Sorts the report by connection: the replacement, the current one, or neither. The last case
    // also covers a report made inside CreateConnection, before the connection was stored; the
    // caller then acts on the pending value instead.
    Socket *s = SocketOfReceiver(r);
    Lock(s);
    // The null test matters because an empty slot also holds null, and a null connection would
    // match it.
    if (s->state != ZEL_CSTESMOPROXYUDP_STATE_Bad && pc != nullptr && pc == s->replacement.connection) {
        Pair handedBack{nullptr, nullptr};
        if (success) {
            handedBack = SwitchToReplacement(s);
        } else {
            ZEL_LOG_WARNING(CAT, kFile, "Tesmo Proxy UDP socket %p (base %p) replacement connection attempt to TesmoProxy server failed (statusCode=%d)",
                            PP(s), static_cast<int>(status));
            // A failed attempt costs nothing but the attempt: the current stream stays, and the
            // next timer run can start another one.
            handedBack = TakeOut(&s->replacement);
        }
        Unlock(s);
        DestroyPair(s, handedBack);
        return;
    }
    // The socket is already bad. The pair stays in its slot, where SocketStop picks it up.
    if (pc != nullptr && pc == s->replacement.connection) {
        Unlock(s);
        return;
    }
    if (pc != nullptr && pc == s->current.connection) {
        if (s->state != ZEL_CSTESMOPROXYUDP_STATE_Connecting) {
            // The TCP transport also reports a connect that completed at once: no news then.
            const bool echo = s->innerCompletedAtOnce && success;
            // The flag covers one report only. A second completion, or a failure, on the current
            // connection counts as real.
            s->innerCompletedAtOnce = false;
            if (!echo) {
                // The creating thread is waiting in this state and needs a reason and a wake-up.
                // In other states nobody waits, so the state change alone is enough.
                if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Creating) {
                    s->createStatus = static_cast<ZelUint32>(status);
                    s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
                    Unlock(s);
                    ZelSemaphoreRelease_(&s->wait);
                    return;
                }
                s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
            }
            Unlock(s);
            return;
        }
        ZelUint32 failure = static_cast<ZelUint32>(status);
        if (success) {
            ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP socket %p (base %p) connection complete, sending Create Socket request.", PP(s));
            // Changed before the request goes out, since ReceiverProcessData drops data while the
            // state is Connecting and the answer would be lost.
            s->state = ZEL_CSTESMOPROXYUDP_STATE_Creating;
            if (SendCreateUdp(s)) {
                Unlock(s);
                return;
            }
            ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyReceiverConnectComplete: TesmoProxyUdpTransportSendCreateUdpRequest failed.");
            failure = ZEL_CSTESMOPROXYUDP_STATUS_RequestNotSent;
        } else {
            ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP socket %p (base %p) connection to TesmoProxy server failed (statusCode=%d).", PP(s),
                         static_cast<int>(status));
        }
        s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
        // The reason is stored before the semaphore is released, because InitiateAndWait reads it
        // as soon as it wakes. After the release this function must not touch the socket again.
        s->createStatus = failure;
        Unlock(s);
        ZelSemaphoreRelease_(&s->wait);
        return;
    }
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Socket %p (base %p) connection complete on unassociated connection", PP(s));
    Unlock(s);
}

void ReceiverConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *pc, void *, ZelSocketStatus status)
{
    Socket *s = SocketOfReceiver(r);
    Lock(s);
    Pair closed{nullptr, nullptr};
    bool post = false;
    if (pc != nullptr && pc == s->replacement.connection) {
        // Losing the replacement or the old stream does not change the socket's state; the current
        // stream carries on.
        closed = TakeOut(&s->replacement);
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Socket %p (base %p) lost replacement TCP connection (statusCode=%d).", PP(s), static_cast<int>(status));
    } else if (pc != nullptr && pc == s->old.connection) {
        closed = TakeOut(&s->old);
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Socket %p (base %p) replaced TCP connection closed (statusCode=%d).", PP(s), static_cast<int>(status));
    } else if (pc != nullptr && pc == s->current.connection) {
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Socket %p (base %p) lost TCP connection (statusCode=%d).", PP(s), static_cast<int>(status));
        // For a created socket this alone marks the loss: the state remains Created, and PingTimer
        // sees the empty slot at its next run and starts a replacement.
        closed = TakeOut(&s->current);
        // Before creation has finished there is no UDP socket on the proxy that a new stream could
        // take over, so the attempt fails and its waiter is woken.
        if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Creating || s->state == ZEL_CSTESMOPROXYUDP_STATE_Connecting) {
            s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
            s->createStatus = static_cast<ZelUint32>(status);
            ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Socket %p (base %p) lost TCP connection while creating the socket.", PP(s));
            post = true;
        }
    } else {
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Socket %p (base %p) lost unassociated connection (statusCode=%d).", PP(s), static_cast<int>(status));
    }
    Unlock(s);
    DestroyPair(s, closed);
    // Last: the creating thread may destroy the socket as soon as it wakes.
    if (post) ZelSemaphoreRelease_(&s->wait);
}

void SocketFree(Socket *s);

void ReceiverProcessData(ZelTransportReceiver *r, ZelTransportConnection *pc, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                         const struct ZelSocketPacketInfo *)
{
    Socket *s = SocketOfReceiver(r);
    ZEL_LOG_DEBUG(CAT, kFile, "Tesmo Proxy UDP socket %p (base %p) received data", PP(s));
    Lock(s);
    // Only the current stream is read. Late bytes from the old one are dropped, as the framer was
    // rebuilt for the new stream and would mix the two.
    if (pc == nullptr || pc != s->current.connection || s->state == ZEL_CSTESMOPROXYUDP_STATE_Connecting ||
        s->state == ZEL_CSTESMOPROXYUDP_STATE_Bad) {
        Unlock(s);
        return;
    }
    if (!s->framerValid || s->inFramer) {
        // Dropping bytes would leave a hole in the stream: the socket goes bad instead.
        if (!s->framerValid) ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer destroyed.", PP(s));
        else ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer already in use.", PP(s));
        s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
        Unlock(s);
        return;
    }
    // Marks the time in which the framer must be neither replaced nor freed. The mutex cannot
    // ensure that, since FramerRecv releases it around the user's callback.
    s->inFramer = true;
    // Lets SocketDestroy tell a call made from inside the callback from one made by another
    // thread.
    s->framerThread = ZelThreadIdGetCurrent();
    // Keeps incomplete messages back and calls FramerRecv for complete ones, so a message may be
    // spread over several chunks and one chunk may bring several messages.
    const bool wellFormed =
        ZelPacketStreamFramerDataReceivedForCompleteOnly(&s->framer.baseFramer, &s->framer, bytes, length, true, &FramerRecv, s);
    if (!wellFormed) {
        ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyReceiverProcessData socket %p (base %p) StreamFramer error, data probably invalid or corrupted.", PP(s));
        // A stream that lost its framing cannot be read on: the socket goes bad.
        if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Creating) {
            // The creating thread would otherwise sleep until its timer fires. The mutex is still
            // held, so it sees the Bad state set below when it goes on.
            s->createStatus = ZEL_CSTESMOPROXYUDP_STATUS_UnexpectedAnswer;
            ZelSemaphoreRelease_(&s->wait);
        }
        s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
    }
    s->inFramer = false;
    // Comes before the switch: a socket destroyed in the callback has had its connections taken
    // out by SocketStop already, and only its memory is left to free. Nothing may use s after
    // this.
    if (s->destructionDelayed) {
        Unlock(s);
        SocketFree(s);
        return;
    }
    if (s->switchPending) {
        // Cleared first, as this is also what lets CheckReplacement start new attempts again.
        s->switchPending = false;
        const Pair handedBack = SwitchToReplacement(s);
        Unlock(s);
        DestroyPair(s, handedBack);
        return;
    }
    Unlock(s);
}

void ReceiverProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *,
                           const ZelTransportAddress *, const struct ZelSocketPacketInfo *)
{
}

// ---- Sockets ----

ZelBool WaitTimer(ZelTimer *, void *data)
{
    // Timeout and answer use the same semaphore. The waiter tells them apart by the state, which
    // this leaves as it is, and the mutex is not needed here.
    ZelSemaphoreRelease_(&static_cast<Socket *>(data)->wait);
    return true;
}

Socket *SocketCreate(Transport *t, const ZelTransportAddress *address, ZelUint32 *status)
{
    auto *s = static_cast<Socket *>(ZelAllocatorAllocate(t->allocator, sizeof(Socket)));
    if (s == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyUdpTransportSocketCreate: ZelAllocatorAllocate failed.");
        *status = ZEL_CSTESMOPROXYUDP_STATUS_AllocationFailed;
        return nullptr;
    }
    // The zeroed memory is the starting state: nothing sets Connecting explicitly, so the code
    // relies on that being the zero value. It also leaves the pairs, the flags and the timer
    // pointer empty.
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    // done is the number of the step that failed, and the steps before it are undone. If the
    // semaphore fails, done is 4: mutex, base and address are destructed, the semaphore is not. A
    // new step needs its own number here.
    const auto fail = [&](int done, const char *text, ZelUint32 code) -> Socket * {
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, CAT, kFile, __LINE__, __func__, "%s", text);
        if (done >= 4) ZelMutexDestruct(&s->mutex);
        if (done >= 3) ZelTransportSocketDestructBase(&s->head);
        if (done >= 2) ZelTransportAddressDestruct(&s->ownAddress);
        if (done >= 5) ZelSemaphoreDestruct(&s->wait);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = code;
        return nullptr;
    };
    if (ZelTransportAddressConstructCopy(&s->ownAddress, address) == nullptr)
        return fail(1, "ProxyUdpTransportSocketCreate: TransportAddressConstructCopy failed.", ZEL_CSTESMOPROXYUDP_STATUS_AddressFailed);
    if (ZelTransportSocketConstructBase(&s->head, &t->socketPlugIn) == nullptr)
        return fail(2, "ProxyUdpTransportSocketCreate: SocketConstructBase failed.", ZEL_CSTESMOPROXYUDP_STATUS_SemaphoreFailed);
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr)
        return fail(3, "ProxyUdpTransportSocketCreate: MutexConstruct failed.", ZEL_CSTESMOPROXYUDP_STATUS_ConstructFailed);
    if (ZelSemaphoreConstruct(&s->wait, 0) == nullptr)
        return fail(4, "ProxyUdpTransportSocketCreate: SemaphoreConstruct failed.", ZEL_CSTESMOPROXYUDP_STATUS_ConstructFailed);
    if (ZelPacketStreamFramerConstruct(&s->framer, true, t->allocator) == nullptr)
        return fail(5, "ProxyUdpTransportSocketCreate: PacketStreamFramerConstruct failed.", ZEL_CSTESMOPROXYUDP_STATUS_ConstructFailed);
    // Set only now that the framer exists, since SocketFree and Send go by this flag.
    s->framerValid = true;
    s->transport = t;
    s->innerTransport = t->innerTransport;
    // The inner transport calls back through this table, which lives inside the transport, so the
    // transport has to outlive its sockets.
    s->receiver.plugIn = &t->receiverPlugIn;
    s->receiver.timerManager = t->timerManager;
    s->receiver.allocator = t->allocator;
    // Constructed empty after the last step that can fail, so the clean-up above need not know of
    // it, while SocketFree can always destruct it.
    ZelStringConstructDefault(&s->createdAddress, t->allocator);
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) created", PP(s));
    return s;
}

void SocketStop(ZelTransportSocket *socket);

void SocketFree(Socket *s)
{
    // Frees memory and nothing else: connections and timer must be gone, which SocketStop sees to.
    // The mutex must not be held, as it is destructed here, and the transport is read last for its
    // allocator.
    if (s->framerValid) ZelPacketStreamFramerDestruct(&s->framer);
    ZelStringDestruct(&s->createdAddress);
    ZelSemaphoreDestruct(&s->wait);
    ZelTransportSocketDestructBase(&s->head);
    ZelMutexDestruct(&s->mutex);
    ZelTransportAddressDestruct(&s->ownAddress);
    ZelAllocatorDeallocate(s->transport->allocator, s, sizeof *s);
}

void SocketDestroy(Socket *s)
{
    // Works for a socket that was stopped before, since the second stop finds the slots empty.
    SocketStop(&s->head);
    Lock(s);
    // Called from the user's receiver while the framer is still further up this thread's stack.
    // Freeing now would pull the socket from under it, so ReceiverProcessData does it on the way
    // out.
    if (s->inFramer && ZelThreadIdIsCurrent(&s->framerThread)) {
        s->destructionDelayed = true;
        Unlock(s);
        ZEL_LOG_INFO(CAT, kFile, "Destroy of Tesmo Proxy socket %p (base %p) delayed until end of framer callback", PP(s));
        return;
    }
    Unlock(s);
    SocketFree(s);
}

ZelUint32 InitiateAndWait(Socket *s)
{
    // Returns 0 once the proxy has created the UDP socket, else a status code. It does not free
    // the socket: on failure CreateSocket calls SocketDestroy, which also clears away a connection
    // still in the slot.
    Transport *t = s->transport;
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) initiating connection to TesmoProxy server and creating the socket", PP(s));
    ZelTransportAddress local;
    const ZelUint32 made = MakeInnerAddress(s, &local);
    if (made != 0) {
        if (made == ZEL_CSTESMOPROXYUDP_STATUS_AddressFailed)
            ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketInitiateAndWait: Could not construct default transport address.");
        else
            ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketInitiateAndWait: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.");
        return made;
    }
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *is = t->innerTransport->plugIn->CreateSocket(t->innerTransport, &local, &status);
    ZelTransportAddressDestruct(&local);
    if (is == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketInitiateAndWait: Could not create transport socket (statusCode=%d).", static_cast<int>(status));
        // A failure without a status from the inner transport must not come out as 0, which the
        // caller reads as success.
        return status != 0 ? static_cast<ZelUint32>(status) : ZEL_CSTESMOPROXYUDP_STATUS_CreateFailed;
    }
    (void)ZelTransportSocketStart(is, ReceiverOf(s), &status);
    // Held across CreateConnection until the connection is stored. A completion on another thread
    // therefore waits and then finds it as the current connection.
    Lock(s);
    s->current.socket = is;
    ZelInt pending = 0;
    ZelTransportConnection *c = is->plugIn->CreateConnection(is, &t->proxyAddress, s, &pending, &status);
    if (c == nullptr || pending == ZEL_TRANSPORT_COMPLETED_Failed) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketInitiateAndWait: TransportCreateConnection failed (statusCode=%d).", static_cast<int>(status));
        // The slot is emptied under the mutex, so that the later SocketDestroy does not destroy
        // the same inner socket again.
        s->current.socket = nullptr;
        s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
        Unlock(s);
        if (c != nullptr) is->plugIn->DestroyConnection(is, c);
        t->innerTransport->plugIn->DestroySocket(t->innerTransport, is);
        return status != 0 ? static_cast<ZelUint32>(status) : ZEL_CSTESMOPROXYUDP_STATUS_CreateFailed;
    }
    s->current.connection = c;
    // The connect finished at once, so the create request is sent from here. In the pending case
    // ReceiverConnectComplete sends it.
    if (pending == ZEL_TRANSPORT_COMPLETED_Done && s->state == ZEL_CSTESMOPROXYUDP_STATE_Connecting) {
        s->state = ZEL_CSTESMOPROXYUDP_STATE_Creating;
        s->innerCompletedAtOnce = true;
        if (!SendCreateUdp(s)) {
            ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketInitiateAndWait: TesmoProxyUdpTransportSendCreateUdpRequest failed.");
            s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
            Unlock(s);
            return ZEL_CSTESMOPROXYUDP_STATUS_RequestNotSent;
        }
    }
    // Bounds the wait. Without a running timer a silent proxy would block the caller for good, so
    // in that case there is no wait, and the attempt fails below unless the socket is already
    // created.
    ZelCsTimer *timer = ZelCsTimerCreate(&WaitTimer, s, t->timerManager, t->allocator);
    if (timer == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyUdpTransportSocketInitiateAndWait: Could not create timer, not waiting for CreateSocket to complete.");
    } else if (!ZelTimerStart(&timer->timer, ZEL_CSTESMOPROXYUDP_CREATE_WAIT)) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyUdpTransportSocketInitiateAndWait: Could not start timer, not waiting for CreateSocket to complete.");
        ZelCsTimerDestroy(timer);
    } else {
        // The callbacks that change the state and release the semaphore need the mutex first, so
        // waiting with it held would never end.
        Unlock(s);
        ZelSemaphoreAcquire_(&s->wait);
        ZelTimerStop(&timer->timer);
        Lock(s);
        ZelCsTimerDestroy(timer);
    }
    if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Created) {
        Unlock(s);
        ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) created on TesmoProxy server", PP(s));
        return 0;
    }
    ZEL_LOG_ERROR(CAT, kFile, "ProxyUdpTransportSocketInitiateAndWait: Attempt to create UDP socket on ProxyServer failed or timed out.");
    // Also set after a timeout, so that an answer arriving late is dropped by ReceiverProcessData.
    s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
    // createStatus is 0 after a timeout, as no callback has named a reason; the general code
    // stands in for it.
    const ZelUint32 failure = s->createStatus != 0 ? s->createStatus : ZEL_CSTESMOPROXYUDP_STATUS_CreateFailed;
    Unlock(s);
    return failure;
}

ZelTransportSocket *CreateSocket(ZelTransport *tr, const ZelTransportAddress *address, ZelSocketStatus *status)
{
    Transport *t = TransportOf(tr);
    *status = ZEL_SOCKETSTATUS_Ok;
    // The address text is read from plug-in data later on, so an address of another transport is
    // refused before anything is built.
    if (!OwnAddress(t, address)) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyUdpTransportCreateSocket: Address not created by this transport.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYUDP_STATUS_ForeignAddress);
        return nullptr;
    }
    ZelUint32 code = 0;
    Socket *s = SocketCreate(t, address, &code);
    if (s == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketCreate failed (statusCode=%d).", static_cast<int>(code));
        *status = static_cast<ZelSocketStatus>(code);
        return nullptr;
    }
    // Blocks the calling thread for up to the creation wait. The answer has to arrive on another
    // thread, so do not call this from the one that delivers the inner transport's callbacks.
    code = InitiateAndWait(s);
    if (code != 0) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketInitiateAndWait failed (statusCode=%d).", static_cast<int>(code));
        SocketDestroy(s);
        *status = static_cast<ZelSocketStatus>(code);
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client socket %p (base %p) created", PP(s));
    return &s->head;
}

ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address);

ZelBool CreateSocketPair(ZelTransport *tr, const ZelTransportAddress *first, const ZelTransportAddress *second,
                         ZelTransportSocket **socket1, ZelTransportSocket **socket2, ZelSocketStatus *status1, ZelSocketStatus *status2)
{
    *socket1 = *socket2 = nullptr;
    *status1 = *status2 = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *s1 = CreateSocket(tr, first, status1);
    if (s1 == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyUdpTransportCreateSocketPair: creation of first socket failed (statusCode=%d).", static_cast<int>(*status1));
        return false;
    }
    // Ends each failure after the first socket exists by destroying it, so the caller gets both
    // sockets or neither. A code of 0 keeps the status that CreateSocket has already written.
    const auto fail = [&](ZelSocketStatus *which, ZelUint32 code, const char *text) {
        if (text != nullptr) ZelLogPrintf(ZEL_LOGLEVEL_ERROR, CAT, kFile, __LINE__, __func__, text, static_cast<int>(*which));
        if (code != 0) *which = static_cast<ZelSocketStatus>(code);
        tr->plugIn->DestroySocket(tr, s1);
        *socket1 = *socket2 = nullptr;
        return ZelBool(false);
    };
    const AddressData *d2 = DataOf(second);
    // A second address with a port of its own is used as it stands. Without one, the second socket
    // gets the port after the first: if the proxy gave 5000, it asks for 5001.
    if (d2 != nullptr && TesmoProxyUdpTransportGetPortNum(ZelStringCStr(&d2->addressText), d2->addressText.size) != 0) {
        ZelTransportSocket *s2 = CreateSocket(tr, second, status2);
        if (s2 == nullptr) return fail(status2, 0, "ProxyUdpTransportCreateSocketPair: creation of second socket failed using specified address (statusCode=%d).");
        *socket1 = s1;
        *socket2 = s2;
        return true;
    }
    ZelTransportAddress local;
    // The requested address may have said port 0, so the port is taken from what the proxy
    // reported for the first socket.
    if (!SocketGetLocalAddress(s1, &local)) return fail(status1, ZEL_CSTESMOPROXYUDP_STATUS_SocketBad, "ProxyUdpTransportCreateSocketPair: TransportSocketGetLocalAddress failed.");
    const AddressData *dl = DataOf(&local);
    const ZelUint16 port = dl != nullptr ? TesmoProxyUdpTransportGetPortNum(ZelStringCStr(&dl->addressText), dl->addressText.size) : 0;
    ZelTransportAddressDestruct(&local);
    if (port == 0) return fail(status1, ZEL_CSTESMOPROXYUDP_STATUS_SocketBad, "ProxyUdpTransportCreateSocketPair: TesmoProxyUdpTransportGetPortNum failed on local address.");
    // There is no port after 65535, and adding 1 would give 65536, which is no valid port.
    if (port == 65535) return fail(status2, ZEL_CSTESMOPROXYUDP_STATUS_PortAtEnd, "ProxyUdpTransportCreateSocketPair: socket1 port number at end of range, aborting.");
    // The host comes from the second address if it has data, else from the first, which
    // CreateSocket has already found to be this transport's own.
    const AddressData *hostOf = d2 != nullptr ? d2 : DataOf(first);
    const char *text = ZelStringCStr(&hostOf->addressText);
    const ZelSizeT host = HostLength(text, hostOf->addressText.size);
    ZelString next;
    if (host == 0 || ZelStringConstructFormatted(&next, tr == nullptr ? nullptr : TransportOf(tr)->allocator, "%.*s:%u", static_cast<int>(host), text,
                                                 static_cast<unsigned>(port) + 1) == nullptr) {
        if (host != 0) ZelStringDestruct(&next);
        return fail(status2, ZEL_CSTESMOPROXYUDP_STATUS_ConstructFailed,
                    "ProxyUdpTransportCreateSocketPair: TesmoProxyUdpTransportConstructNewAddress failed with local address string.");
    }
    ZelTransportAddress address;
    const bool made = ZelTransportAddressConstructFromString(&address, tr, ZelStringCStr(&next), next.size) != nullptr;
    ZelStringDestruct(&next);
    if (!made) return fail(status2, ZEL_CSTESMOPROXYUDP_STATUS_AddressFailed, "ProxyUdpTransportCreateSocketPair: TransportAddressConstructFromString failed with new address string.");
    ZelTransportSocket *s2 = CreateSocket(tr, &address, status2);
    ZelTransportAddressDestruct(&address);
    if (s2 == nullptr) return fail(status2, 0, "ProxyUdpTransportCreateSocketPair: creation of second socket failed (statusCode=%d).");
    *socket1 = s1;
    *socket2 = s2;
    return true;
}

void DestroySocket(ZelTransport *tr, ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    // Sockets of another transport are left alone, because their memory belongs to that
    // transport's allocator.
    if (s == nullptr || s->transport != TransportOf(tr)) return;
    ZEL_LOG_INFO(CAT, kFile, "Destroying Tesmo Proxy UDP Client socket %p (base %p)", PP(s));
    SocketDestroy(s);
}

// ---- Socket table ----

ZelBool SocketStart(ZelTransportSocket *socket, ZelTransportReceiver *receiver, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP socket %p (base %p) starting", PP(s));
    if (status != nullptr) *status = ZEL_SOCKETSTATUS_Ok;
    Lock(s);
    // The receiver pointer doubles as the started flag, so a second start keeps the first receiver
    // and sends nothing.
    if (s->userReceiver != nullptr) {
        ZEL_LOG_WARNING(CAT, kFile, "TesmoProxyUdpTransportSocketStart: SocketStart called on an already started socket, ignoring");
        Unlock(s);
        return true;
    }
    s->userReceiver = receiver;
    ZelDataBuffer message;
    bool sent = false;
    if (TesmoProxyStartUdpConstruct(&message) == nullptr)
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSendStartUdpRequest: Can not construct Start Udp command.");
    else
        sent = s->state == ZEL_CSTESMOPROXYUDP_STATE_Created ? Send(s, &message) : (ZelDataBufferDestruct(&message), false);
    if (!sent) {
        // The proxy was not asked to deliver, so the socket would stay silent; marking it bad
        // makes later sends and connections fail visibly.
        s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketStart: TesmoProxyUdpTransportSendStartUdpRequest failed, socket marked as closed");
        if (status != nullptr) *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYUDP_STATUS_RequestNotSent);
    }
    Unlock(s);
    return sent;
}

void SocketStop(ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP socket %p (base %p) stopping", PP(s));
    Lock(s);
    // Comes first: a timer run that starts from now on returns without renewing itself, and no
    // callback starts a replacement for a bad socket.
    s->state = ZEL_CSTESMOPROXYUDP_STATE_Bad;
    if (s->pingTimer != nullptr) {
        ZelCsTimer *timer = s->pingTimer;
        // PingTimer takes the mutex itself, so a stop that waits for a run in progress would not
        // return if the mutex were held.
        Unlock(s);
        ZelTimerStop(&timer->timer);
        Lock(s);
        // A run that began before the state changed may have renewed the timer: stop that one too.
        while (s->pingTimer != nullptr && s->pingTimer != timer) {
            timer = s->pingTimer;
            Unlock(s);
            ZelTimerStop(&timer->timer);
            Lock(s);
        }
        ZelCsTimerDestroy(s->pingTimer);
        s->pingTimer = nullptr;
    }
    // The slots are emptied in one go under the mutex and destroyed after it is released. A second
    // stop finds three empty pairs and does nothing.
    const Pair current = TakeOut(&s->current), replacement = TakeOut(&s->replacement), old = TakeOut(&s->old);
    Unlock(s);
    DestroyPair(s, current);
    DestroyPair(s, replacement);
    DestroyPair(s, old);
}

ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    Socket *s = SocketOf(socket);
    Lock(s);
    bool ok = false;
    // Gives the address the proxy reported, not the one asked for, so it fails before creation and
    // once the socket is bad.
    if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Created && s->createdAddressPresent) {
        // Constructed without a transport and then tied to this one, so that the text comes from
        // AddressCreate alone. The caller destructs the address after success; after a failure
        // that is already done.
        ZelTransportAddressConstruct(address, nullptr);
        address->transport = HandleOf(s->transport);
        ok = AddressCreate(ZelStringCStr(&s->createdAddress), address, s->createdAddress.size, s->transport->allocator) != nullptr;
        if (!ok) ZelTransportAddressDestruct(address);
    }
    Unlock(s);
    if (!ok) ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketGetLocalAddress failed for UDP socket %p (base %p)", PP(s));
    return ok;
}

ZelTransportConnection *SocketCreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *userData,
                                               ZelInt *pending, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    Transport *t = s->transport;
    *pending = ZEL_TRANSPORT_COMPLETED_Failed;
    *status = ZEL_SOCKETSTATUS_Ok;
    bool convert = false;
    if (!OwnAddress(t, remote)) {
        ZelTransport *other = remote != nullptr ? remote->transport : nullptr;
        // Addresses of a plain UDP transport are accepted too, recognised by their type name
        // without regard to case, and converted below. Other foreign addresses are refused.
        const bool udp = other != nullptr && strcasecmp(other->plugIn->GetType(other), "UDP") == 0;
        if (!udp) {
            ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketCreateConnection: Address not created by this transport.");
            *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYUDP_STATUS_ForeignAddress);
            return nullptr;
        }
        convert = true;
    }
    // A quick refusal only: the state can turn bad right after the unlock, so ConnSend checks it
    // again for every message.
    Lock(s);
    const bool bad = s->state == ZEL_CSTESMOPROXYUDP_STATE_Bad;
    Unlock(s);
    if (bad) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketCreateConnection: Socket failed.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYUDP_STATUS_SocketBad);
        return nullptr;
    }
    auto *c = static_cast<Connection *>(ZelAllocatorAllocate(t->allocator, sizeof(Connection)));
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketCreateConnection:  ZelAllocatorAllocate failed.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYUDP_STATUS_ConnectionAllocationFailed);
        return nullptr;
    }
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    bool copied;
    if (convert) {
        // A plain UDP address names the destination by its IP address and port alone.
        const ZelSocketAddress *ip = ZelTransportAddressGetAddress(remote);
        copied = ip != nullptr && ZelTransportAddressConstructFromSocketAddress(&c->remoteAddress, HandleOf(t), ip) != nullptr;
    } else {
        copied = ZelTransportAddressConstructCopy(&c->remoteAddress, remote) != nullptr;
    }
    if (!copied) {
        ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSocketCreateConnection: Could not copy destination address (convert=%d).", convert ? 1 : 0);
        ZelAllocatorDeallocate(t->allocator, c, sizeof *c);
        *status = static_cast<ZelSocketStatus>(ZEL_CSTESMOPROXYUDP_STATUS_AddressFailed);
        return nullptr;
    }
    // No message goes to the proxy for a connection. It is a remembered destination, so it is
    // complete at once and pending is Done.
    c->plugIn = &t->connectionPlugIn;
    c->transport = t;
    // The socket keeps no list of its connections, so the pointer is not cleared when the socket
    // goes. The user has to destroy the connections first.
    c->socket = s;
    c->userData = userData;
    c->allocator = t->allocator;
    *pending = ZEL_TRANSPORT_COMPLETED_Done;
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP socket %p (base %p) created connection %p (base %p)", PP(s), PP(c));
    return HandleOf(c);
}

void SocketDestroyConnection(ZelTransportSocket *socket, ZelTransportConnection *handle)
{
    // Frees with the allocator kept in the connection and does not read the socket, which is used
    // for the log line alone.
    Connection *c = ConnectionOf(handle);
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP socket %p (base %p) destroying connection %p (base %p)", PP(socket), PP(c));
    ZelTransportAddressDestruct(&c->remoteAddress);
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
}

ZelBool SocketIsAddressSupported(ZelTransportSocket *, const ZelTransportAddress *) { return true; }

// ---- Connection table ----

ZelBool ConnSend(ZelTransportConnection *handle, const void *bytes, ZelUint length)
{
    Connection *c = ConnectionOf(handle);
    Socket *s = c->socket;
    // Held until the message is sent, so a switch to a new stream cannot change the framer or the
    // current connection in between.
    Lock(s);
    bool ok = false;
    if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Created) {
        ZEL_LOG_DEBUG(CAT, kFile, "Tesmo Proxy UDP connection %p (base %p) sending message", PP(c));
        ZelDataBuffer message;
        // The destination travels with each datagram as text, which is why connections to many
        // peers can share one socket and one stream.
        if (TesmoProxyUdpDataConstruct(&message, static_cast<const ZelUint8 *>(bytes), length, &DataOf(&c->remoteAddress)->addressText) == nullptr)
            ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSendUdpDataRequest: Can not construct Udp Data command.");
        else
            ok = Send(s, &message);
        if (!ok)
            ZEL_LOG_ERROR(CAT, kFile,
                          "Tesmo Proxy UDP connection %p (base %p) send message on socket %p (base %p) failed - TesmoProxyUdpTransportSendUdpDataRequest failed",
                          PP(c), PP(s));
    }
    Unlock(s);
    return ok;
}

ZelBool ConnSendMsg(ZelTransportConnection *handle, const struct iovec *pieces, ZelUint count)
{
    Connection *c = ConnectionOf(handle);
    Socket *s = c->socket;
    // An empty list is refused before the lock, unlike ConnSend, which leaves the length to the
    // message constructor.
    if (pieces == nullptr || count == 0) return false;
    Lock(s);
    bool ok = false;
    if (s->state == ZEL_CSTESMOPROXYUDP_STATE_Created) {
        ZEL_LOG_DEBUG(CAT, kFile, "Tesmo Proxy UDP connection %p (base %p) sending message list", PP(c));
        constexpr ZelUint kStack = 16;
        ZelGatherBuffer stack[kStack];
        // Up to 16 pieces use the stack array; 17 or more take one from the allocator, and a
        // failed allocation leaves built false, so the send is reported as failed.
        ZelGatherBuffer *gather = count <= kStack ? stack
                                                  : static_cast<ZelGatherBuffer *>(ZelAllocatorAllocate(c->allocator, sizeof(ZelGatherBuffer) * count));
        ZelDataBuffer message;
        bool built = false;
        if (gather != nullptr) {
            for (ZelUint i = 0; i < count; ++i) gather[i] = ZelGatherBuffer{pieces[i].iov_base, static_cast<ZelUint>(pieces[i].iov_len)};
            built = TesmoProxyUdpDataConstructFromBufs(&message, gather, count, &DataOf(&c->remoteAddress)->addressText) != nullptr;
            // The array only describes the pieces while the message is built, so it can go before
            // the message is sent. The stack array must not reach the allocator.
            if (gather != stack) ZelAllocatorDeallocate(c->allocator, gather, sizeof(ZelGatherBuffer) * count);
        }
        if (!built) ZEL_LOG_ERROR(CAT, kFile, "TesmoProxyUdpTransportSendUdpDataRequestFromBufs: Can not construct Udp Data command.");
        else ok = Send(s, &message);
        if (!ok)
            ZEL_LOG_ERROR(CAT, kFile,
                          "Tesmo Proxy UDP connection %p (base %p) send message bufs on socket %p (base %p) failed - TesmoProxyUdpTransportSendUdpDataRequestFromBuf failed",
                          PP(c), PP(s));
    }
    Unlock(s);
    return ok;
}

ZelBool ConnGetLocalAddress(ZelTransportConnection *handle, ZelTransportAddress *address)
{
    // Every connection of a socket shares the socket's one address on the proxy.
    return SocketGetLocalAddress(&ConnectionOf(handle)->socket->head, address);
}

ZelBool ConnGetRemoteAddress(ZelTransportConnection *handle, ZelTransportAddress *address)
{
    return ZelTransportAddressConstructCopy(address, &ConnectionOf(handle)->remoteAddress) != nullptr;
}

ZelSizeT ConnGetRemoteAddressStr(ZelTransportConnection *handle, char *text, ZelSizeT size)
{
    const AddressData *d = DataOf(&ConnectionOf(handle)->remoteAddress);
    if (size == 0) return 0;
    text[0] = '\0';
    if (d == nullptr) return 0;
    CopyText(&d->addressText, text, size);
    return std::strlen(text);
}

constexpr zelcsproxy::ConstructTexts kTexts{
    "ConferenceServer/TesmoProxy/ZelCsTesmoProxyUdpTransport",
    "TesmoProxyUDP",
    "ZelCsTesmoProxyUdp",
    "ProxyUdpTransportConstruct: TlsTransportConstruct failed.",
    "ProxyUdpTransportConstruct: String construct of caList failed.",
    "ProxyUdpTransportConstruct: String construct of ciphers failed.",
    "ProxyUdpTransportConstruct: TransportAddressConstructFromString failed.",
    "ProxyUdpTransportConstruct: StringConstructCStr of addressType failed.",
    "ProxyUdpTransportConstruct: StringConstructCStr of plugInName failed.",
};

} // namespace

extern "C" {

ZelUint16 TesmoProxyUdpTransportGetPortNum(const char *text, ZelSizeT length)
{
    if (text == nullptr) return 0;
    // The port follows the host: after "]" for a bracketed IPv6 address, never at its first colon.
    const ZelSizeT host = HostLength(text, length);
    // For "[::1]:5000" the host is 5 long, so the colon looked for is the one after the bracket.
    // Text without a port gives 0, which callers read as no port.
    if (host >= length || text[host] != ':') return 0;
    unsigned long value = 0;
    ZelSizeT i = host + 1;
    if (i == length) return 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        // Checked after every digit, so the value cannot overflow however long the text is: 70000
        // is refused at its last digit.
        if (value > 65535) return 0;
    }
    return static_cast<ZelUint16>(value);
}

ZelTransport *ZelCsTesmoProxyUdpTransportGetTransport(ZelCsTesmoProxyUdpTransport *t) { return HandleOf(t); }

ZelCsTesmoProxyUdpTransport *ZelCsTesmoProxyUdpTransportConstruct(ZelCsTesmoProxyUdpTransport *t, const char *typeName,
                                                                  ZelTransport *baseTransport, ZelBool useTls, ZelBool tls12Only,
                                                                  const char *caList, const char *proxyAddress,
                                                                  ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    // A null typeName or caList is let through here, unlike the pointers tested.
    if (t == nullptr || baseTransport == nullptr || proxyAddress == nullptr || timerManager == nullptr || allocator == nullptr) return nullptr;
    if (!zelcsproxy::ConstructCommon(t, kTexts, typeName, baseTransport, useTls, tls12Only, caList, proxyAddress, allocator)) return nullptr;
    t->timerManager = timerManager;
    // These tables live inside the transport, and sockets and connections point to them. The
    // transport must therefore stay at its address, and must not be destructed, until the last of
    // them is gone.
    ZelTransportPlugInConstruct(&t->transportPlugIn, CreateSocket, CreateSocketPair, DestroySocket, ConstructAddress,
                                ConstructAddressFromIpAddress, ConstructAddressFromString, CopyAddressPlugInData, DestructAddressPlugInData,
                                GetAddressString, GetType, GetName, ZelTransportAnswerFalse, ZelTransportAnswerTrue, ZelTransportAnswerTrue,
                                ZelTransportAnswerFalse);
    ZelTransportSocketPlugInConstruct(&t->socketPlugIn, SocketStart, nullptr, SocketStop, SocketCreateConnection, SocketDestroyConnection,
                                      SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, SocketIsAddressSupported);
    ZelTransportConnectionPlugInConstruct(&t->connectionPlugIn, nullptr, nullptr, ConnSend, ConnSendMsg, ConnGetLocalAddress,
                                          ConnGetRemoteAddress, ConnGetRemoteAddressStr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    // The table that SocketCreate puts into each socket's receiver; through it the inner transport
    // reports connects, closes and data.
    ZelTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection, nullptr, nullptr, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    t->plugIn = &t->transportPlugIn;
    ZEL_LOG_INFO(CAT, kFile, "Tesmo Proxy UDP Client transport %p constructed (proxyAddress:%s, useTls:%d, useTls12Only:%d, caList=%s)", P(t),
                 proxyAddress, useTls ? 1 : 0, tls12Only ? 1 : 0, caList != nullptr ? caList : "NULL");
    return t;
}

void ZelCsTesmoProxyUdpTransportDestruct(ZelCsTesmoProxyUdpTransport *t)
{
    // Accepts null. Sockets have to be destroyed before this, since SocketFree still takes the
    // allocator from the transport.
    if (t == nullptr) return;
    ZEL_LOG_INFO(CAT, kFile, "Destructing Tesmo Proxy UDP Client transport %p", P(t));
    zelcsproxy::DestructCommon(t);
}

} // extern "C"
