// The transactions of a contact's requests and the table that finds them by request number. A
// transaction tracks one request from its sending until the owner reports the answer or its
// time-out expires: it holds the owner's request number, type and data, unchanged, and a timer
// on the contact's timer manager whose expiry calls the transaction's time-out function with the
// transaction and its contact. The contact serialises everything here under its own mutex; these
// functions lock nothing and log nothing.
#ifndef ZEL_CONFERENCESERVER_CONTACTMGR_ZELCSCONTACTMGRTRANSACTIONTABLE_H
#define ZEL_CONFERENCESERVER_CONTACTMGR_ZELCSCONTACTMGRTRANSACTIONTABLE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCsContactMgrContact ZelCsContactMgrContact;
typedef struct ZelCsContactMgrTransaction ZelCsContactMgrTransaction;

/* Runs on a thread of the timer manager when the transaction's time-out expires. */
typedef void (*ZelCsContactMgrTransactionTimedOutFn)(ZelCsContactMgrTransaction *transaction,
                                                     ZelCsContactMgrContact *contact);

/* The table: request number (hashed to itself) to transaction. */
typedef ZelUnordered_ZelUint__ZelVoidPtr ZelCsContactMgrTransactionTable;

struct ZelCsContactMgrTransaction {
    ZelUint32 requestNum;   /* the owner's; the table key */
    ZelInt32 requestType;   /* the owner's kind of request, handed back unchanged */
    void *requestData;      /* the owner's, handed back unchanged */
    ZelTimer timer;         /* on the contact's timer manager; its data is the transaction */
    ZelCsContactMgrContact *contact;
    ZelBool completed;      /* set once, by whoever ends the transaction */
    ZelUnorderedIterator_ZelUint__ZelVoidPtr tableNode; /* NULL node while not in a table */
    ZelAllocator *allocator;
    ZelCsContactMgrTransactionTimedOutFn timedOut;
};

/* A transaction whose timer runs for timeout nanoseconds. NULL when timeout is below 1, when
   timedOut, timerMgr or allocator is missing, or when the record or the timer's start cannot be
   had (nothing is then left behind). */
ZelCsContactMgrTransaction *ZelCsContactMgrTransactionCreate(ZelUint32 requestNum, ZelInt32 requestType,
                                                             void *requestData, ZelTime timeout,
                                                             ZelCsContactMgrTransactionTimedOutFn timedOut,
                                                             ZelTimerManager *timerMgr, ZelCsContactMgrContact *contact,
                                                             ZelAllocator *allocator);
/* Stops the timer (waiting for an expiry running on another thread; allowed from the expiry
   itself), destructs it and frees the record. The transaction must not be in a table. NULL is
   ignored. */
void ZelCsContactMgrTransactionDestroy(ZelCsContactMgrTransaction *transaction);

/* 17 buckets to start with; buckets and nodes from allocator. NULL when the buckets cannot be had. */
ZelCsContactMgrTransactionTable *ZelCsContactMgrTransactionTableConstruct(ZelCsContactMgrTransactionTable *table,
                                                                          ZelAllocator *allocator);
/* Frees nodes and buckets; the transactions are the contact's. */
void ZelCsContactMgrTransactionTableDestruct(ZelCsContactMgrTransactionTable *table);
/* False when the request number is present already, the transaction is in a table, or the node
   cannot be had (the table then unchanged); else the transaction records its node. */
ZelBool ZelCsContactMgrTransactionTableAdd(ZelCsContactMgrTransactionTable *table,
                                           ZelCsContactMgrTransaction *transaction);
/* False when the transaction is not in this table; else erased and its node cleared. */
ZelBool ZelCsContactMgrTransactionTableRemove(ZelCsContactMgrTransactionTable *table,
                                              ZelCsContactMgrTransaction *transaction);
ZelCsContactMgrTransaction *ZelCsContactMgrTransactionTableFind(const ZelCsContactMgrTransactionTable *table,
                                                                ZelUint32 requestNum);
/* The first transaction in the table's node order, or NULL when it is empty. */
ZelCsContactMgrTransaction *ZelCsContactMgrTransactionTableGetFirst(const ZelCsContactMgrTransactionTable *table);

#ifdef __cplusplus
}
#endif

#endif
