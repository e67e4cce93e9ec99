// ZelStunEndpoint: STUN on one transport socket, as a client and a server at once. It runs client
// transactions (send, retransmit on a fixed schedule, match the response by transaction id, check
// its MESSAGE-INTEGRITY, report exactly once), sends responses and indications without state,
// receives datagrams and stream data (framing streams itself or through its owner's framer),
// answers malformed requests itself, and hands requests, indications, matched responses and
// non-STUN data to its owner through callbacks, none of which is called with its lock held.
//
// Retransmission schedule from the first transmission: on an unreliable transport 7 transmissions
// at 0, 100, 300, 700, 1500, 3100 and 6300 ms and the timeout at 7900 ms; on a reliable one a single
// transmission and the timeout at 7900 ms. Timers are absolute: a late timer shifts nothing.
#ifndef ZEL_STUN_ENDPOINT_H
#define ZEL_STUN_ENDPOINT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "Stun/ZelStunMessage.h"
#include "Stun/ZelStunStreamFramer.h"
#include "Transport/ZelStreamFramer.h"
#include "Transport/ZelTransport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelStunEndpoint ZelStunEndpoint;
typedef struct ZelStunConnection ZelStunConnection;

typedef enum ZelStunEndpointRequestStatus {
    ZEL_STUNENDPOINT_REQUESTSTATUS_Timeout = 0,    /* every transmission made, the final wait passed */
    ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed = 1, /* a transmission failed */
    ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped = 2,    /* the owner stopped the transaction */
    ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent = 4,    /* refused before any transmission */
} ZelStunEndpointRequestStatus;

typedef enum ZelStunConnectionFraming {
    ZEL_STUNCONNECTION_FRAMING_Undecided = 0, /* stream whose framing is chosen on first send */
    ZEL_STUNCONNECTION_FRAMING_Datagram = 1,  /* one packet per send and per receive */
    ZEL_STUNCONNECTION_FRAMING_Messages = 2,  /* the transport keeps message boundaries */
    ZEL_STUNCONNECTION_FRAMING_External = 3,  /* a stream framed by the owner's framer */
    ZEL_STUNCONNECTION_FRAMING_Stun = 4,      /* a stream framed by the endpoint's own STUN framer */
    ZEL_STUNCONNECTION_FRAMING_Closed = 5,    /* closed or broken: nothing is sent or received */
} ZelStunConnectionFraming;

/* The message is valid during the call only; requestUserData is 0 for requests and indications. */
typedef void (*ZelStunEndpointOnMessage)(ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *packet,
                                         ZelStunConnection *connection, void *connectionUserData, void *requestUserData,
                                         const struct ZelSocketPacketInfo *transportInfo);
typedef void (*ZelStunEndpointOnNonStunData)(ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint length,
                                             ZelStunConnection *connection, void *connectionUserData,
                                             const struct ZelSocketPacketInfo *transportInfo);
typedef void (*ZelStunEndpointOnRequestFailed)(ZelStunEndpoint *ep, ZelStunEndpointRequestStatus status,
                                               void *requestUserData);
typedef void (*ZelStunEndpointOnStartComplete)(ZelStunEndpoint *ep, ZelBool success, ZelSocketStatus status);
typedef void (*ZelStunEndpointOnSocketClosed)(ZelStunEndpoint *ep, ZelSocketStatus status);
/* The connection's userData; NULL refuses the connection. */
typedef void *(*ZelStunEndpointOnNewConnection)(ZelStunEndpoint *ep, ZelStunConnection *connection);
typedef void (*ZelStunEndpointOnConnectComplete)(ZelStunEndpoint *ep, ZelStunConnection *connection,
                                                 void *connectionUserData, ZelBool success, ZelSocketStatus status);
/* status -1 when the endpoint closes the connection's framing after a malformed stream. */
typedef void (*ZelStunEndpointOnConnectionClosed)(ZelStunEndpoint *ep, ZelStunConnection *connection,
                                                  void *connectionUserData, ZelInt status);

/* One outstanding client transaction. */
typedef struct ZelStunClientState {
    ZelTimer timer;               /* RetransmitRequest, with this record as data */
    ZelTime deadline;             /* monotonic time of the next expiry; only advanced */
    ZelDataBuffer transactionId;  /* 16 bytes, shared */
    ZelDataBuffer request;        /* the encoded request, resent as it is */
    ZelString password;           /* key for the response's MESSAGE-INTEGRITY; empty: not checked */
    ZelBool acceptUnsignedErrorResponse;
    ZelStunConnection *connection;
    ZelUint retransmissionCount;  /* transmissions made, the first included */
    ZelStunEndpoint *endpoint;
    void *userData;
    ZelBool stopping;             /* once set, no callback is made for the transaction */
} ZelStunClientState;

ZEL_UNORDERED_DECLARE(ZelDataBuffer, ZelStunClientState)

struct ZelStunConnection {
    ZelTransportConnection *connection; /* NULL once closed */
    void *userData;
    ZelDataBuffer receiveBuffer;        /* pieces of a packet until the transport marks it complete */
    ZelStunConnectionFraming framing;
    ZelCallbackGuard guard;             /* entered by this connection's callbacks */
    ZelStreamFramer *framer;            /* the owner's framer (External) */
    ZelStunStreamFramer ownFramer;      /* the endpoint's own framer (Stun) */
    ZelBool closePending;               /* closed from inside one of its callbacks: freed on the way out */
    ZelBool passThrough;                /* everything received goes to onNonStunData */
    ZelStunEndpoint *endpoint;
};

