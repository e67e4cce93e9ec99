// The TCP transport: its engine set, its sockets (listening or active-only), their port choice
// and their addresses. Connections live in ZelTcpConnection.cpp.
#include "Transport/ZelTcpTransport.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelHost.h"
#include "Transport/ZelTransportLog.h"

namespace {

// Fills the two function tables through which generic transport code reaches TCP, and builds and
// tears down the ZelTcpTransport record behind them. CreateSocket decides from the address whether
// a socket listens, opens the listening port if so, and assigns an engine entry; no event is
// delivered until StartAsync registers the socket with that engine and with the interface watcher.
// Stop undoes the registration and DestroySocket releases the rest. Sockets borrow the transport's
// allocator, settings, interface registry and engine entries, so they must all be gone before
// ZelTcpTransportDestruct, which waits for connections still unwinding before it frees those.
constexpr const char *kFile = "Transport/ZelTcpTransport";
// Bounds the sequential search, so a wide range that is fully taken costs at most 64 further binds
// after the random one.
constexpr ZelUint kMaxPortAttempts = 64;

// The casts here and in SocketOf rely on plugIn being the first member of ZelTcpTransport and head
// the first of ZelTcpSocket; moving either breaks every table function.
ZelTcpTransport *TransportOf(ZelTransport *t) { return reinterpret_cast<ZelTcpTransport *>(t); }
ZelTcpSocket *SocketOf(ZelTransportSocket *s) { return reinterpret_cast<ZelTcpSocket *>(s); }

// Runs when the watched local address disappears. It reports the loss through the receiver and
// releases nothing itself: the socket stays allocated until its owner calls DestroySocket.
void InterfaceLost(ZelNetworkInterfaceListener *, const ZelIpAddress *, void *data)
{
    auto *ts = static_cast<ZelTcpSocket *>(data);
    // The receiver is NULL before StartAsync, after a failed start and after Stop; the loss is
    // then dropped. The SocketClosed slot is optional too.
    ZelTransportReceiver *receiver = ts->receiver;
    if (receiver != nullptr && (*receiver)->SocketClosed != nullptr) {
        (*receiver)->SocketClosed(receiver, &ts->head, ZEL_SOCKETSTATUS_NetworkDown);
    }
}

// A port held by another socket is logged only at INFO where the bind meets it (a search goes on
// to the next); when no port of the request was free, that is the failure to report.
void ReportNoFreePort(const ZelSocketAddress *bind, ZelUint16 minPort, ZelUint16 maxPort, ZelSocketStatus status)
{
    if (status != ZEL_SOCKETSTATUS_AddressInUse) return; // the bind logged it at ERROR already
    char text[ZEL_SOCKETADDRESS_MAX_TEXT] = "";
    ZelSocketAddressAsStr(bind, text, sizeof text);
    // With a fixed port both bounds print that port, so a request for 8080 reads "ports
    // 8080-8080"; otherwise the requested range is shown, not the last port tried.
    ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "No free port to listen on for addr %s (ports %u-%u): %s", text,
                  unsigned(bind->port != 0 ? bind->port : minPort), unsigned(bind->port != 0 ? bind->port : maxPort),
                  ZelSocketStatusGetString(status));
}

