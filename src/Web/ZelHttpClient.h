// ZelHttpClient: sends HTTP requests to hosts over a transport and reports each response through
// the response callback. A connection carries one request at a time; its handle is valid from
// ZelHttpClientConnect until ZelHttpClientDisconnect or the client's destruction, whatever
// happened to the transport connection meanwhile.
//
// The callback gets back the caller's request and response: filled in when the response arrived,
// with status 503 when the request could not be sent, the connection closed before the response
// was complete, or the response could not be read or exceeded the size limit (the connection then
// closes). A connection that closes before it ever connected reports the waiting pair, or NULLs
// when none waited. The callback may disconnect its own connection; it must not destroy the
// client.
#ifndef ZEL_WEB_HTTP_CLIENT_H
#define ZEL_WEB_HTTP_CLIENT_H

#include "Os/ZelAllocator.h"
#include "Transport/ZelTransport.h"
#include "Web/ZelHttpConnection.h"
#include "Web/ZelHttpRequest.h"
#include "Web/ZelHttpResponse.h"
#include "Web/ZelHttpSocket.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelTransportAddress;
struct ZelHttpClient;

typedef ZelHttpSocketNode *ZelHttpClientHandle;

typedef void (*ZelHttpClientResponseCallback)(struct ZelHttpClient *client, ZelHttpRequest *request,
                                              ZelHttpResponse *response, ZelHttpClientHandle handle, void *userData);

typedef struct ZelHttpClient {
    ZelAllocator *allocator;
    void *userData;
    ZelHttpSocket socket;
    ZelHttpClientResponseCallback callback;
} ZelHttpClient;

/* `local` NULL: the transport's default local address. NULL, nothing left behind, on failure. */
ZelHttpClient *ZelHttpClientConstruct(ZelHttpClient *client, ZelTransport *transport, const struct ZelTransportAddress *local,
                                      ZelHttpClientResponseCallback callback, void *userData, ZelAllocator *allocator);
/* Closes every connection without calling back; requests outstanding stay the caller's. */
void ZelHttpClientDestruct(ZelHttpClient *client);
/* Opens a connection to host:port (the host as the transport reads addresses); false, nothing
   left behind, on failure. */
ZelBool ZelHttpClientConnect(ZelHttpClient *client, const char *host, ZelUint16 port, ZelHttpClientHandle *handle);
/* False when request or response is NULL, the handle is unknown, a request is outstanding on the
   connection or it is closed. The pair stays the caller's and comes back in the callback. */
ZelBool ZelHttpClientSendRequest(ZelHttpClient *client, ZelHttpClientHandle handle, ZelHttpRequest *request,
                                 ZelHttpResponse *response);
/* Closes and frees the connection; an unknown handle is ignored. A request outstanding on it is
   not called back. */
void ZelHttpClientDisconnect(ZelHttpClient *client, ZelHttpClientHandle handle);
/* The message callback of the client's connections. */
void ZelHttpClientResponseReceived(ZelHttpRequest *request, ZelHttpResponse *response, void *client,
                                   ZelHttpConnection *connection);

#ifdef __cplusplus
}
#endif

#endif
