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
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Turn/ZelTurnClient.h"
#include "Web/ZelWeb.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {SrtpPlugInInitialize, SrtpPlugInUninitialize},
    {ZelCsTlsInitialize, ZelCsTlsUninitialize},
    {ZelWebInitialize, ZelWebUninitialize},
    {ZelTurnInitialize, ZelTurnUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
ZelInt gInitCount = 0;

void StopSocketLoops(TesmoTransportImpl *t, ZelUint started)
{
    while (started-- > 0) ZelSocketTimerLoopStop(&t->socketTimerLoops[started]);
}

void FreeArrays(TesmoTransportImpl *t)
{
    if (t->socketEngines != nullptr) ZelAllocatorDeallocate(t->allocator, t->socketEngines, sizeof(ZelSocketEngine *) * t->engineCount);
    if (t->socketTimerLoops != nullptr)
        ZelAllocatorDeallocate(t->allocator, t->socketTimerLoops, sizeof(ZelSocketTimerLoop) * t->engineCount);
    t->socketEngines = nullptr;
    t->socketTimerLoops = nullptr;
}

constexpr char kFile[] = "TesmoClient/TesmoTransport";

void FreeNodes(TesmoTransportImpl *t, TesmoTransportNode *n)
{
    if (n == nullptr) return;
    FreeNodes(t, n->left);
    FreeNodes(t, n->right);
    ZelStringDestruct(&n->key);
    ZelAllocatorDeallocate(t->allocator, n, sizeof(TesmoTransportNode));
}

// The transport objects are transports themselves (their table comes first).
void DestroyTurn(ZelTransport *transport, ZelAllocator *allocator)
{
    auto *turn = reinterpret_cast<ZelTurnUdpTransport *>(transport);
    ZelTurnUdpTransportDestruct(turn);
    ZelAllocatorDeallocate(allocator, turn, sizeof(ZelTurnUdpTransport));
}

void DestroyWs(ZelTransport *transport, ZelAllocator *allocator)
{
    auto *ws = reinterpret_cast<ZelWsTransport *>(transport);
    ZelWsTransportDestruct(ws);
    ZelAllocatorDeallocate(allocator, ws, sizeof(ZelWsTransport));
}

void DestroyEntries(TesmoTransportImpl *t, TesmoTransportNode **root, void (*destroy)(ZelTransport *, ZelAllocator *))
{
    // The transports in key order, then the nodes (children before their parent).
    for (TesmoTransportNode *n = zel::tree::First(*root); n != nullptr; n = zel::tree::Next(n)) {
        if (n->value.transport == nullptr) continue;
        destroy(n->value.transport, t->allocator);
        n->value.transport = nullptr;
    }
    FreeNodes(t, *root);
    *root = nullptr;
}

void TesmoTransportImplDestruct(TesmoTransportImpl *t)
{
    if (!t->constructed) return;
    DestroyEntries(t, &t->wsEntries, DestroyWs);
    DestroyEntries(t, &t->turnEntries, DestroyTurn);
    ZelMutexDestruct(&t->turnMutex);
    ZelMutexDestruct(&t->wsMutex);
    ZelStringDestruct(&t->webProxyPassword);
    ZelStringDestruct(&t->webProxyUserName);
    ZelStringDestruct(&t->webProxyAddress);
    ZelTransportManagerUnregisterTransport(t->transportManager, ZelUdpTransportGetTransport(&t->udp));
    ZelTransportManagerUnregisterTransport(t->transportManager, ZelTcpTransportGetTransport(&t->tcp));
    ZelUdpTransportDestruct(&t->udp);
    ZelTcpTransportDestruct(&t->tcp);
    ZelTimerLoopDestruct(&t->timerLoop);
    StopSocketLoops(t, t->engineCount);
    FreeArrays(t);
    tesmo::WeakSelfRelease(&t->self, "ZelWeakPtr_TesmoTransportImplDecWeakCount_");
}

bool Build(TesmoTransportImpl *t, const ZelSharedPtr *handle, ZelUint engineCount, ZelUint timerThreads,
           ZelAllocator *allocator)
{
    tesmo::MakeWeakSelf(&t->self, handle);
    t->allocator = allocator;
    t->transportManager = ZelTransportManagerGetDefault();
    t->engineCount = engineCount;
    const auto undoSelf = [t] { tesmo::WeakSelfRelease(&t->self, "ZelWeakPtr_TesmoTransportImplDecWeakCount_"); };
    if (t->transportManager == nullptr || engineCount == 0) return undoSelf(), false;
    t->socketTimerLoops = static_cast<ZelSocketTimerLoop *>(ZelAllocatorAllocate(allocator, sizeof(ZelSocketTimerLoop) * engineCount));
    t->socketEngines = static_cast<ZelSocketEngine **>(ZelAllocatorAllocate(allocator, sizeof(ZelSocketEngine *) * engineCount));
    if (t->socketTimerLoops == nullptr || t->socketEngines == nullptr) return FreeArrays(t), undoSelf(), false;
    const ZelInt32 priority = ZelThreadGetPriorityNormal();
    ZelUint started = 0;
    for (; started < engineCount; ++started) {
        char name[32];
        std::snprintf(name, sizeof name, "Sockets-%u", started);
        if (ZelSocketTimerLoopConstructAndStart(&t->socketTimerLoops[started], name, priority, allocator) == nullptr) break;
        t->socketEngines[started] = ZelSocketTimerLoopGetSocketEngine(&t->socketTimerLoops[started]);
    }
    int step = 0; // how far the members below came, for the undo
    if (started == engineCount && ZelTimerLoopConstruct(&t->timerLoop, "Timer", priority, timerThreads, allocator) != nullptr) {
        step = 1;
        t->timerManager = ZelTimerLoopGetTimerManager(&t->timerLoop);
        if (ZelTcpTransportConstruct(&t->tcp, t->socketEngines, engineCount, allocator) != nullptr) {
            step = 2;
            ZelTcpTransportSetReuseAddress(&t->tcp, true);
            if (ZelUdpTransportConstruct(&t->udp, t->socketEngines, engineCount, allocator) != nullptr) step = 3;
        }
    }
    if (step == 3 && ZelTransportManagerRegisterTransport(t->transportManager, ZelTcpTransportGetTransport(&t->tcp))) {
        step = 4;
        if (ZelTransportManagerRegisterTransport(t->transportManager, ZelUdpTransportGetTransport(&t->udp))) step = 5;
    }
    if (step == 5 && ZelMutexConstruct(&t->wsMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) step = 6;
    if (step == 6 && ZelMutexConstruct(&t->turnMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) step = 7;
    if (step == 7) {
        t->wsEntries = nullptr;
        t->turnEntries = nullptr;
        ZelStringConstructDefault(&t->webProxyAddress, allocator);
        ZelStringConstructDefault(&t->webProxyUserName, allocator);
        ZelStringConstructDefault(&t->webProxyPassword, allocator);
        t->constructed = 1;
        return true;
    }
    if (step >= 6) ZelMutexDestruct(&t->wsMutex);
    if (step >= 5) ZelTransportManagerUnregisterTransport(t->transportManager, ZelUdpTransportGetTransport(&t->udp));
    if (step >= 4) ZelTransportManagerUnregisterTransport(t->transportManager, ZelTcpTransportGetTransport(&t->tcp));
    if (step >= 3) ZelUdpTransportDestruct(&t->udp);
    if (step >= 2) ZelTcpTransportDestruct(&t->tcp);
    if (step >= 1) ZelTimerLoopDestruct(&t->timerLoop);
    StopSocketLoops(t, started);
    FreeArrays(t);
    undoSelf();
    return false;
}

TesmoTransportImpl *Impl(const ZelSharedPtr *handle) { return static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(handle)); }

} // namespace

ZelSharedPtr *TesmoTransportConstruct(ZelSharedPtr *handle, ZelUint engineCount, ZelUint timerThreadCount,
                                      ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoTransportImpl, TesmoTransportImplDestruct>(
        handle, allocator, [&](TesmoTransportImpl *t, const ZelSharedPtr *h) {
            return Build(t, h, engineCount, timerThreadCount, h->allocator);
        });
}

ZelTimerManager *TesmoTransportGetTimerManager(const ZelSharedPtr *handle) { return Impl(handle)->timerManager; }

ZelTransport *TesmoTransportGetTcpTransport(const ZelSharedPtr *handle) { return ZelTcpTransportGetTransport(&Impl(handle)->tcp); }

ZelTransport *TesmoTransportGetUdpTransport(const ZelSharedPtr *handle) { return ZelUdpTransportGetTransport(&Impl(handle)->udp); }

ZelBool TesmoTransportSetWebProxyAddressCredentials(const ZelSharedPtr *handle, const ZelString *address,
                                                    const ZelString *userName, const ZelString *password)
{
    TesmoTransportImpl *t = Impl(handle);
    return ZelStringAssign(&t->webProxyAddress, address) != nullptr && ZelStringAssign(&t->webProxyUserName, userName) != nullptr &&
           ZelStringAssign(&t->webProxyPassword, password) != nullptr;
}

namespace {

TesmoTransportNode *FindEntry(TesmoTransportNode *root, const ZelString *key)
{
    return zel::tree::Find(root, [key](const TesmoTransportNode *n) { return ZelStringCompare(key, &n->key); });
}

// Keeps the entry under a copy of the key; false (the caller still owns the transport) when
// memory runs out or the key is there already.
bool Insert(TesmoTransportImpl *t, TesmoTransportNode **root, const ZelString *key, const TesmoTransportEntry &entry)
{
    const auto place = zel::tree::Locate(root, [key](const TesmoTransportNode *n) { return ZelStringCompare(key, &n->key); });
    if (place.node != nullptr) return false;
    auto *node = static_cast<TesmoTransportNode *>(ZelAllocatorAllocate(t->allocator, sizeof(TesmoTransportNode)));
    if (node == nullptr) return false;
    if (ZelStringConstructCopy(&node->key, key) == nullptr) {
        ZelAllocatorDeallocate(t->allocator, node, sizeof(TesmoTransportNode));
        return false;
    }
    node->value = entry;
    zel::tree::Link(place, node);
    return true;
}

// The TURN transport for a parsed URI over the inner transport it asks for; null (logged when
// the server address is bad) when it cannot be made.
ZelTurnUdpTransport *MakeTurn(TesmoTransportImpl *t, ZelUri *uri)
{
    const char *kind = ZelUriGetQueryParamCStr(uri, "transport");
    const char *scheme = ZelStringCStr(&uri->scheme);
    ZelTransport *inner = nullptr;
    if (std::strcmp(scheme, "turns") == 0) {
        // TLS to the server: the set holds no TLS transport yet, so there is none to relay over.
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoTransportCreateTurnTransport no TLS transport for %s",
                      ZelStringCStr(&uri->scheme));
        return nullptr;
    }
    inner = kind != nullptr && std::strcmp(kind, "tcp") == 0 ? ZelTcpTransportGetTransport(&t->tcp) : ZelUdpTransportGetTransport(&t->udp);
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
        ZelAllocatorDeallocate(t->allocator, turn, sizeof(ZelTurnUdpTransport));
        turn = nullptr;
    }
    ZelTransportAddressDestruct(&serverAddress);
    return turn;
}

} // namespace

