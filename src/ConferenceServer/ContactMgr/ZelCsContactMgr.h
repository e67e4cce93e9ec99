// The contact manager: the owner's one door to the conference servers. It embeds the connection
// manager, keeps the contacts by id, creates, finds, connects and deletes them, and routes every
// connection event to the contact that owns the connection, or, for a connection no contact
// owns, to its owner. No mutex of this stack is held while an owner callback runs.
#ifndef ZEL_CONFERENCESERVER_CONTACTMGR_ZELCSCONTACTMGR_H
#define ZEL_CONFERENCESERVER_CONTACTMGR_ZELCSCONTACTMGR_H

#include "ConferenceServer/ContactMgr/ZelCsContactMgrContact.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A message on a connection that no contact owns. */
typedef void (*ZelCsContactMgrMsgReceivedFn)(ZelCsContactMgr *contactMgr, void *owner, ZelCsConnMgrConn *connection,
                                             const ZelUint8 *msgBuf, ZelUint msgBufLen);

/* The reconnect attempts' abort time. */
#define ZEL_CSCONTACTMGR_CONN_ABORT_TIME ((ZelTime)20000000000LL)

struct ZelCsContactMgr {
    ZelTimerManager *timerMgr;
    void *owner;
    ZelCsConnMgr connMgr;
    ZelUnordered_ZelString__ZelVoidPtr contacts; /* id -> contact; one reference each */
    ZelMutex mutex;
    ZelBool stopped;
    ZelCsContactMgrMsgReceivedFn msgReceived;
    ZelCsContactMgrContactCallbacks contactCallbacks;
};

/* ---- Module: Utils, Os, the transport library, the conference-server utilities and the
   connection manager's module; registers "ZelCsContactMgr". ---- */
ZelBool ZelCsContactMgrInitialize(void);
void ZelCsContactMgrUninitialize(void);
ZelInt ZelCsContactMgrGetLogCategory(void);

ZelCsContactMgr *ZelCsContactMgrConstruct(ZelCsContactMgr *contactMgr, ZelTimerManager *timerMgr,
                                          ZelUint numSocketEngines, ZelInt32 socketEnginePriority,
                                          const ZelCsConnMgrProxyInfo *proxyInfo, ZelInt32 precedence, ZelBool enableTls,
                                          const ZelCsContactMgrContactCallbacks *contactCallbacks,
                                          ZelCsContactMgrMsgReceivedFn msgReceived, void *owner);
void ZelCsContactMgrDestruct(ZelCsContactMgr *contactMgr);
void ZelCsContactMgrStart(ZelCsContactMgr *contactMgr);
/* Deletes every contact (pending requests reported before it returns), then stops the
   connection manager; a second Stop does nothing. */
void ZelCsContactMgrStop(ZelCsContactMgr *contactMgr);
/* One reference for the caller; NULL when the id is taken already. */
ZelCsContactMgrContact *ZelCsContactMgrNewContact(ZelCsContactMgr *contactMgr, const ZelString *id, ZelBool isSecure,
                                                  void *userData);
ZelCsContactMgrContact *ZelCsContactMgrGetContactById(ZelCsContactMgr *contactMgr, const ZelString *id);
ZelBool ZelCsContactMgrDeleteContact(ZelCsContactMgr *contactMgr, ZelCsContactMgrContact *contact);
ZelBool ZelCsContactMgrConnectToContact(ZelCsContactMgr *contactMgr, ZelCsContactMgrContact *contact,
                                        const ZelString *address, ZelTime reconnectDelay, ZelBool limitReconnects,
                                        ZelUint32 maxReconnects, ZelBool useSecurityInfo, const ZelString *caList,
                                        const ZelString *certificate, const ZelString *privateKey,
                                        const ZelString *privateKeyPassword, ZelBool tls12Only);

/* The connection manager's callbacks (the contact is the connection's user data, NULL when no
   contact owns it). */
void ZelCsContactMgrConnEstablished(ZelCsConnMgrConn *connection, void *contact);
void ZelCsContactMgrConnClosed(ZelCsConnMgrConn *connection, void *contact);
void ZelCsContactMgrMsgReceived(ZelCsConnMgrConn *connection, void *contact, const ZelUint8 *msgBuf, ZelUint msgBufLen);
void ZelCsContactMgrNewConn(ZelCsConnMgr *connMgr, void *contactMgr, ZelCsConnMgrConn *connection);

#ifdef __cplusplus
}
#endif

#endif
