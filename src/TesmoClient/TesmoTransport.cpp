// The library-wide transport set and the transport module (the modules the set's transports
// stand on).
#include "TesmoClient/Internal/TesmoTransportSet.h"

#include <cstdio>
#include <cstring>

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelBalancedTree.h"
#include "Utils/ZelUri.h"
#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyUdpTransport.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTransport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Turn/ZelTurnClient.h"
#include "Os/ZelSemaphore.h"
#include "Web/ZelWeb.h"
#include "Web/ZelWebProxyResolver.h"

namespace {

// Builds and owns a shared set of network transports: socket loops and a timer loop at the bottom,
// TCP and UDP over them, TLS over TCP and a websocket transport over TLS. On top it keeps two
// trees, one of websocket transports by host and port and one of TURN transports by URI text, each
// behind its own mutex. A creation asks the platform for a web proxy, stacks a tunnel and TLS over
// it when one is found, and stores the result for a later look-up. Other functions build transport
// addresses and put TLS settings on them through a callback. Teardown goes from the top layer
// down.
constexpr ZelInitTableEntry kTable[] = {
    {SrtpPlugInInitialize, SrtpPlugInUninitialize},
    {ZelCsTlsInitialize, ZelCsTlsUninitialize},
    // The tunnels the set builds through web proxies and conference proxy servers.
    {ZelCsWebProxyInitialize, ZelCsWebProxyUninitialize},
    {ZelCsTesmoProxyInitialize, ZelCsTesmoProxyUninitialize},
    {ZelWebInitialize, ZelWebUninitialize},
    {ZelTurnInitialize, ZelTurnUninitialize},
};
// The start and the stop of the module both pass this array together with gInitCount, so the two
// calls must keep using the same pair.
constexpr auto kRun = zel::inittable::Probed<kTable>();
ZelInt gInitCount = 0;

// Stops the loops from the last started to the first. The count is tested before it is lowered, so
// 3 stops indexes 2, 1 and 0, and 0 stops nothing. Build passes the number that really started,
// which leaves out the loop whose start failed.
void StopSocketLoops(TesmoTransportImpl *t, ZelUint started)
{
    while (started-- > 0) ZelSocketTimerLoopStop(&t->socketTimerLoops[started]);
}

// The sizes handed back are computed from engineCount, so that field must still hold the value the
// arrays were allocated with. Either array may be NULL, as after a half-failed allocation in
// Build, and the pointers are cleared afterwards.
void FreeArrays(TesmoTransportImpl *t)
{
    if (t->socketEngines != nullptr) ZelAllocatorDeallocate(t->allocator, t->socketEngines, sizeof(ZelSocketEngine *) * t->engineCount);
    if (t->socketTimerLoops != nullptr)
        ZelAllocatorDeallocate(t->allocator, t->socketTimerLoops, sizeof(ZelSocketTimerLoop) * t->engineCount);
    t->socketEngines = nullptr;
    t->socketTimerLoops = nullptr;
}

constexpr char kFile[] = "TesmoClient/TesmoTransport";

// Frees a subtree from the leaves up, since a node's links are needed until both children are
// gone. The recursion goes as deep as the tree is high. It releases the key and the node but not
// the transports in the value; DestroyEntries must have destroyed those before.
void FreeNodes(TesmoTransportImpl *t, TesmoTransportNode *n)
{
    if (n == nullptr) return;
    FreeNodes(t, n->left);
    FreeNodes(t, n->right);
    ZelStringDestruct(&n->key);
    ZelAllocatorDeallocate(t->allocator, n, sizeof(TesmoTransportNode));
}

// The transport objects are transports themselves (their table comes first): each is
// destroyed and freed as its own kind. NULL is ignored.
template <typename T, void (*Destruct)(T *)>
void DestroyAs(ZelTransport *transport, ZelAllocator *allocator)
{
    if (transport == nullptr) return;
    auto *object = reinterpret_cast<T *>(transport);
    Destruct(object);
    // The size must be the one the object was allocated with, so T has to be the kind that was
    // really constructed: a transport handed to the wrong destroy function would be destructed and
    // freed as something else.
    ZelAllocatorDeallocate(allocator, object, sizeof(T));
}

// This and DestroyWs give the two kinds of table entry one plain signature, so that DestroyEntries
// can take either as a function pointer.
void DestroyTurn(ZelTransport *transport, ZelAllocator *allocator)
{
    DestroyAs<ZelTurnUdpTransport, ZelTurnUdpTransportDestruct>(transport, allocator);
}

void DestroyWs(ZelTransport *transport, ZelAllocator *allocator) { DestroyAs<ZelWsTransport, ZelWsTransportDestruct>(transport, allocator); }

void DestroyTls(ZelTransport *transport, ZelAllocator *allocator)
{
    DestroyAs<ZelCsTlsTransport, ZelCsTlsTransportDestruct>(transport, allocator);
}

// "host:port" of a proxy, an IPv6 literal in brackets.
bool ProxyAddressText(ZelString *text, const ZelString *host, ZelUint16 port)
{
    // A colon can only occur in an IPv6 literal here, since the port comes separately. Host "::1"
    // with port 8080 gives "[::1]:8080", and host "proxy" gives "proxy:8080". The brackets are
    // added here, so the host is expected without them.
    const bool literal6 = ZelStringFindChar(host, 0, ':') != ZEL_NPOS;
    return ZelStringAppendFormatted(text, literal6 ? "[%s]:%d" : "%s:%d", ZelStringCStr(host), static_cast<int>(port)) != nullptr;
}

// A tunnel transport of kind T towards the proxy host:port: construct(object, address text)
// gives its transport or NULL. NULL, nothing held, when any step fails.
template <typename T, typename Construct>
ZelTransport *MakeTunnel(const ZelString *host, ZelUint16 port, ZelAllocator *allocator, Construct construct)
{
    // Tested before anything is constructed, so this exit has nothing to undo.
    if (host == nullptr || allocator == nullptr) return nullptr;
    ZelString address;
    if (ZelStringConstructDefault(&address, allocator) == nullptr) return nullptr;
    ZelTransport *made = nullptr;
    if (ProxyAddressText(&address, host, port)) {
        auto *object = static_cast<T *>(ZelAllocatorAllocate(allocator, sizeof(T)));
        made = object != nullptr ? construct(object, &address) : nullptr;
        // A failed construct leaves only raw memory, which is given back without a destructor
        // call. After success the object is reachable through the transport in made, and the
        // caller must end it with the destroy function for the same T.
        if (made == nullptr && object != nullptr) ZelAllocatorDeallocate(allocator, object, sizeof(T));
    }
    // Runs on success and on failure alike: the address text lives only for the duration of the
    // construct call.
    ZelStringDestruct(&address);
    return made;
}

// The two transports of a discovered proxy: the TLS transport first, since it runs over the
// tunnel transport.
void DestroyProxyTransports(TesmoTransportEntry *entry, ZelAllocator *allocator)
{
    // An entry made without a proxy has both pointers NULL and passes through here unchanged. Both
    // are cleared at the end, so a second call on the same entry does nothing.
    if (entry->secureTransport != nullptr) DestroyTls(entry->secureTransport, allocator);
    TesmoTransportDestroyWebProxyTransport(entry->webProxyTransport, allocator);
    entry->secureTransport = entry->webProxyTransport = nullptr;
}

void DestroyEntries(TesmoTransportImpl *t, TesmoTransportNode **root, void (*destroy)(ZelTransport *, ZelAllocator *))
{
    // The transports in key order (each user before what it runs over), then the nodes
    // (children before their parent).
    for (TesmoTransportNode *n = zel::tree::First(*root); n != nullptr; n = zel::tree::Next(n)) {
        // The transport can be NULL: a TURN URI whose transport could not be made is kept in the
        // table without one. The entry's own transport goes before the proxy pair because it may
        // run over that pair's TLS transport.
        if (n->value.transport != nullptr) destroy(n->value.transport, t->allocator);
        n->value.transport = nullptr;
        DestroyProxyTransports(&n->value, t->allocator);
    }
    // Only after the walk, because finding the next node needs the links of the nodes already
    // visited. The root is then cleared, so the tree reads as empty.
    FreeNodes(t, *root);
    *root = nullptr;
}

void TesmoTransportImplDestruct(TesmoTransportImpl *t)
{
    // The flag is set as the last act of a successful Build. A Build that fails has already undone
    // its own steps, so there is nothing left to take down here.
    if (!t->constructed) return;
    // The table entries go first: they run over the shared TCP, UDP and TLS transports, and the
    // TURN ones also use the timer manager, all of which are destroyed further down.
    DestroyEntries(t, &t->wsEntries, DestroyWs);
    DestroyEntries(t, &t->turnEntries, DestroyTurn);
    ZelMutexDestruct(&t->turnMutex);
    ZelMutexDestruct(&t->wsMutex);
    ZelStringDestruct(&t->webProxyPassword);
    ZelStringDestruct(&t->webProxyUserName);
    ZelStringDestruct(&t->webProxyAddress);
    // Each shared transport leaves the manager before it is destructed, so the manager does not
    // keep a pointer to a dead object. The websocket transport is destructed before the TLS
    // transport it runs over, and TLS before TCP.
    ZelTransportManagerUnregisterTransport(t->transportManager, ZelWsTransportGetTransport(&t->ws));
    ZelTransportManagerUnregisterTransport(t->transportManager, ZelCsTlsTransportGetTransport(&t->tls));
    ZelWsTransportDestruct(&t->ws);
    ZelCsTlsTransportDestruct(&t->tls);
    ZelTransportManagerUnregisterTransport(t->transportManager, ZelUdpTransportGetTransport(&t->udp));
    ZelTransportManagerUnregisterTransport(t->transportManager, ZelTcpTransportGetTransport(&t->tcp));
    ZelUdpTransportDestruct(&t->udp);
    ZelTcpTransportDestruct(&t->tcp);
    // The timer loop outlives the transports that were given its timer manager, and the socket
    // loops outlive TCP and UDP, which were given their engines. The arrays are freed last, since
    // the loops themselves live inside one of them.
    ZelTimerLoopDestruct(&t->timerLoop);
    StopSocketLoops(t, t->engineCount);
    FreeArrays(t);
    tesmo::WeakSelfRelease(&t->self, "ZelWeakPtr_TesmoTransportImplDecWeakCount_");
}

// Constructs the layers from the bottom up and counts the finished ones in step. When one fails,
// the later conditions do not hold either, and control falls through to the undo at the end, which
// takes down just what was reached. Returns true only with the whole set ready.
bool Build(TesmoTransportImpl *t, const ZelSharedPtr *handle, ZelUint engineCount, ZelUint timerThreads,
           ZelAllocator *allocator)
{
    tesmo::MakeWeakSelf(&t->self, handle);
    t->allocator = allocator;
    t->transportManager = ZelTransportManagerGetDefault();
    // Stored before the arrays are allocated, since FreeArrays computes their sizes from it, on
    // the failure paths here as well as in the destructor.
    t->engineCount = engineCount;
    const auto undoSelf = [t] { tesmo::WeakSelfRelease(&t->self, "ZelWeakPtr_TesmoTransportImplDecWeakCount_"); };
    if (t->transportManager == nullptr || engineCount == 0) return undoSelf(), false;
    t->socketTimerLoops = static_cast<ZelSocketTimerLoop *>(ZelAllocatorAllocate(allocator, sizeof(ZelSocketTimerLoop) * engineCount));
    t->socketEngines = static_cast<ZelSocketEngine **>(ZelAllocatorAllocate(allocator, sizeof(ZelSocketEngine *) * engineCount));
    // Both allocations are tried before either is tested, so both pointers have a defined value
    // and FreeArrays can release the one that succeeded.
    if (t->socketTimerLoops == nullptr || t->socketEngines == nullptr) return FreeArrays(t), undoSelf(), false;
    const ZelInt32 priority = ZelThreadGetPriorityNormal();
    // Counts the loops that are running. It stays below engineCount when a start fails, which both
    // keeps the next stage from beginning and tells the undo how many to stop.
    ZelUint started = 0;
    for (; started < engineCount; ++started) {
        char name[32];
        std::snprintf(name, sizeof name, "Sockets-%u", started);
        if (ZelSocketTimerLoopConstructAndStart(&t->socketTimerLoops[started], name, priority, allocator) == nullptr) break;
        t->socketEngines[started] = ZelSocketTimerLoopGetSocketEngine(&t->socketTimerLoops[started]);
    }
    // The values are: 1 timer loop, 2 TCP, 3 UDP, 4 TCP registered, 5 UDP registered, 6 TLS, 7
    // websocket, 8 TLS registered, 9 websocket registered, 10 websocket mutex, 11 TURN mutex. A
    // stage added in between shifts these numbers, and the undo conditions must follow.
    int step = 0; // how far the members below came, for the undo
    if (started == engineCount && ZelTimerLoopConstruct(&t->timerLoop, "Timer", priority, timerThreads, allocator) != nullptr) {
        step = 1;
        // Must come before the TLS transport is constructed, which is handed this manager;
        // MakeTurn and the conference proxy tunnels use it later too.
        t->timerManager = ZelTimerLoopGetTimerManager(&t->timerLoop);
        if (ZelTcpTransportConstruct(&t->tcp, t->socketEngines, engineCount, allocator) != nullptr) {
            step = 2;
            ZelTcpTransportSetReuseAddress(&t->tcp, true);
            if (ZelUdpTransportConstruct(&t->udp, t->socketEngines, engineCount, allocator) != nullptr) step = 3;
        }
    }
    ZelTransportManager *manager = t->transportManager;
    if (step == 3 && ZelTransportManagerRegisterTransport(manager, ZelTcpTransportGetTransport(&t->tcp))) {
        step = 4;
        if (ZelTransportManagerRegisterTransport(manager, ZelUdpTransportGetTransport(&t->udp))) step = 5;
    }
    // TLS over TCP, with the expiry of half-open incoming connections for any socket that does
    // accept, and the websocket transport over TLS.
    if (step == 5 &&
        ZelCsTlsTransportConstruct(&t->tls, nullptr, ZelTcpTransportGetTransport(&t->tcp), t->timerManager, allocator) != nullptr)
        step = 6;
    if (step == 6 && ZelWsTransportConstruct(&t->ws, ZelCsTlsTransportGetTransport(&t->tls), nullptr, "xmpp", true, allocator) != nullptr)
        step = 7;
    if (step == 7 && ZelTransportManagerRegisterTransport(manager, ZelCsTlsTransportGetTransport(&t->tls))) {
        step = 8;
        // The address builders reach the TLS settings through this pointer by way of
        // ApplyCallback, so this function decides how certificates and trust are put on an
        // address.
        t->tlsCallback = TesmoTransportApplyTlsSettings_;
        t->tlsCallbackData = nullptr;
        if (ZelTransportManagerRegisterTransport(manager, ZelWsTransportGetTransport(&t->ws))) step = 9;
    }
    if (step == 9 && ZelMutexConstruct(&t->wsMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) step = 10;
    if (step == 10 && ZelMutexConstruct(&t->turnMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) step = 11;
    if (step == 11) {
        t->wsEntries = nullptr;
        t->turnEntries = nullptr;
        ZelStringConstructDefault(&t->webProxyAddress, allocator);
        ZelStringConstructDefault(&t->webProxyUserName, allocator);
        ZelStringConstructDefault(&t->webProxyPassword, allocator);
        t->constructed = 1;
        return true;
    }
    // Undoes the steps in reverse, each under the number it set. If registering UDP fails, step is
    // 4: TCP is unregistered, then UDP, TCP and the timer loop are destructed, and the socket
    // loops and arrays follow. The TURN mutex needs no line, because reaching 11 has already
    // returned.
    if (step >= 10) ZelMutexDestruct(&t->wsMutex);
    if (step >= 9) ZelTransportManagerUnregisterTransport(manager, ZelWsTransportGetTransport(&t->ws));
    if (step >= 8) ZelTransportManagerUnregisterTransport(manager, ZelCsTlsTransportGetTransport(&t->tls));
    if (step >= 7) ZelWsTransportDestruct(&t->ws);
    if (step >= 6) ZelCsTlsTransportDestruct(&t->tls);
    if (step >= 5) ZelTransportManagerUnregisterTransport(manager, ZelUdpTransportGetTransport(&t->udp));
    if (step >= 4) ZelTransportManagerUnregisterTransport(manager, ZelTcpTransportGetTransport(&t->tcp));
    if (step >= 3) ZelUdpTransportDestruct(&t->udp);
    if (step >= 2) ZelTcpTransportDestruct(&t->tcp);
    if (step >= 1) ZelTimerLoopDestruct(&t->timerLoop);
    StopSocketLoops(t, started);
    FreeArrays(t);
    undoSelf();
    return false;
}

// The callers dereference the result at once, so the handle must hold a set.
// TesmoTransportCreateTesmoProxyTransport is the one that tests for an empty handle first.
TesmoTransportImpl *Impl(const ZelSharedPtr *handle) { return static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(handle)); }

} // namespace

ZelSharedPtr *TesmoTransportConstruct(ZelSharedPtr *handle, ZelUint engineCount, ZelUint timerThreadCount,
                                      ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoTransportImpl, TesmoTransportImplDestruct>(
        handle, allocator, [&](TesmoTransportImpl *t, const ZelSharedPtr *h) {
            // The allocator is the one the new handle carries, not the function's own parameter.
            // Build stores it in the set, and the table nodes, keys and transports are later
            // allocated and freed with it.
            return Build(t, h, engineCount, timerThreadCount, h->allocator);
        });
}

// The pointer is into the set, as with the transport getters below: the caller does not own it,
// and it is good only while a handle keeps the set alive.
ZelTimerManager *TesmoTransportGetTimerManager(const ZelSharedPtr *handle) { return Impl(handle)->timerManager; }

ZelTransport *TesmoTransportGetTcpTransport(const ZelSharedPtr *handle) { return ZelTcpTransportGetTransport(&Impl(handle)->tcp); }

ZelTransport *TesmoTransportGetUdpTransport(const ZelSharedPtr *handle) { return ZelUdpTransportGetTransport(&Impl(handle)->udp); }

ZelTransport *TesmoTransportGetTlsTransport(const ZelSharedPtr *handle) { return ZelCsTlsTransportGetTransport(&Impl(handle)->tls); }

// The user name and password are a fallback for TesmoTransportWebProxyConstruct, which uses them
// when a discovered proxy names a user but brings no password. They count only as a pair: with
// either one empty, neither is used.
ZelBool TesmoTransportSetWebProxyAddressCredentials(const ZelSharedPtr *handle, const ZelString *address,
                                                    const ZelString *userName, const ZelString *password)
{
    TesmoTransportImpl *t = Impl(handle);
    return ZelStringAssign(&t->webProxyAddress, address) != nullptr && ZelStringAssign(&t->webProxyUserName, userName) != nullptr &&
           ZelStringAssign(&t->webProxyPassword, password) != nullptr;
}

namespace {

// The key stands on the left of the comparison, the same way round as in Insert. The two must
// agree, or a look-up would walk down the wrong side of the tree. The caller holds the mutex of
// the tree.
TesmoTransportNode *FindEntry(TesmoTransportNode *root, const ZelString *key)
{
    return zel::tree::Find(root, [key](const TesmoTransportNode *n) { return ZelStringCompare(key, &n->key); });
}

// Keeps the entry under a copy of the key; false (the caller still owns the transport) when
// memory runs out or the key is there already.
bool Insert(TesmoTransportImpl *t, TesmoTransportNode **root, const ZelString *key, const TesmoTransportEntry &entry)
{
    // The place found here is used by Link further down, so the tree must not change in between:
    // the caller holds its mutex over the whole call. A key that is already present ends the call
    // before anything is allocated.
    const auto place = zel::tree::Locate(root, [key](const TesmoTransportNode *n) { return ZelStringCompare(key, &n->key); });
    if (place.node != nullptr) return false;
    auto *node = static_cast<TesmoTransportNode *>(ZelAllocatorAllocate(t->allocator, sizeof(TesmoTransportNode)));
    if (node == nullptr) return false;
    if (ZelStringConstructCopy(&node->key, key) == nullptr) {
        ZelAllocatorDeallocate(t->allocator, node, sizeof(TesmoTransportNode));
        return false;
    }
    // Copies the pointers, so from here on the node owns the transports and the caller must not
    // destroy them. Linking comes last, which means a failure above never leaves a half-made node
    // in the tree.
    node->value = entry;
    zel::tree::Link(place, node);
    return true;
}

// What discovery answers, filled on the resolver's worker thread.
struct Discovery {
    ZelSemaphore done;
    ZelWebProxyInfo proxy;
    // True only when proxy has been constructed; otherwise proxy holds nothing and must be neither
    // read nor destructed.
    bool found = false;
};

void ProxyDiscoveryCallback(ZelWebProxyResolver *, const ZelUri *, const ZelVector_ZelWebProxyInfo *proxies, void *data)
{
    auto *d = static_cast<Discovery *>(data);
    // Only the first proxy is ever used: it is the one kept.
    if (proxies != nullptr && ZelVector_ZelWebProxyInfoSize(proxies) != 0)
        d->found = ZelWebProxyInfoConstructCopy(&d->proxy, ZelVector_ZelWebProxyInfoAt(proxies, 0)) != nullptr;
    // Must be the last use of d. The waiting thread may go on at once, and it destructs the
    // semaphore and leaves the stack frame that d lives in.
    ZelSemaphoreRelease_(&d->done);
}

// Asks the platform which proxy serves the URL and waits for the answer; false when there is
// none or discovery cannot start (which is not an error). *proxy is then the caller's.
bool DiscoverWebProxy(const ZelUri *url, ZelWebProxyInfo *proxy, ZelAllocator *allocator)
{
    ZelWebProxyResolver resolver;
    if (ZelWebProxyResolverConstruct(&resolver, 0, allocator) == nullptr) return false;
    Discovery d;
    bool found = false;
    if (ZelSemaphoreConstruct(&d.done, 0) != nullptr) {
        if (ZelWebProxyResolverResolve(&resolver, url, ProxyDiscoveryCallback, &d)) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Web Proxy Discover in Progress");
            // The wait has no time limit and blocks the calling thread until the callback has run.
            // It cannot be skipped, because the callback writes to d on this stack. When the
            // resolver refuses to start, no wait is made.
            ZelSemaphoreAcquire_(&d.done);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Web Proxy Discover Completed");
            found = d.found;
        }
        ZelSemaphoreDestruct(&d.done);
    }
    ZelWebProxyResolverDestruct(&resolver);
    // On the way past this line the contents of d.proxy are handed over by plain assignment. It is
    // not destructed here, so the caller must destruct *proxy, and only when the result is true.
    if (!found) return false;
    *proxy = d.proxy;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Web Proxy Discover Found Proxy Server at %s:%u", ZelStringCStr(&proxy->host),
                 static_cast<unsigned>(proxy->port));
    return true;
}

