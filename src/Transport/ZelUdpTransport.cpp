// The UDP transport: constant tables over platform datagram sockets spread across socket engines.
#include "Transport/ZelUdpTransport.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <new>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Transport/ZelHost.h"
#include "Transport/ZelTransportLog.h"

namespace {

// Implements a UDP transport as plug-in tables of functions over nonblocking datagram sockets.
// Creating a socket searches a port range for a free port, or for an even port and the one after
// it, then assigns the socket to one engine entry whose count, traffic figures and receive buffer
// it shares with its neighbours. StartAsync stores the receiver and puts the listener on the
// engine; from then on ZelUdpSocketReceive reads each datagram and hands it to the receiver's
// ProcessPacket. Connections are only a remote address plus a pointer to the shared socket.
// Destruction may overlap a delivery, so the socket mutex decides which thread frees the socket,
// and the transport's destructor waits for destructions handed to delivering threads.
constexpr const char *kFile = "Transport/ZelUdpTransport";
// Caps the port-by-port search that follows a failed first attempt, so a range of 10000 busy ports
// costs at most 65 opens: the random one and 64 more.
constexpr ZelUint kMaxSequentialTries = 64;
// Range for the second round of a pair search that began with no port limits: 49152 to 65535. Its
// lower bound is not 0, so ports are drawn here instead of being left to the platform.
constexpr ZelUint16 kPairFallbackMin = 0xC000;
constexpr ZelUint16 kPairFallbackMax = 0xFFFF;

// Acquire pairs with the release in StoreReceiver: an engine thread that sees the new pointer also
// sees everything written to the receiver before it was stored.
ZelTransportReceiver *LoadReceiver(const ZelUdpSocket *s) { return __atomic_load_n(&s->receiver, __ATOMIC_ACQUIRE); }

// The deliveries to receivers (of any UDP socket) the current thread is inside.
thread_local int deliveriesEntered = 0;
void StoreReceiver(ZelUdpSocket *s, ZelTransportReceiver *r) { __atomic_store_n(&s->receiver, r, __ATOMIC_RELEASE); }

const char *StatusText(ZelSocketStatus st) { return ZelSocketStatusGetString(st); }

// ---- Opening platform sockets ----

ZelSocket *ConstructBound(ZelSocket *s, const ZelSocketAddress *address, ZelSocketStatus *status)
{
    // On failure the caller gets nullptr and never an Ok status, even if the error code left
    // behind by the platform maps to Ok.
    if (ZelSocketConstructInternal(s, address->ip.family, SOCK_DGRAM, IPPROTO_UDP) == nullptr) {
        *status = ZelSocketErrorCodeToStatus();
        if (*status == ZEL_SOCKETSTATUS_Ok) *status = ZEL_SOCKETSTATUS_Miscellaneous;
        return nullptr;
    }
    // Nothing has been set on the new socket: the precedence cache must not claim otherwise.
    s->precedence = -1;
    *status = ZelSocketBind(s, address);
    // A socket that failed to bind is closed here, so callers have nothing to close when they get
    // nullptr.
    if (*status != ZEL_SOCKETSTATUS_Ok) {
        ZelSocketClose(s);
        return nullptr;
    }
    return s;
}

// One open attempt; see OpenSocket for the search around it.
bool OpenSocketOnce(const ZelSocketAddress *bindAddress, ZelSocket *s, ZelUint16 *outPort, bool *randomTried,
                    ZelUint16 minPort, ZelUint16 maxPort, bool parityWanted, bool even, ZelSocketStatus *status)
{
    // The result in outPort steers the callers' searches. After a failure a nonzero value is the
    // port that was tried, from which a search can go on; zero means that there is no port to
    // continue from and the search ends.
    ZelUint port = 0;
    *randomTried = false;
    bool checkParityAfterBind = false;
    if (bindAddress->port != 0) {
        port = bindAddress->port;
    } else if (minPort == maxPort) {
        // A range of one port is how the searches ask for an exact port while the bind address
        // itself still carries port 0.
        port = minPort;
    } else if (minPort == 0 && maxPort == 0xFFFF) {
        // With the whole range open, port 0 lets the platform choose a free port. Its parity is
        // unknown until the socket is bound, so that test has to wait.
        port = 0;
        *randomTried = true;
        checkParityAfterBind = parityWanted;
    } else {
        ZelUint16 r = 0;
        // Without random bytes no port is tried, and randomTried stays false, so neither search
        // goes on.
        if (!ZelRandomGetBytes(&r, sizeof r)) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to get random local port");
            *outPort = 0;
            *status = ZEL_SOCKETSTATUS_Miscellaneous;
            return false;
        }
        // Port 0 is kept out of the draw because binding to it would let the platform pick outside
        // the range. For 5000 to 5009 and r = 12345 the remainder is 5, so the port is 5005; if an
        // even port is wanted, the next step makes it 5004.
        const ZelUint lo = minPort == 0 ? 1 : minPort;
        port = lo + r % (static_cast<ZelUint>(maxPort) - lo + 1);
        if (parityWanted) {
            port = even ? (port & ~1u) : (port | 1u);
            // Clearing the low bit of port 1 would hand the choice to the platform; the next
            // even port keeps the attempt in the range.
            if (port == 0) port = 2;
        }
        *randomTried = true;
    }
    *outPort = static_cast<ZelUint16>(port);
    // Only the port differs from the caller's address, which stays unchanged so that a search can
    // use it again for the next attempt.
    ZelSocketAddress at = *bindAddress;
    at.port = static_cast<ZelUint16>(port);
    if (ConstructBound(s, &at, status) == nullptr) return false;
    // Receiving runs on an engine thread shared by many sockets, so a read with nothing to fetch
    // must return instead of blocking that thread.
    ZelSocketStatus st = ZelSocketSetNonBlocking(s);
    if (st != ZEL_SOCKETSTATUS_Ok) {
        ZelSocketClose(s);
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to set socket nonblocking: %s", StatusText(st));
        *status = st;
        return false;
    }
    // The socket is asked for its address because a bind to port 0 shows the real port only
    // afterwards.
    ZelSocketAddress bound;
    st = ZelSocketGetLocalAddress(s, &bound);
    if (st != ZEL_SOCKETSTATUS_Ok) {
        ZelSocketClose(s);
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to obtain socket local address: %s", StatusText(st));
        *outPort = 0;
        *status = st;
        return false;
    }
    *outPort = bound.port;
    // If the platform picks 40001 and an even port is wanted, the socket is closed but outPort
    // keeps 40001, which lets the pair search continue at 40002.
    if (checkParityAfterBind && ((bound.port & 1u) == 0) != even) {
        ZelSocketClose(s);
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        return false;
    }
    *status = ZEL_SOCKETSTATUS_Ok;
    return true;
}

