// A request/response signalling protocol over the network transports: the stack owns the
// transport registrations, their sockets and the tunnel configurations, keeps one remote entity
// per peer name, receives for all its sockets (datagrams go to the protocol object, stream
// connections get a protocol stream each and are bound to a remote by their first message),
// closes inbound connections that stay silent, and deletes released remotes on its own thread.
#ifndef ZEL_PROTOCOLSTACK_PROTOCOL_STACK_H
#define ZEL_PROTOCOLSTACK_PROTOCOL_STACK_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelQueue.h"
#include "Os/ZelThread.h"
#include "Os/ZelTimer.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelProtocolStack ZelProtocolStack;
typedef struct ZelStackConnection ZelStackConnection;
typedef struct ZelRemoteEntity ZelRemoteEntity;
typedef struct ZelRemoteEntityTunnel ZelRemoteEntityTunnel;
typedef struct ZelTransaction ZelTransaction;

/* ---- The protocol object and its streams, reached through the tables in their first field ---- */
typedef struct ZelProtocolStackProtocolOps ZelProtocolStackProtocolOps;
typedef struct ZelProtocolStackStreamOps ZelProtocolStackStreamOps;

typedef struct ZelProtocolStackProtocol {
    const ZelProtocolStackProtocolOps *ops;
} ZelProtocolStackProtocol;

typedef struct ZelProtocolStackStream {
    const ZelProtocolStackStreamOps *ops;
} ZelProtocolStackStream;

struct ZelProtocolStackProtocolOps {
    /* One datagram or tunnel message, with its length. */
    void (*ProcessPacket)(ZelProtocolStackProtocol *protocol, const char *text, ZelUint length, ZelProtocolStack *stack,
                          ZelTransport *plugIn, const ZelTransportAddress *address, void *tunnelData);
    ZelProtocolStackStream *(*StreamConstruct)(ZelProtocolStackProtocol *protocol, ZelStackConnection *connection,
                                               ZelRemoteEntity *remote);
    ZelBool (*BuildEnvelope)(ZelProtocolStackProtocol *protocol, const char *sourceUri, const char *destinationUri,
                             ZelString *header, ZelString *trailer);
};

struct ZelProtocolStackStreamOps {
    void (*Destruct)(ZelProtocolStackStream *stream);
    void (*ProcessData)(ZelProtocolStackStream *stream, const ZelUint8 *bytes, ZelUint length);
    ZelBool (*Send)(ZelProtocolStackStream *stream, ZelTransportConnection *connection, ZelTransport *plugIn,
                    const char *bytes, ZelUint length);
};

/* ---- Stack connections ---- */
enum {
    ZEL_STACKCONNECTION_New = 0,      /* inbound, not yet bound to a remote */
    ZEL_STACKCONNECTION_Bound = 1,    /* belongs to its remote */
    ZEL_STACKCONNECTION_Released = 2, /* its remote's stop destroys it; transport events are ignored */
    ZEL_STACKCONNECTION_Closed = 3,   /* the stack closed it */
};

struct ZelStackConnection {
    ZelProtocolStackStream *stream;
    ZelUint32 state;
    ZelStackConnection *newer; /* the new-connection list (state New only): the next arrival */
    ZelStackConnection *older; /* the previous arrival */
    ZelTime creationTime;
    ZelRemoteEntity *remote; /* state Bound */
    ZelProtocolStack *stack;
    ZelTransport *plugIn;
    ZelTransportSocket *socket;
    ZelTransportConnection *connection;
    /* The socket's operations, kept apart: the stack destroys its sockets before its delete
       thread has released every connection. */
    const ZelTransportSocketPlugIn *socketCalls;
    /* The transport reported the outbound connect failed (refused, unreachable, or its TLS
       refused): a stream that ends after it never reached its peer. */
    ZelBool connectFailed;
};

ZelStackConnection *ZelStackConnectionConstructInbound(ZelStackConnection *c, ZelProtocolStack *stack, ZelTransport *plugIn,
                                                       ZelTransportSocket *socket, ZelTransportConnection *connection);
/* status out: 0 none, 1 ready, 2 connecting. */
ZelStackConnection *ZelStackConnectionConstructOutbound(ZelStackConnection *c, ZelProtocolStack *stack, ZelTransport *plugIn,
                                                        ZelTransportSocket *socket, ZelRemoteEntity *remote,
                                                        const ZelTransportAddress *address, ZelInt *status);
ZelBool ZelStackConnectionSend(ZelStackConnection *c, const char *bytes, ZelUint length);
void ZelStackConnectionProcessData(ZelStackConnection *c, const ZelUint8 *bytes, ZelUint length);
/* The transport connection, then the stream; the record is freed by whoever destroys it. */
void ZelStackConnectionDestruct(ZelStackConnection *c);

/* ---- The stack ---- */
typedef struct ZelProtocolStackTransport {
    ZelTransport *plugIn;
    ZelProtocolStackParams params;
} ZelProtocolStackTransport;

typedef struct ZelProtocolStackSocket {
    ZelString localName;
    ZelProtocolStackTransport *transport;
    ZelTransportSocket *socket;
} ZelProtocolStackSocket;

