// The connection manager: its transports (built once, at construction), its lists of listeners
// and connections, and the receiver through which the transports' events reach the connections.
// The manager's mutex guards the lists, the id counter and `started`; it is never held while
// connections are deleted, listeners or engines stopped, or the owner called.
#include "ConferenceServer/ConnMgr/ZelCsConnMgr.h"

#include <cstddef>
#include <cstring>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"

namespace {

// Ties the socket engines, the layered transports, the listeners and the connections into one
// manager. Construction builds the engines and a TCP transport, stacks optional proxies on it and
// puts TLS on top; m->transport ends up as the outermost layer for plain traffic. Start sets
// listeners going, and incoming connections arrive at the receiver callbacks, which find the
// manager through its embedded receiver and hand the new connection to the owner. Outgoing ones go
// through NewConn and then an Establish call. A listed connection holds one reference for the
// list, which goes back when DeleteConn unlinks it.
constexpr const char *kFile = "ConferenceServer/ConnMgr/ZelCsConnMgr";
// Room for a listener's address in a log line. The size is passed on to the formatting functions
// together with the buffer.
constexpr ZelSizeT kAddressText = 128;

ZelInt gInitCount = 0;
// Stays 0 until the first Initialize has registered the category. The log macros below read it at
// each use, so records written earlier carry 0.
ZelInt gLogCategory = 0;

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},     {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize}, {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsWebProxyInitialize, ZelCsWebProxyUninitialize}, {ZelCsTesmoProxyInitialize, ZelCsTesmoProxyUninitialize},
    {ZelCsTlsInitialize, ZelCsTlsUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

#define MGR_LOG(level, ...) ZEL_LOG(level, gLogCategory, kFile, __VA_ARGS__)
#define MGR_INFO(...) MGR_LOG(ZEL_LOGLEVEL_INFO, __VA_ARGS__)
#define MGR_ERROR(...) MGR_LOG(ZEL_LOGLEVEL_ERROR, __VA_ARGS__)
#define MGR_WARNING(...) MGR_LOG(ZEL_LOGLEVEL_WARNING, __VA_ARGS__)

// The %p conversion expects a plain void pointer, and passing a typed or const one through
// variable arguments would not match it.
void *P(const void *p) { return const_cast<void *>(p); }
// Passing a null pointer to %s is undefined, so an absent optional string is printed as the word
// NULL.
const char *Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "NULL"; }

// Steps back from the embedded receiver to the manager that contains it: if the field lay at
// offset 200, it would subtract 200 bytes. It therefore works just for the address of m->receiver
// itself. A receiver stored elsewhere, even a copy of the field, would give a wrong manager.
ZelCsConnMgr *ManagerOf(ZelTransportReceiver *r)
{
    return reinterpret_cast<ZelCsConnMgr *>(reinterpret_cast<char *>(r) - offsetof(ZelCsConnMgr, receiver));
}

// Destructs the first built engines but frees the whole array, so construction can use it after a
// partial failure. With 4 engines and built = 2, engines 0 and 1 are destructed while the size of
// 4 is given back. numSocketEngines must therefore still be the count used for the allocation.
void DestroyEngines(ZelCsConnMgr *m, ZelUint built)
{
    for (ZelUint i = 0; i < built; ++i) ZelCsSocketEngineDestruct(&m->socketEngines[i]);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), m->socketEngines, sizeof(ZelCsSocketEngine) * m->numSocketEngines);
    m->socketEngines = nullptr;
}

// Stands in the receiver's data slot and turns the boolean result of
// ZelCsConnMgrReceiverProcessData into an action, since this callback has no result of its own to
// report with.
void ProcessDataEntry(ZelTransportReceiver *r, ZelTransportConnection *c, void *context, const ZelUint8 *bytes,
                      ZelUint length, ZelBool, const ZelSocketPacketInfo *)
{
    // A stream whose framing broke cannot be read in step again: it is closed.
    if (!ZelCsConnMgrReceiverProcessData(r, c, context, bytes, length) && context != nullptr)
        ZelCsConnMgrConnClosed(static_cast<ZelCsConnMgrConn *>(context), -1);
}