// Opens within [minPort, maxPort]: one attempt (a random start), then the following ports one
// by one, wrapping to the bottom of the range, while the failures are failures to bind.
bool OpenSocket(const ZelSocketAddress *bindAddress, ZelSocket *s, ZelUint16 *outPort, ZelUint16 minPort,
                ZelUint16 maxPort, ZelSocketStatus *status)
{
    ZEL_ASSERT_TEXT(minPort <= maxPort, "minPort <= maxPort", "OpenSocket", kFile);
    bool randomTried = false;
    if (OpenSocketOnce(bindAddress, s, outPort, &randomTried, minPort, maxPort, false, false, status)) return true;
    // A fixed port, or a range of a single port, gets just the one attempt because randomTried is
    // false. With the full range a failed bind leaves outPort at 0, and since the platform itself
    // found no port, stepping through ports is skipped too.
    if (*outPort != 0 && randomTried) {
        const ZelUint span = static_cast<ZelUint>(maxPort) - minPort + 1;
        const ZelUint tries = span < kMaxSequentialTries ? span : kMaxSequentialTries;
        ZelUint port = *outPort;
        for (ZelUint i = 0; i < tries; ++i) {
            // For the range 5000 to 5003 with a failed start at 5002, the tries are 5003, 5000,
            // 5001 and 5002 again: span counts the whole range, so the start port gets a second
            // chance at the end.
            port = port >= maxPort ? minPort : port + 1;
            bool unused = false;
            const ZelUint16 p = static_cast<ZelUint16>(port);
            if (OpenSocketOnce(bindAddress, s, outPort, &unused, p, p, false, false, status)) return true;
            // Zero means that the failure came after the bind, while reading the local address, so
            // another port would not help.
            if (*outPort == 0) break;
        }
    }
    if (*status == ZEL_SOCKETSTATUS_AddressInUse) {
        // The bind logs a port held by another socket only at INFO, since a search goes on to the
        // next; none of the request's ports was free, and that is the failure to report.
        char text[ZEL_SOCKETADDRESS_MAX_TEXT] = "";
        ZelSocketAddressAsStr(bindAddress, text, sizeof text);
        // For a fixed port the range plays no part in the attempt, so the message shows that port
        // as both ends.
        const bool fixed = bindAddress->port != 0;
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "No free port to bind for addr %s (ports %u-%u): %s", text,
                      unsigned(fixed ? bindAddress->port : minPort), unsigned(fixed ? bindAddress->port : maxPort),
                      StatusText(*status));
    }
    return false;
}

