// The client side of the websocket protocol (RFC 6455) over an inner stream transport (TCP or
// TLS): a ZelWebsocketConnection opens its inner connection, performs the HTTP upgrade
// handshake, reads and writes frames, answers pings and runs the close handshake. A
// ZelWebsocketClient owns the inner socket on which such connections are made and keeps a strong
// handle of every live connection, so that a connection lives while its inner connection does.
//
// A connection is a shared handle; releasing the last handle destroys it. The callbacks run
// without the connection's lock held, on the inner transport's threads, and may call Send and
// Close on the handle they are given.
#ifndef ZEL_WEB_WEBSOCKET_CONNECTION_H
#define ZEL_WEB_WEBSOCKET_CONNECTION_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelList.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Web/ZelHttpRequest.h"
#include "Web/ZelHttpResponse.h"
#include "Web/ZelWebsocketFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A shared handle of a ZelWebsocketConnectionImpl. */
typedef ZelSharedPtr ZelWebsocketConnection;

struct ZelWebsocketConnectionImpl;
ZEL_WEAK_PTR_DEFINE(ZelWebsocketConnectionImpl)
ZEL_LIST_DECLARE(ZelWebsocketConnection)

typedef enum ZelWebsocketState {
    ZEL_WEBSOCKETSTATE_Constructed = 0,
    ZEL_WEBSOCKETSTATE_Connecting = 1,      /* inner connection pending */
    ZEL_WEBSOCKETSTATE_Connected = 2,       /* inner connection up, handshake to send */
    ZEL_WEBSOCKETSTATE_HandshakeSent = 3,   /* waiting for the response */
    ZEL_WEBSOCKETSTATE_HandshakeFailed = 4, /* refused response, unsecured "wss", send failure */
    ZEL_WEBSOCKETSTATE_Open = 5,
    ZEL_WEBSOCKETSTATE_CloseSent = 6,       /* waiting for the peer's close frame */
    ZEL_WEBSOCKETSTATE_CloseReceived = 7,   /* the reply is pending */
    ZEL_WEBSOCKETSTATE_Closed = 8,
} ZelWebsocketState;

/* Frame opcodes and the largest control payload: Web/ZelWebsocketFrame.h. */

/* The largest handshake response head (status line, headers, blank line) that is read. */
#define ZEL_WEBSOCKET_MAX_HANDSHAKE_SIZE 16384
/* The largest body of a handshake response (a refusal's explanation) that is read. */
#define ZEL_WEBSOCKET_MAX_HANDSHAKE_BODY 65536

/* success false: response is the refused handshake response, or NULL when none was read. The
   response is destroyed after the call. */
typedef void (*ZelWebsocketConnectCallback)(ZelWebsocketConnection *handle, ZelBool success,
                                            const ZelHttpResponse *response, void *userData);
/* status 0 and reason NULL when the peer gave none (or the inner connection went away). */
typedef void (*ZelWebsocketCloseCallback)(ZelWebsocketConnection *handle, ZelUint16 status, const char *reason,
                                          void *userData);
/* One part of a message as it arrived; complete marks the part that ends the message. The buffer
   shares the received bytes: it is valid during the call only. */
typedef void (*ZelWebsocketDataCallback)(ZelWebsocketConnection *handle, const ZelDataBuffer *data, ZelBool text,
                                         ZelBool complete, void *userData);

typedef struct ZelWebsocketClient {
    ZelAllocator *allocator;
    ZelTransportReceiver receiver; /* its address is the inner socket's receiver */
    ZelTransport *transport;       /* the inner transport */
    ZelTransportSocket *socket;    /* the inner socket */
    ZelMutex mutex;                /* recursive; guards the list; taken after a connection's */
    ZelList_ZelWebsocketConnection connections; /* a strong handle of each listed connection */
} ZelWebsocketClient;

typedef struct ZelWebsocketConnectionImpl {
    ZelInt32 state; /* ZelWebsocketState */
    ZelTransportConnection *connection; /* the inner connection; NULL once unlisted */
    ZelWebsocketClient *client;         /* NULL once unlisted */
    ZelWebsocketConnectCallback connectCallback;
    ZelWebsocketCloseCallback closeCallback;
    ZelWebsocketDataCallback dataCallback;
    ZelHttpRequest pendingRequest;
    ZelBool havePendingHandshake;
    ZelString key;           /* Base64 of 16 random bytes */
    ZelString receiveBuffer; /* bytes not yet consumed */
    ZelWebsocketFrameDecoder frames; /* the frame in progress and the message's type */
    ZelBool maskOutgoing;
    ZelBool sendingFragments;
    void *userData;
    ZelMutex mutex; /* recursive */
    ZelAllocator *allocator;
    ZelWeakPtr_ZelWebsocketConnectionImpl self; /* the inner connection's context */
    ZelListNode_ZelWebsocketConnection *node;   /* the client's node holding the strong handle */
} ZelWebsocketConnectionImpl;

