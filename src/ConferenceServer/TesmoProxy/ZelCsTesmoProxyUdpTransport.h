// ZelCsTesmoProxyUdpTransport: UDP sockets that live on a TesmoProxy server, as a datagram
// transport plug-in. Creating a socket opens a stream connection to the proxy (through the inner
// transport: an embedded TLS transport over the base when TLS is on, else the base), asks for a
// UDP socket with Create Udp and waits up to 15 s for the answer. Datagrams travel in Udp Data
// messages carrying the far address. A ping every second watches the stream connection; a
// missing or late answer opens a replacement connection onto which Replace Udp moves the proxy's
// socket, while the user keeps the same socket.
#ifndef ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_UDP_TRANSPORT_H
#define ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_UDP_TRANSPORT_H

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Transport/ZelPacketStreamFramer.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ---- */
#define ZEL_CSTESMOPROXYUDP_STATUS_ConstructFailed 0x02000001
#define ZEL_CSTESMOPROXYUDP_STATUS_AllocationFailed 0x02000002
#define ZEL_CSTESMOPROXYUDP_STATUS_SemaphoreFailed 0x02000003
#define ZEL_CSTESMOPROXYUDP_STATUS_ForeignAddress 0x02000004
#define ZEL_CSTESMOPROXYUDP_STATUS_AddressFailed 0x02000005
#define ZEL_CSTESMOPROXYUDP_STATUS_RequestNotSent 0x02000006
#define ZEL_CSTESMOPROXYUDP_STATUS_SocketBad 0x02000007
#define ZEL_CSTESMOPROXYUDP_STATUS_CreateRefused 0x02000008
#define ZEL_CSTESMOPROXYUDP_STATUS_UnexpectedAnswer 0x02000009
#define ZEL_CSTESMOPROXYUDP_STATUS_PortAtEnd 0x0200000A
#define ZEL_CSTESMOPROXYUDP_STATUS_TlsSettingsFailed 0x0200000B
#define ZEL_CSTESMOPROXYUDP_STATUS_CreateFailed 0x0200000C
#define ZEL_CSTESMOPROXYUDP_STATUS_ConnectionAllocationFailed 21

#define ZEL_CSTESMOPROXYUDP_CREATE_WAIT ((ZelTime)15000000000)
#define ZEL_CSTESMOPROXYUDP_PING_INTERVAL ((ZelTime)1000000000)
#define ZEL_CSTESMOPROXYUDP_PING_LIMIT ((ZelTime)499999999)
#define ZEL_CSTESMOPROXYUDP_PING_FIRST_REFERENCE ((ZelTime)500000000)
#define ZEL_CSTESMOPROXYUDP_PING_MARGIN ((ZelTime)100000000)
#define ZEL_CSTESMOPROXYUDP_REPLACEMENT_WAIT ((ZelTime)15000000000)

typedef enum ZelCsTesmoProxyUdpState {
    ZEL_CSTESMOPROXYUDP_STATE_Connecting = 0,
    ZEL_CSTESMOPROXYUDP_STATE_Creating = 1,
    ZEL_CSTESMOPROXYUDP_STATE_Created = 2,
    ZEL_CSTESMOPROXYUDP_STATE_Bad = 3,
} ZelCsTesmoProxyUdpState;

typedef enum ZelCsTesmoProxyUdpPingState {
    ZEL_CSTESMOPROXYUDP_PING_None = 0,
    ZEL_CSTESMOPROXYUDP_PING_Outstanding = 1,
    ZEL_CSTESMOPROXYUDP_PING_InTime = 2,
    ZEL_CSTESMOPROXYUDP_PING_ReplacementNeeded = 3,
} ZelCsTesmoProxyUdpPingState;

typedef struct ZelCsTesmoProxyUdpTransport {
    const ZelTransportPlugIn *plugIn; /* &transportPlugIn */
    ZelTransportPlugIn transportPlugIn;
    ZelTransportSocketPlugIn socketPlugIn;
    ZelTransportConnectionPlugIn connectionPlugIn;
    ZelTransportReceiverPlugIn receiverPlugIn; /* given to the inner transport */
    ZelString addressType;                      /* "TesmoProxyUDP" unless given */
    ZelString plugInName;                       /* "ZelCsTesmoProxyUdp/<inner name>" */
    ZelTransport *innerTransport;
    ZelTransport *baseTransport;
    ZelCsTlsTransport tlsTransport; /* constructed only with TLS */
    ZelBool useTls;
    ZelBool caListGiven;
    ZelBool tls12Only;
    ZelString caList;
    ZelString cipherList;
    ZelTransportAddress proxyAddress; /* of the inner transport */
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
} ZelCsTesmoProxyUdpTransport;