// Opens two sockets on neighbouring ports, or on the ports given. If either address names a port,
// each socket is opened on its own by OpenSocket. If neither does, the loop looks for an even port
// for s1 whose successor is free for s2. On failure both platform sockets are closed, but a status
// may still read Ok for the socket that was not at fault; CreateSocketPair replaces it.
bool OpenSocketPair(const ZelSocketAddress *first, const ZelSocketAddress *second, ZelUint16 minPort, ZelUint16 maxPort,
                    ZelSocket *s1, ZelSocket *s2, ZelSocketStatus *status1, ZelSocketStatus *status2)
{
    for (;;) {
        ZelSocketAddress derived;
        bool wasDerived = false;
        // With no second address, or with a port fixed only for the first, the second address
        // becomes the first with the next port: 5004 gives 5005. A first port of 0 keeps 0, which
        // leads to the search below.
        if (second == nullptr || (first->port != 0 && second->port == 0)) {
            derived = *first;
            if (first->port == 0xFFFF) {
                // No port follows 65535: the pair cannot be adjacent.
                ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to open receive socket 2.");
                *status2 = ZEL_SOCKETSTATUS_AddressNotAvailable;
                return false;
            }
            derived.port = first->port == 0 ? 0 : static_cast<ZelUint16>(first->port + 1);
            second = &derived;
            wasDerived = true;
        }
        ZelUint16 port1 = 0;
        ZelUint16 port2 = 0;
        if (first->port != 0 || second->port != 0) {
            if (!OpenSocket(first, s1, &port1, minPort, maxPort, status1)) {
                ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to open receive socket 1.");
                return false;
            }
            if (!OpenSocket(second, s2, &port2, minPort, maxPort, status2)) {
                ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to open receive socket 2.");
                // The first socket is already bound, and a pair is given out whole or not at all.
                ZelSocketClose(s1);
                return false;
            }
            ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Selected port pair: {%u, %u}", static_cast<unsigned>(port1),
                          static_cast<unsigned>(port2));
            return true;
        }
        // Rounds the range inward to whole pairs, lo up to an even port and hi down to an odd one:
        // 5001 to 5010 becomes 5002 to 5009. Signed integers are needed because a range of 0 to 0
        // gives hi = -1.
        const ZelInt lo = minPort + (minPort & 1);
        const ZelInt hi = maxPort + (maxPort & 1) - 1;
        const ZelInt d = hi - lo;
        // One attempt for each even port, at most 64. For 5002 to 5009, d is 7 and there are 4
        // attempts, enough for 5002, 5004, 5006 and 5008. An empty range gives none, and the loop
        // is skipped.
        const ZelInt attempts = d > 128 ? 64 : (d <= 0 ? 0 : (d + 1) / 2);
        ZelInt candidate = lo;
        for (ZelInt a = 0; a < attempts; ++a) {
            bool randomTried = false;
            bool ok;
            // The first attempt picks a random even start in the range, or lets the platform
            // choose if the range is 0 to 65535. Later attempts each ask for exactly the candidate
            // port.
            if (a == 0) {
                ok = OpenSocketOnce(first, s1, &port1, &randomTried, static_cast<ZelUint16>(lo), static_cast<ZelUint16>(hi),
                                    true, true, status1);
            } else {
                const ZelUint16 p = static_cast<ZelUint16>(candidate);
                ok = OpenSocketOnce(first, s1, &port1, &randomTried, p, p, false, false, status1);
            }
            if (!ok) {
                // No port to continue from, or no random start: further attempts have nothing to
                // step on from.
                if (port1 == 0 || (a == 0 && !randomTried)) {
                    ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to open receive socket 1: %s.", StatusText(*status1));
                    return false;
                }
                // An odd port can come back from the first attempt only when the platform chose
                // it, since drawn ports are made even beforehand. The next port is then even, so
                // one step is enough; after a failed even port the step is two.
                if (a == 0 && (port1 & 1u) != 0) {
                    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Rejecting odd port %d for receive socket 1.",
                                  static_cast<int>(port1));
                    candidate = port1 + 1;
                } else {
                    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Unable to open receive socket 1 on port %d: %s.",
                                  static_cast<int>(port1), StatusText(*status1));
                    candidate = port1 + 2;
                }
            } else {
                ZelSocketAddress next = *first;
                next.port = static_cast<ZelUint16>(port1 + 1);
                bool unused = false;
                if (OpenSocketOnce(&next, s2, &port2, &unused, next.port, next.port, false, false, status2)) {
                    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Selected port pair: {%u, %u}",
                                  static_cast<unsigned>(port1), static_cast<unsigned>(port2));
                    return true;
                }
                // The even port was free but its neighbour was not, so the first socket is given
                // up before the search moves to the next pair. Keeping it open would leak a
                // descriptor, as the next attempt reuses s1.
                ZelSocketClose(s1);
                if (port2 == 0) {
                    ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to open receive socket 2: %s.", StatusText(*status2));
                    return false;
                }
                ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Unable to open receive socket 2 on port %d: %s.",
                              static_cast<int>(port2), StatusText(*status2));
                candidate = port1 + 2;
            }
            // Wraps to the bottom of the range so that pairs below the random start are tried as
            // well: from 5006 in 5002 to 5009 the candidates are 5008, 5002 and 5004.
            if (candidate > hi) candidate = lo;
        }
        // Reached when every attempt failed. An unrestricted search gets one more round in the
        // fallback range; lo is then 49152, so this condition cannot hold twice and the loop ends.
        if (lo == 0 && hi == 0xFFFF) {
            minPort = kPairFallbackMin;
            maxPort = kPairFallbackMax;
            // The derived address lives only for one pass of the loop. Resetting second makes the
            // next pass derive it again instead of reading a variable that has gone.
            if (wasDerived) second = nullptr;
            continue;
        }
        const ZelSocketStatus shown = *status1 != ZEL_SOCKETSTATUS_Ok ? *status1 : *status2;
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to assign local port pair: %s.", StatusText(shown));
        return false;
    }
}

// ---- Engines ----

ZelUdpEngineEntry *PickEngine(ZelUdpTransport *t)
{
    // The socket count is the only figure handed over for the choice; packets and bytes appear
    // just in the log line. The returned entry lies in the transport's own array and stays valid
    // until ZelUdpTransportDestruct frees it. The index is used unchecked, which is why
    // construction refuses zero engines.
    const ZelUint index = ZelTransportEnginesPick(
        t->entries, t->entryCount,
        [](const ZelUdpEngineEntry &e) { return std::array<ZelInt32, 1>{ZelTransportEngineCountGet(&e.socketCount)}; },
        [](ZelUint i, const ZelUdpEngineEntry &e) {
            ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "UDP Engine %u: Sockets: %3d. Packets: %5u. Bytes: %7u.",
                          static_cast<unsigned>(i), static_cast<int>(ZelTransportEngineCountGet(&e.socketCount)),
                          static_cast<unsigned>(ZelTransportEngineTrafficGetPackets(&e.traffic)),
                          static_cast<unsigned>(ZelTransportEngineTrafficGetBytes(&e.traffic)));
        },
        [](ZelUint i) { ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Selected UDP engine %d", static_cast<int>(i)); });
    return &t->entries[index];
}

// ---- Sockets ----

extern const ZelTransportSocketPlugIn kSocketPlugIn;
// InitializeSocket and CreateConnection need the tables' addresses, while the tables name
// functions defined further down, so they are declared here and filled in at the end.
extern const ZelTransportConnectionPlugIn kConnectionPlugIn;

// Runs when the network interface with the socket's local address goes away. It only tells the
// receiver, which may leave SocketClosed null; the platform socket stays open until the socket is
// destroyed. After Stop the receiver is null and nothing is reported.
void InterfaceGone(ZelNetworkInterfaceListener *, const ZelIpAddress *, void *data)
{
    auto *s = static_cast<ZelUdpSocket *>(data);
    ZelTransportReceiver *r = LoadReceiver(s);
    if (r != nullptr && (*r)->SocketClosed != nullptr) {
        (*r)->SocketClosed(r, &s->head, ZEL_SOCKETSTATUS_NetworkDown);
    }
}

// Everything but the platform socket, which is open already. False leaves nothing behind but
// the open platform socket.
bool InitializeSocket(ZelUdpSocket *s, ZelUdpTransport *t, ZelUdpEngineEntry *entry)
{
    ZelSocketListenerConstruct(&s->listener, &s->socket);
    // Registers ZelUdpSocketReceive with the socket as its data, but the listener is on no engine
    // yet: packets are not read before StartAsync adds it.
    if (!ZelSocketListenerSetCallbackWithPacketInfo(&s->listener, &ZelUdpSocketReceive, ZEL_SOCKETCONDITION_Readable, s)) {
        return false;
    }
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) return false;
    if (ZelNetworkInterfaceListenerConstruct(&s->interfaceListener, &t->interfaceListeners, &InterfaceGone, s,
                                             t->allocator) == nullptr) {
        ZelMutexDestruct(&s->mutex);
        return false;
    }
    if (ZelTransportSocketConstructBase(&s->head, &kSocketPlugIn) == nullptr) {
        ZelNetworkInterfaceListenerDestruct(&s->interfaceListener);
        ZelMutexDestruct(&s->mutex);
        return false;
    }
    s->inCallback = false;
    s->destroying = false;
    s->destroyLeft = false;
    s->receiver = nullptr;
    s->entry = entry;
    // The count goes up only after the last step that can fail, so the failure paths above need
    // not lower it. FinishSocket takes it down again.
    ZelTransportEngineCountAdd(&entry->socketCount, 1);
    s->transport = t;
    return true;
}