bool NonEmpty(const ZelString *s) { return s != nullptr && ZelStringLength(s) != 0; }

// "https://" and the host:port text, parsed: the address proxy discovery is asked about.
bool DiscoveryUrl(ZelUri *url, const ZelString *hostPort, ZelAllocator *allocator)
{
    ZelString text;
    if (ZelStringConstructCStr(&text, "https://", allocator) == nullptr) return false;
    const bool ok = ZelStringAppend(&text, hostPort) != nullptr &&
                    ZelUriConstructFromString(url, ZelStringCStr(&text), allocator) != nullptr;
    ZelStringDestruct(&text);
    return ok;
}

// The inner transport of a websocket or TURN transport: the TLS transport over the proxy when
// one was found, else the one the URI asks for.
ZelTransport *Inner(const TesmoTransportEntry &proxy, ZelTransport *direct)
{
    // With a proxy the direct choice is dropped altogether, so even a "ws" or plain TURN URI then
    // runs over TLS inside the tunnel.
    return proxy.secureTransport != nullptr ? proxy.secureTransport : direct;
}

// The TURN transport for a parsed URI over the inner transport; null (logged when the server
// address is bad) when it cannot be made.
ZelTurnUdpTransport *MakeTurn(TesmoTransportImpl *t, const ZelUri *uri, ZelTransport *inner)
{
    // A TURN URI has no "//", so the server stands in the path: for
    // "turn:relay.example:3478?transport=tcp" the first segment is "relay.example:3478". A URI
    // without a segment is treated like one with a bad address.
    const ZelString *server = ZelUriGetNumPathSegments(uri) > 0 ? ZelUriGetPathSegment(uri, 0) : nullptr;
    ZelTransportAddress serverAddress;
    if (server == nullptr ||
        ZelTransportAddressConstructFromString(&serverAddress, inner, ZelStringCStr(server), ZelStringLength(server)) == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoTransportCreateTurnTransport failed to created transport address for %s",
                      server != nullptr ? ZelStringCStr(server) : "");
        return nullptr;
    }
    auto *turn = static_cast<ZelTurnUdpTransport *>(ZelAllocatorAllocate(t->allocator, sizeof(ZelTurnUdpTransport)));
    if (turn != nullptr &&
        ZelTurnUdpTransportConstruct(turn, inner, nullptr, &serverAddress, nullptr, nullptr, t->timerManager, t->allocator) == nullptr) {
        // Only the memory is given back, as the construct did not succeed. The inner transport
        // belongs to the caller and is left alone on every path.
        ZelAllocatorDeallocate(t->allocator, turn, sizeof(ZelTurnUdpTransport));
        turn = nullptr;
    }
    ZelTransportAddressDestruct(&serverAddress);
    return turn;
}

