// The connection manager: the transports over which the endpoint talks to the conference
// servers, and the connections made on them. It builds its own socket engines and TCP transport,
// stacks a web proxy, then a reverse web proxy or a tunnel proxy, and TLS on top as configured,
// hands every transport its receiver table and routes the transport events to the connections.
#ifndef ZEL_CONFERENCESERVER_CONNMGR_ZELCSCONNMGR_H
#define ZEL_CONFERENCESERVER_CONNMGR_ZELCSCONNMGR_H

#include "ConferenceServer/ConnMgr/ZelCsConnMgrConn.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyTcpTransport.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Transport/ZelTcpTransport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCsConnMgrProxyInfo {
    struct {
        ZelString *Address; /* NULL: none */
        ZelUint16 Port;
        ZelUint8 UseTls;
        ZelUint8 Tls12Only;
        ZelString *CaList;
    } tesmoProxy;
    struct {
        ZelString *Address;
        ZelUint16 Port;
        ZelUint8 UseTls;
        ZelUint8 Tls12Only;
        ZelString *AuthInfo; /* "[domain\]user:password" or NULL */
    } webProxy;
    struct {
        ZelString *Address;
        ZelUint16 Port;
        ZelUint8 UseTls;
        ZelUint8 Tls12Only;
        ZelString *CaList;
        ZelString *AuthInfo;
    } reverseProxy;
} ZelCsConnMgrProxyInfo;

/* Raised for each connection a listener accepted. */
typedef void (*ZelCsConnMgrNewConnFn)(ZelCsConnMgr *connMgr, void *owner, ZelCsConnMgrConn *connection);

struct ZelCsConnMgr {
    ZelMutex mutex;
    ZelList_ZelVoidPtr listeners;
    ZelList_ZelVoidPtr connections;
    ZelUint64 nextConnId;
    ZelTimerManager *timerMgr;
    ZelTime autoCloseTime;
    ZelCsConnMgrNewConnFn newConn;
    void *owner;
    ZelBool started;
    ZelBool useFramer;
    ZelCsConnMgrConnCallbacks callbacks;
    ZelUint numSocketEngines;
    ZelTransport *transport;
    ZelTcpTransport tcpTransport;
    ZelCsTesmoProxyTcpTransport tesmoProxyTransport;
    ZelBool tesmoProxyBuilt;
    ZelCsWebProxyTransport webProxyTransport;
    ZelBool webProxyBuilt;
    ZelCsWebProxyTransport reverseProxyTransport;
    ZelBool reverseProxyBuilt;
    ZelCsTlsTransport tlsTransport;
    ZelBool tlsBuilt;
    ZelCsSocketEngine *socketEngines;
    ZelTransportReceiverPlugIn receiverPlugIn;
    ZelTransportReceiver receiver; /* points at receiverPlugIn; handed to every socket */
    ZelInt32 precedence;           /* 0..255, or -1 for none */
};

/* ---- Module: Utils, Os, the transport library, the conference-server utilities and the
   web-proxy, tunnel-proxy and TLS transports; registers "ZelCsConnMgr". ---- */
ZelBool ZelCsConnMgrInitialize(void);
void ZelCsConnMgrUninitialize(void);
ZelInt ZelCsConnMgrGetLogCategory(void);

/* proxyInfo may be NULL; a precedence above 255 (or below -1) is none (-1). */
ZelCsConnMgr *ZelCsConnMgrConstruct(ZelCsConnMgr *connMgr, ZelTimerManager *timerMgr, ZelUint numSocketEngines,
                                    ZelInt32 socketEnginePriority, const ZelCsConnMgrProxyInfo *proxyInfo,
                                    ZelInt32 precedence, ZelBool enableTls, ZelBool useFramer, ZelTime autoCloseTime,
                                    const ZelCsConnMgrConnCallbacks *callbacks, ZelCsConnMgrNewConnFn newConn, void *owner);
void ZelCsConnMgrDestruct(ZelCsConnMgr *connMgr);
void ZelCsConnMgrStart(ZelCsConnMgr *connMgr);
void ZelCsConnMgrStop(ZelCsConnMgr *connMgr);
/* One reference for the caller; NULL before Start. */
ZelCsConnMgrConn *ZelCsConnMgrNewConn(ZelCsConnMgr *connMgr, ZelBool isSecure, void *userData);
ZelBool ZelCsConnMgrDeleteConn(ZelCsConnMgr *connMgr, ZelCsConnMgrConn *connection);
ZelBool ZelCsConnMgrEstablishConn(ZelCsConnMgr *connMgr, ZelCsConnMgrConn *connection, const ZelString *address,
                                  ZelTime connAbortTime, ZelTime autoCloseTime, ZelBool *established);
ZelBool ZelCsConnMgrEstablishConnSecure(ZelCsConnMgr *connMgr, ZelCsConnMgrConn *connection, const ZelString *address,
                                        ZelTime connAbortTime, ZelTime autoCloseTime, const ZelString *caList,
                                        const ZelString *certificate, const ZelString *privateKey,
                                        const ZelString *privateKeyPassword, ZelBool tls12Only, ZelBool *established);
/* A listener on "host:port" of the plain transport (secure: the TLS transport), started at once
   when the manager runs; *listener (when given) gets it. */
ZelBool ZelCsConnMgrAddListenAddr(ZelCsConnMgr *connMgr, const char *address, ZelBool secure,
                                  ZelCsConnMgrListener **listener);

/* The receiver table's entries. */
void *ZelCsConnMgrReceiverNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *socket,
                                        ZelTransportConnection *transConn, ZelTransport *transport);
void ZelCsConnMgrReceiverConnectComplete(ZelTransportReceiver *receiver, ZelTransportConnection *transConn,
                                         void *connection, ZelBool success, ZelSocketStatus reason);
void ZelCsConnMgrReceiverConnectionClosed(ZelTransportReceiver *receiver, ZelTransportConnection *transConn,
                                          void *connection, ZelSocketStatus reason);
/* False when the connection refused the bytes; the table's entry then closes the connection
   (the stream can no longer be read in step). */
ZelBool ZelCsConnMgrReceiverProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *transConn,
                                        void *connection, const ZelUint8 *data, ZelUint length);
void ZelCsConnMgrReceiverProcessPacket(ZelTransportReceiver *receiver, ZelTransportSocket *socket, const ZelUint8 *bytes,
                                       ZelUint length, ZelTransport *transport, const ZelTransportAddress *remote,
                                       const struct ZelSocketPacketInfo *packetInfo);

#ifdef __cplusplus
}
#endif

#endif