// Undoes InitializeSocket and closes the platform socket.
void FinishSocket(ZelUdpSocket *s)
{
    ZelTransportEngineCountAdd(&s->entry->socketCount, -1);
    // The listener comes off first, and for a caller on another thread this waits for a running
    // callback. Only then may the handle be closed and the mutex destroyed, since
    // ZelUdpSocketReceive uses both.
    ZelSocketEngineRemoveListener(s->entry->engine, &s->listener);
    ZelNetworkInterfaceListenerStop(&s->interfaceListener);
    // The listener records the engine it is attached to. If it is still attached at this point, it
    // is removed from that engine before the handle closes.
    if (s->listener.engine != nullptr) ZelSocketEngineRemoveListener(s->listener.engine, &s->listener);
    ZelNetworkInterfaceListenerDestruct(&s->interfaceListener);
    ZelSocketClose(&s->socket);
    ZelTransportSocketDestructBase(&s->head);
    ZelMutexDestruct(&s->mutex);
}

ZelUdpSocket *AllocateSocket(ZelUdpTransport *t)
{
    void *p = ZelAllocatorAllocate(t->allocator, sizeof(ZelUdpSocket));
    if (p == nullptr) return nullptr;
    auto *s = new (p) ZelUdpSocket{};
    // Zero is a valid descriptor on POSIX, so a socket that has not been opened yet carries -1.
    s->socket.handle = -1;
    return s;
}

// Returns the memory and nothing else: the platform socket, listeners and mutex must already be
// torn down. The size has to match the one in AllocateSocket.
void FreeSocket(ZelUdpTransport *t, ZelUdpSocket *s) { ZelAllocatorDeallocate(t->allocator, s, sizeof(ZelUdpSocket)); }

// The plug-in functions receive pointers to the general types and turn them back into the UDP
// types with these casts. They hold only while the general part is at the very start of each UDP
// struct, so no field may be put before it.
ZelUdpTransport *Udp(ZelTransport *t) { return reinterpret_cast<ZelUdpTransport *>(t); }
ZelUdpSocket *Udp(ZelTransportSocket *s) { return reinterpret_cast<ZelUdpSocket *>(s); }
ZelUdpConnection *Udp(ZelTransportConnection *c) { return reinterpret_cast<ZelUdpConnection *>(c); }

ZelTransportSocket *CreateSocket(ZelTransport *transport, const ZelTransportAddress *local, ZelSocketStatus *status)
{
    ZelUdpTransport *t = Udp(transport);
    const ZelSocketAddress *address = ZelTransportAddressGetAddress(local);
    if (address == nullptr) {
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        return nullptr;
    }
    ZelUdpSocket *s = AllocateSocket(t);
    if (s == nullptr) {
        *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
        return nullptr;
    }
    const ZelUint16 *minPort = ZelTransportAddressGetMinPort(local);
    const ZelUint16 *maxPort = ZelTransportAddressGetMaxPort(local);
    ZelUint16 port = 0;
    // Missing limits mean the full range 0 to 65535, in which an address with port 0 leaves the
    // choice to the platform.
    if (!OpenSocket(address, &s->socket, &port, minPort != nullptr ? *minPort : 0, maxPort != nullptr ? *maxPort : 0xFFFF,
                    status)) {
        FreeSocket(t, s);
        return nullptr;
    }
    // OpenSocket has already set the status to Ok, so it must be overwritten here.
    // InitializeSocket leaves the platform socket open on failure, and closing it is the caller's
    // task.
    if (!InitializeSocket(s, t, PickEngine(t))) {
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        ZelSocketClose(&s->socket);
        FreeSocket(t, s);
        return nullptr;
    }
    *status = ZEL_SOCKETSTATUS_Ok;
    return &s->head;
}

