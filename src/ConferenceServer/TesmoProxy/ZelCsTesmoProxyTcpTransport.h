// ZelCsTesmoProxyTcpTransport: TCP streams carried through a TesmoProxy server, as a transport
// plug-in. Each connection is one stream connection to the proxy (through the inner transport:
// an embedded TLS transport over the base when TLS is on, else the base itself) on which the
// transport first sends Open TCP for the destination and, once the proxy opened it, wraps every
// send in TcpData and hands the bodies of the proxy's TcpData to the user. To its user it looks
// like a plain reliable stream transport.
#ifndef ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_TCP_TRANSPORT_H
#define ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_TCP_TRANSPORT_H

#include "ConferenceServer/ZelCsUserCalls.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Transport/ZelPacketStreamFramer.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ---- */
#define ZEL_CSTESMOPROXYTCP_STATUS_MutexOrFramerFailed 0x03000001
#define ZEL_CSTESMOPROXYTCP_STATUS_AllocationFailed 0x03000002
#define ZEL_CSTESMOPROXYTCP_STATUS_SemaphoreFailed 0x03000003
#define ZEL_CSTESMOPROXYTCP_STATUS_ForeignAddress 0x03000004
#define ZEL_CSTESMOPROXYTCP_STATUS_ProxyAddressNotSupported 0x03000005
#define ZEL_CSTESMOPROXYTCP_STATUS_AddressCopyFailed 0x03000006
#define ZEL_CSTESMOPROXYTCP_STATUS_OpenTcpNotSent 0x03000007
#define ZEL_CSTESMOPROXYTCP_STATUS_OpenTcpRefused 0x03000008
#define ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage 0x03000009
#define ZEL_CSTESMOPROXYTCP_STATUS_ClosedByProxy 0x0300000A

typedef enum ZelCsTesmoProxyTcpState {
    ZEL_CSTESMOPROXYTCP_STATE_Connecting = 0, /* to the proxy */
    ZEL_CSTESMOPROXYTCP_STATE_Opening = 1,    /* Open TCP sent, waiting for the result */
    ZEL_CSTESMOPROXYTCP_STATE_Open = 2,
    ZEL_CSTESMOPROXYTCP_STATE_Closed = 3,
} ZelCsTesmoProxyTcpState;

typedef struct ZelCsTesmoProxyTcpTransport {
    const ZelTransportPlugIn *plugIn; /* &transportPlugIn */
    ZelTransportPlugIn transportPlugIn;
    ZelTransportSocketPlugIn socketPlugIn;
    ZelTransportConnectionPlugIn connectionPlugIn;
    ZelTransportReceiverPlugIn receiverPlugIn; /* given to the inner transport */
    ZelString addressType;                      /* "TesmoProxyTCP" unless given */
    ZelString plugInName;                       /* "ZelCsTesmoProxyTcp/<inner name>" */
    ZelTransport *innerTransport;               /* &tlsTransport with TLS, else the base */
    ZelTransport *baseTransport;
    ZelCsTlsTransport tlsTransport; /* constructed only with TLS */
    ZelBool useTls;
    ZelBool caListGiven;
    ZelBool tls12Only;
    ZelString caList;
    ZelString cipherList;
    ZelTransportAddress proxyAddress; /* of the inner transport */
    ZelAllocator *allocator;
    /* Destructions asked for inside an inner transport's callback that have not finished yet:
       the destruction of the transport waits for them (guarded by mutex). */
    ZelMutex mutex;
    ZelCondition delayedDone;
    ZelInt32 delayedDestructions;
} ZelCsTesmoProxyTcpTransport;

/* The plug-in data of every address of the transport. */
typedef struct ZelCsTesmoProxyTcpAddressData {
    ZelTransportAddress proxyAddress;
    ZelTransportAddress innerAddress; /* carries the TLS settings with TLS */
    ZelString addressText;            /* the destination, host and port */
    ZelAllocator *allocator;
} ZelCsTesmoProxyTcpAddressData;

typedef struct ZelCsTesmoProxyTcpReceiver {
    const ZelTransportReceiverPlugIn *plugIn; /* the transport's receiver table */
    struct ZelCsTesmoProxyTcpTransport *transport;
    ZelCsUserCalls userCalls; /* the receiver given to Start, and the calls to it in progress */
} ZelCsTesmoProxyTcpReceiver;

typedef struct ZelCsTesmoProxyTcpSocket {
    ZelTransportSocket head;
    ZelTransportSocket *innerSocket;
    ZelCsTesmoProxyTcpReceiver receiver;
    ZelUint delayedConnections; /* destructions waiting for the end of an inner callback (under the transport's mutex) */
    ZelBool destructionDelayed;
} ZelCsTesmoProxyTcpSocket;

typedef struct ZelCsTesmoProxyTcpQueued {
    struct ZelCsTesmoProxyTcpQueued *previous;
    struct ZelCsTesmoProxyTcpQueued *next;
    ZelDataBuffer message; /* a whole TcpData message */
} ZelCsTesmoProxyTcpQueued;

typedef struct ZelCsTesmoProxyTcpConnection {
    const ZelTransportConnectionPlugIn *plugIn;
    ZelCsTesmoProxyTcpTransport *transport;
    ZelCsTesmoProxyTcpSocket *socket;
    ZelTransportAddress remoteAddressStorage;
    ZelTransportAddress *remoteAddress; /* NULL for an accepted (pass-through) connection */
    void *userData;
    ZelAllocator *allocator;
    ZelMutex mutex; /* recursive; guards the whole record */
    ZelInt32 state; /* ZelCsTesmoProxyTcpState */
    ZelTransportConnection *proxyConnection;
    ZelPacketStreamFramer framer; /* complete-only */
    ZelBool inFramer;
    ZelThreadId framerThread;
    /* Depth of the inner transport's callbacks running on innerThread: a destruction asked for
       there waits for the outermost to end, which still touches the record. */
    ZelInt32 innerDepth;
    ZelThreadId innerThread;
    ZelBool destructionDelayed;
    ZelCsTesmoProxyTcpQueued *queueFront;
    ZelCsTesmoProxyTcpQueued *queueBack;
    ZelAllocator *queueAllocator;
    /* The inner CreateConnection completed at once; the inner transport's ConnectComplete that
       may still follow is then no news. */
    ZelBool innerCompletedAtOnce;
} ZelCsTesmoProxyTcpConnection;

/* typeName NULL gives "TesmoProxyTCP"; caList NULL: no authority list (the TLS settings then
   carry the cipher list and no verification of their own). NULL, with nothing left behind, for
   a missing record, base, proxy address or allocator, or when a part fails. */
ZelCsTesmoProxyTcpTransport *ZelCsTesmoProxyTcpTransportConstruct(ZelCsTesmoProxyTcpTransport *transport,
                                                                  const char *typeName, ZelTransport *baseTransport,
                                                                  ZelBool useTls, ZelBool tls12Only, const char *caList,
                                                                  const char *proxyAddress, ZelAllocator *allocator);
/* Sockets and connections are destroyed first; NULL is ignored. */
void ZelCsTesmoProxyTcpTransportDestruct(ZelCsTesmoProxyTcpTransport *transport);
ZelTransport *ZelCsTesmoProxyTcpTransportGetTransport(ZelCsTesmoProxyTcpTransport *transport);

#ifdef __cplusplus
}
#endif

#endif
