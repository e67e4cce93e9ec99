// ZelWsTransport: websocket connections presented as a stream transport, so that code written
// against transports (the XMPP signalling stack) opens a stream to a "ws" or "wss" URI exactly as
// it opens a TCP stream. It sits over an inner stream transport (TLS over TCP in the public API's
// set) and is registered with the transport manager under the type "WS".
//
// Each socket owns a ZelWebsocketClient over one inner socket; each connection owns one
// ZelWebsocketConnection. Bytes handed to Send go out as one websocket message; received message
// parts reach the socket's receiver through ProcessData, with the complete flag on the part that
// ends a message.
//
// A websocket address carries its URI text and, optionally, the local address of the inner socket,
// a sub-protocol (or the explicit absence of one) and the text flag, each overriding the
// transport's default when set.
#ifndef ZEL_WEB_WS_TRANSPORT_H
#define ZEL_WEB_WS_TRANSPORT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThread.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Web/ZelWebsocketConnection.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelWsTransport {
    /* The transport head: it points at `table` below, so that the object is itself a transport. */
    const ZelTransportPlugIn *plugIn;
    ZelTransportPlugIn table;
    ZelTransportSocketPlugIn socketTable;         /* shared by every socket of the transport */
    ZelTransportConnectionPlugIn connectionTable; /* shared by every connection */
    ZelTransport *innerTransport;
    ZelString name;                               /* "WS/<inner transport's name>" */
    ZelTransportAddress defaultLocalAddress;      /* an address of the inner transport */
    ZelString defaultSubProtocol;
    ZelUint8 hasDefaultSubProtocol;
    ZelUint8 defaultTextFlag;                     /* frames go out as text when set, binary otherwise */
    ZelAllocator *allocator;
    ZelUint32 liveConnections;                    /* connection records not yet freed (atomic) */
} ZelWsTransport;

/* The plug-in data of a websocket transport address. */
typedef struct ZelWsTransportAddressData {
    ZelString uri;                    /* the target, for example "wss://host:443/path"; not parsed here */
    ZelTransportAddress innerAddress; /* local address of the inner socket; valid when hasInnerAddress */
    ZelString subProtocol;            /* valid when hasSubProtocol */
    ZelUint8 textFlag;
    ZelUint8 hasInnerAddress;
    ZelUint8 hasSubProtocol;
    /* When set, the address's own value overrides the transport's default; a set sub-protocol
       without hasSubProtocol means "none". */
    ZelUint8 innerAddressSet;
    ZelUint8 subProtocolSet;
    ZelUint8 textFlagSet;
    ZelAllocator *allocator;
} ZelWsTransportAddressData;

typedef struct ZelWsTransportSocket {
    ZelTransportSocket head;          /* the socket table, start semaphore and status */
    ZelWebsocketClient client;        /* owns the inner socket */
    ZelTransportReceiver *receiver;   /* set by Start, cleared by Stop */
    ZelString subProtocol;            /* valid when hasSubProtocol */
    ZelAllocator *allocator;
    ZelUint8 hasSubProtocol;
    ZelUint8 textFlag;
    ZelWsTransport *transport;
    ZelUint32 liveConnections;        /* connection records of this socket not yet freed (atomic) */
} ZelWsTransportSocket;

typedef struct ZelWsTransportConnection {
    const ZelTransportConnectionPlugIn *plugIn; /* the connection head */
    ZelWebsocketConnection websocket;           /* the handle this connection owns */
    ZelWsTransportSocket *socket;
    ZelAllocator *allocator;                    /* the socket's: the record may outlive the socket */
    ZelWsTransport *transport;                  /* outlives the record, unlike the socket */
    ZelUint8 textFlag;
    void *context;                              /* the user's, handed back in every receiver call */
    ZelMutex mutex;                             /* recursive; guards the members below */
    ZelSemaphore semaphore;                     /* count 1; held while a receiver call runs */
    ZelInt32 callbackDepth;                     /* nesting of receiver calls on the callback thread */
    ZelThreadId callbackThread;
    ZelUint8 callbackThreadValid;
    ZelUint8 closing;                           /* DestroyConnection has begun: no receiver call enters */
    ZelUint8 destroyPending;                    /* destroyed inside a receiver call; finished when it leaves */
    ZelInt32 waiters;                           /* threads waiting on the semaphore to enter or destroy */
} ZelWsTransportConnection;

/* NULL (nothing held) when memory runs out or the inner transport's address cannot be made.
   defaultLocal (an address of the inner transport) and defaultSubProtocol may be NULL. */
ZelWsTransport *ZelWsTransportConstruct(ZelWsTransport *t, ZelTransport *inner, const ZelTransportAddress *defaultLocal,
                                        const char *defaultSubProtocol, ZelBool defaultText, ZelAllocator *allocator);