typedef struct ZelCsTesmoProxyUdpAddressData {
    ZelString addressText; /* "0.0.0.0:0" when none was given */
    ZelAllocator *allocator;
} ZelCsTesmoProxyUdpAddressData;

typedef struct ZelCsTesmoProxyUdpReceiver {
    const ZelTransportReceiverPlugIn *plugIn;
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
} ZelCsTesmoProxyUdpReceiver;

/* An inner socket and its connection to the proxy. */
typedef struct ZelCsTesmoProxyUdpPair {
    ZelTransportSocket *socket;
    ZelTransportConnection *connection;
} ZelCsTesmoProxyUdpPair;

typedef struct ZelCsTesmoProxyUdpSocket {
    ZelTransportSocket head;
    ZelCsTesmoProxyUdpTransport *transport;
    ZelTransportAddress ownAddress;
    ZelTransport *innerTransport;
    ZelCsTesmoProxyUdpReceiver receiver;
    ZelMutex mutex; /* recursive; guards what follows */
    ZelSemaphore wait;
    ZelInt32 state;       /* ZelCsTesmoProxyUdpState */
    ZelUint32 createStatus;
    ZelInt32 pingState;   /* ZelCsTesmoProxyUdpPingState */
    ZelTransportReceiver *userReceiver;
    ZelCsTesmoProxyUdpPair current;
    ZelCsTesmoProxyUdpPair replacement;
    ZelTime replacementStart;
    ZelCsTesmoProxyUdpPair old;
    ZelUint32 pingSequence;
    ZelTime pingSent;
    ZelTime referenceRoundTrip;
    ZelCsTimer *pingTimer;
    ZelString createdAddress;
    ZelBool createdAddressPresent;
    ZelPacketStreamFramer framer;
    ZelBool framerValid;
    ZelBool inFramer;
    ZelThreadId framerThread;
    ZelBool switchPending;
    ZelBool destructionDelayed;
    /* The current connection's CreateConnection completed at once; a ConnectComplete that may
       still follow for it is then no news. */
    ZelBool innerCompletedAtOnce;
} ZelCsTesmoProxyUdpSocket;

typedef struct ZelCsTesmoProxyUdpConnection {
    const ZelTransportConnectionPlugIn *plugIn;
    ZelCsTesmoProxyUdpTransport *transport;
    ZelCsTesmoProxyUdpSocket *socket;
    ZelTransportAddress remoteAddress; /* of this transport */
    void *userData;
    ZelAllocator *allocator;
} ZelCsTesmoProxyUdpConnection;

/* typeName NULL gives "TesmoProxyUDP". NULL, with nothing left behind, for a missing record,
   base, proxy address, timer manager or allocator, or when a part fails. */
ZelCsTesmoProxyUdpTransport *ZelCsTesmoProxyUdpTransportConstruct(ZelCsTesmoProxyUdpTransport *transport,
                                                                  const char *typeName, ZelTransport *baseTransport,
                                                                  ZelBool useTls, ZelBool tls12Only, const char *caList,
                                                                  const char *proxyAddress, ZelTimerManager *timerManager,
                                                                  ZelAllocator *allocator);
/* Sockets are destroyed first; NULL is ignored. */
void ZelCsTesmoProxyUdpTransportDestruct(ZelCsTesmoProxyUdpTransport *transport);
ZelTransport *ZelCsTesmoProxyUdpTransportGetTransport(ZelCsTesmoProxyUdpTransport *transport);

/* The port of an address text ("host:port", "[v6]:port"): the number after the host, 0 when
   there is none or it is no 16-bit number. */
ZelUint16 TesmoProxyUdpTransportGetPortNum(const char *text, ZelSizeT length);

#ifdef __cplusplus
}
#endif

#endif
