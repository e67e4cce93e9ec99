// TURN transports: a relay presented as an ordinary transport, so that the STUN endpoint, ICE or
// an RTP session open sockets and connections on it exactly as on the UDP or TCP transport. Each
// socket is one allocation on a TURN client of its own, whose STUN endpoint runs on a socket of
// the inner transport towards the server; the socket's local address is the relayed address.
// Each connection of the UDP kind is a channel to one peer; each connection of the TCP kind is a
// TURN connection (a TCP connection the server relays, carried by a data connection of its own).
//
// Every address of a TURN transport carries TURN data: which inner local address, destination
// and credentials a socket made for it uses, and which peers its allocation permits at once.
//
// Starts are pending: the socket reports its start when the Allocate is answered, to the
// receiver's StartComplete or to a synchronous starter waiting on the socket. A second
// connection to a peer that already has a live one on the socket is refused (status 5), except
// the reply connection that a receiver makes for the peer whose packet it is being handed: that
// one shares the live channel. A channel that such a reply opens has no owner and is kept by the
// socket, so that the peer's next packets (which the server then sends on it) still arrive; the
// next connection made to that peer takes it over.
#ifndef ZEL_TURN_TRANSPORT_H
#define ZEL_TURN_TRANSPORT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "Transport/ZelIpAddress.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Turn/ZelTurnClient.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The UDP kind (REQUESTED-TRANSPORT 17) and the TCP kind (6) share one layout. */
typedef struct ZelTurnUdpTransport {
    const ZelTransportPlugIn *plugIn; /* the kind's table: the object is a ZelTransport */
    ZelTransport *innerTransport;     /* carries the traffic to the server */
    ZelString name;                   /* "TURN UDP/%s" or "TURN TCP/%s" with the inner transport's name */
    ZelTransportAddress localAddress; /* the inner local address that sockets use by default */
    ZelTurnDestination destination;   /* the server and its credentials */
    ZelTimerManager *timerManager;    /* given to every socket's client */
    ZelAllocator *allocator;
} ZelTurnUdpTransport;
typedef ZelTurnUdpTransport ZelTurnTcpTransport;

/* The plug-in data of every address of a TURN transport. */
typedef struct ZelTurnTransportAddressData {
    ZelTransportAddress localAddress; /* of the inner transport; valid when haveLocalAddress */
    ZelTurnDestination dest;          /* valid when haveDest */
    ZelString username;               /* valid when haveUsername */
    ZelString password;               /* valid when havePassword */
    ZelVector_ZelIpAddress permissions; /* peers permitted on an allocation made for this address */
    ZelUint8 haveLocalAddress;
    ZelUint8 haveDest;
    ZelUint8 haveUsername;
    ZelUint8 havePassword;
    ZelUint8 useLocalAddress;
    ZelUint8 useDest;
    ZelAllocator *allocator;
} ZelTurnTransportAddressData;

typedef struct ZelTurnUdpTransportSocket {
    ZelTransportSocket head;
    ZelTurnAllocationListenerPlugIn listener; /* the kind's table; its address is the allocation's listener */
    ZelTransportSocket *innerSocket;
    ZelTurnClient client;
    ZelTurnDestination destination;
    ZelTurnAllocation allocation;
    ZelMutex mutex; /* recursive; guards started, failedBeforeStart and receiver */
    ZelUint8 started;
    ZelUint8 failedBeforeStart;
    ZelUint8 family; /* 1 IPv4, 2 IPv6 */
    ZelTransportReceiver *receiver;
    ZelTurnUdpTransport *transport;
    ZelTurnChannel *orphans; /* channels that replies opened, kept for the peer's next packets (socket mutex) */
    ZelSizeT orphanCount;
    ZelSizeT orphanCapacity;
} ZelTurnUdpTransportSocket;
typedef ZelTurnUdpTransportSocket ZelTurnTcpTransportSocket;

typedef struct ZelTurnUdpTransportConnection {
    ZelTransportConnection head;
    ZelTurnChannel channel;
    ZelTurnUdpTransportSocket *socket;
    void *context;
    ZelUint8 sharesChannel; /* a reply connection: it never owns the channel it sends on */
} ZelTurnUdpTransportConnection;

typedef struct ZelTurnTcpTransportConnection {
    ZelTransportConnection head;
    ZelTurnConnection connection; /* the TURN connection */
    ZelTurnTcpTransportSocket *socket;
    void *context;
} ZelTurnTcpTransportConnection;

/* localAddress, userName and password may be NULL; credentials are set only when both are given.
   NULL (nothing left behind) when a part cannot be made. */
ZelTurnUdpTransport *ZelTurnUdpTransportConstruct(ZelTurnUdpTransport *transport, ZelTransport *innerTransport,
                                                  const ZelTransportAddress *localAddress,
                                                  const ZelTransportAddress *serverAddress, const char *userName,
                                                  const char *password, ZelTimerManager *timerManager,
                                                  ZelAllocator *allocator);
ZelTransport *ZelTurnUdpTransportGetTransport(ZelTurnUdpTransport *transport);
/* Every socket must be destroyed first. */
void ZelTurnUdpTransportDestruct(ZelTurnUdpTransport *transport);

/* The TCP kind, mirroring the UDP kind: a reliable byte-stream transport named "TURN TCP/%s". */
ZelTurnTcpTransport *ZelTurnTcpTransportConstruct(ZelTurnTcpTransport *transport, ZelTransport *innerTransport,
                                                  const ZelTransportAddress *localAddress,
                                                  const ZelTransportAddress *serverAddress, const char *userName,
                                                  const char *password, ZelTimerManager *timerManager,
                                                  ZelAllocator *allocator);
ZelTransport *ZelTurnTcpTransportGetTransport(ZelTurnTcpTransport *transport);
void ZelTurnTcpTransportDestruct(ZelTurnTcpTransport *transport);

/* The inner local address a socket uses when nothing names one: for a datagram inner transport
   the unspecified address of the server's family with port 0, else the inner transport's
   default address. NULL (logged) when it cannot be made. */
ZelTransportAddress *ZelTransportAddressConstructTurnDefaultLocalAddr(ZelTransport *innerTransport,
                                                                      ZelTransportAddress *address,
                                                                      const ZelTransportAddress *serverAddress);

/* The TURN data of an address of a TURN transport; NULL for any other address. */
ZelTurnTransportAddressData *ZelTurnTransportAddressGetData(const ZelTransportAddress *address);
/* Setters of the TURN data (the address must carry it); false when memory is short. */
ZelBool ZelTurnTransportAddressSetCredentials(ZelTransportAddress *address, const char *userName, const char *password);
ZelBool ZelTurnTransportAddressSetInnerLocalAddress(ZelTransportAddress *address, const ZelTransportAddress *local);
ZelBool ZelTurnTransportAddressAddPermission(ZelTransportAddress *address, const ZelIpAddress *peer);

/* Module pair, one entry of the TURN module: fills the four tables of each kind. */
ZelBool ZelTurnTransportInitialize(void);
void ZelTurnTransportUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
