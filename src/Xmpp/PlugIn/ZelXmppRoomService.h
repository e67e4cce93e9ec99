// ZelXmppRoomService: the room side of multi-user chat, for a service running as a room
// component. The rooms live behind the signalling core's room listener; the room service turns
// what users send to a room JID (bare, or with an occupant nick) into listener calls, and the
// room's decisions into the stanzas a room sends: occupants' presences, refusals, kicks, the
// subject, room messages, receipts and chat states. Its mutex guards the listener and is held
// across every listener call (recursive: the listener may call the operations back); stanzas
// are built and handed to the connection outside it.
#ifndef ZEL_XMPP_PLUGIN_XMPP_ROOM_SERVICE_H
#define ZEL_XMPP_PLUGIN_XMPP_ROOM_SERVICE_H

#include "Os/ZelMutex.h"
#include "Signaling/ZelRoomService.h"
#include "Os/ZelProperties.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"
#include "Xsd/ZelXmppMucMediaXsd.h"

typedef struct ZelXmppRoomService {
    ZelRoomService iface; /* {twelve-slot table} */
    ZelMutex mutex;       /* recursive; the listener, held across its calls */
    ZelRoomServiceListener *listener;
    ZelXmppSignalingConnection *connection;
    ZelAllocator *allocator;
} ZelXmppRoomService;

/* NULL when the mutex cannot be had. */
ZelXmppRoomService *ZelXmppRoomServiceConstruct(ZelXmppRoomService *rs, ZelXmppSignalingConnection *connection, ZelAllocator *allocator);
void ZelXmppRoomServiceDestruct(ZelXmppRoomService *rs);
void ZelXmppRoomServiceSetListener(ZelXmppRoomService *rs, ZelRoomServiceListener *listener);

/* The table's operations. */
ZelBool ZelXmppRoomServiceAccept(ZelRoomService *rs, void *roomReference, const ZelDweller *newcomer, void *value);
ZelBool ZelXmppRoomServiceReject(ZelRoomService *rs, const ZelDenizen *denizen, ZelUint32 reason);
ZelBool ZelXmppRoomServiceBoot(ZelRoomService *rs, const ZelDenizen *kicked, const ZelDenizen *booter, const char *reason);
ZelBool ZelXmppRoomServiceNotifyJoined(ZelRoomService *rs, const ZelDenizen *recipient, const ZelDweller *joined, ZelBool anonymous);
ZelBool ZelXmppRoomServiceNotifyLeft(ZelRoomService *rs, const ZelDenizen *recipient, const ZelDweller *left, ZelBool anonymous);
ZelBool ZelXmppRoomServiceSendPresence(ZelRoomService *rs, const ZelDenizen *recipient, const ZelDweller *occupant, ZelBool anonymous);
ZelBool ZelXmppRoomServiceSendSubject(ZelRoomService *rs, const ZelDenizen *recipient, const ZelDenizen *setter, const ZelString *subject);
ZelBool ZelXmppRoomServiceSendMessage(ZelRoomService *rs, const ZelDenizen *recipient, const ZelRoomServiceMessage *message, ZelBool live,
                                      ZelBool hideOriginatingSender);
ZelBool ZelXmppRoomServiceSendMessageAck(ZelRoomService *rs, const ZelDenizen *recipient, const ZelDenizen *sender, ZelInt64 id);
ZelBool ZelXmppRoomServiceSendChatState(ZelRoomService *rs, const ZelDenizen *recipient, const ZelDenizen *sender, ZelUint32 state);
/* The conference IQ ("set", no answer awaited) from the recipient's occupant JID to it: reflector,
   id and the properties as props (NULL: none); whether it went out. */
ZelBool ZelXmppRoomServiceSendConference(ZelRoomService *rs, const ZelDenizen *recipient, const ZelString *reflector, const ZelString *id,
                                         const void *properties);
/* The media state IQ: 0 "conference_failed", anything else "enabled" (logged). */
ZelBool ZelXmppRoomServiceSendMediaState(ZelRoomService *rs, const ZelDenizen *recipient, ZelUint32 state);
/* Appends one prop per property of the set in name order, a nested set's under its name, a dot and
   the inner name: bool "true"/"false", int, uint, float64 ("%.10f", "double") and string; other
   kinds are left out. False when memory runs out. */
