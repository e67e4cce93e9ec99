// ZelCsWebProxyTransport: TCP streams tunnelled through an HTTP web proxy, as a transport plug-in.
// Each connection is one stream connection to the proxy (through the inner transport: an
// embedded TLS transport over the base when TLS is on, else the base itself) on which the
// transport sends an HTTP CONNECT for the destination, authenticates when the proxy asks for it
// (Basic or NTLM) and from then on passes bytes unchanged. To its user it looks like a plain
// reliable stream transport.
#ifndef ZEL_CONFERENCESERVER_WEBPROXY_CS_WEB_PROXY_TRANSPORT_H
#define ZEL_CONFERENCESERVER_WEBPROXY_CS_WEB_PROXY_TRANSPORT_H

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyConnect.h"
#include "ConferenceServer/ZelCsUserCalls.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes of the transport itself (the exchange's are in ZelCsWebProxyConnect.h) ---- */
#define ZEL_CSWEBPROXY_STATUS_AllocationFailed 0x01000002
#define ZEL_CSWEBPROXY_STATUS_SemaphoreFailed 0x01000003
#define ZEL_CSWEBPROXY_STATUS_ForeignAddress 0x01000005
#define ZEL_CSWEBPROXY_STATUS_ProxyAddressNotSupported 0x01000006
#define ZEL_CSWEBPROXY_STATUS_AddressCopyFailed 0x01000007

typedef enum ZelCsWebProxyState {
    ZEL_CSWEBPROXY_STATE_Connecting = 0, /* to the proxy */
    ZEL_CSWEBPROXY_STATE_Requested = 1,  /* CONNECT sent, waiting for the answer */
    ZEL_CSWEBPROXY_STATE_Open = 2,
    ZEL_CSWEBPROXY_STATE_Closed = 3,
} ZelCsWebProxyState;

typedef struct ZelCsWebProxyTransport {
    const ZelTransportPlugIn *plugIn; /* &transportPlugIn */
    ZelTransportPlugIn transportPlugIn;
    ZelTransportSocketPlugIn socketPlugIn;
    ZelTransportConnectionPlugIn connectionPlugIn;
    ZelTransportReceiverPlugIn receiverPlugIn; /* given to the inner transport */
    ZelString addressType;                      /* "WebProxy" unless given */
    ZelString plugInName;                       /* "ZelCsWebProxy/<inner name>" */
    ZelTransport *innerTransport;               /* &tlsTransport with TLS, else the base */
    ZelTransport *baseTransport;
    ZelCsTlsTransport tlsTransport; /* constructed only with TLS */
    ZelBool useTls;
    ZelBool caGiven;
    ZelBool tls12Only;
    ZelString caList;
    ZelString caString;
    ZelString cipherList;
    ZelString proxyAddressText;
    ZelTransportAddress proxyAddress; /* of the inner transport */
    ZelBool basicEnabled;
    ZelBool ntlmEnabled;
    ZelBool negotiateEnabled;
    ZelInt32 lastScheme; /* the scheme that last opened a tunnel; 0 before any with auth information */
    ZelUint32 clearWarned;    /* the warning for Basic in the clear was logged */
    ZelUint32 strongerChosen; /* a 407 of the proxy had NTLM or Negotiate chosen: Basic alone is a downgrade since */
    ZelString authInfoStorage;
    ZelString *authInfo; /* NULL without auth information */
    ZelString user;
    ZelString password;
    ZelString domain;
    ZelAllocator *allocator;
} ZelCsWebProxyTransport;

/* The plug-in data of every address of the transport. */
typedef struct ZelCsWebProxyAddressData {
    ZelTransportAddress proxyAddress;
    ZelTransportAddress innerAddress; /* present with hasInnerAddress; carries the TLS settings with TLS */
    ZelString addressText;            /* the destination the CONNECT names */
    ZelAllocator *allocator;
    ZelBool hasInnerAddress;
} ZelCsWebProxyAddressData;