bool Is(const char *text, const char *value) { return text != nullptr && std::strcmp(text, value) == 0; }


} // namespace

ZelBool TesmoTransportWebProxyConstruct(TesmoTransportEntry *entry, const ZelSharedPtr *handle, const ZelUri *url,
                                        ZelAllocator *allocator)
{
    *entry = {nullptr, nullptr, nullptr, allocator};
    // Without a URL no discovery takes place and the entry stays empty, which the callers read as
    // "connect directly". The entry is filled in before this test, so it is valid on every return.
    if (url == nullptr) return true;
    ZelWebProxyInfo proxy;
    // No proxy is the ordinary case and counts as success. The result is false only when a proxy
    // was found but its credentials are incomplete, or when building the authorization or the TLS
    // layer fails. The entry then still holds no transports, and the caller has nothing to
    // destroy.
    if (!DiscoverWebProxy(url, &proxy, allocator)) return true;
    // The proxy's own credentials, else the ones the application gave the set.
    const TesmoTransportImpl *t = Impl(handle);
    const ZelString *user = ZelWebProxyInfoGetUsername(&proxy), *password = ZelWebProxyInfoGetPassword(&proxy);
    bool ok = true;
    // The fallback applies only to a proxy that names a user without a password, and it replaces
    // both values, not just the missing one. With proxy user "a" and a stored pair "b" and "c",
    // the text sent is "b:c". A proxy without a user name is used without credentials.
    if (NonEmpty(user) && !NonEmpty(password)) {
        if (NonEmpty(&t->webProxyUserName) && NonEmpty(&t->webProxyPassword)) {
            user = &t->webProxyUserName;
            password = &t->webProxyPassword;
        } else {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Web Proxy Credentials Missing for: %s, %s", ZelStringCStr(&proxy.host),
                          ZelStringCStr(user));
            ok = false;
        }
    }
    if (ok) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Web Proxy Server: %s", ZelStringCStr(&proxy.host));
        // The user name alone: the password never reaches the log.
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Web Proxy Auth: %s", NonEmpty(user) ? ZelStringCStr(user) : "");
        // "user:password", or nothing for a proxy that asks for no credentials.
        ZelString authorization;
        ZelStringConstructDefault(&authorization, allocator);
        if (NonEmpty(user) &&
            ZelStringAppendFormatted(&authorization, "%s:%s", ZelStringCStr(user), ZelStringCStr(password)) == nullptr) {
            ok = false;
        }
        // A tunnel that cannot be made leaves the entry without a proxy: the connection is made
        // directly.
        ZelTransport *tunnel = ok ? TesmoTransportCreateWebProxyTransport(&proxy.host, proxy.port, &authorization, false, false,
                                                                          ZelTcpTransportGetTransport(&Impl(handle)->tcp), allocator)
                                  : nullptr;
        ZelStringDestruct(&authorization);
        if (tunnel != nullptr) {
            auto *tls = static_cast<ZelCsTlsTransport *>(ZelAllocatorAllocate(allocator, sizeof(ZelCsTlsTransport)));
            // This TLS layer belongs to the entry and is separate from the shared one in the set.
            // If it cannot be made, the tunnel beneath it is destroyed as well, since the entry
            // records either both transports or neither.
            if (tls == nullptr || ZelCsTlsTransportConstruct(tls, nullptr, tunnel, nullptr, allocator) == nullptr) {
                if (tls != nullptr) ZelAllocatorDeallocate(allocator, tls, sizeof(ZelCsTlsTransport));
                TesmoTransportDestroyWebProxyTransport(tunnel, allocator);
                ok = false;
            } else {
                entry->secureTransport = ZelCsTlsTransportGetTransport(tls);
                entry->webProxyTransport = tunnel;
            }
        }
    }
    // Only now, because user and password may still point into the proxy info up to the point
    // where the authorization text is made.
    ZelWebProxyInfoDestruct(&proxy);
    return ok;
}