ZelBool CreateSocketPair(ZelTransport *transport, const ZelTransportAddress *local1, const ZelTransportAddress *local2,
                         ZelTransportSocket **out1, ZelTransportSocket **out2, ZelSocketStatus *status1,
                         ZelSocketStatus *status2)
{
    ZelUdpTransport *t = Udp(transport);
    // The engine is picked once for both sockets, so the two of a pair are served by the same
    // entry and raise its count by 2.
    ZelUdpEngineEntry *entry = PickEngine(t);
    *status1 = ZEL_SOCKETSTATUS_Ok;
    *status2 = ZEL_SOCKETSTATUS_Ok;
    ZelUdpSocket *s1 = nullptr;
    ZelUdpSocket *s2 = nullptr;
    const ZelSocketAddress *address1 = ZelTransportAddressGetAddress(local1);
    bool ok = false;
    if (address1 != nullptr) {
        s1 = AllocateSocket(t);
        if (s1 == nullptr) *status1 = ZEL_SOCKETSTATUS_NotEnoughMemory;
        if (s1 != nullptr) {
            s2 = AllocateSocket(t);
            if (s2 == nullptr) *status2 = ZEL_SOCKETSTATUS_NotEnoughMemory;
        }
    }
    if (s1 != nullptr && s2 != nullptr) {
        const ZelSocketAddress *address2 = local2 != nullptr ? ZelTransportAddressGetAddress(local2) : nullptr;
        // The port range comes from the first address alone; a range set on the second is not
        // read.
        const ZelUint16 *minPort = ZelTransportAddressGetMinPort(local1);
        const ZelUint16 *maxPort = ZelTransportAddressGetMaxPort(local1);
        const ZelUint16 lo = minPort != nullptr ? *minPort : 0;
        const ZelUint16 hi = maxPort != nullptr ? *maxPort : 0xFFFF;
        // A reversed range fails here quietly, with both statuses ending as Miscellaneous, and
        // never reaches the assertion in OpenSocket.
        if (lo <= hi &&
            OpenSocketPair(address1, address2, lo, hi, &s1->socket, &s2->socket, status1, status2)) {
            if (!InitializeSocket(s1, t, entry)) {
                ZelSocketClose(&s1->socket);
                ZelSocketClose(&s2->socket);
            } else if (!InitializeSocket(s2, t, entry)) {
                // The first socket is fully set up by now, so FinishSocket must undo it, including
                // the engine's count. The second has only its platform socket to close.
                FinishSocket(s1);
                ZelSocketClose(&s2->socket);
            } else {
                ok = true;
            }
        }
    }
    if (!ok) {
        if (s1 != nullptr) FreeSocket(t, s1);
        if (s2 != nullptr) FreeSocket(t, s2);
        // A failed pair never reports Ok for either socket. If the first failed with AddressInUse
        // and the second was not tried, the statuses are AddressInUse and Miscellaneous.
        if (*status1 == ZEL_SOCKETSTATUS_Ok) *status1 = ZEL_SOCKETSTATUS_Miscellaneous;
        if (*status2 == ZEL_SOCKETSTATUS_Ok) *status2 = ZEL_SOCKETSTATUS_Miscellaneous;
        return false;
    }
    *out1 = &s1->head;
    *out2 = &s2->head;
    return true;
}

// No delivery starts once a destruction began. A delivery under way on another thread is waited
// for (the engine's removal waits for its callback), unless this thread is inside a delivery
// itself: the other thread may be destroying this thread's socket and waiting for it in turn (two
// engine threads destroying each other's sockets from their receivers). The destruction is then
// left to the delivering thread, which finishes it when its ProcessPacket returns, as for a
// destruction from inside that ProcessPacket.
void DestroySocket(ZelTransport *transport, ZelTransportSocket *socket)
{
    ZelUdpSocket *s = Udp(socket);
    ZelUdpTransport *t = Udp(transport);
    ZelMutexLock(&s->mutex);
    s->destroying = true;
    // Example: thread A, inside a delivery for socket X, destroys Y while thread B delivers for Y.
    // Y has inCallback set and A's deliveriesEntered is 1, so A leaves the work to B. A thread
    // outside any delivery would wait for B in FinishSocket instead.
    const bool leave = s->inCallback && (ZelThreadIdIsCurrent(&s->callbackThread) || deliveriesEntered > 0);
    if (leave) {
        s->destroyLeft = true;
        // The transport's count rises while the socket's mutex is still held. The delivering
        // thread needs that mutex to see destroyLeft, so it cannot lower the count before it was
        // raised. The lock order is socket first, then transport.
        ZelMutexLock(&t->mutex);
        ++t->destroysLeft;
        ZelMutexUnlock(&t->mutex);
    }
    ZelMutexUnlock(&s->mutex);
    // Once the socket's mutex is released, the delivering thread may free the socket at any
    // moment, so nothing here may touch it again.
    if (leave) return;
    FinishSocket(s);
    FreeSocket(t, s);
}

ZelBool StartAsync(ZelTransportSocket *socket, ZelTransportReceiver *receiver, ZelInt *completed, ZelSocketStatus *status)
{
    ZelUdpSocket *s = Udp(socket);
    // The receiver is stored before the listener joins the engine, because the first packet can
    // arrive at once and a null receiver would make it lost. Each failure below sets it back to
    // null.
    StoreReceiver(s, receiver);
    *completed = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelSocketAddress local;
    ZelSocketStatus st = ZelSocketGetLocalAddress(&s->socket, &local);
    if (st != ZEL_SOCKETSTATUS_Ok) {
        *status = st;
        StoreReceiver(s, nullptr);
        return false;
    }
    // This start completes at once: a synchronous starter stops waiting before anything can
    // deliver, since the receiver may destroy the socket in its first callback.
    ZelTransportSocketStartDelivering(socket);
    // A socket bound to the unspecified address belongs to no single interface, so there is no
    // address whose loss could be watched for.
    if (!ZelIpAddressIsUnspecified(&local.ip) && !ZelNetworkInterfaceListenerStart(&s->interfaceListener, &local.ip)) {
        ZelNetworkInterfaceListenerStop(&s->interfaceListener);
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        StoreReceiver(s, nullptr);
        return false;
    }
    // Last step, since packets can be delivered as soon as it succeeds. The receiver may then
    // destroy the socket before this function returns, so after it only the output parameters are
    // written and the socket is left alone.
    if (!ZelSocketEngineAddListener(s->entry->engine, &s->listener)) {
        ZelNetworkInterfaceListenerStop(&s->interfaceListener);
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        StoreReceiver(s, nullptr);
        return false;
    }
    *completed = ZEL_TRANSPORT_COMPLETED_Done;
    *status = ZEL_SOCKETSTATUS_Ok;
    return true;
}

