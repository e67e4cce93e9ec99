// Web proxy discovery on this platform: every request travels through the worker pool and is
// answered with an empty proxy list.
#include "Web/ZelWebProxyResolver.h"

#include <atomic>
#include <new>

#include "Os/ZelLog.h"
#include "Utils/ZelVectorImpl.h"

namespace {

struct ProxyInfoTraits {
    using Type = ZelWebProxyInfo;
    static bool Copy(ZelWebProxyInfo *slot, const ZelWebProxyInfo *src)
    {
        return ZelWebProxyInfoConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelWebProxyInfo *x, const ZelWebProxyInfo *src) { return ZelWebProxyInfoAssign(x, src) != nullptr; }
    static void Destroy(ZelWebProxyInfo *x) { ZelWebProxyInfoDestruct(x); }
};

// A separately allocated copy of an optional string, or NULL (also when it cannot be made).
ZelString *NewString(const ZelString *source, ZelAllocator *allocator, bool *failed)
{
    if (source == nullptr) return nullptr;
    auto *s = static_cast<ZelString *>(ZelAllocatorAllocate(allocator, sizeof(ZelString)));
    if (s == nullptr || ZelStringConstructCStrLen(s, ZelStringCStr(source), ZelStringLength(source), allocator) == nullptr) {
        if (s != nullptr) ZelAllocatorDeallocate(allocator, s, sizeof(ZelString));
        *failed = true;
        return nullptr;
    }
    return s;
}

void DeleteString(ZelString *s, ZelAllocator *allocator)
{
    if (s == nullptr) return;
    ZelStringDestruct(s);
    ZelAllocatorDeallocate(allocator, s, sizeof(ZelString));
}

// Makes *target the shape of source on one allocator: assigned when both exist, released when
// only the target has one, created when only the source has one. False when it cannot; *target
// stays valid.
bool AssignOptional(ZelString **target, const ZelString *source, ZelAllocator *allocator)
{
    if (source == nullptr) {
        DeleteString(*target, allocator);
        *target = nullptr;
        return true;
    }
    if (*target != nullptr) return ZelStringAssign(*target, source) != nullptr;
    bool failed = false;
    *target = NewString(source, allocator, &failed);
    return !failed;
}

// The platform part: fields as the resolver's other platforms have them, and the flag that
// tells the workers, once the resolver goes, to release waiting requests without reporting.
struct Implementation {
    ZelWebProxyResolver *resolver;
    ZelAllocator *allocator;
    ZelThreadPool pool;
    std::atomic<bool> dropping;
};

struct Request {
    ZelWebProxyResolver *resolver;
    ZelUri url;
    ZelWebProxyResolverCallback callback;
    void *data;
    ZelAllocator *allocator;
    ZelVector_ZelWebProxyInfo proxies;
};

void FreeRequest(Request *request)
{
    ZelVector_ZelWebProxyInfoDestruct(&request->proxies);
    ZelUriDestruct(&request->url);
    ZelAllocatorDeallocate(request->allocator, request, sizeof(Request));
}

std::atomic<ZelWebProxyResolverLookup> gLookup{nullptr};

void ZelWebProxyResolverRequestRun_(void *data)
{
    auto *request = static_cast<Request *>(data);
    auto *impl = static_cast<Implementation *>(request->resolver->implementation);
    if (request->callback != nullptr && !impl->dropping.load(std::memory_order_acquire)) {
        const ZelWebProxyResolverLookup lookup = gLookup.load(std::memory_order_acquire);
        if (lookup != nullptr && !lookup(&request->url, &request->proxies, request->allocator))
            ZelVector_ZelWebProxyInfoClear(&request->proxies);
        request->callback(request->resolver, &request->url, &request->proxies, request->data);
    }
    FreeRequest(request);
}

} // namespace

ZEL_VECTOR_DEFINE(ZelWebProxyInfo, ProxyInfoTraits, "Web/ZelWebProxyResolver")