ZelTransport *TesmoTransportCreateWebProxyTransport(const ZelString *host, ZelUint16 port, const ZelString *authorization,
                                                    ZelBool tlsToProxy, ZelBool tls12Only, ZelTransport *inner,
                                                    ZelAllocator *allocator)
{
    if (inner == nullptr) return nullptr;
    // An empty text is treated like NULL, so the tunnel is constructed without credentials. This
    // is how TesmoTransportWebProxyConstruct passes on a proxy that asked for none.
    const ZelString *auth = authorization != nullptr && ZelStringLength(authorization) != 0 ? authorization : nullptr;
    return MakeTunnel<ZelCsWebProxyTransport>(host, port, allocator, [&](ZelCsWebProxyTransport *t, const ZelString *address) {
        return ZelCsWebProxyTransportConstruct(t, "WEBPROXY", inner, tlsToProxy, tls12Only, nullptr, nullptr, address, auth, allocator) != nullptr
                   ? ZelCsWebProxyTransportGetTransport(t)
                   : nullptr;
    });
}

void TesmoTransportDestroyWebProxyTransport(ZelTransport *transport, ZelAllocator *allocator)
{
    DestroyAs<ZelCsWebProxyTransport, ZelCsWebProxyTransportDestruct>(transport, allocator);
}