// Ends delivery but keeps the platform socket bound and counted on its engine; DestroySocket gives
// those up. The receiver is cleared after the listener is removed, so a callback running on
// another thread has ended by then.
void Stop(ZelTransportSocket *socket)
{
    ZelUdpSocket *s = Udp(socket);
    ZelNetworkInterfaceListenerStop(&s->interfaceListener);
    ZelSocketEngineRemoveListener(s->entry->engine, &s->listener);
    StoreReceiver(s, nullptr);
}

// Nothing is negotiated with the remote side: the connection records where to send and completes
// at once. It holds a plain pointer to the socket, which must outlive its use. Incoming datagrams
// still go to the socket's receiver, whichever remote address they come from.
ZelTransportConnection *CreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *,
                                         ZelInt *completed, ZelSocketStatus *status)
{
    ZelUdpSocket *s = Udp(socket);
    *completed = ZEL_TRANSPORT_COMPLETED_Failed;
    const ZelSocketAddress *address = ZelTransportAddressGetAddress(remote);
    if (address == nullptr) {
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        return nullptr;
    }
    void *p = ZelAllocatorAllocate(s->transport->allocator, sizeof(ZelUdpConnection));
    if (p == nullptr) {
        *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
        return nullptr;
    }
    auto *c = new (p) ZelUdpConnection{};
    c->head.plugIn = &kConnectionPlugIn;
    c->remote = *address;
    c->socket = s;
    // Kept in the connection so that DestroyConnection can free it without going through the
    // socket or the transport.
    c->allocator = s->transport->allocator;
    *completed = ZEL_TRANSPORT_COMPLETED_Done;
    *status = ZEL_SOCKETSTATUS_Ok;
    return &c->head;
}

void DestroyConnection(ZelTransportSocket *, ZelTransportConnection *connection)
{
    ZelAllocatorDeallocate(reinterpret_cast<ZelUdpConnection *>(connection)->allocator, connection, sizeof(ZelUdpConnection));
}

// Asks the platform socket on each call, so the answer holds the port really bound, even if port 0
// was requested.
ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    ZelUdpSocket *s = Udp(socket);
    ZelSocketAddress local;
    if (ZelSocketGetLocalAddress(&s->socket, &local) != ZEL_SOCKETSTATUS_Ok) return false;
    return ZelTransportAddressConstructFromSocketAddress(address, reinterpret_cast<ZelTransport *>(s->transport), &local) !=
           nullptr;
}

ZelBool GetSendBufferSize(ZelTransportSocket *s, ZelInt32 *v) { return ZelSocketGetSendBufferSize(&Udp(s)->socket, v) == 0; }
ZelBool SetSendBufferSize(ZelTransportSocket *s, ZelInt32 v) { return ZelSocketSetSendBufferSize(&Udp(s)->socket, v) == 0; }
ZelBool GetReceiveBufferSize(ZelTransportSocket *s, ZelInt32 *v)
{
    return ZelSocketGetReceiveBufferSize(&Udp(s)->socket, v) == 0;
}
ZelBool SetReceiveBufferSize(ZelTransportSocket *s, ZelInt32 v)
{
    return ZelSocketSetReceiveBufferSize(&Udp(s)->socket, v) == 0;
}
ZelBool GetPrecedence(ZelTransportSocket *s, ZelInt32 *v) { return ZelSocketGetPrecedence(&Udp(s)->socket, v) == 0; }
ZelBool SetPrecedence(ZelTransportSocket *s, ZelInt32 v) { return ZelSocketSetPrecedence(&Udp(s)->socket, v) == 0; }

// ---- Connections ----

ZelBool ReportSend(ZelUdpConnection *c, ZelSocketStatus st)
{
    // The plug-in interface returns only true or false, so the exact status survives just in this
    // log line. A failed send is not retried here.
    if (st == ZEL_SOCKETSTATUS_Ok) return true;
    ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Error writing to UDP socket %d: %s (%d)", c->socket->socket.handle,
                  StatusText(st), static_cast<int>(st));
    return false;
}

ZelBool Send(ZelTransportConnection *connection, const void *bytes, ZelUint length)
{
    ZelUdpConnection *c = Udp(connection);
    ZelUint sent = 0;
    // The destination goes with each call because the socket is shared by its connections and
    // never connected to one of them. The sent count is not examined: UDP sends a datagram whole
    // or fails.
    return ReportSend(c, ZelSocketSendTo(&c->socket->socket, bytes, length, 0, &sent, &c->remote));
}

ZelBool SendMsg(ZelTransportConnection *connection, const struct iovec *pieces, ZelUint count)
{
    ZelUdpConnection *c = Udp(connection);
    ZelUint sent = 0;
    // The pieces together form one datagram, not one datagram each.
    return ReportSend(c, ZelSocketSendMsg(&c->socket->socket, pieces, count, 0, &sent, &c->remote));
}

ZelBool ConnectionGetLocalAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    return SocketGetLocalAddress(&Udp(connection)->socket->head, address);
}

ZelBool ConnectionGetRemoteAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    ZelUdpConnection *c = Udp(connection);
    return ZelTransportAddressConstructFromSocketAddress(address, reinterpret_cast<ZelTransport *>(c->socket->transport),
                                                         &c->remote) != nullptr;
}

ZelSizeT GetRemoteAddressStr(ZelTransportConnection *connection, char *buffer, ZelSizeT size)
{
    return ZelSocketAddressAsStr(&Udp(connection)->remote, buffer, size);
}

// ---- Addresses ----

ZelTransportAddress *SetFullRange(ZelTransportAddress *a)
{
    // The full range combined with port 0 in an address makes OpenSocketOnce leave the port to the
    // platform. CreateSocket assumes the same limits when an address has none.
    ZelTransportAddressSetMinPort(a, 0);
    ZelTransportAddressSetMaxPort(a, 0xFFFF);
    return a;
}

// Sets only the port range; the address itself has to be filled in separately before CreateSocket
// or CreateConnection can use it, as both refuse one that has no socket address.
ZelTransportAddress *ConstructAddress(ZelTransport *, ZelTransportAddress *a) { return SetFullRange(a); }

