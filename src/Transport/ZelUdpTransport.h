// The datagram transport at the bottom of every media and NAT-traversal stack: RTP and RTCP
// sockets, STUN and ICE host candidates and the TURN client's sockets. It fills the transport
// tables with constant UDP operations and is registered under "UDP". It runs over a fixed set of
// socket engines; each new socket goes to the engine that recently received the fewest bytes.
// Each socket watches its local IP address and reports SocketClosed when the address disappears.
// Sockets are opened within a port range with a random start and sequential retries; pairs are
// opened on an even port and the next odd one (RTP and RTCP).
//
// Datagrams of a socket are received and delivered on its engine's thread, one at a time, from
// that engine's receive buffer (no allocation and no copy on the way). A receiver may stop and
// destroy the socket from inside its own ProcessPacket. A socket destroyed from inside the
// ProcessPacket of another socket, while another engine thread is delivering to it, is not
// waited for (that thread may be waiting for this one in turn): its delivery thread finishes the
// destruction when ProcessPacket returns, and the transport's destruction waits for that.
#ifndef ZEL_TRANSPORT_UDP_TRANSPORT_H
#define ZEL_TRANSPORT_UDP_TRANSPORT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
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

/* Room for the largest datagram the platform can hand over, plus the terminating 0 byte. */
#define ZEL_UDP_RECEIVE_BUFFER_SIZE 65536
/* The most one receive reads. */
#define ZEL_UDP_RECEIVE_SIZE 65535

typedef struct ZelUdpEngineEntry {
    ZelSocketEngine *engine;           /* not owned */
    ZelInt32 socketCount;              /* relaxed atomic */
    ZelTransportEngineTraffic traffic; /* packets, bytes, last decay */
    ZelUint8 buffer[ZEL_UDP_RECEIVE_BUFFER_SIZE]; /* the engine thread's receive buffer */
} ZelUdpEngineEntry;

typedef struct ZelUdpTransport {
    const ZelTransportPlugIn *plugIn; /* the UDP table: the object is a ZelTransport */
    ZelUdpEngineEntry *entries;
    ZelUint entryCount; /* at least 1 */
    ZelNetworkInterfaceListenerManager interfaceListeners;
    ZelAllocator *allocator;
    ZelMutex mutex;           /* plain: destroysLeft */
    ZelCondition condition;   /* destroysLeft went down */
    ZelInt32 destroysLeft;    /* destructions left to a socket's callback thread, not finished yet */
} ZelUdpTransport;

typedef struct ZelUdpSocket {
    ZelTransportSocket head; /* the UDP socket table */
    ZelSocket socket;
    ZelSocketListener listener;
    ZelNetworkInterfaceListener interfaceListener;
    ZelTransportReceiver *receiver; /* NULL while not started; accessed atomically */
    ZelUdpEngineEntry *entry;
    ZelUdpTransport *transport;
    ZelMutex mutex;               /* plain: the four below */
    ZelThreadId callbackThread;   /* the engine thread inside ProcessPacket, while inCallback */
    ZelUint8 inCallback;          /* a delivery to the receiver is under way */
    ZelUint8 destroying;          /* DestroySocket began: no delivery starts any more */
    ZelUint8 destroyLeft;         /* the delivery's thread finishes the destruction when it returns */
} ZelUdpSocket;

typedef struct ZelUdpConnection {
    ZelTransportConnection head; /* the UDP connection table */
    ZelSocketAddress remote;
    ZelUdpSocket *socket;
    ZelAllocator *allocator; /* the transport's: a connection may be destroyed after its socket */
} ZelUdpConnection;

/* `engines` is an array of `count` socket engines, which outlive the transport. NULL when
   count is 0 or memory is short (nothing left behind). */
ZelUdpTransport *ZelUdpTransportConstruct(ZelUdpTransport *transport, ZelSocketEngine *const *engines, ZelUint count,
                                          ZelAllocator *allocator);
/* Every socket must be destroyed first. */
void ZelUdpTransportDestruct(ZelUdpTransport *transport);
/* The transport to register: the object itself. */
ZelTransport *ZelUdpTransportGetTransport(ZelUdpTransport *transport);

/* The readable callback of every UDP socket, on its engine's thread. */
void ZelUdpSocketReceive(ZelSocketListener *listener, const ZelSocketPacketInfo *info, void *socket);

/* A datagram socket of the address's family bound to it; NULL (closed) when the socket cannot
   be opened or bound. */
ZelSocket *ZelSocketUdpConstructBound(ZelSocket *s, const ZelSocketAddress *address);
/* One receive, repeated while interrupted. 0 with the byte count and the source; 2 when the
   source cannot be converted; otherwise the mapped error with *received 0. */
ZelSocketStatus ZelSocketRecvFrom(ZelSocket *s, void *buffer, ZelUint size, ZelUint flags, ZelUint *received,
                                  ZelSocketAddress *source);

#ifdef __cplusplus
}
#endif

#endif