ZelTransport *TesmoTransportCreateTesmoProxyTransport(const ZelSharedPtr *handle, const ZelString *host, ZelUint16 port,
                                                      ZelBool tls, ZelBool tls12Only, ZelTransport *inner, ZelAllocator *allocator)
{
    // The set is needed for its timer manager, so an empty handle ends the call here. The tunnel
    // made below is given that manager and the inner transport, and must therefore be destroyed
    // before either of them.
    if (handle == nullptr || ZelSharedPtrIsEmpty(handle) || inner == nullptr) return nullptr;
    ZelTimerManager *timers = Impl(handle)->timerManager;
    return MakeTunnel<ZelCsTesmoProxyUdpTransport>(host, port, allocator, [&](ZelCsTesmoProxyUdpTransport *t, const ZelString *address) {
        return ZelCsTesmoProxyUdpTransportConstruct(t, "PROXY", inner, tls, tls12Only, nullptr, ZelStringCStr(address), timers, allocator) != nullptr
                   ? ZelCsTesmoProxyUdpTransportGetTransport(t)
                   : nullptr;
    });
}

void TesmoTransportDestroyTesmoProxyTransport(ZelTransport *transport, ZelAllocator *allocator)
{
    DestroyAs<ZelCsTesmoProxyUdpTransport, ZelCsTesmoProxyUdpTransportDestruct>(transport, allocator);
}

