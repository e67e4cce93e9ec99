// Web proxy discovery: which HTTP proxies serve a URL, answered asynchronously on a small pool of
// worker threads. This platform has no source of proxy settings, so every answer is an empty
// list and the caller proceeds without a proxy; the asynchronous path is kept so that callers
// behave alike everywhere.
#ifndef ZEL_WEB_WEB_PROXY_RESOLVER_H
#define ZEL_WEB_WEB_PROXY_RESOLVER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelThreadPool.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUri.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One proxy: host, port and the optional credentials (NULL when the proxy needs none). */
typedef struct ZelWebProxyInfo {
    ZelAllocator *allocator; /* of the entry's strings */
    ZelString host;
    ZelUint16 port;
    ZelString *username;     /* separately allocated, or NULL */
    ZelString *password;     /* separately allocated, or NULL */
} ZelWebProxyInfo;

/* Copies host and, when given, the user name and password; NULL, nothing kept, on failure. */
ZelWebProxyInfo *ZelWebProxyInfoConstruct(ZelWebProxyInfo *info, const ZelString *host, ZelUint16 port,
                                          const ZelString *username, const ZelString *password, ZelAllocator *allocator);
/* A deep copy on the source's allocator; NULL, nothing kept, on failure. */
ZelWebProxyInfo *ZelWebProxyInfoConstructCopy(ZelWebProxyInfo *info, const ZelWebProxyInfo *other);
/* Takes the source's allocator, host, port and the shape of its optional strings (reusing,
   releasing or creating them). NULL on failure; info then stays valid and destructible. */
ZelWebProxyInfo *ZelWebProxyInfoAssign(ZelWebProxyInfo *info, const ZelWebProxyInfo *other);
void ZelWebProxyInfoDestruct(ZelWebProxyInfo *info);
const ZelString *ZelWebProxyInfoGetHost(const ZelWebProxyInfo *info);
ZelUint16 ZelWebProxyInfoGetPort(const ZelWebProxyInfo *info);
const ZelString *ZelWebProxyInfoGetUsername(const ZelWebProxyInfo *info);
const ZelString *ZelWebProxyInfoGetPassword(const ZelWebProxyInfo *info);

ZEL_VECTOR_DECLARE(ZelWebProxyInfo)

typedef struct ZelWebProxyResolver ZelWebProxyResolver;

/* url and proxies belong to the request and are valid during the call only. */
typedef void (*ZelWebProxyResolverCallback)(ZelWebProxyResolver *resolver, const ZelUri *url,
                                            const ZelVector_ZelWebProxyInfo *proxies, void *data);

struct ZelWebProxyResolver {
    ZelUint word;                /* kept, unused */
    ZelAllocator *allocator;
    void *implementation;        /* the platform part */
};

/* NULL when the platform part or its worker pool cannot be made. */
ZelWebProxyResolver *ZelWebProxyResolverConstruct(ZelWebProxyResolver *resolver, ZelUint word, ZelAllocator *allocator);
/* Queues one request; blocks while 10 requests wait. The callback (may be NULL) comes once, on a
   worker thread. False, with no callback to come, when the request cannot be made or queued. */
ZelBool ZelWebProxyResolverResolve(ZelWebProxyResolver *resolver, const ZelUri *url, ZelWebProxyResolverCallback callback,
                                   void *data);
/* Returns once running callbacks completed; requests still waiting are never reported. */
void ZelWebProxyResolverDestruct(ZelWebProxyResolver *resolver);

/* Test seam: when set, every request's proxy list is filled by this call (on the worker thread,
   before the callback) instead of staying empty; NULL restores the platform's answer. False
   from the call reports no proxy. */
typedef ZelBool (*ZelWebProxyResolverLookup)(const ZelUri *url, ZelVector_ZelWebProxyInfo *proxies, ZelAllocator *allocator);
void ZelWebProxyResolverSetLookup_(ZelWebProxyResolverLookup lookup);

/* Registers the "ZelWebProxyResolver" log category; always true. */
ZelBool ZelWebProxyResolverInitialize(void);
void ZelWebProxyResolverUninitialize(void);

extern ZelInt zelWebProxyResolverLogCategory;

#ifdef __cplusplus
}
#endif

#endif