void TesmoTransportCreateTurnTransport(const ZelSharedPtr *handle, const ZelString *text)
{
    TesmoTransportImpl *t = Impl(handle);
    zel::MutexLock lock(&t->turnMutex);
    if (FindEntry(t->turnEntries, text) != nullptr) return;
    ZelUri uri;
    if (ZelUriConstructFromString(&uri, ZelStringCStr(text), t->allocator) == nullptr) return;
    // No web proxy is found on this platform: the TURN server is reached directly.
    ZelTurnUdpTransport *turn = MakeTurn(t, &uri);
    ZelUriDestruct(&uri);
    ZelTransport *transport = turn != nullptr ? ZelTurnUdpTransportGetTransport(turn) : nullptr;
    if (!Insert(t, &t->turnEntries, text, {transport, nullptr, nullptr, t->allocator}) && transport != nullptr)
        DestroyTurn(transport, t->allocator);
}

void TesmoTransportCreateWsTransport(const ZelSharedPtr *handle, ZelUri *uri)
{
    TesmoTransportImpl *t = Impl(handle);
    const ZelString *key = ZelUriGetHostPort(uri);
    if (key == nullptr) return;
    {
        zel::MutexLock lock(&t->wsMutex);
        if (FindEntry(t->wsEntries, key) != nullptr) return;
    }
    // The proxy discovery's address; no web proxy is found on this platform.
    ZelString url;
    ZelStringConstructCStr(&url, "https://", t->allocator);
    // host:port as the key has it (an IPv6 literal in brackets), the port only when the URI names one.
    const bool literal6 = ZelStringFindChar(&uri->host, 0, ':') != ZEL_NPOS;
    bool ok = uri->port != 0 ? ZelStringAppend(&url, key) != nullptr
                             : ZelStringAppendFormatted(&url, literal6 ? "[%s]" : "%s", ZelStringCStr(&uri->host)) != nullptr;
    ZelUri discovery;
    ok = ok && ZelUriConstructFromString(&discovery, ZelStringCStr(&url), t->allocator) != nullptr;
    if (ok) ZelUriDestruct(&discovery);
    ZelStringDestruct(&url);
    if (!ok) return;
    if (std::strcmp(ZelStringCStr(&uri->scheme), "ws") != 0) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoTransportCreateWsTransport no TLS transport for %s", ZelStringCStr(key));
        return;
    }
    auto *ws = static_cast<ZelWsTransport *>(ZelAllocatorAllocate(t->allocator, sizeof(ZelWsTransport)));
    if (ws == nullptr) return;
    if (ZelWsTransportConstruct(ws, ZelTcpTransportGetTransport(&t->tcp), nullptr, "xmpp", true, t->allocator) == nullptr) {
        ZelAllocatorDeallocate(t->allocator, ws, sizeof(ZelWsTransport));
        return;
    }
    zel::MutexLock lock(&t->wsMutex);
    // Two callers may race for one key: the first entry stays.
    if (!Insert(t, &t->wsEntries, key, {ZelWsTransportGetTransport(ws), nullptr, nullptr, t->allocator}))
        DestroyWs(ZelWsTransportGetTransport(ws), t->allocator);
}