ZelBool ZelXmppRoomServiceFlattenProperties(const char *prefix, const ZelProperties *properties, ZelVector_ZelXmppMucMediaProperty *out,
                                            ZelAllocator *allocator);

/* Inbound: presences and messages to a room JID, and the room IQ requests (each fills the
   prepared response, or gives it its error). */
void ZelXmppRoomServiceProcessPresence(ZelXmppRoomService *rs, const ZelXmppPresence *presence);
void ZelXmppRoomServiceProcessMessage(ZelXmppRoomService *rs, const ZelXmppMessage *message);
void ZelXmppRoomServiceProcessMucAdminQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response);
void ZelXmppRoomServiceProcessMucOwnerQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response);
void ZelXmppRoomServiceProcessUniqueQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response);
/* A room directory search of the component (jabber:iq:search): "get" answers the listener's
   search form as a data form, "set" reads the plain fields and the submitted form into pairs and
   answers the listener's result as a data form of results with the count; a negative index or
   max of the result set is a bad request ("modify"). */
void ZelXmppRoomServiceProcessSearchQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response);
/* A room's history around a message id or a time ("gethistory"; a query naming neither is a bad
   request, "modify"), where participants have read up to ("getcursor"), the start of a room's
   media; the stop needs nothing and leaves the empty result. */
void ZelXmppRoomServiceProcessMucHistoryQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response);
void ZelXmppRoomServiceProcessMessageCursorQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response);
/* The listener gets the start's location as "lat,lon" (NULL without one). */
void ZelXmppRoomServiceProcessMediaStart(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response);
void ZelXmppRoomServiceProcessMediaStop(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response);
/* The room's properties; false without a listener or when it refused. */
ZelBool ZelXmppRoomServiceGetRoomProperties(ZelXmppRoomService *rs, const ZelString *room, const ZelString *requester, ZelRoomProperties *out);
/* The advanced searches of the component's rooms and of one room's messages. */
ZelInt ZelXmppRoomServiceGetAdvancedSearchFields(ZelXmppRoomService *rs, const ZelString *requester, ZelSearchFields *out);
ZelInt ZelXmppRoomServiceSearchAdvanced(ZelXmppRoomService *rs, const ZelString *requester, const ZelAdvancedSearchFind *find,
                                        const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                        const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelUint32 offset, ZelUint32 max, ZelSearchResult *out);
ZelInt ZelXmppRoomServiceGetMessageSearchFields(ZelXmppRoomService *rs, const ZelString *room, const ZelString *requester, ZelSearchFields *out);
ZelInt ZelXmppRoomServiceSearchMessages(ZelXmppRoomService *rs, const ZelString *room, const ZelString *requester, const ZelAdvancedSearchFind *find,
                                        const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                        const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelUint32 offset, ZelUint32 max, ZelSearchResult *out);
/* The component's advanced search (its own schema): a "get" with "getfields" answers the form the
   listener gives, a "set" with "search" the listener's result (count, reported fields, records);
   a request to a room of the component asks about that room's messages. Field names "id" are
   written "jid". Anything else is a bad request ("cancel"). */
void ZelXmppRoomServiceProcessAdvancedSearchQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response);
/* The forwarders of the room directory: the listener's code, 1 without a listener. */
ZelInt ZelXmppRoomServiceGetSearchFields(ZelXmppRoomService *rs, const ZelString *requester, ZelVector_ZelSearchField *out);
ZelInt ZelXmppRoomServiceSearch(ZelXmppRoomService *rs, const ZelString *requester, const ZelVector_ZelPair_ZelString__ZelString *pairs,
                                ZelUint32 index, ZelUint32 max, ZelSearchResult *out);
/* A listener's result code as the response's error: 2 and 3 item-not-found ("cancel"), 4
   forbidden ("auth"), 5 not-acceptable ("modify"), any other non-zero service-unavailable
   ("cancel"); 0 adds nothing. */
void ZelXmppRoomServiceSetResultError(ZelInt code, ZelXmppIq *response, ZelAllocator *allocator);

#endif
