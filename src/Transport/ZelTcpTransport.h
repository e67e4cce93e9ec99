// ZelTcpTransport: the stream transport under the signalling connections, the TCP candidates of
// ICE and the HTTP client, registered under "TCP". It runs over a fixed set of socket engines and
// gives each new socket and connection the engine with the least recent traffic.
//
// A TCP socket either listens on a local address and reports inbound connections through
// NewConnection, or is active-only and makes outbound connections. A connection is not freed when
// its user destroys it: the queued bytes still go out, the sending direction is shut down, the
// peer's end of stream is read and any callback running on an engine thread returns first. Until
// then the connection waits on the transport's destroyed-connections list; those whose graceful
// end has not come 10 seconds after their destruction are closed by the next expiry.
#ifndef ZEL_TRANSPORT_TCP_TRANSPORT_H
#define ZEL_TRANSPORT_TCP_TRANSPORT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Transport/ZelAsyncSender.h"
#include "Transport/ZelNetworkInterfaceListener.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Transport/ZelTransportEngines.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How long a destroyed connection may take to end gracefully before the expiry closes it. */
#define ZEL_TCP_CONNECTION_EXPIRY ((ZelTime)10000000000)
/* Bytes read per readable event. */
#define ZEL_TCP_READ_CHUNK 1024

/* One engine of the transport's set. The counters are heuristics, touched without a lock. */
typedef struct ZelTcpEngineEntry {
    ZelSocketEngine *engine; /* not owned */
    ZelInt32 listenerCount;   /* sockets created on this engine */
    ZelInt32 connectionCount;
    ZelTransportEngineTraffic traffic; /* packets and bytes received, halved every 5 s; last decay */
} ZelTcpEngineEntry;

typedef struct ZelTcpConnection ZelTcpConnection;

/* A node of the destroyed-connections list. It lives inside its connection, so that listing a
   connection never needs memory and every destroyed connection stays reachable by the expiry. */
typedef struct ZelTcpConnectionListNode {
    struct ZelTcpConnectionListNode *next;     /* toward older entries */
    struct ZelTcpConnectionListNode *previous; /* toward newer entries */
    ZelTcpConnection *connection;
} ZelTcpConnectionListNode;

/* Newest first. */
typedef struct ZelTcpConnectionList {
    ZelTcpConnectionListNode *newest;
    ZelTcpConnectionListNode *oldest;
    ZelSizeT size;
} ZelTcpConnectionList;

typedef struct ZelTcpTransport {
    const ZelTransportPlugIn *plugIn;
    ZelTcpEngineEntry *entries;      /* N entries, owned */
    ZelUint32 engineCount;           /* N, at least 1 */
    ZelMutex mutex;                  /* recursive; guards the destroyed-connections list */
    ZelTcpConnectionList destroyedConnections;
    ZelNetworkInterfaceListenerManager interfaceListeners;
    ZelInt32 sendQueueLimit;         /* 0 when not set */
    ZelBool reuseAddress;
    ZelAllocator *allocator;
    /* Connections destroyed inside their own callbacks whose callbacks have not left yet: they are
       on no list, and the destruction of the transport waits for them (guarded by mutex). */
    ZelInt32 destroysInCallback;
    ZelCondition destroysInCallbackDone;
    /* Destroyed connections taken off the list by their last awaited event (an end of stream, the
       sender's close) and being released on that event's thread: the destruction of the
       transport waits for them too (guarded by mutex, told through destroysInCallbackDone). */
    ZelInt32 releasesUnderWay;
} ZelTcpTransport;

typedef struct ZelTcpSocket {
    ZelTransportSocket head;
    ZelSocketAddress localAddress;   /* port 0; meaningful when hasLocalAddress */
    ZelSocket listeningSocket;       /* open only when not active-only */
    ZelSocketListener socketListener;
    ZelNetworkInterfaceListener interfaceListener; /* constructed when hasLocalAddress */
    ZelTransportReceiver *receiver;  /* NULL while not started */
    ZelTcpEngineEntry *entry;
    ZelTcpTransport *transport;
    ZelInt32 precedence;             /* -1 when never set */
    ZelBool activeOnly;
    ZelBool hasLocalAddress;
    ZelBool acceptStarved;           /* an accept ran out of descriptors or buffers and has not succeeded since (engine thread) */
} ZelTcpSocket;

/* How long a listener whose accept ran out of descriptors or kernel memory stops watching for
   connections before it tries again. */
#define ZEL_TCP_ACCEPT_BACKOFF (ZEL_NSECS_PER_SEC / 10)

/* The events a destroyed connection waits for before its record may go. */
typedef enum ZelTcpWaitFlag {
    ZEL_TCPWAIT_SENDERCLOSED = 1, /* the sender closed and the sending direction is shut down */
    ZEL_TCPWAIT_EOF = 2,          /* end of stream (or address loss) handled; preset while connecting */
    ZEL_TCPWAIT_DESTROYED = 4,    /* the user destroyed the connection */
    ZEL_TCPWAIT_CONNECTDONE = 8,  /* the connect completion was handled or can no longer come */
} ZelTcpWaitFlag;

#define ZEL_TCPWAIT_ALL 15