// Builds the bottom of the transport stack in steps and undoes the earlier ones itself when one
// fails, so after false the caller must not call TransportDestruct. On success m->transport points
// at the TCP layer, which BuildLayers then builds on.
bool TransportConstruct(ZelCsConnMgr *m, ZelInt32 priority)
{
    MGR_INFO("ConnMgr %p TransportConstruct (numSocketEngines=%lu)", P(m), static_cast<unsigned long>(m->numSocketEngines));
    ZelTransportReceiverPlugInConstruct(&m->receiverPlugIn, ZelCsConnMgrReceiverNewConnection, nullptr, nullptr,
                                        ZelCsConnMgrReceiverConnectComplete, ZelCsConnMgrReceiverConnectionClosed,
                                        ProcessDataEntry, ZelCsConnMgrReceiverProcessPacket);
    // The receiver holds the address of a plug-in that lies inside the manager. A constructed
    // manager must therefore stay where it is in memory; moving its bytes would leave this pointer
    // on the old place.
    m->receiver = &m->receiverPlugIn;
    ZelAllocator *a = ZelAllocatorGetDefault();
    m->socketEngines = static_cast<ZelCsSocketEngine *>(ZelAllocatorAllocate(a, sizeof(ZelCsSocketEngine) * m->numSocketEngines));
    if (m->socketEngines == nullptr) {
        MGR_ERROR("ConnMgr %p TransportConstruct failed - could not allocate socket engines", P(m));
        return false;
    }
    // The TCP transport takes an array of engine pointers, while the manager keeps the engines
    // themselves side by side. This array serves the construct call alone and is freed on each way
    // out.
    auto **engines = static_cast<ZelSocketEngine **>(ZelAllocatorAllocate(a, sizeof(ZelSocketEngine *) * m->numSocketEngines));
    if (engines == nullptr) {
        MGR_ERROR("ConnMgr %p TransportConstruct failed - could not allocate socket engine pointers", P(m));
        DestroyEngines(m, 0);
        return false;
    }
    for (ZelUint i = 0; i < m->numSocketEngines; ++i) {
        if (!ZelCsSocketEngineConstruct(&m->socketEngines[i], "Socket Engine", priority)) {
            MGR_ERROR("ConnMgr %p TransportConstruct failed - construct socket engines", P(m));
            ZelAllocatorDeallocate(a, engines, sizeof(ZelSocketEngine *) * m->numSocketEngines);
            // Passing i leaves out the engine that just failed. If the third of four fails, i is 2
            // and engines 0 and 1 are destructed.
            DestroyEngines(m, i);
            return false;
        }
        engines[i] = ZelCsSocketEngineGetSocketEngine(&m->socketEngines[i]);
    }
    const bool tcp = ZelTcpTransportConstruct(&m->tcpTransport, engines, m->numSocketEngines, a) != nullptr;
    // Freed before the result is looked at, so that success and failure share one release.
    ZelAllocatorDeallocate(a, engines, sizeof(ZelSocketEngine *) * m->numSocketEngines);
    if (!tcp) {
        MGR_ERROR("ConnMgr %p TransportConstruct failed - could not construct TCP transport", P(m));
        DestroyEngines(m, m->numSocketEngines);
        return false;
    }
    ZelTcpTransportSetReuseAddress(&m->tcpTransport, true);
    m->transport = ZelTcpTransportGetTransport(&m->tcpTransport);
    return true;
}

// The TCP transport goes first because it was built on the engines and still refers to them.
void TransportDestruct(ZelCsConnMgr *m)
{
    MGR_INFO("ConnMgr %p TransportDestruct", P(m));
    ZelTcpTransportDestruct(&m->tcpTransport);
    DestroyEngines(m, m->numSocketEngines);
}

// "host:port" of a proxy entry on the default allocator.
bool ProxyText(ZelString *out, const ZelString *address, ZelUint16 port)
{
    return ZelStringConstructFormatted(out, ZelAllocatorGetDefault(), "%s:%u", ZelStringCStr(address),
                                       static_cast<unsigned>(port)) != nullptr;
}

// Takes down the proxy layers from the top: the tesmo or reverse proxy rests on the web proxy when
// both were built. The flags tell which ones exist, so it serves a half-finished construction as
// well as the destructor. Clearing each flag keeps a second call from destructing a layer twice.
void DestroyProxies(ZelCsConnMgr *m)
{
    if (m->tesmoProxyBuilt) {
        MGR_INFO("ConnMgr %p TesmoProxyDestruct", P(m));
        ZelCsTesmoProxyTcpTransportDestruct(&m->tesmoProxyTransport);
        m->tesmoProxyBuilt = false;
    }
    if (m->reverseProxyBuilt) {
        MGR_INFO("ConnMgr %p ReverseProxyDestruct", P(m));
        ZelCsWebProxyTransportDestruct(&m->reverseProxyTransport);
        m->reverseProxyBuilt = false;
    }
    if (m->webProxyBuilt) {
        MGR_INFO("ConnMgr %p WebProxyDestruct", P(m));
        ZelCsWebProxyTransportDestruct(&m->webProxyTransport);
        m->webProxyBuilt = false;
    }
}