/* Every socket must be destroyed, and every address of the transport, first. */
void ZelWsTransportDestruct(ZelWsTransport *t);
/* Connection records not yet freed. A connection destroyed inside its own receiver call is freed
   when that call returns; destroying its socket waits for that (so it must not be destroyed from
   inside a receiver call of one of its own connections). */
ZelUint32 ZelWsTransportGetConnectionCount(ZelWsTransport *t);
/* The object to register with the transport manager: the transport itself. */
ZelTransport *ZelWsTransportGetTransport(ZelWsTransport *t);

/* Address data. The URI text is set through ZelTransportAddressConstructFromString. */
ZelWsTransportAddressData *ZelWsTransportAddressDataConstructCopy(ZelWsTransportAddressData *data,
                                                                  const ZelWsTransportAddressData *other);
/* The websocket data an address carries, or NULL when it carries none (or belongs to another kind of
   transport). */
ZelWsTransportAddressData *ZelWsTransportAddressGetData(const ZelTransportAddress *address);
/* Sets a copy of the inner address, or clears it (NULL), and marks it as set; false, data unchanged,
   when the copy fails. */
ZelBool ZelWsTransportAddressSetInnerAddress(ZelWsTransportAddressData *data, const ZelTransportAddress *inner);
/* Sets the sub-protocol, or none (NULL), and marks it as set; false, data unchanged, when the copy
   fails. */
ZelBool ZelWsTransportAddressSetSubProtocol(ZelWsTransportAddressData *data, const char *subProtocol);
void ZelWsTransportAddressSetTextFlag(ZelWsTransportAddressData *data, ZelBool text);

/* Transport slots. */
ZelTransportSocket *ZelWsTransportCreateSocket(ZelTransport *t, const ZelTransportAddress *local,
                                               ZelSocketStatus *status);
void ZelWsTransportDestroySocket(ZelTransport *t, ZelTransportSocket *s);
ZelTransportAddress *ZelWsTransportConstructAddress(ZelTransport *t, ZelTransportAddress *address);
ZelTransportAddress *ZelWsTransportConstructAddressFromString(ZelTransport *t, ZelTransportAddress *address,
                                                              const char *text, ZelSizeT length);
ZelBool ZelWsTransportCopyAddressPlugInData(ZelTransport *t, ZelTransportAddress *destination,
                                            const ZelTransportAddress *source, void *sourceData);
void ZelWsTransportDestructAddressPlugInData(ZelTransport *t, ZelTransportAddress *address, void *data);
void ZelWsTransportGetAddressString(ZelTransport *t, const ZelTransportAddress *address, char *buffer, ZelSizeT size);
const char *ZelWsTransportGetType(ZelTransport *t);
const char *ZelWsTransportGetName(ZelTransport *t);

/* Socket slots. */
ZelBool ZelWsTransportSocketStart(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelSocketStatus *status);
void ZelWsTransportSocketStop(ZelTransportSocket *s);
ZelTransportConnection *ZelWsTransportSocketCreateConnection(ZelTransportSocket *s, const ZelTransportAddress *remote,
                                                             void *context, ZelInt *completed, ZelSocketStatus *status);
void ZelWsTransportSocketDestroyConnection(ZelTransportSocket *s, ZelTransportConnection *c);
ZelBool ZelWsTransportSocketGetLocalAddress(ZelTransportSocket *s, ZelTransportAddress *address);

/* Connection slots. */
ZelBool ZelWsTransportConnectionSend(ZelTransportConnection *c, const void *bytes, ZelUint length);
ZelBool ZelWsTransportConnectionSendMsg(ZelTransportConnection *c, const struct iovec *pieces, ZelUint count);
ZelBool ZelWsTransportConnectionGetLocalAddress(ZelTransportConnection *c, ZelTransportAddress *address);
ZelBool ZelWsTransportConnectionGetRemoteAddress(ZelTransportConnection *c, ZelTransportAddress *address);
ZelSizeT ZelWsTransportConnectionGetRemoteAddressStr(ZelTransportConnection *c, char *buffer, ZelSizeT size);

/* The callback guard around every receiver call: Enter refuses (false) once the connection is
   closing; Leave finishes a destruction requested from inside the call and reports whether the
   connection is still not closing. */
ZelBool ZelWsTransportConnectionEnterCallback(ZelWsTransportConnection *c);
ZelBool ZelWsTransportConnectionLeaveCallback(ZelWsTransportConnection *c);

/* The websocket connection's callbacks; the user data is the transport connection. */
void ZelWsTransportConnectComplete_(ZelWebsocketConnection *handle, ZelBool success, const ZelHttpResponse *response,
                                    void *userData);
void ZelWsTransportDataReceived_(ZelWebsocketConnection *handle, const ZelDataBuffer *data, ZelBool text,
                                 ZelBool complete, void *userData);
void ZelWsTransportClosed_(ZelWebsocketConnection *handle, ZelUint16 status, const char *reason, void *userData);

#ifdef __cplusplus
}
#endif

#endif