// Makes the transport for a URI at most once. The whole URI text is the key, query included, so
// the same server with another "transport" value gets an entry of its own. Nothing is returned:
// the caller fetches the result with TesmoTransportFindTurnTransport and the same text.
void TesmoTransportCreateTurnTransport(const ZelSharedPtr *handle, const ZelString *text)
{
    TesmoTransportImpl *t = Impl(handle);
    // Held over the whole creation, discovery included: a look-up waits for it.
    zel::MutexLock lock(&t->turnMutex);
    if (FindEntry(t->turnEntries, text) != nullptr) return;
    ZelUri uri;
    if (ZelUriConstructFromString(&uri, ZelStringCStr(text), t->allocator) == nullptr) return;
    // This value and the scheme together pick the route. "turn:h" and "turn:h?transport=udp" use
    // UDP without discovery, "turn:h?transport=tcp" asks for a proxy and otherwise uses TCP, and
    // "turns:h?transport=tcp" asks too and otherwise uses TLS.
    const char *kind = ZelUriGetQueryParamCStr(&uri, "transport");
    const ZelString *server = ZelUriGetNumPathSegments(&uri) > 0 ? ZelUriGetPathSegment(&uri, 0) : nullptr;
    ZelString none;
    ZelStringConstructDefault(&none, t->allocator);
    ZelUri url;
    bool ok = DiscoveryUrl(&url, server != nullptr ? server : &none, t->allocator);
    TesmoTransportEntry entry;
    if (ok) {
        // Relayed UDP goes to the server directly; only a stream to it may pass a web proxy.
        ok = TesmoTransportWebProxyConstruct(&entry, handle, kind != nullptr && !Is(kind, "udp") ? &url : nullptr, t->allocator);
        ZelUriDestruct(&url);
    }
    // A failure before this point, such as missing proxy credentials, stores no entry, so the next
    // call for the URI tries again. From here on an entry is stored even when its transport is
    // NULL.
    if (ok) {
        ZelTransport *direct = Is(ZelStringCStr(&uri.scheme), "turns") ? ZelCsTlsTransportGetTransport(&t->tls)
                               : Is(kind, "tcp")                        ? ZelTcpTransportGetTransport(&t->tcp)
                                                                        : ZelUdpTransportGetTransport(&t->udp);
        ZelTurnUdpTransport *turn = MakeTurn(t, &uri, Inner(entry, direct));
        entry.transport = turn != nullptr ? ZelTurnUdpTransportGetTransport(turn) : nullptr;
        // A URI whose transport could not be made is kept all the same, so it is not retried.
        if (!Insert(t, &t->turnEntries, text, entry)) {
            // The mutex has been held since the look-up found no entry, so Insert can fail here
            // only for lack of memory. The TURN transport goes first, as it may run over the proxy
            // transports destroyed after it.
            if (entry.transport != nullptr) DestroyTurn(entry.transport, t->allocator);
            DestroyProxyTransports(&entry, t->allocator);
        }
    }
    ZelStringDestruct(&none);
    ZelUriDestruct(&uri);
}

// Makes the websocket transport for the host and port of the URI unless there is one already.
// Unlike the TURN creation, it holds the mutex only for the look-up and the insertion, so look-ups
// of other hosts are not held up while discovery waits.
void TesmoTransportCreateWsTransport(const ZelSharedPtr *handle, ZelUri *uri)
{
    TesmoTransportImpl *t = Impl(handle);
    const ZelString *key = ZelUriGetHostPort(uri);
    if (key == nullptr) return;
    {
        zel::MutexLock lock(&t->wsMutex);
        if (FindEntry(t->wsEntries, key) != nullptr) return;
    }
    // The address discovery is asked about: host:port as the key has it (an IPv6 literal in
    // brackets), the port only when the URI names one.
    ZelString hostPort;
    ZelStringConstructDefault(&hostPort, t->allocator);
    const bool literal6 = ZelStringFindChar(&uri->host, 0, ':') != ZEL_NPOS;
    bool ok = uri->port != 0 ? ZelStringAssign(&hostPort, key) != nullptr
                             : ZelStringAppendFormatted(&hostPort, literal6 ? "[%s]" : "%s", ZelStringCStr(&uri->host)) != nullptr;
    ZelUri url;
    // The short circuit matters: url is constructed only when this ends up true, and the early
    // return below relies on that to skip its destructor.
    ok = ok && DiscoveryUrl(&url, &hostPort, t->allocator);
    ZelStringDestruct(&hostPort);
    if (!ok) return;
    TesmoTransportEntry entry;
    ok = TesmoTransportWebProxyConstruct(&entry, handle, &url, t->allocator);
    ZelUriDestruct(&url);
    if (!ok) return;
    // Only the exact scheme "ws" selects plain TCP; any other goes over TLS. The choice has no
    // effect when a proxy was found, because Inner then takes the TLS transport of the entry.
    ZelTransport *direct = Is(ZelStringCStr(&uri->scheme), "ws") ? ZelTcpTransportGetTransport(&t->tcp)
                                                                : ZelCsTlsTransportGetTransport(&t->tls);
    auto *ws = static_cast<ZelWsTransport *>(ZelAllocatorAllocate(t->allocator, sizeof(ZelWsTransport)));
    if (ws == nullptr || ZelWsTransportConstruct(ws, Inner(entry, direct), nullptr, "xmpp", true, t->allocator) == nullptr) {
        if (ws != nullptr) ZelAllocatorDeallocate(t->allocator, ws, sizeof(ZelWsTransport));
        // Nothing is stored on this path, so a later call for the same host starts again with
        // discovery. A TURN URI behaves differently and keeps its failed entry.
        DestroyProxyTransports(&entry, t->allocator);
        return;
    }
    entry.transport = ZelWsTransportGetTransport(ws);
    zel::MutexLock lock(&t->wsMutex);
    // Two callers may race for one key: the first entry stays.
    if (!Insert(t, &t->wsEntries, key, entry)) {
        // The loser of the race destroys what it built, the websocket transport before the proxy
        // transports it may run over. Its caller still finds a usable entry, the one the other
        // thread stored.
        DestroyWs(entry.transport, t->allocator);
        DestroyProxyTransports(&entry, t->allocator);
    }
}