// Stacks the optional layers, each taking the current m->transport as its lower one and then
// replacing it. With a web proxy and a tesmo proxy the chain is TCP, web proxy, tesmo proxy, and
// plain connections enter at the last. On failure the layers already built stay marked in their
// flags, and the caller removes them with DestroyProxies.
bool BuildLayers(ZelCsConnMgr *m, const ZelCsConnMgrProxyInfo *pi, ZelBool enableTls)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    if (pi != nullptr && pi->webProxy.Address != nullptr) {
        ZelString text;
        if (!ProxyText(&text, pi->webProxy.Address, pi->webProxy.Port)) {
            MGR_ERROR("ConnMgr %p WebProxyConstruct failed - StringConstructFormatted", P(m));
            MGR_ERROR("ConnMgrConstruct failed - could not construct web proxy transport");
            return false;
        }
        const bool ok = ZelCsWebProxyTransportConstruct(&m->webProxyTransport, nullptr, m->transport, pi->webProxy.UseTls,
                                                        pi->webProxy.Tls12Only, nullptr, nullptr, &text,
                                                        pi->webProxy.AuthInfo, a) != nullptr;
        // The address text is given back before the result is checked, so neither branch can leak
        // it.
        ZelStringDestruct(&text);
        if (!ok) {
            MGR_ERROR("ConnMgr %p WebProxyConstruct failed - could not construct Proxy transport", P(m));
            MGR_ERROR("ConnMgrConstruct failed - could not construct web proxy transport");
            return false;
        }
        // Set after the constructor has succeeded, because DestroyProxies destructs whatever is
        // flagged. Setting it earlier would destruct a transport that was never built.
        m->webProxyBuilt = true;
        m->transport = ZelCsWebProxyTransportGetTransport(&m->webProxyTransport);
    }
    // The two outer proxies exclude each other. When both addresses are given, the tesmo proxy is
    // built and the reverse proxy entry is passed over.
    const bool tesmo = pi != nullptr && pi->tesmoProxy.Address != nullptr;
    if (pi != nullptr && pi->reverseProxy.Address != nullptr && !tesmo) {
        ZelString text;
        if (!ProxyText(&text, pi->reverseProxy.Address, pi->reverseProxy.Port)) {
            MGR_ERROR("ConnMgr %p ReverseProxyConstruct failed - StringConstructFormatted", P(m));
            MGR_ERROR("ConnMgrConstruct failed - could not construct reverse web proxy transport");
            return false;
        }
        const bool ok = ZelCsWebProxyTransportConstruct(&m->reverseProxyTransport, nullptr, m->transport,
                                                        pi->reverseProxy.UseTls, pi->reverseProxy.Tls12Only,
                                                        pi->reverseProxy.CaList, nullptr, &text, pi->reverseProxy.AuthInfo,
                                                        a) != nullptr;
        ZelStringDestruct(&text);
        if (!ok) {
            MGR_ERROR("ConnMgr %p ReverseProxyConstruct failed - could not construct Proxy transport", P(m));
            MGR_ERROR("ConnMgrConstruct failed - could not construct reverse web proxy transport");
            return false;
        }
        m->reverseProxyBuilt = true;
        m->transport = ZelCsWebProxyTransportGetTransport(&m->reverseProxyTransport);
    }
    if (tesmo) {
        ZelString text;
        if (!ProxyText(&text, pi->tesmoProxy.Address, pi->tesmoProxy.Port)) {
            MGR_ERROR("ConnMgr %p TesmoProxyTcpConstruct failed - StringConstructFormatted", P(m));
            MGR_ERROR("ConnMgrConstruct failed - could not construct tesmo proxy transport");
            return false;
        }
        const bool ok = ZelCsTesmoProxyTcpTransportConstruct(
                            &m->tesmoProxyTransport, nullptr, m->transport, pi->tesmoProxy.UseTls, pi->tesmoProxy.Tls12Only,
                            pi->tesmoProxy.CaList != nullptr ? ZelStringCStr(pi->tesmoProxy.CaList) : nullptr,
                            ZelStringCStr(&text), a) != nullptr;
        ZelStringDestruct(&text);
        if (!ok) {
            MGR_ERROR("ConnMgr %p TesmoProxyTcpConstruct failed - could not construct TesmoProxy transport", P(m));
            MGR_ERROR("ConnMgrConstruct failed - could not construct tesmo proxy transport");
            return false;
        }
        m->tesmoProxyBuilt = true;
        m->transport = ZelCsTesmoProxyTcpTransportGetTransport(&m->tesmoProxyTransport);
    }
    // TLS is built last, over whichever layer is outermost by then, and does not replace
    // m->transport. Plain and secure connections can thus be opened side by side from the same
    // manager, both passing through the same proxies.
    if (enableTls) {
        if (ZelCsTlsTransportConstruct(&m->tlsTransport, nullptr, m->transport, m->timerMgr, a) == nullptr) {
            MGR_ERROR("ConnMgr %p TlsConstruct failed - could not construct TLS transport", P(m));
            MGR_ERROR("ConnMgrConstruct failed - could not construct TLS transport");
            return false;
        }
        m->tlsBuilt = true;
    }
    return true;
}

// Prints the entries as they were given, not the layers that were built: a reverse proxy shows up
// here even when BuildLayers passed it over for the tesmo proxy.
void LogProxyInfo(ZelCsConnMgr *m, const ZelCsConnMgrProxyInfo *pi)
{
    if (pi == nullptr) return;
    // The proxies' credentials are never printed, only whether there are any.
    if (pi->tesmoProxy.Address != nullptr)
        MGR_INFO("ConnMgr %p tesmoProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, CaList=%s", P(m),
                 Text(pi->tesmoProxy.Address), pi->tesmoProxy.Port, pi->tesmoProxy.UseTls, pi->tesmoProxy.Tls12Only,
                 Text(pi->tesmoProxy.CaList));
    if (pi->webProxy.Address != nullptr)
        MGR_INFO("ConnMgr %p webProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, AuthInfo=%s", P(m),
                 Text(pi->webProxy.Address), pi->webProxy.Port, pi->webProxy.UseTls, pi->webProxy.Tls12Only,
                 pi->webProxy.AuthInfo != nullptr ? "yes" : "NULL");
    if (pi->reverseProxy.Address != nullptr)
        MGR_INFO("ConnMgr %p reverseProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, CaList=%s, AuthInfo=%s",
                 P(m), Text(pi->reverseProxy.Address), pi->reverseProxy.Port, pi->reverseProxy.UseTls,
                 pi->reverseProxy.Tls12Only, Text(pi->reverseProxy.CaList),
                 pi->reverseProxy.AuthInfo != nullptr ? "yes" : "NULL");
}

