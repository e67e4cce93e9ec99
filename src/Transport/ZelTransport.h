// The transport plug-in interface: every network transport (UDP, TCP, TLS, websocket, relays and
// proxies) presents itself through three tables of operations (transport, socket, connection), and
// every transport user through a fourth (the receiver), so that the protocol code above opens
// sockets, makes connections, sends and receives without knowing which transport carries it.
//
// Objects are identified by their pointers and begin with the pointer to their table, so that the
// table is reached from the object alone. A receiver is the address of a member, embedded in the
// user's own object, that holds the pointer to the user's receiver table; the transport hands that
// address back as the first argument of every callback.
//
// The transport manager is the process-wide registry of transports by their type text ("UDP",
// "TCP", "TLS", "WS").
#ifndef ZEL_TRANSPORT_TRANSPORT_H
#define ZEL_TRANSPORT_TRANSPORT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

#ifdef __cplusplus
extern "C" {
#endif

struct iovec;
struct ZelSocketPacketInfo;
struct ZelTransportAddress;

typedef struct ZelTransportPlugIn ZelTransportPlugIn;
typedef struct ZelTransportSocketPlugIn ZelTransportSocketPlugIn;
typedef struct ZelTransportConnectionPlugIn ZelTransportConnectionPlugIn;
typedef struct ZelTransportReceiverPlugIn ZelTransportReceiverPlugIn;

/* The head of every transport; the transport's own members follow. */
typedef struct ZelTransport {
    const ZelTransportPlugIn *plugIn;
} ZelTransport;

/* The head of every socket; the transport's own members follow. */
typedef struct ZelTransportSocket {
    const ZelTransportSocketPlugIn *plugIn;
    ZelSemaphore startSemaphore; /* initial count 0; released by the completion of a start awaited synchronously */
    ZelSocketStatus startStatus;
    ZelUint8 waitingForStart;
    ZelUint8 startResult;
} ZelTransportSocket;

/* The head of every connection; the transport's own members follow. */
typedef struct ZelTransportConnection {
    const ZelTransportConnectionPlugIn *plugIn;
} ZelTransportConnection;

/* What a receiver's address points at: the member holding the user's receiver table. */
typedef const ZelTransportReceiverPlugIn *ZelTransportReceiver;

typedef enum ZelTransportConnectionStatus {
    ZEL_TRANSPORTCONNECTIONSTATUS_Closed = 0,
    ZEL_TRANSPORTCONNECTIONSTATUS_Connected = 1,
    ZEL_TRANSPORTCONNECTIONSTATUS_Connecting = 2,
} ZelTransportConnectionStatus;

/* The "completed" results of StartAsync and CreateConnection. */
#define ZEL_TRANSPORT_COMPLETED_Failed 0
#define ZEL_TRANSPORT_COMPLETED_Done 1
#define ZEL_TRANSPORT_COMPLETED_Pending 2

/* ---- Transport table: 15 slots, each taking the transport first ---- */
typedef ZelTransportSocket *(*ZelTransportCreateSocketFn)(ZelTransport *t, const struct ZelTransportAddress *local,
                                                          ZelSocketStatus *status);
typedef ZelBool (*ZelTransportCreateSocketPairFn)(ZelTransport *t, const struct ZelTransportAddress *local1,
                                                  const struct ZelTransportAddress *local2, ZelTransportSocket **socket1,
                                                  ZelTransportSocket **socket2, ZelSocketStatus *status1,
                                                  ZelSocketStatus *status2);
typedef void (*ZelTransportDestroySocketFn)(ZelTransport *t, ZelTransportSocket *socket);
typedef struct ZelTransportAddress *(*ZelTransportConstructAddressFn)(ZelTransport *t, struct ZelTransportAddress *address);
typedef struct ZelTransportAddress *(*ZelTransportConstructAddressFromSocketAddressFn)(
    ZelTransport *t, struct ZelTransportAddress *address, const ZelSocketAddress *socketAddress);
typedef struct ZelTransportAddress *(*ZelTransportConstructAddressFromStringFn)(ZelTransport *t,
                                                                               struct ZelTransportAddress *address,
                                                                               const char *text, ZelSizeT length);
typedef ZelBool (*ZelTransportCopyAddressPlugInDataFn)(ZelTransport *t, struct ZelTransportAddress *destination,
                                                       const struct ZelTransportAddress *source, void *sourceData);
typedef void (*ZelTransportDestructAddressPlugInDataFn)(ZelTransport *t, struct ZelTransportAddress *address, void *data);
typedef void (*ZelTransportGetAddressStringFn)(ZelTransport *t, const struct ZelTransportAddress *address, char *buffer,
                                               ZelSizeT size);
typedef const char *(*ZelTransportGetTextFn)(ZelTransport *t);
typedef ZelBool (*ZelTransportGetBoolFn)(ZelTransport *t);

struct ZelTransportPlugIn {
    ZelTransportCreateSocketFn CreateSocket;
    ZelTransportCreateSocketPairFn CreateSocketPair; /* may be NULL */
    ZelTransportDestroySocketFn DestroySocket;
    ZelTransportConstructAddressFn ConstructAddress;                                   /* may be NULL */
    ZelTransportConstructAddressFromSocketAddressFn ConstructAddressFromSocketAddress; /* may be NULL */
    ZelTransportConstructAddressFromStringFn ConstructAddressFromString;               /* may be NULL */
    ZelTransportCopyAddressPlugInDataFn CopyAddressPlugInData;
    ZelTransportDestructAddressPlugInDataFn DestructAddressPlugInData;
    ZelTransportGetAddressStringFn GetAddressString; /* may be NULL */
    ZelTransportGetTextFn GetType;
    ZelTransportGetTextFn GetName;
    ZelTransportGetBoolFn IsReliable;
    ZelTransportGetBoolFn IsDatagram;
    ZelTransportGetBoolFn PreservesMessageBoundaries;
    ZelTransportGetBoolFn IsRelayed;
};

/* ---- Socket table: 13 slots, each taking the socket first ---- */
typedef ZelBool (*ZelTransportSocketStartFn)(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelSocketStatus *status);
typedef ZelBool (*ZelTransportSocketStartAsyncFn)(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelInt *completed,
                                                  ZelSocketStatus *status);
typedef void (*ZelTransportSocketStopFn)(ZelTransportSocket *s);
typedef ZelTransportConnection *(*ZelTransportSocketCreateConnectionFn)(ZelTransportSocket *s,
                                                                        const struct ZelTransportAddress *remote,
                                                                        void *context, ZelInt *completed,
                                                                        ZelSocketStatus *status);
typedef void (*ZelTransportSocketDestroyConnectionFn)(ZelTransportSocket *s, ZelTransportConnection *c);
typedef ZelBool (*ZelTransportSocketGetLocalAddressFn)(ZelTransportSocket *s, struct ZelTransportAddress *address);
typedef ZelBool (*ZelTransportSocketGetIntFn)(ZelTransportSocket *s, ZelInt32 *value);
typedef ZelBool (*ZelTransportSocketSetIntFn)(ZelTransportSocket *s, ZelInt32 value);
typedef ZelBool (*ZelTransportSocketIsAddressSupportedFn)(ZelTransportSocket *s, const struct ZelTransportAddress *remote);

struct ZelTransportSocketPlugIn {
    ZelTransportSocketStartFn Start; /* NULL in UDP and TCP */
    ZelTransportSocketStartAsyncFn StartAsync;
    ZelTransportSocketStopFn Stop;
    ZelTransportSocketCreateConnectionFn CreateConnection;
    ZelTransportSocketDestroyConnectionFn DestroyConnection;
    ZelTransportSocketGetLocalAddressFn GetLocalAddress; /* the out address is initialised by the slot */
    /* The buffer slots may be NULL: a stream socket's buffers belong to its connections. */
    ZelTransportSocketGetIntFn GetSendBufferSize;    /* may be NULL */
    ZelTransportSocketSetIntFn SetSendBufferSize;    /* may be NULL */
    ZelTransportSocketGetIntFn GetReceiveBufferSize; /* may be NULL */
    ZelTransportSocketSetIntFn SetReceiveBufferSize; /* may be NULL */
    ZelTransportSocketGetIntFn GetPrecedence;        /* may be NULL */
    ZelTransportSocketSetIntFn SetPrecedence;        /* may be NULL */
    ZelTransportSocketIsAddressSupportedFn IsAddressSupported; /* may be NULL */
};

/* ---- Connection table: 17 slots, each taking the connection first ---- */
typedef ZelTransportConnectionStatus (*ZelTransportConnectionGetStatusFn)(ZelTransportConnection *c);
typedef void (*ZelTransportConnectionShutDownFn)(ZelTransportConnection *c);
typedef ZelBool (*ZelTransportConnectionSendFn)(ZelTransportConnection *c, const void *bytes, ZelUint length);
typedef ZelBool (*ZelTransportConnectionSendMsgFn)(ZelTransportConnection *c, const struct iovec *pieces, ZelUint count);
typedef ZelBool (*ZelTransportConnectionGetAddressFn)(ZelTransportConnection *c, struct ZelTransportAddress *address);
typedef ZelSizeT (*ZelTransportConnectionGetRemoteAddressStrFn)(ZelTransportConnection *c, char *buffer, ZelSizeT size);
typedef ZelBool (*ZelTransportConnectionGetIntFn)(ZelTransportConnection *c, ZelInt32 *value);
typedef ZelBool (*ZelTransportConnectionSetIntFn)(ZelTransportConnection *c, ZelInt32 value);
typedef ZelBool (*ZelTransportConnectionGetBoolFn)(ZelTransportConnection *c, ZelBool *value);
typedef ZelBool (*ZelTransportConnectionSetBoolFn)(ZelTransportConnection *c, ZelBool value);

struct ZelTransportConnectionPlugIn {
    ZelTransportConnectionGetStatusFn GetStatus; /* may be NULL (datagram connections) */
    ZelTransportConnectionShutDownFn ShutDown;   /* may be NULL */
    ZelTransportConnectionSendFn Send;
    ZelTransportConnectionSendMsgFn SendMsg;
    ZelTransportConnectionGetAddressFn GetLocalAddress;
    ZelTransportConnectionGetAddressFn GetRemoteAddress;
    ZelTransportConnectionGetRemoteAddressStrFn GetRemoteAddressStr;
    ZelTransportConnectionGetIntFn GetSendBufferSize;    /* may be NULL */
    ZelTransportConnectionSetIntFn SetSendBufferSize;    /* may be NULL */
    ZelTransportConnectionGetIntFn GetReceiveBufferSize; /* may be NULL */
    ZelTransportConnectionSetIntFn SetReceiveBufferSize; /* may be NULL */
    ZelTransportConnectionGetIntFn GetPrecedence;        /* may be NULL */
    ZelTransportConnectionSetIntFn SetPrecedence;        /* may be NULL */
    ZelTransportConnectionGetBoolFn GetFlag;             /* NULL reads as true */
    ZelTransportConnectionSetBoolFn SetFlag;             /* NULL reads as success */
    ZelTransportConnectionGetBoolFn IsSecure;            /* NULL reads as not secure */
    ZelTransportConnectionSetBoolFn SetSecure;           /* may be NULL */
};

/* ---- Receiver table: 7 callbacks, each taking the receiver first ---- */
typedef void *(*ZelTransportReceiverNewConnectionFn)(ZelTransportReceiver *r, ZelTransportSocket *s,
                                                     ZelTransportConnection *c, ZelTransport *t);
typedef void (*ZelTransportReceiverStartCompleteFn)(ZelTransportReceiver *r, ZelTransportSocket *s, ZelBool success,
                                                    ZelSocketStatus status);
typedef void (*ZelTransportReceiverSocketClosedFn)(ZelTransportReceiver *r, ZelTransportSocket *s, ZelSocketStatus status);
typedef void (*ZelTransportReceiverConnectCompleteFn)(ZelTransportReceiver *r, ZelTransportConnection *c, void *context,
                                                      ZelBool success, ZelSocketStatus status);
typedef void (*ZelTransportReceiverConnectionClosedFn)(ZelTransportReceiver *r, ZelTransportConnection *c, void *context,
                                                       ZelSocketStatus status);
typedef void (*ZelTransportReceiverProcessDataFn)(ZelTransportReceiver *r, ZelTransportConnection *c, void *context,
                                                  const ZelUint8 *bytes, ZelUint length, ZelBool complete,
                                                  const struct ZelSocketPacketInfo *packetInfo);
typedef void (*ZelTransportReceiverProcessPacketFn)(ZelTransportReceiver *r, ZelTransportSocket *s, const ZelUint8 *bytes,
                                                    ZelUint length, ZelTransport *t,
                                                    const struct ZelTransportAddress *remote,
                                                    const struct ZelSocketPacketInfo *packetInfo);

struct ZelTransportReceiverPlugIn {
    ZelTransportReceiverNewConnectionFn NewConnection; /* a NULL context refuses the connection */
    ZelTransportReceiverStartCompleteFn StartComplete;
    ZelTransportReceiverSocketClosedFn SocketClosed; /* may be NULL */
    ZelTransportReceiverConnectCompleteFn ConnectComplete;
    ZelTransportReceiverConnectionClosedFn ConnectionClosed;
    ZelTransportReceiverProcessDataFn ProcessData;
    ZelTransportReceiverProcessPacketFn ProcessPacket;
};

/* Constant answers for a transport's yes/no slots (IsReliable, IsDatagram, ...). */
ZelBool ZelTransportAnswerTrue(ZelTransport *t);
ZelBool ZelTransportAnswerFalse(ZelTransport *t);

/* Table constructors: store the operations in slot order and return the table; they never fail. */
ZelTransportPlugIn *ZelTransportPlugInConstruct(
    ZelTransportPlugIn *p, ZelTransportCreateSocketFn createSocket, ZelTransportCreateSocketPairFn createSocketPair,
    ZelTransportDestroySocketFn destroySocket, ZelTransportConstructAddressFn constructAddress,
    ZelTransportConstructAddressFromSocketAddressFn constructAddressFromSocketAddress,
    ZelTransportConstructAddressFromStringFn constructAddressFromString,
    ZelTransportCopyAddressPlugInDataFn copyAddressPlugInData,
    ZelTransportDestructAddressPlugInDataFn destructAddressPlugInData, ZelTransportGetAddressStringFn getAddressString,
    ZelTransportGetTextFn getType, ZelTransportGetTextFn getName, ZelTransportGetBoolFn isReliable,
    ZelTransportGetBoolFn isDatagram, ZelTransportGetBoolFn preservesMessageBoundaries, ZelTransportGetBoolFn isRelayed);

ZelTransportSocketPlugIn *ZelTransportSocketPlugInConstruct(
    ZelTransportSocketPlugIn *p, ZelTransportSocketStartFn start, ZelTransportSocketStartAsyncFn startAsync,
    ZelTransportSocketStopFn stop, ZelTransportSocketCreateConnectionFn createConnection,
    ZelTransportSocketDestroyConnectionFn destroyConnection, ZelTransportSocketGetLocalAddressFn getLocalAddress,
    ZelTransportSocketGetIntFn getSendBufferSize, ZelTransportSocketSetIntFn setSendBufferSize,
    ZelTransportSocketGetIntFn getReceiveBufferSize, ZelTransportSocketSetIntFn setReceiveBufferSize,
    ZelTransportSocketGetIntFn getPrecedence, ZelTransportSocketSetIntFn setPrecedence,
    ZelTransportSocketIsAddressSupportedFn isAddressSupported);

ZelTransportConnectionPlugIn *ZelTransportConnectionPlugInConstruct(
    ZelTransportConnectionPlugIn *p, ZelTransportConnectionGetStatusFn getStatus, ZelTransportConnectionShutDownFn shutDown,
    ZelTransportConnectionSendFn send, ZelTransportConnectionSendMsgFn sendMsg,
    ZelTransportConnectionGetAddressFn getLocalAddress, ZelTransportConnectionGetAddressFn getRemoteAddress,
    ZelTransportConnectionGetRemoteAddressStrFn getRemoteAddressStr, ZelTransportConnectionGetIntFn getSendBufferSize,
    ZelTransportConnectionSetIntFn setSendBufferSize, ZelTransportConnectionGetIntFn getReceiveBufferSize,
    ZelTransportConnectionSetIntFn setReceiveBufferSize, ZelTransportConnectionGetIntFn getPrecedence,
    ZelTransportConnectionSetIntFn setPrecedence, ZelTransportConnectionGetBoolFn getFlag,
    ZelTransportConnectionSetBoolFn setFlag, ZelTransportConnectionGetBoolFn isSecure,
    ZelTransportConnectionSetBoolFn setSecure);

ZelTransportReceiverPlugIn *ZelTransportReceiverPlugInConstruct(
    ZelTransportReceiverPlugIn *p, ZelTransportReceiverNewConnectionFn newConnection,
    ZelTransportReceiverStartCompleteFn startComplete, ZelTransportReceiverSocketClosedFn socketClosed,
    ZelTransportReceiverConnectCompleteFn connectComplete, ZelTransportReceiverConnectionClosedFn connectionClosed,
    ZelTransportReceiverProcessDataFn processData, ZelTransportReceiverProcessPacketFn processPacket);

/* The common head of a socket a transport creates: the table, the start semaphore (count 0),
   status Ok, both flags clear. NULL when the semaphore cannot be made (the transport then fails
   the socket's creation). */
ZelTransportSocket *ZelTransportSocketConstructBase(ZelTransportSocket *s, const ZelTransportSocketPlugIn *plugIn);
void ZelTransportSocketDestructBase(ZelTransportSocket *s);

/* Synchronous start: Start when the socket has no StartAsync; otherwise StartAsync, and when that
   is pending, waits for the transport's ZelTransportSocketStartComplete. status may be NULL. */
ZelBool ZelTransportSocketStart(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelSocketStatus *status);
/* Called by a transport inside StartAsync on the path that completes at once, just before it arms
   anything that can deliver to the receiver (engine listener, interface listener): from then on
   nobody waits for the start, and a synchronous starter never touches the socket again, so that a
   receiver may destroy the socket in its very first callback. */
void ZelTransportSocketStartDelivering(ZelTransportSocket *s);
/* Called by a transport when a pending StartAsync ends: wakes a synchronous starter (clearing the
   waiting flag first, as the starter does not touch it after its wake-up), or tells the receiver
   through StartComplete when nobody waits. */
void ZelTransportSocketStartComplete(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelBool success,
                                     ZelSocketStatus status);

/* ---- Transport manager ---- */
typedef struct ZelTransportManager {
    ZelUnordered_ZelString__ZelVoidPtr registry; /* type text -> transport */
    ZelMutex mutex;                              /* recursive; guards the registry */
} ZelTransportManager;

/* The "ZelTransportManager" log category; -1 until the module is initialised. */
extern ZelInt zelTransportManagerLogCategory;

/* NULL (nothing left behind) when the mutex or the registry cannot be made. */
ZelTransportManager *ZelTransportManagerConstruct(ZelTransportManager *m, ZelAllocator *allocator);
void ZelTransportManagerDestruct(ZelTransportManager *m);
/* The process-wide manager, valid between the module's initialisation and uninitialisation. */
ZelTransportManager *ZelTransportManagerGetDefault(void);
/* False (logged) when the type is registered already or memory runs out; the registry is then
   unchanged. Registration does not own the transport. */
ZelBool ZelTransportManagerRegisterTransport(ZelTransportManager *m, ZelTransport *t);
/* Removes the transport's registration when it is the one registered for its type (logged otherwise). */
void ZelTransportManagerUnregisterTransport(ZelTransportManager *m, ZelTransport *t);
/* The transport registered for the type text, or NULL (logged). */
ZelTransport *ZelTransportManagerGetTransport(ZelTransportManager *m, const char *type);
/* Module pair: registers the log category and builds the process-wide manager on the default
   allocator; uninitialise destroys it (registered transports are not touched). */
ZelBool ZelTransportManagerInitialize(void);
void ZelTransportManagerUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