/* The request (method "GET", a "ws" or "wss" URI, extra headers such as "Sec-WebSocket-Protocol")
   is copied. NULL (nothing held) for another scheme, when memory or the random generator fails,
   or when the inner connection cannot be made. */
ZelWebsocketConnection *ZelWebsocketConnectionConstruct(ZelWebsocketConnection *handle, ZelWebsocketClient *client,
                                                        const ZelHttpRequest *request,
                                                        ZelWebsocketConnectCallback connectCallback,
                                                        ZelWebsocketDataCallback dataCallback,
                                                        ZelWebsocketCloseCallback closeCallback, void *userData);
/* Releases this handle (the last one destroys the connection). */
void ZelWebsocketConnectionDestruct(ZelWebsocketConnection *handle);
/* One fragment of a message; false unless open or when the send fails. */
ZelBool ZelWebsocketConnectionSend(ZelWebsocketConnection *handle, const void *bytes, ZelSizeT length, ZelBool text,
                                   ZelBool final);
/* Sends a close frame when open and drops the inner connection at once. reason may be NULL. */
ZelBool ZelWebsocketConnectionClose(ZelWebsocketConnection *handle, ZelUint16 status, const char *reason);
ZelTransportConnection *ZelWebsocketConnectionGetTransportConnection(ZelWebsocketConnection *handle);
/* Calls use(inner connection, data) while the connection holds its inner connection, so that no
   other thread drops it meanwhile; false, without the call, once there is none. use must not
   destroy the inner connection. */
ZelBool ZelWebsocketConnectionUseTransportConnection(ZelWebsocketConnection *handle,
                                                     void (*use)(ZelTransportConnection *inner, void *data),
                                                     void *data);
ZelWebsocketState ZelWebsocketConnectionGetState_(ZelWebsocketConnection *handle);

/* NULL (nothing held) when the inner socket cannot be made or started, or memory runs out. */
ZelWebsocketClient *ZelWebsocketClientConstruct(ZelWebsocketClient *client, ZelTransport *transport,
                                                const ZelTransportAddress *local, ZelAllocator *allocator);
/* Connections still listed are closed without a word on the wire. */
void ZelWebsocketClientDestruct(ZelWebsocketClient *client);

/* Internal. */
void ZelWebsocketConnectionImplDelete_(void *object, ZelAllocator *allocator);
void ZelWebsocketConnectionImplDestruct_(ZelWebsocketConnectionImpl *impl);
/* *orphan is set to an inner connection that was made but could not be listed; the caller destroys
   it once it has let go of the connection's lock (a completion may be waiting for that lock). */
ZelBool ZelWebsocketClientConnect_(ZelWebsocketClient *client, ZelWebsocketConnectionImpl *impl, const char *host,
                                   ZelUint port, ZelTransportConnection **orphan);
void ZelWebsocketClientRemoveConnection_(ZelWebsocketConnectionImpl *impl);
ZelBool ZelWebsocketConnectionSendHandshake_(ZelWebsocketConnectionImpl *impl, const ZelHttpRequest *request);
ZelBool ZelWebsocketConnectionSendFrame_(ZelWebsocketConnectionImpl *impl, const void *payload, ZelSizeT length,
                                         ZelUint8 opcode, ZelBool fin);
ZelBool ZelWebsocketConnectionSendClose_(ZelWebsocketConnectionImpl *impl, ZelUint16 status, const char *reason);
void ZelWebsocketConnectionFail_(ZelWebsocketConnectionImpl *impl, const char *reason);
/* The inner connection's receiver slots; the context is the body's weak self reference. */
void ZelWebsocketConnectionConnectComplete_(ZelTransportReceiver *receiver, ZelTransportConnection *transportConnection,
                                            void *context, ZelBool success, ZelSocketStatus status);
void ZelWebsocketConnectionConnectionClosed_(ZelTransportReceiver *receiver, ZelTransportConnection *transportConnection,
                                             void *context, ZelSocketStatus status);
void ZelWebsocketConnectionDataReceived_(ZelTransportReceiver *receiver, ZelTransportConnection *transportConnection,
                                         void *context, const ZelUint8 *bytes, ZelUint length, ZelBool complete,
                                         const struct ZelSocketPacketInfo *packetInfo);
/* Appends the Sec-WebSocket-Accept value answering the key; false when memory or the digest fails. */
ZelBool ZelWebsocketComputeAccept_(const char *key, ZelSizeT length, ZelString *out);

#ifdef __cplusplus
}
#endif

#endif