// Unlinks a connection from the list (mutex held); true when it was in it.
bool Unlink(ZelCsConnMgr *m, ZelCsConnMgrConn *c)
{
    if (c->listNode.node == nullptr) return false;
    ZelList_ZelVoidPtrErase(&m->connections, c->listNode);
    c->listNode.node = nullptr;
    return true;
}

// Appends a connection (mutex held); the list's reference is the creation's.
bool Append(ZelCsConnMgr *m, ZelCsConnMgrConn *c)
{
    ZelVoidPtr p = c;
    c->listNode = ZelList_ZelVoidPtrInsert(&m->connections, ZelList_ZelVoidPtrEnd(&m->connections), &p);
    return c->listNode.node != nullptr;
}

void ListenerText(ZelCsConnMgrListener *l, char *text, ZelSizeT size)
{
    // Leaves a valid empty string in case the formatting function writes nothing. A transport with
    // its own address form is asked first, and the plain socket address is the fallback.
    text[0] = '\0';
    ZelTransport *t = l->address.transport;
    if (t != nullptr && t->plugIn->GetAddressString != nullptr) {
        t->plugIn->GetAddressString(t, &l->address, text, size);
    } else {
        ZelSocketAddressAsStr(&l->address.address, text, size);
    }
}

} // namespace

extern "C" {

ZelBool ZelCsConnMgrInitialize(void)
{
    if (!ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount)) return false;
    // The count is 1 just after the first successful call, so the category is registered once for
    // nested initializations and not again for each of them.
    if (gInitCount == 1) gLogCategory = ZelLogRegisterCategory("ZelCsConnMgr", "Conference Server Connection Manager");
    return true;
}

void ZelCsConnMgrUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelInt ZelCsConnMgrGetLogCategory(void) { return gLogCategory; }

// Builds the manager in caller-provided storage and returns it, or null with the steps already
// taken undone in reverse. Bad arguments are refused before the storage is touched. A null
// proxyInfo means no proxies, and an autoCloseTime of 0 is accepted while a negative one is not.
// No listener runs and no connection can be made until Start.
ZelCsConnMgr *ZelCsConnMgrConstruct(ZelCsConnMgr *m, ZelTimerManager *timerMgr, ZelUint numSocketEngines,
                                    ZelInt32 socketEnginePriority, const ZelCsConnMgrProxyInfo *proxyInfo,
                                    ZelInt32 precedence, ZelBool enableTls, ZelBool useFramer, ZelTime autoCloseTime,
                                    const ZelCsConnMgrConnCallbacks *callbacks, ZelCsConnMgrNewConnFn newConn, void *owner)
{
    if (m == nullptr || timerMgr == nullptr || numSocketEngines == 0 || autoCloseTime < 0 || callbacks == nullptr ||
        callbacks->connEstablished == nullptr || callbacks->connClosed == nullptr || callbacks->msgReceived == nullptr ||
        newConn == nullptr)
        return nullptr;
    // The zeroed flags matter on the failure path: DestroyProxies reads them to learn which layers
    // exist, possibly before a single one was built.
    std::memset(static_cast<void *>(m), 0, sizeof(*m));
    // The mutex is recursive because Start and AddListenAddr hold it while starting a listener. If
    // that led back into ReceiverNewConnection on the same thread, a plain mutex would block
    // forever.
    if (ZelMutexConstruct(&m->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        MGR_ERROR("ConnMgrConstruct failed - could not construct mutex");
        return nullptr;
    }
    ZelList_ZelVoidPtrConstruct(&m->listeners, ZelAllocatorGetDefault());
    ZelList_ZelVoidPtrConstruct(&m->connections, ZelAllocatorGetDefault());
    // These two are set ahead of the rest because the next steps read them: TransportConstruct
    // sizes its arrays by the engine count, and BuildLayers passes the timer manager to TLS.
    m->timerMgr = timerMgr;
    m->numSocketEngines = numSocketEngines;
    if (!TransportConstruct(m, socketEnginePriority)) {
        ZelList_ZelVoidPtrDestruct(&m->connections);
        ZelList_ZelVoidPtrDestruct(&m->listeners);
        ZelMutexDestruct(&m->mutex);
        return nullptr;
    }
    if (!BuildLayers(m, proxyInfo, enableTls)) {
        // Layers come down before the TCP transport they rest on, and this runs after a failed TLS
        // step as well.
        DestroyProxies(m);
        TransportDestruct(m);
        ZelList_ZelVoidPtrDestruct(&m->connections);
        ZelList_ZelVoidPtrDestruct(&m->listeners);
        ZelMutexDestruct(&m->mutex);
        return nullptr;
    }
    m->nextConnId = 0;
    m->autoCloseTime = autoCloseTime;
    m->newConn = newConn;
    m->owner = owner;
    m->started = false;
    m->useFramer = useFramer;
    // Kept as a copy, so the caller's structure may go away after this call. Connections are
    // created with a pointer to this copy, which ties it to the manager's lifetime.
    m->callbacks = *callbacks;
    // Keeps 0 to 255 and turns anything else into -1. So 46 stays 46, while 300 and -5 both become
    // -1.
    m->precedence = precedence >= 0 && precedence <= 255 ? precedence : -1;
    MGR_INFO("ConnMgr %p constructed (timerMgr=%p, numSocketEngines=%lu, proxyInfo=%s, enableTls=%d, useFramer=%d, "
             "precedence=%d)",
             P(m), P(timerMgr), static_cast<unsigned long>(numSocketEngines), proxyInfo != nullptr ? "yes" : "no",
             enableTls ? 1 : 0, useFramer ? 1 : 0, static_cast<int>(m->precedence));
    LogProxyInfo(m, proxyInfo);
    return m;
}

// Undoes construction from the outside in: connections and listeners first, then TLS, the proxies,
// TCP and the engines. Listeners must go before the transports because their addresses refer to
// one. On a manager that is not running, Stop returns early and the rest still happens.
void ZelCsConnMgrDestruct(ZelCsConnMgr *m)
{
    if (m == nullptr) return;
    MGR_INFO("ConnMgr %p destruct", P(m));
    ZelCsConnMgrStop(m);
    // Destroys the listeners but leaves the list's nodes in place, so the iterator stays valid.
    // The nodes go with the list further down.
    for (auto it = ZelList_ZelVoidPtrBegin(&m->listeners); !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&m->listeners));
         it = ZelList_ZelVoidPtrIteratorNext(it))
        ZelCsConnMgrListenerDestroy(static_cast<ZelCsConnMgrListener *>(*ZelList_ZelVoidPtrIteratorContentOf(it)));
    if (m->tlsBuilt) {
        MGR_INFO("ConnMgr %p TlsDestruct", P(m));
        ZelCsTlsTransportDestruct(&m->tlsTransport);
        m->tlsBuilt = false;
    }
    DestroyProxies(m);
    TransportDestruct(m);
    ZelList_ZelVoidPtrDestruct(&m->connections);
    ZelList_ZelVoidPtrDestruct(&m->listeners);
    ZelMutexDestruct(&m->mutex);
}