// One listen over [minPort, maxPort]. *randomTried tells whether a random port of a range was
// tried, so that its failure may be followed by a sequential search.
bool OpenTcpServerSocketOnce(ZelTcpSocket *ts, ZelTcpTransport *t, const ZelSocketAddress *bindAddress, ZelUint16 *port,
                             bool *randomTried, ZelUint16 minPort, ZelUint16 maxPort, ZelSocketStatus *status)
{
    *port = 0;
    *randomTried = false;
    ZelUint16 chosen;
    if (bindAddress->port != 0) {
        chosen = bindAddress->port;
    } else if (minPort == maxPort) {
        // A range of 0 to 0 also lands here, which leaves the choice to the platform just as the
        // full range does.
        chosen = minPort;
    } else if (minPort == 0 && maxPort == 65535) {
        chosen = 0; // the platform chooses; nothing to retry when that fails
    } else {
        ZelUint16 r = 0;
        // This failure leaves *port at 0 and *status as it was. CreateSocket later turns a status
        // that is still Ok into Miscellaneous.
        if (!ZelRandomGetBytes(&r, sizeof r)) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Unable to get random local port");
            return false;
        }
        // Port 0 would hand the choice to the platform and could fall outside the range, so the
        // draw starts at 1. The maximum is above the minimum here, hence at least 1, and the
        // divisor below cannot be 0.
        const ZelUint lo = minPort == 0 ? 1u : minPort;
        // For ports 5000-5003 and r = 6 this gives 5000 + 6 % 4 = 5002.
        chosen = static_cast<ZelUint16>(lo + r % (maxPort - lo + 1u));
        *randomTried = true;
    }
    *port = chosen;
    ZelSocketAddress at = *bindAddress;
    at.port = chosen;
    const bool reuse = t->reuseAddress && bindAddress->port != 0;
    if (ZelSocketTcpConstructListening(&ts->listeningSocket, &at, reuse) == nullptr) {
        *status = ZelSocketErrorCodeToStatus();
        return false;
    }
    // A non-blocking listener: an accept that finds nothing (the peer gave up meanwhile, or
    // another wake-up took it) returns at once instead of stalling the engine's thread.
    const ZelSocketStatus nb = ZelSocketSetNonBlocking(&ts->listeningSocket);
    if (nb != ZEL_SOCKETSTATUS_Ok) {
        // The caller sees false and assumes nothing is open, so the bound socket must be closed
        // here, or its descriptor would leak and the port stay taken.
        ZelSocketClose(&ts->listeningSocket);
        *status = nb;
        return false;
    }
    return true;
}

// Makes one attempt and, if that was a random pick from a range, walks on from the failed port,
// wrapping at the top. On success ts->listeningSocket is open; on failure it is closed and *status
// holds the result of the last attempt that set it.
bool OpenTcpServerSocket(ZelTcpSocket *ts, ZelTcpTransport *t, const ZelTransportAddress *local, ZelSocketStatus *status)
{
    const ZelUint16 *minP = ZelTransportAddressGetMinPort(local);
    const ZelUint16 *maxP = ZelTransportAddressGetMaxPort(local);
    // Missing bounds widen to 0 and 65535, the combination that lets the platform choose the port.
    const ZelUint16 minPort = minP != nullptr ? *minP : 0;
    const ZelUint16 maxPort = maxP != nullptr ? *maxP : 65535;
    // With the bounds reversed, the unsigned range sizes computed from them would wrap to huge
    // values.
    ZEL_ASSERT_TEXT(minPort <= maxPort, "minPort <= maxPort", "OpenTcpServerSocket", kFile);
    const ZelSocketAddress *bind = ZelTransportAddressGetAddress(local);
    ZelUint16 port = 0;
    bool randomTried = false;
    if (OpenTcpServerSocketOnce(ts, t, bind, &port, &randomTried, minPort, maxPort, status)) return true;
    // A fixed port, a single-port range or a platform choice leaves randomTried false: there is no
    // other port to try, so the failure is final.
    if (port != 0 && randomTried) {
        // The count covers the whole range, so a small one ends by retrying the first pick. If
        // 5002 failed in 5000-5003, the four attempts are 5003, 5000, 5001 and 5002.
        const ZelUint attempts = std::min<ZelUint>(maxPort - minPort + 1u, kMaxPortAttempts);
        // Held in a type wider than the port, so that 65535 + 1 becomes 65536 and compares above
        // maxPort instead of wrapping to 0.
        ZelUint next = port + 1u;
        for (ZelUint i = 0; i < attempts; ++i) {
            // With a minimum of 0 the wrap yields port 0, which the call below takes as no port
            // given: it draws a new random port, and the walk continues from there.
            if (next > maxPort) next = minPort;
            ZelSocketAddress exact = *bind;
            exact.port = static_cast<ZelUint16>(next);
            bool tried = false;
            // Any failure moves on to the next port, not just one that says the port is in use.
            if (OpenTcpServerSocketOnce(ts, t, &exact, &port, &tried, minPort, maxPort, status)) return true;
            // Still 0 means no port was chosen because the random source failed, so there is
            // nothing to continue from.
            if (port == 0) break;
            next = port + 1u;
        }
    }
    ReportNoFreePort(bind, minPort, maxPort, *status);
    return false;
}