typedef struct ZelCsWebProxyReceiver {
    const ZelTransportReceiverPlugIn *plugIn; /* the transport's receiver table */
    struct ZelCsWebProxyTransport *transport;
    ZelCsUserCalls userCalls; /* the receiver given to Start, and the calls to it in progress */
} ZelCsWebProxyReceiver;

typedef struct ZelCsWebProxySocket {
    ZelTransportSocket head;
    ZelTransportSocket *innerSocket;
    ZelCsWebProxyReceiver receiver;
} ZelCsWebProxySocket;

typedef struct ZelCsWebProxyQueued {
    struct ZelCsWebProxyQueued *previous;
    struct ZelCsWebProxyQueued *next;
    ZelDataBuffer message; /* a copy of exactly the bytes sent */
} ZelCsWebProxyQueued;

typedef struct ZelCsWebProxyConnection {
    const ZelTransportConnectionPlugIn *plugIn;
    ZelCsWebProxyTransport *transport;
    ZelCsWebProxySocket *socket;
    ZelTransportAddress remoteAddressStorage;
    ZelTransportAddress *remoteAddress; /* NULL for an accepted connection */
    void *userData;
    ZelAllocator *allocator;
    ZelMutex mutex; /* recursive; guards the whole record */
    ZelInt32 state; /* ZelCsWebProxyState */
    ZelInt32 scheme; /* of the current attempt */
    ZelTransportConnection *proxyConnection;
    void *negotiateSession;
    ZelBool negotiateConstructed;
    ZelCsWebProxyResponseRecognizer recognizer; /* the response buffer and the three counts */
    ZelCsWebProxyQueued *queueFront;
    ZelCsWebProxyQueued *queueBack;
    /* Each scheme is tried once per connection, and an NTLM challenge answered once. */
    ZelUint32 schemesTried;
    ZelBool challengeAnswered;
    /* The inner CreateConnection completed at once; the inner transport's ConnectComplete that
       may still follow is then no news. */
    ZelBool innerCompletedAtOnce;
} ZelCsWebProxyConnection;

/* typeName NULL gives "WebProxy"; caList/caString NULL: none (the TLS settings then carry the
   cipher list and the TLS transport checks against the system's trust store); authInfo
   "[domain\]user:password" or NULL. NULL, with nothing left behind, for a missing record, base,
   proxy address or allocator, or when a part fails. */
ZelCsWebProxyTransport *ZelCsWebProxyTransportConstruct(ZelCsWebProxyTransport *transport, const char *typeName,
                                                        ZelTransport *baseTransport, ZelBool useTls, ZelBool tls12Only,
                                                        const ZelString *caList, const ZelString *caString,
                                                        const ZelString *proxyAddress, const ZelString *authInfo,
                                                        ZelAllocator *allocator);
/* Sockets and connections are destroyed first; NULL is ignored. */
void ZelCsWebProxyTransportDestruct(ZelCsWebProxyTransport *transport);
/* Refused, Basic authentication over a plain connection to a proxy fails the connect with
   0x01000011 and sends no credentials; allowed (the default), it is logged at WARNING once per
   proxy transport. Basic over TLS to the proxy is not affected. Process-wide, any thread, at any
   time (the next credential sent follows it). */
void ZelCsWebProxySetBasicInClearRefused(ZelBool refused);
ZelBool ZelCsWebProxyIsBasicInClearRefused(void);
ZelTransport *ZelCsWebProxyTransportGetTransport(ZelCsWebProxyTransport *transport);

/* Negotiate is never offered: its session hooks give fixed failures. */
ZelBool ZelCsWebProxyNegotiateSessionConstruct(void **session, const ZelString *proxyAddress, ZelAllocator *allocator);
ZelBool ZelCsWebProxyNegotiateSessionConstructToken(void *session, ZelString *token, const ZelString *challenge, ZelBool *completed);
void ZelCsWebProxyNegotiateSessionDestruct(void *session);

#ifdef __cplusplus
}
#endif

#endif