// A listener that cannot be started does not stop the others: it is logged, taken off the list and
// destroyed. A pointer obtained from ZelCsConnMgrAddListenAddr before Start may therefore no
// longer be usable afterwards. A second Start without a Stop changes nothing and logs a warning.
void ZelCsConnMgrStart(ZelCsConnMgr *m)
{
    if (m == nullptr) return;
    MGR_INFO("ConnMgr %p start", P(m));
    ZelMutexLock(&m->mutex);
    if (m->started) {
        ZelMutexUnlock(&m->mutex);
        MGR_WARNING("ConnMgrStart %p failed - already started", P(m));
        return;
    }
    // Set before the first listener runs, because ReceiverNewConnection refuses connections while
    // it is false. Callbacks on other threads wait for the mutex and then see it set.
    m->started = true;
    auto it = ZelList_ZelVoidPtrBegin(&m->listeners);
    while (!ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&m->listeners))) {
        auto *l = static_cast<ZelCsConnMgrListener *>(*ZelList_ZelVoidPtrIteratorContentOf(it));
        if (ZelCsConnMgrListenerStart(l)) {
            it = ZelList_ZelVoidPtrIteratorNext(it);
            continue;
        }
        char text[kAddressText];
        // The text is made before the listener is destroyed, since it is read from the listener's
        // own address.
        ListenerText(l, text, sizeof(text));
        MGR_WARNING("ConnMgrStart %p - Could not start listener at %s", P(m), text);
        // Erase gives back the position after the removed node, so the loop must not step again.
        // With listeners A, B and C where B fails, the iterator now stands on C, and another step
        // would skip it.
        it = ZelList_ZelVoidPtrErase(&m->listeners, it);
        ZelCsConnMgrListenerDestroy(l);
    }
    ZelMutexUnlock(&m->mutex);
}

