// ZelHttpServer: answers HTTP requests that arrive on a transport socket. Each complete request
// goes to the request callback with an empty response (status 0, content type "text/html", no
// body) that the callback fills; the response is then sent. A request that asks for keep-alive
// keeps its connection open for the next one (its response says "Connection: Keep-Alive");
// any other closes the connection once answered. Requests that cannot be read get no answer.
//
// Callbacks run on the transport's threads, several connections possibly at once. Destroying the
// server while callbacks run is the owner's business.
#ifndef ZEL_WEB_HTTP_SERVER_H
#define ZEL_WEB_HTTP_SERVER_H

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
struct ZelHttpServer;

typedef void (*ZelHttpServerRequestCallback)(struct ZelHttpServer *server, const ZelHttpRequest *request,
                                             ZelHttpResponse *response, void *userData);

typedef struct ZelHttpServer {
    ZelAllocator *allocator;
    void *userData;
    ZelHttpSocket socket;
    ZelHttpServerRequestCallback callback;
} ZelHttpServer;

/* Listens on the local address; NULL, nothing left behind, when the socket cannot be made or
   started. */
ZelHttpServer *ZelHttpServerConstruct(ZelHttpServer *server, ZelTransport *transport, const struct ZelTransportAddress *local,
                                      ZelHttpServerRequestCallback callback, void *userData, ZelAllocator *allocator);
/* Closes every connection (requests being read are dropped) and the socket. */
void ZelHttpServerDestruct(ZelHttpServer *server);
/* The message callback of the server's connections. */
void ZelHttpServerRequestReceived(ZelHttpRequest *request, ZelHttpResponse *response, void *server,
                                  ZelHttpConnection *connection);

#ifdef __cplusplus
}
#endif

#endif
