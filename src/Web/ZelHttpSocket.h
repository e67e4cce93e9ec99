// ZelHttpSocket: the part that an HTTP server and an HTTP client share. It owns one transport
// socket, started with the HTTP receiver table, and the list of HTTP connections made on it
// (accepted ones on a server, connected ones on a client). A list node is the handle of its
// connection: a client hands it to its user.
//
// Lifetime of a connection record: a server connection lives until its peer closes it, until a
// message closed it (a response without keep-alive, a message that could not be read), or until
// the socket goes. A client connection lives until its user disconnects it or the socket goes,
// whatever happened to its transport connection: the handle stays valid until then.
//
// Callbacks may disconnect the very connection they run for: the record stays until the call
// that runs the callback has returned. Destroying the socket while callbacks run is the owner's
// business (the destructor does not wait for them).
#ifndef ZEL_WEB_HTTP_SOCKET_H
#define ZEL_WEB_HTTP_SOCKET_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Transport/ZelTransport.h"
#include "Utils/ZelTypes.h"
#include "Web/ZelHttpConnection.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelTransportAddress;

/* A list node; its address is the handle of its connection. */
typedef struct ZelHttpSocketNode {
    struct ZelHttpSocketNode *next;
    struct ZelHttpSocketNode *previous;
    ZelHttpConnection *connection;
    ZelUint32 users;       /* calls into the connection in progress (under the socket's mutex) */
    ZelUint8 disconnected; /* unlinked while in use: the last user destroys it */
} ZelHttpSocketNode;

typedef struct ZelHttpSocket {
    ZelAllocator *allocator;
    void *owner;                   /* the server or client embedding the socket */
    ZelTransportReceiver receiver; /* the HTTP receiver table; its address is the receiver context */
    ZelTransport *transport;
    ZelTransportSocket *socket;
    ZelMutex mutex;          /* recursive; guards the list */
    ZelHttpSocketNode *head; /* first node, NULL when empty */
    ZelHttpMessageCallback callback;
    ZelUint32 inUse; /* calls into any connection in progress, unlinked ones included (under the mutex) */
    ZelUint8 accepts; /* a server's: connections offered to the socket are taken */
} ZelHttpSocket;

/* NULL, nothing left behind, when the mutex cannot be made or the socket cannot be created or
   started. `local` NULL: the transport's default local address. A server's socket (`accepts`)
   takes the connections offered to it; a client's refuses them, since its callback reads only
   the responses to its own requests. */
ZelHttpSocket *ZelHttpSocketConstruct(ZelHttpSocket *holder, ZelTransport *transport, const struct ZelTransportAddress *local,
                                      ZelAllocator *allocator, void *owner, ZelHttpMessageCallback callback, ZelBool accepts);
/* Destroys every connection (no callbacks), stops and destroys the socket. Calls into its
   connections in progress on other threads end first; it must not be called from one of them. */
void ZelHttpSocketDestruct(ZelHttpSocket *holder);
/* Opens a client connection to host:port; false, nothing left behind, when the address cannot be
   read, memory runs out or the transport refuses. */
ZelBool ZelHttpSocketConnect(ZelHttpSocket *holder, ZelHttpSocketNode **handle, const char *host, ZelUint16 port);
/* False when the handle is not (or no longer) in the list, or the connection refuses the pair. */
ZelBool ZelHttpSocketSendRequest(ZelHttpSocket *holder, ZelHttpSocketNode *handle, ZelHttpRequest *request,
                                 ZelHttpResponse *response);
/* Closes and frees the connection; a handle not in the list is ignored. */
void ZelHttpSocketDisconnect(ZelHttpSocket *holder, ZelHttpSocketNode *handle);
/* The number of connections in the list, for tests. */
ZelSizeT ZelHttpSocketConnectionCount_(ZelHttpSocket *holder);

/* The receiver slots of the HTTP receiver table. */
void *ZelHttpSocketNewConnection_(ZelTransportReceiver *r, ZelTransportSocket *s, ZelTransportConnection *c, ZelTransport *t);
void ZelHttpSocketConnectComplete_(ZelTransportReceiver *r, ZelTransportConnection *c, void *context, ZelBool success,
                                   ZelSocketStatus status);
void ZelHttpSocketConnectionClosed_(ZelTransportReceiver *r, ZelTransportConnection *c, void *context,
                                    ZelSocketStatus status);
void ZelHttpSocketProcessData_(ZelTransportReceiver *r, ZelTransportConnection *c, void *context, const ZelUint8 *bytes,
                               ZelUint length, ZelBool complete, const struct ZelSocketPacketInfo *packetInfo);
void ZelHttpSocketProcessPacket_(ZelTransportReceiver *r, ZelTransportSocket *s, const ZelUint8 *bytes, ZelUint length,
                                 ZelTransport *t, const struct ZelTransportAddress *remote,
                                 const struct ZelSocketPacketInfo *packetInfo);

#ifdef __cplusplus
}
#endif

#endif
