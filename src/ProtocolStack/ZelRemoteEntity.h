// Everything a protocol stack knows about one peer: its name, the URI by which it knows this
// side, how to reach it (an address and an outbound connection, an inbound stream connection, or
// a tunnel), its transactions and statistics, and the packet being assembled for it. Outgoing
// messages are batched into packets (header, messages, trailer) that leave when full, when they
// would grow too large, or when the batch delay expires.
#ifndef ZEL_PROTOCOLSTACK_REMOTE_ENTITY_H
#define ZEL_PROTOCOLSTACK_REMOTE_ENTITY_H

#include "ProtocolStack/ZelProtocolStack.h"
#include "ProtocolStack/ZelTransactionManager.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_VECTOR_DECLARE(ZelTransactionPtr)

/* The message handle an owner passes in. */
typedef struct ZelProtocolMessage ZelProtocolMessage;
typedef struct ZelProtocolMessageOps {
    ZelBool (*Encode)(ZelProtocolMessage *message, ZelString *out);
    void (*SetId)(ZelProtocolMessage *message, ZelTransactionId id);
    ZelTransactionId (*GetId)(ZelProtocolMessage *message);
} ZelProtocolMessageOps;
struct ZelProtocolMessage {
    const ZelProtocolMessageOps *ops;
};

/* The tunnel a factory returns: Send takes the vector of the packet's transactions on success
   and reports their delivery through ZelRemoteEntityTunnelSendComplete. */
typedef struct ZelRemoteEntityTunnelOps {
    ZelBool (*Send)(ZelRemoteEntityTunnel *tunnel, const char *packet, ZelUint length, ZelVector_ZelTransactionPtr *transactions);
    void (*Destroy)(ZelRemoteEntityTunnel *tunnel);
} ZelRemoteEntityTunnelOps;
struct ZelRemoteEntityTunnel {
    const ZelRemoteEntityTunnelOps *ops;
};

typedef struct ZelRemoteEntityThreadInfo {
    ZelThreadId thread;
    ZelInt32 nesting; /* request handlers of this remote the thread is inside */
    ZelVector_ZelTransactionPtr deferredRequests;
} ZelRemoteEntityThreadInfo;

struct ZelRemoteEntity {
    ZelMutex mutex; /* recursive */
    ZelString name;
    ZelString sourceUri;
    ZelVector_ZelTransactionPtr waiting;
    ZelVector_ZelTransactionPtr pending;
    ZelVector_ZelTransactionPtr sent;
    ZelVector_ZelTransactionPtr failed;
    ZelVector_ZelTransactionPtr tunnelCarried;
    ZelVector_ZelTransactionPtr tunnelFailed;
    ZelVector_ZelVoidPtr threadInfos; /* ZelRemoteEntityThreadInfo * */
    ZelString packet;                 /* header, then the messages queued so far */
    ZelString trailer;
    ZelUint32 headerLength;
    ZelString scratch;
    const ZelProtocolStackParams *params;
    ZelTransactionManager transactions;
    ZelBool hasAddress;
    ZelTransportAddress address;
    ZelInt32 refs; /* under the stack lock */
    ZelBool packetPending;
    ZelBool stopped;
    ZelTimer *sendTimer;
    ZelUint32 nextRequestId;
    ZelTransport *plugIn;
    ZelTransportSocket *socket;
    ZelStackConnection *outbound;
    ZelStackConnection *inbound;
    ZelRemoteEntityTunnel *tunnel;
    const char *localName;
    ZelProtocolStack *stack;
    void *userData;
    /* The send timer whose expiry last sent the packet: kept until the remote stops, whose
       destruction of it waits for that expiry's callback, still using the remote, to return. */
    ZelTimer *firedTimer;
    /* Messages outside any transaction (raw texts, acknowledgements) in the packet being
       assembled, and those lost with a refused packet that no caller was told of. */
    ZelUint32 looseMessages;
    ZelUint32 messagesLost;
};

ZelRemoteEntity *ZelRemoteEntityConstruct(ZelRemoteEntity *remote, const char *uri, const char *localName,
                                          const ZelProtocolStackParams *params, ZelTransport *plugIn,
                                          ZelTransportSocket *socket, const ZelTransportAddress *address,
                                          ZelProtocolStack *stack);
void ZelRemoteEntityDestruct(ZelRemoteEntity *remote);
void ZelRemoteEntityAddReference(ZelRemoteEntity *remote);
void ZelRemoteEntityRemoveReference(ZelRemoteEntity *remote);
void ZelRemoteEntityAddReference_(ZelRemoteEntity *remote);
/* True when the count reached 0. */
ZelBool ZelRemoteEntityRemoveReference_(ZelRemoteEntity *remote);

/* The transaction (not a reference of the caller's), or NULL when the send failed at once. */
ZelTransaction *ZelRemoteEntitySendRequest(ZelRemoteEntity *remote, ZelProtocolMessage *message,
                                           ZelTransactionCallback callback, void *data);
/* Answers a request the handler received (NULL declines); consumes the handler's reference. */
ZelBool ZelRemoteEntitySendResponse(ZelRemoteEntity *remote, ZelProtocolMessage *message, ZelTransaction *transaction);
/* Text outside any transaction: true when it was sent, or queued for the connection being made;
   false when it was refused (no connection, or the transport refused the packet that carried it). */
ZelBool ZelRemoteEntitySendMessage(ZelRemoteEntity *remote, const char *text);
void ZelRemoteEntityProcessRequest(ZelRemoteEntity *remote, ZelProtocolMessage *message);
void ZelRemoteEntityProcessResponse(ZelRemoteEntity *remote, ZelProtocolMessage *message);
void ZelRemoteEntityProcessResponseAck(ZelRemoteEntity *remote, ZelTransactionId id);
void ZelRemoteEntityUpdateSourceUri(ZelRemoteEntity *remote, const char *uri);
void ZelRemoteEntityAppendSourceUri(ZelRemoteEntity *remote, const char *text);
ZelBool ZelRemoteEntityIsSecure(ZelRemoteEntity *remote);
/* Gives a remote its tunnel while the remote is still its creator's alone (the stack's mutex held
   since its construction): no other thread can have seen it. */
void ZelRemoteEntitySetTunnel(ZelRemoteEntity *remote, ZelRemoteEntityTunnel *tunnel);
void ZelRemoteEntitySetAddress(ZelRemoteEntity *remote, const ZelTransportAddress *address);
ZelStackConnection *ZelRemoteEntitySetInboundConnection(ZelRemoteEntity *remote, ZelStackConnection *connection);
/* Takes the connection from the remote: true when it was still the remote's, and the caller now
   owns its destruction; false when another (the remote's stop, a newer inbound connection's
   arrival) took it first and destroys it. */
ZelBool ZelRemoteEntityDetachConnection(ZelRemoteEntity *remote, ZelStackConnection *connection);
void ZelRemoteEntityConnectComplete(ZelRemoteEntity *remote, ZelBool success);
void ZelRemoteEntityTunnelSendComplete(ZelRemoteEntity *remote, ZelBool success, ZelVector_ZelTransactionPtr *transactions);
void ZelRemoteEntityStop_(ZelRemoteEntity *remote);
void ZelRemoteEntityResendTransaction_(ZelTransaction *transaction, void *remote);
void ZelRemoteEntityLogStatistics(ZelRemoteEntity *remote);
/* Whether a datagram from this address may speak for the remote: a remote with an address takes
   datagrams only from it. */
ZelBool ZelRemoteEntityAcceptsDatagramFrom(ZelRemoteEntity *remote, const ZelTransportAddress *address);

#ifdef __cplusplus
}
#endif

#endif