// ---- Transport table ----

ZelTransportSocket *CreateSocket(ZelTransport *tr, const ZelTransportAddress *local, ZelSocketStatus *status);
void DestroySocket(ZelTransport *tr, ZelTransportSocket *s);

// Sets the widest port range and leaves the address itself alone, which is why
// ConstructAddressFromSocketAddress can set the address first and then call this.
ZelTransportAddress *ConstructAddress(ZelTransport *, ZelTransportAddress *a)
{
    ZelTransportAddressSetMinPort(a, 0);
    ZelTransportAddressSetMaxPort(a, 65535);
    return a;
}

ZelTransportAddress *ConstructAddressFromSocketAddress(ZelTransport *tr, ZelTransportAddress *a, const ZelSocketAddress *sa)
{
    ZelTransportAddressSetAddress(a, sa);
    return ConstructAddress(tr, a);
}

// Resolves the text and keeps the first address found; further ones are ignored. On either failure
// it logs, returns nullptr and leaves the caller's address untouched.
ZelTransportAddress *ConstructAddressFromString(ZelTransport *tr, ZelTransportAddress *a, const char *text, ZelSizeT)
{
    ZelHost host;
    ZelHostStatus hs = ZEL_HOSTSTATUS_OtherFailure; // a text that does not even split reports this
    if (ZelHostConstructFromString(&host, text, TransportOf(tr)->allocator, &hs) == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Error resolving address %s: %s", text != nullptr ? text : "(null)",
                      ZelHostStatusGetString(hs));
        return nullptr;
    }
    if (ZelVector_ZelSocketAddressSize(&host) == 0) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Error resolving address %s: %s", text,
                      ZelHostStatusGetString(ZEL_HOSTSTATUS_NoAddresses));
        // An empty result is still a constructed host and has to be destructed, unlike the failed
        // construction above.
        ZelVector_ZelSocketAddressDestruct(&host);
        return nullptr;
    }
    ConstructAddressFromSocketAddress(tr, a, ZelVector_ZelSocketAddressAt(&host, 0));
    ZelVector_ZelSocketAddressDestruct(&host);
    return a;
}

const char *GetType(ZelTransport *) { return "TCP"; }

// ---- Socket table ----

ZelBool StartAsync(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelInt *completed, ZelSocketStatus *status)
{
    ZelTcpSocket *ts = SocketOf(s);
    // Set before anything is registered, because an event may arrive on another thread as soon as
    // a listener is active and looks for the receiver here.
    ts->receiver = receiver;
    bool listening = false;
    bool ok = true;
    // This start completes at once: a synchronous starter stops waiting before anything can
    // deliver, since the receiver may destroy the socket in its first callback.
    ZelTransportSocketStartDelivering(s);
    // An unspecified address belongs to no single interface, so there is no particular address
    // whose loss could be watched.
    if (ts->hasLocalAddress && !ZelIpAddressIsUnspecified(&ts->localAddress.ip)) {
        ok = ZelNetworkInterfaceListenerStart(&ts->interfaceListener, &ts->localAddress.ip);
        listening = ok;
    }
    // Active-only sockets have nothing to accept and skip the engine. If the engine refuses a
    // listening socket, the interface listener is stopped again, but only when this call started
    // it.
    if (ok && !ts->activeOnly && !ZelSocketEngineAddListener(ts->entry->engine, &ts->socketListener)) {
        if (listening) ZelNetworkInterfaceListenerStop(&ts->interfaceListener);
        ok = false;
    }
    if (!ok) {
        ts->receiver = nullptr;
        if (completed != nullptr) *completed = ZEL_TRANSPORT_COMPLETED_Failed;
        if (status != nullptr) *status = ZEL_SOCKETSTATUS_Miscellaneous;
        return false;
    }
    if (completed != nullptr) *completed = ZEL_TRANSPORT_COMPLETED_Done;
    if (status != nullptr) *status = ZEL_SOCKETSTATUS_Ok;
    return true;
}