/* Makes the tunnel of a new remote; NULL refuses it. */
typedef ZelRemoteEntityTunnel *(*ZelProtocolStackTunnelFactory)(ZelRemoteEntity *remote, void *tunnelData,
                                                                ZelAllocator *allocator);

typedef struct ZelProtocolStackTunnelConfig {
    ZelString name;
    ZelProtocolStackParams params;
    ZelProtocolStackTunnelFactory factory;
} ZelProtocolStackTunnelConfig;

/* (stack, remote, transaction, message, data): a request from the peer; the handler keeps the
   transaction's reference and gives it back through ZelRemoteEntitySendResponse. */
typedef void (*ZelProtocolStackRequestHandler)(ZelProtocolStack *stack, ZelRemoteEntity *remote, ZelTransaction *transaction,
                                               void *message, void *data);

enum { ZEL_PROTOCOLSTACK_Started = 0, ZEL_PROTOCOLSTACK_Stopped = 2 };

struct ZelProtocolStack {
    ZelMutex mutex; /* recursive: the map, the new-connection list, connection states, remote reference counts */
    ZelUint32 state;
    ZelVector_ZelVoidPtr transports; /* ZelProtocolStackTransport * */
    ZelVector_ZelVoidPtr sockets;    /* ZelProtocolStackSocket * */
    ZelVector_ZelVoidPtr tunnels;    /* ZelProtocolStackTunnelConfig * */
    ZelUnordered_ZelString__ZelVoidPtr remotes; /* name -> ZelRemoteEntity * */
    ZelStackConnection *oldestNew;
    ZelStackConnection *newestNew;
    ZelTransportReceiver receiver; /* its address is every socket's receiver */
    ZelQueue deleteQueue;
    ZelThread deleteThread;
    ZelProtocolStackProtocol *protocol;
    ZelTimerManager *timerManager;
    ZelAllocator transactionPool;
    ZelAllocator nodePool;
    ZelAllocator timerPool;
    ZelAllocator *allocator;
    ZelProtocolStackRequestHandler requestHandler;
    void *requestHandlerData;
    ZelUint32 transportCallbacks; /* transport callbacks holding a remote they took (atomic) */
    ZelUint32 deletesQueued;  /* remotes handed to the "DeleteRemotes" thread (atomic) */
    ZelUint32 deletesDone;    /* of them, deleted (atomic) */
};

/* NULL, everything given back, on failure. The "DeleteRemotes" thread runs from here on. */
ZelProtocolStack *ZelProtocolStackConstruct(ZelProtocolStack *stack, ZelProtocolStackProtocol *protocol,
                                            ZelTimerManager *timerManager, void *requestHandlerData, ZelAllocator *allocator);
void ZelProtocolStackDestruct(ZelProtocolStack *stack);
void ZelProtocolStackSetRequestHandler(ZelProtocolStack *stack, ZelProtocolStackRequestHandler handler);
/* Only while stopped. */
ZelBool ZelProtocolStackAddTransport(ZelProtocolStack *stack, ZelTransport *plugIn, const ZelProtocolStackParams *params);
ZelTransportSocket *ZelProtocolStackAddSocket(ZelProtocolStack *stack, const char *localName, ZelTransport *plugIn,
                                              const ZelTransportAddress *local);
ZelBool ZelProtocolStackAddTunnel(ZelProtocolStack *stack, const char *name, const ZelProtocolStackParams *params,
                                  ZelProtocolStackTunnelFactory factory);
ZelBool ZelProtocolStackStart(ZelProtocolStack *stack);
void ZelProtocolStackStop(ZelProtocolStack *stack);
/* The remote with one reference for the caller, or NULL. */
ZelRemoteEntity *ZelProtocolStackCreateRemote(ZelProtocolStack *stack, const char *uri, ZelBool create, ZelTransport *plugIn,
                                              const ZelTransportAddress *address, void *tunnelData);
ZelRemoteEntity *ZelProtocolStackCreateRemoteForAddress(ZelProtocolStack *stack, const char *uri, ZelTransport *plugIn,
                                                        const ZelTransportAddress *address);
ZelRemoteEntity *ZelProtocolStackCreateRemoteForTunnel(ZelProtocolStack *stack, const char *uri, void *tunnelData);
ZelRemoteEntity *ZelProtocolStackGetRemote(ZelProtocolStack *stack, const char *uri, ZelStackConnection *connection);
/* A message from a tunnel: its text ends at its zero byte. */
void ZelProtocolStackProcessPacketFromTunnel(ZelProtocolStack *stack, const char *text, void *tunnelData);
void ZelProtocolStackRetainRemote_(ZelProtocolStack *stack, ZelRemoteEntity *remote);
void ZelProtocolStackReleaseRemote_(ZelProtocolStack *stack, ZelRemoteEntity *remote);
/* The number of remotes in the map (for diagnostics). */
ZelSizeT ZelProtocolStackGetRemoteCount(ZelProtocolStack *stack);

#ifdef __cplusplus
}
#endif

#endif