ZelTransportAddress *ConstructAddressFromSocketAddress(ZelTransport *, ZelTransportAddress *a, const ZelSocketAddress *sa)
{
    ZelTransportAddressSetAddress(a, sa);
    return SetFullRange(a);
}

ZelTransportAddress *ConstructAddressFromString(ZelTransport *transport, ZelTransportAddress *a, const char *text,
                                                ZelSizeT)
{
    ZelHost host;
    // A text that does not even split into a name and a port gets no status from the resolution.
    ZelHostStatus st = ZEL_HOSTSTATUS_UnknownHost;
    // The length parameter is ignored, so the text is read without a given limit. The resolution
    // may yield several addresses, of which the first is used.
    if (ZelHostConstructFromString(&host, text, Udp(transport)->allocator, &st) == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Error resolving address %s: %s", text != nullptr ? text : "",
                      ZelHostStatusGetString(st));
        return nullptr;
    }
    // A resolution can succeed with an empty list, and taking entry 0 would then read past its
    // end. The list has to be destroyed on this path too.
    if (ZelVector_ZelSocketAddressEmpty(&host)) {
        ZelVector_ZelSocketAddressDestruct(&host);
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Error resolving address %s: %s", text,
                      ZelHostStatusGetString(ZEL_HOSTSTATUS_NoAddresses));
        return nullptr;
    }
    ConstructAddressFromSocketAddress(transport, a, ZelVector_ZelSocketAddressAt(&host, 0));
    ZelVector_ZelSocketAddressDestruct(&host);
    return a;
}

const char *GetText(ZelTransport *) { return "UDP"; }

// Filled by position, so the order must follow the struct's declaration exactly. A null entry is
// an operation this transport does not supply.
const ZelTransportPlugIn kTransportPlugIn = {
    CreateSocket,           CreateSocketPair,       DestroySocket,          ConstructAddress,
    ConstructAddressFromSocketAddress, ConstructAddressFromString, nullptr,  nullptr,
    nullptr,                GetText,                GetText,                ZelTransportAnswerFalse,
    ZelTransportAnswerTrue, ZelTransportAnswerTrue, ZelTransportAnswerFalse,
};

const ZelTransportSocketPlugIn kSocketPlugIn = {
    nullptr,           StartAsync,           Stop,          CreateConnection, DestroyConnection,
    SocketGetLocalAddress, GetSendBufferSize, SetSendBufferSize, GetReceiveBufferSize, SetReceiveBufferSize,
    GetPrecedence,     SetPrecedence,        nullptr,
};