// Reverses StartAsync while keeping the listening socket open and bound. The interface listener is
// stopped even for an unspecified address, where it was never started, so stopping an idle
// listener has to remain harmless.
void Stop(ZelTransportSocket *s)
{
    ZelTcpSocket *ts = SocketOf(s);
    if (ts->hasLocalAddress) ZelNetworkInterfaceListenerStop(&ts->interfaceListener);
    if (!ts->activeOnly) ZelSocketEngineRemoveListener(ts->entry->engine, &ts->socketListener);
    ts->receiver = nullptr;
}

// A listening socket asks the platform for its bound address, since ts->localAddress carries port
// 0 and the real port may have been picked by the search. An active-only socket reports the stored
// address, if it has one, and port 0.
ZelBool GetLocalAddress(ZelTransportSocket *s, ZelTransportAddress *a)
{
    ZelTcpSocket *ts = SocketOf(s);
    ZelTransport *tr = ZelTcpTransportGetTransport(ts->transport);
    if (ts->activeOnly) {
        if (ts->hasLocalAddress) {
            if (ZelTransportAddressConstructFromSocketAddress(a, tr, &ts->localAddress) == nullptr) return false;
        } else if (ZelTransportAddressConstruct(a, tr) == nullptr) {
            return false;
        }
        // Marks the address so that passing it back to CreateSocket gives an active-only socket
        // again instead of one that listens.
        ZelTransportAddressSetConnectionMode(a, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active);
        return true;
    }
    ZelSocketAddress bound{};
    if (ZelSocketGetLocalAddress(&ts->listeningSocket, &bound) != ZEL_SOCKETSTATUS_Ok) return false;
    return ZelTransportAddressConstructFromSocketAddress(a, tr, &bound) != nullptr;
}

// A value set earlier wins over asking the platform. An active-only socket has no descriptor to
// ask, so it returns false until SetPrecedence has stored something.
ZelBool GetPrecedence(ZelTransportSocket *s, ZelInt32 *value)
{
    ZelTcpSocket *ts = SocketOf(s);
    if (ts->precedence != -1) {
        *value = ts->precedence;
        return true;
    }
    if (ts->activeOnly) return false;
    return ZelSocketGetPrecedence(&ts->listeningSocket, value) == ZEL_SOCKETSTATUS_Ok;
}

ZelBool SetPrecedence(ZelTransportSocket *s, ZelInt32 value)
{
    ZelTcpSocket *ts = SocketOf(s);
    // The platform is told first; if it refuses, the stored value stays as it was. An active-only
    // socket just records the value.
    if (!ts->activeOnly && ZelSocketSetPrecedence(&ts->listeningSocket, value) != ZEL_SOCKETSTATUS_Ok) return false;
    ts->precedence = value;
    return true;
}

ZelBool IsAddressSupported(ZelTransportSocket *s, const ZelTransportAddress *remote)
{
    ZelTcpSocket *ts = SocketOf(s);
    // Without a local address either family will do. With one, an IPv4 socket, for example, cannot
    // reach an IPv6 remote, so the families must match.
    if (!ts->hasLocalAddress) return true;
    const ZelSocketAddress *ra = ZelTransportAddressGetAddress(remote);
    ZEL_ASSERT_TEXT(ra != NULL, "remoteSocketAddress != NULL", "IsAddressSupported", kFile);
    return ra->ip.family == ts->localAddress.ip.family;
}

