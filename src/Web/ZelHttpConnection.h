// ZelHttpConnection: turns the bytes of one transport connection into complete HTTP messages
// (a head, then a body delimited by Content-Length or, in responses, by chunked transfer coding)
// and hands each to its owner; sends a client's requests and a server's responses.
//
// A message is buffered whole, at most ZEL_HTTP_MAX_MESSAGE_SIZE - 1 bytes (chunk framing is
// removed in place as it arrives and does not count). A message that reaches the limit, a chunk
// size line with more than 8 hexadecimal digits, a response head that cannot be read or a request
// that announces a transfer coding fails: it is not delivered, the connection closes (state 5)
// and shuts its transport connection down, and a client's waiting request is answered with status
// 503. Server connections read pipelined requests one after the other; a request head that cannot
// be read is skipped. Client connections read only the response they wait for and drop any bytes
// after it in the same arrival; the pair is detached before the callback gets it back, so that the
// callback (or another thread) may send the next request, and the arrival that handed it back
// touches the connection no more, since the next response may already be read on another
// transport thread. The framing does not depend on how the bytes are cut into arrivals: the
// connection buffers the bytes and drives the framing decoder (Web/ZelHttpFraming) over them.
#ifndef ZEL_WEB_HTTP_CONNECTION_H
#define ZEL_WEB_HTTP_CONNECTION_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Transport/ZelTransport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Web/ZelHttpFraming.h"
#include "Web/ZelHttpRequest.h"
#include "Web/ZelHttpResponse.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelHttpConnectionState {
    ZEL_HTTPCONNECTIONSTATE_Idle = 0,            /* waiting for a request head; a client between requests */
    ZEL_HTTPCONNECTIONSTATE_AwaitingResponse = 1, /* a client request was sent */
    ZEL_HTTPCONNECTIONSTATE_RequestBody = 2,
    ZEL_HTTPCONNECTIONSTATE_ResponseBody = 3,
    ZEL_HTTPCONNECTIONSTATE_Complete = 4,
    ZEL_HTTPCONNECTIONSTATE_Closing = 5, /* never left */
} ZelHttpConnectionState;

struct ZelHttpConnection;
/* One complete message, or a client request that ends without one (status 503). */
typedef void (*ZelHttpMessageCallback)(ZelHttpRequest *request, ZelHttpResponse *response, void *owner,
                                       struct ZelHttpConnection *connection);

typedef struct ZelHttpConnection {
    ZelAllocator *allocator;
    void *owner;
    ZelHttpMessageCallback callback;
    void *handle; /* the owner's list node for the connection */
    ZelUint8 server;
    ZelUint32 state;
    ZelTransportConnection *transportConnection;
    ZelTransportSocket *socket;
    ZelString buffer;         /* the bytes of the message being read */
    ZelHttpFraming framing;   /* where the message being read stands */
    ZelMutex mutex; /* recursive */
    ZelHttpRequest *request;
    ZelHttpResponse *response;
    ZelUint32 linkStatus; /* 2 connecting, 1 connected, 0 closed */
} ZelHttpConnection;

/* NULL when the mutex cannot be made. Link status: 2 without a transport connection, else its
   GetStatus (1 when it has none). */
ZelHttpConnection *ZelHttpConnectionConstruct(ZelHttpConnection *c, void *owner, ZelTransportConnection *transportConnection,
                                              ZelTransportSocket *socket, ZelHttpMessageCallback callback,
                                              ZelAllocator *allocator, ZelBool server);
/* Frees the buffer and the mutex, and a server connection's message in progress. */
void ZelHttpConnectionDestruct(ZelHttpConnection *c);
/* Framing of arriving bytes; may call the message callback. Takes no lock: arrivals on one
   connection come one after the other, and a client's arrival ends where it hands the pair back,
   so that the next response may come on another thread at once. */
void ZelHttpConnectionDataReceived(ZelHttpConnection *c, const ZelUint8 *bytes, ZelSizeT length);
/* A client's request and the response to fill; false while another pair is attached or when the
   connection is closed. The pair is the caller's; the callback hands it back. A pair that cannot
   be sent goes back at once, answered 503, after the connection's lock is let go. */
ZelBool ZelHttpConnectionSendRequest(ZelHttpConnection *c, ZelHttpRequest *request, ZelHttpResponse *response);
void ZelHttpConnectionConnectComplete(ZelHttpConnection *c, ZelTransportConnection *transportConnection);
void ZelHttpConnectionClosed(ZelHttpConnection *c);
void ZelHttpConnectionSetTransportConnection(ZelHttpConnection *c, ZelTransportConnection *transportConnection);
/* Sends the connection's response (a server's owner fills it inside the callback); false when it
   could not be written or sent. */
ZelBool ZelHttpConnectionSendResponse(ZelHttpConnection *c);
void ZelHttpConnectionDestroyTransportConnection(ZelHttpConnection *c);

#ifdef __cplusplus
}
#endif

#endif
