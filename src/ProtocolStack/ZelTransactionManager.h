// The transactions of one remote entity: the request table (requests this side sends) and the
// response table (requests the peer sent), each mapping ids to transactions; the ids of
// acknowledged responses remembered until they expire, so that late duplicates are ignored; the
// remote held while either table holds anything; the statistics under their own lock.
#ifndef ZEL_PROTOCOLSTACK_TRANSACTION_MANAGER_H
#define ZEL_PROTOCOLSTACK_TRANSACTION_MANAGER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelTimer.h"
#include "ProtocolStack/ZelTransaction.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelTransaction *ZelTransactionPtr;
ZEL_UNORDERED_DECLARE(ZelTransactionId, ZelTransactionPtr)

typedef struct ZelTransactionTable {
    ZelMutex mutex;     /* recursive */
    ZelSemaphore semaphore; /* count 1; held while the table is not empty */
    ZelUnordered_ZelTransactionId__ZelTransactionPtr map; /* NULL value: a remembered acknowledged id */
    ZelInt32 count;     /* entries, live and remembered */
    ZelBool shutDown;
} ZelTransactionTable;

typedef struct ZelAckedResponse {
    ZelTransactionId id;
    ZelTime expiry;
} ZelAckedResponse;

ZEL_VECTOR_DECLARE(ZelAckedResponse)

/* Sends the transaction again through its remote; the transaction's reference is the callee's
   to take. */
typedef void (*ZelTransactionResendCallback)(ZelTransaction *transaction, void *remote);
/* Holds (true) or lets go of (false) the remote while a table is not empty. */
typedef void (*ZelTransactionHoldCallback)(void *remote, ZelBool hold);

struct ZelTransactionManager {
    ZelTransactionTable requests;
    ZelTransactionTable responses;
    ZelVector_ZelAckedResponse acked; /* min-heap on expiry; guarded by the response table's lock */
    ZelMutex statisticsLock;          /* recursive */
    ZelTransactionStatistics statistics;
    const ZelProtocolStackParams *params;
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
    ZelAllocator *transactionAllocator;
    ZelAllocator *timerAllocator;
    ZelTransactionResendCallback resend;
    ZelTransactionHoldCallback hold;
    void *remote;
};

/* NULL, nothing held, on failure. The maps' nodes come from nodeAllocator, their buckets and the
   heap from allocator. */
ZelTransactionManager *ZelTransactionManagerConstruct(ZelTransactionManager *manager, const ZelProtocolStackParams *params,
                                                      ZelTimerManager *timerManager, ZelAllocator *allocator,
                                                      ZelAllocator *transactionAllocator, ZelAllocator *nodeAllocator,
                                                      ZelAllocator *timerAllocator, ZelTransactionResendCallback resend,
                                                      ZelTransactionHoldCallback hold, void *remote);
void ZelTransactionManagerDestruct(ZelTransactionManager *manager);
/* The size of one node of the tables' maps, for the pool they come from. */
ZelSizeT ZelTransactionManagerGetNodeSize(void);
/* The transaction with one reference for the caller; NULL for a remembered acknowledged id,
   after shutdown, or when memory runs out. */
ZelTransaction *ZelTransactionManagerGetTransaction(ZelTransactionManager *manager, ZelTransactionId id,
                                                    ZelBool isRequest, ZelBool create);
void ZelTransactionManagerRemoveTransaction(ZelTransactionManager *manager, ZelTransaction *transaction);
void ZelTransactionManagerClearResponse(ZelTransactionManager *manager, ZelTransaction *transaction, ZelTime expiry);
void ZelTransactionManagerRemoveExpiredResponses(ZelTransactionManager *manager);
/* Ends every transaction; returns when both tables are empty. */
void ZelTransactionManagerShutdown(ZelTransactionManager *manager);
/* Ends every request in flight now, each callback getting no response, as its deadline would;
   the manager stays open for new ones. For a connection whose answers can never come (a lost
   stream). */
void ZelTransactionManagerEndRequests(ZelTransactionManager *manager);

void ZelTransactionManagerCountConnection(ZelTransactionManager *manager);
void ZelTransactionManagerCountConnectionFailure(ZelTransactionManager *manager);
void ZelTransactionManagerCountRequestSent(ZelTransactionManager *manager, ZelUint32 sendNumber);
void ZelTransactionManagerCountRequestSendFailure(ZelTransactionManager *manager);
void ZelTransactionManagerCountRequestTimeout(ZelTransactionManager *manager);
void ZelTransactionManagerResponseReceived(ZelTransactionManager *manager, ZelBool validSample, ZelTime rtt);
void ZelTransactionManagerCountRequestReceived(ZelTransactionManager *manager);
void ZelTransactionManagerCountResponseSent(ZelTransactionManager *manager, ZelUint32 sendNumber);
void ZelTransactionManagerCountResponseSendFailure(ZelTransactionManager *manager);
void ZelTransactionManagerCountResponseAcked(ZelTransactionManager *manager);
void ZelTransactionManagerCountResponseAckTimeout(ZelTransactionManager *manager);
void ZelTransactionManagerCountRequestIgnored(ZelTransactionManager *manager);
void ZelTransactionManagerCountNoAppResponse(ZelTransactionManager *manager);
ZelTime ZelTransactionManagerGetRetransTimeout(ZelTransactionManager *manager, const ZelProtocolStackParams *params,
                                               ZelBool firstSend);
void ZelTransactionManagerGetStatistics(ZelTransactionManager *manager, ZelTransactionStatistics *out);

#ifdef __cplusplus
}
#endif

#endif