// Both tables are filled by position: an entry must stay in the slot order of its struct, and
// nullptr marks a slot this transport leaves empty.
constexpr ZelTransportSocketPlugIn kSocketPlugIn = {
    nullptr,         StartAsync,       Stop,    ZelTcpSocketCreateConnection, ZelTcpSocketDestroyConnection,
    GetLocalAddress, nullptr,          nullptr, nullptr,
    nullptr,         GetPrecedence,    SetPrecedence, IsAddressSupported,
};

constexpr ZelTransportPlugIn kPlugIn = {
    CreateSocket, nullptr, DestroySocket, ConstructAddress, ConstructAddressFromSocketAddress,
    ConstructAddressFromString, nullptr, nullptr, nullptr, GetType, GetType, ZelTransportAnswerTrue,
    ZelTransportAnswerFalse, ZelTransportAnswerFalse, ZelTransportAnswerFalse,
};

// Builds the record in raw memory, so each member needs an explicit value. The engine entry is
// chosen and counted last, once nothing more can fail, so the error path has no count to take
// back.
ZelTransportSocket *CreateSocket(ZelTransport *tr, const ZelTransportAddress *local, ZelSocketStatus *status)
{
    ZelTcpTransport *t = TransportOf(tr);
    ZelSocketStatus ignored = ZEL_SOCKETSTATUS_Ok;
    if (status == nullptr) status = &ignored;
    auto *ts = static_cast<ZelTcpSocket *>(ZelAllocatorAllocate(t->allocator, sizeof(ZelTcpSocket)));
    if (ts == nullptr) {
        *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
        return nullptr;
    }
    *status = ZEL_SOCKETSTATUS_Ok;
    ts->listeningSocket = ZelSocket{-1, 0, -1};
    if (ZelTransportSocketConstructBase(&ts->head, &kSocketPlugIn) == nullptr) {
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        ZelAllocatorDeallocate(t->allocator, ts, sizeof(ZelTcpSocket));
        return nullptr;
    }
    ts->receiver = nullptr;
    ts->transport = t;
    ts->acceptStarved = false;
    // In no engine and without callbacks until a listen installs the accepting one.
    ZelSocketListenerConstruct(&ts->socketListener, &ts->listeningSocket);
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(local);
    bool interfaceListener = false;
    bool ok = true;
    if (sa == nullptr) {
        ts->activeOnly = true;
        // Also records that interfaceListener was not constructed; Stop and DestroySocket test
        // this flag before touching it.
        ts->hasLocalAddress = false;
        ts->localAddress = ZelSocketAddress{};
    } else {
        ts->hasLocalAddress = true;
        const ZelTransportAddressConnectionMode *mode = ZelTransportAddressGetConnectionMode(local);
        // Listening is the default for an address: a missing mode, or one other than Active, opens
        // a port.
        ts->activeOnly = mode != nullptr && *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active;
        ts->localAddress = *sa;
        // The port is dropped from the stored copy only; OpenTcpServerSocket reads the requested
        // one from local.
        ts->localAddress.port = 0;
        if (ZelNetworkInterfaceListenerConstruct(&ts->interfaceListener, &t->interfaceListeners, InterfaceLost, ts,
                                                 t->allocator) == nullptr) {
            *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
            ok = false;
        } else {
            interfaceListener = true;
        }
        if (ok && !ts->activeOnly) {
            ok = OpenTcpServerSocket(ts, t, local, status);
            if (ok) {
                if (!ZelSocketListenerSetCallback(&ts->socketListener, ZelTcpSocketProcessAccept,
                                                  ZEL_SOCKETCONDITION_Accepting, ts)) {
                    // The shared cleanup below does not close the listening socket, so this one
                    // failure after a successful open does it here.
                    ZelSocketClose(&ts->listeningSocket);
                    ok = false;
                }
            }
        }
    }
    if (!ok) {
        // Destructed only if constructed, and before the record is freed, because the listener
        // holds ts as its callback data.
        if (interfaceListener) ZelNetworkInterfaceListenerDestruct(&ts->interfaceListener);
        ZelTransportSocketDestructBase(&ts->head);
        // Some failures set no status, such as a failing random source or a refused callback; the
        // caller must not see Ok beside a nullptr.
        if (*status == ZEL_SOCKETSTATUS_Ok) *status = ZEL_SOCKETSTATUS_Miscellaneous;
        ZelAllocatorDeallocate(t->allocator, ts, sizeof(ZelTcpSocket));
        return nullptr;
    }
    ts->entry = ZelTcpTransportPickEngine_(t);
    ZelTransportEngineCountAdd(&ts->entry->listenerCount, 1);
    ts->precedence = -1;
    *status = ZEL_SOCKETSTATUS_Ok;
    return &ts->head;
}