// Shuts down in order: refuse new connections, delete the existing ones, stop the engines, stop
// the listeners. If the list of connections cannot be copied, they stay listed and the engines and
// listeners are stopped all the same. A repeated call returns at the check of started.
void ZelCsConnMgrStop(ZelCsConnMgr *m)
{
    if (m == nullptr) return;
    MGR_INFO("ConnMgr %p stop", P(m));
    ZelMutexLock(&m->mutex);
    if (!m->started) {
        ZelMutexUnlock(&m->mutex);
        MGR_INFO("ConnMgr %p already stopped or never started", P(m));
        return;
    }
    // Cleared under the same lock that takes the copy, so no connection can be added after it.
    // NewConn and ReceiverNewConnection both check this flag with the mutex held.
    m->started = false;
    ZelList_ZelVoidPtr copy;
    if (ZelList_ZelVoidPtrConstructCopy(&copy, &m->connections) == nullptr) {
        ZelMutexUnlock(&m->mutex);
        MGR_ERROR("ConnMgrStop %p - PointerListConstructCopy failed, connections not cleaned up", P(m));
    } else {
        // DeleteConn takes nodes out of the live list, so the loop below walks a copy. The added
        // references keep the copied pointers valid even when another thread deletes a connection
        // in the meantime.
        for (auto it = ZelList_ZelVoidPtrBegin(&copy); !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&copy));
             it = ZelList_ZelVoidPtrIteratorNext(it))
            ZelCsConnMgrConnAddRef(static_cast<ZelCsConnMgrConn *>(*ZelList_ZelVoidPtrIteratorContentOf(it)));
        ZelMutexUnlock(&m->mutex);
        // Runs without the mutex. The result is ignored, because false just means that somebody
        // else deleted the connection first.
        for (auto it = ZelList_ZelVoidPtrBegin(&copy); !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&copy));
             it = ZelList_ZelVoidPtrIteratorNext(it))
            ZelCsConnMgrDeleteConn(m, static_cast<ZelCsConnMgrConn *>(*ZelList_ZelVoidPtrIteratorContentOf(it)));
        // Gives back the references added for the copy. A connection held by the list alone goes
        // from 1 to 2 when copied, to 1 in DeleteConn and to 0 here.
        ZelMutexLock(&m->mutex);
        for (auto it = ZelList_ZelVoidPtrBegin(&copy); !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&copy));
             it = ZelList_ZelVoidPtrIteratorNext(it))
            ZelCsConnMgrConnDestroy(static_cast<ZelCsConnMgrConn *>(*ZelList_ZelVoidPtrIteratorContentOf(it)));
        ZelMutexUnlock(&m->mutex);
        ZelList_ZelVoidPtrDestruct(&copy);
    }
    MGR_INFO("ConnMgr %p TransportStop", P(m));
    // The mutex is free at this point. A receiver callback may be waiting for it on an engine's
    // thread, and a stop that waited for that callback while holding the mutex would never end.
    for (ZelUint i = 0; i < m->numSocketEngines; ++i) ZelCsSocketEngineStop(&m->socketEngines[i]);
    ZelMutexLock(&m->mutex);
    ZelList_ZelVoidPtr listeners;
    const bool copied = ZelList_ZelVoidPtrConstructCopy(&listeners, &m->listeners) != nullptr;
    ZelMutexUnlock(&m->mutex);
    if (!copied) {
        MGR_ERROR("ConnMgrStop %p - PointerListConstructCopy failed, listeners not cleaned up", P(m));
        return;
    }
    // Stops the listeners from a copy, again without the mutex. They stay in m->listeners, and it
    // is the destructor that destroys them.
    for (auto it = ZelList_ZelVoidPtrBegin(&listeners); !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&listeners));
         it = ZelList_ZelVoidPtrIteratorNext(it))
        ZelCsConnMgrListenerStop(static_cast<ZelCsConnMgrListener *>(*ZelList_ZelVoidPtrIteratorContentOf(it)));
    ZelList_ZelVoidPtrDestruct(&listeners);
}

// Creates a connection that is not yet connected; one of the Establish functions does that. The
// result carries two references, the list's and the caller's, and the caller gives back its own
// with ZelCsConnMgrConnDestroy. It returns null unless the manager is started.
ZelCsConnMgrConn *ZelCsConnMgrNewConn(ZelCsConnMgr *m, ZelBool isSecure, void *userData)
{
    if (m == nullptr) return nullptr;
    MGR_INFO("ConnMgr %p NewConn (isSecure=%d)", P(m), isSecure ? 1 : 0);
    ZelMutexLock(&m->mutex);
    if (!m->started) {
        ZelMutexUnlock(&m->mutex);
        MGR_ERROR("ConnMgr %p NewConn failed - ConnMgr not started", P(m));
        return nullptr;
    }
    // The id is used up even when creation fails: if the attempt with 5 fails, the next connection
    // gets 6. Taking it under the mutex keeps two threads from drawing the same number.
    ZelCsConnMgrConn *c = ZelCsConnMgrConnCreate(m->nextConnId++, m->timerMgr, isSecure, m->useFramer, m, userData,
                                                 &m->callbacks, ZelAllocatorGetDefault());
    if (c == nullptr) {
        ZelMutexUnlock(&m->mutex);
        MGR_ERROR("ConnMgr %p NewConn failed - could not create connection", P(m));
        return nullptr;
    }
    if (!Append(m, c)) {
        ZelMutexUnlock(&m->mutex);
        MGR_ERROR("ConnMgr %p NewConn failed - could not add connection to list", P(m));
        // The connection never got into the list, so the creation's reference is still here and is
        // given back directly, after the mutex has been released.
        ZelCsConnMgrConnDelete(c);
        ZelCsConnMgrConnDestroy(c);
        return nullptr;
    }
    ZelCsConnMgrConnAddRef(c);
    ZelMutexUnlock(&m->mutex);
    return c;
}