const TesmoTransportEntry *TesmoTransportFindWsTransport(const ZelSharedPtr *handle, ZelUri *uri)
{
    TesmoTransportImpl *t = Impl(handle);
    const ZelString *key = ZelUriGetHostPort(uri);
    if (key == nullptr) return nullptr;
    zel::MutexLock lock(&t->wsMutex);
    const TesmoTransportNode *n = FindEntry(t->wsEntries, key);
    // The pointer goes into the tree node and stays good after the mutex is released, because
    // nodes are freed only when the whole set is destroyed. The caller must keep a handle to the
    // set for as long as it uses the entry.
    return n != nullptr ? &n->value : nullptr;
}

ZelTransport *TesmoTransportEntryGetTransport(const TesmoTransportEntry *entry) { return entry->transport; }

ZelTransport *TesmoTransportEntryGetSecureTransport(const TesmoTransportEntry *entry) { return entry->secureTransport; }

ZelTransport *TesmoTransportFindTurnTransport(const ZelSharedPtr *handle, const ZelString *text)
{
    TesmoTransportImpl *t = Impl(handle);
    zel::MutexLock lock(&t->turnMutex);
    const TesmoTransportNode *n = FindEntry(t->turnEntries, text);
    // NULL has two meanings here: no entry was created for this text, or one was created but its
    // transport could not be made.
    return n != nullptr ? n->value.transport : nullptr;
}

// The callback Build installs. On false the address is still constructed, possibly with part of
// the settings applied, and the callers destruct it through Fail.
ZelBool TesmoTransportApplyTlsSettings_(const ZelSharedPtr *, ZelTransportAddress *address, const TesmoTlsSettings *settings,
                                        const char *hostName, ZelBool, void *)
{
    ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(address);
    if (d == nullptr) return false;
    // Without settings: no certificate of our own and the system's trust store.
    ZelString empty;
    ZelStringConstructDefault(&empty, d->allocator);
    // A certificate of zero length is passed on as NULL, meaning no certificate of our own, so
    // default-constructed settings behave like absent ones in this respect.
    const ZelString *certificate = settings != nullptr && ZelStringLength(&settings->certificate) != 0 ? &settings->certificate : nullptr;
    const bool ok = ZelCsTlsTransportAddressSetTlsInfo(address, certificate, settings != nullptr ? &settings->privateKey : nullptr,
                                                       settings != nullptr ? &settings->privateKeyPassword : nullptr,
                                                       settings != nullptr ? &settings->authorityList : &empty,
                                                       settings != nullptr ? &settings->authorityText : &empty, false, true);
    ZelStringDestruct(&empty);
    if (!ok) return false;
    // The server is checked against the name we meant to reach (sent as the server name too),
    // not only against the trust store: the host name given, else the host of the address text.
    if (hostName != nullptr && hostName[0] != '\0' && ZelStringAssignCStr(&d->hostName, hostName) == nullptr) return false;
    // Set only after the TLS data and the host name are in place, so the flag is not put on an
    // address whose settings failed.
    ZelCsTlsTransportAddressSetTlsFlag(address);
    return true;
}

namespace {

// The one place where the stored callback is called, with its data pointer. It does not test the
// callback for NULL.
bool ApplyCallback(const ZelSharedPtr *handle, ZelTransportAddress *address, const TesmoTlsSettings *settings,
                   const char *hostName, ZelBool flag)
{
    const TesmoTransportImpl *t = Impl(handle);
    return t->tlsCallback(handle, address, settings, hostName, flag, t->tlsCallbackData);
}

// Lets a caller give up in a single return statement. The address must have been constructed
// already; after this it holds nothing.
ZelTransportAddress *Fail(ZelTransportAddress *address)
{
    ZelTransportAddressDestruct(address);
    return nullptr;
}

} // namespace

ZelTransportAddress *TesmoTransportBuildTransportAddress(const ZelSharedPtr *handle, ZelTransportAddress *address,
                                                         const char *hostName, const char *text, ZelBool secure,
                                                         const TesmoTlsSettings *settings, ZelBool flag)
{
    // Tested first because the length is taken from the text below. A NULL result from this
    // function means the address holds nothing and must not be destructed by the caller.
    if (text == nullptr) return nullptr;
    TesmoTransportImpl *t = Impl(handle);
    const bool tls = secure && t->tlsCallback != nullptr;
    ZelTransport *transport = tls ? ZelCsTlsTransportGetTransport(&t->tls) : ZelTcpTransportGetTransport(&t->tcp);
    if (ZelTransportAddressConstructFromString(address, transport, text, std::strlen(text)) == nullptr) return nullptr;
    if (tls && !ApplyCallback(handle, address, settings, hostName, flag)) return Fail(address);
    return address;
}

