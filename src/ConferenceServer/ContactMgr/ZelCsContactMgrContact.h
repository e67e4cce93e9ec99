// Contacts: named peers of the contact manager. A contact holds at most one connection at a time,
// made through the connection manager by ConnectTo or handed over by UseConn; after ConnectTo it
// reconnects by itself when the connection closes (every time, or a bounded number of times per
// series), at least a delay apart; it sends requests on its connection, queueing them while a
// reconnect is pending, tracks each as a transaction until its answer or time-out, and hands
// every received message to its owner. Lock order: contact, connection manager, connection.
#ifndef ZEL_CONFERENCESERVER_CONTACTMGR_ZELCSCONTACTMGRCONTACT_H
#define ZEL_CONFERENCESERVER_CONTACTMGR_ZELCSCONTACTMGRCONTACT_H

#include "ConferenceServer/ConnMgr/ZelCsConnMgr.h"
#include "ConferenceServer/ContactMgr/ZelCsContactMgrTransactionTable.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCsContactMgr ZelCsContactMgr;

typedef struct ZelCsContactMgrContactCallbacks {
    void (*msgReceived)(ZelCsContactMgrContact *contact, void *userData, ZelCsConnMgrConn *connection,
                        const ZelUint8 *msgBuf, ZelUint msgBufLen);
    void (*requestTimeout)(ZelCsContactMgrContact *contact, void *userData, ZelUint32 requestNum, ZelInt32 requestType,
                           void *requestData);
} ZelCsContactMgrContactCallbacks;

struct ZelCsContactMgrContact {
    ZelString id;
    ZelCsContactMgr *owner;
    ZelTimerManager *timerMgr;
    ZelAllocator *allocator;
    ZelCsContactMgrContactCallbacks callbacks;
    ZelMutex mutex;
    ZelCsCallbackLock callbackLock;
    ZelUnorderedIterator_ZelString__ZelVoidPtr tableNode; /* NULL node while not in the manager's table */
    ZelInt32 refCount;                                    /* atomic */
    ZelBool deleted;
    ZelBool connected;
    ZelBool reconnect;
    ZelBool limitReconnects;
    ZelBool wasConnected;
    void *userData;
    ZelString *address; /* NULL: none */
    ZelTime connAbortTime;
    ZelTime lastConnectTime;
    ZelTime reconnectDelay;
    ZelCsTimer *reconTimer;
    ZelUint32 maxReconnects;
    ZelUint32 reconnectCount;
    ZelList_ZelVoidPtr sendQueue; /* ZelDataBuffer *, each a copy of one request */
    ZelCsConnMgrConn *connection;
    ZelCsConnMgr *connMgr;
    ZelBool isSecure;
    ZelBool tls12Only;
    ZelString *caList;
    ZelString *certificate;
    ZelString *privateKey;         /* wiped before it is freed */
    ZelString *privateKeyPassword; /* wiped before it is freed */
    ZelCsContactMgrTransactionTable transactions;
};

/* One reference for the caller. NULL for a missing id, timer manager, callback or allocator, or
   when a part cannot be had (nothing left behind). */
ZelCsContactMgrContact *ZelCsContactMgrContactCreate(const ZelString *id, ZelBool isSecure, ZelTimerManager *timerMgr,
                                                     const ZelCsContactMgrContactCallbacks *callbacks,
                                                     ZelCsContactMgr *owner, void *userData, ZelAllocator *allocator);
ZelCsContactMgrContact *ZelCsContactMgrContactAddRef(ZelCsContactMgrContact *contact);
/* True when this release freed the record. */
ZelBool ZelCsContactMgrContactDestroy(ZelCsContactMgrContact *contact);
/* False when deleted already. Pending requests are reported through requestTimeout on this
   thread; returns once no other thread is inside one of the contact's callbacks. */
ZelBool ZelCsContactMgrContactDelete(ZelCsContactMgrContact *contact);
/* address NULL: the stored one. With useSecurityInfo a secure contact takes the given TLS
   material (a string not given clears its stored one); without it, the stored material. */
ZelBool ZelCsContactMgrContactConnectTo(ZelCsContactMgrContact *contact, ZelCsConnMgr *connMgr, const ZelString *address,
                                        ZelTime connAbortTime, ZelTime reconnectDelay, ZelBool limitReconnects,
                                        ZelUint32 maxReconnects, ZelBool useSecurityInfo, const ZelString *caList,
                                        const ZelString *certificate, const ZelString *privateKey,
                                        const ZelString *privateKeyPassword, ZelBool tls12Only);
/* Takes over a connection no contact owns (one the manager accepted). */
ZelBool ZelCsContactMgrContactUseConn(ZelCsContactMgrContact *contact, ZelCsConnMgr *connMgr,
                                      ZelCsConnMgrConn *connection);
/* False, nothing sent, for a timeout below 1 or an empty message. */
ZelBool ZelCsContactMgrContactSendRequest(ZelCsContactMgrContact *contact, ZelUint32 requestNum, ZelInt32 requestType,
                                          void *requestData, ZelTime timeout, const ZelUint8 *msgBuf,
                                          ZelUint msgBufLen);
/* The owner reports the answer: true (with the request's type and data) for a pending request. */
ZelBool ZelCsContactMgrContactRequestComplete(ZelCsContactMgrContact *contact, ZelUint32 requestNum,
                                              ZelInt32 *requestType, void **requestData);

/* The connection's events, routed by the contact manager; false when ignored. */
ZelBool ZelCsContactMgrContactConnConnected(ZelCsContactMgrContact *contact, ZelCsConnMgrConn *connection);
ZelBool ZelCsContactMgrContactConnClosed(ZelCsContactMgrContact *contact, ZelCsConnMgrConn *connection);
ZelBool ZelCsContactMgrContactRecvMsg(ZelCsContactMgrContact *contact, ZelCsConnMgrConn *connection,
                                      const ZelUint8 *msgBuf, ZelUint msgBufLen);

/* The expiry of a transaction's timer. */
void ZelCsContactMgrContactTransactionTimedOut(ZelCsContactMgrTransaction *transaction, ZelCsContactMgrContact *contact);

/* For tests and the owner's status: whether a connection is held, reported established, and a
   reconnect timer is running; the number of reconnects counted in the series. */
ZelBool ZelCsContactMgrContactHasConnection(ZelCsContactMgrContact *contact);
ZelBool ZelCsContactMgrContactIsConnected(ZelCsContactMgrContact *contact);
ZelBool ZelCsContactMgrContactReconnectPending(ZelCsContactMgrContact *contact);
ZelUint32 ZelCsContactMgrContactGetReconnectCount(ZelCsContactMgrContact *contact);

#ifdef __cplusplus
}
#endif

#endif