// ZelCsConnMgrConnDelete decides who wins when two callers delete the same connection: the loser
// gets false and touches neither list nor references. The winner unlinks under the mutex and drops
// the list's reference outside it. A reference held by the caller is not affected, so whoever got
// the connection from NewConn still has to give that one back.
ZelBool ZelCsConnMgrDeleteConn(ZelCsConnMgr *m, ZelCsConnMgrConn *c)
{
    if (m == nullptr || c == nullptr) return false;
    MGR_INFO("ConnMgr %p DeleteConn %p", P(m), P(c));
    if (!ZelCsConnMgrConnDelete(c)) {
        MGR_INFO("ConnMgr %p DeleteConn %p - already deleted", P(m), P(c));
        return false;
    }
    ZelMutexLock(&m->mutex);
    const bool listed = Unlink(m, c);
    ZelMutexUnlock(&m->mutex);
    if (listed) ZelCsConnMgrConnDestroy(c);
    return true;
}

// Connects through m->transport, hence through whichever proxies were built, and passes no TLS
// settings. The auto-close time is the caller's; the manager's own autoCloseTime applies to
// accepted connections.
ZelBool ZelCsConnMgrEstablishConn(ZelCsConnMgr *m, ZelCsConnMgrConn *c, const ZelString *address, ZelTime connAbortTime,
                                  ZelTime autoCloseTime, ZelBool *established)
{
    if (m == nullptr) return false;
    return ZelCsConnMgrConnEstablish(c, m->transport, &m->receiver, address, connAbortTime, autoCloseTime, nullptr, nullptr,
                                     nullptr, nullptr, false, m->precedence, established);
}

ZelBool ZelCsConnMgrEstablishConnSecure(ZelCsConnMgr *m, ZelCsConnMgrConn *c, const ZelString *address,
                                        ZelTime connAbortTime, ZelTime autoCloseTime, const ZelString *caList,
                                        const ZelString *certificate, const ZelString *privateKey,
                                        const ZelString *privateKeyPassword, ZelBool tls12Only, ZelBool *established)
{
    // Security is fixed when the connection is created: one made by NewConn with isSecure false is
    // refused here, as is any connection when the manager was built without TLS. These refusals
    // are not logged.
    if (m == nullptr || c == nullptr || !m->tlsBuilt || !c->isSecure) return false;
    return ZelCsConnMgrConnEstablish(c, ZelCsTlsTransportGetTransport(&m->tlsTransport), &m->receiver, address,
                                     connAbortTime, autoCloseTime, caList, certificate, privateKey, privateKeyPassword,
                                     tls12Only, m->precedence, established);
}

// May be called before or after Start. Before it, the listener is just listed; after it, the
// listener is started at once, and a failure to start makes the whole call fail and removes it
// again.
ZelBool ZelCsConnMgrAddListenAddr(ZelCsConnMgr *m, const char *address, ZelBool secure, ZelCsConnMgrListener **out)
{
    if (m == nullptr || address == nullptr || (secure && !m->tlsBuilt)) return false;
    ZelTransport *t = secure ? ZelCsTlsTransportGetTransport(&m->tlsTransport) : m->transport;
    ZelTransportAddress a;
    ZelSocketAddress sa;
    if (ZelSocketAddressConstructFromStringLen(&sa, address, std::strlen(address)) == nullptr ||
        ZelTransportAddressConstructFromSocketAddress(&a, t, &sa) == nullptr) {
        MGR_ERROR("ConnMgrAddListenAddr failed - could not create listener");
        return false;
    }
    ZelCsConnMgrListener *l = ZelCsConnMgrListenerCreate(&a, &m->receiver, m->precedence, ZelAllocatorGetDefault());
    // The address served to create the listener and is released whether or not that worked, ahead
    // of the check.
    ZelTransportAddressDestruct(&a);
    if (l == nullptr) {
        MGR_ERROR("ConnMgrAddListenAddr failed - could not create listener");
        return false;
    }
    // Held from the insertion through the check of started. If it were released between them, a
    // Start on another thread could start the new listener and this call would then start it a
    // second time.
    ZelMutexLock(&m->mutex);
    ZelVoidPtr p = l;
    l->listNode = ZelList_ZelVoidPtrInsert(&m->listeners, ZelList_ZelVoidPtrEnd(&m->listeners), &p);
    if (l->listNode.node == nullptr) {
        ZelMutexUnlock(&m->mutex);
        MGR_ERROR("ConnMgrAddListenAddr failed - could not add listener to list");
        ZelCsConnMgrListenerDestroy(l);
        return false;
    }
    // A manager not yet started starts the listener with the others at Start.
    if (m->started && !ZelCsConnMgrListenerStart(l)) {
        ZelList_ZelVoidPtrErase(&m->listeners, l->listNode);
        ZelMutexUnlock(&m->mutex);
        MGR_ERROR("ConnMgrAddListenAddr failed - could not start listener");
        ZelCsConnMgrListenerDestroy(l);
        return false;
    }
    ZelMutexUnlock(&m->mutex);
    // Written on success alone, so after false the caller's pointer is as it was. The manager
    // keeps the listener in its list and destroys it, so the caller must not.
    if (out != nullptr) *out = l;
    return true;
}