typedef enum ZelTcpConnectionState {
    ZEL_TCPCONNECTIONSTATE_OPEN = 0,
    ZEL_TCPCONNECTIONSTATE_DESTROYING = 1,     /* DestroyConnection under way */
    ZEL_TCPCONNECTIONSTATE_DESTROYED = 2,      /* on the destroyed list */
    ZEL_TCPCONNECTIONSTATE_DESTROYPENDING = 3, /* destroyed inside a callback (its own, or another thread's while this thread
                                                  was inside one of its own); finished when it leaves */
    ZEL_TCPCONNECTIONSTATE_EXPIRED = 4,        /* being closed by the expiry */
} ZelTcpConnectionState;

struct ZelTcpConnection {
    ZelSocketAddress remoteAddress;
    ZelSocket socket;                        /* non-blocking, no delay */
    const ZelTransportConnectionPlugIn *plugIn; /* its address is the ZelTransportConnection handle */
    ZelMutex mutex;                          /* guards the members marked (m) */
    ZelCondition condition;
    ZelSocketListener socketListener;
    ZelNetworkInterfaceListener interfaceListener;
    ZelAsyncSender sender;
    ZelInt32 callbackCount;                  /* (m) nesting depth on the callback thread */
    ZelInt32 waiters;                        /* (m) threads waiting to enter or to finish a destruction */
    ZelThreadId callbackThread;              /* (m) */
    ZelBool callbackThreadValid;             /* (m) */
    ZelBool teardownLeft;                    /* (m) destroyed by a thread inside another callback; finished by the callback's thread */
    ZelBool processedEof;                    /* (m) end of stream or address loss handled */
    ZelInt32 status;                         /* (m) ZelTransportConnectionStatus */
    ZelInt32 state;                          /* (m) ZelTcpConnectionState */
    ZelUint32 waitFlags;                     /* (m) ZelTcpWaitFlag set */
    ZelTime destroyTime;                     /* monotonic; set when listed */
    ZelTcpConnectionListNode *listNode;      /* &node while listed, else NULL */
    ZelBool inExpiry;
    void *context;
    ZelTransportReceiver *receiver;          /* the socket's receiver when the connection was made */
    ZelTcpEngineEntry *entry;
    ZelTcpTransport *transport;
    ZelTcpConnectionListNode node;           /* storage of the list node */
};

/* NULL when N is 0 or memory, the mutex or the interface listener registry cannot be had. */
ZelTcpTransport *ZelTcpTransportConstruct(ZelTcpTransport *t, ZelSocketEngine *const *engines, ZelUint32 count,
                                          ZelAllocator *allocator);
/* All sockets must be destroyed first; releases every destroyed connection still waiting. */
void ZelTcpTransportDestruct(ZelTcpTransport *t);
ZelTransport *ZelTcpTransportGetTransport(ZelTcpTransport *t);
/* Whether listening sockets created later on a fixed port set the reuse-address option. */
void ZelTcpTransportSetReuseAddress(ZelTcpTransport *t, ZelBool reuse);
/* When not 0, every connection made later limits its send queue to this many bytes. */
void ZelTcpTransportSetSendQueueLimit(ZelTcpTransport *t, ZelInt32 limit);
/* Releases the destroyed connections older than 10 s (all of them when `all`). */
void ZelTcpTransportExpireConnections(ZelTcpTransport *t, ZelBool all);

/* The engine with the least recent received traffic, then the fewest connections, then the
   fewest listeners, then the lowest index. */
ZelTcpEngineEntry *ZelTcpTransportPickEngine_(ZelTcpTransport *t);

/* Callbacks installed on engines, senders and interface listeners; never called by users. */
void ZelTcpSocketProcessAccept(ZelSocketListener *listener, void *socket);
void ZelTcpConnectionOnConnectComplete(ZelSocketListener *listener, void *connection);
void ZelTcpConnectionOnEof(ZelSocketListener *listener, void *connection);
void ZelTcpConnectionOnSenderClose(ZelAsyncSender *sender, ZelSocketStatus status);
void ZelTcpConnectionAddressRemoved(ZelNetworkInterfaceListener *listener, const ZelIpAddress *address,
                                    void *connection);

/* The socket slots of connections. */
ZelTransportConnection *ZelTcpSocketCreateConnection(ZelTransportSocket *s, const ZelTransportAddress *remote,
                                                     void *context, ZelInt *completed, ZelSocketStatus *status);
/* Destroys a connection: no callback of it starts afterwards. From outside any callback, or from
   inside a callback of the same connection, it also waits for a callback of the connection that
   runs on another thread to return. From inside a callback of another connection, while another
   thread is inside a callback of this one, it returns without waiting (two engine threads
   destroying each other's connections would wait for each other): that callback may still run
   until it returns and finishes the destruction. The owner may then free what it holds for this
   connection alone, but not what the running callback uses (its receiver, the connection's
   context) until that callback has returned; the transport's destruction waits for it. */
void ZelTcpSocketDestroyConnection(ZelTransportSocket *s, ZelTransportConnection *c);

/* Closes and frees everything the connection holds (not the record itself). */
void ZelTcpConnectionDestruct_(ZelTcpConnection *c);

/* The record behind a connection handle. */
ZelTcpConnection *ZelTcpConnectionFromHandle(ZelTransportConnection *c);

/* The connection table. */
const ZelTransportConnectionPlugIn *ZelTcpConnectionGetPlugIn_(void);

/* Bytes a send on the connection may still queue (ZelAsyncSenderRoom). False, *room untouched,
   when the handle is not a TCP connection. */
ZelBool ZelTcpConnectionGetSendRoom(ZelTransportConnection *c, ZelUint32 *room);

#ifdef __cplusplus
}
#endif

#endif