const TesmoTransportEntry *TesmoTransportFindWsTransport(const ZelSharedPtr *handle, ZelUri *uri)
{
    TesmoTransportImpl *t = Impl(handle);
    const ZelString *key = ZelUriGetHostPort(uri);
    if (key == nullptr) return nullptr;
    zel::MutexLock lock(&t->wsMutex);
    const TesmoTransportNode *n = FindEntry(t->wsEntries, key);
    return n != nullptr ? &n->value : nullptr;
}

ZelTransport *TesmoTransportEntryGetTransport(const TesmoTransportEntry *entry) { return entry->transport; }

ZelTransport *TesmoTransportEntryGetSecureTransport(const TesmoTransportEntry *entry) { return entry->secureTransport; }

ZelTransport *TesmoTransportFindTurnTransport(const ZelSharedPtr *handle, const ZelString *text)
{
    TesmoTransportImpl *t = Impl(handle);
    zel::MutexLock lock(&t->turnMutex);
    const TesmoTransportNode *n = FindEntry(t->turnEntries, text);
    return n != nullptr ? n->value.transport : nullptr;
}

TesmoTlsSettings *TesmoTlsSettingsConstruct(TesmoTlsSettings *s, ZelAllocator *allocator)
{
    if (allocator == nullptr) return nullptr;
    s->allocator = allocator;
    s->firstOption = true;
    s->secondOption = true;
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

const ZelString *TesmoTlsSettingsGetAuthorityText(const TesmoTlsSettings *s) { return &s->authorityText; }

const ZelString *TesmoTlsSettingsGetAuthorityList(const TesmoTlsSettings *s) { return &s->authorityList; }

const char *TesmoTlsSettingsGetAuthorityListCStr(const TesmoTlsSettings *s) { return ZelStringCStr(&s->authorityList); }

extern "C" {

ZelBool TesmoTransportInitializeModule_(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void TesmoTransportUninitializeModule_(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