void DestroySocket(ZelTransport *, ZelTransportSocket *s)
{
    ZelTcpSocket *ts = SocketOf(s);
    ZelTransportEngineCountAdd(&ts->entry->listenerCount, -1);
    if (!ts->activeOnly) {
        // The engine must stop watching the socket before it is closed: a closed descriptor number
        // can be reused by the platform for something unrelated.
        ZelSocketEngineRemoveListener(ts->entry->engine, &ts->socketListener);
        ZelSocketClose(&ts->listeningSocket);
    }
    if (ts->hasLocalAddress) {
        ZelNetworkInterfaceListenerStop(&ts->interfaceListener);
        ZelNetworkInterfaceListenerDestruct(&ts->interfaceListener);
    }
    ZelTransportSocketDestructBase(&ts->head);
    ZelAllocatorDeallocate(ts->transport->allocator, ts, sizeof(ZelTcpSocket));
}

} // namespace

extern "C" {

// Acquires entries, mutex, condition and interface registry in that order, and each failure
// releases the earlier ones in reverse. The engines are borrowed and must outlive the transport;
// the record itself belongs to the caller.
ZelTcpTransport *ZelTcpTransportConstruct(ZelTcpTransport *t, ZelSocketEngine *const *engines, ZelUint32 count,
                                          ZelAllocator *allocator)
{
    // PickEngine_ returns an entry unconditionally, so an empty set cannot be allowed.
    if (count == 0) return nullptr;
    t->plugIn = &kPlugIn;
    t->entries = static_cast<ZelTcpEngineEntry *>(ZelAllocatorAllocate(allocator, sizeof(ZelTcpEngineEntry) * count));
    if (t->entries == nullptr) return nullptr;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (ZelUint32 i = 0; i < count; ++i) {
        t->entries[i].engine = engines[i];
        t->entries[i].listenerCount = 0;
        t->entries[i].connectionCount = 0;
        ZelTransportEngineTrafficInit(&t->entries[i].traffic, now);
    }
    t->engineCount = count;
    if (ZelMutexConstruct(&t->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, t->entries, sizeof(ZelTcpEngineEntry) * count);
        return nullptr;
    }
    t->destroyedConnections = ZelTcpConnectionList{nullptr, nullptr, 0};
    t->destroysInCallback = 0;
    t->releasesUnderWay = 0;
    if (ZelConditionConstruct(&t->destroysInCallbackDone, &t->mutex) == nullptr) {
        ZelMutexDestruct(&t->mutex);
        ZelAllocatorDeallocate(allocator, t->entries, sizeof(ZelTcpEngineEntry) * count);
        return nullptr;
    }
    if (ZelNetworkInterfaceListenerManagerConstruct(&t->interfaceListeners, allocator) == nullptr) {
        ZelConditionDestruct(&t->destroysInCallbackDone);
        ZelMutexDestruct(&t->mutex);
        ZelAllocatorDeallocate(allocator, t->entries, sizeof(ZelTcpEngineEntry) * count);
        return nullptr;
    }
    t->sendQueueLimit = 0;
    t->reuseAddress = false;
    t->allocator = allocator;
    return t;
}

// Blocks until callbacks of destroyed connections have returned, so a call from inside such a
// callback would wait for itself. The record t is not freed.
void ZelTcpTransportDestruct(ZelTcpTransport *t)
{
    ZelNetworkInterfaceListenerManagerStop(&t->interfaceListeners);
    // A connection its user destroyed inside its own callback is finished when that callback
    // leaves, on the engine's thread; until then it still counts traffic on its engine entry and
    // will join the list of destroyed connections.
    ZelMutexLock(&t->mutex);
    while (t->destroysInCallback > 0) ZelConditionWait(&t->destroysInCallbackDone);
    ZelMutexUnlock(&t->mutex);
    ZelTcpTransportExpireConnections(t, true);
    // A parked connection whose last awaited event came on an engine thread before the expiry
    // took the list was taken off it there and is being released: the release still uses the
    // mutex and the engine entries. Once the expiry has marked the rest, no event takes another.
    ZelMutexLock(&t->mutex);
    while (t->releasesUnderWay > 0) ZelConditionWait(&t->destroysInCallbackDone);
    ZelMutexUnlock(&t->mutex);
    // Stopped at the start but destructed only now, since the connections released in between hold
    // interface listeners of their own. The engine entries go last, because those releases use
    // them too.
    ZelNetworkInterfaceListenerManagerDestruct(&t->interfaceListeners);
    ZelConditionDestruct(&t->destroysInCallbackDone);
    ZelMutexDestruct(&t->mutex);
    ZelAllocatorDeallocate(t->allocator, t->entries, sizeof(ZelTcpEngineEntry) * t->engineCount);
}

ZelTransport *ZelTcpTransportGetTransport(ZelTcpTransport *t) { return reinterpret_cast<ZelTransport *>(t); }

void ZelTcpTransportSetReuseAddress(ZelTcpTransport *t, ZelBool reuse) { t->reuseAddress = reuse; }

void ZelTcpTransportSetSendQueueLimit(ZelTcpTransport *t, ZelInt32 limit) { t->sendQueueLimit = limit; }

// Chooses without reserving: the caller raises the count on the entry it gets. The pointer goes
// into t->entries and stays valid until the transport is destructed.
ZelTcpEngineEntry *ZelTcpTransportPickEngine_(ZelTcpTransport *t)
{
    const ZelUint index = ZelTransportEnginesPick(
        t->entries, t->engineCount,
        [](const ZelTcpEngineEntry &e) {
            // Tie-breakers for equal traffic, compared left to right: an engine with 2 connections
            // and 5 listeners is preferred to one with 3 connections and none.
            return std::array<ZelInt32, 2>{ZelTransportEngineCountGet(&e.connectionCount),
                                           ZelTransportEngineCountGet(&e.listenerCount)};
        },
        [](ZelUint i, const ZelTcpEngineEntry &e) {
            ZEL_LOG_DEBUG(zelTransportLogCategory, kFile,
                          "TCP Engine %u: Listeners: %2d. Connections: %3d. Packets: %5u. Bytes: %7u.",
                          static_cast<unsigned>(i), static_cast<int>(ZelTransportEngineCountGet(&e.listenerCount)),
                          static_cast<int>(ZelTransportEngineCountGet(&e.connectionCount)),
                          static_cast<unsigned>(ZelTransportEngineTrafficGetPackets(&e.traffic)),
                          static_cast<unsigned>(ZelTransportEngineTrafficGetBytes(&e.traffic)));
        },
        [](ZelUint i) { ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Selected TCP engine %d", static_cast<int>(i)); });
    return &t->entries[index];
}

} // extern "C"