struct ZelStunEndpoint {
    ZelMutex mutex; /* recursive; guards everything below */
    ZelTransport *transport;
    ZelTransportSocket *transportSocket;
    ZelTransportReceiver receiver; /* the seven functions; the socket calls back with its address */
    ZelBool requireMagicCookie;
    ZelBool stopped;
    ZelCallbackGuard guard; /* entered by every transport callback and retransmission timer */
    ZelString password;     /* signs the endpoint's own parse-error responses when not empty */
    ZelStunEndpointOnMessage onMessage;
    ZelStunEndpointOnNonStunData onNonStunData;
    ZelStunEndpointOnRequestFailed onRequestFailed;
    ZelStunEndpointOnStartComplete onStartComplete;
    ZelStunEndpointOnSocketClosed onSocketClosed;
    ZelStunEndpointOnNewConnection onNewConnection;
    ZelStunEndpointOnConnectComplete onConnectComplete;
    ZelStunEndpointOnConnectionClosed onConnectionClosed;
    ZelUnordered_ZelDataBuffer__ZelStunClientState transactions;
    ZelTimerManager *timerManager;
    void *userData;
    ZelAllocator *allocator;
    ZelBool socketStopped; /* the socket was stopped once */
    ZelUint finishing;     /* transactions another call is finishing without the mutex (under it) */
};

/* onMessage and onRequestFailed are required; onNonStunData may be NULL (non-STUN data dropped);
   the last five may be NULL (a missing onNewConnection accepts every connection with the endpoint
   as its userData). NULL when a part cannot be made (nothing is left behind). */
ZelStunEndpoint *ZelStunEndpointConstruct(ZelStunEndpoint *ep, ZelTransport *transport, ZelTransportSocket *socket,
                                          ZelBool requireMagicCookie, const char *password, ZelSizeT passwordLength,
                                          ZelStunEndpointOnMessage onMessage, ZelStunEndpointOnNonStunData onNonStunData,
                                          ZelStunEndpointOnRequestFailed onRequestFailed,
                                          ZelStunEndpointOnStartComplete onStartComplete,
                                          ZelStunEndpointOnSocketClosed onSocketClosed,
                                          ZelStunEndpointOnNewConnection onNewConnection,
                                          ZelStunEndpointOnConnectComplete onConnectComplete,
                                          ZelStunEndpointOnConnectionClosed onConnectionClosed,
                                          ZelTimerManager *timerManager, void *userData, ZelAllocator *allocator);
/* Synchronous when started is NULL or there is no onStartComplete; else *started tells whether the
   socket started at once, onStartComplete reporting the end otherwise. */
ZelBool ZelStunEndpointStart(ZelStunEndpoint *ep, ZelBool *started, ZelSocketStatus *status);
/* Stops every transaction (with its report), waits for callbacks on other threads, and stops the
   socket the first time. */
void ZelStunEndpointStop(ZelStunEndpoint *ep);
void ZelStunEndpointDestruct(ZelStunEndpoint *ep);

/* msg must be a request, signed already when it is to be; password only checks the response. */
ZelBool ZelStunEndpointSendRequest(ZelStunEndpoint *ep, ZelStunMessage *msg, ZelStunConnection *connection,
                                   const char *password, ZelSizeT passwordLength, ZelBool acceptUnsignedErrorResponse,
                                   void *userData, ZelStunEndpointRequestStatus *status);
/* One extra transmission now, counted among the seven. */
ZelBool ZelStunEndpointRetransmitRequest(ZelStunEndpoint *ep, const ZelDataBuffer *transactionId);
ZelBool ZelStunEndpointStopRequest(ZelStunEndpoint *ep, const ZelDataBuffer *transactionId);
ZelBool ZelStunEndpointStopAllRequests(ZelStunEndpoint *ep);

/* rememberResponse must be false. */
ZelBool ZelStunEndpointSendResponse(ZelStunEndpoint *ep, ZelStunMessage *msg, ZelStunConnection *connection,
                                    ZelBool rememberResponse);
ZelBool ZelStunEndpointSendIndication(ZelStunEndpoint *ep, ZelStunMessage *msg, ZelStunConnection *connection);
/* Non-STUN data on Datagram, Messages and External connections only. */
ZelBool ZelStunEndpointSendPacket(ZelStunEndpoint *ep, const void *bytes, ZelUint length, ZelStunConnection *connection);
ZelBool ZelStunEndpointSendPacketMsg(ZelStunEndpoint *ep, const ZelGatherBuffer *buffers, ZelUint bufferCount,
                                     ZelStunConnection *connection);

ZelStunConnection *ZelStunEndpointOpenConnection(ZelStunEndpoint *ep, const struct ZelTransportAddress *remoteAddress,
                                                 ZelStreamFramer *framer, void *userData, ZelInt *connectState,
                                                 ZelSocketStatus *status);
void ZelStunEndpointCloseConnection(ZelStunEndpoint *ep, ZelStunConnection *connection);
ZelBool ZelStunEndpointSetConnectionFramer(ZelStunEndpoint *ep, ZelStunConnection *connection, ZelStreamFramer *framer);
ZelBool ZelStunEndpointSetConnectionPassThrough(ZelStunEndpoint *ep, ZelStunConnection *connection, ZelBool on);

#ifdef __cplusplus
}
#endif

#endif