extern "C" {

ZelInt zelWebProxyResolverLogCategory = -1;

ZelWebProxyInfo *ZelWebProxyInfoConstruct(ZelWebProxyInfo *info, const ZelString *host, ZelUint16 port,
                                          const ZelString *username, const ZelString *password, ZelAllocator *allocator)
{
    if (ZelStringConstructCStrLen(&info->host, ZelStringCStr(host), ZelStringLength(host), allocator) == nullptr) {
        return nullptr;
    }
    bool failed = false;
    info->username = NewString(username, allocator, &failed);
    info->password = failed ? nullptr : NewString(password, allocator, &failed);
    if (failed) {
        DeleteString(info->username, allocator);
        ZelStringDestruct(&info->host);
        return nullptr;
    }
    info->allocator = allocator;
    info->port = port;
    return info;
}

ZelWebProxyInfo *ZelWebProxyInfoConstructCopy(ZelWebProxyInfo *info, const ZelWebProxyInfo *other)
{
    return ZelWebProxyInfoConstruct(info, &other->host, other->port, other->username, other->password, other->allocator);
}

ZelWebProxyInfo *ZelWebProxyInfoAssign(ZelWebProxyInfo *info, const ZelWebProxyInfo *other)
{
    if (info == other) return info;
    if (info->allocator != other->allocator) {
        // Every string moves to the source's allocator: a whole copy first, so that a failure
        // leaves the target as it was and no record mixes two allocators.
        ZelWebProxyInfo copy;
        if (ZelWebProxyInfoConstructCopy(&copy, other) == nullptr) return nullptr;
        ZelWebProxyInfoDestruct(info);
        *info = copy;
        return info;
    }
    if (ZelStringAssign(&info->host, &other->host) == nullptr ||
        !AssignOptional(&info->username, other->username, info->allocator) ||
        !AssignOptional(&info->password, other->password, info->allocator)) {
        return nullptr;
    }
    info->port = other->port;
    return info;
}

void ZelWebProxyInfoDestruct(ZelWebProxyInfo *info)
{
    ZelStringDestruct(&info->host);
    DeleteString(info->username, info->allocator);
    DeleteString(info->password, info->allocator);
    info->username = info->password = nullptr;
}

const ZelString *ZelWebProxyInfoGetHost(const ZelWebProxyInfo *info)
{
    return &info->host;
}

ZelUint16 ZelWebProxyInfoGetPort(const ZelWebProxyInfo *info)
{
    return info->port;
}

const ZelString *ZelWebProxyInfoGetUsername(const ZelWebProxyInfo *info)
{
    return info->username;
}

const ZelString *ZelWebProxyInfoGetPassword(const ZelWebProxyInfo *info)
{
    return info->password;
}

ZelWebProxyResolver *ZelWebProxyResolverConstruct(ZelWebProxyResolver *resolver, ZelUint word, ZelAllocator *allocator)
{
    resolver->word = word;
    resolver->allocator = allocator;
    auto *impl = static_cast<Implementation *>(ZelAllocatorAllocate(allocator, sizeof(Implementation)));
    if (impl == nullptr) return nullptr;
    impl->resolver = resolver;
    impl->allocator = allocator;
    new (&impl->dropping) std::atomic<bool>(false);
    if (ZelThreadPoolConstruct(&impl->pool, "Tesmo Web Proxy Discovery", ZelThreadGetPriorityNormal(), 0, 2, 10,
                               allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, impl, sizeof(Implementation));
        return nullptr;
    }
    resolver->implementation = impl;
    return resolver;
}

ZelBool ZelWebProxyResolverResolve(ZelWebProxyResolver *resolver, const ZelUri *url, ZelWebProxyResolverCallback callback,
                                   void *data)
{
    auto *impl = static_cast<Implementation *>(resolver->implementation);
    ZelAllocator *allocator = resolver->allocator;
    auto *request = static_cast<Request *>(ZelAllocatorAllocate(allocator, sizeof(Request)));
    if (request == nullptr) return false;
    request->resolver = resolver;
    request->callback = callback;
    request->data = data;
    request->allocator = allocator;
    // The copy lives on the resolver's allocator, whoever owns the caller's URL.
    if (ZelUriConstructDefault(&request->url, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, request, sizeof(Request));
        return false;
    }
    if (ZelUriAssign(&request->url, url) == nullptr) {
        ZelUriDestruct(&request->url);
        ZelAllocatorDeallocate(allocator, request, sizeof(Request));
        return false;
    }
    ZelVector_ZelWebProxyInfoConstruct(&request->proxies, allocator);
    if (!ZelThreadPoolExecute(&impl->pool, ZelWebProxyResolverRequestRun_, request)) {
        FreeRequest(request);
        return false;
    }
    return true;
}

void ZelWebProxyResolverDestruct(ZelWebProxyResolver *resolver)
{
    auto *impl = static_cast<Implementation *>(resolver->implementation);
    if (impl == nullptr) return;
    // Waiting requests are not reported, but their memory is: the workers take and release them
    // before they end, while a callback already running completes.
    impl->dropping.store(true, std::memory_order_release);
    ZelThreadPoolSetNumThreads(&impl->pool, 0);
    ZelThreadPoolDestruct(&impl->pool);
    impl->dropping.~atomic();
    ZelAllocatorDeallocate(impl->allocator, impl, sizeof(Implementation));
    resolver->implementation = nullptr;
}

void ZelWebProxyResolverSetLookup_(ZelWebProxyResolverLookup lookup)
{
    gLookup.store(lookup, std::memory_order_release);
}

ZelBool ZelWebProxyResolverInitialize(void)
{
    zelWebProxyResolverLogCategory = ZelLogRegisterCategory("ZelWebProxyResolver", "Web Proxy Resolver");
    return true;
}

void ZelWebProxyResolverUninitialize(void)
{
    zelWebProxyResolverLogCategory = -1;
}

} // extern "C"
