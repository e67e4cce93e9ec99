// ZelXmppSearchManagement: the search engine of one XMPP service. It asks directory services which
// fields they offer and runs searches of users, rooms and message archives against them, in two
// protocols: the standard user directory search ("jabber:iq:search", its plain fields, a data
// form for the others and result-set paging) and the system's own advanced search (find clauses,
// return fields, order-by clauses). Each request is an IQ on the signalling connection; its answer
// finds the pending request in a map keyed by the transaction's id, becomes the signalling core's
// search records and reaches the requester's callback, outside the mutex.
//
// A service becomes known, with the fields it offers, through its first usable answer to a
// get-fields request; a simple search goes only to a known service. Every request in flight holds
// a reference on the service, so the maps outlive the answers.
#ifndef ZEL_XMPP_PLUGIN_XMPP_SEARCH_MANAGEMENT_H
#define ZEL_XMPP_PLUGIN_XMPP_SEARCH_MANAGEMENT_H

#include "Os/ZelMutex.h"
#include "Signaling/ZelSignalingService.h"
#include "Utils/ZelUnordered.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"

typedef struct ZelXmppService ZelXmppService;

/* One get-fields request in flight. */
typedef struct ZelXmppSearchGetFieldsTransactionInfo {
    ZelString service;
    ZelInt32 advanced; /* 0 the directory search, 1 the advanced search */
    ZelInt32 kind;     /* the search kind (0 for directory requests) */
    ZelSearchManagementFieldsCallback callback;
    void *userData;
} ZelXmppSearchGetFieldsTransactionInfo;

/* One search in flight: a copy of the query sent (service resolved), by protocol. */
typedef struct ZelXmppSearchTransactionInfo {
    ZelUint32 searchId;
    ZelInt32 advanced;
    union {
        ZelSearchQuery simple;
        ZelAdvancedSearchQuery advanced;
    } query;
} ZelXmppSearchTransactionInfo;

ZEL_UNORDERED_DECLARE(ZelString, ZelBool)

/* What a service offers: its field names, true for a data-form (or advanced) field. */
typedef struct ZelXmppSearchServiceInfo {
    ZelString service;
    ZelBool formType; /* its form had a "FORM_TYPE" field (always for advanced answers) */
    ZelUnordered_ZelString__ZelBool fields;
} ZelXmppSearchServiceInfo;

ZEL_UNORDERED_DECLARE(ZelUint, ZelXmppSearchGetFieldsTransactionInfo)
ZEL_UNORDERED_DECLARE(ZelUint, ZelXmppSearchTransactionInfo)
ZEL_UNORDERED_DECLARE(ZelString, ZelXmppSearchServiceInfo)

typedef struct ZelXmppSearchManagement {
    ZelSearchManagement iface; /* {four-slot table, owner} */
    ZelMutex mutex;            /* recursive; the three maps */
    ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfo getFieldsTransactions;
    ZelUnordered_ZelUint__ZelXmppSearchTransactionInfo searchTransactions;
    ZelUnordered_ZelString__ZelXmppSearchServiceInfo services;
    ZelXmppSignalingConnection *connection;
    ZelXmppService *service;
    ZelAllocator *allocator;
} ZelXmppSearchManagement;

/* NULL, nothing held, on failure. */
ZelXmppSearchManagement *ZelXmppSearchManagementConstruct(ZelXmppSearchManagement *sm, void *owner, ZelXmppService *service,
                                                          ZelXmppSignalingConnection *connection, ZelAllocator *allocator);
/* Pending callbacks are not called. */
void ZelXmppSearchManagementDestruct(ZelXmppSearchManagement *sm);

/* The table's four operations: true when the request was handed to the connection. The simple
   search's query keeps its own service when it has one, else takes the default of its kind. */
ZelBool ZelXmppSearchManagementGetFields(ZelSearchManagement *sm, const ZelString *service, ZelSearchManagementFieldsCallback callback,
                                         void *data);
ZelBool ZelXmppSearchManagementSendRequest(ZelSearchManagement *sm, const ZelSearchQuery *query, ZelUint32 index, ZelUint32 max);
ZelBool ZelXmppSearchManagementGetFieldsAdvanced(ZelSearchManagement *sm, const ZelString *service, ZelUint32 kind,
                                                 ZelSearchManagementFieldsCallback callback, void *data);
ZelBool ZelXmppSearchManagementSendRequestAdvanced(ZelSearchManagement *sm, const ZelAdvancedSearchQuery *query, ZelUint32 offset,
                                                   ZelUint32 max);

/* The response handlers (data: the search management): each gives back the service reference its
   request took; an answer whose request is not recorded (answered already, or unknown) does
   nothing else. */
void ZelXmppSearchManagementOnGetFieldsResponse(ZelTransaction *transaction, const ZelXmppIq *response, void *data);
void ZelXmppSearchManagementOnGetFieldsAdvancedResponse(ZelTransaction *transaction, const ZelXmppIq *response, void *data);
void ZelXmppSearchManagementOnSearchResponse(ZelTransaction *transaction, const ZelXmppIq *response, void *data);
void ZelXmppSearchManagementOnSearchAdvancedResponse(ZelTransaction *transaction, const ZelXmppIq *response, void *data);
/* What the handlers do but give back the reference: kind 0 get fields, 1 advanced get fields,
   2 search, 3 advanced search, for the transaction with that id. */
void ZelXmppSearchManagementProcessResponse(ZelXmppSearchManagement *sm, ZelInt kind, ZelUint transactionId, const ZelXmppIq *response);

#endif
