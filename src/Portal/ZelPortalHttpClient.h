// The portal's synchronous HTTP exchange: one request over a fresh connection to the portal, the
// caller blocked until the response has arrived or 30 seconds have passed. Responses come on a
// transport thread and the time-out on a timer thread; the request map ties both to the waiting
// caller, and whichever of them takes the request's entry out of the map is the one that wakes it.
//
// Over TLS the peer's chain and host name are checked before any byte of a request leaves: the
// transport parameter's TLS settings (its certificate authorities) apply, the system's trust
// store without them, and host-name verification is always on.
#ifndef ZEL_PORTAL_ZELPORTALHTTPCLIENT_H
#define ZEL_PORTAL_ZELPORTALHTTPCLIENT_H

#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelTimer.h"
#include "Portal/ZelPortalSessionCommand.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelUnordered.h"
#include "Web/ZelHttpClient.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_UNORDERED_DECLARE(ZelUintPtr, ZelVoidPtr)

/* Results of an exchange. */
#define ZEL_PORTALHTTP_RESULT_Ok 200
#define ZEL_PORTALHTTP_RESULT_NoMemory 1001
#define ZEL_PORTALHTTP_RESULT_NoConnection 1002
#define ZEL_PORTALHTTP_RESULT_TimedOut 1003

/* How long a caller waits for the response. */
#define ZEL_PORTALHTTP_TIMEOUT ((ZelTime)30000000000LL)

typedef struct ZelPortalHttpClient {
    ZelHttpClient httpClient;
    ZelBool httpClientBuilt; /* false: every exchange fails with 1002 */
    ZelMutex connectionMutex; /* recursive; held for a whole exchange and for a TLS switch */
    ZelTransportAddress *transportParameter; /* may be NULL; not owned */
    ZelBool useTls;
    ZelTimerManager *timerManager;
    ZelMutex mapMutex; /* recursive; guards requestMap */
    ZelUnordered_ZelUintPtr__ZelVoidPtr requestMap; /* request address -> its ZelPortalHttpRequestWait */
    ZelBool mapBuilt;
    ZelUint httpClientBuilds; /* constructions of httpClient so far */
    ZelAllocator *allocator;
} ZelPortalHttpClient;

/* One per exchange. */
typedef struct ZelPortalHttpRequestWait {
    ZelSemaphore semaphore;
    ZelTimer timer;
    ZelBool timedOut;
    ZelBool noResponse; /* the exchange ended without a response from the peer */
    ZelPortalHttpClient *client;
    ZelHttpRequest *request;
} ZelPortalHttpRequestWait;

/* Builds the client over the "TLS" or "TCP" transport of the default transport manager. Failures
   of its parts are not reported: exchanges then fail with 1002. The parameter must outlive the
   client. */
void ZelPortalHttpClientConstruct(ZelPortalHttpClient *client, ZelTimerManager *timerManager,
                                  ZelTransportAddress *transportParameter, ZelBool useTls, ZelAllocator *allocator);
/* Rebuilds the HTTP client over the other transport when the value changes (waits for a running
   exchange). */
void ZelPortalHttpClientSetUseTls(ZelPortalHttpClient *client, ZelBool useTls);
ZelBool ZelPortalHttpClientGetUseTls(ZelPortalHttpClient *client);
void ZelPortalHttpClientDestruct(ZelPortalHttpClient *client);

/* The exchange with host:port (the connection goes there whatever host the request's URI names).
   200: a response arrived and fills `response` (its HTTP status is the caller's business); 1001:
   no memory for the exchange; 1002: no connection could be opened, the TLS check failed, or the
   exchange ended without a response; 1003: no response within 30 seconds. One exchange at a time
   per client; the wait record comes from `allocator`. */
ZelInt ZelPortalHttpClientExchange(ZelPortalHttpClient *client, const char *host, ZelInt port,
                                   ZelHttpRequest *request, ZelHttpResponse *response, ZelAllocator *allocator);
/* The session's exchange: its HTTP client, its portal host and port, its allocator. */
ZelInt ZelPortalHttpClientSendRequestSync(ZelPortalSession *session, ZelHttpRequest *request,
                                          ZelHttpResponse *response);

/* Callbacks of the HTTP client and of the wait timer. */
void ZelPortalHttpClientResponseRecieved(ZelHttpClient *httpClient, ZelHttpRequest *request, ZelHttpResponse *response,
                                         ZelHttpClientHandle handle, void *data);
ZelBool ZelPortalHttpClientRequestTimedout(ZelTimer *timer, void *data);

/* Requests waited for right now (for the tests). */
ZelUint ZelPortalHttpClientPendingCount_(ZelPortalHttpClient *client);

#ifdef __cplusplus
}
#endif

#endif