ZelTransportAddress *TesmoTransportBuildLocalTransportAddress(const ZelSharedPtr *handle, ZelTransportAddress *address,
                                                              ZelTransport *transport, const TesmoTlsSettings *settings,
                                                              ZelBool flag)
{
    TesmoTransportImpl *t = Impl(handle);
    // When the caller names no transport, the presence of settings decides: with settings the
    // shared TLS transport, without them TCP. A transport the caller does name is used as it is.
    if (transport == nullptr)
        transport = settings != nullptr ? ZelCsTlsTransportGetTransport(&t->tls) : ZelTcpTransportGetTransport(&t->tcp);
    if (ZelTransportAddressConstruct(address, transport) == nullptr) return nullptr;
    ZelTransportAddressSetType(address, ZEL_TRANSPORTADDRESS_TYPE_Host);
    // No host name is passed, as a local address has no server to check against. With the callback
    // Build installs, this fails for an address that carries no TLS data, so settings go together
    // with a TLS transport.
    if (settings != nullptr && !ApplyCallback(handle, address, settings, nullptr, flag)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoTransportBuildLocalTransportAddress failed TLS Transport Callback");
        return Fail(address);
    }
    return address;
}

ZelTransportAddress *TesmoTransportBuildTransportAddressFromIpAddress(const ZelSharedPtr *handle, ZelTransportAddress *address,
                                                                      const ZelIpAddress *ip, ZelUint16 port, ZelBool secure,
                                                                      const TesmoTlsSettings *settings, ZelBool flag)
{
    // Only the two real address families are accepted; an address without a family yields NULL
    // before anything is constructed.
    if (ip == nullptr || (ip->family != ZEL_IPADDRESSFAMILY_IPV4 && ip->family != ZEL_IPADDRESSFAMILY_IPV6)) return nullptr;
    TesmoTransportImpl *t = Impl(handle);
    ZelSocketAddress socketAddress = {};
    socketAddress.ip = *ip;
    socketAddress.port = port;
    if (!secure || t->tlsCallback == nullptr)
        return ZelTransportAddressConstructFromSocketAddress(address, ZelTcpTransportGetTransport(&t->tcp), &socketAddress);
    ZelTransport *tls = ZelCsTlsTransportGetTransport(&t->tls);
    // Only a side with a certificate of its own (a server) binds the given address.
    if (settings != nullptr && ZelStringLength(&settings->certificate) != 0) {
        if (ZelTransportAddressConstructFromSocketAddress(address, tls, &socketAddress) == nullptr) return nullptr;
    } else {
        // The given IP address and port are left out here: without a certificate the result is a
        // plain host-type address on the TLS transport, whatever port was passed in.
        if (ZelTransportAddressConstruct(address, tls) == nullptr) return nullptr;
        ZelTransportAddressSetType(address, ZEL_TRANSPORTADDRESS_TYPE_Host);
    }
    if (!ApplyCallback(handle, address, settings, nullptr, flag)) return Fail(address);
    return address;
}

ZelTransportAddress *TesmoTransportAddressSetWsInnerAddress(ZelTransportAddress *address, const ZelTransportAddress *inner)
{
    ZelWsTransportAddressData *d = ZelWsTransportAddressGetData(address);
    // On failure the address stays constructed and still belongs to the caller, unlike in the
    // builders above, which destruct it. NULL comes back when the address has no websocket data or
    // the inner address is not accepted.
    return d != nullptr && ZelWsTransportAddressSetInnerAddress(d, inner) ? address : nullptr;
}

TesmoTlsSettings *TesmoTlsSettingsConstruct(TesmoTlsSettings *s, ZelAllocator *allocator)
{
    if (allocator == nullptr) return nullptr;
    s->allocator = allocator;
    s->firstOption = true;
    s->secondOption = true;
    // The same six strings are listed in the destructor. A string added to the settings must go
    // into both lists, or it would be used without being constructed or would never be released.
    for (ZelString *text : {&s->certificate, &s->privateKey, &s->privateKeyPassword, &s->authorityList, &s->furtherText,
                            &s->authorityText})
        ZelStringConstructDefault(text, allocator);
    return s;
}

void TesmoTlsSettingsDestruct(TesmoTlsSettings *s)
{
    for (ZelString *text : {&s->certificate, &s->privateKey, &s->privateKeyPassword, &s->authorityList, &s->furtherText,
                            &s->authorityText})
        ZelStringDestruct(text);
}

void TesmoTlsSettingsSetFirstOption(TesmoTlsSettings *s, ZelBool on) { s->firstOption = on; }

void TesmoTlsSettingsSetSecondOption(TesmoTlsSettings *s, ZelBool on) { s->secondOption = on; }

ZelBool TesmoTlsSettingsSetAuthorityText(TesmoTlsSettings *s, const char *text)
{
    // NULL is stored as an empty text, so passing it clears the value. The two setters below treat
    // NULL in the same way.
    return ZelStringAssignCStr(&s->authorityText, text != nullptr ? text : "") != nullptr;
}

ZelBool TesmoTlsSettingsSetAuthorityList(TesmoTlsSettings *s, const char *text)
{
    return ZelStringAssignCStr(&s->authorityList, text != nullptr ? text : "") != nullptr;
}

ZelBool TesmoTlsSettingsSetFurtherText(TesmoTlsSettings *s, const char *text)
{
    return ZelStringAssignCStr(&s->furtherText, text != nullptr ? text : "") != nullptr;
}

// The string belongs to the settings: the pointer ends with them, and its contents change with the
// next call of the matching setter.
const ZelString *TesmoTlsSettingsGetAuthorityText(const TesmoTlsSettings *s) { return &s->authorityText; }

const ZelString *TesmoTlsSettingsGetAuthorityList(const TesmoTlsSettings *s) { return &s->authorityList; }

// The characters are those of the stored string, so fetch the pointer again after
// TesmoTlsSettingsSetAuthorityList, which may replace them.
const char *TesmoTlsSettingsGetAuthorityListCStr(const TesmoTlsSettings *s) { return ZelStringCStr(&s->authorityList); }

extern "C" {

ZelBool TesmoTransportInitializeModule_(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void TesmoTransportUninitializeModule_(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
