// Connections and listeners of the conference-server connection manager. A connection is one
// message channel to or from a conference-server peer: one transport socket and one transport
// connection, whole messages framed with the "QZ" packet-stream framer, an abort timer over the
// connect phase and an auto-close timer over an accepted connection nobody claimed. It tells its
// user "established", "closed" and "message received" through three callbacks, each run inside
// the connection's callback lock and never under its mutex. A listener is a listening socket on
// which the manager accepts connections.
#ifndef ZEL_CONFERENCESERVER_CONNMGR_ZELCSCONNMGRCONN_H
#define ZEL_CONFERENCESERVER_CONNMGR_ZELCSCONNMGRCONN_H

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Transport/ZelPacketStreamFramer.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCsConnMgr ZelCsConnMgr;
typedef struct ZelCsConnMgrConn ZelCsConnMgrConn;

/* The largest framed message a connection takes by default; a longer length field closes it. */
#define ZEL_CSCONNMGRCONN_DEFAULT_MAX_MESSAGE ((ZelUint)1024 * 1024)

typedef struct ZelCsConnMgrConnCallbacks {
    void (*connEstablished)(ZelCsConnMgrConn *connection, void *userData);
    void (*connClosed)(ZelCsConnMgrConn *connection, void *userData);
    void (*msgReceived)(ZelCsConnMgrConn *connection, void *userData, const ZelUint8 *msgBuf, ZelUint msgBufLen);
} ZelCsConnMgrConnCallbacks;

typedef enum ZelCsConnMgrConnState {
    ZELCSCONNMGRCONN_State_Idle = 0,
    ZELCSCONNMGRCONN_State_Connecting = 1,
    ZELCSCONNMGRCONN_State_Open = 2,
    ZELCSCONNMGRCONN_State_Closing = 3,
    ZELCSCONNMGRCONN_State_Deleted = 4,
} ZelCsConnMgrConnState;

struct ZelCsConnMgrConn {
    ZelUint64 id;
    ZelTimerManager *timerMgr;
    ZelCsConnMgr *owner;
    ZelAllocator *allocator;
    ZelBool isSecure;
    ZelBool useFramer;
    ZelCsConnMgrConnCallbacks callbacks;
    ZelMutex mutex;
    ZelCsCallbackLock callbackLock;
    ZelCsConnMgrConnState state;
    ZelInt32 refCount; /* atomic */
    ZelCsTimer *abortTimer;
    ZelCsTimer *autoCloseTimer;
    ZelTime autoCloseTime;
    ZelTransportSocket *socket;
    ZelTransport *transport;
    ZelTransportConnection *transConn;
    ZelPacketStreamFramer framer;
    ZelBool framerBusy;
    ZelListIterator_ZelVoidPtr listNode; /* NULL node while not in the manager's list */
    void *userData;
};

typedef struct ZelCsConnMgrListener {
    ZelTransportSocket *socket;
    ZelTransportAddress address;
    ZelTransportReceiver *receiver;
    ZelInt32 precedence; /* -1: none */
    ZelListIterator_ZelVoidPtr listNode;
    ZelAllocator *allocator;
} ZelCsConnMgrListener;

/* ---- Connections ---- */
/* One reference for the caller. NULL for a missing timer manager, callback or allocator, or when
   a part cannot be had (nothing left behind). */
ZelCsConnMgrConn *ZelCsConnMgrConnCreate(ZelUint64 id, ZelTimerManager *timerMgr, ZelBool isSecure, ZelBool useFramer,
                                         ZelCsConnMgr *owner, void *userData, const ZelCsConnMgrConnCallbacks *callbacks,
                                         ZelAllocator *allocator);
ZelCsConnMgrConn *ZelCsConnMgrConnAddRef(ZelCsConnMgrConn *connection);
/* True when this release freed the record. */
ZelBool ZelCsConnMgrConnDestroy(ZelCsConnMgrConn *connection);
/* The longest framed message taken (0: the default); an announced longer one closes the
   connection before its body is buffered. */
void ZelCsConnMgrConnSetMaxMessage(ZelCsConnMgrConn *connection, ZelUint maxMessage);

/* address: "host:port" ("[v6]:port"); times in ns, 0 = no timer; precedence 0..255 or -1. For a
   secure connection the peer's chain is verified (against caList, else the system's trust store)
   and its name against the host of address. */
ZelBool ZelCsConnMgrConnEstablish(ZelCsConnMgrConn *connection, ZelTransport *transport, ZelTransportReceiver *receiver,
                                  const ZelString *address, ZelTime connAbortTime, ZelTime autoCloseTime,
                                  const ZelString *caList, const ZelString *certificate, const ZelString *privateKey,
                                  const ZelString *privateKeyPassword, ZelBool tls12Only, ZelInt32 precedence,
                                  ZelBool *established);
ZelBool ZelCsConnMgrConnAccepted(ZelCsConnMgrConn *connection, ZelTransportConnection *transConn,
                                 ZelTransportSocket *socket, ZelTime autoCloseTime);

/* The transport's events, forwarded by the manager's receiver. */
ZelBool ZelCsConnMgrConnEstablished(ZelCsConnMgrConn *connection);
ZelBool ZelCsConnMgrConnClosed(ZelCsConnMgrConn *connection, ZelInt32 reason);
/* False when the bytes cannot be taken (not open, or a malformed or too long frame). */
ZelBool ZelCsConnMgrConnRecvMsg(ZelCsConnMgrConn *connection, const ZelUint8 *data, ZelUint length);

ZelBool ZelCsConnMgrConnSendMsg(ZelCsConnMgrConn *connection, const ZelUint8 *msgBuf, ZelUint msgBufLen);
/* False when deleted already; returns once no other thread is inside a callback. No callback. */
ZelBool ZelCsConnMgrConnDelete(ZelCsConnMgrConn *connection);
void ZelCsConnMgrConnStopAutoClose(ZelCsConnMgrConn *connection);
void ZelCsConnMgrConnSetUserData(ZelCsConnMgrConn *connection, void *userData);
ZelCsConnMgrConnState ZelCsConnMgrConnGetState(ZelCsConnMgrConn *connection);
/* The open connection's local address as text in a string built on out; NULL otherwise. */
ZelString *ZelCsConnMgrConnGetLocalAddressStr(ZelCsConnMgrConn *connection, ZelString *out);
/* Only for an open secure connection; the caller frees it with ZelCsTlsCertFree. */
ZelCsTlsCertificate *ZelCsConnMgrConnGetPeerCertificate(ZelCsConnMgrConn *connection, ZelInt32 *verifyResult);

/* ---- Listeners ---- */
/* A listener for a copy of address (its transport is the address's). NULL when it cannot be had. */
ZelCsConnMgrListener *ZelCsConnMgrListenerCreate(const ZelTransportAddress *address, ZelTransportReceiver *receiver,
                                                 ZelInt32 precedence, ZelAllocator *allocator);
ZelBool ZelCsConnMgrListenerStart(ZelCsConnMgrListener *listener);
void ZelCsConnMgrListenerStop(ZelCsConnMgrListener *listener);
void ZelCsConnMgrListenerDestroy(ZelCsConnMgrListener *listener);
/* The listening socket's local address text (for the listen port), into buffer. */
ZelSizeT ZelCsConnMgrListenerGetAddressString(ZelCsConnMgrListener *listener, char *buffer, ZelSizeT size);

#ifdef __cplusplus
}
#endif

#endif
