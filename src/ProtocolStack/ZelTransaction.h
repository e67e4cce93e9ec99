// One request/response exchange with one remote entity, either a request this side sends and
// whose response it awaits, or a request the peer sent and this side answers; its one timer
// drives retransmission, the connect and response deadlines, the application's answer deadline
// and the lifetime of a kept response. Also the per-remote statistics with the round-trip
// estimate from which the retransmission timeout comes.
#ifndef ZEL_PROTOCOLSTACK_TRANSACTION_H
#define ZEL_PROTOCOLSTACK_TRANSACTION_H

#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelUint32 ZelTransactionId;
typedef struct ZelTransaction ZelTransaction;
typedef struct ZelTransactionManager ZelTransactionManager;

/* The outcome of a request: the response message, or NULL for every other end (send failure,
   failed connect, no response, shutdown). */
typedef void (*ZelTransactionCallback)(ZelTransaction *transaction, void *response, void *data);

enum {
    ZEL_TRANSACTION_STATE_New = 0,
    ZEL_TRANSACTION_STATE_Deferred = 1,
    ZEL_TRANSACTION_STATE_WaitConnect = 2,
    ZEL_TRANSACTION_STATE_Queued = 3,
    ZEL_TRANSACTION_STATE_Sent = 4,
    ZEL_TRANSACTION_STATE_Retransmit = 5,
    ZEL_TRANSACTION_STATE_Received = 6,
    ZEL_TRANSACTION_STATE_Processing = 7,
    ZEL_TRANSACTION_STATE_ResponseWaitConnect = 8,
    ZEL_TRANSACTION_STATE_ResponseQueued = 9,
    ZEL_TRANSACTION_STATE_ResponseSent = 10,
    ZEL_TRANSACTION_STATE_ResponseResend = 11,
    ZEL_TRANSACTION_STATE_Acked = 12,
    ZEL_TRANSACTION_STATE_Done = 13,
};

struct ZelTransaction {
    ZelMutex mutex;          /* recursive */
    ZelString text;          /* the encoded request or response */
    ZelTransactionId id;
    ZelBool isRequest;       /* true: sent by this side */
    ZelUint32 state;
    ZelInt32 refs;           /* 1 at construction: the table's */
    ZelTimer *timer;         /* NULL when none */
    ZelTransactionManager *manager;
    ZelTime creationTime;
    ZelUint32 sendCount;
    ZelTransactionCallback callback;
    void *callbackData;
    ZelTime firstSendTime;
};

typedef struct ZelTransactionStatistics {
    ZelUint32 connections;
    ZelUint32 connectionFailures;
    ZelUint32 requestsSent;
    ZelUint32 requestsResent;
    ZelUint32 requestResends;
    ZelUint32 requestSendFailures;
    ZelUint32 responsesReceived;
    ZelUint32 requestsTimedOut;
    ZelTime rttAverage;
    ZelTime rttDeviation;
    ZelBool rttInitialized;
    ZelUint32 requestsReceived;
    ZelUint32 responsesSent;
    ZelUint32 responsesResent;
    ZelUint32 responseResends;
    ZelUint32 responseSendFailures;
    ZelUint32 responsesAcked;
    ZelUint32 responseAcksTimedOut;
    ZelUint32 requestsIgnored;
    ZelUint32 requestsWithoutAppResponse;
} ZelTransactionStatistics;

ZelTransactionStatistics *ZelTransactionStatisticsConstruct(ZelTransactionStatistics *statistics);
/* Counts the response; a valid sample (a request sent once) updates the estimate. */
void ZelTransactionStatisticsResponseReceived(ZelTransactionStatistics *statistics, ZelBool validSample, ZelTime rtt);
/* The timeout before the next send; a later send doubles the estimate (at most 60 s). */
ZelTime ZelTransactionStatisticsGetRetransTimeout(ZelTransactionStatistics *statistics, const ZelProtocolStackParams *params,
                                                  ZelBool firstSend);

/* State New for a request, Received otherwise; NULL when the lock or text cannot be made. */
ZelTransaction *ZelTransactionConstruct(ZelTransaction *transaction, ZelTransactionId id, ZelBool isRequest,
                                        ZelTransactionManager *manager);
void ZelTransactionAddReference(ZelTransaction *transaction);
/* At 0 the record goes back to the manager's transaction allocator. */
void ZelTransactionRemoveReference(ZelTransaction *transaction);
void ZelTransactionSetCallback(ZelTransaction *transaction, ZelTransactionCallback callback, void *data);

/* Events from the remote entity. */
void ZelTransactionDefer(ZelTransaction *transaction);
void ZelTransactionQueued(ZelTransaction *transaction);
void ZelTransactionWaitConnected(ZelTransaction *transaction);
void ZelTransactionSent(ZelTransaction *transaction);
void ZelTransactionSendFailed(ZelTransaction *transaction);
void ZelTransactionSendAcked(ZelTransaction *transaction, ZelBool delivered);
void ZelTransactionOnConnectComplete(ZelTransaction *transaction, ZelBool success);
/* True when the request goes to the application; false for a duplicate (a kept response then
   goes out again) or an unexpected state. */
ZelBool ZelTransactionOnRcvdRequest(ZelTransaction *transaction);
/* Whether an acknowledgement of the response is due. */
ZelBool ZelTransactionOnRcvdResponse(ZelTransaction *transaction, void *response);
void ZelTransactionOnRcvdResponseAck(ZelTransaction *transaction);
void ZelTransactionIgnore(ZelTransaction *transaction);
/* From the manager's shutdown. */
void ZelTransactionOnManagerShutdown(ZelTransaction *transaction);
/* The timer callback. */
ZelBool ZelTransactionProcessTimer(ZelTimer *timer, void *transaction);

#ifdef __cplusplus
}
#endif

#endif