// Offers just sending and address queries. The null entries cover the rest, as a UDP connection
// has no start or stop work of its own in this code.
const ZelTransportConnectionPlugIn kConnectionPlugIn = {
    nullptr, nullptr, Send, SendMsg, ConnectionGetLocalAddress, ConnectionGetRemoteAddress, GetRemoteAddressStr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

extern "C" {

// Builds the transport in memory supplied by the caller, with one entry per engine. The engine
// pointers are copied from the array, but the engines remain the caller's and must outlive the
// transport. Each failure undoes the earlier steps and returns nullptr.
ZelUdpTransport *ZelUdpTransportConstruct(ZelUdpTransport *t, ZelSocketEngine *const *engines, ZelUint count,
                                          ZelAllocator *allocator)
{
    if (count == 0) return nullptr;
    t->plugIn = &kTransportPlugIn;
    if (ZelNetworkInterfaceListenerManagerConstruct(&t->interfaceListeners, allocator) == nullptr) return nullptr;
    void *p = ZelAllocatorAllocate(allocator, sizeof(ZelUdpEngineEntry) * count);
    if (p == nullptr) {
        ZelNetworkInterfaceListenerManagerDestruct(&t->interfaceListeners);
        return nullptr;
    }
    t->entries = static_cast<ZelUdpEngineEntry *>(p);
    // One reading serves for all entries, so their traffic figures start from the same moment.
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (ZelUint i = 0; i < count; ++i) {
        ZelUdpEngineEntry *e = new (&t->entries[i]) ZelUdpEngineEntry;
        e->engine = engines[i];
        e->socketCount = 0;
        ZelTransportEngineTrafficInit(&e->traffic, now);
    }
    t->entryCount = count;
    t->allocator = allocator;
    t->destroysLeft = 0;
    if (ZelMutexConstruct(&t->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) {
        ZelAllocatorDeallocate(allocator, t->entries, sizeof(ZelUdpEngineEntry) * count);
        ZelNetworkInterfaceListenerManagerDestruct(&t->interfaceListeners);
        return nullptr;
    }
    // The condition is built on the transport's mutex, so the mutex must exist first and is
    // destroyed after it.
    if (ZelConditionConstruct(&t->condition, &t->mutex) == nullptr) {
        ZelMutexDestruct(&t->mutex);
        ZelAllocatorDeallocate(allocator, t->entries, sizeof(ZelUdpEngineEntry) * count);
        ZelNetworkInterfaceListenerManagerDestruct(&t->interfaceListeners);
        return nullptr;
    }
    return t;
}

void ZelUdpTransportDestruct(ZelUdpTransport *t)
{
    // Destructions left to delivering threads use the engine entries and the allocator.
    ZelMutexLock(&t->mutex);
    while (t->destroysLeft > 0) ZelConditionWait(&t->condition);
    // The wait covers only destructions left to delivering threads. Sockets that nobody has
    // destroyed are not counted, so the caller must destroy them first: they point into the
    // entries freed below.
    ZelMutexUnlock(&t->mutex);
    ZelConditionDestruct(&t->condition);
    ZelMutexDestruct(&t->mutex);
    ZelNetworkInterfaceListenerManagerStop(&t->interfaceListeners);
    ZelNetworkInterfaceListenerManagerDestruct(&t->interfaceListeners);
    ZelAllocatorDeallocate(t->allocator, t->entries, sizeof(ZelUdpEngineEntry) * t->entryCount);
}

ZelTransport *ZelUdpTransportGetTransport(ZelUdpTransport *t) { return reinterpret_cast<ZelTransport *>(t); }

void ZelUdpSocketReceive(ZelSocketListener *, const ZelSocketPacketInfo *info, void *data)
{
    auto *s = static_cast<ZelUdpSocket *>(data);
    // The receiver may destroy the socket from inside ProcessPacket: only these survive it.
    ZelUdpEngineEntry *entry = s->entry;
    ZelTransport *transport = reinterpret_cast<ZelTransport *>(s->transport);
    ZelUint received = 0;
    ZelSocketAddress source;
    // The buffer belongs to the engine entry and is shared by its sockets. The bytes passed to
    // ProcessPacket are therefore good only during that call; a receiver that needs them later
    // must copy them.
    const ZelSocketStatus st = ZelSocketRecvFrom(&s->socket, entry->buffer, ZEL_UDP_RECEIVE_SIZE, 0, &received, &source);
    if (st != ZEL_SOCKETSTATUS_Ok) {
        // Either kind of error just ends this callback. The listener stays on the engine and the
        // receiver is not told, so the next readable event tries again.
        if (st == ZEL_SOCKETSTATUS_ConnectionReset) {
            ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Normal error receiving packet: %s", StatusText(st));
        } else {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Error receiving packet: %s", StatusText(st));
        }
        return;
    }
    // Puts a zero after the data. A datagram of exactly ZEL_UDP_RECEIVE_SIZE bytes puts it at that
    // index, so the buffer must be at least one byte longer than the receive size.
    entry->buffer[received] = 0;
    ZelTransportAddress from;
    if (ZelTransportAddressConstructFromSocketAddress(&from, transport, &source) == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Error constructing transport address");
        return;
    }
    // Loaded once, so that the null test and the call use the same pointer even if Stop clears the
    // field in between.
    ZelTransportReceiver *r = LoadReceiver(s);
    ZelMutexLock(&s->mutex);
    // A destruction under way refuses the delivery: a thread that waits for this callback to
    // return waits for nothing that could wait for it.
    const bool deliver = r != nullptr && !s->destroying;
    if (deliver) {
        // The thread id and the flag are set under the mutex, since DestroySocket reads them
        // together to decide whether it can wait for this delivery.
        s->callbackThread = ZelThreadIdGetCurrent();
        s->inCallback = true;
    }
    ZelMutexUnlock(&s->mutex);
    bool finish = false;
    if (deliver) {
        // Marks this thread as inside a delivery for the time of the call, whichever socket the
        // receiver destroys in it.
        ++deliveriesEntered;
        (*r)->ProcessPacket(r, &s->head, entry->buffer, received, transport, &from, info);
        --deliveriesEntered;
        // The socket still exists: a destruction during the call was either left to this thread or
        // is waiting for this callback to return. Clearing inCallback and reading destroyLeft
        // under one lock ensures that just one side frees the socket.
        ZelMutexLock(&s->mutex);
        s->inCallback = false;
        finish = s->destroyLeft;
        ZelMutexUnlock(&s->mutex);
    }
    // Counts the packet for the engine even when its delivery was refused. It comes before the
    // cleanup below, while the transport's destructor is still held back by destroysLeft.
    ZelTransportEngineTrafficAccount(&entry->traffic, info->callbackTime, received);
    ZelTransportAddressDestruct(&from);
    if (finish) {
        // Left by a destruction from inside this ProcessPacket or from another thread's: this is
        // the socket's engine thread, whose removal of the listener waits for nobody.
        ZelUdpTransport *t = s->transport;
        FinishSocket(s);
        FreeSocket(t, s);
        ZelMutexLock(&t->mutex);
        // Lowered only after the socket is gone, because FinishSocket uses the engine entry and
        // FreeSocket the allocator. At zero, a waiting ZelUdpTransportDestruct goes on and frees
        // the entries. The change and the wake-up share one lock, so the waiter cannot miss them.
        --t->destroysLeft;
        ZelConditionNotifyAll(&t->condition);
        ZelMutexUnlock(&t->mutex);
    }
}

// Gives other code a bound UDP socket without a transport. It stays in blocking mode, as that is
// changed only in OpenSocketOnce, and the reason for a failure is dropped.
ZelSocket *ZelSocketUdpConstructBound(ZelSocket *s, const ZelSocketAddress *address)
{
    ZelSocketStatus status;
    return ConstructBound(s, address, &status);
}

ZelSocketStatus ZelSocketRecvFrom(ZelSocket *s, void *buffer, ZelUint size, ZelUint, ZelUint *received,
                                  ZelSocketAddress *source)
{
    // Gives recvfrom space that is large and aligned enough for any address family, and lets the
    // result be read as a plain sockaddr.
    union {
        sockaddr sa;
        sockaddr_storage storage;
        unsigned char bytes[128];
    } from;
    ssize_t n;
    socklen_t len;
    do {
        // Set again on every pass, because recvfrom overwrites it with the length of the address
        // it stored. A call interrupted by a signal is simply repeated.
        len = sizeof from;
        // The flags parameter is ignored and 0 is passed. A datagram longer than size is cut to
        // size without an error. A result of 0 is an empty datagram and counts as success, not as
        // the end of a stream.
        n = recvfrom(s->handle, buffer, size, 0, &from.sa, &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *received = 0;
        return ZelSocketErrorCodeToStatus();
    }
    *received = static_cast<ZelUint>(n);
    // The datagram has already been taken from the socket and received is set, yet the caller gets
    // an error, so a packet from an unsupported address family is dropped.
    if (ZelSocketAddressConstructFromSockaddr(source, &from.sa) == nullptr) return ZEL_SOCKETSTATUS_FamilyNotSupported;
    return ZEL_SOCKETSTATUS_Ok;
}

} // extern "C"