// Takes in a connection accepted by a listener. The returned pointer is what the later receiver
// callbacks get as their connection argument; null refuses the newcomer. The connection is listed
// and marked accepted under the mutex, while the owner is told after it is released.
void *ZelCsConnMgrReceiverNewConnection(ZelTransportReceiver *r, ZelTransportSocket *socket,
                                        ZelTransportConnection *transConn, ZelTransport *transport)
{
    ZelCsConnMgr *m = ManagerOf(r);
    ZelMutexLock(&m->mutex);
    if (!m->started) {
        ZelMutexUnlock(&m->mutex);
        MGR_ERROR("ConnMgr %p ReceiverNewConnection error - connMgr not started", P(m));
        return nullptr;
    }
    // Whether the peer came in over TLS is seen from the transport that reports it. tlsBuilt is
    // tested first because without TLS the tlsTransport member is just zeroed memory.
    const bool secure = m->tlsBuilt && transport == ZelCsTlsTransportGetTransport(&m->tlsTransport);
    ZelCsConnMgrConn *c = ZelCsConnMgrConnCreate(m->nextConnId++, m->timerMgr, secure, m->useFramer, m, nullptr,
                                                 &m->callbacks, ZelAllocatorGetDefault());
    // Holds the log format of the step that failed, so the three failures share one way out. Since
    // the steps form an else-if chain, a later one runs only when those before it succeeded.
    const char *failure = nullptr;
    if (c == nullptr) {
        failure = "ConnMgr %p ReceiverNewConnection error - could not create connection";
    } else if (!Append(m, c)) {
        failure = "ConnMgr %p ReceiverNewConnection error - could not add connection to list";
    } else if (!ZelCsConnMgrConnAccepted(c, transConn, socket, m->autoCloseTime)) {
        failure = "ConnMgr %p ReceiverNewConnection error - ConnAccepted failed";
    }
    if (failure != nullptr) {
        // Works for both cases after creation: if the insertion failed Unlink finds nothing, and
        // if ConnAccepted failed it removes the entry. Either way the creation's reference remains
        // and is given back below, outside the mutex.
        if (c != nullptr) Unlink(m, c);
        ZelMutexUnlock(&m->mutex);
        MGR_ERROR(failure, P(m));
        if (c != nullptr) {
            ZelCsConnMgrConnDelete(c);
            ZelCsConnMgrConnDestroy(c);
        }
        return nullptr;
    }
    // Keeps the connection alive during the owner's callback, which may delete it. The count goes
    // from 1 to 2 here and the extra one is dropped right after the callback.
    ZelCsConnMgrConnAddRef(c);
    ZelMutexUnlock(&m->mutex);
    MGR_INFO("ConnMgr %p ReceiverNewConnection %p (isSecure=%d, transConn=%p)", P(m), P(c), secure ? 1 : 0, P(transConn));
    // Called without the mutex, so the owner may use the manager from here, and other threads are
    // not held up by what the owner does.
    m->newConn(m, m->owner, c);
    ZelCsConnMgrConnDestroy(c);
    return c;
}

// Ends an attempt begun by one of the Establish functions. A failed attempt takes the same path as
// a connection that closes later, with the socket status as the reason.
void ZelCsConnMgrReceiverConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *connection,
                                         ZelBool success, ZelSocketStatus reason)
{
    auto *c = static_cast<ZelCsConnMgrConn *>(connection);
    MGR_INFO("ReceiverConnectComplete %p (success=%d)", P(c), success ? 1 : 0);
    if (success) {
        ZelCsConnMgrConnEstablished(c);
    } else {
        ZelCsConnMgrConnClosed(c, static_cast<ZelInt32>(reason));
    }
}

// Passes the reason on and leaves the manager's list alone; the entry is removed by
// ZelCsConnMgrDeleteConn.
void ZelCsConnMgrReceiverConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *, void *connection,
                                          ZelSocketStatus reason)
{
    auto *c = static_cast<ZelCsConnMgrConn *>(connection);
    MGR_INFO("ReceiverConnectionClosed %p (reason %d)", P(c), static_cast<int>(reason));
    ZelCsConnMgrConnClosed(c, static_cast<ZelInt32>(reason));
}

ZelBool ZelCsConnMgrReceiverProcessData(ZelTransportReceiver *, ZelTransportConnection *, void *connection,
                                        const ZelUint8 *data, ZelUint length)
{
    auto *c = static_cast<ZelCsConnMgrConn *>(connection);
    MGR_INFO("ReceiverProcessData %p", P(c));
    // False means that the stream can no longer be followed. This function just reports it, and
    // ProcessDataEntry is what closes the connection.
    return ZelCsConnMgrConnRecvMsg(c, data, length);
}

// The layers are built on a TCP transport, which delivers a stream and not packets. A packet that
// still arrives is logged and dropped.
void ZelCsConnMgrReceiverProcessPacket(ZelTransportReceiver *r, ZelTransportSocket *, const ZelUint8 *, ZelUint,
                                       ZelTransport *, const ZelTransportAddress *, const ZelSocketPacketInfo *)
{
    MGR_ERROR("ConnMgr %p ReceiverProcessPacket error - should never happen", P(ManagerOf(r)));
}

} // extern "C"
